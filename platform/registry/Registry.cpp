#include "platform/registry/Registry.h"

#include "platform/core/OpenedPath.h"
#include "platform/core/SharedFolders.h"
#include "platform/core/SystemError.h"
#include "platform/core/WholeFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopedValueRollback>
#include <QStandardPaths>
#include <QtDebug>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace {

const QString formatName = QStringLiteral("Brennovik registry");
constexpr int formatVersion = 1;
constexpr int rootCount = 3;
// A file larger than this is no registry of ours.
constexpr qint64 maxFileSize = 64 * 1024 * 1024;

QString rootName(int index)
{
    static const std::array<QString, rootCount> names = {
        QStringLiteral("HKEY_CURRENT_USER"), QStringLiteral("HKEY_LOCAL_MACHINE"), QStringLiteral("HKEY_CLASSES_ROOT")};
    return names[index];
}

int rootIndex(RegistryRoot root)
{
    switch (root) {
    case RegistryRoot::CurrentUser:
        return 0;
    case RegistryRoot::LocalMachine:
        return 1;
    case RegistryRoot::ClassesRoot:
        return 2;
    }
    return 0;
}

QString fold(const QString& name)
{
    QString folded = name.toCaseFolded();
    folded.detach();
    return folded;
}

// Texts kept by the registry outlive the module that passed them: a literal
// of an unloaded plug-in must not be borrowed.
QString owned(QString text)
{
    text.detach();
    return text;
}

QStringList splitPath(const QString& path)
{
    return path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

struct NamedValue
{
    QString name;
    RegistryValue value;
};

// Children and values are keyed by their case-folded names; each keeps the
// name it was created with.
struct Node
{
    QString name;
    std::map<QString, Node> keys;
    std::map<QString, NamedValue> values;
};

using Roots = std::array<Node, rootCount>;

// Identifies one version of the file on disk: every writer renames a new file
// into place, so a change of inode or modification time means someone wrote.
struct FileStamp
{
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t mtimeNs = 0;
    std::int64_t size = 0;
    bool regular = false;

    bool operator==(const FileStamp&) const = default;

    static FileStamp of(const QString& path)
    {
        struct stat st
        {
        };
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? of(st) : FileStamp();
    }

    static FileStamp of(int fd)
    {
        struct stat st
        {
        };
        return ::fstat(fd, &st) == 0 ? of(st) : FileStamp();
    }

    static FileStamp of(const struct stat& st)
    {
        FileStamp result;
        result.exists = true;
        result.device = st.st_dev;
        result.inode = st.st_ino;
        result.mtimeNs = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        result.size = st.st_size;
        result.regular = S_ISREG(st.st_mode);
        return result;
    }
};

class DamagedFile
{
};

QJsonObject keyToJson(const Node& node)
{
    QJsonObject result;
    if (!node.values.empty()) {
        QJsonObject values;
        for (const auto& [folded, named] : node.values) {
            QJsonObject value;
            switch (named.value.type) {
            case RegistryValueType::String:
                value.insert(QStringLiteral("type"), QStringLiteral("string"));
                value.insert(QStringLiteral("data"), named.value.text);
                break;
            case RegistryValueType::Integer:
                value.insert(QStringLiteral("type"), QStringLiteral("integer"));
                value.insert(QStringLiteral("data"), named.value.integer);
                break;
            case RegistryValueType::Binary:
                value.insert(QStringLiteral("type"), QStringLiteral("binary"));
                value.insert(QStringLiteral("data"), QString::fromLatin1(named.value.binary.toBase64()));
                break;
            }
            values.insert(named.name, value);
        }
        result.insert(QStringLiteral("values"), values);
    }
    if (!node.keys.empty()) {
        QJsonObject keys;
        for (const auto& [folded, child] : node.keys) {
            keys.insert(child.name, keyToJson(child));
        }
        result.insert(QStringLiteral("keys"), keys);
    }
    return result;
}

RegistryValue valueFromJson(const QJsonValue& json)
{
    if (!json.isObject()) {
        throw DamagedFile();
    }
    const QJsonObject object = json.toObject();
    const QString type = object.value(QStringLiteral("type")).toString();
    const QJsonValue data = object.value(QStringLiteral("data"));
    RegistryValue result;
    if (type == QLatin1String("string") && data.isString()) {
        result.type = RegistryValueType::String;
        result.text = data.toString();
    } else if (type == QLatin1String("integer") && data.isDouble()) {
        const double number = data.toDouble();
        if (number != double(std::int32_t(number)) || number < -2147483648.0 || number > 2147483647.0) {
            throw DamagedFile();
        }
        result.type = RegistryValueType::Integer;
        result.integer = std::int32_t(number);
    } else if (type == QLatin1String("binary") && data.isString()) {
        auto decoded
            = QByteArray::fromBase64Encoding(data.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            throw DamagedFile();
        }
        result.type = RegistryValueType::Binary;
        result.binary = *decoded;
    } else {
        throw DamagedFile();
    }
    return result;
}

void keyFromJson(const QJsonValue& json, Node& node)
{
    if (!json.isObject()) {
        throw DamagedFile();
    }
    const QJsonObject object = json.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() != QLatin1String("values") && it.key() != QLatin1String("keys")) {
            throw DamagedFile();
        }
    }
    const QJsonValue values = object.value(QStringLiteral("values"));
    if (!values.isUndefined()) {
        if (!values.isObject()) {
            throw DamagedFile();
        }
        const QJsonObject valueObject = values.toObject();
        for (auto it = valueObject.begin(); it != valueObject.end(); ++it) {
            node.values[fold(it.key())] = NamedValue {it.key(), valueFromJson(it.value())};
        }
    }
    const QJsonValue keys = object.value(QStringLiteral("keys"));
    if (!keys.isUndefined()) {
        if (!keys.isObject()) {
            throw DamagedFile();
        }
        const QJsonObject keyObject = keys.toObject();
        for (auto it = keyObject.begin(); it != keyObject.end(); ++it) {
            if (it.key().isEmpty() || it.key().contains(QLatin1Char('\\'))) {
                throw DamagedFile();
            }
            Node& child = node.keys[fold(it.key())];
            child.name = it.key();
            keyFromJson(it.value(), child);
        }
    }
}

Roots rootsFromJson(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw DamagedFile();
    }
    const QJsonObject object = document.object();
    if (object.value(QStringLiteral("format")).toString() != formatName
        || object.value(QStringLiteral("version")).toInt(-1) != formatVersion) {
        throw DamagedFile();
    }
    Roots roots;
    for (int i = 0; i < rootCount; ++i) {
        const QJsonValue root = object.value(rootName(i));
        if (!root.isUndefined()) {
            keyFromJson(root, roots[i]);
        }
    }
    return roots;
}

QByteArray rootsToJson(const Roots& roots)
{
    QJsonObject object;
    object.insert(QStringLiteral("format"), formatName);
    object.insert(QStringLiteral("version"), formatVersion);
    for (int i = 0; i < rootCount; ++i) {
        object.insert(rootName(i), keyToJson(roots[i]));
    }
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

// One process-wide lock: the registry is small and its users are few. A
// change of several values at once (Registry::changeTogether) holds it
// while its work calls the registry again.
std::recursive_mutex s_mutex;

// How long a writer waits for another process's change to end.
std::chrono::milliseconds s_lockWait {10000};

QString secondsText(std::chrono::milliseconds wait)
{
    // A decimal comma, as the rest of the message is Russian.
    return QString::number(double(wait.count()) / 1000.0, 'g', 4).replace(QLatin1Char('.'), QLatin1Char(','));
}

// The folder path lies in as the system finds it: absolute, but with ".."
// kept, since after a linked folder it leads where the link leads.
QString folderOf(const QString& path)
{
    return QFileInfo(QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path).path();
}

// Why path cannot be made a folder: the error of the deepest level that fails.
int folderCreationError(const QString& path)
{
    QString made;
    for (const QString& level : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        made += QLatin1Char('/') + level;
        if (::mkdir(QFile::encodeName(made).constData(), 0777) != 0 && errno != EEXIST) {
            return errno;
        }
    }
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        return ENOTDIR;
    }
    return 0;
}

// The program a process runs, by the name it was started with; empty when
// the system does not tell.
QString programOf(pid_t pid)
{
    QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!commandLine.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray first = commandLine.read(4096).split('\0').value(0);
    return QFileInfo(QFile::decodeName(first)).fileName();
}

// The file that opening path opens: links at the end of the name followed
// along their chain, each link's text read from the link's own folder, as the
// whole-file writer finds the file it replaces. Every name that leads to one
// file (two HOMEs whose registry is a link to one file) leads to one lock. A
// loop of links, or a chain longer than the system follows, ends where it
// was given up; the write itself then tells why.
QString fileLinksLeadTo(const QString& path)
{
    // The system's own limit of links followed in one name.
    constexpr int maxLinks = 40;
    QString name = path;
    for (int hops = 0; hops < maxLinks; ++hops) {
        char text[PATH_MAX];
        const ssize_t size = ::readlink(QFile::encodeName(name).constData(), text, sizeof text);
        if (size <= 0 || size >= ssize_t(sizeof text)) {
            return name;
        }
        name = AbsoluteBeside(name, QFile::decodeName(QByteArray(text, size)));
    }
    return path;
}

// The lock writers of the file store take: a POSIX record lock on
// "<file>.lock" beside the file the name leads to, a file kept between runs,
// so that nothing is ever removed by name. It is opened without following a link and made when missing; a link,
// or anything but a file, under its name is left as it is and refuses the
// change. Closing the descriptor lets the lock go, also when the process dies.
class WriterLock
{
public:
    // Raises ERegistryException when the lock is not taken within s_lockWait.
    explicit WriterLock(const QString& path)
        : m_lockPath(fileLinksLeadTo(path) + QStringLiteral(".lock"))
    {
        // No lock is made where a link another user left in a shared folder
        // leads, nor taken in their file: the save would be refused anyway.
        if (const QString refusal = SharedFolderRefusal(path); !refusal.isEmpty()) {
            throw ERegistryException(QStringLiteral("Не удалось сохранить реестр в файл %1: %2").arg(path, refusal));
        }
        if (const QString refusal = SharedFolderRefusal(m_lockPath); !refusal.isEmpty()) {
            throw ERegistryException(
                QStringLiteral("Не удалось открыть файл блокировки реестра %1: %2").arg(m_lockPath, refusal));
        }
        const QByteArray name = QFile::encodeName(m_lockPath);
        m_fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
        if (m_fd < 0) {
            throw ERegistryException(openFailure(errno, path));
        }
        struct stat st
        {
        };
        if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(m_fd);
            throw ERegistryException(QStringLiteral(
                "Не удалось открыть файл блокировки реестра %1: под этим именем не файл; он оставлен как есть")
                                         .arg(m_lockPath));
        }
        // Another user's file put under the name since the look.
        struct stat folder
        {
        };
        if (::stat(QFile::encodeName(folderOf(m_lockPath)).constData(), &folder) == 0) {
            if (const QString refusal = ForeignFileRefusal(folder, st, name); !refusal.isEmpty()) {
                ::close(m_fd);
                throw ERegistryException(
                    QStringLiteral("Не удалось открыть файл блокировки реестра %1: %2").arg(m_lockPath, refusal));
            }
        }
        const auto deadline = std::chrono::steady_clock::now() + s_lockWait;
        for (;;) {
            struct flock whole
            {
            };
            whole.l_type = F_WRLCK;
            whole.l_whence = SEEK_SET;
            if (::fcntl(m_fd, F_SETLK, &whole) == 0) {
                return;
            }
            const int error = errno;
            if ((error != EACCES && error != EAGAIN && error != EINTR)
                || std::chrono::steady_clock::now() >= deadline) {
                const QString message = error == EACCES || error == EAGAIN
                    ? heldFailure(path)
                    : QStringLiteral("Не удалось заблокировать файл блокировки реестра %1: %2")
                          .arg(m_lockPath, SystemErrorText(error));
                ::close(m_fd);
                throw ERegistryException(message);
            }
            // A change of the registry takes a few milliseconds.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~WriterLock() { ::close(m_fd); }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

private:
    QString openFailure(int error, const QString& path) const
    {
        struct stat st
        {
        };
        const bool present = ::lstat(QFile::encodeName(m_lockPath).constData(), &st) == 0;
        if (error == ELOOP && present && S_ISLNK(st.st_mode)) {
            return QStringLiteral("Не удалось открыть файл блокировки реестра %1: под этим именем символьная ссылка; "
                                  "она оставлена как есть")
                .arg(m_lockPath);
        }
        if (error == EACCES && !present) {
            return QStringLiteral("Не удалось создать файл блокировки реестра %1: нет права записи в папку %2")
                .arg(m_lockPath, QFileInfo(m_lockPath).absolutePath());
        }
        return QStringLiteral("Не удалось %1 файл блокировки реестра %2: %3")
            .arg(present ? QStringLiteral("открыть") : QStringLiteral("создать"), m_lockPath, SystemErrorText(error));
    }

    // The lock stayed with another process: named when the system tells which.
    QString heldFailure(const QString& path) const
    {
        struct flock whole
        {
        };
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (::fcntl(m_fd, F_GETLK, &whole) != 0 || whole.l_type == F_UNLCK || whole.l_pid <= 0) {
            return QStringLiteral("Файл реестра %1 занят другим процессом: файл блокировки %2 не освободился за %3 с")
                .arg(path, m_lockPath, secondsText(s_lockWait));
        }
        const QString program = programOf(whole.l_pid);
        const QString holder = program.isEmpty() ? QStringLiteral("процесс %1").arg(whole.l_pid)
                                                 : QStringLiteral("%1 (процесс %2)").arg(program).arg(whole.l_pid);
        return QStringLiteral("Файл реестра %1 занят другим процессом: %2 не освободил его за %3 с")
            .arg(path, holder, secondsText(s_lockWait));
    }

    QString m_lockPath;
    int m_fd = -1;
};

// A descriptor closed when it goes.
struct Descriptor
{
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

} // namespace

class RegistryStore
{
public:
    // An empty path makes a store that lives in memory only.
    explicit RegistryStore(QString path = {})
        : m_path(std::move(path))
    {
        if (!m_path.isEmpty()) {
            refresh();
        }
    }

    const Node* findKey(RegistryRoot root, const QString& path)
    {
        refresh();
        const Node* node = &m_roots[rootIndex(root)];
        for (const QString& part : splitPath(path)) {
            auto it = node->keys.find(fold(part));
            if (it == node->keys.end()) {
                return nullptr;
            }
            node = &it->second;
        }
        return node;
    }

    const NamedValue* findValue(RegistryRoot root, const QString& path, const QString& name)
    {
        const Node* node = findKey(root, path);
        if (!node) {
            return nullptr;
        }
        auto it = node->values.find(fold(name));
        return it == node->values.end() ? nullptr : &it->second;
    }

    // Runs change on the current contents and persists the result; a change
    // that cannot be persisted is undone. change answers whether it changed
    // anything. Within changeTogether the result waits for the whole.
    template<class Change> bool modify(Change change)
    {
        if (m_together) {
            const bool changed = change(m_roots);
            m_changedTogether = m_changedTogether || changed;
            return changed;
        }
        bool changed = false;
        changeTogether([&] { changed = modify(change); });
        return changed;
    }

    // Runs work with the file's lock held and the contents read anew, then
    // persists what work changed at once; what work throws, or a failure to
    // persist, leaves the contents as they were.
    void changeTogether(const std::function<void()>& work)
    {
        if (m_together) {
            work();
            return;
        }
        if (m_path.isEmpty()) {
            const Roots before = m_roots;
            const QScopedValueRollback together(m_together, true);
            try {
                work();
            } catch (...) {
                m_roots = before;
                throw;
            }
            return;
        }
        const QString folder = folderOf(m_path);
        if (!QDir().mkpath(folder)) {
            throw ERegistryException(QStringLiteral("Не удалось создать папку реестра %1: %2")
                                         .arg(folder, SystemErrorText(folderCreationError(folder))));
        }
        // What another user left under the name in a shared folder refuses
        // the change before the file is read or a lock made.
        if (const QString refusal = SharedFolderRefusal(m_path); !refusal.isEmpty()) {
            throw ERegistryException(QStringLiteral("Не удалось сохранить реестр в файл %1: %2").arg(m_path, refusal));
        }
        // A damaged file that stays (one behind a link) refuses the change
        // before any lock is made beside it.
        refresh();
        if (!m_damaged.isEmpty()) {
            throw ERegistryException(m_damaged);
        }
        const WriterLock lock(m_path);
        const QScopedValueRollback locked(m_locked, true);
        // Read whatever the stamp says: a file replaced within the clock's
        // step by one of the same size may reuse the old one's inode.
        refresh(/*force=*/true);
        if (!m_damaged.isEmpty()) {
            throw ERegistryException(m_damaged);
        }
        const Roots before = m_roots;
        m_changedTogether = false;
        {
            const QScopedValueRollback together(m_together, true);
            try {
                work();
            } catch (...) {
                m_roots = before;
                throw;
            }
        }
        if (!m_changedTogether) {
            return;
        }
        QString error;
        if (!save(&error)) {
            m_roots = before;
            throw ERegistryException(QStringLiteral("Не удалось сохранить реестр в файл %1: %2").arg(m_path, error));
        }
    }

private:
    // Reads the file again when another writer has replaced it since we last
    // saw it, or when forced; while the lock is held the contents are those
    // read when it was taken, with this process's changes.
    void refresh(bool force = false)
    {
        if (m_path.isEmpty() || (m_locked && !force)) {
            return;
        }
        // A file found damaged is read again only once it changes.
        if (FileStamp::of(m_path) == m_stamp && (!force || !m_damaged.isEmpty())) {
            return;
        }
        m_damaged.clear();
        // Without blocking: a pipe put in the file's place opens at once, and is then set aside.
        Descriptor file {::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
        if (file.fd < 0) {
            const int error = errno;
            if (error == ENOENT) {
                m_stamp = FileStamp();
                m_roots = Roots();
                return;
            }
            // Unreadable is not damaged: keep what we know and try again next time.
            qWarning().noquote() << QStringLiteral("Не удаётся прочитать файл реестра %1: %2.")
                                        .arg(m_path, SystemErrorText(error).trimmed());
            m_stamp = FileStamp();
            return;
        }
        const FileStamp stamp = FileStamp::of(file.fd);
        m_stamp = stamp;
        // A pipe or a device would be read for ever or until memory runs out;
        // no registry is anywhere near the size limit.
        std::optional<QByteArray> bytes;
        if (stamp.regular && stamp.size <= maxFileSize) {
            bytes = readAll(file.fd, stamp.size);
            if (!bytes) {
                const int error = errno;
                qWarning().noquote() << QStringLiteral("Не удаётся прочитать файл реестра %1: %2.")
                                            .arg(m_path, SystemErrorText(error).trimmed());
                m_stamp = FileStamp();
                return;
            }
        }
        try {
            if (!bytes || bytes->size() > maxFileSize) {
                throw DamagedFile();
            }
            m_roots = rootsFromJson(*bytes);
        } catch (const DamagedFile&) {
            m_roots = Roots();
            // A file behind a link is not moved, so no lock is taken beside
            // it either: nothing is made next to a file that is not ours.
            if (m_locked || isLink(m_path)) {
                setAside(stamp);
                return;
            }
            // Set aside only under the lock, so that a writer's new file put
            // in place meanwhile is never taken for the damaged one.
            try {
                const WriterLock lock(m_path);
                const QScopedValueRollback locked(m_locked, true);
                refresh(/*force=*/true);
            } catch (const ERegistryException& e) {
                m_damaged
                    = QStringLiteral("Повреждённый файл реестра %1 не удалось переименовать; изменения не сохраняются")
                          .arg(m_path);
                qWarning().noquote() << QStringLiteral(
                    "Файл реестра %1 повреждён, и отложить его не удалось: %2. Реестр начат пустым, изменения "
                    "в нём не сохраняются.")
                                            .arg(m_path, e.message());
            }
        }
    }

    static bool isLink(const QString& path)
    {
        struct stat st
        {
        };
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
    }

    // The bytes of the open file, at most one past the size limit; nothing on a read error.
    static std::optional<QByteArray> readAll(int fd, std::int64_t expected)
    {
        QByteArray bytes;
        // Sized from the stamp, one more to see that it grew; still bounded.
        bytes.resize(qsizetype(std::min<std::int64_t>(expected + 1, maxFileSize + 1)));
        qsizetype used = 0;
        for (;;) {
            if (used == bytes.size()) {
                if (bytes.size() > maxFileSize) {
                    break;
                }
                bytes.resize(qsizetype(std::min<std::int64_t>(2 * std::int64_t(bytes.size()), maxFileSize + 1)));
            }
            const ssize_t n = ::read(fd, bytes.data() + used, std::size_t(bytes.size() - used));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                return std::nullopt;
            }
            if (n == 0) {
                break;
            }
            used += n;
        }
        bytes.resize(used);
        return bytes;
    }

    // Renames the damaged file read as stamp to "<file>.damaged-<time>" beside
    // it, in its folder as the system finds it, never onto an existing name.
    // A link under the file's name is not followed: the file it leads to is
    // no file of ours to move, and stays as it is, as does the link.
    void setAside(const FileStamp& stamp)
    {
        const QFileInfo info(m_path);
        const QString aside = m_path + QStringLiteral(".damaged-")
            + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss-zzz"));
        const QByteArray name = QFile::encodeName(info.fileName());
        const QByteArray asideName = QFile::encodeName(QFileInfo(aside).fileName());
        Descriptor folder {::open(QFile::encodeName(folderOf(m_path)).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
        struct stat st
        {
        };
        if (folder.fd >= 0 && ::fstatat(folder.fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISLNK(st.st_mode)) {
            m_damaged = QStringLiteral("Повреждённый файл реестра %1 — символьная ссылка; файл, к которому она ведёт, "
                                       "оставлен как есть, изменения не сохраняются")
                            .arg(m_path);
            qWarning().noquote() << QStringLiteral(
                "Файл реестра %1 — символьная ссылка на повреждённый файл, который оставлен как есть. Реестр "
                "начат пустым, изменения в нём не сохраняются.")
                                        .arg(m_path);
            return;
        }
        int error = folder.fd < 0 ? errno : 0;
        if (error == 0 && (st.st_dev != stamp.device || st.st_ino != stamp.inode)) {
            // Another file took the name since it was read: it is read next time.
            m_stamp = FileStamp();
            return;
        }
        if (error == 0 && renameNoReplace(folder.fd, name, asideName) != 0) {
            error = errno;
        }
        if (error == 0) {
            qWarning().noquote() << QStringLiteral(
                "Файл реестра %1 повреждён и переименован в %2. Реестр начат пустым.")
                                        .arg(m_path, aside);
            m_stamp = FileStamp::of(m_path);
        } else {
            m_damaged
                = QStringLiteral("Повреждённый файл реестра %1 не удалось переименовать; изменения не сохраняются")
                      .arg(m_path);
            qWarning().noquote() << QStringLiteral(
                "Файл реестра %1 повреждён, и переименовать его в %2 не удалось: %3. Реестр начат пустым, "
                "изменения в нём не сохраняются.")
                                        .arg(m_path, aside, SystemErrorText(error));
        }
    }

    // rename within one folder that never replaces a file; where the file
    // system has no such rename, a second name is made and the first dropped.
    static int renameNoReplace(int folder, const QByteArray& from, const QByteArray& to)
    {
        if (::renameat2(folder, from.constData(), folder, to.constData(), RENAME_NOREPLACE) == 0) {
            return 0;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            return -1;
        }
        if (::linkat(folder, from.constData(), folder, to.constData(), 0) != 0) {
            return -1;
        }
        return ::unlinkat(folder, from.constData(), 0);
    }

    bool save(QString* error)
    {
        WholeFileSave whole;
        // A pipe would hold every change up until someone reads it.
        whole.refusePipes = true;
        *error = WriteWholeFile(m_path, QByteArrayView(rootsToJson(m_roots)), whole);
        if (!error->isEmpty()) {
            return false;
        }
        m_stamp = FileStamp::of(m_path);
        return true;
    }

    QString m_path;
    Roots m_roots;
    FileStamp m_stamp;
    // Why changes are not saved: the file was found damaged and could not be
    // set aside, so it is never written over. Empty when they are.
    QString m_damaged;
    // The writers' lock is held: the contents are not read again until it goes.
    bool m_locked = false;
    // Inside changeTogether: changes are persisted when it ends.
    bool m_together = false;
    bool m_changedTogether = false;
};

namespace {

Node& ensureKey(Roots& roots, RegistryRoot root, const QString& path, bool* created = nullptr)
{
    Node* node = &roots[rootIndex(root)];
    for (const QString& part : splitPath(path)) {
        auto [it, inserted] = node->keys.try_emplace(fold(part));
        if (inserted) {
            it->second.name = owned(part);
            if (created) {
                *created = true;
            }
        }
        node = &it->second;
    }
    return *node;
}

Node* existingKey(Roots& roots, RegistryRoot root, const QStringList& parts)
{
    Node* node = &roots[rootIndex(root)];
    for (const QString& part : parts) {
        auto it = node->keys.find(fold(part));
        if (it == node->keys.end()) {
            return nullptr;
        }
        node = &it->second;
    }
    return node;
}

bool sameValue(const RegistryValue& a, const RegistryValue& b)
{
    return a.type == b.type && a.text == b.text && a.integer == b.integer && a.binary == b.binary;
}

void writeValue(
    RegistryStore& store, RegistryRoot root, const QString& path, const QString& name, const RegistryValue& value)
{
    // Programs write their settings and class registrations again at every
    // start; a value already stored as it is needs neither the file's lock
    // nor a synced rewrite, which took a tenth of a second and more each.
    if (const NamedValue* stored = store.findValue(root, path, name); stored && sameValue(stored->value, value)) {
        return;
    }
    store.modify([&](Roots& roots) {
        Node& node = ensureKey(roots, root, path);
        auto it = node.values.find(fold(name));
        if (it == node.values.end()) {
            NamedValue named {owned(name), value};
            named.value.text.detach();
            node.values.emplace(fold(name), std::move(named));
            return true;
        }
        if (sameValue(it->second.value, value)) {
            return false;
        }
        it->second.value = value;
        it->second.value.text.detach();
        return true;
    });
}

} // namespace

Registry::Registry() = default;

Registry::~Registry() = default;

Registry& Registry::instance()
{
    static Registry registry;
    return registry;
}

RegistryStore& Registry::store() const
{
    // Created on first use, so that a test that chooses another store never
    // reads the user's file.
    if (!m_store) {
        m_store = std::make_unique<RegistryStore>(defaultFilePath());
    }
    return *m_store;
}

void Registry::useMemoryStore()
{
    const std::lock_guard guard(s_mutex);
    instance().m_store = std::make_unique<RegistryStore>();
}

void Registry::setLockWait(std::chrono::milliseconds wait)
{
    const std::lock_guard guard(s_mutex);
    s_lockWait = wait;
}

void Registry::useFileStore(const QString& path)
{
    const std::lock_guard guard(s_mutex);
    instance().m_store = std::make_unique<RegistryStore>(path);
}

QString Registry::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Brennovik/registry.json");
}

void Registry::changeTogether(const std::function<void()>& work)
{
    const std::lock_guard guard(s_mutex);
    store().changeTogether(work);
}

bool Registry::keyExists(RegistryRoot root, const QString& path) const
{
    const std::lock_guard guard(s_mutex);
    return store().findKey(root, path) != nullptr;
}

void Registry::createKey(RegistryRoot root, const QString& path)
{
    const std::lock_guard guard(s_mutex);
    if (store().findKey(root, path)) {
        return;
    }
    store().modify([&](Roots& roots) {
        bool created = false;
        ensureKey(roots, root, path, &created);
        return created;
    });
}

bool Registry::deleteKey(RegistryRoot root, const QString& path)
{
    const QStringList parts = splitPath(path);
    if (parts.isEmpty()) {
        return false;
    }
    const std::lock_guard guard(s_mutex);
    return store().modify([&](Roots& roots) {
        Node* parent = existingKey(roots, root, parts.mid(0, parts.size() - 1));
        return parent && parent->keys.erase(fold(parts.last())) > 0;
    });
}

QStringList Registry::subKeys(RegistryRoot root, const QString& path) const
{
    const std::lock_guard guard(s_mutex);
    QStringList result;
    if (const Node* node = store().findKey(root, path)) {
        for (const auto& [folded, child] : node->keys) {
            result.append(child.name);
        }
    }
    return result;
}

QStringList Registry::valueNames(RegistryRoot root, const QString& path) const
{
    const std::lock_guard guard(s_mutex);
    QStringList result;
    if (const Node* node = store().findKey(root, path)) {
        for (const auto& [folded, named] : node->values) {
            result.append(named.name);
        }
    }
    return result;
}

bool Registry::valueExists(RegistryRoot root, const QString& path, const QString& name) const
{
    const std::lock_guard guard(s_mutex);
    return store().findValue(root, path, name) != nullptr;
}

std::optional<RegistryValue> Registry::value(RegistryRoot root, const QString& path, const QString& name) const
{
    const std::lock_guard guard(s_mutex);
    if (const NamedValue* named = store().findValue(root, path, name)) {
        return named->value;
    }
    return std::nullopt;
}

bool Registry::deleteValue(RegistryRoot root, const QString& path, const QString& name)
{
    const std::lock_guard guard(s_mutex);
    return store().modify([&](Roots& roots) {
        Node* node = existingKey(roots, root, splitPath(path));
        return node && node->values.erase(fold(name)) > 0;
    });
}

QString Registry::readString(RegistryRoot root, const QString& path, const QString& name, const QString& def) const
{
    const auto found = value(root, path, name);
    return found && found->type == RegistryValueType::String ? found->text : def;
}

std::int32_t Registry::readInteger(RegistryRoot root, const QString& path, const QString& name, std::int32_t def) const
{
    const auto found = value(root, path, name);
    return found && found->type == RegistryValueType::Integer ? found->integer : def;
}

QByteArray Registry::readBinary(
    RegistryRoot root, const QString& path, const QString& name, const QByteArray& def) const
{
    const auto found = value(root, path, name);
    return found && found->type == RegistryValueType::Binary ? found->binary : def;
}

void Registry::writeString(RegistryRoot root, const QString& path, const QString& name, const QString& value)
{
    const std::lock_guard guard(s_mutex);
    RegistryValue stored;
    stored.type = RegistryValueType::String;
    stored.text = value;
    writeValue(store(), root, path, name, stored);
}

void Registry::writeInteger(RegistryRoot root, const QString& path, const QString& name, std::int32_t value)
{
    const std::lock_guard guard(s_mutex);
    RegistryValue stored;
    stored.type = RegistryValueType::Integer;
    stored.integer = value;
    writeValue(store(), root, path, name, stored);
}

void Registry::writeBinary(RegistryRoot root, const QString& path, const QString& name, const QByteArray& value)
{
    const std::lock_guard guard(s_mutex);
    RegistryValue stored;
    stored.type = RegistryValueType::Binary;
    stored.binary = value;
    writeValue(store(), root, path, name, stored);
}
