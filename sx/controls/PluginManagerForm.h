#pragma once

// The window of the plug-in manager: the plug-ins the host registered with
// the process-wide TPluginManager, whether each is loaded, what it says of
// itself, and its own about window ("О модуле...", or a double-click).

#include <QDialog>

class QLabel;
class QPushButton;
class QTreeWidget;
struct TPluginRecord;

class TPluginManagerForm : public QDialog
{
    Q_OBJECT
public:
    explicit TPluginManagerForm(QWidget* parent = nullptr);

    // Lists the manager's records anew, keeping the first row selected.
    void FillList();
    // The record of the selected row; null without a selection or when the
    // record went meanwhile.
    TPluginRecord* SelectedPlugin() const;

    QTreeWidget* PluginsLView = nullptr;
    QLabel* LabelNotice = nullptr;
    QPushButton* AboutBtn = nullptr;
    QPushButton* CloseBtn = nullptr;

public Q_SLOTS:
    // Shows the selected plug-in's about window; nothing when it has none.
    void AboutBtnClick();

private:
    void selectionChanged();
};

// Shows the window modally over parent.
void ExecutePluginManager(QWidget* parent);
