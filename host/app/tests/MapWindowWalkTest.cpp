// A user's walk through the map window on a real X server (the test
// host_app_xvfb runs it under xvfb-run): open the example, calculate and
// see the results, pick the boiler house in data input and get its
// dialog, clear the selection, export the tables, and compare the labelled
// map at two scales with its reference pictures. Elsewhere it is skipped.

#include "LabelCrossings.h"
#include "ModalWindows.h"
#include "host/app/DataBrowserWindow.h"
#include "host/app/MapMainWindow.h"
#include "host/app/MapView.h"
#include "host/core/Map.h"
#include "host/core/MapDocument.h"
#include "platform/spreadsheet/ExcelApp.h"
#include "sx/base/PrgrAbrt.h"
#include "sx/compositions/Bookmarks.h"
#include "sx/compositions/ContVecModes.h"
#include "sx/compositions/tests/TrackingFixture.h"
#include "sx/controls/PrgrWnd.h"
#include "sx/databases/DataSets.h"
#include "tests/main/PictureCompare.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QSemaphore>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QWheelEvent>

#include "AppTestFiles.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// The labels' text is antialiased: glyph edges may differ by a few steps of
// a channel between runs of the rasteriser; a label in another place
// changes hundreds of pixels.
constexpr int MapPictureChannelTolerance = 24;
constexpr int MapPictureMaxDifferentPixels = 80;

// Saves a picture of the screen under the folder TORREVANE_WALK_PICTURES
// names, for a person to look at; nothing without it.
void keepPicture(const QString& name)
{
    const QString folder = qEnvironmentVariable("TORREVANE_WALK_PICTURES");
    if (!folder.isEmpty()) {
        QGuiApplication::primaryScreen()->grabWindow(0).save(QDir(folder).filePath(name));
    }
}

// A comb of 2 * chambers + 1 nodes: a boiler house, a trunk of chambers 50 m
// apart and a house below each, written as a map file.
void writeComb(const QString& fileName, int chambers = 10000)
{
    QFile file(fileName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray text = R"({"type": "FeatureCollection", "name": "Гребёнка",
"layers": [{"id": 1, "name": "Тепловая сеть", "theme": "Тепловые сети", "kind": 5, "visible": true}],
"values": {"UseTorrevane": true, "TorrevaneSetupMapModes": true},
"features": [
{"type": "Feature", "id": 1, "properties": {"layer": 1, "kind": 152, "Name": "Котельная", "P1": 90.0, "P2": 30.0, "H": 100.0}, "geometry": {"type": "Point", "coordinates": [0.0, 0.0]}})";
    int id = 1;
    auto feature = [&](const QByteArray& properties, const QByteArray& geometry) {
        text += ",\n{\"type\": \"Feature\", \"id\": " + QByteArray::number(++id) + ", \"properties\": {\"layer\": 1, "
            + properties + "}, \"geometry\": " + geometry + "}";
    };
    for (int i = 1; i <= chambers; ++i) {
        const QByteArray n = QByteArray::number(i);
        const QByteArray x = QByteArray::number(50 * i);
        const QByteArray before = QByteArray::number(50 * (i - 1));
        feature(
            "\"kind\": 153, \"Name\": \"ТК-" + n + "\"", "{\"type\": \"Point\", \"coordinates\": [" + x + ", 0.0]}");
        feature("\"kind\": 36, \"L\": 50.0, \"K\": 0.5, \"R\": 2.0, \"D\": 400, \"D2\": 400",
            "{\"type\": \"LineString\", \"coordinates\": [[" + before + ", 0.0], [" + x + ", 0.0]]}");
        feature("\"kind\": 127, \"Name\": \"Дом " + n + "\", \"Q\": 0.01, \"Qhw\": 0.0, \"DH\": 5.0",
            "{\"type\": \"Point\", \"coordinates\": [" + x + ", -30.0]}");
        feature("\"kind\": 36, \"L\": 30.0, \"K\": 0.5, \"R\": 2.0, \"D\": 50, \"D2\": 50",
            "{\"type\": \"LineString\", \"coordinates\": [[" + x + ", 0.0], [" + x + ", -30.0]]}");
    }
    text += "\n]}\n";
    ASSERT_EQ(file.write(text), text.size());
}

// Watches the windows of the progress service as they show: the progress
// window is asked to abort, and the question is answered "&Прервать".
class ProgressWatcher : public QObject
{
public:
    QString text;
    bool asked = false;
    // A message box met before the progress window showed: the operation
    // ended before it. It is answered, so that the walk goes on to tell it.
    QString ended;
    // A message box met after the progress window showed, answered too.
    QString told;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show || !watched->isWidgetType()) {
            return false;
        }
        const QString name = watched->objectName();
        if (auto* box = qobject_cast<QMessageBox*>(watched)) {
            const bool after = !text.isEmpty();
            (after ? told : ended) = box->text();
            QMetaObject::invokeMethod(
                box,
                [box, after] {
                    // For a person: the box over the window it tells of.
                    if (after && !qEnvironmentVariableIsEmpty("TORREVANE_WALK_PICTURES")) {
                        QTest::qWait(300);
                        keepPicture(QStringLiteral("told.png"));
                    }
                    box->accept();
                },
                Qt::QueuedConnection);
            return false;
        }
        if (name == QStringLiteral("ProgressWindow") && text.isEmpty()) {
            if (auto* label = watched->findChild<QLabel*>(QStringLiteral("LabelText"))) {
                text = label->text();
            }
            if (auto* abort = watched->findChild<QPushButton*>(QStringLiteral("ButtonAbort"))) {
                QMetaObject::invokeMethod(abort, &QPushButton::click, Qt::QueuedConnection);
            }
        } else if (name == QStringLiteral("ProgressAbortForm")) {
            asked = true;
            keepPicture(QStringLiteral("progress.png"));
            if (auto* yes = watched->findChild<QPushButton*>(QStringLiteral("ButtonYes"))) {
                QMetaObject::invokeMethod(yes, &QPushButton::click, Qt::QueuedConnection);
            }
        }
        return false;
    }
};

class MapWindowWalk : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
            GTEST_SKIP() << "runs on an X server (host_app_xvfb)";
        }
        ASSERT_TRUE(m_dir.isValid());
        // As geldarro does at its start: the export's spreadsheet program,
        // here with a desktop that has no program for workbooks, whatever
        // this machine has.
        registerSpreadsheetClasses();
        setWorkbookOpener([this](const QString& path) {
            m_handedToDesktop.append(path);
            return m_desktopOpens;
        });
        m_mapFile = m_dir.filePath(QStringLiteral("district.geojson"));
        ASSERT_TRUE(copyExample(m_mapFile));
        m_window = std::make_unique<MapMainWindow>(m_mapFile, plugin);
        // The pictures need a view of one size whatever the window's frame.
        m_window->view()->setFixedSize(760, 520);
        m_window->resize(1000, 800);
        ASSERT_TRUE(showAndPaint(*m_window));
        m_window->view()->fit();
    }

    void TearDown() override
    {
        m_window.reset();
        setWorkbookOpener({});
    }

    Map* map() const { return m_window->openedMap().item->map(); }

    void choose(const QString& identifier)
    {
        QAction* action = m_window->modeAction(identifier);
        ASSERT_TRUE(action) << identifier.toStdString();
        action->trigger();
    }

    void click(const QPointF& model)
    {
        QTest::mouseClick(
            m_window->view()->viewport(), Qt::LeftButton, {}, m_window->view()->modelToView(model).toPoint());
    }

    QList<std::int32_t> selectedKinds() const
    {
        QList<std::int32_t> kinds;
        const FeatureStore& store = map()->store();
        for (FeatureStore::Row row = 0; row < store.size(); ++row) {
            if (store.isSelected(row)) {
                kinds.append(store.kind(row));
            }
        }
        return kinds;
    }

    // The captions the last calculation wrote, and how many of them are stale.
    std::pair<int, int> writtenCaptions() const
    {
        const FeatureStore& store = map()->store();
        int written = 0;
        int stale = 0;
        for (FeatureStore::Row row = 0; row < store.size(); ++row) {
            if (store.isCaption(row) && store.textWriteCount(row) > 0) {
                ++written;
                stale += store.isCaptionStale(row) ? 1 : 0;
            }
        }
        return {written, stale};
    }

    // A window over a comb of chambers (10,000 unless said) in place of the district.
    void openComb(int chambers = 10000)
    {
        const QString comb = m_dir.filePath(QStringLiteral("comb.geojson"));
        writeComb(comb, chambers);
        m_window.reset();
        m_window = std::make_unique<MapMainWindow>(comb, plugin);
        m_window->resize(1000, 800);
        m_window->show();
    }

    // Calculates from the boiler house, closing the results window.
    void calculate()
    {
        choose(QStringLiteral("Tvane_Calculate"));
        whenModal(m_window.get(), [](QWidget* modal) { modal->close(); });
        click(QPointF(0, 0));
    }

    QTemporaryDir m_dir;
    QString m_mapFile;
    std::unique_ptr<MapMainWindow> m_window;
    QStringList m_handedToDesktop;
    bool m_desktopOpens = false;
};

TEST_F(MapWindowWalk, ABadHeightIsRefusedInABoxThatLeavesTheCentredNodeInSight)
{
    // The branch from the chamber ТК-1 at (140, 0), whose height is 143.5 m, starts 6.5 m above it.
    Feature* branch = map()->feature(4);
    ASSERT_TRUE(branch);
    branch->setAttribute(QStringLiteral("H1"), OleVariant(150.0));
    choose(QStringLiteral("Tvane_Calculate"));
    QString text;
    QString details;
    QRect box;
    QPoint node;
    whenModal(m_window.get(), [&](QWidget* modal) {
        if (!qEnvironmentVariableIsEmpty("TORREVANE_WALK_PICTURES")) {
            QTest::qWait(300);
            keepPicture(QStringLiteral("refusal.png"));
        }
        if (auto* message = qobject_cast<QMessageBox*>(modal)) {
            text = message->text();
            details = message->informativeText();
            box = message->frameGeometry();
        }
        node = m_window->view()->mapToGlobal(m_window->view()->modelToView(QPointF(140, 0)).toPoint());
        modal->close();
    });
    click(QPointF(0, 0));
    EXPECT_EQ(text, QStringLiteral("Проверьте высотные отметки в узле и прилегающих рёбрах."));
    EXPECT_TRUE(details.contains(QStringLiteral("ТК-1")) && details.contains(QStringLiteral("150")))
        << details.toStdString();
    EXPECT_EQ(selectedKinds(), QList<std::int32_t> {153});
    // The node is in the middle of the view, and the box beside it.
    const QPoint middle = m_window->view()->mapToGlobal(m_window->view()->rect().center());
    EXPECT_LE((node - middle).manhattanLength(), 2) << node.x() << "," << node.y();
    ASSERT_FALSE(box.isEmpty());
    EXPECT_FALSE(box.adjusted(-MapView::SymbolReach, -MapView::SymbolReach, MapView::SymbolReach, MapView::SymbolReach)
                     .contains(node));
}

TEST_F(MapWindowWalk, TheTitleAndTheLabelsTellWhatIsChangedAndWhatIsStale)
{
    const QString title = m_window->windowTitle();
    EXPECT_FALSE(m_window->isWindowModified());
    // Looking at the network is no change.
    choose(QStringLiteral("Tvane_FlashConnected"));
    click(QPointF(0, 0));
    EXPECT_FALSE(selectedKinds().isEmpty());
    EXPECT_FALSE(m_window->isWindowModified());
    EXPECT_FALSE(m_window->isModified());

    // A calculation writes its labels: a change, nothing stale.
    calculate();
    EXPECT_TRUE(m_window->isWindowModified());
    const auto [written, staleAfterCalculation] = writtenCaptions();
    EXPECT_GT(written, 100);
    EXPECT_EQ(staleAfterCalculation, 0);
    ASSERT_TRUE(m_window->save());
    EXPECT_FALSE(m_window->isWindowModified());

    // The boiler house's supply head changed in its dialog: the labels are stale.
    choose(QStringLiteral("Tvane_Data"));
    typeIntoNextDialog(m_window.get(), QStringLiteral("EditP1"), QStringLiteral("75"));
    click(QPointF(0, 0));
    EXPECT_TRUE(m_window->isWindowModified());
    EXPECT_EQ(writtenCaptions().second, written);
    m_window->view()->fit();
    m_window->view()->DrawContentNow();
    keepPicture(QStringLiteral("stale.png"));
    // Qt puts the "*" where the title's placeholder stands.
    EXPECT_TRUE(title.contains(QStringLiteral("[*]"))) << title.toStdString();

    // The next calculation makes them current again.
    calculate();
    EXPECT_EQ(writtenCaptions().second, 0);
}

TEST_F(MapWindowWalk, UndoNamesAndPutsBackAConsumerEditAValveToggleAndACalculation)
{
    const Feature* consumer = map()->feature(8);
    const Feature* valve = map()->feature(5);
    ASSERT_TRUE(consumer && valve);
    auto number = [](const Feature* feature, const QString& name) {
        OleVariant value;
        return SUCCEEDED(feature->attribute(name).changeType(varDouble, value)) ? value.toDouble() : -1.0;
    };
    ASSERT_EQ(number(consumer, QStringLiteral("Q")), 8.6);

    choose(QStringLiteral("Tvane_Data"));
    typeIntoNextDialog(m_window.get(), QStringLiteral("EditQ"), QStringLiteral("9.5"));
    click(QPointF(112, 71));
    ASSERT_EQ(number(consumer, QStringLiteral("Q")), 9.5);
    EXPECT_EQ(m_window->undoAction()->text(), QStringLiteral("Отменить: Изменение: ул. Садовая, 3"));
    EXPECT_TRUE(m_window->isWindowModified());

    choose(QStringLiteral("Tvane_Commutation"));
    click(QPointF(140, 20));
    ASSERT_EQ(number(valve, QStringLiteral("_State")), 1);
    EXPECT_EQ(m_window->undoAction()->text(), QStringLiteral("Отменить: Изменение: Задвижка 1"));

    calculate();
    EXPECT_EQ(m_window->undoAction()->text(), QStringLiteral("Отменить: Расчёт"));
    const FeatureStore& store = map()->store();
    auto labelled = [&store] {
        int count = 0;
        for (FeatureStore::Row row = 0; row < store.size(); ++row) {
            count += store.isCaption(row) && store.captionText(row).contains(QStringLiteral("т/ч")) ? 1 : 0;
        }
        return count;
    };
    ASSERT_GT(labelled(), 100);

    m_window->undoAction()->trigger();
    EXPECT_EQ(labelled(), 0);
    EXPECT_EQ(m_window->undoAction()->text(), QStringLiteral("Отменить: Изменение: Задвижка 1"));
    EXPECT_EQ(m_window->redoAction()->text(), QStringLiteral("Вернуть: Расчёт"));
    m_window->undoAction()->trigger();
    EXPECT_EQ(number(valve, QStringLiteral("_State")), 0);
    EXPECT_TRUE(m_window->isWindowModified());
    m_window->undoAction()->trigger();
    EXPECT_EQ(number(consumer, QStringLiteral("Q")), 8.6);
    // Back at the map as it was read.
    EXPECT_FALSE(m_window->isWindowModified());
    m_window->redoAction()->trigger();
    EXPECT_EQ(number(consumer, QStringLiteral("Q")), 9.5);
    EXPECT_TRUE(m_window->isWindowModified());
}

TEST_F(MapWindowWalk, ScalesAfterAReopenDataBesideTheMapOneModeAndALandscapePrint)
{
    // The standard scales come back with the view kept beside the map.
    ASSERT_TRUE(m_window->saveViewState());
    m_window.reset();
    m_window = std::make_unique<MapMainWindow>(m_mapFile, plugin);
    m_window->resize(1000, 800);
    ASSERT_TRUE(showAndPaint(*m_window));
    QStringList scales;
    for (QAction* action : m_window->scalesMenu()->actions()) {
        scales.append(action->text());
    }
    EXPECT_EQ(scales.value(0), QStringLiteral("1:500"));
    EXPECT_EQ(scales.size(), 6);

    // One mode shows checked, whichever chose it.
    m_window->chooseEditMode(ContainerModeEditClass);
    choose(QStringLiteral("Tvane_Data"));
    int checked = 0;
    for (QAction* action : m_window->findChildren<QAction*>()) {
        const bool mode = action == m_window->editModeAction(ContainerModeEditClass)
            || action == m_window->modeAction(QStringLiteral("Tvane_Data"))
            || action == m_window->modeAction(QStringLiteral("Tvane_Calculate"));
        checked += mode && action->isChecked() ? 1 : 0;
    }
    EXPECT_EQ(checked, 1);

    // A click on an empty place in "Расчёт" is silent: no window, no message, nothing to undo.
    choose(QStringLiteral("Tvane_Calculate"));
    m_window->statusBar()->clearMessage();
    {
        ModalCloser closer;
        click(QPointF(500, 400));
        QTest::qWait(100);
        EXPECT_TRUE(closer.titles().isEmpty()) << closer.titles().join(u',').toStdString();
    }
    EXPECT_TRUE(m_window->statusBar()->currentMessage().isEmpty())
        << m_window->statusBar()->currentMessage().toStdString();
    EXPECT_EQ(m_window->undoAction()->text(), QStringLiteral("Отменить"));

    // Файл › Данные... with Geldarro started elsewhere: the subscribers' record
    // of the selected consumer, from the database beside the document.
    QFile::copy(QStringLiteral(EXAMPLES_DIR "/consumers.gdi"), m_dir.filePath(QStringLiteral("consumers.gdi")));
    {
        QFile sql(QStringLiteral(EXAMPLES_DIR "/consumers.sql"));
        ASSERT_TRUE(sql.open(QIODevice::ReadOnly));
        QProcess sqlite;
        sqlite.start(QStringLiteral("sqlite3"), {m_dir.filePath(QStringLiteral("consumers.sqlite"))});
        ASSERT_TRUE(sqlite.waitForStarted());
        sqlite.write(sql.readAll());
        sqlite.closeWriteChannel();
        ASSERT_TRUE(sqlite.waitForFinished(30000));
    }
    const QString previous = QDir::currentPath();
    const auto back = qScopeGuard([&previous] { QDir::setCurrent(previous); });
    QDir::setCurrent(QDir::rootPath());
    map()->feature(8)->setSelected(true);
    answerFileDialog(m_window.get(), m_dir.filePath(QStringLiteral("consumers.gdi")));
    m_window->dataAction()->trigger();
    auto* browser = m_window->findChild<DataBrowserWindow*>();
    ASSERT_TRUE(browser);
    ASSERT_TRUE(browser->DataSet()) << browser->StatusText().toStdString();
    EXPECT_EQ(browser->DataSet()->FieldByName(QStringLiteral("Договор"))->AsString(), QStringLiteral("ТС-0101"));
    QTest::qWait(100);
    keepPicture(QStringLiteral("data.png"));
    browser->close();
    map()->clearSelection();

    // Printed with the whole connected network highlighted: a landscape
    // page, and no highlight on it.
    choose(QStringLiteral("Tvane_FlashConnected"));
    click(QPointF(0, 0));
    ASSERT_FALSE(selectedKinds().isEmpty());
    m_window->view()->fit();
    const QString pdf = m_dir.filePath(QStringLiteral("district.pdf"));
    ASSERT_TRUE(m_window->printToPdf(pdf));
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {pdf});
    ASSERT_TRUE(info.waitForFinished(30000));
    const QRegularExpressionMatch size = QRegularExpression(QStringLiteral("Page size:\\s+([0-9.]+) x ([0-9.]+)"))
                                             .match(QString::fromUtf8(info.readAllStandardOutput()));
    ASSERT_TRUE(size.hasMatch());
    EXPECT_GT(size.captured(1).toDouble(), size.captured(2).toDouble());
    QProcess render;
    render.start(QStringLiteral("pdftoppm"),
        {QStringLiteral("-r"), QStringLiteral("40"), QStringLiteral("-png"), QStringLiteral("-singlefile"), pdf,
            m_dir.filePath(QStringLiteral("printed"))});
    ASSERT_TRUE(render.waitForFinished(30000));
    const QImage page(m_dir.filePath(QStringLiteral("printed.png")));
    ASSERT_FALSE(page.isNull());
    int highlighted = 0;
    for (int y = 0; y < page.height(); ++y) {
        for (int x = 0; x < page.width(); ++x) {
            const QColor pixel = page.pixelColor(x, y);
            highlighted += pixel.red() < 90 && pixel.green() > 120 && pixel.blue() > 200 ? 1 : 0;
        }
    }
    EXPECT_EQ(highlighted, 0);
}

TEST_F(MapWindowWalk, TheExportOfALargeNetworkShowsItsProgressAndCanBeAborted)
{
    // Large enough that writing the cells outlasts the progress window's
    // half second on a fast machine: the export writes its cells in memory.
    constexpr int chambers = 60000;
    openComb(chambers);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QStringList before = QDir(documents).entryList({QStringLiteral("*.xlsx")}, QDir::Files);

    choose(QStringLiteral("Tvane_Calculate"));
    ProgressWatcher watcher;
    int rows = 0;
    whenModal(m_window.get(), [&](QWidget* modal) {
        if (auto* nodes = modal->findChild<QTableView*>(QStringLiteral("ListViewNodes"))) {
            rows = nodes->model()->rowCount();
        }
        if (auto* exportButton = modal->findChild<QAbstractButton*>(QStringLiteral("ButtonXLS"))) {
            qApp->installEventFilter(&watcher);
            exportButton->click();
            qApp->removeEventFilter(&watcher);
        }
        modal->close();
    });
    click(QPointF(0, 0));
    EXPECT_EQ(rows, 2 * chambers + 1);
    EXPECT_EQ(watcher.ended, QString()) << "the export ended before its progress window showed";
    EXPECT_EQ(watcher.text, QStringLiteral("Экспорт таблиц..."));
    EXPECT_TRUE(watcher.asked);
    // Told over the results window, which covers the status line.
    EXPECT_EQ(watcher.told, QStringLiteral("Экспорт прерван: файл не записан."));
    EXPECT_EQ(m_window->statusBar()->currentMessage(), QStringLiteral("Экспорт прерван: файл не записан."));
    // Stopped, the export wrote no workbook.
    EXPECT_EQ(QDir(documents).entryList({QStringLiteral("*.xlsx")}, QDir::Files), before);
}

// Counts the paints of a window while the progress service runs an
// operation, and keeps the text of the progress window when it shows,
// then tells onShown.
class PaintsUnderProgress : public QObject
{
public:
    explicit PaintsUnderProgress(QWidget* window)
        : m_window(window)
    {
    }
    int paints = 0;
    QString shown;
    std::function<void()> onShown;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && ProgressLevel() > 0 && watched->isWidgetType()
            && static_cast<QWidget*>(watched)->window() == m_window) {
            ++paints;
        }
        if (event->type() == QEvent::Show && watched->objectName() == QStringLiteral("ProgressWindow")
            && shown.isEmpty()) {
            if (auto* label = watched->findChild<QLabel*>(QStringLiteral("LabelText"))) {
                shown = label->text();
            }
            QTimer::singleShot(50, [] { keepPicture(QStringLiteral("opening.png")); });
            if (onShown) {
                onShown();
            }
        }
        return false;
    }

private:
    QWidget* m_window;
};

// Keeps QtConcurrent's pool, on which the window reads a map, to one thread
// and holds that thread until let go, so that work started meanwhile waits.
// The progress service's positions during an opening come from a timer of
// the window every 100 ms of real time, whatever clock the service reads: a
// map read in less than that would end the opening before any position and
// no progress window could show. Should nothing let go, the hold does after
// HoldLimitMs, so that the test fails instead of hanging.
class PoolHold
{
public:
    static constexpr int HoldLimitMs = 30000;

    PoolHold()
        : m_pool(QThreadPool::globalInstance())
        , m_threads(m_pool->maxThreadCount())
    {
        m_pool->setMaxThreadCount(1);
        m_pool->start([this] {
            m_letGo.tryAcquire(1, HoldLimitMs);
            m_done.release();
        });
    }
    ~PoolHold()
    {
        letGo();
        m_done.acquire();
        m_pool->setMaxThreadCount(m_threads);
    }
    PoolHold(const PoolHold&) = delete;
    PoolHold& operator=(const PoolHold&) = delete;

    void letGo() { m_letGo.release(); }

private:
    QThreadPool* m_pool;
    int m_threads;
    QSemaphore m_letGo;
    QSemaphore m_done;
};

// A clock that runs a second at each look, so that every position is a tick
// and the progress window shows at the first.
std::int64_t hastyClock()
{
    static std::int64_t s_now = 0;
    return s_now += 1000;
}

TEST_F(MapWindowWalk, ALargeMapOpensUnderTheProgressWindowInAWindowThatPaints)
{
    const QString comb = m_dir.filePath(QStringLiteral("comb.geojson"));
    // 100,001 nodes, read whole under the window.
    writeComb(comb, 50000);
    m_window.reset();
    m_window = std::make_unique<MapMainWindow>(plugin);
    m_window->resize(1000, 800);
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    EXPECT_FALSE(m_window->view());

    PaintsUnderProgress watcher(m_window.get());
    qApp->installEventFilter(&watcher);
    SetProgressWindowClock(&hastyClock);
    SetProgressClock(&hastyClock);
    {
        // The reading starts only once the progress window has shown, however
        // fast this machine reads: the check is that it shows while the map
        // opens, not that the reading outlasts the window's timer.
        PoolHold hold;
        watcher.onShown = [&hold] { hold.letGo(); };
        const auto steady = qScopeGuard([&watcher] {
            SetProgressWindowClock(nullptr);
            SetProgressClock(nullptr);
            qApp->removeEventFilter(&watcher);
            watcher.onShown = nullptr;
        });
        // Something for the window to paint while the map is read.
        QTimer::singleShot(0, m_window.get(), [this] { m_window->update(); });
        m_window->open(comb);
    }

    EXPECT_EQ(watcher.shown, QStringLiteral("Открытие карты..."));
    EXPECT_GT(watcher.paints, 0);
    EXPECT_FALSE(CurrentProgressWindow());
    ASSERT_TRUE(m_window->view());
    EXPECT_EQ(map()->store().size(), 200001);
    EXPECT_TRUE(m_window->windowTitle().startsWith(QStringLiteral("Гребёнка")))
        << m_window->windowTitle().toStdString();
    EXPECT_FALSE(m_window->isWindowModified());
}

TEST_F(MapWindowWalk, AMapThatCannotBeReadIsToldAndTheWindowStaysEmpty)
{
    m_window.reset();
    m_window = std::make_unique<MapMainWindow>(plugin);
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    const QString missing = m_dir.filePath(QStringLiteral("нет.geojson"));
    try {
        m_window->open(missing);
        ADD_FAILURE() << "opened a missing map";
    } catch (const EMapFileError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("нет.geojson"))) << e.message().toStdString();
        EXPECT_EQ(m_window->statusBar()->currentMessage(), e.message());
    }
    EXPECT_FALSE(m_window->view());
    EXPECT_FALSE(m_window->isModified());
    EXPECT_EQ(ProgressLevel(), 0);
    // The same window opens a map that can be read.
    m_window->open(m_mapFile);
    EXPECT_TRUE(m_window->view());
}

// Answers the progress service's abort question "&Прервать" and closes a
// results window, should one open, noting its title.
class AbortAnswerer : public QObject
{
public:
    bool asked = false;
    QStringList results;

    AbortAnswerer()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* dialog = qobject_cast<QDialog*>(modal);
                dialog && dialog->windowTitle() == QStringLiteral("Результаты расчёта")) {
                results.append(dialog->windowTitle());
                dialog->reject();
            }
        });
        m_timer.start(50);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->objectName() == QStringLiteral("ProgressAbortForm") && !asked) {
            asked = true;
            // Answered once it has painted, so that a picture shows it.
            if (auto* yes = watched->findChild<QPushButton*>(QStringLiteral("ButtonYes"))) {
                QTimer::singleShot(300, yes, [yes] {
                    keepPicture(QStringLiteral("calculation-abort.png"));
                    yes->click();
                });
            }
        }
        return false;
    }

private:
    QTimer m_timer;
};

TEST_F(MapWindowWalk, EscDuringTheCalculationOfALargeNetworkStopsItAndChangesNothing)
{
    openComb();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    calculate();
    ASSERT_TRUE(m_window->save());
    const auto [written, stale] = writtenCaptions();
    ASSERT_GT(written, 20000);
    const std::uint64_t revision = map()->store().revision();

    choose(QStringLiteral("Tvane_Calculate"));
    AbortAnswerer answerer;
    qApp->installEventFilter(&answerer);
    // Esc waits in the queue for the calculation's first look at the keyboard,
    // which comes while the network is searched.
    QCoreApplication::postEvent(m_window->view(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    QCoreApplication::postEvent(m_window->view(), new QKeyEvent(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier));
    click(QPointF(0, 0));
    qApp->removeEventFilter(&answerer);

    EXPECT_TRUE(answerer.asked);
    EXPECT_TRUE(answerer.results.isEmpty());
    EXPECT_EQ(m_window->statusBar()->currentMessage(), QStringLiteral("Расчёт прерван."));
    EXPECT_EQ(map()->store().revision(), revision);
    EXPECT_FALSE(m_window->isModified());
    EXPECT_EQ(writtenCaptions(), std::make_pair(written, stale));
    EXPECT_EQ(ProgressLevel(), 0);
}

TEST_F(MapWindowWalk, HighlightingFromAScreenWideResultsWindowBringsItBackWhole)
{
    choose(QStringLiteral("Tvane_Calculate"));
    bool shownAgain = false;
    Qt::WindowStates stateBefore;
    Qt::WindowStates stateAfter;
    QRect before;
    QRect after;
    int differentPixels = -1;
    whenModal(m_window.get(), [&](QWidget* modal) {
        auto* flash = modal->findChild<QAbstractButton*>(QStringLiteral("ButtonFlash"));
        auto* pages = modal->findChild<QTabWidget*>(QStringLiteral("PageControl"));
        if (!flash || !pages) {
            modal->close();
            return;
        }
        // As large as a maximised window: Xvfb has no window manager to
        // maximise it, and its size is what the hiding lost.
        modal->setGeometry(modal->screen()->availableGeometry());
        QTest::qWait(200);
        before = modal->geometry();
        stateBefore = modal->windowState();
        pages->setCurrentWidget(modal->findChild<QWidget*>(QStringLiteral("TabSheetNodes")));
        flash->click();
        shownAgain = QTest::qWaitForWindowExposed(modal);
        // What the X server shows of the window, against what the window draws.
        QTest::qWait(300);
        QApplication::processEvents();
        stateAfter = modal->windowState();
        after = modal->geometry();
        keepPicture(QStringLiteral("results-after-flash.png"));
        const QImage drawn = modal->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage onScreen = QGuiApplication::primaryScreen()
                                    ->grabWindow(0, after.x(), after.y(), after.width(), after.height())
                                    .toImage()
                                    .convertToFormat(QImage::Format_RGB32);
        if (drawn.size() == onScreen.size()) {
            differentPixels = 0;
            for (int y = 0; y < drawn.height(); ++y) {
                for (int x = 0; x < drawn.width(); ++x) {
                    differentPixels += drawn.pixel(x, y) != onScreen.pixel(x, y) ? 1 : 0;
                }
            }
        }
        qobject_cast<QDialog*>(modal)->reject();
    });
    click(QPointF(0, 0));
    EXPECT_TRUE(shownAgain);
    EXPECT_EQ(stateAfter, stateBefore);
    EXPECT_EQ(after, before);
    EXPECT_EQ(before.size(), QGuiApplication::primaryScreen()->availableGeometry().size());
    // A window redrawn in one corner only differs from its own picture in
    // most of its pixels; the caret and the focus frame may differ in a few.
    EXPECT_GE(differentPixels, 0);
    EXPECT_LT(differentPixels, before.width() * before.height() / 100);
    // The highlighted source is selected, with its caption, and in sight.
    EXPECT_EQ(selectedKinds(), (QList<std::int32_t> {152, 20}));
    const QPoint source = m_window->view()->modelToView(QPointF(0, 0)).toPoint();
    EXPECT_TRUE(m_window->view()->rect().adjusted(40, 40, -40, -40).contains(source))
        << source.x() << "," << source.y();
}

TEST_F(MapWindowWalk, NoLabelOfTheDistrictCrossesAPipeAtTwoScales)
{
    calculate();
    choose(QString());
    QTest::mouseClick(m_window->view()->viewport(), Qt::LeftButton, {}, QPoint(3, 3));
    m_window->view()->fit();
    m_window->view()->DrawContentNow();
    keepPicture(QStringLiteral("whole.png"));
    EXPECT_GT(m_window->view()->placedLabels().size(), 10u);
    EXPECT_TRUE(labelsClearOfPipes(*m_window->view(), *map()));
    m_window->view()->zoom(3, m_window->view()->modelToView(QPointF(80, 0)));
    m_window->view()->DrawContentNow();
    keepPicture(QStringLiteral("close.png"));
    EXPECT_GT(m_window->view()->placedLabels().size(), 10u);
    EXPECT_TRUE(labelsClearOfPipes(*m_window->view(), *map()));
}

TEST_F(MapWindowWalk, CalculatePickTheSourceClearTheSelectionExportAndSeeTheLabelledMap)
{
    // The boiler house of the example lies at the origin, where the first pipes start.
    const QPointF source(0, 0);

    // Calculate: the results window opens over the map.
    choose(QStringLiteral("Tvane_Calculate"));
    QString results;
    whenModal(m_window.get(), [&](QWidget* modal) {
        results = modal->windowTitle();
        qobject_cast<QDialog*>(modal)->reject();
    });
    click(source);
    EXPECT_EQ(results, QStringLiteral("Результаты расчёта"));
    EXPECT_GT(selectedKinds().size(), 100);

    // Data input on the boiler house opens the heat-source dialog, and the
    // source alone is selected.
    choose(QStringLiteral("Tvane_Data"));
    QString dialog;
    whenModal(m_window.get(), [&](QWidget* modal) {
        dialog = QString::fromLatin1(modal->metaObject()->className());
        modal->close();
    });
    click(source);
    EXPECT_EQ(dialog, QStringLiteral("TFormHeatSrc"));
    EXPECT_EQ(selectedKinds(), QList<std::int32_t> {152});

    // Esc clears the selection.
    m_window->view()->setFocus();
    QTest::keyClick(m_window->view(), Qt::Key_Escape);
    EXPECT_TRUE(selectedKinds().isEmpty());

    // Export from the results window: the file's place is told in a message.
    choose(QStringLiteral("Tvane_Calculate"));
    QString told;
    QString toldOpened;
    whenModal(m_window.get(), [&](QWidget* modal) {
        auto* exportButton = modal->findChild<QAbstractButton*>(QStringLiteral("ButtonXLS"));
        if (!exportButton) {
            modal->close();
            return;
        }
        whenModal(modal, [&](QWidget* box) {
            if (auto* message = qobject_cast<QMessageBox*>(box)) {
                told = message->text();
                message->accept();
            } else {
                box->close();
            }
        });
        exportButton->click();
        // Where a program opened the workbook, the status line alone tells where it went.
        m_desktopOpens = true;
        exportButton->click();
        toldOpened = m_window->statusBar()->currentMessage();
        qobject_cast<QDialog*>(modal)->reject();
    });
    click(source);
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // No program took the first workbook: a box tells where it is.
    EXPECT_TRUE(told.startsWith(QStringLiteral("Таблицы записаны в файл «") + QDir::toNativeSeparators(documents)))
        << told.toStdString() << " in " << documents.toStdString();
    EXPECT_TRUE(told.endsWith(QStringLiteral(".xlsx».\nПрограмма для его открытия не найдена."))) << told.toStdString();
    ASSERT_EQ(m_handedToDesktop.size(), 2);
    EXPECT_EQ(toldOpened,
        QStringLiteral("Таблицы записаны в файл «%1».").arg(QDir::toNativeSeparators(m_handedToDesktop.last())));
    EXPECT_TRUE(QFileInfo::exists(m_handedToDesktop.first()));
    EXPECT_TRUE(QFileInfo::exists(m_handedToDesktop.last()));
    // The results' selection goes as the first one did: a click where nothing lies.
    choose(QString());
    QTest::mouseClick(m_window->view()->viewport(), Qt::LeftButton, {}, QPoint(3, 3));
    ASSERT_TRUE(selectedKinds().isEmpty());

    // The labelled map at the whole-map scale and close to the source.
    m_window->view()->fit();
    m_window->view()->DrawContentNow();
    expectMatchesReference(m_window->view()->grab().toImage(), QStringLiteral("WalkMapWhole.png"),
        MapPictureChannelTolerance, MapPictureMaxDifferentPixels);
    m_window->view()->zoom(3, m_window->view()->modelToView(QPointF(80, 0)));
    m_window->view()->DrawContentNow();
    expectMatchesReference(m_window->view()->grab().toImage(), QStringLiteral("WalkMapClose.png"),
        MapPictureChannelTolerance, MapPictureMaxDifferentPixels);
}

TEST_F(MapWindowWalk, TheViewZoomsPansGoesBackKeepsABookmarkMeasuresAPipeAndPrints)
{
    MapView* view = m_window->view();
    QWidget* viewport = view->viewport();
    const double fitted = view->scale();

    // A wheel step toward the map magnifies by 1.25 about the cursor.
    const QPointF at(300, 200);
    const QPointF under = view->viewToModel(at);
    QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    EXPECT_NEAR(view->scale(), fitted / 1.25, fitted * 1e-9);
    EXPECT_NEAR(QLineF(view->viewToModel(at), under).length(), 0, fitted);

    // A drag pans with the cursor.
    const QPointF before = view->center();
    QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(400, 300));
    QTest::mouseMove(viewport, QPoint(430, 300));
    QTest::mouseMove(viewport, QPoint(460, 300));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(460, 300));
    EXPECT_NEAR(view->center().x(), before.x() - 60 * view->scale(), view->scale());

    // Home shows the whole map; back returns to where the map was.
    const double zoomed = view->scale();
    const QPointF panned = view->center();
    // Views within a fifth of a second of each other are one step of the history.
    QTest::qWait(250);
    QTest::keyClick(view, Qt::Key_Home);
    EXPECT_NEAR(view->scale(), fitted, fitted * 1e-9);
    QTest::keyClick(view, Qt::Key_Left, Qt::AltModifier);
    EXPECT_NEAR(view->scale(), zoomed, zoomed * 1e-9);
    EXPECT_NEAR(QLineF(view->center(), panned).length(), 0, 2 * zoomed);

    // A bookmark brings the view back.
    TContainerBookmarks& bookmarks = view->mapComposition()->Bookmarks();
    bookmarks.Add(view);
    ASSERT_EQ(bookmarks.Count(), 1);
    view->fit();
    bookmarks.GoTo(view, 0);
    EXPECT_NEAR(view->scale(), zoomed, zoomed * 1e-6);
    EXPECT_NEAR(QLineF(view->center(), panned).length(), 0, 2 * zoomed);

    // The branch "Отв. 1-1" runs 45 m from (140, 20) to (140, 65): at four
    // pixels a metre, with (115, 80) at the corner, its ends lie on whole pixels.
    view->SetView({115, 80}, vaNone, 4.0);
    m_window->chooseStandardMode(cmMeasureDistance);
    ASSERT_TRUE(m_window->standardModeAction(cmMeasureDistance)->isChecked());
    const QPoint from = view->modelToView(QPointF(140, 20)).toPoint();
    const QPoint to = view->modelToView(QPointF(140, 65)).toPoint();
    auto* shown = m_window->findChild<QLabel*>(QStringLiteral("Measure"));
    ASSERT_TRUE(shown);
    QString measured;
    // The measuring runs its own loop from the first click until Esc.
    QTimer::singleShot(50, viewport, [&] {
        QTest::mouseMove(viewport, to);
        QTest::qWait(200);
        measured = shown->text();
        QTest::keyClick(viewport, Qt::Key_Escape);
    });
    QTest::mouseClick(viewport, Qt::LeftButton, {}, from);
    ASSERT_TRUE(measured.startsWith(QStringLiteral("Длина: "))) << measured.toStdString();
    EXPECT_TRUE(measured.endsWith(QStringLiteral(" м"))) << measured.toStdString();
    EXPECT_NEAR(measured.section(u' ', 1, 1).toDouble(), 45.0, 45.0 * 0.001) << measured.toStdString();
    m_window->chooseMode(nullptr);

    // Printed to PDF: one page.
    const QString pdf = m_dir.filePath(QStringLiteral("district.pdf"));
    ASSERT_TRUE(m_window->printToPdf(pdf));
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {pdf});
    ASSERT_TRUE(info.waitForFinished(30000));
    const QString text = QString::fromUtf8(info.readAllStandardOutput());
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n")))) << text.toStdString();
}

// The calculation takes tree networks only: the house's old branch goes
// before it moves and a new one is drawn to it.
TEST_F(MapWindowWalk, MoveAConsumerDrawAPipeToItRecalculateAndUndoTheEdits)
{
    MapView* view = m_window->view();
    QWidget* port = view->viewport();
    const auto device = [view](const QPointF& model) { return view->modelToView(model).toPoint(); };
    const FeatureStore& store = map()->store();
    MapLayer* network = map()->layer(2);
    const auto inNetwork = [network](FeatureStore::Row row) {
        return std::find(network->rows().begin(), network->rows().end(), row) != network->rows().end();
    };
    // A click of the edit mode: its rubber band waits for the release.
    const auto editClick = [&](const QPointF& model) {
        MoveTo(port, device(model));
        WhenWaiting([port, at = device(model)] { QTest::mouseRelease(port, Qt::LeftButton, {}, at); });
        QTest::mousePress(port, Qt::LeftButton, {}, device(model));
        QApplication::processEvents();
    };
    // The house "ул. Садовая, 5", its branch "Ввод 2" and the chamber ТК-2.С across the street.
    const FeatureStore::Row house = map()->rowOf(12);
    const FeatureStore::Row branch = map()->rowOf(11);
    const QPointF houseAt(168, 116);
    ASSERT_EQ(store.points(house).first(), houseAt);
    const std::size_t rowsBefore = network->rows().size();
    // The window's keys (Delete, Ctrl+Z) reach an active window only.
    m_window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));

    // Edit mode: a click selects the branch, Delete takes it away.
    ASSERT_TRUE(m_window->editModeAction(ContainerModeEditClass));
    m_window->editModeAction(ContainerModeEditClass)->trigger();
    editClick(QPointF(154, 113));
    ASSERT_TRUE(store.isSelected(branch));
    QTest::keyClick(view, Qt::Key_Delete);
    EXPECT_FALSE(inNetwork(branch));

    // A click selects the house, a drag of its point moves it.
    editClick(houseAt);
    ASSERT_EQ(view->SelectedFigures.Count(), 1);
    ASSERT_TRUE(store.isSelected(house));
    const QPoint to = device(QPointF(210, 116));
    WhenWaiting([port, from = device(houseAt), to] {
        MoveTo(port, (from + to) / 2, Qt::LeftButton);
        MoveTo(port, to, Qt::LeftButton);
        QTest::mouseRelease(port, Qt::LeftButton, {}, to);
    });
    QTest::mousePress(port, Qt::LeftButton, {}, device(houseAt));
    QApplication::processEvents();
    const QPointF moved = store.points(house).first();
    EXPECT_NEAR(moved.x(), 210, 2);
    EXPECT_TRUE(m_window->isModified());
    QTest::qWait(100);
    keepPicture(QStringLiteral("edit-moved.png"));

    // Draw mode: a polyline from the chamber to the house, ended by the right button.
    m_window->editModeAction(ContainerModeDrawClass)->trigger();
    const QPoint start = device(QPointF(280, 110));
    const QPoint end = device(moved);
    MoveTo(port, start);
    WhenWaiting([port, start, end] {
        QTest::mouseRelease(port, Qt::LeftButton, {}, start);
        MoveTo(port, end);
        QTest::mouseClick(port, Qt::LeftButton, {}, end);
        QTest::mouseClick(port, Qt::RightButton, {}, end);
    });
    QTest::mousePress(port, Qt::LeftButton, {}, start);
    QApplication::processEvents();
    ASSERT_EQ(network->rows().size(), rowsBefore);
    const FeatureStore::Row pipe = network->rows().back();
    EXPECT_EQ(store.kind(pipe), 36);
    // Its ends lie on the chamber and on the house: the network is joined there.
    EXPECT_EQ(store.points(pipe).first(), QPointF(280, 110));
    EXPECT_EQ(store.points(pipe).last(), moved);
    QTest::qWait(100);
    keepPicture(QStringLiteral("edit-drawn.png"));

    // The calculation takes the new pipe in.
    calculate();
    int pipeResults = 0;
    store.forEachCaption(pipe, [&](FeatureStore::Row caption) {
        pipeResults += store.textWriteCount(caption) > 0 && !store.captionText(caption).isEmpty() ? 1 : 0;
    });
    EXPECT_GT(pipeResults, 0) << "the new pipe has no results: "
                              << m_window->statusBar()->currentMessage().toStdString();
    QTest::qWait(100);
    keepPicture(QStringLiteral("edit-calculated.png"));

    // Undo the calculation and the three edits from the keyboard: the house
    // and its branch are back, the new pipe gone.
    m_window->editModeAction(ContainerModeEditClass)->trigger();
    m_window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    EXPECT_EQ(m_window->view()->undoCaption(), QStringLiteral("Расчёт"));
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
    }
    QApplication::processEvents();
    EXPECT_EQ(store.points(house).first(), houseAt);
    EXPECT_TRUE(inNetwork(branch));
    EXPECT_FALSE(inNetwork(pipe));
    QTest::qWait(100);
    keepPicture(QStringLiteral("edit-undone.png"));
}

} // namespace
