/*
 * Supplies the standard interaction modes of a map view and the arithmetic behind the measuring
 * reports. A navigation mode turns a left press into one call of the view's interactive zoom or
 * pan, and its cursor depends on the shift state alone. A measuring mode starts the view's
 * polyline or polygon input on a left press; while that tracking runs, its MouseMove rebuilds the
 * figure from the tracked points plus the pointer and hands the totals to the view. The modes keep
 * no state of their own: the points live in the view, which is looked up again on each call and
 * may be absent.
 */
#include "sx/compositions/ContainerStdModes.h"

#include "sx/compositions/Contains.h"
#include "sx/controls/Cursors.h"
#include "sx/figures/ShapeMultiparts.h"

#include <QKeySequence>
#include <QScopeGuard>

#include <cmath>
#include <numbers>

namespace {

// The zoom and pan ids serve as the base of a hint cursor, while the two measuring ids are
// returned from GetCursor as they are.
constexpr int crPan = 100;
constexpr int crPanning = 101;
constexpr int crZoomIn = 102;
constexpr int crZoomOut = 103;
constexpr int crMeasureDistance = 125;
constexpr int crMeasureSquare = 126;

// Polyline and polygon of the shape-file types without measures.
constexpr int PolylineShapeType = 3;
constexpr int PolygonShapeType = 5;

// Null when the handler has no container or the container is not a TCustomContainer, so callers
// test the result before using it.
TCustomContainer* viewOf(const TContainerModeHandler* handler)
{
    return qobject_cast<TCustomContainer*>(handler->Container());
}

// Packs the first key combination of the text into one int, modifiers and key together: "Alt+I"
// gives Qt::ALT | Qt::Key_I. The text is read as Latin-1, so key names have to stay plain ASCII.
int shortCutOf(const char* text)
{
    return QKeySequence(QString::fromLatin1(text))[0].toCombined();
}

// The navigation modes pass this as the last argument of their mode info, so it is false without a
// view or while the view's full extent is empty. The measuring modes pass a constant true instead.
bool viewHasExtent(const TContainerModeHandler* handler)
{
    TCustomContainer* view = viewOf(handler);
    if (!view) {
        return false;
    }
    TFlatRect extent;
    view->GetFullExtent(extent);
    return !IsDoubleRectEmpty(extent);
}


// The texts are UTF-8 literals with Cyrillic letters; reading them as Latin-1, as shortCutOf does,
// would garble them.
int hintCursor(const char* text, int base)
{
    return MakeHintCursor(QString::fromUtf8(text), base, 0, nullptr, -1);
}

// The polyline or polygon input of a measuring mode; the shape itself is not kept.
void measure(TContainerModeHandler* handler, bool area)
{
    TCustomContainer* view = viewOf(handler);
    if (!view) {
        return;
    }
    // The guard repaints on every way out, including an exception from the input call. It captures
    // the view and not the handler, so the view has to outlive the input.
    const auto invalidate = qScopeGuard([view] { view->InvalidateContent(true, true); });
    // The shape is not kept: the events reported the measurement while it was drawn.
    if (area) {
        view->InputPolygonShape(PolygonShapeType, nullptr);
    } else {
        view->InputPolylineShape(PolylineShapeType, nullptr);
    }
}

// The shape of the tracked points and the pointer; null before the first point.
std::unique_ptr<TShapeMultipart> measuredShape(TCustomContainer& view, bool area, TMeasureValues& values)
{
    // Values stay at their zero defaults on this way out; callers look at them only when a shape
    // comes back.
    if (!view.Tracking() || view.GetTrackedPointCount() == 0) {
        return nullptr;
    }
    // One pointer position feeds both the values and the last vertex, so the last segment and the
    // totals describe the same figure. With points (0,0) and (3,0) and the pointer at (3,4), the
    // shape gets three vertices and LastLength is 4.
    const TFlatPoint current = view.GetTrackPosition();
    values = MeasureValues(view, current);
    std::vector<TFlatPoint> points = view.GetTrackedPointList();
    points.push_back(current);
    std::unique_ptr<TShapeMultipart> shape
        = OnePartShape(area ? PolygonShapeType : PolylineShapeType, area, points);
    return shape;
}

} // namespace

// Works on the last tracked point, the one before it and the pointer. For points (0,0), (3,0) and
// Current (3,4): LastLength is 4, the deltas are 0 and 4, Azimuth is pi/2 - pi/2 = 0, the previous
// direction phi is 0, and Angle is 0 - 0 + pi/2 = pi/2, a left turn.
TMeasureValues MeasureValues(const TCustomContainer& view, const TFlatPoint& current)
{
    TMeasureValues values;
    const int n = view.GetTrackedPointCount();
    if (!view.Tracking() || n == 0) {
        return values;
    }
    const TFlatPoint last = view.GetTrackedPoint(n - 1);
    values.LastLength = FlatDistance(last, current);
    double phi = 0;
    if (n >= 2) {
        const TFlatPoint before = view.GetTrackedPoint(n - 2);
        const double dx = last.X - before.X;
        const double dy = last.Y - before.Y;
        // Two coinciding points have no direction; phi then stays 0, the direction of +X.
        if (!(IsZero(dx) && IsZero(dy))) {
            phi = std::atan2(dy, dx);
        }
    }
    values.DeltaX = current.X - last.X;
    values.DeltaY = current.Y - last.Y;
    constexpr long double halfPi = std::numbers::pi_v<long double> / 2;
    if (values.DeltaX == 0 && values.DeltaY == 0) {
        values.Azimuth = 0;
    } else {
        // atan2 counts from +X, so a quarter turn is taken off to count from +Y. A pointer
        // straight along +X gives 0 - pi/2, which the normalization below turns into 3pi/2.
        values.Azimuth = double(std::atan2(values.DeltaY, values.DeltaX) - halfPi);
    }
    values.Azimuth = NormalizeAngle2Pi(values.Azimuth);
    // Adding halfPi undoes the shift to +Y, because phi still counts from +X. With a single point
    // there is no previous segment, and Angle simply repeats Azimuth.
    values.Angle = n == 1 ? values.Azimuth : NormalizeAnglePi(double(values.Azimuth - phi + halfPi));
    return values;
}

// ---------------------------------------------------------------------------
// Navigation

TContainerModeNavigate::TContainerModeNavigate(TContainerModeHost* container, int modeKey)
    : TContainerModeHandler(container, modeKey)
{
}

TContainerModeZoomIn::TContainerModeZoomIn(TContainerModeHost* container, int modeKey)
    : TContainerModeNavigate(container, modeKey)
{
}

// The left button in the shift state selects the text: held, it explains the drag under way and
// how to cancel it; otherwise it explains how to start. Both states keep the same cursor shape.
int TContainerModeZoomIn::ClassCursor(TShiftState shift)
{
    if (shift.testFlag(ssLeft)) {
        return hintCursor("Указание новой видимой области\r\n$i1(Esc - отмена операции)", crZoomIn);
    }
    return hintCursor("Нажмите и удерживайте левую кнопку для\r\nуказания новой видимой области.\r\n"
                      "Щелчок - увеличение изображения на 25%",
        crZoomIn);
}

TModeInfo TContainerModeZoomIn::GetModeInfo() const
{
    return TModeInfo::Of("Увеличение", "Увеличение\r\nизображения", "Режим увеличения изображения", 348,
        shortCutOf("Alt+I"), 20, 10, viewHasExtent(this));
}

int TContainerModeZoomIn::GetCursor(TShiftState shift, int, int)
{
    return ClassCursor(shift);
}

// Other buttons leave handled untouched, so the caller can go on with them. A left press counts as
// handled even when there is no view to zoom.
void TContainerModeZoomIn::MouseDown(Qt::MouseButton button, TShiftState, int, int, bool& handled)
{
    if (button != Qt::LeftButton) {
        return;
    }
    if (TCustomContainer* view = viewOf(this)) {
        view->ZoomInInteractive();
    }
    handled = true;
}

TContainerModeZoomOut::TContainerModeZoomOut(TContainerModeHost* container, int modeKey)
    : TContainerModeNavigate(container, modeKey)
{
}

int TContainerModeZoomOut::ClassCursor(TShiftState shift)
{
    if (shift.testFlag(ssLeft)) {
        return hintCursor("Указание области, куда уменьшится текущая\r\n$i1(Esc - отмена операции)", crZoomOut);
    }
    // The two hints name steps that cancel out: 25% larger and then 20% smaller is 1.25 * 0.8 = 1.
    return hintCursor("Нажмите и удерживайте левую кнопку для\r\nуказания области, куда уменьшится текущая.\r\n"
                      "Щелчок - уменьшение изображения на 20%",
        crZoomOut);
}

TModeInfo TContainerModeZoomOut::GetModeInfo() const
{
    return TModeInfo::Of("Уменьшение", "Уменьшение\r\nизображения", "Режим уменьшения изображения", 349,
        shortCutOf("Alt+O"), 20, 20, viewHasExtent(this));
}

int TContainerModeZoomOut::GetCursor(TShiftState shift, int, int)
{
    return ClassCursor(shift);
}

void TContainerModeZoomOut::MouseDown(Qt::MouseButton button, TShiftState, int, int, bool& handled)
{
    if (button != Qt::LeftButton) {
        return;
    }
    if (TCustomContainer* view = viewOf(this)) {
        view->ZoomOutInteractive();
    }
    handled = true;
}

TContainerModePan::TContainerModePan(TContainerModeHost* container, int modeKey)
    : TContainerModeNavigate(container, modeKey)
{
}

// Unlike the zoom modes, the shape changes along with the text: crPan before the press, crPanning
// while the button is held.
int TContainerModePan::ClassCursor(TShiftState shift)
{
    if (shift.testFlag(ssLeft)) {
        return hintCursor("Перемещение видимой области изображения\r\n$i1(Esc - отмена операции)", crPanning);
    }
    return hintCursor("Нажмите и удерживайте левую кнопку для\r\nперемещения видимой области изображения", crPan);
}

TModeInfo TContainerModePan::GetModeInfo() const
{
    return TModeInfo::Of("Панорамирование", "Панорамирование\r\nизображения", "Режим панорамирования изображения", 351,
        shortCutOf("Alt+P"), 20, 30, viewHasExtent(this));
}

int TContainerModePan::GetCursor(TShiftState shift, int, int)
{
    return ClassCursor(shift);
}

void TContainerModePan::MouseDown(Qt::MouseButton button, TShiftState, int x, int y, bool& handled)
{
    if (button != Qt::LeftButton) {
        return;
    }
    if (TCustomContainer* view = viewOf(this)) {
        // The drag needs the press position and the button that started it; the zoom calls take
        // neither.
        view->PanDrag(false, Qt::LeftButton, QPoint(x, y));
    }
    handled = true;
}

// ---------------------------------------------------------------------------
// Measuring

TContainerModeMeasureDistance::TContainerModeMeasureDistance(TContainerModeHost* container, int modeKey)
    : TContainerModeHandler(container, modeKey)
{
}

// The status message is cleared when the handler is destroyed; the handlers' own MouseDown does
// not clear it. The view may already be unavailable by then, hence the test.
TContainerModeMeasureDistance::~TContainerModeMeasureDistance()
{
    if (TCustomContainer* view = viewOf(this)) {
        view->ClearStatusMessage();
    }
}

TModeInfo TContainerModeMeasureDistance::GetModeInfo() const
{
    return TModeInfo::Of("Измерение расстояний", "Измерение\r\nрасстояний", "Режим измерения расстояний", 354, Qt::Key_M,
        30, 10, true);
}

int TContainerModeMeasureDistance::GetCursor(TShiftState, int, int)
{
    return crMeasureDistance;
}

void TContainerModeMeasureDistance::MouseDown(Qt::MouseButton button, TShiftState, int, int, bool& handled)
{
    if (button != Qt::LeftButton) {
        return;
    }
    // Nothing after this call touches the handler's members, only the caller's handled flag.
    measure(this, false);
    handled = true;
}

// The pointer's pixel coordinates are ignored: the position comes from the view's tracking, in the
// same coordinates as the tracked points. Without running tracking or before the first point there
// is no shape, and nothing is reported.
void TContainerModeMeasureDistance::MouseMove(TShiftState, int, int)
{
    TCustomContainer* view = viewOf(this);
    if (!view) {
        return;
    }
    TMeasureValues values;
    const std::unique_ptr<TShapeMultipart> shape = measuredShape(*view, false, values);
    if (shape) {
        view->DoMeasureDistance(shape->GetLength(false), values.LastLength, values.DeltaX, values.DeltaY,
            values.Azimuth, values.Angle);
    }
}

TContainerModeMeasureSquare::TContainerModeMeasureSquare(TContainerModeHost* container, int modeKey)
    : TContainerModeHandler(container, modeKey)
{
}

TContainerModeMeasureSquare::~TContainerModeMeasureSquare()
{
    if (TCustomContainer* view = viewOf(this)) {
        view->ClearStatusMessage();
    }
}

TModeInfo TContainerModeMeasureSquare::GetModeInfo() const
{
    return TModeInfo::Of("Измерение площадей", "Измерение\r\nплощадей", "Режим измерения площадей", 355, Qt::Key_S, 30,
        20, true);
}

int TContainerModeMeasureSquare::GetCursor(TShiftState, int, int)
{
    return crMeasureSquare;
}

void TContainerModeMeasureSquare::MouseDown(Qt::MouseButton button, TShiftState, int, int, bool& handled)
{
    if (button != Qt::LeftButton) {
        return;
    }
    measure(this, true);
    handled = true;
}

// Follows the distance mode's path, but with a polygon, so that area and perimeter are reported in
// place of the length; the values of the last segment are the same for both.
void TContainerModeMeasureSquare::MouseMove(TShiftState, int, int)
{
    TCustomContainer* view = viewOf(this);
    if (!view) {
        return;
    }
    TMeasureValues values;
    const std::unique_ptr<TShapeMultipart> shape = measuredShape(*view, true, values);
    if (shape) {
        view->DoMeasureSquare(shape->GetArea(), shape->GetPerimeter(), values.LastLength, values.DeltaX,
            values.DeltaY, values.Azimuth, values.Angle);
    }
}

// A new standard mode needs its own case here; without one its value falls through to null, as
// does a number outside the enumeration.
const TContainerModeHandlerClass* StandardModeClass(TContainerMode mode)
{
    switch (mode) {
    case cmZoomIn:
        return ModeHandlerClass<TContainerModeZoomIn>();
    case cmZoomOut:
        return ModeHandlerClass<TContainerModeZoomOut>();
    case cmPan:
        return ModeHandlerClass<TContainerModePan>();
    case cmMeasureDistance:
        return ModeHandlerClass<TContainerModeMeasureDistance>();
    case cmMeasureSquare:
        return ModeHandlerClass<TContainerModeMeasureSquare>();
    default:
        return nullptr;
    }
}
