// The Feature objects the map hands out over the rows of its store, and the
// map's lookup of rows by id.

#include "host/core/Features.h"

#include "host/core/Map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// A Feature object made for a row shows the row, and the map gives one object a feature.
TEST(FeatureObjectTest, TheMapHandsOutOneObjectAFeatureThatOutlivesItsMapSafely)
{
    ComPtr<Feature> kept;
    {
        ComPtr<Map> map = makeComObject<Map>();
        MapLayer* layer = map->addLayer(MapLayer::Type::Graphic, 1, QStringLiteral("Сеть"));
        const FeatureStore::Row row = layer->addRow(7, 153, nullptr, 0);
        // Ids far apart are found as well as dense ones.
        layer->addRow(2000000000, 153, nullptr, 0);
        EXPECT_EQ(map->feature(7), map->featureAtRow(row));
        EXPECT_EQ(map->rowOf(2000000000), row + 1);
        EXPECT_EQ(map->rowOf(8), FeatureStore::NoRow);
        kept = map->feature(7);
        kept->setAttribute(QStringLiteral("Z"), OleVariant(3.0));
        EXPECT_EQ(map->store().attribute(row, QStringLiteral("Z")), OleVariant(3.0));
    }
    EXPECT_EQ(kept->map(), nullptr);
    EXPECT_EQ(kept->id(), 7);
    EXPECT_EQ(kept->kind(), 153);
    EXPECT_TRUE(kept->attribute(QStringLiteral("Z")).isEmpty());
    EXPECT_EQ(kept->layer(), nullptr);
    EXPECT_EQ(kept->Set(QStringLiteral("Z"), OleVariant(1.0)), E_FAIL);
}

// While ids count up row by row the map finds rows without a table of its
// own; the first id out of step makes one of every row so far.
TEST(FeatureObjectTest, TheMapFindsEveryRowByIdWhetherOrNotIdsCountUp)
{
    const std::vector<std::vector<std::int32_t>> cases {
        {1, 2, 3, 4},
        {5, 6, 7, 9, 8},
        {-3, -2, -1, 1, 2},
        {7, 2000000000, 8},
        {100, 101, 50, 102},
    };
    for (const std::vector<std::int32_t>& ids : cases) {
        ComPtr<Map> map = makeComObject<Map>();
        MapLayer* layer = map->addLayer(MapLayer::Type::Graphic, 1, QStringLiteral("Сеть"));
        for (std::size_t k = 0; k < ids.size(); ++k) {
            EXPECT_EQ(layer->addRow(ids[k], 153, nullptr, 0), FeatureStore::Row(k));
            // Found at once, and an id taken is refused.
            for (std::size_t j = 0; j <= k; ++j) {
                EXPECT_EQ(map->rowOf(ids[j]), FeatureStore::Row(j)) << "id " << ids[j] << " after " << ids[k];
            }
            EXPECT_THROW(layer->addRow(ids[k / 2], 153, nullptr, 0), EMapError);
        }
        for (const std::int32_t absent : {0, 3000, 10, -4, 49, 99, 2000000001}) {
            if (std::find(ids.begin(), ids.end(), absent) == ids.end()) {
                EXPECT_EQ(map->rowOf(absent), FeatureStore::NoRow) << absent;
            }
        }
        EXPECT_EQ(map->store().size(), qsizetype(ids.size()));
    }
}

} // namespace
