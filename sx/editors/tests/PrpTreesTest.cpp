#include "sx/editors/PrpTrees.h"

#include <gtest/gtest.h>

#include <cstdlib>

// The first id a process hands out is checked in a fresh process of its own,
// as no other test may have taken one before.
TEST(NewPropertyIdDeathTest, FirstIdOfAProcessIsOneBillionAndOne)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(NewPropertyId() == 1000000001 ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(NewPropertyId, ConsecutiveCallsGiveConsecutiveIds)
{
    const int first = NewPropertyId();
    EXPECT_GT(first, 1000000000);
    EXPECT_EQ(NewPropertyId(), first + 1);
    EXPECT_EQ(NewPropertyId(), first + 2);
}
