#pragma once

// The graph service: the connected network of chosen features around a point.
//
// A caller adds entries: for a layer, the object kinds that take part and as
// what (role 0 nodes, 1 edges, 2 valves that cut the network when closed, 3
// valves passed through), with the attributes it will read and their
// defaults; and label entries for the captions of a layer. Then it asks for
// the graph at a point:
//
// - Point features of roles 0, 2 and 3 and both ends of the lines of role 1
//   that lie within the snap tolerance of each other form one graph node; a
//   node may have no feature at all (a joint of two pipes).
// - Each line of role 1 is one edge; its first end is its first vertex.
// - A node with a valve of role 2 whose "_State" is not 0 cuts the network:
//   the search does not pass it, and each edge that reaches it ends in a node
//   of its own that carries the node's features. Role 3 never cuts.
// - GraphAtPoint starts at the node nearest to the point within the
//   tolerance, or else at the nearest edge within it; GraphNearPoint at the
//   nearest node or edge within twice the tolerance. The graph is the part
//   connected to the start; the start is its item 0, then come the nodes in
//   breadth-first order and the edges in the order they were reached.
// - A node lists its features of role 0 first, then its valves, then the
//   captions of them; an edge its line, then the line's captions. Captions
//   take part when a label entry of their layer names their kind.
// - SetLabel(text, index) on an item writes the caption of that index of
//   the item's first feature that is no caption (created beside it when
//   missing, Map::ensureLabel); an item without such a feature has no
//   captions and the call does nothing.
//
// Finding the graph costs O(N log N) in the features of the entries' layers.

#include "host/api/_GisObjs_TLB.h"
#include "host/core/Features.h"
#include "host/core/HostObject.h"
#include "host/core/Map.h"

#include <QList>
#include <QPointF>
#include <QSet>
#include <QString>

#include <cstdint>

class Map;
class MapLayer;
class GraphService;

// What takes part in a graph: the features of a layer of some kinds, in a
// role, with the attributes a caller reads and their defaults.
class GraphEntry : public HostObject<GraphEntry, IGraphEntry>
{
public:
    // The role of a label entry.
    static constexpr std::int32_t LabelRole = -1;

    GraphEntry(MapLayer* layer, std::int32_t role);
    ~GraphEntry() override;

    HRESULT AddAttribute(const QString& name, const OleVariant& defaultValue) override;
    // DISP_E_TYPEMISMATCH for anything but an array of integers.
    HRESULT put_Kinds(const OleVariant& kinds) override;
    HRESULT ClearCondition() override;

    MapLayer* layer() const { return m_layer.get(); }
    std::int32_t role() const { return m_role; }
    const QSet<std::int32_t>& kinds() const { return m_kinds; }
    const std::vector<FeatureAttribute>& attributes() const { return m_attributes; }
    // Null when the entry does not name the attribute.
    const FeatureAttribute* attribute(const QString& name) const;
    bool conditionCleared() const { return m_conditionCleared; }

private:
    ComPtr<MapLayer> m_layer;
    std::int32_t m_role;
    QSet<std::int32_t> m_kinds;
    std::vector<FeatureAttribute> m_attributes;
    bool m_conditionCleared = false;
};

// A feature as one part of a graph item.
class GraphFeature : public HostObject<GraphFeature, IGraphFeature>
{
public:
    GraphFeature(Map* map, FeatureStore::Row row, GraphEntry* entry);

    // DISP_E_UNKNOWNNAME for an attribute the feature's entry did not ask
    // for; a value the feature lacks (or has as null) reads as the entry's
    // default with useDefault, else as empty.
    HRESULT AttributeValue(const QString& name, bool useDefault, OleVariant* value) override;
    HRESULT get_Feature(IFeature** feature) override;
    HRESULT get_Kind(std::int32_t* kind) override;
    HRESULT get_Layer(IVectorLayer** layer) override;
    HRESULT Select(bool selected) override;

private:
    ComPtr<Map> m_map;
    FeatureStore::Row m_row;
    ComPtr<GraphEntry> m_entry;
};

struct GraphItemPart
{
    FeatureStore::Row row;
    ComPtr<GraphEntry> entry;
};

// What nodes and edges share.
template<class Derived, class Interface> class GraphItemBase : public HostObject<Derived, Interface>
{
public:
    HRESULT get_Tag(OleVariant* tag) override;
    HRESULT put_Tag(const OleVariant& tag) override;
    HRESULT get_FeatureCount(std::int32_t* count) override;
    HRESULT get_Feature(std::int32_t index, IGraphFeature** feature) override;
    HRESULT SetLabel(const QString& text, std::int32_t index) override;
    HRESULT put_Flagged(bool flagged) override;
    // Selects or unselects every feature of the item.
    HRESULT Select(bool selected) override;

    const QList<GraphItemPart>& parts() const { return m_parts; }
    QList<Feature*> features() const;
    bool isFlagged() const { return m_flagged; }
    const OleVariant& tag() const { return m_tag; }
    void resetTag() { m_tag = OleVariant(); }
    // The feature that owns the item's captions; null for none.
    Feature* labelOwner() const;
    FeatureStore::Row labelOwnerRow() const;

protected:
    friend class GraphService;
    GraphItemBase(Map* map, const GraphService* service);

    ComPtr<Map> m_map;
    // The label entries, to attach captions made by SetLabel.
    QList<ComPtr<GraphEntry>> m_labelEntries;
    QList<GraphItemPart> m_parts;
    bool m_flagged = false;
    OleVariant m_tag;
};

class GraphNode : public GraphItemBase<GraphNode, IGraphNode>
{
public:
    GraphNode(Map* map, const GraphService* service, const QPointF& position);

    // Where the node lies: the place of its first point feature, or of the
    // first line end snapped into it.
    QPointF position() const { return m_position; }

private:
    QPointF m_position;
};

class GraphEdge : public GraphItemBase<GraphEdge, IGraphEdge>
{
public:
    GraphEdge(Map* map, const GraphService* service);

    HRESULT get_FirstNode(IGraphNode** node) override;
    HRESULT get_SecondNode(IGraphNode** node) override;

    GraphNode* firstNode() const { return m_first.get(); }
    GraphNode* secondNode() const { return m_second.get(); }
    Feature* line() const { return m_parts.isEmpty() ? nullptr : m_map->featureAtRow(m_parts.first().row); }

private:
    friend class GraphService;
    ComPtr<GraphNode> m_first;
    ComPtr<GraphNode> m_second;
};

class Graph : public HostObject<Graph, IGraph>
{
public:
    explicit Graph(const GraphService* service);

    HRESULT ResetTags() override;
    HRESULT get_ItemCount(std::int32_t* count) override;
    HRESULT get_Item(std::int32_t index, IGraphItem** item) override;
    HRESULT get_EdgeCount(std::int32_t* count) override;
    HRESULT get_Edge(std::int32_t index, IGraphEdge** edge) override;
    HRESULT get_NodeCount(std::int32_t* count) override;
    HRESULT get_Node(std::int32_t index, IGraphNode** node) override;

    const QList<ComPtr<GraphNode>>& nodes() const { return m_nodes; }
    const QList<ComPtr<GraphEdge>>& edges() const { return m_edges; }
    // The item the search started at: a node or an edge.
    GraphNode* startNode() const { return m_startNode; }
    GraphEdge* startEdge() const { return m_startEdge; }
    const GraphService* service() const { return m_service; }

private:
    friend class GraphService;

    const GraphService* m_service;
    QList<ComPtr<GraphNode>> m_nodes;
    QList<ComPtr<GraphEdge>> m_edges;
    GraphNode* m_startNode = nullptr;
    GraphEdge* m_startEdge = nullptr;
};

class GraphService : public HostObject<GraphService, IGraphService>
{
public:
    explicit GraphService(Map* map);
    ~GraphService() override;

    // Only the empty filter is known: E_NOTIMPL for any other.
    HRESULT put_Filter(const QString& filter) override;
    // E_INVALIDARG for a layer that is no graphic layer of the map, or a role
    // outside 0 to 3.
    HRESULT AddEntry(IMapLayer* layer, std::int32_t role, IGraphEntry** entry) override;
    HRESULT AddLabelEntry(IMapLayer* layer, IGraphEntry** entry) override;
    // Off, every line of the entries' layers is an edge and every point a
    // node, whatever its kind (captions aside).
    HRESULT put_UseEntries(bool use) override;
    // Keeps the graph (a graph of this service) with keep, lets it go without.
    HRESULT Accept(IGraph* graph, bool keep, std::int32_t flags) override;
    HRESULT GraphAtPoint(double x, double y, double tolerance, IGraph** graph) override;
    HRESULT GraphNearPoint(double x, double y, double tolerance, IGraph** graph) override;

    Map* map() const { return m_map.get(); }
    const QList<ComPtr<GraphEntry>>& entries() const { return m_entries; }
    const QList<ComPtr<GraphEntry>>& labelEntries() const { return m_labelEntries; }
    bool usesEntries() const { return m_useEntries; }
    Graph* acceptedGraph() const { return m_accepted.get(); }

    // How near line ends and points must be to form one node, in model units.
    double snapTolerance() const { return m_snapTolerance; }
    void setSnapTolerance(double tolerance) { m_snapTolerance = tolerance; }

    enum class Search { NodeThenEdge, Nearest };
    // The graph connected to the item found at point; null when none lies
    // within tolerance.
    ComPtr<Graph> search(const QPointF& point, double tolerance, Search how) const;

private:
    ComPtr<Map> m_map;
    QList<ComPtr<GraphEntry>> m_entries;
    QList<ComPtr<GraphEntry>> m_labelEntries;
    bool m_useEntries = false;
    double m_snapTolerance = 0.01;
    ComPtr<Graph> m_accepted;
};
