#pragma once

// Meshed heating networks for the solver's tests and benchmark, generated
// from a seed: square grids fed at a corner, grids with a share of their
// edges missing, a ring main with branches, two rings joined by two ties.
// One source; consumers at most nodes; each pipe sized for about 1.5 m/s
// at the flow it would carry if the network were its breadth-first tree; the
// roughness of the whole network scaled so that this tree loses about
// 0.25 MPa to its farthest node; terrain flat or hilly (about +-15 m). With a
// pump, the source feeds the network through a booster whose curve suits the
// network's total flow.

#include "plugin/PNSolver.h"
#include "plugin/PipeNets.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace meshed {

enum class Shape { Grid, GappedGrid, RingWithBranches, JoinedRings };

inline const char* shapeName(Shape shape)
{
    switch (shape) {
    case Shape::Grid:
        return "Grid";
    case Shape::GappedGrid:
        return "GappedGrid";
    case Shape::RingWithBranches:
        return "RingWithBranches";
    case Shape::JoinedRings:
        return "JoinedRings";
    }
    return "";
}

struct Plan
{
    Shape shape = Shape::Grid;
    // About this many nodes (a grid takes the nearest square).
    int nodes = 25;
    bool hilly = false;
    bool pump = false;
    std::uint32_t seed = 1;
};

using Curve = std::vector<std::pair<double, double>>;

// The network as built: where it is fed, and the booster's curve for the catalogue.
struct Built
{
    TPipeNetNode* source = nullptr;
    TPipeNetRib* pump = nullptr;
    Curve pumpCurve;
    double totalFlow = 0;
};

inline constexpr double SourcePressure = 1.0;
inline constexpr double Velocity = 1.5;
inline constexpr double TreeLoss = 0.25;

class Generator
{
public:
    Generator(TPipeNet& net, const Plan& plan)
        : m_net(net)
        , m_plan(plan)
        , m_random(plan.seed)
    {
    }

    // Builds the network. With a pump, addPump puts its curve into the
    // catalogue under pumpId before the pump rib takes that ID.
    Built build(int pumpId, const std::function<void(const Curve&)>& addPump = {})
    {
        switch (m_plan.shape) {
        case Shape::Grid:
            grid(0);
            break;
        case Shape::GappedGrid:
            grid(0.06);
            break;
        case Shape::RingWithBranches:
            ringWithBranches();
            break;
        case Shape::JoinedRings:
            joinedRings();
            break;
        }
        consume();
        lay();
        Built built;
        built.source = m_net.NewNode();
        built.source->MutableState().Pnom = SourcePressure;
        built.source->Height() = height(m_xy[0].first - 1, m_xy[0].second - 1);
        TPipeNetNode* first = m_nodes[0];
        for (const TPipeNetNode* node : m_nodes) {
            built.totalFlow += node->State().Q;
        }
        if (m_plan.pump) {
            TPipeNetNode* outlet = m_net.NewNode();
            outlet->Height() = built.source->Height();
            const double f = built.totalFlow;
            built.pumpCurve = {{0, 0.3}, {f, 0.25}, {1.5 * f, 0.2}, {2.5 * f, 0.05}};
            if (addPump) {
                addPump(built.pumpCurve);
            }
            built.pump = m_net.NewRib(built.source, outlet, true);
            built.pump->SetPumpID(pumpId);
            pipe(outlet, first, 50, diameterFor(f), 0);
        } else {
            pipe(built.source, first, 50, diameterFor(built.totalFlow), 0);
        }
        // The main shares the roughness of the rest.
        m_net.Rib(m_net.RibCount() - 1)->K() = m_roughness;
        return built;
    }

private:
    double uniform() { return double(m_random()) / 4294967296.0; }

    TPipeNetNode* add(double x, double y)
    {
        TPipeNetNode* node = m_net.NewNode();
        node->Height() = height(x, y);
        m_nodes.push_back(node);
        m_xy.emplace_back(x, y);
        return node;
    }

    double height(double x, double y) const
    {
        if (!m_plan.hilly) {
            return 0;
        }
        return 15 * std::sin(x / 7.0) * std::cos(y / 5.0) + 0.4 * x;
    }

    void edge(int a, int b) { m_edges.emplace_back(a, b); }

    void grid(double gapShare)
    {
        const int side = std::max(2, int(std::lround(std::sqrt(double(m_plan.nodes)))));
        for (int i = 0; i < side; ++i) {
            for (int j = 0; j < side; ++j) {
                add(i, j);
            }
        }
        for (int i = 0; i < side; ++i) {
            for (int j = 0; j < side; ++j) {
                if (j + 1 < side) {
                    edge(i * side + j, i * side + j + 1);
                }
                if (i + 1 < side) {
                    edge(i * side + j, (i + 1) * side + j);
                }
            }
        }
        if (gapShare > 0) {
            dropEdges(gapShare);
        }
    }

    // Drops that share of all edges, none of a random spanning tree, so that every node stays reached.
    void dropEdges(double share)
    {
        std::vector<int> parent(m_nodes.size());
        std::iota(parent.begin(), parent.end(), 0);
        auto root = [&](int i) {
            while (parent[std::size_t(i)] != i) {
                i = parent[std::size_t(i)] = parent[std::size_t(parent[std::size_t(i)])];
            }
            return i;
        };
        std::vector<std::size_t> order(m_edges.size());
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), m_random);
        std::vector<char> inTree(m_edges.size(), 0);
        for (std::size_t k : order) {
            const int a = root(m_edges[k].first);
            const int b = root(m_edges[k].second);
            if (a != b) {
                parent[std::size_t(a)] = b;
                inTree[k] = 1;
            }
        }
        auto toDrop = std::size_t(share * double(m_edges.size()));
        std::vector<std::pair<int, int>> kept;
        for (std::size_t k : order) {
            if (!inTree[k] && toDrop > 0) {
                --toDrop;
                inTree[k] = 2;
            }
        }
        for (std::size_t k = 0; k < m_edges.size(); ++k) {
            if (inTree[k] != 2) {
                kept.push_back(m_edges[k]);
            }
        }
        m_edges = std::move(kept);
    }

    // A branch of about length nodes from node `from`, with a spur of two every fourth node.
    void branch(int from, int length, double dx, double dy)
    {
        int previous = from;
        const auto [x0, y0] = m_xy[std::size_t(from)];
        for (int k = 1; k <= length; ++k) {
            const int next = int(m_nodes.size());
            add(x0 + dx * k, y0 + dy * k);
            edge(previous, next);
            if (k % 4 == 0 && k < length) {
                const int spur = int(m_nodes.size());
                add(x0 + dx * k - dy, y0 + dy * k + dx);
                edge(next, spur);
            }
            previous = next;
        }
    }

    // A ring of count nodes around (cx, cy), each with a branch so that the whole has about total nodes.
    void ring(int count, int total, double cx, double cy)
    {
        const int first = int(m_nodes.size());
        const double radius = count / (2 * M_PI);
        for (int k = 0; k < count; ++k) {
            const double angle = 2 * M_PI * k / count;
            add(cx + radius * std::cos(angle), cy + radius * std::sin(angle));
        }
        for (int k = 0; k < count; ++k) {
            edge(first + k, first + (k + 1) % count);
        }
        const int perBranch = std::max(1, (total - count) * 4 / (5 * count));
        for (int k = 0; k < count; ++k) {
            const double angle = 2 * M_PI * k / count;
            branch(first + k, perBranch, std::cos(angle), std::sin(angle));
        }
    }

    void ringWithBranches()
    {
        const int count = std::max(4, m_plan.nodes / 10);
        ring(count, m_plan.nodes, 0, 0);
    }

    void joinedRings()
    {
        const int half = m_plan.nodes / 2;
        const int count = std::max(4, half / 8);
        ring(count, half, 0, 0);
        const int second = int(m_nodes.size());
        ring(count, half, 3.0 * count / M_PI, 0);
        edge(count / 4, second + count / 4);
        edge(3 * count / 4, second + 3 * count / 4);
    }

    void consume()
    {
        for (TPipeNetNode* node : m_nodes) {
            if (uniform() < 0.85) {
                node->MutableState().Q = 0.002 * (0.5 + uniform());
            }
        }
    }

    static double diameterFor(double flow)
    {
        static const double sizes[] = {0.05, 0.065, 0.08, 0.1, 0.125, 0.15, 0.2, 0.25, 0.3, 0.35, 0.4, 0.45, 0.5, 0.6,
            0.7, 0.8, 0.9, 1.0, 1.2, 1.4};
        const double wanted = std::sqrt(4 * flow / (M_PI * Velocity));
        for (double d : sizes) {
            if (d >= wanted) {
                return d;
            }
        }
        return sizes[std::size(sizes) - 1];
    }

    TPipeNetRib* pipe(TPipeNetNode* a, TPipeNetNode* b, double length, double d, double k)
    {
        TPipeNetRib* rib = m_net.NewRib(a, b, true);
        rib->SetLength(length);
        rib->SetD(d);
        rib->K() = k;
        return rib;
    }

    // Sizes the pipes by the flows of the breadth-first tree from the first node and scales the roughness.
    void lay()
    {
        const std::size_t count = m_nodes.size();
        std::vector<std::vector<std::pair<int, int>>> adjacent(count);
        for (std::size_t k = 0; k < m_edges.size(); ++k) {
            adjacent[std::size_t(m_edges[k].first)].emplace_back(m_edges[k].second, int(k));
            adjacent[std::size_t(m_edges[k].second)].emplace_back(m_edges[k].first, int(k));
        }
        std::vector<int> order {0};
        std::vector<int> parentEdge(count, -2);
        parentEdge[0] = -1;
        for (std::size_t i = 0; i < order.size(); ++i) {
            for (const auto& [next, k] : adjacent[std::size_t(order[i])]) {
                if (parentEdge[std::size_t(next)] == -2) {
                    parentEdge[std::size_t(next)] = k;
                    order.push_back(next);
                }
            }
        }
        std::vector<double> subtree(count);
        std::vector<double> edgeFlow(m_edges.size(), 0);
        for (std::size_t i = count; i-- > 0;) {
            const auto node = std::size_t(order[i]);
            subtree[node] += m_nodes[node]->State().Q;
            const int k = parentEdge[node];
            if (k >= 0) {
                edgeFlow[std::size_t(k)] = subtree[node];
                const int up = m_edges[std::size_t(k)].first == int(node) ? m_edges[std::size_t(k)].second
                                                                          : m_edges[std::size_t(k)].first;
                subtree[std::size_t(up)] += subtree[node];
            }
        }
        std::vector<TPipeNetRib*> ribs;
        for (std::size_t k = 0; k < m_edges.size(); ++k) {
            const auto [a, b] = m_edges[k];
            // A tie outside the tree carries about what the lighter of its ends passes on.
            double flow = edgeFlow[k];
            if (flow == 0) {
                flow = 0.5 * std::min(subtree[std::size_t(a)], subtree[std::size_t(b)]);
            }
            flow = std::max(flow, 0.002);
            ribs.push_back(
                pipe(m_nodes[std::size_t(a)], m_nodes[std::size_t(b)], 80 + 70 * uniform(), diameterFor(flow), 1));
        }
        // The tree's loss to each node at unit roughness; the farthest one sets the roughness.
        std::vector<double> loss(count, 0);
        double farthest = 0;
        for (std::size_t i = 1; i < count; ++i) {
            const auto node = std::size_t(order[i]);
            const auto k = std::size_t(parentEdge[node]);
            const int up = m_edges[k].first == int(node) ? m_edges[k].second : m_edges[k].first;
            const double s = RibResistance(*ribs[k], edgeFlow[k]);
            loss[node] = loss[std::size_t(up)] + s * edgeFlow[k] * edgeFlow[k];
            farthest = std::max(farthest, loss[node]);
        }
        m_roughness = farthest > 0 ? TreeLoss / farthest : 0.0005;
        for (TPipeNetRib* rib : ribs) {
            rib->K() = m_roughness;
        }
    }

    TPipeNet& m_net;
    Plan m_plan;
    std::mt19937 m_random;
    std::vector<TPipeNetNode*> m_nodes;
    std::vector<std::pair<double, double>> m_xy;
    std::vector<std::pair<int, int>> m_edges;
    double m_roughness = 0.0005;
};

// The name of a plan, for test rows and benchmark labels.
inline std::string networkName(const Plan& plan)
{
    return std::string(shapeName(plan.shape)) + std::to_string(plan.nodes) + (plan.hilly ? "Hilly" : "Flat")
        + (plan.pump ? "Pump" : "");
}

} // namespace meshed
