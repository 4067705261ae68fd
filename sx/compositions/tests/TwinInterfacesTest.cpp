// Every interface of the twins lists its members in the order of its
// virtual table, and the type library that scripts are served by lists the
// same members in the same order (a by-reference put shares its put's entry).

#include "sx/compositions/CompositionsTLB.h"
#include "sx/compositions/ContainerSurfaces.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The virtual-table slot of a member as COM counts it (QueryInterface 0).
// A member pointer of a virtual function holds 1 + its byte offset in the
// table (the Itanium ABI); IUnknown's virtual destructor takes two slots
// after Release, which COM does not have.
template<class M> int tableSlot(M member)
{
    // Mirrors the two words of a member pointer so that the first can be read as a number. The
    // second, the adjustment of the object pointer, plays no part in the slot.
    struct Representation
    {
        std::ptrdiff_t ptr;
        std::ptrdiff_t adj;
    } representation {};
    // Stops the build where member pointers have another size, since the copy below would then
    // read past the member or miss a part of it.
    static_assert(sizeof(M) == sizeof(Representation));
    // Copying the bytes avoids reading the member pointer through an unrelated type, which the
    // language does not allow.
    std::memcpy(&representation, &member, sizeof representation);
    // Takes off the 1 that marks a virtual function, then turns bytes into entries. With 8-byte
    // pointers, a stored 41 means offset 40 and so slot 5. The size is cast to a signed type to
    // keep the division signed.
    return int((representation.ptr - 1) / std::ptrdiff_t(sizeof(void*)));
}

// Turns a raw table slot into the COM one by measuring the surplus instead of assuming it.
// GetTypeInfoCount is the first member after IUnknown's three, so COM counts it as 3; if its raw
// slot is 5, the surplus is 2 and a raw 9 becomes 7. The same shift serves interfaces that derive
// straight from IUnknown, because the extra entries lie in the part of the table that IUnknown
// contributes.
int comSlot(int tableSlotNumber)
{
    return tableSlotNumber - (tableSlot(&IDispatch::GetTypeInfoCount) - 3);
}

// One listed member, with its slot already in COM's numbering.
struct MemberRow
{
    // Keeps the identifier with its prefix, because dispatchEntry tells gets, puts and calls apart
    // by it.
    std::string name;
    int slot;
};

// What is expected of one interface. The numbers are written by hand and the members are measured,
// so the two can disagree and make a test fail.
struct InterfaceRow
{
    const char* name;
    IID iid;
    // COM slot of the first member the interface adds itself, which is where the slots taken by
    // its bases end.
    int firstSlot;
    // Stated apart from the list so that a row dropped from the list or entered twice is noticed.
    std::size_t count;
    std::vector<MemberRow> members;
};

// Makes the name and the slot from the same token, so a row cannot pair one member's name with
// another's slot. A member that is renamed or removed from the interface stops the build here.
// Taking the address this way needs a member name without overloads.
#define S(I, m)                                                                                                        \
    MemberRow                                                                                                          \
    {                                                                                                                  \
#m, comSlot(tableSlot(&I::m))                                                                                  \
    }
// The 30 members fill slots 3 to 32. None has a property prefix, so the type library is expected
// to show each of them as a call.
std::vector<MemberRow> ContainerModeEventsMembers()
{
    return {S(IContainerModeEvents, Activate), S(IContainerModeEvents, Deactivate),
        S(IContainerModeEvents, ContextPopup), S(IContainerModeEvents, PopupClosed),
        S(IContainerModeEvents, GetModeInfo), S(IContainerModeEvents, GetGroupNumber),
        S(IContainerModeEvents, GetGroup), S(IContainerModeEvents, GetItem), S(IContainerModeEvents, GetOwnerDraw),
        S(IContainerModeEvents, DrawItem), S(IContainerModeEvents, InitiateAction),
        S(IContainerModeEvents, HandleMessage), S(IContainerModeEvents, WindowCreated),
        S(IContainerModeEvents, GetCursor), S(IContainerModeEvents, MouseDown), S(IContainerModeEvents, MouseUp),
        S(IContainerModeEvents, MouseMove), S(IContainerModeEvents, MouseWheel), S(IContainerModeEvents, MouseEnter),
        S(IContainerModeEvents, MouseLeave), S(IContainerModeEvents, KeyDown), S(IContainerModeEvents, KeyUp),
        S(IContainerModeEvents, KeyPress), S(IContainerModeEvents, Tracking), S(IContainerModeEvents, Tracked),
        S(IContainerModeEvents, ViewChanged), S(IContainerModeEvents, BeforeContentDraw),
        S(IContainerModeEvents, AfterContentDraw), S(IContainerModeEvents, AfterPaint),
        S(IContainerModeEvents, BeforePaint)};
}
// Has both get_Group and GetGroup, and both get_Item and GetItem. They are different members with
// slots of their own: get_Group is expected in the type library as a property get, GetGroup as
// "call_GetGroup".
std::vector<MemberRow> ContainerModeHandlerMembers()
{
    return {S(IContainerModeHandler, get_Group), S(IContainerModeHandler, get_Item),
        S(IContainerModeHandler, GetModeInfo), S(IContainerModeHandler, GetGroupNumber),
        S(IContainerModeHandler, GetGroup), S(IContainerModeHandler, GetItem), S(IContainerModeHandler, GetOwnerDraw),
        S(IContainerModeHandler, DrawItem), S(IContainerModeHandler, GetModeOrder),
        S(IContainerModeHandler, HasSubModes), S(IContainerModeHandler, IsCurrent), S(IContainerModeHandler, Ident),
        S(IContainerModeHandler, Events), S(IContainerModeHandler, HandlerObject)};
}
// The order of the array forms is not uniform: ModelToDevice comes before ModelToDeviceArray, but
// PolylineArray comes before Polyline, and the Bezier and polygon pairs follow the latter pattern.
// Keep each pair as the interface declares it, since a swap leaves the count right and shows only
// in the slots.
std::vector<MemberRow> ContainerSurfaceMembers()
{
    return {S(IContainerSurface, get_SurfaceObject), S(IContainerSurface, get_PointBuffer),
        S(IContainerSurface, ModelToDevice), S(IContainerSurface, ModelToDeviceArray), S(IContainerSurface, get_DC),
        S(IContainerSurface, get_Canvas), S(IContainerSurface, get_Graphics), S(IContainerSurface, SetPen),
        S(IContainerSurface, SetBrush), S(IContainerSurface, SetFont), S(IContainerSurface, Line),
        S(IContainerSurface, PolylineArray), S(IContainerSurface, Polyline), S(IContainerSurface, PolyBezierArray),
        S(IContainerSurface, PolyBezier), S(IContainerSurface, Arc), S(IContainerSurface, FramePolygonArray),
        S(IContainerSurface, FramePolygon), S(IContainerSurface, FrameRectangle), S(IContainerSurface, FrameEllipse),
        S(IContainerSurface, FillPolygonArray), S(IContainerSurface, FillPolygon), S(IContainerSurface, FillRectangle),
        S(IContainerSurface, FillEllipse), S(IContainerSurface, TextOut), S(IContainerSurface, get_GdiPlus),
        S(IContainerSurface, put_GdiPlus)};
}
// Gets and puts do not keep one order: get_ViewScale precedes its put, while from put_ScrollBars
// on several properties have the put first. Four members are by-reference puts, of Origin,
// MasterContainer, VisibleCenter and VisibleRect, so the 131 slots correspond to 127 entries in
// the type library.
std::vector<MemberRow> CustomContainerMembers()
{
    return {S(ICustomContainer, get_ContentBitmap), S(ICustomContainer, get_ContentDC),
        S(ICustomContainer, get_WindowHandle), S(ICustomContainer, get_WindowDC), S(ICustomContainer, get_ContentWidth),
        S(ICustomContainer, get_ContentHeight), S(ICustomContainer, get_ViewScale), S(ICustomContainer, put_ViewScale),
        S(ICustomContainer, get_Origin), S(ICustomContainer, put_Origin), S(ICustomContainer, putref_Origin),
        S(ICustomContainer, InputPoint), S(ICustomContainer, InputLayerPoint),
        S(ICustomContainer, InputMultipointShape), S(ICustomContainer, InputLayerMultipoint),
        S(ICustomContainer, InputGridRect), S(ICustomContainer, InputLayerGridRect),
        S(ICustomContainer, InputFilledRect), S(ICustomContainer, InputLayerFilledRect), S(ICustomContainer, InputCell),
        S(ICustomContainer, InputFrame), S(ICustomContainer, InputViewFrame), S(ICustomContainer, InputCircle),
        S(ICustomContainer, InputLayerCircle), S(ICustomContainer, InputFilledCircle),
        S(ICustomContainer, InputLayerFilledCircle), S(ICustomContainer, InputEllipseRect),
        S(ICustomContainer, InputLayerEllipse), S(ICustomContainer, InputFilledEllipseRect),
        S(ICustomContainer, InputLayerFilledEllipse), S(ICustomContainer, InputSegmentShape),
        S(ICustomContainer, InputLayerSegment), S(ICustomContainer, InputPolylineShape),
        S(ICustomContainer, InputPolyline), S(ICustomContainer, InputPolygonOutlineShape),
        S(ICustomContainer, InputPolygon), S(ICustomContainer, InputPolygonShape),
        S(ICustomContainer, InputFilledPolygon), S(ICustomContainer, ZoomInInteractive),
        S(ICustomContainer, ZoomOutInteractive), S(ICustomContainer, PickMasterView),
        S(ICustomContainer, DragMasterFrame), S(ICustomContainer, PanInteractive), S(ICustomContainer, ZoomIn),
        S(ICustomContainer, ZoomOut), S(ICustomContainer, ZoomToFullExtent), S(ICustomContainer, ShowRect),
        S(ICustomContainer, ZoomTo), S(ICustomContainer, SetView), S(ICustomContainer, ShowRectAnimated),
        S(ICustomContainer, SetCenterAndScale), S(ICustomContainer, ScrollInDirection), S(ICustomContainer, AutoScroll),
        S(ICustomContainer, get_ContainerObject), S(ICustomContainer, Print), S(ICustomContainer, DisableContentResize),
        S(ICustomContainer, EnableContentResize), S(ICustomContainer, DrawContentNow),
        S(ICustomContainer, UpdateCursor), S(ICustomContainer, QueryMouseCapture), S(ICustomContainer, PushViewHistory),
        S(ICustomContainer, ViewBack), S(ICustomContainer, get_LastHistoryScale),
        S(ICustomContainer, get_LastHistoryOrigin), S(ICustomContainer, UpdateScrollBars),
        S(ICustomContainer, get_MasterContainer), S(ICustomContainer, put_MasterContainer),
        S(ICustomContainer, putref_MasterContainer), S(ICustomContainer, get_ClientWidth),
        S(ICustomContainer, get_ClientHeight), S(ICustomContainer, get_VisibleCenter),
        S(ICustomContainer, put_VisibleCenter), S(ICustomContainer, putref_VisibleCenter),
        S(ICustomContainer, EnsureRectVisible), S(ICustomContainer, get_ForcedCursor),
        S(ICustomContainer, put_ForcedCursor), S(ICustomContainer, get_ContentModelSurface),
        S(ICustomContainer, get_ContentDeviceSurface), S(ICustomContainer, get_ScreenModelSurface),
        S(ICustomContainer, get_ScreenDeviceSurface), S(ICustomContainer, get_MemoryModelSurface),
        S(ICustomContainer, get_MemoryDeviceSurface), S(ICustomContainer, InvalidateWindow),
        S(ICustomContainer, RepaintWindow), S(ICustomContainer, get_CurrentMode), S(ICustomContainer, ActivateMode),
        S(ICustomContainer, ActivateModeWithParams), S(ICustomContainer, ActivateModeByName),
        S(ICustomContainer, get_ModeCount), S(ICustomContainer, get_Modes), S(ICustomContainer, AddMode),
        S(ICustomContainer, get_BitmapRect), S(ICustomContainer, Invalidate), S(ICustomContainer, get_VisibleRect),
        S(ICustomContainer, put_VisibleRect), S(ICustomContainer, putref_VisibleRect),
        S(ICustomContainer, get_MultipointTracker), S(ICustomContainer, put_MultipointTracker),
        S(ICustomContainer, get_TrackStopMode), S(ICustomContainer, put_TrackStopMode),
        S(ICustomContainer, put_ScrollBars), S(ICustomContainer, get_ScrollBars), S(ICustomContainer, put_BorderStyle),
        S(ICustomContainer, get_BorderStyle), S(ICustomContainer, put_ScrollTracking),
        S(ICustomContainer, get_ScrollTracking), S(ICustomContainer, BlinkPoint), S(ICustomContainer, BlinkFlatPoint),
        S(ICustomContainer, BlinkLayerPoint), S(ICustomContainer, BlinkPoints), S(ICustomContainer, BlinkFlatPoints),
        S(ICustomContainer, BlinkLayerPoints), S(ICustomContainer, FlashDevicePoint),
        S(ICustomContainer, FlashFlatPoint), S(ICustomContainer, FlashLayerPoint),
        S(ICustomContainer, BeginContentUpdate), S(ICustomContainer, EndContentUpdate),
        S(ICustomContainer, put_ShowGrid), S(ICustomContainer, get_ShowGrid), S(ICustomContainer, put_GridSizeX),
        S(ICustomContainer, get_GridSizeX), S(ICustomContainer, get_EffectiveGridSizeX),
        S(ICustomContainer, put_GridSizeY), S(ICustomContainer, get_GridSizeY),
        S(ICustomContainer, get_EffectiveGridSizeY), S(ICustomContainer, put_GridType),
        S(ICustomContainer, get_GridType), S(ICustomContainer, get_EffectiveGridType),
        S(ICustomContainer, put_GridColor), S(ICustomContainer, get_GridColor),
        S(ICustomContainer, get_EffectiveGridColor)};
}
// FlatCenter takes three slots, 9 to 11, for its get, put and by-reference put. The last has no
// type library entry of its own, which leaves 7 entries for 8 slots.
std::vector<MemberRow> ContainerBookmarkMembers()
{
    return {S(IContainerBookmark, get_Description), S(IContainerBookmark, put_Description),
        S(IContainerBookmark, get_FlatCenter), S(IContainerBookmark, put_FlatCenter),
        S(IContainerBookmark, putref_FlatCenter), S(IContainerBookmark, get_FlatDeviceScale),
        S(IContainerBookmark, put_FlatDeviceScale), S(IContainerBookmark, get_Id)};
}
// Scale and KeyIndex are get and put pairs in slots 7 to 10; ShortCut and Caption have only a get,
// in 11 and 12.
std::vector<MemberRow> StandardScaleMembers()
{
    return {S(IStandardScale, get_Scale), S(IStandardScale, put_Scale), S(IStandardScale, get_KeyIndex),
        S(IStandardScale, put_KeyIndex), S(IStandardScale, get_ShortCut), S(IStandardScale, get_Caption)};
}
// Gets only, so each of the 8 members passes into the expected type library list under its own
// name.
std::vector<MemberRow> MenuVerbMembers()
{
    return {S(IMenuVerb, get_Caption), S(IMenuVerb, get_Checked), S(IMenuVerb, get_Default), S(IMenuVerb, get_Disabled),
        S(IMenuVerb, get_RadioItem), S(IMenuVerb, get_ShortCut), S(IMenuVerb, get_Visible),
        S(IMenuVerb, get_ImageIndex)};
}
// These members fill slots 7 to 57, and ILayeredComposition continues at 58. A member added here
// therefore moves the first slot of that interface too, along with each later member of this one.
std::vector<MemberRow> CompositionMembers()
{
    return {S(IComposition, get_Caption), S(IComposition, put_Caption), S(IComposition, get_DisplayName),
        S(IComposition, get_Author), S(IComposition, put_Author), S(IComposition, get_Company),
        S(IComposition, put_Company), S(IComposition, get_Description), S(IComposition, put_Description),
        S(IComposition, get_FileName), S(IComposition, get_SaveDirectory), S(IComposition, get_Modified),
        S(IComposition, put_Modified), S(IComposition, InvalidateViews), S(IComposition, RefreshViews),
        S(IComposition, get_ViewCount), S(IComposition, get_Views), S(IComposition, get_DistanceUnit),
        S(IComposition, put_DistanceUnit), S(IComposition, get_SourceUnit), S(IComposition, put_SourceUnit),
        S(IComposition, get_SystemAxes), S(IComposition, put_SystemAxes), S(IComposition, get_SystemAxesRotation),
        S(IComposition, put_SystemAxesRotation), S(IComposition, get_FirstView), S(IComposition, get_MinScale),
        S(IComposition, put_MinScale), S(IComposition, get_MaxScale), S(IComposition, put_MaxScale),
        S(IComposition, get_ShowScrollBars), S(IComposition, put_ShowScrollBars), S(IComposition, get_ObjectHandle),
        S(IComposition, AddBookmark), S(IComposition, DeleteBookmark), S(IComposition, GoToBookmark),
        S(IComposition, ClearBookmarks), S(IComposition, get_BookmarkCount), S(IComposition, get_Bookmarks),
        S(IComposition, get_Depository), S(IComposition, get_StandardScaleCount), S(IComposition, get_StandardScales),
        S(IComposition, AddStandardScale), S(IComposition, DeleteStandardScale), S(IComposition, get_BackColor),
        S(IComposition, put_BackColor), S(IComposition, get_SquareUnit), S(IComposition, put_SquareUnit),
        S(IComposition, Print), S(IComposition, PrintRect), S(IComposition, PrintScaled)};
}
// Fills slots 7 to 56, and IFolderLayer continues at 57, so a change of length here also changes
// that row's first slot. putref_Projection is the one by-reference put, which makes 49 type
// library entries out of 50 slots.
std::vector<MemberRow> CompositionLayerMembers()
{
    return {S(ICompositionLayer, get_LayerKind), S(ICompositionLayer, get_Parent), S(ICompositionLayer, get_Caption),
        S(ICompositionLayer, put_Caption), S(ICompositionLayer, get_CheckState), S(ICompositionLayer, get_Opened),
        S(ICompositionLayer, put_Opened), S(ICompositionLayer, get_Visible), S(ICompositionLayer, put_Visible),
        S(ICompositionLayer, get_Extent), S(ICompositionLayer, get_Tag), S(ICompositionLayer, put_Tag),
        S(ICompositionLayer, get_Index), S(ICompositionLayer, get_StateFlag), S(ICompositionLayer, get_ScaleCheck),
        S(ICompositionLayer, put_ScaleCheck), S(ICompositionLayer, get_MinDrawScale),
        S(ICompositionLayer, put_MinDrawScale), S(ICompositionLayer, get_MaxDrawScale),
        S(ICompositionLayer, put_MaxDrawScale), S(ICompositionLayer, get_Transparency),
        S(ICompositionLayer, put_Transparency), S(ICompositionLayer, get_EffectiveTransparency),
        S(ICompositionLayer, get_SeqID), S(ICompositionLayer, get_ClipRegion), S(ICompositionLayer, get_VerbCount),
        S(ICompositionLayer, get_Verb), S(ICompositionLayer, ExecuteVerb), S(ICompositionLayer, Edit),
        S(ICompositionLayer, ShowProperties), S(ICompositionLayer, get_IsVisibleIn),
        S(ICompositionLayer, get_LayerObject), S(ICompositionLayer, get_Projected), S(ICompositionLayer, put_Projected),
        S(ICompositionLayer, get_Projection), S(ICompositionLayer, put_Projection),
        S(ICompositionLayer, putref_Projection), S(ICompositionLayer, get_CanProject),
        S(ICompositionLayer, get_CanUseProjection), S(ICompositionLayer, get_IsProjected),
        S(ICompositionLayer, get_EffectiveProjection), S(ICompositionLayer, get_IndividualProjection),
        S(ICompositionLayer, put_IndividualProjection), S(ICompositionLayer, get_Modified),
        S(ICompositionLayer, put_Modified), S(ICompositionLayer, SaveData), S(ICompositionLayer, get_InfoText),
        S(ICompositionLayer, get_FileName), S(ICompositionLayer, get_FileLocked), S(ICompositionLayer, put_FileLocked)};
}
// Lists only what a folder adds; the slots below 57 belong to its bases and are checked through
// ICompositionLayer's own row.
std::vector<MemberRow> FolderLayerMembers()
{
    return {S(IFolderLayer, get_ContainsLeafLayers), S(IFolderLayer, get_LayerCount), S(IFolderLayer, get_Layers)};
}
// There are no puts here: state is read through the gets, with Capture and Apply as plain calls in
// slots 16 and 17. IAssembly has calls of the same names one slot further on, at 17 and 18.
std::vector<MemberRow> AssemblyLayerStateMembers()
{
    return {S(IAssemblyLayerState, get_Assembly), S(IAssemblyLayerState, get_LayerSeqId),
        S(IAssemblyLayerState, get_Visible), S(IAssemblyLayerState, get_Closed),
        S(IAssemblyLayerState, get_Transparency), S(IAssemblyLayerState, get_ClipRegion),
        S(IAssemblyLayerState, get_Projected), S(IAssemblyLayerState, get_IndividualProjection),
        S(IAssemblyLayerState, get_Projection), S(IAssemblyLayerState, Capture), S(IAssemblyLayerState, Apply),
        S(IAssemblyLayerState, get_Differs), S(IAssemblyLayerState, get_StateObject)};
}
// Caption, Description and ImageIndex are the only writable properties, each with its put right
// after its get, in slots 7 to 12.
std::vector<MemberRow> AssemblyMembers()
{
    return {S(IAssembly, get_Caption), S(IAssembly, put_Caption), S(IAssembly, get_Description),
        S(IAssembly, put_Description), S(IAssembly, get_ImageIndex), S(IAssembly, put_ImageIndex),
        S(IAssembly, get_LayerStateCount), S(IAssembly, get_LayerStates), S(IAssembly, get_Parameters),
        S(IAssembly, get_Composition), S(IAssembly, Capture), S(IAssembly, Apply), S(IAssembly, get_IsDifferent),
        S(IAssembly, get_AssemblyObject)};
}
// Names such as get_AddLayer and get_AddAssembly sound like actions but carry the property prefix,
// so they are expected as property gets. DeleteAssembly and MoveAssembly have no prefix and are
// expected as calls.
std::vector<MemberRow> LayeredCompositionMembers()
{
    return {S(ILayeredComposition, Draw), S(ILayeredComposition, get_RootFolder),
        S(ILayeredComposition, get_AddLayerFromFile), S(ILayeredComposition, get_LayerBySeqID),
        S(ILayeredComposition, get_AddLayer), S(ILayeredComposition, get_LayerByCaption),
        S(ILayeredComposition, get_Projection), S(ILayeredComposition, get_AddAssembly),
        S(ILayeredComposition, DeleteAssembly), S(ILayeredComposition, MoveAssembly),
        S(ILayeredComposition, get_AssemblyCount), S(ILayeredComposition, get_Assemblies)};
}
#undef S

// The one table both loop tests walk. Adding a member to an interface means changing its list and
// its count here and its entry in the type library; where another interface derives from it, the
// first slot of that one moves as well.
std::vector<InterfaceRow> interfaces()
{
    // The third value follows from the base. IUnknown takes slots 0 to 2, so its direct descendant
    // starts at 3; IDispatch adds four more, so its descendants start at 7. The two that extend
    // another listed interface start after its end: 7 + 50 = 57 for IFolderLayer and 7 + 51 = 58
    // for ILayeredComposition.
    return {
        {"IContainerModeEvents", IContainerModeEvents::iid(), 3, 30, ContainerModeEventsMembers()},
        {"IContainerModeHandler", IContainerModeHandler::iid(), 7, 14, ContainerModeHandlerMembers()},
        {"ICustomContainer", ICustomContainer::iid(), 7, 131, CustomContainerMembers()},
        {"IContainerSurface", IContainerSurface::iid(), 7, 27, ContainerSurfaceMembers()},
        {"IContainerBookmark", IContainerBookmark::iid(), 7, 8, ContainerBookmarkMembers()},
        {"IStandardScale", IStandardScale::iid(), 7, 6, StandardScaleMembers()},
        {"IMenuVerb", IMenuVerb::iid(), 7, 8, MenuVerbMembers()},
        {"IComposition", IComposition::iid(), 7, 51, CompositionMembers()},
        {"ICompositionLayer", ICompositionLayer::iid(), 7, 50, CompositionLayerMembers()},
        {"IFolderLayer", IFolderLayer::iid(), 57, 3, FolderLayerMembers()},
        {"IAssemblyLayerState", IAssemblyLayerState::iid(), 7, 13, AssemblyLayerStateMembers()},
        {"IAssembly", IAssembly::iid(), 7, 14, AssemblyMembers()},
        {"ILayeredComposition", ILayeredComposition::iid(), 58, 12, LayeredCompositionMembers()},
    };
}

// "get_X" is the get of X, "put_X" its put, "putref_X" its put again.
std::string dispatchEntry(const std::string& member)
{
    // Both prefixes are four characters long, which the fixed cut below relies on. "putref_" does
    // not match "put_", since its fourth character is an r and not an underscore.
    for (const char* prefix : {"get_", "put_"}) {
        // Searching backwards from position 0 can match only at the start, so a prefix in the
        // middle of a name does not count. Case matters: GetItem is not taken for a get.
        if (member.rfind(prefix, 0) == 0) {
            // Puts the name together again unchanged: "get_Origin" stays "get_Origin". The prefix
            // remains so that the get and the put of one property differ in the comparison.
            return prefix + member.substr(4);
        }
    }
    // An empty result means that the member has no entry of its own, and the caller must leave it
    // out. Names without a prefix are marked as calls: "Print" becomes "call_Print", while
    // "putref_Origin" gives the empty string.
    return member.rfind("putref_", 0) == 0 ? std::string() : "call_" + member;
}

} // namespace

// Compares measured slots with consecutive numbers, so a gap, a swap or a repeated row shows at
// the position where it occurs. For IFolderLayer the three members must measure 57, 58 and 59.
TEST(TwinInterfaces, MembersFollowEachOtherFromTheFirstSlotInTheirCount)
{
    for (const InterfaceRow& row : interfaces()) {
        // Adds the interface's name to failures in this pass of the loop, since the member names
        // alone can be shared by several interfaces.
        SCOPED_TRACE(row.name);
        // A wrong count ends the whole test, so the interfaces after this one are not checked in
        // that run. Wrong slots below are reported one by one and the loop goes on.
        ASSERT_EQ(row.members.size(), row.count);
        for (std::size_t i = 0; i < row.members.size(); ++i) {
            EXPECT_EQ(row.members[i].slot, row.firstSlot + int(i)) << row.members[i].name;
        }
    }
}

// Compares the declared order of each interface with the order its type description gives. Slot
// numbers play no part here; the lists are in table order, which the test above establishes.
TEST(TwinInterfaces, TypeLibraryListsTheMembersInTableOrder)
{
    for (const InterfaceRow& row : interfaces()) {
        SCOPED_TRACE(row.name);
        ComPtr<ITypeInfo> info;
        // The lookup has to succeed before info is used below, so a failure ends the test here.
        ASSERT_EQ(compositionsTypeLib()->GetTypeInfoOfGuid(row.iid, info.put()), S_OK);
        std::vector<std::string> expected;
        for (const MemberRow& member : row.members) {
            // Leaves out by-reference puts, so get_Origin, put_Origin and putref_Origin give two
            // expected entries instead of three.
            if (std::string entry = dispatchEntry(member.name); !entry.empty()) {
                expected.push_back(entry);
            }
        }
        std::vector<std::string> described;
        // Only the interface's own functions may be listed in the description: for IFolderLayer
        // three are expected, without those of ICompositionLayer.
        for (const FuncDesc& function : info->interfaceDesc()->functions) {
            // The description keeps the kind apart from the name, so the prefix is put back to
            // match the expected form. Any kind other than a property get or put is marked as a
            // call.
            const char* prefix = function.kind == InvokeKind::PropertyGet ? "get_"
                : function.kind == InvokeKind::PropertyPut                ? "put_"
                                                                          : "call_";
            described.push_back(prefix + function.name.toStdString());
        }
        // Compares the whole sequences, so a missing, additional or misplaced entry fails, as does
        // a get described as a put. The test then continues with the next interface.
        EXPECT_EQ(described, expected);
    }
}

// Slots the tables fix, checked one by one.
TEST(TwinInterfaces, LandmarkMembersSitWhereTheTablesPutThem)
{
    // Pairs a measured slot with a number written out by hand.
    struct Landmark
    {
        int slot;
        int expected;
        // Used only in the failure message, which would otherwise show two bare numbers.
        const char* what;
    };
    // These numbers do not depend on the member lists. If two members were swapped both in an
    // interface and in its list, the consecutive check would still pass, but a landmark among them
    // would not. Several rows mark the last slot of an interface, such as 137 for
    // ICustomContainer: 7 + 131 - 1.
    const Landmark landmarks[] = {
        {comSlot(tableSlot(&IContainerModeEvents::Activate)), 3, "Activate"},
        {comSlot(tableSlot(&IContainerModeEvents::MouseDown)), 17, "MouseDown"},
        {comSlot(tableSlot(&IContainerModeEvents::BeforePaint)), 32, "BeforePaint"},
        {comSlot(tableSlot(&IContainerModeHandler::HandlerObject)), 20, "HandlerObject"},
        {comSlot(tableSlot(&ICustomContainer::get_ViewScale)), 13, "ViewScale"},
        {comSlot(tableSlot(&ICustomContainer::putref_Origin)), 17, "Origin by reference"},
        {comSlot(tableSlot(&ICustomContainer::get_ContainerObject)), 60, "ContainerObject"},
        {comSlot(tableSlot(&ICustomContainer::putref_MasterContainer)), 74, "MasterContainer by reference"},
        {comSlot(tableSlot(&ICustomContainer::AddMode)), 97, "AddMode"},
        {comSlot(tableSlot(&ICustomContainer::put_ScrollBars)), 107, "ScrollBars write"},
        {comSlot(tableSlot(&ICustomContainer::get_EffectiveGridColor)), 137, "EffectiveGridColor"},
        {comSlot(tableSlot(&IContainerSurface::get_SurfaceObject)), 7, "SurfaceObject"},
        {comSlot(tableSlot(&IContainerSurface::TextOut)), 31, "TextOut"},
        {comSlot(tableSlot(&IContainerSurface::get_GdiPlus)), 32, "GdiPlus"},
        {comSlot(tableSlot(&IContainerSurface::put_GdiPlus)), 33, "GdiPlus write"},
        {comSlot(tableSlot(&IComposition::get_FirstView)), 32, "FirstView"},
        {comSlot(tableSlot(&IComposition::PrintScaled)), 57, "PrintScaled"},
        {comSlot(tableSlot(&ILayeredComposition::Draw)), 58, "Draw"},
        {comSlot(tableSlot(&ICompositionLayer::get_IsVisibleIn)), 37, "IsVisibleIn"},
        {comSlot(tableSlot(&ICompositionLayer::put_FileLocked)), 56, "FileLocked write"},
        {comSlot(tableSlot(&IFolderLayer::get_Layers)), 59, "Layers"},
        {comSlot(tableSlot(&IAssembly::get_AssemblyObject)), 20, "AssemblyObject"},
        {comSlot(tableSlot(&IAssemblyLayerState::get_StateObject)), 19, "StateObject"},
    };
    // Each mismatch is reported without ending the loop, so one run shows how far along an
    // interface the slots have shifted.
    for (const Landmark& landmark : landmarks) {
        EXPECT_EQ(landmark.slot, landmark.expected) << landmark.what;
    }
}
