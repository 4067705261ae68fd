/*
 * Exposes a TCustomContainer view to automation clients, turning COM arguments into the view's own
 * types and its results back into interface pointers. Calls that work on the view go through read
 * or with, which run a small lambda only while m_view is set, so an object that has lost its view
 * still answers, with a fixed default or with no action. GetContainerAutomationObject finds or
 * creates the object for a view and ties the two as twins; ForgetObject undoes that tie and gives
 * back the content image's handle. Interface pointers leave as detached references, which the
 * caller then has to release. Late-bound calls reach the same methods through the table built in
 * dispatchTable.
 */
#include "sx/compositions/ContainsAuto.h"

#include "sx/compositions/ContainerModesAuto.h"
#include "sx/compositions/ContainerSurfaces.h"
#include "sx/compositions/Contains.h"
#include "sx/figures/FigureTwins.h"
#include "sx/figures/GeomAuto.h"
#include "sx/figures/ShapeMultiparts.h"
#include "sx/figures/Shapes.h"
#include "sx/figures/Surfaces.h"

#include <QScopeGuard>

namespace {

// A WordBool is a number, so any non-zero value selects vaNormal and only 0 selects vaNone.
int animation(WordBool animate)
{
    return animate ? vaNormal : vaNone;
}

// The figure library's hand-over of a figure nobody else holds to its twin,
// which then owns it.
struct TShapeAdopter : TFigureTwinBase
{
    using TFigureTwinBase::adoptByTwin;
};

// Takes over a freshly made figure and returns the automation object that owns it from then on.
// The pointer carries one reference that belongs to the caller, so it can go straight into a COM
// out parameter.
template<class Shape> IDispatch* shapeTwin(std::unique_ptr<Shape> shape)
{
    // The input methods can come back without a figure; the caller then receives a null object and
    // a successful call, not an error.
    if (!shape) {
        return nullptr;
    }
    // The released pointer goes straight into a new owner typed as the TFigure base, so the figure
    // has an owner again before adoptByTwin starts. detach gives up the smart pointer's reference
    // instead of releasing it, which keeps the twin alive after this statement.
    return TShapeAdopter::adoptByTwin(std::unique_ptr<TFigure>(shape.release())).detach();
}

// Detaching hands the reference to the caller; without it the rectangle object would lose this
// reference when the temporary goes away.
IFlatRect* flatRect(const TFlatRect& rect)
{
    return CreateAutoFlatRect(rect).detach();
}

// Describes a circle by the square around it, since the interface has no circle type to return.
// The second value is the larger Y: centre (10, 20) with radius 5 gives 5, 25, 15, 15. A client
// gets the radius back as half the width.
IFlatRect* circleSquare(const TFlatCircle& circle)
{
    return flatRect(
        {circle.X - circle.Radius, circle.Y + circle.Radius, circle.X + circle.Radius, circle.Y - circle.Radius});
}

TFlatRect rectOf(IFlatRect* rect)
{
    return AutoModelRectToModelRect(rect);
}

// Points of a script array: x0, y0, x1, y1, ...; an odd last number is left out.
TModelPointDynArray pointsOf(const OleVariant& coordinates)
{
    TModelPointDynArray points;
    // The array is filled through a reference, so points has to exist first and stays empty if
    // nothing is written to it.
    SafeArrayToModelPoints(coordinates, points);
    return points;
}

} // namespace

TCCustomContainer::TCCustomContainer(TCustomContainer* view)
    : m_view(view)
{
}

// The twin link and the registered handle both refer to things outside this object, so they are
// given up here before its memory goes.
TCCustomContainer::~TCCustomContainer()
{
    ForgetObject();
}

// Cuts the object loose from its view. Clients may still hold references afterwards; their calls
// then find m_view null and get defaults.
void TCCustomContainer::ForgetObject()
{
    // Zero means that no handle was ever handed out, or that it has already been given back.
    // Clearing the field afterwards keeps a second call, such as the one from the destructor, from
    // unregistering the same handle again.
    if (m_contentHandle) {
        UnregisterSurfaceDevice(m_contentHandle);
        m_contentHandle = 0;
    }
    // This has to come before m_view is cleared, because the view's address is what identifies the
    // twin link to remove.
    DetachObjectTwin(m_view.data(), this);
    m_view = nullptr;
}

// Common path of the getters and of methods with a result. The out parameter gets the dead value
// before anything else runs, so it is defined even when the view is gone or body throws before
// returning. A null out pointer is refused with E_POINTER and body never runs.
template<class T, class Body> HRESULT TCCustomContainer::read(T* out, T dead, Body&& body)
{
    if (!out) {
        return E_POINTER;
    }
    *out = dead;
    // Only the work on the view runs inside safeCall, which supplies the HRESULT. The lambda
    // captures by reference, which is fine because it is used only during this call.
    return safeCall([&] {
        if (m_view) {
            *out = body(*m_view);
        }
    });
}

// Counterpart of read for calls without a result. With no view left, body is skipped and nothing
// is reported as an error by this method itself. Argument conversions written inside body are
// skipped as well.
template<class Body> HRESULT TCCustomContainer::with(Body&& body)
{
    return safeCall([&] {
        if (m_view) {
            body(*m_view);
        }
    });
}

// Gives clients a number that stands for the content image. It is registered on the first request
// and kept in m_contentHandle, so later requests return the same number without registering the
// image again.
HRESULT TCCustomContainer::get_ContentBitmap(std::int32_t* value)
{
    return read(value, 0, [this](TCustomContainer& view) {
        // The content image stays one object while the view lives; resizing only reassigns it.
        if (!m_contentHandle) {
            // The address of the image itself is registered, not a copy, so the handle follows
            // later changes to the image but depends on the view staying alive.
            const std::int32_t handle = RegisterSurfaceDevice(&view.GetContentBitmap());
            // Stored before the connection is made, so ForgetObject can give the handle back even
            // if a later step fails. The connected lambda copies the number and does not capture
            // this, because the view may be destroyed after this object.
            m_contentHandle = handle;
            // The handle must not outlive the image.
            QObject::connect(&view, &QObject::destroyed, [handle] { UnregisterSurfaceDevice(handle); });
        }
        return m_contentHandle;
    });
}

// Answers 0 whether or not a view is attached, as do the two window getters below. Going through
// read still gives the usual E_POINTER for a null out pointer.
HRESULT TCCustomContainer::get_ContentDC(std::int32_t* value)
{
    return read(value, 0, [](TCustomContainer&) { return 0; });
}

HRESULT TCCustomContainer::get_WindowHandle(std::int32_t* value)
{
    return read(value, 0, [](TCustomContainer&) { return 0; });
}

HRESULT TCCustomContainer::get_WindowDC(std::int32_t* value)
{
    return read(value, 0, [](TCustomContainer&) { return 0; });
}

HRESULT TCCustomContainer::get_ContentWidth(std::int32_t* value)
{
    return read(value, 0, [](TCustomContainer& view) { return view.GetContentBitmap().width(); });
}

HRESULT TCCustomContainer::get_ContentHeight(std::int32_t* value)
{
    return read(value, 0, [](TCustomContainer& view) { return view.GetContentBitmap().height(); });
}

// The default is 1.0 rather than 0, so a client that divides by the scale of a lost view does not
// divide by zero.
HRESULT TCCustomContainer::get_ViewScale(double* value)
{
    return read(value, 1.0, [](TCustomContainer& view) { return view.ViewScale(); });
}

HRESULT TCCustomContainer::put_ViewScale(double value)
{
    return with([&](TCustomContainer& view) { view.SetViewScale(value); });
}

// Returns a live point rather than a plain copy: the callback given to it passes a changed point
// on to SetOrigin, so editing the returned object can move the view.
HRESULT TCCustomContainer::get_Origin(IFlatPoint** value)
{
    return read(value, static_cast<IFlatPoint*>(nullptr), [](TCustomContainer& view) {
        // The client may keep the point longer than the view exists. The guarded pointer turns
        // null when the view is destroyed, and the callback then does nothing.
        QPointer<TCustomContainer> tied(&view);
        return CreateAutoFlatPoint(view.Origin(), 0, [tied](const TDoublePoint& point, std::int32_t) {
            if (tied) {
                tied->SetOrigin(point);
            }
        }).detach();
    });
}

HRESULT TCCustomContainer::put_Origin(IFlatPoint* value)
{
    return with([&](TCustomContainer& view) { view.SetOrigin(AutoFlatPointToFlatPoint(value)); });
}

// Assignment by reference and by value mean the same here: the coordinates are read from the point
// and the object itself is not kept by this method.
HRESULT TCCustomContainer::putref_Origin(IFlatPoint* value)
{
    return put_Origin(value);
}

// The layer is asked for at the moment of the call, so the input follows whichever layer is
// current then. The point is returned without a callback, unlike the one from get_Origin, so
// changing it does not touch the view.
HRESULT TCCustomContainer::InputPoint(IFlatPoint** value)
{
    return read(value, static_cast<IFlatPoint*>(nullptr),
        [](TCustomContainer& view) { return CreateAutoFlatPoint(view.InputPoint(view.GetCurrentLayer())).detach(); });
}

HRESULT TCCustomContainer::InputLayerPoint(IModelPoint** value)
{
    return read(value, static_cast<IModelPoint*>(nullptr), [](TCustomContainer& view) {
        return CreateAutoModelPoint(view.InputLayerPoint(view.GetCurrentLayer())).detach();
    });
}

// The view returns a figure that nobody else owns; shapeTwin moves it into its automation object.
// If no figure comes back, the client sees null.
HRESULT TCCustomContainer::InputMultipointShape(IDispatch** value)
{
    return read(value, static_cast<IDispatch*>(nullptr),
        [](TCustomContainer& view) { return shapeTwin(view.InputMultipointShape(8, view.GetCurrentLayer())); });
}

HRESULT TCCustomContainer::InputLayerMultipoint(IDispatch** value)
{
    return read(value, static_cast<IDispatch*>(nullptr),
        [](TCustomContainer& view) { return shapeTwin(view.InputLayerMultipoint(8, view.GetCurrentLayer())); });
}

HRESULT TCCustomContainer::InputGridRect(std::int32_t columns, std::int32_t rows, IFlatRect** value)
{
    return read(value, static_cast<IFlatRect*>(nullptr),
        [&](TCustomContainer& view) { return flatRect(view.InputGridRect(columns, rows, view.GetCurrentLayer())); });
}

// The interface takes the shape type after the grid size, while the view wants it first. All three
// are plain integers, so the compiler would not notice a mix-up.
HRESULT TCCustomContainer::InputLayerGridRect(
    std::int32_t columns, std::int32_t rows, std::int32_t shapeType, IDispatch** value)
{
    return read(value, static_cast<IDispatch*>(nullptr), [&](TCustomContainer& view) {
        return shapeTwin(view.InputLayerGridRect(shapeType, columns, rows, view.GetCurrentLayer()));
    });
}

HRESULT TCCustomContainer::InputFilledRect(IFlatRect** value)
{
    return read(value, static_cast<IFlatRect*>(nullptr),
        [](TCustomContainer& view) { return flatRect(view.InputFilledRect(view.GetCurrentLayer())); });
}

HRESULT TCCustomContainer::InputLayerFilledRect(std::int32_t shapeType, IDispatch** value)
{
    return read(value, static_cast<IDispatch*>(nullptr), [&](TCustomContainer& view) {
        return shapeTwin(view.InputLayerFilledRect(shapeType, view.GetCurrentLayer()));
    });
}

HRESULT TCCustomContainer::InputCell(IFlatPoint* cellSize, WordBool flag, IFlatRect** value)
{
    return read(value, static_cast<IFlatRect*>(nullptr), [&](TCustomContainer& view) {
        // Converted inside the lambda, so a failing conversion is handled by safeCall like any
        // other failure, and a null view skips it altogether.
        const TFlatPoint size = AutoFlatPointToFlatPoint(cellSize);
        return flatRect(view.InputCell(size.X, size.Y, flag != 0, view.GetCurrentLayer()));
    });
}

HRESULT TCCustomContainer::InputFrame(std::int32_t width, std::int32_t height, IFlatRect** value)
{
    return read(value, static_cast<IFlatRect*>(nullptr),
        [&](TCustomContainer& view) { return flatRect(view.InputFrame(width, height, view.GetCurrentLayer())); });
}

// Unlike the neighbouring input calls, this one passes no layer to the view.
HRESULT TCCustomContainer::InputViewFrame(IFlatRect** value)
{
    return read(value, static_cast<IFlatRect*>(nullptr),
        [](TCustomContainer& view) { return flatRect(view.InputViewFrame()); });
}

// The interface returns the square around the circle, so the centre and radius have to be worked
// out from its sides.
HRESULT TCCustomContainer::InputCircle(IFlatRect** value)
{
    return read(value, static_cast<IFlatRect*>(nullptr),
        [](TCustomContainer& view) { return circleSquare(view.InputCircle(view.GetCurrentLayer())); });
}

HRESULT TCCustomContainer::InputLayerCircle(std::int32_t shapeType, IDispatch** value)
{
    return read(value, static_cast<IDispatch*>(nullptr),
        [&](TCustomContainer& view) { return shapeTwin(view.InputLayerCircle(shapeType, view.GetCurrentLayer())); });
}

HRESULT TCCustomContainer::InputFilledCircle(IFlatRect** value)
{
    return read(value, static_cast<IFlatRect*>(nullptr),
        [](TCustomContainer& view) { return circleSquare(view.InputFilledCircle(view.GetCurrentLayer())); });
}

HRESULT TCCustomContainer::InputLayerFilledCircle(std::int32_t shapeType, IDispatch** value)
{
    return read(value, static_cast<IDispatch*>(nullptr), [&](TCustomContainer& view) {
        return shapeTwin(view.InputLayerFilledCircle(shapeType, view.GetCurrentLayer()));
    });
}

HRESULT TCCustomContainer::InputEllipseRect(IFlatRect** value)
{
    return read(value, static_cast<IFlatRect*>(nullptr),
        [](TCustomContainer& view) { return flatRect(view.InputEllipseRect(view.GetCurrentLayer())); });
}

HRESULT TCCustomContainer::InputLayerEllipse(std::int32_t shapeType, IDispatch** value)
{
    return read(value, static_cast<IDispatch*>(nullptr),
        [&](TCustomContainer& view) { return shapeTwin(view.InputLayerEllipse(shapeType, view.GetCurrentLayer())); });
}

HRESULT TCCustomContainer::InputFilledEllipseRect(IFlatRect** value)
{
    return read(value, static_cast<IFlatRect*>(nullptr),
        [](TCustomContainer& view) { return flatRect(view.InputFilledEllipseRect(view.GetCurrentLayer())); });
}

HRESULT TCCustomContainer::InputLayerFilledEllipse(std::int32_t shapeType, IDispatch** value)
{
    return read(value, static_cast<IDispatch*>(nullptr), [&](TCustomContainer& view) {
        return shapeTwin(view.InputLayerFilledEllipse(shapeType, view.GetCurrentLayer()));
    });
}

// Generates methods that differ only in name. Member names both the COM method and the view method
// it calls, so the two must stay spelled alike, and the view method must take a shape type and a
// layer and return an owned figure.
#define TV_SHAPE_INPUT(Member)                                                                                         \
    HRESULT TCCustomContainer::Member(std::int32_t shapeType, IDispatch** value)                                       \
    {                                                                                                                  \
        return read(value, static_cast<IDispatch*>(nullptr),                                                           \
            [&](TCustomContainer& view) { return shapeTwin(view.Member(shapeType, view.GetCurrentLayer())); });        \
    }

TV_SHAPE_INPUT(InputSegmentShape)
TV_SHAPE_INPUT(InputLayerSegment)
TV_SHAPE_INPUT(InputPolylineShape)
TV_SHAPE_INPUT(InputPolyline)
TV_SHAPE_INPUT(InputPolygonOutlineShape)
TV_SHAPE_INPUT(InputPolygon)
TV_SHAPE_INPUT(InputPolygonShape)
TV_SHAPE_INPUT(InputFilledPolygon)

#undef TV_SHAPE_INPUT

HRESULT TCCustomContainer::ZoomInInteractive()
{
    // Shows cursor 102 for as long as the interaction runs, then puts back whatever was forced
    // before, so a cursor set by the client survives the zoom.
    return with([](TCustomContainer& view) {
        const int previous = view.ForcedCursor();
        view.SetForcedCursor(102);
        // The guard runs on return and also when the interaction throws, before safeCall gets to
        // see the exception. It reads previous by reference, so previous has to be declared ahead
        // of it.
        const auto restore = qScopeGuard([&] { view.SetForcedCursor(previous); });
        view.ZoomInInteractive();
    });
}

HRESULT TCCustomContainer::ZoomOutInteractive()
{
    // Same sequence as in ZoomInInteractive, with cursor 103: the old cursor must be read before
    // the new one is set, or there would be nothing to restore.
    return with([](TCustomContainer& view) {
        const int previous = view.ForcedCursor();
        view.SetForcedCursor(103);
        const auto restore = qScopeGuard([&] { view.SetForcedCursor(previous); });
        view.ZoomOutInteractive();
    });
}

HRESULT TCCustomContainer::PickMasterView()
{
    // The view offers no picking of its master by the mouse: nothing to run.
    return S_OK;
}

HRESULT TCCustomContainer::DragMasterFrame()
{
    // QCursor::pos gives screen coordinates, while the view expects a position relative to its
    // viewport, hence the mapping. The position is taken when the call arrives, not from an
    // earlier mouse event.
    return with([](TCustomContainer& view) {
        view.DragMasterFrame(/*force=*/true, view.viewport()->mapFromGlobal(QCursor::pos()));
    });
}

HRESULT TCCustomContainer::PanInteractive(WordBool* done)
{
    // True is returned once the view's own call has come back. The client reads false if there is
    // no view or if panning ends in an exception.
    return read(done, WordFalse, [](TCustomContainer& view) {
        view.PanInteractive();
        return WordTrue;
    });
}

// The animation mode is fixed at vaNormal here and in ZoomOut; a client that wants to choose it
// has to use a call with an animate argument, such as ZoomTo.
HRESULT TCCustomContainer::ZoomIn()
{
    return with([](TCustomContainer& view) { view.ZoomInAt(nullptr, vaNormal, false); });
}

HRESULT TCCustomContainer::ZoomOut()
{
    return with([](TCustomContainer& view) { view.ZoomOutAt(nullptr, vaNormal, false); });
}

HRESULT TCCustomContainer::ZoomToFullExtent()
{
    return with([](TCustomContainer& view) { view.ZoomToFullExtent(vaNormal); });
}

// Gives the same result as ShowRectAnimated with a true animate argument.
HRESULT TCCustomContainer::ShowRect(IFlatRect* rect)
{
    return with([&](TCustomContainer& view) { view.ShowRect(rectOf(rect), vaNormal); });
}

HRESULT TCCustomContainer::ZoomTo(double scale, WordBool animate)
{
    // The view takes the animation mode ahead of the scale, the reverse of the interface. Both are
    // numbers that convert silently, so keep the order in mind when editing.
    return with([&](TCustomContainer& view) { view.ZoomTo(animation(animate), scale); });
}

HRESULT TCCustomContainer::SetView(IFlatPoint* origin, double scale, WordBool animate)
{
    return with(
        [&](TCustomContainer& view) { view.SetView(AutoFlatPointToFlatPoint(origin), animation(animate), scale); });
}

HRESULT TCCustomContainer::ShowRectAnimated(IFlatRect* rect, WordBool animate)
{
    return with([&](TCustomContainer& view) { view.ShowRect(rectOf(rect), animation(animate)); });
}

HRESULT TCCustomContainer::SetCenterAndScale(IFlatPoint* center, double scale, WordBool animate)
{
    return with([&](TCustomContainer& view) {
        view.SetCenterAndScale(AutoFlatPointToFlatPoint(center), animation(animate), scale);
    });
}

HRESULT TCCustomContainer::ScrollInDirection(std::int32_t direction, WordBool fast)
{
    return with([&](TCustomContainer& view) { view.ScrollInDirection(direction, fast != 0, vaNormal); });
}

// The result tells whether the view reports a scroll; false also stands for a view that is gone.
HRESULT TCCustomContainer::AutoScroll(IIntPoint* point, WordBool* scrolled)
{
    return read(scrolled, WordFalse,
        [&](TCustomContainer& view) { return toWordBool(view.AutoScroll(AutoPointToPoint(point), vaNormal)); });
}

// Hands out the raw address of the view, for use by ContainerOfInterface in the same process. It
// transfers no ownership, and the address is good only while the view exists. After ForgetObject
// the result is null with S_OK.
HRESULT TCCustomContainer::get_ContainerObject(void** value)
{
    if (!value) {
        return E_POINTER;
    }
    *value = static_cast<void*>(m_view.data());
    return S_OK;
}

HRESULT TCCustomContainer::Print(const QString& title)
{
    return with([&](TCustomContainer& view) { view.PrintVisibleArea(title); });
}

HRESULT TCCustomContainer::DisableContentResize()
{
    return with([](TCustomContainer& view) { view.DisableContentResize(); });
}

HRESULT TCCustomContainer::EnableContentResize()
{
    return with([](TCustomContainer& view) { view.EnableContentResize(); });
}

HRESULT TCCustomContainer::DrawContentNow()
{
    return with([](TCustomContainer& view) { view.DrawContentNow(); });
}

HRESULT TCCustomContainer::UpdateCursor()
{
    return with([](TCustomContainer& view) { view.UpdateCursor(); });
}

HRESULT TCCustomContainer::QueryMouseCapture()
{
    return with([](TCustomContainer& view) {
        // Asked and forgotten, as the interface has always done.
        [[maybe_unused]] const bool captured = QWidget::mouseGrabber() == view.viewport();
    });
}

HRESULT TCCustomContainer::PushViewHistory()
{
    return with([](TCustomContainer& view) { view.PushViewHistory(); });
}

HRESULT TCCustomContainer::ViewBack()
{
    return with([](TCustomContainer& view) { view.ViewBack(); });
}

// Reads the newest history entry without removing it, unlike a step back. The empty check is
// required because back() on an empty container is undefined. A result of 0.0 therefore means no
// history or no view.
HRESULT TCCustomContainer::get_LastHistoryScale(double* value)
{
    return read(
        value, 0.0, [](TCustomContainer& view) { return view.History().empty() ? 0.0 : view.History().back().Scale; });
}

// Goes with get_LastHistoryScale and reads the same entry. An empty history gives a null point and
// a successful call, so clients have to test for null.
HRESULT TCCustomContainer::get_LastHistoryOrigin(IModelPoint** value)
{
    return read(value, static_cast<IModelPoint*>(nullptr), [](TCustomContainer& view) {
        return view.History().empty() ? nullptr : CreateAutoModelPoint(view.History().back().Origin).detach();
    });
}

HRESULT TCCustomContainer::UpdateScrollBars()
{
    return with([](TCustomContainer& view) { view.UpdateScrollBars(); });
}

// The master is returned through its own twin, so a client that asks repeatedly gets the same
// object as long as that twin stays attached. Without a master the result is null.
HRESULT TCCustomContainer::get_MasterContainer(ICustomContainer** value)
{
    return read(value, static_cast<ICustomContainer*>(nullptr),
        [](TCustomContainer& view) { return GetContainerAutomationObject(view.MasterContainer()).detach(); });
}

HRESULT TCCustomContainer::put_MasterContainer(ICustomContainer* value)
{
    // A null interface becomes a null view pointer in ContainerOfInterface, so assigning nothing
    // passes null on to SetMasterContainer.
    return with([&](TCustomContainer& view) { view.SetMasterContainer(ContainerOfInterface(value)); });
}

HRESULT TCCustomContainer::putref_MasterContainer(ICustomContainer* value)
{
    return put_MasterContainer(value);
}

// Worked out from the edges of the client rectangle, in its units: Left 0 and Right 640 give 640.
HRESULT TCCustomContainer::get_ClientWidth(std::int32_t* value)
{
    return read(value, 0, [](TCustomContainer& view) { return view.ClientRect().Right - view.ClientRect().Left; });
}

HRESULT TCCustomContainer::get_ClientHeight(std::int32_t* value)
{
    return read(value, 0, [](TCustomContainer& view) { return view.ClientRect().Bottom - view.ClientRect().Top; });
}

// Works like get_Origin, except that a changed point goes to CenterOn, so the view moves to put
// that point in its middle.
HRESULT TCCustomContainer::get_VisibleCenter(IFlatPoint** value)
{
    return read(value, static_cast<IFlatPoint*>(nullptr), [](TCustomContainer& view) {
        QPointer<TCustomContainer> tied(&view);
        return CreateAutoFlatPoint(view.GetVisibleCenter(), 0, [tied](const TDoublePoint& point, std::int32_t) {
            // Checks that the view still exists, because the returned point can outlive it.
            if (tied) {
                tied->CenterOn(point);
            }
        }).detach();
    });
}

HRESULT TCCustomContainer::put_VisibleCenter(IFlatPoint* value)
{
    return with([&](TCustomContainer& view) { view.CenterOn(AutoFlatPointToFlatPoint(value)); });
}

HRESULT TCCustomContainer::putref_VisibleCenter(IFlatPoint* value)
{
    return put_VisibleCenter(value);
}

HRESULT TCCustomContainer::EnsureRectVisible(IFlatRect* rect, WordBool animate)
{
    return with([&](TCustomContainer& view) { view.EnsureRectVisible(rectOf(rect), animation(animate)); });
}

HRESULT TCCustomContainer::get_ForcedCursor(std::int32_t* value)
{
    return read(value, 0, [](TCustomContainer& view) { return view.ForcedCursor(); });
}

HRESULT TCCustomContainer::put_ForcedCursor(std::int32_t value)
{
    return with([&](TCustomContainer& view) { view.SetForcedCursor(value); });
}

// Generates the surface getters. Member is the COM name and Getter the view's method; the surface
// is dereferenced at once, so Getter must return a surface and not null. The reference from detach
// belongs to the caller.
#define TV_SURFACE(Member, Getter)                                                                                     \
    HRESULT TCCustomContainer::Member(IDispatch** value)                                                               \
    {                                                                                                                  \
        return read(value, static_cast<IDispatch*>(nullptr),                                                           \
            [](TCustomContainer& view) { return view.Getter()->GetAutomationObject().detach(); });                     \
    }

TV_SURFACE(get_ContentModelSurface, GetContentModelSurface)
TV_SURFACE(get_ContentDeviceSurface, GetContentDeviceSurface)
TV_SURFACE(get_ScreenModelSurface, GetScreenModelSurface)
TV_SURFACE(get_ScreenDeviceSurface, GetScreenDeviceSurface)
TV_SURFACE(get_MemoryModelSurface, GetMemoryModelSurface)
TV_SURFACE(get_MemoryDeviceSurface, GetMemoryDeviceSurface)

#undef TV_SURFACE

HRESULT TCCustomContainer::InvalidateWindow()
{
    // Only asks for a repaint: update() queues a paint event, and several requests before the next
    // paint are merged into one. While the content is not complete, the request is dropped and the
    // call does not report it.
    return with([](TCustomContainer& view) {
        if (view.ContentComplete()) {
            view.viewport()->update();
        }
    });
}

HRESULT TCCustomContainer::RepaintWindow()
{
    // repaint() paints before it returns, so the client sees the result at once but pays for each
    // call. The same condition applies as in InvalidateWindow.
    return with([](TCustomContainer& view) {
        if (view.ContentComplete()) {
            view.viewport()->repaint();
        }
    });
}

HRESULT TCCustomContainer::get_CurrentMode(IContainerModeHandler** value)
{
    return read(value, static_cast<IContainerModeHandler*>(nullptr),
        [](TCustomContainer& view) { return GetModeAutomationObject(view.CurrentModeHandler()).detach(); });
}

// Passes -1 for both group and item, which is what a client would pass to ActivateModeWithParams
// for the same effect.
HRESULT TCCustomContainer::ActivateMode(IContainerModeHandler* mode)
{
    return ActivateModeWithParams(mode, -1, -1);
}

HRESULT TCCustomContainer::ActivateModeWithParams(IContainerModeHandler* mode, std::int32_t group, std::int32_t item)
{
    return with([&](TCustomContainer& view) {
        // An interface that yields no handler, for example a null one, leaves the current mode as
        // it is, and the client gets no error for it.
        if (TContainerModeHandler* handler = ModeHandlerOfInterface(mode)) {
            view.ActivateModeHandler(handler, group, item);
        }
    });
}

HRESULT TCCustomContainer::ActivateModeByName(const QString& name, std::int32_t group, std::int32_t item)
{
    return with([&](TCustomContainer& view) {
        // An empty name is ignored rather than looked up, so the current mode stays.
        if (!name.isEmpty()) {
            view.ActivateModeHandlerByClassName(name, group, item);
        }
    });
}

HRESULT TCCustomContainer::get_ModeCount(std::int32_t* value)
{
    return read(value, 0, [](TCustomContainer& view) { return view.GetModeHandlerCount(); });
}

HRESULT TCCustomContainer::get_Modes(std::int32_t index, IContainerModeHandler** value)
{
    return read(value, static_cast<IContainerModeHandler*>(nullptr),
        [&](TCustomContainer& view) { return GetModeAutomationObject(view.GetModeHandler(index)).detach(); });
}

// Creates a mode on this view whose behaviour is supplied by the client's events object, and
// returns the mode's automation object. The client can pass that object to ActivateMode; adding
// the mode does not call ActivateMode here.
HRESULT TCCustomContainer::AddMode(IContainerModeEvents* events, IContainerModeHandler** value)
{
    return read(value, static_cast<IContainerModeHandler*>(nullptr), [&](TCustomContainer& view) {
        return GetModeAutomationObject(CreateContainerModeCOM(&view, ComPtr<IContainerModeEvents>(events))).detach();
    });
}

HRESULT TCCustomContainer::get_BitmapRect(IFlatRect** value)
{
    return read(
        value, static_cast<IFlatRect*>(nullptr), [](TCustomContainer& view) { return flatRect(view.GetBitmapRect()); });
}

HRESULT TCCustomContainer::Invalidate(WordBool fullRedraw)
{
    return with([&](TCustomContainer& view) { view.InvalidateContent(fullRedraw != 0, true); });
}

// The rectangle is live: the callback sends a changed rectangle to ZoomToRect, which means that
// editing it can change the scale as well as the position of the view.
HRESULT TCCustomContainer::get_VisibleRect(IFlatRect** value)
{
    return read(value, static_cast<IFlatRect*>(nullptr), [](TCustomContainer& view) {
        QPointer<TCustomContainer> tied(&view);
        return CreateAutoFlatRect(view.GetVisibleRect(), 0, [tied](const TFlatRect& rect, std::int32_t) {
            // The rectangle may be held after the view is destroyed; the guarded pointer is null
            // by then and the change is dropped.
            if (tied) {
                tied->ZoomToRect(rect);
            }
        }).detach();
    });
}

HRESULT TCCustomContainer::put_VisibleRect(IFlatRect* value)
{
    return with([&](TCustomContainer& view) { view.ZoomToRect(rectOf(value)); });
}

HRESULT TCCustomContainer::putref_VisibleRect(IFlatRect* value)
{
    return put_VisibleRect(value);
}

// The enumeration travels as its integer value in both directions, so a number read here can be
// written back unchanged through put_MultipointTracker.
HRESULT TCCustomContainer::get_MultipointTracker(std::int32_t* value)
{
    return read(value, 0, [](TCustomContainer& view) { return std::int32_t(view.MultipointTracker); });
}

HRESULT TCCustomContainer::put_MultipointTracker(std::int32_t value)
{
    return with([&](TCustomContainer& view) { view.MultipointTracker = TMultipointTracker(value); });
}

HRESULT TCCustomContainer::get_TrackStopMode(std::int32_t* value)
{
    return read(value, 0, [](TCustomContainer& view) { return std::int32_t(view.TrackStopMode()); });
}

HRESULT TCCustomContainer::put_TrackStopMode(std::int32_t value)
{
    return with([&](TCustomContainer& view) { view.SetTrackStopMode(TTrackStopMode(value)); });
}

// One flag stands for both scroll bars, which are switched together.
HRESULT TCCustomContainer::put_ScrollBars(WordBool value)
{
    return with([&](TCustomContainer& view) { view.SetScrollBars(value ? CmplxEdt::ssBoth : CmplxEdt::ssNone); });
}

// True only when both bars are on. Any other setting of the view, including a single bar, reads as
// false, so reading the flag and writing it back can change such a view.
HRESULT TCCustomContainer::get_ScrollBars(WordBool* value)
{
    return read(
        value, WordFalse, [](TCustomContainer& view) { return toWordBool(view.ScrollBars() == CmplxEdt::ssBoth); });
}

HRESULT TCCustomContainer::put_BorderStyle(std::int32_t value)
{
    return with([&](TCustomContainer& view) { view.SetBorderStyle(TBorderStyle(value)); });
}

HRESULT TCCustomContainer::get_BorderStyle(std::int32_t* value)
{
    return read(value, 0, [](TCustomContainer& view) { return std::int32_t(view.BorderStyle()); });
}

HRESULT TCCustomContainer::put_ScrollTracking(WordBool value)
{
    return with([&](TCustomContainer& view) { view.SetScrollTracking(value != 0); });
}

HRESULT TCCustomContainer::get_ScrollTracking(WordBool* value)
{
    return read(value, WordFalse, [](TCustomContainer& view) { return toWordBool(view.ScrollTracking()); });
}

HRESULT TCCustomContainer::BlinkPoint(std::int32_t x, std::int32_t y)
{
    return with([&](TCustomContainer& view) {
        const TPoint point {x, y};
        // The second argument is the index of the last point, not a count: a single point is
        // passed as 0, just as BlinkPoints passes its size less one.
        view.FlashDevicePoints(&point, 0, false, {}, 0);
    });
}

HRESULT TCCustomContainer::BlinkFlatPoint(double x, double y)
{
    return with([&](TCustomContainer& view) {
        const TFlatPoint point {x, y};
        view.FlashFlatPoints(&point, 0, false, {}, 0);
    });
}

HRESULT TCCustomContainer::BlinkLayerPoint(double x, double y)
{
    return with([&](TCustomContainer& view) {
        const TModelPoint point {x, y};
        view.FlashLayerPoints(&point, 0, view.GetCurrentLayer(), false, std::function<void(QPainter&)>(), 0);
    });
}

// Takes device coordinates as an array. With three points the last index handed on is 2. The flag
// after it is true here and false for the single-point calls.
HRESULT TCCustomContainer::BlinkPoints(const OleVariant& coordinates)
{
    return with([&](TCustomContainer& view) {
        TPointDynArray points;
        SafeArrayToPoints(coordinates, points);
        // An empty array would give a last index of -1, so it is left out and the call does
        // nothing.
        if (!points.isEmpty()) {
            view.FlashDevicePoints(points.constData(), int(points.size()) - 1, true, {}, 0);
        }
    });
}

HRESULT TCCustomContainer::BlinkFlatPoints(const OleVariant& coordinates)
{
    return with([&](TCustomContainer& view) {
        // Flat and layer coordinates use the same conversion, since FlashFlatPoints accepts the
        // points that pointsOf returns. Which space they are in is decided only by the view method
        // called.
        const TModelPointDynArray points = pointsOf(coordinates);
        if (!points.isEmpty()) {
            view.FlashFlatPoints(points.constData(), int(points.size()) - 1, true, {}, 0);
        }
    });
}

HRESULT TCCustomContainer::BlinkLayerPoints(const OleVariant& coordinates)
{
    return with([&](TCustomContainer& view) {
        const TModelPointDynArray points = pointsOf(coordinates);
        if (!points.isEmpty()) {
            // The layer is read when the blink starts, after the coordinates have been converted,
            // so the points are taken as belonging to the layer current at that moment.
            view.FlashLayerPoints(points.constData(), int(points.size()) - 1, view.GetCurrentLayer(), true,
                std::function<void(QPainter&)>(), 0);
        }
    });
}

HRESULT TCCustomContainer::FlashDevicePoint(std::int32_t x, std::int32_t y)
{
    return with([&](TCustomContainer& view) { view.FlashDevicePoint(TPoint {x, y}); });
}

HRESULT TCCustomContainer::FlashFlatPoint(double x, double y)
{
    return with([&](TCustomContainer& view) { view.FlashFlatPoint(TFlatPoint {x, y}); });
}

HRESULT TCCustomContainer::FlashLayerPoint(double x, double y)
{
    return with([&](TCustomContainer& view) { view.FlashLayerPoint(TModelPoint {x, y}, view.GetCurrentLayer()); });
}

// Passed straight to the view; this class keeps no count of its own, so pairing each call with
// EndContentUpdate is up to the client.
HRESULT TCCustomContainer::BeginContentUpdate()
{
    return with([](TCustomContainer& view) { view.BeginContentUpdate(); });
}

HRESULT TCCustomContainer::EndContentUpdate()
{
    return with([](TCustomContainer& view) { view.EndContentUpdate(); });
}

HRESULT TCCustomContainer::put_ShowGrid(WordBool value)
{
    return with([&](TCustomContainer& view) { view.SetShowGrid(value != 0); });
}

HRESULT TCCustomContainer::get_ShowGrid(WordBool* value)
{
    return read(value, WordFalse, [](TCustomContainer& view) { return toWordBool(view.ShowGrid()); });
}

HRESULT TCCustomContainer::put_GridSizeX(double value)
{
    return with([&](TCustomContainer& view) { view.SetGridSizeX(value); });
}

HRESULT TCCustomContainer::get_GridSizeX(double* value)
{
    return read(value, 0.0, [](TCustomContainer& view) { return view.Grid().SizeX; });
}

// Returns the same number as GridSizeX; the view has no separate effective value here.
HRESULT TCCustomContainer::get_EffectiveGridSizeX(double* value)
{
    return get_GridSizeX(value);
}

HRESULT TCCustomContainer::put_GridSizeY(double value)
{
    return with([&](TCustomContainer& view) { view.SetGridSizeY(value); });
}

HRESULT TCCustomContainer::get_GridSizeY(double* value)
{
    return read(value, 0.0, [](TCustomContainer& view) { return view.Grid().SizeY; });
}

HRESULT TCCustomContainer::get_EffectiveGridSizeY(double* value)
{
    return get_GridSizeY(value);
}

HRESULT TCCustomContainer::put_GridType(std::int32_t value)
{
    return with([&](TCustomContainer& view) { view.SetGridType(TContainerGridType(value)); });
}

// Returns the stored type with all its bits, unlike get_EffectiveGridType.
HRESULT TCCustomContainer::get_GridType(std::int32_t* value)
{
    return read(value, 0, [](TCustomContainer& view) { return std::int32_t(view.Grid().Type); });
}

HRESULT TCCustomContainer::get_EffectiveGridType(std::int32_t* value)
{
    // Keeps the low seven bits only: a stored type of 0x81 reads as 1 here and as 129 through
    // get_GridType, while types up to 127 read the same in both.
    return read(value, 0, [](TCustomContainer& view) { return std::int32_t(view.Grid().Type & 0x7F); });
}

HRESULT TCCustomContainer::put_GridColor(std::int32_t value)
{
    return with([&](TCustomContainer& view) { view.SetGridColor(TColor(value)); });
}

HRESULT TCCustomContainer::get_GridColor(std::int32_t* value)
{
    return read(value, 0, [](TCustomContainer& view) { return std::int32_t(view.Grid().Color); });
}

HRESULT TCCustomContainer::get_EffectiveGridColor(std::int32_t* value)
{
    return get_GridColor(value);
}

// Returns the automation object of a view, creating it on first use. Reusing the twin matters
// beyond saving memory: the content handle is kept in the object, and clients can compare
// references to tell whether two results are the same view.
ComPtr<ICustomContainer> GetContainerAutomationObject(TCustomContainer* view)
{
    if (!view) {
        return {};
    }
    // The cast gives null both when the view has no twin and when its twin is of another class; in
    // either case a new object is made below.
    if (auto* twin = dynamic_cast<TCCustomContainer*>(FindObjectTwin(view))) {
        return ComPtr<ICustomContainer>(twin);
    }
    // The smart pointer holds the new object while it is being attached, so it cannot disappear
    // halfway. Attaching is what lets the next call find it.
    ComPtr<TCCustomContainer> twin = createAutoObject<TCCustomContainer>(view);
    AttachObjectTwin(view, twin.get());
    return ComPtr<ICustomContainer>(twin.get());
}

// Reverse of GetContainerAutomationObject. It asks through the interface instead of casting to
// TCCustomContainer, so it depends only on the other side implementing get_ContainerObject with an
// address of this type.
TCustomContainer* ContainerOfInterface(ICustomContainer* view)
{
    // Starts as null because the HRESULT is not looked at: a null interface, or a call that fails
    // without writing a value, then gives a null view.
    void* object = nullptr;
    if (view) {
        view->get_ContainerObject(&object);
    }
    return static_cast<TCustomContainer*>(object);
}

// Connects the names that late-bound clients use with the methods above. A new member of the
// interface needs a row here, as well as its method, to be reachable that way.
const DispatchTable<TCCustomContainer>& TCCustomContainer::dispatchTable()
{
    using T = TCCustomContainer;
    // Looks up the dispatch number by member name in the interface's type description, so the
    // names in the rows have to match that description.
    auto id = [](const char* name) { return compositionsDispId(ICustomContainer::iid(), QString::fromLatin1(name)); };
// Each row macro makes the name and the method pointer from one word: G(ViewScale) becomes
// id("ViewScale") with get_ViewScale, and P(ViewScale) the same id with put_ViewScale. M uses the
// name as it stands.
#define G(Name) dispGet(id(#Name), &T::get_##Name)
#define P(Name) dispPut(id(#Name), &T::put_##Name)
#define M(Name) dispMethod(id(#Name), &T::Name)
    // Being a local static, the table is built on the first call only and shared by all objects of
    // the class; the language guarantees a single construction even if threads arrive together.
    // The rows therefore must not depend on a particular object.
    static const DispatchTable<T> table(compositionsTypeLib(), ICustomContainer::iid(),
        {G(ContentBitmap), G(ContentDC), G(WindowHandle), G(WindowDC), G(ContentWidth), G(ContentHeight), G(ViewScale),
            P(ViewScale), G(Origin), P(Origin), M(InputPoint), M(InputLayerPoint), M(InputMultipointShape),
            M(InputLayerMultipoint), M(InputGridRect), M(InputLayerGridRect), M(InputFilledRect),
            M(InputLayerFilledRect), M(InputCell), M(InputFrame), M(InputViewFrame), M(InputCircle),
            M(InputLayerCircle), M(InputFilledCircle), M(InputLayerFilledCircle), M(InputEllipseRect),
            M(InputLayerEllipse), M(InputFilledEllipseRect), M(InputLayerFilledEllipse), M(InputSegmentShape),
            M(InputLayerSegment), M(InputPolylineShape), M(InputPolyline), M(InputPolygonOutlineShape), M(InputPolygon),
            M(InputPolygonShape), M(InputFilledPolygon), M(ZoomInInteractive), M(ZoomOutInteractive), M(PickMasterView),
            M(DragMasterFrame), M(PanInteractive), M(ZoomIn), M(ZoomOut), M(ZoomToFullExtent), M(ShowRect), M(ZoomTo),
            M(SetView), M(ShowRectAnimated), M(SetCenterAndScale), M(ScrollInDirection), M(AutoScroll),
            // Scripts never see addresses.
            {id("ContainerObject"), InvokeKind::PropertyGet, [](T&, DispArgs&) { return OleVariant(std::int32_t(0)); }},
            M(Print), M(DisableContentResize), M(EnableContentResize), M(DrawContentNow), M(UpdateCursor),
            M(QueryMouseCapture), M(PushViewHistory), M(ViewBack), G(LastHistoryScale), G(LastHistoryOrigin),
            M(UpdateScrollBars), G(MasterContainer), P(MasterContainer), G(ClientWidth), G(ClientHeight),
            G(VisibleCenter), P(VisibleCenter), M(EnsureRectVisible), G(ForcedCursor), P(ForcedCursor),
            G(ContentModelSurface), G(ContentDeviceSurface), G(ScreenModelSurface), G(ScreenDeviceSurface),
            G(MemoryModelSurface), G(MemoryDeviceSurface), M(InvalidateWindow), M(RepaintWindow), G(CurrentMode),
            M(ActivateMode), M(ActivateModeWithParams), M(ActivateModeByName), G(ModeCount), G(Modes), M(AddMode),
            G(BitmapRect), M(Invalidate), G(VisibleRect), P(VisibleRect), G(MultipointTracker), P(MultipointTracker),
            G(TrackStopMode), P(TrackStopMode), P(ScrollBars), G(ScrollBars), P(BorderStyle), G(BorderStyle),
            P(ScrollTracking), G(ScrollTracking), M(BlinkPoint), M(BlinkFlatPoint), M(BlinkLayerPoint), M(BlinkPoints),
            M(BlinkFlatPoints), M(BlinkLayerPoints), M(FlashDevicePoint), M(FlashFlatPoint), M(FlashLayerPoint),
            M(BeginContentUpdate), M(EndContentUpdate), P(ShowGrid), G(ShowGrid), P(GridSizeX), G(GridSizeX),
            G(EffectiveGridSizeX), P(GridSizeY), G(GridSizeY), G(EffectiveGridSizeY), P(GridType), G(GridType),
            G(EffectiveGridType), P(GridColor), G(GridColor), G(EffectiveGridColor)});
#undef G
#undef P
#undef M
    return table;
}
