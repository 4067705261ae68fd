#pragma once

#include "host/api/PluginExports.h"
#include "platform/core/Exception.h"

#include <QString>

#include <cstdint>

// A failure to load a plug-in module or of one of its exports. The message
// names the module and, where one failed, the export.
TV_DECLARE_EXCEPTION(EPluginError, Exception);

// What BrennovikPluginInfo tells about a plug-in, its texts decoded from the
// ANSI code page.
struct PluginInfo
{
    QString reserved;
    QString name;
    QString description;
    QString legalNotice;
    QString requiredPlugins;
    std::int32_t value1 = 0;
    std::int32_t value2 = 0;

    // The seven outputs one a line, in the order of the export's arguments.
    QStringList lines() const;
};

// A plug-in module loaded as a shared library, its exports called as the
// host calls them. load() resolves every export and refuses a module that
// lacks one; an export that raises or reports failure raises EPluginError.
class PluginModule
{
public:
    explicit PluginModule(const QString& fileName);
    // Ends the plug-in (done) when it was started and unloads the module.
    ~PluginModule();

    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;

    // The module beside the running executable.
    static QString defaultFileName();

    QString fileName() const { return m_fileName; }
    bool isLoaded() const { return m_handle != nullptr; }
    bool isStarted() const { return m_started; }

    void load();
    // BrennovikPluginInit with the application; its false raises.
    void init(IDispatch* application);
    void done();
    PluginInfo info();
    void help();
    void about();
    HRESULT canUnloadNow();
    HRESULT registerServer();
    HRESULT unregisterServer();
    HRESULT getClassObject(const CLSID& clsid, const IID& iid, void** object);
    // Unloads the module unless DllCanUnloadNow says objects of it are still
    // in use: then the module stays mapped (and the call returns false), as
    // unmapping would pull the code from under them.
    bool unload();

private:
    struct Exports
    {
        BrennovikPluginInitFunc init = nullptr;
        BrennovikPluginDoneFunc done = nullptr;
        BrennovikPluginInfoFunc info = nullptr;
        BrennovikPluginHelpFunc help = nullptr;
        BrennovikPluginAboutFunc about = nullptr;
        DllGetClassObjectFunc getClassObject = nullptr;
        DllCanUnloadNowFunc canUnloadNow = nullptr;
        DllRegisterServerFunc registerServer = nullptr;
        DllUnregisterServerFunc unregisterServer = nullptr;
    };

    void requireLoaded(const char* exportName) const;
    template<class Call> auto guard(const char* exportName, Call call);

    QString m_fileName;
    void* m_handle = nullptr;
    Exports m_exports;
    bool m_started = false;
};
