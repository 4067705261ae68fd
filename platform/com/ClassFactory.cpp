/*
 * Holds the class factories of a module and a process-wide list of live modules through which
 * factories and type libraries are found. A ComModule enters that list in its constructor and
 * leaves it in its destructor, and the ComClassManager lookups walk it under one mutex in
 * construction order, so the first match wins. Clients reach an object through getClassObject and
 * CreateInstance, code in the process through ComClassManager::createObject; both paths end in
 * TComClassFactory::createObject. Registration walks the same factories and hands their data to
 * the class registry functions.
 */
#include "platform/com/ClassFactory.h"

#include "platform/com/ClassRegistry.h"
#include "platform/com/ErrorInfo.h"

#include <QFileInfo>

#include <dlfcn.h>

#include <algorithm>
#include <mutex>

QString threadingModelName(ThreadingModel model)
{
    switch (model) {
    case ThreadingModel::Single:
        return QStringLiteral("Single");
    case ThreadingModel::Apartment:
        return QStringLiteral("Apartment");
    case ThreadingModel::Free:
        return QStringLiteral("Free");
    case ThreadingModel::Both:
        return QStringLiteral("Both");
    }
    // Reached only when model holds a value outside the four enumerators, for instance one made by
    // a cast.
    return QStringLiteral("Apartment");
}

TComClassFactory::TComClassFactory(const CLSID& clsid, QString className, QString progId, QString description,
    Instancing instancing, ThreadingModel threadingModel, Creator creator)
    // A factory lives as long as its module and must not keep the module loaded.
    : TComObject(Uncounted())
    , m_clsid(clsid)
    , m_className(std::move(className))
    , m_progId(std::move(progId))
    , m_description(std::move(description))
    , m_instancing(instancing)
    , m_threadingModel(threadingModel)
    , m_creator(std::move(creator))
{
}

HRESULT TComClassFactory::CreateInstance(IUnknown* outer, const IID& iid, void** object)
{
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    // The result is already cleared here, so a refused aggregation leaves the caller with null
    // rather than a stale pointer.
    if (outer) {
        return CLASS_E_NOAGGREGATION;
    }
    // The ComPtr returned by createObject lives to the end of the full expression. QueryInterface
    // therefore takes the caller's reference before the temporary drops its own; if the interface
    // is refused, an object nobody else holds goes away with the temporary.
    return safeCall(IClassFactory::iid(), m_progId, [&] { return createObject()->QueryInterface(iid, object); });
}

HRESULT TComClassFactory::LockServer(bool lock)
{
    // The lock is not kept in the factory: locking through any factory of a module affects what
    // canUnloadNow answers, so each true needs its matching false.
    comServerLock(lock);
    return S_OK;
}

ComPtr<IUnknown> TComClassFactory::createObject() const
{
    ComPtr<IUnknown> object = m_creator();
    // A creator that returns null is turned into a raised error, which lets CreateInstance
    // dereference the result without a check.
    if (!object) {
        OleCheck(E_OUTOFMEMORY);
    }
    return object;
}

ComModule::ComModule(QString modulePath, ComPtr<ITypeLib> typeLib)
    : m_modulePath(std::move(modulePath))
    , m_typeLib(std::move(typeLib))
{
    // Done in the body, when all members are initialised, because a lookup on another thread may
    // read the module as soon as it is listed.
    ComClassManager::add(this);
}

ComModule::~ComModule()
{
    // The destructor body runs before the members are destroyed, so lookups stop finding the
    // module while its path and factories still exist.
    ComClassManager::remove(this);
}

TComClassFactory& ComModule::addFactory(const CLSID& clsid, const QString& className, const QString& description,
    Instancing instancing, TComClassFactory::Creator creator, ThreadingModel threadingModel)
{
    // Built for internal classes as well, since unregisterServer passes the ProgID of every
    // factory.
    const QString progId = m_typeLib ? m_typeLib->name() + QLatin1Char('.') + className : className;
    ComPtr<TComClassFactory> factory(
        new TComClassFactory(clsid, className, progId, description, instancing, threadingModel, std::move(creator)));
    // Finds the event interface in two steps: the CLSID gives the coclass description, and the
    // name in it gives the interface. If either step finds nothing, the factory keeps its default
    // event IID.
    if (m_typeLib) {
        ComPtr<ITypeInfo> classInfo;
        if (SUCCEEDED(m_typeLib->GetTypeInfoOfGuid(clsid, classInfo.put())) && classInfo->coClassDesc()) {
            if (ComPtr<ITypeInfo> events = m_typeLib->findType(classInfo->coClassDesc()->eventInterface)) {
                factory->setEventIid(events->guid());
            }
        }
    }
    // Keeps one factory per CLSID, so factory() has a single answer. A replacement goes to the end
    // of the list, and the module gives up its reference to the old factory; a reference kept from
    // the earlier addFactory must not be relied on afterwards.
    std::erase_if(m_factories, [&](const ComPtr<TComClassFactory>& existing) { return existing->classId() == clsid; });
    m_factories.push_back(factory);
    // Growth of the vector moves the smart pointers, not the factories, so this reference outlives
    // later additions of other classes.
    return *factory;
}

TComClassFactory* ComModule::factory(const CLSID& clsid) const
{
    for (const ComPtr<TComClassFactory>& factory : m_factories) {
        if (factory->classId() == clsid) {
            return factory.get();
        }
    }
    return nullptr;
}

// The pointers are borrowed: m_factories keeps the ownership, and the copied list does not follow
// later additions.
std::vector<TComClassFactory*> ComModule::factories() const
{
    std::vector<TComClassFactory*> result;
    for (const ComPtr<TComClassFactory>& factory : m_factories) {
        result.push_back(factory.get());
    }
    return result;
}

HRESULT ComModule::getClassObject(const CLSID& clsid, const IID& iid, void** object) const
{
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    TComClassFactory* found = factory(clsid);
    // An internal class gets the same answer as an unknown one, so a client cannot tell them
    // apart.
    if (!found || !found->isCreatable()) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return found->QueryInterface(iid, object);
}

HRESULT ComModule::canUnloadNow() const
{
    // Both counts must be zero: one live object with no lock gives S_FALSE. Factories are built as
    // Uncounted, so they do not hold the answer at S_FALSE.
    return comObjectCount() == 0 && comServerLockCount() == 0 ? S_OK : S_FALSE;
}

HRESULT ComModule::registerServer() const
{
    // Tells the catch block which half was running, so that any Exception leaves with the matching
    // SELFREG code and its own message. It moves to SELFREG_E_CLASS only after the type library is
    // written; entries written before a failure stay in the registry.
    HRESULT phase = SELFREG_E_TYPELIB;
    return safeCall(IUnknown::iid(), m_modulePath, [&] {
        try {
            if (m_typeLib) {
                registerTypeLib(m_typeLib.get(), m_modulePath);
            }
            phase = SELFREG_E_CLASS;
            for (const ComPtr<TComClassFactory>& factory : m_factories) {
                if (factory->isCreatable()) {
                    registerClass(
                        ClassRegistration {factory->classId(), factory->progId(), factory->description(), m_modulePath,
                            threadingModelName(factory->threadingModel()), m_typeLib ? m_typeLib->guid() : GUID(),
                            m_typeLib
                                ? QStringLiteral("%1.%2").arg(m_typeLib->majorVersion()).arg(m_typeLib->minorVersion())
                                : QStringLiteral("1.0")});
                }
            }
        } catch (const Exception& e) {
            throw EOleSysError(e.message(), phase);
        }
    });
}

HRESULT ComModule::unregisterServer() const
{
    // Runs in the opposite order to registerServer, classes first, so the phase starts at the
    // class code.
    HRESULT phase = SELFREG_E_CLASS;
    return safeCall(IUnknown::iid(), m_modulePath, [&] {
        try {
            // Internal classes too: an older version of the module may have registered them.
            for (const ComPtr<TComClassFactory>& factory : m_factories) {
                unregisterClass(factory->classId(), factory->progId());
            }
            phase = SELFREG_E_TYPELIB;
            if (m_typeLib) {
                unregisterTypeLib(m_typeLib.get());
            }
        } catch (const Exception& e) {
            throw EOleSysError(e.message(), phase);
        }
    });
}

QString modulePathOf(const void* address)
{
    Dl_info info {};
    // dladdr answers 0 when no loaded object contains the address; the empty path then makes
    // moduleOfPath skip the module.
    if (::dladdr(address, &info) == 0 || !info.dli_fname) {
        return QString();
    }
    // A relative name is completed with the current directory of this moment, so call this before
    // the process changes directory.
    return QFileInfo(QFile::decodeName(info.dli_fname)).absoluteFilePath();
}

namespace {

// Guards the list returned by modules(). It is held only during a walk or a change, so factory and
// module pointers returned by the lookups are used after it is released.
std::recursive_mutex s_modulesMutex;

std::vector<ComModule*>& modules()
{
    // Created on first use, so a ComModule that is itself a static object can register during
    // start-up. As it is complete before that module's constructor ends, it is also destroyed
    // after the module.
    static std::vector<ComModule*> list;
    return list;
}

QString canonicalPath(const QString& path)
{
    // canonicalFilePath resolves symbolic links but is empty for a file that does not exist; the
    // absolute path then serves, so a module whose file was deleted can still be matched by the
    // same path.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QFileInfo(path).absoluteFilePath() : canonical;
}

} // namespace

void ComClassManager::add(ComModule* module)
{
    std::lock_guard guard(s_modulesMutex);
    modules().push_back(module);
}

void ComClassManager::remove(ComModule* module)
{
    std::lock_guard guard(s_modulesMutex);
    std::erase(modules(), module);
}

ComModule* ComClassManager::moduleOfPath(const QString& path)
{
    if (path.isEmpty()) {
        return nullptr;
    }
    const QString wanted = canonicalPath(path);
    std::lock_guard guard(s_modulesMutex);
    for (ComModule* module : modules()) {
        if (!module->modulePath().isEmpty() && canonicalPath(module->modulePath()) == wanted) {
            return module;
        }
    }
    return nullptr;
}

TComClassFactory* ComClassManager::findFactory(const QString& className)
{
    std::lock_guard guard(s_modulesMutex);
    for (ComModule* module : modules()) {
        for (TComClassFactory* factory : module->factories()) {
            if (factory->className().compare(className, Qt::CaseInsensitive) == 0) {
                return factory;
            }
        }
    }
    return nullptr;
}

TComClassFactory* ComClassManager::findFactory(const CLSID& clsid)
{
    std::lock_guard guard(s_modulesMutex);
    for (ComModule* module : modules()) {
        if (TComClassFactory* factory = module->factory(clsid)) {
            return factory;
        }
    }
    return nullptr;
}

ComPtr<ITypeLib> ComClassManager::findTypeLib(const GUID& guid, std::uint16_t majorVersion)
{
    std::lock_guard guard(s_modulesMutex);
    for (ComModule* module : modules()) {
        ITypeLib* lib = module->typeLib();
        // Only the major version is matched; LoadRegTypeLib checks the minor version itself.
        if (lib && lib->guid() == guid && lib->majorVersion() == majorVersion) {
            return ComPtr<ITypeLib>(lib);
        }
    }
    return {};
}

TComClassFactory& ComClassManager::requireFactory(const QString& className)
{
    TComClassFactory* factory = findFactory(className);
    if (!factory) {
        throw EOleError(QStringLiteral("Фабрика объектов для класса %1 отсутствует").arg(className));
    }
    return *factory;
}

ComPtr<IUnknown> ComClassManager::createObject(const QString& className)
{
    // Neither the registry nor isCreatable is consulted, which is how internal classes can be
    // created here.
    return requireFactory(className).createObject();
}
