#pragma once

// The exports of a Geldarro plug-in module (Torrevane.plg). The host loads the
// module as a shared library and finds each export by its C name; the module
// compiles its definitions against these declarations, so both sides agree on
// every signature.
//
// BrennovikPluginInfo fills seven cells: five texts and two integers. The
// texts are static strings in the ANSI code page (Windows-1251) that the
// module keeps; the host reads them and frees nothing.

#include "platform/com/ComExports.h"
#include "platform/com/OleAuto.h"

#include <cstdint>

#define TV_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

// The result of BrennovikPluginInit.
inline constexpr std::int32_t PluginTrue = -1;
inline constexpr std::int32_t PluginFalse = 0;

TV_PLUGIN_EXPORT std::int32_t BrennovikPluginInit(IDispatch* application);
TV_PLUGIN_EXPORT void BrennovikPluginDone();
TV_PLUGIN_EXPORT void BrennovikPluginInfo(const char** reserved, const char** name, const char** description,
    const char** legalNotice, const char** requiredPlugins, std::int32_t* value1, std::int32_t* value2);
TV_PLUGIN_EXPORT void BrennovikPluginHelp();
TV_PLUGIN_EXPORT void BrennovikPluginAbout();

// The module is an in-process COM server too: DllGetClassObject,
// DllCanUnloadNow, DllRegisterServer and DllUnregisterServer as
// platform/com/ComExports.h declares them.

// The same exports as the host resolves them.
using BrennovikPluginInitFunc = std::int32_t (*)(IDispatch* application);
using BrennovikPluginDoneFunc = void (*)();
using BrennovikPluginInfoFunc = void (*)(const char** reserved, const char** name, const char** description,
    const char** legalNotice, const char** requiredPlugins, std::int32_t* value1, std::int32_t* value2);
using BrennovikPluginHelpFunc = void (*)();
using BrennovikPluginAboutFunc = void (*)();

// Names of the exports, for lookup and for messages.
namespace PluginExport {
inline constexpr char Init[] = "BrennovikPluginInit";
inline constexpr char Done[] = "BrennovikPluginDone";
inline constexpr char Info[] = "BrennovikPluginInfo";
inline constexpr char Help[] = "BrennovikPluginHelp";
inline constexpr char About[] = "BrennovikPluginAbout";
inline constexpr char GetClassObject[] = "DllGetClassObject";
inline constexpr char CanUnloadNow[] = "DllCanUnloadNow";
inline constexpr char RegisterServer[] = "DllRegisterServer";
inline constexpr char UnregisterServer[] = "DllUnregisterServer";
} // namespace PluginExport

// The module's file name, looked for beside the host executable.
inline constexpr char PluginModuleFileName[] = "Torrevane.plg";
