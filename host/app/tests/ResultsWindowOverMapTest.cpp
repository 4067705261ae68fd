// The results window over the map window, on Qt's offscreen platform: it
// opens along the bottom of the map window, and what Подсветить highlights
// is brought into the part of the map the window leaves in view.

#include "ModalWindows.h"
#include "host/app/MapMainWindow.h"
#include "host/app/MapView.h"
#include "host/core/Features.h"
#include "host/core/Layers.h"
#include "host/core/Map.h"
#include "platform/registry/Registry.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "AppTestFiles.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace {

class ResultsWindowOverMapTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // No placement left by an earlier window.
        Registry::useMemoryStore();
        ASSERT_TRUE(m_dir.isValid());
        const QString mapFile = m_dir.filePath(QStringLiteral("district.geojson"));
        ASSERT_TRUE(copyExample(mapFile));
        m_window = std::make_unique<MapMainWindow>(mapFile, plugin);
        m_window->setGeometry(40, 30, 1100, 760);
        ASSERT_TRUE(showAndPaint(*m_window));
    }

    void TearDown() override
    {
        m_window.reset();
        Registry::useMemoryStore();
    }

    Map* map() const { return m_window->openedMap().item->map(); }
    MapView* view() const { return m_window->view(); }

    // Where the selected points of the map lie on the screen.
    QList<QPoint> selectedPoints() const
    {
        QList<QPoint> points;
        for (const MapLayer* layer : map()->layers()) {
            for (const ComPtr<Feature>& feature : layer->features()) {
                if (feature->isSelected() && !feature->isLabel() && feature->shape() == FeatureShape::Point) {
                    points.append(
                        view()->viewport()->mapToGlobal(view()->modelToView(feature->points().first()).toPoint()));
                }
            }
        }
        return points;
    }

    // The viewport of the map on the screen.
    QRect viewportOnScreen() const
    {
        return QRect(view()->viewport()->mapToGlobal(QPoint(0, 0)), view()->viewport()->size());
    }

    // Runs handler on the results window the calculation at the heat source opens, then closes it.
    void calculate(const std::function<void(QDialog& results)>& handler)
    {
        QAction* calculate = m_window->modeAction(QStringLiteral("Tvane_Calculate"));
        ASSERT_TRUE(calculate);
        calculate->trigger();
        bool met = false;
        whenModal(m_window.get(), [&](QWidget* modal) {
            auto* results = qobject_cast<QDialog*>(modal);
            if (results && results->windowTitle() == QStringLiteral("Результаты расчёта")) {
                met = true;
                handler(*results);
            }
            modal->close();
        });
        // The heat source of the example lies at the origin.
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, view()->modelToView(QPointF(0, 0)).toPoint());
        EXPECT_TRUE(met);
    }

    QTemporaryDir m_dir;
    std::unique_ptr<MapMainWindow> m_window;
};

// A window of the program over part of the map, in per cent of the viewport.
struct CoverCase
{
    const char* name;
    QRectF cover;
    // Whether it leaves room enough to show anything beside it.
    bool leavesRoom = true;
};

class SelectionBesideAWindow : public ResultsWindowOverMapTest, public testing::WithParamInterface<CoverCase>
{
};

} // namespace

TEST_P(SelectionBesideAWindow, ComesIntoThePartOfTheMapLeftInView)
{
    const CoverCase& c = GetParam();
    // A consumer at the far end of the district.
    Feature* consumer = nullptr;
    for (const MapLayer* layer : map()->layers()) {
        for (const ComPtr<Feature>& feature : layer->features()) {
            if (feature->kind() == 127
                && (!consumer || feature->points().first().x() > consumer->points().first().x())) {
                consumer = feature.get();
            }
        }
    }
    ASSERT_TRUE(consumer);
    consumer->setSelected(true);

    // Where it shows with no window over the map.
    view()->showSelection();
    const QList<QPoint> alone = selectedPoints();
    ASSERT_EQ(alone.size(), 1);

    const QRect viewport = viewportOnScreen();
    QDialog window(m_window.get());
    window.setGeometry(QRect(viewport.left() + int(viewport.width() * c.cover.left() / 100),
        viewport.top() + int(viewport.height() * c.cover.top() / 100), int(viewport.width() * c.cover.width() / 100),
        int(viewport.height() * c.cover.height() / 100)));
    window.show();
    QApplication::processEvents();

    view()->showSelection();
    const QList<QPoint> points = selectedPoints();
    ASSERT_EQ(points.size(), 1);
    EXPECT_TRUE(viewport.contains(points[0])) << points[0].x() << "," << points[0].y();
    if (c.leavesRoom) {
        EXPECT_FALSE(window.frameGeometry().contains(points[0])) << points[0].x() << "," << points[0].y();
    } else {
        // Nowhere free enough: where it shows without the window.
        EXPECT_EQ(points[0], alone[0]);
    }
}

INSTANTIATE_TEST_SUITE_P(ResultsWindowOverMap, SelectionBesideAWindow,
    testing::Values(CoverCase {"AlongTheBottom", QRectF(0, 45, 100, 55)},
        CoverCase {"InTheMiddle", QRectF(25, 25, 50, 50)}, CoverCase {"OnTheLeftAndAbove", QRectF(-10, -10, 70, 80)},
        CoverCase {"AboveEverything", QRectF(-5, -5, 110, 110), false}),
    [](const auto& row) { return std::string(row.param.name); });

namespace {

// Where the user leaves the results window before Подсветить.
struct ResultsPlacementCase
{
    const char* name;
    // The window moved over the middle of the map window first.
    bool overTheMiddle;
};

class HighlightedNode : public ResultsWindowOverMapTest, public testing::WithParamInterface<ResultsPlacementCase>
{
};

} // namespace

TEST_F(ResultsWindowOverMapTest, ResultsOpenAlongTheBottomOfTheMapWindowNoWiderThanIt)
{
    calculate([&](QDialog& results) {
        const QRect main = m_window->geometry();
        const QRect shown = results.frameGeometry();
        EXPECT_LE(shown.width(), m_window->frameGeometry().width());
        EXPECT_GE(shown.left(), main.left());
        EXPECT_LE(shown.right(), main.right());
        EXPECT_EQ(results.geometry().bottom(), main.bottom());
        // The middle of the map stays in view.
        EXPECT_FALSE(shown.contains(viewportOnScreen().center()));
    });
}

// The window that is active as the calculation's results window opens. Under
// a window manager the progress window of the calculation has just gone and
// the activation comes back to the main window a moment later, or not yet.
struct ActivationCase
{
    const char* name;
    std::function<std::unique_ptr<QWidget>(MapMainWindow& main)> activate;
};

class ResultsFirstOpened : public ResultsWindowOverMapTest, public testing::WithParamInterface<ActivationCase>
{
};

// Forgets the placements kept under path of the user's registry for the
// windows of class formClass, as a fresh home has none (the registry holds
// the classes of the host and the plug-in too, which stay); how many there were.
int forgetPlacements(const QString& path, const QString& formClass)
{
    Registry& registry = Registry::instance();
    int forgotten = 0;
    for (const QString& key : registry.subKeys(RegistryRoot::CurrentUser, path)) {
        const QString sub = path + u'\\' + key;
        if (key == formClass) {
            forgotten += registry.deleteKey(RegistryRoot::CurrentUser, sub) ? 1 : 0;
        } else {
            forgotten += forgetPlacements(sub, formClass);
        }
    }
    return forgotten;
}

TEST_P(ResultsFirstOpened, OpenAlongTheMainWindowWhicheverWindowIsActive)
{
    constexpr int Openings = 20;
    for (int opening = 1; opening <= Openings; ++opening) {
        SCOPED_TRACE("opening " + std::to_string(opening));
        // A fresh home: no placement the user left. The window closed keeps one.
        EXPECT_EQ(
            forgetPlacements(QStringLiteral("Software"), QStringLiteral("TFormHeatResults")), opening == 1 ? 0 : 1);
        const std::unique_ptr<QWidget> other = GetParam().activate(*m_window);
        calculate([&](QDialog& results) {
            const QRect main = m_window->geometry();
            const QRect shown = results.frameGeometry();
            EXPECT_EQ(results.parentWidget(), m_window.get());
            EXPECT_LE(shown.width(), m_window->frameGeometry().width());
            EXPECT_GE(shown.left(), main.left());
            EXPECT_LE(shown.right(), main.right());
            EXPECT_EQ(results.geometry().bottom(), main.bottom());
        });
    }
}

INSTANTIATE_TEST_SUITE_P(ResultsWindowOverMap, ResultsFirstOpened,
    testing::Values(ActivationCase {"TheMainWindowActive",
                        [](MapMainWindow& main) {
                            QApplication::setActiveWindow(&main);
                            return std::unique_ptr<QWidget>();
                        }},
        ActivationCase {"NoWindowActive",
            [](MapMainWindow&) {
                QApplication::setActiveWindow(nullptr);
                return std::unique_ptr<QWidget>();
            }},
        ActivationCase {"AWindowOfTheMainWindowActive",
            [](MapMainWindow& main) {
                auto tool = std::make_unique<QDialog>(&main);
                tool->setGeometry(main.x() + 20, main.y() + 20, 200, 120);
                tool->show();
                QApplication::setActiveWindow(tool.get());
                return std::unique_ptr<QWidget>(std::move(tool));
            }},
        ActivationCase {"AWindowOfItsOwnActive",
            [](MapMainWindow&) {
                auto window = std::make_unique<QWidget>();
                window->setGeometry(0, 0, 240, 100);
                window->show();
                QApplication::setActiveWindow(window.get());
                return window;
            }}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ResultsWindowOverMapTest, TheTitleTellsOfTheLabelsAsSoonAsTheResultsWindowOpens)
{
    ASSERT_FALSE(m_window->isWindowModified());
    std::optional<bool> modifiedWhileOpen;
    calculate([&](QDialog&) { modifiedWhileOpen = m_window->isWindowModified(); });
    EXPECT_EQ(modifiedWhileOpen, true);
    EXPECT_TRUE(m_window->isWindowModified());
}

TEST_P(HighlightedNode, LiesInThePartOfTheMapTheResultsWindowLeavesInView)
{
    const ResultsPlacementCase& c = GetParam();
    calculate([&](QDialog& results) {
        if (c.overTheMiddle) {
            const QRect viewport = viewportOnScreen();
            results.setGeometry(QRect(QPoint(0, 0), results.size())
                                    .translated(viewport.center() - QPoint(results.width() / 2, results.height() / 2)));
        }
        auto* nodes = results.findChild<QTableView*>(QStringLiteral("ListViewNodes"));
        auto* flash = results.findChild<QToolButton*>(QStringLiteral("ButtonFlash"));
        ASSERT_TRUE(nodes && flash);
        // The last node of the table: one of the far ends of the network.
        nodes->setCurrentIndex(nodes->model()->index(nodes->model()->rowCount() - 1, 0));
        const QRect before = results.frameGeometry();
        flash->click();

        EXPECT_TRUE(results.isVisible());
        EXPECT_EQ(results.frameGeometry(), before);
        const QList<QPoint> points = selectedPoints();
        ASSERT_FALSE(points.isEmpty());
        for (const QPoint& point : points) {
            EXPECT_TRUE(viewportOnScreen().contains(point)) << point.x() << "," << point.y();
            EXPECT_FALSE(results.frameGeometry().contains(point)) << point.x() << "," << point.y();
        }
    });
}

INSTANTIATE_TEST_SUITE_P(ResultsWindowOverMap, HighlightedNode,
    testing::Values(
        ResultsPlacementCase {"WhereTheWindowFirstOpens", false}, ResultsPlacementCase {"WhereTheUserLeftIt", true}),
    [](const auto& row) { return std::string(row.param.name); });
