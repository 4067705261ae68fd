#include "host/api/PluginExports.h"
#include "platform/core/AnsiCodec.h"
#include "plugin/PNAbout.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>

#include <gtest/gtest.h>

#include <cstring>

TEST(PNExportsTest, InfoFillsItsSevenCells)
{
    const char* texts[5] = {"x", "x", "x", "x", "x"};
    std::int32_t value1 = 0;
    std::int32_t value2 = 0;
    BrennovikPluginInfo(&texts[0], &texts[1], &texts[2], &texts[3], &texts[4], &value1, &value2);

    EXPECT_STREQ(texts[0], "");
    EXPECT_STREQ(texts[1], "Torrevane");
    // "Модуль гидравлических расчётов" in Windows-1251.
    EXPECT_STREQ(texts[2],
        "\xCC\xEE\xE4\xF3\xEB\xFC \xE3\xE8\xE4\xF0\xE0\xE2\xEB\xE8\xF7\xE5\xF1\xEA\xE8\xF5 \xF0\xE0\xF1\xF7\xB8\xF2\xEE"
        "\xE2");
    EXPECT_EQ(AnsiCodec::toUnicode(texts[2], qsizetype(std::strlen(texts[2]))),
        QStringLiteral("Модуль гидравлических расчётов"));
    EXPECT_GT(std::strlen(texts[3]), 0u);
    EXPECT_EQ(std::strchr(texts[3], '\n'), nullptr);
    EXPECT_EQ(AnsiCodec::toUnicode(texts[3], qsizetype(std::strlen(texts[3]))),
        QStringLiteral("© Бренновик. Все права защищены."));
    EXPECT_STREQ(texts[4], "Brennovik.Geldarro.Editing,Brennovik.Geldarro.ObjectInspector");
    EXPECT_EQ(value1, 438);
    EXPECT_EQ(value2, 3);
}

TEST(PNExportsTest, InfoHandsOutTheSameStaticTextsOnEveryCall)
{
    const char* first[5] = {};
    const char* second[5] = {};
    std::int32_t values[4] = {};
    BrennovikPluginInfo(&first[0], &first[1], &first[2], &first[3], &first[4], &values[0], &values[1]);
    BrennovikPluginInfo(&second[0], &second[1], &second[2], &second[3], &second[4], &values[2], &values[3]);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(first[i], second[i]) << "text " << i;
    }
    EXPECT_EQ(values[2], 438);
    EXPECT_EQ(values[3], 3);
}

TEST(PNExportsTest, InfoSkipsCellsThatWereNotPassed)
{
    const char* name = nullptr;
    std::int32_t value2 = 0;
    BrennovikPluginInfo(nullptr, &name, nullptr, nullptr, nullptr, nullptr, &value2);
    EXPECT_STREQ(name, "Torrevane");
    EXPECT_EQ(value2, 3);
}

TEST(PNExportsTest, HelpDoesNothing)
{
    BrennovikPluginHelp();
    SUCCEED();
}

TEST(PNExportsTest, AboutReturnsOnTheOffscreenPlatform)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    BrennovikPluginAbout();
    for (QWidget* window : QApplication::topLevelWidgets()) {
        EXPECT_NE(window->objectName(), QStringLiteral("AboutTorrevane")) << "the about window was left behind";
    }
}

TEST(PNExportsTest, AboutWindowNamesThePlugin)
{
    std::unique_ptr<QDialog> dialog = CreatePluginAboutDialog();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("О модуле Torrevane"));
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("LabelName"))->text(), QStringLiteral("Torrevane"));
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("LabelDescription"))->text(),
        QStringLiteral("Модуль гидравлических расчётов"));
}
