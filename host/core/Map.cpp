#include "host/core/Map.h"

#include "host/core/GisObjsLib.h"
Map::Map()
    : m_view(makeComObject<MapContainer>())
    , m_modes(makeComObject<MapModes>())
    , m_menus(makeComObject<Menus>())
    , m_actions(makeComObject<Actions>())
{
    m_menus->addMenu(QStringLiteral("MenuMap"), QStringLiteral("Карта"));
}

Map::~Map() = default;

HRESULT Map::get_Modes(IMapModes** modes)
{
    return handOut(m_modes, modes);
}

HRESULT Map::get_View(IMapContainer** view)
{
    return handOut(m_view, view);
}

HRESULT Map::EndModeUpdate()
{
    ++m_modeUpdateCount;
    return S_OK;
}

HRESULT Map::get_Menus(IMenus** menus)
{
    return handOut(m_menus, menus);
}

HRESULT Map::get_Actions(IActions** actions)
{
    return handOut(m_actions, actions);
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

const DispatchTable<Map>& Map::dispatchTable()
{
    static const DispatchTable<Map> table(gisObjsTypeLib(), IMap::iid(),
        {
            dispGet(1, &Map::get_Modes),
            dispGet(2, &Map::get_View),
            dispCall(3, &Map::EndModeUpdate),
            dispGet(4, &Map::get_Menus),
            dispGet(5, &Map::get_Actions),
            dispGet(6, &Map::get_LayerRoot),
            dispGet(7, &Map::get_LayerById),
            dispCall(8, &Map::Refresh),
            dispCall(9, &Map::Update),
            dispGet(10, &Map::get_ActiveLayer),
            dispCall(11, &Map::BeforeCommand),
        });
    return table;
}
