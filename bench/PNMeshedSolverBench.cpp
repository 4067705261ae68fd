// The solver on meshed networks of 10^3 to 10^5 nodes (plugin/tests/MeshedNetworks.h:
// grids fed at a corner, grids with 6% of their edges missing, a ring main
// with branches, two rings joined by two ties; hilly terrain), beside EPANET
// (epanet-js on Node.js) solving the same network.
//
// BM_MeshedNewton times Newton's method alone, after the numbering and the
// forest, as a run reaches it when the iteration gives up at once;
// BM_MeshedCalculateMode times what a script's CalculateMode does: the
// iteration first, then Newton's method. Counters:
//   steps           Newton's steps
//   epanet_ms       EPANET's solution: opening the solver, its initial state and the run (not reading the file)
//   epanet_trials   EPANET's trials
//   time_ratio      our time over EPANET's
//   head_diff       the largest difference of a node's head, over the largest head difference in the network
//   flow_diff       the largest difference of a rib's flow, over the largest flow
//
// EPANET is given the network with the Chezy-Manning law, each pipe's
// roughness chosen so that its resistance equals the solver's (heads in
// metres: a pressure in MPa over 0.00981 plus the height); the factor that
// links a pipe's roughness, length and diameter to its resistance is taken
// from EPANET itself, on one pipe of each diameter. Run from the source
// folder, or name the script with EPANET_MESH_SCRIPT; without Node.js the
// EPANET counters are left out.

#include "platform/registry/Registry.h"
#include "plugin/PNPumps.h"
#include "plugin/PNSolver.h"
#include "plugin/PipeNets.h"
#include "plugin/tests/MeshedNetworks.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <vector>

namespace {

// An empty pump catalogue, which the solver reads at every run.
class EmptyCatalogue
{
public:
    EmptyCatalogue()
    {
        {
            QSqlDatabase db
                = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("PNMeshedSolverBench"));
            db.setDatabaseName(QDir(m_folder.path()).filePath(QString::fromUtf16(PumpDatabaseFileName)));
            db.open();
            QSqlQuery(db).exec(QStringLiteral("CREATE TABLE \"d_Pumps\" (\"Name\" TEXT, \"ID\" INTEGER, \"Apprx\" "
                                              "INTEGER, \"PointCount\" INTEGER, \"Data\" BLOB, \"Pmin\" REAL, "
                                              "\"Pmax\" REAL, \"Qmin\" REAL, \"Qmax\" REAL)"));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("PNMeshedSolverBench"));
        Registry::useMemoryStore();
        Registry::instance().writeString(RegistryRoot::CurrentUser, QString::fromUtf16(PumpSettingsRegistryKey),
            QStringLiteral("DatabaseName"), m_folder.path());
        // The networks' input files stay for a look at them.
        m_folder.setAutoRemove(!qEnvironmentVariableIsSet("EPANET_MESH_KEEP"));
    }

    QString folder() const { return m_folder.path(); }

private:
    QTemporaryDir m_folder;
};

EmptyCatalogue& catalogue()
{
    static EmptyCatalogue instance;
    return instance;
}

QString epanetScript()
{
    const QByteArray named = qgetenv("EPANET_MESH_SCRIPT");
    return named.isEmpty() ? QStringLiteral("bench/epanet/solve-mesh.mjs") : QString::fromLocal8Bit(named);
}

struct EpanetRun
{
    double seconds = 0;
    int trials = 0;
    std::map<QString, double> values;
};

// Runs the script on the input file; nothing when it cannot run.
std::optional<EpanetRun> runEpanet(const QString& inp)
{
    if (!QFile::exists(epanetScript())) {
        return std::nullopt;
    }
    const QString results = inp + QStringLiteral(".out");
    QProcess node;
    node.start(QStringLiteral("node"), {epanetScript(), inp, results});
    if (!node.waitForFinished(3'600'000) || node.exitCode() != 0) {
        return std::nullopt;
    }
    const QJsonObject summary = QJsonDocument::fromJson(node.readAllStandardOutput()).object();
    EpanetRun run;
    run.seconds = summary.value(QStringLiteral("solve")).toDouble();
    run.trials = summary.value(QStringLiteral("trials")).toInt();
    QFile file(results);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QStringList parts = in.readLine().split(QLatin1Char(' '));
        if (parts.size() == 3) {
            run.values[parts[0] + parts[1]] = parts[2].toDouble();
        }
    }
    return run;
}

// Head in metres of a pressure in MPa.
double headOf(const TPipeNetNode& node)
{
    return node.State().P / PressurePerMetre + node.Height();
}

// EPANET's resistance of a pipe of each diameter, per unit of length and
// squared roughness, in metres per (m3/s)^2: one pipe of each from a
// reservoir to a junction that takes 0.01 m3/s.
std::map<double, double> chezyManningFactors(const std::vector<double>& diameters, const QString& folder)
{
    constexpr double length = 100;
    constexpr double roughness = 0.01;
    constexpr double flow = 0.01;
    constexpr double head = 1000;
    const QString inp = QDir(folder).filePath(QStringLiteral("factors.inp"));
    {
        QFile file(inp);
        file.open(QIODevice::WriteOnly);
        QTextStream out(&file);
        out.setRealNumberPrecision(17);
        out << "[JUNCTIONS]\n";
        for (std::size_t k = 0; k < diameters.size(); ++k) {
            out << "J" << k << " 0 " << flow << "\n";
        }
        out << "[RESERVOIRS]\nR " << head << "\n[PIPES]\n";
        for (std::size_t k = 0; k < diameters.size(); ++k) {
            out << "P" << k << " R J" << k << " " << length << " " << diameters[k] * 1000 << " " << roughness
                << " 0 Open\n";
        }
        out << "[OPTIONS]\nUnits CMS\nHeadloss C-M\nAccuracy 0.00000001\nTrials 200\n[END]\n";
    }
    std::map<double, double> factors;
    const std::optional<EpanetRun> run = runEpanet(inp);
    if (!run) {
        return factors;
    }
    for (std::size_t k = 0; k < diameters.size(); ++k) {
        const double loss = head - run->values.at(QStringLiteral("HJ%1").arg(k));
        const double q = run->values.at(QStringLiteral("QP%1").arg(k));
        factors[diameters[k]] = loss / (q * q) / (roughness * roughness * length);
    }
    return factors;
}

struct Case
{
    EmptyCatalogue& catalogue = ::catalogue();
    ComPtr<TPipeNet> net = makeComObject<TPipeNet>();
    meshed::Built built;
    // The nodes and ribs in the order the input file names them (N0..., P0...).
    std::vector<TPipeNetNode*> nodes;
    std::vector<TPipeNetRib*> ribs;
    std::optional<EpanetRun> epanet;

    Case(meshed::Shape shape, int nodeCount)
    {
        meshed::Generator generator(*net, {shape, nodeCount, /*hilly=*/true, /*pump=*/false, 7});
        built = generator.build(1);
        for (const auto& node : net->Nodes()) {
            nodes.push_back(node.get());
        }
        for (const auto& rib : net->Ribs()) {
            ribs.push_back(rib.get());
        }
    }
    ~Case() { net->Clear(); }

    // Writes the network as EPANET's input and solves it there.
    void runEpanet()
    {
        std::vector<double> diameters;
        for (const TPipeNetRib* rib : ribs) {
            if (std::find(diameters.begin(), diameters.end(), rib->GetD()) == diameters.end()) {
                diameters.push_back(rib->GetD());
            }
        }
        const std::map<double, double> factors = chezyManningFactors(diameters, catalogue.folder());
        if (factors.empty()) {
            return;
        }
        const QString inp = QDir(catalogue.folder()).filePath(QStringLiteral("net.inp"));
        {
            QFile file(inp);
            file.open(QIODevice::WriteOnly);
            QTextStream out(&file);
            out.setRealNumberPrecision(17);
            out << "[JUNCTIONS]\n";
            std::map<const TPipeNetNode*, int> ids;
            for (std::size_t i = 0; i < nodes.size(); ++i) {
                ids[nodes[i]] = int(i);
                if (nodes[i] != built.source) {
                    out << "N" << i << " " << nodes[i]->Height() << " " << nodes[i]->State().Q << "\n";
                }
            }
            out << "[RESERVOIRS]\nN" << ids[built.source] << " "
                << built.source->State().Pnom / PressurePerMetre + built.source->Height() << "\n[PIPES]\n";
            for (std::size_t k = 0; k < ribs.size(); ++k) {
                const TPipeNetRib& rib = *ribs[k];
                const double resistance = RibResistance(rib, 0) / PressurePerMetre;
                const double roughness = std::sqrt(resistance / (factors.at(rib.GetD()) * rib.Length()));
                out << "P" << k << " N" << ids[rib.NodeFrom()] << " N" << ids[rib.NodeTo()] << " " << rib.Length()
                    << " " << rib.GetD() * 1000 << " " << roughness << " 0 Open\n";
            }
            out << "[OPTIONS]\nUnits CMS\nHeadloss C-M\nAccuracy 0.00000001\nTrials 200\n[END]\n";
        }
        epanet = ::runEpanet(inp);
    }

    void forgetFlows()
    {
        for (const auto& rib : net->Ribs()) {
            rib->MutableState().Q = 0;
            rib->MutableState().dP = 0;
        }
    }

    // Seconds of one run; false, with the message, when the solver fails.
    bool solve(TSolveMethod method, double& seconds, TSolveReport& report, QString& failure)
    {
        forgetFlows();
        const auto start = std::chrono::steady_clock::now();
        try {
            report = CalculatePipeNet(*net, built.source, method);
        } catch (const Exception& e) {
            failure = e.message();
            return false;
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return true;
    }

    // EPANET's counters and the largest differences from its results.
    void compare(benchmark::State& state, double seconds) const
    {
        if (!epanet) {
            return;
        }
        double headRange = 0;
        double lowest = INFINITY;
        double highest = -INFINITY;
        double headDiff = 0;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            const double head = headOf(*nodes[i]);
            lowest = std::min(lowest, head);
            highest = std::max(highest, head);
            headDiff = std::max(headDiff, std::abs(head - epanet->values.at(QStringLiteral("HN%1").arg(i))));
        }
        headRange = highest - lowest;
        double largestFlow = 0;
        double flowDiff = 0;
        for (std::size_t k = 0; k < ribs.size(); ++k) {
            const TPipeNetRib& rib = *ribs[k];
            const double q = rib.NodeFrom()->Index() < rib.NodeTo()->Index() ? rib.State().Q : -rib.State().Q;
            largestFlow = std::max(largestFlow, std::abs(q));
            flowDiff = std::max(flowDiff, std::abs(q - epanet->values.at(QStringLiteral("QP%1").arg(k))));
        }
        if (qEnvironmentVariableIsSet("EPANET_MESH_KEEP")) {
            QFile file(QDir(catalogue.folder()).filePath(QStringLiteral("ours.txt")));
            file.open(QIODevice::WriteOnly);
            QTextStream out(&file);
            out.setRealNumberPrecision(17);
            for (std::size_t i = 0; i < nodes.size(); ++i) {
                out << "H N" << i << " " << headOf(*nodes[i]) << "\n";
            }
            for (std::size_t k = 0; k < ribs.size(); ++k) {
                const TPipeNetRib& rib = *ribs[k];
                out << "Q P" << k << " "
                    << (rib.NodeFrom()->Index() < rib.NodeTo()->Index() ? rib.State().Q : -rib.State().Q) << "\n";
            }
        }
        state.counters["epanet_ms"] = epanet->seconds * 1000;
        state.counters["epanet_trials"] = epanet->trials;
        state.counters["time_ratio"] = seconds / epanet->seconds;
        state.counters["head_diff"] = headDiff / headRange;
        state.counters["flow_diff"] = flowDiff / largestFlow;
    }
};

void measure(benchmark::State& state, TSolveMethod method)
{
    Case c(meshed::Shape(state.range(0)), int(state.range(1)));
    if (method == TSolveMethod::Newton) {
        c.runEpanet();
    }
    double best = INFINITY;
    TSolveReport report;
    for (auto _ : state) {
        double seconds = 0;
        QString failure;
        if (!c.solve(method, seconds, report, failure)) {
            state.SkipWithError(failure.toStdString().c_str());
            return;
        }
        best = std::min(best, seconds);
        state.SetIterationTime(seconds);
    }
    state.SetLabel(meshed::shapeName(meshed::Shape(state.range(0))));
    state.counters["nodes"] = double(c.net->NodeCount());
    state.counters["steps"] = report.NewtonSteps;
    state.counters["iterations"] = report.Iterations;
    c.compare(state, best);
}

void BM_MeshedNewton(benchmark::State& state)
{
    measure(state, TSolveMethod::Newton);
}

void BM_MeshedCalculateMode(benchmark::State& state)
{
    measure(state, TSolveMethod::Auto);
}

void sizes(benchmark::internal::Benchmark* bench)
{
    for (int shape = 0; shape < 4; ++shape) {
        for (int nodes : {1'000, 10'000, 100'000}) {
            bench->Args({shape, nodes});
        }
    }
}

BENCHMARK(BM_MeshedNewton)->Apply(sizes)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_MeshedCalculateMode)->Apply(sizes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    // Qt Sql loads its SQLite driver as a plug-in, which takes an application object.
    QCoreApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}
