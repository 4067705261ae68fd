/*
 * Drives a shown TLayeredContainer through its current-layer rules and its mouse-driven
 * transformation, then checks the state, events and pixels that result. The base fixture builds a
 * 200 by 200 white view whose flat coordinates are the device ones with y turned over, and the
 * test bodies attach compositions of their own. TransformTest adds a way to feed TrackTransform,
 * which runs its own event loop: input is queued on a zero timer before the call, and the outcome
 * lands in fixture members. Transform repeats that procedure over a table of drags with matrices
 * worked out by hand.
 */
#include "LayerFixture.h"

#include "sx/base/FileClients.h"
#include "sx/base/FileManager.h"
#include "sx/compositions/LayeredContainers.h"
#include "sx/compositions/Refreshers.h"
#include "sx/compositions/tests/ContainerFixture.h"
#include "sx/controls/ColUtils.h"
#include "tests/main/PictureCompare.h"

#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The outline is drawn without antialiasing: the pictures match exactly but
// for a few end pixels of the dotted pattern.
constexpr int OutlineChannelTolerance = 8;
constexpr int OutlineDifferentPixels = 4;
// Scale factors such as 1.2 have no exact binary form, so matrix elements are compared within this
// distance and not for equality.
constexpr double MatrixTolerance = 1e-9;

class LayeredContainerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The refresher is destroyed before the view is built and again after the view is gone, so
        // that no refresher state passes from one test to the next.
        TRefresher::Destroy();
        View = std::make_unique<TLayeredContainer>();
        View->SetScrollBars(CmplxEdt::ssNone);
        View->SetBorderStyle(CmplxEdt::bsNone);
        View->SetColor(clWhite);
        View->resize(200, 200);
        // The viewport gets the full 200 by 200 explicitly, because the mouse positions in the
        // tests are viewport pixels. ResizeContent follows so that the content takes up the new
        // size before the view is shown.
        View->viewport()->resize(200, 200);
        View->ResizeContent();
        View->show();
        // Flat (x, 200 - y) at the device point (x, y).
        View->SetView(TFlatPoint {0, 200}, vaNone, 1);
    }
    void TearDown() override
    {
        // Compositions are locals of the test bodies and are already destroyed when this runs, so
        // the view outlives the composition it was showing. The view goes before the refresher.
        View->SetComposition(nullptr);
        View.reset();
        TRefresher::Destroy();
    }

    // Mouse and key events are sent here and pictures are grabbed from here, so device points need
    // no offset for the outer widget.
    QWidget* port() const { return View->viewport(); }

    // As a member it exists before SetUp and until after TearDown, which covers the lifetime of
    // the view and of the layers made in a test body.
    FixtureLayerClasses Classes;
    std::unique_ptr<TLayeredContainer> View;
};

// ---------------------------------------------------------------------------
// Current layer

TEST_F(LayeredContainerTest, CurrentLayerIsTheActivePagesAndChangesWithEventsInOrder)
{
    TLayeredComposition composition;
    TRectTableLayer* a = addRectLayer(composition, QStringLiteral("A"));
    TRectTableLayer* b = addRectLayer(composition, QStringLiteral("B"));
    // The page is given its current layer before the view sees the composition, so the view can
    // only have learned of it from the page.
    composition.GetActivePage()->SetCurrentLayer(a);
    View->SetComposition(&composition);
    ASSERT_EQ(View->GetCurrentLayer(), a);
    QStringList log;
    // A null layer is written as "-", which keeps the log readable when there is no old or new
    // layer.
    auto name = [](TCompositionLayer* layer) { return layer ? layer->Caption() : QStringLiteral("-"); };
    View->OnCurrentLayerChanging = [&](TLayeredContainer*, TCompositionLayer* o, TCompositionLayer* n) {
        log << QStringLiteral("changing %1>%2 now %3").arg(name(o), name(n), name(View->GetCurrentLayer()));
    };
    View->OnCurrentLayerChange = [&](TLayeredContainer*, TCompositionLayer* o, TCompositionLayer* n) {
        log << QStringLiteral("change %1>%2 now %3").arg(name(o), name(n), name(View->GetCurrentLayer()));
    };
    // The first call logs two entries: during "changing" the view still answers A, during "change"
    // it already answers B. The second call asks for the layer that is already current and must
    // add nothing, so the log stays at two.
    View->SetCurrentLayer(b);
    View->SetCurrentLayer(b);
    EXPECT_EQ(log, (QStringList {"changing A>B now A", "change A>B now B"}));
    EXPECT_EQ(View->CurrentLayer(), b);
    // The layered composition finds this view as its layered view.
    EXPECT_EQ(composition.FirstLayeredView(), static_cast<ILayeredCompositionView*>(View.get()));
}

TEST_F(LayeredContainerTest, PlainCompositionHasNoCurrentLayer)
{
    // A composition without layers leaves the layer-related queries with neutral answers: no
    // current layer, no input and no journal.
    TLineComposition composition(LatticeSegments(4));
    View->SetComposition(&composition);
    EXPECT_EQ(View->GetCurrentLayer(), nullptr);
    EXPECT_FALSE(View->CanInput());
    EXPECT_EQ(View->GetUndoJournal(), nullptr);
    bool fired = false;
    View->OnCurrentLayerChanging = [&](TLayeredContainer*, TCompositionLayer*, TCompositionLayer*) { fired = true; };
    // Null is already the current value, so this is no change and the event must stay silent.
    View->SetCurrentLayer(nullptr);
    EXPECT_FALSE(fired);
}

TEST_F(LayeredContainerTest, InputNeedsTheCurrentLayerShownAndUndoGoesToItsJournal)
{
    TLayeredComposition composition;
    TCompositionJournalOwner owner;
    composition.SetOwnerEvents(&owner);
    TRectTableLayer* a = addRectLayer(composition, QStringLiteral("A"));
    View->SetComposition(&composition);
    // Adding a layer does not make it current, so input is still refused here even though the
    // composition has one.
    EXPECT_FALSE(View->CanInput());
    View->SetCurrentLayer(a);
    EXPECT_TRUE(View->CanInput());
    EXPECT_EQ(View->GetUndoJournal(), a->GetUndoJournal());
    // Without this check the comparison above would also pass if both journals were null.
    EXPECT_NE(View->GetUndoJournal(), nullptr);
    // The layer stays current and is only hidden, which is enough to withdraw input.
    a->SetVisible(false);
    EXPECT_FALSE(View->CanInput());
}

TEST_F(LayeredContainerTest, ContentOverrideStandsInForTheContent)
{
    QImage other(64, 64, QImage::Format_RGB32);
    // Addresses are compared, not pixels: the getter must hand out the very image, with no copy in
    // between.
    EXPECT_EQ(&View->GetContentBitmap(), &View->ContentImage());
    View->ContentBitmapOverride = &other;
    EXPECT_EQ(&View->GetContentBitmap(), &other);
    // The override is a plain pointer to a local image, so it has to be cleared before the image
    // goes out of scope, as the view lives on until TearDown.
    View->ContentBitmapOverride = nullptr;
}

TEST_F(LayeredContainerTest, AppliedAssemblyReportsTheLayersChanged)
{
    TLayeredComposition composition;
    addRectLayer(composition, QStringLiteral("A"));
    View->SetComposition(&composition);
    std::vector<std::tuple<int, TCompositionLayer*, int>> reports;
    // The handler is in place before the assembly is added and captured. A single report at the
    // end therefore shows that those two steps are silent and only applying notifies.
    View->OnLayersChange = [&](TLayeredContainer*, int kind, TCompositionLayer* layer, int param) {
        reports.emplace_back(kind, layer, param);
    };
    TAssembly* assembly = composition.GetActivePage()->AddAssembly();
    assembly->Capture(0);
    assembly->Apply();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], std::make_tuple(0, static_cast<TCompositionLayer*>(nullptr), 0));
}

TEST_F(LayeredContainerTest, TheViewIsTheDrawingViewOnlyWhileItDraws)
{
    TLayeredComposition composition;
    addRectLayer(composition, QStringLiteral("A"), {ModelRect(10, 10, 50, 50)});
    View->SetComposition(&composition);
    ILayeredCompositionView* seen = nullptr;
    // The hook runs in the middle of drawing, the one moment at which DrawingView is expected to
    // be set. Its value is kept so that it can be checked after the draw has finished.
    composition.OnBeforeLayerDraw = [&](QObject*, TCompositionLayer*, QPainter&, TCoordinateTransformator&, bool&) {
        seen = composition.DrawingView;
    };
    // The content is invalidated first so that DrawContentNow has something to draw and the hook
    // is reached.
    View->InvalidateContent(true, false);
    View->DrawContentNow();
    EXPECT_EQ(seen, static_cast<ILayeredCompositionView*>(View.get()));
    EXPECT_EQ(composition.DrawingView, nullptr);
}

TEST_F(LayeredContainerTest, FileClientLayersAreThoseOfTheClientsFile)
{
    EXPECT_TRUE(GetFileClientLayers(nullptr).isEmpty());
    TLayeredComposition composition;
    TRectTableLayer* a = addRectLayer(composition, QStringLiteral("A"));
    addRectLayer(composition, QStringLiteral("B"));
    TRectTableLayer* c = addRectLayer(composition, QStringLiteral("C"));
    // Both clients carry the same FileType, so a lookup by type would return layers for either of
    // them. The expected lists show that the match is on the client object itself.
    TFileClient client(nullptr);
    client.FileType = 7;
    TFileClient other(nullptr);
    other.FileType = 7;
    a->FileClient = &client;
    c->FileClient = &client;
    EXPECT_EQ(GetFileClientLayers(&client), (QList<TCompositionLayer*> {a, c}));
    EXPECT_TRUE(GetFileClientLayers(&other).isEmpty());
    // The clients are declared after the composition and so are destroyed before it. Clearing the
    // pointers keeps the layers from referring to clients that no longer exist.
    a->FileClient = nullptr;
    c->FileClient = nullptr;
}

TEST(GeoComposition, StartsWithItsRanges)
{
    TGeoComposition composition;
    EXPECT_FALSE(composition.OtherPlanetableSystem);
    EXPECT_EQ(composition.FirstRange, std::make_pair(-3000.0, 20000.0));
    EXPECT_EQ(composition.SecondRange, std::make_pair(-12000.0, 26000.0));
    EXPECT_EQ(composition.PageCount(), 1);
}

// ---------------------------------------------------------------------------
// Interactive transformation
//
// The rectangle is flat (50, 50)-(150, 150): device (50, 50)-(150, 150) with
// the handles 7 pixels (stretch) and 14 pixels (rotate) outside.

const TFlatRect Area = TFlatRect {50, 150, 150, 50};

// Positions are viewport pixels. The button is released at the last move, or at the press point
// when there are no moves.
struct Drag
{
    QPoint press;
    QList<QPoint> moves;
    bool ctrlAtEnd = false;
};

class TransformTest : public LayeredContainerTest
{
protected:
    // Presses at the start, then queues the moves and the release for the
    // drag's own loop; true when the loop ran.
    bool track(const Drag& drag, bool moveAnywhere, bool invert = false)
    {
        // The press is delivered at once, since TrackTransform needs the button to be down already
        // when it is called. The rest of the input must wait for the drag's loop, hence the zero
        // timer: it is set before the call and fires once events are processed.
        QTest::mousePress(port(), Qt::LeftButton, Qt::NoModifier, drag.press);
        bool ran = false;
        QTimer::singleShot(0, port(), [this, &drag, &ran] {
            ran = true;
            for (const QPoint& p : drag.moves) {
                QTest::mouseMove(port(), p);
            }
            if (drag.ctrlAtEnd) {
                // Ctrl goes down where the mouse rests.
                QTest::keyPress(port(), Qt::Key_Control);
            }
            // Runs while the button is still down, so a picture grabbed here shows the view in
            // mid-drag.
            if (OnLastMove) {
                OnLastMove();
            }
            QTest::mouseRelease(
                port(), Qt::LeftButton, Qt::NoModifier, drag.moves.isEmpty() ? drag.press : drag.moves.last());
        });
        Result
            = View->TrackTransform(drag.press.x(), drag.press.y(), Area, invert, moveAnywhere, Matrix, Preview, Kind);
        // The queued lambda holds references to the locals of this function, so it must have run
        // before they go out of scope.
        if (!ran) {
            // The drag did not start: let the queued input go and lift the button.
            QCoreApplication::processEvents();
        }
        return ran;
    }

    bool Result = false;
    TTransformMatrix Matrix;
    // With 99 as the starting value, a tkNoTransform seen afterwards was written by the call and
    // not left over from initialisation.
    std::uint8_t Kind = 99;
    TLayeredContainer::TTransformPreview Preview;
    std::function<void()> OnLastMove;
};

// The elements follow the order of the initialiser lists: x' = M11*x + M12*y + Dx and y' = M21*x +
// M22*y + Dy, in flat coordinates with y pointing up.
void expectMatrix(const TTransformMatrix& m, const TTransformMatrix& expected)
{
    EXPECT_NEAR(m.M11, expected.M11, MatrixTolerance);
    EXPECT_NEAR(m.M12, expected.M12, MatrixTolerance);
    EXPECT_NEAR(m.Dx, expected.Dx, MatrixTolerance);
    EXPECT_NEAR(m.M21, expected.M21, MatrixTolerance);
    EXPECT_NEAR(m.M22, expected.M22, MatrixTolerance);
    EXPECT_NEAR(m.Dy, expected.Dy, MatrixTolerance);
}

struct TransformCase
{
    const char* name;
    Drag drag;
    bool moveAnywhere;
    bool result;
    std::uint8_t kind;
    TTransformMatrix matrix;
};

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring in a second Test base.
class Transform : public TransformTest, public testing::WithParamInterface<TransformCase>
{
};

} // namespace

TEST_P(Transform, DragGivesTheMapOfTheHandle)
{
    const TransformCase& row = GetParam();
    // The outcome is read from the members that track fills in.
    track(row.drag, row.moveAnywhere);
    EXPECT_EQ(Result, row.result);
    EXPECT_EQ(Kind, row.kind);
    expectMatrix(Matrix, row.matrix);
    EXPECT_FALSE(View->LeftButtonDown());
}

// TopEdge: the top goes from 150 to 170 while the bottom stays at 50, so the scale is 120/100 =
// 1.2 and Dy = 50 - 1.2*50 = -10. With Ctrl, x also scales about 100, giving Dx = 100 - 120 = -20.
// Corner: width 110 with left 50 fixed gives Dx = 50 - 55 = -5; height 130 with top 150 fixed
// gives Dy = 150 - 195 = -45. QuarterTurn: x' = 200 - y and y' = x leave (100, 100) in place. Row
// names become test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(LayeredContainer, Transform,
    testing::Values(
        // Top-middle handle 20 pixels up: only the top edge moves.
        TransformCase {
            "TopEdge", {{100, 43}, {{100, 33}, {100, 23}}}, false, true, tkMoveOrStretch, {1, 0, 0, 0, 1.2, -10}},
        // The same with Ctrl: both sides grow about the centre in proportion.
        TransformCase {"TopEdgeProportional", {{100, 43}, {{100, 23}}, true}, false, true, tkMoveOrStretch,
            {1.2, 0, -20, 0, 1.2, -10}},
        // Bottom-right corner 10 right and 30 down: the left and top edges stay.
        TransformCase {"Corner", {{157, 157}, {{167, 187}}}, false, true, tkMoveOrStretch, {1.1, 0, -5, 0, 1.3, -45}},
        // Left handle dragged onto the right edge: no width left.
        TransformCase {"Collapsed", {{43, 100}, {{143, 100}}}, false, false, tkNoTransform, {}},
        // Rotation handle 9 dragged a quarter turn counter-clockwise about (100, 100).
        TransformCase {"QuarterTurn", {{164, 36}, {{120, 20}, {36, 36}}}, false, true, tkRotate, {0, -1, 200, 1, 0, 0}},
        // Away from every handle, moving from anywhere: a shift by the drag.
        TransformCase {"Move", {{100, 100}, {{130, 90}}}, true, true, tkMoveOrStretch, {1, 0, 30, 0, 1, 10}},
        // Released where it was pressed.
        TransformCase {"NoMove", {{100, 100}, {{130, 90}, {100, 100}}}, true, false, tkNoTransform, {}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(TransformTest, PressAwayFromTheHandlesDoesNothingWithoutMoveAnywhere)
{
    // The centre of the rectangle is away from the handles. No release is queued, so the call has
    // to return by itself without entering a drag. The paint count is taken after the press, so
    // that painting caused by the press is not counted.
    QTest::mousePress(port(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    const int paints = View->PaintCount();
    EXPECT_FALSE(View->TrackTransform(100, 100, Area, false, false, Matrix, nullptr, Kind));
    EXPECT_EQ(Kind, tkNoTransform);
    EXPECT_EQ(View->PaintCount(), paints);
    QTest::mouseRelease(port(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
}

TEST_F(TransformTest, NothingHappensUnlessTheButtonWentDownOnTheView)
{
    // The point is on the top handle and moving from anywhere is allowed, so the missing button
    // press is the only ground for refusal. The second call has the button down but an empty
    // rectangle, which has no size to scale.
    EXPECT_FALSE(View->TrackTransform(100, 43, Area, false, true, Matrix, nullptr, Kind));
    EXPECT_EQ(Kind, tkNoTransform);
    QTest::mousePress(port(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 43));
    EXPECT_FALSE(View->TrackTransform(100, 43, EmptyFlatRect, false, true, Matrix, nullptr, Kind));
    QTest::mouseRelease(port(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 43));
}

TEST_F(TransformTest, InvertMakesTheStretchProportionalWithoutCtrl)
{
    // The same drag as the TopEdgeProportional row, with invert standing in for Ctrl, so the same
    // matrix is expected.
    track(Drag {{100, 43}, {{100, 23}}}, false, /*invert=*/true);
    EXPECT_TRUE(Result);
    expectMatrix(Matrix, {1.2, 0, -20, 0, 1.2, -10});
}

TEST_F(TransformTest, EscapeAbortsAndRedrawsTheContent)
{
    QTest::mousePress(port(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 43));
    // The release comes after Escape so that the button does not remain pressed once the drag has
    // been aborted.
    QTimer::singleShot(0, port(), [this] {
        QTest::mouseMove(port(), QPoint(100, 20));
        QTest::keyClick(port(), Qt::Key_Escape);
        QTest::mouseRelease(port(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 20));
    });
    View->DrawContentNow();
    // The content must be complete beforehand, otherwise finding it incomplete after the abort
    // would prove nothing.
    ASSERT_TRUE(View->ContentComplete());
    // The abort leaves by exception, so there is no return value to look at. Kind is still written
    // before the exception gets out.
    EXPECT_THROW(View->TrackTransform(100, 43, Area, false, false, Matrix, nullptr, Kind), EAbort);
    EXPECT_EQ(Kind, tkNoTransform);
    EXPECT_FALSE(View->ContentComplete());
}

TEST_F(TransformTest, PreviewSeesEveryPositionAndMaySuppressTheOutline)
{
    QList<std::pair<int, double>> stages;
    // Called twice for each position, with stage 0 and then stage 1, both with the same matrix.
    // The canvas is passed by reference, and setting it to null suppresses the outline.
    Preview = [&](int stage, QPainter*& canvas, const TTransformMatrix& m) {
        stages.append({stage, m.Dx});
        canvas = nullptr;
    };
    QImage during;
    OnLastMove = [&] { during = port()->grab().toImage().convertToFormat(QImage::Format_RGB32); };
    track(Drag {{100, 100}, {{110, 100}, {120, 100}}}, true);
    // The press is at x = 100, so the moves to 110 and 120 give Dx of 10 and 20: shifts are
    // measured from the press, not from the previous move.
    EXPECT_EQ(stages, (QList<std::pair<int, double>> {{0, 10}, {1, 10}, {0, 20}, {1, 20}}));
    // No outline: the picture is the white content.
    EXPECT_TRUE(inkBounds(during).isNull());
}

TEST_F(TransformTest, OutlineIsInvertedOnTheViewWhileDragging)
{
    TLayeredComposition composition;
    TRectTableLayer* layer = addRectLayer(composition, QStringLiteral("A"), {ModelRect(40, 160, 100, 100)});
    layer->Color = 0xFF2060C0;
    View->SetComposition(&composition);
    // Draws the content before the first grab, so that "before" holds the finished layer and can
    // be compared with the view after the drag.
    View->DrawContentNow();
    const QImage before = port()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QImage during;
    OnLastMove = [&] { during = port()->grab().toImage().convertToFormat(QImage::Format_RGB32); };
    track(Drag {{164, 36}, {{150, 20}, {130, 10}}}, false);
    // Saved ahead of the comparison, so the picture is available for inspection even when the
    // comparison fails.
    during.save(outputPath(QStringLiteral("LayeredTrackTransform.png")));
    EXPECT_TRUE(Result);
    EXPECT_EQ(Kind, tkRotate);
    expectMatchesReference(
        during, QStringLiteral("LayeredTrackTransform.png"), OutlineChannelTolerance, OutlineDifferentPixels);
    // Afterwards the view shows its content again.
    View->DrawContentNow();
    const QImage after = port()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(after, before);
}
