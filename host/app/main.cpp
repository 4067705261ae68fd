// geldarro: the host stand-in. It loads the plug-in module Torrevane.plg from
// beside itself and drives it as the host application would.
//
//   geldarro MAP.geojson      opens the map in the main window (MapMainWindow.h)
//   geldarro MAP.geojson [--at X,Y] [--area X0,Y0,X1,Y1] --screenshot FILE.png
//                             opens the window, clicks at (X, Y) in the plug-in's mode
//                             "Tvane_Calculate" (closing the windows that click opens),
//                             shows the model rectangle given by --area (else the whole
//                             map), saves a picture of the window to FILE.png and ends
//   geldarro --plugin-info    prints what BrennovikPluginInfo tells, one output a line
//   geldarro --about          starts the plug-in, shows its about window, ends it
//   geldarro calculate MAP.geojson --at X,Y [--out OUT.geojson]
//                             calculates the network at (X, Y) as a click of the
//                             plug-in's mode "Tvane_Calculate" would (CalculateCommand.h);
//                             exit 0 after a calculation, 1 when the plug-in reported
//                             an error, 2 on bad usage or an unreadable map
//   geldarro script FILE.js   runs the JavaScript file with the plug-in's automation
//                             objects (ScriptHost.h); exit 0, or 1 with the script's
//                             error on standard error
//   --module FILE             loads FILE instead of the module beside the executable
//                             (not --plugin: Qt takes that for its own plug-ins)

#include "host/app/MapMainWindow.h"
#include "host/core/Application.h"
#include "host/core/CalculateCommand.h"
#include "host/core/PluginHost.h"
#include "host/core/PluginModule.h"
#include "host/core/ScriptHost.h"
#include "platform/spreadsheet/ExcelApp.h"

#include "host/app/MapView.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDialog>
#include <QRectF>
#include <QStringList>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <functional>
#include <new>
#include <optional>

namespace {

const QString calculateCommand = QStringLiteral("calculate");
const QString scriptCommand = QStringLiteral("script");

int fail(const QString& message, int exitCode = 1)
{
    writeConsoleLine(stderr, QStringLiteral("geldarro: ") + message);
    return exitCode;
}

int runPluginInfo(const QString& moduleFileName)
{
    PluginModule module(moduleFileName);
    module.load();
    for (const QString& line : module.info().lines()) {
        writeConsoleLine(stdout, line);
    }
    std::fflush(stdout);
    return 0;
}

int runAbout(const QString& moduleFileName)
{
    const ComPtr<Application> application = makeComObject<Application>();
    PluginHost host(application.get(), moduleFileName);
    host.start();
    host.module().about();
    host.stop();
    return 0;
}

// The picture of the map window, for the documentation: a user's view of
// the map, after a calculation when at is given.
int runWindowScreenshot(const QString& mapFileName, const QString& moduleFileName, std::optional<QPointF> at,
    std::optional<QRectF> area, const QString& screenshotFileName)
{
    MapMainWindow window(mapFileName, moduleFileName);
    window.show();
    QApplication::processEvents();
    if (at) {
        CustomMapMode* mode = window.openedMap().item->map()->modes()->find(QStringLiteral("Tvane_Calculate"));
        if (!mode) {
            return fail(QStringLiteral("%1: the plug-in set up no map mode \"Tvane_Calculate\"").arg(mapFileName));
        }
        window.chooseMode(mode);
        // The results window and any message the click opens are closed as they show.
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                dialog->reject();
            } else if (QWidget* modal = QApplication::activeModalWidget()) {
                modal->close();
            }
        });
        closer.start(200);
        window.view()->clickAt(*at);
        closer.stop();
    }
    if (area) {
        window.view()->showArea(*area);
    }
    QApplication::processEvents();
    if (!window.grab().save(screenshotFileName)) {
        return fail(QStringLiteral("cannot write the picture %1").arg(screenshotFileName));
    }
    return 0;
}

struct Command
{
    QCommandLineOption option;
    // Runs without a screen: the offscreen platform unless one was chosen.
    bool headless;
    std::function<int(const QString& moduleFileName)> run;
};

int run(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }

    const QList<Command> commands {
        {QCommandLineOption(QStringLiteral("plugin-info"),
             QStringLiteral("Print the seven outputs of the plug-in's BrennovikPluginInfo, one a line.")),
            true, runPluginInfo},
        {QCommandLineOption(QStringLiteral("about"), QStringLiteral("Start the plug-in and show its about window.")),
            false, runAbout},
    };
    const QCommandLineOption atOption(QStringLiteral("at"),
        QStringLiteral("calculate, MAP.geojson --screenshot: the point clicked in the calculation mode, in model "
                       "coordinates (X,Y)."),
        QStringLiteral("X,Y"));
    const QCommandLineOption outOption(QStringLiteral("out"),
        QStringLiteral("calculate: write the map with its labels to <file> (\"-\" for standard output)."),
        QStringLiteral("file"));
    const QCommandLineOption xlsxOption(QStringLiteral("xlsx"),
        QStringLiteral("calculate: export the results window's tables to the workbook <file>."),
        QStringLiteral("file"));
    const QCommandLineOption screenshotOption(QStringLiteral("screenshot"),
        QStringLiteral("calculate: save a picture of the results window with its graph tab to <file>; "
                       "MAP.geojson: save a picture of the map window (after a click at --at) and end."),
        QStringLiteral("file"));
    const QCommandLineOption areaOption(QStringLiteral("area"),
        QStringLiteral("MAP.geojson --screenshot: the model rectangle the picture shows."),
        QStringLiteral("X0,Y0,X1,Y1"));
    const QCommandLineOption moduleOption(QStringLiteral("module"),
        QStringLiteral("Load the plug-in module <file> instead of %1 beside the executable.")
            .arg(QString::fromLatin1(PluginModuleFileName)),
        QStringLiteral("file"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Geldarro, the host of the Torrevane plug-in."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    for (const Command& command : commands) {
        parser.addOption(command.option);
    }
    parser.addOption(atOption);
    parser.addOption(outOption);
    parser.addOption(xlsxOption);
    parser.addOption(screenshotOption);
    parser.addOption(areaOption);
    parser.addOption(moduleOption);
    parser.addPositionalArgument(QStringLiteral("MAP.geojson"), QStringLiteral("Open the map in the main window."),
        QStringLiteral("[MAP.geojson]"));
    parser.addPositionalArgument(calculateCommand,
        QStringLiteral("Calculate the network of MAP.geojson at the point --at, as a click of the plug-in's mode "
                       "\"Tvane_Calculate\" would."),
        QStringLiteral("[calculate MAP.geojson]"));
    parser.addPositionalArgument(scriptCommand,
        QStringLiteral("Run the JavaScript file FILE.js with the plug-in's automation objects."),
        QStringLiteral("[script FILE.js]"));
    const bool parsed = parser.parse(arguments);
    const bool scripting
        = parsed && !parser.positionalArguments().isEmpty() && parser.positionalArguments().first() == scriptCommand;
    const bool calculating
        = parsed && !parser.positionalArguments().isEmpty() && parser.positionalArguments().first() == calculateCommand;
    const bool mentionsCalculate = arguments.mid(1).contains(calculateCommand);

    const Command* chosen = nullptr;
    for (const Command& command : commands) {
        if (parsed && parser.isSet(command.option)) {
            if (chosen) {
                return fail(QStringLiteral("choose one command"));
            }
            chosen = &command;
        }
    }
    // Only the map window and the about window need a screen: help, usage
    // errors and pictures do without.
    const bool opensWindow = parsed && !chosen && !calculating && !scripting && !mentionsCalculate
        && parser.positionalArguments().size() == 1
        && !(parser.isSet(screenshotOption) || parser.isSet(atOption) || parser.isSet(areaOption)
            || parser.isSet(outOption) || parser.isSet(xlsxOption));
    const bool needsScreen = opensWindow || (chosen && !chosen->headless && !parser.isSet(helpOption));
    if (!needsScreen && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Geldarro"));

    if (!parsed) {
        return fail(parser.errorText(), mentionsCalculate ? CalculateUsage : 1);
    }
    if (parser.isSet(helpOption)) {
        writeConsoleLine(stdout, parser.helpText());
        return 0;
    }
    // The spreadsheet application the machine offers its programs' automation;
    // its registration is the first write to the registry.
    registerSpreadsheetClasses();
    const QString moduleFileName
        = parser.isSet(moduleOption) ? parser.value(moduleOption) : PluginModule::defaultFileName();
    if (calculating) {
        if (chosen) {
            return fail(QStringLiteral("choose one command"), CalculateUsage);
        }
        const QStringList positional = parser.positionalArguments();
        if (positional.size() != 2) {
            return fail(
                QStringLiteral("usage: geldarro calculate MAP.geojson --at X,Y [--out OUT.geojson] [--xlsx FILE] "
                               "[--screenshot FILE.png]"),
                CalculateUsage);
        }
        if (parser.isSet(areaOption)) {
            return fail(QStringLiteral("--area belongs to the map window's --screenshot"), CalculateUsage);
        }
        if (!parser.isSet(atOption)) {
            return fail(QStringLiteral("calculate needs the point to click: --at X,Y"), CalculateUsage);
        }
        const std::optional<QPointF> at = parseModelPoint(parser.value(atOption));
        if (!at) {
            return fail(QStringLiteral("--at takes X,Y in model coordinates, not \"%1\"").arg(parser.value(atOption)),
                CalculateUsage);
        }
        try {
            return runCalculateCommand({positional.at(1), *at, parser.value(outOption), moduleFileName,
                parser.value(xlsxOption), parser.value(screenshotOption)});
        } catch (const Exception& e) {
            return fail(e.message(), CalculateFailed);
        }
    }
    if (scripting) {
        if (chosen || parser.positionalArguments().size() != 2) {
            return fail(QStringLiteral("usage: geldarro script FILE.js"));
        }
        try {
            RunScriptCommand(parser.positionalArguments().at(1), moduleFileName);
            return 0;
        } catch (const Exception& e) {
            return fail(e.message());
        }
    }
    if (!chosen && parser.positionalArguments().size() == 1) {
        if (parser.isSet(outOption) || parser.isSet(xlsxOption)
            || ((parser.isSet(atOption) || parser.isSet(areaOption)) && !parser.isSet(screenshotOption))) {
            return fail(QStringLiteral("--out and --xlsx belong to the command calculate, --at to it or to "
                                       "--screenshot, --area to --screenshot"));
        }
        try {
            if (parser.isSet(screenshotOption)) {
                std::optional<QPointF> at;
                if (parser.isSet(atOption) && !(at = parseModelPoint(parser.value(atOption)))) {
                    return fail(
                        QStringLiteral("--at takes X,Y in model coordinates, not \"%1\"").arg(parser.value(atOption)));
                }
                std::optional<QRectF> area;
                if (parser.isSet(areaOption)) {
                    const QStringList corners = parser.value(areaOption).split(u',');
                    const std::optional<QPointF> from
                        = corners.size() == 4 ? parseModelPoint(corners.mid(0, 2).join(u',')) : std::nullopt;
                    const std::optional<QPointF> to
                        = corners.size() == 4 ? parseModelPoint(corners.mid(2, 2).join(u',')) : std::nullopt;
                    if (!from || !to) {
                        return fail(QStringLiteral("--area takes X0,Y0,X1,Y1 in model coordinates, not \"%1\"")
                                        .arg(parser.value(areaOption)));
                    }
                    area = QRectF(*from, *to).normalized();
                }
                return runWindowScreenshot(
                    parser.positionalArguments().first(), moduleFileName, at, area, parser.value(screenshotOption));
            }
            MapMainWindow window(parser.positionalArguments().first(), moduleFileName);
            window.show();
            return QApplication::exec();
        } catch (const Exception& e) {
            return fail(e.message());
        }
    }
    if (!chosen) {
        writeConsoleLine(stderr, parser.helpText());
        return 1;
    }
    if (parser.isSet(atOption) || parser.isSet(outOption) || parser.isSet(xlsxOption) || parser.isSet(screenshotOption)
        || parser.isSet(areaOption)) {
        return fail(QStringLiteral("--at, --out, --xlsx and --screenshot belong to the command calculate"));
    }
    if (!parser.positionalArguments().isEmpty()) {
        return fail(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));
    }

    try {
        return chosen->run(moduleFileName);
    } catch (const Exception& e) {
        return fail(e.message());
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Past a file-size limit a write fails with its own error instead of
    // killing the process without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    // Whatever fails at start (the registry, the user's folders, memory) ends
    // with its message and a failure status, never with an abort.
    try {
        return run(argc, argv);
    } catch (const Exception& e) {
        return fail(e.message());
    } catch (const std::bad_alloc&) {
        return fail(QStringLiteral("недостаточно памяти"));
    } catch (const std::exception& e) {
        return fail(QString::fromLocal8Bit(e.what()));
    }
}
