#pragma once

// The attribute dialog of a pipe section (object kind 36): diameters with a
// link that keeps the return pipe's equal to the supply pipe's, length,
// roughness, local resistances, the elevations of both ends with buttons that
// flash them on the map, and the date the section went into service.

#include "plugin/HAttrDlg.h"

#include <QPointF>

class QToolButton;
class TPipeNet;

class TFormHeatPipe : public TFormHeatAttributes
{
    Q_OBJECT
public:
    explicit TFormHeatPipe(QWidget* parent = nullptr);

    TFloatEdit* EditD;
    TFloatEdit* EditD2;
    TFloatEdit* EditL;
    TFloatEdit* EditK;
    TFloatEdit* EditR;
    TFloatEdit* EditH1;
    TFloatEdit* EditH2;
    TTimeEdit* EditExpDate;
    // Down: the two diameters are equal.
    QToolButton* ButtonEqualD;
    QToolButton* ButtonFlash1;
    QToolButton* ButtonFlash2;

    // The feature and map the dialog was opened for; the flash buttons need both.
    ComPtr<IFeature> Feature;
    ComPtr<IMap> Map;

    // The image list index a tool button shows.
    static int ImageIndex(const QToolButton* button);

Q_SIGNALS:
    // A flash button asks the map to flash this point of the section (model
    // coordinates); the host's map has no flashing of its own yet.
    void flashPoint(QPointF point);

public Q_SLOTS:
    void ButtonEqualDClick();
    // Both flash buttons: the start point for ButtonFlash1, the end point for ButtonFlash2.
    void ButtonFlash1Click();
    void EditDChange();

protected:
    void AttributesRead() override;

private:
    void flash(bool endPoint);
};

// Edits "Name", "D", "D2", "L", "K", "R", "H1", "H2" and "ExpDate" of the
// feature, whose ends the dialog can flash on map; true when the user
// confirmed. The network is not used.
bool EditPipeAttributes(IFeature* feature, IMap* map, TPipeNet* net);
