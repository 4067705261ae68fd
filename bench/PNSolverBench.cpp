// The iterative solver on lattices of a thousand to a hundred thousand nodes:
// ten rings of nodes around the base node, each node fed from two nodes of
// the ring before over pipes of unequal length, consumptions varying from
// node to node. One iteration visits every node and rib a fixed number of
// times, so its cost grows linearly (the fitted complexity reads N); the run
// to convergence adds the numbering, the forest and the catalogue's reading
// once, and takes the same number of iterations at every size.
//
// Square grids fed at a corner are measured by PNMeshedSolverBench: their
// early iterations ask some ribs to carry water against the numbering, where
// Newton's method takes over.

#include "platform/registry/Registry.h"
#include "plugin/PNPumps.h"
#include "plugin/PNSolver.h"
#include "plugin/PipeNets.h"

#include <QCoreApplication>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr int rings = 10;

// An empty pump catalogue, which the solver reads at every run.
class EmptyCatalogue
{
public:
    EmptyCatalogue()
    {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("PNSolverBench"));
            db.setDatabaseName(QDir(m_folder.path()).filePath(QString::fromUtf16(PumpDatabaseFileName)));
            db.open();
            QSqlQuery(db).exec(QStringLiteral("CREATE TABLE \"d_Pumps\" (\"Name\" TEXT, \"ID\" INTEGER, \"Apprx\" "
                                              "INTEGER, \"PointCount\" INTEGER, \"Data\" BLOB, \"Pmin\" REAL, "
                                              "\"Pmax\" REAL, \"Qmin\" REAL, \"Qmax\" REAL)"));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("PNSolverBench"));
        Registry::useMemoryStore();
        Registry::instance().writeString(RegistryRoot::CurrentUser, QString::fromUtf16(PumpSettingsRegistryKey),
            QStringLiteral("DatabaseName"), m_folder.path());
    }

private:
    QTemporaryDir m_folder;
};

struct Lattice
{
    EmptyCatalogue catalogue;
    ComPtr<TPipeNet> net = makeComObject<TPipeNet>();
    TPipeNetNode* source = nullptr;

    explicit Lattice(int nodeCount)
    {
        const int width = std::max(2, nodeCount / rings);
        source = net->NewNode();
        source->MutableState().Pnom = 1.0;
        std::vector<TPipeNetNode*> previous;
        for (int k = 0; k < rings; ++k) {
            std::vector<TPipeNetNode*> ring;
            for (int j = 0; j < width; ++j) {
                TPipeNetNode* node = net->NewNode();
                node->MutableState().Q = 0.002;
                ring.push_back(node);
            }
            for (int j = 0; j < width; ++j) {
                if (k == 0) {
                    pipe(source, ring[j], 100, 0.3);
                } else {
                    pipe(previous[j], ring[j], 100, 0.15);
                    pipe(previous[(j + 1) % width], ring[j], 130, 0.15);
                }
            }
            previous = std::move(ring);
        }
    }
    ~Lattice() { net->Clear(); }

    void pipe(TPipeNetNode* a, TPipeNetNode* b, double length, double d)
    {
        TPipeNetRib* rib = net->NewRib(a, b, true);
        rib->SetLength(length);
        rib->SetD(d);
        rib->K() = 0.0005;
    }

    // A run starts from the flows the last one left; each measured run starts afresh.
    void forgetFlows()
    {
        for (const auto& rib : net->Ribs()) {
            rib->MutableState().Q = 0;
            rib->MutableState().dP = 0;
        }
    }

    // Seconds of one run with the iteration limit; false, with the message, when the solver fails.
    bool solve(int iterationLimit, double& seconds, QString& failure, TSolveMethod method = TSolveMethod::Auto)
    {
        forgetFlows();
        net->IterationLimit = iterationLimit;
        const auto start = std::chrono::steady_clock::now();
        try {
            CalculatePipeNet(*net, source, method);
        } catch (const Exception& e) {
            failure = e.message();
            return false;
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return true;
    }
};

double peakMebibytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024;
}

void BM_SolverToConvergence(benchmark::State& state)
{
    Lattice lattice(int(state.range(0)));
    for (auto _ : state) {
        double seconds = 0;
        QString failure;
        if (!lattice.solve(1000, seconds, failure)) {
            state.SkipWithError(failure.toStdString().c_str());
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["iterations"] = lattice.net->IterationCount + 1;
    // The process's peak: the sizes run in ascending order, so each shows its own.
    state.counters["peak_MiB"] = peakMebibytes();
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SolverToConvergence)
    ->RangeMultiplier(10)
    ->Range(1'000, 100'000)
    ->UseManualTime()
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// The time of one iteration: a run of six iterations less a run of one, of
// the iteration alone (a run that stops at its limit otherwise goes on by Newton's method).
void BM_SolverIteration(benchmark::State& state)
{
    constexpr int extra = 5;
    Lattice lattice(int(state.range(0)));
    for (auto _ : state) {
        double one = 0;
        double more = 0;
        QString failure;
        if (!lattice.solve(0, one, failure, TSolveMethod::Iteration)
            || !lattice.solve(extra, more, failure, TSolveMethod::Iteration)) {
            state.SkipWithError(failure.toStdString().c_str());
            return;
        }
        if (lattice.net->IterationCount != extra) {
            state.SkipWithError("converged before the iterations measured");
            return;
        }
        state.SetIterationTime((more - one) / extra);
    }
    state.counters["nodes"] = double(lattice.net->NodeCount());
    state.counters["ribs"] = double(lattice.net->RibCount());
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SolverIteration)
    ->RangeMultiplier(10)
    ->Range(1'000, 100'000)
    ->UseManualTime()
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Qt Sql loads its SQLite driver as a plug-in, which takes an application object.
    QCoreApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}
