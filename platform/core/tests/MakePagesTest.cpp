// Pages made ahead of a writer, on ranges that may go meanwhile.

#include "platform/core/MakePages.h"

#include <sys/mman.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

TEST(MakePages, MakesTheRangesPagesAndAnswersFalseForARangeNoLongerMapped)
{
    constexpr std::size_t Bytes = 1u << 20;
    void* at = mmap(nullptr, Bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(at, MAP_FAILED);
    EXPECT_TRUE(MakePages(at, Bytes));
    EXPECT_TRUE(MakePages(at, 0));
    ASSERT_EQ(munmap(at, Bytes), 0);
    EXPECT_FALSE(MakePages(at, Bytes));
}

// A column that grows lets its old range go while the pages of it are being
// made on another thread: that must cost nothing but the making.
TEST(MakePages, ARangeLetGoWhileItsPagesAreMadeEndsNoProcess)
{
    constexpr std::size_t Bytes = 32u << 20;
    for (int round = 0; round < 60; ++round) {
        void* at = mmap(nullptr, Bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(at, MAP_FAILED);
        std::atomic<bool> started = false;
        std::thread maker([&] {
            started = true;
            MakePages(at, Bytes);
        });
        while (!started) {
            std::this_thread::yield();
        }
        // Let go at ever later points of the making.
        std::this_thread::sleep_for(std::chrono::microseconds(round * 100));
        ASSERT_EQ(munmap(at, Bytes), 0);
        maker.join();
    }
}

} // namespace
