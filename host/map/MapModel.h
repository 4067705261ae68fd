#pragma once

// The map as its files hold it: a tree of layers, the features of every
// graphic layer in columns (FeatureStore), each with an id unique in the
// map, and the captions linked to the features they belong to. The map the
// plug-in sees (host/core's Map and MapLayer) is this model with the host's
// objects round it; map files are read into and written from the model
// alone (MapFile.h).
//
// The classes that make the layers keep the tree (which group a layer lies
// in, what a group holds) and the layers' themes, and add a layer's rows:
// the model reaches them through the few functions below.

#include "host/map/FeatureStore.h"
#include "host/map/LayerRows.h"

#include <QPointF>
#include <QString>

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

// Object kinds of captions: features of their own that show a text beside
// the feature they belong to (their owner). 20 captions a point, 21 and 22
// the first and further captions of a line.
inline constexpr std::int32_t FirstLabelKind = 20;
inline constexpr std::int32_t LastLabelKind = 22;
inline bool isLabelKind(std::int32_t kind)
{
    return kind >= FirstLabelKind && kind <= LastLabelKind;
}

// The layer kind of a graphic layer of typed network objects.
inline constexpr std::int32_t NetworkLayerKind = 5;

// A layer of a map's tree: a group of layers, or a graphic layer of
// features with a layer kind and a theme. A layer shows when it and every
// group above it are visible.
class LayerModel
{
public:
    enum class Type { Group, Graphic };

    LayerModel(Type type, std::int32_t id, const QString& name);
    LayerModel(const LayerModel&) = delete;
    LayerModel& operator=(const LayerModel&) = delete;
    virtual ~LayerModel();

    Type type() const { return m_type; }
    bool isGroup() const { return m_type == Type::Group; }
    std::int32_t id() const { return m_id; }
    QString name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    bool isVisible() const { return m_visible; }
    void setVisible(bool visible) { m_visible = visible; }
    // Graphic layers: the host's layer kind.
    std::int32_t kind() const { return m_kind; }
    void setKind(std::int32_t kind) { m_kind = kind; }
    // The rows of the map's features on this layer, in drawing order.
    const LayerRows& rows() const { return m_rows; }
    // Whether the rows lie in the store's order (as the map adds them):
    // then the drawing order is the rows' order.
    bool rowsAscend() const { return m_rowsAscend; }

    // The group the layer lies in; null for the root.
    virtual LayerModel* parent() const = 0;
    // Groups: the layers they hold, in order (drawn first to last).
    virtual qsizetype childCount() const = 0;
    virtual LayerModel* childAt(qsizetype position) const = 0;
    // Graphic layers: the name of the theme, and the theme of a name (one
    // the host does not know is kept by its name).
    virtual QString themeName() const = 0;
    virtual void setTheme(const QString& name) = 0;
    // A new feature of this graphic layer, last in drawing order, without
    // the object the host makes for it on request; raises EMapError for an
    // id of 0 or one the map has.
    virtual FeatureStore::Row addRow(std::int32_t id, std::int32_t kind, const QPointF* points, qsizetype count) = 0;

protected:
    Type m_type;
    std::int32_t m_id;
    QString m_name;
    bool m_visible = true;
    std::int32_t m_kind = NetworkLayerKind;
    // Rows that follow one another kept as runs: a map of millions of
    // features holds most of them on one layer, and a calculation adds a
    // million captions to it one after another.
    LayerRows m_rows;
    bool m_rowsAscend = true;
};

// A map's layers and features. Every feature has an id unique in the map. A
// caption (kinds 20 to 22) belongs to the feature whose id is its owner; a
// feature has at most one caption of each index.
class MapModel
{
public:
    MapModel();
    MapModel(const MapModel&) = delete;
    MapModel& operator=(const MapModel&) = delete;
    virtual ~MapModel();

    // Features of every layer, held in columns.
    FeatureStore& store() { return m_store; }
    const FeatureStore& store() const { return m_store; }
    // The row of the feature with the id; FeatureStore::NoRow without.
    FeatureStore::Row rowOf(std::int32_t id) const;
    // The first id no feature has.
    std::int32_t nextFeatureId() const { return m_nextFeatureId; }
    // Makes a row of a caption kind the caption of that index of owner.
    // Raises EMapError for a row of another kind, or when owner already has
    // a caption of that index.
    void linkLabelRow(FeatureStore::Row label, std::int32_t owner, std::int32_t index);

    // The root is a group without an id of its own (0).
    virtual LayerModel* root() const = 0;
    // The layer of the id below the root; null without.
    virtual LayerModel* layer(std::int32_t id) const = 0;
    // A new layer, last in parent (the root when null), a group of this
    // map. Raises EMapError for an id of 0 or one the map has.
    LayerModel* addLayer(LayerModel::Type type, std::int32_t id, const QString& name, LayerModel* parent)
    {
        return makeLayer(type, id, name, parent);
    }

protected:
    // A new row of the features of the layer in slot (its place among the
    // map's layers), added by that layer's addRow. Raises EMapError for an
    // id of 0 or one the map has.
    FeatureStore::Row appendRow(
        std::uint16_t slot, std::int32_t id, std::int32_t kind, const QPointF* points, qsizetype count);
    // What appendRow and then linkLabelRow do for a new caption of a caption
    // kind at place, under the next id: caption index of owner (a row of the
    // map that has none of the index).
    FeatureStore::Row appendCaptionRow(
        std::uint16_t slot, std::int32_t kind, const QPointF& place, FeatureStore::Row owner, std::int32_t index);

    FeatureStore m_store;

private:
    virtual LayerModel* makeLayer(LayerModel::Type type, std::int32_t id, const QString& name, LayerModel* parent) = 0;

    // Rows by id once the store's ids no longer count up row by row (until
    // then an id tells its row): a table indexed by the id while ids stay
    // dense, else a hash.
    void indexId(std::int32_t id, FeatureStore::Row row);
    // The ids' index and the next id after row came with id.
    void idAppended(std::int32_t id, FeatureStore::Row row);
    bool m_idsIndexed = false;
    std::vector<FeatureStore::Row> m_rowById;
    std::unordered_map<std::int32_t, FeatureStore::Row> m_sparseRowById;
    std::int32_t m_nextFeatureId = 1;
};
