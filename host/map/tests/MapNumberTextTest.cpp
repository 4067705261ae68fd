// The texts of numbers as map files hold them: the writer's own ways for
// whole numbers and short decimals against std::to_chars.

#include "host/map/MapFile.h"
#include "host/map/tests/ShortestText.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string numberText(double value)
{
    char text[MapNumberLongest];
    return std::string(text, mapNumberText(text, value));
}

std::string integerText(std::int64_t value)
{
    char text[MapIntegerLongest];
    return std::string(text, mapIntegerText(text, value));
}

} // namespace

// The writer's own ways for whole numbers and short decimals give the bytes
// std::to_chars gives, where the form changes and over ten million numbers.
TEST(MapFileTest, NumberTextsAreToCharsTextsOverTenMillionNumbers)
{
    struct NumberCase
    {
        double value;
        const char* text;
    };
    const std::vector<NumberCase> cases = {
        {0.0, "0"},
        {-0.0, "-0"},
        {5e-324, "5e-324"},
        {-2.2250738585072009e-308, "-2.225073858507201e-308"},
        {2.2250738585072014e-308, "2.2250738585072014e-308"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {1e-7, "1e-07"},
        {0.0001, "1e-04"},
        {0.001, "0.001"},
        {10000, "10000"},
        {100000, "1e+05"},
        {1000000, "1e+06"},
        {1200000, "1200000"},
        {12300000, "12300000"},
        {123000000, "1.23e+08"},
        {123456000, "123456000"},
        {1e15, "1e+15"},
        {1e20, "1e+20"},
        {1e21, "1e+21"},
        {999999999999999900000.0, "999999999999999868928"},
        {123e18, "1.23e+20"},
        {9007199254740991.0, "9007199254740991"},
        {9007199254740992.0, "9007199254740992"},
        {-9007199254740994.0, "-9007199254740994"},
        {1099511627775.999, "1099511627775.999"},
        {1099511627776.5, "1099511627776.5"},
        {729262.5, "729262.5"},
        {-0.005, "-0.005"},
        {0.1 + 0.2, "0.30000000000000004"},
    };
    for (const NumberCase& row : cases) {
        EXPECT_EQ(numberText(row.value), row.text) << std::bit_cast<std::uint64_t>(row.value);
        EXPECT_EQ(numberText(row.value), shortestText(row.value));
    }

    std::mt19937_64 random(39);
    std::vector<double> values;
    // Around the bounds of the short ways: 2^53 for wholes, 2^40 for decimals,
    // and the powers of ten where the scientific form becomes the shorter.
    for (double bound : {9007199254740992.0, 1099511627776.0, 1e5, 1e6, 1e15, 1e16, 1e21, 1e-4, 1e-5}) {
        double below = bound;
        double above = bound;
        for (int step = 0; step < 2000; ++step) {
            below = std::nextafter(below, 0.0);
            above = std::nextafter(above, HUGE_VAL);
            values.insert(values.end(), {below, above, -below, -above});
        }
    }
    std::size_t failures = 0;
    auto check = [&](double value) {
        if (!std::isfinite(value)) {
            return;
        }
        char text[MapNumberLongest];
        char expected[MapNumberLongest];
        const std::string_view got(text, static_cast<std::size_t>(mapNumberText(text, value) - text));
        const std::string_view want(expected,
            static_cast<std::size_t>(std::to_chars(expected, expected + sizeof expected, value).ptr - expected));
        if (got != want && ++failures <= 20) {
            ADD_FAILURE() << std::bit_cast<std::uint64_t>(value) << ": " << got << " instead of " << want;
        }
    };
    for (const double value : values) {
        check(value);
    }
    for (int i = 0; i < 2000000; ++i) {
        // Wholes and decimals of one to three places of every magnitude,
        // their neighbours, and doubles of any bits (subnormals among them).
        const std::uint64_t bits = random();
        const double sign = bits & 1 ? -1 : 1;
        const double whole = double((bits >> 1) % std::uint64_t(std::pow(10.0, double(1 + (bits >> 60) % 16))));
        const double places = std::pow(10.0, double(1 + random() % 3));
        check(sign * whole);
        check(sign * whole / places);
        check(std::nextafter(sign * whole / places, 0.0));
        check(std::bit_cast<double>(random()));
        check(std::bit_cast<double>(random() >> (random() % 12)));
    }
    EXPECT_EQ(failures, 0u);

    // Integers, with the extremes and the powers of ten about them.
    std::vector<std::int64_t> integers
        = {0, 1, -1, 9, 10, 99, 100, INT32_MIN, INT32_MAX, INT64_MIN, INT64_MAX, INT64_MIN + 1};
    std::int64_t power = 1;
    for (int zeros = 0; zeros <= 18; ++zeros) {
        integers.insert(integers.end(), {power - 1, power, power + 1, -power + 1, -power, -power - 1});
        if (zeros < 18) {
            power *= 10;
        }
    }
    for (int i = 0; i < 1000000; ++i) {
        integers.push_back(static_cast<std::int64_t>(random() >> (random() % 64)) * (i % 2 ? -1 : 1));
    }
    for (const std::int64_t value : integers) {
        ASSERT_EQ(integerText(value), std::to_string(value));
    }
}
