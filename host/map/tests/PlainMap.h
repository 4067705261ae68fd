/*
 * Keeps the layers in one flat list that owns them, while the tree among them is made of plain
 * pointers. A reading hands the parser a callback that makes maps; a map makes its layers in
 * makeLayer, and a layer sends its features back to the map through addRow, keeping the row
 * numbers. Layers point to their map, so they are of use only while it lives.
 */
#pragma once

// A map model that is none of the host's, for the tests of map files: the
// layer tree and the features as a plain model holds them, and a reading of
// a text into such maps that keeps every map the reader asked for.

#include "host/map/MapFile.h"

#include <memory>
#include <vector>

class PlainMap;

class PlainLayer : public LayerModel
{
public:
    PlainLayer(PlainMap* map, Type type, std::int32_t id, const QString& name, std::uint16_t slot)
        : LayerModel(type, id, name)
        , m_map(map)
        , m_slot(slot)
    {
    }

    PlainLayer* parent() const override { return m_parent; }
    qsizetype childCount() const override { return m_children.size(); }
    PlainLayer* childAt(qsizetype position) const override { return m_children.at(position); }
    QString themeName() const override { return m_theme; }
    void setTheme(const QString& name) override { m_theme = name; }
    FeatureStore::Row addRow(std::int32_t id, std::int32_t kind, const QPointF* points, qsizetype count) override;

    // Links both ways without taking ownership: the map's list, or its root member, keeps the
    // layer alive.
    void adopt(PlainLayer* child)
    {
        child->m_parent = this;
        m_children.append(child);
    }

private:
    PlainMap* m_map;
    std::uint16_t m_slot;
    PlainLayer* m_parent = nullptr;
    QList<PlainLayer*> m_children;
    QString m_theme;
};

class PlainMap : public MapModel
{
public:
    PlainLayer* root() const override { return m_root.get(); }
    // The root is not in the list searched here, so an id of 0 gives null, as an unknown id does.
    PlainLayer* layer(std::int32_t id) const override
    {
        for (const auto& layer : m_layers) {
            if (layer->id() == id) {
                return layer.get();
            }
        }
        return nullptr;
    }
    const std::vector<std::unique_ptr<PlainLayer>>& layers() const { return m_layers; }

    FeatureStore::Row appendRowOf(
        std::uint16_t slot, std::int32_t id, std::int32_t kind, const QPointF* points, qsizetype count)
    {
        return appendRow(slot, id, kind, points, count);
    }

private:
    LayerModel* makeLayer(LayerModel::Type type, std::int32_t id, const QString& name, LayerModel* parent) override
    {
        // Ids must be unique and not 0, which the root has; a refused layer leaves the list and
        // the tree as they were.
        if (id == 0 || layer(id)) {
            throw EMapError(QStringLiteral("two layers %1").arg(id));
        }
        // The slot is the list's size before the push: the first layer gets 0, the second 1.
        m_layers.push_back(
            std::make_unique<PlainLayer>(this, type, id, name, static_cast<std::uint16_t>(m_layers.size())));
        PlainLayer* made = m_layers.back().get();
        (parent ? static_cast<PlainLayer*>(parent) : m_root.get())->adopt(made);
        return made;
    }

    std::unique_ptr<PlainLayer> m_root = std::make_unique<PlainLayer>(this, LayerModel::Type::Group, 0, QString(), 0);
    std::vector<std::unique_ptr<PlainLayer>> m_layers;
};

// Defined below PlainMap because the call needs its complete type.
inline FeatureStore::Row PlainLayer::addRow(std::int32_t id, std::int32_t kind, const QPointF* points, qsizetype count)
{
    const FeatureStore::Row row = m_map->appendRowOf(m_slot, id, kind, points, count);
    m_rows.push_back(row);
    return row;
}

// Reads text into plain maps, keeping every map the reader asked for.
struct PlainReading
{
    // Held by pointer, so a map already handed to the reader stays in place when the vector grows.
    std::vector<std::unique_ptr<PlainMap>> made;
    MapFileContents contents;

    explicit PlainReading(const QByteArray& text)
    {
        contents = parseMapText(text, QStringLiteral("map"), [this]() -> MapModel& {
            made.push_back(std::make_unique<PlainMap>());
            return *made.back();
        });
    }

    // After a second pass there are two maps, and the last one holds the result.
    const PlainMap& map() const { return *made.back(); }
};
