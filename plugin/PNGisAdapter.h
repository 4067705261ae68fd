#pragma once

// TFlowGisAdapter attaches the plug-in to the host: it subscribes to the
// application's events, through them to every project and every opened map,
// and keeps the cookies in the host's named-value stores. It is not reference
// counted: its owner (the start-up and shut-down exports) decides its life.
//
// It remembers what it subscribed as well, so that destroying it takes back
// every subscription still open: a host must never keep a sink of a plug-in
// that has ended.

#include "host/api/_GisObjs_TLB.h"
#include "sx/base/Unknowns.h"

#include <QString>

#include <cstdint>
#include <vector>

// The name under which the cookies live in the host's stores.
inline constexpr char16_t AdapterCookieName[] = u"FlowGISAdapterCookie";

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
    // Ends the application subscription and releases the application.
    void Done();

    const ComPtr<IApplication>& Application() const { return m_application; }
    // The subscriptions to projects and maps not yet ended by their close events.
    int projectSubscriptionCount() const { return static_cast<int>(m_projects.size()); }
    int mapSubscriptionCount() const { return static_cast<int>(m_maps.size()); }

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
    HRESULT ModeMouseDown(IDispatch* mode, IDispatch* view, std::int32_t button, std::int32_t shift, std::int32_t x,
        std::int32_t y, double modelX, double modelY) override
    {
        return S_OK;
    }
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
    HRESULT Execute(IAction* action) override { return S_OK; }
    HRESULT Update(IAction* action) override { return S_OK; }

protected:
    void* findInterface(const IID& iid) override;

private:
    template<class Target> struct Subscription
    {
        ComPtr<Target> target;
        ComPtr<IUnknown> identity;
        std::int32_t cookie;
    };

    void subscribeProject(IProject* project, const QString& logText);
    // Unsubscribes the map or project, by the cookie the adapter holds or, for
    // one it does not know, by the cookie in its store.
    void unsubscribeProject(IProject* project);
    void unsubscribeMap(IProjectMap* item);
    void unsubscribeAll();

    ComPtr<IApplication> m_application;
    std::int32_t m_applicationCookie = 0;
    std::vector<Subscription<IProject>> m_projects;
    std::vector<Subscription<IProjectMap>> m_maps;
};
