/*
 * Keeps an ordered list of figures it owns, with a listed figure's Index equal to its place, and
 * serves that list to scripts through TCFigureSet. Figures reach the set through a counted Events
 * object, so the link can be cut when the set dies. RemoveFigure moves a figure to the orphans,
 * and AddFigure takes it back from there. Set and twin point at each other without counting, so
 * whichever dies first clears the other's pointer.
 */
#include "sx/figures/FigureSets.h"

#include "sx/base/HandleTables.h"
#include "sx/figures/FigureTwins.h"

#include <algorithm>

namespace {

THandleTable<TFigureSet*>& setHandles()
{
    static THandleTable<TFigureSet*> handles;
    return handles;
}

template<class T, class V> HRESULT putSetOut(T* out, V&& value)
{
    if (!out) {
        return E_POINTER;
    }
    *out = std::forward<V>(value);
    return S_OK;
}

} // namespace

TCustomFigureSet* FigureSetFromHandle(std::int32_t handle)
{
    return TFigureSet::FromHandle(handle);
}

// The owner interface the set's figures hold. Figures count their
// references, so that one outliving the set finds an owner without set,
// journal or notifications.
class TFigureSet::Events final : public IFigureEvents
{
public:
    explicit Events(TFigureSet& set)
        : m_set(&set)
    {
    }
    void orphan()
    {
        // Cleared first, because Release may delete this object.
        m_set = nullptr;
        Release();
    }
    HRESULT QueryInterface(const IID& iid, void** object) override
    {
        if (!object) {
            return E_POINTER;
        }
        const bool known = iid == IUnknown::iid() || iid == IUndoableObject::iid() || iid == IFigureEvents::iid();
        *object = known ? static_cast<IFigureEvents*>(this) : nullptr;
        return known ? S_OK : E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return ++m_refCount; }
    std::uint32_t Release() override
    {
        const std::uint32_t count = --m_refCount;
        if (count == 0) {
            delete this;
        }
        return count;
    }
    TCustomUndoJournal* GetUndoJournal() override { return m_set ? &m_set->m_journal : nullptr; }
    void FigureChanged(TFigure* sender, std::uint16_t flags) override
    {
        if (m_set && m_set->OnFigureChanged) {
            m_set->OnFigureChanged(sender, flags);
        }
    }
    TCustomFigureSet* GetFigureSet() override { return m_set; }

private:
    TFigureSet* m_set;
    // Starts with the set's own reference, which orphan() gives up. With two figures holding one
    // each the count is 3; orphan() leaves 2, and the last figure's Release deletes the object.
    std::uint32_t m_refCount = 1;
};

TFigureSet::TFigureSet()
    : m_events(new Events(*this))
{
}

TFigureSet::~TFigureSet()
{
    // Raised before anything is torn down, so code reached while the figures are destroyed can ask
    // IsDestroying().
    m_destroying = true;
    // A twin that outlives the set then answers as one without a set. A twin that owns the set has
    // already cleared m_twinObject, so it isn't called here from its own destructor.
    if (m_twinObject) {
        m_twinObject->ForgetSet();
    }
    if (m_handle) {
        setHandles().Remove(m_handle);
    }
    for (auto it = m_figures.rbegin(); it != m_figures.rend(); ++it) {
        delete *it;
    }
    // Freed while Events still names the set; left to the member destructors, the orphans would
    // die after that link was cut.
    m_orphans.clear();
    m_events->orphan();
}

void TFigureSet::KeepOrphan(TFigure* figure)
{
    m_orphans.emplace_back(figure);
}

TFigure* TFigureSet::FigureAt(int index) const
{
    if (index < 0 || index >= FigureCount()) {
        throw EFigureError(QStringLiteral("Индекс списка вне допустимого диапазона (%1)").arg(index));
    }
    return m_figures[std::size_t(index)];
}

// The figure must not be in the list yet, since the destructor deletes every entry.
void TFigureSet::AddFigure(TFigure* figure)
{
    if (!figure) {
        return;
    }
    // A figure removed earlier waits among the orphans; back in the list, the list owns it.
    const auto orphan
        = std::find_if(m_orphans.begin(), m_orphans.end(), [figure](const auto& kept) { return kept.get() == figure; });
    if (orphan != m_orphans.end()) {
        // Given up before the erase, which would otherwise free the figure.
        orphan->release();
        m_orphans.erase(orphan);
    }
    m_figures.push_back(figure);
    figure->SetIndex(FigureCount() - 1);
}

void TFigureSet::RemoveFigure(TFigure* figure)
{
    auto it = std::find(m_figures.begin(), m_figures.end(), figure);
    if (it == m_figures.end()) {
        return;
    }
    const int index = int(it - m_figures.begin());
    m_figures.erase(it);
    // Only figures behind the gap move: taking index 1 out of four renumbers the old 2 and 3 to 1
    // and 2.
    reindexFrom(index);
    figure->SetIndex(-1);
    // The set's undo history may still name the figure: it lives until the set dies.
    KeepOrphan(figure);
}

// Drops the list entry without keeping the figure or changing its Index. The search compares
// pointers and doesn't look into the figure passed in.
void TFigureSet::ForgetFigure(TFigure* figure)
{
    auto it = std::find(m_figures.begin(), m_figures.end(), figure);
    if (it == m_figures.end()) {
        return;
    }
    const int index = int(it - m_figures.begin());
    m_figures.erase(it);
    reindexFrom(index);
}

void TFigureSet::reindexFrom(int index)
{
    for (int i = index; i < FigureCount(); ++i) {
        m_figures[std::size_t(i)]->SetIndex(i);
    }
}

IFigureEvents* TFigureSet::FigureEvents()
{
    return m_events;
}

ComPtr<IDispatch> TFigureSet::GetAutomationObject()
{
    if (m_twinObject) {
        return ComPtr<IDispatch>(static_cast<IFigureSet*>(m_twinObject));
    }
    // AutoInitialize records the new twin in m_twinObject, so later calls return the same one
    // while it lives.
    ComPtr<TCFigureSet> twin = createAutoObject<TCFigureSet>(this);
    return ComPtr<IDispatch>(static_cast<IFigureSet*>(twin.get()));
}

std::int32_t TFigureSet::Handle()
{
    // Given out on the first request and then kept until the set dies.
    if (!m_handle) {
        m_handle = setHandles().Add(this);
    }
    return m_handle;
}

TFigureSet* TFigureSet::FromHandle(std::int32_t handle)
{
    return setHandles().Value(handle);
}

// ---------------------------------------------------------------------------
// TCFigureSet

const DispatchTable<TCFigureSet>& TCFigureSet::dispatchTable()
{
    using T = TCFigureSet;
    static const DispatchTable<TCFigureSet> table(figuresTypeLib(), IFigureSet::iid(),
        {dispGet(1, &T::get_ObjectHandle), dispGet(2, &T::get_Count), dispGet(3, &T::get_Item), dispMethod(4, &T::Add),
            dispGet(5, &T::get_ReadOnly), dispPut(5, &T::put_ReadOnly), dispMethod(6, &T::Undo),
            dispMethod(7, &T::Redo), dispGet(8, &T::get_UndoCount), dispGet(9, &T::get_UndoName)});
    return table;
}

TCFigureSet::TCFigureSet(TFigureSet* set)
    : m_set(set)
{
}

TCFigureSet::~TCFigureSet()
{
    if (!m_set) {
        return;
    }
    // Cleared before the delete, so the set's destructor doesn't call back into this dying twin.
    m_set->m_twinObject = nullptr;
    if (m_owned) {
        delete m_set;
    }
}

void TCFigureSet::AutoInitialize()
{
    if (!m_set) {
        m_set = new TFigureSet;
        m_owned = true;
    }
    m_set->m_twinObject = this;
}

HRESULT TCFigureSet::get_ObjectHandle(std::int32_t* value)
{
    return putSetOut(value, m_set ? m_set->Handle() : 0);
}

HRESULT TCFigureSet::get_Count(std::int32_t* value)
{
    return putSetOut(value, m_set ? m_set->FigureCount() : 0);
}

HRESULT TCFigureSet::get_Item(std::int32_t index, IDispatch** value)
{
    // FigureAt throws outside 0 to FigureCount() - 1, hence safeCall; detach hands the reference
    // to the caller.
    return safeCall(
        [&] { return putSetOut(value, m_set ? m_set->FigureAt(index)->GetAutomationObject().detach() : nullptr); });
}

HRESULT TCFigureSet::Add(IFigure* figure)
{
    return safeCall([&] {
        TFigure* added = FigureOfInterface(figure);
        if (!m_set || !added) {
            return;
        }
        // The owner is the Events object the figure was made with, so a figure of another set, or
        // one without an owner, is refused.
        if (added->Owner() != m_set->FigureEvents()) {
            throw EFigureError(QStringLiteral("Фигура создана не для этого набора"));
        }
        // Already listed: adding it again succeeds and changes nothing, so it isn't listed twice.
        if (added->Index() >= 0) {
            return;
        }
        // The script's twin made the figure; from now on the set owns it.
        if (auto* twin = dynamic_cast<TFigureTwinBase*>(added->Twin())) {
            // Otherwise the twin's destructor would delete a figure the set still lists.
            twin->ReleaseOwnership();
        }
        m_set->AddFigure(added);
    });
}

HRESULT TCFigureSet::get_ReadOnly(bool* value)
{
    return putSetOut(value, m_set && m_set->IsReadOnly());
}

HRESULT TCFigureSet::put_ReadOnly(bool value)
{
    if (m_set) {
        m_set->SetReadOnly(value);
    }
    return S_OK;
}

HRESULT TCFigureSet::Undo(bool* value)
{
    return safeCall([&] { return putSetOut(value, m_set && m_set->Journal().Undo()); });
}

HRESULT TCFigureSet::Redo(bool* value)
{
    return safeCall([&] { return putSetOut(value, m_set && m_set->Journal().Redo()); });
}

HRESULT TCFigureSet::get_UndoCount(std::int32_t* value)
{
    return putSetOut(value, m_set ? std::int32_t(m_set->Journal().UndoBlocks().size()) : 0);
}

HRESULT TCFigureSet::get_UndoName(QString* value)
{
    // back() needs a non-empty list; with no blocks the name is empty.
    if (!m_set || m_set->Journal().UndoBlocks().empty()) {
        return putSetOut(value, QString());
    }
    return putSetOut(value, m_set->Journal().UndoBlocks().back()->GetName());
}
