// Pages made ahead of a writer.

#include "platform/core/MakePages.h"

#include <sys/mman.h>

#include <gtest/gtest.h>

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

} // namespace
