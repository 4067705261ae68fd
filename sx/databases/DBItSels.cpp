/*
 * Lets the user pick names from tabbed groups and hands back the names with the position of their
 * group. SetGroups fills the tabs, and a tab change refills the list from the group behind the
 * tab. A selection change then decides whether OK is enabled, and a double click goes through that
 * same button. SelectDatabaseItemsDialog runs the sequence modally: SetGroups must come before
 * exec, and the answers are read from the form while it still lives.
 */
#include "sx/databases/DBItSels.h"

#include "sx/controls/VelkaRes.h"
#include "sx/controls/VelkaResRegs.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QVBoxLayout>

TDatabaseItemSelectForm::TDatabaseItemSelectForm(QWidget* parent)
    : QDialog(parent)
    , TabControl(new QTabBar(this))
    , ListView(new QListWidget(this))
    , ButtonOk(new QPushButton(QStringLiteral("OK"), this))
    , ButtonCancel(new QPushButton(QStringLiteral("Отмена"), this))
{
    setWindowTitle(QStringLiteral("Выбор элементов базы данных"));
    setMinimumSize(300, 200);
    TabControl->setExpanding(false);
    ListView->setViewMode(QListView::ListMode);
    ListView->setFlow(QListView::TopToBottom);
    ListView->setWrapping(true);
    ListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListView->setIconSize(QSize(16, 16));
    ButtonOk->setDefault(true);
    // Nothing is selected yet; ListViewChange enables the button once an entry is.
    ButtonOk->setEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->addWidget(TabControl);
    layout->addWidget(ListView, 1);
    auto* buttons = new QHBoxLayout;
    auto* help = new QLabel(QStringLiteral("<a href=\"Chapter18-3.htm#pic-18-10\">Справка</a>"), this);
    buttons->addWidget(help);
    buttons->addStretch();
    buttons->addWidget(ButtonOk);
    buttons->addWidget(ButtonCancel);
    layout->addSpacing(8);
    layout->addLayout(buttons);

    connect(TabControl, &QTabBar::currentChanged, this, &TDatabaseItemSelectForm::TabControlChange);
    connect(ListView, &QListWidget::itemSelectionChanged, this, &TDatabaseItemSelectForm::ListViewChange);
    connect(ListView, &QListWidget::itemDoubleClicked, this, &TDatabaseItemSelectForm::ListViewDblClick);
    connect(ButtonOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool TDatabaseItemSelectForm::SetGroups(const QList<TImportGroup>& groups)
{
    m_groups = groups;
    // Adding and removing tabs moves the current index. The blocker keeps these steps from running
    // TabControlChange on a half-filled tab bar, so the list is filled once, by the direct call
    // below.
    const QSignalBlocker blocker(TabControl);
    while (TabControl->count() > 0) {
        TabControl->removeTab(0);
    }
    for (qsizetype i = 0; i < groups.size(); ++i) {
        if (!groups[i].names.isEmpty()) {
            // Groups without names get no tab, so a tab's index can differ from its group's
            // position, and the position travels as tab data. With names in groups 0 and 2 only,
            // tabs 0 and 1 carry 0 and 2.
            TabControl->setTabData(TabControl->addTab(groups[i].caption), int(i));
        }
    }
    TabControl->setCurrentIndex(TabControl->count() > 0 ? 0 : -1);
    TabControlChange();
    return TabControl->count() > 0;
}

int TDatabaseItemSelectForm::ActiveGroup() const
{
    const int tab = TabControl->currentIndex();
    return tab < 0 ? -1 : TabControl->tabData(tab).toInt();
}

QStringList TDatabaseItemSelectForm::Selected() const
{
    QStringList names;
    for (int i = 0; i < ListView->count(); ++i) {
        if (ListView->item(i)->isSelected()) {
            names << ListView->item(i)->text();
        }
    }
    return names;
}

void TDatabaseItemSelectForm::TabControlChange()
{
    ListView->setUpdatesEnabled(false);
    ListView->clear();
    const int group = ActiveGroup();
    if (group >= 0) {
        // Each entry shows its group's image from the shared list.
        const QIcon icon = SharedImageList()->icon(m_groups[group].imageIndex);
        for (const QString& name : m_groups[group].names) {
            // Constructing the item with the list as parent also inserts it, and the list owns it;
            // clear above deletes the items of the previous tab.
            new QListWidgetItem(icon, name, ListView);
        }
    }
    ListView->setUpdatesEnabled(true);
    ListViewChange();
}

void TDatabaseItemSelectForm::ListViewChange()
{
    ButtonOk->setEnabled(!ListView->selectedItems().isEmpty());
}

void TDatabaseItemSelectForm::ListViewDblClick()
{
    if (ButtonOk->isEnabled()) {
        ButtonOk->click();
    }
}

bool SelectDatabaseItemsDialog(const QList<TImportGroup>& groups, int& groupIndex, QStringList& selected)
{
    TDatabaseItemSelectForm form(QApplication::activeWindow());
    if (!form.SetGroups(groups)) {
        throw ELinkedDatabaseError(QStringLiteral("В базе данных нет доступных элементов"));
    }
    if (form.exec() != QDialog::Accepted) {
        return false;
    }
    selected = form.Selected();
    groupIndex = form.ActiveGroup();
    return true;
}
