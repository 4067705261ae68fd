#pragma once

#include "host/api/_GisObjs_TLB.h"
#include "host/core/Features.h"
#include "host/core/HostObject.h"
#include "host/map/Column.h"
#include "host/map/LayerIndex.h"
#include "host/map/MapModel.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

class Map;
class MapLayer;

// The features of a graphic layer in drawing order, as objects made on request.
class LayerFeatureList
{
public:
    class Iterator
    {
    public:
        Iterator(const MapLayer* layer, qsizetype position)
            : m_layer(layer)
            , m_position(position)
        {
        }
        ComPtr<Feature> operator*() const;
        Iterator& operator++()
        {
            ++m_position;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return m_position != other.m_position; }

    private:
        const MapLayer* m_layer;
        qsizetype m_position;
    };

    explicit LayerFeatureList(const MapLayer* layer)
        : m_layer(layer)
    {
    }
    qsizetype size() const;
    bool isEmpty() const { return size() == 0; }
    ComPtr<Feature> at(qsizetype position) const;
    ComPtr<Feature> first() const { return at(0); }
    ComPtr<Feature> last() const { return at(size() - 1); }
    Iterator begin() const { return Iterator(m_layer, 0); }
    Iterator end() const { return Iterator(m_layer, size()); }

private:
    const MapLayer* m_layer;
};

// A subject a layer may have. The host knows a fixed list of them
// (LayerThemes::standard), each with its key; a layer read from a file may
// name another, which then has no key (0).
class LayerTheme : public HostObject<LayerTheme, ILayerTheme>
{
public:
    LayerTheme(const QString& name, std::int32_t key);

    HRESULT get_Name(QString* name) override;
    HRESULT get_Key(std::int32_t* key) override;

    QString name() const { return m_name; }
    std::int32_t key() const { return m_key; }

private:
    QString m_name;
    std::int32_t m_key;
};

class LayerThemes : public HostObject<LayerThemes, ILayerThemes>
{
public:
    // The host's themes: "Тепловые сети" (key 1), "Водопроводные сети" (2),
    // "Газовые сети" (3), "Электрические сети" (4), "Канализация" (5),
    // "Топографическая основа" (6).
    static LayerThemes* standard();

    HRESULT get_Count(std::int32_t* count) override;
    HRESULT get_Item(std::int32_t index, ILayerTheme** theme) override;

    // Null when no theme has the key.
    LayerTheme* byKey(std::int32_t key) const;
    // A theme of the list, or a theme of that name without a key.
    ComPtr<LayerTheme> byName(const QString& name) const;

private:
    LayerThemes();

    QList<ComPtr<LayerTheme>> m_themes;
};

// A layer of a map's tree as the plug-in sees it: a group of layers
// (IGroupLayer) or a graphic layer of features (IGraphicLayer, IVectorLayer,
// ILayerBulk); each answers only its own interfaces. What a map file holds
// of it is its LayerModel.
class MapLayer final : public HostObject<MapLayer, IGroupLayer, IGraphicLayer, ILayerBulk>, public LayerModel
{
public:
    MapLayer(Map* map, Type type, std::int32_t id, const QString& name);
    ~MapLayer() override;

    HRESULT QueryInterface(const IID& iid, void** object) override;

    // IMapLayer
    HRESULT get_Visible(bool* visible) override;
    HRESULT get_Identifier(std::int32_t* id) override;
    // IGroupLayer
    HRESULT get_Count(std::int32_t* count) override;
    HRESULT get_Child(std::int32_t index, IMapLayer** layer) override;
    HRESULT get_HasLayers(bool* hasLayers) override;
    // IVectorLayer
    HRESULT get_Kind(std::int32_t* kind) override;
    HRESULT get_Selectable(bool* selectable) override;
    // The nearest point or caption within tolerance, else the nearest line;
    // on a tie the later feature before the earlier.
    HRESULT FeatureAtPoint(IPoint* point, double tolerance, IFeature** feature) override;
    HRESULT FeaturesNearPoint(IPoint* point, double tolerance, OleVariant* features) override;
    // E_INVALIDARG for a feature of another layer.
    HRESULT Select(IFeature* feature, bool selected) override;
    // IGraphicLayer
    HRESULT get_Features(ILayerFeatures** features) override;
    // ILayerBulk (graphic layers only); E_FAIL once the map has let the layer go.
    HRESULT SetLabelTexts(std::int32_t firstKind, std::int32_t lastKind, const QString& text, std::int32_t mode,
        IProgressSink* progress) override;
    HRESULT SelectAll(bool selected) override;

    // Null once the map has let the layer go.
    Map* map() const { return m_map; }
    // The layer's place among the map's layers, as the map's feature rows name it.
    std::uint16_t slot() const { return m_slot; }
    // Visible, and every group above it too.
    bool isShown() const;
    MapLayer* parent() const override { return m_parent; }

    // Groups: the children in order (drawn first to last).
    const QList<ComPtr<MapLayer>>& children() const { return m_children; }
    qsizetype childCount() const override { return m_children.size(); }
    MapLayer* childAt(qsizetype position) const override { return m_children.at(position).get(); }
    void insertChild(int position, MapLayer* child);

    // Graphic layers: the theme, whether features may be picked, the
    // features in the order they are drawn.
    LayerTheme* theme() const { return m_theme.get(); }
    QString themeName() const override;
    void setTheme(const QString& name) override;
    void setTheme(LayerTheme* theme);
    bool isSelectable() const { return m_selectable; }
    void setSelectable(bool selectable) { m_selectable = selectable; }
    LayerFeatureList features() const { return LayerFeatureList(this); }
    // A new feature of this layer; raises EMapError for an id the map has.
    Feature* addFeature(std::int32_t id, std::int32_t kind, FeatureShape shape, const QList<QPointF>& points);
    // As addFeature, without making the feature's object.
    FeatureStore::Row addRow(std::int32_t id, std::int32_t kind, const QPointF* points, qsizetype count) override;

    // Features whose shape lies within tolerance of point, nearest first; a
    // point or caption counts as near as the edge of its symbol, which
    // reaches PointSymbolShare of the tolerance round it; so does a pump's
    // symbol at the middle of its line (FeatureStore::anchor). On a tie points
    // and captions come before lines, then the nearer centre, then the later
    // feature before the earlier.
    QList<Feature*> featuresNear(const QPointF& point, double tolerance) const;
    static constexpr double PointSymbolShare = 0.5;
    // The object kind of a pump, drawn as a line with a symbol at its middle.
    static constexpr std::int32_t PumpKind = 98;
    // As FeatureAtPoint.
    Feature* featureAt(const QPointF& point, double tolerance) const;
    // Features whose bounds meet area, in drawing order.
    QList<Feature*> featuresIn(const QRectF& area) const;
    // As featuresIn, the map's rows without their objects: what a view draws.
    std::vector<FeatureStore::Row> rowsIn(const QRectF& area) const;
    // The row's positions changed: the index takes its new bounds.
    void positionsChanged(FeatureStore::Row row);
    // The index rowsIn searches, by the store's rows. A view searches it
    // in slices once it is ready; until then it asks for it to be built
    // in the background (indexInBackground) and looks at the rows itself.
    LayerIndex& spatialIndex() const { return m_index; }
    // Gathers the index's first tree in slices of a few milliseconds each
    // time the event loop is idle, then has it packed on a worker thread.
    void indexInBackground() const;
    // Puts rows of this layer in drawing order.
    void sortInDrawingOrder(std::vector<FeatureStore::Row>& rows) const;

    // Takes the rows out of the layer (they stay in the map's store, so
    // that they can come back), in one pass; answers where each one stood,
    // in ascending order. Rows the layer lacks are ignored.
    std::vector<std::pair<std::size_t, FeatureStore::Row>> removeRows(std::span<const FeatureStore::Row> rows);
    // Puts rows back where removeRows found them (ascending positions).
    void restoreRows(std::span<const std::pair<std::size_t, FeatureStore::Row>> placed);

private:
    friend class Map;

    void detach();
    // What addRow does once the map has made the row.
    void rowAppended(FeatureStore::Row row);
    // The index ready to search at once (built, or folded, here if need be).
    const LayerIndex& index() const;
    void indexSlice();
    // A row's position in rows(), for rows not in the store's order.
    std::int32_t positionOf(FeatureStore::Row row) const;

    Map* m_map;
    std::uint16_t m_slot = 0;
    MapLayer* m_parent = nullptr;
    QList<ComPtr<MapLayer>> m_children;
    ComPtr<LayerTheme> m_theme;
    bool m_selectable = true;
    mutable LayerIndex m_index;
    mutable bool m_indexScheduled = false;
    mutable std::vector<std::int32_t> m_positions;
};

// The features of a graphic layer as it lists them (ILayerFeatures).
class LayerFeatures : public HostObject<LayerFeatures, ILayerFeatures>
{
public:
    explicit LayerFeatures(MapLayer* layer);

    HRESULT get_Theme(ILayerTheme** theme) override;
    HRESULT get_Count(std::int32_t* count) override;
    // DISP_E_BADINDEX outside 0 to the count less 1.
    HRESULT get_Item(std::int32_t index, ILayerFeature** feature) override;

private:
    ComPtr<MapLayer> m_layer;
};
