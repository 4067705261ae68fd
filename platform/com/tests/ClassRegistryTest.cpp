/*
 * Checks the path from a registry entry to a living object: writing and removing class and type
 * library keys, translating between ProgID and class id, and creating objects from modules that
 * are already in the process or must first be loaded. The first fixture covers registry contents
 * and error reports. The second works with a real server library, whose exported functions are
 * called directly. That library stays in the process once loaded, so the first server test has to
 * run before those that fetch its exports. Functions returning a status leave their text in the
 * shared error information, whereas CreateOleObject and CreateComObject throw.
 */
#include "CalcTestObject.h"
#include "ComTestServer.h"

#include "platform/com/ClassFactory.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/ComExports.h"
#include "platform/registry/Registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

// The macro has to be supplied by the build as a string literal holding the path of the test
// server library.
const QString serverPath = QStringLiteral(COM_TEST_SERVER_PATH);

// Fills only what creating an object needs. Description, threading model and type library stay at
// their defaults.
ClassRegistration registration(const QUuid& clsid, const QString& progId, const QString& modulePath)
{
    ClassRegistration result;
    result.clsid = clsid;
    result.progId = progId;
    result.modulePath = modulePath;
    return result;
}

// Takes the pending error information and returns its description, or an empty string if there is
// none. Taking removes it, so a second call does not return the same text.
QString errorDescription()
{
    QString description;
    if (ComPtr<IErrorInfo> info = takeErrorInfo()) {
        info->GetDescription(&description);
    }
    return description;
}

class ClassRegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Registry::useMemoryStore();
        // Error information left by an earlier test could otherwise be mistaken for the result of
        // this one.
        clearErrorInfo();
    }
    // Repeated after the test so that tests outside this fixture also start on the memory store.
    void TearDown() override { Registry::useMemoryStore(); }

    Registry& reg() { return Registry::instance(); }
};

TEST_F(ClassRegistryTest, RegisterClassWritesTheKeysOfTheLayout)
{
    // Written in lower case on purpose: the key checked below is in capitals, so the spelling of
    // the id must not affect where it is stored.
    const QUuid clsid(QStringLiteral("{77762012-170b-11d7-a13a-0050bf5a903a}"));
    const QUuid libId(QStringLiteral("{77761000-170B-11D7-A13A-0050BF5A903A}"));
    registerClass(ClassRegistration {clsid, QStringLiteral("Torrevane.PipeNet"), QStringLiteral("Трубопроводная сеть"),
        QStringLiteral("/opt/geldarro/Torrevane.plg"), QStringLiteral("Apartment"), libId, QStringLiteral("1.0")});

    const QString key = QStringLiteral("CLSID\\{77762012-170B-11D7-A13A-0050BF5A903A}");
    EXPECT_EQ(reg().readString(RegistryRoot::ClassesRoot, key, QString()), QStringLiteral("Трубопроводная сеть"));
    EXPECT_EQ(reg().readString(RegistryRoot::ClassesRoot, key + QStringLiteral("\\InprocServer32"), QString()),
        QStringLiteral("/opt/geldarro/Torrevane.plg"));
    EXPECT_EQ(reg().readString(RegistryRoot::ClassesRoot, key + QStringLiteral("\\InprocServer32"),
                  QStringLiteral("ThreadingModel")),
        QStringLiteral("Apartment"));
    EXPECT_EQ(reg().readString(RegistryRoot::ClassesRoot, key + QStringLiteral("\\ProgID"), QString()),
        QStringLiteral("Torrevane.PipeNet"));
    EXPECT_EQ(reg().readString(RegistryRoot::ClassesRoot, key + QStringLiteral("\\TypeLib"), QString()),
        QStringLiteral("{77761000-170B-11D7-A13A-0050BF5A903A}"));
    EXPECT_EQ(reg().readString(RegistryRoot::ClassesRoot, key + QStringLiteral("\\Version"), QString()),
        QStringLiteral("1.0"));
    // The ProgID has a key of its own at the root, with the description as its value and the class
    // id below it. This second entry is what CLSIDFromProgID needs.
    EXPECT_EQ(reg().readString(RegistryRoot::ClassesRoot, QStringLiteral("Torrevane.PipeNet"), QString()),
        QStringLiteral("Трубопроводная сеть"));
    EXPECT_EQ(reg().readString(RegistryRoot::ClassesRoot, QStringLiteral("Torrevane.PipeNet\\CLSID"), QString()),
        QStringLiteral("{77762012-170B-11D7-A13A-0050BF5A903A}"));

    CLSID found;
    // ProgIDs are matched without regard to case.
    EXPECT_EQ(CLSIDFromProgID(QStringLiteral("torrevane.pipenet"), &found), S_OK);
    EXPECT_EQ(found, clsid);
    QString progId;
    EXPECT_EQ(ProgIDFromCLSID(clsid, &progId), S_OK);
    EXPECT_EQ(progId, QStringLiteral("Torrevane.PipeNet"));
}

TEST_F(ClassRegistryTest, UnregisterLeavesAProgIdTakenOverByAnotherClass)
{
    const QUuid first = QUuid::createUuid();
    const QUuid second = QUuid::createUuid();
    registerClass(registration(first, QStringLiteral("Shared.Name"), QStringLiteral("/a.so")));
    // Registering the same ProgID again redirects it, so it now leads to the second class.
    registerClass(registration(second, QStringLiteral("Shared.Name"), QStringLiteral("/b.so")));
    // Unregistering must check who owns the ProgID. Its CLSID entry names the second class by now,
    // so only the first class's own key may go; deleting the name as well would break the second
    // class.
    unregisterClass(first, QStringLiteral("Shared.Name"));
    EXPECT_FALSE(reg().keyExists(RegistryRoot::ClassesRoot, QStringLiteral("CLSID\\") + guidToString(first)));
    CLSID found;
    EXPECT_EQ(CLSIDFromProgID(QStringLiteral("Shared.Name"), &found), S_OK);
    EXPECT_EQ(found, second);
    // Now the class being removed is the one the ProgID points to, so the name disappears too.
    unregisterClass(second, QStringLiteral("Shared.Name"));
    EXPECT_FALSE(reg().keyExists(RegistryRoot::ClassesRoot, QStringLiteral("Shared.Name")));
}

TEST_F(ClassRegistryTest, TypeLibraryRegistrationNamesItsFileAndInterfaces)
{
    // The file is only recorded, not opened, so the path need not exist.
    registerTypeLib(calcTypeLib().get(), QStringLiteral("/opt/geldarro/calc.so"));
    const QString key = QStringLiteral("TypeLib\\{C0001000-170B-11D7-A13A-0050BF5A903A}\\1.0");
    EXPECT_EQ(reg().readString(RegistryRoot::ClassesRoot, key, QString()), QStringLiteral("Calc objects 1.0"));
    EXPECT_EQ(reg().readString(RegistryRoot::ClassesRoot, key, QStringLiteral("Name")), QStringLiteral("CalcLib"));
    EXPECT_EQ(reg().readString(RegistryRoot::ClassesRoot, key + QStringLiteral("\\0\\linux64"), QString()),
        QStringLiteral("/opt/geldarro/calc.so"));
    // Derived from the file path by dropping the file name: "/opt/geldarro/calc.so" gives
    // "/opt/geldarro".
    EXPECT_EQ(reg().readString(RegistryRoot::ClassesRoot, key + QStringLiteral("\\HELPDIR"), QString()),
        QStringLiteral("/opt/geldarro"));
    EXPECT_EQ(reg().readString(RegistryRoot::ClassesRoot,
                  QStringLiteral("Interface\\{C0000001-170B-11D7-A13A-0050BF5A903A}"), QString()),
        QStringLiteral("ICalc"));
    // Each interface entry leads back to the library describing it, so an interface id alone is
    // enough to find its type information.
    EXPECT_EQ(reg().readString(RegistryRoot::ClassesRoot,
                  QStringLiteral("Interface\\{C0000001-170B-11D7-A13A-0050BF5A903A}\\TypeLib"), QString()),
        QStringLiteral("{C0001000-170B-11D7-A13A-0050BF5A903A}"));

    unregisterTypeLib(calcTypeLib().get());
    EXPECT_FALSE(reg().keyExists(RegistryRoot::ClassesRoot,
        QStringLiteral("TypeLib") + QStringLiteral("\\{C0001000-170B-11D7-A13A-0050BF5A903A}")));
    EXPECT_TRUE(reg().subKeys(RegistryRoot::ClassesRoot, QStringLiteral("Interface")).isEmpty());
}

TEST_F(ClassRegistryTest, UnknownProgIdIsABadClassString)
{
    CLSID clsid;
    EXPECT_EQ(CLSIDFromProgID(QStringLiteral("Excel.Application"), &clsid), CO_E_CLASSSTRING);
    // After a failed lookup the id must still be null, so it cannot pass for a real class.
    EXPECT_TRUE(clsid.isNull());
    try {
        // The same failure as above, now as an exception whose message names the ProgID in place
        // of the general status text.
        CreateOleObject(QStringLiteral("Excel.Application"));
        FAIL();
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.errorCode(), CO_E_CLASSSTRING);
        EXPECT_EQ(e.message(), QStringLiteral("Класс \"Excel.Application\" не зарегистрирован"));
    }
    // Text that is no GUID gives the same status as an unknown ProgID.
    EXPECT_EQ(CLSIDFromString(QStringLiteral("{not a guid}"), &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromString(QStringLiteral("{77762012-170B-11D7-A13A-0050BF5A903A}"), &clsid), S_OK);
    EXPECT_EQ(clsid, QUuid(QStringLiteral("{77762012-170B-11D7-A13A-0050BF5A903A}")));
}

TEST_F(ClassRegistryTest, UnregisteredClassIsReported)
{
    const QUuid clsid(QStringLiteral("{77762099-170B-11D7-A13A-0050BF5A903A}"));
    try {
        // No ProgID is involved here, so the message has to name the class by its id.
        CreateComObject(clsid);
        FAIL();
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.errorCode(), REGDB_E_CLASSNOTREG);
        EXPECT_EQ(e.message(), QStringLiteral("Класс {77762099-170B-11D7-A13A-0050BF5A903A} не зарегистрирован"));
    }
}

TEST_F(ClassRegistryTest, CreatesByProgIdFromAModuleOfTheProcess)
{
    // The module claims the path of the running program. The registry entry therefore leads to a
    // module already in the process, and no library has to be loaded.
    ComModule module(QCoreApplication::applicationFilePath(), calcTypeLib());
    module.addFactory<TCalc>(calcClassId(), QStringLiteral("Calc"), QStringLiteral("Калькулятор"));
    // Needed because CreateOleObject resolves the ProgID through the registry; adding the factory
    // alone does not write that entry.
    ASSERT_EQ(module.registerServer(), S_OK);

    ComPtr<IDispatch> calc = CreateOleObject(QStringLiteral("CalcLib.Calc"));
    ASSERT_TRUE(calc);
    // The method is found by name through IDispatch and its arguments travel as variants: 20 + 22
    // gives 42.
    EXPECT_EQ(oleCall(calc.get(), QStringLiteral("Add"), {OleVariant(std::int32_t(20)), OleVariant(std::int32_t(22))})
                  .toInt(),
        42);
    EXPECT_TRUE(CreateComObject(calcClassId()).query<ICalc>());
}

TEST_F(ClassRegistryTest, ModuleFileThatDoesNotLoadIsReported)
{
    QTemporaryDir dir;
    const QString notALibrary = dir.filePath(QStringLiteral("broken.so"));
    QFile file(notALibrary);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file exists but has no library format, so this case fails in the loader and not in the
    // check for a missing file.
    file.write("not a library");
    file.close();

    struct Case
    {
        QString path;
        HRESULT status;
        // Only the beginning is compared. For the broken file the text after the colon is left
        // open, since it is not fixed by this test.
        QString messageStart;
    };
    // Two different failures: the first two files cannot be loaded at all, while the third loads
    // but lacks the entry point, which gives CO_E_ERRORINDLL.
    const Case cases[] = {
        {dir.filePath(QStringLiteral("missing.so")), CO_E_DLLNOTFOUND,
            QStringLiteral("Не удалось загрузить модуль %1: файл не найден")
                .arg(dir.filePath(QStringLiteral("missing.so")))},
        {notALibrary, CO_E_DLLNOTFOUND, QStringLiteral("Не удалось загрузить модуль %1: ").arg(notALibrary)},
        // A real library that is no COM server.
        {modulePathOf(reinterpret_cast<const void*>(&hresultMessage)), CO_E_ERRORINDLL,
            QStringLiteral("В модуле %1 нет функции DllGetClassObject")
                .arg(modulePathOf(reinterpret_cast<const void*>(&hresultMessage)))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // A new id per case keeps the registrations apart, so no case can pick up the module path
        // of another.
        const QUuid clsid = QUuid::createUuid();
        registerClass(registration(clsid, {}, c.path));
        ComPtr<IUnknown> object;
        // CoCreateInstance does not throw here; the text has to be fetched from the error
        // information before another call replaces it.
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, IUnknown::iid(), object.putVoid()), c.status);
        const QString description = errorDescription();
        EXPECT_TRUE(description.startsWith(c.messageStart)) << description.toStdString();
    }
}

// The test server is loaded once for the whole process; these tests run in order.
class TestServerTest : public ClassRegistryTest
{
protected:
    // Looks up an exported function of the server and casts it to F, which must match its real
    // signature. RTLD_NOLOAD makes dlopen return a handle only if the library is already loaded,
    // so this fails when no earlier test has created a server class. Callers must check for null.
    template<class F> F serverExport(const char* name)
    {
        void* handle = ::dlopen(QFile::encodeName(serverPath).constData(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_TRUE(handle) << "the test server is not loaded";
        return handle ? reinterpret_cast<F>(::dlsym(handle, name)) : nullptr;
    }
};

TEST_F(TestServerTest, ModuleIsLoadedWhenItsClassIsFirstCreated)
{
    ASSERT_TRUE(QFile::exists(serverPath));
    // Only probes, without loading. When the tests are repeated in one process the server is
    // already there, and the check that its module is still unknown has to be skipped.
    const bool loadedBefore = ::dlopen(QFile::encodeName(serverPath).constData(), RTLD_NOW | RTLD_NOLOAD) != nullptr;
    if (!loadedBefore) {
        EXPECT_FALSE(ComClassManager::moduleOfPath(serverPath));
    }
    // Only the path is recorded at this point; the library is loaded by the creation below.
    registerClass(registration(echoClassId(), QString::fromLatin1(echoProgId), serverPath));

    ComPtr<IDispatch> echo = CreateOleObject(QString::fromLatin1(echoProgId));
    ASSERT_TRUE(echo);
    EXPECT_EQ(oleCall(echo.get(), QStringLiteral("Echo"), {OleVariant("эхо")}).toString(), QStringLiteral("эхо"));
    // The counter belongs to the newly created object, which has had exactly one Echo call.
    EXPECT_EQ(oleGet(echo.get(), QStringLiteral("Calls")).toInt(), 1);
    EXPECT_TRUE(echo.query<IEcho>());
    // Once loaded, the server's module is on the same process-wide list as modules created by the
    // test itself.
    EXPECT_TRUE(ComClassManager::moduleOfPath(serverPath));
}

TEST_F(TestServerTest, ServerRegistersAndUnregistersThroughItsExports)
{
    auto registerServer = serverExport<DllRegisterServerFunc>("DllRegisterServer");
    auto unregisterServer = serverExport<DllUnregisterServerFunc>("DllUnregisterServer");
    ASSERT_TRUE(registerServer && unregisterServer);

    // The server writes to the same registry instance that the test reads, so its keys can be
    // checked directly.
    ASSERT_EQ(registerServer(), S_OK);
    EXPECT_EQ(
        reg().readString(RegistryRoot::ClassesRoot,
            QStringLiteral("CLSID\\") + guidToString(echoClassId()) + QStringLiteral("\\InprocServer32"), QString()),
        QFileInfo(serverPath).absoluteFilePath());
    CLSID clsid;
    EXPECT_EQ(CLSIDFromProgID(QString::fromLatin1(echoProgId), &clsid), S_OK);
    EXPECT_EQ(clsid, echoClassId());
    // A class the server does not offer to clients must not show up in the registry either.
    EXPECT_FALSE(reg().keyExists(RegistryRoot::ClassesRoot, QStringLiteral("CLSID\\") + guidToString(hiddenClassId())));

    ComPtr<ITypeLib> lib;
    // The registered library has version 1.2. Asking for 1.0 succeeds because a higher minor
    // version serves older requests; 1.3 fails since 2 is less than 3, and 2.0 fails since the
    // major version has to match.
    ASSERT_EQ(LoadRegTypeLib(echoTypeLibId(), 1, 0, lib.put()), S_OK);
    EXPECT_EQ(lib->name(), QStringLiteral("ComTestServer"));
    EXPECT_EQ(lib->minorVersion(), 2);
    EXPECT_EQ(LoadRegTypeLib(echoTypeLibId(), 1, 3, lib.put()), TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(LoadRegTypeLib(echoTypeLibId(), 2, 0, lib.put()), TYPE_E_LIBNOTREGISTERED);

    ASSERT_EQ(unregisterServer(), S_OK);
    EXPECT_FALSE(reg().keyExists(RegistryRoot::ClassesRoot, QStringLiteral("CLSID\\") + guidToString(echoClassId())));
    EXPECT_FALSE(reg().keyExists(RegistryRoot::ClassesRoot, QString::fromLatin1(echoProgId)));
    EXPECT_EQ(CLSIDFromProgID(QString::fromLatin1(echoProgId), &clsid), CO_E_CLASSSTRING);
}

TEST_F(TestServerTest, ServerHandsOutOnlyCreatableClasses)
{
    auto getClassObject = serverExport<DllGetClassObjectFunc>("DllGetClassObject");
    auto canUnloadNow = serverExport<DllCanUnloadNowFunc>("DllCanUnloadNow");
    ASSERT_TRUE(getClassObject && canUnloadNow);

    ComPtr<IClassFactory> factory;
    // Hidden classes are refused by the export as well, so leaving them out of the registry is not
    // the only barrier.
    EXPECT_EQ(getClassObject(hiddenClassId(), IClassFactory::iid(), factory.putVoid()), CLASS_E_CLASSNOTAVAILABLE);
    ASSERT_EQ(getClassObject(echoClassId(), IClassFactory::iid(), factory.putVoid()), S_OK);
    // The held factory does not count; only the created object does, until its last reference is
    // dropped below.
    EXPECT_EQ(canUnloadNow(), S_OK);
    ComPtr<IEcho> echo;
    ASSERT_EQ(factory->CreateInstance(nullptr, IEcho::iid(), echo.putVoid()), S_OK);
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    echo = nullptr;
    EXPECT_EQ(canUnloadNow(), S_OK);
}

} // namespace
