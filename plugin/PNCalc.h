#pragma once

// The plug-in's main command: the direct calculation of the heating network
// connected to a clicked point as a tree rooted at its heat source, with the
// results written onto the map as labels.
//
// Flows are summed from the leaves to the source, then heads carried from
// the source to the leaves, supply and return lines separately; water at
// 975 kg/m³ and 0.000547 Pa·s. Numbers on labels are in the general format
// with four significant digits and the user's decimal separator.

#include "host/api/_GisObjs_TLB.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

class TFlowGisAdapter;
class TPipeNet;
class TPipeNetRib;

// Fetches the network at the point, builds it, calculates it, labels the map
// and shows the results; the network and the graph are released however it
// ends. Failures of the search and of the build raise (the build has told the
// user where it should); a failure of the calculation itself, floating-point
// faults included, is shown as "Ошибка во время выполнения расчёта." and
// swallowed. The search, the build, the calculation and the labels run under
// one progress operation that the user may abort (the labels only where the
// map can take back what the command wrote, IMapCommand): an abort leaves
// every label as it was and says "Расчёт прерван." in the status line.
void CalculateHeatNetwork(TFlowGisAdapter& adapter, IPoint* point);

// The tree calculation of a built network, ordered from its source: fills the
// flows, the ribs' head losses and the nodes' heads and hands each text to label (node or edge of the host graph
// by the part's first source index, label index, text). Raises EMathError
// when a result is not a finite number.
// A label of a run whose texts lie one after another in UTF-8: its node or
// edge, its index, and where its text ends among the run's bytes (the text
// starts where the label before ends, or at 0).
struct TCalcLabel
{
    std::int32_t target;
    std::int32_t index;
    std::uint32_t end;
    bool edge;
};
struct TCalcLabels
{
    virtual ~TCalcLabels() = default;
    virtual void EdgeLabel(std::int32_t edge, std::int32_t index, const QString& text) = 0;
    virtual void NodeLabel(std::int32_t node, std::int32_t index, const QString& text) = 0;
    // The labels of a run in their order; by default an EdgeLabel or
    // NodeLabel each. A host that takes many at once overrides it.
    virtual void Labels(std::span<const TCalcLabel> labels, const char* bytes);
};
void CalculateTree(TPipeNet& network, TCalcLabels& labels);

// How the texts of the labels are made: by workers beside the thread that
// writes them, in blocks of parts. Workers 0 makes them on the writing
// thread; -1 (and blockParts 0) takes the default, from the process's cores.
// For tests and benchmarks: every choice writes the same labels.
void SetLabelWorkers(int workers, int blockParts = 0);
// Called before the texts of each block are made, on the thread that makes
// them: tests hold a worker with it. None takes it away.
void SetLabelBlockHook(std::function<void(std::size_t block)> hook);
// The workers the labels' texts are made by: the choice set, else one
// unless the process may run on a single core (its affinity).
int LabelWorkers();

// What the tree calculation finds for one line of a pipe.
struct TLineResult
{
    double velocity = 0; // m/s
    double reynolds = 0;
    double friction = 0;
    double gradient = 0; // m/m
    double linearLoss = 0; // m
    // The rib's own equivalent length where the friction is 0.
    double equivalentLength = 0; // m
    double localLoss = 0; // m
    double headLoss = 0; // m
};

// A rib's results of the tree calculation, worked out from its inputs and
// flows by the same steps as the calculation takes, so that they are the very
// numbers it found; all 0 for a pump (its head is the rib's SupplyHeadLoss or
// ReturnHeadLoss). Raises EMathError when a result is not a finite number.
struct TRibLineResults
{
    TLineResult supply;
    TLineResult ret;
    // Of supply and return.
    double headLoss = 0; // m
};
TRibLineResults RibLineResults(const TPipeNetRib& rib);

// The texts of the labels.
QString SupplyLabelText(double flow, double headLoss);
QString ReturnLabelText(double flow, double headLoss, double totalHeadLoss);
QString NodeLabelText(double availableHead, double height);

// Where the results window opens over the calculated network; the host may
// tell it to stay shut (a run without a user).
void ShowCalculationResults(TPipeNet& network, IApplication* application);
