#pragma once

// A stable sort of records by a 64-bit key, a byte at a time from the lowest:
// the graph search's points by their cells, some millions of them. A byte
// that every key shares costs no pass.
//
// On two threads each pass counts and moves half of the records: the first
// half's records of a byte go before the second half's, as one thread would
// lay them, so the order is the same either way. While a pass moves the
// records it counts the next pass's byte by the half each record lands in,
// so no pass reads the records twice; one thread counts every byte at once.

#include "platform/core/BareThread.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// Runs work(0) on the caller and work(1) beside it on a thread of its own
// when two is true; both on the caller, in turn, when it is not or no thread
// is to be had. work must neither raise nor take memory from the heap.
template<class Work> void runInHalves(bool two, Work&& work)
{
    if (two) {
        auto second = [&work] { work(1); };
        BareThread other;
        if (other.start(second)) {
            work(0);
            other.join();
            return;
        }
    }
    work(0);
    work(1);
}

// keyOf(const Record&) -> std::uint64_t. Raises std::bad_alloc (the second
// array, as large as the first); records are then as they were.
template<class Record, class Allocator, class KeyOf>
void sortByKey(std::vector<Record, Allocator>& records, KeyOf keyOf, bool twoThreads)
{
    using Counts = std::array<std::size_t, 256>;
    const std::size_t count = records.size();
    const std::size_t half = twoThreads ? count / 2 : count;
    auto halfOf = [&](int h) {
        return h == 0 ? std::array<std::size_t, 2> {0, half} : std::array<std::size_t, 2> {half, count};
    };

    // Every byte of every key, counted by half.
    std::array<std::array<Counts, 8>, 2> all {};
    runInHalves(twoThreads, [&](int h) {
        const auto [from, to] = halfOf(h);
        std::array<Counts, 8>& counts = all[static_cast<std::size_t>(h)];
        for (std::size_t i = from; i < to; ++i) {
            const std::uint64_t key = keyOf(records[i]);
            for (std::size_t b = 0; b < 8; ++b) {
                ++counts[b][(key >> (8 * b)) & 0xFF];
            }
        }
    });
    std::array<std::size_t, 8> passes {};
    std::size_t passCount = 0;
    for (std::size_t b = 0; b < 8; ++b) {
        bool shared = false;
        for (std::size_t v = 0; v < 256 && !shared; ++v) {
            shared = all[0][b][v] + all[1][b][v] == count;
        }
        if (!shared) {
            passes[passCount++] = b;
        }
    }
    if (passCount == 0) {
        return;
    }

    std::vector<Record, Allocator> sorted(count, records.get_allocator());
    // The current pass's byte counted by half of the records as they lie now.
    std::array<Counts, 2> now {all[0][passes[0]], all[1][passes[0]]};
    for (std::size_t k = 0; k < passCount; ++k) {
        const std::size_t shift = 8 * passes[k];
        const std::size_t nextShift = k + 1 < passCount ? 8 * passes[k + 1] : 0;
        // One thread's counts of every byte stand for the whole array.
        const bool countNext = twoThreads && k + 1 < passCount;
        // Where each half's records of a byte go: the first half's first.
        std::array<Counts, 2> at {};
        std::size_t sum = 0;
        for (std::size_t v = 0; v < 256; ++v) {
            at[0][v] = sum;
            at[1][v] = sum + now[0][v];
            sum += now[0][v] + now[1][v];
        }
        // next[h][d]: the next byte of the records half h moves to half d.
        std::array<std::array<Counts, 2>, 2> next {};
        runInHalves(twoThreads, [&](int h) {
            const auto [from, to] = halfOf(h);
            Counts& places = at[static_cast<std::size_t>(h)];
            std::array<Counts, 2>& counted = next[static_cast<std::size_t>(h)];
            for (std::size_t i = from; i < to; ++i) {
                const Record& record = records[i];
                const std::uint64_t key = keyOf(record);
                const std::size_t place = places[(key >> shift) & 0xFF]++;
                sorted[place] = record;
                if (countNext) {
                    ++counted[place < half ? 0 : 1][(key >> nextShift) & 0xFF];
                }
            }
        });
        records.swap(sorted);
        if (!countNext) {
            if (k + 1 < passCount) {
                now[0] = all[0][passes[k + 1]];
            }
            continue;
        }
        for (std::size_t d = 0; d < 2; ++d) {
            for (std::size_t v = 0; v < 256; ++v) {
                now[d][v] = next[0][d][v] + next[1][d][v];
            }
        }
    }
}
