// geldarro: the host stand-in. It loads the plug-in module Torrevane.plg from
// beside itself and drives it as the host application would.
//
//   geldarro --plugin-info    prints what BrennovikPluginInfo tells, one output a line
//   geldarro --about          starts the plug-in, shows its about window, ends it
//   --module FILE             loads FILE instead of the module beside the executable
//                             (not --plugin: Qt takes that for its own plug-ins)

#include "host/core/Application.h"
#include "host/core/PluginHost.h"
#include "host/core/PluginModule.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QStringList>

#include <cstdio>
#include <functional>

namespace {

void writeLine(std::FILE* stream, const QString& line)
{
    std::fputs(line.toUtf8().constData(), stream);
    std::fputc('\n', stream);
}

int fail(const QString& message)
{
    writeLine(stderr, QStringLiteral("geldarro: ") + message);
    return 1;
}

int runPluginInfo(const QString& moduleFileName)
{
    PluginModule module(moduleFileName);
    module.load();
    for (const QString& line : module.info().lines()) {
        writeLine(stdout, line);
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

struct Command
{
    QCommandLineOption option;
    // Runs without a screen: the offscreen platform unless one was chosen.
    bool headless;
    std::function<int(const QString& moduleFileName)> run;
};

} // namespace

int main(int argc, char** argv)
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
    parser.addOption(moduleOption);
    const bool parsed = parser.parse(arguments);

    const Command* chosen = nullptr;
    for (const Command& command : commands) {
        if (parsed && parser.isSet(command.option)) {
            if (chosen) {
                return fail(QStringLiteral("choose one command"));
            }
            chosen = &command;
        }
    }
    if (chosen && chosen->headless && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Geldarro"));

    if (!parsed) {
        return fail(parser.errorText());
    }
    if (parser.isSet(helpOption)) {
        writeLine(stdout, parser.helpText());
        return 0;
    }
    if (!chosen) {
        writeLine(stderr, parser.helpText());
        return 1;
    }
    if (!parser.positionalArguments().isEmpty()) {
        return fail(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));
    }

    const QString moduleFileName
        = parser.isSet(moduleOption) ? parser.value(moduleOption) : PluginModule::defaultFileName();
    try {
        return chosen->run(moduleFileName);
    } catch (const Exception& e) {
        return fail(e.message());
    }
}
