#include "sx/base/FileClients.h"

#include "sx/base/Depots.h"
#include "sx/base/SStreams.h"
#include "sx/base/VersionInfo.h"

#include "platform/core/SystemError.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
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

// An open-file-description lock of the whole file; false when another
// description holds a conflicting one.
bool setOfdLock(int fd, short type, int& error)
{
    struct flock lock
    {
    };
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) {
        return true;
    }
    error = errno;
    return false;
}

QString readCompanion(const QString& fileName)
{
    QFile file(LockCompanionName(fileName));
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    const QByteArray bytes = file.read(2 * kMaxCompanionChars);
    QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    const qsizetype nul = text.indexOf(QChar(0));
    if (nul >= 0) {
        text.truncate(nul);
    }
    return text.trimmed();
}

void writeCompanion(const QString& fileName)
{
    const QByteArray path = QFile::encodeName(LockCompanionName(fileName));
    // A companion left by a holder that crashed is replaced.
    ::chmod(path.constData(), 0644);
    ::unlink(path.constData());
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0444);
    if (fd < 0) {
        return; // the companion only informs; the lock holds without it
    }
    const QString text = LockCompanionText();
    const QByteArray bytes(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    if (::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) < 0) {
        // Likewise only informative.
    }
    ::close(fd);
}

void removeCompanion(const QString& fileName)
{
    const QByteArray path = QFile::encodeName(LockCompanionName(fileName));
    ::chmod(path.constData(), 0644);
    ::unlink(path.constData());
}

} // namespace

// ---------------------------------------------------------------------------
// Locks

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

TFileLock::TFileLock(int fd, QString fileName)
    : m_fd(fd)
    , m_fileName(std::move(fileName))
{
}

TFileLock::~TFileLock()
{
    ::close(m_fd);
}

std::unique_ptr<TFileLock> TFileManager::LockFile(const QString& fileName)
{
    const QByteArray path = QFile::encodeName(fileName);
    if (!QFileInfo::exists(fileName)) {
        return nullptr;
    }
    // The probe: would a writer that lets only readers in get the file?
    const int probe = ::open(path.constData(), O_RDWR | O_CLOEXEC);
    int error = probe < 0 ? errno : 0;
    if (probe >= 0 && !setOfdLock(probe, F_WRLCK, error)) {
        ::close(probe);
        if (error == EAGAIN || error == EACCES) {
            const QString holder = readCompanion(fileName);
            throw EFileLockError(
                QStringLiteral("Файл \"%1\" заблокировать невозможно, т.к. он занят другим приложением%2")
                    .arg(fileName, holder.isEmpty() ? QString() : QStringLiteral("\r(пользователем %1)").arg(holder)));
        }
    } else if (probe >= 0) {
        ::close(probe);
    }
    if (error != 0) {
        throw EFileLockError(QStringLiteral("Файл \"%1\" заблокировать невозможно из-за системной ошибки (%2)")
                                 .arg(fileName, SystemErrorText(error).trimmed()));
    }
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || !setOfdLock(fd, F_RDLCK, error)) {
        error = fd < 0 ? errno : error;
        if (fd >= 0) {
            ::close(fd);
        }
        throw EFileLockError(QStringLiteral("Файл \"%1\" заблокировать невозможно из-за системной ошибки (%2)")
                                 .arg(fileName, SystemErrorText(error).trimmed()));
    }
    auto lock = std::make_unique<TFileLock>(fd, fileName);
    writeCompanion(fileName);
    return lock;
}

void TFileManager::UnlockFile(std::unique_ptr<TFileLock>& lock)
{
    if (!lock) {
        return;
    }
    removeCompanion(lock->FileName());
    lock.reset();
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
            } catch (const Exception& e) {
                FileManager().message(mtError,
                    QStringLiteral("Невозможно сохранение данных в файл %1, т.к. этот файл заблокирован другим "
                                   "пользователем от изменений. Выберите для сохранения другой файл.\r(%2)")
                        .arg(FileName, e.message()),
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
                    throw EFileLockError(e.message());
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
