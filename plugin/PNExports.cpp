// The module's exports: the five plug-in entry points and the four entry
// points of the in-process server. Nothing raises through them.

#include "host/api/PluginExports.h"
#include "plugin/PNAbout.h"
#include "plugin/PNComServer.h"
#include "plugin/PNModule.h"

// PluginInit reports failure by raising, while the host understands a status, so whatever is
// raised ends here as PluginFalse.
TV_PLUGIN_EXPORT std::int32_t BrennovikPluginInit(IDispatch* application)
{
    try {
        PluginInit(application);
        return PluginTrue;
    } catch (...) {
        return PluginFalse;
    }
}

TV_PLUGIN_EXPORT void BrennovikPluginDone()
{
    PluginDone();
}

TV_PLUGIN_EXPORT void BrennovikPluginInfo(const char** reserved, const char** name, const char** description,
    const char** legalNotice, const char** requiredPlugins, std::int32_t* value1, std::int32_t* value2)
{
    // A cell the host did not pass is skipped rather than written through null.
    auto put = [](auto* cell, auto value) {
        if (cell) {
            *cell = value;
        }
    };
    put(reserved, PluginInfoText::Reserved);
    put(name, PluginInfoText::Name);
    put(description, PluginInfoText::Description);
    put(legalNotice, PluginInfoText::LegalNotice);
    put(requiredPlugins, PluginInfoText::RequiredPlugins);
    put(value1, PluginInfoText::Value1);
    put(value2, PluginInfoText::Value2);
}

TV_PLUGIN_EXPORT void BrennovikPluginHelp()
{
}

TV_PLUGIN_EXPORT void BrennovikPluginAbout()
{
    try {
        ShowPluginAbout();
    } catch (...) {
    }
}

// The module exists between CreateTorrevaneComServer and FreeTorrevaneComServer. Outside that span
// no class can be served, and the caller's pointer is still cleared, because COM expects a null
// result beside a failed status.
TV_PLUGIN_EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** object)
{
    ComModule* module = TorrevaneComModule();
    if (!module) {
        if (object) {
            *object = nullptr;
        }
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return module->getClassObject(clsid, iid, object);
}

// S_OK tells COM that the library may be unloaded. With no module there is no object count to ask,
// so that answer is given at once.
TV_PLUGIN_EXPORT HRESULT DllCanUnloadNow()
{
    ComModule* module = TorrevaneComModule();
    return module ? module->canUnloadNow() : S_OK;
}

// Registration works through the live module. Called without one it changes nothing and returns
// E_UNEXPECTED, so the caller does not take it for success.
TV_PLUGIN_EXPORT HRESULT DllRegisterServer()
{
    ComModule* module = TorrevaneComModule();
    return module ? module->registerServer() : E_UNEXPECTED;
}

// Needs the live module just as registration does, with the same E_UNEXPECTED without it.
TV_PLUGIN_EXPORT HRESULT DllUnregisterServer()
{
    ComModule* module = TorrevaneComModule();
    return module ? module->unregisterServer() : E_UNEXPECTED;
}
