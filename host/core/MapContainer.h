#pragma once

#include "host/api/_GisObjs_TLB.h"
#include "host/core/HostObject.h"
#include "host/core/MapModes.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <optional>

class Map;

// The view of a map: converts view units (pixels of the window) to model
// distances at its scale, holds the current map mode and the pointing
// settings, and hands out graph services over the map.
class MapContainer : public HostObject<MapContainer, IMapContainer>
{
public:
    static const DispatchTable<MapContainer>& dispatchTable();

    explicit MapContainer(Map* map = nullptr);
    ~MapContainer() override;

    HRESULT ViewToModelDistance(double viewUnits, double* modelDistance) override;
    // With false the current mode is left.
    HRESULT put_ModesActive(bool active) override;
    HRESULT Refresh() override;
    HRESULT get_GraphService(IGraphService** service) override;
    HRESULT put_MeasureUnits(std::int32_t units) override;
    HRESULT put_SnapLayer(std::int32_t layerId) override;
    HRESULT put_SnapTolerance(double viewUnits) override;
    HRESULT put_SelectTolerance(double viewUnits) override;
    HRESULT put_SnapMode(std::int32_t mode) override;

    // Null once the map has gone.
    Map* map() const { return m_map; }

    // Model units per view unit.
    double scale() const { return m_scale; }
    void setScale(double scale) { m_scale = scale; }
    // The scale at which extent fills a view of size, with a margin of a
    // twentieth of it; 1 for an empty extent.
    static double fitScale(const QRectF& extent, const QSizeF& size);

    // The point the user clicks next in the window showing the view; none
    // when the user gives up (Esc). Through IDispatch as "PickPoint", which
    // hands out the point as an IPoint, or an empty variant for none.
    using PointPicker = std::function<std::optional<QPointF>()>;
    void setPointPicker(PointPicker picker) { m_pointPicker = std::move(picker); }
    // E_NOTIMPL, with error information naming PickPoint, without a window
    // to pick in.
    HRESULT PickPoint(OleVariant* point);

    bool modesActive() const { return m_modesActive; }
    // How many times the modes were made inactive (put_ModesActive(false)).
    int modesDeactivatedCount() const { return m_modesDeactivatedCount; }
    int refreshCount() const { return m_refreshCount; }

    // The mode whose clicks reach the map's sinks; null for none. Choosing a
    // mode makes the modes active.
    CustomMapMode* currentMode() const;
    void setCurrentMode(CustomMapMode* mode);

    std::int32_t measureUnits() const { return m_measureUnits; }
    std::int32_t snapLayer() const { return m_snapLayer; }
    double snapTolerance() const { return m_snapTolerance; }
    double selectTolerance() const { return m_selectTolerance; }
    std::int32_t snapMode() const { return m_snapMode; }

private:
    friend class Map;

    Map* m_map;
    double m_scale = 1.0;
    bool m_modesActive = true;
    int m_modesDeactivatedCount = 0;
    int m_refreshCount = 0;
    ComPtr<CustomMapMode> m_currentMode;
    std::int32_t m_measureUnits = 0;
    std::int32_t m_snapLayer = -1;
    double m_snapTolerance = 3.0;
    double m_selectTolerance = 3.0;
    std::int32_t m_snapMode = 0;
    PointPicker m_pointPicker;
};
