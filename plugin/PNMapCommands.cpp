/*
 * Serves the map commands on the pipe network: opening the attribute dialog of the object under
 * the cursor, switching a valve, and selecting what is connected to a point. A click travels the
 * same way in the first two: its tolerance in view units becomes a model distance, a feature is
 * found within it, and the feature's kind decides what follows. Highlighting instead asks for a
 * graph, which arrives through the network's HeldGraph, selects its items and may store a start
 * point in the map's named values for RememberedPoint to read later. The pipe layer list of the
 * adapter is shared by these steps, and must be brought up to date before UnselectPipeLayers walks
 * it.
 */
#include "plugin/PNMapCommands.h"

#include "host/api/HostCalls.h"
#include "platform/com/OleAuto.h"
#include "plugin/HHeatSrc.h"
#include "plugin/HNode.h"
#include "plugin/HPipe.h"
#include "plugin/HPump.h"
#include "plugin/HUser.h"
#include "plugin/PNGisAdapter.h"
#include "plugin/PNNetBuild.h"
#include "plugin/PipeNets.h"

#include <QLineF>
#include <QScopeGuard>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace {

QString commandText(const char16_t* value)
{
    return QString::fromUtf16(value);
}

// How far from the cursor the commands look, in view units.
constexpr double PickTolerance = 10;
// The reach of FeatureAtPoint, half that of the data input. Both are converted by
// ViewToModelDistance before use, so the same click covers a different stretch of the model at
// another map scale.
constexpr double FeatureTolerance = 5;

// An active window that offers no IMapWindow ends the command with E_NOINTERFACE, so callers go on
// without testing for that case.
ComPtr<IMap> activeWindowMap(TFlowGisAdapter& adapter)
{
    const ComPtr<IDispatch> window = hostCall(adapter.Application(), &IApplication::get_ActiveMapWindow);
    const ComPtr<IMapWindow> mapWindow = queryInterface<IMapWindow>(window.get());
    if (!mapWindow) {
        OleCheck(E_NOINTERFACE);
    }
    return hostCall(mapWindow, &IMapWindow::get_Map);
}

// The theme of a graphic layer; empty for a layer without one.
QString themeOf(IVectorLayer* layer)
{
    const ComPtr<IGraphicLayer> graphic = queryInterface<IGraphicLayer>(layer);
    if (!graphic) {
        return {};
    }
    const ComPtr<ILayerTheme> theme
        = hostCall(hostCall(graphic, &IGraphicLayer::get_Features), &ILayerFeatures::get_Theme);
    return theme ? hostCall(theme, &ILayerTheme::get_Name) : QString();
}

// Both ends of the range are labels themselves. SelectGraphItem uses this to keep labels out of a
// selection.
bool isLabelKind(std::int32_t kind)
{
    return kind >= ObjectKind::FirstLabel && kind <= ObjectKind::LastLabel;
}

// The kinds whose attribute dialog the data input opens.
bool isEditableKind(std::int32_t kind)
{
    switch (kind) {
    case ObjectKind::PlainNode:
    case ObjectKind::Consumer:
    case ObjectKind::Consumer2:
    case ObjectKind::Pipe:
    case ObjectKind::Pump:
    case ObjectKind::Source:
        return true;
    default:
        return false;
    }
}

// A value that does not convert to an integer counts as 0 too, like a missing one, so the next
// switch of such a valve writes 1.
std::int32_t stateOf(IFeatureAttributes* attributes)
{
    const OleVariant value = hostCall(attributes, &IFeatureAttributes::Get, commandText(ValveStateAttribute));
    OleVariant state;
    // A valve that was never switched has no state yet: it is open.
    if (value.isEmpty() || value.isNull() || FAILED(value.changeType(varInteger, state))) {
        return 0;
    }
    return state.toInt();
}

// Unlike stateOf, there is no fallback here: a value that does not convert to a number is raised
// as an error through OleCheck. Callers ask first whether the name exists.
double storedDouble(INamedValues* values, const char16_t* name)
{
    OleVariant number;
    OleCheck(hostCall(values, &INamedValues::Get, commandText(name)).changeType(varDouble, number));
    return number.toDouble();
}

// The place of a point feature.
QPointF pointOf(IFeature* feature)
{
    const ComPtr<IPoint> p = hostCall(feature, &IFeature::get_Point, 0);
    return QPointF(hostCall(p, &IPoint::get_X), hostCall(p, &IPoint::get_Y));
}

} // namespace

// ---------------------------------------------------------------------------
// Data input

ComPtr<IFeature> PickNetworkFeature(TFlowGisAdapter& adapter, IVectorLayer* layer, IPoint* point, double tolerance)
{
    // The span points at the parameter itself, which lives until the call returns; the overload
    // must not keep the span.
    return PickNetworkFeature(adapter, std::span<IVectorLayer* const>(&layer, 1), point, tolerance);
}

// Gathers the features near the point from the given layers, keeps the best one of each pick class
// and then chooses between classes. The order of the layers matters only for ties, where the
// feature found earlier stays. Kinds without an attribute dialog are passed over, so a label lying
// on a pipe does not hide it. Returns null when nothing editable is near.
ComPtr<IFeature> PickNetworkFeature(
    TFlowGisAdapter& adapter, std::span<IVectorLayer* const> layers, IPoint* point, double tolerance)
{
    const ComPtr<IMapContainer> view = hostCall(adapter.Application(), &IApplication::get_ActiveView);
    // Feature geometry is in model coordinates, so the tolerance is converted once here and used
    // in that form by PickDistance and MiddleDistance.
    const double distance = hostCall(view, &IMapContainer::ViewToModelDistance, tolerance);
    const QPointF at(hostCall(point, &IPoint::get_X), hostCall(point, &IPoint::get_Y));

    // The nearest candidate of each class; the first class that has one wins.
    struct Candidate
    {
        ComPtr<IFeature> feature;
        TPickDistance distance;
        // From the point itself (a node) or the symbol's middle (a pump).
        double centre = std::numeric_limits<double>::infinity();
    };
    std::array<Candidate, PickClassCount> best;
    for (IVectorLayer* layer : layers) {
        const OleVariant found = hostCall(layer, &IVectorLayer::FeaturesNearPoint, point, distance);
        for (const OleVariant& item : found.toArray()) {
            ComPtr<IFeature> feature = queryInterface<IFeature>(item.toDispatch().get());
            if (!feature) {
                continue;
            }
            const std::int32_t kind = hostCall(feature, &IFeature::get_Kind);
            if (!isEditableKind(kind)) {
                continue;
            }
            const bool selected = hostCall(feature, &IFeature::get_Selected);
            TPickClass pickClass = PickClassOf(kind, selected);
            TPickDistance candidate = PickDistance(feature.get(), at, distance);
            // Lines get an infinite centre, so that they can never win the comparison of centres
            // between node and pump below.
            double centre = candidate.line ? std::numeric_limits<double>::infinity()
                                           : QLineF(at, pointOf(feature.get())).length();
            // A pump's geometry is measured as a line, so PickClassOf puts it among the lines.
            // When the click falls close to its middle, where the symbol is, it moves up to a
            // class of its own and is measured from that middle. A selected pump keeps the class
            // for selected features.
            if (kind == ObjectKind::Pump && !selected) {
                const double middle = MiddleDistance(feature.get(), at);
                if (middle <= distance * PointSymbolShare) {
                    pickClass = PumpSymbolPickClass;
                    candidate = {middle, false};
                    centre = middle;
                }
            }
            Candidate& slot = best[pickClass];
            // Within a class the nearer wins; on a tie the one found first.
            if (!slot.feature || candidate < slot.distance) {
                slot = {std::move(feature), candidate, centre};
            }
        }
    }
    const Candidate& pump = best[PumpSymbolPickClass];
    const Candidate& node = best[NodePickClass];
    // The two distances cannot be compared directly: a node's was shortened by its symbol's share
    // in PickDistance, a pump's was not. The centres are both plain lengths. With the node 2 away
    // and the pump's middle 3 away, the node is taken; at equal lengths the class order below
    // decides.
    if (pump.feature && node.feature && node.centre < pump.centre) {
        return std::move(best[NodePickClass].feature);
    }
    // The index in the array is the rank, so the numeric values of the pick classes are the order
    // of preference. Renumbering them changes what a click picks.
    for (Candidate& slot : best) {
        if (slot.feature) {
            return std::move(slot.feature);
        }
    }
    return {};
}

// Selection outranks the kind. Of the editable kinds, pipes, pumps and sources have no case here
// and fall to LinePickClass; the pump symbol's class is not given here, because it depends on
// where the click fell and not on the kind alone.
TPickClass PickClassOf(std::int32_t kind, bool selected)
{
    if (selected) {
        return SelectedPickClass;
    }
    switch (kind) {
    case ObjectKind::PlainNode:
        return NodePickClass;
    case ObjectKind::Consumer:
    case ObjectKind::Consumer2:
        return ConsumerPickClass;
    default:
        return LinePickClass;
    }
}

// The tolerance is in model units. The line flag of the result tells the caller whether the
// feature was measured as a point or along its segments.
TPickDistance PickDistance(IFeature* feature, const QPointF& at, double tolerance)
{
    const ComPtr<IGeometry> geometry = queryInterface<IGeometry>(hostCall(feature, &IFeature::get_Geometry).get());
    if (!geometry) {
        return {};
    }
    const std::int32_t count = hostCall(geometry, &IGeometry::get_PointCount);
    auto pointAt = [&](std::int32_t i) {
        const ComPtr<IPoint> p = hostCall(geometry, &IGeometry::get_Point, i);
        return QPointF(hostCall(p, &IPoint::get_X), hostCall(p, &IPoint::get_Y));
    };
    if (count <= 0) {
        return {};
    }
    QPointF previous = pointAt(0);
    if (count == 1) {
        // A point is drawn as a symbol with some width, so that part of the tolerance is taken
        // off. A click inside the symbol gives 0, not a negative length.
        return {std::max(0.0, QLineF(at, previous).length() - tolerance * PointSymbolShare), false};
    }
    double nearest = std::numeric_limits<double>::infinity();
    for (std::int32_t i = 1; i < count; ++i) {
        const QPointF next = pointAt(i);
        const QPointF segment = next - previous;
        const double squared = QPointF::dotProduct(segment, segment);
        // t is the place on the segment nearest to the click, from 0 at its start to 1 at its end.
        // For a segment from (0,0) to (10,0), a click at (4,3) gives 40 / 100 = 0.4 and a distance
        // of 3; a click at (13,4) gives 1.3, cut to 1, and a distance of 5 from the end. Two equal
        // points in a row give t = 0 instead of a division by zero.
        const double t
            = squared > 0 ? std::clamp(QPointF::dotProduct(at - previous, segment) / squared, 0.0, 1.0) : 0.0;
        nearest = std::min(nearest, QLineF(at, previous + t * segment).length());
        previous = next;
    }
    return {nearest, true};
}

// The middle is taken by length along the line, not by counting points, so unevenly spaced bends
// do not shift it. Without two points there is no middle, and infinity fails the caller's test
// against the symbol's size.
double MiddleDistance(IFeature* feature, const QPointF& at)
{
    const ComPtr<IGeometry> geometry = queryInterface<IGeometry>(hostCall(feature, &IFeature::get_Geometry).get());
    const std::int32_t count = geometry ? hostCall(geometry, &IGeometry::get_PointCount) : 0;
    if (count < 2) {
        return std::numeric_limits<double>::infinity();
    }
    QList<QPointF> points;
    for (std::int32_t i = 0; i < count; ++i) {
        const ComPtr<IPoint> p = hostCall(geometry, &IGeometry::get_Point, i);
        points.append(QPointF(hostCall(p, &IPoint::get_X), hostCall(p, &IPoint::get_Y)));
    }
    double length = 0;
    for (qsizetype i = 1; i < points.size(); ++i) {
        length += QLineF(points[i - 1], points[i]).length();
    }
    // Walks half the length from the start. With pieces of 4 and 10, left starts at 7; the first
    // piece leaves 3, and the middle lies 3 / 10 of the way along the second.
    double left = length / 2;
    for (qsizetype i = 1; i < points.size(); ++i) {
        const double piece = QLineF(points[i - 1], points[i]).length();
        // The test for a positive piece matters when all points coincide: length and left are then
        // 0, and left / piece would be 0 / 0.
        if (piece >= left && piece > 0) {
            return QLineF(at, points[i - 1] + (points[i] - points[i - 1]) * (left / piece)).length();
        }
        left -= piece;
    }
    // Reached when no piece has any length; any of the points then serves as the middle.
    return QLineF(at, points.front()).length();
}

// Does nothing unless the active layer belongs to the heat network theme, even when another layer
// of the map does.
void EditNetworkObject(TFlowGisAdapter& adapter, IPoint* point)
{
    const ComPtr<IMap> map = activeWindowMap(adapter);
    const ComPtr<IVectorLayer> layer = queryInterface<IVectorLayer>(hostCall(map, &IMap::get_ActiveLayer).get());
    if (!layer || themeOf(layer.get()) != commandText(HeatNetworkTheme)) {
        return;
    }
    // The active layer first, then the map's other pipe layers: a network
    // drawn on several is picked from wherever it lies nearest.
    TPipeLayerIDsArray& pipeLayers = adapter.PipeLayers();
    pipeLayers.Rebuild(false);
    // Holds the references that keep the layers alive; the vector of plain pointers below only
    // borrows them, so this one must outlive the pick.
    std::vector<ComPtr<IVectorLayer>> held {layer};
    const std::int32_t activeId = hostCall(layer, &IVectorLayer::get_Identifier);
    for (int i = 0; i < pipeLayers.Count(); ++i) {
        // The active layer already stands first and is not searched twice.
        if (pipeLayers.IdAt(i) != activeId) {
            held.push_back(queryInterface<IVectorLayer>(pipeLayers.LayerAt(i).get()));
        }
    }
    std::vector<IVectorLayer*> layers;
    for (const ComPtr<IVectorLayer>& each : held) {
        if (each) {
            layers.push_back(each.get());
        }
    }
    // The pick comes before the selection is cleared, because a selected feature has a pick class
    // of its own and clearing first would lose that.
    const ComPtr<IFeature> feature = PickNetworkFeature(adapter, layers, point, PickTolerance);
    hostCall(map, &IMap::Update);
    hostCall(map, &IMap::Refresh);
    if (!feature) {
        return;
    }

    // The object opened is the one selection: what a path or an earlier
    // object left selected goes.
    ClearSelectionForOne(adapter);
    hostCall(feature, &IFeature::Select, true);
    hostCall(map, &IMap::Refresh);
    TPipeNet* network = &adapter.Network();
    // These cases must name the same kinds as isEditableKind. A kind added only there would be
    // picked and selected, but no dialog would open.
    switch (hostCall(feature, &IFeature::get_Kind)) {
    case ObjectKind::Pipe:
        EditPipeAttributes(feature.get(), map.get(), network);
        break;
    case ObjectKind::Pump:
        EditPumpAttributes(feature.get(), network);
        break;
    case ObjectKind::Consumer:
    case ObjectKind::Consumer2:
        EditConsumerAttributes(feature.get(), network);
        break;
    case ObjectKind::Source:
        EditSourceAttributes(feature.get(), network);
        break;
    case ObjectKind::PlainNode:
        EditNodeAttributes(feature.get(), network);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// Valves

TFeatureAtPoint FeatureAtPoint(TFlowGisAdapter& adapter, IPoint* point)
{
    const ComPtr<IMap> map = activeWindowMap(adapter);
    const ComPtr<IVectorLayer> layer = queryInterface<IVectorLayer>(hostCall(map, &IMap::get_ActiveLayer).get());
    // Only the active layer is searched, and only while it is both visible and selectable. Callers
    // recognise a miss by the null feature in the empty result.
    if (!layer || !hostCall(layer, &IVectorLayer::get_Selectable) || !hostCall(layer, &IVectorLayer::get_Visible)) {
        return {};
    }
    const double distance
        = hostCall(hostCall(map, &IMap::get_View), &IMapContainer::ViewToModelDistance, FeatureTolerance);
    ComPtr<IFeature> feature = hostCall(layer, &IVectorLayer::FeatureAtPoint, point, distance);
    if (!feature) {
        return {};
    }
    return {layer, std::move(feature)};
}

// The length is the number of states a valve steps through, counted from 0; a length of 0 means
// that the object is no valve under this theme. The same kind number can mean different things in
// the two themes, so the theme is tested first.
TValveCycle ValveCycle(const QString& theme, std::int32_t kind)
{
    if (theme == commandText(HeatNetworkTheme)) {
        if (kind == 63) {
            return {4, true};
        }
        if (kind == 70) {
            return {3, true};
        }
        // Comes after the two kinds above, so that their longer cycles hold even if the set
        // contains them.
        if (ValveKinds().contains(kind)) {
            return {2, true};
        }
    } else if (theme == commandText(WaterNetworkTheme)) {
        if (kind >= 40 && kind <= 49) {
            return {2, false};
        }
        if (kind == 50) {
            return {4, false};
        }
    }
    return {};
}

// The result is true only when a valve of the heat network was switched. A water network valve is
// switched and stored as well, yet gives false, so false does not mean that nothing changed.
bool SwitchValve(TFlowGisAdapter& adapter, IPoint* point)
{
    const TFeatureAtPoint found = FeatureAtPoint(adapter, point);
    if (!found.feature) {
        return false;
    }
    const std::int32_t kind = hostCall(found.feature, &IFeature::get_Kind);
    const ComPtr<IFeatureAttributes> attributes = hostCall(found.feature, &IFeature::get_Attributes);
    const std::int32_t state = stateOf(attributes.get());
    const TValveCycle cycle = ValveCycle(themeOf(found.layer.get()), kind);
    // Also keeps the modulo below from dividing by zero.
    if (cycle.length == 0) {
        return false;
    }
    // A state outside the cycle (written by hand) comes back into it.
    const std::int32_t next = ((state + 1) % cycle.length + cycle.length) % cycle.length;
    // The state written is always within the cycle. With a length of 4, state 3 goes to 0; state
    // -2 gives -1 % 4 = -1, which the added length turns into 3. With a length of 3, state 7 gives
    // 8 % 3 = 2.
    hostCall(attributes, &IFeatureAttributes::Set, commandText(ValveStateAttribute), OleVariant(next));
    hostCall(activeWindowMap(adapter), &IMap::Refresh);
    return cycle.heatingValve;
}

// ---------------------------------------------------------------------------
// Highlighting

int SelectGraphItem(IGraphItem* item, bool all)
{
    // The item as a whole is selected first and its features are set one by one afterwards, so
    // that the setting of the single features is the one that lasts.
    hostCall(item, &IGraphItem::Select, true);
    int count = 0;
    const std::int32_t features = hostCall(item, &IGraphItem::get_FeatureCount);
    for (std::int32_t i = 0; i < features; ++i) {
        const ComPtr<IGraphFeature> part = hostCall(item, &IGraphItem::get_Feature, i);
        const ComPtr<IFeature> feature = hostCall(part, &IGraphFeature::get_Feature);
        if (!feature || !hostCall(feature, &IFeature::get_Geometry)) {
            continue;
        }
        // A label is expressly deselected, not skipped, so it ends unselected whatever its state
        // was before. It is not counted either, unless all is set.
        const bool select = all || !isLabelKind(hostCall(part, &IGraphFeature::get_Kind));
        hostCall(hostCall(part, &IGraphFeature::get_Layer), &IVectorLayer::Select, feature.get(), select);
        count += select ? 1 : 0;
    }
    return count;
}

// Works on the pipe layer list as it stands and does not refresh it. A layer missing from the list
// keeps its selection.
void UnselectPipeLayers(TFlowGisAdapter& adapter)
{
    TPipeLayerIDsArray& layers = adapter.PipeLayers();
    for (int i = 0; i < layers.Count(); ++i) {
        const ComPtr<IGraphicLayer> layer = layers.LayerAt(i);
        // A layer with the bulk interface is cleared in one call. Otherwise every feature costs
        // several calls to the host, which tells on large layers.
        if (const ComPtr<ILayerBulk> bulk = layer.query<ILayerBulk>()) {
            hostCall(bulk, &ILayerBulk::SelectAll, false);
            continue;
        }
        const ComPtr<ILayerFeatures> features = hostCall(layer, &IGraphicLayer::get_Features);
        const std::int32_t count = hostCall(features, &ILayerFeatures::get_Count);
        for (std::int32_t f = 0; f < count; ++f) {
            const ComPtr<IFeature> feature
                = queryInterface<IFeature>(hostCall(features, &ILayerFeatures::get_Item, f).get());
            if (feature && hostCall(feature, &IFeature::get_Selected)) {
                hostCall(feature, &IFeature::Select, false);
            }
        }
    }
}

// Prefers the window's own command, called by name because a host may lack it. Any failure of that
// call leads to the slower way, which reaches only the pipe layers.
void ClearSelectionForOne(TFlowGisAdapter& adapter)
{
    if (const ComPtr<IDispatch> window = hostCall(adapter.Application(), &IApplication::get_ActiveMapWindow)) {
        try {
            oleCall(window.get(), QStringLiteral("ClearSelection"));
            return;
        } catch (const Exception&) {
            // A host without it: the features are visited.
        }
    }
    UnselectPipeLayers(adapter);
}

void SelectGraph(TFlowGisAdapter& adapter, IGraph* graph)
{
    // What an earlier command selected goes: the network shown is this graph
    // alone, so that a part a closed valve cut off no longer shows.
    UnselectPipeLayers(adapter);
    const std::int32_t count = hostCall(graph, &IGraph::get_ItemCount);
    // One call for all items where the graph offers it. Either way items are selected whole,
    // without the pass over their features by which SelectGraphItem leaves labels out.
    if (const ComPtr<IGraphBulk> bulk = queryInterface<IGraphBulk>(graph)) {
        hostCall(bulk, &IGraphBulk::SelectItems, 0, count, true);
    } else {
        for (std::int32_t i = 0; i < count; ++i) {
            hostCall(hostCall(graph, &IGraph::get_Item, i), &IGraphItem::Select, true);
        }
    }
    // The view is redrawn once, after the old selection is gone and the new one complete.
    hostCall(hostCall(adapter.Application(), &IApplication::get_ActiveView), &IMapContainer::Refresh);
}

void HighlightConnected(TFlowGisAdapter& adapter, bool honourValves, bool rememberPoint, double x, double y)
{
    const ComPtr<INamedValues> values = adapter.ActiveMapValues();
    TPipeNet& network = adapter.Network();
    // Set up before the graph is requested, so that the graph and its service are let go on every
    // way out, the early returns and exceptions included. The local reference taken below keeps
    // the graph usable until then.
    const auto release = qScopeGuard([&] {
        network.HeldGraph = nullptr;
        adapter.HeldGraphService() = nullptr;
    });
    adapter.PipeLayers().Refresh();
    RequestGraph(adapter, false, honourValves, x, y);
    const ComPtr<IGraph> graph = network.HeldGraph;
    // Nothing found leaves the earlier selection as it was, since SelectGraph, which clears it, is
    // not reached.
    if (!graph || hostCall(graph, &IGraph::get_ItemCount) == 0) {
        return;
    }
    SelectGraph(adapter, graph.get());

    if (!rememberPoint) {
        return;
    }
    // The graph was searched from the item at (x, y) within the same
    // tolerance: that item is its first.
    const ComPtr<IGraphItem> start = hostCall(graph, &IGraph::get_Item, 0);
    if (hostCall(start, &IGraphItem::get_FeatureCount) == 0) {
        return;
    }
    const ComPtr<IFeature> feature
        = hostCall(hostCall(start, &IGraphItem::get_Feature, 0), &IGraphFeature::get_Feature);
    if (!feature) {
        return;
    }
    // The feature's own first point is stored, not the place clicked, so a later search from it
    // starts on the network itself and not merely near it. When no such feature is found, the pair
    // stored earlier stays.
    const ComPtr<IPoint> place = hostCall(feature, &IFeature::get_Point, 0);
    hostCall(values, &INamedValues::Set, commandText(SubNetXValueName), OleVariant(hostCall(place, &IPoint::get_X)));
    hostCall(values, &INamedValues::Set, commandText(SubNetYValueName), OleVariant(hostCall(place, &IPoint::get_Y)));
}

// Reads back the pair that HighlightConnected stores. Both values must exist, as one coordinate
// alone gives no place; otherwise x and y stay untouched and the result is false.
bool RememberedPoint(INamedValues* values, double& x, double& y)
{
    if (!hostCall(values, &INamedValues::Exists, commandText(SubNetXValueName))
        || !hostCall(values, &INamedValues::Exists, commandText(SubNetYValueName))) {
        return false;
    }
    x = storedDouble(values, SubNetXValueName);
    y = storedDouble(values, SubNetYValueName);
    return true;
}
