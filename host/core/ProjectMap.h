#pragma once

#include "host/api/_GisObjs_TLB.h"
#include "host/core/DocToolbars.h"
#include "host/core/HostObject.h"
#include "host/core/Map.h"
#include "host/core/NamedValues.h"
#include "host/core/SinkList.h"

#include <QString>

class Project;

// A map as an item of a project: the map itself, the item's named values
// (where the plug-in keeps its settings and cookies for the map), its
// toolbars and the sinks of its map events.
class ProjectMap : public HostObject<ProjectMap, IProjectMap>
{
public:
    static const DispatchTable<ProjectMap>& dispatchTable();

    // A new, empty map unless one is given.
    ProjectMap(Project* project, const QString& caption, ComPtr<Map> map = {});
    ~ProjectMap() override;

    HRESULT get_Caption(QString* caption) override;
    HRESULT get_NamedValues(INamedValues** values) override;
    HRESULT Subscribe(IUnknown* sink, std::int32_t* cookie) override;
    HRESULT Unsubscribe(std::int32_t cookie) override;
    HRESULT get_Map(IMap** map) override;
    HRESULT get_Toolbars(IDocToolbars** toolbars) override;

    // Null once the project has let the item go.
    Project* project() const { return m_project; }
    QString caption() const { return m_caption; }
    Map* map() const { return m_map.get(); }
    DocToolbars* toolbars() const { return m_toolbars.get(); }
    NamedValues* namedValues() const { return m_values.get(); }
    const SinkList<IMapEvents>& sinks() const { return m_sinks; }
    int sinkCount() const { return m_sinks.count(); }
    // The item's subscriptions with those of its map's actions.
    int allSinkCount() const;
    void abandonSinks();

private:
    friend class Project;
    void detach() { m_project = nullptr; }

    Project* m_project;
    QString m_caption;
    ComPtr<NamedValues> m_values;
    ComPtr<Map> m_map;
    ComPtr<DocToolbars> m_toolbars;
    SinkList<IMapEvents> m_sinks;
};
