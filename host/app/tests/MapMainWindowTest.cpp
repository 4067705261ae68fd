// The map window with the real plug-in on the example district, on Qt's
// offscreen platform: what the plug-in set up shows, and a click in the
// calculation mode reaches the plug-in and labels the map.

#include "host/app/MapMainWindow.h"
#include "host/app/MapView.h"
#include "host/core/Map.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString plugin = QStringLiteral(TORREVANE_PLG);
const QString example = QStringLiteral(EXAMPLES_DIR "/district.geojson");

// Closes the modal windows the plug-in opens (the results window), counting them.
class ModalCloser
{
public:
    ModalCloser()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                m_titles.append(modal->windowTitle());
                if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                    dialog->reject();
                } else {
                    modal->close();
                }
            }
        });
        m_timer.start(20);
    }
    const QStringList& titles() const { return m_titles; }

private:
    QTimer m_timer;
    QStringList m_titles;
};

class MapMainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_mapFile = m_dir.filePath(QStringLiteral("district.geojson"));
        ASSERT_TRUE(QFile::copy(example, m_mapFile));
        QFile::setPermissions(m_mapFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        m_window = std::make_unique<MapMainWindow>(m_mapFile, plugin);
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        QApplication::processEvents();
    }

    void TearDown() override { m_window.reset(); }

    Map* map() const { return m_window->openedMap().item->map(); }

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
    for (const auto& [identifier, caption] : modes) {
        const QAction* action = m_window->modeAction(identifier);
        ASSERT_TRUE(action) << identifier.toStdString();
        EXPECT_EQ(action->text(), caption);
        EXPECT_FALSE(action->icon().isNull()) << identifier.toStdString();
    }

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
    ASSERT_EQ(writtenCaptions(), 0);
    EXPECT_FALSE(m_window->isModified());

    ModalCloser closer;
    // The heat source of the example lies at the origin.
    const QPoint at = m_window->view()->modelToView(QPointF(0, 0)).toPoint();
    QTest::mouseClick(m_window->view(), Qt::LeftButton, {}, at);

    EXPECT_GT(writtenCaptions(), 100);
    EXPECT_TRUE(closer.titles().contains(QStringLiteral("Результаты расчёта")))
        << closer.titles().join(u',').toStdString();
    EXPECT_TRUE(m_window->isModified());

    // Saved through the safe save, with the captions the click wrote.
    ASSERT_TRUE(m_window->save());
    EXPECT_FALSE(m_window->isModified());
    const MapDocument saved = readMapFile(m_mapFile);
    int captions = 0;
    for (const MapLayer* layer : saved.map->layers()) {
        for (const ComPtr<Feature>& feature : layer->features()) {
            captions += feature->isLabel() && feature->text().contains(QStringLiteral("т/ч")) ? 1 : 0;
        }
    }
    EXPECT_GT(captions, 100);
}

TEST_F(MapMainWindowTest, AClickWithoutAModeDoesNotReachThePlugIn)
{
    QAction* pointer = m_window->modeAction(QString());
    ASSERT_TRUE(pointer);
    pointer->trigger();
    EXPECT_FALSE(map()->view()->currentMode());
    QTest::mouseClick(m_window->view(), Qt::LeftButton, {}, m_window->view()->modelToView(QPointF(0, 0)).toPoint());
    EXPECT_EQ(writtenCaptions(), 0);
}

TEST(MapMainWindow, AnUnreadableMapIsRefusedNamingTheFile)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("нет.geojson"));
    try {
        MapMainWindow window(missing, plugin);
        FAIL() << "opened a missing map";
    } catch (const EMapFileError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("нет.geojson"))) << e.message().toStdString();
    }
}

} // namespace
