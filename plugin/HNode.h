#pragma once

// The attribute dialog of a plain node (object kind 153).

#include "plugin/HAttrDlg.h"

class TPipeNet;

class TFormHeatNode : public TFormHeatAttributes
{
    Q_OBJECT
public:
    explicit TFormHeatNode(QWidget* parent = nullptr);

    // The node's elevation is its attribute "Z".
    TFloatEdit* EditH;
};

// Edits "Name" and "Z" of the feature; true when the user confirmed. The
// network is not used.
bool EditNodeAttributes(IFeature* feature, TPipeNet* net);
