/*
 * Bundles a map with its caption, named values, toolbars and event subscriptions, and hands these
 * out through the interface. Subscriptions live in two places, the item's own list and the map's
 * actions, so counting and abandoning visit both.
 */
#include "host/core/ProjectMap.h"

#include "host/core/GisObjsLib.h"
#include "host/core/Map.h"
#include "host/core/NamedValues.h"

// The store, the map and the toolbars exist from construction on, so the other methods use them
// without a null check. A given map is shared with its other holders, not copied.
ProjectMap::ProjectMap(Project* project, const QString& caption, ComPtr<Map> map)
    : m_project(project)
    , m_caption(caption)
    , m_values(makeComObject<NamedValues>())
    , m_map(map ? std::move(map) : makeComObject<Map>())
    , m_toolbars(makeComObject<DocToolbars>())
{
}

ProjectMap::~ProjectMap() = default;

HRESULT ProjectMap::get_Caption(QString* caption)
{
    if (!caption) {
        return E_POINTER;
    }
    *caption = m_caption;
    return S_OK;
}

HRESULT ProjectMap::get_NamedValues(INamedValues** values)
{
    return handOut(m_values, values);
}

HRESULT ProjectMap::Subscribe(IUnknown* sink, std::int32_t* cookie)
{
    return m_sinks.subscribe(sink, cookie);
}

HRESULT ProjectMap::Unsubscribe(std::int32_t cookie)
{
    return m_sinks.unsubscribe(cookie);
}

HRESULT ProjectMap::get_Map(IMap** map)
{
    return handOut(m_map, map);
}

HRESULT ProjectMap::get_Toolbars(IDocToolbars** toolbars)
{
    return handOut(m_toolbars, toolbars);
}

// An item with 2 map event subscriptions whose map's actions have 3 counts 5.
int ProjectMap::allSinkCount() const
{
    return m_sinks.count() + m_map->actionSinkCount();
}

void ProjectMap::abandonSinks()
{
    // Has to cover both places, or subscriptions to the map's actions would remain after the
    // item's own are dropped.
    m_sinks.abandon();
    m_map->abandonSinks();
}

const DispatchTable<ProjectMap>& ProjectMap::dispatchTable()
{
    // Built on the first call and then shared by all instances.
    static const DispatchTable<ProjectMap> table(gisObjsTypeLib(), IProjectMap::iid(),
        {
            dispGet(1, &ProjectMap::get_Caption),
            dispGet(2, &ProjectMap::get_NamedValues),
            dispMethod(3, &ProjectMap::Subscribe),
            dispMethod(4, &ProjectMap::Unsubscribe),
            dispGet(5, &ProjectMap::get_Map),
            dispGet(6, &ProjectMap::get_Toolbars),
        });
    return table;
}
