#include "platform/core/VectorState.h"

#include "platform/core/BareThread.h"
#include "platform/core/OrderedBlocks.h"

#include <gtest/gtest.h>

#include <cpuid.h>

#include <cstdint>
#include <vector>

namespace {

#if defined(__x86_64__)

// Whether the processor tells which parts of its register state are in use
// (XGETBV with ECX 1), and has AVX2 to put its registers' upper halves in use.
bool canWatch()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__builtin_cpu_supports("avx2") || !__get_cpuid_count(0xD, 1, &a, &b, &c, &d)) {
        return false;
    }
    return (a & (1u << 2)) != 0;
}

// Whether the upper halves of the thread's vector registers are in use.
bool upperHalvesInUse()
{
    std::uint32_t low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(1));
    return (low & (1u << 2)) != 0;
}

// What a library routine compiled for AVX2 may leave behind.
void dirtyUpperHalves()
{
    __asm__ volatile("vpcmpeqd %%ymm0, %%ymm0, %%ymm0" ::: "xmm0");
}

class VectorStateTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!canWatch()) {
            GTEST_SKIP() << "the processor does not tell its registers' use";
        }
    }
};

TEST_F(VectorStateTest, SettlingClearsWhatAnAvxRoutineLeft)
{
    dirtyUpperHalves();
    ASSERT_TRUE(upperHalvesInUse());
    SettleVectorState();
    EXPECT_FALSE(upperHalvesInUse());
}

// The long loops start their work clear, whatever their caller ran before:
// a thread of its own, and ordered blocks made by the caller alone or by
// workers beside it, taken on the caller.
TEST_F(VectorStateTest, ThreadsAndBlocksStartClear)
{
    dirtyUpperHalves();
    bool threadDirty = true;
    auto work = [&threadDirty] { threadDirty = upperHalvesInUse(); };
    BareThread thread;
    ASSERT_TRUE(thread.start(work));
    thread.join();
    EXPECT_FALSE(threadDirty);

    for (const int workers : {0, 2}) {
        SCOPED_TRACE(workers);
        std::vector<char> formattedDirty(16, 1), takenDirty(16, 1);
        dirtyUpperHalves();
        OrderedBlocks::run(
            formattedDirty.size(), workers,
            [&](std::size_t block, std::size_t) {
                formattedDirty[block] = upperHalvesInUse();
                dirtyUpperHalves();
            },
            [&](std::size_t block, std::size_t) {
                takenDirty[block] = upperHalvesInUse();
                dirtyUpperHalves();
                return true;
            });
        for (std::size_t block = 0; block < formattedDirty.size(); ++block) {
            EXPECT_FALSE(formattedDirty[block]) << block;
            EXPECT_FALSE(takenDirty[block]) << block;
        }
    }
    SettleVectorState();
}

#endif

} // namespace
