#pragma once

// The pipe network: nodes (the heat source, consumers, junctions) joined by
// ribs (pipe sections and pumps), with the input and result fields of the
// tree calculation and of the iterative solver.
//
// The numbers of the parts, inputs and results of the tree calculation, lie
// in the network's columns (PNColumns.h), a part's at its Index; the part
// answers them through accessors. The results a rib's line derives from its
// inputs and flows are worked out when asked (RibLineResults in PNCalc.h),
// and what only the iterative solver, pumps and scripts use lies in a record
// of its own that the first write creates. A network built for the tree
// calculation so carries none of them but its pumps'.
//
// The network owns its parts. A part is reached from outside by its Handle,
// an identifier in the process-wide table of live parts, never by address:
// a handle of a deleted part finds nothing. Scripts see a part through its
// automation twin, created on first request and cached; the twin holds the
// network and the part's handle, so a script that keeps a part keeps its
// network alive, and a part deleted under a script leaves a twin whose
// members fail with an error status. Nothing the network holds refers back
// to it with a count, so a network nobody holds is freed with everything in it.
//
// A part keeps its row: its place in the network's list and columns, which
// stays while other parts come and go, so that a node names its ribs and a
// rib its ends by rows, 4 bytes each, and removing a part costs only its
// links, whatever the network's size. A removed part leaves its row dead
// until the network settles its lists: it drops the dead rows, keeping the
// others in their order, before anything reads a list whole, its columns or
// a part's Index, and once the dead outnumber the live. Until then the rows
// are the positions in Nodes and Ribs less the dead before them, which
// scripts' reads by position find by counting (PNLiveRows.h). Ordering a
// network moves the rows with their parts. The parts' names and tags lie in the
// network's text store (UTF-8) and the few twins in a table of the network,
// so that a part carries no QString and no pointer it rarely needs; a part
// finds its network from its own address (PNPartPool.h) and keeps no
// pointer to it either.

#include "host/api/_GisObjs_TLB.h"
#include "platform/com/DispatchImpl.h"
#include "plugin/PNColumns.h"
#include "plugin/PNInlineList.h"
#include "plugin/PNLiveRows.h"
#include "plugin/PNPartPool.h"
#include "plugin/PNTextPool.h"
#include "plugin/Torrevane_TLB.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

TV_DECLARE_EXCEPTION(EPipeNetError, Exception);
TV_DECLARE_EXCEPTION(EPipeNetLengthError, EPipeNetError);
// An index outside a list of the network, a node's ribs or a part's sources.
TV_DECLARE_EXCEPTION(EListError, Exception);

class TPipeNet;
class TPipeNetNode;
class TPumpsData;
struct TPumpFactor;
class TPipeNetRib;
class TCPipeNetNode;
class TCPipeNetRib;

// Where the network's settings live under RegistryRoot::CurrentUser; the
// settings dialog writes the same values.
inline constexpr char16_t PipeNetSettingsKey[] = u"\\Software\\Brennovik\\Torrevane\\Settings";
inline constexpr char16_t PipeNetUnitsSection[] = u"Units";

class TPipeNetForest;

// What the iterative solver keeps of a node; scripts read and write it too.
struct TPipeNetNodeState
{
    double Pnom = 0; // MPa
    double Inflow = 0;
    double DownstreamFlow = 0;
    double Q = 0;
    double P = 0; // MPa
    std::int32_t TreeIndex = 0;
    bool Visited = false;
};

// What a consumer has: its loads, the head it needs and the orifice the
// calculation sizes for it. Most nodes are none and carry none of it.
struct TPipeNetConsumer
{
    double RequiredHead = 0; // m
    double OrificeDiameter = 0; // mm
    double HotWaterFlow = 0; // kg/s
    double HeatingFlow = 0; // kg/s
};

// What only the iterative solver, pumps and scripts keep of a rib.
struct TPipeNetRibState
{
    double S = 0;
    double Q = 0;
    double dP = 0; // MPa
    double Pmax = 0;
    double Pnom = 0;
    double Qmin = 0;
    double Qmax = 0;
    // The equivalent length of the local resistances that a line takes where
    // it has no friction to derive one from R; the calculation never changes
    // it, its result is RibLineResults' equivalentLength. Nothing the build
    // reads sets it, so it lies here rather than in every rib.
    double SupplyEquivalentLength = 0; // m
    double ReturnEquivalentLength = 0; // m
    // Stored for scripts; no calculation reads it.
    PipeMaterialConstants Material = pmSteel;
    // A curve of the network's pump catalogue, kept when the catalogue is reloaded.
    std::shared_ptr<TPumpFactor> Pump;
};

// A tree-shaped branch of the network that the solver treats exactly: its
// nodes, parents before children, without the node it hangs from.
struct TPipeNetTree
{
    std::vector<TPipeNetNode*> Nodes;
    int Index = 0;
    TPipeNetForest* Forest = nullptr;
};

// The solver's trees of its last run.
class TPipeNetForest
{
public:
    explicit TPipeNetForest(TPipeNet* net)
        : m_net(net)
    {
    }
    TPipeNet* Net() const { return m_net; }

    std::vector<std::unique_ptr<TPipeNetTree>> Trees;

private:
    TPipeNet* m_net;
};

// The indexes of the host-graph items a part stands for. Nearly every part
// stands for one, which lies in the part itself; a part with none holds
// Empty, one with more holds Spilled and keeps the list in its network, found
// from the list's own address as the part finds it (PNPartPool.h). A single
// item equal to either mark is kept in the network too.
class TPartSources
{
public:
    TPartSources() = default;
    TPartSources(const TPartSources&) = delete;
    TPartSources& operator=(const TPartSources&) = delete;

    std::size_t size() const;
    bool empty() const { return m_word == Empty; }
    bool isEmpty() const { return m_word == Empty; }
    // Unchecked, as a vector's.
    std::int32_t operator[](std::size_t index) const;
    bool contains(std::int32_t value) const;
    void append(std::int32_t value);
    void set(std::size_t index, std::int32_t value);
    void removeAt(std::size_t index);
    void clear();
    std::vector<std::int32_t> toVector() const;

private:
    friend class TPipeNet;
    static constexpr std::int32_t Empty = std::numeric_limits<std::int32_t>::min();
    static constexpr std::int32_t Spilled = Empty + 1;

    bool holdsOne() const { return m_word != Empty && m_word != Spilled; }
    // The network's list of a part that holds Spilled.
    std::vector<std::int32_t>& spilled() const;
    // Takes list, the part's items, as the part's; never fails once list is made.
    void keep(std::vector<std::int32_t>&& list);

    std::int32_t m_word = Empty;
};

// What nodes and ribs share. A part has no virtual members, so that it
// carries no table pointer: the table of handles knows a node from a rib, and
// each is destroyed as what it is, never through this class.
class TPipeNetPart
{
public:
    TPipeNetPart(const TPipeNetPart&) = delete;
    TPipeNetPart& operator=(const TPipeNetPart&) = delete;

    // The part with this handle; null when no live part has it.
    static TPipeNetPart* FromHandle(std::int32_t handle);
    // How many parts are alive in the process.
    static int LiveCount();

    TPipeNet* Owner() const { return static_cast<TPipeNet*>(TPartPool::ownerOf(this)); }
    std::int32_t Handle() const { return m_handle; }

    // Appends source unless it is already in Sources.
    void AddSource(std::int32_t source);
    // Entry index of Sources; EListError outside the list.
    std::int32_t Source(int index) const;
    void SetSource(int index, std::int32_t source);
    void DeleteSource(int index);

    // The texts in the network's store, made into a QString when asked.
    QString Name() const;
    QString Tag() const;
    void SetName(QStringView name);
    // The same from valid UTF-8, taken as it comes (the host's map keeps its
    // texts so). Bytes that lie in the texts the network borrows
    // (BorrowTexts) are kept as their place there: they must be a text the
    // map handed out, which it keeps while it lends them.
    void SetNameUtf8(std::string_view name);
    void SetTag(QStringView tag);
    // The same without a QString: whether there is one, whether the tag is
    // tag, and the name's bytes as the store keeps them (TTextPool), valid
    // until the next change of a name or tag of the network.
    bool HasName() const { return !m_name.isEmpty(); }
    bool HasTag() const { return m_tagKind != NoTag; }
    bool TagIs(QStringView tag) const;
    std::string_view NameBytes() const;
    // The name into out, in the room out has.
    void NameInto(QString& out) const;

    // The indexes of the host-graph items the part stands for.
    TPartSources Sources;

protected:
    enum class Kind { Node, Rib };
    TPipeNetPart(TPipeNet* owner, Kind kind);
    ~TPipeNetPart();
    // The live part of kind with this handle, else null.
    static TPipeNetPart* FromHandle(std::int32_t handle, Kind kind);

private:
    friend class TPipeNet;
    // Their numbers lie in the network's columns at the part's row.
    friend class TPipeNetNode;
    friend class TPipeNetRib;

    // A tag is nearly always empty or "1", the flag of the network's
    // ordering and of the results window's path: those lie in the part's
    // kind of tag, any other text in its network's tag column, at its row.
    enum TagKind : std::uint32_t { NoTag, FlagTag, TextTag };
    static constexpr char16_t FlagTagText[] = u"1";
    // The tag's text, of a part whose kind of tag is TextTag.
    TTextRef& tagText() const;

    TTextRef m_name;
    std::int32_t m_handle;
    // Whether the part is a rib, told by the pool it lies in.
    bool isRib() const;

    // The part's row in its network's list and columns, with the kind of
    // its tag in the same word. Rows stay below 2^30: the process's pools
    // hold at most 2^15 blocks of 256 KiB, some 3.6 * 10^8 parts of 24 bytes,
    // and a list keeps fewer dead rows than live ones.
    std::uint32_t m_row : 30 = 0;
    std::uint32_t m_tagKind : 2 = NoTag;
};

class TPipeNetNode final : public TPipeNetPart
{
public:
    ~TPipeNetNode();
    // Nodes come from their network's pool (PNPartPool.h).
    static void* operator new(std::size_t size, TPipeNet* owner);
    static void operator delete(void* node, TPipeNet* owner);
    static void operator delete(void* node);

    // The node with this handle; null when no live node has it.
    static TPipeNetNode* FromHandle(std::int32_t handle);

    // The node's position in its network's Nodes; settles the network's lists.
    int Index() const;

    // Deletes the incident ribs, last first, then the node.
    void Delete();

    // The incident ribs in order of attachment, read through the node's list
    // of their rows in the network's Ribs.
    class RibList
    {
    public:
        class iterator
        {
        public:
            using iterator_category = std::input_iterator_tag;
            using value_type = TPipeNetRib*;
            using difference_type = std::ptrdiff_t;
            using pointer = void;
            using reference = TPipeNetRib*;
            iterator() = default;
            iterator(const std::int32_t* at, const TPipeNet* net)
                : m_at(at)
                , m_net(net)
            {
            }
            TPipeNetRib* operator*() const;
            iterator& operator++()
            {
                ++m_at;
                return *this;
            }
            iterator operator++(int)
            {
                iterator was = *this;
                ++m_at;
                return was;
            }
            bool operator==(const iterator& other) const { return m_at == other.m_at; }

        private:
            const std::int32_t* m_at = nullptr;
            const TPipeNet* m_net = nullptr;
        };

        RibList(const TRowList& rows, const TPipeNet* net)
            : m_rows(&rows)
            , m_net(net)
        {
        }
        iterator begin() const { return {m_rows->begin(), m_net}; }
        iterator end() const { return {m_rows->end(), m_net}; }
        std::size_t size() const { return m_rows->size(); }
        bool empty() const { return m_rows->empty(); }
        TPipeNetRib* operator[](std::size_t index) const { return *iterator(m_rows->begin() + index, m_net); }
        TPipeNetRib* front() const { return (*this)[0]; }
        std::vector<TPipeNetRib*> toVector() const { return {begin(), end()}; }

    private:
        const TRowList* m_rows;
        const TPipeNet* m_net;
    };
    RibList Ribs() const { return {m_ribs, Owner()}; }
    // The same as their rows, which are their positions in Ribs once the
    // network is settled: a walk that needs their numbers, not the ribs,
    // reads the rib columns at them.
    const TRowList& RibRows() const { return m_ribs; }
    int RibCount() const { return int(m_ribs.size()); }
    // EListError outside the list.
    TPipeNetRib* Rib(int index) const;
    // The other end of incident rib index.
    TPipeNetNode* NearNode(int index) const;

    // Sets Pnom unless value is below the network's Eps.
    void TrySetPnom(double value);

    // The node as scripts see it.
    ComPtr<IPipeNetNode> AutomationObject();

    // The solver's fields of the node; the defaults while none was written.
    const TPipeNetNodeState& State() const;
    // The same for writing, created on first use.
    TPipeNetNodeState& MutableState();
    // Whether anything wrote the solver's fields.
    bool HasState() const { return stateRecord() != 0; }

    // The consumer's fields of the node; zeros while none was written.
    const TPipeNetConsumer& Consumer() const;
    // The same for writing, created on first use.
    TPipeNetConsumer& MutableConsumer();

    // The node's numbers, its row of the network's node columns.
    double& AvailableHead();
    double AvailableHead() const;
    double& SupplyHead();
    double SupplyHead() const;
    double& ReturnHead();
    double ReturnHead() const;
    double& Height();
    double Height() const;
    bool& HeightSet();
    bool HeightSet() const;

private:
    friend class TPipeNet;
    friend class TCPipeNetNode;
    explicit TPipeNetNode(TPipeNet* owner);
    TPipeNetNodeState& createState();
    TPipeNetConsumer& createConsumer();

    static const TPipeNetNodeState NoState;
    static const TPipeNetConsumer NoConsumer;
    static constexpr std::int32_t NoRecord = -1;

    // The rows of the incident ribs in the network's Ribs: four fit in
    // the list itself, as many as a node of a ternary tree has.
    TRowList m_ribs;
    // The number of the node's record of the solver's fields plus one, 0 for none.
    std::int32_t stateRecord() const;

    // The node's consumer record in the network's table, NoRecord while none was written.
    std::int32_t m_consumerRow = NoRecord;
};

class TPipeNetRib final : public TPipeNetPart
{
public:
    ~TPipeNetRib();
    // Ribs come from their network's pool (PNPartPool.h).
    static void* operator new(std::size_t size, TPipeNet* owner);
    static void operator delete(void* rib, TPipeNet* owner);
    static void operator delete(void* rib);

    // The rib with this handle; null when no live rib has it.
    static TPipeNetRib* FromHandle(std::int32_t handle);

    // The rib's position in its network's Ribs; settles the network's lists.
    int Index() const;

    // Detaches the rib from its ends and destroys it.
    void Delete();

    TPipeNetNode* NodeFrom() const;
    TPipeNetNode* NodeTo() const;
    // NodeTo when node is NodeFrom, NodeFrom otherwise.
    TPipeNetNode* OtherEnd(const TPipeNetNode* node) const;

    // The inner diameter of the supply pipe, m.
    double GetD() const;
    void SetD(double d);
    // The section length, m.
    double Length() const;
    // EPipeNetLengthError unless MinRibLength <= length <= MaxRibLength of the network.
    void SetLength(double length);
    // The ID of the rib's pump, 0 for a pipe.
    std::int32_t PumpID() const;
    // Makes the rib the pump of the catalogue with this ID, reading the
    // catalogue from its table when it does not hold the ID yet; 0 makes the
    // rib a pipe. EPipeNetError for an ID the table does not have.
    void SetPumpID(std::int32_t id);

    ComPtr<IPipeNetRib> AutomationObject();

    // The solver's, the pump's and the scripts' fields of the rib; the
    // defaults while none was written.
    const TPipeNetRibState& State() const;
    // The same for writing, created on first use.
    TPipeNetRibState& MutableState();
    // Whether anything wrote those fields.
    bool HasState() const { return m_stateRow != NoRecord; }

    // The rib's numbers, its row of the network's rib columns.
    TCodedColumn::Ref K();
    double K() const;
    TCodedColumn::Ref R();
    double R() const;
    TCodedColumn::Ref D2();
    double D2() const;
    double& SupplyFlow();
    double SupplyFlow() const;
    double& ReturnFlow();
    double ReturnFlow() const;
    // The losses the tree calculation carries to the heads: a pipe's line
    // losses, a pump's head as a negative loss.
    double& SupplyHeadLoss();
    double SupplyHeadLoss() const;
    double& ReturnHeadLoss();
    double ReturnHeadLoss() const;
    bool& IsPump();
    bool IsPump() const;

private:
    friend class TPipeNet;
    friend class TCPipeNetRib;
    explicit TPipeNetRib(TPipeNet* owner);
    TPipeNetRibState& createState();

    static const TPipeNetRibState NoState;
    static constexpr std::int32_t NoRecord = -1;

    // The rib's record in the network's table, NoRecord while none was written.
    std::int32_t m_stateRow = NoRecord;
};

// A part as a list of the network hands it out: the list keeps its place
// (PNPartPool.h), this the part's address; it owns nothing.
template<class Part> class TPartRef
{
public:
    explicit TPartRef(Part* part)
        : m_part(part)
    {
    }
    Part* get() const { return m_part; }
    Part* operator->() const { return m_part; }
    Part& operator*() const { return *m_part; }
    explicit operator bool() const { return m_part != nullptr; }

private:
    Part* m_part;
};

// The network's nodes or ribs in their order, read from its list of places.
template<class Part> class TPartList
{
public:
    class iterator
    {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = TPartRef<Part>;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = TPartRef<Part>;
        iterator() = default;
        explicit iterator(const std::uint32_t* at)
            : m_at(at)
        {
        }
        TPartRef<Part> operator*() const { return TPartRef<Part>(static_cast<Part*>(TPartPool::atPlace(*m_at))); }
        iterator& operator++()
        {
            ++m_at;
            return *this;
        }
        iterator operator++(int)
        {
            iterator was = *this;
            ++m_at;
            return was;
        }
        bool operator==(const iterator& other) const { return m_at == other.m_at; }

    private:
        const std::uint32_t* m_at = nullptr;
    };

    explicit TPartList(const std::vector<std::uint32_t>& places)
        : m_places(&places)
    {
    }
    std::size_t size() const { return m_places->size(); }
    bool empty() const { return m_places->empty(); }
    TPartRef<Part> operator[](std::size_t index) const
    {
        return TPartRef<Part>(static_cast<Part*>(TPartPool::atPlace((*m_places)[index])));
    }
    TPartRef<Part> front() const { return (*this)[0]; }
    TPartRef<Part> back() const { return (*this)[size() - 1]; }
    iterator begin() const { return iterator(m_places->data()); }
    iterator end() const { return iterator(m_places->data() + m_places->size()); }

private:
    const std::vector<std::uint32_t>* m_places;
};

// The unit choices of a network, each an enumeration value of the type
// library with the factor that converts the unit into its base unit.
enum class TPipeNetUnit { Pressure, Consumption, Length, Diameter, Roughness };

// The factor of value; 0 when value names no unit of the kind.
double PipeNetUnitFactor(TPipeNetUnit unit, std::int32_t value);

class TPipeNet final : public TAutoObject<TPipeNet, IPipeNet>
{
public:
    static const DispatchTable<TPipeNet>& dispatchTable();

    TPipeNet();
    ~TPipeNet() override;

    // Reads the settings from the registry (the pump table's as well) and
    // creates the pump catalogue.
    void Initialize() override;

    // A node owned by the network, appended to Nodes.
    TPipeNetNode* NewNode();
    // A rib from a to b appended to a's, b's and the network's ribs; the
    // existing rib between them unless allowMany; null when a or b is
    // missing or belongs to another network.
    TPipeNetRib* NewRib(TPipeNetNode* a, TPipeNetNode* b, bool allowMany);
    // The first rib of a's ribs whose other end is b; null when none, or when
    // a or b is missing or foreign.
    TPipeNetRib* FindRibBetween(const TPipeNetNode* a, const TPipeNetNode* b) const;
    // The node's position in Nodes, -1 when it is not a node of this network.
    int IndexOfNode(const TPipeNetNode* node) const;
    // Reorders Nodes breadth-first from source, each node's Tag "1"; nodes
    // that source does not reach follow in their previous order with an
    // empty Tag. EPipeNetError when source is not a node of the network.
    // Tells the running progress operation how it goes; a stop it raises is
    // raised again once the nodes are ordered.
    void OrderFromSource(TPipeNetNode* source);
    // Deletes a node with its incident ribs, or a rib; both must be parts of
    // this network. Each costs the part's links, whatever the network's size.
    void RemoveNode(TPipeNetNode* node);
    void RemoveRib(TPipeNetRib* rib);

    // The lists whole, settled first.
    TPartList<TPipeNetNode> Nodes() const
    {
        settle();
        return TPartList<TPipeNetNode>(m_nodes);
    }
    TPartList<TPipeNetRib> Ribs() const
    {
        settle();
        return TPartList<TPipeNetRib>(m_ribs);
    }
    int NodeCount() const { return int(m_nodes.size()) - m_deadNodes; }
    int RibCount() const { return int(m_ribs.size()) - m_deadRibs; }
    // EListError outside the list. These leave the lists unsettled, so that a
    // script that reads and removes parts in turn does not make them settle
    // after each removal.
    TPipeNetNode* Node(int index) const;
    TPipeNetRib* Rib(int index) const;
    // The same unchecked, for walks that keep within the lists; settled first.
    TPipeNetNode* nodeAt(std::size_t index) const
    {
        settle();
        return nodeAtRow(index);
    }
    TPipeNetRib* ribAt(std::size_t index) const
    {
        settle();
        return ribAtRow(index);
    }

    // Drops the rows of removed parts, the others keeping their order, so
    // that a part's row is its position again. What hands out positions
    // settles first; a network none of whose parts was removed has nothing
    // to drop and changes nothing, so that threads may read it side by side.
    void settle() const
    {
        if (m_deadNodes != 0 || m_deadRibs != 0) {
            // Settling changes how the lists are kept, not what they say.
            const_cast<TPipeNet*>(this)->dropDeadRows();
        }
    }

    // Where the graph's map lends its texts (Geldarro's IGraphTexts), the
    // names SetNameUtf8 is given from them are kept as their places there
    // rather than as copies, until the map tells that they change or go;
    // other graphs, and a network that borrows another map's texts, copy.
    void BorrowTexts(IGraph* graph);
    // Whether names are kept in a map's texts now.
    bool BorrowsTexts() const { return m_texts.borrows(); }

    // Room for nodes and ribs more parts made now, their pages not yet
    // touched; forEachSpareRange hands that room's ranges in the order a
    // build fills them (nodes first), so that a thread of their own makes
    // the pages ahead of it (platform/core/PagesAhead.h), and releaseSpare lets go of
    // what the build left unused. std::bad_alloc when there is no room.
    void reserveParts(std::size_t nodes, std::size_t ribs);
    template<class F> void forEachSpareRange(F&& f) const;
    void releaseSpare();

    // The numbers of the nodes and of the ribs by their index in Nodes and
    // Ribs, settled first.
    TPipeNetNodeColumns& NodeColumns()
    {
        settle();
        return m_nodeColumns;
    }
    const TPipeNetNodeColumns& NodeColumns() const
    {
        settle();
        return m_nodeColumns;
    }
    TPipeNetRibColumns& RibColumns()
    {
        settle();
        return m_ribColumns;
    }
    const TPipeNetRibColumns& RibColumns() const
    {
        settle();
        return m_ribColumns;
    }

    // The bytes the store of the parts' names and tags holds, garbage included.
    std::size_t TextBytes() const { return m_texts.used(); }

    std::int32_t Unit(TPipeNetUnit unit) const { return m_units[std::size_t(unit)]; }
    double UnitFactor(TPipeNetUnit unit) const { return m_unitFactors[std::size_t(unit)]; }
    // Stores a known value with its factor; false, changing nothing, for an unknown one.
    bool SetUnit(TPipeNetUnit unit, std::int32_t value);

    // The part an automation object stands for, found by its Handle, of
    // whatever network; null for null. EPipeNetError for a deleted part.
    static TPipeNetNode* ResolveNode(IPipeNetNode* node);
    static TPipeNetRib* ResolveRib(IPipeNetRib* rib);

    // IPipeNet
    HRESULT Setup() override;
    HRESULT CalculateMode(IPipeNetNode* baseNode) override;
    HRESULT Clear() override;
    HRESULT AddNode(IPipeNetNode** result) override;
    HRESULT FindRib(IPipeNetNode* node1, IPipeNetNode* node2, IPipeNetRib** result) override;
    HRESULT AddRib(IPipeNetNode* nodeFrom, IPipeNetNode* nodeTo, bool allowMany, IPipeNetRib** result) override;
    HRESULT get_RibCount(std::int32_t* value) override;
    HRESULT get_Ribs(std::int32_t index, IPipeNetRib** value) override;
    HRESULT get_NodeCount(std::int32_t* value) override;
    HRESULT get_Nodes(std::int32_t index, IPipeNetNode** value) override;
    HRESULT get_Tag(QString* value) override;
    HRESULT put_Tag(const QString& value) override;
    HRESULT get_IterationCount(std::int32_t* value) override;
    HRESULT get_IterationLimit(std::int32_t* value) override;
    HRESULT put_IterationLimit(std::int32_t value) override;
    HRESULT get_CalculationMethod(CalculationMethodConstants* value) override;
    HRESULT put_CalculationMethod(CalculationMethodConstants value) override;
    HRESULT get_PPrecision(double* value) override;
    HRESULT put_PPrecision(double value) override;
    HRESULT get_MinRibLength(double* value) override;
    HRESULT put_MinRibLength(double value) override;
    HRESULT get_MaxRibLength(double* value) override;
    HRESULT put_MaxRibLength(double value) override;
    HRESULT get_Eps(double* value) override;
    HRESULT put_Eps(double value) override;
    HRESULT get_MaxPDifference(double* value) override;
    HRESULT put_MaxPDifference(double value) override;
    HRESULT get_PressureUnit(PressureUnitConstants* value) override;
    HRESULT put_PressureUnit(PressureUnitConstants value) override;
    HRESULT get_ConsumptionUnit(ConsumptionUnitConstants* value) override;
    HRESULT put_ConsumptionUnit(ConsumptionUnitConstants value) override;
    HRESULT get_DiameterUnit(DiameterUnitConstants* value) override;
    HRESULT put_DiameterUnit(DiameterUnitConstants value) override;
    HRESULT get_LengthUnit(LengthUnitConstants* value) override;
    HRESULT put_LengthUnit(LengthUnitConstants value) override;
    HRESULT get_RoughnessUnit(RoughnessUnitConstants* value) override;
    HRESULT put_RoughnessUnit(RoughnessUnitConstants value) override;
    // Delete the part with everything attached to it, as the part's own Delete does.
    HRESULT DeleteNode(IPipeNetNode* node) override;
    HRESULT DeleteRib(IPipeNetRib* rib) override;
    HRESULT OrderFromSource(IPipeNetNode* source) override;

    QString Tag;
    // Iterations made by the last CalculateMode.
    std::int32_t IterationCount = 0;
    std::int32_t IterationLimit = 1000;
    CalculationMethodConstants CalculationMethod = cmAuto;
    double PPrecision = 0;
    // Bounds of a rib's Length.
    double MinRibLength = 1e-10;
    double MaxRibLength = 1e6;
    // The smallest significant value of the solver.
    double Eps = 1e-10;
    double MaxPDifference = 0.99;
    // The weight of the previous flow in the solver.
    double Relaxation = 0.5;
    // The solver's trees of its last run; none before.
    std::unique_ptr<TPipeNetForest> Forest;
    std::unique_ptr<TPumpsData> Pumps;
    // The host graph the tree calculation works on, held until its results window closes.
    ComPtr<IGraph> HeldGraph;

private:
    friend class TPipeNetPart;
    friend class TPartSources;
    friend class TPipeNetNode;
    friend class TPipeNetRib;
    friend class TCPipeNetNode;
    friend class TCPipeNetRib;

    // Deletes every part, the ribs first.
    void deleteParts();
    // The part at row, which a live part has.
    TPipeNetNode* nodeAtRow(std::size_t row) const
    {
        return static_cast<TPipeNetNode*>(TPartPool::atPlace(m_nodes[row]));
    }
    TPipeNetRib* ribAtRow(std::size_t row) const { return static_cast<TPipeNetRib*>(TPartPool::atPlace(m_ribs[row])); }
    // The row of the live part at position of a list.
    std::size_t nodeRowAt(std::size_t position) const;
    std::size_t ribRowAt(std::size_t position) const;
    // Leaves the row of a removed part dead; settles once the dead outnumber the live.
    void markNodeDead(std::size_t row);
    void markRibDead(std::size_t row);
    void dropDeadRows();
    // Moves the ribs' ends to the nodes' new rows: row r is newRow[r] now.
    void renumberRibEnds(const std::vector<std::int32_t>& newRow);
    void detachRib(TPipeNetRib* rib);
    void readSettings();

    // Replaces the text of ref, a name or tag of a part of this network.
    void setText(TTextRef& ref, QStringView text);
    void setTextUtf8(TTextRef& ref, std::string_view text);
    void setTag(TPipeNetPart& part, QStringView tag);
    // Lets go of the text of part's tag, if it has one in the tag column.
    void dropTagText(TPipeNetPart& part);
    void compactTexts();
    // Hands move every text reference of the network: the parts' names and tags.
    template<class Move> void forEachTextRef(Move&& move);
    // Told by the map that lends the names before they change or go.
    struct TextBorrower final : IGraphTextBorrower
    {
        explicit TextBorrower(TPipeNet* net)
            : net(net)
        {
        }
        void TextsEnding() override;
        TPipeNet* net;
    };
    // Lets go of what the network keeps for a part that goes.
    void forgetPart(TPipeNetPart& part);
    // The part's twin, made on first request and kept in the table while it lives.
    template<class Twin> ComPtr<Twin> twinOf(std::int32_t handle);
    // Drops the twin of handle from the table, if twin is the one there.
    void forgetTwin(std::int32_t handle, const void* twin);

    // Declared before the texts, whose loan names it.
    TextBorrower m_textBorrower {this};
    // Declared before the parts, so that they outlive them.
    TTextPool m_texts;
    // The twins alive, by their part's handle: few parts ever get one.
    std::unordered_map<std::int32_t, void*> m_twins;
    // The parts' slots, which tell each part its network.
    TPartPool m_nodePool;
    TPartPool m_ribPool;
    // Declared before the parts too: a node that goes gives its records back.
    TPartRecords<TPipeNetNodeState> m_nodeStates;
    TPartRecords<TPipeNetConsumer> m_consumers;
    // The ribs' records, which hold a pump's curve and so are no plain
    // values: each in a block of its own, by the number the rib keeps.
    std::vector<std::unique_ptr<TPipeNetRibState>> m_ribStates;
    std::vector<std::int32_t> m_freeRibStates;
    // The lists of sources of the parts that stand for more than one item, by
    // the place of the part's list (TPartSources).
    std::unordered_map<std::uint32_t, std::vector<std::int32_t>> m_spilledSources;
    // The parts in their order, by place, 0 for a dead row; the network owns
    // them and deletes each as it leaves its list.
    std::vector<std::uint32_t> m_nodes;
    std::vector<std::uint32_t> m_ribs;
    // The dead rows in those lists, and which rows are live, counted while
    // there are dead ones and a script asks for a part by position.
    int m_deadNodes = 0;
    int m_deadRibs = 0;
    mutable TLiveRows m_liveNodes;
    mutable TLiveRows m_liveRibs;
    TPipeNetNodeColumns m_nodeColumns;
    TPipeNetRibColumns m_ribColumns;
    std::array<std::int32_t, 5> m_units {};
    std::array<double, 5> m_unitFactors {};
};

template<class F> void TPipeNet::forEachSpareRange(F&& f) const
{
    const auto listRoom = [&](const std::vector<std::uint32_t>& list) {
        if (list.capacity() > list.size()) {
            f(static_cast<const void*>(list.data() + list.size()), (list.capacity() - list.size()) * sizeof(list[0]));
        }
    };
    const auto columns = [&](const auto& of, std::size_t first) {
        of.forEach([&](const auto& column) { column.forEachPage(first, f); });
    };
    columns(m_nodeColumns, m_nodes.size());
    m_nodePool.forEachSpareBlock(f);
    listRoom(m_nodes);
    columns(m_ribColumns, m_ribs.size());
    m_ribPool.forEachSpareBlock(f);
    listRoom(m_ribs);
}

inline QString TPipeNetPart::Name() const
{
    return Owner()->m_texts.text(m_name);
}

inline bool TPipeNetPart::isRib() const
{
    return &TPartPool::poolOf(this) == &Owner()->m_ribPool;
}

inline TTextRef& TPipeNetPart::tagText() const
{
    TPipeNet& net = *Owner();
    return isRib() ? net.m_ribColumns.Tag[m_row] : net.m_nodeColumns.Tag[m_row];
}

inline QString TPipeNetPart::Tag() const
{
    switch (m_tagKind) {
    case FlagTag:
        return QString::fromUtf16(FlagTagText);
    case TextTag:
        return Owner()->m_texts.text(tagText());
    default:
        return {};
    }
}

inline bool TPipeNetPart::TagIs(QStringView tag) const
{
    switch (m_tagKind) {
    case FlagTag:
        return tag == QStringView(FlagTagText);
    case TextTag:
        return Owner()->m_texts.equals(tagText(), tag);
    default:
        return tag.isEmpty();
    }
}

inline std::string_view TPipeNetPart::NameBytes() const
{
    return Owner()->m_texts.bytes(m_name);
}

inline void TPipeNetPart::NameInto(QString& out) const
{
    Owner()->m_texts.textInto(m_name, out);
}

// A part's numbers live in its network's columns, at the part's index.
#define TV_PART_COLUMN(Part, Columns, Type, Field)                                                                     \
    inline Type& Part::Field()                                                                                         \
    {                                                                                                                  \
        return Owner()->Columns.Field[std::size_t(m_row)];                                                             \
    }                                                                                                                  \
    inline Type Part::Field() const                                                                                    \
    {                                                                                                                  \
        return Owner()->Columns.Field[std::size_t(m_row)];                                                             \
    }

TV_PART_COLUMN(TPipeNetNode, m_nodeColumns, double, AvailableHead)
TV_PART_COLUMN(TPipeNetNode, m_nodeColumns, double, SupplyHead)
TV_PART_COLUMN(TPipeNetNode, m_nodeColumns, double, ReturnHead)
TV_PART_COLUMN(TPipeNetNode, m_nodeColumns, double, Height)
TV_PART_COLUMN(TPipeNetNode, m_nodeColumns, bool, HeightSet)
TV_PART_COLUMN(TPipeNetRib, m_ribColumns, double, SupplyFlow)
TV_PART_COLUMN(TPipeNetRib, m_ribColumns, double, ReturnFlow)
TV_PART_COLUMN(TPipeNetRib, m_ribColumns, double, SupplyHeadLoss)
TV_PART_COLUMN(TPipeNetRib, m_ribColumns, double, ReturnHeadLoss)
TV_PART_COLUMN(TPipeNetRib, m_ribColumns, bool, IsPump)
#undef TV_PART_COLUMN

// The same for a column of few distinct values, written through a Ref.
#define TV_CODED_COLUMN(Part, Columns, Field)                                                                          \
    inline TCodedColumn::Ref Part::Field()                                                                             \
    {                                                                                                                  \
        return Owner()->Columns.Field[std::size_t(m_row)];                                                             \
    }                                                                                                                  \
    inline double Part::Field() const                                                                                  \
    {                                                                                                                  \
        return Owner()->Columns.Field.value(std::size_t(m_row));                                                       \
    }

TV_CODED_COLUMN(TPipeNetRib, m_ribColumns, K)
TV_CODED_COLUMN(TPipeNetRib, m_ribColumns, R)
TV_CODED_COLUMN(TPipeNetRib, m_ribColumns, D2)
#undef TV_CODED_COLUMN

inline std::int32_t TPipeNetNode::stateRecord() const
{
    const TLazyColumn<std::int32_t>& records = Owner()->m_nodeColumns.StateRecord;
    return records.made() ? records[m_row] : 0;
}

inline const TPipeNetNodeState& TPipeNetNode::State() const
{
    const std::int32_t record = stateRecord();
    return record != 0 ? Owner()->m_nodeStates[record - 1] : NoState;
}

inline TPipeNetNodeState& TPipeNetNode::MutableState()
{
    const std::int32_t record = stateRecord();
    return record != 0 ? Owner()->m_nodeStates[record - 1] : createState();
}

inline const TPipeNetConsumer& TPipeNetNode::Consumer() const
{
    return m_consumerRow != NoRecord ? Owner()->m_consumers[m_consumerRow] : NoConsumer;
}

inline TPipeNetConsumer& TPipeNetNode::MutableConsumer()
{
    return m_consumerRow != NoRecord ? Owner()->m_consumers[m_consumerRow] : createConsumer();
}

inline const TPipeNetRibState& TPipeNetRib::State() const
{
    return m_stateRow != NoRecord ? *Owner()->m_ribStates[std::size_t(m_stateRow)] : NoState;
}

inline TPipeNetRibState& TPipeNetRib::MutableState()
{
    return m_stateRow != NoRecord ? *Owner()->m_ribStates[std::size_t(m_stateRow)] : createState();
}

inline std::size_t TPartSources::size() const
{
    return m_word == Empty ? 0 : m_word == Spilled ? spilled().size() : 1;
}

inline std::int32_t TPartSources::operator[](std::size_t index) const
{
    return holdsOne() ? m_word : spilled()[index];
}

inline TPipeNetRib* TPipeNetNode::RibList::iterator::operator*() const
{
    return m_net->ribAtRow(std::size_t(*m_at));
}

inline int TPipeNetNode::Index() const
{
    Owner()->settle();
    return m_row;
}

inline int TPipeNetRib::Index() const
{
    Owner()->settle();
    return m_row;
}

inline TPipeNetNode* TPipeNetRib::NodeFrom() const
{
    const TPipeNet& net = *Owner();
    return net.nodeAtRow(std::size_t(net.m_ribColumns.NodeFrom[m_row]));
}

inline TPipeNetNode* TPipeNetRib::NodeTo() const
{
    const TPipeNet& net = *Owner();
    return net.nodeAtRow(std::size_t(net.m_ribColumns.NodeTo[m_row]));
}

inline TPipeNetNode* TPipeNetRib::OtherEnd(const TPipeNetNode* node) const
{
    const TPipeNet& net = *Owner();
    const std::int32_t from = net.m_ribColumns.NodeFrom[m_row];
    return net.nodeAtRow(std::size_t(std::int32_t(node->m_row) == from ? net.m_ribColumns.NodeTo[m_row] : from));
}

inline double TPipeNetRib::GetD() const
{
    return 2 * Owner()->m_ribColumns.HalfD.value(std::size_t(m_row));
}

inline void TPipeNetRib::SetD(double d)
{
    Owner()->m_ribColumns.HalfD[std::size_t(m_row)] = d / 2;
}

inline double TPipeNetRib::Length() const
{
    return Owner()->m_ribColumns.Length[std::size_t(m_row)];
}
