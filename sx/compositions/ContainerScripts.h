#pragma once

// Scripts and the map view. A hosting program with a script engine (QJSEngine)
// gives its scripts the view of its main window with one call:
//
//   RegisterContainerScripting(engine, view, [&](IDispatch* object) { return host.wrap(object); });
//
// after which a script has
//
//   view                      the view's twin (ContainsAuto.h)
//   composition               the twin of the composition the view shows; null without one
//   createModeEvents(object)  a client mode's events whose members call object's functions
//
//   var mode = view.AddMode(createModeEvents({
//       GetModeInfo: function (values) { values.Caption = "Отметки"; },
//       MouseDown: function (button, shift, x, y, values) { print("click", x, y); values.Handled = true; }
//   }));
//   view.ActivateMode(mode);
//
// A member of the events calls the object's function of the member's name
// (nothing when there is none) with the member's in-parameters in order,
// then one object holding the in-out parameters under their names and their
// initial values; what the function leaves in that object goes back. An
// exception of the function becomes EScriptModeError with its message and
// reaches the view's caller like a failure of any mode.
//
// The wrap function is the hosting program's: how it shows an automation
// object to its scripts.

#include "platform/com/ComObj.h"
#include "platform/core/Exception.h"
#include "sx/compositions/CompositionsTLB.h"

#include <QJSValue>
#include <QPointer>

#include <functional>

class QJSEngine;
class TCustomContainer;

TV_DECLARE_EXCEPTION(EScriptModeError, Exception);

using TScriptWrap = std::function<QJSValue(IDispatch* object)>;

// The events of a client mode served by a script object of the engine. It
// answers IDispatch (with no members), so that a hosting program shows it to
// scripts as any automation object. Once the engine is gone, nothing is called.
class TScriptModeEvents final : public TComObject<IContainerModeEvents, IDispatch>
{
public:
    TScriptModeEvents(QJSEngine* engine, QJSValue handlers);
    ~TScriptModeEvents() override;

    HRESULT Activate() override;
    HRESULT Deactivate() override;
    HRESULT ContextPopup(std::int32_t x, std::int32_t y, std::int32_t menu, WordBool* handled) override;
    HRESULT PopupClosed() override;
    HRESULT GetModeInfo(QString* caption, QString* name, QString* hint, std::int32_t* imageIndex, WordBool* enabled,
        std::int32_t* shortCut, std::int32_t* orderGroup, std::int32_t* orderPosition) override;
    HRESULT GetGroupNumber(std::int32_t* count) override;
    HRESULT GetGroup(std::int32_t group, QString* groupName, std::int32_t* itemNumber) override;
    HRESULT GetItem(std::int32_t group, std::int32_t item, QString* itemName, std::int32_t* imageIndex,
        WordBool* enabled, std::int32_t* shortCut) override;
    HRESULT GetOwnerDraw(WordBool* value) override;
    HRESULT DrawItem(std::int32_t group, std::int32_t item, std::int32_t dc, std::int32_t left, std::int32_t top,
        std::int32_t right, std::int32_t bottom) override;
    HRESULT InitiateAction() override;
    HRESULT HandleMessage(
        std::int32_t msg, std::int32_t wParam, std::int32_t lParam, std::int32_t* result, WordBool* handled) override;
    HRESULT WindowCreated() override;
    HRESULT GetCursor(std::int32_t x, std::int32_t y, std::int32_t* cursor) override;
    HRESULT MouseDown(
        std::int32_t button, std::int32_t shift, std::int32_t x, std::int32_t y, WordBool* handled) override;
    HRESULT MouseUp(
        std::int32_t button, std::int32_t shift, std::int32_t x, std::int32_t y, WordBool* handled) override;
    HRESULT MouseMove(std::int32_t shift, std::int32_t x, std::int32_t y) override;
    HRESULT MouseWheel(std::int32_t shift, std::int32_t x, std::int32_t y, WordBool down, WordBool* handled) override;
    HRESULT MouseEnter() override;
    HRESULT MouseLeave() override;
    HRESULT KeyDown(std::int32_t* key, std::int32_t shift) override;
    HRESULT KeyUp(std::int32_t* key, std::int32_t shift) override;
    HRESULT KeyPress(std::int32_t* key) override;
    HRESULT Tracking(double previousX, double previousY, double* x, double* y) override;
    HRESULT Tracked(double* x, double* y, WordBool* continueTracking) override;
    HRESULT ViewChanged() override;
    HRESULT BeforeContentDraw() override;
    HRESULT AfterContentDraw() override;
    HRESULT AfterPaint() override;
    HRESULT BeforePaint() override;

    // IDispatch without members: the object is only handed on.
    HRESULT GetTypeInfoCount(std::uint32_t* count) override;
    HRESULT GetTypeInfo(std::uint32_t index, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(const QStringList& names, std::int32_t* dispIds) override;
    HRESULT Invoke(std::int32_t dispId, std::uint16_t flags, DispParams& params, OleVariant* result,
        ExcepInfo* excepInfo, std::uint32_t* argErr) override;

private:
    // Calls the handler's function Name with the arguments and the in-out
    // values; the values as the function left them. EScriptModeError for its exception.
    QJSValue call(const char* name, QJSValueList arguments, QJSValue values = QJSValue());
    QJSValue valuesObject();
    // Calls the function Name with the arguments and an object of the in-out
    // values, each under its name, and takes them back from there; nothing
    // without an engine.
    template<class... Values> void exchange(const char* name, QJSValueList arguments, Values... values);

    QPointer<QJSEngine> m_engine;
    QJSValue m_handlers;
};

// Registers the classes of the library's twins (and the figures' proxies,
// when nobody registered them yet) with the process, once.
void RegisterCompositionsClasses();

// Gives the engine's scripts "view", "composition" and "createModeEvents" (see
// above). Registers the twins' classes first. EOleError when a twin cannot be made.
void RegisterContainerScripting(QJSEngine& engine, TCustomContainer* view, TScriptWrap wrap);
