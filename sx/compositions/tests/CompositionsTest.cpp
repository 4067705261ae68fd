/*
 * Exercises TComposition from the outside: defaults, undoable setters, change reports, drawing,
 * previews, printing, axis steps, extenders and owned objects. The Compositions fixture ties a
 * composition to a journal owner, so a setter's effect can be read from the owner's journal and
 * from the flags in its Reports, while many other tests use a bare composition without an owner.
 * Drawing tests plug lambdas into OnUpdateContent and the other handlers and follow the phases,
 * the data object and the finished flag through them. Printing tests go from the pure page split
 * of PrintScaledPages to real PDF files in temporary folders. Several tests change process-wide
 * state, such as environment variables or the extender registry, and rely on guards or TearDown to
 * put it back.
 */
#include "sx/compositions/Compositions.h"

#include "CompositionFixture.h"
#include "platform/core/Exception.h"
#include "platform/core/WholeFile_p.h"
#include "platform/core/tests/SharedFolder.h"
#include "sx/compositions/Bookmarks.h"
#include "tests/main/ExceptionMessages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

// Base for the tests that need a journal. The parameterized fixtures below derive from it, so a
// row starts with a fresh owner and composition, an empty journal and no reports.
class Compositions : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeCompositionTests(); }

    // Without this call GetUndoJournal gives null and changes are not recorded, as
    // WithoutOwnerNothingIsRecorded shows, so the journal and Reports checks would have nothing to
    // look at.
    void SetUp() override { composition.SetOwnerEvents(&owner); }

    // Declared before the composition on purpose: members are destroyed in reverse order, so the
    // owner outlives the composition that holds a pointer to it.
    TCompositionJournalOwner owner;
    TComposition composition;
};

QString newestBlockName(const TUndoJournal& journal)
{
    // An empty journal gives an empty name, so a missing block shows up as a failed comparison of
    // captions instead of a call to back() on an empty container.
    return journal.UndoBlocks().empty() ? QString() : journal.UndoBlocks().back()->GetName();
}

} // namespace

TEST(CompositionDefaults, NewCompositionHasOneScaleNoBookmarksAndIsNotModified)
{
    TComposition composition;
    EXPECT_EQ(composition.StandardScaleCount(), 1);
    EXPECT_EQ(composition.StandardScale(0)->Scale, 1.0);
    EXPECT_EQ(composition.StandardScale(0)->KeyIndex, 1);
    EXPECT_EQ(composition.Bookmarks().Count(), 0);
    EXPECT_FALSE(composition.HasDepository());
    EXPECT_EQ(composition.BackColor(), 0xFFFFFFu);
    EXPECT_TRUE(composition.ShowScrollBars());
    EXPECT_EQ(composition.MinScale(), 1e-33);
    EXPECT_EQ(composition.MaxScale(), 1e33);
    EXPECT_FALSE(composition.Modified());
    EXPECT_EQ(composition.DocumentType(), QStringLiteral("Brennovik-Composition"));
    EXPECT_EQ(composition.XMLExtension(), QStringLiteral(".XML"));
    EXPECT_EQ(composition.SystemAxes(), saXright_Yup);
    EXPECT_EQ(composition.GetKindCode(), 45);
    // Construction alone puts the composition on the list; no call in this test registers it.
    // DestroyedCompositionLeavesTheList checks the other end.
    EXPECT_TRUE(CompositionList().contains(&composition));
}

// Sets values by property name through the QObject meta system and reads them back through the C++
// getters, so a property wired to a field instead of its setter would show as a missing undo
// block.
TEST(CompositionDefaults, PublishedPropertiesGoThroughTheSetters)
{
    TCompositionJournalOwner owner;
    TComposition composition;
    composition.SetOwnerEvents(&owner);
    // QObject::setProperty returns true for a declared property that accepts the value and false
    // when it merely stores a dynamic one, so the assertion also catches a misspelt or undeclared
    // name. The integer 3 has to convert to the enumerator saXleft_Ydown.
    ASSERT_TRUE(composition.setProperty("SystemAxes", 3));
    ASSERT_TRUE(composition.setProperty("BackColor", 0x0000FFu));
    ASSERT_TRUE(composition.setProperty("MaxScale", 1e6));
    EXPECT_EQ(composition.SystemAxes(), saXleft_Ydown);
    EXPECT_EQ(composition.BackColor(), 0x0000FFu);
    EXPECT_EQ(composition.property("MaxScale").toDouble(), 1e6);
    // Three properties were set but two blocks are expected. SystemAxes and BackColor both have
    // captions in the setter table below, so MaxScale is the change that leaves no undo block.
    EXPECT_EQ(owner.Journal.UndoBlocks().size(), 2u);
}

TEST(CompositionDefaults, DestroyedCompositionLeavesTheList)
{
    auto composition = std::make_unique<TComposition>();
    TComposition* pointer = composition.get();
    composition.reset();
    // The pointer dangles by now. It serves as an address to look up and must not be dereferenced
    // here.
    EXPECT_FALSE(CompositionList().contains(pointer));
}

// ---------------------------------------------------------------------------
// Undoable setters

struct SetterCase
{
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits or underscores, as GoogleTest demands.
    const char* name;
    // Must set something other than the default of a new composition; otherwise the EXPECT_NE
    // after the change fails and no block is recorded.
    std::function<void(TComposition&)> change;
    // Numbers and enumerators are turned into text so that rows of different value types share one
    // signature and one comparison.
    std::function<QString(const TComposition&)> value;
    // UTF-8 text of the undo block's name, converted with fromUtf8 before it is compared.
    const char* caption;
};

class CompositionSetter : public Compositions, public testing::WithParamInterface<SetterCase>
{
};

// Runs one row through the whole life of an edit: the value changes, the newest undo block carries
// the caption, one report goes out, and undo brings the first value back.
TEST_P(CompositionSetter, RecordsItsCaptionReportsOnceAndUndoes)
{
    const SetterCase& row = GetParam();
    const QString before = row.value(composition);
    row.change(composition);
    EXPECT_NE(row.value(composition), before);
    EXPECT_EQ(newestBlockName(owner.Journal), QString::fromUtf8(row.caption));
    EXPECT_TRUE(composition.Modified());
    // The content change and the modified mark have to arrive together in a single report; two
    // separate reports would fail here even if their flags added up to the same set.
    ASSERT_EQ(owner.Reports.size(), 1u);
    EXPECT_EQ(owner.Reports[0], ccContent | ccModified);

    ASSERT_TRUE(owner.Journal.Undo());
    EXPECT_EQ(row.value(composition), before);
}

// Applies the same change twice and looks at the second time alone. The first call is there to
// bring the composition to the value that the second one repeats.
TEST_P(CompositionSetter, SameValueRecordsAndReportsNothing)
{
    const SetterCase& row = GetParam();
    row.change(composition);
    // The modified mark is cleared before the reports are, so anything this call might report is
    // wiped as well and cannot be taken for an effect of the repeated change.
    composition.SetModified(false);
    owner.Journal.Clear();
    owner.Reports.clear();
    row.change(composition);
    EXPECT_TRUE(owner.Journal.UndoBlocks().empty());
    EXPECT_TRUE(owner.Reports.empty());
    EXPECT_FALSE(composition.Modified());
}

// A new undoable setter gets its coverage from one more row. The getter's text just has to differ
// before and after: BackColor, for instance, goes from "16777215" (0xFFFFFF) to "1193046"
// (0x123456).
INSTANTIATE_TEST_SUITE_P(Compositions, CompositionSetter,
    testing::Values(SetterCase {"Caption", [](TComposition& c) { c.SetCaption(QStringLiteral("Карта")); },
                        [](const TComposition& c) { return c.Caption(); }, "Изменение названия документа"},
        SetterCase {"Author", [](TComposition& c) { c.SetAuthor(QStringLiteral("Иванов")); },
            [](const TComposition& c) { return c.Author(); }, "Изменение автора документа"},
        SetterCase {"Company", [](TComposition& c) { c.SetCompany(QStringLiteral("Теплосеть")); },
            [](const TComposition& c) { return c.Company(); }, "Изменение названия компании автора документа"},
        SetterCase {"Description", [](TComposition& c) { c.SetDescription(QStringLiteral("Схема")); },
            [](const TComposition& c) { return c.Description(); }, "Изменение описания документа"},
        SetterCase {"BackColor", [](TComposition& c) { c.SetBackColor(0x123456); },
            [](const TComposition& c) { return QString::number(c.BackColor()); }, "Изменение цвета фона"},
        SetterCase {"SourceUnit", [](TComposition& c) { c.SetSourceUnit(luMetre); },
            [](const TComposition& c) { return QString::number(c.SourceUnit()); },
            "Изменение единиц задания координат"},
        SetterCase {"DistanceUnit", [](TComposition& c) { c.SetDistanceUnit(luKilometre); },
            [](const TComposition& c) { return QString::number(c.DistanceUnit()); },
            "Изменение единиц измерения расстояний"},
        SetterCase {"SquareUnit", [](TComposition& c) { c.SetSquareUnit(luFoot); },
            [](const TComposition& c) { return QString::number(c.SquareUnit()); },
            "Изменение единиц измерения площадей"},
        SetterCase {"SystemAxes", [](TComposition& c) { c.SetSystemAxes(saXup_Yright); },
            [](const TComposition& c) { return QString::number(c.SystemAxes()); },
            "Изменения ориентации осей координат"},
        SetterCase {"SystemAxesRotation", [](TComposition& c) { c.SetSystemAxesRotation(0.5); },
            [](const TComposition& c) { return QString::number(c.SystemAxesRotation()); },
            "Изменения поворота осей координат"}),
    [](const auto& row) { return std::string(row.param.name); });

// Marks the composition as modified yet leaves the journal empty, unlike the setters in the table
// above, which is why it has a test of its own and no row there.
TEST_F(Compositions, ShowScrollBarsIsNotRecorded)
{
    composition.SetShowScrollBars(false);
    EXPECT_FALSE(composition.ShowScrollBars());
    EXPECT_TRUE(owner.Journal.UndoBlocks().empty());
    EXPECT_TRUE(composition.Modified());
}

TEST_F(Compositions, BackColorReachesEveryView)
{
    TTestView first;
    TTestView second;
    composition.AddView(&first);
    composition.AddView(&second);
    // Adding a view a second time must not list it twice, or ViewCount would give 3 below.
    composition.AddView(&first);
    EXPECT_EQ(composition.ViewCount(), 2);
    composition.SetBackColor(0x00FF00);
    EXPECT_EQ(first.Color, 0x00FF00u);
    EXPECT_EQ(second.Color, 0x00FF00u);
    composition.RemoveView(&first);
    EXPECT_EQ(composition.FirstView(), &second);
}

TEST_F(Compositions, RefreshAndInvalidateReachTheViews)
{
    TTestView view;
    composition.AddView(&view);
    composition.RefreshViews();
    composition.InvalidateViews();
    // The whole list is compared, so an additional, repeated or reordered call to the view fails
    // the test as surely as a missing one.
    EXPECT_EQ(view.Calls,
        QStringList({QStringLiteral("RefreshSelectionFrame"), QStringLiteral("InvalidateContent"),
            QStringLiteral("Invalidate")}));
}

// ---------------------------------------------------------------------------
// Change flags

TEST_F(Compositions, ChangesOfAnEditAreDeliveredOnceAtTheOutermostEnd)
{
    // Two nested updates. Flags gather while an update is open and go out when the count of open
    // updates returns to zero, so the inner EndUpdate must stay silent.
    composition.BeginUpdate(QStringLiteral("Правка"));
    composition.BeginUpdate(QStringLiteral("Вложенная"));
    composition.SetCaption(QStringLiteral("А"));
    composition.SetAuthor(QStringLiteral("Б"));
    composition.EndUpdate();
    EXPECT_TRUE(owner.Reports.empty());
    // The modified mark waits for delivery too: two setters have already run, but Modified() is
    // still false until the outer EndUpdate.
    EXPECT_FALSE(composition.Modified());
    // Adds a flag after the inner update has closed, to show that the pending set belongs to the
    // whole nest and is not reset by an inner end.
    composition.Changed(ccLayerVisibility);
    composition.EndUpdate();
    ASSERT_EQ(owner.Reports.size(), 1u);
    // The flags of all three changes are joined with OR, so two content changes leave one
    // ccContent. The flag ccModified is added at delivery, since nobody passed it in.
    EXPECT_EQ(owner.Reports[0], ccContent | ccLayerVisibility | ccModified);
    EXPECT_TRUE(composition.Modified());
    EXPECT_EQ(composition.PendingChanges(), 0);
    // One undo block for the whole edit.
    EXPECT_EQ(owner.Journal.UndoBlocks().size(), 1u);
}

struct FlagCase
{
    const char* name;
    // A single flag per row, so the result can be put down to that flag and not to a combination.
    TCompositionChanges flags;
    bool modifies;
};

class CompositionFlags : public Compositions, public testing::WithParamInterface<FlagCase>
{
};

// With no update open, Changed delivers at once, so Modified() can be read on the next line. Layer
// visibility, the active page and the file name are view or session state here and leave the
// document unmodified.
TEST_P(CompositionFlags, OnlyContentLayerAndModifiedFlagsModify)
{
    composition.Changed(GetParam().flags);
    EXPECT_EQ(composition.Modified(), GetParam().modifies);
}

INSTANTIATE_TEST_SUITE_P(Compositions, CompositionFlags,
    testing::Values(FlagCase {"Content", ccContent, true}, FlagCase {"LayerVisibility", ccLayerVisibility, false},
        FlagCase {"ActivePage", ccActivePage, false}, FlagCase {"FileName", ccFileName, false},
        FlagCase {"LayerProperties", ccLayerProperties, true}, FlagCase {"Modified", ccModified, true}),
    [](const auto& row) { return std::string(row.param.name); });

// OnModified follows the step from unmodified to modified, not the call. The second
// SetModified(true) finds the mark already set, and going back to false does not fire it either.
TEST_F(Compositions, SetModifiedTwiceFiresOnModifiedOnce)
{
    int fired = 0;
    composition.OnModified = [&](TComposition*) { ++fired; };
    composition.SetModified(true);
    composition.SetModified(true);
    EXPECT_EQ(fired, 1);
    ASSERT_EQ(owner.Reports.size(), 1u);
    EXPECT_EQ(owner.Reports[0], ccModified);
    composition.SetModified(false);
    EXPECT_EQ(fired, 1);
}

// Adding a bookmark goes through a collection the composition owns. Its change comes up to the
// owner as ccContent with ccModified, in one report.
TEST_F(Compositions, OwnedObjectsReportAsContentChanges)
{
    composition.Bookmarks().Add(nullptr);
    ASSERT_EQ(owner.Reports.size(), 1u);
    EXPECT_EQ(owner.Reports[0], ccContent | ccModified);
}

TEST(CompositionEvents, QueryForTheOwnerEventsGuidYieldsTheCompositionEntry)
{
    TComposition composition;
    void* found = nullptr;
    ASSERT_EQ(composition.QueryInterface(ICompositionObjectEvents::iid(), &found), S_OK);
    // The cast gives the address of the ICompositionObjectEvents part of the object. With several
    // bases these addresses can differ, so returning another base's address for the shared
    // identifier would be caught.
    EXPECT_EQ(found, static_cast<ICompositionObjectEvents*>(&composition));
    // Both interfaces answer to the same identifier, so a caller asking for the general events
    // interface also receives the composition's entry.
    EXPECT_EQ(ICompositionObjectEvents::iid(), IObjectEvents::iid());
}

// Recording and marking are independent: without a journal the caption still changes and the
// composition still becomes modified.
TEST(CompositionEvents, WithoutOwnerNothingIsRecorded)
{
    TComposition composition;
    composition.SetCaption(QStringLiteral("Без журнала"));
    EXPECT_EQ(composition.GetUndoJournal(), nullptr);
    EXPECT_TRUE(composition.Modified());
}

// ---------------------------------------------------------------------------
// Display name

TEST(CompositionDisplayName, CaptionThenFileNameThenUntitled)
{
    // Names are set from the weakest source to the strongest. The file name is still there when
    // the caption is set, so the last check proves precedence and not just a fallback.
    TComposition composition;
    EXPECT_EQ(composition.GetDisplayName(), QStringLiteral("Безымянный"));
    composition.SetFileName(QStringLiteral("/data/Kvartal.cmp"));
    // The folder and the extension are both dropped: "/data/Kvartal.cmp" is shown as "Kvartal".
    EXPECT_EQ(composition.GetDisplayName(), QStringLiteral("Kvartal"));
    composition.SetCaption(QStringLiteral("Квартал 5"));
    EXPECT_EQ(composition.GetDisplayName(), QStringLiteral("Квартал 5"));
}

// ---------------------------------------------------------------------------
// Drawing protocol

namespace {

// Stands in for the data a handler keeps between phases. It counts its living instances in a
// variable of the test, so a leak leaves the count above zero and a double release would take it
// below.
struct CountedData : TUpdateData
{
    explicit CountedData(int& alive)
        : m_alive(alive)
    {
        ++m_alive;
    }
    ~CountedData() override { --m_alive; }
    // A reference to the test's own counter, which therefore has to outlive the data object.
    int& m_alive;
};

} // namespace

// Records the calls of one complete drawing. The starting phase runs once, the drawing phase
// repeats until the handler sets finished, the after event comes next, and the last phase closes
// the sequence.
TEST(CompositionDrawing, DrawContentRunsThePhasesAndFreesTheData)
{
    TComposition composition;
    QStringList calls;
    int alive = 0;
    composition.OnBeforeContentDraw
        = [&](TComposition*, QPainter&, TCoordinateTransformator&) { calls << QStringLiteral("before"); };
    composition.OnAfterContentDraw
        = [&](TComposition*, QPainter&, TCoordinateTransformator&) { calls << QStringLiteral("after"); };
    composition.OnUpdateContent = [&](TComposition*, QPainter&, TCoordinateTransformator&, TDrawPhase phase,
                                      std::uint32_t tick, std::unique_ptr<TUpdateData>& data, bool& finished) {
        // DrawContentRect draws to the end in one go, so the handler must see the value for no
        // deadline in every phase.
        EXPECT_EQ(tick, NoTimeLimit);
        calls << QStringLiteral("phase%1").arg(int(phase));
        if (phase == dpStarting) {
            // The handler creates the data in the starting phase and the caller keeps it, handing
            // the same pointer back in the later phases.
            data = std::make_unique<CountedData>(alive);
        }
        if (phase == dpDrawing) {
            ASSERT_NE(data, nullptr);
            // The current call was logged a few lines up and counts itself: the first and second
            // drawing calls find one and two entries and go on, the third finds three and stops.
            finished = calls.count(QStringLiteral("phase1")) == 3;
        }
    };
    QImage image(10, 10, QImage::Format_RGB32);
    QPainter painter(&image);
    composition.DrawContentRect(painter, TRect {0, 0, 10, 10}, luAbstract, 1, 1, TFlatPoint {0, 10}, false, 0);
    EXPECT_EQ(calls,
        QStringList({QStringLiteral("before"), QStringLiteral("phase0"), QStringLiteral("phase1"),
            QStringLiteral("phase1"), QStringLiteral("phase1"), QStringLiteral("after"), QStringLiteral("phase2")}));
    // The handler never resets the pointer, so a count of zero means that DrawContentRect released
    // the data before it returned.
    EXPECT_EQ(alive, 0);
}

// Guards against endless recursion when a handler draws its own composition again. The nested
// DrawPhase must return without raising the event, hence one event in total.
TEST(CompositionDrawing, DrawingFromInsideItsOwnDrawingIsSkipped)
{
    TComposition composition;
    int events = 0;
    bool innerFinished = false;
    composition.OnUpdateContent = [&](TComposition* sender, QPainter& canvas, TCoordinateTransformator& t,
                                      TDrawPhase phase, std::uint32_t, std::unique_ptr<TUpdateData>&, bool&) {
        ++events;
        if (phase == dpStarting) {
            std::unique_ptr<TUpdateData> inner;
            // Reset just before the nested call, so the true found at the end can have come only
            // from that call. A skipped drawing counts as finished, which keeps a caller that
            // loops on the flag from waiting forever.
            innerFinished = false;
            sender->DrawPhase(canvas, t, dpStarting, NoTimeLimit, inner, innerFinished);
        }
    };
    QImage image(4, 4, QImage::Format_RGB32);
    QPainter painter(&image);
    TPaintFlatTransformator transformator(TRect {0, 0, 4, 4}, TFlatPoint {0, 4}, 1, 1, luAbstract);
    std::unique_ptr<TUpdateData> data;
    bool finished = false;
    composition.DrawPhase(painter, transformator, dpStarting, NoTimeLimit, data, finished);
    EXPECT_EQ(events, 1);
    EXPECT_TRUE(innerFinished);
    // The handler does not touch its finished argument, so this true is set by DrawPhase itself.
    EXPECT_TRUE(finished);
}

TEST(CompositionDrawing, EnhancedDrawingAveragesTheSupersampledTile)
{
    TComposition composition;
    // Black over the left half of device pixel column 1: the factor 4 puts two
    // of four subpixels in black, so the column averages to the middle grey.
    TRectContent {{TFlatRect {1.0, 4.0, 1.5, 0.0}}}.Attach(composition);
    QImage image(4, 4, QImage::Format_RGB32);
    // Red has no green in it, so a green value of 255 at an untouched column proves that the
    // drawing laid down a white background there.
    image.fill(Qt::red);
    QPainter painter(&image);
    TPaintFlatTransformator transformator(TRect {0, 0, 4, 4}, TFlatPoint {0, 4}, 1, 1, luAbstract);
    composition.DrawContent(painter, transformator, /*enhanced=*/true, 4);
    // Ends painting before the pixels are read, so the painter is no longer active on the image.
    painter.end();
    EXPECT_EQ(qRed(image.pixel(0, 2)), 255);
    EXPECT_EQ(qGreen(image.pixel(0, 2)), 255);
    // Eight of the sixteen subpixels are black, which gives 255 * 8 / 16 = 127.5, and the fraction
    // is dropped.
    EXPECT_EQ(qGreen(image.pixel(1, 2)), 127);
    EXPECT_EQ(qGreen(image.pixel(2, 2)), 255);
}

struct EnhancedCase
{
    const char* name;
    int factor;
    int width;
    // The number of tiles expected for an image of this width. The height is 10 in every row, so
    // the tiles form a single line.
    int tiles;
};

class CompositionEnhanced : public testing::TestWithParam<EnhancedCase>
{
};

// Counts tiles without looking inside the implementation: each tile draws the content once, and
// each drawing has one starting phase.
TEST_P(CompositionEnhanced, TileSideFollowsTheFactor)
{
    const EnhancedCase& row = GetParam();
    TComposition composition;
    int draws = 0;
    // Some extent is needed, because an empty one draws nothing, as EmptyExtentDrawsNothing shows.
    // It is much narrower than the images, yet the expected counts follow the image width.
    composition.OnGetFullExtent = [](QObject*, TFlatRect& extent) { extent = TFlatRect {0, 10, 10, 0}; };
    // The comparison adds 1 for the starting phase and 0 for the others.
    composition.OnUpdateContent
        = [&](TComposition*, QPainter&, TCoordinateTransformator&, TDrawPhase phase, std::uint32_t,
              std::unique_ptr<TUpdateData>&, bool&) { draws += phase == dpStarting; };
    QImage image(row.width, 10, QImage::Format_RGB32);
    QPainter painter(&image);
    TPaintFlatTransformator transformator(TRect {0, 0, row.width, 10}, TFlatPoint {0, 10}, 1, 1, luAbstract);
    // Far above the number of tiles. A start value like this means "from the beginning": the index
    // is brought down to the last tile and then counts towards zero.
    int tileIndex = 1000;
    bool finished = false;
    composition.DrawEnhanced(painter, transformator, NoTimeLimit, row.factor, tileIndex, finished, false, nullptr);
    EXPECT_EQ(draws, row.tiles);
    EXPECT_TRUE(finished);
}

// The counts are the width divided by the tile side, rounded up: 300 / 256 gives 2, 300 / 128
// gives 3 and 130 / 64 gives 3. Factor 3 is not carried out at all, but the call still reports
// finished.
INSTANTIATE_TEST_SUITE_P(Compositions, CompositionEnhanced,
    testing::Values(EnhancedCase {"Factor3DrawsNothing", 3, 100, 0}, EnhancedCase {"Factor2Tile256", 2, 300, 2},
        EnhancedCase {"Factor8Tile128", 8, 300, 3}, EnhancedCase {"Factor16Tile64", 16, 130, 3}),
    [](const auto& row) { return std::string(row.param.name); });

// At factor 16 the tile side is 64, so the 128 by 64 image has two tiles. The same variables go
// into both calls, because tileIndex is the only memory of where the drawing stopped.
TEST(CompositionDrawing, InterruptedEnhancedDrawingResumesFromTheSavedTile)
{
    TComposition composition;
    TRectContent {{TFlatRect {0, 64, 128, 0}}}.Attach(composition);
    QImage image(128, 64, QImage::Format_RGB32);
    image.fill(Qt::red);
    QPainter painter(&image);
    TPaintFlatTransformator transformator(TRect {0, 0, 128, 64}, TFlatPoint {0, 64}, 1, 1, luAbstract);
    int tileIndex = 1000;
    // Starts as true so that the false expected after the first call has to be written by
    // DrawEnhanced.
    bool finished = true;
    // A deadline that has passed stops after the first tile, which is the top-left one.
    composition.DrawEnhanced(painter, transformator, 0, 16, tileIndex, finished, false, nullptr);
    EXPECT_FALSE(finished);
    // The index names the next tile to draw. With two tiles the first call drew number 1, on the
    // left, and leaves 0, the right one.
    EXPECT_EQ(tileIndex, 0);
    EXPECT_EQ(image.pixel(10, 10), qRgb(0, 0, 0));
    // Still the red of the fill: the second tile has not been touched, not even with background.
    EXPECT_EQ(image.pixel(100, 10), qRgb(255, 0, 0));
    // The deadline has passed here too, but a call draws at least one tile, so repeated calls make
    // progress and the drawing comes to an end.
    composition.DrawEnhanced(painter, transformator, 0, 16, tileIndex, finished, false, nullptr);
    EXPECT_TRUE(finished);
    // Minus one says that no tile is left.
    EXPECT_EQ(tileIndex, -1);
    EXPECT_EQ(image.pixel(100, 10), qRgb(0, 0, 0));
}

TEST(CompositionDrawing, EnhancedDrawingWithAViewFillsItsBackgroundAndRefreshesIt)
{
    TComposition composition;
    TRectContent {{TFlatRect {0, 10, 10, 0}}}.Attach(composition);
    TTestView view;
    QImage image(64, 64, QImage::Format_RGB32);
    QPainter painter(&image);
    TPaintFlatTransformator transformator(TRect {0, 0, 64, 64}, TFlatPoint {0, 64}, 1, 1, luAbstract);
    // The 64 by 64 image is a single tile at factor 16, so index 0 is the whole job and each view
    // call is expected once.
    int tileIndex = 0;
    bool finished = false;
    composition.DrawEnhanced(painter, transformator, NoTimeLimit, 16, tileIndex, finished, false, &view);
    EXPECT_EQ(view.Calls,
        QStringList({QStringLiteral("FillBackground"), QStringLiteral("Repaint"), QStringLiteral("Refresh")}));
}

// A composition without content, extent handler or views has nothing to draw. The call must still
// report finished, so that a caller repeating it until then does not loop.
TEST(CompositionDrawing, EmptyExtentDrawsNothing)
{
    TComposition composition;
    int events = 0;
    composition.OnUpdateContent = [&](TComposition*, QPainter&, TCoordinateTransformator&, TDrawPhase, std::uint32_t,
                                      std::unique_ptr<TUpdateData>&, bool&) { ++events; };
    QImage image(64, 64, QImage::Format_RGB32);
    QPainter painter(&image);
    TPaintFlatTransformator transformator(TRect {0, 0, 64, 64}, TFlatPoint {0, 64}, 1, 1, luAbstract);
    int tileIndex = 5;
    bool finished = false;
    composition.DrawEnhanced(painter, transformator, NoTimeLimit, 4, tileIndex, finished, false, nullptr);
    EXPECT_TRUE(finished);
    EXPECT_EQ(events, 0);
}

// ---------------------------------------------------------------------------
// Preview

struct PreviewCase
{
    const char* name;
    // The flat rectangle is given as left, top, right, bottom with Y growing upwards, so the top
    // is the larger number.
    TFlatRect extent;
    // Lies just inside the content, near its edge along the short side.
    QPoint black;
    // Lies in the margin beside the content. With margins of 64 pixels, content starts at 64, so
    // 50 is still white while 70 is black.
    QPoint white;
};

class CompositionPreview : public testing::TestWithParam<PreviewCase>
{
};

// The long side of 20 units fills 256 pixels, 12.8 per unit, so the short side of 10 takes 128 and
// leaves 64 on either side. The two points bracket that edge and the centre has to be black in
// both rows.
TEST_P(CompositionPreview, AreaIsCentredAlongItsShortSide)
{
    const PreviewCase& row = GetParam();
    TComposition composition;
    TRectContent {{row.extent}}.Attach(composition);
    const QImage preview = composition.MakePreview();
    ASSERT_EQ(preview.size(), QSize(256, 256));
    // The mask drops the alpha byte, so the comparison looks at the colour alone and does not
    // depend on the image format.
    EXPECT_EQ(preview.pixel(row.black) & 0xFFFFFF, 0u);
    EXPECT_EQ(preview.pixel(row.white) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(preview.pixel(128, 128) & 0xFFFFFF, 0u);
}

INSTANTIATE_TEST_SUITE_P(Compositions, CompositionPreview,
    testing::Values(
        // 10 wide, 20 high: 128 pixels of content in the middle of 256 columns.
        PreviewCase {"TallCentredHorizontally", TFlatRect {0, 20, 10, 0}, QPoint(70, 5), QPoint(50, 128)},
        PreviewCase {"WideCentredVertically", TFlatRect {0, 10, 20, 0}, QPoint(5, 70), QPoint(128, 50)}),
    [](const auto& row) { return std::string(row.param.name); });

// Without content there is no area and the preview is a null image. The view added afterwards is
// then the sole source of an area, and its visible rectangle is enough to get a full-sized
// picture.
TEST(CompositionPreviewArea, FirstViewsVisibleAreaWinsAndEmptyGivesNone)
{
    TComposition composition;
    EXPECT_TRUE(composition.MakePreview().isNull());
    TTestView view;
    view.VisibleRect = TFlatRect {0, 10, 10, 0};
    composition.AddView(&view);
    EXPECT_EQ(composition.MakePreview().size(), QSize(256, 256));
}

// An exception from the content handler must stay inside MakePreview and turn into a null image,
// so a caller has to test the result with isNull.
TEST(CompositionPreviewArea, FailingContentGivesNoPreview)
{
    TComposition composition;
    composition.OnGetFullExtent = [](QObject*, TFlatRect& extent) { extent = TFlatRect {0, 10, 10, 0}; };
    composition.OnUpdateContent
        = [](TComposition*, QPainter&, TCoordinateTransformator&, TDrawPhase, std::uint32_t,
              std::unique_ptr<TUpdateData>&, bool&) { throw ECompositionError(QStringLiteral("сбой")); };
    EXPECT_TRUE(composition.MakePreview().isNull());
}

// ---------------------------------------------------------------------------
// Printing

TEST(CompositionPrinting, PageThatFitsIsOneSheet)
{
    // The arguments are the flat area, the pixels per flat unit and the page's width and height in
    // pixels.
    const auto pages = PrintScaledPages(TFlatRect {0, 50, 100, 0}, 1.0, 200, 100);
    ASSERT_EQ(pages.size(), 1u);
    // The clip ends where the content does, at 100 by 50, and does not cover the whole 200 by 100
    // page.
    EXPECT_EQ(pages[0].Clip.Right, 100);
    EXPECT_EQ(pages[0].Clip.Bottom, 50);
    EXPECT_EQ(pages[0].Origin.X, 0);
    // The origin is the page's top left corner in flat units. Y grows upwards there, so the top of
    // the area, 50, is expected and not 0.
    EXPECT_EQ(pages[0].Origin.Y, 50);
}

// At 2 pixels per unit the area is 500 pixels wide and 200 high. A page of 200 by 300 therefore
// needs 2.5 columns, rounded up to 3, and one row.
TEST(CompositionPrinting, TwoAndAHalfPagesWideMakeThreeColumnsTheLastClippedAtHalf)
{
    const auto pages = PrintScaledPages(TFlatRect {0, 100, 250, 0}, 2.0, 200, 300);
    ASSERT_EQ(pages.size(), 3u);
    for (int column = 0; column < 3; ++column) {
        SCOPED_TRACE(column);
        EXPECT_EQ(pages[column].Column, column);
        EXPECT_EQ(pages[column].Row, 0);
        // Origins stay in flat units: a page of 200 pixels at scale 2 covers 100 units, so the
        // columns start at 0, 100 and 200.
        EXPECT_EQ(pages[column].Origin.X, 100.0 * column);
        // The first two pages are full. The third has 500 - 400 = 100 pixels left.
        EXPECT_EQ(pages[column].Clip.Right, column < 2 ? 200 : 100);
    }
}

// An area of 300 by 300 on pages of 200 by 200 needs two columns and two rows. The order is (0,0),
// (0,1), (1,0), (1,1), so the sheets of one column come out together.
TEST(CompositionPrinting, PagesGoColumnByColumn)
{
    const auto pages = PrintScaledPages(TFlatRect {0, 300, 300, 0}, 1.0, 200, 200);
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_EQ(std::make_pair(pages[1].Column, pages[1].Row), std::make_pair(0, 1));
    // One page further down means 200 units less on the upward axis: 300 - 200 = 100.
    EXPECT_EQ(pages[1].Origin.Y, 100.0);
    EXPECT_EQ(std::make_pair(pages[2].Column, pages[2].Row), std::make_pair(1, 0));
}

TEST(CompositionPrinting, PrintsToPdfWithTheSizeFactorOfThePrinterResolution)
{
    QTemporaryDir dir;
    TComposition composition;
    TRectContent {{TFlatRect {0, 10, 10, 0}}}.Attach(composition);
    double sizeFactor = 0;
    bool printing = false;
    // A copy of the handler that Attach installed, taken before it is replaced. The new lambda
    // calls the copy; calling composition.OnUpdateContent from it would call itself.
    auto draw = composition.OnUpdateContent;
    composition.OnUpdateContent
        = [&](TComposition* sender, QPainter& canvas, TCoordinateTransformator& t, TDrawPhase phase, std::uint32_t tick,
              std::unique_ptr<TUpdateData>& data, bool& finished) {
              sizeFactor = t.GetSizeFactor();
              printing = t.Printing;
              draw(sender, canvas, t, phase, tick, data, finished);
          };
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath(QStringLiteral("print.pdf")));
    ASSERT_TRUE(composition.PrintRect(printer, QStringLiteral("Схема"), TFlatRect {0, 10, 10, 0}, luAbstract));
    // The size factor is the printer's resolution relative to 96 dots per inch; a resolution of
    // 1200 would give 12.5. It is compared with the printer's own value, because the resolution
    // depends on the system.
    EXPECT_DOUBLE_EQ(sizeFactor, printer.resolution() / 96.0);
    EXPECT_TRUE(printing);
    EXPECT_GT(QFileInfo(dir.filePath(QStringLiteral("print.pdf"))).size(), 0);
}

// A print job handles the content's exception itself: PrintScaled returns false and nothing
// escapes to the caller.
TEST(CompositionPrinting, FailureEndsTheJobWithoutRaising)
{
    QTemporaryDir dir;
    TComposition composition;
    composition.OnUpdateContent
        = [](TComposition*, QPainter&, TCoordinateTransformator&, TDrawPhase, std::uint32_t,
              std::unique_ptr<TUpdateData>&, bool&) { throw ECompositionError(QStringLiteral("сбой")); };
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath(QStringLiteral("print.pdf")));
    EXPECT_FALSE(composition.PrintScaled(printer, QString(), TFlatRect {0, 10, 10, 0}, luAbstract, 1.0));
}

// Both ways of printing a rectangle: a job that draws ends with its file,
// a job whose drawing raises ends aborted and reports false.
struct PrintWay
{
    const char* name;
    // A plain function pointer, so the lambdas in the table must not capture anything; composition
    // and printer come in as arguments.
    bool (*print)(TComposition&, QPrinter&);
};

class CompositionPrintJobs : public testing::TestWithParam<PrintWay>
{
protected:
    // Sends the printer's output to a file in the temporary folder and returns its path. It has to
    // run before the print, or the job would not go to that file.
    QString preparePrinter()
    {
        printer.setOutputFormat(QPrinter::PdfFormat);
        const QString file = dir.filePath(QStringLiteral("print.pdf"));
        printer.setOutputFileName(file);
        return file;
    }

    // Declared first and so destroyed last: the printer is gone before the folder that holds its
    // output file is removed.
    QTemporaryDir dir;
    TComposition composition;
    QPrinter printer {QPrinter::HighResolution};
};

TEST_P(CompositionPrintJobs, DrawnJobWritesItsDocument)
{
    TRectContent {{TFlatRect {0, 10, 10, 0}}}.Attach(composition);
    const QString file = preparePrinter();
    EXPECT_TRUE(GetParam().print(composition, printer));
    // The title given to the print ends up as the printer's document name, which is the same for
    // both ways of printing.
    EXPECT_EQ(printer.docName(), QStringLiteral("Схема"));
    EXPECT_GT(QFileInfo(file).size(), 0);
}

TEST_P(CompositionPrintJobs, RaisingJobEndsWithoutRaising)
{
    composition.OnUpdateContent
        = [](TComposition*, QPainter&, TCoordinateTransformator&, TDrawPhase, std::uint32_t,
              std::unique_ptr<TUpdateData>&, bool&) { throw ECompositionError(QStringLiteral("сбой")); };
    preparePrinter();
    EXPECT_FALSE(GetParam().print(composition, printer));
    // A second job on the printer whose last job was aborted, now with an empty rectangle. It has
    // to come back with false as well, not with an exception.
    EXPECT_FALSE(composition.PrintRect(printer, QString(), TFlatRect {0, 0, 0, 0}, luAbstract));
}

INSTANTIATE_TEST_SUITE_P(CompositionPrinting, CompositionPrintJobs,
    testing::Values(PrintWay {"FittedRect",
                        [](TComposition& c, QPrinter& p) {
                            return c.PrintRect(p, QStringLiteral("Схема"), TFlatRect {0, 10, 10, 0}, luAbstract);
                        }},
        PrintWay {"Scaled",
            [](TComposition& c, QPrinter& p) {
                return c.PrintScaled(p, QStringLiteral("Схема"), TFlatRect {0, 10, 10, 0}, luAbstract, 1.0);
            }}),
    [](const testing::TestParamInfo<PrintWay>& info) { return std::string(info.param.name); });

// A print without a printer goes to a PDF file in the user's documents
// folder (HOME set for the test), named after the title; what stands under
// that name is the user's, whatever it is: the document takes the next free
// name, makes nothing where a link leads, and is named only once complete.
struct TakenPdfName
{
    const char* name;
    // Puts something under the title's name before the print. It returns nothing, which lets the
    // lambdas use ASSERT_TRUE, since that returns from the function it stands in.
    void (*plant)(const QDir& documents);
    // The name the document gets.
    const char* written;
};

// Gives the tests a throwaway home with a Documents folder and a neighbour called elsewhere, where
// the planted links lead, so that a file written through a link can be noticed.
class PrintToDocuments : public testing::Test
{
protected:
    void SetUp() override
    {
        // With a default printer the print would go there instead of to the documents folder, and
        // these tests would have nothing to check.
        if (!QPrinterInfo::defaultPrinter().isNull()) {
            GTEST_SKIP() << "this system has a default printer";
        }
        ASSERT_TRUE(QDir(m_home.path()).mkpath(QStringLiteral("Documents")));
        ASSERT_TRUE(QDir(m_home.path()).mkpath(QStringLiteral("elsewhere")));
        // The old values have to be read before the variables are overwritten just below.
        m_oldHome = qgetenv("HOME");
        m_oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", QFile::encodeName(m_home.path()));
        // QStandardPaths reads the user's folder settings from the configuration folder. Pointing
        // it to an empty place keeps a relocated documents folder in the real settings from
        // overriding HOME.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("config"))));
        // Confirms that the redirection works before anything is printed, so that a test cannot
        // write to the real documents folder.
        ASSERT_EQ(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), documents().path());
    }
    void TearDown() override
    {
        qputenv("HOME", m_oldHome);
        // qgetenv gives a null array for a variable that was not set. Such a variable has to be
        // removed again, because one set to an empty value is not the same thing.
        if (m_oldConfig.isNull()) {
            qunsetenv("XDG_CONFIG_HOME");
        } else {
            qputenv("XDG_CONFIG_HOME", m_oldConfig);
        }
    }

    QDir documents() const { return QDir(m_home.filePath(QStringLiteral("Documents"))); }
    QStringList entries(const QString& folder) const
    {
        // Hidden brings in names starting with a dot, where temporary files could stay behind, and
        // System brings in links whose target does not exist. Without these flags a leftover or a
        // planted link would go unnoticed.
        return QDir(m_home.filePath(folder))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

    QTemporaryDir m_home;
    QByteArray m_oldHome;
    QByteArray m_oldConfig;
};

class PrintWithoutAPrinter : public PrintToDocuments, public testing::WithParamInterface<TakenPdfName>
{
};

TEST_P(PrintWithoutAPrinter, NeverTakesThePlaceOfAnythingOfTheUsers)
{
    GetParam().plant(documents());
    // Both listings are taken after planting, so the planted entries count as the starting state
    // and anything further comes from the print.
    const QStringList before = entries(QStringLiteral("Documents"));
    const QStringList elsewhere = entries(QStringLiteral("elsewhere"));
    QByteArray planted;
    // Opening follows a link, so for the link to an existing file this reads the target's bytes.
    // When nothing can be opened, the array stays empty.
    if (QFile file(documents().filePath(QStringLiteral("Схема.pdf"))); file.open(QIODevice::ReadOnly)) {
        planted = file.readAll();
    }
    TComposition composition;
    TRectContent {{TFlatRect {0, 10, 10, 0}}}.Attach(composition);
    composition.Print(QStringLiteral("Схема"));

    QStringList expected = before;
    expected.append(QString::fromUtf8(GetParam().written));
    // The appended name may belong further up: "Схема (2).pdf" sorts before "Схема.pdf", because a
    // space comes before a dot, and the listing is sorted by name.
    expected.sort();
    EXPECT_EQ(entries(QStringLiteral("Documents")), expected);
    // Catches a document created through a planted link: the dangling one points to new.pdf in
    // this folder, which must not appear.
    EXPECT_EQ(entries(QStringLiteral("elsewhere")), elsewhere);
    QFile written(documents().filePath(QString::fromUtf8(GetParam().written)));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray pdf = written.readAll();
    EXPECT_TRUE(pdf.startsWith("%PDF-"));
    // A PDF ends with this marker, so together with the header it shows that the document was
    // written to its end. Trimming removes the line break that may follow.
    EXPECT_TRUE(pdf.trimmed().endsWith("%%EOF"));
    if (QFile file(documents().filePath(QStringLiteral("Схема.pdf"))); file.open(QIODevice::ReadOnly)) {
        // When the document itself took the title's name, there was no earlier content to preserve
        // and the comparison would make no sense.
        if (QString::fromUtf8(GetParam().written) != QStringLiteral("Схема.pdf")) {
            EXPECT_EQ(file.readAll(), planted);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(CompositionPrinting, PrintWithoutAPrinter,
    testing::Values(TakenPdfName {"NothingThere", [](const QDir&) {}, "Схема.pdf"},
        TakenPdfName {"AFileOfTheUsers",
            [](const QDir& documents) {
                QFile file(documents.filePath(QStringLiteral("Схема.pdf")));
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write("the user's own");
            },
            "Схема (2).pdf"},
        TakenPdfName {"TwoNamesTaken",
            [](const QDir& documents) {
                // With the title and its first alternative both taken, the numbering has to go on
                // to 3, which shows that the search continues past (2).
                for (const QString& name : {QStringLiteral("Схема.pdf"), QStringLiteral("Схема (2).pdf")}) {
                    QFile file(documents.filePath(name));
                    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                    file.write("the user's own");
                }
            },
            "Схема (3).pdf"},
        TakenPdfName {"ALinkThatLeadsNowhere",
            [](const QDir& documents) {
                // The relative target is resolved from the folder the link stands in, so it means
                // the elsewhere folder next to Documents. The file does not exist, and a check
                // that follows links would take the name for free.
                ASSERT_TRUE(QFile::link(
                    QStringLiteral("../elsewhere/new.pdf"), documents.filePath(QStringLiteral("Схема.pdf"))));
            },
            "Схема (2).pdf"},
        TakenPdfName {"ALinkToAFileElsewhere",
            [](const QDir& documents) {
                QFile file(documents.filePath(QStringLiteral("../elsewhere/own.pdf")));
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write("the user's own");
                ASSERT_TRUE(QFile::link(
                    QStringLiteral("../elsewhere/own.pdf"), documents.filePath(QStringLiteral("Схема.pdf"))));
            },
            "Схема (2).pdf"}),
    [](const auto& row) { return std::string(row.param.name); });

// A print without a printer whose documents folder is a shared one: a link
// or a file another user left under the title's name is passed by like any
// taken name, never followed nor written; a documents folder that is their
// link leads the document nowhere.
struct SharedDocuments
{
    const char* name;
    Planted what;
    // Where it is planted in the shared folder, and the document written
    // there; none when the documents folder is the link.
    const char* plantedName;
    const char* written;
};

// GoogleTest finds this overload through the argument's type and uses it to show a parameter.
// Without it the struct would be printed as raw bytes, pointers included, which change from run to
// run.
void PrintTo(const SharedDocuments& row, std::ostream* out)
{
    *out << row.name;
}

class PrintIntoASharedFolder : public testing::TestWithParam<SharedDocuments>
{
};

TEST_P(PrintIntoASharedFolder, FollowsNoLinkAndWritesNoFileOfAnotherUser)
{
    const SharedDocuments& row = GetParam();
    if (!QPrinterInfo::defaultPrinter().isNull()) {
        GTEST_SKIP() << "this system has a default printer";
    }
    const SharedFolder shared;
    // The folder reports when the system cannot provide what the test needs; the row is then
    // skipped and does not count as a failure.
    if (!shared.skipReason().isEmpty()) {
        GTEST_SKIP() << shared.skipReason().toStdString();
    }
    const QString planted = QString::fromUtf8(row.plantedName);
    ASSERT_TRUE(shared.plant(row.what, planted));
    // HOME's Documents is the shared folder, through a link of the user's
    // own, or HOME is the shared folder where another user's link stands as
    // Documents.
    const QString home
        = planted == QStringLiteral("Documents") ? shared.path() : shared.outside(QStringLiteral("home"));
    // In this case the home is a folder of the user's own and its Documents is a link to the
    // shared folder. The print must follow that link, though not the ones planted inside.
    if (home != shared.path()) {
        ASSERT_TRUE(QDir().mkpath(home));
        ASSERT_TRUE(QFile::link(shared.path(), home + QStringLiteral("/Documents")));
    }
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(shared.outside(QStringLiteral("config"))));
    // Restores the variables on every way out from here on, including the early return of a failed
    // ASSERT, so later tests do not run with this home.
    const auto restore = qScopeGuard([&] {
        qputenv("HOME", oldHome);
        if (oldConfig.isNull()) {
            qunsetenv("XDG_CONFIG_HOME");
        } else {
            qputenv("XDG_CONFIG_HOME", oldConfig);
        }
    });
    TComposition composition;
    TRectContent {{TFlatRect {0, 10, 10, 0}}}.Attach(composition);
    try {
        composition.Print(QStringLiteral("Схема"));
    } catch (const Exception&) {
        // A print that writes nothing may say so; what counts here is where it wrote.
    }
    const QString written = QString::fromUtf8(row.written);
    EXPECT_TRUE(shared.untouched(row.what, planted, written.isEmpty() ? QStringList() : QStringList {written}));
    // Rows that expect no document stop at the untouched check; the others also make sure that the
    // file under the expected name really is a PDF.
    if (!written.isEmpty()) {
        QFile pdf(shared.file(written));
        ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
        EXPECT_TRUE(pdf.readAll().startsWith("%PDF-"));
    }
}

// The first three rows plant something under the title's name and expect the next free name. The
// last one plants the documents folder itself and expects no document.
INSTANTIATE_TEST_SUITE_P(CompositionPrinting, PrintIntoASharedFolder,
    testing::Values(SharedDocuments {"LinkToAPrivateFile", Planted::LinkToAPrivateFile, "Схема.pdf", "Схема (2).pdf"},
        SharedDocuments {
            "DanglingLinkIntoAPrivateFolder", Planted::DanglingLinkIntoAPrivateFolder, "Схема.pdf", "Схема (2).pdf"},
        SharedDocuments {"FileOfTheirOwn", Planted::FileOfTheirOwn, "Схема.pdf", "Схема (2).pdf"},
        SharedDocuments {"DocumentsFolderTheirLink", Planted::LinkToAPrivateFolder, "Documents", ""}),
    [](const auto& row) { return std::string(row.param.name); });

// Where the file system has no files without names the document is written
// under a hidden name from the start: it keeps only its own name at the end.
TEST_F(PrintWithoutAPrinter, KeepsNoHiddenNameWhereFilesAlwaysHaveOne)
{
    // A process-wide switch, so the guard on the next line sets it back even if a check ends the
    // test early. This is a plain TEST_F on a parameterized fixture, which works as long as the
    // body does not call GetParam.
    WholeFileUnnamedFiles = false;
    const auto restore = qScopeGuard([] { WholeFileUnnamedFiles = true; });
    TComposition composition;
    TRectContent {{TFlatRect {0, 10, 10, 0}}}.Attach(composition);
    composition.Print(QStringLiteral("Схема"));
    // The listing includes hidden names, so a working name left beside the finished document would
    // make it longer than one entry.
    EXPECT_EQ(entries(QStringLiteral("Documents")), QStringList {QStringLiteral("Схема.pdf")});
}

// A job that fails leaves no document and nothing half written, and says why.
TEST_F(PrintWithoutAPrinter, AFailedJobLeavesNothingAndSaysWhy)
{
    TComposition composition;
    TRectContent {{TFlatRect {0, 10, 10, 0}}}.Attach(composition);
    // Replaces the handler that Attach installed, so the job starts normally and breaks while
    // drawing.
    composition.OnUpdateContent
        = [](TComposition*, QPainter&, TCoordinateTransformator&, TDrawPhase, std::uint32_t,
              std::unique_ptr<TUpdateData>&, bool&) { throw ECompositionError(QStringLiteral("сбой")); };
    // The message carries the title, the full path the document would have had and the text of the
    // handler's exception, closed with a period.
    EXPECT_EQ(messageOf([&] { composition.Print(QStringLiteral("Схема")); }),
        QStringLiteral("Документ «Схема» не напечатан в «%1»: сбой.")
            .arg(documents().filePath(QStringLiteral("Схема.pdf"))));
    EXPECT_EQ(entries(QStringLiteral("Documents")), QStringList());
}

// A title is a name of the documents folder whatever it holds: a NUL, which
// would end the name at the system call, and every control character become
// "_", and the document keeps its ".pdf".
TEST_F(PrintWithoutAPrinter, ControlCharactersOfATitleBecomeUnderscores)
{
    {
        // An existing file called "a" is what a title cut off at the NUL would run into. It must
        // neither be touched nor change the name that is chosen. The block closes it before the
        // print.
        QFile taken(documents().filePath(QStringLiteral("a")));
        ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    }
    TComposition composition;
    TRectContent {{TFlatRect {0, 10, 10, 0}}}.Attach(composition);
    // The explicit length of 3 keeps the NUL and the "b" after it; without a length the conversion
    // would stop at the NUL.
    composition.Print(QString::fromUtf16(u"a\0b", 3));
    composition.Print(QStringLiteral("a\r\nb\x1b"));
    // One underscore stands for one character: CR and LF give two and the escape character gives
    // one more. An underscore sorts before "b", hence "a__b_.pdf" before "a_b.pdf".
    EXPECT_EQ(entries(QStringLiteral("Documents")),
        QStringList({QStringLiteral("a"), QStringLiteral("a__b_.pdf"), QStringLiteral("a_b.pdf")}));
}

// A print that can put out nothing raises with the reason: the script or the
// window that asked hears it, and no file is left anywhere.
struct UnprintableCase
{
    const char* name;
    // Brings the documents folder into the state that makes the print fail, or does nothing when
    // the title alone is the cause.
    void (*spoil)(const QDir& documents);
    QString title;
    // The expected reason, with its closing period, because the message template in the test does
    // not add one.
    const char* why;
};

class PrintNowhere : public PrintToDocuments, public testing::WithParamInterface<UnprintableCase>
{
};

TEST_P(PrintNowhere, RaisesWithTheReason)
{
    GetParam().spoil(documents());
    // Lists the home folder after the spoiling. When Documents was removed, the later comparison
    // also shows that the print did not create it again.
    const QStringList before = entries(QString());
    TComposition composition;
    TRectContent {{TFlatRect {0, 10, 10, 0}}}.Attach(composition);
    const QString raised = messageOf([&] { composition.Print(GetParam().title); });
    // The three values are filled in by a single arg call, so a percent sign inside a title or
    // path would not be taken for another placeholder.
    EXPECT_EQ(raised,
        QStringLiteral("Документ «%1» не напечатан в «%2.pdf»: %3")
            .arg(GetParam().title, documents().filePath(GetParam().title), QString::fromUtf8(GetParam().why)));
    EXPECT_EQ(entries(QString()), before);
}

// The long title has 300 Cyrillic letters, 600 bytes in UTF-8, which is more than the 255 bytes
// that common file systems allow for a name.
INSTANTIATE_TEST_SUITE_P(CompositionPrinting, PrintNowhere,
    testing::Values(UnprintableCase {"NoDocumentsFolder",
                        [](const QDir& documents) { ASSERT_TRUE(QDir(documents.path()).removeRecursively()); },
                        QStringLiteral("Схема"), "такого файла или папки нет."},
        UnprintableCase {
            "ATitlePastTheNameLimit", [](const QDir&) {}, QString(300, u'ж'), "слишком длинное имя файла."}),
    [](const auto& row) { return std::string(row.param.name); });

// A PDF writer set up as the printer it copies draws the same page: its
// size, its resolution and what a composition prints on it.
TEST(CompositionPrinting, APdfWriterPrintsThePageOfThePrinterItCopies)
{
    QTemporaryDir dir;
    TComposition composition;
    // Two separate rectangles, one reaching below zero. The printed area from (0, 10) to (30, -5)
    // encloses both, so a shift or a wrong scale would change the page's content.
    TRectContent {{TFlatRect {0, 10, 10, 0}, TFlatRect {20, 5, 30, -5}}}.Attach(composition);
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    // A setting other than the usual portrait, so the comparison would notice a writer that keeps
    // its default page layout.
    printer.setPageOrientation(QPageLayout::Landscape);
    printer.setOutputFileName(dir.filePath(QStringLiteral("printer.pdf")));
    ASSERT_TRUE(composition.PrintRect(printer, QStringLiteral("Схема"), TFlatRect {0, 10, 30, -5}, luAbstract));
    QFile file(dir.filePath(QStringLiteral("writer.pdf")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    {
        // The writer lives in its own block: it writes into the file opened above and has to be
        // gone before that file is closed and read back.
        const std::unique_ptr<QPdfWriter> writer = MakePdfWriter(file, printer);
        EXPECT_EQ(writer->resolution(), printer.resolution());
        EXPECT_EQ(writer->pageLayout(), printer.pageLayout());
        ASSERT_TRUE(composition.PrintRect(*writer, QStringLiteral("Схема"), TFlatRect {0, 10, 30, -5}, luAbstract));
    }
    file.close();
    // The same document but for the moment it was made.
    const auto withoutDate = [&dir](const QString& name) {
        QFile pdf(dir.filePath(name));
        // Latin-1 maps each byte to one character, so the binary parts of the PDF survive the
        // conversion and the comparison is as strict as one of bytes. The creation date is cut out
        // because the two documents are made at different moments.
        return pdf.open(QIODevice::ReadOnly)
            ? QString::fromLatin1(pdf.readAll()).remove(QRegularExpression(QStringLiteral("/CreationDate \\([^)]*\\)")))
            : QString();
    };
    const QString fromPrinter = withoutDate(QStringLiteral("printer.pdf"));
    // A file that cannot be opened gives an empty string, and two empty strings would be equal.
    // This check keeps the comparison below from passing that way.
    ASSERT_TRUE(fromPrinter.startsWith(QStringLiteral("%PDF-")));
    EXPECT_EQ(withoutDate(QStringLiteral("writer.pdf")), fromPrinter);
}

// ---------------------------------------------------------------------------
// Axes step

TEST(CompositionAxes, StepIsCollectedOnlyForOtherAxesOrARotation)
{
    TComposition composition;
    TTransformationStepList steps;
    // The default axes, X to the right and Y up without rotation, need no step, so the list stays
    // empty and no identity step is added.
    composition.CollectTransformationSteps(nullptr, steps);
    EXPECT_TRUE(steps.isEmpty());
    composition.SetSystemAxesRotation(0.25);
    composition.CollectTransformationSteps(nullptr, steps);
    EXPECT_EQ(steps.size(), 1);
    // The rotation goes back to zero first, so the step collected next is due to the axes alone.
    composition.SetSystemAxesRotation(0);
    composition.SetSystemAxes(saXleft_Yup);
    // Collecting adds to the list it is given, so the step from the rotation has to be removed
    // before the count is checked again.
    steps.clear();
    composition.CollectTransformationSteps(nullptr, steps);
    ASSERT_EQ(steps.size(), 1);
    // Turning one axis round while keeping the other changes the orientation of the plane, which
    // no rotation can do, so the step must report a mirror.
    EXPECT_TRUE(steps[0]->IsMirrored());
}

class CompositionAxesStep : public testing::TestWithParam<int>
{
};

// Checks each axis setting together with a rotation of 30 degrees, so an error in the order of
// turning and flipping is not hidden by axes that happen to line up.
TEST_P(CompositionAxesStep, InverseUndoesForwardForPointsAndAngles)
{
    TComposition composition;
    composition.SetSystemAxes(TSystemAxes(GetParam()));
    composition.SetSystemAxesRotation(std::numbers::pi / 6);
    const TCompositionTransformationStep& step = composition.AxesStep();
    const TModelPoint source[2] {{3, 4}, {-2, 7}};
    TModelPoint flat[2];
    TModelPoint back[2];
    step.Forward(2, source, flat);
    step.Inverse(2, flat, back);
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(back[i].X, source[i].X, 1e-12);
        EXPECT_NEAR(back[i].Y, source[i].Y, 1e-12);
    }
    const double angle = 0.3;
    EXPECT_NEAR(step.InverseAngle(source[0], step.ForwardAngle(source[0], angle)), angle, 1e-12);
    // A direction the step maps: the image of a short step along it has the forward angle.
    TModelPoint ends[2] {{0, 0}, {std::cos(angle), std::sin(angle)}};
    // Source and target are the same array, so Forward also has to work in place, without reading
    // a coordinate it has already overwritten.
    step.Forward(2, ends, ends);
    // Takes the direction from the difference of the two ends, which cancels any shift the step
    // might add to points.
    const double image = std::atan2(ends[1].Y - ends[0].Y, ends[1].X - ends[0].X);
    // Angles that differ by full turns are the same direction; remainder brings the difference
    // into the range from -pi to pi, where it must be close to zero.
    EXPECT_NEAR(std::remainder(step.ForwardAngle(source[0], angle) - image, 2 * std::numbers::pi), 0, 1e-12);
}

// The upper bound is excluded, so the values 0 to 7 are cast to TSystemAxes.
INSTANTIATE_TEST_SUITE_P(Compositions, CompositionAxesStep, testing::Range(0, 8));

// ---------------------------------------------------------------------------
// Extenders

namespace {

// A small extender with one text value. Loading and resetting are logged, saving is not, so the
// log shows just what happens when a composition is read.
class TNoteExtender : public TCompositionExtender
{
public:
    // Points to the log inside the TNoteExtenderClass that created this object, so that class has
    // to outlive its extenders.
    QStringList* calls;
    QString note = QStringLiteral("заметка");
    explicit TNoteExtender(QStringList* log)
        : calls(log)
    {
    }
    void Save(TPropertyStream& stream) override { stream.WriteString(QStringLiteral("Note"), note, QString()); }
    void Load(TPropertyStream& stream) override
    {
        note = stream.ReadString(QStringLiteral("Note"), QString());
        *calls << QStringLiteral("load:") + note;
    }
    void Reset(TPropertyStream&) override
    {
        note.clear();
        *calls << QStringLiteral("reset");
    }
};

class TNoteExtenderClass : public TCompositionExtenderClass
{
public:
    QString name;
    // Mutable because Create is const and still has to hand out a pointer to the log. Extenders of
    // different compositions made by the same class write into it together.
    mutable QStringList calls;
    bool decline = false;
    QString Name() const override { return name; }
    std::unique_ptr<TCompositionExtender> Create(TComposition&) const override
    {
        // Returning null is how a class declines a composition; such a class leaves no entry among
        // the composition's extenders.
        if (decline) {
            return nullptr;
        }
        return std::make_unique<TNoteExtender>(&calls);
    }
};

} // namespace

TEST(CompositionExtenders, RegisteredClassesAttachInNameOrderAndDecliningOnesDoNot)
{
    TNoteExtenderClass second;
    second.name = QStringLiteral("Zeta");
    TNoteExtenderClass first;
    first.name = QStringLiteral("Alpha");
    TNoteExtenderClass declining;
    declining.name = QStringLiteral("Beta");
    declining.decline = true;
    // Registered out of order, Zeta before Alpha, so the order found later is the work of the
    // registry. It is done before the composition is made, since no later call in the test
    // attaches anything.
    RegisterCompositionExtender(TComposition::staticMetaObject, second);
    RegisterCompositionExtender(TComposition::staticMetaObject, first);
    RegisterCompositionExtender(TComposition::staticMetaObject, declining);
    // The registry keeps the classes beyond this test unless they are removed. The guard is
    // declared after the classes and before the compositions, so at the end the compositions go
    // first, then the registrations, then the classes.
    auto unregister = qScopeGuard([&] {
        UnregisterCompositionExtender(second);
        UnregisterCompositionExtender(first);
        UnregisterCompositionExtender(declining);
    });
    TComposition composition;
    ASSERT_EQ(composition.ExtenderCount(), 2);
    EXPECT_EQ(composition.ExtenderName(0), QStringLiteral("Alpha"));
    EXPECT_EQ(composition.ExtenderName(1), QStringLiteral("Zeta"));
    EXPECT_EQ(composition.FindExtender(QStringLiteral("Beta")), nullptr);

    const QStringList dump = DumpContent(composition);
    EXPECT_TRUE(dump.contains(QStringLiteral("Extenders/Alpha/Note=string:заметка")));
    EXPECT_TRUE(dump.contains(QStringLiteral("Extenders/Zeta/Note=string:заметка")));

    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    composition.SaveToStream(buffer);
    // Saving leaves the position at the end of the buffer, and loading has to start from the
    // beginning.
    buffer.seek(0);
    TComposition loaded;
    auto stream = OpenPropertyStreamOnStream(buffer, QString(), false);
    loaded.LoadFromPropertyStream(*stream);
    // The saved and the loaded composition both have an Alpha extender writing to this log. The
    // two entries come from loading: the value is reset first and then read, so nothing old
    // remains if the stream has no value.
    EXPECT_EQ(first.calls, QStringList({QStringLiteral("reset"), QStringLiteral("load:заметка")}));
}

TEST(CompositionExtenders, ExtenderOfAnotherClassIsNotAttached)
{
    TNoteExtenderClass ancestor;
    ancestor.name = QStringLiteral("Ancestor");
    TNoteExtenderClass other;
    other.name = QStringLiteral("Other");
    // TComposition descends from QObject, so a class registered for QObject applies to it. QBuffer
    // is a QObject as well but no ancestor of TComposition, so the second class must stay out.
    RegisterCompositionExtender(QObject::staticMetaObject, ancestor);
    RegisterCompositionExtender(QBuffer::staticMetaObject, other);
    auto unregister = qScopeGuard([&] {
        UnregisterCompositionExtender(ancestor);
        UnregisterCompositionExtender(other);
    });
    TComposition composition;
    ASSERT_EQ(composition.ExtenderCount(), 1);
    EXPECT_EQ(composition.ExtenderName(0), QStringLiteral("Ancestor"));
}

// ---------------------------------------------------------------------------
// Owned objects

namespace {

// An object of the composition as a page or a layer is one.
class TPart : public TCompositionOwnedObject
{
public:
    using TCompositionOwnedObject::TCompositionOwnedObject;
    std::vector<TCompositionChanges> Seen;
    // The flags come in by reference and what is left in them afterwards goes to the owner. They
    // are logged before the mask, so Seen shows the full set.
    void DoChanged(TCompositionChanges& flags) override
    {
        Seen.push_back(flags);
        // What the part handles itself does not reach the owner.
        flags &= TCompositionChanges(~ccActivePage);
    }
};

} // namespace

// Follows one edit through two levels: the part collects its flags until its own update ends,
// handles them once, and then the composition above reports once to its owner.
TEST_F(Compositions, OwnedObjectDeliversItsEditOnceAndUsesTheOwnersJournal)
{
    TPart part(composition.CompositionEvents());
    EXPECT_EQ(part.GetUndoJournal(), &owner.Journal);
    part.BeginUpdateRes(QStringLiteral("Правка слоя"));
    part.Changed(ccLayerProperties);
    part.Changed(ccLayerVisibility);
    // During the update neither the part's own handler nor the owner has heard anything.
    EXPECT_TRUE(part.Seen.empty());
    EXPECT_TRUE(owner.Reports.empty());
    part.EndUpdate();
    ASSERT_EQ(part.Seen.size(), 1u);
    EXPECT_EQ(part.Seen[0], ccLayerProperties | ccLayerVisibility);
    // The composition takes any report of an owned object as a content change.
    ASSERT_EQ(owner.Reports.size(), 1u);
    EXPECT_EQ(owner.Reports[0], ccContent | ccModified);
}

// The one flag is removed by DoChanged, so nothing is left to pass on and the owner gets no report
// at all, not even an empty one.
TEST_F(Compositions, OwnedObjectKeepsWhatItHandledItself)
{
    TPart part(composition.CompositionEvents());
    part.Changed(ccActivePage);
    EXPECT_EQ(part.Seen.size(), 1u);
    EXPECT_TRUE(owner.Reports.empty());
    EXPECT_EQ(part.PendingChanges(), 0);
}

TEST(CompositionOwnedObjects, WithoutOwnerThereIsNoJournal)
{
    TPart part(nullptr);
    EXPECT_EQ(part.GetUndoJournal(), nullptr);
    // Without an owner there is nobody to pass the change to, but the part's own handler still has
    // to see it.
    part.Changed(ccContent);
    EXPECT_EQ(part.Seen.size(), 1u);
}

// The handler throws in the middle of the delivery. The exception reaches the caller of Changed,
// yet the pending set has to be empty afterwards, or its flags would turn up again in the next
// delivery.
TEST_F(Compositions, FailingDeliveryStillClearsThePendingSet)
{
    composition.OnModified = [](TComposition*) { throw ECompositionError(QStringLiteral("сбой")); };
    EXPECT_THROW(composition.Changed(ccContent), ECompositionError);
    EXPECT_EQ(composition.PendingChanges(), 0);
}
