#include "host/core/ScriptHost.h"

#include "host/api/HostDialogs.h"
#include "host/core/DatabaseClasses.h"
#include "host/core/FigureClasses.h"
#include "host/core/PluginModule.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/TypeInfo.h"
#include "platform/core/SystemError.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJSEngine>
#include <QObject>
#include <QPointer>
#include <QScopeGuard>
#include <QSet>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <limits>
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
int argumentCount(const QJSValue& args, int most)
{
    const double length = args.property(QStringLiteral("length")).toNumber();
    if (!(length >= 0 && length <= most)) {
        throw EScriptError(QStringLiteral("Вызов с %1 аргументами: допустимо не больше %2")
                               .arg(QString::number(length, 'f', 0))
                               .arg(most));
    }
    return int(length);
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
        if (!waitForScript(lock, grace) || !m_limits.unstoppable) {
            return;
        }
        lock.unlock();
        m_limits.unstoppable(EScriptStopped(stoppedMessage(m_fileName, m_reason), m_signal));
    }

    // Waits until the script has had grace of its processor time, false when
    // it has ended by then.
    bool waitForScript(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds grace)
    {
        // The grace is counted in the script's own processor time: on a busy
        // machine its thread may not run at all for longer than that.
        const auto graceStart = scriptTime();
        while (!m_finished) {
            m_wake.wait_for(lock, std::chrono::milliseconds(10));
            if (!m_finished && scriptTime() - graceStart >= grace) {
                return true;
            }
        }
        return false;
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
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::atomic<bool> m_asked {false};
    // Written under m_mutex, but atomic as well: the watch reads it as it wakes
    // from the condition's wait, where ThreadSanitizer does not always see
    // the mutex taken again.
    std::atomic<bool> m_finished {false};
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

// One automation object held by the scripts. The engine owns it: when the
// script's last reference is collected, the object is released.
class DispatchObject : public QObject
{
    Q_OBJECT

public:
    DispatchObject(ScriptHostPrivate* host, ComPtr<IDispatch> object);
    ~DispatchObject() override;

    IDispatch* object() const { return m_object.get(); }
    void release()
    {
        m_object = nullptr;
        m_typeInfo = nullptr;
    }

    // How a script reaches a member: "method", "get" (a property without
    // indexes), "indexed" (a property with indexes, called as a function) or
    // "unknown".
    Q_INVOKABLE QString kind(const QString& name) const;
    Q_INVOKABLE QJSValue get(const QString& name, const QJSValue& args);
    Q_INVOKABLE QJSValue put(const QString& name, const QJSValue& args);
    Q_INVOKABLE QJSValue call(const QString& name, const QJSValue& args);
    Q_INVOKABLE QString describe() const;

private:
    QJSValue invoke(const QString& name, std::uint16_t flags, const QJSValue& args);
    void requireObject() const;

    ScriptHostPrivate* m_host;
    ComPtr<IDispatch> m_object;
    ComPtr<ITypeInfo> m_typeInfo;
};

// Declared in this order so that the engine, whose end deletes the objects
// it still owns, goes before the set they leave.
struct ScriptHostPrivate
{
    QSet<DispatchObject*> held;
    ScriptHost::PrintFunction print;
    ScriptLimits limits;
    // The watch of the script running now, and the line it was stopped at.
    ScriptWatch* watch = nullptr;
    int stopLine = 0;
    QJSEngine engine;
    QJSValue wrapFunction;

    // The arrays being converted, outermost first, and the items taken so far.
    struct Conversion
    {
        std::vector<QJSValue> arrays;
        double items = 0;
    };

    // Called as a script calls the host: a script asked to stop stops here,
    // at a line it can be told. EScriptError then, and the engine interrupted.
    void stopIfAsked();
    // The line of the script the engine runs now; 0 when unknown.
    int currentLine();

    QJSValue toScript(const OleVariant& value);
    // EScriptError for a value that cannot be handed over: an array that
    // holds itself, nests deeper than MaxScriptArrayDepth or has more than
    // MaxScriptArrayItems items in all, or an object of the script's own.
    OleVariant toVariant(const QJSValue& value);
    OleVariant toVariant(const QJSValue& value, Conversion& conversion);
    OleVariant arrayToVariant(const QJSValue& array, Conversion& conversion);
};

// Where the engine says the proxy's code lives; a script's errors are told
// at the line of the script, not of the proxy.
constexpr char16_t automationFileName[] = u"geldarro-automation";

// Scripts see an automation object through a proxy whose traps ask the
// object's type information what each name is.
static const char proxyFactory[] = R"((function () {
    return function (target) {
        return new Proxy(target, {
            get: function (object, key) {
                if (typeof key === "symbol") {
                    return undefined;
                }
                if (key === "__dispatch") {
                    return object;
                }
                var kind = object.kind(key);
                if (kind === "method") {
                    return function () { return object.call(key, Array.prototype.slice.call(arguments)); };
                }
                if (kind === "indexed") {
                    var read = function () { return object.get(key, Array.prototype.slice.call(arguments)); };
                    read.set = function () { object.put(key, Array.prototype.slice.call(arguments)); };
                    return read;
                }
                if (kind === "unknown" && (key === "toString" || key === "valueOf")) {
                    return function () { return object.describe(); };
                }
                return object.get(key, []);
            },
            set: function (object, key, value) {
                object.put(key, [value]);
                return true;
            },
            has: function (object, key) {
                return typeof key === "string" && object.kind(key) !== "unknown";
            }
        });
    };
})())";

DispatchObject::DispatchObject(ScriptHostPrivate* host, ComPtr<IDispatch> object)
    : m_host(host)
    , m_object(std::move(object))
{
    std::uint32_t count = 0;
    if (SUCCEEDED(m_object->GetTypeInfoCount(&count)) && count > 0) {
        m_object->GetTypeInfo(0, m_typeInfo.put());
    }
    m_host->held.insert(this);
}

DispatchObject::~DispatchObject()
{
    m_host->held.remove(this);
}

void DispatchObject::requireObject() const
{
    if (!m_object) {
        throw EScriptError(QStringLiteral("Объект автоматизации уже освобождён"));
    }
}

QString DispatchObject::kind(const QString& name) const
{
    if (!m_object) {
        return QStringLiteral("unknown");
    }
    std::int32_t dispId = DISPID_UNKNOWN;
    if (FAILED(m_object->GetIDsOfNames({name}, &dispId))) {
        return QStringLiteral("unknown");
    }
    if (!m_typeInfo) {
        return QStringLiteral("get");
    }
    if (m_typeInfo->findFunction(dispId, InvokeKind::Method)) {
        return QStringLiteral("method");
    }
    const FuncDesc* get = m_typeInfo->findFunction(dispId, InvokeKind::PropertyGet);
    return get && !get->params.empty() ? QStringLiteral("indexed") : QStringLiteral("get");
}

QJSValue DispatchObject::invoke(const QString& name, std::uint16_t flags, const QJSValue& args)
{
    return guarded(&m_host->engine, [&] {
        m_host->stopIfAsked();
        requireObject();
        std::vector<OleVariant> values;
        const int length = argumentCount(args, MaxScriptCallArguments);
        for (int i = 0; i < length; ++i) {
            values.push_back(m_host->toVariant(args.property(quint32(i))));
        }
        return m_host->toScript(oleInvoke(m_object.get(), name, flags, std::move(values)));
    });
}

QJSValue DispatchObject::get(const QString& name, const QJSValue& args)
{
    return invoke(name, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args);
}

QJSValue DispatchObject::put(const QString& name, const QJSValue& args)
{
    return invoke(name, DISPATCH_PROPERTYPUT, args);
}

QJSValue DispatchObject::call(const QString& name, const QJSValue& args)
{
    return invoke(name, DISPATCH_METHOD, args);
}

QString DispatchObject::describe() const
{
    return QStringLiteral("[object %1]").arg(m_typeInfo ? ownedCopy(m_typeInfo->name()) : QStringLiteral("IDispatch"));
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
        QJSValue target = engine.newQObject(new DispatchObject(this, dispatch));
        return wrapFunction.call({target});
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
        if (auto* wrapped = qobject_cast<DispatchObject*>(value.property(QStringLiteral("__dispatch")).toQObject())) {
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
            return m_host->toScript(OleVariant(CreateOleObject(progId)));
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
    d->wrapFunction = d->engine.evaluate(QString::fromUtf8(proxyFactory), QString::fromUtf16(automationFileName));
    Q_ASSERT(d->wrapFunction.isCallable());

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
    // still loaded: the engine's collection may only schedule their deletion.
    d->engine.collectGarbage();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (DispatchObject* object : std::as_const(d->held)) {
        object->release();
    }
    d->wrapFunction = QJSValue();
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
        throw EScriptError(QStringLiteral("Не удалось открыть сценарий %1: %2").arg(fileName, SystemErrorText(errno)));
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

void RunLoadedScript(const QString& scriptFileName, ScriptHost::PrintFunction print, const ScriptLimits& limits,
    const std::function<void(ScriptHost& host)>& prepare)
{
    registerFigureClasses();
    registerDatabaseClasses();
    // Nobody answers a window: the boxes are told and answered as their default button would be.
    const HostMessageBoxScope boxes([](const HostMessageBox& box) {
        const QByteArray line = (box.text + u'\n').toUtf8();
        std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
        std::fflush(stderr);
        return box.defaultAnswer();
    });
    // The documents the scripts opened close after the scripts' objects are gone.
    const auto closeDocuments = qScopeGuard([] { releaseDatabaseInterfaces(); });
    ScriptHost host(std::move(print));
    host.setLimits(limits);
    if (prepare) {
        prepare(host);
    }
    host.runFile(scriptFileName);
}

#include "ScriptHost.moc"
