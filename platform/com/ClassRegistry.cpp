/*
 * Writes and removes the registry entries of classes and type libraries, and uses them to turn a
 * ProgID or CLSID into a live object. CreateOleObject resolves its text with CLSIDFromString, and
 * CoCreateInstance then asks CoGetClassObject for the factory, which comes from a module already
 * in the process or from one loaded by its registered path. LoadRegTypeLib follows the same
 * pattern for type libraries. Handles of loaded files are shared through one map under a mutex and
 * are not closed here.
 */
#include "platform/com/ClassRegistry.h"

#include "platform/com/ClassFactory.h"
#include "platform/com/ErrorInfo.h"
#include "platform/registry/Registry.h"

#include <QFileInfo>

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace {

// The three roots end in a separator, so an identifier is appended to them directly.
const QString clsidRoot = QStringLiteral("CLSID\\");
const QString typeLibRoot = QStringLiteral("TypeLib\\");
const QString interfaceRoot = QStringLiteral("Interface\\");

Registry& reg()
{
    return Registry::instance();
}

// Returns the code it was given, so a failing path can set the error information and return in one
// statement. The E_POINTER checks do not pass through here and leave the error information as it
// was.
HRESULT failWith(HRESULT hr, const QString& description)
{
    ErrorInfoData data;
    data.description = description;
    data.code = hr;
    setErrorInfo(data);
    return hr;
}

QString versionKey(std::uint16_t major, std::uint16_t minor)
{
    // Plain decimal without padding: 2 and 10 give "2.10". LoadRegTypeLib rebuilds key names from
    // parsed numbers with this function, so the format must stay the one registerTypeLib writes.
    return QStringLiteral("%1.%2").arg(major).arg(minor);
}

bool isProgIdText(const QString& progId)
{
    // A ProgID is used as a key name directly under the root. A backslash would make it a path to
    // some deeper key, an empty text would name no key of its own, and a leading brace is what
    // CLSIDFromString takes for an identifier.
    return !progId.isEmpty() && !progId.contains(QLatin1Char('\\')) && !progId.startsWith(QLatin1Char('{'));
}

// Guards the map below and is held during dlopen, so two threads cannot load the same file side by
// side. It is not recursive: initialisers of a module being loaded must not come back into
// loadModule.
std::mutex s_loadMutex;
std::map<QString, void*> s_loadedModules;

// Loads a module file once; later calls answer the same handle.
void* loadModule(const QString& path, QString* error)
{
    // The canonical path is the map key, so a file reached through a symbolic link shares one
    // entry with its real path. An empty result means that the file does not exist.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty()) {
        *error = QStringLiteral("файл не найден");
        return nullptr;
    }
    std::lock_guard guard(s_loadMutex);
    if (auto it = s_loadedModules.find(canonical); it != s_loadedModules.end()) {
        return it->second;
    }
    // RTLD_NOW resolves the symbols at once, so an unresolved function fails here with a dlerror
    // text instead of at its first call.
    void* handle = ::dlopen(QFile::encodeName(canonical).constData(), RTLD_NOW);
    if (!handle) {
        // dlerror clears its message when read, so it is called once and the pointer kept. A
        // failure is not put in the map, and the next request tries the file again.
        const char* text = ::dlerror();
        *error = text ? QString::fromLocal8Bit(text) : QString();
        return nullptr;
    }
    s_loadedModules.emplace(canonical, handle);
    return handle;
}

} // namespace

QString guidToString(const GUID& guid)
{
    return guid.toString(QUuid::WithBraces).toUpper();
}

void registerClass(const ClassRegistration& registration)
{
    const QString key = clsidRoot + guidToString(registration.clsid);
    reg().writeString(RegistryRoot::ClassesRoot, key, QString(), registration.description);
    reg().writeString(
        RegistryRoot::ClassesRoot, key + QStringLiteral("\\InprocServer32"), QString(), registration.modulePath);
    reg().writeString(RegistryRoot::ClassesRoot, key + QStringLiteral("\\InprocServer32"),
        QStringLiteral("ThreadingModel"), registration.threadingModel);
    // TypeLib and Version go together. For a class without a library registerServer still passes
    // "1.0", but that version is not written.
    if (!registration.typeLib.isNull()) {
        reg().writeString(RegistryRoot::ClassesRoot, key + QStringLiteral("\\TypeLib"), QString(),
            guidToString(registration.typeLib));
        reg().writeString(
            RegistryRoot::ClassesRoot, key + QStringLiteral("\\Version"), QString(), registration.version);
    }
    // Links both ways: ProgIDFromCLSID reads the entry under the CLSID, CLSIDFromProgID the one
    // under the ProgID. A class whose ProgID is not usable as a key is still registered and can be
    // created by its CLSID.
    if (isProgIdText(registration.progId)) {
        reg().writeString(RegistryRoot::ClassesRoot, key + QStringLiteral("\\ProgID"), QString(), registration.progId);
        reg().writeString(RegistryRoot::ClassesRoot, registration.progId, QString(), registration.description);
        reg().writeString(RegistryRoot::ClassesRoot, registration.progId + QStringLiteral("\\CLSID"), QString(),
            guidToString(registration.clsid));
    }
}

void unregisterClass(const CLSID& clsid, const QString& progId)
{
    reg().deleteKey(RegistryRoot::ClassesRoot, clsidRoot + guidToString(clsid));
    if (isProgIdText(progId)) {
        const QString registered
            = reg().readString(RegistryRoot::ClassesRoot, progId + QStringLiteral("\\CLSID"), QString());
        // Another server may have taken the ProgID over since.
        if (QUuid(registered) == clsid) {
            reg().deleteKey(RegistryRoot::ClassesRoot, progId);
        }
    }
}

void registerTypeLib(ITypeLib* typeLib, const QString& modulePath)
{
    const QString libId = guidToString(typeLib->guid());
    const QString version = versionKey(typeLib->majorVersion(), typeLib->minorVersion());
    // Each version has a key of its own, so 1.0 and 1.1 of one library can be registered side by
    // side.
    const QString key = typeLibRoot + libId + QLatin1Char('\\') + version;
    reg().writeString(RegistryRoot::ClassesRoot, key, QString(), typeLib->helpString());
    reg().writeString(RegistryRoot::ClassesRoot, key, QStringLiteral("Name"), typeLib->name());
    reg().writeString(RegistryRoot::ClassesRoot, key + QStringLiteral("\\0\\linux64"), QString(), modulePath);
    reg().writeString(
        RegistryRoot::ClassesRoot, key + QStringLiteral("\\HELPDIR"), QString(), QFileInfo(modulePath).absolutePath());
    for (std::uint32_t i = 0; i < typeLib->GetTypeInfoCount(); ++i) {
        ComPtr<ITypeInfo> info;
        // Only interfaces get an entry under Interface; other kinds, and type descriptions that
        // cannot be fetched, are passed over.
        if (SUCCEEDED(typeLib->GetTypeInfo(i, info.put())) && info->kind() == TypeKind::Interface) {
            const QString interfaceKey = interfaceRoot + guidToString(info->guid());
            reg().writeString(RegistryRoot::ClassesRoot, interfaceKey, QString(), info->name());
            // An interface has one TypeLib entry, so the library registered last becomes its
            // owner. unregisterTypeLib reads this value back to decide whether the key may go.
            reg().writeString(RegistryRoot::ClassesRoot, interfaceKey + QStringLiteral("\\TypeLib"), QString(), libId);
            reg().writeString(RegistryRoot::ClassesRoot, interfaceKey + QStringLiteral("\\TypeLib"),
                QStringLiteral("Version"), version);
        }
    }
}

void unregisterTypeLib(ITypeLib* typeLib)
{
    const QString libId = guidToString(typeLib->guid());
    const QString version = versionKey(typeLib->majorVersion(), typeLib->minorVersion());
    reg().deleteKey(RegistryRoot::ClassesRoot, typeLibRoot + libId + QLatin1Char('\\') + version);
    // The library's own key goes only with its last version: with 1.0 and 1.1 registered, removing
    // 1.0 leaves the key in place for 1.1.
    if (reg().subKeys(RegistryRoot::ClassesRoot, typeLibRoot + libId).isEmpty()) {
        reg().deleteKey(RegistryRoot::ClassesRoot, typeLibRoot + libId);
    }
    for (std::uint32_t i = 0; i < typeLib->GetTypeInfoCount(); ++i) {
        ComPtr<ITypeInfo> info;
        if (SUCCEEDED(typeLib->GetTypeInfo(i, info.put())) && info->kind() == TypeKind::Interface) {
            const QString interfaceKey = interfaceRoot + guidToString(info->guid());
            const QString owner
                = reg().readString(RegistryRoot::ClassesRoot, interfaceKey + QStringLiteral("\\TypeLib"), QString());
            // An interface that another library has since registered keeps its key.
            if (QUuid(owner) == typeLib->guid()) {
                reg().deleteKey(RegistryRoot::ClassesRoot, interfaceKey);
            }
        }
    }
}

HRESULT CLSIDFromProgID(const QString& progId, CLSID* clsid)
{
    if (!clsid) {
        return E_POINTER;
    }
    *clsid = CLSID();
    // Text that cannot be a ProgID, an unregistered ProgID and a stored identifier that does not
    // parse all end as a null identifier, so one test below covers them. On each of these failures
    // the caller's clsid is null.
    const QUuid found = isProgIdText(progId)
        ? QUuid(reg().readString(RegistryRoot::ClassesRoot, progId + QStringLiteral("\\CLSID"), QString()))
        : QUuid();
    if (found.isNull()) {
        return failWith(CO_E_CLASSSTRING, QStringLiteral("Класс \"%1\" не зарегистрирован").arg(progId));
    }
    *clsid = found;
    return S_OK;
}

HRESULT CLSIDFromString(const QString& text, CLSID* clsid)
{
    if (!clsid) {
        return E_POINTER;
    }
    const QString trimmed = text.trimmed();
    // The leading brace alone decides the reading: a malformed identifier is refused and not
    // retried as a ProgID, which could not begin with a brace anyway.
    if (trimmed.startsWith(QLatin1Char('{'))) {
        *clsid = QUuid(trimmed);
        if (clsid->isNull()) {
            return failWith(CO_E_CLASSSTRING, QStringLiteral("Недопустимая строка класса: %1").arg(text));
        }
        return S_OK;
    }
    return CLSIDFromProgID(trimmed, clsid);
}

HRESULT ProgIDFromCLSID(const CLSID& clsid, QString* progId)
{
    if (!progId) {
        return E_POINTER;
    }
    *progId = reg().readString(
        RegistryRoot::ClassesRoot, clsidRoot + guidToString(clsid) + QStringLiteral("\\ProgID"), QString());
    // The text is empty on failure, and no error information is set on this path.
    return progId->isEmpty() ? REGDB_E_CLASSNOTREG : S_OK;
}

HRESULT CoGetClassObject(const CLSID& clsid, const IID& iid, void** object)
{
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    const QString path = reg().readString(
        RegistryRoot::ClassesRoot, clsidRoot + guidToString(clsid) + QStringLiteral("\\InprocServer32"), QString());
    if (path.isEmpty()) {
        return failWith(REGDB_E_CLASSNOTREG, QStringLiteral("Класс %1 не зарегистрирован").arg(guidToString(clsid)));
    }
    // Asked before dlopen so that a module already alive answers through its own ComModule. This
    // also serves the host program, whose executable is not something to load a second time.
    if (ComModule* module = ComClassManager::moduleOfPath(path)) {
        return module->getClassObject(clsid, iid, object);
    }
    QString error;
    void* handle = loadModule(path, &error);
    if (!handle) {
        return failWith(CO_E_DLLNOTFOUND, QStringLiteral("Не удалось загрузить модуль %1: %2").arg(path, error));
    }
    using GetClassObject = HRESULT (*)(const CLSID&, const IID&, void**);
    // dlsym looks for the plain name and checks no types, so a module must export the function
    // with C linkage and exactly this signature.
    auto getClassObject = reinterpret_cast<GetClassObject>(::dlsym(handle, "DllGetClassObject"));
    if (!getClassObject) {
        return failWith(CO_E_ERRORINDLL, QStringLiteral("В модуле %1 нет функции DllGetClassObject").arg(path));
    }
    return getClassObject(clsid, iid, object);
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, const IID& iid, void** object)
{
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    ComPtr<IClassFactory> factory;
    // A failure is passed on unchanged, together with the error information CoGetClassObject has
    // set.
    if (const HRESULT hr = CoGetClassObject(clsid, IClassFactory::iid(), factory.putVoid()); FAILED(hr)) {
        return hr;
    }
    // outer is not examined here; the decision on aggregation belongs to the factory, and
    // TComClassFactory refuses it.
    return factory->CreateInstance(outer, iid, object);
}

HRESULT LoadRegTypeLib(const GUID& guid, std::uint16_t majorVersion, std::uint16_t minorVersion, ITypeLib** typeLib)
{
    if (!typeLib) {
        return E_POINTER;
    }
    *typeLib = nullptr;
    // Accepts a library only if its minor version is high enough: asked for 1.2, a library 1.1 is
    // refused and the search goes on. On success detach hands the reference over to the caller.
    auto answer = [&](ComPtr<ITypeLib> found) {
        if (!found || found->minorVersion() < minorVersion) {
            return false;
        }
        *typeLib = found.detach();
        return true;
    };
    if (answer(ComClassManager::findTypeLib(guid, majorVersion))) {
        return S_OK;
    }
    // The highest registered minor version of that major version, at least the one asked for.
    const QString libKey = typeLibRoot + guidToString(guid);
    // Below any real minor version, so a registered minor of 0 can win, and a negative value
    // afterwards means that nothing suited.
    int bestMinor = -1;
    for (const QString& version : reg().subKeys(RegistryRoot::ClassesRoot, libKey)) {
        const QStringList parts = version.split(QLatin1Char('.'));
        bool majorOk = false;
        bool minorOk = false;
        // value() gives an empty string for a missing part, so a key such as "1" fails the
        // conversion instead of indexing past the end.
        const int major = parts.value(0).toInt(&majorOk);
        const int minor = parts.value(1).toInt(&minorOk);
        // Versions are compared as numbers. Asked for 1.1 with keys 1.0, 1.2, 1.10 and 2.0, the
        // loop drops 1.0 for its minor and 2.0 for its major, then takes 2 and finally 10; a text
        // comparison would have put 1.10 before 1.2.
        if (parts.size() == 2 && majorOk && minorOk && major == majorVersion && minor >= minorVersion
            && minor > bestMinor) {
            bestMinor = minor;
        }
    }
    const QString path = bestMinor < 0
        ? QString()
        : reg().readString(RegistryRoot::ClassesRoot,
            libKey + QLatin1Char('\\') + versionKey(majorVersion, std::uint16_t(bestMinor))
                + QStringLiteral("\\0\\linux64"),
            QString());
    if (path.isEmpty()) {
        return failWith(TYPE_E_LIBNOTREGISTERED,
            QStringLiteral("Библиотека типов %1 версии %2 не зарегистрирована")
                .arg(guidToString(guid), versionKey(majorVersion, minorVersion)));
    }
    QString error;
    // The handle itself is not used. Loading matters for its side effect: the module has to
    // construct its ComModule with the type library while it loads, or the search below will not
    // see it.
    if (!ComClassManager::moduleOfPath(path) && !loadModule(path, &error)) {
        return failWith(TYPE_E_CANTLOADLIBRARY, QStringLiteral("Не удалось загрузить модуль %1: %2").arg(path, error));
    }
    // The same minor version test applies again, so an entry that promises a newer library than
    // the module carries ends in the error below.
    if (answer(ComClassManager::findTypeLib(guid, majorVersion))) {
        return S_OK;
    }
    return failWith(TYPE_E_CANTLOADLIBRARY,
        QStringLiteral("Модуль %1 не содержит библиотеку типов %2").arg(path, guidToString(guid)));
}

ComPtr<IUnknown> CreateComObject(const CLSID& clsid)
{
    ComPtr<IUnknown> object;
    // OleCheck raises on failure, so the return is reached only after a successful creation.
    OleCheck(CoCreateInstance(clsid, nullptr, IUnknown::iid(), object.putVoid()));
    return object;
}

ComPtr<IDispatch> CreateOleObject(const QString& className)
{
    CLSID clsid;
    // Resolving the text comes first, so an unknown name is reported as such before any module is
    // loaded.
    OleCheck(CLSIDFromString(className, &clsid));
    ComPtr<IDispatch> object;
    // Asks for IDispatch directly, so a class without it fails here even though it is registered
    // and its module loads.
    OleCheck(CoCreateInstance(clsid, nullptr, IDispatch::iid(), object.putVoid()));
    return object;
}
