/*
 * Drives the view's blocking input calls with synthetic mouse and keyboard events, and checks the
 * flat shapes they return or the exceptions they end with. An input call returns when its gesture
 * is over, so each gesture is queued with WhenWaiting before the call that consumes it. The view
 * is 200 by 150 at scale 1 with flat Y running up, so device y becomes 150 - y. The last tests
 * cover flashing, which draws in passes that cancel out and which input cuts short.
 */
#include "sx/compositions/ContainerInputs.h"
#include "sx/compositions/tests/TrackingFixture.h"
#include "sx/figures/ShapeMultiparts.h"
#include "sx/figures/ShapeMultipoints.h"

#include <QKeyEvent>

// ---------------------------------------------------------------------------
// Flat inputs

TEST_F(TrackingTest, SelectionRectangleReportsItsDirectionAndIsNormalised)
{
    // Both drags span the same rectangle, so the result must not depend on direction: device y 20
    // and 100 give top 130 and bottom 50 each time.
    for (const bool leftward : {false, true}) {
        const QPoint from = leftward ? QPoint(150, 20) : QPoint(20, 20);
        const QPoint to = leftward ? QPoint(20, 100) : QPoint(150, 100);
        WhenWaiting([&] { DragFromTo(Port, from, to); });
        // Starts as the opposite of the expected answer, so a call that leaves it unwritten fails.
        bool rightToLeft = !leftward;
        const TFlatRect r = View->InputSelectionRect(nullptr, &rightToLeft);
        EXPECT_EQ(rightToLeft, leftward);
        EXPECT_EQ(r.Left, 20);
        EXPECT_EQ(r.Right, 150);
        EXPECT_EQ(r.Top, 130);
        EXPECT_EQ(r.Bottom, 50);
    }
}

TEST_F(TrackingTest, AClickWhereADragWasNeededIsPointTracked)
{
    // A press and release without a drag ends the selection with EPointTracked. For the segment
    // and the circle, two clicks one pixel apart are still points and not a drag.
    WhenWaiting([this] { ClickAt(Port, {30, 30}); });
    EXPECT_THROW(View->InputSelectionRect(nullptr, nullptr), EPointTracked);
    WhenWaiting([this] {
        ClickAt(Port, {30, 30});
        ClickAt(Port, {31, 30});
    });
    EXPECT_THROW(View->InputSegmentShape(3, nullptr), EPointTracked);
    WhenWaiting([this] {
        ClickAt(Port, {30, 30});
        ClickAt(Port, {31, 30});
    });
    EXPECT_THROW(View->InputCircle(nullptr), EPointTracked);
}

TEST_F(TrackingTest, PointAskedForWhileAClickIsHandledIsThatClick)
{
    WhenWaiting([this] { ClickAt(Port, {30, 30}); });
    TFlatPoint point {0, 0};
    try {
        View->InputSelectionRect(nullptr, nullptr);
    } catch (const EPointTracked&) {
        // No second input runs: nothing is queued for it.
        point = View->InputPoint(nullptr);
    }
    EXPECT_EQ(point.X, 30);
    EXPECT_EQ(point.Y, 120);
}

TEST_F(TrackingTest, TooFewPointsAbortSilently)
{
    // Return finishes an input with the points given so far. Two are too few for a polygon and one
    // is too few for a polyline, and both end in EAbort.
    WhenWaiting([this] {
        ClickAt(Port, {10, 10});
        ClickAt(Port, {50, 10});
        QTest::keyClick(Port, Qt::Key_Return);
    });
    EXPECT_THROW(View->InputFilledPolygon(5, nullptr), EAbort);
    WhenWaiting([this] {
        ClickAt(Port, {10, 10});
        QTest::keyClick(Port, Qt::Key_Return);
    });
    EXPECT_THROW(View->InputPolylineShape(3, nullptr), EAbort);
}

TEST_F(TrackingTest, PolygonInputHoldsTheClickedPoints)
{
    WhenWaiting([this] {
        ClickAt(Port, {10, 10});
        ClickAt(Port, {50, 10});
        ClickAt(Port, {50, 60});
        QTest::keyClick(Port, Qt::Key_Return);
    });
    std::unique_ptr<TShapeMultipart> polygon = View->InputFilledPolygon(5, nullptr);
    ASSERT_EQ(polygon->GetPartCount(), 1);
    // A right triangle with legs of 40 and 50: 40 * 50 / 2 = 1000.
    EXPECT_NEAR(polygon->GetArea(), 1000, 1e-9);
}

TEST_F(TrackingTest, CircleInputsTakeCentreAndRadius)
{
    // The drag runs 30 across and 40 down, so the radius is 50. The centre's y of 75 is half the
    // height and stays 75 when flipped.
    WhenWaiting([this] { DragFromTo(Port, {100, 75}, {130, 115}); });
    const TFlatCircle c = View->InputCircle(nullptr);
    EXPECT_EQ(c.X, 100);
    EXPECT_EQ(c.Y, 75);
    EXPECT_NEAR(c.Radius, 50, 1e-9);
    WhenWaiting([this] { DragFromTo(Port, {100, 75}, {130, 115}); });
    std::unique_ptr<TShapeMultipart> shape = View->InputLayerCircle(3, nullptr);
    EXPECT_EQ(shape->GetPointCount(), DefaultEllipseSegments + 1);
}

TEST_F(TrackingTest, GridRectangleOfAFlatLayerDropsTheCollinearPoints)
{
    WhenWaiting([this] { DragFromTo(Port, {20, 20}, {120, 80}); });
    std::unique_ptr<TShapeMultipart> grid = View->InputLayerGridRect(5, 2, 2, nullptr);
    // The grid's divisions belong to one input and are back at 0 once it returns, so the next
    // rectangle is drawn without a grid.
    EXPECT_EQ(View->TrackState().DivisionsX, 0);
    WhenWaiting([this] { DragFromTo(Port, {20, 20}, {120, 80}); });
    std::unique_ptr<TShapeMultipart> filled = View->InputLayerFilledRect(5, nullptr);
    // The edge of a 2 by 2 grid has eight points: four corners and four midpoints. Fewer than
    // eight means the midpoints on straight sides were dropped, while the filled rectangle keeps
    // its many points.
    EXPECT_LT(grid->GetPointCount(), 8);
    EXPECT_GT(filled->GetPointCount(), 200);
}

TEST_F(TrackingTest, CellInputSnapsToTheCellGrid)
{
    WhenWaiting([this] { ClickAt(Port, {33, 138}); });
    // Flat (33, 12) snaps to the centre (30, 15) of a 20 x 10 cell.
    const TFlatRect cell = View->InputCell(20, 10, true, nullptr);
    EXPECT_DOUBLE_EQ(cell.Left, 20);
    EXPECT_DOUBLE_EQ(cell.Right, 40);
    EXPECT_DOUBLE_EQ(cell.Top, 20);
    EXPECT_DOUBLE_EQ(cell.Bottom, 10);
}

TEST_F(TrackingTest, FrameInputIsNotSnappedAndKeepsItsProportions)
{
    int snaps = 0;
    class TSnappingView;
    // Counts tracking calls made with snapping on. The input turns snapping off while it runs and
    // restores it before returning.
    View->OnTracking = [&](TCustomContainer* view, const TFlatPoint&, TFlatPoint&) {
        snaps += view->SnappingSwitch ? 1 : 0;
    };
    WhenWaiting([this] { DragFromTo(Port, {10, 10}, {110, 30}); });
    const TFlatRect frame = View->InputFrame(24, 14, nullptr);
    EXPECT_EQ(snaps, 0);
    EXPECT_TRUE(View->SnappingSwitch);
    EXPECT_DOUBLE_EQ(frame.Right - frame.Left, 100);
    // The drag is 100 by 20, but the height comes out as 50: the width is taken from the drag and
    // the height follows from the proportions.
    EXPECT_DOUBLE_EQ(frame.Top - frame.Bottom, 50);
}

TEST_F(TrackingTest, MultipointInputMakesAMultipointShape)
{
    WhenWaiting([this] {
        ClickAt(Port, {10, 10});
        ClickAt(Port, {20, 30});
        QTest::keyClick(Port, Qt::Key_Return);
    });
    std::unique_ptr<TShapeFigure> shape = View->InputMultipointShape(8, nullptr);
    auto* multipoint = dynamic_cast<TShapeMultipoint*>(shape.get());
    ASSERT_NE(multipoint, nullptr);
    EXPECT_EQ(multipoint->GetPointCount(), 2);
    // Return with no click at all leaves nothing to build a shape from.
    WhenWaiting([this] { QTest::keyClick(Port, Qt::Key_Return); });
    EXPECT_THROW(View->InputMultipointShape(3, nullptr), EAbort);
}

// ---------------------------------------------------------------------------
// Blinking

TEST(WaitUnlessInputTest, ZeroWaitsNothingAndInputEndsAWait)
{
    // True means the time ran out, false that input arrived first.
    EXPECT_TRUE(WaitUnlessInput(0));
    EXPECT_TRUE(WaitUnlessInput(20));
    QWidget target;
    int keys = 0;
    class TKeyCounter : public QObject
    {
    public:
        explicit TKeyCounter(int& keys)
            : m_keys(keys)
        {
        }
        bool eventFilter(QObject*, QEvent* event) override
        {
            m_keys += event->type() == QEvent::KeyPress ? 1 : 0;
            return false;
        }

    private:
        int& m_keys;
    } counter(keys);
    target.installEventFilter(&counter);
    // The key comes long before the 5000 are over. The wait notices it without delivering it, so
    // the widget receives it in the processEvents call.
    WhenWaiting([&target] { QTest::keyClick(&target, Qt::Key_A); }, 10);
    EXPECT_FALSE(WaitUnlessInput(5000));
    EXPECT_EQ(keys, 0); // held back during the wait
    QCoreApplication::processEvents();
    EXPECT_EQ(keys, 1); // and answered after it
}

TEST_F(TrackingTest, BlinkRunsFourPassesOrTwoWhenInputComes)
{
    const TPoint points[] {{20, 20}, {60, 40}, {60, 40}};
    const QImage before = Port->grab().toImage();
    View->FlashDevicePoints(points, 2, true, nullptr, fkPolyline);
    EXPECT_EQ(View->LastFlashPasses(), 4);
    // Drawing a mark twice restores the pixels below it, so an even number of passes leaves the
    // picture as it was. Input shortens four passes to two, which is still even.
    EXPECT_EQ(Port->grab().toImage(), before);

    WhenWaiting([this] { QTest::keyClick(Port, Qt::Key_A); }, 20);
    View->FlashDevicePoints(points, 2, false, nullptr, fkSegments);
    EXPECT_EQ(View->LastFlashPasses(), 2);
    EXPECT_EQ(Port->grab().toImage(), before);
    // Delivers the key that the flash held back, so it does not linger in the queue.
    QCoreApplication::processEvents();
}

TEST_F(TrackingTest, PointListedTwiceIsInvisibleUnlessUnique)
{
    const TPoint twice[] {{50, 50}, {50, 50}};
    QList<QImage> frames;
    View->OnAfterPaint = [&](TCustomContainer*) {};
    const auto grabFirstPass = [&](bool unique) {
        QImage seen;
        // The 1 is the index of the last point, so both points are used. Drawn twice at one place
        // they cancel out and the frame equals the plain content; with unique set, one is dropped
        // and the mark shows.
        View->FlashDevicePoints(twice, 1, unique,
            [&](QPainter& canvas) {
                if (seen.isNull()) {
                    // The canvas paints on a QImage. Assigning an image that is being painted
                    // takes a deep copy, so later passes do not change the saved frame.
                    seen = *static_cast<QImage*>(canvas.device());
                }
            },
            fkPoints);
        return seen;
    };
    const QImage plain = View->ContentImage().copy(0, 0, 200, 150);
    EXPECT_EQ(grabFirstPass(false).copy(0, 0, 200, 150), plain);
    EXPECT_NE(grabFirstPass(true).copy(0, 0, 200, 150), plain);
}

TEST_F(TrackingTest, ClosingCircleNeedsRoom)
{
    View->resize(2, 1);
    Port->resize(2, 1);
    // In a view of 2 by 1 pixels there is no room for the circle, and no pass runs. At 200 by 150
    // the same kind of flash runs all four.
    View->FlashDevicePoint(TPoint {0, 0});
    EXPECT_EQ(View->LastFlashPasses(), 0);
    View->resize(200, 150);
    Port->resize(200, 150);
    View->FlashFlatPoint(TFlatPoint {100, 75});
    EXPECT_EQ(View->LastFlashPasses(), 4);
}
