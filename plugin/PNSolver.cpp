#include "plugin/PNSolver.h"

#include "plugin/PNPumps.h"
#include "plugin/PNSparse.h"
#include "plugin/PipeNets.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// Below this share of the total flow a rib's flow counts as none where
// Newton's method linearises its law: the least slope it takes.
constexpr double NewtonFlowFloor = 1e-7;

const char16_t InvalidOpText[] = u"Недопустимая операция с плавающей точкой";
const char16_t ZeroDivideText[] = u"Деление на ноль с плавающей точкой";
const char16_t OverflowText[] = u"Переполнение при операции с плавающей точкой";
const char16_t FlowLimitText[] = u"Данное ребро не может обеспечить требуемый поток";

const char16_t ReverseFlowCause[] = u"корень из отрицательной разности давлений: поток должен сменить направление";
const char16_t ZeroResistanceCause[] = u"нулевое сопротивление ребра";
const char16_t ZeroPumpFlowCause[] = u"расход насоса равен нулю";
const char16_t ZeroPumpHeadCause[] = u"расход насоса вне его характеристики, напор равен нулю";
const char16_t ZeroDiameterCause[] = u"нулевой диаметр трубы";
const char16_t NegativeDiameterCause[] = u"отрицательный диаметр трубы";
const char16_t NegativeResistanceCause[] = u"отрицательное сопротивление трубы";

// The faults after which Newton's method takes over: the method's flow step
// cannot go on, though the network may well have a solution.
TV_DECLARE_EXCEPTION(EFlowMustReverse, EInvalidOp);
TV_DECLARE_EXCEPTION(ENoResistance, EZeroDivide);

QString ribPlace(const TPipeNetRib& rib)
{
    const QString ends = QStringLiteral("между узлами %1 и %2").arg(rib.NodeFrom()->Tag(), rib.NodeTo()->Tag());
    if (rib.Tag().isEmpty()) {
        return QStringLiteral("ребро ") + ends;
    }
    return QStringLiteral("ребро «") + rib.Tag() + QStringLiteral("» ") + ends;
}

// Where a fault arose: a rib, else a node. Its text is made only when a fault is raised.
struct Place
{
    const TPipeNetRib* rib = nullptr;
    const TPipeNetNode* node = nullptr;

    QString text() const
    {
        if (rib) {
            return ribPlace(*rib);
        }
        if (!node) {
            return QString();
        }
        // The number finds the node in the network; the name tells the user which one it is.
        return node->Name().isEmpty() ? QStringLiteral("узел ") + node->Tag()
                                      : QStringLiteral("узел %1 «%2»").arg(node->Tag(), node->Name());
    }
};

Place at(const TPipeNetRib* rib)
{
    return Place {rib, nullptr};
}

Place at(const TPipeNetNode* node)
{
    return Place {nullptr, node};
}

QString faultMessage(const char16_t* text, const char16_t* cause, const Place& place)
{
    QString message = QString::fromUtf16(text);
    if (cause) {
        message += QStringLiteral(" (") + QString::fromUtf16(cause) + QLatin1Char(')');
    }
    const QString where = place.text();
    if (!where.isEmpty()) {
        message += QStringLiteral(": ") + where;
    }
    return message;
}

[[noreturn]] void raiseInvalidOp(const Place& place, const char16_t* cause = nullptr)
{
    if (cause == ReverseFlowCause) {
        throw EFlowMustReverse(faultMessage(InvalidOpText, cause, place));
    }
    throw EInvalidOp(faultMessage(InvalidOpText, cause, place));
}

[[noreturn]] void raiseZeroDivide(const Place& place, const char16_t* cause)
{
    if (cause == ZeroResistanceCause || cause == ZeroPumpHeadCause || cause == ZeroPumpFlowCause) {
        throw ENoResistance(faultMessage(ZeroDivideText, cause, place));
    }
    throw EZeroDivide(faultMessage(ZeroDivideText, cause, place));
}

[[noreturn]] void raiseOverflow(const Place& place)
{
    throw EOverflow(faultMessage(OverflowText, nullptr, place));
}

// The runtime of the original traps these faults; here each result is tested instead.
double checked(double value, const Place& place)
{
    if (std::isnan(value)) {
        raiseInvalidOp(place);
    }
    if (std::isinf(value)) {
        raiseOverflow(place);
    }
    return value;
}

double divide(double a, double b, const Place& place, const char16_t* zeroCause)
{
    if (b == 0) {
        raiseZeroDivide(place, zeroCause);
    }
    return checked(a / b, place);
}

double root(double value, const Place& place)
{
    if (value < 0) {
        raiseInvalidOp(place, ReverseFlowCause);
    }
    return checked(std::sqrt(value), place);
}

// The solver's fields of a part: for writing created on first use, for
// reading the defaults until then.
TPipeNetNodeState& state(TPipeNetNode& node)
{
    return node.MutableState();
}
const TPipeNetNodeState& state(const TPipeNetNode& node)
{
    return node.State();
}
TPipeNetRibState& state(TPipeNetRib& rib)
{
    return rib.MutableState();
}
const TPipeNetRibState& state(const TPipeNetRib& rib)
{
    return rib.State();
}

double pumpHead(const TPipeNetRib& rib, double q)
{
    if (!state(rib).Pump) {
        throw EPipeNetError(QStringLiteral("У насоса не задана характеристика: ") + ribPlace(rib));
    }
    return checked(TPumpsData::PumpHead(*state(rib).Pump, q), at(&rib));
}

// Why a rib has no resistance: a pump gives no head outside its curve.
const char16_t* zeroResistanceCause(const TPipeNetRib& rib)
{
    return rib.IsPump() ? ZeroPumpHeadCause : ZeroResistanceCause;
}

// The ends of a rib seen from one of them.
struct Neighbour
{
    TPipeNetRib* rib = nullptr;
    TPipeNetNode* node = nullptr;
};

class Solver
{
public:
    Solver(TPipeNet& net, TPipeNetNode* baseNode)
        : m_net(net)
        , m_base(baseNode)
        , m_nodes(net.Nodes())
    {
    }

    TSolveReport run(TSolveMethod method)
    {
        if (!m_net.Pumps) {
            m_net.Pumps = std::make_unique<TPumpsData>(&m_net);
        }
        m_net.Pumps->LoadFromTable();
        number();
        link();
        bindPumps();
        findBranches();
        plantForest();
        TSolveReport report;
        if (method == TSolveMethod::Newton) {
            m_net.IterationCount = 0;
            solveByNewton(report);
            checkResults();
            return report;
        }
        for (const auto& node : m_nodes) {
            TPipeNetNodeState& nodeState = state(*node);
            nodeState.P = nodeState.Pnom;
        }
        clearFlows();
        solveTrees();
        clearFlows();
        m_net.IterationCount = 0;
        bool converged = false;
        try {
            for (;;) {
                updateFlows();
                propagatePressures();
                const double change = updateDifferences();
                if (change < PipeNetConvergence) {
                    converged = true;
                    break;
                }
                if (m_net.IterationCount >= m_net.IterationLimit) {
                    break;
                }
                ++m_net.IterationCount;
            }
        } catch (const EFlowMustReverse& e) {
            if (method != TSolveMethod::Auto) {
                throw;
            }
            report.FallbackCause = e.message();
        } catch (const ENoResistance& e) {
            if (method != TSolveMethod::Auto) {
                throw;
            }
            report.FallbackCause = e.message();
        }
        report.Iterations = m_net.IterationCount + 1;
        if (method == TSolveMethod::Auto && report.FallbackCause.isEmpty()) {
            if (!converged) {
                report.FallbackCause = QStringLiteral("не достигнута сходимость за %1 итераций").arg(report.Iterations);
            } else {
                report.FallbackCause = farFromSolution();
            }
        }
        if (!report.FallbackCause.isEmpty()) {
            solveByNewton(report);
        }
        checkResults();
        return report;
    }

private:
    static int number(const TPipeNetNode* node) { return node->Index(); }

    // Pump ribs take the curves just read, so that a table edited since the
    // last run counts; a pump the table no longer holds must not run on an old curve.
    void bindPumps()
    {
        const TPumpsData& pumps = *m_net.Pumps;
        for (const auto& rib : m_net.Ribs()) {
            if (!rib->IsPump() || !state(*rib).Pump) {
                continue;
            }
            const std::int32_t id = state(*rib).Pump->ID;
            std::shared_ptr<TPumpFactor> current;
            for (int i = 0; i < pumps.PumpCount() && !current; ++i) {
                if (pumps.PumpAt(i)->ID == id) {
                    current = pumps.PumpAt(i);
                }
            }
            if (!current) {
                throw EPipeNetError(
                    QStringLiteral("Насос с кодом %1 не найден в каталоге насосов: ").arg(id) + ribPlace(*rib));
            }
            state(*rib).Pump = std::move(current);
        }
    }

    // Breadth-first from the base node; the network is reordered so that a
    // node's number is its position.
    void number()
    {
        std::vector<char> reached(m_nodes.size(), 0);
        std::vector<TPipeNetNode*> order;
        order.reserve(m_nodes.size());
        reached[std::size_t(number(m_base))] = 1;
        order.push_back(m_base);
        for (std::size_t i = 0; i < order.size(); ++i) {
            const TPipeNetNode* node = order[i];
            for (const TPipeNetRib* rib : node->Ribs()) {
                TPipeNetNode* next = rib->OtherEnd(node);
                char& seen = reached[std::size_t(number(next))];
                if (!seen) {
                    seen = 1;
                    order.push_back(next);
                }
            }
        }
        if (order.size() != m_nodes.size()) {
            // The numbers so far, "-1" where the base node does not reach; a
            // run that succeeds writes them once, after the reordering.
            const QString unnumbered = QString::number(-1);
            for (const auto& node : m_nodes) {
                node->SetTag(unnumbered);
            }
            for (std::size_t i = 0; i < order.size(); ++i) {
                order[i]->SetTag(QString::number(i));
            }
            const auto unreached = std::find(reached.begin(), reached.end(), 0);
            const TPipeNetNode* node = m_nodes[std::size_t(unreached - reached.begin())].get();
            const QString name = node->Name().isEmpty()
                ? QStringLiteral("Узел с индексом %1").arg(node->Index())
                : QStringLiteral("Узел «%1» (индекс %2)").arg(node->Name()).arg(node->Index());
            throw EPipeNetError(name + QStringLiteral(" не связан с базовым узлом"));
        }
        // The network's own breadth-first ordering walks the ribs in the same order.
        m_net.OrderFromSource(m_base);
        for (std::size_t i = 0; i < m_nodes.size(); ++i) {
            if (m_nodes[i].get() != order[i]) {
                throw EPipeNetError(QStringLiteral("Нарушен порядок узлов сети"));
            }
            m_nodes[i]->SetTag(QString::number(i));
        }
    }

    // Every node's ribs with the numbers of their other ends, in one array in
    // the numbering's order: the iteration walks them again and again, and
    // reading them from the parts would cost a trip to each rib and each neighbour.
    void link()
    {
        m_links.clear();
        m_links.reserve(2 * m_net.Ribs().size());
        m_linkStart.assign(1, 0);
        m_linkStart.reserve(m_nodes.size() + 1);
        for (const auto& node : m_nodes) {
            for (TPipeNetRib* rib : node->Ribs()) {
                TPipeNetNode* other = rib->OtherEnd(node.get());
                m_links.push_back({rib, other, number(other)});
            }
            m_linkStart.push_back(m_links.size());
        }
        m_pipeResistance.assign(m_net.Ribs().size(), std::numeric_limits<double>::quiet_NaN());
    }

    struct Link
    {
        TPipeNetRib* rib;
        TPipeNetNode* node;
        int number;
    };
    // The ribs of the node numbered i, in its rib order.
    std::span<const Link> links(int i) const
    {
        const std::size_t first = m_linkStart[std::size_t(i)];
        return std::span<const Link>(m_links).subspan(first, m_linkStart[std::size_t(i) + 1] - first);
    }

    // RibResistance, with a pipe's worked out once a run: it does not depend on the flow.
    double resistance(const TPipeNetRib& rib, double q)
    {
        if (rib.IsPump()) {
            return RibResistance(rib, q);
        }
        double& known = m_pipeResistance[std::size_t(rib.Index())];
        if (std::isnan(known)) {
            known = RibResistance(rib, q);
        }
        return known;
    }

    // The first rib, in the node's rib order, that leads to a node with a smaller number.
    Neighbour firstUpstream(const TPipeNetNode* node) const
    {
        const int i = number(node);
        for (const Link& link : links(i)) {
            if (link.number < i) {
                return {link.rib, link.node};
            }
        }
        return {};
    }

    // Nodes whose subtree hangs from the rest of the network by one rib, parents before children.
    // Neighbours are counted by ribs, so parallel ribs make a node part of the core.
    void findBranches()
    {
        const std::size_t count = m_nodes.size();
        m_upstreamCount.assign(count, 0);
        // Downstream ribs whose far end is not yet flagged.
        std::vector<int> pendingDownstream(count, 0);
        m_branches.clear();
        for (std::size_t i = count; i-- > 0;) {
            TPipeNetNode* node = m_nodes[i].get();
            for (const Link& link : links(int(i))) {
                const int other = link.number;
                if (other < int(i)) {
                    ++m_upstreamCount[i];
                } else if (other > int(i)) {
                    ++pendingDownstream[i];
                }
            }
            TPipeNetNodeState& nodeState = state(*node);
            nodeState.Visited = pendingDownstream[i] == 0 && m_upstreamCount[i] == 1;
            if (nodeState.Visited) {
                m_branches.push_back(node);
            }
            nodeState.TreeIndex = -1;
        }
        auto flagged = [&](const TPipeNetNode* node) {
            // A flagged node has exactly one upstream rib.
            --pendingDownstream[std::size_t(number(firstUpstream(node).node))];
        };
        for (const TPipeNetNode* node : m_branches) {
            flagged(node);
        }
        for (std::size_t k = 0; k < m_branches.size(); ++k) {
            TPipeNetNode* parent = firstUpstream(m_branches[k]).node;
            if (parent && !state(*parent).Visited && m_upstreamCount[std::size_t(number(parent))] == 1
                && pendingDownstream[std::size_t(number(parent))] == 0) {
                state(*parent).Visited = true;
                m_branches.push_back(parent);
                flagged(parent);
            }
        }
        std::reverse(m_branches.begin(), m_branches.end());
    }

    void plantForest()
    {
        m_net.Forest = std::make_unique<TPipeNetForest>(&m_net);
        auto& trees = m_net.Forest->Trees;
        for (TPipeNetNode* node : m_branches) {
            const TPipeNetNode* parent = firstUpstream(node).node;
            TPipeNetTree* tree;
            if (state(*parent).TreeIndex == -1) {
                trees.push_back(std::make_unique<TPipeNetTree>());
                tree = trees.back().get();
                tree->Index = int(trees.size()) - 1;
                tree->Forest = m_net.Forest.get();
            } else {
                tree = trees[std::size_t(state(*parent).TreeIndex)].get();
            }
            state(*node).TreeIndex = tree->Index;
            tree->Nodes.push_back(node);
        }
    }

    void clearFlows()
    {
        for (const auto& node : m_nodes) {
            TPipeNetNodeState& nodeState = state(*node);
            nodeState.Inflow = 0;
            nodeState.DownstreamFlow = 0;
        }
    }

    double totalFlow(const TPipeNetNode* node) const
    {
        const TPipeNetNodeState& nodeState = state(*node);
        return checked(nodeState.DownstreamFlow + nodeState.Q, at(node));
    }

    // Each tree from its leaves up: the flow of a rib is all that its subtree takes.
    void solveTrees()
    {
        const double eps = m_net.Eps;
        for (const auto& tree : m_net.Forest->Trees) {
            for (auto it = tree->Nodes.rbegin(); it != tree->Nodes.rend(); ++it) {
                TPipeNetNode* node = *it;
                const auto [rib, upstream] = firstUpstream(node);
                const Place place = at(rib);
                const double total = totalFlow(node);
                TPipeNetNodeState& nodeState = state(*node);
                TPipeNetNodeState& upstreamState = state(*upstream);
                TPipeNetRibState& ribState = state(*rib);
                if (total > eps) {
                    nodeState.Inflow = total;
                    upstreamState.DownstreamFlow = checked(upstreamState.DownstreamFlow + total, at(upstream));
                }
                if (ribState.Qmax > 0 && !(ribState.Qmin < nodeState.Inflow && nodeState.Inflow < ribState.Qmax)) {
                    throw EPipeNetError(QString::fromUtf16(FlowLimitText) + QStringLiteral(": ") + ribPlace(*rib));
                }
                ribState.Q = nodeState.Inflow;
                const double s = resistance(*rib, ribState.Q);
                const double v = checked(s * ribState.Q * std::abs(ribState.Q) + PumpHeadTerm(*rib, ribState.Q), place);
                const double head = checked(StaticPressure(upstream->Height(), node->Height()), place);
                upstreamState.P = std::max(upstreamState.P, checked(nodeState.P + v + head, place));
                ribState.dP = checked(v + head, place);
                ribState.S = s;
            }
        }
    }

    // The estimate at which the inflows over the node's upstream ribs add up
    // to its total flow t: the e with sum of sqrt((P - e) / S) = t. Nothing
    // when the resistances differ in sign (a pump beside a pipe), where the
    // sum is not monotone.
    std::optional<double> mergeEstimate(const TPipeNetNode* node, double t)
    {
        // Mirrored so that every resistance is positive: (P - e) / S is unchanged
        // when P, e and S all change sign.
        m_inflows.clear();
        const int i = number(node);
        const bool pumping = state(*firstUpstream(node).rib).S < 0;
        const double sign = pumping ? -1 : 1;
        for (const Link& link : links(i)) {
            if (link.number < i) {
                if ((state(*link.rib).S < 0) != pumping) {
                    return std::nullopt;
                }
                m_inflows.push_back({sign * state(*link.node).P, sign * state(*link.rib).S, link.rib});
            }
        }
        const auto lowest = std::min_element(
            m_inflows.begin(), m_inflows.end(), [](const Inflow& a, const Inflow& b) { return a.p < b.p; });
        const double top = lowest->p;
        double largestS = 0;
        for (const Inflow& inflow : m_inflows) {
            largestS = std::max(largestS, inflow.s);
        }

        struct Value
        {
            double f;
            double slope;
        };
        auto evaluate = [&](double e) {
            Value value {0, 0};
            for (const Inflow& inflow : m_inflows) {
                const double z = std::sqrt((inflow.p - e) / inflow.s);
                value.f += z;
                value.slope -= 1 / (2 * inflow.s * z);
            }
            return value;
        };

        // At the lowest upstream pressure the flow over that rib is zero; less
        // total flow than the others then give would reverse it.
        const double atTop = evaluate(top).f;
        if (!(t >= atTop)) {
            raiseInvalidOp(at(lowest->rib), ReverseFlowCause);
        }
        if (t == atTop) {
            return sign * top;
        }
        // Every inflow is at least t here.
        double lo = checked(top - t * t * largestS, at(node));
        if (!(lo < top)) {
            lo = std::nextafter(top, -std::numeric_limits<double>::infinity());
        }
        double fLo = evaluate(lo).f;
        double hi = top;
        double fHi = atTop;
        // Newton's steps, kept inside the bracket by halving it; the sum is concave, so
        // they approach the root quickly from either side.
        double e = hi;
        Value value = evaluate(e);
        for (int step = 0; step < 400 && fLo > t; ++step) {
            double next = std::numeric_limits<double>::quiet_NaN();
            if (std::isfinite(value.slope) && value.slope < 0) {
                next = e - (value.f - t) / value.slope;
                if (next == e) {
                    return sign * e;
                }
            }
            if (!(next > lo && next < hi)) {
                next = lo + (hi - lo) / 2;
                if (!(next > lo && next < hi)) {
                    break;
                }
            }
            e = next;
            value = evaluate(e);
            if (value.f == t) {
                return sign * e;
            }
            if (value.f > t) {
                lo = e;
                fLo = value.f;
            } else {
                hi = e;
                fHi = value.f;
            }
        }
        return sign * (fLo - t <= t - fHi ? lo : hi);
    }

    void updateFlows()
    {
        const double relaxation = m_net.Relaxation;
        for (std::size_t i = m_nodes.size(); i-- > 0;) {
            TPipeNetNode* node = m_nodes[i].get();
            TPipeNetNodeState& nodeState = state(*node);
            nodeState.Inflow = 0;
            double w = 0;
            double wp = 0;
            int upstreamCount = 0;
            for (const Link& link : links(int(i))) {
                if (link.number < int(i)) {
                    TPipeNetRib* rib = link.rib;
                    const TPipeNetNode* other = link.node;
                    const Place place = at(rib);
                    ++upstreamCount;
                    TPipeNetRibState& ribState = state(*rib);
                    ribState.S = resistance(*rib, ribState.Q);
                    const char16_t* zeroCause = zeroResistanceCause(*rib);
                    w = checked(w + divide(1, ribState.S, place, zeroCause), place);
                    wp = checked(wp + divide(state(*other).P, ribState.S, place, zeroCause), place);
                }
            }
            if (upstreamCount == 0) {
                continue;
            }
            const double t = totalFlow(node);
            std::optional<double> merged;
            if (upstreamCount > 1) {
                merged = mergeEstimate(node, t);
            }
            if (merged) {
                m_estimate = *merged;
            } else if (w != 0) {
                m_estimate = checked(wp / w - t * std::abs(t) / w, at(node));
            }
            for (const Link& link : links(int(i))) {
                if (link.number < int(i)) {
                    TPipeNetRib* rib = link.rib;
                    TPipeNetNode* other = link.node;
                    const Place place = at(rib);
                    TPipeNetRibState& ribState = state(*rib);
                    TPipeNetNodeState& otherState = state(*other);
                    double z = root(
                        divide(checked(otherState.P - m_estimate, place), ribState.S, place, zeroResistanceCause(*rib)),
                        place);
                    z = checked(ribState.Q * relaxation + (1 - relaxation) * z, place);
                    ribState.Q = z;
                    nodeState.Inflow = checked(nodeState.Inflow + z, at(node));
                    otherState.DownstreamFlow = checked(otherState.DownstreamFlow + z, at(other));
                }
            }
        }
    }

    void propagatePressures()
    {
        const double eps = m_net.Eps;
        for (const auto& node : m_nodes) {
            state(*node).Visited = false;
        }
        TPipeNetNodeState& baseState = state(*m_base);
        baseState.P = baseState.Pnom;
        baseState.Visited = true;
        for (std::size_t i = 0; i < m_nodes.size(); ++i) {
            TPipeNetNode* node = m_nodes[i].get();
            TPipeNetNodeState& nodeState = state(*node);
            nodeState.DownstreamFlow = 0;
            for (const Link& link : links(int(i))) {
                TPipeNetNode* other = link.node;
                TPipeNetNodeState& otherState = state(*other);
                if (otherState.Visited) {
                    continue;
                }
                TPipeNetRib* rib = link.rib;
                const Place place = at(rib);
                const double q = state(*rib).Q;
                const double z = link.number > int(i) ? q : -q;
                const double loss = checked(resistance(*rib, z) * z * std::abs(z), place);
                double p = checked(nodeState.P - loss + StaticPressure(node->Height(), other->Height()), place);
                if (p < eps) {
                    p = 0;
                }
                otherState.P = p;
                otherState.Visited = true;
            }
        }
    }

    // The largest change of a rib's pressure difference.
    double updateDifferences()
    {
        const double eps = m_net.Eps;
        double largest = 0;
        for (const auto& rib : m_net.Ribs()) {
            const Place place = at(rib.get());
            const TPipeNetNode* a = rib->NodeFrom();
            const TPipeNetNode* b = rib->NodeTo();
            const double pa = state(*a).P;
            const double pb = state(*b).P;
            const double v = checked(number(a) <= number(b) ? pa - pb : pb - pa, place);
            TPipeNetRibState& ribState = state(*rib);
            largest = std::max(largest, checked(std::abs(v - ribState.dP), place));
            ribState.dP = v;
            if (std::abs(ribState.dP) < eps) {
                ribState.dP = 0;
            }
            if (std::abs(ribState.Q) < eps) {
                ribState.Q = 0;
            }
        }
        return largest;
    }

    // The loss of a rib over its flow q from the end with the smaller number,
    // as the propagation counts it: S q |q|, for a pump its head against the flow.
    double methodLoss(const TPipeNetRib& rib, double q)
    {
        if (rib.IsPump()) {
            const double head = pumpHead(rib, q);
            return q > 0 ? -head : q < 0 ? head : 0;
        }
        return checked(resistance(rib, q) * q * std::abs(q), at(&rib));
    }

    // The number of the end with the smaller number, and of the other end.
    static std::pair<int, int> ends(const TPipeNetRib& rib)
    {
        const int a = number(rib.NodeFrom());
        const int b = number(rib.NodeTo());
        return {std::min(a, b), std::max(a, b)};
    }

    // What the consumers and the sources of the network take and give, but the base node.
    double totalConsumption() const
    {
        double total = 0;
        for (std::size_t i = 1; i < m_nodes.size(); ++i) {
            total += std::abs(state(*m_nodes[i]).Q);
        }
        return total;
    }

    // Why the method's stop is far from a solution: a node out of balance or a
    // rib off its law by more than the tolerance; empty when it is not.
    QString farFromSolution()
    {
        const std::size_t count = m_nodes.size();
        std::vector<double> imbalance(count, 0);
        for (std::size_t i = 1; i < count; ++i) {
            imbalance[i] = -state(*m_nodes[i]).Q;
        }
        double largestDifference = 0;
        for (const auto& rib : m_net.Ribs()) {
            const auto [a, b] = ends(*rib);
            if (a != b) {
                imbalance[std::size_t(a)] -= state(*rib).Q;
                imbalance[std::size_t(b)] += state(*rib).Q;
            }
            largestDifference = std::max(largestDifference, std::abs(state(*rib).dP));
        }
        const double flowLimit = PipeNetBalanceTolerance * totalConsumption();
        for (std::size_t i = 1; i < count; ++i) {
            if (!(std::abs(imbalance[i]) <= flowLimit)) {
                return QStringLiteral("небаланс расхода: ") + at(m_nodes[i].get()).text();
            }
        }
        // The method stops when no difference changes by its threshold, which leaves its laws about that far off.
        const double pressureLimit = std::max(PipeNetBalanceTolerance * largestDifference, PipeNetConvergence);
        for (const auto& rib : m_net.Ribs()) {
            const auto [a, b] = ends(*rib);
            const double statics = StaticPressure(m_nodes[std::size_t(a)]->Height(), m_nodes[std::size_t(b)]->Height());
            if (!(std::abs(state(*rib).dP - (methodLoss(*rib, state(*rib).Q) - statics)) <= pressureLimit)) {
                return QStringLiteral("перепад давления не отвечает расходу: ") + ribPlace(*rib);
            }
        }
        return {};
    }

    // --- Newton's method on the node pressures ---------------------------------------

    // A rib as Newton's method sees it: its flow q runs from end a to end b
    // (a < b by number, negative against), its loss is the law's at q.
    struct NewtonRib
    {
        TPipeNetRib* rib = nullptr;
        int a = 0;
        int b = 0;
        // A pipe's resistance; a pump's curve instead.
        double s = 0;
        const TPumpFactor* pump = nullptr;
        // The flows over which the pump's curve gives its head, both ends open.
        double low = 0;
        double high = 0;
        // The least slope the linearisation takes, so that a rib without flow
        // or a flat piece of a curve keeps the system positive definite.
        double leastSlope = 0;
        // StaticPressure(height of a, height of b).
        double statics = 0;
        double q = 0;
        // The linearisation of the last step: q' = w (Pa - Pb) + c.
        double w = 0;
        double c = 0;
    };

    struct Law
    {
        double loss;
        double slope;
    };

    // The loss and its slope at q. A pump's curve is extended beyond its ends
    // by its first and last pieces, so that a step may pass through there.
    static Law lawOf(const NewtonRib& r, double q)
    {
        if (!r.pump) {
            const double size = std::abs(q);
            return {r.s * q * size, 2 * r.s * size};
        }
        const TPumpFactor& pump = *r.pump;
        const int last = std::clamp(pump.PointCount, 2, MaxPumpPoints) - 1;
        const double x = std::clamp(q, r.low, r.high);
        int i = 1;
        while (i < last && pump.Q[std::size_t(i)] < x) {
            ++i;
        }
        const auto k = std::size_t(i);
        // As PumpHead computes it, so that a flow on the curve gets the same head to the bit.
        const double slope = (pump.H[k] - pump.H[k - 1]) / (pump.Q[k] - pump.Q[k - 1]);
        return {
            -(pump.H[k - 1] + (pump.H[k] - pump.H[k - 1]) / (pump.Q[k] - pump.Q[k - 1]) * (q - pump.Q[k - 1])), -slope};
    }

    [[noreturn]] static void raisePumpCannotDeliver(const NewtonRib& r, double q)
    {
        QString message = QStringLiteral("Насос не может обеспечить требуемый поток");
        if (std::isfinite(q)) {
            message += QStringLiteral(" %1").arg(q, 0, 'g', 6);
        }
        if (r.low < r.high) {
            message += QStringLiteral(" (его характеристика задана между %1 и %2)")
                           .arg(r.low, 0, 'g', 6)
                           .arg(r.high, 0, 'g', 6);
        } else {
            message += QStringLiteral(" (у его характеристики нет ни одного участка с напором)");
        }
        throw EPipeNetError(message + QStringLiteral(": ") + ribPlace(*r.rib));
    }

    // Whether the pump's curve gives its head at q, as PumpHead does.
    static bool onCurve(const NewtonRib& r, double q)
    {
        const TPumpFactor& pump = *r.pump;
        return r.low < q && (q < r.high || (q == r.high && q < pump.Qmax));
    }

    std::vector<NewtonRib> newtonRibs(double flowScale)
    {
        std::vector<NewtonRib> result;
        result.reserve(m_net.Ribs().size());
        for (const auto& rib : m_net.Ribs()) {
            NewtonRib r;
            r.rib = rib.get();
            std::tie(r.a, r.b) = ends(*rib);
            const Place place = at(rib.get());
            r.statics = checked(
                StaticPressure(m_nodes[std::size_t(r.a)]->Height(), m_nodes[std::size_t(r.b)]->Height()), place);
            if (rib->IsPump()) {
                if (!state(*rib).Pump) {
                    // Raises that the pump has no curve.
                    pumpHead(*rib, 0);
                }
                const TPumpFactor& pump = *state(*rib).Pump;
                r.pump = &pump;
                const int count = std::clamp(pump.PointCount, 0, MaxPumpPoints);
                if (pump.Apprx == 0 && count >= 2) {
                    r.low = std::max({pump.Qmin, pump.Q[0], 0.0});
                    r.high = std::min(pump.Qmax, pump.Q[std::size_t(count) - 1]);
                }
                if (!(r.low < r.high)) {
                    raisePumpCannotDeliver(r, std::numeric_limits<double>::quiet_NaN());
                }
                double steepest = 0;
                for (int i = 0; i < count; ++i) {
                    steepest = std::max(steepest, std::abs(pump.H[std::size_t(i)]));
                }
                r.leastSlope = checked(1e-6 * steepest / (r.high - r.low), place);
                if (!(r.leastSlope > 0)) {
                    raisePumpCannotDeliver(r, std::numeric_limits<double>::quiet_NaN());
                }
                // In the middle of its curve.
                r.q = (r.low + r.high) / 2;
            } else {
                r.s = resistance(*rib, 0);
                if (r.s == 0) {
                    raiseZeroDivide(place, ZeroResistanceCause);
                }
                if (r.s < 0) {
                    raiseInvalidOp(place, NegativeResistanceCause);
                }
                r.leastSlope = 2 * r.s * NewtonFlowFloor * flowScale;
                // Water at about a metre a second.
                const double d = rib->GetD();
                r.q = checked(0.785 * d * d, place);
            }
            if (r.a == r.b) {
                r.q = 0;
            }
            result.push_back(r);
        }
        return result;
    }

    void solveByNewton(TSolveReport& report)
    {
        report.Newton = true;
        const double total = totalConsumption();
        const double flowScale = total > 0 ? total : 1;
        std::vector<NewtonRib> ribs = newtonRibs(flowScale);
        const int count = int(m_nodes.size());
        // Read once: the steps walk them again and again, and a trip to each node costs more than the step's sums.
        m_consumption.resize(m_nodes.size());
        for (std::size_t i = 0; i < m_nodes.size(); ++i) {
            m_consumption[i] = state(*m_nodes[i]).Q;
        }
        std::vector<double> p(std::size_t(count), 0);
        p[0] = checked(state(*m_base).Pnom, at(m_base));
        if (count > 1) {
            std::vector<std::pair<int, int>> pairs;
            std::vector<std::size_t> paired;
            for (std::size_t k = 0; k < ribs.size(); ++k) {
                if (ribs[k].a > 0 && ribs[k].a != ribs[k].b) {
                    pairs.emplace_back(ribs[k].a - 1, ribs[k].b - 1);
                    paired.push_back(k);
                }
            }
            TSparseCholesky system;
            const std::vector<int> pairSlots = system.setPattern(count - 1, pairs);
            std::vector<int> slots(ribs.size(), -1);
            for (std::size_t j = 0; j < paired.size(); ++j) {
                slots[paired[j]] = pairSlots[j];
            }
            std::vector<double> rhs(std::size_t(count) - 1);
            std::vector<double> imbalance(static_cast<std::size_t>(count));
            std::vector<double> conductance(static_cast<std::size_t>(count));
            for (;;) {
                if (report.NewtonSteps >= NewtonStepLimit) {
                    raiseUnsolved(ribs, p, imbalance);
                }
                step(ribs, slots, system, p, rhs);
                ++report.NewtonSteps;
                if (balanced(ribs, p, imbalance, conductance, flowScale)) {
                    break;
                }
            }
        }
        m_net.IterationCount = std::max(0, report.Iterations + report.NewtonSteps - 1);
        writeNewtonResults(ribs, p);
    }

    // One step: the system of the linearised laws and the nodes' continuity,
    // solved for the pressures, which give the new flows.
    void step(std::vector<NewtonRib>& ribs, std::span<const int> slots, TSparseCholesky& system, std::vector<double>& p,
        std::vector<double>& rhs)
    {
        std::span<double> values = system.values();
        std::fill(values.begin(), values.end(), 0.0);
        for (std::size_t i = 1; i < p.size(); ++i) {
            rhs[i - 1] = -m_consumption[i];
        }
        for (std::size_t k = 0; k < ribs.size(); ++k) {
            NewtonRib& r = ribs[k];
            if (r.a == r.b) {
                continue;
            }
            const Law law = lawOf(r, r.q);
            r.w = 1 / std::max(law.slope, r.leastSlope);
            r.c = checked(r.q + r.w * (r.statics - law.loss), at(r.rib));
            const auto b = std::size_t(r.b) - 1;
            values[std::size_t(system.diagonalSlot(int(b)))] += r.w;
            rhs[b] += r.c;
            if (r.a == 0) {
                rhs[b] += r.w * p[0];
            } else {
                const auto a = std::size_t(r.a) - 1;
                values[std::size_t(system.diagonalSlot(int(a)))] += r.w;
                values[std::size_t(slots[k])] -= r.w;
                rhs[a] -= r.c;
            }
        }
        if (!system.factorize()) {
            raiseSingular(system);
        }
        system.solve(rhs);
        for (std::size_t i = 1; i < p.size(); ++i) {
            p[i] = checked(rhs[i - 1], at(m_nodes[i].get()));
        }
        for (NewtonRib& r : ribs) {
            if (r.a != r.b) {
                r.q = checked(r.w * (p[std::size_t(r.a)] - p[std::size_t(r.b)]) + r.c, at(r.rib));
            }
        }
    }

    // Whether every rib keeps its law and every node balances, within Newton's
    // tolerances. A node's flows come from pressure differences weighted by
    // its ribs' conductances, so they are no better than the rounding of the
    // pressures times those conductances: that much imbalance is no fault.
    bool balanced(const std::vector<NewtonRib>& ribs, const std::vector<double>& p, std::vector<double>& imbalance,
        std::vector<double>& conductance, double flowScale) const
    {
        bool kept = true;
        double largestPressure = 0;
        for (std::size_t i = 0; i < p.size(); ++i) {
            imbalance[i] = -m_consumption[i];
            conductance[i] = 0;
            largestPressure = std::max(largestPressure, std::abs(p[i]));
        }
        for (const NewtonRib& r : ribs) {
            if (r.a == r.b) {
                continue;
            }
            imbalance[std::size_t(r.a)] -= r.q;
            imbalance[std::size_t(r.b)] += r.q;
            conductance[std::size_t(r.a)] += r.w;
            conductance[std::size_t(r.b)] += r.w;
            kept = kept && std::abs(lawResidual(r, p)) <= NewtonLawTolerance;
        }
        const double rounding = 64 * std::numeric_limits<double>::epsilon() * largestPressure;
        for (std::size_t i = 1; i < p.size() && kept; ++i) {
            kept = std::abs(imbalance[i]) <= std::max(NewtonBalanceTolerance * flowScale, rounding * conductance[i]);
        }
        return kept;
    }

    static double lawResidual(const NewtonRib& r, const std::vector<double>& p)
    {
        return p[std::size_t(r.a)] - p[std::size_t(r.b)] + r.statics - lawOf(r, r.q).loss;
    }

    // Names the rib furthest from its law, or the node furthest from balance when the laws hold.
    [[noreturn]] void raiseUnsolved(
        const std::vector<NewtonRib>& ribs, const std::vector<double>& p, const std::vector<double>& imbalance) const
    {
        const NewtonRib* worstRib = nullptr;
        double worstLaw = NewtonLawTolerance;
        for (const NewtonRib& r : ribs) {
            const double residual = std::abs(lawResidual(r, p));
            if (!(residual <= worstLaw)) {
                worstLaw = residual;
                worstRib = &r;
            }
        }
        QString where;
        if (worstRib) {
            where = QStringLiteral("перепад давления не отвечает расходу: ") + ribPlace(*worstRib->rib);
        } else {
            std::size_t worst = 1;
            for (std::size_t i = 1; i < imbalance.size(); ++i) {
                if (std::abs(imbalance[i]) > std::abs(imbalance[worst])) {
                    worst = i;
                }
            }
            where = QStringLiteral("небаланс расхода: ") + at(m_nodes[worst].get()).text();
        }
        throw EPipeNetError(
            QStringLiteral("Расчёт сети не сошёлся за %1 шагов метода Ньютона, ").arg(NewtonStepLimit) + where);
    }

    // A system that is not positive definite: names the node whose row is the weakest.
    [[noreturn]] void raiseSingular(TSparseCholesky& system) const
    {
        std::span<double> values = system.values();
        std::size_t weakest = 1;
        for (std::size_t i = 1; i < m_nodes.size(); ++i) {
            if (values[std::size_t(system.diagonalSlot(int(i) - 1))]
                < values[std::size_t(system.diagonalSlot(int(weakest) - 1))]) {
                weakest = i;
            }
        }
        throw EPipeNetError(QStringLiteral("Система уравнений сети вырождена: ") + at(m_nodes[weakest].get()).text());
    }

    // The results into the fields the method fills, then the limits of the ribs and the curves of the pumps.
    void writeNewtonResults(const std::vector<NewtonRib>& ribs, const std::vector<double>& p)
    {
        for (std::size_t i = 0; i < m_nodes.size(); ++i) {
            TPipeNetNodeState& nodeState = state(*m_nodes[i]);
            nodeState.P = p[i];
            nodeState.Inflow = 0;
            nodeState.DownstreamFlow = 0;
        }
        for (const NewtonRib& r : ribs) {
            TPipeNetRib& rib = *r.rib;
            TPipeNetRibState& ribState = state(rib);
            ribState.Q = r.q;
            ribState.dP = p[std::size_t(r.a)] - p[std::size_t(r.b)];
            if (r.a != r.b) {
                state(*m_nodes[std::size_t(r.b)]).Inflow += r.q;
            }
            if (r.pump) {
                if (!onCurve(r, r.q)) {
                    raisePumpCannotDeliver(r, r.q);
                }
                ribState.S = RibResistance(rib, r.q);
            } else {
                ribState.S = r.s;
            }
        }
        for (const NewtonRib& r : ribs) {
            const TPipeNetRib& rib = *r.rib;
            const TPipeNetRibState& ribState = state(rib);
            const double size = std::abs(ribState.Q);
            if (ribState.Qmax > 0 && !(ribState.Qmin < size && size < ribState.Qmax)) {
                throw EPipeNetError(QString::fromUtf16(FlowLimitText) + QStringLiteral(": ") + ribPlace(rib));
            }
        }
    }

    // Every step tests its results; this makes sure nothing slipped through.
    void checkResults() const
    {
        for (const auto& node : m_nodes) {
            checked(state(*node).P, at(node.get()));
        }
        for (const auto& rib : m_net.Ribs()) {
            for (double value : {state(*rib).Q, state(*rib).dP, state(*rib).S}) {
                checked(value, at(rib.get()));
            }
        }
    }

    struct Inflow
    {
        double p;
        double s;
        const TPipeNetRib* rib;
    };

    TPipeNet& m_net;
    TPipeNetNode* m_base;
    const TPartList<TPipeNetNode> m_nodes;
    std::vector<int> m_upstreamCount;
    std::vector<TPipeNetNode*> m_branches;
    std::vector<Inflow> m_inflows;
    std::vector<Link> m_links;
    // Where the links of each node begin, by number, and where the last one's end.
    std::vector<std::size_t> m_linkStart;
    // Each pipe's resistance by its position in the network's ribs; NaN until needed.
    std::vector<double> m_pipeResistance;
    // Kept from node to node, as a node whose weights cancel uses the one before.
    double m_estimate = 0;
    // Each node's Q by number, for Newton's steps.
    std::vector<double> m_consumption;
};

} // namespace

double RibResistance(const TPipeNetRib& rib, double q)
{
    const Place place = at(&rib);
    if (rib.IsPump()) {
        const double head = pumpHead(rib, q);
        return divide(divide(-head, q, place, ZeroPumpFlowCause), q, place, ZeroPumpFlowCause);
    }
    const double diameter = 1000 * rib.GetD();
    if (diameter < 0) {
        raiseInvalidOp(place, NegativeDiameterCause);
    }
    const double power = checked(std::pow(diameter, 5.6), place);
    const double perK = divide(checked(rib.Length() * 4000000, place), power, place, ZeroDiameterCause);
    return checked(perK * rib.K() * 7464960000.0, place);
}

double PumpHeadTerm(const TPipeNetRib& rib, double q)
{
    return rib.IsPump() ? -pumpHead(rib, q) : 0;
}

double StaticPressure(double a, double b)
{
    return (a - b) * PressurePerMetre;
}

TSolveReport CalculatePipeNet(TPipeNet& net, TPipeNetNode* baseNode, TSolveMethod method)
{
    if (!baseNode) {
        return {};
    }
    if (baseNode->Owner() != &net) {
        throw EPipeNetError(QStringLiteral("Узел принадлежит другой сети"));
    }
    return Solver(net, baseNode).run(method);
}
