// The map's labels as the view draws them: clear of each other and of point
// symbols, the same size on the screen at every zoom, left out where there
// is no room; and the pictures at two scales against their references.

#include "LabelCrossings.h"
#include "LabelInks.h"
#include "host/app/LabelPlacer.h"
#include "host/app/MapView.h"
#include "host/core/Application.h"
#include "host/core/Map.h"
#include "host/core/MapWindow.h"
#include "host/core/Project.h"
#include "host/core/ProjectMap.h"
#include "tests/main/PictureCompare.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Antialiased text may differ in a channel by a few steps between runs of
// the rasteriser; a label moved by a pixel changes hundreds of pixels.
constexpr int PictureChannelTolerance = 24;
constexpr int PictureMaxDifferentPixels = 60;

// A trunk of ten pipes eastward from a source with a node at every joint
// and a consumer on a short branch below each, every object with the
// captions a calculation writes: more than fit at the whole-map scale.
class MapLabelsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_application = makeComObject<Application>();
        m_project = m_application->newProject(QStringLiteral("Проба"));
        m_item = m_project->addMap(QStringLiteral("Карта"));
        Map* map = m_item->map();
        MapLayer* layer = map->addLayer(MapLayer::Type::Graphic, 1, QStringLiteral("Сеть"));
        auto caption = [&](Feature* owner, std::int32_t index, const QString& text) {
            map->ensureLabel(owner, index)->setText(text);
        };
        Feature* source = layer->addFeature(map->nextFeatureId(), 152, FeatureShape::Point, {QPointF(0, 0)});
        caption(source, 0, QStringLiteral("dH=30 м\rZ=100 м"));
        for (int i = 0; i < 10; ++i) {
            const QPointF from(60.0 * i, 0);
            const QPointF to(60.0 * (i + 1), 0);
            Feature* pipe = layer->addFeature(map->nextFeatureId(), 36, FeatureShape::Line, {from, to});
            caption(pipe, 0, QStringLiteral("Gп=%1 т/ч\rdHп=0.%2 м\r").arg(100 - 9 * i).arg(i + 1));
            caption(pipe, 1, QStringLiteral("Gо=%1 т/ч\rdHo=0.%2 м\rdH=1.%2 м").arg(100 - 9 * i).arg(i + 1));
            Feature* node = layer->addFeature(map->nextFeatureId(), 153, FeatureShape::Point, {to});
            caption(node, 0, QStringLiteral("dH=%1 м\rZ=100 м").arg(30 - i));
            const QPointF house(to.x(), -45);
            Feature* branch = layer->addFeature(map->nextFeatureId(), 36, FeatureShape::Line, {to, house});
            caption(branch, 0, QStringLiteral("Gп=9 т/ч\rdHп=0.1 м\r"));
            Feature* consumer = layer->addFeature(map->nextFeatureId(), 127, FeatureShape::Point, {house});
            caption(consumer, 0, QStringLiteral("dH=%1 м\rZ=99 м").arg(29 - i));
        }
        m_window = m_project->openMap(m_item.get());
        m_view = std::make_unique<MapView>(m_window.get());
        m_view->resize(520, 360);
        m_view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_view.get()));
        m_view->fit();
    }

    void TearDown() override
    {
        m_view.reset();
        m_application->closeAllProjects();
    }

    Map* map() const { return m_item->map(); }

    Feature* firstOfKind(std::int32_t kind) const
    {
        const FeatureStore& store = map()->store();
        for (FeatureStore::Row row = 0; row < store.size(); ++row) {
            if (store.kind(row) == kind) {
                return map()->feature(store.id(row));
            }
        }
        return nullptr;
    }

    // Draws the map anew to the end and answers the picture.
    QImage paint() const
    {
        m_view->refreshMap();
        m_view->DrawContentNow();
        return m_view->grab().toImage();
    }

    // The boxes of the point symbols in view, as the view keeps labels off them.
    std::vector<QRectF> symbolBoxes() const
    {
        std::vector<QRectF> boxes;
        const FeatureStore& store = map()->store();
        const QPointF reach(MapView::SymbolReach, MapView::SymbolReach);
        for (FeatureStore::Row row = 0; row < store.size(); ++row) {
            if (store.shape(row) == FeatureShape::Point && !store.isCaption(row)) {
                const QPointF at = m_view->modelToView(store.points(row).first());
                boxes.emplace_back(at - reach, at + reach);
            }
        }
        return boxes;
    }

    void expectLabelsClear() const
    {
        const std::vector<MapView::PlacedLabel>& placed = m_view->placedLabels();
        const std::vector<QRectF> symbols = symbolBoxes();
        const QRectF view(0, 0, m_view->width(), m_view->height());
        for (std::size_t i = 0; i < placed.size(); ++i) {
            const QRectF& box = placed[i].box;
            EXPECT_TRUE(view.contains(box)) << "label " << placed[i].row;
            for (std::size_t j = i + 1; j < placed.size(); ++j) {
                EXPECT_FALSE(box.intersects(placed[j].box)) << "labels " << placed[i].row << " " << placed[j].row;
            }
            for (const QRectF& symbol : symbols) {
                EXPECT_FALSE(box.intersects(symbol)) << "label " << placed[i].row << " over a symbol";
            }
        }
    }

    ComPtr<Application> m_application;
    ComPtr<Project> m_project;
    ComPtr<ProjectMap> m_item;
    ComPtr<MapWindow> m_window;
    std::unique_ptr<MapView> m_view;
};

TEST_F(MapLabelsTest, AtTheWholeMapScaleLabelsStayClearAndThoseWithoutRoomAreLeftOut)
{
    paint();
    EXPECT_GT(m_view->placedLabels().size(), 5u);
    EXPECT_GT(m_view->droppedLabels(), 0);
    expectLabelsClear();
}

TEST_F(MapLabelsTest, CloseUpEveryLabelInViewFindsItsPlaceClearOfTheOthers)
{
    m_view->zoom(4, m_view->modelToView(QPointF(60, -20)));
    paint();
    EXPECT_GT(m_view->placedLabels().size(), 3u);
    EXPECT_EQ(m_view->droppedLabels(), 0);
    expectLabelsClear();
}

TEST_F(MapLabelsTest, ALabelKeepsItsSizeOnTheScreenAtEveryZoom)
{
    // The source's caption: first in priority, so placed at every scale.
    const FeatureStore::Row sourceCaption = map()->store().caption(map()->rowOf(1), 0);
    auto sizeOfSourceLabel = [&]() -> QSizeF {
        paint();
        for (const MapView::PlacedLabel& label : m_view->placedLabels()) {
            if (label.row == sourceCaption) {
                return label.box.size();
            }
        }
        return {};
    };
    const QSizeF whole = sizeOfSourceLabel();
    ASSERT_FALSE(whole.isEmpty());
    m_view->zoom(6, m_view->modelToView(QPointF(0, 0)));
    EXPECT_EQ(sizeOfSourceLabel(), whole);
    // Two lines of text of the label's pixel size.
    EXPECT_GE(whole.height(), 2 * MapView::LabelPixelSize);
    EXPECT_LT(whole.height(), 4 * MapView::LabelPixelSize);
}

TEST_F(MapLabelsTest, NoLabelCrossesAPipeAtEitherScale)
{
    paint();
    EXPECT_GT(m_view->placedLabels().size(), 5u);
    EXPECT_TRUE(labelsClearOfPipes(*m_view, *map()));
    m_view->zoom(4, m_view->modelToView(QPointF(60, -20)));
    paint();
    EXPECT_GT(m_view->placedLabels().size(), 5u);
    EXPECT_TRUE(labelsClearOfPipes(*m_view, *map()));
}

TEST_F(MapLabelsTest, ResultsWrittenBeforeAnInputChangedAreStaleUntilWrittenAgain)
{
    FeatureStore& store = map()->store();
    Feature* pipe = firstOfKind(36);
    ASSERT_TRUE(pipe);
    const FeatureStore::Row caption = store.caption(map()->rowOf(pipe->id()), 0);
    const FeatureStore::Row other = store.caption(map()->rowOf(firstOfKind(152)->id()), 0);
    ASSERT_NE(caption, FeatureStore::NoRow);
    ASSERT_NE(other, FeatureStore::NoRow);
    EXPECT_FALSE(store.isCaptionStale(caption));

    pipe->setAttribute(QStringLiteral("D"), OleVariant(100.0));
    EXPECT_TRUE(store.isCaptionStale(caption));
    store.setCaptionText(caption, QStringLiteral("Gп=2 т/ч"));
    EXPECT_FALSE(store.isCaptionStale(caption));
    // The same value again changes nothing.
    const std::uint64_t revision = store.revision();
    pipe->setAttribute(QStringLiteral("D"), OleVariant(100.0));
    EXPECT_FALSE(store.isCaptionStale(caption));
    EXPECT_EQ(store.revision(), revision);

    pipe->setAttribute(QStringLiteral("D"), OleVariant(125.0));
    EXPECT_TRUE(store.isCaptionStale(caption));
    EXPECT_TRUE(store.isCaptionStale(other));
    // A calculation of another part writes its captions: those it did not write stay stale.
    store.setCaptionText(caption, QStringLiteral("Gп=1 т/ч"));
    EXPECT_FALSE(store.isCaptionStale(caption));
    EXPECT_TRUE(store.isCaptionStale(other));
    // Selecting is no change.
    const std::uint64_t written = store.revision();
    store.setSelected(caption, true);
    map()->clearSelection();
    EXPECT_EQ(store.revision(), written);
}

TEST_F(MapLabelsTest, AStaleLabelIsGreyAndASelectedOneKeepsTheLabelColour)
{
    Feature* source = firstOfKind(152);
    ASSERT_TRUE(source);
    const QImage normal = paint();
    ASSERT_GT(inkedPixels(normal, currentLabelInk), 20);
    EXPECT_EQ(inkedPixels(normal, staleLabelInk), 0);

    for (FeatureStore::Row row = 0; row < map()->store().size(); ++row) {
        map()->store().setSelected(row, true);
    }
    EXPECT_GT(inkedPixels(paint(), currentLabelInk), 20);
    map()->clearSelection();

    source->setAttribute(QStringLiteral("P1"), OleVariant(75.0));
    const QImage stale = paint();
    EXPECT_EQ(inkedPixels(stale, currentLabelInk), 0);
    EXPECT_GT(inkedPixels(stale, staleLabelInk), 20);
}

TEST_F(MapLabelsTest, TheMapAtTwoScalesMatchesItsReferencePictures)
{
    expectMatchesReference(
        paint(), QStringLiteral("MapLabelsWhole.png"), PictureChannelTolerance, PictureMaxDifferentPixels);
    m_view->zoom(4, m_view->modelToView(QPointF(60, -20)));
    expectMatchesReference(
        paint(), QStringLiteral("MapLabelsClose.png"), PictureChannelTolerance, PictureMaxDifferentPixels);
}

TEST(LabelPlacer, ALabelTakesItsFirstFreeCandidateOrNone)
{
    LabelPlacer placer(QRectF(0, 0, 100, 100), 10);
    placer.reserve(QRectF(40, 40, 20, 20));
    const std::vector<QRectF> candidates {
        QRectF(45, 45, 10, 10), // over the reserved box
        QRectF(95, 0, 10, 10), // beyond the view
        QRectF(0, 0, 30, 10),
        QRectF(0, 20, 30, 10),
    };
    EXPECT_EQ(placer.place(candidates), 2);
    // The box just taken blocks the next label; the one beside it is free.
    EXPECT_EQ(placer.place(candidates), 3);
    EXPECT_EQ(placer.place(candidates), -1);
    // Touching edges do not collide.
    EXPECT_TRUE(placer.isFree(QRectF(0, 30, 30, 10)));
}

TEST(LabelPlacer, ALabelDoesNotCrossOrTouchAReservedLine)
{
    LabelPlacer placer(QRectF(0, 0, 200, 100), 10);
    placer.reserveLine(QPolygonF({QPointF(-50, 50.5), QPointF(300, 50.5)}));
    placer.reserveLine(QPolygonF({QPointF(150, 0), QPointF(199, 49)}));
    struct Case
    {
        const char* name;
        QRectF box;
        bool free;
    };
    for (const Case& c : {
             Case {"across the long line", QRectF(10, 40, 30, 20), false},
             Case {"touching it from above", QRectF(10, 40, 30, 10), false},
             Case {"a pixel and its clearance above", QRectF(10, 38, 30, 10), true},
             Case {"below it", QRectF(10, 53, 30, 10), true},
             Case {"across the diagonal", QRectF(160, 5, 20, 10), false},
             Case {"beside the diagonal", QRectF(120, 5, 20, 10), true},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(placer.isFree(c.box), c.free);
    }
    // Reset forgets the lines.
    placer.reset(QRectF(0, 0, 200, 100));
    EXPECT_TRUE(placer.isFree(QRectF(10, 40, 30, 20)));
}

TEST(LabelPlacer, CandidatesKeepTheirGapFromThePointAndTheLine)
{
    const QSizeF size(30, 12);
    std::vector<QRectF> around;
    LabelPlacer::aroundPoint(QPointF(100, 100), size, 8, around);
    ASSERT_EQ(around.size(), 8u);
    const QRectF symbol(QPointF(92.5, 92.5), QPointF(107.5, 107.5));
    for (const QRectF& box : around) {
        EXPECT_EQ(box.size(), size);
        EXPECT_FALSE(box.intersects(symbol)) << box.x() << " " << box.y();
    }

    std::vector<QRectF> along;
    const QPolygonF diagonal({QPointF(0, 200), QPointF(200, 0)});
    LabelPlacer::alongLine(diagonal, size, 3, along);
    ASSERT_EQ(along.size(), 10u);
    // The first is at the middle, above the line.
    EXPECT_LT(along.front().center().x() + along.front().center().y(), 200);
    for (const QRectF& box : along) {
        // No corner of the box lies on the line x + y = 200, or across it.
        double least = 1e9;
        double most = -1e9;
        for (const QPointF& corner : {box.topLeft(), box.topRight(), box.bottomLeft(), box.bottomRight()}) {
            least = std::min(least, corner.x() + corner.y() - 200);
            most = std::max(most, corner.x() + corner.y() - 200);
        }
        EXPECT_TRUE(least > 0 || most < 0) << box.x() << " " << box.y();
    }
}

} // namespace
