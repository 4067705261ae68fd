/*
 * Declares abstract COM interfaces, so apart from toWordBool no behaviour lives here; a call
 * reaches whichever twin stands behind the pointer. A caller walks from object to object: a
 * composition yields its views, bookmarks and standard scales, and a layered one also its root
 * folder, layers and assemblies. An assembly yields layer states, which are tied to layers by
 * sequence number. Custom modes run the other way: the client hands its IContainerModeEvents to a
 * view's AddMode and receives an IContainerModeHandler to activate. The declaration order of the
 * virtual members is the binary contract, so moving, inserting or removing one redirects calls of
 * clients already built.
 */
#pragma once

// The type library "Compositions": the dual interfaces of the automation twins
// of the map view, its modes, the composition family, layers, folders,
// assemblies and layer states, in the order of their virtual tables, and the
// interface a client implements to add a mode of its own to a view.
//
// Conventions of every member: it returns a status; Booleans cross as 16-bit
// values (WordBool: 0 false, -1 true, any non-zero reads as true); texts as
// QString; points and rectangles as the figures library's value proxies;
// other objects as the interfaces of their twins. A by-reference put (putref_)
// does what the put does; the dispatch layer serves both as one put.

#include "platform/com/OleAuto.h"
#include "platform/com/TypeInfo.h"

#include <cstdint>

// Pointers to these types appear only in signatures, so an incomplete type is enough here. A unit
// that calls through such a pointer, or converts it to a base interface, needs the full definition
// first.
struct IFlatPoint;
struct IFlatRect;
struct IIntPoint;
struct IModelPoint;
struct IModelRect;
struct IProjection;
struct IClipRegion;
struct IDepository;
class ComModule;

using WordBool = std::int16_t;
// Minus one has all sixteen bits set, so a bitwise Not, which many automation languages use for
// negation, turns it into 0 and back. With 1 as true, Not would give -2, which is non-zero and so
// would still read as true.
inline constexpr WordBool WordTrue = -1;
inline constexpr WordBool WordFalse = 0;
inline WordBool toWordBool(bool value)
{
    // Picks one of the two constants instead of casting: a cast of true would give 1, which reads
    // as true but fails a comparison with WordTrue. Incoming values need the reverse care: test
    // them against 0, not against -1.
    return value ? WordTrue : WordFalse;
}

const GUID& LIBID_Compositions();
ComPtr<ITypeLib> compositionsTypeLib();
// The dispatch identifier of a member of an interface of the library.
std::int32_t compositionsDispId(const IID& iid, const QString& name);

// What a client implements to decide a mode of its own (ContainerModesAuto.h).
// Not a dispatch interface; the mode ignores what the members return.
struct IContainerModeEvents : IUnknown
{
    // Clients ask for an interface by this identifier, so it stands for the exact table below it.
    // The identifiers in this header differ only in their first group; an interface copied from a
    // neighbour needs a value of its own, or a query for one would be answered with the table of
    // the other.
    TV_INTERFACE_IID("{60040019-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT Activate() = 0;
    // Since the returned statuses are ignored, a client cannot refuse a deactivation, or any other
    // notification without an out parameter, by returning a failure. Answers travel only through
    // the pointers.
    virtual HRESULT Deactivate() = 0;
    // Menu: the pop-up menu's handle in the view's table, 0 without one.
    virtual HRESULT ContextPopup(std::int32_t x, std::int32_t y, std::int32_t menu, WordBool* handled) = 0;
    virtual HRESULT PopupClosed() = 0;
    // Texts are C++ QString objects, not automation strings, so a client that implements this
    // table directly must be built with a compatible Qt and compiler. Because a failure status
    // goes unnoticed, the client should fill all eight outputs on each path.
    virtual HRESULT GetModeInfo(QString* caption, QString* name, QString* hint, std::int32_t* imageIndex,
        WordBool* enabled, std::int32_t* shortCut, std::int32_t* orderGroup, std::int32_t* orderPosition)
        = 0;
    // First step of a nested enumeration: the number of groups, then GetGroup for the number of
    // items in each, then GetItem for each pair. Two groups with 3 and 1 items take one call here,
    // two of GetGroup and four of GetItem.
    virtual HRESULT GetGroupNumber(std::int32_t* count) = 0;
    // Has no image index, unlike the member of the same name in IContainerModeHandler. The two
    // tables are separate, so a forwarding implementation has to supply the handler's fourth
    // output itself.
    virtual HRESULT GetGroup(std::int32_t group, QString* groupName, std::int32_t* itemNumber) = 0;
    // The pair of group and item is the address of a sub-mode throughout: DrawItem receives it,
    // and the view's ActivateModeWithParams and ActivateModeByName take it. Both sides must
    // therefore number groups and items in the same way.
    virtual HRESULT GetItem(std::int32_t group, std::int32_t item, QString* itemName, std::int32_t* imageIndex,
        WordBool* enabled, std::int32_t* shortCut)
        = 0;
    virtual HRESULT GetOwnerDraw(WordBool* value) = 0;
    // DC: a paint device handle (RegisterSurfaceDevice), valid during the call.
    virtual HRESULT DrawItem(std::int32_t group, std::int32_t item, std::int32_t dc, std::int32_t left,
        std::int32_t top, std::int32_t right, std::int32_t bottom)
        = 0;
    virtual HRESULT InitiateAction() = 0;
    // Msg: the Qt event type; WParam and LParam are 0 here.
    virtual HRESULT HandleMessage(
        std::int32_t msg, std::int32_t wParam, std::int32_t lParam, std::int32_t* result, WordBool* handled)
        = 0;
    virtual HRESULT WindowCreated() = 0;
    virtual HRESULT GetCursor(std::int32_t x, std::int32_t y, std::int32_t* cursor) = 0;
    // Button: 0 left, 1 right, 2 middle; Shift: the TShiftState bits.
    virtual HRESULT MouseDown(
        std::int32_t button, std::int32_t shift, std::int32_t x, std::int32_t y, WordBool* handled)
        = 0;
    virtual HRESULT MouseUp(std::int32_t button, std::int32_t shift, std::int32_t x, std::int32_t y, WordBool* handled)
        = 0;
    // Unlike the button and wheel members, this one has no handled output, and the status is
    // ignored, so a client has no way to claim a move for itself.
    virtual HRESULT MouseMove(std::int32_t shift, std::int32_t x, std::int32_t y) = 0;
    // The direction arrives as a flag, not as a distance: true is down, false is up. The parameter
    // sits between the position and the handled output, and both it and the output concern a
    // WordBool, one by value and one by pointer.
    virtual HRESULT MouseWheel(std::int32_t shift, std::int32_t x, std::int32_t y, WordBool down, WordBool* handled)
        = 0;
    virtual HRESULT MouseEnter() = 0;
    virtual HRESULT MouseLeave() = 0;
    // The key comes by pointer while the shift state comes by value, so a client can write a
    // different key back but cannot change the modifiers.
    virtual HRESULT KeyDown(std::int32_t* key, std::int32_t shift) = 0;
    virtual HRESULT KeyUp(std::int32_t* key, std::int32_t shift) = 0;
    virtual HRESULT KeyPress(std::int32_t* key) = 0;
    // The previous point is passed by value and is for reading only; x and y are pointers, so the
    // client can replace the tracked point, for instance to hold it on a line through the previous
    // one.
    virtual HRESULT Tracking(double previousX, double previousY, double* x, double* y) = 0;
    // Besides the point, the client answers here through continueTracking, the only output of this
    // interface that speaks about going on with the tracking.
    virtual HRESULT Tracked(double* x, double* y, WordBool* continueTracking) = 0;
    virtual HRESULT ViewChanged() = 0;
    virtual HRESULT BeforeContentDraw() = 0;
    virtual HRESULT AfterContentDraw() = 0;
    // AfterPaint stands before BeforePaint, the reverse of the content pair above. The sequence is
    // that of the table, not of the calls. Both have the same signature, so putting them in the
    // natural order would compile and silently exchange the two notifications for existing
    // clients.
    virtual HRESULT AfterPaint() = 0;
    virtual HRESULT BeforePaint() = 0;
};

// The twin of one mode handler of a view.
struct IContainerModeHandler : IDispatch
{
    TV_INTERFACE_IID("{6004001A-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT get_Group(std::int32_t* value) = 0;
    virtual HRESULT get_Item(std::int32_t* value) = 0;
    // Same outputs in the same order as the client's GetModeInfo, so a handler for a client's mode
    // can pass the pointers straight on. A change to one signature has to be made in the other as
    // well.
    virtual HRESULT GetModeInfo(QString* caption, QString* name, QString* hint, std::int32_t* imageIndex,
        WordBool* enabled, std::int32_t* shortCut, std::int32_t* orderGroup, std::int32_t* orderPosition)
        = 0;
    virtual HRESULT GetGroupNumber(std::int32_t* count) = 0;
    // Carries one output more than the client interface's GetGroup: the image index of the group.
    virtual HRESULT GetGroup(std::int32_t group, QString* groupName, std::int32_t* itemNumber, std::int32_t* imageIndex)
        = 0;
    virtual HRESULT GetItem(std::int32_t group, std::int32_t item, QString* itemName, std::int32_t* imageIndex,
        WordBool* enabled, std::int32_t* shortCut)
        = 0;
    virtual HRESULT GetOwnerDraw(WordBool* value) = 0;
    // DC: a paint device handle (RegisterSurfaceDevice).
    virtual HRESULT DrawItem(std::int32_t group, std::int32_t item, std::int32_t dc, std::int32_t left,
        std::int32_t top, std::int32_t right, std::int32_t bottom)
        = 0;
    // Gives the last two outputs of GetModeInfo alone, so that a caller sorting modes need not
    // supply pointers for captions, hint and images. The two members have to agree on the values.
    virtual HRESULT GetModeOrder(std::int32_t* orderGroup, std::int32_t* orderPosition) = 0;
    virtual HRESULT HasSubModes(WordBool* value) = 0;
    virtual HRESULT IsCurrent(WordBool* value) = 0;
    virtual HRESULT Ident(QString* value) = 0;
    // Returns a counted interface, which by the COM rule the caller releases. HandlerObject below
    // yields a bare pointer instead, which keeps nothing alive, so it must not outlast the object
    // it points to.
    virtual HRESULT Events(IContainerModeEvents** value) = 0;
    // The handler object, for callers inside the process; scripts read 0.
    virtual HRESULT HandlerObject(void** value) = 0;
};

// The twin of a map view. ContentDC, WindowHandle and WindowDC answer 0:
// a Qt view has no device context or window handle to hand out.
struct ICustomContainer : IDispatch
{
    TV_INTERFACE_IID("{6004001C-170B-11D7-A13A-0050BF5A903A}")

    // A paint device handle of the content image (RegisterSurfaceDevice), valid while the twin and view live.
    virtual HRESULT get_ContentBitmap(std::int32_t* value) = 0;
    virtual HRESULT get_ContentDC(std::int32_t* value) = 0;
    virtual HRESULT get_WindowHandle(std::int32_t* value) = 0;
    virtual HRESULT get_WindowDC(std::int32_t* value) = 0;
    virtual HRESULT get_ContentWidth(std::int32_t* value) = 0;
    virtual HRESULT get_ContentHeight(std::int32_t* value) = 0;
    virtual HRESULT get_ViewScale(double* value) = 0;
    virtual HRESULT put_ViewScale(double value) = 0;
    virtual HRESULT get_Origin(IFlatPoint** value) = 0;
    virtual HRESULT put_Origin(IFlatPoint* value) = 0;
    virtual HRESULT putref_Origin(IFlatPoint* value) = 0;
    // The input members come in two families that differ in the type of the result: this one gives
    // an IFlatPoint, InputLayerPoint an IModelPoint. Where the result is a plain IDispatch, the
    // signature does not tell the families apart and the caller has to go by the member it chose.
    virtual HRESULT InputPoint(IFlatPoint** value) = 0;
    virtual HRESULT InputLayerPoint(IModelPoint** value) = 0;
    virtual HRESULT InputMultipointShape(IDispatch** value) = 0;
    virtual HRESULT InputLayerMultipoint(IDispatch** value) = 0;
    // Columns come before rows, and both are plain integers, so an exchanged pair compiles. A grid
    // of 4 columns and 2 rows is passed as 4, 2.
    virtual HRESULT InputGridRect(std::int32_t columns, std::int32_t rows, IFlatRect** value) = 0;
    virtual HRESULT InputLayerGridRect(
        std::int32_t columns, std::int32_t rows, std::int32_t shapeType, IDispatch** value)
        = 0;
    virtual HRESULT InputFilledRect(IFlatRect** value) = 0;
    virtual HRESULT InputLayerFilledRect(std::int32_t shapeType, IDispatch** value) = 0;
    // The size of the cell travels as a point, one coordinate for each axis, so width and height
    // may differ.
    virtual HRESULT InputCell(IFlatPoint* cellSize, WordBool flag, IFlatRect** value) = 0;
    virtual HRESULT InputFrame(std::int32_t width, std::int32_t height, IFlatRect** value) = 0;
    virtual HRESULT InputViewFrame(IFlatRect** value) = 0;
    virtual HRESULT InputCircle(IFlatRect** value) = 0;
    virtual HRESULT InputLayerCircle(std::int32_t shapeType, IDispatch** value) = 0;
    virtual HRESULT InputFilledCircle(IFlatRect** value) = 0;
    virtual HRESULT InputLayerFilledCircle(std::int32_t shapeType, IDispatch** value) = 0;
    virtual HRESULT InputEllipseRect(IFlatRect** value) = 0;
    virtual HRESULT InputLayerEllipse(std::int32_t shapeType, IDispatch** value) = 0;
    virtual HRESULT InputFilledEllipseRect(IFlatRect** value) = 0;
    virtual HRESULT InputLayerFilledEllipse(std::int32_t shapeType, IDispatch** value) = 0;
    // This member and the seven after it share one signature, a shape type in and an IDispatch
    // out. The compiler cannot notice two of them being exchanged, in the table or in an
    // implementation; a caller would simply get the wrong kind of input.
    virtual HRESULT InputSegmentShape(std::int32_t shapeType, IDispatch** value) = 0;
    virtual HRESULT InputLayerSegment(std::int32_t shapeType, IDispatch** value) = 0;
    virtual HRESULT InputPolylineShape(std::int32_t shapeType, IDispatch** value) = 0;
    virtual HRESULT InputPolyline(std::int32_t shapeType, IDispatch** value) = 0;
    virtual HRESULT InputPolygonOutlineShape(std::int32_t shapeType, IDispatch** value) = 0;
    virtual HRESULT InputPolygon(std::int32_t shapeType, IDispatch** value) = 0;
    virtual HRESULT InputPolygonShape(std::int32_t shapeType, IDispatch** value) = 0;
    virtual HRESULT InputFilledPolygon(std::int32_t shapeType, IDispatch** value) = 0;
    virtual HRESULT ZoomInInteractive() = 0;
    virtual HRESULT ZoomOutInteractive() = 0;
    virtual HRESULT PickMasterView() = 0;
    virtual HRESULT DragMasterFrame() = 0;
    virtual HRESULT PanInteractive(WordBool* done) = 0;
    virtual HRESULT ZoomIn() = 0;
    virtual HRESULT ZoomOut() = 0;
    virtual HRESULT ZoomToFullExtent() = 0;
    // Has no animate parameter; ShowRectAnimated is a member of its own with the choice added.
    // Dispatch callers find a member by its name, so an overload under the same name would not be
    // reachable for them.
    virtual HRESULT ShowRect(IFlatRect* rect) = 0;
    virtual HRESULT ZoomTo(double scale, WordBool animate) = 0;
    // SetCenterAndScale has the same parameter types, but its point is the centre of the view and
    // not its origin. Passing one kind of point to the other member compiles and shows a shifted
    // part of the map.
    virtual HRESULT SetView(IFlatPoint* origin, double scale, WordBool animate) = 0;
    virtual HRESULT ShowRectAnimated(IFlatRect* rect, WordBool animate) = 0;
    virtual HRESULT SetCenterAndScale(IFlatPoint* center, double scale, WordBool animate) = 0;
    virtual HRESULT ScrollInDirection(std::int32_t direction, WordBool fast) = 0;
    virtual HRESULT AutoScroll(IIntPoint* point, WordBool* scrolled) = 0;
    // The view object, for callers inside the process; scripts read 0.
    virtual HRESULT get_ContainerObject(void** value) = 0;
    virtual HRESULT Print(const QString& title) = 0;
    // Pairs with EnableContentResize. Failures come back as statuses and nothing in the interface
    // undoes the call, so a caller that leaves early on a failed status has to enable resizing
    // itself first.
    virtual HRESULT DisableContentResize() = 0;
    virtual HRESULT EnableContentResize() = 0;
    virtual HRESULT DrawContentNow() = 0;
    virtual HRESULT UpdateCursor() = 0;
    virtual HRESULT QueryMouseCapture() = 0;
    virtual HRESULT PushViewHistory() = 0;
    virtual HRESULT ViewBack() = 0;
    virtual HRESULT get_LastHistoryScale(double* value) = 0;
    // Typed IModelPoint, while get_Origin, put_Origin and SetView work with IFlatPoint. Code that
    // restores a remembered view by hand must convert the point; ViewBack needs no such step from
    // the caller.
    virtual HRESULT get_LastHistoryOrigin(IModelPoint** value) = 0;
    virtual HRESULT UpdateScrollBars() = 0;
    virtual HRESULT get_MasterContainer(ICustomContainer** value) = 0;
    virtual HRESULT put_MasterContainer(ICustomContainer* value) = 0;
    virtual HRESULT putref_MasterContainer(ICustomContainer* value) = 0;
    virtual HRESULT get_ClientWidth(std::int32_t* value) = 0;
    virtual HRESULT get_ClientHeight(std::int32_t* value) = 0;
    virtual HRESULT get_VisibleCenter(IFlatPoint** value) = 0;
    virtual HRESULT put_VisibleCenter(IFlatPoint* value) = 0;
    virtual HRESULT putref_VisibleCenter(IFlatPoint* value) = 0;
    virtual HRESULT EnsureRectVisible(IFlatRect* rect, WordBool animate) = 0;
    virtual HRESULT get_ForcedCursor(std::int32_t* value) = 0;
    virtual HRESULT put_ForcedCursor(std::int32_t value) = 0;
    // The six surface getters are the combinations of three targets (content, screen, memory) and
    // two kinds (model, device). Each returns a plain IDispatch, so a caller inside the process
    // queries for the drawing interface it needs, and an exchanged pair shows up only in the
    // output.
    virtual HRESULT get_ContentModelSurface(IDispatch** value) = 0;
    virtual HRESULT get_ContentDeviceSurface(IDispatch** value) = 0;
    virtual HRESULT get_ScreenModelSurface(IDispatch** value) = 0;
    virtual HRESULT get_ScreenDeviceSurface(IDispatch** value) = 0;
    virtual HRESULT get_MemoryModelSurface(IDispatch** value) = 0;
    virtual HRESULT get_MemoryDeviceSurface(IDispatch** value) = 0;
    virtual HRESULT InvalidateWindow() = 0;
    virtual HRESULT RepaintWindow() = 0;
    virtual HRESULT get_CurrentMode(IContainerModeHandler** value) = 0;
    virtual HRESULT ActivateMode(IContainerModeHandler* mode) = 0;
    // Group and item select a sub-mode by the numbering the mode itself reports through
    // GetGroupNumber, GetGroup and GetItem; the handler's get_Group and get_Item are their
    // counterparts for reading.
    virtual HRESULT ActivateModeWithParams(IContainerModeHandler* mode, std::int32_t group, std::int32_t item) = 0;
    virtual HRESULT ActivateModeByName(const QString& name, std::int32_t group, std::int32_t item) = 0;
    virtual HRESULT get_ModeCount(std::int32_t* value) = 0;
    virtual HRESULT get_Modes(std::int32_t index, IContainerModeHandler** value) = 0;
    // Entry point for a client's mode: the events object goes in and the handler made for it comes
    // out. Keep that handler for a later ActivateMode, which accepts a handler and not the events
    // object.
    virtual HRESULT AddMode(IContainerModeEvents* events, IContainerModeHandler** value) = 0;
    virtual HRESULT get_BitmapRect(IFlatRect** value) = 0;
    virtual HRESULT Invalidate(WordBool fullRedraw) = 0;
    virtual HRESULT get_VisibleRect(IFlatRect** value) = 0;
    virtual HRESULT put_VisibleRect(IFlatRect* value) = 0;
    virtual HRESULT putref_VisibleRect(IFlatRect* value) = 0;
    virtual HRESULT get_MultipointTracker(std::int32_t* value) = 0;
    virtual HRESULT put_MultipointTracker(std::int32_t value) = 0;
    virtual HRESULT get_TrackStopMode(std::int32_t* value) = 0;
    virtual HRESULT put_TrackStopMode(std::int32_t value) = 0;
    // From here the put precedes the get for the scroll bars, the border style, scroll tracking
    // and the grid, contrary to the members above. Sorting them into the usual order would
    // exchange slots: an existing client's put would land in a get, which takes its value, such as
    // -1, for an address to write to.
    virtual HRESULT put_ScrollBars(WordBool value) = 0;
    virtual HRESULT get_ScrollBars(WordBool* value) = 0;
    virtual HRESULT put_BorderStyle(std::int32_t value) = 0;
    virtual HRESULT get_BorderStyle(std::int32_t* value) = 0;
    virtual HRESULT put_ScrollTracking(WordBool value) = 0;
    virtual HRESULT get_ScrollTracking(WordBool* value) = 0;
    virtual HRESULT BlinkPoint(std::int32_t x, std::int32_t y) = 0;
    // The same signature as BlinkLayerPoint, with a different coordinate system behind the two
    // doubles. Only BlinkPoint and FlashDevicePoint, with their integer parameters, stand apart by
    // type.
    virtual HRESULT BlinkFlatPoint(double x, double y) = 0;
    virtual HRESULT BlinkLayerPoint(double x, double y) = 0;
    virtual HRESULT BlinkPoints(const OleVariant& coordinates) = 0;
    virtual HRESULT BlinkFlatPoints(const OleVariant& coordinates) = 0;
    virtual HRESULT BlinkLayerPoints(const OleVariant& coordinates) = 0;
    virtual HRESULT FlashDevicePoint(std::int32_t x, std::int32_t y) = 0;
    virtual HRESULT FlashFlatPoint(double x, double y) = 0;
    virtual HRESULT FlashLayerPoint(double x, double y) = 0;
    // Must be balanced by EndContentUpdate, on the failure paths of the caller too, since no
    // object releases the update when a script or function ends early.
    virtual HRESULT BeginContentUpdate() = 0;
    virtual HRESULT EndContentUpdate() = 0;
    virtual HRESULT put_ShowGrid(WordBool value) = 0;
    virtual HRESULT get_ShowGrid(WordBool* value) = 0;
    virtual HRESULT put_GridSizeX(double value) = 0;
    virtual HRESULT get_GridSizeX(double* value) = 0;
    // Grid sizes, type and colour each have a setting that can be put and an effective value that
    // can only be read. Code that saves and restores the grid should use the setting: writing an
    // effective value back would make it the view's own setting.
    virtual HRESULT get_EffectiveGridSizeX(double* value) = 0;
    virtual HRESULT put_GridSizeY(double value) = 0;
    virtual HRESULT get_GridSizeY(double* value) = 0;
    virtual HRESULT get_EffectiveGridSizeY(double* value) = 0;
    virtual HRESULT put_GridType(std::int32_t value) = 0;
    virtual HRESULT get_GridType(std::int32_t* value) = 0;
    virtual HRESULT get_EffectiveGridType(std::int32_t* value) = 0;
    virtual HRESULT put_GridColor(std::int32_t value) = 0;
    virtual HRESULT get_GridColor(std::int32_t* value) = 0;
    virtual HRESULT get_EffectiveGridColor(std::int32_t* value) = 0;
};

struct IContainerBookmark : IDispatch
{
    TV_INTERFACE_IID("{60040020-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT get_Description(QString* value) = 0;
    virtual HRESULT put_Description(const QString& value) = 0;
    // Typed IModelPoint in spite of the name, whereas the view's SetCenterAndScale expects an
    // IFlatPoint. Going through the composition's GoToBookmark spares the caller the conversion.
    virtual HRESULT get_FlatCenter(IModelPoint** value) = 0;
    virtual HRESULT put_FlatCenter(IModelPoint* value) = 0;
    virtual HRESULT putref_FlatCenter(IModelPoint* value) = 0;
    virtual HRESULT get_FlatDeviceScale(double* value) = 0;
    virtual HRESULT put_FlatDeviceScale(double value) = 0;
    // Read-only, and not what the composition's bookmark members accept: GoToBookmark and
    // DeleteBookmark take an index. To act on a remembered identifier, search get_Bookmarks for it
    // first.
    virtual HRESULT get_Id(std::int32_t* value) = 0;
};

struct IStandardScale : IDispatch
{
    TV_INTERFACE_IID("{60040022-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT get_Scale(double* value) = 0;
    virtual HRESULT put_Scale(double value) = 0;
    virtual HRESULT get_KeyIndex(std::int32_t* value) = 0;
    virtual HRESULT put_KeyIndex(std::int32_t value) = 0;
    // Without a put, as is the caption: the writable members are the scale and the key index.
    virtual HRESULT get_ShortCut(std::int32_t* value) = 0;
    virtual HRESULT get_Caption(QString* value) = 0;
};

struct IMenuVerb : IDispatch
{
    TV_INTERFACE_IID("{600D0013-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT get_Caption(QString* value) = 0;
    virtual HRESULT get_Checked(WordBool* value) = 0;
    virtual HRESULT get_Default(WordBool* value) = 0;
    virtual HRESULT get_Disabled(WordBool* value) = 0;
    virtual HRESULT get_RadioItem(WordBool* value) = 0;
    // Sixteen bits wide here, while the shortcuts of standard scales and modes are 32-bit. A
    // caller must pass a variable of the matching size, as a wider one would be filled only in
    // part.
    virtual HRESULT get_ShortCut(std::int16_t* value) = 0;
    virtual HRESULT get_Visible(WordBool* value) = 0;
    virtual HRESULT get_ImageIndex(std::int32_t* value) = 0;
};

struct IComposition : IDispatch
{
    TV_INTERFACE_IID("{6004002A-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT get_Caption(QString* value) = 0;
    virtual HRESULT put_Caption(const QString& value) = 0;
    virtual HRESULT get_DisplayName(QString* value) = 0;
    virtual HRESULT get_Author(QString* value) = 0;
    virtual HRESULT put_Author(const QString& value) = 0;
    virtual HRESULT get_Company(QString* value) = 0;
    virtual HRESULT put_Company(const QString& value) = 0;
    virtual HRESULT get_Description(QString* value) = 0;
    virtual HRESULT put_Description(const QString& value) = 0;
    virtual HRESULT get_FileName(QString* value) = 0;
    virtual HRESULT get_SaveDirectory(QString* value) = 0;
    virtual HRESULT get_Modified(WordBool* value) = 0;
    virtual HRESULT put_Modified(WordBool value) = 0;
    virtual HRESULT InvalidateViews() = 0;
    virtual HRESULT RefreshViews() = 0;
    virtual HRESULT get_ViewCount(std::int32_t* value) = 0;
    virtual HRESULT get_Views(std::int32_t index, ICustomContainer** value) = 0;
    virtual HRESULT get_DistanceUnit(std::int32_t* value) = 0;
    virtual HRESULT put_DistanceUnit(std::int32_t value) = 0;
    virtual HRESULT get_SourceUnit(std::int32_t* value) = 0;
    virtual HRESULT put_SourceUnit(std::int32_t value) = 0;
    virtual HRESULT get_SystemAxes(std::int32_t* value) = 0;
    virtual HRESULT put_SystemAxes(std::int32_t value) = 0;
    virtual HRESULT get_SystemAxesRotation(double* value) = 0;
    virtual HRESULT put_SystemAxesRotation(double value) = 0;
    virtual HRESULT get_FirstView(ICustomContainer** value) = 0;
    virtual HRESULT get_MinScale(double* value) = 0;
    // The range is changed in two calls and so passes through an intermediate state. Going from
    // 1..10 to 20..50, setting the minimum first asks for 20..10 for a moment; setting the maximum
    // first goes through 1..50 and stays ordered. Moving the range downwards needs the opposite
    // order.
    virtual HRESULT put_MinScale(double value) = 0;
    virtual HRESULT get_MaxScale(double* value) = 0;
    virtual HRESULT put_MaxScale(double value) = 0;
    virtual HRESULT get_ShowScrollBars(WordBool* value) = 0;
    virtual HRESULT put_ShowScrollBars(WordBool value) = 0;
    // The composition object, for callers inside the process; scripts read 0.
    virtual HRESULT get_ObjectHandle(void** value) = 0;
    virtual HRESULT AddBookmark(ICustomContainer* view, IContainerBookmark** bookmark) = 0;
    virtual HRESULT DeleteBookmark(std::int32_t index) = 0;
    virtual HRESULT GoToBookmark(ICustomContainer* view, std::int32_t index) = 0;
    virtual HRESULT ClearBookmarks() = 0;
    virtual HRESULT get_BookmarkCount(std::int32_t* value) = 0;
    virtual HRESULT get_Bookmarks(std::int32_t index, IContainerBookmark** value) = 0;
    virtual HRESULT get_Depository(IDispatch** value) = 0;
    virtual HRESULT get_StandardScaleCount(std::int32_t* value) = 0;
    virtual HRESULT get_StandardScales(std::int32_t index, IStandardScale** value) = 0;
    // Takes no scale value: the new entry comes back through the pointer, and the caller then sets
    // it with put_Scale and put_KeyIndex.
    virtual HRESULT AddStandardScale(IStandardScale** scale) = 0;
    virtual HRESULT DeleteStandardScale(std::int32_t index) = 0;
    virtual HRESULT get_BackColor(std::int32_t* value) = 0;
    virtual HRESULT put_BackColor(std::int32_t value) = 0;
    virtual HRESULT get_SquareUnit(std::int32_t* value) = 0;
    virtual HRESULT put_SquareUnit(std::int32_t value) = 0;
    virtual HRESULT Print(const QString& title) = 0;
    // The order is left, right, bottom, top, unlike the left, top, right, bottom of DrawItem. All
    // four are doubles, so a mix-up compiles. An area with left 10, right 200, bottom 5 and top
    // 100 is passed as 10, 200, 5, 100.
    virtual HRESULT PrintRect(const QString& title, double left, double right, double bottom, double top) = 0;
    virtual HRESULT PrintScaled(
        const QString& title, double left, double right, double bottom, double top, double scale)
        = 0;
};

// The interfaces refer to each other in a circle: a layer returns its parent folder, a folder is
// itself a layer, and assemblies and compositions return one another. Declaring the names first
// breaks the circle, but a base such as ICompositionLayer must still be fully defined before the
// interface derived from it.
struct IFolderLayer;
struct IAssembly;
struct ILayeredComposition;

struct ICompositionLayer : IDispatch
{
    TV_INTERFACE_IID("{60040024-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT get_LayerKind(std::int32_t* value) = 0;
    virtual HRESULT get_Parent(IFolderLayer** value) = 0;
    virtual HRESULT get_Caption(QString* value) = 0;
    virtual HRESULT put_Caption(const QString& value) = 0;
    virtual HRESULT get_CheckState(std::int32_t* value) = 0;
    virtual HRESULT get_Opened(WordBool* value) = 0;
    virtual HRESULT put_Opened(WordBool value) = 0;
    virtual HRESULT get_Visible(WordBool* value) = 0;
    virtual HRESULT put_Visible(WordBool value) = 0;
    virtual HRESULT get_Extent(IModelRect** value) = 0;
    virtual HRESULT get_Tag(std::int32_t* value) = 0;
    virtual HRESULT put_Tag(std::int32_t value) = 0;
    // A position, as opposed to get_SeqID, which is the number that the composition's
    // get_LayerBySeqID and the layer states use. Do not pass one where the other is expected; both
    // are plain 32-bit integers.
    virtual HRESULT get_Index(std::int32_t* value) = 0;
    virtual HRESULT get_StateFlag(WordBool* value) = 0;
    virtual HRESULT get_ScaleCheck(WordBool* value) = 0;
    virtual HRESULT put_ScaleCheck(WordBool value) = 0;
    virtual HRESULT get_MinDrawScale(double* value) = 0;
    virtual HRESULT put_MinDrawScale(double value) = 0;
    virtual HRESULT get_MaxDrawScale(double* value) = 0;
    virtual HRESULT put_MaxDrawScale(double value) = 0;
    virtual HRESULT get_Transparency(std::int32_t* value) = 0;
    virtual HRESULT put_Transparency(std::int32_t value) = 0;
    virtual HRESULT get_EffectiveTransparency(std::int32_t* value) = 0;
    virtual HRESULT get_SeqID(std::int32_t* value) = 0;
    virtual HRESULT get_ClipRegion(IClipRegion** value) = 0;
    virtual HRESULT get_VerbCount(std::int32_t* value) = 0;
    // A verb only describes a menu entry and cannot run itself. To run it, pass the same index to
    // ExecuteVerb on the same layer.
    virtual HRESULT get_Verb(std::int32_t index, IMenuVerb** value) = 0;
    virtual HRESULT ExecuteVerb(std::int32_t index) = 0;
    virtual HRESULT Edit() = 0;
    virtual HRESULT ShowProperties() = 0;
    // Takes a view, so the answer may differ between two views of one composition, while
    // get_Visible reports the layer's single flag.
    virtual HRESULT get_IsVisibleIn(ICustomContainer* view, WordBool* value) = 0;
    // The layer object, for callers inside the process; scripts read 0.
    virtual HRESULT get_LayerObject(void** value) = 0;
    virtual HRESULT get_Projected(WordBool* value) = 0;
    virtual HRESULT put_Projected(WordBool value) = 0;
    virtual HRESULT get_Projection(IProjection** value) = 0;
    virtual HRESULT put_Projection(IProjection* value) = 0;
    virtual HRESULT putref_Projection(IProjection* value) = 0;
    // Projected, Projection and IndividualProjection are settings with a put; CanProject,
    // CanUseProjection, IsProjected and EffectiveProjection are answers without one. A caller that
    // wants to know what is in force reads the answers, since a setting alone does not tell it.
    virtual HRESULT get_CanProject(WordBool* value) = 0;
    virtual HRESULT get_CanUseProjection(WordBool* value) = 0;
    virtual HRESULT get_IsProjected(WordBool* value) = 0;
    virtual HRESULT get_EffectiveProjection(IProjection** value) = 0;
    virtual HRESULT get_IndividualProjection(WordBool* value) = 0;
    virtual HRESULT put_IndividualProjection(WordBool value) = 0;
    virtual HRESULT get_Modified(WordBool* value) = 0;
    virtual HRESULT put_Modified(WordBool value) = 0;
    virtual HRESULT SaveData() = 0;
    virtual HRESULT get_InfoText(IModelPoint* point, std::int32_t a, std::int32_t b, QString* value) = 0;
    virtual HRESULT get_FileName(QString* value) = 0;
    virtual HRESULT get_FileLocked(WordBool* value) = 0;
    virtual HRESULT put_FileLocked(WordBool value) = 0;
};

struct IFolderLayer : ICompositionLayer
{
    // The three members of this interface follow those of ICompositionLayer in the table.
    // Appending a member to the base, even at its very end, therefore moves them and breaks
    // callers of folders.
    TV_INTERFACE_IID("{60040026-170B-11D7-A13A-0050BF5A903A}")
    using Base = ICompositionLayer;

    virtual HRESULT get_ContainsLeafLayers(WordBool* value) = 0;
    virtual HRESULT get_LayerCount(std::int32_t* value) = 0;
    // Children come back as plain layers. To walk the tree, start at the composition's
    // get_RootFolder and query each child for IFolderLayer; those that answer are folders to
    // descend into.
    virtual HRESULT get_Layers(std::int32_t index, ICompositionLayer** value) = 0;
};

struct IAssemblyLayerState : IDispatch
{
    TV_INTERFACE_IID("{60040013-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT get_Assembly(IAssembly** value) = 0;
    // Links the state to its layer by number, not by reference: pass it to the composition's
    // get_LayerBySeqID to get the layer that Capture, Apply and get_Differs take as an argument.
    virtual HRESULT get_LayerSeqId(std::int32_t* value) = 0;
    virtual HRESULT get_Visible(WordBool* value) = 0;
    virtual HRESULT get_Closed(WordBool* value) = 0;
    virtual HRESULT get_Transparency(std::int32_t* value) = 0;
    virtual HRESULT get_ClipRegion(IClipRegion** value) = 0;
    virtual HRESULT get_Projected(WordBool* value) = 0;
    virtual HRESULT get_IndividualProjection(WordBool* value) = 0;
    virtual HRESULT get_Projection(IProjection** value) = 0;
    // The state has no puts, so new values enter only by capturing a layer. Apply has the same
    // signature and works in the other direction; confusing the two overwrites the side meant to
    // be kept.
    virtual HRESULT Capture(ICompositionLayer* layer) = 0;
    virtual HRESULT Apply(ICompositionLayer* layer) = 0;
    virtual HRESULT get_Differs(ICompositionLayer* layer, WordBool* value) = 0;
    // The state object, for callers inside the process; scripts read 0.
    virtual HRESULT get_StateObject(void** value) = 0;
};

struct IAssembly : IDispatch
{
    TV_INTERFACE_IID("{60040015-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT get_Caption(QString* value) = 0;
    virtual HRESULT put_Caption(const QString& value) = 0;
    virtual HRESULT get_Description(QString* value) = 0;
    virtual HRESULT put_Description(const QString& value) = 0;
    virtual HRESULT get_ImageIndex(std::int32_t* value) = 0;
    virtual HRESULT put_ImageIndex(std::int32_t value) = 0;
    virtual HRESULT get_LayerStateCount(std::int32_t* value) = 0;
    virtual HRESULT get_LayerStates(std::int32_t index, IAssemblyLayerState** value) = 0;
    virtual HRESULT get_Parameters(std::int32_t* value) = 0;
    virtual HRESULT get_Composition(ILayeredComposition** value) = 0;
    virtual HRESULT Capture(std::int32_t parameters) = 0;
    virtual HRESULT Apply() = 0;
    // Accepts the base interface, so the ILayeredComposition returned by get_Composition can be
    // passed as it is.
    virtual HRESULT get_IsDifferent(IComposition* composition, WordBool* value) = 0;
    // The assembly object, for callers inside the process; scripts read 0.
    virtual HRESULT get_AssemblyObject(void** value) = 0;
};

struct ILayeredComposition : IComposition
{
    // As with folders, the members here sit behind the whole table of the base, so any addition to
    // IComposition shifts them. The Base alias repeats the base clause by hand and must be changed
    // together with it.
    TV_INTERFACE_IID("{6004002F-170B-11D7-A13A-0050BF5A903A}")
    using Base = IComposition;

    // DC: a paint device handle (RegisterSurfaceDevice).
    virtual HRESULT Draw(std::int32_t dc, IFlatRect* rect, IFlatPoint* origin, double scale, double sizeFactor,
        WordBool option1, WordBool option2)
        = 0;
    virtual HRESULT get_RootFolder(IFolderLayer** value) = 0;
    // Carries the prefix of a property read, as do get_AddLayer and get_AddAssembly, yet adds to
    // the composition. Keep the returned interface instead of reading the member again to reach
    // the same object.
    virtual HRESULT get_AddLayerFromFile(const QString& fileName, ICompositionLayer** value) = 0;
    virtual HRESULT get_LayerBySeqID(std::int32_t seqID, ICompositionLayer** value) = 0;
    virtual HRESULT get_AddLayer(const QString& className, IFolderLayer* parent, std::int32_t index,
        WordBool showEditor, const QString& caption, ICompositionLayer** value)
        = 0;
    virtual HRESULT get_LayerByCaption(const QString& caption, ICompositionLayer** value) = 0;
    virtual HRESULT get_Projection(IProjection** value) = 0;
    virtual HRESULT get_AddAssembly(IAssembly** value) = 0;
    virtual HRESULT DeleteAssembly(std::int32_t index) = 0;
    virtual HRESULT MoveAssembly(std::int32_t curIndex, std::int32_t newIndex) = 0;
    virtual HRESULT get_AssemblyCount(std::int32_t* value) = 0;
    // Assemblies are reached by position, so an index kept across DeleteAssembly or MoveAssembly
    // may mean another assembly afterwards. Hold the returned interface if the same one is needed
    // later.
    virtual HRESULT get_Assemblies(std::int32_t index, IAssembly** value) = 0;
};

// Adds to a hosting program's module the factories of the twins of this
// library, which the library itself never registers; the twins are made only
// on their model object's request (ContainersAuto.h and the other twin units).
void AddCompositionsFactories(ComModule& module);
