/*
 * Asks the user for points, rectangles, circles and shapes by mouse tracking, zooms and pans by
 * such inputs, and blinks places on the view. An input runs Track with a fixed kind, checks how
 * many points came back, and raises EPointTracked where a drag was wanted but the mouse hardly
 * moved. Flat results go to the caller as they are or pass through toLayer into a layer's model
 * coordinates. The interactive zooms catch EPointTracked and treat it as a plain click. The
 * blinking paints on a copy of the screen image, shows it through m_screenOverride, and holds user
 * input back while it waits.
 */
#include "sx/compositions/ContainerInputs.h"

#include "sx/compositions/Contains.h"
#include "sx/figures/ShapeMultiparts.h"
#include "sx/figures/ShapeMultipoints.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QPainter>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>
#include <deque>
#include <exception>
#include <utility>

namespace {

// Holds the user's input back while a wait runs, and notes the kinds that
// would end a wait; what was held goes back to the queue in its order.
class TInputHold : public QObject
{
public:
    // Posts the held events again in the order they came. The waits remove the filter before this
    // runs, so the events are not caught a second time by the same hold. An event whose target was
    // destroyed meanwhile is dropped with its QPointer.
    ~TInputHold() override
    {
        for (auto& [target, event] : m_held) {
            if (target) {
                QCoreApplication::postEvent(target, event.release());
            }
        }
    }

    // Called for presses and wheel turns, before the event is stored. Left empty, the hold just
    // collects, as in waitHoldingInput.
    std::function<void()> OnInput;

protected:
    // Returning true stops delivery, so held events reach nobody until they are posted again. Key
    // presses, wheel turns and button presses are reported through OnInput first; releases and
    // mouse moves are held without a report, so letting go of the button that started an action
    // does not end a wait. Paints, timers and other events pass through.
    bool eventFilter(QObject* target, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::Wheel:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            if (OnInput) {
                OnInput();
            }
            [[fallthrough]];
        case QEvent::KeyRelease:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
            // The event belongs to its sender and dies after delivery, so a clone is kept.
            m_held.emplace_back(QPointer<QObject>(target), std::unique_ptr<QEvent>(event->clone()));
            return true;
        default:
            return false;
        }
    }

private:
    // Targets are QPointers because the loop goes on running other events, which may destroy a
    // widget before its input is given back.
    std::deque<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> m_held;
};

// The time between two frames of the closing circle.
constexpr int CircleFrameMilliseconds = 15;

// Waits on the event loop with the input held; nothing answers it meanwhile.
void waitHoldingInput(int milliseconds)
{
    QEventLoop loop;
    TInputHold hold;
    qApp->installEventFilter(&hold);
    // Declared after hold, so it is destroyed first: the filter is off by the time hold posts its
    // events.
    const auto remove = qScopeGuard([&hold] { qApp->removeEventFilter(&hold); });
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Builds a rectangle from two opposite corners in any order. Flat Y grows upwards, so Top takes
// the larger Y: (5, 2) and (1, 8) give Left 1, Top 8, Right 5, Bottom 2.
TFlatRect normalRect(const TFlatPoint& a, const TFlatPoint& b)
{
    return TFlatRect {std::min(a.X, b.X), std::max(a.Y, b.Y), std::max(a.X, b.X), std::min(a.Y, b.Y)};
}

} // namespace

std::unique_ptr<TShapeMultipart> OnePartShape(int shapeType, bool polygon, const std::vector<TFlatPoint>& points)
{
    std::unique_ptr<TShapeMultipart> shape = polygon ? CreatePolygonShape(shapeType) : CreatePolylineShape(shapeType);
    TModelPointDynArray part;
    part.reserve(qsizetype(points.size()));
    for (const TFlatPoint& p : points) {
        part.append(p);
    }
    // The factory's default content gives way to the one part.
    while (shape->GetPartCount() > 1) {
        // Deletes from the end, so that the indices of the parts still to go do not shift.
        shape->DeletePart(shape->GetPartCount() - 1);
    }
    // A factory shape without parts gets one added; otherwise the remaining part has its points
    // replaced. Both ways the shape ends with exactly one part.
    if (shape->GetPartCount() == 0) {
        shape->AddPartPoints(part);
    } else {
        shape->SetPartPoints(0, part);
    }
    return shape;
}

bool WaitUnlessInput(unsigned milliseconds)
{
    if (milliseconds == 0) {
        return true;
    }
    QEventLoop loop;
    bool input = false;
    TInputHold hold;
    // Sets the flag before leaving the loop, since the flag alone tells input from a timeout once
    // exec returns. The lambda refers to locals of this call, which outlive the installed filter.
    hold.OnInput = [&] {
        input = true;
        loop.quit();
    };
    qApp->installEventFilter(&hold);
    const auto remove = qScopeGuard([&hold] { qApp->removeEventFilter(&hold); });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // QTimer takes an int, so longer waits are cut to INT_MAX instead of turning negative.
    timer.start(int(std::min<unsigned>(milliseconds, INT_MAX)));
    loop.exec();
    return !input;
}

// ---------------------------------------------------------------------------
// Flat inputs

TFlatPoint TCustomContainer::InputPoint(TCompositionLayer* layer)
{
    // Asked while a click that should have been a drag is handled: that click
    // is the point.
    if (const std::exception_ptr handled = std::current_exception(); handled && GetTrackedPointCount() > 0) {
        // An exception_ptr can only be examined by throwing it again; the inner catch clauses sort
        // it and nothing leaves this block.
        try {
            std::rethrow_exception(handled);
        } catch (const EPointTracked&) {
            // No new tracking is started: the point of the failed drag is still in the tracked
            // list. A caller can thus write a catch of EPointTracked around a rectangle input and
            // call InputPoint inside it without making the user click twice.
            return GetTrackedPoint(0);
        } catch (...) {
            // Any other exception: a point of its own.
        }
    }
    Track(tkPoint, layer);
    // Tracking that ended without a point counts as cancelled.
    if (GetTrackedPointCount() < 1) {
        Abort();
    }
    return GetTrackedPoint(0);
}

// Shared by the plain rectangle kinds. The size is judged in device pixels, so the tolerance for
// an unsteady hand is the same at any scale, while the result is made of the flat points. A side
// of 2 pixels or less in either direction is a click: (10, 10) to (12, 90) raises EPointTracked,
// (10, 10) to (13, 90) does not.
TFlatRect TCustomContainer::trackedRect(int kind, TCompositionLayer* layer)
{
    Track(kind, layer);
    if (GetTrackedPointCount() != 2) {
        Abort();
    }
    const TPoint a = GetTrackedDevicePoint(0);
    const TPoint b = GetTrackedDevicePoint(1);
    if (std::abs(a.X - b.X) <= 2 || std::abs(a.Y - b.Y) <= 2) {
        throw EPointTracked(QStringLiteral("Указана точка вместо прямоугольника"));
    }
    return normalRect(GetTrackedPoint(0), GetTrackedPoint(1));
}

// The first point is the centre, the second lies on the circle. The flat radius times m_viewScale
// is its length in pixels; below 2 the drag counts as a click and raises EPointTracked.
TFlatCircle TCustomContainer::trackedCircle(int kind, TCompositionLayer* layer)
{
    Track(kind, layer);
    if (GetTrackedPointCount() != 2) {
        Abort();
    }
    const TFlatPoint centre = GetTrackedPoint(0);
    const double radius = FlatDistance(centre, GetTrackedPoint(1));
    if (radius * m_viewScale < 2) {
        throw EPointTracked(QStringLiteral("Указана точка вместо окружности"));
    }
    return TFlatCircle {centre.X, centre.Y, radius};
}

// Tracks a cell of fixed size and returns it centred on the one tracked point. For a point (100,
// 50) and a 20 by 10 cell the result is Left 90, Right 110, Top 55, Bottom 45. Having no drag, it
// never raises EPointTracked itself.
TFlatRect TCustomContainer::InputCell(double cellWidth, double cellHeight, bool snap, TCompositionLayer* layer)
{
    // Snapping and cell size must be set before Track, which takes over the mouse. Both keep their
    // values afterwards.
    CellSnapping = snap;
    SetTrackCellSize(cellWidth, cellHeight);
    Track(tkCell, layer);
    if (GetTrackedPointCount() != 1) {
        Abort();
    }
    const TFlatPoint p = GetTrackedPoint(0);
    TFlatRect rect;
    rect.Left = p.X - cellWidth / 2;
    rect.Right = rect.Left + cellWidth;
    rect.Top = p.Y + cellHeight / 2;
    rect.Bottom = rect.Top - cellHeight;
    return rect;
}

TFlatRect TCustomContainer::InputEllipseRect(TCompositionLayer* layer)
{
    return trackedRect(tkEllipse, layer);
}

TFlatRect TCustomContainer::InputFilledEllipseRect(TCompositionLayer* layer)
{
    return trackedRect(tkFilledEllipse, layer);
}

// The divisions reach the tracking through m_trackState rather than through arguments.
TFlatRect TCustomContainer::InputGridRect(int divisionsX, int divisionsY, TCompositionLayer* layer)
{
    m_trackState->DivisionsX = divisionsX;
    m_trackState->DivisionsY = divisionsY;
    // Zeroes the divisions on every way out, a cancelled or too small rectangle included, so that
    // the next input does not inherit them.
    const auto reset = qScopeGuard([this] {
        m_trackState->DivisionsX = 0;
        m_trackState->DivisionsY = 0;
    });
    return trackedRect(tkGridRect, layer);
}

// Repeats the checks of trackedRect instead of calling it, because the direction of the drag has
// to be read from the raw points before normalRect sorts them.
TFlatRect TCustomContainer::InputSelectionRect(TCompositionLayer* layer, bool* rightToLeft, TTrackColorEvent colorCallback)
{
    m_trackState->OnColor = std::move(colorCallback);
    // Drops the callback on every exit, so that nothing it captured is called after this input has
    // ended.
    const auto reset = qScopeGuard([this] { m_trackState->OnColor = nullptr; });
    Track(tkSelectionRect, layer);
    if (GetTrackedPointCount() != 2) {
        Abort();
    }
    // Written before the size check, so the caller has the direction even when EPointTracked
    // follows. The pointer may be null.
    if (rightToLeft) {
        *rightToLeft = GetTrackedPoint(0).X > GetTrackedPoint(1).X;
    }
    const TPoint a = GetTrackedDevicePoint(0);
    const TPoint b = GetTrackedDevicePoint(1);
    if (std::abs(a.X - b.X) <= 2 || std::abs(a.Y - b.Y) <= 2) {
        throw EPointTracked(QStringLiteral("Указана точка вместо прямоугольника"));
    }
    return normalRect(GetTrackedPoint(0), GetTrackedPoint(1));
}

TFlatRect TCustomContainer::InputFilledRect(TCompositionLayer* layer)
{
    return trackedRect(tkFilledRect, layer);
}

// Tracks a rectangle with the proportions w to h given to the tracking through the FrameProportion
// members, which keep their values afterwards.
TFlatRect TCustomContainer::InputFrame(int w, int h, TCompositionLayer* layer)
{
    FrameProportionX = w;
    FrameProportionY = h;
    // Snapping is off for the length of the frame input; the guard puts back the former setting,
    // not simply true, also when the input throws.
    const bool snapping = SnappingSwitch;
    SnappingSwitch = false;
    const auto restore = qScopeGuard([this, snapping] { SnappingSwitch = snapping; });
    return trackedRect(tkFrame, layer);
}

// Uses the viewport's own proportions, so that the frame can fill the window, or the window the
// frame, without a change of shape.
TFlatRect TCustomContainer::InputViewFrame()
{
    return InputFrame(viewport()->width(), viewport()->height(), nullptr);
}

TFlatCircle TCustomContainer::InputCircle(TCompositionLayer* layer)
{
    return trackedCircle(tkCircle, layer);
}

// The circle counterpart of InputSelectionRect: the callback lives for this one input, and
// rightToLeft tells whether the drag ended to the left of the centre. It too is written before the
// radius check.
TFlatCircle TCustomContainer::InputSelectionCircle(
    TCompositionLayer* layer, bool* rightToLeft, TTrackColorEvent colorCallback)
{
    m_trackState->OnColor = std::move(colorCallback);
    const auto reset = qScopeGuard([this] { m_trackState->OnColor = nullptr; });
    Track(tkSelectionCircle, layer);
    if (GetTrackedPointCount() != 2) {
        Abort();
    }
    if (rightToLeft) {
        *rightToLeft = GetTrackedPoint(1).X < GetTrackedPoint(0).X;
    }
    const TFlatPoint centre = GetTrackedPoint(0);
    const double radius = FlatDistance(centre, GetTrackedPoint(1));
    if (radius * m_viewScale < 2) {
        throw EPointTracked(QStringLiteral("Указана точка вместо окружности"));
    }
    return TFlatCircle {centre.X, centre.Y, radius};
}

TFlatCircle TCustomContainer::InputFilledCircle(TCompositionLayer* layer)
{
    return trackedCircle(tkFilledCircle, layer);
}

// Collects points into a figure of the given type. The figure must be a multipoint but not a
// multipart; a line or polygon type raises EShapeError, since its points would need parts.
std::unique_ptr<TShapeFigure> TCustomContainer::InputMultipointShape(int shapeType, TCompositionLayer* layer)
{
    Track(tkMultipoint, layer);
    if (GetTrackedPointCount() < 1) {
        Abort();
    }
    std::unique_ptr<TShapeFigure> figure = CreateShapeFigure(shapeType);
    auto* multipoint = dynamic_cast<TShapeMultipoint*>(figure.get());
    if (!multipoint || dynamic_cast<TShapeMultipart*>(figure.get())) {
        throw EShapeError(QStringLiteral("Фигура имеет неподдерживаемый формат"));
    }
    TModelPointDynArray points;
    for (const TFlatPoint& p : GetTrackedPointList()) {
        points.append(p);
    }
    multipoint->SetPoints(points);
    return figure;
}

// Needs two points at least; fewer abort. No distance check is made, so points lying close
// together are accepted.
std::unique_ptr<TShapeMultipart> TCustomContainer::InputPolylineShape(int shapeType, TCompositionLayer* layer)
{
    Track(tkPolyline, layer);
    if (GetTrackedPointCount() < 2) {
        Abort();
    }
    return OnePartShape(shapeType, false, GetTrackedPointList());
}

// Needs exactly two points. Here the pixel distances along X and Y are added: 1 + 1 is a click and
// raises EPointTracked, 2 + 1 passes. A strictly horizontal or vertical segment is therefore
// allowed, unlike a rectangle that flat.
std::unique_ptr<TShapeMultipart> TCustomContainer::InputSegmentShape(int shapeType, TCompositionLayer* layer)
{
    Track(tkSegment, layer);
    if (GetTrackedPointCount() != 2) {
        Abort();
    }
    const TPoint a = GetTrackedDevicePoint(0);
    const TPoint b = GetTrackedDevicePoint(1);
    if (std::abs(a.X - b.X) + std::abs(a.Y - b.Y) < 3) {
        throw EPointTracked(QStringLiteral("Указана точка вместо отрезка"));
    }
    return OnePartShape(shapeType, false, GetTrackedPointList());
}

// Differs from InputPolygonShape in the tracking kind alone; both need three points and give a
// one-part polygon.
std::unique_ptr<TShapeMultipart> TCustomContainer::InputPolygonOutlineShape(int shapeType, TCompositionLayer* layer)
{
    Track(tkPolygonOutline, layer);
    if (GetTrackedPointCount() < 3) {
        Abort();
    }
    return OnePartShape(shapeType, true, GetTrackedPointList());
}

std::unique_ptr<TShapeMultipart> TCustomContainer::InputPolygonShape(int shapeType, TCompositionLayer* layer)
{
    Track(tkPolygon, layer);
    if (GetTrackedPointCount() < 3) {
        Abort();
    }
    return OnePartShape(shapeType, true, GetTrackedPointList());
}

// ---------------------------------------------------------------------------
// Layer inputs

std::unique_ptr<TShapeMultipart> TCustomContainer::toLayer(
    std::unique_ptr<TShapeMultipart> shape, TCompositionLayer* layer, bool densify, bool segment)
{
    // From here on the shape is changed in place: extra points first, while it is still in flat
    // coordinates, then the transformation. In the other order the added points would lie on
    // straight lines between already transformed vertices and miss the curve.
    TContainerLayerTransformator* transformator = GetLayerTransformator(layer);
    if (densify && !transformator->AllStepsLinear()) {
        // Straight lines of the view are curves in such a layer.
        const TModelRect box = shape->GetBounds();
        // Half the perimeter of the bounds sets the step, so density follows the size of the
        // shape. Bounds of 300 by 100 give an extent of 400: a step of 6.25 for a segment, 3.125
        // for a polyline or polygon.
        const double extent = std::abs(box.Right - box.Left) + std::abs(box.Top - box.Bottom);
        const double step = extent / (segment ? 64 : 128);
        const int count = segment ? 64 : 64 * shape->GetPointCount();
        shape->InsertIntermediatePoints(count, step);
    }
    shape->TransformByLayer(transformator);
    return shape;
}

// Goes through InputPoint, so within a handler of EPointTracked it also takes the point already
// clicked.
TModelPoint TCustomContainer::InputLayerPoint(TCompositionLayer* layer)
{
    const TFlatPoint p = InputPoint(layer);
    return GetLayerTransformator(layer)->FlatPointToModel(p);
}

// Takes a circle in flat coordinates, turns it into an ellipse outline with equal radii and only
// then transforms it; in the layer it need not be a circle. No densifying is asked for, as the
// outline already consists of many short segments.
std::unique_ptr<TShapeMultipart> TCustomContainer::InputLayerCircle(int shapeType, TCompositionLayer* layer)
{
    const TFlatCircle c = InputCircle(layer);
    return toLayer(CreateEllipseShape(DefaultEllipseSegments, shapeType, c.X, c.Y, c.Radius, c.Radius), layer, false,
        false);
}

std::unique_ptr<TShapeMultipart> TCustomContainer::InputLayerSelectionCircle(
    int shapeType, TCompositionLayer* layer, bool* rightToLeft)
{
    const TFlatCircle c = InputSelectionCircle(layer, rightToLeft);
    return toLayer(CreateEllipseShape(DefaultEllipseSegments, shapeType, c.X, c.Y, c.Radius, c.Radius), layer, false,
        false);
}

std::unique_ptr<TShapeMultipart> TCustomContainer::InputLayerFilledCircle(int shapeType, TCompositionLayer* layer)
{
    const TFlatCircle c = InputFilledCircle(layer);
    return toLayer(CreateEllipseShape(DefaultEllipseSegments, shapeType, c.X, c.Y, c.Radius, c.Radius), layer, false,
        false);
}

// The tracked rectangle bounds the ellipse: its centre is the middle of the rectangle and its
// radii are half the sides. Top minus Bottom is positive because normalRect puts the larger Y on
// top.
std::unique_ptr<TShapeMultipart> TCustomContainer::InputLayerEllipse(int shapeType, TCompositionLayer* layer)
{
    const TFlatRect r = InputEllipseRect(layer);
    return toLayer(CreateEllipseShape(DefaultEllipseSegments, shapeType, (r.Left + r.Right) / 2,
                       (r.Top + r.Bottom) / 2, (r.Right - r.Left) / 2, (r.Top - r.Bottom) / 2),
        layer, false, false);
}

std::unique_ptr<TShapeMultipart> TCustomContainer::InputLayerFilledEllipse(int shapeType, TCompositionLayer* layer)
{
    const TFlatRect r = InputFilledEllipseRect(layer);
    return toLayer(CreateEllipseShape(DefaultEllipseSegments, shapeType, (r.Left + r.Right) / 2,
                       (r.Top + r.Bottom) / 2, (r.Right - r.Left) / 2, (r.Top - r.Bottom) / 2),
        layer, false, false);
}

// Builds the rectangle in flat coordinates, transforms it and then lets DeleteExtraPoints thin it
// out.
std::unique_ptr<TShapeMultipart> TCustomContainer::InputLayerGridRect(
    int shapeType, int divisionsX, int divisionsY, TCompositionLayer* layer)
{
    const TFlatRect r = InputGridRect(divisionsX, divisionsY, layer);
    std::unique_ptr<TShapeMultipart> shape = toLayer(CreateRectangleShape(r, 63, shapeType), layer, false, false);
    // Must follow the transformation: which points are superfluous depends on how the sides bend
    // in the layer's coordinates.
    shape->DeleteExtraPoints(false, 0);
    return shape;
}

std::unique_ptr<TShapeMultipart> TCustomContainer::InputLayerSelectionRect(
    int shapeType, TCompositionLayer* layer, bool* rightToLeft)
{
    const TFlatRect r = InputSelectionRect(layer, rightToLeft);
    std::unique_ptr<TShapeMultipart> shape = toLayer(CreateRectangleShape(r, 63, shapeType), layer, false, false);
    shape->DeleteExtraPoints(false, 0);
    return shape;
}

// Unlike the grid and selection variants, keeps the points of the rectangle as they come out of
// the transformation.
std::unique_ptr<TShapeMultipart> TCustomContainer::InputLayerFilledRect(int shapeType, TCompositionLayer* layer)
{
    const TFlatRect r = InputFilledRect(layer);
    return toLayer(CreateRectangleShape(r, 63, shapeType), layer, false, false);
}

// Separate points have no lines between them, so the figure is transformed directly, without
// toLayer and its extra points.
std::unique_ptr<TShapeFigure> TCustomContainer::InputLayerMultipoint(int shapeType, TCompositionLayer* layer)
{
    std::unique_ptr<TShapeFigure> figure = InputMultipointShape(shapeType, layer);
    figure->TransformByLayer(GetLayerTransformator(layer));
    return figure;
}

std::unique_ptr<TShapeMultipart> TCustomContainer::InputPolygon(int shapeType, TCompositionLayer* layer)
{
    return toLayer(InputPolygonOutlineShape(shapeType, layer), layer, true, false);
}

std::unique_ptr<TShapeMultipart> TCustomContainer::InputFilledPolygon(int shapeType, TCompositionLayer* layer)
{
    return toLayer(InputPolygonShape(shapeType, layer), layer, true, false);
}

std::unique_ptr<TShapeMultipart> TCustomContainer::InputPolyline(int shapeType, TCompositionLayer* layer)
{
    return toLayer(InputPolylineShape(shapeType, layer), layer, true, false);
}

// The last argument picks the coarser step of toLayer, meant for a single line.
std::unique_ptr<TShapeMultipart> TCustomContainer::InputLayerSegment(int shapeType, TCompositionLayer* layer)
{
    return toLayer(InputSegmentShape(shapeType, layer), layer, true, true);
}

// ---------------------------------------------------------------------------
// Interactive navigation

void TCustomContainer::ZoomInInteractive()
{
    // Probes whether there is room to zoom in: if ClampScale alters a scale just 0.1 % larger, the
    // limit is reached and the user is not asked at all. The tolerance is relative to the scale,
    // so rounding is not taken for clamping.
    const double wanted = m_viewScale * 1.001;
    if (std::abs(ClampScale(wanted) - wanted) > 1e-10 * m_viewScale) {
        return;
    }
    // The cursor holds for the whole input; the guard resets it to 0 on success, click and cancel
    // alike.
    SetForcedCursor(TContainerModeZoomIn::ClassCursor(ssLeft));
    const auto cursor = qScopeGuard([this] { SetForcedCursor(0); });
    try {
        ZoomToRect(InputViewFrame());
    } catch (const EPointTracked&) {
        // A click instead of a frame zooms in at the last mouse position.
        const TPoint at {m_lastMousePos.x(), m_lastMousePos.y()};
        ZoomInAt(&at, vaNormal, false);
    } catch (const EAbort&) {
        // Repaints the viewport after a cancelled input, then passes the exception on so that the
        // caller also stops.
        viewport()->update();
        throw;
    }
}

void TCustomContainer::ZoomOutInteractive()
{
    // The same probe as in ZoomInInteractive, towards smaller scales.
    const double wanted = m_viewScale * 0.999;
    if (std::abs(ClampScale(wanted) - wanted) > 1e-10 * m_viewScale) {
        return;
    }
    SetForcedCursor(TContainerModeZoomOut::ClassCursor(ssLeft));
    const auto cursor = qScopeGuard([this] { SetForcedCursor(0); });
    HideCrossCursor();
    try {
        const TFlatRect frame = InputViewFrame();
        const TFlatRect visible = GetVisibleRect();
        // The frame says where the present view is to shrink to. A frame 200 wide in a visible
        // width of 800 gives k = 0.25, so a scale of 2 becomes 0.5. trackedRect has refused frames
        // of 2 pixels or less, which keeps k above zero.
        const double k = (frame.Right - frame.Left) / (visible.Right - visible.Left);
        const double wantedScale = m_viewScale * k;
        const double scale = ClampScale(wantedScale);
        if (std::abs(scale - wantedScale) <= 1e-10 * m_viewScale) {
            // Puts the old origin where the frame's corner is now. With origin X 0, frame.Left 300
            // and k 0.25 the new origin is -1200; the old origin then lies 1200 units in, and at a
            // quarter of the scale that is the same pixel distance as 300 units before.
            const TFlatPoint origin {m_origin.X - (frame.Left - m_origin.X) / k, m_origin.Y - (frame.Top - m_origin.Y) / k};
            SetView(origin, vaNormal, scale);
        } else {
            // The limit was hit, so the frame cannot be met exactly; the view just goes to the
            // clamped scale.
            ZoomTo(vaNormal, scale);
        }
    } catch (const EPointTracked&) {
        const TPoint at {m_lastMousePos.x(), m_lastMousePos.y()};
        ZoomOutAt(&at, vaNormal, false);
    } catch (const EAbort&) {
        viewport()->update();
        throw;
    }
}

void TCustomContainer::PanInteractive()
{
    SetForcedCursor(TContainerModePan::ClassCursor(TShiftState()));
    const auto cursor = qScopeGuard([this] { SetForcedCursor(0); });
    // Waits for the point where dragging starts; its value is not needed, since PanDrag works from
    // the mouse position. A cancelled input throws and skips the drag.
    InputPoint(nullptr);
    PanDrag(true, Qt::LeftButton, m_lastMousePos);
}

// ---------------------------------------------------------------------------
// Blinking

void TCustomContainer::FlashDevicePoints(
    const TPoint* points, int high, bool unique, const std::function<void(QPainter&)>& drawProc, std::uint8_t kind)
{
    // Reset before the early return, so that an empty call reports no passes. high is the last
    // index, hence -1 for an empty array.
    m_lastFlashPasses = 0;
    const int count = high + 1;
    if (count <= 0) {
        return;
    }
    // Markers are inverted onto the image, so two at the same place would cancel out. With unique
    // set, the last of several equal points is kept. The lines below still use all points, for
    // leaving some out would change their course.
    std::vector<bool> visible(size_t(count), true);
    if (unique) {
        for (int i = 0; i < count; ++i) {
            for (int j = i + 1; j < count; ++j) {
                if (points[i].X == points[j].X && points[i].Y == points[j].Y) {
                    visible[size_t(i)] = false;
                    break;
                }
            }
        }
    }
    // The passes go onto what the window shows; the content stays as it is.
    QImage screen = (m_overlayCurrent ? m_overlay : m_content).copy();
    const QColor color(0, 0, 255); // the blink colour: blue
    bool continueBlink = true;
    // Takes the override away and repaints on every exit, an exception from drawProc included.
    const auto restore = qScopeGuard([this] {
        m_screenOverride = QImage();
        viewport()->repaint();
    });
    // Passes 0 and 2 draw, passes 1 and 3 draw the same again and thereby erase. Stopping is
    // possible only after an even number of passes.
    for (int pass = 0; pass < 4; ++pass) {
        {
            QPainter canvas(&screen);
            // Each pixel becomes its value XOR the inverted colour. For blue that flips red and
            // green and leaves blue alone: white turns blue, black turns yellow, and a second pass
            // restores either.
            canvas.setCompositionMode(QPainter::RasterOp_NotSourceXorDestination);
            canvas.setPen(Qt::NoPen);
            canvas.setBrush(color);
            for (int i = 0; i < count; ++i) {
                if (!visible[size_t(i)]) {
                    continue;
                }
                const int x = points[i].X;
                const int y = points[i].Y;
                // Five nested discs, each inverting what lies under it, leave rings: the zone
                // between 9 and 7 is marked, 7 to 5 not, 5 to 3 marked, 3 to 2 not, and the centre
                // marked.
                for (const int r : {9, 7, 5, 3, 2}) {
                    const int hi = r == 2 ? 3 : r + 1;
                    canvas.drawEllipse(QRect(x - r, y - r, r + hi, r + hi));
                }
            }
            canvas.setPen(QPen(color, 3));
            canvas.setBrush(Qt::NoBrush);
            QList<QPoint> line;
            for (int i = 0; i < count; ++i) {
                line.append(QPoint(points[i].X, points[i].Y));
            }
            // Segments take the points in pairs: 0-1, 2-3 and so on. A point left over at the end
            // gets its marker but no line.
            if (kind == fkSegments) {
                for (int k = 0; k + 1 < count; k += 2) {
                    canvas.drawLine(line[k], line[k + 1]);
                }
            } else if (kind == fkPolyline) {
                canvas.drawPolyline(line.data(), int(line.size()));
            } else if (kind == fkPolygon) {
                canvas.drawPolygon(line.data(), int(line.size()));
            }
            // Runs once per pass with the inverting mode, the 3-pixel pen and no brush set. It
            // must draw the same each time, or the second pass will not erase the first.
            if (drawProc) {
                drawProc(canvas);
            }
        }
        m_screenOverride = screen;
        viewport()->repaint();
        m_lastFlashPasses = pass + 1;
        if (pass < 3) {
            // Pauses of 100, 200 and 100 ms. After the user's first input the factor is 0 and the
            // wait returns at once, so the remaining passes follow without delay.
            if (!WaitUnlessInput(unsigned(FlashPauses[pass] * 2 * (continueBlink ? 1 : 0)))) {
                continueBlink = false;
            }
        }
        // Input during either of the first two pauses ends the blinking here, with the marks just
        // erased. Input in the third pause still lets pass 3 run, which erases pass 2.
        if (pass == 1 && !continueBlink) {
            break;
        }
    }
}

// Converts with the transformator of no layer, that is from flat coordinates of the view, and
// blinks the result. high stays the last index, not a count.
void TCustomContainer::FlashFlatPoints(const TFlatPoint* points, int high, bool unique,
    const std::function<void(QPainter&)>& drawProc, std::uint8_t kind)
{
    TPointDynArray device;
    GetLayerTransformator(nullptr)->FlatToDeviceArray(points, high, device);
    FlashDevicePoints(device.constData(), high, unique, drawProc, kind);
}

void TCustomContainer::FlashDevicePoint(const TPoint& point)
{
    TPoint p = point;
    // Kept in flat coordinates because the next step may move the view, after which the given
    // pixel would mean another place.
    const TFlatPoint flat = m_outputTransformator->DevicePointToFlat(p);
    if (EnsurePointVisible(flat, vaNone)) {
        p = m_outputTransformator->FlatPointToDevice(flat);
    }
    // The base image is copied from the content below, so it has to show the view after a possible
    // move.
    DrawContentNow();
    const int w = viewport()->width();
    const int h = viewport()->height();
    double farthest = 0;
    for (const QPoint corner : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1)}) {
        farthest = std::max(farthest, std::hypot(double(corner.x() - p.X), double(corner.y() - p.Y)));
    }
    // The distance to the farthest corner, so that the circle starts by enclosing the whole view.
    // For a point at (0, 0) in an 800 by 600 viewport it is the length of (799, 599), rounded to
    // 999.
    const int r0 = int(std::lround(farthest));
    if (r0 < 2) {
        return;
    }
    const QImage base = (m_overlayCurrent ? m_overlay : m_content).copy();
    {
        const auto restore = qScopeGuard([this] {
            m_screenOverride = QImage();
            viewport()->repaint();
        });
        // The closing runs by time, not by frame count: slow painting drops frames but does not
        // lengthen it.
        QDeadlineTimer end(FlashCircleDuration);
        int last = -1;
        while (!end.hasExpired()) {
            // The cube of the time left makes the circle close fast and slow down near the point.
            // Halfway, left is 0.5 and the radius an eighth: 125 of 999.
            const double left = double(end.remainingTime()) / FlashCircleDuration;
            const int r = int(std::lround(left * left * left * r0));
            // Near the end the rounded radius stays the same for several rounds; equal frames are
            // not painted again.
            if (r != last) {
                QImage frame = base.copy();
                {
                    QPainter canvas(&frame);
                    // Inverts the pixels under the ring so that it shows on any background. Every
                    // frame starts from a fresh copy of base, so nothing has to be erased.
                    canvas.setCompositionMode(QPainter::RasterOp_NotDestination);
                    canvas.setPen(QPen(Qt::black, 3));
                    canvas.setBrush(Qt::NoBrush);
                    canvas.drawEllipse(QRect(p.X - r, p.Y - r, 2 * r, 2 * r));
                }
                m_screenOverride = frame;
                viewport()->repaint();
                last = r;
            }
            // Input goes back to the queue after each short wait and is caught again by the next.
            // A key pressed during the circle therefore does not stop it, but reaches the blinking
            // that follows and cuts that short.
            waitHoldingInput(CircleFrameMilliseconds);
        }
    }
    FlashDevicePoints(&p, 0, false, nullptr, fkPoints);
}

void TCustomContainer::FlashFlatPoint(const TFlatPoint& point)
{
    FlashDevicePoint(m_outputTransformator->FlatPointToDevice(point));
}

// Takes model coordinates of the layer; count is checked before the vector is made, as a negative
// high would become a huge size.
void TCustomContainer::FlashLayerPoints(const TModelPoint* points, int high, TCompositionLayer* layer, bool unique,
    const std::function<void(QPainter&)>& drawProc, std::uint8_t kind)
{
    const int count = high + 1;
    if (count <= 0) {
        return;
    }
    std::vector<TPoint> device(static_cast<size_t>(count));
    GetLayerTransformator(layer)->ModelToDevice(count, points, device.data());
    FlashDevicePoints(device.data(), high, unique, drawProc, kind);
}

// Ends in FlashDevicePoint, so a point outside the window is brought into view first.
void TCustomContainer::FlashLayerPoint(const TModelPoint& point, TCompositionLayer* layer)
{
    FlashDevicePoint(GetLayerTransformator(layer)->ModelPointToDevice(point));
}
