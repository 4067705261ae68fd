#pragma once

// The commands the map modes run at a clicked point besides the calculation:
// data input (the attribute dialog of the network object under the cursor),
// valve switching (the integer attribute "_State" advanced round its cycle)
// and the highlighting of the network part connected to the point, with or
// without regard to closed valves. The results window shows its path on the
// map through SelectGraphItem.
//
// Every failing host call raises; a click that finds no layer, no feature or
// no graph ends the command quietly.

#include "host/api/_GisObjs_TLB.h"

#include <QPointF>
#include <QString>

#include <cstdint>
#include <limits>
#include <span>

class TFlowGisAdapter;

// The theme of water-supply layers, whose valves switch as well.
inline constexpr char16_t WaterNetworkTheme[] = u"Водопроводные сети";
// The valve state attribute of a feature.
inline constexpr char16_t ValveStateAttribute[] = u"_State";
// Where the last highlighting was asked, in the active map's store (model coordinates).
inline constexpr char16_t SubNetXValueName[] = u"SubNetX";
inline constexpr char16_t SubNetYValueName[] = u"SubNetY";

// Opens the attribute dialog of the network object under point on the active
// layer, when that is a layer of the heating network.
void EditNetworkObject(TFlowGisAdapter& adapter, IPoint* point);

// The network feature of the layer within tolerance (view units) of point,
// of a kind the data input opens, by class first (TPickClass) and then the
// nearest, as PickDistance measures them. Null when none lies there.
ComPtr<IFeature> PickNetworkFeature(TFlowGisAdapter& adapter, IVectorLayer* layer, IPoint* point, double tolerance);
// The same over several layers; on a tie the one of the layer named first.
ComPtr<IFeature> PickNetworkFeature(
    TFlowGisAdapter& adapter, std::span<IVectorLayer* const> layers, IPoint* point, double tolerance);

// The classes of the data input's pick, the first winning: what is already
// selected, a pump whose symbol (at the middle of its line) covers the
// click, plain nodes, consumers, then pipes, pumps and sources. A pump's
// symbol drawn beside a node would otherwise never be picked; a node whose
// own symbol covers the click nearer than the pump's still wins.
enum TPickClass : std::uint8_t {
    SelectedPickClass = 0,
    PumpSymbolPickClass = 1,
    NodePickClass = 2,
    ConsumerPickClass = 3,
    LinePickClass = 4,
    PickClassCount = 5
};
// The class of a feature of one of the data input's kinds.
TPickClass PickClassOf(std::int32_t kind, bool selected);

// How far a feature lies from a point as the host ranks picks: a line its
// distance, a point its distance less the reach of its symbol (the host's
// PointSymbolShare of the tolerance, in model units). Smaller is nearer;
// on equal distances a point comes before a line.
inline constexpr double PointSymbolShare = 0.5;
struct TPickDistance
{
    double distance = std::numeric_limits<double>::infinity();
    bool line = true;
    friend bool operator<(const TPickDistance& a, const TPickDistance& b)
    {
        return a.distance != b.distance ? a.distance < b.distance : !a.line && b.line;
    }
};
TPickDistance PickDistance(IFeature* feature, const QPointF& at, double tolerance);
// How far the middle of a line feature (half its length along it) lies from
// a point; infinite for a feature without a line.
double MiddleDistance(IFeature* feature, const QPointF& at);

// The feature of the active layer under point, with that layer; both null
// when the layer cannot be picked from, is hidden, or has nothing there.
struct TFeatureAtPoint
{
    ComPtr<IVectorLayer> layer;
    ComPtr<IFeature> feature;
};
TFeatureAtPoint FeatureAtPoint(TFlowGisAdapter& adapter, IPoint* point);

// How a valve of the object kind on a layer of the theme switches: the
// number of its states, 0 for no valve; heatingValve tells whether it counts
// as a switched valve of a heating network.
struct TValveCycle
{
    int length = 0;
    bool heatingValve = false;
};
TValveCycle ValveCycle(const QString& theme, std::int32_t kind);

// Advances "_State" of the valve under point round its cycle and refreshes
// the map; true only when a valve of a heating network was switched.
bool SwitchValve(TFlowGisAdapter& adapter, IPoint* point);

// Selects every feature of the network connected to (x, y), alone among the
// pipe layers' features; honourValves lets closed valves cut it. With
// rememberPoint the first point of the feature found at (x, y) is kept as
// "SubNetX" and "SubNetY" in the active map's store, for the highlighting
// to follow the valves switched later. The graph is let go at the end.
void HighlightConnected(TFlowGisAdapter& adapter, bool honourValves, bool rememberPoint, double x, double y);
// The point the last remembering highlighting kept in the store; false when
// it holds none.
bool RememberedPoint(INamedValues* values, double& x, double& y);

// Unselects every feature of the adapter's pipe layers.
void UnselectPipeLayers(TFlowGisAdapter& adapter);
// Unselects the map's features before one is shown alone: at once through
// the active map window's "ClearSelection" where the host offers it (every
// layer), else feature by feature on the pipe layers.
void ClearSelectionForOne(TFlowGisAdapter& adapter);

// Selects the graph's features alone among those of the adapter's pipe
// layers and refreshes the active view.
void SelectGraph(TFlowGisAdapter& adapter, IGraph* graph);

// Flags the graph node or edge and selects its features in their layers,
// captions (object kinds 20 to 22) only with all, the others unselected.
// Answers how many it selected.
int SelectGraphItem(IGraphItem* item, bool all);
