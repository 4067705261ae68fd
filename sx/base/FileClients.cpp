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
    // A writer that lets only readers in: refused while anyone else holds it.
    const int fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        raiseSystemError(fileName, errno);
    }
    auto closeFd = qScopeGuard([fd] { ::close(fd); });
    int error = 0;
    if (!setOfdLock(fd, F_WRLCK, error)) {
        if (error == EAGAIN || error == EACCES) {
            auto folder = std::make_unique<TOpenFolder>(LockCompanionName(fileName));
            CompanionEntry entry;
            inspectCompanion(*folder, entry);
            raiseHeld(fileName, holderPart(fileName, entry));
        }
        raiseSystemError(fileName, error);
    }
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
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return; // nobody can be seen holding it; the save itself tells what it meets
    }
    const bool locked = lockedByAnyone(fd);
    ::close(fd);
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
        // A lock held while the document saved itself holds the file the save
        // replaced: it goes to the saved one, as the client's own save does.
        if (client->Lock) {
            UnlockFile(client->Lock);
            try {
                client->LockFile();
            } catch (const Exception&) {
                // Saved; the lock is tried again at the next save.
            }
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
                client->ReadFileStamp(client->FileSize, client->FileDate);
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
    FileManager().removeClient(this);
    try {
        Unlock(silent);
    } catch (...) {
        delete this;
        throw;
    }
    delete this;
}

void TFileClient::LockFile()
{
    if (IsInMemory() || Lock) {
        return;
    }
    CheckFileChanged();
    Lock = TFileManager::LockFile(FileName);
}

void TFileClient::Unlock(bool silent)
{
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

void TFileClient::CheckFileChanged()
{
    if (FileName.isEmpty() || (FileSize == 0 && FileDate == 0)) {
        return;
    }
    try {
        std::int32_t size = 0;
        double date = 0;
        ReadFileStamp(size, date);
        if (size == 0 || date == 0 || (size == FileSize && date == FileDate)) {
            return;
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
        if (reload) {
            Reload();
        }
    } catch (const Exception&) {
        // A failed look at the file must not stop the lock or the save behind it.
    }
}

void TFileClient::Reload(const QString& newFileName)
{
    LastError.clear();
    std::unique_ptr<TFileClientDocument> document;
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
        if (layersFunc()) {
            for (const TFileClientLayer& layer : layersFunc()(this)) {
                if (layer.Reload) {
                    layer.Reload(document.get());
                }
            }
        }
    } catch (const Exception& e) {
        document.reset();
        LastError = e.message();
    }
    Document = std::move(document);
    ReadFileStamp(FileSize, FileDate);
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
    IFileClientObject& object = fileObject();
    const bool wasOpen = IsOpen();
    object.SetModified(true);
    if (IsInMemory()) {
        if (!MemoryStream) {
            MemoryStream = std::make_unique<QBuffer>();
        }
        MemoryStream->close();
        MemoryStream->setData(QByteArray());
        MemoryStream->open(QIODevice::ReadWrite);
        object.SaveToStream(*MemoryStream);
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
        }
        // Our own lock would keep the document from writing.
        Unlock(true);
        object.Save();
    }
    object.SetModified(false);
    ReadFileStamp(FileSize, FileDate);
    try {
        LockFile();
    } catch (const Exception&) {
        // Saved; only the lock is missing until the next attempt.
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
    ReadFileStamp(FileSize, FileDate);
}

TFileClient* TFileClient::SaveAs(const QString& newName, bool detach)
{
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
