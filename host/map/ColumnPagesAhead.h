#pragma once

// Pages of the map's columns made (MakePages) on a thread of their own ahead
// of the rows that will fill them: the reader's rows as a long map is read,
// and the caption rows a calculation adds for most parts of its network. The
// kernel's making of fresh pages was a quarter of the reader's time and a
// tenth of the labels', with a core beside each idle.
//
// The thread works only while the writing thread holds a Watch: then every
// column of the writing thread tells the thread before it lets a block go
// (TColumnBlockWatch), and the column waits for the piece under way. When
// the Watch goes, what was asked and not made is dropped and the piece
// under way waited for, so that between runs no block is touched.

#include "host/map/Column.h"
#include "platform/core/BareThread.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

class ColumnPagesAhead final : public TColumnBlockWatch
{
public:
    using Range = std::pair<const void*, std::size_t>;

    // Starts the thread; running() says whether the system gave one.
    ColumnPagesAhead();
    ~ColumnPagesAhead();
    bool running() const { return m_thread.running(); }
    ColumnPagesAhead(const ColumnPagesAhead&) = delete;
    ColumnPagesAhead& operator=(const ColumnPagesAhead&) = delete;

    // The calling thread's columns told while it lives; pages are made only then.
    class Watch
    {
    public:
        explicit Watch(ColumnPagesAhead& pages);
        ~Watch();
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

    private:
        ColumnPagesAhead& m_pages;
        TColumnBlockWatch* const m_outer;
    };

    // Under a Watch: makes the pages of ranges, in their order, in place of
    // those asked before and not yet made. Leaves ranges empty.
    void ask(std::vector<Range>& ranges);

    void beforeRelease() override;

    // Bytes the thread has asked the system to make, for the tests.
    std::size_t madeBytes() const;

private:
    // A range is made a piece at a time, so that a column about to let its
    // block go waits for a piece, not a range.
    static constexpr std::size_t PieceBytes = std::size_t(1) << 20;
    // The thread's stack: it calls the system and waits, no more.
    static constexpr std::size_t StackBytes = std::size_t(64) << 10;

    void run();

    mutable std::mutex m_mutex;
    // Held while a piece is made, taken under m_mutex.
    std::mutex m_making;
    std::condition_variable m_changed;
    std::vector<Range> m_asked;
    std::size_t m_next = 0;
    std::size_t m_made = 0;
    bool m_stopped = false;
    // The thread's work, kept until it is joined.
    struct Work
    {
        ColumnPagesAhead* pages;
        void operator()() const { pages->run(); }
    };
    Work m_work {this};
    // Started last, when everything it reads is made; joined first.
    BareThread m_thread;
};
