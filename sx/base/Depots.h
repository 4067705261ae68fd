#pragma once

// Depots: the containers documents are saved in, a tree of named directories
// and named byte streams opened or created under a name. A name beginning with
// ":" names a depot in a database (DBDepots.h); any other name is a compound
// file (OLE structured storage), written through libgsf and read by the
// depot's own reader (libgsf's reader takes time that grows with the square of
// a directory's size).
//
// libgsf writes new compound files but cannot change one in place, so a
// TStorageDepot holds its whole tree in memory: opening reads every
// directory and stream, and Commit, Close and SaveAs write the tree whole
// through the whole-file writer (platform/core/WholeFile.h): a name that is a
// link writes the file the link leads to and stays a link, and the backup
// lies beside the file written. A save that fails or is cut short leaves the
// old document as it was.
//
// Compound-file layout as written here (all little-endian):
//    header (512 bytes): signature D0 CF 11 E0 A1 B1 1A E1, class id of the
//      root at 8 (16 bytes, zero), sector shift at 30 (9 for 512-byte sectors,
//      12 for 4,096), mini-sector shift 6, then the allocation table chains;
//    directory entries of 128 bytes: a UTF-16 name of at most 31 characters,
//      the entry type (1 storage, 2 stream, 5 root), the class id (storages),
//      the start sector and the size; streams below 4,096 bytes live in the
//      mini stream of 64-byte sectors.
// Every stream of a sound file owns its own sectors, so the sizes of all the
// streams together never exceed the file: the reader refuses a file whose
// directory claims more, before it allocates.

#include "platform/com/ComBase.h"
#include "platform/core/Exception.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <memory>

class QIODevice;
class TPropertyStream;
class TPropertyStreamClass;

// Structured-storage result codes the depots raise.
constexpr HRESULT E_PENDING = hresult(0x8000000A);
constexpr HRESULT STG_E_INVALIDFUNCTION = hresult(0x80030001);
constexpr HRESULT STG_E_FILENOTFOUND = hresult(0x80030002);
constexpr HRESULT STG_E_PATHNOTFOUND = hresult(0x80030003);
constexpr HRESULT STG_E_TOOMANYOPENFILES = hresult(0x80030004);
constexpr HRESULT STG_E_ACCESSDENIED = hresult(0x80030005);
constexpr HRESULT STG_E_INSUFFICIENTMEMORY = hresult(0x80030008);
constexpr HRESULT STG_E_INVALIDPOINTER = hresult(0x80030009);
constexpr HRESULT STG_E_WRITEFAULT = hresult(0x8003001D);
constexpr HRESULT STG_E_FILEALREADYEXISTS = hresult(0x80030050);
constexpr HRESULT STG_E_INVALIDPARAMETER = hresult(0x80030057);
constexpr HRESULT STG_E_MEDIUMFULL = hresult(0x80030070);
constexpr HRESULT STG_E_INVALIDNAME = hresult(0x800300FC);
constexpr HRESULT STG_E_INVALIDFLAG = hresult(0x800300FF);
constexpr HRESULT STG_E_REVERTED = hresult(0x80030102);
constexpr HRESULT STG_E_DOCFILECORRUPT = hresult(0x80030109);

TV_DECLARE_EXCEPTION(EStorageException, Exception);

// A failure of structured storage with the result code that caused it.
class EStorageError : public EStorageException
{
public:
    EStorageError(HRESULT code, QString message);
    HRESULT Code() const { return m_code; }

private:
    HRESULT m_code;
};

// Nothing for a code that is not a failure; else EStorageError with the code
// and its message ("Неизвестная ошибка с кодом %d" for a code without one).
void RaiseStorageError(HRESULT code);

// Kinds GetItem reports.
enum TDepotItemKind : int {
    dikNone = 0,
    dikDir = 1,
    dikStream = 2,
    dikPropertyStream = 3,
};

// A directory of a depot. Directories and streams handed out belong to the
// caller; a directory refers to its depot, which must outlive it.
class TDepotDir
{
public:
    TDepotDir() = default;
    TDepotDir(const TDepotDir&) = delete;
    TDepotDir& operator=(const TDepotDir&) = delete;
    virtual ~TDepotDir();

    // A new, empty directory replacing any element of that name. An empty name
    // raises Exception "Имя вложенного хранилища не задано".
    virtual std::unique_ptr<TDepotDir> CreateDir(const QString& name) = 0;
    // True with Dir when found or created. A missing one without
    // CreateIfMissing gives false, or EStorageError with RaiseIfMissing.
    virtual bool OpenDir(
        const QString& name, std::unique_ptr<TDepotDir>& dir, bool createIfMissing, bool raiseIfMissing)
        = 0;
    // A new, empty stream replacing any element of that name, open for
    // reading and writing. An empty name raises "Имя вложенного потока не задано".
    virtual std::unique_ptr<QIODevice> CreateStream(const QString& name) = 0;
    // As OpenDir; the stream is open for reading only in a read-only depot.
    virtual bool OpenStream(
        const QString& name, std::unique_ptr<QIODevice>& stream, bool createIfMissing, bool raiseIfMissing)
        = 0;
    virtual int GetItemCount() = 0;
    // The Index-th element from 0; an empty name and dikNone beyond the end.
    virtual void GetItem(int index, QString& name, int& kind) = 0;
    virtual bool DeleteItem(const QString& name) = 0;
    virtual bool RenameItem(const QString& oldName, const QString& newName) = 0;
};

class TDepot
{
public:
    TDepot() = default;
    TDepot(const TDepot&) = delete;
    TDepot& operator=(const TDepot&) = delete;
    virtual ~TDepot();

    // Empty when closed.
    const QString& FileName() const { return m_fileName; }
    // True when closed or opened for reading.
    bool ReadOnly() const { return m_readOnly; }

    // The root directory, owned by the depot; null when closed.
    virtual TDepotDir* GetRoot() = 0;
    virtual QUuid ReadClassID() = 0;
    virtual void WriteClassID(const QUuid& id) = 0;
    virtual void CreateNew(const QString& name, bool backup) = 0;
    virtual void Open(const QString& name, bool readOnly, bool createIfMissing, bool* created = nullptr) = 0;
    virtual void SaveAs(const QString& name) = 0;
    virtual void Close() = 0;
    virtual void Commit() { }

    // EStorageError E_FAIL "Документ не открыт" without a root.
    void CheckOpen();

    // The whole tree into the current section of the stream (after Commit).
    void ExportToPropertyStream(TPropertyStream& stream);
    // Into a new property-stream file of the class (the default one when null).
    void ExportToFile(
        const QString& fileName, const QString& rootName, bool backup, const TPropertyStreamClass* streamClass);
    void ExportToXMLFile(const QString& fileName, const QString& rootName, bool backup);

protected:
    QString m_fileName;
    bool m_readOnly = true;
};

// A depot on a compound file, or on a compound file held in memory.
class TStorageDepot : public TDepot
{
public:
    TStorageDepot();
    ~TStorageDepot() override;

    TDepotDir* GetRoot() override;
    // The null id when closed fails through CheckOpen.
    QUuid ReadClassID() override;
    void WriteClassID(const QUuid& id) override;
    // Backup keeps an existing file under the name with "~" after its
    // extension, beside the file a link leads to; the old file stands under
    // its name until the new one takes its place. A backup that cannot be
    // made raises EStorageError STG_E_ACCESSDENIED "Невозможно сохранить
    // данные в существующий файл %s", the old file whole.
    void CreateNew(const QString& name, bool backup) override;
    // Creates only a missing file; an existing file that is no readable
    // compound file raises and stays untouched.
    void Open(const QString& name, bool readOnly, bool createIfMissing, bool* created = nullptr) override;
    // Writes the tree to the new name (a temporary file renamed over it) and
    // works on that file from then on.
    void SaveAs(const QString& name) override;
    // Writes a changed file depot first; when that fails it raises and the
    // depot stays open, so nothing is lost.
    void Close() override;
    void Commit() override;

    // An empty depot in memory: FileName stays empty, ReadOnly false.
    void CreateMemory();
    // A memory depot on the compound file in Bytes; EStorageError when the
    // bytes are no sound compound file (the depot stays closed).
    void OpenMemory(const QByteArray& bytes, bool readOnly);
    // The compound file of the whole tree.
    QByteArray SaveToBytes() const;
    // Writes the compound file of the whole tree to the file the name ends at
    // (a link stays a link), keeping the old one beside it with Backup (as
    // CreateNew does); the depot stays on its own file. EStorageError when it cannot be
    // written, the old file staying as it was.
    void SaveToFile(const QString& fileName, bool backup) const;

    // 512 (the default) or 4,096 bytes; a file opened keeps its own.
    int SectorSize() const { return m_sectorSize; }
    void SetSectorSize(int size);

private:
    struct Tree;
    void attach(std::unique_ptr<Tree> tree, const QString& fileName, bool readOnly);
    void writeFile(const QString& fileName) const;

    std::shared_ptr<Tree> m_tree;
    std::unique_ptr<TDepotDir> m_root;
    int m_sectorSize = 512;
};

// A database depot for a ":" name, else a compound-file depot; then
// CreateNew(Name, Backup). The depot is freed when that raises.
std::unique_ptr<TDepot> CreateDepot(const QString& name, bool backup);
// A depot of the kind the name calls for, closed.
std::unique_ptr<TDepot> NewDepotFor(const QString& name);
std::unique_ptr<TStorageDepot> CreateMemoryDepot();

bool IsDBDepotName(const QString& name);
// For a ":" name the text after ":" up to the next ":"; other names unchanged.
QString ExtractDBDepotName(const QString& name);
// The comparison key of a document name: upper case of the database name, or
// of the full path of a file (AbsoluteAsOpened).
QString DepotNameKey(const QString& name);
// The backup name: "~" appended to the extension ("a.map" gives "a.map~").
QString DepotBackupName(const QString& fileName);
