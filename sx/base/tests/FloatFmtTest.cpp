#include "sx/base/FloatFmt.h"

#include "sx/base/GeomDefs.h"
#include "sx/base/tests/FloatFmtReference.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <string>

namespace {

struct GeneralCase
{
    double value;
    int precision;
    int expDigits;
    const char16_t* text;
};

// Russian separator throughout: the one the labels are checked with.
const GeneralCase generalCases[] = {
    {0.0, 4, 0, u"0"},
    {-0.0, 4, 0, u"0"},
    {36.0, 4, 0, u"36"},
    {3.6, 4, 0, u"3,6"},
    {30.0, 4, 0, u"30"},
    {21.147425, 4, 0, u"21,15"},
    {-1.23456, 4, 0, u"-1,235"},
    {1234.0, 4, 0, u"1234"},
    {1234.5, 4, 0, u"1235"},
    {9999.4, 4, 0, u"9999"},
    // Halves round away from zero, judged on the digits a reader sees.
    {0.5, 0, 0, u"0,5"},
    {2.5, 1, 0, u"3"},
    {-2.5, 1, 0, u"-3"},
    {1.00005, 5, 0, u"1,0001"},
    {0.125, 2, 0, u"0,13"},
    {9.9995, 4, 0, u"10"},
    // More integer digits than the precision: scientific, exponent without "+".
    {12345.0, 4, 0, u"1,235E4"},
    {9999.6, 4, 0, u"1E4"},
    {100000.0, 4, 0, u"1E5"},
    {-250000.0, 4, 0, u"-2,5E5"},
    {12345.0, 6, 0, u"12345"},
    {123456.0, 6, 0, u"123456"},
    {1234567.0, 6, 0, u"1,23457E6"},
    // Down to 0.00001 stays fixed, below it turns scientific.
    {0.5, 4, 0, u"0,5"},
    {0.001234567, 4, 0, u"0,001235"},
    {0.00001, 4, 0, u"0,00001"},
    {0.0000123456, 4, 0, u"0,00001235"},
    {0.0000099999, 4, 0, u"0,00001"},
    {0.000009, 4, 0, u"9E-6"},
    {-2.5e-7, 4, 0, u"-2,5E-7"},
    {1e-300, 4, 0, u"1E-300"},
    {1.7e308, 4, 0, u"1,7E308"},
    // The minimum of exponent digits.
    {2.5e-7, 4, 4, u"2,5E-0007"},
    {1.5e20, 4, 2, u"1,5E20"},
    {1.5e20, 4, 3, u"1,5E020"},
    {1.5e20, 4, 9, u"1,5E0020"},
    {3.6, 4, 4, u"3,6"},
    // Precision kept within 1 to 15.
    {3.14159, 0, 0, u"3"},
    {0.1, 40, 0, u"0,1"},
    {1.0 / 3.0, 15, 0, u"0,333333333333333"},
};

// Texts of the formatter before it wrote into a stack buffer, at the
// precisions 1 to 15 and no exponent minimum; Russian separator.
struct GeneralRow
{
    const char* name;
    double value;
    const char16_t* texts[15];
};

// The same at precision 4 and the exponent minimums 0 to 4.
struct ExponentRow
{
    const char* name;
    double value;
    const char16_t* texts[5];
};

// clang-format off
const GeneralRow generalRows[] = {
    {"0.0", 0.0, {u"0", u"0", u"0", u"0", u"0", u"0", u"0", u"0", u"0", u"0", u"0", u"0", u"0", u"0", u"0"}},
    {"-0.0", -0.0, {u"0", u"0", u"0", u"0", u"0", u"0", u"0", u"0", u"0", u"0", u"0", u"0", u"0", u"0", u"0"}},
    {"1e-5", 1e-5, {u"0,00001", u"0,00001", u"0,00001", u"0,00001", u"0,00001", u"0,00001", u"0,00001", u"0,00001", u"0,00001", u"0,00001", u"0,00001", u"0,00001", u"0,00001", u"0,00001", u"0,00001"}},
    {"-1e-5", -1e-5, {u"-0,00001", u"-0,00001", u"-0,00001", u"-0,00001", u"-0,00001", u"-0,00001", u"-0,00001", u"-0,00001", u"-0,00001", u"-0,00001", u"-0,00001", u"-0,00001", u"-0,00001", u"-0,00001", u"-0,00001"}},
    {"9.9995", 9.9995, {u"1E1", u"10", u"10", u"10", u"9,9995", u"9,9995", u"9,9995", u"9,9995", u"9,9995", u"9,9995", u"9,9995", u"9,9995", u"9,9995", u"9,9995", u"9,9995"}},
    {"99995.0", 99995.0, {u"1E5", u"1E5", u"1E5", u"1E5", u"99995", u"99995", u"99995", u"99995", u"99995", u"99995", u"99995", u"99995", u"99995", u"99995", u"99995"}},
    {"9.99995", 9.99995, {u"1E1", u"10", u"10", u"10", u"10", u"9,99995", u"9,99995", u"9,99995", u"9,99995", u"9,99995", u"9,99995", u"9,99995", u"9,99995", u"9,99995", u"9,99995"}},
    {"-9.99995", -9.99995, {u"-1E1", u"-10", u"-10", u"-10", u"-10", u"-9,99995", u"-9,99995", u"-9,99995", u"-9,99995", u"-9,99995", u"-9,99995", u"-9,99995", u"-9,99995", u"-9,99995", u"-9,99995"}},
    {"0.000099995", 0.000099995, {u"0,0001", u"0,0001", u"0,0001", u"0,0001", u"0,000099995", u"0,000099995", u"0,000099995", u"0,000099995", u"0,000099995", u"0,000099995", u"0,000099995", u"0,000099995", u"0,000099995", u"0,000099995", u"0,000099995"}},
    {"999999999999999.5", 999999999999999.5, {u"1E15", u"1E15", u"1E15", u"1E15", u"1E15", u"1E15", u"1E15", u"1E15", u"1E15", u"1E15", u"1E15", u"1E15", u"1E15", u"1E15", u"1E15"}},
    {"1e15", 1e15, {u"1E15", u"1E15", u"1E15", u"1E15", u"1E15", u"1E15", u"1E15", u"1E15", u"1E15", u"1E15", u"1E15", u"1E15", u"1E15", u"1E15", u"1E15"}},
    {"-1e15", -1e15, {u"-1E15", u"-1E15", u"-1E15", u"-1E15", u"-1E15", u"-1E15", u"-1E15", u"-1E15", u"-1E15", u"-1E15", u"-1E15", u"-1E15", u"-1E15", u"-1E15", u"-1E15"}},
    {"1e16", 1e16, {u"1E16", u"1E16", u"1E16", u"1E16", u"1E16", u"1E16", u"1E16", u"1E16", u"1E16", u"1E16", u"1E16", u"1E16", u"1E16", u"1E16", u"1E16"}},
    {"123456789012345.6", 123456789012345.6, {u"1E14", u"1,2E14", u"1,23E14", u"1,235E14", u"1,2346E14", u"1,23457E14", u"1,234568E14", u"1,2345679E14", u"1,23456789E14", u"1,23456789E14", u"1,2345678901E14", u"1,23456789012E14", u"1,234567890123E14", u"1,2345678901235E14", u"123456789012346"}},
    {"1e-300", 1e-300, {u"1E-300", u"1E-300", u"1E-300", u"1E-300", u"1E-300", u"1E-300", u"1E-300", u"1E-300", u"1E-300", u"1E-300", u"1E-300", u"1E-300", u"1E-300", u"1E-300", u"1E-300"}},
    {"5e-324", 5e-324, {u"5E-324", u"5E-324", u"5E-324", u"5E-324", u"5E-324", u"5E-324", u"5E-324", u"5E-324", u"5E-324", u"5E-324", u"5E-324", u"5E-324", u"5E-324", u"5E-324", u"5E-324"}},
    {"-2.2250738585072014e-308", -2.2250738585072014e-308, {u"-2E-308", u"-2,2E-308", u"-2,23E-308", u"-2,225E-308", u"-2,2251E-308", u"-2,22507E-308", u"-2,225074E-308", u"-2,2250739E-308", u"-2,22507386E-308", u"-2,225073859E-308", u"-2,2250738585E-308", u"-2,22507385851E-308", u"-2,225073858507E-308", u"-2,2250738585072E-308", u"-2,2250738585072E-308"}},
    {"1.2345678e-310", 1.2345678e-310, {u"1E-310", u"1,2E-310", u"1,23E-310", u"1,235E-310", u"1,2346E-310", u"1,23457E-310", u"1,234568E-310", u"1,2345678E-310", u"1,2345678E-310", u"1,2345678E-310", u"1,2345678E-310", u"1,2345678E-310", u"1,2345678E-310", u"1,2345678E-310", u"1,2345678E-310"}},
    {"1.7976931348623157e308", 1.7976931348623157e308, {u"2E308", u"1,8E308", u"1,8E308", u"1,798E308", u"1,7977E308", u"1,79769E308", u"1,797693E308", u"1,7976931E308", u"1,79769313E308", u"1,797693135E308", u"1,7976931349E308", u"1,79769313486E308", u"1,797693134862E308", u"1,7976931348623E308", u"1,79769313486232E308"}},
    {"0.1", 0.1, {u"0,1", u"0,1", u"0,1", u"0,1", u"0,1", u"0,1", u"0,1", u"0,1", u"0,1", u"0,1", u"0,1", u"0,1", u"0,1", u"0,1", u"0,1"}},
    {"1.0 / 3.0", 1.0 / 3.0, {u"0,3", u"0,33", u"0,333", u"0,3333", u"0,33333", u"0,333333", u"0,3333333", u"0,33333333", u"0,333333333", u"0,3333333333", u"0,33333333333", u"0,333333333333", u"0,3333333333333", u"0,33333333333333", u"0,333333333333333"}},
    {"-2.0 / 3.0", -2.0 / 3.0, {u"-0,7", u"-0,67", u"-0,667", u"-0,6667", u"-0,66667", u"-0,666667", u"-0,6666667", u"-0,66666667", u"-0,666666667", u"-0,6666666667", u"-0,66666666667", u"-0,666666666667", u"-0,6666666666667", u"-0,66666666666667", u"-0,666666666666667"}},
    {"0.5", 0.5, {u"0,5", u"0,5", u"0,5", u"0,5", u"0,5", u"0,5", u"0,5", u"0,5", u"0,5", u"0,5", u"0,5", u"0,5", u"0,5", u"0,5", u"0,5"}},
    {"2.5", 2.5, {u"3", u"2,5", u"2,5", u"2,5", u"2,5", u"2,5", u"2,5", u"2,5", u"2,5", u"2,5", u"2,5", u"2,5", u"2,5", u"2,5", u"2,5"}},
    {"-1234.5", -1234.5, {u"-1E3", u"-1,2E3", u"-1,23E3", u"-1235", u"-1234,5", u"-1234,5", u"-1234,5", u"-1234,5", u"-1234,5", u"-1234,5", u"-1234,5", u"-1234,5", u"-1234,5", u"-1234,5", u"-1234,5"}},
    {"21.147425", 21.147425, {u"2E1", u"21", u"21,1", u"21,15", u"21,147", u"21,1474", u"21,14743", u"21,147425", u"21,147425", u"21,147425", u"21,147425", u"21,147425", u"21,147425", u"21,147425", u"21,147425"}},
    {"0.000012345678901234", 0.000012345678901234, {u"0,00001", u"0,000012", u"0,0000123", u"0,00001235", u"0,000012346", u"0,0000123457", u"0,00001234568", u"0,000012345679", u"0,0000123456789", u"0,0000123456789", u"0,000012345678901", u"0,0000123456789012", u"0,00001234567890123", u"0,000012345678901234", u"0,000012345678901234"}},
    {"0.00000999999", 0.00000999999, {u"0,00001", u"0,00001", u"0,00001", u"0,00001", u"0,00001", u"9,99999E-6", u"9,99999E-6", u"9,99999E-6", u"9,99999E-6", u"9,99999E-6", u"9,99999E-6", u"9,99999E-6", u"9,99999E-6", u"9,99999E-6", u"9,99999E-6"}},
    {"123456.789", 123456.789, {u"1E5", u"1,2E5", u"1,23E5", u"1,235E5", u"1,2346E5", u"123457", u"123456,8", u"123456,79", u"123456,789", u"123456,789", u"123456,789", u"123456,789", u"123456,789", u"123456,789", u"123456,789"}},
    {"-0.001", -0.001, {u"-0,001", u"-0,001", u"-0,001", u"-0,001", u"-0,001", u"-0,001", u"-0,001", u"-0,001", u"-0,001", u"-0,001", u"-0,001", u"-0,001", u"-0,001", u"-0,001", u"-0,001"}},
    {"3.14159265358979", 3.14159265358979, {u"3", u"3,1", u"3,14", u"3,142", u"3,1416", u"3,14159", u"3,141593", u"3,1415927", u"3,14159265", u"3,141592654", u"3,1415926536", u"3,14159265359", u"3,14159265359", u"3,1415926535898", u"3,14159265358979"}},
};
const ExponentRow exponentRows[] = {
    {"1.5e20", 1.5e20, {u"1,5E20", u"1,5E20", u"1,5E20", u"1,5E020", u"1,5E0020"}},
    {"-2.5e-7", -2.5e-7, {u"-2,5E-7", u"-2,5E-7", u"-2,5E-07", u"-2,5E-007", u"-2,5E-0007"}},
    {"1e-300", 1e-300, {u"1E-300", u"1E-300", u"1E-300", u"1E-300", u"1E-0300"}},
    {"5e-324", 5e-324, {u"5E-324", u"5E-324", u"5E-324", u"5E-324", u"5E-0324"}},
    {"1.7976931348623157e308", 1.7976931348623157e308, {u"1,798E308", u"1,798E308", u"1,798E308", u"1,798E308", u"1,798E0308"}},
    {"123456.0", 123456.0, {u"1,235E5", u"1,235E5", u"1,235E05", u"1,235E005", u"1,235E0005"}},
    {"9.99995e-5", 9.99995e-5, {u"0,0001", u"0,0001", u"0,0001", u"0,0001", u"0,0001"}},
    {"3.6", 3.6, {u"3,6", u"3,6", u"3,6", u"3,6", u"3,6"}},
};
// clang-format on

// The text in all its forms (QString, UTF-16 and UTF-8 buffers, a prepared UTF-8 format), which must agree.
QString generalText(double value, int precision, int expDigits, char16_t separator)
{
    const QString text = FloatToStrGeneral(value, precision, expDigits, QChar(separator));
    char16_t units[FloatGeneralCapacity];
    const std::size_t unitCount = FloatToStrGeneral(units, value, precision, expDigits, separator);
    EXPECT_EQ(QStringView(units, qsizetype(unitCount)), text);
    char bytes[FloatGeneralCapacity];
    const std::size_t byteCount = FloatToStrGeneral(bytes, value, precision, expDigits, separator);
    EXPECT_EQ(QByteArray(bytes, qsizetype(byteCount)), text.toUtf8());
    const std::size_t formatCount = GeneralFormatUtf8(precision, expDigits, separator)(bytes, value);
    EXPECT_EQ(QByteArray(bytes, qsizetype(formatCount)), text.toUtf8());
    return text;
}

} // namespace

TEST(FloatFmtTest, GeneralFormatKeepsTheTextsOfEveryPrecision)
{
    for (const GeneralRow& row : generalRows) {
        for (int precision = 1; precision <= 15; ++precision) {
            SCOPED_TRACE(testing::Message() << row.name << " at precision " << precision);
            const QString comma = QString::fromUtf16(row.texts[precision - 1]);
            EXPECT_EQ(generalText(row.value, precision, 0, u','), comma);
            QString point = comma;
            EXPECT_EQ(generalText(row.value, precision, 0, u'.'), point.replace(u',', u'.'));
        }
    }
    for (const ExponentRow& row : exponentRows) {
        for (int expDigits = 0; expDigits <= 4; ++expDigits) {
            SCOPED_TRACE(testing::Message() << row.name << " with " << expDigits << " exponent digits");
            EXPECT_EQ(generalText(row.value, 4, expDigits, u','), QString::fromUtf16(row.texts[expDigits]));
        }
    }
}

// Random doubles of every magnitude, and short decimals whose halves test
// the rounding, against the formatter as it was.
TEST(FloatFmtTest, GeneralFormatMatchesTheFormerTextsOfRandomValues)
{
    std::mt19937_64 random(20261212);
    std::uniform_int_distribution<int> digitsOf(1, 17);
    std::uniform_int_distribution<int> exponentOf(-12, 18);
    const char16_t separators[] = {u',', u'.', u'\u066B', u'\xD800'};
    for (int i = 0; i < 20000; ++i) {
        double value = std::bit_cast<double>(random());
        if (i % 2 == 1) {
            // A short decimal: 4 to 17 digits, ending in 5 every other time.
            const int digits = digitsOf(random);
            std::uint64_t mantissa = random() % 100000000000000000ull;
            for (int d = digits; d < 17; ++d) {
                mantissa /= 10;
            }
            if (i % 4 == 1) {
                mantissa = mantissa / 10 * 10 + 5;
            }
            value = double(mantissa) * std::pow(10.0, exponentOf(random) - digits) * (i % 3 == 0 ? -1 : 1);
        }
        if (!std::isfinite(value)) {
            continue;
        }
        const int precision = int(random() % 18) - 1;
        const int expDigits = int(random() % 7) - 1;
        const char16_t separator = separators[random() % std::size(separators)];
        SCOPED_TRACE(testing::Message() << std::bit_cast<std::uint64_t>(value) << " " << precision << " " << expDigits);
        ASSERT_EQ(generalText(value, precision, expDigits, separator),
            FloatFmtReference::general(value, precision, expDigits, QChar(separator)));
    }
}

// Values a hair from where the rounding turns, at every precision and
// magnitude: the texts of short decimals ending in 5 and of their
// neighbouring doubles, of values just under a power of ten, and of the
// results a calculation gives, against the formatter as it was.
TEST(FloatFmtTest, GeneralFormatRoundsValuesNearAHalfAsTheFormerTexts)
{
    std::mt19937_64 random(20261213);
    for (int i = 0; i < 200000; ++i) {
        const int precision = 1 + int(random() % 15);
        const int exponent = int(random() % 40) - 20;
        double value = 0;
        switch (i % 4) {
        case 0: // a decimal of precision + 1 digits ending in 5
        case 1: {
            std::uint64_t digits = 1 + random() % 9;
            for (int d = 1; d < precision; ++d) {
                digits = digits * 10 + random() % 10;
            }
            digits = digits * 10 + 5;
            value = double(digits) * std::pow(10.0, exponent);
            if (i % 4 == 1) {
                value = std::nextafter(value, (random() & 1) ? 0.0 : 1e300);
            }
            break;
        }
        case 2: // just under a power of ten
            value = std::nextafter(std::pow(10.0, exponent), 0.0) * double(1 + random() % 3);
            break;
        default: // a calculation's result
            value = double(random() % 100000) / double(1 + random() % 997) * std::pow(10.0, exponent / 4);
            break;
        }
        if (!std::isfinite(value) || value == 0) {
            continue;
        }
        SCOPED_TRACE(testing::Message() << std::bit_cast<std::uint64_t>(value) << " " << precision);
        ASSERT_EQ(generalText(value, precision, 0, u'.'), FloatFmtReference::general(value, precision, 0, QChar(u'.')));
        ASSERT_EQ(
            generalText(-value, precision, 2, u','), FloatFmtReference::general(-value, precision, 2, QChar(u',')));
    }
}

// Every layout of the digits a table or a label keeps: one to fifteen
// significant digits, trailing zeros among them or not, at every decimal
// exponent either notation takes and past it, each separator width in
// UTF-8; against the formatter as it was, and written within the room the
// buffer gives (guards on both sides stay).
TEST(FloatFmtTest, GeneralFormatLaysOutEveryDigitCountWithinItsRoom)
{
    const char16_t separators[] = {u',', u'\u066B', u'\u2396'};
    for (int precision = 1; precision <= 15; ++precision) {
        for (int digits = 1; digits <= precision + 1; ++digits) {
            for (int exponent = -7; exponent <= 17; ++exponent) {
                for (const int last : {0, 1, 5, 9}) {
                    // digits significant digits, 1 and nines between, then last: 19, 1990, 1999...
                    std::uint64_t mantissa = 1;
                    for (int d = 1; d < digits; ++d) {
                        mantissa = mantissa * 10 + (d + 1 == digits ? std::uint64_t(last) : 9);
                    }
                    const double value = double(mantissa) * std::pow(10.0, exponent - digits);
                    for (const char16_t separator : separators) {
                        SCOPED_TRACE(testing::Message() << mantissa << "e" << (exponent - digits) << " at precision "
                                                        << precision << ", separator " << int(separator));
                        for (const double signedValue : {value, -value}) {
                            const QString former
                                = FloatFmtReference::general(signedValue, precision, 2, QChar(separator));
                            char bytes[FloatGeneralCapacity + 16];
                            std::fill(std::begin(bytes), std::end(bytes), '#');
                            const std::size_t byteCount = FloatToStrGeneral(
                                std::span<char, FloatGeneralCapacity>(bytes + 8, FloatGeneralCapacity), signedValue,
                                precision, 2, separator);
                            ASSERT_EQ(QByteArray(bytes + 8, qsizetype(byteCount)), former.toUtf8());
                            ASSERT_EQ(QByteArray(bytes, 8), QByteArray(8, '#'));
                            ASSERT_EQ(QByteArray(bytes + 8 + FloatGeneralCapacity, 8), QByteArray(8, '#'));
                            char16_t units[FloatGeneralCapacity + 16];
                            std::fill(std::begin(units), std::end(units), u'#');
                            const std::size_t unitCount = FloatToStrGeneral(
                                std::span<char16_t, FloatGeneralCapacity>(units + 8, FloatGeneralCapacity), signedValue,
                                precision, 2, separator);
                            ASSERT_EQ(QStringView(units + 8, qsizetype(unitCount)), former);
                            ASSERT_EQ(QStringView(units, 8), QString(8, u'#'));
                            ASSERT_EQ(QStringView(units + 8 + FloatGeneralCapacity, 8), QString(8, u'#'));
                        }
                    }
                }
            }
        }
    }
}

TEST(FloatFmtTest, GeneralFormatTakesFixedOrScientificNotation)
{
    for (const GeneralCase& c : generalCases) {
        EXPECT_EQ(FloatToStrGeneral(c.value, c.precision, c.expDigits, u','), QString::fromUtf16(c.text))
            << c.value << " " << c.precision << " " << c.expDigits;
    }
}

TEST(FloatFmtTest, GeneralFormatWritesTheProcessSeparator)
{
    {
        DecimalSeparatorScope dot(u'.');
        EXPECT_EQ(FloatToStrGeneral(21.147425, 4), QStringLiteral("21.15"));
        EXPECT_EQ(FloatToStrGeneral(2.5e-7, 4), QStringLiteral("2.5E-7"));
    }
    DecimalSeparatorScope comma(u',');
    EXPECT_EQ(FloatToStrGeneral(21.147425, 4), QStringLiteral("21,15"));
}

TEST(FloatFmtTest, NonFiniteValuesRaiseInsteadOfFormatting)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_THROW(FloatToStrGeneral(nan, 4), EInvalidOp);
    EXPECT_THROW(FloatToStrGeneral(inf, 4), EOverflow);
    EXPECT_THROW(FloatToStrGeneral(-inf, 4, 0, u'.'), EOverflow);
    char16_t units[FloatGeneralCapacity];
    char bytes[FloatGeneralCapacity];
    EXPECT_THROW(FloatToStrGeneral(units, nan, 4, 0, u','), EInvalidOp);
    EXPECT_THROW(FloatToStrGeneral(bytes, -nan, 15, 4, u','), EInvalidOp);
    EXPECT_THROW(FloatToStrGeneral(units, -inf, 4, 0, u','), EOverflow);
    EXPECT_THROW(FloatToStrGeneral(bytes, inf, 1, 0, u'.'), EOverflow);
    EXPECT_THROW(CheckFloat(std::sqrt(-1.0)), EMathError);
    try {
        CheckFloat(nan);
        FAIL();
    } catch (const EMathError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Недопустимая операция с плавающей точкой"));
    }
    try {
        CheckFloat(1.0 / std::sin(0.0));
        FAIL();
    } catch (const EMathError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Переполнение при операции с плавающей точкой"));
    }
    EXPECT_EQ(CheckFloat(-3.5), -3.5);
}

TEST(FloatFmtTest, TheLocaleChoosesTheSeparator)
{
    DecimalSeparatorScope restore(u'#');
    UseLocaleDecimalSeparator(QLocale(QLocale::Russian, QLocale::Russia));
    EXPECT_EQ(decimalSeparator(), QChar(u','));
    UseLocaleDecimalSeparator(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(decimalSeparator(), QChar(u'.'));

    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    UseLocaleDecimalSeparator();
    QLocale::setDefault(previous);
    EXPECT_EQ(decimalSeparator(), QChar(u','));
    EXPECT_EQ(FloatToStrGeneral(3.6, 4), QStringLiteral("3,6"));
}

namespace {

// One number to format: its value, precision, exponent digits and separator.
struct FormatCase
{
    double value;
    int precision;
    int expDigits;
    char16_t separator;
};

// A family of values for the comparison below: a name and the cases it
// draws, count of them from its own seed.
struct ValueFamily
{
    const char* name;
    int count;
    FormatCase (*draw)(std::mt19937_64& random);
};

constexpr char16_t Separators[] = {u',', u'.', u'\u066B', u'\xD800'};

char16_t anySeparator(std::mt19937_64& random)
{
    return Separators[random() % std::size(Separators)];
}

// Any finite double: subnormals, the largest, every exponent alike.
FormatCase randomBits(std::mt19937_64& random)
{
    double value = 0;
    do {
        value = std::bit_cast<double>(random());
    } while (!std::isfinite(value));
    return {value, 1 + int(random() % 15), int(random() % 5), anySeparator(random)};
}

// What the labels and tables show: a calculation's result of either sign
// from 10^-7 to 10^8 at four or six digits, a pipe's Reynolds number at six.
FormatCase tableValue(std::mt19937_64& random)
{
    const double ratio = double(1 + random() % 1000000) / double(1 + random() % 9973);
    const double value = ratio * ExactPowersOfTen[random() % 12] / 1e5;
    return {(random() & 1) ? -value : value, (random() % 4 == 0) ? 6 : 4, (random() % 8 == 0) ? 4 : 0, u','};
}

// A decimal of precision + 1 digits ending in 5, or a double next to one:
// where the rounding turns.
FormatCase decimalHalf(std::mt19937_64& random)
{
    const int precision = 1 + int(random() % 15);
    std::uint64_t digits = 1 + random() % 9;
    for (int d = 1; d < precision; ++d) {
        digits = digits * 10 + random() % 10;
    }
    digits = digits * 10 + 5;
    const int exponent = int(random() % 44) - 22;
    double value
        = exponent >= 0 ? double(digits) * ExactPowersOfTen[exponent] : double(digits) / ExactPowersOfTen[-exponent];
    switch (random() % 3) {
    case 0:
        value = std::nextafter(value, 0.0);
        break;
    case 1:
        value = std::nextafter(value, 1e308);
        break;
    default:
        break;
    }
    return {value, precision, int(random() % 5), u'.'};
}

// A hair around a power of ten, or a few times one: where the digits carry
// into a new place and fixed notation turns scientific.
FormatCase nearPowerOfTen(std::mt19937_64& random)
{
    double value = std::pow(10.0, int(random() % 60) - 30) * double(1 + random() % 9);
    for (int steps = int(random() % 4); steps > 0; --steps) {
        value = std::nextafter(value, (random() & 1) ? 0.0 : 1e308);
    }
    return {(random() & 1) ? -value : value, 1 + int(random() % 15), int(random() % 5), u','};
}

// The separators of the tables and the labels and those of two and three bytes in UTF-8.
char16_t tableSeparator(std::mt19937_64& random)
{
    constexpr char16_t separators[] = {u',', u'.', u'\u066B', u'\u2396'};
    return separators[random() % std::size(separators)];
}

// The double nearest to mantissa * 10^exponent, read whatever the locale.
double decimalValue(const std::string& mantissa, int exponent)
{
    const std::string text = mantissa + "e" + std::to_string(exponent);
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Four or six digits, as the tables and labels keep, and every exponent minimum.
FormatCase tableFormat(double value, std::mt19937_64& random)
{
    return {(random() & 1) ? -value : value, (random() & 1) ? 6 : 4, int(random() % 6) - 1, tableSeparator(random)};
}

// Any double of a binary exponent from 2^-90 to 2^110: every power of ten
// the four and six digits are scaled by, and past them on both sides.
FormatCase tableRangeBits(std::mt19937_64& random)
{
    const std::uint64_t exponent = 1023 - 90 + random() % 201;
    return tableFormat(std::bit_cast<double>((exponent << 52) | (random() >> 12)), random);
}

// A decimal of five or seven digits ending in 5, or a double a few units in
// the last place from one, at a decimal exponent from -28 to 32: where the
// four and six digits round either way, scaled by powers of ten exact and not.
FormatCase tableHalf(std::mt19937_64& random)
{
    FormatCase c = tableFormat(0, random);
    std::uint64_t digits = 1 + random() % 9;
    for (int d = 1; d < c.precision; ++d) {
        digits = digits * 10 + random() % 10;
    }
    const int exponent = int(random() % 61) - 28 - c.precision;
    double value = decimalValue(std::to_string(digits * 10 + 5), exponent);
    for (int steps = int(random() % 7) - 3; steps != 0; steps += steps > 0 ? -1 : 1) {
        value = std::nextafter(value, steps > 0 ? 1e308 : 0.0);
    }
    c.value = (random() & 1) ? -value : value;
    return c;
}

// A hair around a power of ten from 10^-30 to 10^35, or around the largest
// numbers of four and six nines: where the digits carry into a new place,
// the exponent is found one off, and fixed notation turns scientific.
FormatCase tablePowerOfTen(std::mt19937_64& random)
{
    FormatCase c = tableFormat(0, random);
    const int exponent = int(random() % 66) - 30;
    const char* const mantissas[] = {"1", "9.9995", "9.99995", "9.999949999", "9.99999499999", "9.9999"};
    double value = decimalValue(mantissas[random() % std::size(mantissas)], exponent);
    for (int steps = int(random() % 9) - 4; steps != 0; steps += steps > 0 ? -1 : 1) {
        value = std::nextafter(value, steps > 0 ? 1e308 : 0.0);
    }
    c.value = (random() & 1) ? -value : value;
    return c;
}

const ValueFamily valueFamilies[] = {
    {"RandomBits", 2000000, randomBits},
    {"TableValues", 4000000, tableValue},
    {"DecimalHalves", 3000000, decimalHalf},
    {"NearPowersOfTen", 1000000, nearPowerOfTen},
    {"TableRangeBits", 3000000, tableRangeBits},
    {"TableHalves", 2000000, tableHalf},
    {"TablePowersOfTen", 1000000, tablePowerOfTen},
};

// The text into a UTF-16 buffer (and every eighth time a UTF-8 one) against
// the former formatter's; false after telling the first difference.
bool formatsAsTheFormerDid(const FormatCase& c, int index)
{
    const QString former = FloatFmtReference::general(c.value, c.precision, c.expDigits, QChar(c.separator));
    char16_t units[FloatGeneralCapacity];
    const std::size_t unitCount = FloatToStrGeneral(units, c.value, c.precision, c.expDigits, c.separator);
    bool same = QStringView(units, qsizetype(unitCount)) == former;
    if (same && index % 8 == 0) {
        char bytes[FloatGeneralCapacity];
        const std::size_t byteCount = FloatToStrGeneral(bytes, c.value, c.precision, c.expDigits, c.separator);
        same = QByteArray(bytes, qsizetype(byteCount)) == former.toUtf8();
        const std::size_t formatCount = GeneralFormatUtf8(c.precision, c.expDigits, c.separator)(bytes, c.value);
        same = same && QByteArray(bytes, qsizetype(formatCount)) == former.toUtf8();
    }
    if (!same) {
        ADD_FAILURE() << "bits " << std::bit_cast<std::uint64_t>(c.value) << " (" << c.value << ") precision "
                      << c.precision << " exponent digits " << c.expDigits << ": "
                      << QStringView(units, qsizetype(unitCount)).toString().toStdString() << " instead of "
                      << former.toStdString();
    }
    return same;
}

class FormatLikeTheFormer : public testing::TestWithParam<ValueFamily>
{
};

} // namespace

// Sixteen million numbers in all, against the formatter as it was: the writer
// that spells the rounded digits straight into the caller's buffer must give
// the very texts the labels, tables and maps had.
TEST_P(FormatLikeTheFormer, ManyValues)
{
    const ValueFamily& family = GetParam();
    std::mt19937_64 random(20261213 + std::uint64_t(family.count));
    for (int i = 0; i < family.count; ++i) {
        if (!formatsAsTheFormerDid(family.draw(random), i)) {
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FloatFmtTest, FormatLikeTheFormer, testing::ValuesIn(valueFamilies),
    [](const auto& row) { return std::string(row.param.name); });

// The values at the edges of a double and of the format, at every precision,
// exponent minimum and separator.
TEST(FloatFmtTest, EdgeValuesFormatAsTheFormerDid)
{
    const double limits[] = {0.0, -0.0, std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
        std::nextafter(std::numeric_limits<double>::min(), 0.0), std::numeric_limits<double>::max(),
        -std::numeric_limits<double>::max(), 1e-5, 0.99999e-5, 9.99995e-6, 0.000099995, 9.9995, 99995.0,
        999999999999999.5, 1e15, 1e16, 1e22, 1e23, 9007199254740992.0, 9007199254740994.0, 0.5, 1.5, 2.5, 0.125,
        1.0 / 3.0, 2.0 / 3.0, 1e-300, 1e300, 4.35, 0.15, 1.005};
    int index = 0;
    for (const double limit : limits) {
        for (const double value : {limit, -limit, std::nextafter(limit, 0.0), std::nextafter(limit, 1e308)}) {
            if (!std::isfinite(value)) {
                continue;
            }
            for (int precision = 0; precision <= 16; ++precision) {
                for (int expDigits = -1; expDigits <= 5; ++expDigits) {
                    for (const char16_t separator : Separators) {
                        if (!formatsAsTheFormerDid({value, precision, expDigits, separator}, index++)) {
                            return;
                        }
                    }
                }
            }
        }
    }
}
