/*
 * Drives a real, shown TPaintScroll and checks the numbers it reports, the signals it emits and
 * the pixels it paints. Most tests get their control from makeCanvas or makeUnitCanvas, which fix
 * the client size so that expected pixels can be worked out by hand. A drawLayer handler draws
 * through WorldLine while the control has a painter open, and the result is read from layerBuffer
 * or from a grab of the widget. Handlers have to be connected before the call that redraws, since
 * SetExtents, RedrawLayers and a resize call them before returning. The tests share no canvas, so
 * one can be changed without upsetting another.
 */
#include "plugin/PntCnvs.h"
#include "tests/main/PictureCompare.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// A control whose client area is exactly width by height pixels: no bars, no frame.
std::unique_ptr<TPaintScroll> makeCanvas(int width, int height, bool bars = false)
{
    // The size is set before show() because Qt holds back the resize event of a hidden widget
    // until it is shown; without show() the control would not learn its client size. With bars on,
    // width and height are those of the whole widget, so the tests that pass true check world and
    // bar units, not pixels.
    auto canvas = std::make_unique<TPaintScroll>();
    canvas->SetUseScrollerV(bars);
    canvas->SetUseScrollerH(bars);
    canvas->resize(width, height);
    canvas->show();
    return canvas;
}

// World = pixels on a 200 by 100 client, with SameScale off so that the
// window fills the client exactly.
std::unique_ptr<TPaintScroll> makeUnitCanvas()
{
    auto canvas = makeCanvas(200, 100);
    canvas->SetSameScale(false);
    // The first four numbers are the total extent and the next four the visible window, both as
    // x1, y1, x2, y2. Tests that start from here can read a world coordinate as a pixel until they
    // move the window.
    canvas->SetExtents(0, 0, 200, 100, 0, 0, 200, 100, true);
    return canvas;
}

// The match is exact, alpha included, so a blended pixel counts as no ink. A colour made by qRgb
// has alpha 255, which is why grabbed pictures are converted to RGB32 before they are counted.
int inkCount(const QImage& image, QRgb ink)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += image.pixel(x, y) == ink ? 1 : 0;
        }
    }
    return count;
}

} // namespace

// ---------------------------------------------------------------------------
// Mapping

TEST(PntCnvs, WorldToDeviceFollowsTheOrientation)
{
    struct Case
    {
        const char* name;
        bool invertedX;
        bool invertedY;
        bool coordsInverted;
        double x, y;
        // The expected pixel is the world point mirrored about the window centre on an inverted
        // axis: with X inverted, 150 gives 100 - (150 - 100) = 50. With the axes exchanged, world
        // Y runs along the 200 pixel width and its centre is 100, so Y = 150 gives x = 150, or 50
        // when Y is inverted too.
        QPointF device;
    };
    // Client 200 by 100, centre (100, 50), one world unit a pixel on both axes.
    const Case cases[] = {
        {"normal", false, false, false, 150, 60, {150, 60}},
        {"inverted X", true, false, false, 150, 60, {50, 60}},
        {"inverted Y", false, true, false, 150, 60, {150, 40}},
        {"both inverted", true, true, false, 150, 60, {50, 40}},
        {"axes exchanged", false, false, true, 60, 150, {150, 60}},
        {"axes exchanged, Y inverted", false, true, true, 60, 150, {50, 60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto canvas = makeCanvas(200, 100);
        // Orientation is set before the extents, so the window is laid out for the axes it will be
        // shown on.
        canvas->SetSameScale(false);
        canvas->SetInvertedX(c.invertedX);
        canvas->SetInvertedY(c.invertedY);
        canvas->SetCoordsInverted(c.coordsInverted);
        // With the axes exchanged, world X runs along the 100 pixels of the height.
        if (c.coordsInverted) {
            canvas->SetExtents(0, 0, 100, 200, 0, 0, 100, 200, true);
        } else {
            canvas->SetExtents(0, 0, 200, 100, 0, 0, 200, 100, true);
        }
        EXPECT_EQ(canvas->WorldToDevice(c.x, c.y), c.device);
        // The way back has to undo the same mirroring and exchange, so the expected pixel goes in
        // and the original world point must come out. DeviceToWorld writes Extended values, hence
        // the casts for a comparison that takes doubles.
        Extended x = 0;
        Extended y = 0;
        canvas->DeviceToWorld(c.device.x(), c.device.y(), x, y);
        EXPECT_DOUBLE_EQ(double(x), c.x);
        EXPECT_DOUBLE_EQ(double(y), c.y);
    }
}

// The repeated call is the point here: a setter that simply negated the sign would be back at 1
// after the second SetInvertedX(true). Likewise SetInvertedX(false) on a fresh control must leave
// the sign at 1.
TEST(PntCnvs, SettingAnInversionFlipsItsSignOnlyOnAChange)
{
    TPaintScroll canvas;
    EXPECT_EQ(canvas.SignX(), 1);
    canvas.SetInvertedX(false);
    EXPECT_EQ(canvas.SignX(), 1);
    canvas.SetInvertedX(true);
    canvas.SetInvertedX(true);
    EXPECT_EQ(canvas.SignX(), -1);
    canvas.SetInvertedY(true);
    EXPECT_EQ(canvas.SignY(), -1);
    canvas.SetInvertedY(false);
    EXPECT_EQ(canvas.SignY(), 1);
}

// The halves are picked to tell rounding rules apart. Rounding away from zero would give 11, -1
// and 3 for 10.5, -0.5 and 2.5 where 10, 0 and 2 are expected. The last line rules out plain
// truncation, which would turn 10.6 into 10.
TEST(PntCnvs, WorldToPixelRoundsHalvesToEven)
{
    auto canvas = makeUnitCanvas();
    EXPECT_EQ(canvas->WorldToPixel(10.5, 11.5), QPoint(10, 12));
    EXPECT_EQ(canvas->WorldToPixel(-0.5, 2.5), QPoint(0, 2));
    EXPECT_EQ(canvas->WorldToPixel(10.6, 11.4), QPoint(11, 11));
}

TEST(PntCnvs, LargerWorldYIsHigherOnScreenWhenYIsInverted)
{
    auto canvas = makeUnitCanvas();
    // The inversion is changed after the extents were set and must act on the next conversion
    // without a new SetExtents. On 100 pixels, world y 80 then lands at 20 and world y 20 at 80.
    canvas->SetInvertedY(true);
    EXPECT_LT(canvas->WorldToPixel(50, 80).y(), canvas->WorldToPixel(50, 20).y());
    canvas->SetInvertedY(false);
    EXPECT_GT(canvas->WorldToPixel(50, 80).y(), canvas->WorldToPixel(50, 20).y());
}

TEST(PntCnvs, ModelRectToDeviceConvertsCornerByCorner)
{
    auto canvas = makeUnitCanvas();
    canvas->SetInvertedY(true);
    // With Y inverted, world y 20 lands at 100 - 20 = 80 and world y 40 at 60. The larger world y
    // therefore becomes the device Top, and the result still has Top above Bottom on the screen.
    const TRect r = canvas->ModelRectToDevice(ModelRect(10, 20, 30, 40));
    EXPECT_EQ(r.Left, 10);
    EXPECT_EQ(r.Bottom, 80);
    EXPECT_EQ(r.Right, 30);
    EXPECT_EQ(r.Top, 60);
}

// ---------------------------------------------------------------------------
// Extents

TEST(PntCnvs, DegenerateExtentsChangeNothing)
{
    auto canvas = makeUnitCanvas();
    const TModelRect before = canvas->GetVisibleRect();
    // The first call has a total extent of zero width (5 to 5), the second a visible window of
    // zero height (7 to 7). Either one is enough to refuse the whole call, so a caller can rely on
    // the old total and window being kept together.
    EXPECT_FALSE(canvas->SetExtents(5, 0, 5, 100, 0, 0, 200, 100, true));
    EXPECT_FALSE(canvas->SetExtents(0, 0, 200, 100, 0, 7, 200, 7, true));
    const TModelRect after = canvas->GetVisibleRect();
    EXPECT_EQ(after.Left, before.Left);
    EXPECT_EQ(after.Top, before.Top);
    EXPECT_EQ(after.Right, before.Right);
    EXPECT_EQ(after.Bottom, before.Bottom);
    EXPECT_EQ(canvas->TotalXMax(), 200);
}

TEST(PntCnvs, SameScaleWidensTheWindowAroundItsCentre)
{
    auto canvas = makeCanvas(200, 100);
    // A square window on a client twice as wide as high.
    EXPECT_TRUE(canvas->SetExtents(0, 0, 1000, 1000, 100, 0, 0, 100, true));
    // A scale is world units per pixel. The window needs 100 / 200 = 0.5 across and 100 / 100 = 1
    // down; the larger one is taken for both so that nothing asked for is cut off. At 1 unit a
    // pixel the client shows 200 units, centred on 50, hence -50 to 150. That reaches past the
    // total extent of 0 to 1000 and is not clamped.
    EXPECT_EQ(canvas->ScaleX(), 1);
    EXPECT_EQ(canvas->ScaleY(), 1);
    EXPECT_EQ(canvas->VisibleXMin(), -50);
    EXPECT_EQ(canvas->VisibleXMax(), 150);
    EXPECT_EQ(canvas->VisibleYMin(), 0);
    EXPECT_EQ(canvas->VisibleYMax(), 100);

    canvas->SetSameScale(false);
    // The window is given again because the earlier call had widened it to 200 units. With
    // SameScale off it is kept as asked and the two axes get different scales.
    canvas->SetVisibleRect(0, 0, 100, 100);
    EXPECT_EQ(canvas->ScaleX(), 0.5);
    EXPECT_EQ(canvas->ScaleY(), 1);
    EXPECT_EQ(canvas->VisibleXMin(), 0);
    EXPECT_EQ(canvas->VisibleXMax(), 100);
}

TEST(PntCnvs, ExtentsAreOrderedAndTheVisibleRectReadsYUp)
{
    auto canvas = makeUnitCanvas();
    // Both rectangles are passed with their larger corner first and must come out sorted. In the
    // returned rectangle Top is the larger y, 80, even though Y is not inverted on this canvas, so
    // its height is Top minus Bottom.
    canvas->SetExtents(200, 100, 0, 0, 150, 80, 50, 30, true);
    EXPECT_EQ(canvas->TotalXMin(), 0);
    EXPECT_EQ(canvas->TotalYMax(), 100);
    const TModelRect visible = canvas->GetVisibleRect();
    EXPECT_EQ(visible.Left, 50);
    EXPECT_EQ(visible.Top, 80);
    EXPECT_EQ(visible.Right, 150);
    EXPECT_EQ(visible.Bottom, 30);
}

TEST(PntCnvs, ChangingTheWindowRedrawsAllLayersUnlessQuickScrolling)
{
    auto canvas = makeUnitCanvas();
    std::vector<quint32> calls;
    QObject::connect(canvas.get(), &TPaintScroll::drawLayer,
        [&](const TModelRect&, QPainter*, quint32 userData, bool&) { calls.push_back(userData); });
    EXPECT_TRUE(canvas->SetExtents(0, 0, 200, 100, 10, 0, 210, 100, true));
    // Stops the test when nothing was drawn, as the next check reads the first element.
    ASSERT_EQ(calls.size(), 1u);
    // Bit 63 is in the high half; the handler sees only the low one.
    EXPECT_EQ(calls[0], 0u);
    EXPECT_FALSE(canvas->SetExtents(0, 0, 200, 100, 10, 0, 210, 100, true)) << "nothing changed";

    canvas->BeginQuickScroll();
    // The window differs here, yet the result is false because no redraw took place;
    // EndQuickScroll makes up for it with one. A false result therefore does not tell a refused
    // extent from an unchanged or a postponed one.
    EXPECT_FALSE(canvas->SetExtents(0, 0, 200, 100, 20, 0, 220, 100, true));
    EXPECT_EQ(calls.size(), 1u);
    canvas->EndQuickScroll();
    EXPECT_EQ(calls.size(), 2u);
}

TEST(PntCnvs, RedrawLayersHandsTheLowMaskAndClearsIt)
{
    auto canvas = makeUnitCanvas();
    // No handler is connected yet, so this mask must be lost. If it were kept, the first recorded
    // call below would be 0x15 instead of 0x5; if a handled mask were kept, the second would be
    // 0x7 instead of 0x2.
    canvas->RedrawLayers(0x10, 0);
    std::vector<quint32> calls;
    TModelRect seen {};
    QObject::connect(
        canvas.get(), &TPaintScroll::drawLayer, [&](const TModelRect& rect, QPainter* c, quint32 userData, bool&) {
            calls.push_back(userData);
            seen = rect;
            EXPECT_EQ(c, canvas->LayerCanvas());
            EXPECT_EQ(c, canvas->DrawingCanvas());
        });
    canvas->RedrawLayers(0x5, 0x1);
    canvas->RedrawLayers(0x2, 0);
    EXPECT_EQ(calls, (std::vector<quint32> {0x5, 0x2})) << "a mask without a handler is dropped too";
    EXPECT_EQ(seen.Left, 0);
    EXPECT_EQ(seen.Top, 100);
    // The layer painter exists only while the layers are being drawn. A handler must not keep the
    // pointer for use after it returns.
    EXPECT_EQ(canvas->LayerCanvas(), nullptr);
}

TEST(PntCnvs, TheLayerBufferIsClearedToTheColourBeforeDrawing)
{
    auto canvas = makeUnitCanvas();
    canvas->SetColor(QColor(10, 20, 30));
    // The handler draws nothing but has to be there, because a mask without a handler is dropped.
    // All 20000 pixels must then have the background colour.
    QObject::connect(canvas.get(), &TPaintScroll::drawLayer, [](const TModelRect&, QPainter*, quint32, bool&) {});
    canvas->RedrawLayers(1, 0);
    EXPECT_EQ(canvas->layerBuffer().size(), QSize(200, 100));
    EXPECT_EQ(inkCount(canvas->layerBuffer(), qRgb(10, 20, 30)), 200 * 100);
}

TEST(PntCnvs, AResizeKeepsTheWindowCentreAndRedraws)
{
    auto canvas = makeUnitCanvas();
    int redraws = 0;
    QObject::connect(
        canvas.get(), &TPaintScroll::drawLayer, [&](const TModelRect&, QPainter*, quint32, bool&) { ++redraws; });
    // The widget is already visible, so Qt delivers the resize during this call and no event loop
    // has to run before the checks. World x 100 stays the centre and moves to pixel 400 / 2 = 200.
    // The checks fix only the centre, not whether the window or the scale takes up the extra
    // width.
    canvas->resize(400, 100);
    EXPECT_EQ(canvas->layerBuffer().size(), QSize(400, 100));
    EXPECT_EQ(redraws, 1);
    EXPECT_EQ(canvas->CenterX(), 100);
    EXPECT_EQ(canvas->CenterY(), 50);
    EXPECT_EQ(canvas->WorldToPixel(100, 50), QPoint(200, 50));
}

TEST(PntCnvs, TheFirstClientSizeSetsTheWorldToItsPixels)
{
    // SetExtents is left out on purpose, so what is read back is the world the control sets up by
    // itself when it first gets a size: one unit a pixel from 0.
    auto canvas = makeCanvas(120, 80);
    EXPECT_EQ(canvas->TotalXMax(), 120);
    EXPECT_EQ(canvas->TotalYMax(), 80);
    EXPECT_EQ(canvas->VisibleXMax(), 120);
    EXPECT_EQ(canvas->ScaleX(), 1);
}

// ---------------------------------------------------------------------------
// Scroll bars

TEST(PntCnvs, ScrollBarsShowTheWindowInTheTotalExtent)
{
    struct Case
    {
        const char* name;
        bool invertedX;
        double visibleX1, visibleX2;
        int page, position;
    };
    // Page and position are shares of the total on a scale of 10000: 250 of 1000 units gives 2500.
    // An inverted axis is measured from its far end, so 250 to 500 starts at (1000 - 500) / 1000,
    // or 5000. A window that sticks out widens the range: -100 to 1000 is 1100 units, and 250 /
    // 1100 gives 2273 with the thumb at 0.
    const Case cases[] = {
        {"whole extent", false, 0, 1000, 10000, 0},
        {"a quarter in", false, 250, 500, 2500, 2500},
        {"a quarter in, inverted", true, 250, 500, 2500, 5000},
        {"at the end", false, 750, 1000, 2500, 7500},
        {"beyond the start", false, -100, 150, 2273, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto canvas = makeCanvas(200, 150, true);
        canvas->SetSameScale(false);
        canvas->SetInvertedX(c.invertedX);
        canvas->SetExtents(0, 0, 1000, 1000, c.visibleX1, 0, c.visibleX2, 1000, true);
        const QScrollBar* bar = canvas->horizontalScrollBar();
        EXPECT_EQ(bar->pageStep(), c.page);
        // The thumb's length is taken off the maximum so that position plus page ends at the full
        // range: at the end of the extent, 7500 + 2500 = 10000.
        EXPECT_EQ(bar->maximum(), TPaintScroll::ScrollRange - c.page);
        EXPECT_EQ(bar->value(), c.position);
        EXPECT_EQ(canvas->verticalScrollBar()->pageStep(), 10000);
        EXPECT_EQ(canvas->verticalScrollBar()->value(), 0);
    }
}

TEST(PntCnvs, WithAxesExchangedWorldXIsOnTheVerticalBar)
{
    auto canvas = makeCanvas(200, 150, true);
    canvas->SetSameScale(false);
    canvas->SetCoordsInverted(true);
    canvas->SetExtents(0, 0, 1000, 1000, 250, 0, 500, 1000, true);
    // The X window of 250 to 500 now shows on the vertical bar as 2500 and 2500, while the
    // horizontal bar shows world Y, which is wholly visible and so has a full page.
    EXPECT_EQ(canvas->verticalScrollBar()->pageStep(), 2500);
    EXPECT_EQ(canvas->verticalScrollBar()->value(), 2500);
    EXPECT_EQ(canvas->horizontalScrollBar()->pageStep(), 10000);
}

TEST(PntCnvs, ScrollMessagesMoveTheWindowAndRedrawAtTheEnd)
{
    struct Case
    {
        const char* name;
        Qt::Orientation bar;
        TScrollCode code;
        // Used by the thumb codes; the other rows pass 0.
        int position;
        bool invertedY;
        // Expected lower corner afterwards. A line is a tenth of the 200 unit window, 20, and a
        // page is half of it, 100. With Y inverted, up means a larger y, so page up goes from 100
        // to 200. A thumb at 4000 of 10000 puts the edge at 400. At 3000 with Y inverted the
        // distance is counted from the top: 1000 - 300 = 700 is the upper edge, and the lower one
        // is 500.
        double xMin, yMin;
    };
    // Window 100..300 by 100..300 in a total of 0..1000 squared.
    const Case cases[] = {
        {"line down", Qt::Vertical, scLineDown, 0, false, 100, 120},
        {"line up", Qt::Vertical, scLineUp, 0, false, 100, 80},
        {"page down", Qt::Vertical, scPageDown, 0, false, 100, 200},
        {"page up, Y inverted", Qt::Vertical, scPageUp, 0, true, 100, 200},
        {"line right", Qt::Horizontal, scLineDown, 0, false, 120, 100},
        {"page left", Qt::Horizontal, scPageUp, 0, false, 0, 100},
        {"thumb at 4000", Qt::Vertical, scPosition, 4000, false, 100, 400},
        {"thumb at 3000, Y inverted", Qt::Vertical, scPosition, 3000, true, 100, 500},
        {"thumb tracking is ignored", Qt::Vertical, scTrack, 4000, false, 100, 100},
        {"top is ignored", Qt::Vertical, scTop, 0, false, 100, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto canvas = makeCanvas(200, 200, true);
        canvas->SetSameScale(false);
        canvas->SetInvertedY(c.invertedY);
        canvas->SetExtents(0, 0, 1000, 1000, 100, 100, 300, 300, true);
        int redraws = 0;
        QObject::connect(
            canvas.get(), &TPaintScroll::drawLayer, [&](const TModelRect&, QPainter*, quint32, bool&) { ++redraws; });
        canvas->handleScroll(c.bar, c.code, c.position);
        EXPECT_NEAR(double(canvas->VisibleXMin()), c.xMin, 1e-9);
        EXPECT_NEAR(double(canvas->VisibleYMin()), c.yMin, 1e-9);
        // A scroll may move the window but must not change its size, whichever way the axis runs.
        EXPECT_NEAR(double(canvas->VisibleYMax() - canvas->VisibleYMin()), 200, 1e-9);
        EXPECT_EQ(redraws, 0) << "the cached picture is shifted while scrolling";
        // The end message closes the quick scroll and redraws once, also in the two rows whose
        // code was ignored and whose window never moved. Leaving it out would keep the control in
        // quick scrolling, with later redraws held back.
        canvas->handleScroll(c.bar, scEndScroll);
        EXPECT_EQ(redraws, 1);
        EXPECT_FALSE(canvas->quickScrolling());
    }
}

TEST(PntCnvs, AThumbOnAFullBarLeavesTheWindowInPlace)
{
    auto canvas = makeCanvas(200, 200, true);
    canvas->SetSameScale(false);
    canvas->SetExtents(0, 0, 1000, 1000, 0, 0, 1000, 1000, true);
    // The window covers the whole extent, so the page takes the full range and the bar's maximum
    // is 0. Position 0 is then the one place the thumb can be, and it must map back to the window
    // already shown.
    canvas->handleScroll(Qt::Vertical, scPosition, 0);
    EXPECT_EQ(canvas->VisibleYMin(), 0);
    EXPECT_EQ(canvas->VisibleYMax(), 1000);
    canvas->handleScroll(Qt::Vertical, scEndScroll);
}

TEST(PntCnvs, TheBarsOwnStepsReachTheWindow)
{
    auto canvas = makeCanvas(200, 200, true);
    canvas->SetSameScale(false);
    canvas->SetExtents(0, 0, 1000, 1000, 100, 100, 300, 300, true);
    // Goes through the scroll bar itself instead of handleScroll, so it also checks that the bar
    // is connected. A single step moves the window by 20, and 120 of 1000 is 1200 on the bar; the
    // tolerance of 1 allows for rounding.
    canvas->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_NEAR(double(canvas->VisibleYMin()), 120, 1e-9);
    EXPECT_FALSE(canvas->quickScrolling()) << "a step that no press holds ends at once";
    EXPECT_NEAR(canvas->verticalScrollBar()->value(), 1200, 1);

    // Left alone, the bar would jump to 0. The control ignores a jump to the minimum, so it has to
    // put the bar back to 1200 or the bar and the window would disagree.
    canvas->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_NEAR(double(canvas->VisibleYMin()), 120, 1e-9);
    EXPECT_NEAR(canvas->verticalScrollBar()->value(), 1200, 1) << "the bar keeps showing the window";
}

// ---------------------------------------------------------------------------
// Clipped segments

TEST(PntCnvs, SegmentsAreClippedToTheCanvas)
{
    struct Case
    {
        const char* name;
        QRect clip; // empty: no clip of the handler's own
        QPointF from, to;
        // Exact number of black pixels expected in the layer buffer. At 0 the segment counts as
        // rejected and the pen column is not used.
        int ink;
        QPoint pen;
    };
    const QRgb black = qRgb(0, 0, 0);
    // Both ends are drawn, so x from 10 to 20 is 11 pixels, and the diagonal from (0, 0) to (40,
    // 40) is 41. A cut end lies on the clip's far edge, one past the last pixel: 200 for the
    // canvas, 50 + 100 = 150 for the handler's clip. The segment past the corner runs along x + y
    // = -40, so it misses the canvas although its bounding box covers part of it.
    const Case cases[] = {
        {"inside", {}, {10, 50}, {20, 50}, 11, {20, 50}},
        {"wholly outside", {}, {-50, -10}, {300, -10}, 0, {-1, -1}},
        {"outside past a corner", {}, {-50, 10}, {10, -50}, 0, {-1, -1}},
        {"crossing", {}, {-100, 50}, {300, 50}, 200, {200, 50}},
        {"crossing a handler's clip", {50, 0, 100, 100}, {-100, 50}, {300, 50}, 100, {150, 50}},
        {"diagonal crossing", {}, {-10, -10}, {40, 40}, 41, {40, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto canvas = makeUnitCanvas();
        canvas->SetColor(Qt::white);
        QObject::connect(canvas.get(), &TPaintScroll::drawLayer, [&](const TModelRect&, QPainter* p, quint32, bool&) {
            if (!c.clip.isEmpty()) {
                p->setClipRect(c.clip);
            }
            // Parks the pen where no row ends, so an untouched pen can be told from one that a
            // segment has moved.
            canvas->WorldMoveTo(-1000, -1000, false);
            canvas->SetPenColor(Qt::black);
            canvas->WorldLine(c.from.x(), c.from.y(), c.to.x(), c.to.y());
            if (c.ink == 0) {
                EXPECT_EQ(canvas->penPosition(), QPoint(-1000, -1000)) << "a rejected segment leaves the pen";
            } else {
                EXPECT_EQ(canvas->penPosition(), c.pen);
            }
        });
        canvas->RedrawLayers(1, 0);
        EXPECT_EQ(inkCount(canvas->layerBuffer(), black), c.ink);
    }
}

TEST(PntCnvs, PointsThatDoNotConvertAreNotDrawn)
{
    auto canvas = makeUnitCanvas();
    canvas->SetColor(Qt::white);
    QObject::connect(canvas.get(), &TPaintScroll::drawLayer, [&](const TModelRect&, QPainter*, quint32, bool&) {
        canvas->WorldMoveTo(5, 5, false);
        // A coordinate that is not a number must leave the pen at (5, 5), not move it to some
        // converted value. The infinite end in the next call makes that segment vanish as a whole.
        canvas->WorldMoveTo(std::numeric_limits<double>::quiet_NaN(), 5, false);
        EXPECT_EQ(canvas->penPosition(), QPoint(5, 5));
        canvas->WorldLine(std::numeric_limits<double>::infinity(), 5, 10, 5);
        // These ends are finite but far beyond the range of an int, so the segment has to be cut
        // to the canvas before it is turned into pixels. What is left is the full row of 200.
        canvas->WorldLine(1e300, 5, -1e300, 5);
    });
    canvas->RedrawLayers(1, 0);
    EXPECT_EQ(inkCount(canvas->layerBuffer(), qRgb(0, 0, 0)), 200) << "only the huge segment, cut to the canvas";
}

TEST(PntCnvs, WithoutACanvasDrawingDoesNothing)
{
    auto canvas = makeUnitCanvas();
    // Outside a handler there is no painter, and these calls must neither fail nor move the pen.
    // Had the move been carried out, the pen would be at (10, 10) instead of its initial (0, 0).
    canvas->WorldLine(0, 0, 100, 100);
    canvas->WorldMoveTo(10, 10, true);
    EXPECT_EQ(canvas->penPosition(), QPoint(0, 0));
}

// ---------------------------------------------------------------------------
// Mouse

TEST(PntCnvs, ASelectionFrameIsReportedAsARectOrAClick)
{
    struct Case
    {
        const char* name;
        QPoint first, second;
        // The two flags decide which signals get a handler, because the control's choice depends
        // on who is listening and not just on the size of the frame.
        bool rectAssigned;
        bool clickAssigned;
        int rects, clicks;
    };
    // The limit is 10 pixels: a width of 9 makes a click even with a height of 40. A click is
    // reported at the middle of the frame, (20 + 29) / 2 = 24 after dropping the half and (20 +
    // 60) / 2 = 40, and dragging backwards gives the same point.
    const Case cases[] = {
        {"10 by 10 is a rectangle", {20, 20}, {30, 30}, true, true, 1, 0},
        {"9 by 40 is a click", {20, 20}, {29, 60}, true, true, 0, 1},
        {"drawn backwards", {29, 60}, {20, 20}, true, true, 0, 1},
        {"a click needs the rectangle handler too", {20, 20}, {29, 60}, false, true, 0, 0},
        {"a small frame without a click handler", {20, 20}, {29, 60}, true, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto canvas = makeUnitCanvas();
        int rects = 0;
        int clicks = 0;
        TRect reported {};
        TModelRect world {};
        QPoint clickPt;
        double clickX = 0;
        double clickY = 0;
        if (c.rectAssigned) {
            QObject::connect(canvas.get(), &TPaintScroll::selectRect, [&](const TRect& r, const TModelRect& er) {
                ++rects;
                reported = r;
                world = er;
            });
        }
        if (c.clickAssigned) {
            QObject::connect(canvas.get(), &TPaintScroll::selectClick, [&](const QPoint& pt, double x, double y) {
                ++clicks;
                clickPt = pt;
                clickX = x;
                clickY = y;
            });
        }
        int ups = 0;
        QObject::connect(canvas.get(), &TPaintScroll::mouseUp, [&] { ++ups; });
        // The frame is started by a call, not by a press, so the control is already selecting when
        // the move and the release arrive. That release belongs to the frame and must not reach
        // mouseUp as well.
        canvas->beginSelection(c.first);
        QTest::mouseMove(canvas->viewport(), c.second);
        QTest::mouseRelease(canvas->viewport(), Qt::LeftButton, {}, c.second);
        EXPECT_FALSE(canvas->selectionShown());
        EXPECT_EQ(rects, c.rects);
        EXPECT_EQ(clicks, c.clicks);
        EXPECT_EQ(ups, 0);
        if (c.rects == 1) {
            EXPECT_EQ(reported.Left, 20);
            EXPECT_EQ(reported.Top, 20);
            EXPECT_EQ(reported.Right, 30);
            EXPECT_EQ(reported.Bottom, 30);
            EXPECT_EQ(world.Left, 20);
            EXPECT_EQ(world.Right, 30);
            // The two rectangles differ in the sense of Top: 20 is the upper edge in pixels, while
            // the world rectangle puts the larger y, 30, in Top.
            EXPECT_EQ(world.Top, 30);
            EXPECT_EQ(world.Bottom, 20);
        }
        if (c.clicks == 1) {
            EXPECT_EQ(clickPt, QPoint(24, 40));
            EXPECT_EQ(clickX, 24);
            EXPECT_EQ(clickY, 40);
        }
    }
}

TEST(PntCnvs, TheRightButtonCancelsASelectionFrame)
{
    auto canvas = makeUnitCanvas();
    int rects = 0;
    int downs = 0;
    QObject::connect(canvas.get(), &TPaintScroll::selectRect, [&] { ++rects; });
    QObject::connect(canvas.get(), &TPaintScroll::mouseDown, [&] { ++downs; });
    canvas->beginSelection(QPoint(10, 10));
    // The press is used up by the cancelling and is not passed on as mouseDown. The release that
    // follows must not report the frame that is already gone.
    QTest::mousePress(canvas->viewport(), Qt::RightButton, {}, QPoint(50, 50));
    EXPECT_FALSE(canvas->selectionShown());
    EXPECT_EQ(downs, 0);
    QTest::mouseRelease(canvas->viewport(), Qt::RightButton, {}, QPoint(50, 50));
    EXPECT_EQ(rects, 0);
}

TEST(PntCnvs, AHandDragMovesTheWindowByTheDraggedDistance)
{
    struct Case
    {
        const char* name;
        bool invertedY;
        bool coordsInverted;
        // The picture follows the hand, so the window moves the other way: 30 pixels to the right
        // lowers xMin to -30, and 10 pixels up raises yMin to 10. Inverting Y changes the sign of
        // the second. With the axes exchanged, the 10 goes to X and the -30 to Y. The window is
        // free to leave the total extent.
        double xMin, yMin;
    };
    // Dragged from (100, 50) to (130, 40) at one unit a pixel.
    const Case cases[] = {
        {"normal", false, false, -30, 10},
        {"Y inverted", true, false, -30, -10},
        {"axes exchanged", false, true, 10, -30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto canvas = makeCanvas(200, 200);
        canvas->SetSameScale(false);
        canvas->SetInvertedY(c.invertedY);
        canvas->SetCoordsInverted(c.coordsInverted);
        canvas->SetExtents(0, 0, 200, 200, 0, 0, 200, 200, true);
        QPoint ended;
        QObject::connect(canvas.get(), &TPaintScroll::endHandDrag,
            [&](Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) { ended = QPoint(x, y); });
        int moves = 0;
        QObject::connect(canvas.get(), &TPaintScroll::mouseMove, [&] { ++moves; });
        canvas->beginHandDrag(QPoint(100, 50));
        QTest::mouseMove(canvas->viewport(), QPoint(130, 40));
        // While dragging, moves are kept from mouseMove handlers; they learn of the drag through
        // endHandDrag, which gets the release point.
        EXPECT_EQ(moves, 0);
        QTest::mouseRelease(canvas->viewport(), Qt::LeftButton, {}, QPoint(130, 40));
        EXPECT_FALSE(canvas->handDragging());
        EXPECT_EQ(ended, QPoint(130, 40));
        EXPECT_NEAR(double(canvas->VisibleXMin()), c.xMin, 1e-9);
        EXPECT_NEAR(double(canvas->VisibleYMin()), c.yMin, 1e-9);
    }
}

TEST(PntCnvs, MouseEventsAreForwardedWithClientCoordinates)
{
    auto canvas = makeUnitCanvas();
    std::vector<QString> events;
    QObject::connect(
        canvas.get(), &TPaintScroll::mouseDown, [&](Qt::MouseButton b, Qt::KeyboardModifiers, int x, int y) {
            events.push_back(QStringLiteral("down %1 %2,%3").arg(int(b)).arg(x).arg(y));
        });
    QObject::connect(canvas.get(), &TPaintScroll::mouseUp, [&](Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
        events.push_back(QStringLiteral("up %1,%2").arg(x).arg(y));
    });
    QObject::connect(canvas.get(), &TPaintScroll::click, [&] { events.push_back(QStringLiteral("click")); });
    QObject::connect(canvas.get(), &TPaintScroll::dblClick, [&] { events.push_back(QStringLiteral("dblclick")); });
    QTest::mouseClick(canvas->viewport(), Qt::LeftButton, {}, QPoint(12, 34));
    // A double click as the system delivers it: press, release, double click, release.
    QTest::mousePress(canvas->viewport(), Qt::LeftButton, {}, QPoint(5, 6));
    QTest::mouseRelease(canvas->viewport(), Qt::LeftButton, {}, QPoint(5, 6));
    QTest::mouseDClick(canvas->viewport(), Qt::LeftButton, {}, QPoint(5, 6));
    QTest::mouseRelease(canvas->viewport(), Qt::LeftButton, {}, QPoint(5, 6));
    // The order matters to handlers: click comes before the up of the same release, and dblclick
    // before the down of the second press. That second press still brings its own down, click and
    // up, so a handler for single clicks also runs on a double click. The 1 is the value of
    // Qt::LeftButton.
    const std::vector<QString> expected = {
        QStringLiteral("down 1 12,34"),
        QStringLiteral("click"),
        QStringLiteral("up 12,34"),
        QStringLiteral("down 1 5,6"),
        QStringLiteral("click"),
        QStringLiteral("up 5,6"),
        QStringLiteral("dblclick"),
        QStringLiteral("down 1 5,6"),
        QStringLiteral("click"),
        QStringLiteral("up 5,6"),
    };
    EXPECT_EQ(events, expected);
}

// ---------------------------------------------------------------------------
// Showing

TEST(PntCnvs, TheOverlayIsDrawnOnTheComposedPictureOnly)
{
    auto canvas = makeUnitCanvas();
    canvas->SetColor(Qt::white);
    // Handlers in the tests that grab the widget set show to true; those that read only the layer
    // buffer leave it alone.
    QObject::connect(canvas.get(), &TPaintScroll::drawLayer, [&](const TModelRect&, QPainter*, quint32, bool& show) {
        canvas->SetPenColor(Qt::black);
        canvas->WorldLine(0, 10, 200, 10);
        show = true;
    });
    // During quickDraw the drawing painter is the one for the composed picture, so the same
    // WorldLine that filled the layer now draws over it. The red line has to be missing from the
    // layer buffer, otherwise an old overlay would stay in the picture until the next redraw.
    QObject::connect(canvas.get(), &TPaintScroll::quickDraw, [&](const TModelRect&, QPainter* c) {
        EXPECT_EQ(c, canvas->DrawingCanvas());
        EXPECT_EQ(c, canvas->PaintCanvas());
        canvas->SetPenColor(Qt::red);
        canvas->WorldLine(0, 20, 200, 20);
    });
    canvas->RedrawLayers(1, 0);
    // Grabbing makes the widget paint at once, so no event loop is needed to see the overlay.
    const QImage shown = canvas->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(inkCount(shown, qRgb(0, 0, 0)), 200);
    EXPECT_EQ(inkCount(shown, qRgb(255, 0, 0)), 200);
    EXPECT_EQ(inkCount(canvas->layerBuffer(), qRgb(255, 0, 0)), 0);
}

TEST(PntCnvs, QuickScrollShowsTheCachedPictureShifted)
{
    auto canvas = makeUnitCanvas();
    canvas->SetColor(Qt::white);
    QObject::connect(canvas.get(), &TPaintScroll::drawLayer, [&](const TModelRect&, QPainter*, quint32, bool& show) {
        canvas->SetPenColor(Qt::black);
        canvas->WorldLine(100, 0, 100, 100);
        show = true;
    });
    canvas->RedrawLayers(1, 0);
    // This comes before the changes of colour and window, as the layers are not redrawn during a
    // quick scroll and the white picture with its line stays cached. Moving the window by 20
    // shifts the line from pixel 100 to 80 and uncovers pixels 180 to 199, where the new green
    // must show.
    canvas->BeginQuickScroll();
    canvas->SetColor(Qt::green);
    canvas->SetVisibleRect(20, 0, 220, 100);
    canvas->DrawQuickScroll();
    QImage shown = canvas->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown.pixel(80, 50), qRgb(0, 0, 0)) << "the old line moved with the window";
    EXPECT_EQ(shown.pixel(190, 50), qRgb(0, 255, 0)) << "the uncovered strip has the control's colour";
    canvas->EndQuickScroll();
    shown = canvas->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown.pixel(80, 50), qRgb(0, 0, 0));
    EXPECT_EQ(shown.pixel(190, 50), qRgb(0, 255, 0)) << "redrawn on the new background";
}

TEST(PntCnvs, AFlashShrinksAndGoes)
{
    auto canvas = makeUnitCanvas();
    canvas->SetColor(Qt::white);
    QObject::connect(
        canvas.get(), &TPaintScroll::drawLayer, [](const TModelRect&, QPainter*, quint32, bool& show) { show = true; });
    canvas->RedrawLayers(1, 0);
    // The layer holds no ink, so any black pixel comes from the flash. The first grab is taken
    // before events are processed, while the flash is still at its start.
    canvas->Flash(100, 50);
    const QImage first = canvas->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_GT(inkCount(first, qRgb(0, 0, 0)), 0);
    EXPECT_TRUE(canvas->flashing());
    // Events are processed during the wait, and it ends as soon as flashing() is false. The 5000
    // milliseconds are a limit for a slow machine, not the length of the flash.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !canvas->flashing(); }, 5000));
    const QImage last = canvas->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(inkCount(last, qRgb(0, 0, 0)), 0);
}

// ---------------------------------------------------------------------------
// Picture

namespace {

// A piezometric-style picture: frame, grid, two polylines and labels.
void drawSampleGraph(TPaintScroll& canvas, QPainter* p)
{
    // Must be called from a drawLayer handler with that handler's painter: the lines go through
    // the canvas and the text straight to p, and both have to land in the same picture. The font
    // size is in pixels so that the text does not change with the screen's resolution.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    p->setFont(font);
    canvas.SetPenColor(QColor(192, 192, 192));
    for (int x = 0; x <= 1000; x += 100) {
        canvas.WorldLine(x, 0, x, 60);
    }
    for (int y = 0; y <= 60; y += 10) {
        canvas.WorldLine(0, y, 1000, y);
    }
    // Points as x and y pairs. The loops below join six of them into five segments, so their limit
    // has to follow if points are added.
    const double supply[][2] = {{0, 55}, {200, 51}, {350, 48.5}, {600, 44}, {800, 41}, {1000, 39}};
    const double ret[][2] = {{0, 20}, {200, 23}, {350, 25}, {600, 28.5}, {800, 31}, {1000, 33}};
    canvas.SetPenColor(Qt::red);
    for (int i = 1; i < 6; ++i) {
        canvas.WorldLine(supply[i - 1][0], supply[i - 1][1], supply[i][0], supply[i][1]);
    }
    canvas.SetPenColor(Qt::blue);
    for (int i = 1; i < 6; ++i) {
        canvas.WorldLine(ret[i - 1][0], ret[i - 1][1], ret[i][0], ret[i][1]);
    }
    // A segment that leaves the window on both sides.
    canvas.SetPenColor(Qt::darkGreen);
    // The line rises 0.03 per unit of x, so it crosses the window's sides at x = -50 with y = 23.5
    // and at x = 1050 with y = 56.5. Both ends are cut, and a fault in the clipping would show as
    // a changed slope.
    canvas.WorldLine(-500, 10, 1500, 70);
    p->setPen(Qt::black);
    // Text is placed in device pixels, so the world point is converted first and the offsets are
    // pixels too: 4 right and 4 up from the line's start. The second label starts 60 pixels left
    // of its point to stay inside the right edge.
    const QPoint source = canvas.WorldToPixel(0, 55);
    p->drawText(source + QPoint(4, -4), QStringLiteral("Источник"));
    const QPoint end = canvas.WorldToPixel(1000, 33);
    p->drawText(end + QPoint(-60, 14), QStringLiteral("Узел 12"));
}

} // namespace

TEST(PntCnvs, GraphPictureMatchesTheReference)
{
    // Qt would quietly put another font in place of a missing one, and the comparison would then
    // fail on the text without saying why.
    ASSERT_TRUE(QFontDatabase::families().contains(QStringLiteral("DejaVu Sans")));
    auto canvas = makeCanvas(320, 200);
    canvas->SetColor(Qt::white);
    canvas->SetInvertedY(true);
    canvas->SetSameScale(false);
    QObject::connect(canvas.get(), &TPaintScroll::drawLayer, [&](const TModelRect&, QPainter* p, quint32, bool& show) {
        drawSampleGraph(*canvas, p);
        show = true;
    });
    // This call draws the layers, so the colour, the orientation and the handler must be in place
    // before it. The margins of 50 and 5 units keep the frame of the graph off the edges of the
    // picture.
    canvas->SetExtents(-50, -5, 1050, 65, -50, -5, 1050, 65, true);
    const QImage rendered = canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);

    // A pixel differs when a channel is more than 48 away; text rendering may
    // move at most 40 pixels of the 64000.
    expectMatchesReference(rendered, QStringLiteral("PntCnvsGraph.png"), 48, 40);
}
