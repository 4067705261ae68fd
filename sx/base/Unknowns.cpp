/*
 * Runs nested edits on model objects: a depth counter tells which BeginUpdate and EndUpdate are
 * outermost, and only those two reach the undo journal. The closing call finishes the journal
 * block, then runs DoEndUpdate and DoNotifyChanges, and raises a journal failure last. Change
 * flags gather in one word per object; an owned object handles them first and passes the rest to
 * its owner, which also supplies its journal. Interface lookups go from the derived class to its
 * base.
 */
#include "sx/base/Unknowns.h"

#include <exception>

namespace {

HRESULT answerQuery(void* found, void** object)
{
    if (!object) {
        return E_POINTER;
    }
    *object = found;
    // A failed lookup has also set the caller's pointer to null. No AddRef is needed, since the
    // classes here do not count references.
    return found ? S_OK : E_NOINTERFACE;
}

// A roll-back whose setter failed has still restored what it could: the
// object ends its edit and notifies before the failure is raised.
std::exception_ptr finishBlock(TCustomUndoJournal& journal, int mode, std::function<void()> finishBracket)
{
    try {
        journal.UndoFinishBlock(mode, std::move(finishBracket));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// The depth is already 0 here, so a Changed call made from DoEndUpdate is reported at once.
template<class Object> void endEdit(Object* object, const std::exception_ptr& failure)
{
    object->DoEndUpdate();
    object->DoNotifyChanges();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace

HRESULT TUnknownObject::QueryInterface(const IID& iid, void** object)
{
    return answerQuery(findInterface(iid), object);
}

void* TUnknownObject::findInterface(const IID& iid)
{
    if (iid == IUnknown::iid()) {
        return static_cast<IUnknown*>(this);
    }
    return nullptr;
}

// At depth 65535 one more increment would wrap the low 16 bits to 0, and the open edit would look
// closed.
void TUpdateWord::checkCanBegin() const
{
    if (depth() == static_cast<int>(DepthMask)) {
        throw EUndoException(QStringLiteral("Слишком много вложенных вызовов BeginUpdate"));
    }
}

void TUpdateWord::checkCanEnd() const
{
    if (depth() == 0) {
        throw EUndoException(
            QStringLiteral("Невозможно вызвать метод EndUpdate без предшествующего вызова BeginUpdate"));
    }
}

int TUpdateWord::finishMode() const
{
    const bool discard = m_word & DiscardBit;
    const bool rollBack = m_word & RollBackBit;
    if (discard && !rollBack) {
        return TCustomUndoJournal::fmDrop;
    }
    if (rollBack && !discard) {
        return TCustomUndoJournal::fmRollBack;
    }
    // Reached with neither request or with both: the two together cancel out and the block is
    // kept.
    return TCustomUndoJournal::fmKeep;
}

void* TCustomUpdatableObject::findInterface(const IID& iid)
{
    if (iid == IUndoableObject::iid()) {
        return static_cast<IUndoableObject*>(this);
    }
    return TUnknownObject::findInterface(iid);
}

void TCustomUpdatableObject::BeginUpdate(const QString& name, const QString& caption)
{
    m_update.checkCanBegin();
    if (m_update.depth() == 0) {
        // A roll-back requested before this edit must not cancel it.
        m_update.clearRequests();
        DoBeginUpdate();
        if (TCustomUndoJournal* journal = GetUndoJournal()) {
            // Replaying the block in reverse ends with this EndUpdate.
            journal->UndoStartBlock(caption, name, [this] { EndUpdate(); });
        }
    }
    // Counted last, so an exception from the steps above leaves the depth at 0.
    m_update.increment();
}

void TCustomUpdatableObject::EndUpdate()
{
    m_update.checkCanEnd();
    m_update.decrement();
    if (m_update.depth() != 0) {
        return;
    }
    std::exception_ptr failure;
    // The journal is fetched anew, so it must be the one BeginUpdate got. The request bits survive
    // the decrement, which changes only the depth.
    if (TCustomUndoJournal* journal = GetUndoJournal()) {
        // A replay in reverse starts with this BeginUpdate, so the object notifies once when it ends.
        failure = finishBlock(*journal, m_update.finishMode(), [this] { BeginUpdate(QString(), QString()); });
    }
    endEdit(this, failure);
}

TCustomUpdatableComponent::TCustomUpdatableComponent(QObject* owner)
    : QObject(owner)
{
}

HRESULT TCustomUpdatableComponent::QueryInterface(const IID& iid, void** object)
{
    return answerQuery(findInterface(iid), object);
}

void* TCustomUpdatableComponent::findInterface(const IID& iid)
{
    if (iid == IUnknown::iid() || iid == IUndoableObject::iid()) {
        return static_cast<IUndoableObject*>(this);
    }
    return nullptr;
}

void TCustomUpdatableComponent::BeginUpdate(const QString& name)
{
    m_update.checkCanBegin();
    if (m_update.depth() == 0) {
        m_update.clearRequests();
        DoBeginUpdate();
        if (TCustomUndoJournal* journal = GetUndoJournal()) {
            journal->UndoStartBlock(QString(), name, [this] { EndUpdate(); });
        }
    }
    m_update.increment();
}

void TCustomUpdatableComponent::EndUpdate()
{
    m_update.checkCanEnd();
    m_update.decrement();
    if (m_update.depth() != 0) {
        return;
    }
    std::exception_ptr failure;
    if (TCustomUndoJournal* journal = GetUndoJournal()) {
        failure = finishBlock(*journal, m_update.finishMode(), [this] { BeginUpdate(QString()); });
    }
    endEdit(this, failure);
}

void* TUpdatableObject::findInterface(const IID& iid)
{
    // IUndoableObject is inherited twice here, so a direct cast would be ambiguous; the one inside
    // IObjectEvents answers for both.
    if (iid == IObjectEvents::iid() || iid == IUndoableObject::iid()) {
        return static_cast<IObjectEvents*>(this);
    }
    return TCustomUpdatableObject::findInterface(iid);
}

void TUpdatableObject::DoBeginUpdate()
{
    m_pendingChanges = 0;
    TCustomUpdatableObject::DoBeginUpdate();
}

void TUpdatableObject::DoNotifyChanges()
{
    if (m_pendingChanges != 0) {
        DoChanged(m_pendingChanges);
    }
}

// Flags 1 and 4 raised inside an edit are reported once as 5.
void TUpdatableObject::Changed(std::uint32_t flags)
{
    m_pendingChanges |= flags;
    if (IsUpdating()) {
        return;
    }
    try {
        DoNotifyChanges();
    } catch (...) {
        // Cleared on failure too, or the next report would repeat these flags.
        m_pendingChanges = 0;
        throw;
    }
    m_pendingChanges = 0;
}

TOwnedObject::TOwnedObject(ComPtr<IObjectEvents> owner)
    : m_ownerEvents(std::move(owner))
{
}

TCustomUndoJournal* TOwnedObject::GetUndoJournal()
{
    return m_ownerEvents ? m_ownerEvents->GetUndoJournal() : nullptr;
}

void TOwnedObject::DoNotifyChanges()
{
    // A reference, so that flags cleared by DoChanged are gone below: with 5 pending and 1
    // handled, the owner receives 4.
    std::uint32_t& pending = pendingChangesRef();
    if (pending == 0) {
        return;
    }
    DoChanged(pending);
    if (pending != 0 && m_ownerEvents) {
        m_ownerEvents->ObjectChanged(this, pending);
    }
}
