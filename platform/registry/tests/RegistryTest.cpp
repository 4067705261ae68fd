/*
 * Drives the registry through its public interface, against the in-memory store and against JSON
 * files in a temporary folder. The base fixture puts the memory store in place before and after
 * its tests, and a test that needs the disk calls useFileStore; calling it again on the same path
 * starts from the file, so later reads show what was really stored. Damage, foreign lock files and
 * links are tables of cases run through one body each. Rival writers are real forked processes or
 * threads, and a full disk is played by a file-size limit. The store, the lock wait, the message
 * handler and the size limit belong to the whole process, so whoever changes one has to put it
 * back before the next test.
 */
#include "platform/registry/Registry.h"

#include "platform/core/tests/LinkShapes.h"
#include "platform/core/tests/SharedFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The key most tests write under. It is three levels deep, so the first write to an empty registry
// also has to create two parents.
const QString software = QStringLiteral("Software\\Brennovik\\Torrevane");

// Global because a Qt message handler is a plain function without a context argument. Tests clear
// it before they install collectWarnings, otherwise the warnings of an earlier test would be
// counted.
QStringList s_warnings;

// While this handler is installed it takes the place of the usual output, so messages of other
// types vanish. Each user keeps the previous handler and puts it back.
void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg) {
        s_warnings.append(message);
    }
}

// ASSERT_TRUE leaves only this helper, not the test that called it, and it needs a void function.
// The bytes are flushed when file goes out of scope, so they are on disk when the caller goes on.
// Existing content is truncated.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A file that cannot be opened and an empty file both give an empty array. Where the difference
// matters, the caller has to check existence as well.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

// Another process that holds the writers' lock of the registry file path
// until it goes: what a second program changing the registry does.
class LockHolder
{
public:
    // The lock is taken in a forked child because POSIX record locks belong to a process: one held
    // by the test process itself would not conflict with the registry's. The constructor returns
    // only after the child has reported, so holding() is settled from then on.
    explicit LockHolder(const QString& path)
    {
        // Encoded before the fork, so that the child allocates nothing and makes plain system
        // calls only. That matters when the parent has other threads that may hold a heap lock at
        // the moment of the fork.
        const QByteArray lockName = QFile::encodeName(path + QStringLiteral(".lock"));
        int ready[2];
        // Without a pipe no child is started: holding() stays false and the test's own assertion
        // reports it.
        if (::pipe(ready) != 0) {
            return;
        }
        m_child = ::fork();
        if (m_child == 0) {
            ::close(ready[0]);
            // The empty braces zero the structure. With l_start 0 counted from SEEK_SET and l_len
            // 0, the lock reaches from the first byte to the end of the file however long it is,
            // so it also covers an empty lock file.
            struct flock whole
            {
            };
            whole.l_type = F_WRLCK;
            whole.l_whence = SEEK_SET;
            // O_CREAT because the registry may not have made its lock file yet. The descriptor is
            // deliberately kept open: closing any descriptor of the file would drop the process's
            // POSIX lock on it.
            const int fd = ::open(lockName.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            // F_SETLK does not wait. When somebody else has the lock, the child reports 0 and the
            // test fails at once instead of hanging.
            const char ok = fd >= 0 && ::fcntl(fd, F_SETLK, &whole) == 0 ? 1 : 0;
            // After the report the child sleeps with the lock until it is killed. It leaves
            // through _exit in any case, so that exit handlers and buffered test output copied
            // from the parent do not run twice.
            if (::write(ready[1], &ok, 1) == 1) {
                ::pause();
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        // The parent has closed its own write end first. If the child dies without a word, read
        // therefore returns 0 instead of blocking, and ok keeps its 0.
        char ok = 0;
        // A failed fork leaves -1 in m_child, which the first condition sorts out before the pipe
        // is read.
        m_holding = m_child > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
        ::close(ready[0]);
    }
    // Covers tests that leave early through an ASSERT, which would otherwise leave a sleeping
    // child holding the lock.
    ~LockHolder() { release(); }
    // A copy would carry the same process number, and both would kill and wait for it.
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool holding() const { return m_holding; }
    // Valid until release(), which sets it to -1; a test that wants the number in an expected
    // message has to ask before that.
    pid_t pid() const { return m_child; }
    void release()
    {
        // The check is vital, not only tidy: kill with -1 signals every process the user may
        // signal. It also makes a second call, such as the destructor's after an explicit release,
        // do nothing. Waiting for the child ensures that the kernel has dropped its lock by the
        // time this returns, so the next writer finds the lock free.
        if (m_child > 0) {
            ::kill(m_child, SIGKILL);
            ::waitpid(m_child, nullptr, 0);
            m_child = -1;
        }
        m_holding = false;
    }

private:
    pid_t m_child = -1;
    bool m_holding = false;
};

// What a file is, links not followed, for comparing before and after.
struct FileState
{
    // Stays false when lstat fails. Two absent files then compare equal, since the other members
    // keep their defaults too.
    bool exists = false;
    // The full st_mode, file type as well as permissions, so a link replaced by a regular file
    // shows up as a difference.
    mode_t mode = 0;
    // Tells a file left alone from one replaced by a new file with the same bytes, as happens when
    // a writer renames a copy into place.
    ino_t inode = 0;
    // Filled for regular files only; for links, pipes and folders it stays empty and the other
    // members do the comparing.
    QByteArray bytes;
    bool operator==(const FileState&) const = default;

    static FileState of(const QString& path)
    {
        struct stat st
        {
        };
        FileState state;
        // lstat looks at the name itself. With stat, a link would be reported as the file it leads
        // to, and a replaced link would go unnoticed.
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0) {
            state.exists = true;
            state.mode = st.st_mode;
            state.inode = st.st_ino;
            // Opening a pipe for reading would block until a writer came, and opening a link would
            // read its target.
            if (S_ISREG(st.st_mode)) {
                state.bytes = readFile(path);
            }
        }
        return state;
    }
};

// Found by GoogleTest through the argument's namespace when a comparison fails. The inode is not
// printed, so two states that look alike in the output differ in the inode. The mode is printed in
// decimal: a regular file with permissions 0600 shows as 33152.
void PrintTo(const FileState& state, std::ostream* os)
{
    *os << (state.exists ? "mode " + std::to_string(state.mode) + ", " + state.bytes.toStdString() : "missing");
}

// Turns the outcome of one write into text, so that tests can compare the whole message. A write
// that succeeds answers a fixed marker, which no expected message equals. Exceptions of other
// types pass through and fail the test.
QString writeError(Registry& registry, const QString& value = QStringLiteral("1"))
{
    try {
        registry.writeString(RegistryRoot::CurrentUser, software, QStringLiteral("N"), value);
    } catch (const ERegistryException& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

// A file-size limit stands for a full disk: writes fail with an error of
// their own, which the message must tell instead of blaming another process.
class FileSizeLimit
{
public:
    // The limit holds for the whole process, including output of the test program that goes to a
    // file. Keep the object in a small block and do the checks after it.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        // By default the signal ends the process. It has to be ignored before the limit is set;
        // then a write beyond the limit merely fails with EFBIG.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        // Only the soft limit is lowered. The hard limit stays, so an unprivileged process can
        // raise the soft one again in the destructor.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // The reverse of the constructor: the limit goes first, while the signal is still ignored,
        // so no write in between can end the process.
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    // A copy would restore the saved limit and handler a second time, possibly in the middle of
    // another object's life.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_saved {};
    void (*m_handler)(int) = nullptr;
};

// Base of the parameterised fixtures below too. GoogleTest builds a new object per test, so each
// test gets its own empty folder.
class RegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works with a path
        // in a folder that does not exist.
        ASSERT_TRUE(m_dir.isValid());
        Registry::useMemoryStore();
    }
    // Runs before m_dir is destroyed, so the file store is gone by the time its folder is removed,
    // and the next test does not inherit it.
    void TearDown() override { Registry::useMemoryStore(); }

    // Only names the file. Whether it exists, and as what, is up to the test: many let the first
    // write create it, others plant damage, a link or a pipe there first.
    QString filePath() const { return m_dir.filePath(QStringLiteral("registry.json")); }
    Registry& reg() { return Registry::instance(); }

    QTemporaryDir m_dir;
};

TEST_F(RegistryTest, FileStoreKeepsEverythingAcrossReopen)
{
    Registry::useFileStore(filePath());
    reg().writeString(RegistryRoot::CurrentUser, software + QStringLiteral("\\Settings\\Names"),
        QStringLiteral("DatabaseName"), QStringLiteral("Насосы.sqlite"));
    // The lowest 32-bit integer. It is spelled as a subtraction because 2147483648 does not fit an
    // int, so negating it would not be an int expression.
    reg().writeInteger(RegistryRoot::CurrentUser, software, QStringLiteral("Count"), -2147483647 - 1);
    // The length is given because the first byte is zero: measured as a C string, the array would
    // come out empty. 0xFF and 0x80 show that the bytes are not treated as text.
    reg().writeBinary(RegistryRoot::CurrentUser, software, QStringLiteral("Toolbar_Configuration"),
        QByteArray("\x00\x01\xFF\x80", 4));
    // An empty name addresses the default value of the key.
    reg().writeString(
        RegistryRoot::ClassesRoot, QStringLiteral("Torrevane.PipeNet"), QString(), QStringLiteral("PipeNet"));
    // A key with neither values nor subkeys. Empty members may be left out of the file, but the
    // key itself has to survive.
    reg().createKey(RegistryRoot::LocalMachine, QStringLiteral("Software\\Empty"));

    // Opens the same path anew, so the reads below are answered from the file and not from what
    // the writes left in memory.
    Registry::useFileStore(filePath());
    EXPECT_EQ(reg().readString(RegistryRoot::CurrentUser, software + QStringLiteral("\\Settings\\Names"),
                  QStringLiteral("DatabaseName")),
        QStringLiteral("Насосы.sqlite"));
    // The default 7 differs from the stored number, so a lost value cannot pass for a found one.
    EXPECT_EQ(reg().readInteger(RegistryRoot::CurrentUser, software, QStringLiteral("Count"), 7), -2147483647 - 1);
    EXPECT_EQ(reg().readBinary(RegistryRoot::CurrentUser, software, QStringLiteral("Toolbar_Configuration")),
        QByteArray("\x00\x01\xFF\x80", 4));
    EXPECT_EQ(reg().readString(RegistryRoot::ClassesRoot, QStringLiteral("Torrevane.PipeNet"), QString()),
        QStringLiteral("PipeNet"));
    EXPECT_TRUE(reg().keyExists(RegistryRoot::LocalMachine, QStringLiteral("Software\\Empty")));
    // The same path under another root, to show that the file keeps the roots apart.
    EXPECT_FALSE(reg().keyExists(RegistryRoot::CurrentUser, QStringLiteral("Software\\Empty")));
    EXPECT_EQ(reg().subKeys(RegistryRoot::CurrentUser, QStringLiteral("Software")),
        QStringList {QStringLiteral("Brennovik")});
}

TEST_F(RegistryTest, ReadsAFileWrittenByHandFromTheLayout)
{
    // Leaves out what may be left out: there is no HKEY_LOCAL_MACHINE, keys lack their "values" or
    // "keys" member, and CLSID is an empty object. The values are not in name order either.
    writeFile(filePath(), R"({
  "format": "Brennovik registry",
  "version": 1,
  "HKEY_CURRENT_USER": {
    "keys": {
      "Software": { "keys": { "Brennovik": {
        "values": {
          "": { "type": "string", "data": "по умолчанию" },
          "Units": { "type": "integer", "data": 3 },
          "Blob": { "type": "binary", "data": "AAH/" }
        }
      } } }
    }
  },
  "HKEY_CLASSES_ROOT": { "keys": { "CLSID": {} } }
})");
    Registry::useFileStore(filePath());
    // The leading backslash is to be ignored, so this names the same key as the path without it.
    const QString key = QStringLiteral("\\Software\\Brennovik");
    EXPECT_EQ(reg().readString(RegistryRoot::CurrentUser, key, QString()), QStringLiteral("по умолчанию"));
    EXPECT_EQ(reg().readInteger(RegistryRoot::CurrentUser, key, QStringLiteral("Units")), 3);
    // "AAH/" stands for the 6-bit groups 0, 0, 7 and 63, which join to 24 bits: 0x00, 0x01, 0xFF.
    EXPECT_EQ(reg().readBinary(RegistryRoot::CurrentUser, key, QStringLiteral("Blob")), QByteArray("\x00\x01\xFF", 3));
    // Listed in name order, not in file order: the empty name first, then Blob before Units,
    // though the document has them the other way round.
    EXPECT_EQ(reg().valueNames(RegistryRoot::CurrentUser, key),
        (QStringList {QString(), QStringLiteral("Blob"), QStringLiteral("Units")}));
    EXPECT_TRUE(reg().keyExists(RegistryRoot::ClassesRoot, QStringLiteral("CLSID")));
}

TEST_F(RegistryTest, WrittenFileFollowsTheLayout)
{
    Registry::useFileStore(filePath());
    reg().writeInteger(RegistryRoot::CurrentUser, QStringLiteral("A\\B"), QStringLiteral("N"), 42);
    reg().writeBinary(
        RegistryRoot::CurrentUser, QStringLiteral("A"), QStringLiteral("Bin"), QByteArray("\x00\x01\xFF", 3));
    // Parsed with Qt and not through the registry, so that a mistake shared by its reader and its
    // writer cannot cancel itself out.
    const QJsonObject root = QJsonDocument::fromJson(readFile(filePath())).object();
    EXPECT_EQ(root.value(QStringLiteral("format")).toString(), QStringLiteral("Brennovik registry"));
    EXPECT_EQ(root.value(QStringLiteral("version")).toInt(), 1);
    // A got created as the parent of B by the first write and received its own value from the
    // second. It therefore has to hold "keys" and "values" side by side.
    const QJsonObject a = root.value(QStringLiteral("HKEY_CURRENT_USER"))
                              .toObject()
                              .value(QStringLiteral("keys"))
                              .toObject()
                              .value(QStringLiteral("A"))
                              .toObject();
    // The path "A\\B" becomes nested objects: keys, A, keys, B, values, N. The backslash does not
    // appear in the file.
    const QJsonObject n = a.value(QStringLiteral("keys"))
                              .toObject()
                              .value(QStringLiteral("B"))
                              .toObject()
                              .value(QStringLiteral("values"))
                              .toObject()
                              .value(QStringLiteral("N"))
                              .toObject();
    EXPECT_EQ(n.value(QStringLiteral("type")).toString(), QStringLiteral("integer"));
    EXPECT_EQ(n.value(QStringLiteral("data")).toInt(), 42);
    const QJsonObject bin = a.value(QStringLiteral("values")).toObject().value(QStringLiteral("Bin")).toObject();
    EXPECT_EQ(bin.value(QStringLiteral("type")).toString(), QStringLiteral("binary"));
    EXPECT_EQ(bin.value(QStringLiteral("data")).toString(), QStringLiteral("AAH/"));
}

// One row of the damage table. The name becomes part of the test's name, so it may hold only
// letters, digits and underscores and has to be unique in the table.
struct DamageCase
{
    const char* name;
    QByteArray content;
};

class RegistryDamageTest : public RegistryTest, public ::testing::WithParamInterface<DamageCase>
{
};

TEST_P(RegistryDamageTest, DamagedFileIsSetAsideAndNeverOverwritten)
{
    const QByteArray damaged = GetParam().content;
    writeFile(filePath(), damaged);

    s_warnings.clear();
    // The handler goes in before the store is opened and is put back before the first ASSERT, so
    // an early return cannot leave it installed.
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    Registry::useFileStore(filePath());
    // Asked before the write, because the write creates this very key. A damaged file has to read
    // as an empty registry.
    const bool existsAfterOpen = reg().keyExists(RegistryRoot::CurrentUser, QStringLiteral("Software"));
    // The write shows that the registry stays usable: with the damaged file moved away, the name
    // is free for a new one.
    reg().writeString(
        RegistryRoot::CurrentUser, QStringLiteral("Software"), QStringLiteral("After"), QStringLiteral("новое"));
    qInstallMessageHandler(previous);

    EXPECT_FALSE(existsAfterOpen);
    const QStringList aside
        = QDir(m_dir.path()).entryList({QStringLiteral("registry.json.damaged-*")}, QDir::Files | QDir::Hidden);
    // Fatal, because the lines below take the first entry of the list.
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readFile(m_dir.filePath(aside.first())), damaged);
    // Opening, reading and writing together give one warning. It has to name both the file and the
    // name it was moved to, so that the user can find the old content.
    ASSERT_EQ(s_warnings.size(), 1);
    EXPECT_TRUE(s_warnings.first().contains(filePath())) << s_warnings.first().toStdString();
    EXPECT_TRUE(s_warnings.first().contains(m_dir.filePath(aside.first()))) << s_warnings.first().toStdString();

    Registry::useFileStore(filePath());
    EXPECT_EQ(reg().readString(RegistryRoot::CurrentUser, QStringLiteral("Software"), QStringLiteral("After")),
        QStringLiteral("новое"));
}

// From bytes that are no JSON at all to documents with a single wrong member; one bad entry
// condemns the whole file. A file of zero length counts as damaged, not as an empty registry. A
// higher version is set aside as well. 4294967296 is 2^32, far beyond the int32 maximum of
// 2147483647, and has to be refused rather than cut down to 0.
INSTANTIATE_TEST_SUITE_P(Registry, RegistryDamageTest,
    ::testing::Values(DamageCase {"Garbage", QByteArray("\x01\x02garbage{", 10)}, DamageCase {"Empty", QByteArray()},
        DamageCase {"ForeignJson", QByteArray(R"({"format": "something else", "version": 1})")},
        DamageCase {"NewerVersion", QByteArray(R"({"format": "Brennovik registry", "version": 2})")},
        DamageCase {"IntegerAsText",
            QByteArray(R"({"format": "Brennovik registry", "version": 1, "HKEY_CURRENT_USER": {"values": {"N": )"
                       R"({"type": "integer", "data": "5"}}}})")},
        DamageCase {"IntegerOutOfRange",
            QByteArray(R"({"format": "Brennovik registry", "version": 1, "HKEY_CURRENT_USER": {"values": {"N": )"
                       R"({"type": "integer", "data": 4294967296}}}})")},
        DamageCase {"BadBase64",
            QByteArray(R"({"format": "Brennovik registry", "version": 1, "HKEY_CURRENT_USER": {"values": {"B": )"
                       R"({"type": "binary", "data": "@@@"}}}})")},
        DamageCase {"KeyNotObject",
            QByteArray(R"({"format": "Brennovik registry", "version": 1, "HKEY_CURRENT_USER": {"keys": {"A": 1}}})")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryTest, ARegistryFileThatIsALinkStaysOne)
{
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("elsewhere")));
    const QString target = m_dir.filePath(QStringLiteral("elsewhere/registry.json"));
    // The link is made while its target does not exist yet, so the first write has to create the
    // file at the far end.
    ASSERT_TRUE(QFile::link(target, filePath()));
    Registry::useFileStore(filePath());
    // Two writes take two paths: the first creates the target, the second replaces an existing
    // one. The link has to survive both.
    reg().writeInteger(RegistryRoot::CurrentUser, software, QStringLiteral("N"), 5);
    reg().writeInteger(RegistryRoot::CurrentUser, software, QStringLiteral("N"), 6);
    EXPECT_TRUE(QFileInfo(filePath()).isSymLink());
    EXPECT_TRUE(readFile(target).contains("\"N\""));
    Registry::useFileStore(filePath());
    EXPECT_EQ(reg().readInteger(RegistryRoot::CurrentUser, software, QStringLiteral("N")), 6);
    // The writers' lock lies beside the file, where every name of it finds it.
    EXPECT_EQ(QDir(m_dir.filePath(QStringLiteral("elsewhere"))).entryList(QDir::Files | QDir::Hidden),
        (QStringList {QStringLiteral("registry.json"), QStringLiteral("registry.json.lock")}));
    // Nothing is left beside the link, neither a lock file nor a temporary one.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System),
        (QStringList {QStringLiteral("elsewhere"), QStringLiteral("registry.json")}));
}

class RegistryLinkTest : public RegistryTest, public ::testing::WithParamInterface<LinkShape>
{
};

// The registry file reached through any shape of links: the file the system
// opens under the name is the one written, the links stay links.
TEST_P(RegistryLinkTest, WritesTheFileTheSystemOpens)
{
    const LinkShape& shape = GetParam();
    const QString name = QStringLiteral("registry.json");
    // The callback makes a genuine registry file with Old set to 1 wherever the helper asks for
    // one. It goes back to the memory store at the end, so the store opened later has to read the
    // disk.
    ASSERT_TRUE(LayOutLinkShape(m_dir.path(), shape, name, [](const QString& path) {
        Registry::useFileStore(path);
        Registry::instance().writeInteger(RegistryRoot::CurrentUser, software, QStringLiteral("Old"), 1);
        Registry::useMemoryStore();
    }));
    const QString saveAs = LinkShapePath(m_dir.path(), shape.saveAs, name);
    // Taken before the write under test, so that SavedThroughLinkShape can tell what the write
    // added or took away.
    QStringList before = LinkShapeEntries(m_dir.path());
    Registry::useFileStore(saveAs);
    reg().writeInteger(RegistryRoot::CurrentUser, software, QStringLiteral("New"), 2);
    // The writers' lock file lies beside the file the name leads to.
    const QString endsAt = LinkShapePath(m_dir.path(), shape.endsAt, name);
    // Both sides are made canonical, because the temporary folder or a folder of the shape may
    // itself be reached through a link, and the relative path would then not match the listed
    // entries. The folder of endsAt is resolved rather than the file, since Qt answers an empty
    // canonical path for a file that does not exist.
    const QString lock = QDir(QFileInfo(m_dir.path()).canonicalFilePath())
                             .relativeFilePath(QFileInfo(QFileInfo(endsAt).path()).canonicalFilePath()
                                 + QStringLiteral("/registry.json.lock"));
    // Writing Old may already have made the lock file. It is added only when it is not in the
    // list, to avoid a duplicate entry.
    if (!before.contains(lock)) {
        before.append(lock);
    }
    Registry::useFileStore(saveAs);
    // Without a file to begin with there is no Old, and the reader answers its default 0. With
    // one, 1 shows that the write kept what was there.
    EXPECT_EQ(reg().readInteger(RegistryRoot::CurrentUser, software, QStringLiteral("Old")), shape.exists ? 1 : 0);
    EXPECT_EQ(reg().readInteger(RegistryRoot::CurrentUser, software, QStringLiteral("New")), 2);
    EXPECT_TRUE(SavedThroughLinkShape(m_dir.path(), shape, name, before));
}

INSTANTIATE_TEST_SUITE_P(Registry, RegistryLinkTest, ::testing::ValuesIn(LinkShapes()), LinkShapeName);

// A damaged file a link leads to is no file of the registry's to move: it
// stays where and as it is, as does the link, and nothing is written over it.
TEST_F(RegistryTest, ADamagedFileBehindALinkIsLeftAsItIs)
{
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("elsewhere")));
    const QString target = m_dir.filePath(QStringLiteral("elsewhere/notes.txt"));
    writeFile(target, "{ someone's notes");
    // Sets known permissions, 0600, so that FileState would show a rewrite that gave the file
    // other ones.
    ASSERT_TRUE(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    // A relative target is resolved from the folder of the link, not from the current folder.
    ASSERT_TRUE(QFile::link(QStringLiteral("elsewhere/notes.txt"), filePath()));
    // Both ends are recorded: the target must keep its bytes, mode and inode, and the link must
    // still be a link.
    const FileState targetBefore = FileState::of(target);
    const FileState linkBefore = FileState::of(filePath());

    s_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    Registry::useFileStore(filePath());
    EXPECT_FALSE(reg().keyExists(RegistryRoot::CurrentUser, QStringLiteral("Software")));
    // Compared in full, because the user has to learn from it that changes are not being kept and
    // why.
    EXPECT_EQ(writeError(reg()),
        QStringLiteral("Повреждённый файл реестра %1 — символьная ссылка; файл, к которому она ведёт, оставлен как "
                       "есть, изменения не сохраняются")
            .arg(filePath()));
    qInstallMessageHandler(previous);

    EXPECT_EQ(FileState::of(target), targetBefore);
    EXPECT_EQ(FileState::of(filePath()), linkBefore);
    // There is not even a lock file beside the target. Lock files are not removed once made, so
    // the change was refused before one was created.
    EXPECT_EQ(QDir(m_dir.filePath(QStringLiteral("elsewhere")))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList {QStringLiteral("notes.txt")});
    // The read and the refused write both meet the damaged file, yet the user is warned once.
    ASSERT_EQ(s_warnings.size(), 1) << s_warnings.join(u'\n').toStdString();
    EXPECT_TRUE(s_warnings.first().contains(filePath())) << s_warnings.first().toStdString();
}

TEST_F(RegistryTest, WhatIsNoRegularFileOrTooLargeIsSetAsideWithoutBeingRead)
{
    const struct
    {
        const char* name;
        // Creates the object under the given path. An ASSERT inside leaves the lambda only; the
        // checks in the loop still run.
        std::function<void(const QString&)> make;
    } cases[] = {
        // Read, a pipe would block start-up for ever.
        {"Pipe", [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); }},
        {"Huge",
            [](const QString& path) {
                QFile file(path);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                // 67108864 + 1 bytes, one more than the 64 MiB allowed. Resizing instead of
                // writing leaves a hole on file systems that support it, so the case costs hardly
                // any time or space.
                ASSERT_TRUE(file.resize(64 * 1024 * 1024 + 1));
            }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        row.make(filePath());
        s_warnings.clear();
        const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
        Registry::useFileStore(filePath());
        const bool exists = reg().keyExists(RegistryRoot::CurrentUser, QStringLiteral("Software"));
        qInstallMessageHandler(previous);
        EXPECT_FALSE(exists);
        EXPECT_FALSE(QFile::exists(filePath()));
        // Qt counts a pipe among the system entries, so without QDir::System the listing would
        // miss it.
        const QStringList aside
            = QDir(m_dir.path())
                  .entryList({QStringLiteral("registry.json.damaged-*")}, QDir::AllEntries | QDir::System);
        EXPECT_EQ(aside.size(), 1);
        EXPECT_EQ(s_warnings.size(), 1);
        // Both rows use the same folder. What the first set aside has to go, or the second would
        // count two entries.
        for (const QString& name : aside) {
            QFile::remove(m_dir.filePath(name));
        }
        // Drops the store before the next row puts another object under the same name, so that
        // each row starts with a store that has seen nothing.
        Registry::useMemoryStore();
    }
}

TEST_F(RegistryTest, DamagedFileThatCannotBeSetAsideIsNeverOverwritten)
{
    // A name so long that the name it would be set aside under is too long for the file system.
    const QString path = m_dir.filePath(QString(240, u'r') + QStringLiteral(".json"));
    // The name has 240 + 5 = 245 characters. The suffix ".damaged-" with its time stamp adds 9 +
    // 19 = 28, giving 273, above the usual limit of 255 bytes for a name. With ".lock" it is only
    // 250, so the lock file can still be made and the refusal comes from the damage.
    const QByteArray damaged("{ not a registry");
    writeFile(path, damaged);

    s_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    Registry::useFileStore(path);
    EXPECT_FALSE(reg().keyExists(RegistryRoot::CurrentUser, QStringLiteral("Software")));
    EXPECT_THROW(reg().writeString(RegistryRoot::CurrentUser, software, QStringLiteral("A"), QStringLiteral("1")),
        ERegistryException);
    // A second attempt, with another name and type: the first refusal must not clear the state and
    // let the next write through.
    EXPECT_THROW(reg().writeInteger(RegistryRoot::CurrentUser, software, QStringLiteral("B"), 2), ERegistryException);
    // A refused value must not be readable from memory either.
    EXPECT_EQ(reg().readString(RegistryRoot::CurrentUser, software, QStringLiteral("A")), QString());
    qInstallMessageHandler(previous);

    EXPECT_EQ(readFile(path), damaged);
    // Four calls met the damaged file; only one warning came of it.
    ASSERT_EQ(s_warnings.size(), 1) << s_warnings.join(u'\n').toStdString();
    EXPECT_TRUE(s_warnings.first().contains(path)) << s_warnings.first().toStdString();
    // Nothing beside it but the writers' lock file.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden),
        (QStringList {QFileInfo(path).fileName(), QFileInfo(path).fileName() + QStringLiteral(".lock")}));
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheirFirstSpelling)
{
    reg().writeString(RegistryRoot::CurrentUser, QStringLiteral("Software\\Brennovik"), QStringLiteral("LogName"),
        QStringLiteral("a"));
    // Key and value are spelled differently from the first write. They have to hit the same entry
    // and change its data, not its name.
    reg().writeString(RegistryRoot::CurrentUser, QStringLiteral("SOFTWARE\\brennovik"), QStringLiteral("LOGNAME"),
        QStringLiteral("b"));
    // Non-Latin names show that the comparison folds case by Unicode and not only for ASCII
    // letters. The first part also reaches the existing Software key.
    reg().writeString(
        RegistryRoot::CurrentUser, QStringLiteral("software\\Кириллица"), QStringLiteral("Имя"), QStringLiteral("c"));

    EXPECT_EQ(
        reg().readString(RegistryRoot::CurrentUser, QStringLiteral("sOfTwArE\\BRENNOVIK"), QStringLiteral("logname")),
        QStringLiteral("b"));
    EXPECT_EQ(reg().readString(RegistryRoot::CurrentUser, QStringLiteral("Software\\КИРИЛЛИЦА"), QStringLiteral("ИМЯ")),
        QStringLiteral("c"));
    // One entry per key although Brennovik was written under two spellings, and the spelling is
    // that of its creation.
    EXPECT_EQ(reg().subKeys(RegistryRoot::CurrentUser, QStringLiteral("Software")),
        (QStringList {QStringLiteral("Brennovik"), QStringLiteral("Кириллица")}));
    EXPECT_EQ(reg().valueNames(RegistryRoot::CurrentUser, QStringLiteral("Software\\Brennovik")),
        QStringList {QStringLiteral("LogName")});
    // The empty path stands for the root itself, so this lists the top-level keys.
    EXPECT_EQ(reg().subKeys(RegistryRoot::CurrentUser, QString()), QStringList {QStringLiteral("Software")});
}

TEST_F(RegistryTest, RootsAreSeparate)
{
    reg().writeInteger(RegistryRoot::LocalMachine, QStringLiteral("Software"), QStringLiteral("N"), 1);
    EXPECT_FALSE(reg().valueExists(RegistryRoot::CurrentUser, QStringLiteral("Software"), QStringLiteral("N")));
    EXPECT_FALSE(reg().keyExists(RegistryRoot::ClassesRoot, QStringLiteral("Software")));
    // A trailing backslash is ignored like a leading one, and the value is found under a
    // lower-case name.
    EXPECT_TRUE(reg().valueExists(RegistryRoot::LocalMachine, QStringLiteral("\\Software\\"), QStringLiteral("n")));
}

TEST_F(RegistryTest, EnumerationListsChildrenInNameOrder)
{
    // Chosen so that orders differ: by plain character codes the list would be Alpha, Units, beta,
    // names, because capitals come first. Ignoring case it is Alpha, beta, names, Units.
    for (const char* name : {"Units", "names", "Alpha", "beta"}) {
        reg().createKey(RegistryRoot::CurrentUser, software + QLatin1Char('\\') + QLatin1String(name));
    }
    // A grandchild, which must not turn up among the subkeys of the parent.
    reg().createKey(RegistryRoot::CurrentUser, software + QStringLiteral("\\Units\\Deep"));
    // The same for values: character codes would give M, Z, a; the expected order is a, M, Z.
    for (const char* name : {"Z", "a", "M"}) {
        reg().writeInteger(RegistryRoot::CurrentUser, software, QLatin1String(name), 0);
    }
    EXPECT_EQ(reg().subKeys(RegistryRoot::CurrentUser, software),
        (QStringList {
            QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("names"), QStringLiteral("Units")}));
    EXPECT_EQ(reg().valueNames(RegistryRoot::CurrentUser, software),
        (QStringList {QStringLiteral("a"), QStringLiteral("M"), QStringLiteral("Z")}));
    // Listing a key that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(reg().subKeys(RegistryRoot::CurrentUser, QStringLiteral("Missing")).isEmpty());
    EXPECT_TRUE(reg().valueNames(RegistryRoot::CurrentUser, QStringLiteral("Missing")).isEmpty());
}

TEST_F(RegistryTest, DeleteKeyRemovesEverythingBelow)
{
    reg().writeString(RegistryRoot::ClassesRoot, QStringLiteral("CLSID\\{X}\\InprocServer32"), QString(),
        QStringLiteral("/lib/x.so"));
    reg().writeString(
        RegistryRoot::ClassesRoot, QStringLiteral("CLSID\\{X}\\ProgID"), QString(), QStringLiteral("X.Y"));
    // A sibling of the key to be deleted, to show that the deletion stays within its own branch.
    reg().writeString(RegistryRoot::ClassesRoot, QStringLiteral("CLSID\\{Z}"), QString(), QStringLiteral("Z"));

    // The path is in lower case; deletion finds keys by the same comparison as reading.
    EXPECT_TRUE(reg().deleteKey(RegistryRoot::ClassesRoot, QStringLiteral("clsid\\{x}")));
    EXPECT_FALSE(reg().keyExists(RegistryRoot::ClassesRoot, QStringLiteral("CLSID\\{X}\\InprocServer32")));
    EXPECT_FALSE(reg().keyExists(RegistryRoot::ClassesRoot, QStringLiteral("CLSID\\{X}")));
    EXPECT_TRUE(reg().keyExists(RegistryRoot::ClassesRoot, QStringLiteral("CLSID\\{Z}")));
    EXPECT_FALSE(reg().deleteKey(RegistryRoot::ClassesRoot, QStringLiteral("CLSID\\{X}")));
    // The empty path names the root, which cannot be deleted: the answer is false, and no
    // exception is raised.
    EXPECT_FALSE(reg().deleteKey(RegistryRoot::ClassesRoot, QString()));
    // Recreating a deleted key finds nothing of its old contents.
    reg().createKey(RegistryRoot::ClassesRoot, QStringLiteral("CLSID\\{X}"));
    EXPECT_TRUE(reg().subKeys(RegistryRoot::ClassesRoot, QStringLiteral("CLSID\\{X}")).isEmpty());
}

TEST_F(RegistryTest, DeleteValueRemovesOnlyThatValue)
{
    reg().writeString(RegistryRoot::CurrentUser, software, QStringLiteral("A"), QStringLiteral("1"));
    reg().writeString(RegistryRoot::CurrentUser, software, QStringLiteral("B"), QStringLiteral("2"));
    EXPECT_TRUE(reg().deleteValue(RegistryRoot::CurrentUser, software, QStringLiteral("a")));
    // The first call removed the value, so the second answers false. The same holds below for a
    // key that does not exist.
    EXPECT_FALSE(reg().deleteValue(RegistryRoot::CurrentUser, software, QStringLiteral("a")));
    EXPECT_FALSE(reg().deleteValue(RegistryRoot::CurrentUser, QStringLiteral("Missing"), QStringLiteral("B")));
    EXPECT_EQ(reg().valueNames(RegistryRoot::CurrentUser, software), QStringList {QStringLiteral("B")});
    // Removing values does not remove their key; here B is still in it.
    EXPECT_TRUE(reg().keyExists(RegistryRoot::CurrentUser, software));
}

TEST_F(RegistryTest, ReadersAnswerTheDefaultForMissingOrOtherTypes)
{
    // The text "12", the number 12 and the bytes "12" look alike, so a reader that converted
    // between types would give itself away.
    reg().writeString(RegistryRoot::CurrentUser, software, QStringLiteral("Text"), QStringLiteral("12"));
    reg().writeInteger(RegistryRoot::CurrentUser, software, QStringLiteral("Int"), 12);
    reg().writeBinary(RegistryRoot::CurrentUser, software, QStringLiteral("Bin"), QByteArray("12"));

    // No conversion takes place: the text "12" read as an integer gives the default -5, not 12.
    EXPECT_EQ(reg().readInteger(RegistryRoot::CurrentUser, software, QStringLiteral("Text"), -5), -5);
    EXPECT_EQ(reg().readInteger(RegistryRoot::CurrentUser, software, QStringLiteral("Bin"), -5), -5);
    EXPECT_EQ(reg().readString(RegistryRoot::CurrentUser, software, QStringLiteral("Int"), QStringLiteral("d")),
        QStringLiteral("d"));
    EXPECT_EQ(reg().readBinary(RegistryRoot::CurrentUser, software, QStringLiteral("Text"), QByteArray("d")),
        QByteArray("d"));
    EXPECT_EQ(reg().readString(RegistryRoot::CurrentUser, software, QStringLiteral("Missing"), QStringLiteral("d")),
        QStringLiteral("d"));
    EXPECT_EQ(reg().readString(
                  RegistryRoot::CurrentUser, QStringLiteral("No\\Key"), QStringLiteral("Text"), QStringLiteral("d")),
        QStringLiteral("d"));

    // A write of another type replaces the value and its type.
    reg().writeInteger(RegistryRoot::CurrentUser, software, QStringLiteral("Text"), 3);
    // value() answers the type along with the data, which the typed readers cannot show: to them a
    // wrong type looks like an absent value.
    const auto value = reg().value(RegistryRoot::CurrentUser, software, QStringLiteral("Text"));
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->type, RegistryValueType::Integer);
    EXPECT_EQ(value->integer, 3);
    EXPECT_FALSE(reg().value(RegistryRoot::CurrentUser, software, QStringLiteral("Missing")).has_value());
}

TEST_F(RegistryTest, WritingLeavesOnlyTheRegistryFileAndItsLockFile)
{
    Registry::useFileStore(filePath());
    // Five writes and the deletion below mean six rewrites of the file. A temporary file forgotten
    // by any of them would show in the listing.
    for (int i = 0; i < 5; ++i) {
        reg().writeInteger(RegistryRoot::CurrentUser, software, QStringLiteral("N%1").arg(i), i);
    }
    // Leaves the registry without keys under this root; the file stays all the same.
    reg().deleteKey(RegistryRoot::CurrentUser, QStringLiteral("Software"));
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        (QStringList {QStringLiteral("registry.json"), QStringLiteral("registry.json.lock")}));
    // Kept for the next writer: nothing is ever removed by name.
    EXPECT_EQ(readFile(filePath() + QStringLiteral(".lock")), QByteArray());
}

// What lies under the lock file's name and is no lock file of the registry's
// stays as it is; the change is refused with a message that names it.
struct ForeignLockCase
{
    const char* name;
    // Puts the foreign object under the name lock; other is the path of an existing private file
    // that a link may lead to.
    std::function<void(const QString& lock, const QString& other)> plant;
    // The expected text in UTF-8, with %1 for the path of the lock file.
    const char* message;
};

// Without it GoogleTest would print the raw bytes of the row, function object included, when a
// case fails.
void PrintTo(const ForeignLockCase& row, std::ostream* os)
{
    *os << row.name;
}

class RegistryForeignLockTest : public RegistryTest, public ::testing::WithParamInterface<ForeignLockCase>
{
};

TEST_P(RegistryForeignLockTest, IsLeftAsItIsAndRefusesTheChange)
{
    const QString lock = filePath() + QStringLiteral(".lock");
    const QString other = m_dir.filePath(QStringLiteral("private.txt"));
    writeFile(other, "private");
    ASSERT_TRUE(QFile::setPermissions(other, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    GetParam().plant(lock, other);
    // Recorded after planting and before the registry is opened, so that any touch by the registry
    // shows as a difference.
    const FileState lockBefore = FileState::of(lock);
    const FileState otherBefore = FileState::of(other);

    Registry::useFileStore(filePath());
    EXPECT_EQ(writeError(reg()), QString::fromUtf8(GetParam().message).arg(lock));
    EXPECT_EQ(FileState::of(lock), lockBefore);
    EXPECT_EQ(FileState::of(other), otherBefore);
    // The lock comes before the write, so a change refused for its lock leaves no registry file
    // behind.
    EXPECT_FALSE(QFile::exists(filePath()));
    EXPECT_FALSE(reg().keyExists(RegistryRoot::CurrentUser, software));
}

// The two link cases expect the same text, because the name is opened without following links:
// whether the target exists makes no difference. A link that was followed would lead to locking a
// private file in the first case and to creating a new file in the second. The pipe and the folder
// each have a message of their own.
INSTANTIATE_TEST_SUITE_P(Registry, RegistryForeignLockTest,
    ::testing::Values(
        ForeignLockCase {"LinkToAFile",
            [](const QString& lock, const QString& other) { ASSERT_TRUE(QFile::link(other, lock)); },
            "Не удалось открыть файл блокировки реестра %1: под этим именем символьная ссылка; она оставлена как есть"},
        ForeignLockCase {"DanglingLink",
            [](const QString& lock, const QString& other) {
                ASSERT_TRUE(QFile::link(other + QStringLiteral(".missing"), lock));
            },
            "Не удалось открыть файл блокировки реестра %1: под этим именем символьная ссылка; она оставлена как есть"},
        ForeignLockCase {"Pipe",
            [](const QString& lock, const QString&) {
                ASSERT_EQ(::mkfifo(QFile::encodeName(lock).constData(), 0600), 0);
            },
            "Не удалось открыть файл блокировки реестра %1: под этим именем не файл; он оставлен как есть"},
        ForeignLockCase {"Folder", [](const QString& lock, const QString&) { ASSERT_TRUE(QDir().mkdir(lock)); },
            "Не удалось открыть файл блокировки реестра %1: это папка"}),
    [](const auto& info) { return std::string(info.param.name); });

// The names the processes reach the registry file by: the file's own, or one
// of two HOMEs whose registry file is a link to a shared one.
struct ReachedBy
{
    const char* name;
    // Lays the names out in folder and answers the name of each process i.
    std::function<QString(const QString& folder, int i)> lay;
};

class RegistryProcessesTest : public RegistryTest, public testing::WithParamInterface<ReachedBy>
{
};

// A change of several values at once, made by several processes at once:
// each reads what the others wrote and none loses another's change, whatever
// name each reaches the file by.
TEST_P(RegistryProcessesTest, ChangesMadeTogetherAtOnceAreAllKept)
{
    // Six processes with 25 increments each have to end at a count of 150; one lost update would
    // make it 149.
    constexpr int processes = 6;
    constexpr int changes = 25;
    std::vector<QString> names;
    // The names are laid out by the parent, in order from 0, before anything is forked. The layout
    // with two homes makes its folders and links in the call for 0 and relies on that order.
    for (int i = 0; i < processes; ++i) {
        names.push_back(GetParam().lay(m_dir.path(), i));
    }
    Registry::useFileStore(names.front());
    reg().writeInteger(RegistryRoot::CurrentUser, software, QStringLiteral("Count"), 0);
    // The parent lets go of the file store before it forks, so each child opens its own and
    // inherits no state of an open one.
    Registry::useMemoryStore();
    std::vector<pid_t> children;
    for (int i = 0; i < processes; ++i) {
        const pid_t child = ::fork();
        if (child == 0) {
            Registry::useFileStore(names[std::size_t(i)]);
            int failures = 0;
            for (int n = 0; n < changes; ++n) {
                try {
                    // Reading and adding have to be one change. As two separate calls, two
                    // processes could both read 7 and both write 8, and one increment would be
                    // lost.
                    Registry::instance().changeTogether([&] {
                        Registry& registry = Registry::instance();
                        const std::int32_t count
                            = registry.readInteger(RegistryRoot::CurrentUser, software, QStringLiteral("Count"));
                        registry.writeInteger(RegistryRoot::CurrentUser, software, QStringLiteral("Count"), count + 1);
                        // A value that belongs to this process alone. It ends at 25 and shows
                        // whose changes were lost, should the total be wrong.
                        registry.writeInteger(RegistryRoot::CurrentUser, software + QStringLiteral("\\Runs"),
                            QStringLiteral("Run%1").arg(i), n + 1);
                    });
                } catch (const ERegistryException&) {
                    // Counted instead of thrown on: an exception leaving the child's loop would
                    // carry a copy of the test program on into the remaining tests. The exit
                    // status tells the parent.
                    ++failures;
                }
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        ASSERT_GT(child, 0);
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child ended by a signal did not exit normally and counts as a failure as well.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // The last name, not the first. With two homes, names 0 and 5 are different links, so the
    // count started through one is read back through the other.
    Registry::useFileStore(names.back());
    EXPECT_EQ(reg().readInteger(RegistryRoot::CurrentUser, software, QStringLiteral("Count")), processes * changes);
    for (int i = 0; i < processes; ++i) {
        EXPECT_EQ(reg().readInteger(
                      RegistryRoot::CurrentUser, software + QStringLiteral("\\Runs"), QStringLiteral("Run%1").arg(i)),
            changes);
    }
}

INSTANTIATE_TEST_SUITE_P(Registry, RegistryProcessesTest,
    ::testing::Values(
        ReachedBy {"OneName",
            [](const QString& folder, int) { return QDir(folder).filePath(QStringLiteral("registry.json")); }},
        ReachedBy {"TwoHomesLinkedToOneFile",
            [](const QString& folder, int i) {
                const QDir dir(folder);
                if (i == 0) {
                    // EXPECT and not ASSERT, because the lambda returns a value and ASSERT can
                    // only return void.
                    EXPECT_TRUE(dir.mkpath(QStringLiteral("shared")));
                    EXPECT_TRUE(dir.mkpath(QStringLiteral("homeA/.config")));
                    EXPECT_TRUE(dir.mkpath(QStringLiteral("homeB/.config")));
                    // One link relative, one absolute: two texts, one file.
                    EXPECT_TRUE(QFile::link(QStringLiteral("../../shared/registry.json"),
                        dir.filePath(QStringLiteral("homeA/.config/registry.json"))));
                    EXPECT_TRUE(QFile::link(dir.filePath(QStringLiteral("shared/registry.json")),
                        dir.filePath(QStringLiteral("homeB/.config/registry.json"))));
                }
                // Processes 0, 2 and 4 come through homeA, 1, 3 and 5 through homeB. If the lock
                // lay beside the link instead of the shared file, the two groups would not exclude
                // each other.
                return dir.filePath(i % 2 == 0 ? QStringLiteral("homeA/.config/registry.json")
                                               : QStringLiteral("homeB/.config/registry.json"));
            }}),
    [](const auto& info) { return std::string(info.param.name); });

// The same from threads of one process, which share the registry.
TEST_F(RegistryTest, ChangesMadeTogetherByThreadsAtOnceAreAllKept)
{
    constexpr int threads = 4;
    constexpr int changes = 25;
    Registry::useFileStore(filePath());
    std::vector<std::thread> running;
    for (int i = 0; i < threads; ++i) {
        // POSIX locks do not keep threads of one process apart, so the registry has to take the
        // changes one after another by its own means. Count does not exist at first; the first
        // thread reads the default 0.
        running.emplace_back([] {
            for (int n = 0; n < changes; ++n) {
                Registry::instance().changeTogether([] {
                    Registry& registry = Registry::instance();
                    const std::int32_t count
                        = registry.readInteger(RegistryRoot::CurrentUser, software, QStringLiteral("Count"));
                    registry.writeInteger(RegistryRoot::CurrentUser, software, QStringLiteral("Count"), count + 1);
                });
            }
        });
    }
    for (std::thread& thread : running) {
        // A thread object that is still joinable when destroyed ends the program, and the count is
        // complete only once all of them are done: 4 * 25 = 100.
        thread.join();
    }
    Registry::useFileStore(filePath());
    EXPECT_EQ(reg().readInteger(RegistryRoot::CurrentUser, software, QStringLiteral("Count")), threads * changes);
}

// What work throws, or a failure to store, leaves the registry as it was:
// none of work's writes is kept, in memory or in the file.
TEST_F(RegistryTest, AChangeTogetherThatFailsKeepsNoneOfItsWrites)
{
    Registry::useFileStore(filePath());
    reg().writeInteger(RegistryRoot::CurrentUser, software, QStringLiteral("A"), 1);
    // The exact bytes of the file, compared after both kinds of failure.
    const QByteArray before = readFile(filePath());
    EXPECT_THROW(reg().changeTogether([&] {
        reg().writeInteger(RegistryRoot::CurrentUser, software, QStringLiteral("A"), 2);
        reg().writeInteger(RegistryRoot::CurrentUser, software, QStringLiteral("B"), 3);
        // Inside the change its own writes are visible: 2, although the file still holds 1.
        EXPECT_EQ(reg().readInteger(RegistryRoot::CurrentUser, software, QStringLiteral("A")), 2);
        throw ERegistryException(QStringLiteral("отказ"));
    }),
        ERegistryException);
    EXPECT_EQ(reg().readInteger(RegistryRoot::CurrentUser, software, QStringLiteral("A")), 1);
    EXPECT_FALSE(reg().valueExists(RegistryRoot::CurrentUser, software, QStringLiteral("B")));
    EXPECT_EQ(readFile(filePath()), before);

    QString message;
    {
        // Sixteen bytes do not even hold the "format" member, so the write when work ends has to
        // fail although work itself went well. The block ends before the checks, so that their
        // output is not limited.
        const FileSizeLimit limit(16);
        try {
            reg().changeTogether([&] {
                reg().writeInteger(RegistryRoot::CurrentUser, software, QStringLiteral("A"), 2);
                reg().writeString(RegistryRoot::CurrentUser, software, QStringLiteral("C"), QString(64, u'c'));
            });
        } catch (const ERegistryException& e) {
            message = e.message();
        }
    }
    EXPECT_EQ(message,
        QStringLiteral("Не удалось сохранить реестр в файл %1: превышен предельный размер файла").arg(filePath()));
    EXPECT_EQ(reg().readInteger(RegistryRoot::CurrentUser, software, QStringLiteral("A")), 1);
    EXPECT_FALSE(reg().valueExists(RegistryRoot::CurrentUser, software, QStringLiteral("C")));
    EXPECT_EQ(readFile(filePath()), before);
}

TEST_F(RegistryTest, MemoryStoreTouchesNoFile)
{
    // The user's file may exist; it must stay as it was.
    const bool existed = QFile::exists(Registry::defaultFilePath());
    const QByteArray before = readFile(Registry::defaultFilePath());
    reg().writeInteger(RegistryRoot::CurrentUser, software, QStringLiteral("N"), 1);
    EXPECT_EQ(QFile::exists(Registry::defaultFilePath()), existed);
    EXPECT_EQ(readFile(Registry::defaultFilePath()), before);
    EXPECT_TRUE(Registry::defaultFilePath().endsWith(QStringLiteral("/Brennovik/registry.json")));
}

TEST_F(RegistryTest, PicksUpChangesWrittenByAnotherProcess)
{
    Registry::useFileStore(filePath());
    reg().writeInteger(RegistryRoot::CurrentUser, software, QStringLiteral("Mine"), 1);

    // Another process replaces the file the way every writer does: a new file renamed into place.
    QJsonObject root = QJsonDocument::fromJson(readFile(filePath())).object();
    // QJsonObject is a value, so hkcu and keys are copies. The changed copies have to be inserted
    // again from the inside out, or root would be written without them.
    QJsonObject hkcu = root.value(QStringLiteral("HKEY_CURRENT_USER")).toObject();
    QJsonObject keys = hkcu.value(QStringLiteral("keys")).toObject();
    keys.insert(QStringLiteral("Other"),
        QJsonObject {{QStringLiteral("values"),
            QJsonObject {{QStringLiteral("Theirs"),
                QJsonObject {{QStringLiteral("type"), QStringLiteral("integer")}, {QStringLiteral("data"), 2}}}}}});
    hkcu.insert(QStringLiteral("keys"), keys);
    root.insert(QStringLiteral("HKEY_CURRENT_USER"), hkcu);
    // QSaveFile writes a temporary file and renames it over the name in commit(), so the registry
    // meets a new inode under the old name.
    QSaveFile other(filePath());
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write(QJsonDocument(root).toJson());
    ASSERT_TRUE(other.commit());

    EXPECT_EQ(reg().readInteger(RegistryRoot::CurrentUser, QStringLiteral("Other"), QStringLiteral("Theirs")), 2);
    // The store has to write on top of the other process's content; from an outdated copy of its
    // own it would erase Theirs.
    reg().writeInteger(RegistryRoot::CurrentUser, software, QStringLiteral("Mine"), 3);

    Registry::useFileStore(filePath());
    EXPECT_EQ(reg().readInteger(RegistryRoot::CurrentUser, QStringLiteral("Other"), QStringLiteral("Theirs")), 2);
    EXPECT_EQ(reg().readInteger(RegistryRoot::CurrentUser, software, QStringLiteral("Mine")), 3);
}

TEST_F(RegistryTest, FailureToPersistRaisesAndChangesNothing)
{
    // A plain file where the registry's folder should be.
    writeFile(m_dir.filePath(QStringLiteral("blocked")), "x");
    // Choosing the store raises nothing. The trouble with the folder comes to light at the first
    // write, which is where the message is expected.
    Registry::useFileStore(m_dir.filePath(QStringLiteral("blocked/registry.json")));
    EXPECT_EQ(writeError(reg()),
        QStringLiteral("Не удалось создать папку реестра %1: часть пути не является папкой")
            .arg(m_dir.filePath(QStringLiteral("blocked"))));
    EXPECT_FALSE(reg().keyExists(RegistryRoot::CurrentUser, software));
}

TEST_F(RegistryTest, LockHeldByAnotherWriterNamesItAndTheWait)
{
    Registry::useFileStore(filePath());
    LockHolder held(filePath());
    ASSERT_TRUE(held.holding());
    // 200 ms appear in the message as "0,2 с", with a decimal comma. The default wait is put back
    // right after the write, since it holds for the tests that follow.
    Registry::setLockWait(200ms);
    const QString message = writeError(reg());
    Registry::setLockWait(10s);
    // The holder is a fork of this test program, so the process named in the message carries the
    // program's own file name.
    EXPECT_EQ(message,
        QStringLiteral("Файл реестра %1 занят другим процессом: %2 (процесс %3) не освободил его за 0,2 с")
            .arg(filePath(), QFileInfo(QCoreApplication::arguments().constFirst()).fileName())
            .arg(held.pid()));
    // The same write passes once the holder is gone: the refusal leaves nothing behind that would
    // block later changes.
    held.release();
    EXPECT_EQ(writeError(reg()), QStringLiteral("<no error>"));
}

// Class registrations and settings are written again at every start: what is
// stored already must not wait for the lock or rewrite the file.
TEST_F(RegistryTest, RewritingWhatIsStoredLeavesTheFileAndTheLockAlone)
{
    Registry::useFileStore(filePath());
    reg().writeString(RegistryRoot::CurrentUser, software, QStringLiteral("N"), QStringLiteral("1"));
    reg().writeInteger(RegistryRoot::CurrentUser, software, QStringLiteral("I"), 7);
    reg().writeBinary(RegistryRoot::CurrentUser, software, QStringLiteral("B"), QByteArray("\0x", 2));
    const QByteArray before = readFile(filePath());
    // The inode is kept as well, because rewriting identical content by renaming a new file into
    // place would leave the bytes the same.
    struct stat saved
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(filePath()).constData(), &saved), 0);

    // The lock is held by another process from here on, so a call that succeeds has managed
    // without it. The wait of 50 ms keeps the refused calls further down short.
    LockHolder held(filePath());
    ASSERT_TRUE(held.holding());
    Registry::setLockWait(50ms);
    EXPECT_EQ(writeError(reg()), QStringLiteral("<no error>"));
    EXPECT_NO_THROW(reg().writeInteger(RegistryRoot::CurrentUser, software, QStringLiteral("I"), 7));
    EXPECT_NO_THROW(reg().writeBinary(RegistryRoot::CurrentUser, software, QStringLiteral("B"), QByteArray("\0x", 2)));
    EXPECT_NO_THROW(reg().createKey(RegistryRoot::CurrentUser, software));
    // Names ignore case: the same value under another spelling is stored already.
    EXPECT_NO_THROW(
        reg().writeString(RegistryRoot::CurrentUser, software.toUpper(), QStringLiteral("n"), QStringLiteral("1")));

    // A change still needs the lock: same text of another type, another value, a new key.
    EXPECT_THROW(reg().writeInteger(RegistryRoot::CurrentUser, software, QStringLiteral("N"), 1), ERegistryException);
    // Also shows that the comparison looks at the data and not only at name and type.
    EXPECT_THROW(reg().writeInteger(RegistryRoot::CurrentUser, software, QStringLiteral("I"), 8), ERegistryException);
    EXPECT_THROW(reg().writeBinary(RegistryRoot::CurrentUser, software, QStringLiteral("B"), QByteArray("\0y", 2)),
        ERegistryException);
    EXPECT_THROW(reg().createKey(RegistryRoot::CurrentUser, software + QStringLiteral("\\New")), ERegistryException);
    Registry::setLockWait(10s);
    held.release();

    struct stat after
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(filePath()).constData(), &after), 0);
    // Neither the unchanged writes nor the refused ones replaced the file.
    EXPECT_EQ(after.st_ino, saved.st_ino);
    EXPECT_EQ(readFile(filePath()), before);

    // Another process's change is seen: writing the value this store saw last is a change.
    QSaveFile other(filePath());
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    // Works on a copy, so before stays as it was. Only the text value N is stored as a quoted "1";
    // the version and the integers stand without quotes and are not hit.
    other.write(QByteArray(before).replace("\"1\"", "\"2\""));
    ASSERT_TRUE(other.commit());
    EXPECT_EQ(reg().readString(RegistryRoot::CurrentUser, software, QStringLiteral("N")), QStringLiteral("2"));
    // The store itself wrote "1" earlier, so comparing with its old memory would skip this write.
    // It has to be compared with the file as it is now, which says "2".
    reg().writeString(RegistryRoot::CurrentUser, software, QStringLiteral("N"), QStringLiteral("1"));
    // The same content gives the same bytes again, so the order and layout of the written document
    // do not depend on its history.
    EXPECT_EQ(readFile(filePath()), before);
}

TEST_F(RegistryTest, WriteFailuresSayWhatHappened)
{
    const struct
    {
        const char* name;
        // Bytes a file may reach while the write runs: 0 refuses any content at all, 4096 is
        // exceeded by a value of 8192 characters.
        rlim_t limit;
        QString value;
        QString expected;
    } cases[] = {
        // The lock file holds nothing: a full disk still leaves it to be made.
        {"NoRoomAtAll", 0, QStringLiteral("1"),
            QStringLiteral("Не удалось сохранить реестр в файл %1: превышен предельный размер файла").arg(filePath())},
        {"NoRoomForTheRegistry", 4096, QString(8192, u'x'),
            QStringLiteral("Не удалось сохранить реестр в файл %1: превышен предельный размер файла").arg(filePath())},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        Registry::useFileStore(filePath());
        QString message;
        {
            // The block confines the limit to the write, so the checks and their output run
            // without it.
            const FileSizeLimit limit(row.limit);
            message = writeError(reg(), row.value);
        }
        EXPECT_EQ(message, row.expected);
        // A failed first write must not leave a partial document, which the next start would take
        // for a damaged file.
        EXPECT_FALSE(QFile::exists(filePath()));
        EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList {QStringLiteral("registry.json.lock")});
        EXPECT_FALSE(reg().keyExists(RegistryRoot::CurrentUser, software));
    }
}

} // namespace

// A plug-in passes literals that live in its own image; after it unloads the
// registry must still hold the texts.
TEST(RegistryMemory, KeepsItsOwnCopiesOfBorrowedTexts)
{
    // No fixture stands behind this test, so it chooses the store itself.
    Registry::useMemoryStore();
    Registry& registry = Registry::instance();
    // fromRawData makes strings that point into these arrays without copying. The arrays have no
    // terminating zero, which is why the lengths are given.
    QChar keyChars[] = {u'K', u'e', u'y'};
    QChar nameChars[] = {u'N', u'a', u'm', u'e'};
    QChar textChars[] = {u'T', u'e', u'x', u't'};
    registry.writeString(RegistryRoot::CurrentUser, QString::fromRawData(keyChars, 3),
        QString::fromRawData(nameChars, 4), QString::fromRawData(textChars, 4));
    // Overwriting plays the part of the unloading: a store that only shared the memory would now
    // answer "xxx" instead of "Key", and would do so without a crash.
    std::fill(std::begin(keyChars), std::end(keyChars), QChar(u'x'));
    std::fill(std::begin(nameChars), std::end(nameChars), QChar(u'x'));
    std::fill(std::begin(textChars), std::end(textChars), QChar(u'x'));

    EXPECT_EQ(registry.subKeys(RegistryRoot::CurrentUser, QString()), QStringList {QStringLiteral("Key")});
    EXPECT_EQ(
        registry.valueNames(RegistryRoot::CurrentUser, QStringLiteral("Key")), QStringList {QStringLiteral("Name")});
    // Lower-case names, so whatever the store uses for its comparison must not depend on the
    // borrowed memory either.
    EXPECT_EQ(registry.readString(RegistryRoot::CurrentUser, QStringLiteral("key"), QStringLiteral("name")),
        QStringLiteral("Text"));
}

namespace {

// What another user left in a shared folder under the registry file's name,
// or under its lock's.
struct SharedRegistryCase
{
    const char* name;
    Planted what;
    // The name the object is planted under, relative to the shared folder; it is also the name the
    // refusal has to mention.
    const char* plantedName;
};

void PrintTo(const SharedRegistryCase& row, std::ostream* out)
{
    *out << row.name;
}

class RegistrySharedFolderTest : public RegistryTest, public ::testing::WithParamInterface<SharedRegistryCase>
{
};

} // namespace

// A change is refused by the name of what was planted, before the file is
// read or a lock made: nothing is written or made anywhere.
TEST_P(RegistrySharedFolderTest, RefusesWhatAnotherUserLeft)
{
    const SharedRegistryCase& row = GetParam();
    const SharedFolder shared;
    // Where the shared folder cannot be set up the test is skipped with the reason, not failed.
    if (!shared.skipReason().isEmpty()) {
        GTEST_SKIP() << shared.skipReason().toStdString();
    }
    const QString planted = QString::fromUtf8(row.plantedName);
    ASSERT_TRUE(shared.plant(row.what, planted));
    Registry::useFileStore(shared.file(QStringLiteral("registry.json")));
    const QString error = writeError(reg());
    // Looked for within the message, which may say more around it. The path is that of the planted
    // object, so for the last two rows it is the lock file and not the registry file.
    EXPECT_TRUE(error.contains(PlantedRefusal(row.what, shared.file(planted)))) << error.toStdString();
    EXPECT_TRUE(shared.untouched(row.what, planted));
}

// Three objects under the registry file's own name and two under its lock's, so both names are
// checked before they are used.
INSTANTIATE_TEST_SUITE_P(Registry, RegistrySharedFolderTest,
    ::testing::Values(SharedRegistryCase {"LinkToAPrivateFile", Planted::LinkToAPrivateFile, "registry.json"},
        SharedRegistryCase {"DanglingLinkIntoAPrivateFolder", Planted::DanglingLinkIntoAPrivateFolder, "registry.json"},
        SharedRegistryCase {"FileOfTheirOwn", Planted::FileOfTheirOwn, "registry.json"},
        SharedRegistryCase {"LinkUnderTheLocksName", Planted::LinkToAPrivateFile, "registry.json.lock"},
        SharedRegistryCase {"FileUnderTheLocksName", Planted::FileOfTheirOwn, "registry.json.lock"}),
    [](const auto& info) { return std::string(info.param.name); });
