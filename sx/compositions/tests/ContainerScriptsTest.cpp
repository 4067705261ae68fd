// A script's object as the events of a client mode, and what the scripts of
// an engine get from RegisterContainerScripting.

#include "sx/compositions/ContainerScripts.h"
#include "sx/compositions/ContainerModesAuto.h"
#include "sx/compositions/ContainsAuto.h"

#include "TwinFixture.h"

#include <QJSEngine>
#include <QTest>

#include <functional>
#include <memory>

namespace {

// Each test has its own QJSEngine, and the handlers in its scripts report by appending to the
// global variable log, which log() reads back. Events made from m_engine are locals of a test
// body, so they are gone before the engine is; the test that needs the reverse makes an engine of
// its own.
class ContainerScriptsTest : public TwinTest
{
protected:
    ComPtr<TScriptModeEvents> events(const QString& handlers)
    {
        // Without the parentheses a leading brace opens a block: {} would evaluate to undefined
        // instead of an object without members.
        const QJSValue object = m_engine.evaluate(QStringLiteral("(") + handlers + QStringLiteral(")"));
        EXPECT_TRUE(object.isObject()) << object.toString().toStdString();
        return makeComObject<TScriptModeEvents>(&m_engine, object);
    }
    QString log() { return m_engine.globalObject().property(QStringLiteral("log")).toString(); }

    QJSEngine m_engine;
};

TEST_F(ContainerScriptsTest, MembersCallTheFunctionsOfTheirNamesWithTheInOutValues)
{
    // The handlers append with +=, and reading a global that does not exist throws a
    // ReferenceError in the script, so log has to be set before the first handler runs.
    m_engine.globalObject().setProperty(QStringLiteral("log"), QString());
    ComPtr<TScriptModeEvents> client = events(QStringLiteral(R"({
        MouseDown: function (button, shift, x, y, values) { log += "down " + button + " " + x + " " + y + ";"; values.Handled = true; },
        GetModeInfo: function (values) { values.Caption = "Отметки"; values.ImageIndex += 1; },
        KeyDown: function (shift, values) { values.Key = 0; }
    })"));
    WordBool handled = WordFalse;
    EXPECT_EQ(client->MouseDown(1, 0, 10, 20, &handled), S_OK);
    EXPECT_EQ(handled, WordTrue);
    EXPECT_EQ(log(), QStringLiteral("down 1 10 20;"));

    QString caption, name, hint;
    // 361 goes in as values.ImageIndex, the handler adds one to what it reads, and 362 comes back.
    // The handler does not touch Enabled, which keeps its WordTrue.
    std::int32_t image = 361, shortCut = 0, group = 255, position = 255;
    WordBool enabled = WordTrue;
    EXPECT_EQ(client->GetModeInfo(&caption, &name, &hint, &image, &enabled, &shortCut, &group, &position), S_OK);
    EXPECT_EQ(caption, QStringLiteral("Отметки"));
    EXPECT_EQ(image, 362);
    EXPECT_EQ(enabled, WordTrue);

    // Without a function of the name the values stay as they came.
    std::int32_t cursor = 4;
    EXPECT_EQ(client->GetCursor(1, 1, &cursor), S_OK);
    EXPECT_EQ(cursor, 4);
}

// Each member of the events: the handler of its name gets its arguments and
// an object of its in-out values (in this order), and what the handler
// writes there comes back through the pointers.
struct EventRow
{
    // Names the member, is the key under which echoing() puts the handler, and ends the name of
    // the test, so it has to be unique in the table and made of letters, digits or underscores.
    const char* name;
    // Calls the member with fixed arguments on fresh locals and joins what they hold afterwards
    // into one text. A member without in-out values gives its HRESULT instead, so 0 stands for
    // S_OK.
    std::function<QString(TScriptModeEvents&)> call;
    const char* log;
    const char* values;
};

// A value that equals neither constant comes out as its number, so a row that expects T or F fails
// on it instead of taking it for true.
QString flag(WordBool value)
{
    return value == WordTrue ? QStringLiteral("T") : value == WordFalse ? QStringLiteral("F") : QString::number(value);
}

class ScriptModeEvents : public ContainerScriptsTest, public testing::WithParamInterface<EventRow>
{
protected:
    // Every handler logs its name, its arguments and the values it got, then
    // changes each value: numbers up by one, flags turned, texts with "!".
    ComPtr<TScriptModeEvents> echoing()
    {
        m_engine.globalObject().setProperty(QStringLiteral("log"), QString());
        // The raw string needs the delimiter because the text holds a quoted closing parenthesis,
        // which would end a plain one. The function runs at once and returns an object with a
        // single handler, under the row's name: a member looking for another name would find
        // nothing and leave the log empty. A last argument of type object is taken as the values;
        // Activate passes none and logs just Activate(). Object.keys follows the order in which
        // the properties were added, so the log checks that order too.
        return events(QStringLiteral(R"script((function () {
            var handlers = {};
            ["%1"].forEach(function (name) {
                handlers[name] = function () {
                    var args = Array.prototype.slice.call(arguments);
                    var values = args.length && typeof args[args.length - 1] === "object" ? args.pop() : null;
                    log += name + "(" + args.join(",") + ")";
                    if (values) {
                        Object.keys(values).forEach(function (key) {
                            var value = values[key];
                            log += " " + key + "=" + value;
                            values[key] = typeof value === "number" ? value + 1
                                : typeof value === "boolean" ? !value : value + "!";
                        });
                    }
                };
            });
            return handlers;
        })())script")
                          .arg(QString::fromLatin1(GetParam().name)));
    }
};

TEST_P(ScriptModeEvents, PassArgumentsAndTakeBackTheValues)
{
    ComPtr<TScriptModeEvents> client = echoing();
    // The handler writes the log during the call, so this line has to come before log() is read.
    // Both expected texts are decoded as UTF-8 because some rows hold Cyrillic letters.
    EXPECT_EQ(GetParam().call(*client), QString::fromUtf8(GetParam().values));
    EXPECT_EQ(log(), QString::fromUtf8(GetParam().log));
    // Without a handler of the name nothing changes and nothing is called.
    ComPtr<TScriptModeEvents> silent = events(QStringLiteral("{}"));
    m_engine.globalObject().setProperty(QStringLiteral("log"), QString());
    const QString unchanged = GetParam().call(*silent);
    EXPECT_EQ(log(), QString());
    EXPECT_EQ(GetParam().call(*silent), unchanged);
}

// The start values of one type differ within a row, so two pointers mixed up would show. In
// GetItem, ImageIndex 7 becomes 8, Enabled turns from false to T and ShortCut 8 becomes 9, which
// gives "И! 8 T 9".
const EventRow eventRows[] = {
    {"Activate", [](TScriptModeEvents& e) -> QString { return QString::number(e.Activate()); }, "Activate()", "0"},
    {"Deactivate", [](TScriptModeEvents& e) -> QString { return QString::number(e.Deactivate()); }, "Deactivate()",
        "0"},
    {"ContextPopup",
        [](TScriptModeEvents& e) -> QString {
            WordBool handled = WordFalse;
            e.ContextPopup(3, 4, 5, &handled);
            return flag(handled);
        },
        "ContextPopup(3,4,5) Handled=false", "T"},
    {"PopupClosed", [](TScriptModeEvents& e) -> QString { return QString::number(e.PopupClosed()); }, "PopupClosed()",
        "0"},
    {"GetModeInfo",
        [](TScriptModeEvents& e) -> QString {
            QString caption = QStringLiteral("К"), name = QStringLiteral("N"), hint = QStringLiteral("H");
            std::int32_t image = 1, shortCut = 2, group = 3, position = 4;
            WordBool enabled = WordTrue;
            e.GetModeInfo(&caption, &name, &hint, &image, &enabled, &shortCut, &group, &position);
            return QStringList {caption, name, hint, QString::number(image), flag(enabled), QString::number(shortCut),
                QString::number(group), QString::number(position)}
                .join(u' ');
        },
        "GetModeInfo() Caption=К Name=N Hint=H ImageIndex=1 Enabled=true ShortCut=2 OrderGroup=3 "
        "OrderPosition=4",
        "К! N! H! 2 F 3 4 5"},
    {"GetGroupNumber",
        [](TScriptModeEvents& e) -> QString {
            std::int32_t count = 6;
            e.GetGroupNumber(&count);
            return QString::number(count);
        },
        "GetGroupNumber() Count=6", "7"},
    {"GetGroup",
        [](TScriptModeEvents& e) -> QString {
            QString groupName = QStringLiteral("Г");
            std::int32_t items = 2;
            e.GetGroup(1, &groupName, &items);
            return groupName + u' ' + QString::number(items);
        },
        "GetGroup(1) GroupName=Г ItemNumber=2", "Г! 3"},
    {"GetItem",
        [](TScriptModeEvents& e) -> QString {
            QString itemName = QStringLiteral("И");
            std::int32_t image = 7, shortCut = 8;
            WordBool enabled = WordFalse;
            e.GetItem(1, 2, &itemName, &image, &enabled, &shortCut);
            return QStringList {itemName, QString::number(image), flag(enabled), QString::number(shortCut)}.join(u' ');
        },
        "GetItem(1,2) ItemName=И ImageIndex=7 Enabled=false ShortCut=8", "И! 8 T 9"},
    {"GetOwnerDraw",
        [](TScriptModeEvents& e) -> QString {
            WordBool value = WordTrue;
            e.GetOwnerDraw(&value);
            return flag(value);
        },
        "GetOwnerDraw() Value=true", "F"},
    {"DrawItem", [](TScriptModeEvents& e) -> QString { return QString::number(e.DrawItem(1, 2, 3, 4, 5, 6, 7)); },
        "DrawItem(1,2,3,4,5,6,7)", "0"},
    {"InitiateAction", [](TScriptModeEvents& e) -> QString { return QString::number(e.InitiateAction()); },
        "InitiateAction()", "0"},
    {"HandleMessage",
        [](TScriptModeEvents& e) -> QString {
            std::int32_t result = 9;
            WordBool handled = WordFalse;
            e.HandleMessage(1, 2, 3, &result, &handled);
            return QString::number(result) + u' ' + flag(handled);
        },
        "HandleMessage(1,2,3) Result=9 Handled=false", "10 T"},
    {"WindowCreated", [](TScriptModeEvents& e) -> QString { return QString::number(e.WindowCreated()); },
        "WindowCreated()", "0"},
    {"GetCursor",
        [](TScriptModeEvents& e) -> QString {
            std::int32_t cursor = 4;
            e.GetCursor(5, 6, &cursor);
            return QString::number(cursor);
        },
        "GetCursor(5,6) Cursor=4", "5"},
    {"MouseDown",
        [](TScriptModeEvents& e) -> QString {
            // Starts true where the other Handled rows start false, so the flag is also seen being
            // turned off.
            WordBool handled = WordTrue;
            e.MouseDown(1, 2, 3, 4, &handled);
            return flag(handled);
        },
        "MouseDown(1,2,3,4) Handled=true", "F"},
    {"MouseUp",
        [](TScriptModeEvents& e) -> QString {
            WordBool handled = WordFalse;
            e.MouseUp(4, 3, 2, 1, &handled);
            return flag(handled);
        },
        "MouseUp(4,3,2,1) Handled=false", "T"},
    {"MouseMove", [](TScriptModeEvents& e) -> QString { return QString::number(e.MouseMove(1, 2, 3)); },
        "MouseMove(1,2,3)", "0"},
    {"MouseWheel",
        [](TScriptModeEvents& e) -> QString {
            WordBool handled = WordFalse;
            // The WordTrue is a plain argument and reaches the script as a boolean: the log has
            // true, not a number.
            e.MouseWheel(1, 2, 3, WordTrue, &handled);
            return flag(handled);
        },
        "MouseWheel(1,2,3,true) Handled=false", "T"},
    {"MouseEnter", [](TScriptModeEvents& e) -> QString { return QString::number(e.MouseEnter()); }, "MouseEnter()",
        "0"},
    {"MouseLeave", [](TScriptModeEvents& e) -> QString { return QString::number(e.MouseLeave()); }, "MouseLeave()",
        "0"},
    {"KeyDown",
        [](TScriptModeEvents& e) -> QString {
            std::int32_t key = 65;
            // The pointer comes first in C++, but the script gets the plain argument first and the
            // key in the values object after it.
            e.KeyDown(&key, 1);
            return QString::number(key);
        },
        "KeyDown(1) Key=65", "66"},
    {"KeyUp",
        [](TScriptModeEvents& e) -> QString {
            std::int32_t key = 66;
            e.KeyUp(&key, 2);
            return QString::number(key);
        },
        "KeyUp(2) Key=66", "67"},
    {"KeyPress",
        [](TScriptModeEvents& e) -> QString {
            std::int32_t key = 67;
            e.KeyPress(&key);
            return QString::number(key);
        },
        "KeyPress() Key=67", "68"},
    {"Tracking",
        [](TScriptModeEvents& e) -> QString {
            // Halves and quarters are exact in binary, so the script and C++ print them alike, and
            // adding one gives exactly 2.5 and -1.5.
            double x = 1.5, y = -2.5;
            e.Tracking(0.5, 0.25, &x, &y);
            return QString::number(x) + u' ' + QString::number(y);
        },
        "Tracking(0.5,0.25) X=1.5 Y=-2.5", "2.5 -1.5"},
    {"Tracked",
        [](TScriptModeEvents& e) -> QString {
            double x = 3, y = 4;
            WordBool more = WordTrue;
            e.Tracked(&x, &y, &more);
            return QString::number(x) + u' ' + QString::number(y) + u' ' + flag(more);
        },
        "Tracked() X=3 Y=4 Continue=true", "4 5 F"},
    {"ViewChanged", [](TScriptModeEvents& e) -> QString { return QString::number(e.ViewChanged()); }, "ViewChanged()",
        "0"},
    {"BeforeContentDraw", [](TScriptModeEvents& e) -> QString { return QString::number(e.BeforeContentDraw()); },
        "BeforeContentDraw()", "0"},
    {"AfterContentDraw", [](TScriptModeEvents& e) -> QString { return QString::number(e.AfterContentDraw()); },
        "AfterContentDraw()", "0"},
    {"AfterPaint", [](TScriptModeEvents& e) -> QString { return QString::number(e.AfterPaint()); }, "AfterPaint()",
        "0"},
    {"BeforePaint", [](TScriptModeEvents& e) -> QString { return QString::number(e.BeforePaint()); }, "BeforePaint()",
        "0"},
};

INSTANTIATE_TEST_SUITE_P(ContainerScripts, ScriptModeEvents, testing::ValuesIn(eventRows),
    [](const testing::TestParamInfo<EventRow>& info) { return std::string(info.param.name); });

// A view may outlive the engine of its script mode: the events then change
// none of the values they were handed.
TEST_F(ContainerScriptsTest, ValuesStayAsTheyCameOnceTheEngineIsGone)
{
    // Made apart from m_engine, since it has to be destroyed while the events are still held.
    auto engine = std::make_unique<QJSEngine>();
    const QJSValue handlers
        = engine->evaluate(QStringLiteral("({ ContextPopup: function (x, y, menu, values) { values.Handled = false; },"
                                          " KeyPress: function (values) { values.Key = 0; } })"));
    ComPtr<TScriptModeEvents> client = makeComObject<TScriptModeEvents>(engine.get(), handlers);
    engine.reset();
    // The handlers would write false here and 0 for the key below, so a handler that still ran
    // would show. The S_OK results mean that a lost engine is not reported as a failure.
    WordBool handled = WordTrue;
    EXPECT_EQ(client->ContextPopup(1, 2, 3, &handled), S_OK);
    EXPECT_EQ(handled, WordTrue);
    std::int32_t key = 65;
    EXPECT_EQ(client->KeyPress(&key), S_OK);
    EXPECT_EQ(key, 65);
    EXPECT_EQ(client->Activate(), S_OK);
}

TEST_F(ContainerScriptsTest, ExceptionOfTheScriptReachesTheModesCaller)
{
    // The error thrown in the script passes through the events and the mode that wraps them, and
    // comes out of Activate as the C++ exception EScriptModeError.
    ComPtr<TScriptModeEvents> client = events(QStringLiteral("{ Activate: function () { throw new Error('нет'); } }"));
    TContainerModeCOM* mode = CreateContainerModeCOM(View.get(), ComPtr<IContainerModeEvents>(client.get()));
    EXPECT_THROW(mode->Activate(), EScriptModeError);
}

TEST_F(ContainerScriptsTest, ScriptModeReceivesClicksOfTheView)
{
    m_engine.globalObject().setProperty(QStringLiteral("log"), QString());
    ComPtr<TScriptModeEvents> client = events(QStringLiteral(R"({
        MouseDown: function (button, shift, x, y, values) { log += "click " + x + " " + y + ";"; values.Handled = true; }
    })"));
    ComPtr<ICustomContainer> view = GetContainerAutomationObject(View.get());
    ComPtr<IContainerModeHandler> mode;
    // The view makes the mode from the events and hands it back in mode, which ActivateMode then
    // needs.
    ASSERT_EQ(view->AddMode(client.get(), mode.put()), S_OK);
    ASSERT_EQ(view->ActivateMode(mode.get()), S_OK);
    // Sends a press and a release to the viewport. Only MouseDown has a handler, so there is one
    // entry, with the viewport's pixel position passed on unchanged.
    QTest::mouseClick(View->viewport(), Qt::LeftButton, {}, QPoint(30, 40));
    EXPECT_EQ(log(), QStringLiteral("click 30 40;"));
}

TEST_F(ContainerScriptsTest, RegistrationGivesTheViewTheCompositionAndTheModeFactory)
{
    // A hosting program's wrapper holds what it shows its scripts.
    std::vector<ComPtr<IDispatch>> wrapped;
    // The callback returns how many objects were wrapped so far, so each one can be told by its
    // number. createModeEvents uses it again after the registration has returned, and it holds
    // wrapped by reference, so no script may call that factory once the locals of this test are
    // gone.
    RegisterContainerScripting(m_engine, View.get(), [&](IDispatch* object) {
        wrapped.emplace_back(object);
        return QJSValue(int(wrapped.size()));
    });
    ASSERT_EQ(wrapped.size(), 2u);
    EXPECT_EQ(ContainerOfInterface(static_cast<ICustomContainer*>(wrapped[0].get())), View.get());
    // view is 1 and composition is 2, so the sum shows that both globals are set. The events
    // object made next is the third one wrapped, and the script gets the callback's result for it.
    EXPECT_EQ(m_engine.evaluate(QStringLiteral("view + composition")).toInt(), 3);
    EXPECT_EQ(m_engine.evaluate(QStringLiteral("createModeEvents({})")).toInt(), 3);
    // A number cannot carry handlers. The refusal is an error inside the script, which evaluate
    // returns as its result, and not a C++ exception.
    const QJSValue refused = m_engine.evaluate(QStringLiteral("createModeEvents(5)"));
    EXPECT_TRUE(refused.isError());
    ComPtr<IContainerModeEvents> client = queryInterface<IContainerModeEvents>(wrapped[2].get());
    EXPECT_NE(client, nullptr);
}

} // namespace
