/*
 * Sets up the heat source's dialog with number fields for P1, P2 and H, then hands it to the
 * shared EditFeatureAttributes, whose answer goes back to the caller unchanged.
 */
#include "plugin/HHeatSrc.h"

#include <QApplication>

TFormHeatSrc::TFormHeatSrc(QWidget* parent)
    : TFormHeatAttributes(QStringLiteral("Источник"), "FormHeatSrc", parent)
{
    EditP1 = addFloat("EditP1", u"P1", QStringLiteral("Напор в прямой трубе, м:"), 0, 2000, 1);
    EditP2 = addFloat("EditP2", u"P2", QStringLiteral("Напор в обратной трубе, м:"), 0, 2000, 1);
    EditH = addFloat("EditH", u"H", QStringLiteral("Высотная отметка, м:"), -2000, 8848, 0.1);
}

bool EditSourceAttributes(IFeature* feature, TPipeNet*)
{
    TFormHeatSrc form(QApplication::activeWindow());
    return EditFeatureAttributes(form, feature);
}
