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

const QString geldarro = QStringLiteral(GELDARRO_EXECUTABLE);

using ProcessResult = ChildProcessResult;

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
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QImage image(picture);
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
    const QByteArray oldBytes = oldFile.readAll();
    oldFile.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), dir.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    // The registry is made while there is room, by the same command (--plugin-info
    // registers nothing of the host): the runs under the limit then have
    // nothing new to write into it.
    QTemporaryDir scratch;
    ASSERT_EQ(runChildProcess(geldarro,
                  {QStringLiteral("--module"), plugin, example, QStringLiteral("--screenshot"),
                      scratch.filePath(QStringLiteral("first.png"))},
                  environment, 120000)
                  .exitCode,
        0);
    const QString fresh = dir.filePath(QStringLiteral("new.png"));
    for (const QString& picture : {old, fresh}) {
        SCOPED_TRACE(picture.toStdString());
        const ProcessResult result = runChildProcess(QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("ulimit -f 4 && exec \"$0\" \"$@\""), geldarro,
                QStringLiteral("--module"), plugin, example, QStringLiteral("--screenshot"), picture},
            environment, 120000);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_FALSE(result.err.contains(QStringLiteral("not registered"))) << result.err.toStdString();
        EXPECT_TRUE(result.err.endsWith(
            QStringLiteral("geldarro: не удалось записать рисунок %1: превышен предельный размер файла\n")
                .arg(picture)))
            << result.err.toStdString();
    }
    ASSERT_TRUE(oldFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(oldFile.readAll(), oldBytes);
    EXPECT_FALSE(QFileInfo::exists(fresh));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList {QStringLiteral("old.png")});
}

TEST(GeldarroWindowCommand, OptionsOfOtherCommandsAndBadAreasAreRefused)
{
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("map.png"));
    const std::vector<QStringList> cases {
        {example, QStringLiteral("--xlsx"), dir.filePath(QStringLiteral("a.xlsx"))},
        {example, QStringLiteral("--area"), QStringLiteral("0,0,1,1")},
        {example, QStringLiteral("--area"), QStringLiteral("0,0,1"), QStringLiteral("--screenshot"), picture},
        {example, QStringLiteral("--at"), QStringLiteral("x"), QStringLiteral("--screenshot"), picture},
    };
    for (const QStringList& arguments : cases) {
        const ProcessResult result = run(arguments);
        EXPECT_EQ(result.exitCode, 1) << arguments.join(u' ').toStdString() << "\n" << result.err.toStdString();
        EXPECT_TRUE(result.err.contains(QStringLiteral("geldarro: "))) << result.err.toStdString();
    }
}

TEST(GeldarroWindowCommand, HelpNeedsNoScreen)
{
    const ProcessResult result = run({QStringLiteral("--help")});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    // Russian like the rest: the command line's own texts too.
    EXPECT_TRUE(result.out.contains(QStringLiteral("Использование:"))) << result.out.toStdString();
    EXPECT_TRUE(result.out.contains(QStringLiteral("Открыть карту в главном окне."))) << result.out.toStdString();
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
    };
    for (const auto& c : cases) {
        const ProcessResult result = run(c.arguments);
        EXPECT_NE(result.exitCode, 0) << c.arguments.join(u' ').toStdString();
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
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    QStringList maps;
    std::vector<std::unique_ptr<QProcess>> processes;
    for (int i = 0; i < runs; ++i) {
        maps.append(dir.filePath(QStringLiteral("map%1.geojson").arg(i)));
        ASSERT_TRUE(copyExample(maps.last()));
        auto& process = processes.emplace_back(std::make_unique<QProcess>());
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(geldarro,
            {QStringLiteral("--module"), plugin, maps.last(), QStringLiteral("--screenshot"),
                dir.filePath(QStringLiteral("map%1.png").arg(i))});
    }
    for (const auto& process : processes) {
        ASSERT_TRUE(process->waitForFinished(120000));
        EXPECT_EQ(process->exitCode(), 0);
    }

    Registry::useFileStore(dir.filePath(QStringLiteral("config/Brennovik/registry.json")));
    QStringList kept = RecentMaps::load();
    Registry::useFileStore(Registry::defaultFilePath());
    kept.sort();
    EXPECT_EQ(kept, maps);
}

} // namespace
