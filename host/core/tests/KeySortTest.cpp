/*
 * Checks the key sort against std::stable_sort over several spreads of keys and sizes from 0 to
 * 100001, on one thread and on two. Each record carries its first position beside its key, so a
 * swap of two equal keys shows up as well as a wrong order. A second test checks the helper that
 * runs two halves of a job.
 */
#include "host/core/KeySort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

struct Record
{
    std::uint64_t key;
    std::uint32_t index;
};

struct KeysCase
{
    std::string name;
    // Called once for each i in rising order with one shared generator, so the keys depend on the
    // order of the calls.
    std::function<std::uint64_t(std::size_t i, std::size_t count, std::mt19937_64& random)> key;
};

std::vector<KeysCase> keysCases()
{
    return {
        {"random", [](std::size_t, std::size_t, std::mt19937_64& random) { return random(); }},
        {"all the same", [](std::size_t, std::size_t, std::mt19937_64&) { return std::uint64_t(0x0102030405060708); }},
        // Many records of each key: their order among themselves must stay.
        {"few keys", [](std::size_t, std::size_t, std::mt19937_64& random) { return (random() % 5) << 40 | 7; }},
        {"one byte differs",
            [](std::size_t, std::size_t, std::mt19937_64& random) {
                // The random byte fills bits 32 to 39, and the fixed part stays below bit 24, so
                // the two never overlap.
                return std::uint64_t(0xAB00CD) | (random() & 0xFF) << 32;
            }},
        {"cells of a grid",
            [](std::size_t, std::size_t, std::mt19937_64& random) {
                // The low part goes up to 69999, past 16 bits, and still stays clear of the upper
                // half.
                return (random() % 3000) << 32 | random() % 70000;
            }},
        // The halves' records land all in one half of the result, then all in the other.
        {"falling", [](std::size_t i, std::size_t count, std::mt19937_64&) { return std::uint64_t(count - i) * 977; }},
        {"rising", [](std::size_t i, std::size_t, std::mt19937_64&) { return std::uint64_t(i) << 24; }},
        {"first half large",
            [](std::size_t i, std::size_t count, std::mt19937_64& random) {
                // The top bit makes the first half's keys the largest, which holds only if keys
                // are compared as unsigned numbers.
                return (i < count / 2 ? std::uint64_t(1) << 63 : 0) | random() % 1000;
            }},
    };
}

TEST(KeySortTest, SortsStablyByKeyOnOneThreadAndOnTwo)
{
    for (const KeysCase& keys : keysCases()) {
        for (const std::size_t count : {0, 1, 2, 3, 257, 100001}) {
            // Seeded with the count, so a failing case comes out the same on the next run.
            std::mt19937_64 random(count);
            std::vector<Record> records(count);
            for (std::size_t i = 0; i < count; ++i) {
                records[i] = {keys.key(i, count, random), static_cast<std::uint32_t>(i)};
            }
            std::vector<Record> expected = records;
            std::stable_sort(
                expected.begin(), expected.end(), [](const Record& a, const Record& b) { return a.key < b.key; });
            for (const bool two : {false, true}) {
                SCOPED_TRACE(keys.name + ", " + std::to_string(count) + (two ? ", two threads" : ", one thread"));
                std::vector<Record> sorted = records;
                sortByKey(
                    sorted, [](const Record& record) { return record.key; }, two);
                ASSERT_EQ(sorted.size(), count);
                for (std::size_t i = 0; i < count; ++i) {
                    ASSERT_EQ(sorted[i].key, expected[i].key) << "at " << i;
                    ASSERT_EQ(sorted[i].index, expected[i].index) << "at " << i;
                }
            }
        }
    }
}

TEST(KeySortTest, EachHalfRunsOnceWhetherOnAThreadOrNot)
{
    for (const bool two : {false, true}) {
        std::atomic<int> runs[2] = {0, 0};
        std::thread::id ranOn[2];
        runInHalves(two, [&](int h) {
            ++runs[h];
            ranOn[h] = std::this_thread::get_id();
        });
        EXPECT_EQ(runs[0].load(), 1);
        EXPECT_EQ(runs[1].load(), 1);
        // Half 0 stays on the calling thread either way; only half 1 moves to another, and only
        // when two is set.
        EXPECT_EQ(ranOn[0], std::this_thread::get_id());
        EXPECT_EQ(ranOn[1] != std::this_thread::get_id(), two);
    }
}

} // namespace
