#pragma once

// The iterative solver of a pipe network with loops: flows and pressures from
// a base node whose pressure is given. Nodes are numbered breadth-first from
// the base node (the number is the node's position in the network and its
// Tag); the tree-shaped branches are solved exactly; then flows follow from
// pressure differences with under-relaxation and pressures are propagated
// from the base node, until no rib's pressure difference changes by 1e-4 or
// more, or the iteration limit is reached. Pressures are in MPa.
//
// Where several ribs lead into a node from upstream, the pressure estimate of
// the node is the one whose inflows add up to the node's total flow, so that
// a converged network keeps continuity at its merge nodes.
//
// Where the method cannot go on (a flow that must run against the numbering,
// a division by a rib without resistance), runs out of iterations, or stops
// far from a solution, the same network is solved by Newton's method on the
// node pressures: signed flows, the same resistance law and pump curves,
// heights counted as the propagation counts them, the base node held at its
// Pnom; the linear system of each step is factorised by a sparse Cholesky
// factorisation (PNSparse). A run that cannot be balanced ends with an error
// naming the node or rib at fault, never with unbalanced results.
//
// Every floating-point fault (a division by zero, the square root of a
// negative number, an overflow, a value that is not a number) ends the run
// with an exception that names the rib or node where it arose; a run that
// succeeds leaves finite results only.

#include "platform/core/Exception.h"
#include "sx/base/FloatFmt.h"

#include <QString>

class TPipeNet;
class TPipeNetNode;
class TPipeNetRib;

// The largest change of a rib's pressure difference at which the iteration stops.
inline constexpr double PipeNetConvergence = 1e-4;
// A stop of the method is accepted when no node's imbalance exceeds this share
// of the total flow and no rib's pressure difference departs from its law by
// more than this share of the largest pressure difference, or by more than
// PipeNetConvergence, which its own stop leaves.
inline constexpr double PipeNetBalanceTolerance = 1e-3;
// Newton's method stops when every rib keeps its law within this many MPa and
// every node balances within this share of the total flow, or within what the
// rounding of its pressures allows a node of its conductance.
inline constexpr double NewtonLawTolerance = 1e-10;
inline constexpr double NewtonBalanceTolerance = 1e-10;
// Newton's steps at most; a network that needs more is reported as unsolved.
inline constexpr int NewtonStepLimit = 100;
// MPa per metre of height.
inline constexpr double PressurePerMetre = 0.00981;

// The rib's resistance at flow q: for a pump -PumpHead(q) / q / q, for a pipe
// Length * 4e6 / (1000 D)^5.6 * K * 86400^2.
double RibResistance(const TPipeNetRib& rib, double q);
// -PumpHead(q) for a pump, 0 for a pipe.
double PumpHeadTerm(const TPipeNetRib& rib, double q);
// (a - b) * 0.00981 for two heights in metres.
double StaticPressure(double a, double b);

// How a run solves the network.
enum class TSolveMethod {
    // The iteration, and Newton's method where the iteration fails (what scripts get).
    Auto,
    // The iteration alone, failing where it cannot go on.
    Iteration,
    // Newton's method alone, after the numbering and the forest.
    Newton,
};

// What a run did.
struct TSolveReport
{
    // The results are Newton's.
    bool Newton = false;
    // Iterations of the method made, the one that failed counted.
    int Iterations = 0;
    int NewtonSteps = 0;
    // Why the method's results were not kept; empty when they were.
    QString FallbackCause;
};

// Runs the solver from baseNode, a node of net; nothing without a base node.
// Loads the pump catalogue first; each pump rib takes the curve the table now
// holds for its pump's ID. Raises on every failure, leaving the network
// partly updated. A run starts from the flows the last one left in the ribs
// that the iteration solves. The network's IterationCount is the number of
// steps made after the first, the iteration's and Newton's together.
TSolveReport CalculatePipeNet(TPipeNet& net, TPipeNetNode* baseNode, TSolveMethod method = TSolveMethod::Auto);
