#include "host/core/Map.h"

#include "host/core/MapContainer.h"

Map::Map()
    : m_view(makeComObject<MapContainer>())
{
}

Map::~Map() = default;

HRESULT Map::get_Modes(IMapModes** modes)
{
    return notImplemented(modes);
}

HRESULT Map::get_View(IMapContainer** view)
{
    return handOut(m_view, view);
}

HRESULT Map::EndModeUpdate()
{
    return S_OK;
}

HRESULT Map::get_Menus(IMenus** menus)
{
    return notImplemented(menus);
}

HRESULT Map::get_Actions(IActions** actions)
{
    return notImplemented(actions);
}

HRESULT Map::get_LayerRoot(IGroupLayer** root)
{
    return notImplemented(root);
}

HRESULT Map::get_LayerById(std::int32_t, IMapLayer** layer)
{
    return notImplemented(layer);
}

HRESULT Map::Refresh()
{
    return m_view->Refresh();
}

HRESULT Map::Update()
{
    return S_OK;
}

HRESULT Map::get_ActiveLayer(IMapLayer** layer)
{
    return notImplemented(layer);
}

HRESULT Map::BeforeCommand()
{
    return S_OK;
}
