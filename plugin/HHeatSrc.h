#pragma once

// The attribute dialog of the heat source (object kind 152).

#include "plugin/HAttrDlg.h"

class TPipeNet;

class TFormHeatSrc : public TFormHeatAttributes
{
    Q_OBJECT
public:
    explicit TFormHeatSrc(QWidget* parent = nullptr);

    TFloatEdit* EditP1;
    TFloatEdit* EditP2;
    TFloatEdit* EditH;
};

// Edits "Name", "P1", "P2" and "H" of the feature; true when the user
// confirmed. The network is not used.
bool EditSourceAttributes(IFeature* feature, TPipeNet* net);
