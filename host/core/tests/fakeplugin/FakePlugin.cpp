// A plug-in module for the host's own tests: it has the exports of a real
// plug-in and, like one, subscribes to the application's events on start,
// to each project's and map's events as they open, and keeps its cookies in
// the host's named values. What it hears it appends to the application's
// value "FakePlugin.Events" ("ProjectNew;OpenItem;..."). The application's
// values steer it:
//   "FakePlugin.InitResult" false   BrennovikPluginInit answers false (after subscribing)
//   "FakePlugin.InitThrows" true    BrennovikPluginInit lets an exception out
//   "FakePlugin.InUse" true         DllCanUnloadNow answers S_FALSE
//   "FakePlugin.DoneForgets" true   BrennovikPluginDone keeps its subscription
// and, for runs of the executable, the environment variable
// FAKE_PLUGIN_FAIL_INIT makes BrennovikPluginInit answer false.
// Built once more without BrennovikPluginAbout (FAKE_PLUGIN_WITHOUT_ABOUT).

#include "host/api/HostCalls.h"
#include "host/api/PluginExports.h"
#include "host/api/_GisObjs_TLB.h"

#include <stdexcept>

namespace {

// Set by BrennovikPluginInit and cleared by BrennovikPluginDone. While it is null, record and
// BrennovikPluginDone do nothing.
ComPtr<IApplication> s_application;
// Copied from the application's values at start, so that DllCanUnloadNow can answer without the
// application, even after BrennovikPluginDone. Changing the value later has no effect until the
// next start.
bool s_inUse = false;

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// Needs s_application to be set; record checks that itself, while flag leaves it to its callers.
ComPtr<INamedValues> applicationValues()
{
    return hostCall(s_application, &IApplication::get_NamedValues);
}

// Reads the whole log, appends one entry and writes it back: "Init;" followed by ProjectNew
// becomes "Init;ProjectNew;". The closing semicolon is part of every entry.
void record(const char* event)
{
    if (!s_application) {
        return;
    }
    const ComPtr<INamedValues> values = applicationValues();
    const QString log = hostCall(values, &INamedValues::Get, text("FakePlugin.Events")).toString();
    hostCall(values, &INamedValues::Set, text("FakePlugin.Events"), OleVariant(log + text(event) + u';'));
}

// Asks Exists first, so a value nobody has set counts as false and is not fetched.
bool flag(const char* name)
{
    const ComPtr<INamedValues> values = applicationValues();
    return hostCall(values, &INamedValues::Exists, text(name))
        && hostCall(values, &INamedValues::Get, text(name)).toBool();
}

// Runs the body of an event handler and turns exceptions into a result code, since the host
// expects an HRESULT from a COM method and not a C++ exception. An EOleSysError keeps its own
// code, anything else becomes E_FAIL. Steps of the body after the one that threw are skipped.
HRESULT guarded(auto body)
{
    try {
        body();
        return S_OK;
    } catch (const EOleSysError& e) {
        return e.errorCode();
    } catch (...) {
        return E_FAIL;
    }
}

// Not counted, like the adapter of a real plug-in: it lives as long as the
// module is started.
class Sink : public IApplicationEvents, public IProjectEvents, public IMapEvents
{
public:
    HRESULT QueryInterface(const IID& iid, void** object) override
    {
        if (!object) {
            return E_POINTER;
        }
        // Each event interface is a separate base with its own address, so the casts must pick the
        // right one before the pointer becomes a void*. IUnknown and IDispatch are common to all
        // three and are answered through IApplicationEvents, so the object has a single IUnknown
        // identity.
        if (iid == IUnknown::iid() || iid == IDispatch::iid() || iid == IApplicationEvents::iid()) {
            *object = static_cast<IApplicationEvents*>(this);
        } else if (iid == IProjectEvents::iid()) {
            *object = static_cast<IProjectEvents*>(this);
        } else if (iid == IMapEvents::iid()) {
            *object = static_cast<IMapEvents*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    // The fixed 1 keeps the host's AddRef and Release from ever destroying the static object.
    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }
    HRESULT GetTypeInfoCount(std::uint32_t* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(std::uint32_t, ITypeInfo**) override { return E_NOTIMPL; }
    // Late-bound calls are refused here and in Invoke: events reach this sink only through the
    // virtual methods of its interfaces.
    HRESULT GetIDsOfNames(const QStringList&, std::int32_t*) override { return E_NOTIMPL; }
    HRESULT Invoke(std::int32_t, std::uint16_t, DispParams&, OleVariant*, ExcepInfo*, std::uint32_t*) override
    {
        return E_NOTIMPL;
    }

    // Application events
    HRESULT Startup() override { return S_OK; }
    HRESULT Shutdown() override { return S_OK; }
    HRESULT KeyDown(std::int32_t, std::int32_t, bool*) override { return S_OK; }
    HRESULT Idle() override { return S_OK; }
    HRESULT ActiveWindowChange(IDispatch*) override { return S_OK; }
    HRESULT KeyUp(std::int32_t, std::int32_t, bool*) override { return S_OK; }
    HRESULT BeforeQuit() override { return S_OK; }
    HRESULT WindowsChange() override { return S_OK; }
    HRESULT ShortCut(std::int32_t, std::int32_t, bool*) override { return S_OK; }
    HRESULT ToolbarsChange() override { return S_OK; }
    HRESULT ActiveProjectChange(IProject*) override { return S_OK; }
    // New and opened projects are treated alike and differ only in the name that goes into the
    // log.
    HRESULT ProjectNew(IProject* project) override { return subscribeProject("ProjectNew", project); }
    HRESULT ProjectOpen(IProject* project) override { return subscribeProject("ProjectOpen", project); }
    HRESULT ProjectClose(IProject* project) override
    {
        return guarded([&] {
            // Logged before the unsubscribing, so the entry stays even if a later step fails.
            record("ProjectClose");
            // The cookie comes from the project's own values, where subscribeProject put it. With
            // several projects open each keeps its own, under the same name.
            const ComPtr<INamedValues> values = hostCall(project, &IProject::get_NamedValues);
            hostCall(project, &IProject::Unsubscribe,
                hostCall(values, &INamedValues::Get, text("FlowGISAdapterCookie")).toInt());
        });
    }

    // Project events
    HRESULT BeforeSave() override { return S_OK; }
    HRESULT AfterSave() override { return S_OK; }
    HRESULT ProjectActivate() override { return S_OK; }
    HRESULT ProjectDeactivate() override { return S_OK; }
    HRESULT ItemRename(IDispatch*, const QString&, const QString&, bool*) override { return S_OK; }
    HRESULT ItemAdd(IDispatch*) override { return S_OK; }
    // Logs the item, then asks it for IProjectMap and subscribes to its events. The cookie goes
    // into that map's values, where CloseItem looks for it.
    HRESULT OpenItem(IDispatch* item) override
    {
        return guarded([&] {
            record("OpenItem");
            const ComPtr<IProjectMap> map = queryInterface<IProjectMap>(item);
            // The cast selects the map side of this sink; the same object also serves the
            // application and the projects.
            const std::int32_t cookie = hostCall(map, &IProjectMap::Subscribe, static_cast<IMapEvents*>(this));
            hostCall(hostCall(map, &IProjectMap::get_NamedValues), &INamedValues::Set, text("FlowGISAdapterCookie"),
                OleVariant(cookie));
        });
    }
    HRESULT CloseItem(IDispatch* item) override
    {
        return guarded([&] {
            record("CloseItem");
            const ComPtr<IProjectMap> map = queryInterface<IProjectMap>(item);
            const ComPtr<INamedValues> values = hostCall(map, &IProjectMap::get_NamedValues);
            // Ends the subscription made in OpenItem, with the cookie read back from this map.
            hostCall(map, &IProjectMap::Unsubscribe,
                hostCall(values, &INamedValues::Get, text("FlowGISAdapterCookie")).toInt());
        });
    }

    // Map events
    HRESULT Activate() override { return S_OK; }
    HRESULT Deactivate() override { return S_OK; }
    HRESULT AfterRefresh() override { return S_OK; }
    HRESULT MouseDown(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override { return S_OK; }
    HRESULT MouseMove(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override { return S_OK; }
    HRESULT MouseUp(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override { return S_OK; }
    // The one-argument KeyDown and KeyUp belong to the map; the three-argument overloads above are
    // the application's.
    HRESULT KeyDown(std::int32_t) override { return S_OK; }
    HRESULT KeyUp(std::int32_t) override { return S_OK; }
    HRESULT MouseWheel(std::int32_t, std::int32_t, std::int32_t, std::int32_t, bool*) override { return S_OK; }
    HRESULT LayerAdd(IDispatch*) override { return S_OK; }
    HRESULT LayerDelete(IDispatch*) override { return S_OK; }
    HRESULT SelectionChange() override { return S_OK; }
    HRESULT ExtentChange() override { return S_OK; }
    HRESULT ModesChange() override { return S_OK; }
    HRESULT ModeMouseMove(IDispatch*, IDispatch*, std::int32_t, std::int32_t, std::int32_t, double, double) override
    {
        return S_OK;
    }
    HRESULT ModeMouseDown(
        IDispatch*, IDispatch*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, double, double) override
    {
        // The one map event that is logged, which lets a test see that the subscription made in
        // OpenItem delivers.
        return guarded([] { record("ModeMouseDown"); });
    }
    HRESULT ModeMouseUp(
        IDispatch*, IDispatch*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, double, double) override
    {
        return S_OK;
    }
    HRESULT ModeKeyDown(IDispatch*, std::int32_t) override { return S_OK; }
    HRESULT ModeActivate(IDispatch*) override { return S_OK; }
    HRESULT ModeDeactivate(IDispatch*) override { return S_OK; }
    HRESULT FeatureChange(IDispatch*, IDispatch*, std::int32_t) override { return S_OK; }
    HRESULT BeforeClose() override { return S_OK; }
    HRESULT AfterPaint() override { return S_OK; }

private:
    // Logs the event, subscribes this sink to the project and stores the cookie with the project
    // for ProjectClose. A failure is returned to the host as an error code.
    HRESULT subscribeProject(const char* event, IProject* project)
    {
        return guarded([&] {
            record(event);
            const std::int32_t cookie = hostCall(project, &IProject::Subscribe, static_cast<IProjectEvents*>(this));
            hostCall(hostCall(project, &IProject::get_NamedValues), &INamedValues::Set, text("FlowGISAdapterCookie"),
                OleVariant(cookie));
        });
    }
};

// Static, so the address given to the host stays valid as long as the module is loaded, even if a
// subscription outlives BrennovikPluginDone.
Sink s_sink;

} // namespace

// Answers PluginTrue only after subscribing and logging "Init". Failures reported as EOleSysError
// become PluginFalse; other exceptions leave the function, which the InitThrows case relies on.
std::int32_t BrennovikPluginInit(IDispatch* application)
{
    try {
        s_application = queryInterface<IApplication>(application);
        // This refusal comes before the subscription and the "Init" entry, unlike the one by
        // FakePlugin.InitResult further down.
        if (!s_application || qEnvironmentVariableIsSet("FAKE_PLUGIN_FAIL_INIT")) {
            return PluginFalse;
        }
        if (flag("FakePlugin.InitThrows")) {
            // A std::runtime_error is not caught by the handler below, so it reaches the host.
            throw std::runtime_error("FakePlugin was told to fail");
        }
        s_inUse = flag("FakePlugin.InUse");
        const std::int32_t cookie
            = hostCall(s_application, &IApplication::Subscribe, static_cast<IApplicationEvents*>(&s_sink));
        // Kept in the application's values for BrennovikPluginDone to read; the module holds no
        // copy.
        hostCall(applicationValues(), &INamedValues::Set, text("FlowGISAdapterCookie"), OleVariant(cookie));
        record("Init");
        const ComPtr<INamedValues> values = applicationValues();
        // Not done with flag, which would answer false for a missing value: here a missing value
        // means success, and only one that exists and is false refuses.
        if (hostCall(values, &INamedValues::Exists, text("FakePlugin.InitResult"))
            && !hostCall(values, &INamedValues::Get, text("FakePlugin.InitResult")).toBool()) {
            return PluginFalse;
        }
        return PluginTrue;
    } catch (const EOleSysError&) {
        return PluginFalse;
    }
}

// Undoes the start: logs "Done", unsubscribes with the stored cookie and lets go of the
// application. Without a start, or when called a second time, it does nothing.
void BrennovikPluginDone()
{
    if (!s_application) {
        return;
    }
    try {
        // Has to come while s_application is still set, since record drops entries without it.
        record("Done");
        if (flag("FakePlugin.DoneForgets")) {
            // Drops only the module's own reference; the host's list still has the sink, which is
            // the case to be tested.
            s_application = nullptr;
            return;
        }
        const std::int32_t cookie
            = hostCall(applicationValues(), &INamedValues::Get, text("FlowGISAdapterCookie")).toInt();
        hostCall(s_application, &IApplication::Unsubscribe, cookie);
    } catch (const EOleSysError&) {
    }
    // Reached after a caught failure too, so the application is released even when unsubscribing
    // did not work.
    s_application = nullptr;
}

// Fills in fixed answers and needs no start. The strings are literals inside the module: the
// caller must not free them, and they are valid only while the module stays loaded.
void BrennovikPluginInfo(const char** reserved, const char** name, const char** description, const char** legalNotice,
    const char** requiredPlugins, std::int32_t* value1, std::int32_t* value2)
{
    *reserved = "";
    *name = "FakePlugin";
    // "Проверочный модуль" in Windows-1251.
    *description = "\xcf\xf0\xee\xe2\xe5\xf0\xee\xf7\xed\xfb\xe9 \xec\xee\xe4\xf3\xeb\xfc";
    *legalNotice = "(c) Geldarro tests";
    *requiredPlugins = "Brennovik.Geldarro.Editing";
    *value1 = 438;
    *value2 = 3;
}

void BrennovikPluginHelp()
{
}

#ifndef FAKE_PLUGIN_WITHOUT_ABOUT
// Leaves a trace only between start and end, as record ignores calls without an application.
void BrennovikPluginAbout()
{
    record("About");
}
#endif

// Offers no classes, so every request is refused, with the caller's pointer cleared first so that
// it holds no stale value.
HRESULT DllGetClassObject(const CLSID&, const IID&, void** object)
{
    if (object) {
        *object = nullptr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

// S_FALSE asks for the module to be kept loaded, S_OK allows it to be unloaded. The answer follows
// the flag read at start, not whether subscriptions remain.
HRESULT DllCanUnloadNow()
{
    return s_inUse ? S_FALSE : S_OK;
}

HRESULT DllRegisterServer()
{
    return S_OK;
}

HRESULT DllUnregisterServer()
{
    return S_OK;
}
