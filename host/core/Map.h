#pragma once

#include "host/api/_GisObjs_TLB.h"
#include "host/core/Actions.h"
#include "host/core/HostObject.h"
#include "host/core/MapContainer.h"
#include "host/core/MapModes.h"
#include "host/core/Menus.h"

// A map: its view, its modes, its menus (the host's "MenuMap" among them)
// and its actions. Layers come with the map's contents.
class Map : public HostObject<Map, IMap>
{
public:
    static const DispatchTable<Map>& dispatchTable();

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
    MapModes* modes() const { return m_modes.get(); }
    Menus* menus() const { return m_menus.get(); }
    Actions* actions() const { return m_actions.get(); }
    // How many times a change of the modes has ended (EndModeUpdate).
    int modeUpdateCount() const { return m_modeUpdateCount; }

    // The subscriptions to the map's actions.
    int actionSinkCount() const { return m_actions->sinkCount(); }
    void abandonSinks() { m_actions->abandonSinks(); }

private:
    ComPtr<MapContainer> m_view;
    ComPtr<MapModes> m_modes;
    ComPtr<Menus> m_menus;
    ComPtr<Actions> m_actions;
    int m_modeUpdateCount = 0;
};
