#pragma once

#include "host/api/_GisObjs_TLB.h"
#include "host/core/HostObject.h"
#include "host/core/NamedValues.h"
#include "host/core/ProjectMap.h"
#include "host/core/SinkList.h"

#include <QList>
#include <QString>

class Application;
class MapWindow;

// A project of the application: its maps, its named values and the sinks of
// its events.
class Project : public HostObject<Project, IProject>
{
public:
    static const DispatchTable<Project>& dispatchTable();

    Project(Application* application, const QString& caption);
    ~Project() override;

    HRESULT Subscribe(IUnknown* sink, std::int32_t* cookie) override;
    HRESULT Unsubscribe(std::int32_t cookie) override;
    HRESULT get_NamedValues(INamedValues** values) override;

    // Null once the project has closed.
    Application* application() const { return m_application; }
    QString caption() const { return m_caption; }
    NamedValues* namedValues() const { return m_values.get(); }
    const SinkList<IProjectEvents>& sinks() const { return m_sinks; }
    int sinkCount() const { return m_sinks.count(); }
    // The project's subscriptions with those of its maps and their actions.
    int allSinkCount() const;
    void abandonSinks();

    // A new map item of the project, with a new map unless one is given;
    // subscribers hear ItemAdd.
    ComPtr<ProjectMap> addMap(const QString& caption, ComPtr<Map> map = {});
    QList<ComPtr<ProjectMap>> maps() const { return m_maps; }

    // Opens a window on the item and makes it the active map window, then
    // tells OpenItem. A map may be open in several windows at once.
    ComPtr<MapWindow> openMap(ProjectMap* item);
    // Closes the item's most recent window: makes it active, tells CloseItem,
    // then the window goes. Nothing happens when the item has no window.
    void closeMap(ProjectMap* item);
    void closeWindow(MapWindow* window);

    void activate();
    void deactivate();

private:
    friend class Application;
    // Called by the application when the project closes: the project stays
    // alive as long as someone holds it, but no longer reaches the application.
    void detach() { m_application = nullptr; }

    template<class Call> void fire(const QString& event, Call call) const;

    Application* m_application;
    QString m_caption;
    ComPtr<NamedValues> m_values;
    SinkList<IProjectEvents> m_sinks;
    QList<ComPtr<ProjectMap>> m_maps;
};
