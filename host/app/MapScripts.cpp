#include "host/app/MapScripts.h"

#include "host/app/MapMainWindow.h"
#include "host/app/MapView.h"
#include "sx/compositions/ContainerScripts.h"

#include <QApplication>

void GiveScriptsTheMapWindow(ScriptHost& host, MapMainWindow& window)
{
    RegisterContainerScripting(host.engine(), window.view(), [&host](IDispatch* object) { return host.wrap(object); });
}

void RunMapScriptCommand(const QString& scriptFileName, const QString& mapFileName, const QString& moduleFileName,
    ScriptHost::PrintFunction print, const ScriptLimits& limits)
{
    MapMainWindow window(moduleFileName);
    window.show();
    window.open(mapFileName);
    // The view has its size and the map its first picture before the script looks.
    QApplication::processEvents();
    // The window loaded the plug-in: its automation classes are registered.
    RunLoadedScript(
        scriptFileName, std::move(print), limits, [&window](ScriptHost& host) { GiveScriptsTheMapWindow(host, window); });
}
