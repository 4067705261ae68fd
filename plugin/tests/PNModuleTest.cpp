/*
 * Takes the plug-in module through its life: load, start, stop and unload. The fixture loads the
 * module over an in-memory registry and a log file in a temporary folder, and the tests then call
 * the exported start and stop and look at the registry, adapter, data module, sinks and log.
 * Adapter, data module, storage managers and registered procedures are global to the process, so
 * what one test leaves behind would reach the next. That is why TearDown stops and unloads even
 * where a test has already done so.
 */
#include "plugin/PNModule.h"
#include "host/api/PluginExports.h"
#include "host/core/Application.h"
#include "host/core/HostObject.h"
#include "host/core/NamedValues.h"
#include "host/core/Project.h"
#include "host/core/ProjectMap.h"
#include "platform/com/ClassRegistry.h"
#include "platform/core/AnsiCodec.h"
#include "platform/registry/Registry.h"
#include "plugin/FlowData.h"
#include "plugin/PNComServer.h"
#include "plugin/PNGisAdapter.h"
#include "plugin/Torrevane_TLB.h"
#include "sx/base/FloatFmt.h"
#include "sx/base/GeomDefs.h"
#include "sx/base/PlugProcs.h"
#include "sx/base/Storages.h"
#include "sx/controls/Cursors.h"
#include "sx/controls/ExFonts.h"
#include "sx/controls/Forms2.h"
#include "sx/controls/VelkaResRegs.h"
#include "sx/editors/CmplxEdt.h"
#include "sx/editors/ExFontProps.h"

#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include "sx/base/FileManager.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The messages of a log file without their times; every line must carry one.
QStringList logMessages(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        // A marker is returned in place of an empty list, so that a comparison shows at once that
        // the file could not be opened.
        return {QStringLiteral("<no log>")};
    }
    const QString text = AnsiCodec::toUnicode(file.readAll());
    // The pattern is anchored at both ends and captures what follows the time. The captured part
    // may be empty, so a line with only a time counts as an empty message and not as a bad line.
    static const QRegularExpression line(
        QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{3}: (.*)$"));
    QStringList messages;
    QStringList lines = text.split(QStringLiteral("\r\n"));
    // Splitting "a CR LF b CR LF" gives "a", "b" and an empty last piece. That piece proves the
    // final line end and is then dropped, so it is not taken for a line without a time.
    EXPECT_TRUE(lines.last().isEmpty()) << "the log must end with CR LF";
    lines.removeLast();
    for (const QString& l : lines) {
        const QRegularExpressionMatch match = line.match(l);
        if (!match.hasMatch()) {
            // A line without a proper time is kept with a mark, so it turns up in the comparison
            // instead of vanishing.
            messages.append(QStringLiteral("<bad line> ") + l);
        } else {
            messages.append(match.captured(1));
        }
    }
    return messages;
}

// Hands out the IDispatch that belongs to IApplication, the same interface the tests later compare
// with the adapter's and the plug-in's application pointer.
IDispatch* dispatchOf(Application* application)
{
    return static_cast<IApplication*>(application);
}

// Counts all managers of the name, because a lookup that returns one manager could not tell one
// from two.
int managersNamed(const QString& name)
{
    int count = 0;
    for (TStorageManager* manager : StorageManagers()) {
        count += manager->ManagerName() == name ? 1 : 0;
    }
    return count;
}

// Gives each test a loaded but not started module and an application of its own. A test that needs
// the plug-in running calls BrennovikPluginInit itself.
class PNModuleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The order matters: loading registers the COM server, so the registry has to be in memory
        // before it. The log's file name is also written before the load, so that messages from
        // then on go to this test's folder.
        Registry::useMemoryStore();
        Registry::instance().writeString(RegistryRoot::CurrentUser,
            QStringLiteral("Software\\Brennovik\\Torrevane\\1\\Settings\\Settings"),
            QStringLiteral("LogDirectFileName"), logFile());
        InitializeTorrevaneModule();
        m_application = makeComObject<Application>();
    }
    // Stops the plug-in before unloading the module. Some tests have done one or both already, so
    // both calls have to bear being repeated.
    void TearDown() override
    {
        BrennovikPluginDone();
        FinalizeTorrevaneModule();
        // TearDown also runs when the assertion at the top of SetUp has failed, and then there is
        // no application to ask. Otherwise, a sink left at this point fails whichever test left
        // it.
        if (m_application) {
            EXPECT_EQ(m_application->allSinkCount(), 0);
        }
    }

    QString logFile() const { return m_dir.filePath(QStringLiteral("execution.log")); }

    // Declared before the application and so destroyed after it: the folder with the log is
    // removed only once the fixture's reference to the application is gone.
    QTemporaryDir m_dir;
    ComPtr<Application> m_application;
};

} // namespace

// The ProgID must lead to the class id and the class id back to the ProgID. The three internal
// classes must have no CLSID key at all, which keeps clients from creating them through the
// registry.
TEST_F(PNModuleTest, LoadingRegistersTheServerAndItsTypeLibrary)
{
    const QString pipeNet = QStringLiteral("{77762012-170B-11D7-A13A-0050BF5A903A}");
    Registry& registry = Registry::instance();
    EXPECT_EQ(
        registry.readString(RegistryRoot::ClassesRoot, QStringLiteral("Torrevane.PipeNet\\CLSID"), QString()), pipeNet);
    EXPECT_EQ(registry.readString(RegistryRoot::ClassesRoot,
                  QStringLiteral("CLSID\\") + pipeNet + QStringLiteral("\\ProgID"), QString()),
        QStringLiteral("Torrevane.PipeNet"));
    const QString typeLibKey = QStringLiteral("TypeLib\\{77761000-170B-11D7-A13A-0050BF5A903A}\\1.0");
    EXPECT_EQ(registry.readString(RegistryRoot::ClassesRoot, typeLibKey, QStringLiteral("Name")),
        QStringLiteral("Torrevane"));
    EXPECT_EQ(registry.readString(RegistryRoot::ClassesRoot, typeLibKey, QString()),
        QStringLiteral("Brennovik Torrevane Objects 1.0"));
    // Only PipeNet is creatable by clients.
    for (const char* internal : {"{7776200C-170B-11D7-A13A-0050BF5A903A}", "{7776200E-170B-11D7-A13A-0050BF5A903A}",
             "{7776200A-170B-11D7-A13A-0050BF5A903A}"}) {
        EXPECT_FALSE(registry.keyExists(RegistryRoot::ClassesRoot, QStringLiteral("CLSID\\") + QLatin1String(internal)))
            << internal;
    }
}

TEST_F(PNModuleTest, LoadingCreatesTheFourClassFactories)
{
    ComModule* module = TorrevaneComModule();
    ASSERT_NE(module, nullptr);
    struct Case
    {
        const CLSID& clsid;
        const char* className;
        bool creatable;
    };
    // Factories are compared by index, so this table also fixes the order in which the module
    // creates them.
    const Case cases[] = {
        {CLSID_PipeNet(), "PipeNet", true},
        {CLSID_PipeNetNode(), "PipeNetNode", false},
        {CLSID_PipeNetRib(), "PipeNetRib", false},
        {CLSID_PipeNetPart(), "PipeNetPart", false},
    };
    ASSERT_EQ(module->factories().size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.className);
        TComClassFactory* factory = module->factories()[i];
        EXPECT_EQ(factory->classId(), c.clsid);
        EXPECT_EQ(factory->className(), QLatin1String(c.className));
        EXPECT_EQ(factory->isCreatable(), c.creatable);
        EXPECT_EQ(factory->threadingModel(), ThreadingModel::Single);
        void* object = nullptr;
        // Goes through the same entry point a COM client uses. A class that is not creatable has a
        // factory in the module's list but is refused here, so the list alone does not make it
        // available.
        EXPECT_EQ(
            DllGetClassObject(c.clsid, IClassFactory::iid(), &object), c.creatable ? S_OK : CLASS_E_CLASSNOTAVAILABLE);
        // On success the caller owns a reference to the factory and has to release it; for a
        // refused class the pointer stays null.
        if (object) {
            static_cast<IClassFactory*>(object)->Release();
        }
    }
}

// The inner block ends the object's life before the second question. While the object exists the
// module answers S_FALSE and must stay loaded; after its release the answer turns to S_OK.
TEST_F(PNModuleTest, ClientsCreatePipeNetByItsProgId)
{
    {
        ComPtr<IDispatch> pipeNet = CreateOleObject(QStringLiteral("Torrevane.PipeNet"));
        ASSERT_TRUE(pipeNet);
        EXPECT_TRUE(pipeNet.query<IPipeNet>());
        EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    }
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

// The plug-in is not started here, so the value of 96 has to be in place from the load alone.
TEST_F(PNModuleTest, LoadingFixesThePixelsPerInch)
{
    EXPECT_EQ(ScreenPixelsPerInch(), 96);
}

TEST_F(PNModuleTest, LoadingLetsTheFileManagerLookForMissingFiles)
{
    EXPECT_TRUE(static_cast<bool>(FileManager().OnFindMissingFile));
    FinalizeTorrevaneModule();
    EXPECT_FALSE(static_cast<bool>(FileManager().OnFindMissingFile));
    // Brings back the loaded state that SetUp made.
    InitializeTorrevaneModule();
}

// The module's load is where the library's units load, the extended fonts'
// first: in a fresh process (this test's set-up loads the module) they hold
// the first property ids.
using PNModuleDeathTest = PNModuleTest;

// The suffix DeathTest in the suite's name makes GoogleTest run this suite before the ordinary
// ones. The child process answers the question about the first id; the parent then checks that an
// unload clears the extended fonts' unit and a reload sets it up again.
TEST_F(PNModuleDeathTest, LoadingTakesTheExtendedFontsIdsFirst)
{
    // In this style the child starts the test program anew and runs only this test, so its ids are
    // not used up by earlier tests. The default style would fork the current process with all its
    // state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool first = InitializeExFontPropsUnit().front() == 1000000001;
            // The child leaves past the fixture's clean-up, and past the
            // process's exit handlers too: the module's statics are torn down
            // by its unload, not in the order exit would run them.
            m_dir.remove();
            std::_Exit(first ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(InitializeExFontsUnit().ClipboardFormats.size(), 4);
    FinalizeTorrevaneModule();
    EXPECT_FALSE(ExFontsUnitInitialized());
    InitializeTorrevaneModule();
    EXPECT_TRUE(ExFontsUnitInitialized());
}

TEST_F(PNModuleTest, UnregistrationIsAskedForByTheCommandLine)
{
    struct Case
    {
        QStringList arguments;
        bool expected;
    };
    // The switch needs a leading slash or hyphen and its case does not matter: "/UnregServer" and
    // "-unregserver" count, while the bare word "unregserver" does not.
    const Case cases[] = {
        {{QStringLiteral("geldarro")}, false},
        {{QStringLiteral("regsvr"), QStringLiteral("/UnregServer")}, true},
        {{QStringLiteral("regsvr"), QStringLiteral("-unregserver")}, true},
        {{QStringLiteral("regsvr"), QStringLiteral("unregserver")}, false},
        {{QStringLiteral("regsvr"), QStringLiteral("/regserver")}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsUnregistrationCommandLine(c.arguments), c.expected) << c.arguments.join(u' ').toStdString();
    }
}

// Registers again at the end, which shows that removal can be undone without reloading the module.
TEST_F(PNModuleTest, UnregisteringRemovesWhatLoadingRegistered)
{
    ASSERT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_FALSE(Registry::instance().keyExists(RegistryRoot::ClassesRoot, QStringLiteral("Torrevane.PipeNet")));
    EXPECT_FALSE(Registry::instance().keyExists(
        RegistryRoot::ClassesRoot, QStringLiteral("TypeLib\\{77761000-170B-11D7-A13A-0050BF5A903A}\\1.0")));
    ASSERT_EQ(DllRegisterServer(), S_OK);
    EXPECT_TRUE(Registry::instance().keyExists(RegistryRoot::ClassesRoot, QStringLiteral("Torrevane.PipeNet")));
}

// A start that works returns -1 and one that fails returns 0, so a caller must not test for 1 or
// for a positive value.
TEST_F(PNModuleTest, InitSubscribesToTheApplicationAndCreatesTheDataModule)
{
    ASSERT_EQ(BrennovikPluginInit(dispatchOf(m_application.get())), -1);
    EXPECT_EQ(m_application->sinkCount(), 1);
    ASSERT_NE(GisAdapter(), nullptr);
    EXPECT_EQ(GisAdapter()->Application().get(), static_cast<IApplication*>(m_application.get()));
    EXPECT_EQ(HostApplication().get(), static_cast<IApplication*>(m_application.get()));
    const OleVariant cookie = m_application->namedValues()->value(QStringLiteral("FlowGISAdapterCookie"));
    EXPECT_EQ(cookie.vt(), varInteger);
    // The cookie saved in the application's named values has to be the key of a live sink, as it
    // is the number by which the subscription can be ended.
    EXPECT_TRUE(m_application->sinks().contains(cookie.toInt()));

    TFlowDataModule* dataModule = FlowDataModule();
    ASSERT_NE(dataModule, nullptr);
    TStorageManager* manager = FindStorageManager(QStringLiteral("StorageManagerTorrevane"));
    ASSERT_NE(manager, nullptr);
    // As a child of the data module, the manager is deleted together with it by Qt's ownership
    // rules.
    EXPECT_EQ(manager->parent(), dataModule);
    EXPECT_EQ(manager->objectName(), QStringLiteral("StorageManager1"));
    EXPECT_EQ(manager->Company(), QStringLiteral("Brennovik"));
    EXPECT_EQ(manager->Product(), QStringLiteral("Torrevane"));
    EXPECT_EQ(manager->Version(), QStringLiteral("1"));
    // The key is put together from company, product and version. The fixture writes the log's file
    // name below this same path, so a change of any of the three has to be followed there.
    EXPECT_EQ(manager->GetRegistryKey(true), QStringLiteral("Software\\Brennovik\\Torrevane\\1\\"));
    EXPECT_EQ(
        dataModule->findChild<TVelkaImageList*>(QStringLiteral("VelkaImageList1")), dataModule->VelkaImageList1());
}

// One decimal separator throughout a session, the user's: what the dialogs'
// edits show agrees with the tables, labels and workbook.
TEST_F(PNModuleTest, InitTakesTheUsersDecimalSeparatorForTheSession)
{
    // The default locale belongs to the whole process. The guard puts it back even when a failed
    // assertion leaves the test early; otherwise later tests would run under the last locale of
    // the table.
    const QLocale previousLocale;
    const DecimalSeparatorScope previousSeparator(decimalSeparator());
    const auto restore = qScopeGuard([&] { QLocale::setDefault(previousLocale); });
    const struct
    {
        QLocale locale;
        // The wrong separator for the row, set just before the start. With the United States
        // locale it is a comma and "140.2" is expected, so the test passes only if the start
        // really replaces it.
        QChar other;
        const char* shown;
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), u',', "140.2"},
        {QLocale(QLocale::Russian, QLocale::Russia), u'.', "140,2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        QLocale::setDefault(c.locale);
        setDecimalSeparator(c.other);
        ASSERT_EQ(BrennovikPluginInit(dispatchOf(m_application.get())), -1);
        EXPECT_EQ(FloatToStrGeneral(140.2, 4), QLatin1String(c.shown));
        TFloatEdit edit;
        // The limit is raised before the value is set, so 140.2 is within the range when it
        // arrives.
        edit.SetMaxValue(1000);
        edit.SetValue(140.2);
        EXPECT_EQ(edit.Text(), QLatin1String(c.shown));
        // Each row needs a start of its own, so the plug-in is stopped before the next locale is
        // tried.
        BrennovikPluginDone();
    }
}

// The first argument is a real COM object that is not the application, the second is null. Both
// must fail without leaving a sink, an adapter or a data module half made.
TEST_F(PNModuleTest, InitWithAnObjectThatIsNoApplicationFails)
{
    EXPECT_EQ(BrennovikPluginInit(static_cast<INamedValues*>(m_application->namedValues())), 0);
    EXPECT_EQ(BrennovikPluginInit(nullptr), 0);
    EXPECT_EQ(m_application->allSinkCount(), 0);
    EXPECT_EQ(GisAdapter(), nullptr);
    EXPECT_EQ(FlowDataModule(), nullptr);
}

// The pointers are compared with those of the first start, so the second one has to reuse the
// objects and not replace them. Starts are not counted either: a single stop ends everything.
TEST_F(PNModuleTest, ASecondInitKeepsOneSubscriptionAndOneDataModule)
{
    ASSERT_EQ(BrennovikPluginInit(dispatchOf(m_application.get())), -1);
    TFlowGisAdapter* adapter = GisAdapter();
    TFlowDataModule* dataModule = FlowDataModule();
    ASSERT_EQ(BrennovikPluginInit(dispatchOf(m_application.get())), -1);
    EXPECT_EQ(GisAdapter(), adapter);
    EXPECT_EQ(FlowDataModule(), dataModule);
    EXPECT_EQ(m_application->sinkCount(), 1);
    EXPECT_EQ(managersNamed(QStringLiteral("StorageManagerTorrevane")), 1);

    BrennovikPluginDone();
    EXPECT_EQ(m_application->allSinkCount(), 0);
    EXPECT_EQ(managersNamed(QStringLiteral("StorageManagerTorrevane")), 0);
}

// Repeats the whole cycle, because a global that was not reset would often show only on the second
// start.
TEST_F(PNModuleTest, APluginEndedCanBeStartedAgain)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(BrennovikPluginInit(dispatchOf(m_application.get())), -1);
        EXPECT_EQ(m_application->sinkCount(), 1);
        ASSERT_NE(GisAdapter(), nullptr);
        ASSERT_NE(FlowDataModule(), nullptr);
        EXPECT_EQ(managersNamed(QStringLiteral("StorageManagerTorrevane")), 1);
        BrennovikPluginDone();
        EXPECT_EQ(m_application->allSinkCount(), 0);
        EXPECT_EQ(GisAdapter(), nullptr);
        EXPECT_EQ(FlowDataModule(), nullptr);
        EXPECT_EQ(managersNamed(QStringLiteral("StorageManagerTorrevane")), 0);
    }
}

// No stop comes between the two starts, so the second one itself has to end the subscription to
// the first application.
TEST_F(PNModuleTest, InitWithAnotherApplicationMovesTheSubscription)
{
    const ComPtr<Application> other = makeComObject<Application>();
    ASSERT_EQ(BrennovikPluginInit(dispatchOf(m_application.get())), -1);
    ASSERT_EQ(BrennovikPluginInit(dispatchOf(other.get())), -1);
    EXPECT_EQ(m_application->sinkCount(), 0);
    EXPECT_EQ(other->sinkCount(), 1);
    BrennovikPluginDone();
    EXPECT_EQ(other->allSinkCount(), 0);
}

TEST_F(PNModuleTest, DoneLeavesNoSinkAndNoGlobalBehind)
{
    ASSERT_EQ(BrennovikPluginInit(dispatchOf(m_application.get())), -1);
    const ComPtr<Project> project = m_application->newProject(QStringLiteral("Сеть"));
    const ComPtr<ProjectMap> map = project->addMap(QStringLiteral("Карта"));
    project->openMap(map.get());
    // The host's counts and the adapter's own counts are checked side by side; they could drift
    // apart if a sink were ended on one side only.
    EXPECT_EQ(project->sinkCount(), 1);
    EXPECT_EQ(map->sinkCount(), 1);
    EXPECT_EQ(GisAdapter()->projectSubscriptionCount(), 1);
    EXPECT_EQ(GisAdapter()->mapSubscriptionCount(), 1);

    BrennovikPluginDone();
    EXPECT_EQ(m_application->allSinkCount(), 0);
    EXPECT_EQ(GisAdapter(), nullptr);
    EXPECT_EQ(FlowDataModule(), nullptr);
    EXPECT_EQ(FindStorageManager(QStringLiteral("StorageManagerTorrevane")), nullptr);
    // A second shut-down finds nothing to do.
    BrennovikPluginDone();
    // The project is still open at this point, so its close events are raised after the plug-in
    // has gone and must find no subscriber.
    m_application->closeAllProjects();
}

TEST_F(PNModuleTest, CloseEventsEndTheProjectAndMapSubscriptions)
{
    ASSERT_EQ(BrennovikPluginInit(dispatchOf(m_application.get())), -1);
    const ComPtr<Project> project = m_application->newProject(QStringLiteral("Сеть"));
    const ComPtr<ProjectMap> map = project->addMap(QStringLiteral("Карта"));
    project->openMap(map.get());
    project->openMap(map.get());
    EXPECT_EQ(map->sinkCount(), 1) << "a map open in two windows keeps one subscription";
    project->closeMap(map.get());
    project->closeMap(map.get());
    EXPECT_EQ(map->sinkCount(), 0);
    m_application->closeProject(project.get());
    // The sink that remains is the one on the application itself, which lasts until the plug-in is
    // stopped.
    EXPECT_EQ(m_application->allSinkCount(), 1);
    EXPECT_EQ(GisAdapter()->projectSubscriptionCount(), 0);
    EXPECT_EQ(GisAdapter()->mapSubscriptionCount(), 0);
}

// Here the unload has to do the work of the missing stop: end the sinks and drop both the adapter
// and the reference to the host's application.
TEST_F(PNModuleTest, UnloadingWithoutDoneEndsThePlugin)
{
    ASSERT_EQ(BrennovikPluginInit(dispatchOf(m_application.get())), -1);
    m_application->newProject(QStringLiteral("Сеть"));
    FinalizeTorrevaneModule();
    EXPECT_EQ(m_application->allSinkCount(), 0);
    EXPECT_EQ(GisAdapter(), nullptr);
    EXPECT_EQ(HostApplication(), nullptr);
    m_application->closeAllProjects();
}

namespace {

// Global because the registered procedures take no arguments and so have no other place to write
// to.
std::vector<QString> s_procCalls;

// The tag is a template argument so that each instance is a separate function that knows its own
// number. The text also notes whether the adapter exists at the moment of the call.
template<int Tag> void recordInitProc()
{
    s_procCalls.push_back(QStringLiteral("init %1 adapter=%2").arg(Tag).arg(GisAdapter() ? 1 : 0));
}

// Notes the data module too, so the expected list can show that the stop procedures run after both
// objects have gone.
template<int Tag> void recordDoneProc()
{
    s_procCalls.push_back(
        QStringLiteral("done %1 adapter=%2 data=%3").arg(Tag).arg(GisAdapter() ? 1 : 0).arg(FlowDataModule() ? 1 : 0));
}

} // namespace

TEST_F(PNModuleTest, StartAndStopRunTheRegisteredProceduresByPriority)
{
    // Registered procedures stay for the life of the process, so a repeated run of this test in
    // the same process would otherwise add them again and double the list.
    static bool registered = false;
    if (!registered) {
        registered = true;
        // Registered out of order on purpose: 5, 0, -1 must run as -1, 0, 5, and 9, 2 as 2, 9. The
        // lowest number goes first both at the start and at the stop.
        RegisterPluginInitProc(recordInitProc<5>, 5);
        RegisterPluginInitProc(recordInitProc<0>, 0);
        RegisterPluginInitProc(recordInitProc<-1>, -1);
        RegisterPluginDoneProc(recordDoneProc<9>, 9);
        RegisterPluginDoneProc(recordDoneProc<2>, 2);
    }
    s_procCalls.clear();
    ASSERT_EQ(BrennovikPluginInit(dispatchOf(m_application.get())), -1);
    BrennovikPluginDone();
    const std::vector<QString> expected = {
        QStringLiteral("init -1 adapter=0"),
        QStringLiteral("init 0 adapter=0"),
        QStringLiteral("init 5 adapter=0"),
        QStringLiteral("done 2 adapter=0 data=0"),
        QStringLiteral("done 9 adapter=0 data=0"),
    };
    EXPECT_EQ(s_procCalls, expected);

    // The procedures run before the application is asked for.
    s_procCalls.clear();
    EXPECT_EQ(BrennovikPluginInit(nullptr), 0);
    EXPECT_EQ(s_procCalls.size(), 3u);
}

// Compares the complete log, so a message added, dropped or moved anywhere between start and
// unload fails here. The unload is called inside the test because the last line would otherwise be
// written only after the comparison.
TEST_F(PNModuleTest, TheLogTellsTheWholeLife)
{
    ASSERT_EQ(BrennovikPluginInit(dispatchOf(m_application.get())), -1);
    const QString cookie
        = QString::number(m_application->namedValues()->value(QStringLiteral("FlowGISAdapterCookie")).toInt());
    const ComPtr<Project> project = m_application->newProject(QStringLiteral("Сеть"));
    // Read before the project is closed, as the expected lines for both subscribing and
    // unsubscribing contain this number.
    const QString projectCookie
        = QString::number(project->namedValues()->value(QStringLiteral("FlowGISAdapterCookie")).toInt());
    m_application->closeProject(project.get());
    BrennovikPluginDone();
    FinalizeTorrevaneModule();

    const QStringList expected = {
        QString(),
        QStringLiteral("Запуск Torrevane"),
        QStringLiteral(">>>Инициализация: GisAdapter"),
        QStringLiteral("<<<Инициализация: GisAdapter"),
        QStringLiteral(">>>GisAdapter.Init"),
        QStringLiteral("Подписка на события Geldarro"),
        QStringLiteral("Код подписки к событиям Geldarro.Application = ") + cookie,
        QStringLiteral("<<<GisAdapter.Init"),
        QStringLiteral("GisAdapter.ProjectNew - подписка к новому проекту, код подписки = ") + projectCookie,
        QStringLiteral(">>>GisAdapter.ProjectActivate"),
        QStringLiteral("<<<GisAdapter.ProjectActivate"),
        QStringLiteral("GisAdapter.ProjectClose - завершение подписки к проекту, код подписки = ") + projectCookie,
        QStringLiteral(">>>GisAdapter.Done"),
        QStringLiteral("GisAdapter.Done - завершение подписки к событиям Geldarro.Application, код подписки = ")
            + cookie,
        QStringLiteral("<<<GisAdapter.Done"),
        QStringLiteral(">>>Завершение: GisAdapter"),
        QStringLiteral("<<<Завершение: GisAdapter"),
        QStringLiteral("Torrevane: работа завершена."),
        QStringLiteral("Завершение работы Torrevane"),
    };
    // The lists are joined into one text, so that a failure prints both logs line by line and not
    // just two differing lists.
    EXPECT_EQ(logMessages(logFile()).join(u'\n').toStdString(), expected.join(u'\n').toStdString());
}

TEST_F(PNModuleTest, TheStartLoadsTheNamedCursors)
{
    ASSERT_EQ(BrennovikPluginInit(dispatchOf(m_application.get())), -1);
    for (int number : {100, crSelect, 308}) {
        EXPECT_TRUE(HasScreenCursorPicture(number)) << number;
    }
    // A bitmap shape shows that a picture was loaded; the test below shows that a cursor without
    // one falls back to the arrow.
    EXPECT_EQ(ScreenCursor(crSelectPlus).shape(), Qt::BitmapCursor);
}

// The log must work from the load alone, as the plug-in is not started here. The message names the
// resource with the prefix "CURSOR_" before the registered name. Although its text says the
// program cannot start, the call returns and the number 400 yields the plain arrow.
TEST_F(PNModuleTest, AMissingCursorGoesToTheLogAndTheHostLivesOn)
{
    RegisterNamedCursor(400, QStringLiteral("NO_SUCH_CURSOR"));
    EXPECT_TRUE(logMessages(logFile()).contains(
        QStringLiteral("Курсор \"CURSOR_NO_SUCH_CURSOR\" в ресурсе отсутствует. Программа не может быть запущена")));
    EXPECT_EQ(ScreenCursor(400).shape(), Qt::ArrowCursor);
}
