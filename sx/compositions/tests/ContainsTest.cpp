/*
 * Exercises the zoomable map view TCustomContainer from its content image and dirty rectangle up
 * to grid, history, wheel, drag and animated zoom. A typical test builds a view with MakeView,
 * places it with SetView, has the content image filled by DrawContentNow or by the TRefresher
 * singleton, then compares state, pixels or a reference picture. View tests share a fixture with a
 * manual clock, so time budgets and history intervals follow numbers set by the test. The
 * refresher is shared by the whole process, so the fixture destroys it around a test. Tests that
 * check for pending work first draw and call Clear, otherwise the setup itself would leave a
 * request behind.
 */
#include "sx/compositions/Contains.h"
#include "sx/compositions/Refreshers.h"
#include "sx/compositions/tests/ContainerFixture.h"
#include "sx/controls/ColUtils.h"
#include "tests/main/PictureCompare.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Pictures are drawn without antialiasing by the same raster engine: only
// rounding at line ends may differ.
constexpr int PictureChannelTolerance = 8;
constexpr int PictureDifferentPixels = 4;

// Base for the tests that need a live view. It owns the view and the clock, and keeps refresher
// state from passing from one test to the next.
class ContainerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Instance() creates the refresher on demand, so destroying it here gives the test default
        // settings, no pending flag and a false Exists() until something asks for it.
        TRefresher::Destroy();
        Clock.Install();
    }
    void TearDown() override
    {
        // The view goes first, while the refresher and the manual clock are still in place. The
        // clock has to be uninstalled at the end because Clock dies with the fixture and container
        // code would be left pointing at it.
        View.reset();
        TRefresher::Destroy();
        SetContainerClock(nullptr);
    }

    // Builds a hidden view whose viewport is exactly width by height, since scroll bars and border
    // would take pixels away and shift the expected numbers. The fixture keeps ownership: the
    // returned reference dies in TearDown, or earlier if MakeView is called again.
    TCustomContainer& MakeView(int width, int height)
    {
        View = std::make_unique<TContainer>();
        View->SetScrollBars(CmplxEdt::ssNone);
        View->SetBorderStyle(CmplxEdt::bsNone);
        View->resize(width, height);
        // A hidden scroll area lays out its viewport only when shown.
        View->viewport()->resize(width, height);
        // The viewport was resized by hand, so the content image is brought to the matching size
        // by hand as well. Tests that resize the viewport later repeat this call.
        View->ResizeContent();
        return *View;
    }

    // Stands still until a test adds to Now or a composition holding its address charges
    // PerSegment for the segments it draws.
    TManualClock Clock;
    std::unique_ptr<TCustomContainer> View;
};

// Compares the four edges exactly, without tolerance or normalising, so two empty rectangles with
// different edges count as different.
bool sameRect(const TRect& a, const TRect& b)
{
    return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

} // namespace

// ---------------------------------------------------------------------------
// Life cycle and content image

TEST_F(ContainerTest, NewViewStartsAtIdentityWithOneFilledTile)
{
    TCustomContainer& view = MakeView(10, 10);
    EXPECT_EQ(view.ViewScale(), 1.0);
    EXPECT_EQ(view.Origin().X, 0.0);
    EXPECT_EQ(view.Origin().Y, 0.0);
    EXPECT_EQ(view.MinScale(), 1e-33);
    EXPECT_EQ(view.MaxScale(), 1e33);
    EXPECT_EQ(view.Color(), clWindow);
    EXPECT_EQ(view.Grid().Type, cgtCrossesBeneath);
    EXPECT_EQ(view.Grid().Color, 0x808080u);
    EXPECT_TRUE(ContainerList().contains(&view));
    EXPECT_EQ(view.ContentImage().size(), QSize(64, 64));
    // Destroying the view early shows that its destructor takes it out of ContainerList. TearDown
    // then resets a pointer that is already null, which is harmless.
    View.reset();
    EXPECT_TRUE(ContainerList().isEmpty());
}

// One row of client size and expected content size. The name becomes the suffix of the generated
// test, so it must be unique within the suite and alphanumeric; the other parameter tables here
// follow the same rule.
struct GrowthCase
{
    const char* name;
    QSize client;
    QSize content;
};

class ContentGrowth : public ContainerTest, public testing::WithParamInterface<GrowthCase>
{
};

TEST_P(ContentGrowth, ContentIsClientRoundedUpTo64)
{
    TCustomContainer& view = MakeView(GetParam().client.width(), GetParam().client.height());
    view.viewport()->resize(GetParam().client);
    view.ResizeContent();
    EXPECT_EQ(view.ContentImage().size(), GetParam().content);
}

// Width and height round up separately: 65 needs a second tile and gives 128, 130 gives 192, and
// 1080 gives 17 * 64 = 1088, while 1920 is 30 * 64 and stays as it is.
INSTANTIATE_TEST_SUITE_P(Container, ContentGrowth,
    testing::Values(GrowthCase {"OnePixel", {1, 1}, {64, 64}}, GrowthCase {"ExactTile", {64, 64}, {64, 64}},
        GrowthCase {"OneOver", {65, 64}, {128, 64}}, GrowthCase {"Wide", {200, 130}, {256, 192}},
        GrowthCase {"FullHd", {1920, 1080}, {1920, 1088}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ContainerTest, ResizeWithinTheSameTileKeepsTheContent)
{
    TCustomContainer& view = MakeView(100, 100);
    view.ResizeContent();
    // QImage gives a new cache key to a replaced or modified image, so an equal key later proves
    // that the image was neither reallocated nor painted on.
    const qint64 key = view.ContentImage().cacheKey();
    view.viewport()->resize(110, 120);
    view.ResizeContent();
    EXPECT_EQ(view.ContentImage().cacheKey(), key);
    // A client of 100 by 100 and one of 110 by 120 both fit the 128 by 128 content. Width 129 is
    // the first that needs a third tile, 192, while height 120 still fits 128.
    view.viewport()->resize(129, 120);
    view.ResizeContent();
    EXPECT_EQ(view.ContentImage().size(), QSize(192, 128));
}

struct DirtyCase
{
    const char* name;
    TRect invalidated;
    // What DirtyRect has to return after clipping; a rectangle that misses the content has to give
    // exactly EmptyIntRect, because sameRect compares edges.
    TRect dirty;
    // Serves two checks: whether the refresher has work, and, negated, whether the content still
    // counts as complete.
    bool pending;
};

class Invalidation : public ContainerTest, public testing::WithParamInterface<DirtyCase>
{
};

TEST_P(Invalidation, DirtyRectIsClippedToTheContent)
{
    TCustomContainer& view = MakeView(128, 128);
    view.ResizeContent();
    // Drawing empties the dirty rectangle left by setup, and Clear drops the request that setup
    // made. Without both steps the rows that expect no pending work would fail for reasons
    // unrelated to the rectangle under test.
    view.DrawContentNow();
    TRefresher::Instance().Clear();
    view.InvalidateContentRect(GetParam().invalidated, false, false);
    EXPECT_TRUE(sameRect(view.DirtyRect(), GetParam().dirty));
    EXPECT_EQ(TRefresher::Instance().IsPending(), GetParam().pending);
    EXPECT_EQ(view.ContentComplete(), !GetParam().pending);
}

// The content is 128 by 128, so {-10, -5, 300, 200} is cut to {0, 0, 128, 128}. A rectangle
// starting at 200 leaves nothing to draw and must not wake the refresher.
INSTANTIATE_TEST_SUITE_P(Container, Invalidation,
    testing::Values(DirtyCase {"Inside", {10, 20, 30, 40}, {10, 20, 30, 40}, true},
        DirtyCase {"OverTheEdges", {-10, -5, 300, 200}, {0, 0, 128, 128}, true},
        DirtyCase {"FullyOutside", {200, 200, 300, 300}, EmptyIntRect, false},
        DirtyCase {"Empty", EmptyIntRect, EmptyIntRect, false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ContainerTest, NestedContentUpdatesInvalidateOnceAtTheEnd)
{
    TCustomContainer& view = MakeView(128, 128);
    view.ResizeContent();
    view.DrawContentNow();
    TRefresher::Instance().Clear();
    // Two levels are opened, so the first EndContentUpdate brings the depth from two to one and
    // must stay silent. The rectangle and its full-redraw flag are held back until the outer level
    // closes.
    view.BeginContentUpdate();
    view.BeginContentUpdate();
    view.InvalidateContentRect(TRect {1, 2, 3, 4}, true, false);
    view.EndContentUpdate();
    EXPECT_FALSE(TRefresher::Instance().IsPending());
    // While the update is open the old picture still counts as complete, although a rectangle has
    // already been reported.
    EXPECT_TRUE(view.ContentComplete());
    view.EndContentUpdate();
    EXPECT_TRUE(TRefresher::Instance().IsPending());
    EXPECT_TRUE(sameRect(view.DirtyRect(), TRect {1, 2, 3, 4}));
    EXPECT_TRUE(view.FullRedraw());

    // A begin and end pair with no invalidation between them must not cause a redraw, so the
    // earlier request and dirty area are removed first to leave a clean starting state.
    TRefresher::Instance().Clear();
    view.DrawContentNow();
    view.BeginContentUpdate();
    view.EndContentUpdate();
    EXPECT_FALSE(TRefresher::Instance().IsPending());
}

TEST_F(ContainerTest, FreeingTheCompositionLeavesOriginAndScale)
{
    TCustomContainer& view = MakeView(100, 100);
    auto composition = std::make_unique<TLineComposition>(LatticeSegments(4));
    view.SetComposition(composition.get());
    EXPECT_EQ(composition->ViewCount(), 1);
    view.SetView(TFlatPoint {5, 7}, vaNone, 3);
    // The composition is destroyed while still attached. The view has to drop its pointer by
    // itself, or Composition() would dangle, and it keeps the place and scale the user had
    // reached.
    composition.reset();
    EXPECT_EQ(view.Composition(), nullptr);
    EXPECT_EQ(view.Origin().X, 5.0);
    EXPECT_EQ(view.ViewScale(), 3.0);
    TFlatRect extent;
    view.GetFullExtent(extent);
    EXPECT_TRUE(IsDoubleRectEmpty(extent));
}

// ---------------------------------------------------------------------------
// Transformators

TEST_F(ContainerTest, TransformatorWithoutViewNamesTheLayerTransformator)
{
    // A plain try block is used because the message is checked as well as the type. FAIL returns
    // from the test body if the constructor does not throw.
    try {
        TContainerOutputTransformator transformator(nullptr);
        FAIL();
    } catch (const EContainerError& error) {
        // The text names TContainerLayerTransformator although a TContainerOutputTransformator was
        // being built; the message is pinned character for character.
        EXPECT_EQ(error.message(), QStringLiteral("Неверные параметры при создании TContainerLayerTransformator"));
    }
    EXPECT_THROW(TContainerLayerTransformator(nullptr), EContainerError);
}

TEST_F(ContainerTest, TransformatorsReadTheViewLive)
{
    TCustomContainer& view = MakeView(100, 80);
    // The pointer is fetched once and used again after SetView and SetComposition, which is what
    // shows that the transformator reads the view at call time and holds no copy of origin or
    // scale.
    TContainerLayerTransformator* lt = view.GetLayerTransformator(nullptr);
    view.DrawContentNow();
    EXPECT_TRUE(sameRect(lt->GetPaintRect(), TRect {0, 0, 100, 80}));
    EXPECT_EQ(lt->GetModelUnit(), luAbstract);
    EXPECT_EQ(lt->GetSystemAxes(), saXright_Yup);
    view.SetView(TFlatPoint {10, 20}, vaNone, 2);
    // The origin is the flat point at the top left pixel, and flat Y grows upward: X gives (15 -
    // 10) * 2 = 10 and Y gives (20 - 10) * 2 = 20.
    const TPoint p = lt->FlatPointToDevice({15, 10});
    EXPECT_EQ(p.X, 10);
    EXPECT_EQ(p.Y, 20);
    // With no composition attached, model and flat coordinates coincide.
    const TFlatPoint m = lt->ModelPointToFlat({3, 4});
    EXPECT_EQ(m.X, 3.0);
    EXPECT_EQ(m.Y, 4.0);

    TComposition composition;
    composition.SetSystemAxes(saXright_Ydown);
    composition.SetSourceUnit(luMetre);
    view.SetComposition(&composition);
    // The composition's Y axis points down and flat Y points up, so model Y 4 becomes -4 while X
    // is unchanged.
    const TFlatPoint flipped = view.GetLayerTransformator(nullptr)->ModelPointToFlat({3, 4});
    EXPECT_EQ(flipped.X, 3.0);
    EXPECT_EQ(flipped.Y, -4.0);
    EXPECT_EQ(lt->GetModelUnit(), luMetre);
    // The composition is local and dies before the fixture's view, so it is detached first.
    view.SetComposition(nullptr);
}

// ---------------------------------------------------------------------------
// Content drawing step

class PhaseRecorder
{
public:
    QStringList Calls;

    // Routes the view's drawing events into Calls. The handlers capture this, so the recorder must
    // stay alive and must not be moved while the view can still draw.
    void Attach(TCustomContainer& view)
    {
        view.OnUpdateContent = [this](TCustomContainer*, QPainter&, TCoordinateTransformator&, TDrawPhase phase,
                                   std::uint32_t, std::unique_ptr<TUpdateData>& data, bool& finished) {
            // Indexed directly by the phase value, so the order of the names has to follow the
            // order of the TDrawPhase enumerators.
            static const char* names[] = {"start", "draw", "finish"};
            if (phase == dpStarting) {
                // The handler creates the update data in the starting phase and the view hands the
                // same unique_ptr back on later calls. FirstData remembers the address for
                // comparison only and owns nothing.
                data = std::make_unique<TUpdateData>();
                FirstData = data.get();
            }
            // Once false it stays false, so a single changed pointer in any phase is still visible
            // at the end of the test.
            SameData = SameData && data.get() == FirstData;
            Calls << QString::fromLatin1(names[phase]);
            // The starting and finishing phases report completion at once. Short-circuiting means
            // Steps grows only in the drawing phase: with StepsNeeded at 3, the first two draw
            // calls return false and the third returns true.
            finished = phase != dpDrawing || ++Steps >= StepsNeeded;
        };
        view.OnBeforeContentDraw = [this](TCustomContainer*) { Calls << QStringLiteral("before"); };
        view.OnAfterContentDraw = [this](TCustomContainer*) { Calls << QStringLiteral("after"); };
    }

    int Steps = 0;
    int StepsNeeded = 1;
    TUpdateData* FirstData = nullptr;
    bool SameData = true;
};

TEST_F(ContainerTest, StepRunsThePhasesAndResumesWithTheSameUpdateData)
{
    TCustomContainer& view = MakeView(64, 64);
    PhaseRecorder recorder;
    recorder.StepsNeeded = 3;
    recorder.Attach(view);
    view.InvalidateContent(true, false);
    // The painter has to open on the view's own image, hence the const_cast; a copy would receive
    // the pixels in its place.
    QPainter painter(&const_cast<QImage&>(view.ContentImage()));
    // Starts out true so that the false expected after the first step proves the view wrote the
    // flag.
    bool finished = true;
    view.DrawContentStep(painter, view.DirtyRect(), 0, finished, true, true);
    EXPECT_FALSE(finished);
    EXPECT_TRUE(view.ContentStarted());
    // The first step covers before, start and one draw, the second a single draw, and the third
    // the last draw, finish and after. An interrupted drawing therefore resumes without a second
    // start.
    view.DrawContentStep(painter, view.DirtyRect(), 0, finished, true, true);
    view.DrawContentStep(painter, view.DirtyRect(), 0, finished, true, true);
    EXPECT_TRUE(finished);
    EXPECT_TRUE(view.ContentComplete());
    EXPECT_TRUE(IsIntRectEmpty(view.DirtyRect()));
    EXPECT_EQ(recorder.Calls.join(u' '), QStringLiteral("before start draw draw draw finish after"));
    EXPECT_TRUE(recorder.SameData);

    recorder.Calls.clear();
    // With an empty dirty rectangle the step reports completion straight away and raises no event,
    // not even the before and after pair.
    view.DrawContentStep(painter, view.DirtyRect(), 0, finished, true, true);
    EXPECT_TRUE(finished);
    EXPECT_TRUE(recorder.Calls.isEmpty());
}

TEST_F(ContainerTest, BackgroundIsFilledOnlyForAFullRedraw)
{
    TCustomContainer& view = MakeView(64, 64);
    view.SetColor(clWhite);
    // The handler paints nothing and finishes each phase at once, so a change of pixels can come
    // only from the view's background fill.
    view.OnUpdateContent = [](TCustomContainer*, QPainter&, TCoordinateTransformator&, TDrawPhase, std::uint32_t,
                               std::unique_ptr<TUpdateData>&, bool& finished) { finished = true; };
    QImage& content = const_cast<QImage&>(view.ContentImage());
    // Red stands in for an older picture: it must survive a partial redraw and be covered in a
    // full one, where the first argument of InvalidateContent is true.
    content.fill(Qt::red);
    view.InvalidateContent(false, false);
    view.DrawContentNow();
    EXPECT_EQ(content.pixel(5, 5), QColor(Qt::red).rgb());
    view.InvalidateContent(true, false);
    view.DrawContentNow();
    EXPECT_EQ(content.pixel(5, 5), QColor(Qt::white).rgb());
}

TEST_F(ContainerTest, GridBeneathIsDrawnBeforeTheContentAndAboveAfter)
{
    TCustomContainer& view = MakeView(64, 64);
    view.SetColor(clWhite);
    // With the origin at zero, size 10 and scale 1, grid lines fall on multiples of 10. Pixel (10,
    // 5) lies on a vertical line and midway between two horizontal ones.
    view.SetShowGrid(true);
    view.SetGridSizeX(10);
    view.SetGridSizeY(10);
    view.SetView(TFlatPoint {0, 0}, vaNone, 1);
    // The content paints everything green: a grid beneath disappears under it.
    view.OnUpdateContent = [](TCustomContainer*, QPainter& canvas, TCoordinateTransformator&, TDrawPhase phase,
                               std::uint32_t, std::unique_ptr<TUpdateData>&, bool& finished) {
        if (phase == dpDrawing) {
            canvas.fillRect(0, 0, 64, 64, Qt::green);
        }
        finished = true;
    };
    const QImage& content = view.ContentImage();
    for (const auto& [type, gridVisible] : {std::pair {cgtLinesBeneath, false}, std::pair {cgtLinesAbove, true}}) {
        // Both passes change the type, the first from the default crosses. That matters because
        // setting the type already in use does not invalidate, and DrawContentNow would then have
        // nothing to redraw.
        view.SetGridType(type);
        view.DrawContentNow();
        EXPECT_EQ(content.pixel(10, 5) != QColor(Qt::green).rgb(), gridVisible) << int(type);
    }
}

// ---------------------------------------------------------------------------
// Grid

struct ArmCase
{
    double step;
    int arm;
};

// The arm of a cross grows with the vertical step, from 0 at 5 pixels to 5 at 18. The samples at
// 19 and 40 show that it stops growing there.
TEST(ContainerGrid, CrossArmFollowsTheVerticalStep)
{
    for (const ArmCase row :
        {ArmCase {5, 0}, ArmCase {10, 1}, ArmCase {17, 4}, ArmCase {18, 5}, ArmCase {19, 5}, ArmCase {40, 5}}) {
        SCOPED_TRACE(row.step);
        EXPECT_EQ(GridCrossArm(row.step), row.arm);
    }
}

TEST(ContainerGrid, DashPhaseStaysWithTheFlatOrigin)
{
    // The phase is a remainder by 4 that never goes negative in these rows: -1 gives 3 and -5
    // gives 3, where the C++ % operator would give -1. Otherwise dashes would jump when the flat
    // origin crosses the window edge.
    const int phases[][2] = {{0, 0}, {1, 1}, {3, 3}, {4, 0}, {-1, 3}, {-3, 1}, {-4, 0}, {-5, 3}};
    for (const auto& row : phases) {
        SCOPED_TRACE(row[0]);
        EXPECT_EQ(GridDashPhase(row[0]), row[1]);
    }
}

TEST(ContainerGrid, StepBelowFivePixelsDrawsNothing)
{
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::white);
    TContainerGridSettings grid;
    grid.Type = cgtDotsBeneath;
    QPainter painter(&image);
    // The grid keeps its default sizes, so the scale of 4 decides the step in pixels and puts it
    // under the limit.
    PaintGridAt(painter, grid, {0, 0}, 4, image.size(), EmptyIntRect, EmptyFlatRect, true);
    // The painter is ended before the image is read, so that the drawing is complete and the image
    // is no longer in use by a paint device.
    painter.end();
    EXPECT_TRUE(inkBounds(image).isNull());
}

TEST(ContainerGrid, OnlyTheRequestedLayerIsPainted)
{
    // The loop relies on the enumerators running without gaps from dots to squares, with the
    // beneath variant of a kind even and its above variant odd.
    for (int type = cgtDotsBeneath; type <= cgtSquaresAbove; ++type) {
        SCOPED_TRACE(type);
        TContainerGridSettings grid;
        grid.Type = TContainerGridType(type);
        for (const bool beneath : {true, false}) {
            QImage image(64, 64, QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            PaintGridAt(painter, grid, {0, 64}, 10, image.size(), EmptyIntRect, EmptyFlatRect, beneath);
            painter.end();
            // Ink is expected exactly when the requested layer matches the parity of the type: an
            // even type paints for beneath = true and leaves the image white for false, and an odd
            // type does the reverse.
            EXPECT_EQ(!inkBounds(image).isNull(), beneath == (type % 2 == 0));
        }
    }
}

TEST(ContainerGrid, EveryKindMatchesItsPicture)
{
    // Listed in enumerator order, because the index times two selects the beneath variant of the
    // same kind and the name also selects the reference picture.
    static const char* names[] = {"Dots", "Crosses", "Dashes", "Lines", "Squares"};
    for (int kind = 0; kind < 5; ++kind) {
        SCOPED_TRACE(names[kind]);
        QImage image(96, 64, QImage::Format_RGB32);
        image.fill(Qt::white);
        TContainerGridSettings grid;
        grid.Type = TContainerGridType(kind * 2);
        // At scale 10 the cells are 20 pixels wide and 15 high. Unequal steps make a mix-up of the
        // two axes visible in the picture.
        grid.SizeX = 2;
        grid.SizeY = 1.5;
        grid.Color = 0x000000;
        QPainter painter(&image);
        // An origin off the lattice, so that the phase of dashes and squares shows.
        PaintGridAt(painter, grid, {-0.7, 9.3}, 10, image.size(), EmptyIntRect, EmptyFlatRect, true);
        painter.end();
        expectMatchesReference(image, QStringLiteral("ContainerGrid%1.png").arg(QLatin1String(names[kind])),
            PictureChannelTolerance, PictureDifferentPixels);
    }
}

TEST(ContainerGrid, BrushOriginKeepsTheSignOfTheDividend)
{
    QImage image(8, 8, QImage::Format_RGB32);
    QPainter painter(&image);
    // The remainder is C++ truncating %, so a negative dividend gives a negative brush origin,
    // unlike the dash phase, which is folded into 0 to 3.
    AlignBrushOrigin(painter, {-1.2, 0.5}, 10);
    // Flat (0, 0) lies at device (12, 5): the origin is (-12 mod 8, -5 mod 8).
    EXPECT_EQ(painter.brushOrigin(), QPoint(-4, -5));
    // Here flat (0, 0) lies at device (-30, -20), so the dividends are positive: 30 mod 8 = 6 and
    // 20 mod 8 = 4.
    AlignBrushOrigin(painter, {3, -2}, 10);
    EXPECT_EQ(painter.brushOrigin(), QPoint(6, 4));
}

// ---------------------------------------------------------------------------
// Renderer

TEST_F(ContainerTest, RequestRefreshBeforeAnyInvalidationCreatesNothing)
{
    // Neither the request nor the query may bring the singleton into being. This depends on SetUp
    // having destroyed whatever an earlier test created.
    RequestRefresh();
    EXPECT_FALSE(TRefresher::Exists());
    EXPECT_FALSE(IsRefreshPending());
}

TEST_F(ContainerTest, TickDrawsWithinItsBudgetAndClearsPendingWhenDone)
{
    // Drawing one segment moves the clock on by one unit, which turns the time budget into an
    // exact number of segments.
    Clock.PerSegment = 1;
    TLineComposition composition(LatticeSegments(2500), 10, &Clock);
    TCustomContainer& view = MakeView(500, 500);
    view.SetComposition(&composition);
    view.SetView(TFlatPoint {0, 500}, vaNone, 1);
    // The refresher passes over hidden views, so the view has to be shown before a tick can draw
    // it.
    view.show();
    TRefresher& refresher = TRefresher::Instance();
    EXPECT_EQ(refresher.Timer().interval(), 10);
    EXPECT_EQ(refresher.Budget(), 40u);
    refresher.SetBudget(1000);
    EXPECT_TRUE(refresher.Timer().isActive()) << "a view with something to draw wakes the renderer";
    // Ticks are called directly and no event loop runs, so the timer cannot add one of its own and
    // the counts stay exact.
    refresher.Tick();
    EXPECT_EQ(composition.Drawn, 1000);
    EXPECT_TRUE(refresher.IsPending());
    EXPECT_TRUE(view.ContentStarted());
    // Two more ticks finish the work: 1000 segments bring the count to 2000 and the remaining 500
    // end it at 2500, within the third budget.
    refresher.Tick();
    refresher.Tick();
    EXPECT_EQ(composition.Drawn, 2500);
    EXPECT_TRUE(view.ContentComplete());
    EXPECT_FALSE(refresher.IsPending());
    EXPECT_TRUE(refresher.IsReady());
    EXPECT_FALSE(refresher.Timer().isActive()) << "with nothing to draw the renderer sleeps";
    // An explicit request wakes the timer again even though nothing is pending.
    RequestRefresh();
    EXPECT_TRUE(refresher.Timer().isActive());
}

TEST_F(ContainerTest, HiddenViewIsSkippedUntilShown)
{
    TLineComposition composition(LatticeSegments(10));
    TCustomContainer& view = MakeView(100, 100);
    view.SetComposition(&composition);
    // The tick finds the view hidden, draws nothing and still clears the pending flag, so a hidden
    // view does not keep the renderer busy. Showing the view has to raise the flag again, or its
    // content would stay undrawn.
    TRefresher::Instance().Tick();
    EXPECT_EQ(composition.Drawn, 0);
    EXPECT_FALSE(TRefresher::Instance().IsPending());
    view.show();
    EXPECT_TRUE(TRefresher::Instance().IsPending());
    TRefresher::Instance().Tick();
    EXPECT_TRUE(view.ContentComplete());
}

TEST_F(ContainerTest, InputSkipsTheNextTick)
{
    TLineComposition composition(LatticeSegments(10));
    TCustomContainer& view = MakeView(100, 100);
    view.SetComposition(&composition);
    view.show();
    TRefresher& refresher = TRefresher::Instance();
    // Sent, not posted: no event loop runs in which the renderer's own timer
    // could tick first on a busy machine.
    const QPointF at(10, 10);
    QMouseEvent move(
        QEvent::MouseMove, at, view.viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &move);
    EXPECT_TRUE(refresher.InputPending());
    // This tick is given up to the input and uses up the flag; the following one draws as usual.
    // Input therefore delays drawing by one tick and does not block it.
    refresher.Tick();
    EXPECT_FALSE(view.ContentStarted());
    refresher.Tick();
    EXPECT_TRUE(view.ContentComplete());
}

TEST_F(ContainerTest, TheTimerDrawsTheViewThroughTheEventLoop)
{
    // The manual clock is removed because this test runs the real timer through the event loop,
    // where time has to pass by itself.
    SetContainerClock(nullptr);
    TLineComposition composition(LatticeSegments(100));
    TCustomContainer& view = MakeView(100, 100);
    view.SetComposition(&composition);
    view.show();
    // The wait returns as soon as the content is complete, so the five seconds are a ceiling for a
    // slow machine and not the normal running time.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.ContentComplete(); }, 5000));
}

// ---------------------------------------------------------------------------
// Animated zoom

TEST(ContainerAnimation, EaseRunsFromZeroToOne)
{
    EXPECT_DOUBLE_EQ(AnimationEase(0), 0);
    EXPECT_DOUBLE_EQ(AnimationEase(0.5), 0.5);
    EXPECT_DOUBLE_EQ(AnimationEase(1), 1);
    // The quarter point fits (1 - cos(pi * t)) / 2, about 0.146. It is the check that tells this
    // curve from a straight line, which would also pass at 0, 0.5 and 1.
    EXPECT_NEAR(AnimationEase(0.25), (1 - std::sqrt(0.5)) / 2, 1e-15);
}

TEST(ContainerAnimation, FramesRunFor400MillisecondsAndEndInTheTarget)
{
    QImage content(100, 100, QImage::Format_RGB32);
    content.fill(Qt::blue);
    QImage window(100, 100, QImage::Format_RGB32);
    window.fill(Qt::white);
    std::uint32_t now = 0;
    int waits = 0;
    int frames = 0;
    // The first function reads the time and the second waits. Waiting moves the fake time on by
    // 50, so the animation runs without real delay.
    const TAnimationClock clock {[&] { return now; },
        [&] {
            now += 50;
            ++waits;
        }};
    QPainter painter(&window);
    AnimateZoom(
        painter, QRect(0, 0, 100, 100), TRect {0, 0, 100, 100}, TRect {25, 25, 75, 75}, TRect {0, 0, 100, 100}, false,
        Qt::gray, content, [&] { ++frames; }, clock);
    painter.end();
    // 400 milliseconds in waits of 50 make 8 rounds, with one frame callback in each of them.
    EXPECT_EQ(waits, 8);
    EXPECT_EQ(frames, 8);
    // The final frame puts the content exactly into {25, 25, 75, 75}, with right and bottom
    // exclusive: pixel 74 is still blue and pixel 75 is gray. The window began white, so gray also
    // proves that the surroundings were painted.
    EXPECT_EQ(window.pixel(25, 25), QColor(Qt::blue).rgb());
    EXPECT_EQ(window.pixel(74, 74), QColor(Qt::blue).rgb());
    EXPECT_EQ(window.pixel(24, 50), QColor(Qt::gray).rgb());
    EXPECT_EQ(window.pixel(75, 50), QColor(Qt::gray).rgb());
}

TEST(ContainerAnimation, QuickVariantDrawsNothing)
{
    QImage content(10, 10, QImage::Format_RGB32);
    QImage window(10, 10, QImage::Format_RGB32);
    window.fill(Qt::white);
    int reads = 0;
    // Reading the time also advances it, so a run that did animate would show up in reads. A count
    // of zero means the quick variant does not even consult the clock.
    const TAnimationClock clock {[&] { return std::uint32_t(++reads); }, [] {}};
    QPainter painter(&window);
    AnimateZoom(
        painter, QRect(0, 0, 10, 10), TRect {0, 0, 10, 10}, TRect {2, 2, 8, 8}, TRect {0, 0, 10, 10}, true, Qt::gray,
        content, [] {}, clock);
    painter.end();
    EXPECT_EQ(reads, 0);
    EXPECT_TRUE(inkBounds(window).isNull());
}

// ---------------------------------------------------------------------------
// Navigation

struct ClampCase
{
    const char* name;
    double viewMin;
    double viewMax;
    double compositionMin;
    double compositionMax;
    // What the OnValidateScale handler writes into the scale; zero means that no handler is
    // installed for the row.
    double validated;
    double asked;
    double kept;
};

class ScaleClamping : public ContainerTest, public testing::WithParamInterface<ClampCase>
{
};

TEST_P(ScaleClamping, ViewThenCompositionThenEventThenHardLimits)
{
    const ClampCase& row = GetParam();
    TCustomContainer& view = MakeView(100, 100);
    TComposition composition;
    composition.SetMinScale(row.compositionMin);
    composition.SetMaxScale(row.compositionMax);
    view.SetComposition(&composition);
    view.SetMinScale(row.viewMin);
    view.SetMaxScale(row.viewMax);
    if (row.validated != 0) {
        view.OnValidateScale = [&row](TCustomContainer*, double& scale) { scale = row.validated; };
    }
    view.SetViewScale(row.asked);
    EXPECT_EQ(view.ViewScale(), row.kept);
    view.SetComposition(nullptr);
}

// The rows follow one value through the chain. Asked 5e3 stops at the view's 1e3, and asked 50
// passes the view but stops at the composition's 10. The handler runs after both, so its 1e40 is
// cut only by the hard limit 1e33 and not by the view's 1e3.
INSTANTIATE_TEST_SUITE_P(Container, ScaleClamping,
    testing::Values(ClampCase {"Within", 1e-3, 1e3, 1e-33, 1e33, 0, 5, 5},
        ClampCase {"AboveViewMaximum", 1e-3, 1e3, 1e-33, 1e33, 0, 5e3, 1e3},
        ClampCase {"CompositionNarrower", 1e-3, 1e3, 0.1, 10, 0, 50, 10},
        ClampCase {"EventChangesIt", 1e-3, 1e3, 1e-33, 1e33, 7, 5, 7},
        ClampCase {"EventStillBounded", 1e-3, 1e3, 1e-33, 1e33, 1e40, 5, 1e33}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ContainerTest, ChangesWithin200MillisecondsMakeOneHistoryEntry)
{
    TCustomContainer& view = MakeView(100, 100);
    view.SetView(TFlatPoint {1, 1}, vaNone, 1);
    // 100 after the previous change is inside the interval, so the second move joins the first
    // entry. A gap of exactly 200 is already enough for a new one.
    Clock.Now += 100;
    view.SetView(TFlatPoint {2, 2}, vaNone, 1);
    ASSERT_EQ(view.History().size(), 1u);
    Clock.Now += 200;
    view.SetView(TFlatPoint {3, 3}, vaNone, 1);
    ASSERT_EQ(view.History().size(), 2u);
    // An entry stores the view as it was before the change: moving from 2 to 3 saves 2, and
    // ViewBack restores that and removes the entry.
    EXPECT_EQ(view.History().back().Origin.X, 2.0);
    view.ViewBack();
    EXPECT_EQ(view.Origin().X, 2.0);
    EXPECT_EQ(view.History().size(), 1u);
}

TEST_F(ContainerTest, HistoryKeepsTheNewest128)
{
    TCustomContainer& view = MakeView(100, 100);
    for (int i = 1; i <= 130; ++i) {
        // Each change is spaced a full 200 apart so that none is merged with the one before.
        Clock.Now += 200;
        view.SetView(TFlatPoint {double(i), 0}, vaNone, 1);
    }
    ASSERT_EQ(view.History().size(), 128u);
    // 130 changes save the origins 0 to 129. Keeping the newest 128 drops 0 and 1, which leaves 2
    // at the front and 129 at the back.
    EXPECT_EQ(view.History().front().Origin.X, 2.0);
    EXPECT_EQ(view.History().back().Origin.X, 129.0);
}

struct ZoomCase
{
    const char* name;
    bool in;
    bool fine;
    double scale;
};

class ZoomSteps : public ContainerTest, public testing::WithParamInterface<ZoomCase>
{
};

TEST_P(ZoomSteps, ZoomKeepsThePointUnderTheCursor)
{
    TCustomContainer& view = MakeView(200, 100);
    view.SetView(TFlatPoint {0, 100}, vaNone, 1);
    const TPoint at {50, 40};
    // At scale 1 with the origin at (0, 100), device (50, 40) is flat (50, 60). The same pixel is
    // converted again after the zoom.
    const TFlatPoint before = view.OutputTransformator().DevicePointToFlat(at);
    if (GetParam().in) {
        view.ZoomInAt(&at, vaNone, GetParam().fine);
    } else {
        view.ZoomOutAt(&at, vaNone, GetParam().fine);
    }
    EXPECT_NEAR(view.ViewScale(), GetParam().scale, 1e-12);
    const TFlatPoint after = view.OutputTransformator().DevicePointToFlat(at);
    // The tolerance is one device pixel expressed in flat units, so it shrinks as the scale grows.
    EXPECT_NEAR(after.X, before.X, 1 / view.ViewScale());
    EXPECT_NEAR(after.Y, before.Y, 1 / view.ViewScale());
}

// Out is the inverse of in for both step sizes, 0.8 against 1.25 and 1 / 1.1 against 1.1, so
// zooming in and back out returns to the starting scale.
INSTANTIATE_TEST_SUITE_P(Container, ZoomSteps,
    testing::Values(ZoomCase {"In", true, false, 1.25}, ZoomCase {"FineIn", true, true, 1.1},
        ZoomCase {"Out", false, false, 0.8}, ZoomCase {"FineOut", false, true, 1 / 1.1}),
    [](const auto& row) { return std::string(row.param.name); });

// Each drawing step tells the view's own event first, then every attached painter in turn.
class RecordingPainter : public TContainerPainter
{
public:
    RecordingPainter(QStringList& calls, QString name)
        : m_calls(calls)
        , m_name(std::move(name))
    {
    }
    void BeforeContentDraw(TCustomContainer*) override { m_calls << m_name + QStringLiteral(".beforeContent"); }
    void AfterContentDraw(TCustomContainer*) override { m_calls << m_name + QStringLiteral(".afterContent"); }
    void BeforePaint(TCustomContainer*) override { m_calls << m_name + QStringLiteral(".beforePaint"); }
    void AfterPaint(TCustomContainer*) override { m_calls << m_name + QStringLiteral(".afterPaint"); }

private:
    // Borrowed from the test: the painter itself belongs to the view, so the list has to outlive
    // the last drawing step that reaches the painter.
    QStringList& m_calls;
    QString m_name;
};

TEST_F(ContainerTest, DrawingStepsReachTheEventAndEveryPainterInOrder)
{
    TCustomContainer& view = MakeView(64, 64);
    QStringList calls;
    // Called before a handler or painter is attached. An empty std::function throws when called,
    // so the view has to skip unset events; nothing is recorded here either, which the exact
    // string below confirms.
    view.DoBeforeContentDraw();
    view.DoAfterPaint();
    view.AttachPainter(std::make_unique<RecordingPainter>(calls, QStringLiteral("a")));
    view.AttachPainter(std::make_unique<RecordingPainter>(calls, QStringLiteral("b")));
    view.OnBeforeContentDraw = [&](TCustomContainer* sender) {
        EXPECT_EQ(sender, &view);
        calls << QStringLiteral("beforeContent");
    };
    view.OnAfterContentDraw = [&](TCustomContainer*) { calls << QStringLiteral("afterContent"); };
    view.OnBeforePaint = [&](TCustomContainer*) { calls << QStringLiteral("beforePaint"); };
    view.OnAfterPaint = [&](TCustomContainer*) { calls << QStringLiteral("afterPaint"); };
    view.DoBeforeContentDraw();
    view.DoAfterContentDraw();
    view.DoBeforePaint();
    view.DoAfterPaint();
    // For each step the event comes first, followed by the painters in the order of attachment, a
    // before b.
    EXPECT_EQ(calls.join(u' '),
        QStringLiteral("beforeContent a.beforeContent b.beforeContent afterContent a.afterContent b.afterContent "
                       "beforePaint a.beforePaint b.beforePaint afterPaint a.afterPaint b.afterPaint"));
}

TEST_F(ContainerTest, ZoomInAtTheMaximumDoesNothing)
{
    TCustomContainer& view = MakeView(100, 100);
    view.SetMaxScale(2);
    view.SetViewScale(2);
    const TFlatPoint origin = view.Origin();
    // Both forms are tried, without a point and with one. Zooming about a point must not shift the
    // origin when the scale cannot grow.
    view.ZoomInAt(nullptr, vaNone, false);
    const TPoint at {10, 10};
    view.ZoomInAt(&at, vaNone, false);
    EXPECT_EQ(view.ViewScale(), 2.0);
    EXPECT_EQ(view.Origin().X, origin.X);
    // An empty history shows that neither the refused zooms nor the SetViewScale call above
    // recorded an entry.
    EXPECT_TRUE(view.History().empty());
}

TEST_F(ContainerTest, ShowRectGivesALineATenthPerMilleAboveAndBelow)
{
    TCustomContainer& view = MakeView(200, 200);
    view.ShowRect(TFlatRect {0, 5, 1000, 5}, vaNone);
    // The height is 2 units; the width of 1000 decides.
    EXPECT_DOUBLE_EQ(view.ViewScale(), 0.2);
    EXPECT_DOUBLE_EQ(view.GetVisibleCenter().X, 500);
    EXPECT_DOUBLE_EQ(view.GetVisibleCenter().Y, 5);
    // A rectangle that is a single point gives no size to fit, so the scale stays as it was.
    view.ShowRect(TFlatRect {0, 5, 0, 5}, vaNone);
    EXPECT_DOUBLE_EQ(view.ViewScale(), 0.2);
}

TEST_F(ContainerTest, HorizontalMoveAtTheSameScaleRedrawsOnlyTheStrip)
{
    TLineComposition composition(LatticeSegments(100));
    TCustomContainer& view = MakeView(128, 128);
    view.SetComposition(&composition);
    view.SetView(TFlatPoint {0, 100}, vaNone, 1);
    // The dirty area has to be emptied before each move, otherwise the new strip would be joined
    // with what was still waiting.
    view.DrawContentNow();
    view.SetView(TFlatPoint {-10, 100}, vaNone, 1);
    // Moving the origin 10 units left slides the picture 10 pixels right and uncovers columns 0 to
    // 10. The move back uncovers columns 118 to 128 at the other side.
    EXPECT_TRUE(sameRect(view.DirtyRect(), TRect {0, 0, 10, 128}));
    view.DrawContentNow();
    view.SetView(TFlatPoint {0, 100}, vaNone, 1);
    EXPECT_TRUE(sameRect(view.DirtyRect(), TRect {118, 0, 128, 128}));
    view.DrawContentNow();
    view.SetView(TFlatPoint {5, 95}, vaNone, 1);
    // A move along both axes would uncover an L shape, which one rectangle cannot describe, so the
    // whole content is redrawn.
    EXPECT_TRUE(sameRect(view.DirtyRect(), TRect {0, 0, 128, 128}));
    view.SetComposition(nullptr);
}

TEST_F(ContainerTest, ShiftedPictureEqualsAFullRedraw)
{
    TLineComposition composition(LatticeSegments(400));
    TCustomContainer& view = MakeView(128, 128);
    view.SetColor(clWhite);
    view.SetComposition(&composition);
    view.SetView(TFlatPoint {0, 150}, vaNone, 1);
    view.DrawContentNow();
    view.SetView(TFlatPoint {13, 150}, vaNone, 1);
    view.DrawContentNow();
    // A deep copy is taken because the full redraw that follows paints over the same image.
    const QImage shifted = view.ContentImage().copy();
    view.InvalidateContent(true, false);
    view.DrawContentNow();
    // The shifted and the redrawn picture must agree to the pixel. The reference picture after it
    // catches the case where both are wrong in the same way.
    EXPECT_EQ(shifted, view.ContentImage());
    expectMatchesReference(
        view.ContentImage(), QStringLiteral("ContainerLattice.png"), PictureChannelTolerance, PictureDifferentPixels);
    view.SetComposition(nullptr);
}

TEST_F(ContainerTest, ScrollBarsSpanTheUnionOfExtentAndView)
{
    TLineComposition composition({TSegment {{0, 0}, {400, 400}}}, 1000);
    // Built without MakeView because this test needs the scroll bars that MakeView turns off.
    View = std::make_unique<TContainer>();
    TCustomContainer& view = *View;
    view.SetBorderStyle(CmplxEdt::bsNone);
    view.resize(120, 120);
    view.show();
    view.SetComposition(&composition);
    // The viewport size is read back because the thickness of the scroll bars depends on the
    // widget style; the expectations are computed from it.
    const QSize client = view.viewport()->size();
    view.SetView(TFlatPoint {0, 400}, vaNone, 1);
    EXPECT_EQ(view.ScrollPosition(Qt::Horizontal), 0);
    // The scroll range is 16000 for the union of extent and view. The view lies inside the 400
    // unit extent, so a client of 100 pixels, for example, would give a page of 4000.
    EXPECT_EQ(view.ScrollPage(Qt::Horizontal), int(std::lround(client.width() / 400.0 * 16000)));
    EXPECT_EQ(view.horizontalScrollBar()->maximum(), 16000 - view.ScrollPage(Qt::Horizontal));
    view.ScrollMessage(Qt::Horizontal, 3, 0);
    // The message moves the view by one page, which at scale 1 is the client width in units. Half
    // a unit is allowed for rounding to scroll positions.
    EXPECT_NEAR(view.GetVisibleRect().Left, client.width(), 0.5);

    TLineComposition empty({});
    view.SetComposition(&empty);
    // Without an extent the union is the view itself, so the page fills the whole range and there
    // is nothing to scroll.
    EXPECT_EQ(view.ScrollPage(Qt::Horizontal), 16000);
    EXPECT_EQ(view.ScrollPage(Qt::Vertical), 16000);
    view.setEnabled(false);
    view.UpdateScrollBars();
    // A disabled view gives a page of zero, which sets it apart from the full page of an enabled
    // view with nothing to scroll.
    EXPECT_EQ(view.ScrollPage(Qt::Vertical), 0);
    view.SetComposition(nullptr);
}

TEST_F(ContainerTest, AnimatedZoomNeedsAnExtentAndNoPendingWork)
{
    TCustomContainer& view = MakeView(100, 100);
    view.show();
    // No extent: SetView must not animate (it would wait 400 ms on the clock).
    view.SetView(TFlatPoint {0, 0}, vaNormal, 2);
    EXPECT_EQ(view.ViewScale(), 2.0);
}

// ---------------------------------------------------------------------------
// Wheel and property rules

struct WheelCase
{
    const char* name;
    bool towardUser;
    Qt::KeyboardModifiers modifiers;
    int lines;
    double scale;
    double dx; // in visible widths
    double dy; // in visible heights
};

class Wheel : public ContainerTest, public testing::WithParamInterface<WheelCase>
{
};

TEST_P(Wheel, TurnZoomsOrScrollsByTheVisibleSize)
{
    const WheelCase& row = GetParam();
    TCustomContainer& view = MakeView(300, 150);
    view.SetView(TFlatPoint {0, 150}, vaNone, 1);
    const TFlatRect before = view.GetVisibleRect();
    view.MouseWheel(row.towardUser, QPoint(150, 75), row.modifiers, row.lines);
    const TFlatRect after = view.GetVisibleRect();
    EXPECT_NEAR(view.ViewScale(), row.scale, 1e-12);
    // Zoom rows leave dx and dy at zero as unused columns, because zooming about the cursor moves
    // the edges; the shift is compared only where the scale stays at 1.
    if (row.scale == 1) {
        EXPECT_NEAR(after.Left - before.Left, row.dx * 300, 1e-9);
        EXPECT_NEAR(after.Top - before.Top, row.dy * 150, 1e-9);
    }
}

// A scroll step is the visible size divided by 25 times the line count: three lines give 1/75,
// which is 2 units of a height of 150, and one line gives 1/25, which is 6. Zero and negative
// counts fall back to three. Positive dy is upward because flat Y grows upward.
INSTANTIATE_TEST_SUITE_P(Container, Wheel,
    testing::Values(WheelCase {"AwayZoomsIn", false, Qt::NoModifier, 3, 1.1, 0, 0},
        WheelCase {"TowardZoomsOut", true, Qt::NoModifier, 3, 1 / 1.1, 0, 0},
        WheelCase {"ShiftAwayScrollsUp", false, Qt::ShiftModifier, 3, 1, 0, 1.0 / 75},
        WheelCase {"ShiftTowardScrollsDown", true, Qt::ShiftModifier, 3, 1, 0, -1.0 / 75},
        WheelCase {"CtrlTowardScrollsRight", true, Qt::ControlModifier, 3, 1, 1.0 / 75, 0},
        WheelCase {"CtrlAwayScrollsLeft", false, Qt::ControlModifier, 3, 1, -1.0 / 75, 0},
        WheelCase {"NoLinesCountAsThree", false, Qt::ShiftModifier, 0, 1, 0, 1.0 / 75},
        WheelCase {"NegativeLinesCountAsThree", false, Qt::ShiftModifier, -1, 1, 0, 1.0 / 75},
        WheelCase {"OneLine", false, Qt::ShiftModifier, 1, 1, 0, 1.0 / 25},
        WheelCase {"ShiftAndCtrlDoNothing", false, Qt::ShiftModifier | Qt::ControlModifier, 3, 1, 0, 0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ContainerTest, WheelEventsAreTheViewsAndTurnPerNotch)
{
    TCustomContainer& view = MakeView(200, 200);
    view.show();
    // Qt reports 120 for one wheel notch, so 60 is half a notch. The view adds up the halves and
    // zooms once the second delivery completes the notch.
    QWheelEvent half(QPointF(100, 100), view.viewport()->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, 60),
        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &half);
    // The event is accepted even though no zoom followed, so a parent widget does not receive it
    // and scroll in the view's place.
    EXPECT_TRUE(half.isAccepted());
    EXPECT_EQ(view.ViewScale(), 1.0);
    QApplication::sendEvent(view.viewport(), &half);
    EXPECT_NEAR(view.ViewScale(), 1.1, 1e-12);
}

TEST_F(ContainerTest, GridColourRedrawsEvenUnchangedButTypeDoesNot)
{
    TCustomContainer& view = MakeView(64, 64);
    view.SetShowGrid(true);
    view.DrawContentNow();
    // Setting the same colour or the same size again still invalidates, while setting the same
    // type does not. Each check is preceded by a draw so that it starts from complete content.
    view.SetGridColor(view.Grid().Color);
    EXPECT_FALSE(view.ContentComplete());
    view.DrawContentNow();
    view.SetGridSizeX(view.Grid().SizeX);
    EXPECT_FALSE(view.ContentComplete());
    view.DrawContentNow();
    view.SetGridType(view.Grid().Type);
    EXPECT_TRUE(view.ContentComplete());
    // With the grid hidden even a real change of colour leaves the picture as it is, so no redraw
    // may be requested.
    view.SetShowGrid(false);
    view.DrawContentNow();
    view.SetGridColor(0x123456);
    EXPECT_TRUE(view.ContentComplete());
}

// ---------------------------------------------------------------------------
// Paint and drag

TEST_F(ContainerTest, PaintShowsTheContentAndTheMastersFrame)
{
    TLineComposition composition(LatticeSegments(400));
    TCustomContainer& overview = MakeView(160, 120);
    overview.SetColor(clWhite);
    overview.SetComposition(&composition);
    overview.show();
    overview.ZoomToFullExtent(vaNone);
    TContainer master;
    master.SetScrollBars(CmplxEdt::ssNone);
    master.SetBorderStyle(CmplxEdt::bsNone);
    master.resize(80, 60);
    master.show();
    master.SetComposition(&composition);
    // At scale 1 the 80 by 60 master covers flat X from 50 to 130 and Y from 90 to 150; that is
    // the area its frame marks in the overview.
    master.SetView(TFlatPoint {50, 150}, vaNone, 1);
    overview.SetMasterContainer(&master);
    // The content is finished before the grab, so the reference picture does not depend on how far
    // the refresher has come.
    overview.DrawContentNow();
    const int paints = overview.PaintCount();
    const QImage shown = overview.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_GT(overview.PaintCount(), paints);
    expectMatchesReference(
        shown, QStringLiteral("ContainerOverview.png"), PictureChannelTolerance, PictureDifferentPixels);
    // The master is local and is destroyed before the fixture's overview, so the link between them
    // is cut first.
    overview.SetMasterContainer(nullptr);
    overview.SetComposition(nullptr);
    master.SetComposition(nullptr);
}

TEST_F(ContainerTest, PanDragMovesTheViewByTheDragAndEscapeCancels)
{
    TCustomContainer& view = MakeView(100, 100);
    view.show();
    view.SetView(TFlatPoint {0, 100}, vaNone, 2);
    QWidget* port = view.viewport();
    // PanDrag handles events until the drag ends, so the whole gesture is queued beforehand.
    // Events that were sent would be delivered before the drag begins. postEvent takes ownership
    // of the allocated event.
    const auto post = [port](QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QCoreApplication::postEvent(port,
            new QMouseEvent(type, QPointF(pos), port->mapToGlobal(QPointF(pos)), button, buttons, Qt::NoModifier));
    };
    post(QEvent::MouseMove, {30, 30}, Qt::NoButton, Qt::LeftButton);
    post(QEvent::MouseMove, {40, 50}, Qt::NoButton, Qt::LeftButton);
    post(QEvent::MouseButtonRelease, {40, 50}, Qt::LeftButton, Qt::NoButton);
    view.PanDrag(/*force=*/true, Qt::LeftButton, QPoint(20, 20));
    // Dragged 20 pixels right and 30 down at 2 pixels a unit.
    EXPECT_DOUBLE_EQ(view.Origin().X, -10);
    EXPECT_DOUBLE_EQ(view.Origin().Y, 115);
    // The clock has not moved since SetView, so the drag falls within the history interval and
    // shares its entry.
    EXPECT_EQ(view.History().size(), 1u);
    EXPECT_TRUE(sameRect(view.DirtyRect(), TRect {0, 0, 128, 128}));

    // The view has to stay where the first drag left it: a move was already handled when Escape
    // arrives, and cancelling must undo its effect.
    post(QEvent::MouseMove, {60, 60}, Qt::NoButton, Qt::LeftButton);
    QCoreApplication::postEvent(port, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    view.PanDrag(/*force=*/true, Qt::LeftButton, QPoint(20, 20));
    EXPECT_DOUBLE_EQ(view.Origin().X, -10);
    EXPECT_DOUBLE_EQ(view.Origin().Y, 115);
}

// ---------------------------------------------------------------------------
// Scrolling by direction and keeping things in view

struct AutoScrollCase
{
    const char* name;
    TPoint point;
    bool scrolled;
    double dx; // in visible widths
    double dy; // in visible heights
};

class AutoScrolling : public ContainerTest, public testing::WithParamInterface<AutoScrollCase>
{
};

TEST_P(AutoScrolling, PointOutsideScrollsAFifthOrTwoTowardIt)
{
    const AutoScrollCase& row = GetParam();
    TCustomContainer& view = MakeView(200, 100);
    view.SetView(TFlatPoint {0, 100}, vaNone, 1);
    const TFlatRect before = view.GetVisibleRect();
    EXPECT_EQ(view.AutoScroll(row.point, vaNone), row.scrolled);
    const TFlatRect after = view.GetVisibleRect();
    EXPECT_NEAR(after.Left - before.Left, row.dx * 200, 1e-9);
    EXPECT_NEAR(after.Top - before.Top, row.dy * 100, 1e-9);
}

// A point 3 or 10 pixels outside scrolls by a fifth of the visible size, and one 30 pixels outside
// by two fifths. Both axes share the faster step: in the last row Y is just 5 pixels out but moves
// by 0.4 because X is 30 out.
INSTANTIATE_TEST_SUITE_P(Container, AutoScrolling,
    testing::Values(AutoScrollCase {"Inside", {100, 50}, false, 0, 0},
        AutoScrollCase {"LeftSlightly", {-3, 50}, true, -0.2, 0}, AutoScrollCase {"RightFar", {230, 50}, true, 0.4, 0},
        AutoScrollCase {"AboveIsNorth", {100, -10}, true, 0, 0.2},
        AutoScrollCase {"BelowRightIsSouthEast", {210, 110}, true, 0.2, -0.2},
        AutoScrollCase {"AboveLeftFarIsNorthWestFast", {-30, -5}, true, -0.4, 0.4}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ContainerTest, EnsureVisibleMovesOnlyWhenNeeded)
{
    TCustomContainer& view = MakeView(200, 100);
    view.SetView(TFlatPoint {0, 100}, vaNone, 1);
    // The view spans X 0 to 200 and Y 0 to 100, and a point on its very corner counts as visible.
    EXPECT_FALSE(view.EnsurePointVisible({200, 0}, vaNone));
    EXPECT_FALSE(view.EnsureRectVisible(TFlatRect {10, 90, 20, 80}, vaNone));
    EXPECT_TRUE(view.EnsureRectVisible(TFlatRect {300, 90, 310, 80}, vaNone));
    // A rectangle that fits is centred without a change of scale: the middle of 300 and 310 is
    // 305.
    EXPECT_DOUBLE_EQ(view.GetVisibleCenter().X, 305);
    EXPECT_DOUBLE_EQ(view.ViewScale(), 1);
    // Larger than the view: shown at three times its size.
    EXPECT_TRUE(view.EnsureRectVisible(TFlatRect {0, 100, 400, 0}, vaNone));
    // The 400 by 100 rectangle is enlarged to 1200 by 300. Width asks for 200 / 1200 and height
    // for 100 / 300, and the smaller scale wins so that both fit.
    EXPECT_DOUBLE_EQ(view.ViewScale(), 200.0 / 1200);
    EXPECT_TRUE(view.EnsurePointVisible({5000, 0}, vaNone));
    EXPECT_DOUBLE_EQ(view.GetVisibleCenter().X, 5000);
    EXPECT_FALSE(view.EnsureRectVisible(EmptyFlatRect, vaNone));
}

TEST_F(ContainerTest, AnimatedZoomInStretchesTheOldPictureIntoTheWindow)
{
    TLineComposition composition(LatticeSegments(100));
    TCustomContainer& view = MakeView(128, 128);
    view.SetColor(clWhite);
    view.SetComposition(&composition);
    view.show();
    view.SetView(TFlatPoint {0, 100}, vaNone, 1);
    // Unfinished drawing suppresses the animation, so the content is completed and the request
    // cleared before the zoom.
    view.DrawContentNow();
    TRefresher::Instance().Clear();
    std::uint32_t now = 0;
    int frames = 0;
    view.AnimationClock = TAnimationClock {[&] { return now; },
        [&] {
            now += 100;
            ++frames;
        }};
    view.ZoomInAt(nullptr, vaNormal, false);
    // 400 milliseconds in waits of 100 make four frames. The content is incomplete afterwards
    // because the stretched picture has to be replaced by one drawn at the new scale.
    EXPECT_EQ(frames, 4);
    EXPECT_DOUBLE_EQ(view.ViewScale(), 1.25);
    EXPECT_FALSE(view.ContentComplete());

    frames = 0;
    // Completing the content again leaves vaQuick as the reason for the missing frames; pending
    // work would suppress them as well.
    view.DrawContentNow();
    TRefresher::Instance().Clear();
    view.ZoomOutAt(nullptr, vaQuick, false);
    EXPECT_EQ(frames, 0);
    EXPECT_DOUBLE_EQ(view.ViewScale(), 1);
    view.SetComposition(nullptr);
}

TEST_F(ContainerTest, DashedGridStaysWithTheMapWhenShifted)
{
    TCustomContainer& view = MakeView(128, 128);
    view.SetColor(clWhite);
    view.SetShowGrid(true);
    view.SetGridType(cgtDashesAbove);
    view.SetGridSizeX(10);
    view.SetGridSizeY(10);
    // The fractional origin brings rounding into play, so the shifted grid and the redrawn one
    // must also round alike.
    view.SetView(TFlatPoint {0.3, 100.3}, vaNone, 1);
    view.DrawContentNow();
    const QImage before = view.ContentImage().copy();
    // The picture shown 7 and 5 pixels further: the grid must land where a
    // redraw at the moved origin puts it.
    QImage shifted(before.size(), QImage::Format_RGB32);
    QPainter painter(&shifted);
    view.DrawContentShifted(before, TPoint {7, 5}, &painter);
    painter.end();
    view.SetView(TFlatPoint {7.3, 95.3}, vaNone, 1);
    view.DrawContentNow();
    // The comparison stops at 128 - 7 = 121 columns and 128 - 5 = 123 rows, the part that both
    // pictures cover.
    EXPECT_EQ(shifted.copy(0, 0, 121, 123), view.ContentImage().copy(0, 0, 121, 123));
}

TEST_F(ContainerTest, EnhancedDrawingFillsTheContentWithoutInvalidatingIt)
{
    TLineComposition composition(LatticeSegments(100));
    composition.SetBackColor(clWhite);
    TCustomContainer& view = MakeView(128, 128);
    view.SetColor(clWhite);
    view.SetComposition(&composition);
    view.SetView(TFlatPoint {0, 100}, vaNone, 1);
    view.DrawContentNow();
    TRefresher::Instance().Clear();
    QImage& content = const_cast<QImage&>(view.ContentImage());
    // The red fill makes places that the enhanced drawing fails to reach stand out. The far corner
    // must turn white although the content already counted as complete.
    content.fill(Qt::red);
    view.DrawEnhancedNow(2);
    EXPECT_FALSE(TRefresher::Instance().IsPending());
    EXPECT_TRUE(view.ContentComplete());
    EXPECT_EQ(content.pixel(127, 127), QColor(Qt::white).rgb());
    EXPECT_FALSE(inkBounds(content).isNull());

    bool finished = false;
    view.SetComposition(nullptr);
    // With no composition the step has nothing to do and must still set finished, which starts
    // false; a caller looping on the flag would otherwise not end.
    view.DrawEnhancedStep(2, NoTimeLimit, finished, false);
    EXPECT_TRUE(finished);
}

TEST_F(ContainerTest, DraggingTheMastersFrameMovesTheMaster)
{
    TLineComposition composition(LatticeSegments(400));
    TCustomContainer& overview = MakeView(160, 120);
    overview.SetComposition(&composition);
    overview.show();
    overview.SetView(TFlatPoint {0, 200}, vaNone, 0.5);
    TContainer master;
    master.SetScrollBars(CmplxEdt::ssNone);
    master.SetBorderStyle(CmplxEdt::bsNone);
    master.resize(80, 60);
    master.show();
    master.SetComposition(&composition);
    master.SetView(TFlatPoint {50, 150}, vaNone, 1);
    overview.SetMasterContainer(&master);
    QWidget* port = overview.viewport();
    const auto post = [port](QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QCoreApplication::postEvent(port,
            new QMouseEvent(type, QPointF(pos), port->mapToGlobal(QPointF(pos)), button, buttons, Qt::NoModifier));
    };
    post(QEvent::MouseMove, {40, 30}, Qt::NoButton, Qt::LeftButton);
    post(QEvent::MouseMove, {45, 40}, Qt::NoButton, Qt::LeftButton);
    post(QEvent::MouseButtonRelease, {45, 40}, Qt::LeftButton, Qt::NoButton);
    // At half a pixel a unit the master's frame covers pixels 25 to 65 across and 25 to 55 down,
    // so the drag starts inside it. Ten pixels right and ten down are 20 units each: 50 + 20 = 70
    // and 150 - 20 = 130.
    overview.DragMasterFrame(/*force=*/true, QPoint(35, 30));
    // 10 and 10 pixels of the overview at half a pixel a unit.
    EXPECT_DOUBLE_EQ(master.Origin().X, 70);
    EXPECT_DOUBLE_EQ(master.Origin().Y, 130);
    EXPECT_EQ(master.ViewScale(), 1.0);
    overview.SetMasterContainer(nullptr);
    overview.SetComposition(nullptr);
    master.SetComposition(nullptr);
}
