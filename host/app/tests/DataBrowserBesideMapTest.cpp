// The data browser beside the map on a real X server (host_app_xvfb runs it
// under xvfb-run): a tool window of the map window, it stays over the map
// while the user clicks consumers there and shows each one's record.
// Elsewhere it is skipped.

#include "ModalWindows.h"
#include "host/app/DataBrowserWindow.h"
#include "host/app/MapMainWindow.h"
#include "host/app/MapView.h"
#include "sx/databases/DataSets.h"
#include "tests/main/PictureCompare.h"

#include <QAction>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include "AppTestFiles.h"

#include <gtest/gtest.h>

namespace {

// Pixels of the screen that may differ from the window's own picture: the
// caret of an edit blinks.
constexpr int BlinkingPixels = 40;

// The examples' subscribers (consumers.gdi over consumers.sqlite) beside a copy of the district.
class MapWindowWalkDataBrowser : public testing::Test
{
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
            GTEST_SKIP() << "runs on an X server (host_app_xvfb)";
        }
        ASSERT_TRUE(m_dir.isValid());
        m_gdi = m_dir.filePath(QStringLiteral("consumers.gdi"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(EXAMPLES_DIR "/consumers.gdi"), m_gdi));
        ASSERT_NO_FATAL_FAILURE(writeConsumersDatabase(m_dir.filePath(QStringLiteral("consumers.sqlite"))));
        const QString mapFile = m_dir.filePath(QStringLiteral("district.geojson"));
        ASSERT_TRUE(copyExample(mapFile));
        m_window = std::make_unique<MapMainWindow>(mapFile, plugin);
        m_window->resize(1000, 760);
        ASSERT_TRUE(showAndPaint(*m_window));
        m_window->view()->fit();
    }

    void TearDown() override { m_window.reset(); }

    // A click on the map in "Ввод данных", the attribute dialog it opens cancelled.
    void clickInDataInput(const QPointF& model)
    {
        m_window->modeAction(QStringLiteral("Tvane_Data"))->trigger();
        whenModal(m_window.get(), [](QWidget* modal) {
            if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                dialog->reject();
            } else {
                modal->close();
            }
        });
        QTest::mouseClick(
            m_window->view()->viewport(), Qt::LeftButton, {}, m_window->view()->modelToView(model).toPoint());
        QTest::qWait(200);
    }

    // How many pixels of the screen where window lies differ from its own picture.
    static int coveredPixels(QWidget& window)
    {
        const QImage own = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QPoint at = window.mapToGlobal(QPoint(0, 0));
        const QImage shown = QGuiApplication::primaryScreen()
                                 ->grabWindow(0, at.x(), at.y(), own.width(), own.height())
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32);
        shown.save(outputPath(QStringLiteral("DataBrowserBesideMap-screen.png")));
        int covered = 0;
        for (int y = 0; y < std::min(own.height(), shown.height()); ++y) {
            for (int x = 0; x < std::min(own.width(), shown.width()); ++x) {
                covered += own.pixel(x, y) != shown.pixel(x, y) ? 1 : 0;
            }
        }
        return covered + own.width() * own.height() - shown.width() * shown.height();
    }

    QTemporaryDir m_dir;
    QString m_gdi;
    std::unique_ptr<MapMainWindow> m_window;
};

TEST_F(MapWindowWalkDataBrowser, StaysOverTheMapWhileTheUserClicksConsumersThere)
{
    answerFileDialog(m_window.get(), m_gdi);
    m_window->dataAction()->trigger();
    auto* browser = m_window->findChild<DataBrowserWindow*>();
    ASSERT_TRUE(browser);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(browser));
    // What a window manager keeps over the main window: a tool window, transient for it.
    EXPECT_EQ(browser->windowType(), Qt::Tool);
    ASSERT_TRUE(browser->windowHandle());
    EXPECT_EQ(browser->windowHandle()->transientParent(), m_window->windowHandle());
    // Over the map, where the user clicks.
    ASSERT_TRUE(m_window->geometry().intersects(browser->geometry()));

    // ул. Садовая, 3, then ул. Садовая, 5.
    const struct
    {
        QPointF at;
        const char16_t* contract;
    } clicks[] = {{QPointF(112, 71), u"ТС-0101"}, {QPointF(168, 116), u"ТС-0102"}};
    for (const auto& click : clicks) {
        SCOPED_TRACE(QString::fromUtf16(click.contract).toStdString());
        clickInDataInput(click.at);
        EXPECT_TRUE(browser->isVisible());
        EXPECT_LE(coveredPixels(*browser), BlinkingPixels);
        ASSERT_TRUE(browser->DataSet());
        EXPECT_EQ(
            browser->DataSet()->FieldByName(QStringLiteral("Договор"))->AsString(), QString::fromUtf16(click.contract));
    }
    QGuiApplication::primaryScreen()->grabWindow(0).save(outputPath(QStringLiteral("DataBrowserBesideMap.png")));
}

} // namespace
