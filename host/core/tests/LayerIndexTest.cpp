// A layer's index kept by edits: whatever was moved, added, taken out or
// put back, and whenever the index was built (not yet, half gathered,
// packing, ready, folding), a search finds exactly the rows a plain scan
// of the layer finds, in drawing order.

#include "host/map/LayerIndex.h"

#include "host/core/Layers.h"
#include "host/core/Map.h"

#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace {

using Row = FeatureStore::Row;
using Placed = std::vector<std::pair<std::size_t, Row>>;

bool meets(const QRectF& b, const QRectF& area)
{
    return !(b.right() < area.left() || b.left() > area.right() || b.bottom() < area.top() || b.top() > area.bottom());
}

class LayerIndexEdits : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_map = makeComObject<Map>();
        m_layer = m_map->addLayer(MapLayer::Type::Graphic, 1, QStringLiteral("Сеть"));
        // Points and short lines on a 90 x 90 grid of 10 m: three slices of
        // the first gathering.
        for (int y = 0; y < 90; ++y) {
            for (int x = 0; x < 90; ++x) {
                const QPointF at(10 * x, 10 * y);
                m_layer->addRow(m_map->nextFeatureId(), 153, &at, 1);
                if (x % 2 == 0) {
                    const QPointF line[] = {at, at + QPointF(10, 3)};
                    m_layer->addRow(m_map->nextFeatureId(), 36, line, 2);
                }
            }
        }
    }

    FeatureStore& store() { return m_map->store(); }

    // The rows of the layer whose bounds meet area, in drawing order.
    std::vector<Row> scan(const QRectF& area)
    {
        std::vector<Row> rows;
        for (const Row row : m_layer->rows()) {
            if (store().shape(row) != FeatureShape::None && meets(store().bounds(row), area)) {
                rows.push_back(row);
            }
        }
        return rows;
    }

    // The layer's search and the index's own in slices of a few nodes
    // both against the scan, over areas large and small.
    void expectSearchesMatch(const char* when)
    {
        SCOPED_TRACE(when);
        const QRectF areas[] = {QRectF(-1000, -1000, 3000, 3000), QRectF(-50, -50, 800, 800), QRectF(95, 95, 30, 30), QRectF(0, 0, 0, 0),
            QRectF(300, -20, 5, 700), QRectF(1000, 1000, 10, 10), QRectF(-400, 250, 2000, 12)};
        for (const QRectF& area : areas) {
            SCOPED_TRACE(QStringLiteral("%1,%2 %3x%4").arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height()).toStdString());
            const std::vector<Row> expected = scan(area);
            EXPECT_EQ(m_layer->rowsIn(area), expected);
            EXPECT_EQ(LayerIndex::scan(store(), m_layer->rows(), area), expected);
            LayerIndex::Search search(area);
            std::vector<Row> found;
            int calls = 0;
            while (!m_layer->spatialIndex().searchSome(search, found, 5) && calls < 1000000) {
                ++calls;
            }
            m_layer->sortInDrawingOrder(found);
            EXPECT_EQ(found, expected);
        }
    }

    // One edit of the kind, on a row picked by random.
    enum class Edit { Move, Add, Remove, Restore, MoveRemoved, Clear, Reshape };
    void edit(Edit kind, QRandomGenerator& random)
    {
        const auto pick = [&] {
            return m_layer->rows()[random.bounded(static_cast<quint32>(m_layer->rows().size()))];
        };
        const QPointF somewhere(random.bounded(700.0) - 50, random.bounded(700.0) - 50);
        switch (kind) {
        case Edit::Move: {
            const Row row = pick();
            const PointSpan span = store().points(row);
            if (span.isEmpty()) {
                break;
            }
            QList<QPointF> points = span.toList();
            for (QPointF& p : points) {
                p += somewhere - span.first() * 0.5;
            }
            store().setPoints(row, store().shape(row), points.constData(), points.size());
            m_layer->positionsChanged(row);
            break;
        }
        case Edit::Add:
            m_layer->addRow(m_map->nextFeatureId(), 153, &somewhere, 1);
            break;
        case Edit::Remove: {
            const Row rows[] = {pick(), pick(), pick()};
            Placed placed = m_layer->removeRows(rows);
            if (!placed.empty()) {
                m_removed.push_back(std::move(placed));
            }
            break;
        }
        case Edit::Restore:
            if (!m_removed.empty()) {
                m_layer->restoreRows(m_removed.back());
                m_removed.pop_back();
            }
            break;
        case Edit::MoveRemoved:
            // A script may hold a feature taken out of its layer and move it.
            if (!m_removed.empty()) {
                const Row row = m_removed.back().front().second;
                store().setPoints(row, FeatureShape::Point, &somewhere, 1);
                m_layer->positionsChanged(row);
            }
            break;
        case Edit::Clear: {
            const Row row = pick();
            store().setPoints(row, FeatureShape::None, nullptr, 0);
            m_layer->positionsChanged(row);
            break;
        }
        case Edit::Reshape: {
            const Row row = pick();
            const QPointF line[] = {somewhere, somewhere + QPointF(25, -7), somewhere + QPointF(4, 30)};
            store().setPoints(row, FeatureShape::Line, line, 3);
            m_layer->positionsChanged(row);
            break;
        }
        }
    }

    void edits(int count, QRandomGenerator& random)
    {
        static constexpr Edit mix[] = {Edit::Move, Edit::Move, Edit::Move, Edit::Add, Edit::Remove, Edit::Restore,
            Edit::MoveRemoved, Edit::Clear, Edit::Reshape};
        for (int i = 0; i < count; ++i) {
            edit(mix[random.bounded(static_cast<quint32>(std::size(mix)))], random);
        }
    }

    ComPtr<Map> m_map;
    MapLayer* m_layer = nullptr;
    std::vector<Placed> m_removed;
};

} // namespace

// The index's first tree gathered up to a point, then edits, then the rest.
TEST_F(LayerIndexEdits, EditsWhileTheFirstTreeIsGatheredOrPackedAreFound)
{
    struct Case
    {
        const char* what;
        int slicesFirst; // -1: no gathering begun; 0: gathered and handed to the packer
        int edits;
    };
    const Case cases[] = {
        {"before any gathering", -1, 300},
        {"after one slice", 1, 300},
        {"half way", 2, 300},
        {"while packing", 0, 300},
    };
    int seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        m_removed.clear();
        QRandomGenerator random(seed++);
        LayerIndex& index = m_layer->spatialIndex();
        if (c.slicesFirst == 0) {
            EXPECT_FALSE(index.gatherSome(store(), m_layer->rows(), LayerIndex::Clock::time_point::max()));
        }
        for (int s = 0; s < c.slicesFirst; ++s) {
            // A deadline passed already: one slice a call.
            EXPECT_FALSE(index.gatherSome(store(), m_layer->rows(), LayerIndex::Clock::time_point::min()));
        }
        edits(c.edits, random);
        if (c.slicesFirst > 0) {
            // The rest gathered in slices too, edits between.
            while (!index.gatherSome(store(), m_layer->rows(), LayerIndex::Clock::time_point::min())
                && !index.isFolding()) {
                edits(3, random);
            }
        }
        expectSearchesMatch("once ready");
        EXPECT_TRUE(index.isReady());
        edits(c.edits, random);
        expectSearchesMatch("after more edits");
    }
}

// Past the list's bound a fresh tree is packed while searches go on over
// the old one and the list; edits meanwhile stay in the list.
TEST_F(LayerIndexEdits, AFoldInTheBackgroundLosesNoEditAndFindsNothingTwice)
{
    QRandomGenerator random(99);
    expectSearchesMatch("first");
    LayerIndex& index = m_layer->spatialIndex();
    const int treeSize = index.treeSize();
    EXPECT_GT(treeSize, 5000);
    // A row changed twice is listed once.
    while (index.listSize() <= LayerIndex::MinFold) {
        edits(100, random);
    }
    // The next look starts the fold; searches before it ends use the old tree.
    EXPECT_TRUE(index.isReady());
    edits(200, random);
    expectSearchesMatch("while folding, or just after");
    // Waits for the fold when it is still running.
    for (int i = 0; i < 2000 && index.isFolding(); ++i) {
        index.isReady();
        QThread::msleep(1);
    }
    EXPECT_FALSE(index.isFolding());
    EXPECT_LT(index.listSize(), 1000u);
    expectSearchesMatch("folded");
}

// A search in slices that an edit or a fresh tree interrupts begins again:
// it finds what the layer holds after the edit, each row once.
TEST_F(LayerIndexEdits, ASlicedSearchBeginsAgainAfterAnEdit)
{
    expectSearchesMatch("first");
    const QRectF area(-50, -50, 800, 800);
    LayerIndex& index = m_layer->spatialIndex();
    LayerIndex::Search search(area);
    std::vector<Row> found;
    // The first slices walk inner nodes: on until a row is found.
    while (found.empty()) {
        ASSERT_FALSE(index.searchSome(search, found, 10));
    }
    // A row found already goes out of the area, another comes in.
    const Row out = found.front();
    const QPointF far(5000, 5000);
    store().setPoints(out, FeatureShape::Point, &far, 1);
    m_layer->positionsChanged(out);
    const QPointF centre = area.center();
    const Row in = m_layer->addRow(m_map->nextFeatureId(), 153, &centre, 1);
    while (!index.searchSome(search, found, 10)) {
    }
    m_layer->sortInDrawingOrder(found);
    EXPECT_EQ(found, scan(area));
    EXPECT_EQ(std::count(found.begin(), found.end(), out), 0);
    EXPECT_EQ(std::count(found.begin(), found.end(), in), 1);
}

// A row taken out before the index was begun, then moved (a script holds
// its feature), stays unfound; put back, it is found where it is then.
TEST_F(LayerIndexEdits, ARowTakenOutBeforeTheIndexAndMovedStaysUnfound)
{
    const Row row = m_layer->rows()[100];
    const Placed placed = m_layer->removeRows(std::vector<Row> {row});
    expectSearchesMatch("built after the row left");
    const QPointF far(5000, 5000);
    store().setPoints(row, FeatureShape::Point, &far, 1);
    m_layer->positionsChanged(row);
    EXPECT_TRUE(m_layer->rowsIn(QRectF(4990, 4990, 20, 20)).empty());
    expectSearchesMatch("moved while out");
    m_layer->restoreRows(placed);
    EXPECT_EQ(m_layer->rowsIn(QRectF(4990, 4990, 20, 20)), std::vector<Row> {row});
    expectSearchesMatch("back");
}

// Rows put back out of the store's order are drawn, and found, in the
// layer's order all the same.
TEST_F(LayerIndexEdits, RowsOutOfTheStoresOrderComeInTheLayersOrder)
{
    expectSearchesMatch("first");
    const Row first = m_layer->rows().front();
    const Placed placed = m_layer->removeRows(std::vector<Row> {first});
    ASSERT_EQ(placed.size(), 1u);
    // Back at the end instead of the front.
    m_layer->restoreRows(Placed {{m_layer->rows().size(), first}});
    EXPECT_FALSE(m_layer->rowsAscend());
    EXPECT_EQ(m_layer->rows().back(), first);
    expectSearchesMatch("reordered");
    const std::vector<Row> all = m_layer->rowsIn(QRectF(-50, -50, 800, 800));
    EXPECT_EQ(all.back(), first);
}

// The bounds the view takes for a large layer's extent hold every row with
// a shape, however it was edited; points count though their bounds are
// empty rectangles, the first of them at the origin too.
TEST_F(LayerIndexEdits, TheBoundsHoldEveryRowWithAShape)
{
    LayerIndex& index = m_layer->spatialIndex();
    index.ensure(store(), m_layer->rows());
    EXPECT_EQ(index.bounds(), QRectF(QPointF(0, 0), QPointF(890, 893)));
    QRandomGenerator random(7);
    for (int round = 0; round < 6; ++round) {
        edits(400, random);
        index.ensure(store(), m_layer->rows());
        ASSERT_TRUE(index.hasBounds());
        const QRectF b = index.bounds();
        for (const Row row : m_layer->rows()) {
            if (store().shape(row) == FeatureShape::None) {
                continue;
            }
            const QRectF r = store().bounds(row);
            ASSERT_TRUE(b.left() <= r.left() && b.top() <= r.top() && b.right() >= r.right() && b.bottom() >= r.bottom())
                << "round " << round << ", row " << row;
        }
    }
}

TEST(LayerIndexBounds, PointsAddedOneByOneAllCount)
{
    const ComPtr<Map> map = makeComObject<Map>();
    MapLayer* layer = map->addLayer(MapLayer::Type::Graphic, 1, QStringLiteral("Узлы"));
    const QPointF origin(0, 0);
    layer->addRow(map->nextFeatureId(), 153, &origin, 1);
    LayerIndex& index = layer->spatialIndex();
    index.ensure(map->store(), layer->rows());
    ASSERT_TRUE(index.hasBounds());
    EXPECT_EQ(index.bounds(), QRectF(0, 0, 0, 0));
    const QPointF points[] = {QPointF(5, 7), QPointF(-3, 2), QPointF(4, -6)};
    for (const QPointF& at : points) {
        layer->addRow(map->nextFeatureId(), 153, &at, 1);
    }
    EXPECT_EQ(index.bounds(), QRectF(QPointF(-3, -6), QPointF(5, 7)));

    const ComPtr<Map> shapeless = makeComObject<Map>();
    MapLayer* empty = shapeless->addLayer(MapLayer::Type::Graphic, 1, QStringLiteral("Пусто"));
    empty->addRow(shapeless->nextFeatureId(), 153, nullptr, 0);
    LayerIndex& none = empty->spatialIndex();
    none.ensure(shapeless->store(), empty->rows());
    EXPECT_FALSE(none.hasBounds());
}

// The tree's packing: every rectangle found by a search, whatever the
// number of them (one, a level's worth, several levels) and however they
// lie (on one spot, on a line, NaN).
TEST(RectIndexPacking, EveryBoxIsFoundWhateverTheCountOrSpread)
{
    struct Case
    {
        const char* what;
        int count;
        double spreadX;
        double spreadY;
    };
    const Case cases[] = {
        {"one", 1, 10, 10},
        {"a node's worth", 16, 10, 10},
        {"a node and one", 17, 10, 10},
        {"all on one spot", 3000, 0, 0},
        {"on a vertical line", 2500, 0, 1000},
        {"many", 40000, 1000, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QRandomGenerator random(5);
        std::vector<RectIndex::Box> boxes;
        for (int i = 0; i < c.count; ++i) {
            const double x = random.bounded(1.0) * c.spreadX;
            const double y = random.bounded(1.0) * c.spreadY;
            boxes.push_back({x, y, x + random.bounded(3.0), y + random.bounded(3.0), i});
        }
        const std::vector<RectIndex::Box> kept = boxes;
        const RectIndex index(std::move(boxes));
        EXPECT_EQ(index.size(), c.count);
        std::vector<std::int32_t> all = index.search(QRectF(-1, -1, c.spreadX + 5, c.spreadY + 5));
        std::sort(all.begin(), all.end());
        ASSERT_EQ(all.size(), static_cast<std::size_t>(c.count));
        for (int i = 0; i < c.count; ++i) {
            EXPECT_EQ(all[static_cast<std::size_t>(i)], i);
        }
        int leaves = 0;
        index.forEach([&](const RectIndex::Box& box) {
            const RectIndex::Box& was = kept[static_cast<std::size_t>(box.value)];
            EXPECT_EQ(box.left, was.left);
            EXPECT_EQ(box.bottom, was.bottom);
            ++leaves;
        });
        EXPECT_EQ(leaves, c.count);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const RectIndex odd(std::vector<RectIndex::Box> {{nan, nan, nan, nan, 1}, {0, 0, 1, 1, 2}});
    EXPECT_EQ(odd.size(), 2);
    const std::vector<std::int32_t> found = odd.search(QRectF(0, 0, 1, 1));
    EXPECT_EQ(std::count(found.begin(), found.end(), 2), 1);
}
