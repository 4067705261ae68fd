#include "sx/base/FileClients.h"

#include "sx/base/Depots.h"
#include "sx/base/FileUtils.h"
#include "sx/base/SStreams.h"
#include "sx/base/VersionInfo.h"

#include "platform/core/SystemError.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QScopeGuard>
#include <QSysInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TFileClientLayersFunc& layersFunc()
{
    static TFileClientLayersFunc func;
    return func;
}

constexpr int kMaxCompanionChars = 1024;

// A document's lock covers its bytes up to 2^62: the whole-file writer keeps
// the bytes above for the locks its saves take on their files (the old file
// among them, by its backup's hidden name), which hold no document.
constexpr off_t kDocumentLockLength = off_t(1) << 62;

// An open-file-description lock of the document's bytes; false when another
// description holds a conflicting one.
bool setOfdLock(int fd, short type, int& error)
{
    struct flock lock
    {
    };
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = kDocumentLockLength;
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) {
        return true;
    }
    error = errno;
    return false;
}

// Whether any description (of this process or another) holds a lock that a
// writer's lock of the whole file would meet.
bool lockedByAnyone(int fd)
{
    struct flock lock
    {
    };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = kDocumentLockLength;
    return ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

// Whether the name still leads to the file open as fd. A holder's save puts
// its new file, locked, in the old one's place and lets the old go only
// then: a lock taken of, or a look at, a file the name has left tells
// nothing of the file it holds now.
bool stillNamed(int fd, const QByteArray& path)
{
    struct stat opened
    {
    };
    struct stat named
    {
    };
    return ::fstat(fd, &opened) == 0 && ::stat(path.constData(), &named) == 0 && opened.st_dev == named.st_dev
        && opened.st_ino == named.st_ino;
}

// How often a lock or a look is tried again on a name whose file was replaced
// meanwhile before the file counts as held: one that keeps being replaced is
// being saved by another all the time.
constexpr int kReplacedRetries = 64;

// What stands under the companion's name, looked at without following a link
// and without waiting on a pipe.
struct CompanionEntry
{
    enum Kind { Missing, Link, Folder, Other, Foreign, Companion };
    Kind kind = Missing;
    // The holder a companion names, trimmed.
    QString holder;
    // A companion this user's program made: the leftover of a holder that
    // crashed when nobody holds the document.
    bool ours = false;
    // Open on the file looked at (a plain file), else -1.
    int fd = -1;

    CompanionEntry() = default;
    CompanionEntry(const CompanionEntry&) = delete;
    CompanionEntry& operator=(const CompanionEntry&) = delete;
    ~CompanionEntry()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// The companion's text as this program writes it: a line that names a computer.
bool isCompanionText(const QString& text)
{
    return text.endsWith(u'\r') && text.contains(QStringLiteral(" на компьютере "));
}

void inspectCompanion(const TOpenFolder& folder, CompanionEntry& entry)
{
    struct stat info
    {
    };
    if (!folder.isOpen() || ::fstatat(folder.fd(), folder.name().constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        entry.kind = CompanionEntry::Missing;
        return;
    }
    entry.kind = S_ISLNK(info.st_mode) ? CompanionEntry::Link
        : S_ISDIR(info.st_mode)        ? CompanionEntry::Folder
        : S_ISREG(info.st_mode)        ? CompanionEntry::Foreign
                                       : CompanionEntry::Other;
    if (entry.kind != CompanionEntry::Foreign) {
        return;
    }
    entry.fd
        = ::openat(folder.fd(), folder.name().constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat opened
    {
    };
    if (entry.fd < 0 || ::fstat(entry.fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        entry.kind = CompanionEntry::Other;
        return;
    }
    // One byte past the longest text tells a longer file.
    QByteArray bytes(2 * kMaxCompanionChars + 1, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(entry.fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += n;
    }
    if (got % 2 != 0) {
        return;
    }
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), got / 2);
    if (text.contains(QChar(0)) || !isCompanionText(text)) {
        return;
    }
    entry.kind = CompanionEntry::Companion;
    entry.holder = text.trimmed();
    entry.ours = opened.st_uid == ::geteuid() && (opened.st_mode & 07777) == 0444 && opened.st_nlink == 1;
}

[[noreturn]] void raiseHeld(const QString& fileName, const QString& why)
{
    throw EFileLockError(
        QStringLiteral("Файл \"%1\" заблокировать невозможно, т.к. он занят другим приложением%2").arg(fileName, why));
}

[[noreturn]] void raiseSystemError(const QString& fileName, int error)
{
    throw EFileLockError(QStringLiteral("Файл \"%1\" заблокировать невозможно из-за системной ошибки (%2)")
                             .arg(fileName, SystemErrorText(error).trimmed()),
        error == 0 ? EIO : error);
}

// The holder part of the lock's refusal: the holder a companion names, or
// what stands under the companion's name in its place.
QString holderPart(const QString& fileName, const CompanionEntry& entry)
{
    const auto inPlace = [&fileName](const QString& what) {
        return QStringLiteral("\r(на месте файла блокировки \"%1\" — %2)").arg(LockCompanionName(fileName), what);
    };
    switch (entry.kind) {
    case CompanionEntry::Missing:
        return QString();
    case CompanionEntry::Link:
        return inPlace(QStringLiteral("символьная ссылка"));
    case CompanionEntry::Folder:
        return inPlace(QStringLiteral("папка"));
    case CompanionEntry::Other:
    case CompanionEntry::Foreign:
        return inPlace(QStringLiteral("посторонний файл"));
    case CompanionEntry::Companion:
        break;
    }
    return QStringLiteral("\r(пользователем %1)").arg(entry.holder);
}

// The same when nobody holds the document: a companion is then one its
// holder left behind.
QString leftoverPart(const QString& fileName, const CompanionEntry& entry)
{
    if (entry.kind == CompanionEntry::Companion) {
        return QStringLiteral("\r(на месте файла блокировки \"%1\" — файл блокировки, оставленный пользователем %2)")
            .arg(LockCompanionName(fileName), entry.holder);
    }
    return holderPart(fileName, entry);
}

// Makes the companion anew, never through a link, its mode set on the file
// itself; -1 (errno set) when it cannot be made.
int makeCompanion(const TOpenFolder& folder)
{
    const int fd
        = ::openat(folder.fd(), folder.name().constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return -1;
    }
    const QString text = LockCompanionText();
    const QByteArray bytes(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break; // the companion only informs; the lock holds without its text
        }
        written += n;
    }
    ::fchmod(fd, 0444);
    return fd;
}

// The companion of a document this process has just taken the writer's lock
// of: nobody else holds the document, so a companion of this user's own there
// is a crashed holder's and is replaced; anything else under its name stays
// and refuses the lock. -1 when the companion cannot be made (it only informs).
int takeCompanion(const QString& fileName, const TOpenFolder& folder)
{
    if (!folder.isOpen()) {
        return -1;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = makeCompanion(folder);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
        CompanionEntry entry;
        inspectCompanion(folder, entry);
        if (entry.kind == CompanionEntry::Missing) {
            continue;
        }
        if (!(entry.kind == CompanionEntry::Companion && entry.ours && RemoveOwnFile(folder, entry.fd))) {
            raiseHeld(fileName, leftoverPart(fileName, entry));
        }
    }
    // Something keeps coming back under the name between the looks.
    CompanionEntry entry;
    inspectCompanion(folder, entry);
    raiseHeld(fileName, leftoverPart(fileName, entry));
}

} // namespace

// ---------------------------------------------------------------------------
// Locks

EFileLockError::EFileLockError(QString message, int error)
    : Exception(std::move(message))
    , m_error(error)
{
}

EFileReloadedError::EFileReloadedError(const QString& fileName, const QString& reason)
    : Exception(QStringLiteral("Файл \"%1\" не сохранен: %2.").arg(fileName, reason))
    , m_reason(reason)
{
}

QString LockCompanionName(const QString& fileName)
{
    const QFileInfo info(fileName);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString base = dot < 0 ? name : name.left(dot);
    const QString ext = dot < 0 ? QString() : name.mid(dot + 1);
    return info.path() + u'/' + base + QStringLiteral(".$") + ext;
}

QString LockCompanionText()
{
    const QString organization = GetRegisteredOrganization();
    return QStringLiteral("%1 %2на компьютере %3\r")
        .arg(GetCurrentUserName(), organization.isEmpty() ? QString() : QStringLiteral("(%1) ").arg(organization),
            QSysInfo::machineHostName());
}

TFileLock::TFileLock(int fd, QString fileName, std::unique_ptr<TOpenFolder> companionFolder, int companion)
    : m_fd(fd)
    , m_fileName(std::move(fileName))
    , m_companionFolder(std::move(companionFolder))
    , m_companion(companion)
{
}

TFileLock::~TFileLock()
{
    DropNewFile();
    // The companion goes while the lock still keeps others from making theirs.
    if (m_companion >= 0) {
        RemoveOwnFile(*m_companionFolder, m_companion);
        ::close(m_companion);
    }
    ::close(m_fd);
}

bool TFileLock::Holds(dev_t device, ino_t inode) const
{
    struct stat info
    {
    };
    return ::fstat(m_fd, &info) == 0 && info.st_dev == device && info.st_ino == inode;
}

bool TFileLock::HoldsItsName() const
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(m_fileName).constData(), &info) == 0 && Holds(info.st_dev, info.st_ino);
}

bool TFileLock::LockNewFile(int fd)
{
    DropNewFile();
    // A description of its own, open to read as the held one is: the
    // writer's descriptor goes with its save, and its locks with it.
    const int opened
        = ::open(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (opened < 0) {
        return false;
    }
    int error = 0;
    if (!setOfdLock(opened, F_RDLCK, error)) {
        ::close(opened);
        return false;
    }
    m_newFd = opened;
    return true;
}

void TFileLock::CommitNewFile()
{
    if (m_newFd < 0) {
        return;
    }
    ::close(m_fd);
    m_fd = m_newFd;
    m_newFd = -1;
}

void TFileLock::DropNewFile()
{
    if (m_newFd >= 0) {
        ::close(m_newFd);
        m_newFd = -1;
    }
}

bool TFileLock::Reopen()
{
    const int fd = ::open(QFile::encodeName(m_fileName).constData(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info
    {
    };
    int error = 0;
    // The writer's lock first, refused while anyone else holds the file.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !setOfdLock(fd, F_WRLCK, error)
        || !setOfdLock(fd, F_RDLCK, error)) {
        ::close(fd);
        return false;
    }
    DropNewFile();
    ::close(m_fd);
    m_fd = fd;
    // Whoever had the file in the moment between may have taken the
    // companion for a leftover and removed it: it is made again.
    struct stat companion
    {
    };
    struct stat named
    {
    };
    const bool inPlace = m_companion >= 0 && m_companionFolder->isOpen() && ::fstat(m_companion, &companion) == 0
        && ::fstatat(m_companionFolder->fd(), m_companionFolder->name().constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
        && named.st_dev == companion.st_dev && named.st_ino == companion.st_ino;
    if (!inPlace) {
        if (m_companion >= 0) {
            ::close(m_companion);
            m_companion = -1;
        }
        try {
            m_companion = takeCompanion(m_fileName, *m_companionFolder);
        } catch (const EFileLockError&) {
            // Something else stands under its name: the lock holds without it.
        }
    }
    return true;
}

std::unique_ptr<TFileLock> TFileManager::LockFile(const QString& fileName)
{
    const QByteArray path = QFile::encodeName(fileName);
    struct stat info
    {
    };
    // Only a plain file is a document to lock: a device or a pipe is not.
    if (fileName.isEmpty() || ::stat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return nullptr;
    }
    const auto refuseHeld = [&fileName] {
        auto folder = std::make_unique<TOpenFolder>(LockCompanionName(fileName));
        CompanionEntry entry;
        inspectCompanion(*folder, entry);
        raiseHeld(fileName, holderPart(fileName, entry));
    };
    int fd = -1;
    int error = 0;
    for (int attempt = 0;; ++attempt) {
        // A writer that lets only readers in: refused while anyone else holds it.
        fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            raiseSystemError(fileName, errno);
        }
        if (!setOfdLock(fd, F_WRLCK, error)) {
            ::close(fd);
            if (error == EAGAIN || error == EACCES) {
                refuseHeld();
            }
            raiseSystemError(fileName, error);
        }
        if (stillNamed(fd, path)) {
            break;
        }
        ::close(fd);
        if (attempt == kReplacedRetries) {
            refuseHeld();
        }
    }
    auto closeFd = qScopeGuard([fd] { ::close(fd); });
    auto folder = std::make_unique<TOpenFolder>(LockCompanionName(fileName));
    const int companion = takeCompanion(fileName, *folder);
    auto lock = std::make_unique<TFileLock>(fd, fileName, std::move(folder), companion);
    closeFd.dismiss();
    // The writer's lock becomes the reader's in one step, so no other holder
    // comes in between.
    if (!setOfdLock(fd, F_RDLCK, error)) {
        lock.reset();
        raiseSystemError(fileName, error);
    }
    return lock;
}

void TFileManager::UnlockFile(std::unique_ptr<TFileLock>& lock)
{
    lock.reset();
}

void TFileManager::CheckSaveTarget(const QString& fileName, const TFileClientDocument* document) const
{
    const QByteArray path = QFile::encodeName(fileName);
    struct stat target
    {
    };
    if (::stat(path.constData(), &target) != 0 || !S_ISREG(target.st_mode)) {
        return;
    }
    const TFileClient* own = FindClientByObject(document);
    // The document's own lock keeps every other holder out.
    if (own && own->Lock && own->Lock->Holds(target.st_dev, target.st_ino)) {
        return;
    }
    for (const TFileClient* client : m_clients) {
        if (client == own || !client->Document || client->FileName.isEmpty()) {
            continue;
        }
        struct stat held
        {
        };
        if ((client->Lock && client->Lock->Holds(target.st_dev, target.st_ino))
            || (::stat(QFile::encodeName(client->FileName).constData(), &held) == 0 && held.st_dev == target.st_dev
                && held.st_ino == target.st_ino)) {
            raiseHeld(fileName, QStringLiteral("\r(пользователем %1)").arg(LockCompanionText().trimmed()));
        }
    }
    bool locked = true;
    for (int attempt = 0; attempt < kReplacedRetries; ++attempt) {
        const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            return; // nobody can be seen holding it; the save itself tells what it meets
        }
        const bool seen = lockedByAnyone(fd);
        const bool named = stillNamed(fd, path);
        ::close(fd);
        // Unlocked counts only for the file the name still leads to.
        if (seen || named) {
            locked = seen;
            break;
        }
    }
    const TOpenFolder folder(LockCompanionName(fileName));
    CompanionEntry entry;
    inspectCompanion(folder, entry);
    if (locked) {
        raiseHeld(fileName, holderPart(fileName, entry));
    }
    if (entry.kind != CompanionEntry::Missing && !(entry.kind == CompanionEntry::Companion && entry.ours)) {
        raiseHeld(fileName, leftoverPart(fileName, entry));
    }
}

// ---------------------------------------------------------------------------
// The manager's clients

void SetFileClientLayersFunc(TFileClientLayersFunc func)
{
    layersFunc() = std::move(func);
}

TFileClient* TFileManager::FindClient(const QString& name) const
{
    if (name.isEmpty()) {
        return nullptr;
    }
    const QString key = DepotNameKey(name);
    for (TFileClient* client : m_clients) {
        if (client->Key == key) {
            return client;
        }
    }
    return nullptr;
}

TFileClient* TFileManager::FindClientByObject(const TFileClientDocument* document) const
{
    for (TFileClient* client : m_clients) {
        if (document && client->Document.get() == document) {
            return client;
        }
    }
    return nullptr;
}

void TFileManager::RefreshClientOf(const TFileClientDocument* document)
{
    if (TFileClient* client = FindClientByObject(document)) {
        client->UpdateFileInfo();
        // A lock held while the document saved itself goes to the saved file.
        if (client->Lock) {
            client->FollowFile();
        }
    }
}

void TFileManager::addClient(TFileClient* client)
{
    if (!m_clients.contains(client)) {
        m_clients.append(client);
    }
}

void TFileManager::removeClient(TFileClient* client)
{
    m_clients.removeAll(client);
}

namespace {
void requireCreator(const TFileClientCreator* creator)
{
    if (!creator) {
        throw EFileManagerError(QStringLiteral("Параметр ClientCreator не задан"));
    }
}
} // namespace

TFileClient* TFileManager::OpenClient(
    const QString& fileName, int fileType, const QString& params, bool silent, const TFileClientCreator* creator)
{
    requireCreator(creator);
    if (TFileClient* client = FindClient(fileName)) {
        ++client->RefCount;
        return client;
    }
    auto client = std::make_unique<TFileClient>(creator);
    client->FileName = fileName;
    client->Key = DepotNameKey(fileName);
    client->Params = params;
    client->FileType = fileType;
    client->RefCount = 1;
    try {
        client->Document = creator->CreateFromFile(fileName, params);
        if (!client->Document) {
            if (!silent) {
                throw EInOutError(QStringLiteral("Файл не найден"));
            }
            client->LastError = QStringLiteral("файл не найден");
        } else {
            try {
                client->StoreStamp();
                if (IsLocalFixedPath(fileName)) {
                    client->LockFile();
                }
            } catch (const Exception&) {
                // An unlocked document still opens; the lock is tried again when saving.
            }
        }
    } catch (const Exception& e) {
        if (!silent) {
            throw;
        }
        client->LastError = e.message();
    }
    addClient(client.get());
    return client.release();
}

TFileClient* TFileManager::NewClient(
    const QString& fileName, int fileType, const QString& params, int flags, const TFileClientCreator* creator)
{
    requireCreator(creator);
    QString name;
    if (!fileName.isEmpty()) {
        QFileInfo info(fileName);
        name = info.path() + u'/' + info.completeBaseName() + GetDefaultExt(fileType);
        name = QFileInfo(name).absoluteFilePath();
        if (QFileInfo::exists(name)) {
            name = QFileInfo(name).canonicalFilePath();
        }
        if (FindClient(name)) {
            throw EFileManagerError(QStringLiteral("Файл \"%1\" в настоящее время используется").arg(name));
        }
    }
    auto client = std::make_unique<TFileClient>(creator);
    if (name.isEmpty()) {
        client->MemoryStream = std::make_unique<QBuffer>();
        client->MemoryStream->open(QIODevice::ReadWrite);
        client->Document = creator->CreateNewInMemory(flags);
    } else {
        client->Document = creator->CreateNewFile(name, flags);
    }
    client->Params = params;
    client->FileName = name;
    client->Key = name.isEmpty() ? QString() : DepotNameKey(name);
    client->RefCount = 1;
    client->FileType = fileType;
    if (!name.isEmpty() && !QFileInfo::exists(name)) {
        try {
            client->Save();
        } catch (const Exception&) {
            // Saved again by the user's own Save; the client stands either way.
        }
    }
    try {
        client->LockFile();
    } catch (const Exception&) {
        // The document stays usable unlocked.
    }
    addClient(client.get());
    return client.release();
}

// ---------------------------------------------------------------------------
// The client

class TFileClient::Busy
{
public:
    explicit Busy(TFileClient& client)
        : m_client(client)
    {
        ++m_client.m_busy;
    }
    // Declared first in the operation, so that it ends last: a client
    // released meanwhile is freed here, and nothing of it is used after.
    ~Busy()
    {
        if (--m_client.m_busy > 0) {
            return;
        }
        m_client.m_retired.clear();
        // Opened again meanwhile, it is in use once more.
        if (m_client.m_released && m_client.RefCount <= 0) {
            FileManager().removeClient(&m_client);
            TFileManager::UnlockFile(m_client.Lock);
            delete &m_client;
            return;
        }
        m_client.m_released = false;
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    TFileClient& m_client;
};

TFileClient::TFileClient(const TFileClientCreator* creator)
    : Creator(creator)
{
}

TFileClient::~TFileClient() = default;

void ReleaseFileClient(TFileClient*& client, bool silent)
{
    TFileClient* released = client;
    client = nullptr;
    if (released) {
        released->Release(silent);
    }
}

const TFileClientCreator& TFileClient::GetCreator() const
{
    if (!Creator) {
        throw EFileManagerError(QStringLiteral("Неверный тип клиента менеджера файлов"));
    }
    return *Creator;
}

IFileClientObject& TFileClient::fileObject() const
{
    auto* object = dynamic_cast<IFileClientObject*>(Document.get());
    if (!object) {
        throw EFileManagerError(QStringLiteral("Неверный тип клиента менеджера файлов"));
    }
    return *object;
}

bool TFileClient::IsModified() const
{
    auto* object = dynamic_cast<IFileClientObject*>(Document.get());
    return object && object->GetModified();
}

void TFileClient::SetModified(bool value)
{
    if (auto* object = dynamic_cast<IFileClientObject*>(Document.get())) {
        object->SetModified(value);
    }
}

void TFileClient::Release(bool silent)
{
    if (--RefCount > 0) {
        return;
    }
    // It leaves the manager's list as it is freed: its closing save still
    // finds it there, and its own lock is no refusal of that save.
    m_released = true;
    if (m_busy > 0) {
        // Released from within one of its own operations (a layer handed a
        // reloaded document lets it go): freed when that operation ends.
        return;
    }
    const Busy busy(*this);
    Unlock(silent);
}

void TFileClient::LockFile()
{
    if (IsInMemory() || Lock) {
        return;
    }
    const Busy busy(*this);
    CheckFileChanged();
    Lock = TFileManager::LockFile(FileName);
}

void TFileClient::Unlock(bool silent)
{
    const Busy busy(*this);
    // A file client asks whether it holds its lock or not: one refused at the
    // opening (a read-only place, another holder) has the user's changes no
    // less, and they must not go without a word.
    if (!silent && !IsInMemory() && IsModified()
        && FileManager().message(mtConfirmation,
               QStringLiteral("Файл \"%1\" был изменен. Сохранить сделанные изменения на диск?").arg(FileName), mbYesNo)
            == mrYes) {
        Save();
    }
    TFileManager::UnlockFile(Lock);
}

void TFileClient::RecheckFile()
{
    const Busy busy(*this);
    try {
        Unlock(true);
    } catch (const Exception&) {
        // Only a look for outside changes follows.
    }
    LockFile();
    try {
        Unlock(true);
    } catch (const Exception&) {
        // The file is left unlocked either way.
    }
}

void TFileClient::ReadFileStamp(std::int32_t& size, double& date)
{
    size = 0;
    date = 0;
    QFile file(FileName);
    if (FileName.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        FileSize = 0;
        FileDate = 0;
        return;
    }
    size = static_cast<std::int32_t>(file.size());
    date = FileStreamDateTime(file);
}

void TFileClient::StoreStamp()
{
    ReadFileStamp(FileSize, FileDate);
    m_identity = identity();
}

TFileClient::Identity TFileClient::identity() const
{
    struct stat info
    {
    };
    if (FileName.isEmpty() || ::stat(QFile::encodeName(FileName).constData(), &info) != 0) {
        return {};
    }
    return {info.st_dev, info.st_ino, std::int64_t(info.st_size),
        std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

bool TFileClient::CheckFileChanged()
{
    if (FileName.isEmpty() || (FileSize == 0 && FileDate == 0)) {
        return false;
    }
    const Busy busy(*this);
    try {
        std::int32_t size = 0;
        double date = 0;
        ReadFileStamp(size, date);
        const Identity now = identity();
        // Every save replaces the file whole, so a new file is a change even
        // within the stamp's two seconds and at the same size.
        const bool replaced = m_identity.size >= 0 && now.size >= 0 && !(now == m_identity);
        if (size == 0 || date == 0 || (size == FileSize && date == FileDate && !replaced)) {
            return false;
        }
        const auto text = [](double stamp) {
            const QDateTime moment
                = QDateTime(QDate(1899, 12, 30), QTime(0, 0)).addMSecs(static_cast<qint64>(stamp * 86400000.0 + 0.5));
            return QLocale().toString(moment, QLocale::ShortFormat);
        };
        const bool reload = FileManager().message(mtWarning,
                                QStringLiteral("Файл \"%1\" %2был изменен другим пользователем.\rВаш файл изменен: "
                                               "%3\rНовый файл изменен: %4.\rПерезагрузить его?")
                                    .arg(FileName, GetLayersText(), text(FileDate), text(date)),
                                mbYesNo)
            == mrYes;
        FileSize = size;
        FileDate = date;
        m_identity = now;
        if (reload) {
            Reload();
            return true;
        }
    } catch (const Exception&) {
        // A failed look at the file must not stop the lock or the save behind it.
    }
    return false;
}

void TFileClient::Reload(const QString& newFileName)
{
    const Busy busy(*this);
    ++m_reloads;
    LastError.clear();
    std::unique_ptr<TFileClientDocument> document;
    // A kind that takes the content in place stays the document, also when
    // nothing could be read (LastError tells why).
    const bool inPlace = Document && Document->ReloadsInPlace();
    try {
        if (MemoryStream) {
            MemoryStream->seek(0);
            document = GetCreator().CreateFromStream(*MemoryStream, Params);
        } else {
            if (!newFileName.isEmpty()) {
                FileName = newFileName;
            }
            document = GetCreator().CreateFromFile(FileName, Params);
        }
        if (inPlace && !document) {
            LastError = QStringLiteral("файл не найден");
        } else if (inPlace) {
            Document->TakeContentOf(*document);
            document.reset();
        }
        if (layersFunc()) {
            for (const TFileClientLayer& layer : layersFunc()(this)) {
                if (layer.Reload) {
                    layer.Reload(inPlace ? Document.get() : document.get());
                }
            }
        }
    } catch (const Exception& e) {
        document.reset();
        LastError = e.message();
    }
    if (!inPlace) {
        // Whatever still uses the old one (the save that asked) finds it alive.
        m_retired.push_back(std::move(Document));
        Document = std::move(document);
    }
    StoreStamp();
}

QString TFileClient::GetLayersText() const
{
    if (!dynamic_cast<IShownInLayers*>(Document.get()) || !layersFunc()) {
        return QString();
    }
    const QList<TFileClientLayer> layers = layersFunc()(const_cast<TFileClient*>(this));
    if (layers.isEmpty()) {
        return QString();
    }
    if (layers.size() == 1) {
        return QStringLiteral("(слой \"%1\") ").arg(layers[0].Caption);
    }
    QStringList quoted;
    for (const auto& layer : layers) {
        quoted << u'"' + layer.Caption + u'"';
    }
    const QString last = quoted.takeLast();
    return QStringLiteral("(слои %1 и %2) ").arg(quoted.join(QStringLiteral(", ")), last);
}

void TFileClient::Save()
{
    const Busy busy(*this);
    IFileClientObject* object = &fileObject();
    // Another's newer file is not replaced without the question; Yes makes
    // it the document, and nothing is written over it.
    if (!IsInMemory() && CheckFileChanged()) {
        RaiseReloaded();
    }
    const int reloads = m_reloads;
    const bool wasOpen = IsOpen();
    object->SetModified(true);
    if (IsInMemory()) {
        if (!MemoryStream) {
            MemoryStream = std::make_unique<QBuffer>();
        }
        MemoryStream->close();
        MemoryStream->setData(QByteArray());
        MemoryStream->open(QIODevice::ReadWrite);
        object->SaveToStream(*MemoryStream);
    } else {
        if (!wasOpen) {
            try {
                LockFile();
            } catch (const EFileLockError& e) {
                // A file the system keeps from writing (an immutable file, a
                // read-only disk) is told by that reason, not as held by another.
                FileManager().message(mtError,
                    e.heldByAnother() ? HeldFileText(FileName, e.message()) : CannotSaveText(FileName, e.error()),
                    mbOK);
                try {
                    SaveAsDialog();
                } catch (const EAbort& cancelled) {
                    // A dialog nobody answers (a script's end) closes with a
                    // reason of its own; the save failed for the lock's. The
                    // user's own cancel stays silent.
                    if (cancelled.message().isEmpty()) {
                        throw;
                    }
                    if (e.heldByAnother()) {
                        throw EFileLockError(e.message());
                    }
                    throw EFileLockError(SystemErrorText(e.error()), e.error());
                }
                return;
            }
            // The lock looked at the file again: a reload asked there ends the save too.
            if (m_reloads != reloads) {
                RaiseReloaded();
            }
        }
        // The lock stays on the name through the document's save: it moves
        // to the new file before that takes the name (FollowFile after a
        // document that saves otherwise).
        object->Save();
    }
    object->SetModified(false);
    StoreStamp();
    FollowFile();
}

QString TFileClient::ReloadedReason() const
{
    return LastError.isEmpty()
        ? QStringLiteral("файл был изменен другим пользователем и перезагружен, ваши изменения не сохранены")
        : QStringLiteral(
            "файл был изменен другим пользователем, перезагрузить его не удалось (%1), ваши изменения не сохранены")
              .arg(LastError);
}

void TFileClient::RaiseReloaded() const
{
    throw EFileReloadedError(FileName, ReloadedReason());
}

void TFileClient::FollowFile()
{
    if (IsInMemory()) {
        return;
    }
    const Busy busy(*this);
    if (Lock && Lock->FileName() == FileName) {
        if (Lock->HoldsItsName() || Lock->Reopen()) {
            return;
        }
        // Another took the file in the moment between: it holds it now.
        TFileManager::UnlockFile(Lock);
        return;
    }
    // Saved under another name: that file is locked before this one is let go.
    std::unique_ptr<TFileLock> old = std::move(Lock);
    try {
        LockFile();
    } catch (const Exception&) {
        // Saved; the lock is tried again at the next save.
    }
}

void TFileClient::UpdateFileInfo()
{
    auto* object = dynamic_cast<IFileClientObject*>(Document.get());
    FileName = object && !IsInMemory() ? object->GetFileName() : FileName;
    if (MemoryStream) {
        FileName.clear();
    }
    Key = FileName.isEmpty() ? QString() : DepotNameKey(FileName);
    StoreStamp();
}

TFileClient* TFileClient::SaveAs(const QString& newName, bool detach)
{
    const Busy busy(*this);
    if (!newName.isEmpty() && DepotNameKey(newName) == Key) {
        Save();
        return this;
    }
    TFileClient* target = this;
    std::unique_ptr<TFileClient> copy;
    try {
        if (!newName.isEmpty()) {
            FileManager().CheckSaveTarget(newName, Document.get());
        }
        if (detach && RefCount > 1) {
            copy = std::make_unique<TFileClient>(Creator);
            copy->Document = GetCreator().CreateCopy(*Document, Params);
            copy->Params = Params;
            copy->FileSize = FileSize;
            copy->FileDate = FileDate;
            copy->FileType = FileType;
            copy->RefCount = 1;
            target = copy.get();
        } else if (IsOpen()) {
            RecheckFile();
        }
        IFileClientObject& object = target->fileObject();
        if (!newName.isEmpty()) {
            target->Unlock(true);
            target->MemoryStream.reset();
            target->FileName = newName;
            // The stamp is of the old file: the new name's file is no change of it.
            target->FileSize = 0;
            target->FileDate = 0;
            object.SaveAs(newName);
        } else {
            target->Unlock(true);
            target->FileName.clear();
            if (!target->MemoryStream) {
                target->MemoryStream = std::make_unique<QBuffer>();
                target->MemoryStream->open(QIODevice::ReadWrite);
            }
            target->Save();
        }
        target->UpdateFileInfo();
        try {
            target->LockFile();
        } catch (const Exception&) {
            // Saved; the lock is tried again at the next save.
        }
    } catch (...) {
        SetModified(false);
        throw;
    }
    if (copy) {
        // The detached client is a document of its own name: the manager
        // must find it, or reopening that file would lock out this process.
        --RefCount;
        FileManager().addClient(copy.get());
        copy->SetModified(false);
        return copy.release();
    }
    SetModified(false);
    return this;
}

int TFileClient::askAllOrOne(const QString& typeName) const
{
    QString line = QStringLiteral("%1 используется более чем в одном слое.");
    if (auto* format = dynamic_cast<IMultiLayerFormat*>(Document.get())) {
        line = format->MultiLayerFormat();
    }
    return FileManager().message(mtWarning,
        line.arg(typeName) + u'\r'
            + QStringLiteral("Сохранить под новым именем все экземпляры (иначе будет изменено имя только одного "
                             "текущего)?"),
        mbYesNoCancel);
}

TFileClient* TFileClient::SaveAsDialog()
{
    TFileManager& manager = FileManager();
    const QString name = manager.ExecuteSaveDialog(FileName, FileType);
    if (DepotNameKey(name) != Key && RefCount > 1) {
        const auto* type = manager.FileType(FileType);
        switch (askAllOrOne(type ? type->Name : QString())) {
        case mrYes:
            return SaveAs(name, false);
        case mrNo:
            return SaveAs(name, true);
        default:
            Abort();
        }
    }
    return SaveAs(name, false);
}

TFileClient* TFileClient::SaveToMemory()
{
    if (IsInMemory()) {
        Save();
        return this;
    }
    if (RefCount <= 1) {
        return SaveAs(QString(), false);
    }
    const auto* type = FileManager().FileType(FileType);
    switch (askAllOrOne(type ? type->Name : QString())) {
    case mrYes:
        return SaveAs(QString(), false);
    case mrNo:
        return SaveAs(QString(), true);
    default:
        Abort();
    }
}
