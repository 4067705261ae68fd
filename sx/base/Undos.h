#pragma once

// The undo journal: for every user operation on a document, how to put each
// changed value back.
//
// An operation is a named undo block; its items are old values together with
// the setter that restores them. Updatable objects (Unknowns.h) open a block
// at their outermost BeginUpdate and close it at their outermost EndUpdate;
// setters record old values through the typed adders below. A closed block is
// stored in the undo list, rolled back at once, or dropped. The journal weighs
// what it keeps and drops the oldest blocks when its size limit is exceeded.
//
// Every free function accepts a null journal and then does nothing, returns
// null or false.
//
// An item's Data holds the value followed directly by its index or indexes
// (32 bits each), and the setter is called as Setter(Value), Setter(Index,
// Value) or Setter(Index1, Index2, Value): records, model points and texts by
// const reference, numbers and ordinals by value. String items hold the index or
// indexes first, then a 32-bit length in UTF-16 units and the UTF-16 text:
//
//     kind 38   | length | text ... |
//     kind 39   | index | length | text ... |
//     kind 40   | index1 | index2 | length | text ... |
//
// Kinds 1 to 3 are brackets: they stand where a start or a finish took place
// and carry what a replay must call there; every other kind is a real item.

#include "platform/com/ComBase.h"
#include "sx/base/GeomDefs.h"
#include "sx/base/Heaps.h"
#include "sx/base/Unknowns.h"

#include <QString>
#include <QVarLengthArray>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

class QIODevice;

// ---------------------------------------------------------------------------
// Item kinds

enum TUndoItemKind : std::uint8_t {
    ukMethod = 0,
    ukBracket = 1,
    ukFinishBracketIntf = 2,
    ukStartBracketIntf = 3,
    ukBuffer = 4,
    ukStreamContent = 5,
    ukStream = 6,
    ukTempFile = 7,
    ukObject = 8, // 8-10: with 0, 1, 2 indexes
    ukInterface = 11, // 11-13
    ukRecord16 = 14, // 14-16
    ukBoolean = 17, // 17-19
    ukByte = 20, // 20-22
    ukInteger = 23, // 23-25
    ukOrdinal = 26, // 26-28
    ukColor = 29, // 29-31
    ukSingle = 32, // 32-34
    ukDouble = 35, // 35-37
    ukString = 38, // 38-40
    ukReserved = 41, // 41-43
    ukByte2 = 44, // 44-46
    ukByte3 = 47, // 47-49
    ukRecord8 = 50, // 50-52
    ukModelPoint = 53, // 53-55
    ukRecord24 = 56, // 56-58
    ukRecord16b = 59, // 59-61
    ukRecord32 = 62, // 62-64
    ukRecord24b = 65, // 65-67
    ukRecord48 = 68, // 68-70
    ukIntfCallback = 71,
    ukIntfBuffer = 72,
    ukIntfInteger = 73,
    ukIntfInterface = 74,
    ukIntfBoolean = 75,
    ukIntfValue = 76,
    ukIntfDouble = 77,
    ukIntfString = 78,
};

// Records of fixed size that items hold by reference.
template<int N> struct TUndoRecord
{
    std::array<std::uint8_t, N> Bytes {};
    bool operator==(const TUndoRecord&) const = default;
};
using TUndoRecord8 = TUndoRecord<8>;
using TUndoRecord16 = TUndoRecord<16>;
using TUndoRecord24 = TUndoRecord<24>;
using TUndoRecord32 = TUndoRecord<32>;
using TUndoRecord48 = TUndoRecord<48>;

using TColor = std::uint32_t;

// ---------------------------------------------------------------------------
// Callback interfaces of the interface kinds. Each method returns a status; a
// failing status raises.

// Kind 2, the finish bracket: Invoke(Extra).
struct IUndoFinishBracket : IUnknown
{
    TV_INTERFACE_IID("{60140005-170B-11D7-A13A-0050BF5A903A}")
    virtual HRESULT Invoke(std::int32_t extra) = 0;
};

// Kind 3, the start bracket: Invoke(Extra).
struct IUndoStartBracket : IUnknown
{
    TV_INTERFACE_IID("{60140006-170B-11D7-A13A-0050BF5A903A}")
    virtual HRESULT Invoke(std::int32_t extra) = 0;
};

// What an object or interface held by an item weighs.
struct IUndoSizeInfo : IUnknown
{
    TV_INTERFACE_IID("{60140004-170B-11D7-A13A-0050BF5A903A}")
    virtual HRESULT GetUndoSize(std::int32_t* size) = 0;
};

// Kind 71.
struct IUndoCallback : IUnknown
{
    TV_INTERFACE_IID("{60140007-170B-11D7-A13A-0050BF5A903A}")
    virtual HRESULT Invoke(std::int32_t extra) = 0;
};

// Kind 72: Undo when the item is replayed, Dispose when it is dropped unreplayed.
struct IUndoBufferCallback : IUnknown
{
    TV_INTERFACE_IID("{60140008-170B-11D7-A13A-0050BF5A903A}")
    virtual HRESULT Undo(const void* data, std::int32_t length, std::int32_t extra) = 0;
    virtual HRESULT Dispose(const void* data, std::int32_t length, std::int32_t extra) = 0;
};

// Kind 73.
struct IUndoIntegerCallback : IUnknown
{
    TV_INTERFACE_IID("{60140009-170B-11D7-A13A-0050BF5A903A}")
    virtual HRESULT Invoke(std::int32_t value, std::int32_t extra) = 0;
};

// Kind 75: -1 for true, 0 for false.
struct IUndoBooleanCallback : IUnknown
{
    TV_INTERFACE_IID("{6014000A-170B-11D7-A13A-0050BF5A903A}")
    virtual HRESULT Invoke(std::int16_t value, std::int32_t extra) = 0;
};

// Kind 76.
struct IUndoValueCallback : IUnknown
{
    TV_INTERFACE_IID("{6014000B-170B-11D7-A13A-0050BF5A903A}")
    virtual HRESULT Invoke(std::uint32_t value, std::int32_t extra) = 0;
};

// Kind 78.
struct IUndoStringCallback : IUnknown
{
    TV_INTERFACE_IID("{6014000C-170B-11D7-A13A-0050BF5A903A}")
    virtual HRESULT Invoke(const QString& value, std::int32_t extra) = 0;
};

// Kind 77.
struct IUndoDoubleCallback : IUnknown
{
    TV_INTERFACE_IID("{6014000D-170B-11D7-A13A-0050BF5A903A}")
    virtual HRESULT Invoke(double value, std::int32_t extra) = 0;
};

// Kind 74.
struct IUndoInterfaceCallback : IUnknown
{
    TV_INTERFACE_IID("{6014000E-170B-11D7-A13A-0050BF5A903A}")
    virtual HRESULT Invoke(IUnknown* value, std::int32_t extra) = 0;
};

// ---------------------------------------------------------------------------
// Items

// A setter of any signature. It holds a std::function of that signature in
// place, so an item needs no allocation of its own for it; a call with another
// signature than the stored one raises EUndoException.
class TUndoMethod
{
public:
    TUndoMethod() noexcept = default;
    template<class... Args> TUndoMethod(std::function<void(Args...)> method)
    {
        if (method) {
            new (m_storage) std::function<void(Args...)>(std::move(method));
            m_ops = &s_ops<void(Args...)>;
        }
    }
    TUndoMethod(TUndoMethod&& other) noexcept { moveFrom(other); }
    TUndoMethod& operator=(TUndoMethod&& other) noexcept
    {
        if (this != &other) {
            reset();
            moveFrom(other);
        }
        return *this;
    }
    ~TUndoMethod() { reset(); }

    explicit operator bool() const { return m_ops != nullptr; }
    void reset() noexcept
    {
        if (m_ops) {
            m_ops->destroy(m_storage);
            m_ops = nullptr;
        }
    }

    // Calls the setter; EUndoException when none is set or its signature is not Signature.
    template<class Signature, class... Args> void call(Args&&... args) const
    {
        checkSignature(typeid(Signature));
        (*std::launder(reinterpret_cast<const std::function<Signature>*>(m_storage)))(std::forward<Args>(args)...);
    }

private:
    struct Ops
    {
        const std::type_info* signature;
        void (*move)(void* from, void* to) noexcept;
        void (*destroy)(void* storage) noexcept;
    };
    template<class Signature>
    static constexpr Ops s_ops {&typeid(Signature),
        [](void* from, void* to) noexcept {
            auto* source = std::launder(reinterpret_cast<std::function<Signature>*>(from));
            new (to) std::function<Signature>(std::move(*source));
            source->~function();
        },
        [](void* storage) noexcept {
            std::launder(reinterpret_cast<std::function<Signature>*>(storage))->~function();
        }};

    void moveFrom(TUndoMethod& other) noexcept
    {
        if (other.m_ops) {
            other.m_ops->move(other.m_storage, m_storage);
            m_ops = std::exchange(other.m_ops, nullptr);
        }
    }
    void checkSignature(const std::type_info& signature) const;

    alignas(std::function<void()>) unsigned char m_storage[sizeof(std::function<void()>)];
    const Ops* m_ops = nullptr;
};

// The old value(s) of an item. Small values live in the item itself, so that
// recording a number or a point takes no allocation.
class TUndoData
{
public:
    static constexpr int InlineCapacity = 24;

    TUndoData() = default;
    TUndoData(const TUndoData&) = delete;
    TUndoData& operator=(const TUndoData&) = delete;
    ~TUndoData() { clear(); }

    // A copy of size bytes at source (zeros when source is null).
    void assign(const void* source, int size);
    void clear() noexcept;

    int size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    std::byte* data() { return m_heap ? m_heap : m_inline; }
    const std::byte* data() const { return m_heap ? m_heap : m_inline; }

private:
    alignas(8) std::byte m_inline[InlineCapacity];
    std::byte* m_heap = nullptr;
    int m_size = 0;
};

// What disposes of an item's data that was never replayed: a function with a
// context, called as Function(Context, Data, Length).
class TUndoDisposeMethod
{
public:
    using Function = void (*)(void* context, void* data, int length);
    using PlainFunction = void (*)(void* data, int length);

    TUndoDisposeMethod() = default;
    TUndoDisposeMethod(std::nullptr_t) { }
    TUndoDisposeMethod(Function function, void* context)
        : m_function(function)
        , m_context(context)
    {
    }
    TUndoDisposeMethod(PlainFunction plain)
        : m_function(plain ? &callPlain : nullptr)
        , m_context(reinterpret_cast<void*>(plain))
    {
    }
    // A callable without captures.
    template<class F>
    requires std::is_convertible_v<F, PlainFunction> TUndoDisposeMethod(F function)
        : TUndoDisposeMethod(static_cast<PlainFunction>(function))
    {
    }

    explicit operator bool() const { return m_function != nullptr; }
    void operator()(void* data, int length) const { m_function(m_context, data, length); }

private:
    static void callPlain(void* context, void* data, int length)
    {
        reinterpret_cast<PlainFunction>(context)(data, length);
    }

    Function m_function = nullptr;
    void* m_context = nullptr;
};

struct TUndoItem
{
    std::uint8_t Kind = ukMethod;
    std::int32_t Extra = 0;
    TUndoData Data;
    TUndoMethod UndoMethod;
    ComPtr<IUnknown> Intf;
    // Called as DisposeMethod(Data, Length) when an item that still owns something is dropped.
    TUndoDisposeMethod DisposeMethod;
};

class TUndoJournal;

// The items of a block in recording order; most blocks hold few.
using TUndoItems = QVarLengthArray<TUndoItem*, 4>;

// ---------------------------------------------------------------------------
// Blocks

// Opens a block (a nested start only counts): named by Caption when given,
// else by Name; StartMethod and StartIntf are recorded as start brackets.
void UndoStartBlock(TUndoJournal* Journal, const QString& Caption, const QString& Name,
    std::function<void()> StartMethod = {}, ComPtr<IUnknown> StartIntf = {}, std::int32_t StartExtra = 0);
void UndoStart(TUndoJournal* Journal, const QString& Name);
// Closes the start that is open: Mode 0 keeps what was recorded since it, 1
// rolls it back, 2 drops it. At the outermost finish the block is stored,
// unless it was rolled back, dropped, or holds no change. EUndoException
// without an open start. A roll-back replays every item and then raises the
// first exception of a setter, with the journal closed as after any finish.
void UndoFinishBlock(TUndoJournal* Journal, int Mode, std::function<void()> FinishMethod = {},
    ComPtr<IUnknown> FinishIntf = {}, std::int32_t FinishExtra = 0);
void UndoFinish(TUndoJournal* Journal);

void UndoLock(TUndoJournal* Journal);
// EUndoException without a matching UndoLock.
void UndoUnlock(TUndoJournal* Journal);
// Journal given, active and not locked. Asked before a change, as every
// adder and every setter that builds its own record asks: a locked journal
// then takes a new State for the change it does not record (Undos.h,
// TUndoJournal::State), except while it rolls an edit back.
bool UndoIsRecording(TUndoJournal* Journal);

// Records an item with a copy of Size bytes at Data (of the given Kind), in a
// block of its own named by Caption or Name when no block is open; null when
// nothing is recorded. EUndoException for a negative Size or when neither
// UndoMethod nor Intf is given.
TUndoItem* UndoAddItem(TUndoJournal* Journal, const void* Data, int Size, std::int32_t Extra, ComPtr<IUnknown> Intf,
    const QString& Caption, const QString& Name, TUndoDisposeMethod DisposeMethod, TUndoMethod UndoMethod,
    std::uint8_t Kind = ukMethod);

// One user operation: its name and its items in recording order. Freeing a
// block disposes of its items.
class TUndoBlock
{
public:
    explicit TUndoBlock(TUndoJournal* journal);
    virtual ~TUndoBlock();
    TUndoBlock(const TUndoBlock&) = delete;
    TUndoBlock& operator=(const TUndoBlock&) = delete;

    virtual QString GetName() const = 0;

    TUndoJournal* Journal() const { return m_journal; }
    const TUndoItems& Items() const { return m_items; }
    // The weight computed when the block was stored; 0 before.
    int Size() const { return m_size; }
    // The journal's State when the block was stored: what replaying it returns to.
    std::uint64_t StateBefore() const { return m_stateBefore; }

private:
    friend class TUndoJournal;
    friend void ::UndoStartBlock(
        TUndoJournal*, const QString&, const QString&, std::function<void()>, ComPtr<IUnknown>, std::int32_t);
    friend void ::UndoFinishBlock(TUndoJournal*, int, std::function<void()>, ComPtr<IUnknown>, std::int32_t);
    friend TUndoItem* ::UndoAddItem(TUndoJournal*, const void*, int, std::int32_t, ComPtr<IUnknown>, const QString&,
        const QString&, TUndoDisposeMethod, TUndoMethod, std::uint8_t);

    // Disposes of the items from index on, the last first.
    void truncate(int index);

    TUndoJournal* m_journal;
    TUndoItems m_items;
    int m_size = 0;
    std::uint64_t m_stateBefore = 0;
};

// A block named by its text.
class TUndoBlockStr : public TUndoBlock
{
public:
    TUndoBlockStr(TUndoJournal* journal, QString name);
    QString GetName() const override { return m_name; }

private:
    QString m_name;
};

// A block named by the caption of the edit that opened it.
class TUndoBlockRes : public TUndoBlock
{
public:
    TUndoBlockRes(TUndoJournal* journal, QString caption);
    QString GetName() const override { return m_caption; }

private:
    QString m_caption;
};

// ---------------------------------------------------------------------------
// The journal

class TUndoJournal : public TCustomUndoJournal
{
public:
    enum TReplayMode : std::uint8_t { rmRecording = 0, rmUndoing = 1, rmRedoing = 2 };
    static constexpr int DefaultSizeLimit = 4 * 1024 * 1024;

    explicit TUndoJournal(int sizeLimit = DefaultSizeLimit);
    ~TUndoJournal() override;
    TUndoJournal(const TUndoJournal&) = delete;
    TUndoJournal& operator=(const TUndoJournal&) = delete;

    // TCustomUndoJournal: the brackets are kind 1 items.
    void UndoStartBlock(const QString& caption, const QString& name, std::function<void()> startBracket) override;
    void UndoFinishBlock(int mode, std::function<void()> finishBracket) override;

    const std::deque<std::unique_ptr<TUndoBlock>>& UndoBlocks() const { return m_undoBlocks; }
    const std::deque<std::unique_ptr<TUndoBlock>>& RedoBlocks() const { return m_redoBlocks; }
    TUndoBlock* CurrentBlock() const { return m_currentBlock.get(); }
    int Depth() const { return int(m_startCounts.size()); }
    int LockCount() const { return m_lockCount; }
    bool Active() const { return m_active; }
    void SetActive(bool active) { m_active = active; }
    std::uint8_t ReplayMode() const { return m_replayMode; }
    void SetReplayMode(std::uint8_t mode) { m_replayMode = mode; }
    int SizeLimit() const { return m_sizeLimit; }
    // Trims at the next stored block.
    void SetSizeLimit(int limit) { m_sizeLimit = limit; }
    // The sum of the weights of the stored undo blocks.
    qint64 TotalSize() const { return m_totalSize; }
    // Items alive in all blocks, and the bytes the journal holds for them.
    int itemCount() const { return m_liveItems; }
    qint64 heapCapacity() const { return m_itemHeap.capacity(); }

    // Replays the newest undo block under ReplayMode 1, so that the setters
    // record the redo block, and frees it; false when there is none or an edit
    // is open. The first exception of a setter is raised after every item has
    // been replayed.
    bool Undo();
    // Replays the newest redo block under ReplayMode 2, which records into the
    // undo list without touching the redo list.
    bool Redo();
    // Frees every block; EUndoException while an edit is open.
    void Clear();
    // Called whenever the stored blocks have changed, with no edit open: an
    // edit stored (the oldest blocks trimmed for it), an Undo or Redo done
    // (once, also when a setter failed), Clear. What offers undo and redo
    // follows the journal from here. None by default.
    void SetBlocksChanged(std::function<void()> changed) { m_blocksChanged = std::move(changed); }

    // A number for what the edits have made of the content: a block stored
    // by an edit gives a new one, Undo gives back the number the content had
    // before the undone block and Redo the one after it. A change made while
    // the journal is locked is recorded nowhere, so it counts as a change
    // outside (below). So a document is modified exactly while its journal's
    // State differs from the State it was saved at. 0 for a new journal.
    std::uint64_t State() const { return m_state; }
    // The content changed by something the journal does not record: it gets
    // a new number, and so does every state Undo or Redo can lead back to,
    // since none of them is what it was.
    void ChangedOutside();

private:
    friend class TUndoBlock;
    friend TUndoItem* ::UndoAddItem(TUndoJournal*, const void*, int, std::int32_t, ComPtr<IUnknown>, const QString&,
        const QString&, TUndoDisposeMethod, TUndoMethod, std::uint8_t);
    friend void ::UndoStartBlock(
        TUndoJournal*, const QString&, const QString&, std::function<void()>, ComPtr<IUnknown>, std::int32_t);
    friend void ::UndoFinishBlock(TUndoJournal*, int, std::function<void()>, ComPtr<IUnknown>, std::int32_t);
    friend void ::UndoLock(TUndoJournal*);
    friend void ::UndoUnlock(TUndoJournal*);
    friend bool ::UndoIsRecording(TUndoJournal*);

    bool recording() const { return m_active && m_lockCount == 0; }
    // A change the journal does not record because it is locked.
    void changedUnrecorded();

    TUndoItem* newItem();
    void disposeItem(TUndoItem* item) noexcept;
    void releaseHeapWhenIdle();
    void storeCurrentBlock();
    void trim();
    int weigh(const TUndoBlock& block) const;
    bool replayNewest(std::deque<std::unique_ptr<TUndoBlock>>& blocks, std::uint8_t mode);

    std::deque<std::unique_ptr<TUndoBlock>> m_undoBlocks;
    std::deque<std::unique_ptr<TUndoBlock>> m_redoBlocks;
    std::unique_ptr<TUndoBlock> m_currentBlock;
    TLocalHeap m_itemHeap;
    // Item slots of the heap whose items were disposed, taken before new ones.
    std::vector<void*> m_freeItems;
    int m_liveItems = 0;
    std::vector<int> m_startCounts;
    bool m_active = true;
    std::uint8_t m_replayMode = rmRecording;
    int m_lockCount = 0;
    int m_sizeLimit;
    qint64 m_totalSize = 0;
    std::uint64_t m_state = 0;
    std::uint64_t m_lastState = 0;
    // The locks a roll-back takes itself: its setters put back what the
    // edit changed, which is no change of its own.
    int m_rollBackLocks = 0;
    // No stored block's state has been the content's since they were last
    // given new numbers: a further unrecorded change need not renumber them.
    bool m_blockStatesUnseen = false;
    // The open edit's content was changed unrecorded: undoing its block does
    // not lead back to the State it started from.
    bool m_currentBlockChangedUnrecorded = false;
    std::function<void()> m_blocksChanged;
    // Undo or Redo runs: the blocks it stores are told once, at its end.
    bool m_replaying = false;
};

// Replays one item; an exception of its setter or callback propagates.
void ExecuteUndoItem(TUndoJournal* Journal, TUndoItem* Item);

// Typed adders: the old value, the caption of the block to open when none is
// open, and the setter that puts the value back.
TUndoItem* UndoAddBoolean(TUndoJournal* Journal, bool Value, const QString& Caption, std::function<void(bool)> Setter);
TUndoItem* UndoAddByte(
    TUndoJournal* Journal, std::uint8_t Value, const QString& Caption, std::function<void(std::uint8_t)> Setter);
TUndoItem* UndoAddInteger(
    TUndoJournal* Journal, std::int32_t Value, const QString& Caption, std::function<void(std::int32_t)> Setter);
TUndoItem* UndoAddIndexedInteger(TUndoJournal* Journal, std::int32_t Index, std::int32_t Value, const QString& Caption,
    std::function<void(std::int32_t, std::int32_t)> Setter);
TUndoItem* UndoAddIndexedInteger2(TUndoJournal* Journal, std::int32_t Index1, std::int32_t Index2, std::int32_t Value,
    const QString& Caption, std::function<void(std::int32_t, std::int32_t, std::int32_t)> Setter);
TUndoItem* UndoAddColor(
    TUndoJournal* Journal, TColor Value, const QString& Caption, std::function<void(TColor)> Setter);
TUndoItem* UndoAddDouble(
    TUndoJournal* Journal, double Value, const QString& Caption, std::function<void(double)> Setter);
TUndoItem* UndoAddIndexedDouble(TUndoJournal* Journal, std::int32_t Index, double Value, const QString& Caption,
    std::function<void(std::int32_t, double)> Setter);
TUndoItem* UndoAddIndexedDouble2(TUndoJournal* Journal, std::int32_t Index1, std::int32_t Index2, double Value,
    const QString& Caption, std::function<void(std::int32_t, std::int32_t, double)> Setter);
// The text is kept as it is (UTF-16), whatever it holds.
TUndoItem* UndoAddString(
    TUndoJournal* Journal, const QString& Value, const QString& Caption, std::function<void(const QString&)> Setter);
TUndoItem* UndoAddModelPoint(TUndoJournal* Journal, const TModelPoint& Value, const QString& Caption,
    std::function<void(const TModelPoint&)> Setter);
TUndoItem* UndoAddIndexedModelPoint(TUndoJournal* Journal, std::int32_t Index, const TModelPoint& Value,
    const QString& Caption, std::function<void(std::int32_t, const TModelPoint&)> Setter);
TUndoItem* UndoAddIndexedModelPoint2(TUndoJournal* Journal, std::int32_t Index1, std::int32_t Index2,
    const TModelPoint& Value, const QString& Caption,
    std::function<void(std::int32_t, std::int32_t, const TModelPoint&)> Setter);

// Objects (kinds 8 and 9): the setter takes the object back on replay. With
// OwnsObject the journal deletes an object it drops unreplayed, and deletes it
// at once when nothing is recorded. Weight is what the item adds to its
// block's weight (kept in Extra): the size an object reports through
// IUndoSizeInfo, else its byte size divided by 4.
TUndoItem* UndoAddObjectItem(TUndoJournal* Journal, void* Object, int Weight, bool OwnsObject, void (*Deleter)(void*),
    const QString& Caption, std::function<void(void*)> Setter);
TUndoItem* UndoAddIndexedObjectItem(TUndoJournal* Journal, std::int32_t Index, void* Object, int Weight,
    bool OwnsObject, void (*Deleter)(void*), const QString& Caption, std::function<void(std::int32_t, void*)> Setter);

// The weight of an object of kinds 8 to 10.
template<class T> int UndoObjectWeight(T* object)
{
    if constexpr (std::is_base_of_v<IUnknown, T>) {
        if (object) {
            IUndoSizeInfo* info = nullptr;
            if (SUCCEEDED(object->QueryInterface(IUndoSizeInfo::iid(), reinterpret_cast<void**>(&info))) && info) {
                std::int32_t size = 0;
                HRESULT hr = E_FAIL;
                try {
                    hr = info->GetUndoSize(&size);
                } catch (...) {
                    // An object that cannot tell its size weighs nothing.
                    size = 0;
                    hr = S_OK;
                }
                info->Release();
                if (SUCCEEDED(hr)) {
                    return size;
                }
            }
        }
    }
    return int((sizeof(T) + 3) / 4);
}

template<class T>
TUndoItem* UndoAddObject(
    TUndoJournal* Journal, T* Object, bool OwnsObject, const QString& Caption, std::function<void(T*)> Setter)
{
    return UndoAddObjectItem(
        Journal, Object, UndoObjectWeight(Object), OwnsObject, [](void* object) { delete static_cast<T*>(object); },
        Caption, [setter = std::move(Setter)](void* object) { setter(static_cast<T*>(object)); });
}

template<class T>
TUndoItem* UndoAddIndexedObject(TUndoJournal* Journal, std::int32_t Index, T* Object, const QString& Caption,
    bool OwnsObject, std::function<void(std::int32_t, T*)> Setter)
{
    return UndoAddIndexedObjectItem(
        Journal, Index, Object, UndoObjectWeight(Object), OwnsObject,
        [](void* object) { delete static_cast<T*>(object); }, Caption,
        [setter = std::move(Setter)](std::int32_t index, void* object) { setter(index, static_cast<T*>(object)); });
}

// Arrays: a copy kept by an owned buffer object, handed to the setter on replay.
TUndoItem* UndoAddDoubleArray(TUndoJournal* Journal, const TDoubleDynArray& Values, const QString& Caption,
    std::function<void(const TDoubleDynArray&)> Setter);
TUndoItem* UndoAddModelPointArray(TUndoJournal* Journal, const TModelPointDynArray& Points, const QString& Caption,
    std::function<void(const TModelPointDynArray&)> Setter);
TUndoItem* UndoAddIndexedModelPointArray(TUndoJournal* Journal, std::int32_t Index, const TModelPointDynArray& Points,
    const QString& Caption, std::function<void(std::int32_t, const TModelPointDynArray&)> Setter);
