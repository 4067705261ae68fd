/*
 * Shows a window of world coordinates on a widget and lets bars, mouse and listeners move it. The
 * picture lives in m_layerBuffer, which RedrawLayers clears and has drawLayer listeners fill;
 * paintEvent then puts it on screen, normally through composeAndShow, which adds the quickDraw
 * overlay to a copy. Bar steps, thumb moves, hand drags and resizes all end in SetExtents, which
 * derives scale, centre and visible bounds from the viewport size; the world and pixel conversions
 * rest on these. A scroll runs as BeginQuickScroll, a new window, DrawQuickScroll and at last
 * EndQuickScroll: until that end the old picture is stretched into place, not drawn anew.
 */
#include "plugin/PntCnvs.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>
#include <vector>

namespace {

// A scroll bar that tells the control when the user has finished working it,
// and turns the wheel into line steps, as a scroll-bar message would.
class TScrollerBar : public QScrollBar
{
public:
    // The control is kept as a plain pointer for callbacks; the bar does not own it.
    TScrollerBar(Qt::Orientation orientation, TPaintScroll* control)
        : QScrollBar(orientation)
        , m_control(control)
    {
    }

    bool pressed() const { return m_pressed; }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        // Set before the base class handles the press, because that call can trigger a step at
        // once and barAction then asks pressed() whether to end the scroll.
        m_pressed = true;
        QScrollBar::mousePressEvent(event);
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The base class goes first: it emits sliderReleased, which sets the new window through
        // scPosition, and the scEndScroll below must come after that to draw the final picture.
        QScrollBar::mouseReleaseEvent(event);
        if (m_pressed) {
            m_pressed = false;
            m_control->handleScroll(orientation(), scEndScroll);
        }
    }

    void wheelEvent(QWheelEvent* event) override
    {
        // Vertical movement wins; the horizontal angle counts only when there is no vertical one.
        // The bar's own orientation plays no part in the choice.
        const int delta = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->angleDelta().x();
        // A wheel notch is 120 units and gives three line steps, so 240 gives 6. Smaller turns, as
        // from a touchpad, still count as one notch.
        const int lines = std::max(1, std::abs(delta) / 120) * 3;
        for (int i = 0; i < lines; ++i) {
            m_control->handleScroll(orientation(), delta > 0 ? scLineUp : scLineDown);
        }
        // One end for the whole series, so the picture is drawn anew once and not after each line
        // step.
        m_control->handleScroll(orientation(), scEndScroll);
        event->accept();
    }

private:
    TPaintScroll* m_control;
    bool m_pressed = false;
};

// Round half to even, as the platform's rounding does; nothing for a value
// that is no pixel.
std::optional<int> roundToPixel(long double value)
{
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    // Under the default rounding mode 2.5 becomes 2 and 3.5 becomes 4.
    const long double rounded = std::nearbyintl(value);
    // Converting a floating value outside the range of int is undefined, so the limits are tested
    // before the cast.
    if (rounded < INT_MIN || rounded > INT_MAX) {
        return std::nullopt;
    }
    return static_cast<int>(rounded);
}

// The unchecked counterpart of roundToPixel, for values already known to fit an int, such as
// points cut to the clip rectangle or a share of ScrollRange.
int roundHalfEven(long double value)
{
    return static_cast<int>(std::nearbyintl(value));
}

// Cohen-Sutherland outcodes against a clip rectangle.
enum Outcode { ocBottom = 1, ocTop = 2, ocRight = 4, ocLeft = 8 };

// Zero means inside, and points exactly on an edge are inside. A NaN coordinate fails every
// comparison and also gives zero, so callers test for finite values first.
int outcode(const QPointF& p, const QRectF& clip)
{
    int code = 0;
    if (p.x() < clip.left()) {
        code |= ocLeft;
    } else if (p.x() > clip.right()) {
        code |= ocRight;
    }
    if (p.y() < clip.top()) {
        code |= ocTop;
    } else if (p.y() > clip.bottom()) {
        code |= ocBottom;
    }
    return code;
}

// Cuts the segment a-b to the clip rectangle in place, one end and one edge at a time, until both
// ends are inside or both lie beyond the same edge. With a clip of 0..100 both ways,
// (-50,0)-(50,100) becomes (0,50)-(50,100). When it returns false the points may already have been
// moved, so a caller that still needs them passes copies.
bool clipSegment(QPointF& a, QPointF& b, const QRectF& clip)
{
    int codeA = outcode(a, clip);
    int codeB = outcode(b, clip);
    for (;;) {
        if ((codeA | codeB) == 0) {
            return true;
        }
        // Both ends are beyond one common edge, so no part can be visible. Past this test the two
        // ends differ in the coordinate being cut, which keeps the divisors below from being zero.
        if ((codeA & codeB) != 0) {
            return false;
        }
        const int code = codeA != 0 ? codeA : codeB;
        double x = 0;
        double y = 0;
        if (code & ocTop) {
            x = a.x() + (b.x() - a.x()) * (clip.top() - a.y()) / (b.y() - a.y());
            y = clip.top();
        } else if (code & ocBottom) {
            x = a.x() + (b.x() - a.x()) * (clip.bottom() - a.y()) / (b.y() - a.y());
            y = clip.bottom();
        } else if (code & ocRight) {
            y = a.y() + (b.y() - a.y()) * (clip.right() - a.x()) / (b.x() - a.x());
            x = clip.right();
        } else {
            y = a.y() + (b.y() - a.y()) * (clip.left() - a.x()) / (b.x() - a.x());
            x = clip.left();
        }
        // A non-zero codeA was chosen above whenever there was one, so equality means that end a
        // was cut; its code is computed again because it may still be outside another edge.
        if (code == codeA) {
            a = QPointF(x, y);
            codeA = outcode(a, clip);
        } else {
            b = QPointF(x, y);
            codeB = outcode(b, clip);
        }
    }
}

// The rectangle a painter may draw into: its clip when it has one, else its device.
QRectF clipRectOf(QPainter* painter)
{
    if (painter->hasClipping()) {
        return painter->clipBoundingRect();
    }
    const QPaintDevice* device = painter->device();
    return QRectF(0, 0, device->width(), device->height());
}

// Fills what of clip the rectangle covered does not cover.
void fillUncovered(QPainter& painter, const QRect& clip, const QRect& covered, const QColor& color)
{
    // The viewport is painted without a background erase, so whatever the moved picture leaves
    // bare has to be filled here. A picture shifted 10 pixels to the right leaves a strip 10 wide
    // at the left.
    const QRegion strips = QRegion(clip).subtracted(QRegion(covered));
    for (const QRect& strip : strips) {
        painter.fillRect(strip, color);
    }
}

// Sets the target to its empty value, not to its former one, when the scope is left, also by an
// exception. Declared after a painter, it clears the pointer before that painter is destroyed, so
// nobody can reach a dead painter through it.
template<typename T> class ResetOnExit
{
public:
    explicit ResetOnExit(T& target)
        : m_target(target)
    {
    }
    ~ResetOnExit() { m_target = T {}; }

private:
    T& m_target;
};

constexpr int HorizontalBar = 0;
constexpr int VerticalBar = 1;

int barIndex(Qt::Orientation bar)
{
    return bar == Qt::Horizontal ? HorizontalBar : VerticalBar;
}

} // namespace

// Installs its own bars before anything else uses them; barAction casts the scroll bars to
// TScrollerBar and relies on this. No picture buffer is made here: that waits for the first
// non-empty client size.
TPaintScroll::TPaintScroll(QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_color(QApplication::palette().color(QPalette::Button))
{
    setFrameShape(QFrame::NoFrame);
    for (Qt::Orientation orientation : {Qt::Horizontal, Qt::Vertical}) {
        auto* bar = new TScrollerBar(orientation, this);
        bar->setRange(0, ScrollRange);
        connect(bar, &QAbstractSlider::actionTriggered, this,
            [this, orientation](int action) { barAction(orientation, action); });
        // The thumb's position is passed on only at release; while it is dragged, barAction
        // ignores the moves.
        connect(bar, &QAbstractSlider::sliderReleased, this,
            [this, orientation, bar] { handleScroll(orientation, scPosition, bar->sliderPosition()); });
        if (orientation == Qt::Horizontal) {
            setHorizontalScrollBar(bar);
        } else {
            setVerticalScrollBar(bar);
        }
    }
    applyBarPolicies();
    // Delivers mouse moves without a pressed button too, which mouseMove listeners and the
    // selection frame depend on.
    viewport()->setMouseTracking(true);
    // Promises that paintEvent covers every pixel, so Qt erases nothing beforehand. Each path in
    // paintEvent must keep that promise or old pixels remain.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAutoFillBackground(false);
    m_flashTimer.setInterval(1);
    connect(&m_flashTimer, &QTimer::timeout, this, &TPaintScroll::flashStep);
    resize(100, 100);
}

TPaintScroll::~TPaintScroll() = default;

// ---------------------------------------------------------------------------
// Properties

void TPaintScroll::SetColor(const QColor& color)
{
    if (color == m_color) {
        return;
    }
    m_color = color;
    viewport()->update();
}

void TPaintScroll::SetInvertedX(bool inverted)
{
    if (inverted != m_invertedX) {
        m_invertedX = inverted;
        // The sign flips only on a real change, which keeps it in step with the flag when the same
        // value is set twice.
        m_signX = -m_signX;
    }
}

void TPaintScroll::SetInvertedY(bool inverted)
{
    if (inverted != m_invertedY) {
        m_invertedY = inverted;
        m_signY = -m_signY;
    }
}

void TPaintScroll::SetCoordsInverted(bool inverted)
{
    if (inverted != m_coordsInverted) {
        m_coordsInverted = inverted;
        viewport()->update();
    }
}

void TPaintScroll::SetUseScrollerV(bool use)
{
    if (use != m_useScrollerV) {
        m_useScrollerV = use;
        applyBarPolicies();
    }
}

void TPaintScroll::SetUseScrollerH(bool use)
{
    if (use != m_useScrollerH) {
        m_useScrollerH = use;
        applyBarPolicies();
    }
}

void TPaintScroll::applyBarPolicies()
{
    // The bars are there for good or not at all, so that the client area does
    // not change size with the picture.
    setVerticalScrollBarPolicy(m_useScrollerV ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(m_useScrollerH ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

// ---------------------------------------------------------------------------
// World state

bool TPaintScroll::SetExtents(Extended totalX1, Extended totalY1, Extended totalX2, Extended totalY2,
    Extended visibleX1, Extended visibleY1, Extended visibleX2, Extended visibleY2, bool updateScrollers)
{
    // An empty extent would give a zero scale or a zero range to divide by, so it is refused
    // before any state is changed.
    if (totalX1 == totalX2 || totalY1 == totalY2 || visibleX1 == visibleX2 || visibleY1 == visibleY2) {
        return false;
    }
    // Bounds may come in either order; from here on the minimum is first. Mirrored axes are
    // expressed by m_signX and m_signY, never by reversed bounds.
    if (totalX1 > totalX2) {
        std::swap(totalX1, totalX2);
    }
    if (totalY1 > totalY2) {
        std::swap(totalY1, totalY2);
    }
    if (visibleX1 > visibleX2) {
        std::swap(visibleX1, visibleX2);
    }
    if (visibleY1 > visibleY2) {
        std::swap(visibleY1, visibleY2);
    }

    // Each axis has its own flag, so that only the bar of a changed axis is set again.
    bool changedX = false;
    bool changedY = false;
    const auto store = [](Extended& bound, Extended value, bool& changed) {
        if (bound != value) {
            bound = value;
            changed = true;
        }
    };
    store(m_totalXMin, totalX1, changedX);
    store(m_totalXMax, totalX2, changedX);
    store(m_totalYMin, totalY1, changedY);
    store(m_totalYMax, totalY2, changedY);
    m_totalWidth = m_totalXMax - m_totalXMin;
    m_totalHeight = m_totalYMax - m_totalYMin;
    // The requested bounds are compared with the stored ones before those are overwritten;
    // clientResized zeroes the stored ones to make this test succeed.
    if (visibleX1 != m_visXMin || visibleX2 != m_visXMax) {
        changedX = true;
    }
    if (visibleY1 != m_visYMin || visibleY2 != m_visYMax) {
        changedY = true;
    }

    const QRect client = clientRect();
    // With exchanged axes world X runs along the height of the client, so its scale is taken from
    // the height.
    Extended pixelsX = m_coordsInverted ? client.height() : client.width();
    Extended pixelsY = m_coordsInverted ? client.width() : client.height();
    // A client with no width or height would divide by zero below.
    pixelsX = std::max<Extended>(pixelsX, 1e-9L);
    pixelsY = std::max<Extended>(pixelsY, 1e-9L);

    m_scaleX = (visibleX2 - visibleX1) / pixelsX;
    m_scaleY = (visibleY2 - visibleY1) / pixelsY;
    if (m_sameScale) {
        // The larger scale has more world units per pixel, so the whole requested window still
        // fits and the other axis shows more. On 100 x 50 pixels a window of 200 x 50 has scales 2
        // and 1; both become 2 and the visible height grows to 100.
        m_scaleX = m_scaleY = std::max(m_scaleX, m_scaleY);
    }

    // The centre of the request is kept and the bounds are rebuilt around it from the final scale,
    // so the stored window may be larger than the one asked for.
    m_centerX = (visibleX1 + visibleX2) / 2;
    m_centerY = (visibleY1 + visibleY2) / 2;
    const Extended halfX = 0.5L * pixelsX * m_scaleX;
    const Extended halfY = 0.5L * pixelsY * m_scaleY;
    m_visXMin = m_centerX - halfX;
    m_visXMax = m_centerX + halfX;
    m_visYMin = m_centerY - halfY;
    m_visYMax = m_centerY + halfY;
    m_visWidth = m_visXMax - m_visXMin;
    m_visHeight = m_visYMax - m_visYMin;

    if (updateScrollers) {
        if (changedX) {
            updateScrollInfo(true);
        }
        if (changedY) {
            updateScrollInfo(false);
        }
    }
    // During a quick scroll the layer picture must stay as it was, since it is being shown
    // shifted; EndQuickScroll draws it later. The result therefore says whether a redraw was made,
    // not whether the window changed.
    if (!m_quickScroll && (changedX || changedY)) {
        RedrawLayers(0, AllLayersMaskHigh);
        return true;
    }
    return false;
}

void TPaintScroll::SetVisibleRect(Extended x1, Extended y1, Extended x2, Extended y2)
{
    SetExtents(m_totalXMin, m_totalYMin, m_totalXMax, m_totalYMax, x1, y1, x2, y2, true);
}

// The larger Y is stored second, as the top, and the smaller last. The bounds are narrowed to
// double here, while the calculations keep Extended.
TModelRect TPaintScroll::GetVisibleRect() const
{
    return TModelRect {static_cast<double>(m_visXMin), static_cast<double>(m_visYMax), static_cast<double>(m_visXMax),
        static_cast<double>(m_visYMin)};
}

void TPaintScroll::updateScrollInfo(bool worldX)
{
    // World X belongs to the horizontal bar and world Y to the vertical one, unless the axes are
    // exchanged. The comparison covers all four cases.
    const bool onVertical = worldX == m_coordsInverted;
    if (!(onVertical ? m_useScrollerV : m_useScrollerH)) {
        return;
    }
    const Extended visMin = worldX ? m_visXMin : m_visYMin;
    const Extended visMax = worldX ? m_visXMax : m_visYMax;
    const Extended totalMin = worldX ? m_totalXMin : m_totalYMin;
    const Extended totalMax = worldX ? m_totalXMax : m_totalYMax;
    const Extended visSize = visMax - visMin;
    const int sign = worldX ? m_signX : m_signY;

    // The range covers the total and the visible extent together, so a window moved beyond the
    // total still gives a page no larger than the bar.
    const Extended hi = std::max(visMax, totalMax);
    const Extended lo = std::min(visMin, totalMin);
    // The thumb's share of the bar equals the visible share of the world. With a total of 0..100
    // and a window of 25..75 the page is half of ScrollRange; the window has 50 units of room and
    // stands 25 into it, so the position is half of the remaining range.
    const int page = std::max(1, roundHalfEven(visSize * ScrollRange / (hi - lo)));
    const int range = ScrollRange - page;
    int position = 0;
    // A window at or beyond an end of the total pins the thumb to that end, which keeps the
    // position between 0 and range.
    if (visMin <= totalMin) {
        position = 0;
    } else if (visMax >= totalMax) {
        position = range;
    } else {
        const Extended room = (totalMax - totalMin) - visSize;
        position = room == 0 ? 0 : static_cast<int>(std::trunc((visMin - totalMin) * range / room));
    }
    if (sign < 0) {
        // On a mirrored axis the low end of the world is at the far end of the bar; scrollToThumb
        // undoes this.
        position = range - position;
    }

    QScrollBar* bar = onVertical ? verticalScrollBar() : horizontalScrollBar();
    // Remembered so that barAction can put the slider back here after Qt has moved it by its own
    // step.
    m_barValue[onVertical ? VerticalBar : HorizontalBar] = position;
    // Without the blocker the new range and value would be reported to the scroll area as if the
    // user had moved the bar.
    const QSignalBlocker blocker(bar);
    bar->setRange(0, range);
    bar->setPageStep(page);
    bar->setSingleStep(std::max(1, page / 10));
    bar->setValue(position);
}

// ---------------------------------------------------------------------------
// Conversions and drawing

QRect TPaintScroll::clientRect() const
{
    return viewport()->rect();
}

// Offsets from the world centre are divided by the scale and added to the middle of the client.
// With a width of 200, centre 50, scale 0.5 and sign 1, x = 60 lands at 100 + 20 = 120. With
// exchanged axes world Y runs across the screen and world X down it.
QPointF TPaintScroll::WorldToDevice(Extended x, Extended y) const
{
    const QRect client = clientRect();
    // An integer division, so a width of 101 gives 50. DeviceToWorld uses the same halves; if only
    // one of them changed, a round trip would be off by half a pixel.
    const Extended halfW = client.width() / 2;
    const Extended halfH = client.height() / 2;
    const Extended alongX = m_signX * (x - m_centerX) / m_scaleX;
    const Extended alongY = m_signY * (y - m_centerY) / m_scaleY;
    if (m_coordsInverted) {
        return QPointF(static_cast<double>(halfW + alongY), static_cast<double>(halfH + alongX));
    }
    return QPointF(static_cast<double>(halfW + alongX), static_cast<double>(halfH + alongY));
}

// A coordinate that is not finite or does not fit an int becomes 0, each axis for itself.
QPoint TPaintScroll::WorldToPixel(Extended x, Extended y) const
{
    const QPointF device = WorldToDevice(x, y);
    return QPoint(roundToPixel(device.x()).value_or(0), roundToPixel(device.y()).value_or(0));
}

// The inverse of WorldToDevice: with width 200, centre 50, scale 0.5 and sign 1, pixel 120 gives
// 0.5 * 20 + 50 = 60.
void TPaintScroll::DeviceToWorld(Extended px, Extended py, Extended& x, Extended& y) const
{
    const QRect client = clientRect();
    const Extended halfW = client.width() / 2;
    const Extended halfH = client.height() / 2;
    if (m_coordsInverted) {
        x = m_signX * m_scaleX * (py - halfH) + m_centerX;
        y = m_signY * m_scaleY * (px - halfW) + m_centerY;
    } else {
        x = m_signX * m_scaleX * (px - halfW) + m_centerX;
        y = m_signY * m_scaleY * (py - halfH) + m_centerY;
    }
}

// The edges are not sorted: depending on the signs and on exchanged axes Left may exceed Right, or
// Top exceed Bottom. DrawQuickScroll sorts them itself.
TRect TPaintScroll::ModelRectToDevice(const TModelRect& rect) const
{
    const QPoint leftBottom = WorldToPixel(rect.Left, rect.Bottom);
    const QPoint rightTop = WorldToPixel(rect.Right, rect.Top);
    return TRect {leftBottom.x(), rightTop.y(), rightTop.x(), leftBottom.y()};
}

QPainter* TPaintScroll::PaintCanvas() const
{
    return m_overlayPainter != nullptr ? m_overlayPainter : m_screenPainter;
}

// The overlay comes first, so the same World drawing calls serve both quickDraw and drawLayer
// listeners. Outside these signals both pointers are null and the drawing calls do nothing.
QPainter* TPaintScroll::DrawingCanvas() const
{
    return m_overlayPainter != nullptr ? m_overlayPainter : m_layerPainter;
}

// Draws nothing, only records the pen position. A point that fits no pixel leaves the former
// position as it was.
void TPaintScroll::WorldMoveTo(Extended x, Extended y, bool onScreen)
{
    if ((onScreen ? PaintCanvas() : LayerCanvas()) == nullptr) {
        return;
    }
    const QPointF device = WorldToDevice(x, y);
    const std::optional<int> px = roundToPixel(device.x());
    const std::optional<int> py = roundToPixel(device.y());
    if (px && py) {
        m_penPos = QPoint(*px, *py);
    }
}

void TPaintScroll::WorldLine(Extended x1, Extended y1, Extended x2, Extended y2)
{
    QPainter* canvas = DrawingCanvas();
    if (canvas == nullptr) {
        return;
    }
    QPointF a = WorldToDevice(x1, y1);
    QPointF b = WorldToDevice(x2, y2);
    if (!std::isfinite(a.x()) || !std::isfinite(a.y()) || !std::isfinite(b.x()) || !std::isfinite(b.y())) {
        return;
    }
    // Cut while still in floating point: a point far outside the view could overflow an int if it
    // were rounded first.
    if (!clipSegment(a, b, clipRectOf(canvas))) {
        return;
    }
    const QPoint from(roundHalfEven(a.x()), roundHalfEven(a.y()));
    const QPoint to(roundHalfEven(b.x()), roundHalfEven(b.y()));
    canvas->drawLine(from, to);
    // The pen stays at the cut end on the clip edge, which need not be the world point that was
    // passed.
    m_penPos = to;
}

void TPaintScroll::WorldPolyline(std::span<const double> xs, std::span<const double> ys)
{
    QPainter* canvas = DrawingCanvas();
    // The shorter of the two spans sets the number of points.
    const std::size_t count = std::min(xs.size(), ys.size());
    if (canvas == nullptr || count == 0) {
        return;
    }
    const QRectF clip = clipRectOf(canvas);
    // The points inside the clip rectangle, one after another in one pixel
    // column: their segments are that column's pixels from the lowest to
    // the highest, whatever their order.
    struct Column
    {
        int x = 0;
        int top = 0;
        int bottom = 0;
        bool open = false;
    } column;
    // All segments are collected and drawn in one call at the end, which matters when many points
    // fall on few pixels.
    std::vector<QLine> lines;
    const auto close = [&] {
        // Points that all share one pixel add no line of their own; the segments leading to and
        // from the column touch that pixel.
        if (column.open && column.top != column.bottom) {
            lines.emplace_back(column.x, column.top, column.x, column.bottom);
        }
        column.open = false;
    };
    const auto open = [&](const QPoint& p) { column = {p.x(), p.y(), p.y(), true}; };
    const auto insideOf
        = [&](const QPointF& p) { return std::isfinite(p.x()) && std::isfinite(p.y()) && outcode(p, clip) == 0; };
    const auto pixelOf = [](const QPointF& p) { return QPoint(roundHalfEven(p.x()), roundHalfEven(p.y())); };

    QPointF previous = WorldToDevice(xs[0], ys[0]);
    bool previousInside = insideOf(previous);
    if (previousInside) {
        open(pixelOf(previous));
    }
    for (std::size_t i = 1; i < count; ++i) {
        const QPointF current = WorldToDevice(xs[i], ys[i]);
        const bool inside = insideOf(current);
        if (previousInside && inside) {
            const QPoint p = pixelOf(current);
            // Another point in the same pixel column only stretches it. Pixels (10,5), (10,20),
            // (10,8) end up as one line from (10,5) to (10,20).
            if (column.open && p.x() == column.x) {
                column.top = std::min(column.top, p.y());
                column.bottom = std::max(column.bottom, p.y());
            } else {
                // The finished column goes out first, then the segment joining the two columns,
                // and a new column starts at the point just reached.
                close();
                lines.emplace_back(pixelOf(previous), p);
                open(p);
            }
            m_penPos = p;
        } else {
            // A segment that leaves the clip rectangle is cut as WorldLine cuts it.
            close();
            QPointF a = previous;
            QPointF b = current;
            // A point that is not finite breaks the curve: both segments that touch it are left
            // out and the line resumes after it. clipSegment changes its arguments, so copies are
            // cut and current stays whole for the next round.
            if (std::isfinite(a.x()) && std::isfinite(a.y()) && std::isfinite(b.x()) && std::isfinite(b.y())
                && clipSegment(a, b, clip)) {
                lines.emplace_back(pixelOf(a), pixelOf(b));
                m_penPos = pixelOf(b);
            }
            // Back inside the clip rectangle, collecting by column starts again from the true
            // point.
            if (inside) {
                open(pixelOf(current));
            }
        }
        previous = current;
        previousInside = inside;
    }
    close();
    canvas->drawLines(lines.data(), int(lines.size()));
}

void TPaintScroll::SetPenColor(const QColor& color)
{
    // Kept for later painters, which RedrawLayers and composeAndShow start with this colour; a
    // painter active now gets it at once, with its pen width and style unchanged.
    m_penColor = color;
    if (QPainter* canvas = DrawingCanvas()) {
        QPen pen = canvas->pen();
        pen.setColor(color);
        canvas->setPen(pen);
    }
}

// ---------------------------------------------------------------------------
// Layers and showing

void TPaintScroll::RedrawLayers(std::uint32_t maskLow, std::uint32_t maskHigh)
{
    m_pendingMask |= (std::uint64_t(maskHigh) << 32) | maskLow;
    // With nobody to draw, or no buffer yet, the request is dropped and not saved for later.
    if (!assigned(&TPaintScroll::drawLayer) || m_layerBuffer.isNull()) {
        m_pendingMask = 0;
        return;
    }
    bool show = false;
    {
        QPainter painter(&m_layerBuffer);
        m_layerPainter = &painter;
        // From here until the block ends, World drawing calls made by listeners reach the layer
        // buffer.
        const ResetOnExit<QPainter*> resetPainter(m_layerPainter);
        painter.fillRect(clipRectOf(&painter), m_color);
        painter.setPen(m_penColor);
        const quint32 userData = static_cast<quint32>(m_pendingMask);
        m_pendingMask = 0;
        // The listener decides through show whether a repaint is scheduled; left false, the buffer
        // is up to date but nothing is put on screen here.
        Q_EMIT drawLayer(GetVisibleRect(), &painter, userData, show);
    }
    if (show) {
        viewport()->update();
    }
}

// The overlay is drawn on a copy, so it can change with each paint while the layer picture stays
// untouched and need not be drawn again.
void TPaintScroll::composeAndShow(QPainter& screen)
{
    if (m_compositeBuffer.size() != m_layerBuffer.size()) {
        m_compositeBuffer = QImage(m_layerBuffer.size(), QImage::Format_RGB32);
    }
    // There is no picture before the first non-empty client size, but the opaque viewport must
    // still be covered.
    if (m_compositeBuffer.isNull()) {
        screen.fillRect(clientRect(), m_color);
        return;
    }
    {
        QPainter composite(&m_compositeBuffer);
        // Source mode copies pixels without blending over the previous composite; normal blending
        // is restored for the overlay.
        composite.setCompositionMode(QPainter::CompositionMode_Source);
        composite.drawImage(0, 0, m_layerBuffer);
        composite.setCompositionMode(QPainter::CompositionMode_SourceOver);
        if (assigned(&TPaintScroll::quickDraw)) {
            // While this is set, DrawingCanvas and PaintCanvas both return the overlay painter.
            // The guard clears it even if a listener throws.
            m_overlayPainter = &composite;
            const ResetOnExit<QPainter*> resetOverlay(m_overlayPainter);
            composite.setPen(m_penColor);
            try {
                Q_EMIT quickDraw(GetVisibleRect(), &composite);
            } catch (const std::exception& e) {
                // An exception must not cross the event loop; the picture stays without its overlay.
                qWarning("TPaintScroll: quick draw failed: %s", e.what());
            }
        }
    }
    // Done after the block above, so that the painter on the composite has ended before the image
    // is read.
    screen.drawImage(0, 0, m_compositeBuffer);
}

void TPaintScroll::paintEvent(QPaintEvent* event)
{
    QPainter screen(viewport());
    m_screenPainter = &screen;
    const ResetOnExit<QPainter*> resetScreen(m_screenPainter);
    const QRect client = clientRect();

    // A drag shows the unchanged layer picture moved by the pointer's path; the world window
    // changes only at release.
    if (handDragging()) {
        const QRect shifted = m_layerBuffer.rect().translated(m_dragPos - m_dragStart);
        fillUncovered(screen, client, shifted, m_color);
        screen.drawImage(shifted.topLeft(), m_layerBuffer);
    } else if (m_quickScroll && m_quickRect.isValid()) {
        fillUncovered(screen, client, m_quickRect, m_color);
        screen.drawImage(m_quickRect, m_layerBuffer);
    } else {
        composeAndShow(screen);
    }

    if (m_selectionShown) {
        QPen pen(Qt::blue, 1, Qt::DotLine);
        screen.setPen(pen);
        screen.setBrush(Qt::NoBrush);
        // Combines the pen with the pixels below it, so the frame stands out against differing
        // backgrounds.
        screen.setCompositionMode(QPainter::RasterOp_NotSourceXorDestination);
        // The second corner follows the pointer and may lie on any side of the first.
        const int left = std::min(m_selection.Left, m_selection.Right);
        const int top = std::min(m_selection.Top, m_selection.Bottom);
        const int right = std::max(m_selection.Left, m_selection.Right);
        const int bottom = std::max(m_selection.Top, m_selection.Bottom);
        screen.drawRect(QRect(QPoint(left, top), QPoint(right, bottom)));
        screen.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }

    // The flash starts at the first paint after the request, when the centre can be worked out
    // from the current window. The timer test keeps later paints from starting it over while it
    // runs.
    if (m_flashRequested && !m_flashTimer.isActive()) {
        m_flashCentre = WorldToPixel(m_flashX, m_flashY);
        // Half the longer side, measured from the centre, so the square begins about as wide as
        // the client's longer side.
        m_flashSize = std::max(client.width(), client.height()) / 2;
        m_flashTimer.start();
    }
    if (m_flashSize > 0) {
        screen.setPen(QPen(Qt::black, 3));
        screen.setBrush(Qt::NoBrush);
        screen.setCompositionMode(QPainter::RasterOp_NotSourceXorDestination);
        screen.drawRect(
            QRect(m_flashCentre - QPoint(m_flashSize, m_flashSize), m_flashCentre + QPoint(m_flashSize, m_flashSize)));
    }
}

// Only records the request and stops a flash still running; paintEvent starts the new one.
void TPaintScroll::Flash(Extended x, Extended y)
{
    m_flashRequested = true;
    m_flashX = x;
    m_flashY = y;
    m_flashTimer.stop();
    m_flashSize = 0;
    viewport()->update();
}

void TPaintScroll::flashStep()
{
    // The square shrinks by a tenth and a pixel each step until it is gone.
    m_flashSize = m_flashSize - m_flashSize / 10 - 1;
    if (m_flashSize <= 0) {
        m_flashSize = 0;
        m_flashRequested = false;
        m_flashTimer.stop();
    }
    viewport()->update();
}

// ---------------------------------------------------------------------------
// Window and scroll bars

bool TPaintScroll::viewportEvent(QEvent* event)
{
    // The viewport's size is the one that counts, as the buffers and the scale are measured from
    // it and not from the outer frame.
    if (event->type() == QEvent::Resize) {
        clientResized();
        return false;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void TPaintScroll::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    Q_EMIT resized();
}

// Starts with a world equal to the pixels: total and visible extents both run from 0 to the client
// size, giving a scale of 1. Extents stored earlier are replaced. Mouse presses and releases are
// ignored until this has run.
void TPaintScroll::createWindow()
{
    const QRect client = clientRect();
    m_layerBuffer = QImage(client.size(), QImage::Format_RGB32);
    m_layerBuffer.fill(m_color);
    for (QScrollBar* bar : {horizontalScrollBar(), verticalScrollBar()}) {
        const QSignalBlocker blocker(bar);
        bar->setRange(0, ScrollRange);
    }
    m_windowCreated = true;
    SetExtents(0, 0, client.width(), client.height(), 0, 0, client.width(), client.height(), true);
}

void TPaintScroll::clientResized()
{
    const QRect client = clientRect();
    // A size change that arrives while a horizontal bar action is being handled is passed over, so
    // the buffer and scale are not replaced in the middle of it.
    if (client.isEmpty() || m_inHScroll) {
        return;
    }
    // The first non-empty size counts as the window's creation: a world extent
    // set from an empty client would refuse every later one.
    if (!m_windowCreated) {
        createWindow();
        return;
    }
    if (m_layerBuffer.size() == client.size()) {
        return;
    }
    m_layerBuffer = QImage(client.size(), QImage::Format_RGB32);
    m_layerBuffer.fill(m_color);
    m_compositeBuffer = QImage(client.size(), QImage::Format_RGB32);
    // The stored window is compared against itself: force the redraw by
    // widening it anew for the new client.
    const Extended x1 = m_visXMin, y1 = m_visYMin, x2 = m_visXMax, y2 = m_visYMax;
    // The two bounds of an axis differ, so at least one of them is not zero and both axes count as
    // changed. The world window is kept and the scale follows the client: 0..100 goes from 0.5 on
    // 200 pixels to 0.25 on 400.
    m_visXMin = m_visXMax = m_visYMin = m_visYMax = 0;
    SetExtents(m_totalXMin, m_totalYMin, m_totalXMax, m_totalYMax, x1, y1, x2, y2, true);
}

// Left empty because the scroll area calls it when a bar's value changes, while here the picture
// moves only through handleScroll.
void TPaintScroll::scrollContentsBy(int dx, int dy)
{
}

void TPaintScroll::barAction(Qt::Orientation bar, int action)
{
    // Valid only because the constructor installs a TScrollerBar for both directions.
    auto* scroller = static_cast<TScrollerBar*>(bar == Qt::Horizontal ? horizontalScrollBar() : verticalScrollBar());
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
        handleScroll(bar, scLineUp);
        break;
    case QAbstractSlider::SliderSingleStepAdd:
        handleScroll(bar, scLineDown);
        break;
    case QAbstractSlider::SliderPageStepSub:
        handleScroll(bar, scPageUp);
        break;
    case QAbstractSlider::SliderPageStepAdd:
        handleScroll(bar, scPageDown);
        break;
    case QAbstractSlider::SliderMove:
        // Thumb tracking: the thumb follows the pointer, the picture waits for its release.
        return;
    default:
        break;
    }
    // The bar shows where the window is, never where the bar's own step would put it.
    scroller->setSliderPosition(m_barValue[barIndex(bar)]);
    // While the mouse holds the bar, steps may repeat, and mouseReleaseEvent ends the scroll. A
    // step without a press, as from the keyboard, has no release and must end here.
    if (!scroller->pressed()) {
        handleScroll(bar, scEndScroll);
    }
}

void TPaintScroll::handleScroll(Qt::Orientation bar, TScrollCode code, int position)
{
    // Restores the former value and not false, so that a nested call does not clear the flag of
    // the outer one.
    struct HScrollGuard
    {
        bool& flag;
        bool old;
        ~HScrollGuard() { flag = old; }
    } guard {m_inHScroll, m_inHScroll};
    if (bar == Qt::Horizontal) {
        m_inHScroll = true;
    }
    switch (code) {
    case scLineUp:
        // The number is a percentage of the visible size: a line moves the window by a tenth, a
        // page by half.
        scrollLines(bar, -10);
        break;
    case scLineDown:
        scrollLines(bar, 10);
        break;
    case scPageUp:
        scrollLines(bar, -50);
        break;
    case scPageDown:
        scrollLines(bar, 50);
        break;
    case scPosition:
        scrollToThumb(bar, position);
        break;
    case scEndScroll:
        EndQuickScroll();
        break;
    case scTrack:
    case scTop:
    case scBottom:
        break;
    }
}

void TPaintScroll::scrollLines(Qt::Orientation bar, int percent)
{
    // Must come before the window changes: it saves the window that the layer picture shows and
    // holds back the redraw in SetExtents.
    BeginQuickScroll();
    // The vertical bar moves world Y, the horizontal one world X; exchanged
    // when the axes are.
    const bool movesX = (bar == Qt::Horizontal) != m_coordsInverted;
    if (movesX) {
        // A window of 0..200 moves to 20..220 for one line down with sign 1, and to -20..180 with
        // sign -1, so the picture goes the same way on screen either way.
        const Extended shift = m_signX * m_visWidth * percent / 100;
        SetVisibleRect(m_visXMin + shift, m_visYMin, m_visXMax + shift, m_visYMax);
    } else {
        const Extended shift = m_signY * m_visHeight * percent / 100;
        SetVisibleRect(m_visXMin, m_visYMin + shift, m_visXMax, m_visYMax + shift);
    }
    DrawQuickScroll();
}

// Turns a thumb position back into a world window of unchanged size. With a total of 0..100, a
// window 50 wide and the thumb halfway, the new minimum is 0 + 50 / 2 = 25, which updateScrollInfo
// maps back to the middle.
void TPaintScroll::scrollToThumb(Qt::Orientation bar, int position)
{
    BeginQuickScroll();
    const bool movesX = (bar == Qt::Horizontal) != m_coordsInverted;
    const QScrollBar* scroller = bar == Qt::Horizontal ? horizontalScrollBar() : verticalScrollBar();
    const int page = scroller->pageStep();
    const int sign = movesX ? m_signX : m_signY;
    if (sign < 0) {
        // Undoes the reversal that updateScrollInfo applies to a mirrored axis, with the same page
        // size.
        position = ScrollRange - page - position;
    }
    const Extended visMin = movesX ? m_visXMin : m_visYMin;
    const Extended visMax = movesX ? m_visXMax : m_visYMax;
    const Extended visSize = visMax - visMin;
    const Extended lo = std::min(visMin, movesX ? m_totalXMin : m_totalYMin);
    const Extended hi = std::max(visMax, movesX ? m_totalXMax : m_totalYMax);
    // A page that fills the bar leaves no room to move in.
    const int room = ScrollRange - page;
    const Extended newMin = room <= 0 ? lo : lo + (hi - lo - visSize) * position / room;
    if (movesX) {
        SetExtents(
            m_totalXMin, m_totalYMin, m_totalXMax, m_totalYMax, newMin, m_visYMin, newMin + visSize, m_visYMax, true);
    } else {
        SetExtents(
            m_totalXMin, m_totalYMin, m_totalXMax, m_totalYMax, m_visXMin, newMin, m_visXMax, newMin + visSize, true);
    }
    DrawQuickScroll();
}

// ---------------------------------------------------------------------------
// Quick scroll

void TPaintScroll::BeginQuickScroll()
{
    // Further steps of the same scroll keep the first saved window, because the layer buffer still
    // holds the picture drawn for it.
    if (m_quickScroll) {
        return;
    }
    m_quickScroll = true;
    m_quickSaved = GetVisibleRect();
}

void TPaintScroll::DrawQuickScroll()
{
    if (!m_quickScroll) {
        return;
    }
    // The saved window is converted with the current centre and scale, which gives the place of
    // the old picture in the new view. On 200 pixels, moving 0..100 to 10..110 puts it at
    // -20..180, that is 20 pixels to the left.
    const TRect saved = ModelRectToDevice(m_quickSaved);
    const int left = std::min(saved.Left, saved.Right);
    const int right = std::max(saved.Left, saved.Right);
    const int top = std::min(saved.Top, saved.Bottom);
    const int bottom = std::max(saved.Top, saved.Bottom);
    m_quickRect = QRect(left, top, right - left, bottom - top);
    viewport()->update();
}

void TPaintScroll::EndQuickScroll()
{
    // Cleared before the redraw so that paintEvent shows the composed picture again. This also
    // runs when no quick scroll was begun and then simply draws the layers anew.
    m_quickScroll = false;
    m_quickSaved = TModelRect {0, 0, 0, 0};
    m_quickRect = QRect();
    RedrawLayers(0, AllLayersMaskHigh);
    viewport()->update();
}

// ---------------------------------------------------------------------------
// Mouse

void TPaintScroll::beginSelection(const QPoint& corner)
{
    // Both corners start at the same point; mouse moves shift only Right and Bottom.
    m_selection = TRect {corner.x(), corner.y(), corner.x(), corner.y()};
    m_selectionShown = true;
    viewport()->update();
}

void TPaintScroll::beginHandDrag(const QPoint& start)
{
    m_dragStart = start;
    m_dragPos = start;
}

// Two opposite corners are converted and then sorted, since signs and exchanged axes can reverse
// either direction. The larger Y becomes the top, as in GetVisibleRect.
TModelRect TPaintScroll::worldRectOf(const TRect& r) const
{
    Extended x1, y1, x2, y2;
    DeviceToWorld(r.Left, r.Top, x1, y1);
    DeviceToWorld(r.Right, r.Bottom, x2, y2);
    return TModelRect {static_cast<double>(std::min(x1, x2)), static_cast<double>(std::max(y1, y2)),
        static_cast<double>(std::max(x1, x2)), static_cast<double>(std::min(y1, y2))};
}

void TPaintScroll::mousePressEvent(QMouseEvent* event)
{
    if (!m_windowCreated) {
        return;
    }
    // While a frame is being pulled, the right button cancels it and other buttons are swallowed,
    // so listeners get no mouseDown.
    if (m_selectionShown) {
        if (event->button() == Qt::RightButton) {
            m_selectionShown = false;
            m_selection = TRect {-1, -1, -1, -1};
            viewport()->update();
        }
        return;
    }
    const QPoint pos = event->position().toPoint();
    Q_EMIT mouseDown(event->button(), event->modifiers(), pos.x(), pos.y());
}

void TPaintScroll::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    // The selection takes precedence over the drag, and the drag over listeners; mouseMove is
    // emitted only when neither is going on.
    if (m_selectionShown) {
        m_selection.Right = pos.x();
        m_selection.Bottom = pos.y();
        viewport()->update();
        return;
    }
    if (handDragging()) {
        m_dragPos = pos;
        viewport()->update();
        return;
    }
    Q_EMIT mouseMove(event->modifiers(), pos.x(), pos.y());
}

void TPaintScroll::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_windowCreated) {
        return;
    }
    const QPoint pos = event->position().toPoint();
    // Emitted before the release is sorted out, so a left release that ends a selection or a drag
    // inside the client also counts as a click.
    if (event->button() == Qt::LeftButton && clientRect().contains(pos)) {
        Q_EMIT click();
    }
    if (m_selectionShown) {
        m_selection.Right = pos.x();
        m_selection.Bottom = pos.y();
        const TRect frame {std::min(m_selection.Left, m_selection.Right), std::min(m_selection.Top, m_selection.Bottom),
            std::max(m_selection.Left, m_selection.Right), std::max(m_selection.Top, m_selection.Bottom)};
        // The state is cleared before the signals, which use the copy in frame, so a listener can
        // begin a new selection without it being wiped afterwards.
        m_selectionShown = false;
        m_selection = TRect {-1, -1, -1, -1};
        viewport()->update();
        if (assigned(&TPaintScroll::selectRect)) {
            // Both sides must reach 10 pixels. A frame of 200 x 8 is taken as a click at its
            // centre and not as a rectangle.
            if (frame.Right - frame.Left >= 10 && frame.Bottom - frame.Top >= 10) {
                Q_EMIT selectRect(frame, worldRectOf(frame));
            } else if (assigned(&TPaintScroll::selectClick)) {
                const QPoint centre((frame.Left + frame.Right) / 2, (frame.Top + frame.Bottom) / 2);
                Extended x, y;
                DeviceToWorld(centre.x(), centre.y(), x, y);
                Q_EMIT selectClick(centre, static_cast<double>(x), static_cast<double>(y));
            }
        }
        return;
    }
    if (handDragging()) {
        const QPoint start = m_dragStart;
        // The drag ends before the window moves, so that the new picture is shown.
        m_dragStart = m_dragPos = QPoint(-1, -1);
        // Start minus end, as the window moves against the pointer. With scale 0.5 and sign 1, a
        // drag from 100 to 120 shifts it by -10, so 0..100 becomes -10..90 and the picture follows
        // the hand.
        const Extended dx = start.x() - pos.x();
        const Extended dy = start.y() - pos.y();
        const Extended shiftX = m_scaleX * m_signX * (m_coordsInverted ? dy : dx);
        const Extended shiftY = m_scaleY * m_signY * (m_coordsInverted ? dx : dy);
        SetVisibleRect(m_visXMin + shiftX, m_visYMin + shiftY, m_visXMax + shiftX, m_visYMax + shiftY);
        // Needed even if the window stayed the same, as after a drag back to its start: the
        // shifted picture must still be replaced.
        viewport()->update();
        Q_EMIT endHandDrag(event->button(), event->modifiers(), pos.x(), pos.y());
        return;
    }
    Q_EMIT mouseUp(event->button(), event->modifiers(), pos.x(), pos.y());
}

void TPaintScroll::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!m_windowCreated) {
        return;
    }
    Q_EMIT dblClick();
    // The second press of a double click arrives only as this event, so it is passed on as a press
    // and each mouseUp keeps its mouseDown.
    mousePressEvent(event);
}

void TPaintScroll::wheelEvent(QWheelEvent* event)
{
    // Accepted whatever the listeners answer, so the wheel does not go on to a parent widget.
    event->accept();
    const int delta = event->angleDelta().y();
    const QPoint pos = event->position().toPoint();
    bool handled = false;
    Q_EMIT mouseWheel(event->modifiers(), delta, pos, handled);
    // The general signal is asked first; a listener that sets handled keeps the directional
    // signals from being sent. A purely horizontal turn has delta 0 and sends neither of those.
    if (handled) {
        return;
    }
    if (delta < 0) {
        Q_EMIT mouseWheelDown(event->modifiers(), pos, handled);
    } else if (delta > 0) {
        Q_EMIT mouseWheelUp(event->modifiers(), pos, handled);
    }
}
