#include "sx/base/FileClients.h"

#include "sx/base/Depots.h"
#include "sx/base/FileUtils.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A text document that saves its bytes.
class TextDocument : public TFileClientDocument, public IFileClientObject
{
public:
    QByteArray Text;
    QString Name;
    bool Modified = false;

    void Save() override { SaveToFile(Name); }
    void SaveAs(const QString& fileName) override
    {
        Name = fileName;
        Save();
    }
    void SaveToFile(const QString& fileName) override
    {
        QFile file(fileName);
        if (!file.open(QIODevice::WriteOnly)) {
            throw Exception(QStringLiteral("cannot write"));
        }
        file.write(Text);
    }
    void SaveToStream(QIODevice& stream) override { stream.write(Text); }
    int GetKindCode() override { return 1; }
    QString GetFileName() override { return Name; }
    bool GetModified() override { return Modified; }
    void SetModified(bool value) override { Modified = value; }
};

class TextCreator : public TFileClientCreator
{
public:
    std::unique_ptr<TFileClientDocument> CreateFromFile(const QString& fileName, const QString&) const override
    {
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly)) {
            return nullptr;
        }
        auto doc = std::make_unique<TextDocument>();
        doc->Text = file.readAll();
        doc->Name = fileName;
        return doc;
    }
    std::unique_ptr<TFileClientDocument> CreateFromStream(QIODevice& stream, const QString&) const override
    {
        auto doc = std::make_unique<TextDocument>();
        doc->Text = stream.readAll();
        return doc;
    }
    std::unique_ptr<TFileClientDocument> CreateNewFile(const QString& fileName, int) const override
    {
        auto doc = std::make_unique<TextDocument>();
        doc->Name = fileName;
        return doc;
    }
    std::unique_ptr<TFileClientDocument> CreateNewInMemory(int) const override
    {
        return std::make_unique<TextDocument>();
    }
    std::unique_ptr<TFileClientDocument> CreateCopy(TFileClientDocument& document, const QString&) const override
    {
        auto doc = std::make_unique<TextDocument>();
        doc->Text = dynamic_cast<TextDocument&>(document).Text;
        return doc;
    }
};

const TextCreator kCreator;

TextDocument& textOf(TFileClient* client)
{
    return dynamic_cast<TextDocument&>(*client->Document);
}

class FileClients : public testing::Test
{
protected:
    void SetUp() override
    {
        FreeFileManager();
        FileManager().OnMessage = [this](TMsgDlgType, const QString& text, TMsgDlgButtons) {
            m_messages << text;
            return m_answer;
        };
    }
    void TearDown() override
    {
        for (TFileClient* client : QList<TFileClient*>(FileManager().Clients())) {
            while (client->RefCount > 1) {
                client->Release(true);
            }
            client->Release(true);
        }
        FreeFileManager();
    }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString write(const QString& name, const QByteArray& content) const
    {
        QFile file(path(name));
        file.open(QIODevice::WriteOnly);
        file.write(content);
        return path(name);
    }
    bool localDisk() const { return IsLocalFixedPath(m_dir.path()); }

    QTemporaryDir m_dir;
    QStringList m_messages;
    int m_answer = mrNo;
};

// A second process that takes the lock and waits until it is killed.
pid_t holdInChild(const QString& fileName)
{
    int ready[2];
    if (::pipe(ready) != 0) {
        return -1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        try {
            auto lock = TFileManager::LockFile(fileName);
            char ok = lock ? 1 : 0;
            ::write(ready[1], &ok, 1);
            ::pause();
        } catch (...) {
            char failed = 0;
            ::write(ready[1], &failed, 1);
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    char ok = 0;
    const bool got = ::read(ready[0], &ok, 1) == 1 && ok == 1;
    ::close(ready[0]);
    if (!got) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return -1;
    }
    return child;
}

QString lockError(const QString& fileName)
{
    try {
        auto lock = TFileManager::LockFile(fileName);
        return lock ? QStringLiteral("locked") : QStringLiteral("nothing to lock");
    } catch (const EFileLockError& e) {
        return e.message();
    }
}

} // namespace

TEST(LockCompanion, NamesAndText)
{
    EXPECT_EQ(LockCompanionName(QStringLiteral("/d/net.map")), QStringLiteral("/d/net.$map"));
    EXPECT_EQ(LockCompanionName(QStringLiteral("/d/net.shpxml")), QStringLiteral("/d/net.$shpxml"));
    EXPECT_EQ(LockCompanionName(QStringLiteral("/d/net")), QStringLiteral("/d/net.$"));
    EXPECT_EQ(LockCompanionName(QStringLiteral("/d/net.")), QStringLiteral("/d/net.$"));
    EXPECT_TRUE(LockCompanionText().contains(QStringLiteral(" на компьютере ")));
    EXPECT_TRUE(LockCompanionText().endsWith(u'\r'));
}

TEST_F(FileClients, LockWritesAReadOnlyCompanionThatUnlockRemoves)
{
    const QString file = write(QStringLiteral("net.map"), "net");
    auto lock = TFileManager::LockFile(file);
    ASSERT_NE(lock, nullptr);
    const QString companion = LockCompanionName(file);
    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(companion).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0444u);
    QFile text(companion);
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    const QString expected = LockCompanionText();
    EXPECT_EQ(text.readAll(), QByteArray(reinterpret_cast<const char*>(expected.utf16()), expected.size() * 2));
    // This process is another holder too: a second lock is refused.
    EXPECT_TRUE(lockError(file).startsWith(QStringLiteral("Файл \"%1\" заблокировать невозможно, т.к. он занят "
                                                          "другим приложением\r(пользователем ")
                                               .arg(file)));
    TFileManager::UnlockFile(lock);
    EXPECT_EQ(lock, nullptr);
    EXPECT_FALSE(QFile::exists(companion));
    EXPECT_EQ(lockError(path(QStringLiteral("missing.map"))), QStringLiteral("nothing to lock"));
}

TEST_F(FileClients, ASecondProcessNamesTheHolderAndACrashedHolderBlocksNobody)
{
    const QString file = write(QStringLiteral("shared.map"), "shared");
    const pid_t holder = holdInChild(file);
    ASSERT_GT(holder, 0);
    EXPECT_EQ(lockError(file),
        QStringLiteral("Файл \"%1\" заблокировать невозможно, т.к. он занят другим приложением\r(пользователем %2)")
            .arg(file, LockCompanionText().trimmed()));
    QFile::remove(LockCompanionName(file));
    EXPECT_EQ(lockError(file),
        QStringLiteral("Файл \"%1\" заблокировать невозможно, т.к. он занят другим приложением").arg(file));
    // The holder dies without unlocking; its stale companion stays behind.
    write(QStringLiteral("shared.$map"), "stale");
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    auto lock = TFileManager::LockFile(file);
    EXPECT_NE(lock, nullptr);
    TFileManager::UnlockFile(lock);
}

TEST_F(FileClients, OneClientPerNameSharedByItsUsers)
{
    if (!localDisk()) {
        GTEST_SKIP() << "the test folder is on no local fixed disk, where clients lock";
    }
    const QString file = write(QStringLiteral("doc.txt"), "text");
    TFileClient* first = FileManager().OpenClient(file, ftText, QString(), false, &kCreator);
    TFileClient* second = FileManager().OpenClient(
        QDir::cleanPath(m_dir.path() + QStringLiteral("/./doc.txt")), ftText, QString(), false, &kCreator);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->RefCount, 2);
    EXPECT_NE(first->Lock, nullptr);
    EXPECT_EQ(textOf(first).Text, "text");
    ReleaseFileClient(second, false);
    EXPECT_EQ(second, nullptr);
    EXPECT_TRUE(QFile::exists(LockCompanionName(file)));
    first->Release(false);
    EXPECT_FALSE(QFile::exists(LockCompanionName(file)));
    EXPECT_TRUE(FileManager().Clients().isEmpty());
}

TEST_F(FileClients, AFailedSilentLoadKeepsAClientWithItsError)
{
    TFileClient* client
        = FileManager().OpenClient(path(QStringLiteral("gone.txt")), ftText, QString(), true, &kCreator);
    EXPECT_EQ(client->Document, nullptr);
    EXPECT_EQ(client->LastError, QStringLiteral("файл не найден"));
    EXPECT_THROW(
        FileManager().OpenClient(path(QStringLiteral("gone2.txt")), ftText, QString(), false, &kCreator), EInOutError);
    EXPECT_THROW(
        FileManager().OpenClient(path(QStringLiteral("x.txt")), ftText, QString(), false, nullptr), EFileManagerError);
}

// A client detached by Save As was once left out of the manager's list, so
// opening its file again locked out this very process.
TEST_F(FileClients, SaveAsDetachGivesARegisteredClientOfItsOwn)
{
    const QString file = write(QStringLiteral("base.txt"), "base");
    TFileClient* client = FileManager().OpenClient(file, ftText, QString(), false, &kCreator);
    FileManager().OpenClient(file, ftText, QString(), false, &kCreator);
    FileManager().OpenClient(file, ftText, QString(), false, &kCreator);
    ASSERT_EQ(client->RefCount, 3);
    const QString copyName = path(QStringLiteral("copy.txt"));
    TFileClient* copy = client->SaveAs(copyName, true);
    ASSERT_NE(copy, client);
    EXPECT_EQ(copy->RefCount, 1);
    EXPECT_EQ(client->RefCount, 2);
    EXPECT_EQ(client->FileName, file);
    EXPECT_EQ(copy->FileName, copyName);
    QFile saved(copyName);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), "base");
    EXPECT_EQ(FileManager().FindClient(copyName), copy);
    TFileClient* again = FileManager().OpenClient(copyName, ftText, QString(), false, &kCreator);
    EXPECT_EQ(again, copy);
    EXPECT_EQ(copy->RefCount, 2);
}

TEST_F(FileClients, SaveAsWithoutDetachMovesEveryUserAndSaveToMemoryLeavesTheFile)
{
    const QString file = write(QStringLiteral("move.txt"), "move");
    TFileClient* client = FileManager().OpenClient(file, ftText, QString(), false, &kCreator);
    const QString moved = path(QStringLiteral("moved.txt"));
    EXPECT_EQ(client->SaveAs(moved, false), client);
    EXPECT_EQ(client->Key, DepotNameKey(moved));
    EXPECT_EQ(FileManager().FindClient(file), nullptr);
    EXPECT_EQ(client->SaveToMemory(), client);
    EXPECT_TRUE(client->IsInMemory());
    EXPECT_EQ(client->Lock, nullptr);
    EXPECT_EQ(client->MemoryStream->data(), "move");
    EXPECT_FALSE(QFile::exists(LockCompanionName(moved)));
}

TEST_F(FileClients, AFileChangedOnDiskAsksToReloadAtTheNextLock)
{
    const QString file = write(QStringLiteral("watch.txt"), "old");
    TFileClient* client = FileManager().OpenClient(file, ftText, QString(), false, &kCreator);
    client->Unlock(true);
    ASSERT_NE(client->FileSize, 0);
    write(QStringLiteral("watch.txt"), "changed by someone else");
    m_answer = mrYes;
    client->LockFile();
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_TRUE(m_messages[0].startsWith(QStringLiteral("Файл \"%1\" был изменен другим пользователем.").arg(file)));
    EXPECT_EQ(textOf(client).Text, "changed by someone else");
}

TEST_F(FileClients, UnlockAsksToSaveAModifiedDocument)
{
    const QString file = write(QStringLiteral("ask.txt"), "v1");
    TFileClient* client = FileManager().OpenClient(file, ftText, QString(), false, &kCreator);
    if (!client->Lock) {
        client->LockFile();
    }
    textOf(client).Text = "v2";
    textOf(client).Modified = true;
    m_answer = mrYes;
    client->Unlock(false);
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_EQ(
        m_messages[0], QStringLiteral("Файл \"%1\" был изменен. Сохранить сделанные изменения на диск?").arg(file));
    QFile saved(file);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), "v2");
}

// A lock refused at the opening (a read-only place, another holder) once
// kept the question from being asked: the release dropped the change unsaid.
TEST_F(FileClients, AModifiedClientWithoutItsLockAsksAndTellsWhyItsSaveFailed)
{
    const QString file = write(QStringLiteral("held.txt"), "v1");
    const pid_t holder = holdInChild(file);
    ASSERT_GT(holder, 0);
    auto reap = qScopeGuard([holder] {
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
    });
    const QString lockReason = lockError(file);
    const struct
    {
        const char* name;
        // The save dialog raises with a reason, as one nobody answers does;
        // otherwise the user cancels it.
        bool dialogTellsWhy;
    } cases[] = {{"UserCancelsTheDialog", false}, {"NobodyAnswersTheDialog", true}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        m_messages.clear();
        if (row.dialogTellsWhy) {
            FileManager().OnSaveDialog
                = [](const TSaveDialogSettings&, QString&) -> bool { throw EAbort(QStringLiteral("окно закрыто")); };
        } else {
            FileManager().OnSaveDialog = [](const TSaveDialogSettings&, QString&) { return false; };
        }
        TFileClient* client = FileManager().OpenClient(file, ftText, QString(), false, &kCreator);
        ASSERT_EQ(client->Lock, nullptr);
        textOf(client).Text = "v2";
        textOf(client).Modified = true;
        m_answer = mrYes;
        try {
            client->Release(false);
            ADD_FAILURE() << "the release saved a file another process holds";
        } catch (const EFileLockError& e) {
            EXPECT_TRUE(row.dialogTellsWhy);
            EXPECT_EQ(e.message(), lockReason);
        } catch (const EAbort& e) {
            EXPECT_FALSE(row.dialogTellsWhy);
            EXPECT_EQ(e.message(), QString());
        }
        EXPECT_TRUE(FileManager().Clients().isEmpty());
        EXPECT_EQ(m_messages,
            QStringList({QStringLiteral("Файл \"%1\" был изменен. Сохранить сделанные изменения на диск?").arg(file),
                QStringLiteral("Невозможно сохранение данных в файл %1, т.к. этот файл заблокирован другим "
                               "пользователем от изменений. Выберите для сохранения другой файл.\r(%2)")
                    .arg(file, lockReason)}));
        QFile kept(file);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), "v1");
    }
}

TEST_F(FileClients, AMemoryClientIsReleasedWithoutAQuestion)
{
    TFileClient* client = FileManager().NewClient(QString(), ftText, QString(), 0, &kCreator);
    textOf(client).Modified = true;
    m_answer = mrYes;
    client->Release(false);
    EXPECT_EQ(m_messages, QStringList());
}

// A document that saves itself puts a new file in its old one's place; a lock
// left on the old one kept nobody from the new.
TEST_F(FileClients, RefreshingAfterTheDocumentsOwnSaveMovesTheLockToTheSavedFile)
{
    if (!localDisk()) {
        GTEST_SKIP() << "the test folder is on no local fixed disk, where clients lock";
    }
    const QString file = write(QStringLiteral("own.txt"), "v1");
    TFileClient* client = FileManager().OpenClient(file, ftText, QString(), false, &kCreator);
    ASSERT_NE(client->Lock, nullptr);
    const QString saved = write(QStringLiteral("own.txt.new"), "v2");
    ASSERT_EQ(::rename(QFile::encodeName(saved).constData(), QFile::encodeName(file).constData()), 0);
    EXPECT_EQ(lockError(file), QStringLiteral("locked")) << "the lock still holds the replaced file";
    FileManager().RefreshClientOf(client->Document.get());
    EXPECT_EQ(client->FileSize, 2);
    EXPECT_TRUE(lockError(file).startsWith(
        QStringLiteral("Файл \"%1\" заблокировать невозможно, т.к. он занят другим приложением").arg(file)));
    EXPECT_TRUE(QFile::exists(LockCompanionName(file)));
    EXPECT_EQ(m_messages, QStringList());
}

TEST_F(FileClients, NewClientSavesANewFileAndRefusesANameInUse)
{
    TFileClient* client = FileManager().NewClient(path(QStringLiteral("fresh.doc")), ftText, QString(), 0, &kCreator);
    EXPECT_EQ(client->FileName, path(QStringLiteral("fresh.txt")));
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("fresh.txt"))));
    EXPECT_NE(client->Lock, nullptr);
    EXPECT_THROW(
        FileManager().NewClient(path(QStringLiteral("fresh.txt")), ftText, QString(), 0, &kCreator), EFileManagerError);
    TFileClient* memory = FileManager().NewClient(QString(), ftText, QString(), 0, &kCreator);
    EXPECT_TRUE(memory->IsInMemory());
    EXPECT_TRUE(memory->IsOpen());
}

namespace {
class LayeredDocument : public TextDocument, public IShownInLayers
{
};
class LayeredCreator : public TextCreator
{
public:
    std::unique_ptr<TFileClientDocument> CreateFromFile(const QString& fileName, const QString&) const override
    {
        auto doc = std::make_unique<LayeredDocument>();
        doc->Name = fileName;
        return doc;
    }
};
const LayeredCreator kLayeredCreator;
} // namespace

TEST_F(FileClients, MessagesNameTheLayersShowingTheDocument)
{
    const QString file = write(QStringLiteral("layers.txt"), "l");
    TFileClient* client = FileManager().OpenClient(file, ftText, QString(), false, &kLayeredCreator);
    QList<TFileClientLayer> layers;
    SetFileClientLayersFunc([&](TFileClient*) { return layers; });
    EXPECT_EQ(client->GetLayersText(), QString());
    layers << TFileClientLayer {QStringLiteral("Трубы"), nullptr};
    EXPECT_EQ(client->GetLayersText(), QStringLiteral("(слой \"Трубы\") "));
    layers << TFileClientLayer {QStringLiteral("Узлы"), nullptr}
           << TFileClientLayer {QStringLiteral("Насосы"), nullptr};
    EXPECT_EQ(client->GetLayersText(), QStringLiteral("(слои \"Трубы\", \"Узлы\" и \"Насосы\") "));
    SetFileClientLayersFunc(nullptr);
}
