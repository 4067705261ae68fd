// The map window with the real plug-in on the example district, on Qt's
// offscreen platform: what the plug-in set up shows, and a click in the
// calculation mode reaches the plug-in and labels the map.

#include "host/app/MapMainWindow.h"
#include "ModalWindows.h"
#include "host/app/LayerPanel.h"
#include "host/app/MapView.h"
#include "host/core/Map.h"
#include "host/core/MapModes.h"
#include "sx/compositions/Bookmarks.h"
#include "sx/compositions/CompositionPages.h"
#include "sx/compositions/ContVecModes.h"
#include "sx/compositions/FolderLayers.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineF>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>

#include "AppTestFiles.h"
#include "tests/main/PictureCompare.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include <unistd.h>

namespace {

// Runs the real map window with the plug-in on a temporary copy of the example map and checks what
// reaches the map's features, the widgets and the disk. The fixture copies the map, opens it in a
// window and paints that window before a test begins. Clicks are given as model points, turned
// into viewport pixels by the view, and their effect is read back from the features. A test about
// kept state destroys its window and builds another on the same file, so whatever survives has
// gone through the temporary folder. Modal windows hold up the call that opens them, so their
// handler has to be set up before the click, save or close that raises them. The tests outside the
// fixture cover windows with no map yet, busy with reading or writing, given a second map, or
// given a file that is missing.
class MapMainWindowTest : public ::testing::Test
{
protected:
    // A fatal failure in here keeps the test body from running, so the bodies use m_window without
    // checking it first.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_mapFile = m_dir.filePath(QStringLiteral("district.geojson"));
        // Tests save over the map, and one even puts a folder in its place, so each works on a
        // copy of its own.
        ASSERT_TRUE(copyExample(m_mapFile));
        m_window = std::make_unique<MapMainWindow>(m_mapFile, plugin);
        // Clicks go through the view's conversion from model to pixels, so the window gets its
        // size and first paint before a test asks for a position.
        ASSERT_TRUE(showAndPaint(*m_window));
    }

    // Runs also after a SetUp that failed halfway; resetting a pointer that is still null does
    // nothing.
    void TearDown() override { m_window.reset(); }

    // Asks the current window each time, so the result follows m_window when a test replaces it.
    // Pointers to features taken from the earlier map must not be used after that.
    Map* map() const { return m_window->openedMap().item->map(); }

    // Counts the labels whose text has been written at least once. A label that merely exists with
    // a text does not count, so 0 means that nothing has written to the labels yet.
    int writtenCaptions() const
    {
        int count = 0;
        for (const MapLayer* layer : map()->layers()) {
            for (const ComPtr<Feature>& feature : layer->features()) {
                count += feature->isLabel() && feature->textWriteCount() > 0 ? 1 : 0;
            }
        }
        return count;
    }

    // Chooses a mode as a press of its button would. The assertion leaves only this helper: if the
    // action is missing the failure is recorded, but the calling test goes on in the mode it had.
    void choose(const QString& identifier)
    {
        QAction* action = m_window->modeAction(identifier);
        ASSERT_TRUE(action) << identifier.toStdString();
        action->trigger();
    }

    // The position is rounded to a whole pixel, so the click can land up to half a pixel off in
    // each direction; the target has to lie in the visible part of the map. The event is delivered
    // at once, so the plug-in's answer, with any dialog it opens, is over when this returns.
    void click(const QPointF& model)
    {
        QTest::mouseClick(
            m_window->view()->viewport(), Qt::LeftButton, {}, m_window->view()->modelToView(model).toPoint());
    }

    int selectedFeatures() const
    {
        int count = 0;
        for (const MapLayer* layer : map()->layers()) {
            for (const ComPtr<Feature>& feature : layer->features()) {
                count += feature->isSelected() ? 1 : 0;
            }
        }
        return count;
    }

    // Declared before the window and therefore destroyed after it: the folder is removed only once
    // the window that works in it is gone.
    QTemporaryDir m_dir;
    QString m_mapFile;
    std::unique_ptr<MapMainWindow> m_window;
};

TEST_F(MapMainWindowTest, ShowsTheModesToolbarAndMenuThePlugInCreated)
{
    const std::vector<std::pair<QString, QString>> modes {
        {QStringLiteral("Tvane_Data"), QStringLiteral("Ввод данных")},
        {QStringLiteral("Tvane_Commutation"), QStringLiteral("Отрыть/закрыть")},
        {QStringLiteral("Tvane_FlashConnected"), QStringLiteral("Выделение части сети")},
        {QStringLiteral("Tvane_FlashConnected.NoCommutator"), QStringLiteral("Проверка связности без учёта арматуры")},
        {QStringLiteral("Tvane_Calculate"), QStringLiteral("Расчёт")},
    };
    // Each mode is looked up by its identifier, so its place on the toolbar does not matter, while
    // its caption has to match letter for letter.
    for (const auto& [identifier, caption] : modes) {
        const QAction* action = m_window->modeAction(identifier);
        ASSERT_TRUE(action) << identifier.toStdString();
        EXPECT_EQ(action->text(), caption);
        EXPECT_FALSE(action->icon().isNull()) << identifier.toStdString();
    }
    // The modes' keys: W, K and F.
    EXPECT_EQ(m_window->modeAction(QStringLiteral("Tvane_Data"))->shortcut(), QKeySequence(Qt::Key_W));
    EXPECT_EQ(m_window->modeAction(QStringLiteral("Tvane_FlashConnected"))->shortcut(), QKeySequence(Qt::Key_F));
    EXPECT_TRUE(m_window->modeAction(QStringLiteral("Tvane_Calculate"))->shortcut().isEmpty());

    // The toolbar is found by its object name. Whole lists are compared below, so an added,
    // missing or moved button fails the test, whereas the menu has only to be somewhere in the
    // menu bar.
    const QToolBar* torrevane = m_window->findChild<QToolBar*>(QStringLiteral("Torrevane"));
    ASSERT_TRUE(torrevane);
    QStringList buttons;
    for (const QAction* action : torrevane->actions()) {
        buttons.append(action->text());
    }
    EXPECT_EQ(buttons, QStringList({QStringLiteral("Справочники..."), QStringLiteral("Настройка Torrevane...")}));

    QStringList menus;
    for (const QAction* action : m_window->menuBar()->actions()) {
        menus.append(action->text());
    }
    EXPECT_TRUE(menus.contains(QStringLiteral("Torrevane"))) << menus.join(u',').toStdString();
}

TEST_F(MapMainWindowTest, AClickInTheCalculationModeLabelsTheMapAndOpensTheResults)
{
    QAction* calculate = m_window->modeAction(QStringLiteral("Tvane_Calculate"));
    ASSERT_TRUE(calculate);
    calculate->trigger();
    ASSERT_TRUE(map()->view()->currentMode());
    EXPECT_EQ(map()->view()->currentMode()->identifier(), QStringLiteral("Tvane_Calculate"));
    // With no caption written and the map unchanged after the mode is chosen, whatever is counted
    // below comes from the click and not from entering the mode.
    ASSERT_EQ(writtenCaptions(), 0);
    EXPECT_FALSE(m_window->isModified());

    // The results window opens inside the click and would hold it up, so the closer has to exist
    // beforehand. It also keeps the titles it met, which show that the window came up.
    ModalCloser closer;
    // The heat source of the example lies at the origin.
    const QPoint at = m_window->view()->modelToView(QPointF(0, 0)).toPoint();
    QTest::mouseClick(m_window->view()->viewport(), Qt::LeftButton, {}, at);

    EXPECT_GT(writtenCaptions(), 100);
    EXPECT_TRUE(closer.titles().contains(QStringLiteral("Результаты расчёта")))
        << closer.titles().join(u',').toStdString();
    EXPECT_TRUE(m_window->isModified());

    // Saved through the safe save, with the captions the click wrote.
    ASSERT_TRUE(m_window->save());
    EXPECT_FALSE(m_window->isModified());
    // The file is read afresh instead of asking the window's own map. Captions are recognised here
    // by their flow unit, tonnes per hour, because the text is what has to arrive in the file.
    const MapDocument saved = readMapFile(m_mapFile);
    int captions = 0;
    for (const MapLayer* layer : saved.map->layers()) {
        for (const ComPtr<Feature>& feature : layer->features()) {
            captions += feature->isLabel() && feature->text().contains(QStringLiteral("т/ч")) ? 1 : 0;
        }
    }
    EXPECT_GT(captions, 100);
}

// The empty identifier stands for the plain pointer, which leaves the map without a current mode.
// The click goes to the same point that yields over 100 captions in the calculation mode, so the
// missing mode alone accounts for the 0.
TEST_F(MapMainWindowTest, AClickWithoutAModeDoesNotReachThePlugIn)
{
    QAction* pointer = m_window->modeAction(QString());
    ASSERT_TRUE(pointer);
    pointer->trigger();
    EXPECT_FALSE(map()->view()->currentMode());
    QTest::mouseClick(
        m_window->view()->viewport(), Qt::LeftButton, {}, m_window->view()->modelToView(QPointF(0, 0)).toPoint());
    EXPECT_EQ(writtenCaptions(), 0);
}

TEST_F(MapMainWindowTest, AClickOnAValveInTheSwitchingModeSwitchesIt)
{
    // Valve 5 of the example lies at (140, 20), open.
    const Feature* valve = map()->feature(5);
    ASSERT_TRUE(valve);
    // Reads the attribute as an integer whatever number type it is held in; from the file it comes
    // as 0.0. A value that cannot be converted gives -1, which matches neither 0 for open nor 1
    // for closed.
    auto state = [valve] {
        OleVariant number;
        return SUCCEEDED(valve->attribute(QStringLiteral("_State")).changeType(varInteger, number)) ? number.toInt()
                                                                                                    : -1;
    };
    ASSERT_EQ(state(), 0);
    choose(QStringLiteral("Tvane_Commutation"));
    click(QPointF(140, 20));
    EXPECT_EQ(state(), 1);
    EXPECT_TRUE(m_window->isModified());
}

TEST_F(MapMainWindowTest, AClickInTheHighlightingModeSelectsTheConnectedPart)
{
    // Starting from no selection, the count after the click is the mode's own work. Only a lower
    // bound is asked for, so small changes to the example district do not break the test.
    ASSERT_EQ(selectedFeatures(), 0);
    choose(QStringLiteral("Tvane_FlashConnected"));
    click(QPointF(0, 0));
    EXPECT_GT(selectedFeatures(), 100);
    EXPECT_TRUE(map()->feature(1)->isSelected());
}

TEST_F(MapMainWindowTest, ThePipeDialogFlashesItsPointOnTheMap)
{
    // The first pipe from the boiler house.
    const Feature* pipe = nullptr;
    // The kind is tested before the points are looked at. The loop does not stop at a match, so if
    // several pipes start at the origin the last of them is used.
    for (const ComPtr<Feature>& feature : map()->layer(2)->features()) {
        if (feature->kind() == 36 && feature->points().first() == QPointF(0, 0)) {
            pipe = feature.get();
        }
    }
    ASSERT_TRUE(pipe);
    // The middle of the first segment lies on the pipe even if the pipe bends later, which the
    // middle between its two ends need not do. It also keeps the click away from the heat source
    // at the origin.
    const QPointF middle = (pipe->points().at(0) + pipe->points().at(1)) / 2;
    choose(QStringLiteral("Tvane_Data"));
    QString title;
    // The handler runs within the click below, so the locals it captures by reference are still
    // alive. It closes the dialog whether or not the button was found; without the button the
    // flash count stays 0, and the failure message names the dialog that came up.
    whenModal(m_window.get(), [&](QWidget* modal) {
        title = modal->windowTitle();
        if (auto* flash = modal->findChild<QAbstractButton*>(QStringLiteral("ButtonFlash1"))) {
            flash->click();
        }
        modal->close();
    });
    click(middle);
    EXPECT_FALSE(title.isEmpty());
    EXPECT_EQ(m_window->view()->flashCount(), 1) << title.toStdString();
}

TEST_F(MapMainWindowTest, TheResultsWindowTakesItsEndNodeFromAPointPickedOnTheMap)
{
    // A consumer of the example: "ул. Садовая, 3" at (112, 71).
    const Feature* consumer = map()->feature(8);
    ASSERT_TRUE(consumer);
    const QString name = consumer->attribute(QStringLiteral("Name")).toString();
    choose(QStringLiteral("Tvane_Calculate"));
    QStringList ends;
    bool picked = false;
    whenModal(m_window.get(), [&](QWidget* results) {
        auto* pick = results->findChild<QAbstractButton*>(QStringLiteral("ButtonSelectPoint"));
        auto* path = results->findChild<QTableView*>(QStringLiteral("ListViewGraphic"));
        // Closing the window lets the outer click return. The list of ends then stays empty, and
        // the size check after the click stops the test before the list is indexed.
        if (!pick || !path) {
            results->close();
            return;
        }
        // Takes the name in the last row of the path table, which is the end node. The model is
        // asked for anew at each call, since picking another end changes the path.
        auto lastName = [path] {
            const QAbstractItemModel* model = path->model();
            return model->data(model->index(model->rowCount() - 1, 1)).toString();
        };
        ends.append(lastName());
        // Pressing the button does not return until a point is picked, so the click on the map has
        // to be queued beforehand. The delay gives the picking time to begin, and the flag records
        // that the window really was waiting for a point when the click came.
        QTimer::singleShot(50, [&] {
            picked = m_window->view()->isPicking();
            click(consumer->points().first());
        });
        pick->click();
        ends.append(lastName());
        qobject_cast<QDialog*>(results)->reject();
    });
    click(QPointF(0, 0));
    EXPECT_TRUE(picked);
    ASSERT_EQ(ends.size(), 2);
    // The path must end elsewhere at first; if it already ended at this consumer, the second
    // comparison would prove nothing about the pick.
    EXPECT_NE(ends[0], name);
    EXPECT_EQ(ends[1], name);
}

TEST_F(MapMainWindowTest, ClosingAChangedMapAsksToSaveIt)
{
    choose(QStringLiteral("Tvane_Commutation"));
    click(QPointF(140, 20));
    ASSERT_TRUE(m_window->isModified());

    // Prepares the reply to the next modal window only, so it is called once before each close.
    // The box has to offer the given button, or there is nothing to click.
    auto answer = [this](QMessageBox::StandardButton button) {
        whenModal(m_window.get(), [button](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_TRUE(box);
            box->button(button)->click();
        });
    };
    answer(QMessageBox::Cancel);
    EXPECT_FALSE(m_window->close());
    EXPECT_TRUE(m_window->isVisible());
    // After Cancel the file still has the valve open. The switching so far exists only in the
    // window's map, which stays open and changed for the second close.
    EXPECT_EQ(readMapFile(m_mapFile).map->feature(5)->attribute(QStringLiteral("_State")), OleVariant(0.0));

    answer(QMessageBox::Save);
    EXPECT_TRUE(m_window->close());
    OleVariant state;
    ASSERT_TRUE(SUCCEEDED(
        readMapFile(m_mapFile).map->feature(5)->attribute(QStringLiteral("_State")).changeType(varInteger, state)));
    EXPECT_EQ(state.toInt(), 1);
}

TEST_F(MapMainWindowTest, CtrlSSavesTheMap)
{
    choose(QStringLiteral("Tvane_Commutation"));
    click(QPointF(140, 20));
    ASSERT_TRUE(m_window->isModified());
    // The key goes to the map view and not to the window, so the shortcut has to work while the
    // user is busy on the map.
    QTest::keyClick(m_window->view(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_FALSE(m_window->isModified());
}

TEST_F(MapMainWindowTest, ASaveThatFailsIsToldAndTheMapStaysChanged)
{
    choose(QStringLiteral("Tvane_Commutation"));
    click(QPointF(140, 20));
    ASSERT_TRUE(m_window->isModified());
    // A folder where the map was: no file can take its place, whoever runs the test.
    ASSERT_TRUE(QFile::remove(m_mapFile));
    // Putting a file in the place of a folder fails for any user, whereas missing write permission
    // would not stop the superuser.
    ASSERT_TRUE(QDir().mkdir(m_mapFile));
    QString told;
    whenModal(m_window.get(), [&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            told = box->text();
        }
        modal->close();
    });
    EXPECT_FALSE(m_window->save());
    EXPECT_TRUE(told.contains(QStringLiteral("district.geojson"))) << told.toStdString();
    EXPECT_TRUE(m_window->isModified());
    EXPECT_TRUE(m_window->isWindowModified());
    // The failed save leaves nothing behind.
    EXPECT_TRUE(QFileInfo(m_mapFile).isDir());
    // Hidden entries are listed too, so a temporary file with a name that begins with a dot would
    // show up beside the folder.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList {QStringLiteral("district.geojson")});
}

TEST(MapMainWindow, AWindowWithoutAMapYetHasNothingToSaveAndClosesWithoutAsking)
{
    MapMainWindow window(plugin);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_FALSE(window.view());
    EXPECT_FALSE(window.isModified());
    EXPECT_FALSE(window.save());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Geldarro"));
    QAction* save = nullptr;
    // The caption is compared whole, with its mnemonic mark, so an entry that only begins with the
    // same word is not taken for it.
    for (QAction* action : window.menuBar()->actions().first()->menu()->actions()) {
        save = action->text() == QStringLiteral("&Сохранить") ? action : save;
    }
    ASSERT_TRUE(save);
    EXPECT_FALSE(save->isEnabled());
    EXPECT_TRUE(window.close());
}

TEST(MapMainWindow, AWindowStaysOpenWhileItsMapIsReadOrWritten)
{
    QTemporaryDir dir;
    const QString mapFile = dir.filePath(QStringLiteral("district.geojson"));
    ASSERT_TRUE(copyExample(mapFile));
    MapMainWindow window(plugin);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // A close asked for from the event loop that waits on the worker.
    auto closeMeanwhile = [&window](std::optional<bool>& closed) {
        closed.reset();
        // Opening and saving return only when done, but run the event loop while the worker is
        // busy; the zero timer fires in that loop. The optional tells three outcomes apart: empty
        // if the close was never tried, false if it was refused and true if the window closed.
        QTimer::singleShot(0, &window, [&window, &closed] { closed = window.close(); });
    };
    std::optional<bool> closedWhileReading;
    closeMeanwhile(closedWhileReading);
    window.open(mapFile);
    EXPECT_EQ(closedWhileReading, std::optional<bool>(false));
    EXPECT_TRUE(window.isVisible());
    ASSERT_TRUE(window.view());

    std::optional<bool> closedWhileWriting;
    closeMeanwhile(closedWhileWriting);
    EXPECT_TRUE(window.save());
    EXPECT_EQ(closedWhileWriting, std::optional<bool>(false));
    EXPECT_TRUE(window.isVisible());
    // With the worker idle again the same request succeeds, so the refusal lasts no longer than
    // the reading or writing. The map was just saved, so no question comes up either.
    EXPECT_TRUE(window.close());
}

TEST(MapMainWindow, AWindowOpensOneMapOnly)
{
    // No save or close is asked for in this test, so it opens the example itself instead of a
    // copy.
    MapMainWindow window(example, plugin);
    try {
        window.open(example);
        FAIL() << "opened a second map";
    } catch (const EMapFileError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("%1: в окне уже открыта карта").arg(QDir::toNativeSeparators(example)));
    }
    // The refused second open leaves the window with the map it had.
    EXPECT_EQ(window.fileName(), example);
}

TEST(MapMainWindow, AnUnreadableMapIsRefusedNamingTheFile)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("нет.geojson"));
    try {
        // The constructor opens the map itself, so the failure comes out of it as an exception and
        // no half-made window is left.
        MapMainWindow window(missing, plugin);
        FAIL() << "opened a missing map";
    } catch (const EMapFileError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("нет.geojson"))) << e.message().toStdString();
    }
}

TEST_F(MapMainWindowTest, TheLayerPanelHidesALayerAndTheViewIsKeptBesideTheMap)
{
    LayerPanel* panel = m_window->layerPanel();
    ASSERT_TRUE(panel);
    QTreeWidget* tree = panel->tree();
    const int topCount = tree->topLevelItemCount();
    ASSERT_GT(topCount, 1);
    // Finishes the drawing before the window is grabbed, or the picture could show a map drawn
    // only in part. The pictures are kept for looking at; the test compares nothing with them.
    m_window->view()->DrawContentNow();
    m_window->grab().save(outputPath(QStringLiteral("MapMainWindow-panel.png")));
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("Подписи"));
    // The layer drawn lowest is the last of the tree.
    QTreeWidgetItem* lowest = tree->topLevelItem(tree->topLevelItemCount() - 1);
    // The tree items go with the window, so the caption is copied now to find the same layer after
    // the map is opened again.
    const QString hiddenCaption = lowest->text(0);
    lowest->setCheckState(0, Qt::Unchecked);
    EXPECT_FALSE(LayerPanel::layerOf(lowest)->Visible());
    m_window->view()->DrawContentNow();
    m_window->grab().save(outputPath(QStringLiteral("MapMainWindow-hidden.png")));

    // The scale shows on the status bar, 1:N.
    auto* scale = m_window->findChild<QLabel*>(QStringLiteral("Scale"));
    ASSERT_TRUE(scale);
    EXPECT_TRUE(scale->text().startsWith(QStringLiteral("Масштаб 1:"))) << scale->text().toStdString();
    m_window->showAtScale(1000);
    EXPECT_EQ(scale->text(), QStringLiteral("Масштаб 1:1000"));

    MapView* view = m_window->view();
    // Moves the view away from where a newly opened map stands, so that the comparison after
    // reopening cannot succeed by mere chance.
    view->zoom(2, QPointF(100, 100));
    const QPointF center = view->center();
    const double viewScale = view->scale();
    view->mapComposition()->Bookmarks().Add(view);
    // Closing writes the view's document beside the map: for district.geojson it is district.cmp.
    // No answer to a question is prepared, so hiding a layer and adding a bookmark must not count
    // as changes to the map.
    m_window->close();
    const QString stateFile = m_dir.filePath(QStringLiteral("district.cmp"));
    ASSERT_TRUE(QFileInfo::exists(stateFile));
    m_window.reset();

    m_window = std::make_unique<MapMainWindow>(m_mapFile, plugin);
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    QApplication::processEvents();
    MapView* again = m_window->view();
    EXPECT_NEAR(again->scale(), viewScale, viewScale * 1e-9);
    // The centre is a distance in model units, so its tolerance grows with the view's scale; the
    // scale itself has to agree to a billionth.
    EXPECT_NEAR(QLineF(again->center(), center).length(), 0, 2 * viewScale);
    EXPECT_EQ(again->mapComposition()->Bookmarks().Count(), 1);
    QTreeWidget* restored = m_window->layerPanel()->tree();
    ASSERT_EQ(restored->topLevelItemCount(), topCount);
    QTreeWidgetItem* last = restored->topLevelItem(restored->topLevelItemCount() - 1);
    EXPECT_EQ(last->text(0), hiddenCaption);
    EXPECT_EQ(last->checkState(0), Qt::Unchecked);
}

namespace {

QDockWidget* layerDock(const MapMainWindow& window)
{
    // Null if the panel does not sit directly in a dock widget, which callers check before the
    // first use.
    return qobject_cast<QDockWidget*>(window.layerPanel()->parentWidget());
}

// The model point at the middle of the view lies there to a millionth of a pixel.
testing::AssertionResult liesInTheMiddle(const MapView& view, const QPointF& model)
{
    const QPointF at = view.modelToView(model);
    // Halved as real numbers: a viewport 801 pixels wide has its middle at 400.5, and whole-number
    // division would give 400, half a pixel off and far outside the tolerance.
    const QPointF middle(view.viewport()->width() / 2.0, view.viewport()->height() / 2.0);
    if (QLineF(at, middle).length() < 1e-6) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "the middle point lies at " << at.x() << ", " << at.y() << " not at "
                                       << middle.x() << ", " << middle.y();
}

} // namespace

// Hidden, the layer panel stays hidden when the map is opened again, and
// the view stands where it stood, to the pixel; as the panel comes or goes
// the map keeps the point in the middle of the view.
TEST_F(MapMainWindowTest, TheLayerPanelsStateComesBackWithTheMapAndTheViewKeepsItsMiddle)
{
    MapView* view = m_window->view();
    view->zoom(2, QPointF(100, 100));
    const QPointF middle = view->center();
    const int panelShownWidth = view->viewport()->width();
    QDockWidget* dock = layerDock(*m_window);
    ASSERT_TRUE(dock);
    ASSERT_TRUE(dock->toggleViewAction()->isChecked());
    dock->toggleViewAction()->trigger();
    // The main window's layout is brought up to date by queued events; before they are handled the
    // viewport can still have its old width.
    QApplication::processEvents();
    EXPECT_TRUE(dock->isHidden());
    EXPECT_GT(view->viewport()->width(), panelShownWidth);
    EXPECT_TRUE(liesInTheMiddle(*view, middle));
    // Origin and scale are compared exactly after reopening, so the view's document has to keep
    // them without rounding.
    const TFlatPoint origin = view->Origin();
    const double viewScale = view->ViewScale();
    m_window->close();
    m_window.reset();

    m_window = std::make_unique<MapMainWindow>(m_mapFile, plugin);
    ASSERT_TRUE(showAndPaint(*m_window));
    dock = layerDock(*m_window);
    EXPECT_TRUE(dock->isHidden());
    EXPECT_FALSE(dock->toggleViewAction()->isChecked());
    view = m_window->view();
    EXPECT_EQ(view->ViewScale(), viewScale);
    EXPECT_EQ(view->Origin().X, origin.X);
    EXPECT_EQ(view->Origin().Y, origin.Y);

    // Shown again, and kept so.
    dock->toggleViewAction()->trigger();
    QApplication::processEvents();
    EXPECT_FALSE(dock->isHidden());
    EXPECT_EQ(view->viewport()->width(), panelShownWidth);
    EXPECT_TRUE(liesInTheMiddle(*view, middle));
    m_window->close();
    m_window.reset();
    m_window = std::make_unique<MapMainWindow>(m_mapFile, plugin);
    ASSERT_TRUE(showAndPaint(*m_window));
    EXPECT_FALSE(layerDock(*m_window)->isHidden());
    // Still the middle taken at the start, after the panel was hidden and shown and the map opened
    // twice more. A small shift at any of these steps would add up here.
    EXPECT_TRUE(liesInTheMiddle(*m_window->view(), middle));
}

TEST_F(MapMainWindowTest, ADamagedViewDocumentLeavesTheMapOpeningAsWithoutOne)
{
    // The window goes first, so nothing it does later can replace the damaged document written
    // next.
    m_window.reset();
    QFile damaged(m_dir.filePath(QStringLiteral("district.cmp")));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("not a composition document");
    damaged.close();
    m_window = std::make_unique<MapMainWindow>(m_mapFile, plugin);
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    EXPECT_TRUE(m_window->statusBar()->currentMessage().startsWith(QStringLiteral("Вид карты не восстановлен")))
        << m_window->statusBar()->currentMessage().toStdString();
    // The message alone is not enough: the layers have to be there as well, as they are for a map
    // with no view document beside it.
    EXPECT_GT(m_window->layerPanel()->tree()->topLevelItemCount(), 1);
}

// A view that cannot be kept beside the map is told as a map that cannot be
// saved is, in a message box; the window still closes, and what stands under
// the view's name stays.
TEST_F(MapMainWindowTest, AViewThatCannotBeKeptIsToldAsAFailedSaveIs)
{
    const QString stateFile = m_dir.filePath(QStringLiteral("district.cmp"));
    // A folder stands where the view's document should go. It is not empty, so it cannot simply be
    // removed as an empty one, and the inner folder shows at the end that nothing was cleared
    // away.
    ASSERT_TRUE(QDir().mkpath(stateFile + QStringLiteral("/kept")));
    QString told;
    whenModal(m_window.get(), [&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            told = box->windowTitle() + u'|' + box->text();
            box->grab().save(outputPath(QStringLiteral("ViewNotKept.png")));
            box->accept();
        }
    });
    const QString title = m_window->windowTitle();
    EXPECT_TRUE(m_window->close());
    // Title and text are joined with a bar and checked in one comparison, as standard strings so
    // that a mismatch prints readably.
    EXPECT_EQ(told.toStdString(),
        QString(title + QStringLiteral("|Вид карты не сохранён в «%1»: это папка").arg(stateFile)).toStdString());
    EXPECT_TRUE(QFileInfo::exists(stateFile + QStringLiteral("/kept")));
}

TEST_F(MapMainWindowTest, SaveAsWritesTheMapToTheNewFileWhichItKeeps)
{
    const QString copy = m_dir.filePath(QStringLiteral("copy.geojson"));
    ASSERT_TRUE(m_window->saveAs(copy));
    EXPECT_EQ(m_window->fileName(), copy);
    EXPECT_TRUE(QFileInfo::exists(copy));
    // The view's document goes with the map under the new name, so the copy opens with the same
    // view.
    EXPECT_TRUE(QFileInfo::exists(m_dir.filePath(QStringLiteral("copy.cmp"))));
    // The map's name, as the copy shows it when opened again.
    EXPECT_TRUE(m_window->windowTitle().startsWith(QStringLiteral("Район «Северный»")))
        << m_window->windowTitle().toStdString();
    const QString title = m_window->windowTitle();
    m_window.reset();
    m_window = std::make_unique<MapMainWindow>(copy, plugin);
    EXPECT_EQ(m_window->windowTitle(), title);

    // A file that cannot be written leaves the map with the one it has.
    QMessageBox::StandardButton answered = QMessageBox::NoButton;
    // The answer changes from NoButton to Ok only if a message box really came up, so a save that
    // failed silently is noticed too.
    whenModal(m_window.get(), [&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            answered = QMessageBox::Ok;
            box->accept();
        }
    });
    EXPECT_FALSE(m_window->saveAs(m_dir.filePath(QStringLiteral("missing/folder/map.geojson"))));
    EXPECT_EQ(answered, QMessageBox::Ok);
    EXPECT_EQ(m_window->fileName(), copy);
}

namespace {

QStringList scaleItems(const MapMainWindow& window)
{
    QStringList items;
    for (QAction* action : window.scalesMenu()->actions()) {
        // Joins caption and key, for example "1:500 Ctrl+1". The portable form of the key is the
        // same on each platform and in each language; an entry without a key ends in a space and
        // so matches none of the expected ones.
        items.append(action->text() + u' ' + action->shortcut().toString(QKeySequence::PortableText));
    }
    return items;
}

const QStringList standardScales {QStringLiteral("1:500 Ctrl+1"), QStringLiteral("1:1000 Ctrl+2"),
    QStringLiteral("1:2000 Ctrl+3"), QStringLiteral("1:5000 Ctrl+4"), QStringLiteral("1:10000 Ctrl+5"),
    QStringLiteral("1:25000 Ctrl+6")};

} // namespace

TEST_F(MapMainWindowTest, TheStandardScalesComeBackWithTheViewKeptBesideTheMap)
{
    EXPECT_EQ(scaleItems(*m_window), standardScales);
    ASSERT_TRUE(m_window->saveViewState());
    m_window.reset();
    m_window = std::make_unique<MapMainWindow>(m_mapFile, plugin);
    EXPECT_EQ(scaleItems(*m_window), standardScales);
}

TEST_F(MapMainWindowTest, AViewKeptWithTheLoneOneToOneScaleGetsTheStandardScales)
{
    TComposition* composition = m_window->view()->mapComposition();
    // Cleared first so that 1:1 is the only scale in the document. A view kept like that gets the
    // full standard list on opening, instead of a menu with a single entry.
    composition->ClearStandardScales();
    composition->AddStandardScale(1, 1.0);
    ASSERT_TRUE(m_window->saveViewState());
    m_window.reset();
    m_window = std::make_unique<MapMainWindow>(m_mapFile, plugin);
    EXPECT_EQ(scaleItems(*m_window), standardScales);
}

TEST_F(MapMainWindowTest, AStandardScaleKeepsTheMiddleOfTheView)
{
    MapView* view = m_window->view();
    view->setCenter(QPointF(150, 40));
    // Read back from the view, so any adjustment made while setting the centre is not charged to
    // the scale change.
    const QPointF middle = view->center();
    // Index 2 is the third entry, 1:2000. For a list that is too short, value() gives null, which
    // the next check reports.
    QAction* scale = m_window->scalesMenu()->actions().value(2);
    ASSERT_TRUE(scale);
    scale->trigger();
    EXPECT_EQ(m_window->scaleText(), QStringLiteral("1:2000"));
    EXPECT_NEAR(QLineF(view->center(), middle).length(), 0, 2 * view->scale());
}

TEST_F(MapMainWindowTest, TheWideDistrictPrintsOnALandscapePageWithoutTheSelection)
{
    // Everything connected to the boiler house selected, as after highlighting.
    choose(QStringLiteral("Tvane_FlashConnected"));
    click(QPointF(0, 0));
    ASSERT_GT(selectedFeatures(), 100);
    m_window->view()->fit();
    const TFlatRect area = m_window->view()->GetVisibleRect();
    // The landscape check means something only if the area is wider than high. The differences are
    // taken without sign because the top can be the larger or the smaller number, depending on the
    // direction of the axis.
    ASSERT_GT(std::abs(area.Right - area.Left), std::abs(area.Top - area.Bottom));

    // A print that fails returns this untouched: a default QSizeF is -1 by -1, so neither "wider
    // than high" nor "higher than wide" holds, and the picture is null.
    struct Page
    {
        QSizeF points;
        QImage picture;
    };
    auto print = [this](const QString& name, std::optional<QPageLayout::Orientation> orientation) {
        const QString pdf = m_dir.filePath(name + QStringLiteral(".pdf"));
        Page page;
        if (!m_window->printToPdf(pdf, orientation)) {
            return page;
        }
        // The page is measured and drawn by the Poppler tools pdfinfo and pdftoppm, which have to
        // be installed. If no page size is read, both numbers become 0 and the orientation checks
        // fail.
        QProcess info;
        info.start(QStringLiteral("pdfinfo"), {pdf});
        info.waitForFinished(30000);
        const QRegularExpressionMatch size = QRegularExpression(QStringLiteral("Page size:\\s+([0-9.]+) x ([0-9.]+)"))
                                                 .match(QString::fromUtf8(info.readAllStandardOutput()));
        page.points = QSizeF(size.captured(1).toDouble(), size.captured(2).toDouble());
        QProcess render;
        // At 40 dots an inch a page 842 points wide gives about 468 pixels, enough for counting
        // colours. With -singlefile the output has no page number in its name, which is why the
        // picture is found under the plain name below.
        render.start(QStringLiteral("pdftoppm"),
            {QStringLiteral("-r"), QStringLiteral("40"), QStringLiteral("-png"), QStringLiteral("-singlefile"), pdf,
                m_dir.filePath(name)});
        render.waitForFinished(30000);
        page.picture = QImage(m_dir.filePath(name + QStringLiteral(".png")));
        return page;
    };
    // Without a given orientation the window chooses one from the shape of the visible area.
    const Page wide = print(QStringLiteral("wide"), std::nullopt);
    EXPECT_GT(wide.points.width(), wide.points.height());
    ASSERT_FALSE(wide.picture.isNull());
    wide.picture.save(outputPath(QStringLiteral("MapMainWindow-print.png")));
    // The selection's light blue appears nowhere on the page.
    int selectionPixels = 0;
    int drawnPixels = 0;
    for (int y = 0; y < wide.picture.height(); ++y) {
        for (int x = 0; x < wide.picture.width(); ++x) {
            const QColor pixel = wide.picture.pixelColor(x, y);
            // A pixel of (60, 160, 250) counts as selection, while white is kept out by its red of
            // 255.
            selectionPixels += pixel.red() < 90 && pixel.green() > 120 && pixel.blue() > 200 ? 1 : 0;
            drawnPixels += pixel != Qt::white ? 1 : 0;
        }
    }
    EXPECT_EQ(selectionPixels, 0);
    // A blank page would have no selection colour either, so the map has to have left its marks on
    // the paper.
    EXPECT_GT(drawnPixels, 1000);

    // A page the user turned stays turned.
    const Page upright = print(QStringLiteral("upright"), QPageLayout::Portrait);
    EXPECT_LT(upright.points.width(), upright.points.height());
}

// A PDF printed over a file is a new file put in its place once complete,
// never the old one written over: a second name of the old file keeps its
// bytes, and a folder that is not there is told with its reason.
TEST_F(MapMainWindowTest, APrintReplacesTheOldPdfOnlyOnceComplete)
{
    const QString pdf = m_dir.filePath(QStringLiteral("district.pdf"));
    const QString kept = m_dir.filePath(QStringLiteral("kept.pdf"));
    {
        QFile old(pdf);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    // The link's target is relative and is resolved in the link's own folder, so linked.pdf leads
    // to district.pdf beside it.
    ASSERT_TRUE(QFile::link(QStringLiteral("district.pdf"), m_dir.filePath(QStringLiteral("linked.pdf"))));
    // A hard link: both names share one file on disk. Writing over that file in place would change
    // kept.pdf as well, whereas a new file under the old name leaves it with "old".
    ASSERT_EQ(::link(QFile::encodeName(pdf).constData(), QFile::encodeName(kept).constData()), 0);
    // Printed through the symbolic link, which has to stay a link while the file it points to is
    // the one replaced.
    ASSERT_TRUE(m_window->printToPdf(m_dir.filePath(QStringLiteral("linked.pdf"))));
    EXPECT_TRUE(QFileInfo(m_dir.filePath(QStringLiteral("linked.pdf"))).isSymLink());
    QFile written(pdf);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().startsWith("%PDF-"));
    QFile old(kept);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("old"));
    // The pattern also takes names that go on after ".pdf", and hidden ones, so a temporary file
    // left by the print would appear in the list.
    EXPECT_EQ(QDir(m_dir.path()).entryList({QStringLiteral("*.pdf*")}, QDir::Files | QDir::Hidden | QDir::System),
        (QStringList {"district.pdf", "kept.pdf", "linked.pdf"}));

    const QString nowhere = m_dir.filePath(QStringLiteral("нет/district.pdf"));
    EXPECT_FALSE(m_window->printToPdf(nowhere));
    EXPECT_EQ(m_window->statusBar()->currentMessage(),
        QStringLiteral("Карта не напечатана в «%1»: такого файла или папки нет").arg(nowhere));
}

TEST_F(MapMainWindowTest, TheMapIsDrawnAnewOnlyForAChangeOfWhatItShows)
{
    MapView* view = m_window->view();
    TMapComposition* composition = view->mapComposition();
    // Whether the whole picture waits to be drawn again, background first.
    auto invalidatedWhole = [view] {
        const TRect dirty = view->DirtyRect();
        return !view->ContentComplete() && view->FullRedraw() && dirty.Left == 0 && dirty.Top == 0
            && dirty.Right == view->ContentImage().width() && dirty.Bottom == view->ContentImage().height();
    };
    // The rule in a table: a change of content, layer properties or active page means drawing
    // anew, while a new file name or the modified mark does not. The modified mark combined with
    // another flag neither causes nor prevents the redraw.
    const struct
    {
        const char* name;
        TCompositionChanges flags;
        bool redrawn;
    } rows[] = {
        {"Content", ccContent, true},
        {"LayerShownOrHidden", ccContent | ccLayerVisibility | ccLayerProperties, true},
        {"LayerProperties", ccLayerProperties, true},
        {"LayerPropertiesAndModified", ccLayerProperties | ccModified, true},
        {"ActivePage", ccActivePage | ccModified, true},
        {"FileName", ccFileName, false},
        {"Modified", ccModified, false},
        {"FileNameAndModified", ccFileName | ccModified, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from a finished picture, so a redraw asked for by the row before cannot
        // pass for its own.
        view->DrawContentNow();
        ASSERT_TRUE(view->ContentComplete());
        // Emitted directly, so only the view's reaction to the flags is tested, whatever changes
        // of the composition usually lead to them.
        Q_EMIT composition->compositionChanged(row.flags);
        EXPECT_EQ(invalidatedWhole(), row.redrawn);
        EXPECT_EQ(view->ContentComplete(), !row.redrawn);
    }

    // As the composition reports its own changes: the modified mark set alone leaves the picture as drawn...
    view->DrawContentNow();
    // Taken off first, so that setting the mark is a real change even if the composition was
    // already marked.
    composition->SetModified(false);
    composition->SetModified(true);
    EXPECT_TRUE(view->ContentComplete());
    // ...a layer hidden draws it anew.
    TCompositionLayer* houses = composition->GetActivePage()->FindLayerByCaption(QStringLiteral("Здания"), nullptr);
    ASSERT_TRUE(houses);
    houses->SetVisible(false);
    EXPECT_TRUE(invalidatedWhole());
}

TEST_F(MapMainWindowTest, OneModeShowsCheckedWhicheverWayItWasChosen)
{
    QList<QAction*> modes {m_window->modeAction(QString())};
    for (const ComPtr<CustomMapMode>& mode : map()->modes()->modes()) {
        modes.append(m_window->modeAction(mode->identifier()));
    }
    for (const TContainerMode mode : {cmZoomIn, cmZoomOut, cmPan, cmMeasureDistance, cmMeasureSquare}) {
        modes.append(m_window->standardModeAction(mode));
    }
    for (const TContainerModeHandlerClass* mode :
        {ContainerModeEditClass, ContainerModeEditPointsClass, ContainerModeDrawClass}) {
        modes.append(m_window->editModeAction(mode));
    }
    // Checked before the actions are used, because a mode without an action would put a null into
    // the list that is walked below.
    ASSERT_FALSE(modes.contains(nullptr));
    // Looks through plug-in, standard and editing modes together, so an action left checked in one
    // group after a choice in another is found.
    auto checked = [&modes] {
        QStringList names;
        for (const QAction* action : std::as_const(modes)) {
            if (action->isChecked()) {
                names.append(action->text());
            }
        }
        return names;
    };
    CustomMapMode* data = nullptr;
    for (const ComPtr<CustomMapMode>& mode : map()->modes()->modes()) {
        data = mode->identifier() == QStringLiteral("Tvane_Data") ? mode.get() : data;
    }
    ASSERT_TRUE(data);

    // For the editing modes only the number is checked: one action checked, whichever it is, and
    // no earlier one still checked beside it.
    m_window->chooseEditMode(ContainerModeEditClass);
    EXPECT_EQ(checked().size(), 1) << checked().join(u',').toStdString();
    // As the menu "Torrevane", a user's toolbar or the mode's key choose it.
    m_window->chooseMode(data);
    EXPECT_EQ(checked(), QStringList {m_window->modeAction(QStringLiteral("Tvane_Data"))->text()});
    m_window->chooseEditMode(ContainerModeDrawClass);
    EXPECT_EQ(checked().size(), 1) << checked().join(u',').toStdString();
    m_window->chooseStandardMode(cmPan);
    EXPECT_EQ(checked(), QStringList {m_window->standardModeAction(cmPan)->text()});
    m_window->chooseEditMode(ContainerModeEditClass);
    // Escape leaves the editing mode. The test does not say which mode follows, only that one
    // action is again the single checked one.
    QTest::keyClick(m_window->view(), Qt::Key_Escape);
    EXPECT_EQ(checked().size(), 1) << checked().join(u',').toStdString();
}

} // namespace
