#pragma once

// Scripts over the main window's map: the host's command "script FILE.js
// MAP.geojson" opens the map in a main window (on the offscreen platform the
// script command runs on, unless one was chosen) and gives the script, beside
// what every script has (ScriptHost.h),
//
//   view                      the twin of the window's map view
//   composition               the twin of the map's layered composition
//   createModeEvents(object)  the events of a mode written in the script
//
// as sx/compositions/ContainerScripts.h describes them. examples/map-view.js
// shows them at work.

#include "host/core/ScriptHost.h"

class MapMainWindow;

// Gives the host's scripts the window's view and composition (a view that
// shows no map yet gives a twin that answers defaults).
void GiveScriptsTheMapWindow(ScriptHost& host, MapMainWindow& window);

// Runs the script in scriptFileName over the map of mapFileName opened in a
// main window that loads the plug-in moduleFileName, as RunScriptCommand
// runs one (its print, limits and errors); EMapFileError for a map that
// cannot be read, EPluginError for a plug-in that does not start. The
// window closes when the script ends.
void RunMapScriptCommand(const QString& scriptFileName, const QString& mapFileName, const QString& moduleFileName,
    ScriptHost::PrintFunction print = {}, const ScriptLimits& limits = {});
