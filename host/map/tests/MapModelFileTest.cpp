// Map files read into and written from a map model that is none of the
// host's: the layer tree and the features as a plain model holds them, the
// captions linked, a second pass of the reader into a map of its own.

#include "host/map/MapFile.h"

#include "tests/main/QtPrinters.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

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
        if (id == 0 || layer(id)) {
            throw EMapError(QStringLiteral("two layers %1").arg(id));
        }
        m_layers.push_back(
            std::make_unique<PlainLayer>(this, type, id, name, static_cast<std::uint16_t>(m_layers.size())));
        PlainLayer* made = m_layers.back().get();
        (parent ? static_cast<PlainLayer*>(parent) : m_root.get())->adopt(made);
        return made;
    }

    std::unique_ptr<PlainLayer> m_root = std::make_unique<PlainLayer>(this, LayerModel::Type::Group, 0, QString(), 0);
    std::vector<std::unique_ptr<PlainLayer>> m_layers;
};

FeatureStore::Row PlainLayer::addRow(std::int32_t id, std::int32_t kind, const QPointF* points, qsizetype count)
{
    const FeatureStore::Row row = m_map->appendRowOf(m_slot, id, kind, points, count);
    m_rows.push_back(row);
    return row;
}

// Reads text into plain maps, keeping every map the reader asked for.
struct PlainReading
{
    std::vector<std::unique_ptr<PlainMap>> made;
    MapFileContents contents;

    explicit PlainReading(const QByteArray& text)
    {
        contents = parseMapText(text, QStringLiteral("map"), [this]() -> MapModel& {
            made.push_back(std::make_unique<PlainMap>());
            return *made.back();
        });
    }

    const PlainMap& map() const { return *made.back(); }
};

// A map as the writer writes it: a group with a network inside, a hidden
// base layer, named values (a session's cookie among them), a caption
// listed before its owner, a feature without geometry.
const QByteArray plainText = R"({
  "type": "FeatureCollection",
  "name": "Квартал",
  "layers": [
    {"id": 1, "name": "Группа", "kind": "group", "visible": true},
    {"id": 2, "name": "Сеть", "theme": "Тепловые сети", "kind": 5, "visible": true, "group": 1},
    {"id": 3, "name": "Основа", "theme": "Своя тема", "kind": 7, "visible": false}
  ],
  "values": {
    "UseTorrevane": true,
    "Scale": 500
  },
  "features": [
    {"type": "Feature", "id": 40, "properties": {"layer": 2, "kind": 21, "owner": 11, "index": 0, "text": "?"}, "geometry": {"type": "Point", "coordinates": [50, 8]}},
    {"type": "Feature", "id": 10, "properties": {"layer": 2, "kind": 152, "P1": 60, "Name": "Котельная"}, "geometry": {"type": "Point", "coordinates": [0, 0]}},
    {"type": "Feature", "id": 11, "properties": {"layer": 2, "kind": 111, "L": 100.5}, "geometry": {"type": "LineString", "coordinates": [[0, 0], [50, 0], [100, 0.5]]}},
    {"type": "Feature", "id": 20, "properties": {"layer": 3, "kind": 3, "Note": null}, "geometry": null}
  ]
}
)";

TEST(MapModelFileTest, APlainModelReadsTheTreeTheFeaturesAndTheCaptions)
{
    const PlainReading reading(plainText);
    ASSERT_EQ(reading.made.size(), 1U);
    EXPECT_EQ(reading.contents.map, &reading.map());
    EXPECT_EQ(reading.contents.caption, QStringLiteral("Квартал"));
    ASSERT_EQ(reading.contents.values.size(), 2);
    EXPECT_EQ(reading.contents.values.at(0).first, QStringLiteral("UseTorrevane"));
    EXPECT_EQ(reading.contents.values.at(0).second, OleVariant(true));
    EXPECT_EQ(reading.contents.values.at(1).second, OleVariant(500.0));

    const PlainMap& map = reading.map();
    ASSERT_EQ(map.layers().size(), 3U);
    const PlainLayer* group = map.layer(1);
    const PlainLayer* network = map.layer(2);
    const PlainLayer* base = map.layer(3);
    ASSERT_TRUE(group && network && base);
    EXPECT_TRUE(group->isGroup());
    EXPECT_EQ(network->parent(), group);
    EXPECT_EQ(base->parent(), map.root());
    EXPECT_EQ(network->themeName(), QStringLiteral("Тепловые сети"));
    EXPECT_EQ(base->themeName(), QStringLiteral("Своя тема"));
    EXPECT_EQ(base->kind(), 7);
    EXPECT_FALSE(base->isVisible());
    EXPECT_EQ(network->rows().size(), 3U);
    EXPECT_EQ(base->rows().size(), 1U);

    const FeatureStore& store = map.store();
    const FeatureStore::Row pipe = map.rowOf(11);
    ASSERT_NE(pipe, FeatureStore::NoRow);
    EXPECT_EQ(store.kind(pipe), 111);
    EXPECT_EQ(store.points(pipe), (QList<QPointF> {{0, 0}, {50, 0}, {100, 0.5}}));
    const FeatureStore::Row caption = store.caption(pipe, 0);
    ASSERT_NE(caption, FeatureStore::NoRow);
    EXPECT_EQ(store.id(caption), 40);
    EXPECT_EQ(store.shape(map.rowOf(20)), FeatureShape::None);
    EXPECT_EQ(map.rowOf(12), FeatureStore::NoRow);
    EXPECT_EQ(map.nextFeatureId(), 41);
}

TEST(MapModelFileTest, APlainModelWritesBackTheTextItWasReadFrom)
{
    const PlainReading reading(plainText);
    EXPECT_EQ(mapText(reading.contents.caption, reading.map(), reading.contents.values), plainText);

    // A session's subscriptions are not saved.
    MapValueList values = reading.contents.values;
    values.append({QStringLiteral("ActionsCookie"), OleVariant(7.0)});
    EXPECT_EQ(mapText(reading.contents.caption, reading.map(), values), plainText);
}

TEST(MapModelFileTest, ATextReadAgainIsReadIntoAMapOfItsOwn)
{
    // Nesting too deep for the first pass: the text is read again from its
    // start, into a new map; the first one's features are not kept twice.
    const QByteArray deep = QByteArray(300, '[') + QByteArray(300, ']');
    QByteArray text = plainText;
    const QByteArray nested = QByteArray(R"({"type": "Feature", "id": 20, "extra": )") + deep + ", ";
    text.replace(R"({"type": "Feature", "id": 20, )", nested);
    const PlainReading reading(text);
    ASSERT_EQ(reading.made.size(), 2U);
    EXPECT_EQ(reading.contents.map, &reading.map());
    EXPECT_EQ(reading.map().store().size(), 4);
    EXPECT_EQ(mapText(reading.contents.caption, reading.map(), reading.contents.values), plainText);
}

} // namespace
