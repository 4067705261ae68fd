#include "platform/core/BareThread.h"

#include "host/core/KeySort.h"
#include "host/core/ScratchBlocks.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The malloc arenas the process has made (glibc keeps every one to its end).
int arenas()
{
    char* text = nullptr;
    std::size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    if (!out) {
        return -1;
    }
    malloc_info(0, out);
    std::fclose(out);
    int count = 0;
    for (std::string_view rest(text, size); rest.find("<heap nr=") != std::string_view::npos;) {
        rest.remove_prefix(rest.find("<heap nr=") + 1);
        ++count;
    }
    std::free(text);
    return count;
}

// Threads that each hold an arena until they go: while they stand, glibc has
// no spare arena to hand a new thread that takes or frees memory, and makes
// it one.
class ArenasHeld
{
public:
    ArenasHeld()
    {
        const int held = arenas() + 1;
        for (int i = 0; i < held; ++i) {
            m_threads.emplace_back([this] {
                // Kept where the compiler must see it taken, not left out.
                void* volatile taken = std::malloc(64);
                std::unique_lock lock(m_mutex);
                ++m_ready;
                m_changed.notify_all();
                m_changed.wait(lock, [this] { return m_going; });
                std::free(taken);
            });
        }
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_ready == held; });
    }
    ~ArenasHeld()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_going = true;
        }
        m_changed.notify_all();
        for (std::thread& thread : m_threads) {
            thread.join();
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_ready = 0;
    bool m_going = false;
    std::vector<std::thread> m_threads;
};

TEST(BareThreadTest, ItsWorkRunsOnAThreadThatMakesNoArena)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator stands in for glibc's arenas";
#endif
    const ArenasHeld held;
    const int before = arenas();
    ASSERT_GT(before, 0);

    std::atomic<bool> ran = false;
    std::thread::id ranOn;
    auto work = [&] {
        ranOn = std::this_thread::get_id();
        ran = true;
    };
    {
        BareThread thread;
        ASSERT_TRUE(thread.start(work));
        EXPECT_TRUE(thread.running());
        thread.join();
        EXPECT_FALSE(thread.running());
    }
    EXPECT_TRUE(ran);
    EXPECT_NE(ranOn, std::this_thread::get_id());

    // The long passes' halves and the pages made ahead.
    std::vector<int> halves(2, 0);
    runInHalves(true, [&](int h) { halves[static_cast<std::size_t>(h)] = h + 1; });
    EXPECT_EQ(halves, (std::vector<int> {1, 2}));
    {
        ScratchBlocks blocks;
        const ScratchBlocks::Ahead ahead[] = {{4 * ScratchBlocks::KeptBytes, 4 * ScratchBlocks::KeptBytes}};
        blocks.makeAhead(ahead, 2);
        EXPECT_TRUE(blocks.makesAhead());
    }
    EXPECT_EQ(arenas(), before);

    // What the test tells apart: a thread that frees what it was handed.
    std::thread([] {}).join();
    EXPECT_EQ(arenas(), before + 1);
}

} // namespace
