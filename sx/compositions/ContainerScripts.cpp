/*
 * Lets JavaScript code work with a view and take part in its interaction as a mode.
 * RegisterContainerScripting puts the view, its composition and a createModeEvents function into
 * the engine's global object; that function turns a script object of handlers into an
 * IContainerModeEvents implementation. Each event then looks up the handler of its own name in
 * that object. Events that only notify go straight through call, while those with in-out
 * parameters go through exchange, which lends the handler an object of named values and reads them
 * back afterwards. A script error leaves the event method as a C++ exception, not as an HRESULT.
 */
#include "sx/compositions/ContainerScripts.h"

#include "platform/com/ClassFactory.h"
#include "sx/compositions/CompositionsAuto.h"
#include "sx/compositions/Contains.h"
#include "sx/compositions/ContainsAuto.h"
#include "sx/figures/FiguresTLB.h"
#include "sx/figures/GeomAuto.h"

#include <QJSEngine>
#include <QObject>

namespace {

// The engine's side of createModeEvents; the engine owns it.
class TScriptModeFactory : public QObject
{
    Q_OBJECT
public:
    TScriptModeFactory(QJSEngine* engine, TScriptWrap wrap)
        : m_engine(engine)
        , m_wrap(std::move(wrap))
    {
    }

    // Arrays pass this test as well, since only non-objects are refused. Handlers are not checked
    // here: a missing or misspelled one simply leaves its event without effect.
    Q_INVOKABLE QJSValue createModeEvents(const QJSValue& handlers)
    {
        if (!handlers.isObject()) {
            // throwError only marks the exception as pending; the return below hands control back
            // to the engine, which then raises it in the script.
            m_engine->throwError(QJSValue::TypeError, QStringLiteral("Обработчики режима должны быть объектом"));
            return QJSValue();
        }
        // This reference ends with the method, so afterwards the events live only as long as the
        // wrapper or another holder keeps them.
        ComPtr<TScriptModeEvents> events = makeComObject<TScriptModeEvents>(m_engine, handlers);
        return m_wrap(static_cast<IDispatch*>(events.get()));
    }

private:
    QJSEngine* m_engine;
    TScriptWrap m_wrap;
};

// Follows JavaScript truthiness: 0, null, undefined and the empty string give false, but the text
// "false" gives true.
WordBool wordBoolOf(const QJSValue& value)
{
    return toWordBool(value.toBool());
}

// An in-out value of an event: it goes to the handler under its name and comes back from there.
template<class T> struct InOut
{
    // Property name in the values object, spelled as the script must spell it; T selects the
    // scriptValue and takeBack overloads.
    const char* name;
    T* value;
};
template<class T> InOut(const char*, T*) -> InOut<T>;

QJSValue scriptValue(const QString& value)
{
    return QJSValue(value);
}

QJSValue scriptValue(std::int32_t value)
{
    return QJSValue(value);
}

QJSValue scriptValue(double value)
{
    return QJSValue(value);
}

// Gives the script a real boolean, so -1 and 1 both read as true.
QJSValue scriptValue(WordBool value)
{
    return QJSValue(value != 0);
}

// A property the handler deleted or set to undefined arrives as the text "undefined", not as an
// empty string.
void takeBack(const QJSValue& value, QString* target)
{
    *target = value.toString();
}

// Fractions are cut off, so 3.7 becomes 3; undefined and text that is no number become 0.
void takeBack(const QJSValue& value, std::int32_t* target)
{
    *target = value.toInt();
}

// Undefined or non-numeric text becomes NaN here, unlike the 0 of the integer overload.
void takeBack(const QJSValue& value, double* target)
{
    *target = value.toNumber();
}

void takeBack(const QJSValue& value, WordBool* target)
{
    *target = wordBoolOf(value);
}

} // namespace

// Holding the handlers as a QJSValue keeps the script object from being garbage collected while
// the events exist.
TScriptModeEvents::TScriptModeEvents(QJSEngine* engine, QJSValue handlers)
    : m_engine(engine)
    , m_handlers(std::move(handlers))
{
}

TScriptModeEvents::~TScriptModeEvents() = default;

// Undefined stands for "no engine", which exchange takes as the sign to leave the caller's values
// alone.
QJSValue TScriptModeEvents::valuesObject()
{
    return m_engine ? m_engine->newObject() : QJSValue();
}

// Every pointer must be non-null once there is an engine, because each value is read before the
// call and written after it. Without a handler the values still make the round trip, so a Boolean
// may come back in its normalized form.
template<class... Values> void TScriptModeEvents::exchange(const char* name, QJSValueList arguments, Values... values)
{
    QJSValue object = valuesObject();
    if (object.isUndefined()) {
        return;
    }
    (object.setProperty(QString::fromLatin1(values.name), scriptValue(*values.value)), ...);
    // The script object is shared, not copied, so what the handler assigned is visible here. If
    // the handler throws, the line below is not reached and the caller's values stay as they were.
    object = call(name, std::move(arguments), object);
    (takeBack(object.property(QString::fromLatin1(values.name)), values.value), ...);
}

// The handler's own return value is ignored; results travel only through the values object.
QJSValue TScriptModeEvents::call(const char* name, QJSValueList arguments, QJSValue values)
{
    if (!m_engine) {
        return values;
    }
    QJSValue function = m_handlers.property(QString::fromLatin1(name));
    if (!function.isCallable()) {
        return values;
    }
    // The values object comes last, after the event's inputs: MouseDown calls handler(button,
    // shift, x, y, values), and the script answers with values.Handled = true.
    if (!values.isUndefined()) {
        arguments.append(values);
    }
    // The handlers object serves as "this", so handlers can share state in its properties. A
    // thrown exception comes back as an error object, and a handler that merely returns an Error
    // is treated the same way.
    const QJSValue result = function.callWithInstance(m_handlers, arguments);
    if (result.isError()) {
        throw EScriptModeError(result.property(QStringLiteral("message")).toString());
    }
    return values;
}

HRESULT TScriptModeEvents::Activate()
{
    call("Activate", {});
    return S_OK;
}

HRESULT TScriptModeEvents::Deactivate()
{
    call("Deactivate", {});
    return S_OK;
}

HRESULT TScriptModeEvents::ContextPopup(std::int32_t x, std::int32_t y, std::int32_t menu, WordBool* handled)
{
    exchange("ContextPopup", {x, y, menu}, InOut {"Handled", handled});
    return S_OK;
}

HRESULT TScriptModeEvents::PopupClosed()
{
    call("PopupClosed", {});
    return S_OK;
}

HRESULT TScriptModeEvents::GetModeInfo(QString* caption, QString* name, QString* hint, std::int32_t* imageIndex,
    WordBool* enabled, std::int32_t* shortCut, std::int32_t* orderGroup, std::int32_t* orderPosition)
{
    // There are no inputs, so the values object is the handler's first and only argument.
    exchange("GetModeInfo", {}, InOut {"Caption", caption}, InOut {"Name", name}, InOut {"Hint", hint},
        InOut {"ImageIndex", imageIndex}, InOut {"Enabled", enabled}, InOut {"ShortCut", shortCut},
        InOut {"OrderGroup", orderGroup}, InOut {"OrderPosition", orderPosition});
    return S_OK;
}

HRESULT TScriptModeEvents::GetGroupNumber(std::int32_t* count)
{
    exchange("GetGroupNumber", {}, InOut {"Count", count});
    return S_OK;
}

HRESULT TScriptModeEvents::GetGroup(std::int32_t group, QString* groupName, std::int32_t* itemNumber)
{
    exchange("GetGroup", {group}, InOut {"GroupName", groupName}, InOut {"ItemNumber", itemNumber});
    return S_OK;
}

HRESULT TScriptModeEvents::GetItem(std::int32_t group, std::int32_t item, QString* itemName, std::int32_t* imageIndex,
    WordBool* enabled, std::int32_t* shortCut)
{
    exchange("GetItem", {group, item}, InOut {"ItemName", itemName}, InOut {"ImageIndex", imageIndex},
        InOut {"Enabled", enabled}, InOut {"ShortCut", shortCut});
    return S_OK;
}

HRESULT TScriptModeEvents::GetOwnerDraw(WordBool* value)
{
    exchange("GetOwnerDraw", {}, InOut {"Value", value});
    return S_OK;
}

HRESULT TScriptModeEvents::DrawItem(std::int32_t group, std::int32_t item, std::int32_t dc, std::int32_t left,
    std::int32_t top, std::int32_t right, std::int32_t bottom)
{
    call("DrawItem", {group, item, dc, left, top, right, bottom});
    return S_OK;
}

HRESULT TScriptModeEvents::InitiateAction()
{
    call("InitiateAction", {});
    return S_OK;
}

HRESULT TScriptModeEvents::HandleMessage(
    std::int32_t msg, std::int32_t wParam, std::int32_t lParam, std::int32_t* result, WordBool* handled)
{
    // Result and Handled keep the caller's values on this early return.
    QJSValue function = m_engine ? m_handlers.property(QStringLiteral("HandleMessage")) : QJSValue();
    // Every event of the view passes here: nothing is made for a script that does not listen.
    if (!function.isCallable()) {
        return S_OK;
    }
    exchange("HandleMessage", {msg, wParam, lParam}, InOut {"Result", result}, InOut {"Handled", handled});
    return S_OK;
}

HRESULT TScriptModeEvents::WindowCreated()
{
    call("WindowCreated", {});
    return S_OK;
}

HRESULT TScriptModeEvents::GetCursor(std::int32_t x, std::int32_t y, std::int32_t* cursor)
{
    exchange("GetCursor", {x, y}, InOut {"Cursor", cursor});
    return S_OK;
}

HRESULT TScriptModeEvents::MouseDown(
    std::int32_t button, std::int32_t shift, std::int32_t x, std::int32_t y, WordBool* handled)
{
    exchange("MouseDown", {button, shift, x, y}, InOut {"Handled", handled});
    return S_OK;
}

HRESULT TScriptModeEvents::MouseUp(
    std::int32_t button, std::int32_t shift, std::int32_t x, std::int32_t y, WordBool* handled)
{
    exchange("MouseUp", {button, shift, x, y}, InOut {"Handled", handled});
    return S_OK;
}

HRESULT TScriptModeEvents::MouseMove(std::int32_t shift, std::int32_t x, std::int32_t y)
{
    call("MouseMove", {shift, x, y});
    return S_OK;
}

HRESULT TScriptModeEvents::MouseWheel(
    std::int32_t shift, std::int32_t x, std::int32_t y, WordBool down, WordBool* handled)
{
    // The comparison passes the direction as a boolean instead of a number.
    exchange("MouseWheel", {shift, x, y, down != 0}, InOut {"Handled", handled});
    return S_OK;
}

HRESULT TScriptModeEvents::MouseEnter()
{
    call("MouseEnter", {});
    return S_OK;
}

HRESULT TScriptModeEvents::MouseLeave()
{
    call("MouseLeave", {});
    return S_OK;
}

HRESULT TScriptModeEvents::KeyDown(std::int32_t* key, std::int32_t shift)
{
    // The key travels among the values, so the handler receives (shift, values) and changes the
    // key through values.Key.
    exchange("KeyDown", {shift}, InOut {"Key", key});
    return S_OK;
}

HRESULT TScriptModeEvents::KeyUp(std::int32_t* key, std::int32_t shift)
{
    exchange("KeyUp", {shift}, InOut {"Key", key});
    return S_OK;
}

HRESULT TScriptModeEvents::KeyPress(std::int32_t* key)
{
    exchange("KeyPress", {}, InOut {"Key", key});
    return S_OK;
}

HRESULT TScriptModeEvents::Tracking(double previousX, double previousY, double* x, double* y)
{
    exchange("Tracking", {previousX, previousY}, InOut {"X", x}, InOut {"Y", y});
    return S_OK;
}

HRESULT TScriptModeEvents::Tracked(double* x, double* y, WordBool* continueTracking)
{
    // The script sees the last parameter as "Continue", not under its C++ name.
    exchange("Tracked", {}, InOut {"X", x}, InOut {"Y", y}, InOut {"Continue", continueTracking});
    return S_OK;
}

HRESULT TScriptModeEvents::ViewChanged()
{
    call("ViewChanged", {});
    return S_OK;
}

HRESULT TScriptModeEvents::BeforeContentDraw()
{
    call("BeforeContentDraw", {});
    return S_OK;
}

HRESULT TScriptModeEvents::AfterContentDraw()
{
    call("AfterContentDraw", {});
    return S_OK;
}

HRESULT TScriptModeEvents::AfterPaint()
{
    call("AfterPaint", {});
    return S_OK;
}

HRESULT TScriptModeEvents::BeforePaint()
{
    call("BeforePaint", {});
    return S_OK;
}

// Zero announces that no type information exists, in line with GetTypeInfo refusing every index.
HRESULT TScriptModeEvents::GetTypeInfoCount(std::uint32_t* count)
{
    if (!count) {
        return E_POINTER;
    }
    *count = 0;
    return S_OK;
}

HRESULT TScriptModeEvents::GetTypeInfo(std::uint32_t, ITypeInfo** info)
{
    if (info) {
        *info = nullptr;
    }
    return DISP_E_BADINDEX;
}

// The caller's array needs room for one id per name; each is set to DISPID_UNKNOWN before the
// failure is returned.
HRESULT TScriptModeEvents::GetIDsOfNames(const QStringList& names, std::int32_t* dispIds)
{
    for (qsizetype i = 0; i < names.size(); ++i) {
        dispIds[i] = DISPID_UNKNOWN;
    }
    return DISP_E_UNKNOWNNAME;
}

// Late-bound calls always fail; events arrive only through the interface's typed methods.
HRESULT TScriptModeEvents::Invoke(std::int32_t, std::uint16_t, DispParams&, OleVariant*, ExcepInfo*, std::uint32_t*)
{
    return DISP_E_MEMBERNOTFOUND;
}

void RegisterCompositionsClasses()
{
    // The static initializer runs the registration once, on the first call; later calls do
    // nothing. The modules are static too, so they outlast this function.
    static const bool registered = [] {
        static ComModule module(QStringLiteral("<in-process>/Compositions"), compositionsTypeLib());
        // TCFlatPoint stands for the whole set of figure classes. A program with its own
        // registration must do it before the first call, as the check is not repeated.
        AddCompositionsFactories(module);
        // The twins hand out the figures' proxies: a program that did not register them gets them here.
        if (!ComClassManager::findFactory(TCFlatPoint::autoClassName())) {
            static ComModule figures(QStringLiteral("<in-process>/CompositionFigures"), figuresTypeLib());
            AddFiguresFactories(figures);
        }
        return true;
    }();
    Q_UNUSED(registered);
}

void RegisterContainerScripting(QJSEngine& engine, TCustomContainer* view, TScriptWrap wrap)
{
    // Must come first: the twins requested below are made through these class factories.
    RegisterCompositionsClasses();
    QJSValue global = engine.globalObject();
    global.setProperty(QStringLiteral("view"), wrap(GetContainerAutomationObject(view).get()));
    ComPtr<IComposition> composition = GetCompositionAutomationObject(view ? view->Composition() : nullptr);
    // Without a view or a composition twin the script finds null here, so it can test the
    // variable.
    global.setProperty(
        QStringLiteral("composition"), composition ? wrap(composition.get()) : QJSValue(QJSValue::NullValue));
    // The factory has no parent, so the engine takes ownership of it. The wrap is moved away here,
    // which is why its other uses come earlier.
    QJSValue factory = engine.newQObject(new TScriptModeFactory(&engine, std::move(wrap)));
    // The closure keeps the factory alive and out of the global scope, so scripts see just a plain
    // function.
    const QJSValue bind = engine.evaluate(QStringLiteral(
        "(function (factory) { return function (handlers) { return factory.createModeEvents(handlers); }; })"));
    global.setProperty(QStringLiteral("createModeEvents"), bind.call({factory}));
}

#include "ContainerScripts.moc"
