#pragma once

// Base classes of the library's editable model objects.
//
// TUnknownObject implements interfaces without reference counting: whoever
// creates the object frees it. The updatable classes add the BeginUpdate /
// EndUpdate protocol, whose outermost pair opens and closes a named block in
// the object's undo journal and reports the changes of the edit once.
//
// A class that implements interfaces besides IUnknown lists them in
// findInterface and puts TV_UNKNOWN_OBJECT_MEMBERS in its body, so that every
// inherited IUnknown answers through the object's one implementation.
// Interfaces are reached through QueryInterface (or ComPtr::query), which
// picks the right sub-object.

#include "platform/com/ComBase.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

TV_DECLARE_EXCEPTION(EUndoException, Exception);

// What an updatable object needs of its undo journal. The journal opens a
// block at the outermost BeginUpdate and closes it at the outermost EndUpdate;
// the brackets are what a replay of the block in reverse calls at the finish
// and at the start.
class TCustomUndoJournal
{
public:
    enum FinishMode { fmKeep = 0, fmRollBack = 1, fmDrop = 2 };

    virtual ~TCustomUndoJournal() = default;

    // Caption, when not empty, names the block; otherwise Name does.
    virtual void UndoStartBlock(const QString& caption, const QString& name, std::function<void()> startBracket) = 0;
    virtual void UndoFinishBlock(int mode, std::function<void()> finishBracket) = 0;
};

class TUnknownObject;

struct IUndoableObject : IUnknown
{
    TV_INTERFACE_IID("{A9752174-7C1B-4AB1-B32F-8795641BFADD}")

    // The journal that records the object's edits; null when they are not recorded.
    virtual TCustomUndoJournal* GetUndoJournal() = 0;
};

struct IObjectEvents : IUndoableObject
{
    TV_INTERFACE_IID("{7501AF1D-DDB3-482B-8A40-5A662AC3E651}")

    // How an owned object reports its changes to its owner.
    virtual void ObjectChanged(TUnknownObject* sender, std::uint32_t flags) = 0;
};

#define TV_UNKNOWN_OBJECT_MEMBERS                                                                                      \
    HRESULT QueryInterface(const IID& iid, void** object) override                                                     \
    {                                                                                                                  \
        return TUnknownObject::QueryInterface(iid, object);                                                            \
    }                                                                                                                  \
    std::uint32_t AddRef() override                                                                                    \
    {                                                                                                                  \
        return 1;                                                                                                      \
    }                                                                                                                  \
    std::uint32_t Release() override                                                                                   \
    {                                                                                                                  \
        return 1;                                                                                                      \
    }

class TUnknownObject : public IUnknown
{
public:
    TUnknownObject() = default;
    TUnknownObject(const TUnknownObject&) = delete;
    TUnknownObject& operator=(const TUnknownObject&) = delete;
    ~TUnknownObject() override = default;

    // S_OK with the interface when the class implements it, E_NOINTERFACE otherwise.
    HRESULT QueryInterface(const IID& iid, void** object) override;
    // Interface references never free the object.
    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }

protected:
    // The sub-object that implements iid, or null. Overrides add their own
    // interfaces and defer to the base for the rest.
    virtual void* findInterface(const IID& iid);
};

// The update word: bits 0-15 the nesting depth, bit 30 the roll-back request,
// bit 31 the discard request.
class TUpdateWord
{
public:
    static constexpr std::uint32_t DepthMask = 0xFFFF;
    static constexpr std::uint32_t RollBackBit = 1u << 30;
    static constexpr std::uint32_t DiscardBit = 1u << 31;

    int depth() const { return static_cast<int>(m_word & DepthMask); }
    std::uint32_t word() const { return m_word; }

    void checkCanBegin() const;
    void checkCanEnd() const;
    void clearRequests() { m_word &= DepthMask; }
    void increment() { m_word = (m_word & ~DepthMask) | ((m_word + 1) & DepthMask); }
    void decrement() { m_word = (m_word & ~DepthMask) | ((m_word - 1) & DepthMask); }
    void requestRollBack() { m_word |= RollBackBit; }
    // The journal's finish mode for the requests: discard alone drops, roll-back alone rolls back.
    int finishMode() const;

private:
    std::uint32_t m_word = 0;
};

class TCustomUpdatableObject : public TUnknownObject, public IUndoableObject
{
public:
    TV_UNKNOWN_OBJECT_MEMBERS

    virtual void DoBeginUpdate() { }
    virtual void DoEndUpdate() { }
    virtual void DoNotifyChanges() { }
    TCustomUndoJournal* GetUndoJournal() override = 0;
    // Caption, when given, names the undo block; Name otherwise.
    virtual void BeginUpdate(const QString& name, const QString& caption);
    virtual void EndUpdate();

    int GetUpdateCount() const { return m_update.depth(); }
    bool IsUpdating() const { return GetUpdateCount() != 0; }
    void BeginUpdateNamed(const QString& name) { BeginUpdate(name, QString()); }
    void BeginUpdateRes(const QString& caption) { BeginUpdate(QString(), caption); }
    // Rolls back the edit in progress at its outermost EndUpdate.
    void CancelUpdate() { m_update.requestRollBack(); }

    std::uint32_t updateWord() const { return m_update.word(); }

protected:
    void* findInterface(const IID& iid) override;

private:
    TUpdateWord m_update;
};

// The same protocol for components, which live in a QObject tree.
class TCustomUpdatableComponent : public QObject, public IUndoableObject
{
    Q_OBJECT
public:
    explicit TCustomUpdatableComponent(QObject* owner = nullptr);

    HRESULT QueryInterface(const IID& iid, void** object) override;
    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }

    virtual void DoBeginUpdate() { }
    virtual void DoEndUpdate() { }
    virtual void DoNotifyChanges() { }
    TCustomUndoJournal* GetUndoJournal() override = 0;

    void BeginUpdate(const QString& name);
    void EndUpdate();
    int GetUpdateCount() const { return m_update.depth(); }

protected:
    virtual void* findInterface(const IID& iid);

private:
    TUpdateWord m_update;
};

// Collects change flags during an edit and reports them once at its end.
class TUpdatableObject : public TCustomUpdatableObject, public IObjectEvents
{
public:
    TV_UNKNOWN_OBJECT_MEMBERS

    TCustomUndoJournal* GetUndoJournal() override = 0;
    void DoBeginUpdate() override;
    void DoNotifyChanges() override;

    void ObjectChanged(TUnknownObject* sender, std::uint32_t flags) override { Changed(flags); }
    // May clear the flags it has handled.
    virtual void DoChanged(std::uint32_t& flags) { }

    // Inside an edit the flags wait for its end; outside they are reported at once.
    void Changed(std::uint32_t flags);
    std::uint32_t pendingChanges() const { return m_pendingChanges; }

protected:
    void* findInterface(const IID& iid) override;
    std::uint32_t& pendingChangesRef() { return m_pendingChanges; }

private:
    std::uint32_t m_pendingChanges = 0;
};

// An object that keeps its owner's journal and passes its changes on to it.
class TOwnedObject : public TUpdatableObject
{
public:
    explicit TOwnedObject(ComPtr<IObjectEvents> owner);

    TCustomUndoJournal* GetUndoJournal() override;
    void DoNotifyChanges() override;

    const ComPtr<IObjectEvents>& OwnerEvents() const { return m_ownerEvents; }

private:
    ComPtr<IObjectEvents> m_ownerEvents;
};
