// Stale labels kept in map files: the captions a change of the inputs left
// stale are stale again when the file is read, the others current, and a
// file without the value (as older versions wrote it) reads as before, its
// labels current until an input changes.

#include "host/map/StaleCaptions.h"
#include "PlainMap.h"

#include "tests/main/QtPrinters.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <string>

namespace {

using State = FeatureStore::CaptionState;

// A branch from a boiler house to a node, calculated: two labels of the
// pipe, one of the node, and an empty one of the boiler house.
const QByteArray labelledHead = R"({
  "type": "FeatureCollection",
  "name": "Ветка",
  "layers": [
    {"id": 1, "name": "Сеть", "theme": "Тепловые сети", "kind": 5, "visible": true}
  ],
  "values": {
    "UseTorrevane": true)";
const QByteArray labelledFeatures = R"(
  },
  "features": [
    {"type": "Feature", "id": 10, "properties": {"layer": 1, "kind": 152, "P1": 60}, "geometry": {"type": "Point", "coordinates": [0, 0]}},
    {"type": "Feature", "id": 11, "properties": {"layer": 1, "kind": 36, "L": 100}, "geometry": {"type": "LineString", "coordinates": [[0, 0], [100, 0]]}},
    {"type": "Feature", "id": 12, "properties": {"layer": 1, "kind": 153}, "geometry": {"type": "Point", "coordinates": [100, 0]}},
    {"type": "Feature", "id": 40, "properties": {"layer": 1, "kind": 21, "owner": 11, "index": 0, "text": "Gп=10 т/ч"}, "geometry": {"type": "Point", "coordinates": [50, 8]}},
    {"type": "Feature", "id": 41, "properties": {"layer": 1, "kind": 22, "owner": 11, "index": 1, "text": "Gо=8 т/ч"}, "geometry": {"type": "Point", "coordinates": [50, -8]}},
    {"type": "Feature", "id": 42, "properties": {"layer": 1, "kind": 20, "owner": 12, "index": 0, "text": "dH=5 м"}, "geometry": {"type": "Point", "coordinates": [100, 8]}},
    {"type": "Feature", "id": 43, "properties": {"layer": 1, "kind": 20, "owner": 10, "index": 0, "text": ""}, "geometry": {"type": "Point", "coordinates": [0, 8]}}
  ]
}
)";

// The map's text with these values after UseTorrevane.
QByteArray labelledText(const QByteArray& moreValues = {})
{
    return labelledHead + moreValues + labelledFeatures;
}

QByteArray staleValue(const QByteArray& value)
{
    return ",\n    \"GeldarroStaleLabels\": " + value;
}

// The state of each caption by its id.
std::map<std::int32_t, State> captionStates(const PlainMap& map)
{
    std::map<std::int32_t, State> states;
    for (const std::int32_t id : {40, 41, 42, 43}) {
        states[id] = map.store().captionState(map.rowOf(id));
    }
    return states;
}

std::map<std::int32_t, State> statesWithStale(const std::set<std::int32_t>& stale)
{
    std::map<std::int32_t, State> states;
    for (const std::int32_t id : {40, 41, 42}) {
        states[id] = stale.contains(id) ? State::Stale : State::Written;
    }
    // An empty label shows nothing: it is no result of the inputs.
    states[43] = State::Read;
    return states;
}

// The boiler house's supply head set to head, which it has not yet.
void changeAnInput(PlainMap& map, double head = 75)
{
    map.store().setAttribute(map.rowOf(10), QStringLiteral("P1"), OleVariant(head));
}

std::string text(const QByteArray& bytes)
{
    return bytes.toStdString();
}

TEST(StaleCaptionsTest, AMapWithoutTheValueReadsAsBeforeItsLabelsCurrentUntilAnInputChanges)
{
    PlainReading reading(labelledText());
    PlainMap& map = *reading.made.back();
    EXPECT_EQ(captionStates(map), statesWithStale({}));
    // Written back unchanged, byte for byte, a value of the name among the
    // values given left out: the map's own is made from its captions.
    MapValueList values = reading.contents.values;
    EXPECT_EQ(text(mapText(reading.contents.caption, map, values)), text(labelledText()));
    values.append({StaleCaptionsValueName, OleVariant(QStringLiteral("40;0000000000000000"))});
    EXPECT_EQ(text(mapText(reading.contents.caption, map, values)), text(labelledText()));

    // Before any calculation of this session, a change of an input greys every label.
    changeAnInput(map);
    EXPECT_EQ(captionStates(map), statesWithStale({40, 41, 42}));
}

TEST(StaleCaptionsTest, StaleLabelsStayStaleThroughWritingAndReading)
{
    PlainReading first(labelledText());
    PlainMap& calculated = *first.made.back();
    changeAnInput(calculated);
    // A calculation of a part writes the node's label again.
    calculated.store().setCaptionText(calculated.rowOf(42), u"dH=0.33 м");
    ASSERT_EQ(captionStates(calculated), statesWithStale({40, 41}));
    const QByteArray written = mapText(first.contents.caption, calculated, first.contents.values);
    QByteArray expected = labelledText(staleValue(R"("40-41;9c58723516ee54f4")"));
    expected.replace(R"("dH=5 м")", R"("dH=0.33 м")");
    expected.replace(R"("P1": 60)", R"("P1": 75)");
    ASSERT_EQ(text(written), text(expected));

    PlainReading second(written);
    PlainMap& reopened = *second.made.back();
    EXPECT_EQ(captionStates(reopened), statesWithStale({40, 41}));
    // The value is the map's own, none of the named values handed on.
    ASSERT_EQ(second.contents.values.size(), 1);
    EXPECT_EQ(second.contents.values.at(0).first, QStringLiteral("UseTorrevane"));
    EXPECT_EQ(text(mapText(second.contents.caption, reopened, second.contents.values)), text(written));

    // An edit after the reopen greys the label that was current; the
    // digest's leading zeros are written.
    changeAnInput(reopened, 80);
    EXPECT_EQ(captionStates(reopened), statesWithStale({40, 41, 42}));
    EXPECT_TRUE(mapText(second.contents.caption, reopened, second.contents.values)
                    .contains(staleValue(R"("40-42;008d5f160502ae23")")));

    // Written again, every label is current and the value goes.
    for (const std::int32_t id : {40, 41, 42}) {
        reopened.store().setCaptionText(reopened.rowOf(id), u"?");
    }
    EXPECT_FALSE(mapText(second.contents.caption, reopened, second.contents.values).contains("GeldarroStaleLabels"));
}

struct ReadValue
{
    const char* name;
    const char* value;
    std::set<std::int32_t> stale;
};

void PrintTo(const ReadValue& c, std::ostream* os)
{
    *os << c.name;
}

class StaleValueRead : public testing::TestWithParam<ReadValue>
{
};

TEST_P(StaleValueRead, ListsTheStaleLabelsOrIsLetGoWhenItFitsNotTheMap)
{
    const PlainReading reading(labelledText(staleValue(GetParam().value)));
    EXPECT_EQ(captionStates(reading.map()), statesWithStale(GetParam().stale));
    ASSERT_EQ(reading.contents.values.size(), 1);
    EXPECT_EQ(reading.contents.values.at(0).first, QStringLiteral("UseTorrevane"));
}

INSTANTIATE_TEST_SUITE_P(StaleCaptions, StaleValueRead,
    testing::Values(ReadValue {"LoneIds", R"("40,42;3680e0ec3d03271d")", {40, 42}},
        ReadValue {"ARun", R"("40-42;df57f8bd1755448e")", {40, 41, 42}},
        // Calculated again by a program that kept the value: the texts differ.
        ReadValue {"TextsOfAnotherCalculation", R"("40-41;71e75a445d7264f5")", {}},
        ReadValue {"AnIdOfNoFeature", R"("39-40;428777ab80a247cb")", {}},
        ReadValue {"AnIdOfAFeatureNoLabel", R"("11;428777ab80a247cb")", {}},
        ReadValue {"ALabelWithoutText", R"("43;c1bfa3197e2eb0dd")", {}},
        ReadValue {"RunsDescending", R"("42,40;754c88a86e2af503")", {}},
        ReadValue {"RunsOverlapping", R"("40-41,41;86062a96eacb3bda")", {}},
        ReadValue {"ARunBackwards", R"("41-40;9c58723516ee54f4")", {}},
        ReadValue {"ATrailingComma", R"("40,;428777ab80a247cb")", {}},
        ReadValue {"ASpace", R"("40, 42;3680e0ec3d03271d")", {}},
        ReadValue {"ANegativeId", R"("-40;428777ab80a247cb")", {}}, ReadValue {"NoDigest", R"("40")", {}},
        ReadValue {"AShortDigest", R"("40;428777ab80a247c")", {}},
        ReadValue {"ALongDigest", R"("40;428777ab80a247cb0")", {}},
        // Refused before a single id is looked up.
        ReadValue {"ARunPastTheMap", R"("40-2147483647;0000000000000000")", {}}, ReadValue {"ANumber", "40", {}},
        ReadValue {"Empty", R"("")", {}}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
