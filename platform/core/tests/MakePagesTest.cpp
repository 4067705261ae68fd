// Pages made ahead of a writer.

#include "platform/core/MakePages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TV_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TV_OWN_ALLOCATOR 1
#endif
#endif
#ifndef TV_OWN_ALLOCATOR
#define TV_OWN_ALLOCATOR 0
#endif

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

// The resident pages wholly inside [start, start + bytes).
std::size_t residentPagesWithin(const void* start, std::size_t bytes)
{
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const auto from = (reinterpret_cast<std::uintptr_t>(start) + page - 1) & ~(page - 1);
    const auto to = (reinterpret_cast<std::uintptr_t>(start) + bytes) & ~(page - 1);
    if (to <= from) {
        return 0;
    }
    std::vector<unsigned char> resident((to - from) / page);
    if (mincore(reinterpret_cast<void*>(from), to - from, resident.data()) != 0) {
        return 0;
    }
    std::size_t count = 0;
    for (const unsigned char flag : resident) {
        count += flag & 1;
    }
    return count;
}

TEST(ReturnFreeHeapPages, GivesBackThePagesOfBlocksFreedBelowTheHeapsTop)
{
    if (TV_OWN_ALLOCATOR) {
        GTEST_SKIP() << "the sanitizer's allocator keeps its own heap";
    }
    // Blocks below glibc's bound for mapped ones, written through, then all
    // freed but the last, which keeps them from the heap's top.
    constexpr std::size_t Blocks = 64;
    constexpr std::size_t Bytes = 48 * 1024;
    std::vector<char*> blocks;
    for (std::size_t k = 0; k <= Blocks; ++k) {
        blocks.push_back(static_cast<char*>(std::malloc(Bytes)));
        ASSERT_NE(blocks.back(), nullptr);
        std::memset(blocks.back(), 1, Bytes);
    }
    char* const first = blocks.front();
    for (std::size_t k = 0; k < Blocks; ++k) {
        std::free(blocks[k]);
    }
    const std::size_t before = residentPagesWithin(first, Bytes);
    ReturnFreeHeapPages();
    const std::size_t after = residentPagesWithin(first, Bytes);
    std::free(blocks.back());
    EXPECT_GT(before, 0u);
    // A free block keeps its links in its first bytes: one page at most stays.
    EXPECT_LE(after, 1u);
}

} // namespace
