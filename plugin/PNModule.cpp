#include "plugin/PNModule.h"

#include "platform/com/ClassFactory.h"
#include "plugin/FlowData.h"
#include "plugin/PNComServer.h"
#include "plugin/PNGisAdapter.h"
#include "plugin/PNLog.h"
#include "sx/base/FloatFmt.h"
#include "sx/base/PlugProcs.h"
#include "sx/controls/Cursors.h"
#include "sx/controls/ExFonts.h"
#include "sx/controls/FindFile.h"
#include "sx/controls/Forms2.h"
#include "sx/controls/PrgrDlg.h"
#include "sx/controls/PrgrWnd.h"
#include "sx/editors/ExFontProps.h"

#include <memory>

namespace {

// Function-local: the module's load runs before other units' static initialisers may have.
struct ModuleState
{
    ComPtr<IApplication> hostApplication;
    std::unique_ptr<TFlowGisAdapter> gisAdapter;
    std::unique_ptr<TFlowDataModule> flowDataModule;
};

ModuleState& state()
{
    static ModuleState s;
    return s;
}

template<class Step> void guarded(Step step) noexcept
{
    try {
        step();
    } catch (...) {
    }
}

} // namespace

ComPtr<IApplication>& HostApplication()
{
    return state().hostApplication;
}

TFlowGisAdapter* GisAdapter()
{
    return state().gisAdapter.get();
}

TFlowDataModule* FlowDataModule()
{
    return state().flowDataModule.get();
}

void InitializeTorrevaneModule()
{
    // The library's units load before the module's own, the extended fonts' first.
    guarded([] {
        InitializeExFontsUnit();
        InitializeExFontPropsUnit();
    });
    guarded([] { CreateExecutionLog(); });
    guarded([] {
        ChooseLogFile(QStringLiteral("_"));
        LogMessage(QStringLiteral("Запуск Torrevane"), 1);
    });
    guarded([] { CreateTorrevaneComServer(modulePathOf(reinterpret_cast<const void*>(&InitializeTorrevaneModule))); });
    guarded([] { FixScreenPixelsPerInch(); });
    // The cursors load when the host starts the plug-in; what they miss goes to the log.
    guarded([] {
        SetCursorMessageHook([](const QString& message) { LogMessage(message, 1); });
        InitializeCursors();
    });
    // A file the module's documents miss is looked for with the library's dialog.
    guarded([] { InitializeFindFile(); });
    // The module's long work shows its progress, and asks before it is aborted.
    guarded([] {
        InitializePrgrDlg();
        InitializeProgressWindow();
    });
}

void FinalizeTorrevaneModule()
{
    // A host that unloads without the shut-down export must not keep sinks into unmapped code.
    guarded([] {
        if (GisAdapter() || FlowDataModule()) {
            PluginDone();
        }
    });
    guarded([] { HostApplication() = nullptr; });
    guarded([] { FinalizeFindFile(); });
    guarded([] {
        FinalizeProgressWindow();
        FinalizePrgrDlg();
    });
    guarded([] { FreeTorrevaneComServer(); });
    guarded([] {
        LogMessage(QStringLiteral("Torrevane: работа завершена."), 1);
        LogMessage(QStringLiteral("Завершение работы Torrevane"), 1);
    });
    guarded([] { FreeExecutionLog(); });
    guarded([] { FinalizeExFontsUnit(); });
}

void PluginInit(IDispatch* application)
{
    ModuleState& s = state();
    // Numbers are written in the user's notation for the whole session, so
    // that dialogs, tables, map labels and the workbook agree.
    UseLocaleDecimalSeparator();
    RunPluginInitProcs();
    ComPtr<IApplication> hostApplication = queryInterface<IApplication>(application);
    if (!hostApplication) {
        OleCheck(E_NOINTERFACE);
    }
    s.hostApplication = hostApplication;
    if (!s.gisAdapter) {
        s.gisAdapter = std::make_unique<TFlowGisAdapter>();
    }
    s.gisAdapter->Init(OleVariant(std::int32_t(0)), OleVariant(static_cast<IDispatch*>(s.hostApplication.get())));
    // A second start keeps the data module of the first.
    if (!s.flowDataModule) {
        s.flowDataModule = std::make_unique<TFlowDataModule>();
    }
}

void PluginDone()
{
    ModuleState& s = state();
    std::unique_ptr<TFlowGisAdapter> adapter = std::move(s.gisAdapter);
    std::unique_ptr<TFlowDataModule> dataModule = std::move(s.flowDataModule);
    try {
        adapter.reset();
        dataModule.reset();
        RunPluginDoneProcs();
    } catch (...) {
    }
}
