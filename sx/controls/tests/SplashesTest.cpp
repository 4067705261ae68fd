/*
 * Tests the About window, its text helpers and its placement helper without the real registry or
 * an installed module. Two inputs drive most tests: small module files, whose version record
 * decides the texts and the build type page, and registry values below the host key, which decide
 * where the window appears. The fixture switches to a memory store before a test starts, so values
 * are written first and the form is built afterwards. The link opener is shared state outside the
 * fixture, and the test that replaces it puts it back itself.
 */
#include "sx/controls/Splashes.h"

#include "platform/registry/Registry.h"
#include "sx/base/tests/VersionFixture.h"
#include "sx/controls/GotoWebs.h"
#include "sx/controls/StdImgs.h"
#include "tests/main/PictureCompare.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QScreen>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace VersionFixture;

namespace {

// The pictures are PNGs of our own; the labels' text may move a few pixels with hinting.
constexpr int SplashChannelTolerance = 8;
constexpr int SplashMaxDifferentPixels = 150;

const QString TestBase = QStringLiteral("Splash_Test");
const QString HostKey = QStringLiteral("\\Software\\Brennovik\\Geldarro\\5");
// Lies below HostKey because AboutCentreFromRegistry is given just HostKey and has to reach the
// main form's values from there.
const QString MainFormKey = QStringLiteral("\\Software\\Brennovik\\Geldarro\\5\\Forms\\TMainForm");

// 2026-03-14 12:00 UTC: noon keeps the day in every time zone.
constexpr qint64 BuildDate = 1773489600;

class SplashesTest : public ::testing::Test
{
protected:
    // Runs before a form is built, since the constructor already uses the stored placement.
    void SetUp() override { Registry::useMemoryStore(); }

    // A module file of that version.
    QString module(std::uint16_t build, std::uint32_t flags, std::uint16_t major = 7)
    {
        // The arguments are part of the name, so different versions get different files within one
        // test: module(0, 0) makes module-7-0-0.plg. Equal arguments rewrite the same file.
        const QString path = m_dir.filePath(QStringLiteral("module-%1-%2-%3.plg").arg(major).arg(build).arg(flags));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // Minor and release are fixed at 0 and 12, so build 345 reads back as 7.0.12.345. QFile
        // closes the file when it goes out of scope, which is before the caller hands the path to
        // a form.
        file.write(elfImage(versionRecord(major, 0, 12, build, BuildDate, flags)));
        return path;
    }

    // Deletes its files together with the fixture, so a path from module() must not outlive the
    // test.
    QTemporaryDir m_dir;
};

// Sends a left press and release straight to the widget's centre. sendEvent delivers
// synchronously, so the effects of the click can be checked as soon as this returns, and the form
// need not be on the screen.
void click(QWidget* widget)
{
    const QPointF centre = QRectF(widget->rect()).center();
    QMouseEvent press(
        QEvent::MouseButtonPress, centre, widget->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // By the time of a release the button is no longer held, so the state argument is Qt::NoButton
    // where the press has Qt::LeftButton.
    QMouseEvent release(
        QEvent::MouseButtonRelease, centre, widget->mapToGlobal(centre), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QApplication::sendEvent(widget, &release);
}

} // namespace

TEST(SplashesVersionTest, VersionAndDateTexts)
{
    const struct
    {
        const char* name;
        int major, minor, release, build;
        const char* version;
        const char* date;
    } rows[] = {
        {"WithoutBuild", 7, 0, 12, 0, "7.0.12", "14.03.2026"},
        {"WithBuild", 7, 0, 12, 345, "7.0.12.345", "14.03.2026"},
        {"BuildOne", 10, 2, 0, 1, "10.2.0.1", "14.03.2026"},
        {"NoVersion", 0, 5, 12, 345, "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TFileVersion version;
        version.Major = row.major;
        version.Minor = row.minor;
        version.Release = row.release;
        version.Build = row.build;
        version.Date = QDateTime::fromSecsSinceEpoch(BuildDate);
        EXPECT_EQ(AboutVersionText(version), QString::fromLatin1(row.version));
        EXPECT_EQ(AboutDateText(version), QString::fromLatin1(row.date));
    }
}

// The row Special sets the pre-release flag as well and still expects the page Special, so that
// flag has to be tested before the pre-release one.
TEST_F(SplashesTest, TheBuildTypeLabelShowsAllButReleases)
{
    const struct
    {
        const char* name;
        std::uint32_t flags;
        const char* page;
        // Null marks the row whose notebook must stay hidden, although its page is selected.
        const char* label;
    } rows[] = {
        {"Release", 0, "Release", nullptr},
        {"PreRelease", VersionFlags::PreRelease, "PreRelease", "Релиз-кандидат. Версия для финального тестирования"},
        {"Special", VersionFlags::SpecialBuild | VersionFlags::PreRelease, "Special",
            "Специальная версия.   Не для широкого применения!"},
        {"Private", VersionFlags::PrivateBuild, "Private", "Специальная версия для внутреннего   использования!"},
        {"Debug", VersionFlags::Debug, "Debug", "Отладочная версия   для внутреннего тестирования!"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TBrennovikAboutForm form(TestBase, HostKey, QString(), module(345, row.flags));
        EXPECT_EQ(form.VersionText(), QStringLiteral("7.0.12.345"));
        EXPECT_EQ(form.NotebookBuildType()->currentWidget()->objectName(), QString::fromLatin1(row.page));
        // The form is not shown here, so isVisible() would be false in every row. isVisibleTo
        // tells whether the notebook would appear once the form does.
        EXPECT_EQ(form.NotebookBuildType()->isVisibleTo(&form), row.label != nullptr);
        if (row.label) {
            const auto* label = form.NotebookBuildType()->currentWidget()->findChild<QLabel*>();
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->text(), QString::fromUtf8(row.label));
        }
    }
}

TEST_F(SplashesTest, AModuleWithoutVersionShowsNeitherVersionNorDate)
{
    // The test executable carries no version record.
    TBrennovikAboutForm form(TestBase, HostKey);
    EXPECT_EQ(form.VersionText(), QString());
    EXPECT_EQ(form.DateText(), QString());
    // A missing version is treated like a release: no build type label.
    EXPECT_FALSE(form.NotebookBuildType()->isVisibleTo(&form));
}

// The constructor itself throws, and the message names the resource that was looked up: the given
// base with Caption_ in front.
TEST_F(SplashesTest, AMissingPictureIsAResourceError)
{
    try {
        TBrennovikAboutForm form(QStringLiteral("Splash_Nothing"), HostKey);
        FAIL() << "no exception";
    } catch (const EResNotFound& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Ресурс Caption_Splash_Nothing не найден"));
    }
}

TEST_F(SplashesTest, TheWindowFitsItsPicture)
{
    TBrennovikAboutForm form(TestBase, HostKey);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("О программе..."));
    // The notebook's height counts although this module has no version and the notebook is hidden,
    // so the window has one size for all build types.
    EXPECT_EQ(form.size(), QSize(480, 120 + TBrennovikAboutForm::NotebookHeight + 81));
}

// NormPos holds left, top, right and bottom, and the centre is the middle of both pairs: (100 +
// 900) / 2 = 500 and (50 + 650) / 2 = 350. Commas and blanks both separate the numbers. A
// maximised window or an empty placement falls back to the screen's centre.
TEST_F(SplashesTest, WithoutAnActiveFormTheHostsPlacementCentresIt)
{
    const QPoint screenCentre(640, 400);
    const struct
    {
        const char* name;
        const char* showCmd; // null: missing
        const char* normPos;
        // For "100,x,,900 ,650" the empty pieces are skipped and x counts as 0, so y is (0 + 650)
        // / 2 = 325. The short list lacks right and bottom, which count as 0, and 300 and 200 are
        // halved to 150 and 100.
        QPoint expected;
    } rows[] = {
        {"NormalWindow", "1", "100, 50, 900, 650", QPoint(500, 350)},
        {"MissingShowCmd", nullptr, "100 50 900 650", QPoint(500, 350)},
        {"Maximised", "3", "100, 50, 900, 650", screenCentre},
        {"NoPlacement", "1", "", screenCentre},
        {"NonNumbersCountAsZero", "0", "100,x,,900 ,650", QPoint(500, 325)},
        {"ShortList", "1", "300 200", QPoint(150, 100)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Drops the previous row's values. Otherwise MissingShowCmd would still find the "1"
        // written by NormalWindow.
        Registry::useMemoryStore();
        if (row.showCmd) {
            Registry::instance().writeString(
                RegistryRoot::CurrentUser, MainFormKey, QStringLiteral("ShowCmd"), QString::fromLatin1(row.showCmd));
        }
        Registry::instance().writeString(
            RegistryRoot::CurrentUser, MainFormKey, QStringLiteral("NormPos"), QString::fromLatin1(row.normPos));
        EXPECT_EQ(AboutCentreFromRegistry(HostKey, screenCentre), row.expected);
    }
    // If the integer were overlooked, ShowCmd would count as missing and the rectangle would give
    // (5, 5) instead of the screen's centre.
    Registry::useMemoryStore();
    Registry::instance().writeInteger(RegistryRoot::CurrentUser, MainFormKey, QStringLiteral("ShowCmd"), 2);
    Registry::instance().writeString(
        RegistryRoot::CurrentUser, MainFormKey, QStringLiteral("NormPos"), u"0 0 10 10"_qs);
    EXPECT_EQ(AboutCentreFromRegistry(HostKey, screenCentre), screenCentre) << "an integer value counts too";
}

TEST_F(SplashesTest, TheFormIsPlacedAroundTheCentre)
{
    // The stored placement applies when no window is active, so the position expected below means
    // nothing unless this holds.
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    Registry::instance().writeString(RegistryRoot::CurrentUser, MainFormKey, QStringLiteral("ShowCmd"), u"1"_qs);
    Registry::instance().writeString(
        RegistryRoot::CurrentUser, MainFormKey, QStringLiteral("NormPos"), u"100, 50, 900, 650"_qs);
    TBrennovikAboutForm form(TestBase, HostKey);
    // The centre from the registry is (500, 350), and pos() is the top left corner, so half the
    // size is taken off. With a width of 480, x is 500 - 240 = 260.
    EXPECT_EQ(form.pos(), QPoint(500 - form.width() / 2, 350 - form.height() / 2));
}

TEST_F(SplashesTest, TheLinksOpenTheMakersAddresses)
{
    QList<QUrl> opened;
    // The first function answers true unconditionally, and the second records the address and
    // reports success, so no mail program or browser starts.
    SetLinkOpener({[] { return true; },
        [&opened](const QUrl& url) {
            opened.append(url);
            return true;
        }});
    // The opener refers to the local list, so it has to go before the list does, also when an
    // ASSERT leaves the test early. Declared after the list, the guard is destroyed first.
    const auto restore = qScopeGuard([] { SetLinkOpener({}); });
    TBrennovikAboutForm form(TestBase, HostKey);
    form.ShowPage(QStringLiteral("About"));
    for (const char* name : {"LabelEMail_", "LabelWeb_", "LabelUpdate_"}) {
        auto* label = form.findChild<QLabel*>(QString::fromLatin1(name));
        ASSERT_NE(label, nullptr) << name;
        click(label);
    }
    // Comparing whole lists checks the order of the clicks and that one click opens one address.
    EXPECT_EQ(opened,
        (QList<QUrl> {QUrl(QStringLiteral("mailto:support@brennovik.example")),
            QUrl(QStringLiteral("https://www.brennovik.example")),
            QUrl(QStringLiteral("https://www.brennovik.example/download"))}));
}

// The pointer to the current window must be null after both ways out: a normal return and an
// exception from the constructor. The exception also has to reach the caller.
TEST_F(SplashesTest, ShowingFreesTheWindowAgain)
{
    ShowBrennovikAbout(TestBase, QStringLiteral("Test.plg"), HostKey, QStringLiteral("Icon_Test"));
    EXPECT_EQ(BrennovikAboutForm(), nullptr);
    EXPECT_THROW(ShowBrennovikAbout(QStringLiteral("Splash_Nothing"), QString(), HostKey, QString()), EResNotFound);
    EXPECT_EQ(BrennovikAboutForm(), nullptr);
}

TEST_F(SplashesTest, TheWindowAsDrawn)
{
    const struct
    {
        const char* name;
        std::uint16_t build;
        std::uint32_t flags;
    } rows[] = {
        {"AboutPreRelease", 345, VersionFlags::PreRelease},
        {"AboutRelease", 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The release row has build 0, so its picture shows the short version 7.0.12 and no build
        // type label.
        TBrennovikAboutForm form(TestBase, HostKey, QString(), module(row.build, row.flags));
        form.ShowPage(QStringLiteral("About"));
        expectMatchesReference(form.grab().toImage(), QString::fromLatin1(row.name) + u".png", SplashChannelTolerance,
            SplashMaxDifferentPixels);
    }
}

TEST_F(SplashesTest, EscClosesTheWindow)
{
    TBrennovikAboutForm form(TestBase, HostKey);
    form.ShowPage(QStringLiteral("About"));
    form.show();
    // Keys go to the focused widget of the active window, so the test cannot go on until the
    // window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    // Through the window, as a key the user presses comes: to the focused close button first.
    QTest::keyClick(form.windowHandle(), Qt::Key_Escape);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Rejected);
}
