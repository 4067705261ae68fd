#pragma once

// TFlowGisAdapter attaches the plug-in to the host: it subscribes to the
// application's events, through them to every project and every opened map,
// and to the plug-in's actions; it keeps the cookies in the host's named-value
// stores and turns clicks of the plug-in's map modes into commands. It is not
// reference counted: its owner (the start-up and shut-down exports) decides
// its life.
//
// It remembers what it subscribed as well, and ends every subscription it
// made when the map or project closes and at Done: a host must never keep a
// sink of a plug-in that has ended. A map open in several windows has one
// subscription, ended when its last window closes.

#include "host/api/_GisObjs_TLB.h"
#include "plugin/PipeNets.h"
#include "sx/base/Unknowns.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class TPipeLayerIDsArray;

// The names under which the cookies live in the host's stores.
inline constexpr char16_t AdapterCookieName[] = u"FlowGISAdapterCookie";
inline constexpr char16_t AdapterSetupCookieName[] = u"FlowGISAdapterSetupCookie";
// The flags of a map that the map set-up dialog keeps in its store.
inline constexpr char16_t UseMapValueName[] = u"UseTorrevane";
inline constexpr char16_t SetupMapModesValueName[] = u"TorrevaneSetupMapModes";
// Map modes of the plug-in carry identifiers with this prefix.
inline constexpr char16_t ModePrefix[] = u"Tvane_";

class TFlowGisAdapter : public TUnknownObject,
                        public IApplicationEvents,
                        public IProjectEvents,
                        public IMapEvents,
                        public IActionEvents
{
public:
    TV_UNKNOWN_OBJECT_MEMBERS

    TFlowGisAdapter();
    ~TFlowGisAdapter() override;

    // Subscribes to the events of the application that gisApplication holds as
    // a dispatch interface. A value that is no host application is logged and
    // leaves the adapter unsubscribed. Already subscribed to that application,
    // it stays with its one subscription; subscribed to another, it moves.
    void Init(const OleVariant& infoSystem, const OleVariant& gisApplication);
    // Ends every subscription the adapter holds (application, projects, maps,
    // actions) and releases the application.
    void Done();

    const ComPtr<IApplication>& Application() const { return m_application; }
    TPipeLayerIDsArray& PipeLayers() const { return *m_pipeLayers; }
    // The network the commands build from the map, empty between them.
    TPipeNet& Network() const { return *m_network; }
    // The graph service that found the network's HeldGraph, kept as long as
    // the graph is.
    ComPtr<IGraphService>& HeldGraphService() { return m_heldGraphService; }

    // The store of the active map's item; raises when no map window is active.
    ComPtr<INamedValues> ActiveMapValues() const;
    // The project item of the active map window; raises when none is active.
    ComPtr<IProjectMap> ActiveMapItem() const;
    // "UseTorrevane" of the active map; false without an active map.
    bool GetUseMap() const;

    // The subscriptions the adapter holds.
    int projectSubscriptionCount() const { return static_cast<int>(m_projects.size()); }
    int mapSubscriptionCount() const { return static_cast<int>(m_maps.size()); }
    int actionSubscriptionCount() const { return static_cast<int>(m_actions.size()); }

    // Subscribes to an action of the map item, once: an action already
    // subscribed keeps its subscription and its cookie is returned.
    std::int32_t subscribeAction(IAction* action, IProjectMap* item);
    bool isActionSubscribed(IAction* action) const;
    // Ends the adapter's subscription to the action; false when it held none.
    bool unsubscribeAction(IAction* action);

    // IDispatch, shared by the four event interfaces: the host calls them by member.
    HRESULT GetTypeInfoCount(std::uint32_t* count) override;
    HRESULT GetTypeInfo(std::uint32_t index, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(const QStringList& names, std::int32_t* dispIds) override;
    HRESULT Invoke(std::int32_t dispId, std::uint16_t flags, DispParams& params, OleVariant* result,
        ExcepInfo* excepInfo, std::uint32_t* argErr) override;

    // Application events
    HRESULT Startup() override { return S_OK; }
    HRESULT Shutdown() override { return S_OK; }
    HRESULT KeyDown(std::int32_t key, std::int32_t shift, bool* handled) override { return S_OK; }
    HRESULT Idle() override { return S_OK; }
    HRESULT ActiveWindowChange(IDispatch* window) override { return S_OK; }
    HRESULT KeyUp(std::int32_t key, std::int32_t shift, bool* handled) override { return S_OK; }
    HRESULT BeforeQuit() override { return S_OK; }
    HRESULT WindowsChange() override { return S_OK; }
    HRESULT ShortCut(std::int32_t key, std::int32_t shift, bool* handled) override { return S_OK; }
    HRESULT ToolbarsChange() override { return S_OK; }
    HRESULT ActiveProjectChange(IProject* project) override { return S_OK; }
    HRESULT ProjectNew(IProject* project) override;
    HRESULT ProjectOpen(IProject* project) override;
    HRESULT ProjectClose(IProject* project) override;

    // Project events
    HRESULT BeforeSave() override { return S_OK; }
    HRESULT AfterSave() override { return S_OK; }
    HRESULT ProjectActivate() override;
    HRESULT ProjectDeactivate() override { return S_OK; }
    HRESULT ItemRename(IDispatch* item, const QString& oldName, const QString& newName, bool* cancel) override
    {
        return S_OK;
    }
    HRESULT ItemAdd(IDispatch* item) override { return S_OK; }
    HRESULT OpenItem(IDispatch* item) override;
    HRESULT CloseItem(IDispatch* item) override;

    // Map events
    HRESULT Activate() override { return S_OK; }
    HRESULT Deactivate() override { return S_OK; }
    HRESULT AfterRefresh() override { return S_OK; }
    HRESULT MouseDown(std::int32_t button, std::int32_t shift, std::int32_t x, std::int32_t y) override { return S_OK; }
    HRESULT MouseMove(std::int32_t button, std::int32_t shift, std::int32_t x, std::int32_t y) override { return S_OK; }
    HRESULT MouseUp(std::int32_t button, std::int32_t shift, std::int32_t x, std::int32_t y) override { return S_OK; }
    HRESULT KeyDown(std::int32_t key) override { return S_OK; }
    HRESULT KeyUp(std::int32_t key) override { return S_OK; }
    HRESULT MouseWheel(std::int32_t shift, std::int32_t delta, std::int32_t x, std::int32_t y, bool* handled) override
    {
        return S_OK;
    }
    HRESULT LayerAdd(IDispatch* layer) override { return S_OK; }
    HRESULT LayerDelete(IDispatch* layer) override { return S_OK; }
    HRESULT SelectionChange() override { return S_OK; }
    HRESULT ExtentChange() override { return S_OK; }
    HRESULT ModesChange() override { return S_OK; }
    HRESULT ModeMouseMove(IDispatch* mode, IDispatch* view, std::int32_t shift, std::int32_t x, std::int32_t y,
        double modelX, double modelY) override
    {
        return S_OK;
    }
    // A click of a map mode: the plug-in's modes run their commands at the model point.
    HRESULT ModeMouseDown(IDispatch* mode, IDispatch* view, std::int32_t button, std::int32_t shift, std::int32_t x,
        std::int32_t y, double modelX, double modelY) override;
    HRESULT ModeMouseUp(IDispatch* mode, IDispatch* view, std::int32_t button, std::int32_t shift, std::int32_t x,
        std::int32_t y, double modelX, double modelY) override
    {
        return S_OK;
    }
    HRESULT ModeKeyDown(IDispatch* mode, std::int32_t key) override { return S_OK; }
    HRESULT ModeActivate(IDispatch* mode) override { return S_OK; }
    HRESULT ModeDeactivate(IDispatch* mode) override { return S_OK; }
    HRESULT FeatureChange(IDispatch* layer, IDispatch* feature, std::int32_t change) override { return S_OK; }
    HRESULT BeforeClose() override { return S_OK; }
    HRESULT AfterPaint() override { return S_OK; }

    // Action events
    HRESULT Execute(IAction* action) override;
    HRESULT Update(IAction* action) override { return S_OK; }

    // The command of a plug-in mode at a model point; modes of others do nothing.
    void RunModeCommand(IDispatch* mode, double x, double y);

protected:
    void* findInterface(const IID& iid) override;

private:
    struct ProjectSubscription
    {
        ComPtr<IProject> project;
        ComPtr<IUnknown> identity;
        std::int32_t cookie;
    };
    struct MapSubscription
    {
        ComPtr<IProjectMap> item;
        ComPtr<IUnknown> identity;
        std::int32_t cookie;
        // The windows open on the map.
        int openCount;
    };
    struct ActionSubscription
    {
        ComPtr<IAction> action;
        ComPtr<IUnknown> identity;
        std::int32_t cookie;
        // The map item whose actions hold it.
        ComPtr<IUnknown> item;
    };

    void subscribeProject(IProject* project, const QString& logText);
    void unsubscribeProject(IProject* project);
    void openMap(IProjectMap* item);
    void closeMap(IProjectMap* item);
    void unsubscribeMapActions(const ComPtr<IUnknown>& item);
    void unsubscribeAll();

    ComPtr<TPipeNet> m_network;
    ComPtr<IGraphService> m_heldGraphService;
    std::unique_ptr<TPipeLayerIDsArray> m_pipeLayers;
    ComPtr<IApplication> m_application;
    std::int32_t m_applicationCookie = 0;
    std::vector<ProjectSubscription> m_projects;
    std::vector<MapSubscription> m_maps;
    std::vector<ActionSubscription> m_actions;
};
