/*
 * Resolves script interfaces to figures and sets through their ObjectHandle, and carries out the
 * calls a figure's twin receives. m_attached decides who frees the figure: true leaves it to
 * others, false makes the twin's destructor free it or hand it to its set. Either side may go
 * first, so the twin's methods test m_figure before using it. Saved states sit in one table shared
 * by the whole process.
 */
#include "sx/figures/FigureTwins.h"

#include "sx/figures/GeomAuto.h"

#include <QHash>

#include <limits>
#include <memory>

namespace {

struct SavedStates
{
    QHash<std::int32_t, std::shared_ptr<QBuffer>> states;
    std::int32_t last = 0;
};

SavedStates& savedStates()
{
    static SavedStates table;
    return table;
}

std::int32_t handleOf(IDispatch* object)
{
    if (!object) {
        return 0;
    }
    // Asked by name, so the object's twin class need not be known here.
    return oleGet(object, QStringLiteral("ObjectHandle")).toInt();
}

} // namespace

// A figure set names itself to scripts by the handle of this table.
TCustomFigureSet* FigureSetFromHandle(std::int32_t handle);

TFigure* FigureOfInterface(IDispatch* figure)
{
    return TFigure::FromHandle(handleOf(figure));
}

TCustomFigureSet* FigureSetOfInterface(IDispatch* figureSet)
{
    return FigureSetFromHandle(handleOf(figureSet));
}

int SavedFigureStateCount()
{
    return int(savedStates().states.size());
}

TFigureTwinBase::~TFigureTwinBase()
{
    if (!m_figure) {
        return;
    }
    // Unlinked first, so the figure's end can't reach back into this half-destroyed twin.
    m_figure->SetTwin(nullptr);
    if (m_attached) {
        return;
    }
    // Index is below 0 while no set lists the figure; its owner set, if there is one, then keeps
    // it for the undo history.
    if (TCustomFigureSet* set = m_figure->GetOwnerObject(); set && m_figure->Index() < 0) {
        set->KeepOrphan(m_figure);
    } else {
        delete m_figure;
    }
}

void TFigureTwinBase::attachOrCreate(TFigure* ownFigure)
{
    // An attached twin keeps the figure from its constructor; otherwise it takes ownFigure and,
    // with m_attached still false, is responsible for freeing it.
    if (!m_attached) {
        m_figure = ownFigure;
    }
    if (m_figure) {
        m_figure->SetTwin(this);
    }
}

std::int32_t TFigureTwinBase::objectHandle() const
{
    return m_figure ? m_figure->Handle() : 0;
}

ComPtr<IDispatch> TFigureTwinBase::parent() const
{
    TCustomFigureSet* set = m_figure ? m_figure->GetOwnerObject() : nullptr;
    return set ? set->GetAutomationObject() : ComPtr<IDispatch>();
}

ComPtr<IModelRect> TFigureTwinBase::bounds() const
{
    return m_figure ? CreateAutoModelRect(m_figure->GetBounds()) : ComPtr<IModelRect>();
}

ComPtr<IModelPoint> TFigureTwinBase::adjustPoint(std::int32_t index) const
{
    if (!m_figure) {
        return {};
    }
    const TAdjustPoint point = m_figure->GetAdjustPoint(index);
    return CreateAutoModelPoint({point.X, point.Y});
}

ComPtr<IModelPoint> TFigureTwinBase::endPoint(std::int32_t index) const
{
    return m_figure ? CreateAutoModelPoint(m_figure->GetEndPoint(index)) : ComPtr<IModelPoint>();
}

void TFigureTwinBase::assign(IFigure* source)
{
    if (m_figure && source) {
        m_figure->Assign(FigureOfInterface(source));
    }
}

ComPtr<IDispatch> TFigureTwinBase::adoptByTwin(std::unique_ptr<TFigure> figure)
{
    // Done while the unique_ptr still holds the figure, so a throw here frees it.
    ComPtr<IDispatch> twin = figure->GetAutomationObject();
    // The figure belongs to nobody but the script: its twin frees it (or hands it to its set).
    dynamic_cast<TFigureTwinBase*>(figure.release()->Twin())->m_attached = false;
    return twin;
}

ComPtr<IDispatch> TFigureTwinBase::clone(bool addToOwner)
{
    if (!m_figure) {
        return {};
    }
    std::unique_ptr<TFigure> copy(m_figure->Clone(addToOwner));
    if (copy->Index() >= 0) {
        // The set holds the copy.
        return copy.release()->GetAutomationObject();
    }
    return adoptByTwin(std::move(copy));
}

ComPtr<IDispatch> TFigureTwinBase::createLike(IDispatch* figureSet)
{
    if (!m_figure) {
        return {};
    }
    return adoptByTwin(std::unique_ptr<TFigure>(CreateFigureLike(*m_figure, FigureSetOfInterface(figureSet))));
}

void TFigureTwinBase::deleteFigure()
{
    if (!m_figure) {
        return;
    }
    // A figure that dies tells its twin, which then answers as one without figure.
    m_figure->Delete();
}

std::int32_t TFigureTwinBase::saveState() const
{
    if (!m_figure) {
        return 0;
    }
    std::shared_ptr<QBuffer> state(SaveFigureState(*m_figure).release());
    SavedStates& table = savedStates();
    // Handles run from 1 to 2147483647 and then start again at 1, skipping those still in the
    // table; 0 is never issued and is the answer without a figure.
    do {
        table.last = table.last == std::numeric_limits<std::int32_t>::max() ? 1 : table.last + 1;
    } while (table.states.contains(table.last));
    table.states.insert(table.last, std::move(state));
    return table.last;
}

void TFigureTwinBase::restoreState(std::int32_t state)
{
    if (!m_figure) {
        return;
    }
    // take() removes the entry before loading, so a second call with the same handle throws, as
    // does 0.
    std::shared_ptr<QBuffer> saved = savedStates().states.take(state);
    if (!saved) {
        throw EFigureError(QStringLiteral("Вызов RestoreState невозможно выполнить"));
    }
    saved->seek(0);
    m_figure->LoadFromStream(*saved);
}

// Reached when the twin is constructed without a figure; AutoInitialize doesn't call it for an
// attached one.
TFigure* TCFigure::CreateOwnFigure()
{
    // The figure base is abstract: a twin of its own kind cannot make one.
    throw EFigureError(QStringLiteral("Нельзя создать фигуру абстрактного типа"));
}

ComPtr<IDispatch> createFigureTwin(TFigure* figure)
{
    // Passing a figure makes the twin attached, so it won't free it.
    ComPtr<TCFigure> twin = createAutoObject<TCFigure>(figure);
    return ComPtr<IDispatch>(static_cast<IFigure*>(twin.get()));
}
