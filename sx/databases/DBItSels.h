#pragma once

// The dialog through which the user picks tables and procedures of a connected
// database to import them as datasets: one tab per group of names that is not
// empty.

#include "sx/databases/DbDefs.h"

#include <QDialog>

class QListWidget;
class QPushButton;
class QTabBar;

class TDatabaseItemSelectForm : public QDialog
{
    Q_OBJECT
public:
    explicit TDatabaseItemSelectForm(QWidget* parent = nullptr);

    // Tabs for the groups with names; false when every group is empty.
    bool SetGroups(const QList<TImportGroup>& groups);
    // The position in the groups of the active tab's group; -1 without tabs.
    int ActiveGroup() const;
    // The captions of the selected entries in list order.
    QStringList Selected() const;

    QTabBar* TabControl;
    QListWidget* ListView;
    QPushButton* ButtonOk;
    QPushButton* ButtonCancel;

public Q_SLOTS:
    void TabControlChange();
    void ListViewChange();
    void ListViewDblClick();

private:
    QList<TImportGroup> m_groups;
};

// Shows the dialog. On OK, Selected receives the chosen names and GroupIndex
// the position of their group in Groups, and the result is true; otherwise
// both stay as they were. Exception "В базе данных нет доступных элементов"
// when every group is empty.
bool SelectDatabaseItemsDialog(const QList<TImportGroup>& groups, int& groupIndex, QStringList& selected);
