#pragma once

// Narrows the calling thread to the first core it may run on, as taskset
// narrows a process, and gives it back its cores when it goes. What counts
// the cores it may use (OrderedBlocks::usableCores) asks the calling thread.

#include <gtest/gtest.h>

#include <sched.h>

class TPinnedToOneCore
{
public:
    TPinnedToOneCore()
    {
        CPU_ZERO(&m_was);
        m_pinned = ::sched_getaffinity(0, sizeof m_was, &m_was) == 0;
        if (!m_pinned) {
            return;
        }
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int core = 0; core < CPU_SETSIZE; ++core) {
            if (CPU_ISSET(core, &m_was)) {
                CPU_SET(core, &one);
                break;
            }
        }
        m_pinned = ::sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~TPinnedToOneCore()
    {
        if (m_pinned) {
            ::sched_setaffinity(0, sizeof m_was, &m_was);
        }
    }
    TPinnedToOneCore(const TPinnedToOneCore&) = delete;
    TPinnedToOneCore& operator=(const TPinnedToOneCore&) = delete;

    bool pinned() const { return m_pinned; }

private:
    cpu_set_t m_was;
    bool m_pinned = false;
};
