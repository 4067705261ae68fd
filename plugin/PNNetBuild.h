#pragma once

// The heating network as the plug-in finds it on the map: the pipe layers of
// the active map, the graph the host's graph service finds around a point on
// them, and the pipe network built from that graph.

#include "host/api/_GisObjs_TLB.h"
#include "platform/core/Exception.h"

#include <QList>
#include <QString>

#include <cstdint>

class TFlowGisAdapter;

// Failures of the search for the network and of its build.
TV_DECLARE_EXCEPTION(ENetBuildError, Exception);

// The theme of the layers the heating network is drawn on.
inline constexpr char16_t HeatNetworkTheme[] = u"Тепловые сети";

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
