// The document's file on disk: a save that is stopped or fails at any moment
// leaves a whole file, files that are no documents are refused by name, and
// the file dialogs answer for themselves where nobody can.

#include "sx/databases/DbDefs.h"
#include "sx/databases/DbDefs_p.h"

#include "platform/core/tests/SharedFolder.h"
#include "sx/base/FileClients.h"
#include "sx/base/FileManager.h"
#include "sx/base/PrpStrmsBin.h"
#include "sx/base/PrpStrmsOld.h"
#include "sx/base/PrpStrmsXML.h"
#include "sx/base/SStreams.h"
#include "sx/base/tests/HeldLock.h"
#include "sx/databases/ADODatasets.h"
#include "sx/databases/ADODbs.h"
#include "sx/databases/BrowserItems.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace dbdefsfile {

class DbDefsFile : public testing::Test
{
protected:
    void SetUp() override
    {
        InitializePrpStrmsOld();
        InitializePrpStrmsBin();
        InitializePrpStrmsXML();
        InitializeDbDefs();
        ASSERT_TRUE(m_dir.isValid());
    }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // The names in the folder in code order, whatever the collation.
    QStringList files() const
    {
        QStringList names
            = QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    }

    QTemporaryDir m_dir;
};

QByteArray readFile(const QString& fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A document named Name with one database; Notes of the given length make it as large as a test needs.
std::unique_ptr<TDatabaseInterface> namedDocument(const QString& name, qsizetype notes = 0)
{
    auto document = std::make_unique<TDatabaseInterface>();
    document->SetName(name);
    document->SetNotes(QString(notes, u'n'));
    document->AddDatabase(TLinkedADODatabase::Class)->Name = name + QStringLiteral(" БД");
    return document;
}

// The name of the document in the file; empty when there is no file or it cannot be read.
QString storedName(const QString& fileName)
{
    try {
        return TDatabaseInterface::CreateFromFile(fileName)->Name();
    } catch (const Exception&) {
        return QString();
    }
}

// Runs Work in a child process and answers its exit status (-1 when it did not exit).
template<class Work> int inChild(Work work)
{
    const pid_t child = ::fork();
    if (child == 0) {
        work();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The step at which the child saving the document is stopped, as a kill there would stop it.
TInterfaceSaveStep s_stopAt = TInterfaceSaveStep::Written;

struct StoppedSave
{
    const char* name;
    const char* file; // the target's name in the test's folder
    TInterfaceSaveStep step;
    const char* targetName; // the document the target holds afterwards
};

class StoppedSaveAt : public DbDefsFile, public testing::WithParamInterface<StoppedSave>
{
};

TEST_P(StoppedSaveAt, LeavesTheTargetWholeAndTheBackupOld)
{
    // A target under the backup's own name was once removed by the backup
    // step, before the new file took its place.
    const QString target = path(QString::fromLatin1(GetParam().file));
    const QString backup = path(QStringLiteral("net.gd~"));
    namedDocument(QStringLiteral("Первый"))->SaveToFile(target);
    namedDocument(QStringLiteral("Старый"))->SaveToFile(target);
    const QByteArray old = readFile(target);
    s_stopAt = GetParam().step;
    const int status = inChild([&] {
        InterfaceSaveStepHook = [](TInterfaceSaveStep step) {
            if (step == s_stopAt) {
                ::_exit(7);
            }
        };
        namedDocument(QStringLiteral("Новый"))->SaveToFile(target);
    });
    ASSERT_EQ(status, 7);
    EXPECT_EQ(storedName(target), QString::fromUtf8(GetParam().targetName));
    if (GetParam().step != TInterfaceSaveStep::Written && target != backup) {
        EXPECT_EQ(readFile(backup), old) << "the backup holds the old file";
    }
}

INSTANTIATE_TEST_SUITE_P(DbDefs, StoppedSaveAt,
    testing::Values(StoppedSave {"Written", "net.gdi", TInterfaceSaveStep::Written, "Старый"},
        StoppedSave {"BackedUp", "net.gdi", TInterfaceSaveStep::BackedUp, "Старый"},
        StoppedSave {"Replaced", "net.gdi", TInterfaceSaveStep::Replaced, "Новый"},
        StoppedSave {"BackupsNameWritten", "net.gd~", TInterfaceSaveStep::Written, "Старый"},
        StoppedSave {"BackupsNameBackedUp", "net.gd~", TInterfaceSaveStep::BackedUp, "Старый"},
        StoppedSave {"BackupsNameReplaced", "net.gd~", TInterfaceSaveStep::Replaced, "Новый"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(DbDefsFile, ASaveUnderTheBackupsOwnNameReplacesItWholeAndKeepsNoCopyOfItself)
{
    const QString document = path(QStringLiteral("net.gdi"));
    const QString target = path(QStringLiteral("net.gd~"));
    namedDocument(QStringLiteral("Документ"))->SaveToFile(document);
    const QByteArray kept = readFile(document);
    namedDocument(QStringLiteral("Старый"))->SaveToFile(target);
    namedDocument(QStringLiteral("Новый"))->SaveToFile(target);
    EXPECT_EQ(storedName(target), QStringLiteral("Новый"));
    EXPECT_EQ(readFile(document), kept) << "the file the backup name belongs to stays";
    EXPECT_EQ(files(), QStringList({QStringLiteral("net.gdi"), QStringLiteral("net.gd~")}));
}

// A save onto the document's own file once left it modified: saved again as
// it closed, the backup became a copy of the first save and the original was lost.
TEST_F(DbDefsFile, SaveToFileOntoTheDocumentsOwnFileIsItsSave)
{
    const QString own = path(QStringLiteral("net.gdi"));
    ASSERT_TRUE(QFile::link(QStringLiteral("net.gdi"), path(QStringLiteral("link.gdi"))));
    const struct
    {
        const char* name;
        const char* target; // in the test's folder
    } cases[] = {{"ItsName", "net.gdi"}, {"ALinkToIt", "link.gdi"}, {"ItsNameSpelledOtherwise", "./net.gdi"}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        namedDocument(QStringLiteral("Исходный"))->SaveToFile(own);
        const QByteArray original = readFile(own);
        const auto document = TDatabaseInterface::CreateFromFile(own);
        document->SetName(QStringLiteral("Изменённый"));
        ASSERT_TRUE(document->GetModified());
        document->SaveToFile(path(QString::fromLatin1(row.target)));
        EXPECT_FALSE(document->GetModified());
        EXPECT_EQ(storedName(own), QStringLiteral("Изменённый"));
        EXPECT_EQ(readFile(path(QStringLiteral("net.gd~"))), original) << "the original is the backup";
        // Another file is a copy: the document's own stays to be saved.
        document->SetName(QStringLiteral("Копия"));
        document->SaveToFile(path(QStringLiteral("copy.gdi")));
        EXPECT_TRUE(document->GetModified());
        EXPECT_EQ(document->GetFileName(), own);
    }
}

// The saves of a round wait for each other once their new files are written,
// so that the two writes overlap whatever the machine's timing.
struct Rendezvous
{
    std::mutex mutex;
    std::condition_variable met;
    int arrived = 0;
};
Rendezvous s_rendezvous;

void meetWhenWritten(TInterfaceSaveStep step)
{
    if (step != TInterfaceSaveStep::Written) {
        return;
    }
    std::unique_lock lock(s_rendezvous.mutex);
    ++s_rendezvous.arrived;
    s_rendezvous.met.notify_all();
    // Only a guard: a save that fails before this step must not hold the other for ever.
    s_rendezvous.met.wait_for(lock, std::chrono::seconds(5), [] { return s_rendezvous.arrived >= 2; });
}

// Two documents saved onto one file at once: each save lands whole, and
// neither is told a failure about the other's temporary file (they once
// shared one name, and each removed the other's).
TEST_F(DbDefsFile, TwoSavesOfOneFileAtOnceEachLandWhole)
{
    const QString target = path(QStringLiteral("net.gdi"));
    namedDocument(QStringLiteral("Старый"))->SaveToFile(target);
    const auto first = namedDocument(QStringLiteral("Первый"), 64 * 1024);
    const auto second = namedDocument(QStringLiteral("Второй"), 64 * 1024);
    InterfaceSaveStepHook = meetWhenWritten;
    auto unhook = qScopeGuard([] { InterfaceSaveStepHook = nullptr; });
    constexpr int rounds = 10;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        s_rendezvous.arrived = 0;
        QString failures[2];
        const auto save = [&target](TDatabaseInterface& document, QString& failure) {
            try {
                document.SaveToFile(target);
            } catch (const Exception& e) {
                failure = e.message();
            }
        };
        std::thread one(save, std::ref(*first), std::ref(failures[0]));
        std::thread other(save, std::ref(*second), std::ref(failures[1]));
        one.join();
        other.join();
        EXPECT_EQ(failures[0], QString());
        EXPECT_EQ(failures[1], QString());
        const QString stored = storedName(target);
        EXPECT_TRUE(stored == QStringLiteral("Первый") || stored == QStringLiteral("Второй")) << stored.toStdString();
        EXPECT_EQ(files(), QStringList({QStringLiteral("net.gdi"), QStringLiteral("net.gd~")}));
    }
}

TEST_F(DbDefsFile, ASaveDoneLeavesTheNewFileTheOldAsBackupAndNoTemporary)
{
    const QString target = path(QStringLiteral("net.gdi"));
    namedDocument(QStringLiteral("Старый"))->SaveToFile(target);
    const QByteArray old = readFile(target);
    namedDocument(QStringLiteral("Новый"))->SaveToFile(target);
    EXPECT_EQ(storedName(target), QStringLiteral("Новый"));
    EXPECT_EQ(readFile(path(QStringLiteral("net.gd~"))), old);
    EXPECT_EQ(files(), QStringList({QStringLiteral("net.gdi"), QStringLiteral("net.gd~")}));
    namedDocument(QStringLiteral("Третий"))->SaveToFile(target);
    EXPECT_EQ(storedName(path(QStringLiteral("net.gd~"))), QStringLiteral("Новый"));
}

TEST_F(DbDefsFile, AWriteThatFailsPartWayLeavesTheOldFileAndItsBackup)
{
    const QString target = path(QStringLiteral("net.gdi"));
    namedDocument(QStringLiteral("Первый"))->SaveToFile(target);
    namedDocument(QStringLiteral("Старый"))->SaveToFile(target);
    const QByteArray old = readFile(target);
    const QByteArray backup = readFile(path(QStringLiteral("net.gd~")));
    // The file-size limit fails the write of the temporary file half-way.
    const int status = inChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit {100000, 100000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            namedDocument(QStringLiteral("Новый"), 400000)->SaveToFile(target);
        } catch (const Exception&) {
            ::_exit(3);
        }
    });
    EXPECT_EQ(status, 3) << "the failed write raises";
    EXPECT_EQ(readFile(target), old);
    EXPECT_EQ(readFile(path(QStringLiteral("net.gd~"))), backup);
    EXPECT_EQ(files(), QStringList({QStringLiteral("net.gdi"), QStringLiteral("net.gd~")}));
}

// ---------------------------------------------------------------------------
// Saves onto links, pipes and devices: as every output of the system is
// written, a link leads to the file that takes the document and stays a link,
// a device takes it in place, a loop and a pipe are refused; no name is moved.

// What a name in the test's folder is, without following a link.
enum class Node { None, File, Link, Fifo, Device, Folder };

Node nodeAt(const QString& fileName)
{
    struct stat status
    {
    };
    if (::lstat(QFile::encodeName(fileName).constData(), &status) != 0) {
        return Node::None;
    }
    if (S_ISLNK(status.st_mode)) {
        return Node::Link;
    }
    if (S_ISFIFO(status.st_mode)) {
        return Node::Fifo;
    }
    if (S_ISCHR(status.st_mode)) {
        return Node::Device;
    }
    if (S_ISDIR(status.st_mode)) {
        return Node::Folder;
    }
    return S_ISREG(status.st_mode) ? Node::File : Node::None;
}

std::ostream& operator<<(std::ostream& os, Node node)
{
    static const char* const names[] = {"none", "file", "link", "fifo", "device", "folder"};
    return os << names[int(node)];
}

// A device of the test's own (the machine's /dev/null or /dev/full, made again
// under the test's folder) where the system lets this user make one.
bool makeDevice(const QString& fileName, unsigned minor)
{
    return ::mknod(QFile::encodeName(fileName).constData(), S_IFCHR | 0666, makedev(1, minor)) == 0;
}

struct LinkedSave
{
    const char* name;
    // Makes the nodes in the folder; false when the system cannot.
    bool (*make)(const QString& folder);
    const char* reason; // after "Ошибка сохранения интерфейса БД в файл "<target>": ", empty when saved
    // Every name of the folder afterwards, in UTF-16 code order, with what it is.
    std::vector<std::pair<const char*, Node>> nodes;
    const char* saved; // the name that holds the document afterwards, if any, its backup beside it
};

class SaveOnto : public DbDefsFile, public testing::WithParamInterface<LinkedSave>
{
};

TEST_P(SaveOnto, EndsAsTheOutputsOfTheSystemDo)
{
    if (!GetParam().make(m_dir.path())) {
        GTEST_SKIP() << "the system cannot make these nodes for this user";
    }
    const QString target = path(QStringLiteral("net.gdi"));
    const QString reason = QString::fromUtf8(GetParam().reason);
    for (int save = 1; save <= 2; ++save) {
        SCOPED_TRACE(save);
        const QString name = save == 1 ? QStringLiteral("Первый") : QStringLiteral("Второй");
        try {
            namedDocument(name)->SaveToFile(target);
            EXPECT_TRUE(reason.isEmpty()) << "saved";
        } catch (const ELinkedDatabaseError& e) {
            EXPECT_EQ(
                e.message(), QStringLiteral("Ошибка сохранения интерфейса БД в файл \"%1\": %2").arg(target, reason));
        }
        if (*GetParam().saved) {
            EXPECT_EQ(storedName(path(QString::fromUtf8(GetParam().saved))), name);
        }
    }
    if (*GetParam().saved) {
        const QString saved = path(QString::fromUtf8(GetParam().saved));
        EXPECT_EQ(storedName(saved.chopped(1) + QLatin1Char('~')), QStringLiteral("Первый")) << "the backup";
    }
    QStringList names;
    QDirIterator it(m_dir.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        names << QDir(m_dir.path()).relativeFilePath(it.next());
    }
    names.sort();
    QStringList expected;
    for (const auto& [name, node] : GetParam().nodes) {
        expected << QString::fromUtf8(name);
        EXPECT_EQ(nodeAt(path(QString::fromUtf8(name))), node) << name;
    }
    EXPECT_EQ(names, expected);
}

INSTANTIATE_TEST_SUITE_P(DbDefs, SaveOnto,
    testing::Values(
        LinkedSave {"ChainOfLinks",
            [](const QString& f) {
                return QDir(f).mkdir(QStringLiteral("real"))
                    && QFile::link(QStringLiteral("middle.gdi"), f + QStringLiteral("/net.gdi"))
                    && QFile::link(f + QStringLiteral("/real/net.gdi"), f + QStringLiteral("/middle.gdi"))
                    && (namedDocument(QStringLiteral("Старый"))->SaveToFile(f + QStringLiteral("/real/net.gdi")), true);
            },
            "",
            {{"middle.gdi", Node::Link}, {"net.gdi", Node::Link}, {"real", Node::Folder}, {"real/net.gdi", Node::File},
                {"real/net.gd~", Node::File}},
            "real/net.gdi"},
        LinkedSave {"DanglingLink",
            [](const QString& f) { return QFile::link(QStringLiteral("none.gdi"), f + QStringLiteral("/net.gdi")); },
            "", {{"net.gdi", Node::Link}, {"none.gdi", Node::File}, {"none.gd~", Node::File}}, "none.gdi"},
        LinkedSave {"LoopOfLinks",
            [](const QString& f) {
                return QFile::link(QStringLiteral("other.gdi"), f + QStringLiteral("/net.gdi"))
                    && QFile::link(QStringLiteral("net.gdi"), f + QStringLiteral("/other.gdi"));
            },
            "слишком много уровней символьных ссылок", {{"net.gdi", Node::Link}, {"other.gdi", Node::Link}}, ""},
        LinkedSave {"Fifo",
            [](const QString& f) {
                return ::mkfifo(QFile::encodeName(f + QStringLiteral("/net.gdi")).constData(), 0600) == 0;
            },
            "это именованный канал", {{"net.gdi", Node::Fifo}}, ""},
        LinkedSave {"LinkToAFifo",
            [](const QString& f) {
                return ::mkfifo(QFile::encodeName(f + QStringLiteral("/pipe")).constData(), 0600) == 0
                    && QFile::link(QStringLiteral("pipe"), f + QStringLiteral("/net.gdi"));
            },
            "это именованный канал", {{"net.gdi", Node::Link}, {"pipe", Node::Fifo}}, ""},
        LinkedSave {"NullDevice", [](const QString& f) { return makeDevice(f + QStringLiteral("/net.gdi"), 3); }, "",
            {{"net.gdi", Node::Device}}, ""},
        LinkedSave {"FullDevice", [](const QString& f) { return makeDevice(f + QStringLiteral("/net.gdi"), 7); },
            "на диске нет места", {{"net.gdi", Node::Device}}, ""},
        LinkedSave {"LinkToADevice",
            [](const QString& f) {
                return makeDevice(f + QStringLiteral("/null"), 3)
                    && QFile::link(QStringLiteral("null"), f + QStringLiteral("/net.gdi"));
            },
            "", {{"net.gdi", Node::Link}, {"null", Node::Device}}, ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(DbDefsFile, SaveAsThroughALinkKeepsTheLinkAsTheDocumentsName)
{
    const QString real = path(QStringLiteral("real.gdi"));
    const QString link = path(QStringLiteral("net.gdi"));
    namedDocument(QStringLiteral("Старый"))->SaveToFile(real);
    ASSERT_TRUE(QFile::link(QStringLiteral("real.gdi"), link));
    auto document = namedDocument(QStringLiteral("Новый"));
    document->SaveAs(link);
    EXPECT_EQ(document->GetFileName(), link);
    EXPECT_FALSE(document->GetModified());
    EXPECT_EQ(nodeAt(link), Node::Link);
    EXPECT_EQ(storedName(real), QStringLiteral("Новый"));
    EXPECT_EQ(storedName(path(QStringLiteral("real.gd~"))), QStringLiteral("Старый"));
    EXPECT_EQ(
        files(), (QStringList {QStringLiteral("net.gdi"), QStringLiteral("real.gdi"), QStringLiteral("real.gd~")}));
}

// The machine's own /dev/null, only once a device of the test's own has shown
// that a save leaves a device where it is: as root, a save that moved names
// would otherwise replace the machine's device. A user who cannot make a
// device cannot move one either.
TEST_F(DbDefsFile, TheMachinesNullDeviceTakesTheDocumentInPlace)
{
    const QString own = path(QStringLiteral("null"));
    if (makeDevice(own, 3)) {
        namedDocument(QStringLiteral("Проба"))->SaveToFile(own);
        ASSERT_EQ(nodeAt(own), Node::Device);
        ASSERT_EQ(files(), QStringList {QStringLiteral("null")}) << "nothing beside the device";
    } else if (::geteuid() == 0) {
        GTEST_SKIP() << "no device of the test's own to try first";
    }
    const QString null = QStringLiteral("/dev/null");
    namedDocument(QStringLiteral("В никуда"))->SaveToFile(null);
    EXPECT_EQ(nodeAt(null), Node::Device);
    for (const char* beside : {"/dev/null.gd~", "/dev/null.g~~", "/dev/.null.saving"}) {
        EXPECT_EQ(nodeAt(QString::fromLatin1(beside)), Node::None) << beside;
    }
}

// ---------------------------------------------------------------------------
// Files that are no documents

void writeBytes(const QString& fileName, const QByteArray& bytes)
{
    QFile file(fileName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The application's list, which the tests only open documents into.
class OpeningList final : public TDatabaseInterfaces
{
public:
    void Changed() override { }
    void Login(const QString&, QString&, QString&, bool& handled) override { handled = true; }
    QList<TDatabaseInterface*> GetInterfaces() override { return {}; }
};

struct RefusedFile
{
    const char* name;
    // Makes the file under the name; false when the system cannot.
    bool (*make)(const QString& fileName);
    const char* reason; // after "Невозможно открыть файл "<full name>": "
};

class RefusedFileOpen : public DbDefsFile, public testing::WithParamInterface<RefusedFile>
{
};

TEST_P(RefusedFileOpen, NamesTheFileWithoutReadingIt)
{
    const QString file = path(QStringLiteral("bad.gdi"));
    if (!GetParam().make(file)) {
        GTEST_SKIP() << "the system cannot make this file";
    }
    const QString expected
        = QStringLiteral("Невозможно открыть файл \"%1\": %2").arg(file, QString::fromUtf8(GetParam().reason));
    OpeningList list;
    try {
        list.OpenInterface(file);
        FAIL() << "opened";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), expected);
    }
    EXPECT_EQ(list.Count(), 0);
    TDatabaseInterface document;
    try {
        document.LoadFromFile(file);
        FAIL() << "read";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.message(), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(DbDefs, RefusedFileOpen,
    testing::Values(
        RefusedFile {"Fifo", [](const QString& f) { return ::mkfifo(QFile::encodeName(f).constData(), 0600) == 0; },
            "это не обычный файл"},
        RefusedFile {"LinkToDevZero", [](const QString& f) { return QFile::link(QStringLiteral("/dev/zero"), f); },
            "это не обычный файл"},
        RefusedFile {"Folder", [](const QString& f) { return QDir().mkdir(f); }, "это не обычный файл"},
        RefusedFile {"LinkLoop",
            [](const QString& f) {
                const QString other = QFileInfo(f).absolutePath() + QStringLiteral("/other.gdi");
                return QFile::link(other, f) && QFile::link(f, other);
            },
            "слишком много уровней символьных ссылок"},
        RefusedFile {"LargerThanAnyDocument",
            [](const QString& f) {
                QFile file(f);
                return file.open(QIODevice::WriteOnly) && file.resize(MaxInterfaceFileSize + 1);
            },
            "файл больше 64 МБ"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(DbDefsFile, AMissingFileIsNamedWhereNothingCanLocateIt)
{
    ASSERT_FALSE(FileManager().OnFindMissingFile) << "the tests run without the find-file dialog";
    for (const QString& file : {path(QStringLiteral("none.gdi")), path(QStringLiteral("dangling.gdi"))}) {
        SCOPED_TRACE(file.toStdString());
        QFile::link(path(QStringLiteral("none.gdi")), path(QStringLiteral("dangling.gdi")));
        OpeningList list;
        try {
            list.OpenInterface(file);
            FAIL() << "opened";
        } catch (const Exception& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Требуемый файл \"%1\" не найден").arg(file));
        }
    }
}

TEST_F(DbDefsFile, AReadingErrorOfAnOpenedFileNamesTheFile)
{
    const QString file = path(QStringLiteral("garbage.gdi"));
    writeBytes(file, QByteArray("not a document"));
    OpeningList list;
    try {
        list.OpenInterface(file);
        FAIL() << "opened";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Невозможно открыть файл \"%1\": ").arg(file)))
            << e.message().toStdString();
    }
}

// ---------------------------------------------------------------------------
// Save dialogs nobody can answer

TEST_F(DbDefsFile, SavingWithoutANameWhereNobodyAnswersCancelsTheDialogWithANote)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    const QString current = QDir::currentPath();
    QDir::setCurrent(m_dir.path());
    const auto back = qScopeGuard([&] { QDir::setCurrent(current); });
    OpeningList list;
    TDatabaseInterface* document = list.NewInterface();
    const struct
    {
        const char* name;
        void (*save)(TDatabaseInterface& document);
    } saves[] = {
        {"Save", [](TDatabaseInterface& d) { d.Save(); }},
        {"SaveAs", [](TDatabaseInterface& d) { d.SaveAs(QString()); }},
        {"SaveToFile", [](TDatabaseInterface& d) { d.SaveToFile(QString()); }},
    };
    for (const auto& save : saves) {
        SCOPED_TRACE(save.name);
        testing::internal::CaptureStderr();
        EXPECT_THROW(save.save(*document), EAbort);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Выбор файла интерфейса с БД: «Отмена»\n");
        EXPECT_TRUE(document->IsInMemory());
        EXPECT_EQ(files(), QStringList()) << "nothing is saved";
    }
    list.CloseAll();
}

// ---------------------------------------------------------------------------
// Damaged counts

// A document whose every kind of stored count holds entries: a database with
// a folder, a dataset in it with six browser items, two calculated fields,
// an item with two link variants and a list of two values.
std::unique_ptr<TDatabaseInterface> countedDocument()
{
    auto document = std::make_unique<TDatabaseInterface>();
    document->SetName(QStringLiteral("Счёт"));
    TLinkedDatabase* database = document->AddDatabase(TLinkedADODatabase::Class);
    TLinkedDatabaseFolder* folder = database->RootFolder()->AddFolder();
    auto* dataset = static_cast<TLinkedDataset*>(folder->AddItem(TLinkedADOQuery::Class));
    TBrowserItems& items = dataset->BrowserItems();
    for (int i = 0; i < 6; ++i) {
        items.Add()->FieldName = QStringLiteral("F%1").arg(i);
    }
    items.Items(0)->MultiLinks.resize(2);
    items.Items(0)->MultiLinks[0].Condition = QStringLiteral("A > 1");
    items.Items(0)->MultiLinks[1].Condition = QStringLiteral("A > 2");
    items.Items(1)->ComboItems = QStringList({QStringLiteral("один"), QStringLiteral("два")});
    for (int i = 0; i < 2; ++i) {
        TCalcField* field = items.CalcFields().Add();
        field->FieldName = QStringLiteral("C%1").arg(i);
        field->Expression = QStringLiteral("1");
    }
    return document;
}

QByteArray xmlOf(const TDatabaseInterface& document)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    {
        auto ps = OpenPropertyStreamOnStream(buffer, DatabaseInterfaceRootName(), false, &PropertyStreamXMLClass());
        document.WriteToPropertyStream(*ps);
    }
    return buffer.data();
}

struct DamagedCount
{
    const char* name;
    const char* stored; // the count's element as written, with what precedes it
    const char* damaged; // what it becomes
};

class DamagedCountIn : public DbDefsFile, public testing::WithParamInterface<DamagedCount>
{
};

TEST_P(DamagedCountIn, RefusesTheWholeDocument)
{
    const QString file = path(QStringLiteral("counted.gdi"));
    auto document = countedDocument();
    QString xml = QString::fromUtf8(xmlOf(*document));
    const QRegularExpression stored(QString::fromUtf8(GetParam().stored));
    ASSERT_TRUE(xml.contains(stored)) << xml.toStdString();
    writeBytes(file, xml.toUtf8());
    ASSERT_EQ(TDatabaseInterface::CreateFromFile(file)->DatabaseCount(), 1) << "the sound file reads";
    xml.replace(stored, QString::fromUtf8(GetParam().damaged));
    writeBytes(file, xml.toUtf8());
    EXPECT_THROW(TDatabaseInterface::CreateFromFile(file), EReadError);
    OpeningList list;
    try {
        list.OpenInterface(file);
        FAIL() << "opened";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Невозможно открыть файл \"%1\": Ошибка чтения из потока").arg(file));
    }
}

INSTANTIATE_TEST_SUITE_P(DbDefs, DamagedCountIn,
    testing::Values(DamagedCount {"NegativeDatabaseCount", "<DatabaseCount Value=\"1\"", "<DatabaseCount Value=\"-1\""},
        DamagedCount {"DatabaseCountBeyondTheItems", "<DatabaseCount Value=\"1\"", "<DatabaseCount Value=\"9\""},
        DamagedCount {"NegativeFolderCount", "(<Items>\\s*<Count) Value=\"1\"", "\\1 Value=\"-1\""},
        DamagedCount {"NegativeBrowserItemsCount", "(<BrowserItems>\\s*<Count) Value=\"6\"", "\\1 Value=\"-3\""},
        DamagedCount {"BrowserItemsCountBeyondTheItems", "(<BrowserItems>\\s*<Count) Value=\"6\"", "\\1 Value=\"99\""},
        DamagedCount {"NegativeCalcFieldsCount", "(<CalcFields>\\s*<Count) Value=\"2\"", "\\1 Value=\"-1\""},
        DamagedCount {"NegativeMultiLinksCount", "(<MultiLinks>\\s*<Count) Value=\"2\"", "\\1 Value=\"-2\""},
        DamagedCount {"NegativeValueListCount", "(<ComboItems>\\s*<Count) Value=\"2\"", "\\1 Value=\"-1\""}),
    [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------
// Saves onto a file another document holds

enum class HeldBy { AnotherProcess, AnotherDocumentOfThisProcess };
enum class SaveCall { SaveAs, SaveToFile };

struct HeldSave
{
    const char* name;
    HeldBy holder;
    SaveCall call;
};

class SaveOntoAHeldFile : public DbDefsFile, public testing::WithParamInterface<HeldSave>
{
};

// A save onto a document another process held open was not refused: that
// process's closing save replaced it, the first save surviving only as the
// backup. It is refused with the lock's message, as opening it for changes
// is, and the file, its companion and its backup stay as they were.
TEST_P(SaveOntoAHeldFile, IsRefusedWithTheLocksMessage)
{
    const HeldSave& row = GetParam();
    const QString target = path(QStringLiteral("held.gdi"));
    namedDocument(QStringLiteral("Чужой"))->SaveToFile(target);
    namedDocument(QStringLiteral("Резервный"))->SaveToFile(path(QStringLiteral("held.gd~")));
    const QByteArray held = readFile(target);
    const QByteArray backup = readFile(path(QStringLiteral("held.gd~")));
    pid_t holder = -1;
    TDatabaseInterfaceCreator creator;
    TFileClient* other = nullptr;
    const auto release = qScopeGuard([&] {
        if (holder > 0) {
            ::kill(holder, SIGKILL);
            ::waitpid(holder, nullptr, 0);
        }
        ReleaseFileClient(other, /*silent=*/true);
    });
    if (row.holder == HeldBy::AnotherProcess) {
        holder = holdInChild(target);
        ASSERT_GT(holder, 0);
    } else {
        other = FileManager().OpenClient(target, DatabaseInterfaceFileType(), QString(), false, &creator);
        if (!other->Lock) {
            other->LockFile();
        }
        ASSERT_NE(other->Lock, nullptr);
    }
    const QStringList before = files();
    const auto document = namedDocument(QStringLiteral("Мой"));
    try {
        if (row.call == SaveCall::SaveAs) {
            document->SaveAs(target);
        } else {
            document->SaveToFile(target);
        }
        ADD_FAILURE() << "saved over a file another document holds";
    } catch (const EInterfaceSaveError& e) {
        EXPECT_EQ(e.message(),
            QStringLiteral("Ошибка сохранения интерфейса БД в файл \"%1\": Файл \"%1\" заблокировать невозможно, "
                           "т.к. он занят другим приложением\r(пользователем %2)")
                .arg(target, LockCompanionText().trimmed()));
    }
    EXPECT_EQ(readFile(target), held);
    EXPECT_EQ(readFile(path(QStringLiteral("held.gd~"))), backup);
    EXPECT_EQ(files(), before);
    EXPECT_EQ(document->GetFileName(), QString());
}

INSTANTIATE_TEST_SUITE_P(DbDefs, SaveOntoAHeldFile,
    testing::Values(HeldSave {"SaveAsAnotherProcess", HeldBy::AnotherProcess, SaveCall::SaveAs},
        HeldSave {"SaveToFileAnotherProcess", HeldBy::AnotherProcess, SaveCall::SaveToFile},
        HeldSave {"SaveAsThisProcess", HeldBy::AnotherDocumentOfThisProcess, SaveCall::SaveAs},
        HeldSave {"SaveToFileThisProcess", HeldBy::AnotherDocumentOfThisProcess, SaveCall::SaveToFile}),
    [](const auto& row) { return std::string(row.param.name); });

// SaveToFile into a shared folder where another user left a link or a file
// of their own under the name: refused by the name of what they left and
// why, and nothing is written or made anywhere, not even the backup.
class SharedFolderSave : public DbDefsFile, public testing::WithParamInterface<PlantedCase>
{
};

TEST_P(SharedFolderSave, IsRefusedByName)
{
    const SharedFolder shared;
    if (!shared.skipReason().isEmpty()) {
        GTEST_SKIP() << shared.skipReason().toStdString();
    }
    const QString name = QStringLiteral("net.gdi");
    ASSERT_TRUE(shared.plant(GetParam().what, name));
    QString failure;
    try {
        namedDocument(QStringLiteral("Документ"))->SaveToFile(shared.file(name));
    } catch (const Exception& e) {
        failure = e.message();
    }
    EXPECT_TRUE(failure.contains(PlantedRefusal(GetParam().what, shared.file(name)))) << failure.toStdString();
    EXPECT_TRUE(shared.untouched(GetParam().what, name));
}

INSTANTIATE_TEST_SUITE_P(DbDefs, SharedFolderSave, testing::ValuesIn(PlantedCases), PlantedCaseName);

} // namespace dbdefsfile
