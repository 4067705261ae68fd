#pragma once

#include "host/core/PluginModule.h"

#include <QString>

class Application;

// The life of a plug-in in the host: start() loads the module and starts it
// with the application; stop() closes the projects (so that the plug-in hears
// their close events while it is still started), ends the plug-in, makes sure
// it left no subscription behind and unloads the module.
class PluginHost
{
public:
    PluginHost(Application* application, const QString& moduleFileName);
    // Stops a started plug-in, reporting nothing.
    ~PluginHost();

    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    PluginModule& module() { return m_module; }

    // Raises EPluginError when the module cannot be loaded or its start fails;
    // a failed start is ended (done) before the error leaves.
    void start();
    // Raises EPluginError when ending the plug-in raised or left
    // subscriptions with the host; the module is unloaded in any case, the
    // subscriptions left behind dropped without a call into the module.
    void stop();

private:
    ComPtr<Application> m_application;
    PluginModule m_module;
};
