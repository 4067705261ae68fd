#include "platform/registry/Registry.h"

#include "platform/core/SystemError.h"
#include "platform/core/WholeFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QStandardPaths>
#include <QSysInfo>
#include <QtDebug>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>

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
        FileStamp result;
        if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
            result.exists = true;
            result.device = st.st_dev;
            result.inode = st.st_ino;
            result.mtimeNs = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
            result.size = st.st_size;
            result.regular = S_ISREG(st.st_mode);
        }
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

// One process-wide lock: the registry is small and its users are few.
std::mutex s_mutex;

// How long a writer waits for another process's change to end.
std::chrono::milliseconds s_lockWait {10000};

QString secondsText(std::chrono::milliseconds wait)
{
    // A decimal comma, as the rest of the message is Russian.
    return QString::number(double(wait.count()) / 1000.0, 'g', 4).replace(QLatin1Char('.'), QLatin1Char(','));
}

// Why no new file can be made in folder: the error number that creating and
// writing a file of a lock file's size meets there, 0 when that works now.
int fileCreationError(const QString& folder)
{
    QByteArray path = QFile::encodeName(folder + QStringLiteral("/.registry-probe-XXXXXX"));
    const int fd = ::mkstemp(path.data());
    if (fd < 0) {
        return errno;
    }
    const QByteArray bytes(256, ' ');
    int error = 0;
    for (qsizetype written = 0; written < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + written, std::size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        written += n;
    }
    ::close(fd);
    ::unlink(path.constData());
    return error;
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

// What kept the lock from being taken, as the user is told it.
QString lockFailure(const QLockFile& lock, const QString& path)
{
    const QString lockPath = path + QStringLiteral(".lock");
    switch (lock.error()) {
    case QLockFile::LockFailedError: {
        qint64 pid = 0;
        QString host;
        QString application;
        if (!lock.getLockInfo(&pid, &host, &application)) {
            return QStringLiteral("Файл реестра %1 занят другим процессом: файл блокировки %2 не освободился за %3 с")
                .arg(path, lockPath, secondsText(s_lockWait));
        }
        QString holder = application.isEmpty() ? QStringLiteral("процесс %1").arg(pid)
                                               : QStringLiteral("%1 (процесс %2)").arg(application).arg(pid);
        if (!host.isEmpty() && host != QSysInfo::machineHostName()) {
            holder += QStringLiteral(" на компьютере %1").arg(host);
        }
        return QStringLiteral("Файл реестра %1 занят другим процессом: %2 не освободил его за %3 с")
            .arg(path, holder, secondsText(s_lockWait));
    }
    case QLockFile::PermissionError:
        return QStringLiteral("Не удалось создать файл блокировки реестра %1: нет права записи в папку %2")
            .arg(lockPath, QFileInfo(path).absolutePath());
    default:
        return QStringLiteral("Не удалось создать файл блокировки реестра %1: %2")
            .arg(lockPath, SystemErrorText(fileCreationError(folderOf(path))));
    }
}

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
    // that cannot be persisted is undone. change answers whether it changed anything.
    template<class Change> bool modify(Change change)
    {
        if (m_path.isEmpty()) {
            return change(m_roots);
        }
        const QString folder = folderOf(m_path);
        if (!QDir().mkpath(folder)) {
            throw ERegistryException(QStringLiteral("Не удалось создать папку реестра %1: %2")
                                         .arg(folder, SystemErrorText(folderCreationError(folder))));
        }
        QLockFile lock(m_path + QStringLiteral(".lock"));
        if (!lock.tryLock(s_lockWait)) {
            throw ERegistryException(lockFailure(lock, m_path));
        }
        refresh();
        if (m_damaged) {
            throw ERegistryException(
                QStringLiteral("Повреждённый файл реестра %1 не удалось переименовать; изменения не сохраняются")
                    .arg(m_path));
        }
        Roots before = m_roots;
        if (!change(m_roots)) {
            return false;
        }
        QString error;
        if (!save(&error)) {
            m_roots = std::move(before);
            throw ERegistryException(QStringLiteral("Не удалось сохранить реестр в файл %1: %2").arg(m_path, error));
        }
        return true;
    }

private:
    // Reads the file again when another writer has replaced it since we last saw it.
    void refresh()
    {
        if (m_path.isEmpty()) {
            return;
        }
        const FileStamp stamp = FileStamp::of(m_path);
        if (stamp == m_stamp) {
            return;
        }
        m_stamp = stamp;
        m_damaged = false;
        if (!stamp.exists) {
            m_roots = Roots();
            return;
        }
        // A pipe or a device would be read for ever or until memory runs out;
        // no registry is anywhere near the size limit.
        if (!stamp.regular || stamp.size > maxFileSize) {
            setAside();
            return;
        }
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly)) {
            // Unreadable is not damaged: keep what we know and try again next time.
            qWarning().noquote()
                << QStringLiteral("Registry file %1 cannot be read: %2").arg(m_path, file.errorString());
            m_stamp = FileStamp();
            return;
        }
        // Sized from the stamp: QFile::read reserves its whole limit up front.
        QByteArray bytes = file.read(stamp.size + 1);
        if (bytes.size() > stamp.size) // it grew since the stamp; still bounded
            bytes += file.read(maxFileSize + 1 - bytes.size());
        file.close();
        if (bytes.size() > maxFileSize) {
            setAside();
            return;
        }
        try {
            m_roots = rootsFromJson(bytes);
        } catch (const DamagedFile&) {
            setAside();
        }
    }

    void setAside()
    {
        m_roots = Roots();
        // The file a link leads to is set aside beside itself; the link stays
        // and leads to the new file once one is written.
        const QString canonical = QFileInfo(m_path).canonicalFilePath();
        const QString damaged = canonical.isEmpty() ? m_path : canonical;
        const QString aside = damaged + QStringLiteral(".damaged-")
            + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss-zzz"));
        if (QFile::rename(damaged, aside)) {
            qWarning().noquote() << QStringLiteral(
                "Registry file %1 is damaged; it was moved to %2 and the registry starts empty")
                                        .arg(m_path, aside);
            m_stamp = FileStamp::of(m_path);
        } else {
            qWarning().noquote() << QStringLiteral(
                "Registry file %1 is damaged and could not be moved to %2; the registry starts empty "
                "and changes are not saved")
                                        .arg(m_path, aside);
            m_damaged = true;
        }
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
    // The file was found damaged and could not be set aside: never write over it.
    bool m_damaged = false;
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
    std::lock_guard guard(s_mutex);
    instance().m_store = std::make_unique<RegistryStore>();
}

void Registry::setLockWait(std::chrono::milliseconds wait)
{
    std::lock_guard guard(s_mutex);
    s_lockWait = wait;
}

void Registry::useFileStore(const QString& path)
{
    std::lock_guard guard(s_mutex);
    instance().m_store = std::make_unique<RegistryStore>(path);
}

QString Registry::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Brennovik/registry.json");
}

bool Registry::keyExists(RegistryRoot root, const QString& path) const
{
    std::lock_guard guard(s_mutex);
    return store().findKey(root, path) != nullptr;
}

void Registry::createKey(RegistryRoot root, const QString& path)
{
    std::lock_guard guard(s_mutex);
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
    std::lock_guard guard(s_mutex);
    return store().modify([&](Roots& roots) {
        Node* parent = existingKey(roots, root, parts.mid(0, parts.size() - 1));
        return parent && parent->keys.erase(fold(parts.last())) > 0;
    });
}

QStringList Registry::subKeys(RegistryRoot root, const QString& path) const
{
    std::lock_guard guard(s_mutex);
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
    std::lock_guard guard(s_mutex);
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
    std::lock_guard guard(s_mutex);
    return store().findValue(root, path, name) != nullptr;
}

std::optional<RegistryValue> Registry::value(RegistryRoot root, const QString& path, const QString& name) const
{
    std::lock_guard guard(s_mutex);
    if (const NamedValue* named = store().findValue(root, path, name)) {
        return named->value;
    }
    return std::nullopt;
}

bool Registry::deleteValue(RegistryRoot root, const QString& path, const QString& name)
{
    std::lock_guard guard(s_mutex);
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
    std::lock_guard guard(s_mutex);
    RegistryValue stored;
    stored.type = RegistryValueType::String;
    stored.text = value;
    writeValue(store(), root, path, name, stored);
}

void Registry::writeInteger(RegistryRoot root, const QString& path, const QString& name, std::int32_t value)
{
    std::lock_guard guard(s_mutex);
    RegistryValue stored;
    stored.type = RegistryValueType::Integer;
    stored.integer = value;
    writeValue(store(), root, path, name, stored);
}

void Registry::writeBinary(RegistryRoot root, const QString& path, const QString& name, const QByteArray& value)
{
    std::lock_guard guard(s_mutex);
    RegistryValue stored;
    stored.type = RegistryValueType::Binary;
    stored.binary = value;
    writeValue(store(), root, path, name, stored);
}
