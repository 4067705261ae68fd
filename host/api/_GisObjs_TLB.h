#pragma once

// The object model of the Geldarro host as a plug-in sees it. The host and
// every plug-in compile against this one header, so members are called by
// name; their order follows the host's dispatch order. Every member returns a
// status; a plug-in passes it through OleCheck (or hostCall of
// host/api/HostCalls.h) so that a failure becomes an exception.
//
// Conventions: texts are QString, booleans bool, integers 32-bit. A property
// reads through get_Name and writes through put_Name. An out-interface comes
// back with a reference the caller owns (ComPtr::put()). Lookups that may find
// nothing (IActions::Find, a menu asked not to create) answer S_OK with a
// null interface. An interface that extends another names it as Base, and an
// object answers QueryInterface for both.

#include "platform/com/OleAuto.h"

#include <cstdint>

struct IApplicationEvents;
struct IProjectEvents;
struct IMapEvents;
struct IActionEvents;

struct INamedValues;
struct IProject;
struct IProjectMap;
struct IMapWindow;
struct IMap;
struct IMapCommand;
struct IMapContainer;
struct IMapModes;
struct ICustomMapMode;
struct IDocToolbars;
struct IDocToolbar;
struct IToolbarPlacement;
struct IActions;
struct IAction;
struct IMenus;
struct IMenu;
struct IMenuItem;
struct IMapLayer;
struct IGroupLayer;
struct IVectorLayer;
struct IGraphicLayer;
struct ILayerFeatures;
struct ILayerBulk;
struct ILayerThemes;
struct ILayerTheme;
struct ILayerFeature;
struct ILabel;
struct IFeature;
struct IFeatureAttributes;
struct IGraphService;
struct IGraphEntry;
struct IGraph;
struct IGraphBulk;
struct IGraphPartsReader;
struct GraphPartQuery;
struct IProgressSink;
struct IGraphServiceProgress;
struct IGraphBounds;
struct IGraphLabelsOnly;
struct IGraphItem;
struct IGraphNode;
struct IGraphEdge;
struct IGraphFeature;
struct IPoint;
struct IGeometry;

// The host's model point, created by its programmatic identifier.
inline constexpr char ModelPointProgId[] = "Geldarro.ModelPoint";
inline const CLSID& CLSID_ModelPoint()
{
    static const CLSID id(QStringLiteral("{77704008-170B-11D7-A13A-0050BF5A903A}"));
    return id;
}

// ---------------------------------------------------------------------------
// Named values: a store of variants by name that the application, every
// project and every project map keep. Reading a name that was never set gives
// an empty variant.

struct INamedValues : IDispatch
{
    TV_INTERFACE_IID("{77711091-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT Get(const QString& name, OleVariant* value) = 0;
    virtual HRESULT Set(const QString& name, const OleVariant& value) = 0;
    virtual HRESULT Exists(const QString& name, bool* exists) = 0;
};

// ---------------------------------------------------------------------------
// Application, projects, maps

// Subscribing hands the host a sink that answers QueryInterface for the
// object's event interface (IApplicationEvents for the application, and so
// on); the cookie, never 0, takes the subscription back. A sink that lacks the
// interface is refused with CONNECT_E_CANNOTCONNECT, an unknown cookie with
// CONNECT_E_NOCONNECTION.

struct IApplication : IDispatch
{
    TV_INTERFACE_IID("{7771108D-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT Subscribe(IUnknown* sink, std::int32_t* cookie) = 0;
    virtual HRESULT Unsubscribe(std::int32_t cookie) = 0;
    // The map of the active map window; null when no map is open.
    virtual HRESULT get_ActiveMap(IMap** map) = 0;
    virtual HRESULT get_ActiveView(IMapContainer** view) = 0;
    // The active map window as a plain dispatch interface: callers query it
    // for IMapWindow. Null when no map is open.
    virtual HRESULT get_ActiveMapWindow(IDispatch** window) = 0;
    virtual HRESULT get_NamedValues(INamedValues** values) = 0;
    // Minutes between automatic saves of the open maps; 0 for none.
    virtual HRESULT get_AutoSaveInterval(std::int32_t* minutes) = 0;
    virtual HRESULT put_AutoSaveInterval(std::int32_t minutes) = 0;
    // The subjects a layer may have ("Тепловые сети"), in the host's order.
    virtual HRESULT get_Themes(ILayerThemes** themes) = 0;
};

struct IProject : IDispatch
{
    TV_INTERFACE_IID("{77711011-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT Subscribe(IUnknown* sink, std::int32_t* cookie) = 0;
    virtual HRESULT Unsubscribe(std::int32_t cookie) = 0;
    virtual HRESULT get_NamedValues(INamedValues** values) = 0;
};

// A map as an item of a project: the document with its caption, its own
// named values and its event subscriptions.
struct IProjectMap : IDispatch
{
    TV_INTERFACE_IID("{7771101D-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT get_Caption(QString* caption) = 0;
    virtual HRESULT get_NamedValues(INamedValues** values) = 0;
    // Subscribes a sink of IMapEvents.
    virtual HRESULT Subscribe(IUnknown* sink, std::int32_t* cookie) = 0;
    virtual HRESULT Unsubscribe(std::int32_t cookie) = 0;
    virtual HRESULT get_Map(IMap** map) = 0;
    virtual HRESULT get_Toolbars(IDocToolbars** toolbars) = 0;
};

// The window that shows an open project map.
struct IMapWindow : IDispatch
{
    TV_INTERFACE_IID("{77711075-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT get_Map(IMap** map) = 0;
    virtual HRESULT get_MapItem(IProjectMap** item) = 0;
    virtual HRESULT get_Menus(IMenus** menus) = 0;
};

struct IMap : IDispatch
{
    TV_INTERFACE_IID("{77711021-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT get_Modes(IMapModes** modes) = 0;
    // The view that shows the map; it converts view units and holds the
    // current mode.
    virtual HRESULT get_View(IMapContainer** view) = 0;
    // Ends a change of the mode collection: the host rebuilds what shows the
    // modes.
    virtual HRESULT EndModeUpdate() = 0;
    virtual HRESULT get_Menus(IMenus** menus) = 0;
    virtual HRESULT get_Actions(IActions** actions) = 0;
    virtual HRESULT get_LayerRoot(IGroupLayer** root) = 0;
    // Null when the map has no layer with the identifier.
    virtual HRESULT get_LayerById(std::int32_t id, IMapLayer** layer) = 0;
    virtual HRESULT Refresh() = 0;
    virtual HRESULT Update() = 0;
    virtual HRESULT get_ActiveLayer(IMapLayer** layer) = 0;
    // Called before a command works on the map: ends an edit in progress.
    virtual HRESULT BeforeCommand() = 0;
    // The map's coordinate system; -1 for plain local coordinates.
    virtual HRESULT put_CoordinateSystem(std::int32_t system) = 0;
    // The scale at which captions have their nominal size; 0 keeps them at
    // their size on the screen whatever the zoom.
    virtual HRESULT put_ReferenceScale(std::int32_t denominator) = 0;
    // A new layer of the class ("GraphicLayer") in container at position (0
    // on top). With themeSource 0 the layer takes the theme whose key is
    // themeKey (ILayerTheme::get_Key); with -1 it has none. E_INVALIDARG for
    // an unknown class or theme.
    virtual HRESULT CreateLayer(const QString& className, IGroupLayer* container, std::int32_t position,
        std::int32_t themeSource, std::int32_t themeKey, IMapLayer** layer)
        = 0;
};

// The command a click of a plug-in's map mode runs, as Geldarro's map keeps
// what it changes for one step of undo. Not in other hosts' libraries; a
// plug-in asks the map for it with QueryInterface, and where a map lacks it
// a command that stops part-way cannot take back what it changed.
struct IMapCommand : IDispatch
{
    TV_INTERFACE_IID("{6495E7CD-A0F1-4362-961F-BA6EF182E816}")

    // Whether what the running command changes is kept, so that
    // DiscardChanges can put it back.
    virtual HRESULT get_CanDiscard(bool* can) = 0;
    // Puts back what the running command has changed in the map so far
    // (captions' texts and states, attributes), as undoing it would, and
    // keeps none of it as a step to undo; S_FALSE when nothing is kept.
    virtual HRESULT DiscardChanges() = 0;
};

struct IMapContainer : IDispatch
{
    TV_INTERFACE_IID("{77711071-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT ViewToModelDistance(double viewUnits, double* modelDistance) = 0;
    // With false the current mode is left so that the mode collection may
    // change under it.
    virtual HRESULT put_ModesActive(bool active) = 0;
    virtual HRESULT Refresh() = 0;
    // A new graph service over the map's layers, without entries.
    virtual HRESULT get_GraphService(IGraphService** service) = 0;
    // The units in which the view shows lengths: 0 model units, 1
    // millimetres, 2 metres, 3 kilometres.
    virtual HRESULT put_MeasureUnits(std::int32_t units) = 0;
    // The layer whose features pointing snaps to; -1 for every layer.
    virtual HRESULT put_SnapLayer(std::int32_t layerId) = 0;
    // Distances in view units within which pointing snaps to a vertex and
    // picks a feature.
    virtual HRESULT put_SnapTolerance(double viewUnits) = 0;
    virtual HRESULT put_SelectTolerance(double viewUnits) = 0;
    // 0 no snapping, 1 to vertices, 2 to vertices and edges.
    virtual HRESULT put_SnapMode(std::int32_t mode) = 0;
};

// ---------------------------------------------------------------------------
// Map modes: the interactive tools of a map whose clicks reach the map's
// event sinks (IMapEvents::ModeMouseDown).

struct IMapModes : IDispatch
{
    TV_INTERFACE_IID("{77711083-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT get_Item(std::int32_t index, ICustomMapMode** mode) = 0;
    virtual HRESULT get_Count(std::int32_t* count) = 0;
    virtual HRESULT New(ICustomMapMode** mode) = 0;
};

struct ICustomMapMode : IDispatch
{
    TV_INTERFACE_IID("{77711081-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT put_Caption(const QString& caption) = 0;
    virtual HRESULT put_Hint(const QString& hint) = 0;
    virtual HRESULT put_StatusHint(const QString& hint) = 0;
    virtual HRESULT put_ImageIndex(std::int32_t index) = 0;
    // The character code of the mode's shortcut key; 0 for none.
    virtual HRESULT put_ShortcutKey(std::int32_t key) = 0;
    virtual HRESULT put_CursorId(std::int32_t cursor) = 0;
    virtual HRESULT get_Identifier(QString* identifier) = 0;
    virtual HRESULT put_Identifier(const QString& identifier) = 0;
    // Removes the mode from its collection.
    virtual HRESULT Delete() = 0;
};

// ---------------------------------------------------------------------------
// Toolbars, actions and menus

struct IDocToolbars : IDispatch
{
    TV_INTERFACE_IID("{77705015-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT EndUpdate() = 0;
    virtual HRESULT BeginUpdate() = 0;
    virtual HRESULT get_Count(std::int32_t* count) = 0;
    virtual HRESULT get_Item(std::int32_t index, IDocToolbar** toolbar) = 0;
    virtual HRESULT Add(IDocToolbar** toolbar) = 0;
};

struct IDocToolbar : IDispatch
{
    TV_INTERFACE_IID("{77705017-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT Show() = 0;
    virtual HRESULT get_Placement(IToolbarPlacement** placement) = 0;
    virtual HRESULT get_Name(QString* name) = 0;
    virtual HRESULT put_Name(const QString& name) = 0;
    // A button that executes the named action.
    virtual HRESULT AddButton(std::int32_t position, std::int32_t style, const QString& actionName,
        const QString& caption, const QString& hint, std::int32_t imageIndex)
        = 0;
    virtual HRESULT DeleteButton(std::int32_t index) = 0;
    virtual HRESULT get_ButtonCount(std::int32_t* count) = 0;
};

// Where a toolbar docks: the name of the dock site (empty for the default
// one) and the row within it.
struct IToolbarPlacement : IDispatch
{
    TV_INTERFACE_IID("{77705019-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT put_DockSite(const QString& dockSite) = 0;
    virtual HRESULT put_Row(std::int32_t row) = 0;
};

struct IActions : IDispatch
{
    TV_INTERFACE_IID("{7770501A-170B-11D7-A13A-0050BF5A903A}")

    // Null when there is no action of that name.
    virtual HRESULT Find(const QString& name, IAction** action) = 0;
    virtual HRESULT Create(const QString& name, IAction** action) = 0;
};

// A host command, executed by the toolbar buttons and menu items bound to its
// name; its sinks (IActionEvents) are told when it runs.
struct IAction : IDispatch
{
    TV_INTERFACE_IID("{7770501C-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT get_Name(QString* name) = 0;
    virtual HRESULT get_Caption(QString* caption) = 0;
    virtual HRESULT put_Caption(const QString& caption) = 0;
    virtual HRESULT put_Hint(const QString& hint) = 0;
    virtual HRESULT put_Category(const QString& category) = 0;
    virtual HRESULT put_ImageIndex(std::int32_t index) = 0;
    // Ends the set-up of the action: from now on it shows in the host's
    // action lists.
    virtual HRESULT Publish() = 0;
    virtual HRESULT Subscribe(IUnknown* sink, std::int32_t* cookie) = 0;
    virtual HRESULT Unsubscribe(std::int32_t cookie) = 0;
};

struct IMenus : IDispatch
{
    TV_INTERFACE_IID("{77705021-170B-11D7-A13A-0050BF5A903A}")

    // The menu of that name; created when missing and create is set,
    // otherwise null when missing.
    virtual HRESULT get_Menu(const QString& name, bool create, IMenu** menu) = 0;
};

struct IMenu : IDispatch
{
    TV_INTERFACE_IID("{77705023-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT put_Caption(const QString& caption) = 0;
    virtual HRESULT get_Item(const QString& name, bool create, IMenuItem** item) = 0;
};

struct IMenuItem : IDispatch
{
    TV_INTERFACE_IID("{77705025-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT put_Caption(const QString& caption) = 0;
    // Binds the item to the action of that name.
    virtual HRESULT Bind(const QString& actionName) = 0;
};

// ---------------------------------------------------------------------------
// Layers and features

// What every layer of the tree answers; a layer is also a group
// (IGroupLayer) or a vector layer (IVectorLayer).
struct IMapLayer : IDispatch
{
    TV_INTERFACE_IID("{77711035-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT get_Visible(bool* visible) = 0;
    virtual HRESULT get_Identifier(std::int32_t* id) = 0;
};

struct IGroupLayer : IMapLayer
{
    TV_INTERFACE_IID("{77711039-170B-11D7-A13A-0050BF5A903A}")
    using Base = IMapLayer;

    virtual HRESULT get_Count(std::int32_t* count) = 0;
    virtual HRESULT get_Child(std::int32_t index, IMapLayer** layer) = 0;
    // Whether the group holds any layer, at any depth.
    virtual HRESULT get_HasLayers(bool* hasLayers) = 0;
};

struct IVectorLayer : IMapLayer
{
    TV_INTERFACE_IID("{7771103D-170B-11D7-A13A-0050BF5A903A}")
    using Base = IMapLayer;

    // The host's layer kind; 5 for a layer of typed network objects.
    virtual HRESULT get_Kind(std::int32_t* kind) = 0;
    // Whether the layer's features can be picked on the map.
    virtual HRESULT get_Selectable(bool* selectable) = 0;
    // The feature under a model point within a model distance; null for none.
    virtual HRESULT FeatureAtPoint(IPoint* point, double tolerance, IFeature** feature) = 0;
    // Every feature within a model distance of a point, as an array variant of
    // IFeature dispatch interfaces, nearest first.
    virtual HRESULT FeaturesNearPoint(IPoint* point, double tolerance, OleVariant* features) = 0;
    virtual HRESULT Select(IFeature* feature, bool selected) = 0;
};

struct IGraphicLayer : IVectorLayer
{
    TV_INTERFACE_IID("{7771104B-170B-11D7-A13A-0050BF5A903A}")
    using Base = IVectorLayer;

    virtual HRESULT get_Features(ILayerFeatures** features) = 0;
};

// A graphic layer of Geldarro's handled whole: what a walk over its
// features' objects does, without an object a feature. Not in other hosts'
// libraries; a plug-in asks the layer for it with QueryInterface and walks the
// features where a layer lacks it.
struct ILayerBulk : IDispatch
{
    TV_INTERFACE_IID("{3C9B7E21-5A64-4D0F-B8E2-71F4A6D0C953}")

    // Every feature of a kind from firstKind to lastKind gets the text and is
    // arranged with mode, as ILabel::put_Text and ILabel::Arrange of each do;
    // E_INVALIDARG for a mode Arrange refuses, before any text changes.
    // progress (null for none) is told the layer's features walked now and
    // then; a failure code it answers stops the walk, the features before it
    // written, and is answered.
    virtual HRESULT SetLabelTexts(
        std::int32_t firstKind, std::int32_t lastKind, const QString& text, std::int32_t mode, IProgressSink* progress)
        = 0;
    // Selects or unselects every feature of the layer.
    virtual HRESULT SelectAll(bool selected) = 0;
};

struct ILayerFeatures : IDispatch
{
    TV_INTERFACE_IID("{7771104D-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT get_Theme(ILayerTheme** theme) = 0;
    virtual HRESULT get_Count(std::int32_t* count) = 0;
    virtual HRESULT get_Item(std::int32_t index, ILayerFeature** feature) = 0;
};

// The subject of a layer ("Тепловые сети").
struct ILayerTheme : IDispatch
{
    TV_INTERFACE_IID("{7771104F-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT get_Name(QString* name) = 0;
    // What IMap::CreateLayer takes to give a new layer this theme.
    virtual HRESULT get_Key(std::int32_t* key) = 0;
};

struct ILayerThemes : IDispatch
{
    TV_INTERFACE_IID("{77711053-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT get_Count(std::int32_t* count) = 0;
    // DISP_E_BADINDEX outside 0 to the count less 1.
    virtual HRESULT get_Item(std::int32_t index, ILayerTheme** theme) = 0;
};

// A feature as its layer lists it; answers IFeature, and ILabel when it is a
// caption (object kinds 20 to 22).
struct ILayerFeature : IDispatch
{
    TV_INTERFACE_IID("{77711051-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT get_Kind(std::int32_t* kind) = 0;
};

struct ILabel : IDispatch
{
    TV_INTERFACE_IID("{77714087-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT put_Text(const QString& text) = 0;
    // Lays the caption out again for its text; 0 keeps its anchor.
    virtual HRESULT Arrange(std::int32_t mode) = 0;
};

struct IFeature : IDispatch
{
    TV_INTERFACE_IID("{77711085-170B-11D7-A13A-0050BF5A903A}")

    // The object-type code.
    virtual HRESULT get_Kind(std::int32_t* kind) = 0;
    virtual HRESULT get_Selected(bool* selected) = 0;
    virtual HRESULT Select(bool selected) = 0;
    // A vertex of the geometry, from 0.
    virtual HRESULT get_Point(std::int32_t index, IPoint** point) = 0;
    virtual HRESULT get_Attributes(IFeatureAttributes** attributes) = 0;
    // The feature's shape (IGeometry); null when it has none.
    virtual HRESULT get_Geometry(IDispatch** geometry) = 0;
};

struct IFeatureAttributes : IDispatch
{
    TV_INTERFACE_IID("{77711087-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT Get(const QString& name, OleVariant* value) = 0;
    virtual HRESULT Set(const QString& name, const OleVariant& value) = 0;
};

// ---------------------------------------------------------------------------
// The graph service: the connected graph of chosen object kinds around a point.

struct IGraphService : IDispatch
{
    TV_INTERFACE_IID("{777110A1-170B-11D7-A13A-0050BF5A903A}")

    // Empty for no filter.
    virtual HRESULT put_Filter(const QString& filter) = 0;
    // Which objects of a layer take part and as what: role 0 nodes, 1 edges,
    // 2 valves that cut the graph when closed, 3 valves passed through.
    virtual HRESULT AddEntry(IMapLayer* layer, std::int32_t role, IGraphEntry** entry) = 0;
    // Captions of a layer, attached to the graph items they label.
    virtual HRESULT AddLabelEntry(IMapLayer* layer, IGraphEntry** entry) = 0;
    // Whether the entries above limit the search (otherwise every kind counts).
    virtual HRESULT put_UseEntries(bool use) = 0;
    // Takes a found graph into the service's keeping.
    virtual HRESULT Accept(IGraph* graph, bool keep, std::int32_t flags) = 0;
    // The graph through the item under a point; null when none.
    virtual HRESULT GraphAtPoint(double x, double y, double tolerance, IGraph** graph) = 0;
    // The same, searching the nearest item within the tolerance.
    virtual HRESULT GraphNearPoint(double x, double y, double tolerance, IGraph** graph) = 0;
};

// A sink of Geldarro's long work, told how far the work has come. Not in
// other hosts' libraries, as IGraphBulk.
struct IProgressSink : IUnknown
{
    TV_INTERFACE_IID("{25D62DBD-6AD7-40AE-A33F-A5A9558CB4B0}")

    // done of total, total the same through one piece of work. A failure
    // code stops the work, which then fails with that code.
    virtual HRESULT Progress(std::int32_t done, std::int32_t total) = 0;
};

// Geldarro's graph service tells each search's progress to a sink; a plug-in
// asks for it with QueryInterface, as for IGraphBulk.
struct IGraphServiceProgress : IUnknown
{
    TV_INTERFACE_IID("{50787FCF-B4AD-4F1A-B944-61D870B36E9C}")

    // Null for none.
    virtual HRESULT put_ProgressSink(IProgressSink* sink) = 0;
};

// The largest magnitude of a coordinate a Geldarro map holds: a map file
// with one beyond it is refused, as the graph service's grid and the view's
// arithmetic stay exact only within it.
inline constexpr double MaxMapCoordinate = 1e15;

// How far from its feature Geldarro places a caption it makes (SetLabel of
// an index the feature has no caption of), in view units; the distance on the
// map is this at the view's scale (IMapContainer::ViewToModelDistance).
// Caption k of a point lies that distance from it in x and (1 + 2k) times it
// in y; of a line, (1 + k / 2) times it (k / 2 whole) from the middle of its
// length, across the segment there, even indexes on one side, odd on the other.
inline constexpr double CaptionOffsetViewUnits = 8;

// Where the features of a Geldarro graph lie, for a caller that needs no
// more of their geometry than that, as a check that every one lies within
// MaxMapCoordinate. Not in other hosts' libraries, as IGraphBulk; a plug-in
// asks the graph for it with QueryInterface.
struct IGraphBounds : IUnknown
{
    TV_INTERFACE_IID("{718E7806-6F86-49A8-ACCB-0C95BC8C83C6}")

    // The least and largest x and y of the vertices of the items' features,
    // their captions aside. S_FALSE, the numbers untouched, for a graph
    // without a vertex; infinities when a coordinate is no finite number.
    // It only reads: it may run on a thread of the caller's while neither
    // the map nor the graph changes.
    virtual HRESULT Bounds(double* left, double* bottom, double* right, double* top) = 0;
};

struct IGraphEntry : IDispatch
{
    TV_INTERFACE_IID("{777110A3-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT AddAttribute(const QString& name, const OleVariant& defaultValue) = 0;
    // An array variant of 32-bit object kinds.
    virtual HRESULT put_Kinds(const OleVariant& kinds) = 0;
    virtual HRESULT ClearCondition() = 0;
};

struct IGraph : IDispatch
{
    TV_INTERFACE_IID("{777110A5-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT ResetTags() = 0;
    virtual HRESULT get_ItemCount(std::int32_t* count) = 0;
    virtual HRESULT get_Item(std::int32_t index, IGraphItem** item) = 0;
    virtual HRESULT get_EdgeCount(std::int32_t* count) = 0;
    virtual HRESULT get_Edge(std::int32_t index, IGraphEdge** edge) = 0;
    virtual HRESULT get_NodeCount(std::int32_t* count) = 0;
    virtual HRESULT get_Node(std::int32_t index, IGraphNode** node) = 0;
};

// The graph of Geldarro's graph service handed over whole: what the items
// and their features give one call at a time, without an object an item. Not
// in other hosts' libraries; a plug-in asks for it with QueryInterface and
// falls back to the items where a graph lacks it. Items are numbered nodes
// first (0 to the node count less 1), then edges; parts as the item's
// features. Its methods and their order never change under one IID: a
// plug-in and a Geldarro built apart would call each other's wrong slots.
// A method added takes a new IID, and either side, meeting the other's
// older one, falls back to the items.
struct IGraphBulk : IDispatch
{
    // {6A0E5C12-3B7D-4F2A-9C41-8E2D7B1F0A35} named an earlier, shorter set.
    TV_INTERFACE_IID("{73DF7590-B89D-4394-8A7F-733B6960B2B6}")

    // The nodes of each edge into arrays of count, which must be the edge
    // count: E_INVALIDARG otherwise, the arrays untouched.
    virtual HRESULT EdgeEnds(std::int32_t count, std::int32_t* first, std::int32_t* second) = 0;
    virtual HRESULT PartCount(std::int32_t item, std::int32_t* count) = 0;
    virtual HRESULT PartKind(std::int32_t item, std::int32_t part, std::int32_t* kind) = 0;
    // As IGraphFeature::AttributeValue with useDefault.
    virtual HRESULT PartValue(std::int32_t item, std::int32_t part, const QString& name, OleVariant* value) = 0;
    // PartValue as a number without a variant: S_OK with the value when it is
    // a finite number, or missing and the default is one; S_FALSE, number
    // untouched, for any other value, which PartValue then gives.
    virtual HRESULT PartNumber(std::int32_t item, std::int32_t part, const QString& name, double* number) = 0;
    // PartNumber for count names of one part at once, count at most 32:
    // bit k of *given is set when names[k] gives S_OK there, with its number
    // in numbers[k]; the other numbers are untouched. S_OK when every bit is
    // set, S_FALSE when some are not; DISP_E_BADINDEX for a part outside the
    // graph, DISP_E_UNKNOWNNAME when the part's entry lacks a name,
    // E_INVALIDARG for a count outside 0 to 32.
    virtual HRESULT PartNumbers(std::int32_t item, std::int32_t part, const QString* names, std::int32_t count,
        double* numbers, std::uint32_t* given)
        = 0;
    // PartValue as a text without a variant: S_OK when it is a text, or
    // missing and the default is one; S_FALSE, text untouched, otherwise.
    virtual HRESULT PartText(std::int32_t item, std::int32_t part, const QString& name, QString* text) = 0;
    // PartText's text as the map keeps it, in UTF-8, without a conversion:
    // S_OK with bytes and size when it is a text whose bytes PartText's
    // would give again in UTF-8, or missing and the default is an empty
    // text; S_FALSE, bytes and size untouched, otherwise. The bytes are the
    // map's own, valid until the map changes: a caller copies them at once.
    virtual HRESULT PartTextUtf8(
        std::int32_t item, std::int32_t part, const QString& name, const char** bytes, std::int32_t* size)
        = 0;
    virtual HRESULT SelectPart(std::int32_t item, std::int32_t part, bool selected) = 0;
    // Selects or unselects every feature of count items from first.
    virtual HRESULT SelectItems(std::int32_t first, std::int32_t count, bool selected) = 0;
    virtual HRESULT SetItemTag(std::int32_t item, const OleVariant& tag) = 0;
    // SetItemTag with an integer, without a variant: a build tags every item.
    virtual HRESULT SetItemIntegerTag(std::int32_t item, std::int32_t tag) = 0;
    virtual HRESULT SetItemLabel(std::int32_t item, const QString& text, std::int32_t index) = 0;
    // SetItemLabel for count captions in turn, their texts in UTF-8: caption
    // indexes[k] of item items[k] gets bytes from ends[k - 1] (0 for the
    // first) to ends[k]. Stops at the first that fails, with its code, the
    // captions before it written; E_INVALIDARG also for ends that go back
    // and a text that is no valid UTF-8.
    virtual HRESULT SetItemLabelsUtf8(std::int32_t count, const std::int32_t* items, const std::int32_t* indexes,
        const char* bytes, const std::uint32_t* ends)
        = 0;
    // A reader of the numbers and texts that queries (count of them, each of
    // another kind) ask of the items' features, for a caller that reads them
    // all, in blocks and on several threads. E_INVALIDARG for a count below
    // 0, a kind asked for twice or a query of more than
    // GraphPartQuery::MaxNumbers numbers.
    virtual HRESULT PartsReader(const GraphPartQuery* queries, std::int32_t count, IGraphPartsReader** reader) = 0;
};

// What IGraphPartsReader reads of each feature of one kind: the numbers of
// numberNames as PartNumber gives them, and the text of textName (none when
// null) as PartTextUtf8 does.
struct GraphPartQuery
{
    static constexpr std::int32_t MaxNumbers = 16;

    std::int32_t kind = 0;
    const QString* numberNames = nullptr;
    std::int32_t numberCount = 0;
    const QString* textName = nullptr;
};

// Where IGraphPartsReader::Read writes a block of items, in arrays the
// caller gives: partRoom parts at most, whose numbers lie numberStride
// apart (at least the largest numberCount of the queries).
struct GraphPartsBlock
{
    // The bit of given that tells the text is given.
    static constexpr std::uint32_t TextGiven = 0x80000000u;

    std::int32_t partRoom = 0;
    std::int32_t numberStride = 0;
    // By item of the block: how many of its features follow in the part arrays.
    std::int32_t* featureCounts = nullptr;
    // By part.
    std::int32_t* kinds = nullptr;
    // Bit k when number k of the kind's query is given there (PartNumber's
    // S_OK), TextGiven when its text is (PartTextUtf8's S_OK); none for a
    // kind no query names.
    std::uint32_t* given = nullptr;
    double* numbers = nullptr;
    const char** texts = nullptr;
    std::int32_t* textSizes = nullptr;
};

// Reads what IGraphBulk::PartsReader's queries ask of the features of the
// graph's items: an item's features are its parts before its captions (kinds
// 20 to 22), which the reader leaves out. Read may run on several threads
// at once, and beside calls that only set tags, while neither the map nor
// the graph changes otherwise; the texts it hands out are the map's own, as
// PartTextUtf8's.
struct IGraphPartsReader : IDispatch
{
    TV_INTERFACE_IID("{3C5B8E21-7D4A-4B6F-A2E9-5F1C0D8B7A64}")

    // Reads items first to first + count - 1 in turn into block, as many as
    // its part room holds whole: *read of them. DISP_E_BADINDEX for items
    // outside the graph, E_INVALIDARG for a block whose stride is short.
    virtual HRESULT Read(std::int32_t first, std::int32_t count, GraphPartsBlock* block, std::int32_t* read) = 0;
};

// Who keeps places in the map's texts (IGraphTextLoan) instead of copies of
// them: told once, on the thread that changes the map, before the lent texts
// may change or go (the map closes); it copies what it keeps while the bytes
// still stand, and the loan has ended when it returns.
struct IGraphTextBorrower
{
    virtual void TextsEnding() = 0;

protected:
    ~IGraphTextBorrower() = default;
};

// The map's texts lent to a borrower (IGraphTexts::LendTexts): the bytes that
// PartTextUtf8 and IGraphPartsReader hand out lie from TextBase on, and a
// place there, as an offset from it, keeps its bytes until the borrower is
// told, though TextBase moves as the map adds texts. The map writes no lent
// text over meanwhile: a text rewritten takes new bytes. The loan ends with
// the borrower's last reference to it.
struct IGraphTextLoan : IUnknown
{
    TV_INTERFACE_IID("{2B19166D-7C42-4759-8B83-D552D3615D82}")

    // Where the texts begin now; null once the borrower was told.
    virtual const char* TextBase() = 0;
    // How many bytes from TextBase the loan covers now.
    virtual std::uint64_t TextSize() = 0;
};

// A graph of Geldarro's that lends its map's texts; a plug-in asks for it
// with QueryInterface and copies the texts where a graph lacks it.
struct IGraphTexts : IUnknown
{
    TV_INTERFACE_IID("{9C58AEC0-C7BF-49FE-B950-D2A927115EF2}")

    // Lends the texts to borrower, which must outlive its references to
    // *loan. E_POINTER for a null argument.
    virtual HRESULT LendTexts(IGraphTextBorrower* borrower, IGraphTextLoan** loan) = 0;
};

// A graph of Geldarro's that a caller which will write nothing but its
// items' captions from some point on may tell so: it then lets go of all it
// keeps of the items' parts and ends (at a million nodes some twenty
// megabytes, which would otherwise stay beside the caption rows the labels
// add to the map). A plug-in asks for it with QueryInterface and does without
// where a graph lacks it.
struct IGraphLabelsOnly : IUnknown
{
    TV_INTERFACE_IID("{AD04F68A-86A0-4D1A-955D-0B3A38AF7FB0}")

    // From now on the graph keeps its items' counts, tags and flags and what
    // their captions need: SetItemLabel and SetItemLabelsUtf8 write as
    // before. Whatever reads an item's parts, ends or places (IGraphBulk's
    // Part* calls, EdgeEnds, SelectPart, SelectItems, PartsReader and its
    // readers, IGraphBounds, the item objects of IGraph, those handed out
    // before too) fails with E_FAIL. E_OUTOFMEMORY, the graph as it was, when
    // there is no room for the captions' owners; S_OK again once done.
    virtual HRESULT KeepOnlyLabels() = 0;
};

struct IGraphItem : IDispatch
{
    TV_INTERFACE_IID("{777110A7-170B-11D7-A13A-0050BF5A903A}")

    // A value the caller attaches to the item (the plug-in's node or rib).
    virtual HRESULT get_Tag(OleVariant* tag) = 0;
    virtual HRESULT put_Tag(const OleVariant& tag) = 0;
    virtual HRESULT get_FeatureCount(std::int32_t* count) = 0;
    virtual HRESULT get_Feature(std::int32_t index, IGraphFeature** feature) = 0;
    // Sets caption number index of the item.
    virtual HRESULT SetLabel(const QString& text, std::int32_t index) = 0;
    virtual HRESULT put_Flagged(bool flagged) = 0;
    virtual HRESULT Select(bool selected) = 0;
};

struct IGraphNode : IGraphItem
{
    TV_INTERFACE_IID("{777110A9-170B-11D7-A13A-0050BF5A903A}")
    using Base = IGraphItem;
};

struct IGraphEdge : IGraphItem
{
    TV_INTERFACE_IID("{777110AB-170B-11D7-A13A-0050BF5A903A}")
    using Base = IGraphItem;

    virtual HRESULT get_FirstNode(IGraphNode** node) = 0;
    virtual HRESULT get_SecondNode(IGraphNode** node) = 0;
};

// A feature as one part of a graph item, with the attributes its entry asked for.
struct IGraphFeature : IDispatch
{
    TV_INTERFACE_IID("{777110AD-170B-11D7-A13A-0050BF5A903A}")

    // With useDefault the entry's default answers for a missing attribute.
    virtual HRESULT AttributeValue(const QString& name, bool useDefault, OleVariant* value) = 0;
    virtual HRESULT get_Feature(IFeature** feature) = 0;
    virtual HRESULT get_Kind(std::int32_t* kind) = 0;
    virtual HRESULT get_Layer(IVectorLayer** layer) = 0;
    virtual HRESULT Select(bool selected) = 0;
};

// A point in model coordinates (the host's class "Geldarro.ModelPoint").
struct IPoint : IDispatch
{
    TV_INTERFACE_IID("{77704007-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT get_X(double* x) = 0;
    virtual HRESULT put_X(double x) = 0;
    virtual HRESULT get_Y(double* y) = 0;
    virtual HRESULT put_Y(double y) = 0;
};

// The shape of a feature as it was when asked for: a point, or a line
// through its vertices.
struct IGeometry : IDispatch
{
    TV_INTERFACE_IID("{77704011-170B-11D7-A13A-0050BF5A903A}")

    // 1 a point, 2 a line.
    virtual HRESULT get_Type(std::int32_t* type) = 0;
    virtual HRESULT get_PointCount(std::int32_t* count) = 0;
    // DISP_E_BADINDEX outside 0 to the count less 1.
    virtual HRESULT get_Point(std::int32_t index, IPoint** point) = 0;
};

// ---------------------------------------------------------------------------
// Event interfaces, implemented by subscribers. The host tells every sink in
// turn; a failure of one sink does not keep the event from the others.

struct IApplicationEvents : IDispatch
{
    TV_INTERFACE_IID("{7771108F-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT Startup() = 0;
    virtual HRESULT Shutdown() = 0;
    virtual HRESULT KeyDown(std::int32_t key, std::int32_t shift, bool* handled) = 0;
    virtual HRESULT Idle() = 0;
    virtual HRESULT ActiveWindowChange(IDispatch* window) = 0;
    virtual HRESULT KeyUp(std::int32_t key, std::int32_t shift, bool* handled) = 0;
    virtual HRESULT BeforeQuit() = 0;
    virtual HRESULT WindowsChange() = 0;
    virtual HRESULT ShortCut(std::int32_t key, std::int32_t shift, bool* handled) = 0;
    virtual HRESULT ToolbarsChange() = 0;
    virtual HRESULT ActiveProjectChange(IProject* project) = 0;
    virtual HRESULT ProjectNew(IProject* project) = 0;
    virtual HRESULT ProjectOpen(IProject* project) = 0;
    // Told before the project's items are gone: its maps have closed.
    virtual HRESULT ProjectClose(IProject* project) = 0;
};

struct IProjectEvents : IDispatch
{
    TV_INTERFACE_IID("{77711015-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT BeforeSave() = 0;
    virtual HRESULT AfterSave() = 0;
    virtual HRESULT ProjectActivate() = 0;
    virtual HRESULT ProjectDeactivate() = 0;
    virtual HRESULT ItemRename(IDispatch* item, const QString& oldName, const QString& newName, bool* cancel) = 0;
    virtual HRESULT ItemAdd(IDispatch* item) = 0;
    // The item (an IProjectMap for a map) has opened: its window is already
    // the active map window.
    virtual HRESULT OpenItem(IDispatch* item) = 0;
    // The item is closing: its window is still the active map window.
    virtual HRESULT CloseItem(IDispatch* item) = 0;
};

struct IMapEvents : IDispatch
{
    TV_INTERFACE_IID("{7771101F-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT Activate() = 0;
    virtual HRESULT Deactivate() = 0;
    virtual HRESULT AfterRefresh() = 0;
    virtual HRESULT MouseDown(std::int32_t button, std::int32_t shift, std::int32_t x, std::int32_t y) = 0;
    virtual HRESULT MouseMove(std::int32_t button, std::int32_t shift, std::int32_t x, std::int32_t y) = 0;
    virtual HRESULT MouseUp(std::int32_t button, std::int32_t shift, std::int32_t x, std::int32_t y) = 0;
    virtual HRESULT KeyDown(std::int32_t key) = 0;
    virtual HRESULT KeyUp(std::int32_t key) = 0;
    virtual HRESULT MouseWheel(std::int32_t shift, std::int32_t delta, std::int32_t x, std::int32_t y, bool* handled)
        = 0;
    virtual HRESULT LayerAdd(IDispatch* layer) = 0;
    virtual HRESULT LayerDelete(IDispatch* layer) = 0;
    virtual HRESULT SelectionChange() = 0;
    virtual HRESULT ExtentChange() = 0;
    virtual HRESULT ModesChange() = 0;
    virtual HRESULT ModeMouseMove(IDispatch* mode, IDispatch* view, std::int32_t shift, std::int32_t x, std::int32_t y,
        double modelX, double modelY)
        = 0;
    // A click of a map mode: the mode, the view clicked in, the button, the
    // shift state, the device point and the model point.
    virtual HRESULT ModeMouseDown(IDispatch* mode, IDispatch* view, std::int32_t button, std::int32_t shift,
        std::int32_t x, std::int32_t y, double modelX, double modelY)
        = 0;
    virtual HRESULT ModeMouseUp(IDispatch* mode, IDispatch* view, std::int32_t button, std::int32_t shift,
        std::int32_t x, std::int32_t y, double modelX, double modelY)
        = 0;
    virtual HRESULT ModeKeyDown(IDispatch* mode, std::int32_t key) = 0;
    virtual HRESULT ModeActivate(IDispatch* mode) = 0;
    virtual HRESULT ModeDeactivate(IDispatch* mode) = 0;
    virtual HRESULT FeatureChange(IDispatch* layer, IDispatch* feature, std::int32_t change) = 0;
    virtual HRESULT BeforeClose() = 0;
    virtual HRESULT AfterPaint() = 0;
};

struct IActionEvents : IDispatch
{
    TV_INTERFACE_IID("{7770501E-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT Execute(IAction* action) = 0;
    // Asked before the action shows, so that a subscriber may change its state.
    virtual HRESULT Update(IAction* action) = 0;
};
