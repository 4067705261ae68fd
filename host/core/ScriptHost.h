#pragma once

// The host's script engine: JavaScript (QJSEngine) with the automation
// objects of the plug-ins. A script gets
//
//   createObject(progId)   an object created through the class registry
//   print(...)             its arguments as text, separated by blanks, one line
//
// and reads, writes and calls the members of automation objects by name, as
// their dispatch interfaces declare them:
//
//   var net = createObject("Torrevane.PipeNet");
//   var node = net.AddNode();          // a method
//   node.Name = "Котельная";           // a property put
//   print(net.NodeCount);              // a property get
//   print(net.Nodes(0).Name);          // an indexed property
//   node.Sources.set(0, 12);           // an indexed property put: indexes, then the value
//
// A member that fails raises a script exception with the text of the
// member's error information. An array handed to a member must not hold
// itself, nest deeper than MaxScriptArrayDepth or hold more than
// MaxScriptArrayItems items: such a value is a script exception too, as is
// a call with more than MaxScriptCallArguments arguments.
//
// A script runs within its limits (ScriptLimits): past its time, past its
// memory bound, or on SIGINT or SIGTERM when asked to hear them, it is
// stopped at its next call of the host with EScriptStopped "<file>:<line>:
// Сценарий прерван: <why>"; a loop that calls nothing of the host is
// interrupted where it stands, and told as "<file>: Сценарий прерван: <why>".
// The engine does not check its interrupt as a function is entered, so a
// script whose handler of the stop calls itself again may never return: past
// a grace after the interrupt, the stop is handed to ScriptLimits::unstoppable.
// A member of an automation object that is running then (a calculation, a
// save) runs to its end first; a modal window it waits in (a dialog nobody
// answers) is closed as by its Cancel, and the script stopped at the
// member's line, whatever the member returned.

#include "platform/com/OleAuto.h"
#include "platform/core/Exception.h"

#include <QJSValue>
#include <QString>

#include <functional>
#include <memory>

class QJSEngine;
struct ScriptHostPrivate;

// How much of a script's arrays an automation object is handed: nesting
// levels, and items of one value in all.
inline constexpr int MaxScriptArrayDepth = 64;
inline constexpr int MaxScriptArrayItems = 1 << 20;
// The most arguments a call of a member takes from a script.
inline constexpr int MaxScriptCallArguments = 64;
// The largest script file runFile reads.
inline constexpr qint64 MaxScriptFileSize = 64 * 1024 * 1024;

// A script that ended with an uncaught exception, or could not be read.
TV_DECLARE_EXCEPTION(EScriptError, Exception);

// A script stopped from outside: by its time limit, its memory bound or a signal.
class EScriptStopped : public EScriptError
{
public:
    EScriptStopped(QString message, int signalNumber);
    // The signal that stopped the script; 0 for a limit.
    int signalNumber() const { return m_signalNumber; }

private:
    int m_signalNumber;
};

struct ScriptLimits
{
    // Seconds a script may run; 0 for no limit.
    int timeoutSeconds = 0;
    // Bytes of memory the process may hold while a script runs; 0 for no bound.
    qint64 memoryBytes = defaultMemoryBytes();
    // Whether SIGINT and SIGTERM stop the script instead of the process.
    bool stopOnSignals = false;
    // Called on the watch's thread with the stop when the engine, interrupted,
    // has not returned after a further grace of the script's processor time:
    // the command ends the process there with the stop's message. Without it
    // the stop waits for the engine.
    std::function<void(const EScriptStopped& stop)> unstoppable;

    // Half the machine's memory, and less than the process's address-space
    // limit when it has one: the script is stopped before the system stops the process.
    static qint64 defaultMemoryBytes();
};

class ScriptHost
{
public:
    using PrintFunction = std::function<void(const QString& line)>;

    // Printed lines go to print; to standard output when none is given.
    explicit ScriptHost(PrintFunction print = {});
    // Releases every automation object the scripts still hold.
    ~ScriptHost();

    ScriptHost(const ScriptHost&) = delete;
    ScriptHost& operator=(const ScriptHost&) = delete;

    void setLimits(const ScriptLimits& limits);
    const ScriptLimits& limits() const;

    // Runs program. An uncaught exception raises EScriptError
    // "<file>:<line>: <message>"; a script stopped raises EScriptStopped.
    QJSValue evaluate(const QString& program, const QString& fileName = QStringLiteral("<script>"));
    // Runs the script in the file; EScriptError as evaluate, or when the file
    // cannot be read, is no regular file or is larger than MaxScriptFileSize.
    void runFile(const QString& fileName);

    // The object as scripts see it; null for null.
    QJSValue wrap(IDispatch* object);
    // Automation objects that scripts hold now (collected or not).
    int heldObjectCount() const;

    QJSEngine& engine();

private:
    std::unique_ptr<ScriptHostPrivate> d;
};

// The host's command "script FILE": loads the plug-in module moduleFileName,
// whose load registers the plug-in's automation classes, registers the host's
// own classes (ModelPoint.h), the figure classes (FigureClasses.h) and the
// database-interface list (DatabaseClasses.h),
// and runs the script
// in scriptFileName within limits, its lines given to print (standard output
// when none). The plug-in's message boxes and modal dialogs are answered with
// their default button and noted on standard error; nothing shows. So are the
// questions of the library's documents, also as they close after the script
// (a document left modified is saved, as the default button "Да" says; a
// save that fails there, one where the file cannot be written or locked or
// whose name no file may have included, is told on standard error as
// "Ошибка сохранения интерфейса БД в файл "<file>": <why>", and the script
// keeps its own exit status). A save dialog that ends
// without a file is the script's EAbort "Операция отменена: окно «<title>»
// закрыто без выбора файла".
// Raises what the module's load raises, or EScriptError "<file>:<line>:
// <message>" for the script's uncaught exception; the command reports it and
// exits with status 1 (128 + the signal for a script a signal stopped).
void RunScriptCommand(const QString& scriptFileName, const QString& moduleFileName,
    ScriptHost::PrintFunction print = {}, const ScriptLimits& limits = {});
// The same with the plug-in loaded already (by a window that started it, whose
// life the script's is within); the host's own classes ("Geldarro.ModelPoint")
// are registered either way. prepare, when given, is called with the host
// before the script runs: the window gives the script its objects there.
void RunLoadedScript(const QString& scriptFileName, ScriptHost::PrintFunction print = {},
    const ScriptLimits& limits = {}, const std::function<void(ScriptHost& host)>& prepare = {});
