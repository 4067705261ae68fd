#include "sx/editors/ExFontProps.h"

#include "sx/editors/PrpTrees.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Loaded first in a fresh process, the unit holds the process's first 46 ids,
// and the next id handed out is the 47th.
bool unitTakesTheFirstIds()
{
    const std::array<int, ExFontPropertyIdCount>& ids = InitializeExFontPropsUnit();
    for (int i = 0; i < ExFontPropertyIdCount; ++i) {
        if (ids[size_t(i)] != 1000000001 + i) {
            return false;
        }
    }
    return &InitializeExFontPropsUnit() == &ids && NewPropertyId() == 1000000047;
}

TEST(ExFontPropsDeathTest, LoadedFirstTheUnitTakesTheFirstFortySixIds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(unitTakesTheFirstIds() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(ExFontProps, TheIdsAreConsecutiveAndTakenOnce)
{
    const std::array<int, ExFontPropertyIdCount>& ids = InitializeExFontPropsUnit();
    for (int i = 1; i < ExFontPropertyIdCount; ++i) {
        EXPECT_EQ(ids[size_t(i)], ids[0] + i);
    }
    const int next = NewPropertyId();
    EXPECT_EQ(InitializeExFontPropsUnit(), ids);
    EXPECT_EQ(NewPropertyId(), next + 1);
}

} // namespace
