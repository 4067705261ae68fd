#pragma once

// The attribute dialog of a consumer (object kinds 127 and 151).

#include "plugin/HAttrDlg.h"

class TPipeNet;

class TFormHeatUser : public TFormHeatAttributes
{
    Q_OBJECT
public:
    explicit TFormHeatUser(QWidget* parent = nullptr);

    TFloatEdit* EditQ;
    TFloatEdit* EditQhw;
    TFloatEdit* EditDH;
    TFloatEdit* EditH;
};

// Edits "Name", "Q", "Qhw", "DH" and "H" of the feature; true when the user
// confirmed. The network is not used.
bool EditConsumerAttributes(IFeature* feature, TPipeNet* net);
