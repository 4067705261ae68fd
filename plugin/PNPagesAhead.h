#pragma once

// Pages made on a thread of their own ahead of a build that fills them: the
// kernel zeroes a fresh page for whoever touches it first, and for the
// network of a big map (a few hundred megabytes of parts, columns and lists
// made at once) that was a third of the time of the thread that builds it.
// Only page tables change (MADV_POPULATE_WRITE writes no byte), so a range
// let go meanwhile is harmless: unmapped, the call fails; mapped again, its
// pages are made a little early. The thread is stopped and waited for when
// the object goes.

#include <atomic>
#include <cstddef>
#include <thread>
#include <utility>
#include <vector>

class TPagesAhead
{
public:
    using Range = std::pair<const void*, std::size_t>;

    // Makes the pages of ranges, in their order. Without a thread to spare
    // nothing is made: the pages are made where they are first written.
    explicit TPagesAhead(std::vector<Range> ranges);
    ~TPagesAhead();
    TPagesAhead(const TPagesAhead&) = delete;
    TPagesAhead& operator=(const TPagesAhead&) = delete;

    // Makes the pages of range on the caller's thread; false when the system cannot.
    static bool make(const Range& range);

private:
    void run();

    std::vector<Range> m_ranges;
    std::atomic<bool> m_stopped = false;
    std::thread m_thread;
};
