// Scripts reach database-interface documents through the list the host
// registers: the example script over a real SQLite catalogue.

#include "tests/main/ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "HostTestFiles.h"

#include <gtest/gtest.h>

namespace {

// What the example has to print, line by line, over the catalogue made from pumps.sql. A change to
// the script, the data or the document's captions has to be followed here.
const QStringList browsePumpsPrinted {
    QStringLiteral("Насосы: Каталог - BDE-соединение"),
    QStringLiteral("Насосы: 2 records, Подключена"),
    QStringLiteral("1 Подкачивающий насос ПН-1 Qmax 0.04"),
    QStringLiteral("2 Сетевой насос СН-2 Qmax 0.15"),
    QStringLiteral("back at Сетевой насос СН-2"),
    QStringLiteral("caption: Наибольший расход width 80"),
    QStringLiteral("caption: Наибольший расход, м3/с width 120 field Qmax"),
};

// The folder the example runs in: the catalogue written from pumps.sql by
// sqlite3, as the build writes it, and the database interface beside it.
::testing::AssertionResult prepareExampleFolder(const QDir& folder)
{
    const QString sqlite = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (sqlite.isEmpty()) {
        return ::testing::AssertionFailure() << "no sqlite3 program";
    }
    QProcess process;
    // With -bail sqlite3 stops at the first SQL error and exits with a non-zero code, so a
    // half-written catalogue is caught by the check below.
    process.start(sqlite,
        {QStringLiteral("-bail"), folder.filePath(QStringLiteral("torrevane.sqlite")),
            QStringLiteral(".read ") + QStringLiteral(EXAMPLES_DIR "/pumps.sql")});
    // The wait, up to 60 seconds, also fails when the program never started, and the exit code is
    // then not looked at.
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        return ::testing::AssertionFailure() << "sqlite3: " << process.readAllStandardError().toStdString();
    }
    // QFile::copy doesn't overwrite an existing file, so the folder has to be a fresh one.
    if (!QFile::copy(QStringLiteral(EXAMPLES_DIR "/pumps.gdi"), folder.filePath(QStringLiteral("pumps.gdi")))) {
        return ::testing::AssertionFailure() << "cannot copy pumps.gdi";
    }
    return ::testing::AssertionSuccess();
}

TEST(DatabaseScriptCommand, GeldarroScriptWalksThePumpCatalogueAndEditsABrowserItem)
{
    QTemporaryDir home;
    QTemporaryDir work;
    ASSERT_TRUE(prepareExampleFolder(QDir(work.path())));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Qt's offscreen platform lets the program run where there is no display. HOME and the
    // configuration folder point into a temporary one, which keeps the run apart from the settings
    // of whoever starts the test.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    // Two limits: the script gets 60 seconds and the whole process 90000 ms, so a script that
    // hangs is ended by its own limit first. The process runs in the prepared folder, where the
    // document and the catalogue lie side by side.
    const ChildProcessResult result = runChildProcess(QStringLiteral(GELDARRO_EXECUTABLE),
        {QStringLiteral("script"), QStringLiteral(EXAMPLES_DIR "/browse-pumps.js"), QStringLiteral("--timeout"),
            QStringLiteral("60")},
        environment, 90000, work.path());
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    // Skipping empty parts drops the piece after the last line break, which would otherwise make
    // the list one entry longer.
    EXPECT_EQ(result.out.split(u'\n', Qt::SkipEmptyParts), browsePumpsPrinted);
    // Nothing was saved: the document on disk keeps its caption.
    QFile saved(QDir(work.path()).filePath(QStringLiteral("pumps.gdi")));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // The script's edit puts this unit into a caption, as the last expected line shows, so finding
    // it in the file would mean the edit had been written to disk.
    EXPECT_FALSE(QString::fromUtf8(saved.readAll()).contains(QStringLiteral("м3/с")));
}

TEST(DatabaseScriptCommand, ANewDocumentIsFoundInTheListByItsId)
{
    QTemporaryDir home;
    QTemporaryDir work;
    QFile script(QDir(work.path()).filePath(QStringLiteral("open.js")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("var list = createObject('Databases.TCDatabaseInterfaces');\n"
                 "print(list.Count);\n"
                 "var doc = list.NewInterface();\n"
                 "print(list.Count, doc.InMemory, doc.Interfaces.Count);\n"
                 "print(list.InterfaceById(doc.Id).Name);\n");
    // Closing writes out what is still buffered; the child process has to find the whole script.
    script.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    const ChildProcessResult result = runChildProcess(QStringLiteral(GELDARRO_EXECUTABLE),
        {QStringLiteral("script"), script.fileName(), QStringLiteral("--timeout"), QStringLiteral("60")}, environment,
        90000, work.path());
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    // print joins its arguments with spaces. The list starts empty, then holds the new document,
    // which is in memory and has one interface, and looking it up by its id gives its name.
    EXPECT_EQ(result.out.split(u'\n', Qt::SkipEmptyParts),
        (QStringList {QStringLiteral("0"), QStringLiteral("1 true 1"), QStringLiteral("Интерфейс")}));
}

} // namespace
