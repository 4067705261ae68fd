/*
 * Checks the hydraulic calculation of a pipe network: hand-computed trees and loops, flow limits,
 * failures with their messages, generated meshes and two example scripts. The fixture writes a
 * pump catalogue into a temporary SQLite file and records its folder in the registry before it
 * makes the network, which reads that folder. Small builders add nodes, pipes and pumps, and
 * solve() runs the network through its automation call and returns the error text, empty for
 * success. Tests that choose a method or need a report call CalculatePipeNet() instead, where an
 * iteration comes first and Newton's method takes over when it fails or ends out of balance. A run
 * numbers the nodes from the base node, and a flow is positive from the smaller number to the
 * larger.
 */
#include "plugin/PNSolver.h"

#include "host/core/ScriptHost.h"
#include "platform/com/ErrorInfo.h"
#include "platform/registry/Registry.h"
#include "plugin/PNPumps.h"
#include "plugin/PipeNets.h"
#include "plugin/tests/MeshedNetworks.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

// A script of a test stops after a minute, whatever goes wrong.
ScriptLimits minuteLimit()
{
    ScriptLimits limits;
    limits.timeoutSeconds = 60;
    return limits;
}

using Curve = std::vector<std::pair<double, double>>;

// Heads in MPa at flows in m3/s: the solver adds them to pressures as they are.
const Curve mainPumpCurve {{0.0, 0.5}, {0.04, 0.45}, {0.08, 0.35}, {0.12, 0.2}};

// Lays the points out as flow and head in turn, 16 bytes a point with no header, so the four
// points of mainPumpCurve make 64 bytes. The number of points is not in the data and goes into the
// PointCount column.
QByteArray curveData(const Curve& curve)
{
    QByteArray data;
    for (const auto& [q, h] : curve) {
        for (double value : {q, h}) {
            // Going through an integer fixes the byte order, so the stored bytes are the same on
            // any machine.
            const auto raw = qToLittleEndian(std::bit_cast<std::uint64_t>(value));
            data.append(reinterpret_cast<const char*>(&raw), sizeof raw);
        }
    }
    return data;
}

// The curve's head at q inside its points, worked out here on its own.
double headOf(const Curve& curve, double q)
{
    for (std::size_t i = 1; i < curve.size(); ++i) {
        if (q <= curve[i].first) {
            const auto [q0, h0] = curve[i - 1];
            const auto [q1, h1] = curve[i];
            // Linear between neighbouring points. At 0.05 in mainPumpCurve the segment is 0.04 to
            // 0.08, so the head is 0.45 - 0.1 * 0.01 / 0.04 = 0.425.
            return h0 + (h1 - h0) * (q - q0) / (q1 - q0);
        }
    }
    // Reached when q lies past the last point. The tests ask only for flows inside the curve, so a
    // zero here means a wrong number in a test.
    return 0;
}

// The pump catalogue "d_Pumps" in a temporary folder, written through a connection of its own.
class PumpCatalogue
{
public:
    PumpCatalogue()
    {
        // The connection has a name of its own, so it neither replaces nor shares the one the
        // solver reads the catalogue through.
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("PNSolverTestWriter"));
        m_db.setDatabaseName(QDir(m_dir.path()).filePath(QStringLiteral("torrevane.sqlite")));
        m_db.open();
        exec(QStringLiteral("CREATE TABLE \"d_Pumps\" (\"Name\" TEXT, \"ID\" INTEGER, \"Apprx\" INTEGER, "
                            "\"PointCount\" INTEGER, \"Data\" BLOB, \"Pmin\" REAL, \"Pmax\" REAL, "
                            "\"Qmin\" REAL, \"Qmax\" REAL)"));
    }
    ~PumpCatalogue()
    {
        // Qt expects no handle to a connection when it is removed by name, so the connection is
        // closed and the member emptied first.
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("PNSolverTestWriter"));
    }

    QString folder() const { return m_dir.path(); }

    // Returns nothing because ASSERT macros work only in void functions, which is also why the
    // constructor calls this one rather than asserting itself.
    void exec(const QString& statement)
    {
        QSqlQuery query(m_db);
        ASSERT_TRUE(query.exec(statement)) << query.lastError().text().toStdString();
    }

    // Qmin and Qmax are taken from the first and last points, so the curve must not be empty and
    // must be sorted by flow.
    void addPump(int id, const Curve& curve)
    {
        QSqlQuery query(m_db);
        query.prepare(QStringLiteral("INSERT INTO \"d_Pumps\" VALUES (?, ?, 0, ?, ?, 0, 1, ?, ?)"));
        for (const QVariant& value :
            {QVariant(QStringLiteral("Насос %1").arg(id)), QVariant(id), QVariant(int(curve.size())),
                QVariant(curveData(curve)), QVariant(curve.front().first), QVariant(curve.back().first)}) {
            // The values are bound by position, so their order must follow the question marks:
            // name, ID, point count, data, lowest flow, highest flow.
            query.addBindValue(value);
        }
        ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
    }

    // The data and the point count change in one statement, since neither can be read rightly
    // without the other. The Qmin and Qmax columns keep what addPump() wrote.
    void replaceCurve(int id, const Curve& curve)
    {
        QSqlQuery query(m_db);
        query.prepare(QStringLiteral("UPDATE \"d_Pumps\" SET \"Data\" = ?, \"PointCount\" = ? WHERE \"ID\" = ?"));
        query.addBindValue(curveData(curve));
        query.addBindValue(int(curve.size()));
        query.addBindValue(id);
        ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
    }

private:
    // Declared before the connection and so destroyed after it: the folder is deleted when nothing
    // of this class holds the file open any more.
    QTemporaryDir m_dir;
    QSqlDatabase m_db;
};

// The iteration stops when no pressure difference changes by 1e-4 MPa, so the
// flows of a converged loop still lag their fixed point by about that much
// over twice a rib's resistance and flow (1e-4 / (2 * 200 * 0.01) here).
constexpr double flowLag = 5e-5;

class PNSolverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Registry::useMemoryStore();
        clearErrorInfo();
        // Saved before the network is made, because making it loads the catalogue's folder into
        // these process-wide settings.
        m_savedSettings = PumpTableSettings();
        m_catalogue.addPump(1, mainPumpCurve);
        // A new network reads where its catalogue is.
        Registry::instance().writeString(RegistryRoot::CurrentUser, QString::fromUtf16(PumpSettingsRegistryKey),
            QStringLiteral("DatabaseName"), m_catalogue.folder());
        m_net = makeComObject<TPipeNet>();
    }
    void TearDown() override
    {
        m_net = nullptr;
        clearErrorInfo();
        PumpTableSettings() = m_savedSettings;
    }

public:
    // The builders, public for the table of fault cases.
    TPipeNet& net() { return *m_net; }

    // The node belongs to the network, so the pointer is of no use after net().Clear(). A negative
    // q makes the node a supplier instead of a consumer.
    TPipeNetNode* node(double q = 0, const QString& name = {})
    {
        TPipeNetNode* result = net().NewNode();
        result->MutableState().Q = q;
        result->SetName(name);
        return result;
    }
    // Sets the given pressure and nothing more. What makes a node the base node is being passed to
    // solve() or CalculatePipeNet().
    TPipeNetNode* base(double pnom)
    {
        TPipeNetNode* result = node();
        result->MutableState().Pnom = pnom;
        return result;
    }
    // Lengths and diameters are in metres. The defaults give the resistance 100 * 4e6 / 200^5.6 *
    // 0.0005 * 86400^2 = 194.218, the number that many expectations below are built on.
    TPipeNetRib* pipe(TPipeNetNode* a, TPipeNetNode* b, double length = 100, double d = 0.2, double k = 0.0005)
    {
        TPipeNetRib* rib = net().NewRib(a, b, true);
        rib->SetLength(length);
        rib->SetD(d);
        rib->K() = k;
        return rib;
    }
    // The ID ties the rib to a row of the catalogue, not to a fixed curve: changing or deleting
    // the row changes the next run.
    TPipeNetRib* pump(TPipeNetNode* a, TPipeNetNode* b, int id = 1)
    {
        TPipeNetRib* rib = net().NewRib(a, b, true);
        rib->SetPumpID(id);
        return rib;
    }

protected:
    // Runs the solver as a script does: the message of a failed run, empty for success.
    std::string solve(TPipeNetNode* from) { return solveMessage(from).toStdString(); }
    QString solveMessage(TPipeNetNode* from)
    {
        // A message left over from an earlier run must not be taken for this one's.
        clearErrorInfo();
        const HRESULT status = net().CalculateMode(from ? from->AutomationObject().get() : nullptr);
        if (SUCCEEDED(status)) {
            return {};
        }
        ComPtr<IErrorInfo> info;
        GetErrorInfo(0, info.put());
        // Keeps a failure that left no error information from looking like the empty string of a
        // success.
        QString description = QStringLiteral("<failed without a message>");
        if (info) {
            info->GetDescription(&description);
        }
        return description;
    }

    // Inflow minus consumption and outflow of every node but the base one.
    std::vector<double> imbalances() const
    {
        std::vector<double> result;
        for (const auto& n : m_net->Nodes()) {
            // Node 0 supplies whatever the others take, so it has no balance of its own to check.
            if (n->Index() == 0) {
                continue;
            }
            double balance = -n->State().Q;
            for (const TPipeNetRib* rib : n->Ribs()) {
                // A neighbour with a smaller number sends water in when the flow is positive, one
                // with a larger number takes it away. A node that consumes 0.02, gets 0.03 from
                // before and passes 0.01 on gives -0.02 + 0.03 - 0.01 = 0.
                balance += rib->OtherEnd(n.get())->Index() < n->Index() ? rib->State().Q : -rib->State().Q;
            }
            result.push_back(balance);
        }
        return result;
    }

    void expectFiniteResults() const
    {
        for (const auto& n : m_net->Nodes()) {
            EXPECT_TRUE(std::isfinite(n->State().P)) << "node " << n->Tag().toStdString();
        }
        for (const auto& rib : m_net->Ribs()) {
            EXPECT_TRUE(
                std::isfinite(rib->State().Q) && std::isfinite(rib->State().dP) && std::isfinite(rib->State().S));
        }
    }

    // Made before SetUp() and destroyed after TearDown(), so the catalogue exists for as long as
    // the network does.
    PumpCatalogue m_catalogue;
    TPumpTableSettings m_savedSettings;
    ComPtr<TPipeNet> m_net;
};

// --- Resistance laws --------------------------------------------------------------

TEST_F(PNSolverTest, PipeResistanceFollowsItsLaw)
{
    TPipeNetRib* rib = pipe(node(), node(), 250, 0.15, 0.001);
    // 250 * 4e6 / 150^5.6 * 0.001 * 86400^2, whatever the flow.
    EXPECT_NEAR(RibResistance(*rib, 0.01), 4863.136215538276, 1e-9);
    EXPECT_EQ(RibResistance(*rib, 0.01), RibResistance(*rib, 3));
    EXPECT_EQ(PumpHeadTerm(*rib, 0.01), 0);
    // Ten metres of height difference make 10 * 0.00981 = 0.0981 MPa, positive when the first
    // height is the greater.
    EXPECT_DOUBLE_EQ(StaticPressure(12, 2), 0.0981);
}

TEST_F(PNSolverTest, PumpResistanceIsMinusItsHeadOverTheSquaredFlow)
{
    // No run takes place in this test, so the catalogue has to be loaded by hand before the pump's
    // curve is used.
    net().Pumps->LoadFromTable();
    TPipeNetRib* rib = pump(node(), node());
    const double head = headOf(mainPumpCurve, 0.05);
    // With a head of 0.425 at 0.05 the resistance is -0.425 / 0.0025 = -170. Multiplied by the
    // squared flow, as a pipe's is, it yields a loss of -0.425, that is, a gain of pressure.
    EXPECT_DOUBLE_EQ(RibResistance(*rib, 0.05), -head / 0.05 / 0.05);
    EXPECT_DOUBLE_EQ(PumpHeadTerm(*rib, 0.05), -head);
}

// --- Trees ---------------------------------------------------------------------------

TEST_F(PNSolverTest, SingleRibLeafPressureIsThePressureLessTheResistanceTimesTheSquaredFlow)
{
    TPipeNetNode* source = base(1.0);
    TPipeNetNode* leaf = node(0.03);
    TPipeNetRib* rib = pipe(source, leaf);
    ASSERT_EQ(solve(source), "");

    // The resistance of a pipe with the default sizes. At 0.03 it costs 194.218 * 0.0009 = 0.1748
    // MPa, which leaves 0.8252 of the base node's 1.0.
    const double s = 194.21801222270935;
    EXPECT_NEAR(rib->State().S, s, 1e-9);
    EXPECT_EQ(rib->State().Q, 0.03);
    EXPECT_NEAR(leaf->State().P, 1.0 - s * 0.03 * 0.03, 1e-12);
    EXPECT_NEAR(leaf->State().P, 0.8252037889995616, 1e-12);
    EXPECT_NEAR(rib->State().dP, s * 0.03 * 0.03, 1e-12);
    EXPECT_EQ(source->State().P, 1.0);
    // Solved exactly, so the first iteration changes nothing.
    EXPECT_EQ(net().IterationCount, 0);
}

TEST_F(PNSolverTest, HeightsAddTheirStaticPressure)
{
    TPipeNetNode* source = base(1.0);
    TPipeNetNode* leaf = node(0.03);
    // The leaf lies ten metres below the base node, so the water column adds 0.0981 to the 0.8252
    // that the same pipe leaves on level ground.
    leaf->Height() = -10;
    pipe(source, leaf);
    ASSERT_EQ(solve(source), "");
    EXPECT_NEAR(leaf->State().P, 0.8252037889995616 + 10 * 0.00981, 1e-12);
}

TEST_F(PNSolverTest, APumpAddsItsHeadAtTheFlowItCarries)
{
    TPipeNetNode* source = base(0.2);
    TPipeNetNode* outlet = node();
    TPipeNetNode* leaf = node(0.05);
    TPipeNetRib* p = pump(source, outlet);
    pipe(outlet, leaf);
    ASSERT_EQ(solve(source), "");

    // The curve gives 0.425 at 0.05, so the outlet stands at 0.625. The pipe behind it loses
    // 194.218 * 0.0025 = 0.4855, which leaves 0.1395 at the leaf.
    const double head = headOf(mainPumpCurve, 0.05);
    EXPECT_NEAR(p->State().Q, 0.05, 1e-12);
    EXPECT_NEAR(outlet->State().P, 0.2 + head, 1e-12);
    EXPECT_NEAR(leaf->State().P, 0.2 + head - 194.21801222270935 * 0.05 * 0.05, 1e-9);
    EXPECT_NEAR(p->State().S, -head / 0.05 / 0.05, 1e-9);
}

TEST_F(PNSolverTest, NodesAreNumberedBreadthFirstFromTheBaseNode)
{
    // The nodes are made in the reverse of the order the run must give them, and both pipes are
    // laid towards the base node, so neither the order of creation nor a pipe's own direction can
    // yield the expected numbers.
    TPipeNetNode* leaf = node(0.01, QStringLiteral("Дом"));
    TPipeNetNode* middle = node();
    TPipeNetNode* source = base(1.0);
    pipe(leaf, middle);
    pipe(middle, source);
    ASSERT_EQ(solve(source), "");
    ASSERT_EQ(net().NodeCount(), 3);
    EXPECT_EQ(net().Node(0), source);
    EXPECT_EQ(net().Node(1), middle);
    EXPECT_EQ(net().Node(2), leaf);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(net().Node(i)->Tag(), QString::number(i));
    }
    // A rib laid against the flow still carries it forward and drops its pressure.
    EXPECT_NEAR(net().Rib(0)->State().Q, 0.01, 1e-12);
    EXPECT_GT(middle->State().P, leaf->State().P);
}

// Compared as text, "10" comes before "9", which would turn the flow between the last two nodes
// round. The direction has to follow the numeric index.
TEST_F(PNSolverTest, NodeNumberedTenIsDownstreamOfNodeNumberedNine)
{
    // A chain 0..10 whose last two nodes are joined twice, so that node 10 is solved by iteration.
    std::vector<TPipeNetNode*> chain {base(1.0)};
    for (int i = 1; i <= 10; ++i) {
        chain.push_back(node(0.002));
        pipe(chain[i - 1], chain[i], 50);
    }
    TPipeNetRib* parallel = pipe(chain[9], chain[10], 80);
    ASSERT_EQ(solve(chain[0]), "");
    EXPECT_EQ(chain[9]->Tag(), QStringLiteral("9"));
    EXPECT_EQ(chain[10]->Tag(), QStringLiteral("10"));
    // A tree index of -1 marks a node that belongs to no tree, as the nodes of a loop do.
    EXPECT_EQ(chain[10]->State().TreeIndex, -1);
    // Two ribs join these nodes, and the lookup is expected to return the one laid first. It is 50
    // long against 80, so it resists less and carries the larger share.
    TPipeNetRib* rib = net().FindRibBetween(chain[9], chain[10]);
    EXPECT_NEAR(rib->State().Q + parallel->State().Q, 0.002, flowLag);
    EXPECT_GT(rib->State().Q, parallel->State().Q);
    EXPECT_GT(rib->State().dP, 0);
    EXPECT_EQ(rib->State().dP, chain[9]->State().P - chain[10]->State().P);
    for (double balance : imbalances()) {
        EXPECT_NEAR(balance, 0, flowLag);
    }
}

TEST_F(PNSolverTest, BranchesOffOneLoopNodeFormSeparateTreesWithTheirOwnOrder)
{
    // A loop whose water runs from a to b, the way the numbering has it.
    TPipeNetNode* source = base(1.0);
    TPipeNetNode* a = node();
    TPipeNetNode* b = node(0.04);
    pipe(source, a);
    pipe(source, b, 400);
    pipe(a, b);
    // Two branches hang off a: a leaf, and a chain of two.
    TPipeNetNode* leaf = node(0.005);
    TPipeNetNode* middle = node(0.002);
    TPipeNetNode* end = node(0.003);
    pipe(a, leaf);
    pipe(a, middle);
    pipe(middle, end);
    ASSERT_EQ(solve(source), "");

    ASSERT_TRUE(net().Forest);
    const auto& trees = net().Forest->Trees;
    // Source, a and b make up the loop; what hangs from it falls into two trees. Their order is
    // not the order of laying: the leaf's pipe came first, yet its tree is the second.
    ASSERT_EQ(trees.size(), 2u);
    EXPECT_EQ(trees[0]->Index, 0);
    EXPECT_EQ(trees[1]->Index, 1);
    EXPECT_EQ(trees[0]->Forest, net().Forest.get());
    // Parents before children; the loop node they hang from in neither.
    EXPECT_EQ(trees[0]->Nodes, std::vector<TPipeNetNode*>({middle, end}));
    EXPECT_EQ(trees[1]->Nodes, std::vector<TPipeNetNode*>({leaf}));
    EXPECT_EQ(middle->State().TreeIndex, 0);
    EXPECT_EQ(end->State().TreeIndex, 0);
    EXPECT_EQ(leaf->State().TreeIndex, 1);
    EXPECT_EQ(a->State().TreeIndex, -1);
    EXPECT_EQ(source->State().TreeIndex, -1);
    EXPECT_NEAR(net().FindRibBetween(middle, end)->State().Q, 0.003, 1e-12);
    // The pipe into a branch carries all that is consumed behind it: 0.002 at the middle node and
    // 0.003 at the end one.
    EXPECT_NEAR(net().FindRibBetween(a, middle)->State().Q, 0.005, 1e-12);
    for (double balance : imbalances()) {
        EXPECT_NEAR(balance, 0, flowLag);
    }
}

TEST_F(PNSolverTest, AWholeTreeHangsFromTheBaseNode)
{
    TPipeNetNode* source = base(1.0);
    TPipeNetNode* a = node(0.01);
    TPipeNetNode* b = node(0.02);
    pipe(source, a);
    pipe(a, b);
    ASSERT_EQ(solve(source), "");
    ASSERT_EQ(net().Forest->Trees.size(), 1u);
    // Without a loop the whole network is one tree, and the base node it hangs from is left out of
    // the list just as a loop node is. The first pipe carries 0.01 + 0.02 = 0.03.
    EXPECT_EQ(net().Forest->Trees[0]->Nodes, std::vector<TPipeNetNode*>({a, b}));
    EXPECT_NEAR(net().Rib(0)->State().Q, 0.03, 1e-12);
}

// --- Flow limits ----------------------------------------------------------------------

TEST_F(PNSolverTest, TreeRibFlowMustLieStrictlyInsideItsLimits)
{
    struct Case
    {
        double qmin;
        double qmax;
        bool fails;
    } cases[] = {
        {0, 0, false}, // Qmax 0: no limits
        {0.05, 0, false}, // Qmin alone counts for nothing
        {0, 0.031, false},
        {0.029, 0.031, false},
        {0, 0.03, true}, // the flow equals Qmax
        {0.03, 0.1, true}, // the flow equals Qmin
        {0, 0.02, true},
        {0.04, 0.1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Qmin " << c.qmin << " Qmax " << c.qmax);
        // The cases share one network object, so each clears it and builds its own two nodes.
        net().Clear();
        TPipeNetNode* source = base(1.0);
        TPipeNetRib* rib = pipe(source, node(0.03));
        rib->MutableState().Qmin = c.qmin;
        rib->MutableState().Qmax = c.qmax;
        // The tag set here has to turn up in the message, next to the numbers the run gave to the
        // rib's two ends.
        rib->SetTag(QStringLiteral("Т-1"));
        EXPECT_EQ(solve(source),
            c.fails ? "Данное ребро не может обеспечить требуемый поток: ребро «Т-1» между узлами 0 и 1" : "");
    }
}

// --- Iteration -------------------------------------------------------------------------

class PNSolverLoopTest : public PNSolverTest
{
protected:
    // Two unequal paths from the base node meet at a consumer.
    void buildLoop()
    {
        // The consumers take 0.01, 0.015 and 0.04, so 0.065 leaves the base node. The way through
        // a is shorter but ends in a narrower pipe, so the two shares of the merge node's flow
        // have to be found by iterating.
        m_source = base(1.0);
        TPipeNetNode* a = node(0.01);
        TPipeNetNode* b = node(0.015);
        m_merge = node(0.04, QStringLiteral("Школа"));
        pipe(m_source, a, 100);
        pipe(m_source, b, 300);
        m_first = pipe(a, m_merge, 150, 0.15);
        m_second = pipe(b, m_merge, 80);
    }

    // These point into the network that buildLoop() made last and are stale between a
    // net().Clear() and the next build.
    TPipeNetNode* m_source = nullptr;
    TPipeNetNode* m_merge = nullptr;
    TPipeNetRib* m_first = nullptr;
    TPipeNetRib* m_second = nullptr;
};

// A run starts from the flows the last run left in the loop ribs, so each case builds its network anew.
TEST_F(PNSolverLoopTest, IterationLimitZeroRunsTheIterationOnce)
{
    auto run = [&](int limit) {
        net().Clear();
        buildLoop();
        net().IterationLimit = limit;
        // The method is named because the automatic one would turn to Newton when the limit cuts
        // the iteration short, and the flows of that single pass would be lost.
        EXPECT_NO_THROW(CalculatePipeNet(net(), m_source, TSolveMethod::Iteration));
        return m_first->State().Q;
    };
    // The counter starts at zero: limit 0 means one iteration and leaves the count at 0, limit 1
    // means two and leaves it at 1. With limit 1000 the run must stop by itself before the limit.
    const double once = run(0);
    EXPECT_EQ(net().IterationCount, 0);
    EXPECT_NE(run(1), once) << "a second iteration moves the flows on";
    EXPECT_EQ(net().IterationCount, 1);
    run(1000);
    EXPECT_GT(net().IterationCount, 1);
    EXPECT_LT(net().IterationCount, 1000);
}

TEST_F(PNSolverLoopTest, IterationStopsAtTheFixedThresholdWhateverEps)
{
    buildLoop();
    ASSERT_EQ(solve(m_source), "");
    const int count = net().IterationCount;
    // Eps only decides what counts as zero; the threshold stays 1e-4.
    net().Clear();
    buildLoop();
    net().Eps = 1e-14;
    // This setting is tightened too, and it must not move the stop either: the count has to equal
    // that of the run with the defaults.
    net().PPrecision = 1e-12;
    ASSERT_EQ(solve(m_source), "");
    EXPECT_EQ(net().IterationCount, count);
}

TEST_F(PNSolverLoopTest, ConvergedFlowsKeepContinuityAtTheMergeNode)
{
    buildLoop();
    ASSERT_EQ(solve(m_source), "");
    EXPECT_NEAR(m_first->State().Q + m_second->State().Q, 0.04, flowLag);
    for (double balance : imbalances()) {
        EXPECT_NEAR(balance, 0, flowLag);
    }
    // What leaves the base node is what the consumers take.
    double outflow = 0;
    for (const TPipeNetRib* rib : m_source->Ribs()) {
        outflow += rib->State().Q;
    }
    EXPECT_NEAR(outflow, 0.065, flowLag);
    // Both paths into the merge node lose the same pressure.
    EXPECT_NEAR(m_first->NodeFrom()->State().P - m_first->State().S * m_first->State().Q * m_first->State().Q,
        m_merge->State().P, 2e-4);
    EXPECT_NEAR(m_second->NodeFrom()->State().P - m_second->State().S * m_second->State().Q * m_second->State().Q,
        m_merge->State().P, 2e-4);
    expectFiniteResults();
}

TEST_F(PNSolverLoopTest, MergeInflowsAddUpToTheTotalFlowToFullPrecision)
{
    buildLoop();
    // Without relaxation one iteration gives the inflows of the estimate itself.
    net().Relaxation = 0;
    net().IterationLimit = 0;
    ASSERT_NO_THROW(CalculatePipeNet(net(), m_source, TSolveMethod::Iteration));
    // The allowance is about 3.6e-17, a few rounding errors. After a single iteration nothing has
    // converged yet, so the inflows must be shared out to add up from the start.
    EXPECT_NEAR(m_first->State().Q + m_second->State().Q, 0.04, 4 * std::numeric_limits<double>::epsilon() * 0.04);
    EXPECT_NEAR(m_merge->State().Inflow, 0.04, 4 * std::numeric_limits<double>::epsilon() * 0.04);
}

TEST_F(PNSolverTest, TwoEqualPathsShareTheFlowEqually)
{
    TPipeNetNode* source = base(1.0);
    TPipeNetNode* a = node();
    TPipeNetNode* b = node();
    TPipeNetNode* merge = node(0.04);
    pipe(source, a);
    pipe(source, b);
    TPipeNetRib* first = pipe(a, merge);
    TPipeNetRib* second = pipe(b, merge);
    ASSERT_EQ(solve(source), "");
    // Not 0.04 / sqrt(2) each, whose sum would exceed what the node takes.
    EXPECT_NEAR(first->State().Q, 0.02, flowLag);
    EXPECT_NEAR(second->State().Q, 0.02, flowLag);
    // Compared exactly: the two ways are built from the same numbers, so their flows have no
    // reason to differ even in the last bit.
    EXPECT_EQ(first->State().Q, second->State().Q);
    // Two pipes in a row, each losing 194.218 * 0.0004 = 0.0777 at half the flow, which leaves
    // about 0.8446.
    EXPECT_NEAR(merge->State().P, 1.0 - 2 * 194.21801222270935 * 0.02 * 0.02, 1e-4);
}

TEST_F(PNSolverTest, ParallelRibsSplitTheFlowByTheirResistance)
{
    TPipeNetNode* source = base(1.0);
    TPipeNetNode* leaf = node(0.03);
    TPipeNetRib* wide = pipe(source, leaf, 100, 0.2);
    TPipeNetRib* narrow = pipe(source, leaf, 100, 0.15);
    ASSERT_EQ(solve(source), "");
    // A second rib between the same two nodes closes a loop, so the leaf cannot be solved as part
    // of a tree.
    EXPECT_EQ(net().Forest->Trees.size(), 0u) << "parallel ribs make a loop";
    EXPECT_NEAR(wide->State().Q + narrow->State().Q, 0.03, flowLag);
    // Equal losses: S1 q1^2 = S2 q2^2.
    EXPECT_NEAR(wide->State().Q / narrow->State().Q, std::sqrt(narrow->State().S / wide->State().S), 1e-3);
}

TEST_F(PNSolverTest, LatticeKeepsContinuityAtEveryNode)
{
    // Rings of six nodes around the base node, each node fed from two nodes of
    // the ring before over pipes of unequal length; consumptions differ.
    constexpr int width = 6;
    constexpr int depth = 4;
    TPipeNetNode* source = base(1.0);
    std::vector<TPipeNetNode*> previous;
    for (int k = 0; k < depth; ++k) {
        std::vector<TPipeNetNode*> ring;
        for (int j = 0; j < width; ++j) {
            // The consumption goes through 0.002, 0.0025 and 0.003 along a ring and is shifted by
            // one place from ring to ring, so the network is not fully symmetrical.
            ring.push_back(node(0.002 + 0.0005 * ((j + k) % 3)));
        }
        for (int j = 0; j < width; ++j) {
            if (k == 0) {
                pipe(source, ring[j], 100, 0.3);
            } else {
                pipe(previous[j], ring[j], 100, 0.15);
                // The remainder closes the ring: the last node is fed from the last and the first
                // nodes of the ring before.
                pipe(previous[(j + 1) % width], ring[j], 130, 0.15);
            }
        }
        previous = ring;
    }
    ASSERT_EQ(solve(source), "");
    EXPECT_GT(net().IterationCount, 1);
    EXPECT_LT(net().IterationCount, net().IterationLimit);
    for (double balance : imbalances()) {
        EXPECT_NEAR(balance, 0, flowLag);
    }
    expectFiniteResults();
}

TEST_F(PNSolverTest, APumpOnABranchOffALoop)
{
    // The loop's water runs from a to b, the way the numbering has it.
    TPipeNetNode* source = base(1.0);
    TPipeNetNode* a = node();
    TPipeNetNode* b = node(0.04);
    pipe(source, a);
    pipe(source, b, 400);
    pipe(a, b);
    // A booster feeding two houses from a.
    TPipeNetNode* outlet = node();
    TPipeNetRib* p = pump(a, outlet);
    pipe(outlet, node(0.02));
    pipe(outlet, node(0.01));
    ASSERT_EQ(solve(source), "");
    // The branch is a tree, so its flow is the plain sum 0.02 + 0.01 and is exact even though the
    // loop is solved by iteration. The head at 0.03 is 0.5 - 0.05 * 0.03 / 0.04 = 0.4625.
    EXPECT_NEAR(p->State().Q, 0.03, 1e-12);
    EXPECT_NEAR(outlet->State().P, a->State().P + headOf(mainPumpCurve, 0.03), 1e-9);
    for (double balance : imbalances()) {
        EXPECT_NEAR(balance, 0, flowLag);
    }
}

TEST_F(PNSolverTest, APumpInsideALoopStartsWithoutFlowAndIsSolvedByNewton)
{
    // Only the exact pass gives a pump its first flow; the iteration divides by it alone.
    TPipeNetNode* source = base(0.1);
    TPipeNetNode* outlet = node();
    TPipeNetNode* a = node(0.02);
    TPipeNetNode* b = node(0.02);
    TPipeNetRib* p = pump(source, outlet);
    pipe(outlet, a);
    pipe(outlet, b, 200);
    pipe(a, b);
    try {
        // Run on its own first, to show that this network really needs the other method: the
        // iteration has to stop at the pump's zero flow.
        CalculatePipeNet(net(), source, TSolveMethod::Iteration);
        ADD_FAILURE() << "the iteration alone solved it";
    } catch (const EZeroDivide& e) {
        EXPECT_EQ(e.message().toStdString(),
            "Деление на ноль с плавающей точкой (расход насоса равен нулю): ребро между узлами 0 и 1");
    }
    ASSERT_EQ(solve(source), "");
    // All the water passes the pump, so it carries 0.02 + 0.02 = 0.04, where the curve has a point
    // with the head 0.45; the outlet stands at 0.55. The tolerances are far below flowLag because
    // Newton's solution does not stop at the iteration's threshold.
    EXPECT_NEAR(p->State().Q, 0.04, 1e-12);
    EXPECT_NEAR(outlet->State().P, 0.1 + headOf(mainPumpCurve, 0.04), 1e-12);
    for (double balance : imbalances()) {
        EXPECT_NEAR(balance, 0, 1e-12);
    }
}

// --- Failures ---------------------------------------------------------------------------

TEST_F(PNSolverTest, WithoutABaseNodeNothingChangesAndTheRunSucceeds)
{
    TPipeNetNode* a = node(0.01);
    // A run that gets as far as numbering overwrites the tags with the nodes' numbers, so a
    // surviving tag shows that this one did not.
    a->SetTag(QStringLiteral("мой"));
    pipe(a, node());
    // Not even the catalogue is read.
    PumpTableSettings().PumpTableName = QStringLiteral("нет такой");
    EXPECT_EQ(solve(nullptr), "");
    EXPECT_EQ(a->Tag(), QStringLiteral("мой"));
    EXPECT_FALSE(net().Forest);
}

TEST_F(PNSolverTest, AnUnreadableCatalogueFailsWithTheEnginesMessage)
{
    struct Case
    {
        QString databaseName;
        QString tableName;
    };
    QTemporaryDir empty;
    // The first case has a good folder but an unknown table, the second the right table name in a
    // folder that does not exist.
    const Case cases[] = {
        {m_catalogue.folder(), QStringLiteral("Насосы")},
        {QDir(empty.path()).filePath(QStringLiteral("нет")), QStringLiteral("d_Pumps")},
    };
    TPipeNetNode* source = base(1.0);
    pipe(source, node(0.01));
    for (const Case& c : cases) {
        PumpTableSettings().DatabaseName = c.databaseName;
        PumpTableSettings().PumpTableName = c.tableName;
        QString expected;
        try {
            // The expected text is taken from loading the catalogue directly, because it comes
            // from the database engine and is not this program's to spell out.
            TPumpsData(&net()).LoadFromTable();
        } catch (const EPumpTableError& e) {
            expected = e.message();
        }
        // An empty expectation would equal the result of a successful run and make the comparison
        // below meaningless.
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_EQ(solve(source), expected.toStdString());
    }
}

TEST_F(PNSolverTest, APumpTakesTheCurveTheTableHoldsAtEachRun)
{
    TPipeNetNode* source = base(0.2);
    TPipeNetNode* leaf = node(0.05);
    TPipeNetRib* p = pump(source, leaf);
    ASSERT_EQ(solve(source), "");
    // The curve of the first run gives 0.2 + 0.425 = 0.625.
    EXPECT_NEAR(leaf->State().P, 0.2 + headOf(mainPumpCurve, 0.05), 1e-12);

    const Curve stronger {{0.0, 0.7}, {0.1, 0.6}};
    m_catalogue.replaceCurve(1, stronger);
    ASSERT_EQ(solve(source), "");
    // The same rib, untouched, now follows the new curve: 0.7 - 0.1 * 0.5 = 0.65 at 0.05, so the
    // leaf stands at 0.85.
    EXPECT_NEAR(leaf->State().P, 0.2 + headOf(stronger, 0.05), 1e-12);

    p->SetTag(QStringLiteral("Н-1"));
    // Only the row goes; the rib keeps its ID, so the run has to report that code 1 is not in the
    // catalogue rather than use the curve it read before.
    m_catalogue.exec(QStringLiteral("DELETE FROM \"d_Pumps\""));
    EXPECT_EQ(solve(source), "Насос с кодом 1 не найден в каталоге насосов: ребро «Н-1» между узлами 0 и 1");
}

TEST_F(PNSolverTest, FloatingPointFaultsEndTheRunWithAMessageNamingWhereTheyArose)
{
    struct Case
    {
        const char* what;
        // A plain function pointer, so the lambdas cannot capture anything. They get the fixture
        // as an argument and reach its builders because those are public.
        void (*build)(PNSolverTest&, TPipeNetNode* source);
        const char16_t* message;
    };
    // The overflowing case is sized to pass the largest double, about 1.8e308, without dividing by
    // zero: 1e-55 m is 1e-52 mm, its power 5.6 is about 6e-292, and 1e6 * 4e6 over that, times
    // 0.0005 * 86400^2, comes to about 1e310.
    const Case cases[] = {
        {"pipe without a diameter", [](PNSolverTest& t, TPipeNetNode* source) { t.pipe(source, t.node(0.01), 100, 0); },
            u"Деление на ноль с плавающей точкой (нулевой диаметр трубы): ребро между узлами 0 и 1"},
        {"negative diameter", [](PNSolverTest& t, TPipeNetNode* source) { t.pipe(source, t.node(0.01), 100, -0.1); },
            u"Недопустимая операция с плавающей точкой (отрицательный диаметр трубы): ребро между узлами 0 и 1"},
        {"pipe without roughness",
            [](PNSolverTest& t, TPipeNetNode* source) { t.pipe(source, t.node(0.01), 100, 0.2, 0); },
            u"Деление на ноль с плавающей точкой (нулевое сопротивление ребра): ребро между узлами 0 и 1"},
        {"pump whose flow is zero", [](PNSolverTest& t, TPipeNetNode* source) { t.pump(source, t.node(0)); },
            u"Деление на ноль с плавающей точкой (расход насоса равен нулю): ребро между узлами 0 и 1"},
        {"pump beyond its curve", [](PNSolverTest& t, TPipeNetNode* source) { t.pump(source, t.node(0.2)); },
            u"Насос не может обеспечить требуемый поток 0.2 (его характеристика задана между 0 и 0.12): ребро "
            u"между узлами 0 и 1"},
        {"overflowing resistance",
            [](PNSolverTest& t, TPipeNetNode* source) { t.pipe(source, t.node(0.01), 1e6, 1e-55); },
            u"Переполнение при операции с плавающей точкой: ребро между узлами 0 и 1"},
        {"consumption that is not a number",
            [](PNSolverTest& t, TPipeNetNode* source) {
                t.pipe(source, t.node(std::numeric_limits<double>::quiet_NaN(), QStringLiteral("Дом 5")));
            },
            u"Недопустимая операция с плавающей точкой: узел 1 «Дом 5»"},
        {"base pressure that is not a number",
            [](PNSolverTest& t, TPipeNetNode* source) {
                source->MutableState().Pnom = std::numeric_limits<double>::quiet_NaN();
                t.pipe(source, t.node(0.01));
            },
            u"Недопустимая операция с плавающей точкой: ребро между узлами 0 и 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each fault is built from nothing, so that nodes 0 and 1 in the messages are the ends of
        // its one rib.
        net().Clear();
        TPipeNetNode* source = base(1.0);
        c.build(*this, source);
        EXPECT_EQ(solve(source), QString::fromUtf16(c.message).toStdString());
    }
}

TEST_F(PNSolverTest, AMergeThatWouldReverseAFlowIsSolvedByNewton)
{
    // b takes much more than its thin pipe brings, so the water runs from the merge node back to b.
    TPipeNetNode* source = base(1.0);
    TPipeNetNode* a = node();
    TPipeNetNode* b = node(0.05);
    TPipeNetNode* merge = node(0.001);
    pipe(source, a, 10, 0.3);
    // The resistance of this pipe is about 94200, so even the full 1.0 MPa would push only about
    // 0.0033 through it, far less than the 0.05 that b takes.
    pipe(source, b, 1000, 0.1);
    pipe(a, merge, 10, 0.3);
    TPipeNetRib* back = pipe(b, merge, 10, 0.3);
    try {
        // The iteration takes the direction of a flow from the numbering and finds its size as a
        // root of the pressure difference, so a difference of the wrong sign ends it.
        CalculatePipeNet(net(), source, TSolveMethod::Iteration);
        ADD_FAILURE() << "the iteration alone solved it";
    } catch (const EInvalidOp& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Недопустимая операция с плавающей точкой (корень из "
                                                          "отрицательной разности давлений: поток должен сменить "
                                                          "направление)")))
            << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("ребро между узлами 2 и 3"))) << e.message().toStdString();
    }
    ASSERT_EQ(solve(source), "");
    // Numbered b 2, merge 3: the flow runs against the numbering, so it is negative.
    EXPECT_LT(back->State().Q, 0);
    EXPECT_LT(merge->State().P, a->State().P);
    EXPECT_LT(b->State().P, merge->State().P);
    EXPECT_NEAR(back->State().dP, b->State().P - merge->State().P, 1e-15);
    // The loss always lies along the flow. With the flow negative, the difference counted from the
    // smaller number is minus the resistance times the squared flow.
    EXPECT_NEAR(back->State().dP, -back->State().S * back->State().Q * back->State().Q, 1e-10);
    for (double balance : imbalances()) {
        EXPECT_NEAR(balance, 0, 1e-12);
    }
}

TEST_F(PNSolverTest, ANodeThatGivesFlowBackFeedsTheBaseNode)
{
    TPipeNetNode* source = base(1.0);
    TPipeNetNode* a = node(0.01);
    TPipeNetRib* first = pipe(source, a);
    // This node supplies 0.05. Node a keeps 0.01 of it and 0.04 goes on into the base node, so
    // both flows run against the numbering and are negative.
    TPipeNetRib* second = pipe(a, node(-0.05, QStringLiteral("Котельная 2")));
    ASSERT_EQ(solve(source), "");
    EXPECT_NEAR(first->State().Q, -0.04, 1e-12);
    EXPECT_NEAR(second->State().Q, -0.05, 1e-12);
    // The water runs towards the base node, so a has to stand above it: 1.0 + 194.218 * 0.0016,
    // about 1.3107.
    EXPECT_NEAR(a->State().P, 1.0 + first->State().S * 0.04 * 0.04, 1e-10);
}

TEST_F(PNSolverTest, APumpWithoutACurveFailsNamingItsRib)
{
    TPipeNetNode* source = base(1.0);
    // Made without the pump() helper, so that the rib is a pump with no catalogue ID. The message
    // then speaks of a curve that is not set, not of a code that is not found.
    TPipeNetRib* rib = net().NewRib(source, node(0.01), false);
    rib->IsPump() = true;
    EXPECT_EQ(solve(source), "У насоса не задана характеристика: ребро между узлами 0 и 1");
}

TEST_F(PNSolverTest, ALoneBaseNodeKeepsItsPressure)
{
    TPipeNetNode* source = base(0.7);
    ASSERT_EQ(solve(source), "");
    EXPECT_EQ(source->State().P, 0.7);
    // The tag shows that the node was numbered although there was no rib to solve.
    EXPECT_EQ(source->Tag(), QStringLiteral("0"));
    EXPECT_EQ(net().IterationCount, 0);
}

TEST_F(PNSolverTest, ANodeTheBaseNodeDoesNotReachFailsTheRun)
{
    TPipeNetNode* source = base(1.0);
    pipe(source, node(0.01));
    // No rib leads to this node, so the numbering from the base node cannot reach it and no
    // pressure can be worked out for it. The run has to fail rather than leave it aside.
    node(0.01, QStringLiteral("Дом 7"));
    EXPECT_EQ(solve(source), "Узел «Дом 7» (индекс 2) не связан с базовым узлом");
}

TEST_F(PNSolverTest, ABaseNodeOfAnotherNetworkFails)
{
    // Held until the end of the test, so that the foreign node still exists while the run examines
    // it.
    ComPtr<TPipeNet> other = makeComObject<TPipeNet>();
    TPipeNetNode* foreign = other->NewNode();
    EXPECT_EQ(solve(foreign), "Узел принадлежит другой сети");
}

// --- Meshed networks ------------------------------------------------------------------

// How far a solution is from balance: the largest imbalance of a node but the
// base one, the largest departure of a rib's pressure difference from its law
// (the loss over its flow from the end with the smaller number, less the
// static pressure as the propagation counts it), worked out here on their own.
struct Deviation
{
    double balance = 0;
    double law = 0;
    double totalFlow = 0;
    double largestDifference = 0;
};

// Meant for a network that has been run, since it uses the nodes' numbers as positions in its
// array. It also expects each rib's stored pressure difference to be exactly the difference of its
// end pressures.
Deviation deviationOf(const TPipeNet& net)
{
    Deviation result;
    std::vector<double> imbalance(std::size_t(net.NodeCount()), 0);
    for (const auto& n : net.Nodes()) {
        if (n->Index() > 0) {
            imbalance[std::size_t(n->Index())] = -n->State().Q;
            // Absolute values, so that suppliers and consumers do not cancel out in the total that
            // the tolerances are taken from.
            result.totalFlow += std::abs(n->State().Q);
        }
    }
    for (const auto& rib : net.Ribs()) {
        const TPipeNetNode* a = rib->NodeFrom();
        const TPipeNetNode* b = rib->NodeTo();
        // Pressure differences and flows are counted from the smaller number, whichever way the
        // rib was laid. The swap concerns the two local pointers only.
        if (a->Index() > b->Index()) {
            std::swap(a, b);
        }
        imbalance[std::size_t(a->Index())] -= rib->State().Q;
        imbalance[std::size_t(b->Index())] += rib->State().Q;
        const double q = rib->State().Q;
        // The loss takes the sign of the flow: a pipe gives its resistance times q times |q|, a
        // pump minus its head for a forward flow and plus its head for a reverse one.
        const double loss = rib->IsPump() ? (q > 0 ? PumpHeadTerm(*rib, q) : -PumpHeadTerm(*rib, q))
                                          : RibResistance(*rib, q) * q * std::abs(q);
        const double difference = a->State().P - b->State().P;
        EXPECT_EQ(rib->State().dP, difference);
        // With the far end ten metres lower and a loss of 0.1748, the law gives 0.1748 - 0.0981 =
        // 0.0767, the drop from 1.0 to 0.9233 in the test of heights.
        result.law = std::max(result.law, std::abs(difference - (loss - StaticPressure(a->Height(), b->Height()))));
        result.largestDifference = std::max(result.largestDifference, std::abs(difference));
    }
    // Starts at 1 because the entry of the base node holds minus its whole outflow, which is not
    // an imbalance.
    for (std::size_t i = 1; i < imbalance.size(); ++i) {
        result.balance = std::max(result.balance, std::abs(imbalance[i]));
    }
    return result;
}

// Newton's solution balances to this share of the total flow and keeps every law to this many MPa.
constexpr double newtonBalance = 1e-9;
constexpr double newtonLaw = 1e-9;

class PNSolverMeshTest : public PNSolverTest, public testing::WithParamInterface<meshed::Plan>
{
};

TEST_P(PNSolverMeshTest, EveryMeshedNetworkIsSolvedAndBalanced)
{
    meshed::Generator generator(net(), GetParam());
    // The generated pump's curve is stored under ID 2, since SetUp() has already given ID 1 to
    // mainPumpCurve. The callback adds the row before the run reads the catalogue.
    const meshed::Built built = generator.build(2, [&](const meshed::Curve& curve) { m_catalogue.addPump(2, curve); });
    TSolveReport report;
    try {
        report = CalculatePipeNet(net(), built.source);
    } catch (const Exception& e) {
        // Turns an exception into a failure of this one network with the solver's own message,
        // which names the node or rib.
        FAIL() << e.message().toStdString();
    }
    expectFiniteResults();
    const Deviation deviation = deviationOf(net());
    SCOPED_TRACE(testing::Message() << "Newton " << report.Newton << ", iterations " << report.Iterations
                                    << ", Newton's steps " << report.NewtonSteps << ", "
                                    << report.FallbackCause.toStdString());
    // The two methods promise different things. Newton's solution is held to fixed tight limits,
    // an accepted stop of the iteration to the tolerance by which the solver itself accepts it.
    if (report.Newton) {
        EXPECT_LE(deviation.balance, newtonBalance * deviation.totalFlow);
        EXPECT_LE(deviation.law, newtonLaw);
        EXPECT_LE(report.NewtonSteps, 20);
    } else {
        EXPECT_LE(deviation.balance, PipeNetBalanceTolerance * deviation.totalFlow);
        EXPECT_LE(deviation.law, PipeNetBalanceTolerance * deviation.largestDifference);
    }
    // The counter starts at zero and runs on through both methods: 3 iterations and 4 steps of
    // Newton's would leave it at 6.
    EXPECT_EQ(net().IterationCount, report.Iterations + report.NewtonSteps - 1);
    if (built.pump) {
        // The pump is expected to carry everything the network consumes, so its flow is known
        // without solving anything.
        EXPECT_NEAR(built.pump->State().Q, built.totalFlow, newtonBalance * built.totalFlow);
    }
}

// Grids of 5 by 5 to 60 by 60 nodes and rings of as many, each flat and hilly, with and without a pump.
std::vector<meshed::Plan> meshedNetworks()
{
    using meshed::Shape;
    std::vector<meshed::Plan> plans;
    // Fixed seeds make a failing network come out the same on the next run. There are 5 * 4 * 2 *
    // 2 = 80 plans; one inserted in the middle shifts the seeds of those after it and so changes
    // their networks.
    std::uint32_t seed = 1;
    for (int nodes : {25, 100, 400, 1600, 3600}) {
        for (Shape shape : {Shape::Grid, Shape::GappedGrid, Shape::RingWithBranches, Shape::JoinedRings}) {
            for (bool hilly : {false, true}) {
                for (bool pump : {false, true}) {
                    plans.push_back({shape, nodes, hilly, pump, seed++});
                }
            }
        }
    }
    return plans;
}

// The last argument names each case after its plan, so a failure tells the network by name and not
// by its position. GoogleTest needs these names to be unique.
INSTANTIATE_TEST_SUITE_P(PNSolver, PNSolverMeshTest, testing::ValuesIn(meshedNetworks()),
    [](const auto& row) { return meshed::networkName(row.param); });

// Rings of nodes around the base node, each node fed from two nodes of the
// ring before over pipes of unequal length: the method's own ground.
void buildLattice(PNSolverTest& t, TPipeNetNode* source, int width, int depth)
{
    std::vector<TPipeNetNode*> previous;
    for (int k = 0; k < depth; ++k) {
        std::vector<TPipeNetNode*> ring;
        for (int j = 0; j < width; ++j) {
            ring.push_back(t.node(0.002 + 0.0005 * ((j + k) % 3)));
        }
        for (int j = 0; j < width; ++j) {
            // The first ring has no ring before it and hangs from the base node by wide pipes;
            // from the second ring on, previous is filled.
            if (k == 0) {
                t.pipe(source, ring[j], 100, 0.3);
            } else {
                t.pipe(previous[j], ring[j], 100, 0.15);
                t.pipe(previous[(j + 1) % width], ring[j], 130, 0.15);
            }
        }
        previous = ring;
    }
}

TEST_F(PNSolverTest, ANetworkTheMethodSolvesKeepsItsResultsToTheBit)
{
    struct Results
    {
        std::vector<double> values;
        int iterationCount = 0;
    };
    int width = 0;
    int depth = 0;
    // The sizes are captured by reference and set by the loop below before each pair of runs. The
    // network is cleared first, because a run would otherwise start from the flows the last one
    // left.
    auto run = [&](TSolveMethod method, TSolveReport& report) {
        net().Clear();
        TPipeNetNode* source = base(1.0);
        buildLattice(*this, source, width, depth);
        report = CalculatePipeNet(net(), source, method);
        Results results;
        for (const auto& n : net().Nodes()) {
            results.values.insert(results.values.end(), {n->State().P, n->State().Inflow, n->State().DownstreamFlow});
        }
        for (const auto& rib : net().Ribs()) {
            results.values.insert(results.values.end(), {rib->State().Q, rib->State().dP, rib->State().S});
        }
        results.iterationCount = net().IterationCount;
        return results;
    };
    for (const auto& [w, d] : {std::pair {6, 4}, std::pair {30, 4}, std::pair {200, 4}}) {
        SCOPED_TRACE(testing::Message() << "lattice " << w << " by " << d);
        width = w;
        depth = d;
        TSolveReport alone;
        TSolveReport automatic;
        const Results expected = run(TSolveMethod::Iteration, alone);
        const Results actual = run(TSolveMethod::Auto, automatic);
        // Were Newton's method used here, the comparison to the bit would set two different
        // methods against each other, so its absence is checked first.
        EXPECT_FALSE(automatic.Newton) << automatic.FallbackCause.toStdString();
        EXPECT_EQ(automatic.Iterations, alone.Iterations);
        EXPECT_EQ(actual.iterationCount, expected.iterationCount);
        ASSERT_EQ(actual.values.size(), expected.values.size());
        for (std::size_t i = 0; i < actual.values.size(); ++i) {
            // Comparing the bits is stricter than comparing the numbers: it tells 0 from -0, and a
            // NaN would equal the same NaN.
            ASSERT_EQ(std::bit_cast<std::uint64_t>(actual.values[i]), std::bit_cast<std::uint64_t>(expected.values[i]))
                << "value " << i;
        }
        // The method's own stop, kept: within the tolerances of a stop it accepts.
        const Deviation deviation = deviationOf(net());
        EXPECT_LE(deviation.balance, PipeNetBalanceTolerance * deviation.totalFlow);
        // Where all pressure differences are small, the relative tolerance falls below the
        // iteration's own stopping threshold, so the larger of the two counts.
        EXPECT_LE(deviation.law, std::max(PipeNetBalanceTolerance * deviation.largestDifference, PipeNetConvergence));
    }
}

TEST_F(PNSolverLoopTest, AnUnconvergedRunEndsInNewtonsBalancedSolution)
{
    buildLoop();
    // The loop needs more iterations than this. Limit 2 allows three, numbered 0 to 2, which is
    // the 3 in the report and in its cause.
    net().IterationLimit = 2;
    const TSolveReport report = CalculatePipeNet(net(), m_source);
    EXPECT_TRUE(report.Newton);
    EXPECT_EQ(report.Iterations, 3);
    EXPECT_EQ(report.FallbackCause.toStdString(), "не достигнута сходимость за 3 итераций");
    EXPECT_GT(report.NewtonSteps, 0);
    // The iteration ends with the counter at 2, and each step of Newton's adds one.
    EXPECT_EQ(net().IterationCount, 2 + report.NewtonSteps);
    const Deviation deviation = deviationOf(net());
    EXPECT_LE(deviation.balance, newtonBalance * deviation.totalFlow);
    EXPECT_LE(deviation.law, newtonLaw);
}

TEST_F(PNSolverLoopTest, AnEarlyStopFarFromBalanceEndsInNewtonsSolution)
{
    // Pipes so smooth that no pressure difference changes by 1e-4 MPa after
    // the first iteration, whose flows the relaxation still holds at half.
    buildLoop();
    for (const auto& rib : net().Ribs()) {
        // Resistance is proportional to this value, and it is a five-hundredth of the default, so
        // 194.218 for a pipe of the default sizes falls to about 0.39.
        rib->K() = 1e-6;
    }
    // Shows first that the iteration, left to itself, accepts flows more than ten times outside
    // the balance tolerance. Otherwise the second half would prove nothing.
    CalculatePipeNet(net(), m_source, TSolveMethod::Iteration);
    EXPECT_GT(deviationOf(net()).balance, 10 * PipeNetBalanceTolerance * deviationOf(net()).totalFlow)
        << "the method's stop is far off";

    // The network is built anew, since a second run on the same parts would start from the flows
    // just found and not from the estimate.
    net().Clear();
    buildLoop();
    for (const auto& rib : net().Ribs()) {
        rib->K() = 1e-6;
    }
    const TSolveReport report = CalculatePipeNet(net(), m_source);
    EXPECT_TRUE(report.Newton);
    // Only the beginning is compared, because the node and the figures that follow depend on the
    // calculation.
    EXPECT_TRUE(report.FallbackCause.startsWith(QStringLiteral("небаланс расхода: узел ")))
        << report.FallbackCause.toStdString();
    const Deviation deviation = deviationOf(net());
    EXPECT_LE(deviation.balance, newtonBalance * deviation.totalFlow);
    EXPECT_LE(deviation.law, newtonLaw);
}

// The solver's fields live in records of their own, made when first written:
// parts that reuse the memory of cleared ones start from the defaults, and a
// rebuilt network is solved exactly as a fresh one.
TEST_F(PNSolverTest, ANetworkClearedAndRebuiltSolvesAsAFreshOne)
{
    auto build = [&] {
        TPipeNetNode* source = base(1.0);
        buildLattice(*this, source, 6, 4);
        return source;
    };
    auto results = [&] {
        std::vector<double> values;
        for (const auto& n : net().Nodes()) {
            const TPipeNetNodeState& state = n->State();
            // The tree index and the visited mark are turned into doubles so that one vector holds
            // all that a run leaves in a node.
            values.insert(values.end(),
                {state.P, state.Inflow, state.DownstreamFlow, double(state.TreeIndex), double(state.Visited)});
        }
        for (const auto& rib : net().Ribs()) {
            values.insert(values.end(), {rib->State().Q, rib->State().dP, rib->State().S});
        }
        return values;
    };
    ASSERT_EQ(solve(build()), "");
    const std::vector<double> first = results();

    net().Clear();
    TPipeNetNode* source = build();
    // Checked after rebuilding and before solving: nothing of the first solution may show through
    // in nodes that can occupy the same memory.
    for (const auto& n : net().Nodes()) {
        const TPipeNetNodeState& state = n->State();
        EXPECT_EQ(state.P, 0);
        EXPECT_EQ(state.Inflow, 0);
        EXPECT_EQ(state.DownstreamFlow, 0);
        EXPECT_EQ(state.TreeIndex, 0);
        EXPECT_FALSE(state.Visited);
    }
    for (const auto& rib : net().Ribs()) {
        // Length, diameter and roughness were set by pipe() and still there is no state record, so
        // building alone must not create one.
        EXPECT_FALSE(rib->HasState());
    }
    ASSERT_EQ(solve(source), "");
    // Exact equality of all values: what remained from the first run would change at least the
    // last digits of an iterative solution.
    EXPECT_EQ(results(), first);

    // The third run uses a network object that was never cleared, so the rebuilt one is compared
    // with a truly fresh one too.
    m_net = makeComObject<TPipeNet>();
    ASSERT_EQ(solve(build()), "");
    EXPECT_EQ(results(), first);
}

TEST_F(PNSolverTest, NewtonsSolutionKeepsTheRibLimits)
{
    // A loop whose water must reverse, so that Newton's method solves it; its tie may carry at most 0.001.
    TPipeNetNode* source = base(1.0);
    TPipeNetNode* a = node();
    TPipeNetNode* b = node(0.05);
    TPipeNetNode* merge = node(0.001);
    pipe(source, a, 10, 0.3);
    pipe(source, b, 1000, 0.1);
    pipe(a, merge, 10, 0.3);
    TPipeNetRib* tie = pipe(b, merge, 10, 0.3);
    tie->SetTag(QStringLiteral("П-4"));
    // Node b takes 0.05 and its thin pipe brings only a small part of it, so the tie has to carry
    // far more than this. The limit must hold for Newton's flows as it does for those of a tree.
    tie->MutableState().Qmax = 0.001;
    EXPECT_EQ(solve(source), "Данное ребро не может обеспечить требуемый поток: ребро «П-4» между узлами 2 и 3");
}

TEST_F(PNSolverTest, APumpThatCannotDeliverEndsNewtonsRunNamingIt)
{
    struct Case
    {
        const char* what;
        double consumption;
        int apprx;
        const char* message;
    };
    const Case cases[] = {
        {"flow beyond the curve", 0.3, 0,
            "Насос не может обеспечить требуемый поток 0.3 (его характеристика задана между 0 и 0.12): ребро «Н-1» "
            "между узлами 0 и 1"},
        {"a curve without heads", 0.02, 1,
            "Насос не может обеспечить требуемый поток (у его характеристики нет ни одного участка с напором): "
            "ребро «Н-1» между узлами 0 и 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rewrites the column for the whole table, so each case sets the mode it needs and nothing
        // carries over from the one before.
        m_catalogue.exec(QStringLiteral("UPDATE \"d_Pumps\" SET \"Apprx\" = %1").arg(c.apprx));
        net().Clear();
        // The pump feeds a loop, so that its flow comes from the iteration, which cannot use it.
        TPipeNetNode* source = base(0.1);
        TPipeNetNode* outlet = node();
        // The two halves add up to the pump's flow. In the first case 0.3 lies beyond the curve's
        // 0.12; in the second 0.02 lies well inside it, so the failure there can only come from
        // the changed column.
        TPipeNetNode* a = node(c.consumption / 2);
        TPipeNetNode* b = node(c.consumption / 2);
        pump(source, outlet)->SetTag(QStringLiteral("Н-1"));
        pipe(outlet, a);
        pipe(outlet, b, 200);
        pipe(a, b);
        EXPECT_EQ(solve(source), c.message);
    }
}

// --- The example ----------------------------------------------------------------------

QString examplesFile(const QString& fileName)
{
    // The path is put together from a literal at compile time, and cleaning it resolves the steps
    // up to the parent folders.
    return QDir::cleanPath(QStringLiteral(TEST_DATA_DIR "/../../../examples/") + fileName);
}

// Runs an example script with the example catalogue, as the README does; what it printed.
QStringList runExample(const QString& script)
{
    // The example tests have no fixture, so the memory store and the saving of the pump settings
    // that SetUp() does elsewhere are done here.
    Registry::useMemoryStore();
    const TPumpTableSettings saved = PumpTableSettings();
    QTemporaryDir folder;
    {
        // What the build does with the sqlite3 shell, statement by statement.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("PNSolverExample"));
        db.setDatabaseName(QDir(folder.path()).filePath(QStringLiteral("torrevane.sqlite")));
        EXPECT_TRUE(db.open());
        QFile sql(examplesFile(QStringLiteral("pumps.sql")));
        EXPECT_TRUE(sql.open(QIODevice::ReadOnly));
        // Each call of exec() runs one statement, so the file is cut at a semicolon followed by a
        // line break. A statement must therefore not contain that pair inside its text; the blank
        // piece after the last one is skipped.
        for (const QString& statement : QString::fromUtf8(sql.readAll()).split(QStringLiteral(";\n"))) {
            if (!statement.trimmed().isEmpty()) {
                QSqlQuery query(db);
                EXPECT_TRUE(query.exec(statement)) << query.lastError().text().toStdString();
            }
        }
        db.close();
    }
    // The connection's handle, its queries and the file all ended with the block above, which is
    // what removing the connection by name requires.
    QSqlDatabase::removeDatabase(QStringLiteral("PNSolverExample"));
    // Written before the script starts, because the network it makes reads the folder at that
    // moment.
    Registry::instance().writeString(RegistryRoot::CurrentUser, QString::fromUtf16(PumpSettingsRegistryKey),
        QStringLiteral("DatabaseName"), folder.path());

    QStringList printed;
    RunScriptCommand(
        examplesFile(script), QStringLiteral(TORREVANE_PLG), [&](const QString& line) { printed.append(line); },
        minuteLimit());
    PumpTableSettings() = saved;
    return printed;
}

TEST(PNSolverExampleTest, SolveLoopScriptSolvesItsNetworkWithThePumpOfTheExampleCatalogue)
{
    // The expected figures can be checked by hand: the quarter gets 0.01423 + 0.01577 = 0.03, the
    // base node gives 0.04377 + 0.01423 = 0.058, the sum of all consumers, and the booster lifts
    // 0.4847 to 0.7447.
    const QStringList printed = runExample(QStringLiteral("solve-loop.js"));
    // The quarter takes 0.03 over both ways of the loop; the booster gives the
    // school and the hospital 0.26 MPa at their 0.02.
    const QStringList expected {
        QStringLiteral("Итераций: 15"),
        QStringLiteral("Давление в узлах, МПа:"),
        QStringLiteral("  Котельная: 0.6000"),
        QStringLiteral("  Узел 1: 0.4847"),
        QStringLiteral("  Квартал: 0.3641"),
        QStringLiteral("  Дом 1: 0.4349"),
        QStringLiteral("  Узел 3: 0.7447"),
        QStringLiteral("  Школа: 0.5347"),
        QStringLiteral("  Больница: 0.3991"),
        QStringLiteral("Расход на участках, м3/с:"),
        QStringLiteral("  Котельная - Узел 1: 0.04377"),
        QStringLiteral("  Котельная - Квартал: 0.01423"),
        QStringLiteral("  Узел 1 - Квартал: 0.01577"),
        QStringLiteral("  Узел 1 - Дом 1: 0.00800"),
        QStringLiteral("  Узел 1 - Узел 3 (насос): 0.02000"),
        QStringLiteral("  Узел 3 - Школа: 0.01200"),
        QStringLiteral("  Узел 3 - Больница: 0.00800"),
    };
    // Joined into one text, so that a failure shows the whole output beside the expected one and
    // an extra or absent line counts as well.
    EXPECT_EQ(printed.join(QLatin1Char('\n')).toStdString(), expected.join(QLatin1Char('\n')).toStdString());
}

TEST(PNSolverExampleTest, SolveMeshScriptSolvesItsBlockWithTheSchoolFedRoundTheBlock)
{
    // A negative flow runs from the second named node to the first. The school gets 0.00212 from
    // house 1-1 and 0.02137 from house 2-2 and passes 0.00349 on, which leaves it 0.02.
    const QStringList printed = runExample(QStringLiteral("solve-mesh.js"));
    // The README shows this output.
    const QStringList expected {
        QStringLiteral("Шагов расчёта: 8"),
        QStringLiteral("Давление в узлах, МПа:"),
        QStringLiteral("  Котельная (0 м): 0.8000"),
        QStringLiteral("  Дом 1-1 (0 м): 0.7480"),
        QStringLiteral("  Школа (3 м): 0.5410"),
        QStringLiteral("  Дом 2-1 (4 м): 0.6483"),
        QStringLiteral("  Дом 1-3 (6 м): 0.4974"),
        QStringLiteral("  Дом 2-2 (7 м): 0.5100"),
        QStringLiteral("  Дом 3-1 (8 м): 0.6058"),
        QStringLiteral("  Дом 1-4 (9 м): 0.4641"),
        QStringLiteral("  Дом 2-3 (10 м): 0.4629"),
        QStringLiteral("  Дом 3-2 (11 м): 0.4708"),
        QStringLiteral("  Дом 2-4 (13 м): 0.4290"),
        QStringLiteral("  Дом 3-3 (14 м): 0.4207"),
        QStringLiteral("  Дом 3-4 (17 м): 0.3864"),
        QStringLiteral("Расход на участках, м3/с:"),
        QStringLiteral("  Котельная - Дом 1-1: 0.06400"),
        QStringLiteral("  Дом 1-1 - Школа: 0.00212"),
        QStringLiteral("  Дом 1-1 - Дом 2-1: 0.05788"),
        QStringLiteral("  Школа - Дом 1-3: 0.00349"),
        QStringLiteral("  Школа - Дом 2-2: -0.02137"),
        QStringLiteral("  Дом 1-3 - Дом 1-4: 0.00182"),
        QStringLiteral("  Дом 1-3 - Дом 2-3: -0.00233"),
        QStringLiteral("  Дом 1-4 - Дом 2-4: -0.00218"),
        QStringLiteral("  Дом 2-1 - Дом 2-2: 0.04037"),
        QStringLiteral("  Дом 2-1 - Дом 3-1: 0.01351"),
        QStringLiteral("  Дом 2-2 - Дом 2-3: 0.01630"),
        QStringLiteral("  Дом 2-2 - Дом 3-2: -0.00130"),
        QStringLiteral("  Дом 2-3 - Дом 2-4: 0.00814"),
        QStringLiteral("  Дом 2-3 - Дом 3-3: 0.00183"),
        QStringLiteral("  Дом 2-4 - Дом 3-4: 0.00196"),
        QStringLiteral("  Дом 3-1 - Дом 3-2: 0.00951"),
        QStringLiteral("  Дом 3-2 - Дом 3-3: 0.00421"),
        QStringLiteral("  Дом 3-3 - Дом 3-4: 0.00204"),
    };
    EXPECT_EQ(printed.join(QLatin1Char('\n')).toStdString(), expected.join(QLatin1Char('\n')).toStdString());
}

} // namespace
