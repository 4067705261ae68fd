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
#include "host/map/ColumnPagesAhead.h"

#include <QList>
#include <QPointF>
#include <QSet>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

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
    // The id of attribute's name (one of attributes()) in store; -1 while no
    // row of store has it. Found once: a build asks for it at every part.
    int nameIdIn(const FeatureAttribute* attribute, const FeatureStore& store) const;
    bool conditionCleared() const { return m_conditionCleared; }

private:
    ComPtr<MapLayer> m_layer;
    std::int32_t m_role;
    QSet<std::int32_t> m_kinds;
    std::vector<FeatureAttribute> m_attributes;
    // The attributes' name ids in m_nameIdsOf, -1 for one not found yet. A
    // store only adds names, so an id once found holds.
    mutable std::vector<int> m_nameIds;
    mutable const FeatureStore* m_nameIdsOf = nullptr;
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

// A feature as part of a graph item, with the entry that let it take part.
struct GraphItemPart
{
    FeatureStore::Row row;
    GraphEntry* entry;
};

class Graph;
class GraphNode;

// What nodes and edges share. An item object shows item number index of its
// graph (nodes first, then edges) and is made when someone asks for it; the
// graph keeps it. Once the graph is gone its calls fail with E_FAIL.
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

    Graph* graph() const { return m_graph; }
    std::int32_t item() const { return m_item; }
    QList<Feature*> features() const;
    bool isFlagged() const;
    OleVariant tag() const;
    // The feature that owns the item's captions; null for none.
    Feature* labelOwner() const;

protected:
    friend class Graph;
    GraphItemBase(Graph* graph, std::int32_t item)
        : m_graph(graph)
        , m_item(item)
    {
    }

    Graph* m_graph;
    std::int32_t m_item;
};

class GraphNode : public GraphItemBase<GraphNode, IGraphNode>
{
public:
    GraphNode(Graph* graph, std::int32_t item);

    // Where the node lies: the place of its first point feature, or of the
    // first line end snapped into it.
    QPointF position() const;
};

class GraphEdge : public GraphItemBase<GraphEdge, IGraphEdge>
{
public:
    GraphEdge(Graph* graph, std::int32_t item);

    HRESULT get_FirstNode(IGraphNode** node) override;
    HRESULT get_SecondNode(IGraphNode** node) override;

    GraphNode* firstNode() const;
    GraphNode* secondNode() const;
    Feature* line() const;
};

// A found graph, kept in columns: each item's parts, each edge's nodes, each
// node's place; tags and flags as callers set them.
class Graph : public HostObject<Graph, IGraph, IGraphBulk, IGraphBounds, IGraphTexts, IGraphLabelsOnly>
{
public:
    Graph(const GraphService* service, Map* map);
    ~Graph() override;

    HRESULT ResetTags() override;
    HRESULT get_ItemCount(std::int32_t* count) override;
    HRESULT get_Item(std::int32_t index, IGraphItem** item) override;
    HRESULT get_EdgeCount(std::int32_t* count) override;
    HRESULT get_Edge(std::int32_t index, IGraphEdge** edge) override;
    HRESULT get_NodeCount(std::int32_t* count) override;
    HRESULT get_Node(std::int32_t index, IGraphNode** node) override;

    // IGraphBulk: DISP_E_BADINDEX for an item or part outside the graph.
    HRESULT EdgeEnds(std::int32_t count, std::int32_t* first, std::int32_t* second) override;
    HRESULT PartCount(std::int32_t item, std::int32_t* count) override;
    HRESULT PartKind(std::int32_t item, std::int32_t part, std::int32_t* kind) override;
    HRESULT PartValue(std::int32_t item, std::int32_t part, const QString& name, OleVariant* value) override;
    HRESULT PartNumber(std::int32_t item, std::int32_t part, const QString& name, double* number) override;
    HRESULT PartNumbers(std::int32_t item, std::int32_t part, const QString* names, std::int32_t count, double* numbers,
        std::uint32_t* given) override;
    HRESULT PartText(std::int32_t item, std::int32_t part, const QString& name, QString* text) override;
    HRESULT PartTextUtf8(
        std::int32_t item, std::int32_t part, const QString& name, const char** bytes, std::int32_t* size) override;
    HRESULT SelectPart(std::int32_t item, std::int32_t part, bool selected) override;
    HRESULT SelectItems(std::int32_t first, std::int32_t count, bool selected) override;
    HRESULT SetItemTag(std::int32_t item, const OleVariant& tag) override;
    HRESULT SetItemIntegerTag(std::int32_t item, std::int32_t tag) override;
    HRESULT SetItemLabel(std::int32_t item, const QString& text, std::int32_t index) override;
    HRESULT SetItemLabelsUtf8(std::int32_t count, const std::int32_t* items, const std::int32_t* indexes,
        const char* bytes, const std::uint32_t* ends) override;
    HRESULT PartsReader(const GraphPartQuery* queries, std::int32_t count, IGraphPartsReader** reader) override;

    // IGraphBounds: the vertices of the nodes' and the edges' features, a
    // walk over them on each call.
    HRESULT Bounds(double* left, double* bottom, double* right, double* top) override;

    // IGraphTexts: the map's store's texts, which it keeps while lent.
    HRESULT LendTexts(IGraphTextBorrower* borrower, IGraphTextLoan** loan) override;

    // IGraphLabelsOnly: the item objects handed out before are let go as
    // the graph's destruction lets them go.
    HRESULT KeepOnlyLabels() override;

    // The entries a graph's parts name: its service's, its label entries and
    // none, so that a part's entry fits in two bytes.
    static constexpr std::size_t MaxEntries = 0xFFFE;

    Map* map() const { return m_map.get(); }
    std::int32_t nodeCount() const { return m_nodeCount; }
    std::int32_t edgeCount() const { return m_edgeCount; }
    std::int32_t itemCount() const { return nodeCount() + edgeCount(); }
    bool isItem(std::int32_t item) const { return item >= 0 && item < itemCount(); }
    // The objects of a node and an edge, made once.
    GraphNode* node(std::int32_t index) const;
    GraphEdge* edge(std::int32_t index) const;
    // Every node's and edge's object, for a look at a small graph.
    QList<ComPtr<GraphNode>> nodes() const;
    QList<ComPtr<GraphEdge>> edges() const;
    // The item the search started at: a node or an edge.
    GraphNode* startNode() const { return m_startNode >= 0 ? node(m_startNode) : nullptr; }
    GraphEdge* startEdge() const { return m_startEdge >= 0 ? edge(m_startEdge) : nullptr; }
    const GraphService* service() const { return m_service; }

    // Item columns.
    QPointF place(std::int32_t node) const;
    std::pair<std::int32_t, std::int32_t> ends(std::int32_t edge) const
    {
        return m_ends[static_cast<std::size_t>(edge)];
    }
    std::int32_t partCount(std::int32_t item) const;
    GraphItemPart part(std::int32_t item, std::int32_t index) const;
    // The row of the first part that is no caption; NoRow for none.
    FeatureStore::Row labelOwnerRow(std::int32_t item) const;
    void selectItem(std::int32_t item, bool selected);
    HRESULT setLabel(std::int32_t item, const QString& text, std::int32_t index);
    OleVariant tag(std::int32_t item) const;
    void setTag(std::int32_t item, const OleVariant& tag);
    void setIntegerTag(std::int32_t item, std::int32_t tag);
    bool isFlagged(std::int32_t item) const;
    void setFlagged(std::int32_t item, bool flagged);

private:
    friend class GraphService;
    friend class GraphPartsReader;

    // Building: a node (at place, when it will have no point feature of its
    // own), an edge between two nodes, then the parts of the item just added.
    std::int32_t addNode(const QPointF& place, bool joint);
    std::int32_t addEdge(std::int32_t first, std::int32_t second);
    void setEnds(std::int32_t edge, std::int32_t first, std::int32_t second);
    // A part of the item added last.
    void addPart(FeatureStore::Row row, GraphEntry* entry);
    // The item's parts: its list's (nodes' or edges'), where they start
    // there and how many they are.
    struct ItemParts;
    struct PartRun
    {
        const ItemParts& list;
        std::uint32_t start;
        std::uint32_t count;
    };
    PartRun partsOf(std::int32_t item) const;
    // partsOf of items first to first + count - 1 in turn, f(item, run): a
    // start is summed on from the item before rather than looked up again.
    template<class F> void forEachPartRun(std::int32_t first, std::int32_t count, F&& f) const;
    // The first of parts that is no caption; NoRow for none.
    FeatureStore::Row ownerAmong(const PartRun& parts) const;
    // The part and the attribute its entry asks for by name; DISP_E_BADINDEX
    // for a part outside the graph, DISP_E_UNKNOWNNAME for a name the entry lacks.
    HRESULT askedAttribute(std::int32_t item, std::int32_t index, const QString& name, GraphItemPart& found,
        const FeatureAttribute*& asked) const;
    // The cell of the part's attribute that askedAttribute found.
    AttributeCell askedCell(const GraphItemPart& found, const FeatureAttribute* asked) const;
    // The number PartNumber gives for the part's attribute; false for S_FALSE.
    bool askedNumber(const GraphItemPart& found, const FeatureAttribute* asked, double& number) const;

    // A part as the graph keeps it: the entry by its place in m_partEntries
    // (a graph of a city has millions of parts).
    struct StoredPart
    {
        FeatureStore::Row row;
        std::uint32_t entry;
    };

    StoredPart stored(FeatureStore::Row row, GraphEntry* entry);
    // What setLabel and SetItemLabelsUtf8 do for a label of the item, whose
    // label owner is owner: write(store, row) puts the text in the caption
    // row found or made; known, when not NoRow, is that caption found already.
    template<class Write>
    HRESULT writeLabel(std::int32_t item, FeatureStore::Row owner, std::int32_t index, Write&& write,
        FeatureStore::Row known = FeatureStore::NoRow);
    // The label owners of a run SetItemLabelsUtf8 writes, a few at a time,
    // and their captions as they were found when fetched, or made by
    // addMissingCaptions (NoRow where neither: the write looks again).
    std::vector<FeatureStore::Row> m_runOwners;
    std::vector<FeatureStore::Row> m_runCaptions;
    // The item's caption made by the graph joins its parts.
    void markMadeCaption(std::int32_t item);
    // Makes at once the captions that labels first to last of a run (their
    // owners in m_runOwners, the captions found in m_runCaptions) lack, up
    // to the first label the run refuses.
    void addMissingCaptions(
        const std::int32_t* items, const std::int32_t* indexes, std::int32_t first, std::int32_t last);
    // What addMissingCaptions makes, in the room of the largest so far.
    std::vector<std::int32_t> m_missingItems;
    std::vector<FeatureStore::Row> m_missingOwners;
    std::vector<std::int32_t> m_missingIndexes;
    std::vector<FeatureStore::Row> m_missingMade;
    std::vector<std::int32_t> m_missingAt;
    // Pages of the caption rows and texts the runs of labels add, made on a
    // thread of their own ahead of each run (when the process has cores to
    // spare and the runs are long): for the next two runs, as many as the
    // last run added. Null until a long run.
    ColumnPagesAhead* labelPages(std::int32_t count);
    std::unique_ptr<ColumnPagesAhead> m_labelPages;
    bool m_labelPagesTried = false;
    std::size_t m_lastLabelRows = 0;
    std::size_t m_lastLabelBytes = 0;
    std::vector<std::pair<const void*, std::size_t>> m_labelRanges;
    // The captions SetLabel made for the item, in the order they were made.
    template<class F> void forEachMadeCaption(std::int32_t item, F&& f) const;
    bool hasMadeCaptions(std::int32_t item) const
    {
        const auto at = static_cast<std::size_t>(item);
        return at / 64 < m_madeCaptions.size() && (m_madeCaptions[at / 64] >> (at % 64) & 1) != 0;
    }
    // The label entry of a caption's layer; null for none.
    GraphEntry* labelEntryOf(FeatureStore::Row caption) const;
    // The captions of the item's features that the label entries named at
    // the search, in the order of the features and of their captions.
    const std::vector<FeatureStore::Row>& captionsOf(std::int32_t item) const;
    // Tags that count up with the items: items first to first + count - 1
    // carry the integers value to value + count - 1.
    struct TagRun
    {
        std::int32_t first;
        std::int32_t count;
        std::int32_t value;
    };
    const TagRun* tagRunOf(std::int32_t item) const;
    // From runs to a kind and an integer by item.
    void makeTagsDense();

    const GraphService* m_service;
    ComPtr<Map> m_map;
    // The entries the parts name live as long as the graph.
    QList<ComPtr<GraphEntry>> m_entries;
    QList<ComPtr<GraphEntry>> m_labelEntries;
    // Where the nodes without a point feature (joints of lines) lie, by node
    // in the order made: any other node lies at its first feature, so a
    // million nodes cost no column of places.
    std::vector<std::int32_t> m_jointNodes;
    std::vector<QPointF> m_jointPlaces;
    std::vector<std::pair<std::int32_t, std::int32_t>> m_ends;
    // The items added, which outlive their columns in a graph kept for labels only.
    std::int32_t m_nodeCount = 0;
    std::int32_t m_edgeCount = 0;
    // The nodes' parts and the edges' parts, each in its items' order (the
    // walk adds an item's parts before it makes the next item of its
    // kind): the parts' rows and entries (by their place in m_partEntries),
    // 6 bytes a part; how many each item has, in a byte (a count of
    // ManyParts and more lies in the table beside); and where the parts of
    // every StartStride-th item start, the others' starts summed from the
    // counts before them.
    struct ItemParts
    {
        std::vector<FeatureStore::Row> rows;
        std::vector<std::uint16_t> entries;
        std::vector<std::uint8_t> counts;
        std::unordered_map<std::int32_t, std::uint32_t> many;
        std::vector<std::uint32_t> starts;
        static constexpr std::uint8_t ManyParts = 0xFF;
        static constexpr std::size_t StartStride = 8;
        std::size_t size() const { return counts.size(); }
        std::uint32_t count(std::size_t i) const
        {
            return counts[i] != ManyParts ? counts[i] : many.at(static_cast<std::int32_t>(i));
        }
        std::uint32_t start(std::size_t i) const
        {
            std::uint32_t at = starts[i / StartStride];
            for (std::size_t k = i - i % StartStride; k < i; ++k) {
                at += count(k);
            }
            return at;
        }
        void add()
        {
            if (counts.size() % StartStride == 0) {
                starts.push_back(static_cast<std::uint32_t>(rows.size()));
            }
            counts.push_back(0);
        }
        void countOne(std::size_t i);
        void reserve(std::size_t items, std::size_t parts)
        {
            counts.reserve(items);
            starts.reserve(items / StartStride + 1);
            rows.reserve(parts);
            entries.reserve(parts);
        }
    };
    ItemParts m_nodeParts;
    ItemParts m_edgeParts;
    // The item partsOf found last, asked for again and again while the
    // plug-in reads an item's parts.
    mutable std::int32_t m_runItem = -1;
    mutable std::uint32_t m_runStart = 0;
    // An item's parts are its features, then their captions. The captions
    // are not kept (at a million nodes there are two million): they are the
    // features' captions of the kinds the label entries named on their
    // layers at the search, which the store lists, less the rows it added
    // since. Those of the item read last are gathered once.
    QHash<std::uint16_t, QSet<std::int32_t>> m_labelKinds;
    mutable std::int32_t m_captionsItem = -1;
    mutable std::vector<FeatureStore::Row> m_itemCaptions;
    // The entries parts name (null for a caption no label entry names), and
    // the one a node's part and an edge's named last, which the next part of
    // the same all but always names again (the walk adds nodes and edges in turn).
    std::vector<GraphEntry*> m_partEntries;
    std::array<std::uint32_t, 2> m_lastEntry {};
    std::int32_t m_buildingIndex = -1;
    bool m_buildingEdge = false;
    // Captions made later by SetLabel join their item's parts. They are the
    // rows the store added after the search among the captions of the
    // item's label owner (the store lists an owner's captions in the order
    // they came), so a bit by item that says it has some is all they cost
    // here: a calculation of a million nodes makes a million captions.
    FeatureStore::Row m_rowsAtSearch = 0;
    std::vector<std::uint64_t> m_madeCaptions;
    // Tags by item. The plug-in tags items in their order with handles that
    // count up, so integers that go on a run lie in m_tagRuns (ascending,
    // apart) and other values by item in m_otherTags. A tag off such an order
    // turns them into columns: whether each item has one and of what kind,
    // and the integers. All empty until a tag is set.
    std::vector<TagRun> m_tagRuns;
    enum TagKind : std::uint8_t { NoTag, IntegerTag, OtherTag };
    std::vector<std::uint8_t> m_tagKinds;
    std::vector<std::int32_t> m_integerTags;
    std::unordered_map<std::int32_t, OleVariant> m_otherTags;
    std::vector<std::uint8_t> m_flags;
    std::int32_t m_startNode = -1;
    std::int32_t m_startEdge = -1;
    mutable std::unordered_map<std::int32_t, ComPtr<GraphNode>> m_nodeObjects;
    mutable std::unordered_map<std::int32_t, ComPtr<GraphEdge>> m_edgeObjects;
    // What a graph keeps of its items once told it only writes captions
    // (KeepOnlyLabels): each item's label owner, NoRow for none, as an offset
    // from the least owner of its block of items: the items of a walk mostly
    // have owners read near each other, and a million nodes save 4 MB at the
    // command's peak. An owner out of its block's reach lies in far, by item.
    // Null before.
    struct LabelsOnly
    {
        static constexpr std::size_t BlockItems = 64;
        static constexpr std::uint16_t NoOwner = 0xFFFF;
        static constexpr std::uint16_t Far = 0xFFFE;
        std::vector<FeatureStore::Row> bases;
        std::vector<std::uint16_t> offsets;
        std::vector<std::pair<std::int32_t, FeatureStore::Row>> far;
        FeatureStore::Row owner(std::int32_t item) const;
    };
    std::unique_ptr<LabelsOnly> m_labelsOnly;
    // Lets the item objects handed out go, as if the graph had gone.
    void detachItemObjects();
};

// The features of a graph's items read for IGraphPartsReader. The entries'
// attributes of the queries' names and their ids in the map are found when
// the reader is made, so that a read only reads: the graph's and the store's
// columns, never a cache of theirs, and it allocates nothing.
class GraphPartsReader : public HostObject<GraphPartsReader, IGraphPartsReader>
{
public:
    // queries checked by Graph::PartsReader.
    GraphPartsReader(Graph* graph, const GraphPartQuery* queries, std::int32_t count);

    HRESULT Read(std::int32_t first, std::int32_t count, GraphPartsBlock* block, std::int32_t* read) override;

private:
    // An attribute a query names, as an entry asks for it: null when the
    // entry does not; its name's id in the store, -1 while no row has it;
    // whether its default is the empty text.
    struct Asked
    {
        const FeatureAttribute* attribute = nullptr;
        int nameId = -1;
        bool emptyByDefault = false;
    };
    struct Query
    {
        std::int32_t kind;
        std::int32_t numberCount;
        bool text;
    };
    // The query of kind, -1 for none.
    int queryOf(std::int32_t kind) const;
    // The asked attributes of entry (by its place among the graph's part
    // entries) and query: the numbers', then the text's at MaxNumbers.
    const Asked* asked(std::uint32_t entry, int query) const
    {
        return &m_asked[(std::size_t(entry) * m_queries.size() + std::size_t(query)) * AskedPerQuery];
    }
    // Writes the part's kind, numbers and text.
    void readPart(FeatureStore::Row row, std::uint32_t entry, GraphPartsBlock& block, std::size_t at) const;

    static constexpr std::size_t AskedPerQuery = GraphPartQuery::MaxNumbers + 1;

    ComPtr<Graph> m_graph;
    std::vector<Query> m_queries;
    std::vector<Asked> m_asked;
    std::int32_t m_widest = 0;
};

class GraphService : public HostObject<GraphService, IGraphService, IGraphServiceProgress>
{
public:
    explicit GraphService(Map* map);
    ~GraphService() override;

    // Only the empty filter is known: E_NOTIMPL for any other.
    HRESULT put_Filter(const QString& filter) override;
    // E_INVALIDARG for a layer that is no graphic layer of the map, a role
    // outside 0 to 3, or an entry past Graph::MaxEntries of both kinds.
    HRESULT AddEntry(IMapLayer* layer, std::int32_t role, IGraphEntry** entry) override;
    HRESULT AddLabelEntry(IMapLayer* layer, IGraphEntry** entry) override;
    // Off, every line of the entries' layers is an edge and every point a
    // node, whatever its kind (captions aside).
    HRESULT put_UseEntries(bool use) override;
    // Keeps the graph (a graph of this service) with keep, lets it go without.
    HRESULT Accept(IGraph* graph, bool keep, std::int32_t flags) override;
    HRESULT GraphAtPoint(double x, double y, double tolerance, IGraph** graph) override;
    HRESULT GraphNearPoint(double x, double y, double tolerance, IGraph** graph) override;
    // The searches of GraphAtPoint and GraphNearPoint tell it their progress
    // out of SearchProgressTotal, and fail with its failure code.
    HRESULT put_ProgressSink(IProgressSink* sink) override;

    static constexpr std::int32_t SearchProgressTotal = 1000;

    Map* map() const { return m_map.get(); }
    const QList<ComPtr<GraphEntry>>& entries() const { return m_entries; }
    const QList<ComPtr<GraphEntry>>& labelEntries() const { return m_labelEntries; }
    bool usesEntries() const { return m_useEntries; }
    std::size_t entryCount() const { return std::size_t(m_entries.size() + m_labelEntries.size()); }
    Graph* acceptedGraph() const { return m_accepted.get(); }

    // How near line ends and points must be to form one node, in model units.
    double snapTolerance() const { return m_snapTolerance; }
    void setSnapTolerance(double tolerance) { m_snapTolerance = tolerance; }

    enum class Search { NodeThenEdge, Nearest };
    // The graph connected to the item found at point; null when none lies
    // within tolerance. Raises ESearchStopped when the progress sink stops it.
    ComPtr<Graph> search(const QPointF& point, double tolerance, Search how) const;
    struct ESearchStopped
    {
        HRESULT status;
    };

private:
    ComPtr<Map> m_map;
    QList<ComPtr<GraphEntry>> m_entries;
    QList<ComPtr<GraphEntry>> m_labelEntries;
    bool m_useEntries = false;
    double m_snapTolerance = 0.01;
    ComPtr<Graph> m_accepted;
    ComPtr<IProgressSink> m_progressSink;
};
