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

#include "sx/compositions/FolderLayers.h"
#include "sx/compositions/LayeredContainers.h"

#include "host/app/LabelPlacer.h"
#include "host/app/MapPainting.h"
#include "host/core/HostObject.h"

#include <QRectF>

#include <cstdint>
#include <vector>

class Map;
class MapLayer;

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

    void SaveContent(TPropertyStream& Stream) override;
    void LoadContent(TPropertyStream& Stream) override;

private:
    Map* m_map;
};

// Draws one graphic layer of the map.
class TGeoJsonLayer : public TCompositionLayer
{
    TV_COMPOSITION_LAYER_CLASS(TGeoJsonLayer, TCompositionLayer)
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
    void LoadFromStream(TPropertyStream& Stream, std::uint8_t& LoadAction) override;

private:
    ComPtr<MapLayer> m_mapLayer;
    std::int32_t m_mapLayerId = -1;
    mutable TModelRect m_extent = EmptyModelRect;
    mutable std::uint64_t m_extentRevision = ~std::uint64_t(0);
    mutable std::size_t m_extentRows = 0;
};

// Draws the captions of every shown map layer of its composition as labels.
class TMapLabelsLayer : public TCompositionLayer
{
    TV_COMPOSITION_LAYER_CLASS(TMapLabelsLayer, TCompositionLayer)
public:
    static QString StaticClassName() { return QStringLiteral("TMapLabelsLayer"); }
    static QUuid StaticClassID() { return QUuid(QStringLiteral("{7A3F0D62-1C9B-4E5A-8B7D-2F4C6E9A0B15}")); }

    TMapLabelsLayer(TCompositionPage* Page, TFolderLayer* Parent);

    // The captions in view are gathered and ordered, then placed and drawn
    // in turn, each call going on until the deadline; the drawing's data
    // keeps the placer and where the work stopped.
    void Draw(QPainter& Canvas, TCoordinateTransformator& Transformator, TDrawPhase DrawPhase,
        std::uint32_t TimeOverTick, bool FlagA, bool FlagB, std::unique_ptr<TUpdateData>& UpdateData,
        bool& Finished) override;

    // The labels the last drawing placed, in device pixels of that drawing.
    const std::vector<MapPainting::PlacedLabel>& placedLabels() const { return m_placed; }
    // Captions in view the last drawing left out for want of room.
    int droppedLabels() const { return m_dropped; }

private:
    std::vector<MapPainting::PlacedLabel> m_placed;
    int m_dropped = 0;
};

// The painting of map through the transformator over area: its own origin
// and scale where model and flat coordinates are one (a layer without
// projection or placement), else the origin and scale it shows about the
// middle of its paint rectangle.
MapPainting PaintingThrough(const Map& map, TCoordinateTransformator& transformator, const QRectF& area);
// The transformator's paint rectangle.
QRectF DevicePaintRect(const TCoordinateTransformator& transformator);

// Registers the folder, the map layer and the label layer with the layer
// registry, and the property-stream formats documents are kept in (once;
// later calls do nothing).
void RegisterGeoJsonLayerClasses();
