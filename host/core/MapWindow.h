#pragma once

#include "host/api/_GisObjs_TLB.h"
#include "host/core/HostObject.h"
#include "host/core/ProjectMap.h"

// A window showing an open project map. Headless, it is the model of the
// window only; the map view of the executable shows it on screen.
class MapWindow : public HostObject<MapWindow, IMapWindow>
{
public:
    static const DispatchTable<MapWindow>& dispatchTable();

    explicit MapWindow(ProjectMap* item);
    ~MapWindow() override;

    HRESULT get_Map(IMap** map) override;
    HRESULT get_MapItem(IProjectMap** item) override;
    HRESULT get_Menus(IMenus** menus) override;

    ProjectMap* item() const { return m_item.get(); }

private:
    ComPtr<ProjectMap> m_item;
};
