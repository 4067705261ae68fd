/*
 * Exercises the bookmark list and the standard scales of a composition: adding and deleting, undo
 * through a journal, and writing to and reading from property streams. The round-trip tests write
 * into an in-memory stream, rewind it with Reset and load it into a composition, while other tests
 * build the stored sections key by key to reach input the writer would not produce. An owner
 * object attached to the composition collects undo blocks and change reports, and a test view
 * stands for the screen. Bookmarks and standard scales treat bad input differently: a bookmark
 * falls back to defaults, but one bad scale refuses the whole list.
 */
#include "sx/compositions/Bookmarks.h"

#include "CompositionFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Joins the composition to a journal owner, so list changes can be undone and their reports
// counted. The owner is declared before the composition and is therefore destroyed after it, which
// keeps the registered pointer valid for the composition's whole life.
class Bookmarks : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeCompositionTests(); }

    void SetUp() override
    {
        // Without this call there is no journal to undo from; BookmarksWithoutJournal covers that
        // state.
        composition.SetOwnerEvents(&owner);
        view.VisibleCenter = TFlatPoint {10, 20};
        view.Scale = 0.5;
    }

    TContainerBookmarks& list() { return composition.Bookmarks(); }

    // Joins text and number as in "Закладка 2#2", so one list comparison checks order, description
    // and Id together.
    QStringList descriptions()
    {
        QStringList texts;
        for (int i = 0; i < list().Count(); ++i) {
            texts << list().Item(i)->Description + u'#' + QString::number(list().Item(i)->Id);
        }
        return texts;
    }

    // Saves into a fresh stream at each call, so a dump never holds keys from an earlier save.
    QStringList dumpSaved()
    {
        auto stream = CreateMemoryPropertyStream(QString());
        list().SaveToStream(*stream);
        return DumpPropertyStream(*stream);
    }

    TCompositionJournalOwner owner;
    TComposition composition;
    TTestView view;
};

} // namespace

// Numbers are reused, not counted upwards: with 1, 2 and 3 present, deleting index 1 frees number
// 2, and the next Add takes 2 rather than 4.
TEST_F(Bookmarks, AddFromAViewNumbersWithTheFirstFreeNumber)
{
    list().Add(&view);
    list().Add(&view);
    list().Add(&view);
    EXPECT_EQ(descriptions(),
        QStringList({QStringLiteral("Закладка 1#1"), QStringLiteral("Закладка 2#2"), QStringLiteral("Закладка 3#3")}));
    EXPECT_EQ(list().Item(0)->FlatCenter.X, 10);
    EXPECT_EQ(list().Item(0)->FlatCenter.Y, 20);
    EXPECT_EQ(list().Item(0)->FlatDeviceScale, 0.5);
    list().Delete(1);
    // The new bookmark gets both the text and the Id of the freed number.
    TContainerBookmark* added = list().Add(&view);
    EXPECT_EQ(added->Description, QStringLiteral("Закладка 2"));
    EXPECT_EQ(added->Id, 2);
}

// A generated description must not repeat a text already in the list, even one typed by hand on a
// bookmark whose Id is 0. Here "Закладка 1" is taken that way, so the next free text is "Закладка
// 2".
TEST_F(Bookmarks, DescriptionTakenByTheUserIsSkipped)
{
    list().Add(&view)->Description = QStringLiteral("Дом");
    list().Add(nullptr)->Description = QStringLiteral("Закладка 1");
    EXPECT_EQ(list().Add(&view)->Description, QStringLiteral("Закладка 2"));
}

// With no view to copy from, Add leaves the scale at 0 and gives neither a description nor a
// number. The 0 differs from the 1.0 that loading supplies for a missing scale.
TEST_F(Bookmarks, AddWithoutAViewLeavesEverythingZero)
{
    const TContainerBookmark* bookmark = list().Add(nullptr);
    EXPECT_EQ(bookmark->FlatCenter.X, 0);
    EXPECT_EQ(bookmark->FlatDeviceScale, 0);
    EXPECT_TRUE(bookmark->Description.isEmpty());
    EXPECT_EQ(bookmark->Id, 0);
}

TEST_F(Bookmarks, UndoingAddRemovesTheBookmark)
{
    list().Add(&view);
    // The newest undo block is at the back, and its name is the text given to the operation.
    EXPECT_EQ(owner.Journal.UndoBlocks().back()->GetName(), QStringLiteral("Добавление закладки"));
    ASSERT_TRUE(owner.Journal.Undo());
    EXPECT_EQ(list().Count(), 0);
    ASSERT_TRUE(owner.Journal.Redo());
    EXPECT_EQ(list().Count(), 1);
}

// Compares pointers, not contents: undo has to return the very object that was deleted, so
// pointers held from before the deletion are good again. The middle of three is deleted to show
// that it returns to index 1 and is not appended.
TEST_F(Bookmarks, UndoingDeletePutsTheSameBookmarkBackAtItsIndex)
{
    list().Add(&view);
    TContainerBookmark* second = list().Add(&view);
    list().Add(&view);
    list().Delete(1);
    EXPECT_EQ(owner.Journal.UndoBlocks().back()->GetName(), QStringLiteral("Удаление закладки"));
    ASSERT_TRUE(owner.Journal.Undo());
    ASSERT_EQ(list().Count(), 3);
    EXPECT_EQ(list().Item(1), second);
}

// Clear is a single undo step for the whole list, so one Undo brings back both bookmarks and one
// Redo empties the list again.
TEST_F(Bookmarks, UndoingClearRestoresTheFormerList)
{
    TContainerBookmark* first = list().Add(&view);
    list().Add(&view);
    list().Clear();
    EXPECT_EQ(list().Count(), 0);
    EXPECT_EQ(owner.Journal.UndoBlocks().back()->GetName(), QStringLiteral("Удаление всех закладок"));
    ASSERT_TRUE(owner.Journal.Undo());
    ASSERT_EQ(list().Count(), 2);
    EXPECT_EQ(list().Item(0), first);
    ASSERT_TRUE(owner.Journal.Redo());
    EXPECT_EQ(list().Count(), 0);
}

// Clearing nothing must leave no empty step for the user to undo and must not report a change.
TEST_F(Bookmarks, ClearOfAnEmptyListRecordsNothing)
{
    list().Clear();
    EXPECT_TRUE(owner.Journal.UndoBlocks().empty());
    EXPECT_TRUE(owner.Reports.empty());
}

// No owner is set here, so deletion has to work when there is no journal to take the removed
// bookmarks. An index into the emptied list raises EBookmarkError.
TEST(BookmarksWithoutJournal, DeleteAndClearFreeTheBookmarks)
{
    TComposition composition;
    composition.Bookmarks().Add(nullptr);
    composition.Bookmarks().Add(nullptr);
    composition.Bookmarks().Delete(0);
    EXPECT_EQ(composition.Bookmarks().Count(), 1);
    composition.Bookmarks().Clear();
    EXPECT_EQ(composition.Bookmarks().Count(), 0);
    EXPECT_THROW(composition.Bookmarks().Delete(0), EBookmarkError);
}

TEST_F(Bookmarks, PositionOutsideTheListIsRefused)
{
    try {
        list().Item(3);
        // Reached when Item returns instead of throwing; the message check below would otherwise
        // be skipped silently.
        FAIL() << "no error";
    } catch (const EBookmarkError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Индекс списка слишком велик (3)"));
    }
}

// The target is a second view with its own state, so the values it receives can have come only
// from the bookmark.
TEST_F(Bookmarks, GoToMovesTheViewWithTheNormalAnimation)
{
    list().Add(&view);
    TTestView other;
    list().GoTo(&other, 0);
    EXPECT_EQ(other.MovedCenter.X, 10);
    EXPECT_EQ(other.MovedCenter.Y, 20);
    EXPECT_EQ(other.MovedAnimation, 2);
    EXPECT_EQ(other.MovedScale, 0.5);
}

TEST_F(Bookmarks, EmptyListWritesNoSection)
{
    EXPECT_TRUE(dumpSaved().isEmpty());
}

// A key whose value equals its reading default is left out: scale 1.0 and the empty description do
// not appear, while Id 7 and the centre do.
TEST_F(Bookmarks, DefaultsAreNotWritten)
{
    TContainerBookmark* bookmark = list().Add(nullptr);
    // Add(nullptr) leaves 0 here, which is not the stored default, so 1.0 has to be set by hand.
    bookmark->FlatDeviceScale = 1.0;
    bookmark->Id = 7;
    bookmark->FlatCenter = TFlatPoint {1.5, -2};
    QStringList saved = dumpSaved();
    // Sorting makes the comparison independent of the order in which the keys were written.
    saved.sort();
    EXPECT_EQ(saved,
        QStringList({QStringLiteral("Bookmarks/Bookmark_0/FlatCenter=point:1.5,-2"),
            QStringLiteral("Bookmarks/Bookmark_0/Id=int:7"), QStringLiteral("Bookmarks/Bookmark_0=section"),
            QStringLiteral("Bookmarks/Count=int:1"), QStringLiteral("Bookmarks=section")}));
}

TEST_F(Bookmarks, WrittenListReadsBackInOrder)
{
    list().Add(&view);
    // Changing the view between the two calls gives the bookmarks different positions, so a
    // swapped order would show.
    view.VisibleCenter = TFlatPoint {-3, 4};
    view.Scale = 2;
    list().Add(&view)->Description = QStringLiteral("Котельная");
    auto stream = CreateMemoryPropertyStream(QString());
    list().SaveToStream(*stream);
    // Reading starts at the beginning only after this rewind.
    stream->Reset();
    TComposition other;
    // This bookmark must vanish on loading: the expected count is 2, not 3.
    other.Bookmarks().Add(nullptr);
    other.Bookmarks().LoadFromStream(*stream);
    ASSERT_EQ(other.Bookmarks().Count(), 2);
    EXPECT_EQ(other.Bookmarks().Item(1)->Description, QStringLiteral("Котельная"));
    EXPECT_EQ(other.Bookmarks().Item(1)->FlatCenter.X, -3);
    EXPECT_EQ(other.Bookmarks().Item(1)->FlatDeviceScale, 2);
    EXPECT_EQ(other.Bookmarks().Item(1)->Id, 2);
}

TEST_F(Bookmarks, ReadingWithoutTheSectionEmptiesTheList)
{
    list().Add(&view);
    auto stream = CreateMemoryPropertyStream(QString());
    // An unrelated key makes this a stream with content that merely lacks the bookmark section.
    stream->WriteInteger(QStringLiteral("Other"), 1, 0);
    stream->Reset();
    list().LoadFromStream(*stream);
    EXPECT_EQ(list().Count(), 0);
}

// Loading must follow the item sections that exist and not loop up to the stored count, which is
// two billion here. The result is ordered by the number in the section name: 3 comes before
// 1999999999 although it was written later.
TEST_F(Bookmarks, MissingItemSectionsAreSkippedAndAHugeCountCostsNothing)
{
    auto stream = CreateMemoryPropertyStream(QString());
    stream->BeginSection(QStringLiteral("Bookmarks"));
    stream->WriteInteger(QStringLiteral("Count"), 2000000000, 0);
    stream->BeginSection(QStringLiteral("Bookmark_1999999999"));
    stream->WriteString(QStringLiteral("Description"), QStringLiteral("последняя"), QString());
    stream->CloseSection();
    stream->BeginSection(QStringLiteral("Bookmark_3"));
    stream->WriteString(QStringLiteral("Description"), QStringLiteral("третья"), QString());
    stream->CloseSection();
    // The leading zero makes this a different name from "Bookmark_3", and it must not yield a
    // third bookmark.
    stream->BeginSection(QStringLiteral("Bookmark_03"));
    stream->CloseSection();
    stream->CloseSection();
    stream->Reset();
    list().LoadFromStream(*stream);
    ASSERT_EQ(list().Count(), 2);
    EXPECT_EQ(list().Item(0)->Description, QStringLiteral("третья"));
    EXPECT_EQ(list().Item(0)->FlatDeviceScale, 1.0);
    EXPECT_EQ(list().Item(1)->Description, QStringLiteral("последняя"));
}

// ---------------------------------------------------------------------------
// Standard scales

struct ScaleCase
{
    const char* name;
    double scale;
    int keyIndex;
    const char* caption;
};

class StandardScaleCaption : public testing::TestWithParam<ScaleCase>
{
};

// Scales below one are shown as one to the inverse, so 0.002 gives "1:500"; larger ones put the
// number first, so 500 gives "500:1". The shortcut is appended only if the key index has one.
TEST_P(StandardScaleCaption, ShowsTheRatioAndTheShortcut)
{
    const ScaleCase& row = GetParam();
    EXPECT_EQ(TStandardScale(row.keyIndex, row.scale).GetCaption(), QString::fromUtf8(row.caption));
}

// Indexes 1 to 9 stand for the digit keys and 10 for the zero key. The values 0, 11 and -1 lie
// just outside and give a bare ratio.
INSTANTIATE_TEST_SUITE_P(Bookmarks, StandardScaleCaption,
    testing::Values(ScaleCase {"NoShortcut", 0.002, 0, "1:500"}, ScaleCase {"Ctrl1", 1.0, 1, "1:1 (Ctrl+1)"},
        ScaleCase {"Ctrl9", 500.0, 9, "500:1 (Ctrl+9)"}, ScaleCase {"Ctrl0", 0.0001, 10, "1:10000 (Ctrl+0)"},
        ScaleCase {"BeyondTheTable", 0.5, 11, "1:2"}, ScaleCase {"Negative", 0.5, -1, "1:2"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(StandardScales, ShortcutTable)
{
    EXPECT_TRUE(StandardScaleShortCut(0).isEmpty());
    EXPECT_EQ(StandardScaleShortCut(1), QKeySequence(Qt::CTRL | Qt::Key_1));
    EXPECT_EQ(StandardScaleShortCut(9), QKeySequence(Qt::CTRL | Qt::Key_9));
    EXPECT_EQ(StandardScaleShortCut(10), QKeySequence(Qt::CTRL | Qt::Key_0));
    EXPECT_TRUE(StandardScaleShortCut(11).isEmpty());
}

// A new composition already has one standard scale, so the added one becomes number two at index
// 1. Adding neither marks the composition modified nor reports to the owner.
TEST(StandardScales, AddAppendsWithoutReportingAChange)
{
    TCompositionJournalOwner owner;
    TComposition composition;
    composition.SetOwnerEvents(&owner);
    TStandardScale* scale = composition.AddStandardScale(3, 0.001);
    EXPECT_EQ(composition.StandardScaleCount(), 2);
    EXPECT_EQ(composition.StandardScale(1), scale);
    EXPECT_TRUE(owner.Reports.empty());
    EXPECT_FALSE(composition.Modified());
}

// The built-in scale is 1.0 with key index 1. The scale equals its reading default and is omitted,
// while the key index differs from its default 0 and is written.
TEST(StandardScales, DefaultScaleWritesTheCountAndItsKeyOnly)
{
    InitializeCompositionTests();
    TComposition composition;
    auto stream = CreateMemoryPropertyStream(QString());
    SaveStandardScales(*stream, composition);
    EXPECT_EQ(DumpPropertyStream(*stream),
        QStringList({QStringLiteral("StandardScales=section"), QStringLiteral("StandardScales/Count=int:1"),
            QStringLiteral("StandardScales/KeyIndex_0=int:1")}));
}

// The missing section means an empty list, not the built-in one: the loaded composition starts
// with one scale and must end with none.
TEST(StandardScales, EmptyListWritesNoSectionAndReadsBackEmpty)
{
    InitializeCompositionTests();
    TComposition composition;
    composition.DeleteStandardScale(0);
    auto stream = CreateMemoryPropertyStream(QString());
    SaveStandardScales(*stream, composition);
    EXPECT_TRUE(DumpPropertyStream(*stream).isEmpty());
    stream->Reset();
    TComposition loaded;
    LoadStandardScales(*stream, loaded);
    EXPECT_EQ(loaded.StandardScaleCount(), 0);
}

class BookmarkStoredView : public testing::TestWithParam<StoredViewCase>
{
protected:
    static void SetUpTestSuite() { InitializeCompositionTests(); }
    TComposition composition;
};

// Centre and scale stand or fall together: if either is unusable, both revert to (0, 0) and 1.0.
// The bookmark itself and its description survive.
TEST_P(BookmarkStoredView, IsKeptOnlyWhenAViewCanShowIt)
{
    const StoredViewCase& row = GetParam();
    auto stream = CreateMemoryPropertyStream(QString());
    stream->BeginSection(QStringLiteral("Bookmarks"));
    stream->WriteInteger(QStringLiteral("Count"), 1, 0);
    stream->BeginSection(QStringLiteral("Bookmark_0"));
    WriteDoublePointItem(*stream, QStringLiteral("FlatCenter"), TFlatPoint {row.x, row.y});
    stream->WriteFloat(QStringLiteral("FlatDeviceScale"), row.scale);
    stream->WriteString(QStringLiteral("Description"), QStringLiteral("вид"), QString());
    stream->CloseSection();
    stream->CloseSection();
    stream->Reset();
    composition.Bookmarks().LoadFromStream(*stream);
    ASSERT_EQ(composition.Bookmarks().Count(), 1);
    const TContainerBookmark& bookmark = *composition.Bookmarks().Item(0);
    EXPECT_EQ(bookmark.FlatCenter.X, row.sound ? row.x : 0);
    EXPECT_EQ(bookmark.FlatCenter.Y, row.sound ? row.y : 0);
    EXPECT_EQ(bookmark.FlatDeviceScale, row.sound ? row.scale : 1.0);
    EXPECT_EQ(bookmark.Description, QStringLiteral("вид"));
}

INSTANTIATE_TEST_SUITE_P(Bookmarks, BookmarkStoredView, testing::ValuesIn(storedViewCases()),
    [](const auto& row) { return std::string(row.param.name); });

// A section of the given count holding one scale item per stored scale.
std::unique_ptr<TPropertyStream> scalesSection(int count, const std::vector<double>& stored)
{
    auto stream = CreateMemoryPropertyStream(QString());
    stream->BeginSection(QStringLiteral("StandardScales"));
    // The count is independent of the number of items, so a caller can claim more scales than are
    // stored.
    stream->WriteInteger(QStringLiteral("Count"), count, 0);
    for (std::size_t i = 0; i < stored.size(); ++i) {
        stream->WriteFloat(QStringLiteral("Scale_%1").arg(i), stored[i]);
        stream->WriteInteger(QStringLiteral("KeyIndex_%1").arg(i), int(i), 0);
    }
    stream->CloseSection();
    stream->Reset();
    return stream;
}

class StoredStandardScale : public testing::TestWithParam<StoredViewCase>
{
protected:
    static void SetUpTestSuite() { InitializeCompositionTests(); }
};

// An unusable scale between two good ones refuses the whole list, unlike a bookmark, which is kept
// with defaults.
TEST_P(StoredStandardScale, IsReadOnlyWhenAViewCanTakeItElseTheListIsRefused)
{
    const StoredViewCase& row = GetParam();
    // The stored scale between two sound ones.
    const auto stream = scalesSection(3, {0.5, row.scale, 2});
    TComposition loaded;
    if (row.sound) {
        LoadStandardScales(*stream, loaded);
        ASSERT_EQ(loaded.StandardScaleCount(), 3);
        EXPECT_EQ(loaded.StandardScale(1)->Scale, row.scale);
        EXPECT_EQ(loaded.StandardScale(1)->KeyIndex, 1);
        return;
    }
    try {
        LoadStandardScales(*stream, loaded);
        ADD_FAILURE() << "read";
    } catch (const EBookmarkError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Недопустимый стандартный масштаб (%1)").arg(row.scale));
    }
    // After the refusal even the scale a new composition starts with is gone.
    EXPECT_EQ(loaded.StandardScaleCount(), 0);
}

// The stored views whose centre a view can show: their scale alone decides.
std::vector<StoredViewCase> storedScaleCases()
{
    std::vector<StoredViewCase> rows;
    for (const StoredViewCase& row : storedViewCases()) {
        // A NaN coordinate fails these comparisons too, so such rows are dropped along with those
        // out of range.
        if (std::abs(row.x) <= MaxViewCoordinate && std::abs(row.y) <= MaxViewCoordinate) {
            rows.push_back(row);
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(StandardScales, StoredStandardScale, testing::ValuesIn(storedScaleCases()),
    [](const auto& row) { return std::string(row.param.name); });

struct ScaleCountCase
{
    const char* name;
    int count;
    int read; // -1: refused
};

class StoredStandardScaleCount : public testing::TestWithParam<ScaleCountCase>
{
protected:
    static void SetUpTestSuite() { InitializeCompositionTests(); }
};

// The stream holds one scale of 0.5 whatever count it claims. Accepted counts are filled up with
// default scales, and refused ones raise an error that names the count.
TEST_P(StoredStandardScaleCount, IsReadUpToAMenusWorthElseRefused)
{
    const ScaleCountCase& row = GetParam();
    const auto stream = scalesSection(row.count, {0.5});
    TComposition loaded;
    if (row.read >= 0) {
        LoadStandardScales(*stream, loaded);
        ASSERT_EQ(loaded.StandardScaleCount(), row.read);
        // With a count of 0 there is no element to look at.
        if (row.read > 1) {
            // Missing items are the defaults.
            EXPECT_EQ(loaded.StandardScale(0)->Scale, 0.5);
            EXPECT_EQ(loaded.StandardScale(row.read - 1)->Scale, 1.0);
            EXPECT_EQ(loaded.StandardScale(row.read - 1)->KeyIndex, 0);
        }
        return;
    }
    try {
        LoadStandardScales(*stream, loaded);
        ADD_FAILURE() << "read";
    } catch (const EBookmarkError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Недопустимое число стандартных масштабов (%1)").arg(row.count));
    }
    EXPECT_EQ(loaded.StandardScaleCount(), 0);
}

// The limit itself is accepted and one more is refused; writing 256 out also pins the value of the
// constant. The smallest int is spelled as a subtraction because 2147483648 does not fit an int
// literal.
INSTANTIATE_TEST_SUITE_P(StandardScales, StoredStandardScaleCount,
    testing::Values(ScaleCountCase {"None", 0, 0}, ScaleCountCase {"AMenusWorth", MaxStandardScaleCount, 256},
        ScaleCountCase {"OneMore", MaxStandardScaleCount + 1, -1}, ScaleCountCase {"Largest", 2147483647, -1},
        ScaleCountCase {"Negative", -1, -1}, ScaleCountCase {"Smallest", -2147483647 - 1, -1}),
    [](const auto& row) { return std::string(row.param.name); });
