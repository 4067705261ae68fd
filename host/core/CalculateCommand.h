#pragma once

// geldarro calculate MAP.geojson --at X,Y [--out OUT.geojson] [--xlsx FILE]
// [--screenshot FILE.png]: what a user
// does in the map window, without one. The host loads the plug-in and opens
// the map as the active map of a new project: a map whose "UseTorrevane" is
// true opens with the plug-in's modes set up; on any other the plug-in's
// set-up action runs, its dialog answered with its defaults. Then the host
// chooses the map mode "Tvane_Calculate" and clicks at (X, Y).
//
// Every message box of the plug-in goes to standard error as its text and is
// answered with its default button; the plug-in notes there the windows it
// leaves out (hostSkipsWindow). The results window is built offscreen: its
// node, section and piezometric tables are printed under their tab captions,
// its workbook and picture written where asked. Then the captions the click
// wrote are listed on standard output, one a line, and the map with its
// captions is written to OUT (to standard output as GeoJSON, in place of the
// list and the tables, which then go to standard error, when OUT is "-"),
// put in place only once the whole command has succeeded.

#include "host/core/Application.h"
#include "host/core/MapDocument.h"
#include "host/core/MapWindow.h"
#include "host/core/Project.h"
#include "host/core/ProjectMap.h"

#include <QPointF>
#include <QSizeF>
#include <QString>

#include <cstdio>
#include <optional>

// The exit codes of the command.
enum CalculateExit : int {
    CalculateDone = 0,
    // The plug-in reported an error: an error box, or a failed event.
    CalculateFailed = 1,
    // Bad usage, an unreadable map, or a point where the plug-in found nothing.
    CalculateUsage = 2,
};

struct CalculateRequest
{
    QString mapFileName;
    QPointF at;
    // Empty for no file; "-" for standard output.
    QString outFileName;
    QString moduleFileName;
    // What the results window, opened offscreen, writes besides its tables
    // (printed on standard output, on standard error when the map goes
    // there): the workbook and a picture of the graph tab; empty for none.
    QString workbookFileName;
    QString screenshotFileName;
    // Whether the map goes to outFileName after a failed command too (a failed
    // calculation, an output that could not be written, no network at the
    // point), as the failure left it (after a failed calculation its captions
    // marked "?"); otherwise nothing is written there.
    bool outOnFailure = false;
};

// "X,Y" in model coordinates, with points as decimal separators; none when
// text is no such pair.
std::optional<QPointF> parseModelPoint(const QString& text);

struct OpenedMap
{
    ComPtr<Project> project;
    ComPtr<ProjectMap> item;
    ComPtr<MapWindow> window;
};

// Opens the map of a map file as a user does: the active map of a new
// project, its view at the scale that fits it into viewSize, in a window the
// plug-in hears of. A map used for the calculation ("UseTorrevane") opens
// with the plug-in's modes, keeping its own choice of set-up.
OpenedMap openMapDocument(
    Application& application, const MapDocument& document, const QString& caption, const QSizeF& viewSize);

int runCalculateCommand(const CalculateRequest& request, std::FILE* out = stdout, std::FILE* err = stderr);

// A message as the console shows it: each of its lines, whether a line feed,
// a carriage return (as the system's own messages part them) or both end it,
// a line of its own, no empty line at its end.
QString consoleText(QString text);

// A line of text in UTF-8 on a stream.
void writeConsoleLine(std::FILE* stream, const QString& line);
