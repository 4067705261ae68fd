// A script of geldarro on a database-interface document that another process
// held when the script opened it, and then saved and closed: the script is
// told that its changes were not saved, and its document shows the other's.

#include "sx/databases/DbDefs.h"

#include "sx/base/FileClients.h"
#include "sx/base/FileManager.h"
#include "sx/base/PrpStrmsBin.h"
#include "sx/base/PrpStrmsOld.h"
#include "sx/base/PrpStrmsXML.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "HostTestFiles.h"

#include <gtest/gtest.h>

namespace {

class HolderList final : public TDatabaseInterfaces
{
public:
    void Changed() override { }
    void Login(const QString&, QString&, QString&, bool& handled) override { handled = true; }
    QList<TDatabaseInterface*> GetInterfaces() override { return {}; }
};

QString notesIn(const QString& fileName)
{
    try {
        return TDatabaseInterface::CreateFromFile(fileName)->Notes();
    } catch (const Exception& e) {
        return QStringLiteral("(unreadable: %1)").arg(e.message());
    }
}

struct ScriptRow
{
    const char* name;
    // What the script does once the holder saved, after opening the document
    // and changing its Notes.
    const char* then;
    // The lines it prints, "%1" standing for the document's file.
    const char* printed;
    // Whether its closing save tells on standard error why it did not
    // happen (the script itself ends as it ended).
    bool toldAtTheEnd;
};

class ScriptOnADocumentAnotherHeld : public testing::TestWithParam<ScriptRow>
{
};

// The closing save of such a document asked to reload it, reloaded, and the
// process died of the document freed under the save; a script's SaveToFile
// wrote the other's work over without a question.
TEST_P(ScriptOnADocumentAnotherHeld, IsToldItsChangesWereNotSavedAndShowsTheReloadedFile)
{
    const ScriptRow& row = GetParam();
    InitializePrpStrmsOld();
    InitializePrpStrmsBin();
    InitializePrpStrmsXML();
    InitializeDbDefs();
    QTemporaryDir home;
    QTemporaryDir work;
    const QDir folder(work.path());
    const QString file = folder.filePath(QStringLiteral("net.gdi"));
    {
        TDatabaseInterface document;
        document.SetNotes(QStringLiteral("исходный"));
        document.SaveToFile(file);
    }
    HolderList holder;
    TDatabaseInterface* held = holder.OpenInterface(file);
    ASSERT_NE(FileManager().FindClientByObject(held)->Lock, nullptr);

    QFile script(folder.filePath(QStringLiteral("edit.js")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("var list = createObject('Databases.TCDatabaseInterfaces');\n"
                 "var doc = list.OpenInterface('net.gdi');\n"
                 "doc.Notes = 'мой';\n"
                 "var signal = list.NewInterface();\n"
                 "signal.SaveToFile('opened.gdi');\n"
                 "for (;;) {\n"
                 "  try { signal.Open('saved.gdi'); break; } catch (e) {}\n"
                 "}\n");
    script.write(row.then);
    script.close();

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(work.path());
    process.start(
        geldarro, {QStringLiteral("script"), script.fileName(), QStringLiteral("--timeout"), QStringLiteral("60")});
    ASSERT_TRUE(process.waitForStarted(30000));
    // The script has the document open, unlocked: this process holds it.
    const QDeadlineTimer deadline(60000);
    while (!QFile::exists(folder.filePath(QStringLiteral("opened.gdi"))) && !deadline.hasExpired()
        && process.state() == QProcess::Running) {
        QThread::msleep(5);
    }
    ASSERT_TRUE(QFile::exists(folder.filePath(QStringLiteral("opened.gdi"))))
        << process.readAllStandardError().toStdString();
    held->SetNotes(QStringLiteral("чужой"));
    held->Save();
    holder.CloseAll();
    {
        TDatabaseInterface marker;
        marker.SaveToFile(folder.filePath(QStringLiteral("saved.gdi")));
    }
    ASSERT_TRUE(process.waitForFinished(90000));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "the script's process died: " << err.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << err.toStdString();
    const QString printed = QString::fromUtf8(row.printed);
    EXPECT_EQ(out.split(u'\n', Qt::SkipEmptyParts),
        (printed.contains(QStringLiteral("%1")) ? printed.arg(file) : printed).split(u'\n', Qt::SkipEmptyParts))
        << err.toStdString();
    if (row.toldAtTheEnd) {
        EXPECT_TRUE(err.contains(QStringLiteral("Ошибка сохранения интерфейса БД в файл \"%1\": файл был изменен "
                                                "другим пользователем и перезагружен, ваши изменения не сохранены")
                                     .arg(file)))
            << err.toStdString();
    }
    EXPECT_EQ(notesIn(file), QStringLiteral("чужой"));
}

INSTANTIATE_TEST_SUITE_P(Geldarro, ScriptOnADocumentAnotherHeld,
    testing::Values(
        ScriptRow {"SaveToFileIsTold",
            "try { doc.SaveToFile('net.gdi'); print('saved'); } catch (e) { print(e.message); }\n"
            "print(doc.Notes, doc.Modified);\n",
            "Ошибка сохранения интерфейса БД в файл \"%1\": файл был изменен другим пользователем и перезагружен, "
            "ваши изменения не сохранены\nчужой false",
            false},
        ScriptRow {"SaveIsTold",
            "try { doc.Save(); print('saved'); } catch (e) { print(e.message); }\n"
            "print(doc.Notes);\n",
            "Ошибка сохранения интерфейса БД в файл \"%1\": файл был изменен другим пользователем и перезагружен, "
            "ваши изменения не сохранены\nчужой",
            false},
        ScriptRow {"ClosingSaveAtTheEndIsTold", "print(doc.Notes);\n", "мой", true}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
