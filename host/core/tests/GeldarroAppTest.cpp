// The executable as a user runs it: a copy of it in a folder of the test's
// own, so that what lies beside it is the test's choice.

#include "tests/main/ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "HostTestFiles.h"
#include "tests/main/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

using ProcessResult = ChildProcessResult;

// Holds a temporary folder with a copy of the executable and runs that copy. Nothing else is put
// beside it until a test does so, which lets a test choose between no module, a whole one and one
// that lacks an export.
class GeldarroAppTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_executable = m_dir.filePath(QStringLiteral("geldarro"));
        // A failed ASSERT in SetUp keeps the test body from running, so no test starts without its
        // copy.
        ASSERT_TRUE(QFile::copy(geldarro, m_executable));
        // Qt insists on a runtime folder only its user may enter.
        ASSERT_TRUE(QDir(m_dir.path())
                        .mkdir(QStringLiteral("runtime"),
                            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }

    void putBeside(const QString& module) const
    {
        // Whatever module is given, it is copied under the name the executable looks for.
        // QFile::copy does not overwrite, so this works once a test. A failed ASSERT leaves only
        // this helper, and the test itself goes on.
        ASSERT_TRUE(QFile::copy(module, m_dir.filePath(QStringLiteral("Torrevane.plg"))));
    }

    // Runs the copy with no file allowed to grow beyond zero bytes, as a full disk would.
    ProcessResult runWithoutRoom(const QStringList& arguments, const QStringList& extraEnvironment) const
    {
        return run(arguments, extraEnvironment, /*withoutRoom=*/true);
    }

    ProcessResult run(
        const QStringList& arguments, const QStringList& extraEnvironment = {}, bool withoutRoom = false) const
    {
        // The environment starts from that of the test process; the lines below replace what the
        // run depends on.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The copy finds the host's shared libraries where the build left them.
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"), QFileInfo(geldarro).absolutePath());
        // The offscreen platform lets the program start on a machine with no display.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("runtime")));
        // The test's own variables go in last, so they win over those set above; one test replaces
        // LD_LIBRARY_PATH this way.
        for (const QString& variable : extraEnvironment) {
            // The text is cut at its first equals sign only: "A=b=c" sets A to "b=c".
            environment.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
        }
        if (withoutRoom) {
            // With -c the shell takes the next argument as $0, here the executable, and the rest
            // as "$@", so arguments with spaces stay whole. The limit set by ulimit passes on
            // through exec, which puts the program in the shell's place, so the exit code is the
            // program's own.
            return runChildProcess(QStringLiteral("/bin/sh"),
                QStringList {QStringLiteral("-c"), QStringLiteral("ulimit -f 0 && exec \"$0\" \"$@\""), m_executable}
                    + arguments,
                environment, 60000);
        }
        return runChildProcess(m_executable, arguments, environment, 60000);
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }

    QString besideExecutable() const { return m_dir.filePath(QStringLiteral("Torrevane.plg")); }

private:
    QTemporaryDir m_dir;
    QString m_executable;
};

} // namespace

TEST_F(GeldarroAppTest, PluginInfoWithoutModuleFailsWithItsPath)
{
    // Nothing was put beside the copy, so the lookup of the module must fail and name the full
    // path tried.
    const ProcessResult result = run({QStringLiteral("--plugin-info")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, QString());
    EXPECT_EQ(result.err, QStringLiteral("geldarro: Модуль расширения %1 не найден\n").arg(besideExecutable()));
}

TEST_F(GeldarroAppTest, PluginInfoPrintsTheSevenOutputsOfTheModuleBesideIt)
{
    putBeside(fakePlugin);
    const ProcessResult result = run({QStringLiteral("--plugin-info")});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    // The first of the seven lines is empty, hence the leading line break.
    EXPECT_EQ(result.out,
        QStringLiteral("\nFakePlugin\nПроверочный модуль\n(c) Geldarro tests\nBrennovik.Geldarro.Editing\n438\n3\n"));
}

TEST_F(GeldarroAppTest, ModuleLackingAnExportFailsNamingIt)
{
    // The module is found this time, so the message must name the absent function as well as the
    // module's path.
    putBeside(fakePluginNoAbout);
    const ProcessResult result = run({QStringLiteral("--plugin-info")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err,
        QStringLiteral("geldarro: В модуле расширения %1 нет функции BrennovikPluginAbout\n").arg(besideExecutable()));
}

TEST_F(GeldarroAppTest, AboutStartsShowsAndEndsThePlugin)
{
    // With --module the plug-in is loaded from where it was built, and none is needed beside the
    // copy.
    const ProcessResult result = run({QStringLiteral("--about"), QStringLiteral("--module"), fakePlugin});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(result.err, QString());
}

TEST_F(GeldarroAppTest, TheProgramIsLoadedFromBesideTheExecutable)
{
    // A folder of no libraries stands first in the search path: the copy
    // finds its program beside itself, or fails saying what it missed.
    const QString noLibraries = path(QStringLiteral("runtime"));
    const QStringList arguments {QStringLiteral("--about"), QStringLiteral("--module"), fakePlugin};
    const QStringList environment {QStringLiteral("LD_LIBRARY_PATH=") + noLibraries};

    const ProcessResult missing = run(arguments, environment);
    EXPECT_EQ(missing.exitCode, 1);
    // Only the start of the message and the library's name are compared, which leaves the wording
    // between them open.
    EXPECT_TRUE(missing.err.startsWith(QStringLiteral("geldarro: не удаётся загрузить программу: ")))
        << missing.err.toStdString();
    EXPECT_TRUE(missing.err.contains(QStringLiteral("libgeldarro_app.so"))) << missing.err.toStdString();

    // Arguments and environment stay the same for the second run. The library now beside the
    // executable is the one difference, so it alone explains the success.
    ASSERT_TRUE(
        QFile::copy(besideHost(QStringLiteral("libgeldarro_app.so")), path(QStringLiteral("libgeldarro_app.so"))));
    const ProcessResult found = run(arguments, environment);
    EXPECT_EQ(found.exitCode, 0) << found.err.toStdString();
    EXPECT_EQ(found.err, QString());
}

TEST_F(GeldarroAppTest, InitFailureFailsNamingTheExport)
{
    // The variable reaches the plug-in through the environment of the program that loads it, and
    // makes its initialisation fail.
    const ProcessResult result = run({QStringLiteral("--about"), QStringLiteral("--module"), fakePlugin},
        {QStringLiteral("FAKE_PLUGIN_FAIL_INIT=1")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, QStringLiteral("geldarro: BrennovikPluginInit завершилась неудачей\n"));
}

TEST_F(GeldarroAppTest, NoCommandOpensTheWindowRatherThanTheUsage)
{
    // The copy stands without its plug-in: the window it goes on to open
    // needs the module, and says so instead of the usage.
    const ProcessResult result = run({});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_FALSE(result.err.contains(QStringLiteral("--plugin-info"))) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains(path(QStringLiteral("Torrevane.plg")))) << result.err.toStdString();
}

TEST_F(GeldarroAppTest, UnknownOptionFails)
{
    const ProcessResult result = run({QStringLiteral("--bogus")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, QStringLiteral("geldarro: Неизвестный параметр «bogus».\n"));
}

TEST_F(GeldarroAppTest, FailuresAtStartEndWithTheirMessageNotAnAbort)
{
    // A plain file stands where the home folder should be.
    QFile file(path(QStringLiteral("home")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The empty file is enough: a folder cannot be made beneath a plain file, so the settings path
    // under it fails at that part.
    file.close();
    const QString config = path(QStringLiteral("config"));
    // Each case gives its name for the trace, the variables to add, whether files may grow, and
    // the message expected after the program's name.
    const struct
    {
        const char* name;
        QStringList environment;
        bool withoutRoom;
        QString message;
    } cases[] = {
        {"NoHomeFolder",
            {QStringLiteral("HOME=") + path(QStringLiteral("home")),
                QStringLiteral("XDG_CONFIG_HOME=") + path(QStringLiteral("home/.config"))},
            false,
            QStringLiteral("Не удалось создать папку реестра %1/.config/Brennovik: часть пути не является папкой")
                .arg(path(QStringLiteral("home")))},
        {"FullDisk", {QStringLiteral("XDG_CONFIG_HOME=") + config}, true,
            // The lock file holds nothing; the registry itself finds no room.
            QStringLiteral(
                "Не удалось сохранить реестр в файл %1/Brennovik/registry.json: превышен предельный размер файла")
                .arg(config)},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const QStringList arguments {QStringLiteral("--about"), QStringLiteral("--module"), fakePlugin};
        const ProcessResult result
            = row.withoutRoom ? runWithoutRoom(arguments, row.environment) : run(arguments, row.environment);
        EXPECT_EQ(result.exitCode, 1);
        // The end of the error output is compared, so other lines may come before the message, but
        // nothing may follow it.
        EXPECT_TRUE(result.err.endsWith(QStringLiteral("geldarro: ") + row.message + u'\n'))
            << result.err.toStdString();
    }
}
