#pragma once

// The settings dialog: the measurement units of a network and the folder of
// the pump database, kept in the plug-in's settings in the registry, where
// every new network reads them.

#include <QDialog>

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class TFolderEdit;
class TPipeNet;
class TStorage;

class TSetupForm : public QDialog
{
    Q_OBJECT
public:
    explicit TSetupForm(QWidget* parent = nullptr);
    ~TSetupForm() override;

    // The lists' item indexes are the values of the network's unit enumerations.
    QComboBox* PressureBox;
    QComboBox* QBox;
    QComboBox* LBox;
    QComboBox* DBox;
    QComboBox* KBox;
    QLabel* KLabel;
    QPushButton* Button1;
    QPushButton* Button2;
    // The pipe formula is offered but not used by any calculation, nor stored.
    QRadioButton* FormulaButtons[3];
    TFolderEdit* DBFolderEdit;
    QPushButton* Button3;
    QPushButton* Button4;
    TStorage* Storage1;

public Q_SLOTS:
    // "СИ": kilopascals, cubic metres per second, metres, metres, metres.
    void Button1Click();
    // "Технические": technical atmospheres, cubic metres per second, metres, millimetres, metres.
    void Button2Click();

private:
    void fitToFont(QGroupBox* units, const QList<QGroupBox*>& others);
};

// Shows the dialog for net. On OK the network takes the chosen units, the
// pump catalogue the folder, and both go into the registry; on Cancel
// nothing changes. Without a user its default button, OK, answers it.
void ShowSettingsDialog(TPipeNet& net);
