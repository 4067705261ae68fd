/*
 * Keeps one page of a layered composition: it owns the layer tree and the assemblies, finds layers
 * by number or caption, and draws and streams the page. Drawing runs in steps: Draw first
 * completes the background page, then hands its own leaf layers to DrawLayers, which takes them
 * one by one through drawLayerStep until the time is up; the progress data carries the position
 * from one call to the next. The caption and number indexes answer most lookups without a tree
 * walk, so whatever changes the tree has to report it through the index methods. Changes collect
 * as flags and pass on to the composition in DoNotifyChanges.
 */
#include "sx/compositions/CompositionPages.h"

#include "sx/base/PrpStrms.h"
#include "sx/base/Undos.h"
#include "sx/compositions/Assemblies.h"
#include "sx/compositions/FolderLayers.h"
#include "sx/compositions/LayeredCompositions.h"

#include <QPaintDevice>
#include <QPainter>
#include <QScopeGuard>

#include <algorithm>
#include <optional>

namespace {

QString pageCaptionUndoText()
{
    return QStringLiteral("Изменение имени листа");
}

// The key under which captions equal by CompareText (ASCII letters without case) meet.
QString captionKey(const QString& caption)
{
    // Letters outside A to Z stay as they are, so "Road" and "ROAD" share a key while "Слой" and
    // "слой" have two different ones.
    QString key = caption;
    for (QChar& c : key) {
        if (c.unicode() >= u'A' && c.unicode() <= u'Z') {
            c = QChar(char16_t(c.unicode() + 32));
        }
    }
    return key;
}

// Base and number of a caption that ends in digits, as MakeCaptionUnique splits it.
bool splitNumberedCaption(const QString& caption, QString& base, int& number)
{
    // For " Road 12 " the digits start at position 5 of the trimmed text, which gives the base
    // "Road " and the number 12. "Road12" gives the same pair, because the base is trimmed and
    // gets exactly one space.
    const QString trimmed = caption.trimmed();
    qsizetype end = trimmed.size();
    while (end > 0 && trimmed.at(end - 1) >= u'0' && trimmed.at(end - 1) <= u'9') {
        --end;
    }
    if (end == trimmed.size()) {
        return false;
    }
    bool ok = false;
    // A run of digits too long for an int fails here and the function returns false, although the
    // base has been filled in by then.
    number = trimmed.mid(end).toInt(&ok);
    base = trimmed.left(end).trimmed() + QLatin1Char(' ');
    return ok;
}

// Pre-order below Root, a folder before its children; children first to last, or last to first with Reverse.
// No recursion, so that deep trees cost no stack.
template<class F> void walkTree(const TFolderLayer* Root, bool Reverse, F&& Visit)
{
    // Root itself is not visited, so searches built on this walk do not return the page's root
    // folder.
    if (!Root) {
        return;
    }
    // The stack holds plain pointers to layers still to be visited, so Visit must not delete or
    // move layers of the tree.
    std::vector<TCompositionLayer*> stack;
    auto pushChildren = [&](const TFolderLayer* folder) {
        // The stack pops the last pushed first.
        if (Reverse) {
            for (int i = 0; i < folder->Count(); ++i) {
                stack.push_back(folder->Layers(i));
            }
        } else {
            for (int i = folder->Count() - 1; i >= 0; --i) {
                stack.push_back(folder->Layers(i));
            }
        }
    };
    pushChildren(Root);
    while (!stack.empty()) {
        TCompositionLayer* layer = stack.back();
        stack.pop_back();
        // False from Visit ends the whole walk, not just the branch below this layer.
        if (!Visit(layer)) {
            return;
        }
        if (layer->IsFolder()) {
            pushChildren(static_cast<const TFolderLayer*>(layer));
        }
    }
}

bool isImageDevice(const QPainter& painter)
{
    return painter.device() && painter.device()->devType() == QInternal::Image;
}

QRect toQRect(const TRect& r)
{
    // TRect excludes its right and bottom edges, while QRect built from two points includes both
    // corners. A rectangle from 0 to 100 therefore becomes 0 to 99, still 100 pixels wide.
    return QRect(QPoint(r.Left, r.Top), QPoint(r.Right - 1, r.Bottom - 1));
}

} // namespace

TCompositionDrawData::TCompositionDrawData() = default;
TCompositionDrawData::~TCompositionDrawData() = default;

TCompositionPage::TCompositionPage(TLayeredComposition* Composition)
    : TCompositionUpdatableObject(Composition ? Composition->CompositionEvents() : nullptr)
    , m_pageID(QUuid::createUuid())
    , m_composition(Composition)
    , m_caption(QStringLiteral("Лист"))
{
    // The root is made without a parent folder, so the page owns it. This happens in the body
    // because the layer's constructor receives this page, whose members have to be constructed by
    // then.
    m_rootFolder.reset(static_cast<TFolderLayer*>(TFolderLayer::StaticClass().Create(this, nullptr)));
}

// With the current layer cleared first, LayerRemoved returns at once if the dying tree calls it,
// and no new current layer is picked among layers about to be freed.
TCompositionPage::~TCompositionPage()
{
    m_assemblies.clear();
    // The tree goes while the indexes it keeps are still there.
    m_currentLayer = nullptr;
    m_rootFolder.reset();
}

void TCompositionPage::DoNotifyChanges()
{
    // This is a reference, so flags that DoChanged adds, such as ccModified, are part of what the
    // composition receives. The second test is needed because DoChanged may alter the flags.
    TCompositionChanges& flags = pendingChangesRef();
    if (flags == 0) {
        return;
    }
    DoChanged(flags);
    if (flags != 0 && m_composition) {
        m_composition->Changed(flags);
    }
}

TCustomUndoJournal* TCompositionPage::GetUndoJournal()
{
    return m_composition ? m_composition->GetUndoJournal() : nullptr;
}

void TCompositionPage::DoChanged(TCompositionChanges& Flags)
{
    TCompositionUpdatableObject::DoChanged(Flags);
    // ccModified joins the flags only on the step from unmodified to modified; later changes of a
    // page already modified pass on without it.
    if ((Flags & (ccLayerProperties | ccContent)) && !Modified) {
        Modified = true;
        Flags |= ccModified;
    }
}

void TCompositionPage::CompositionObjectChanged(TUnknownObject*, TCompositionChanges Flags)
{
    // A sender that gives no flags is treated as a change of content, since zero flags would leave
    // nothing to report.
    Changed(Flags != 0 ? Flags : TCompositionChanges(ccContent));
}

void TCompositionPage::SetCaption(const QString& Text)
{
    if (Text == m_caption) {
        return;
    }
    BeginUpdateRes(pageCaptionUndoText());
    // EndUpdate has to match BeginUpdateRes on every way out, also when recording the undo step or
    // reporting the change throws.
    auto end = qScopeGuard([this] { EndUpdate(); });
    // Undo calls SetCaption again with the old text, so undoing records the caption it replaces
    // and reports the change like an ordinary edit.
    UndoAddString(UndoJournal(), m_caption, pageCaptionUndoText(), [this](const QString& old) { SetCaption(old); });
    m_caption = Text;
    Changed(ccModified);
}

TCompositionPage* TCompositionPage::GetBackgroundPage() const
{
    // The page is looked up by its ID at each call; no pointer to it is stored that could outlive
    // it.
    return m_composition ? m_composition->FindPageByID(BackgroundPageID) : nullptr;
}

int TCompositionPage::GetIndex() const
{
    if (!m_composition) {
        return -1;
    }
    for (int i = 0; i < m_composition->PageCount(); ++i) {
        if (m_composition->Pages(i) == this) {
            return i;
        }
    }
    return -1;
}

TAssembly* TCompositionPage::AddAssembly()
{
    // The page owns the assembly through its own pointer, so the returned address stays valid when
    // the list grows or is reordered, until the assembly is deleted.
    m_assemblies.push_back(std::make_unique<TAssembly>(this));
    return m_assemblies.back().get();
}

void TCompositionPage::DeleteAssembly(int Index)
{
    if (Index >= 0 && Index < AssemblyCount()) {
        m_assemblies.erase(m_assemblies.begin() + Index);
    }
}

void TCompositionPage::MoveAssembly(int CurIndex, int NewIndex)
{
    if (CurIndex < 0 || CurIndex >= AssemblyCount() || NewIndex < 0 || NewIndex >= AssemblyCount()
        || CurIndex == NewIndex) {
        return;
    }
    auto assembly = std::move(m_assemblies[std::size_t(CurIndex)]);
    m_assemblies.erase(m_assemblies.begin() + CurIndex);
    // NewIndex is the final position, counted after the removal. Moving index 0 to 2 in A, B, C, D
    // leaves B, C, D and then gives B, C, A, D.
    m_assemblies.insert(m_assemblies.begin() + NewIndex, std::move(assembly));
}

void TCompositionPage::SetCurrentLayer(TCompositionLayer* Layer)
{
    if (Layer == m_currentLayer) {
        return;
    }
    // Only a layer hanging in this page's tree is accepted, because LayerRemoved moves the current
    // layer on when a layer leaves that tree. Null passes and clears the choice.
    if (Layer && (Layer->Page() != this || !Layer->InTree())) {
        return;
    }
    m_currentLayer = Layer;
    Changed(ccLayerProperties);
}

// Picks a new current layer when the old one is about to go. It has to run while Layer is still in
// its parent's list, because the neighbour is found from its index and the count includes it.
void TCompositionPage::LayerRemoved(TCompositionLayer* Layer)
{
    if (!m_currentLayer || !Layer) {
        return;
    }
    // The current layer goes with any folder that holds it.
    bool holdsCurrent = false;
    for (const TCompositionLayer* node = m_currentLayer; node; node = node->Parent()) {
        if (node == Layer) {
            holdsCurrent = true;
            break;
        }
    }
    if (!holdsCurrent) {
        return;
    }
    TCompositionLayer* next = nullptr;
    if (TFolderLayer* parent = Layer->Parent()) {
        // The last child leaves its folder as the current layer, but the root folder is not made
        // current, so null results there. Otherwise the following sibling is taken, or the
        // preceding one at the end of the list: in A, B, C removing B selects C, and removing C
        // selects B.
        if (parent->Count() == 1) {
            next = parent == m_rootFolder.get() ? nullptr : parent;
        } else {
            const int index = Layer->GetIndex();
            next = index == parent->Count() - 1 ? parent->Layers(index - 1) : parent->Layers(index + 1);
        }
    }
    m_currentLayer = next;
    Changed(ccLayerProperties);
}

TCompositionLayer* TCompositionPage::FindLayerBySeqID(std::int32_t SeqID)
{
    if (SeqID == 0) {
        return nullptr;
    }
    // The index can be relied on only when no layer lacks a number; then a missing entry proves
    // that the number is not in the tree. When two layers bear the number, the walk below returns
    // the first in tree order.
    if (m_unnumbered == 0) {
        const auto range = m_seqIDs.equal_range(SeqID);
        if (range.first == range.second) {
            return nullptr;
        }
        if (std::next(range.first) == range.second) {
            return range.first->second;
        }
    }
    // Layers without a number yet, or a number borne twice: the tree decides, numbering on the way.
    TCompositionLayer* found = nullptr;
    walkTree(m_rootFolder.get(), false, [&](TCompositionLayer* layer) {
        if (layer->GetSeqID() == SeqID) {
            found = layer;
            return false;
        }
        return true;
    });
    return found;
}

TCompositionLayer* TCompositionPage::FindLayerByCaption(const QString& Caption, const TCompositionLayer* Except) const
{
    // The count spares the walk when nobody bears the caption or when Except is its single bearer.
    // Except has to be in this page's tree for that, since otherwise the one counted is a
    // different layer.
    const int count = captionCount(Caption);
    if (count == 0
        || (count == 1 && Except && Except->InTree() && Except->Page() == this
            && captionKey(Except->Caption()) == captionKey(Caption))) {
        return nullptr;
    }
    const QString key = captionKey(Caption);
    TCompositionLayer* found = nullptr;
    walkTree(m_rootFolder.get(), false, [&](TCompositionLayer* layer) {
        if (layer != Except && captionKey(layer->Caption()) == key) {
            found = layer;
            return false;
        }
        return true;
    });
    return found;
}

void TCompositionPage::EnumLayers(const std::function<void(TCompositionLayer* Layer)>& Callback) const
{
    walkTree(m_rootFolder.get(), false, [&](TCompositionLayer* layer) {
        Callback(layer);
        return true;
    });
}

void TCompositionPage::GetLeafLayers(std::vector<TCompositionLayer*>& List, const TFolderLayer* Folder) const
{
    List.clear();
    // DrawLayers takes layers from the back of this list. For a tree of A and a folder with B and
    // C the list is A, B, C, so C is drawn first and A ends on top. With ReverseLayerOrder the
    // list is C, B, A and C ends on top.
    const bool reverse = m_composition && m_composition->ReverseLayerOrder;
    walkTree(Folder ? Folder : m_rootFolder.get(), reverse, [&](TCompositionLayer* layer) {
        if (!layer->IsFolder()) {
            List.push_back(layer);
        }
        return true;
    });
}

TCompositionLayer* TCompositionPage::AddLayerFromFile(
    const QString& FileName, const TCompositionLayerClass* LayerClass, TFolderLayer* Folder)
{
    const TCompositionLayerClass* cls = LayerClass ? LayerClass : FindLayerClassForFile(FileName);
    if (!cls) {
        throw ECompositionLayerError(QStringLiteral("Неподдерживаемый тип файла слоя \"%1\"").arg(FileName));
    }
    // The new layer goes to the given folder, or to the root folder when none is given.
    TCompositionLayer* layer = cls->CreateFromFile(this, Folder ? Folder : m_rootFolder.get(), FileName);
    if (m_composition) {
        if (m_composition->OnChange) {
            m_composition->OnChange(m_composition);
        }
        m_composition->SetModified(true);
    }
    return layer;
}

bool TCompositionPage::IsEditedInView(const TCompositionLayer* Layer) const
{
    // Only the composition's first layered view is asked; a layer edited in another view does not
    // count.
    const ILayeredCompositionView* view = m_composition ? m_composition->FirstLayeredView() : nullptr;
    return view && view->ModeEditsLayer() && view->CurrentLayer() == Layer;
}

// ---------------------------------------------------------------------------
// Indexes

void TCompositionPage::captionAdded(const QString& Caption)
{
    ++m_captions[captionKey(Caption)];
}

void TCompositionPage::captionRemoved(const QString& Caption)
{
    const auto it = m_captions.find(captionKey(Caption));
    // Entries vanish with their last bearer, so the map holds only captions in use.
    if (it != m_captions.end() && --it->second <= 0) {
        m_captions.erase(it);
    }
    QString base;
    int number = 0;
    // A freed number below the hint becomes the new starting point: with the hint for "Road " at
    // 5, removing "Road 3" lowers it to 3. If another layer still bears "Road 3",
    // nextCaptionNumber finds it taken and moves on.
    if (splitNumberedCaption(Caption, base, number) && number > 0) {
        const auto hint = m_captionHints.find(captionKey(base));
        if (hint != m_captionHints.end() && number < hint->second) {
            hint->second = number;
        }
    }
}

int TCompositionPage::captionCount(const QString& Caption) const
{
    const auto it = m_captions.find(captionKey(Caption));
    return it == m_captions.end() ? 0 : it->second;
}

int TCompositionPage::nextCaptionNumber(const QString& Base)
{
    // The hint is a lower bound: for a base in the form splitNumberedCaption produces, the numbers
    // from 1 up to it are taken. Repeated calls thus need not test them again.
    int& hint = m_captionHints.try_emplace(captionKey(Base), 1).first->second;
    int n = std::max(hint, 1);
    while (captionCount(Base + QString::number(n)) > 0) {
        ++n;
    }
    // The hint stays at n, not n + 1, because the number is not taken until a layer bearing it is
    // added.
    hint = n;
    return n;
}

void TCompositionPage::layerEntered(TCompositionLayer* Layer)
{
    // Each layer entered is either counted in m_unnumbered or listed in m_seqIDs, never both.
    // layerLeft and seqIDGiven depend on this split.
    if (Layer->SeqID() == 0) {
        ++m_unnumbered;
    } else {
        m_seqIDs.emplace(Layer->SeqID(), Layer);
    }
}

void TCompositionPage::layerLeft(TCompositionLayer* Layer)
{
    if (Layer->SeqID() == 0) {
        --m_unnumbered;
        return;
    }
    // Several layers may bear the same number, so the entry is matched by pointer and the other
    // bearers keep theirs.
    auto range = m_seqIDs.equal_range(Layer->SeqID());
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == Layer) {
            m_seqIDs.erase(it);
            return;
        }
    }
}

void TCompositionPage::seqIDGiven(TCompositionLayer* Layer)
{
    // Moves a layer from the count to the index. It must be called once, for a layer that entered
    // without a number and has just received one.
    --m_unnumbered;
    m_seqIDs.emplace(Layer->SeqID(), Layer);
}

// ---------------------------------------------------------------------------
// Drawing

void TCompositionPage::Draw(QPainter& Canvas, TCoordinateTransformator& Transformator, TDrawPhase DrawPhase,
    std::uint32_t TimeOverTick, std::unique_ptr<TUpdateData>& UpdateData, bool& Finished)
{
    Finished = true;
    TDrawingGuard guard(this);
    // A background page is drawn through this same method, so calls can nest. When the guard is
    // not entered nothing is drawn and Finished stays True, so the caller does not wait for more.
    if (!guard.Entered()) {
        return;
    }
    switch (DrawPhase) {
    case dpStarting:
        UpdateData.reset();
        UpdateData = std::make_unique<TCompositionPageUpdateData>();
        break;
    case dpDrawing: {
        auto* data = dynamic_cast<TCompositionPageUpdateData*>(UpdateData.get());
        if (!data) {
            return;
        }
        try {
            // Inner and Started serve the background page first and this page's own layers
            // afterwards, which is why both are reset in between. Own layers do not start before
            // the background is complete, so they lie above it.
            if (!data->BackgroundDone) {
                if (TCompositionPage* background = GetBackgroundPage()) {
                    bool done = true;
                    if (!data->Started) {
                        background->Draw(Canvas, Transformator, dpStarting, TimeOverTick, data->Inner, done);
                        data->Started = true;
                    }
                    background->Draw(Canvas, Transformator, dpDrawing, TimeOverTick, data->Inner, done);
                    if (!done) {
                        Finished = false;
                        return;
                    }
                    background->Draw(Canvas, Transformator, dpFinishing, TimeOverTick, data->Inner, done);
                    data->Inner.reset();
                    data->Started = false;
                }
                data->BackgroundDone = true;
            }
            if (!data->Started) {
                bool started = true;
                DrawLayers(Canvas, Transformator, dpStarting, TimeOverTick, data->Inner, started);
                data->Started = true;
            }
            DrawLayers(Canvas, Transformator, dpDrawing, TimeOverTick, data->Inner, Finished);
            if (Finished) {
                // Finishing reports into its own variable and leaves Finished alone. Afterwards
                // Inner is empty while Started stays set, so a further dpDrawing finds no layer
                // data and reports finished again.
                bool done = true;
                DrawLayers(Canvas, Transformator, dpFinishing, TimeOverTick, data->Inner, done);
            }
        } catch (...) {
            // A failure while drawing ends this step; the caller may call the phase again.
        }
        break;
    }
    case dpFinishing:
        UpdateData.reset();
        break;
    }
}

void TCompositionPage::DrawLayers(QPainter& Canvas, TCoordinateTransformator& Transformator, TDrawPhase DrawPhase,
    std::uint32_t TimeOverTick, std::unique_ptr<TUpdateData>& DrawData, bool& Finished)
{
    Finished = true;
    switch (DrawPhase) {
    case dpStarting: {
        if (m_composition) {
            m_composition->DoBeforeContentDraw(Canvas, Transformator);
        }
        DrawData.reset();
        auto data = std::make_unique<TCompositionDrawData>();
        // The list keeps plain pointers across drawing calls, so its layers have to stay alive
        // until the drawing finishes or is started anew.
        GetLeafLayers(data->Layers);
        data->PaintTransformator = std::make_unique<TCompositionPaintTransformator>(m_composition, &Transformator);
        DrawData = std::move(data);
        break;
    }
    case dpDrawing: {
        auto* data = dynamic_cast<TCompositionDrawData*>(DrawData.get());
        if (!data) {
            return;
        }
        // Each call may bring another transformator, so the one kept from the start is replaced
        // before anything uses it.
        data->PaintTransformator->Source = &Transformator;
        // If the time is already up on entry, the loop does not run and this value tells whether
        // layers are left.
        Finished = data->Layers.empty();
        while (!data->Layers.empty() && !TickPassed(TimeOverTick)) {
            TCompositionLayer* layer = data->Layers.back();
            bool layerDone = true;
            // Visibility is decided afresh on each turn. DrawFilter is asked only about layers
            // that passed IsShownAt, while OnLayerDrawFilter is called for hidden ones too.
            bool shown = TCompositionLayer::IsShownAt(layer, &Transformator, /*SkipCheckState=*/false);
            if (shown && m_composition && m_composition->DrawFilter()) {
                shown = m_composition->DrawFilter()(layer, m_composition->DrawFilterData());
            }
            if (m_composition && m_composition->OnLayerDrawFilter) {
                m_composition->OnLayerDrawFilter(this, layer, shown);
            }
            if (shown) {
                drawLayerStep(Canvas, Transformator, TimeOverTick, *data, layer, layerDone);
            }
            // A layer with work left stays at the back with LayerStarted set, so the next turn, in
            // this call or a later one, resumes it instead of starting it again.
            if (layerDone) {
                data->Layers.pop_back();
                data->LayerStarted = false;
                Finished = data->Layers.empty();
            }
        }
        break;
    }
    case dpFinishing:
        DrawData.reset();
        if (m_composition) {
            m_composition->DoAfterContentDraw(Canvas, Transformator);
        }
        break;
    }
}

void TCompositionPage::startLayer(
    std::uint32_t TimeOverTick, TCompositionDrawData& Data, TCompositionLayer* Layer, QPainter& Target)
{
    TCompositionPaintTransformator& paint = *Data.PaintTransformator;
    TSavedLayerClips saved = TCompositionLayer::SelectClipRegions(Layer, Target, paint);
    auto restore = qScopeGuard([&] { TCompositionLayer::RestoreClipRegions(Target, saved); });
    bool handled = false;
    if (m_composition) {
        m_composition->DoBeforeLayerDraw(Layer, Target, paint, handled);
    }
    // Drops progress data that an earlier layer may have left, before this layer makes its own.
    Data.LayerData.reset();
    bool finished = true;
    Layer->Draw(Target, paint, dpStarting, TimeOverTick, false, false, Data.LayerData, finished);
}

void TCompositionPage::drawLayerStep(QPainter& Canvas, TCoordinateTransformator& Transformator,
    std::uint32_t TimeOverTick, TCompositionDrawData& Data, TCompositionLayer* Layer, bool& LayerDone)
{
    TCompositionPaintTransformator& paint = *Data.PaintTransformator;
    paint.Layer = Layer;
    const TRect paintRect = Transformator.GetPaintRect();
    const double scale = Transformator.GetScale();
    const TFlatPoint origin = Transformator.GetOrigin();
    Canvas.setClipping(false);
    if (!Data.LayerStarted) {
        // Decided once per layer and kept for its later steps, since a half-drawn layer cannot
        // change its target. The separate bitmap lets transparency apply to the finished layer as
        // a whole, so overlapping parts within it do not show through each other.
        Data.OffScreen = isImageDevice(Canvas) && (Layer->GetEffectiveTransparency() != 0 || IsEditedInView(Layer));
        if (Data.OffScreen) {
            const QSize size(
                std::max(0, paintRect.Right - paintRect.Left), std::max(0, paintRect.Bottom - paintRect.Top));
            if (!Data.Bitmap || Data.Bitmap->size() != size) {
                Data.Bitmap = std::make_unique<QImage>(size, QImage::Format_ARGB32_Premultiplied);
            }
            // What the layer leaves untouched stays fully transparent.
            Data.Bitmap->fill(Qt::transparent);
            // Pixel (0, 0) of the bitmap stands for the paint rectangle's top left corner, so the
            // origin moves by that offset. With Left 100, Top 50 and scale 2 it shifts by +50 in X
            // and -25 in Y; Y falls because flat Y rises upwards while device rows count
            // downwards.
            paint.Setup(TRect {0, 0, size.width(), size.height()},
                TFlatPoint {origin.X + paintRect.Left / scale, origin.Y - paintRect.Top / scale}, scale,
                Transformator.GetSizeFactor());
        } else {
            Data.Bitmap.reset();
            paint.Setup(paintRect, origin, scale, Transformator.GetSizeFactor());
        }
    }
    std::optional<QPainter> offScreenPainter;
    if (Data.OffScreen && Data.Bitmap) {
        // The painter lives for this step only, while the bitmap stays in Data and gathers the
        // output of successive steps.
        offScreenPainter.emplace(Data.Bitmap.get());
    } else {
        Canvas.setClipRect(toQRect(paintRect));
    }
    QPainter& target = offScreenPainter ? *offScreenPainter : Canvas;
    if (!Data.LayerStarted) {
        // Set before the call, so a start that throws is not repeated at the next drawing call.
        Data.LayerStarted = true;
        startLayer(TimeOverTick, Data, Layer, target);
    }
    try {
        target.setClipping(false);
        if (!offScreenPainter) {
            target.setClipRect(toQRect(paintRect));
        }
        const bool edited = IsEditedInView(Layer);
        // An edited layer is drawn without its clip regions, so parts outside them can be seen
        // while working on it. The guard below resets the flag also after an exception, and it
        // runs after the clips are restored because it was declared earlier.
        if (edited) {
            Layer->IgnoreClipRegions = true;
        }
        auto clear = qScopeGuard([&] {
            if (edited) {
                Layer->IgnoreClipRegions = false;
            }
        });
        TSavedLayerClips saved = TCompositionLayer::SelectClipRegions(Layer, target, paint);
        auto restore = qScopeGuard([&] { TCompositionLayer::RestoreClipRegions(target, saved); });
        Layer->Draw(target, paint, dpDrawing, TimeOverTick, false, false, Data.LayerData, LayerDone);
    } catch (...) {
        // A layer that fails counts as drawn; the others still are.
        LayerDone = true;
    }
    // An unfinished layer keeps its bitmap, progress data and LayerStarted for the next step.
    if (!LayerDone) {
        return;
    }
    {
        TSavedLayerClips saved = TCompositionLayer::SelectClipRegions(Layer, target, paint);
        auto restore = qScopeGuard([&] { TCompositionLayer::RestoreClipRegions(target, saved); });
        bool finished = true;
        Layer->Draw(target, paint, dpFinishing, TimeOverTick, false, false, Data.LayerData, finished);
    }
    Data.LayerData.reset();
    bool handled = false;
    if (m_composition) {
        // This runs before the blending, so whatever a handler draws on the bitmap gets the
        // layer's transparency too.
        m_composition->DoAfterLayerDraw(Layer, target, paint, handled);
    }
    if (offScreenPainter) {
        // The painter has to let go of the bitmap before the bitmap is drawn onto the canvas.
        offScreenPainter->end();
        offScreenPainter.reset();
        BlendLayerImage(Canvas, *Data.Bitmap, QPoint(paintRect.Left, paintRect.Top), Layer->GetEffectiveTransparency());
        Data.Bitmap.reset();
    }
}

void BlendLayerImage(QPainter& Canvas, const QImage& Image, const QPoint& TopLeft, std::uint8_t Transparency)
{
    if (Transparency == 255) {
        return;
    }
    Canvas.save();
    // Transparency 0 gives opacity 1, and 51 gives 204 / 255 = 0.8. The value 255 has returned
    // above, as nothing would be visible.
    Canvas.setOpacity((255 - Transparency) / 255.0);
    Canvas.setCompositionMode(QPainter::CompositionMode_SourceOver);
    Canvas.drawImage(TopLeft, Image);
    Canvas.restore();
}

// ---------------------------------------------------------------------------
// Stream

void TCompositionPage::SaveToStream(TPropertyStream& Stream)
{
    // The default has to match the one in LoadFromStream, because a caption equal to it is not
    // written and is restored from the reader's default.
    Stream.WriteString(QStringLiteral("Caption"), m_caption, QStringLiteral("Лист"));
    {
        Stream.BeginSection(QStringLiteral("Layers"));
        auto close = qScopeGuard([&] { Stream.CloseSection(); });
        m_rootFolder->SaveToStream(Stream);
    }
    SaveAssemblies(Stream);
}

void TCompositionPage::SaveAssemblies(TPropertyStream& Stream)
{
    if (m_assemblies.empty()) {
        return;
    }
    {
        Stream.BeginSection(QStringLiteral("Assemblies"));
        auto close = qScopeGuard([&] { Stream.CloseSection(); });
        Stream.WriteInteger(QStringLiteral("Count"), AssemblyCount(), 0);
        for (int i = 0; i < AssemblyCount(); ++i) {
            Stream.BeginSection(QStringLiteral("Assembly_") + QString::number(i));
            // The guard belongs to the loop body, so each assembly's section is closed before the
            // next one begins, also when saving throws.
            auto closeAssembly = qScopeGuard([&] { Stream.CloseSection(); });
            m_assemblies[std::size_t(i)]->SaveToStream(Stream);
        }
    }
}

void TCompositionPage::LoadFromStream(TPropertyStream& Stream, std::uint8_t& LoadAction)
{
    SetCaption(Stream.ReadString(QStringLiteral("Caption"), QStringLiteral("Лист")));
    // The old tree goes even when the stream has no "Layers" section, which leaves the page with
    // an empty root folder.
    m_rootFolder->Clear();
    if (Stream.OpenSection(QStringLiteral("Layers"))) {
        auto close = qScopeGuard([&] { Stream.CloseSection(); });
        m_rootFolder->LoadFromStream(Stream, LoadAction);
    }
    LoadAssemblies(Stream);
}

void TCompositionPage::LoadAssemblies(TPropertyStream& Stream)
{
    if (Stream.OpenSection(QStringLiteral("Assemblies"))) {
        auto close = qScopeGuard([&] { Stream.CloseSection(); });
        // A negative count becomes 0 and a huge one is cut to the limit. Gaps in the stored
        // numbering close up: if only Assembly_0 and Assembly_2 exist, they are added one directly
        // after the other.
        const int count = std::clamp(Stream.ReadInteger(QStringLiteral("Count"), 0), 0, MaxStoredAssemblyCount);
        for (int i : StoredSectionIndexes(Stream, QStringLiteral("Assembly_"), count)) {
            if (Stream.OpenSection(QStringLiteral("Assembly_") + QString::number(i))) {
                auto closeAssembly = qScopeGuard([&] { Stream.CloseSection(); });
                AddAssembly()->LoadFromStream(Stream);
            }
        }
    }
}
