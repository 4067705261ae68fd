// A click in the plug-in's data input on the example district, at the scale
// of a street and at that of a region, on Qt's offscreen platform: what the
// click finds opens, and an object whose attributes the theme lacks is named.

#include "ModalWindows.h"
#include "host/app/MapMainWindow.h"
#include "host/app/MapView.h"

#include <QAction>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>

#include "AppTestFiles.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

struct DataInputCase
{
    const char* name;
    double denominator;
    // The caption of the dialog that opens, or the text of the message shown instead.
    const char16_t* title;
    const char16_t* message;
};

// The district with the chamber nearest the boiler house (ТК-1, 140 m east
// of it) left without its name, as a theme may leave plain nodes.
class DataInput : public ::testing::TestWithParam<DataInputCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        const QString mapFile = m_dir.filePath(QStringLiteral("district.geojson"));
        QFile example(QStringLiteral(EXAMPLES_DIR "/district.geojson"));
        ASSERT_TRUE(example.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(example.readAll());
        const QString name = QStringLiteral("\"Name\": \"ТК-1\", ");
        ASSERT_EQ(text.count(name), 1);
        text.remove(name);
        QFile map(mapFile);
        ASSERT_TRUE(map.open(QIODevice::WriteOnly));
        ASSERT_GT(map.write(text.toUtf8()), 0);
        map.close();
        m_window = std::make_unique<MapMainWindow>(mapFile, plugin);
        ASSERT_TRUE(showAndPaint(*m_window));
    }

    void TearDown() override { m_window.reset(); }

    QTemporaryDir m_dir;
    std::unique_ptr<MapMainWindow> m_window;
};

TEST_P(DataInput, AClickOnTheBoilerHouseOpensWhatItFindsOrNamesIt)
{
    m_window->showAtScale(GetParam().denominator);
    m_window->modeAction(QStringLiteral("Tvane_Data"))->trigger();
    QString title;
    QString message;
    whenModal(m_window.get(), [&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            message = box->text();
        } else {
            title = modal->windowTitle();
        }
        modal->close();
    });
    m_window->view()->clickAt(QPointF(0, 0));
    EXPECT_EQ(title, QString::fromUtf16(GetParam().title));
    EXPECT_EQ(message, QString::fromUtf16(GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(MapWindow, DataInput,
    testing::Values(DataInputCase {"AtAStreetsScaleTheBoilerHouse", 2812, u"Источник", u""},
        // Ten pixels reach two kilometres: the whole district lies under the
        // cursor, and a plain node comes before the source.
        DataInputCase {"AtARegionsScaleTheNearestChamberNamedByItsPlace", 744345, u"",
            u"Ошибка! Возможно в теме не определены необходимые атрибуты. Узел в точке (140; 0) не открыт: нет "
            u"атрибута «Name»."}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
