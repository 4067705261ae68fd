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
// Every floating-point fault (a division by zero, the square root of a
// negative number, an overflow, a value that is not a number) ends the run
// with an exception that names the rib or node where it arose; a run that
// succeeds leaves finite results only.

#include "platform/core/Exception.h"

class TPipeNet;
class TPipeNetNode;
class TPipeNetRib;

// The floating-point faults, as the runtime reports them.
TV_DECLARE_EXCEPTION(EMathError, Exception);
TV_DECLARE_EXCEPTION(EInvalidOp, EMathError);
TV_DECLARE_EXCEPTION(EZeroDivide, EMathError);
TV_DECLARE_EXCEPTION(EOverflow, EMathError);

// The largest change of a rib's pressure difference at which the iteration stops.
inline constexpr double PipeNetConvergence = 1e-4;
// MPa per metre of height.
inline constexpr double PressurePerMetre = 0.00981;

// The rib's resistance at flow q: for a pump -PumpHead(q) / q / q, for a pipe
// Length * 4e6 / (1000 D)^5.6 * K * 86400^2.
double RibResistance(const TPipeNetRib& rib, double q);
// -PumpHead(q) for a pump, 0 for a pipe.
double PumpHeadTerm(const TPipeNetRib& rib, double q);
// (a - b) * 0.00981 for two heights in metres.
double StaticPressure(double a, double b);

// Runs the solver from baseNode, a node of net; nothing without a base node.
// Loads the pump catalogue first; each pump rib takes the curve the table now
// holds for its pump's ID. Raises on every failure, leaving the network
// partly updated. A run starts from the flows the last one left in the ribs
// that the iteration solves.
void CalculatePipeNet(TPipeNet& net, TPipeNetNode* baseNode);
