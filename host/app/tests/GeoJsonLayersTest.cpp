// The map as a layered composition: its tree as layers, their drawing against
// the map view's own picture, drawing in steps against a deadline, labels
// clear of symbols, and the composition's layers read back bound to the map.

#include "host/app/GeoJsonLayers.h"
#include "host/app/MapView.h"
#include "host/core/Application.h"
#include "host/core/Features.h"
#include "host/core/Layers.h"
#include "host/core/Map.h"
#include "host/core/MapWindow.h"
#include "host/core/Project.h"
#include "host/core/ProjectMap.h"
#include "sx/base/FileManager.h"
#include "sx/base/PrpStrms.h"
#include "sx/base/PrpStrmsOld.h"
#include "sx/editors/PrpTrees.h"
#include "sx/geometry/Projctns.h"
#include "sx/geometry/ProjctnsProps.h"
#include "tests/main/PictureCompare.h"

#include <QBuffer>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace {

// Antialiased edges may land a step apart where two mappings round differently.
constexpr int ChannelTolerance = 8;

// Each test gets its own application, project and map, with an open window and a composition
// already built over the map. The map's ids are fixed: group 10 holds the network, layer 1, while
// the buildings, layer 2, stand beside the group. The raw pointers to layers and features point
// into the map and hold nothing alive, so they are good only until the projects are closed.
class GeoJsonLayersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InitializePrpStrmsOld();
        m_application = makeComObject<Application>();
        m_project = m_application->newProject(QStringLiteral("Проба"));
        m_item = m_project->addMap(QStringLiteral("Карта"));
        Map* map = m_item->map();
        MapLayer* group = map->addLayer(MapLayer::Type::Group, 10, QStringLiteral("Тепловые сети"));
        m_network = map->addLayer(MapLayer::Type::Graphic, 1, QStringLiteral("Сеть"), group);
        m_houses = map->addLayer(MapLayer::Type::Graphic, 2, QStringLiteral("Здания"));
        // A grid of nodes and pipes, with captions: more rows than one step of drawing takes.
        FeatureStore& store = map->store();
        // Nodes stand 40 units apart from (0, 0) to (440, 440): 144 of them, each with a caption.
        // Tests that choose a drawing origin or compare extents rely on these bounds.
        for (int row = 0; row < 12; ++row) {
            for (int column = 0; column < 12; ++column) {
                const QPointF at(column * 40.0, row * 40.0);
                const FeatureStore::Row node = m_network->addRow(map->nextFeatureId(), 153, &at, 1);
                store.setCaptionText(map->ensureLabelRow(node, 0), u"dH=12 м");
                // The last node of a row starts no pipe, so a row has 11 pipes, the last one
                // ending at x = 440, and the grid 132.
                if (column + 1 < 12) {
                    const QPointF line[] = {at, at + QPointF(40, 0)};
                    m_network->addRow(map->nextFeatureId(), 36, line, 2);
                }
            }
        }
        // It stands left of the grid, so the extent of the network starts at x = -40 and not at 0.
        m_source = m_network->addFeature(map->nextFeatureId(), 152, FeatureShape::Point, {QPointF(-40, 0)});
        // A closed outline of 60 by 40 units: the first point is repeated as the last, for the
        // shape is a line. It lies wholly inside the grid, so it adds nothing to the extent of the
        // map.
        m_houses->addFeature(map->nextFeatureId(), 0, FeatureShape::Line,
            {QPointF(100, 100), QPointF(160, 100), QPointF(160, 60), QPointF(100, 60), QPointF(100, 100)});
        m_window = m_project->openMap(m_item.get());
        // The composition comes after the layers are in the map, because BuildFromMap() makes its
        // tree from what the map holds then. Tests reach the result by index: labels 0, buildings
        // 1, group 2.
        m_composition = std::make_unique<TMapComposition>(map);
        m_composition->BuildFromMap();
    }

    void TearDown() override
    {
        // The composition was made over a plain pointer to the map, so it goes before the projects
        // are closed.
        m_composition.reset();
        m_application->closeAllProjects();
    }

    Map* map() const { return m_item->map(); }
    TFolderLayer* root() const { return m_composition->GetActivePage()->RootFolder(); }

    // The composition drawn into an image of size with the flat point origin at its top-left corner.
    QImage draw(const QSize& size, const TFlatPoint& origin, double pixelsPerUnit) const
    {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels. Without the fill, two drawings of the same thing
        // could differ wherever no layer paints.
        image.fill(Qt::white);
        QPainter painter(&image);
        // Model y grows upwards and picture y downwards, so the origin is the left and greatest y
        // of the area shown. With the origin at (-60, 460) and one pixel per unit, the node at (0,
        // 0) falls on pixel (60, 460).
        TPaintFlatTransformator transformator(
            TRect {0, 0, size.width(), size.height()}, origin, pixelsPerUnit, 1.0, luMetre);
        m_composition->DrawToCanvas(&painter, &transformator, {}, nullptr, false, false, false, 1, 0);
        return image;
    }

    ComPtr<Application> m_application;
    ComPtr<Project> m_project;
    ComPtr<ProjectMap> m_item;
    ComPtr<MapWindow> m_window;
    MapLayer* m_network = nullptr;
    MapLayer* m_houses = nullptr;
    Feature* m_source = nullptr;
    std::unique_ptr<TMapComposition> m_composition;
};

// Counts the pixels where at least one of red, green and blue is further apart than
// ChannelTolerance: a difference of 8 still passes, 9 counts. Alpha is not compared. The loops run
// over the size of the first image, so the second has to be at least as large.
int differingPixels(const QImage& a, const QImage& b)
{
    int differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > ChannelTolerance || std::abs(qGreen(p) - qGreen(q)) > ChannelTolerance
                || std::abs(qBlue(p) - qBlue(q)) > ChannelTolerance) {
                ++differing;
            }
        }
    }
    return differing;
}

TEST_F(GeoJsonLayersTest, TheCompositionMirrorsTheMapsTreeWithTheLabelsOnTop)
{
    // The checks below index the children, so a wrong count has to end the test here.
    ASSERT_EQ(root()->Count(), 3);
    // The page draws the last child first: the labels, first, come over everything.
    EXPECT_EQ(root()->Layers(0)->ClassName(), QStringLiteral("TMapLabelsLayer"));
    EXPECT_EQ(root()->Layers(0)->Caption(), QStringLiteral("Подписи"));
    EXPECT_EQ(root()->Layers(1)->Caption(), QStringLiteral("Здания"));
    // The static_cast below does no check of its own, so a child that is no folder must stop the
    // test first.
    ASSERT_TRUE(root()->Layers(2)->IsFolder());
    auto* group = static_cast<TFolderLayer*>(root()->Layers(2));
    EXPECT_EQ(group->Caption(), QStringLiteral("Тепловые сети"));
    ASSERT_EQ(group->Count(), 1);
    auto* network = dynamic_cast<TGeoJsonLayer*>(group->Layers(0));
    ASSERT_NE(network, nullptr);
    EXPECT_EQ(network->mapLayer(), m_network);
    // Drawn bottom first: the buildings over the network, as in the map.
    const QList<const MapLayer*> shown = m_composition->ShownMapLayers(nullptr);
    // The group is the last child and so is drawn first, which puts its network before the
    // buildings. The labels layer is not a layer of the map and has no entry in the list.
    EXPECT_EQ(shown, (QList<const MapLayer*> {m_network, m_houses}));

    // The extent of the map's own, its captions' places included.
    const TModelRect extent = network->GetExtent();
    // One layer can be compared with the whole map only because the buildings lie inside the grid.
    const QRectF whole = map()->extent();
    EXPECT_DOUBLE_EQ(extent.Left, whole.left());
    EXPECT_DOUBLE_EQ(extent.Right, whole.right());
    // QRectF calls the smaller y its top, while the model rectangle, whose y grows upwards, calls
    // it the bottom. Hence the crossed pairs.
    EXPECT_DOUBLE_EQ(extent.Bottom, whole.top());
    EXPECT_DOUBLE_EQ(extent.Top, whole.bottom());
    // A change of the map reaches the kept extent.
    m_network->addFeature(map()->nextFeatureId(), 153, FeatureShape::Point, {QPointF(1000, -50)});
    // The extent was already read above, so this fails if the value kept from then is returned
    // again. The new point lies beyond the old right and bottom sides, and each has to move to it
    // exactly.
    EXPECT_DOUBLE_EQ(network->GetExtent().Right, 1000);
    EXPECT_DOUBLE_EQ(network->GetExtent().Bottom, -50);

    // A class is found by either key alone: by its id with no name, or by its name with a null id.
    EXPECT_EQ(FindLayerClass(TGeoJsonLayer::StaticClassID(), QString()).LayerClass, &TGeoJsonLayer::StaticClass());
    EXPECT_EQ(FindLayerClass(QUuid(), QStringLiteral("TMapLabelsLayer")).LayerClass, &TMapLabelsLayer::StaticClass());
}

// A layer too large to walk after each edit takes its extent from its
// spatial index: features added, moved outward or cleared are still held.
TEST_F(GeoJsonLayersTest, ALargeLayersExtentFollowsItsEditsWithoutAWalk)
{
    auto* network = dynamic_cast<TGeoJsonLayer*>(static_cast<TFolderLayer*>(root()->Layers(2))->Layers(0));
    ASSERT_NE(network, nullptr);
    FeatureStore& store = map()->store();
    // The points fill x from 0 to 299 and y from 0 to 233, inside the grid. The bulk makes the
    // layer large without moving its extent, so the edits further down are what changes it.
    for (int i = 0; i < 70000; ++i) {
        const QPointF at(i % 300, i / 300);
        m_network->addRow(map()->nextFeatureId(), 153, &at, 1);
    }
    // The reference answer: a plain walk over the rows of the layer, done anew at each call. Rows
    // without a shape are skipped, and the first bounds found start the union, since an empty
    // rectangle at (0, 0) would pull it to the origin.
    const auto walked = [&] {
        QRectF all;
        bool any = false;
        for (const FeatureStore::Row row : m_network->rows()) {
            if (store.shape(row) == FeatureShape::None) {
                continue;
            }
            const QRectF b = store.bounds(row);
            // The union is taken by hand because QRectF::united() leaves out a rectangle of zero
            // width and height, which is what a single point spans.
            all = any ? QRectF(QPointF(std::min(all.left(), b.left()), std::min(all.top(), b.top())),
                      QPointF(std::max(all.right(), b.right()), std::max(all.bottom(), b.bottom())))
                      : b;
            any = true;
        }
        return all;
    };
    // Asks only that the extent contains the walked one, not that it equals it: a larger extent
    // passes, one that cuts a feature off fails. Where an edit sets a side, the test checks that
    // side exactly as well.
    const auto expectHolds = [&](const char* when) {
        SCOPED_TRACE(when);
        const TModelRect extent = network->GetExtent();
        const QRectF all = walked();
        EXPECT_LE(extent.Left, all.left());
        EXPECT_GE(extent.Right, all.right());
        EXPECT_LE(extent.Bottom, all.top());
        EXPECT_GE(extent.Top, all.bottom());
    };
    expectHolds("walked before the index");
    // The index is built on purpose here, so that the same check runs once before it exists and
    // once after, and the later edits meet a layer that already has one.
    m_network->spatialIndex().ensure(store, m_network->rows());
    expectHolds("from the index");
    m_network->addFeature(map()->nextFeatureId(), 153, FeatureShape::Point, {QPointF(-5000, 9000)});
    expectHolds("a point added far away");
    EXPECT_DOUBLE_EQ(network->GetExtent().Left, -5000);
    EXPECT_DOUBLE_EQ(network->GetExtent().Top, 9000);
    // The row may be any of the layer's: setPoints() gives it the shape as well as the place, so
    // it ends as a point at (7000, -3000).
    const FeatureStore::Row moved = m_network->rows()[10];
    const QPointF out(7000, -3000);
    store.setPoints(moved, FeatureShape::Point, &out, 1);
    // The points were written straight into the store, so the layer has to be told which row moved
    // before its extent is asked for.
    m_network->positionsChanged(moved);
    expectHolds("a point moved outward");
    EXPECT_DOUBLE_EQ(network->GetExtent().Right, 7000);
    EXPECT_DOUBLE_EQ(network->GetExtent().Bottom, -3000);
}

TEST_F(GeoJsonLayersTest, TheMapViewShowsWhatTheCompositionDraws)
{
    // A selected feature brings the look of a selection into the compared pictures too.
    m_network->features().at(3)->setSelected(true);
    MapView view(m_window.get());
    view.resize(400, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // The area is 280 by 210 units, in the same 4:3 proportions as the view of 400 by 300 pixels.
    view.showArea(QRectF(60, 60, 280, 210));
    // The content is drawn at once, before the grab, so that the picture does not depend on when
    // the event loop gets to it.
    view.DrawContentNow();
    const QImage expected = view.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QPointF topLeft = view.viewToModel(QPointF(0, 0));
    // The composition gets the origin and scale the view really settled on, not the area asked
    // for. The scale of the view is in units per pixel and draw() takes pixels per unit, hence the
    // reciprocal: 0.5 units per pixel becomes 2 pixels per unit.
    const QImage drawn = draw(view.size(), {topLeft.x(), topLeft.y()}, 1 / view.scale());
    expected.save(outputPath(QStringLiteral("GeoJsonLayers-view.png")));
    drawn.save(outputPath(QStringLiteral("GeoJsonLayers-composition.png")));
    // Up to 39 of the 120000 pixels may differ beyond the tolerance.
    EXPECT_LT(differingPixels(expected, drawn), 40);

    auto* labels = static_cast<TMapLabelsLayer*>(root()->Layers(0));
    // The labels layer holds what the draw() above placed. The sizes must agree before the loop
    // indexes both lists, and the order of the labels has to match too.
    ASSERT_EQ(labels->placedLabels().size(), view.placedLabels().size());
    for (std::size_t i = 0; i < labels->placedLabels().size(); ++i) {
        EXPECT_EQ(labels->placedLabels()[i].row, view.placedLabels()[i].row);
    }
    EXPECT_EQ(labels->droppedLabels(), view.droppedLabels());
}

TEST_F(GeoJsonLayersTest, AHiddenLayerIsNeitherDrawnNorLabelled)
{
    // 300 pixels at 0.6 pixels per unit span 500 units, x from -60 to 440 and y from 460 down to
    // -40, so the whole grid is in the picture.
    const QImage whole = draw(QSize(300, 300), {-60, 460}, 0.6);
    auto* group = static_cast<TFolderLayer*>(root()->Layers(2));
    // Only the folder is hidden. The network inside keeps its own flag, so this also checks that a
    // layer goes with its parent.
    group->SetVisible(false);
    const QImage hidden = draw(QSize(300, 300), {-60, 460}, 0.6);
    EXPECT_GT(differingPixels(whole, hidden), 1000);
    // The captions all belong to nodes of the network, so with it hidden there is nothing left to
    // label.
    EXPECT_TRUE(static_cast<TMapLabelsLayer*>(root()->Layers(0))->placedLabels().empty());
    EXPECT_EQ(m_composition->ShownMapLayers(nullptr), (QList<const MapLayer*> {m_houses}));
}

TEST_F(GeoJsonLayersTest, DrawingInStepsAgainstAPassedDeadlineGivesTheSamePicture)
{
    auto* network = static_cast<TCompositionLayer*>(static_cast<TFolderLayer*>(root()->Layers(2))->Layers(0));
    const QSize size(500, 500);
    TPaintFlatTransformator transformator(TRect {0, 0, size.width(), size.height()}, {-50, 450}, 1.0, 1.0, luMetre);
    // Plays the caller's part of the drawing protocol: one dpStarting call, dpDrawing calls until
    // the layer reports it has finished, then one dpFinishing call. The same data pointer goes to
    // every call, so the layer can keep its place between steps. The number of dpDrawing calls
    // comes back in steps.
    auto drawLayer = [&](std::uint32_t deadline, int& steps) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        std::unique_ptr<TUpdateData> data;
        bool finished = false;
        network->Draw(painter, transformator, dpStarting, deadline, false, false, data, finished);
        steps = 0;
        do {
            // The flag is raised before each call, so a layer that stops early has to lower it
            // itself. The limit of 1000 steps ends the loop if it never finishes.
            finished = true;
            network->Draw(painter, transformator, dpDrawing, deadline, false, false, data, finished);
            ++steps;
        } while (!finished && steps < 1000);
        network->Draw(painter, transformator, dpFinishing, deadline, false, false, data, finished);
        return image;
    };
    int wholeSteps = 0;
    const QImage whole = drawLayer(NoTimeLimit, wholeSteps);
    int slicedSteps = 0;
    // A deadline already passed: each call draws its first batch of rows and stops.
    const QImage sliced = drawLayer(1, slicedSteps);
    EXPECT_EQ(wholeSteps, 1);
    EXPECT_GT(slicedSteps, 1);
    // The steps may neither skip a row nor paint one twice: even a doubled antialiased edge would
    // show as a difference.
    EXPECT_EQ(differingPixels(whole, sliced), 0);
}

TEST_F(GeoJsonLayersTest, LabelsStayClearOfSymbolsAndOfEachOther)
{
    // The picture itself is dropped; the call is made for the labels it places. It shows x from
    // -60 to 240 and y from 460 down to 220.
    draw(QSize(300, 240), {-60, 460}, 1.0);
    const auto* labels = static_cast<TMapLabelsLayer*>(root()->Layers(0));
    const std::vector<MapPainting::PlacedLabel>& placed = labels->placedLabels();
    ASSERT_FALSE(placed.empty());
    const QPointF reach(MapPainting::SymbolReach, MapPainting::SymbolReach);
    const FeatureStore& store = map()->store();
    for (std::size_t i = 0; i < placed.size(); ++i) {
        EXPECT_TRUE(QRectF(0, 0, 300, 240).contains(placed[i].box));
        // Starting at i + 1 compares each pair once and keeps a label from being compared with
        // itself.
        for (std::size_t j = i + 1; j < placed.size(); ++j) {
            EXPECT_FALSE(placed[i].box.intersects(placed[j].box));
        }
        for (FeatureStore::Row row = 0; row < store.size(); ++row) {
            if (store.shape(row) == FeatureShape::Point && !store.isCaption(row)) {
                const QPointF model = store.points(row).first();
                // The same mapping as in the draw() call above, done by hand: the node at (40,
                // 400) is at pixel (100, 60). A change of origin or scale there has to be repeated
                // here.
                const QPointF at(model.x() + 60, 460 - model.y());
                EXPECT_FALSE(placed[i].box.intersects(QRectF(at - reach, at + reach)));
            }
        }
    }
}

TEST_F(GeoJsonLayersTest, TheStoredCompositionReadsBackBoundToTheMap)
{
    auto* houses = root()->Layers(1);
    houses->SetCaption(QStringLiteral("Дома"));
    houses->SetVisible(false);
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    {
        // The stream lives only in this block, so it has ended before the bytes are taken from the
        // buffer.
        auto stream = OpenPropertyStreamOnStream(buffer, QString(), false, &PropertyStreamOldClass());
        m_composition->SaveContentItems(*stream);
    }
    const QByteArray bytes = buffer.data();

    // BuildFromMap() is not called on this one, so the tree checked below comes from the stream.
    TMapComposition restored(map());
    QBuffer input;
    input.setData(bytes);
    input.open(QIODevice::ReadOnly);
    auto stream = OpenPropertyStreamOnStream(input, QString(), false, &PropertyStreamOldClass());
    restored.LoadFromPropertyStream(*stream);
    TFolderLayer* restoredRoot = restored.GetActivePage()->RootFolder();
    ASSERT_EQ(restoredRoot->Count(), 3);
    auto* restoredHouses = dynamic_cast<TGeoJsonLayer*>(restoredRoot->Layers(1));
    ASSERT_NE(restoredHouses, nullptr);
    // The same pointer as the layer of the map, not merely one with the same name: reading binds
    // the layer again.
    EXPECT_EQ(restoredHouses->mapLayer(), m_houses);
    EXPECT_EQ(restoredHouses->Caption(), QStringLiteral("Дома"));
    EXPECT_FALSE(restoredHouses->Visible());
    auto* group = static_cast<TFolderLayer*>(restoredRoot->Layers(2));
    ASSERT_EQ(group->Count(), 1);
    EXPECT_EQ(static_cast<TGeoJsonLayer*>(group->Layers(0))->mapLayer(), m_network);
    // The buildings were stored hidden, so the network alone is shown.
    EXPECT_EQ(restored.ShownMapLayers(nullptr), (QList<const MapLayer*> {m_network}));
}

TEST_F(GeoJsonLayersTest, AStoredLayerNamingAGroupOfTheMapIsRefusedWithItsMessage)
{
    auto* houses = static_cast<TGeoJsonLayer*>(root()->Layers(1));
    // Layer 10 is the group made in SetUp(). Binding to it and saving both go through here; the
    // refusal is expected on reading.
    houses->setMapLayer(map()->layer(10));
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    {
        auto stream = OpenPropertyStreamOnStream(buffer, QString(), false, &PropertyStreamOldClass());
        m_composition->SaveContentItems(*stream);
    }
    // Writing left the position at the end of the buffer, and the reading stream starts from where
    // it stands.
    buffer.seek(0);
    TMapComposition restored(map());
    auto stream = OpenPropertyStreamOnStream(buffer, QString(), false, &PropertyStreamOldClass());
    try {
        restored.LoadFromPropertyStream(*stream);
        FAIL() << "a group was read as a map layer";
    } catch (const ECompositionLayerError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Слой «Тепловые сети»: слой карты 10 — группа, а не графический слой"));
    }
}

// Made without the fixture, whose SetUp() builds a composition and would register the picture type
// before the test could see it absent.
TEST(GeoJsonLayerClasses, AMapsCompositionGivesTheFileManagerThePicturesTheRastersRead)
{
    // A file manager that no raster unit has told of its type yet.
    FreeFileManager();
    ASSERT_EQ(FileManager().ImageTypeId, -1);
    const ComPtr<Application> application = makeComObject<Application>();
    const ComPtr<Project> project = application->newProject(QStringLiteral("Проба"));
    const ComPtr<ProjectMap> item = project->addMap(QStringLiteral("Карта"));
    {
        // What every window and every script over a map makes first.
        TMapComposition composition(item->map());
        TFileManager& manager = FileManager();
        const TFileTypeRegistration* type = manager.FileType(manager.ImageTypeId);
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->Ext, QStringLiteral(".rst"));
        EXPECT_EQ(type->TypeKey, QStringLiteral("Image"));
        EXPECT_EQ(type->Name, QStringLiteral("Файл растрового изображения"));
        EXPECT_EQ(type->PluralName, QStringLiteral("Растровые изображения"));
        EXPECT_EQ(type->DialogTitle, QStringLiteral("Выбор файла растрового изображения"));
        const QStringList masks = manager.PictureMasks().split(u';');
        // The last two extensions must not be among the masks, so a list that takes in too much
        // fails as well.
        const struct
        {
            const char* ext;
            bool listed;
        } rows[] = {{".rst", true}, {".bmp", true}, {".dib", true}, {".rle", true}, {".jpg", true}, {".jpeg", true},
            {".jpe", true}, {".jfif", true}, {".tif", true}, {".tiff", true}, {".png", true}, {".gif", true},
            {".geojson", false}, {".cmp", false}};
        for (const auto& row : rows) {
            SCOPED_TRACE(row.ext);
            EXPECT_EQ(masks.contains(u'*' + QString::fromLatin1(row.ext)), row.listed);
        }
        // Twelve is the number of rows marked as listed, so no mask beyond the table can be
        // present. A new picture extension needs both a row and a higher count.
        EXPECT_EQ(masks.size(), 12);
        // A second composition finds the type the first one made.
        const int id = manager.ImageTypeId;
        TMapComposition second(item->map());
        EXPECT_EQ(FileManager().ImageTypeId, id);
        EXPECT_EQ(FileManager().FindTypeKey(QStringLiteral("Image")), id);
    }
    // As in the fixture, the compositions have gone with their block before the projects close.
    application->closeAllProjects();
}

TEST(GeoJsonLayerClasses, AMapsCompositionFindsTheProjectionsADocumentNamesWithTheirRows)
{
    const ComPtr<Application> application = makeComObject<Application>();
    const ComPtr<Project> project = application->newProject(QStringLiteral("Проба"));
    const ComPtr<ProjectMap> item = project->addMap(QStringLiteral("Карта"));
    {
        // What every window and every script over a map makes first.
        TMapComposition composition(item->map());
        EXPECT_EQ(RegisteredProjectionClasses().size(), 77);
        const TProjectionClass* cls = FindProjectionClass(QStringLiteral("TGaussKrugerProjection"));
        ASSERT_NE(cls, nullptr);
        TRootProperties rows;
        cls->Create()->FillProperties(rows);
        // The row at index 1 is read next, so there must be at least two.
        ASSERT_GT(rows.Count(), 1);
        EXPECT_EQ(rows.GetProperty(1)->Caption, QStringLiteral("Смещение по горизонтали"));
        EXPECT_EQ(rows.GetProperty(1)->Id1(), ProjectionPropertyId(ppOffsetX));
        // Without this the comparison above would also hold if both ids were zero.
        EXPECT_NE(ProjectionPropertyId(ppOffsetX), 0);
    }
    application->closeAllProjects();
}

// One stored view and whether it may be read. The name becomes part of the test's name, so it must
// be unique and made of letters, digits or underscores.
struct StoredMapView
{
    const char* name;
    double x;
    double y;
    double scale;
    bool kept;
};

class GeoJsonStoredView : public GeoJsonLayersTest, public testing::WithParamInterface<StoredMapView>
{
};

TEST_P(GeoJsonStoredView, IsKeptOnlyWhenTheViewCanShowItElseRefused)
{
    const StoredMapView& row = GetParam();
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    {
        auto stream = OpenPropertyStreamOnStream(buffer, QString(), false, &PropertyStreamOldClass());
        // The stream holds nothing but the view's two values, so a refusal can come from them
        // alone.
        stream->WritePoint2D(QStringLiteral("ViewCenter"), row.x, row.y);
        stream->WriteFloat(QStringLiteral("ViewScale"), row.scale);
    }
    buffer.seek(0);
    auto stream = OpenPropertyStreamOnStream(buffer, QString(), false, &PropertyStreamOldClass());
    if (row.kept) {
        m_composition->LoadFromPropertyStream(*stream);
    } else {
        try {
            m_composition->LoadFromPropertyStream(*stream);
            // A failure that does not end the test, so the values left in the composition are
            // still checked below.
            ADD_FAILURE() << "read";
        } catch (const ECompositionError& e) {
            EXPECT_EQ(e.message(),
                QStringLiteral("Недопустимый вид карты (центр %1; %2, масштаб %3)")
                    .arg(row.x)
                    .arg(row.y)
                    .arg(row.scale));
        }
    }
    // A refusal covers the view as a whole: for FarCentre the scale 2.5 would do by itself, yet it
    // stays 0 along with the centre.
    EXPECT_EQ(m_composition->ViewCenter.X, row.kept ? row.x : 0);
    EXPECT_EQ(m_composition->ViewCenter.Y, row.kept ? row.y : 0);
    EXPECT_EQ(m_composition->ViewScale, row.kept ? row.scale : 0);
}

// Testing that the scale is above zero would not be enough. 5e-324 is positive, but its reciprocal
// overflows to infinity, and 1e308 is finite yet refused as a centre. NaN fails every ordered
// comparison, so a check written as "scale <= 0" would let it through.
INSTANTIATE_TEST_SUITE_P(GeoJsonLayers, GeoJsonStoredView,
    testing::Values(StoredMapView {"Sound", 250, -40, 2.5, true},
        StoredMapView {"DenormalScale", 250, -40, 5e-324, false}, StoredMapView {"FarCentre", 1e308, -40, 2.5, false},
        StoredMapView {"ZeroScale", 250, -40, 0, false},
        StoredMapView {"NaNScale", 250, -40, std::numeric_limits<double>::quiet_NaN(), false},
        StoredMapView {"InfiniteCentre", 250, -std::numeric_limits<double>::infinity(), 2.5, false},
        StoredMapView {"NegativeScale", 250, -40, -1, false},
        StoredMapView {"InfiniteScale", 250, -40, std::numeric_limits<double>::infinity(), false}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
