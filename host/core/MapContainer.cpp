/*
 * Implements the state and calls behind a map's view. The setters check their argument before
 * storing it, so a rejected value leaves the previous setting in force. Refresh and graph service
 * requests go through a plain pointer to the map, which is tested first because the view can
 * outlive it. Mode choice and the active flag are tied: choosing a mode activates modes, and
 * deactivating them drops the mode. Pointing is delegated to a picker that the window installs.
 */
#include "host/core/MapContainer.h"

#include "host/core/GisObjsLib.h"
#include "host/core/GraphService.h"
#include "host/core/Map.h"
#include "host/core/ModelPoint.h"
#include "platform/com/ErrorInfo.h"

#include <algorithm>

MapContainer::MapContainer(Map* map)
    : m_map(map)
{
}

MapContainer::~MapContainer() = default;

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
    // Each call with false is counted, even when the modes are already inactive. Passing true
    // later does not bring the dropped mode back.
    if (!active) {
        ++m_modesDeactivatedCount;
        m_currentMode = nullptr;
    }
    m_modesActive = active;
    return S_OK;
}

HRESULT MapContainer::Refresh()
{
    ++m_refreshCount;
    // Without a map the request is still counted and succeeds.
    if (m_map) {
        m_map->notifyRefresh();
    }
    return S_OK;
}

HRESULT MapContainer::get_GraphService(IGraphService** service)
{
    if (!service) {
        return E_POINTER;
    }
    *service = nullptr;
    if (!m_map) {
        return E_UNEXPECTED;
    }
    return handOut(makeComObject<GraphService>(m_map), service);
}

HRESULT MapContainer::put_MeasureUnits(std::int32_t units)
{
    if (units < 0 || units > 3) {
        return E_INVALIDARG;
    }
    m_measureUnits = units;
    return S_OK;
}

HRESULT MapContainer::put_SnapLayer(std::int32_t layerId)
{
    m_snapLayer = layerId;
    return S_OK;
}

HRESULT MapContainer::put_SnapTolerance(double viewUnits)
{
    // Written as a negation so that NaN, which fails every comparison, is rejected along with
    // negative values.
    if (!(viewUnits >= 0)) {
        return E_INVALIDARG;
    }
    m_snapTolerance = viewUnits;
    return S_OK;
}

HRESULT MapContainer::put_SelectTolerance(double viewUnits)
{
    if (!(viewUnits >= 0)) {
        return E_INVALIDARG;
    }
    m_selectTolerance = viewUnits;
    return S_OK;
}

HRESULT MapContainer::put_SnapMode(std::int32_t mode)
{
    if (mode < 0 || mode > 2) {
        return E_INVALIDARG;
    }
    m_snapMode = mode;
    return S_OK;
}

double MapContainer::fitScale(const QRectF& extent, const QSizeF& size)
{
    if (size.isEmpty()) {
        return 1.0;
    }
    const double usable = 0.9;
    // The larger ratio wins so that both directions fit: an extent of 1800 by 300 in a view of
    // 1000 by 500 gives max(1800/900, 300/450) = 2.
    const double scale = std::max(extent.width() / (size.width() * usable), extent.height() / (size.height() * usable));
    // An extent flat in one direction still gets its scale from the other; only when neither gives
    // a positive ratio does 1 apply.
    return scale > 0 ? scale : 1.0;
}

CustomMapMode* MapContainer::currentMode() const
{
    // A mode deleted since it was chosen is no mode.
    return m_currentMode && !m_currentMode->isDeleted() ? m_currentMode.get() : nullptr;
}

void MapContainer::setCurrentMode(CustomMapMode* mode)
{
    // Null clears the mode but leaves the active flag as it was.
    m_currentMode = mode;
    if (mode) {
        m_modesActive = true;
    }
}

HRESULT MapContainer::PickPoint(OleVariant* point)
{
    if (!point) {
        return E_POINTER;
    }
    *point = OleVariant();
    if (!m_pointPicker) {
        setErrorInfo({IMapContainer::iid(), QStringLiteral("GisObjs.MapContainer"),
            QStringLiteral("PickPoint: вид карты не показан в окне, указать точку негде"), QString(), 0, E_NOTIMPL});
        return E_NOTIMPL;
    }
    // The picker runs the window's events: the view may go meanwhile.
    const ComPtr<MapContainer> held(this);
    // Running a copy keeps the callable intact if setPointPicker replaces the member while events
    // are being handled.
    const PointPicker picker = m_pointPicker;
    if (const std::optional<QPointF> picked = picker()) {
        const ComPtr<ModelPointObject> model = makeComObject<ModelPointObject>(*picked);
        *point = OleVariant(static_cast<IDispatch*>(static_cast<IPoint*>(model.get())));
    }
    return S_OK;
}

const DispatchTable<MapContainer>& MapContainer::dispatchTable()
{
    // Built once, on the first call. The measure unit, snap and select setters have no entry, so
    // they cannot be reached by dispatch id through this table.
    static const DispatchTable<MapContainer> table(gisObjsTypeLib(), IMapContainer::iid(),
        {
            dispMethod(1, &MapContainer::ViewToModelDistance),
            dispPut(2, &MapContainer::put_ModesActive),
            dispCall(3, &MapContainer::Refresh),
            dispGet(4, &MapContainer::get_GraphService),
            dispMethod(5, &MapContainer::PickPoint),
        });
    return table;
}
