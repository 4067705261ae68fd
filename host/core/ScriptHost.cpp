#include "host/core/ScriptHost.h"

#include "host/api/HostDialogs.h"
#include "host/core/CalculateCommand.h"
#include "host/core/DatabaseClasses.h"
#include "host/core/FigureClasses.h"
#include "host/core/ModelPoint.h"
#include "host/core/PluginModule.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/TypeInfo.h"
#include "platform/core/SystemError.h"
#include "platform/core/VectorState.h"
#include "sx/base/FileManager.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJSEngine>
#include <QObject>
#include <QPointer>
#include <QScopeGuard>
#include <QWidget>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Texts that come from a plug-in may point into its module; what the
// scripts keep must survive the module's unloading.
QString ownedCopy(const QString& text)
{
    return QString(text.constData(), text.size());
}

// The script's calls handle the exceptions of the automation layer here.
template<class Call> QJSValue guarded(QJSEngine* engine, Call call)
{
    try {
        return call();
    } catch (const Exception& e) {
        engine->throwError(QJSValue::GenericError, ownedCopy(e.message()));
    } catch (const std::exception& e) {
        engine->throwError(QJSValue::GenericError, QString::fromLocal8Bit(e.what()));
    }
    return QJSValue(QJSValue::UndefinedValue);
}

// The number of items of a script's list of arguments, bounded before anything is taken.
int argumentCount(double length, int most)
{
    if (!(length >= 0 && length <= most)) {
        throw EScriptError(QStringLiteral("Вызов с %1 аргументами: допустимо не больше %2")
                               .arg(QString::number(length, 'f', 0))
                               .arg(most));
    }
    return int(length);
}

int argumentCount(const QJSValue& args, int most)
{
    return argumentCount(args.property(QStringLiteral("length")).toNumber(), most);
}

// The signal that asked a script to stop; 0 while none did. Written by the
// handler, so lock-free.
std::atomic<int> s_stopSignal {0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void rememberStopSignal(int signalNumber)
{
    s_stopSignal.store(signalNumber);
}

// "<place>: Сценарий прерван: <why>", place the file and the line when known.
QString stoppedMessage(const QString& place, const QString& why)
{
    return QStringLiteral("%1: Сценарий прерван: %2").arg(place, why);
}

QString signalName(int signalNumber)
{
    return signalNumber == SIGINT ? QStringLiteral("SIGINT")
        : signalNumber == SIGTERM ? QStringLiteral("SIGTERM")
                                  : QString::number(signalNumber);
}

struct ProcessMemory
{
    qint64 size = 0;
    qint64 resident = 0;
};

// What /proc tells of the process's memory; zeros when it tells nothing.
ProcessMemory processMemory()
{
    ProcessMemory memory;
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return memory;
    }
    char text[128] = {};
    const ssize_t read = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (read <= 0) {
        return memory;
    }
    long long sizePages = 0;
    long long residentPages = 0;
    if (std::sscanf(text, "%lld %lld", &sizePages, &residentPages) == 2) {
        const qint64 page = ::sysconf(_SC_PAGESIZE);
        memory = {sizePages * page, residentPages * page};
    }
    return memory;
}

// The process's address-space limit; 0 for none.
qint64 addressSpaceLimit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY
        || limit.rlim_cur > rlim_t(std::numeric_limits<qint64>::max())) {
        return 0;
    }
    return qint64(limit.rlim_cur);
}

// Ends the modal windows and pop-ups that are open: a script asked to stop
// may be waiting in one that nobody answers (a dialog of a member it
// called), and a window's loop hears no interrupt of the engine. A dialog
// ends as its Cancel would; one that refuses is hidden all the same.
void closeModalWindows()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        return;
    }
    if (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
    }
    // Closing one may delete others.
    QList<QPointer<QWidget>> modal;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->isModal()) {
            modal.append(window);
        }
    }
    for (const QPointer<QWidget>& window : std::as_const(modal)) {
        if (auto* dialog = qobject_cast<QDialog*>(window.get())) {
            dialog->reject();
        }
        if (window && window->isVisible()) {
            window->hide();
        }
    }
}

// Watches a running script from a thread of its own and asks it to stop
// when it must. The script stops at its next call of the host, where its
// line is known; a script that calls nothing is interrupted after a short
// grace. Either way the member of an automation object running then (a
// calculation, a save) runs to its end first.
class ScriptWatch
{
public:
    ScriptWatch(QJSEngine& engine, const ScriptLimits& limits, QString fileName)
        : m_engine(engine)
        , m_limits(limits)
        , m_fileName(std::move(fileName))
        , m_addressSpace(addressSpaceLimit())
        , m_watching(std::make_shared<std::atomic<bool>>(true))
    {
        if (m_limits.stopOnSignals) {
            s_stopSignal.store(0);
            struct sigaction action
            {
            };
            action.sa_handler = rememberStopSignal;
            // A write the signal comes upon goes on: a save is never cut short by it.
            action.sa_flags = SA_RESTART;
            sigemptyset(&action.sa_mask);
            ::sigaction(SIGINT, &action, &m_oldInterrupt);
            ::sigaction(SIGTERM, &action, &m_oldTerminate);
        }
        if (m_limits.timeoutSeconds > 0 || m_limits.memoryBytes > 0 || m_addressSpace > 0 || m_limits.stopOnSignals) {
            if (::pthread_getcpuclockid(::pthread_self(), &m_scriptClock) != 0) {
                m_scriptClock = CLOCK_MONOTONIC;
            }
            m_thread = std::thread([this] { watch(); });
        }
    }

    ~ScriptWatch() { finish(); }

    ScriptWatch(const ScriptWatch&) = delete;
    ScriptWatch& operator=(const ScriptWatch&) = delete;

    // Whether the script is asked to stop.
    bool stopAsked() const { return m_asked.load(std::memory_order_acquire); }

    // Ends the watch; why the script was stopped, empty when it was not.
    QString finish()
    {
        // A closing of windows still queued belongs to this script: it must not close what comes after.
        m_watching->store(false);
        if (m_thread.joinable()) {
            {
                const std::lock_guard lock(m_mutex);
                m_finished = true;
            }
            m_wake.notify_one();
            m_thread.join();
        }
        if (m_limits.stopOnSignals && !m_restored) {
            m_restored = true;
            ::sigaction(SIGINT, &m_oldInterrupt, nullptr);
            ::sigaction(SIGTERM, &m_oldTerminate, nullptr);
            // A signal that came as the script ended still ends the command.
            if (!stopAsked() && s_stopSignal.load() != 0) {
                ask(s_stopSignal.load());
            }
        }
        m_engine.setInterrupted(false);
        return stopAsked() ? m_reason : QString();
    }

    int signalNumber() const { return m_signal; }

private:
    void watch()
    {
        using namespace std::chrono;
        constexpr milliseconds interval(10);
        constexpr milliseconds grace(200);
        const auto deadline = steady_clock::now() + seconds(m_limits.timeoutSeconds);
        std::unique_lock lock(m_mutex);
        while (!m_finished && !stopAsked()) {
            m_wake.wait_for(lock, interval);
            if (!m_finished) {
                check(steady_clock::now() >= deadline);
            }
        }
        // A script that calls the host is stopped at its line within the grace.
        if (!waitForScript(lock, grace)) {
            return;
        }
        m_engine.setInterrupted(true);
        // An interrupted engine still enters functions: a handler of the stop
        // that calls itself again dives anew to the depth of the stack, and
        // unwinding never ends. Past a second grace only the caller can end it.
        if (!waitForScript(lock, grace)) {
            return;
        }
        if (m_limits.unstoppable) {
            lock.unlock();
            m_limits.unstoppable(EScriptStopped(stoppedMessage(m_fileName, m_reason), m_signal));
            return;
        }
        // Without it the stop waits for the engine, still closing what would keep it waiting.
        while (waitForScript(lock, grace)) { }
    }

    // Waits until the script has had grace of its processor time, false when
    // it has ended by then. Meanwhile the windows it may wait in are closed,
    // again and again, as a member may open the next one.
    bool waitForScript(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds grace)
    {
        using namespace std::chrono;
        constexpr milliseconds closingInterval(100);
        // The grace is counted in the script's own processor time: on a busy
        // machine its thread may not run at all for longer than that. A thread
        // that waits in a window uses none: its windows are closed by the clock.
        const auto graceStart = scriptTime();
        auto nextClosing = steady_clock::now();
        while (!m_finished) {
            if (steady_clock::now() >= nextClosing) {
                askToCloseModalWindows();
                nextClosing = steady_clock::now() + closingInterval;
            }
            m_wake.wait_for(lock, milliseconds(10));
            if (!m_finished && scriptTime() - graceStart >= grace) {
                return true;
            }
        }
        return false;
    }

    // Has the script's thread close its modal windows as soon as its loop runs.
    void askToCloseModalWindows()
    {
        QMetaObject::invokeMethod(
            &m_engine,
            [watching = m_watching] {
                if (watching->load()) {
                    closeModalWindows();
                }
            },
            Qt::QueuedConnection);
    }

    std::chrono::nanoseconds scriptTime() const
    {
        timespec now {};
        ::clock_gettime(m_scriptClock, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    }

    void check(bool pastDeadline)
    {
        if (const int signalNumber = s_stopSignal.load(); m_limits.stopOnSignals && signalNumber != 0) {
            ask(signalNumber);
        } else if (m_limits.timeoutSeconds > 0 && pastDeadline) {
            ask(QStringLiteral("время выполнения превысило %1 с").arg(m_limits.timeoutSeconds));
        } else if (const ProcessMemory memory = processMemory();
                   m_limits.memoryBytes > 0 && memory.resident > m_limits.memoryBytes) {
            ask(QStringLiteral("занято больше %1 МБ памяти").arg(m_limits.memoryBytes >> 20));
        } else if (m_addressSpace > 0 && memory.size > m_addressSpace / 10 * 9) {
            ask(QStringLiteral("занято больше %1 МБ адресного пространства").arg(m_addressSpace / 10 * 9 >> 20));
        }
    }

    void ask(int signalNumber)
    {
        m_signal = signalNumber;
        ask(QStringLiteral("получен сигнал %1").arg(signalName(signalNumber)));
    }

    void ask(const QString& reason)
    {
        m_reason = reason;
        m_asked.store(true, std::memory_order_release);
    }

    QJSEngine& m_engine;
    // The processor-time clock of the thread that runs the script.
    clockid_t m_scriptClock = CLOCK_MONOTONIC;
    const ScriptLimits m_limits;
    const QString m_fileName;
    const qint64 m_addressSpace;
    // Whether the script still runs, for the closings of windows it asked for.
    const std::shared_ptr<std::atomic<bool>> m_watching;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::atomic<bool> m_asked {false};
    bool m_finished = false;
    bool m_restored = false;
    QString m_reason;
    int m_signal = 0;
    struct sigaction m_oldInterrupt
    {
    };
    struct sigaction m_oldTerminate
    {
    };
};

} // namespace

EScriptStopped::EScriptStopped(QString message, int signalNumber)
    : EScriptError(std::move(message))
    , m_signalNumber(signalNumber)
{
}

qint64 ScriptLimits::defaultMemoryBytes()
{
    qint64 bound = qint64(::sysconf(_SC_PHYS_PAGES)) * ::sysconf(_SC_PAGESIZE) / 2;
    // A container's own limit is the one the system enforces.
    QFile cgroup(QStringLiteral("/sys/fs/cgroup/memory.max"));
    if (cgroup.open(QIODevice::ReadOnly)) {
        bool number = false;
        const qint64 limit = cgroup.readLine(32).trimmed().toLongLong(&number);
        if (number && limit > 0 && (bound <= 0 || limit / 2 < bound)) {
            bound = limit / 2;
        }
    }
    return std::max<qint64>(bound, 0);
}

struct ScriptHostPrivate;
class DispatchObject;

// How a script reaches a member, as the proxy's traps tell them apart.
enum MemberKind : int {
    UnknownMember = 0,
    MethodMember = 1,
    // A property without indexes.
    GetMember = 2,
    // A property with indexes, called as a function.
    IndexedMember = 3,
};

// What the members of one type are, by name, as its objects answer them: a
// dual interface's identifiers are those of its type information, so they
// are asked once a type rather than at every call. The scripts' objects of
// the type share prototype, whose accessors are made as scripts meet the names.
struct TypeMembers
{
    struct Member
    {
        std::int32_t dispId = DISPID_UNKNOWN;
        // Why the object did not know the name; S_OK for a known one.
        HRESULT refusal = S_OK;
        MemberKind kind = UnknownMember;
    };

    ComPtr<ITypeInfo> info;
    QHash<QString, Member> members;
    QJSValue prototype;
    // Its number for the prototype's traps, and the objects of the type that
    // scripts hold now, the first of them answering for the type.
    int number = 0;
    DispatchObject* live = nullptr;
};

// One automation object held by the scripts, shared by the handles the
// engine keeps (ScriptDispatch): when the last of them is collected, the
// object is released.
class DispatchObject
{
public:
    DispatchObject(ScriptHostPrivate* host, ComPtr<IDispatch> object, ComPtr<ITypeInfo> typeInfo, TypeMembers* members);
    ~DispatchObject();

    DispatchObject(const DispatchObject&) = delete;
    DispatchObject& operator=(const DispatchObject&) = delete;

    IDispatch* object() const { return m_object.get(); }
    void release();

    // How a script reaches a member (MemberKind).
    int kind(const QString& name);
    QString describe() const;
    // A property put of value alone.
    QJSValue set(const QString& name, const QJSValue& value);
    // The traps and accessors tell how many arguments args holds.
    QJSValue get(const QString& name, const QJSValue& args, double length)
    {
        return invoke(name, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args, length);
    }
    QJSValue put(const QString& name, const QJSValue& args, double length)
    {
        return invoke(name, DISPATCH_PROPERTYPUT, args, length);
    }
    QJSValue call(const QString& name, const QJSValue& args, double length)
    {
        return invoke(name, DISPATCH_METHOD, args, length);
    }

private:
    // The call with the number of arguments told: naming "length" makes the engine a text each time.
    QJSValue invoke(const QString& name, std::uint16_t flags, const QJSValue& args, double length);
    // The call of member name with the arguments take gives, once the object is known to be there.
    template<class Take> QJSValue invokeWith(const QString& name, std::uint16_t flags, Take take);
    void requireObject() const;
    // The member name names, asked of the object unless its type knows it already.
    TypeMembers::Member member(const QString& name);

    ScriptHostPrivate* m_host;
    ComPtr<IDispatch> m_object;
    ComPtr<ITypeInfo> m_typeInfo;
    // Those of the object's type; null for an object without type information.
    TypeMembers* m_members;
    // Where the host's list of held objects has this one.
    std::size_t m_heldAt = 0;
    // The neighbours among the live objects of the type.
    DispatchObject* m_previousOfType = nullptr;
    DispatchObject* m_nextOfType = nullptr;
};

// What the engine keeps of an automation object: a value of its own, which
// the engine destroys as it collects it. A Qt object a wrapped object would
// cost the engine a wrapper and its data besides, and its deletion would
// wait for an event loop that a running script never lets run; a gadget
// would be a wrapper that refuses the names of its type's accessors.
class ScriptDispatch
{
public:
    ScriptDispatch() = default;
    explicit ScriptDispatch(std::shared_ptr<DispatchObject> object)
        : m_object(std::move(object))
    {
    }

    // Null for a handle the engine made up (a value that was none).
    DispatchObject* object() const { return m_object.get(); }

private:
    std::shared_ptr<DispatchObject> m_object;
};

// Declared in this order so that the engine, whose end deletes the objects
// it still owns, goes before the set they leave.
struct ScriptHostPrivate
{
    // In no order: an object knows its place, so that its end takes it out
    // without a search (a hash set's lookups cost more than the calls'
    // conversions when a script makes objects by the hundred thousand).
    std::vector<DispatchObject*> held;
    ScriptHost::PrintFunction print;
    ScriptLimits limits;
    // The watch of the script running now, and the line it was stopped at.
    ScriptWatch* watch = nullptr;
    int stopLine = 0;
    QJSEngine engine;
    // The factory's functions: the proxy of an object without type
    // information, and the prototype of a type's objects.
    QJSValue wrapFunction;
    QJSValue newPrototypeFunction;
    // The members of the types of the objects the scripts were handed, by
    // their type information, and by their numbers.
    QHash<ITypeInfo*, std::shared_ptr<TypeMembers>> types;
    std::vector<TypeMembers*> numberedTypes;

    // The arrays being converted, outermost first, and the items taken so far.
    struct Conversion
    {
        std::vector<QJSValue> arrays;
        double items = 0;
    };

    // Called as a script calls the host: a script asked to stop stops here,
    // at a line it can be told. EScriptError then, and the engine interrupted.
    void stopIfAsked();
    // The call's value, unless the script was asked to stop while it ran: a
    // member that waited in a window the stop closed fails or returns, and
    // the stop is told at the member's line, whatever the member said.
    template<class Call> QJSValue stoppingAfter(Call call)
    {
        QJSValue value;
        try {
            value = call();
        } catch (...) {
            stopIfAsked();
            throw;
        }
        stopIfAsked();
        return value;
    }
    // The line of the script the engine runs now; 0 when unknown.
    int currentLine();

    QJSValue toScript(const OleVariant& value);
    QJSValue wrapDispatch(ComPtr<IDispatch> dispatch);
    // EScriptError for a value that cannot be handed over: an array that
    // holds itself, nests deeper than MaxScriptArrayDepth or has more than
    // MaxScriptArrayItems items in all, or an object of the script's own.
    OleVariant toVariant(const QJSValue& value);
    // The first count items of args, a call's arguments, each as toVariant gives it.
    std::vector<OleVariant> argumentsOf(const QJSValue& args, int count);
    OleVariant toVariant(const QJSValue& value, Conversion& conversion);
    OleVariant arrayToVariant(const QJSValue& array, Conversion& conversion);
};

// Where the engine says the proxy's code lives; a script's errors are told
// at the line of the script, not of the proxy.
constexpr char16_t automationFileName[] = u"geldarro-automation";

// A script's automation object is the engine's own value of it
// (ScriptDispatch), whose prototype its type shares: a name the type knows
// is an accessor of that prototype, made the first time a script uses it,
// and the prototype's own prototype is a proxy whose traps ask the object
// what the names not yet met are (an unknown one raises its error there
// each time, as the member's call does). An object without type
// information is a proxy of its value instead, whose traps ask it every
// time. The accessors and traps reach the objects through the host's
// bridge, whose methods are taken once: a method taken from an object of
// the host is a new function object each time. An object's methods are
// made once and kept by the object, under a symbol that no script's name
// reaches. Each object the engine makes is garbage to collect, and the
// collection hands the memory back to the system chunk by chunk, which
// costs more than the call: an object returned costs the engine one value,
// and a call makes no text and no function, only the list of its arguments.
static const char proxyFactory[] = R"((function (bridge) {
    var kindOfObject = bridge.kind.bind(bridge);
    var kindInType = bridge.kindInType.bind(bridge);
    var get = bridge.get.bind(bridge);
    var set = bridge.set.bind(bridge);
    var put = bridge.put.bind(bridge);
    var call = bridge.call.bind(bridge);
    var describe = bridge.describe.bind(bridge);
    var methodsKey = Symbol("methods");
    var unknown = 0, method = 1, indexed = 3;
    var none = [];
    // A method of an object, made once and kept by the object: an object
    // whose method a script calls a million times makes one function.
    function newMethod(object, key) {
        return function (...args) { return call(object, key, args, args.length); };
    }
    function methodOf(object, key) {
        var methods = object[methodsKey];
        if (methods === undefined) {
            methods = Object.create(null);
            Object.defineProperty(object, methodsKey, { value: methods });
        }
        var found = methods[key];
        if (found === undefined) {
            found = newMethod(object, key);
            methods[key] = found;
        }
        return found;
    }
    function newIndexed(object, key) {
        var read = function (...args) { return get(object, key, args, args.length); };
        read.set = function (...args) { put(object, key, args, args.length); };
        return read;
    }
    function describer(object) {
        return function () { return describe(object); };
    }
    function valueOf(object, key, kind) {
        if (kind === method) {
            return methodOf(object, key);
        }
        if (kind === indexed) {
            return newIndexed(object, key);
        }
        if (kind === unknown && (key === "toString" || key === "valueOf")) {
            return describer(object);
        }
        return get(object, key, none, 0);
    }
    // The accessor of a name that a type knows; made apart from any object,
    // which its functions would keep alive.
    function accessor(key, kind) {
        return {
            get: function () { return valueOf(this, key, kind); },
            set: function (value) { set(this, key, value); }
        };
    }
    // The traps of a name not met yet; kindOf(object, key) tells what it is,
    // and learns it when learns is true.
    function newTraps(kindOf, learns) {
        return {
            get: function (target, key, object) {
                if (key === "__dispatch") {
                    return object;
                }
                if (typeof key === "symbol") {
                    return undefined;
                }
                return valueOf(object, key, kindOf(object, key));
            },
            set: function (target, key, value, object) {
                if (learns && typeof key === "string") {
                    // A property put first makes its accessor too.
                    kindOf(object, key);
                }
                set(object, key, value);
                return true;
            },
            has: function (target, key) {
                return typeof key === "string" && kindOf(null, key) !== unknown;
            }
        };
    }
    // The prototype of the objects of the type numbered type.
    function newPrototype(type) {
        var kinds = Object.create(null);
        var prototype;
        function kindOf(object, key) {
            var kind = kinds[key];
            if (kind === undefined) {
                // "in" names no object: any object of the type answers for it.
                kind = object === null ? kindInType(type, key) : kindOfObject(object, key);
                kinds[key] = kind;
                if (kind !== unknown) {
                    Object.defineProperty(prototype, key, accessor(key, kind));
                }
            }
            return kind;
        }
        prototype = Object.create(new Proxy(Object.create(null), newTraps(kindOf, true)));
        return prototype;
    }
    // The traps of the proxies of objects without type information: the
    // target is the object, the receiver the proxy.
    var asking = newTraps(kindOfObject, false);
    var askingTraps = {
        get: function (object, key) { return asking.get(object, key, object); },
        set: function (object, key, value) { return asking.set(object, key, value, object); },
        has: function (object, key) { return typeof key === "string" && kindOfObject(object, key) !== unknown; }
    };
    return {
        wrap: function (object) {
            return new Proxy(object, askingTraps);
        },
        newPrototype: newPrototype
    };
}))";

DispatchObject::DispatchObject(
    ScriptHostPrivate* host, ComPtr<IDispatch> object, ComPtr<ITypeInfo> typeInfo, TypeMembers* members)
    : m_host(host)
    , m_object(std::move(object))
    , m_typeInfo(std::move(typeInfo))
    , m_members(members)
{
    m_heldAt = m_host->held.size();
    m_host->held.push_back(this);
    if (m_members) {
        m_nextOfType = m_members->live;
        if (m_nextOfType) {
            m_nextOfType->m_previousOfType = this;
        }
        m_members->live = this;
    }
}

DispatchObject::~DispatchObject()
{
    std::vector<DispatchObject*>& held = m_host->held;
    Q_ASSERT(m_heldAt < held.size() && held[m_heldAt] == this);
    DispatchObject* last = held.back();
    held[m_heldAt] = last;
    last->m_heldAt = m_heldAt;
    held.pop_back();
    release();
}

void DispatchObject::release()
{
    if (m_members) {
        (m_previousOfType ? m_previousOfType->m_nextOfType : m_members->live) = m_nextOfType;
        if (m_nextOfType) {
            m_nextOfType->m_previousOfType = m_previousOfType;
        }
        m_previousOfType = m_nextOfType = nullptr;
    }
    m_object = nullptr;
    m_typeInfo = nullptr;
    m_members = nullptr;
}

void DispatchObject::requireObject() const
{
    if (!m_object) {
        throw EScriptError(QStringLiteral("Объект автоматизации уже освобождён"));
    }
}

TypeMembers::Member DispatchObject::member(const QString& name)
{
    // Hashing the name leaves the vector registers to be settled (VectorState.h):
    // every call of a script comes here, and the engine runs on after it.
    const auto settle = qScopeGuard([] { SettleVectorState(); });
    if (m_members) {
        if (const auto found = m_members->members.constFind(name); found != m_members->members.cend()) {
            return *found;
        }
    }
    TypeMembers::Member member;
    member.refusal = m_object->GetIDsOfNames({name}, &member.dispId);
    if (FAILED(member.refusal)) {
        member.kind = UnknownMember;
    } else if (!m_typeInfo) {
        member.kind = GetMember;
    } else if (m_typeInfo->findFunction(member.dispId, InvokeKind::Method)) {
        member.kind = MethodMember;
    } else {
        const FuncDesc* get = m_typeInfo->findFunction(member.dispId, InvokeKind::PropertyGet);
        member.kind = get && !get->params.empty() ? IndexedMember : GetMember;
    }
    if (m_members) {
        m_members->members.insert(name, member);
    }
    return member;
}

int DispatchObject::kind(const QString& name)
{
    return m_object ? member(name).kind : UnknownMember;
}

template<class Take> QJSValue DispatchObject::invokeWith(const QString& name, std::uint16_t flags, Take take)
{
    return guarded(&m_host->engine, [&] {
        m_host->stopIfAsked();
        requireObject();
        std::vector<OleVariant> values = take();
        const TypeMembers::Member found = member(name);
        if (FAILED(found.refusal)) {
            RaiseUnknownMember(name, found.refusal);
        }
        return m_host->stoppingAfter(
            [&] { return m_host->toScript(oleInvoke(m_object.get(), found.dispId, flags, std::move(values))); });
    });
}

QJSValue DispatchObject::invoke(const QString& name, std::uint16_t flags, const QJSValue& args, double length)
{
    return invokeWith(
        name, flags, [&] { return m_host->argumentsOf(args, argumentCount(length, MaxScriptCallArguments)); });
}

QJSValue DispatchObject::set(const QString& name, const QJSValue& value)
{
    return invokeWith(name, DISPATCH_PROPERTYPUT, [&] {
        std::vector<OleVariant> values;
        values.push_back(m_host->toVariant(value));
        return values;
    });
}

QString DispatchObject::describe() const
{
    return QStringLiteral("[object %1]").arg(m_typeInfo ? ownedCopy(m_typeInfo->name()) : QStringLiteral("IDispatch"));
}

// What the accessors and traps call: the members of the object each hands
// over. A script may hand an accessor another value as its object (a
// prototype is a script's to take): that is a script error.
class ScriptBridge : public QObject
{
    Q_OBJECT

public:
    explicit ScriptBridge(ScriptHostPrivate* host)
        : m_host(host)
    {
    }

    Q_INVOKABLE int kind(const QVariant& object, const QString& name) const
    {
        return objectOf(object) ? objectOf(object)->kind(name) : UnknownMember;
    }
    // What name is to the type numbered type, asked of an object of it; none
    // is unknown.
    Q_INVOKABLE int kindInType(int type, const QString& name) const;
    Q_INVOKABLE QJSValue get(const QVariant& object, const QString& name, const QJSValue& args, double length) const
    {
        return objectOf(object) ? objectOf(object)->get(name, args, length) : notAnObject();
    }
    Q_INVOKABLE QJSValue set(const QVariant& object, const QString& name, const QJSValue& value) const
    {
        return objectOf(object) ? objectOf(object)->set(name, value) : notAnObject();
    }
    Q_INVOKABLE QJSValue put(const QVariant& object, const QString& name, const QJSValue& args, double length) const
    {
        return objectOf(object) ? objectOf(object)->put(name, args, length) : notAnObject();
    }
    Q_INVOKABLE QJSValue call(const QVariant& object, const QString& name, const QJSValue& args, double length) const
    {
        return objectOf(object) ? objectOf(object)->call(name, args, length) : notAnObject();
    }
    Q_INVOKABLE QString describe(const QVariant& object) const
    {
        return objectOf(object) ? objectOf(object)->describe() : QStringLiteral("[object IDispatch]");
    }

private:
    // Null for a value that holds no automation object: the engine hands
    // the bridge whatever a script gave an accessor, which its own
    // conversion would refuse with a message of its own.
    static DispatchObject* objectOf(const QVariant& value)
    {
        return value.metaType() == QMetaType::fromType<ScriptDispatch>()
            ? static_cast<const ScriptDispatch*>(value.constData())->object()
            : nullptr;
    }
    QJSValue notAnObject() const;

    ScriptHostPrivate* m_host;
};

int ScriptBridge::kindInType(int type, const QString& name) const
{
    if (type < 0 || std::size_t(type) >= m_host->numberedTypes.size()) {
        return UnknownMember;
    }
    DispatchObject* object = m_host->numberedTypes[std::size_t(type)]->live;
    return object ? object->kind(name) : UnknownMember;
}

QJSValue ScriptBridge::notAnObject() const
{
    m_host->engine.throwError(QJSValue::TypeError, QStringLiteral("Значение не является объектом автоматизации"));
    return QJSValue(QJSValue::UndefinedValue);
}

void ScriptHostPrivate::stopIfAsked()
{
    if (!watch || !watch->stopAsked()) {
        return;
    }
    if (stopLine == 0) {
        stopLine = currentLine();
    }
    engine.setInterrupted(true);
    throw EScriptError(QStringLiteral("Сценарий прерван"));
}

int ScriptHostPrivate::currentLine()
{
    // Frames read "function@file:<name>:<line>", innermost first; the proxy's are not the script's.
    const QStringList frames = engine.evaluate(QStringLiteral("new Error().stack")).toString().split(u'\n');
    for (const QString& frame : frames) {
        if (frame.contains(QStringLiteral("@file:")) && !frame.contains(QString::fromUtf16(automationFileName))) {
            return frame.section(u':', -1).toInt();
        }
    }
    return 0;
}

QJSValue ScriptHostPrivate::toScript(const OleVariant& variant)
{
    const OleVariant& value = variant.deref();
    switch (value.vt()) {
    case varEmpty:
    case varError:
        return QJSValue(QJSValue::UndefinedValue);
    case varNull:
        return QJSValue(QJSValue::NullValue);
    case varBoolean:
        return QJSValue(value.toBool());
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
        return QJSValue(double(value.toInt64()));
    case varSingle:
    case varDouble:
    case varCurrency:
        return QJSValue(value.toDouble());
    case varDate: {
        OleVariant date;
        value.changeType(varDouble, date);
        return engine.toScriptValue(oleDateToDateTime(date.toDouble()));
    }
    case varOleStr:
        return QJSValue(ownedCopy(value.toString()));
    case varDispatch:
    case varUnknown: {
        ComPtr<IUnknown> unknown = value.toUnknown();
        ComPtr<IDispatch> dispatch = unknown.query<IDispatch>();
        if (!dispatch) {
            return QJSValue(QJSValue::NullValue);
        }
        return wrapDispatch(std::move(dispatch));
    }
    default:
        break;
    }
    if (value.vt() & varArray) {
        const QList<OleVariant> items = value.toArray();
        QJSValue array = engine.newArray(quint32(items.size()));
        for (qsizetype i = 0; i < items.size(); ++i) {
            array.setProperty(quint32(i), toScript(items[i]));
        }
        return array;
    }
    throw EScriptError(QStringLiteral("Значение типа %1 не передаётся сценарию").arg(varTypeName(value.vt())));
}

QJSValue ScriptHostPrivate::wrapDispatch(ComPtr<IDispatch> dispatch)
{
    ComPtr<ITypeInfo> info;
    std::uint32_t count = 0;
    if (SUCCEEDED(dispatch->GetTypeInfoCount(&count)) && count > 0) {
        dispatch->GetTypeInfo(0, info.put());
    }
    TypeMembers* members = nullptr;
    if (info) {
        std::shared_ptr<TypeMembers>& known = types[info.get()];
        if (!known) {
            known = std::make_shared<TypeMembers>();
            known->info = info;
            known->number = int(numberedTypes.size());
            known->prototype = newPrototypeFunction.call({QJSValue(known->number)});
            numberedTypes.push_back(known.get());
        }
        members = known.get();
    }
    QJSValue object = engine.toScriptValue(
        ScriptDispatch(std::make_shared<DispatchObject>(this, std::move(dispatch), std::move(info), members)));
    if (!members) {
        return wrapFunction.call({object});
    }
    object.setPrototype(members->prototype);
    return object;
}

std::vector<OleVariant> ScriptHostPrivate::argumentsOf(const QJSValue& args, int count)
{
    std::vector<OleVariant> values;
    values.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        values.push_back(toVariant(args.property(quint32(i))));
    }
    return values;
}

OleVariant ScriptHostPrivate::toVariant(const QJSValue& value)
{
    Conversion conversion;
    return toVariant(value, conversion);
}

OleVariant ScriptHostPrivate::arrayToVariant(const QJSValue& array, Conversion& conversion)
{
    for (const QJSValue& outer : conversion.arrays) {
        if (outer.strictlyEquals(array)) {
            throw EScriptError(QStringLiteral("Массив содержит сам себя и не передаётся объекту автоматизации"));
        }
    }
    if (conversion.arrays.size() >= std::size_t(MaxScriptArrayDepth)) {
        throw EScriptError(QStringLiteral("Массивы вложены глубже %1 уровней и не передаются объекту автоматизации")
                               .arg(MaxScriptArrayDepth));
    }
    // Counted before anything is taken: a length of billions must not reach the allocator.
    const double length = array.property(QStringLiteral("length")).toNumber();
    if (!(length >= 0) || length > MaxScriptArrayItems - conversion.items) {
        throw EScriptError(QStringLiteral("Массив из %1 элементов слишком велик: объекту автоматизации передаётся "
                                          "не больше %2 элементов")
                               .arg(QString::number(length, 'f', 0))
                               .arg(MaxScriptArrayItems));
    }
    conversion.items += length;
    conversion.arrays.push_back(array);
    QList<OleVariant> items;
    items.reserve(qsizetype(length));
    for (quint32 i = 0; i < quint32(length); ++i) {
        items.append(toVariant(array.property(i), conversion));
    }
    conversion.arrays.pop_back();
    return OleVariant(items);
}

OleVariant ScriptHostPrivate::toVariant(const QJSValue& value, Conversion& conversion)
{
    if (value.isUndefined()) {
        return OleVariant();
    }
    // A script's null is "no object" as a rule.
    if (value.isNull()) {
        return OleVariant(static_cast<IDispatch*>(nullptr));
    }
    if (value.isBool()) {
        return OleVariant(value.toBool());
    }
    if (value.isNumber()) {
        const double number = value.toNumber();
        if (std::trunc(number) == number && number >= std::numeric_limits<std::int32_t>::min()
            && number <= std::numeric_limits<std::int32_t>::max()) {
            return OleVariant(std::int32_t(number));
        }
        return OleVariant(number);
    }
    if (value.isString()) {
        return OleVariant(value.toString());
    }
    if (value.isDate()) {
        return OleVariant::date(dateTimeToOleDate(value.toDateTime()));
    }
    if (value.isArray()) {
        return arrayToVariant(value, conversion);
    }
    if (value.isObject()) {
        // An object comes as itself, the proxy of one without type information by its __dispatch.
        DispatchObject* wrapped = qjsvalue_cast<ScriptDispatch>(value).object();
        if (!wrapped) {
            wrapped = qjsvalue_cast<ScriptDispatch>(value.property(QStringLiteral("__dispatch"))).object();
        }
        if (wrapped) {
            if (!wrapped->object()) {
                throw EScriptError(QStringLiteral("Объект автоматизации уже освобождён"));
            }
            return OleVariant(wrapped->object());
        }
    }
    throw EScriptError(QStringLiteral("Значение «%1» не передаётся объекту автоматизации").arg(value.toString()));
}

// The global functions of the scripts.
class ScriptGlobals : public QObject
{
    Q_OBJECT

public:
    explicit ScriptGlobals(ScriptHostPrivate* host)
        : m_host(host)
    {
    }

    Q_INVOKABLE QJSValue createObject(const QString& progId)
    {
        return guarded(&m_host->engine, [&] {
            m_host->stopIfAsked();
            return m_host->stoppingAfter([&] { return m_host->toScript(OleVariant(CreateOleObject(progId))); });
        });
    }

    Q_INVOKABLE void print(const QJSValue& args)
    {
        guarded(&m_host->engine, [&] {
            m_host->stopIfAsked();
            QStringList parts;
            const int length = argumentCount(args, MaxScriptArrayItems);
            for (int i = 0; i < length; ++i) {
                parts.append(args.property(quint32(i)).toString());
            }
            m_host->print(parts.join(u' '));
            return QJSValue();
        });
    }

private:
    ScriptHostPrivate* m_host;
};

ScriptHost::ScriptHost(PrintFunction print)
    : d(std::make_unique<ScriptHostPrivate>())
{
    d->print = print ? std::move(print) : [](const QString& line) {
        std::fputs(line.toUtf8().constData(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    };
    d->engine.installExtensions(QJSEngine::ConsoleExtension);
    const QJSValue factory = d->engine.evaluate(QString::fromUtf8(proxyFactory), QString::fromUtf16(automationFileName))
                                 .call({d->engine.newQObject(new ScriptBridge(d.get()))});
    d->wrapFunction = factory.property(QStringLiteral("wrap"));
    d->newPrototypeFunction = factory.property(QStringLiteral("newPrototype"));
    Q_ASSERT(d->wrapFunction.isCallable() && d->newPrototypeFunction.isCallable());

    QJSValue globals = d->engine.newQObject(new ScriptGlobals(d.get()));
    QJSValue global = d->engine.globalObject();
    global.setProperty(QStringLiteral("__globals"), globals);
    d->engine.evaluate(QStringLiteral(R"((function (host) {
        this.createObject = function (progId) { return host.createObject(progId); };
        this.print = function () { host.print(Array.prototype.slice.call(arguments)); };
    }).call(this, __globals); delete this.__globals;)"),
        QString::fromUtf16(automationFileName));
}

ScriptHost::~ScriptHost()
{
    // The objects must be released now, while the modules that serve them are
    // still loaded: the engine ends after them.
    d->engine.collectGarbage();
    for (DispatchObject* object : std::as_const(d->held)) {
        object->release();
    }
    d->numberedTypes.clear();
    d->types.clear();
    d->wrapFunction = QJSValue();
    d->newPrototypeFunction = QJSValue();
}

void ScriptHost::setLimits(const ScriptLimits& limits)
{
    d->limits = limits;
}

const ScriptLimits& ScriptHost::limits() const
{
    return d->limits;
}

QJSValue ScriptHost::evaluate(const QString& program, const QString& fileName)
{
    QStringList stack;
    ScriptWatch watch(d->engine, d->limits, fileName);
    d->watch = &watch;
    d->stopLine = 0;
    const QJSValue result = d->engine.evaluate(program, fileName, 1, &stack);
    d->watch = nullptr;
    const QString stopped = watch.finish();
    if (!result.isError() && stack.isEmpty() && stopped.isEmpty()) {
        return result;
    }
    // Frames read "function:line:column:file"; the first one in the script names its line.
    int line = result.property(QStringLiteral("lineNumber")).toInt();
    for (const QString& frame : std::as_const(stack)) {
        if (!frame.contains(QString::fromUtf16(automationFileName))) {
            line = frame.section(u':', 1, 1).toInt();
            break;
        }
    }
    QString message = result.isError() ? result.property(QStringLiteral("message")).toString() : QString();
    if (!stopped.isEmpty()) {
        // A script stopped between two calls of the host has no line to tell.
        const QString place = d->stopLine > 0 ? QStringLiteral("%1:%2").arg(fileName).arg(d->stopLine) : fileName;
        throw EScriptStopped(stoppedMessage(place, stopped), watch.signalNumber());
    }
    if (message.isEmpty()) {
        message = result.toString();
    }
    throw EScriptError(QStringLiteral("%1:%2: %3").arg(fileName).arg(line).arg(message));
}

void ScriptHost::runFile(const QString& fileName)
{
    const QFileInfo info(fileName);
    // A device or a pipe would be read until memory runs out, or for ever.
    if (info.exists() && !info.isFile()) {
        throw EScriptError(QStringLiteral("Сценарий %1 не является обычным файлом").arg(fileName));
    }
    if (info.size() > MaxScriptFileSize) {
        throw EScriptError(QStringLiteral("Сценарий %1 слишком велик: %2 байт, допустимо не больше %3")
                               .arg(fileName)
                               .arg(info.size())
                               .arg(MaxScriptFileSize));
    }
    QFile file(fileName);
    errno = 0;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        throw EScriptError(QStringLiteral("Не удалось открыть сценарий %1: %2")
                               .arg(fileName, SystemErrorText(errno, FileAccess::Read)));
    }
    // The file may have grown since it was measured.
    evaluate(QString::fromUtf8(file.read(MaxScriptFileSize)), fileName);
}

QJSValue ScriptHost::wrap(IDispatch* object)
{
    return d->toScript(OleVariant(object));
}

int ScriptHost::heldObjectCount() const
{
    int count = 0;
    for (const DispatchObject* object : std::as_const(d->held)) {
        count += object->object() ? 1 : 0;
    }
    return count;
}

QJSEngine& ScriptHost::engine()
{
    return d->engine;
}

void RunScriptCommand(const QString& scriptFileName, const QString& moduleFileName, ScriptHost::PrintFunction print,
    const ScriptLimits& limits)
{
    PluginModule module(moduleFileName);
    module.load();
    // The scripts' objects go before the module that serves them.
    RunLoadedScript(scriptFileName, std::move(print), limits);
}

namespace {

// A message on standard error, where a script's windows are told, line by line.
void tell(const QString& message)
{
    writeConsoleLine(stderr, consoleText(message));
    std::fflush(stderr);
}

// The file manager's question as a message box of the host.
HostMessageBox hostMessageBox(TMsgDlgType type, const QString& text, TMsgDlgButtons buttons)
{
    constexpr std::int32_t ok = 0x00000400;
    constexpr std::int32_t yes = 0x00004000;
    constexpr std::int32_t no = 0x00010000;
    constexpr std::int32_t cancel = 0x00400000;
    HostMessageBox box;
    box.caption = QCoreApplication::applicationName();
    box.text = text;
    box.buttons = buttons == mbOK ? ok : buttons == mbYesNo ? yes | no : yes | no | cancel;
    box.icon = type == mtInformation ? 1 : type == mtWarning ? 2 : type == mtError ? 3 : 4;
    return box;
}

TModalResult modalResult(std::int32_t button)
{
    switch (button) {
    case 0x00000400:
        return mrOk;
    case 0x00004000:
        return mrYes;
    case 0x00010000:
        return mrNo;
    default:
        return mrCancel;
    }
}

// For its life, the file manager's questions ("Файл \"…\" был изменен.
// Сохранить сделанные изменения на диск?" of a document a script leaves
// modified) are message boxes of the host like the plug-in's, and a save
// dialog that ends without a file is the script's error instead of a
// silent end: a script has nobody to ask and must hear why its save did not
// happen. Restores the manager's handlers at its end.
class ScriptFileQuestions
{
public:
    ScriptFileQuestions()
        : m_message(FileManager().OnMessage)
        , m_saveDialog(FileManager().OnSaveDialog)
    {
        FileManager().OnMessage
            = [previous = m_message](TMsgDlgType type, const QString& text, TMsgDlgButtons buttons) -> int {
            std::int32_t answer = 0;
            if (hostAnswersMessageBox(hostMessageBox(type, text, buttons), &answer)) {
                return modalResult(answer);
            }
            return previous ? previous(type, text, buttons) : mrCancel;
        };
        FileManager().OnSaveDialog = [previous = m_saveDialog](const TSaveDialogSettings& settings, QString& chosen) {
            if (!previous || !previous(settings, chosen)) {
                raiseCancelled(settings);
            }
            return true;
        };
    }

    ~ScriptFileQuestions()
    {
        FileManager().OnMessage = m_message;
        FileManager().OnSaveDialog = m_saveDialog;
    }

    ScriptFileQuestions(const ScriptFileQuestions&) = delete;
    ScriptFileQuestions& operator=(const ScriptFileQuestions&) = delete;

    // Past the script no window shows: nothing stops one any more. The save
    // dialog is told and answered «Отмена».
    void showNoSaveDialogs()
    {
        FileManager().OnSaveDialog = [](const TSaveDialogSettings& settings, QString&) -> bool {
            tell(QStringLiteral("%1: «Отмена»").arg(settings.Title));
            raiseCancelled(settings);
        };
    }

private:
    [[noreturn]] static void raiseCancelled(const TSaveDialogSettings& settings)
    {
        throw EAbort(QStringLiteral("Операция отменена: окно «%1» закрыто без выбора файла").arg(settings.Title));
    }

    const std::function<int(TMsgDlgType type, const QString& text, TMsgDlgButtons buttons)> m_message;
    const std::function<bool(const TSaveDialogSettings& settings, QString& chosen)> m_saveDialog;
};

} // namespace

void RunLoadedScript(const QString& scriptFileName, ScriptHost::PrintFunction print, const ScriptLimits& limits,
    const std::function<void(ScriptHost& host)>& prepare)
{
    // The host's own classes too, with a map window or without one.
    registerHostClasses();
    registerFigureClasses();
    registerDatabaseClasses();
    // Nobody answers a window: the boxes are told and answered as their default button would be.
    const HostMessageBoxScope boxes([](const HostMessageBox& box) {
        tell(box.text);
        return box.defaultAnswer();
    });
    ScriptFileQuestions questions;
    std::exception_ptr failure;
    try {
        ScriptHost host(std::move(print));
        host.setLimits(limits);
        if (prepare) {
            prepare(host);
        }
        host.runFile(scriptFileName);
    } catch (...) {
        failure = std::current_exception();
    }
    // The documents the scripts opened close after the scripts' objects are
    // gone, their questions answered as the script's were; a save that fails
    // there is told, and the script ends as it ended.
    questions.showNoSaveDialogs();
    for (const QString& closingFailure : releaseDatabaseInterfaces()) {
        tell(closingFailure);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

#include "ScriptHost.moc"
