// Map files read into and written from a map model that is none of the
// host's: the layer tree and the features as a plain model holds them, the
// captions linked, a second pass of the reader into a map of its own.

#include "PlainMap.h"
#include "host/map/MapFile.h"

#include "tests/main/QtPrinters.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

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
