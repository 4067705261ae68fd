#include "host/core/MapWindow.h"

#include "host/core/GisObjsLib.h"
#include "host/core/Map.h"
#include "host/core/ProjectMap.h"

MapWindow::MapWindow(ProjectMap* item)
    : m_item(item)
{
}

MapWindow::~MapWindow() = default;

HRESULT MapWindow::get_Map(IMap** map)
{
    return handOut(m_item->map(), map);
}

HRESULT MapWindow::get_MapItem(IProjectMap** item)
{
    return handOut(m_item, item);
}

HRESULT MapWindow::get_Menus(IMenus** menus)
{
    return m_item->map()->get_Menus(menus);
}

const DispatchTable<MapWindow>& MapWindow::dispatchTable()
{
    static const DispatchTable<MapWindow> table(gisObjsTypeLib(), IMapWindow::iid(),
        {
            dispGet(1, &MapWindow::get_Map),
            dispGet(2, &MapWindow::get_MapItem),
            dispGet(3, &MapWindow::get_Menus),
        });
    return table;
}
