// Scripts reach figures through the classes the host registers for the figure library.

#include "host/core/FigureClasses.h"
#include "host/core/ScriptHost.h"
#include "platform/registry/Registry.h"
#include "tests/main/ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "HostTestFiles.h"

#include <gtest/gtest.h>

namespace {

// A script of a test stops after a minute, whatever goes wrong.
ScriptLimits minuteLimit()
{
    // Limits not set here keep the defaults of ScriptLimits.
    ScriptLimits limits;
    limits.timeoutSeconds = 60;
    return limits;
}

const QString moveFigureScript = QStringLiteral(EXAMPLES_DIR "/move-figure.js");

// What the example script prints, line by line. The test in this process and the one through the
// executable both compare with it, so a change to the script must be matched here once for both.
const QStringList moveFigurePrinted {
    QStringLiteral("Метка at 3 4 after: Перемещение точки"),
    QStringLiteral("Метка at 0 0 undone, figures: 1"),
};

// Runs scripts inside the test process: printed lines gather in m_printed, and a failure comes
// back as its message, so a test can check both what was printed before the failure and where it
// happened.
class FigureScriptTest : public ::testing::Test
{
protected:
    // The registry is held in memory, set before a script can run, so the tests do not depend on
    // settings stored on disk.
    void SetUp() override { Registry::useMemoryStore(); }

    QString run(const QString& text)
    {
        // The name matters: expected messages begin with this path and the number of the script
        // line that failed.
        const QString fileName = m_dir.filePath(QStringLiteral("figures.js"));
        QFile file(fileName);
        if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0) {
            ADD_FAILURE() << "cannot write " << fileName.toStdString();
        }
        // Closing flushes the text to disk before the script is opened again by its name.
        file.close();
        return runFile(fileName);
    }

    QString runFile(const QString& fileName)
    {
        // An empty string stands for success, so tests compare the result with QString(). An
        // exception of another type is not caught here and fails the test through the framework.
        try {
            RunScriptCommand(
                fileName, besideHost(QStringLiteral("Torrevane.plg")),
                [this](const QString& line) { m_printed.append(line); }, minuteLimit());
        } catch (const Exception& e) {
            return e.message();
        }
        return QString();
    }

    QTemporaryDir m_dir;
    QStringList m_printed;
};

TEST_F(FigureScriptTest, ScriptMovesAFigureThroughItsTwinAndUndoesTheMove)
{
    EXPECT_EQ(runFile(moveFigureScript), QString());
    EXPECT_EQ(m_printed, moveFigurePrinted);
}

TEST_F(FigureScriptTest, SavedStateIsAHandleOfTheTableNotAnAddress)
{
    EXPECT_EQ(run("var set = createObject('Figures.TCFigureSet');\n"
                  "var m = createObject('Figures.TCMarkerFigure').CreateLike(set);\n"
                  "set.Add(m);\n"
                  "m.MoveBy(1, 2);\n"
                  "var state = m.SaveState;\n"
                  "m.MoveBy(10, 10);\n"
                  "m.RestoreState(state);\n"
                  "print(m.Bounds.Left, m.Bounds.Top);\n"
                  "m.RestoreState(state);\n"),
        m_dir.filePath(QStringLiteral("figures.js:9: Вызов RestoreState невозможно выполнить")));
    EXPECT_EQ(m_printed, QStringList {QStringLiteral("1 2")});
}

TEST_F(FigureScriptTest, FiguresOfTheSetAreReachedByIndex)
{
    EXPECT_EQ(run("var set = createObject('Figures.TCFigureSet');\n"
                  "var proto = createObject('Figures.TCMarkerFigure');\n"
                  "set.Add(proto.CreateLike(set));\n"
                  "set.Add(proto.CreateLike(set));\n"
                  "set.Item(1).MoveAdjustPoint(0, 5, 6);\n"
                  "print(set.Count, set.Item(1).Index, set.Item(1).EndPointCount, set.Item(1).Bounds.Right);\n"
                  "set.ReadOnly = true;\n"
                  "set.Item(0).MoveBy(1, 1);\n"),
        m_dir.filePath(QStringLiteral("figures.js:8: Набор фигур не может быть изменён")));
    EXPECT_EQ(m_printed, QStringList {QStringLiteral("2 1 1 5")});
}

TEST_F(FigureScriptTest, AFigureDeletedAndAddedBackStaysInTheSetOnce)
{
    // The figure is added once after its deletion and once more while already there; the count
    // stays 1 and its index 0.
    EXPECT_EQ(run("var set = createObject('Figures.TCFigureSet');\n"
                  "var m = createObject('Figures.TCMarkerFigure').CreateLike(set);\n"
                  "set.Add(m);\n"
                  "m.Delete();\n"
                  "set.Add(m);\n"
                  "set.Add(m);\n"
                  "print(set.Count, m.Index);\n"),
        QString());
    EXPECT_EQ(m_printed, QStringList {QStringLiteral("1 0")});
}

// The same through the executable, as a user runs it.
TEST(FigureScriptCommand, GeldarroScriptMovesAFigureAndUndoesTheMove)
{
    // Home and settings folders lie in a temporary folder, so the run neither reads nor changes
    // those of the user running the tests.
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    const ChildProcessResult result = runChildProcess(QStringLiteral(GELDARRO_EXECUTABLE),
        {QStringLiteral("script"), moveFigureScript, QStringLiteral("--timeout"), QStringLiteral("60")}, environment,
        90000);
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    // Empty parts are skipped because the output's last line break would otherwise add an empty
    // string to the list.
    EXPECT_EQ(result.out.split(u'\n', Qt::SkipEmptyParts), moveFigurePrinted);
}

} // namespace
