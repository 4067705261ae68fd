/*
 * Exercises the wrapper around a plug-in's shared library against real modules built for the
 * tests. The usual path is load, init, done, unload; the wrapper tracks separately whether the
 * module is loaded and whether it is started, and its destructor completes the steps left open.
 * Failures of loading or of an export arrive as EPluginError, whose text names the file or the
 * export. Settings put into the application's named values before init tell the fake plug-in how
 * to behave, and its events are read back from the application.
 */
#include "host/core/PluginModule.h"

#include "host/core/Application.h"
#include "host/core/NamedValues.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "HostTestFiles.h"
#include "tests/main/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// Turns an expected EPluginError into its text. The fallback differs from every expected message,
// so a call that wrongly succeeds fails the comparison; exceptions of other types pass through to
// the test framework.
QString failureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const EPluginError& e) {
        return e.message();
    }
    return QStringLiteral("(no failure)");
}

IDispatch* dispatchOf(Application* application)
{
    // The cast goes through IApplication so that the pointer handed over is the IDispatch
    // belonging to that interface.
    return static_cast<IApplication*>(application);
}

} // namespace

TEST(PluginModuleTest, MissingModuleIsReportedWithItsPath)
{
    PluginModule module(QStringLiteral("/nonexistent/Torrevane.plg"));
    EXPECT_EQ(failureOf([&] { module.load(); }), QStringLiteral("Модуль расширения /nonexistent/Torrevane.plg не найден"));
    EXPECT_FALSE(module.isLoaded());
}

TEST(PluginModuleTest, FileThatIsNoLibraryIsRefusedWithTheLoadersReason)
{
    // The file has to exist, otherwise the test would get the "not found" failure of the previous
    // one instead of the loader's.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Torrevane.plg"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a shared library");
    // Closed before loading, so the content is flushed to disk when the loader reads it.
    file.close();
    PluginModule module(path);
    const QString failure = failureOf([&] { module.load(); });
    // Only the beginning is compared, since the text after the colon comes from the system's
    // loader and differs between platforms.
    EXPECT_TRUE(failure.startsWith(QStringLiteral("Не удаётся загрузить модуль расширения ") + path + QStringLiteral(": ")))
        << failure.toStdString();
    EXPECT_FALSE(module.isLoaded());
}

TEST(PluginModuleTest, ModuleLackingAnExportIsRefusedNamingIt)
{
    PluginModule module(fakePluginNoAbout);
    EXPECT_EQ(failureOf([&] { module.load(); }),
        QStringLiteral("В модуле расширения %1 нет функции BrennovikPluginAbout").arg(fakePluginNoAbout));
    // The library itself could be opened, but one missing export is enough for load() to leave
    // nothing loaded.
    EXPECT_FALSE(module.isLoaded());
}

TEST(PluginModuleTest, InfoGivesTheSevenOutputsDecoded)
{
    PluginModule module(fakePlugin);
    module.load();
    const PluginInfo info = module.info();
    // The order of the lines matters. The first output is empty here but keeps its place, and the
    // numbers come out as text.
    EXPECT_EQ(info.lines(),
        (QStringList {QString(), QStringLiteral("FakePlugin"), QStringLiteral("Проверочный модуль"),
            QStringLiteral("(c) Geldarro tests"), QStringLiteral("Brennovik.Geldarro.Editing"), QStringLiteral("438"),
            QStringLiteral("3")}));
}

TEST(PluginModuleTest, ExportsCalledBeforeLoadingAreRefusedByName)
{
    PluginModule module(fakePlugin);
    EXPECT_EQ(failureOf([&] { module.info(); }),
        QStringLiteral("BrennovikPluginInfo: модуль расширения %1 не загружен").arg(fakePlugin));
    // The null application does not matter: the check for a loaded module comes first and gives
    // the message.
    EXPECT_EQ(failureOf([&] { module.init(nullptr); }),
        QStringLiteral("BrennovikPluginInit: модуль расширения %1 не загружен").arg(fakePlugin));
}

TEST(PluginModuleTest, InitSubscribesAndDoneUnsubscribes)
{
    const ComPtr<Application> application = makeComObject<Application>();
    PluginModule module(fakePlugin);
    module.load();
    module.init(dispatchOf(application.get()));
    EXPECT_TRUE(module.isStarted());
    // The one subscription is made by the plug-in during init; done() must bring the count back to
    // 0 before the module can be unloaded.
    EXPECT_EQ(application->sinkCount(), 1);
    module.done();
    EXPECT_FALSE(module.isStarted());
    EXPECT_EQ(application->sinkCount(), 0);
    EXPECT_EQ(eventsOf(application.get()), QStringLiteral("Init;Done;"));
    EXPECT_TRUE(module.unload());
    EXPECT_FALSE(module.isLoaded());
}

TEST(PluginModuleTest, InitAnsweringFalseIsAFailureNamingTheExport)
{
    const ComPtr<Application> application = makeComObject<Application>();
    application->namedValues()->setValue(QStringLiteral("FakePlugin.InitResult"), OleVariant(false));
    PluginModule module(fakePlugin);
    module.load();
    EXPECT_EQ(
        failureOf([&] { module.init(dispatchOf(application.get())); }), QStringLiteral("BrennovikPluginInit завершилась неудачей"));
    // What the plug-in set up before it failed is undone by done().
    EXPECT_TRUE(module.isStarted());
    // The failed init left its subscription in place, so a caller that catches the error still
    // owes a call to done().
    EXPECT_EQ(application->sinkCount(), 1);
    module.done();
    EXPECT_EQ(application->sinkCount(), 0);
}

TEST(PluginModuleTest, ObjectWithoutIApplicationIsRefusedByThePlugin)
{
    // NamedValues answers IDispatch, so it can be passed to init, but it does not answer
    // IApplication.
    const ComPtr<NamedValues> notAnApplication = makeComObject<NamedValues>();
    PluginModule module(fakePlugin);
    module.load();
    EXPECT_EQ(failureOf([&] { module.init(notAnApplication.get()); }), QStringLiteral("BrennovikPluginInit завершилась неудачей"));
    // Needed although init failed, because a failed init still counts as started.
    module.done();
}

TEST(PluginModuleTest, ExceptionLeavingAnExportIsReportedAsItsFailure)
{
    const ComPtr<Application> application = makeComObject<Application>();
    application->namedValues()->setValue(QStringLiteral("FakePlugin.InitThrows"), OleVariant(true));
    PluginModule module(fakePlugin);
    module.load();
    // The exception is caught at the call of the export and rethrown as EPluginError, with its own
    // text after the export's name.
    EXPECT_EQ(failureOf([&] { module.init(dispatchOf(application.get())); }),
        QStringLiteral("BrennovikPluginInit прервана исключением: FakePlugin was told to fail"));
    // Ends the plug-in after the exception, just as after an Init that answered false.
    module.done();
}

TEST(PluginModuleTest, AboutIsCalled)
{
    const ComPtr<Application> application = makeComObject<Application>();
    PluginModule module(fakePlugin);
    module.load();
    module.init(dispatchOf(application.get()));
    module.about();
    module.help();
    module.done();
    // The call of help() adds nothing to the record; About stands between Init and Done.
    EXPECT_EQ(eventsOf(application.get()), QStringLiteral("Init;About;Done;"));
}

TEST(PluginModuleTest, ModuleWhoseObjectsAreInUseStaysLoaded)
{
    const ComPtr<Application> application = makeComObject<Application>();
    application->namedValues()->setValue(QStringLiteral("FakePlugin.InUse"), OleVariant(true));
    PluginModule module(fakePlugin);
    module.load();
    module.init(dispatchOf(application.get()));
    module.done();
    // A refusal is reported by the return value, not by an exception, and the library stays mapped
    // because its code may still be needed by live objects.
    EXPECT_FALSE(module.unload());
    EXPECT_TRUE(module.isLoaded());

    application->namedValues()->setValue(QStringLiteral("FakePlugin.InUse"), OleVariant(false));
    // A second round on the same wrapper, without another load(), shows that a refused unload
    // leaves the module fully usable. With the flag now false, the unload goes through.
    module.init(dispatchOf(application.get()));
    module.done();
    EXPECT_TRUE(module.unload());
}

TEST(PluginModuleTest, DestructionEndsAStartedPluginBeforeUnloading)
{
    const ComPtr<Application> application = makeComObject<Application>();
    {
        PluginModule module(fakePlugin);
        module.load();
        module.init(dispatchOf(application.get()));
    }
    // Nobody called done() or unload(), so the count of 0 and the Done event come from the
    // destructor. Done has to run while the library is still loaded, as its code lives there.
    EXPECT_EQ(application->sinkCount(), 0);
    EXPECT_EQ(eventsOf(application.get()), QStringLiteral("Init;Done;"));
}

TEST(PluginModuleTest, ModuleLoadsAndUnloadsRepeatedly)
{
    const ComPtr<Application> application = makeComObject<Application>();
    for (int i = 0; i < 3; ++i) {
        // A new wrapper in each round, with the same application throughout, so a subscription
        // left by one round would make the count in the next 2 instead of 1.
        PluginModule module(fakePlugin);
        module.load();
        module.init(dispatchOf(application.get()));
        EXPECT_EQ(application->sinkCount(), 1);
        module.done();
        EXPECT_TRUE(module.unload());
    }
    EXPECT_EQ(eventsOf(application.get()), QStringLiteral("Init;Done;Init;Done;Init;Done;"));
}

TEST(PluginModuleTest, ClassObjectsAndRegistrationReachTheModule)
{
    PluginModule module(fakePlugin);
    module.load();
    // Non-null at first, so that the check for null after the refused request means something.
    void* object = reinterpret_cast<void*>(1);
    // The null class id names no class of the module, and the refusal comes back as an HRESULT
    // instead of an exception.
    EXPECT_EQ(module.getClassObject(QUuid(), IUnknown::iid(), &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(module.registerServer(), S_OK);
    EXPECT_EQ(module.unregisterServer(), S_OK);
    // Init was not called and no class object was given out, so nothing holds the module.
    EXPECT_EQ(module.canUnloadNow(), S_OK);
}
