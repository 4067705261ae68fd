#pragma once

// A thread that neither takes nor gives back heap memory of its own: its work
// is a callable its starter keeps until the join. std::thread hands its
// callable over on the heap and frees it on the new thread; glibc gives a
// thread that frees or takes memory an arena of its own, whose first page is
// a fresh huge page under glibc.malloc.hugetlb (two megabytes of the
// process's peak for a search that lasts half a second). Work that allocates
// takes its arena all the same; the work must not raise.

#include "platform/core/VectorState.h"

#include <cstddef>

#include <pthread.h>

class BareThread
{
public:
    BareThread() = default;
    BareThread(const BareThread&) = delete;
    BareThread& operator=(const BareThread&) = delete;
    ~BareThread() { join(); }

    // Runs work() on a thread of its own, on a stack of stackBytes (0 for
    // the system's default); false when the system has no thread to give
    // (nothing runs then). work must stay until join().
    template<class Work> bool start(Work& work, std::size_t stackBytes = 0)
    {
        if (m_running) {
            return false;
        }
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0) {
            return false;
        }
        if (stackBytes != 0) {
            pthread_attr_setstacksize(&attributes, stackBytes);
        }
        m_running = pthread_create(&m_thread, &attributes, &run<Work>, &work) == 0;
        pthread_attr_destroy(&attributes);
        return m_running;
    }

    bool running() const { return m_running; }

    // Waits for the work to end; nothing when none runs.
    void join()
    {
        if (m_running) {
            pthread_join(m_thread, nullptr);
            m_running = false;
        }
    }

private:
    template<class Work> static void* run(void* work)
    {
        // A thread starts with its starter's registers.
        SettleVectorState();
        (*static_cast<Work*>(work))();
        return nullptr;
    }

    pthread_t m_thread {};
    bool m_running = false;
};
