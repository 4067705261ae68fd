#pragma once

// The heating network as the plug-in finds it on the map: the pipe layers of
// the active map, the graph the host's graph service finds around a point on
// them, and the pipe network built from that graph.

#include "host/api/_GisObjs_TLB.h"
#include "platform/com/ComObj.h"
#include "platform/core/Exception.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>

class TFlowGisAdapter;
class TPipeNetNode;
struct TReadAheadPlan;

// Failures of the search for the network and of its build.
TV_DECLARE_EXCEPTION(ENetBuildError, Exception);

// Runs a step of the search or the build (place names it). A null pointer
// handed to the host on the way raises ENetBuildError "Внутренняя ошибка:
// <place>: <message>"; any other failure passes unchanged.
void asNetBuildStep(const QString& place, const std::function<void()>& step);

// Hands the progress of the host's long work to the progress service, as
// positions from to to of the running operation. An abort the service
// raises stops the host's work (E_ABORT) and is kept: the caller raises it
// again with rethrowStop once the host's call has failed.
class THostProgress final : public TComObject<IProgressSink>
{
public:
    THostProgress(std::int32_t from, std::int32_t to);
    HRESULT Progress(std::int32_t done, std::int32_t total) override;
    void rethrowStop() const;

private:
    std::int32_t m_from;
    std::int32_t m_to;
    std::exception_ptr m_stop;
};

// The theme of the layers the heating network is drawn on.
inline constexpr char16_t HeatNetworkTheme[] = u"Тепловые сети";

// Object kinds of the host's network features.
namespace ObjectKind {
inline constexpr std::int32_t Pipe = 36;
inline constexpr std::int32_t Pump = 98;
inline constexpr std::int32_t Consumer = 127;
inline constexpr std::int32_t Consumer2 = 151;
inline constexpr std::int32_t Source = 152;
inline constexpr std::int32_t PlainNode = 153;
inline constexpr std::int32_t FirstLabel = 20;
inline constexpr std::int32_t LastLabel = 22;
} // namespace ObjectKind

// The captions the calculation writes of each feature: indexes from 0 up to
// these less 1 of a node's and of a pipe's (a pump has none).
inline constexpr std::int32_t NodeCaptionCount = 1;
inline constexpr std::int32_t PipeCaptionCount = 2;

// The valves and fittings the graph service passes or stops at.
QList<std::int32_t> ValveKinds();

// The identifiers of the active map's pipe layers, in the order of the map's
// layer tree.
class TPipeLayerIDsArray
{
public:
    explicit TPipeLayerIDsArray(TFlowGisAdapter* adapter);

    // Collects the visible pipe layers of the active map; without an active
    // map, or without a pipe layer when raiseIfNone is set, raises
    // ENetBuildError: the underlying message followed by "На карте
    // отсутствует слой трубопроводной схемы".
    void Rebuild(bool raiseIfNone);
    void Refresh() { Rebuild(true); }

    int Count() const { return static_cast<int>(m_ids.size()); }
    std::int32_t IdAt(int index) const { return m_ids.at(index); }
    // The layer of the active map with the identifier at index.
    ComPtr<IGraphicLayer> LayerAt(int index) const;

private:
    TFlowGisAdapter* m_adapter;
    QList<std::int32_t> m_ids;
};

// The layer as a graphic layer when it is a visible layer of network objects
// (kind 5) of the theme "Тепловые сети"; null otherwise.
ComPtr<IGraphicLayer> IsPipeLayer(IMapLayer* layer);

// Asks the active view's graph service for the network connected to the
// model point (x, y) and holds it in the adapter's network (HeldGraph; null
// when nothing lies there) with the service that found it. All pipe layers take part in one search, so that
// a network is found on whichever of them it is drawn, also across them.
// withAttributes asks for the attributes the build reads; honourValves lets
// closed valves cut the network.
void RequestGraph(TFlowGisAdapter& adapter, bool withAttributes, bool honourValves, double x, double y);

// Fills the adapter's empty network from its HeldGraph: a node per graph
// node, a rib per pipe or pump, the attributes in the plug-in's units, the
// nodes ordered from the one heat source. Raises ENetBuildError or
// EPipeNetLengthError after selecting the culprit alone, bringing it to the
// middle of the map and telling the user in a message box; the network is
// then left partly built.
//
// A network with a loop or with parallel pipes is refused: the tree
// calculation would count their flows twice. So is one with a feature, or
// a caption the calculation would place beside it (at the view's scale),
// beyond ±MaxMapCoordinate, where Geldarro (IGraphBounds) could save the map
// but never read it again; ENetBuildError then names the feature:
// "Узел «name»: ..." or "Участок «name»: ...".
void BuildPipeNetFromGraph(TFlowGisAdapter& adapter);
// The same with the graph's items read ahead as plan says, where the graph
// offers IGraphBulk::PartsReader; the network is the same for every plan.
void BuildPipeNetFromGraph(TFlowGisAdapter& adapter, const TReadAheadPlan& plan);

// Whether an elevation given again for a node agrees with the one it has.
bool HeightsAgree(double newHeight, double oldHeight);

// Elevations given twice for a node must agree within 0.1 per cent; when
// they do not, the node is selected and centred on the map, the message
// shown in a box and ENetBuildError raised.
void CheckHeight(TFlowGisAdapter& adapter, TPipeNetNode* node, double newHeight, double oldHeight);

// When condition holds: selects the feature, shows message and raises it.
void RejectFeature(IGraphFeature* feature, bool condition, const QString& message);
