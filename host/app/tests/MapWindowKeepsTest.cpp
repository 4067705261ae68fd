// What the map window keeps for the user: its size and place from one start
// to the next (per user, in the registry), the view of a map opened and
// closed again (NAME.cmp), the mode chosen while a command that changes
// nothing runs, and where its file dialogs start.

#include "host/app/LayerPanel.h"
#include "host/app/MapMainWindow.h"
#include "host/app/MapView.h"
#include "host/app/WindowPlacement.h"

#include "ModalWindows.h"
#include "host/core/Map.h"
#include "host/core/MapModes.h"
#include "platform/registry/Registry.h"
#include "sx/compositions/ContVecs.h"

#include <QAction>
#include <QDir>
#include <QDockWidget>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include "AppTestFiles.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace {

const QString MainWindowKey = QString::fromUtf16(WindowPlacementKey) + QStringLiteral("\\MapMainWindow");

// A start of Geldarro: a main window that keeps its place, shown.
std::unique_ptr<MapMainWindow> start()
{
    auto window = std::make_unique<MapMainWindow>(plugin);
    KeepWindowPlacement(*window);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return window;
}

QRect workArea()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// In the middle of the work area, whole; the window system's frame may move
// the window a few pixels.
void expectInTheMiddle(const QRect& frame)
{
    constexpr int FramePixels = 4;
    EXPECT_TRUE(workArea().contains(frame))
        << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    EXPECT_LE((frame.center() - workArea().center()).manhattanLength(), FramePixels);
}

// How the user left the window at the end of a run (nothing for a first run),
// and where it comes back at the next.
struct PlacementCase
{
    const char* name;
    std::function<void(MapMainWindow&)> leave;
    std::function<void(const MapMainWindow&)> expect;
};

class MainWindowPlacement : public testing::TestWithParam<PlacementCase>
{
protected:
    void SetUp() override { Registry::useMemoryStore(); }
    void TearDown() override { Registry::useMemoryStore(); }
};

TEST_P(MainWindowPlacement, ComesBackAtTheNextStart)
{
    if (GetParam().leave) {
        std::unique_ptr<MapMainWindow> first = start();
        GetParam().leave(*first);
        ASSERT_TRUE(first->close());
    }
    const std::unique_ptr<MapMainWindow> next = start();
    GetParam().expect(*next);
}

INSTANTIATE_TEST_SUITE_P(MapWindowKeeps, MainWindowPlacement,
    testing::Values(PlacementCase {"TheFirstStartIsInTheMiddleOfTheScreen", nullptr,
                        [](const MapMainWindow& window) { expectInTheMiddle(window.frameGeometry()); }},
        PlacementCase {"MovedAndResized", [](MapMainWindow& window) { window.setGeometry(40, 30, 700, 500); },
            [](const MapMainWindow& window) {
                EXPECT_EQ(window.geometry(), QRect(40, 30, 700, 500));
                EXPECT_EQ(Registry::instance().readString(
                              RegistryRoot::CurrentUser, MainWindowKey, QStringLiteral("NormPos"), QString()),
                    QStringLiteral("40,30,740,530"));
            }},
        PlacementCase {"Maximised",
            [](MapMainWindow& window) {
                window.setGeometry(60, 50, 640, 480);
                window.showMaximized();
            },
            [](const MapMainWindow& window) {
                EXPECT_TRUE(window.windowState() & Qt::WindowMaximized);
                EXPECT_EQ(window.normalGeometry(), QRect(60, 50, 640, 480));
            }},
        PlacementCase {"Minimised",
            [](MapMainWindow& window) {
                window.setGeometry(60, 50, 640, 480);
                window.showMinimized();
            },
            [](const MapMainWindow& window) {
                EXPECT_FALSE(window.windowState() & Qt::WindowMinimized);
                EXPECT_EQ(window.geometry(), QRect(60, 50, 640, 480));
            }},
        PlacementCase {"LeftOnAScreenNoLongerThere",
            [](MapMainWindow& window) { window.setGeometry(workArea().right() + 2000, 40, 700, 500); },
            [](const MapMainWindow& window) {
                EXPECT_EQ(window.size(), QSize(700, 500));
                expectInTheMiddle(window.frameGeometry());
            }}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(MapWindowKeeps, AWindowThatDoesNotKeepItsPlaceWritesNothing)
{
    Registry::useMemoryStore();
    const auto fresh = qScopeGuard([] { Registry::useMemoryStore(); });
    {
        MapMainWindow window(plugin);
        window.show();
        window.setGeometry(40, 30, 700, 500);
        ASSERT_TRUE(window.close());
    }
    EXPECT_FALSE(Registry::instance().keyExists(RegistryRoot::CurrentUser, MainWindowKey));
}

// A second map opened from a window (Последние карты, Открыть...) opens in
// a Geldarro of its own, a title bar's height right of and below the first,
// so that both are seen; near the edge of the screen back at its corner.
TEST(MapWindowKeeps, AWindowOpenedFromAnotherStandsBesideIt)
{
    constexpr int Step = 24;
    const QRect area(0, 0, 1280, 1024);
    const QRect second(1280, 0, 1280, 1024);
    const struct
    {
        const char* name;
        QRect frame;
        QRect area;
        QRect expected;
    } cases[] = {
        {"a step right and down", {100, 80, 700, 500}, area, {124, 104, 700, 500}},
        {"past the right edge, at the corner", {600, 80, 700, 500}, area, {0, 0, 700, 500}},
        {"past the bottom of a second screen, at its corner", {1500, 600, 700, 500}, second, {1280, 0, 700, 500}},
        {"as large as the screen, a step in and smaller", area, area, {24, 24, 1256, 1000}},
        {"larger than the screen, a step in and the screen's size less a step", {0, 0, 1500, 1200}, area,
            {24, 24, 1256, 1000}},
        {"at the corner already, a step in", {0, 0, 1260, 1000}, area, {24, 24, 1236, 976}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect next = CascadedWindowFrame(c.frame, c.area, Step);
        EXPECT_EQ(next, c.expected);
        EXPECT_TRUE(c.area.contains(next));
        EXPECT_NE(next.topLeft(), c.frame.topLeft());
    }
}

TEST(MapWindowKeeps, TheSecondMapsWindowIsToldWhereToOpenAndOpensThere)
{
    Registry::useMemoryStore();
    const auto fresh = qScopeGuard([] { Registry::useMemoryStore(); });
    QTemporaryDir dir;
    const QString mapFile = dir.filePath(QStringLiteral("district.geojson"));
    ASSERT_TRUE(copyExample(mapFile));
    // Where the last window was closed: the second would open over the first.
    {
        const std::unique_ptr<MapMainWindow> last = start();
        last->setGeometry(100, 80, 400, 300);
        ASSERT_TRUE(last->close());
    }
    const std::unique_ptr<MapMainWindow> first = start();
    ASSERT_EQ(first->geometry(), QRect(100, 80, 400, 300));
    first->open(mapFile);

    const QString other = dir.filePath(QStringLiteral("other.geojson"));
    const QStringList arguments = first->elsewhereArguments(other);
    ASSERT_EQ(arguments.size(), 5);
    EXPECT_EQ(arguments.mid(0, 3), QStringList({QStringLiteral("--module"), plugin, QStringLiteral("--place")}));
    EXPECT_EQ(arguments.last(), other);
    const std::optional<QRect> place = ParseWindowRect(arguments.at(3));
    ASSERT_TRUE(place);
    EXPECT_EQ(place->size(), first->size());
    const QPoint step = place->topLeft() - first->geometry().topLeft();
    EXPECT_GT(step.x(), 0);
    EXPECT_EQ(step.x(), step.y());

    // The Geldarro started so opens its window there, and keeps that place.
    MapMainWindow second(plugin);
    KeepWindowPlacement(second, place);
    second.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&second));
    EXPECT_EQ(second.geometry(), *place);
    ASSERT_TRUE(second.close());
    const std::unique_ptr<MapMainWindow> next = start();
    EXPECT_EQ(next->geometry(), *place);
}

TEST(MapWindowKeeps, APlaceOnTheCommandLineIsFourWholeNumbersOfAWindowWithArea)
{
    EXPECT_EQ(ParseWindowRect(QStringLiteral("124,-104,700,500")), QRect(124, -104, 700, 500));
    EXPECT_EQ(ParseWindowRect(WindowRectText(QRect(-5, 7, 640, 480))), QRect(-5, 7, 640, 480));
    for (const char* text : {"", "1,2,3", "1,2,3,4,5", "1,2,0,4", "1,2,3,-4", "a,2,3,4", "1.5,2,3,4"}) {
        EXPECT_EQ(ParseWindowRect(QString::fromLatin1(text)), std::nullopt) << text;
    }
}

// A map opened and closed again without a change (Ctrl+Q): the window the
// user left at a size of its own, the layer panel shown or hidden.
struct KeptViewCase
{
    const char* name;
    QSize size;
    bool panelShown;
};

class KeptView : public testing::TestWithParam<KeptViewCase>
{
protected:
    void SetUp() override
    {
        Registry::useMemoryStore();
        ASSERT_TRUE(m_dir.isValid());
        m_mapFile = m_dir.filePath(QStringLiteral("district.geojson"));
        ASSERT_TRUE(copyExample(m_mapFile));
    }
    void TearDown() override { Registry::useMemoryStore(); }

    // A start of Geldarro on the map as the executable makes it: the window
    // shown where it was left, then the map read into it; the layer panel
    // then as the row has it, and the picture drawn.
    std::unique_ptr<MapMainWindow> openMap()
    {
        std::unique_ptr<MapMainWindow> window = start();
        window->open(m_mapFile);
        auto* panel = window->findChild<QDockWidget*>(QStringLiteral("LayerPanel"));
        EXPECT_TRUE(panel);
        if (panel) {
            panel->setVisible(GetParam().panelShown);
        }
        settle(*window);
        return window;
    }

    static void settle(MapMainWindow& window)
    {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        QApplication::processEvents();
        EXPECT_TRUE(QTest::qWaitFor([&window] { return window.view()->ContentComplete(); }));
    }

    // Ctrl+Q: Файл › Выход.
    static void quit(MapMainWindow& window)
    {
        auto* command = window.findChild<QAction*>(QStringLiteral("FileQuit"));
        ASSERT_TRUE(command);
        command->trigger();
        EXPECT_FALSE(window.isVisible());
    }

    QTemporaryDir m_dir;
    QString m_mapFile;
};

TEST_P(KeptView, ComesBackWithTheSameCentreAndScaleEveryTime)
{
    // The first run leaves the district off the middle of the window, at a scale of its own.
    {
        std::unique_ptr<MapMainWindow> window = start();
        window->setGeometry(QRect(QPoint(20, 10), GetParam().size));
        window->open(m_mapFile);
        settle(*window);
        window->view()->setCenter(QPointF(260, -140));
        window->showAtScale(5132);
        quit(*window);
    }
    std::optional<TFlatPoint> kept;
    double keptScale = 0;
    std::optional<QPointF> shown;
    for (int run = 1; run <= 5; ++run) {
        SCOPED_TRACE("opening " + std::to_string(run));
        std::unique_ptr<MapMainWindow> window = openMap();
        MapView* view = window->view();
        // What NAME.cmp held when the map was read.
        const TMapComposition* composition = view->mapComposition();
        if (!kept) {
            kept = composition->ViewCenter;
            keptScale = composition->ViewScale;
            ASSERT_GT(keptScale, 0);
            EXPECT_EQ(window->scaleText(), QStringLiteral("1:5132"));
        }
        EXPECT_EQ(composition->ViewCenter.X, kept->X);
        EXPECT_EQ(composition->ViewCenter.Y, kept->Y);
        EXPECT_EQ(composition->ViewScale, keptScale);
        // The view shows it at its middle, whatever size the viewport took.
        EXPECT_EQ(view->ViewScale(), keptScale);
        const QPointF middle = view->center();
        EXPECT_LT(QLineF(middle, QPointF(kept->X, kept->Y)).length() * keptScale, 1e-6)
            << "the middle shows " << middle.x() << ", " << middle.y();
        if (!shown) {
            shown = middle;
        }
        EXPECT_EQ(middle.x(), shown->x());
        EXPECT_EQ(middle.y(), shown->y());
        EXPECT_EQ(window->size(), GetParam().size);
        EXPECT_EQ(window->layerPanel()->isVisible(), GetParam().panelShown);
        quit(*window);
        EXPECT_FALSE(window->isWindowModified());
    }
}

INSTANTIATE_TEST_SUITE_P(MapWindowKeeps, KeptView,
    testing::Values(KeptViewCase {"LargeWithThePanel", QSize(780, 560), true},
        KeptViewCase {"LargeWithoutThePanel", QSize(780, 560), false},
        KeptViewCase {"SmallWithThePanel", QSize(600, 420), true},
        KeptViewCase {"SmallWithoutThePanel", QSize(600, 420), false},
        KeptViewCase {"TallWithThePanel", QSize(520, 580), true},
        KeptViewCase {"TallWithoutThePanel", QSize(520, 580), false}),
    [](const auto& row) { return std::string(row.param.name); });

// The mode the user chose, as the window shows it: the buttons of the modes
// bar and of the editing modes that are checked.
QStringList checkedModes(MapMainWindow& window)
{
    QList<QAction*> buttons = window.findChild<QToolBar*>(QStringLiteral("Режимы"))->actions();
    buttons += window.findChild<QToolBar*>(QStringLiteral("Редактирование"))->actions();
    QStringList checked;
    for (const QAction* button : std::as_const(buttons)) {
        if (button->isCheckable() && button->isChecked()) {
            checked.append(button->text());
        }
    }
    return checked;
}

// "Справочники..." as the plug-in's bar or its menu "Torrevane" offers it
// now (the bars and menus are made anew after an action); null for none.
QAction* dictionariesCommand(MapMainWindow& window, bool fromMenu)
{
    QList<QAction*> offered;
    if (!fromMenu) {
        offered = window.findChild<QToolBar*>(QStringLiteral("Torrevane"))->actions();
    }
    for (QAction* menu : fromMenu ? window.menuBar()->actions() : QList<QAction*> {}) {
        if (menu->menu() && menu->text() == QStringLiteral("Torrevane")) {
            offered = menu->menu()->actions();
        }
    }
    for (QAction* action : std::as_const(offered)) {
        if (action->text() == QStringLiteral("Справочники...")) {
            return action;
        }
    }
    return nullptr;
}

// The mode chosen before "Справочники..." runs, and the button that shows it.
struct DictionariesCase
{
    const char* name;
    std::function<void(MapMainWindow&)> choose;
    const char16_t* button;
};

class DictionariesLeaveTheMode : public testing::TestWithParam<DictionariesCase>
{
};

TEST_P(DictionariesLeaveTheMode, AsItWasFromTheToolbarAndTheMenu)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString mapFile = dir.filePath(QStringLiteral("district.geojson"));
    ASSERT_TRUE(copyExample(mapFile));
    MapMainWindow window(mapFile, plugin);
    ASSERT_TRUE(showAndPaint(window));
    GetParam().choose(window);
    const CustomMapMode* plugInMode = window.openedMap().item->map()->view()->currentMode();
    const TContainerModeHandler* viewMode = window.view()->CurrentModeHandler();
    const QStringList shown {QString::fromUtf16(GetParam().button)};
    ASSERT_EQ(checkedModes(window), shown);
    // Three tries from each.
    for (const bool fromMenu : {false, true}) {
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(std::string(fromMenu ? "menu " : "toolbar ") + std::to_string(i + 1));
            QAction* command = dictionariesCommand(window, fromMenu);
            ASSERT_TRUE(command);
            command->trigger();
            QApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_EQ(window.openedMap().item->map()->view()->currentMode(), plugInMode);
            EXPECT_EQ(window.view()->CurrentModeHandler(), viewMode);
            EXPECT_EQ(checkedModes(window), shown);
        }
    }
    EXPECT_FALSE(window.isWindowModified());
}

INSTANTIATE_TEST_SUITE_P(MapWindowKeeps, DictionariesLeaveTheMode,
    testing::Values(DictionariesCase {"Pointer", [](MapMainWindow&) {}, u"Указатель"},
        DictionariesCase {"DataInput",
            [](MapMainWindow& window) { window.modeAction(QStringLiteral("Tvane_Data"))->trigger(); }, u"Ввод данных"},
        DictionariesCase {"Calculation",
            [](MapMainWindow& window) { window.modeAction(QStringLiteral("Tvane_Calculate"))->trigger(); }, u"Расчёт"},
        DictionariesCase {"ZoomIn", [](MapMainWindow& window) { window.chooseStandardMode(cmZoomIn); }, u"Увеличение"},
        DictionariesCase {"Editing", [](MapMainWindow& window) { window.chooseEditMode(ContainerModeEditClass); },
            u"Редактирование"}),
    [](const auto& row) { return std::string(row.param.name); });

// The command of the File menu with that caption.
QAction* fileCommand(MapMainWindow& window, const QString& caption)
{
    for (QAction* menu : window.menuBar()->actions()) {
        if (menu->menu() && menu->text() == QStringLiteral("&Файл")) {
            for (QAction* action : menu->menu()->actions()) {
                if (action->text() == caption) {
                    return action;
                }
            }
        }
    }
    return nullptr;
}

TEST(MapWindowKeeps, ThePdfDialogStartsBesideTheMapWhereverGeldarroWasStarted)
{
    QTemporaryDir maps;
    QTemporaryDir elsewhere;
    ASSERT_TRUE(maps.isValid() && elsewhere.isValid());
    const QString mapFile = maps.filePath(QStringLiteral("district.geojson"));
    ASSERT_TRUE(copyExample(mapFile));
    const QString previous = QDir::currentPath();
    const auto back = qScopeGuard([&previous] { QDir::setCurrent(previous); });
    QDir::setCurrent(elsewhere.path());
    MapMainWindow window(mapFile, plugin);
    ASSERT_TRUE(showAndPaint(window));
    QAction* print = fileCommand(window, QStringLiteral("&Печать в PDF..."));
    ASSERT_TRUE(print);
    QString folder;
    QString proposed;
    whenModal(&window, [&](QWidget* modal) {
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            folder = dialog->directory().absolutePath();
            proposed = dialog->selectedFiles().value(0);
        }
        modal->close();
    });
    print->trigger();
    EXPECT_EQ(folder, QDir(maps.path()).absolutePath());
    EXPECT_EQ(proposed, maps.filePath(QStringLiteral("district.pdf")));
}

} // namespace
