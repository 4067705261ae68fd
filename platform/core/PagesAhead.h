#pragma once

// Pages made (MakePages) on a thread of their own ahead of the work that
// fills them: for the network of a big map (a few hundred megabytes of parts,
// columns and lists made at once) their making was a third of the time of
// the thread that builds it. The thread is a bare one, which takes nothing
// from the heap; it is stopped and waited for when the object goes.

#include "platform/core/BareThread.h"

#include <atomic>
#include <cstddef>
#include <utility>
#include <vector>

class PagesAhead
{
public:
    using Range = std::pair<const void*, std::size_t>;

    // Makes the pages of ranges, in their order, on a thread of its own when
    // the process has cores cores to run on. With one, or without a thread,
    // nothing is made: the pages are made where they are first written, as
    // a thread on the writer's core would only take turns with it.
    PagesAhead(std::vector<Range> ranges, int cores);
    // The same for the cores this process may run on (its affinity).
    explicit PagesAhead(std::vector<Range> ranges);

    // Whether a thread makes the pages.
    bool ahead() const { return m_thread.running(); }
    ~PagesAhead();
    PagesAhead(const PagesAhead&) = delete;
    PagesAhead& operator=(const PagesAhead&) = delete;

private:
    void run();

    std::vector<Range> m_ranges;
    std::atomic<bool> m_stopped = false;
    struct Run
    {
        PagesAhead* pages;
        void operator()() const { pages->run(); }
    };
    Run m_run {this};
    BareThread m_thread;
};
