/*
 * Calls the plug-in's exported functions directly and checks what they hand back: the info texts
 * and numbers, a help call that returns, and an about call that leaves no window behind. Further
 * tests build the about form themselves to check its size and its drawing against a reference
 * picture. They first make the exported about call, since it registers the pictures the form uses.
 * The version test reads the built module as a file instead of calling into it.
 */
#include "host/api/PluginExports.h"
#include "platform/core/AnsiCodec.h"
#include "plugin/PNAbout.h"
#include "sx/base/tests/VersionFixture.h"
#include "sx/controls/Splashes.h"
#include "tests/main/PictureCompare.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

TEST(PNExportsTest, InfoFillsItsSevenCells)
{
    // Each cell starts with a text that no expectation accepts, so one the call leaves unwritten
    // fails the test.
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
    // Compared after decoding, because the export hands out single-byte text while the literal is
    // UTF-16.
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
        // On char pointers this compares addresses, not characters: an equal text in a new buffer
        // would fail.
        EXPECT_EQ(first[i], second[i]) << "text " << i;
    }
    EXPECT_EQ(values[2], 438);
    EXPECT_EQ(values[3], 3);
}

TEST(PNExportsTest, InfoSkipsCellsThatWereNotPassed)
{
    const char* name = nullptr;
    std::int32_t value2 = 0;
    // The two cells passed lie behind null ones, so a null must neither end the filling nor shift
    // the later values.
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
    // Fatal, so on another platform the test ends before the about call is made.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    BrennovikPluginAbout();
    EXPECT_EQ(BrennovikAboutForm(), nullptr);
    // The null pointer above does not prove the window is gone, so the application's remaining
    // top-level widgets are searched by object name too.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        EXPECT_NE(window->objectName(), QStringLiteral("BrennovikAboutForm")) << "the about window was left behind";
    }
}

TEST(PNExportsTest, AboutWindowShowsThePluginsPictures)
{
    BrennovikPluginAbout(); // makes the plug-in's pictures known
    TBrennovikAboutForm form(QString::fromUtf16(PluginSplashResource), QString::fromUtf16(HostRegistryBaseKey),
        QString::fromUtf16(PluginIconResource));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("О программе..."));
    EXPECT_FALSE(form.windowIcon().isNull());
    const QImage picture(QStringLiteral(":/splashes/Picture_Splash_Torrevane.png"));
    // A null image has size 0 by 0, which would make the size check below meaningless.
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(form.size(), QSize(picture.width(), picture.height() + TBrennovikAboutForm::NotebookHeight + 81));
}

TEST(PNExportsTest, TheModuleCarriesItsVersion)
{
    const TFileVersion version = ReadFileVersion(QStringLiteral(TORREVANE_PLG));
    EXPECT_EQ(AboutVersionText(version), QStringLiteral(TORREVANE_FILE_VERSION));
    EXPECT_TRUE(version.Date.isValid());
}

TEST(PNExportsTest, AboutWindowAsDrawn)
{
    // The pictures are ours; only the labels' text may move a few pixels with hinting.
    constexpr int channelTolerance = 8;
    constexpr int maxDifferentPixels = 150;
    BrennovikPluginAbout(); // makes the plug-in's pictures known
    // Declared before the form, so the directory and the module in it outlive the form and are
    // removed afterwards.
    QTemporaryDir dir;
    const QString module = dir.filePath(QStringLiteral("Torrevane.plg"));
    QFile file(module);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 7.0.1.1 of 2026-03-14 12:00 UTC, a release.
    file.write(VersionFixture::elfImage(VersionFixture::versionRecord(7, 0, 1, 1, 1773489600, 0)));
    // Flushes what QFile still buffers, so that reading the module by its path finds the whole
    // image.
    file.close();
    TBrennovikAboutForm form(QString::fromUtf16(PluginSplashResource), QString::fromUtf16(HostRegistryBaseKey),
        QString::fromUtf16(PluginIconResource), module);
    // The page is chosen before the grab, which renders the widget without it being shown on
    // screen.
    form.ShowPage(QStringLiteral("About"));
    expectMatchesReference(
        form.grab().toImage(), QStringLiteral("AboutTorrevane.png"), channelTolerance, maxDifferentPixels);
}
