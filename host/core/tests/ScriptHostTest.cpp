/*
 * Runs scripts at three levels: in a ScriptHost inside the test process, through RunScriptCommand
 * with the real plug-in, and as the geldarro program in a child process. The first level uses a
 * small automation class registered by the fixture, which counts live COM objects before and after
 * a test to catch leaked ones. The other two compare printed lines, error texts and exit codes.
 * Many expectations hold exact line numbers or whole messages, so a line added to a script or a
 * reworded text breaks them.
 */
#include "host/core/ScriptHost.h"

#include "platform/com/ClassFactory.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/DispatchImpl.h"
#include "platform/core/tests/ImmutableFlag.h"
#include "platform/registry/Registry.h"

#include "HostTestFiles.h"
#include "tests/main/QtPrinters.h"

#include "tests/main/ChildProcess.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJSEngine>
#include <QMessageBox>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// A script of a test stops after a minute, whatever goes wrong.
ScriptLimits testLimits()
{
    ScriptLimits limits;
    // Ample for an ordinary test script, while one that hangs still ends; tests of the time limit
    // itself set one second instead.
    limits.timeoutSeconds = 60;
    return limits;
}

// A small automation object for the scripts: what the plug-in's objects
// offer, in one interface.
struct IThing : IDispatch
{
    // Nothing is declared beside the identifier: scripts reach the members by name, through the
    // type library and the dispatch table below, not through virtual methods.
    TV_INTERFACE_IID("{5C000001-0000-4000-8000-000000000001}")
};

// One source for the class id, as the type library and the factory have to agree on it.
const QUuid& thingClassId()
{
    static const QUuid id(QStringLiteral("{5C000002-0000-4000-8000-000000000001}"));
    return id;
}

ComPtr<ITypeLib> thingTypeLib()
{
    // Built on first use and then shared, so the dispatch table and the module describe the same
    // library.
    static const ComPtr<ITypeLib> lib = [] {
        TypeLibBuilder builder(QStringLiteral("ScriptTest"),
            QUuid(QStringLiteral("{5C000000-0000-4000-8000-000000000001}")), 1, 0,
            QStringLiteral("Script test objects"));
        // Refers to the interface by name, before the builder has it. It types Child and Partner
        // as objects of the same kind.
        const TypeDesc thing = TypeDesc::interfaceType(QStringLiteral("IThing"));
        // The numbers are the members' dispatch ids and have to match the entries of
        // TThing::dispatchTable. Ratio and Flag can be read only, which
        // UnknownMembersAndBadCallsAreScriptErrors relies on.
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
            .propertyGet(9, QStringLiteral("Flag"), varBoolean)
            .property(10, QStringLiteral("Tag"), varVariant)
            .method(11, QStringLiteral("Ask"), {{QStringLiteral("Kind"), varInteger}}, varInteger);
        // Library name and class name together give what the scripts pass to createObject:
        // ScriptTest.Thing.
        builder.addCoClass(QStringLiteral("Thing"), thingClassId(), QStringLiteral("Вещь"), {QStringLiteral("IThing")});
        return builder.build();
    }();
    return lib;
}

// The object behind IThing. Small lambdas in a table do the work, so that what the tests exercise
// is the passage of arguments, results and errors between script and object.
class TThing : public TAutoObject<TThing, IThing>
{
public:
    static const DispatchTable<TThing>& dispatchTable()
    {
        // Made once for the class: a lambda gets its object as a parameter, so one table serves
        // all instances.
        static const DispatchTable<TThing> table(thingTypeLib(), IThing::iid(),
            {
                {1, InvokeKind::Method,
                    [](TThing&, DispArgs& args) { return OleVariant(args[0].toInt() + args[1].toInt()); }},
                {2, InvokeKind::PropertyGet, [](TThing& self, DispArgs&) { return OleVariant(self.m_name); }},
                {2, InvokeKind::PropertyPut,
                    [](TThing& self, DispArgs& args) {
                        // The new value arrives apart from the arguments: putValue() holds it,
                        // while args[0] is the index where a property has one, as Items does.
                        self.m_name = args.putValue().toString();
                        return OleVariant();
                    }},
                {3, InvokeKind::PropertyGet,
                    [](TThing& self, DispArgs& args) { return OleVariant(self.m_items.value(args[0].toInt())); }},
                {3, InvokeKind::PropertyPut,
                    [](TThing& self, DispArgs& args) {
                        // thing.Items.set(3, "три") comes here with 3 as args[0] and the text as
                        // putValue().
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
                        // The partner is held by reference count, and null puts an empty pointer
                        // here, which lets the former partner go.
                        self.m_partner = args.putValue().toDispatch();
                        return OleVariant();
                    }},
                {7, InvokeKind::Method,
                    [](TThing&, DispArgs& args) {
                        // The items are converted one by one, so an array may mix numbers with
                        // texts that read as numbers.
                        double sum = 0;
                        for (const OleVariant& item : args[0].toArray()) {
                            sum += item.toDouble();
                        }
                        return OleVariant(sum);
                    }},
                {8, InvokeKind::PropertyGet, [](TThing&, DispArgs&) { return OleVariant(0.25); }},
                {9, InvokeKind::PropertyGet, [](TThing&, DispArgs&) { return OleVariant(true); }},
                {10, InvokeKind::PropertyGet, [](TThing& self, DispArgs&) { return self.m_tag; }},
                {10, InvokeKind::PropertyPut,
                    [](TThing& self, DispArgs& args) {
                        // Kept as a variant without conversion, so a script can put nested arrays
                        // in and read them back.
                        self.m_tag = args.putValue();
                        return OleVariant();
                    }},
                {11, InvokeKind::Method, [](TThing&, DispArgs& args) { return OleVariant(ask(args[0].toInt())); }},
            });
        return table;
    }

    // A modal window that nobody answers: a dialog (kind 0) or a message box; what it ended with.
    static std::int32_t ask(std::int32_t kind)
    {
        if (kind == 0) {
            QDialog dialog;
            dialog.setWindowTitle(QStringLiteral("Вопрос"));
            // Blocks in an event loop of its own until the window is closed or hidden. This is how
            // a test gets a script waiting inside a member call.
            return dialog.exec();
        }
        QMessageBox box(QMessageBox::Question, QStringLiteral("Вопрос"), QStringLiteral("Продолжить?"),
            QMessageBox::Yes | QMessageBox::No);
        return box.exec();
    }

    QString m_name = QStringLiteral("вещь");
    // An index that was not put reads as an empty text, the default of QMap::value; the scripts
    // test for it with === "".
    QMap<int, QString> m_items;
    ComPtr<IDispatch> m_partner;
    OleVariant m_tag;
};

// Registers TThing in an in-memory registry and gives a test its host on demand. After the test no
// COM object may remain beyond those counted in SetUp.
class ScriptHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Has to come before registerServer, so that the class is entered in the memory store.
        Registry::useMemoryStore();
        // The address of a function in this program lets modulePathOf find the path of the binary
        // that holds the class.
        m_module
            = std::make_unique<ComModule>(modulePathOf(reinterpret_cast<const void*>(&thingTypeLib)), thingTypeLib());
        m_module->addFactory<TThing>(thingClassId(), QStringLiteral("Thing"), QStringLiteral("Вещь"));
        ASSERT_EQ(m_module->registerServer(), S_OK);
        // Taken after registration, so what the module itself holds is not counted against the
        // scripts.
        m_objects = comObjectCount();
    }
    void TearDown() override
    {
        // The order matters: the host lets go of the scripts' objects and the pending error
        // information is cleared before the count, and the module with its factory goes last,
        // after the objects it made.
        m_host.reset();
        clearErrorInfo();
        EXPECT_EQ(comObjectCount(), m_objects) << "the scripts' objects must be released";
        m_module.reset();
    }

    // Made at first use, so a test may reset m_host and get a fresh engine from the next call, as
    // the memory test does for each script.
    ScriptHost& host()
    {
        if (!m_host) {
            // One entry for each print call, its arguments joined by a space.
            m_host = std::make_unique<ScriptHost>([this](const QString& line) { m_printed.append(line); });
            m_host->setLimits(testLimits());
        }
        return *m_host;
    }

    // Turns the expected script error into its text for comparison. A script that runs to its end
    // gives the marker text below, so a missing error shows up as a mismatch and not as an empty
    // string.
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
    // Declared after the module, so it is destroyed before the module even where TearDown did not
    // reset them.
    std::unique_ptr<ScriptHost> m_host;
    QStringList m_printed;
    std::int32_t m_objects = 0;
};

TEST_F(ScriptHostTest, ScriptsCallReadAndWriteMembersByName)
{
    // JavaScript has no assignment to a call, so an indexed property is read as Items(3) but
    // written through Items.set(3, value).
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
    // The sum is 1 + 2.5 + 3, with the text "3" converted. Items(4) was not put and equals the
    // empty text.
    EXPECT_EQ(m_printed, (QStringList {"42", "вещь", "Котельная", "три true", "0.25 true function", "6.5"}));
}

TEST_F(ScriptHostTest, ObjectsTravelBetweenScriptAndMembers)
{
    // Partner is handed the script's own object and gives back one that still has the child's
    // name. Null travels both ways as JavaScript's null.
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
    // Asking with "in" for an unknown name gives false and raises nothing, unlike reading it.
    EXPECT_EQ(m_printed, (QStringList {"дочь", "[object IThing] true false", "true"}));
}

// What a name is is asked once a type and a method made once an object:
// each object's methods still call that object, held apart from the
// script's object or taken twice, and a name unknown to the type stays
// unknown, with its message, every time it is asked.
TEST_F(ScriptHostTest, MembersKeptForATypeServeEachObjectOfIt)
{
    // add is called without its object and still works, being bound to first. Partner is cleared
    // before the two change roles: two things that hold each other would keep their reference
    // counts above zero, and the count in TearDown would fail.
    host().evaluate(QStringLiteral(R"(
        var first = createObject("ScriptTest.Thing");
        var second = first.Child();
        first.Name = "первая";
        second.Name = "вторая";
        var add = first.Add;
        print(add === first.Add, first.Add === second.Add, add(1, 2));
        first.Partner = second;
        print(first.Partner.Name, first.Partner.Partner === null);
        first.Partner = null;
        second.Partner = first;
        print(second.Partner.Name);
        second.Partner = null;
        for (var i = 0; i < 2; i++) {
            try { first.Nothing; } catch (e) { print(e.message); }
        }
        print("Nothing" in second, "Items" in second, second.Items(7) === "");
    )"));
    // The first line shows that an object gives the same function each time it is asked, while
    // first.Add and second.Add differ because each is bound to its own object.
    EXPECT_EQ(m_printed,
        (QStringList {"true false 3", "вторая true", "первая",
            "Метод 'Nothing' не поддерживается объектом автоматизации",
            "Метод 'Nothing' не поддерживается объектом автоматизации", "false true true"}));
}

TEST_F(ScriptHostTest, AFailingMemberRaisesItsMessage)
{
    // The call stands on the script's second line, hence test.js:2; the text after it is the one
    // given to Fail.
    EXPECT_EQ(failureOf(QStringLiteral("var t = createObject('ScriptTest.Thing');\nt.Fail('Сломалось');")),
        QStringLiteral("test.js:2: Сломалось"));
    // The script may catch it.
    host().evaluate(QStringLiteral(
        "try { createObject('ScriptTest.Thing').Fail('поймано'); } catch (e) { print('caught', e.message); }"));
    EXPECT_EQ(m_printed, (QStringList {"caught поймано"}));
}

TEST_F(ScriptHostTest, UnknownMembersAndBadCallsAreScriptErrors)
{
    // In order: a name the type lacks, too few arguments, a text where a number is due, a write to
    // a property that can only be read, and a plain script object, which has no automation
    // counterpart. hresultMessage supplies the standard texts, so they are not repeated here.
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

TEST_F(ScriptHostTest, ArraysThatCannotBeHandedOverAreScriptErrors)
{
    // The first two rows are rings, direct and through a second array. NestedTooDeep wraps a
    // number 65 times, one level past the bound. The two length rows set length alone, so the
    // script itself stores no elements. In the last row each inner array of 600000 is below
    // 1048576, but together they make 1200000: the bound is on the whole value.
    const struct
    {
        const char* name;
        const char* script;
        const char16_t* failure;
    } cases[] = {
        {"HoldsItself", "var t = createObject('ScriptTest.Thing');\nvar x = [];\nx[0] = x;\nt.Tag = x;",
            u"test.js:4: Массив содержит сам себя и не передаётся объекту автоматизации"},
        {"HoldsItsHolder",
            "var t = createObject('ScriptTest.Thing');\nvar x = [], y = [x];\nx[0] = y;\nt.Tag = [1, x];",
            u"test.js:4: Массив содержит сам себя и не передаётся объекту автоматизации"},
        {"NestedTooDeep",
            "var t = createObject('ScriptTest.Thing');\nvar a = 1;\nfor (var i = 0; i < 65; ++i) a = [a];\nt.Tag = a;",
            u"test.js:4: Массивы вложены глубже 64 уровней и не передаются объекту автоматизации"},
        {"HugeLength", "var t = createObject('ScriptTest.Thing');\nvar x = [];\nx.length = 1e9;\nt.Tag = x;",
            u"test.js:4: Массив из 1000000000 элементов слишком велик: объекту автоматизации передаётся не больше "
            u"1048576 элементов"},
        {"LongestLength", "var t = createObject('ScriptTest.Thing');\nvar x = [];\nx.length = 4294967295;\nt.Sum(x);",
            u"test.js:4: Массив из 4294967295 элементов слишком велик: объекту автоматизации передаётся не больше "
            u"1048576 элементов"},
        {"TooManyInAll", "var t = createObject('ScriptTest.Thing');\nt.Tag = [new Array(600000), new Array(600000)];",
            u"test.js:2: Массив из 600000 элементов слишком велик: объекту автоматизации передаётся не больше "
            u"1048576 элементов"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(failureOf(QString::fromUtf8(row.script)), QString::fromUtf16(row.failure));
    }
}

TEST_F(ScriptHostTest, ArraysWithinTheBoundsAreHandedOver)
{
    // The counterpart of the rows above: exactly 64 levels pass, an array used in two places is no
    // ring, and a hole comes back as undefined. sparse[5] = 7 makes a length of 6, which survives
    // the way there and back.
    host().evaluate(QStringLiteral(R"(
        var t = createObject('ScriptTest.Thing');
        var a = 'низ';
        for (var i = 0; i < 64; ++i) a = [a];
        t.Tag = a;
        var b = t.Tag, depth = 0;
        while (Array.isArray(b)) { b = b[0]; ++depth; }
        print(depth, b);
        var shared = [1, 2];
        t.Tag = [shared, [shared]];
        print(t.Tag[1][0][1]);
        var sparse = [];
        sparse[5] = 7;
        t.Tag = sparse;
        print(t.Tag.length, t.Tag[5], t.Tag[0]);
    )"));
    EXPECT_EQ(m_printed, (QStringList {"64 низ", "2", "6 7 undefined"}));
}

TEST_F(ScriptHostTest, CreatingAnUnknownClassFails)
{
    EXPECT_EQ(failureOf(QStringLiteral("createObject('ScriptTest.Nothing')")),
        QStringLiteral("test.js:1: Класс \"ScriptTest.Nothing\" не зарегистрирован"));
}

TEST_F(ScriptHostTest, ScriptErrorsNameTheFileAndLine)
{
    EXPECT_EQ(failureOf(QStringLiteral("var a = 1;\nthrow new Error('нет');")), QStringLiteral("test.js:2: нет"));
    // What a script throws need not be an Error: a bare text is reported with its file and line
    // too.
    EXPECT_EQ(failureOf(QStringLiteral("throw 'просто текст';")), QStringLiteral("test.js:1: просто текст"));
    // The wording of a syntax error is the engine's own, so the comparison stops after the file
    // and line.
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
}

TEST_F(ScriptHostTest, RunFileRefusesWhatIsNoScriptFile)
{
    QTemporaryDir dir;
    QFile large(dir.filePath(QStringLiteral("large.js")));
    ASSERT_TRUE(large.open(QIODevice::WriteOnly));
    // One byte over the bound. resize sets the length without writing contents, so the test need
    // not produce 64 MB of text.
    ASSERT_TRUE(large.resize(MaxScriptFileSize + 1));
    large.close();
    // Each refusal names the path and its reason. /dev/zero opens and would deliver bytes without
    // end, so the kind of file has to be checked and not the size alone.
    const struct
    {
        const char* name;
        QString fileName;
        QString failure;
    } cases[] = {
        {"Missing", dir.filePath(QStringLiteral("missing.js")),
            QStringLiteral("Не удалось открыть сценарий %1: такого файла или папки нет")
                .arg(dir.filePath(QStringLiteral("missing.js")))},
        {"Folder", dir.path(), QStringLiteral("Сценарий %1 не является обычным файлом").arg(dir.path())},
        {"Device", QStringLiteral("/dev/zero"), QStringLiteral("Сценарий /dev/zero не является обычным файлом")},
        {"TooLarge", large.fileName(),
            QStringLiteral("Сценарий %1 слишком велик: 67108865 байт, допустимо не больше 67108864")
                .arg(large.fileName())},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        try {
            host().runFile(row.fileName);
            ADD_FAILURE() << "ran";
        } catch (const EScriptError& e) {
            EXPECT_EQ(e.message(), row.failure);
        }
    }
    EXPECT_EQ(m_printed, QStringList());
}

// A call's arguments are counted before any is taken, whichever way a
// script reaches the member: a method, an indexed property read or put.
TEST_F(ScriptHostTest, CallsWithMoreArgumentsThanAnyMemberTakesAreScriptErrors)
{
    // The numbers are lengths of the spread array: 65 is one past the bound, 100000 far past it.
    const std::pair<const char*, const char*> calls[] = {
        {"t.Add(...many)", "65"},
        {"t.Add(...many)", "100000"},
        {"t.Items(...many)", "65"},
        {"t.Items.set(...many)", "100000"},
    };
    for (const auto& [call, count] : calls) {
        SCOPED_TRACE(call);
        SCOPED_TRACE(count);
        EXPECT_EQ(failureOf(QStringLiteral("var t = createObject('ScriptTest.Thing'), many = new Array(%1).fill(1);\n"
                                           "%2;")
                                .arg(QLatin1String(count), QLatin1String(call))),
            QStringLiteral("test.js:2: Вызов с %1 аргументами: допустимо не больше 64").arg(QLatin1String(count)));
    }
    // Up to the bound the member answers for itself.
    EXPECT_EQ(failureOf(QStringLiteral("var t = createObject('ScriptTest.Thing');\n"
                                       "t.Add(...new Array(64).fill(1));")),
        QStringLiteral("test.js:2: ") + hresultMessage(DISP_E_BADPARAMCOUNT));
}

// What the engine holds now, as the script host measures it.
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    // The second field of statm is the resident size in pages, turned into bytes at 4096 a page:
    // 2000 pages give 8192000.
    return statm.readAll().split(' ').value(1).toLongLong() * 4096;
}

TEST_F(ScriptHostTest, ScriptsPastTheirTimeAreStoppedWhereTheyStand)
{
    ScriptLimits limits = testLimits();
    // Shorter than the fixture's minute, so that a row ends after about a second.
    limits.timeoutSeconds = 1;
    host().setLimits(limits);
    const struct
    {
        const char* name;
        const char* script;
        const char16_t* failure;
    } cases[] = {
        // A loop that calls nothing of the host is stopped, but no line is known.
        {"EndlessLoop", "var i = 0;\nwhile (true) { ++i; }",
            u"test.js: Сценарий прерван: время выполнения превысило 1 с"},
        {"CatchingLoop", "for (;;) {\n  try { for (;;) {} } catch (e) {}\n}",
            u"test.js: Сценарий прерван: время выполнения превысило 1 с"},
        {"CallingLoop", "var t = createObject('ScriptTest.Thing');\nfor (;;) {\n  t.Name = 'x';\n}",
            u"test.js:3: Сценарий прерван: время выполнения превысило 1 с"},
        {"CatchingCalls",
            "var t = createObject('ScriptTest.Thing');\nfor (;;) {\n  try { print(t.Name); } catch (e) {}\n}",
            u"test.js:3: Сценарий прерван: время выполнения превысило 1 с"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        try {
            host().evaluate(QString::fromUtf8(row.script), QStringLiteral("test.js"));
            ADD_FAILURE() << "ran to its end";
        } catch (const EScriptStopped& e) {
            EXPECT_EQ(e.message(), QString::fromUtf16(row.failure));
            // Zero tells a stop by the limit from one by a signal.
            EXPECT_EQ(e.signalNumber(), 0);
        }
    }
    // The host runs the next script as before.
    m_printed.clear();
    // Uses the same host object as the stopped runs, so this fails if an interruption outlasts the
    // script it was meant for.
    host().evaluate(QStringLiteral("print('дальше')"));
    EXPECT_EQ(m_printed, QStringList {QStringLiteral("дальше")});
}

namespace {

// One kind of window to wait in. PrintTo makes GoogleTest show the row's name in place of its raw
// bytes.
struct ModalKindRow
{
    const char* name;
    int kind;
};

void PrintTo(const ModalKindRow& row, std::ostream* out)
{
    *out << row.name;
}

// A script stopped while a member waits in a modal window; a suite of its
// own, as it runs under ThreadSanitizer where ScriptHostTest does not.
class ScriptStopInWindowTest : public ScriptHostTest, public ::testing::WithParamInterface<ModalKindRow>
{
};

} // namespace

TEST_P(ScriptStopInWindowTest, TheWindowIsClosedAndTheScriptStoppedAtTheMembersLine)
{
    ScriptLimits limits = testLimits();
    limits.timeoutSeconds = 1;
    host().setLimits(limits);
    const QString script = QStringLiteral("var t = createObject('ScriptTest.Thing');\n"
                                          "print('спрашиваю');\n"
                                          "print(t.Ask(%1));\n"
                                          "print('дальше');\n")
                               .arg(GetParam().kind);
    // Far past the stop: a window the stop does not reach fails the test instead of hanging it.
    bool rescued = false;
    // Fires from the window's own event loop, as the test itself is blocked inside evaluate while
    // the window is open.
    QTimer rescue;
    rescue.setSingleShot(true);
    QObject::connect(&rescue, &QTimer::timeout, [&rescued] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            rescued = true;
            // Hiding a dialog ends its exec(), so evaluate can go on and the flag fails the test.
            modal->hide();
        }
    });
    rescue.start(30000);
    try {
        host().evaluate(script, QStringLiteral("test.js"));
        ADD_FAILURE() << "ran to its end";
    } catch (const EScriptStopped& e) {
        EXPECT_EQ(e.message(), QStringLiteral("test.js:3: Сценарий прерван: время выполнения превысило 1 с"));
    }
    EXPECT_EQ(m_printed, QStringList {QStringLiteral("спрашиваю")});
    EXPECT_FALSE(rescued);
    // A modal window left behind would go on blocking the windows of later tests.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // Nothing of the stop is left to close the windows of what comes next.
    QDialog later;
    later.setModal(true);
    // Shown without exec, so the test stays in control while processEvents delivers whatever might
    // still close the window.
    later.show();
    QApplication::processEvents();
    EXPECT_TRUE(later.isVisible());
}

// The numbers are the argument of TThing::ask: 0 opens the plain dialog, 1 the message box.
INSTANTIATE_TEST_SUITE_P(ScriptHost, ScriptStopInWindowTest,
    ::testing::Values(ModalKindRow {"Dialog", 0}, ModalKindRow {"MessageBox", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptHostTest, ScriptsPastTheirMemoryAreStoppedWithAMessage)
{
    // One script doubles a single text, the other keeps adding arrays of 100000 numbers: memory
    // grows in one large piece or in many smaller ones.
    const char* const scripts[] = {
        "var s = 'x';\nfor (;;) s += s;",
        "var kept = [];\nfor (;;) kept.push(new Array(100000).fill(1.5));",
    };
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        ScriptLimits limits = testLimits();
        // The limit is compared with the whole process, so it starts from what is resident now and
        // leaves 128 MB more. A fixed figure would depend on what the tests before had used.
        limits.memoryBytes = residentBytes() + (128 << 20);
        host().setLimits(limits);
        try {
            host().evaluate(QString::fromUtf8(script), QStringLiteral("test.js"));
            ADD_FAILURE() << "ran to its end";
        } catch (const EScriptStopped& e) {
            // Shifted back to whole megabytes, as the message gives them: with 300 MB resident at
            // the start it would read 428.
            EXPECT_EQ(e.message(),
                QStringLiteral("test.js: Сценарий прерван: занято больше %1 МБ памяти").arg(limits.memoryBytes >> 20));
        }
        // The next script gets a fresh engine, and the memory the last one filled is given up
        // before residentBytes measures again.
        m_host.reset();
    }
}

TEST_F(ScriptHostTest, EndingTheHostReleasesWhatScriptsHold)
{
    host().evaluate(
        QStringLiteral("var kept = createObject('ScriptTest.Thing'); var more = [kept.Child(), kept.Child()];"));
    // kept and the two children in more.
    EXPECT_EQ(host().heldObjectCount(), 3);
    EXPECT_EQ(comObjectCount(), m_objects + 3);
    // No collection is asked for first: ending the host has to release the objects by itself.
    m_host.reset();
    EXPECT_EQ(comObjectCount(), m_objects);
}

// A script never lets the event loop run: what it dropped is released as
// the engine collects it, not when the loop would have deleted it.
TEST_F(ScriptHostTest, ObjectsAScriptDroppedAreReleasedByTheCollectionWhileItRuns)
{
    // The loop drops 1000 children, while kept and last stay reachable as globals: these are the
    // two objects expected below.
    host().evaluate(QStringLiteral("var kept = createObject('ScriptTest.Thing');\n"
                                   "for (var i = 0; i < 1000; i++) { kept.Child().Name = 'x' + i; }\n"
                                   "var last = kept.Child();"));
    // Called with no event loop in between, so deletion put off to the loop could not bring the
    // counts down.
    host().engine().collectGarbage();
    EXPECT_EQ(comObjectCount(), m_objects + 2);
    EXPECT_EQ(host().heldObjectCount(), 2);
    // last still answers after the collection, so what was released did not include an object the
    // script can reach.
    EXPECT_EQ(host().evaluate(QStringLiteral("last.Name = 'y'; kept.Child(); last.Name;")).toString(), u"y");
}

// Whatever a script did with an object it dropped (called a method, read a
// property or an indexed one, asked a name, made it a text), the collection
// releases it: nothing the host keeps for the type or the name holds it.
TEST_F(ScriptHostTest, ObjectsWhoseMembersAScriptUsedAreReleasedByTheCollection)
{
    // c is the child made in each round of the loop below. The uses take different ways into the
    // object, so a reference kept behind by one of them shows up under its own trace.
    const char* const uses[] = {
        "c.Add(1, 2)",
        "c.Name",
        "c.Name = 'x'",
        "c.Items(1)",
        "c.Items.set(1, 'x')",
        "'Name' in c",
        "String(c)",
        "c.Partner = kept",
    };
    for (const char* use : uses) {
        SCOPED_TRACE(use);
        // A new host for each use, so that the counts below hold nothing from the row before.
        m_host.reset();
        // c is set to null at the end because the global would hold the last child. 101 objects
        // are made, and kept alone remains.
        host().evaluate(QStringLiteral("var kept = createObject('ScriptTest.Thing');\n"
                                       "for (var i = 0; i < 100; i++) { var c = kept.Child(); %1; }\n"
                                       "c = null;")
                            .arg(QLatin1String(use)));
        host().engine().collectGarbage();
        EXPECT_EQ(host().heldObjectCount(), 1);
        EXPECT_EQ(comObjectCount(), m_objects + 1);
    }
}

// The accessors of a type are a script's to take: handed anything but an
// object of the type, they raise a script error.
TEST_F(ScriptHostTest, AccessorsHandedAnotherValueAreScriptErrors)
{
    // The accessors sit on the prototype of the wrapper, so a script can take them off and call
    // them on a foreign value, or reach them through the prototype itself or through an object
    // derived from the wrapper.
    const char* const misuses[] = {
        "Object.getOwnPropertyDescriptor(Object.getPrototypeOf(t), 'Name').get.call({})",
        "Object.getOwnPropertyDescriptor(Object.getPrototypeOf(t), 'Name').set.call(5, 'x')",
        "Object.getPrototypeOf(t).Name",
        "Object.create(t).Name",
        "Object.create(t).Ratio = 1",
    };
    for (const char* misuse : misuses) {
        SCOPED_TRACE(misuse);
        EXPECT_EQ(failureOf(QStringLiteral("var t = createObject('ScriptTest.Thing'); t.Name; t.Name = 'y';\n%1;")
                                .arg(QLatin1String(misuse))),
            QStringLiteral("test.js:2: Значение не является объектом автоматизации"));
    }
    // The objects themselves are as they were.
    EXPECT_EQ(
        host().evaluate(QStringLiteral("t.Name + ' ' + ('Name' in t) + ' ' + t.Add(1, 2)")).toString(), u"y true 3");
}

// A name asked with "in" before any object of the type was read by it is
// known by the type all the same, and so is an unknown one.
TEST_F(ScriptHostTest, NamesAskedFirstByInAreTheType)
{
    // "in" comes before the first read of Items and Add, so a wrong answer remembered from that
    // first question would spoil the calls that follow.
    host().evaluate(QStringLiteral(R"(
        var t = createObject("ScriptTest.Thing");
        print("Items" in t, "Nothing" in t, "Add" in t);
        print(t.Items(2) === "", typeof t.Add, t.Add(2, 3));
        try { t.Nothing; } catch (e) { print(e.message); }
    )"));
    EXPECT_EQ(m_printed,
        (QStringList {
            "true false true", "true function 5", "Метод 'Nothing' не поддерживается объектом автоматизации"}));
}

TEST_F(ScriptHostTest, ObjectsWrappedByTheHostAreScriptObjects)
{
    ComPtr<TThing> thing = makeComObject<TThing>();
    // Gives the script an object made in C++ as a global. The test keeps its own reference and can
    // look at m_name directly.
    host().engine().globalObject().setProperty(QStringLiteral("given"), host().wrap(thing.get()));
    host().evaluate(QStringLiteral("given.Name = 'передана';"));
    EXPECT_EQ(thing->m_name, QStringLiteral("передана"));
    // No object becomes the script's null, not a wrapper around nothing.
    EXPECT_TRUE(host().wrap(nullptr).isNull());
}

} // namespace

// --- The script command with the real plug-in ------------------------------------

namespace {

QString exampleScript(const QString& fileName)
{
    // cleanPath takes out the .. steps, so the path reads plainly in messages.
    return QDir::cleanPath(QStringLiteral(TEST_DATA_DIR "/../../../../examples/") + fileName);
}

// What order-network.js prints, the source first and then each node after the one named behind its
// arrow. Shared by the test in this process and the one that runs the program.
const QStringList orderedExampleNetwork {
    "1 Котельная (источник)",
    "2 Узел 1 <- Котельная",
    "3 Школа <- Котельная",
    "4 Дом 1 <- Узел 1",
    "5 Узел 2 <- Узел 1",
    "6 Дом 2 <- Узел 2",
    "7 Дом 3 <- Узел 2",
};

// Runs script files inside the test process with the plug-in built beside the host, so a failure
// can be compared as the text of an exception without starting a program.
class ScriptCommandTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Registry::useMemoryStore();
        // Asserted here so that a missing plug-in is told once as such, not as an odd failure of
        // some script.
        ASSERT_TRUE(QFileInfo::exists(besideHost(QStringLiteral("Torrevane.plg"))))
            << "the plug-in is built beside the host";
    }

    // Writes to the same script.js each time, so a later call replaces the earlier script.
    QString writeScript(const QString& text)
    {
        const QString fileName = m_dir.filePath(QStringLiteral("script.js"));
        QFile file(fileName);
        if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0) {
            ADD_FAILURE() << "cannot write " << fileName.toStdString();
        }
        return fileName;
    }

    // The lines the script printed, and the failure it ended with.
    QString run(const QString& scriptFileName)
    {
        // An empty result stands for success. The catch takes Exception and not just script
        // errors, as a missing module is reported this way too.
        try {
            RunScriptCommand(
                scriptFileName, besideHost(QStringLiteral("Torrevane.plg")),
                [this](const QString& line) { m_printed.append(line); }, testLimits());
        } catch (const Exception& e) {
            return e.message();
        }
        return QString();
    }

    QTemporaryDir m_dir;
    QStringList m_printed;
};

} // namespace

TEST_F(ScriptCommandTest, TheExampleOrdersItsNetworkFromTheSource)
{
    EXPECT_EQ(run(exampleScript(QStringLiteral("order-network.js"))), QString());
    EXPECT_EQ(m_printed, orderedExampleNetwork);
}

// Every script of these tests starts with a network of two nodes joined by a rib.
const char* const twoNodes = "var net = createObject('Torrevane.PipeNet');\n"
                             "var a = net.AddNode(), b = net.AddNode();\n"
                             "var rib = net.AddRib(a, b, false);\n";

TEST_F(ScriptCommandTest, ScriptsGiveRibsTheirPipeDataAndNodesTheirConsumption)
{
    // The script reads back what it wrote; PumpID was not written and is 0. FindRib(b, a) finds
    // the rib that was added as (a, b), so the order of the nodes does not matter.
    EXPECT_EQ(run(writeScript(QLatin1String(twoNodes)
                  + QStringLiteral("rib.D = 0.2; rib.Length = 80; rib.K = 0.0005; rib.Material = 3; b.Q = 2.5;\n"
                                   "print(rib.D, rib.Length, rib.K, rib.Material, rib.PumpID, b.Q, "
                                   "net.FindRib(b, a).Length);"))),
        QString());
    EXPECT_EQ(m_printed, (QStringList {"0.2 80 0.0005 3 0 2.5 80"}));
}

TEST_F(ScriptCommandTest, AFailingMemberEndsTheScriptWithItsMessage)
{
    const std::pair<const char*, const char16_t*> cases[] = {
        {"net.Nodes(2);", u"script.js:4: Индекс списка выходит за границы (2)"},
        {"rib.D = 0;", u"script.js:4: Недопустимый диаметр трубы"},
        {"b.Q = -1;", u"script.js:4: Недопустимый расход узла"},
        {"rib.Length = 0;", u"script.js:4: Недопустимая длина ребра"},
        // Parts deleted or cleared while the script holds them.
        {"a.Delete();\nprint(a.Name);", u"script.js:5: Элемент трубопроводной сети удалён"},
        {"net.DeleteNode(b);\nprint(rib.Length);", u"script.js:5: Элемент трубопроводной сети удалён"},
        {"net.Clear();\nnet.AddRib(a, b, true);", u"script.js:5: Элемент трубопроводной сети удалён"},
    };
    for (const auto& [body, failure] : cases) {
        SCOPED_TRACE(body);
        // The message begins with the script's path in a temporary folder; the part after the last
        // slash is the file name and the rest of the message.
        EXPECT_EQ(run(writeScript(QLatin1String(twoNodes) + QString::fromUtf8(body))).section(u'/', -1),
            QString::fromUtf16(failure));
    }
}

TEST_F(ScriptCommandTest, ANetworkTaggedWithAnArrayHoldingItselfIsAScriptError)
{
    // The same ring as in the HoldsItself row, handed to the plug-in's object this time.
    EXPECT_EQ(
        run(writeScript(QStringLiteral("var x=[];x[0]=x;createObject(\"Torrevane.PipeNet\").Tag=x"))).section(u'/', -1),
        QStringLiteral("script.js:1: Массив содержит сам себя и не передаётся объекту автоматизации"));
}

TEST_F(ScriptCommandTest, AMissingModuleOrScriptIsAFailureBeforeAnyLine)
{
    // The fixture's folder holds no plug-in, so the path has the right name but no file behind it.
    const QString missingModule = m_dir.filePath(QStringLiteral("Torrevane.plg"));
    try {
        RunScriptCommand(exampleScript(QStringLiteral("order-network.js")), missingModule,
            [this](const QString& line) { m_printed.append(line); });
        ADD_FAILURE() << "ran without its plug-in";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Модуль расширения %1 не найден").arg(missingModule));
    }
    // Now the plug-in is there and the script is missing. The message goes on with the path, so
    // its beginning is compared.
    EXPECT_TRUE(
        run(m_dir.filePath(QStringLiteral("missing.js"))).startsWith(QStringLiteral("Не удалось открыть сценарий ")));
    EXPECT_EQ(m_printed, QStringList());
}

TEST_F(ScriptCommandTest, TheHostsOwnClassesAreCreatedWithoutAMap)
{
    EXPECT_EQ(run(writeScript(QStringLiteral("var p = createObject('Geldarro.ModelPoint');\n"
                                             "p.X = 2.5; p.Y = -4;\n"
                                             "print(p.X, p.Y);\n"))),
        QString());
    EXPECT_EQ(m_printed, QStringList {QStringLiteral("2.5 -4")});
}

TEST_F(ScriptCommandTest, ScriptsCreateNetworksOnly)
{
    // Nodes and ribs come from their network; their classes are not registered for creation.
    const std::pair<const char*, const char*> cases[] = {
        {"Torrevane.PipeNet", ""},
        {"{77762012-170B-11D7-A13A-0050BF5A903A}", ""},
        {"Torrevane.PipeNetNode", "\"Torrevane.PipeNetNode\""},
        {"Torrevane.PipeNetRib", "\"Torrevane.PipeNetRib\""},
        {"Torrevane.PipeNetPart", "\"Torrevane.PipeNetPart\""},
        {"Torrevane.PipeNetPipe", "\"Torrevane.PipeNetPipe\""},
        {"{7776200A-170B-11D7-A13A-0050BF5A903A}", "{7776200A-170B-11D7-A13A-0050BF5A903A}"},
        {"{7776200C-170B-11D7-A13A-0050BF5A903A}", "{7776200C-170B-11D7-A13A-0050BF5A903A}"},
        {"{7776200E-170B-11D7-A13A-0050BF5A903A}", "{7776200E-170B-11D7-A13A-0050BF5A903A}"},
        {"{77762010-170B-11D7-A13A-0050BF5A903A}", "{77762010-170B-11D7-A13A-0050BF5A903A}"},
    };
    // The second text is the class as the message names it: a program id in quotes, a class id in
    // its own braces. An empty one marks a class that may be created.
    for (const auto& [progId, refusedName] : cases) {
        SCOPED_TRACE(progId);
        m_printed.clear();
        const bool creatable = *refusedName == 0;
        const QString script = QStringLiteral("print(createObject('%1').NodeCount);").arg(QLatin1String(progId));
        EXPECT_EQ(run(writeScript(script)).section(u'/', -1),
            creatable ? QString()
                      : QStringLiteral("script.js:1: Класс %1 не зарегистрирован").arg(QLatin1String(refusedName)));
        EXPECT_EQ(m_printed, creatable ? QStringList {"0"} : QStringList());
    }
}

// --- geldarro script, as a user runs it ------------------------------------------

namespace {

using CommandResult = ChildProcessResult;

// A copy of the host with the plug-in beside it, in a folder of the test's own
// that is also the home of its settings.
class GeldarroScriptTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The program is started from this copy, so the plug-in found beside it is the copy as
        // well.
        for (const QString& name : {QStringLiteral("geldarro"), QStringLiteral("Torrevane.plg")}) {
            ASSERT_TRUE(QFile::copy(besideHost(name), m_dir.filePath(name))) << name.toStdString();
        }
        // Open to its owner alone, as an XDG runtime directory has to be; environment() points the
        // program to it.
        ASSERT_TRUE(QDir(m_dir.path())
                        .mkdir(QStringLiteral("runtime"),
                            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        // Asks the program itself whether it has the command, so a build without it skips these
        // tests instead of failing them.
        if (!run({QStringLiteral("--help")}).out.contains(QStringLiteral("script"))) {
            GTEST_SKIP() << "geldarro has no script command";
        }
    }

    // A script stops after a minute unless the test gives its own limit.
    CommandResult run(QStringList arguments) const
    {
        // Added for the script command alone, so run({"--help"}) goes through unchanged. A test's
        // own --timeout is left as it is.
        if (arguments.value(0) == QLatin1String("script") && !arguments.contains(QStringLiteral("--timeout"))) {
            arguments << QStringLiteral("--timeout") << QStringLiteral("60");
        }
        // 90 seconds for the process against 60 for the script, so the program's own limit gets to
        // answer first.
        return runChildProcess(
            m_dir.filePath(QStringLiteral("geldarro")), arguments, environment(), 90000, m_dir.path());
    }

    // run under a file-size limit of kibibytes KiB, the limit's signal
    // ignored: at 4 KiB the registry's file outgrows it at once.
    CommandResult runUnderFileSizeLimit(const QStringList& arguments, int kibibytes = 4) const
    {
        // bash takes the word after the command text as $0 and the rest as $@, so exec replaces
        // the shell with geldarro and its arguments. The limit is inherited through exec, and so
        // is the ignored signal: a write past the limit then returns an error instead of ending
        // the process.
        return runChildProcess(QStringLiteral("/bin/bash"),
            QStringList {QStringLiteral("-c"),
                QStringLiteral("ulimit -f %1; trap '' XFSZ; exec \"$0\" \"$@\"").arg(kibibytes),
                m_dir.filePath(QStringLiteral("geldarro"))}
                + arguments + QStringList {QStringLiteral("--timeout"), QStringLiteral("60")},
            environment(), 90000, m_dir.path());
    }

    QString writeScript(const QByteArray& text) const
    {
        const QString fileName = m_dir.filePath(QStringLiteral("script.js"));
        QFile file(fileName);
        // A short write is reported too, or a cut-off script would be blamed on the program.
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
            ADD_FAILURE() << "cannot write " << fileName.toStdString();
        }
        return fileName;
    }

    QProcessEnvironment environment() const
    {
        // Starts from the caller's environment and replaces what would tie the run to the user's
        // screen, home or settings.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The program's library is found where the executable's copy lacks it: beside the host.
        environment.insert(
            QStringLiteral("LD_LIBRARY_PATH"), QFileInfo(besideHost(QStringLiteral("geldarro"))).absolutePath());
        // Read anew at each run, so a derived fixture can choose the platform by setting
        // m_platform.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), m_platform);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("HOME"), m_dir.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral(".config")));
        return environment;
    }

    QTemporaryDir m_dir;
    // The windowing platform the command runs on.
    QString m_platform = QStringLiteral("offscreen");
};

} // namespace

TEST_F(GeldarroScriptTest, RunsTheExampleAndPrintsTheNodesInOrder)
{
    const CommandResult result = run({QStringLiteral("script"), exampleScript(QStringLiteral("order-network.js"))});
    // Compared whole: a script that succeeds leaves standard error empty.
    EXPECT_EQ(result.err, QString());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, orderedExampleNetwork.join(u'\n') + u'\n');
}

TEST_F(GeldarroScriptTest, AFailingScriptPrintsItsErrorAndExitsWithOne)
{
    const QString fileName = m_dir.filePath(QStringLiteral("bad.js"));
    QFile file(fileName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("var net = createObject('Torrevane.PipeNet');\nprint(net.NodeCount);\nnet.Nodes(0);\nprint('после');\n");
    file.close();
    const CommandResult result = run({QStringLiteral("script"), fileName});
    // What the script printed before it failed is not lost, and the line after the failure did not
    // run.
    EXPECT_EQ(result.out, QStringLiteral("0\n"));
    EXPECT_EQ(result.err, QStringLiteral("geldarro: %1:3: Индекс списка выходит за границы (0)\n").arg(fileName));
    EXPECT_EQ(result.exitCode, 1);
}

TEST_F(GeldarroScriptTest, TimeoutStopsTheScriptNamingItsLine)
{
    // The network is cleared in each round, so the loop runs against the clock and does not fill
    // memory.
    const QString fileName = writeScript("var net = createObject('Torrevane.PipeNet');\n"
                                         "for (;;) {\n"
                                         "    net.AddNode();\n"
                                         "    net.Clear();\n"
                                         "}\n");
    const CommandResult result
        = run({QStringLiteral("script"), fileName, QStringLiteral("--timeout"), QStringLiteral("1")});
    // The stop may land on either call of the loop, so the line number is left out and the two
    // ends of the message are compared.
    EXPECT_TRUE(result.err.startsWith(QStringLiteral("geldarro: %1:").arg(fileName))) << result.err.toStdString();
    EXPECT_TRUE(result.err.endsWith(QStringLiteral(": Сценарий прерван: время выполнения превысило 1 с\n")))
        << result.err.toStdString();
    EXPECT_EQ(result.exitCode, 1);
}

// The engine enters functions though interrupted: a handler of the stop
// that recurses dives to the stack's depth again at each level, for ever.
TEST_F(GeldarroScriptTest, TimeoutEndsAScriptThatCatchesItsStop)
{
    // f calls itself again from its own catch, so it swallows a stack overflow as well as the
    // stop. It calls nothing of the host, which is why the message has no line.
    const QString fileName
        = writeScript("function f(n) { try { return f(n + 1) + 1; } catch (e) { return f(n + 1); } }\n"
                      "f(0);\n");
    const CommandResult result
        = run({QStringLiteral("script"), fileName, QStringLiteral("--timeout"), QStringLiteral("1")});
    EXPECT_EQ(
        result.err, QStringLiteral("geldarro: %1: Сценарий прерван: время выполнения превысило 1 с\n").arg(fileName));
    EXPECT_EQ(result.exitCode, 1);
}

// A registry that cannot be written is told and fails the command; no
// exception of it ends the process unheard.
TEST_F(GeldarroScriptTest, ARegistryPastTheFileSizeLimitIsToldNotATermination)
{
    const CommandResult result
        = runUnderFileSizeLimit({QStringLiteral("script"), exampleScript(QStringLiteral("order-network.js"))});
    EXPECT_EQ(result.exitCode, 1) << result.err.toStdString();
    // The message goes on with the path of the file, so its beginning is compared.
    EXPECT_TRUE(result.err.startsWith(QStringLiteral("geldarro: Не удалось сохранить реестр в файл ")))
        << result.err.toStdString();
}

TEST_F(GeldarroScriptTest, TimeoutMustBeWholeSecondsAboveZero)
{
    const QString fileName = writeScript("print(1);\n");
    // Zero, a negative number, a fraction and a word; the message has to repeat each as it was
    // given.
    for (const char* value : {"0", "-3", "1.5", "минута"}) {
        SCOPED_TRACE(value);
        const CommandResult result
            = run({QStringLiteral("script"), fileName, QStringLiteral("--timeout"), QString::fromUtf8(value)});
        EXPECT_EQ(result.err,
            QStringLiteral("geldarro: --timeout ждёт целое число секунд больше нуля, а не «%1»\n")
                .arg(QString::fromUtf8(value)));
        EXPECT_EQ(result.exitCode, 1);
    }
}

TEST_F(GeldarroScriptTest, SignalsStopTheScriptWithTheirMessageAndStatus)
{
    const QString fileName = writeScript("var net = createObject('Torrevane.PipeNet');\n"
                                         "print('начало');\n"
                                         "for (;;) {\n"
                                         "    net.NodeCount;\n"
                                         "}\n");
    // Exit codes follow the shell's convention of 128 plus the signal number: SIGINT is 2 and
    // gives 130, SIGTERM is 15 and gives 143.
    const struct
    {
        int signalNumber;
        const char* name;
        int exitCode;
    } cases[] = {{SIGINT, "SIGINT", 130}, {SIGTERM, "SIGTERM", 143}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Does not go through run(), so no --timeout is added here; the 60000 bounds the child
        // process instead.
        const CommandResult result
            = runSignalledChildProcess(m_dir.filePath(QStringLiteral("geldarro")), {QStringLiteral("script"), fileName},
                environment(), QStringLiteral("начало\n"), row.signalNumber, 60000, m_dir.path());
        EXPECT_EQ(result.out, QStringLiteral("начало\n"));
        EXPECT_EQ(result.err,
            QStringLiteral("geldarro: %1:4: Сценарий прерван: получен сигнал %2\n")
                .arg(fileName, QLatin1String(row.name)));
        EXPECT_EQ(result.exitCode, row.exitCode);
    }
}

TEST_F(GeldarroScriptTest, ModalWindowsOfThePlugInAreAnsweredWithTheirDefaultButton)
{
    // Setup opens a window with nobody there to press a button. The script still reaches its
    // second line.
    const QString fileName = writeScript("createObject('Torrevane.PipeNet').Setup();\nprint('после');\n");
    const CommandResult result = run({QStringLiteral("script"), fileName});
    EXPECT_EQ(result.out, QStringLiteral("после\n"));
    // The answer given for the user is told on standard error, apart from what the script prints.
    EXPECT_EQ(result.err, QStringLiteral("Настройки: «ОК»\n"));
    EXPECT_EQ(result.exitCode, 0);
}

// --- What nobody answers: the questions of documents and modal windows ----------

namespace {

// The platforms a script runs on where nobody sits at a screen.
const char* const headlessPlatforms[] = {"offscreen", "minimal"};

std::string platformName(const ::testing::TestParamInfo<const char*>& info)
{
    // GoogleTest puts this after the test's name and accepts no blanks or dashes in it, so a
    // platform's name has to do without them.
    return info.param;
}

// The pump catalogue's database interface, in the folder folder of the test.
::testing::AssertionResult copyCatalogue(const QString& folder)
{
    const QString target = QDir(folder).filePath(QStringLiteral("pumps.gdi"));
    // QFile::copy carries over the permissions of the source, which may be read-only, while the
    // tests go on to change the copy.
    if (!QFile::copy(QStringLiteral(EXAMPLES_DIR "/pumps.gdi"), target)
        || !QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        return ::testing::AssertionFailure() << "cannot copy pumps.gdi to " << folder.toStdString();
    }
    return ::testing::AssertionSuccess();
}

QByteArray fileBytes(const QString& fileName)
{
    QFile file(fileName);
    // A file that cannot be opened gives the same empty result as an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class ScriptDocumentsTest : public GeldarroScriptTest, public ::testing::WithParamInterface<const char*>
{
protected:
    void SetUp() override
    {
        // Set before the base SetUp, which already starts the program once to ask for its
        // commands.
        m_platform = QString::fromLatin1(GetParam());
        GeldarroScriptTest::SetUp();
    }

    // The question of a document left modified, as a script's box tells it.
    static QString savingQuestion(const QString& fileName)
    {
        return QStringLiteral("Файл \"%1\" был изменен. Сохранить сделанные изменения на диск?\n").arg(fileName);
    }
};

} // namespace

TEST_P(ScriptDocumentsTest, ADocumentLeftModifiedIsSavedOnTheQuestionsDefaultButtonAndTheScriptEnds)
{
    ASSERT_TRUE(copyCatalogue(m_dir.path()));
    const QString document = m_dir.filePath(QStringLiteral("pumps.gdi"));
    // Both scripts begin by opening the same document. The path goes between single quotes as it
    // is, so the folder's name must not hold a quote or a backslash.
    const QByteArray opening
        = "var doc = createObject('Databases.TCDatabaseInterfaces').OpenInterface('" + document.toUtf8() + "');\n";
    // The script changes the notes and ends without a save, which leaves the saving to the
    // question at its end.
    const CommandResult changed = run({QStringLiteral("script"),
        writeScript(opening + "doc.Notes = 'Проверено сценарием';\nprint(doc.Modified);\n")});
    EXPECT_EQ(changed.exitCode, 0) << changed.err.toStdString();
    EXPECT_EQ(changed.out, QStringLiteral("true\n"));
    EXPECT_TRUE(changed.err.contains(savingQuestion(document))) << changed.err.toStdString();

    // The default button is "Да": the document on disk has the change.
    const CommandResult read
        = run({QStringLiteral("script"), writeScript(opening + "print(doc.Notes, doc.Modified);\n")});
    EXPECT_EQ(read.exitCode, 0) << read.err.toStdString();
    EXPECT_EQ(read.out, QStringLiteral("Проверено сценарием false\n"));
    // A document that was opened and read but not changed raises no question.
    EXPECT_FALSE(read.err.contains(QStringLiteral("Сохранить сделанные изменения"))) << read.err.toStdString();
}

TEST_P(ScriptDocumentsTest, AScriptWhoseSaveFailedEndsWithItsOwnStatusAndTheFileWhole)
{
    ASSERT_TRUE(copyCatalogue(m_dir.path()));
    const QString document = m_dir.filePath(QStringLiteral("pumps.gdi"));
    const QByteArray before = fileBytes(document);
    // Notes of a megabyte and more, under a file-size limit the registry keeps
    // within: every save of the document fails, as on a full disk.
    constexpr int limitKibibytes = 512;
    // 600001 empty elements joined give 600000 letters of two bytes each in UTF-8, about 1.2 MB.
    // Even at one byte a letter they would pass the limit of 512 KiB, which is 524288 bytes.
    const QByteArray changing = "var doc = createObject('Databases.TCDatabaseInterfaces').OpenInterface('"
        + document.toUtf8() + "');\ndoc.Notes = new Array(600001).join('Ж');\n";
    const QString failure
        = QStringLiteral("Ошибка сохранения интерфейса БД в файл \"%1\": превышен предельный размер файла")
              .arg(document);
    // The exit code is the script's own: 0 where it caught the failed save, 1 where it did not. In
    // both rows the question at the end leads to one more save that fails.
    const struct
    {
        const char* name;
        const char* save;
        int exitCode;
        const char16_t* out;
    } cases[] = {
        {"Caught", "try { doc.SaveToFile(doc.FileName); } catch (e) { print('не сохранён'); }\n", 0, u"не сохранён\n"},
        {"Uncaught", "doc.SaveToFile(doc.FileName);\nprint('сохранён');\n", 1, u""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const CommandResult result
            = runUnderFileSizeLimit({QStringLiteral("script"), writeScript(changing + row.save)}, limitKibibytes);
        EXPECT_EQ(result.exitCode, row.exitCode) << result.err.toStdString();
        EXPECT_EQ(result.out, QString::fromUtf16(row.out));
        // Asked, answered "Да", and the save that answer made failed as the script's did, told.
        EXPECT_TRUE(result.err.contains(savingQuestion(document) + failure + u'\n')) << result.err.toStdString();
        // Holds only if a save leaves the old file alone until the new contents are complete.
        EXPECT_EQ(fileBytes(document), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Geldarro, ScriptDocumentsTest, ::testing::ValuesIn(headlessPlatforms), platformName);

// A save onto the document's own file once left it modified: saved again as
// the script ended, the backup became a copy of the new document and the
// original was lost.
TEST_F(GeldarroScriptTest, SaveToFileOntoTheDocumentsOwnFileIsItsSave)
{
    ASSERT_TRUE(copyCatalogue(m_dir.path()));
    const QString document = m_dir.filePath(QStringLiteral("pumps.gdi"));
    const QByteArray original = fileBytes(document);
    const QByteArray opening
        = "var doc = createObject('Databases.TCDatabaseInterfaces').OpenInterface('" + document.toUtf8() + "');\n";
    const CommandResult saved = run({QStringLiteral("script"),
        writeScript(
            opening + "doc.Notes = 'Проверено сценарием';\ndoc.SaveToFile(doc.FileName);\nprint(doc.Modified);\n")});
    EXPECT_EQ(saved.exitCode, 0) << saved.err.toStdString();
    // After its save the document no longer counts as modified, so the end of the script has
    // nothing to ask.
    EXPECT_EQ(saved.out, QStringLiteral("false\n"));
    EXPECT_EQ(saved.err, QString()) << "no question, no second save";
    EXPECT_EQ(fileBytes(m_dir.filePath(QStringLiteral("pumps.gd~"))), original);
    const CommandResult read = run({QStringLiteral("script"), writeScript(opening + "print(doc.Notes);\n")});
    EXPECT_EQ(read.out, QStringLiteral("Проверено сценарием\n")) << read.err.toStdString();
}

namespace {

// Why the change of a document a script leaves cannot be saved.
enum class Unsaved {
    RefusedName, // the file's name holds a character no file name may
    ImmutableFile, // the file system keeps the file from any change
    ReadOnlyMount, // the folder is mounted read-only
    HeldByAnotherProcess, // another process holds the file's lock
};

// The file name is relative to the document's folder. RefusedName needs a name of its own; the
// other rows keep the catalogue's.
struct UnsavedRow
{
    const char* name;
    Unsaved why;
    const char* fileName;
};

void PrintTo(const UnsavedRow& row, std::ostream* out)
{
    *out << row.name;
}

// The shell words that run a command with the folder, first of its
// arguments, mounted read-only in a mount namespace of its own.
QStringList readOnlyMountCommand()
{
    // The folder is first bound onto itself, because the read-only remount acts on a mount point.
    // sh takes the word after the text as $0, the program, and the next as $1, the folder; shift
    // drops the folder, so "$@" is what the program gets. -m asks unshare for the new mount
    // namespace, so the mount does not reach the test's own view.
    return {QStringLiteral("-m"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
        QStringLiteral("dir=$1; shift; mount --bind \"$dir\" \"$dir\" && mount -o remount,ro,bind \"$dir\" \"$dir\" "
                       "&& exec \"$0\" \"$@\"")};
}

class ScriptUnsavedChangeTest : public GeldarroScriptTest, public ::testing::WithParamInterface<UnsavedRow>
{
};

} // namespace

// A document opened where it cannot be written and changed by a script: the
// script's end once asked nothing and dropped the change without a word. Now
// the question is asked and answered "Да", the failed save told as any failed
// save is, naming the file and why, and the script ends with its own status,
// as after any failed save at its end.
TEST_P(ScriptUnsavedChangeTest, IsToldAtTheScriptsEndNamingTheFileAndWhy)
{
    const UnsavedRow& row = GetParam();
    ASSERT_TRUE(copyCatalogue(m_dir.path()));
    // The read-only case gets a subfolder, as the program's settings are kept in the folder above
    // it and have to stay writable.
    const QString folder = row.why == Unsaved::ReadOnlyMount ? m_dir.filePath(QStringLiteral("ro")) : m_dir.path();
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString document = QDir(folder).filePath(QString::fromLatin1(row.fileName));
    // True for RefusedName, which has another name, and for ReadOnlyMount, which has another
    // folder.
    if (document != m_dir.filePath(QStringLiteral("pumps.gdi"))) {
        ASSERT_TRUE(QFile::rename(m_dir.filePath(QStringLiteral("pumps.gdi")), document));
    }
    const QByteArray before = fileBytes(document);
    // Kept as a list because the read-only case puts it behind the words of another command. That
    // case does not go through run(), so the time limit is given here.
    const QStringList script = {QStringLiteral("script"),
        writeScript("var doc = createObject('Databases.TCDatabaseInterfaces').OpenInterface('" + document.toUtf8()
            + "');\ndoc.Notes = 'Проверено сценарием';\nprint(doc.Modified);\n"),
        QStringLiteral("--timeout"), QStringLiteral("60")};
    const QString geldarro = m_dir.filePath(QStringLiteral("geldarro"));
    // What the file manager tells first: the lock another holds, or the
    // reason the system keeps the file from being written.
    QString told;
    // The reason that ends the message of the failed save. told is the text that comes before it
    // and stays empty for RefusedName.
    QString why;
    CommandResult result;
    switch (row.why) {
    case Unsaved::RefusedName:
        why = QStringLiteral("в имени файла недопустимый знак «?»");
        result = run(script);
        break;
    case Unsaved::ImmutableFile: {
        // Setting the flag needs a right that the user may lack, so the test is then skipped and
        // not failed.
        if (!setImmutable(document, true)) {
            GTEST_SKIP() << "the system does not let this user make a file immutable";
        }
        // Undone as the case's block is left, after the run: an immutable file could not be
        // removed with the temporary folder.
        const auto release = qScopeGuard([&document] { setImmutable(document, false); });
        why = QStringLiteral("нет права записи");
        told = QStringLiteral("Невозможно сохранить данные в файл %1, из-за возникновения системной ошибки (нет права "
                              "записи). Выберите для сохранения данных другой файл.")
                   .arg(document);
        result = run(script);
        break;
    }
    case Unsaved::ReadOnlyMount: {
        // Tries the same mount with true in place of the program, so a system that forbids it is
        // told apart from a failure of geldarro.
        if (runChildProcess(QStringLiteral("unshare"),
                readOnlyMountCommand() + QStringList {QStringLiteral("true"), folder}, environment(), 30000,
                m_dir.path())
                .exitCode
            != 0) {
            GTEST_SKIP() << "the system does not let this user mount a folder read-only";
        }
        why = QStringLiteral("диск доступен только для чтения");
        told = QStringLiteral("Невозможно сохранить данные в файл\n%1, т.к. на указанный диск (возможно только в "
                              "каталог) запись запрещена. Выберите для сохранения данных файл на другом диске (или в "
                              "другом каталоге).")
                   .arg(document);
        // geldarro stands before the folder because the shell text reads the program as $0 and the
        // folder as $1.
        result = runChildProcess(QStringLiteral("unshare"),
            readOnlyMountCommand() + QStringList {geldarro, folder} + script, environment(), 90000, m_dir.path());
        break;
    }
    case Unsaved::HeldByAnotherProcess: {
        // The lock as another holder keeps it: a read lock of the whole file.
        const int fd = ::open(QFile::encodeName(document).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // Closing the descriptor drops the lock, so it has to stay open until the program has
        // ended; the guard closes it as the block is left.
        const auto close = qScopeGuard([fd] { ::close(fd); });
        struct flock lock
        {
        };
        // Start and length are zero from the braces, which for a lock means the whole file. A read
        // lock still lets others read, so the script can open the document, but it shuts out a
        // write lock.
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        // This kind of lock belongs to the open file description, not to the process, and
        // O_CLOEXEC keeps the program from inheriting it. The program opens the document for
        // itself and so meets the lock as somebody else's.
        ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
        why = QStringLiteral("Файл \"%1\" заблокировать невозможно, т.к. он занят другим приложением").arg(document);
        // This text quotes in brackets the same reason that later ends the message of the failed
        // save.
        told = QStringLiteral("Невозможно сохранение данных в файл %1, т.к. этот файл заблокирован другим "
                              "пользователем от изменений. Выберите для сохранения другой файл.\n(%2)")
                   .arg(document, why);
        result = run(script);
        break;
    }
    }
    // Standard error is compared whole, so the order counts: the question, the text in told where
    // there is one, the cancelled choice of another file, and last the failed save with its
    // reason.
    QString expected
        = QStringLiteral("Файл \"%1\" был изменен. Сохранить сделанные изменения на диск?\n").arg(document);
    if (row.why != Unsaved::RefusedName) {
        expected += told + u'\n';
    }
    expected += QStringLiteral("Выбор файла интерфейса с БД: «Отмена»\n"
                               "Ошибка сохранения интерфейса БД в файл \"%1\": %2\n")
                    .arg(document, why);
    EXPECT_EQ(result.err, expected);
    EXPECT_EQ(result.out, QStringLiteral("true\n"));
    // The script itself ran to its end, so the status is 0 although its change was not saved.
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(fileBytes(document), before);
}

// Linux allows a question mark in a file name, so the first row's file can be made; it is the
// program that refuses the name.
INSTANTIATE_TEST_SUITE_P(Geldarro, ScriptUnsavedChangeTest,
    ::testing::Values(UnsavedRow {"RefusedName", Unsaved::RefusedName, "pu?mps.gdi"},
        UnsavedRow {"ImmutableFile", Unsaved::ImmutableFile, "pumps.gdi"},
        UnsavedRow {"ReadOnlyMount", Unsaved::ReadOnlyMount, "pumps.gdi"},
        UnsavedRow {"HeldByAnotherProcess", Unsaved::HeldByAnotherProcess, "pumps.gdi"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GeldarroScriptTest, ASaveDialogEndedWithoutAFileIsTheScriptsErrorSayingSo)
{
    // A new document has no file name yet, so Save has to ask for one. The dialog is cancelled,
    // and the script can catch that as an error; FileName is still empty afterwards.
    const CommandResult result = run({QStringLiteral("script"),
        writeScript("var doc = createObject('Databases.TCDatabaseInterfaces').NewInterface();\n"
                    "try { doc.Save(); } catch (e) { print(e.message); }\n"
                    "print(doc.FileName === '');\n")});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(result.out,
        QStringLiteral("Операция отменена: окно «Выбор файла интерфейса с БД» закрыто без выбора файла\ntrue\n"));
    EXPECT_EQ(result.err, QStringLiteral("Выбор файла интерфейса с БД: «Отмена»\n"));
}

namespace {

// How a script waiting in a modal window is stopped.
enum class Stop { Timeout, Interrupt, Terminate };

// One window on one platform with one way to stop it. The texts have to outlive the row, which
// string literals do.
struct ModalRow
{
    const char* name;
    const char* platform;
    // The member that opens the window, at line 4 of the script.
    const char* opening;
    Stop stop;
};

void PrintTo(const ModalRow& row, std::ostream* out)
{
    *out << row.name;
}

// The browser item's editor opens on every platform; the save dialog where
// the platform does not cancel it by itself.
const char* const itemEditor = "doc.Database(0).DatasetByName('Насосы').BrowserItems.Item(0).Edit();";
// In the rows below it is paired with the minimal platform alone.
const char* const saveDialog = "list.NewInterface().Save();";

class ScriptModalWindowTest : public GeldarroScriptTest, public ::testing::WithParamInterface<ModalRow>
{
protected:
    void SetUp() override
    {
        m_platform = QString::fromLatin1(GetParam().platform);
        GeldarroScriptTest::SetUp();
    }
};

} // namespace

TEST_P(ScriptModalWindowTest, AStopEndsTheWindowAndTheScriptAtItsLine)
{
    const ModalRow& row = GetParam();
    ASSERT_TRUE(copyCatalogue(m_dir.path()));
    const QString fileName = writeScript(QByteArray("var list = createObject('Databases.TCDatabaseInterfaces');\n"
                                                    "var doc = list.OpenInterface('pumps.gdi');\n"
                                                    "print('окно');\n")
        + row.opening + "\nprint('после');\n");
    const QString program = m_dir.filePath(QStringLiteral("geldarro"));
    // Far past the stop, so that a window the stop does not reach fails the test instead of hanging it.
    constexpr int hangMs = 30000;
    CommandResult result;
    QString why;
    int exitCode = 0;
    switch (row.stop) {
    case Stop::Timeout:
        // Started directly and not by run(), so that hangMs bounds the process in place of the 90
        // seconds there.
        result = runChildProcess(program,
            {QStringLiteral("script"), fileName, QStringLiteral("--timeout"), QStringLiteral("1")}, environment(),
            hangMs, m_dir.path());
        why = QStringLiteral("время выполнения превысило 1 с");
        exitCode = 1;
        break;
    case Stop::Interrupt:
    case Stop::Terminate: {
        const int signalNumber = row.stop == Stop::Interrupt ? SIGINT : SIGTERM;
        // The signal goes out once the line before the window has been printed. With 60 seconds of
        // script time and 30 for the process, the script's own limit cannot be what stops it.
        result = runSignalledChildProcess(program,
            {QStringLiteral("script"), fileName, QStringLiteral("--timeout"), QStringLiteral("60")}, environment(),
            QStringLiteral("окно\n"), signalNumber, hangMs, m_dir.path());
        why = QStringLiteral("получен сигнал %1").arg(QLatin1String(signalNumber == SIGINT ? "SIGINT" : "SIGTERM"));
        // 130 for SIGINT and 143 for SIGTERM.
        exitCode = 128 + signalNumber;
        break;
    }
    }
    EXPECT_EQ(result.exitCode, exitCode) << result.err.toStdString();
    // The line after the window must be missing, or the stop would have closed the window and let
    // the script go on.
    EXPECT_EQ(result.out, QStringLiteral("окно\n"));
    const QString inTheWindow = QStringLiteral("geldarro: %1:4: Сценарий прерван: %2\n").arg(fileName, why);
    // A signal sent on the first line of output may land before the script
    // reaches the window (a slow build, a loaded machine): it is then stopped
    // between two calls of the host, where no line is known.
    const QString beforeTheWindow = QStringLiteral("geldarro: %1: Сценарий прерван: %2\n").arg(fileName, why);
    EXPECT_TRUE(result.err.endsWith(inTheWindow) || (row.stop != Stop::Timeout && result.err.endsWith(beforeTheWindow)))
        << result.err.toStdString();
}

// The editor is stopped in all three ways on both platforms, the save dialog in all three ways on
// one: nine rows.
INSTANTIATE_TEST_SUITE_P(Geldarro, ScriptModalWindowTest,
    ::testing::Values(ModalRow {"OffscreenEditorTimeout", "offscreen", itemEditor, Stop::Timeout},
        ModalRow {"OffscreenEditorInterrupt", "offscreen", itemEditor, Stop::Interrupt},
        ModalRow {"OffscreenEditorTerminate", "offscreen", itemEditor, Stop::Terminate},
        ModalRow {"MinimalEditorTimeout", "minimal", itemEditor, Stop::Timeout},
        ModalRow {"MinimalEditorInterrupt", "minimal", itemEditor, Stop::Interrupt},
        ModalRow {"MinimalEditorTerminate", "minimal", itemEditor, Stop::Terminate},
        ModalRow {"MinimalSaveDialogTimeout", "minimal", saveDialog, Stop::Timeout},
        ModalRow {"MinimalSaveDialogInterrupt", "minimal", saveDialog, Stop::Interrupt},
        ModalRow {"MinimalSaveDialogTerminate", "minimal", saveDialog, Stop::Terminate}),
    [](const auto& info) { return std::string(info.param.name); });
