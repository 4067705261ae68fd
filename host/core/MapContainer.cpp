#include "host/core/MapContainer.h"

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
