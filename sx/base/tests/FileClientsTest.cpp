/*
 * Exercises shared file clients: documents opened, locked, saved, moved and released through one
 * process-wide manager. A lock is a hold on the file plus a read-only companion file that names
 * the holder. Small text documents and creators supply the content, and the fixture's message
 * callback records the questions and answers them from a field. Child processes play the other
 * holders; they have to be killed and reaped before their lock counts as gone. Since the manager
 * and the layers function are global, the fixture frees the former around a test, and tests that
 * set the latter reset it.
 */
#include "sx/base/FileClients.h"

#include "platform/core/tests/ImmutableFlag.h"
#include "sx/base/tests/HeldLock.h"
#include "sx/base/tests/PlantedFixture.h"

#include "sx/base/Depots.h"
#include "sx/base/FileUtils.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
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
    // Saving the document does not clear this flag. The client has to do so after its save, which
    // the test of a replaced file checks.
    bool Modified = false;

    void Save() override { SaveToFile(Name); }
    void SaveAs(const QString& fileName) override
    {
        // Save writes to Name, so the new name has to be set first.
        Name = fileName;
        Save();
    }
    void SaveToFile(const QString& fileName) override
    {
        QFile file(fileName);
        // WriteOnly empties an existing file and rewrites it in place, so the name keeps leading
        // to the same file, unlike the saves by rename further down.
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

// The methods are const and keep no state, so one instance can serve any number of clients; the
// documents made are handed over to the caller.
class TextCreator : public TFileClientCreator
{
public:
    std::unique_ptr<TFileClientDocument> CreateFromFile(const QString& fileName, const QString&) const override
    {
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly)) {
            // A file that cannot be opened gives null instead of an exception.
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
        // A document read from a stream has no Name, so it cannot Save until SaveAs gives it one.
        doc->Text = stream.readAll();
        return doc;
    }
    std::unique_ptr<TFileClientDocument> CreateNewFile(const QString& fileName, int) const override
    {
        // This only names the document. The file on disk appears when the new client is saved.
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
        // A copy takes the text alone: its Name stays empty and Modified false. A document of
        // another class makes the cast throw.
        doc->Text = dynamic_cast<TextDocument&>(document).Text;
        return doc;
    }
};

// Clients are opened with this object's address, so it lives at namespace scope, longer than the
// clients of a test.
const TextCreator kCreator;

// Works only for a client whose document was loaded. A reload replaces the document, so call this
// again afterwards instead of keeping the reference.
TextDocument& textOf(TFileClient* client)
{
    return dynamic_cast<TextDocument&>(*client->Document);
}

class FileClients : public testing::Test
{
protected:
    void SetUp() override
    {
        // Frees the manager first, so that clients and callbacks of an earlier test are not
        // carried over.
        FreeFileManager();
        // The answer is read when the question comes, so a test may set m_answer after opening its
        // client. The callback points at the fixture, which is why TearDown frees the manager.
        FileManager().OnMessage = [this](TMsgDlgType, const QString& text, TMsgDlgButtons) {
            m_messages << text;
            return m_answer;
        };
    }
    void TearDown() override
    {
        // Walks a copy of the list, because releasing a client's last user takes it out of the
        // manager's own list.
        for (TFileClient* client : QList<TFileClient*>(FileManager().Clients())) {
            // With three users, two rounds bring the count to 1 and the release after the loop
            // ends the client. That one stands outside because RefCount must not be read once the
            // client is gone.
            while (client->RefCount > 1) {
                client->Release(true);
            }
            client->Release(true);
        }
        FreeFileManager();
    }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // Writing a name again replaces the content in place. The full path is returned so that a call
    // can stand as an argument.
    QString write(const QString& name, const QByteArray& content) const
    {
        QFile file(path(name));
        file.open(QIODevice::WriteOnly);
        file.write(content);
        return path(name);
    }
    // Clients lock by themselves only on a local fixed disk, so tests that expect a lock from the
    // opening ask this first. Tests that call TFileManager::LockFile directly do not need it.
    bool localDisk() const { return IsLocalFixedPath(m_dir.path()); }

    QTemporaryDir m_dir;
    QStringList m_messages;
    // The default declines, so an unexpected question neither saves nor reloads, yet still shows
    // up in m_messages.
    int m_answer = mrNo;
};

// Probes whether a file can be locked. A lock gained here goes with the local variable on return,
// so the probe leaves the file free; a null lock means that there was no file. Exceptions of other
// kinds pass through and fail the test.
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
    // The dollar sign goes in after the last dot and the extension is kept whole. A name without
    // an extension and one ending in a dot both give "net.$".
    EXPECT_EQ(LockCompanionName(QStringLiteral("/d/net.map")), QStringLiteral("/d/net.$map"));
    EXPECT_EQ(LockCompanionName(QStringLiteral("/d/net.shpxml")), QStringLiteral("/d/net.$shpxml"));
    EXPECT_EQ(LockCompanionName(QStringLiteral("/d/net")), QStringLiteral("/d/net.$"));
    EXPECT_EQ(LockCompanionName(QStringLiteral("/d/net.")), QStringLiteral("/d/net.$"));
    EXPECT_TRUE(LockCompanionText().contains(QStringLiteral(" на компьютере ")));
    // The closing carriage return is why the refusal texts below are built from the trimmed text.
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
    // Readable for everyone, so another user's program can read who holds the file, and writable
    // for nobody.
    EXPECT_EQ(info.st_mode & 0777, 0444u);
    QFile text(companion);
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    const QString expected = LockCompanionText();
    // The companion holds the raw UTF-16 units of the text, two bytes each: 20 characters make 40
    // bytes.
    EXPECT_EQ(text.readAll(), QByteArray(reinterpret_cast<const char*>(expected.utf16()), expected.size() * 2));
    // This process is another holder too: a second lock is refused.
    EXPECT_TRUE(lockError(file).startsWith(QStringLiteral("Файл \"%1\" заблокировать невозможно, т.к. он занят "
                                                          "другим приложением\r(пользователем ")
                                               .arg(file)));
    TFileManager::UnlockFile(lock);
    // UnlockFile also clears the caller's pointer, so a released lock cannot be used by mistake.
    EXPECT_EQ(lock, nullptr);
    EXPECT_FALSE(QFile::exists(companion));
    EXPECT_EQ(lockError(path(QStringLiteral("missing.map"))), QStringLiteral("nothing to lock"));
}

TEST_F(FileClients, ASecondProcessNamesTheHolderAndACrashedHolderBlocksNobody)
{
    const QString file = write(QStringLiteral("shared.map"), "shared");
    const QString companion = LockCompanionName(file);
    const pid_t holder = holdInChild(file);
    ASSERT_GT(holder, 0);
    // The child runs as the same user on the same computer, so the text in its companion equals
    // the one this process would write.
    EXPECT_EQ(lockError(file),
        QStringLiteral("Файл \"%1\" заблокировать невозможно, т.к. он занят другим приложением\r(пользователем %2)")
            .arg(file, LockCompanionText().trimmed()));
    // The holder dies without unlocking; its companion stays behind and is
    // replaced by the next holder's (held open here, so that it cannot come
    // back as the new one).
    const int left = ::open(QFile::encodeName(companion).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    ASSERT_GE(left, 0);
    const auto closeLeft = qScopeGuard([left] { ::close(left); });
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    // Reaping the child first makes sure it has ended and its hold with it. A companion left
    // behind is not a lock by itself, so this attempt succeeds.
    auto lock = TFileManager::LockFile(file);
    ASSERT_NE(lock, nullptr);
    struct stat old
    {
    };
    ASSERT_EQ(::fstat(left, &old), 0);
    // A link count of 0 means that the old companion's name was removed; rewriting the same file
    // in place would have left it at 1.
    EXPECT_EQ(old.st_nlink, 0u) << "the crashed holder's companion is gone";
    struct stat made
    {
    };
    ASSERT_EQ(::lstat(QFile::encodeName(companion).constData(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0444u);
    TFileManager::UnlockFile(lock);
    EXPECT_FALSE(QFileInfo::exists(companion));

    // A holder whose companion is gone is named by nothing.
    const pid_t second = holdInChild(file);
    ASSERT_GT(second, 0);
    // Deleting a file needs rights on its folder, not on the file, so the read-only mode does not
    // stop this. The child still holds the document itself.
    ASSERT_TRUE(QFile::remove(companion));
    // With no companion to read, the text ends without the bracketed user.
    EXPECT_EQ(lockError(file),
        QStringLiteral("Файл \"%1\" заблокировать невозможно, т.к. он занят другим приложением").arg(file));
    ::kill(second, SIGKILL);
    ::waitpid(second, nullptr, 0);
}

// The companion's mode is set on the file it made, whatever the mask of the
// process that locks.
TEST_F(FileClients, TheCompanionIsReadOnlyUnderAnyMask)
{
    const QString file = write(QStringLiteral("masked.map"), "masked");
    // This mask strips every permission bit from a newly created file, so 0444 can only come from
    // setting the mode afterwards. The mask belongs to the whole process and is put back before
    // the first check that could leave the test.
    const mode_t mask = ::umask(0777);
    auto lock = TFileManager::LockFile(file);
    ::umask(mask);
    ASSERT_NE(lock, nullptr);
    struct stat info
    {
    };
    ASSERT_EQ(::lstat(QFile::encodeName(LockCompanionName(file)).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0444u);
}

TEST_F(FileClients, OneClientPerNameSharedByItsUsers)
{
    if (!localDisk()) {
        GTEST_SKIP() << "the test folder is on no local fixed disk, where clients lock";
    }
    const QString file = write(QStringLiteral("doc.txt"), "text");
    TFileClient* first = FileManager().OpenClient(file, ftText, QString(), false, &kCreator);
    // cleanPath drops the "/./" before the call, so the second opening names the same file and has
    // to find the first client.
    TFileClient* second = FileManager().OpenClient(
        QDir::cleanPath(m_dir.path() + QStringLiteral("/./doc.txt")), ftText, QString(), false, &kCreator);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->RefCount, 2);
    EXPECT_NE(first->Lock, nullptr);
    EXPECT_EQ(textOf(first).Text, "text");
    // This takes the count from 2 to 1 and clears the caller's pointer. The companion stays until
    // the last user lets go.
    ReleaseFileClient(second, false);
    EXPECT_EQ(second, nullptr);
    EXPECT_TRUE(QFile::exists(LockCompanionName(file)));
    first->Release(false);
    EXPECT_FALSE(QFile::exists(LockCompanionName(file)));
    EXPECT_TRUE(FileManager().Clients().isEmpty());
}

TEST_F(FileClients, AFailedSilentLoadKeepsAClientWithItsError)
{
    // The fourth argument asks for a silent load: the failure stays in LastError and Document is
    // null. With false, the same failure is raised.
    TFileClient* client
        = FileManager().OpenClient(path(QStringLiteral("gone.txt")), ftText, QString(), true, &kCreator);
    EXPECT_EQ(client->Document, nullptr);
    EXPECT_EQ(client->LastError, QStringLiteral("файл не найден"));
    EXPECT_THROW(
        FileManager().OpenClient(path(QStringLiteral("gone2.txt")), ftText, QString(), false, &kCreator), EInOutError);
    // Opening without a creator is a mistake of the caller and has an exception type of its own,
    // unlike an absent file.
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
    // Detaching moves one user to the new client: of three users, two stay on base.txt and one
    // goes to copy.txt.
    TFileClient* copy = client->SaveAs(copyName, true);
    ASSERT_NE(copy, client);
    EXPECT_EQ(copy->RefCount, 1);
    EXPECT_EQ(client->RefCount, 2);
    EXPECT_EQ(client->FileName, file);
    EXPECT_EQ(copy->FileName, copyName);
    QFile saved(copyName);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), "base");
    // The copy has to be findable by its name, or the next opening would build a second client
    // that meets the first one's lock.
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
    // Without detaching, the client itself takes the new name and key, so its users follow and the
    // old name is free again.
    EXPECT_EQ(client->SaveAs(moved, false), client);
    EXPECT_EQ(client->Key, DepotNameKey(moved));
    EXPECT_EQ(FileManager().FindClient(file), nullptr);
    // Moving to memory gives up the lock and removes the companion, while the bytes go to
    // MemoryStream.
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
    // A later change is recognized against what the client remembers of the file, so a size has to
    // be on record.
    ASSERT_NE(client->FileSize, 0);
    // The file grows from 3 to 23 bytes, so its size gives the change away even when both writes
    // get the same time stamp.
    write(QStringLiteral("watch.txt"), "changed by someone else");
    m_answer = mrYes;
    client->LockFile();
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_TRUE(m_messages[0].startsWith(QStringLiteral("Файл \"%1\" был изменен другим пользователем.").arg(file)));
    // The document is fetched again through textOf because the reload has put a new one in its
    // place.
    EXPECT_EQ(textOf(client).Text, "changed by someone else");
}

TEST_F(FileClients, UnlockAsksToSaveAModifiedDocument)
{
    const QString file = write(QStringLiteral("ask.txt"), "v1");
    TFileClient* client = FileManager().OpenClient(file, ftText, QString(), false, &kCreator);
    // In a folder that is not on a local fixed disk the opening takes no lock, so it is asked for
    // here; Unlock needs one to give up.
    if (!client->Lock) {
        client->LockFile();
    }
    textOf(client).Text = "v2";
    textOf(client).Modified = true;
    m_answer = mrYes;
    // Passing false lets the client ask about the change. With Yes the document is saved before
    // the lock goes.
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
    // The probe fails against the child's hold and changes nothing, so this one text serves both
    // rows.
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
        // A new client is opened for each row, since the release below drops the previous one even
        // though it raises.
        TFileClient* client = FileManager().OpenClient(file, ftText, QString(), false, &kCreator);
        ASSERT_EQ(client->Lock, nullptr);
        textOf(client).Text = "v2";
        textOf(client).Modified = true;
        // Yes to saving leads to the refused lock, then to the message to choose another file,
        // then to the save dialog set above.
        m_answer = mrYes;
        try {
            client->Release(false);
            ADD_FAILURE() << "the release saved a file another process holds";
        } catch (const EFileLockError& e) {
            // When the dialog itself raises, the reason for the refused lock is what reaches the
            // caller. When the user cancels, an EAbort without text does, as there is nothing more
            // to tell.
            EXPECT_TRUE(row.dialogTellsWhy);
            EXPECT_EQ(e.message(), lockReason);
        } catch (const EAbort& e) {
            EXPECT_FALSE(row.dialogTellsWhy);
            EXPECT_EQ(e.message(), QString());
        }
        // The client is gone although its release raised, so a caller must not use the pointer
        // after either exception.
        EXPECT_TRUE(FileManager().Clients().isEmpty());
        EXPECT_EQ(m_messages,
            QStringList({QStringLiteral("Файл \"%1\" был изменен. Сохранить сделанные изменения на диск?").arg(file),
                QStringLiteral("Невозможно сохранение данных в файл %1, т.к. этот файл заблокирован другим "
                               "пользователем от изменений. Выберите для сохранения другой файл.\r(%2)")
                    .arg(file, lockReason)}));
        QFile kept(file);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        // The holder's file keeps its content whichever way the dialog ends.
        EXPECT_EQ(kept.readAll(), "v1");
    }
}

TEST_F(FileClients, AMemoryClientIsReleasedWithoutAQuestion)
{
    // An empty name makes a client in memory. It has no file to save to, so its change is dropped
    // unasked, even with Yes as the answer.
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
    // After the rename the name leads to a new file, while the client's lock still holds the old
    // one, which no longer has that name.
    ASSERT_EQ(::rename(QFile::encodeName(saved).constData(), QFile::encodeName(file).constData()), 0);
    // The probe can lock the name, which shows that the hold did not move along by itself. It lets
    // go again, so the refresh can take the lock.
    EXPECT_EQ(lockError(file), QStringLiteral("locked")) << "the lock still holds the replaced file";
    // The client is found by its document, locks the file now under the name and records its size,
    // the 2 bytes of "v2".
    FileManager().RefreshClientOf(client->Document.get());
    EXPECT_EQ(client->FileSize, 2);
    EXPECT_TRUE(lockError(file).startsWith(
        QStringLiteral("Файл \"%1\" заблокировать невозможно, т.к. он занят другим приложением").arg(file)));
    EXPECT_TRUE(QFile::exists(LockCompanionName(file)));
    // A save by the document itself must not be taken for a change by another user, so no question
    // is asked.
    EXPECT_EQ(m_messages, QStringList());
}

TEST_F(FileClients, NewClientSavesANewFileAndRefusesANameInUse)
{
    TFileClient* client = FileManager().NewClient(path(QStringLiteral("fresh.doc")), ftText, QString(), 0, &kCreator);
    // The ftText kind decides the extension: "fresh.doc" is created as "fresh.txt".
    EXPECT_EQ(client->FileName, path(QStringLiteral("fresh.txt")));
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("fresh.txt"))));
    EXPECT_NE(client->Lock, nullptr);
    // The name belongs to the client just made, so a second new document under it is refused.
    EXPECT_THROW(
        FileManager().NewClient(path(QStringLiteral("fresh.txt")), ftText, QString(), 0, &kCreator), EFileManagerError);
    TFileClient* memory = FileManager().NewClient(QString(), ftText, QString(), 0, &kCreator);
    EXPECT_TRUE(memory->IsInMemory());
    EXPECT_TRUE(memory->IsOpen());
}

namespace {
// It has no members of its own; the added base is its whole difference from TextDocument.
class LayeredDocument : public TextDocument, public IShownInLayers
{
};
class LayeredCreator : public TextCreator
{
public:
    std::unique_ptr<TFileClientDocument> CreateFromFile(const QString& fileName, const QString&) const override
    {
        // The text is not read, because the test looks at layer names and not at content.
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
    // The list is captured by reference and read at each call, so adding to it below changes the
    // next text.
    SetFileClientLayersFunc([&](TFileClient*) { return layers; });
    EXPECT_EQ(client->GetLayersText(), QString());
    layers << TFileClientLayer {QStringLiteral("Трубы"), nullptr};
    // The closing space lets the text be put into a sentence as it is; without layers it is empty
    // and leaves no gap.
    EXPECT_EQ(client->GetLayersText(), QStringLiteral("(слой \"Трубы\") "));
    layers << TFileClientLayer {QStringLiteral("Узлы"), nullptr}
           << TFileClientLayer {QStringLiteral("Насосы"), nullptr};
    // Several layers take the plural "слои", commas between the names and "и" before the last.
    EXPECT_EQ(client->GetLayersText(), QStringLiteral("(слои \"Трубы\", \"Узлы\" и \"Насосы\") "));
    // The function refers to the local list, so it is taken out before the list goes.
    SetFileClientLayersFunc(nullptr);
}

// ---------------------------------------------------------------------------
// What stands under the companion's name and is not the program's own

namespace {

enum class LockStep {
    Lock, // the lock is asked for
    Open, // the document is opened
    Close, // an opened document is closed after its companion was swapped
    SaveOnto, // another document is saved under the document's name
};

// The result becomes the end of a test name, so it has to consist of letters and digits.
const char* stepName(LockStep step)
{
    switch (step) {
    case LockStep::Lock:
        return "Lock";
    case LockStep::Open:
        return "Open";
    case LockStep::Close:
        return "Close";
    case LockStep::SaveOnto:
        return "SaveOnto";
    }
    return "";
}

// How the refusal names what stands in the companion's place.
QString inPlaceOfTheCompanion(Planted shape)
{
    // Both kinds of link share one wording, since the link itself is reported whether or not it
    // leads anywhere. A user's own file and a pipe are both called a foreign file.
    switch (shape) {
    case Planted::LinkToPrivateFile:
    case Planted::DanglingLink:
        return QStringLiteral("символьная ссылка");
    case Planted::Folder:
        return QStringLiteral("папка");
    case Planted::UsersOwnFile:
    case Planted::Pipe:
        return QStringLiteral("посторонний файл");
    }
    return QString();
}

QString contentOf(const QString& fileName)
{
    QFile file(fileName);
    // A file that cannot be read gives a marker text, so it does not pass for an empty one.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("(unreadable)");
}

class PlantedCompanion : public FileClients, public testing::WithParamInterface<std::tuple<PlantedRow, LockStep>>
{
};

} // namespace

// A companion once was cleared by name before it was made (chmod and unlink
// by name, following a link) and removed by name at closing: a link planted
// there gave any file it led to mode 0644, and a user's own file of that name
// was deleted. Now whatever stands there is left as it is, and the document
// counts as held by another, the refusal naming the companion.
TEST_P(PlantedCompanion, IsLeftAsItStandsAndTheDocumentCountsAsHeld)
{
    const auto& [row, step] = GetParam();
    const QString file = write(QStringLiteral("net.txt"), "net");
    const QString companion = LockCompanionName(file);
    // A folder apart from the document for what a planted entry leads to, such as the target of a
    // link.
    const QString aside = path(QStringLiteral("aside"));
    ASSERT_TRUE(QDir().mkpath(aside));
    const QString refusal
        = QStringLiteral("Файл \"%1\" заблокировать невозможно, т.к. он занят другим приложением\r(на месте файла "
                         "блокировки \"%2\" — %3)")
              .arg(file, companion, inPlaceOfTheCompanion(row.shape));
    // These two steps count on the client locking by itself. The other two ask for the lock in any
    // folder.
    if ((step == LockStep::Open || step == LockStep::Close) && !localDisk()) {
        GTEST_SKIP() << "the test folder is on no local fixed disk, where clients lock";
    }
    TFileClient* opened = nullptr;
    // For closing, the real lock has to come first. Its companion is then removed, which frees the
    // name for the planted entry.
    if (step == LockStep::Close) {
        opened = FileManager().OpenClient(file, ftText, QString(), false, &kCreator);
        ASSERT_NE(opened->Lock, nullptr);
        ASSERT_TRUE(QFile::remove(companion));
    }
    ASSERT_TRUE(plant(row.shape, companion, aside));
    // Described after planting and compared after the step, so a change made to the entry by any
    // of the four steps shows.
    const QString before = describeEntry(companion);
    switch (step) {
    case LockStep::Lock:
        EXPECT_EQ(lockError(file), refusal);
        break;
    case LockStep::Open: {
        TFileClient* client = FileManager().OpenClient(file, ftText, QString(), false, &kCreator);
        // A refused lock does not stop the opening: the document loads and the client goes on
        // without a lock.
        EXPECT_EQ(client->Lock, nullptr);
        client->Release(false);
        break;
    }
    case LockStep::Close:
        // The client still has its lock here, but what stands under the companion's name is not
        // what the lock made, so closing must leave it.
        opened->Release(false);
        break;
    case LockStep::SaveOnto: {
        TFileClient* source = FileManager().OpenClient(
            write(QStringLiteral("source.txt"), "source"), ftText, QString(), false, &kCreator);
        try {
            // The source has a lock of its own; the one that fails is on the target, and it has to
            // fail before the target is written.
            source->SaveAs(file, false);
            ADD_FAILURE() << "saved over a document whose companion is not the program's";
        } catch (const EFileLockError& e) {
            EXPECT_EQ(e.message(), refusal);
        }
        break;
    }
    }
    // These checks hold for the four steps alike: the entry is as planted, the document keeps its
    // content and the user is asked nothing.
    EXPECT_EQ(describeEntry(companion), before);
    EXPECT_EQ(contentOf(file), QStringLiteral("net"));
    EXPECT_EQ(m_messages, QStringList());
}

INSTANTIATE_TEST_SUITE_P(FileClients, PlantedCompanion,
    testing::Combine(testing::ValuesIn(kPlantedRows),
        testing::Values(LockStep::Lock, LockStep::Open, LockStep::Close, LockStep::SaveOnto)),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + stepName(std::get<1>(info.param)); });

// A companion another user left (their program crashed) is theirs to remove:
// it is left, and the refusal names it and the user it names.
TEST_F(FileClients, ACompanionAnotherUserLeftIsLeftAndNamed)
{
    const QString file = write(QStringLiteral("theirs.txt"), "theirs");
    const QString companion = LockCompanionName(file);
    const QString text = LockCompanionText();
    QFile left(companion);
    ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    // Written just as the program writes it, in UTF-16 units and with mode 0444 below, so only the
    // owner sets this file apart.
    left.write(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    left.close();
    const QByteArray name = QFile::encodeName(companion);
    // The mode is set before the file is given away, because afterwards an ordinary user could no
    // longer change it.
    ASSERT_EQ(::chmod(name.constData(), 0444), 0);
    if (::chown(name.constData(), 65534, 65534) != 0) {
        GTEST_SKIP() << "this user cannot give a file to another";
    }
    const QString before = describeEntry(companion);
    // The refusal differs from the one for a foreign file: it calls the entry a lock file left
    // behind and quotes the user from its text.
    EXPECT_EQ(lockError(file),
        QStringLiteral("Файл \"%1\" заблокировать невозможно, т.к. он занят другим приложением\r(на месте файла "
                       "блокировки \"%2\" — файл блокировки, оставленный пользователем %3)")
            .arg(file, companion, text.trimmed()));
    EXPECT_EQ(describeEntry(companion), before);
}

// A companion swapped while the lock holds is not the one the lock made:
// closing leaves it, even when it looks like the program's own.
TEST_F(FileClients, ClosingRemovesOnlyTheCompanionTheLockMade)
{
    const QString file = write(QStringLiteral("swapped.txt"), "swapped");
    const QString companion = LockCompanionName(file);
    auto lock = TFileManager::LockFile(file);
    ASSERT_NE(lock, nullptr);
    const QString made = contentOf(companion);
    // The rename takes the file the lock made along to the new name. The copy has the same content
    // under the companion's name but is a different file, so comparing content would not be enough
    // to know it.
    ASSERT_TRUE(QFile::rename(companion, path(QStringLiteral("moved"))));
    ASSERT_TRUE(QFile::copy(path(QStringLiteral("moved")), companion));
    const QString before = describeEntry(companion);
    TFileManager::UnlockFile(lock);
    EXPECT_EQ(describeEntry(companion), before);
    EXPECT_EQ(contentOf(companion), made);
}

// ---------------------------------------------------------------------------
// Saves onto files other documents hold

namespace {

// Returns the refusal's text so that it can be compared with that of a lock. Other exceptions pass
// through and fail the test.
QString saveAsError(TFileClient* client, const QString& fileName)
{
    try {
        client->SaveAs(fileName, false);
        return QStringLiteral("saved");
    } catch (const EFileLockError& e) {
        return e.message();
    }
}

} // namespace

// A save onto a file another process held was not refused: that process's
// closing save then replaced it.
TEST_F(FileClients, ASaveOntoAFileAnotherDocumentHoldsIsRefusedAsItsLockIs)
{
    const QString held = write(QStringLiteral("held.txt"), "held");
    TFileClient* client
        = FileManager().OpenClient(write(QStringLiteral("mine.txt"), "mine"), ftText, QString(), false, &kCreator);
    // The same text fits the three cases, since the child and this process run as one user on one
    // computer.
    const QString byThisProcess
        = QStringLiteral("Файл \"%1\" заблокировать невозможно, т.к. он занят другим приложением\r(пользователем %2)")
              .arg(held, LockCompanionText().trimmed());
    {
        SCOPED_TRACE("another process");
        const pid_t holder = holdInChild(held);
        ASSERT_GT(holder, 0);
        // The expected text comes from a lock attempt made while the child holds the file, so the
        // save has to be refused in just those words.
        const QString refusal = lockError(held);
        EXPECT_EQ(saveAsError(client, held), refusal);
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
    }
    TFileClient* other = FileManager().OpenClient(held, ftText, QString(), false, &kCreator);
    {
        SCOPED_TRACE("another client of this process, locked");
        if (!other->Lock) {
            other->LockFile();
        }
        EXPECT_EQ(saveAsError(client, held), byThisProcess);
    }
    {
        SCOPED_TRACE("another client of this process, not locked");
        // Without its lock the other client is still registered under the name, and that alone has
        // to be enough for the refusal.
        other->Unlock(true);
        EXPECT_EQ(saveAsError(client, held), byThisProcess);
    }
    // After three refusals the target is unchanged and the client still belongs to its own file,
    // not to the name it failed to take.
    EXPECT_EQ(contentOf(held), QStringLiteral("held"));
    EXPECT_EQ(client->FileName, path(QStringLiteral("mine.txt")));
}

// ---------------------------------------------------------------------------
// Files the system keeps from writing

namespace {

enum class Unwritable { ImmutableFile, ReadOnlyMount };

struct UnwritableRow
{
    const char* name;
    Unwritable why;
};

// The messages of closing a changed document that cannot be locked, saved
// on the question and where nobody answers the save dialog, and what the
// close raised.
QString closeChangedDocument(const QString& fileName)
{
    // Freed so that the callbacks below go to a fresh manager; a forked child would otherwise go
    // on with the one it inherited.
    FreeFileManager();
    QStringList told;
    FileManager().OnMessage = [&told](TMsgDlgType, const QString& text, TMsgDlgButtons) {
        told << text;
        // The constant is cast so that the lambda returns an int, as the fixture's callback does
        // with m_answer.
        return int(mrYes);
    };
    FileManager().OnSaveDialog
        = [](const TSaveDialogSettings&, QString&) -> bool { throw EAbort(QStringLiteral("окно закрыто")); };
    TFileClient* client = FileManager().OpenClient(fileName, ftText, QString(), false, &kCreator);
    textOf(client).Text = "v2";
    textOf(client).Modified = true;
    try {
        client->Release(false);
        // The last line tells how the close ended, either "closed" or "raised: " and the reason,
        // after the messages in the order they came.
        told << QStringLiteral("closed");
    } catch (const EFileLockError& e) {
        told << QStringLiteral("raised: ") + e.message();
    }
    // The message callback writes to the local list, so the manager is freed before the list goes.
    FreeFileManager();
    return told.join(u'\n');
}

// Runs closeChangedDocument in a child process that sees the folder mounted
// read-only; empty when the system does not let it.
QString closeOnAReadOnlyMount(const QString& folder, const QString& fileName)
{
    int out[2];
    if (::pipe(out) != 0) {
        return QString();
    }
    // The mounts are made in a child so that this process keeps its own view of the folder. The
    // child leaves through _exit, which skips the exit handlers and destructors it inherited from
    // the test program.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        const QByteArray dir = QFile::encodeName(folder);
        QByteArray result;
        // First comes a mount namespace of the child's own, then private propagation, so nothing
        // spreads back. The folder is bound onto itself to become a mount point, and a second call
        // makes that bind read-only, because the first one ignores the flag. If a step is refused,
        // the result stays empty.
        if (::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
            && ::mount(dir.constData(), dir.constData(), nullptr, MS_BIND, nullptr) == 0
            && ::mount(nullptr, dir.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0) {
            result = closeChangedDocument(fileName).toUtf8();
        }
        qsizetype written = 0;
        // A write to a pipe may take only part of the data, so it goes on from where the last one
        // stopped.
        while (written < result.size()) {
            const ssize_t n = ::write(out[1], result.constData() + written, size_t(result.size() - written));
            if (n <= 0) {
                break;
            }
            written += n;
        }
        ::_exit(0);
    }
    ::close(out[1]);
    QByteArray result;
    char buffer[4096];
    // Reading ends when the writing end is closed everywhere, which is why the parent closed its
    // copy first. The child is waited for only afterwards, as it could otherwise block on a full
    // pipe.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
        result.append(buffer, n);
    }
    ::close(out[0]);
    ::waitpid(child, nullptr, 0);
    return QString::fromUtf8(result);
}

class UnwritableDocument : public FileClients, public testing::WithParamInterface<UnwritableRow>
{
};

} // namespace

// An immutable file or a read-only disk was told first as "заблокирован другим
// пользователем", the true reason only in brackets after it.
TEST_P(UnwritableDocument, IsToldByTheSystemsReasonFirst)
{
    // A folder of its own, so that the read-only mount covers this file and not the whole
    // temporary folder.
    const QString folder = path(QStringLiteral("stuck"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = QDir(folder).filePath(QStringLiteral("stuck.txt"));
    QFile made(file);
    ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    made.write("v1");
    made.close();
    // The line break at the end matches the one that joins the collected messages, so the second
    // message can follow directly.
    const QString asked = QStringLiteral("Файл \"%1\" был изменен. Сохранить сделанные изменения на диск?\n").arg(file);
    QString told;
    QString expected;
    switch (GetParam().why) {
    case Unwritable::ImmutableFile: {
        if (!setImmutable(file, true)) {
            GTEST_SKIP() << "the system does not let this user make a file immutable";
        }
        // An immutable file cannot be deleted, so the flag has to come off before the temporary
        // folder is cleaned up, also when the test leaves early.
        const auto release = qScopeGuard([&file] { setImmutable(file, false); });
        told = closeChangedDocument(file);
        // The expected text is the question, the failure with the system's reason in brackets, and
        // the same reason as the exception's text.
        expected = asked
            + QStringLiteral("Невозможно сохранить данные в файл %1, из-за возникновения системной ошибки (нет права "
                             "записи). Выберите для сохранения данных другой файл.\nraised: нет права записи")
                  .arg(file);
        break;
    }
    case Unwritable::ReadOnlyMount:
        told = closeOnAReadOnlyMount(folder, file);
        if (told.isEmpty()) {
            GTEST_SKIP() << "the system does not let this user mount a folder read-only";
        }
        // Here the message speaks of the disk or folder that cannot be written, and so advises
        // another disk rather than just another file.
        expected = asked
            + QStringLiteral("Невозможно сохранить данные в файл\r%1, т.к. на указанный диск (возможно только в "
                             "каталог) запись запрещена. Выберите для сохранения данных файл на другом диске (или в "
                             "другом каталоге).\nraised: диск доступен только для чтения")
                  .arg(file);
        break;
    }
    EXPECT_EQ(told, expected);
    // Read by this process, for which the folder was not mounted read-only; the file still has its
    // first content.
    EXPECT_EQ(contentOf(file), QStringLiteral("v1"));
}

INSTANTIATE_TEST_SUITE_P(FileClients, UnwritableDocument,
    testing::Values(UnwritableRow {"ImmutableFile", Unwritable::ImmutableFile},
        UnwritableRow {"ReadOnlyMount", Unwritable::ReadOnlyMount}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A save of a document whose file another process replaced meanwhile

namespace {

enum class SaveBy { Save, ClosingRelease };

struct ChangedFileRow
{
    const char* name;
    SaveBy by;
    // The answer to "Перезагрузить его?".
    bool reload;
};

class SaveOverAChangedFile : public FileClients, public testing::WithParamInterface<ChangedFileRow>
{
protected:
    // A document opened while another process held it, whose file that
    // process then replaced by one of the same size within the stamp's two
    // seconds; the document changed here since.
    TFileClient* openThenReplaced(const QString& file)
    {
        // The body writes "shared.txt" itself, so the path passed in has to be that file's.
        write(QStringLiteral("shared.txt"), "v1");
        const pid_t holder = holdInChild(file);
        // An EXPECT is used because the ASSERT macros return without a value and this function
        // returns a client.
        EXPECT_GT(holder, 0);
        TFileClient* client = FileManager().OpenClient(file, ftText, QString(), false, &kCreator);
        // The client starts without a lock, so its save has to get one first and meets the changed
        // file on the way.
        EXPECT_EQ(client->Lock, nullptr);
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        // "v1" and "v2" are both 2 bytes long and the time may match as well, so what tells them
        // apart is that the name now leads to another file.
        const QString saved = write(QStringLiteral("shared.txt.new"), "v2");
        EXPECT_EQ(::rename(QFile::encodeName(saved).constData(), QFile::encodeName(file).constData()), 0);
        textOf(client).Text = "mine";
        textOf(client).Modified = true;
        FileManager().OnMessage = [this](TMsgDlgType, const QString& text, TMsgDlgButtons) {
            m_messages << text;
            // Only the question whether to reload gets No, and only in rows that do not reload.
            // Everything else, such as the question to save at closing, gets Yes.
            return text.endsWith(QStringLiteral("Перезагрузить его?")) && !GetParam().reload ? mrNo : mrYes;
        };
        return client;
    }
};

} // namespace

// The save once took the document, then asked, reloaded (freeing the
// document it held) and wrote through the freed one; the same-size replace
// was not even seen. Yes now makes the other's file the document, writes
// nothing and says so; No saves over it.
TEST_P(SaveOverAChangedFile, AsksFirstAndWritesNothingOverTheReloadedFile)
{
    const ChangedFileRow& row = GetParam();
    const QString file = path(QStringLiteral("shared.txt"));
    TFileClient* client = openThenReplaced(file);
    QString told;
    try {
        if (row.by == SaveBy::Save) {
            client->Save();
        } else {
            client->Release(false);
            client = nullptr;
        }
    } catch (const EFileReloadedError& e) {
        told = e.message();
        // A release lets the client go even when it raises, so the pointer is dropped. After a
        // Save that raised, the client is still there to be checked.
        if (row.by == SaveBy::ClosingRelease) {
            client = nullptr;
        }
    }
    EXPECT_EQ(told,
        row.reload ? QStringLiteral("Файл \"%1\" не сохранен: файл был изменен другим пользователем и перезагружен, "
                                    "ваши изменения не сохранены.")
                         .arg(file)
                   : QString());
    // Yes keeps the other process's "v2" on disk, No puts "mine" over it.
    EXPECT_EQ(contentOf(file), row.reload ? QStringLiteral("v2") : QStringLiteral("mine"));
    // Closing also asks whether to save, so the messages are counted by their beginning. The
    // question about the other user's change has to come just once in one save.
    const qsizetype asked = std::count_if(m_messages.begin(), m_messages.end(), [&file](const QString& text) {
        return text.startsWith(QStringLiteral("Файл \"%1\" был изменен другим пользователем.").arg(file));
    });
    EXPECT_EQ(asked, 1) << m_messages.join(u'\n').toStdString();
    if (client) {
        EXPECT_EQ(textOf(client).Text, row.reload ? QByteArray("v2") : QByteArray("mine"));
        // The flag is clear for either answer: a reloaded document is new, and a saved one has
        // nothing left to save.
        EXPECT_FALSE(textOf(client).Modified);
    } else {
        EXPECT_TRUE(FileManager().Clients().isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(FileClients, SaveOverAChangedFile,
    testing::Values(ChangedFileRow {"SaveReloads", SaveBy::Save, true},
        ChangedFileRow {"SaveGoesOn", SaveBy::Save, false},
        ChangedFileRow {"ClosingSaveReloads", SaveBy::ClosingRelease, true},
        ChangedFileRow {"ClosingSaveGoesOn", SaveBy::ClosingRelease, false}),
    [](const auto& row) { return std::string(row.param.name); });

// A layer handed the reloaded document lets the client go: the save that
// asked still uses it, so it is freed only when that save ends.
TEST_F(FileClients, AClientReleasedDuringTheReloadItsSaveAskedIsFreedWhenTheSaveEnds)
{
    const QString file = write(QStringLiteral("layered.txt"), "v1");
    const pid_t holder = holdInChild(file);
    ASSERT_GT(holder, 0);
    TFileClient* client = FileManager().OpenClient(file, ftText, QString(), false, &kCreator);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    // The content grows from 2 to 18 bytes, so the size is enough to reveal the change at the next
    // save.
    write(QStringLiteral("layered.txt"), "changed by another");
    textOf(client).Text = "mine";
    textOf(client).Modified = true;
    int reloads = 0;
    SetFileClientLayersFunc([&](TFileClient* of) {
        // The reload hands the layer its new document, and the layer answers by releasing the
        // client's only user while Save is still running on that client.
        return QList<TFileClientLayer> {{QStringLiteral("Трубы"), [&reloads, of](TFileClientDocument* document) {
                                             ++reloads;
                                             EXPECT_NE(document, nullptr);
                                             of->Release(true);
                                         }}};
    });
    // The function refers to the local counter, so the guard takes it out however the test ends;
    // declared later, it also runs before the counter goes.
    auto unset = qScopeGuard([] { SetFileClientLayersFunc(nullptr); });
    m_answer = mrYes;
    // The save raises because the reload replaced the changes. The client is freed by the time the
    // exception arrives, so the pointer is not used again.
    EXPECT_THROW(client->Save(), EFileReloadedError);
    EXPECT_EQ(reloads, 1);
    EXPECT_TRUE(FileManager().Clients().isEmpty());
    // The other user's content stands, so "mine" was not written after the reload.
    EXPECT_EQ(contentOf(file), QStringLiteral("changed by another"));
}
