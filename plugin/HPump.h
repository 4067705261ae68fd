#pragma once

// The attribute dialog of a pump (object kind 98).

#include "plugin/HAttrDlg.h"

class TPipeNet;

class TFormHeatPump : public TFormHeatAttributes
{
    Q_OBJECT
public:
    explicit TFormHeatPump(QWidget* parent = nullptr);

    TFloatEdit* EditPnom;
    TFloatEdit* EditH;
};

// Edits "Name", "Pnom" and "H" of the feature; true when the user confirmed.
// The network is not used.
bool EditPumpAttributes(IFeature* feature, TPipeNet* net);
