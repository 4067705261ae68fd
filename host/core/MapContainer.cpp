#include "host/core/MapContainer.h"

#include "host/core/GisObjsLib.h"
HRESULT MapContainer::ViewToModelDistance(double viewUnits, double* modelDistance)
{
    if (!modelDistance) {
        return E_POINTER;
    }
    *modelDistance = viewUnits * m_scale;
    return S_OK;
}

HRESULT MapContainer::put_ModesActive(bool active)
{
    m_modesActive = active;
    return S_OK;
}

HRESULT MapContainer::Refresh()
{
    ++m_refreshCount;
    return S_OK;
}

HRESULT MapContainer::get_GraphService(IGraphService** service)
{
    return notImplemented(service);
}

const DispatchTable<MapContainer>& MapContainer::dispatchTable()
{
    static const DispatchTable<MapContainer> table(gisObjsTypeLib(), IMapContainer::iid(),
        {
            dispMethod(1, &MapContainer::ViewToModelDistance),
            dispPut(2, &MapContainer::put_ModesActive),
            dispCall(3, &MapContainer::Refresh),
            dispGet(4, &MapContainer::get_GraphService),
        });
    return table;
}
