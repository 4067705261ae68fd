#include "host/core/ScriptHost.h"

#include "platform/com/ClassFactory.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/DispatchImpl.h"
#include "platform/registry/Registry.h"

#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJSEngine>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A small automation object for the scripts: what the plug-in's objects
// offer, in one interface.
struct IThing : IDispatch
{
    TV_INTERFACE_IID("{5C000001-0000-4000-8000-000000000001}")
};

const QUuid& thingClassId()
{
    static const QUuid id(QStringLiteral("{5C000002-0000-4000-8000-000000000001}"));
    return id;
}

ComPtr<ITypeLib> thingTypeLib()
{
    static const ComPtr<ITypeLib> lib = [] {
        TypeLibBuilder builder(QStringLiteral("ScriptTest"),
            QUuid(QStringLiteral("{5C000000-0000-4000-8000-000000000001}")), 1, 0,
            QStringLiteral("Script test objects"));
        const TypeDesc thing = TypeDesc::interfaceType(QStringLiteral("IThing"));
        builder.addInterface(QStringLiteral("IThing"), IThing::iid(), QStringLiteral("Вещь"))
            .method(1, QStringLiteral("Add"), {{QStringLiteral("A"), varInteger}, {QStringLiteral("B"), varInteger}},
                varInteger)
            .property(2, QStringLiteral("Name"), varOleStr)
            .property(3, QStringLiteral("Items"), varOleStr, {{QStringLiteral("Index"), varInteger}})
            .method(4, QStringLiteral("Fail"), {{QStringLiteral("Message"), varOleStr}})
            .method(5, QStringLiteral("Child"), {}, thing)
            .property(6, QStringLiteral("Partner"), thing)
            .method(7, QStringLiteral("Sum"), {{QStringLiteral("Values"), varVariant}}, varDouble)
            .propertyGet(8, QStringLiteral("Ratio"), varDouble)
            .propertyGet(9, QStringLiteral("Flag"), varBoolean);
        builder.addCoClass(QStringLiteral("Thing"), thingClassId(), QStringLiteral("Вещь"), {QStringLiteral("IThing")});
        return builder.build();
    }();
    return lib;
}

class TThing : public TAutoObject<TThing, IThing>
{
public:
    static const DispatchTable<TThing>& dispatchTable()
    {
        static const DispatchTable<TThing> table(thingTypeLib(), IThing::iid(),
            {
                {1, InvokeKind::Method,
                    [](TThing&, DispArgs& args) { return OleVariant(args[0].toInt() + args[1].toInt()); }},
                {2, InvokeKind::PropertyGet, [](TThing& self, DispArgs&) { return OleVariant(self.m_name); }},
                {2, InvokeKind::PropertyPut,
                    [](TThing& self, DispArgs& args) {
                        self.m_name = args.putValue().toString();
                        return OleVariant();
                    }},
                {3, InvokeKind::PropertyGet,
                    [](TThing& self, DispArgs& args) { return OleVariant(self.m_items.value(args[0].toInt())); }},
                {3, InvokeKind::PropertyPut,
                    [](TThing& self, DispArgs& args) {
                        self.m_items[args[0].toInt()] = args.putValue().toString();
                        return OleVariant();
                    }},
                {4, InvokeKind::Method,
                    [](TThing&, DispArgs& args) -> OleVariant { throw Exception(args[0].toString()); }},
                {5, InvokeKind::Method,
                    [](TThing&, DispArgs&) { return OleVariant(makeComObject<TThing>().query<IDispatch>()); }},
                {6, InvokeKind::PropertyGet, [](TThing& self, DispArgs&) { return OleVariant(self.m_partner); }},
                {6, InvokeKind::PropertyPut,
                    [](TThing& self, DispArgs& args) {
                        self.m_partner = args.putValue().toDispatch();
                        return OleVariant();
                    }},
                {7, InvokeKind::Method,
                    [](TThing&, DispArgs& args) {
                        double sum = 0;
                        for (const OleVariant& item : args[0].toArray()) {
                            sum += item.toDouble();
                        }
                        return OleVariant(sum);
                    }},
                {8, InvokeKind::PropertyGet, [](TThing&, DispArgs&) { return OleVariant(0.25); }},
                {9, InvokeKind::PropertyGet, [](TThing&, DispArgs&) { return OleVariant(true); }},
            });
        return table;
    }

    QString m_name = QStringLiteral("вещь");
    QMap<int, QString> m_items;
    ComPtr<IDispatch> m_partner;
};

class ScriptHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Registry::useMemoryStore();
        m_module
            = std::make_unique<ComModule>(modulePathOf(reinterpret_cast<const void*>(&thingTypeLib)), thingTypeLib());
        m_module->addFactory<TThing>(thingClassId(), QStringLiteral("Thing"), QStringLiteral("Вещь"));
        ASSERT_EQ(m_module->registerServer(), S_OK);
        m_objects = comObjectCount();
    }
    void TearDown() override
    {
        m_host.reset();
        clearErrorInfo();
        EXPECT_EQ(comObjectCount(), m_objects) << "the scripts' objects must be released";
        m_module.reset();
    }

    ScriptHost& host()
    {
        if (!m_host) {
            m_host = std::make_unique<ScriptHost>([this](const QString& line) { m_printed.append(line); });
        }
        return *m_host;
    }

    QString failureOf(const QString& program)
    {
        try {
            host().evaluate(program, QStringLiteral("test.js"));
        } catch (const EScriptError& e) {
            return e.message();
        }
        return QStringLiteral("<no failure>");
    }

    std::unique_ptr<ComModule> m_module;
    std::unique_ptr<ScriptHost> m_host;
    QStringList m_printed;
    std::int32_t m_objects = 0;
};

TEST_F(ScriptHostTest, ScriptsCallReadAndWriteMembersByName)
{
    host().evaluate(QStringLiteral(R"(
        var thing = createObject("ScriptTest.Thing");
        print(thing.Add(2, 40));
        print(thing.Name);
        thing.Name = "Котельная";
        print(thing.Name);
        thing.Items.set(3, "три");
        print(thing.Items(3), thing.Items(4) === "");
        print(thing.Ratio, thing.Flag, typeof thing.Add);
        print(thing.Sum([1, 2.5, "3"]));
    )"));
    EXPECT_EQ(m_printed, (QStringList {"42", "вещь", "Котельная", "три true", "0.25 true function", "6.5"}));
}

TEST_F(ScriptHostTest, ObjectsTravelBetweenScriptAndMembers)
{
    host().evaluate(QStringLiteral(R"(
        var thing = createObject("ScriptTest.Thing");
        var child = thing.Child();
        child.Name = "дочь";
        thing.Partner = child;
        print(thing.Partner.Name);
        print(String(thing), "Name" in thing, "Nothing" in thing);
        thing.Partner = null;
        print(thing.Partner === null);
    )"));
    EXPECT_EQ(m_printed, (QStringList {"дочь", "[object IThing] true false", "true"}));
}

TEST_F(ScriptHostTest, AFailingMemberRaisesItsMessage)
{
    EXPECT_EQ(failureOf(QStringLiteral("var t = createObject('ScriptTest.Thing');\nt.Fail('Сломалось');")),
        QStringLiteral("test.js:2: Сломалось"));
    // The script may catch it.
    host().evaluate(QStringLiteral(
        "try { createObject('ScriptTest.Thing').Fail('поймано'); } catch (e) { print('caught', e.message); }"));
    EXPECT_EQ(m_printed, (QStringList {"caught поймано"}));
}

TEST_F(ScriptHostTest, UnknownMembersAndBadCallsAreScriptErrors)
{
    EXPECT_EQ(failureOf(QStringLiteral("createObject('ScriptTest.Thing').Nothing")),
        QStringLiteral("test.js:1: Метод 'Nothing' не поддерживается объектом автоматизации"));
    EXPECT_EQ(failureOf(QStringLiteral("createObject('ScriptTest.Thing').Add(1)")),
        QStringLiteral("test.js:1: ") + hresultMessage(DISP_E_BADPARAMCOUNT));
    EXPECT_EQ(failureOf(QStringLiteral("createObject('ScriptTest.Thing').Add('a', 1)")),
        QStringLiteral("test.js:1: ") + hresultMessage(DISP_E_TYPEMISMATCH));
    EXPECT_EQ(failureOf(QStringLiteral("createObject('ScriptTest.Thing').Ratio = 5")),
        QStringLiteral("test.js:1: ") + hresultMessage(DISP_E_MEMBERNOTFOUND));
    EXPECT_EQ(failureOf(QStringLiteral("createObject('ScriptTest.Thing').Add({}, 1)")),
        QStringLiteral("test.js:1: Значение «[object Object]» не передаётся объекту автоматизации"));
}

TEST_F(ScriptHostTest, CreatingAnUnknownClassFails)
{
    EXPECT_EQ(failureOf(QStringLiteral("createObject('ScriptTest.Nothing')")),
        QStringLiteral("test.js:1: Класс \"ScriptTest.Nothing\" не зарегистрирован"));
}

TEST_F(ScriptHostTest, ScriptErrorsNameTheFileAndLine)
{
    EXPECT_EQ(failureOf(QStringLiteral("var a = 1;\nthrow new Error('нет');")), QStringLiteral("test.js:2: нет"));
    EXPECT_EQ(failureOf(QStringLiteral("throw 'просто текст';")), QStringLiteral("test.js:1: просто текст"));
    EXPECT_TRUE(failureOf(QStringLiteral("var = ;")).startsWith(QStringLiteral("test.js:1: ")));
}

TEST_F(ScriptHostTest, RunFileReadsTheScript)
{
    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("script.js"));
    QFile file(fileName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("print('из файла', 1 + 1);\n");
    file.close();
    host().runFile(fileName);
    EXPECT_EQ(m_printed, (QStringList {"из файла 2"}));
    try {
        host().runFile(dir.filePath(QStringLiteral("missing.js")));
        ADD_FAILURE() << "a missing file ran";
    } catch (const EScriptError& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Не удалось открыть сценарий ")))
            << e.message().toStdString();
    }
}

TEST_F(ScriptHostTest, EndingTheHostReleasesWhatScriptsHold)
{
    host().evaluate(
        QStringLiteral("var kept = createObject('ScriptTest.Thing'); var more = [kept.Child(), kept.Child()];"));
    EXPECT_EQ(host().heldObjectCount(), 3);
    EXPECT_EQ(comObjectCount(), m_objects + 3);
    m_host.reset();
    EXPECT_EQ(comObjectCount(), m_objects);
}

TEST_F(ScriptHostTest, ObjectsWrappedByTheHostAreScriptObjects)
{
    ComPtr<TThing> thing = makeComObject<TThing>();
    host().engine().globalObject().setProperty(QStringLiteral("given"), host().wrap(thing.get()));
    host().evaluate(QStringLiteral("given.Name = 'передана';"));
    EXPECT_EQ(thing->m_name, QStringLiteral("передана"));
    EXPECT_TRUE(host().wrap(nullptr).isNull());
}

} // namespace
