/*
 * Builds the plug-in window in code and fills it from the process-wide manager. The rows hold
 * copies of the records' texts, not pointers, so each use of the selection looks the record up
 * again by name. A selection change refreshes the notice and the about button; the button and a
 * double-click both end in the slot that runs the record's about function. The widgets and
 * connections are made before the list is filled, because filling already updates them.
 */
#include "sx/controls/PluginManagerForm.h"

#include "sx/controls/Plugins.h"
#include "sx/controls/TBarItem.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The order must match the header labels set in the constructor, since these values index both the
// labels and the row texts.
enum Column { ColName, ColDescription, ColState, ColFile };

} // namespace

TPluginManagerForm::TPluginManagerForm(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("PluginManagerForm"));
    setWindowTitle(QStringLiteral("Модули"));
    setMinimumWidth(360);
    resize(640, 300);
    auto* layout = new QVBoxLayout(this);

    PluginsLView = new QTreeWidget(this);
    PluginsLView->setRootIsDecorated(false);
    PluginsLView->setAllColumnsShowFocus(true);
    PluginsLView->setSelectionMode(QAbstractItemView::SingleSelection);
    PluginsLView->setHeaderLabels(
        {QStringLiteral("Модуль"), QStringLiteral("Описание"), QStringLiteral("Состояние"), QStringLiteral("Файл")});
    PluginsLView->header()->resizeSection(ColName, 110);
    PluginsLView->header()->resizeSection(ColDescription, 260);
    PluginsLView->header()->resizeSection(ColState, 90);
    layout->addWidget(PluginsLView, 1);

    LabelNotice = new QLabel(this);
    LabelNotice->setWordWrap(true);
    LabelNotice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(LabelNotice);

    auto* buttons = new QDialogButtonBox(this);
    AboutBtn = buttons->addButton(QStringLiteral("О модуле..."), QDialogButtonBox::ActionRole);
    CloseBtn = buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
    // Enter closes the window unless another button has the focus.
    CloseBtn->setDefault(true);
    layout->addWidget(buttons);

    connect(AboutBtn, &QPushButton::clicked, this, &TPluginManagerForm::AboutBtnClick);
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(PluginsLView, &QTreeWidget::itemSelectionChanged, this, &TPluginManagerForm::selectionChanged);
    connect(PluginsLView, &QTreeWidget::itemDoubleClicked, this, &TPluginManagerForm::AboutBtnClick);
    FillList();
}

void TPluginManagerForm::FillList()
{
    PluginsLView->clear();
    TPluginManager& manager = PluginManager();
    for (int i = 0; i < manager.Count(); ++i) {
        const TPluginRecord& record = manager.Plugins(i);
        auto* row = new QTreeWidgetItem(PluginsLView);
        row->setText(ColName, record.Name);
        row->setText(ColDescription, record.Description);
        row->setText(ColState, record.Loaded ? QStringLiteral("загружен") : QStringLiteral("не загружен"));
        row->setText(ColFile, QFileInfo(record.FileName).fileName());
        row->setToolTip(ColFile, record.FileName);
    }
    if (PluginsLView->topLevelItemCount() > 0) {
        // With single selection, making a row current also selects it, and SelectedPlugin reads
        // the selection.
        PluginsLView->setCurrentItem(PluginsLView->topLevelItem(0));
    }
    // Called outright, so that an empty list also clears the notice and disables the button
    // without waiting for a signal.
    selectionChanged();
}

// When two records share a name, either row leads to the first of them, as FindPlugin stops at its
// first match.
TPluginRecord* TPluginManagerForm::SelectedPlugin() const
{
    const QList<QTreeWidgetItem*> selected = PluginsLView->selectedItems();
    if (selected.isEmpty()) {
        return nullptr;
    }
    // By name: the list may be older than the manager's records.
    return PluginManager().FindPlugin(selected.constFirst()->text(ColName));
}

void TPluginManagerForm::selectionChanged()
{
    const TPluginRecord* record = SelectedPlugin();
    AboutBtn->setEnabled(record && record->Loaded && record->About);
    LabelNotice->setText(record ? record->LegalNotice : QString());
}

void TPluginManagerForm::AboutBtnClick()
{
    // A copy: the about window may run an event loop in which the record goes.
    TPluginRecord* record = SelectedPlugin();
    // The disabled button does not cover a double-click, which arrives here for rows without an
    // about window too.
    if (!record || !record->Loaded || !record->About) {
        return;
    }
    const std::function<void()> about = record->About;
    about();
}

void ExecutePluginManager(QWidget* parent)
{
    // The form lives on the stack, so it and its widgets are gone once this function returns.
    TPluginManagerForm form(parent);
    RunToolbarDialog(form);
}
