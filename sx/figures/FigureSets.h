#pragma once

// The figure set: the least collection of figures that the figure base asks
// for. It owns its figures in order and keeps their Index current, owns the
// undo journal their edits are recorded in (a figure removed from the set, or
// made for it and let go unadded, is kept until the set dies, since undo
// items may still name it), may be made read-only (then no
// figure of it opens an edit), and reports the change flags of its figures.
// Its automation twin (IFigureSet) lists the figures, adds a figure a script
// created, and undoes and redoes the journal's blocks.

#include "sx/base/Undos.h"
#include "sx/figures/Figures.h"

#include <functional>
#include <memory>
#include <vector>

class TFigureSet : public TCustomFigureSet
{
public:
    TFigureSet();
    ~TFigureSet() override;

    // TCustomUpdatableObject
    TCustomUndoJournal* GetUndoJournal() override { return &m_journal; }

    bool IsReadOnly() const override { return m_readOnly; }
    void SetReadOnly(bool readOnly) { m_readOnly = readOnly; }
    bool IsDestroying() const override { return m_destroying; }
    int FigureCount() const override { return int(m_figures.size()); }
    // EListError-like EFigureError outside the list.
    TFigure* FigureAt(int index) const override;
    // Takes ownership, also of a figure removed earlier; the figure must have
    // been made with FigureEvents() as owner or none.
    void AddFigure(TFigure* figure) override;
    void RemoveFigure(TFigure* figure) override;
    void ForgetFigure(TFigure* figure) override;
    // Kept until the set dies, so that its undo history never names a freed figure.
    void KeepOrphan(TFigure* figure) override;
    IFigureEvents* FigureEvents() override;
    ComPtr<IDispatch> GetAutomationObject() override;

    TUndoJournal& Journal() { return m_journal; }
    // The figure and its change flags, for every change a figure reports.
    std::function<void(TFigure* figure, std::uint16_t flags)> OnFigureChanged;

    // A handle that names the set to scripts; 0 is none.
    std::int32_t Handle();
    static TFigureSet* FromHandle(std::int32_t handle);

    // Called by the twin when it leaves.
    void ForgetTwin() { m_twin = nullptr; }

private:
    class Events;
    void reindexFrom(int index);

    TUndoJournal m_journal;
    std::vector<TFigure*> m_figures;
    bool m_readOnly = false;
    bool m_destroying = false;
    // Counted: figures made for the set hold it, and may outlive the set.
    Events* m_events;
    std::vector<std::unique_ptr<TFigure>> m_orphans;
    IDispatch* m_twin = nullptr;
    class TCFigureSet* m_twinObject = nullptr;
    std::int32_t m_handle = 0;
    friend class TCFigureSet;
};

#include "sx/figures/AutoObjs.h"
#include "sx/figures/FiguresTLB.h"

// The figure set's twin. Made by a script, it owns a new set; made by a set,
// it serves that set and forgets it when the set dies.
class TCFigureSet final : public TComAutoObject<TCFigureSet, IFigureSet>
{
public:
    static QString autoClassName() { return QStringLiteral("TCFigureSet"); }
    static const DispatchTable<TCFigureSet>& dispatchTable();

    explicit TCFigureSet(TFigureSet* set = nullptr);
    ~TCFigureSet() override;

    HRESULT get_ObjectHandle(std::int32_t* value) override;
    HRESULT get_Count(std::int32_t* value) override;
    HRESULT get_Item(std::int32_t index, IDispatch** value) override;
    HRESULT Add(IFigure* figure) override;
    HRESULT get_ReadOnly(bool* value) override;
    HRESULT put_ReadOnly(bool value) override;
    HRESULT Undo(bool* value) override;
    HRESULT Redo(bool* value) override;
    HRESULT get_UndoCount(std::int32_t* value) override;
    HRESULT get_UndoName(QString* value) override;

    TFigureSet* Set() const { return m_set; }
    void ForgetSet() { m_set = nullptr; }

protected:
    void AutoInitialize() override;

private:
    TFigureSet* m_set;
    bool m_owned = false;
};
