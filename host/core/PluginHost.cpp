/*
 * Ties the application to one plug-in module and keeps the order in which both start and end.
 * start() loads the module and hands it the application; stop() undoes that and is also the way
 * out of a failed start and of the destructor.
 */
#include "host/core/PluginHost.h"

#include "host/core/Application.h"

#include <exception>

PluginHost::PluginHost(Application* application, const QString& moduleFileName)
    : m_application(application)
    , m_module(moduleFileName)
{
}

PluginHost::~PluginHost()
{
    try {
        if (m_module.isLoaded()) {
            stop();
        }
    } catch (const std::exception&) {
        // stop() has unloaded the module whatever it reported.
    }
}

void PluginHost::start()
{
    m_module.load();
    try {
        m_module.init(static_cast<IApplication*>(m_application.get()));
    } catch (const EPluginError&) {
        try {
            stop();
        } catch (const EPluginError&) {
            // The failed start is what the caller needs to hear of.
        }
        // The inner handler has finished by now, so this rethrows the error of init(), not one
        // from stop().
        throw;
    }
}

void PluginHost::stop()
{
    // An error is held back here until the module has been unloaded.
    std::exception_ptr failure;
    if (m_module.isStarted()) {
        try {
            m_application->closeAllProjects();
            m_module.done();
        } catch (const EPluginError&) {
            failure = std::current_exception();
        }
    }
    // Counted after done(), which is the plug-in's last chance to unsubscribe.
    const int leftOver = m_application->allSinkCount();
    if (leftOver > 0) {
        m_application->abandonSinks();
    }
    m_module.unload();
    // An error from ending the plug-in takes precedence: leftover subscriptions are then dropped
    // but not reported.
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (leftOver > 0) {
        throw EPluginError(QStringLiteral("%1 оставила у основной программы подписок: %2")
                               .arg(QString::fromLatin1(PluginExport::Done))
                               .arg(leftOver));
    }
}
