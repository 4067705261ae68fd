/*
 * Models a window on a project map: it gives out the map, its item and its menus, and turns the
 * choice and the clicks of a mode into events for the map's sinks. The current mode is kept in the
 * map's view, not here. Events pass through one helper that gathers the first failure into a
 * ModeClickResult. Centering and showing the selection are left to callbacks, which a real view
 * installs.
 */
#include "host/core/MapWindow.h"

#include "host/core/GisObjsLib.h"
#include "host/core/Map.h"
#include "host/core/ProjectMap.h"
#include "platform/com/ErrorInfo.h"

#include <cmath>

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

namespace {

// Fires an event to the map's sinks, keeping the first failure with its
// error information: the next call through a sink clears that.
template<class Call> void fireMapEvent(ProjectMap* item, ModeClickResult& result, Call call)
{
    item->sinks().fire([&](IMapEvents* sink) {
        const HRESULT hr = call(sink);
        // The same result may serve several events, so a failure already recorded is not
        // overwritten by a later one.
        if (FAILED(hr) && SUCCEEDED(result.status)) {
            result.status = hr;
            QString description;
            if (const ComPtr<IErrorInfo> info = takeErrorInfo()) {
                info->GetDescription(&description);
            }
            // A sink that left no description gets the general message for its code.
            result.description = description.isEmpty() ? hresultMessage(hr) : description;
        }
        return hr;
    });
}

} // namespace

ModeClickResult MapWindow::chooseMode(CustomMapMode* mode)
{
    ModeClickResult result;
    // Set before the event, so a sink that asks for the current mode sees the new one. A failing
    // sink does not undo it, and a null mode clears the current one without an event.
    m_item->map()->view()->setCurrentMode(mode);
    if (mode) {
        fireMapEvent(m_item.get(), result,
            [&](IMapEvents* sink) { return sink->ModeActivate(static_cast<ICustomMapMode*>(mode)); });
    }
    return result;
}

ModeClickResult MapWindow::clickMode(const QPointF& modelPoint)
{
    ModeClickResult result;
    MapContainer* view = m_item->map()->view();
    CustomMapMode* mode = view->currentMode();
    if (!mode) {
        return result;
    }
    // A sink may delete the mode during the mouse-down; this reference keeps it valid for the
    // mouse-up.
    const ComPtr<CustomMapMode> held(mode);
    auto* modeDispatch = static_cast<IDispatch*>(static_cast<ICustomMapMode*>(mode));
    auto* viewDispatch = static_cast<IDispatch*>(static_cast<IMapContainer*>(view));
    // The device point of the model point at the view's scale, device Y downward.
    const auto x = static_cast<std::int32_t>(std::lround(modelPoint.x() / view->scale()));
    // At scale 2 the model point (100, 50) gives x 50 and y -25. The scale must not be 0.
    const auto y = static_cast<std::int32_t>(std::lround(-modelPoint.y() / view->scale()));
    constexpr std::int32_t leftButton = 1;
    fireMapEvent(m_item.get(), result, [&](IMapEvents* sink) {
        return sink->ModeMouseDown(modeDispatch, viewDispatch, leftButton, 0, x, y, modelPoint.x(), modelPoint.y());
    });
    // Sent even if the mouse-down failed, so a sink is not left with a button held; the result
    // still keeps the earlier failure.
    fireMapEvent(m_item.get(), result, [&](IMapEvents* sink) {
        return sink->ModeMouseUp(modeDispatch, viewDispatch, leftButton, 0, x, y, modelPoint.x(), modelPoint.y());
    });
    return result;
}

HRESULT MapWindow::CenterAt(double x, double y)
{
    // NaN and infinities are refused even with no centerer installed, so a plug-in gets the same
    // answer headless.
    if (!std::isfinite(x) || !std::isfinite(y)) {
        return E_INVALIDARG;
    }
    if (m_centerer) {
        m_centerer(QPointF(x, y));
    }
    return S_OK;
}

HRESULT MapWindow::ShowSelection()
{
    // Without a callback this still succeeds.
    if (m_selectionShower) {
        m_selectionShower();
    }
    return S_OK;
}

HRESULT MapWindow::ClearSelection()
{
    m_item->map()->clearSelection();
    return S_OK;
}

// The last three entries have no override in the class; this table makes them callable by name.
const DispatchTable<MapWindow>& MapWindow::dispatchTable()
{
    static const DispatchTable<MapWindow> table(gisObjsTypeLib(), IMapWindow::iid(),
        {
            dispGet(1, &MapWindow::get_Map),
            dispGet(2, &MapWindow::get_MapItem),
            dispGet(3, &MapWindow::get_Menus),
            dispMethod(4, &MapWindow::CenterAt),
            dispCall(5, &MapWindow::ClearSelection),
            dispCall(6, &MapWindow::ShowSelection),
        });
    return table;
}
