// The real module, loaded and unloaded as the host does it.

#include "host/api/PluginExports.h"
#include "host/core/Application.h"
#include "host/core/HostObject.h"
#include "host/core/PluginHost.h"
#include "host/core/Project.h"
#include "host/core/ProjectMap.h"
#include "platform/com/ClassRegistry.h"
#include "platform/core/AnsiCodec.h"
#include "platform/registry/Registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <set>

namespace {

// Kept as bytes because dlopen takes a narrow path. The tests that hand it to Qt or to a child
// process convert it with fromLocal8Bit, so both forms name the same file.
const QByteArray modulePath = QByteArrayLiteral(TORREVANE_PLG);
const QString pipeNetServerKey = QStringLiteral("CLSID\\{77762012-170B-11D7-A13A-0050BF5A903A}\\InprocServer32");

// What run gives back. An exitCode of -1 with a text in err means that the program did not start,
// crashed or ran out of time, so a check for exit code 0 fails in those cases too.
struct ProcessResult
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// The program runs offscreen with a home of its own (a temporary one unless
// given), so that the module it loads registers and logs there, whoever
// started the tests.
ProcessResult run(const QString& program, const QStringList& arguments, const QString& homePath = QString(),
    const QStringList& extraEnvironment = {})
{
    // Created even when homePath is given. It must live until the function returns, since its
    // directory is deleted with it and the child may use it up to its end.
    QTemporaryDir temporaryHome;
    const QDir home(homePath.isEmpty() ? temporaryHome.path() : homePath);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // These are applied last, so they can replace even the variables set above. The name ends at
    // the first equals sign and the rest is the value: "A=b=c" sets A to "b=c".
    for (const QString& variable : extraEnvironment) {
        environment.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
    }
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    ProcessResult result;
    // waitForFinished is false when the program could not be started as well as after 60 seconds,
    // and a crash shows in exitStatus. The three end here with the same result, without the output
    // collected so far.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        result.err = "did not finish normally";
        return result;
    }
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// RTLD_NOLOAD makes dlopen return a handle only if the module is in the process already, so asking
// does not load it. A handle obtained this way adds a reference, which dlclose gives back;
// otherwise the question itself would keep the module mapped.
bool isMapped()
{
    void* handle = dlopen(modulePath.constData(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) {
        dlclose(handle);
        return true;
    }
    return false;
}

// Null when the module has no such export, so callers check the pointer before they call it.
// Function cannot be deduced and has to be named at the call; nothing verifies that it fits the
// export's real signature.
template<class Function> Function exportOf(void* handle, const char* name)
{
    return reinterpret_cast<Function>(dlsym(handle, name));
}

// Counts the lines whose text from the 26th character on is exactly the message. With the 16
// characters of "Запуск Torrevane" a matching line is 41 long. Lines of 25 characters or fewer
// leave an empty text and match no message used here. A file that cannot be opened gives -1, to
// tell it from a log without the message.
int linesEqualTo(const QString& fileName, const QString& message)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    int count = 0;
    for (const QString& line : AnsiCodec::toUnicode(file.readAll()).split(QStringLiteral("\r\n"))) {
        count += line.mid(25) == message ? 1 : 0;
    }
    return count;
}

class TorrevaneModuleTest : public ::testing::Test
{
protected:
    // A failed ASSERT here keeps the test body from running. The memory store is selected before
    // the log file name is written, so that the name lands in the store the module works with, and
    // both happen before the body loads the module.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_FALSE(isMapped()) << "the module is mapped before the test";
        Registry::useMemoryStore();
        Registry::instance().writeString(RegistryRoot::CurrentUser,
            QStringLiteral("Software\\Brennovik\\Torrevane\\1\\Settings\\Settings"),
            QStringLiteral("LogDirectFileName"), logFile());
    }

    QString logFile() const { return m_dir.filePath(QStringLiteral("execution.log")); }

    // Holds the log, and is removed with the fixture, so the log has to be read inside the test
    // body.
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(TorrevaneModuleTest, LoadInitDoneUnloadHundredTimes)
{
    // One application serves the whole loop, so a subscription left behind by one cycle would show
    // in the counts of the next.
    const ComPtr<Application> application = makeComObject<Application>();
    IDispatch* applicationDispatch = static_cast<IApplication*>(application.get());
    constexpr int cycles = 100;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        SCOPED_TRACE(cycle);
        // RTLD_NOW resolves the symbols at once, so an unresolvable one fails this load and not a
        // later call. RTLD_LOCAL keeps the module's symbols from serving libraries loaded after
        // it.
        void* handle = dlopen(modulePath.constData(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        // Every load registers the server again, also after the previous cycle unregistered it.
        EXPECT_TRUE(Registry::instance().keyExists(RegistryRoot::ClassesRoot, pipeNetServerKey));

        // The pointers are good only until dlclose, and the next load may map the module
        // elsewhere, so they are looked up again in every cycle.
        const auto init = exportOf<BrennovikPluginInitFunc>(handle, PluginExport::Init);
        const auto done = exportOf<BrennovikPluginDoneFunc>(handle, PluginExport::Done);
        const auto info = exportOf<BrennovikPluginInfoFunc>(handle, PluginExport::Info);
        const auto help = exportOf<BrennovikPluginHelpFunc>(handle, PluginExport::Help);
        const auto about = exportOf<BrennovikPluginAboutFunc>(handle, PluginExport::About);
        const auto getClassObject = exportOf<DllGetClassObjectFunc>(handle, PluginExport::GetClassObject);
        const auto canUnloadNow = exportOf<DllCanUnloadNowFunc>(handle, PluginExport::CanUnloadNow);
        ASSERT_TRUE(init && done && info && help && about && getClassObject && canUnloadNow);
        ASSERT_TRUE(dlsym(handle, PluginExport::RegisterServer) && dlsym(handle, PluginExport::UnregisterServer));
        // Nothing of the library's code leaves the module.
        EXPECT_EQ(dlsym(handle, "_Z26InitializeTorrevaneModulev"), nullptr);

        // The out parameters start as null, so a name that info did not fill in fails the
        // comparison below instead of reading a stray pointer.
        const char* texts[5] = {};
        std::int32_t values[2] = {};
        info(&texts[0], &texts[1], &texts[2], &texts[3], &texts[4], &values[0], &values[1]);
        EXPECT_STREQ(texts[1], "Torrevane");
        EXPECT_EQ(values[0], 438);
        help();

        // Init answers -1 for a successful start and 0 when it gets no application, as the call
        // with nullptr further down shows.
        ASSERT_EQ(init(applicationDispatch), -1);
        EXPECT_EQ(application->sinkCount(), 1);
        // A second start keeps the one subscription.
        ASSERT_EQ(init(applicationDispatch), -1);
        EXPECT_EQ(application->sinkCount(), 1);

        // Both pointers last to the end of the loop body, past dlclose. The project and the map
        // must therefore hold nothing of the module by then, or releasing them would run unmapped
        // code.
        const ComPtr<Project> project = application->newProject(QStringLiteral("Сеть"));
        const ComPtr<ProjectMap> map = project->addMap(QStringLiteral("Карта"));
        project->openMap(map.get());
        // The application, the project, the map and its set-up action.
        EXPECT_EQ(application->allSinkCount(), 4);
        if (cycle == 0) {
            // A client of the registered class reaches the loaded module.
            ComPtr<IDispatch> pipeNet = CreateOleObject(QStringLiteral("Torrevane.PipeNet"));
            EXPECT_TRUE(pipeNet);
            EXPECT_EQ(canUnloadNow(), S_FALSE);
            about();
        }
        // Every other cycle the host closes the project before the shut-down, as the host does.
        if (cycle % 2 == 1) {
            application->closeProject(project.get());
        }

        done();
        // Checked before dlclose, because a sink that remained would point into code that is about
        // to be unmapped. One done is enough for the two starts above.
        EXPECT_EQ(application->allSinkCount(), 0);
        EXPECT_EQ(canUnloadNow(), S_OK);
        if (cycle % 2 == 0) {
            application->closeProject(project.get());
        }
        EXPECT_EQ(init(nullptr), 0);
        EXPECT_EQ(application->allSinkCount(), 0);
        // Cycles 0, 3 and so on up to 96 unregister. Cycle 99 is also divisible by 3, but 99 + 1
        // is not below 100, so the last registration stays for the check after the loop.
        if (cycle % 3 == 0 && cycle + 1 < cycles) {
            const auto unregisterServer = exportOf<DllUnregisterServerFunc>(handle, PluginExport::UnregisterServer);
            ASSERT_EQ(unregisterServer(), S_OK);
            EXPECT_FALSE(Registry::instance().keyExists(RegistryRoot::ClassesRoot, pipeNetServerKey));
        }

        ASSERT_EQ(dlclose(handle), 0);
        EXPECT_FALSE(isMapped()) << "the module stayed mapped after its unload";
    }

    // Each message is expected 100 times although init is called three times per cycle: neither
    // the repeated start nor the one without an application may log another start.
    EXPECT_EQ(linesEqualTo(logFile(), QStringLiteral("Запуск Torrevane")), cycles);
    EXPECT_EQ(linesEqualTo(logFile(), QStringLiteral("Torrevane: работа завершена.")), cycles);
    EXPECT_EQ(linesEqualTo(logFile(), QStringLiteral("Завершение работы Torrevane")), cycles);

    // Each load registered the module file as the server of PipeNet.
    EXPECT_EQ(Registry::instance().readString(RegistryRoot::ClassesRoot, pipeNetServerKey, QString()),
        QFileInfo(QString::fromLocal8Bit(modulePath)).canonicalFilePath());
}

// The same life cycle driven through PluginHost, with a fresh host per cycle and one application
// for the three. The project is still open at stop, and the module must be unmapped when stop
// returns, while the host object still exists.
TEST_F(TorrevaneModuleTest, TheHostStartsAndStopsThePlugin)
{
    const ComPtr<Application> application = makeComObject<Application>();
    for (int cycle = 0; cycle < 3; ++cycle) {
        PluginHost host(application.get(), QString::fromLocal8Bit(modulePath));
        ASSERT_NO_THROW(host.start());
        const ComPtr<Project> project = application->newProject(QStringLiteral("Сеть"));
        // The pointer returned by addMap is a temporary that lasts until openMap has returned.
        project->openMap(project->addMap(QStringLiteral("Карта")).get());
        const PluginInfo info = host.module().info();
        EXPECT_EQ(info.name, QStringLiteral("Torrevane"));
        EXPECT_EQ(info.description, QStringLiteral("Модуль гидравлических расчётов"));
        EXPECT_EQ(
            info.requiredPlugins, QStringLiteral("Brennovik.Geldarro.Editing,Brennovik.Geldarro.ObjectInspector"));
        ASSERT_NO_THROW(host.stop());
        EXPECT_EQ(application->allSinkCount(), 0);
        EXPECT_FALSE(isMapped());
    }
}

TEST(TorrevaneModuleFile, ExportsExactlyTheNineEntryPoints)
{
    const QString nm = QStandardPaths::findExecutable(QStringLiteral("nm"));
    if (nm.isEmpty()) {
        GTEST_SKIP() << "nm is not installed";
    }
    // Lists the dynamic symbols that the module defines, leaving out those it imports from other
    // libraries.
    const ProcessResult result
        = run(nm, {QStringLiteral("-D"), QStringLiteral("--defined-only"), QString::fromLocal8Bit(modulePath)});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    std::set<std::string> exported;
    for (const QByteArray& line : result.out.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // A defined symbol is printed as address, type and name. The empty piece after the last
        // line break splits into a single field and is passed over.
        if (fields.size() == 3) {
            exported.insert(fields[2].toStdString());
        }
    }
    const std::set<std::string> expected = {PluginExport::Init, PluginExport::Done, PluginExport::Info,
        PluginExport::Help, PluginExport::About, PluginExport::GetClassObject, PluginExport::CanUnloadNow,
        PluginExport::RegisterServer, PluginExport::UnregisterServer};
    // Whole sets are compared, so an additional export fails the test just as an absent one does.
    EXPECT_EQ(exported, expected);
}

TEST(TorrevaneModuleFile, GeldarroPrintsWhatTheModuleTellsOfItself)
{
    const ProcessResult result = run(QStringLiteral(GELDARRO_EXECUTABLE),
        {QStringLiteral("--plugin-info"), QStringLiteral("--module"), QString::fromLocal8Bit(modulePath)});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    // Standard output is compared in full, including the leading line break, so a stray message
    // printed there fails the test. The 438 is the number that info gives in the load test.
    EXPECT_EQ(QString::fromUtf8(result.out),
        QStringLiteral("\nTorrevane\nМодуль гидравлических расчётов\n© Бренновик. Все права защищены.\n"
                       "Brennovik.Geldarro.Editing,Brennovik.Geldarro.ObjectInspector\n438\n3\n"));
}

TEST(TorrevaneModuleFile, GeldarroShowsTheAboutWindowOfTheModule)
{
    // The offscreen platform set by run lets the window open without a display. A window that
    // stayed open would hit the time limit in run and fail the exit code check.
    const ProcessResult result = run(QStringLiteral(GELDARRO_EXECUTABLE),
        {QStringLiteral("--about"), QStringLiteral("--module"), QString::fromLocal8Bit(modulePath)});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_FALSE(result.err.contains("geldarro:")) << result.err.toStdString();
}

// The child of the test below: the module loaded and unloaded by a process of
// its own, whose command line the module reads.
TEST(TorrevaneModuleFile, ChildProcessLoadsAndUnloadsTheModule)
{
    // This test stays outside the fixture, whose SetUp would select the memory store and leave the
    // parent no registry file to read.
    if (qEnvironmentVariableIsEmpty("TORREVANE_MODULE_CHILD")) {
        GTEST_SKIP() << "runs only as the child process of EveryProcessRegistersUnlessToldToUnregister";
    }
    void* handle = dlopen(modulePath.constData(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    ASSERT_EQ(dlclose(handle), 0);
}

TEST(TorrevaneModuleFile, EveryProcessRegistersUnlessToldToUnregister)
{
    // The four children share this home, so each starts with the registry that the one before it
    // left.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // Starts this same test program again, narrowed to the child test. The extra arguments are on
    // the command line that the module finds when it is loaded.
    auto loadInChild = [&](const QStringList& extraArguments) {
        const ProcessResult result = run(QCoreApplication::applicationFilePath(),
            QStringList {QStringLiteral("--gtest_filter=TorrevaneModuleFile.ChildProcessLoadsAndUnloadsTheModule")}
                + extraArguments,
            home.path(), {QStringLiteral("TORREVANE_MODULE_CHILD=1")});
        EXPECT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();
        // The exit code is 0 also when the child test was skipped or the filter matched nothing.
        // The count of one passed test shows that the module was really loaded, so the name in the
        // filter must follow the name of the child test.
        EXPECT_TRUE(result.out.contains("[  PASSED  ] 1 test")) << result.out.toStdString();
    };
    // Lies under the XDG_CONFIG_HOME that run derives from this home; the two paths have to change
    // together.
    const QString registryFile = home.filePath(QStringLiteral("config/Brennovik/registry.json"));
    // True only if the class name, its server and the type library are all registered; false says
    // that at least one of them is absent. The file store is selected anew for each question,
    // after the child has ended.
    auto registered = [&] {
        Registry::useFileStore(registryFile);
        const bool found
            = Registry::instance().keyExists(RegistryRoot::ClassesRoot, QStringLiteral("Torrevane.PipeNet"))
            && Registry::instance().keyExists(RegistryRoot::ClassesRoot, pipeNetServerKey)
            && Registry::instance().keyExists(
                RegistryRoot::ClassesRoot, QStringLiteral("TypeLib\\{77761000-170B-11D7-A13A-0050BF5A903A}\\1.0"));
        // Back to memory, so that later registry writes in this process do not go to a file that
        // is deleted with the home.
        Registry::useMemoryStore();
        return found;
    };

    // The order matters: each unregistering run follows one that registered, so the keys it has to
    // remove are known to be there. The switch is tried with a dash in lower case and with a slash
    // in mixed case.
    loadInChild({});
    EXPECT_TRUE(registered());
    loadInChild({QStringLiteral("-unregserver")});
    EXPECT_FALSE(registered());
    loadInChild({});
    EXPECT_TRUE(registered());
    loadInChild({QStringLiteral("/UnRegServer")});
    EXPECT_FALSE(registered());
}
