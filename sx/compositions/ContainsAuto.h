/*
 * Gives scripts and host programs a COM Automation face on a map view, so that they can navigate,
 * draw, take input and set up the grid without linking to the view class. The calls work on a
 * weakly held view and report through an HRESULT, with results written to out pointers. Two
 * private helpers separate members that return a value from those that only act. The two free
 * functions at the end convert between a view and its twin in either direction.
 */
#pragma once

// The automation twin of a map view. Made on the first request and kept by
// the view, it watches the view and, once the view is gone, answers every
// member with success and a neutral value: 0, null, an empty text or false,
// and 1.0 for ViewScale.
//
// Animate arguments run the view's normal animation when true and none when
// false. Rectangles and points go out as new value proxies of the figures
// library; those of Origin, VisibleCenter and VisibleRect are tied to the
// view, so writing to them moves the view. Input members run the view's modal
// input; a shape comes back as its twin, which owns it, and a cancelled input
// is the member's failure. Effective grid values are the view's own grid:
// a view here has no layer-specific grid.

#include "sx/compositions/CompositionsTLB.h"
#include "sx/base/TwinSlots.h"
#include "sx/figures/AutoObjs.h"

#include <QPointer>

class TCustomContainer;

// The interface fixes the signatures, and override makes the compiler reject a member that drifts
// from it. So change a member in ICustomContainer and here together.
class TCCustomContainer final : public TComAutoObject<TCCustomContainer, ICustomContainer>, public TTwinLink
{
public:
    // A twin built with the default null has no view from the start and is in the same state as
    // one whose view has gone.
    explicit TCCustomContainer(TCustomContainer* view = nullptr);
    ~TCCustomContainer() override;

    static QString autoClassName() { return QStringLiteral("TCCustomContainer"); }
    static const DispatchTable<TCCustomContainer>& dispatchTable();

    // Null once the view is destroyed. Ask again after anything that can run events, such as a
    // modal input: a raw pointer fetched earlier is not cleared.
    TCustomContainer* Container() const { return m_view; }
    void ForgetObject() override;

    HRESULT get_ContentBitmap(std::int32_t* value) override;
    HRESULT get_ContentDC(std::int32_t* value) override;
    HRESULT get_WindowHandle(std::int32_t* value) override;
    HRESULT get_WindowDC(std::int32_t* value) override;
    HRESULT get_ContentWidth(std::int32_t* value) override;
    HRESULT get_ContentHeight(std::int32_t* value) override;
    HRESULT get_ViewScale(double* value) override;
    HRESULT put_ViewScale(double value) override;
    // Each read hands out a new object, so two reads give different pointers for the same origin;
    // compare coordinates, not pointers. By COM rules the caller releases what it receives.
    HRESULT get_Origin(IFlatPoint** value) override;
    // Automation tells plain assignment (put) from assignment of an object reference (putref).
    // Object-valued properties offer both, so either form works in a script.
    HRESULT put_Origin(IFlatPoint* value) override;
    HRESULT putref_Origin(IFlatPoint* value) override;
    // The input members block in a modal loop, during which other code can run and even destroy
    // the view. A caller has three outcomes to tell apart: success with an object, failure after a
    // cancel, and success with null when there is no view. Checking the HRESULT alone is not
    // enough.
    HRESULT InputPoint(IFlatPoint** value) override;
    HRESULT InputLayerPoint(IModelPoint** value) override;
    HRESULT InputMultipointShape(IDispatch** value) override;
    HRESULT InputLayerMultipoint(IDispatch** value) override;
    HRESULT InputGridRect(std::int32_t columns, std::int32_t rows, IFlatRect** value) override;
    // The result is a plain IDispatch because the kind of shape depends on shapeType; the caller
    // queries it for the interface it needs.
    HRESULT InputLayerGridRect(
        std::int32_t columns, std::int32_t rows, std::int32_t shapeType, IDispatch** value) override;
    HRESULT InputFilledRect(IFlatRect** value) override;
    HRESULT InputLayerFilledRect(std::int32_t shapeType, IDispatch** value) override;
    HRESULT InputCell(IFlatPoint* cellSize, WordBool flag, IFlatRect** value) override;
    HRESULT InputFrame(std::int32_t width, std::int32_t height, IFlatRect** value) override;
    HRESULT InputViewFrame(IFlatRect** value) override;
    HRESULT InputCircle(IFlatRect** value) override;
    HRESULT InputLayerCircle(std::int32_t shapeType, IDispatch** value) override;
    HRESULT InputFilledCircle(IFlatRect** value) override;
    HRESULT InputLayerFilledCircle(std::int32_t shapeType, IDispatch** value) override;
    HRESULT InputEllipseRect(IFlatRect** value) override;
    HRESULT InputLayerEllipse(std::int32_t shapeType, IDispatch** value) override;
    HRESULT InputFilledEllipseRect(IFlatRect** value) override;
    HRESULT InputLayerFilledEllipse(std::int32_t shapeType, IDispatch** value) override;
    HRESULT InputSegmentShape(std::int32_t shapeType, IDispatch** value) override;
    HRESULT InputLayerSegment(std::int32_t shapeType, IDispatch** value) override;
    HRESULT InputPolylineShape(std::int32_t shapeType, IDispatch** value) override;
    HRESULT InputPolyline(std::int32_t shapeType, IDispatch** value) override;
    HRESULT InputPolygonOutlineShape(std::int32_t shapeType, IDispatch** value) override;
    HRESULT InputPolygon(std::int32_t shapeType, IDispatch** value) override;
    HRESULT InputPolygonShape(std::int32_t shapeType, IDispatch** value) override;
    HRESULT InputFilledPolygon(std::int32_t shapeType, IDispatch** value) override;
    HRESULT ZoomInInteractive() override;
    HRESULT ZoomOutInteractive() override;
    HRESULT PickMasterView() override;
    HRESULT DragMasterFrame() override;
    // False through done is also the answer when the view is gone, so it does not prove that a pan
    // was tried.
    HRESULT PanInteractive(WordBool* done) override;
    HRESULT ZoomIn() override;
    HRESULT ZoomOut() override;
    HRESULT ZoomToFullExtent() override;
    HRESULT ShowRect(IFlatRect* rect) override;
    HRESULT ZoomTo(double scale, WordBool animate) override;
    HRESULT SetView(IFlatPoint* origin, double scale, WordBool animate) override;
    HRESULT ShowRectAnimated(IFlatRect* rect, WordBool animate) override;
    // Takes the centre where SetView takes the origin; passing one point to the wrong member
    // shifts the view.
    HRESULT SetCenterAndScale(IFlatPoint* center, double scale, WordBool animate) override;
    HRESULT ScrollInDirection(std::int32_t direction, WordBool fast) override;
    HRESULT AutoScroll(IIntPoint* point, WordBool* scrolled) override;
    // An untyped pointer outside COM reference counting: it keeps nothing alive and means
    // something only inside this process.
    HRESULT get_ContainerObject(void** value) override;
    HRESULT Print(const QString& title) override;
    // Pair this with EnableContentResize on every path, including the one where a step in between
    // fails.
    HRESULT DisableContentResize() override;
    HRESULT EnableContentResize() override;
    HRESULT DrawContentNow() override;
    HRESULT UpdateCursor() override;
    HRESULT QueryMouseCapture() override;
    HRESULT PushViewHistory() override;
    HRESULT ViewBack() override;
    // Unlike ViewScale, this answers 0 when the view is gone, so test it before dividing by it.
    HRESULT get_LastHistoryScale(double* value) override;
    // A model point, whereas Origin and SetView use flat points, so it cannot be passed back to
    // them directly.
    HRESULT get_LastHistoryOrigin(IModelPoint** value) override;
    HRESULT UpdateScrollBars() override;
    HRESULT get_MasterContainer(ICustomContainer** value) override;
    HRESULT put_MasterContainer(ICustomContainer* value) override;
    HRESULT putref_MasterContainer(ICustomContainer* value) override;
    HRESULT get_ClientWidth(std::int32_t* value) override;
    HRESULT get_ClientHeight(std::int32_t* value) override;
    HRESULT get_VisibleCenter(IFlatPoint** value) override;
    HRESULT put_VisibleCenter(IFlatPoint* value) override;
    HRESULT putref_VisibleCenter(IFlatPoint* value) override;
    HRESULT EnsureRectVisible(IFlatRect* rect, WordBool animate) override;
    HRESULT get_ForcedCursor(std::int32_t* value) override;
    HRESULT put_ForcedCursor(std::int32_t value) override;
    // Content, screen and memory each have a model and a device surface, which makes 3 x 2 = 6
    // getters.
    HRESULT get_ContentModelSurface(IDispatch** value) override;
    HRESULT get_ContentDeviceSurface(IDispatch** value) override;
    HRESULT get_ScreenModelSurface(IDispatch** value) override;
    HRESULT get_ScreenDeviceSurface(IDispatch** value) override;
    HRESULT get_MemoryModelSurface(IDispatch** value) override;
    HRESULT get_MemoryDeviceSurface(IDispatch** value) override;
    HRESULT InvalidateWindow() override;
    HRESULT RepaintWindow() override;
    HRESULT get_CurrentMode(IContainerModeHandler** value) override;
    HRESULT ActivateMode(IContainerModeHandler* mode) override;
    HRESULT ActivateModeWithParams(IContainerModeHandler* mode, std::int32_t group, std::int32_t item) override;
    HRESULT ActivateModeByName(const QString& name, std::int32_t group, std::int32_t item) override;
    // Answers 0 without a view, so a loop over the modes then simply does nothing.
    HRESULT get_ModeCount(std::int32_t* value) override;
    HRESULT get_Modes(std::int32_t index, IContainerModeHandler** value) override;
    // A null handler can come back with success when the view is gone; test it before keeping it.
    HRESULT AddMode(IContainerModeEvents* events, IContainerModeHandler** value) override;
    // A free copy, unlike VisibleRect: writing to the returned rectangle leaves the view as it is.
    HRESULT get_BitmapRect(IFlatRect** value) override;
    HRESULT Invalidate(WordBool fullRedraw) override;
    HRESULT get_VisibleRect(IFlatRect** value) override;
    HRESULT put_VisibleRect(IFlatRect* value) override;
    HRESULT putref_VisibleRect(IFlatRect* value) override;
    HRESULT get_MultipointTracker(std::int32_t* value) override;
    HRESULT put_MultipointTracker(std::int32_t value) override;
    HRESULT get_TrackStopMode(std::int32_t* value) override;
    HRESULT put_TrackStopMode(std::int32_t value) override;
    HRESULT put_ScrollBars(WordBool value) override;
    HRESULT get_ScrollBars(WordBool* value) override;
    HRESULT put_BorderStyle(std::int32_t value) override;
    HRESULT get_BorderStyle(std::int32_t* value) override;
    HRESULT put_ScrollTracking(WordBool value) override;
    HRESULT get_ScrollTracking(WordBool* value) override;
    HRESULT BlinkPoint(std::int32_t x, std::int32_t y) override;
    HRESULT BlinkFlatPoint(double x, double y) override;
    HRESULT BlinkLayerPoint(double x, double y) override;
    HRESULT BlinkPoints(const OleVariant& coordinates) override;
    HRESULT BlinkFlatPoints(const OleVariant& coordinates) override;
    HRESULT BlinkLayerPoints(const OleVariant& coordinates) override;
    HRESULT FlashDevicePoint(std::int32_t x, std::int32_t y) override;
    HRESULT FlashFlatPoint(double x, double y) override;
    HRESULT FlashLayerPoint(double x, double y) override;
    // Needs a matching EndContentUpdate, also when the work in between fails.
    HRESULT BeginContentUpdate() override;
    HRESULT EndContentUpdate() override;
    HRESULT put_ShowGrid(WordBool value) override;
    HRESULT get_ShowGrid(WordBool* value) override;
    HRESULT put_GridSizeX(double value) override;
    HRESULT get_GridSizeX(double* value) override;
    HRESULT get_EffectiveGridSizeX(double* value) override;
    HRESULT put_GridSizeY(double value) override;
    HRESULT get_GridSizeY(double* value) override;
    HRESULT get_EffectiveGridSizeY(double* value) override;
    HRESULT put_GridType(std::int32_t value) override;
    HRESULT get_GridType(std::int32_t* value) override;
    HRESULT get_EffectiveGridType(std::int32_t* value) override;
    HRESULT put_GridColor(std::int32_t value) override;
    HRESULT get_GridColor(std::int32_t* value) override;
    HRESULT get_EffectiveGridColor(std::int32_t* value) override;

private:
    // T is deduced from both out and dead, so the two must agree exactly. For a double* pass 0.0
    // or 1.0, as a plain 0 deduces int and does not compile; for an interface pointer pass a typed
    // null, not a bare nullptr.
    template<class T, class Body> HRESULT read(T* out, T dead, Body&& body);
    // The counterpart for members without a result: there is no out pointer to fill, so no neutral
    // value is needed.
    template<class Body> HRESULT with(Body&& body);

    // Does not own the view and turns null by itself when the view dies. That happens in a base
    // class destructor, after the body of the view's own destructor has run, so a call made from
    // that body still finds a non-null pointer.
    QPointer<TCustomContainer> m_view;
    // Starts at 0, the usual value for no handle.
    std::int32_t m_contentHandle = 0;
};

// The view's twin, made on the first request and kept by the view; null for
// null. EOleError when the hosting program registered no factory.
ComPtr<ICustomContainer> GetContainerAutomationObject(TCustomContainer* view);
// The view behind a twin of this library; null for null or a twin without view.
TCustomContainer* ContainerOfInterface(ICustomContainer* view);
