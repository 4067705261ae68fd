#include "host/core/GraphService.h"

#include "host/core/KeySort.h"
#include "host/core/Layers.h"
#include "host/core/Map.h"
#include "host/core/ScratchBlocks.h"
#include "host/map/Utf8.h"
#include "platform/core/OrderedBlocks.h"

#include <QByteArrayView>
#include <QHash>
#include <QLineF>
#include <QScopeGuard>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <numeric>
#include <optional>
#include <utility>

// ---------------------------------------------------------------------------
// Entries and graph features

GraphEntry::GraphEntry(MapLayer* layer, std::int32_t role)
    : m_layer(layer)
    , m_role(role)
{
}

GraphEntry::~GraphEntry() = default;

HRESULT GraphEntry::AddAttribute(const QString& name, const OleVariant& defaultValue)
{
    if (name.isEmpty()) {
        return E_INVALIDARG;
    }
    for (FeatureAttribute& attribute : m_attributes) {
        if (attribute.name == name) {
            attribute.value = defaultValue.deref();
            return S_OK;
        }
    }
    m_attributes.push_back({name, defaultValue.deref()});
    return S_OK;
}

HRESULT GraphEntry::put_Kinds(const OleVariant& kinds)
{
    const OleVariant& value = kinds.deref();
    if (!(value.vt() & varArray)) {
        return DISP_E_TYPEMISMATCH;
    }
    QSet<std::int32_t> result;
    for (const OleVariant& item : value.toArray()) {
        OleVariant number;
        if (FAILED(item.deref().changeType(varInteger, number))) {
            return DISP_E_TYPEMISMATCH;
        }
        result.insert(number.toInt());
    }
    m_kinds = std::move(result);
    return S_OK;
}

HRESULT GraphEntry::ClearCondition()
{
    m_conditionCleared = true;
    return S_OK;
}

int GraphEntry::nameIdIn(const FeatureAttribute* attribute, const FeatureStore& store) const
{
    if (m_nameIdsOf != &store) {
        m_nameIds.clear();
        m_nameIdsOf = &store;
    }
    if (m_nameIds.size() != m_attributes.size()) {
        m_nameIds.resize(m_attributes.size(), -1);
    }
    int& id = m_nameIds[static_cast<std::size_t>(attribute - m_attributes.data())];
    if (id < 0) {
        id = store.findName(attribute->name);
    }
    return id;
}

const FeatureAttribute* GraphEntry::attribute(const QString& name) const
{
    // A caller that asks with the text it gave is answered without comparing texts.
    for (const FeatureAttribute& attribute : m_attributes) {
        if (attribute.name.constData() == name.constData() && attribute.name.size() == name.size()) {
            return &attribute;
        }
    }
    for (const FeatureAttribute& attribute : m_attributes) {
        if (attribute.name == name) {
            return &attribute;
        }
    }
    return nullptr;
}

GraphFeature::GraphFeature(Map* map, FeatureStore::Row row, GraphEntry* entry)
    : m_map(map)
    , m_row(row)
    , m_entry(entry)
{
}

namespace {

// The kinds below this are looked up by the search in a table (object kinds
// are numbers of three digits at most).
constexpr std::int32_t SmallKinds = 1024;

// A part's attribute as its entry lets it be read.
HRESULT attributeValue(const FeatureStore& store, FeatureStore::Row row, const GraphEntry* entry, const QString& name,
    bool useDefault, OleVariant* value)
{
    *value = OleVariant();
    const FeatureAttribute* asked = entry ? entry->attribute(name) : nullptr;
    if (!asked) {
        return DISP_E_UNKNOWNNAME;
    }
    OleVariant own = store.attribute(row, name);
    if (!own.isEmpty() && !own.isNull()) {
        *value = std::move(own);
    } else if (useDefault) {
        *value = asked->value;
    }
    return S_OK;
}

} // namespace

HRESULT GraphFeature::AttributeValue(const QString& name, bool useDefault, OleVariant* value)
{
    if (!value) {
        return E_POINTER;
    }
    return attributeValue(m_map->store(), m_row, m_entry.get(), name, useDefault, value);
}

HRESULT GraphFeature::get_Feature(IFeature** feature)
{
    return handOut<IFeature>(m_map->handOutFeature(m_row), feature);
}

HRESULT GraphFeature::get_Kind(std::int32_t* kind)
{
    if (!kind) {
        return E_POINTER;
    }
    *kind = m_map->store().kind(m_row);
    return S_OK;
}

HRESULT GraphFeature::get_Layer(IVectorLayer** layer)
{
    if (!layer) {
        return E_POINTER;
    }
    *layer = nullptr;
    MapLayer* own = m_map->layerAtSlot(m_map->store().layerSlot(m_row));
    return own ? own->QueryInterface(IVectorLayer::iid(), reinterpret_cast<void**>(layer)) : S_OK;
}

HRESULT GraphFeature::Select(bool selected)
{
    m_map->store().setSelected(m_row, selected);
    return S_OK;
}

// ---------------------------------------------------------------------------
// Items

template<class Derived, class Interface> HRESULT GraphItemBase<Derived, Interface>::get_Tag(OleVariant* tag)
{
    if (!tag) {
        return E_POINTER;
    }
    if (!m_graph) {
        return E_FAIL;
    }
    *tag = m_graph->tag(m_item);
    return S_OK;
}

template<class Derived, class Interface> HRESULT GraphItemBase<Derived, Interface>::put_Tag(const OleVariant& tag)
{
    if (!m_graph) {
        return E_FAIL;
    }
    m_graph->setTag(m_item, tag.deref());
    return S_OK;
}

template<class Derived, class Interface>
HRESULT GraphItemBase<Derived, Interface>::get_FeatureCount(std::int32_t* count)
{
    if (!count) {
        return E_POINTER;
    }
    if (!m_graph) {
        return E_FAIL;
    }
    *count = m_graph->partCount(m_item);
    return S_OK;
}

template<class Derived, class Interface>
HRESULT GraphItemBase<Derived, Interface>::get_Feature(std::int32_t index, IGraphFeature** feature)
{
    if (!feature) {
        return E_POINTER;
    }
    *feature = nullptr;
    if (!m_graph) {
        return E_FAIL;
    }
    if (index < 0 || index >= m_graph->partCount(m_item)) {
        return DISP_E_BADINDEX;
    }
    const GraphItemPart part = m_graph->part(m_item, index);
    return handOut(makeComObject<GraphFeature>(m_graph->map(), part.row, part.entry), feature);
}

template<class Derived, class Interface>
HRESULT GraphItemBase<Derived, Interface>::SetLabel(const QString& text, std::int32_t index)
{
    return m_graph ? m_graph->setLabel(m_item, text, index) : E_FAIL;
}

template<class Derived, class Interface> HRESULT GraphItemBase<Derived, Interface>::put_Flagged(bool flagged)
{
    if (!m_graph) {
        return E_FAIL;
    }
    m_graph->setFlagged(m_item, flagged);
    return S_OK;
}

template<class Derived, class Interface> HRESULT GraphItemBase<Derived, Interface>::Select(bool selected)
{
    if (!m_graph) {
        return E_FAIL;
    }
    m_graph->selectItem(m_item, selected);
    return S_OK;
}

template<class Derived, class Interface> QList<Feature*> GraphItemBase<Derived, Interface>::features() const
{
    QList<Feature*> result;
    if (m_graph) {
        for (std::int32_t k = 0; k < m_graph->partCount(m_item); ++k) {
            result.append(m_graph->map()->featureAtRow(m_graph->part(m_item, k).row));
        }
    }
    return result;
}

template<class Derived, class Interface> bool GraphItemBase<Derived, Interface>::isFlagged() const
{
    return m_graph && m_graph->isFlagged(m_item);
}

template<class Derived, class Interface> OleVariant GraphItemBase<Derived, Interface>::tag() const
{
    return m_graph ? m_graph->tag(m_item) : OleVariant();
}

template<class Derived, class Interface> Feature* GraphItemBase<Derived, Interface>::labelOwner() const
{
    const FeatureStore::Row row = m_graph ? m_graph->labelOwnerRow(m_item) : FeatureStore::NoRow;
    return row == FeatureStore::NoRow ? nullptr : m_graph->map()->featureAtRow(row);
}

template class GraphItemBase<GraphNode, IGraphNode>;
template class GraphItemBase<GraphEdge, IGraphEdge>;

GraphNode::GraphNode(Graph* graph, std::int32_t item)
    : GraphItemBase(graph, item)
{
}

QPointF GraphNode::position() const
{
    return m_graph ? m_graph->place(m_item) : QPointF();
}

GraphEdge::GraphEdge(Graph* graph, std::int32_t item)
    : GraphItemBase(graph, item)
{
}

GraphNode* GraphEdge::firstNode() const
{
    return m_graph ? m_graph->node(m_graph->ends(m_item - m_graph->nodeCount()).first) : nullptr;
}

GraphNode* GraphEdge::secondNode() const
{
    return m_graph ? m_graph->node(m_graph->ends(m_item - m_graph->nodeCount()).second) : nullptr;
}

Feature* GraphEdge::line() const
{
    if (!m_graph || m_graph->partCount(m_item) == 0) {
        return nullptr;
    }
    return m_graph->map()->featureAtRow(m_graph->part(m_item, 0).row);
}

HRESULT GraphEdge::get_FirstNode(IGraphNode** node)
{
    return m_graph ? handOut<IGraphNode>(firstNode(), node) : E_FAIL;
}

HRESULT GraphEdge::get_SecondNode(IGraphNode** node)
{
    return m_graph ? handOut<IGraphNode>(secondNode(), node) : E_FAIL;
}

// ---------------------------------------------------------------------------
// Graph

Graph::Graph(const GraphService* service, Map* map)
    : m_service(service)
    , m_map(map)
    , m_entries(service->entries())
    , m_labelEntries(service->labelEntries())
    , m_rowsAtSearch(static_cast<FeatureStore::Row>(map->store().size()))
{
}

Graph::~Graph()
{
    detachItemObjects();
}

void Graph::detachItemObjects()
{
    for (const auto& [index, node] : m_nodeObjects) {
        node->m_graph = nullptr;
    }
    for (const auto& [index, edge] : m_edgeObjects) {
        edge->m_graph = nullptr;
    }
    m_nodeObjects.clear();
    m_edgeObjects.clear();
}

template<class F> void Graph::forEachPartRun(std::int32_t first, std::int32_t count, F&& f) const
{
    Q_ASSERT(!m_labelsOnly);
    const ItemParts* list = nullptr;
    std::uint32_t start = 0;
    for (std::int32_t item = first; item < first + count; ++item) {
        const bool node = item < nodeCount();
        const ItemParts& itemList = node ? m_nodeParts : m_edgeParts;
        const auto i = static_cast<std::size_t>(node ? item : item - nodeCount());
        if (&itemList != list) {
            list = &itemList;
            start = list->start(i);
        }
        const std::uint32_t parts = list->count(i);
        f(item, PartRun {*list, start, parts});
        start += parts;
    }
}

FeatureStore::Row Graph::ownerAmong(const PartRun& parts) const
{
    const FeatureStore& store = m_map->store();
    for (std::uint32_t k = parts.start; k < parts.start + parts.count; ++k) {
        if (!isLabelKind(store.kind(parts.list.rows[k]))) {
            return parts.list.rows[k];
        }
    }
    return FeatureStore::NoRow;
}

HRESULT Graph::KeepOnlyLabels()
{
    if (m_labelsOnly) {
        return S_OK;
    }
    // The owners found while the parts are there; nothing is let go unless
    // they all are.
    std::unique_ptr<LabelsOnly> kept;
    try {
        const auto items = static_cast<std::size_t>(itemCount());
        std::vector<FeatureStore::Row> block;
        block.reserve(LabelsOnly::BlockItems);
        kept = std::make_unique<LabelsOnly>();
        kept->bases.reserve((items + LabelsOnly::BlockItems - 1) / LabelsOnly::BlockItems);
        kept->offsets.reserve(items);
        for (std::size_t first = 0; first < items; first += LabelsOnly::BlockItems) {
            block.clear();
            FeatureStore::Row base = std::numeric_limits<FeatureStore::Row>::max();
            const std::size_t last = std::min(items, first + LabelsOnly::BlockItems);
            forEachPartRun(static_cast<std::int32_t>(first), static_cast<std::int32_t>(last - first),
                [&](std::int32_t, const PartRun& parts) {
                    block.push_back(ownerAmong(parts));
                    if (block.back() != FeatureStore::NoRow) {
                        base = std::min(base, block.back());
                    }
                });
            kept->bases.push_back(base);
            for (std::size_t k = 0; k < block.size(); ++k) {
                const FeatureStore::Row owner = block[k];
                if (owner == FeatureStore::NoRow) {
                    kept->offsets.push_back(LabelsOnly::NoOwner);
                } else if (std::int64_t(owner) - base < LabelsOnly::Far) {
                    kept->offsets.push_back(static_cast<std::uint16_t>(owner - base));
                } else {
                    kept->offsets.push_back(LabelsOnly::Far);
                    kept->far.emplace_back(static_cast<std::int32_t>(first + k), owner);
                }
            }
        }
        kept->far.shrink_to_fit();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    detachItemObjects();
    m_labelsOnly = std::move(kept);
    std::vector<std::pair<std::int32_t, std::int32_t>>().swap(m_ends);
    std::vector<std::int32_t>().swap(m_jointNodes);
    std::vector<QPointF>().swap(m_jointPlaces);
    m_nodeParts = {};
    m_edgeParts = {};
    m_runItem = -1;
    m_captionsItem = -1;
    std::vector<FeatureStore::Row>().swap(m_itemCaptions);
    m_labelKinds.clear();
    return S_OK;
}

std::int32_t Graph::addNode(const QPointF& place, bool joint)
{
    if (joint) {
        m_jointNodes.push_back(nodeCount());
        m_jointPlaces.push_back(place);
    }
    m_nodeParts.add();
    ++m_nodeCount;
    m_buildingEdge = false;
    m_buildingIndex = nodeCount() - 1;
    return m_buildingIndex;
}

std::int32_t Graph::addEdge(std::int32_t first, std::int32_t second)
{
    m_ends.push_back({first, second});
    m_edgeParts.add();
    ++m_edgeCount;
    m_buildingEdge = true;
    m_buildingIndex = edgeCount() - 1;
    return m_buildingIndex;
}

void Graph::setEnds(std::int32_t edge, std::int32_t first, std::int32_t second)
{
    m_ends[static_cast<std::size_t>(edge)] = {first, second};
}

Graph::StoredPart Graph::stored(FeatureStore::Row row, GraphEntry* entry)
{
    std::uint32_t& last = m_lastEntry[m_buildingEdge ? 1 : 0];
    if (last >= m_partEntries.size() || m_partEntries[last] != entry) {
        const auto known = std::find(m_partEntries.begin(), m_partEntries.end(), entry);
        last = static_cast<std::uint32_t>(known - m_partEntries.begin());
        if (known == m_partEntries.end()) {
            m_partEntries.push_back(entry);
        }
    }
    return {row, last};
}

void Graph::ItemParts::countOne(std::size_t i)
{
    if (counts[i] < ManyParts - 1) {
        ++counts[i];
    } else if (counts[i] == ManyParts - 1) {
        counts[i] = ManyParts;
        many[static_cast<std::int32_t>(i)] = ManyParts;
    } else {
        ++many[static_cast<std::int32_t>(i)];
    }
}

void Graph::addPart(FeatureStore::Row row, GraphEntry* entry)
{
    const StoredPart part = stored(row, entry);
    ItemParts& list = m_buildingEdge ? m_edgeParts : m_nodeParts;
    list.rows.push_back(part.row);
    list.entries.push_back(static_cast<std::uint16_t>(part.entry));
    list.countOne(static_cast<std::size_t>(m_buildingIndex));
    m_runItem = -1;
}

FeatureStore::Row Graph::LabelsOnly::owner(std::int32_t item) const
{
    const std::uint16_t offset = offsets[static_cast<std::size_t>(item)];
    if (offset < Far) {
        return bases[static_cast<std::size_t>(item) / BlockItems] + offset;
    }
    if (offset == NoOwner) {
        return FeatureStore::NoRow;
    }
    const auto found = std::lower_bound(far.begin(), far.end(), std::pair(item, FeatureStore::NoRow));
    return found->second;
}

Graph::PartRun Graph::partsOf(std::int32_t item) const
{
    if (m_labelsOnly) {
        return {m_nodeParts, 0, 0};
    }
    const ItemParts& list = item < nodeCount() ? m_nodeParts : m_edgeParts;
    const auto i = static_cast<std::size_t>(item < nodeCount() ? item : item - nodeCount());
    if (item != m_runItem) {
        m_runStart = list.start(i);
        m_runItem = item;
    }
    return {list, m_runStart, list.count(i)};
}

QPointF Graph::place(std::int32_t node) const
{
    const PartRun parts = partsOf(node);
    if (parts.count == 0) {
        const auto joint = std::lower_bound(m_jointNodes.begin(), m_jointNodes.end(), node);
        return joint != m_jointNodes.end() && *joint == node ? m_jointPlaces[std::size_t(joint - m_jointNodes.begin())]
                                                             : QPointF();
    }
    // A node's point features come first among its parts.
    const PointSpan points = m_map->store().points(parts.list.rows[parts.start]);
    return points.isEmpty() ? QPointF() : points.first();
}

template<class F> void Graph::forEachMadeCaption(std::int32_t item, F&& f) const
{
    if (!hasMadeCaptions(item)) {
        return;
    }
    const FeatureStore::Row owner = labelOwnerRow(item);
    if (owner == FeatureStore::NoRow) {
        return;
    }
    m_map->store().forEachCaption(owner, [&](FeatureStore::Row caption) {
        if (caption >= m_rowsAtSearch) {
            f(caption);
        }
    });
}

GraphEntry* Graph::labelEntryOf(FeatureStore::Row caption) const
{
    const std::uint16_t slot = m_map->store().layerSlot(caption);
    for (const ComPtr<GraphEntry>& labels : m_labelEntries) {
        if (labels->layer()->slot() == slot) {
            return labels.get();
        }
    }
    return nullptr;
}

const std::vector<FeatureStore::Row>& Graph::captionsOf(std::int32_t item) const
{
    if (item == m_captionsItem) {
        return m_itemCaptions;
    }
    m_itemCaptions.clear();
    m_captionsItem = item;
    if (m_labelKinds.isEmpty()) {
        return m_itemCaptions;
    }
    const FeatureStore& store = m_map->store();
    const PartRun parts = partsOf(item);
    for (std::uint32_t k = parts.start; k < parts.start + parts.count; ++k) {
        store.forEachCaption(parts.list.rows[k], [&](FeatureStore::Row caption) {
            if (caption >= m_rowsAtSearch) {
                return;
            }
            const auto kinds = m_labelKinds.constFind(store.layerSlot(caption));
            if (kinds != m_labelKinds.cend() && kinds->contains(store.kind(caption))) {
                m_itemCaptions.push_back(caption);
            }
        });
    }
    return m_itemCaptions;
}

std::int32_t Graph::partCount(std::int32_t item) const
{
    auto count = static_cast<std::int32_t>(partsOf(item).count + captionsOf(item).size());
    forEachMadeCaption(item, [&](FeatureStore::Row) { ++count; });
    return count;
}

GraphItemPart Graph::part(std::int32_t item, std::int32_t index) const
{
    const PartRun parts = partsOf(item);
    if (static_cast<std::uint32_t>(index) < parts.count) {
        const std::uint32_t k = parts.start + static_cast<std::uint32_t>(index);
        return {parts.list.rows[k], m_partEntries[parts.list.entries[k]]};
    }
    const std::vector<FeatureStore::Row>& captions = captionsOf(item);
    if (const std::size_t c = static_cast<std::size_t>(index) - parts.count; c < captions.size()) {
        return {captions[c], labelEntryOf(captions[c])};
    }
    FeatureStore::Row found = FeatureStore::NoRow;
    auto k = static_cast<std::int32_t>(parts.count + captions.size());
    forEachMadeCaption(item, [&](FeatureStore::Row caption) {
        if (k++ == index) {
            found = caption;
        }
    });
    return {found, found == FeatureStore::NoRow ? nullptr : labelEntryOf(found)};
}

FeatureStore::Row Graph::labelOwnerRow(std::int32_t item) const
{
    if (m_labelsOnly) {
        return m_labelsOnly->owner(item);
    }
    return ownerAmong(partsOf(item));
}

void Graph::selectItem(std::int32_t item, bool selected)
{
    FeatureStore& store = m_map->store();
    const std::int32_t count = partCount(item);
    for (std::int32_t k = 0; k < count; ++k) {
        store.setSelected(part(item, k).row, selected);
    }
}

HRESULT Graph::setLabel(std::int32_t item, const QString& text, std::int32_t index)
{
    // The text in UTF-8 as the store would encode it, once the caption is known to be written.
    return writeLabel(item, labelOwnerRow(item), index,
        [&](FeatureStore& store, FeatureStore::Row label) { store.setCaptionText(label, text); });
}

template<class Write>
HRESULT Graph::writeLabel(
    std::int32_t item, FeatureStore::Row owner, std::int32_t index, Write&& write, FeatureStore::Row known)
{
    if (owner == FeatureStore::NoRow) {
        return S_OK;
    }
    if (index < 0) {
        return E_INVALIDARG;
    }
    try {
        FeatureStore& store = m_map->store();
        const FeatureStore::Row existing = known != FeatureStore::NoRow ? known : store.caption(owner, index);
        const bool existed = existing != FeatureStore::NoRow;
        const FeatureStore::Row label = existed ? existing : m_map->addLabelRow(owner, index);
        write(store, label);
        if (!existed) {
            markMadeCaption(item);
        }
    } catch (const EMapError&) {
        return E_FAIL;
    }
    return S_OK;
}

void Graph::markMadeCaption(std::int32_t item)
{
    // The new caption joins the item's parts, with its layer's label entry.
    if (m_madeCaptions.empty()) {
        m_madeCaptions.assign((static_cast<std::size_t>(itemCount()) + 63) / 64, 0);
    }
    const auto at = static_cast<std::size_t>(item);
    m_madeCaptions[at / 64] |= std::uint64_t(1) << (at % 64);
}

void Graph::addMissingCaptions(
    const std::int32_t* items, const std::int32_t* indexes, std::int32_t first, std::int32_t last)
{
    m_missingItems.clear();
    m_missingOwners.clear();
    m_missingIndexes.clear();
    m_missingAt.clear();
    for (std::int32_t k = first; k < last; ++k) {
        const FeatureStore::Row owner = m_runOwners[std::size_t(k - first)];
        // A label the run refuses stops it: nothing after it is made.
        if (!isItem(items[k]) || indexes[k] < 0) {
            break;
        }
        if (owner == FeatureStore::NoRow) {
            continue;
        }
        // Found as it was fetched, a caption is not looked for again by its write.
        if (m_runCaptions[std::size_t(k - first)] != FeatureStore::NoRow) {
            continue;
        }
        // The same caption twice in a run is made once.
        bool asked = false;
        for (std::size_t m = 0; m < m_missingOwners.size() && !asked; ++m) {
            asked = m_missingOwners[m] == owner && m_missingIndexes[m] == indexes[k];
        }
        if (!asked) {
            m_missingItems.push_back(items[k]);
            m_missingOwners.push_back(owner);
            m_missingIndexes.push_back(indexes[k]);
            m_missingAt.push_back(k - first);
        }
    }
    if (m_missingOwners.empty()) {
        return;
    }
    m_missingMade.assign(m_missingOwners.size(), FeatureStore::NoRow);
    try {
        m_map->addLabelRows(m_missingOwners, m_missingIndexes, m_missingMade);
    } catch (const EMapError&) {
        // The labels' own writes make what is still missing, and fail where it fails.
    }
    for (std::size_t m = 0; m < m_missingMade.size(); ++m) {
        if (m_missingMade[m] != FeatureStore::NoRow) {
            markMadeCaption(m_missingItems[m]);
            m_runCaptions[std::size_t(m_missingAt[m])] = m_missingMade[m];
        }
    }
}

const Graph::TagRun* Graph::tagRunOf(std::int32_t item) const
{
    const auto after = std::upper_bound(
        m_tagRuns.begin(), m_tagRuns.end(), item, [](std::int32_t at, const TagRun& run) { return at < run.first; });
    if (after == m_tagRuns.begin()) {
        return nullptr;
    }
    const TagRun& run = *(after - 1);
    return item - run.first < run.count ? &run : nullptr;
}

void Graph::makeTagsDense()
{
    m_tagKinds.assign(static_cast<std::size_t>(itemCount()), NoTag);
    m_integerTags.assign(static_cast<std::size_t>(itemCount()), 0);
    for (const TagRun& run : m_tagRuns) {
        for (std::int32_t k = 0; k < run.count; ++k) {
            const auto at = static_cast<std::size_t>(run.first + k);
            m_tagKinds[at] = IntegerTag;
            m_integerTags[at] = run.value + k;
        }
    }
    std::vector<TagRun>().swap(m_tagRuns);
    for (const auto& [item, value] : m_otherTags) {
        m_tagKinds[static_cast<std::size_t>(item)] = OtherTag;
    }
}

OleVariant Graph::tag(std::int32_t item) const
{
    if (m_tagKinds.empty()) {
        if (const TagRun* run = tagRunOf(item)) {
            return OleVariant(run->value + (item - run->first));
        }
        const auto other = m_otherTags.find(item);
        return other != m_otherTags.end() ? other->second : OleVariant();
    }
    const auto at = static_cast<std::size_t>(item);
    switch (m_tagKinds[at]) {
    case IntegerTag:
        return OleVariant(m_integerTags[at]);
    case OtherTag:
        return m_otherTags.at(item);
    default:
        return {};
    }
}

void Graph::setTag(std::int32_t item, const OleVariant& tag)
{
    if (tag.vt() == varInteger) {
        setIntegerTag(item, tag.toInt());
        return;
    }
    if (m_tagKinds.empty()) {
        // Any other value on an item no run holds lies beside the runs.
        if (!tagRunOf(item)) {
            if (tag.isEmpty()) {
                m_otherTags.erase(item);
            } else {
                m_otherTags[item] = tag;
            }
            return;
        }
        makeTagsDense();
    }
    const auto at = static_cast<std::size_t>(item);
    if (m_tagKinds[at] == OtherTag) {
        m_otherTags.erase(item);
    }
    if (tag.isEmpty()) {
        m_tagKinds[at] = NoTag;
    } else {
        m_tagKinds[at] = OtherTag;
        m_otherTags[item] = tag;
    }
}

void Graph::setIntegerTag(std::int32_t item, std::int32_t value)
{
    if (m_tagKinds.empty()) {
        // Runs while tags keep to them: an integer after the last run, going
        // on with it, or starting one while runs cost less than columns.
        const bool afterRuns = m_tagRuns.empty() || item - m_tagRuns.back().first >= m_tagRuns.back().count;
        if (afterRuns) {
            // A build tags every item: the hash is not asked when it is empty.
            if (!m_otherTags.empty()) {
                m_otherTags.erase(item);
            }
            TagRun* last = m_tagRuns.empty() ? nullptr : &m_tagRuns.back();
            if (last && last->first + last->count == item && std::int64_t(last->value) + last->count == value) {
                ++last->count;
                return;
            }
            if ((m_tagRuns.size() + 1) * sizeof(TagRun) < static_cast<std::size_t>(itemCount()) * 5) {
                m_tagRuns.push_back({item, 1, value});
                return;
            }
        }
        makeTagsDense();
    }
    // The plug-ins' tags are integers (their parts' handles): a column holds
    // them, and a variant is kept only for another kind of value.
    const auto at = static_cast<std::size_t>(item);
    if (m_tagKinds[at] == OtherTag) {
        m_otherTags.erase(item);
    }
    m_tagKinds[at] = IntegerTag;
    m_integerTags[at] = value;
}

bool Graph::isFlagged(std::int32_t item) const
{
    return !m_flags.empty() && m_flags[static_cast<std::size_t>(item)] != 0;
}

void Graph::setFlagged(std::int32_t item, bool flagged)
{
    if (m_flags.empty()) {
        m_flags.resize(static_cast<std::size_t>(itemCount()), 0);
    }
    m_flags[static_cast<std::size_t>(item)] = flagged ? 1 : 0;
}

GraphNode* Graph::node(std::int32_t index) const
{
    auto it = m_nodeObjects.find(index);
    if (it == m_nodeObjects.end()) {
        it = m_nodeObjects.emplace(index, makeComObject<GraphNode>(const_cast<Graph*>(this), index)).first;
    }
    return it->second.get();
}

GraphEdge* Graph::edge(std::int32_t index) const
{
    auto it = m_edgeObjects.find(index);
    if (it == m_edgeObjects.end()) {
        it = m_edgeObjects.emplace(index, makeComObject<GraphEdge>(const_cast<Graph*>(this), nodeCount() + index))
                 .first;
    }
    return it->second.get();
}

QList<ComPtr<GraphNode>> Graph::nodes() const
{
    QList<ComPtr<GraphNode>> result;
    for (std::int32_t i = 0; i < nodeCount(); ++i) {
        result.append(ComPtr<GraphNode>(node(i)));
    }
    return result;
}

QList<ComPtr<GraphEdge>> Graph::edges() const
{
    QList<ComPtr<GraphEdge>> result;
    for (std::int32_t i = 0; i < edgeCount(); ++i) {
        result.append(ComPtr<GraphEdge>(edge(i)));
    }
    return result;
}

HRESULT Graph::ResetTags()
{
    std::vector<TagRun>().swap(m_tagRuns);
    std::vector<std::uint8_t>().swap(m_tagKinds);
    std::vector<std::int32_t>().swap(m_integerTags);
    std::unordered_map<std::int32_t, OleVariant>().swap(m_otherTags);
    return S_OK;
}

HRESULT Graph::get_ItemCount(std::int32_t* count)
{
    if (!count) {
        return E_POINTER;
    }
    *count = itemCount();
    return S_OK;
}

HRESULT Graph::get_Item(std::int32_t index, IGraphItem** item)
{
    if (!item) {
        return E_POINTER;
    }
    *item = nullptr;
    if (m_labelsOnly) {
        return E_FAIL;
    }
    if (index < 0 || index >= itemCount()) {
        return DISP_E_BADINDEX;
    }
    // The start first, then the nodes, then the edges, each without the start.
    auto giveNode = [&](std::int32_t n) { return handOut<IGraphItem>(static_cast<IGraphNode*>(node(n)), item); };
    auto giveEdge = [&](std::int32_t e) { return handOut<IGraphItem>(static_cast<IGraphEdge*>(edge(e)), item); };
    if (index == 0) {
        return m_startNode >= 0 ? giveNode(m_startNode) : giveEdge(m_startEdge);
    }
    // The start is the first of its list: breadth-first from it.
    const std::int32_t nodesAfterStart = m_startNode >= 0 ? nodeCount() - 1 : nodeCount();
    const std::int32_t nodeOffset = m_startNode >= 0 ? 1 : 0;
    const std::int32_t edgeOffset = m_startEdge >= 0 ? 1 : 0;
    std::int32_t rest = index - 1;
    if (rest < nodesAfterStart) {
        return giveNode(rest + nodeOffset);
    }
    rest -= nodesAfterStart;
    return giveEdge(rest + edgeOffset);
}

HRESULT Graph::get_EdgeCount(std::int32_t* count)
{
    if (!count) {
        return E_POINTER;
    }
    *count = edgeCount();
    return S_OK;
}

HRESULT Graph::get_Edge(std::int32_t index, IGraphEdge** edge)
{
    if (!edge) {
        return E_POINTER;
    }
    if (m_labelsOnly) {
        *edge = nullptr;
        return E_FAIL;
    }
    if (index < 0 || index >= edgeCount()) {
        *edge = nullptr;
        return DISP_E_BADINDEX;
    }
    return handOut<IGraphEdge>(this->edge(index), edge);
}

HRESULT Graph::get_NodeCount(std::int32_t* count)
{
    if (!count) {
        return E_POINTER;
    }
    *count = nodeCount();
    return S_OK;
}

HRESULT Graph::get_Node(std::int32_t index, IGraphNode** node)
{
    if (!node) {
        return E_POINTER;
    }
    if (m_labelsOnly) {
        *node = nullptr;
        return E_FAIL;
    }
    if (index < 0 || index >= nodeCount()) {
        *node = nullptr;
        return DISP_E_BADINDEX;
    }
    return handOut<IGraphNode>(this->node(index), node);
}

HRESULT Graph::EdgeEnds(std::int32_t count, std::int32_t* first, std::int32_t* second)
{
    if (m_labelsOnly) {
        return E_FAIL;
    }
    if (count != edgeCount()) {
        return E_INVALIDARG;
    }
    if (count > 0 && (!first || !second)) {
        return E_POINTER;
    }
    for (std::size_t e = 0; e < m_ends.size(); ++e) {
        first[e] = m_ends[e].first;
        second[e] = m_ends[e].second;
    }
    return S_OK;
}

HRESULT Graph::PartCount(std::int32_t item, std::int32_t* count)
{
    if (!count) {
        return E_POINTER;
    }
    if (m_labelsOnly) {
        return E_FAIL;
    }
    if (!isItem(item)) {
        return DISP_E_BADINDEX;
    }
    *count = partCount(item);
    return S_OK;
}

HRESULT Graph::PartKind(std::int32_t item, std::int32_t index, std::int32_t* kind)
{
    if (!kind) {
        return E_POINTER;
    }
    if (m_labelsOnly) {
        return E_FAIL;
    }
    if (!isItem(item) || index < 0 || index >= partCount(item)) {
        return DISP_E_BADINDEX;
    }
    *kind = m_map->store().kind(part(item, index).row);
    return S_OK;
}

HRESULT Graph::PartValue(std::int32_t item, std::int32_t index, const QString& name, OleVariant* value)
{
    if (!value) {
        return E_POINTER;
    }
    if (m_labelsOnly) {
        return E_FAIL;
    }
    if (!isItem(item) || index < 0 || index >= partCount(item)) {
        return DISP_E_BADINDEX;
    }
    const GraphItemPart found = part(item, index);
    return attributeValue(m_map->store(), found.row, found.entry, name, /*useDefault=*/true, value);
}

HRESULT Graph::askedAttribute(std::int32_t item, std::int32_t index, const QString& name, GraphItemPart& found,
    const FeatureAttribute*& asked) const
{
    if (m_labelsOnly) {
        return E_FAIL;
    }
    if (!isItem(item) || index < 0 || index >= partCount(item)) {
        return DISP_E_BADINDEX;
    }
    found = part(item, index);
    asked = found.entry ? found.entry->attribute(name) : nullptr;
    return asked ? S_OK : DISP_E_UNKNOWNNAME;
}

AttributeCell Graph::askedCell(const GraphItemPart& found, const FeatureAttribute* asked) const
{
    const FeatureStore& store = m_map->store();
    const int k = store.attributePosition(found.row, found.entry->nameIdIn(asked, store));
    return k < 0 ? AttributeCell {} : store.attributeCell(found.row, k);
}

HRESULT Graph::PartNumber(std::int32_t item, std::int32_t index, const QString& name, double* number)
{
    if (!number) {
        return E_POINTER;
    }
    GraphItemPart found {};
    const FeatureAttribute* asked = nullptr;
    if (const HRESULT status = askedAttribute(item, index, name, found, asked); FAILED(status)) {
        return status;
    }
    return askedNumber(found, asked, *number) ? S_OK : S_FALSE;
}

namespace {

// The number PartNumber gives for a part's cell of the attribute its entry
// asks for as asked; false for S_FALSE.
bool numberOfCell(const AttributeCell& cell, const FeatureAttribute* asked, double& number)
{
    double value = 0;
    switch (cell.type) {
    case AttributeCell::Real:
        value = std::bit_cast<double>(cell.cell);
        break;
    case AttributeCell::Integer:
        value = static_cast<std::int32_t>(static_cast<std::uint32_t>(cell.cell));
        break;
    case AttributeCell::Empty:
    case AttributeCell::Null:
        if (asked->value.vt() != varDouble) {
            return false;
        }
        value = asked->value.toDouble();
        break;
    default:
        return false;
    }
    if (!std::isfinite(value)) {
        return false;
    }
    number = value;
    return true;
}

} // namespace

bool Graph::askedNumber(const GraphItemPart& found, const FeatureAttribute* asked, double& number) const
{
    return numberOfCell(askedCell(found, asked), asked, number);
}

HRESULT Graph::PartNumbers(std::int32_t item, std::int32_t index, const QString* names, std::int32_t count,
    double* numbers, std::uint32_t* given)
{
    if (!given || (count > 0 && (!names || !numbers))) {
        return E_POINTER;
    }
    if (count < 0 || count > 32) {
        return E_INVALIDARG;
    }
    if (m_labelsOnly) {
        return E_FAIL;
    }
    if (!isItem(item) || index < 0 || index >= partCount(item)) {
        return DISP_E_BADINDEX;
    }
    const GraphItemPart found = part(item, index);
    // Every name known first, so that a failure leaves the numbers untouched.
    const FeatureAttribute* asked[32];
    for (std::int32_t k = 0; k < count; ++k) {
        asked[k] = found.entry ? found.entry->attribute(names[k]) : nullptr;
        if (!asked[k]) {
            return DISP_E_UNKNOWNNAME;
        }
    }
    std::uint32_t bits = 0;
    for (std::int32_t k = 0; k < count; ++k) {
        if (askedNumber(found, asked[k], numbers[k])) {
            bits |= std::uint32_t(1) << k;
        }
    }
    *given = bits;
    return count == 32 ? (bits == ~std::uint32_t(0) ? S_OK : S_FALSE)
                       : (bits == (std::uint32_t(1) << count) - 1 ? S_OK : S_FALSE);
}

HRESULT Graph::PartText(std::int32_t item, std::int32_t index, const QString& name, QString* text)
{
    if (!text) {
        return E_POINTER;
    }
    GraphItemPart found {};
    const FeatureAttribute* asked = nullptr;
    if (const HRESULT status = askedAttribute(item, index, name, found, asked); FAILED(status)) {
        return status;
    }
    const FeatureStore& store = m_map->store();
    const AttributeCell cell = askedCell(found, asked);
    switch (cell.type) {
    case AttributeCell::Text: {
        const std::string_view utf8 = store.textOf(cell);
        *text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
        return S_OK;
    }
    case AttributeCell::Empty:
    case AttributeCell::Null:
        if (asked->value.vt() != varOleStr) {
            return S_FALSE;
        }
        *text = asked->value.toString();
        return S_OK;
    default:
        return S_FALSE;
    }
}

namespace {

// Whether QString::fromUtf8 turns the bytes into a text that gives the same
// bytes back: valid UTF-8 that does not begin with a byte order mark (the
// conversion drops one there). Names are mostly ASCII, checked 8 bytes at a time.
bool comesBackTheSame(std::string_view utf8)
{
    std::size_t k = 0;
    for (; k + 8 <= utf8.size(); k += 8) {
        std::uint64_t word;
        std::memcpy(&word, utf8.data() + k, sizeof word);
        if ((word & 0x8080808080808080u) != 0) {
            break;
        }
    }
    while (k < utf8.size() && static_cast<unsigned char>(utf8[k]) < 0x80) {
        ++k;
    }
    if (k == utf8.size()) {
        return true;
    }
    return !utf8.starts_with("\xEF\xBB\xBF") && isWellFormedUtf8(utf8.data() + k, utf8.size() - k);
}

// Whether the default of an attribute an entry asks for is the empty text,
// which PartTextUtf8 gives for a part that lacks the attribute.
bool emptyTextByDefault(const FeatureAttribute* asked)
{
    return asked->value.vt() == varOleStr && asked->value.toString().isEmpty();
}

// The bytes PartTextUtf8 gives for a part's cell of an attribute (whose
// default is the empty text or not); false for S_FALSE.
bool utf8OfCell(const FeatureStore& store, const AttributeCell& cell, bool emptyByDefault, std::string_view& utf8)
{
    switch (cell.type) {
    case AttributeCell::Text:
        utf8 = store.textOf(cell);
        return comesBackTheSame(utf8);
    case AttributeCell::Empty:
    case AttributeCell::Null:
        utf8 = {};
        return emptyByDefault;
    default:
        return false;
    }
}

} // namespace

HRESULT Graph::PartTextUtf8(
    std::int32_t item, std::int32_t index, const QString& name, const char** bytes, std::int32_t* size)
{
    if (!bytes || !size) {
        return E_POINTER;
    }
    GraphItemPart found {};
    const FeatureAttribute* asked = nullptr;
    if (const HRESULT status = askedAttribute(item, index, name, found, asked); FAILED(status)) {
        return status;
    }
    std::string_view utf8;
    if (!utf8OfCell(m_map->store(), askedCell(found, asked), emptyTextByDefault(asked), utf8)) {
        return S_FALSE;
    }
    *bytes = utf8.empty() ? "" : utf8.data();
    *size = static_cast<std::int32_t>(utf8.size());
    return S_OK;
}

HRESULT Graph::SelectPart(std::int32_t item, std::int32_t index, bool selected)
{
    if (m_labelsOnly) {
        return E_FAIL;
    }
    if (!isItem(item) || index < 0 || index >= partCount(item)) {
        return DISP_E_BADINDEX;
    }
    m_map->store().setSelected(part(item, index).row, selected);
    return S_OK;
}

HRESULT Graph::SelectItems(std::int32_t first, std::int32_t count, bool selected)
{
    if (m_labelsOnly) {
        return E_FAIL;
    }
    if (count < 0 || first < 0 || first > itemCount() - count) {
        return DISP_E_BADINDEX;
    }
    // What selectItem does item by item, with the label entries' kinds
    // looked up in bits by layer rather than in their sets: a command
    // selects every item of a graph of millions of parts.
    FeatureStore& store = m_map->store();
    std::vector<std::uint64_t> labelKinds;
    bool narrow = true;
    for (auto kinds = m_labelKinds.cbegin(); kinds != m_labelKinds.cend(); ++kinds) {
        if (kinds.key() >= labelKinds.size()) {
            labelKinds.resize(std::size_t(kinds.key()) + 1, 0);
        }
        for (const std::int32_t kind : kinds.value()) {
            if (kind >= 0 && kind < 64) {
                labelKinds[kinds.key()] |= std::uint64_t(1) << kind;
            } else {
                narrow = false;
            }
        }
    }
    const auto named = [&](FeatureStore::Row caption) {
        if (caption >= m_rowsAtSearch) {
            return false;
        }
        const std::uint16_t slot = store.layerSlot(caption);
        const std::int32_t kind = store.kind(caption);
        if (narrow) {
            return slot < labelKinds.size() && kind >= 0 && kind < 64 && (labelKinds[slot] >> kind & 1) != 0;
        }
        const auto kinds = m_labelKinds.constFind(slot);
        return kinds != m_labelKinds.cend() && kinds->contains(kind);
    };
    forEachPartRun(first, count, [&](std::int32_t item, const PartRun& parts) {
        for (std::uint32_t k = parts.start; k < parts.start + parts.count; ++k) {
            store.setSelectedWithin(parts.list.rows[k], selected);
        }
        if (!m_labelKinds.isEmpty()) {
            for (std::uint32_t k = parts.start; k < parts.start + parts.count; ++k) {
                store.forEachCaption(parts.list.rows[k], [&](FeatureStore::Row caption) {
                    if (named(caption)) {
                        store.setSelectedWithin(caption, selected);
                    }
                });
            }
        }
        forEachMadeCaption(item, [&](FeatureStore::Row caption) { store.setSelectedWithin(caption, selected); });
    });
    if (count > 0) {
        store.selectionChanged();
    }
    return S_OK;
}

HRESULT Graph::SetItemTag(std::int32_t item, const OleVariant& tag)
{
    if (!isItem(item)) {
        return DISP_E_BADINDEX;
    }
    setTag(item, tag.deref());
    return S_OK;
}

HRESULT Graph::SetItemIntegerTag(std::int32_t item, std::int32_t tag)
{
    if (!isItem(item)) {
        return DISP_E_BADINDEX;
    }
    setIntegerTag(item, tag);
    return S_OK;
}

HRESULT Graph::SetItemLabel(std::int32_t item, const QString& text, std::int32_t index)
{
    if (!isItem(item)) {
        return DISP_E_BADINDEX;
    }
    return setLabel(item, text, index);
}

HRESULT Graph::SetItemLabelsUtf8(std::int32_t count, const std::int32_t* items, const std::int32_t* indexes,
    const char* bytes, const std::uint32_t* ends)
{
    if (count < 0) {
        return E_INVALIDARG;
    }
    if (count == 0) {
        return S_OK;
    }
    if (!items || !indexes || !ends || (!bytes && ends[count - 1] != 0)) {
        return E_POINTER;
    }
    // The texts are checked as one run, once: each is valid UTF-8 when the
    // run is and none ends inside a character.
    std::uint32_t from = 0;
    for (std::int32_t k = 0; k < count; ++k) {
        if (ends[k] < from) {
            return E_INVALIDARG;
        }
        from = ends[k];
    }
    const std::uint32_t total = ends[count - 1];
    if (!isWellFormedUtf8(bytes, total)) {
        return E_INVALIDARG;
    }
    for (std::int32_t k = 0; k + 1 < count; ++k) {
        if (ends[k] < total && (static_cast<unsigned char>(bytes[ends[k]]) & 0xC0) == 0x80) {
            return E_INVALIDARG;
        }
    }
    FeatureStore& store = m_map->store();
    std::optional<ColumnPagesAhead::Watch> watch;
    if (ColumnPagesAhead* pages = labelPages(count)) {
        watch.emplace(*pages);
        try {
            store.prepareCaptionRows(
                2 * m_lastLabelRows, 2 * m_lastLabelBytes, [&](std::pair<const void*, std::size_t> range) {
                    if (range.second > 0) {
                        m_labelRanges.push_back(range);
                    }
                });
        } catch (const std::bad_alloc&) {
            // No room made ahead: the writes grow the columns as they go.
            m_labelRanges.clear();
        }
        pages->ask(m_labelRanges);
    }
    // What this run adds tells what the next will.
    const auto rowsBefore = static_cast<std::size_t>(store.size());
    const std::size_t bytesBefore = store.textPoolSize();
    const auto measure = qScopeGuard([&] {
        m_lastLabelRows = static_cast<std::size_t>(store.size()) - rowsBefore;
        m_lastLabelBytes = store.textPoolSize() - bytesBefore;
    });
    // A few labels at a time: their owners found and their captions' places
    // fetched into the cache, then written in turn. Captions lie all over
    // the map, so that each label otherwise waits for memory several times.
    constexpr std::int32_t Ahead = 32;
    m_runOwners.resize(Ahead);
    m_runCaptions.resize(Ahead);
    from = 0;
    for (std::int32_t first = 0; first < count; first += Ahead) {
        const std::int32_t last = std::min(count, first + Ahead);
        for (std::int32_t k = first; k < last; ++k) {
            // A pipe's two labels come one after the other: its owner is found once.
            const FeatureStore::Row owner = k > first && items[k] == items[k - 1]
                ? m_runOwners[std::size_t(k - 1 - first)]
                : isItem(items[k]) ? labelOwnerRow(items[k])
                                   : FeatureStore::NoRow;
            m_runOwners[std::size_t(k - first)] = owner;
            if (owner != FeatureStore::NoRow) {
                store.prefetchCaptions(owner);
            }
        }
        for (std::int32_t k = first; k < last; ++k) {
            if (const FeatureStore::Row owner = m_runOwners[std::size_t(k - first)]; owner != FeatureStore::NoRow) {
                store.prefetchFirstCaption(owner);
            }
        }
        // The captions found here are not looked for again.
        for (std::int32_t k = first; k < last; ++k) {
            const FeatureStore::Row owner = m_runOwners[std::size_t(k - first)];
            m_runCaptions[std::size_t(k - first)] = owner != FeatureStore::NoRow && indexes[k] >= 0
                ? store.prefetchCaption(owner, indexes[k])
                : FeatureStore::NoRow;
        }
        // The captions a first calculation lacks, made together.
        addMissingCaptions(items, indexes, first, last);
        for (std::int32_t k = first; k < last; ++k) {
            if (!isItem(items[k])) {
                return DISP_E_BADINDEX;
            }
            const std::string_view text(bytes + from, ends[k] - from);
            const auto at = std::size_t(k - first);
            const HRESULT status = writeLabel(
                items[k], m_runOwners[at], indexes[k],
                [&](FeatureStore& into, FeatureStore::Row label) { into.writeCaptionTextUtf8(label, text); },
                m_runCaptions[at]);
            if (FAILED(status)) {
                return status;
            }
            from = ends[k];
        }
    }
    return S_OK;
}

ColumnPagesAhead* Graph::labelPages(std::int32_t count)
{
    // A run shorter than this adds too little for a thread to be worth its start.
    constexpr std::int32_t LongRun = 512;
    if (!m_labelPagesTried && count >= LongRun && OrderedBlocks::usableCores() > 1) {
        m_labelPagesTried = true;
        auto pages = std::make_unique<ColumnPagesAhead>();
        if (pages->running()) {
            m_labelPages = std::move(pages);
        }
    }
    return m_labelPages.get();
}

HRESULT Graph::PartsReader(const GraphPartQuery* queries, std::int32_t count, IGraphPartsReader** reader)
{
    if (!reader || (count > 0 && !queries)) {
        return E_POINTER;
    }
    *reader = nullptr;
    if (m_labelsOnly) {
        return E_FAIL;
    }
    if (count < 0) {
        return E_INVALIDARG;
    }
    for (std::int32_t q = 0; q < count; ++q) {
        const GraphPartQuery& query = queries[q];
        if (query.numberCount < 0 || query.numberCount > GraphPartQuery::MaxNumbers
            || (query.numberCount > 0 && !query.numberNames)) {
            return E_INVALIDARG;
        }
        for (std::int32_t k = 0; k < q; ++k) {
            if (queries[k].kind == query.kind) {
                return E_INVALIDARG;
            }
        }
    }
    return handOut<IGraphPartsReader>(makeComObject<GraphPartsReader>(this, queries, count).get(), reader);
}

namespace {

// A loan of a store's texts: the store's address until it tells the loan
// that it goes, which the loan passes on to its borrower.
class GraphTextLoan : public TComObject<IGraphTextLoan>
{
public:
    GraphTextLoan(FeatureStore& store, IGraphTextBorrower* borrower)
        : m_store(&store)
        , m_borrower(borrower)
    {
    }
    void Initialize() override
    {
        m_loan = m_store->lendTexts([this] { end(); });
    }

    const char* TextBase() override { return m_store ? m_store->textBase() : nullptr; }
    std::uint64_t TextSize() override { return m_store ? m_store->textPoolSize() : 0; }

private:
    void end()
    {
        // The borrower may let go of its last reference as it is told.
        const ComPtr<GraphTextLoan> alive(this);
        std::exchange(m_borrower, nullptr)->TextsEnding();
        m_store = nullptr;
        m_loan.reset();
    }

    FeatureStore* m_store;
    IGraphTextBorrower* m_borrower;
    std::shared_ptr<void> m_loan;
};

} // namespace

HRESULT Graph::LendTexts(IGraphTextBorrower* borrower, IGraphTextLoan** loan)
{
    if (!borrower || !loan) {
        return E_POINTER;
    }
    return handOut<IGraphTextLoan>(makeComObject<GraphTextLoan>(m_map->store(), borrower), loan);
}

HRESULT Graph::Bounds(double* left, double* bottom, double* right, double* top)
{
    if (!left || !bottom || !right || !top) {
        return E_POINTER;
    }
    if (m_labelsOnly) {
        return E_FAIL;
    }
    const FeatureStore& store = m_map->store();
    constexpr double Infinity = std::numeric_limits<double>::infinity();
    double minX = Infinity;
    double minY = Infinity;
    double maxX = -Infinity;
    double maxY = -Infinity;
    bool unsound = false;
    for (const ItemParts* parts : {&m_nodeParts, &m_edgeParts}) {
        for (const FeatureStore::Row row : parts->rows) {
            for (const QPointF& point : store.points(row)) {
                // No comparison holds for NaN, which would pass unseen.
                unsound = unsound || !std::isfinite(point.x()) || !std::isfinite(point.y());
                minX = std::min(minX, point.x());
                minY = std::min(minY, point.y());
                maxX = std::max(maxX, point.x());
                maxY = std::max(maxY, point.y());
            }
        }
    }
    if (unsound) {
        minX = minY = -Infinity;
        maxX = maxY = Infinity;
    }
    if (minX > maxX) {
        return S_FALSE;
    }
    *left = minX;
    *bottom = minY;
    *right = maxX;
    *top = maxY;
    return S_OK;
}

// ---------------------------------------------------------------------------
// Reading the parts in blocks

GraphPartsReader::GraphPartsReader(Graph* graph, const GraphPartQuery* queries, std::int32_t count)
    : m_graph(graph)
{
    const FeatureStore& store = graph->map()->store();
    for (std::int32_t q = 0; q < count; ++q) {
        m_queries.push_back({queries[q].kind, queries[q].numberCount, queries[q].textName != nullptr});
        m_widest = std::max(m_widest, queries[q].numberCount);
    }
    const std::vector<GraphEntry*>& entries = graph->m_partEntries;
    m_asked.resize(entries.size() * m_queries.size() * AskedPerQuery);
    for (std::size_t e = 0; e < entries.size(); ++e) {
        const GraphEntry* entry = entries[e];
        if (!entry) {
            continue;
        }
        for (std::size_t q = 0; q < m_queries.size(); ++q) {
            Asked* row = &m_asked[(e * m_queries.size() + q) * AskedPerQuery];
            const auto ask = [&](Asked& to, const QString& name) {
                to.attribute = entry->attribute(name);
                to.nameId = to.attribute ? entry->nameIdIn(to.attribute, store) : -1;
                to.emptyByDefault = to.attribute && emptyTextByDefault(to.attribute);
            };
            for (std::int32_t n = 0; n < queries[q].numberCount; ++n) {
                ask(row[n], queries[q].numberNames[n]);
            }
            if (queries[q].textName) {
                ask(row[GraphPartQuery::MaxNumbers], *queries[q].textName);
            }
        }
    }
}

int GraphPartsReader::queryOf(std::int32_t kind) const
{
    for (std::size_t q = 0; q < m_queries.size(); ++q) {
        if (m_queries[q].kind == kind) {
            return static_cast<int>(q);
        }
    }
    return -1;
}

void GraphPartsReader::readPart(
    FeatureStore::Row row, std::uint32_t entry, GraphPartsBlock& block, std::size_t at) const
{
    const FeatureStore& store = m_graph->map()->store();
    const std::int32_t kind = store.kind(row);
    block.kinds[at] = kind;
    std::uint32_t given = 0;
    const int q = queryOf(kind);
    if (q >= 0 && m_graph->m_partEntries[entry]) {
        const Query& query = m_queries[std::size_t(q)];
        const Asked* asked = this->asked(entry, q);
        const auto cellOf = [&](const Asked& a) {
            const int k = store.attributePosition(row, a.nameId);
            return k < 0 ? AttributeCell {} : store.attributeCell(row, k);
        };
        double* numbers = block.numbers + at * std::size_t(block.numberStride);
        for (std::int32_t n = 0; n < query.numberCount; ++n) {
            if (asked[n].attribute && numberOfCell(cellOf(asked[n]), asked[n].attribute, numbers[n])) {
                given |= std::uint32_t(1) << n;
            }
        }
        const Asked& text = asked[GraphPartQuery::MaxNumbers];
        std::string_view utf8;
        if (query.text && text.attribute && utf8OfCell(store, cellOf(text), text.emptyByDefault, utf8)) {
            given |= GraphPartsBlock::TextGiven;
            block.texts[at] = utf8.empty() ? "" : utf8.data();
            block.textSizes[at] = static_cast<std::int32_t>(utf8.size());
        }
    }
    block.given[at] = given;
}

HRESULT GraphPartsReader::Read(std::int32_t first, std::int32_t count, GraphPartsBlock* block, std::int32_t* read)
{
    if (!block || !read) {
        return E_POINTER;
    }
    *read = 0;
    const Graph& graph = *m_graph;
    if (graph.m_labelsOnly) {
        return E_FAIL;
    }
    if (first < 0 || count < 0 || first > graph.itemCount() - count) {
        return DISP_E_BADINDEX;
    }
    if (block->numberStride < m_widest || block->partRoom < 0) {
        return E_INVALIDARG;
    }
    if (count > 0
        && (!block->featureCounts
            || (block->partRoom > 0
                && (!block->kinds || !block->given || !block->texts || !block->textSizes
                    || (m_widest > 0 && !block->numbers))))) {
        return E_POINTER;
    }
    // An item's start is summed from the counts of the items before it in
    // its list, so a run of items takes it once and then adds their counts.
    const Graph::ItemParts* list = nullptr;
    std::uint32_t start = 0;
    std::size_t parts = 0;
    std::int32_t done = 0;
    for (; done < count; ++done) {
        const std::int32_t item = first + done;
        const bool node = item < graph.nodeCount();
        const Graph::ItemParts& itemList = node ? graph.m_nodeParts : graph.m_edgeParts;
        const auto i = static_cast<std::size_t>(node ? item : item - graph.nodeCount());
        if (&itemList != list) {
            list = &itemList;
            start = list->start(i);
        }
        const std::uint32_t features = list->count(i);
        if (features > std::size_t(block->partRoom) - parts) {
            break;
        }
        block->featureCounts[done] = static_cast<std::int32_t>(features);
        for (std::uint32_t k = 0; k < features; ++k) {
            readPart(list->rows[start + k], list->entries[start + k], *block, parts++);
        }
        start += features;
    }
    *read = done;
    return S_OK;
}

// ---------------------------------------------------------------------------
// The service

GraphService::GraphService(Map* map)
    : m_map(map)
{
}

GraphService::~GraphService() = default;

HRESULT GraphService::put_Filter(const QString& filter)
{
    return filter.isEmpty() ? S_OK : E_NOTIMPL;
}

namespace {

MapLayer* ownGraphicLayer(IMapLayer* layer, Map* map)
{
    auto* own = layer ? dynamic_cast<MapLayer*>(layer) : nullptr;
    return own && !own->isGroup() && own->map() == map ? own : nullptr;
}

} // namespace

HRESULT GraphService::AddEntry(IMapLayer* layer, std::int32_t role, IGraphEntry** entry)
{
    if (!entry) {
        return E_POINTER;
    }
    *entry = nullptr;
    MapLayer* own = ownGraphicLayer(layer, m_map.get());
    if (!own || role < 0 || role > 3 || entryCount() >= Graph::MaxEntries) {
        return E_INVALIDARG;
    }
    m_entries.append(makeComObject<GraphEntry>(own, role));
    return handOut(m_entries.last(), entry);
}

HRESULT GraphService::AddLabelEntry(IMapLayer* layer, IGraphEntry** entry)
{
    if (!entry) {
        return E_POINTER;
    }
    *entry = nullptr;
    MapLayer* own = ownGraphicLayer(layer, m_map.get());
    if (!own || entryCount() >= Graph::MaxEntries) {
        return E_INVALIDARG;
    }
    m_labelEntries.append(makeComObject<GraphEntry>(own, GraphEntry::LabelRole));
    return handOut(m_labelEntries.last(), entry);
}

HRESULT GraphService::put_UseEntries(bool use)
{
    m_useEntries = use;
    return S_OK;
}

HRESULT GraphService::Accept(IGraph* graph, bool keep, std::int32_t flags)
{
    Q_UNUSED(flags);
    auto* own = graph ? dynamic_cast<Graph*>(graph) : nullptr;
    if (!own || own->service() != this) {
        return E_INVALIDARG;
    }
    m_accepted = keep ? ComPtr<Graph>(own) : ComPtr<Graph>();
    return S_OK;
}

HRESULT GraphService::GraphAtPoint(double x, double y, double tolerance, IGraph** graph)
{
    if (!graph) {
        return E_POINTER;
    }
    *graph = nullptr;
    try {
        return handOut(search(QPointF(x, y), tolerance, Search::NodeThenEdge), graph);
    } catch (const ESearchStopped& stopped) {
        return stopped.status;
    }
}

HRESULT GraphService::GraphNearPoint(double x, double y, double tolerance, IGraph** graph)
{
    if (!graph) {
        return E_POINTER;
    }
    *graph = nullptr;
    try {
        return handOut(search(QPointF(x, y), 2 * tolerance, Search::Nearest), graph);
    } catch (const ESearchStopped& stopped) {
        return stopped.status;
    }
}

HRESULT GraphService::put_ProgressSink(IProgressSink* sink)
{
    m_progressSink = ComPtr<IProgressSink>(sink);
    return S_OK;
}

namespace {

// A feature that takes part, with the entry that lets it.
// The pointer first: 16 bytes, not 24 (a million-node map has millions).
struct Participant
{
    GraphEntry* entry;
    FeatureStore::Row row;
    std::int32_t role;
};
static_assert(sizeof(Participant) == 16);

// Joins the points that lie within a tolerance of each other, transitively:
// the points are added first, then joined at once.
class Snapper
{
public:
    // cores: those the process may run on; with two the long passes split.
    Snapper(double tolerance, ScratchBlocks& blocks, int cores)
        : m_tolerance(tolerance)
        , m_cores(cores)
        , m_points(ScratchAllocator<QPointF>(blocks))
        , m_parent(ScratchAllocator<std::int32_t>(blocks))
    {
    }

    void reserve(std::size_t points)
    {
        m_points.reserve(points);
        m_parent.reserve(points);
    }

    std::size_t size() const { return m_parent.size(); }

    // Whether passes over this many points split between two threads: with
    // two cores, and enough points that a thread costs less than half a pass.
    bool twoThreads(std::size_t points) const { return m_cores >= 2 && points >= TwoThreadsFrom; }

    // Room for points set one by one, each once, on any thread (set).
    void resize(std::size_t points)
    {
        m_points.resize(points);
        m_parent.resize(points);
    }
    std::int32_t set(std::size_t index, const QPointF& point)
    {
        m_points[index] = point;
        m_parent[index] = static_cast<std::int32_t>(index);
        return static_cast<std::int32_t>(index);
    }

    std::int32_t add(const QPointF& point)
    {
        const auto index = static_cast<std::int32_t>(m_points.size());
        m_points.push_back(point);
        m_parent.push_back(index);
        return index;
    }

    // Joins every two points within the tolerance. The points are sorted by
    // the cell of a grid that holds them, so that a cell's neighbours are
    // found by walking the sorted cells rather than by looking each up in a
    // table of millions: the work is a sort and a few passes in order. Only
    // the distinct places of a cell are compared, so the many line ends at
    // one hub cost no comparisons each. told(f) hears, on the calling thread,
    // that the fraction f of the work is done: between its parts and every
    // TellStride points or cells of its passes.
    void join(const std::function<void(double)>& told)
    {
        const std::size_t count = m_points.size();
        if (count == 0) {
            return;
        }
        // A cell is the tolerance wide, or wider where the points spread over
        // more cells than a key holds: any cell at least the tolerance wide
        // finds the same pairs.
        const bool two = twoThreads(count);
        const std::size_t half = two ? count / 2 : count;
        // Each half's least and greatest x and y.
        std::array<std::array<double, 4>, 2> spans {};
        runInHalves(two, [&](int h) {
            double minX = std::numeric_limits<double>::infinity();
            double minY = minX;
            double maxX = -minX;
            double maxY = -minX;
            for (std::size_t i = h == 0 ? 0 : half; i < (h == 0 ? half : count); ++i) {
                const QPointF& point = m_points[i];
                if (std::isfinite(point.x()) && std::isfinite(point.y())) {
                    minX = std::min(minX, point.x());
                    maxX = std::max(maxX, point.x());
                    minY = std::min(minY, point.y());
                    maxY = std::max(maxY, point.y());
                }
            }
            spans[static_cast<std::size_t>(h)] = {minX, minY, maxX, maxY};
        });
        told(0.1);
        const double minX = std::min(spans[0][0], spans[1][0]);
        const double minY = std::min(spans[0][1], spans[1][1]);
        const double maxX = std::max(spans[0][2], spans[1][2]);
        const double maxY = std::max(spans[0][3], spans[1][3]);
        if (minX > maxX) {
            return; // No finite point: nothing is within a distance of another.
        }
        constexpr double MostCells = 4.0e9; // below 2^32
        const double cell
            = std::max({std::max(m_tolerance, 1e-9), (maxX - minX) / MostCells, (maxY - minY) / MostCells});
        auto cellOf = [cell](double coordinate, double origin) {
            const double at = std::floor((coordinate - origin) / cell);
            // NaN and the infinities in the outermost cells; they meet nothing.
            return static_cast<std::uint64_t>(at >= 0 ? std::min(at, 4294967295.0) : 0.0);
        };
        ScratchList<Keyed> cells(count, m_points.get_allocator());
        runInHalves(two, [&](int h) {
            for (std::size_t i = h == 0 ? 0 : half; i < (h == 0 ? half : count); ++i) {
                cells[i] = {static_cast<std::uint32_t>(cellOf(m_points[i].y(), minY)),
                    static_cast<std::uint32_t>(cellOf(m_points[i].x(), minX)), static_cast<std::int32_t>(i)};
            }
        });
        told(0.2);
        sortByKey(
            cells, [](const Keyed& keyed) { return keyed.key(); }, two);
        told(0.5);

        // Each cell's distinct places, as runs of point indexes: a place met
        // again joins the point that has it and drops out.
        ScratchList<std::int32_t> places(m_parent.get_allocator());
        ScratchList<std::uint32_t> placeStart(m_parent.get_allocator());
        places.reserve(count);
        placeStart.reserve(count + 1);
        std::size_t cellCount = 0;
        for (std::size_t k = 0, tell = 0; k < count;) {
            if (k >= tell) {
                told(0.5 + 0.25 * double(k) / double(count));
                tell = k + TellStride;
            }
            const std::uint64_t key = cells[k].key();
            const auto first = static_cast<std::uint32_t>(places.size());
            placeStart.push_back(first);
            for (; k < count && cells[k].key() == key; ++k) {
                // The cells' order scatters the points' indexes: a point and
                // its root are fetched some points ahead, or each waits for memory.
                if (k + PrefetchAhead < count) {
                    const auto ahead = static_cast<std::size_t>(cells[k + PrefetchAhead].index);
                    __builtin_prefetch(m_points.data() + ahead);
                    __builtin_prefetch(m_parent.data() + ahead, 1);
                }
                const std::int32_t index = cells[k].index;
                const QPointF& point = m_points[static_cast<std::size_t>(index)];
                std::size_t p = first;
                while (p < places.size() && m_points[static_cast<std::size_t>(places[p])] != point) {
                    ++p;
                }
                if (p < places.size()) {
                    unite(index, places[p]);
                } else {
                    places.push_back(index);
                }
            }
            // The cells' keys in order, in the front of the array.
            cells[cellCount++].setKey(key);
        }
        placeStart.push_back(static_cast<std::uint32_t>(places.size()));

        // Each cell with itself and with its neighbours after it in the
        // order: above it, and the three of the next column.
        auto compare = [&](std::size_t a, std::size_t b) {
            for (std::uint32_t p = placeStart[a]; p < placeStart[a + 1]; ++p) {
                const QPointF& point = m_points[static_cast<std::size_t>(places[p])];
                for (std::uint32_t q = a == b ? p + 1 : placeStart[b]; q < placeStart[b + 1]; ++q) {
                    if (QLineF(point, m_points[static_cast<std::size_t>(places[q])]).length() <= m_tolerance) {
                        unite(places[p], places[q]);
                    }
                }
            }
        };
        constexpr std::uint64_t Column = std::uint64_t(1) << 32;
        std::size_t next = 0;
        for (std::size_t c = 0, tell = 0; c < cellCount; ++c) {
            if (c >= tell) {
                told(0.75 + 0.25 * double(c) / double(cellCount));
                tell = c + TellStride;
            }
            if (c + PrefetchAhead < cellCount) {
                __builtin_prefetch(m_points.data() + places[placeStart[c + PrefetchAhead]]);
            }
            const std::uint64_t key = cells[c].key();
            compare(c, c);
            if ((key & (Column - 1)) != Column - 1 && c + 1 < cellCount && cells[c + 1].key() == key + 1) {
                compare(c, c + 1);
            }
            if (key >> 32 == Column - 1) {
                continue;
            }
            // The next column's cells from the one below this cell's row to the one above it.
            const std::uint64_t low = key + Column - ((key & (Column - 1)) != 0 ? 1 : 0);
            const std::uint64_t high = key + Column + ((key & (Column - 1)) != Column - 1 ? 1 : 0);
            while (next < cellCount && cells[next].key() < low) {
                ++next;
            }
            for (std::size_t n = next; n < cellCount && cells[n].key() <= high; ++n) {
                compare(c, n);
            }
        }
    }

    // Drops the points' places, which only join needs; size() stays.
    void dropPoints() { ScratchList<QPointF>(m_points.get_allocator()).swap(m_points); }
    // Drops the joins too: root() may no longer be asked.
    void dropRoots() { ScratchList<std::int32_t>(m_parent.get_allocator()).swap(m_parent); }

    std::int32_t root(std::int32_t index)
    {
        while (m_parent[index] != index) {
            m_parent[index] = m_parent[m_parent[index]];
            index = m_parent[index];
        }
        return index;
    }

private:
    // A point by its cell: the column in the high half of the key, the row
    // in the low. In 4-byte halves, so that a point takes 12 bytes rather
    // than 16 in the sort's two arrays of millions.
    struct Keyed
    {
        std::uint32_t keyLow;
        std::uint32_t keyHigh;
        std::int32_t index;
        std::uint64_t key() const { return keyLow | std::uint64_t(keyHigh) << 32; }
        void setKey(std::uint64_t key)
        {
            keyLow = static_cast<std::uint32_t>(key);
            keyHigh = static_cast<std::uint32_t>(key >> 32);
        }
    };
    static_assert(sizeof(Keyed) == 12);

public:
    static constexpr std::size_t KeyedBytes = sizeof(Keyed);

private:
    void unite(std::int32_t a, std::int32_t b)
    {
        a = root(a);
        b = root(b);
        if (a != b) {
            // The earlier point stays the root, so that a node's place is its first point's.
            m_parent[std::max(a, b)] = std::min(a, b);
        }
    }

    static constexpr std::size_t TwoThreadsFrom = 1 << 16;
    static constexpr std::size_t TellStride = 1 << 16;
    // How far ahead the join's pass over the sorted cells fetches points.
    static constexpr std::size_t PrefetchAhead = 16;

    double m_tolerance;
    int m_cores;
    ScratchList<QPointF> m_points;
    ScratchList<std::int32_t> m_parent;
};

// stateName: the id of "_State" among the map's attribute names, -1 when none has it.
bool isClosedValve(const FeatureStore& store, int stateName, const Participant& participant)
{
    if (participant.role != 2) {
        return false;
    }
    const int k = store.attributePosition(participant.row, stateName);
    if (k < 0) {
        return false;
    }
    OleVariant state;
    if (FAILED(store.attributeValue(participant.row, k).changeType(varInteger, state))) {
        return false;
    }
    return state.toInt() != 0;
}

} // namespace

namespace {

// Tells the sink how far a search has come: steps 1 and 2 (the participants
// and their nodes) take the first half of the scale, the walk the rest. Items
// are reported every ProgressStride, so that a report costs nothing beside them.
class SearchProgress
{
public:
    static constexpr std::int32_t ProgressStride = 4096;
    static constexpr std::int32_t NodesFound = GraphService::SearchProgressTotal / 2;

    explicit SearchProgress(IProgressSink* sink)
        : m_sink(sink)
    {
    }
    // done of count items of the part of the scale from..to.
    void items(std::size_t done, std::size_t count, std::int32_t from, std::int32_t to) const
    {
        if (m_sink && done % ProgressStride == 0) {
            report(
                from + static_cast<std::int32_t>(double(done) / double(std::max<std::size_t>(count, 1)) * (to - from)));
        }
    }
    void report(std::int32_t done) const
    {
        if (!m_sink) {
            return;
        }
        const HRESULT status = m_sink->Progress(done, GraphService::SearchProgressTotal);
        if (FAILED(status)) {
            throw GraphService::ESearchStopped {status};
        }
    }

private:
    IProgressSink* m_sink;
};

} // namespace

ComPtr<Graph> GraphService::search(const QPointF& point, double tolerance, Search how) const
{
    const SearchProgress progress(m_progressSink.get());
    progress.report(0);
    // 1. The features that take part, by layer and kind: the first entry of a
    // layer that names a kind decides its role.
    const FeatureStore& store = m_map->store();
    const int stateName = store.findName(QStringLiteral("_State"));
    // The search's lists, each dropped one handing its memory to the next.
    ScratchBlocks blocks;
    const ScratchAllocator<std::int32_t> scratch(blocks);
    ScratchList<Participant> participants(scratch);
    QList<MapLayer*> layersSeen;
    for (const ComPtr<GraphEntry>& entry : m_entries) {
        if (!layersSeen.contains(entry->layer())) {
            layersSeen.append(entry->layer());
        }
    }
    // Room for every row of the layers at once: grown by doubling, the list
    // would be faulted in about twice over (page faults were a large part of
    // a million-node search). Room never written costs no memory.
    std::size_t layerRows = 0;
    for (MapLayer* layer : std::as_const(layersSeen)) {
        layerRows += layer->rows().size();
    }
    // Its pages are made ahead as well, for the rows that may take part:
    // tens of megabytes written as fast as the rows are looked at. Captions
    // never take part.
    const int cores = OrderedBlocks::usableCores();
    const std::size_t mayTakePart = std::min(layerRows, static_cast<std::size_t>(store.size()) - store.captionCount());
    const ScratchBlocks::Ahead participantsAhead[] = {
        {layerRows * sizeof(Participant), mayTakePart * sizeof(Participant)},
    };
    blocks.makeAhead(participantsAhead, cores);
    participants.reserve(layerRows);
    std::size_t rowsSeen = 0;
    for (MapLayer* layer : std::as_const(layersSeen)) {
        QHash<std::int32_t, GraphEntry*> byKind;
        GraphEntry* firstEntry = nullptr;
        for (const ComPtr<GraphEntry>& entry : m_entries) {
            if (entry->layer() != layer) {
                continue;
            }
            if (!firstEntry) {
                firstEntry = entry.get();
            }
            for (const std::int32_t kind : entry->kinds()) {
                if (!byKind.contains(kind)) {
                    byKind.insert(kind, entry.get());
                }
            }
        }
        // The entries of the small kinds in a table: it spares a lookup in the
        // hash for each of millions of rows (20 ms of a million-node search).
        std::array<GraphEntry*, SmallKinds> bySmallKind {};
        for (auto kind = byKind.cbegin(); kind != byKind.cend(); ++kind) {
            if (kind.key() >= 0 && kind.key() < SmallKinds) {
                bySmallKind[static_cast<std::size_t>(kind.key())] = kind.value();
            }
        }
        layer->rows().forEach([&](FeatureStore::Row row) {
            progress.items(rowsSeen++, store.size(), 0, SearchProgress::NodesFound / 2);
            const PointSpan points = store.points(row);
            const FeatureShape shape = store.shape(row, points);
            const std::int32_t kind = store.kind(row);
            if (isLabelKind(kind) || shape == FeatureShape::None) {
                return;
            }
            const bool line = shape == FeatureShape::Line && points.size() >= 2;
            GraphEntry* entry
                = kind >= 0 && kind < SmallKinds ? bySmallKind[static_cast<std::size_t>(kind)] : byKind.value(kind);
            if (!m_useEntries) {
                const std::int32_t role = line ? 1 : 0;
                participants.push_back({entry ? entry : firstEntry, row, role});
                return;
            }
            if (!entry || (entry->role() == 1) != line) {
                return;
            }
            participants.push_back({entry, row, entry->role()});
        });
    }

    progress.report(SearchProgress::NodesFound / 2);

    // 2. Nodes: points and line ends joined within the snap tolerance. Points of
    // role 0 go in first, so that their places name the nodes.
    // A line gives two points, any other participant one.
    const auto lineCount = static_cast<std::size_t>(
        std::count_if(participants.begin(), participants.end(), [](const Participant& p) { return p.role == 1; }));
    const std::size_t participantCount = participants.size();
    const std::size_t pointCount = participantCount + lineCount;
    // The lists below up to the join, in the order they are made and with
    // the very room they ask for: their pages are made meanwhile.
    const ScratchBlocks::Ahead ahead[] = {
        {pointCount * sizeof(QPointF), pointCount * sizeof(QPointF)},
        {pointCount * sizeof(std::int32_t), pointCount * sizeof(std::int32_t)},
        {participantCount * sizeof(std::int32_t), participantCount * sizeof(std::int32_t)},
        {lineCount * sizeof(std::uint32_t), lineCount * sizeof(std::uint32_t)},
        {pointCount * Snapper::KeyedBytes, pointCount * Snapper::KeyedBytes},
        {pointCount * Snapper::KeyedBytes, pointCount * Snapper::KeyedBytes},
        // The join's places and their cells' starts, as many as the
        // distinct places: room for every point, pages left to the join.
        {pointCount * sizeof(std::int32_t), 0},
        {(pointCount + 1) * sizeof(std::uint32_t), 0},
    };
    blocks.makeAhead(ahead, cores);
    Snapper snapper(m_snapTolerance, blocks, cores);
    snapper.reserve(pointCount);
    // Each participant's point among the snapper's: the points of role 0,
    // then the other points, then the lines' first and last ends, each in
    // the participants' order; a line's ends are its first and the next.
    ScratchList<std::int32_t> snapOf(participantCount, -1, scratch);
    ScratchList<std::uint32_t> lines(scratch);
    if (!snapper.twoThreads(pointCount)) {
        for (int pass = 0; pass < 2; ++pass) {
            for (std::size_t i = 0; i < participants.size(); ++i) {
                const Participant& p = participants[i];
                const bool first = p.role == 0;
                if (p.role == 1 || first != (pass == 0)) {
                    continue;
                }
                snapOf[i] = snapper.add(store.points(p.row).first());
            }
        }
        lines.reserve(lineCount);
        for (std::size_t i = 0; i < participants.size(); ++i) {
            if (participants[i].role == 1) {
                const PointSpan points = store.points(participants[i].row);
                snapOf[i] = snapper.add(points.first());
                snapper.add(points.last());
                lines.push_back(static_cast<std::uint32_t>(i));
            }
        }
    } else {
        // The same points in the same places, each half of the participants
        // on a thread: where each half's points of each sort begin is
        // counted first (0: role 0, 1: other points, 2: lines).
        const std::size_t half = participantCount / 2;
        std::array<std::array<std::size_t, 3>, 2> counted {};
        for (std::size_t i = 0; i < participantCount; ++i) {
            const std::int32_t role = participants[i].role;
            ++counted[i < half ? 0 : 1][role == 0 ? 0 : role == 1 ? 2 : 1];
        }
        const std::size_t firstPoints = counted[0][0] + counted[1][0];
        const std::size_t lineEnds = firstPoints + counted[0][1] + counted[1][1];
        snapper.resize(pointCount);
        lines.resize(lineCount);
        runInHalves(true, [&](int h) {
            std::size_t first = h == 0 ? 0 : counted[0][0];
            std::size_t other = firstPoints + (h == 0 ? 0 : counted[0][1]);
            std::size_t line = h == 0 ? 0 : counted[0][2];
            for (std::size_t i = h == 0 ? 0 : half; i < (h == 0 ? half : participantCount); ++i) {
                const Participant& p = participants[i];
                if (p.role == 1) {
                    const PointSpan points = store.points(p.row);
                    const std::size_t at = lineEnds + 2 * line;
                    snapOf[i] = snapper.set(at, points.first());
                    snapper.set(at + 1, points.last());
                    lines[line++] = static_cast<std::uint32_t>(i);
                } else {
                    snapOf[i] = snapper.set(p.role == 0 ? first++ : other++, store.points(p.row).first());
                }
            }
        });
    }
    // Step 2's parts are told as they end: at a million nodes each takes a
    // tenth of a second or more, the whole step a third.
    const auto nodesPart = [&progress](int eighth) {
        progress.report(SearchProgress::NodesFound / 2 + SearchProgress::NodesFound / 8 * eighth);
    };
    nodesPart(1);
    // Node numbers by snap root, in the order the roots were added.
    snapper.join([&progress](double done) {
        progress.report(SearchProgress::NodesFound / 2 + SearchProgress::NodesFound / 8
            + static_cast<std::int32_t>(done * (SearchProgress::NodesFound / 8)));
    });
    snapper.dropPoints();
    nodesPart(2);
    ScratchList<std::int32_t> nodeOfRoot(snapper.size(), -1, scratch);
    ScratchList<QPointF> nodePlace(scratch);
    nodePlace.reserve(snapper.size());
    // placeOf() gives the point's place, asked for only when it makes a new
    // node: most points join a node an earlier one made.
    auto nodeOf = [&](std::int32_t snapped, auto&& placeOf) {
        std::int32_t& node = nodeOfRoot[static_cast<std::size_t>(snapper.root(snapped))];
        if (node < 0) {
            node = static_cast<std::int32_t>(nodePlace.size());
            nodePlace.push_back(placeOf());
        }
        return node;
    };
    // Each node's point features, in the order they were met, laid out
    // together: (node, participant) pairs sorted by node, stably.
    ScratchList<std::pair<std::int32_t, std::int32_t>> pointParts(scratch);
    pointParts.reserve(participants.size() - lines.size());
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < participants.size(); ++i) {
            if (participants[i].role == 1 || (participants[i].role == 0) != (pass == 0)) {
                continue;
            }
            const std::int32_t node = nodeOf(snapOf[i], [&] { return store.points(participants[i].row).first(); });
            pointParts.push_back({node, static_cast<std::int32_t>(i)});
        }
    }
    struct EdgeEnds
    {
        std::uint32_t participant;
        std::int32_t first;
        std::int32_t second;
    };
    nodesPart(3);
    ScratchList<EdgeEnds> edges(scratch);
    edges.reserve(lines.size());
    for (const std::uint32_t i : lines) {
        const FeatureStore::Row row = participants[i].row;
        const std::int32_t first = nodeOf(snapOf[i], [&] { return store.points(row).first(); });
        const std::int32_t second = nodeOf(snapOf[i] + 1, [&] { return store.points(row).last(); });
        edges.push_back({i, first, second});
    }
    // What found the nodes is done with: its memory serves the lists below.
    snapper.dropRoots();
    ScratchList<std::int32_t>(scratch).swap(snapOf);
    ScratchList<std::uint32_t>(scratch).swap(lines);
    ScratchList<std::int32_t>(scratch).swap(nodeOfRoot);
    const auto nodeCount = static_cast<std::int32_t>(nodePlace.size());
    if (nodeCount == 0) {
        return {};
    }
    ScratchList<std::int32_t> nodePartStart(static_cast<std::size_t>(nodeCount) + 1, 0, scratch);
    for (const auto& [node, participant] : pointParts) {
        ++nodePartStart[static_cast<std::size_t>(node) + 1];
    }
    std::partial_sum(nodePartStart.begin(), nodePartStart.end(), nodePartStart.begin());
    ScratchList<std::int32_t> nodeParts(pointParts.size(), scratch);
    std::vector<bool> cuts(static_cast<std::size_t>(nodeCount), false);
    {
        ScratchList<std::int32_t> fill(nodePartStart.begin(), nodePartStart.end() - 1, scratch);
        for (const auto& [node, participant] : pointParts) {
            nodeParts[static_cast<std::size_t>(fill[static_cast<std::size_t>(node)]++)] = participant;
            if (isClosedValve(store, stateName, participants[static_cast<std::size_t>(participant)])) {
                cuts[static_cast<std::size_t>(node)] = true;
            }
        }
    }
    ScratchList<std::pair<std::int32_t, std::int32_t>>(scratch).swap(pointParts);
    // Incident edges of each node, in edge order.
    ScratchList<std::int32_t> incidentStart(nodeCount + 1, 0, scratch);
    for (const EdgeEnds& edge : edges) {
        ++incidentStart[edge.first + 1];
        if (edge.second != edge.first) {
            ++incidentStart[edge.second + 1];
        }
    }
    std::partial_sum(incidentStart.begin(), incidentStart.end(), incidentStart.begin());
    ScratchList<std::int32_t> incident(incidentStart.back(), scratch);
    {
        ScratchList<std::int32_t> fill(incidentStart.begin(), incidentStart.end() - 1, scratch);
        for (std::size_t e = 0; e < edges.size(); ++e) {
            incident[fill[edges[e].first]++] = static_cast<std::int32_t>(e);
            if (edges[e].second != edges[e].first) {
                incident[fill[edges[e].second]++] = static_cast<std::int32_t>(e);
            }
        }
    }

    progress.report(SearchProgress::NodesFound);

    // 3. The start.
    const double limit = tolerance;
    std::int32_t startNode = -1;
    double startNodeDistance = std::numeric_limits<double>::infinity();
    for (std::int32_t n = 0; n < nodeCount; ++n) {
        // No distance is below the gap along either axis: a node that far
        // off is not measured (a million nodes, one near the point).
        const QPointF gap = nodePlace[n] - point;
        if (std::abs(gap.x()) > limit || std::abs(gap.y()) > limit) {
            continue;
        }
        const double distance = QLineF(point, nodePlace[n]).length();
        if (distance <= limit && distance < startNodeDistance) {
            startNode = n;
            startNodeDistance = distance;
        }
    }
    std::int32_t startEdge = -1;
    double startEdgeDistance = std::numeric_limits<double>::infinity();
    if (startNode < 0 || how == Search::Nearest) {
        for (std::size_t e = 0; e < edges.size(); ++e) {
            const double distance = store.distanceTo(participants[edges[e].participant].row, point);
            if (distance <= limit && distance < startEdgeDistance) {
                startEdge = static_cast<std::int32_t>(e);
                startEdgeDistance = distance;
            }
        }
    }
    if (how == Search::Nearest && startNode >= 0 && startEdge >= 0) {
        if (startEdgeDistance < startNodeDistance) {
            startNode = -1;
        } else {
            startEdge = -1;
        }
    }
    if (startNode < 0 && startEdge < 0) {
        return {};
    }

    // 4. The connected part, breadth-first. Each item lists its features,
    // then the captions of them that a label entry names.
    QHash<std::uint16_t, QSet<std::int32_t>> labelKinds;
    for (const ComPtr<GraphEntry>& entry : m_labelEntries) {
        labelKinds[entry->layer()->slot()].unite(m_useEntries ? entry->kinds() : QSet<std::int32_t> {20, 21, 22});
    }
    ComPtr<Graph> graph = makeComObject<Graph>(this, m_map.get());
    Graph& g = *graph;
    // Room for the most the walk can make (cut nodes aside), taken at once
    // rather than by doubling: the same reason as the participants'.
    g.m_ends.reserve(edges.size());
    g.m_nodeParts.reserve(static_cast<std::size_t>(nodeCount), participants.size() - lines.size());
    g.m_edgeParts.reserve(edges.size(), lines.size());
    g.m_labelKinds = std::move(labelKinds);
    auto makeNode = [&](std::int32_t n) {
        const std::int32_t node = g.addNode(nodePlace[n], nodePartStart[n] == nodePartStart[n + 1]);
        for (std::int32_t k = nodePartStart[n]; k < nodePartStart[n + 1]; ++k) {
            const Participant& part = participants[static_cast<std::size_t>(nodeParts[static_cast<std::size_t>(k)])];
            g.addPart(part.row, part.entry);
        }
        return node;
    };
    ScratchList<std::int32_t> visited(nodeCount, -1, scratch);
    std::vector<bool> edgeTaken(edges.size(), false);
    ScratchList<std::int32_t> queue(scratch);
    queue.reserve(static_cast<std::size_t>(nodeCount));
    // A node reached through an edge: a cut node is a node of its own each time.
    auto reach = [&](std::int32_t n) {
        if (cuts[n]) {
            return makeNode(n);
        }
        if (visited[n] < 0) {
            visited[n] = makeNode(n);
            queue.push_back(n);
        }
        return visited[n];
    };
    auto takeEdge = [&](std::int32_t e, std::int32_t from, std::int32_t fromNode) {
        edgeTaken[e] = true;
        const EdgeEnds& ends = edges[e];
        const std::int32_t edge = g.addEdge(-1, -1);
        g.addPart(participants[ends.participant].row, participants[ends.participant].entry);
        if (from >= 0) {
            const bool fromFirst = ends.first == fromNode;
            const std::int32_t other = fromFirst ? ends.second : ends.first;
            const std::int32_t otherNode = other == fromNode && ends.first == ends.second ? from : reach(other);
            g.setEnds(edge, fromFirst ? from : otherNode, fromFirst ? otherNode : from);
        } else {
            const std::int32_t first = reach(ends.first);
            const std::int32_t second = ends.second == ends.first && !cuts[ends.first] ? first : reach(ends.second);
            g.setEnds(edge, first, second);
        }
    };
    if (startNode >= 0) {
        visited[startNode] = makeNode(startNode);
        g.m_startNode = visited[startNode];
        if (!cuts[startNode]) {
            queue.push_back(startNode);
        }
    } else {
        takeEdge(startEdge, -1, -1);
        g.m_startEdge = 0;
    }
    for (std::size_t head = 0; head < queue.size(); ++head) {
        progress.items(head, static_cast<std::size_t>(nodeCount), SearchProgress::NodesFound, SearchProgressTotal);
        const std::int32_t n = queue[head];
        const std::int32_t from = visited[n];
        for (std::int32_t k = incidentStart[n]; k < incidentStart[n + 1]; ++k) {
            const std::int32_t e = incident[k];
            if (!edgeTaken[e]) {
                takeEdge(e, from, n);
            }
        }
    }
    progress.report(SearchProgressTotal);
    return graph;
}
