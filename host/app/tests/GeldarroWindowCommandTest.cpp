// geldarro MAP.geojson as the executable runs it, where no screen is needed:
// the picture of the map window, and refusals of options that belong elsewhere.

#include "host/app/RecentMaps.h"
#include "platform/registry/Registry.h"
#include "tests/main/ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include "AppTestFiles.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Runs the built executable as a child process and judges it by its exit code, its two output
// streams and the files it leaves. Where no screen may be needed, the arguments go through a
// helper that takes the display variables away; the other tests build their own environment, with
// Qt's offscreen platform where a window has to open. Tests that could touch the user's settings
// move HOME and the configuration folder into a temporary directory. The last test also reads the
// registry file written by its children back into its own process.
const QString geldarro = QStringLiteral(GELDARRO_EXECUTABLE);

using ProcessResult = ChildProcessResult;

// Puts the plug-in's module before the given arguments, so a test lists only what it is about.
// HOME is left alone: the child works with the settings of whoever runs the tests.
ProcessResult run(const QStringList& arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Nothing to show on: only what does without a screen may run.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return runChildProcess(geldarro, QStringList {QStringLiteral("--module"), plugin} + arguments, environment, 120000);
}

TEST(GeldarroWindowCommand, APictureOfTheMapWindowAfterACalculation)
{
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("map.png"));
    const ProcessResult result = run({example, QStringLiteral("--at"), QStringLiteral("0,0"), QStringLiteral("--area"),
        QStringLiteral("-10,-130,330,130"), QStringLiteral("--screenshot"), picture});
    // The environment offers no display, so success here means that the picture is drawn without
    // one. The child's error text is printed if it fails.
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QImage image(picture);
    // QImage reports a missing or unreadable file only by being null, so this stands for both the
    // file's existence and its format.
    ASSERT_FALSE(image.isNull());
    EXPECT_GE(image.width(), 800);
    EXPECT_GE(image.height(), 600);
}

// A disk that fills up midway: the picture is written whole or not at all.
TEST(GeldarroWindowCommand, APictureThatCannotBeWrittenLeavesNoFileBehind)
{
    QTemporaryDir dir;
    const QString old = dir.filePath(QStringLiteral("old.png"));
    QImage(8, 8, QImage::Format_RGB32).save(old);
    QFile oldFile(old);
    ASSERT_TRUE(oldFile.open(QIODevice::ReadOnly));
    // Kept to compare byte for byte after the failed run: a picture cut short or rewritten with
    // the same look would differ.
    const QByteArray oldBytes = oldFile.readAll();
    oldFile.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), dir.path());
    // The configuration lies in a subfolder, so the listing of plain files at the end doesn't
    // count it.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    // The registry is made while there is room, by the same command (--plugin-info
    // registers nothing of the host): the runs under the limit then have
    // nothing new to write into it.
    QTemporaryDir scratch;
    // This picture goes to a directory of its own, so that the final listing of the first
    // directory needs no exception for it.
    ASSERT_EQ(runChildProcess(geldarro,
                  {QStringLiteral("--module"), plugin, example, QStringLiteral("--screenshot"),
                      scratch.filePath(QStringLiteral("first.png"))},
                  environment, 120000)
                  .exitCode,
        0);
    const QString fresh = dir.filePath(QStringLiteral("new.png"));
    // One target exists beforehand and must keep its content; the other doesn't and must not
    // appear.
    for (const QString& picture : {old, fresh}) {
        SCOPED_TRACE(picture.toStdString());
        // The limit is set by the shell and inherited through exec, which also makes the exit code
        // the program's own. The first argument after the script becomes $0 and the rest $@, so
        // paths reach the program without any quoting. Four blocks are a few kilobytes, far too
        // little for the window's picture.
        const ProcessResult result = runChildProcess(QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("ulimit -f 4 && exec \"$0\" \"$@\""), geldarro,
                QStringLiteral("--module"), plugin, example, QStringLiteral("--screenshot"), picture},
            environment, 120000);
        // Writing past the limit raises a signal that by default ends the process. An exit code of
        // 1 together with a message thus shows that the program lived on and handled the failed
        // write.
        EXPECT_EQ(result.exitCode, 1);
        // This text would mean that the run tried to write the registry under the limit, and the
        // failure would then not be about the picture.
        EXPECT_FALSE(result.err.contains(QStringLiteral("not registered"))) << result.err.toStdString();
        // The end is compared, line break included: Qt may print lines of its own before, but
        // nothing may follow the message.
        EXPECT_TRUE(result.err.endsWith(
            QStringLiteral("geldarro: не удалось записать рисунок %1: превышен предельный размер файла\n")
                .arg(picture)))
            << result.err.toStdString();
    }
    // Opened again by name, so a new file put in the old one's place would be read, not the
    // earlier content.
    ASSERT_TRUE(oldFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(oldFile.readAll(), oldBytes);
    EXPECT_FALSE(QFileInfo::exists(fresh));
    // Hidden files are listed too, to catch a temporary file left beside the picture under a
    // dotted name.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList {QStringLiteral("old.png")});
}

TEST(GeldarroWindowCommand, OptionsOfOtherCommandsAndBadAreasAreRefused)
{
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("map.png"));
    // In turn: an option of another command, an area without the picture it applies to, an area of
    // three numbers instead of four, and a point that isn't a number.
    const std::vector<QStringList> cases {
        {example, QStringLiteral("--xlsx"), dir.filePath(QStringLiteral("a.xlsx"))},
        {example, QStringLiteral("--area"), QStringLiteral("0,0,1,1")},
        {example, QStringLiteral("--area"), QStringLiteral("0,0,1"), QStringLiteral("--screenshot"), picture},
        {example, QStringLiteral("--at"), QStringLiteral("x"), QStringLiteral("--screenshot"), picture},
    };
    for (const QStringList& arguments : cases) {
        const ProcessResult result = run(arguments);
        EXPECT_EQ(result.exitCode, 1) << arguments.join(u' ').toStdString() << "\n" << result.err.toStdString();
        // The program's own prefix sets a refusal apart from a crash or a message of the loader,
        // which could also end in a failing code.
        EXPECT_TRUE(result.err.contains(QStringLiteral("geldarro: "))) << result.err.toStdString();
    }
}

TEST(GeldarroWindowCommand, HelpNeedsNoScreen)
{
    const ProcessResult result = run({QStringLiteral("--help")});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    // Russian like the rest: the command line's own texts too.
    EXPECT_TRUE(result.out.startsWith(QStringLiteral("Использование: %1 [параметры] [КАРТА.geojson]").arg(geldarro)))
        << result.out.toStdString();
    EXPECT_TRUE(result.out.contains(QStringLiteral("-h, --help            Показать эту справку и завершить работу.")))
        << result.out.toStdString();
    EXPECT_TRUE(result.out.contains(QStringLiteral("КАРТА.geojson         Открыть карту в главном окне")))
        << result.out.toStdString();
    // The program's own option for the windows it starts stays out of the help.
    EXPECT_FALSE(result.out.contains(QStringLiteral("--place"))) << result.out.toStdString();
    // Nothing of Qt's English texts, nor the argument's name in English.
    for (const char* english : {"Usage", "Options", "Arguments", "Displays", "help-all", "MAP.geojson"}) {
        EXPECT_FALSE(result.out.contains(QLatin1String(english))) << english;
    }
}

// The usage names the program as it was called, through a link of another name too.
TEST(GeldarroWindowCommand, TheUsageNamesTheProgramAsCalled)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("gis"));
    // A symbolic link, so the same executable runs under a path ending in another name.
    ASSERT_TRUE(QFile::link(geldarro, link));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    const struct
    {
        QStringList arguments;
        int exitCode;
        bool onError;
    } cases[] = {
        {{QStringLiteral("--help")}, 0, false},
        {{QStringLiteral("one.geojson"), QStringLiteral("two.geojson")}, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const ProcessResult result = runChildProcess(link, c.arguments, environment, 120000);
        EXPECT_EQ(result.exitCode, c.exitCode);
        // Help that was asked for goes to standard output, while the usage shown after a mistake,
        // here a second map, goes to standard error.
        const QString& text = c.onError ? result.err : result.out;
        EXPECT_TRUE(text.contains(QStringLiteral("Использование: %1 [параметры]").arg(link))) << text.toStdString();
    }
}

// Without a map the window opens empty, for Файл › Открыть...; without a
// screen to open it on, the user is told so instead of the usage.
TEST(GeldarroWindowCommand, AloneItOpensAnEmptyWindow)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A fresh home keeps the user's registry out of both runs.
    environment.insert(QStringLiteral("HOME"), dir.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // The platform variable has to go as well: were offscreen inherited from the test's own
    // environment, the window would find a screen after all.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    const ProcessResult noScreen = runChildProcess(geldarro, {QStringLiteral("--module"), plugin}, environment);
    EXPECT_EQ(noScreen.exitCode, 1);
    EXPECT_TRUE(noScreen.err.startsWith(QStringLiteral("geldarro: окну нужен экран"))) << noScreen.err.toStdString();
    EXPECT_FALSE(noScreen.err.contains(QStringLiteral("Использование"))) << noScreen.err.toStdString();

    // On a screen it runs until the window is closed, having said nothing.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess window;
    window.setProcessEnvironment(environment);
    window.start(geldarro, {QStringLiteral("--module"), plugin});
    ASSERT_TRUE(window.waitForStarted());
    // A usage printed instead comes within a fraction of this.
    EXPECT_FALSE(window.waitForFinished(3000)) << window.readAllStandardError().toStdString();
    EXPECT_EQ(window.readAllStandardOutput(), QByteArray());
    // Only the program's own messages are ruled out; Qt may write warnings of its own to this
    // stream.
    EXPECT_FALSE(QString::fromUtf8(window.readAllStandardError()).contains(QStringLiteral("geldarro:")));
    // Nobody closes the window, so the process is ended by force and then waited for, before its
    // QProcess object and the temporary home go away.
    window.kill();
    window.waitForFinished();
}

TEST(GeldarroWindowCommand, UsageErrorsAreRussian)
{
    const struct
    {
        QStringList arguments;
        const char16_t* message;
    } cases[] = {
        {{QStringLiteral("--plugin-info"), QStringLiteral("--about")}, u"geldarro: укажите одну команду"},
        {{QStringLiteral("--plugin-info"), QStringLiteral("extra")}, u"geldarro: лишний аргумент extra"},
        {{QStringLiteral("--bogus")}, u"geldarro: Неизвестный"},
        {{QStringLiteral("script")}, u"geldarro: использование: geldarro script ФАЙЛ.js"},
        {{example, QStringLiteral("--timeout"), QStringLiteral("5")},
            u"geldarro: --timeout относится к команде script"},
        {{example, QStringLiteral("--out-on-failure")}, u"geldarro: --out-on-failure относится к команде calculate"},
        {{example, QStringLiteral("--out"), QStringLiteral("x.geojson")}, u"относятся к команде calculate"},
        {{QStringLiteral("--screenshot"), QStringLiteral("x.png")},
            u"geldarro: --screenshot рисует окно с картой: укажите КАРТА.geojson"},
        {{example, QStringLiteral("--place"), QStringLiteral("10,20,300")},
            u"geldarro: --place ждёт X,Y,W,H в точках экрана, а не «10,20,300»"},
        {{example, QStringLiteral("--place"), QStringLiteral("10,20,0,200")},
            u"geldarro: --place ждёт X,Y,W,H в точках экрана, а не «10,20,0,200»"},
        {{QStringLiteral("--plugin-info"), QStringLiteral("--place"), QStringLiteral("10,20,300,200")},
            u"geldarro: --place относится к главному окну"},
        {{example, example}, u"geldarro: лишний аргумент"},
    };
    for (const auto& c : cases) {
        // All of these have to fail on a machine without a display too, so the arguments are
        // judged before a window is tried.
        const ProcessResult result = run(c.arguments);
        EXPECT_NE(result.exitCode, 0) << c.arguments.join(u' ').toStdString();
        // Looked for anywhere in the text, as several rows give only a part of the message. The
        // two bad places show that it repeats the value as typed: one has three numbers, the other
        // a width of zero.
        EXPECT_TRUE(result.err.contains(QString::fromUtf16(c.message))) << result.err.toStdString();
    }
}

// Several runs at once, each opening a map of its own: every map is in the
// last-maps list afterwards, whichever run ended last.
TEST(GeldarroWindowCommand, RunsAtOnceEachKeepTheirMapInTheLastMapsList)
{
    constexpr int runs = 6;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), dir.path());
    // All runs share this one configuration folder, which is what makes them compete for the list.
    // It starts out empty, so nothing but their maps can be in it.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    QStringList maps;
    std::vector<std::unique_ptr<QProcess>> processes;
    for (int i = 0; i < runs; ++i) {
        maps.append(dir.filePath(QStringLiteral("map%1.geojson").arg(i)));
        ASSERT_TRUE(copyExample(maps.last()));
        // A QProcess can't be copied or moved, hence the pointers. The reference holds only until
        // the next emplace_back, which may move the vector's elements.
        auto& process = processes.emplace_back(std::make_unique<QProcess>());
        process->setProcessEnvironment(environment);
        // The children's errors go straight to the test's own error stream, so they can be seen
        // without being collected here.
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Returns without waiting for the run, so the six overlap; the waiting is left to a second
        // loop.
        process->start(geldarro,
            {QStringLiteral("--module"), plugin, maps.last(), QStringLiteral("--screenshot"),
                dir.filePath(QStringLiteral("map%1.png").arg(i))});
    }
    for (const auto& process : processes) {
        ASSERT_TRUE(process->waitForFinished(120000));
        EXPECT_EQ(process->exitCode(), 0);
    }

    // Points this process's registry at the file the children wrote. The setting is static and
    // would reach later tests, so the default path is put back right after the list is read,
    // before anything is compared.
    Registry::useFileStore(dir.filePath(QStringLiteral("config/Brennovik/registry.json")));
    QStringList kept = RecentMaps::load();
    Registry::useFileStore(Registry::defaultFilePath());
    // The order in the list depends on which run ended last, so only the set can be compared. The
    // maps are already in sorted order because their numbers have one digit; with more than ten
    // runs, map10 would sort before map2 and the expected list would need sorting too.
    kept.sort();
    EXPECT_EQ(kept, maps);
}

} // namespace
