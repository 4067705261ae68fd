// A document two processes have open: the one that opened it while the other
// held it, the holder's own saves, and what each save may replace.

#include "sx/databases/DbDefs.h"
#include "sx/databases/DbDefsAuto.h"

#include "sx/base/FileClients.h"
#include "sx/base/FileManager.h"
#include "sx/base/PrpStrmsBin.h"
#include "sx/base/PrpStrmsOld.h"
#include "sx/base/PrpStrmsXML.h"
#include "sx/databases/ADODbs.h"

#include "platform/com/OleAuto.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dbdefsshared {

class DocumentList final : public TDatabaseInterfaces
{
public:
    void Changed() override { }
    void Login(const QString&, QString&, QString&, bool& handled) override { handled = true; }
    QList<TDatabaseInterface*> GetInterfaces() override { return {}; }
};

// One byte through a pipe, the one way two processes of a test wait for each
// other; false when the other end went away.
bool sendByte(int fd)
{
    const char byte = 1;
    return ::write(fd, &byte, 1) == 1;
}

bool receiveByte(int fd)
{
    char byte = 0;
    return ::read(fd, &byte, 1) == 1;
}

QString storedNotes(const QString& fileName)
{
    try {
        return TDatabaseInterface::CreateFromFile(fileName)->Notes();
    } catch (const Exception& e) {
        return QStringLiteral("(unreadable: %1)").arg(e.message());
    }
}

class SharedFile : public testing::Test
{
protected:
    void SetUp() override
    {
        InitializePrpStrmsOld();
        InitializePrpStrmsBin();
        InitializePrpStrmsXML();
        InitializeDbDefs();
        ASSERT_TRUE(m_dir.isValid());
        m_file = m_dir.filePath(QStringLiteral("net.gdi"));
        TDatabaseInterface document;
        document.SetName(QStringLiteral("Сеть"));
        document.SetNotes(QStringLiteral("исходный"));
        document.AddDatabase(TLinkedADODatabase::Class)->Name = QStringLiteral("БД");
        document.SaveToFile(m_file);
        m_previousMessage = FileManager().OnMessage;
    }
    void TearDown() override
    {
        m_list.CloseAll();
        FileManager().OnMessage = m_previousMessage;
        reap();
    }
    void reap()
    {
        if (m_child > 0) {
            ::kill(m_child, SIGKILL);
            ::waitpid(m_child, nullptr, 0);
            m_child = -1;
        }
    }
    // The holder in another process: opens the document (taking its lock),
    // waits for the word, saves it with the Notes "чужой" and closes it.
    // Answers once it holds the document.
    void holderSavesOnWord()
    {
        int held[2];
        int word[2];
        ASSERT_EQ(::pipe(held), 0);
        ASSERT_EQ(::pipe(word), 0);
        m_child = ::fork();
        ASSERT_GE(m_child, 0);
        if (m_child == 0) {
            ::close(held[0]);
            ::close(word[1]);
            int code = 0;
            try {
                DocumentList list;
                TDatabaseInterface* document = list.OpenInterface(m_file);
                code = FileManager().FindClientByObject(document)->Lock ? 0 : 2;
                if (code == 0 && sendByte(held[1]) && receiveByte(word[0])) {
                    document->SetNotes(QStringLiteral("чужой"));
                    document->Save();
                    list.CloseAll();
                }
            } catch (const Exception&) {
                code = 3;
            }
            ::_exit(code);
        }
        ::close(held[1]);
        ::close(word[0]);
        m_word = word[1];
        ASSERT_TRUE(receiveByte(held[0]));
        ::close(held[0]);
    }
    // Tells the holder to save and close, and waits until it did.
    void holderSaves()
    {
        ASSERT_TRUE(sendByte(m_word));
        ::close(m_word);
        int status = 0;
        ASSERT_EQ(::waitpid(m_child, &status, 0), m_child);
        m_child = -1;
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        ASSERT_EQ(storedNotes(m_file), QStringLiteral("чужой"));
    }
    // Answers the questions: Yes to saving, Reload to "Перезагрузить его?".
    void answer(bool reload)
    {
        FileManager().OnMessage = [this, reload](TMsgDlgType, const QString& text, TMsgDlgButtons) {
            m_messages << text;
            return text.endsWith(QStringLiteral("Перезагрузить его?")) && !reload ? mrNo : mrYes;
        };
    }
    qsizetype reloadQuestions() const
    {
        return std::count_if(m_messages.begin(), m_messages.end(), [this](const QString& text) {
            return text.startsWith(QStringLiteral("Файл \"%1\" был изменен другим пользователем.").arg(m_file))
                && text.endsWith(QStringLiteral("Перезагрузить его?"));
        });
    }

    QTemporaryDir m_dir;
    QString m_file;
    DocumentList m_list;
    QStringList m_messages;
    std::function<int(TMsgDlgType, const QString&, TMsgDlgButtons)> m_previousMessage;
    pid_t m_child = -1;
    int m_word = -1;
};

// How the document that was opened while another held it is saved.
enum class SavedBy { Closing, Save, SaveToFile, SaveAs, ScriptSave, ScriptSaveToFile };

struct ChangedRow
{
    const char* name;
    SavedBy by;
    bool reload;
};

class SaveAfterTheHoldersSave : public SharedFile, public testing::WithParamInterface<ChangedRow>
{
};

// The closing save asked, reloaded and freed the document the save held:
// the process died, the user's changes with it; reached from a script, the
// script's document went dead. The other saves replaced the holder's newer
// file without a question. Now every save asks; Yes makes the holder's file
// the document (the script's object shows it), writes nothing and says why;
// No saves over it.
TEST_P(SaveAfterTheHoldersSave, AsksAndWritesNothingOverTheReloadedFile)
{
    const ChangedRow& row = GetParam();
    holderSavesOnWord();
    TDatabaseInterface* document = m_list.OpenInterface(m_file);
    ASSERT_EQ(FileManager().FindClientByObject(document)->Lock, nullptr) << "the holder keeps others from locking";
    const ComPtr<IDispatch> twin = GetAutomationObject(*document);
    document->SetNotes(QStringLiteral("мой"));
    holderSaves();
    answer(row.reload);
    QString told;
    try {
        switch (row.by) {
        case SavedBy::Closing:
            m_list.CloseInterface(0);
            document = nullptr;
            break;
        case SavedBy::Save:
            document->Save();
            break;
        case SavedBy::SaveToFile:
            document->SaveToFile(m_file);
            break;
        case SavedBy::SaveAs:
            document->SaveAs(m_file);
            break;
        case SavedBy::ScriptSave:
            oleCall(twin.get(), QStringLiteral("Save"));
            break;
        case SavedBy::ScriptSaveToFile:
            oleCall(twin.get(), QStringLiteral("SaveToFile"), {OleVariant(m_file)});
            break;
        }
    } catch (const Exception& e) {
        told = e.message();
    }
    if (row.by == SavedBy::Closing) {
        document = nullptr;
    }
    EXPECT_EQ(reloadQuestions(), 1) << m_messages.join(u'\n').toStdString();
    if (row.reload) {
        EXPECT_TRUE(told.contains(QStringLiteral("Ошибка сохранения интерфейса БД в файл \"%1\": файл был изменен "
                                                 "другим пользователем и перезагружен, ваши изменения не сохранены")
                                      .arg(m_file)))
            << told.toStdString();
        EXPECT_EQ(storedNotes(m_file), QStringLiteral("чужой"));
    } else {
        EXPECT_EQ(told, QString());
        EXPECT_EQ(storedNotes(m_file), QStringLiteral("мой"));
    }
    if (document) {
        const QString shown = row.reload ? QStringLiteral("чужой") : QStringLiteral("мой");
        EXPECT_EQ(document->Notes(), shown);
        EXPECT_EQ(oleGet(twin.get(), QStringLiteral("Notes")).toString(), shown);
        EXPECT_EQ(document->DatabaseCount(), 1);
        EXPECT_EQ(document->Databases(0)->Interface(), document);
        EXPECT_FALSE(document->GetModified());
        EXPECT_EQ(m_list.Interfaces(0), document);
    }
}

INSTANTIATE_TEST_SUITE_P(DbDefs, SaveAfterTheHoldersSave,
    testing::Values(ChangedRow {"ClosingReloads", SavedBy::Closing, true},
        ChangedRow {"ClosingSavesOver", SavedBy::Closing, false}, ChangedRow {"SaveReloads", SavedBy::Save, true},
        ChangedRow {"SaveSavesOver", SavedBy::Save, false}, ChangedRow {"SaveToFileReloads", SavedBy::SaveToFile, true},
        ChangedRow {"SaveToFileSavesOver", SavedBy::SaveToFile, false},
        ChangedRow {"SaveAsReloads", SavedBy::SaveAs, true}, ChangedRow {"SaveAsSavesOver", SavedBy::SaveAs, false},
        ChangedRow {"ScriptSaveReloads", SavedBy::ScriptSave, true},
        ChangedRow {"ScriptSaveSavesOver", SavedBy::ScriptSave, false},
        ChangedRow {"ScriptSaveToFileReloads", SavedBy::ScriptSaveToFile, true},
        ChangedRow {"ScriptSaveToFileSavesOver", SavedBy::ScriptSaveToFile, false}),
    [](const auto& row) { return std::string(row.param.name); });

// A client saved under the name of another file that exists: the stamp it
// kept is of its old file, and that other file is no change of its own.
TEST_F(SharedFile, SavingUnderTheNameOfAnotherExistingFileAsksNothingAboutIt)
{
    const QString other = m_dir.filePath(QStringLiteral("other.gdi"));
    TDatabaseInterface older;
    older.SetNotes(QStringLiteral("другой файл"));
    older.SaveToFile(other);
    TDatabaseInterface* document = m_list.OpenInterface(m_file);
    document->SetNotes(QStringLiteral("мой"));
    answer(/*reload=*/true);
    TFileClient* client = FileManager().FindClientByObject(document);
    EXPECT_EQ(client->SaveAs(other, /*detach=*/false), client);
    EXPECT_EQ(m_messages, QStringList());
    EXPECT_EQ(storedNotes(other), QStringLiteral("мой"));
    EXPECT_EQ(client->FileName, other);
    ASSERT_NE(client->Lock, nullptr);
    EXPECT_TRUE(client->Lock->HoldsItsName());
}

// Whether the file the name leads to is locked by anyone, as a would-be
// holder or the check of a save sees it: a file found unlocked counts only
// when the name still leads to it after the look (a file the name has left
// is no longer anyone's to hold). True when the name leads nowhere.
bool nameIsLocked(const QByteArray& name)
{
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return true;
    }
    struct flock lock
    {
    };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = off_t(1) << 62;
    const bool locked = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    struct stat opened
    {
    };
    struct stat named
    {
    };
    const bool left = ::fstat(fd, &opened) == 0 && ::stat(name.constData(), &named) == 0
        && (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino);
    ::close(fd);
    return locked || left;
}

// The holder's save let its lock go, replaced the file and locked the new
// one: another process's save got in between a few times a run. Now the
// name is held through each save: another process looking at it sees it
// locked at every moment, and none of its saves gets through.
TEST_F(SharedFile, NoSaveOfAnotherProcessGetsThroughWhileTheHolderSavesAgainAndAgain)
{
    constexpr int holderSaves = 300;
    TDatabaseInterface* document = m_list.OpenInterface(m_file);
    ASSERT_NE(FileManager().FindClientByObject(document)->Lock, nullptr);
    int started[2];
    int stop[2];
    int counts[2];
    ASSERT_EQ(::pipe(started), 0);
    ASSERT_EQ(::pipe(stop), 0);
    ASSERT_EQ(::pipe(counts), 0);
    m_child = ::fork();
    ASSERT_GE(m_child, 0);
    if (m_child == 0) {
        ::close(started[0]);
        ::close(stop[1]);
        ::close(counts[0]);
        ::fcntl(stop[0], F_SETFL, O_NONBLOCK);
        const QByteArray name = QFile::encodeName(m_file);
        // Saves that got through, and looks that found the name unlocked.
        int tallies[2] = {0, 0};
        TDatabaseInterface intruder;
        intruder.SetNotes(QStringLiteral("чужой"));
        sendByte(started[1]);
        char byte = 0;
        for (int round = 0; ::read(stop[0], &byte, 1) < 0 && errno == EAGAIN; ++round) {
            // Looks are cheap and many; a save now and then between them.
            if (round % 64 != 0) {
                tallies[1] += nameIsLocked(name) ? 0 : 1;
                continue;
            }
            try {
                intruder.SaveToFile(m_file);
                ++tallies[0];
            } catch (const Exception&) {
                // Refused: the holder has it.
            }
        }
        const bool told = ::write(counts[1], tallies, sizeof tallies) == ssize_t(sizeof tallies);
        ::_exit(told ? 0 : 1);
    }
    ::close(started[1]);
    ::close(stop[0]);
    ::close(counts[1]);
    ASSERT_TRUE(receiveByte(started[0]));
    ::close(started[0]);
    for (int i = 0; i < holderSaves; ++i) {
        document->SetNotes(QStringLiteral("мой %1").arg(i));
        if (i % 2 == 0) {
            document->Save();
        } else {
            document->SaveToFile(m_file);
        }
    }
    sendByte(stop[1]);
    ::close(stop[1]);
    int tallies[2] = {-1, -1};
    EXPECT_EQ(::read(counts[0], tallies, sizeof tallies), ssize_t(sizeof tallies));
    ::close(counts[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(m_child, &status, 0), m_child);
    m_child = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(tallies[0], 0) << "saves of the other process that got through";
    EXPECT_EQ(tallies[1], 0) << "looks of the other process that found the name unlocked";
    EXPECT_EQ(storedNotes(m_file), QStringLiteral("мой %1").arg(holderSaves - 1));
    EXPECT_EQ(reloadQuestions(), 0);
    EXPECT_NE(FileManager().FindClientByObject(document)->Lock, nullptr);
    EXPECT_TRUE(FileManager().FindClientByObject(document)->Lock->HoldsItsName());
}

} // namespace dbdefsshared
