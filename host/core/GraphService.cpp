#include "host/core/GraphService.h"

#include "host/core/Layers.h"
#include "host/core/Map.h"

#include <QHash>
#include <QLineF>

#include <cmath>
#include <limits>
#include <numeric>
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

const FeatureAttribute* GraphEntry::attribute(const QString& name) const
{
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

HRESULT GraphFeature::AttributeValue(const QString& name, bool useDefault, OleVariant* value)
{
    if (!value) {
        return E_POINTER;
    }
    *value = OleVariant();
    const FeatureAttribute* asked = m_entry ? m_entry->attribute(name) : nullptr;
    if (!asked) {
        return DISP_E_UNKNOWNNAME;
    }
    const OleVariant own = m_map->store().attribute(m_row, name);
    if (!own.isEmpty() && !own.isNull()) {
        *value = own;
    } else if (useDefault) {
        *value = asked->value;
    }
    return S_OK;
}

HRESULT GraphFeature::get_Feature(IFeature** feature)
{
    return handOut<IFeature>(m_map->featureAtRow(m_row), feature);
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

template<class Derived, class Interface>
GraphItemBase<Derived, Interface>::GraphItemBase(Map* map, const GraphService* service)
    : m_map(map)
    , m_labelEntries(service->labelEntries())
{
}

template<class Derived, class Interface> HRESULT GraphItemBase<Derived, Interface>::get_Tag(OleVariant* tag)
{
    if (!tag) {
        return E_POINTER;
    }
    *tag = m_tag;
    return S_OK;
}

template<class Derived, class Interface> HRESULT GraphItemBase<Derived, Interface>::put_Tag(const OleVariant& tag)
{
    m_tag = tag.deref();
    return S_OK;
}

template<class Derived, class Interface>
HRESULT GraphItemBase<Derived, Interface>::get_FeatureCount(std::int32_t* count)
{
    if (!count) {
        return E_POINTER;
    }
    *count = static_cast<std::int32_t>(m_parts.size());
    return S_OK;
}

template<class Derived, class Interface>
HRESULT GraphItemBase<Derived, Interface>::get_Feature(std::int32_t index, IGraphFeature** feature)
{
    if (!feature) {
        return E_POINTER;
    }
    *feature = nullptr;
    if (index < 0 || index >= m_parts.size()) {
        return DISP_E_BADINDEX;
    }
    const GraphItemPart& part = m_parts.at(index);
    return handOut(makeComObject<GraphFeature>(m_map.get(), part.row, part.entry.get()), feature);
}

template<class Derived, class Interface>
HRESULT GraphItemBase<Derived, Interface>::SetLabel(const QString& text, std::int32_t index)
{
    const FeatureStore::Row owner = labelOwnerRow();
    if (owner == FeatureStore::NoRow) {
        return S_OK;
    }
    if (index < 0) {
        return E_INVALIDARG;
    }
    try {
        FeatureStore& store = m_map->store();
        const bool existed = store.caption(owner, index) != FeatureStore::NoRow;
        const FeatureStore::Row label = m_map->ensureLabelRow(owner, index);
        store.setCaptionText(label, text);
        if (!existed) {
            GraphEntry* entry = nullptr;
            for (const ComPtr<GraphEntry>& labels : std::as_const(m_labelEntries)) {
                if (labels->layer()->slot() == store.layerSlot(label)) {
                    entry = labels.get();
                    break;
                }
            }
            m_parts.append({label, ComPtr<GraphEntry>(entry)});
        }
    } catch (const EMapError&) {
        return E_FAIL;
    }
    return S_OK;
}

template<class Derived, class Interface> HRESULT GraphItemBase<Derived, Interface>::put_Flagged(bool flagged)
{
    m_flagged = flagged;
    return S_OK;
}

template<class Derived, class Interface> HRESULT GraphItemBase<Derived, Interface>::Select(bool selected)
{
    for (const GraphItemPart& part : std::as_const(m_parts)) {
        m_map->store().setSelected(part.row, selected);
    }
    return S_OK;
}

template<class Derived, class Interface> QList<Feature*> GraphItemBase<Derived, Interface>::features() const
{
    QList<Feature*> result;
    result.reserve(m_parts.size());
    for (const GraphItemPart& part : m_parts) {
        result.append(m_map->featureAtRow(part.row));
    }
    return result;
}

template<class Derived, class Interface> FeatureStore::Row GraphItemBase<Derived, Interface>::labelOwnerRow() const
{
    for (const GraphItemPart& part : m_parts) {
        if (!isLabelKind(m_map->store().kind(part.row))) {
            return part.row;
        }
    }
    return FeatureStore::NoRow;
}

template<class Derived, class Interface> Feature* GraphItemBase<Derived, Interface>::labelOwner() const
{
    const FeatureStore::Row row = labelOwnerRow();
    return row == FeatureStore::NoRow ? nullptr : m_map->featureAtRow(row);
}

template class GraphItemBase<GraphNode, IGraphNode>;
template class GraphItemBase<GraphEdge, IGraphEdge>;

GraphNode::GraphNode(Map* map, const GraphService* service, const QPointF& position)
    : GraphItemBase(map, service)
    , m_position(position)
{
}

GraphEdge::GraphEdge(Map* map, const GraphService* service)
    : GraphItemBase(map, service)
{
}

HRESULT GraphEdge::get_FirstNode(IGraphNode** node)
{
    return handOut<IGraphNode>(m_first.get(), node);
}

HRESULT GraphEdge::get_SecondNode(IGraphNode** node)
{
    return handOut<IGraphNode>(m_second.get(), node);
}

// ---------------------------------------------------------------------------
// Graph

Graph::Graph(const GraphService* service)
    : m_service(service)
{
}

HRESULT Graph::ResetTags()
{
    for (const ComPtr<GraphNode>& node : std::as_const(m_nodes)) {
        node->resetTag();
    }
    for (const ComPtr<GraphEdge>& edge : std::as_const(m_edges)) {
        edge->resetTag();
    }
    return S_OK;
}

HRESULT Graph::get_ItemCount(std::int32_t* count)
{
    if (!count) {
        return E_POINTER;
    }
    *count = static_cast<std::int32_t>(m_nodes.size() + m_edges.size());
    return S_OK;
}

HRESULT Graph::get_Item(std::int32_t index, IGraphItem** item)
{
    if (!item) {
        return E_POINTER;
    }
    *item = nullptr;
    if (index < 0 || index >= m_nodes.size() + m_edges.size()) {
        return DISP_E_BADINDEX;
    }
    // The start first, then the nodes, then the edges, each without the start.
    auto giveNode = [&](GraphNode* node) { return handOut<IGraphItem>(static_cast<IGraphNode*>(node), item); };
    auto giveEdge = [&](GraphEdge* edge) { return handOut<IGraphItem>(static_cast<IGraphEdge*>(edge), item); };
    if (index == 0) {
        return m_startNode ? giveNode(m_startNode) : giveEdge(m_startEdge);
    }
    // The start is the first of its list: breadth-first from it.
    const qsizetype nodesAfterStart = m_startNode ? m_nodes.size() - 1 : m_nodes.size();
    const qsizetype nodeOffset = m_startNode ? 1 : 0;
    const qsizetype edgeOffset = m_startEdge ? 1 : 0;
    qsizetype rest = index - 1;
    if (rest < nodesAfterStart) {
        return giveNode(m_nodes.at(rest + nodeOffset).get());
    }
    rest -= nodesAfterStart;
    return giveEdge(m_edges.at(rest + edgeOffset).get());
}

HRESULT Graph::get_EdgeCount(std::int32_t* count)
{
    if (!count) {
        return E_POINTER;
    }
    *count = static_cast<std::int32_t>(m_edges.size());
    return S_OK;
}

HRESULT Graph::get_Edge(std::int32_t index, IGraphEdge** edge)
{
    if (!edge) {
        return E_POINTER;
    }
    if (index < 0 || index >= m_edges.size()) {
        *edge = nullptr;
        return DISP_E_BADINDEX;
    }
    return handOut<IGraphEdge>(m_edges.at(index).get(), edge);
}

HRESULT Graph::get_NodeCount(std::int32_t* count)
{
    if (!count) {
        return E_POINTER;
    }
    *count = static_cast<std::int32_t>(m_nodes.size());
    return S_OK;
}

HRESULT Graph::get_Node(std::int32_t index, IGraphNode** node)
{
    if (!node) {
        return E_POINTER;
    }
    if (index < 0 || index >= m_nodes.size()) {
        *node = nullptr;
        return DISP_E_BADINDEX;
    }
    return handOut<IGraphNode>(m_nodes.at(index).get(), node);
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
    if (!own || role < 0 || role > 3) {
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
    if (!own) {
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
    return handOut(search(QPointF(x, y), tolerance, Search::NodeThenEdge), graph);
}

HRESULT GraphService::GraphNearPoint(double x, double y, double tolerance, IGraph** graph)
{
    if (!graph) {
        return E_POINTER;
    }
    *graph = nullptr;
    return handOut(search(QPointF(x, y), 2 * tolerance, Search::Nearest), graph);
}

namespace {

// A feature that takes part, with the entry that lets it.
struct Participant
{
    FeatureStore::Row row;
    GraphEntry* entry;
    std::int32_t role;
};

// Joins the points that lie within a tolerance of each other, transitively.
class Snapper
{
public:
    explicit Snapper(double tolerance)
        : m_tolerance(tolerance)
        , m_cell(std::max(tolerance, 1e-9))
    {
    }

    std::int32_t add(const QPointF& point)
    {
        const auto index = static_cast<std::int32_t>(m_points.size());
        m_points.push_back(point);
        m_parent.push_back(index);
        // A point where another already lies joins it and stands for nothing
        // new: the many line ends at one hub cost no comparisons each.
        const auto same = m_exact.constFind(std::make_pair(point.x(), point.y()));
        if (same != m_exact.cend()) {
            unite(index, same.value());
            return index;
        }
        m_exact.insert(std::make_pair(point.x(), point.y()), index);
        const qint64 cx = cellOf(point.x());
        const qint64 cy = cellOf(point.y());
        for (qint64 dx = -1; dx <= 1; ++dx) {
            for (qint64 dy = -1; dy <= 1; ++dy) {
                const auto it = m_cells.constFind(std::make_pair(cx + dx, cy + dy));
                if (it == m_cells.cend()) {
                    continue;
                }
                for (const std::int32_t other : it.value()) {
                    if (QLineF(point, m_points[other]).length() <= m_tolerance) {
                        unite(index, other);
                    }
                }
            }
        }
        m_cells[std::make_pair(cx, cy)].push_back(index);
        return index;
    }

    std::int32_t root(std::int32_t index)
    {
        while (m_parent[index] != index) {
            m_parent[index] = m_parent[m_parent[index]];
            index = m_parent[index];
        }
        return index;
    }

private:
    qint64 cellOf(double coordinate) const
    {
        // Clamped: far-off coordinates share the outermost cells rather than overflow.
        constexpr double Limit = 1e18;
        return static_cast<qint64>(std::clamp(std::floor(coordinate / m_cell), -Limit, Limit));
    }

    void unite(std::int32_t a, std::int32_t b)
    {
        a = root(a);
        b = root(b);
        if (a != b) {
            // The earlier point stays the root, so that a node's place is its first point's.
            m_parent[std::max(a, b)] = std::min(a, b);
        }
    }

    double m_tolerance;
    double m_cell;
    std::vector<QPointF> m_points;
    std::vector<std::int32_t> m_parent;
    QHash<std::pair<qint64, qint64>, std::vector<std::int32_t>> m_cells;
    QHash<std::pair<double, double>, std::int32_t> m_exact;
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

ComPtr<Graph> GraphService::search(const QPointF& point, double tolerance, Search how) const
{
    // 1. The features that take part, by layer and kind: the first entry of a
    // layer that names a kind decides its role.
    const FeatureStore& store = m_map->store();
    const int stateName = store.findName(QStringLiteral("_State"));
    std::vector<Participant> participants;
    QList<MapLayer*> layersSeen;
    for (const ComPtr<GraphEntry>& entry : m_entries) {
        if (!layersSeen.contains(entry->layer())) {
            layersSeen.append(entry->layer());
        }
    }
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
        for (const FeatureStore::Row row : layer->rows()) {
            const FeatureShape shape = store.shape(row);
            if (isLabelKind(store.kind(row)) || shape == FeatureShape::None) {
                continue;
            }
            const bool line = shape == FeatureShape::Line && store.points(row).size() >= 2;
            GraphEntry* entry = byKind.value(store.kind(row));
            if (!m_useEntries) {
                const std::int32_t role = line ? 1 : 0;
                participants.push_back({row, entry ? entry : firstEntry, role});
                continue;
            }
            if (!entry || (entry->role() == 1) != line) {
                continue;
            }
            participants.push_back({row, entry, entry->role()});
        }
    }

    // 2. Nodes: points and line ends joined within the snap tolerance. Points of
    // role 0 go in first, so that their places name the nodes.
    Snapper snapper(m_snapTolerance);
    std::vector<std::int32_t> pointOf(participants.size(), -1);
    std::vector<std::pair<std::int32_t, std::int32_t>> endsOf(participants.size(), {-1, -1});
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < participants.size(); ++i) {
            const Participant& p = participants[i];
            const bool first = p.role == 0;
            if (p.role == 1 || first != (pass == 0)) {
                continue;
            }
            pointOf[i] = snapper.add(store.points(p.row).first());
        }
    }
    std::vector<std::size_t> lines;
    for (std::size_t i = 0; i < participants.size(); ++i) {
        if (participants[i].role == 1) {
            const PointSpan points = store.points(participants[i].row);
            endsOf[i] = {snapper.add(points.first()), snapper.add(points.last())};
            lines.push_back(i);
        }
    }
    // Node numbers by snap root, in the order the roots were added.
    QHash<std::int32_t, std::int32_t> nodeOfRoot;
    std::vector<QPointF> nodePlace;
    auto nodeOf = [&](std::int32_t snapped, const QPointF& place) {
        const std::int32_t root = snapper.root(snapped);
        auto it = nodeOfRoot.constFind(root);
        if (it != nodeOfRoot.cend()) {
            return it.value();
        }
        const auto node = static_cast<std::int32_t>(nodePlace.size());
        nodeOfRoot.insert(root, node);
        nodePlace.push_back(place);
        return node;
    };
    std::vector<std::vector<std::size_t>> nodeParts;
    std::vector<bool> cuts;
    auto grow = [&](std::int32_t node) {
        if (static_cast<std::size_t>(node) >= nodeParts.size()) {
            nodeParts.resize(node + 1);
            cuts.resize(node + 1, false);
        }
    };
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < participants.size(); ++i) {
            if (pointOf[i] < 0 || (participants[i].role == 0) != (pass == 0)) {
                continue;
            }
            const std::int32_t node = nodeOf(pointOf[i], store.points(participants[i].row).first());
            grow(node);
            nodeParts[node].push_back(i);
            if (isClosedValve(store, stateName, participants[i])) {
                cuts[node] = true;
            }
        }
    }
    struct EdgeEnds
    {
        std::size_t participant;
        std::int32_t first;
        std::int32_t second;
    };
    std::vector<EdgeEnds> edges;
    edges.reserve(lines.size());
    for (const std::size_t i : lines) {
        const PointSpan points = store.points(participants[i].row);
        const std::int32_t first = nodeOf(endsOf[i].first, points.first());
        const std::int32_t second = nodeOf(endsOf[i].second, points.last());
        grow(std::max(first, second));
        edges.push_back({i, first, second});
    }
    const auto nodeCount = static_cast<std::int32_t>(nodePlace.size());
    if (nodeCount == 0) {
        return {};
    }
    // Incident edges of each node, in edge order.
    std::vector<std::int32_t> incidentStart(nodeCount + 1, 0);
    for (const EdgeEnds& edge : edges) {
        ++incidentStart[edge.first + 1];
        if (edge.second != edge.first) {
            ++incidentStart[edge.second + 1];
        }
    }
    std::partial_sum(incidentStart.begin(), incidentStart.end(), incidentStart.begin());
    std::vector<std::int32_t> incident(incidentStart.back());
    {
        std::vector<std::int32_t> fill(incidentStart.begin(), incidentStart.end() - 1);
        for (std::size_t e = 0; e < edges.size(); ++e) {
            incident[fill[edges[e].first]++] = static_cast<std::int32_t>(e);
            if (edges[e].second != edges[e].first) {
                incident[fill[edges[e].second]++] = static_cast<std::int32_t>(e);
            }
        }
    }

    // 3. The start.
    const double limit = tolerance;
    std::int32_t startNode = -1;
    double startNodeDistance = std::numeric_limits<double>::infinity();
    for (std::int32_t n = 0; n < nodeCount; ++n) {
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

    // 4. The connected part, breadth-first.
    ComPtr<Graph> graph = makeComObject<Graph>(this);
    Map* map = m_map.get();
    auto makeNode = [&](std::int32_t n) {
        ComPtr<GraphNode> node = makeComObject<GraphNode>(map, this, nodePlace[n]);
        for (const std::size_t i : nodeParts[n]) {
            node->m_parts.append({participants[i].row, ComPtr<GraphEntry>(participants[i].entry)});
        }
        graph->m_nodes.append(node);
        return node;
    };
    std::vector<GraphNode*> visited(nodeCount, nullptr);
    std::vector<bool> edgeTaken(edges.size(), false);
    std::vector<std::int32_t> queue;
    // A node reached through an edge: a cut node is a node of its own each time.
    auto reach = [&](std::int32_t n) -> ComPtr<GraphNode> {
        if (cuts[n]) {
            return makeNode(n);
        }
        if (!visited[n]) {
            visited[n] = makeNode(n).get();
            queue.push_back(n);
        }
        return ComPtr<GraphNode>(visited[n]);
    };
    auto takeEdge = [&](std::int32_t e, const ComPtr<GraphNode>& from, std::int32_t fromNode) {
        edgeTaken[e] = true;
        const EdgeEnds& ends = edges[e];
        ComPtr<GraphEdge> edge = makeComObject<GraphEdge>(map, this);
        edge->m_parts.append(
            {participants[ends.participant].row, ComPtr<GraphEntry>(participants[ends.participant].entry)});
        graph->m_edges.append(edge);
        if (from) {
            const bool fromFirst = ends.first == fromNode;
            const std::int32_t other = fromFirst ? ends.second : ends.first;
            ComPtr<GraphNode> otherNode = other == fromNode && ends.first == ends.second ? from : reach(other);
            edge->m_first = fromFirst ? from : otherNode;
            edge->m_second = fromFirst ? otherNode : from;
        } else {
            edge->m_first = reach(ends.first);
            edge->m_second = ends.second == ends.first && !cuts[ends.first] ? edge->m_first : reach(ends.second);
        }
    };
    if (startNode >= 0) {
        visited[startNode] = makeNode(startNode).get();
        graph->m_startNode = visited[startNode];
        if (!cuts[startNode]) {
            queue.push_back(startNode);
        }
    } else {
        takeEdge(startEdge, {}, -1);
        graph->m_startEdge = graph->m_edges.first().get();
    }
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const std::int32_t n = queue[head];
        const ComPtr<GraphNode> from(visited[n]);
        for (std::int32_t k = incidentStart[n]; k < incidentStart[n + 1]; ++k) {
            const std::int32_t e = incident[k];
            if (!edgeTaken[e]) {
                takeEdge(e, from, n);
            }
        }
    }

    // 5. Captions of the items' features.
    QHash<MapLayer*, QSet<std::int32_t>> labelKinds;
    for (const ComPtr<GraphEntry>& entry : m_labelEntries) {
        QSet<std::int32_t>& kinds = labelKinds[entry->layer()];
        kinds.unite(m_useEntries ? entry->kinds() : QSet<std::int32_t> {20, 21, 22});
    }
    auto attachLabels = [&](auto& item) {
        const qsizetype owners = item->m_parts.size();
        for (qsizetype k = 0; k < owners; ++k) {
            store.forEachCaption(item->m_parts.at(k).row, [&](FeatureStore::Row label) {
                MapLayer* labelLayer = map->layerAtSlot(store.layerSlot(label));
                const auto kinds = labelKinds.constFind(labelLayer);
                if (kinds == labelKinds.cend() || !kinds->contains(store.kind(label))) {
                    return;
                }
                GraphEntry* entry = nullptr;
                for (const ComPtr<GraphEntry>& labels : m_labelEntries) {
                    if (labels->layer() == labelLayer) {
                        entry = labels.get();
                        break;
                    }
                }
                item->m_parts.append({label, ComPtr<GraphEntry>(entry)});
            });
        }
    };
    if (!labelKinds.isEmpty()) {
        for (const ComPtr<GraphNode>& node : graph->m_nodes) {
            attachLabels(node);
        }
        for (const ComPtr<GraphEdge>& edge : graph->m_edges) {
            attachLabels(edge);
        }
    }
    return graph;
}
