/*
 * Checks the life cycle of state shared by the whole unit: the first call builds it, a repeated
 * call returns the same object, and finalizing drops it. The fixture finalizes after each test, so
 * none starts from state another one loaded.
 */
#include "sx/controls/ExFonts.h"

#include <gtest/gtest.h>

namespace {

class ExFonts : public testing::Test
{
protected:
    void TearDown() override { FinalizeExFontsUnit(); }
};

TEST_F(ExFonts, LoadRegistersTheFormatsAndLoadsTheBitmap)
{
    const TExFontsUnit& unit = InitializeExFontsUnit();
    EXPECT_EQ(unit.ClipboardFormats,
        (QStringList {QStringLiteral("VelkaExFont Symbol"), QStringLiteral("VelkaExFont Line"),
            QStringLiteral("VelkaExFont Polygon"), QStringLiteral("VelkaExFont Figures Block")}));
    EXPECT_EQ(unit.SelectedBrushBitmap.size(), QSize(16, 16));
    EXPECT_TRUE(unit.Bitmap.isNull());
    for (const QList<QObject*>& list : unit.Lists) {
        EXPECT_TRUE(list.isEmpty());
        EXPECT_GE(list.capacity(), 8);
    }
    EXPECT_GE(unit.Entries.size(), 10);
    EXPECT_EQ(&InitializeExFontsUnit(), &unit);
}

TEST_F(ExFonts, UnloadFreesWhatLoadMade)
{
    InitializeExFontsUnit();
    EXPECT_TRUE(ExFontsUnitInitialized());
    FinalizeExFontsUnit();
    EXPECT_FALSE(ExFontsUnitInitialized());
    // Four again, not eight: a reload must not append to the names of the first load.
    EXPECT_EQ(InitializeExFontsUnit().ClipboardFormats.size(), 4);
}

} // namespace
