#pragma once

#include "host/api/_GisObjs_TLB.h"
#include "host/core/HostObject.h"
#include "host/core/ProjectMap.h"

#include <QPointF>
#include <QString>

#include <functional>

class CustomMapMode;

// What a click of a map mode came to: the first failure of the map's sinks,
// with the description of the error information it left.
struct ModeClickResult
{
    HRESULT status = S_OK;
    QString description;
};

// A window showing an open project map. Headless, it is the model of the
// window only; the map view of the executable shows it on screen.
class MapWindow : public HostObject<MapWindow, IMapWindow>
{
public:
    static const DispatchTable<MapWindow>& dispatchTable();

    explicit MapWindow(ProjectMap* item);
    ~MapWindow() override;

    HRESULT get_Map(IMap** map) override;
    HRESULT get_MapItem(IProjectMap** item) override;
    HRESULT get_Menus(IMenus** menus) override;

    ProjectMap* item() const { return m_item.get(); }

    // Brings the model point (x, y) to the middle of the window's view, for a
    // plug-in to show what it talks of; through IDispatch as "CenterAt".
    // Headless it does nothing: there is no view.
    HRESULT CenterAt(double x, double y);
    // Unselects every feature of the map at once; through IDispatch as
    // "ClearSelection", so that a plug-in need not visit every feature.
    HRESULT ClearSelection();
    using Centerer = std::function<void(const QPointF&)>;
    void setCenterer(Centerer centerer) { m_centerer = std::move(centerer); }
    // Brings the selected features into the view, for a plug-in that has
    // just selected what the user asked to see; through IDispatch as
    // "ShowSelection". Headless it does nothing.
    HRESULT ShowSelection();
    using SelectionShower = std::function<void()>;
    void setSelectionShower(SelectionShower shower) { m_selectionShower = std::move(shower); }

    // Makes mode the view's current mode; the map's sinks hear ModeActivate.
    ModeClickResult chooseMode(CustomMapMode* mode);
    // A click of the current mode at a model point with the left button, as
    // the window passes it on: the map's sinks hear ModeMouseDown, then
    // ModeMouseUp. Without a current mode nothing happens.
    ModeClickResult clickMode(const QPointF& modelPoint);

private:
    ComPtr<ProjectMap> m_item;
    Centerer m_centerer;
    SelectionShower m_selectionShower;
};
