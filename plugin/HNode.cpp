/*
 * Sets up a node's dialog with a single elevation field and leaves the editing itself to the
 * shared EditFeatureAttributes.
 */
#include "plugin/HNode.h"

#include <QApplication>

TFormHeatNode::TFormHeatNode(QWidget* parent)
    : TFormHeatAttributes(QStringLiteral("Узел"), "FormHeatNode", parent)
{
    EditH = addFloat("EditH", u"Z", QStringLiteral("Высотная отметка, м:"), -2000, 8848, 0.1);
}

bool EditNodeAttributes(IFeature* feature, TPipeNet*)
{
    TFormHeatNode form(QApplication::activeWindow());
    return EditFeatureAttributes(form, feature);
}
