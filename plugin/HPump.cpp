/*
 * Sets up a pump's dialog with fields for Pnom and H, and returns what the shared
 * EditFeatureAttributes answers for the feature.
 */
#include "plugin/HPump.h"

#include <QApplication>

TFormHeatPump::TFormHeatPump(QWidget* parent)
    : TFormHeatAttributes(QStringLiteral("Насос"), "FormHeatPump", parent)
{
    EditPnom = addFloat("EditPnom", u"Pnom", QStringLiteral("Напор, м:"), 0, 2000, 1);
    EditH = addFloat("EditH", u"H", QStringLiteral("Высотная отметка, м:"), -2000, 8848, 0.1);
}

bool EditPumpAttributes(IFeature* feature, TPipeNet*)
{
    TFormHeatPump form(QApplication::activeWindow());
    return EditFeatureAttributes(form, feature);
}
