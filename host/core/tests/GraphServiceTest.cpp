#include "host/core/GraphService.h"

#include "host/api/HostCalls.h"
#include "host/core/Map.h"
#include "host/core/MapDocument.h"

#include "tests/main/PinnedToOneCore.h"
#include "tests/main/QtPrinters.h"

#include <QLineF>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <thread>

namespace {

// A map of one heat-network layer (1) and one other layer (2) with the given
// features, written as in a map file.
ComPtr<Map> mapOf(const QByteArray& features)
{
    const QByteArray text = R"({"type": "FeatureCollection", "layers": [
        {"id": 1, "name": "Сеть", "theme": "Тепловые сети", "kind": 5},
        {"id": 2, "name": "Ещё сеть", "theme": "Тепловые сети", "kind": 5}],
        "features": [)"
        + features + "]}";
    return parseMapDocument(text, QStringLiteral("test")).map;
}

QByteArray point(int id, int kind, double x, double y, const QByteArray& more = {}, int layer = 1)
{
    return QStringLiteral(R"({"type": "Feature", "id": %1, "properties": {"layer": %5, "kind": %2%6},
        "geometry": {"type": "Point", "coordinates": [%3, %4]}})")
        .arg(id)
        .arg(kind)
        .arg(x)
        .arg(y)
        .arg(layer)
        .arg(more.isEmpty() ? QString() : QStringLiteral(", ") + QString::fromUtf8(more))
        .toUtf8();
}

QByteArray line(int id, int kind, const QList<QPointF>& points, int layer = 1)
{
    QStringList positions;
    for (const QPointF& p : points) {
        positions.append(QStringLiteral("[%1, %2]").arg(p.x()).arg(p.y()));
    }
    return QStringLiteral(R"({"type": "Feature", "id": %1, "properties": {"layer": %3, "kind": %2},
        "geometry": {"type": "LineString", "coordinates": [%4]}})")
        .arg(id)
        .arg(kind)
        .arg(layer)
        .arg(positions.join(QStringLiteral(", ")))
        .toUtf8();
}

QByteArray join(const QList<QByteArray>& features)
{
    QByteArray result;
    for (const QByteArray& feature : features) {
        if (!result.isEmpty()) {
            result += ',';
        }
        result += feature;
    }
    return result;
}

// The entries the network build asks for on a layer: pipes and pumps as
// edges, nodes, consumers and sources as nodes, valves as cutting (role 2) or
// passed (role 3), and captions.
ComPtr<GraphService> serviceFor(Map* map, bool honourValves, QList<std::int32_t> layers = {1})
{
    ComPtr<IGraphService> service = hostCall(map->view(), &IMapContainer::get_GraphService);
    auto entry = [&](IMapLayer* layer, std::int32_t role, QList<OleVariant> kinds) {
        const ComPtr<IGraphEntry> made = hostCall(service, &IGraphService::AddEntry, layer, role);
        hostCall(made, &IGraphEntry::AddAttribute, QStringLiteral("Name"), OleVariant(QString()));
        hostCall(made, &IGraphEntry::put_Kinds, OleVariant(kinds));
    };
    for (const std::int32_t id : layers) {
        // A graphic layer answers IMapLayer through IGraphicLayer.
        IMapLayer* layer = static_cast<IGraphicLayer*>(map->layer(id));
        entry(layer, 1, {OleVariant(36)});
        entry(layer, 1, {OleVariant(98)});
        entry(layer, 0, {OleVariant(153)});
        entry(layer, 0, {OleVariant(127), OleVariant(151)});
        entry(layer, 0, {OleVariant(152)});
        entry(layer, honourValves ? 2 : 3, {OleVariant(57), OleVariant(58)});
        const ComPtr<IGraphEntry> labels = hostCall(service, &IGraphService::AddLabelEntry, layer);
        hostCall(labels, &IGraphEntry::put_Kinds, OleVariant(QList<OleVariant> {20, 21, 22}));
    }
    hostCall(service, &IGraphService::put_UseEntries, true);
    return ComPtr<GraphService>(static_cast<GraphService*>(service.get()));
}

// The ids of the non-caption features of each node, and of each edge's line.
QList<QList<std::int32_t>> nodeFeatures(const Graph& graph)
{
    QList<QList<std::int32_t>> result;
    for (const ComPtr<GraphNode>& node : graph.nodes()) {
        QList<std::int32_t> ids;
        for (const Feature* feature : node->features()) {
            if (!feature->isLabel()) {
                ids.append(feature->id());
            }
        }
        result.append(ids);
    }
    return result;
}

QList<std::int32_t> edgeLines(const Graph& graph)
{
    QList<std::int32_t> result;
    for (const ComPtr<GraphEdge>& edge : graph.edges()) {
        result.append(edge->line()->id());
    }
    return result;
}

// A source at (0, 0), a pipe to a joint at (100, 0) without a feature, a pipe
// drawn backwards from a consumer at (200, 0) to the joint, and a valve at
// (100, 0) with the given "_State".
QByteArray chainWithValve(int state)
{
    return join(
        {point(1, 152, 0, 0), line(2, 36, {{0, 0}, {50, 5}, {100, 0}}), line(3, 36, {{200, 0}, {100.004, 0.003}}),
            point(4, 127, 200, 0), point(5, 57, 100, 0, "\"_State\": " + QByteArray::number(state))});
}

} // namespace

TEST(GraphServiceTest, LineEndsWithinTheSnapToleranceMeetInOneNodeWithoutAFeature)
{
    const ComPtr<Map> map = mapOf(join({point(1, 152, 0, 0), line(2, 36, {{0, 0}, {100, 0}}),
        line(3, 36, {{200, 0}, {100.004, 0.003}}), point(4, 127, 200, 0), line(5, 36, {{200.5, 0}, {300, 0}})}));
    const ComPtr<GraphService> service = serviceFor(map.get(), true);
    const ComPtr<Graph> graph = service->search(QPointF(0, 0), 1, GraphService::Search::NodeThenEdge);
    ASSERT_TRUE(graph);
    // Pipe 5 starts half a unit from the consumer: it is not joined.
    EXPECT_EQ(nodeFeatures(*graph), (QList<QList<std::int32_t>> {{1}, {}, {4}}));
    EXPECT_EQ(edgeLines(*graph), (QList<std::int32_t> {2, 3}));
    // An edge's first end is its line's first vertex, however it was reached.
    GraphEdge* backwards = graph->edges().at(1).get();
    EXPECT_EQ(backwards->firstNode(), graph->nodes().at(2).get());
    EXPECT_EQ(backwards->secondNode(), graph->nodes().at(1).get());
    EXPECT_EQ(graph->nodes().at(1)->position(), QPointF(100, 0));
}

TEST(GraphServiceTest, ClosedValvesOfRoleTwoCutAndOthersPass)
{
    const struct
    {
        int state;
        bool honour;
        int edges;
    } cases[] = {
        {1, true, 1},
        {0, true, 2},
        {1, false, 2},
        {0, false, 2},
    };
    for (const auto& c : cases) {
        const ComPtr<Map> map = mapOf(chainWithValve(c.state));
        const ComPtr<Graph> graph
            = serviceFor(map.get(), c.honour)->search(QPointF(0, 0), 1, GraphService::Search::NodeThenEdge);
        ASSERT_TRUE(graph);
        EXPECT_EQ(graph->edges().size(), c.edges) << "state " << c.state << " honour " << c.honour;
        // The valve's node is in the graph either way: a cut ends at it.
        EXPECT_EQ(nodeFeatures(*graph).at(1), QList<std::int32_t> {5});
    }
}

TEST(GraphServiceTest, TheSearchTakesTheNearestNodeElseTheNearestEdge)
{
    const ComPtr<Map> map = mapOf(join({point(1, 152, 0, 0), line(2, 36, {{0, 0}, {100, 0}}), point(3, 127, 100, 0),
        line(4, 36, {{500, 0}, {600, 0}})}));
    const ComPtr<GraphService> service = serviceFor(map.get(), true);
    const auto search = [&](double x, double y, GraphService::Search how = GraphService::Search::NodeThenEdge) {
        return service->search(QPointF(x, y), 10, how);
    };

    ComPtr<Graph> graph = search(96, 3);
    ASSERT_TRUE(graph);
    ASSERT_TRUE(graph->startNode());
    EXPECT_EQ(graph->startNode()->features().first()->id(), 3);

    graph = search(50, 4);
    ASSERT_TRUE(graph);
    EXPECT_FALSE(graph->startNode());
    ASSERT_TRUE(graph->startEdge());
    EXPECT_EQ(graph->startEdge()->line()->id(), 2);
    EXPECT_EQ(graph->nodes().size(), 2);

    // A node within the tolerance wins over a nearer edge; the nearest search takes the nearer.
    graph = search(8, 1);
    ASSERT_TRUE(graph && graph->startNode());
    graph = search(8, 1, GraphService::Search::Nearest);
    ASSERT_TRUE(graph && graph->startEdge());

    // The other component, and nothing at all.
    graph = search(550, 0);
    ASSERT_TRUE(graph);
    EXPECT_EQ(edgeLines(*graph), QList<std::int32_t> {4});
    EXPECT_FALSE(search(300, 0));

    // Through the interface, the item under the point comes first.
    ComPtr<IGraph> found = hostCall(service, &IGraphService::GraphAtPoint, 50.0, 4.0, 10.0);
    ASSERT_TRUE(found);
    ComPtr<IGraphItem> first = hostCall(found, &IGraph::get_Item, 0);
    EXPECT_TRUE(first.query<IGraphEdge>());
}

TEST(GraphServiceTest, KindsAndLayersWithoutAnEntryTakeNoPart)
{
    // A building (kind 1) on the line's end and a pipe on another layer that
    // has no entry: neither joins. With entries on both layers the pipes do.
    const QByteArray features = join({point(1, 152, 0, 0), line(2, 36, {{0, 0}, {100, 0}}), point(3, 1, 100, 0),
        line(4, 36, {{100, 0}, {200, 0}}, 2)});
    const ComPtr<Map> map = mapOf(features);
    ComPtr<Graph> graph = serviceFor(map.get(), true)->search(QPointF(0, 0), 1, GraphService::Search::NodeThenEdge);
    ASSERT_TRUE(graph);
    EXPECT_EQ(nodeFeatures(*graph), (QList<QList<std::int32_t>> {{1}, {}}));
    EXPECT_EQ(edgeLines(*graph), QList<std::int32_t> {2});

    graph = serviceFor(map.get(), true, {1, 2})->search(QPointF(0, 0), 1, GraphService::Search::NodeThenEdge);
    ASSERT_TRUE(graph);
    EXPECT_EQ(edgeLines(*graph), (QList<std::int32_t> {2, 4}));
}

TEST(GraphServiceTest, LargeKindsTakePartByTheirEntriesAsSmallOnesDo)
{
    // Kinds on either side of the search's table of small kinds: a pipe of
    // 1023 and one of 70000 with an entry join; a node of 1024 joins as a
    // node; a pipe of 1025 without an entry does not.
    const ComPtr<Map> map = mapOf(join({point(1, 152, 0, 0), line(2, 1023, {{0, 0}, {100, 0}}), point(3, 1024, 100, 0),
        line(4, 70000, {{100, 0}, {200, 0}}), line(5, 1025, {{200, 0}, {300, 0}})}));
    const ComPtr<IGraphService> service = hostCall(map->view(), &IMapContainer::get_GraphService);
    IMapLayer* layer = static_cast<IGraphicLayer*>(map->layer(1));
    const ComPtr<IGraphEntry> pipes = hostCall(service, &IGraphService::AddEntry, layer, 1);
    hostCall(pipes, &IGraphEntry::put_Kinds, OleVariant(QList<OleVariant> {1023, 70000}));
    const ComPtr<IGraphEntry> nodes = hostCall(service, &IGraphService::AddEntry, layer, 0);
    hostCall(nodes, &IGraphEntry::put_Kinds, OleVariant(QList<OleVariant> {152, 1024}));
    hostCall(service, &IGraphService::put_UseEntries, true);
    const ComPtr<Graph> graph
        = static_cast<GraphService*>(service.get())->search(QPointF(0, 0), 1, GraphService::Search::NodeThenEdge);
    ASSERT_TRUE(graph);
    EXPECT_EQ(edgeLines(*graph), (QList<std::int32_t> {2, 4}));
    EXPECT_EQ(nodeFeatures(*graph), (QList<QList<std::int32_t>> {{1}, {3}, {}}));
}

TEST(GraphServiceTest, LabelsAreTheOwnersCaptionsAndAreMadeWhenMissing)
{
    const ComPtr<Map> map = mapOf(join({point(1, 152, 0, 0), line(2, 36, {{0, 0}, {100, 0}}), point(3, 127, 100, 0),
        R"({"type": "Feature", "id": 9, "properties": {"layer": 1, "kind": 21, "owner": 2, "index": 0, "text": "old"},
            "geometry": {"type": "Point", "coordinates": [50, 8]}})"}));
    const ComPtr<Graph> graph
        = serviceFor(map.get(), true)->search(QPointF(0, 0), 1, GraphService::Search::NodeThenEdge);
    ASSERT_TRUE(graph);
    GraphEdge* edge = graph->edges().first().get();
    // The existing caption is part of the edge.
    ASSERT_EQ(edge->features().size(), 2);
    EXPECT_EQ(edge->features().at(1)->id(), 9);

    ASSERT_EQ(edge->SetLabel(QStringLiteral("Gп=36 т/ч"), 0), S_OK);
    ASSERT_EQ(edge->SetLabel(QStringLiteral("Gо=36 т/ч"), 1), S_OK);
    EXPECT_EQ(map->feature(9)->text(), QStringLiteral("Gп=36 т/ч"));
    Feature* made = map->label(2, 1);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->text(), QStringLiteral("Gо=36 т/ч"));
    EXPECT_EQ(made->kind(), 22);
    EXPECT_EQ(made->layer(), map->layer(1));
    EXPECT_LT(made->distanceTo(QPointF(50, 0)), 50);

    GraphNode* consumer = graph->nodes().at(1).get();
    ASSERT_EQ(consumer->SetLabel(QStringLiteral("dH=30 м"), 0), S_OK);
    ASSERT_TRUE(map->label(3, 0));
    EXPECT_EQ(map->label(3, 0)->kind(), 20);
    EXPECT_EQ(map->label(3, 0)->text(), QStringLiteral("dH=30 м"));
}

TEST(GraphServiceTest, AJointWithoutAFeatureHasNoCaptions)
{
    const ComPtr<Map> map
        = mapOf(join({point(1, 152, 0, 0), line(2, 36, {{0, 0}, {100, 0}}), line(3, 36, {{100, 0}, {200, 0}})}));
    const ComPtr<Graph> graph
        = serviceFor(map.get(), true)->search(QPointF(0, 0), 1, GraphService::Search::NodeThenEdge);
    ASSERT_TRUE(graph);
    const int before = map->featureCount();
    EXPECT_EQ(graph->nodes().at(1)->SetLabel(QStringLiteral("dH=1 м"), 0), S_OK);
    EXPECT_EQ(map->featureCount(), before);
}

TEST(GraphServiceTest, ALongChainIsFoundWhole)
{
    // Twenty thousand pipes in a row: the whole chain from its first end.
    QList<QByteArray> features {point(1, 152, 0, 0)};
    const int pipes = 20000;
    for (int i = 0; i < pipes; ++i) {
        features.append(line(10 + i, 36, {{i * 10.0, 0}, {(i + 1) * 10.0, 0}}));
    }
    const ComPtr<Map> map = mapOf(join(features));
    const ComPtr<Graph> graph
        = serviceFor(map.get(), true)->search(QPointF(0, 0), 1, GraphService::Search::NodeThenEdge);
    ASSERT_TRUE(graph);
    EXPECT_EQ(graph->edges().size(), pipes);
    EXPECT_EQ(graph->nodes().size(), pipes + 1);
    EXPECT_EQ(graph->nodes().last()->position(), QPointF(pipes * 10.0, 0));

    // The ends handed over at once are the edges' own, into arrays of their
    // count only.
    std::vector<std::int32_t> first(pipes + 1, -7);
    std::vector<std::int32_t> second(pipes + 1, -7);
    for (const std::int32_t count : {pipes - 1, pipes + 1, -1}) {
        SCOPED_TRACE(count);
        EXPECT_EQ(graph->EdgeEnds(count, first.data(), second.data()), E_INVALIDARG);
    }
    EXPECT_EQ(std::count(first.begin(), first.end(), -7), pipes + 1);
    ASSERT_EQ(graph->EdgeEnds(pipes, first.data(), second.data()), S_OK);
    EXPECT_EQ(first[pipes], -7);
    for (const int e : {0, pipes / 2, pipes - 1}) {
        EXPECT_EQ(first[std::size_t(e)], graph->edges()[e]->firstNode()->item()) << e;
        EXPECT_EQ(second[std::size_t(e)], graph->edges()[e]->secondNode()->item()) << e;
    }
}

TEST(GraphServiceTest, AHubOfManyPipesIsOneNode)
{
    // Five thousand pipes from one point, some of them ending a hair away from it.
    QList<QByteArray> features {point(1, 152, 0, 0)};
    const int pipes = 5000;
    for (int i = 0; i < pipes; ++i) {
        const double angle = 2 * M_PI * i / pipes;
        const double hair = i % 7 == 0 ? 0.004 : 0;
        features.append(line(10 + i, 36, {{hair, 0}, {100 * std::cos(angle), 100 * std::sin(angle)}}));
    }
    const ComPtr<Map> map = mapOf(join(features));
    const ComPtr<Graph> graph
        = serviceFor(map.get(), true)->search(QPointF(0, 0), 1, GraphService::Search::NodeThenEdge);
    ASSERT_TRUE(graph);
    EXPECT_EQ(graph->edges().size(), pipes);
    EXPECT_EQ(graph->nodes().size(), pipes + 1);
    for (const ComPtr<GraphEdge>& edge : graph->edges()) {
        ASSERT_EQ(edge->firstNode(), graph->nodes().first().get());
    }
}

namespace {

// A consumer (kind 127) with the given properties, alone on its graph, under an
// entry that asks for "Name" (text default), "Q" (number default) and "W" (a
// text default for what a caller reads as a number).
struct OneConsumer
{
    explicit OneConsumer(const QByteArray& properties)
        : map(mapOf(point(1, 127, 0, 0, properties)))
    {
        const ComPtr<IGraphService> service = hostCall(map->view(), &IMapContainer::get_GraphService);
        const ComPtr<IGraphEntry> entry
            = hostCall(service, &IGraphService::AddEntry, static_cast<IGraphicLayer*>(map->layer(1)), 0);
        hostCall(entry, &IGraphEntry::AddAttribute, QStringLiteral("Name"), OleVariant(QString()));
        hostCall(entry, &IGraphEntry::AddAttribute, QStringLiteral("Q"), OleVariant(0.0));
        hostCall(entry, &IGraphEntry::AddAttribute, QStringLiteral("W"), OleVariant(QStringLiteral("нет")));
        hostCall(entry, &IGraphEntry::put_Kinds, OleVariant(QList<OleVariant> {127}));
        hostCall(service, &IGraphService::put_UseEntries, true);
        graph = static_cast<GraphService*>(service.get())->search(QPointF(0, 0), 1, GraphService::Search::NodeThenEdge);
    }
    ComPtr<Map> map;
    ComPtr<Graph> graph;
};

} // namespace

TEST(GraphServiceTest, PartNumberAndPartTextGiveWhatPartValueGivesWithoutAVariant)
{
    struct Case
    {
        const char* properties;
        const char* name;
        // S_OK: the number or text below; S_FALSE: the caller asks PartValue.
        HRESULT numberStatus;
        double number;
        HRESULT textStatus;
        const char* text;
    };
    const Case cases[] = {
        {R"("Q": 12.5)", "Q", S_OK, 12.5, S_FALSE, ""},
        {R"("Q": -7)", "Q", S_OK, -7, S_FALSE, ""},
        {R"("Q": 1e300)", "Q", S_OK, 1e300, S_FALSE, ""},
        {R"("Q": null)", "Q", S_OK, 0, S_FALSE, ""},
        {R"("Name": "x")", "Q", S_OK, 0, S_FALSE, ""},
        {R"("Q": "3.5")", "Q", S_FALSE, 0, S_OK, "3.5"},
        {R"("Q": true)", "Q", S_FALSE, 0, S_FALSE, ""},
        {R"("Name": "Котельная")", "Name", S_FALSE, 0, S_OK, "Котельная"},
        {R"("Q": 1)", "Name", S_FALSE, 0, S_OK, ""},
        {R"("Name": null)", "Name", S_FALSE, 0, S_OK, ""},
        {R"("Name": 5)", "Name", S_OK, 5, S_FALSE, ""},
        {R"("Q": 1)", "W", S_FALSE, 0, S_OK, "нет"},
        {R"("W": 2.25)", "W", S_OK, 2.25, S_FALSE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.properties) + " / " + c.name);
        const OneConsumer one(c.properties);
        ASSERT_TRUE(one.graph);
        const QString name = QString::fromUtf8(c.name);
        OleVariant value;
        ASSERT_EQ(one.graph->PartValue(0, 0, name, &value), S_OK);

        double number = -1;
        EXPECT_EQ(one.graph->PartNumber(0, 0, name, &number), c.numberStatus);
        if (c.numberStatus == S_OK) {
            EXPECT_EQ(number, c.number);
            OleVariant converted;
            ASSERT_EQ(value.changeType(varDouble, converted), S_OK);
            EXPECT_EQ(converted.toDouble(), number);
        } else {
            EXPECT_EQ(number, -1);
        }
        // The same asked with others at once.
        const QString names[3] = {QStringLiteral("Q"), name, QStringLiteral("W")};
        double numbers[3] = {-1, -1, -1};
        std::uint32_t given = 99;
        const HRESULT manyStatus = one.graph->PartNumbers(0, 0, names, 3, numbers, &given);
        for (std::int32_t k = 0; k < 3; ++k) {
            double single = -1;
            const HRESULT singleStatus = one.graph->PartNumber(0, 0, names[k], &single);
            EXPECT_EQ((given >> k & 1) != 0, singleStatus == S_OK) << k;
            EXPECT_EQ(numbers[k], single) << k;
        }
        EXPECT_EQ(given >> 3, 0u);
        EXPECT_EQ(manyStatus, given == 7 ? S_OK : S_FALSE);
        QString text = QStringLiteral("untouched");
        EXPECT_EQ(one.graph->PartText(0, 0, name, &text), c.textStatus);
        if (c.textStatus == S_OK) {
            EXPECT_EQ(text, QString::fromUtf8(c.text));
            EXPECT_EQ(value.isNull() ? QString() : value.toString(), text);
        } else {
            EXPECT_EQ(text, QStringLiteral("untouched"));
        }
    }

    const OneConsumer one(R"("Q": 1)");
    double number = 0;
    QString text;
    EXPECT_EQ(one.graph->PartNumber(0, 0, QStringLiteral("DH"), &number), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(one.graph->PartText(0, 0, QStringLiteral("DH"), &text), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(one.graph->PartNumber(0, 1, QStringLiteral("Q"), &number), DISP_E_BADINDEX);
    EXPECT_EQ(one.graph->PartText(1, 0, QStringLiteral("Name"), &text), DISP_E_BADINDEX);
    EXPECT_EQ(one.graph->PartNumber(0, 0, QStringLiteral("Q"), nullptr), E_POINTER);
}

TEST(GraphServiceTest, PartTextUtf8GivesTheBytesOfPartTextsTextOrSendsTheCallerThere)
{
    struct Case
    {
        const char* properties;
        const char* name;
        // S_OK: the map's bytes, which are PartText's text in UTF-8;
        // S_FALSE: the caller asks PartText (or PartValue); E_UNEXPECTED: either.
        HRESULT status;
    };
    const Case cases[] = {
        {R"("Name": "Котельная")", "Name", S_OK},
        {R"("Name": "Узел №12 — ввод 😀")", "Name", S_OK},
        {R"("Name": "abcdefghijklmnopqrstuvwxyz0123456789")", "Name", S_OK},
        {R"("Name": "1234567Ж")", "Name", S_OK},
        {R"("Name": "12345678Ж")", "Name", S_OK},
        {R"("Name": "123456789Жabcdefgh")", "Name", S_OK},
        {R"("Name": "")", "Name", S_OK},
        {R"("Name": null)", "Name", S_OK},
        {R"("Q": 1)", "Name", S_OK},
        {R"("Q": "3.5")", "Q", S_OK},
        {R"("W": "да")", "W", S_OK},
        // QString::fromUtf8 drops a byte order mark that begins a text.
        {R"("Name": "\uFEFFузел")", "Name", S_FALSE},
        {R"("Name": "a\uFEFF")", "Name", S_OK},
        // Set below to a text with a lone surrogate, which is no UTF-8,
        // however the map keeps it.
        {R"("Name": "lone")", "Name", E_UNEXPECTED},
        {R"("Name": 5)", "Name", S_FALSE},
        {R"("Name": true)", "Name", S_FALSE},
        {R"("Q": 1)", "W", S_FALSE},
        {R"("Q": 1)", "Q", S_FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.properties) + " / " + c.name);
        const OneConsumer one(c.properties);
        ASSERT_TRUE(one.graph);
        const QString name = QString::fromUtf8(c.name);
        if (c.status == E_UNEXPECTED) {
            one.map->store().setAttribute(one.graph->part(0, 0).row, name,
                OleVariant(QStringLiteral("x") + QChar(0xD800) + QStringLiteral("узел")));
        }
        const char* bytes = "untouched";
        std::int32_t size = -1;
        const HRESULT status = one.graph->PartTextUtf8(0, 0, name, &bytes, &size);
        if (c.status != E_UNEXPECTED) {
            EXPECT_EQ(status, c.status);
        }
        QString text;
        const HRESULT textStatus = one.graph->PartText(0, 0, name, &text);
        if (status == S_OK) {
            ASSERT_EQ(textStatus, S_OK);
            ASSERT_TRUE(bytes);
            ASSERT_GE(size, 0);
            EXPECT_EQ(QByteArray(bytes, size), text.toUtf8());
        } else {
            ASSERT_EQ(status, S_FALSE);
            EXPECT_EQ(std::string_view(bytes), "untouched");
            EXPECT_EQ(size, -1);
        }
    }

    const OneConsumer one(R"("Name": "x")");
    const char* bytes = nullptr;
    std::int32_t size = 0;
    EXPECT_EQ(one.graph->PartTextUtf8(0, 0, QStringLiteral("DH"), &bytes, &size), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(one.graph->PartTextUtf8(0, 1, QStringLiteral("Name"), &bytes, &size), DISP_E_BADINDEX);
    EXPECT_EQ(one.graph->PartTextUtf8(1, 0, QStringLiteral("Name"), &bytes, &size), DISP_E_BADINDEX);
    EXPECT_EQ(one.graph->PartTextUtf8(-1, 0, QStringLiteral("Name"), &bytes, &size), DISP_E_BADINDEX);
    EXPECT_EQ(one.graph->PartTextUtf8(0, 0, QStringLiteral("Name"), nullptr, &size), E_POINTER);
    EXPECT_EQ(one.graph->PartTextUtf8(0, 0, QStringLiteral("Name"), &bytes, nullptr), E_POINTER);
}

// A borrower of a map's texts that keeps one place there and copies its
// bytes when told.
struct OnePlaceBorrower final : IGraphTextBorrower
{
    void TextsEnding() override
    {
        ++told;
        copied.assign(loan->TextBase() + offset, size);
        loan = nullptr;
    }
    ComPtr<IGraphTextLoan> loan;
    std::uint64_t offset = 0;
    std::size_t size = 0;
    std::string copied;
    int told = 0;
};

// A part's name, lent, keeps its bytes at its place while the map rewrites
// it and moves its texts; as the map goes its borrower is told once, while
// the bytes still stand.
TEST(GraphServiceTest, LentTextsStandUntilTheBorrowerIsToldAsTheMapGoes)
{
    auto one = std::make_unique<OneConsumer>(R"("Name": "Котельная №1")");
    ASSERT_TRUE(one->graph);
    ComPtr<IGraphTexts> texts = queryInterface<IGraphTexts>(one->graph.get());
    ASSERT_TRUE(texts);
    OnePlaceBorrower borrower;
    EXPECT_EQ(texts->LendTexts(nullptr, borrower.loan.put()), E_POINTER);
    EXPECT_EQ(texts->LendTexts(&borrower, nullptr), E_POINTER);
    ASSERT_EQ(texts->LendTexts(&borrower, borrower.loan.put()), S_OK);
    texts = nullptr;
    const char* bytes = nullptr;
    std::int32_t size = 0;
    ASSERT_EQ(one->graph->PartTextUtf8(0, 0, QStringLiteral("Name"), &bytes, &size), S_OK);
    const char* base = borrower.loan->TextBase();
    ASSERT_TRUE(bytes >= base && bytes + size <= base + borrower.loan->TextSize());
    borrower.offset = std::uint64_t(bytes - base);
    borrower.size = std::size_t(size);
    const std::string name = "Котельная №1";
    const auto held = [&] { return std::string(borrower.loan->TextBase() + borrower.offset, borrower.size); };

    FeatureStore& store = one->map->store();
    const FeatureStore::Row row = one->graph->part(0, 0).row;
    store.setAttribute(row, QStringLiteral("Name"), OleVariant(QStringLiteral("Котельная")));
    for (int i = 0; store.textBase() == base && i < 100000; ++i) {
        store.setAttribute(row, QStringLiteral("Name"), OleVariant(QStringLiteral("Котельная %1").arg(i)));
    }
    EXPECT_EQ(held(), name);
    EXPECT_EQ(borrower.told, 0);

    one.reset();
    EXPECT_EQ(borrower.told, 1);
    EXPECT_EQ(borrower.copied, name);
    EXPECT_FALSE(borrower.loan);
}

TEST(GraphServiceTest, PartNumbersRefusesWhatItCannotAnswerAndTouchesNothing)
{
    const OneConsumer one(R"("Q": 2.5, "W": 3)");
    ASSERT_TRUE(one.graph);
    std::vector<QString> names(33, QStringLiteral("Q"));
    std::vector<double> numbers(33, -1);
    std::uint32_t given = 99;
    // Thirty-two names at most.
    EXPECT_EQ(one.graph->PartNumbers(0, 0, names.data(), 32, numbers.data(), &given), S_OK);
    EXPECT_EQ(given, ~std::uint32_t(0));
    EXPECT_EQ(numbers[31], 2.5);
    EXPECT_EQ(numbers[32], -1);
    EXPECT_EQ(one.graph->PartNumbers(0, 0, names.data(), 33, numbers.data(), &given), E_INVALIDARG);
    EXPECT_EQ(one.graph->PartNumbers(0, 0, names.data(), -1, numbers.data(), &given), E_INVALIDARG);
    given = 99;
    EXPECT_EQ(one.graph->PartNumbers(0, 0, nullptr, 0, nullptr, &given), S_OK);
    EXPECT_EQ(given, 0u);
    // A name the entry lacks, a part outside the graph: nothing written.
    const QString some[3] = {QStringLiteral("W"), QStringLiteral("DH"), QStringLiteral("Q")};
    double three[3] = {-1, -1, -1};
    given = 99;
    EXPECT_EQ(one.graph->PartNumbers(0, 0, some, 3, three, &given), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(one.graph->PartNumbers(0, 1, some, 1, three, &given), DISP_E_BADINDEX);
    EXPECT_EQ(one.graph->PartNumbers(1, 0, some, 1, three, &given), DISP_E_BADINDEX);
    EXPECT_EQ(three[0], -1);
    EXPECT_EQ(given, 99u);
    EXPECT_EQ(one.graph->PartNumbers(0, 0, some, 1, three, nullptr), E_POINTER);
    EXPECT_EQ(one.graph->PartNumbers(0, 0, nullptr, 1, three, &given), E_POINTER);
    EXPECT_EQ(one.graph->PartNumbers(0, 0, some, 1, nullptr, &given), E_POINTER);
}

TEST(GraphServiceTest, ItemTagsKeepTheirValueAndKind)
{
    const ComPtr<Map> map = mapOf(chainWithValve(0));
    const ComPtr<Graph> graph
        = serviceFor(map.get(), true)->search(QPointF(0, 0), 1, GraphService::Search::NodeThenEdge);
    ASSERT_TRUE(graph);
    ASSERT_GE(graph->itemCount(), 3);
    EXPECT_EQ(graph->tag(0), OleVariant());

    const OleVariant tags[] = {OleVariant(std::int32_t(-5)), OleVariant(QStringLiteral("узел")),
        OleVariant(std::int64_t(1) << 40), OleVariant(2.5), OleVariant::null(), OleVariant(std::int32_t(7))};
    for (const OleVariant& tag : tags) {
        ASSERT_EQ(graph->SetItemTag(1, tag), S_OK);
        EXPECT_EQ(graph->tag(1), tag);
        EXPECT_EQ(graph->tag(1).vt(), tag.vt());
        EXPECT_EQ(graph->tag(0), OleVariant());
    }
    ASSERT_EQ(graph->SetItemTag(2, OleVariant(QStringLiteral("ребро"))), S_OK);
    ASSERT_EQ(graph->SetItemTag(2, OleVariant()), S_OK);
    EXPECT_EQ(graph->tag(2), OleVariant());
    EXPECT_EQ(graph->SetItemTag(graph->itemCount(), OleVariant(1)), DISP_E_BADINDEX);
    EXPECT_EQ(graph->SetItemIntegerTag(graph->itemCount(), 1), DISP_E_BADINDEX);
    EXPECT_EQ(graph->SetItemIntegerTag(-1, 1), DISP_E_BADINDEX);

    ASSERT_EQ(graph->ResetTags(), S_OK);
    EXPECT_EQ(graph->tag(1), OleVariant());
    ASSERT_EQ(graph->SetItemTag(0, OleVariant(std::int32_t(3))), S_OK);
    EXPECT_EQ(graph->tag(0), OleVariant(std::int32_t(3)));
}

TEST(GraphServiceTest, SnappedNodesAreTheClustersOfLineEndsWithinTheTolerance)
{
    // Random pipes, their ends compared pair by pair: the graph found from the
    // first pipe's first end has one node for each cluster of ends within the
    // tolerance that the pipes reach, placed at the cluster's first end, on
    // both sides of zero and across the grid's cells; with far-off pipes the
    // grid's cells grow wider than the tolerance.
    struct Density
    {
        double extent;
        double tolerance;
        int pipes;
        bool farOff;
    };
    for (const Density density : {Density {8, 1, 300, false}, Density {30, 0.7, 500, false},
             Density {3, 0.25, 200, false}, Density {3, 0.004, 300, true}}) {
        SCOPED_TRACE(density.extent);
        std::mt19937 random(7);
        std::uniform_real_distribution<double> coordinate(-density.extent, density.extent);
        QList<QByteArray> features;
        std::vector<QPointF> ends;
        for (int i = 0; i < density.pipes; ++i) {
            const QPointF a(coordinate(random), coordinate(random));
            // Some ends repeat an earlier end exactly, as pipes meeting at a
            // node do, some lie within the tolerance of one.
            QPointF b(coordinate(random), coordinate(random));
            if (i > 0 && i % 3 == 0) {
                b = ends[static_cast<std::size_t>(random() % ends.size())];
            } else if (i > 0 && i % 5 == 0) {
                b = ends[static_cast<std::size_t>(random() % ends.size())]
                    + QPointF(density.tolerance / 2, density.tolerance / 4);
            } else if (density.farOff && i % 50 == 1) {
                b = QPointF(i % 100 == 1 ? 1e7 : -1e7, 0);
            }
            ends.push_back(a);
            ends.push_back(b);
            features.append(line(10 + i, 36, {a, b}));
        }
        const ComPtr<Map> map = mapOf(join(features));
        // Lines are written with %1 (six significant digits): read the ends back.
        ends.clear();
        for (int i = 0; i < density.pipes; ++i) {
            const PointSpan points = map->feature(10 + i)->points();
            ends.push_back(points.first());
            ends.push_back(points.last());
        }
        const ComPtr<GraphService> service = serviceFor(map.get(), true);
        service->setSnapTolerance(density.tolerance);
        const ComPtr<Graph> graph = service->search(ends[0], 1e-9, GraphService::Search::NodeThenEdge);
        ASSERT_TRUE(graph);

        std::vector<std::size_t> root(ends.size());
        std::iota(root.begin(), root.end(), 0);
        const std::function<std::size_t(std::size_t)> find
            = [&](std::size_t i) { return root[i] == i ? i : root[i] = find(root[i]); };
        for (std::size_t i = 0; i < ends.size(); ++i) {
            for (std::size_t j = i + 1; j < ends.size(); ++j) {
                if (QLineF(ends[i], ends[j]).length() <= density.tolerance) {
                    const std::size_t a = find(i);
                    const std::size_t b = find(j);
                    root[std::max(a, b)] = std::min(a, b);
                }
            }
        }
        // The clusters and pipes the first end reaches through pipes.
        std::set<std::size_t> reached {find(0)};
        std::set<std::size_t> pipes;
        for (bool grew = true; grew;) {
            grew = false;
            for (std::size_t p = 0; p < static_cast<std::size_t>(density.pipes); ++p) {
                const std::size_t a = find(2 * p);
                const std::size_t b = find(2 * p + 1);
                if ((reached.count(a) || reached.count(b)) && pipes.insert(p).second) {
                    reached.insert(a);
                    reached.insert(b);
                    grew = true;
                }
            }
        }
        EXPECT_EQ(graph->edges().size(), static_cast<qsizetype>(pipes.size()));
        ASSERT_EQ(graph->nodes().size(), static_cast<qsizetype>(reached.size()));
        std::set<std::pair<double, double>> expectedPlaces;
        for (const std::size_t cluster : reached) {
            expectedPlaces.insert({ends[cluster].x(), ends[cluster].y()});
        }
        std::set<std::pair<double, double>> places;
        for (const ComPtr<GraphNode>& node : graph->nodes()) {
            places.insert({node->position().x(), node->position().y()});
        }
        EXPECT_EQ(places, expectedPlaces);
    }
}

namespace {

// Keeps the positions a search tells, and stops it at the call stopAt when given.
class SearchProgressRecorder final : public TComObject<IProgressSink>
{
public:
    explicit SearchProgressRecorder(int stopAt = -1)
        : m_stopAt(stopAt)
    {
    }
    HRESULT Progress(std::int32_t done, std::int32_t total) override
    {
        positions.append(done);
        totals.insert(total);
        return positions.size() - 1 == m_stopAt ? E_ABORT : S_OK;
    }
    QList<std::int32_t> positions;
    std::set<std::int32_t> totals;

private:
    int m_stopAt;
};

} // namespace

TEST(GraphServiceTest, ASearchTellsItsProgressFromStartToEndAndStopsWhenTheSinkSaysSo)
{
    const ComPtr<Map> map = mapOf(chainWithValve(0));
    const ComPtr<GraphService> service = serviceFor(map.get(), true);
    const ComPtr<SearchProgressRecorder> sink = makeComObject<SearchProgressRecorder>();
    ASSERT_EQ(queryInterface<IGraphServiceProgress>(service.get())->put_ProgressSink(sink.get()), S_OK);
    ComPtr<IGraph> graph;
    ASSERT_EQ(service->GraphAtPoint(0, 0, 1, graph.put()), S_OK);
    ASSERT_TRUE(graph);
    ASSERT_GE(sink->positions.size(), 3);
    EXPECT_EQ(sink->positions.front(), 0);
    EXPECT_EQ(sink->positions.back(), GraphService::SearchProgressTotal);
    EXPECT_TRUE(std::is_sorted(sink->positions.begin(), sink->positions.end()));
    EXPECT_EQ(sink->totals, std::set<std::int32_t> {GraphService::SearchProgressTotal});

    // Stopped at any report, the search hands out no graph and fails with
    // the sink's code: in the joining of the nodes' points too.
    const int reports = static_cast<int>(sink->positions.size());
    EXPECT_GE(reports, 10);
    for (int stopAt = 0; stopAt < reports; ++stopAt) {
        SCOPED_TRACE(stopAt);
        const ComPtr<SearchProgressRecorder> stopping = makeComObject<SearchProgressRecorder>(stopAt);
        service->put_ProgressSink(stopping.get());
        ComPtr<IGraph> stopped;
        EXPECT_EQ(service->GraphNearPoint(0, 0, 1, stopped.put()), E_ABORT);
        EXPECT_FALSE(stopped);
        EXPECT_EQ(stopping->positions.size(), stopAt + 1);
    }

    // Without a sink nothing is told.
    service->put_ProgressSink(sink.get());
    service->put_ProgressSink(nullptr);
    const qsizetype told = sink->positions.size();
    ASSERT_EQ(service->GraphAtPoint(0, 0, 1, graph.put()), S_OK);
    EXPECT_EQ(sink->positions.size(), told);
}

TEST(GraphServiceTest, ANodeOfManyPointsKeepsEveryPartInOrder)
{
    // Valves at the source's place, more than a byte counts, each with a
    // caption; then a pipe to a consumer.
    const int valves = 300;
    QList<QByteArray> features {point(1, 152, 0, 0)};
    for (int i = 0; i < valves; ++i) {
        features.append(point(10 + i, 58, 0, 0));
        features.append(QStringLiteral(R"({"type": "Feature", "id": %1, "properties": {"layer": 1, "kind": 20,
            "owner": %2, "index": 0, "text": "v%3"}, "geometry": {"type": "Point", "coordinates": [1, 1]}})")
                            .arg(1000 + i)
                            .arg(10 + i)
                            .arg(i)
                            .toUtf8());
    }
    features.append(line(2, 36, {{0, 0}, {100, 0}}));
    features.append(point(3, 127, 100, 0));
    const ComPtr<Map> map = mapOf(join(features));
    const ComPtr<Graph> graph
        = serviceFor(map.get(), false)->search(QPointF(0, 0), 1, GraphService::Search::NodeThenEdge);
    ASSERT_TRUE(graph);
    ASSERT_EQ(graph->nodes().size(), 2);
    GraphNode* hub = graph->nodes().first().get();
    // The source and the valves, then the valves' captions.
    const QList<Feature*> parts = hub->features();
    ASSERT_EQ(parts.size(), 1 + 2 * valves);
    EXPECT_EQ(parts.at(0)->id(), 1);
    for (int i = 0; i < valves; ++i) {
        ASSERT_EQ(parts.at(1 + i)->id(), 10 + i) << i;
        ASSERT_EQ(parts.at(1 + valves + i)->id(), 1000 + i) << i;
    }
    // The items made after it keep their own parts.
    ASSERT_EQ(graph->edges().size(), 1);
    EXPECT_EQ(graph->edges().first()->line()->id(), 2);
    ASSERT_EQ(graph->nodes().at(1)->features().size(), 1);
    EXPECT_EQ(graph->nodes().at(1)->features().first()->id(), 3);
    // A label of the hub goes to its first feature, and joins its parts last.
    ASSERT_EQ(hub->SetLabel(QStringLiteral("H=1 м"), 0), S_OK);
    ASSERT_TRUE(map->label(1, 0));
    EXPECT_EQ(hub->features().size(), 2 + 2 * valves);
    EXPECT_EQ(hub->features().last()->id(), map->label(1, 0)->id());
}

TEST(GraphServiceTest, AServiceTakesEntriesUpToItsLimit)
{
    const ComPtr<Map> map = mapOf(point(1, 152, 0, 0));
    ComPtr<IGraphService> service = hostCall(map->view(), &IMapContainer::get_GraphService);
    IMapLayer* layer = static_cast<IGraphicLayer*>(map->layer(1));
    ComPtr<IGraphEntry> entry;
    for (std::size_t i = 0; i < Graph::MaxEntries; ++i) {
        entry = nullptr;
        ASSERT_EQ(service->AddEntry(layer, 0, entry.put()), S_OK) << i;
    }
    entry = nullptr;
    EXPECT_EQ(service->AddEntry(layer, 0, entry.put()), E_INVALIDARG);
    EXPECT_EQ(service->AddLabelEntry(layer, entry.put()), E_INVALIDARG);
    EXPECT_FALSE(entry);
}

TEST(GraphServiceTest, TagsSetInAnyOrderReadBackAsAMapOfThemWould)
{
    // A chain of 40 pipes: 81 items. Each sequence of tags is checked against
    // a plain map of item to tag, after every step.
    QList<QByteArray> features {point(1, 152, 0, 0)};
    for (int i = 0; i < 40; ++i) {
        features.append(line(10 + i, 36, {{i * 10.0, 0}, {(i + 1) * 10.0, 0}}));
    }
    const ComPtr<Map> map = mapOf(join(features));
    const ComPtr<Graph> graph
        = serviceFor(map.get(), true)->search(QPointF(0, 0), 1, GraphService::Search::NodeThenEdge);
    ASSERT_TRUE(graph);
    const std::int32_t items = graph->itemCount();
    ASSERT_EQ(items, 81);

    using Step = std::pair<std::int32_t, OleVariant>;
    auto counting = [&](std::int32_t from, std::int32_t to, std::int32_t first) {
        std::vector<Step> steps;
        for (std::int32_t item = from; item < to; ++item) {
            steps.push_back({item, OleVariant(first + item - from)});
        }
        return steps;
    };
    auto joined = [](std::vector<std::vector<Step>> parts) {
        std::vector<Step> steps;
        for (const auto& part : parts) {
            steps.insert(steps.end(), part.begin(), part.end());
        }
        return steps;
    };
    const OleVariant text(QStringLiteral("узел"));
    std::mt19937 random(7);
    std::vector<Step> scattered;
    for (int k = 0; k < 300; ++k) {
        const auto item = static_cast<std::int32_t>(random() % std::uint32_t(items));
        switch (random() % 4) {
        case 0:
            scattered.push_back({item, OleVariant(static_cast<std::int32_t>(random() % 50))});
            break;
        case 1:
            scattered.push_back({item, OleVariant()});
            break;
        case 2:
            scattered.push_back({item, text});
            break;
        default:
            scattered.push_back({item, OleVariant(std::int32_t(1000 + item))});
        }
    }
    const std::vector<std::vector<Step>> cases = {
        // The plug-in's way: every item in order, handles counting up.
        counting(0, items, 5000),
        // Runs that break: nodes, then edges from another start; a gap.
        joined({counting(0, 41, 100), counting(41, items, 7)}),
        joined({counting(0, 10, 1), counting(20, 30, 11), counting(50, 60, 0)}),
        // Counting past the largest integer goes on in another run.
        joined({counting(0, 3, std::numeric_limits<std::int32_t>::max() - 2),
            {{3, OleVariant(std::numeric_limits<std::int32_t>::min())}}, counting(4, 6, 0)}),
        // Other values among the runs, on items no run holds and on one that does.
        joined({counting(0, 10, 1), {{12, text}, {11, OleVariant()}, {12, OleVariant()}, {13, text}},
            counting(13, 20, 50), {{5, text}}}),
        // Back over a run, with an integer and with nothing.
        joined({counting(0, 30, 1), {{3, OleVariant(std::int32_t(9))}}}),
        joined({counting(0, 30, 1), {{29, OleVariant()}}, counting(30, 35, 31)}),
        // Counting down, and a run for every item: more runs than columns would cost.
        {{3, OleVariant(3)}, {2, OleVariant(2)}, {1, OleVariant(1)}},
        joined({counting(0, 1, 0), counting(1, 2, 5), counting(2, 3, 10), counting(3, 4, 15), counting(4, 5, 20),
            counting(5, 6, 25), counting(6, 7, 30), counting(7, 8, 35)}),
        scattered,
    };
    // Integers set as variants, and without one as a build sets them.
    for (std::size_t c = 0; c < 2 * std::size(cases); ++c) {
        SCOPED_TRACE(c);
        const bool integerCall = c >= std::size(cases);
        ASSERT_EQ(graph->ResetTags(), S_OK);
        std::map<std::int32_t, OleVariant> model;
        for (std::size_t s = 0; s < cases[c % std::size(cases)].size(); ++s) {
            const auto& [item, tag] = cases[c % std::size(cases)][s];
            if (integerCall && tag.vt() == varInteger) {
                ASSERT_EQ(graph->SetItemIntegerTag(item, tag.toInt()), S_OK);
            } else {
                ASSERT_EQ(graph->SetItemTag(item, tag), S_OK);
            }
            if (tag.isEmpty()) {
                model.erase(item);
            } else {
                model[item] = tag;
            }
            for (std::int32_t i = 0; i < items; ++i) {
                const auto expected = model.find(i);
                const OleVariant want = expected == model.end() ? OleVariant() : expected->second;
                ASSERT_EQ(graph->tag(i), want) << "step " << s << ", item " << i;
                ASSERT_EQ(graph->tag(i).vt(), want.vt()) << "step " << s << ", item " << i;
            }
        }
        // What the items' objects read.
        OleVariant tag;
        ASSERT_EQ(graph->node(1)->get_Tag(&tag), S_OK);
        EXPECT_EQ(tag, graph->tag(1));
    }
}

TEST(GraphServiceTest, ANodeLiesAtItsFirstPointFeatureAndAJointAtItsFirstLineEnd)
{
    // The consumer at (200, 0), a valve beside it within the tolerance; a
    // joint of pipes ending a hair apart at (100, 0).
    const ComPtr<Map> map = mapOf(join({point(1, 152, 0, 0), line(2, 36, {{0, 0}, {100, 0}}),
        line(3, 36, {{200.002, 0}, {100.004, 0.003}}), point(4, 127, 200, 0), point(5, 57, 200.001, 0)}));
    const ComPtr<Graph> graph
        = serviceFor(map.get(), false)->search(QPointF(0, 0), 1, GraphService::Search::NodeThenEdge);
    ASSERT_TRUE(graph);
    ASSERT_EQ(nodeFeatures(*graph), (QList<QList<std::int32_t>> {{1}, {}, {4, 5}}));
    EXPECT_EQ(graph->nodes().at(0)->position(), QPointF(0, 0));
    EXPECT_EQ(graph->nodes().at(1)->position(), QPointF(100, 0));
    EXPECT_EQ(graph->nodes().at(2)->position(), QPointF(200, 0));
}

TEST(GraphServiceTest, CaptionsMadeByLabelsJoinTheirItemsPartsLastWithTheLabelEntry)
{
    // A pipe with a caption of index 0; the consumer without one.
    const ComPtr<Map> map = mapOf(join({point(1, 152, 0, 0), line(2, 36, {{0, 0}, {100, 0}}), point(3, 127, 100, 0),
        R"({"type": "Feature", "id": 9, "properties": {"layer": 1, "kind": 21, "owner": 2, "index": 0, "text": "old"},
            "geometry": {"type": "Point", "coordinates": [50, 8]}})"}));
    const ComPtr<GraphService> service = serviceFor(map.get(), true);
    const ComPtr<Graph> graph = service->search(QPointF(0, 0), 1, GraphService::Search::NodeThenEdge);
    ASSERT_TRUE(graph);
    const std::int32_t edge = graph->nodeCount();
    const std::int32_t consumer = 1;
    auto ids = [&](std::int32_t item) {
        QList<std::int32_t> result;
        std::int32_t count = 0;
        EXPECT_EQ(graph->PartCount(item, &count), S_OK);
        for (std::int32_t k = 0; k < count; ++k) {
            result.append(map->store().id(graph->part(item, k).row));
        }
        return result;
    };
    ASSERT_EQ(ids(edge), (QList<std::int32_t> {2, 9}));

    // Written in the order 2, 0, 1: the existing one stays where it was, the
    // made ones follow in the order they were made.
    ASSERT_EQ(graph->SetItemLabel(edge, QStringLiteral("c"), 2), S_OK);
    ASSERT_EQ(graph->SetItemLabel(edge, QStringLiteral("a"), 0), S_OK);
    ASSERT_EQ(graph->SetItemLabel(edge, QStringLiteral("b"), 1), S_OK);
    const std::int32_t second = map->label(2, 2)->id();
    const std::int32_t first = map->label(2, 1)->id();
    EXPECT_EQ(ids(edge), (QList<std::int32_t> {2, 9, second, first}));
    // Written again, they are not listed twice.
    ASSERT_EQ(graph->SetItemLabel(edge, QStringLiteral("d"), 2), S_OK);
    EXPECT_EQ(ids(edge), (QList<std::int32_t> {2, 9, second, first}));
    std::int32_t kind = 0;
    ASSERT_EQ(graph->PartKind(edge, 3, &kind), S_OK);
    EXPECT_EQ(kind, 22);
    EXPECT_EQ(graph->PartKind(edge, 4, &kind), DISP_E_BADINDEX);
    // A made caption is read through the label entry, which asks for no attribute.
    OleVariant value;
    EXPECT_EQ(graph->PartValue(edge, 3, QStringLiteral("Name"), &value), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(graph->part(edge, 3).entry, graph->part(edge, 1).entry);
    ASSERT_TRUE(graph->part(edge, 3).entry);
    EXPECT_EQ(graph->part(edge, 3).entry->role(), GraphEntry::LabelRole);

    // The other items are untouched until their labels are written; selecting
    // an item selects its made captions too.
    EXPECT_EQ(ids(consumer), (QList<std::int32_t> {3}));
    ASSERT_EQ(graph->SetItemLabel(consumer, QStringLiteral("dH"), 0), S_OK);
    const std::int32_t made = map->label(3, 0)->id();
    EXPECT_EQ(ids(consumer), (QList<std::int32_t> {3, made}));
    EXPECT_EQ(ids(0), (QList<std::int32_t> {1}));
    ASSERT_EQ(graph->SelectItems(consumer, 1, true), S_OK);
    EXPECT_TRUE(map->store().isSelected(map->rowOf(made)));
    EXPECT_FALSE(map->store().isSelected(map->rowOf(second)));
}

TEST(GraphServiceTest, ItemsOfDifferentPartCountsEachKeepTheirOwnParts)
{
    // A chain of 40 pipes: node i has 0 to 3 valves beside its own point, and
    // every third pipe a caption, so that the items' parts start anywhere.
    const int pipes = 40;
    QList<QByteArray> features;
    QList<QList<std::int32_t>> nodes;
    QList<QList<std::int32_t>> edges;
    for (int i = 0; i <= pipes; ++i) {
        const int own = i == 0 ? 1 : 100 + i;
        features.append(point(own, i == 0 ? 152 : 153, i * 10.0, 0));
        nodes.append(QList<std::int32_t> {own});
        for (int v = 0; v < i % 4; ++v) {
            features.append(point(1000 + 10 * i + v, 57, i * 10.0, 0));
            nodes.last().append(1000 + 10 * i + v);
        }
    }
    for (int i = 0; i < pipes; ++i) {
        features.append(line(500 + i, 36, {{i * 10.0, 0}, {(i + 1) * 10.0, 0}}));
        edges.append(QList<std::int32_t> {500 + i});
        if (i % 3 == 0) {
            features.append(QStringLiteral(R"({"type": "Feature", "id": %1, "properties": {"layer": 1, "kind": 21,
                "owner": %2, "index": 0, "text": "c"}, "geometry": {"type": "Point", "coordinates": [1, 1]}})")
                                .arg(5000 + i)
                                .arg(500 + i)
                                .toUtf8());
            edges.last().append(5000 + i);
        }
    }
    const ComPtr<Map> map = mapOf(join(features));
    const ComPtr<Graph> graph
        = serviceFor(map.get(), false)->search(QPointF(0, 0), 1, GraphService::Search::NodeThenEdge);
    ASSERT_TRUE(graph);
    ASSERT_EQ(graph->nodeCount(), pipes + 1);
    ASSERT_EQ(graph->edgeCount(), pipes);
    auto ids = [&](std::int32_t item) {
        QList<std::int32_t> result;
        for (std::int32_t k = 0; k < graph->partCount(item); ++k) {
            result.append(map->store().id(graph->part(item, k).row));
        }
        return result;
    };
    // Asked in turn, backwards and at random, as callers do.
    std::vector<std::int32_t> order(static_cast<std::size_t>(graph->itemCount()));
    std::iota(order.begin(), order.end(), 0);
    std::vector<std::int32_t> backwards(order.rbegin(), order.rend());
    std::vector<std::int32_t> shuffled = order;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
    for (const auto& items : {order, backwards, shuffled}) {
        for (const std::int32_t item : items) {
            const QList<std::int32_t> expected
                = item < graph->nodeCount() ? nodes.at(item) : edges.at(item - graph->nodeCount());
            ASSERT_EQ(ids(item), expected) << item;
        }
    }
    EXPECT_EQ(graph->nodes().at(7)->position(), QPointF(70, 0));
}

TEST(GraphServiceTest, AnItemsCaptionsAreThoseItsLabelEntriesNamedAtTheSearch)
{
    // The pipe's captions: kind 21 (named), kind 23 (not), and one of kind 21
    // on the second layer, which has no label entry.
    const ComPtr<Map> map = mapOf(join({point(1, 152, 0, 0), line(2, 36, {{0, 0}, {100, 0}}),
        R"({"type": "Feature", "id": 7, "properties": {"layer": 1, "kind": 23, "owner": 2, "index": 0, "text": "a"},
            "geometry": {"type": "Point", "coordinates": [50, 8]}})",
        R"({"type": "Feature", "id": 8, "properties": {"layer": 2, "kind": 21, "owner": 2, "index": 1, "text": "b"},
            "geometry": {"type": "Point", "coordinates": [50, 9]}})",
        R"({"type": "Feature", "id": 9, "properties": {"layer": 1, "kind": 21, "owner": 2, "index": 2, "text": "c"},
            "geometry": {"type": "Point", "coordinates": [50, 10]}})"}));
    const ComPtr<GraphService> service = serviceFor(map.get(), true);
    const ComPtr<Graph> graph = service->search(QPointF(0, 0), 1, GraphService::Search::NodeThenEdge);
    ASSERT_TRUE(graph);
    auto ids = [&](std::int32_t item) {
        QList<std::int32_t> result;
        for (std::int32_t k = 0; k < graph->partCount(item); ++k) {
            result.append(map->store().id(graph->part(item, k).row));
        }
        return result;
    };
    const std::int32_t edge = graph->nodeCount();
    EXPECT_EQ(ids(edge), (QList<std::int32_t> {2, 9}));
    // Kinds given the entry after the search do not change the graph's parts.
    hostCall(service->labelEntries().first(), &IGraphEntry::put_Kinds, OleVariant(QList<OleVariant> {23}));
    EXPECT_EQ(ids(0), (QList<std::int32_t> {1}));
    EXPECT_EQ(ids(edge), (QList<std::int32_t> {2, 9}));
    // A service without label entries gives no captions.
    const ComPtr<IGraphService> bare = hostCall(map->view(), &IMapContainer::get_GraphService);
    const ComPtr<IGraphEntry> pipes
        = hostCall(bare, &IGraphService::AddEntry, static_cast<IGraphicLayer*>(map->layer(1)), 1);
    hostCall(pipes, &IGraphEntry::put_Kinds, OleVariant(QList<OleVariant> {36}));
    hostCall(bare, &IGraphService::put_UseEntries, true);
    const ComPtr<Graph> plain
        = static_cast<GraphService*>(bare.get())->search(QPointF(50, 0), 1, GraphService::Search::NodeThenEdge);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->partCount(plain->nodeCount()), 1);
}

namespace {

// A chain of pipes from a source whose nodes and pipes give their numbers and
// names every way a map may: numbers, numbers as texts, null, missing,
// booleans, names as numbers, a name the UTF-16 round trip would change;
// some nodes with valves (one with more than a byte counts), some items with
// captions. Searched with entries that ask for numbers and names.
struct PartsMap
{
    static constexpr int Pipes = 30;

    PartsMap()
    {
        QList<QByteArray> features {point(1, 152, 0, 0, R"("Name": "Котельная", "P1": 60)")};
        const char* consumers[] = {R"("Q": %1, "Name": "У-%2")", R"("Q": "7", "Name": "%2")", R"("Q": null, "Name": 5)",
            "", R"("Q": true, "W": 3, "Name": null)", R"("Name": "\uFEFFx", "Q": %1)"};
        const char* pipes[] = {R"("D": %1, "L": 50, "Name": "T%2")", R"("D": "x", "L": %1)", R"("L": false)",
            R"("D": -%1, "Name": "Ж%2")"};
        for (int i = 1; i <= Pipes; ++i) {
            const QString properties = filled(consumers[i % 6], i * 1.5, i);
            features.append(point(i * 10, 127, i * 10.0, 0, properties.toUtf8()));
            const int valves = i == 10 ? 300 : i % 4;
            for (int v = 0; v < valves; ++v) {
                features.append(point(100000 + 1000 * i + v, 57, i * 10.0, 0));
            }
            if (i % 3 == 0) {
                features.append(caption(50000 + i, 20, i * 10));
            }
            const QString pipe = filled(pipes[i % 4], 100 + i, i);
            features.append(QStringLiteral(R"({"type": "Feature", "id": %1, "properties": {"layer": 1, "kind": %2, %3},
                "geometry": {"type": "LineString", "coordinates": [[%4, 0], [%5, 0]]}})")
                                .arg(i * 10 + 1)
                                .arg(i % 7 == 0 ? 98 : 36)
                                .arg(pipe)
                                .arg((i - 1) * 10)
                                .arg(i * 10)
                                .toUtf8());
            if (i % 5 == 0) {
                features.append(caption(60000 + i, 21, i * 10 + 1));
            }
        }
        map = mapOf(join(features));
        const ComPtr<IGraphService> service = hostCall(map->view(), &IMapContainer::get_GraphService);
        IMapLayer* layer = static_cast<IGraphicLayer*>(map->layer(1));
        auto entry
            = [&](std::int32_t role, QList<OleVariant> kinds, const QList<std::pair<QString, OleVariant>>& asked) {
                  const ComPtr<IGraphEntry> made = hostCall(service, &IGraphService::AddEntry, layer, role);
                  for (const auto& [name, value] : asked) {
                      hostCall(made, &IGraphEntry::AddAttribute, name, value);
                  }
                  hostCall(made, &IGraphEntry::put_Kinds, OleVariant(kinds));
              };
        const OleVariant number(0.0);
        const OleVariant text {QString()};
        entry(1, {36}, {{QStringLiteral("Name"), text}, {QStringLiteral("D"), number}, {QStringLiteral("L"), number}});
        // Pumps ask for no name, and a text's default is no text.
        entry(1, {98}, {{QStringLiteral("D"), number}, {QStringLiteral("L"), OleVariant(QStringLiteral("нет"))}});
        entry(0, {127},
            {{QStringLiteral("Name"), OleVariant(QStringLiteral("безымянный"))}, {QStringLiteral("Q"), number},
                {QStringLiteral("W"), number}});
        entry(0, {152}, {{QStringLiteral("Name"), text}, {QStringLiteral("P1"), number}});
        entry(3, {57}, {});
        const ComPtr<IGraphEntry> labels = hostCall(service, &IGraphService::AddLabelEntry, layer);
        hostCall(labels, &IGraphEntry::put_Kinds, OleVariant(QList<OleVariant> {20, 21, 22}));
        hostCall(service, &IGraphService::put_UseEntries, true);
        graph = static_cast<GraphService*>(service.get())->search(QPointF(0, 0), 1, GraphService::Search::NodeThenEdge);
    }

    // text with %1 and %2 replaced, where it has them.
    static QString filled(const char* text, double first, int second)
    {
        return QString::fromUtf8(text)
            .replace(QStringLiteral("%1"), QString::number(first))
            .replace(QStringLiteral("%2"), QString::number(second));
    }

    static QByteArray caption(int id, int kind, int owner)
    {
        return QStringLiteral(R"({"type": "Feature", "id": %1, "properties": {"layer": 1, "kind": %2,
            "owner": %3, "index": 0, "text": "c"}, "geometry": {"type": "Point", "coordinates": [1, 1]}})")
            .arg(id)
            .arg(kind)
            .arg(owner)
            .toUtf8();
    }

    ComPtr<Map> map;
    ComPtr<Graph> graph;
};

// What the build asks of each kind; valves (57) are read for their kind alone.
struct PartsQueries
{
    const QString name = QStringLiteral("Name");
    const QString pipeNumbers[3] = {QStringLiteral("D"), QStringLiteral("L"), QStringLiteral("Name")};
    const QString consumerNumbers[3] = {QStringLiteral("Q"), QStringLiteral("W"), QStringLiteral("Q")};
    const QString sourceNumbers[1] = {QStringLiteral("P1")};
    std::vector<GraphPartQuery> queries {
        {36, pipeNumbers, 3, &name},
        {98, pipeNumbers, 2, &name},
        {127, consumerNumbers, 3, &name},
        {152, sourceNumbers, 1, &name},
    };
    std::int32_t stride = 3;
};

// A block with room for parts, its arrays its own.
struct OwnBlock
{
    OwnBlock(std::int32_t items, std::int32_t parts, std::int32_t stride)
        : counts(std::size_t(items), -1)
        , kinds(std::size_t(parts), -1)
        , given(std::size_t(parts), 0xDEAD)
        , numbers(std::size_t(parts * stride), -1)
        , texts(std::size_t(parts), nullptr)
        , sizes(std::size_t(parts), -1)
    {
        block.partRoom = parts;
        block.numberStride = stride;
        block.featureCounts = counts.data();
        block.kinds = kinds.data();
        block.given = given.data();
        block.numbers = numbers.data();
        block.texts = texts.data();
        block.textSizes = sizes.data();
    }
    std::vector<std::int32_t> counts;
    std::vector<std::int32_t> kinds;
    std::vector<std::uint32_t> given;
    std::vector<double> numbers;
    std::vector<const char*> texts;
    std::vector<std::int32_t> sizes;
    GraphPartsBlock block;
};

// An item's features as one read gives them, written out: kind, then each
// given number and the text, so that reads compare as texts.
QStringList readFeatures(
    const GraphPartsBlock& block, std::int32_t item, std::size_t& part, const std::vector<GraphPartQuery>& queries)
{
    QStringList result;
    for (std::int32_t f = 0; f < block.featureCounts[item]; ++f, ++part) {
        QString line = QString::number(block.kinds[part]);
        const auto query = std::find_if(
            queries.begin(), queries.end(), [&](const GraphPartQuery& q) { return q.kind == block.kinds[part]; });
        const std::int32_t numbers = query == queries.end() ? 0 : query->numberCount;
        for (std::int32_t n = 0; n < numbers; ++n) {
            line += (block.given[part] >> n & 1) != 0 ? QStringLiteral(" %1").arg(
                        block.numbers[part * std::size_t(block.numberStride) + std::size_t(n)], 0, 'g', 17)
                                                      : QStringLiteral(" -");
        }
        if ((block.given[part] & GraphPartsBlock::TextGiven) != 0) {
            line += QStringLiteral(" «%1»@%2")
                        .arg(QString::fromUtf8(block.texts[part], block.textSizes[part]))
                        .arg(quintptr(block.texts[part]));
        } else {
            line += QStringLiteral(" no text");
        }
        EXPECT_EQ(block.given[part] & ~GraphPartsBlock::TextGiven & ~((1u << numbers) - 1), 0u);
        result.append(line);
    }
    return result;
}

// The same of the item asked part by part, as the build asks without a reader.
QStringList askedFeatures(Graph& graph, std::int32_t item, const std::vector<GraphPartQuery>& queries)
{
    QStringList result;
    for (std::int32_t f = 0; f < graph.partCount(item); ++f) {
        std::int32_t kind = 0;
        EXPECT_EQ(graph.PartKind(item, f, &kind), S_OK);
        if (isLabelKind(kind)) {
            continue;
        }
        QString line = QString::number(kind);
        const auto query
            = std::find_if(queries.begin(), queries.end(), [&](const GraphPartQuery& q) { return q.kind == kind; });
        if (query != queries.end()) {
            for (std::int32_t n = 0; n < query->numberCount; ++n) {
                double number = 0;
                line += graph.PartNumber(item, f, query->numberNames[n], &number) == S_OK
                    ? QStringLiteral(" %1").arg(number, 0, 'g', 17)
                    : QStringLiteral(" -");
            }
        }
        const char* bytes = nullptr;
        std::int32_t size = 0;
        if (query != queries.end() && graph.PartTextUtf8(item, f, *query->textName, &bytes, &size) == S_OK) {
            line += QStringLiteral(" «%1»@%2").arg(QString::fromUtf8(bytes, size)).arg(quintptr(bytes));
        } else {
            line += QStringLiteral(" no text");
        }
        result.append(line);
    }
    return result;
}

} // namespace

TEST(GraphServiceTest, APartsReaderGivesEveryFeatureWhatThePartCallsGiveCaptionsLeftOut)
{
    const PartsMap net;
    ASSERT_TRUE(net.graph);
    ASSERT_EQ(net.graph->edgeCount(), PartsMap::Pipes);
    const PartsQueries asked;
    ComPtr<IGraphPartsReader> reader;
    ASSERT_EQ(net.graph->PartsReader(asked.queries.data(), std::int32_t(asked.queries.size()), reader.put()), S_OK);
    ASSERT_TRUE(reader);

    std::vector<QStringList> expected;
    for (std::int32_t item = 0; item < net.graph->itemCount(); ++item) {
        expected.push_back(askedFeatures(*net.graph, item, asked.queries));
    }
    // The hub of valves has its consumer and 300 valves.
    EXPECT_EQ(expected[10].size(), 301);

    // Blocks of any size, rooms too small for some items: a read ends before
    // an item it cannot hold whole, and the next goes on from there.
    struct Case
    {
        std::int32_t items;
        std::int32_t room;
    };
    for (const Case c : {Case {1, 1}, Case {3, 4}, Case {7, 400}, Case {64, 5}, Case {200, 1000}}) {
        SCOPED_TRACE(testing::Message() << c.items << " items, room " << c.room);
        OwnBlock own(c.items, c.room, asked.stride);
        std::int32_t first = 0;
        int reads = 0;
        while (first < net.graph->itemCount() && reads++ < 1000) {
            const std::int32_t count = std::min(c.items, net.graph->itemCount() - first);
            std::int32_t read = -1;
            ASSERT_EQ(reader->Read(first, count, &own.block, &read), S_OK);
            ASSERT_GE(read, 0);
            ASSERT_LE(read, count);
            std::size_t part = 0;
            for (std::int32_t k = 0; k < read; ++k) {
                ASSERT_EQ(readFeatures(own.block, k, part, asked.queries), expected[std::size_t(first + k)])
                    << first + k;
            }
            if (read < count) {
                // The next item did not fit whole.
                ASSERT_GT(std::size_t(expected[std::size_t(first + read)].size()), std::size_t(c.room) - part);
                if (read == 0) {
                    // Skipped, as the build then asks the graph itself.
                    ++first;
                }
            }
            first += read;
        }
        EXPECT_EQ(first, net.graph->itemCount());
    }
}

TEST(GraphServiceTest, APartsReaderReadsTheSameOnManyThreadsAtOnce)
{
    const PartsMap net;
    ASSERT_TRUE(net.graph);
    const PartsQueries asked;
    ComPtr<IGraphPartsReader> reader;
    ASSERT_EQ(net.graph->PartsReader(asked.queries.data(), std::int32_t(asked.queries.size()), reader.put()), S_OK);
    const std::int32_t items = net.graph->itemCount();
    auto readAll = [&](OwnBlock& own) {
        std::int32_t read = 0;
        EXPECT_EQ(reader->Read(0, items, &own.block, &read), S_OK);
        EXPECT_EQ(read, items);
        QStringList lines;
        std::size_t part = 0;
        for (std::int32_t k = 0; k < read; ++k) {
            lines += readFeatures(own.block, k, part, asked.queries);
        }
        return lines;
    };
    OwnBlock serial(items, 1000, asked.stride);
    const QStringList expected = readAll(serial);
    std::vector<OwnBlock> blocks(4, OwnBlock(items, 1000, asked.stride));
    for (OwnBlock& own : blocks) {
        own.block.featureCounts = own.counts.data();
        own.block.kinds = own.kinds.data();
        own.block.given = own.given.data();
        own.block.numbers = own.numbers.data();
        own.block.texts = own.texts.data();
        own.block.textSizes = own.sizes.data();
    }
    std::vector<QStringList> results(blocks.size());
    {
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < blocks.size(); ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < 50; ++round) {
                    std::int32_t read = 0;
                    reader->Read(0, items, &blocks[t].block, &read);
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    for (std::size_t t = 0; t < blocks.size(); ++t) {
        EXPECT_EQ(readAll(blocks[t]), expected) << t;
    }
}

TEST(GraphServiceTest, APartsReaderRefusesWhatItCannotRead)
{
    const PartsMap net;
    ASSERT_TRUE(net.graph);
    const PartsQueries asked;
    ComPtr<IGraphPartsReader> reader;
    const QString many[GraphPartQuery::MaxNumbers + 1];
    const GraphPartQuery wide[] = {{36, many, GraphPartQuery::MaxNumbers + 1, nullptr}};
    EXPECT_EQ(net.graph->PartsReader(wide, 1, reader.put()), E_INVALIDARG);
    const GraphPartQuery twice[] = {{36, many, 1, nullptr}, {36, many, 2, nullptr}};
    EXPECT_EQ(net.graph->PartsReader(twice, 2, reader.put()), E_INVALIDARG);
    EXPECT_EQ(net.graph->PartsReader(twice, -1, reader.put()), E_INVALIDARG);
    EXPECT_EQ(net.graph->PartsReader(nullptr, 1, reader.put()), E_POINTER);
    EXPECT_EQ(net.graph->PartsReader(twice, 1, nullptr), E_POINTER);
    EXPECT_FALSE(reader);
    // No queries: every feature's kind alone.
    ASSERT_EQ(net.graph->PartsReader(nullptr, 0, reader.put()), S_OK);
    OwnBlock own(4, 8, 0);
    std::int32_t read = -1;
    ASSERT_EQ(reader->Read(0, 1, &own.block, &read), S_OK);
    ASSERT_EQ(read, 1);
    EXPECT_EQ(own.counts[0], 1);
    EXPECT_EQ(own.kinds[0], 152);
    EXPECT_EQ(own.given[0], 0u);

    ASSERT_EQ(net.graph->PartsReader(asked.queries.data(), std::int32_t(asked.queries.size()), reader.put()), S_OK);
    const std::int32_t items = net.graph->itemCount();
    read = -1;
    EXPECT_EQ(reader->Read(items - 1, 2, &own.block, &read), DISP_E_BADINDEX);
    EXPECT_EQ(reader->Read(-1, 1, &own.block, &read), DISP_E_BADINDEX);
    EXPECT_EQ(read, 0);
    // A stride shorter than the widest query.
    own.block.numberStride = asked.stride - 1;
    EXPECT_EQ(reader->Read(0, 1, &own.block, &read), E_INVALIDARG);
    own.block.numberStride = asked.stride;
    EXPECT_EQ(reader->Read(0, 1, nullptr, &read), E_POINTER);
    EXPECT_EQ(reader->Read(0, 1, &own.block, nullptr), E_POINTER);
    own.block.numbers = nullptr;
    EXPECT_EQ(reader->Read(0, 1, &own.block, &read), E_POINTER);
    EXPECT_EQ(reader->Read(items, 0, &own.block, &read), S_OK);
    EXPECT_EQ(read, 0);
}

// Selecting items at once selects what selecting each does: its features,
// its captions of the kinds the label entries name, the captions made since.
TEST(GraphServiceTest, SelectingItemsAtOnceSelectsWhatEachItemSelects)
{
    const PartsMap net;
    ASSERT_TRUE(net.graph);
    Graph& graph = *net.graph;
    FeatureStore& store = net.map->store();
    // Captions made since the search, of a node and of a pipe.
    ASSERT_EQ(graph.SetItemLabel(4, QStringLiteral("dH"), 0), S_OK);
    ASSERT_EQ(graph.SetItemLabel(graph.nodeCount() + 2, QStringLiteral("G"), 1), S_OK);
    const auto selectedRows = [&] {
        std::vector<FeatureStore::Row> rows;
        for (FeatureStore::Row row = 0; row < store.size(); ++row) {
            if (store.isSelected(row)) {
                rows.push_back(row);
            }
        }
        return rows;
    };
    struct Case
    {
        std::int32_t first;
        std::int32_t count;
    };
    for (const Case c : {Case {0, graph.itemCount()}, Case {3, 7}, Case {graph.nodeCount() - 1, 4}, Case {10, 1}}) {
        SCOPED_TRACE(testing::Message() << c.first << " + " << c.count);
        store.clearSelection();
        for (std::int32_t item = c.first; item < c.first + c.count; ++item) {
            graph.selectItem(item, true);
        }
        const std::vector<FeatureStore::Row> expected = selectedRows();
        ASSERT_FALSE(expected.empty());
        store.clearSelection();
        // One change of the selection, which its watchers hear of once.
        int heard = 0;
        const std::shared_ptr<void> watch = store.watchSelection([&heard] { ++heard; });
        const std::uint64_t revision = store.selectionRevision();
        ASSERT_EQ(graph.SelectItems(c.first, c.count, true), S_OK);
        EXPECT_EQ(selectedRows(), expected);
        EXPECT_EQ(heard, 1);
        EXPECT_EQ(store.selectionRevision(), revision + 1);
        ASSERT_EQ(graph.SelectItems(c.first, c.count, false), S_OK);
        EXPECT_TRUE(selectedRows().empty());
        EXPECT_EQ(heard, 2);
    }
    EXPECT_EQ(graph.SelectItems(1, graph.itemCount(), true), DISP_E_BADINDEX);
}

namespace {

// Every caption of the map as a line: id, owner, index, kind, place, text,
// writes; and the store's revision.
QStringList captionsOf(const Map& map)
{
    const FeatureStore& store = map.store();
    QStringList lines;
    for (FeatureStore::Row row = 0; row < store.size(); ++row) {
        if (!store.isCaption(row)) {
            continue;
        }
        const QPointF place = store.points(row).first();
        lines.append(QStringLiteral("%1 %2/%3 %4 (%5 %6) %7 %8")
                         .arg(store.id(row))
                         .arg(store.captionOwnerId(row))
                         .arg(store.captionIndex(row))
                         .arg(store.kind(row))
                         .arg(place.x(), 0, 'g', 17)
                         .arg(place.y(), 0, 'g', 17)
                         .arg(store.captionText(row))
                         .arg(store.textWriteCount(row)));
    }
    lines.append(QString::number(store.revision()));
    return lines;
}

// A source, three pipes in a row with plain nodes between them and a
// consumer; the second pipe has a caption of index 0 already.
ComPtr<Map> labelledChain()
{
    return mapOf(join({point(1, 152, 0, 0), line(2, 36, {{0, 0}, {100, 0}}), point(3, 153, 100, 0),
        line(4, 36, {{100, 0}, {150, 30}, {200, 0}}), point(5, 153, 200, 0), line(6, 36, {{200, 0}, {300, 0}}),
        point(7, 127, 300, 0),
        R"({"type": "Feature", "id": 8, "properties": {"layer": 1, "kind": 21, "owner": 4, "index": 0, "text": "old"},
            "geometry": {"type": "Point", "coordinates": [150, 38]}})"}));
}

struct LabelWrite
{
    std::int32_t item;
    std::int32_t index;
    QString text;
};

// Hands writes to graph in runs of runLength UTF-8 texts, as the plug-in does.
void writeInRuns(Graph& graph, const QList<LabelWrite>& writes, std::size_t runLength)
{
    for (qsizetype first = 0; first < writes.size(); first += qsizetype(runLength)) {
        std::vector<std::int32_t> items;
        std::vector<std::int32_t> indexes;
        std::vector<std::uint32_t> ends;
        QByteArray bytes;
        for (qsizetype k = first; k < std::min(writes.size(), first + qsizetype(runLength)); ++k) {
            items.push_back(writes[k].item);
            indexes.push_back(writes[k].index);
            bytes += writes[k].text.toUtf8();
            ends.push_back(std::uint32_t(bytes.size()));
        }
        ASSERT_EQ(graph.SetItemLabelsUtf8(
                      std::int32_t(items.size()), items.data(), indexes.data(), bytes.constData(), ends.data()),
            S_OK);
    }
}

} // namespace

// Labels handed over in runs of UTF-8 texts leave the map as the same labels
// written one by one: the same rows, places, texts, write counts and
// revision, whether a caption is made, grows, shrinks or is written twice
// within one run.
TEST(GraphServiceTest, LabelsInRunsOfUtf8WriteWhatLabelsOneByOneWrite)
{
    const QList<LabelWrite> writes {{3, 0, QStringLiteral("Gп=1,5 т/ч\rdHп=0,25 м\r")},
        {5, 0, QStringLiteral("a much longer text than the one read")}, {5, 1, QStringLiteral("Gо=1 т/ч")},
        {0, 0, QStringLiteral("dH=30 м\rZ=0 м")}, {5, 0, QStringLiteral("ok")}, {6, 2, QString()},
        {1, 0, QStringLiteral("𝄞 surrogates")}, {3, 0, QStringLiteral("shorter")}, {4, 0, QStringLiteral("z")}};

    const ComPtr<Map> one = labelledChain();
    const ComPtr<Graph> oneGraph
        = serviceFor(one.get(), true)->search(QPointF(0, 0), 1, GraphService::Search::NodeThenEdge);
    ASSERT_TRUE(oneGraph);
    // Nodes 1, 3, 5, 7, then pipes 2, 4 (with the caption "old"), 6.
    ASSERT_EQ(oneGraph->nodeCount(), 4);
    ASSERT_EQ(one->store().id(oneGraph->labelOwnerRow(5)), 4);
    for (const LabelWrite& write : writes) {
        ASSERT_EQ(oneGraph->SetItemLabel(write.item, write.text, write.index), S_OK);
    }

    // The same in runs of 1, 2 and 6 writes.
    for (const std::size_t runLength : {std::size_t(1), std::size_t(2), std::size_t(6)}) {
        SCOPED_TRACE(runLength);
        const ComPtr<Map> runs = labelledChain();
        const ComPtr<Graph> graph
            = serviceFor(runs.get(), true)->search(QPointF(0, 0), 1, GraphService::Search::NodeThenEdge);
        ASSERT_TRUE(graph);
        writeInRuns(*graph, writes, runLength);
        EXPECT_EQ(captionsOf(*runs), captionsOf(*one));
        for (std::int32_t item = 0; item < graph->itemCount(); ++item) {
            EXPECT_EQ(graph->partCount(item), oneGraph->partCount(item)) << item;
        }
    }
}

// A graph told that only captions come writes the same labels as one that
// keeps its parts, captions it makes among them; everything else that would
// read the parts or ends it let go fails, also through an item object handed
// out before, while its counts stay.
TEST(GraphServiceTest, AGraphKeptForLabelsOnlyWritesTheSameLabelsAndRefusesItsParts)
{
    const QList<LabelWrite> writes {{3, 0, QStringLiteral("Gп=1,5 т/ч\rdHп=0,25 м\r")},
        {5, 0, QStringLiteral("a much longer text than the one read")}, {5, 1, QStringLiteral("Gо=1 т/ч")},
        {0, 0, QStringLiteral("dH=30 м\rZ=0 м")}, {6, 2, QString()}, {4, 0, QStringLiteral("z")}};
    const ComPtr<Map> whole = labelledChain();
    const ComPtr<Graph> wholeGraph
        = serviceFor(whole.get(), true)->search(QPointF(0, 0), 1, GraphService::Search::NodeThenEdge);
    ASSERT_TRUE(wholeGraph);
    writeInRuns(*wholeGraph, writes, 2);

    const ComPtr<Map> map = labelledChain();
    const ComPtr<Graph> graph
        = serviceFor(map.get(), true)->search(QPointF(0, 0), 1, GraphService::Search::NodeThenEdge);
    ASSERT_TRUE(graph);
    ComPtr<IGraphNode> before;
    ASSERT_EQ(graph->get_Node(1, before.put()), S_OK);
    const ComPtr<IGraphLabelsOnly> labelsOnly = queryInterface<IGraphLabelsOnly>(graph.get());
    ASSERT_TRUE(labelsOnly);
    ASSERT_EQ(labelsOnly->KeepOnlyLabels(), S_OK);
    EXPECT_EQ(labelsOnly->KeepOnlyLabels(), S_OK);
    writeInRuns(*graph, writes.mid(0, 4), 2);
    for (const LabelWrite& write : writes.mid(4)) {
        ASSERT_EQ(graph->SetItemLabel(write.item, write.text, write.index), S_OK);
    }
    EXPECT_EQ(captionsOf(*map), captionsOf(*whole));

    EXPECT_EQ(graph->nodeCount(), wholeGraph->nodeCount());
    EXPECT_EQ(graph->edgeCount(), wholeGraph->edgeCount());
    std::int32_t count = -1;
    EXPECT_EQ(graph->get_ItemCount(&count), S_OK);
    EXPECT_EQ(count, wholeGraph->itemCount());
    EXPECT_EQ(graph->PartCount(3, &count), E_FAIL);
    std::int32_t kind = 0;
    EXPECT_EQ(graph->PartKind(3, 0, &kind), E_FAIL);
    double number = 0;
    EXPECT_EQ(graph->PartNumber(3, 0, QStringLiteral("Length"), &number), E_FAIL);
    std::vector<std::int32_t> first(std::size_t(graph->edgeCount()));
    std::vector<std::int32_t> second(first.size());
    EXPECT_EQ(graph->EdgeEnds(graph->edgeCount(), first.data(), second.data()), E_FAIL);
    EXPECT_EQ(graph->SelectItems(0, 1, true), E_FAIL);
    EXPECT_EQ(graph->SelectPart(0, 0, true), E_FAIL);
    ComPtr<IGraphPartsReader> reader;
    EXPECT_EQ(graph->PartsReader(nullptr, 0, reader.put()), E_FAIL);
    double left = 0;
    double bottom = 0;
    double right = 0;
    double top = 0;
    EXPECT_EQ(graph->Bounds(&left, &bottom, &right, &top), E_FAIL);
    ComPtr<IGraphNode> after;
    EXPECT_EQ(graph->get_Node(1, after.put()), E_FAIL);
    EXPECT_FALSE(after);
    EXPECT_EQ(before->get_FeatureCount(&count), E_FAIL);
}

// The owners a graph kept for labels only holds as offsets within blocks of
// items: a joint, which has no feature to own its captions, and a node whose
// feature was read far from its neighbours' (past the reach of an offset)
// take their labels as the whole graph gives them.
TEST(GraphServiceTest, AGraphKeptForLabelsOnlyKnowsJointsAndOwnersReadFarApart)
{
    const auto farApart = [] {
        QList<QByteArray> features {point(1, 152, 0, 0), line(2, 36, {{0, 0}, {100, 0}}),
            line(3, 36, {{100, 0}, {200, 0}}), line(4, 36, {{200, 0}, {300, 0}})};
        // Features of another layer between the chain's first rows and its last.
        for (int k = 0; k < 70000; ++k) {
            features.append(point(10 + k, 153, k, 5000, {}, 2));
        }
        features.append(point(100000, 153, 200, 0));
        features.append(point(100001, 127, 300, 0));
        return mapOf(join(features));
    };
    const ComPtr<Map> whole = farApart();
    const ComPtr<Graph> wholeGraph
        = serviceFor(whole.get(), true)->search(QPointF(0, 0), 1, GraphService::Search::NodeThenEdge);
    ASSERT_TRUE(wholeGraph);
    ASSERT_EQ(wholeGraph->nodeCount(), 4);
    QList<LabelWrite> writes;
    bool joint = false;
    bool far = false;
    for (std::int32_t item = 0; item < wholeGraph->itemCount(); ++item) {
        const FeatureStore::Row owner = wholeGraph->labelOwnerRow(item);
        joint = joint || owner == FeatureStore::NoRow;
        far = far || owner > 0xFFFF;
        writes.append({item, 0, QStringLiteral("label %1").arg(item)});
    }
    ASSERT_TRUE(joint);
    ASSERT_TRUE(far);
    writeInRuns(*wholeGraph, writes, 3);

    const ComPtr<Map> map = farApart();
    const ComPtr<Graph> graph
        = serviceFor(map.get(), true)->search(QPointF(0, 0), 1, GraphService::Search::NodeThenEdge);
    ASSERT_TRUE(graph);
    ASSERT_EQ(queryInterface<IGraphLabelsOnly>(graph.get())->KeepOnlyLabels(), S_OK);
    for (std::int32_t item = 0; item < graph->itemCount(); ++item) {
        EXPECT_EQ(graph->labelOwnerRow(item), wholeGraph->labelOwnerRow(item)) << item;
    }
    writeInRuns(*graph, writes, 3);
    EXPECT_EQ(captionsOf(*map), captionsOf(*whole));
}

// The owners kept for labels only are found block by block, each block's
// parts from its first item on: a graph of many blocks, whose nodes end and
// edges begin inside one, some nodes joints and some with two features,
// keeps every item's owner.
TEST(GraphServiceTest, AGraphKeptForLabelsOnlyKeepsTheOwnersOfEveryBlock)
{
    constexpr int Pipes = 150;
    QList<QByteArray> features {point(1, 152, 0, 0)};
    int id = 1;
    for (int k = 0; k < Pipes; ++k) {
        features.append(line(++id, 36, {{10.0 * k, 0}, {10.0 * k + 10, 0}}));
        if (k % 5 == 4) {
            continue; // a joint
        }
        features.append(point(++id, 153, 10.0 * k + 10, 0));
        if (k % 7 == 0) {
            features.append(point(++id, 127, 10.0 * k + 10, 0));
        }
    }
    const ComPtr<Map> map = mapOf(join(features));
    const ComPtr<Graph> graph
        = serviceFor(map.get(), true)->search(QPointF(0, 0), 1, GraphService::Search::NodeThenEdge);
    ASSERT_TRUE(graph);
    ASSERT_EQ(graph->edgeCount(), Pipes);
    ASSERT_GT(graph->itemCount(), 4 * 64);
    ASSERT_NE(graph->nodeCount() % 64, 0);
    std::vector<FeatureStore::Row> owners;
    for (std::int32_t item = 0; item < graph->itemCount(); ++item) {
        owners.push_back(graph->labelOwnerRow(item));
    }
    ASSERT_NE(std::count(owners.begin(), owners.end(), FeatureStore::NoRow), 0);
    ASSERT_EQ(queryInterface<IGraphLabelsOnly>(graph.get())->KeepOnlyLabels(), S_OK);
    for (std::int32_t item = 0; item < graph->itemCount(); ++item) {
        EXPECT_EQ(graph->labelOwnerRow(item), owners[std::size_t(item)]) << item;
    }
}

// Long runs, whose caption rows and texts have their pages made ahead on
// another thread, leave the map as the same labels written one by one: a
// chain of pipes, some with captions read, every caption made or rewritten,
// in runs of the lengths the calculation hands over.
TEST(GraphServiceTest, LongRunsOfLabelsWriteWhatLabelsOneByOneWrite)
{
    constexpr int Pipes = 1500;
    const auto chain = [] {
        QList<QByteArray> features {point(1, 152, 0, 0)};
        int id = 1;
        for (int k = 0; k < Pipes; ++k) {
            const int pipe = ++id;
            features.append(line(pipe, 36, {{10.0 * k, 0}, {10.0 * k + 10, 0}}));
            features.append(point(++id, 153, 10.0 * k + 10, 0));
            if (k % 3 == 0) {
                features.append(QStringLiteral(R"({"type": "Feature", "id": %1, "properties": {"layer": 1,
                    "kind": 21, "owner": %2, "index": 0, "text": "old %3"},
                    "geometry": {"type": "Point", "coordinates": [%4, 8]}})")
                                    .arg(100000 + k)
                                    .arg(pipe)
                                    .arg(k)
                                    .arg(10 * k + 5)
                                    .toUtf8());
            }
        }
        return mapOf(join(features));
    };
    // Every item's labels: a pipe's two, a node's one, of a length that varies.
    QList<LabelWrite> writes;
    const ComPtr<Map> one = chain();
    const ComPtr<Graph> oneGraph
        = serviceFor(one.get(), true)->search(QPointF(0, 0), 1, GraphService::Search::NodeThenEdge);
    ASSERT_TRUE(oneGraph);
    ASSERT_EQ(oneGraph->edgeCount(), Pipes);
    for (std::int32_t item = oneGraph->itemCount(); item-- > 0;) {
        const bool edge = item >= oneGraph->nodeCount();
        for (std::int32_t index = 0; index < (edge ? 2 : 1); ++index) {
            writes.append({item, index, QStringLiteral("dH=%1 м").arg(QString(item % 7 * 5, u'9'))});
        }
    }
    for (const LabelWrite& write : writes) {
        ASSERT_EQ(oneGraph->SetItemLabel(write.item, write.text, write.index), S_OK);
    }

    for (const std::size_t runLength : {std::size_t(600), std::size_t(3000)}) {
        SCOPED_TRACE(runLength);
        const ComPtr<Map> runs = chain();
        const ComPtr<Graph> graph
            = serviceFor(runs.get(), true)->search(QPointF(0, 0), 1, GraphService::Search::NodeThenEdge);
        ASSERT_TRUE(graph);
        writeInRuns(*graph, writes, runLength);
        EXPECT_EQ(captionsOf(*runs), captionsOf(*one));
        EXPECT_EQ(TColumnBlockWatch::current(), nullptr);
    }
}

// A run stops at its first failure with that failure's code, the labels
// before it written; a run whose texts are no UTF-8, or whose ends go back,
// writes nothing.
TEST(GraphServiceTest, ARunOfLabelsStopsAtItsFirstFailure)
{
    struct Case
    {
        const char* name;
        std::vector<std::int32_t> items;
        std::vector<std::int32_t> indexes;
        QByteArray bytes;
        std::vector<std::uint32_t> ends;
        HRESULT status;
        // The captions of the pipe of id 2 (item 4) then written, indexes 0 and 1.
        QStringList written;
    };
    const QByteArray cyrillic = QStringLiteral("дп").toUtf8();
    const std::vector<Case> cases {
        {"all written", {4, 4}, {0, 1}, "ab", {1, 2}, S_OK, {"a", "b"}},
        {"an item outside the graph", {4, 99, 4}, {0, 0, 1}, "abc", {1, 2, 3}, DISP_E_BADINDEX, {"a"}},
        {"a negative item", {4, -1}, {0, 0}, "ab", {1, 2}, DISP_E_BADINDEX, {"a"}},
        {"a negative index", {4, 4, 4}, {0, -1, 1}, "abc", {1, 2, 3}, E_INVALIDARG, {"a"}},
        {"ends that go back", {4, 4}, {0, 1}, "ab", {2, 1}, E_INVALIDARG, {}},
        {"no UTF-8", {4, 4}, {0, 1}, "a\xff", {1, 2}, E_INVALIDARG, {}},
        {"a character cut by an end", {4, 4}, {0, 1}, cyrillic, {1, 4}, E_INVALIDARG, {}},
        {"characters whole", {4, 4}, {0, 1}, cyrillic, {2, 4}, S_OK, {"д", "п"}},
        {"empty texts", {4, 4}, {0, 1}, "", {0, 0}, S_OK, {"", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ComPtr<Map> map = labelledChain();
        const ComPtr<Graph> graph
            = serviceFor(map.get(), true)->search(QPointF(0, 0), 1, GraphService::Search::NodeThenEdge);
        ASSERT_TRUE(graph);
        ASSERT_EQ(map->store().id(graph->labelOwnerRow(4)), 2);
        EXPECT_EQ(graph->SetItemLabelsUtf8(std::int32_t(c.items.size()), c.items.data(), c.indexes.data(),
                      c.bytes.constData(), c.ends.data()),
            c.status);
        QStringList written;
        for (std::int32_t index = 0; index < 2; ++index) {
            if (const Feature* label = map->label(2, index)) {
                written.append(map->store().captionText(label->row()));
            }
        }
        EXPECT_EQ(written, c.written);
    }
    const ComPtr<Map> map = labelledChain();
    const ComPtr<Graph> graph
        = serviceFor(map.get(), true)->search(QPointF(0, 0), 1, GraphService::Search::NodeThenEdge);
    const std::int32_t item = 4;
    const std::int32_t index = 0;
    const std::uint32_t end = 0;
    EXPECT_EQ(graph->SetItemLabelsUtf8(0, nullptr, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(graph->SetItemLabelsUtf8(-1, &item, &index, "", &end), E_INVALIDARG);
    EXPECT_EQ(graph->SetItemLabelsUtf8(1, nullptr, &index, "", &end), E_POINTER);
    EXPECT_EQ(graph->SetItemLabelsUtf8(1, &item, &index, nullptr, &end), S_OK);
}

// What a plug-in checks against the bound of map coordinates: the vertices
// of the graph's features, of a line's middle too, and none of a caption or
// of what the graph does not reach.
TEST(GraphServiceTest, TheBoundsAreThoseOfTheVerticesOfTheGraphsFeatures)
{
    const ComPtr<Map> map
        = mapOf(join({point(1, 152, -5, 2), line(2, 36, {{-5, 2}, {40, -30}, {100, 2}}), point(3, 127, 100, 2),
            point(4, 21, 900, 900, R"("owner": 2, "index": 0, "text": "Gп=1 т/ч")"), point(5, 127, -700, 800)}));
    const ComPtr<GraphService> service = serviceFor(map.get(), true);
    ComPtr<IGraph> graph;
    ASSERT_EQ(service->GraphAtPoint(0, 0, 10, graph.put()), S_OK);
    const ComPtr<IGraphBounds> bounds = queryInterface<IGraphBounds>(graph.get());
    ASSERT_TRUE(bounds);
    double left = 0;
    double bottom = 0;
    double right = 0;
    double top = 0;
    ASSERT_EQ(bounds->Bounds(&left, &bottom, &right, &top), S_OK);
    EXPECT_EQ(left, -5);
    EXPECT_EQ(bottom, -30);
    EXPECT_EQ(right, 100);
    EXPECT_EQ(top, 2);
    EXPECT_EQ(bounds->Bounds(nullptr, &bottom, &right, &top), E_POINTER);
}

// A map made in memory may hold what no file does: a coordinate that is no
// number is beyond every bound, not a vertex that no comparison sees.
TEST(GraphServiceTest, ACoordinateThatIsNoNumberMakesTheBoundsInfinite)
{
    const ComPtr<Map> map
        = mapOf(join({point(1, 152, 0, 0), line(2, 36, {{0, 0}, {50, 0}, {100, 0}}), point(3, 127, 100, 0)}));
    FeatureStore& store = map->store();
    const FeatureStore::Row row = map->rowOf(2);
    const QPointF points[] = {{0, 0}, {std::numeric_limits<double>::quiet_NaN(), 0}, {100, 0}};
    store.setPoints(row, FeatureShape::Line, points, 3);
    const ComPtr<GraphService> service = serviceFor(map.get(), true);
    ComPtr<IGraph> graph;
    ASSERT_EQ(service->GraphAtPoint(0, 0, 10, graph.put()), S_OK);
    double left = 0;
    double bottom = 0;
    double right = 0;
    double top = 0;
    ASSERT_EQ(queryInterface<IGraphBounds>(graph.get())->Bounds(&left, &bottom, &right, &top), S_OK);
    constexpr double Infinity = std::numeric_limits<double>::infinity();
    EXPECT_EQ(left, -Infinity);
    EXPECT_EQ(bottom, -Infinity);
    EXPECT_EQ(right, Infinity);
    EXPECT_EQ(top, Infinity);
}

namespace {

struct FoundGraph
{
    QList<QPointF> places;
    QList<QList<std::int32_t>> nodeParts;
    QList<std::int32_t> lines;
    std::vector<std::int32_t> first;
    std::vector<std::int32_t> second;
};

FoundGraph found(Graph& graph)
{
    FoundGraph result;
    for (const ComPtr<GraphNode>& node : graph.nodes()) {
        result.places.append(node->position());
    }
    result.nodeParts = nodeFeatures(graph);
    result.lines = edgeLines(graph);
    const auto edges = static_cast<std::int32_t>(graph.edges().size());
    result.first.resize(std::size_t(edges));
    result.second.resize(std::size_t(edges));
    EXPECT_EQ(graph.EdgeEnds(edges, result.first.data(), result.second.data()), S_OK);
    return result;
}

} // namespace

TEST(GraphServiceTest, ALargeNetworkIsFoundTheSameOnOneCoreAndOnSeveral)
{
    // Fifty thousand pipes snaking over a wide grid (a hundred thousand line
    // ends: enough for the long passes to split between threads), each
    // ending within the tolerance of the next one's start or exactly on it,
    // consumers and valves on some of the joints; the first row lies below
    // zero.
    const int pipes = 50000;
    const int perRow = 400;
    const double step = 37.5;
    auto at = [&](int i) {
        const int row = i / perRow;
        const int column = row % 2 == 0 ? i % perRow : perRow - 1 - i % perRow;
        return QPointF(column * step - 1000, row * step - 20);
    };
    QList<QByteArray> features {point(1, 152, at(0).x(), at(0).y())};
    for (int i = 0; i < pipes; ++i) {
        const QPointF end = at(i + 1) + (i % 7 == 0 ? QPointF() : QPointF(0.125, -0.25));
        features.append(line(10 + i, 36, {at(i), end}));
        if (i % 11 == 3) {
            features.append(point(100000 + i, 127, at(i + 1).x(), at(i + 1).y()));
        }
        // Open valves, some beside a consumer: a node lies at its first point of role 0.
        if (i % 13 == 5) {
            features.append(point(200000 + i, 57, at(i + 1).x() + 0.25, at(i + 1).y() + 0.125));
        }
    }
    const ComPtr<Map> map = mapOf(join(features));
    const ComPtr<GraphService> service = serviceFor(map.get(), true);
    service->setSnapTolerance(0.5);

    const ComPtr<Graph> onAll = service->search(at(0), 1e-9, GraphService::Search::NodeThenEdge);
    ASSERT_TRUE(onAll);
    const FoundGraph all = found(*onAll);
    EXPECT_EQ(all.lines.size(), pipes);
    ASSERT_EQ(all.places.size(), pipes + 1);
    for (int n = 0; n <= pipes; n += 997) {
        EXPECT_LE(QLineF(all.places[n], at(n)).length(), 0.5) << n;
    }
    const TPinnedToOneCore oneCore;
    ASSERT_TRUE(oneCore.pinned());
    const ComPtr<Graph> onOne = service->search(at(0), 1e-9, GraphService::Search::NodeThenEdge);
    ASSERT_TRUE(onOne);
    const FoundGraph one = found(*onOne);
    EXPECT_EQ(one.places, all.places);
    EXPECT_EQ(one.nodeParts, all.nodeParts);
    EXPECT_EQ(one.lines, all.lines);
    EXPECT_EQ(one.first, all.first);
    EXPECT_EQ(one.second, all.second);
}
