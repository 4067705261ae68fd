/*
 * Keeps the pages of a composition and the index of the active one, and passes drawing, extents,
 * coordinate steps, saving and loading on to them. A page is made at construction, DeletePage
 * refuses the last one, and LoadContent restores one when a reading leaves none, so other methods
 * can count on a first page. Inserting and deleting pages record each other as undo steps. Drawing
 * and extents concern the active page, while saving goes through all pages. Layer events are
 * handed to optional handlers, and the options of a DrawToCanvas call live in members while it
 * draws.
 */
#include "sx/compositions/LayeredCompositions.h"

#include "sx/base/PrpStrms.h"
#include "sx/base/Undos.h"
#include "sx/compositions/Assemblies.h"
#include "sx/compositions/FolderLayers.h"

#include <QScopeGuard>

#include <algorithm>

namespace {

QString insertPageUndoText()
{
    return QStringLiteral("Добавление листа");
}

QString deletePageUndoText()
{
    return QStringLiteral("Удаление листа");
}

} // namespace

void RaisePagesNotSupported()
{
    throw ECompositionError(QStringLiteral("Добавление страниц в композицию не поддерживается"));
}

// ---------------------------------------------------------------------------
// Transformators

TCompositionModelFlatTransformator::TCompositionModelFlatTransformator(TLayeredComposition* Composition)
    : Composition(Composition)
{
}

// The steps depend on the Layer set at the time of the call; a null Layer stands for the root
// folder of the active page. Without a composition the list is left as it is.
void TCompositionModelFlatTransformator::GetSteps(TTransformationStepList& List) const
{
    if (Composition) {
        Composition->CollectTransformationSteps(Layer, List);
    }
}

TCompositionPaintTransformator::TCompositionPaintTransformator(
    TLayeredComposition* Composition, TCoordinateTransformator* Source)
    : TCustomPaintTransformator(
        Source->GetPaintRect(), Source->GetOrigin(), Source->GetScale(), Source->GetSizeFactor())
    , Composition(Composition)
    , Source(Source)
{
    // Copied once, so a later change of the source's flag does not reach this object. Source must
    // not be null here, since the base is built from its rectangle, origin, scale and size factor.
    Printing = Source->Printing;
}

// The order matters: the composition's steps for the layer come first and the source's steps
// follow, so the source continues from where the layer's own steps end.
void TCompositionPaintTransformator::GetSteps(TTransformationStepList& List) const
{
    if (Composition) {
        Composition->CollectTransformationSteps(Layer, List);
    }
    if (Source) {
        Source->GetSteps(List);
    }
}

// The units are those of the source, as the composition's steps bring none of their own;
// luAbstract stands in when there is no source.
TLengthUnit TCompositionPaintTransformator::GetModelUnit() const
{
    return Source ? Source->GetModelUnit() : luAbstract;
}

TLengthUnit TCompositionPaintTransformator::GetSourceUnit() const
{
    return Source ? Source->GetSourceUnit() : luAbstract;
}

TLengthUnit TCompositionPaintTransformator::GetDistanceUnit() const
{
    return Source ? Source->GetDistanceUnit() : luAbstract;
}

TLengthUnit TCompositionPaintTransformator::GetSquareUnit() const
{
    return Source ? Source->GetSquareUnit() : luAbstract;
}

// ---------------------------------------------------------------------------
// The composition

TLayeredComposition::TLayeredComposition(QObject* Owner)
    : TComposition(Owner)
    , m_modelTransformator(std::make_unique<TCompositionModelFlatTransformator>(this))
{
    // InsertPage rather than AddPage, because AddPage refuses in a composition that does not
    // support several pages, and that one needs its single page too.
    InsertPage(0);
    m_activePageIndex = 0;
}

TLayeredComposition::~TLayeredComposition()
{
    m_destroying = true;
    // The pages are destroyed here, while the other members of the composition still exist, and
    // the flag set before tells that the composition is going.
    m_pages.clear();
    m_modelTransformator.reset();
}

std::unique_ptr<TCompositionPage> TLayeredComposition::CreatePage()
{
    return std::make_unique<TCompositionPage>(this);
}

// Brings the stored index back into range and keeps the result: index 3 with 2 pages becomes 1.
// Without pages it gives 0, so a caller still has to compare it with PageCount, as GetActivePage
// does.
int TLayeredComposition::GetActivePageIndex()
{
    m_activePageIndex = std::clamp(m_activePageIndex, 0, std::max(0, PageCount() - 1));
    return m_activePageIndex;
}

TCompositionPage* TLayeredComposition::GetActivePage()
{
    const int index = GetActivePageIndex();
    return index >= 0 && index < PageCount() ? Pages(index) : nullptr;
}

void TLayeredComposition::SetActivePageIndex(int Index)
{
    // Out-of-range requests go to the nearest page: with 3 pages, 7 selects page 2 and -1 selects
    // page 0. Selecting the index that is already stored reports nothing.
    const int index = std::clamp(Index, 0, std::max(0, PageCount() - 1));
    if (index == m_activePageIndex) {
        return;
    }
    m_activePageIndex = index;
    Changed(ccModified | ccActivePage);
}

void TLayeredComposition::SetActivePage(TCompositionPage* Page)
{
    if (Page) {
        SetActivePageIndex(Page->GetIndex());
    }
}

// Does not ask MultiPage, so the constructor and the loader can use it for the single page;
// AddPage is the entry with that test. The list owns the returned page.
TCompositionPage* TLayeredComposition::InsertPage(int Index)
{
    BeginUpdate(insertPageUndoText());
    auto end = qScopeGuard([this] { EndUpdate(); });
    const int index = std::clamp(Index, 0, PageCount());
    // Records the clamped index, where the page really goes: with 2 pages an Index of 9 is stored
    // as 2.
    UndoAddInteger(UndoJournal(), index, insertPageUndoText(), [this](std::int32_t i) { DeletePage(i); });
    m_pages.insert(m_pages.begin() + index, CreatePage());
    TCompositionPage* page = Pages(index);
    SetActivePageIndex(index);
    Changed(ccModified);
    return page;
}

// Appends at the end, and the new page becomes the active one through InsertPage.
TCompositionPage* TLayeredComposition::AddPage()
{
    if (!MultiPage()) {
        RaisePagesNotSupported();
    }
    return InsertPage(PageCount());
}

// The undo setter of DeletePage: takes over the page object that the journal kept and records its
// own deletion in turn. The caller must not free Page afterwards.
void TLayeredComposition::InsertPageObject(int Index, TCompositionPage* Page)
{
    const int index = std::clamp(Index, 0, PageCount());
    UndoAddInteger(UndoJournal(), index, insertPageUndoText(), [this](std::int32_t i) { DeletePage(i); });
    m_pages.insert(m_pages.begin() + index, std::unique_ptr<TCompositionPage>(Page));
    Changed(ccModified);
}

void TLayeredComposition::DeletePage(int Index)
{
    // The only page has its own refusal, whatever the class.
    if (PageCount() <= 1) {
        throw ECompositionError(QStringLiteral("Удалить единственную страницу композиции нельзя"));
    }
    // Comes after the test for the only page and before the test of the index, so a composition
    // without page support raises its error even for an index out of range.
    if (!MultiPage()) {
        RaisePagesNotSupported();
    }
    if (Index < 0 || Index >= PageCount()) {
        return;
    }
    // Read before the erase, since GetActivePageIndex clamps to the number of pages and would give
    // another answer afterwards.
    const int active = GetActivePageIndex();
    // The local pointer keeps the page alive beyond the erase. Without a journal the page is freed
    // when the method returns, after the change has been reported.
    std::unique_ptr<TCompositionPage> page = std::move(m_pages[std::size_t(Index)]);
    m_pages.erase(m_pages.begin() + Index);
    if (active == Index) {
        // The page before it, or the one after it for the first.
        m_activePageIndex = Index == 0 ? 0 : Index - 1;
    } else if (active > Index) {
        // The same page stays active and only its number drops: with page 2 active, deleting page
        // 0 makes it page 1.
        m_activePageIndex = active - 1;
    }
    if (TUndoJournal* journal = UndoJournal()) {
        // release hands the page to the journal, so it is not freed here and undoing can put the
        // same object back at Index.
        UndoAddIndexedObject<TCompositionPage>(journal, Index, page.release(), deletePageUndoText(),
            /*OwnsObject=*/true, [this](std::int32_t i, TCompositionPage* p) { InsertPageObject(i, p); });
    }
    // The index was set directly above, without SetActivePageIndex, so the change is reported
    // once, and as a change of the active page only when that page was the one deleted.
    Changed(active == Index ? TCompositionChanges(ccModified | ccActivePage) : TCompositionChanges(ccModified));
}

// Searches the pages in order and gives the first with this id, or null. The page stays owned by
// the composition.
TCompositionPage* TLayeredComposition::FindPageByID(const QUuid& ID) const
{
    for (const auto& page : m_pages) {
        if (page->PageID() == ID) {
            return page.get();
        }
    }
    return nullptr;
}

TCoordinateTransformator& TLayeredComposition::GetLayerTransformator(TCompositionLayer* Layer)
{
    // One transformator serves all layers. A reference obtained for one layer follows the next
    // call to another layer, so its steps have to be used before asking again.
    m_modelTransformator->Layer = Layer;
    return *m_modelTransformator;
}

void TLayeredComposition::DoLayerAdded(TCompositionLayer* Layer)
{
    if (OnLayerAdded) {
        OnLayerAdded(this, Layer);
    }
}

void TLayeredComposition::DoLayerRemoved(TCompositionLayer* Layer)
{
    if (OnLayerRemoved) {
        OnLayerRemoved(this, Layer);
    }
}

void TLayeredComposition::DoBeforeLayerDraw(
    TCompositionLayer* Layer, QPainter& Canvas, TCoordinateTransformator& Transformator, bool& Handled)
{
    if (OnBeforeLayerDraw) {
        OnBeforeLayerDraw(this, Layer, Canvas, Transformator, Handled);
    }
    // The view is told after the handler and regardless of Handled, which it does not receive.
    if (DrawingView) {
        DrawingView->BeforeLayerDraw(Layer, Canvas, Transformator);
    }
}

void TLayeredComposition::DoAfterLayerDraw(
    TCompositionLayer* Layer, QPainter& Canvas, TCoordinateTransformator& Transformator, bool& Handled)
{
    if (OnAfterLayerDraw) {
        OnAfterLayerDraw(this, Layer, Canvas, Transformator, Handled);
    }
    // As before the draw: the handler first, then the view, whatever Handled says.
    if (DrawingView) {
        DrawingView->AfterLayerDraw(Layer, Canvas, Transformator);
    }
}

// Called by the folder for each child it has written, with the child's section still open, so a
// handler can add keys of its own to it.
void TLayeredComposition::LayerSaved(TCompositionLayer* Layer, TPropertyStream& Stream)
{
    if (OnLayerSaved) {
        OnLayerSaved(this, Layer, Stream);
    }
}

// The counterpart of LayerSaved, called with the child's section open after the child has read its
// keys. An exception from the handler makes the folder drop the child or abort the load.
void TLayeredComposition::LayerLoaded(TCompositionLayer* Layer, TPropertyStream& Stream)
{
    if (OnLayerLoaded) {
        OnLayerLoaded(this, Layer, Stream);
    }
}

void TLayeredComposition::DoActivePageChange(TCompositionPage* Page)
{
    if (OnActivePageChange) {
        OnActivePageChange(this, Page);
    }
}

// Looks at the first view alone: null when there is none or when it is not a layered view, even if
// a later one is.
ILayeredCompositionView* TLayeredComposition::FirstLayeredView() const
{
    return dynamic_cast<ILayeredCompositionView*>(FirstView());
}

void TLayeredComposition::DrawToCanvas(QPainter* Canvas, TCoordinateTransformator* Transformator,
    const TLayerDrawFilter& Filter, void* FilterData, bool Option1, bool Option2, bool Enhanced, int Factor, int)
{
    if (!Canvas || !Transformator) {
        return;
    }
    // The options and the filter travel to the drawing code through members and not as arguments.
    // They are reset to false and null, not to their earlier values, so a nested call would clear
    // those of the outer one.
    DrawOption1 = Option1;
    DrawOption2 = Option2;
    m_drawFilter = Filter;
    m_drawFilterData = FilterData;
    auto clear = qScopeGuard([this] {
        DrawOption1 = false;
        DrawOption2 = false;
        m_drawFilter = nullptr;
        m_drawFilterData = nullptr;
    });
    // Factor counts only for an enhanced drawing; otherwise 4 is passed, whatever the caller gave.
    DrawContent(*Canvas, *Transformator, Enhanced, Enhanced ? Factor : 4);
}

void TLayeredComposition::CollectTransformationSteps(TCompositionLayer* Layer, TTransformationStepList& Steps)
{
    TComposition::CollectTransformationSteps(Layer, Steps);
    TCompositionPage* page = GetActivePage();
    if (!page) {
        return;
    }
    // A null layer stands for the root folder, so drawing or measuring the page as a whole gets
    // the root's steps.
    const TCompositionLayer* layer = Layer ? Layer : page->RootFolder();
    // The projection has to precede the affine steps, which apply to already projected
    // coordinates.
    if (layer->GetEffectiveProjection()) {
        Steps.append(&layer->ProjectionStep());
    }
    // Runs from the layer up to the root, so the innermost placement is applied first: for a layer
    // in folder A of the root the order is layer, A, root. Identity transformations are left out
    // to keep the list short.
    for (const TCompositionLayer* node = layer; node; node = node->Parent()) {
        if (!node->Affine().IsIdentity()) {
            Steps.append(&node->AffineStep());
        }
    }
}

void TLayeredComposition::ModifiedChanged()
{
    TComposition::ModifiedChanged();
    // Only the cleared state spreads to the pages. A composition that becomes modified does not
    // mark them, since that says nothing about which page changed.
    if (!Modified()) {
        for (const auto& page : m_pages) {
            page->Modified = false;
        }
    }
}

void TLayeredComposition::DrawPhase(QPainter& Canvas, TCoordinateTransformator& FlatTransformator, TDrawPhase DrawPhase,
    std::uint32_t TimeOverTick, std::unique_ptr<TUpdateData>& UpdateData, bool& UpdateFinished)
{
    if (TCompositionPage* page = GetActivePage()) {
        page->Draw(Canvas, FlatTransformator, DrawPhase, TimeOverTick, UpdateData, UpdateFinished);
        return;
    }
    TComposition::DrawPhase(Canvas, FlatTransformator, DrawPhase, TimeOverTick, UpdateData, UpdateFinished);
}

// Covers the active page alone, and the hidden children of its root folder do not count. Without a
// page the rectangle is empty.
void TLayeredComposition::GetFullExtent(TFlatRect& Rect)
{
    TCompositionPage* page = GetActivePage();
    Rect = page ? page->RootFolder()->GetCompositionExtent() : EmptyFlatRect;
}

void TLayeredComposition::BeforeSave()
{
    TComposition::BeforeSave();
    for (const auto& page : m_pages) {
        page->EnumLayers([](TCompositionLayer* layer) {
            if (layer->GetModified()) {
                layer->SaveData();
                // Cleared after SaveData has returned, so a layer whose saving throws stays marked
                // as modified.
                layer->SetModified(false);
            }
        });
    }
}

void TLayeredComposition::SaveContent(TPropertyStream& Stream)
{
    TComposition::SaveContent(Stream);
    // Writing a layer numbers it; numbering them all first keeps the stored counter above every stored number.
    for (const auto& page : m_pages) {
        // Asking for the number is what assigns it; the result is not needed here.
        page->EnumLayers([](TCompositionLayer* layer) { layer->GetSeqID(); });
        page->RootFolder()->GetSeqID();
    }
    Stream.WriteInteger(QStringLiteral("FCurSeqID"), FCurSeqID, 0);
    if (MultiPage()) {
        Stream.BeginSection(QStringLiteral("Pages"));
        auto close = qScopeGuard([&] { Stream.CloseSection(); });
        Stream.WriteInteger(QStringLiteral("Count"), PageCount(), 0);
        for (int i = 0; i < PageCount(); ++i) {
            Stream.BeginSection(QStringLiteral("Page_") + QString::number(i));
            auto closePage = qScopeGuard([&] { Stream.CloseSection(); });
            Pages(i)->SaveToStream(Stream);
        }
        return;
    }
    TCompositionPage* page = Pages(0);
    {
        Stream.BeginSection(QStringLiteral("Layers"));
        auto close = qScopeGuard([&] { Stream.CloseSection(); });
        page->RootFolder()->SaveToStream(Stream);
    }
    page->SaveAssemblies(Stream);
}

void TLayeredComposition::LoadContent(TPropertyStream& Stream)
{
    TComposition::LoadContent(Stream);
    FCurSeqID = Stream.ReadInteger(QStringLiteral("FCurSeqID"), 0);
    // The old pages go before anything new is read, so a failed load does not bring them back.
    m_pages.clear();
    m_activePageIndex = 0;
    // A reading that fails still leaves a composition of at least one page.
    auto keepAPage = qScopeGuard([this] {
        if (m_pages.empty()) {
            m_pages.push_back(CreatePage());
            m_activePageIndex = 0;
        }
    });
    std::uint8_t loadAction = 0;
    // A composition with several pages that finds no "Pages" section reads the single-page layout
    // instead, so documents stored in that layout open in it as one page.
    if (MultiPage() && Stream.OpenSection(QStringLiteral("Pages"))) {
        {
            auto close = qScopeGuard([&] { Stream.CloseSection(); });
            readPages(Stream, loadAction);
        }
        // Happens when the stored count is 0 or when every page read was dropped.
        if (m_pages.empty()) {
            AddPage();
        }
    } else {
        InsertPage(0);
        if (Stream.OpenSection(QStringLiteral("Layers"))) {
            auto close = qScopeGuard([&] { Stream.CloseSection(); });
            Pages(0)->RootFolder()->LoadFromStream(Stream, loadAction);
        }
    }
    Pages(0)->LoadAssemblies(Stream);
}

void TLayeredComposition::readPages(TPropertyStream& Stream, std::uint8_t& LoadAction)
{
    const int count = Stream.ReadInteger(QStringLiteral("Count"), 0);
    if (count < 0 || count > MaxStoredPageCount) {
        // Marked as an abort before the throw. The count is checked before any page is made.
        LoadAction = laAbort;
        throw ECompositionError(QStringLiteral("Недопустимое число страниц композиции (%1)").arg(count));
    }
    for (int i : StoredSectionIndexes(Stream, QStringLiteral("Page_"), count)) {
        if (!Stream.OpenSection(QStringLiteral("Page_") + QString::number(i))) {
            continue;
        }
        auto close = qScopeGuard([&] { Stream.CloseSection(); });
        // Pages are appended, so a missing section leaves no gap: when "Page_0" and "Page_2" are
        // read in that order, they become pages 0 and 1.
        TCompositionPage* page = AddPage();
        try {
            page->LoadFromStream(Stream, LoadAction);
        } catch (...) {
            // An abort leaves the loop and the whole load. With an action that is neither an abort
            // nor a page drop, the page stays with what it had read so far.
            if (LoadAction == laAbort) {
                throw;
            }
            if (LoadAction == laDropPage) {
                // Reset so that the next page starts without the verdict on this one.
                LoadAction = 0;
                // The page goes even when it is the only one so far: the pages after it still load.
                const int index = page->GetIndex();
                // Erased directly, because DeletePage refuses to remove the only page and would
                // also record an undo step.
                m_pages.erase(m_pages.begin() + index);
                // The last remaining page becomes active; with none left, max turns -1 into 0.
                m_activePageIndex = std::max(0, PageCount() - 1);
            }
        }
    }
}
