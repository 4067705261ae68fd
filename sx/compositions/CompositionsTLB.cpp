/*
 * Builds the type library for compositions and map views in memory and registers the class
 * factories of the twins. Each interface is described by a table of Member rows; addMembers turns
 * the rows into builder calls and numbers the names in order of appearance. compositionsTypeLib
 * runs all this once and keeps the result, and compositionsDispId reads identifiers back by name,
 * so the dispatch bindings never repeat a number. The order of rows is therefore part of the
 * interface: a new name in the middle of a table shifts the identifiers of the names after it.
 */
#include "sx/compositions/CompositionsTLB.h"

#include <QHash>

#include <vector>

const GUID& LIBID_Compositions()
{
    // Parsed once, on the first call, and kept for the life of the process, which is what allows
    // returning a reference.
    static const GUID id(QStringLiteral("{3F1C6A80-8E04-4B9D-A7C2-5D19E0B4F611}"));
    return id;
}

namespace {

// One member of an interface in its table order: g property get, p property
// put, r by-reference put (served by the put), m method.
struct Member
{
    char kind;
    const char16_t* name;
    // The result for a get or a method, and the assigned value for a put. Methods that return
    // nothing carry tNone.
    TypeDesc type;
    // For a property these are its index arguments, as in Views with Index; a plain property has
    // an empty list.
    std::vector<ParamDesc> params;
};

// The text must end in a zero, since no length is passed. UTF-16 literals let the Russian
// descriptions and the Latin member names take the same path.
QString s(const char16_t* text)
{
    return QString::fromUtf16(text);
}

// Describes an argument the caller supplies. The direction flag that out sets is left at its
// default here.
ParamDesc in(const char16_t* name, TypeDesc type)
{
    return {s(name), std::move(type)};
}

// The final true marks the argument as one through which the callee answers. Events rely on this,
// as their rows have no results.
ParamDesc out(const char16_t* name, TypeDesc type)
{
    return {s(name), std::move(type), true};
}

// Short names for the automation types, so that the tables below stay readable. Apart from tNone
// each wraps one variant type code.
const TypeDesc tInt(varInteger);
const TypeDesc tDouble(varDouble);
const TypeDesc tBool(varBoolean);
const TypeDesc tText(varOleStr);
const TypeDesc tAny(varVariant);
const TypeDesc tUnknown(varUnknown);
// Default-constructed, without a variant type; it fills the result column of methods that give
// nothing back.
const TypeDesc tNone;

// Describes an object argument or result. Without a name it is a plain IDispatch; with one it
// refers to the interface by its text, so a table can mention an interface that is added later, as
// the layer's Parent mentions IFolderLayer.
TypeDesc object(const char16_t* name = u"IDispatch")
{
    return TypeDesc::interfaceType(s(name));
}

// Adds the members; a name keeps one dispatch identifier for its get and put,
// counted on from First.
void addMembers(InterfaceBuilder interface, std::int32_t first, const std::vector<Member>& members)
{
    // Holds the names already numbered in this one interface. It starts empty on each call, so
    // equal names in different interfaces, such as Caption, are numbered independently.
    QHash<QString, std::int32_t> ids;
    for (const Member& member : members) {
        const QString name = s(member.name);
        auto id = ids.find(name);
        if (id == ids.end()) {
            // The size is taken before the insertion, so the first name gets first itself. For the
            // bookmark table with first = 1, Description gets 1, its put finds 1 again, FlatCenter
            // gets 2 for its three rows, FlatDeviceScale 3 and Id 4: names are counted, not rows.
            id = ids.insert(name, first + std::int32_t(ids.size()));
        }
        // The kind decides how a client may invoke the member, so a get and a put of one name are
        // two entries under one identifier.
        switch (member.kind) {
        case 'g':
            interface.propertyGet(*id, name, member.type, member.params);
            break;
        case 'p':
            interface.propertyPut(*id, name, member.type, member.params);
            break;
        case 'm':
            // The builder takes a method's parameters before its result, the reverse of the
            // property calls above.
            interface.method(*id, name, member.params, member.type);
            break;
        // The name has been looked up by now, so such a row takes part in the numbering even
        // though it adds no entry of its own.
        default:
            // A by-reference put reaches the put through dispatch.
            break;
        }
    }
}

// The events a client's mode object receives. The rows have no results; whatever the client wants
// to say goes back through out parameters, such as Handled.
std::vector<Member> modeEventsMembers()
{
    // Numbering starts here with Activate 1, Deactivate 2, ContextPopup 3, PopupClosed 4 and
    // GetModeInfo 5. New events belong at the end, so that clients built against the old numbers
    // keep working.
    return {{'m', u"Activate", tNone, {}}, {'m', u"Deactivate", tNone, {}},
        {'m', u"ContextPopup", tNone, {in(u"X", tInt), in(u"Y", tInt), in(u"Menu", tInt), out(u"Handled", tBool)}},
        {'m', u"PopupClosed", tNone, {}},
        {'m', u"GetModeInfo", tNone,
            {out(u"Caption", tText), out(u"Name", tText), out(u"Hint", tText), out(u"ImageIndex", tInt),
                out(u"Enabled", tBool), out(u"ShortCut", tInt), out(u"OrderGroup", tInt), out(u"OrderPosition", tInt)}},
        {'m', u"GetGroupNumber", tNone, {out(u"Count", tInt)}},
        {'m', u"GetGroup", tNone, {in(u"Group", tInt), out(u"GroupName", tText), out(u"ItemNumber", tInt)}},
        {'m', u"GetItem", tNone,
            {in(u"Group", tInt), in(u"Item", tInt), out(u"ItemName", tText), out(u"ImageIndex", tInt),
                out(u"Enabled", tBool), out(u"ShortCut", tInt)}},
        {'m', u"GetOwnerDraw", tNone, {out(u"Value", tBool)}},
        {'m', u"DrawItem", tNone,
            {in(u"Group", tInt), in(u"Item", tInt), in(u"DC", tInt), in(u"Left", tInt), in(u"Top", tInt),
                in(u"Right", tInt), in(u"Bottom", tInt)}},
        {'m', u"InitiateAction", tNone, {}},
        {'m', u"HandleMessage", tNone,
            {in(u"Msg", tInt), in(u"WParam", tInt), in(u"LParam", tInt), out(u"Result", tInt), out(u"Handled", tBool)}},
        {'m', u"WindowCreated", tNone, {}},
        {'m', u"GetCursor", tNone, {in(u"X", tInt), in(u"Y", tInt), out(u"Cursor", tInt)}},
        {'m', u"MouseDown", tNone,
            {in(u"Button", tInt), in(u"Shift", tInt), in(u"X", tInt), in(u"Y", tInt), out(u"Handled", tBool)}},
        {'m', u"MouseUp", tNone,
            {in(u"Button", tInt), in(u"Shift", tInt), in(u"X", tInt), in(u"Y", tInt), out(u"Handled", tBool)}},
        {'m', u"MouseMove", tNone, {in(u"Shift", tInt), in(u"X", tInt), in(u"Y", tInt)}},
        {'m', u"MouseWheel", tNone,
            {in(u"Shift", tInt), in(u"X", tInt), in(u"Y", tInt), in(u"Down", tBool), out(u"Handled", tBool)}},
        {'m', u"MouseEnter", tNone, {}}, {'m', u"MouseLeave", tNone, {}},
        {'m', u"KeyDown", tNone, {out(u"Key", tInt), in(u"Shift", tInt)}},
        {'m', u"KeyUp", tNone, {out(u"Key", tInt), in(u"Shift", tInt)}}, {'m', u"KeyPress", tNone, {out(u"Key", tInt)}},
        {'m', u"Tracking", tNone,
            {in(u"PreviousX", tDouble), in(u"PreviousY", tDouble), out(u"X", tDouble), out(u"Y", tDouble)}},
        {'m', u"Tracked", tNone, {out(u"X", tDouble), out(u"Y", tDouble), out(u"Continue", tBool)}},
        {'m', u"ViewChanged", tNone, {}}, {'m', u"BeforeContentDraw", tNone, {}}, {'m', u"AfterContentDraw", tNone, {}},
        {'m', u"AfterPaint", tNone, {}}, {'m', u"BeforePaint", tNone, {}}};
}

// The handler repeats several names from the events, but not always with the same shape:
// GetGroupNumber and GetOwnerDraw return their answer as a result here, and GetGroup has an extra
// ImageIndex. The two tables cannot simply be shared.
std::vector<Member> modeHandlerMembers()
{
    // Group and Item are read-only properties here and take identifiers 1 and 2, while the same
    // words inside the methods below are only argument names.
    return {{'g', u"Group", tInt, {}}, {'g', u"Item", tInt, {}},
        {'m', u"GetModeInfo", tNone,
            {out(u"Caption", tText), out(u"Name", tText), out(u"Hint", tText), out(u"ImageIndex", tInt),
                out(u"Enabled", tBool), out(u"ShortCut", tInt), out(u"OrderGroup", tInt), out(u"OrderPosition", tInt)}},
        {'m', u"GetGroupNumber", tInt, {}},
        {'m', u"GetGroup", tNone,
            {in(u"Group", tInt), out(u"GroupName", tText), out(u"ItemNumber", tInt), out(u"ImageIndex", tInt)}},
        {'m', u"GetItem", tNone,
            {in(u"Group", tInt), in(u"Item", tInt), out(u"ItemName", tText), out(u"ImageIndex", tInt),
                out(u"Enabled", tBool), out(u"ShortCut", tInt)}},
        {'m', u"GetOwnerDraw", tBool, {}},
        {'m', u"DrawItem", tNone,
            {in(u"Group", tInt), in(u"Item", tInt), in(u"DC", tInt), in(u"Left", tInt), in(u"Top", tInt),
                in(u"Right", tInt), in(u"Bottom", tInt)}},
        {'m', u"GetModeOrder", tNone, {out(u"OrderGroup", tInt), out(u"OrderPosition", tInt)}},
        {'m', u"HasSubModes", tBool, {}}, {'m', u"IsCurrent", tBool, {}}, {'m', u"Ident", tText, {}},
        {'m', u"Events", tUnknown, {}}, {'m', u"HandlerObject", tInt, {}}};
}

std::vector<Member> containerMembers()
{
    // shape, flatPoint and flatRect are all plain IDispatch. The separate names tell the reader
    // which object is meant; the type library itself does not distinguish them.
    const TypeDesc shape = object();
    const TypeDesc flatPoint = object();
    const TypeDesc flatRect = object();
    // Modes do have an interface of their own in this library, so they are described by its name
    // and clients see typed members.
    const TypeDesc mode = object(u"IContainerModeHandler");
    // Shortens the rows for inputs that take a shape type and give a shape back. The lambda refers
    // to the local shape, so it may be used only within this function.
    auto shapeInput = [&](const char16_t* name) { return Member {'m', name, shape, {in(u"ShapeType", tInt)}}; };
    // The flat counterpart: no arguments, and a rectangle as the result.
    auto rectInput = [&](const char16_t* name) { return Member {'m', name, flatRect, {}}; };
    // For commands with neither arguments nor result.
    auto plain = [](const char16_t* name) { return Member {'m', name, tNone, {}}; };
    // The coordinate type is a parameter because device points are whole numbers while flat and
    // layer points are doubles: BlinkPoint uses tInt and BlinkFlatPoint tDouble.
    auto xy = [](const char16_t* name, const TypeDesc& type) {
        return Member {'m', name, tNone, {in(u"X", type), in(u"Y", type)}};
    };
    // The first six names take 1 to 6, ViewScale takes 7 for both its get and its put, Origin 8
    // for three rows, and InputPoint 9. Some properties further down list the put before the get;
    // that is harmless, as whichever row comes first fixes the shared number.
    return {{'g', u"ContentBitmap", tInt, {}}, {'g', u"ContentDC", tInt, {}}, {'g', u"WindowHandle", tInt, {}},
        {'g', u"WindowDC", tInt, {}}, {'g', u"ContentWidth", tInt, {}}, {'g', u"ContentHeight", tInt, {}},
        {'g', u"ViewScale", tDouble, {}}, {'p', u"ViewScale", tDouble, {}}, {'g', u"Origin", flatPoint, {}},
        {'p', u"Origin", flatPoint, {}}, {'r', u"Origin", flatPoint, {}}, {'m', u"InputPoint", flatPoint, {}},
        {'m', u"InputLayerPoint", object(), {}}, {'m', u"InputMultipointShape", shape, {}},
        {'m', u"InputLayerMultipoint", shape, {}},
        {'m', u"InputGridRect", flatRect, {in(u"Columns", tInt), in(u"Rows", tInt)}},
        {'m', u"InputLayerGridRect", shape, {in(u"Columns", tInt), in(u"Rows", tInt), in(u"ShapeType", tInt)}},
        rectInput(u"InputFilledRect"), shapeInput(u"InputLayerFilledRect"),
        {'m', u"InputCell", flatRect, {in(u"CellSize", flatPoint), in(u"Flag", tBool)}},
        {'m', u"InputFrame", flatRect, {in(u"Width", tInt), in(u"Height", tInt)}}, rectInput(u"InputViewFrame"),
        rectInput(u"InputCircle"), shapeInput(u"InputLayerCircle"), rectInput(u"InputFilledCircle"),
        shapeInput(u"InputLayerFilledCircle"), rectInput(u"InputEllipseRect"), shapeInput(u"InputLayerEllipse"),
        rectInput(u"InputFilledEllipseRect"), shapeInput(u"InputLayerFilledEllipse"), shapeInput(u"InputSegmentShape"),
        shapeInput(u"InputLayerSegment"), shapeInput(u"InputPolylineShape"), shapeInput(u"InputPolyline"),
        shapeInput(u"InputPolygonOutlineShape"), shapeInput(u"InputPolygon"), shapeInput(u"InputPolygonShape"),
        shapeInput(u"InputFilledPolygon"), plain(u"ZoomInInteractive"), plain(u"ZoomOutInteractive"),
        plain(u"PickMasterView"), plain(u"DragMasterFrame"), {'m', u"PanInteractive", tBool, {}}, plain(u"ZoomIn"),
        plain(u"ZoomOut"), plain(u"ZoomToFullExtent"), {'m', u"ShowRect", tNone, {in(u"Rect", flatRect)}},
        {'m', u"ZoomTo", tNone, {in(u"Scale", tDouble), in(u"Animate", tBool)}},
        {'m', u"SetView", tNone, {in(u"Origin", flatPoint), in(u"Scale", tDouble), in(u"Animate", tBool)}},
        {'m', u"ShowRectAnimated", tNone, {in(u"Rect", flatRect), in(u"Animate", tBool)}},
        {'m', u"SetCenterAndScale", tNone, {in(u"Center", flatPoint), in(u"Scale", tDouble), in(u"Animate", tBool)}},
        {'m', u"ScrollInDirection", tNone, {in(u"Direction", tInt), in(u"Fast", tBool)}},
        {'m', u"AutoScroll", tBool, {in(u"Point", object())}}, {'g', u"ContainerObject", tInt, {}},
        {'m', u"Print", tNone, {in(u"Title", tText)}}, plain(u"DisableContentResize"), plain(u"EnableContentResize"),
        plain(u"DrawContentNow"), plain(u"UpdateCursor"), plain(u"QueryMouseCapture"), plain(u"PushViewHistory"),
        plain(u"ViewBack"), {'g', u"LastHistoryScale", tDouble, {}}, {'g', u"LastHistoryOrigin", object(), {}},
        plain(u"UpdateScrollBars"), {'g', u"MasterContainer", object(u"ICustomContainer"), {}},
        {'p', u"MasterContainer", object(u"ICustomContainer"), {}},
        {'r', u"MasterContainer", object(u"ICustomContainer"), {}}, {'g', u"ClientWidth", tInt, {}},
        {'g', u"ClientHeight", tInt, {}}, {'g', u"VisibleCenter", flatPoint, {}},
        {'p', u"VisibleCenter", flatPoint, {}}, {'r', u"VisibleCenter", flatPoint, {}},
        {'m', u"EnsureRectVisible", tNone, {in(u"Rect", flatRect), in(u"Animate", tBool)}},
        {'g', u"ForcedCursor", tInt, {}}, {'p', u"ForcedCursor", tInt, {}}, {'g', u"ContentModelSurface", object(), {}},
        {'g', u"ContentDeviceSurface", object(), {}}, {'g', u"ScreenModelSurface", object(), {}},
        {'g', u"ScreenDeviceSurface", object(), {}}, {'g', u"MemoryModelSurface", object(), {}},
        {'g', u"MemoryDeviceSurface", object(), {}}, plain(u"InvalidateWindow"), plain(u"RepaintWindow"),
        {'g', u"CurrentMode", mode, {}}, {'m', u"ActivateMode", tNone, {in(u"Mode", mode)}},
        {'m', u"ActivateModeWithParams", tNone, {in(u"Mode", mode), in(u"Group", tInt), in(u"Item", tInt)}},
        {'m', u"ActivateModeByName", tNone, {in(u"Name", tText), in(u"Group", tInt), in(u"Item", tInt)}},
        {'g', u"ModeCount", tInt, {}}, {'g', u"Modes", mode, {in(u"Index", tInt)}},
        {'m', u"AddMode", mode, {in(u"Events", tUnknown)}}, {'g', u"BitmapRect", flatRect, {}},
        {'m', u"Invalidate", tNone, {in(u"FullRedraw", tBool)}}, {'g', u"VisibleRect", flatRect, {}},
        {'p', u"VisibleRect", flatRect, {}}, {'r', u"VisibleRect", flatRect, {}}, {'g', u"MultipointTracker", tInt, {}},
        {'p', u"MultipointTracker", tInt, {}}, {'g', u"TrackStopMode", tInt, {}}, {'p', u"TrackStopMode", tInt, {}},
        {'p', u"ScrollBars", tBool, {}}, {'g', u"ScrollBars", tBool, {}}, {'p', u"BorderStyle", tInt, {}},
        {'g', u"BorderStyle", tInt, {}}, {'p', u"ScrollTracking", tBool, {}}, {'g', u"ScrollTracking", tBool, {}},
        xy(u"BlinkPoint", tInt), xy(u"BlinkFlatPoint", tDouble), xy(u"BlinkLayerPoint", tDouble),
        {'m', u"BlinkPoints", tNone, {in(u"Coordinates", tAny)}},
        {'m', u"BlinkFlatPoints", tNone, {in(u"Coordinates", tAny)}},
        {'m', u"BlinkLayerPoints", tNone, {in(u"Coordinates", tAny)}}, xy(u"FlashDevicePoint", tInt),
        xy(u"FlashFlatPoint", tDouble), xy(u"FlashLayerPoint", tDouble), plain(u"BeginContentUpdate"),
        plain(u"EndContentUpdate"), {'p', u"ShowGrid", tBool, {}}, {'g', u"ShowGrid", tBool, {}},
        {'p', u"GridSizeX", tDouble, {}}, {'g', u"GridSizeX", tDouble, {}}, {'g', u"EffectiveGridSizeX", tDouble, {}},
        {'p', u"GridSizeY", tDouble, {}}, {'g', u"GridSizeY", tDouble, {}}, {'g', u"EffectiveGridSizeY", tDouble, {}},
        {'p', u"GridType", tInt, {}}, {'g', u"GridType", tInt, {}}, {'g', u"EffectiveGridType", tInt, {}},
        {'p', u"GridColor", tInt, {}}, {'g', u"GridColor", tInt, {}}, {'g', u"EffectiveGridColor", tInt, {}}};
}

// The drawing members as every surface's twin names them, then the mode.
std::vector<Member> surfaceMembers()
{
    // Point lists travel as a variant, so the library does not state the element type or the
    // layout of the array.
    const TypeDesc array(varVariant);
    // Two opposite corners as four doubles, shared by lines, rectangles and ellipses. Each call
    // builds a new list, as each Member owns its parameters.
    auto corners = [] {
        return std::vector<ParamDesc> {in(u"X1", tDouble), in(u"Y1", tDouble), in(u"X2", tDouble), in(u"Y2", tDouble)};
    };
    auto points = [&] { return std::vector<ParamDesc> {in(u"Points", array)}; };
    // Drawing calls come in pairs: the name ending in Array takes only the points, while the plain
    // name also takes a Count. PolylineArray and Polyline differ in just this.
    auto counted = [&] { return std::vector<ParamDesc> {in(u"Points", array), in(u"Count", tInt)}; };
    // PointBuffer is a property with an argument, so clients read it with a Count. The numbers run
    // from SurfaceObject 1 to GdiPlus 26, the latter shared by its get and put.
    return {{'g', u"SurfaceObject", tInt, {}}, {'g', u"PointBuffer", tInt, {in(u"Count", tInt)}},
        {'m', u"ModelToDevice", tNone, {in(u"X", tDouble), in(u"Y", tDouble), out(u"DX", tInt), out(u"DY", tInt)}},
        {'m', u"ModelToDeviceArray", array, points()}, {'g', u"DC", tInt, {}}, {'g', u"Canvas", tInt, {}},
        {'g', u"Graphics", tInt, {}},
        {'m', u"SetPen", tNone, {in(u"Color", tInt), in(u"Width", tDouble), in(u"Style", tInt)}},
        {'m', u"SetBrush", tNone, {in(u"Color", tInt), in(u"Style", tInt)}},
        {'m', u"SetFont", tNone, {in(u"Name", tText), in(u"Size", tDouble), in(u"Style", tInt)}},
        {'m', u"Line", tNone, corners()}, {'m', u"PolylineArray", tNone, points()},
        {'m', u"Polyline", tNone, counted()}, {'m', u"PolyBezierArray", tNone, points()},
        {'m', u"PolyBezier", tNone, counted()},
        {'m', u"Arc", tNone,
            {in(u"X1", tDouble), in(u"Y1", tDouble), in(u"X2", tDouble), in(u"Y2", tDouble), in(u"StartX", tDouble),
                in(u"StartY", tDouble), in(u"EndX", tDouble), in(u"EndY", tDouble)}},
        {'m', u"FramePolygonArray", tNone, points()}, {'m', u"FramePolygon", tNone, counted()},
        {'m', u"FrameRectangle", tNone, corners()}, {'m', u"FrameEllipse", tNone, corners()},
        {'m', u"FillPolygonArray", tNone, points()}, {'m', u"FillPolygon", tNone, counted()},
        {'m', u"FillRectangle", tNone, corners()}, {'m', u"FillEllipse", tNone, corners()},
        {'m', u"TextOut", tNone, {in(u"X", tDouble), in(u"Y", tDouble), in(u"Text", tText)}},
        {'g', u"GdiPlus", tBool, {}}, {'p', u"GdiPlus", tBool, {}}};
}

// Id has no put, so a client can read a bookmark's identifier but not change it; the description,
// centre and scale can be written.
std::vector<Member> bookmarkMembers()
{
    return {{'g', u"Description", tText, {}}, {'p', u"Description", tText, {}}, {'g', u"FlatCenter", object(), {}},
        {'p', u"FlatCenter", object(), {}}, {'r', u"FlatCenter", object(), {}}, {'g', u"FlatDeviceScale", tDouble, {}},
        {'p', u"FlatDeviceScale", tDouble, {}}, {'g', u"Id", tInt, {}}};
}

// Only Scale and KeyIndex can be set. ShortCut and Caption are read-only.
std::vector<Member> standardScaleMembers()
{
    return {{'g', u"Scale", tDouble, {}}, {'p', u"Scale", tDouble, {}}, {'g', u"KeyIndex", tInt, {}},
        {'p', u"KeyIndex", tInt, {}}, {'g', u"ShortCut", tInt, {}}, {'g', u"Caption", tText, {}}};
}

// The rows are gets alone, so a client can inspect a verb but not alter it; a layer's verb is run
// through ExecuteVerb on the layer. ShortCut is a 16-bit value here, unlike the 32-bit ShortCut of
// the other tables.
std::vector<Member> menuVerbMembers()
{
    return {{'g', u"Caption", tText, {}}, {'g', u"Checked", tBool, {}}, {'g', u"Default", tBool, {}},
        {'g', u"Disabled", tBool, {}}, {'g', u"RadioItem", tBool, {}}, {'g', u"ShortCut", TypeDesc(varSmallint), {}},
        {'g', u"Visible", tBool, {}}, {'g', u"ImageIndex", tInt, {}}};
}

// These names are what compositionsDispId finds for the composition's bindings, so renaming a row
// means renaming the bound method too. The table is put together piece by piece because most of
// its properties are get and put pairs.
std::vector<Member> compositionMembers()
{
    const TypeDesc view = object(u"ICustomContainer");
    // Gives the get and the put of one property with the same type, so the two cannot drift apart.
    // The put follows at once and reuses the number of the get.
    auto rw = [](const char16_t* name, const TypeDesc& type) {
        return std::vector<Member> {{'g', name, type, {}}, {'p', name, type, {}}};
    };
    std::vector<Member> members;
    // Appends in call order, and that order sets the identifiers: Caption 1, DisplayName 2, Author
    // 3, Company 4, and so on up to PrintScaled 37. Moving one of the calls below renumbers
    // members.
    auto add = [&](std::vector<Member> more) { members.insert(members.end(), more.begin(), more.end()); };
    add(rw(u"Caption", tText));
    add({{'g', u"DisplayName", tText, {}}});
    add(rw(u"Author", tText));
    add(rw(u"Company", tText));
    add(rw(u"Description", tText));
    add({{'g', u"FileName", tText, {}}, {'g', u"SaveDirectory", tText, {}}});
    add(rw(u"Modified", tBool));
    // Views is an indexed get, so a script reads it with an Index. ViewCount gives the bound for
    // that index.
    add({{'m', u"InvalidateViews", tNone, {}}, {'m', u"RefreshViews", tNone, {}}, {'g', u"ViewCount", tInt, {}},
        {'g', u"Views", view, {in(u"Index", tInt)}}});
    add(rw(u"DistanceUnit", tInt));
    add(rw(u"SourceUnit", tInt));
    add(rw(u"SystemAxes", tInt));
    add(rw(u"SystemAxesRotation", tDouble));
    add({{'g', u"FirstView", view, {}}});
    add(rw(u"MinScale", tDouble));
    add(rw(u"MaxScale", tDouble));
    add(rw(u"ShowScrollBars", tBool));
    // ObjectHandle is declared as a 32-bit integer, although the native getter yields a pointer. A
    // pointer would not fit on a 64-bit system, and the script binding answers 0 in any case.
    add({{'g', u"ObjectHandle", tInt, {}}, {'m', u"AddBookmark", object(u"IContainerBookmark"), {in(u"View", view)}},
        {'m', u"DeleteBookmark", tNone, {in(u"Index", tInt)}},
        {'m', u"GoToBookmark", tNone, {in(u"View", view), in(u"Index", tInt)}}, {'m', u"ClearBookmarks", tNone, {}},
        {'g', u"BookmarkCount", tInt, {}}, {'g', u"Bookmarks", object(u"IContainerBookmark"), {in(u"Index", tInt)}},
        {'g', u"Depository", object(), {}}, {'g', u"StandardScaleCount", tInt, {}},
        {'g', u"StandardScales", object(u"IStandardScale"), {in(u"Index", tInt)}},
        {'m', u"AddStandardScale", object(u"IStandardScale"), {}},
        {'m', u"DeleteStandardScale", tNone, {in(u"Index", tInt)}}});
    add(rw(u"BackColor", tInt));
    // SquareUnit sits here, apart from the other units, with number 34. Moving it up beside
    // DistanceUnit would shift the numbers of the rows between them.
    add(rw(u"SquareUnit", tInt));
    // The sides are listed as Left, Right, Bottom, Top, the same order as in the C++ methods.
    // Arguments given by position are matched to that order, so both have to change together.
    add({{'m', u"Print", tNone, {in(u"Title", tText)}},
        {'m', u"PrintRect", tNone,
            {in(u"Title", tText), in(u"Left", tDouble), in(u"Right", tDouble), in(u"Bottom", tDouble),
                in(u"Top", tDouble)}},
        {'m', u"PrintScaled", tNone,
            {in(u"Title", tText), in(u"Left", tDouble), in(u"Right", tDouble), in(u"Bottom", tDouble),
                in(u"Top", tDouble), in(u"Scale", tDouble)}}});
    return members;
}

// Members that folders and other layers share. IFolderLayer builds on this interface and starts
// its own numbers at 1000, so the names here have to stay below that count.
std::vector<Member> layerMembers()
{
    // A plain IDispatch again; the name only marks the rows that deal with projections.
    const TypeDesc projection = object();
    // Several gets take arguments: Verb an index, IsVisibleIn a view, InfoText a point and two
    // integers. They are properties all the same and have to be invoked as gets, not as methods.
    return {{'g', u"LayerKind", tInt, {}}, {'g', u"Parent", object(u"IFolderLayer"), {}}, {'g', u"Caption", tText, {}},
        {'p', u"Caption", tText, {}}, {'g', u"CheckState", tInt, {}}, {'g', u"Opened", tBool, {}},
        {'p', u"Opened", tBool, {}}, {'g', u"Visible", tBool, {}}, {'p', u"Visible", tBool, {}},
        {'g', u"Extent", object(), {}}, {'g', u"Tag", tInt, {}}, {'p', u"Tag", tInt, {}}, {'g', u"Index", tInt, {}},
        {'g', u"StateFlag", tBool, {}}, {'g', u"ScaleCheck", tBool, {}}, {'p', u"ScaleCheck", tBool, {}},
        {'g', u"MinDrawScale", tDouble, {}}, {'p', u"MinDrawScale", tDouble, {}}, {'g', u"MaxDrawScale", tDouble, {}},
        {'p', u"MaxDrawScale", tDouble, {}}, {'g', u"Transparency", tInt, {}}, {'p', u"Transparency", tInt, {}},
        {'g', u"EffectiveTransparency", tInt, {}}, {'g', u"SeqID", tInt, {}}, {'g', u"ClipRegion", object(), {}},
        {'g', u"VerbCount", tInt, {}}, {'g', u"Verb", object(u"IMenuVerb"), {in(u"Index", tInt)}},
        {'m', u"ExecuteVerb", tNone, {in(u"Index", tInt)}}, {'m', u"Edit", tNone, {}},
        {'m', u"ShowProperties", tNone, {}}, {'g', u"IsVisibleIn", tBool, {in(u"View", object(u"ICustomContainer"))}},
        {'g', u"LayerObject", tInt, {}}, {'g', u"Projected", tBool, {}}, {'p', u"Projected", tBool, {}},
        {'g', u"Projection", projection, {}}, {'p', u"Projection", projection, {}},
        {'r', u"Projection", projection, {}}, {'g', u"CanProject", tBool, {}}, {'g', u"CanUseProjection", tBool, {}},
        {'g', u"IsProjected", tBool, {}}, {'g', u"EffectiveProjection", projection, {}},
        {'g', u"IndividualProjection", tBool, {}}, {'p', u"IndividualProjection", tBool, {}},
        {'g', u"Modified", tBool, {}}, {'p', u"Modified", tBool, {}}, {'m', u"SaveData", tNone, {}},
        {'g', u"InfoText", tText, {in(u"Point", object()), in(u"A", tInt), in(u"B", tInt)}},
        {'g', u"FileName", tText, {}}, {'g', u"FileLocked", tBool, {}}, {'p', u"FileLocked", tBool, {}}};
}

// Only what a folder adds to a layer. Counted from 1000, the rows become ContainsLeafLayers 1000,
// LayerCount 1001 and Layers 1002.
std::vector<Member> folderMembers()
{
    return {{'g', u"ContainsLeafLayers", tBool, {}}, {'g', u"LayerCount", tInt, {}},
        {'g', u"Layers", object(u"ICompositionLayer"), {in(u"Index", tInt)}}};
}

// The stored values have no puts. A client fills a state by Capture from a layer, compares with
// Differs and writes back with Apply. The table also names IAssembly, which is added to the
// library after it; naming by text allows this.
std::vector<Member> layerStateMembers()
{
    const TypeDesc layer = object(u"ICompositionLayer");
    return {{'g', u"Assembly", object(u"IAssembly"), {}}, {'g', u"LayerSeqId", tInt, {}}, {'g', u"Visible", tBool, {}},
        {'g', u"Closed", tBool, {}}, {'g', u"Transparency", tInt, {}}, {'g', u"ClipRegion", object(), {}},
        {'g', u"Projected", tBool, {}}, {'g', u"IndividualProjection", tBool, {}}, {'g', u"Projection", object(), {}},
        {'m', u"Capture", tNone, {in(u"Layer", layer)}}, {'m', u"Apply", tNone, {in(u"Layer", layer)}},
        {'g', u"Differs", tBool, {in(u"Layer", layer)}}, {'g', u"StateObject", tInt, {}}};
}

// Parameters can be read but not set; the value is given as an argument to Capture. IsDifferent
// accepts the general IComposition, while the Composition property returns the narrower
// ILayeredComposition.
std::vector<Member> assemblyMembers()
{
    return {{'g', u"Caption", tText, {}}, {'p', u"Caption", tText, {}}, {'g', u"Description", tText, {}},
        {'p', u"Description", tText, {}}, {'g', u"ImageIndex", tInt, {}}, {'p', u"ImageIndex", tInt, {}},
        {'g', u"LayerStateCount", tInt, {}},
        {'g', u"LayerStates", object(u"IAssemblyLayerState"), {in(u"Index", tInt)}}, {'g', u"Parameters", tInt, {}},
        {'g', u"Composition", object(u"ILayeredComposition"), {}}, {'m', u"Capture", tNone, {in(u"Parameters", tInt)}},
        {'m', u"Apply", tNone, {}}, {'g', u"IsDifferent", tBool, {in(u"Composition", object(u"IComposition"))}},
        {'g', u"AssemblyObject", tInt, {}}};
}

// What a layered composition adds to a composition, numbered from 1000: Draw is 1000, RootFolder
// 1001 and AddLayerFromFile 1002.
std::vector<Member> layeredCompositionMembers()
{
    const TypeDesc layer = object(u"ICompositionLayer");
    // AddLayerFromFile, AddLayer and AddAssembly are declared as property gets although their
    // names read like actions. Bindings have to use the same kind, and turning them into methods
    // would change how existing clients must call them.
    return {{'m', u"Draw", tNone,
                {in(u"DC", tInt), in(u"Rect", object()), in(u"Origin", object()), in(u"Scale", tDouble),
                    in(u"SizeFactor", tDouble), in(u"Option1", tBool), in(u"Option2", tBool)}},
        {'g', u"RootFolder", object(u"IFolderLayer"), {}}, {'g', u"AddLayerFromFile", layer, {in(u"FileName", tText)}},
        {'g', u"LayerBySeqID", layer, {in(u"SeqID", tInt)}},
        {'g', u"AddLayer", layer,
            {in(u"ClassName", tText), in(u"Parent", object(u"IFolderLayer")), in(u"Index", tInt),
                in(u"ShowEditor", tBool), in(u"Caption", tText)}},
        {'g', u"LayerByCaption", layer, {in(u"Caption", tText)}}, {'g', u"Projection", object(), {}},
        {'g', u"AddAssembly", object(u"IAssembly"), {}}, {'m', u"DeleteAssembly", tNone, {in(u"Index", tInt)}},
        {'m', u"MoveAssembly", tNone, {in(u"CurIndex", tInt), in(u"NewIndex", tInt)}},
        {'g', u"AssemblyCount", tInt, {}}, {'g', u"Assemblies", object(u"IAssembly"), {in(u"Index", tInt)}}};
}

} // namespace

// Finds a member's number by its name, so that the tables above remain the one place where numbers
// are decided. iid has to be the interface that declares the name, as compositionBaseTable does by
// asking IComposition.
std::int32_t compositionsDispId(const IID& iid, const QString& name)
{
    ComPtr<ITypeInfo> info;
    // Starts as unknown so that a missing interface and a missing name end in the same way, at the
    // assertion below.
    std::int32_t id = DISPID_UNKNOWN;
    if (SUCCEEDED(compositionsTypeLib()->GetTypeInfoOfGuid(iid, info.put()))) {
        info->GetIDsOfNames({name}, &id);
    }
    // A misspelt name stops a debug build here. Where Qt's assertions are compiled out, the
    // unknown identifier is returned instead.
    Q_ASSERT(id != DISPID_UNKNOWN);
    return id;
}

ComPtr<ITypeLib> compositionsTypeLib()
{
    // The lambda runs on the first call only, and C++ makes other threads wait until it has
    // finished. Nothing called inside it may ask for this library again, so the member tables must
    // not use compositionsDispId.
    static const ComPtr<ITypeLib> lib = [] {
        // The numbers 1 and 0 are the library's version, matching the 1.0 in the description.
        TypeLibBuilder lib(s(u"Compositions"), LIBID_Compositions(), 1, 0, s(u"Compositions and map views 1.0"));
        // Events name IUnknown as their base, unlike the interfaces below that leave the base to
        // the builder's default. The client implements this interface, and here it is not declared
        // as a dispatch interface.
        addMembers(lib.addInterface(s(u"IContainerModeEvents"), IContainerModeEvents::iid(),
                       s(u"События режима клиента"), s(u"IUnknown")),
            1, modeEventsMembers());
        addMembers(lib.addInterface(s(u"IContainerModeHandler"), IContainerModeHandler::iid(), s(u"Режим окна карты")),
            1, modeHandlerMembers());
        addMembers(
            lib.addInterface(s(u"ICustomContainer"), ICustomContainer::iid(), s(u"Окно карты")), 1, containerMembers());
        // The surface's identifier is written out here instead of being taken from a C++
        // interface's iid(), as the other interfaces do.
        addMembers(
            lib.addInterface(s(u"IContainerSurface"), QUuid(QStringLiteral("{60040017-170B-11D7-A13A-0050BF5A903A}")),
                s(u"Поверхность рисования окна карты")),
            1, surfaceMembers());
        addMembers(lib.addInterface(s(u"IContainerBookmark"), IContainerBookmark::iid(), s(u"Закладка")), 1,
            bookmarkMembers());
        addMembers(lib.addInterface(s(u"IStandardScale"), IStandardScale::iid(), s(u"Стандартный масштаб")), 1,
            standardScaleMembers());
        addMembers(lib.addInterface(s(u"IMenuVerb"), IMenuVerb::iid(), s(u"Команда меню")), 1, menuVerbMembers());
        const std::vector<Member> composition = compositionMembers();
        // Added ahead of ILayeredComposition, which names it as its base.
        addMembers(lib.addInterface(s(u"IComposition"), IComposition::iid(), s(u"Композиция")), 1, composition);
        const std::vector<Member> layer = layerMembers();
        addMembers(lib.addInterface(s(u"ICompositionLayer"), ICompositionLayer::iid(), s(u"Слой")), 1, layer);
        // Starting at 1000 keeps the folder's own numbers clear of those inherited from
        // ICompositionLayer. Starting at 1 would give LayerKind and ContainsLeafLayers the same
        // number on one object, and a dispatch call could not tell them apart.
        addMembers(
            lib.addInterface(s(u"IFolderLayer"), IFolderLayer::iid(), s(u"Папка слоёв"), s(u"ICompositionLayer")), 1000,
            folderMembers());
        addMembers(lib.addInterface(s(u"IAssemblyLayerState"), IAssemblyLayerState::iid(), s(u"Состояние слоя")), 1,
            layerStateMembers());
        addMembers(lib.addInterface(s(u"IAssembly"), IAssembly::iid(), s(u"Собрание")), 1, assemblyMembers());
        // The same gap as for folders: the inherited composition members end at 37 and the added
        // ones begin at 1000, which leaves room to extend IComposition without a clash.
        addMembers(lib.addInterface(s(u"ILayeredComposition"), ILayeredComposition::iid(), s(u"Слоистая композиция"),
                       s(u"IComposition")),
            1000, layeredCompositionMembers());
        // Comes after the last interface has been added, since tables may refer to interfaces that
        // appear further down.
        return lib.build();
    }();
    // Callers get their own smart pointer, while the static one keeps the library alive between
    // calls.
    return lib;
}

#include "platform/com/ClassFactory.h"
#include "sx/compositions/ContainerModesAuto.h"
#include "sx/compositions/ContainerSurfaces.h"
#include "sx/compositions/ContainsAuto.h"
#include "sx/compositions/LayersAuto.h"

namespace {

// Gives the factory a function that makes a new twin on each call, with T constructed without
// arguments. The smart pointer takes over the object, so the factory need not know the twin's
// type.
template<class T> TComClassFactory::Creator twinCreator()
{
    // Twins are made by their objects; one asked for alone has no object and answers defaults.
    return [] { return ComPtr<IUnknown>(makeComObject<T>()->unknown()); };
}

// Takes the class name from T itself, so a registration supplies only the identifier and the
// description. The identifier has to be a complete GUID text, because QUuid turns text it cannot
// parse into a null identifier.
template<class T> void addTwin(ComModule& module, const char* clsid, const char16_t* description)
{
    module.addFactory(
        QUuid(QString::fromLatin1(clsid)), T::autoClassName(), s(description), Instancing::Internal, twinCreator<T>());
}

} // namespace

// Registers the twelve twin classes with the module. A class is found by its identifier, so the
// order of the calls carries no meaning, but an identifier must stay with its class once clients
// know it.
void AddCompositionsFactories(ComModule& module)
{
    addTwin<TCContainerModeHandler>(module, "{3F1C6A81-8E04-4B9D-A7C2-5D19E0B4F611}", u"Режим окна карты");
    addTwin<TCCustomContainer>(module, "{3F1C6A82-8E04-4B9D-A7C2-5D19E0B4F611}", u"Окно карты");
    // The first group ends in 8C although the call stands third, so the list does not show the
    // last number in use. The classes take 81 to 8C and the library itself 80; a new class needs a
    // value outside that range.
    addTwin<TCContainerSurface>(module, "{3F1C6A8C-8E04-4B9D-A7C2-5D19E0B4F611}", u"Поверхность рисования окна карты");
    addTwin<TCComposition>(module, "{3F1C6A83-8E04-4B9D-A7C2-5D19E0B4F611}", u"Композиция");
    addTwin<TCContainerBookmark>(module, "{3F1C6A84-8E04-4B9D-A7C2-5D19E0B4F611}", u"Закладка");
    addTwin<TCStandardScale>(module, "{3F1C6A85-8E04-4B9D-A7C2-5D19E0B4F611}", u"Стандартный масштаб");
    addTwin<TCMenuVerb>(module, "{3F1C6A86-8E04-4B9D-A7C2-5D19E0B4F611}", u"Команда меню");
    addTwin<TCCompositionLayer>(module, "{3F1C6A87-8E04-4B9D-A7C2-5D19E0B4F611}", u"Слой");
    addTwin<TCFolderLayer>(module, "{3F1C6A88-8E04-4B9D-A7C2-5D19E0B4F611}", u"Папка слоёв");
    addTwin<TCAssemblyLayerState>(module, "{3F1C6A89-8E04-4B9D-A7C2-5D19E0B4F611}", u"Состояние слоя");
    addTwin<TCAssembly>(module, "{3F1C6A8A-8E04-4B9D-A7C2-5D19E0B4F611}", u"Собрание");
    // The layered twin is a class of its own with a separate identifier, although it shares the
    // member bodies with TCComposition.
    addTwin<TCLayeredComposition>(module, "{3F1C6A8B-8E04-4B9D-A7C2-5D19E0B4F611}", u"Слоистая композиция");
}
