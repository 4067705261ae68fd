#include "plugin/PNCalc.h"

#include "HostFixture.h"
#include "host/api/HostCalls.h"
#include "host/app/MapChangeJournal.h"
#include "host/core/GraphService.h"
#include "host/core/HostObject.h"
#include "host/core/MapDocument.h"
#include "plugin/PNNetBuild.h"
#include "plugin/PNReadAhead.h"
#include "plugin/PipeNets.h"
#include "sx/base/FloatFmt.h"
#include "sx/base/GeomDefs.h"
#include "sx/base/PrgrAbrt.h"
#include "sx/base/Undos.h"
#include "sx/controls/PrgrWnd.h"
#include "tests/main/PinnedToOneCore.h"
#include "tests/main/QtPrinters.h"

#include <QApplication>
#include <QCursor>
#include <QLocale>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

namespace {

const QString Calculate = QStringLiteral("Tvane_Calculate");

// The labels of a calculation as texts by item, for checks on the network
// itself.
// A graph as a host without Geldarro's whole-graph interface offers it: its
// items only.
class ItemOnlyGraph : public HostObject<ItemOnlyGraph, IGraph>
{
public:
    explicit ItemOnlyGraph(ComPtr<IGraph> inner)
        : m_inner(std::move(inner))
    {
    }
    HRESULT ResetTags() override { return m_inner->ResetTags(); }
    HRESULT get_ItemCount(std::int32_t* count) override { return m_inner->get_ItemCount(count); }
    HRESULT get_Item(std::int32_t index, IGraphItem** item) override { return m_inner->get_Item(index, item); }
    HRESULT get_EdgeCount(std::int32_t* count) override { return m_inner->get_EdgeCount(count); }
    HRESULT get_Edge(std::int32_t index, IGraphEdge** edge) override { return m_inner->get_Edge(index, edge); }
    HRESULT get_NodeCount(std::int32_t* count) override { return m_inner->get_NodeCount(count); }
    HRESULT get_Node(std::int32_t index, IGraphNode** node) override { return m_inner->get_Node(index, node); }

private:
    ComPtr<IGraph> m_inner;
};

struct TRecordedLabels final : TCalcLabels
{
    void EdgeLabel(std::int32_t edge, std::int32_t index, const QString& text) override { edges[{edge, index}] = text; }
    void NodeLabel(std::int32_t node, std::int32_t index, const QString& text) override { nodes[{node, index}] = text; }
    std::map<std::pair<std::int32_t, std::int32_t>, QString> edges;
    std::map<std::pair<std::int32_t, std::int32_t>, QString> nodes;
};

// A map prepared for the calculation, open in its window, with one pipe
// layer; numbers on labels with the comma of a Russian user.
class PNCalcTest : public HostFixture
{
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        m_previousLocale = QLocale();
        m_previousSeparator = decimalSeparator();
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        answerMessageBoxes();
        m_item = addMap(true, true);
        m_map = m_item->map();
        m_pipes = addPipeLayer(m_map);
    }

    void TearDown() override
    {
        QLocale::setDefault(m_previousLocale);
        setDecimalSeparator(m_previousSeparator);
        HostFixture::TearDown();
    }

    void open() { m_project->openMap(m_item.get()); }

    Feature* source(QPointF place, double p1 = 60, double p2 = 30, const Attributes& more = {})
    {
        Attributes attributes {{QStringLiteral("Name"), OleVariant(QStringLiteral("Котельная"))},
            {QStringLiteral("P1"), OleVariant(p1)}, {QStringLiteral("P2"), OleVariant(p2)}};
        return addPoint(m_pipes, 152, place, attributes + more);
    }
    Feature* consumer(QPointF place, double q, double qhw = 0, const Attributes& more = {})
    {
        Attributes attributes {{QStringLiteral("Name"), OleVariant(QStringLiteral("Дом"))},
            {QStringLiteral("Q"), OleVariant(q)}, {QStringLiteral("Qhw"), OleVariant(qhw)}};
        return addPoint(m_pipes, 127, place, attributes + more);
    }
    // A pipe of 100 mm, 100 m and 0.5 mm roughness unless told otherwise.
    Feature* pipe(const QList<QPointF>& points, const Attributes& more = {})
    {
        Attributes attributes {{QStringLiteral("D"), OleVariant(100.0)}, {QStringLiteral("L"), OleVariant(100.0)},
            {QStringLiteral("K"), OleVariant(0.5)}};
        return addLine(m_pipes, 36, points, attributes + more);
    }

    // A source at the origin, pipes east of it through pipes - 1 plain
    // nodes, and a consumer of 36 t/h at the end; the first pipe.
    Feature* chain(int pipes)
    {
        source({0, 0});
        Feature* first = nullptr;
        for (int i = 0; i < pipes; ++i) {
            Feature* next = pipe({{100.0 * i, 0}, {100.0 * (i + 1), 0}});
            first = first ? first : next;
            if (i + 1 < pipes) {
                addPoint(m_pipes, 153, {100.0 * (i + 1), 0});
            }
        }
        consumer({100.0 * pipes, 0}, 36);
        return first;
    }

    QString label(Feature* owner, std::int32_t index) const
    {
        Feature* found = m_map->label(owner->id(), index);
        return found ? found->text() : QStringLiteral("<none>");
    }

    // The network at a point built as the calculation builds it.
    TPipeNet& buildAt(double x, double y)
    {
        m_adapter->PipeLayers().Refresh();
        RequestGraph(*m_adapter, true, true, x, y);
        BuildPipeNetFromGraph(*m_adapter);
        return m_adapter->Network();
    }

    // What the build refuses a network with.
    QString buildFailure(double x, double y)
    {
        try {
            buildAt(x, y);
        } catch (const Exception& e) {
            return e.message();
        }
        return QString();
    }

    static TPipeNetNode* nodeNamed(TPipeNet& network, const QString& name)
    {
        for (const auto& node : network.Nodes()) {
            if (node->Name() == name) {
                return node.get();
            }
        }
        return nullptr;
    }

    QLocale m_previousLocale;
    QChar m_previousSeparator;
    ComPtr<ProjectMap> m_item;
    Map* m_map = nullptr;
    MapLayer* m_pipes = nullptr;
};

} // namespace

// The build keeps the parts' names in the map's texts rather than copies:
// they read as built while the map rewrites them and adds texts, and when
// the map goes the network copies them first.
TEST_F(PNCalcTest, NamesKeptInTheMapsTextsOutliveTheirChangesAndTheMap)
{
    Feature* boiler = source({0, 0});
    Feature* corner
        = addPoint(m_pipes, 153, {100, 0}, {{QStringLiteral("Name"), OleVariant(QStringLiteral("Узел на углу"))}});
    Feature* house = consumer({200, 0}, 36);
    house->setAttribute(QStringLiteral("Name"), OleVariant(QStringLiteral("Дом на углу улиц")));
    pipe({{0, 0}, {100, 0}}, {{QStringLiteral("Name"), OleVariant(QStringLiteral("Участок первый"))}});
    pipe({{100, 0}, {200, 0}}, {{QStringLiteral("Name"), OleVariant(QStringLiteral("Участок второй"))}});
    open();
    TPipeNet& network = buildAt(0, 0);
    ASSERT_TRUE(network.BorrowsTexts());
    const auto names = [&] {
        QStringList list;
        for (const auto& node : network.Nodes()) {
            list.append(node->Name());
        }
        for (const auto& rib : network.Ribs()) {
            list.append(rib->Name());
        }
        list.sort();
        return list;
    };
    const QStringList built {QStringLiteral("Дом на углу улиц"), QStringLiteral("Котельная"),
        QStringLiteral("Узел на углу"), QStringLiteral("Участок второй"), QStringLiteral("Участок первый")};
    ASSERT_EQ(names(), built);

    // Shorter texts, which would take the old ones' places, and new ones until the texts move.
    corner->setAttribute(QStringLiteral("Name"), OleVariant(QStringLiteral("Узел")));
    boiler->setAttribute(QStringLiteral("Name"), OleVariant(QStringLiteral("К")));
    const char* base = m_map->store().textBase();
    for (int i = 0; m_map->store().textBase() == base && i < 100000; ++i) {
        house->setAttribute(QStringLiteral("Name"), OleVariant(QStringLiteral("Дом %1").arg(i)));
    }
    EXPECT_EQ(names(), built);

    // Everything that holds the map lets go of it.
    network.HeldGraph = nullptr;
    m_adapter->HeldGraphService() = nullptr;
    m_project->closeMap(m_item.get());
    m_item = nullptr;
    m_map = nullptr;
    m_pipes = nullptr;
    m_application->closeAllProjects();
    m_project = nullptr;
    EXPECT_FALSE(network.BorrowsTexts()) << "the map is gone";
    EXPECT_EQ(names(), built);
}

TEST_F(PNCalcTest, ASinglePipeCarriesTheConsumersFlowOnBothLines)
{
    Feature* boiler = source({0, 0});
    Feature* house = consumer({100, 0}, 36);
    Feature* line = pipe({{0, 0}, {100, 0}});
    open();

    EXPECT_EQ(click(m_item.get(), Calculate, 0, 0), S_OK);
    EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.join(u'|').toStdString();
    // Losses of 10 kg/s through 100 m of 100 mm with 0.5 mm roughness: 2.5798 m a line.
    EXPECT_EQ(label(line, 0), QStringLiteral("Gп=36 т/ч\rdHп=2,58 м\r"));
    EXPECT_EQ(label(line, 1), QStringLiteral("Gо=36 т/ч\rdHo=2,58 м\rdH=5,16 м"));
    EXPECT_EQ(label(boiler, 0), QStringLiteral("dH=30 м\rZ=0 м"));
    EXPECT_EQ(label(house, 0), QStringLiteral("dH=24,84 м\rZ=0 м"));
    // The network and the graph go with the command.
    EXPECT_EQ(m_adapter->Network().NodeCount(), 0);
    EXPECT_FALSE(m_adapter->Network().HeldGraph);
    EXPECT_FALSE(m_adapter->HeldGraphService());

    TPipeNet& network = buildAt(0, 0);
    TRecordedLabels labels;
    CalculateTree(network, labels);
    ASSERT_EQ(network.RibCount(), 1);
    const TPipeNetRib& rib = *network.Ribs().front();
    EXPECT_DOUBLE_EQ(rib.SupplyFlow(), 10);
    EXPECT_DOUBLE_EQ(rib.ReturnFlow(), 10);
    const TRibLineResults lines = RibLineResults(rib);
    EXPECT_NEAR(lines.supply.velocity, 1.30589, 1e-5);
    EXPECT_NEAR(lines.supply.friction, 0.0296688, 1e-7);
    EXPECT_NEAR(rib.SupplyHeadLoss(), 2.57982, 1e-5);
    EXPECT_EQ(lines.supply.headLoss, rib.SupplyHeadLoss());
    EXPECT_EQ(lines.ret.headLoss, rib.ReturnHeadLoss());
    EXPECT_DOUBLE_EQ(lines.headLoss, rib.SupplyHeadLoss() + rib.ReturnHeadLoss());
    EXPECT_EQ(network.Nodes().front()->Name(), QStringLiteral("Котельная"));
}

TEST_F(PNCalcTest, HotWaterFlowsOnTheSupplyLineOnly)
{
    source({0, 0});
    consumer({100, 0}, 0, 3.6);
    Feature* line = pipe({{0, 0}, {100, 0}});
    open();

    EXPECT_EQ(click(m_item.get(), Calculate, 100, 0), S_OK);
    EXPECT_TRUE(label(line, 0).startsWith(QStringLiteral("Gп=3,6 т/ч\r"))) << label(line, 0).toStdString();
    EXPECT_TRUE(label(line, 1).startsWith(QStringLiteral("Gо=0 т/ч\rdHo=0 м\rdH="))) << label(line, 1).toStdString();
}

TEST_F(PNCalcTest, APipeWithoutFlowHasNoFrictionAndNoLoss)
{
    source({0, 0});
    consumer({100, 0}, 0);
    Feature* line = pipe({{0, 0}, {100, 0}}, {{QStringLiteral("R"), OleVariant(2.0)}});
    open();

    EXPECT_EQ(click(m_item.get(), Calculate, 0, 0), S_OK);
    EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.join(u'|').toStdString();
    EXPECT_EQ(label(line, 0), QStringLiteral("Gп=0 т/ч\rdHп=0 м\r"));
    EXPECT_EQ(label(line, 1), QStringLiteral("Gо=0 т/ч\rdHo=0 м\rdH=0 м"));

    TPipeNet& network = buildAt(0, 0);
    TRecordedLabels labels;
    CalculateTree(network, labels);
    const TPipeNetRib& rib = *network.Ribs().front();
    const TRibLineResults lines = RibLineResults(rib);
    EXPECT_EQ(lines.supply.friction, 0);
    EXPECT_EQ(lines.supply.equivalentLength, 0);
    EXPECT_EQ(rib.ReturnHeadLoss(), 0);
}

TEST_F(PNCalcTest, AConsumerWithHeadToSpareGetsAnOrifice)
{
    // A pump without head between them leaves the source's 20 m to the consumers.
    source({0, 0}, 20, 0);
    consumer({100, 0}, 10, 0, {{QStringLiteral("DH"), OleVariant(15.0)}});
    consumer({0, 100}, 10, 0,
        {{QStringLiteral("DH"), OleVariant(25.0)}, {QStringLiteral("Name"), OleVariant(QStringLiteral("Школа"))}});
    addLine(m_pipes, 98, {{0, 0}, {100, 0}}, {{QStringLiteral("Pnom"), OleVariant(0.0)}});
    addLine(m_pipes, 98, {{0, 0}, {0, 100}}, {{QStringLiteral("Pnom"), OleVariant(0.0)}});
    open();

    TPipeNet& network = buildAt(0, 0);
    TRecordedLabels labels;
    CalculateTree(network, labels);
    const TPipeNetNode* house = nodeNamed(network, QStringLiteral("Дом"));
    ASSERT_NE(house, nullptr);
    EXPECT_DOUBLE_EQ(house->AvailableHead(), 20);
    EXPECT_NEAR(house->Consumer().OrificeDiameter, 21.15, 0.005);
    // Short of its required head, a consumer gets no orifice.
    const TPipeNetNode* school = nodeNamed(network, QStringLiteral("Школа"));
    ASSERT_NE(school, nullptr);
    EXPECT_EQ(school->Consumer().OrificeDiameter, 0);
    // A pump gets no label.
    EXPECT_TRUE(labels.edges.empty());
}

TEST_F(PNCalcTest, APumpRaisesTheHeadOfTheLineItIsDrawnAlong)
{
    source({0, 0}, 60, 30);
    // Drawn towards the source: it pumps into the supply line.
    addLine(m_pipes, 98, {{100, 0}, {0, 0}}, {{QStringLiteral("Pnom"), OleVariant(10.0)}});
    consumer({100, 0}, 36);
    // Drawn away from the source: it pumps out of the return line.
    addLine(m_pipes, 98, {{0, 0}, {0, 100}}, {{QStringLiteral("Pnom"), OleVariant(5.0)}});
    consumer({0, 100}, 36, 0, {{QStringLiteral("Name"), OleVariant(QStringLiteral("Школа"))}});
    open();

    TPipeNet& network = buildAt(0, 0);
    TRecordedLabels labels;
    CalculateTree(network, labels);
    const TPipeNetNode* house = nodeNamed(network, QStringLiteral("Дом"));
    EXPECT_DOUBLE_EQ(house->SupplyHead(), 70);
    EXPECT_DOUBLE_EQ(house->ReturnHead(), 30);
    const TPipeNetNode* school = nodeNamed(network, QStringLiteral("Школа"));
    EXPECT_DOUBLE_EQ(school->SupplyHead(), 60);
    EXPECT_DOUBLE_EQ(school->ReturnHead(), 25);
}

TEST_F(PNCalcTest, FlowsAddUpAlongABranchedNetwork)
{
    source({0, 0});
    pipe({{0, 0}, {100, 0}});
    addPoint(m_pipes, 153, {100, 0}, {{QStringLiteral("Name"), OleVariant(QStringLiteral("УТ-1"))}});
    pipe({{100, 0}, {200, 0}});
    consumer({200, 0}, 7.2, 1.8);
    Feature* branch = pipe({{100, 0}, {100, 100}});
    consumer({100, 100}, 10.8, 0, {{QStringLiteral("Name"), OleVariant(QStringLiteral("Школа"))}});
    open();

    TPipeNet& network = buildAt(0, 0);
    TRecordedLabels labels;
    CalculateTree(network, labels);
    const TPipeNetRib& main = *network.Nodes().front()->Ribs().front();
    EXPECT_NEAR(main.SupplyFlow() * 3.6, 19.8, 1e-9);
    EXPECT_NEAR(main.ReturnFlow() * 3.6, 18, 1e-9);
    const TPipeNetNode* joint = nodeNamed(network, QStringLiteral("УТ-1"));
    EXPECT_NEAR(joint->SupplyHead(), 60 - main.SupplyHeadLoss(), 1e-12);
    EXPECT_NEAR(joint->ReturnHead(), 30 + main.ReturnHeadLoss(), 1e-12);

    EXPECT_EQ(click(m_item.get(), Calculate, 0, 0), S_OK);
    EXPECT_EQ(label(branch, 0).section(u'\r', 0, 0), QStringLiteral("Gп=10,8 т/ч"));
}

// The tree calculation keeps the head losses alone; the results window works
// the rest out again, and must find the very numbers the labels were written from.
TEST_F(PNCalcTest, TheLineResultsAreTheNumbersTheCalculationFound)
{
    source({0, 0});
    pipe({{0, 0}, {100, 0}}, {{QStringLiteral("R"), OleVariant(3.5)}});
    addPoint(m_pipes, 153, {100, 0}, {{QStringLiteral("Name"), OleVariant(QStringLiteral("УТ-1"))}});
    addLine(m_pipes, 98, {{100, 0}, {200, 0}}, {{QStringLiteral("Pnom"), OleVariant(10.0)}});
    consumer({200, 0}, 7.2, 1.8);
    pipe({{100, 0}, {100, 100}}, {{QStringLiteral("D"), OleVariant(50.0)}, {QStringLiteral("R"), OleVariant(1.5)}});
    // Hot water alone: no flow in the return line.
    consumer({100, 100}, 0, 3.3, {{QStringLiteral("Name"), OleVariant(QStringLiteral("Школа"))}});
    open();

    TPipeNet& network = buildAt(0, 0);
    TRecordedLabels labels;
    CalculateTree(network, labels);
    int pipes = 0;
    for (const auto& owned : network.Ribs()) {
        const TPipeNetRib& rib = *owned;
        SCOPED_TRACE(rib.Index());
        const TRibLineResults lines = RibLineResults(rib);
        if (rib.IsPump()) {
            EXPECT_EQ(rib.SupplyHeadLoss() + rib.ReturnHeadLoss(), -10);
            for (double value : {lines.supply.velocity, lines.supply.reynolds, lines.supply.friction,
                     lines.supply.gradient, lines.supply.linearLoss, lines.supply.equivalentLength,
                     lines.supply.localLoss, lines.supply.headLoss, lines.ret.headLoss, lines.headLoss}) {
                EXPECT_EQ(value, 0);
            }
            continue;
        }
        ++pipes;
        EXPECT_EQ(lines.supply.headLoss, rib.SupplyHeadLoss());
        EXPECT_EQ(lines.ret.headLoss, rib.ReturnHeadLoss());
        EXPECT_EQ(lines.headLoss, rib.SupplyHeadLoss() + rib.ReturnHeadLoss());
        EXPECT_EQ(lines.supply.headLoss, lines.supply.linearLoss + lines.supply.localLoss);
        EXPECT_GT(lines.supply.friction, 0);
        EXPECT_EQ(lines.supply.equivalentLength, rib.GetD() * rib.R() / lines.supply.friction);
        const QString supplyLabel = labels.edges[std::pair(rib.Source(0), 0)];
        const QString returnLabel = labels.edges[std::pair(rib.Source(0), 1)];
        EXPECT_EQ(supplyLabel, SupplyLabelText(rib.SupplyFlow() * 3.6, lines.supply.headLoss));
        EXPECT_EQ(returnLabel, ReturnLabelText(rib.ReturnFlow() * 3.6, lines.ret.headLoss, lines.headLoss));
    }
    EXPECT_EQ(pipes, 2);
}

// The rib's equivalent length is an input: the calculation derives its own
// from R where there is friction and takes the rib's where there is none,
// changing nothing, so that a second run finds the same.
TEST_F(PNCalcTest, TheRibsEquivalentLengthIsAnInputTheCalculationKeeps)
{
    source({0, 0});
    pipe({{0, 0}, {100, 0}}, {{QStringLiteral("R"), OleVariant(2.0)}});
    consumer({100, 0}, 0, 3.6);
    open();

    TPipeNet& network = buildAt(0, 0);
    TPipeNetRib& rib = *network.Ribs().front();
    rib.MutableState().SupplyEquivalentLength = 7;
    rib.MutableState().ReturnEquivalentLength = 3;
    TRecordedLabels first;
    CalculateTree(network, first);
    EXPECT_EQ(rib.State().SupplyEquivalentLength, 7);
    EXPECT_EQ(rib.State().ReturnEquivalentLength, 3);
    const TRibLineResults lines = RibLineResults(rib);
    EXPECT_NE(lines.supply.equivalentLength, 7);
    EXPECT_EQ(lines.supply.equivalentLength, rib.GetD() * 2.0 / lines.supply.friction);
    EXPECT_EQ(lines.ret.friction, 0);
    EXPECT_EQ(lines.ret.equivalentLength, 3);
    EXPECT_EQ(lines.ret.localLoss, 0);

    TRecordedLabels second;
    CalculateTree(network, second);
    EXPECT_EQ(second.edges, first.edges);
    EXPECT_EQ(second.nodes, first.nodes);
}

// A line of no number stops the calculation before its rib's second label,
// as it did when the lines were worked out one after the other.
TEST_F(PNCalcTest, AFaultInTheReturnLineLeavesTheSupplyLabelWritten)
{
    source({0, 0});
    pipe({{0, 0}, {100, 0}});
    consumer({100, 0}, 3.6);
    open();

    TPipeNet& network = buildAt(0, 0);
    TPipeNetRib& rib = *network.Ribs().front();
    rib.D2() = 0;
    TRecordedLabels labels;
    EXPECT_THROW(CalculateTree(network, labels), EMathError);
    EXPECT_EQ(labels.edges.count(std::pair(rib.Source(0), 0)), 1u);
    EXPECT_EQ(labels.edges.count(std::pair(rib.Source(0), 1)), 0u);
    EXPECT_THROW(RibLineResults(rib), EMathError);
}

// The build reads Geldarro's graph whole; another host's graph, item by item,
// gives the same network.
TEST_F(PNCalcTest, AGraphOfItemsOnlyBuildsTheSameNetwork)
{
    source({0, 0});
    pipe({{0, 0}, {100, 0}});
    addPoint(m_pipes, 153, {100, 0},
        {{QStringLiteral("Name"), OleVariant(QStringLiteral("УТ-1"))}, {QStringLiteral("Z"), OleVariant(101.5)}});
    addLine(m_pipes, 98, {{100, 0}, {200, 0}}, {{QStringLiteral("Pnom"), OleVariant(10.0)}});
    consumer({200, 0}, 7.2, 1.8);
    pipe({{100, 0}, {100, 100}});
    consumer({100, 100}, 10.8, 0, {{QStringLiteral("Name"), OleVariant(QStringLiteral("Школа"))}});
    open();

    const auto summary = [](const TPipeNet& network) {
        QStringList lines;
        for (const auto& node : network.Nodes()) {
            lines << QStringLiteral("node %1 %2 %3 %4 %5")
                         .arg(node->Name())
                         .arg(node->Consumer().HeatingFlow)
                         .arg(node->Consumer().HotWaterFlow)
                         .arg(node->Height())
                         .arg(node->Source(0));
        }
        for (const auto& rib : network.Ribs()) {
            lines << QStringLiteral("rib %1 %2-%3 %4 %5 %6 %7")
                         .arg(rib->Name())
                         .arg(rib->NodeFrom()->Index())
                         .arg(rib->NodeTo()->Index())
                         .arg(rib->IsPump())
                         .arg(rib->GetD())
                         .arg(rib->Length())
                         .arg(rib->Source(0));
        }
        return lines;
    };
    const QStringList whole = summary(buildAt(0, 0));
    ASSERT_EQ(whole.size(), 7);

    TPipeNet& network = m_adapter->Network();
    network.HeldGraph = nullptr;
    network.Clear();
    RequestGraph(*m_adapter, true, true, 0, 0);
    ASSERT_TRUE(network.HeldGraph.query<IGraphBulk>());
    network.HeldGraph = makeComObject<ItemOnlyGraph>(network.HeldGraph);
    ASSERT_FALSE(network.HeldGraph.query<IGraphBulk>());
    BuildPipeNetFromGraph(*m_adapter);
    EXPECT_EQ(summary(network), whole);
    // The items carry the plug-in's parts as their tags either way.
    const ComPtr<IGraphNode> first = hostCall(network.HeldGraph, &IGraph::get_Node, 0);
    EXPECT_EQ(hostCall(first, &IGraphItem::get_Tag), OleVariant(network.Nodes().front()->Handle()));
}

// The plans the build may read the graph by: on its own thread or on
// readers ahead of it, in blocks of one item to all of them.
const TReadAheadPlan ReadAheadPlans[] = {{0, 1}, {0, 2048}, {1, 1}, {1, 3}, {3, 2}, {3, 7}, {4, 2048}};

// Everything the build gives a network, each part on a line: names, numbers,
// ends, sources, and the handles counted from the first node's.
QStringList builtNetwork(const TPipeNet& network)
{
    QStringList lines;
    const std::int32_t base = network.NodeCount() > 0 ? network.Node(0)->Handle() : 0;
    for (const auto& node : network.Nodes()) {
        const TPipeNetConsumer& consumer = node->Consumer();
        lines << QStringLiteral("node %1 h%2 %3 %4 %5 %6 %7 %8 %9 %10")
                     .arg(node->Name())
                     .arg(node->Handle() - base)
                     .arg(consumer.HeatingFlow, 0, 'g', 17)
                     .arg(consumer.HotWaterFlow, 0, 'g', 17)
                     .arg(consumer.RequiredHead, 0, 'g', 17)
                     .arg(node->Height(), 0, 'g', 17)
                     .arg(node->SupplyHead(), 0, 'g', 17)
                     .arg(node->ReturnHead(), 0, 'g', 17)
                     .arg(node->Tag())
                     .arg(node->Source(0));
    }
    for (const auto& rib : network.Ribs()) {
        lines << QStringLiteral("rib %1 h%2 %3-%4 %5 %6 %7 %8 %9 %10 %11 %12")
                     .arg(rib->Name())
                     .arg(rib->Handle() - base)
                     .arg(rib->NodeFrom()->Index())
                     .arg(rib->NodeTo()->Index())
                     .arg(rib->IsPump())
                     .arg(rib->GetD(), 0, 'g', 17)
                     .arg(rib->D2(), 0, 'g', 17)
                     .arg(rib->K(), 0, 'g', 17)
                     .arg(rib->Length(), 0, 'g', 17)
                     .arg(rib->R(), 0, 'g', 17)
                     .arg(rib->State().Pnom, 0, 'g', 17)
                     .arg(rib->Source(0));
    }
    return lines;
}

// The graph's items' tags, which the build sets to its parts' handles,
// counted from the first node's.
QStringList itemTags(const TPipeNet& network)
{
    QStringList tags;
    IGraph* graph = network.HeldGraph.get();
    const std::int32_t items = hostCall(graph, &IGraph::get_ItemCount);
    for (std::int32_t i = 0; i < items; ++i) {
        const OleVariant tag = hostCall(hostCall(graph, &IGraph::get_Item, i), &IGraphItem::get_Tag);
        tags << (tag.isEmpty() ? QStringLiteral("none") : QString::number(tag.toInt() - network.Node(0)->Handle()));
    }
    return tags;
}

// A tree of every kind of part, its attributes given every way a map may
// give them (numbers as texts, names as numbers, nulls, none), a node of
// many valves and items with captions: the build reads it ahead in blocks
// and, where a block cannot give an item, item by item.
TEST_F(PNCalcTest, EveryReadAheadPlanBuildsTheNetworkTheItemsGive)
{
    source({0, 0}, 60, 30, {{QStringLiteral("H"), OleVariant(100.0)}});
    const OleVariant none;
    for (int i = 1; i <= 40; ++i) {
        const QPointF at(100.0 * i, 20.0 * (i % 3));
        const QPointF from = i <= 3 ? QPointF(0, 0) : QPointF(100.0 * (i - 3), 20.0 * ((i - 3) % 3));
        Attributes more;
        switch (i % 5) {
        case 0:
            more = {{QStringLiteral("D"), OleVariant(QStringLiteral("80"))}, {QStringLiteral("Name"), OleVariant(i)}};
            break;
        case 1:
            // Elevations that agree with the nodes' own.
            more = {{QStringLiteral("D2"), OleVariant(125.0)}, {QStringLiteral("R"), OleVariant(2.5)},
                {QStringLiteral("H1"), OleVariant(i <= 3 ? 100.0 : 96.0 + i)},
                {QStringLiteral("H2"), OleVariant(99.0 + i)}};
            break;
        case 2:
            more = {{QStringLiteral("K"), none}, {QStringLiteral("Name"), OleVariant(QStringLiteral("Т-%1").arg(i))}};
            break;
        case 3:
            more = {{QStringLiteral("Name"), OleVariant(QString(QChar(0xFEFF)) + QStringLiteral("узел"))}};
            break;
        default:
            break;
        }
        if (i % 11 == 0) {
            addLine(m_pipes, 98, {from, at}, {{QStringLiteral("Pnom"), OleVariant(10.0 + i)}});
        } else {
            pipe({from, at}, more);
        }
        switch (i % 4) {
        case 0:
            consumer(at, 1.0 * i, 0.5, {{QStringLiteral("DH"), OleVariant(QStringLiteral("15"))}});
            break;
        case 1:
            addPoint(m_pipes, 153, at, {{QStringLiteral("Z"), OleVariant(99.0 + i)}});
            break;
        case 2:
            addPoint(m_pipes, 151, at, {{QStringLiteral("Name"), none}, {QStringLiteral("Q"), OleVariant(3.6)}});
            break;
        default:
            // A joint of pipes without a feature, named by its number.
            break;
        }
        if (i == 8) {
            for (int v = 0; v < 300; ++v) {
                addPoint(m_pipes, 58, at);
            }
        }
    }
    open();
    // Calculated once, so that the items have captions among their parts.
    const qsizetype features = m_map->store().size();
    EXPECT_EQ(click(m_item.get(), Calculate, 0, 0), S_OK);
    EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.join(u'|').toStdString();
    EXPECT_GT(m_map->store().size(), features);
    TPipeNet& network = m_adapter->Network();

    // Item by item, as a host without the bulk interface gives them.
    network.HeldGraph = nullptr;
    network.Clear();
    RequestGraph(*m_adapter, true, true, 0, 0);
    network.HeldGraph = makeComObject<ItemOnlyGraph>(network.HeldGraph);
    BuildPipeNetFromGraph(*m_adapter);
    const QStringList expected = builtNetwork(network);
    const QStringList expectedTags = itemTags(network);
    ASSERT_EQ(network.NodeCount(), 41);
    ASSERT_EQ(network.RibCount(), 40);

    for (const TReadAheadPlan& plan : ReadAheadPlans) {
        SCOPED_TRACE(testing::Message() << plan.readers << " readers, blocks of " << plan.blockItems);
        network.HeldGraph = nullptr;
        network.Clear();
        RequestGraph(*m_adapter, true, true, 0, 0);
        BuildPipeNetFromGraph(*m_adapter, plan);
        EXPECT_EQ(builtNetwork(network), expected);
        EXPECT_EQ(itemTags(network), expectedTags);
    }
}

// A refusal met while readers read ahead is the one met item by item: its
// message, its box and its culprit selected.
TEST_F(PNCalcTest, ARefusalMetWhileReadingAheadIsTheOneMetItemByItem)
{
    struct Case
    {
        const char* name;
        const char* attribute;
        OleVariant value;
        const char* message;
    };
    const Case cases[] = {
        {"NoNumber", "D", OleVariant(QStringLiteral("широкая")),
            "Неверное числовое значение атрибута \"D\": «широкая»"},
        {"NoDiameter", "D", OleVariant(0.0), "Диаметр участка задан неверно."},
        {"NoLength", "L", OleVariant(0.0), "Недопустимая длина ребра"},
        {"Heights", "H2", OleVariant(250.0), "Проверьте высотные отметки в узле и прилегающих рёбрах."},
        {"NameOfNoText", "Name", OleVariant(QList<OleVariant> {1, 2}), "Неверное значение атрибута \"Name\": массив"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const TReadAheadPlan& plan : ReadAheadPlans) {
            SCOPED_TRACE(testing::Message() << plan.readers << " readers, blocks of " << plan.blockItems);
            TearDown();
            SetUp();
            // A chain whose 150th pipe is at fault; every node at 100 m.
            source({0, 0});
            Feature* bad = nullptr;
            for (int i = 0; i < 200; ++i) {
                Attributes more {{QStringLiteral("H1"), OleVariant(100.0)}, {QStringLiteral("H2"), OleVariant(100.0)}};
                if (i == 150) {
                    more.append({QString::fromLatin1(c.attribute), c.value});
                }
                Feature* made = pipe({{100.0 * i, 0}, {100.0 * (i + 1), 0}}, more);
                bad = i == 150 ? made : bad;
            }
            consumer({20000, 0}, 1);
            open();
            m_adapter->PipeLayers().Refresh();
            RequestGraph(*m_adapter, true, true, 0, 0);
            QString failure;
            try {
                BuildPipeNetFromGraph(*m_adapter, plan);
            } catch (const Exception& e) {
                failure = e.message();
            }
            EXPECT_EQ(failure, QString::fromUtf8(c.message));
            EXPECT_EQ(m_boxes, QStringList {QString::fromUtf8(c.message)});
            if (std::string_view(c.name) != "Heights") {
                EXPECT_TRUE(bad->isSelected());
            }
        }
    }
}

TEST_F(PNCalcTest, NodesWithoutANameAreNumberedInTheirOrder)
{
    source({0, 0});
    pipe({{0, 0}, {100, 0}});
    // A joint of two pipes has no feature, and this consumer no name.
    pipe({{100, 0}, {200, 0}});
    addPoint(m_pipes, 127, {200, 0}, {{QStringLiteral("Q"), OleVariant(1.0)}});
    open();

    TPipeNet& network = buildAt(0, 0);
    QStringList names;
    for (const auto& node : network.Nodes()) {
        names.append(node->Name());
    }
    EXPECT_EQ(names, (QStringList {QStringLiteral("Котельная"), QStringLiteral("# 1"), QStringLiteral("# 2")}));
}

TEST_F(PNCalcTest, NotExactlyOneSourceIsRefused)
{
    struct Case
    {
        const char* name;
        int sources;
    };
    for (const Case& c : {Case {"none", 0}, Case {"two", 2}}) {
        SCOPED_TRACE(c.name);
        m_adapter->Network().Clear();
        Map* map = m_map;
        MapLayer* layer = addPipeLayer(map);
        const double y = 1000.0 * (c.sources + 1);
        addPoint(layer, 127, {0, y}, {{QStringLiteral("Q"), OleVariant(1.0)}});
        addLine(layer, 36, {{0, y}, {100, y}},
            {{QStringLiteral("D"), OleVariant(100.0)}, {QStringLiteral("L"), OleVariant(100.0)}});
        for (int i = 0; i < c.sources; ++i) {
            addPoint(layer, 152, {100.0 * (i + 1), y});
            if (i > 0) {
                addLine(layer, 36, {{100.0 * i, y}, {100.0 * (i + 1), y}},
                    {{QStringLiteral("D"), OleVariant(100.0)}, {QStringLiteral("L"), OleVariant(100.0)}});
            }
        }
        if (!m_application->activeMapWindow()) {
            open();
        }
        EXPECT_EQ(buildFailure(0, y), QStringLiteral("Необходимо задать один источник."));
    }
}

// The progress the calculation shows, recorded through the service's hooks:
// each display update's text and position, and an abort asked for at the
// first update within a slice of the scale.
struct ProgressRecord
{
    QList<std::pair<QString, int>> updates;
    int abortFrom = -1;
    int abortTo = -1;
    bool abortAsked = false;
    // The cursor at the search's first report: the click answered at once.
    std::optional<Qt::CursorShape> searchCursor;
};

ProgressRecord& progressRecord()
{
    static ProgressRecord s_record;
    return s_record;
}

class RecordedProgress
{
public:
    RecordedProgress(int abortFrom = -1, int abortTo = -1)
        : m_positionHook(ProgressPositionHook)
        , m_abortHook(ProgressAbortHook)
    {
        progressRecord() = {};
        progressRecord().abortFrom = abortFrom;
        progressRecord().abortTo = abortTo;
        ProgressPositionHook = [](int position) {
            ProgressRecord& r = progressRecord();
            // The calculation's scale, not the results window's tables after it.
            if (ProgressMax() != 400) {
                return;
            }
            r.updates.append({ProgressText(), position});
            if (!r.searchCursor && ProgressText() == QStringLiteral("Поиск сети...")) {
                const QCursor* cursor = QGuiApplication::overrideCursor();
                r.searchCursor = cursor ? cursor->shape() : Qt::ArrowCursor;
            }
            if (!r.abortAsked && position >= r.abortFrom && position <= r.abortTo) {
                r.abortAsked = true;
                RequestProgressAbort();
            }
        };
        // As the user's "&Прервать" in the abort dialog.
        ProgressAbortHook = [] { throw EProgressAbortCur(QStringLiteral("Операция прервана")); };
    }
    ~RecordedProgress()
    {
        ProgressPositionHook = m_positionHook;
        ProgressAbortHook = m_abortHook;
    }

private:
    TProgressPositionHook m_positionHook;
    TProgressAbortHook m_abortHook;
};

TEST_F(PNCalcTest, TheProgressRunsFromTheSearchToTheLastLabelOnOneScale)
{
    source({0, 0});
    pipe({{0, 0}, {100, 0}});
    consumer({100, 0}, 36);
    open();
    const RecordedProgress recorded;
    ASSERT_TRUE(SUCCEEDED(click(m_item.get(), Calculate, 0, 0)));
    const QList<std::pair<QString, int>>& updates = progressRecord().updates;
    ASSERT_FALSE(updates.isEmpty());
    // The host's search tells how far it has come, within the first quarter.
    bool searchReported = false;
    for (const auto& [text, position] : updates) {
        searchReported |= text == QStringLiteral("Поиск сети...") && position > 0 && position < 100;
    }
    EXPECT_TRUE(searchReported);
    // The busy cursor is up before the search has gone far.
    EXPECT_EQ(progressRecord().searchCursor, Qt::WaitCursor);
    for (qsizetype i = 1; i < updates.size(); ++i) {
        EXPECT_GE(updates[i].second, updates[i - 1].second) << updates[i].first.toStdString();
    }
    EXPECT_EQ(updates.back().second, 400);
    EXPECT_EQ(ProgressLevel(), 0);
    EXPECT_FALSE(ProgressAbortEnabled);
}

struct AbortCase
{
    const char* name;
    int from;
    int to;
};

class PNCalcAbortTest : public PNCalcTest, public testing::WithParamInterface<AbortCase>
{
};

TEST_P(PNCalcAbortTest, AnAbortLeavesTheLabelsAsTheyWereAndSaysSo)
{
    // Long enough for each step to report a position of its own.
    Feature* first = chain(200);
    m_map->ensureLabel(first, 0)->setText(QStringLiteral("Gп=1 т/ч"));
    m_map->ensureLabel(first, 1)->setText(QStringLiteral("Gо=1 т/ч"));
    open();
    const std::uint64_t revision = m_map->store().revision();
    QStringList status;
    setHostStatusHandler([&](const QString& text) { status.append(text); });
    const auto noStatus = qScopeGuard([] { setHostStatusHandler({}); });
    const RecordedProgress recorded(GetParam().from, GetParam().to);

    EXPECT_TRUE(SUCCEEDED(click(m_item.get(), Calculate, 0, 0)));
    EXPECT_TRUE(progressRecord().abortAsked);
    EXPECT_EQ(label(first, 0), QStringLiteral("Gп=1 т/ч"));
    EXPECT_EQ(label(first, 1), QStringLiteral("Gо=1 т/ч"));
    EXPECT_EQ(m_map->store().revision(), revision);
    EXPECT_EQ(status, QStringList {QStringLiteral("Расчёт прерван.")});
    EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.join(u'\n').toStdString();
    EXPECT_EQ(m_adapter->Network().NodeCount(), 0);
    EXPECT_FALSE(m_adapter->Network().HeldGraph);
    EXPECT_EQ(ProgressLevel(), 0);
    EXPECT_FALSE(ProgressAbortEnabled);
}

INSTANTIATE_TEST_SUITE_P(PNCalc, PNCalcAbortTest,
    testing::Values(AbortCase {"DuringTheSearch", 1, 100}, AbortCase {"DuringTheBuild", 101, 200},
        AbortCase {"DuringTheCalculation", 201, 300}),
    [](const auto& row) { return std::string(row.param.name); });

// Where the map cannot take back what the command wrote, the labels go to
// their end.
TEST_F(PNCalcTest, WhereTheMapKeepsNoCommandTheLabelsOnceBegunGoToTheirEnd)
{
    Feature* first = chain(200);
    open();
    const RecordedProgress recorded(301, 400);
    EXPECT_TRUE(SUCCEEDED(click(m_item.get(), Calculate, 0, 0)));
    EXPECT_TRUE(progressRecord().abortAsked);
    EXPECT_TRUE(label(first, 0).startsWith(QStringLiteral("Gп=36"))) << label(first, 0).toStdString();
    EXPECT_EQ(label(first, 1).count(u'?'), 0) << label(first, 1).toStdString();
    EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.join(u'\n').toStdString();
}

// Where the map keeps what the command changes (Geldarro's window), an
// abort while the labels are written, some of them already, leaves every
// label as it was, "?" included, with nothing to undo.
TEST_F(PNCalcTest, AnAbortWhileTheLabelsAreWrittenLeavesThemAsTheyWere)
{
    Feature* first = chain(200);
    m_map->ensureLabel(first, 0)->setText(QStringLiteral("Gп=1 т/ч"));
    m_map->ensureLabel(first, 1)->setText(QStringLiteral("Gо=1 т/ч"));
    open();
    TUndoJournal undo;
    MapChangeJournal changes(m_map->store(), undo);
    std::vector<QString> before;
    for (FeatureStore::Row row = 0; row < FeatureStore::Row(m_map->store().size()); ++row) {
        before.push_back(m_map->store().isCaption(row) ? m_map->store().captionText(row) : QString());
    }
    QStringList status;
    setHostStatusHandler([&](const QString& text) { status.append(text); });
    const auto noStatus = qScopeGuard([] { setHostStatusHandler({}); });
    // Blocks of a few parts, written one after another before the abort.
    SetLabelWorkers(0, 16);
    const auto defaultLabels = qScopeGuard([] { SetLabelWorkers(-1); });
    const RecordedProgress recorded(301, 399);

    EXPECT_FALSE(changes.record(
        QStringLiteral("Расчёт"), [&] { EXPECT_TRUE(SUCCEEDED(click(m_item.get(), Calculate, 0, 0))); }));
    ASSERT_TRUE(progressRecord().abortAsked);
    ASSERT_FALSE(progressRecord().updates.isEmpty());
    EXPECT_EQ(progressRecord().updates.back().first, QStringLiteral("Запись подписей..."));
    EXPECT_EQ(label(first, 0), QStringLiteral("Gп=1 т/ч"));
    EXPECT_EQ(label(first, 1), QStringLiteral("Gо=1 т/ч"));
    for (FeatureStore::Row row = 0; row < FeatureStore::Row(before.size()); ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(m_map->store().isCaption(row) ? m_map->store().captionText(row) : QString(), before[row]);
    }
    // Captions the command made have no text.
    for (auto row = FeatureStore::Row(before.size()); row < FeatureStore::Row(m_map->store().size()); ++row) {
        EXPECT_EQ(m_map->store().captionText(row), QString()) << row;
    }
    EXPECT_TRUE(undo.UndoBlocks().empty());
    EXPECT_EQ(status, QStringList {QStringLiteral("Расчёт прерван.")});
    EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.join(u'\n').toStdString();
    EXPECT_EQ(m_adapter->Network().NodeCount(), 0);
    EXPECT_EQ(ProgressLevel(), 0);
    EXPECT_FALSE(ProgressAbortEnabled);
}

// Marking the old labels "?" tells its progress on a large map, and an
// abort there leaves every label as it was.
TEST_F(PNCalcTest, AnAbortWhileTheOldLabelsAreMarkedLeavesThemAsTheyWere)
{
    // More features than the layer walks between two reports.
    Feature* first = chain(2500);
    m_map->ensureLabel(first, 0)->setText(QStringLiteral("Gп=1 т/ч"));
    m_map->ensureLabel(first, 1)->setText(QStringLiteral("Gо=1 т/ч"));
    open();
    TUndoJournal undo;
    MapChangeJournal changes(m_map->store(), undo);
    QStringList status;
    setHostStatusHandler([&](const QString& text) { status.append(text); });
    const auto noStatus = qScopeGuard([] { setHostStatusHandler({}); });
    // The slice of the scale the marking takes, after the calculation's own.
    const RecordedProgress recorded(281, 299);

    EXPECT_FALSE(changes.record(
        QStringLiteral("Расчёт"), [&] { EXPECT_TRUE(SUCCEEDED(click(m_item.get(), Calculate, 0, 0))); }));
    ASSERT_TRUE(progressRecord().abortAsked);
    // Asked within the marking's slice, after the calculation's last report.
    ASSERT_FALSE(progressRecord().updates.isEmpty());
    EXPECT_EQ(progressRecord().updates.back().first, QStringLiteral("Расчёт сети..."));
    EXPECT_GT(progressRecord().updates.back().second, 280);
    EXPECT_EQ(label(first, 0), QStringLiteral("Gп=1 т/ч"));
    EXPECT_EQ(label(first, 1), QStringLiteral("Gо=1 т/ч"));
    EXPECT_TRUE(undo.UndoBlocks().empty());
    EXPECT_EQ(status, QStringList {QStringLiteral("Расчёт прерван.")});
    EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.join(u'\n').toStdString();
    EXPECT_EQ(ProgressLevel(), 0);
    EXPECT_FALSE(ProgressAbortEnabled);
}

// A user's clicks on "Прервать..." during a calculation: each comes from a
// thread of its own and is taken at the GUI thread's next look at its
// events, wherever in the calculation that falls (a tick of the progress
// window, the service's Esc poll, the host's own), and pressed there through
// the window system's interface; one waits for its question before the next.
class AbortClicker : public QObject
{
public:
    static constexpr QEvent::Type Arrival = QEvent::Type(QEvent::User + 72);

    int clicks = 0;
    bool waiting = false;

    AbortClicker()
        : m_thread([this] {
            while (!m_stop) {
                QCoreApplication::postEvent(this, new QEvent(Arrival));
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        })
    {
    }
    ~AbortClicker() override { stop(); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        QCoreApplication::removePostedEvents(this, Arrival);
    }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() != Arrival) {
            return QObject::event(event);
        }
        TProgressWindow* window = CurrentProgressWindow();
        if (waiting || !window || !window->ButtonAbort->isVisible()) {
            return true;
        }
        QWindow* handle = window->windowHandle();
        const QPoint at = window->ButtonAbort->mapTo(window, window->ButtonAbort->rect().center());
        m_timestamp += 1000;
        qt_handleMouseEvent(handle, at, handle->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
            QEvent::MouseButtonPress, Qt::NoModifier, m_timestamp);
        qt_handleMouseEvent(handle, at, handle->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
            QEvent::MouseButtonRelease, Qt::NoModifier, m_timestamp + 50);
        ++clicks;
        waiting = true;
        return true;
    }

private:
    int m_timestamp = 0;
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};

AbortClicker* s_clicker = nullptr;
int s_questions = 0;

TEST_F(PNCalcTest, EveryClickOnTheAbortButtonDuringACalculationAsks)
{
    chain(3000);
    open();
    QWidget shown;
    shown.show();
    InitializeProgressWindow();
    // The progress window shows at the calculation's first report.
    SetProgressWindowClock([] {
        static std::int64_t s_now = 0;
        return s_now += ProgressWindowShowDelay;
    });
    s_questions = 0;
    ProgressAbortDialogHook = [](const QString&, bool, const QDateTime&, double) {
        ++s_questions;
        s_clicker->waiting = false;
        return int(paContinue);
    };
    const auto restore = qScopeGuard([] {
        ProgressAbortDialogHook = nullptr;
        SetProgressWindowClock(nullptr);
        FinalizeProgressWindow();
        s_clicker = nullptr;
    });
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        AbortClicker clicker;
        s_clicker = &clicker;
        const int asked = s_questions;
        ASSERT_TRUE(SUCCEEDED(click(m_item.get(), Calculate, 0, 0)));
        clicker.stop();
        EXPECT_GT(clicker.clicks, 0);
        EXPECT_FALSE(clicker.waiting);
        EXPECT_EQ(s_questions - asked, clicker.clicks);
    }
    EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.join(u'\n').toStdString();
}

TEST_F(PNCalcTest, OldLabelsShowAQuestionMarkAlsoWhenTheBuildFails)
{
    source({0, 0});
    source({200, 0});
    consumer({100, 0}, 36);
    Feature* first = pipe({{0, 0}, {100, 0}});
    Feature* second = pipe({{100, 0}, {200, 0}});
    for (Feature* owner : {first, second}) {
        m_map->ensureLabel(owner, 0)->setText(QStringLiteral("Gп=1 т/ч"));
        m_map->ensureLabel(owner, 1)->setText(QStringLiteral("Gо=1 т/ч"));
    }
    // A caption of another layer keeps its text.
    MapLayer* other = addPipeLayer(m_map, QStringLiteral("Топографическая основа"));
    Feature* house = addPoint(other, 1, {500, 500});
    m_map->ensureLabel(house, 0)->setText(QStringLiteral("Дом 5"));
    open();

    EXPECT_TRUE(FAILED(click(m_item.get(), Calculate, 100, 0)));
    for (Feature* owner : {first, second}) {
        EXPECT_EQ(label(owner, 0), QStringLiteral("?"));
        EXPECT_EQ(label(owner, 1), QStringLiteral("?"));
        EXPECT_GT(m_map->label(owner->id(), 0)->arrangeCount(), 0);
    }
    EXPECT_EQ(label(house, 0), QStringLiteral("Дом 5"));
    // The network found is selected, so the user sees what was refused.
    EXPECT_TRUE(first->isSelected());
    EXPECT_EQ(m_adapter->Network().NodeCount(), 0);
    EXPECT_FALSE(m_adapter->Network().HeldGraph);
    EXPECT_FALSE(m_adapter->HeldGraphService());
}

TEST_F(PNCalcTest, ElevationsOfANodeMustAgreeWithinAThousandth)
{
    struct Case
    {
        double h2;
        double h1;
        bool agree;
    };
    for (const Case& c :
        {Case {100.0, 100.05, true}, Case {100.0, 100.2, false}, Case {100.0, 0.0, true}, Case {-5.0, -7.0, true}}) {
        SCOPED_TRACE(testing::Message() << c.h2 << " " << c.h1);
        TearDown();
        SetUp();
        source({0, 0});
        pipe({{0, 0}, {100, 0}}, {{QStringLiteral("H2"), OleVariant(c.h2)}});
        Feature* joint = addPoint(m_pipes, 153, {100, 0});
        pipe({{100, 0}, {200, 0}}, {{QStringLiteral("H1"), OleVariant(c.h1)}});
        consumer({200, 0}, 1);
        open();
        const QString failure = buildFailure(0, 0);
        EXPECT_EQ(failure.isEmpty(), c.agree) << failure.toStdString();
        if (!c.agree) {
            EXPECT_EQ(failure, QStringLiteral("Проверьте высотные отметки в узле и прилегающих рёбрах."));
            EXPECT_TRUE(joint->isSelected());
        }
    }
}

TEST_F(PNCalcTest, AReturnPipeWithoutItsOwnDiameterHasTheSupplyDiameter)
{
    source({0, 0});
    pipe({{0, 0}, {100, 0}}, {{QStringLiteral("D2"), OleVariant(0.0)}});
    pipe({{100, 0}, {200, 0}}, {{QStringLiteral("D2"), OleVariant(80.0)}, {QStringLiteral("D"), OleVariant(125.0)}});
    consumer({200, 0}, 1);
    open();

    TPipeNet& network = buildAt(0, 0);
    ASSERT_EQ(network.RibCount(), 2);
    EXPECT_DOUBLE_EQ(network.Rib(0)->D2(), 0.1);
    EXPECT_DOUBLE_EQ(network.Rib(1)->D2(), 0.08);
    EXPECT_DOUBLE_EQ(network.Rib(1)->GetD(), 0.125);
}

TEST_F(PNCalcTest, PipesWithoutLengthOrDiameterAreRefused)
{
    struct Case
    {
        const char* attribute;
        double value;
        const char* message;
    };
    const Case cases[] = {
        {"L", 0.0, "Недопустимая длина ребра"},
        {"L", 1e-7, "Длина участка задана неверно."},
        {"D", 0.0, "Диаметр участка задан неверно."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        TearDown();
        SetUp();
        source({0, 0});
        Feature* bad = pipe({{0, 0}, {100, 0}}, {{QString::fromLatin1(c.attribute), OleVariant(c.value)}});
        consumer({100, 0}, 1);
        open();
        EXPECT_EQ(buildFailure(0, 0), QString::fromUtf8(c.message));
        // Every refusal is told in a box, with its culprit selected.
        EXPECT_EQ(m_boxes, QStringList {QString::fromUtf8(c.message)});
        EXPECT_TRUE(bad->isSelected());
    }
}

TEST_F(PNCalcTest, AValveInTheNetworkMakesNoRib)
{
    source({0, 0});
    pipe({{0, 0}, {100, 0}});
    addPoint(m_pipes, 55, {100, 0}, {{QStringLiteral("_State"), OleVariant(std::int32_t(0))}});
    pipe({{100, 0}, {200, 0}});
    consumer({200, 0}, 36);
    open();

    TPipeNet& network = buildAt(0, 0);
    EXPECT_EQ(network.NodeCount(), 3);
    EXPECT_EQ(network.RibCount(), 2);
}

TEST_F(PNCalcTest, LoopsAndParallelPipesAreRefusedBeforeAnyFlowIsCounted)
{
    struct Case
    {
        const char* name;
        QList<QList<QPointF>> pipes;
    };
    const Case cases[] = {
        {"loop", {{{0, 0}, {100, 0}}, {{100, 0}, {100, 100}}, {{100, 100}, {0, 0}}}},
        {"parallel", {{{0, 0}, {100, 0}}, {{0, 0}, {50, 50}, {100, 0}}}},
        {"ring in one line", {{{0, 0}, {100, 0}}, {{100, 0}, {150, 50}, {200, 0}, {100, 0}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        source({0, 0});
        consumer({100, 0}, 36);
        QList<Feature*> lines;
        for (const QList<QPointF>& points : c.pipes) {
            lines.append(pipe(points));
        }
        open();
        int centred = 0;
        m_application->activeMapWindow()->setCenterer([&](const QPointF&) { ++centred; });
        EXPECT_TRUE(FAILED(click(m_item.get(), Calculate, 0, 0)));
        EXPECT_EQ(m_boxes,
            QStringList {QStringLiteral(
                "Сеть содержит кольцо или параллельные участки. Расчёт возможен только для тупиковой сети.")});
        int selectedLines = 0;
        for (Feature* line : lines) {
            EXPECT_EQ(m_map->label(line->id(), 0), nullptr);
            selectedLines += line->isSelected() ? 1 : 0;
        }
        // The pipe that closes the loop alone, brought into view.
        EXPECT_EQ(selectedLines, 1);
        EXPECT_EQ(centred, 1);
        EXPECT_EQ(m_adapter->Network().NodeCount(), 0);
    }
}

TEST_F(PNCalcTest, AFaultOfTheCalculationIsToldAndNeverLabelledAsANumber)
{
    source({0, 0});
    consumer({100, 0}, 36);
    // A negative return diameter gives the friction formula a root of a negative number.
    Feature* line = pipe({{0, 0}, {100, 0}}, {{QStringLiteral("D2"), OleVariant(-50.0)}});
    open();

    EXPECT_EQ(click(m_item.get(), Calculate, 0, 0), S_OK);
    EXPECT_EQ(m_boxes, QStringList {QStringLiteral("Ошибка во время выполнения расчёта.")});
    EXPECT_EQ(m_map->label(line->id(), 1), nullptr);
    for (const ComPtr<Feature>& feature : m_pipes->features()) {
        EXPECT_FALSE(feature->text().contains(QStringLiteral("nan"), Qt::CaseInsensitive));
        EXPECT_FALSE(feature->text().contains(QStringLiteral("inf"), Qt::CaseInsensitive));
    }
    EXPECT_EQ(m_adapter->Network().NodeCount(), 0);
}

TEST_F(PNCalcTest, EveryPipeLayerTakesPartInTheSearch)
{
    // The network on the first layer, a pipe elsewhere on the second.
    source({0, 0});
    Feature* first = pipe({{0, 0}, {100, 0}});
    MapLayer* second = addPipeLayer(m_map);
    Feature* across = addLine(second, 36, {{100, 0}, {200, 0}},
        {{QStringLiteral("D"), OleVariant(100.0)}, {QStringLiteral("L"), OleVariant(100.0)}});
    addPoint(second, 127, {200, 0}, {{QStringLiteral("Q"), OleVariant(36.0)}});
    addLine(second, 36, {{5000, 0}, {5100, 0}});
    open();

    EXPECT_EQ(click(m_item.get(), Calculate, 0, 0), S_OK);
    EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.join(u'|').toStdString();
    EXPECT_TRUE(label(first, 0).startsWith(QStringLiteral("Gп=36 т/ч"))) << label(first, 0).toStdString();
    EXPECT_TRUE(label(across, 0).startsWith(QStringLiteral("Gп=36 т/ч"))) << label(across, 0).toStdString();
}

TEST_F(PNCalcTest, AClickAwayFromTheNetworkDoesNothing)
{
    source({0, 0});
    consumer({100, 0}, 36);
    Feature* line = pipe({{0, 0}, {100, 0}});
    m_map->ensureLabel(line, 0)->setText(QStringLiteral("Gп=1 т/ч"));
    open();

    EXPECT_EQ(click(m_item.get(), Calculate, 5000, 5000), S_OK);
    EXPECT_TRUE(m_boxes.isEmpty());
    EXPECT_EQ(label(line, 0), QStringLiteral("Gп=1 т/ч"));
}

// A graph of nodes without edges: a source alone, or any number of nodes on one point.
TEST_F(PNCalcTest, ANetworkWithoutPipesIsItsSourceAlone)
{
    const struct
    {
        const char* name;
        int nodesOnTheSource;
    } cases[] = {{"SourceAlone", 0}, {"NodesOnTheSource", 10000}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        m_adapter->Network().Clear();
        MapLayer* layer = addPipeLayer(m_map);
        const double y = 1000.0 * (row.nodesOnTheSource + 1);
        addPoint(layer, 152, {0, y},
            {{QStringLiteral("Name"), OleVariant(QStringLiteral("Котельная"))},
                {QStringLiteral("P1"), OleVariant(60.0)}, {QStringLiteral("P2"), OleVariant(30.0)}});
        for (int i = 0; i < row.nodesOnTheSource; ++i) {
            addPoint(layer, 153, {0, y});
        }
        if (!m_application->activeMapWindow()) {
            open();
        }
        EXPECT_EQ(buildFailure(0, y), QString());
        ASSERT_EQ(m_adapter->Network().NodeCount(), 1);
        EXPECT_EQ(m_adapter->Network().RibCount(), 0);
        EXPECT_EQ(m_adapter->Network().Node(0)->SupplyHead(), 60.0);
        m_adapter->Network().Clear();
        EXPECT_EQ(click(m_item.get(), Calculate, 0, y), S_OK);
        EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.join(u'\n').toStdString();
    }
}

TEST(PNNetBuildStep, ANullPointerHandedToTheHostIsAnInternalErrorWithItsPlace)
{
    try {
        asNetBuildStep(QStringLiteral("построение сети по графу"),
            [] { hostCall(static_cast<IGraph*>(nullptr), &IGraph::ResetTags); });
        ADD_FAILURE() << "passed";
    } catch (const ENetBuildError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Внутренняя ошибка: построение сети по графу: Недопустимый указатель"));
    }
    // The host's other failures are the host's to tell.
    try {
        asNetBuildStep(QStringLiteral("поиск сети на карте"), [] { OleCheck(E_ACCESSDENIED); });
        ADD_FAILURE() << "passed";
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Отказано в доступе"));
    }
}

TEST_F(PNCalcTest, AMapWithoutPipeLayersIsToldSo)
{
    m_pipes->setTheme(QStringLiteral("Топографическая основа"));
    open();
    try {
        m_adapter->PipeLayers().Refresh();
        ADD_FAILURE();
    } catch (const ENetBuildError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("На карте отсутствует слой трубопроводной схемы"));
    }
    EXPECT_TRUE(FAILED(click(m_item.get(), Calculate, 0, 0)));
}

TEST_F(PNCalcTest, ARunWithoutAUserSkipsTheResultsWindow)
{
    source({0, 0});
    consumer({100, 0}, 36);
    pipe({{0, 0}, {100, 0}});
    open();

    testing::internal::CaptureStderr();
    EXPECT_EQ(click(m_item.get(), Calculate, 0, 0), S_OK);
    const QString printed = QString::fromStdString(testing::internal::GetCapturedStderr());
    EXPECT_TRUE(printed.contains(QStringLiteral("Результаты расчёта: skipped"))) << printed.toStdString();
}

TEST(PNCalcLabels, NumbersHaveFourSignificantDigitsAndTheUsersSeparator)
{
    const DecimalSeparatorScope comma(u',');
    EXPECT_EQ(SupplyLabelText(123.456, 0.00123456), QStringLiteral("Gп=123,5 т/ч\rdHп=0,001235 м\r"));
    EXPECT_EQ(ReturnLabelText(12345.6, 0, -1.5), QStringLiteral("Gо=1,235E4 т/ч\rdHo=0 м\rdH=-1,5 м"));
    EXPECT_EQ(NodeLabelText(30, 145.26), QStringLiteral("dH=30 м\rZ=145,3 м"));
    // The longest numbers there are.
    EXPECT_EQ(ReturnLabelText(-1.23456e-300, -2.2250738585072014e-308, -5e-324),
        QStringLiteral("Gо=-1,235E-300 т/ч\rdHo=-2,225E-308 м\rdH=-5E-324 м"));
    EXPECT_THROW(SupplyLabelText(1, std::numeric_limits<double>::infinity()), EOverflow);
    const DecimalSeparatorScope point(u'.');
    EXPECT_EQ(NodeLabelText(24.8404, 0), QStringLiteral("dH=24.84 м\rZ=0 м"));
    EXPECT_THROW(NodeLabelText(std::nan(""), 0), EMathError);
}

TEST_F(PNCalcTest, TheGraphIsAskedForEveryKindInItsRoleWithTheAttributesTheBuildReads)
{
    source({0, 0});
    consumer({100, 0}, 1);
    pipe({{0, 0}, {100, 0}});
    MapLayer* second = addPipeLayer(m_map);
    open();
    m_adapter->PipeLayers().Refresh();
    RequestGraph(*m_adapter, true, false, 0, 0);
    const auto* graph = dynamic_cast<Graph*>(m_adapter->Network().HeldGraph.get());
    ASSERT_NE(graph, nullptr);
    const GraphService* service = graph->service();
    EXPECT_TRUE(service->usesEntries());

    struct Expected
    {
        std::int32_t role;
        QList<std::int32_t> kinds;
        QStringList attributes;
    };
    const QList<Expected> expected {
        {1, {36}, {"Name", "D", "D2", "K", "L", "R", "H1", "H2"}},
        {1, {98}, {"Name", "Pnom", "H"}},
        {0, {153}, {"Name", "Z"}},
        {0, {127, 151}, {"Name", "Q", "Qhw", "H", "DH"}},
        {0, {152}, {"Name", "P1", "P2", "H"}},
        {3, ValveKinds(), {}},
    };
    EXPECT_EQ(ValveKinds().size(), 25);
    ASSERT_EQ(service->entries().size(), 2 * expected.size());
    for (qsizetype i = 0; i < service->entries().size(); ++i) {
        const GraphEntry& entry = *service->entries()[i];
        const Expected& e = expected[i % expected.size()];
        SCOPED_TRACE(i);
        EXPECT_EQ(entry.layer(), i < expected.size() ? m_pipes : second);
        EXPECT_EQ(entry.role(), e.role);
        EXPECT_EQ(entry.kinds(), QSet<std::int32_t>(e.kinds.begin(), e.kinds.end()));
        QStringList names;
        for (const FeatureAttribute& attribute : entry.attributes()) {
            names.append(attribute.name);
        }
        EXPECT_EQ(names, e.attributes);
        EXPECT_TRUE(entry.conditionCleared());
    }
    ASSERT_EQ(service->labelEntries().size(), 2);
    EXPECT_EQ(service->labelEntries()[0]->kinds(), (QSet<std::int32_t> {20, 21, 22}));
}

TEST_F(PNCalcTest, AClosedValveCutsTheNetworkOnlyWhenValvesAreHonoured)
{
    source({0, 0});
    pipe({{0, 0}, {100, 0}});
    addPoint(m_pipes, 60, {100, 0}, {{QStringLiteral("_State"), OleVariant(std::int32_t(1))}});
    pipe({{100, 0}, {200, 0}});
    consumer({200, 0}, 1);
    open();
    m_adapter->PipeLayers().Refresh();

    for (const bool honour : {true, false}) {
        SCOPED_TRACE(honour);
        RequestGraph(*m_adapter, true, honour, 0, 0);
        const auto* graph = dynamic_cast<Graph*>(m_adapter->Network().HeldGraph.get());
        ASSERT_NE(graph, nullptr);
        EXPECT_EQ(graph->edges().size(), honour ? 1 : 2);
    }
}

TEST_F(PNCalcTest, AUserSeesTheResultsWindowWhileTheGraphIsStillHeld)
{
    source({0, 0});
    consumer({100, 0}, 36);
    pipe({{0, 0}, {100, 0}});
    open();
    m_boxScope.reset();

    QString shown;
    bool graphHeld = false;
    // Looked for until it shows: the calculation's look at the keyboard for
    // Esc handles the events waiting before the window opens.
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (QWidget* window = QApplication::activeModalWidget()) {
            look.stop();
            shown = QString::fromLatin1(window->metaObject()->className());
            graphHeld = static_cast<bool>(m_adapter->Network().HeldGraph);
            window->close();
        }
    });
    look.start(10);
    EXPECT_EQ(click(m_item.get(), Calculate, 0, 0), S_OK);
    EXPECT_FALSE(shown.isEmpty());
    EXPECT_TRUE(graphHeld);
    EXPECT_FALSE(m_adapter->Network().HeldGraph);
}

TEST_F(PNCalcTest, LabelsTakeTheDecimalSeparatorOfTheUsersLocale)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    source({0, 0});
    consumer({100, 0}, 36);
    Feature* line = pipe({{0, 0}, {100, 0}});
    open();

    const DecimalSeparatorScope process(u';');
    EXPECT_EQ(click(m_item.get(), Calculate, 0, 0), S_OK);
    EXPECT_EQ(label(line, 0), QStringLiteral("Gп=36 т/ч\rdHп=2.58 м\r"));
    // The process keeps its own.
    EXPECT_EQ(decimalSeparator(), u';');
}

// A refusal shows its culprit alone: the network the search selected goes,
// the faulty feature is selected and brought to the middle of the window.
TEST_F(PNCalcTest, ABuildErrorSelectsOnlyTheFeatureItNamesAndCentresTheViewOnIt)
{
    struct Case
    {
        const char* name;
        const char* message;
        // Makes the network with one fault; answers the feature named and its middle.
        std::function<std::pair<Feature*, QPointF>()> build;
    };
    const Case cases[] = {
        {"ZeroDiameter", "Диаметр участка задан неверно.",
            [this] {
                pipe({{0, 0}, {100, 0}});
                Feature* bad = pipe({{100, 0}, {200, 0}, {200, 80}}, {{QStringLiteral("D"), OleVariant(0.0)}});
                consumer({200, 80}, 1);
                return std::pair(bad, QPointF(200, 0));
            }},
        {"ShortPipe", "Длина участка задана неверно.",
            [this] {
                pipe({{0, 0}, {100, 0}});
                Feature* bad = pipe({{100, 0}, {300, 0}}, {{QStringLiteral("L"), OleVariant(1e-7)}});
                consumer({300, 0}, 1);
                return std::pair(bad, QPointF(200, 0));
            }},
        {"Elevations", "Проверьте высотные отметки в узле и прилегающих рёбрах.",
            [this] {
                pipe({{0, 0}, {100, 0}}, {{QStringLiteral("H2"), OleVariant(100.0)}});
                Feature* joint = addPoint(m_pipes, 153, {100, 0});
                pipe({{100, 0}, {200, 0}}, {{QStringLiteral("H1"), OleVariant(120.0)}});
                consumer({200, 0}, 1);
                return std::pair(joint, QPointF(100, 0));
            }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        answerMessageBoxes();
        source({0, 0});
        const auto [culprit, middle] = c.build();
        open();
        std::vector<QPointF> centred;
        m_application->activeMapWindow()->setCenterer([&](const QPointF& at) { centred.push_back(at); });

        EXPECT_TRUE(FAILED(click(m_item.get(), Calculate, 0, 0)));
        QStringList selected;
        for (const ComPtr<Feature>& feature : m_pipes->features()) {
            if (feature->isSelected()) {
                selected.append(QString::number(feature->id()));
            }
        }
        EXPECT_EQ(selected, QStringList {QString::number(culprit->id())});
        EXPECT_EQ(centred, std::vector<QPointF> {middle});
        EXPECT_EQ(m_boxes, QStringList {QString::fromUtf8(c.message)});
    }
}

TEST_F(PNCalcTest, AClickOnAPartWithoutASourceSaysSoInAMessageBox)
{
    answerMessageBoxes();
    source({0, 0});
    pipe({{0, 0}, {100, 0}});
    addPoint(m_pipes, 55, {100, 0}, {{QStringLiteral("_State"), OleVariant(std::int32_t(1))}});
    pipe({{100, 0}, {200, 0}});
    consumer({200, 0}, 1);
    open();
    // The consumer's part, cut off from the source by the closed valve.
    EXPECT_TRUE(FAILED(click(m_item.get(), Calculate, 200, 0)));
    EXPECT_EQ(m_boxes, QStringList {QStringLiteral("Необходимо задать один источник.")});
}

namespace {

// The labels as they come, in their order, with their UTF-8 bytes.
struct TLabelLog final : TCalcLabels
{
    void EdgeLabel(std::int32_t edge, std::int32_t index, const QString& text) override
    {
        lines.append(QStringLiteral("edge %1/%2 ").arg(edge).arg(index) + text);
    }
    void NodeLabel(std::int32_t node, std::int32_t index, const QString& text) override
    {
        lines.append(QStringLiteral("node %1/%2 ").arg(node).arg(index) + text);
    }
    void Labels(std::span<const TCalcLabel> labels, const char* bytes) override
    {
        ++runs;
        std::uint32_t from = 0;
        for (const TCalcLabel& label : labels) {
            utf8.emplace_back(bytes + from, label.end - from);
            from = label.end;
        }
        TCalcLabels::Labels(labels, bytes);
    }
    QStringList lines;
    std::vector<std::string> utf8;
    int runs = 0;
};

// The ways of making the labels' texts a test compares: workers and the parts of a block.
struct TLabelWay
{
    int workers;
    int blockParts;
};
const TLabelWay LabelWays[] = {{0, 0}, {0, 1}, {1, 1}, {1, 5}, {3, 2}, {4, 7}, {-1, 3}, {-1, 0}};

// Restores the default way of making the labels however a test ends.
struct TDefaultLabelWay
{
    ~TDefaultLabelWay() { SetLabelWorkers(-1); }
};

// Every way of making the labels stops with the fault E where the labels
// made one by one stopped: the labels before it written, none after.
template<class E> void expectTheSameStopEveryWay(TPipeNet& network, const QStringList& single)
{
    for (const TLabelWay& way : LabelWays) {
        SCOPED_TRACE(testing::Message() << way.workers << " workers, blocks of " << way.blockParts);
        SetLabelWorkers(way.workers, way.blockParts);
        TLabelLog log;
        EXPECT_THROW(CalculateTree(network, log), E);
        EXPECT_EQ(log.lines, single);
    }
}

} // namespace

// The labels' texts made by workers in blocks of any size are those made one
// by one on the writing thread, handed over in the same order; their UTF-8
// bytes are the texts the host would encode.
TEST_F(PNCalcTest, LabelsMadeByWorkersInBlocksAreThoseMadeOneByOne)
{
    const TDefaultLabelWay restore;
    chain(40);
    // A pump halfway: it has no label but counts as a part.
    addLine(m_pipes, 98, {{4000, 0}, {4000, 100}}, {{QStringLiteral("Pnom"), OleVariant(10.0)}});
    consumer({4000, 100}, 7.2);
    open();
    TPipeNet& network = buildAt(0, 0);

    SetLabelWorkers(0, 100000);
    TLabelLog single;
    CalculateTree(network, single);
    ASSERT_EQ(single.runs, 1);
    // Forty pipes with two labels each, no label of the pump, 42 nodes.
    ASSERT_EQ(single.lines.size(), 2 * 40 + 42);
    for (std::size_t k = 0; k < single.utf8.size(); ++k) {
        const QString text = single.lines[qsizetype(k)].section(u' ', 2);
        EXPECT_EQ(single.utf8[k], FeatureStore::captionUtf8(text)) << k;
    }
    for (const TLabelWay& way : LabelWays) {
        SCOPED_TRACE(testing::Message() << way.workers << " workers, blocks of " << way.blockParts);
        SetLabelWorkers(way.workers, way.blockParts);
        TLabelLog log;
        CalculateTree(network, log);
        EXPECT_EQ(log.lines, single.lines);
        if (way.blockParts > 0) {
            // A block of the pump alone has no label to hand over.
            EXPECT_EQ(log.runs, (41 + 42 + way.blockParts - 1) / way.blockParts - (way.blockParts == 1 ? 1 : 0));
        }
    }
}

// One worker beside the writer by default, none where the process may run
// on one core only: pinned to one (taskset -c 6), the machine's eight cores
// gave a worker that took turns with the writer.
TEST(PNCalcLabelWorkers, NoneByDefaultOnOnePinnedCore)
{
    const TDefaultLabelWay restore;
    SetLabelWorkers(-1);
    EXPECT_LE(LabelWorkers(), 1);
    {
        const TPinnedToOneCore pinned;
        ASSERT_TRUE(pinned.pinned());
        EXPECT_EQ(LabelWorkers(), 0);
        // A choice set holds whatever the cores.
        SetLabelWorkers(2);
        EXPECT_EQ(LabelWorkers(), 2);
    }
}

// A fault met in the middle of the network stops the labels at the same
// label whoever makes the texts: those before it are written, none after.
TEST_F(PNCalcTest, AFaultInTheMiddleStopsTheLabelsAtTheSamePlaceWithWorkers)
{
    const TDefaultLabelWay restore;
    chain(30);
    open();
    TPipeNet& network = buildAt(0, 0);
    network.Ribs()[17]->D2() = 0;

    SetLabelWorkers(0);
    TLabelLog single;
    EXPECT_THROW(CalculateTree(network, single), EMathError);
    // Seventeen pipes whole and the supply line of the eighteenth; no node's heads.
    ASSERT_EQ(single.lines.size(), 2 * 17 + 1);
    expectTheSameStopEveryWay<EMathError>(network, single.lines);
}

namespace {

// The progress service's ticks while a worker making labels' texts is held,
// on a clock that leaps so far between two looks that every report ticks.
struct TLabelWaitTicks
{
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline int ticks = 0;
    static inline std::int64_t now = 0;

    TLabelWaitTicks()
        : m_tickHook(ProgressTickHook)
    {
        ticks = 0;
        SetProgressClock([] { return now += 1000; });
        ProgressTickHook = [] {
            const std::lock_guard lock(mutex);
            ++ticks;
            changed.notify_all();
        };
    }
    ~TLabelWaitTicks()
    {
        ProgressTickHook = m_tickHook;
        SetProgressClock(nullptr);
    }

private:
    TProgressTickHook m_tickHook;
};

} // namespace

// The writer waiting for a worker that makes a block's texts keeps telling
// the progress, so that its window's clock moves and a stop is heard: the
// worker is held in its first block until the progress has ticked a few
// times after it, and the writer is held in block 0 until the worker holds
// its block, so that it surely waits for it.
TEST_F(PNCalcTest, TheProgressTicksWhileTheLabelsWaitForAWorker)
{
    const TDefaultLabelWay restore;
    chain(40);
    open();
    TPipeNet& network = buildAt(0, 0);
    SetLabelWorkers(0, 100000);
    TLabelLog single;
    CalculateTree(network, single);

    constexpr int Ticks = 3;
    constexpr auto Patience = std::chrono::seconds(20);
    const std::thread::id writer = std::this_thread::get_id();
    std::optional<std::size_t> held;
    int ticksWhenHeld = 0;
    bool heldLongEnough = true;
    SetLabelWorkers(1, 4);
    const auto noHook = qScopeGuard([] { SetLabelBlockHook({}); });
    SetLabelBlockHook([&](std::size_t block) {
        std::unique_lock lock(TLabelWaitTicks::mutex);
        if (std::this_thread::get_id() != writer && !held) {
            held = block;
            ticksWhenHeld = TLabelWaitTicks::ticks;
            TLabelWaitTicks::changed.notify_all();
            heldLongEnough = TLabelWaitTicks::changed.wait_for(
                lock, Patience, [&] { return TLabelWaitTicks::ticks >= ticksWhenHeld + Ticks; });
        } else if (std::this_thread::get_id() == writer && block == 0) {
            TLabelWaitTicks::changed.wait_for(lock, Patience, [&] { return held.has_value(); });
        }
    });
    TLabelLog log;
    {
        const TLabelWaitTicks ticks;
        CalculateTree(network, log);
    }
    ASSERT_TRUE(held.has_value()) << "no worker made a block";
    EXPECT_TRUE(heldLongEnough) << "the progress ticked " << TLabelWaitTicks::ticks - ticksWhenHeld
                                << " times while the labels waited";
    EXPECT_EQ(log.lines, single.lines);
}

namespace {

// A chain of ribs pipes from a source, made through the network's own calls
// (a host's map of tens of thousands of pipes would take the test seconds),
// every thousandth rib a pump, every node a consumer; ordered from the source.
void chainOfCalls(TPipeNet& network, int ribs)
{
    TPipeNetNode* source = network.NewNode();
    source->AddSource(0);
    source->SupplyHead() = 80;
    source->ReturnHead() = 30;
    TPipeNetNode* last = source;
    for (int i = 0; i < ribs; ++i) {
        TPipeNetNode* node = network.NewNode();
        node->AddSource(i + 1);
        node->MutableConsumer().HeatingFlow = 0.01 * (i % 7 + 1);
        node->MutableConsumer().HotWaterFlow = 0.001 * (i % 3);
        TPipeNetRib* rib = network.NewRib(last, node, true);
        rib->AddSource(i);
        if (i % 1000 == 999) {
            rib->IsPump() = true;
            rib->MutableState().Pnom = 2;
        } else {
            rib->SetD(0.1 + 0.01 * (i % 5));
            rib->D2() = rib->GetD();
            rib->K() = 0.0005;
            rib->SetLength(50 + i % 11);
            rib->R() = 0.3;
        }
        last = node;
    }
    network.OrderFromSource(source);
}

// What a calculation left: its labels, whether it failed, and the bits of
// every rib's losses and node's heads.
struct TTreeOutcome
{
    QStringList labels;
    bool failed = false;
    std::vector<double> numbers;

    bool operator==(const TTreeOutcome& other) const
    {
        return labels == other.labels && failed == other.failed
            && std::memcmp(numbers.data(), other.numbers.data(), numbers.size() * sizeof(double)) == 0
            && numbers.size() == other.numbers.size();
    }
};

// Calculates network whose losses were all marked first, so that what the
// calculation did not reach shows.
TTreeOutcome calculateMarked(TPipeNet& network)
{
    TPipeNetRibColumns& rc = network.RibColumns();
    for (std::size_t r = 0; r < rc.SupplyHeadLoss.size(); ++r) {
        rc.SupplyHeadLoss[r] = 1234.5;
        rc.ReturnHeadLoss[r] = -1234.5;
    }
    TTreeOutcome outcome;
    TLabelLog log;
    try {
        CalculateTree(network, log);
    } catch (const EMathError&) {
        outcome.failed = true;
    }
    outcome.labels = log.lines;
    for (std::size_t r = 0; r < rc.SupplyHeadLoss.size(); ++r) {
        outcome.numbers.push_back(rc.SupplyHeadLoss[r]);
        outcome.numbers.push_back(rc.ReturnHeadLoss[r]);
    }
    const TPipeNetNodeColumns& nc = network.NodeColumns();
    for (std::size_t v = 0; v < nc.SupplyHead.size(); ++v) {
        outcome.numbers.push_back(nc.SupplyHead[v]);
        outcome.numbers.push_back(nc.AvailableHead[v]);
    }
    return outcome;
}

} // namespace

// The losses of a big network are shared with a second thread where there is
// a second core: whatever rib faults, in either half or at the border, the
// labels, the losses and the heads are the ones a single core leaves, and a
// rib past the fault keeps what it had.
TEST(PNCalcSharedLosses, AreTheOnesOneCoreFindsWhereverTheFaultLies)
{
    const TDefaultLabelWay restore;
    SetLabelWorkers(0);
    const int ribs = 40000;
    for (const int fault : {-1, 0, 5, 19998, 20000, 20001, 39990, 39998}) {
        SCOPED_TRACE(fault);
        const ComPtr<TPipeNet> network = makeComObject<TPipeNet>();
        chainOfCalls(*network, ribs);
        if (fault >= 0) {
            network->Ribs()[std::size_t(fault)]->D2() = 0;
        }
        TTreeOutcome alone;
        {
            const TPinnedToOneCore pinned;
            ASSERT_TRUE(pinned.pinned());
            alone = calculateMarked(*network);
        }
        EXPECT_EQ(alone.failed, fault >= 0);
        if (fault >= 0) {
            // The ribs before the fault, the fault's supply line; no node's heads.
            const int pumps = (fault + 1) / 1000;
            EXPECT_EQ(alone.labels.size(), 2 * (fault - pumps) + 1);
        }
        const TTreeOutcome shared = calculateMarked(*network);
        EXPECT_TRUE(shared == alone);
        EXPECT_EQ(shared.labels, alone.labels);
    }
}

// A label whose number cannot be written (a flow within the doubles that is
// not once in tonnes an hour) stops the labels there with the formatter's
// fault, raised from the worker that met it once the labels before it are
// written.
TEST_F(PNCalcTest, ANumberALabelCannotShowStopsTheLabelsThere)
{
    const TDefaultLabelWay restore;
    source({0, 0});
    for (int i = 0; i < 10; ++i) {
        pipe({{100.0 * i, 0}, {100.0 * (i + 1), 0}});
        addPoint(m_pipes, 153, {100.0 * (i + 1), 0});
    }
    consumer({1100, 0}, 36);
    pipe({{1000, 0}, {1100, 0}});
    // Two consumers of 10^308 t/h behind pipes wide enough to carry it.
    const Attributes wide {{QStringLiteral("D"), OleVariant(1e150)}};
    pipe({{0, 0}, {0, 100}}, wide);
    addPoint(m_pipes, 153, {0, 100});
    pipe({{0, 100}, {-100, 100}}, wide);
    pipe({{0, 100}, {100, 100}}, wide);
    consumer({-100, 100}, 1e308);
    consumer({100, 100}, 1e308);
    open();
    TPipeNet& network = buildAt(0, 0);

    SetLabelWorkers(0);
    TLabelLog single;
    EXPECT_THROW(CalculateTree(network, single), EOverflow);
    const qsizetype total = 2 * 14 + 15;
    EXPECT_LT(single.lines.size(), total);
    expectTheSameStopEveryWay<EOverflow>(network, single.lines);
}

// The labels' numbers with the user's separator, whatever it is: a lone
// surrogate becomes in UTF-8 what the host makes of it in a text.
TEST_F(PNCalcTest, LabelBytesAreTheHostsUtf8OfTheTextsWithAnySeparator)
{
    const TDefaultLabelWay restore;
    chain(3);
    open();
    TPipeNet& network = buildAt(0, 0);
    for (const char16_t separator :
        {char16_t(','), char16_t('.'), char16_t(0x066B), char16_t(0xD800), char16_t(0xDC00), char16_t(0xFFFD)}) {
        SCOPED_TRACE(int(separator));
        setDecimalSeparator(QChar(separator));
        TLabelLog log;
        CalculateTree(network, log);
        ASSERT_EQ(log.utf8.size(), std::size_t(log.lines.size()));
        ASSERT_EQ(log.lines.size(), 2 * 3 + 4);
        for (std::size_t k = 0; k < log.utf8.size(); ++k) {
            const QString text = log.lines[qsizetype(k)].section(u' ', 2);
            EXPECT_EQ(log.utf8[k], FeatureStore::captionUtf8(text)) << k;
        }
        // The host's bytes of the text made in UTF-16.
        const TPipeNetRib& rib = *network.Ribs().front();
        EXPECT_EQ(log.utf8.front(),
            FeatureStore::captionUtf8(SupplyLabelText(rib.SupplyFlow() * 3.6, RibLineResults(rib).supply.headLoss)));
    }
}

// Near the bound of map coordinates: a view of a million units a pixel
// places captions 8e6 from their features.
constexpr double Bound = MaxMapCoordinate;
constexpr double FarScale = 1e6;

class PNCalcPlaceTest;

struct PlaceCase
{
    const char* name;
    const char* message;
    // Makes the network with one feature at fault at the bound; answers it
    // and where the view centres on it.
    std::function<std::pair<Feature*, QPointF>(PNCalcPlaceTest&)> build;
};

void PrintTo(const PlaceCase& row, std::ostream* out)
{
    *out << row.name;
}

class PNCalcPlaceTest : public PNCalcTest, public testing::WithParamInterface<PlaceCase>
{
public:
    // The test's own members for the table's rows.
    Feature* sourceAt(QPointF place) { return source(place); }
    Feature* consumerAt(QPointF place) { return consumer(place, 36); }
    Feature* pipeAlong(const QList<QPointF>& points)
    {
        return pipe(points, {{QStringLiteral("Name"), OleVariant(QStringLiteral("Уч. 1"))}});
    }
};

// A map whose captions would lie beyond the bound could be saved but never
// read again: the calculation is refused before it starts, naming the
// feature, which is selected alone and centred, and nothing is labelled.
TEST_P(PNCalcPlaceTest, AFeatureOrCaptionBeyondTheMapsBoundIsRefusedByName)
{
    m_map->view()->setScale(FarScale);
    const auto [culprit, middle] = GetParam().build(*this);
    open();
    std::vector<QPointF> centred;
    m_application->activeMapWindow()->setCenterer([&](const QPointF& at) { centred.push_back(at); });

    const Feature* start = m_pipes->features().first().get();
    const QPointF at = start->points().first();
    EXPECT_TRUE(FAILED(click(m_item.get(), Calculate, at.x(), at.y())));
    EXPECT_EQ(m_boxes, QStringList {QString::fromUtf8(GetParam().message)});
    QList<std::int32_t> selected;
    for (const ComPtr<Feature>& feature : m_pipes->features()) {
        if (feature->isSelected()) {
            selected.append(feature->id());
        }
        EXPECT_FALSE(feature->isLabel()) << feature->id();
    }
    EXPECT_EQ(selected, QList<std::int32_t> {culprit->id()});
    EXPECT_EQ(centred, std::vector<QPointF> {middle});
}

INSTANTIATE_TEST_SUITE_P(PNCalc, PNCalcPlaceTest,
    testing::Values(
        // A consumer 5e6 inside the bound: its caption 8e6 right of it is not.
        PlaceCase {"ANodesCaption", "Узел «Дом»: подпись легла бы за пределами допустимых координат карты (±1e15)",
            [](PNCalcPlaceTest& t) {
                t.sourceAt({0, 0});
                t.pipeAlong({{0, 0}, {Bound - 5e6, 0}});
                Feature* far = t.consumerAt({Bound - 5e6, 0});
                return std::pair(far, QPointF(Bound - 5e6, 0));
            }},
        // A pipe eastwards 5e6 above the lower bound: its first caption lies
        // above it, its second below, beyond; its ends' captions above.
        PlaceCase {"APipesSecondCaption",
            "Участок «Уч. 1»: подпись легла бы за пределами допустимых координат карты (±1e15)",
            [](PNCalcPlaceTest& t) {
                const double y = -(Bound - 5e6);
                t.sourceAt({0, y});
                Feature* low = t.pipeAlong({{0, y}, {1e9, y}});
                t.consumerAt({1e9, y});
                return std::pair(low, QPointF(5e8, y));
            }},
        // A map made in memory may hold a feature beyond the bound itself.
        PlaceCase {"APosition", "Узел «Дом»: координата 2000000000000000 вне допустимого диапазона (±1e15)",
            [](PNCalcPlaceTest& t) {
                t.sourceAt({0, 0});
                t.pipeAlong({{0, 0}, {2 * Bound, 0}});
                Feature* far = t.consumerAt({2 * Bound, 0});
                return std::pair(far, QPointF(2 * Bound, 0));
            }}),
    [](const auto& row) { return std::string(row.param.name); });

// The network's features near the bound with their captions inside it: the
// calculation goes on, and the map it labelled reads back.
TEST_F(PNCalcTest, ANetworkWhoseCaptionsFitNearTheBoundIsCalculatedAndItsMapReadsBack)
{
    m_map->view()->setScale(FarScale);
    // The captions 8e6 right of and above the nodes, beside the pipe's middle at 0.
    const double x = Bound - 1e7;
    source({-x, 0});
    Feature* line = pipe({{-x, 0}, {x, 0}});
    Feature* house = consumer({x, 0}, 36);
    open();

    EXPECT_TRUE(SUCCEEDED(click(m_item.get(), Calculate, -x, 0)));
    EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.join(u'\n').toStdString();
    const QString house0 = label(house, 0);
    EXPECT_TRUE(house0.startsWith(QStringLiteral("dH="))) << house0.toStdString();
    EXPECT_EQ(m_map->label(house->id(), 0)->points().first(), QPointF(x + 8e6, 8e6));
    EXPECT_TRUE(label(line, 1).startsWith(QStringLiteral("Gо="))) << label(line, 1).toStdString();
    const MapDocument read = parseMapDocument(mapDocumentText(m_item->caption(), *m_map, nullptr), QStringLiteral("t"));
    EXPECT_EQ(read.map->label(house->id(), 0)->text(), house0);
}
