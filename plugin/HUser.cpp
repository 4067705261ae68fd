/*
 * Sets up the consumer's attribute form with four bounded number fields and runs it on one feature
 * through EditFeatureAttributes.
 */
#include "plugin/HUser.h"

#include <QApplication>

TFormHeatUser::TFormHeatUser(QWidget* parent)
    : TFormHeatAttributes(QStringLiteral("Потребитель"), "FormHeatUser", parent)
{
    EditQ = addFloat("EditQ", u"Q", QStringLiteral("Расход на СО, СВ и закр. сист. ГВС, т/ч:"), 0, 2000, 0.1);
    EditQhw = addFloat("EditQhw", u"Qhw", QStringLiteral("Расход на открытый водоразбор, т/ч:"), 0, 2000, 0.1);
    // Unlike the flows above, head and elevation may be negative.
    EditDH = addFloat("EditDH", u"DH", QStringLiteral("Требуемый напор, м:"), -2000, 2000, 0.1);
    EditH = addFloat("EditH", u"H", QStringLiteral("Высотная отметка, м:"), -2000, 2000, 0.1);
}

bool EditConsumerAttributes(IFeature* feature, TPipeNet*)
{
    // activeWindow() may be null, leaving the form without a parent.
    TFormHeatUser form(QApplication::activeWindow());
    return EditFeatureAttributes(form, feature);
}
