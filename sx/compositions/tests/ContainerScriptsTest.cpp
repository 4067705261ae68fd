// A script's object as the events of a client mode, and what the scripts of
// an engine get from RegisterContainerScripting.

#include "sx/compositions/ContainerScripts.h"
#include "sx/compositions/ContainerModesAuto.h"
#include "sx/compositions/ContainsAuto.h"

#include "TwinFixture.h"

#include <QJSEngine>
#include <QTest>

namespace {

class ContainerScriptsTest : public TwinTest
{
protected:
    ComPtr<TScriptModeEvents> events(const QString& handlers)
    {
        const QJSValue object = m_engine.evaluate(QStringLiteral("(") + handlers + QStringLiteral(")"));
        EXPECT_TRUE(object.isObject()) << object.toString().toStdString();
        return makeComObject<TScriptModeEvents>(&m_engine, object);
    }
    QString log() { return m_engine.globalObject().property(QStringLiteral("log")).toString(); }

    QJSEngine m_engine;
};

TEST_F(ContainerScriptsTest, MembersCallTheFunctionsOfTheirNamesWithTheInOutValues)
{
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

TEST_F(ContainerScriptsTest, ExceptionOfTheScriptReachesTheModesCaller)
{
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
    ASSERT_EQ(view->AddMode(client.get(), mode.put()), S_OK);
    ASSERT_EQ(view->ActivateMode(mode.get()), S_OK);
    QTest::mouseClick(View->viewport(), Qt::LeftButton, {}, QPoint(30, 40));
    EXPECT_EQ(log(), QStringLiteral("click 30 40;"));
}

TEST_F(ContainerScriptsTest, RegistrationGivesTheViewTheCompositionAndTheModeFactory)
{
    // A hosting program's wrapper holds what it shows its scripts.
    std::vector<ComPtr<IDispatch>> wrapped;
    RegisterContainerScripting(m_engine, View.get(), [&](IDispatch* object) {
        wrapped.emplace_back(object);
        return QJSValue(int(wrapped.size()));
    });
    ASSERT_EQ(wrapped.size(), 2u);
    EXPECT_EQ(ContainerOfInterface(static_cast<ICustomContainer*>(wrapped[0].get())), View.get());
    EXPECT_EQ(m_engine.evaluate(QStringLiteral("view + composition")).toInt(), 3);
    EXPECT_EQ(m_engine.evaluate(QStringLiteral("createModeEvents({})")).toInt(), 3);
    const QJSValue refused = m_engine.evaluate(QStringLiteral("createModeEvents(5)"));
    EXPECT_TRUE(refused.isError());
    ComPtr<IContainerModeEvents> client = queryInterface<IContainerModeEvents>(wrapped[2].get());
    EXPECT_NE(client, nullptr);
}

} // namespace
