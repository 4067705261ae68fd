#pragma once

// Shared file clients and locks. The file manager keeps one TFileClient per
// document name, shared by reference count: it owns the loaded document, keeps
// the file locked against writers while it is open, notices when someone else
// changed the file, and saves, saves under another name or keeps the document
// in memory.
//
// A lock is an open-file-description lock (fcntl F_OFD_SETLK) on the document's
// bytes up to 2^62 (the whole-file writer's saves lock bytes above):
// a would-be holder takes a write lock, which any other holder's lock refuses,
// in this process or another, and turns it into the read lock it keeps, in one
// step. The kernel drops the lock with the holder, so a crashed holder blocks
// nobody. The holder's own save keeps the name held: its new file is locked
// before it takes the name and the old one let go after, and whoever finds a
// file unlocked looks again when the name has left it meanwhile. Beside the
// document a read-only companion file (mode 0444) tells others who holds it:
// "doc.map" gets "doc.$map", a name without an extension "doc.$". Its
// content is UTF-16LE without BOM and without NUL:
//    "<user> (<organisation>) на компьютере <host>\r"
// the organisation part left out when there is none.
//
// The companion is made anew, never through a link, and removed only while
// its name still leads to the file this lock made. Whatever else stands under
// its name is left as it is and the document counts as held by another: a
// link, a folder, a file the program did not make, or a companion another
// user left. Only a companion of this user's own (mode 0444, one name, the
// companion's text) whose document nobody holds is the leftover of a holder
// that crashed, and is replaced.

#include "sx/base/FileManager.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <sys/types.h>

class QBuffer;
class QIODevice;

// A lock refused: another holds the file (error() 0), or the system refused
// to open it for writing (error() the system's error number).
class EFileLockError : public Exception
{
public:
    explicit EFileLockError(QString message, int error = 0);
    int error() const { return m_error; }
    bool heldByAnother() const { return m_error == 0; }

private:
    int m_error = 0;
};

// A save that did not happen because the file had changed on disk and the
// user chose to reload it: the reloaded file is the document now.
class EFileReloadedError : public Exception
{
public:
    EFileReloadedError(const QString& fileName, const QString& reason);
    // Why, as a clause: "файл был изменен другим пользователем и перезагружен; ...".
    const QString& reason() const { return m_reason; }

private:
    QString m_reason;
};

// The loaded document a client owns.
class TFileClientDocument
{
public:
    virtual ~TFileClientDocument() = default;
    // Whether a reload keeps this document and takes the file's content into
    // it (TakeContentOf), so that whatever holds it (a layer, a list, a
    // script's object, a save under way) keeps it alive and shows the file
    // read. Otherwise its client puts the new document in its place.
    virtual bool ReloadsInPlace() const { return false; }
    // Takes the content of fresh, a document of its kind just read from its
    // file, in place of its own; fresh gets the old content and is freed.
    virtual void TakeContentOf(TFileClientDocument& fresh) { (void)fresh; }
};

// What every document of a client offers.
class IFileClientObject
{
public:
    virtual ~IFileClientObject() = default;
    virtual void Save() = 0;
    virtual void SaveAs(const QString& fileName) = 0;
    virtual void SaveToFile(const QString& fileName) = 0;
    virtual void SaveToStream(QIODevice& stream) = 0;
    virtual int GetKindCode() = 0;
    virtual QString GetFileName() = 0;
    virtual bool GetModified() = 0;
    virtual void SetModified(bool value) = 0;
};

// A document shown in layers (so messages name them).
class IShownInLayers
{
public:
    virtual ~IShownInLayers() = default;
};

// A document with its own line for "used in several layers".
class IMultiLayerFormat
{
public:
    virtual ~IMultiLayerFormat() = default;
    virtual QString MultiLayerFormat() = 0;
};

// A layer bound to a client: its caption, and where a reloaded document goes.
struct TFileClientLayer
{
    QString Caption;
    std::function<void(TFileClientDocument* document)> Reload;
};

// Makes the documents of one kind.
class TFileClientCreator
{
public:
    virtual ~TFileClientCreator() = default;
    virtual std::unique_ptr<TFileClientDocument> CreateFromFile(
        const QString& fileName, const QString& params) const = 0;
    virtual std::unique_ptr<TFileClientDocument> CreateFromStream(QIODevice& stream, const QString& params) const = 0;
    virtual std::unique_ptr<TFileClientDocument> CreateNewFile(const QString& fileName, int flags) const = 0;
    virtual std::unique_ptr<TFileClientDocument> CreateNewInMemory(int flags) const = 0;
    virtual std::unique_ptr<TFileClientDocument> CreateCopy(
        TFileClientDocument& document, const QString& params) const = 0;
};

class TOpenFolder;

// The open file that keeps writers out, its name, and the companion it made.
class TFileLock
{
public:
    // Takes the descriptors: the locked file, the companion's folder and the
    // companion (-1 when none was made).
    TFileLock(int fd, QString fileName, std::unique_ptr<TOpenFolder> companionFolder, int companion);
    // Removes the companion it made, if its name still leads there.
    ~TFileLock();
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;
    const QString& FileName() const { return m_fileName; }
    // Whether the lock holds the file of that device and inode.
    bool Holds(dev_t device, ino_t inode) const;
    // Whether it holds the file its name leads to now.
    bool HoldsItsName() const;
    // A save that replaces the held file keeps the name held throughout: the
    // new file (open as fd, not yet named) is locked before it takes the
    // name, and the old one let go only after (CommitNewFile); a failed save
    // drops the new one's lock (DropNewFile). False when the new file cannot
    // be locked (the lock is then taken again by name after the save).
    bool LockNewFile(int fd);
    void CommitNewFile();
    void DropNewFile();
    // The file its name leads to now held in place of the old one, the
    // companion kept; false when another holds that file.
    bool Reopen();

private:
    int m_fd;
    int m_newFd = -1;
    QString m_fileName;
    std::unique_ptr<TOpenFolder> m_companionFolder;
    int m_companion;
};

// The companion's name for a document.
QString LockCompanionName(const QString& fileName);
// The companion text of this process: user, organisation and computer.
QString LockCompanionText();

class TFileClient
{
public:
    TFileClient(const TFileClientCreator* creator);
    // Clients derived to save otherwise are deleted through this class by Release.
    virtual ~TFileClient();
    TFileClient(const TFileClient&) = delete;
    TFileClient& operator=(const TFileClient&) = delete;

    const TFileClientCreator* Creator = nullptr;
    QString Key;
    QString FileName;
    std::unique_ptr<TFileLock> Lock;
    std::int32_t FileSize = 0;
    double FileDate = 0;
    int RefCount = 0;
    std::unique_ptr<TFileClientDocument> Document;
    int FileType = -1;
    QString Params;
    std::unique_ptr<QBuffer> MemoryStream;
    QString LastError;

    void LockFile();
    // Unless silent, a modified file client (locked or not) asks whether to
    // save, and Save runs on "Да"; what that save raises goes on. Then the lock goes.
    void Unlock(bool silent);
    void RecheckFile();
    // True when the document was reloaded (the question answered Yes); the
    // reload's failure is in LastError.
    bool CheckFileChanged();
    void ReadFileStamp(std::int32_t& size, double& date);
    // The stamp of the file now stored as the client's, with the file's
    // identity, which tells a replace the stamp's two seconds would not.
    void StoreStamp();
    // A kind that takes a reloaded content in place keeps its document (and
    // keeps it when the file cannot be read, LastError telling why); any
    // other gets the new one, the old one freed once no operation of the
    // client is under way.
    void Reload(const QString& newFileName = QString());
    // A file changed on disk since it was read or saved asks whether to
    // reload it first; Yes reloads and raises EFileReloadedError, writing
    // nothing. A file the lock is refused for goes to the save dialog after
    // an error box; a dialog that closes with a reason (nobody answers it)
    // raises EFileLockError with the lock's. The client's lock stays on the
    // name through the save.
    virtual void Save();
    // Why a save did not happen after the reload CheckFileChanged asked for.
    QString ReloadedReason() const;
    // Raises EFileReloadedError for this client's file with that reason.
    [[noreturn]] void RaiseReloaded() const;
    // The lock on the file the name leads to after the document saved
    // itself: kept when it holds it, moved otherwise (the new file locked
    // before the old is let go), taken when there was none.
    void FollowFile();
    // The client to use from then on: this one, or a detached copy.
    TFileClient* SaveAs(const QString& newName, bool detach);
    TFileClient* SaveAsDialog();
    TFileClient* SaveToMemory();
    void Release(bool silent);
    void UpdateFileInfo();
    QString GetLayersText() const;
    bool IsOpen() const { return MemoryStream || Lock; }
    bool IsInMemory() const { return FileName.isEmpty(); }
    bool IsModified() const;
    void SetModified(bool value);
    // EFileManagerError "Неверный тип клиента менеджера файлов" without one.
    const TFileClientCreator& GetCreator() const;

private:
    // Keeps the client and every document it had alive while an operation
    // of it is under way: a reload retires the old document, a release
    // during it is finished, when the outermost one ends.
    class Busy;
    IFileClientObject& fileObject() const;
    int askAllOrOne(const QString& typeName) const;
    struct Identity
    {
        dev_t device = 0;
        ino_t inode = 0;
        std::int64_t size = -1;
        std::int64_t modifiedNs = 0;
        bool operator==(const Identity&) const = default;
    };
    Identity identity() const;

    // Beside the stamp, which a replace within its two seconds by a file of
    // the same size would not show.
    Identity m_identity;
    int m_busy = 0;
    bool m_released = false;
    // Counts reloads, so that a save learns of one asked during it.
    int m_reloads = 0;
    std::vector<std::unique_ptr<TFileClientDocument>> m_retired;
};

// Sets the variable to null and releases the client.
void ReleaseFileClient(TFileClient*& client, bool silent);

// The layers bound to a client (compositions install it); none by default.
using TFileClientLayersFunc = std::function<QList<TFileClientLayer>(TFileClient* client)>;
void SetFileClientLayersFunc(TFileClientLayersFunc func);
