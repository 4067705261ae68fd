/*
 * Tracks the open projects, the map windows and which of each is active, and tells subscribers
 * when these change. Opening a project adds it to the list, fires its event and then makes it
 * active; closing runs the other way, from windows to active state to event to removal. The lists
 * own their entries through counted references, while the active project and window are plain
 * pointers into them, so both must be moved on when an entry goes. A subscriber's failure is
 * reported but does not stop the operation.
 */
#include "host/core/Application.h"

#include "host/core/GisObjsLib.h"
#include "host/core/Layers.h"
#include "host/core/Map.h"
#include "host/core/MapContainer.h"
#include "host/core/MapWindow.h"
#include "host/core/ModelPoint.h"
#include "host/core/NamedValues.h"
#include "host/core/Project.h"
#include "host/core/ProjectMap.h"

#include <QDebug>

#include <algorithm>

Application::Application()
    : m_values(makeComObject<NamedValues>())
{
    try {
        registerHostClasses();
    } catch (const Exception& e) {
        // Plug-ins then fail to create the classes, and say which.
        qWarning().noquote() << QStringLiteral("The host's classes are not registered: %1").arg(e.message());
    }
}

// Projects are reference counted and may outlive the application whose pointer they were given, so
// each is detached here. No ProjectClose is fired on this path.
Application::~Application()
{
    for (const ComPtr<Project>& project : std::as_const(m_projects)) {
        project->detach();
    }
}

HRESULT Application::Subscribe(IUnknown* sink, std::int32_t* cookie)
{
    return m_sinks.subscribe(sink, cookie);
}

HRESULT Application::Unsubscribe(std::int32_t cookie)
{
    return m_sinks.unsubscribe(cookie);
}

HRESULT Application::get_ActiveMap(IMap** map)
{
    // With no active window a null is passed on, so the chain through item() is not followed.
    return handOut(m_activeWindow ? m_activeWindow->item()->map() : nullptr, map);
}

HRESULT Application::get_ActiveView(IMapContainer** view)
{
    return handOut(m_activeWindow ? m_activeWindow->item()->map()->view() : nullptr, view);
}

HRESULT Application::get_ActiveMapWindow(IDispatch** window)
{
    return handOut<IDispatch>(static_cast<IMapWindow*>(m_activeWindow), window);
}

HRESULT Application::get_NamedValues(INamedValues** values)
{
    return handOut(m_values, values);
}

HRESULT Application::get_AutoSaveInterval(std::int32_t* minutes)
{
    if (!minutes) {
        return E_POINTER;
    }
    *minutes = m_autoSaveInterval;
    return S_OK;
}

HRESULT Application::put_AutoSaveInterval(std::int32_t minutes)
{
    // Zero is accepted and is also the initial value. A negative value leaves the stored one
    // unchanged.
    if (minutes < 0) {
        return E_INVALIDARG;
    }
    m_autoSaveInterval = minutes;
    return S_OK;
}

HRESULT Application::get_Themes(ILayerThemes** themes)
{
    return handOut<ILayerThemes>(LayerThemes::standard(), themes);
}

int Application::allSinkCount() const
{
    int count = m_sinks.count();
    for (const ComPtr<Project>& project : m_projects) {
        count += project->allSinkCount();
    }
    return count;
}

void Application::abandonSinks()
{
    m_sinks.abandon();
    for (const ComPtr<Project>& project : std::as_const(m_projects)) {
        project->abandonSinks();
    }
}

ComPtr<Project> Application::newProject(const QString& caption)
{
    ComPtr<Project> project = makeComObject<Project>(this, caption);
    // Listed before the event, so a ProjectNew handler finds the project in projects(). The
    // previously active project is still the active one at that moment.
    addProject(project);
    fire(QStringLiteral("ProjectNew"), [&](IApplicationEvents* sink) { return sink->ProjectNew(project.get()); });
    setActiveProject(project.get());
    return project;
}

ComPtr<Project> Application::openProject(const QString& caption, const std::function<void(Project&)>& load)
{
    ComPtr<Project> project = makeComObject<Project>(this, caption);
    // Runs before the project is listed: if load throws, the list and the active project are
    // unchanged and no event has been fired. The test is needed because calling an empty
    // std::function throws.
    if (load) {
        load(*project);
    }
    addProject(project);
    fire(QStringLiteral("ProjectOpen"), [&](IApplicationEvents* sink) { return sink->ProjectOpen(project.get()); });
    setActiveProject(project.get());
    return project;
}

void Application::addProject(const ComPtr<Project>& project)
{
    m_projects.append(project);
}

void Application::closeProject(Project* project)
{
    // A null project, or one not in the list, is ignored without any event.
    if (!project || !m_projects.contains(ComPtr<Project>(project))) {
        return;
    }
    // Held here: the project must outlive the events that name it.
    const ComPtr<Project> closing(project);
    // One window at a time: a sink told of a closing window may close others.
    while (true) {
        // Searched afresh on each pass, since closing a window changes m_windows and would
        // invalidate a kept iterator. The loop ends only once closeWindow has taken the project's
        // windows out of that list.
        auto it = std::find_if(m_windows.cbegin(), m_windows.cend(),
            [&](const ComPtr<MapWindow>& window) { return window->item()->project() == project; });
        if (it == m_windows.cend()) {
            break;
        }
        project->closeWindow(it->get());
    }
    // No other project takes over, so subscribers hear ActiveProjectChange with null before
    // ProjectClose.
    if (m_activeProject == project) {
        setActiveProject(nullptr);
    }
    // The project is still listed and attached while handlers run; it is removed and detached only
    // afterwards.
    fire(QStringLiteral("ProjectClose"), [&](IApplicationEvents* sink) { return sink->ProjectClose(project); });
    m_projects.removeAll(closing);
    project->detach();
}

void Application::closeAllProjects()
{
    // Closes the newest first: A, B, C go as C, B, A. The list is read again on each pass because
    // handlers may change it.
    while (!m_projects.isEmpty()) {
        closeProject(m_projects.last().get());
    }
}

// Going from A to B runs A's deactivate, stores B, fires ActiveProjectChange with B, then runs B's
// activate. Setting the project that is already active does nothing.
void Application::setActiveProject(Project* project)
{
    if (m_activeProject == project) {
        return;
    }
    if (m_activeProject) {
        m_activeProject->deactivate();
    }
    m_activeProject = project;
    fire(QStringLiteral("ActiveProjectChange"),
        [&](IApplicationEvents* sink) { return sink->ActiveProjectChange(project); });
    if (project) {
        project->activate();
    }
}

void Application::setActiveMapWindow(MapWindow* window)
{
    if (m_activeWindow == window) {
        return;
    }
    // Stored before the event, so a handler asking for the active map gets the new window's map.
    m_activeWindow = window;
    fire(QStringLiteral("ActiveWindowChange"),
        [&](IApplicationEvents* sink) { return sink->ActiveWindowChange(static_cast<IMapWindow*>(window)); });
}

ComPtr<MapWindow> Application::addMapWindow(ProjectMap* item)
{
    ComPtr<MapWindow> window = makeComObject<MapWindow>(item);
    m_windows.append(window);
    setActiveMapWindow(window.get());
    return window;
}

void Application::removeMapWindow(MapWindow* window)
{
    // Keeps the window alive after it leaves the list, until the change of active window has been
    // told.
    const ComPtr<MapWindow> removed(window);
    m_windows.removeAll(removed);
    if (m_activeWindow == window) {
        // The most recently added of the remaining windows takes over: with 1, 2, 3 open and 1
        // active, removing 1 activates 3. Removing an inactive window changes nothing here.
        setActiveMapWindow(m_windows.isEmpty() ? nullptr : m_windows.last().get());
    }
}

void Application::setEventFailureHandler(EventFailureHandler handler)
{
    // An empty handler brings back the warning on the log.
    m_eventFailureHandler = std::move(handler);
}

void Application::reportEventFailure(const QString& event, HRESULT status) const
{
    if (m_eventFailureHandler) {
        m_eventFailureHandler(event, status);
        return;
    }
    qWarning().noquote() << QStringLiteral("A subscriber failed the event %1: %2").arg(event, hresultMessage(status));
}

const DispatchTable<Application>& Application::dispatchTable()
{
    static const DispatchTable<Application> table(gisObjsTypeLib(), IApplication::iid(),
        {
            dispMethod(1, &Application::Subscribe),
            dispMethod(2, &Application::Unsubscribe),
            dispGet(3, &Application::get_ActiveMap),
            dispGet(4, &Application::get_ActiveView),
            dispGet(5, &Application::get_ActiveMapWindow),
            dispGet(6, &Application::get_NamedValues),
        });
    return table;
}
