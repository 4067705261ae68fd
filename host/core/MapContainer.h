#pragma once

#include "host/api/_GisObjs_TLB.h"
#include "host/core/HostObject.h"

// The view of a map: converts view units to model distances at its scale and
// holds whether the map's modes are active.
class MapContainer : public HostObject<MapContainer, IMapContainer>
{
public:
    static const DispatchTable<MapContainer>& dispatchTable();

    HRESULT ViewToModelDistance(double viewUnits, double* modelDistance) override;
    HRESULT put_ModesActive(bool active) override;
    HRESULT Refresh() override;
    HRESULT get_GraphService(IGraphService** service) override;

    // Model units per view unit.
    double scale() const { return m_scale; }
    void setScale(double scale) { m_scale = scale; }
    bool modesActive() const { return m_modesActive; }
    int refreshCount() const { return m_refreshCount; }

private:
    double m_scale = 1.0;
    bool m_modesActive = true;
    int m_refreshCount = 0;
};
