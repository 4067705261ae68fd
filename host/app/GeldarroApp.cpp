// geldarro: the host stand-in. It loads the plug-in module Torrevane.plg from
// beside itself and drives it as the host application would. The executable
// (main.cpp) loads this library and calls GeldarroAppMain.
//
//   geldarro [MAP.geojson]    opens the main window (MapMainWindow.h), with the map
//                             when given; Файл › Открыть... opens one later
//   --place X,Y,W,H           opens that window at the rectangle given (a window
//                             opened from another, WindowPlacement.h)
//   geldarro MAP.geojson [--at X,Y] [--area X0,Y0,X1,Y1] --screenshot FILE.png
//                             opens the window, clicks at (X, Y) in the plug-in's mode
//                             "Tvane_Calculate" (closing the windows that click opens),
//                             shows the model rectangle given by --area (else the whole
//                             map), saves a picture of the window to FILE.png and ends
//   geldarro --plugin-info    prints what BrennovikPluginInfo tells, one output a line
//   geldarro --about          starts the plug-in, shows its about window, ends it
//   geldarro calculate MAP.geojson --at X,Y [--out OUT.geojson [--out-on-failure]]
//                             calculates the network at (X, Y) as a click of the
//                             plug-in's mode "Tvane_Calculate" would (CalculateCommand.h);
//                             after a failed calculation OUT.geojson is written
//                             only with --out-on-failure;
//                             exit 0 after a calculation, 1 when the plug-in reported
//                             an error, 2 on bad usage or an unreadable map
//   geldarro script FILE.js [MAP.geojson] [--timeout SECONDS]
//                             runs the JavaScript file with the plug-in's automation
//                             objects (ScriptHost.h), stopped after SECONDS when given;
//                             with MAP.geojson, over the main window showing that map,
//                             whose view and composition the script gets (MapScripts.h);
//                             exit 0, or 1 with the script's error on standard error;
//                             SIGINT and SIGTERM stop the script with its message and
//                             exit 130 and 143
//   --module FILE             loads FILE instead of the module beside the executable
//                             (not --plugin: Qt takes that for its own plug-ins)

#include "host/app/GeldarroApp.h"

#include "host/app/FileDialogs.h"
#include "host/app/MapMainWindow.h"
#include "host/app/MapScripts.h"
#include "host/app/QtTranslations.h"
#include "host/app/WindowPlacement.h"
#include "host/core/Application.h"
#include "host/core/CalculateCommand.h"
#include "host/core/PluginHost.h"
#include "host/core/PluginModule.h"
#include "host/core/ScriptHost.h"
#include "platform/spreadsheet/ExcelApp.h"
#include "sx/controls/GrpUtils.h"

#include "host/app/MapView.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDialog>
#include <QFileInfo>
#include <QImage>
#include <QRect>
#include <QRectF>
#include <QScopeGuard>
#include <QStringList>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <functional>
#include <malloc.h>
#include <new>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

// Qt's font database frees fontconfig's configuration when the application
// goes; in a process that drew no text fontconfig reads every configuration
// file and font cache first, only for them to be freed (some 40 ms at the
// end of a calculation). Such a process makes an empty configuration the
// current one, for Qt to free. Reached through the library Qt loaded: the
// host links no fontconfig of its own, and without it nothing is done.
void freeUnusedFontConfiguration()
{
    using Create = void* (*)();
    using SetCurrent = int (*)(void*);
    using Destroy = void (*)(void*);
    const auto create = reinterpret_cast<Create>(::dlsym(RTLD_DEFAULT, "FcConfigCreate"));
    const auto setCurrent = reinterpret_cast<SetCurrent>(::dlsym(RTLD_DEFAULT, "FcConfigSetCurrent"));
    const auto destroy = reinterpret_cast<Destroy>(::dlsym(RTLD_DEFAULT, "FcConfigDestroy"));
    if (!create || !setCurrent || !destroy) {
        return;
    }
    if (void* empty = create()) {
        // The current configuration holds a reference of its own.
        setCurrent(empty);
        destroy(empty);
    }
}

const QString calculateCommand = QStringLiteral("calculate");
const QString scriptCommand = QStringLiteral("script");

int fail(const QString& message, int exitCode = 1)
{
    writeConsoleLine(stderr, QStringLiteral("geldarro: ") + consoleText(message));
    return exitCode;
}

// 1 for a script stopped by its limits, 128 + the signal for one a signal stopped.
int stoppedExitCode(const EScriptStopped& e)
{
    return e.signalNumber() != 0 ? 128 + e.signalNumber() : 1;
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
            return fail(QStringLiteral("%1: модуль не создал на карте режим «Tvane_Calculate»").arg(mapFileName));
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
    // The view's renderer draws when the loop is idle; the picture wants it whole.
    window.view()->DrawContentNow();
    const QImage picture = window.grab().toImage();
    const QString error = WriteWholeImage(screenshotFileName, picture);
    if (!error.isEmpty()) {
        return fail(QStringLiteral("не удалось записать рисунок %1: %2").arg(screenshotFileName, error));
    }
    return 0;
}

// "script FILE.js [MAP.geojson]": with a map the script runs over the main
// window that shows it (MapScripts.h), else without a window.
void runScript(const QStringList& positional, const QString& moduleFileName, const ScriptLimits& limits)
{
    if (positional.size() == 3) {
        RunMapScriptCommand(positional.at(1), positional.at(2), moduleFileName, {}, limits);
    } else {
        RunScriptCommand(positional.at(1), moduleFileName, {}, limits);
    }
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
             QStringLiteral("Вывести семь ответов BrennovikPluginInfo модуля, по одному в строке.")),
            true, runPluginInfo},
        {QCommandLineOption(
             QStringLiteral("about"), QStringLiteral("Запустить модуль и показать его окно «О программе».")),
            false, runAbout},
    };
    const QCommandLineOption atOption(QStringLiteral("at"),
        QStringLiteral("calculate, КАРТА.geojson --screenshot: точка щелчка в режиме расчёта, в координатах модели "
                       "(X,Y)."),
        QStringLiteral("X,Y"));
    const QCommandLineOption outOption(QStringLiteral("out"),
        QStringLiteral("calculate: записать карту с подписями в <файл> («-» — на стандартный вывод)."),
        QStringLiteral("файл"));
    const QCommandLineOption outOnFailureOption(QStringLiteral("out-on-failure"),
        QStringLiteral("calculate: записать карту в --out и после неудачного расчёта, какой её оставила ошибка."));
    const QCommandLineOption xlsxOption(QStringLiteral("xlsx"),
        QStringLiteral("calculate: записать таблицы окна результатов в книгу <файл>."), QStringLiteral("файл"));
    const QCommandLineOption screenshotOption(QStringLiteral("screenshot"),
        QStringLiteral("calculate: сохранить рисунок окна результатов с вкладкой графика в <файл>; "
                       "КАРТА.geojson: сохранить рисунок окна карты (после щелчка в --at) и завершить работу."),
        QStringLiteral("файл"));
    const QCommandLineOption areaOption(QStringLiteral("area"),
        QStringLiteral("КАРТА.geojson --screenshot: прямоугольник модели, который показывает рисунок."),
        QStringLiteral("X0,Y0,X1,Y1"));
    const QCommandLineOption timeoutOption(QStringLiteral("timeout"),
        QStringLiteral("script: прервать сценарий, если он выполняется дольше <секунд>."), QStringLiteral("секунд"));
    QCommandLineOption placeOption(QStringLiteral("place"),
        QStringLiteral("КАРТА.geojson: открыть окно в прямоугольнике экрана (окно, открытое из другого)."),
        QStringLiteral("X,Y,W,H"));
    // The program's own: one window passes it to the Geldarro it starts.
    placeOption.setFlags(QCommandLineOption::HiddenFromHelp);
    const QCommandLineOption moduleOption(QStringLiteral("module"),
        QStringLiteral("Загрузить модуль <файл> вместо %1 рядом с программой.")
            .arg(QString::fromLatin1(PluginModuleFileName)),
        QStringLiteral("файл"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Geldarro, ГИС модуля Torrevane."));
    // Qt's own help option tells of itself in English, and of --help-all,
    // which lists Qt's options: one of ours instead.
    const QCommandLineOption helpOption(
        {QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Показать эту справку и завершить работу."));
    parser.addOption(helpOption);
    for (const Command& command : commands) {
        parser.addOption(command.option);
    }
    parser.addOption(atOption);
    parser.addOption(outOption);
    parser.addOption(outOnFailureOption);
    parser.addOption(xlsxOption);
    parser.addOption(screenshotOption);
    parser.addOption(areaOption);
    parser.addOption(timeoutOption);
    parser.addOption(placeOption);
    parser.addOption(moduleOption);
    parser.addPositionalArgument(QStringLiteral("КАРТА.geojson"),
        QStringLiteral("Открыть карту в главном окне; без карты окно открывается пустым."),
        QStringLiteral("[КАРТА.geojson]"));
    parser.addPositionalArgument(calculateCommand,
        QStringLiteral("Рассчитать сеть карты КАРТА.geojson в точке --at, как это сделал бы щелчок в режиме "
                       "модуля «Tvane_Calculate»."),
        QStringLiteral("[calculate КАРТА.geojson]"));
    parser.addPositionalArgument(scriptCommand,
        QStringLiteral("Выполнить файл JavaScript ФАЙЛ.js с объектами автоматизации модуля; с картой "
                       "КАРТА.geojson — над главным окном карты, с его видом и композицией."),
        QStringLiteral("[script ФАЙЛ.js [КАРТА.geojson]]"));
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
                return fail(QStringLiteral("укажите одну команду"));
            }
            chosen = &command;
        }
    }
    // Only the map window and the about window need a screen: help, usage
    // errors and pictures do without.
    const bool opensWindow = parsed && !chosen && !calculating && !scripting && !mentionsCalculate
        && parser.positionalArguments().size() <= 1
        && !(parser.isSet(helpOption) || parser.isSet(screenshotOption) || parser.isSet(atOption)
            || parser.isSet(areaOption) || parser.isSet(outOption) || parser.isSet(xlsxOption)
            || parser.isSet(outOnFailureOption) || parser.isSet(timeoutOption));
    const bool needsScreen = opensWindow || (chosen && !chosen->headless && !parser.isSet(helpOption));
    // Told before the screen is looked for: a bad rectangle is a bad command line anywhere.
    std::optional<QRect> place;
    if (parsed && parser.isSet(placeOption)) {
        if (chosen || calculating || scripting || parser.isSet(screenshotOption)
            || parser.positionalArguments().size() > 1) {
            return fail(QStringLiteral("--place относится к главному окну"), mentionsCalculate ? CalculateUsage : 1);
        }
        if (!(place = ParseWindowRect(parser.value(placeOption)))) {
            return fail(
                QStringLiteral("--place ждёт X,Y,W,H в точках экрана, а не «%1»").arg(parser.value(placeOption)));
        }
    }
    // Qt would end the process with an abort of its own, in English.
    if (needsScreen && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        return fail(QStringLiteral("окну нужен экран, а переменные DISPLAY и WAYLAND_DISPLAY не заданы; без экрана "
                                   "работают команды calculate и script (справка: geldarro --help)"));
    }
    if (!needsScreen && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Geldarro"));
    InstallQtTranslations(application);
    InstallFileDialogFitting(application);

    if (!parsed) {
        // Again, so that the parser's message comes in the language now loaded.
        parser.parse(arguments);
        return fail(parser.errorText(), mentionsCalculate ? CalculateUsage : 1);
    }
    if (parser.isSet(helpOption)) {
        writeConsoleLine(stdout, parser.helpText());
        return 0;
    }
    if (parser.isSet(timeoutOption) && !scripting) {
        return fail(QStringLiteral("--timeout относится к команде script"), mentionsCalculate ? CalculateUsage : 1);
    }
    if (parser.isSet(outOnFailureOption) && !calculating) {
        return fail(QStringLiteral("--out-on-failure относится к команде calculate"));
    }
    // The spreadsheet application the machine offers its programs' automation;
    // its registration is the first write to the registry.
    registerSpreadsheetClasses();
    const QString moduleFileName
        = parser.isSet(moduleOption) ? parser.value(moduleOption) : PluginModule::defaultFileName();
    if (calculating) {
        if (chosen) {
            return fail(QStringLiteral("укажите одну команду"), CalculateUsage);
        }
        const QStringList positional = parser.positionalArguments();
        if (positional.size() != 2) {
            return fail(QStringLiteral("использование: geldarro calculate КАРТА.geojson --at X,Y [--out ВЫХОД.geojson] "
                                       "[--xlsx ФАЙЛ] [--screenshot ФАЙЛ.png]"),
                CalculateUsage);
        }
        if (parser.isSet(areaOption)) {
            return fail(QStringLiteral("--area относится к --screenshot окна карты"), CalculateUsage);
        }
        if (!parser.isSet(atOption)) {
            return fail(QStringLiteral("команде calculate нужна точка щелчка: --at X,Y"), CalculateUsage);
        }
        const std::optional<QPointF> at = parseModelPoint(parser.value(atOption));
        if (!at) {
            return fail(QStringLiteral("--at ждёт X,Y в координатах модели, а не «%1»").arg(parser.value(atOption)),
                CalculateUsage);
        }
        // Only the workbook and the picture draw text.
        const bool drawsText = parser.isSet(xlsxOption) || parser.isSet(screenshotOption);
        const auto fontsUnused = qScopeGuard([drawsText] {
            if (!drawsText) {
                freeUnusedFontConfiguration();
            }
        });
        try {
            return runCalculateCommand({positional.at(1), *at, parser.value(outOption), moduleFileName,
                parser.value(xlsxOption), parser.value(screenshotOption), parser.isSet(outOnFailureOption)});
        } catch (const Exception& e) {
            return fail(e.message(), CalculateFailed);
        }
    }
    if (scripting) {
        if (chosen || parser.positionalArguments().size() < 2 || parser.positionalArguments().size() > 3) {
            return fail(QStringLiteral("использование: geldarro script ФАЙЛ.js [КАРТА.geojson] [--timeout СЕКУНД]"));
        }
        ScriptLimits limits;
        limits.stopOnSignals = true;
        if (parser.isSet(timeoutOption)) {
            bool valid = false;
            limits.timeoutSeconds = parser.value(timeoutOption).toInt(&valid);
            if (!valid || limits.timeoutSeconds <= 0) {
                return fail(QStringLiteral("--timeout ждёт целое число секунд больше нуля, а не «%1»")
                                .arg(parser.value(timeoutOption)));
            }
        }
        // A script the engine cannot stop ends with the command: what it
        // printed stays, and nothing of the registry is pending (it is
        // written at each change).
        limits.unstoppable = [](const EScriptStopped& e) {
            std::fflush(stdout);
            std::_Exit(fail(e.message(), stoppedExitCode(e)));
        };
        try {
            runScript(parser.positionalArguments(), moduleFileName, limits);
            return 0;
        } catch (const EScriptStopped& e) {
            return fail(e.message(), stoppedExitCode(e));
        } catch (const Exception& e) {
            return fail(e.message());
        }
    }
    if (!chosen && parser.positionalArguments().size() <= 1) {
        if (parser.isSet(outOption) || parser.isSet(xlsxOption)
            || ((parser.isSet(atOption) || parser.isSet(areaOption)) && !parser.isSet(screenshotOption))) {
            return fail(QStringLiteral("--out и --xlsx относятся к команде calculate, --at — к ней или к "
                                       "--screenshot, --area — к --screenshot"));
        }
        const QString mapFileName = parser.positionalArguments().value(0);
        if (parser.isSet(screenshotOption) && mapFileName.isEmpty()) {
            return fail(QStringLiteral("--screenshot рисует окно с картой: укажите КАРТА.geojson"));
        }
        try {
            if (parser.isSet(screenshotOption)) {
                std::optional<QPointF> at;
                if (parser.isSet(atOption) && !(at = parseModelPoint(parser.value(atOption)))) {
                    return fail(
                        QStringLiteral("--at ждёт X,Y в координатах модели, а не «%1»").arg(parser.value(atOption)));
                }
                std::optional<QRectF> area;
                if (parser.isSet(areaOption)) {
                    const QStringList corners = parser.value(areaOption).split(u',');
                    const std::optional<QPointF> from
                        = corners.size() == 4 ? parseModelPoint(corners.mid(0, 2).join(u',')) : std::nullopt;
                    const std::optional<QPointF> to
                        = corners.size() == 4 ? parseModelPoint(corners.mid(2, 2).join(u',')) : std::nullopt;
                    if (!from || !to) {
                        return fail(QStringLiteral("--area ждёт X0,Y0,X1,Y1 в координатах модели, а не «%1»")
                                        .arg(parser.value(areaOption)));
                    }
                    area = QRectF(*from, *to).normalized();
                }
                return runWindowScreenshot(mapFileName, moduleFileName, at, area, parser.value(screenshotOption));
            }
            // Shown first, so that a large map is read under the progress window;
            // where and how large the user last left it, or where the window
            // that started this one put it.
            MapMainWindow window(moduleFileName);
            KeepWindowPlacement(window, place);
            window.show();
            if (!mapFileName.isEmpty()) {
                window.open(mapFileName);
            }
            return QApplication::exec();
        } catch (const Exception& e) {
            return fail(e.message());
        }
    }
    if (!chosen) {
        // A window shows one map: the second is one too many.
        writeConsoleLine(
            stderr, QStringLiteral("geldarro: лишний аргумент %1").arg(parser.positionalArguments().at(1)));
        writeConsoleLine(stderr, parser.helpText());
        return 1;
    }
    if (parser.isSet(atOption) || parser.isSet(outOption) || parser.isSet(xlsxOption) || parser.isSet(screenshotOption)
        || parser.isSet(areaOption)) {
        return fail(QStringLiteral("--at, --out, --xlsx и --screenshot относятся к команде calculate"));
    }
    if (!parser.positionalArguments().isEmpty()) {
        return fail(QStringLiteral("лишний аргумент %1").arg(parser.positionalArguments().first()));
    }

    try {
        return chosen->run(moduleFileName);
    } catch (const Exception& e) {
        return fail(e.message());
    }
}

} // namespace

int GeldarroAppMain(int argc, char** argv)
{
    // Past a file-size limit a write fails with its own error instead of
    // killing the process without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    // Blocks from 128 KiB up are mapped apart and go back to the system when
    // freed. Left to itself, glibc raises that bound to the size of the
    // first such block freed, and the columns and lists of a large network,
    // made and dropped while a map is read and a graph searched, then stay
    // in the heap for the rest of the command (50 MB at a million nodes).
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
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
