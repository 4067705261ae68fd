#include "host/core/ScriptHost.h"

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
#include <QSet>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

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

} // namespace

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
    QJSEngine engine;
    QJSValue wrapFunction;

    // The arrays being converted, outermost first, and the items taken so far.
    struct Conversion
    {
        std::vector<QJSValue> arrays;
        double items = 0;
    };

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
        requireObject();
        std::vector<OleVariant> values;
        const int length = args.property(QStringLiteral("length")).toInt();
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
        return guarded(&m_host->engine, [&] { return m_host->toScript(OleVariant(CreateOleObject(progId))); });
    }

    Q_INVOKABLE void print(const QJSValue& args)
    {
        QStringList parts;
        const int length = args.property(QStringLiteral("length")).toInt();
        for (int i = 0; i < length; ++i) {
            parts.append(args.property(quint32(i)).toString());
        }
        m_host->print(parts.join(u' '));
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

QJSValue ScriptHost::evaluate(const QString& program, const QString& fileName)
{
    QStringList stack;
    const QJSValue result = d->engine.evaluate(program, fileName, 1, &stack);
    if (!result.isError() && stack.isEmpty()) {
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

void RunScriptCommand(const QString& scriptFileName, const QString& moduleFileName, ScriptHost::PrintFunction print)
{
    PluginModule module(moduleFileName);
    module.load();
    registerFigureClasses();
    // The scripts' objects go before the module that serves them.
    ScriptHost host(std::move(print));
    host.runFile(scriptFileName);
}

#include "ScriptHost.moc"
