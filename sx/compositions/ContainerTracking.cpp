/*
 * Runs the interactive input of points on a map view and draws the figure that follows the mouse.
 * Track opens a nested event loop. While it runs, presses, moves and releases update m_trackState
 * through ProcessTrackPosition and AddTrackedPoint, and the event filter turns keys and the right
 * button into a command or the end of the input. A command is only noted in m_trackCommand; Track
 * carries it out after the loop has quit, then waits again. Exceptions raised while handling the
 * mouse are stored by trackFail and rethrown from Track. DrawTrackState paints the picture from
 * the stored points and the current position.
 */
#include "sx/compositions/ContainerTracking.h"

#include "sx/compositions/Contains.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScopeGuard>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

QColor trackQColor(TColor color)
{
    const TColor rgb = ColorToRGB(color);
    return QColor(RedOf(rgb), GreenOf(rgb), BlueOf(rgb));
}

// The bit mask behind IsDragEndedTrackKind and SetDragEndedTrackKind, one bit per kind, so kinds
// must lie in 0..31. It is shared by all views of the program.
std::uint32_t& dragEndedKinds()
{
    static std::uint32_t kinds = (1u << tkSelectionRect) | (1u << tkFrame) | (1u << tkSelectionCircle);
    return kinds;
}

QRect qRectBetween(const TPoint& a, const TPoint& b)
{
    // The GDI rectangle from A to B, its right and bottom edges excluded.
    const int left = std::min(a.X, b.X);
    const int top = std::min(a.Y, b.Y);
    const int right = std::max(a.X, b.X);
    const int bottom = std::max(a.Y, b.Y);
    // From 10 to 20 this gives a width of 10, pixels 10 to 19. Equal coordinates still give a
    // width of 1, so the result is never empty.
    return QRect(left, top, std::max(0, right - left - 1) + 1, std::max(0, bottom - top - 1) + 1);
}

} // namespace

bool IsMultipointTrackKind(int kind)
{
    // The range test relies on the order of the enumeration: a kind inserted between tkPolyline
    // and tkPolygon becomes a multipoint kind.
    return kind == tkMultipoint || (kind >= tkPolyline && kind <= tkPolygon);
}

bool IsTwoPointTrackKind(int kind)
{
    // Two ranges of the enumeration, so the order of its values matters here too. These kinds are
    // complete at their second point.
    return (kind >= tkGridRect && kind <= tkFrame) || (kind >= tkCircle && kind <= tkSegment);
}

bool IsFilledTrackKind(int kind)
{
    return kind == tkFilledRect || kind == tkFilledCircle || kind == tkFilledEllipse || kind == tkPolygon;
}

// The order of the rows is the order of the menu built in ShowTrackMenu. A key of 0 means the
// command has no shortcut. The table is built once and handed out by reference.
const std::vector<TTrackCommandInfo>& TrackCommandTable()
{
    static const std::vector<TTrackCommandInfo> table {
        {tcCancel, "Отменить ввод", 16, Qt::Key_Escape, false},
        {tcFinish, "Закончить", 18, 0, false},
        {tcDeleteLast, "Удалить последнюю точку", 8, Qt::Key_Backspace, true},
        {tcByCoordinates, "По координатам...", 1733, Qt::Key_Space, true},
        {tcByMeasures, "По промерам...", 1571, Qt::Key_Insert, false},
        {tcTwoSegments, "Пересечение двух отрезков...", 1580, Qt::Key_1, false},
        {tcByThreePoints, "По трем точкам...", 1572, Qt::Key_2, true},
        {tcPolar, "Полярная засечка...", 1573, Qt::Key_3, false},
        {tcLinear, "Линейная засечка...", 1574, Qt::Key_4, false},
        {tcDirectAngular, "Прямая угловая засечка...", 1575, Qt::Key_5, false},
        {tcInverseAngular, "Обратная угловая засечка...", 1637, Qt::Key_6, true},
        {tcAlignment, "Створная засечка...", 1576, Qt::Key_7, false},
        {tcParallel, "Параллельно створу...", 1577, Qt::Key_8, false},
        {tcPerpendicularTo, "Перпендикуляр в створ...", 1578, Qt::Key_9, false},
        {tcPerpendicularFrom, "Перпендикуляр от створа...", 1579, Qt::Key_0, false},
    };
    return table;
}

int TrackCommandOfKey(int key)
{
    // Escape and Backspace have their own handling in the loop.
    if (key == Qt::Key_Escape || key == Qt::Key_Backspace) {
        return tcNone;
    }
    for (const TTrackCommandInfo& info : TrackCommandTable()) {
        // Qt reports an unidentified key as 0, which would otherwise match the rows without a
        // shortcut, such as tcFinish.
        if (info.Key != 0 && info.Key == key) {
            return info.Command;
        }
    }
    return tcNone;
}

bool IsDragEndedTrackKind(int kind)
{
    // The range is checked before the shift, because shifting a 32-bit value by 32 or more, or by
    // a negative count, is undefined.
    return kind >= 0 && kind < 32 && (dragEndedKinds() & (1u << kind)) != 0;
}

void SetDragEndedTrackKind(int kind, bool on)
{
    if (kind < 0 || kind >= 32) {
        return;
    }
    if (on) {
        dragEndedKinds() |= 1u << kind;
    } else {
        dragEndedKinds() &= ~(1u << kind);
    }
}

// ---------------------------------------------------------------------------
// TTrackState

TTrackState::TTrackState(TCustomContainer* container)
    : m_container(container)
{
    if (!container) {
        throw ETrackStateError(QStringLiteral("При создании состояния трассировки необходимо указать контейнер"));
    }
}

TFlatPoint& TTrackState::AddPoint()
{
    // The reference returned points into the vector and is valid only until the next point is
    // added or the points are cleared.
    Points.push_back(TFlatPoint {0, 0});
    return Points.back();
}

TPoint TTrackState::GetDevicePoint(int index) const
{
    // Converted on each call from the flat point, so the result follows the view when it is
    // scrolled or scaled during the input.
    return m_container->GetLayerTransformator(nullptr)->FlatPointToDevice(GetPoint(index));
}

// ---------------------------------------------------------------------------
// Drawing

void DrawMultipointTracker(QPainter& canvas, TMultipointTracker tracker, int x, int y)
{
    // The marker's square around the point: at x = 10, box(2, 3) starts at 8 and is 5 wide. The
    // square markers take one off each side because the outline adds a pixel, which gives pixels 8
    // to 12.
    const auto box = [&](int lo, int hi) { return QRect(x - lo, y - lo, lo + hi, lo + hi); };
    switch (tracker) {
    case mtCircle1:
        canvas.drawEllipse(box(2, 3));
        break;
    case mtCircle2:
        canvas.drawEllipse(box(3, 4));
        break;
    case mtCircle3:
        canvas.drawEllipse(box(4, 5));
        break;
    case mtSquare1:
        canvas.drawRect(box(2, 3).adjusted(0, 0, -1, -1));
        break;
    case mtSquare2:
        canvas.drawRect(box(3, 4).adjusted(0, 0, -1, -1));
        break;
    case mtSquare3:
        canvas.drawRect(box(4, 5).adjusted(0, 0, -1, -1));
        break;
    case mtTriangle1: {
        const QPoint p[3] {{x, y - 3}, {x - 3, y + 2}, {x + 3, y + 2}};
        canvas.drawPolygon(p, 3);
        break;
    }
    case mtTriangle2: {
        const QPoint p[3] {{x, y - 4}, {x - 4, y + 3}, {x + 4, y + 3}};
        canvas.drawPolygon(p, 3);
        break;
    }
    case mtTriangle3: {
        const QPoint p[3] {{x, y - 5}, {x - 5, y + 4}, {x + 5, y + 4}};
        canvas.drawPolygon(p, 3);
        break;
    }
    case mtNone:
        break;
    }
}

void DrawSnapIndicator(QPainter& canvas, int flags, int x, int y, const TPoint& firstGuide, const TPoint& secondGuide)
{
    // The caller's pen, brush and composition mode are put back by the matching restore, so the
    // indicator can be drawn in the middle of other painting.
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing, false);
    canvas.setCompositionMode(QPainter::RasterOp_NotSourceXorDestination);
    canvas.setBrush(Qt::NoBrush);
    QPen pen(Qt::black, 0, Qt::SolidLine);
    pen.setCosmetic(true);
    canvas.setPen(pen);
    // The class library's bounds leave out their right and bottom edges.
    if (flags & siCircle) {
        canvas.drawEllipse(QRect(QPoint(x - 5, y - 5), QPoint(x + 5, y + 5)));
    }
    if (flags & siSquare) {
        canvas.drawRect(QRect(QPoint(x - 3, y - 3), QPoint(x + 3, y + 3)).adjusted(0, 0, -1, -1));
    }
    // The outlines are drawn with the solid pen, the guides with a dotted one. The pen was copied
    // into the painter, so the changed style has to be set again.
    pen.setStyle(Qt::DotLine);
    canvas.setPen(pen);
    if (flags & siFirstGuide) {
        canvas.drawLine(x, y, firstGuide.X, firstGuide.Y);
    }
    if (flags & siSecondGuide) {
        canvas.drawLine(x, y, secondGuide.X, secondGuide.Y);
    }
    canvas.restore();
}

void DrawTrackState(const TTrackState& state, QImage& bitmap, TMultipointTracker tracker)
{
    const int kind = state.Kind;
    const int count = state.GetCount();
    // The other kinds are drawn from their first point, so without one there is nothing to show.
    if (count == 0 && kind != tkPoint && kind != tkMultipoint && kind != tkCell) {
        return;
    }
    TCoordinateTransformator& transformator = *state.Container()->GetLayerTransformator(nullptr);
    // The undefined position is a marker value and not a place on the map, so it is not sent
    // through the transformation. INT_MAX stands in for it and takes part only in comparisons
    // until the early return below.
    const bool undefined = state.CurrentPos.X >= UndefinedTrackPosition.X;
    const TPoint c = undefined ? TPoint {INT_MAX, INT_MAX} : transformator.FlatPointToDevice(state.CurrentPos);
    std::vector<TPoint> points(static_cast<size_t>(count));
    if (count > 0) {
        transformator.FlatToDevice(count, state.Points.data(), points.data());
    }
    // Without stored points the current position serves as the anchor, which leaves p0 valid for
    // the kinds that pass the check above.
    const TPoint p0 = count > 0 ? points[0] : c;

    QPainter canvas(&bitmap);
    canvas.setRenderHint(QPainter::Antialiasing, false);
    // NOT (source XOR destination): a black pen inverts, and drawing the same
    // figure twice leaves the picture as it was.
    canvas.setCompositionMode(QPainter::RasterOp_NotSourceXorDestination);

    // Brush.
    Qt::BrushStyle brushStyle = Qt::NoBrush;
    QColor brushColor;
    bool solidFrame = true;
    if (IsFilledTrackKind(kind)) {
        brushStyle = Qt::SolidPattern;
        // With this operation the grey keeps the top bit of each channel and inverts the rest:
        // white 0xFF becomes NOT(0x80 XOR 0xFF) = 0x80 and black 0x00 becomes 0x7F, so the band
        // shows on both.
        brushColor = trackQColor(0x808080);
    } else if (kind == tkSelectionRect) {
        // The fill tells the direction of the drag: the first colour when the cursor is left of
        // the first point, the second otherwise. On a white background the operation yields the
        // brush colour itself, since NOT(s XOR 0xFF) = s.
        TColor color = p0.X > c.X ? TColor(0xC0FFC0) : TColor(0xFFE0C0);
        // The hook runs before the fill colour and the frame flag are used. A colour equal to
        // ClearTrackBrush leaves the rectangle unfilled.
        if (state.OnColor) {
            state.OnColor(color, solidFrame);
        }
        if (color != ClearTrackBrush) {
            brushStyle = Qt::SolidPattern;
            brushColor = trackQColor(color);
        }
    }
    canvas.setBrush(brushStyle == Qt::NoBrush ? QBrush(Qt::NoBrush) : QBrush(brushColor, brushStyle));

    // Pen.
    Qt::PenStyle penStyle = Qt::DotLine;
    // A polygon with one stored point is still a line to the cursor, so it needs a visible pen;
    // from two points on it is drawn as a fill without an outline.
    if (kind == tkPoint || kind == tkMultipoint || kind == tkPolyline || kind == tkPolygonOutline
        || (kind == tkPolygon && count == 1)) {
        penStyle = Qt::SolidLine;
    } else if (kind == tkFilledRect || kind == tkFilledCircle || kind == tkFilledEllipse || kind == tkPolygon) {
        penStyle = Qt::NoPen;
    } else if (kind == tkSelectionRect || kind == tkSelectionCircle) {
        // A selection drawn to the right gets a solid outline and one drawn to the left a dotted
        // one, unless solidFrame was cleared, which makes both dotted.
        penStyle = count == 1 && c.X >= p0.X && solidFrame ? Qt::SolidLine : Qt::DotLine;
    }
    QPen pen(Qt::black, 0, penStyle);
    pen.setCosmetic(true);
    canvas.setPen(pen);

    // DivisionsX lines cut the width into DivisionsX + 1 equal parts: from 0 to 100 with 3
    // divisions they stand at 25, 50 and 75. The difference keeps its sign, so a drag to the left
    // or upwards works as well.
    const auto drawDivisions = [&] {
        if (c.X != p0.X) {
            for (int i = 1; i <= state.DivisionsX; ++i) {
                const int x = int(std::lround(p0.X + double(c.X - p0.X) * i / (state.DivisionsX + 1)));
                canvas.drawLine(x, p0.Y, x, c.Y);
            }
        }
        if (c.Y != p0.Y) {
            for (int i = 1; i <= state.DivisionsY; ++i) {
                const int y = int(std::lround(p0.Y + double(c.Y - p0.Y) * i / (state.DivisionsY + 1)));
                canvas.drawLine(p0.X, y, c.X, y);
            }
        }
    };
    const auto circleAroundP0 = [&] {
        // The radius is the distance from the first point to the cursor in pixels: an offset of 3
        // and 4 gives 5, and so a square of side 10 around the first point.
        const int r = int(std::lround(std::hypot(double(c.X - p0.X), double(c.Y - p0.Y))));
        canvas.drawEllipse(QRect(p0.X - r, p0.Y - r, 2 * r, 2 * r));
    };
    const auto lineThrough = [&](bool closed) {
        QList<QPoint> line;
        for (const TPoint& p : points) {
            line.append(QPoint(p.X, p.Y));
        }
        line.append(QPoint(c.X, c.Y));
        // With a single stored point the closing edge would only retrace the line to the cursor.
        if (closed && count > 1) {
            line.append(QPoint(p0.X, p0.Y));
        }
        canvas.drawPolyline(line.data(), int(line.size()));
    };

    // A multipoint figure goes on because it draws only its stored points. The others would use c,
    // which is INT_MAX here; of them, the open lines still show the segments already entered.
    if (undefined && kind != tkMultipoint) {
        // Nothing follows the mouse before it has moved.
        if (kind == tkPolyline || kind == tkPolygonOutline || kind == tkSegment) {
            QList<QPoint> line;
            for (const TPoint& p : points) {
                line.append(QPoint(p.X, p.Y));
            }
            if (line.size() > 1) {
                canvas.drawPolyline(line.data(), int(line.size()));
            }
        }
        return;
    }
    switch (kind) {
    case tkPoint:
        canvas.drawEllipse(QRect(c.X - 2, c.Y - 2, 5, 5));
        break;
    case tkMultipoint:
        canvas.setBrush(Qt::NoBrush);
        for (const TPoint& p : points) {
            DrawMultipointTracker(canvas, tracker, p.X, p.Y);
        }
        break;
    case tkGridRect:
    case tkSelectionRect:
    case tkFrame:
        // A one-pixel outline makes a rectangle one pixel wider and higher than its size, so one
        // is taken off: from 10 to 20 the outline covers pixels 10 to 19.
        canvas.drawRect(qRectBetween(p0, c).adjusted(0, 0, -1, -1));
        drawDivisions();
        // The frame is drawn a second time with a thick pen. Pixels touched by both passes are
        // inverted twice, so the dots of the first pass show the original picture inside the thick
        // line.
        if (kind == tkFrame) {
            QPen thick(Qt::black, 3, Qt::SolidLine);
            canvas.setPen(thick);
            canvas.drawRect(qRectBetween(p0, c).adjusted(0, 0, -1, -1));
            drawDivisions();
        }
        break;
    case tkFilledRect:
        // Filled without a pen, so the size is used as it is, with no pixel taken off for an
        // outline.
        canvas.drawRect(qRectBetween(p0, c));
        break;
    case tkCell: {
        // The cell's size is kept in flat units and converted here, so the cell grows and shrinks
        // with the view's scale. The current position is its centre.
        const int w = int(std::lround(transformator.FlatLengthToDevice(state.CellWidth)));
        const int h = int(std::lround(transformator.FlatLengthToDevice(state.CellHeight)));
        canvas.drawRect(QRect(c.X - w / 2, c.Y - h / 2, w, h).adjusted(0, 0, -1, -1));
        break;
    }
    case tkCircle:
    case tkSelectionCircle:
    case tkFilledCircle:
        circleAroundP0();
        break;
    case tkEllipse:
    case tkFilledEllipse:
        canvas.drawEllipse(qRectBetween(p0, c));
        break;
    case tkSegment:
    case tkPolyline:
        lineThrough(false);
        break;
    case tkPolygonOutline:
        lineThrough(true);
        break;
    case tkPolygon:
        // Two points enclose no area, so the first edge is drawn as a line. Later the cursor
        // serves as the last vertex.
        if (count == 1) {
            canvas.drawLine(p0.X, p0.Y, c.X, c.Y);
        } else {
            QList<QPoint> polygon;
            for (const TPoint& p : points) {
                polygon.append(QPoint(p.X, p.Y));
            }
            polygon.append(QPoint(c.X, c.Y));
            canvas.drawPolygon(polygon.data(), int(polygon.size()));
        }
        break;
    default:
        break;
    }
}

// Keeps the corner Left, Top and stretches the shorter side until the sides are in the ratio (w -
// 4) : (h - 4), so the result is never smaller than the drag, apart from rounding.
TRect ProportionalRect(const TRect& rect, int w, int h)
{
    const int width = rect.Right - rect.Left;
    const int height = rect.Bottom - rect.Top;
    // A drag of a pixel or less has no usable direction, and a w or h of 4 or less would make a
    // divisor below zero or zero. Both give a rectangle of width 0 and height 1.
    if (std::abs(width) <= 1 || std::abs(height) <= 1 || w <= 4 || h <= 4) {
        return TRect {rect.Left, rect.Top, rect.Left, rect.Top + 1};
    }
    const double wp = w - 4;
    const double hp = h - 4;
    TRect result = rect;
    // Runs in opposite directions: the computed edge mirrors about the kept corner.
    const bool opposite = (width < 0) != (height < 0);
    // With w = 104 and h = 54 the ratio is 100 : 50. A drag of 30 by 40 compares 1500 with 4000,
    // so the width becomes 100 * 40 / 50 = 80. A drag of 100 by 20 compares 5000 with 2000, so the
    // height becomes 50.
    if (std::abs(hp * width) < std::abs(wp * height)) {
        const int side = int(std::lround(wp * height / hp));
        result.Right = rect.Left + (opposite ? -side : side);
    } else {
        const int side = int(std::lround(hp * width / wp));
        result.Bottom = rect.Top + (opposite ? -side : side);
    }
    return result;
}

// ---------------------------------------------------------------------------
// The view's tracking

namespace {

// Hands the loop's events to the view while an input runs.
class TTrackFilter : public QObject
{
public:
    explicit TTrackFilter(std::function<bool(QObject*, QEvent*)> filter)
        : m_filter(std::move(filter))
    {
    }

protected:
    // Returning true stops the event from reaching its target. The filter is installed on the
    // application, so it sees the events of every object and not just those of the view.
    bool eventFilter(QObject* target, QEvent* event) override { return m_filter(target, event); }

private:
    std::function<bool(QObject*, QEvent*)> m_filter;
};

} // namespace

TFlatPoint TCustomContainer::cursorFlatPos() const
{
    return m_outputTransformator->DevicePointToFlat(TPoint {m_lastMousePos.x(), m_lastMousePos.y()});
}

void TCustomContainer::GetTrackCellSize(double& width, double& height) const
{
    width = m_trackState->CellWidth;
    height = m_trackState->CellHeight;
}

void TCustomContainer::SetTrackCellSize(double width, double height)
{
    m_trackState->CellWidth = width;
    m_trackState->CellHeight = height;
}

void TCustomContainer::DoTracking(const TFlatPoint& previous, TFlatPoint& current)
{
    if (OnTracking) {
        OnTracking(this, previous, current);
    }
}

void TCustomContainer::DoTracked(TFlatPoint& point, bool& continueTracking)
{
    if (OnTracked) {
        OnTracked(this, point, continueTracking);
    }
}

void TCustomContainer::DoTrackedObject(const TFlatPoint& cursor)
{
    if (OnTrackedObject) {
        OnTrackedObject(this, cursor);
    }
}

void TCustomContainer::DoTrackCommand(int command, const TFlatPoint& before, TCompositionLayer* layer)
{
    // The event runs first and the handler second; both get the same command and position.
    if (OnTrackCommand) {
        OnTrackCommand(this, command, before, layer);
    }
    if (TrackHandler) {
        TrackHandler->TrackCommand(this, before, command, layer);
    }
}

void TCustomContainer::SnapCursorToHandler(TFlatPoint& point)
{
    if (TrackHandler) {
        TrackHandler->SnapCursor(this, point);
    }
}

void TCustomContainer::ShowSnapIndicator(
    const TFlatPoint& point, int flags, const TFlatPoint& firstGuide, const TFlatPoint& secondGuide)
{
    // The point and the guides are kept in flat coordinates and converted only when drawn, so the
    // indicator stays in place on the map when the view moves.
    m_snapIndicator = TSnapIndicator {true, flags, point, {firstGuide, secondGuide}};
    viewport()->update();
}

void TCustomContainer::HideSnapIndicator()
{
    if (m_snapIndicator.Shown) {
        m_snapIndicator.Shown = false;
        viewport()->update();
    }
}

void TCustomContainer::drawSnapIndicator()
{
    if (!m_snapIndicator.Shown || !SnappingSwitch || m_snapIndicator.Flags == 0) {
        return;
    }
    TCoordinateTransformator& transformator = *GetLayerTransformator(nullptr);
    const TPoint p = transformator.FlatPointToDevice(m_snapIndicator.Point);
    const TPoint first = transformator.FlatPointToDevice(m_snapIndicator.Guides[0]);
    const TPoint second = transformator.FlatPointToDevice(m_snapIndicator.Guides[1]);
    QPainter overlay(&GetOverlayBitmap());
    DrawSnapIndicator(overlay, m_snapIndicator.Flags, p.X, p.Y, first, second);
}

// With Ctrl held, turns the point to a step of 15. With one stored point only that point is the
// reference; from two on, the last stored segment is.
void TCustomContainer::constrainAngle(TFlatPoint& point) const
{
    if (!m_lastModifiers.testFlag(Qt::ControlModifier)) {
        return;
    }
    const std::vector<TFlatPoint>& points = m_trackState->Points;
    if (points.size() == 1) {
        SnapToAngleStep(points[0], point, 15);
    } else if (points.size() > 1) {
        SnapToRelativeAngleStep(points[points.size() - 2], points.back(), point, true, 15);
    }
}

// Adjusts the point in place, each step working on the result of the one before: mode handler,
// snapping, OnTracking, cell grid, angle, then the notification with the final position.
// CurrentPos is left alone; the caller stores it afterwards.
void TCustomContainer::ProcessTrackPosition(const TFlatPoint& previous, TFlatPoint& point)
{
    const int kind = m_trackState->Kind;
    // A filled band hides the content: it waits for a complete picture.
    if (IsFilledTrackKind(kind) && !m_contentComplete) {
        return;
    }
    if (TContainerModeHandler* handler = CurrentModeHandler()) {
        handler->Tracking(previous, point);
    }
    snapTracked(point);
    DoTracking(previous, point);
    if (kind == tkCell && CellSnapping) {
        const double w = m_trackState->CellWidth;
        const double h = m_trackState->CellHeight;
        // A size of zero would divide by zero, and the position may not be finite.
        if (w > 0 && h > 0 && std::isfinite(point.X) && std::isfinite(point.Y)) {
            // Moves the point to the centre of its grid cell. With w = 10, X = 23 gives round(1.8)
            // = 2 and so 25, the centre of the cell from 20 to 30.
            point.X = w * std::round((point.X - w / 2) / w) + w / 2;
            point.Y = h * std::round((point.Y - h / 2) / h) + h / 2;
        }
    }
    // Runs after the snapping, so with Ctrl held the angle step has the last word over a snapped
    // position.
    if (!m_trackState->Points.empty() && (kind == tkMultipoint || (kind >= tkSegment && kind <= tkPolygon))) {
        constrainAngle(point);
    }
    if (m_trackingNotify) {
        m_trackingNotify(point);
    }
    viewport()->update();
}

// Snaps a tracked point; Shift inverts the snap switch for this one point.
void TCustomContainer::snapTracked(TFlatPoint& point)
{
    // The view's own switch comes first: when it is off, Shift does not turn snapping on.
    if (!SnappingSwitch) {
        return;
    }
    const bool invert = m_lastModifiers.testFlag(Qt::ShiftModifier);
    const bool saved = GetSnapSwitch();
    if (invert) {
        SetSnapSwitch(!saved);
    }
    // The guard puts the switch back even when SnapPoint throws; otherwise Shift would change the
    // setting for good.
    const auto restore = qScopeGuard([this, invert, saved] {
        if (invert) {
            SetSnapSwitch(saved);
        }
    });
    point = SnapPoint(point, 0);
}

// Offers the point to the mode handler and then to OnTracked. Either can clear continueTracking,
// in which case the point is not stored. An accepted point is stored in its final position, and
// continueTracking then tells whether the kind needs more points.
void TCustomContainer::AddTrackedPoint(TFlatPoint& point, bool& continueTracking)
{
    continueTracking = true;
    snapTracked(point);
    if (TContainerModeHandler* handler = CurrentModeHandler()) {
        handler->Tracked(point, continueTracking);
        if (!continueTracking) {
            return;
        }
    }
    DoTracked(point, continueTracking);
    if (!continueTracking) {
        return;
    }
    ProcessTrackPosition(m_trackState->CurrentPos, point);
    m_trackState->CurrentPos = point;
    m_trackState->AddPoint() = point;
    const int kind = m_trackState->Kind;
    if (kind == tkPoint) {
        continueTracking = false;
    } else if (IsTwoPointTrackKind(kind)) {
        // Multipoint kinds match none of these branches and go on until the user finishes them.
        continueTracking = m_trackState->GetCount() < 2;
    } else if (kind == tkCell) {
        continueTracking = false;
    }
}

void TCustomContainer::trackFail(std::exception_ptr error)
{
    // Only the first error is kept. It waits here because an exception must not travel through
    // Qt's event dispatch; quitting the loop brings control back to Track, which rethrows it.
    if (!m_trackError) {
        m_trackError = error;
    }
    if (m_trackLoop) {
        m_trackLoop->quit();
    }
}

// Ends the input as a completed object: unlike endTracking, it also reports the cursor position
// through OnTrackedObject. It adds no point itself.
void TCustomContainer::finishTracking()
{
    m_tracking = false;
    m_trackCommandPos = cursorFlatPos();
    if (m_trackLoop) {
        m_trackLoop->quit();
    }
    DoTrackedObject(m_trackCommandPos);
}

void TCustomContainer::endTracking()
{
    m_tracking = false;
    if (m_trackLoop) {
        m_trackLoop->quit();
    }
}

void TCustomContainer::trackPress(const QPoint& pos, Qt::KeyboardModifiers modifiers, bool doubleClick)
{
    m_lastModifiers = modifiers;
    const int kind = m_trackState->Kind;
    if (!viewport()->rect().contains(pos)) {
        QApplication::beep();
    }
    // For two-point kinds a double click counts as an ordinary press; for the others it ends the
    // input without adding a point.
    if (doubleClick && !IsTwoPointTrackKind(kind)) {
        endTracking();
        return;
    }
    try {
        TFlatPoint p = m_outputTransformator->DevicePointToFlat(TPoint {pos.x(), pos.y()});
        ProcessTrackPosition(m_trackState->CurrentPos, p);
        m_trackState->CurrentPos = p;
        bool continueTracking = true;
        AddTrackedPoint(p, continueTracking);
        if (!continueTracking) {
            endTracking();
        }
    } catch (...) {
        trackFail(std::current_exception());
    }
}

QPoint TCustomContainer::proportionalPos(const QPoint& pos) const
{
    // The proportion applies to a frame whose first corner is set and whose second is still being
    // chosen.
    if (m_trackState->Kind != tkFrame || m_trackState->GetCount() != 1) {
        return pos;
    }
    const TPoint p0 = m_trackState->GetDevicePoint(0);
    const TRect r = ProportionalRect(TRect {p0.X, p0.Y, pos.x(), pos.y()}, FrameProportionX, FrameProportionY);
    return QPoint(r.Right, r.Bottom);
}

void TCustomContainer::trackMove(const QPoint& pos, Qt::KeyboardModifiers modifiers)
{
    m_lastModifiers = modifiers;
    try {
        const QPoint at = proportionalPos(pos);
        TFlatPoint p = m_outputTransformator->DevicePointToFlat(TPoint {at.x(), at.y()});
        ProcessTrackPosition(m_trackState->CurrentPos, p);
        m_trackState->CurrentPos = p;
    } catch (...) {
        trackFail(std::current_exception());
    }
}

// Lets a two-point figure be entered either by dragging or by two clicks. A release near the first
// point leaves the input waiting for a second click, unless the kind is one that a release always
// ends.
void TCustomContainer::trackRelease(const QPoint& pos, Qt::KeyboardModifiers modifiers)
{
    const int kind = m_trackState->Kind;
    if (!IsTwoPointTrackKind(kind) || m_trackState->GetCount() == 0) {
        return;
    }
    const TPoint first = m_trackState->GetDevicePoint(0);
    // The larger of the two offsets counts: from (100, 100) to (103, 108) it is 8, which is
    // compared with PixelTolerance.
    const bool dragged = std::max(std::abs(pos.x() - first.X), std::abs(pos.y() - first.Y)) > PixelTolerance;
    if (IsDragEndedTrackKind(kind) || m_trackState->GetCount() > 1 || dragged) {
        // Goes the way of a press, so the second point gets the same snapping, handlers and end
        // check as the first.
        trackPress(proportionalPos(pos), modifiers, false);
    }
}

bool TCustomContainer::trackFilter(QObject* target, QEvent* event)
{
    if (!m_tracking) {
        return false;
    }
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        const int kind = m_trackState->Kind;
        m_lastModifiers = key->modifiers();
        if (key->key() == Qt::Key_Escape) {
            // Only noted here: Track acts on the command once the loop has quit, so the work is
            // not done inside the event filter.
            m_trackCommand = tcCancel;
            m_trackLoop->quit();
        } else if (const int command = TrackCommandOfKey(key->key()); command != tcNone) {
            m_trackCommand = command;
            m_trackLoop->quit();
        } else if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && IsMultipointTrackKind(kind)) {
            // Finishes with the points stored so far. The menu's tcFinish differs: it first adds a
            // point at the command position.
            finishTracking();
        } else if (key->key() == Qt::Key_Backspace && m_trackState->GetCount() > 0 && IsMultipointTrackKind(kind)) {
            m_trackCommand = tcDeleteLast;
            m_trackLoop->quit();
        }
        UpdateCursor();
        viewport()->update();
        // Key events are consumed during an input even when they mean nothing to it, so they do
        // not reach other widgets or shortcuts.
        return true;
    }
    case QEvent::KeyRelease:
        m_lastModifiers = static_cast<QKeyEvent*>(event)->modifiers();
        UpdateCursor();
        viewport()->update();
        return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // The right press is held back because its release carries the action. Other buttons pass
        // on to the view.
        return target == viewport() && static_cast<QMouseEvent*>(event)->button() == Qt::RightButton;
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (target != viewport() || mouse->button() != Qt::RightButton) {
            return false;
        }
        m_lastMousePos = mouse->position().toPoint();
        m_lastModifiers = mouse->modifiers();
        const int kind = m_trackState->Kind;
        // Shift with the right button opens the menu. Without Shift the release cancels a point,
        // ends a cell, finishes a multipoint figure and does nothing for a two-point one.
        if (mouse->modifiers().testFlag(Qt::ShiftModifier) && !mouse->buttons().testFlag(Qt::LeftButton)) {
            m_trackState->CurrentPos = cursorFlatPos();
            m_trackCommandPos = m_trackState->CurrentPos;
            ShowTrackMenu();
        } else if (kind == tkPoint) {
            m_trackCommand = tcCancel;
            m_trackLoop->quit();
        } else if (kind == tkCell) {
            endTracking();
        } else if (IsMultipointTrackKind(kind)) {
            finishTracking();
        }
        return true;
    }
    case QEvent::Wheel:
        if (target == viewport()) {
            // The view's handler is called directly and the event consumed, so that the wheel is
            // not handled twice.
            wheelEvent(static_cast<QWheelEvent*>(event));
            return true;
        }
        return false;
    default:
        return false;
    }
}

void TCustomContainer::ShowTrackMenu()
{
    // Built on first use and kept, so the icons are those present at that moment.
    if (!m_trackMenu) {
        m_trackMenu = new QMenu(this);
        // The images of the view's pop-up menu, when it has one.
        const TCustomImageList* images = PopupMenu() ? PopupImages.data() : nullptr;
        for (const TTrackCommandInfo& info : TrackCommandTable()) {
            QAction* action = m_trackMenu->addAction(QString::fromUtf8(info.Caption));
            if (images) {
                action->setIcon(images->icon(info.ImageIndex));
            }
            action->setData(info.Command);
            if (info.Key != 0) {
                action->setShortcut(QKeySequence(info.Key));
                action->setShortcutVisibleInContextMenu(true);
            }
            if (info.SeparatorAfter) {
                m_trackMenu->addSeparator();
            }
        }
    }
    m_trackCommand = tcNone;
    for (QAction* action : m_trackMenu->actions()) {
        if (action->data().toInt() == tcDeleteLast && !action->isSeparator()) {
            // Set at each showing, as the number of points changes. The first point cannot be
            // removed, which matches the check in Track.
            action->setEnabled(m_trackState->GetCount() > 1);
        }
    }
    QAction* chosen = nullptr;
    const QMetaObject::Connection choice
        = connect(m_trackMenu, &QMenu::triggered, this, [&chosen](QAction* action) { chosen = action; });
    m_trackMenu->exec(QCursor::pos());
    // The connection captures a local variable by reference and must be gone before the method
    // returns.
    disconnect(choice);
    // A menu closed without a choice leaves the command at tcNone and the input goes on.
    if (chosen) {
        m_trackCommand = chosen->data().toInt();
        if (m_trackLoop) {
            m_trackLoop->quit();
        }
    }
}

// Returns when the input is complete, with its points in m_trackState. Cancelling throws
// EEscapeAbort, and an error from a handler comes out as the exception it was.
void TCustomContainer::Track(int kind, TCompositionLayer* layer)
{
    // A nested call must leave the running input alone: checked before anything is stored.
    if (m_tracking) {
        Abort();
    }
    // A guarded pointer, because the widget may be destroyed while the nested loop runs.
    QPointer<QWidget> focused = QApplication::focusWidget();
    setFocus(Qt::OtherFocusReason);
    m_trackState->Kind = std::uint8_t(kind);
    m_trackCommand = tcNone;
    HideSnapIndicator();
    DrawContentNow();
    m_trackState->Clear();
    m_trackState->CurrentPos = UndefinedTrackPosition;
    m_trackError = nullptr;
    m_tracking = true;
    m_trackStartOrigin = m_origin;
    m_trackStartScale = m_viewScale;
    m_trackCommandPos = cursorFlatPos();
    QEventLoop loop;
    m_trackLoop = &loop;
    TTrackFilter filter([this](QObject* target, QEvent* event) { return trackFilter(target, event); });
    qApp->installEventFilter(&filter);
    // Runs on every way out, exceptions included, and before the filter and the loop are
    // destroyed, since it is declared after them. Marking the mouse as released keeps a button
    // still held from starting the next input.
    const auto cleanup = qScopeGuard([this, &filter, focused] {
        qApp->removeEventFilter(&filter);
        m_trackLoop = nullptr;
        m_tracking = false;
        m_mouseReleased = true;
        viewport()->update();
        if (focused) {
            focused->setFocus(Qt::OtherFocusReason);
        }
    });
    if (m_leftDown && !m_mouseReleased) {
        // The input starts from a press that is still held.
        TFlatPoint p = m_outputTransformator->DevicePointToFlat(TPoint {m_mouseDownPoint.x(), m_mouseDownPoint.y()});
        ProcessTrackPosition(m_trackState->CurrentPos, p);
        m_trackState->CurrentPos = p;
        m_trackCommandPos = p;
        bool continueTracking = true;
        AddTrackedPoint(p, continueTracking);
        // A kind that needs one point is complete here, before the loop has started.
        if (!continueTracking) {
            return;
        }
    }
    // Each pass handles the pending command and then waits for the next one. On the first pass
    // there is none, so it goes straight to waiting.
    while (m_tracking) {
        if (m_trackError) {
            std::rethrow_exception(m_trackError);
        }
        const int command = m_trackCommand;
        if (command == tcCancel) {
            throw EEscapeAbort(QStringLiteral("Ввод отменен"));
        }
        if (command == tcFinish) {
            // The point comes from the command position noted before the menu opened and not from
            // where the mouse went to pick the entry. The input finishes whether or not the point
            // is accepted.
            TFlatPoint p = m_trackCommandPos;
            bool continueTracking = true;
            AddTrackedPoint(p, continueTracking);
            finishTracking();
            break;
        }
        if (command == tcDeleteLast) {
            if (m_trackState->GetCount() > 1) {
                m_trackState->Points.pop_back();
                m_trackCommandPos = cursorFlatPos();
                m_trackState->CurrentPos = m_trackCommandPos;
                viewport()->update();
            }
        } else if (command >= tcByMeasures && command <= tcByCoordinates) {
            TFlatPoint p = m_trackCommandPos;
            ProcessTrackPosition(m_trackState->CurrentPos, p);
            const TFlatPoint before = p;
            if (m_trackState->GetCount() > 0) {
                // The handlers receive the position where the command was given, while the input
                // goes on from where the cursor is now.
                p = cursorFlatPos();
                ProcessTrackPosition(m_trackState->CurrentPos, p);
            }
            m_trackCommandPos = p;
            m_trackState->CurrentPos = p;
            viewport()->update();
            DoTrackCommand(command, before, layer);
        }
        // Cleared so that the next wake-up of the loop does not repeat the command.
        m_trackCommand = tcNone;
        // A handler may have ended the input. Its quit has no effect on a loop that is not
        // running, so entering exec now would wait with nothing left to end it.
        if (!m_tracking) {
            break;
        }
        loop.exec();
    }
    // Reached when an error was stored and tracking ended as well, which skips the check at the
    // top of the loop.
    if (m_trackError) {
        std::rethrow_exception(m_trackError);
    }
}
