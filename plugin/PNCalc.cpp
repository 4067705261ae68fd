#include "plugin/PNCalc.h"

#include "host/api/HostCalls.h"
#include "host/api/HostDialogs.h"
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
#include <cmath>
#include <exception>
#include <iterator>
#include <numbers>
#include <optional>
#include <span>
#include <string_view>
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

// A label's text assembled on the stack, so that it costs its QString's one
// allocation: a label is written for every part of the network.
class LabelText
{
public:
    LabelText() = default;
    // Its end points into itself: not to be copied.
    LabelText(const LabelText&) = delete;
    LabelText& operator=(const LabelText&) = delete;
    LabelText& operator<<(std::u16string_view words)
    {
        Q_ASSERT(words.size() <= std::size_t(std::end(m_units) - m_end));
        m_end = std::copy(words.begin(), words.end(), m_end);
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
    // The text into out, in the room it has: a calculation writes one label
    // after another through the same string, not a new one each.
    void assignTo(QString& out) const
    {
        const char16_t* begin = m_units;
        const char16_t* end = m_end;
        out.resize(end - begin);
        std::copy(begin, end, reinterpret_cast<char16_t*>(out.data()));
    }

private:
    // Three numbers and their words.
    char16_t m_units[3 * FloatGeneralCapacity + 32];
    char16_t* m_end = m_units;
    char16_t m_separator = decimalSeparator().unicode();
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

bool isUpstreamOf(const TPipeNetNode* a, const TPipeNetNode* b)
{
    return a->Index() < b->Index();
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

private:
    IGraph* m_graph;
    // Geldarro's graph takes the labels without an object an item.
    ComPtr<IGraphBulk> m_bulk;
    std::int32_t m_nodeCount;
};

// Every caption of the pipe layers shows "?" until the calculation writes it.
void resetLabels(TFlowGisAdapter& adapter)
{
    TPipeLayerIDsArray& layers = adapter.PipeLayers();
    for (int i = 0; i < layers.Count(); ++i) {
        const ComPtr<IGraphicLayer> layer = layers.LayerAt(i);
        // Geldarro's layers write every caption in one call.
        if (const ComPtr<ILayerBulk> bulk = layer.query<ILayerBulk>()) {
            hostCall(bulk, &ILayerBulk::SetLabelTexts, ObjectKind::FirstLabel, ObjectKind::LastLabel,
                QStringLiteral("?"), 0);
            continue;
        }
        const ComPtr<ILayerFeatures> features = hostCall(layer, &IGraphicLayer::get_Features);
        const std::int32_t count = hostCall(features, &ILayerFeatures::get_Count);
        for (std::int32_t f = 0; f < count; ++f) {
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

void supplyLabel(LabelText& text, double flow, double headLoss)
{
    text << u"Gп=" << flow << u" т/ч\rdHп=" << headLoss << u" м\r";
}

void returnLabel(LabelText& text, double flow, double headLoss, double totalHeadLoss)
{
    // "Gо" with a Cyrillic о, "dHo" with a Latin o: the texts users know.
    text << u"Gо=" << flow << u" т/ч\rdHo=" << headLoss << u" м\rdH=" << totalHeadLoss << u" м";
}

void nodeLabel(LabelText& text, double availableHead, double height)
{
    text << u"dH=" << availableHead << u" м\rZ=" << height << u" м";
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

// Flows, losses and heads of the tree, with no label written, so that an
// abort changes nothing on the map. Raises EMathError with reached telling
// where it stopped.
void computeTree(TPipeNet& network, TTreeReached& reached)
{
    const auto& nodes = network.Nodes();
    if (nodes.empty()) {
        return;
    }
    const TProgressOperation progress(
        static_cast<int>(network.Ribs().size() + nodes.size()), QStringLiteral("Расчёт сети..."), 100);
    int done = 0;
    // The numbers by index: a node's position is its row and its place in
    // the tree's order, so that upstream is the lower row.
    TPipeNetNodeColumns& nc = network.NodeColumns();
    TPipeNetRibColumns& rc = network.RibColumns();
    // The loads of each node's subtree, summed from the leaves: needed only
    // here, for the ribs' flows and the orifices, so the network keeps none.
    std::vector<double> heating(nodes.size());
    std::vector<double> hotWater(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const TPipeNetConsumer& consumer = nodes[i]->Consumer();
        heating[i] = consumer.HeatingFlow;
        hotWater[i] = consumer.HotWaterFlow;
    }

    // Flows, from the leaves towards the source.
    for (std::size_t v = nodes.size(); v-- > 0;) {
        const TPipeNetNode* node = nodes[v].get();
        for (const TPipeNetRib* rib : node->Ribs()) {
            const auto c = std::size_t(rib->OtherEnd(node)->Index());
            if (c >= v) {
                continue;
            }
            const auto r = std::size_t(rib->Index());
            rc.SupplyFlow[r] = heating[v] + hotWater[v];
            rc.ReturnFlow[r] = heating[v];
            heating[c] += heating[v];
            hotWater[c] += hotWater[v];
        }
    }

    // Losses of the ribs.
    const auto& ribs = network.Ribs();
    for (std::size_t r = 0; r < ribs.size(); ++r) {
        SetProgressEvery(++done, ProgressStride);
        const TPipeNetRib& rib = *ribs[r];
        if (rc.IsPump[r]) {
            if (isUpstreamOf(rib.NodeTo(), rib.NodeFrom())) {
                rc.SupplyHeadLoss[r] = -rib.State().Pnom;
            } else {
                rc.ReturnHeadLoss[r] = -rib.State().Pnom;
            }
            ++reached.ribs;
            continue;
        }
        // The lines one by one, as RibLineResults works them out again: a
        // fault in the return line leaves the supply's label written.
        TRibLineResults lines;
        lines.supply = supplyLine(rib);
        rc.SupplyHeadLoss[r] = lines.supply.headLoss;
        reached.nextSupply = true;
        lines.ret = returnLine(rib);
        rc.ReturnHeadLoss[r] = lines.ret.headLoss;
        ribHeadLoss(lines);
        reached.nextSupply = false;
        ++reached.ribs;
    }

    // Heads, from the source towards the leaves.
    auto& supplyHead = nc.SupplyHead;
    auto& returnHead = nc.ReturnHead;
    auto& availableHead = nc.AvailableHead;
    availableHead[0] = CheckFloat(supplyHead[0] - returnHead[0]);
    for (std::size_t v = 0; v < nodes.size(); ++v) {
        SetProgressEvery(++done, ProgressStride);
        const TPipeNetNode* node = nodes[v].get();
        for (const TPipeNetRib* rib : node->Ribs()) {
            TPipeNetNode* child = rib->OtherEnd(node);
            const auto c = std::size_t(child->Index());
            if (c <= v) {
                continue;
            }
            const auto r = std::size_t(rib->Index());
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

// The labels of what the calculation reached, ribs first, in its order.
void labelTree(const TPipeNet& network, TCalcLabels& labels, const TTreeReached& reached)
{
    const auto& ribs = network.Ribs();
    const auto& nodes = network.Nodes();
    const TProgressOperation progress(
        static_cast<int>(reached.ribs + reached.nodes + 1), QStringLiteral("Запись подписей..."), 100);
    int done = 0;
    // Each label's text in turn, in the room of the longest so far.
    QString text;
    const TPipeNetRibColumns& rc = network.RibColumns();
    const std::size_t lastRib = std::min(ribs.size(), reached.ribs + (reached.nextSupply ? 1 : 0));
    for (std::size_t i = 0; i < lastRib; ++i) {
        SetProgressEvery(++done, ProgressStride);
        if (rc.IsPump[i]) {
            continue;
        }
        const std::int32_t edge = ribs[i]->Source(0);
        LabelText supply;
        supplyLabel(supply, rc.SupplyFlow[i] * FlowFactor, rc.SupplyHeadLoss[i]);
        supply.assignTo(text);
        labels.EdgeLabel(edge, 0, text);
        if (i < reached.ribs) {
            LabelText ret;
            returnLabel(
                ret, rc.ReturnFlow[i] * FlowFactor, rc.ReturnHeadLoss[i], rc.SupplyHeadLoss[i] + rc.ReturnHeadLoss[i]);
            ret.assignTo(text);
            labels.EdgeLabel(edge, 1, text);
        }
    }
    const TPipeNetNodeColumns& nc = network.NodeColumns();
    for (std::size_t i = 0; i < reached.nodes && i < nodes.size(); ++i) {
        SetProgressEvery(++done, ProgressStride);
        LabelText node;
        nodeLabel(node, nc.AvailableHead[i], nc.Height[i]);
        node.assignTo(text);
        labels.NodeLabel(nodes[i]->Source(0), 0, text);
    }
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
    step();
    EndProgressRange();
}

} // namespace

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
        // One operation from the search to the last label. Until the labels
        // are written it may be aborted, and an abort leaves the map as it was.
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
                resetLabels(adapter);
                throw;
            }
            TTreeReached reached;
            std::exception_ptr fault;
            inSlice(200, 300, [&] { fault = computeTreeKeepingFault(network, reached); });
            abortable.reset();
            resetLabels(adapter);
            try {
                TGraphLabels labels(graph.get());
                inSlice(300, CalculationScale, [&] { labelTree(network, labels, reached); });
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
