/*
 * Holds a compound file as a tree of nodes in memory, and writes it back to disk as a whole.
 * Opening reads the file completely and CompoundFileReader turns it into Node objects; directories
 * and streams then work on those nodes and set a shared dirty flag. Commit and Close compose a new
 * file through libgsf when the flag is set, and writeFileAtomically puts it in place of the old
 * one. Nodes and flag are held by shared pointers, so directory and stream objects may outlive the
 * depot they came from, though what they write then reaches no file. The last part maps names to
 * the file or database depot.
 */
#include "sx/base/Depots.h"

#include "sx/base/DBDepots.h"
#include "sx/base/Depots_p.h"
#include "sx/base/PrpStrms.h"

#include "platform/core/OpenedPath.h"
#include "platform/core/WholeFile.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-utils.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

const char* const kEmptyDirName = "Имя вложенного хранилища не задано";
const char* const kEmptyStreamName = "Имя вложенного потока не задано";
const char* const kEmptyItemName = "Имя вложенного потока или хранилища не задано";
const char* const kEmptyNewName = "Новое имя вложенного потока или хранилища не задано";

constexpr int kMaxNameLength = 31; // UTF-16 units; the entry holds 32 with the NUL
constexpr int kMaxDepth = 64; // nesting a reader follows; sound files nest far less
constexpr qint64 kDirEntrySize = 128;
// The most that one write call is given. A file of 150 KiB goes out as 64, 64 and 22 KiB when each
// call takes its full piece, with a "write" step reported after each.
constexpr std::int64_t kWritePiece = 64 * 1024;
const QByteArray kSignature = QByteArray::fromHex("D0CF11E0A1B11AE1");

depots::SaveStepHook& saveStepHook()
{
    static depots::SaveStepHook hook;
    return hook;
}

// Reports progress to the hook, if one is set. For a replaced file the order is "open", "write"
// once per piece, "close", "rename", "dirsync"; a device ends with "rename".
void step(const char* name)
{
    if (saveStepHook()) {
        saveStepHook()(name);
    }
}

void ensureGsf()
{
    // The static's initializer runs once, on the first call, and C++ makes concurrent first calls
    // wait for it.
    static const bool initialized = [] {
        gsf_init();
        // A damaged file ends in our own error; libgsf's complaints about it
        // on the terminal would tell the user nothing more.
        const auto levels
            = static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_MESSAGE);
        for (const char* domain : {"libgsf", "libgsf:msole"}) {
            g_log_set_handler(
                domain, levels, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
        }
        return true;
    }();
    (void)initialized;
}

// Windows keeps a GUID's first three fields little-endian.
QByteArray guidBytes(const QUuid& id)
{
    // QUuid gives the bytes in big-endian order, so the fields of 4, 2 and 2 bytes are reversed:
    // 00112233-4455-6677-... becomes 33 22 11 00 55 44 77 66. The last eight bytes keep their
    // order.
    QByteArray bytes = id.toRfc4122();
    std::reverse(bytes.begin(), bytes.begin() + 4);
    std::reverse(bytes.begin() + 4, bytes.begin() + 6);
    std::reverse(bytes.begin() + 6, bytes.begin() + 8);
    return bytes;
}

// Reversing the same three fields again undoes guidBytes. The array must have 16 bytes.
QUuid guidFromBytes(QByteArray bytes)
{
    std::reverse(bytes.begin(), bytes.begin() + 4);
    std::reverse(bytes.begin() + 4, bytes.begin() + 6);
    std::reverse(bytes.begin() + 6, bytes.begin() + 8);
    return QUuid::fromRfc4122(bytes);
}

// The form under which names are compared: "Data" and "DATA" are one element, while the node keeps
// the spelling it was given.
QString itemKey(const QString& name)
{
    return name.toUpper();
}

// These four characters are not allowed in the names of a compound file. An empty name passes, so
// the directory's public methods test for it before they come here.
bool validItemName(const QString& name)
{
    if (name.size() > kMaxNameLength) {
        return false;
    }
    for (const QChar c : name) {
        if (c == u'/' || c == u'\\' || c == u':' || c == u'!') {
            return false;
        }
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Errors

EStorageError::EStorageError(HRESULT code, QString message)
    : EStorageException(std::move(message))
    , m_code(code)
{
}

// Returns only for a success code. A failure code without a text of its own, such as
// STG_E_DOCFILECORRUPT, gets the general message with its number; the exception carries the code
// either way.
void RaiseStorageError(HRESULT code)
{
    if (!FAILED(code)) {
        return;
    }
    const char* message = nullptr;
    switch (code) {
    case E_PENDING:
        message = "Часть данных для асинхронного доступа пока недоступна";
        break;
    case STG_E_INVALIDFUNCTION:
        message = "Неправильная комбинация параметров флага grfMode";
        break;
    case STG_E_FILENOTFOUND:
        message = "Каталога (потока) с указанным именем не существует";
        break;
    case STG_E_TOOMANYOPENFILES:
        message = "Storage не был создан из-за слишком большого количества открытых файлов";
        break;
    case STG_E_ACCESSDENIED:
        message = "Недостаточно прав для создания (открытия) каталога";
        break;
    case STG_E_INSUFFICIENTMEMORY:
        message = "Недостаточно памяти";
        break;
    case STG_E_INVALIDPOINTER:
        message = "Неверный указатель";
        break;
    case STG_E_FILEALREADYEXISTS:
        message = "Каталог (поток) с указанным именем уже существует";
        break;
    case STG_E_INVALIDPARAMETER:
        message = "Неверен один из параметров";
        break;
    case STG_E_INVALIDNAME:
        message = "Неправильное имя каталога (файла)";
        break;
    case STG_E_INVALIDFLAG:
        message = "Неправильно установлен флаг grfMode";
        break;
    case STG_E_REVERTED:
        message = "Storage был возвращен в исходное состояние командой возврата в режиме транзакции";
        break;
    default:
        throw EStorageError(code, QStringLiteral("Неизвестная ошибка с кодом %1").arg(code));
    }
    throw EStorageError(code, QString::fromUtf8(message));
}

// ---------------------------------------------------------------------------
// The all-or-nothing writer

namespace depots {

void setSaveStepHook(SaveStepHook hook)
{
    saveStepHook() = std::move(hook);
}

// Sorts system errors into storage codes, with a write fault for those not listed. Some results,
// such as STG_E_MEDIUMFULL, have no text in RaiseStorageError; raiseWriteFailure uses the system's
// reason for them.
int storageCodeOfErrno(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
        return STG_E_ACCESSDENIED;
    case ENOENT:
    case ENOTDIR:
        return STG_E_PATHNOTFOUND;
    case EMFILE:
    case ENFILE:
        return STG_E_TOOMANYOPENFILES;
    case ENOMEM:
        return STG_E_INSUFFICIENTMEMORY;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
        return STG_E_MEDIUMFULL;
    case ENAMETOOLONG:
        return STG_E_INVALIDNAME;
    default:
        return STG_E_WRITEFAULT;
    }
}

namespace {

// EStorageError for a failed write: the code of the system's error; the
// code's own message where it has one, else the reason itself ("на диске нет
// места", "это именованный канал").
[[noreturn]] void raiseWriteFailure(const WholeFileFailure& failure)
{
    const HRESULT code = failure.error != 0 ? storageCodeOfErrno(failure.error) : STG_E_WRITEFAULT;
    if (failure.sharedFolder) {
        // Not a want of rights: what another user left is named, and why.
        throw EStorageError(code, failure.reason);
    }
    // These four codes have a fixed message that says enough. ENOSPC, for example, becomes
    // STG_E_MEDIUMFULL, falls through to the throw below and is reported with the failure's own
    // reason.
    switch (code) {
    case STG_E_ACCESSDENIED:
    case STG_E_TOOMANYOPENFILES:
    case STG_E_INSUFFICIENTMEMORY:
    case STG_E_INVALIDNAME:
        RaiseStorageError(code);
        break;
    default:
        break;
    }
    throw EStorageError(code, failure.reason);
}

} // namespace

// Gives WriteWholeFile a function that writes the bytes to a descriptor and one to be told before
// the target is replaced, then syncs the folder. Raises EStorageError when the write fails; a
// failed backup has its own message.
void writeFileAtomically(const QString& fileName, const QByteArray& bytes, bool backup)
{
    auto write = [&](int fd) {
        step("open");
        for (std::int64_t done = 0; done < bytes.size();) {
            const std::int64_t piece = std::min<std::int64_t>(kWritePiece, bytes.size() - done);
            const ssize_t written = ::write(fd, bytes.constData() + done, static_cast<size_t>(piece));
            if (written < 0) {
                // A signal interrupted the call before it wrote anything, so the same piece is
                // tried again.
                if (errno == EINTR) {
                    continue;
                }
                return errno;
            }
            // A write may take less than the whole piece; advancing by the count it returned makes
            // the next round continue exactly there.
            done += written;
            step("write");
        }
        return 0;
    };
    // Filled in by beforeReplace with the real target. It stays empty when nothing is replaced,
    // which is how the code below recognises a file written in place.
    QString written;
    WholeFileSave save;
    // A compound file is no stream: a pipe would only hold the writer up.
    save.refusePipes = true;
    if (backup) {
        // The old file is kept, or nothing is written: the old file stays
        // whole under its name.
        save.backupName = &DepotBackupName;
        save.backupRequired = true;
    }
    save.beforeReplace = [&](const QString& target) {
        step("close");
        written = target;
    };
    WholeFileFailure failure;
    if (!WriteWholeFile(fileName, write, save, &failure).isEmpty()) {
        // Tested first, because a failed backup would otherwise be reported as a failure to write
        // the new file.
        if (failure.backupFailed) {
            throw EStorageError(STG_E_ACCESSDENIED,
                QStringLiteral("Невозможно сохранить данные в существующий файл %1")
                    .arg(QFileInfo(fileName).absoluteFilePath()));
        }
        raiseWriteFailure(failure);
    }
    step("rename");
    if (written.isEmpty()) {
        return; // a device, written in place
    }
    // The rename itself reaches the disk only with its folder.
    const int dir
        = ::open(QFile::encodeName(QFileInfo(written).path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new file is already in place here, so a folder that cannot be opened or synced raises no
    // error.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    step("dirsync");
}

} // namespace depots

// ---------------------------------------------------------------------------
// The tree in memory

namespace depots {

// One directory or stream. children owns the elements and keeps their order; byKey holds plain
// pointers to the same nodes under their upper-case names. The two must change together, or a key
// would point to a freed node.
struct Node
{
    QString name;
    bool isDir = false;
    QByteArray data;
    std::vector<std::shared_ptr<Node>> children;
    QHash<QString, Node*> byKey;

    std::shared_ptr<Node> find(const QString& name) const
    {
        const Node* found = byKey.value(itemKey(name));
        if (!found) {
            return nullptr;
        }
        // The index knows only the plain pointer, so the owning one is looked up in children;
        // callers need a share in the node to keep it alive.
        for (const auto& child : children) {
            if (child.get() == found) {
                return child;
            }
        }
        return nullptr;
    }
    // Takes the node out of both containers. A stream or directory object that still holds it can
    // go on using it, but it is no longer reached from the root and is not saved.
    void remove(const QString& name)
    {
        Node* found = byKey.take(itemKey(name));
        if (found) {
            std::erase_if(children, [found](const auto& child) { return child.get() == found; });
        }
    }
    std::shared_ptr<Node> add(const QString& name, bool dir)
    {
        // Replaces an element of the same name, whatever its kind, and puts the new one at the end
        // of the list.
        remove(name);
        auto node = std::make_shared<Node>();
        node->name = name;
        node->isDir = dir;
        children.push_back(node);
        byKey.insert(itemKey(name), node.get());
        return node;
    }
};

} // namespace depots

using depots::Node;

// What an open depot owns, besides its name and settings. The dirty flag says that the tree
// differs from the file; Commit and Close write only when it is set.
struct TStorageDepot::Tree
{
    std::shared_ptr<Node> root = std::make_shared<Node>();
    QUuid classId;
    bool readOnly = false;
    bool dirty = false;
};

namespace {

// A stream of the tree: reads and writes the element's bytes in place.
class TDepotStream final : public QBuffer
{
public:
    // Sharing the node keeps the byte array alive for as long as the stream uses it. The buffer
    // has to be set before open, since QBuffer ignores setBuffer once it is open.
    TDepotStream(std::shared_ptr<Node> node, std::shared_ptr<bool> dirty, bool readOnly)
        : m_node(std::move(node))
        , m_dirty(std::move(dirty))
    {
        setBuffer(&m_node->data);
        open(readOnly ? QIODevice::ReadOnly : QIODevice::ReadWrite);
    }

protected:
    // The device's writes pass through here, so opening or reading a stream does not mark the
    // depot as changed.
    qint64 writeData(const char* data, qint64 size) override
    {
        *m_dirty = true;
        return QBuffer::writeData(data, size);
    }

private:
    std::shared_ptr<Node> m_node;
    std::shared_ptr<bool> m_dirty;
};

} // namespace

// The directory holds its element and a view of the depot's flags, so that a
// directory left over from a closed depot stays harmless.
class TStorageDepotDir final : public TDepotDir
{
public:
    TStorageDepotDir(std::shared_ptr<Node> node, std::shared_ptr<bool> dirty, bool readOnly)
        : m_node(std::move(node))
        , m_dirty(std::move(dirty))
        , m_readOnly(readOnly)
    {
    }

    // The element of that name and kind, made when missing with createIfMissing;
    // null when missing (STG_E_FILENOTFOUND with raiseIfMissing).
    std::shared_ptr<Node> openElement(const QString& name, bool isDir, bool createIfMissing, bool raiseIfMissing)
    {
        auto node = m_node->find(name);
        // An element of the other kind counts as missing. With createIfMissing it is therefore
        // replaced, a directory together with all that is in it.
        if (node && node->isDir != isDir) {
            node.reset();
        }
        if (!node && createIfMissing) {
            node = createElement(name, isDir);
        } else if (!node && raiseIfMissing) {
            RaiseStorageError(STG_E_FILENOTFOUND);
        }
        return node;
    }

    std::unique_ptr<TDepotDir> CreateDir(const QString& name) override
    {
        if (name.isEmpty()) {
            throw Exception(QString::fromUtf8(kEmptyDirName));
        }
        // Subdirectories share the dirty flag and copy the read-only state, so a change at any
        // depth marks the whole depot.
        return std::make_unique<TStorageDepotDir>(createElement(name, true), m_dirty, m_readOnly);
    }

    bool OpenDir(
        const QString& name, std::unique_ptr<TDepotDir>& dir, bool createIfMissing, bool raiseIfMissing) override
    {
        dir.reset();
        // An empty name is simply "not found" here unless raiseIfMissing is set; OpenStream raises
        // for it in either case.
        if (name.isEmpty()) {
            if (raiseIfMissing) {
                throw Exception(QString::fromUtf8(kEmptyDirName));
            }
            return false;
        }
        auto node = openElement(name, /*isDir=*/true, createIfMissing, raiseIfMissing);
        if (!node) {
            return false;
        }
        dir = std::make_unique<TStorageDepotDir>(std::move(node), m_dirty, m_readOnly);
        return true;
    }

    std::unique_ptr<QIODevice> CreateStream(const QString& name) override
    {
        if (name.isEmpty()) {
            throw Exception(QString::fromUtf8(kEmptyStreamName));
        }
        // The stream can be opened for writing without a test, because createElement has already
        // refused a read-only depot.
        return std::make_unique<TDepotStream>(createElement(name, false), m_dirty, false);
    }

    bool OpenStream(
        const QString& name, std::unique_ptr<QIODevice>& stream, bool createIfMissing, bool raiseIfMissing) override
    {
        stream.reset();
        if (name.isEmpty()) {
            throw Exception(QString::fromUtf8(kEmptyStreamName));
        }
        auto node = openElement(name, /*isDir=*/false, createIfMissing, raiseIfMissing);
        if (!node) {
            return false;
        }
        stream = std::make_unique<TDepotStream>(std::move(node), m_dirty, m_readOnly);
        return true;
    }

    int GetItemCount() override { return static_cast<int>(m_node->children.size()); }

    void GetItem(int index, QString& name, int& kind) override
    {
        if (index < 0 || index >= GetItemCount()) {
            name.clear();
            kind = dikNone;
            return;
        }
        const Node& item = *m_node->children[static_cast<size_t>(index)];
        name = item.name;
        if (item.isDir) {
            kind = dikDir;
            return;
        }
        // The tree stores no separate kind for property streams, so the bytes are examined on each
        // call, through a read-only buffer that leaves them unchanged.
        QBuffer buffer(const_cast<QByteArray*>(&item.data));
        buffer.open(QIODevice::ReadOnly);
        kind = FindPropertyStreamClass(buffer, QString()) ? dikPropertyStream : dikStream;
    }

    bool DeleteItem(const QString& name) override
    {
        if (name.isEmpty()) {
            throw Exception(QString::fromUtf8(kEmptyItemName));
        }
        // A read-only depot and a missing name both give false, while creating an element in a
        // read-only depot raises.
        if (m_readOnly || !m_node->find(name)) {
            return false;
        }
        m_node->remove(name);
        *m_dirty = true;
        return true;
    }

    bool RenameItem(const QString& oldName, const QString& newName) override
    {
        if (oldName.isEmpty()) {
            throw Exception(QString::fromUtf8(kEmptyItemName));
        }
        if (newName.isEmpty()) {
            throw Exception(QString::fromUtf8(kEmptyNewName));
        }
        auto node = m_node->find(oldName);
        if (m_readOnly || !node || !validItemName(newName)) {
            return false;
        }
        const auto other = m_node->find(newName);
        // Finding the node itself means that only the case changes, as from "data" to "Data", and
        // that is allowed.
        if (other && other != node) {
            return false;
        }
        // The old key has to go first. When only the case changes both keys are equal, and
        // removing after inserting would take out the new entry. The node's place in children
        // stays the same.
        m_node->byKey.remove(itemKey(oldName));
        node->name = newName;
        m_node->byKey.insert(itemKey(newName), node.get());
        *m_dirty = true;
        return true;
    }

private:
    std::shared_ptr<Node> createElement(const QString& name, bool dir)
    {
        // Both checks come before the flag is set, so a refused call leaves the depot unmarked.
        if (m_readOnly) {
            RaiseStorageError(STG_E_ACCESSDENIED);
        }
        if (!validItemName(name)) {
            RaiseStorageError(STG_E_INVALIDNAME);
        }
        *m_dirty = true;
        return m_node->add(name, dir);
    }

    std::shared_ptr<Node> m_node;
    std::shared_ptr<bool> m_dirty;
    bool m_readOnly;
};

// ---------------------------------------------------------------------------
// Reading and writing compound files

namespace {

// Gives back the one reference that a GPtr owns, so GObject results are released on exceptions
// too.
template<class T> struct GUnref
{
    void operator()(T* object) const
    {
        if (object) {
            g_object_unref(object);
        }
    }
};
template<class T> using GPtr = std::unique_ptr<T, GUnref<T>>;

[[noreturn]] void raiseCorrupt()
{
    // RaiseStorageError can return for success codes, so the compiler can't tell that it throws
    // here; the second throw keeps the [[noreturn]] promise.
    RaiseStorageError(STG_E_DOCFILECORRUPT);
    throw EStorageError(STG_E_DOCFILECORRUPT, QString()); // not reached
}

// Writes the tree depth first. Each child is closed before its next sibling is begun, and a
// directory only after its own children. An empty stream is created but given no bytes.
void writeDir(GsfOutfile* dir, const Node& from)
{
    for (const auto& child : from.children) {
        GPtr<GsfOutput> out(gsf_outfile_new_child(dir, child->name.toUtf8().constData(), child->isDir));
        if (!out) {
            RaiseStorageError(STG_E_INSUFFICIENTMEMORY);
        }
        if (child->isDir) {
            writeDir(GSF_OUTFILE(out.get()), *child);
        } else if (!child->data.isEmpty()
            && !gsf_output_write(out.get(), static_cast<size_t>(child->data.size()),
                reinterpret_cast<const guint8*>(child->data.constData()))) {
            RaiseStorageError(STG_E_WRITEFAULT);
        }
        gsf_output_close(out.get());
    }
}

} // namespace

namespace depots {

// Parses a compound file into a tree; raises EStorageError.
// The reader of compound files. libgsf's reader keeps each directory in a
// sorted list that it walks for every element, which grows with the square
// of a directory's size; this one reads in one pass. Every sector number,
// chain, count and size is checked against the file before it is followed
// or allocated, and every chain and directory tree is walked at most once.
class CompoundFileReader
{
public:
    // Keeps a reference to the bytes, not a copy, so the array must outlive the reader.
    explicit CompoundFileReader(const QByteArray& bytes)
        : m_bytes(bytes)
        , m_size(bytes.size())
    {
    }

    // The order matters: the header gives the sector size, the allocation table needs that, the
    // directory is read through the table, and the mini stream and its table are found from the
    // root entry and the header. Only then can the elements be read. One reader serves one call,
    // since the marks for used sectors and entries are not reset.
    std::unique_ptr<Node> read(QUuid& classId, int& sectorSize)
    {
        readHeader();
        readAllocationTable();
        // The directory is read to the end of its chain, because no byte size is taken from the
        // header; the number of entries follows from the length. At 512 bytes a sector holds four.
        m_directory = readChain(u32(48), -1, /*mini=*/false);
        m_entryCount = m_directory.size() / kDirEntrySize;
        // Entry 0 must be the root storage, which has type 5.
        if (m_entryCount < 1 || entryType(0) != 5) {
            raiseCorrupt();
        }
        m_visited.assign(static_cast<size_t>(m_entryCount), false);
        // Marking the root as visited makes any link that leads back to it count as damage.
        m_visited[0] = true;
        const char* root = entry(0);
        // The root entry's start and size describe the mini stream, in which the small streams are
        // packed in units of 64 bytes.
        m_miniStream = readChain(le32(root + 116), entrySize(0), false);
        if (u32(64) > 0) {
            const QByteArray miniFat = readChain(u32(60), -1, false);
            m_miniFat.resize(static_cast<size_t>(miniFat.size() / 4));
            for (size_t i = 0; i < m_miniFat.size(); ++i) {
                m_miniFat[i] = le32(miniFat.constData() + 4 * i);
            }
        }
        classId = guidFromBytes(QByteArray(root + 80, 16));
        sectorSize = static_cast<int>(m_sectorSize);
        auto tree = std::make_unique<Node>();
        tree->isDir = true;
        readStorage(le32(root + 76), *tree, 0);
        return tree;
    }

private:
    static constexpr quint32 kEndOfChain = 0xFFFFFFFE;
    static constexpr quint32 kNoStream = 0xFFFFFFFF;

    // Puts the number together byte by byte, which works at any alignment and on any host byte
    // order: 52 00 01 00 gives 0x00010052, or 65618.
    static quint32 le32(const char* p)
    {
        const auto* b = reinterpret_cast<const unsigned char*>(p);
        return quint32(b[0]) | (quint32(b[1]) << 8) | (quint32(b[2]) << 16) | (quint32(b[3]) << 24);
    }
    // No bounds check here: used for header fields, which lie in the first 512 bytes that
    // parseCompoundFile has made sure of.
    quint32 u32(qint64 at) const { return le32(m_bytes.constData() + at); }
    quint16 u16(qint64 at) const
    {
        const auto* b = reinterpret_cast<const unsigned char*>(m_bytes.constData() + at);
        return quint16(b[0] | (b[1] << 8));
    }

    void readHeader()
    {
        // The byte-order mark for little-endian.
        if (u16(28) != 0xFFFE) {
            raiseCorrupt();
        }
        const quint16 shift = u16(30);
        // Accepts sectors of 512 (2 to the 9th) or 4096 bytes (2 to the 12th), mini sectors of 64
        // (2 to the 6th) and a limit of 4096 bytes for small streams. The rest of the reader
        // relies on the last two as fixed numbers.
        if ((shift != 9 && shift != 12) || u16(32) != 6 || u32(56) != 4096) {
            raiseCorrupt();
        }
        m_sectorSize = qint64(1) << shift;
        // The header takes up one sector, and a partial last sector is counted as well. With
        // 512-byte sectors a file of 2000 bytes gives 4 - 1 = 3; reading sector 2, which would end
        // at 2048, is then refused by sector().
        m_sectorCount = (m_size + m_sectorSize - 1) / m_sectorSize - 1;
        if (m_sectorCount < 1) {
            raiseCorrupt();
        }
        // The directory, allocation, mini allocation and extension sectors
        // the header counts are distinct sectors of the file: together they
        // cannot pass its end.
        const qint64 counted = qint64(u32(40)) + u32(44) + u32(64) + u32(72);
        if (counted > m_sectorCount) {
            raiseCorrupt();
        }
    }

    // Builds m_fat, where the entry at a sector's number is the number of the next sector in its
    // chain. First the numbers of the table's own sectors are collected, then those sectors are
    // read in that order.
    void readAllocationTable()
    {
        const qint64 fatSectors = u32(44);
        if (fatSectors > m_sectorCount) {
            raiseCorrupt();
        }
        std::vector<quint32> sectors;
        // The header has room for the first 109 numbers, from offset 76 on.
        for (int i = 0; i < 109 && qint64(sectors.size()) < fatSectors; ++i) {
            sectors.push_back(u32(76 + 4 * i));
        }
        // Further sector numbers of the table in their own chain of sectors.
        quint32 next = u32(68);
        // The last number in each extension sector leads to the next one, so at 512 bytes 127 of
        // its 128 numbers belong to the table.
        const qint64 perSector = m_sectorSize / 4 - 1;
        for (qint64 steps = 0; qint64(sectors.size()) < fatSectors; ++steps) {
            // This chain is not covered by the marks that readChain keeps; the step limit ends one
            // that runs in a circle.
            if (next >= m_sectorCount || steps >= m_sectorCount) {
                raiseCorrupt();
            }
            const char* p = sector(next);
            for (qint64 i = 0; i < perSector && qint64(sectors.size()) < fatSectors; ++i) {
                sectors.push_back(le32(p + 4 * i));
            }
            next = le32(p + 4 * perSector);
        }
        // fatSectors is no larger than the file's own sector count, so the memory reserved is
        // bounded by the size of the file.
        m_fat.reserve(static_cast<size_t>(fatSectors * (m_sectorSize / 4)));
        for (const quint32 s : sectors) {
            if (s >= m_sectorCount) {
                raiseCorrupt();
            }
            const char* p = sector(s);
            for (qint64 i = 0; i < m_sectorSize / 4; ++i) {
                m_fat.push_back(le32(p + 4 * i));
            }
        }
    }

    const char* sector(quint32 index) const
    {
        // Sector 0 begins after the header, so with 512-byte sectors number 3 starts at 2048. The
        // sum is done in 64 bits, where a large number cannot overflow.
        const qint64 at = (qint64(index) + 1) * m_sectorSize;
        if (at + m_sectorSize > m_size) {
            raiseCorrupt();
        }
        return m_bytes.constData() + at;
    }

    // The bytes of a chain, Size of them (all of the chain for -1).
    QByteArray readChain(quint32 start, qint64 size, bool mini)
    {
        const std::vector<quint32>& table = mini ? m_miniFat : m_fat;
        const qint64 unit = mini ? 64 : m_sectorSize;
        const qint64 units = mini ? m_miniStream.size() / 64 : m_sectorCount;
        // Checked before any memory is reserved: a size larger than all units together cannot be
        // true.
        if (size > units * unit) {
            raiseCorrupt();
        }
        QByteArray out;
        // An empty stream has no chain, so its start number is not looked at.
        if (size == 0) {
            return out;
        }
        if (size > 0) {
            out.reserve(size);
        }
        // A sector belongs to one chain of a sound file: one met again is a loop
        // or two chains sharing it.
        std::vector<bool>& used = mini ? m_usedMini : m_usedSectors;
        // Gets its size on the first call; units does not change between later ones, so the marks
        // made so far stay.
        used.resize(static_cast<size_t>(units), false);
        quint32 at = start;
        while (at != kEndOfChain) {
            // The format's special numbers for free or reserved sectors are far above the sector
            // count and end up here as damage too.
            if (at >= units || at >= table.size() || used[at]) {
                raiseCorrupt();
            }
            used[at] = true;
            const char* p = mini ? m_miniStream.constData() + qint64(at) * 64 : sector(at);
            // The last unit is cut to what is still wanted: 1000 bytes in 512-byte sectors are
            // taken as 512 and 488.
            const qint64 take = size < 0 ? unit : std::min(unit, size - out.size());
            out.append(p, take);
            if (size >= 0 && out.size() == size) {
                return out;
            }
            at = table[at];
        }
        // The chain ended before it gave the promised size.
        if (size >= 0 && out.size() < size) {
            raiseCorrupt();
        }
        return out;
    }

    const char* entry(qint64 index) const { return m_directory.constData() + index * kDirEntrySize; }
    int entryType(qint64 index) const { return static_cast<unsigned char>(entry(index)[66]); }
    // The upper half of the size is used only with 4096-byte sectors; with 512-byte sectors it is
    // ignored. A size beyond the file's own is damage, which also keeps later sums small.
    qint64 entrySize(qint64 index) const
    {
        const char* e = entry(index);
        const qint64 size
            = m_sectorSize == 4096 ? qint64(le32(e + 120)) | (qint64(le32(e + 124)) << 32) : qint64(le32(e + 120));
        if (size < 0 || size > m_size) {
            raiseCorrupt();
        }
        return size;
    }

    // The elements of a storage in the order of its tree of siblings.
    void readStorage(quint32 top, Node& into, int depth)
    {
        // Counts nested storages, not siblings. The root's elements are read at depth 0, so depth
        // 64 still passes and 65 raises.
        if (depth > kMaxDepth) {
            raiseCorrupt();
        }
        std::vector<quint32> pending;
        quint32 at = top;
        while (at != kNoStream || !pending.empty()) {
            while (at != kNoStream) {
                // An entry met twice means a loop or two storages sharing it; without the mark the
                // walk might not end.
                if (at >= m_entryCount || m_visited[at]) {
                    raiseCorrupt();
                }
                m_visited[at] = true;
                pending.push_back(at);
                at = le32(entry(at) + 68);
            }
            at = pending.back();
            pending.pop_back();
            readElement(at, into, depth);
            at = le32(entry(at) + 72);
        }
    }

    void readElement(quint32 index, Node& into, int depth)
    {
        const char* e = entry(index);
        const quint16 length
            = static_cast<quint16>(static_cast<unsigned char>(e[64]) | (static_cast<unsigned char>(e[65]) << 8));
        // The length is in bytes and includes the closing NUL, so 4 is one letter and 64 is the
        // full 31. "Data" has a length of 10, and 10 / 2 - 1 gives its 4 letters.
        if (length < 4 || length > 64 || length % 2 != 0) {
            raiseCorrupt();
        }
        const QString name = QString::fromUtf16(reinterpret_cast<const char16_t*>(e), length / 2 - 1);
        // Node::add would silently replace the earlier element, so a repeated name is refused
        // before it gets that far.
        if (into.byKey.contains(itemKey(name))) {
            raiseCorrupt();
        }
        const int type = entryType(index);
        if (type == 1) {
            // The node is already in the parent's list when its contents are read, and that list
            // keeps it alive during the recursion.
            readStorage(le32(e + 76), *into.add(name, true), depth + 1);
        } else if (type == 2) {
            const qint64 size = entrySize(index);
            // The budget starts at the file's size and shrinks with each stream, so the streams
            // together cannot make the reader allocate more than the file could hold.
            if (size > m_budget) {
                raiseCorrupt();
            }
            m_budget -= size;
            // Streams below 4096 bytes lie in the mini stream, larger ones in sectors: 4095 bytes
            // take 64 mini units, 4096 bytes eight sectors of 512.
            into.add(name, false)->data = readChain(le32(e + 116), size, size < 4096);
        } else {
            raiseCorrupt();
        }
    }

    const QByteArray& m_bytes;
    // The initializer of m_budget reads this field, so it has to stay declared ahead of it.
    qint64 m_size;
    qint64 m_sectorSize = 512;
    qint64 m_sectorCount = 0;
    std::vector<quint32> m_fat;
    std::vector<quint32> m_miniFat;
    QByteArray m_directory;
    qint64 m_entryCount = 0;
    QByteArray m_miniStream;
    std::vector<bool> m_visited;
    std::vector<bool> m_usedSectors;
    std::vector<bool> m_usedMini;
    // The streams of a sound file together fit in it.
    qint64 m_budget = m_size;
};

std::unique_ptr<Node> parseCompoundFile(const QByteArray& bytes, QUuid& classId, int& sectorSize)
{
    // The length test guarantees that the header fields can be read without further checks.
    if (bytes.size() < 512 || !bytes.startsWith(kSignature)) {
        // What structured storage answers for a file that is no storage.
        RaiseStorageError(STG_E_FILEALREADYEXISTS);
    }
    return CompoundFileReader(bytes).read(classId, sectorSize);
}

// Builds the whole file in memory, so an error on the way leaves nothing on disk. sectorSize must
// be 512 or 4096, which SetSectorSize and the reader see to.
QByteArray composeCompoundFile(const Node& root, const QUuid& classId, int sectorSize)
{
    ensureGsf();
    GPtr<GsfOutput> sink(gsf_output_memory_new());
    GPtr<GsfOutfile> ole(gsf_outfile_msole_new_full(sink.get(), static_cast<guint>(sectorSize), 64));
    if (!ole) {
        RaiseStorageError(STG_E_INSUFFICIENTMEMORY);
    }
    // A null id is not set at all.
    if (!classId.isNull()) {
        const QByteArray id = guidBytes(classId);
        gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(ole.get()), reinterpret_cast<const guint8*>(id.constData()));
    }
    writeDir(ole.get(), root);
    // Closing writes out what the format still needs, such as tables and directory, so the size
    // and bytes may be taken only afterwards.
    if (!gsf_output_close(GSF_OUTPUT(ole.get()))) {
        RaiseStorageError(STG_E_WRITEFAULT);
    }
    const gsf_off_t size = gsf_output_size(sink.get());
    // The memory belongs to the sink and goes away with it; QByteArray makes its own copy.
    QByteArray bytes(reinterpret_cast<const char*>(gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink.get()))),
        static_cast<qsizetype>(size));
    if (sectorSize == 4096 && bytes.size() >= 512) {
        // 4,096-byte sectors belong to major version 4 of the format.
        bytes[26] = 4;
        bytes[27] = 0;
    }
    return bytes;
}

} // namespace depots

// ---------------------------------------------------------------------------
// Depots

TDepotDir::~TDepotDir() = default;

TDepot::~TDepot() = default;

void TDepot::CheckOpen()
{
    // Every depot shows by a null root that it is closed, so this check works for file and
    // database depots alike.
    if (!GetRoot()) {
        throw EStorageError(E_FAIL, QStringLiteral("Документ не открыт"));
    }
}

TStorageDepot::TStorageDepot() = default;

TStorageDepot::~TStorageDepot()
{
    try {
        Close();
    } catch (const Exception&) {
        // A destructor cannot report; callers that care close first and see the error.
    }
}

TDepotDir* TStorageDepot::GetRoot()
{
    return m_root.get();
}

QUuid TStorageDepot::ReadClassID()
{
    CheckOpen();
    return m_tree->classId;
}

void TStorageDepot::WriteClassID(const QUuid& id)
{
    CheckOpen();
    if (m_readOnly) {
        RaiseStorageError(STG_E_ACCESSDENIED);
    }
    // The class id lies outside the nodes, so the flag has to be set by hand for the next Commit
    // to write it.
    m_tree->classId = id;
    m_tree->dirty = true;
}

namespace {
// The result points to the flag but shares ownership of the whole tree. A stream that outlives its
// depot can therefore still set the flag without touching freed memory.
std::shared_ptr<bool> dirtyFlagOf(const std::shared_ptr<void>& tree, bool* flag)
{
    return std::shared_ptr<bool>(tree, flag);
}
} // namespace

// Makes a finished tree the depot's content. The callers have built or parsed it completely by
// then, so an earlier error leaves the depot closed and not half open.
void TStorageDepot::attach(std::unique_ptr<Tree> tree, const QString& fileName, bool readOnly)
{
    tree->readOnly = readOnly;
    tree->dirty = false;
    m_tree = std::move(tree);
    m_root = std::make_unique<TStorageDepotDir>(m_tree->root, dirtyFlagOf(m_tree, &m_tree->dirty), readOnly);
    m_fileName = fileName;
    m_readOnly = readOnly;
}

// Applies to the next file that is composed and does not mark the depot as changed. Open and
// OpenMemory replace it with the size found in the file.
void TStorageDepot::SetSectorSize(int size)
{
    if (size != 512 && size != 4096) {
        RaiseStorageError(STG_E_INVALIDPARAMETER);
    }
    m_sectorSize = size;
}

QByteArray TStorageDepot::SaveToBytes() const
{
    if (!m_tree) {
        throw EStorageError(E_FAIL, QStringLiteral("Документ не открыт"));
    }
    return depots::composeCompoundFile(*m_tree->root, m_tree->classId, m_sectorSize);
}

// Writes a copy: name, read-only state and dirty flag stay as they are, so a later Commit still
// goes to the depot's own file.
void TStorageDepot::SaveToFile(const QString& fileName, bool backup) const
{
    depots::writeFileAtomically(fileName, SaveToBytes(), backup);
}

void TStorageDepot::writeFile(const QString& fileName) const
{
    SaveToFile(fileName, /*backup=*/false);
}

void TStorageDepot::CreateNew(const QString& name, bool backup)
{
    // Writes any pending changes of the depot that was open before; if that fails, the new file is
    // not touched.
    Close();
    // The folders as named, not cleaned of "..": after a linked folder ".."
    // leads where the link leads.
    const QString folder = QFileInfo(name).path();
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)) {
        RaiseStorageError(STG_E_ACCESSDENIED);
    }
    // An empty compound file is written at once, so a path that cannot be written raises here and
    // not at the first Commit. The tree is attached only after that.
    auto tree = std::make_unique<Tree>();
    tree->root->isDir = true;
    // The old file stays under its name until the new one takes its place;
    // the backup is a second name of it.
    depots::writeFileAtomically(name, depots::composeCompoundFile(*tree->root, QUuid(), m_sectorSize), backup);
    attach(std::move(tree), name, false);
}

void TStorageDepot::Open(const QString& name, bool readOnly, bool createIfMissing, bool* created)
{
    Close();
    if (created) {
        *created = false;
    }
    const QFileInfo info(name);
    if (!info.exists()) {
        if (!createIfMissing) {
            throw EStorageError(STG_E_FILENOTFOUND, QStringLiteral("Файл %1 не найден").arg(info.absoluteFilePath()));
        }
        // CreateNew sets the name and the root itself, and the new depot is writable even when
        // readOnly was given.
        CreateNew(name, true);
        if (created) {
            *created = true;
        }
        return;
    }
    // An existing file is never replaced here, even with CreateIfMissing: a
    // file that cannot be read may still be the user's only copy.
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) {
        RaiseStorageError(STG_E_ACCESSDENIED);
    }
    const QByteArray bytes = file.readAll();
    // readAll reports no error of its own; a length that differs from the file's reveals an
    // incomplete read.
    if (bytes.size() != file.size()) {
        RaiseStorageError(STG_E_ACCESSDENIED);
    }
    // The tree stays local until it has been parsed, so a damaged file raises and leaves the depot
    // closed.
    auto tree = std::make_unique<Tree>();
    int sectorSize = 512;
    tree->root = depots::parseCompoundFile(bytes, tree->classId, sectorSize);
    m_sectorSize = sectorSize;
    attach(std::move(tree), name, readOnly);
}

void TStorageDepot::SaveAs(const QString& name)
{
    CheckOpen();
    if (name.isEmpty()) {
        throw EStorageException(QStringLiteral("Ошибка сохранения в другой файл"));
    }
    // The old file under that name stays until the new one is complete.
    writeFile(name);
    // Reached only when the file has been written. After a failure the depot keeps its old name,
    // and its changes stay marked as unsaved.
    m_fileName = name;
    m_readOnly = false;
    m_tree->readOnly = false;
    m_tree->dirty = false;
    // Directories copy the read-only state when they are made, so a depot opened read-only needs a
    // new root to become writable. A pointer from an earlier GetRoot is invalid after this.
    m_root = std::make_unique<TStorageDepotDir>(m_tree->root, dirtyFlagOf(m_tree, &m_tree->dirty), false);
}

void TStorageDepot::Commit()
{
    CheckOpen();
    // A depot in memory has no file name, so nothing is written for it. The flag is cleared only
    // after the write, and a failed Commit can be repeated.
    if (!m_fileName.isEmpty() && !m_readOnly && m_tree->dirty) {
        writeFile(m_fileName);
        m_tree->dirty = false;
    }
}

void TStorageDepot::Close()
{
    // Writing comes first: if it raises, the depot is still open with its tree, and the caller can
    // try again or save elsewhere. On a closed depot this does nothing.
    if (m_tree && !m_fileName.isEmpty() && !m_readOnly && m_tree->dirty) {
        writeFile(m_fileName);
    }
    m_fileName.clear();
    m_readOnly = true;
    m_root.reset();
    m_tree.reset();
}

// Without a file name, Commit and Close write nothing; the content gets out through SaveToBytes,
// SaveToFile or SaveAs, and SaveAs also gives the depot a file from then on.
void TStorageDepot::CreateMemory()
{
    Close();
    auto tree = std::make_unique<Tree>();
    tree->root->isDir = true;
    attach(std::move(tree), QString(), false);
}

// Works like Open on bytes that are already in memory. They are copied into the tree, so the array
// is not needed afterwards.
void TStorageDepot::OpenMemory(const QByteArray& bytes, bool readOnly)
{
    Close();
    auto tree = std::make_unique<Tree>();
    int sectorSize = 512;
    tree->root = depots::parseCompoundFile(bytes, tree->classId, sectorSize);
    m_sectorSize = sectorSize;
    attach(std::move(tree), QString(), readOnly);
}

// ---------------------------------------------------------------------------
// Names and the factory

bool IsDBDepotName(const QString& name)
{
    return name.startsWith(u':');
}

QString ExtractDBDepotName(const QString& name)
{
    if (!IsDBDepotName(name)) {
        return name;
    }
    // For ":Docs:/tmp/a.sqlite" the second colon is at 5 and mid(1, 4) gives "Docs"; for ":Docs"
    // there is none and the rest of the name is taken.
    const qsizetype end = name.indexOf(u':', 1);
    return end < 0 ? name.mid(1) : name.mid(1, end - 1);
}

QString DepotNameKey(const QString& name)
{
    if (IsDBDepotName(name)) {
        return ExtractDBDepotName(name).toUpper();
    }
    // Two names compare as one only where they open one file: ".." after a
    // folder reached through a link does not lead where its text does.
    return AbsoluteAsOpened(name).toUpper();
}

QString DepotBackupName(const QString& fileName)
{
    return fileName + u'~';
}

// The leading colon alone decides the class. The depot is returned closed, and the caller has to
// create or open it.
std::unique_ptr<TDepot> NewDepotFor(const QString& name)
{
    if (IsDBDepotName(name)) {
        return std::make_unique<TDBDepot>();
    }
    return std::make_unique<TStorageDepot>();
}

// If CreateNew raises, the unfinished depot is freed on the way out and the caller gets only the
// exception.
std::unique_ptr<TDepot> CreateDepot(const QString& name, bool backup)
{
    auto depot = NewDepotFor(name);
    depot->CreateNew(name, backup);
    return depot;
}

std::unique_ptr<TStorageDepot> CreateMemoryDepot()
{
    auto depot = std::make_unique<TStorageDepot>();
    depot->CreateMemory();
    return depot;
}
