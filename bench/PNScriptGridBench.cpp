// A meshed grid of pipes built, and thinned, through the pipe network's
// automation objects, as a script does it: a node by AddNode, a rib between
// right and lower neighbours by AddRib with its length set, then every tenth
// node deleted with its ribs. Measured two ways:
//
// - BM_ScriptBuildGrid, BM_ScriptRemoveNodes: a JavaScript program run by
//   the host's script engine (ScriptHost), the whole path a script takes;
// - BM_DispatchBuildGrid: the calls the script engine makes of the objects,
//   made directly: a member's identifier asked by name (GetIDsOfNames), then
//   Invoke with the arguments as variants. This is the objects' share alone.
//
// The counter "partUs" is the time per part made (a node or a rib), or per
// node deleted. A grid of 10^5 nodes must be built by a script in 3 s at
// most, and 10^4 of its nodes deleted in under a second.

#include "bench/BenchMain.h"
#include "host/core/ScriptHost.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/ClassRegistry.h"
#include "platform/registry/Registry.h"
#include "plugin/PNComServer.h"
#include "plugin/PipeNets.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

int sideOf(std::int64_t nodes)
{
    return std::max(2, int(std::lround(std::sqrt(double(nodes)))));
}

// Parts a grid of side * side nodes has: its nodes and its ribs.
double partsOf(int side)
{
    return double(side) * side + 2.0 * side * (side - 1);
}

QString gridProgram(int side)
{
    return QStringLiteral("var side = %1;\n"
                          "var net = createObject('Torrevane.PipeNet');\n"
                          "var nodes = [];\n"
                          "for (var i = 0; i < side * side; i++) {\n"
                          "    nodes.push(net.AddNode());\n"
                          "}\n"
                          "for (var r = 0; r < side; r++) {\n"
                          "    for (var c = 0; c < side; c++) {\n"
                          "        var n = nodes[r * side + c];\n"
                          "        if (c + 1 < side) {\n"
                          "            net.AddRib(n, nodes[r * side + c + 1], false).Length = 100;\n"
                          "        }\n"
                          "        if (r + 1 < side) {\n"
                          "            net.AddRib(n, nodes[(r + 1) * side + c], false).Length = 100;\n"
                          "        }\n"
                          "    }\n"
                          "}\n"
                          "net.NodeCount + net.RibCount;\n")
        .arg(side);
}

const QString removeProgram = QStringLiteral("for (var i = 0; i < nodes.length; i += 10) {\n"
                                             "    nodes[i].Delete();\n"
                                             "}\n"
                                             "net.NodeCount;\n");

class Server
{
public:
    Server()
    {
        Registry::useMemoryStore();
        CreateTorrevaneComServer(modulePathOf(reinterpret_cast<const void*>(&CreateTorrevaneComServer)));
    }
    ~Server() { FreeTorrevaneComServer(); }
};

void BM_ScriptBuildGrid(benchmark::State& state)
{
    Server server;
    const int side = sideOf(state.range(0));
    const QString program = gridProgram(side);
    for (auto _ : state) {
        auto host = std::make_unique<ScriptHost>([](const QString&) {});
        const int parts = host->evaluate(program).toInt();
        state.PauseTiming();
        if (parts != int(partsOf(side))) {
            state.SkipWithError("the grid has the wrong number of parts");
            return;
        }
        // The host and its objects go outside the time.
        host.reset();
        state.ResumeTiming();
    }
    state.counters["partUs"] = benchmark::Counter(
        partsOf(side) * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScriptBuildGrid)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_ScriptRemoveNodes(benchmark::State& state)
{
    Server server;
    const int side = sideOf(state.range(0));
    const int removed = (side * side + 9) / 10;
    for (auto _ : state) {
        state.PauseTiming();
        auto host = std::make_unique<ScriptHost>([](const QString&) {});
        host->evaluate(gridProgram(side));
        state.ResumeTiming();
        const int left = host->evaluate(removeProgram).toInt();
        state.PauseTiming();
        if (left != side * side - removed) {
            state.SkipWithError("the wrong number of nodes is left");
            return;
        }
        host.reset();
        state.ResumeTiming();
    }
    state.counters["partUs"] = benchmark::Counter(
        removed * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScriptRemoveNodes)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A member called as the script engine calls it: its identifier by name, then Invoke.
OleVariant invoke(IDispatch* object, const QString& name, std::uint16_t flags, std::vector<OleVariant> args = {})
{
    return oleInvoke(object, name, flags, std::move(args));
}

void BM_DispatchBuildGrid(benchmark::State& state)
{
    Server server;
    const int side = sideOf(state.range(0));
    const QString addNode = QStringLiteral("AddNode");
    const QString addRib = QStringLiteral("AddRib");
    const QString length = QStringLiteral("Length");
    for (auto _ : state) {
        ComPtr<IDispatch> net = CreateOleObject(QStringLiteral("Torrevane.PipeNet"));
        std::vector<OleVariant> nodes;
        nodes.reserve(std::size_t(side) * std::size_t(side));
        for (int i = 0; i < side * side; ++i) {
            nodes.push_back(invoke(net.get(), addNode, DISPATCH_METHOD));
        }
        const auto rib = [&](const OleVariant& from, const OleVariant& to) {
            const OleVariant made = invoke(net.get(), addRib, DISPATCH_METHOD, {from, to, OleVariant(false)});
            invoke(made.toDispatch().get(), length, DISPATCH_PROPERTYPUT, {OleVariant(100.0)});
        };
        for (int r = 0; r < side; ++r) {
            for (int c = 0; c < side; ++c) {
                const OleVariant& node = nodes[std::size_t(r * side + c)];
                if (c + 1 < side) {
                    rib(node, nodes[std::size_t(r * side + c + 1)]);
                }
                if (r + 1 < side) {
                    rib(node, nodes[std::size_t((r + 1) * side + c)]);
                }
            }
        }
        const int parts = oleGet(net.get(), QStringLiteral("NodeCount")).toInt()
            + oleGet(net.get(), QStringLiteral("RibCount")).toInt();
        if (parts != int(partsOf(side))) {
            state.SkipWithError("the grid has the wrong number of parts");
            return;
        }
        state.PauseTiming();
        nodes.clear();
        oleCall(net.get(), QStringLiteral("Clear"));
        net = nullptr;
        state.ResumeTiming();
    }
    state.counters["partUs"] = benchmark::Counter(
        partsOf(side) * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DispatchBuildGrid)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    return runBenchmarks(argc, argv);
}
