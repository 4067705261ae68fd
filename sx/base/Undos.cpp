/*
 * Records changes as items that can put an old value back, and replays them for undo, redo and
 * roll-back. An UndoAdd function packs the old value and its setter into a TUndoItem of the
 * current block; the outermost UndoFinishBlock hands that block to the journal, which numbers the
 * content's state and files the block. Undo and Redo run a block's items from last to first inside
 * a new block, so that what the setters record becomes the way back. Starts and finishes must
 * pair, as must locks and unlocks.
 */
#include "sx/base/Undos.h"

#include "sx/base/FileUtils.h"

#include <QBuffer>
#include <QFile>
#include <QScopeGuard>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void raiseCorruptItem()
{
    throw EUndoException(QStringLiteral("Данные записи отката повреждены"));
}

// The file a temporary file's name held as its item was recorded; none when
// it held no plain file then (a link, a folder, nothing). An inode number
// comes back for the next file made, so the file's birth (or, where the file
// system keeps none, its last change) tells it from one made since.
struct TTempFileIdentity
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    std::uint8_t recorded = 0;
    std::uint8_t birth = 0;
};

// The identity of the file open on fd, or at name in the folder without
// following a link; nothing recorded for anything but a plain file.
TTempFileIdentity identityOf(int folder, const char* name, int flags)
{
    TTempFileIdentity identity;
    struct statx info
    {
    };
    if (::statx(folder, name, flags, STATX_TYPE | STATX_INO | STATX_BTIME | STATX_CTIME, &info) != 0
        || !S_ISREG(info.stx_mode)) {
        return identity;
    }
    identity.device = (std::uint64_t(info.stx_dev_major) << 32) | info.stx_dev_minor;
    identity.inode = info.stx_ino;
    identity.birth = (info.stx_mask & STATX_BTIME) ? 1 : 0;
    const struct statx_timestamp& stamp = identity.birth ? info.stx_btime : info.stx_ctime;
    identity.seconds = stamp.tv_sec;
    identity.nanoseconds = stamp.tv_nsec;
    identity.recorded = 1;
    return identity;
}

bool sameFile(const TTempFileIdentity& one, const TTempFileIdentity& other)
{
    // Two identities without a recorded file are equal in every field and still do not match, so a
    // name that held no plain file never counts as found again.
    return one.recorded && other.recorded && one.device == other.device && one.inode == other.inode
        && one.birth == other.birth && one.seconds == other.seconds && one.nanoseconds == other.nanoseconds;
}

// The item's data of a temporary file: its name's bytes, then the identity.
QByteArray tempFileData(const void* name, int size)
{
    QString fileName(size / 2, Qt::Uninitialized);
    if (!fileName.isEmpty()) {
        std::memcpy(fileName.data(), name, size_t(fileName.size()) * 2);
    }
    // A link at the name is examined itself instead of its target; being no plain file, it leaves
    // the identity unrecorded, and so does an empty name.
    const TTempFileIdentity identity = fileName.isEmpty()
        ? TTempFileIdentity()
        : identityOf(AT_FDCWD, QFile::encodeName(fileName).constData(), AT_SYMLINK_NOFOLLOW);
    QByteArray data(static_cast<const char*>(name), size);
    data.append(reinterpret_cast<const char*>(&identity), sizeof identity);
    return data;
}

// Deletes the temporary file only while its name still leads to the file it
// held when recorded: a link or anything else put there since stays.
void removeTempFile(const QString& fileName, const TTempFileIdentity& identity)
{
    if (!identity.recorded) {
        return;
    }
    const TOpenFolder folder(fileName);
    // Looked at before it is opened: nothing but that plain file is opened.
    if (!folder.isOpen()
        || !sameFile(identityOf(folder.fd(), folder.name().constData(), AT_SYMLINK_NOFOLLOW), identity)) {
        return;
    }
    // Whatever came to the name since the look must not be followed when it is a link, nor block
    // the open when it is a pipe without a writer.
    const int fd = ::openat(folder.fd(), folder.name().constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    // Checked once more on the descriptor itself, since the name may have come to lead to another
    // file between the look and the open.
    if (sameFile(identityOf(fd, "", AT_EMPTY_PATH), identity)) {
        RemoveOwnFile(folder, fd);
    }
    ::close(fd);
}

// Copies a value out of the item's bytes after checking that the whole of it lies inside them. The
// copy goes through memcpy because a value need not be aligned: behind a one-byte value the first
// index starts at offset 1.
template<class T> T readItemAt(const TUndoItem& item, int offset)
{
    if (offset < 0 || item.Data.size() - offset < int(sizeof(T))) {
        raiseCorruptItem();
    }
    if constexpr (std::is_same_v<T, bool>) {
        // A journal's byte may be any byte, and only 0 and 1 are bools.
        std::uint8_t byte = 0;
        std::memcpy(&byte, item.Data.data() + offset, 1);
        return byte != 0;
    } else {
        T value;
        std::memcpy(&value, item.Data.data() + offset, sizeof(T));
        return value;
    }
}

// A string item: its index or indexes, then a 32-bit length in UTF-16 units and the text.
QString readText(const TUndoItem& item, int offset)
{
    const auto length = readItemAt<std::int32_t>(item, offset);
    offset += 4;
    // The bytes left are halved instead of the length being doubled, which could overflow for a
    // damaged length. With 10 bytes left a length of 5 passes and 6 raises.
    if (length < 0 || (item.Data.size() - offset) / 2 < length) {
        raiseCorruptItem();
    }
    QString text(length, Qt::Uninitialized);
    if (length > 0) {
        std::memcpy(text.data(), item.Data.data() + offset, size_t(length) * 2);
    }
    return text;
}

// A string item without indexes: the length, then the text.
QByteArray textBytes(const QString& text)
{
    QByteArray bytes(4 + text.size() * 2, Qt::Uninitialized);
    const auto length = std::int32_t(text.size());
    std::memcpy(bytes.data(), &length, 4);
    if (!text.isEmpty()) {
        std::memcpy(bytes.data() + 4, text.constData(), size_t(text.size()) * 2);
    }
    return bytes;
}

// Calls a setter with the value at the front of Data and the indexes behind it.
template<class Value, class Pass = Value> void replayValue(TUndoItem& item, int indexCount)
{
    // The value comes first in Data, but the setter gets it last: a double with two indexes has
    // its value at 0 and the indexes at 8 and 12. Pass is the parameter type in the setter's
    // signature, which has to match exactly, so records name a const reference there.
    const auto value = readItemAt<Value>(item, 0);
    constexpr int at = int(sizeof(Value));
    switch (indexCount) {
    case 0:
        item.UndoMethod.call<void(Pass)>(value);
        break;
    case 1:
        item.UndoMethod.call<void(std::int32_t, Pass)>(readItemAt<std::int32_t>(item, at), value);
        break;
    default:
        item.UndoMethod.call<void(std::int32_t, std::int32_t, Pass)>(
            readItemAt<std::int32_t>(item, at), readItemAt<std::int32_t>(item, at + 4), value);
        break;
    }
}

void replayString(TUndoItem& item, int indexCount)
{
    const QString text = readText(item, indexCount * 4);
    switch (indexCount) {
    case 0:
        item.UndoMethod.call<void(const QString&)>(text);
        break;
    case 1:
        item.UndoMethod.call<void(std::int32_t, const QString&)>(readItemAt<std::int32_t>(item, 0), text);
        break;
    default:
        item.UndoMethod.call<void(std::int32_t, std::int32_t, const QString&)>(
            readItemAt<std::int32_t>(item, 0), readItemAt<std::int32_t>(item, 4), text);
        break;
    }
}

// Objects and interfaces are handed to the setter, which takes them: the item forgets them first.
template<class Handle> void replayHandle(TUndoItem& item, int indexCount, Handle handle)
{
    // Everything is read before the item is emptied. With Data empty, disposeItem finds nothing to
    // dispose of, so an object that went to its setter is not freed a second time, not even when
    // the setter raises.
    void* pointer = readItemAt<void*>(item, 0);
    const auto index1 = indexCount > 0 ? readItemAt<std::int32_t>(item, int(sizeof(void*))) : 0;
    const auto index2 = indexCount > 1 ? readItemAt<std::int32_t>(item, int(sizeof(void*)) + 4) : 0;
    item.DisposeMethod = nullptr;
    item.Data.clear();
    handle(pointer, index1, index2);
}

void replayObject(TUndoItem& item, int indexCount)
{
    replayHandle(item, indexCount, [&](void* object, std::int32_t index1, std::int32_t index2) {
        if (indexCount == 0) {
            item.UndoMethod.call<void(void*)>(object);
        } else if (indexCount == 1) {
            item.UndoMethod.call<void(std::int32_t, void*)>(index1, object);
        } else {
            item.UndoMethod.call<void(std::int32_t, std::int32_t, void*)>(index1, index2, object);
        }
    });
}

void replayInterface(TUndoItem& item, int indexCount)
{
    replayHandle(item, indexCount, [&](void* pointer, std::int32_t index1, std::int32_t index2) {
        // The item's reference passes to the setter.
        auto value = ComPtr<IUnknown>::attach(static_cast<IUnknown*>(pointer));
        if (indexCount == 0) {
            item.UndoMethod.call<void(ComPtr<IUnknown>)>(std::move(value));
        } else if (indexCount == 1) {
            item.UndoMethod.call<void(std::int32_t, ComPtr<IUnknown>)>(index1, std::move(value));
        } else {
            item.UndoMethod.call<void(std::int32_t, std::int32_t, ComPtr<IUnknown>)>(index1, index2, std::move(value));
        }
    });
}

// Calls back through the interface kept in the item. A missing interface, one that does not
// support the callback type and a failing result of the call each go to OleCheck as an error code,
// so that the replay loops can collect them like a setter's exception.
template<class Interface, class Call> void callInterface(const TUndoItem& item, Call call)
{
    if (!item.Intf) {
        OleCheck(E_POINTER);
    }
    ComPtr<Interface> callback = item.Intf.query<Interface>();
    if (!callback) {
        OleCheck(E_NOINTERFACE);
    }
    OleCheck(call(callback.get()));
}

// Packs a plain value and its indexes into one item, in the layout replayValue reads. The kind
// must be the base kind plus the number of indexes, as ExecuteUndoItem derives the count from it;
// no more than two indexes fit the stack buffer.
template<class Value>
TUndoItem* addValue(TUndoJournal* journal, std::uint8_t kind, const QString& caption, TUndoMethod setter,
    const Value& value, std::initializer_list<std::int32_t> indexes = {})
{
    if (!UndoIsRecording(journal)) {
        return nullptr;
    }
    // Values with their indexes are at most 56 bytes: built on the stack.
    unsigned char bytes[sizeof(Value) + 8];
    std::memcpy(bytes, &value, sizeof(Value));
    unsigned char* at = bytes + sizeof(Value);
    for (const std::int32_t index : indexes) {
        std::memcpy(at, &index, 4);
        at += 4;
    }
    return UndoAddItem(journal, bytes, int(sizeof(Value) + indexes.size() * 4), 0, {}, caption, QString(), {},
        std::move(setter), kind);
}

// The copy of an array that an array item keeps, with the setter that takes it back.
template<class Array, class Setter> struct TArrayBuffer
{
    Array Values;
    std::int32_t Index = 0;
    Setter Set;
};

using TDoubleDynArrayBuffer = TArrayBuffer<TDoubleDynArray, std::function<void(const TDoubleDynArray&)>>;
using TModelPointDynArrayBuffer = TArrayBuffer<TModelPointDynArray, std::function<void(const TModelPointDynArray&)>>;
using TModelPointDynArrayIndexedBuffer
    = TArrayBuffer<TModelPointDynArray, std::function<void(std::int32_t, const TModelPointDynArray&)>>;

// Records the pointer to a buffer as the item's value. In a replay the lambda takes the buffer
// over and frees it after the setter, even when that raises. An item disposed of without a replay
// frees it through its DisposeMethod instead.
template<class Buffer, class Apply>
TUndoItem* addArrayBuffer(TUndoJournal* journal, std::unique_ptr<Buffer> buffer, const QString& caption, Apply apply)
{
    if (!UndoIsRecording(journal)) {
        return nullptr;
    }
    Buffer* raw = buffer.get();
    // Until the item holds the buffer, the unique_ptr frees it when recording raises.
    TUndoItem* item = UndoAddObject<Buffer>(journal, raw, /*OwnsObject=*/false, caption, [apply](Buffer* held) {
        std::unique_ptr<Buffer> owner(held);
        apply(*owner);
    });
    if (item) {
        item->DisposeMethod = [](void* data, int) {
            Buffer* held = nullptr;
            std::memcpy(&held, data, sizeof(held));
            delete held;
        };
        buffer.release();
    }
    return item;
}

} // namespace

// ---------------------------------------------------------------------------
// TUndoMethod, TUndoData

void TUndoMethod::checkSignature(const std::type_info& signature) const
{
    if (!m_ops) {
        throw EUndoException(QStringLiteral("Метод UndoMethod для отката действий не задана"));
    }
    if (*m_ops->signature != signature) {
        throw EUndoException(QStringLiteral("Метод отката не подходит к виду записи"));
    }
}

// Replaces the contents by a copy of size bytes, kept in the object up to InlineCapacity and on
// the heap above it. A null source gives zeroed bytes; a size of 0 or less leaves the data empty.
// The old contents go first, so source must not point into them; m_size is set last, so a failed
// allocation leaves the data empty.
void TUndoData::assign(const void* source, int size)
{
    clear();
    if (size <= 0) {
        return;
    }
    std::byte* target = m_inline;
    if (size > InlineCapacity) {
        m_heap = new std::byte[size_t(size)];
        target = m_heap;
    }
    if (source) {
        std::memcpy(target, source, size_t(size));
    } else {
        std::memset(target, 0, size_t(size));
    }
    m_size = size;
}

void TUndoData::clear() noexcept
{
    delete[] m_heap;
    m_heap = nullptr;
    m_size = 0;
}

// ---------------------------------------------------------------------------
// Blocks

TUndoBlock::TUndoBlock(TUndoJournal* journal)
    : m_journal(journal)
{
}

TUndoBlock::~TUndoBlock()
{
    truncate(0);
}

// Disposes of the items from the newest down to index and shortens the list; an index at or behind
// the end changes nothing. UndoFinishBlock uses it to cut off a nested part and keep what the
// outer level recorded before.
void TUndoBlock::truncate(int index)
{
    for (int i = int(m_items.size()) - 1; i >= index; --i) {
        m_journal->disposeItem(m_items[size_t(i)]);
    }
    if (index < int(m_items.size())) {
        m_items.resize(size_t(index));
    }
}

TUndoBlockStr::TUndoBlockStr(TUndoJournal* journal, QString name)
    : TUndoBlock(journal)
    , m_name(std::move(name))
{
}

TUndoBlockRes::TUndoBlockRes(TUndoJournal* journal, QString caption)
    : TUndoBlock(journal)
    , m_caption(std::move(caption))
{
}

// ---------------------------------------------------------------------------
// TUndoJournal

TUndoJournal::TUndoJournal(int sizeLimit)
    : m_sizeLimit(sizeLimit)
{
}

TUndoJournal::~TUndoJournal()
{
    // The blocks dispose of their items in the heap, which goes after them.
    m_currentBlock.reset();
    m_redoBlocks.clear();
    m_undoBlocks.clear();
}

void TUndoJournal::UndoStartBlock(const QString& caption, const QString& name, std::function<void()> startBracket)
{
    ::UndoStartBlock(this, caption, name, std::move(startBracket));
}

void TUndoJournal::UndoFinishBlock(int mode, std::function<void()> finishBracket)
{
    ::UndoFinishBlock(this, mode, std::move(finishBracket));
}

// Prefers a slot given back by disposeItem to new heap memory; any free slot fits, since all have
// the size of one item. The live count raised here decides when releaseHeapWhenIdle may clear the
// heap.
TUndoItem* TUndoJournal::newItem()
{
    void* slot = nullptr;
    if (!m_freeItems.empty()) {
        slot = m_freeItems.back();
        m_freeItems.pop_back();
    } else {
        slot = m_itemHeap.Alloc(int(sizeof(TUndoItem)));
    }
    ++m_liveItems;
    return new (slot) TUndoItem;
}

// Ends an item's life: lets its value be disposed of, destroys it in place and keeps the slot for
// newItem. An empty Data means that there was no value or that a setter took it. The item's own
// DisposeMethod goes before the Dispose of a buffer callback.
void TUndoJournal::disposeItem(TUndoItem* item) noexcept
{
    try {
        if (!item->Data.isEmpty()) {
            if (item->DisposeMethod) {
                item->DisposeMethod(item->Data.data(), item->Data.size());
            } else if (item->Kind == ukIntfBuffer && item->Intf) {
                if (ComPtr<IUndoBufferCallback> callback = item->Intf.query<IUndoBufferCallback>()) {
                    callback->Dispose(item->Data.data(), item->Data.size(), item->Extra);
                }
            }
        }
    } catch (...) {
        // A value that cannot be disposed of is only lost memory; the block goes all the same.
    }
    item->~TUndoItem();
    m_freeItems.push_back(item);
    --m_liveItems;
}

// Returns the heap's memory once no item lives. The free list has to go with it, because its slots
// lie in that memory and newItem would otherwise hand them out again.
void TUndoJournal::releaseHeapWhenIdle()
{
    if (m_liveItems == 0) {
        m_freeItems.clear();
        m_freeItems.shrink_to_fit();
        m_itemHeap.Clear();
    }
}

// Estimates what a block costs against m_sizeLimit. With an empty name the name part is (0 + 11) /
// 4 * 4 = 8; an integer item with its 4 data bytes adds 9 + (4 + 7) / 4 = 11, a double 9 + (8 + 7)
// / 4 = 12.
int TUndoJournal::weigh(const TUndoBlock& block) const
{
    // The block object with its first items' pointers, and the list grown beyond them.
    qint64 weight = qint64(sizeof(TUndoBlockStr));
    if (block.m_items.capacity() > 4) {
        weight += qint64(block.m_items.capacity() * sizeof(TUndoItem*));
    }
    weight += (block.GetName().size() + 11) / 4 * 4;
    for (const TUndoItem* item : block.m_items) {
        weight += 9;
        if (!item->Data.isEmpty()) {
            weight += (item->Data.size() + 7) / 4;
        }
        const bool holdsPointer = item->Data.size() >= int(sizeof(void*));
        // For an object item Extra carries the weight its caller gave; the size check passes over
        // items too short to hold a pointer.
        if (item->Kind >= ukObject && item->Kind < ukObject + 3 && holdsPointer) {
            weight += item->Extra;
        } else if (item->Kind >= ukInterface && item->Kind < ukInterface + 3 && holdsPointer) {
            std::int32_t size = 64;
            auto* value = readItemAt<IUnknown*>(*item, 0);
            try {
                if (ComPtr<IUndoSizeInfo> info = queryInterface<IUndoSizeInfo>(value)) {
                    std::int32_t reported = 0;
                    if (SUCCEEDED(info->GetUndoSize(&reported))) {
                        size = reported;
                    }
                }
            } catch (...) {
                // An interface that cannot tell its size weighs nothing.
                size = 0;
            }
            weight += size;
        }
    }
    return int(std::min<qint64>(weight, std::numeric_limits<int>::max()));
}

// Files the finished current block by the replay mode and numbers the states around it. Say the
// content is at state 5 and 7 is the last number given out. Recording a block stores 5 as its
// state before and moves the content to 8. Undo then records the way back while the state is still
// 8, files that block for redo with 8, and replayNewest sets the state to 5; a redo leads to 8
// again.
void TUndoJournal::storeCurrentBlock()
{
    std::unique_ptr<TUndoBlock> block = std::move(m_currentBlock);
    // A replay records its block while the content still has the state it leaves.
    block->m_stateBefore = std::exchange(m_currentBlockChangedUnrecorded, false) ? ++m_lastState : m_state;
    // From here on a block may hold a number the content has had, so the next unrecorded change
    // must renumber the blocks.
    m_blockStatesUnseen = false;
    if (m_replayMode == rmRecording) {
        m_state = ++m_lastState;
    }
    if (m_replayMode == rmUndoing) {
        m_redoBlocks.push_back(std::move(block));
    } else {
        block->m_size = weigh(*block);
        m_totalSize += block->m_size;
        m_undoBlocks.push_back(std::move(block));
        // A new edit makes the redo blocks useless, since they lead on from a content that is
        // gone. A redo itself must keep the remaining ones and does not trim.
        if (m_replayMode == rmRecording) {
            m_redoBlocks.clear();
            trim();
        }
    }
    if (!m_replaying && m_blocksChanged) {
        m_blocksChanged();
    }
}

// Drops the oldest blocks until the total fits the limit. The newest block stays even when it
// alone exceeds the limit, so the last edit can be undone whatever its size.
void TUndoJournal::trim()
{
    while (m_undoBlocks.size() > 1 && m_totalSize > m_sizeLimit) {
        m_totalSize -= m_undoBlocks.front()->m_size;
        m_undoBlocks.pop_front();
    }
}

// Takes the newest block off one list, runs its items and lets the setters record the opposite
// block, which storeCurrentBlock files by mode. Returns false when the list is empty or an edit is
// still open. A failing item does not stop the others; the first failure is raised again after the
// new block is closed and the old one disposed of.
bool TUndoJournal::replayNewest(std::deque<std::unique_ptr<TUndoBlock>>& blocks, std::uint8_t mode)
{
    if (blocks.empty() || Depth() != 0) {
        return false;
    }
    m_replaying = true;
    // Told last, with the mode restored and the journal idle.
    const auto told = qScopeGuard([this] {
        m_replaying = false;
        if (m_blocksChanged) {
            m_blocksChanged();
        }
    });
    std::unique_ptr<TUndoBlock> block = std::move(blocks.back());
    blocks.pop_back();
    if (&blocks == &m_undoBlocks) {
        m_totalSize -= block->m_size;
    }
    const std::uint64_t target = block->m_stateBefore;
    const std::uint8_t savedMode = std::exchange(m_replayMode, mode);
    auto restoreMode = qScopeGuard([&] { m_replayMode = savedMode; });

    std::exception_ptr failure;
    ::UndoStartBlock(this, QString(), block->GetName());
    const TUndoItems& items = block->m_items;
    // Later changes go back first: for a value changed from 1 to 2 and then to 3 the items hold 1
    // and 2, and only the reverse order ends at 1.
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        try {
            ExecuteUndoItem(this, *it);
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }
    try {
        ::UndoFinishBlock(this, fmKeep);
    } catch (...) {
        if (!failure) {
            failure = std::current_exception();
        }
    }
    // The block's items have to be gone before the heap is checked, or they would count as live.
    block.reset();
    releaseHeapWhenIdle();
    if (failure) {
        // Part of the block may not have been put back: the content is none seen before.
        m_state = ++m_lastState;
        std::rethrow_exception(failure);
    }
    // The number from before the edit stands for the same content as then. As a known number is
    // reached again, the next unrecorded change has to renumber the blocks.
    m_state = target;
    m_blockStatesUnseen = false;
    return true;
}

bool TUndoJournal::Undo()
{
    return replayNewest(m_undoBlocks, rmUndoing);
}

bool TUndoJournal::Redo()
{
    return replayNewest(m_redoBlocks, rmRedoing);
}

// Gives the present content and the state before each block in both lists numbers not used so far.
// The blocks can still be replayed, but they no longer lead to a number seen earlier, because the
// outside change stays in the content.
void TUndoJournal::ChangedOutside()
{
    m_state = ++m_lastState;
    for (auto* blocks : {&m_undoBlocks, &m_redoBlocks}) {
        for (const std::unique_ptr<TUndoBlock>& block : *blocks) {
            block->m_stateBefore = ++m_lastState;
        }
    }
    m_blockStatesUnseen = true;
}

// Notes a change that no item holds. Inside an open block it also sets a flag, by which
// storeCurrentBlock gives the block a fresh state before it: undoing the block would not bring
// back the earlier content. Setters run by a roll-back may come here too, but they restore old
// values and do not count.
void TUndoJournal::changedUnrecorded()
{
    if (m_rollBackLocks != 0) {
        return;
    }
    if (Depth() != 0) {
        m_currentBlockChangedUnrecorded = true;
    }
    // Renumbering the blocks once is enough until one of them is reached again: a locked edit of many
    // changes costs a number each, not a pass over the journal each.
    if (m_blockStatesUnseen) {
        m_state = ++m_lastState;
    } else {
        ChangedOutside();
    }
}

// Empties both lists but leaves the content's state number alone, since forgetting the way back
// changes no content. Items of a block still being recorded stay, and the heap with them.
void TUndoJournal::Clear()
{
    m_undoBlocks.clear();
    m_redoBlocks.clear();
    m_totalSize = 0;
    releaseHeapWhenIdle();
    if (m_blocksChanged) {
        m_blocksChanged();
    }
}

// ---------------------------------------------------------------------------
// Blocks

void UndoStartBlock(TUndoJournal* Journal, const QString& Caption, const QString& Name,
    std::function<void()> StartMethod, ComPtr<IUnknown> StartIntf, std::int32_t StartExtra)
{
    if (!Journal) {
        return;
    }
    if (Journal->Depth() == 0) {
        // A block left current by an interrupted sequence goes first.
        Journal->m_currentBlock.reset();
        Journal->m_currentBlockChangedUnrecorded = false;
        if (!Caption.isEmpty()) {
            Journal->m_currentBlock = std::make_unique<TUndoBlockRes>(Journal, Caption);
        } else {
            Journal->m_currentBlock = std::make_unique<TUndoBlockStr>(Journal, Name);
        }
    }
    // Remembers where this level's items begin, for UndoFinishBlock. An outer start pushes 0; a
    // nested one after three items pushes 3 and adds to the same block. This has to come before
    // the brackets, which would otherwise meet depth 0 in UndoAddItem and open a block of their
    // own.
    Journal->m_startCounts.push_back(int(Journal->m_currentBlock->m_items.size()));
    // Brackets are no change of the content: a locked journal takes no new State for them.
    if (!Journal->recording()) {
        return;
    }
    // Recorded at the front of its level, the start bracket runs last in a replay, and the finish
    // bracket runs first.
    if (StartMethod) {
        UndoAddItem(
            Journal, nullptr, 0, 0, {}, QString(), QString(), {}, TUndoMethod(std::move(StartMethod)), ukBracket);
    }
    if (StartIntf) {
        UndoAddItem(
            Journal, nullptr, 0, StartExtra, std::move(StartIntf), QString(), QString(), {}, {}, ukStartBracketIntf);
    }
}

void UndoStart(TUndoJournal* Journal, const QString& Name)
{
    UndoStartBlock(Journal, QString(), Name);
}

// Closes one level and treats its items by Mode: fmKeep leaves them in the block, fmRollBack
// replays and removes them, fmDrop removes them without a replay. Only the outermost level stores
// or discards the block as a whole. Finishing without a start raises before anything is touched.
void UndoFinishBlock(TUndoJournal* Journal, int Mode, std::function<void()> FinishMethod, ComPtr<IUnknown> FinishIntf,
    std::int32_t FinishExtra)
{
    if (!Journal) {
        return;
    }
    if (Journal->Depth() == 0) {
        throw EUndoException(
            QStringLiteral("Вызов метода Finish без предварительного\rпарного вызова метода Start недопустим"));
    }
    TUndoBlock& block = *Journal->m_currentBlock;
    const int start = Journal->m_startCounts.back();

    if (Mode == TUndoJournal::fmKeep || Mode == TUndoJournal::fmRollBack) {
        // Brackets do not count as changes. A level with nothing but brackets is dropped below,
        // and a roll-back of it replays nothing either.
        const bool changed = std::any_of(block.m_items.begin() + start, block.m_items.end(),
            [](const TUndoItem* item) { return item->Kind == ukMethod || item->Kind > ukStartBracketIntf; });
        if (changed) {
            // Brackets are no change of the content: a locked journal takes no new State for them.
            if (FinishMethod && Journal->recording()) {
                UndoAddItem(Journal, nullptr, 0, 0, {}, QString(), QString(), {}, TUndoMethod(std::move(FinishMethod)),
                    ukBracket);
            }
            if (FinishIntf && Journal->recording()) {
                UndoAddItem(Journal, nullptr, 0, FinishExtra, std::move(FinishIntf), QString(), QString(), {}, {},
                    ukFinishBracketIntf);
            }
        } else if (start == 0 || Journal->Depth() > 1) {
            Mode = TUndoJournal::fmDrop;
        }
    }

    // A roll-back replays every item, so that one failing setter leaves no
    // other value unrestored; its first failure is raised once the journal is
    // closed as after any finish.
    std::exception_ptr failure;
    if (Mode == TUndoJournal::fmRollBack) {
        // Locked, so that the setters record nothing while old values go back; the second counter
        // keeps changedUnrecorded from taking them for new changes. Exceptions are caught inside
        // the loop, so both counters come down again.
        UndoLock(Journal);
        ++Journal->m_rollBackLocks;
        for (int i = int(block.m_items.size()) - 1; i >= start; --i) {
            try {
                ExecuteUndoItem(Journal, block.m_items[size_t(i)]);
            } catch (...) {
                if (!failure) {
                    failure = std::current_exception();
                }
            }
        }
        --Journal->m_rollBackLocks;
        UndoUnlock(Journal);
    }
    if (Mode == TUndoJournal::fmRollBack || Mode == TUndoJournal::fmDrop) {
        block.truncate(start);
    }

    Journal->m_startCounts.pop_back();
    if (Journal->Depth() == 0) {
        if (Mode == TUndoJournal::fmRollBack || Mode == TUndoJournal::fmDrop || Journal->m_lockCount > 0) {
            if (Mode == TUndoJournal::fmKeep) {
                // Locked before its end, the edit keeps its changes, and no block holds them.
                Journal->changedUnrecorded();
            }
            Journal->m_currentBlock.reset();
            Journal->releaseHeapWhenIdle();
        } else {
            Journal->storeCurrentBlock();
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void UndoFinish(TUndoJournal* Journal)
{
    UndoFinishBlock(Journal, TUndoJournal::fmKeep);
}

void UndoLock(TUndoJournal* Journal)
{
    if (Journal) {
        ++Journal->m_lockCount;
    }
}

void UndoUnlock(TUndoJournal* Journal)
{
    if (!Journal) {
        return;
    }
    if (Journal->m_lockCount == 0) {
        throw EUndoException(QStringLiteral("Невозможно вызвать метод Unlock без предшествующего вызова Lock"));
    }
    --Journal->m_lockCount;
}

// Tells whether a change can be recorded, with a side effect: outside a roll-back, an active but
// locked journal takes the question as notice of a change it will not hold and gives the content a
// new state. Code that only wants the answer uses recording(), as the bracket code does. A null or
// inactive journal just gives false.
bool UndoIsRecording(TUndoJournal* Journal)
{
    if (!Journal || !Journal->m_active) {
        return false;
    }
    if (Journal->m_lockCount == 0) {
        return true;
    }
    Journal->changedUnrecorded();
    return false;
}

// ---------------------------------------------------------------------------
// Items

TUndoItem* UndoAddItem(TUndoJournal* Journal, const void* Data, int Size, std::int32_t Extra, ComPtr<IUnknown> Intf,
    const QString& Caption, const QString& Name, TUndoDisposeMethod DisposeMethod, TUndoMethod UndoMethod,
    std::uint8_t Kind)
{
    // Adds one item to the current block and returns it, or null when nothing is recorded. Size
    // and setter are checked before a block is opened, so a call rejected for them leaves the
    // journal as it was.
    if (!UndoIsRecording(Journal)) {
        return nullptr;
    }
    if (Size < 0) {
        throw EUndoException(QStringLiteral("Размер Size буфера с данными не должен быть отрицательным"));
    }
    if (!Intf && !UndoMethod) {
        throw EUndoException(QStringLiteral("Метод UndoMethod для отката действий не задана"));
    }
    // A change outside an edit becomes a block of its own.
    const bool ownBlock = Journal->Depth() == 0;
    if (ownBlock) {
        UndoStartBlock(Journal, Caption, Name);
    }
    // Closes the own block on the way out. The recorded item outlives this, since trim spares the
    // newest block; after an exception the block is empty and UndoFinishBlock drops it.
    auto finishOwnBlock = qScopeGuard([&] {
        if (ownBlock) {
            UndoFinish(Journal);
        }
    });

    TUndoBlock& block = *Journal->m_currentBlock;
    // Reserved first, so that once the item holds what it must dispose of nothing can fail; by doubling, as
    // the array's own reserve takes the size asked for and a block of many items would move them all each time.
    if (block.m_items.size() == block.m_items.capacity()) {
        block.m_items.reserve(2 * block.m_items.capacity());
    }
    // A temporary file's item keeps, after its name, which file the name held
    // as it was recorded: only that file is deleted after the setter.
    QByteArray withIdentity;
    if (Kind == ukTempFile) {
        withIdentity = tempFileData(Data, Size);
        Data = withIdentity.constData();
        Size = int(withIdentity.size());
    }
    TUndoItem* item = Journal->newItem();
    try {
        item->Data.assign(Data, Size);
    } catch (...) {
        item->~TUndoItem();
        Journal->m_freeItems.push_back(item);
        --Journal->m_liveItems;
        throw;
    }
    item->Kind = Kind;
    item->Extra = Extra;
    item->Intf = std::move(Intf);
    item->DisposeMethod = std::move(DisposeMethod);
    item->UndoMethod = std::move(UndoMethod);
    block.m_items.push_back(item);
    return item;
}

// Puts one recorded value back by the item's kind, for undo, redo and roll-back. It does not
// remove the item, which its block disposes of later, so kinds whose value passes to the setter
// must make the item forget it first. Damaged data and failing callbacks raise, and the callers go
// on with the next item.
void ExecuteUndoItem(TUndoJournal* Journal, TUndoItem* Item)
{
    if (!Item) {
        return;
    }
    TUndoItem& item = *Item;
    const int kind = item.Kind;
    switch (kind) {
    case ukMethod:
    case ukBracket:
        item.UndoMethod.call<void()>();
        return;
    case ukFinishBracketIntf:
        callInterface<IUndoFinishBracket>(
            item, [&](IUndoFinishBracket* callback) { return callback->Invoke(item.Extra); });
        return;
    case ukStartBracketIntf:
        callInterface<IUndoStartBracket>(
            item, [&](IUndoStartBracket* callback) { return callback->Invoke(item.Extra); });
        return;
    case ukBuffer:
        // The setter now answers for whatever the bytes refer to, so the disposer must not run on
        // them later; the bytes themselves stay with the item.
        item.DisposeMethod = nullptr;
        item.UndoMethod.call<void(const void*, int)>(static_cast<const void*>(item.Data.data()), item.Data.size());
        return;
    case ukStreamContent: {
        item.DisposeMethod = nullptr;
        QBuffer stream;
        // Works on a copy of the bytes, and the stream ends with this case, so the setter has to
        // read it at once.
        stream.setData(reinterpret_cast<const char*>(item.Data.data()), item.Data.size());
        stream.open(QIODevice::ReadWrite);
        item.UndoMethod.call<void(QIODevice*)>(static_cast<QIODevice*>(&stream));
        return;
    }
    case ukStream:
        replayHandle(item, 0, [&](void* pointer, std::int32_t, std::int32_t) {
            // The item has given the stream up; it is deleted after the setter, which must not
            // keep it. Its position may be anywhere, so it is rewound first, and a null stream
            // reaches the setter as null.
            std::unique_ptr<QIODevice> stream(static_cast<QIODevice*>(pointer));
            if (stream) {
                stream->seek(0);
            }
            item.UndoMethod.call<void(QIODevice*)>(stream.get());
        });
        return;
    case ukTempFile: {
        TTempFileIdentity identity;
        const int nameBytes = item.Data.size() - int(sizeof identity);
        if (nameBytes < 0) {
            raiseCorruptItem();
        }
        std::memcpy(&identity, item.Data.data() + nameBytes, sizeof identity);
        QString fileName(nameBytes / 2, Qt::Uninitialized);
        if (!fileName.isEmpty()) {
            std::memcpy(fileName.data(), item.Data.data(), size_t(fileName.size()) * 2);
        }
        // Runs after the setter is done with the file, also when the setter raises.
        auto removeFile = qScopeGuard([&] { removeTempFile(fileName, identity); });
        item.UndoMethod.call<void(const QString&)>(fileName);
        return;
    }
    case ukObject:
    case ukObject + 1:
    case ukObject + 2:
        replayObject(item, kind - ukObject);
        return;
    case ukInterface:
    case ukInterface + 1:
    case ukInterface + 2:
        replayInterface(item, kind - ukInterface);
        return;
    case ukIntfCallback:
        callInterface<IUndoCallback>(item, [&](IUndoCallback* callback) { return callback->Invoke(item.Extra); });
        return;
    case ukIntfBuffer:
        callInterface<IUndoBufferCallback>(item, [&](IUndoBufferCallback* callback) {
            return callback->Undo(item.Data.data(), item.Data.size(), item.Extra);
        });
        // Reached only when Undo succeeded: without the interface disposeItem does not call
        // Dispose for the buffer. After a failure the interface stays, and Dispose is still
        // called.
        item.Intf = nullptr;
        return;
    case ukIntfInteger: {
        const auto value = readItemAt<std::int32_t>(item, 0);
        callInterface<IUndoIntegerCallback>(
            item, [&](IUndoIntegerCallback* callback) { return callback->Invoke(value, item.Extra); });
        return;
    }
    case ukIntfInterface: {
        // Declared outside the lambda, so that the reference taken from the item lives until the
        // callback has returned.
        ComPtr<IUnknown> value;
        replayHandle(item, 0, [&](void* pointer, std::int32_t, std::int32_t) {
            value = ComPtr<IUnknown>::attach(static_cast<IUnknown*>(pointer));
        });
        callInterface<IUndoInterfaceCallback>(
            item, [&](IUndoInterfaceCallback* callback) { return callback->Invoke(value.get(), item.Extra); });
        return;
    }
    case ukIntfBoolean: {
        // COM's boolean has -1 for true.
        const std::int16_t value = readItemAt<bool>(item, 0) ? -1 : 0;
        callInterface<IUndoBooleanCallback>(
            item, [&](IUndoBooleanCallback* callback) { return callback->Invoke(value, item.Extra); });
        return;
    }
    case ukIntfValue: {
        const auto value = readItemAt<std::uint32_t>(item, 0);
        callInterface<IUndoValueCallback>(
            item, [&](IUndoValueCallback* callback) { return callback->Invoke(value, item.Extra); });
        return;
    }
    case ukIntfDouble: {
        const auto value = readItemAt<double>(item, 0);
        callInterface<IUndoDoubleCallback>(
            item, [&](IUndoDoubleCallback* callback) { return callback->Invoke(value, item.Extra); });
        return;
    }
    case ukIntfString: {
        const QString value = readText(item, 0);
        callInterface<IUndoStringCallback>(
            item, [&](IUndoStringCallback* callback) { return callback->Invoke(value, item.Extra); });
        return;
    }
    default:
        break;
    }
    if (kind > ukIntfString || (kind >= ukReserved && kind < ukReserved + 3)) {
        return;
    }
    // The value kinds come in threes: plain, with one index, with two.
    const int base = kind - (kind - ukRecord16) % 3;
    // For ukInteger + 2 the remainder above is 2, which gives the base ukInteger and two indexes.
    // This needs the value kinds to start at multiples of 3 after ukRecord16.
    const int indexCount = kind - base;
    switch (base) {
    case ukRecord16:
    case ukRecord16b:
        replayValue<TUndoRecord16, const TUndoRecord16&>(item, indexCount);
        break;
    case ukBoolean:
        replayValue<bool>(item, indexCount);
        break;
    case ukByte:
    case ukByte2:
    case ukByte3:
        replayValue<std::uint8_t>(item, indexCount);
        break;
    case ukInteger:
        replayValue<std::int32_t>(item, indexCount);
        break;
    case ukOrdinal:
    case ukColor:
        replayValue<std::uint32_t>(item, indexCount);
        break;
    case ukSingle:
        replayValue<float>(item, indexCount);
        break;
    case ukDouble:
        replayValue<double>(item, indexCount);
        break;
    case ukString:
        replayString(item, indexCount);
        break;
    case ukRecord8:
        replayValue<TUndoRecord8, const TUndoRecord8&>(item, indexCount);
        break;
    case ukModelPoint:
        replayValue<TModelPoint, const TModelPoint&>(item, indexCount);
        break;
    case ukRecord24:
    case ukRecord24b:
        replayValue<TUndoRecord24, const TUndoRecord24&>(item, indexCount);
        break;
    case ukRecord32:
        replayValue<TUndoRecord32, const TUndoRecord32&>(item, indexCount);
        break;
    case ukRecord48:
        replayValue<TUndoRecord48, const TUndoRecord48&>(item, indexCount);
        break;
    default:
        break;
    }
}

// The recorders of plain values differ in kind, indexes and setter type only. Value is what Setter
// gets in a replay, hence the value from before the change.
TUndoItem* UndoAddBoolean(TUndoJournal* Journal, bool Value, const QString& Caption, std::function<void(bool)> Setter)
{
    return addValue(Journal, ukBoolean, Caption, std::move(Setter), Value);
}

TUndoItem* UndoAddByte(
    TUndoJournal* Journal, std::uint8_t Value, const QString& Caption, std::function<void(std::uint8_t)> Setter)
{
    return addValue(Journal, ukByte, Caption, std::move(Setter), Value);
}

TUndoItem* UndoAddInteger(
    TUndoJournal* Journal, std::int32_t Value, const QString& Caption, std::function<void(std::int32_t)> Setter)
{
    return addValue(Journal, ukInteger, Caption, std::move(Setter), Value);
}

// For Index 4 and Value 7 the item holds 7, then 4, and a replay calls Setter(4, 7).
TUndoItem* UndoAddIndexedInteger(TUndoJournal* Journal, std::int32_t Index, std::int32_t Value, const QString& Caption,
    std::function<void(std::int32_t, std::int32_t)> Setter)
{
    return addValue(Journal, ukInteger + 1, Caption, std::move(Setter), Value, {Index});
}

TUndoItem* UndoAddIndexedInteger2(TUndoJournal* Journal, std::int32_t Index1, std::int32_t Index2, std::int32_t Value,
    const QString& Caption, std::function<void(std::int32_t, std::int32_t, std::int32_t)> Setter)
{
    return addValue(Journal, ukInteger + 2, Caption, std::move(Setter), Value, {Index1, Index2});
}

TUndoItem* UndoAddColor(TUndoJournal* Journal, TColor Value, const QString& Caption, std::function<void(TColor)> Setter)
{
    return addValue(Journal, ukColor, Caption, std::move(Setter), Value);
}

TUndoItem* UndoAddDouble(
    TUndoJournal* Journal, double Value, const QString& Caption, std::function<void(double)> Setter)
{
    return addValue(Journal, ukDouble, Caption, std::move(Setter), Value);
}

TUndoItem* UndoAddIndexedDouble(TUndoJournal* Journal, std::int32_t Index, double Value, const QString& Caption,
    std::function<void(std::int32_t, double)> Setter)
{
    return addValue(Journal, ukDouble + 1, Caption, std::move(Setter), Value, {Index});
}

TUndoItem* UndoAddIndexedDouble2(TUndoJournal* Journal, std::int32_t Index1, std::int32_t Index2, double Value,
    const QString& Caption, std::function<void(std::int32_t, std::int32_t, double)> Setter)
{
    return addValue(Journal, ukDouble + 2, Caption, std::move(Setter), Value, {Index1, Index2});
}

TUndoItem* UndoAddString(
    TUndoJournal* Journal, const QString& Value, const QString& Caption, std::function<void(const QString&)> Setter)
{
    if (!UndoIsRecording(Journal)) {
        return nullptr;
    }
    const QByteArray bytes = textBytes(Value);
    return UndoAddItem(
        Journal, bytes.constData(), int(bytes.size()), 0, {}, Caption, QString(), {}, std::move(Setter), ukString);
}

TUndoItem* UndoAddModelPoint(TUndoJournal* Journal, const TModelPoint& Value, const QString& Caption,
    std::function<void(const TModelPoint&)> Setter)
{
    return addValue(Journal, ukModelPoint, Caption, std::move(Setter), Value);
}

TUndoItem* UndoAddIndexedModelPoint(TUndoJournal* Journal, std::int32_t Index, const TModelPoint& Value,
    const QString& Caption, std::function<void(std::int32_t, const TModelPoint&)> Setter)
{
    return addValue(Journal, ukModelPoint + 1, Caption, std::move(Setter), Value, {Index});
}

TUndoItem* UndoAddIndexedModelPoint2(TUndoJournal* Journal, std::int32_t Index1, std::int32_t Index2,
    const TModelPoint& Value, const QString& Caption,
    std::function<void(std::int32_t, std::int32_t, const TModelPoint&)> Setter)
{
    return addValue(Journal, ukModelPoint + 2, Caption, std::move(Setter), Value, {Index1, Index2});
}

namespace {

// Records a pointer with an optional index. An owned object belongs to the item until a replay
// passes it to the setter; disposing of an item that was not replayed calls deleter. An object
// that is not owned is left alone, and the caller has to keep it alive as long as the item may be
// replayed.
TUndoItem* addObjectItem(TUndoJournal* journal, std::uint8_t kind, void* object, std::int32_t index, int weight,
    bool ownsObject, void (*deleter)(void*), const QString& caption, TUndoMethod setter)
{
    if (!UndoIsRecording(journal)) {
        // The caller has given the object away, so with no item to hold it, it is deleted at once.
        if (ownsObject && object && deleter) {
            deleter(object);
        }
        return nullptr;
    }
    TUndoDisposeMethod dispose;
    if (ownsObject && deleter) {
        dispose = TUndoDisposeMethod(
            [](void* context, void* data, int) {
                void* held = nullptr;
                std::memcpy(&held, data, sizeof(held));
                if (held) {
                    reinterpret_cast<void (*)(void*)>(context)(held);
                }
            },
            reinterpret_cast<void*>(deleter));
    }
    unsigned char bytes[sizeof(void*) + 4];
    std::memcpy(bytes, &object, sizeof(void*));
    std::memcpy(bytes + sizeof(void*), &index, 4);
    // The index bytes are filled in either way but count only for the indexed kind: 8 or 12 bytes
    // with 8-byte pointers.
    const int size = int(sizeof(void*)) + (kind == ukObject ? 0 : 4);
    return UndoAddItem(
        journal, bytes, size, weight, {}, caption, QString(), std::move(dispose), std::move(setter), kind);
}

} // namespace

// Weight goes into the item's Extra, where weigh adds it to the size of the block.
TUndoItem* UndoAddObjectItem(TUndoJournal* Journal, void* Object, int Weight, bool OwnsObject, void (*Deleter)(void*),
    const QString& Caption, std::function<void(void*)> Setter)
{
    return addObjectItem(Journal, ukObject, Object, 0, Weight, OwnsObject, Deleter, Caption, std::move(Setter));
}

TUndoItem* UndoAddIndexedObjectItem(TUndoJournal* Journal, std::int32_t Index, void* Object, int Weight,
    bool OwnsObject, void (*Deleter)(void*), const QString& Caption, std::function<void(std::int32_t, void*)> Setter)
{
    return addObjectItem(Journal, ukObject + 1, Object, Index, Weight, OwnsObject, Deleter, Caption, std::move(Setter));
}

TUndoItem* UndoAddDoubleArray(TUndoJournal* Journal, const TDoubleDynArray& Values, const QString& Caption,
    std::function<void(const TDoubleDynArray&)> Setter)
{
    // Asked first, so that no array is copied into a buffer for a journal that does not record.
    if (!UndoIsRecording(Journal)) {
        return nullptr;
    }
    auto buffer = std::make_unique<TDoubleDynArrayBuffer>(TDoubleDynArrayBuffer {Values, 0, std::move(Setter)});
    return addArrayBuffer(
        Journal, std::move(buffer), Caption, [](TDoubleDynArrayBuffer& held) { held.Set(held.Values); });
}

TUndoItem* UndoAddModelPointArray(TUndoJournal* Journal, const TModelPointDynArray& Points, const QString& Caption,
    std::function<void(const TModelPointDynArray&)> Setter)
{
    if (!UndoIsRecording(Journal)) {
        return nullptr;
    }
    auto buffer = std::make_unique<TModelPointDynArrayBuffer>(TModelPointDynArrayBuffer {Points, 0, std::move(Setter)});
    return addArrayBuffer(
        Journal, std::move(buffer), Caption, [](TModelPointDynArrayBuffer& held) { held.Set(held.Values); });
}

TUndoItem* UndoAddIndexedModelPointArray(TUndoJournal* Journal, std::int32_t Index, const TModelPointDynArray& Points,
    const QString& Caption, std::function<void(std::int32_t, const TModelPointDynArray&)> Setter)
{
    if (!UndoIsRecording(Journal)) {
        return nullptr;
    }
    // The index travels inside the buffer with the points, and the lambda below hands both to the
    // setter.
    auto buffer = std::make_unique<TModelPointDynArrayIndexedBuffer>(
        TModelPointDynArrayIndexedBuffer {Points, Index, std::move(Setter)});
    return addArrayBuffer(Journal, std::move(buffer), Caption,
        [](TModelPointDynArrayIndexedBuffer& held) { held.Set(held.Index, held.Values); });
}
