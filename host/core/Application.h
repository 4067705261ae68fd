#pragma once

#include "host/api/_GisObjs_TLB.h"
#include "host/core/HostObject.h"
#include "host/core/MapWindow.h"
#include "host/core/NamedValues.h"
#include "host/core/Project.h"
#include "host/core/SinkList.h"

#include <QList>
#include <QString>

#include <functional>

class ProjectMap;

// The host application: its projects, the open map windows and the one that
// is active, its named values and the sinks of its events. The host's own
// code drives it through the plain members below; a plug-in sees IApplication.
// Making one registers the host's own classes (registerHostClasses).
class Application : public HostObject<Application, IApplication>
{
public:
    static const DispatchTable<Application>& dispatchTable();

    Application();
    ~Application() override;

    HRESULT Subscribe(IUnknown* sink, std::int32_t* cookie) override;
    HRESULT Unsubscribe(std::int32_t cookie) override;
    HRESULT get_ActiveMap(IMap** map) override;
    HRESULT get_ActiveView(IMapContainer** view) override;
    HRESULT get_ActiveMapWindow(IDispatch** window) override;
    HRESULT get_NamedValues(INamedValues** values) override;
    HRESULT get_AutoSaveInterval(std::int32_t* minutes) override;
    HRESULT put_AutoSaveInterval(std::int32_t minutes) override;
    HRESULT get_Themes(ILayerThemes** themes) override;

    std::int32_t autoSaveInterval() const { return m_autoSaveInterval; }

    NamedValues* namedValues() const { return m_values.get(); }
    const SinkList<IApplicationEvents>& sinks() const { return m_sinks; }
    // The subscriptions to the application's own events.
    int sinkCount() const { return m_sinks.count(); }
    // Every subscription the host holds: the application's, and those of its
    // projects, their maps and the maps' actions.
    int allSinkCount() const;
    // Drops every subscription the host holds without releasing the sinks
    // (SinkList::abandon), before unloading a module that left some behind.
    void abandonSinks();

    // A new, empty project; subscribers hear ProjectNew, then it becomes the
    // active project.
    ComPtr<Project> newProject(const QString& caption);
    // A project read from somewhere: load fills it (maps, values) before
    // subscribers hear ProjectOpen; then it becomes the active project.
    ComPtr<Project> openProject(const QString& caption, const std::function<void(Project&)>& load = {});
    // Closes the project's map windows (CloseItem each), tells ProjectClose
    // and lets the project go.
    void closeProject(Project* project);
    void closeAllProjects();
    QList<ComPtr<Project>> projects() const { return m_projects; }
    Project* activeProject() const { return m_activeProject; }
    void setActiveProject(Project* project);

    QList<ComPtr<MapWindow>> mapWindows() const { return m_windows; }
    MapWindow* activeMapWindow() const { return m_activeWindow; }
    void setActiveMapWindow(MapWindow* window);

    // What a failed event delivery is reported to; by default a warning on
    // the log. The event's name and the first failed status of its sinks.
    using EventFailureHandler = std::function<void(const QString& event, HRESULT status)>;
    void setEventFailureHandler(EventFailureHandler handler);
    void reportEventFailure(const QString& event, HRESULT status) const;

private:
    friend class Project;
    // A window for the item, made active; the project tells OpenItem.
    ComPtr<MapWindow> addMapWindow(ProjectMap* item);
    void removeMapWindow(MapWindow* window);
    void addProject(const ComPtr<Project>& project);

    template<class Call> void fire(const QString& event, Call call) const
    {
        const HRESULT hr = m_sinks.fire(call);
        if (FAILED(hr)) {
            reportEventFailure(event, hr);
        }
    }

    ComPtr<NamedValues> m_values;
    SinkList<IApplicationEvents> m_sinks;
    QList<ComPtr<Project>> m_projects;
    Project* m_activeProject = nullptr;
    QList<ComPtr<MapWindow>> m_windows;
    MapWindow* m_activeWindow = nullptr;
    EventFailureHandler m_eventFailureHandler;
    std::int32_t m_autoSaveInterval = 0;
};
