/*
 * Exercises an in-process class module from end to end: registering factories, handing them out by
 * class id, creating objects, deciding whether unloading is allowed, and recording the module in
 * the registry. The fixture gives its tests a new module holding two classes backed by the same
 * C++ type, one creatable from outside and one internal. Tests reach the module either directly or
 * through ComClassManager, which finds it by class name, id or path without being given it, so a
 * living module is visible to the whole process. Object and lock counts outlive a single test as
 * well, which is why the unload test first checks that no object is left.
 */
#include "CalcTestObject.h"

#include "platform/com/ClassFactory.h"
#include "platform/com/ClassRegistry.h"
#include "platform/registry/Registry.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QUuid internalClassId(QStringLiteral("{C0002002-170B-11D7-A13A-0050BF5A903A}"));

class ClassFactoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Selected before a test can call registerServer, so that the keys it writes go to the
        // memory store.
        Registry::useMemoryStore();
        // Instancing and threading model are left to their defaults; the registration test below
        // relies on these making the class creatable and "Apartment".
        m_module.addFactory<TCalc>(calcClassId(), QStringLiteral("Calc"), QStringLiteral("Калькулятор"));
        // The same TCalc under a second id. Only the Internal flag decides that getClassObject
        // refuses it, while creation by class name still works.
        m_module.addFactory<TCalc>(
            internalClassId, QStringLiteral("CalcPart"), {}, Instancing::Internal, ThreadingModel::Single);
    }

    // Asks the module for a factory and checks the status against the expected one, so refusals
    // can be tested too. It returns an empty pointer when the module gives none. EXPECT is used
    // because the fatal ASSERT macros cannot be used in a function that returns a value.
    ComPtr<IClassFactory> classFactory(const CLSID& clsid, HRESULT expected = S_OK)
    {
        ComPtr<IClassFactory> factory;
        EXPECT_EQ(m_module.getClassObject(clsid, IClassFactory::iid(), factory.putVoid()), expected);
        return factory;
    }

    // googletest builds a new fixture object per test, so factories added or replaced in one test
    // do not carry over. The type library passed here supplies the "CalcLib" prefix of the
    // ProgIDs.
    ComModule m_module {QCoreApplication::applicationFilePath(), calcTypeLib()};
};

TEST_F(ClassFactoryTest, FactoryCreatesObjectsAskedForByInterface)
{
    ComPtr<IClassFactory> factory = classFactory(calcClassId());
    ASSERT_TRUE(factory);
    ComPtr<ICalc> calc;
    ASSERT_EQ(factory->CreateInstance(nullptr, ICalc::iid(), calc.putVoid()), S_OK);
    QString name;
    EXPECT_EQ(calc->get_Name(&name), S_OK);
    EXPECT_EQ(name, QStringLiteral("calc"));

    ComPtr<IOther> other;
    // The factory creates by interface id, so an interface the object lacks must give an error and
    // leave the pointer empty.
    EXPECT_EQ(factory->CreateInstance(nullptr, IOther::iid(), other.putVoid()), E_NOINTERFACE);
    EXPECT_FALSE(other);
}

TEST_F(ClassFactoryTest, ObjectsAreNeverAggregated)
{
    ComPtr<IClassFactory> factory = classFactory(calcClassId());
    ComPtr<TCalc> outer = makeComObject<TCalc>();
    ComPtr<IUnknown> inner;
    // IUnknown is the one interface COM lets an aggregating caller ask for, so the refusal here is
    // due to the outer object and not to the requested interface.
    EXPECT_EQ(factory->CreateInstance(outer->unknown(), IUnknown::iid(), inner.putVoid()), CLASS_E_NOAGGREGATION);
    EXPECT_FALSE(inner);
}

TEST_F(ClassFactoryTest, InternalAndUnknownClassesAreNotHandedOut)
{
    // An internal class gives the same status as an id that was never added, so a caller cannot
    // tell the two apart.
    EXPECT_FALSE(classFactory(internalClassId, CLASS_E_CLASSNOTAVAILABLE));
    EXPECT_FALSE(classFactory(QUuid::createUuid(), CLASS_E_CLASSNOTAVAILABLE));
}

TEST_F(ClassFactoryTest, ProgIdIsTheLibraryAndTheClassName)
{
    EXPECT_EQ(m_module.factory(calcClassId())->progId(), QStringLiteral("CalcLib.Calc"));
    // The braces matter: with QString() this line would declare a function. A module without a
    // type library has no prefix to add, so the ProgID is the bare class name.
    ComModule bare(QString {});
    EXPECT_EQ(bare.addFactory<TCalc>(QUuid::createUuid(), QStringLiteral("Bare"), {}).progId(), QStringLiteral("Bare"));
}

TEST_F(ClassFactoryTest, AddingAFactoryOfTheSameClassReplacesIt)
{
    m_module.addFactory<TCalc>(calcClassId(), QStringLiteral("Calc2"), {});
    // SetUp added two classes. Adding calcClassId again overwrites its entry, so the count stays
    // at 2 instead of growing to 3.
    EXPECT_EQ(m_module.factories().size(), 2u);
    EXPECT_EQ(m_module.factory(calcClassId())->className(), QStringLiteral("Calc2"));
}

TEST_F(ClassFactoryTest, ModuleCanUnloadOnlyWithoutObjectsAndLocks)
{
    // The count covers the whole process; an object leaked elsewhere would make the S_OK checks
    // below fail for a reason unrelated to this module.
    ASSERT_EQ(comObjectCount(), 0) << "an object of an earlier test is still alive";
    EXPECT_EQ(m_module.canUnloadNow(), S_OK);
    {
        // The inner scope drops the only reference, so the count is back to zero before the next
        // check.
        ComPtr<IUnknown> object = ComClassManager::createObject(QStringLiteral("Calc"));
        EXPECT_EQ(m_module.canUnloadNow(), S_FALSE);
    }
    EXPECT_EQ(m_module.canUnloadNow(), S_OK);
    ComPtr<IClassFactory> factory = classFactory(calcClassId());
    // Holding a factory does not keep the module loaded; a client that wants that has to call
    // LockServer, as the next step shows.
    EXPECT_EQ(m_module.canUnloadNow(), S_OK);
    factory->LockServer(true);
    EXPECT_EQ(m_module.canUnloadNow(), S_FALSE);
    factory->LockServer(false);
    EXPECT_EQ(m_module.canUnloadNow(), S_OK);
}

TEST_F(ClassFactoryTest, ClassManagerCreatesByClassNameInternalClassesToo)
{
    // The lower-case spelling finds "CalcPart", so lookup by class name ignores case.
    ComPtr<IUnknown> part = ComClassManager::createObject(QStringLiteral("calcpart"));
    EXPECT_TRUE(part.query<ICalc>());
    // Pointers are compared: the manager has to return the module's own factory, not an equal
    // copy.
    EXPECT_EQ(ComClassManager::findFactory(internalClassId), m_module.factory(internalClassId));
    EXPECT_EQ(ComClassManager::moduleOfPath(QCoreApplication::applicationFilePath()), &m_module);
    EXPECT_EQ(ComClassManager::findTypeLib(calcTypeLibId(), 1).get(), calcTypeLib().get());
    EXPECT_FALSE(ComClassManager::findTypeLib(calcTypeLibId(), 2));
}

TEST_F(ClassFactoryTest, ClassWithoutFactoryCannotBeCreated)
{
    try {
        // Expected to throw; FAIL() catches a normal return. EXPECT_THROW would not give access to
        // the message.
        ComClassManager::createObject(QStringLiteral("TCFigure"));
        FAIL();
    } catch (const EOleError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Фабрика объектов для класса TCFigure отсутствует"));
    }
}

TEST_F(ClassFactoryTest, ModuleLeavesTheProcessListWhenDestroyed)
{
    {
        // The path only has to identify the module; no file needs to exist there.
        ComModule other(QStringLiteral("/nonexistent/other.so"));
        other.addFactory<TCalc>(QUuid::createUuid(), QStringLiteral("Transient"), {});
        EXPECT_TRUE(ComClassManager::findFactory(QStringLiteral("Transient")));
        EXPECT_EQ(ComClassManager::moduleOfPath(QStringLiteral("/nonexistent/other.so")), &other);
    }
    EXPECT_FALSE(ComClassManager::findFactory(QStringLiteral("Transient")));
    EXPECT_FALSE(ComClassManager::moduleOfPath(QStringLiteral("/nonexistent/other.so")));
}

TEST_F(ClassFactoryTest, RegisterServerRecordsCreatableClassesAndTheLibrary)
{
    ASSERT_EQ(m_module.registerServer(), S_OK);
    Registry& reg = Registry::instance();
    const QString key = QStringLiteral("CLSID\\") + guidToString(calcClassId());
    EXPECT_EQ(reg.readString(RegistryRoot::ClassesRoot, key, QString()), QStringLiteral("Калькулятор"));
    EXPECT_EQ(reg.readString(RegistryRoot::ClassesRoot, key + QStringLiteral("\\InprocServer32"), QString()),
        QCoreApplication::applicationFilePath());
    EXPECT_EQ(reg.readString(RegistryRoot::ClassesRoot, key + QStringLiteral("\\InprocServer32"),
                  QStringLiteral("ThreadingModel")),
        QStringLiteral("Apartment"));
    EXPECT_EQ(reg.readString(RegistryRoot::ClassesRoot, key + QStringLiteral("\\ProgID"), QString()),
        QStringLiteral("CalcLib.Calc"));
    EXPECT_EQ(reg.readString(RegistryRoot::ClassesRoot, key + QStringLiteral("\\TypeLib"), QString()),
        QStringLiteral("{C0001000-170B-11D7-A13A-0050BF5A903A}"));
    EXPECT_EQ(reg.readString(RegistryRoot::ClassesRoot, QStringLiteral("CalcLib.Calc\\CLSID"), QString()),
        QStringLiteral("{C0002001-170B-11D7-A13A-0050BF5A903A}"));
    EXPECT_EQ(reg.readString(RegistryRoot::ClassesRoot,
                  QStringLiteral("TypeLib\\{C0001000-170B-11D7-A13A-0050BF5A903A}\\1.0"), QString()),
        QStringLiteral("Calc objects 1.0"));
    // Internal classes get neither a CLSID key nor a ProgID key, although their factory still
    // keeps its own threading model.
    EXPECT_FALSE(reg.keyExists(RegistryRoot::ClassesRoot, QStringLiteral("CLSID\\") + guidToString(internalClassId)));
    EXPECT_EQ(m_module.factory(internalClassId)->threadingModel(), ThreadingModel::Single);
    EXPECT_FALSE(reg.keyExists(RegistryRoot::ClassesRoot, QStringLiteral("CalcLib.CalcPart")));

    ASSERT_EQ(m_module.unregisterServer(), S_OK);
    EXPECT_FALSE(reg.keyExists(RegistryRoot::ClassesRoot, key));
    EXPECT_FALSE(reg.keyExists(RegistryRoot::ClassesRoot, QStringLiteral("CalcLib.Calc")));
    EXPECT_FALSE(
        reg.keyExists(RegistryRoot::ClassesRoot, QStringLiteral("TypeLib\\{C0001000-170B-11D7-A13A-0050BF5A903A}")));
    // Unregistering must also take away the entries of the library's interfaces, which lie outside
    // the TypeLib key.
    EXPECT_TRUE(reg.subKeys(RegistryRoot::ClassesRoot, QStringLiteral("Interface")).isEmpty());
}

TEST_F(ClassFactoryTest, RegistrationFailureIsReportedWithErrorInformation)
{
    QTemporaryDir dir;
    // A plain file where the registry's folder should be: nothing can be saved.
    QFile blocker(dir.filePath(QStringLiteral("blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Registry::useFileStore(dir.filePath(QStringLiteral("blocked/registry.json")));
    // The status only says that the type library part failed. The actual cause, the folder that
    // could not be created, travels in the error information.
    EXPECT_EQ(m_module.registerServer(), SELFREG_E_TYPELIB);
    ComPtr<IErrorInfo> info = takeErrorInfo();
    ASSERT_TRUE(info);
    QString description;
    info->GetDescription(&description);
    EXPECT_TRUE(description.startsWith(QStringLiteral("Не удалось создать папку реестра")))
        << description.toStdString();
    // Switches away from the file store before the temporary folder is deleted at the end of the
    // test.
    Registry::useMemoryStore();
}

TEST(ClassFactory, FactoryKnowsTheEventInterfaceOfItsClass)
{
    const QUuid eventsIid = QUuid::createUuid();
    const QUuid sourceClass = QUuid::createUuid();
    TypeLibBuilder builder(QStringLiteral("Events"), QUuid::createUuid(), 1, 0, {});
    builder.addInterface(QStringLiteral("ISourceEvents"), eventsIid, {}, QStringLiteral("IUnknown"));
    builder.addInterface(QStringLiteral("ISource"), QUuid::createUuid(), {});
    // The class refers to its interfaces by name; the last argument names the one it fires events
    // through.
    builder.addCoClass(
        QStringLiteral("Source"), sourceClass, {}, {QStringLiteral("ISource")}, QStringLiteral("ISourceEvents"));
    ComModule module(QString(), builder.build());
    EXPECT_EQ(module.addFactory<TCalc>(sourceClass, QStringLiteral("Source"), {}).eventIid(), eventsIid);
    // This id is not described in the library, so there is no event interface to find and the
    // result is a null id.
    EXPECT_TRUE(module.addFactory<TCalc>(QUuid::createUuid(), QStringLiteral("Plain"), {}).eventIid().isNull());
    EXPECT_EQ(&ComClassManager::requireFactory(QStringLiteral("Source")), module.factory(sourceClass));
    EXPECT_THROW(ComClassManager::requireFactory(QStringLiteral("Nothing")), EOleError);
}

TEST(ClassFactory, ModulePathOfAnAddressIsItsFile)
{
    // Any address inside a loaded file will do. calcTypeLib is linked into the test program, while
    // hresultMessage lives in the platform_com library, so the two addresses give different files.
    EXPECT_EQ(modulePathOf(reinterpret_cast<const void*>(&calcTypeLib)), QCoreApplication::applicationFilePath());
    EXPECT_TRUE(modulePathOf(reinterpret_cast<const void*>(&hresultMessage)).contains(QStringLiteral("platform_com")));
}

} // namespace
