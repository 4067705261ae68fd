#pragma once

// The map as a layered composition: each graphic layer of a GeoJSON map
// (Map, host/core) becomes a composition layer that draws the map's columns,
// only the rows in view, with its selection highlighted; a group of the map
// becomes a folder; the captions of every shown layer are drawn by one label
// layer above them all, so that LabelPlacer keeps them clear of each other
// and of every symbol whatever layer holds it. The classes are registered
// with the library's layer registry, as the embedding application registers
// its layer classes, so that a composition document naming them reads back.
//
// Section of a map layer in a composition document, after the keys of every
// layer (sx/compositions/CompositionLayers.h):
//
//   "MapLayerId"  Integer  -1   the map layer's id (MapLayer::id)
//
// The label layer adds no key. The composition appends to its content the
// view it was last seen in:
//
//   "ViewCenter"  2-D point      the flat point at the middle of the view
//   "ViewScale"   float     0    pixels per map unit; 0 for none

#include "sx/compositions/ContVecs.h"
#include "sx/compositions/FolderLayers.h"
#include "sx/compositions/LayeredContainers.h"

#include "host/app/LabelPlacer.h"
#include "host/app/MapPainting.h"
#include "host/core/HostObject.h"
#include "host/map/FeatureStore.h"

#include <QImage>
#include <QRectF>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

class Map;
class MapLayer;
class TGeoJsonLayer;

// The journal of a map's edits: the composition's owner, so that every
// layer of it records there. Change reports are not kept: they go on to
// OnChanged.
class TMapJournalOwner : public TCompositionJournalOwner
{
public:
    void CompositionObjectChanged(TUnknownObject*, TCompositionChanges flags) override
    {
        if (OnChanged) {
            OnChanged(flags);
        }
    }
    std::function<void(TCompositionChanges)> OnChanged;
};

// The composition of one map; its layers find their map through it.
class TMapComposition : public TGeoComposition
{
    Q_OBJECT
public:
    explicit TMapComposition(Map* map, QObject* owner = nullptr);
    ~TMapComposition() override;

    Map* map() const { return m_map; }
    // Replaces the active page's layers by the map's tree: the label layer
    // first (drawn last, over everything), then the map's layers top down,
    // groups as folders. A map layer hidden in the map is hidden here.
    void BuildFromMap();

    // The map layers of the active page, each with the map layer it draws,
    // in the order the page draws them (the bottom one first).
    QList<const MapLayer*> ShownMapLayers(const TCoordinateTransformator* transformator) const;
    // Adds, at the top, the map's graphic layers that no layer draws (a
    // document read from before they were made).
    void AddMissingMapLayers();

    // The view the composition was last seen in; ViewScale 0 for none.
    TFlatPoint ViewCenter {0, 0};
    double ViewScale = 0;
    // Whether the window showed its layer panel beside the view.
    bool LayerPanelShown = true;

    void SaveContent(TPropertyStream& Stream) override;
    // The composition's keys, then the kept view and the layer panel's
    // state (written only when hidden). A document the library
    // refuses, or a view no view can show (ECompositionError "Недопустимый
    // вид карты ..."), leaves no view, bookmarks, standard scales or scale
    // limits of it; the layers are the caller's to build from the map.
    void LoadContent(TPropertyStream& Stream) override;
    // The view's complete picture, scaled: a map of millions of features is
    // not drawn again for the preview its view document keeps.
    bool DrawViewPicture(QPainter& painter, const QRectF& target) override;
    // Where DrawViewPicture finds the view's last complete picture: the view
    // says, so that the composition needs nothing of the widget.
    void setViewPicture(std::function<QImage()> source) { m_viewPicture = std::move(source); }

    // The journal every edit of the map's features records in.
    TUndoJournal& journal() { return m_journalOwner.Journal; }
    // The layer that draws the map layer; null for none.
    TGeoJsonLayer* layerFor(const MapLayer* mapLayer) const;

Q_SIGNALS:
    // Whatever changed the composition, its layers' visibility and order
    // included: the user, a script, undo or redo. Emitted when the change
    // is complete (at the end of an edit), with what it was.
    void compositionChanged(TCompositionChanges flags);

private:
    void loadView(TPropertyStream& Stream);
    void forgetDocument();

    Map* m_map;
    TMapJournalOwner m_journalOwner;
    std::function<QImage()> m_viewPicture;
};

// A feature of a map layer as the vector view sees it: the row it stands
// for. The layer makes one for a row when the view first asks and keeps it;
// a line drawn but not yet in the map holds its positions instead.
class TMapFeatureFigure : public TFigure
{
public:
    TMapFeatureFigure(TGeoJsonLayer* layer, FeatureStore::Row row);

    TGeoJsonLayer* layer() const { return m_layer; }
    FeatureStore::Row row() const { return m_row; }
    // A drawn line's positions until the layer takes it.
    QList<QPointF> drawnPoints;

    TFigure* CreateInstance(IFigureEvents* owner) const override;
    QString GetCaption() const override;
    TModelRect GetBounds() const override;
    double Distance(const TModelPoint& point, double insideValue) const override;
    int GetAdjustPointCount() const override;
    TAdjustPoint GetAdjustPoint(int index) const override;

private:
    friend class TGeoJsonLayer;
    QList<QPointF> positions() const;
    // The store that holds the row; null for a line still being drawn.
    const FeatureStore* rowStore() const;

    TGeoJsonLayer* m_layer;
    FeatureStore::Row m_row;
};

// Draws new pipes: a polyline from the press, a left click a vertex, the
// right button or Enter ends it. An end that falls near a point feature of
// the layer is put on that point, so that the pipe joins the network there.
class TGeoJsonDrawTool : public TVectorLayerTool
{
public:
    using TVectorLayerTool::TVectorLayerTool;

    void GetGroup(int group, QString& name, int& itemCount, int& imageIndex) override;
    void GetItem(int group, int item, QString& name, int& imageIndex) override;
    TFigure* DrawFigure(TVectorContainer* view, int group, TFigure* prepared, int item) override;
};

// Draws one graphic layer of the map, and is the vector layer the map is
// edited through: its figures are the layer's features (TMapFeatureFigure).
//
// Edits keep the network joined: a point feature that moves takes with it
// the ends of the lines of the layer that lay on it (within JoinTolerance,
// as the graph service joins them), unless those lines move themselves.
// Every edit records into the composition's journal, so that undo puts back
// the very positions and rows, and counts as a change of the map.
class TGeoJsonLayer : public TVectorLayer
{
    TV_COMPOSITION_LAYER_CLASS(TGeoJsonLayer, TVectorLayer)
public:
    static QString StaticClassName() { return QStringLiteral("TGeoJsonLayer"); }
    static QUuid StaticClassID() { return QUuid(QStringLiteral("{C4E2B9A7-5F1D-4B8E-9A3C-6D2E7F0B1A43}")); }

    TGeoJsonLayer(TCompositionPage* Page, TFolderLayer* Parent);
    ~TGeoJsonLayer() override;

    // The map layer drawn; null until bound, or once its map has gone.
    MapLayer* mapLayer() const;
    // Binds the layer to the map layer, taking its name as the caption.
    void setMapLayer(MapLayer* layer);
    std::int32_t mapLayerId() const { return m_mapLayerId; }

    // The bounds of the layer's features, kept until the map changes.
    TModelRect GetExtent() const override;
    // Lines first, then symbols, resuming where the last call stopped. The
    // rows in view are found once a drawing, at its first call, and kept in
    // the drawing's data with the pass and the next row.
    void Draw(QPainter& Canvas, TCoordinateTransformator& Transformator, TDrawPhase DrawPhase,
        std::uint32_t TimeOverTick, bool FlagA, bool FlagB, std::unique_ptr<TUpdateData>& UpdateData,
        bool& Finished) override;
    void SaveToStream(TPropertyStream& Stream) override;
    // Binds to the map layer of the stored id in the composition's map; stays unbound when the map has none.
    // ECompositionLayerError, aborting the whole load, when the id names a group of the map.
    void LoadFromStream(TPropertyStream& Stream, std::uint8_t& LoadAction) override;

    // How near a line's end lies to a point for the two to be joined.
    static constexpr double JoinTolerance = 0.01;
    // The object kind of a drawn line, and the attributes it starts with.
    static constexpr std::int32_t DrawnLineKind = 36;

    // The figure of a row of the layer, made when first asked for.
    TMapFeatureFigure* figureOf(FeatureStore::Row row);
    // The journal edits record in; null outside a map composition.
    TUndoJournal* journal();
    // The edits, each recorded for undo. Moves every position of the rows
    // through the convertor, with the line ends joined to moved points.
    void transformRows(std::span<const FeatureStore::Row> rows, ICoordinateConvertor* convertor);
    // Moves one position of a row (a point feature: its ends joined to it too).
    void moveVertex(FeatureStore::Row row, int index, const QPointF& to);
    // A new line feature of DrawnLineKind through the positions, with the
    // attributes a pipe starts with; its row.
    FeatureStore::Row addLine(const QList<QPointF>& points);
    // Takes the rows and their captions out of the layer.
    void deleteRows(std::span<const FeatureStore::Row> rows);
    // The point feature of the layer within tolerance of point; NoRow for none.
    FeatureStore::Row pointFeatureNear(const QPointF& point, double tolerance) const;

    // TVectorLayer
    double GetTolerance() override;
    int GetFigureTypeCode(TFigure* figure) override;
    void CollectFiguresInRect(const TModelRect& rect, TFigurePack& figures) override;
    void GetAdjustPoints(TFigure* figure, TAdjustPointDynArray& points, TCoordinateTransformator* t) override;
    int GetAdjustPointCount(TFigure* figure) override;
    int GetAdjustPointCursor(TFigure* figure, int index, bool dragging) override;
    void GetAdjustPoint(TFigure* figure, int index, TCoordinateTransformator* t, TAdjustPoint& point) override;
    bool IsAdjustPointSnappable(TFigure* figure, int index, TCoordinateTransformator* t) override;
    void MoveAdjustPoint(TFigure* figure, int index, const TModelPoint& oldPos, const TModelPoint& newPos, int stage,
        QPainter* canvas, TCoordinateTransformator* t) override;
    void DeleteAdjustPoints(TFigure* figure, const TIntegerPack& indexes) override;
    void TransformFigures(const TFigurePack& figures, ICoordinateConvertor* convertor) override;
    void SetSelection(const TFigurePack* figures, bool& redraw) override;
    void GetSelection(TFigurePack& figures) override;
    bool CheckFigure(TFigure* figure) override;
    void FigureEdited(TFigure* figure, int index) override;
    void FiguresEdited(const TFigurePack& figures) override;
    int GetNodeCount(TFigure* figure) override;
    void GetNode(TFigure* figure, int index, TModelPoint& point) override;
    int GetSegmentCount(TFigure* figure) override;
    void GetSegment(TFigure* figure, int index, TDoubleSegment& segment) override;
    int GetCircleCount(TFigure* figure) override;
    void GetCircle(TFigure* figure, int index, TDoubleCircle& circle) override;
    bool IsLinked() override;
    TShapeFigure* GetShapeFigure(TFigure* figure, bool& owned) override;
    TFigure* FindFigureAt(const TModelPoint& point, double tolerance, bool filtered) override;
    bool CanEdit(int kind) override;
    void AddFigure(TFigure* figure) override;
    TVectorLayerTool* DrawingTool() override { return &m_tool; }

private:
    // The row of a figure of this layer; NoRow for any other.
    FeatureStore::Row rowOf(TFigure* figure) const;

    TGeoJsonDrawTool m_tool {this};
    // Kept while the layer lives: the view and the journal's selection may name them.
    std::unordered_map<FeatureStore::Row, std::unique_ptr<TMapFeatureFigure>> m_figures;
    ComPtr<MapLayer> m_mapLayer;
    std::int32_t m_mapLayerId = -1;
    mutable TModelRect m_extent = EmptyModelRect;
    mutable std::uint64_t m_extentRevision = ~std::uint64_t(0);
    mutable std::size_t m_extentRows = 0;
    // The data of the last finished drawing, whose memory the next one takes.
    std::unique_ptr<TUpdateData> m_spareData;
};

// Every caption of a map's shown layers in the order they take their
// places, with the model point each is tested for room at
// (MapPainting::labelAnchor).
struct KeptLabelOrder
{
    MapPainting::LabelQueue labels;
    std::vector<QPointF> anchors;
    // Each label's size once a drawing measured it (none before): captions
    // are of a fixed size on the screen, at every scale. Kept while no
    // caption's text changes (the store's revision they were measured at):
    // the order and the places outlast the texts a calculation writes.
    std::vector<QSizeF> sizes;
    std::uint64_t sizesRevision = 0;
};

// What a drawing of the labels keeps between its calls (GeoJsonLayers.cpp).
class TMapLabelsDrawDataBase : public TUpdateData
{
};

// The order of the labels while it is being made (GeoJsonLayers.cpp).
class TMapLabelsOrderMaking
{
public:
    virtual ~TMapLabelsOrderMaking() = default;
};

// Draws the captions of every shown map layer of its composition as labels.
class TMapLabelsLayer : public TCompositionLayer
{
    TV_COMPOSITION_LAYER_CLASS(TMapLabelsLayer, TCompositionLayer)
public:
    static QString StaticClassName() { return QStringLiteral("TMapLabelsLayer"); }
    static QUuid StaticClassID() { return QUuid(QStringLiteral("{7A3F0D62-1C9B-4E5A-8B7D-2F4C6E9A0B15}")); }

    TMapLabelsLayer(TCompositionPage* Page, TFolderLayer* Parent);
    ~TMapLabelsLayer() override;

    // The captions in view are gathered and ordered, then placed and drawn
    // in turn, each call going on until the deadline; the drawing's data
    // keeps the placer and where the work stopped. Where the order kept
    // has to be made first, a view's drawing ends its step there (a call
    // with the same deadline does nothing), so that the view shows the map
    // beneath the labels before the order is made in the steps after.
    void Draw(QPainter& Canvas, TCoordinateTransformator& Transformator, TDrawPhase DrawPhase,
        std::uint32_t TimeOverTick, bool FlagA, bool FlagB, std::unique_ptr<TUpdateData>& UpdateData,
        bool& Finished) override;

    // The labels the last drawing placed, in device pixels of that drawing.
    const std::vector<MapPainting::PlacedLabel>& placedLabels() const { return m_placed; }
    // Captions in view the last drawing left out for want of room.
    int droppedLabels() const { return m_dropped; }

    // Where as many captions are in view as this, they take the order kept
    // for every caption of the shown layers instead of being sorted anew.
    static constexpr std::size_t KeptOrderLabels = 65536;
    // Another count for that (tests draw small maps either way).
    void setKeptOrderLabels(std::size_t count) { m_keptOrderLabels = count; }
    // Whether the last drawing took its captions' order from the order kept
    // before it, made by an earlier drawing.
    bool orderWasKept() const { return m_orderWasKept; }
    // Whether the order kept is made (for the map as it was then).
    bool hasOrder() const { return m_order != nullptr; }
    // Whether an order is being made, and how many were begun: a drawing
    // begun anew goes on with the making an earlier one left.
    bool isMakingOrder() const { return m_making != nullptr; }
    int ordersBegun() const { return m_ordersBegun; }

private:
    // After the gathering: the captions in view are listed and sorted, or
    // taken from the kept order, made first when there is none.
    void startOrdering(TMapLabelsDrawDataBase& data, const FeatureStore& store);
    // Goes on with the order being made until the deadline; true once it
    // is the order kept.
    bool makeOrder(const MapPainting& painting, const FeatureStore& store, std::uint32_t TimeOverTick);

    std::vector<MapPainting::PlacedLabel> m_placed;
    int m_dropped = 0;
    // Every caption of the shown layers in the order they take their places
    // (MapPainting::orderLabels), made by a drawing with most of them in view
    // and kept until the map, but for its captions' texts, or the shown
    // layers change: a wheel step at the whole map of a million nodes
    // sorted two million captions every time, and so did the first drawing
    // after each calculation.
    // Shared with the drawings that filter it, which a new order must not pull it from under.
    std::shared_ptr<KeptLabelOrder> m_order;
    std::uint64_t m_orderRevision = 0;
    qsizetype m_orderStoreSize = -1;
    QList<const MapLayer*> m_orderShown;
    bool m_orderWasKept = false;
    std::size_t m_keptOrderLabels = KeptOrderLabels;
    // The order being made: the layer's, not a drawing's, which a click's
    // selection or a wheel step begins anew while it is made.
    std::unique_ptr<TMapLabelsOrderMaking> m_making;
    int m_ordersBegun = 0;
    // The data of the last finished drawing, whose memory the next one takes.
    std::unique_ptr<TUpdateData> m_spareData;
};

// The painting of map through the transformator over area: its own origin
// and scale where model and flat coordinates are one (a layer without
// projection or placement), else the origin and scale it shows about the
// middle of its paint rectangle.
MapPainting PaintingThrough(const Map& map, TCoordinateTransformator& transformator, const QRectF& area);
// The transformator's paint rectangle.
QRectF DevicePaintRect(const TCoordinateTransformator& transformator);

// Runs the library's load steps (loadLibraryUnits: the projections a layer
// names among them); registers the folder, the map layer and the label layer
// with the layer registry, and the property-stream formats documents are kept in (once;
// later calls do nothing); gives the file manager the raster type ".rst"
// with the pictures the rasters read (found again by later calls, made
// anew for a file manager made anew).
void RegisterGeoJsonLayerClasses();
