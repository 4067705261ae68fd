/*
 * Holds a project's map items, tells its subscribers what happens to them and asks the application
 * to open and close their windows. The pointers up, from map item to project and from project to
 * application, own nothing, so each is cleared by detach() when its owner goes. Without an
 * application, opening and closing do nothing and event failures go unreported.
 */
#include "host/core/Project.h"

#include "host/core/Application.h"
#include "host/core/GisObjsLib.h"
#include "host/core/MapWindow.h"
#include "host/core/NamedValues.h"
#include "host/core/ProjectMap.h"

#include <algorithm>

Project::Project(Application* application, const QString& caption)
    : m_application(application)
    , m_caption(caption)
    , m_values(makeComObject<NamedValues>())
{
}

Project::~Project()
{
    // Others may still hold an item; without this its project() would point at a destroyed object.
    for (const ComPtr<ProjectMap>& item : std::as_const(m_maps)) {
        item->detach();
    }
}

HRESULT Project::Subscribe(IUnknown* sink, std::int32_t* cookie)
{
    return m_sinks.subscribe(sink, cookie);
}

HRESULT Project::Unsubscribe(std::int32_t cookie)
{
    return m_sinks.unsubscribe(cookie);
}

HRESULT Project::get_NamedValues(INamedValues** values)
{
    return handOut(m_values, values);
}

// With 2 subscriptions of its own and maps that count 3 and 1, the project reports 6.
int Project::allSinkCount() const
{
    int count = m_sinks.count();
    for (const ComPtr<ProjectMap>& item : m_maps) {
        count += item->allSinkCount();
    }
    return count;
}

// Reaches the same lists that allSinkCount() counts.
void Project::abandonSinks()
{
    m_sinks.abandon();
    for (const ComPtr<ProjectMap>& item : std::as_const(m_maps)) {
        item->abandonSinks();
    }
}

template<class Call> void Project::fire(const QString& event, Call call) const
{
    // A failing subscriber does not stop the operation that fired the event: the failure goes to
    // the application under the event's name.
    const HRESULT hr = m_sinks.fire(call);
    if (FAILED(hr) && m_application) {
        m_application->reportEventFailure(event, hr);
    }
}

ComPtr<ProjectMap> Project::addMap(const QString& caption, ComPtr<Map> map)
{
    ComPtr<ProjectMap> item = makeComObject<ProjectMap>(this, caption, std::move(map));
    // Appended before the event, so that a subscriber to ItemAdd already finds the item in maps().
    m_maps.append(item);
    fire(QStringLiteral("ItemAdd"),
        [&](IProjectEvents* sink) { return sink->ItemAdd(static_cast<IProjectMap*>(item.get())); });
    return item;
}

ComPtr<MapWindow> Project::openMap(ProjectMap* item)
{
    // An item of another project is refused with a null window, and no event is fired.
    if (!m_application || !item || item->project() != this) {
        return {};
    }
    ComPtr<MapWindow> window = m_application->addMapWindow(item);
    fire(QStringLiteral("OpenItem"),
        [&](IProjectEvents* sink) { return sink->OpenItem(static_cast<IProjectMap*>(item)); });
    return window;
}

void Project::closeMap(ProjectMap* item)
{
    if (!m_application) {
        return;
    }
    const QList<ComPtr<MapWindow>> windows = m_application->mapWindows();
    // Searched from the back: with windows A and B on this item and then C on another, B is
    // closed.
    auto it = std::find_if(
        windows.crbegin(), windows.crend(), [&](const ComPtr<MapWindow>& window) { return window->item() == item; });
    if (it != windows.crend()) {
        closeWindow(it->get());
    }
}

void Project::closeWindow(MapWindow* window)
{
    if (!m_application || !window || window->item()->project() != this) {
        return;
    }
    // These references keep the window and its item alive while subscribers run and while the
    // application drops the window.
    const ComPtr<MapWindow> closing(window);
    const ComPtr<ProjectMap> item(window->item());
    m_application->setActiveMapWindow(window);
    fire(QStringLiteral("CloseItem"),
        [&](IProjectEvents* sink) { return sink->CloseItem(static_cast<IProjectMap*>(item.get())); });
    m_application->removeMapWindow(window);
}

// Only tells the subscribers; the project keeps no active state of its own.
void Project::activate()
{
    fire(QStringLiteral("ProjectActivate"), [](IProjectEvents* sink) { return sink->ProjectActivate(); });
}

void Project::deactivate()
{
    fire(QStringLiteral("ProjectDeactivate"), [](IProjectEvents* sink) { return sink->ProjectDeactivate(); });
}

const DispatchTable<Project>& Project::dispatchTable()
{
    static const DispatchTable<Project> table(gisObjsTypeLib(), IProject::iid(),
        {
            dispMethod(1, &Project::Subscribe),
            dispMethod(2, &Project::Unsubscribe),
            dispGet(3, &Project::get_NamedValues),
        });
    return table;
}
