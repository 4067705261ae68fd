/*
 * Hands out one shared widget and the icon list it owns, tracking the widget through a guarded
 * pointer that turns null on its destruction and so lets the next request build another.
 */
#include "sx/controls/VelkaRes.h"

#include "sx/controls/VelkaResRegs.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

QPointer<TVelkaImageResources>& instance()
{
    static QPointer<TVelkaImageResources> form;
    return form;
}

} // namespace

TVelkaImageResources::TVelkaImageResources()
    : m_imageList(new TVelkaImageList(this))
{
    setObjectName(QStringLiteral("VelkaImageResources"));
    m_imageList->setObjectName(QStringLiteral("ImageList"));
}

TVelkaImageResources::~TVelkaImageResources() = default;

TVelkaImageResources* SharedImageResources()
{
    if (!instance()) {
        // The application owns it: the form goes when the application quits.
        auto* form = new TVelkaImageResources;
        instance() = form;
        // The guarded pointer owns nothing, and a widget must not outlive the QApplication, so
        // deletion hangs on the quit signal.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, form, &QObject::deleteLater);
    }
    return instance();
}

TVelkaImageList* SharedImageList()
{
    return SharedImageResources()->ImageList();
}
