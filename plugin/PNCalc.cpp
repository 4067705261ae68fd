#include "plugin/PNCalc.h"

#include "host/api/HostCalls.h"
#include "host/api/HostDialogs.h"
#include "platform/core/BareThread.h"
#include "platform/core/MakePages.h"
#include "platform/core/OrderedBlocks.h"
#include "platform/core/VectorState.h"
#include "plugin/HResults.h"
#include "plugin/PNGisAdapter.h"
#include "plugin/PNMapCommands.h"
#include "plugin/PNMsgBox.h"
#include "plugin/PNNetBuild.h"
#include "plugin/PipeNets.h"
#include "sx/base/FloatFmt.h"
#include "sx/base/GeomDefs.h"
#include "sx/base/PrgrAbrt.h"

#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <numbers>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr double Density = 975; // kg/m³
constexpr double Viscosity = 0.000547; // Pa·s
constexpr double Gravity = 9.806; // m/s²
constexpr double FlowFactor = 3.6; // kg/s to t/h
constexpr double AltshulFactor = 0.11;
constexpr double AltshulReynolds = 68;
constexpr double AltshulExponent = 0.25;
constexpr double OrificeFactor = 10; // mm from t/h and m
constexpr int LabelDigits = 4;

// A word of the labels in UTF-16 and in UTF-8, from one literal: the texts
// are made in either.
struct LabelWords
{
    std::u16string_view utf16;
    std::string_view utf8;
};
#define TV_LABEL_WORDS(text)                                                                                           \
    LabelWords                                                                                                         \
    {                                                                                                                  \
        u"" text, text                                                                                                 \
    }

// A label's text assembled on the stack, so that it costs its QString's one
// allocation: a label is written for every part of the network.
class LabelText
{
public:
    LabelText() = default;
    // Its end points into itself: not to be copied.
    LabelText(const LabelText&) = delete;
    LabelText& operator=(const LabelText&) = delete;
    LabelText& operator<<(const LabelWords& words)
    {
        Q_ASSERT(words.utf16.size() <= std::size_t(std::end(m_units) - m_end));
        m_end = std::copy(words.utf16.begin(), words.utf16.end(), m_end);
        return *this;
    }
    LabelText& operator<<(double value)
    {
        Q_ASSERT(std::end(m_units) - m_end >= std::ptrdiff_t(FloatGeneralCapacity));
        m_end += FloatToStrGeneral(
            std::span<char16_t, FloatGeneralCapacity>(m_end, FloatGeneralCapacity), value, LabelDigits, 0, m_separator);
        return *this;
    }
    operator QString() const { return QString(reinterpret_cast<const QChar*>(m_units), m_end - m_units); }

private:
    // Three numbers and their words.
    char16_t m_units[3 * FloatGeneralCapacity + 32];
    char16_t* m_end = m_units;
    char16_t m_separator = decimalSeparator().unicode();
};

// The most bytes a label's text takes in UTF-8: three numbers and their words.
constexpr std::size_t MaxLabelBytes = 3 * FloatGeneralCapacity + 40;

// A label's text in UTF-8, written at the end of a run of texts that has
// room for it: the bytes the host keeps, without a conversion from UTF-16.
class LabelBytes
{
public:
    LabelBytes(char* at, char16_t separator)
        : m_end(at)
        // A lone surrogate would become U+FFFD on its way into UTF-8 from
        // UTF-16; the formatter would spell it "?".
        , m_separator(separator >= 0xD800 && separator < 0xE000 ? u'\uFFFD' : separator)
    {
    }
    LabelBytes& operator<<(const LabelWords& words)
    {
        m_end = std::copy(words.utf8.begin(), words.utf8.end(), m_end);
        return *this;
    }
    LabelBytes& operator<<(double value)
    {
        m_end += FloatToStrGeneral(
            std::span<char, FloatGeneralCapacity>(m_end, FloatGeneralCapacity), value, LabelDigits, 0, m_separator);
        return *this;
    }
    char* end() const { return m_end; }

private:
    char* m_end;
    char16_t m_separator;
};

// One line of a pipe with the flow G (kg/s) through the diameter D (m);
// equivalentLength is the rib's, kept when the friction is 0.
TLineResult calculateLine(const TPipeNetRib& rib, double d, double g, double equivalentLength)
{
    TLineResult r;
    r.velocity = CheckFloat(4 * g / (d * (d * std::numbers::pi) * Density));
    r.reynolds = CheckFloat(d * r.velocity * Density / Viscosity);
    // No flow, no friction: the Altshul formula would divide by the zero Reynolds number.
    r.friction = r.reynolds != 0
        ? CheckFloat(AltshulFactor * std::pow(rib.K() / d + AltshulReynolds / r.reynolds, AltshulExponent))
        : 0;
    r.gradient = CheckFloat(r.velocity * (r.friction * r.velocity) / (d * 2 * Gravity));
    r.linearLoss = CheckFloat(r.gradient * rib.Length());
    r.equivalentLength = r.friction != 0 ? CheckFloat(d * rib.R() / r.friction) : equivalentLength;
    r.localLoss = CheckFloat(r.gradient * r.equivalentLength);
    r.headLoss = CheckFloat(r.linearLoss + r.localLoss);
    return r;
}

TLineResult supplyLine(const TPipeNetRib& rib)
{
    return calculateLine(rib, rib.GetD(), rib.SupplyFlow(), rib.State().SupplyEquivalentLength);
}

TLineResult returnLine(const TPipeNetRib& rib)
{
    return calculateLine(rib, rib.D2(), rib.ReturnFlow(), rib.State().ReturnEquivalentLength);
}

double ribHeadLoss(const TRibLineResults& lines)
{
    return CheckFloat(lines.supply.headLoss + lines.ret.headLoss);
}

// Labels written onto the host graph's items.
class TGraphLabels final : public TCalcLabels
{
public:
    explicit TGraphLabels(IGraph* graph)
        : m_graph(graph)
        , m_bulk(queryInterface<IGraphBulk>(graph))
        , m_nodeCount(m_bulk ? hostCall(graph, &IGraph::get_NodeCount) : 0)
    {
    }
    void EdgeLabel(std::int32_t edge, std::int32_t index, const QString& text) override
    {
        if (m_bulk) {
            hostCall(m_bulk, &IGraphBulk::SetItemLabel, m_nodeCount + edge, text, index);
        } else {
            hostCall(hostCall(m_graph, &IGraph::get_Edge, edge), &IGraphItem::SetLabel, text, index);
        }
    }
    void NodeLabel(std::int32_t node, std::int32_t index, const QString& text) override
    {
        if (m_bulk) {
            hostCall(m_bulk, &IGraphBulk::SetItemLabel, node, text, index);
        } else {
            hostCall(hostCall(m_graph, &IGraph::get_Node, node), &IGraphItem::SetLabel, text, index);
        }
    }

    void Labels(std::span<const TCalcLabel> labels, const char* bytes) override
    {
        if (!m_bulk) {
            TCalcLabels::Labels(labels, bytes);
            return;
        }
        // A run in one call, its texts as they are.
        m_items.resize(labels.size());
        m_indexes.resize(labels.size());
        m_ends.resize(labels.size());
        for (std::size_t k = 0; k < labels.size(); ++k) {
            const TCalcLabel& label = labels[k];
            m_items[k] = label.edge ? m_nodeCount + label.target : label.target;
            m_indexes[k] = label.index;
            m_ends[k] = label.end;
        }
        hostCall(m_bulk, &IGraphBulk::SetItemLabelsUtf8, static_cast<std::int32_t>(labels.size()), m_items.data(),
            m_indexes.data(), bytes, m_ends.data());
    }

private:
    IGraph* m_graph;
    // Geldarro's graph takes the labels without an object an item.
    ComPtr<IGraphBulk> m_bulk;
    std::int32_t m_nodeCount;
    // A run's items, indexes and ends, in the room of the largest so far.
    std::vector<std::int32_t> m_items;
    std::vector<std::int32_t> m_indexes;
    std::vector<std::uint32_t> m_ends;
};

// Every caption of the pipe layers shows "?" until the calculation writes it.
// Reporting, the walk is an operation of its own whose progress is told (a
// million captions take a good part of a second), and which an abort may
// stop halfway: the caller then discards what was written.
void resetLabels(TFlowGisAdapter& adapter, bool reporting)
{
    TPipeLayerIDsArray& layers = adapter.PipeLayers();
    constexpr std::int32_t LayerScale = 1000;
    std::optional<TProgressOperation> progress;
    if (reporting) {
        progress.emplace(layers.Count() * LayerScale, QStringLiteral("Расчёт сети..."), 100);
    }
    for (int i = 0; i < layers.Count(); ++i) {
        const ComPtr<IGraphicLayer> layer = layers.LayerAt(i);
        const std::int32_t from = i * LayerScale;
        // Geldarro's layers write every caption in one call.
        if (const ComPtr<ILayerBulk> bulk = layer.query<ILayerBulk>()) {
            const ComPtr<THostProgress> told
                = reporting ? makeComObject<THostProgress>(from, from + LayerScale) : ComPtr<THostProgress>();
            try {
                hostCall(bulk, &ILayerBulk::SetLabelTexts, ObjectKind::FirstLabel, ObjectKind::LastLabel,
                    QStringLiteral("?"), 0, told.get());
            } catch (const EOleSysError&) {
                // Stopped by an abort, the layer's call fails with E_ABORT: the abort goes on.
                if (told) {
                    told->rethrowStop();
                }
                throw;
            }
            continue;
        }
        const ComPtr<ILayerFeatures> features = hostCall(layer, &IGraphicLayer::get_Features);
        const std::int32_t count = hostCall(features, &ILayerFeatures::get_Count);
        for (std::int32_t f = 0; f < count; ++f) {
            if (reporting && f % ProgressStride == 0) {
                SetProgress(from + static_cast<std::int32_t>(std::int64_t(f) * LayerScale / count));
            }
            const ComPtr<ILayerFeature> feature = hostCall(features, &ILayerFeatures::get_Item, f);
            const std::int32_t kind = hostCall(feature, &ILayerFeature::get_Kind);
            if (kind < ObjectKind::FirstLabel || kind > ObjectKind::LastLabel) {
                continue;
            }
            const ComPtr<ILabel> label = feature.query<ILabel>();
            hostCall(label, &ILabel::put_Text, QStringLiteral("?"));
            hostCall(label, &ILabel::Arrange, 0);
        }
    }
}

} // namespace

TRibLineResults RibLineResults(const TPipeNetRib& rib)
{
    TRibLineResults results;
    if (rib.IsPump()) {
        return results;
    }
    results.supply = supplyLine(rib);
    results.ret = returnLine(rib);
    results.headLoss = ribHeadLoss(results);
    return results;
}

namespace {

template<class Text> void supplyLabel(Text& text, double flow, double headLoss)
{
    text << TV_LABEL_WORDS("Gп=") << flow << TV_LABEL_WORDS(" т/ч\rdHп=") << headLoss << TV_LABEL_WORDS(" м\r");
}

template<class Text> void returnLabel(Text& text, double flow, double headLoss, double totalHeadLoss)
{
    // "Gо" with a Cyrillic о, "dHo" with a Latin o: the texts users know.
    text << TV_LABEL_WORDS("Gо=") << flow << TV_LABEL_WORDS(" т/ч\rdHo=") << headLoss << TV_LABEL_WORDS(" м\rdH=")
         << totalHeadLoss << TV_LABEL_WORDS(" м");
}

template<class Text> void nodeLabel(Text& text, double availableHead, double height)
{
    text << TV_LABEL_WORDS("dH=") << availableHead << TV_LABEL_WORDS(" м\rZ=") << height << TV_LABEL_WORDS(" м");
}

} // namespace

QString SupplyLabelText(double flow, double headLoss)
{
    LabelText text;
    supplyLabel(text, flow, headLoss);
    return text;
}

QString ReturnLabelText(double flow, double headLoss, double totalHeadLoss)
{
    LabelText text;
    returnLabel(text, flow, headLoss, totalHeadLoss);
    return text;
}

QString NodeLabelText(double availableHead, double height)
{
    LabelText text;
    nodeLabel(text, availableHead, height);
    return text;
}

namespace {

// How far a calculation of the tree came: the ribs whose lines it found, the
// supply line of the next rib, the nodes whose children's heads it found. The
// labels of those and no others are written, as if each had been written the
// moment its numbers were found.
struct TTreeReached
{
    std::size_t ribs = 0;
    bool nextSupply = false;
    std::size_t nodes = 0;
};

// The losses of ribs lo to hi - 1 into supplyLoss and returnLoss (indexed
// by rib), reached counting them; each step's progress told through done
// unless it is null.
template<class Losses>
void ribLossesOf(const TPartList<TPipeNetRib>& ribs, const TPipeNetRibColumns& rc, std::size_t lo, std::size_t hi,
    Losses& supplyLoss, Losses& returnLoss, TTreeReached& reached, int* done)
{
    for (std::size_t r = lo; r < hi; ++r) {
        if (done) {
            SetProgressEvery(++*done, ProgressStride);
        }
        const TPipeNetRib& rib = *ribs[r];
        if (rc.IsPump[r]) {
            // Upstream is the lower row.
            if (rc.NodeTo[r] < rc.NodeFrom[r]) {
                supplyLoss[r] = -rib.State().Pnom;
            } else {
                returnLoss[r] = -rib.State().Pnom;
            }
            ++reached.ribs;
            continue;
        }
        // The lines one by one, as RibLineResults works them out again: a
        // fault in the return line leaves the supply's label written.
        TRibLineResults lines;
        lines.supply = supplyLine(rib);
        supplyLoss[r] = lines.supply.headLoss;
        reached.nextSupply = true;
        lines.ret = returnLine(rib);
        returnLoss[r] = lines.ret.headLoss;
        ribHeadLoss(lines);
        reached.nextSupply = false;
        ++reached.ribs;
    }
}

// A column's rows from first on, copied aside for a thread of their own.
class TLossRows
{
public:
    TLossRows(const TPartColumn<double>& column, std::size_t first)
        : m_first(first)
        , m_values(std::make_unique_for_overwrite<double[]>(column.size() - first))
    {
        for (std::size_t r = first; r < column.size(); ++r) {
            m_values[r - first] = column[r];
        }
    }
    double& operator[](std::size_t row) { return m_values[row - m_first]; }
    // Back into column, which keeps its size meanwhile.
    void copyTo(TPartColumn<double>& column) const
    {
        for (std::size_t r = m_first; r < column.size(); ++r) {
            column[r] = m_values[r - m_first];
        }
    }

private:
    std::size_t m_first;
    std::unique_ptr<double[]> m_values;
};

// Ribs below this are not worth a thread.
constexpr std::size_t SharedLossesRibs = std::size_t(1) << 14;

// The ribs' losses, each of its own rib's inputs and flows. The ones of a
// big network are shared with a second thread where the process has a
// second core (the power in the friction takes most of the time): it works
// out the later half aside, and its rows are kept only when the first half
// ended without a fault, so that the columns and reached come out as one
// thread working rib after rib leaves them: every rib before the first
// fault, and nothing after it. Progress is told for the first half as it
// goes, for the second when it is done.
void ribLosses(TPipeNet& network, TPipeNetRibColumns& rc, TTreeReached& reached, int& done)
{
    const auto& ribs = network.Ribs();
    const std::size_t count = ribs.size();
    if (count < SharedLossesRibs || OrderedBlocks::usableCores() < 2) {
        ribLossesOf(ribs, rc, 0, count, rc.SupplyHeadLoss, rc.ReturnHeadLoss, reached, &done);
        return;
    }
    const std::size_t half = count / 2;
    std::optional<TLossRows> supplyRows;
    std::optional<TLossRows> returnRows;
    TTreeReached secondReached {half, false, 0};
    std::exception_ptr secondFault;
    auto secondHalf = [&] {
        try {
            ribLossesOf(ribs, rc, half, count, *supplyRows, *returnRows, secondReached, nullptr);
        } catch (...) {
            secondFault = std::current_exception();
        }
    };
    // A bare thread: one of std::thread's would take a malloc arena, a huge
    // page, for freeing its start's state.
    BareThread second;
    try {
        supplyRows.emplace(rc.SupplyHeadLoss, half);
        returnRows.emplace(rc.ReturnHeadLoss, half);
    } catch (const std::bad_alloc&) {
        supplyRows.reset();
    }
    if (!supplyRows || !second.start(secondHalf)) {
        // No room aside, or no thread: one thread works them all out.
        ribLossesOf(ribs, rc, 0, count, rc.SupplyHeadLoss, rc.ReturnHeadLoss, reached, &done);
        return;
    }
    // Should the first half raise, second is joined as it goes, before the
    // locals its work uses.
    ribLossesOf(ribs, rc, 0, half, rc.SupplyHeadLoss, rc.ReturnHeadLoss, reached, &done);
    second.join();
    supplyRows->copyTo(rc.SupplyHeadLoss);
    returnRows->copyTo(rc.ReturnHeadLoss);
    reached = secondReached;
    if (secondFault) {
        std::rethrow_exception(secondFault);
    }
    done += int(count - half);
    SetProgress(done);
}

// Flows, losses and heads of the tree, with no label written, so that an
// abort changes nothing on the map. Raises EMathError with reached telling
// where it stopped.
void computeTree(TPipeNet& network, TTreeReached& reached)
{
    const auto& nodes = network.Nodes();
    if (nodes.empty()) {
        return;
    }
    // The flows' pass over the nodes, the ribs' losses, the heads' pass.
    const TProgressOperation progress(
        static_cast<int>(network.Ribs().size() + 2 * nodes.size()), QStringLiteral("Расчёт сети..."), 100);
    int done = 0;
    // The numbers by index: a node's position is its row and its place in
    // the tree's order, so that upstream is the lower row.
    TPipeNetNodeColumns& nc = network.NodeColumns();
    TPipeNetRibColumns& rc = network.RibColumns();
    // The loads of each node's subtree, summed from the leaves: needed only
    // here, for the ribs' flows and the orifices, so the network keeps none.
    // Each written before it is read: made without clearing.
    const auto heating = std::make_unique_for_overwrite<double[]>(nodes.size());
    const auto hotWater = std::make_unique_for_overwrite<double[]>(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const TPipeNetConsumer& consumer = nodes[i]->Consumer();
        heating[i] = consumer.HeatingFlow;
        hotWater[i] = consumer.HotWaterFlow;
    }

    // The walks go by rows: a node's ribs are rows of the rib columns, whose
    // ends are rows of the node columns, so that neither a rib nor the node
    // at its other end is read. The other end as TPipeNetRib::OtherEnd finds it.
    const TPartColumn<std::int32_t>& ribFrom = rc.NodeFrom;
    const TPartColumn<std::int32_t>& ribTo = rc.NodeTo;
    const auto otherEnd = [&](std::size_t r, std::size_t v) {
        const auto from = std::size_t(ribFrom[r]);
        return from == v ? std::size_t(ribTo[r]) : from;
    };

    // Flows, from the leaves towards the source.
    for (std::size_t v = nodes.size(); v-- > 0;) {
        SetProgressEvery(++done, ProgressStride);
        for (const std::int32_t row : nodes[v]->RibRows()) {
            const auto r = std::size_t(row);
            const std::size_t c = otherEnd(r, v);
            if (c >= v) {
                continue;
            }
            rc.SupplyFlow[r] = heating[v] + hotWater[v];
            rc.ReturnFlow[r] = heating[v];
            heating[c] += heating[v];
            hotWater[c] += hotWater[v];
        }
    }

    // Losses of the ribs.
    ribLosses(network, rc, reached, done);

    // Heads, from the source towards the leaves.
    auto& supplyHead = nc.SupplyHead;
    auto& returnHead = nc.ReturnHead;
    auto& availableHead = nc.AvailableHead;
    availableHead[0] = CheckFloat(supplyHead[0] - returnHead[0]);
    for (std::size_t v = 0; v < nodes.size(); ++v) {
        SetProgressEvery(++done, ProgressStride);
        for (const std::int32_t row : nodes[v]->RibRows()) {
            const auto r = std::size_t(row);
            const std::size_t c = otherEnd(r, v);
            if (c <= v) {
                continue;
            }
            TPipeNetNode* child = nodes[c].get();
            supplyHead[c] = CheckFloat(supplyHead[v] - rc.SupplyHeadLoss[r]);
            returnHead[c] = CheckFloat(returnHead[v] + rc.ReturnHeadLoss[r]);
            availableHead[c] = CheckFloat(supplyHead[c] - returnHead[c]);
            const double requiredHead = child->Consumer().RequiredHead;
            if (requiredHead != 0 && availableHead[c] > requiredHead) {
                const double g = (heating[c] + hotWater[c]) * FlowFactor;
                child->MutableConsumer().OrificeDiameter
                    = CheckFloat(OrificeFactor * std::sqrt(std::sqrt(g * g / (availableHead[c] - requiredHead))));
            }
            // The drop itself is shown nowhere, but a height that is no number
            // stops the calculation here as it always has.
            CheckFloat(nc.Height[v] - nc.Height[c]);
        }
        ++reached.nodes;
    }
}

// How the labels' texts are made (SetLabelWorkers): -1 and 0 for the defaults.
std::atomic<int> g_labelWorkers {-1};
std::atomic<int> g_labelBlockParts {0};
// Set by tests only while no labels are made.
std::function<void(std::size_t)> g_labelBlockHook;

// A block's texts take some 70 KiB: large enough that handing blocks over
// costs little, small enough to stay in the caches.
constexpr std::size_t DefaultLabelBlockParts = 1024;

// Workers beside the writing thread: a text takes a quarter of the time its
// writing into the map takes, so one keeps the writer fed (more only share
// the cores with the rest of the command); none on a single core, counted
// by the process's affinity rather than the machine's cores.
unsigned labelWorkers()
{
    if (const int asked = g_labelWorkers.load(); asked >= 0) {
        return static_cast<unsigned>(asked);
    }
    return OrderedBlocks::usableCores() <= 1 ? 0 : 1;
}

// The labels of a block of parts and their texts one after another; reused
// from block to block. A fault while a text was made ends the block before
// that label, with the fault kept to be raised once the labels before it
// are written.
struct TLabelRun
{
    std::vector<TCalcLabel> labels;
    // Room for every text of a block.
    std::unique_ptr<char[]> bytes;
    // Parts looked at, the one that met the fault among them.
    std::size_t parts = 0;
    std::exception_ptr fault;
};

// The labels of what the calculation reached, ribs first, in its order.
// Their texts are made in blocks of parts, on workers where the machine has
// cores to spare, and written here in the order they would be one by one.
void labelTree(const TPipeNet& network, TCalcLabels& labels, const TTreeReached& reached)
{
    const auto& ribs = network.Ribs();
    const auto& nodes = network.Nodes();
    const TProgressOperation progress(
        static_cast<int>(reached.ribs + reached.nodes + 1), QStringLiteral("Запись подписей..."), 100);
    int done = 0;
    const TPipeNetRibColumns& rc = network.RibColumns();
    const TPipeNetNodeColumns& nc = network.NodeColumns();
    const std::size_t lastRib = std::min(ribs.size(), reached.ribs + (reached.nextSupply ? 1 : 0));
    const std::size_t lastNode = std::min(reached.nodes, nodes.size());
    const std::size_t parts = lastRib + lastNode;
    const int askedBlock = g_labelBlockParts.load();
    const std::size_t blockParts = askedBlock > 0 ? std::size_t(askedBlock) : DefaultLabelBlockParts;
    const char16_t separator = decimalSeparator().unicode();

    const std::size_t blocks = (parts + blockParts - 1) / blockParts;
    OrderedBlockSlots<TLabelRun> runs(blocks > 1 ? int(labelWorkers()) : 0);
    // A rib has two labels, a node one. The runs' memory is taken here, so
    // that a worker allocates nothing and gets no arena of its own.
    for (TLabelRun& run : runs.slots()) {
        run.bytes = std::make_unique_for_overwrite<char[]>(2 * blockParts * MaxLabelBytes);
        run.labels.reserve(2 * blockParts);
    }
    const auto make = [&](std::size_t block, TLabelRun& run) {
        const std::size_t first = block * blockParts;
        const std::size_t last = std::min(parts, first + blockParts);
        run.labels.clear();
        run.parts = 0;
        run.fault = nullptr;
        if (g_labelBlockHook) {
            g_labelBlockHook(block);
        }
        try {
            char* const bytes = run.bytes.get();
            std::uint32_t end = 0;
            const auto add = [&](bool edge, std::int32_t target, std::int32_t index, const auto& write) {
                LabelBytes text(bytes + end, separator);
                write(text);
                end = static_cast<std::uint32_t>(text.end() - bytes);
                run.labels.push_back({target, index, end, edge});
            };
            for (std::size_t p = first; p < last; ++p) {
                ++run.parts;
                if (p < lastRib) {
                    const std::size_t i = p;
                    if (rc.IsPump[i]) {
                        continue;
                    }
                    const std::int32_t edge = ribs[i]->Source(0);
                    add(true, edge, 0, [&](LabelBytes& text) {
                        supplyLabel(text, rc.SupplyFlow[i] * FlowFactor, rc.SupplyHeadLoss[i]);
                    });
                    if (i < reached.ribs) {
                        add(true, edge, 1, [&](LabelBytes& text) {
                            returnLabel(text, rc.ReturnFlow[i] * FlowFactor, rc.ReturnHeadLoss[i],
                                rc.SupplyHeadLoss[i] + rc.ReturnHeadLoss[i]);
                        });
                    }
                } else {
                    const std::size_t i = p - lastRib;
                    add(false, nodes[i]->Source(0), 0,
                        [&](LabelBytes& text) { nodeLabel(text, nc.AvailableHead[i], nc.Height[i]); });
                }
            }
        } catch (...) {
            run.fault = std::current_exception();
        }
    };
    const auto take = [&](std::size_t, const TLabelRun& run) {
        for (std::size_t k = 0; k < run.parts; ++k) {
            SetProgressEvery(++done, ProgressStride);
        }
        if (!run.labels.empty()) {
            labels.Labels(run.labels, run.bytes.get());
        }
        if (run.fault) {
            std::rethrow_exception(run.fault);
        }
        return true;
    };
    // A worker the system gives no core for a while holds the writer up:
    // the progress still moves meanwhile, and a stop is heard.
    runs.setWait([&done] { SetProgress(done); });
    runs.run(blocks, make, take);
}

// computeTree, answering what stopped it short of an abort: the labels of
// what it reached are written before the fault is told.
std::exception_ptr computeTreeKeepingFault(TPipeNet& network, TTreeReached& reached)
{
    try {
        computeTree(network, reached);
    } catch (const EProgressAbort&) {
        throw;
    } catch (...) {
        return std::current_exception();
    }
    return {};
}

// The calculation's progress from the search to the last label, on one scale.
constexpr int CalculationScale = 400;

// Runs step in the slice lo..hi of the calculation's scale.
template<class F> void inSlice(int lo, int hi, F&& step)
{
    BeginProgressRange(lo, hi);
    SettleVectorState();
    step();
    EndProgressRange();
}

} // namespace

void TCalcLabels::Labels(std::span<const TCalcLabel> labels, const char* bytes)
{
    std::uint32_t from = 0;
    for (const TCalcLabel& label : labels) {
        const QString text = QString::fromUtf8(bytes + from, qsizetype(label.end - from));
        if (label.edge) {
            EdgeLabel(label.target, label.index, text);
        } else {
            NodeLabel(label.target, label.index, text);
        }
        from = label.end;
    }
}

void SetLabelWorkers(int workers, int blockParts)
{
    g_labelWorkers = workers < 0 ? -1 : workers;
    g_labelBlockParts = blockParts > 0 ? blockParts : 0;
}

void SetLabelBlockHook(std::function<void(std::size_t block)> hook)
{
    g_labelBlockHook = std::move(hook);
}

int LabelWorkers()
{
    return int(labelWorkers());
}

void CalculateTree(TPipeNet& network, TCalcLabels& labels)
{
    TTreeReached reached;
    const std::exception_ptr fault = computeTreeKeepingFault(network, reached);
    labelTree(network, labels, reached);
    if (fault) {
        std::rethrow_exception(fault);
    }
}

namespace {

// The running command of the active map when the map can put back what it
// changed; null otherwise.
ComPtr<IMapCommand> discardableCommand(TFlowGisAdapter& adapter)
{
    const ComPtr<IMap> map = hostCall(adapter.Application(), &IApplication::get_ActiveMap);
    ComPtr<IMapCommand> command = queryInterface<IMapCommand>(map.get());
    if (!command || !hostCall(command, &IMapCommand::get_CanDiscard)) {
        return nullptr;
    }
    return command;
}

// Results printed without a window find nothing on the map.
bool resultsNeedNoGraph()
{
    const HostHeadlessResults headless = hostHeadlessResults();
    return hostRunsWithoutUser() && headless.enabled && headless.workbookPath.isEmpty()
        && headless.screenshotPath.isEmpty();
}

} // namespace

void ShowCalculationResults(TPipeNet& network, IApplication* application)
{
    // Without a user the window gives what the host asks of it, if anything.
    const HostHeadlessResults headless = hostHeadlessResults();
    if (hostRunsWithoutUser() && headless.enabled) {
        if (headless.captionsWritten) {
            headless.captionsWritten();
        }
        try {
            PrintHeatResults(network, application, {headless.workbookPath, headless.screenshotPath},
                headless.tables ? headless.tables : stdout);
        } catch (const Exception& e) {
            // The calculation's own message that follows does not say what the output met.
            std::fputs((e.message() + u'\n').toUtf8().constData(), stderr);
            throw;
        }
        return;
    }
    if (hostSkipsWindow(QStringLiteral("Результаты расчёта"))) {
        return;
    }
    ShowHeatResults(network, application);
}

void CalculateHeatNetwork(TFlowGisAdapter& adapter, IPoint* point)
{
    // The command's numbers (labels, results window) in the user's separator,
    // as the locale has it now; the process keeps its own afterwards.
    const DecimalSeparatorScope separator(decimalSeparator());
    UseLocaleDecimalSeparator();
    try {
        adapter.PipeLayers().Refresh();
    } catch (const ENetBuildError& e) {
        // A refusal is told in a box, not only in the status line.
        ShowMessageBox(e.message(), QMessageBox::Warning);
        throw;
    }
    const double x = hostCall(point, &IPoint::get_X);
    const double y = hostCall(point, &IPoint::get_Y);

    TPipeNet& network = adapter.Network();
    // Whatever happens, the network and the graph go with the command.
    const auto release = qScopeGuard([&] {
        network.HeldGraph = nullptr;
        adapter.HeldGraphService() = nullptr;
        network.Clear();
    });
    bool failed = false;
    {
        // One operation from the search to the last label, which may be
        // aborted; an abort leaves the map as it was.
        std::optional<TProgressAbortScope> abortable(std::in_place);
        const TProgressOperation progress(CalculationScale, QStringLiteral("Расчёт сети..."), CalculationScale);
        try {
            inSlice(0, 100, [&] { RequestGraph(adapter, true, true, x, y); });
            const ComPtr<IGraph> graph = network.HeldGraph;
            if (!graph) {
                return;
            }
            SelectGraph(adapter, graph.get());
            try {
                inSlice(100, 200, [&] { BuildPipeNetFromGraph(adapter); });
            } catch (const EProgressAbort&) {
                throw;
            } catch (...) {
                // Old labels show "?" also when the build refused the network.
                resetLabels(adapter, /*reporting=*/false);
                throw;
            }
            TTreeReached reached;
            std::exception_ptr fault;
            inSlice(200, 280, [&] { fault = computeTreeKeepingFault(network, reached); });
            // The labels add a caption row to the map for every part that has
            // none (a million at a million nodes), which takes the command to
            // its peak of memory: what the graph keeps of its items for the
            // build goes before where the results need nothing of it but the
            // labels (left as it is where the graph cannot), and so do the
            // pages the build and the calculation freed inside the heap.
            if (resultsNeedNoGraph()) {
                if (const ComPtr<IGraphLabelsOnly> labelsOnly = queryInterface<IGraphLabelsOnly>(graph.get())) {
                    labelsOnly->KeepOnlyLabels();
                }
            }
            ReturnFreeHeapPages();
            // The labels may be stopped too where the map can take back what
            // the command wrote; elsewhere they go to their end.
            const ComPtr<IMapCommand> command = discardableCommand(adapter);
            if (!command) {
                abortable.reset();
            }
            try {
                inSlice(280, 300, [&] { resetLabels(adapter, /*reporting=*/true); });
            } catch (const EProgressAbort&) {
                hostCall(command, &IMapCommand::DiscardChanges);
                throw;
            }
            try {
                TGraphLabels labels(graph.get());
                inSlice(300, CalculationScale, [&] { labelTree(network, labels, reached); });
            } catch (const EProgressAbort&) {
                hostCall(command, &IMapCommand::DiscardChanges);
                throw;
            } catch (...) {
                failed = true;
            }
            failed = failed || fault;
        } catch (const EProgressAbort&) {
            hostShowStatus(QStringLiteral("Расчёт прерван."));
            return;
        }
    }
    // Without a window the graph goes before the results: a large network
    // prints them at the peak of the command's memory.
    if (resultsNeedNoGraph()) {
        network.HeldGraph = nullptr;
        adapter.HeldGraphService() = nullptr;
        ReturnFreeHeapPages();
    }
    // Told once the progress has gone, as the results window opens then.
    try {
        if (!failed) {
            ShowCalculationResults(network, adapter.Application().get());
        }
    } catch (...) {
        failed = true;
    }
    if (failed) {
        ShowMessageBox(QStringLiteral("Ошибка во время выполнения расчёта."), QMessageBox::Critical);
    }
}
