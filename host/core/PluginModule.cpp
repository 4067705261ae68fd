/*
 * Maps a plug-in's shared library, keeps pointers to its exports and calls them for the host. The
 * expected order is load(), init(), done(), unload(): the handle tells whether the module is
 * mapped, m_started whether done() is still owed. Calls to the exports pass through guard(), which
 * refuses an unloaded module and turns an escaping exception into EPluginError.
 */
#include "host/core/PluginModule.h"

#include "platform/core/AnsiCodec.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <dlfcn.h>

#include <exception>
#include <type_traits>

QStringList PluginInfo::lines() const
{
    return {
        reserved, name, description, legalNotice, requiredPlugins, QString::number(value1), QString::number(value2)};
}

PluginModule::PluginModule(const QString& fileName)
    : m_fileName(fileName)
{
}

// done() runs code of the module, so it has to come before unload(). When unload() returns false,
// the library stays mapped after this object is gone.
PluginModule::~PluginModule()
{
    try {
        if (m_started) {
            done();
        }
    } catch (const std::exception&) {
        // Going away regardless: the caller who wanted to hear of it called done().
    }
    if (isLoaded()) {
        unload();
    }
}

QString PluginModule::defaultFileName()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(PluginModuleFileName));
}

void PluginModule::load()
{
    // A second dlopen would raise the library's reference count, and the single dlclose in
    // unload() would then not unmap it.
    if (isLoaded()) {
        return;
    }
    const QString path = QDir::toNativeSeparators(m_fileName);
    const QFileInfo file(m_fileName);
    if (!file.exists()) {
        throw EPluginError(QStringLiteral("Модуль расширения %1 не найден").arg(path));
    }
    if (!file.isFile()) {
        throw EPluginError(QStringLiteral("Модуль расширения %1 не является файлом").arg(path));
    }
    dlerror();
    // RTLD_NOW makes unresolved functions fail here rather than at a later call; RTLD_LOCAL keeps
    // the module's symbols from serving libraries loaded after it. With an absolute path dlopen
    // does not search the library directories.
    void* handle = dlopen(QFile::encodeName(file.absoluteFilePath()).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        throw EPluginError(
            QStringLiteral("Не удаётся загрузить модуль расширения %1: %2")
                .arg(path, reason ? QString::fromLocal8Bit(reason) : QStringLiteral("причина неизвестна")));
    }

    Exports exports;
    QStringList missing;
    // Absent names are collected instead of stopping at the first, so that one error lists them
    // all. The cast takes the function type from the slot being filled.
    auto resolve = [&](auto& slot, const char* name) {
        dlerror();
        void* symbol = dlsym(handle, name);
        if (!symbol) {
            missing.append(QString::fromLatin1(name));
            return;
        }
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
    };
    resolve(exports.init, PluginExport::Init);
    resolve(exports.done, PluginExport::Done);
    resolve(exports.info, PluginExport::Info);
    resolve(exports.help, PluginExport::Help);
    resolve(exports.about, PluginExport::About);
    resolve(exports.getClassObject, PluginExport::GetClassObject);
    resolve(exports.canUnloadNow, PluginExport::CanUnloadNow);
    resolve(exports.registerServer, PluginExport::RegisterServer);
    resolve(exports.unregisterServer, PluginExport::UnregisterServer);
    if (!missing.isEmpty()) {
        dlclose(handle);
        throw EPluginError(QStringLiteral("В модуле расширения %1 нет %2 %3")
                               .arg(path, missing.size() > 1 ? QStringLiteral("функций") : QStringLiteral("функции"),
                                   missing.join(QStringLiteral(", "))));
    }
    // The members are set only once every export is found: a refused module leaves the object
    // unloaded, and load() can be tried again.
    m_handle = handle;
    m_exports = exports;
}

void PluginModule::requireLoaded(const char* exportName) const
{
    if (!isLoaded()) {
        throw EPluginError(QStringLiteral("%1: модуль расширения %2 не загружен")
                               .arg(QString::fromLatin1(exportName), QDir::toNativeSeparators(m_fileName)));
    }
}

// An exception must not cross the module's border unnoticed: whatever an
// export lets out is reported as its failure.
template<class Call> auto PluginModule::guard(const char* exportName, Call call)
{
    // Stands outside the try block, so that the error about an unloaded module is not wrapped as
    // an exception of the export.
    requireLoaded(exportName);
    try {
        return call();
    } catch (const Exception& e) {
        throw EPluginError(
            QStringLiteral("%1 прервана исключением: %2").arg(QString::fromLatin1(exportName), e.message()));
    } catch (const std::exception& e) {
        throw EPluginError(QStringLiteral("%1 прервана исключением: %2")
                               .arg(QString::fromLatin1(exportName), QString::fromLocal8Bit(e.what())));
    } catch (...) {
        throw EPluginError(QStringLiteral("%1 прервана исключением").arg(QString::fromLatin1(exportName)));
    }
}

void PluginModule::init(IDispatch* application)
{
    // guard() checks this too, but only after m_started is set: without this line a module that is
    // not loaded would count as started.
    requireLoaded(PluginExport::Init);
    // Whatever the outcome, the plug-in may have set itself up in part:
    // done() is owed in every case.
    m_started = true;
    const std::int32_t result = guard(PluginExport::Init, [&] { return m_exports.init(application); });
    if (result == PluginFalse) {
        throw EPluginError(QStringLiteral("%1 завершилась неудачей").arg(QString::fromLatin1(PluginExport::Init)));
    }
}

void PluginModule::done()
{
    // Cleared before the call, so that the destructor does not call an export that raised a second
    // time. Whether init() ran is not checked here.
    m_started = false;
    guard(PluginExport::Done, [&] { m_exports.done(); });
}

PluginInfo PluginModule::info()
{
    // Zeroed beforehand: an output the export leaves untouched becomes an empty string or a zero.
    const char* texts[5] = {};
    std::int32_t values[2] = {};
    guard(PluginExport::Info,
        [&] { m_exports.info(&texts[0], &texts[1], &texts[2], &texts[3], &texts[4], &values[0], &values[1]); });
    // Decoding makes a copy, so the PluginInfo returned does not depend on the plug-in's memory.
    auto text = [](const char* bytes) { return bytes ? AnsiCodec::toUnicode(QByteArray(bytes)) : QString(); };
    PluginInfo info;
    info.reserved = text(texts[0]);
    info.name = text(texts[1]);
    info.description = text(texts[2]);
    info.legalNotice = text(texts[3]);
    info.requiredPlugins = text(texts[4]);
    info.value1 = values[0];
    info.value2 = values[1];
    return info;
}

void PluginModule::help()
{
    guard(PluginExport::Help, [&] { m_exports.help(); });
}

void PluginModule::about()
{
    guard(PluginExport::About, [&] { m_exports.about(); });
}

HRESULT PluginModule::canUnloadNow()
{
    return guard(PluginExport::CanUnloadNow, [&] { return m_exports.canUnloadNow(); });
}

HRESULT PluginModule::registerServer()
{
    return guard(PluginExport::RegisterServer, [&] { return m_exports.registerServer(); });
}

HRESULT PluginModule::unregisterServer()
{
    return guard(PluginExport::UnregisterServer, [&] { return m_exports.unregisterServer(); });
}

HRESULT PluginModule::getClassObject(const CLSID& clsid, const IID& iid, void** object)
{
    return guard(PluginExport::GetClassObject, [&] { return m_exports.getClassObject(clsid, iid, object); });
}

// Does not end the plug-in; a started one needs done() first. True means that nothing is mapped,
// also when nothing was. After false the handle and the exports are kept, so the call can be
// repeated later.
bool PluginModule::unload()
{
    if (!isLoaded()) {
        return true;
    }
    HRESULT canUnload = S_OK;
    try {
        canUnload = canUnloadNow();
    } catch (const EPluginError&) {
        // A module that fails to answer is taken to be in use and stays mapped.
        canUnload = S_FALSE;
    }
    if (canUnload != S_OK) {
        return false;
    }
    dlclose(m_handle);
    m_handle = nullptr;
    // Leaves no pointer into code that is no longer mapped.
    m_exports = {};
    return true;
}
