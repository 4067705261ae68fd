// A user's walk through the map window on a real X server (the test
// host_app_xvfb runs it under xvfb-run): open the example, calculate and
// see the results, pick the boiler house in data input and get its
// dialog, clear the selection, export the tables, and compare the labelled
// map at two scales with its reference pictures. Elsewhere it is skipped.

#include "LabelCrossings.h"
#include "ModalWindows.h"
#include "host/app/MapMainWindow.h"
#include "host/app/MapView.h"
#include "host/core/Map.h"
#include "platform/spreadsheet/ExcelApp.h"
#include "tests/main/PictureCompare.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "AppTestFiles.h"

#include <gtest/gtest.h>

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

// A comb of 20,001 nodes: a boiler house, a trunk of 10,000 chambers 50 m
// apart and a house below each, written as a map file.
void writeComb(const QString& fileName)
{
    QFile file(fileName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray text = R"({"type": "FeatureCollection", "name": "Гребёнка",
"layers": [{"id": 1, "name": "Тепловая сеть", "theme": "Тепловые сети", "kind": 5, "visible": true}],
"values": {"UseTorrevane": true, "TorrevaneSetupMapModes": true},
"features": [
{"type": "Feature", "id": 1, "properties": {"layer": 1, "kind": 152, "Name": "Котельная", "P1": 90.0, "P2": 30.0, "H": 100.0}, "geometry": {"type": "Point", "coordinates": [0.0, 0.0]}})";
    constexpr int chambers = 10000;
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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show || !watched->isWidgetType()) {
            return false;
        }
        const QString name = watched->objectName();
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
        // As geldarro does at its start: the export's spreadsheet program.
        registerSpreadsheetClasses();
        m_mapFile = m_dir.filePath(QStringLiteral("district.geojson"));
        ASSERT_TRUE(QFile::copy(example, m_mapFile));
        QFile::setPermissions(m_mapFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        m_window = std::make_unique<MapMainWindow>(m_mapFile, plugin);
        // The pictures need a view of one size whatever the window's frame.
        m_window->view()->setFixedSize(760, 520);
        m_window->resize(1000, 800);
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        QApplication::processEvents();
        m_window->view()->fit();
    }

    void TearDown() override { m_window.reset(); }

    Map* map() const { return m_window->openedMap().item->map(); }

    void choose(const QString& identifier)
    {
        QAction* action = m_window->modeAction(identifier);
        ASSERT_TRUE(action) << identifier.toStdString();
        action->trigger();
    }

    void click(const QPointF& model)
    {
        QTest::mouseClick(m_window->view(), Qt::LeftButton, {}, m_window->view()->modelToView(model).toPoint());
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
    whenModal(m_window.get(), [](QWidget* modal) {
        auto* head = modal->findChild<QLineEdit*>(QStringLiteral("EditP1"));
        auto* ok = modal->findChild<QAbstractButton*>(QStringLiteral("ButtonOK"));
        if (!head || !ok) {
            modal->close();
            return;
        }
        head->setFocus();
        head->selectAll();
        QTest::keyClicks(head, QStringLiteral("75"));
        ok->click();
    });
    click(QPointF(0, 0));
    EXPECT_TRUE(m_window->isWindowModified());
    EXPECT_EQ(writtenCaptions().second, written);
    m_window->view()->fit();
    m_window->view()->repaint();
    keepPicture(QStringLiteral("stale.png"));
    // Qt puts the "*" where the title's placeholder stands.
    EXPECT_TRUE(title.contains(QStringLiteral("[*]"))) << title.toStdString();

    // The next calculation makes them current again.
    calculate();
    EXPECT_EQ(writtenCaptions().second, 0);
}

TEST_F(MapWindowWalk, TheExportOfALargeNetworkShowsItsProgressAndCanBeAborted)
{
    const QString comb = m_dir.filePath(QStringLiteral("comb.geojson"));
    writeComb(comb);
    m_window.reset();
    m_window = std::make_unique<MapMainWindow>(comb, plugin);
    m_window->resize(1000, 800);
    m_window->show();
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
    EXPECT_EQ(rows, 20001);
    EXPECT_EQ(watcher.text, QStringLiteral("Экспорт таблиц..."));
    EXPECT_TRUE(watcher.asked);
    EXPECT_EQ(m_window->statusBar()->currentMessage(), QStringLiteral("Экспорт таблиц прерван."));
    // Stopped, the export wrote no workbook.
    EXPECT_EQ(QDir(documents).entryList({QStringLiteral("*.xlsx")}, QDir::Files), before);
}

TEST_F(MapWindowWalk, NoLabelOfTheDistrictCrossesAPipeAtTwoScales)
{
    calculate();
    choose(QString());
    QTest::mouseClick(m_window->view(), Qt::LeftButton, {}, QPoint(3, 3));
    m_window->view()->fit();
    m_window->view()->repaint();
    keepPicture(QStringLiteral("whole.png"));
    EXPECT_GT(m_window->view()->placedLabels().size(), 10u);
    EXPECT_TRUE(labelsClearOfPipes(*m_window->view(), *map()));
    m_window->view()->zoom(3, m_window->view()->modelToView(QPointF(80, 0)));
    m_window->view()->repaint();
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
        if (told.isEmpty()) {
            told = m_window->statusBar()->currentMessage();
        }
        qobject_cast<QDialog*>(modal)->reject();
    });
    click(source);
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    EXPECT_TRUE(told.contains(QDir::toNativeSeparators(documents)))
        << told.toStdString() << " in " << documents.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral(".xlsx"))) << told.toStdString();
    EXPECT_FALSE(QDir(documents).entryList({QStringLiteral("*.xlsx")}, QDir::Files).isEmpty());
    // The results' selection goes as the first one did: a click where nothing lies.
    choose(QString());
    QTest::mouseClick(m_window->view(), Qt::LeftButton, {}, QPoint(3, 3));
    ASSERT_TRUE(selectedKinds().isEmpty());

    // The labelled map at the whole-map scale and close to the source.
    m_window->view()->fit();
    expectMatchesReference(m_window->view()->grab().toImage(), QStringLiteral("WalkMapWhole.png"),
        MapPictureChannelTolerance, MapPictureMaxDifferentPixels);
    m_window->view()->zoom(3, m_window->view()->modelToView(QPointF(80, 0)));
    expectMatchesReference(m_window->view()->grab().toImage(), QStringLiteral("WalkMapClose.png"),
        MapPictureChannelTolerance, MapPictureMaxDifferentPixels);
}

} // namespace
