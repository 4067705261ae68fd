#include "plugin/PNAbout.h"

#include "host/api/PluginExports.h"
#include "sx/controls/Splashes.h"

#include <QApplication>

// The plug-in's pictures live in its static library until the module links it whole.
static void initPluginResources()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(Torrevane);
        return true;
    }();
    (void)registered;
}

void ShowPluginAbout()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        return;
    }
    initPluginResources();
    ShowBrennovikAbout(QString::fromUtf16(PluginSplashResource), QString::fromLatin1(PluginModuleFileName),
        QString::fromUtf16(HostRegistryBaseKey), QString::fromUtf16(PluginIconResource));
}
