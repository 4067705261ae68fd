/*
 * Captures the state of a page, puts it back, compares it with the present one and stores it in a
 * property stream. TAssembly handles the view, the current layer and the layer tree itself, and
 * keeps one TAssemblyLayerState per layer for the rest. The states read the parameter mask through
 * their assembly, so the mask has to be set before they capture. Layers are remembered by sequence
 * ID and looked up again at each use, so a layer deleted meanwhile is skipped. The page is held by
 * plain pointer and must outlive the assembly.
 */
#include "sx/compositions/Assemblies.h"

#include "sx/base/PrpStrms.h"
#include "sx/compositions/CompositionPages.h"
#include "sx/compositions/FolderLayers.h"
#include "sx/compositions/LayeredCompositions.h"
#include "sx/figures/ClipRegions.h"
#include "sx/geometry/Projctns.h"

#include <QScopeGuard>
#include <QtEndian>

#include <algorithm>
#include <unordered_map>

namespace {

// Null for a null page. Callers test the result before asking it for a view.
TLayeredComposition* compositionOf(const TCompositionPage* page)
{
    return page ? page->Composition() : nullptr;
}

// Empty data writes no item, and readBufferItem returns empty for a missing one, so an empty block
// survives saving and loading.
void writeBufferItem(TPropertyStream& stream, const QString& name, const QByteArray& data)
{
    if (!data.isEmpty()) {
        stream.WriteBuffer(name, QByteArrayView(data));
    }
}

// The whole raw-bytes item, at most Limit bytes; empty when it is missing or unreadable.
QByteArray readBufferItem(TPropertyStream& stream, const QString& name, std::int32_t limit)
{
    if (!stream.ItemExists(name)) {
        return QByteArray();
    }
    const std::int32_t size = stream.GetDataSize(name);
    // The size comes from the stream, so it is checked before it decides how much memory to
    // allocate. An oversized block is dropped whole, not cut to the limit.
    if (size <= 0 || size > limit) {
        return QByteArray();
    }
    QByteArray data(size, Qt::Uninitialized);
    // The buffer starts uninitialized, so after a failed read its contents mean nothing and must
    // not be returned.
    if (!stream.ReadBuffer(name, data.data(), size)) {
        return QByteArray();
    }
    return data;
}

// The most bytes a stored state block may hold.
constexpr std::int32_t MaxStoredStateBlock = 64 * 1024 * 1024;

} // namespace

// ---------------------------------------------------------------------------
// Layer states

TAssemblyLayerState::TAssemblyLayerState(TAssembly* Assembly)
    : m_assembly(Assembly)
{
}

// Defined here because the header only forward-declares TClipRegion and TProjection, and their
// unique_ptr members need the complete types for deletion.
TAssemblyLayerState::~TAssemblyLayerState() = default;

// The mask is read anew on each call, so changing the assembly's Parameters after a capture
// changes what Apply and Differs cover. Zero, or no assembly, stands for all aspects.
std::uint16_t TAssemblyLayerState::parameters() const
{
    return m_assembly && m_assembly->Parameters != 0 ? m_assembly->Parameters : std::uint16_t(apAll);
}

// The ID, visibility, expansion and transparency are kept whatever the mask says; the other
// aspects are taken only when covered. The clip region and projection are copies owned by this
// state, so later edits to the layer do not reach them.
void TAssemblyLayerState::Capture(TCompositionLayer* Layer)
{
    const std::uint16_t p = parameters();
    LayerSeqId = Layer->GetSeqID();
    Visible = Layer->Visible();
    Closed = Layer->Closed;
    Transparency = Layer->Transparency;
    m_clipRegion.reset();
    // A region without points is kept as null. Apply and Differs pass that null on as "no clip
    // region".
    if ((p & apClipRegion) && Layer->ClipRegion().PointCount() > 0) {
        m_clipRegion = TClipRegion::CreateCopy(&Layer->ClipRegion());
    }
    m_projection.reset();
    if (p & apProjection) {
        Projected = Layer->Projected;
        IndividualProjection = Layer->IndividualProjection;
        if (Layer->Projection()) {
            m_projection = CloneProjection(Layer->Projection());
        }
    }
    if (p & apRenderers) {
        // The flag picks the block: true for the renderers, false for the data. Apply and Differs
        // must use the same values, or the two blocks would be exchanged.
        Renderers = Layer->GetStateData(true);
    }
    if (p & apData) {
        Data = Layer->GetStateData(false);
    }
}

void TAssemblyLayerState::Apply(TCompositionLayer* Layer)
{
    const std::uint16_t p = parameters();
    if (p & apVisible) {
        Layer->SetVisible(Visible);
    }
    if (p & apClosed) {
        Layer->Closed = Closed;
    }
    if (p & apTransparency) {
        Layer->Transparency = Transparency;
    }
    if (p & apClipRegion) {
        // A null region is passed on purpose: it has to replace the layer's present region, so
        // skipping the call would leave a region added after the capture.
        Layer->ClipRegion().Assign(m_clipRegion.get());
    }
    if (p & apProjection) {
        Layer->Projected = Projected;
        Layer->IndividualProjection = IndividualProjection;
        // The state keeps ownership of its projection, so the same assembly can be applied
        // repeatedly.
        Layer->SetProjection(m_projection.get());
    }
    if (p & apRenderers) {
        Layer->SetStateData(Renderers, true);
    }
    if (p & apData) {
        Layer->SetStateData(Data, false);
    }
}

bool TAssemblyLayerState::Differs(TCompositionLayer* Layer) const
{
    if (!Layer) {
        return false;
    }
    const std::uint16_t p = parameters();
    if (((p & apVisible) && Visible != Layer->Visible()) || ((p & apClosed) && Closed != Layer->Closed)
        || ((p & apTransparency) && Transparency != Layer->Transparency)
        || ((p & apClipRegion) && !TClipRegion::SameClipRegion(&Layer->ClipRegion(), m_clipRegion.get()))
        || ((p & apProjection) && !SameProjection(Layer->Projection(), m_projection.get()))) {
        return true;
    }
    // The state blocks are fetched only when all the aspects above match, and are compared byte
    // for byte.
    return ((p & apRenderers) && Layer->GetStateData(true) != Renderers)
        || ((p & apData) && Layer->GetStateData(false) != Data);
}

// Writes the fields whatever the mask covers. The defaults given here must equal those in
// LoadFromStream, for example true for Visible, so that a missing item loads as the value it
// stands for.
void TAssemblyLayerState::SaveToStream(TPropertyStream& Stream) const
{
    Stream.WriteInteger(QStringLiteral("LayerSeqId"), LayerSeqId, 0);
    Stream.WriteBoolean(QStringLiteral("Visible"), Visible, true);
    Stream.WriteBoolean(QStringLiteral("Closed"), Closed, false);
    Stream.WriteInteger(QStringLiteral("Transparency"), Transparency, 0);
    writeBufferItem(Stream, QStringLiteral("Data"), Data);
    writeBufferItem(Stream, QStringLiteral("Renderers"), Renderers);
    if (m_clipRegion && !m_clipRegion->IsEmpty()) {
        Stream.BeginSection(QStringLiteral("ClipRegion"));
        // The guard lives only as long as this block, so the section is closed before "Projected"
        // is written, even if saving the region throws. Otherwise the items below would land
        // inside "ClipRegion".
        auto close = qScopeGuard([&] { Stream.CloseSection(); });
        // The region is written without its shape type, so LoadFromStream must read it with
        // CheckType false.
        m_clipRegion->SaveToStream(Stream, /*WithShapeType=*/false);
    }
    Stream.WriteBoolean(QStringLiteral("Projected"), Projected, false);
    Stream.WriteBoolean(QStringLiteral("IndividualProjection"), IndividualProjection, false);
    if (m_projection) {
        SaveProjection(Stream, QStringLiteral("Projection_ClassName"), m_projection.get());
    }
}

void TAssemblyLayerState::LoadFromStream(TPropertyStream& Stream)
{
    LayerSeqId = Stream.ReadInteger(QStringLiteral("LayerSeqId"), 0);
    Visible = Stream.ReadBoolean(QStringLiteral("Visible"), true);
    Closed = Stream.ReadBoolean(QStringLiteral("Closed"), false);
    // Clamped before narrowing: 300 becomes 255, where a bare cast would give 44, and -1 becomes 0
    // instead of 255.
    Transparency = std::uint8_t(std::clamp(Stream.ReadInteger(QStringLiteral("Transparency"), 0), 0, 255));
    Data = readBufferItem(Stream, QStringLiteral("Data"), MaxStoredStateBlock);
    Renderers = readBufferItem(Stream, QStringLiteral("Renderers"), MaxStoredStateBlock);
    m_clipRegion.reset();
    if (Stream.OpenSection(QStringLiteral("ClipRegion"))) {
        auto close = qScopeGuard([&] { Stream.CloseSection(); });
        // The region is loaded into a local and moved in afterwards, so if loading throws,
        // m_clipRegion stays null instead of holding a half-read region.
        auto region = std::make_unique<TClipRegion>();
        region->LoadFromStream(Stream, /*CheckType=*/false);
        m_clipRegion = std::move(region);
    }
    Projected = Stream.ReadBoolean(QStringLiteral("Projected"), false);
    IndividualProjection = Stream.ReadBoolean(QStringLiteral("IndividualProjection"), false);
    m_projection = LoadProjection(Stream, QStringLiteral("Projection_ClassName"));
}

// ---------------------------------------------------------------------------
// The assembly

TAssembly::TAssembly(TCompositionPage* Page)
    : m_page(Page)
{
}

TAssembly::~TAssembly() = default;

// Needed because Parameters is public and may be 0, as it is in a new assembly or after loading a
// section without the item.
std::uint16_t TAssembly::effectiveParameters() const
{
    return Parameters != 0 ? Parameters : std::uint16_t(apAll);
}

void TAssembly::Capture(std::uint16_t Parameters)
{
    // The argument hides the member of the same name, hence this->. The member must be set before
    // any layer state captures, because the states read the mask from it. Zero is stored as 1023,
    // not as 0.
    this->Parameters = Parameters != 0 ? Parameters : std::uint16_t(apAll);
    const std::uint16_t p = this->Parameters;
    m_layerStates.clear();
    TLayeredComposition* composition = compositionOf(m_page);
    ILayeredCompositionView* layeredView = composition ? composition->FirstLayeredView() : nullptr;
    ICompositionView* view = composition ? composition->FirstView() : nullptr;
    // -1 means that no current layer was captured; Apply tests for a non-negative ID.
    CurrentLayerId = -1;
    if ((p & apCurrentLayer) && layeredView && layeredView->CurrentLayer()) {
        CurrentLayerId = layeredView->CurrentLayer()->GetSeqID();
    }
    if ((p & apView) && view) {
        ViewCenter = view->GetVisibleCenter();
        ViewScale = view->ViewScale();
    } else {
        ViewCenter = TModelPoint {0, 0};
        ViewScale = 1.0;
    }
    // When the tree is not covered, the pairs of an earlier capture stay as they were.
    if (p & apLayerTree) {
        LayerTree.clear();
        m_page->EnumLayers([this](TCompositionLayer* layer) {
            // Each enumerated layer must have a parent here. The pairs keep the enumeration order,
            // and applyLayerTree replays them in that order, which is how siblings get their order
            // back.
            LayerTree.push_back({layer->Parent()->GetSeqID(), layer->GetSeqID()});
        });
    }
    m_page->EnumLayers([this](TCompositionLayer* layer) {
        m_layerStates.push_back(std::make_unique<TAssemblyLayerState>(this));
        m_layerStates.back()->Capture(layer);
    });
}

// Restores the first view, the layer states, the current layer and then the tree. Views are
// refreshed only at the end, when all of it is in place.
void TAssembly::Apply()
{
    const std::uint16_t p = effectiveParameters();
    TLayeredComposition* composition = compositionOf(m_page);
    ICompositionView* view = composition ? composition->FirstView() : nullptr;
    if ((p & apView) && view) {
        view->SetCenterAndScale(ViewCenter, 2, ViewScale);
    }
    for (const auto& state : m_layerStates) {
        if (TCompositionLayer* layer = m_page->FindLayerBySeqID(state->LayerSeqId)) {
            state->Apply(layer);
        }
    }
    ILayeredCompositionView* layeredView = composition ? composition->FirstLayeredView() : nullptr;
    if ((p & apCurrentLayer) && CurrentLayerId >= 0 && layeredView) {
        if (TCompositionLayer* layer = m_page->FindLayerBySeqID(CurrentLayerId)) {
            layeredView->SetCurrentLayer(layer);
        }
    }
    if (p & apLayerTree) {
        // Catching here lets the refresh below run even when arranging fails, so the views show
        // what was in fact changed.
        try {
            applyLayerTree();
        } catch (...) {
            // A tree that cannot be arranged leaves what was moved so far.
        }
    }
    if (composition) {
        composition->RefreshViews();
        // The captured centre and scale go to the first view only, but every layered view shows
        // the same layers and has to be told that they changed. The cast passes over views of
        // other kinds.
        for (int i = 0; i < composition->ViewCount(); ++i) {
            if (auto* layered = dynamic_cast<ILayeredCompositionView*>(composition->View(i))) {
                layered->DoLayersChanged(nullptr);
            }
        }
    }
}

namespace {

// Whether every folder of the page, each layer under the parent ParentOf gives, lies within the depth folders
// may nest to. Each layer's depth is found once, from the nearest ancestor whose depth is known.
template<class ParentOf> bool withinFolderDepth(const TCompositionPage& page, const ParentOf& parentOf)
{
    std::unordered_map<const TCompositionLayer*, int> depths;
    std::vector<const TCompositionLayer*> chain;
    bool fits = true;
    page.EnumLayers([&](TCompositionLayer* layer) {
        // The callback cannot stop the enumeration, so after the first folder that is too deep the
        // remaining calls return at once.
        if (!fits) {
            return;
        }
        chain.clear();
        int depth = 0;
        // Climbs until a known depth or the top. This ends only if the parents form no loop, which
        // applyLayerTree ensures by dropping such pairs first.
        for (const TCompositionLayer* node = layer; node; node = parentOf(node)) {
            if (const auto it = depths.find(node); it != depths.end()) {
                depth = it->second;
                break;
            }
            chain.push_back(node);
        }
        // Assigns depths from the top down. For layer L in folder F in root R the chain is L, F,
        // R, giving R = 1, F = 2, L = 3. The next layer in F stops at F and gets 3 directly.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            depths[*it] = ++depth;
        }
        // Only folders are held to the limit, so a plain layer may lie one level below the deepest
        // allowed folder.
        fits = !layer->IsFolder() || depths[layer] <= TFolderLayer::MaxFolderDepth;
    });
    return fits;
}

} // namespace

// Works in two stages: the stored pairs are first checked against a planned set of parents without
// touching the page, and only then are the layers moved.
void TAssembly::applyLayerTree()
{
    TFolderLayer* root = m_page->RootFolder();
    const std::int32_t rootID = root->GetSeqID();
    // The parents as they will be once the accepted pairs are applied; a pair that would close a loop (a
    // folder into itself or below itself) is skipped, so the tree stays a tree.
    std::unordered_map<const TCompositionLayer*, TFolderLayer*> newParent;
    auto parentOf = [&](const TCompositionLayer* layer) -> const TCompositionLayer* {
        const auto it = newParent.find(layer);
        return it != newParent.end() ? it->second : layer->Parent();
    };
    std::vector<std::pair<TFolderLayer*, TCompositionLayer*>> moves;
    for (const TAssemblyTreePair& pair : LayerTree) {
        // The root is matched by its ID first, so this does not depend on the lookup finding it.
        TCompositionLayer* folderLayer = pair.ParentID == rootID ? root : m_page->FindLayerBySeqID(pair.ParentID);
        // Besides dropping folders that are gone, this check is what permits the static_cast
        // below.
        if (!folderLayer || !folderLayer->IsFolder()) {
            continue;
        }
        TCompositionLayer* layer = m_page->FindLayerBySeqID(pair.LayerID);
        if (!layer || layer == root) {
            continue;
        }
        bool loop = false;
        // Climbs through the planned parents, not just the present ones. Given the pairs (A, B)
        // and (B, A), the first puts B under A; for the second the climb goes from B to A, the
        // layer to be moved, so that pair is dropped. Starting at the folder itself also catches
        // (A, A).
        for (const TCompositionLayer* node = folderLayer; node; node = parentOf(node)) {
            if (node == layer) {
                loop = true;
                break;
            }
        }
        if (loop) {
            continue;
        }
        auto* folder = static_cast<TFolderLayer*>(folderLayer);
        newParent[layer] = folder;
        moves.emplace_back(folder, layer);
    }
    // Has to come before the first detach, so that a refused tree leaves the page as it was.
    if (!withinFolderDepth(*m_page, parentOf)) {
        // A stored tree that would nest folders deeper than a document may is not arranged at all.
        return;
    }
    std::vector<TCompositionLayer*> leaving;
    leaving.reserve(moves.size());
    for (const auto& move : moves) {
        leaving.push_back(move.second);
    }
    // All the layers leave their present folders before any is placed. Layers that the stored tree
    // does not name stay where they are.
    TFolderLayer::DetachLayers(leaving);
    for (const auto& [folder, layer] : moves) {
        // The largest 32-bit index asks for the last position. If a folder kept an unnamed X and
        // the pairs name P and then Q, the result is X, P, Q.
        layer->MoveTo(folder, 2147483647);
    }
}

// The view comes from the given composition, but layers are looked up in the assembly's own page.
// The checks return at the first difference.
bool TAssembly::IsDifferent(TComposition* Composition) const
{
    if (!Composition) {
        return false;
    }
    const std::uint16_t p = effectiveParameters();
    ICompositionView* view = Composition->FirstView();
    auto* layeredView = dynamic_cast<ILayeredCompositionView*>(view);
    if ((p & apCurrentLayer) && layeredView
        && m_page->FindLayerBySeqID(CurrentLayerId) != layeredView->CurrentLayer()) {
        return true;
    }
    if ((p & apView) && view) {
        const TFlatPoint center = view->GetVisibleCenter();
        if (!SameValue(center.X, ViewCenter.X) || !SameValue(center.Y, ViewCenter.Y)
            || !SameValue(view->ViewScale(), ViewScale)) {
            return true;
        }
    }
    if (p & apLayerTree) {
        TFolderLayer* root = m_page->RootFolder();
        const std::int32_t rootID = root->GetSeqID();
        for (const TAssemblyTreePair& pair : LayerTree) {
            TCompositionLayer* folder = pair.ParentID == rootID ? root : m_page->FindLayerBySeqID(pair.ParentID);
            if (!folder || !folder->IsFolder()) {
                continue;
            }
            TCompositionLayer* layer = m_page->FindLayerBySeqID(pair.LayerID);
            // Only the parent is compared, so a new order of siblings in the same folder is no
            // difference. Layers or folders that are gone are passed over, as they are in
            // applyLayerTree.
            if (layer && layer->Parent() != folder) {
                return true;
            }
        }
    }
    // Only captured layers are visited, so a layer added since then does not count as a difference
    // here.
    for (const auto& state : m_layerStates) {
        if (TCompositionLayer* layer = m_page->FindLayerBySeqID(state->LayerSeqId); layer && state->Differs(layer)) {
            return true;
        }
    }
    return false;
}

void TAssembly::SaveToStream(TPropertyStream& Stream) const
{
    Stream.WriteString(QStringLiteral("Caption"), Caption, QString());
    Stream.WriteString(QStringLiteral("Description"), Description, QString());
    Stream.WriteInteger(QStringLiteral("ImageIndex"), ImageIndex, 2624);
    Stream.WriteInteger(QStringLiteral("Parameters"), Parameters, 0);
    if (!m_layerStates.empty()) {
        Stream.BeginSection(QStringLiteral("LayerStates"));
        auto close = qScopeGuard([&] { Stream.CloseSection(); });
        Stream.WriteInteger(QStringLiteral("Count"), LayerStateCount(), 0);
        for (int i = 0; i < LayerStateCount(); ++i) {
            Stream.BeginSection(QStringLiteral("LayerState_") + QString::number(i));
            // Closes each state's section at the end of its pass, so that the sections lie side by
            // side and not inside one another.
            auto closeState = qScopeGuard([&] { Stream.CloseSection(); });
            m_layerStates[std::size_t(i)]->SaveToStream(Stream);
        }
    }
    WriteDoublePointItem(Stream, QStringLiteral("ViewCenter"), ViewCenter);
    Stream.WriteFloatDef(QStringLiteral("ViewScale"), ViewScale, 1.0);
    Stream.WriteInteger(QStringLiteral("CurrentLayerId"), CurrentLayerId, -1);
    if (!LayerTree.empty()) {
        QByteArray bytes(qsizetype(LayerTree.size()) * 8, Qt::Uninitialized);
        char* out = bytes.data();
        for (const TAssemblyTreePair& pair : LayerTree) {
            // Fixed byte order keeps the block the same on every platform. The pair (1, 258) is
            // stored as 01 00 00 00 02 01 00 00.
            qToLittleEndian(pair.ParentID, out);
            qToLittleEndian(pair.LayerID, out + 4);
            out += 8;
        }
        Stream.WriteBuffer(QStringLiteral("LayerTree"), QByteArrayView(bytes));
    }
}

void TAssembly::LoadFromStream(TPropertyStream& Stream)
{
    Caption = Stream.ReadString(QStringLiteral("Caption"), QString());
    Description = Stream.ReadString(QStringLiteral("Description"), QString());
    ImageIndex = Stream.ReadInteger(QStringLiteral("ImageIndex"), 2624);
    Parameters = std::uint16_t(Stream.ReadInteger(QStringLiteral("Parameters"), 0));
    m_layerStates.clear();
    if (Stream.OpenSection(QStringLiteral("LayerStates"))) {
        auto close = qScopeGuard([&] { Stream.CloseSection(); });
        // The count comes from the stream and is limited to 0 to 4194304 before it is used.
        const int count = std::clamp(Stream.ReadInteger(QStringLiteral("Count"), 0), 0, MaxStoredLayerStates);
        for (int i : StoredSectionIndexes(Stream, QStringLiteral("LayerState_"), count)) {
            // A section that cannot be opened is skipped, so fewer states than "Count" may be
            // loaded.
            if (Stream.OpenSection(QStringLiteral("LayerState_") + QString::number(i))) {
                auto closeState = qScopeGuard([&] { Stream.CloseSection(); });
                auto state = std::make_unique<TAssemblyLayerState>(this);
                state->LoadFromStream(Stream);
                m_layerStates.push_back(std::move(state));
            }
        }
    }
    ViewCenter = ReadDoublePointItem(Stream, QStringLiteral("ViewCenter"));
    ViewScale = Stream.ReadFloat(QStringLiteral("ViewScale"), 1.0);
    // The centre and scale are judged together: if the pair is not sound, both are replaced, never
    // just one.
    if (!IsSoundView(ViewCenter, ViewScale)) {
        // The view Capture keeps without a view.
        ViewCenter = TModelPoint {0, 0};
        ViewScale = 1.0;
    }
    CurrentLayerId = Stream.ReadInteger(QStringLiteral("CurrentLayerId"), -1);
    LayerTree.clear();
    // The limit is 4194304 pairs of 8 bytes, or 33554432 bytes. A larger block is read as empty,
    // which leaves no tree to apply.
    const QByteArray bytes = readBufferItem(Stream, QStringLiteral("LayerTree"), MaxStoredTreePairs * 8);
    // Whole pairs only: of 20 bytes, two pairs are read and the last 4 bytes are ignored. The IDs
    // are not checked here but when the tree is applied or compared.
    const qsizetype pairs = bytes.size() / 8;
    LayerTree.reserve(std::size_t(pairs));
    for (qsizetype i = 0; i < pairs; ++i) {
        const char* in = bytes.constData() + i * 8;
        LayerTree.push_back({qFromLittleEndian<std::int32_t>(in), qFromLittleEndian<std::int32_t>(in + 4)});
    }
}
