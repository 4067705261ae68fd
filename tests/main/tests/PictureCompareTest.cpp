/*
 * Checks what becomes of a run's output folder, which shows only after that run has ended. The
 * executable therefore starts itself again with a filter that picks one disabled test. That test
 * prints the path of its picture, and runAtOnce collects the path, the exit code and the error
 * output for the checks.
 */
#include "tests/main/PictureCompare.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>

namespace {

// The runs the tests below start: each writes a picture into its output
// folder and says where.
void writeAPicture()
{
    const QString path = outputPath(QStringLiteral("picture.png"));
    // A failure leaves this function before the path is printed, so the parent finds an empty
    // picture.
    ASSERT_TRUE(whiteImage(QSize(8, 8)).save(path));
    // runAtOnce looks for this very wording, so the two must change together.
    std::printf("picture: %s\n", qPrintable(path));
    std::fflush(stdout);
}

// The DISABLED_ prefix keeps this test out of ordinary runs; only the children, which pass the
// flag for it, run it.
TEST(PictureCompareRun, DISABLED_WritesAPicture)
{
    writeAPicture();
}

TEST(PictureCompareRun, DISABLED_WritesAPictureAndFails)
{
    writeAPicture();
    ADD_FAILURE() << "as asked";
}

struct ChildRun
{
    int exitCode = -1;
    QString picture;
    QString err;
};

// Starts this executable once for each test named, all at once, and waits for them.
template<std::size_t N> std::array<ChildRun, N> runAtOnce(const std::array<const char*, N>& tests)
{
    std::array<QProcess, N> processes;
    // All children are started before the first is waited for, so that their runs can overlap.
    for (std::size_t i = 0; i < N; ++i) {
        processes[i].start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--gtest_also_run_disabled_tests"),
                QStringLiteral("--gtest_filter=PictureCompareRun.") + QLatin1String(tests[i])});
    }
    std::array<ChildRun, N> runs;
    for (std::size_t i = 0; i < N; ++i) {
        EXPECT_TRUE(processes[i].waitForFinished(60000)) << tests[i];
        // An exit code means something only after a normal exit, so a crash is told apart as -1.
        runs[i].exitCode = processes[i].exitStatus() == QProcess::NormalExit ? processes[i].exitCode() : -1;
        const QString out = QString::fromUtf8(processes[i].readAllStandardOutput());
        // The dot does not match a line break, so the capture ends with the line; without a match
        // it is empty.
        runs[i].picture = QRegularExpression(QStringLiteral("picture: (.*)\n")).match(out).captured(1);
        runs[i].err = QString::fromUtf8(processes[i].readAllStandardError());
    }
    return runs;
}

TEST(PictureCompare, TwoRunsAtOnceWriteIntoFoldersOfTheirOwnWhichGoWhenTheyPass)
{
    const auto runs = runAtOnce<2>({"DISABLED_WritesAPicture", "DISABLED_WritesAPicture"});
    const QString outputs = QStringLiteral(TEST_OUTPUT_DIR);
    for (const ChildRun& run : runs) {
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        ASSERT_FALSE(run.picture.isEmpty());
        const QFileInfo picture(run.picture);
        EXPECT_EQ(picture.fileName().toStdString(), "picture.png");
        // The picture lies in outputs/run-XXXXXX, so its folder's parent has to be the output
        // folder.
        EXPECT_EQ(QFileInfo(picture.path()).path().toStdString(), outputs.toStdString());
        EXPECT_TRUE(QFileInfo(picture.path()).fileName().startsWith(QStringLiteral("run-")))
            << run.picture.toStdString();
        EXPECT_FALSE(QFileInfo::exists(picture.path())) << "a run that passed leaves nothing behind";
    }
    EXPECT_NE(runs[0].picture.toStdString(), runs[1].picture.toStdString());
    // Calling outputPath here makes this process's own folder, a third one beside those of the
    // children.
    EXPECT_NE(runs[0].picture.toStdString(), outputPath(QStringLiteral("picture.png")).toStdString());
}

TEST(PictureCompare, AFailedRunKeepsItsFolderAndSaysWhere)
{
    const auto runs = runAtOnce<1>({"DISABLED_WritesAPictureAndFails"});
    const ChildRun& run = runs[0];
    EXPECT_EQ(run.exitCode, 1);
    // Has to end the test on an empty path: the folder derived from it would stand for the current
    // directory, and the last line deletes that folder with all it holds.
    ASSERT_FALSE(run.picture.isEmpty());
    const QString folder = QFileInfo(run.picture).path();
    EXPECT_TRUE(QFileInfo::exists(run.picture));
    EXPECT_TRUE(run.err.contains(QStringLiteral("the outputs of this run are kept in ") + folder))
        << run.err.toStdString();
    // The failed child has kept its folder on purpose, so this test removes it.
    QDir(folder).removeRecursively();
}

} // namespace
