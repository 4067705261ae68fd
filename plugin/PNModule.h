#pragma once

// The life of the module: what runs when the host loads and unloads it, and
// the process-wide state of the start-up and shut-down exports.

#include "host/api/_GisObjs_TLB.h"

class TFlowGisAdapter;
class TFlowDataModule;

// The texts BrennovikPluginInfo hands out, in the ANSI code page.
namespace PluginInfoText {
inline constexpr char Reserved[] = "";
inline constexpr char Name[] = "Torrevane";
// "Модуль гидравлических расчётов"
inline constexpr char Description[]
    = "\xCC\xEE\xE4\xF3\xEB\xFC \xE3\xE8\xE4\xF0\xE0\xE2\xEB\xE8\xF7\xE5\xF1\xEA\xE8\xF5 "
      "\xF0\xE0\xF1\xF7\xB8\xF2\xEE\xE2";
// "© Бренновик. Все права защищены."
inline constexpr char LegalNotice[]
    = "\xA9 \xC1\xF0\xE5\xED\xED\xEE\xE2\xE8\xEA. \xC2\xF1\xE5 \xEF\xF0\xE0\xE2\xE0 \xE7\xE0\xF9\xE8\xF9\xE5\xED\xFB.";
inline constexpr char RequiredPlugins[] = "Brennovik.Geldarro.Editing,Brennovik.Geldarro.ObjectInspector";
inline constexpr int Value1 = 438;
inline constexpr int Value2 = 3;
} // namespace PluginInfoText

// Loading, in this order: the log's lock; the log file is chosen and "Запуск
// Torrevane" logged; the class factories and the server's registration;
// the screen's pixels per inch fixed. Never raises.
void InitializeTorrevaneModule();
// Unloading: what the host did not end is ended, the host application
// released, the shut-down logged, the server and the log's lock freed.
void FinalizeTorrevaneModule();

// The host's application as the start-up export received it; released at unload.
ComPtr<IApplication>& HostApplication();
// The single adapter and the data module; null outside a start-up and shut-down pair.
TFlowGisAdapter* GisAdapter();
TFlowDataModule* FlowDataModule();

// The bodies of the start-up and shut-down exports. PluginInit raises what fails.
void PluginInit(IDispatch* application);
void PluginDone();
