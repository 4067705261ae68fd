#pragma once

// The map set-up dialog: designates the active map as a heating-network map,
// prepares its view settings the first time, offers a heat-network layer when
// the map has none, and installs or removes the plug-in's modes and toolbar.

#include "host/api/_GisObjs_TLB.h"

#include <QDialog>

class QCheckBox;
class QPushButton;
class TFlowGisAdapter;

class TUseMapForm : public QDialog
{
    Q_OBJECT
public:
    explicit TUseMapForm(QWidget* parent = nullptr);

    QCheckBox* CheckBox1() const { return m_checkBox1; }
    QCheckBox* CheckBox2() const { return m_checkBox2; }
    QPushButton* OKButton() const { return m_okButton; }
    QPushButton* CancelButton() const { return m_cancelButton; }

private:
    QCheckBox* m_checkBox1;
    QCheckBox* m_checkBox2;
    QPushButton* m_okButton;
    QPushButton* m_cancelButton;
};

// Runs the dialog for the active map: true when the user confirmed and the
// map was set up. The flags receive the final choices, or the stored ones
// when the user cancels. A flag the map never stored starts ticked: whoever
// opens the set-up of a new map means to use it. Without a user the dialog is
// not shown and answers with its default button.
bool ShowUseMapDialog(bool& useMap, bool& setupMapModes, TFlowGisAdapter& adapter);

// A new layer of the theme "Тепловые сети" (or of no theme when the host has
// none of that name) on top of the active map; null when the host made none.
ComPtr<IMapLayer> CreateHeatNetLayer(IApplication* application);
