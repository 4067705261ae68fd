// A map too large for its view: the rows in view gathered in slices, the
// thinned drawing where features crowd the pixels, labels bounded by the
// screen and placed in steps, and sizes on paper that follow the printer.

#include "host/app/CoveredCells.h"
#include "host/app/GeoJsonLayers.h"
#include "host/app/LabelPlacer.h"
#include "host/app/MapPainting.h"
#include "host/app/MapView.h"
#include "host/app/RowsInView.h"
#include "host/core/Application.h"
#include "host/core/Layers.h"
#include "host/core/Map.h"
#include "host/core/MapWindow.h"
#include "host/core/Project.h"
#include "host/core/ProjectMap.h"
#include "sx/geometry/Coords.h"
#include "tests/main/PictureCompare.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPicture>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

namespace {

// A map of one layer in a project, with a view of it when asked.
class CrowdedMap : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_application = makeComObject<Application>();
        m_project = m_application->newProject(QStringLiteral("Проба"));
        m_item = m_project->addMap(QStringLiteral("Карта"));
        m_layer = map()->addLayer(MapLayer::Type::Graphic, 1, QStringLiteral("Сеть"));
    }

    void TearDown() override
    {
        m_view.reset();
        m_application->closeAllProjects();
    }

    Map* map() const { return m_item->map(); }

    FeatureStore::Row addPoint(std::int32_t kind, const QPointF& at)
    {
        return m_layer->addRow(map()->nextFeatureId(), kind, &at, 1);
    }

    FeatureStore::Row addPipe(const QPointF& from, const QPointF& to)
    {
        const QPointF line[] = {from, to};
        return m_layer->addRow(map()->nextFeatureId(), 36, line, 2);
    }

    // side x side nodes spacing apart, pipes eastward between them, each with
    // the captions a calculation writes when labelled; the nodes of the last
    // row, added last, of lastRowKind.
    void addGrid(int side, double spacing, bool labelled, std::int32_t lastRowKind = 153)
    {
        FeatureStore& store = map()->store();
        for (int row = 0; row < side; ++row) {
            for (int column = 0; column < side; ++column) {
                const QPointF at(column * spacing, row * spacing);
                const FeatureStore::Row node = addPoint(row + 1 == side ? lastRowKind : 153, at);
                if (labelled) {
                    store.setCaptionText(map()->ensureLabelRow(node, 0), u"dH=12.34 м\rZ=150.2 м");
                }
                if (column + 1 < side) {
                    const FeatureStore::Row pipe = addPipe(at, at + QPointF(spacing, 0));
                    if (labelled) {
                        store.setCaptionText(map()->ensureLabelRow(pipe, 0), u"Gп=123.4 т/ч\rdHп=0.1234 м\r");
                    }
                }
            }
        }
    }

    MapView& view(int width, int height)
    {
        m_window = m_project->openMap(m_item.get());
        m_view = std::make_unique<MapView>(m_window.get());
        m_view->resize(width, height);
        m_view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_view.get()));
        return *m_view;
    }

    ComPtr<Application> m_application;
    ComPtr<Project> m_project;
    ComPtr<ProjectMap> m_item;
    MapLayer* m_layer = nullptr;
    ComPtr<MapWindow> m_window;
    std::unique_ptr<MapView> m_view;
};

// ---------------------------------------------------------------------------

TEST_F(CrowdedMap, RowsInViewAreTheIndexSearchsInOrderWhetherTakenAtOnceOrInSlices)
{
    // 14,400 nodes and 14,280 pipes: a search of the whole takes several
    // slices, and half of it finds more than a slice sorts at once.
    addGrid(120, 10, false);
    struct Case
    {
        const char* name;
        QRectF area;
    };
    const Case cases[] = {
        {"beyond the whole", QRectF(-100, -100, 1400, 1400)},
        {"exactly the bounds", QRectF(0, 0, 1190, 1190)},
        {"a patch", QRectF(305, 305, 100, 60)},
        {"more than half", QRectF(-5, -5, 900, 800)},
        {"a line across", QRectF(-5, 595, 1400, 10)},
        {"nothing there", QRectF(2000, 2000, 10, 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<FeatureStore::Row> expected = m_layer->rowsIn(c.area);
        RowsInView atOnce;
        atOnce.start(*m_layer, c.area);
        EXPECT_TRUE(atOnce.run(NoTimeLimit));
        EXPECT_EQ(atOnce.rows(), expected);

        // A deadline passed already: a slice a call.
        RowsInView sliced;
        sliced.start(*m_layer, c.area);
        int calls = 1;
        while (!sliced.run(0) && calls < 100000) {
            ++calls;
        }
        EXPECT_TRUE(sliced.isDone());
        EXPECT_EQ(sliced.rows(), expected);
        if (expected.size() > static_cast<std::size_t>(RowsInView::SliceSize)) {
            EXPECT_GT(calls, 2);
        }
    }
}

// A map just opened has no index: the rows are looked at one by one, in
// slices, and give what the index gives once it is built in the
// background, which happens while the event loop is idle, not in a search.
TEST_F(CrowdedMap, BeforeTheIndexIsBuiltTheRowsInViewAreTheSameAndTheIndexComesInTheBackground)
{
    addGrid(120, 10, false);
    const QRectF areas[] = {QRectF(305, 305, 100, 60), QRectF(-100, -100, 1400, 1400), QRectF(2000, 2000, 10, 10)};
    std::vector<std::vector<FeatureStore::Row>> scanned;
    for (const QRectF& area : areas) {
        RowsInView sliced;
        sliced.start(*m_layer, area);
        int calls = 1;
        while (!sliced.run(0) && calls < 100000) {
            ++calls;
        }
        EXPECT_GT(calls, 2);
        scanned.push_back(sliced.rows());
    }
    LayerIndex& index = m_layer->spatialIndex();
    EXPECT_FALSE(index.isReady());
    for (int i = 0; i < 5000 && !index.isReady(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    EXPECT_TRUE(index.isReady());
    for (std::size_t i = 0; i < std::size(areas); ++i) {
        EXPECT_EQ(scanned[i], m_layer->rowsIn(areas[i]));
    }
}

// Gathering the index's bounds takes turns of the event loop on the view's
// thread: the first picture of a map just opened does not share them with
// it. The view begins the index once its picture is complete.
TEST_F(CrowdedMap, AViewBeginsTheIndexOfAMapJustOpenedOnceItsFirstPictureIsComplete)
{
    // A quarter of a million rows, drawn whole: the drawing takes many
    // turns, the index far fewer.
    addGrid(250, 10, true);
    // Not shown: its steps are the test's alone, with the event loop's turns between them.
    m_window = m_project->openMap(m_item.get());
    MapView v(m_window.get());
    v.resize(480, 240);
    v.fit();
    v.InvalidateContent(true, false);
    LayerIndex& index = m_layer->spatialIndex();
    bool finished = false;
    int incomplete = 0;
    for (int turn = 0; turn < 100000 && !finished; ++turn) {
        v.RenderStep(ContainerTickCount() + 1, finished);
        if (!finished) {
            ++incomplete;
            // Turns enough for the gathering's slices and the worker's packing.
            for (int i = 0; i < 40 && !index.isReady(); ++i) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                QThread::msleep(2);
            }
            ASSERT_FALSE(index.isReady()) << "after " << turn << " steps";
        }
    }
    ASSERT_TRUE(v.ContentComplete());
    // One unfinished step is enough to show it (its turns would finish an
    // index begun early); how many there are depends on the machine's speed.
    EXPECT_GT(incomplete, 0);
    for (int i = 0; i < 5000 && !index.isReady(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    EXPECT_TRUE(index.isReady());
}

TEST_F(CrowdedMap, ALayerWithoutRowsOrMapGivesNoRows)
{
    RowsInView rows;
    rows.start(*m_layer, QRectF(0, 0, 10, 10));
    EXPECT_TRUE(rows.run(0));
    EXPECT_TRUE(rows.rows().empty());
}

// ---------------------------------------------------------------------------

TEST(CoveredCells, APixelIsCoveredOnceAStyleAndNothingBeyondTheAreaIs)
{
    CoveredCells cells;
    cells.reset(QRectF(10, 20, 30, 40));
    struct Case
    {
        QPointF at;
        int style;
        bool claimed;
    };
    const Case cases[] = {
        {{10, 20}, 0, true},
        {{10.9, 20.9}, 0, false}, // the same pixel
        {{10.9, 20.9}, 1, true}, // another style there
        {{11, 20}, 0, true}, // the next pixel
        {{39.9, 59.9}, 15, true}, // the last pixel, the last style
        {{39.9, 59.9}, 15, false},
        {{40, 30}, 0, true}, // beyond the right edge: never covered
        {{40, 30}, 0, true},
        {{9.9, 30}, 0, true},
        {{20, 60}, 0, true},
        {{20, 30}, 16, true}, // no such style
        {{20, 30}, 16, true},
        {{qQNaN(), 30}, 0, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cells.claim(c.at, c.style), c.claimed) << c.at.x() << "," << c.at.y() << " style " << c.style;
    }
    EXPECT_TRUE(cells.isCovered({10.5, 20.5}, 1));
    EXPECT_FALSE(cells.isCovered({10.5, 20.5}, 2));
    cells.reset(QRectF(10, 20, 30, 40));
    EXPECT_FALSE(cells.isCovered({10.5, 20.5}, 1));
}

// ---------------------------------------------------------------------------

TEST(LabelPlacerCrowding, ACellIsCrowdedAfterItsFailuresAndOnlyThat)
{
    LabelPlacer placer(QRectF(0, 0, 100, 80));
    const QPointF at(41, 42);
    for (int i = 0; i < LabelPlacer::CrowdedFailures; ++i) {
        EXPECT_FALSE(placer.isCrowdedAt(at)) << i;
        placer.noteFailure(at + QPointF(i % 3, i % 2));
    }
    EXPECT_TRUE(placer.isCrowdedAt(at));
    EXPECT_TRUE(placer.isCrowdedAt(QPointF(43.9, 43.9))); // the same cell
    EXPECT_FALSE(placer.isCrowdedAt(QPointF(44, 42))); // the next one
    EXPECT_FALSE(placer.isCrowdedAt(QPointF(40, 39.9)));
    // Beyond the view nothing is crowded however often it failed.
    for (int i = 0; i < 2 * LabelPlacer::CrowdedFailures; ++i) {
        placer.noteFailure(QPointF(-3, 10));
        placer.noteFailure(QPointF(50, 80));
    }
    EXPECT_FALSE(placer.isCrowdedAt(QPointF(-3, 10)));
    EXPECT_FALSE(placer.isCrowdedAt(QPointF(50, 80)));
    placer.reset(QRectF(0, 0, 100, 80));
    EXPECT_FALSE(placer.isCrowdedAt(at));
}

TEST(LabelPlacerCrowding, BoxesLeftOutUnderCoveredPixelsChangeNoAnswer)
{
    // Symbols half a pixel apart, as on a whole map of a million nodes,
    // against the same symbols reserved in a placer that keeps them all.
    LabelPlacer crowded(QRectF(0, 0, 200, 150));
    LabelPlacer sparse(QRectF(0, 0, 200, 150));
    std::vector<QRectF> all;
    for (double y = 40; y < 100; y += 0.5) {
        for (double x = 50; x < 130; x += 0.7) {
            all.emplace_back(x - 8, y - 8, 16, 16);
        }
    }
    for (const QRectF& box : all) {
        crowded.reserve(box);
    }
    // The placer keeping every box: reserved in an order where none lies under covered pixels first.
    for (std::size_t i = all.size(); i-- > 0;) {
        sparse.reserve(all[i]);
    }
    for (double y = 20; y < 130; y += 3.3) {
        for (double x = 20; x < 180; x += 3.7) {
            for (const QSizeF size : {QSizeF(9, 17), QSizeF(0.5, 0.5), QSizeF(40, 3)}) {
                const QRectF box(QPointF(x, y), size);
                bool plain = true;
                for (const QRectF& symbol : all) {
                    plain = plain && !symbol.intersects(box);
                }
                EXPECT_EQ(crowded.isFree(box), plain && QRectF(0, 0, 200, 150).contains(box))
                    << x << "," << y << " " << size.width();
            }
        }
    }
}

// ---------------------------------------------------------------------------

// The map's features drawn through MapPainting onto a white image, in full
// or thinned.
QImage drawn(const Map& map, const std::vector<FeatureStore::Row>& rows, const QPointF& origin, double scale,
    bool thinned, const QSize& size = QSize(160, 120))
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const MapPainting painting(map, origin, scale, QRectF(QPointF(0, 0), size));
    MapPainting::Thinning thinning;
    thinning.reset(painting.deviceArea());
    for (const FeatureStore::Row row : rows) {
        if (thinned) {
            painting.drawLineThinned(painter, row, thinning);
        } else {
            painting.drawLine(painter, row);
        }
    }
    painting.flush(painter, thinning);
    for (const FeatureStore::Row row : rows) {
        if (thinned) {
            painting.drawSymbolThinned(painter, row, thinning);
        } else {
            painting.drawSymbol(painter, row);
        }
    }
    return image;
}

// Pixels differing in some channel by more than tolerance.
int differentPixels(const QImage& a, const QImage& b, int tolerance)
{
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > tolerance || std::abs(qGreen(p) - qGreen(q)) > tolerance
                || std::abs(qBlue(p) - qBlue(q)) > tolerance) {
                ++count;
            }
        }
    }
    return count;
}

int pixelsOf(const QImage& image, const QColor& colour, int tolerance)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (std::abs(qRed(p) - colour.red()) <= tolerance && std::abs(qGreen(p) - colour.green()) <= tolerance
                && std::abs(qBlue(p) - colour.blue()) <= tolerance) {
                ++count;
            }
        }
    }
    return count;
}

std::vector<FeatureStore::Row> allRows(const MapLayer& layer)
{
    return {layer.rows().begin(), layer.rows().end()};
}

// While a command runs the view draws the selection over its last picture;
// right after a map opened the layer's index may not be there yet, and is
// not made at once for it: the selected rows are those the index finds.
TEST_F(CrowdedMap, TheSelectionOverAPictureIsDrawnWithoutTheLayersIndexAsWithIt)
{
    addGrid(40, 10, false);
    FeatureStore& store = map()->store();
    const LayerRows& rows = m_layer->rows();
    for (std::size_t i = 0; i < rows.size(); i += 3) {
        store.setSelectedWithin(rows[i], true);
    }
    store.selectionChanged();
    const QSize size(200, 150);
    const auto drawSelection = [&] {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // The middle of the grid at two pixels a metre, and the whole of it at a tenth.
        for (const auto& [origin, scale] : {std::pair(QPointF(150, 250), 2.0), std::pair(QPointF(-20, 420), 0.4)}) {
            const MapPainting painting(*map(), origin, scale, QRectF(QPointF(0, 0), size));
            MapPainting::Thinning thinning;
            thinning.reset(painting.deviceArea());
            painting.drawSelection(painter, *m_layer, thinning);
        }
        return image;
    };
    const QImage before = drawSelection();
    EXPECT_FALSE(m_layer->spatialIndex().isReady());
    EXPECT_GT(pixelsOf(before, QColor(0, 170, 255), 10), 100);
    m_layer->rowsIn(QRectF(0, 0, 1, 1));
    ASSERT_TRUE(m_layer->spatialIndex().isReady());
    EXPECT_EQ(differentPixels(drawSelection(), before, 0), 0);
}

// A layer is thinned where its rows outnumber a quarter of the pixels, or
// its point symbols a sixteenth: a quarter of a million buildings at the
// whole extent of their network cover its pixels several times over.
TEST_F(CrowdedMap, ALayerIsCrowdedByItsRowsOrByItsPointSymbols)
{
    struct Case
    {
        int points;
        int pipes;
        bool crowded;
    };
    // 100x100 pixels: a quarter is 2500 rows, a sixteenth 625 points.
    const Case cases[] = {
        {600, 0, false},
        {626, 0, true},
        {600, 1800, false},
        {0, 2400, false},
        {0, 2501, true},
        {626, 1000, true},
    };
    for (const Case& c : cases) {
        m_layer->removeRows(std::vector<FeatureStore::Row>(m_layer->rows().begin(), m_layer->rows().end()));
        for (int i = 0; i < c.points; ++i) {
            addPoint(153, QPointF(i % 100, i / 100));
        }
        for (int i = 0; i < c.pipes; ++i) {
            addPipe(QPointF(i % 100, i / 100), QPointF(i % 100 + 1, i / 100));
        }
        const MapPainting painting(*map(), QPointF(0, 100), 1, QRectF(0, 0, 100, 100));
        const std::vector<FeatureStore::Row> rows(m_layer->rows().begin(), m_layer->rows().end());
        EXPECT_EQ(painting.isCrowded(std::span<const FeatureStore::Row>(rows)), c.crowded)
            << c.points << " points, " << c.pipes << " pipes";
    }
}

TEST_F(CrowdedMap, StampedSymbolsLookAsDrawnOnesWhereEachHasItsPixel)
{
    // Every kind of symbol once, on the middle of a pixel where the stamp's
    // centre lands, and pipes between them; a valve closed by its state.
    const std::int32_t kinds[] = {153, 152, 127, 151, 55, 60, 0, 153};
    FeatureStore::Row closed = FeatureStore::NoRow;
    for (int i = 0; i < 8; ++i) {
        const QPointF at(20.5 + 30 * (i % 4), -(30.5 + 40 * (i / 4)));
        const FeatureStore::Row point = addPoint(kinds[i], at);
        if (kinds[i] == 60) {
            closed = point;
        }
        if (i % 4 != 3) {
            addPipe(at, at + QPointF(30, 0));
        }
    }
    const QPointF pump[] = {{20.5, -90.5}, {140.5, -100.5}};
    m_layer->addRow(map()->nextFeatureId(), MapLayer::PumpKind, pump, 2);
    map()->store().setAttribute(closed, QStringLiteral("_State"), OleVariant(std::int32_t(1)));

    const QImage full = drawn(*map(), allRows(*m_layer), QPointF(0, 0), 1, false);
    const QImage thinned = drawn(*map(), allRows(*m_layer), QPointF(0, 0), 1, true);
    full.save(outputPath(QStringLiteral("CrowdedMapSymbolsDrawn.png")));
    thinned.save(outputPath(QStringLiteral("CrowdedMapSymbolsStamped.png")));
    // The same marks in the same places: only the blending differs, where
    // the round ends of pipes meet (drawn one by one they blend twice, in a
    // batch once).
    EXPECT_LE(differentPixels(full, thinned, 6), 4);
    // A stamp on the wrong pixel, or of the wrong colour, changes dozens.
    EXPECT_GT(pixelsOf(thinned, QColor(230, 60, 20), 10), 20);
    EXPECT_GT(pixelsOf(thinned, QColor(40, 110, 220), 10), 20);
}

// Stamps are blended straight into the image a painter draws on; drawn
// into a picture and played back onto the same image they go through the
// painter's drawImage: the pixels must be the very same, over an opaque
// image and a translucent one, with a clip cutting stamps and without one.
struct StampTarget
{
    const char* name;
    QImage::Format format;
    QColor background;
    QRect clip;
};

class StampedIntoTheImage : public CrowdedMap, public ::testing::WithParamInterface<StampTarget>
{
};

TEST_P(StampedIntoTheImage, AsThePainterDrawsThem)
{
    const StampTarget& target = GetParam();
    // Every kind of symbol, many to a pixel at fractional places, some
    // reaching past the image's edges, and pipes shorter than a pixel (a
    // dot stamped each); every other feature selected. (Longer lines and
    // pumps are drawn by the painter either way, and a picture played back
    // strokes lines a little differently.)
    const std::int32_t kinds[] = {153, 152, 127, 151, 55, 60, 0};
    FeatureStore& store = map()->store();
    for (int i = 0; i < 700; ++i) {
        const QPointF at(-6 + 0.209 * i + (i % 7) * 0.13, -(-5 + (i % 41) * 3.17));
        const FeatureStore::Row point = addPoint(kinds[i % 7], at);
        const FeatureStore::Row pipe = addPipe(at, at + QPointF(0.1 * (i % 8), 0.09 * (i % 5)));
        store.setSelectedWithin(point, i % 2 == 0);
        store.setSelectedWithin(pipe, i % 4 == 1);
    }
    store.selectionChanged();
    const std::vector<FeatureStore::Row> rows = allRows(*m_layer);
    const QSize size(160, 120);
    const auto draw = [&](QPainter& painter) {
        painter.setRenderHint(QPainter::Antialiasing);
        if (!target.clip.isNull()) {
            painter.setClipRect(target.clip);
        }
        const MapPainting painting(*map(), QPointF(0, 0), 1, QRectF(QPointF(0, 0), size));
        MapPainting::Thinning thinning;
        thinning.reset(painting.deviceArea());
        for (const FeatureStore::Row row : rows) {
            painting.drawLineThinned(painter, row, thinning);
        }
        painting.flush(painter, thinning);
        for (const FeatureStore::Row row : rows) {
            painting.drawSymbolThinned(painter, row, thinning);
        }
        painting.flush(painter, thinning);
    };
    QImage blended(size, target.format);
    blended.fill(target.background);
    {
        QPainter painter(&blended);
        draw(painter);
    }
    QPicture picture;
    {
        QPainter painter(&picture);
        draw(painter);
    }
    QImage played(size, target.format);
    played.fill(target.background);
    {
        QPainter painter(&played);
        picture.play(&painter);
    }
    blended.save(outputPath(QStringLiteral("CrowdedMapBlended-%1.png").arg(QLatin1String(target.name))));
    played.save(outputPath(QStringLiteral("CrowdedMapPlayed-%1.png").arg(QLatin1String(target.name))));
    ASSERT_EQ(blended.format(), played.format());
    int different = 0;
    for (int y = 0; y < size.height(); ++y) {
        different += std::memcmp(blended.constScanLine(y), played.constScanLine(y), 4 * std::size_t(size.width())) != 0;
    }
    EXPECT_EQ(different, 0);
    // The marks are there: the selection's colour and a node's.
    EXPECT_GT(pixelsOf(blended, QColor(0, 170, 255), 10), 200);
}

INSTANTIATE_TEST_SUITE_P(CrowdedMap, StampedIntoTheImage,
    testing::Values(StampTarget {"Opaque", QImage::Format_RGB32, Qt::white, QRect()},
        StampTarget {"OpaqueClipped", QImage::Format_RGB32, Qt::white, QRect(13, 7, 101, 77)},
        StampTarget {"Translucent", QImage::Format_ARGB32_Premultiplied, QColor(40, 200, 90, 97), QRect()},
        StampTarget {"Transparent", QImage::Format_ARGB32_Premultiplied, Qt::transparent, QRect(0, 30, 160, 40)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CrowdedMap, AThousandSymbolsOnOnePixelAreStampedOnceAndASelectedOneIsHighlighted)
{
    for (int i = 0; i < 1000; ++i) {
        addPoint(127, QPointF(60.5 + 0.0004 * i, -40.5));
        // Pipes shorter than a pixel: one dot of the pipe's colour.
        addPipe(QPointF(100.2, -60.2), QPointF(100.2 + 0.0005 * i, -60.2 - 0.0003 * i));
    }
    const std::vector<FeatureStore::Row> rows = allRows(*m_layer);
    const QImage thinned = drawn(*map(), rows, QPointF(0, 0), 1, true);
    thinned.save(outputPath(QStringLiteral("CrowdedMapThousandStamped.png")));
    const QImage once = drawn(*map(), {rows[0], rows[1]}, QPointF(0, 0), 1, true);
    EXPECT_EQ(differentPixels(thinned, once, 0), 0);
    EXPECT_GT(pixelsOf(thinned, QColor(176, 32, 32), 40), 0);

    // A selected feature keeps its highlight among them.
    map()->store().setSelected(rows[500], true);
    const QImage selected = drawn(*map(), rows, QPointF(0, 0), 1, true);
    EXPECT_GT(pixelsOf(selected, QColor(0, 170, 255), 10), 30);
}

TEST_F(CrowdedMap, SelectedFeaturesAreThinnedAsTheOthersWithTheirMarksOverTheirHighlights)
{
    // After a calculation the whole network is selected: a thousand selected
    // symbols on one pixel, and pipes shorter than a pixel, leave one
    // highlight and one mark each, not a thousand drawn one over another.
    for (int i = 0; i < 1000; ++i) {
        addPoint(127, QPointF(60.5 + 0.0004 * i, -40.5));
        addPipe(QPointF(100.2, -60.2), QPointF(100.2 + 0.0005 * i, -60.2 - 0.0003 * i));
    }
    addPipe(QPointF(10.5, -100.5), QPointF(150.5, -100.5));
    const std::vector<FeatureStore::Row> rows = allRows(*m_layer);
    FeatureStore& store = map()->store();
    for (const FeatureStore::Row row : rows) {
        store.setSelectedWithin(row, true);
    }
    store.selectionChanged();
    const QImage thinned = drawn(*map(), rows, QPointF(0, 0), 1, true);
    thinned.save(outputPath(QStringLiteral("CrowdedMapThousandSelected.png")));
    const std::vector<FeatureStore::Row> once {rows[0], rows[1], rows.back()};
    EXPECT_EQ(differentPixels(thinned, drawn(*map(), once, QPointF(0, 0), 1, true), 0), 0);
    // Stamped as drawn in full: the highlights round the marks, the marks
    // over them (a pipe of no length, a dot when thinned, is not drawn in full).
    const std::vector<FeatureStore::Row> symbolAndPipe {rows[0], rows.back()};
    const QImage full = drawn(*map(), symbolAndPipe, QPointF(0, 0), 1, false);
    full.save(outputPath(QStringLiteral("CrowdedMapTwoSelectedDrawn.png")));
    EXPECT_LE(differentPixels(full, drawn(*map(), symbolAndPipe, QPointF(0, 0), 1, true), 6), 4);
    const QColor selection(0, 170, 255);
    // Two rows of whole pixels along the pipe, either side of it.
    EXPECT_GT(pixelsOf(thinned, selection, 10), 2 * 140);
    EXPECT_EQ(thinned.pixelColor(60, 40), QColor(40, 110, 220));
    EXPECT_EQ(thinned.pixelColor(66, 40), selection);
    EXPECT_EQ(thinned.pixelColor(80, 100), QColor(176, 32, 32));
    EXPECT_EQ(thinned.pixelColor(80, 98), selection);
}

// ---------------------------------------------------------------------------

TEST_F(CrowdedMap, TheWholeOfALargeMapIsThinnedAndItsLabelsDrawnInStepsAsAtOnce)
{
    // 10,000 nodes with captions in 480x240 pixels: more captions than
    // are sorted at once, far more features than pixels. The last row is
    // of consumers, whose captions, gathered last, take their places first.
    addGrid(100, 50, true, 127);
    MapView& v = view(480, 240);
    v.fit();
    v.DrawContentNow();
    ASSERT_TRUE(v.ContentComplete());
    const std::vector<MapView::PlacedLabel> atOnce = v.placedLabels();
    const int droppedAtOnce = v.droppedLabels();
    // In the order of their owners' kinds: every consumer's before any node's.
    const FeatureStore& store = map()->store();
    bool nodeSeen = false;
    int consumers = 0;
    for (const MapView::PlacedLabel& label : atOnce) {
        const std::int32_t kind = store.kind(map()->rowOf(store.captionOwnerId(label.row)));
        if (kind == 127) {
            EXPECT_FALSE(nodeSeen) << "a consumer's label after a node's: row " << label.row;
            ++consumers;
        } else {
            nodeSeen = true;
        }
    }
    EXPECT_GT(consumers, 0);
    const QImage picture = v.grab().toImage();
    picture.save(outputPath(QStringLiteral("CrowdedMapWhole.png")));
    ASSERT_FALSE(atOnce.empty());
    // The grid's area is drawn: mostly the nodes' grey, not white.
    EXPECT_GT(pixelsOf(picture, QColor(60, 60, 60), 60), 240 * 240 / 4);

    // Again with the renderer's steps of a millisecond: each layer stops
    // and goes on again many times.
    v.InvalidateContent(true, false);
    bool finished = false;
    int steps = 0;
    while (!finished && steps < 200000) {
        v.RenderStep(ContainerTickCount() + 1, finished);
        ++steps;
    }
    ASSERT_TRUE(finished);
    // Fewer on a faster machine: enough that the layers stop and go on again.
    EXPECT_GT(steps, 10);
    const std::vector<MapView::PlacedLabel>& inSteps = v.placedLabels();
    ASSERT_EQ(inSteps.size(), atOnce.size());
    for (std::size_t i = 0; i < atOnce.size(); ++i) {
        EXPECT_EQ(inSteps[i].row, atOnce[i].row) << i;
        EXPECT_EQ(inSteps[i].box, atOnce[i].box) << i;
    }
    EXPECT_EQ(differentPixels(v.grab().toImage(), picture, 0), 0);
    EXPECT_EQ(v.droppedLabels(), droppedAtOnce);
}

TEST_F(CrowdedMap, ADrawingThatTakesTheMemoryOfTheWholeMapsDrawsAsAFreshViewDoes)
{
    // The whole map's drawing leaves its lists long and its queue full; the
    // close-up after it starts from them, and must find nothing of them.
    addGrid(100, 50, true, 127);
    const QRectF closeUp(2000, 2000, 200, 100);
    MapView& v = view(480, 240);
    v.fit();
    v.DrawContentNow();
    ASSERT_TRUE(v.ContentComplete());
    ASSERT_FALSE(v.placedLabels().empty());
    v.showArea(closeUp);
    v.DrawContentNow();
    ASSERT_TRUE(v.ContentComplete());

    MapView fresh(m_window.get());
    fresh.resize(480, 240);
    fresh.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fresh));
    fresh.showArea(closeUp);
    fresh.DrawContentNow();
    ASSERT_TRUE(fresh.ContentComplete());
    ASSERT_EQ(v.placedLabels().size(), fresh.placedLabels().size());
    ASSERT_FALSE(fresh.placedLabels().empty());
    for (std::size_t i = 0; i < fresh.placedLabels().size(); ++i) {
        EXPECT_EQ(v.placedLabels()[i].row, fresh.placedLabels()[i].row) << i;
        EXPECT_EQ(v.placedLabels()[i].box, fresh.placedLabels()[i].box) << i;
    }
    EXPECT_EQ(v.droppedLabels(), fresh.droppedLabels());
    EXPECT_EQ(differentPixels(v.ContentImage(), fresh.ContentImage(), 0), 0);
}

TMapLabelsLayer* labelsLayerOf(MapView& view)
{
    std::vector<TCompositionLayer*> leaves;
    view.mapComposition()->GetActivePage()->GetLeafLayers(leaves);
    for (TCompositionLayer* leaf : leaves) {
        if (auto* labels = dynamic_cast<TMapLabelsLayer*>(leaf)) {
            return labels;
        }
    }
    return nullptr;
}

void expectSameLabels(MapView& actual, MapView& expected, const char* what)
{
    SCOPED_TRACE(what);
    ASSERT_TRUE(actual.ContentComplete());
    ASSERT_TRUE(expected.ContentComplete());
    ASSERT_FALSE(expected.placedLabels().empty());
    ASSERT_EQ(actual.placedLabels().size(), expected.placedLabels().size());
    for (std::size_t i = 0; i < expected.placedLabels().size(); ++i) {
        EXPECT_EQ(actual.placedLabels()[i].row, expected.placedLabels()[i].row) << i;
        EXPECT_EQ(actual.placedLabels()[i].box, expected.placedLabels()[i].box) << i;
    }
    EXPECT_EQ(actual.droppedLabels(), expected.droppedLabels());
    EXPECT_EQ(differentPixels(actual.ContentImage(), expected.ContentImage(), 0), 0);
}

// Where most captions are in view, they take an order kept from the drawing
// before instead of being sorted again, and their sizes measured then: the
// labels are those of captions sorted anew, before and after the map changes.
TEST_F(CrowdedMap, LabelsTakingTheOrderKeptArePlacedAsCaptionsSortedAnew)
{
    addGrid(100, 50, true, 127);
    MapView& kept = view(480, 240);
    TMapLabelsLayer* labels = labelsLayerOf(kept);
    ASSERT_NE(labels, nullptr);
    labels->setKeptOrderLabels(1000);
    MapView sorted(m_window.get());
    sorted.resize(480, 240);
    sorted.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sorted));
    ASSERT_NE(labelsLayerOf(sorted), nullptr);
    labelsLayerOf(sorted)->setKeptOrderLabels(std::size_t(1) << 40);
    const QPointF middle(240, 120);
    FeatureStore& store = map()->store();
    // The last consumer, and the first node.
    FeatureStore::Row consumer = FeatureStore::NoRow;
    FeatureStore::Row node = FeatureStore::NoRow;
    for (const FeatureStore::Row row : m_layer->rows()) {
        if (!store.isCaption(row) && store.kind(row) == 127) {
            consumer = row;
        }
        if (node == FeatureStore::NoRow && !store.isCaption(row) && store.kind(row) == 153) {
            node = row;
        }
    }
    ASSERT_NE(consumer, FeatureStore::NoRow);
    ASSERT_NE(node, FeatureStore::NoRow);

    struct Step
    {
        const char* what;
        std::function<void()> change;
        // None where the view may have drawn while it was being shown.
        std::optional<bool> orderKept;
    };
    const std::vector<Step> steps {
        {"the whole map, fitted", [&] { kept.fit(), sorted.fit(); }, std::nullopt},
        {"the whole map again", [] {}, true},
        {"a wheel step in", [&] { kept.zoom(1.25, middle), sorted.zoom(1.25, middle); }, true},
        // A text written keeps the order, not the sizes measured.
        {"a caption longer",
            [&] {
                // A label placed now reads longer: measured again, it takes another place or none.
                ASSERT_FALSE(kept.placedLabels().empty());
                store.setCaptionText(
                    kept.placedLabels().front().row, u"dH=12.34 м, ещё длиннее\rZ=150.2 м\rP=1234.5 кПа\rT=70.0 °C");
            },
            true},
        {"a caption added", [&] { store.setCaptionText(map()->ensureLabelRow(consumer, 1), u"Q=0.5 Гкал/ч"); }, false},
        {"a wheel step out", [&] { kept.zoom(1 / 1.25, middle), sorted.zoom(1 / 1.25, middle); }, true},
        {"a node moved",
            [&] {
                const QPointF to(-200, -200);
                store.setPoints(node, FeatureShape::Point, &to, 1);
                m_layer->positionsChanged(node);
            },
            false},
    };
    for (const Step& step : steps) {
        step.change();
        kept.refreshMap();
        sorted.refreshMap();
        kept.InvalidateContent(true, false);
        sorted.InvalidateContent(true, false);
        kept.DrawContentNow();
        sorted.DrawContentNow();
        if (step.orderKept) {
            EXPECT_EQ(labels->orderWasKept(), *step.orderKept) << step.what;
        }
        EXPECT_FALSE(labelsLayerOf(sorted)->orderWasKept()) << step.what;
        expectSameLabels(kept, sorted, step.what);
    }

    // In steps of a millisecond, the order kept: the same again.
    kept.InvalidateContent(true, false);
    bool finished = false;
    int calls = 0;
    while (!finished && calls < 200000) {
        kept.RenderStep(ContainerTickCount() + 1, finished);
        ++calls;
    }
    ASSERT_TRUE(finished);
    EXPECT_TRUE(labels->orderWasKept());
    expectSameLabels(kept, sorted, "in steps");
}

// The view's picture of the same area drawn at once by a view of its own:
// the labels' layer keeping an order where as many captions as keptOrderLabels are in view.
std::unique_ptr<MapView> drawnAtOnce(MapWindow* window, const MapView& like, std::size_t keptOrderLabels)
{
    auto fresh = std::make_unique<MapView>(window);
    fresh->resize(like.size());
    fresh->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(fresh.get()));
    if (TMapLabelsLayer* labels = labelsLayerOf(*fresh)) {
        labels->setKeptOrderLabels(keptOrderLabels);
    }
    fresh->SetViewScale(like.ViewScale());
    fresh->SetOrigin(like.Origin());
    fresh->InvalidateContent(true, false);
    fresh->DrawContentNow();
    return fresh;
}

// The steps of a view's drawing, as the renderer takes them, until it is complete.
struct StepSeen
{
    bool mapPainted;
    bool complete;
    bool orderMade;
    QImage picture;
};

std::vector<StepSeen> drawInSteps(MapView& view, const TMapLabelsLayer& labels, std::uint32_t stepTicks)
{
    std::vector<StepSeen> steps;
    bool finished = false;
    while (!finished && steps.size() < 100000) {
        view.RenderStep(ContainerTickCount() + stepTicks, finished);
        steps.push_back({view.isMapPainted(), view.ContentComplete(), labels.hasOrder(), view.ContentImage().copy()});
    }
    return steps;
}

// A map just opened, its labels placed in an order kept that is not made
// yet: the step of the view's drawing that has painted the map's lines and
// symbols ends before the order is made, so that the view shows them
// without waiting for it (the renderer's step would have made the order and
// placed every label of this map at once). The picture settles as the one
// a view draws at once.
TEST_F(CrowdedMap, AMapJustOpenedIsShownBeforeItsLabelsOrderIsMadeAndSettlesAsDrawnAtOnce)
{
    addGrid(40, 50, true, 127);
    MapView& v = view(480, 240);
    TMapLabelsLayer* labels = labelsLayerOf(v);
    ASSERT_NE(labels, nullptr);
    labels->setKeptOrderLabels(100);
    int mapPaintedSent = 0;
    std::optional<bool> orderWhenSent;
    QObject::connect(&v, &MapView::mapPainted, [&] {
        ++mapPaintedSent;
        orderWhenSent = labels->hasOrder() || labels->isMakingOrder();
    });
    v.fit();
    v.InvalidateContent(true, false);
    EXPECT_FALSE(v.isMapPainted());
    const std::vector<StepSeen> steps = drawInSteps(v, *labels, TRefresher::TickBudget);
    ASSERT_FALSE(steps.empty());
    ASSERT_TRUE(steps.back().complete);
    EXPECT_EQ(mapPaintedSent, 1);
    EXPECT_EQ(orderWhenSent, false);
    EXPECT_EQ(labels->ordersBegun(), 1);
    EXPECT_TRUE(labels->hasOrder());

    const auto first = std::find_if(steps.begin(), steps.end(), [](const StepSeen& step) { return step.mapPainted; });
    ASSERT_NE(first, steps.end());
    EXPECT_FALSE(first->complete);
    EXPECT_FALSE(first->orderMade);
    first->picture.save(outputPath(QStringLiteral("CrowdedMapOpenedMapBeforeLabels.png")));
    steps.back().picture.save(outputPath(QStringLiteral("CrowdedMapOpenedSettled.png")));
    // The network's grey is there, the labels' ink is not yet (the
    // consumers' outlines are near its colour).
    const QColor node(60, 60, 60);
    const QColor ink(20, 20, 90);
    const QImage& settled = steps.back().picture;
    EXPECT_GT(pixelsOf(first->picture, node, 60), 1000);
    EXPECT_GT(pixelsOf(settled, ink, 30), pixelsOf(first->picture, ink, 30) + 500);
    EXPECT_GT(differentPixels(first->picture, settled, 0), 1000);

    // Drawn at once, whether the order is kept or the captions sorted anew.
    expectSameLabels(v, *drawnAtOnce(m_window.get(), v, 100), "an order kept, drawn at once");
    expectSameLabels(v, *drawnAtOnce(m_window.get(), v, std::size_t(1) << 40), "sorted anew, drawn at once");
}

// The labels' order is the layer's while it is made: a drawing begun anew
// (a wheel step, a click's selection) goes on with what an earlier one made
// of it; a change of the map between its steps makes it begin again.
TEST_F(CrowdedMap, ADrawingBegunAnewGoesOnWithTheLabelsOrderAnEarlierOneBegan)
{
    addGrid(100, 50, true, 127);
    MapView& v = view(480, 240);
    TMapLabelsLayer* labels = labelsLayerOf(v);
    ASSERT_NE(labels, nullptr);
    labels->setKeptOrderLabels(1000);
    const QPointF middle(240, 120);
    const auto untilMaking = [&] {
        bool finished = false;
        for (int step = 0; step < 200000 && !finished && !labels->isMakingOrder(); ++step) {
            v.RenderStep(ContainerTickCount() + 1, finished);
        }
        return labels->isMakingOrder();
    };
    v.fit();
    v.InvalidateContent(true, false);
    ASSERT_TRUE(untilMaking());
    EXPECT_EQ(labels->ordersBegun(), 1);

    // A wheel step in: most captions are still in view.
    v.zoom(1.25, middle);
    drawInSteps(v, *labels, 1);
    EXPECT_EQ(labels->ordersBegun(), 1);
    EXPECT_TRUE(labels->hasOrder());
    EXPECT_FALSE(labels->isMakingOrder());
    expectSameLabels(v, *drawnAtOnce(m_window.get(), v, std::size_t(1) << 40), "a wheel step in");

    // Made anew after a node moved; moved again while it is made.
    FeatureStore& store = map()->store();
    FeatureStore::Row node = FeatureStore::NoRow;
    for (const FeatureStore::Row row : m_layer->rows()) {
        if (!store.isCaption(row) && store.kind(row) == 153) {
            node = row;
            break;
        }
    }
    ASSERT_NE(node, FeatureStore::NoRow);
    const auto moveNode = [&](const QPointF& to) {
        store.setPoints(node, FeatureShape::Point, &to, 1);
        m_layer->positionsChanged(node);
        v.refreshMap();
    };
    v.zoom(1 / 1.25, middle);
    moveNode(QPointF(-200, -200));
    ASSERT_TRUE(untilMaking());
    EXPECT_EQ(labels->ordersBegun(), 2);
    moveNode(QPointF(-300, -100));
    drawInSteps(v, *labels, 1);
    EXPECT_EQ(labels->ordersBegun(), 3);
    EXPECT_TRUE(labels->hasOrder());
    expectSameLabels(v, *drawnAtOnce(m_window.get(), v, std::size_t(1) << 40), "a node moved while the order was made");
}

// ---------------------------------------------------------------------------

TEST_F(CrowdedMap, OnAPrinterLabelsAndSymbolsKeepTheirSizeOnPaper)
{
    // A few nodes with their captions, drawn at one size factor and at three
    // on an image three times as large: the labels' text takes nine times
    // the pixels, as on paper of three times the resolution.
    addGrid(4, 60, true);
    MapView& v = view(320, 240);
    v.fit();
    TMapComposition& composition = *v.mapComposition();
    const TFlatRect visible = v.GetVisibleRect();
    auto print = [&](int factor) {
        QImage image(320 * factor, 240 * factor, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        const double scale = 320.0 * factor / (visible.Right - visible.Left);
        TPaintFlatTransformator transformator(TRect {0, 0, 320 * factor, 240 * factor},
            TFlatPoint {visible.Left, visible.Top}, scale, factor, luAbstract);
        transformator.Printing = true;
        composition.DrawContent(painter, transformator, /*enhanced=*/false, 0);
        return image;
    };
    const QImage one = print(1);
    const QImage three = print(3);
    three.save(outputPath(QStringLiteral("CrowdedMapPrintedThreeTimes.png")));
    const QColor text(20, 20, 90);
    const int small = pixelsOf(one, text, 60);
    const int large = pixelsOf(three, text, 60);
    ASSERT_GT(small, 50);
    EXPECT_GT(large, small * 6);
    EXPECT_LT(large, small * 12);
    // The nodes' symbols too.
    const QColor node(60, 60, 60);
    EXPECT_GT(pixelsOf(three, node, 30), pixelsOf(one, node, 30) * 6);
}

TEST_F(CrowdedMap, APrintedPdfHasItsLabelsAtTheirSizeOnTheScreen)
{
    addGrid(4, 60, true);
    MapView& v = view(320, 240);
    v.fit();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pdf = dir.filePath(QStringLiteral("grid.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    ASSERT_TRUE(v.mapComposition()->PrintRect(printer, QStringLiteral("grid"), v.GetVisibleRect(), luAbstract));
    const QString kept = outputPath(QStringLiteral("CrowdedMapPrinted.pdf"));
    QFile::remove(kept);
    QFile::copy(pdf, kept);

    // The words' boxes in points: 11 pixels of the screen are 8 points on
    // paper, where 11 dots of the printer would be 0.7.
    QProcess words;
    words.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    ASSERT_TRUE(words.waitForFinished(30000));
    const QString boxes = QString::fromUtf8(words.readAllStandardOutput());
    const QRegularExpression word(
        QStringLiteral("<word xMin=\"[^\"]*\" yMin=\"([^\"]*)\" xMax=\"[^\"]*\" yMax=\"([^\"]*)\">"));
    std::vector<double> heights;
    for (auto it = word.globalMatch(boxes); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        heights.push_back(m.captured(2).toDouble() - m.captured(1).toDouble());
    }
    ASSERT_GE(heights.size(), 4u) << boxes.toStdString();
    std::sort(heights.begin(), heights.end());
    EXPECT_GT(heights[heights.size() / 2], 6.0);
    EXPECT_LT(heights[heights.size() / 2], 16.0);
}

// The map changed where the view stands: a calculation's labels written and
// its network selected, as when the results window opens over the map (the
// network selected already in a repeat). The view draws the map anew in
// steps, its layers one after another (the pipes first); until the new
// picture is complete the screen shows the last one as it was, and never the
// half-drawn map; only where the selection alone changed is it drawn over
// that picture at once (a selection the picture shows is not drawn again). The network stays in sight under its
// selection: the highlights lie under the nodes (some two pixels apart, each highlight nine pixels round).
struct MapChange
{
    const char* name;
    bool writesLabels;
    bool selectsNetwork;
    bool selectedBefore = false;
};

class ChangedWhereTheViewStands : public CrowdedMap, public ::testing::WithParamInterface<MapChange>
{
};

// Whether the view showed the picture expected, to the pixel; a picture
// that differs is kept, under name, for a person to look at.
testing::AssertionResult showsPicture(const QImage& shown, const QImage& expected, const QString& name)
{
    if (shown.size() != expected.size()) {
        return testing::AssertionFailure() << "a picture of another size";
    }
    const QImage a = shown.convertToFormat(QImage::Format_RGB32);
    const QImage b = expected.convertToFormat(QImage::Format_RGB32);
    int differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            differing += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
        }
    }
    if (differing == 0) {
        return testing::AssertionSuccess();
    }
    shown.save(outputPath(name + QStringLiteral("-shown.png")));
    expected.save(outputPath(name + QStringLiteral("-expected.png")));
    return testing::AssertionFailure() << differing << " pixels differ";
}

TEST_P(ChangedWhereTheViewStands, ShowsTheLastPictureUntilTheNewOneIsComplete)
{
    addGrid(100, 10, true);
    MapView& v = view(480, 240);
    v.fit();
    FeatureStore& store = map()->store();
    const auto selectNetwork = [&store] {
        for (FeatureStore::Row row = 0; row < store.size(); ++row) {
            if (!store.isCaption(row)) {
                store.setSelectedWithin(row, true);
            }
        }
        store.selectionChanged();
    };
    if (GetParam().selectedBefore) {
        selectNetwork();
        v.refreshMap();
    }
    v.DrawContentNow();
    ASSERT_TRUE(v.ContentComplete());
    const QImage before = v.grab().toImage();
    // The ink of the nodes' symbols (grey inside, a black outline).
    const QColor node(30, 30, 30);
    const int nodePixels = pixelsOf(before, node, 30);
    ASSERT_GT(nodePixels, 10000);
    const auto showsTheNetwork = [&](const QImage& shown) {
        const int shownPixels = pixelsOf(shown, node, 30);
        if (shownPixels * 10 >= nodePixels * 9) {
            return testing::AssertionSuccess();
        }
        return testing::AssertionFailure() << shownPixels << " pixels of the nodes where the map showed " << nodePixels;
    };

    for (FeatureStore::Row row = 0; row < store.size(); ++row) {
        if (GetParam().writesLabels && store.isCaption(row)) {
            store.setCaptionText(row, u"dH=98.76 м");
        }
    }
    if (GetParam().selectsNetwork) {
        selectNetwork();
    } else if (GetParam().writesLabels) {
        store.selectionChanged();
    } else {
        // Refreshed as after a command that changed nothing.
        v.refreshMap();
    }
    // The first paint after the change begins the drawing anew.
    const QImage first = v.grab().toImage();
    ASSERT_FALSE(v.ContentComplete());
    const QString name = QStringLiteral("ChangedWhereTheViewStands-") + QLatin1String(GetParam().name);
    if (GetParam().selectsNetwork && !GetParam().writesLabels) {
        EXPECT_FALSE(showsPicture(first, before, name + QStringLiteral("-first")));
    } else {
        EXPECT_TRUE(showsPicture(first, before, name + QStringLiteral("-first")));
    }
    EXPECT_TRUE(showsTheNetwork(first));
    int halfDrawn = 0;
    bool finished = false;
    while (!finished && halfDrawn < 100000) {
        v.RenderStep(ContainerTickCount() + 1, finished);
        if (!finished) {
            ++halfDrawn;
            ASSERT_TRUE(showsPicture(v.grab().toImage(), first, name + QStringLiteral("-drawing")))
                << "after " << halfDrawn << " steps";
        }
    }
    // At least one step that could have shown the map half drawn (fewer
    // the faster the machine).
    EXPECT_GT(halfDrawn, 0);
    ASSERT_TRUE(v.ContentComplete());
    // Then the new picture, as a view drawn at once shows it.
    const QImage after = v.grab().toImage();
    if (GetParam().writesLabels || GetParam().selectsNetwork) {
        EXPECT_FALSE(showsPicture(after, first, name + QStringLiteral("-after")));
    } else {
        EXPECT_TRUE(showsPicture(after, first, name + QStringLiteral("-after")));
    }
    EXPECT_TRUE(showsTheNetwork(after));
    v.InvalidateContent(true, false);
    v.DrawContentNow();
    EXPECT_TRUE(showsPicture(v.grab().toImage(), after, name + QStringLiteral("-atOnce")));
}

INSTANTIATE_TEST_SUITE_P(CrowdedMap, ChangedWhereTheViewStands,
    testing::Values(MapChange {"LabelsWritten", true, false}, MapChange {"NetworkSelected", false, true},
        MapChange {"LabelsWrittenAndNetworkSelected", true, true},
        MapChange {"LabelsWrittenAgainOverTheSelectedNetwork", true, true, true},
        MapChange {"RefreshedOverTheSelectedNetwork", false, false, true}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
