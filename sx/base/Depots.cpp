#include "sx/base/Depots.h"

#include "sx/base/DBDepots.h"
#include "sx/base/Depots_p.h"
#include "sx/base/PrpStrms.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-utils.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char* const kEmptyDirName = "Имя вложенного хранилища не задано";
const char* const kEmptyStreamName = "Имя вложенного потока не задано";
const char* const kEmptyItemName = "Имя вложенного потока или хранилища не задано";
const char* const kEmptyNewName = "Новое имя вложенного потока или хранилища не задано";

constexpr int kMaxNameLength = 31; // UTF-16 units; the entry holds 32 with the NUL
constexpr int kMaxDepth = 64; // nesting a reader follows; sound files nest far less
constexpr int kDirEntrySize = 128;
constexpr std::int64_t kWritePiece = 64 * 1024;
const QByteArray kSignature = QByteArray::fromHex("D0CF11E0A1B11AE1");

depots::SaveStepHook& saveStepHook()
{
    static depots::SaveStepHook hook;
    return hook;
}

void step(const char* name)
{
    if (saveStepHook()) {
        saveStepHook()(name);
    }
}

[[noreturn]] void raiseErrno(int error)
{
    RaiseStorageError(depots::storageCodeOfErrno(error));
    throw EStorageError(E_FAIL, QString()); // not reached: the code is a failure
}

void ensureGsf()
{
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
    QByteArray bytes = id.toRfc4122();
    std::reverse(bytes.begin(), bytes.begin() + 4);
    std::reverse(bytes.begin() + 4, bytes.begin() + 6);
    std::reverse(bytes.begin() + 6, bytes.begin() + 8);
    return bytes;
}

QUuid guidFromBytes(QByteArray bytes)
{
    std::reverse(bytes.begin(), bytes.begin() + 4);
    std::reverse(bytes.begin() + 4, bytes.begin() + 6);
    std::reverse(bytes.begin() + 6, bytes.begin() + 8);
    return QUuid::fromRfc4122(bytes);
}

QString itemKey(const QString& name)
{
    return name.toUpper();
}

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

void writeFileAtomically(const QString& fileName, const QByteArray& bytes)
{
    const QFileInfo info(fileName);
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    QByteArray temp = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName()) + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        raiseErrno(errno);
    }
    auto fail = [&](int error, bool open) {
        if (open) {
            ::close(fd);
        }
        ::unlink(temp.constData());
        raiseErrno(error);
    };
    step("open");
    // The new file takes the old one's permissions, else what the umask leaves.
    struct stat old
    {
    };
    mode_t mode = 0;
    if (::stat(target.constData(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        mode = ::umask(0);
        ::umask(mode);
        mode = 0666 & ~mode;
    }
    if (::fchmod(fd, mode) != 0) {
        fail(errno, true);
    }
    for (std::int64_t done = 0; done < bytes.size();) {
        const std::int64_t piece = std::min<std::int64_t>(kWritePiece, bytes.size() - done);
        const ssize_t written = ::write(fd, bytes.constData() + done, static_cast<size_t>(piece));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(errno, true);
        }
        done += written;
        step("write");
    }
    if (::fsync(fd) != 0) {
        fail(errno, true);
    }
    step("fsync");
    if (::close(fd) != 0) {
        fail(errno, false);
    }
    step("close");
    if (::rename(temp.constData(), target.constData()) != 0) {
        fail(errno, false);
    }
    step("rename");
    // The rename itself reaches the disk only with its folder.
    const int dir = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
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
        for (const auto& child : children) {
            if (child.get() == found) {
                return child;
            }
        }
        return nullptr;
    }
    void remove(const QString& name)
    {
        Node* found = byKey.take(itemKey(name));
        if (found) {
            std::erase_if(children, [found](const auto& child) { return child.get() == found; });
        }
    }
    std::shared_ptr<Node> add(const QString& name, bool dir)
    {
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
    TDepotStream(std::shared_ptr<Node> node, std::shared_ptr<bool> dirty, bool readOnly)
        : m_node(std::move(node))
        , m_dirty(std::move(dirty))
    {
        setBuffer(&m_node->data);
        open(readOnly ? QIODevice::ReadOnly : QIODevice::ReadWrite);
    }

protected:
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

    std::unique_ptr<TDepotDir> CreateDir(const QString& name) override
    {
        if (name.isEmpty()) {
            throw Exception(QString::fromUtf8(kEmptyDirName));
        }
        return std::make_unique<TStorageDepotDir>(createElement(name, true), m_dirty, m_readOnly);
    }

    bool OpenDir(
        const QString& name, std::unique_ptr<TDepotDir>& dir, bool createIfMissing, bool raiseIfMissing) override
    {
        dir.reset();
        if (name.isEmpty()) {
            if (raiseIfMissing) {
                throw Exception(QString::fromUtf8(kEmptyDirName));
            }
            return false;
        }
        auto node = m_node->find(name);
        if (node && !node->isDir) {
            node.reset();
        }
        if (!node) {
            if (!createIfMissing) {
                if (raiseIfMissing) {
                    RaiseStorageError(STG_E_FILENOTFOUND);
                }
                return false;
            }
            node = createElement(name, true);
        }
        dir = std::make_unique<TStorageDepotDir>(std::move(node), m_dirty, m_readOnly);
        return true;
    }

    std::unique_ptr<QIODevice> CreateStream(const QString& name) override
    {
        if (name.isEmpty()) {
            throw Exception(QString::fromUtf8(kEmptyStreamName));
        }
        return std::make_unique<TDepotStream>(createElement(name, false), m_dirty, false);
    }

    bool OpenStream(
        const QString& name, std::unique_ptr<QIODevice>& stream, bool createIfMissing, bool raiseIfMissing) override
    {
        stream.reset();
        if (name.isEmpty()) {
            throw Exception(QString::fromUtf8(kEmptyStreamName));
        }
        auto node = m_node->find(name);
        if (node && node->isDir) {
            node.reset();
        }
        if (!node) {
            if (!createIfMissing) {
                if (raiseIfMissing) {
                    RaiseStorageError(STG_E_FILENOTFOUND);
                }
                return false;
            }
            node = createElement(name, false);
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
        QBuffer buffer(const_cast<QByteArray*>(&item.data));
        buffer.open(QIODevice::ReadOnly);
        kind = FindPropertyStreamClass(buffer, QString()) ? dikPropertyStream : dikStream;
    }

    bool DeleteItem(const QString& name) override
    {
        if (name.isEmpty()) {
            throw Exception(QString::fromUtf8(kEmptyItemName));
        }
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
        if (other && other != node) {
            return false;
        }
        m_node->byKey.remove(itemKey(oldName));
        node->name = newName;
        m_node->byKey.insert(itemKey(newName), node.get());
        *m_dirty = true;
        return true;
    }

private:
    std::shared_ptr<Node> createElement(const QString& name, bool dir)
    {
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
    RaiseStorageError(STG_E_DOCFILECORRUPT);
    throw EStorageError(STG_E_DOCFILECORRUPT, QString()); // not reached
}

struct ReadBudget
{
    std::int64_t bytes; // the streams of a sound file fit in the file
    std::int64_t entries; // and so do their directory entries
};

void readDir(GsfInfile* dir, Node& into, ReadBudget& budget, int depth)
{
    if (depth > kMaxDepth) {
        raiseCorrupt();
    }
    const int count = gsf_infile_num_children(dir);
    if (count < 0 || count > budget.entries) {
        raiseCorrupt();
    }
    budget.entries -= count;
    for (int i = 0; i < count; ++i) {
        const char* rawName = gsf_infile_name_by_index(dir, i);
        GPtr<GsfInput> child(gsf_infile_child_by_index(dir, i));
        if (!rawName || !child) {
            raiseCorrupt();
        }
        const QString name = QString::fromUtf8(rawName);
        if (name.isEmpty() || into.byKey.contains(itemKey(name))) {
            raiseCorrupt();
        }
        const bool isDir = GSF_IS_INFILE(child.get()) && gsf_infile_num_children(GSF_INFILE(child.get())) >= 0;
        Node& node = *into.add(name, isDir);
        if (isDir) {
            readDir(GSF_INFILE(child.get()), node, budget, depth + 1);
            continue;
        }
        const gsf_off_t size = gsf_input_size(child.get());
        if (size < 0 || size > budget.bytes) {
            raiseCorrupt();
        }
        budget.bytes -= size;
        node.data.resize(static_cast<qsizetype>(size));
        if (size > 0
            && !gsf_input_read(child.get(), static_cast<size_t>(size), reinterpret_cast<guint8*>(node.data.data()))) {
            raiseCorrupt();
        }
    }
}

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

int sectorSizeOfHeader(const QByteArray& bytes)
{
    const int shift = static_cast<unsigned char>(bytes[30]) | (static_cast<unsigned char>(bytes[31]) << 8);
    return shift == 12 ? 4096 : 512;
}

} // namespace

namespace depots {

// Parses a compound file into a tree; raises EStorageError.
std::unique_ptr<Node> parseCompoundFile(const QByteArray& bytes, QUuid& classId, int& sectorSize)
{
    if (bytes.size() < 512 || !bytes.startsWith(kSignature)) {
        // What structured storage answers for a file that is no storage.
        RaiseStorageError(STG_E_FILEALREADYEXISTS);
    }
    ensureGsf();
    GPtr<GsfInput> input(gsf_input_memory_new(
        reinterpret_cast<const guint8*>(bytes.constData()), static_cast<gsf_off_t>(bytes.size()), FALSE));
    GError* error = nullptr;
    GPtr<GsfInfile> ole(gsf_infile_msole_new(input.get(), &error));
    if (error) {
        g_error_free(error);
    }
    if (!ole) {
        raiseCorrupt();
    }
    auto root = std::make_unique<Node>();
    root->isDir = true;
    ReadBudget budget {bytes.size(), bytes.size() / kDirEntrySize};
    readDir(ole.get(), *root, budget, 0);
    guint8 id[16] = {};
    classId = gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(ole.get()), id)
        ? guidFromBytes(QByteArray(reinterpret_cast<const char*>(id), 16))
        : QUuid();
    sectorSize = sectorSizeOfHeader(bytes);
    return root;
}

QByteArray composeCompoundFile(const Node& root, const QUuid& classId, int sectorSize)
{
    ensureGsf();
    GPtr<GsfOutput> sink(gsf_output_memory_new());
    GPtr<GsfOutfile> ole(gsf_outfile_msole_new_full(sink.get(), static_cast<guint>(sectorSize), 64));
    if (!ole) {
        RaiseStorageError(STG_E_INSUFFICIENTMEMORY);
    }
    if (!classId.isNull()) {
        const QByteArray id = guidBytes(classId);
        gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(ole.get()), reinterpret_cast<const guint8*>(id.constData()));
    }
    writeDir(ole.get(), root);
    if (!gsf_output_close(GSF_OUTPUT(ole.get()))) {
        RaiseStorageError(STG_E_WRITEFAULT);
    }
    const gsf_off_t size = gsf_output_size(sink.get());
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
    m_tree->classId = id;
    m_tree->dirty = true;
}

namespace {
std::shared_ptr<bool> dirtyFlagOf(const std::shared_ptr<void>& tree, bool* flag)
{
    return std::shared_ptr<bool>(tree, flag);
}
} // namespace

void TStorageDepot::attach(std::unique_ptr<Tree> tree, const QString& fileName, bool readOnly)
{
    tree->readOnly = readOnly;
    tree->dirty = false;
    m_tree = std::move(tree);
    m_root = std::make_unique<TStorageDepotDir>(m_tree->root, dirtyFlagOf(m_tree, &m_tree->dirty), readOnly);
    m_fileName = fileName;
    m_readOnly = readOnly;
}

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

void TStorageDepot::writeFile(const QString& fileName) const
{
    depots::writeFileAtomically(fileName, SaveToBytes());
}

void TStorageDepot::CreateNew(const QString& name, bool backup)
{
    Close();
    const QFileInfo info(name);
    const QString full = info.absoluteFilePath();
    if (backup && info.exists()) {
        const QString backupName = DepotBackupName(full);
        QFile::remove(backupName);
        if (::rename(QFile::encodeName(full).constData(), QFile::encodeName(backupName).constData()) != 0) {
            throw EStorageError(
                STG_E_ACCESSDENIED, QStringLiteral("Невозможно сохранить данные в существующий файл %1").arg(full));
        }
    }
    if (!QDir().mkpath(info.absolutePath())) {
        RaiseStorageError(STG_E_ACCESSDENIED);
    }
    auto tree = std::make_unique<Tree>();
    tree->root->isDir = true;
    depots::writeFileAtomically(full, depots::composeCompoundFile(*tree->root, QUuid(), m_sectorSize));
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
    if (bytes.size() != file.size()) {
        RaiseStorageError(STG_E_ACCESSDENIED);
    }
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
    m_fileName = name;
    m_readOnly = false;
    m_tree->readOnly = false;
    m_tree->dirty = false;
    m_root = std::make_unique<TStorageDepotDir>(m_tree->root, dirtyFlagOf(m_tree, &m_tree->dirty), false);
}

void TStorageDepot::Commit()
{
    CheckOpen();
    if (!m_fileName.isEmpty() && !m_readOnly && m_tree->dirty) {
        writeFile(m_fileName);
        m_tree->dirty = false;
    }
}

void TStorageDepot::Close()
{
    if (m_tree && !m_fileName.isEmpty() && !m_readOnly && m_tree->dirty) {
        writeFile(m_fileName);
    }
    m_fileName.clear();
    m_readOnly = true;
    m_root.reset();
    m_tree.reset();
}

void TStorageDepot::CreateMemory()
{
    Close();
    auto tree = std::make_unique<Tree>();
    tree->root->isDir = true;
    attach(std::move(tree), QString(), false);
}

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
    const qsizetype end = name.indexOf(u':', 1);
    return end < 0 ? name.mid(1) : name.mid(1, end - 1);
}

QString DepotNameKey(const QString& name)
{
    if (IsDBDepotName(name)) {
        return ExtractDBDepotName(name).toUpper();
    }
    return QDir::cleanPath(QFileInfo(name).absoluteFilePath()).toUpper();
}

QString DepotBackupName(const QString& fileName)
{
    return fileName + u'~';
}

std::unique_ptr<TDepot> NewDepotFor(const QString& name)
{
    if (IsDBDepotName(name)) {
        return std::make_unique<TDBDepot>();
    }
    return std::make_unique<TStorageDepot>();
}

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
