#pragma once

#include "host/api/_GisObjs_TLB.h"
#include "host/core/HostObject.h"

class MapContainer;

// A map: its view, and (as the host grows) its modes, menus, actions and
// layers.
class Map : public HostObject<IMap>
{
public:
    Map();
    ~Map() override;

    HRESULT get_Modes(IMapModes** modes) override;
    HRESULT get_View(IMapContainer** view) override;
    HRESULT EndModeUpdate() override;
    HRESULT get_Menus(IMenus** menus) override;
    HRESULT get_Actions(IActions** actions) override;
    HRESULT get_LayerRoot(IGroupLayer** root) override;
    HRESULT get_LayerById(std::int32_t id, IMapLayer** layer) override;
    HRESULT Refresh() override;
    HRESULT Update() override;
    HRESULT get_ActiveLayer(IMapLayer** layer) override;
    HRESULT BeforeCommand() override;

    MapContainer* view() const { return m_view.get(); }
    // The subscriptions to the map's actions.
    int actionSinkCount() const { return 0; }

private:
    ComPtr<MapContainer> m_view;
};
