// The map view without a plug-in: the mapping between the map and the
// widget through pan and zoom, and the point pick a plug-in asks for.

#include "host/app/MapView.h"
#include "host/core/Application.h"
#include "host/core/Features.h"
#include "host/core/Map.h"
#include "host/core/MapModes.h"
#include "host/core/MapWindow.h"
#include "host/core/Project.h"
#include "host/core/ProjectMap.h"
#include "host/core/tests/RecordingSink.h"
#include "platform/com/OleAuto.h"

#include <QImage>
#include <QPainter>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>

namespace {

void expectNear(const QPointF& actual, const QPointF& expected, double tolerance = 1e-9)
{
    EXPECT_NEAR(actual.x(), expected.x(), tolerance);
    EXPECT_NEAR(actual.y(), expected.y(), tolerance);
}

class MapViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_application = makeComObject<Application>();
        m_project = m_application->newProject(QStringLiteral("Проба"));
        m_item = m_project->addMap(QStringLiteral("Карта"));
        MapLayer* layer = m_item->map()->addLayer(MapLayer::Type::Graphic, 1, QStringLiteral("Сеть"));
        layer->addFeature(1, 36, FeatureShape::Line, {QPointF(0, 0), QPointF(400, 0), QPointF(400, 300)});
        layer->addFeature(2, 153, FeatureShape::Point, {QPointF(400, 300)});
        m_window = m_project->openMap(m_item.get());
        m_view = std::make_unique<MapView>(m_window.get());
        m_view->resize(500, 400);
        m_view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_view.get()));
    }

    void TearDown() override
    {
        m_view.reset();
        m_application->closeAllProjects();
    }

    IDispatch* viewDispatch() const
    {
        return static_cast<IDispatch*>(static_cast<IMapContainer*>(m_item->map()->view()));
    }

    // The view's PickPoint with user, what the user does, run inside the
    // pick's own loop once the view waits for its point: a click sent before
    // would be no answer to the pick. Should the pick still wait PickBound
    // after that (the user's input lost), Esc ends it and the test fails
    // instead of hanging.
    OleVariant pickPoint(const std::function<void()>& user)
    {
        QTimer waiting;
        waiting.setInterval(0);
        QObject::connect(&waiting, &QTimer::timeout, m_view.get(), [&] {
            if (m_view->isPicking()) {
                waiting.stop();
                user();
            }
        });
        waiting.start();
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, m_view.get(), [&] {
            if (m_view->isPicking()) {
                ADD_FAILURE() << "PickPoint still waits after the user's input";
                QTest::keyClick(m_view.get(), Qt::Key_Escape);
            }
        });
        bound.start(PickBound);
        return oleCall(viewDispatch(), QStringLiteral("PickPoint"));
    }
    // Long enough for any machine to deliver a click, far below the test
    // runner's limit.
    static constexpr std::chrono::seconds PickBound {60};

    ComPtr<Application> m_application;
    ComPtr<Project> m_project;
    ComPtr<ProjectMap> m_item;
    ComPtr<MapWindow> m_window;
    std::unique_ptr<MapView> m_view;
};

TEST_F(MapViewTest, FitShowsTheWholeMapWithYUp)
{
    m_view->fit();
    const QRectF shown(
        m_view->viewToModel(QPointF(0, m_view->height())), m_view->viewToModel(QPointF(m_view->width(), 0)));
    EXPECT_TRUE(shown.contains(QRectF(0, 0, 400, 300))) << shown.x() << " " << shown.y() << " " << shown.width();
    // Up on the map is up on the screen.
    EXPECT_LT(m_view->modelToView(QPointF(400, 300)).y(), m_view->modelToView(QPointF(400, 0)).y());
    expectNear(m_view->modelToView(QPointF(200, 150)), QPointF(250, 200));
}

TEST_F(MapViewTest, MappingRoundTripsThroughPanAndZoom)
{
    struct Step
    {
        const char* what;
        std::function<void(MapView&)> apply;
    };
    const std::vector<Step> steps {
        {"fit", [](MapView& view) { view.fit(); }},
        {"zoom in about a corner", [](MapView& view) { view.zoom(2.5, QPointF(10, 20)); }},
        {"zoom out about the middle", [](MapView& view) { view.zoom(0.3, QPointF(250, 200)); }},
        {"pan", [](MapView& view) { view.setCenter(QPointF(-1234.5, 6789.25)); }},
    };
    for (const Step& step : steps) {
        step.apply(*m_view);
        for (const QPointF& model : {QPointF(0, 0), QPointF(400, 300), QPointF(-17.25, 1e4)}) {
            expectNear(m_view->viewToModel(m_view->modelToView(model)), model, 1e-6 * (1 + std::abs(model.y())));
        }
        for (const QPointF& pixel : {QPointF(0, 0), QPointF(499, 399), QPointF(123.5, 7)}) {
            expectNear(m_view->modelToView(m_view->viewToModel(pixel)), pixel, 1e-6);
        }
    }
}

TEST_F(MapViewTest, ZoomKeepsThePointUnderTheCursorAndScalesTheView)
{
    m_view->fit();
    const double before = m_view->scale();
    const QPointF cursor(80, 330);
    const QPointF under = m_view->viewToModel(cursor);
    m_view->zoom(4, cursor);
    expectNear(m_view->viewToModel(cursor), under, 1e-9);
    EXPECT_DOUBLE_EQ(m_view->scale(), before / 4);
    // What the plug-in measures in view units follows the zoom.
    double distance = 0;
    ASSERT_EQ(m_item->map()->view()->ViewToModelDistance(10, &distance), S_OK);
    EXPECT_DOUBLE_EQ(distance, 10 * before / 4);
}

TEST_F(MapViewTest, ZoomStopsWhereTheMappingWouldLosePrecision)
{
    m_view->fit();
    for (int i = 0; i < 200; ++i) {
        m_view->zoom(10, QPointF(30, 40));
    }
    EXPECT_GE(m_view->scale(), 1e-6);
    expectNear(m_view->viewToModel(m_view->modelToView(QPointF(1, 2))), QPointF(1, 2), 1e-9);
    for (int i = 0; i < 400; ++i) {
        m_view->zoom(0.1, QPointF(30, 40));
    }
    EXPECT_LE(m_view->scale(), 1e9);
    EXPECT_TRUE(std::isfinite(m_view->center().x()));
}

TEST_F(MapViewTest, ADragPansTheMapWithTheCursor)
{
    m_view->fit();
    const QPointF grabbed = m_view->viewToModel(QPointF(100, 100));
    QTest::mousePress(m_view->viewport(), Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(m_view->viewport(), QPoint(130, 110));
    QTest::mouseMove(m_view->viewport(), QPoint(160, 140));
    QTest::mouseRelease(m_view->viewport(), Qt::LeftButton, {}, QPoint(160, 140));
    expectNear(m_view->viewToModel(QPointF(160, 140)), grabbed, 1e-9);
}

TEST_F(MapViewTest, PickPointAnswersTheNextClickOnTheMap)
{
    m_view->fit();
    const QPoint pixel(120, 90);
    const QPointF expected = m_view->viewToModel(pixel);
    const OleVariant picked = pickPoint([&] { QTest::mouseClick(m_view->viewport(), Qt::LeftButton, {}, pixel); });
    EXPECT_FALSE(m_view->isPicking());
    const ComPtr<IPoint> point = queryInterface<IPoint>(picked.toDispatch().get());
    ASSERT_TRUE(point);
    double x = 0;
    double y = 0;
    ASSERT_EQ(point->get_X(&x), S_OK);
    ASSERT_EQ(point->get_Y(&y), S_OK);
    expectNear(QPointF(x, y), expected, 1e-9);
}

TEST_F(MapViewTest, PickPointIsEmptyWhenTheUserPressesEscape)
{
    const OleVariant picked = pickPoint([&] { QTest::keyClick(m_view.get(), Qt::Key_Escape); });
    EXPECT_TRUE(picked.isEmpty());
    EXPECT_FALSE(m_view->isPicking());
}

TEST_F(MapViewTest, ADragWhilePickingMovesTheMapAndPicksNothing)
{
    m_view->fit();
    EXPECT_TRUE(pickPoint([&] {
        QTest::mousePress(m_view->viewport(), Qt::LeftButton, {}, QPoint(100, 100));
        QTest::mouseMove(m_view->viewport(), QPoint(200, 200));
        QTest::mouseRelease(m_view->viewport(), Qt::LeftButton, {}, QPoint(200, 200));
        EXPECT_TRUE(m_view->isPicking());
        QTest::keyClick(m_view.get(), Qt::Key_Escape);
    }).isEmpty());
}

TEST_F(MapViewTest, EscapeOrAClickWhereNothingLiesClearsTheSelection)
{
    m_view->fit();
    Feature* line = m_item->map()->feature(1);
    Feature* node = m_item->map()->feature(2);
    auto selectBoth = [&] {
        line->setSelected(true);
        node->setSelected(true);
    };
    selectBoth();
    QTest::keyClick(m_view.get(), Qt::Key_Escape);
    EXPECT_FALSE(line->isSelected());
    EXPECT_FALSE(node->isSelected());

    // Beside the line, within the click tolerance: the selection stays.
    selectBoth();
    const QPointF nearLine = m_view->modelToView(QPointF(200, 0)) + QPointF(0, MapView::ClickTolerance - 2);
    QTest::mouseClick(m_view->viewport(), Qt::LeftButton, {}, nearLine.toPoint());
    EXPECT_TRUE(line->isSelected());
    EXPECT_TRUE(node->isSelected());

    // On a label drawn away from its node.
    m_item->map()->ensureLabel(node, 0)->setText(QStringLiteral("Узел с длинным названием"));
    m_view->DrawContentNow();
    ASSERT_EQ(m_view->placedLabels().size(), 1u);
    const QRectF label = m_view->placedLabels().front().box;
    // Its corner farthest from the node, inside it.
    const QPointF nodeAt = m_view->modelToView(QPointF(400, 300));
    const QRectF inner = label.adjusted(3, 3, -3, -3);
    QPointF onLabel = inner.topLeft();
    for (const QPointF& corner : {inner.topRight(), inner.bottomLeft(), inner.bottomRight()}) {
        if (QLineF(corner, nodeAt).length() > QLineF(onLabel, nodeAt).length()) {
            onLabel = corner;
        }
    }
    ASSERT_GT(QLineF(onLabel, nodeAt).length(), 2 * MapView::ClickTolerance);
    QTest::mouseClick(m_view->viewport(), Qt::LeftButton, {}, onLabel.toPoint());
    EXPECT_TRUE(line->isSelected());

    // Far from every feature.
    QTest::mouseClick(m_view->viewport(), Qt::LeftButton, {}, m_view->modelToView(QPointF(100, 200)).toPoint());
    EXPECT_FALSE(line->isSelected());
    EXPECT_FALSE(node->isSelected());
}

TEST_F(MapViewTest, TheWindowCentresItsViewOnAPointAndClearsTheSelectionAsAPlugInAsks)
{
    m_view->fit();
    const auto window = static_cast<IDispatch*>(static_cast<IMapWindow*>(m_window.get()));
    oleCall(window, QStringLiteral("CenterAt"), {OleVariant(400.0), OleVariant(300.0)});
    expectNear(m_view->center(), QPointF(400, 300));
    expectNear(m_view->modelToView(QPointF(400, 300)), QPointF(250, 200));
    // The selection goes at once, through the same interface.
    m_item->map()->feature(2)->setSelected(true);
    oleCall(window, QStringLiteral("ClearSelection"));
    EXPECT_FALSE(m_item->map()->feature(2)->isSelected());
    // Without a view the window has nowhere to centre, and says nothing.
    m_view.reset();
    EXPECT_EQ(m_window->CenterAt(1, 2), S_OK);
    EXPECT_EQ(m_window->CenterAt(std::nan(""), 2), E_INVALIDARG);
}

TEST_F(MapViewTest, ShowingTheSelectionBringsANodeWithItsPipesIntoViewAtAReadableSize)
{
    // A far corner makes the whole map a hundred kilometres wide: the node is a dot.
    Map* map = m_item->map();
    map->layers().first()->addFeature(3, 153, FeatureShape::Point, {QPointF(100000, 100000)});
    m_view->fit();
    ASSERT_LT(400 / m_view->scale(), 5);
    const auto window = static_cast<IDispatch*>(static_cast<IMapWindow*>(m_window.get()));

    map->feature(2)->setSelected(true);
    oleCall(window, QStringLiteral("ShowSelection"));
    // The node and the pipe that meets it, (0, 0) to (400, 300), in the middle.
    expectNear(m_view->center(), QPointF(200, 150));
    EXPECT_NEAR(400 / m_view->scale(), MapView::SelectionPixels, 1e-6);

    // What is shown large enough keeps its scale; what reaches beyond the view is fitted.
    const double scale = m_view->scale();
    oleCall(window, QStringLiteral("ShowSelection"));
    EXPECT_DOUBLE_EQ(m_view->scale(), scale);
    map->clearSelection();
    map->feature(3)->setSelected(true);
    map->feature(2)->setSelected(true);
    oleCall(window, QStringLiteral("ShowSelection"));
    EXPECT_GT(m_view->scale(), 100);
    expectNear(m_view->center(), QPointF(50000, 50000));
}

// Pixels of exactly colour.
int pixelsOf(const QImage& picture, const QColor& colour)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            count += qRgb(qRed(line[x]), qGreen(line[x]), qBlue(line[x])) == colour.rgb() ? 1 : 0;
        }
    }
    return count;
}

// A calculation of the plug-in selects the network and writes its labels
// while it holds the event loop, where the view's renderer does not run. The
// view keeps the picture it showed (the last one completed, though the map
// was being drawn anew when the click came), with the selection drawn over
// it; the map is drawn anew once the command is done.
TEST_F(MapViewTest, WhileAClickCommandRunsTheViewKeepsItsPictureWithTheSelectionOverIt)
{
    const QColor pipe(176, 32, 32);
    const QColor selection(0, 170, 255);
    m_view->fit();
    m_view->DrawContentNow();
    const int pipePixels = pixelsOf(m_view->grab().toImage(), pipe);
    ASSERT_GT(pipePixels, 100);

    Map* map = m_item->map();
    ComPtr<ICustomMapMode> added;
    ASSERT_EQ(map->modes()->New(added.put()), S_OK);
    auto* mode = static_cast<CustomMapMode*>(added.get());
    ASSERT_EQ(m_window->chooseMode(mode).status, S_OK);
    const ComPtr<RecordingSink> sink = makeComObject<RecordingSink>();
    std::int32_t cookie = 0;
    ASSERT_EQ(m_item->Subscribe(sink->unknown(), &cookie), S_OK);
    QImage during;
    sink->hook = [&](const QString& event) {
        if (!event.startsWith(QLatin1String("ModeMouseDown"))) {
            return;
        }
        map->feature(1)->setSelected(true);
        map->feature(2)->setSelected(true);
        m_item->map()->ensureLabel(map->feature(2), 0)->setText(QStringLiteral("dH=30 м"));
        // The map's refresh, as the plug-in asks for one after selecting.
        m_view->refreshMap();
        during = m_view->grab().toImage();
    };
    // The click comes while the map is being drawn anew: one step drawn.
    m_view->refreshMap();
    bool finished = false;
    m_view->RenderStep(0, finished);
    m_view->clickAt(QPointF(400, 300));
    ASSERT_FALSE(during.isNull());
    EXPECT_GE(pixelsOf(during, pipe), pipePixels / 2);
    EXPECT_GT(pixelsOf(during, selection), 100);

    // Done, the map is drawn anew: its selection beneath the lines, the label beside them.
    m_view->DrawContentNow();
    const QImage after = m_view->grab().toImage();
    EXPECT_GT(pixelsOf(after, selection), 100);
    EXPECT_EQ(m_view->placedLabels().size(), 1u);
    m_item->Unsubscribe(cookie);
}

// Where the plug-in's dialog goes after a click: the box round the selected
// features in view, found from the selected rows, so that a click right
// after a map of millions opened does not wait for its layer's index.
TEST_F(MapViewTest, TheSelectedAreaBoxesTheSelectedFeaturesInViewWithoutTheLayersIndex)
{
    m_view->fit();
    EXPECT_TRUE(m_view->selectedArea().isEmpty());
    Map* map = m_item->map();
    MapLayer* added = map->addLayer(MapLayer::Type::Graphic, 2, QStringLiteral("Узлы"));
    const QPointF inView(100, 100);
    const QPointF beyond(1e6, 1e6);
    FeatureStore& store = map->store();
    const FeatureStore::Row near = added->addRow(map->nextFeatureId(), 153, &inView, 1);
    const FeatureStore::Row far = added->addRow(map->nextFeatureId(), 153, &beyond, 1);
    added->addRow(map->nextFeatureId(), 153, &inView, 1);
    store.setSelectedWithin(near, true);
    store.setSelectedWithin(far, true);
    store.selectionChanged();
    ASSERT_FALSE(added->spatialIndex().isReady());

    const QPointF at = m_view->modelToView(inView);
    const QPointF reach(MapView::SymbolReach, MapView::SymbolReach);
    const QRectF area = m_view->selectedArea();
    EXPECT_EQ(area, QRectF(at - reach, at + reach) & QRectF(m_view->viewport()->rect()));
    EXPECT_FALSE(added->spatialIndex().isReady());

    // The line of the first layer too, with its point.
    map->feature(1)->setSelected(true);
    const QRectF line
        = QRectF(m_view->modelToView(QPointF(0, 300)), m_view->modelToView(QPointF(400, 0)))
              .normalized()
              .adjusted(-MapView::SymbolReach, -MapView::SymbolReach, MapView::SymbolReach, MapView::SymbolReach);
    EXPECT_EQ(m_view->selectedArea(), (line | area) & QRectF(m_view->viewport()->rect()));
}

// The view document a window keeps when it closes holds a preview of the
// view's area: the view's complete picture scaled into it, not the map
// drawn again (seconds at a million features).
TEST_F(MapViewTest, ThePreviewOfTheViewIsItsCompletePictureScaled)
{
    m_view->fit();
    m_view->DrawContentNow();
    ASSERT_TRUE(m_view->ContentComplete());
    const QImage picture = m_view->lastPicture();
    ASSERT_EQ(picture.size(), m_view->viewport()->size());
    const QImage preview = m_view->mapComposition()->MakePreview();
    ASSERT_EQ(preview.size(), QSize(256, 256));

    // Fitted into the square, in its middle, on the composition's background.
    QImage expected(256, 256, QImage::Format_ARGB32);
    expected.fill(preview.pixelColor(0, 0));
    const QSizeF shown = QSizeF(picture.size()).scaled(256, 256, Qt::KeepAspectRatio);
    QPainter painter(&expected);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(QPointF((256 - shown.width()) / 2, (256 - shown.height()) / 2), shown), picture);
    painter.end();
    EXPECT_EQ(preview, expected);
}

// A drawing tells two moments, each once: the map painted (the labels'
// layer begun; without it shown, with the picture), then the picture
// complete. A drawing begun anew has painted nothing yet.
TEST_F(MapViewTest, ADrawingTellsTheMapPaintedThenThePictureCompleteOnce)
{
    TMapLabelsLayer* labels = nullptr;
    std::vector<TCompositionLayer*> leaves;
    m_view->mapComposition()->GetActivePage()->GetLeafLayers(leaves);
    for (TCompositionLayer* leaf : leaves) {
        if (auto* layer = dynamic_cast<TMapLabelsLayer*>(leaf)) {
            labels = layer;
        }
    }
    ASSERT_NE(labels, nullptr);
    QStringList told;
    QObject::connect(m_view.get(), &MapView::mapPainted,
        [&] { told.append(QStringLiteral("map, labels placed %1").arg(m_view->ContentComplete())); });
    QObject::connect(m_view.get(), &MapView::pictureComplete, [&] { told.append(QStringLiteral("complete")); });
    m_view->fit();
    m_view->DrawContentNow();
    struct Case
    {
        const char* name;
        bool labelsShown;
        QStringList expected;
    };
    const Case cases[] = {
        {"labels shown", true, {QStringLiteral("map, labels placed 0"), QStringLiteral("complete")}},
        {"labels hidden", false, {QStringLiteral("map, labels placed 1"), QStringLiteral("complete")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        labels->SetVisible(c.labelsShown);
        m_view->InvalidateContent(true, false);
        told.clear();
        EXPECT_FALSE(m_view->isMapPainted());
        m_view->DrawContentNow();
        EXPECT_TRUE(m_view->isMapPainted());
        EXPECT_EQ(told, c.expected);
    }
}

TEST_F(MapViewTest, AViewWithoutAWindowPicksNoPoint)
{
    m_view.reset();
    OleVariant picked;
    EXPECT_EQ(m_item->map()->view()->PickPoint(&picked), E_NOTIMPL);
    EXPECT_TRUE(picked.isEmpty());
}

} // namespace
