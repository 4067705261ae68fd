/*
 * Lets the user edit the items, calculated fields and links of a browser in modal dialogs, which
 * the free Edit and Select functions open over the active window and which change the caller's
 * data only after OK. The items dialog works on its own copy: its actions change that copy, then
 * Refresh rebuilds both lists from it, and EditBrowserItems assigns it back at the end. The links
 * dialog likewise keeps a copied default link and copied variants until Store. List rows and grid
 * rows match the collections by position, so after a change of the collection the rows must be
 * rebuilt before a selected index is used again.
 */
#include "sx/databases/BrItemsDlg.h"

#include "sx/base/Storages.h"
#include "sx/controls/VelkaRes.h"
#include "sx/controls/VelkaResRegs.h"
#include "sx/databases/BrItemDlg.h"
#include "sx/databases/Browsers.h"
#include "sx/databases/DbDefs.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

constexpr int CalcFieldImage = 955;
// Data role under which refreshItems leaves a bool on column 0 and from which IndentDelegate
// learns whether to shift the entry.
constexpr int IndentRole = Qt::UserRole + 1;

// Picture of the shared image list as an icon. An index that yields a null image gives an empty
// icon, so the action or row simply shows its text.
QIcon sharedIcon(int index)
{
    const QImage image = SharedImageList()->image(index);
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

// Wires OK and Cancel to the dialog's accept and reject and makes OK the button that Enter
// presses. The returned row has no parent yet: the caller must add it to a layout, which then owns
// it.
QHBoxLayout* buttonRow(QDialog& dialog, QPushButton* ok, QPushButton* cancel)
{
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(ok);
    row->addWidget(cancel);
    return row;
}

// The first column of an entry under a separator is drawn one level in.
class IndentDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The option is const, so a copy carries the moved left edge. With the left edge at 0 an
        // indented entry starts at 16, and its check box, icon and text all move together because
        // the base class places them inside this rectangle.
        QStyleOptionViewItem shifted = option;
        if (index.column() == 0 && index.data(IndentRole).toBool()) {
            shifted.rect.setLeft(shifted.rect.left() + Indent);
        }
        QStyledItemDelegate::paint(painter, shifted, index);
    }
    // The base class works out from the rectangle whether a click hit the check box. It must get
    // the same shift as in paint; otherwise the sensitive area would stay 16 pixels to the left of
    // the box the user sees.
    bool editorEvent(
        QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option, const QModelIndex& index) override
    {
        QStyleOptionViewItem shifted = option;
        if (index.column() == 0 && index.data(IndentRole).toBool()) {
            shifted.rect.setLeft(shifted.rect.left() + Indent);
        }
        return QStyledItemDelegate::editorEvent(event, model, shifted, index);
    }

private:
    static constexpr int Indent = 16;
};

// The cells of the variants grid: one line, vertically centred, an ellipsis
// at the end, no accelerator prefix; the number centred, the others after a blank.
class VariantCellDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Paints the whole cell itself without calling the base class, so nothing but the background
    // and the text appears: an icon or check box put on a grid item would not show. Colours come
    // from the option's palette, chosen by the selected state.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette& palette = option.palette;
        painter->save();
        painter->fillRect(option.rect, selected ? palette.highlight() : palette.base());
        painter->setPen(selected ? palette.highlightedText().color() : palette.text().color());
        QString text = index.data(Qt::DisplayRole).toString();
        Qt::Alignment alignment = Qt::AlignVCenter;
        if (index.column() == 0) {
            alignment |= Qt::AlignHCenter;
        } else {
            text.prepend(QLatin1Char(' '));
            alignment |= Qt::AlignLeft;
        }
        // One pixel is kept free on either side, and the text is shortened to that reduced width:
        // a cell 100 pixels wide leaves 98. The leading blank is already part of the text here, so
        // it counts towards the width.
        const QRect rect = option.rect.adjusted(1, 0, -1, 0);
        const QString shown = option.fontMetrics.elidedText(text, Qt::ElideRight, rect.width());
        painter->drawText(rect, int(alignment) | Qt::TextSingleLine, shown);
        painter->restore();
    }
};

} // namespace

// ---------------------------------------------------------------------------
// TBrowserItemsForm

TBrowserItemsForm::TBrowserItemsForm(const QString& caption, const TBrowserItems& items, TDataSet* dataSet,
    TDatabaseInterfaces* interfaceList, TLinkedDataset* linkedDataset, QWidget* parent)
    : QDialog(parent)
    , ItemsList(new QTreeWidget(this))
    , CalcList(new QTreeWidget(this))
    , ButtonOk(new QPushButton(QStringLiteral("OK"), this))
    , ButtonCancel(new QPushButton(QStringLiteral("Отмена"), this))
    , m_copy(std::make_unique<TBrowserItems>())
    , m_source(std::make_unique<TDataSource>())
    , m_dataSet(dataSet)
    , m_interfaceList(interfaceList)
    , m_linkedDataset(linkedDataset)
{
    setObjectName(QStringLiteral("TBrowserItemsForm"));
    setWindowTitle(caption.isEmpty() ? QStringLiteral("Главные элементы просмотра")
                                     : QStringLiteral("Элементы просмотра \"%1\"").arg(caption));
    // From here on the dialog reads and changes only this copy; Cancel therefore needs no undo.
    // The data source made next to it hands the dataset to the item editor for its preview.
    m_copy->Assign(items);
    m_source->SetDataSet(dataSet);

    ItemsList->setHeaderLabels({QStringLiteral("Название"), QStringLiteral("Поле")});
    ItemsList->setRootIsDecorated(false);
    ItemsList->setItemDelegate(new IndentDelegate(ItemsList));
    CalcList->setHeaderLabels({QStringLiteral("Поле"), QStringLiteral("Выражение")});
    CalcList->setRootIsDecorated(false);
    for (QTreeWidget* list : {ItemsList, CalcList}) {
        list->setColumnWidth(0, 200);
        // The list shows the actions added to it as its context menu. The tool buttons use the
        // same action objects, so enabling or disabling an action in updateActions affects menu
        // and button at once.
        list->setContextMenuPolicy(Qt::ActionsContextMenu);
    }

    const auto makeAction = [this](const QString& text, int image, std::function<void()> effect) {
        auto* action = new QAction(sharedIcon(image), text, this);
        // The buttons show the caption whole, its ellipsis included.
        action->setIconText(text);
        connect(action, &QAction::triggered, this, std::move(effect));
        return action;
    };
    ActionItemProperties = makeAction(QStringLiteral("&Свойства поля..."), 119, [this] { editItem(); });
    // Fills the copy from the dataset, which may be null in this dialog; updateActions keeps the
    // action disabled in that case.
    ActionDefaultFields = makeAction(QStringLiteral("&Поля по умолчанию"), 409, [this] {
        m_copy->FillFromDataset(m_dataSet);
        Refresh();
    });
    ActionAddField = makeAction(QStringLiteral("&Добавить поле..."), 1528, [this] { addField(); });
    ActionAddSeparator = makeAction(QStringLiteral("Добавить разделитель..."), 195, [this] { addSeparator(); });
    ActionDeleteItem = makeAction(QStringLiteral("Удалить"), 16, [this] { deleteItem(); });
    ActionAddCalc = makeAction(QStringLiteral("&Добавить..."), CalcFieldImage, [this] { addCalc(); });
    ActionDeleteCalc = makeAction(QStringLiteral("&Удалить"), 16, [this] { deleteCalc(); });
    ActionEditCalc = makeAction(QStringLiteral("&Изменить..."), 105, [this] { editCalc(); });
    ItemsList->addActions(
        {ActionItemProperties, ActionDefaultFields, ActionAddField, ActionAddSeparator, ActionDeleteItem});
    CalcList->addActions({ActionAddCalc, ActionDeleteCalc, ActionEditCalc});

    // Builds a row of buttons for the given actions. Each button takes caption, icon and enabled
    // state from its action, so there is no separate state to maintain.
    const auto toolRow = [this](std::initializer_list<QAction*> actions) {
        auto* row = new QHBoxLayout;
        for (QAction* action : actions) {
            auto* button = new QToolButton(this);
            button->setDefaultAction(action);
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            row->addWidget(button);
        }
        row->addStretch();
        return row;
    };
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(
        toolRow({ActionItemProperties, ActionDefaultFields, ActionAddField, ActionAddSeparator, ActionDeleteItem}));
    layout->addWidget(ItemsList, 3);
    layout->addWidget(new QLabel(QStringLiteral("Вычисляемые поля:"), this));
    layout->addLayout(toolRow({ActionAddCalc, ActionDeleteCalc, ActionEditCalc}));
    layout->addWidget(CalcList, 1);
    layout->addLayout(buttonRow(*this, ButtonOk, ButtonCancel));

    connect(ItemsList, &QTreeWidget::itemChanged, this, &TBrowserItemsForm::itemChanged);
    connect(ItemsList, &QTreeWidget::itemDoubleClicked, this, [this] { editItem(); });
    connect(ItemsList, &QTreeWidget::itemSelectionChanged, this, &TBrowserItemsForm::updateActions);
    connect(CalcList, &QTreeWidget::itemSelectionChanged, this, &TBrowserItemsForm::updateActions);

    Storage = new TStorage(this);
    Storage->setOptions(soPosition);
    // The current width is passed along as the value to use when none is stored, so a first run
    // keeps the 200 pixels set above for the first columns. The names must stay equal to those in
    // OnSave, or saved widths are no longer found.
    Storage->OnRestore = [this](TStorage* storage) {
        ItemsList->setColumnWidth(
            0, storage->ReadFormInteger(QStringLiteral("BrowserItemsColumnWidth1"), ItemsList->columnWidth(0)));
        ItemsList->setColumnWidth(
            1, storage->ReadFormInteger(QStringLiteral("BrowserItemsColumnWidth2"), ItemsList->columnWidth(1)));
        CalcList->setColumnWidth(
            0, storage->ReadFormInteger(QStringLiteral("CalcFieldsColumnWidth1"), CalcList->columnWidth(0)));
        CalcList->setColumnWidth(
            1, storage->ReadFormInteger(QStringLiteral("CalcFieldsColumnWidth2"), CalcList->columnWidth(1)));
    };
    Storage->OnSave = [this](TStorage* storage) {
        storage->WriteFormInteger(QStringLiteral("BrowserItemsColumnWidth1"), ItemsList->columnWidth(0));
        storage->WriteFormInteger(QStringLiteral("BrowserItemsColumnWidth2"), ItemsList->columnWidth(1));
        storage->WriteFormInteger(QStringLiteral("CalcFieldsColumnWidth1"), CalcList->columnWidth(0));
        storage->WriteFormInteger(QStringLiteral("CalcFieldsColumnWidth2"), CalcList->columnWidth(1));
    };

    // Comes after the actions have been created and the signals connected, because Refresh ends in
    // updateActions, which dereferences the actions.
    Refresh();
    resize(520, 480);
}

TBrowserItemsForm::~TBrowserItemsForm() = default;

// Rebuilds both lists from the copy. Every change of the copy's items or calculated fields made
// through the actions ends here; the exception is a tick of the check box, which the list already
// shows.
void TBrowserItemsForm::Refresh()
{
    refreshItems();
    refreshCalcs();
    updateActions();
}

void TBrowserItemsForm::refreshItems()
{
    // Setting check states and data on entries that are already in the tree makes it report
    // itemChanged. The flag tells that slot that these are not the user's ticks, and it returns to
    // its former value when the function is left.
    const QScopedValueRollback guard(m_refilling, true);
    // The position has to be read before clear, which drops the current entry.
    const int kept = selectedItem();
    ItemsList->clear();
    // One separator anywhere is enough to indent all other entries, including those above it. This
    // needs a pass of its own, since the first rows are built before a later separator would be
    // met. Without separators nothing is indented.
    bool anySeparator = false;
    for (int i = 0; i < m_copy->Count(); ++i) {
        anySeparator = anySeparator || m_copy->Items(i)->IsSeparator();
    }
    for (int i = 0; i < m_copy->Count(); ++i) {
        const TBrowserItem* item = m_copy->Items(i);
        auto* entry = new QTreeWidgetItem(ItemsList, {item->DisplayName, item->FieldName});
        entry->setFlags(entry->flags() | Qt::ItemIsUserCheckable);
        entry->setCheckState(0, item->Visible ? Qt::Checked : Qt::Unchecked);
        entry->setIcon(0, sharedIcon(item->ImageIndex()));
        entry->setData(0, IndentRole, anySeparator && !item->IsSeparator());
    }
    // Selects the same position again, not the same item. After deleting the last of five entries
    // kept is 4 and four rows remain, so min(4, 3) selects row 3, the new last one. With no
    // earlier selection none is made.
    if (ItemsList->topLevelItemCount() > 0 && kept >= 0) {
        ItemsList->setCurrentItem(ItemsList->topLevelItem(std::min(kept, ItemsList->topLevelItemCount() - 1)));
    }
}

// Same scheme as refreshItems, but without the refilling flag: these rows have no check box and no
// slot listens for their changes.
void TBrowserItemsForm::refreshCalcs()
{
    const int kept = selectedCalc();
    CalcList->clear();
    const TCalcFields& fields = m_copy->CalcFields();
    for (int i = 0; i < fields.Count(); ++i) {
        auto* entry = new QTreeWidgetItem(CalcList, {fields.Items(i)->FieldName, fields.Items(i)->Expression});
        entry->setIcon(0, sharedIcon(CalcFieldImage));
    }
    if (CalcList->topLevelItemCount() > 0 && kept >= 0) {
        CalcList->setCurrentItem(CalcList->topLevelItem(std::min(kept, CalcList->topLevelItemCount() - 1)));
    }
}

// Runs on each selection change in either list and after each Refresh. Actions that work on a
// selected row need one; adding is possible at all times and is not touched here.
void TBrowserItemsForm::updateActions()
{
    const bool item = selectedItem() >= 0;
    ActionItemProperties->setEnabled(item);
    ActionDeleteItem->setEnabled(item);
    ActionDefaultFields->setEnabled(m_dataSet != nullptr);
    ActionDeleteCalc->setEnabled(selectedCalc() >= 0);
    ActionEditCalc->setEnabled(selectedCalc() >= 0);
}

int TBrowserItemsForm::selectedItem() const
{
    QTreeWidgetItem* entry = ItemsList->currentItem();
    // The tree can have a current entry that is not selected, for example after Ctrl+click on it.
    // Such an entry counts as no selection, so -1 means there is nothing to edit or delete.
    return entry && entry->isSelected() ? ItemsList->indexOfTopLevelItem(entry) : -1;
}

int TBrowserItemsForm::selectedCalc() const
{
    QTreeWidgetItem* entry = CalcList->currentItem();
    return entry && entry->isSelected() ? CalcList->indexOfTopLevelItem(entry) : -1;
}

void TBrowserItemsForm::selectLast(QTreeWidget* list)
{
    if (list->topLevelItemCount() > 0) {
        list->setCurrentItem(list->topLevelItem(list->topLevelItemCount() - 1));
    }
}

// Takes a tick of the check box into the Visible flag of the item at the same position. Changes
// made by refreshItems, changes before the dialog is shown and changes in the second column are
// ignored.
void TBrowserItemsForm::itemChanged(QTreeWidgetItem* entry, int column)
{
    if (m_refilling || !isVisible() || column != 0) {
        return;
    }
    const int index = ItemsList->indexOfTopLevelItem(entry);
    if (index >= 0 && index < m_copy->Count()) {
        m_copy->Items(index)->Visible = entry->checkState(0) == Qt::Checked;
    }
}

// Opens the editor that fits the kind of item. It is reached by double click as well as by the
// action, so the index is checked here too and does not rely on the action being disabled.
void TBrowserItemsForm::editItem()
{
    const int index = selectedItem();
    if (index < 0) {
        return;
    }
    TBrowserItem& item = *m_copy->Items(index);
    const bool confirmed = item.IsSeparator() ? EditSeparator(item)
                                              : EditBrowserItem(item, m_source.get(), m_linkedDataset, m_interfaceList);
    if (confirmed) {
        Refresh();
    }
}

void TBrowserItemsForm::addField()
{
    // The item is added to the copy before it is edited, so the editor works on a member of the
    // collection. On Cancel it has to be taken out again, or an unconfirmed item would stay in the
    // copy.
    TBrowserItem* item = m_copy->Add();
    if (!EditBrowserItem(*item, m_source.get(), m_linkedDataset, m_interfaceList)) {
        m_copy->Delete(m_copy->IndexOf(item));
        return;
    }
    Refresh();
    // Refresh restores the former position, so the new entry at the end has to be selected
    // afterwards.
    selectLast(ItemsList);
}

void TBrowserItemsForm::addSeparator()
{
    TBrowserItem* item = m_copy->AddSeparator(QStringLiteral("Разделитель"));
    if (!EditSeparator(*item)) {
        m_copy->Delete(m_copy->IndexOf(item));
        return;
    }
    Refresh();
    selectLast(ItemsList);
}

void TBrowserItemsForm::deleteItem()
{
    const int index = selectedItem();
    if (index >= 0) {
        m_copy->Delete(index);
        Refresh();
    }
}

// Adds a calculated field together with a browser item that displays it. The item is linked to the
// field by FieldName alone, and its view follows from the field's data type.
void TBrowserItemsForm::addCalc()
{
    // Edited as a local object first: on Cancel nothing has entered the copy and nothing needs
    // removing.
    TCalcField field;
    if (!field.Edit(this)) {
        return;
    }
    TCalcField* added = m_copy->CalcFields().Add();
    added->Assign(field);
    TBrowserItem* item = m_copy->Add();
    item->FieldName = added->FieldName;
    item->DisplayName = PresentableFieldName(added->FieldName);
    item->FieldView = FieldViewOfType(CalcFieldType(added->DataType));
    Refresh();
    selectLast(ItemsList);
    selectLast(CalcList);
}

void TBrowserItemsForm::deleteCalc()
{
    const int index = selectedCalc();
    if (index >= 0) {
        m_copy->CalcFields().Delete(index);
        Refresh();
    }
}

void TBrowserItemsForm::editCalc()
{
    const int index = selectedCalc();
    if (index < 0) {
        return;
    }
    TCalcField* field = m_copy->CalcFields().Items(index);
    // A real copy of the name is needed, because Edit changes the field in place and the old name
    // would be lost.
    const QString oldName = field->FieldName;
    if (!field->Edit(this)) {
        return;
    }
    // Items refer to a calculated field by name, so a rename is carried over to each item that
    // bore the old one. With a field renamed from A to B, items on A now name B; their DisplayName
    // keeps its text.
    if (field->FieldName != oldName) {
        for (int i = 0; i < m_copy->Count(); ++i) {
            if (m_copy->Items(i)->FieldName == oldName) {
                m_copy->Items(i)->FieldName = field->FieldName;
            }
        }
    }
    Refresh();
}

// Runs the items dialog and reports whether it was confirmed. The assignment after exec is the
// single place where the caller's items change.
bool EditBrowserItems(const QString& caption, TBrowserItems& items, TDataSet* dataSet,
    TDatabaseInterfaces* interfaceList, TLinkedDataset* linkedDataset)
{
    TBrowserItemsForm form(caption, items, dataSet, interfaceList, linkedDataset, QApplication::activeWindow());
    if (form.exec() != QDialog::Accepted) {
        return false;
    }
    items.Assign(form.Items());
    return true;
}

// ---------------------------------------------------------------------------
// TBrowserFieldForm

TBrowserFieldForm::TBrowserFieldForm(QWidget* parent)
    : QDialog(parent)
    , FieldList(new QListWidget(this))
    , ButtonOk(new QPushButton(QStringLiteral("OK"), this))
    , ButtonCancel(new QPushButton(QStringLiteral("Отмена"), this))
{
    setObjectName(QStringLiteral("TBrowserFieldForm"));
    setWindowTitle(QStringLiteral("Выбор полей"));
    FieldList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("Доступные поля:"), this);
    label->setBuddy(FieldList);
    layout->addWidget(label);
    layout->addWidget(FieldList, 1);
    layout->addLayout(buttonRow(*this, ButtonOk, ButtonCancel));
    // In this selection mode a plain click selects one row and clears the others, so a double
    // click without modifier keys accepts just the field under the mouse.
    connect(FieldList, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    resize(280, 320);
}

// Offers the captions with all of them selected and returns the chosen positions in ascending
// order, as indexes into captions. Choosing the second and fourth gives 1 and 3. OK with nothing
// selected returns true with an empty list, while Cancel returns false and leaves selected as it
// was.
bool SelectBrowserFields(const QStringList& captions, QList<int>& selected)
{
    TBrowserFieldForm form(QApplication::activeWindow());
    form.FieldList->addItems(captions);
    form.FieldList->selectAll();
    if (form.exec() != QDialog::Accepted) {
        return false;
    }
    selected.clear();
    for (int i = 0; i < form.FieldList->count(); ++i) {
        if (form.FieldList->item(i)->isSelected()) {
            selected << i;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// TBrowserSeparatorForm

TBrowserSeparatorForm::TBrowserSeparatorForm(QWidget* parent)
    : QDialog(parent)
    , CaptionEdit(new QLineEdit(this))
    , VisibleBox(new QCheckBox(QStringLiteral("Виден в диалоге/таблице"), this))
    , ButtonOk(new QPushButton(QStringLiteral("OK"), this))
    , ButtonCancel(new QPushButton(QStringLiteral("Отмена"), this))
{
    setObjectName(QStringLiteral("TBrowserSeparatorForm"));
    setWindowTitle(QStringLiteral("Свойства разделителя"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("Текст метки-разделителя:"), this);
    label->setBuddy(CaptionEdit);
    layout->addWidget(label);
    layout->addWidget(CaptionEdit);
    layout->addWidget(VisibleBox);
    layout->addLayout(buttonRow(*this, ButtonOk, ButtonCancel));
    // The height comes from the finished layout, so this must stay after the widgets have been
    // added.
    resize(320, sizeHint().height());
}

bool EditSeparator(TBrowserItem& item)
{
    TBrowserSeparatorForm form(QApplication::activeWindow());
    form.CaptionEdit->setText(item.DisplayName);
    form.VisibleBox->setChecked(item.Visible);
    if (form.exec() != QDialog::Accepted) {
        return false;
    }
    // The view is set on each confirmation, so whatever item is passed in is a separator
    // afterwards. Caption and visibility are taken in the same step; on Cancel none of the three
    // changes.
    item.FieldView = fvSeparator;
    item.DisplayName = form.CaptionEdit->text();
    item.Visible = form.VisibleBox->isChecked();
    return true;
}

// ---------------------------------------------------------------------------
// Link dialogs

TBrowserItemLinkForm::TBrowserItemLinkForm(QWidget* parent)
    : QDialog(parent)
    , LinkFrame(new TBrowserLinkFrame(this))
    , ButtonOk(new QPushButton(QStringLiteral("OK"), this))
    , ButtonCancel(new QPushButton(QStringLiteral("Отмена"), this))
{
    setObjectName(QStringLiteral("TBrowserItemLinkForm"));
    setWindowTitle(QStringLiteral("Связь по умолчанию"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(LinkFrame);
    layout->addLayout(buttonRow(*this, ButtonOk, ButtonCancel));
    resize(480, sizeHint().height());
}

// Edits a link without a condition. The frame's Store leaves Condition alone, so a value already
// there survives the edit.
bool EditDefaultLink(TDatasetLinkVariant& link, int subMode, TDatabaseInterface* databaseInterface,
    TDatabaseInterfaces* interfaceList, TLinkedDatabase* database)
{
    TBrowserItemLinkForm form(QApplication::activeWindow());
    form.LinkFrame->Load(link, databaseInterface, interfaceList, database);
    form.LinkFrame->SetLinkKind(subMode);
    if (form.exec() != QDialog::Accepted) {
        return false;
    }
    form.LinkFrame->Store(link);
    return true;
}

TBrowserItemConditionalLinkForm::TBrowserItemConditionalLinkForm(QWidget* parent)
    : QDialog(parent)
    , ConditionCombo(new QComboBox(this))
    , LinkFrame(new TBrowserLinkFrame(this))
    , ButtonOk(new QPushButton(QStringLiteral("OK"), this))
    , ButtonCancel(new QPushButton(QStringLiteral("Отмена"), this))
{
    setObjectName(QStringLiteral("TBrowserItemConditionalLinkForm"));
    setWindowTitle(QStringLiteral("Условная связь"));
    // The condition is free text; the list merely offers field names to start from. With NoInsert,
    // pressing Enter does not add the typed text to that list.
    ConditionCombo->setEditable(true);
    ConditionCombo->setInsertPolicy(QComboBox::NoInsert);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("&Условие связи по атрибутам:"), this);
    label->setBuddy(ConditionCombo);
    layout->addWidget(label);
    layout->addWidget(ConditionCombo);
    layout->addWidget(LinkFrame);
    layout->addLayout(buttonRow(*this, ButtonOk, ButtonCancel));
    resize(480, sizeHint().height());
}

bool EditConditionalLink(TDatasetLinkVariant& link, int subMode, const QStringList& fieldNames,
    TDatabaseInterfaces* interfaceList, TLinkedDatabase* database, TDatabaseInterface* databaseInterface)
{
    TBrowserItemConditionalLinkForm form(QApplication::activeWindow());
    form.ConditionCombo->addItems(fieldNames);
    // Must follow addItems: filling an empty combo box makes its first entry current and would
    // show a field name as the condition. Setting the text afterwards also restores an empty
    // condition.
    form.ConditionCombo->setEditText(link.Condition);
    form.LinkFrame->Load(link, databaseInterface, interfaceList, database);
    form.LinkFrame->SetLinkKind(subMode);
    if (form.exec() != QDialog::Accepted) {
        return false;
    }
    form.LinkFrame->Store(link);
    // The frame does not store the condition, so it is taken here. For an editable combo box
    // currentText is the text in the edit line, whether or not it matches an entry.
    link.Condition = form.ConditionCombo->currentText();
    return true;
}

// Copies the default link and the variants of the item and works on these copies; the item itself
// is not kept, so the caller has to hand it to Store after confirmation.
TBrowserItemLinksForm::TBrowserItemLinksForm(const TBrowserItem& item, int subMode, const QStringList& fieldNames,
    TDatabaseInterfaces* interfaceList, TLinkedDatabase* database, TDatabaseInterface* databaseInterface,
    QWidget* parent)
    : QDialog(parent)
    , Grid(new QTableWidget(this))
    , ButtonAdd(new QPushButton(QStringLiteral("Добавить..."), this))
    , ButtonEdit(new QPushButton(QStringLiteral("Изменить..."), this))
    , ButtonDelete(new QPushButton(QStringLiteral("Удалить"), this))
    , ButtonDefault(new QPushButton(QStringLiteral("По умолчанию..."), this))
    , ButtonOk(new QPushButton(QStringLiteral("OK"), this))
    , ButtonCancel(new QPushButton(QStringLiteral("Отмена"), this))
    , m_defaultLink(item.DefaultLink)
    , m_variants(item.MultiLinks)
    , m_subMode(subMode)
    , m_fieldNames(fieldNames)
    , m_interfaceList(interfaceList)
    , m_database(database)
    , m_databaseInterface(databaseInterface)
{
    setObjectName(QStringLiteral("TBrowserItemLinksForm"));
    setWindowTitle(QStringLiteral("Множественные связи"));
    Grid->setColumnCount(4);
    Grid->setHorizontalHeaderLabels({QStringLiteral("N"), QStringLiteral("Условие связи"),
        QStringLiteral("Связанный набор"), QStringLiteral("Поле связи")});
    Grid->verticalHeader()->hide();
    Grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    Grid->setSelectionMode(QAbstractItemView::SingleSelection);
    Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Grid->setItemDelegate(new VariantCellDelegate(Grid));
    Grid->setColumnWidth(0, 30);
    Grid->setColumnWidth(1, 160);
    Grid->setColumnWidth(2, 140);
    Grid->horizontalHeader()->setStretchLastSection(true);

    auto* layout = new QGridLayout(this);
    auto* label = new QLabel(QStringLiteral("Варианты связей:"), this);
    label->setBuddy(Grid);
    layout->addWidget(label, 0, 0);
    // The grid spans rows 1 to 5 beside the four buttons. Row 5 has no button and takes all spare
    // height, which keeps the buttons together at the top when the dialog grows.
    layout->addWidget(Grid, 1, 0, 5, 1);
    layout->addWidget(ButtonAdd, 1, 1);
    layout->addWidget(ButtonEdit, 2, 1);
    layout->addWidget(ButtonDelete, 3, 1);
    layout->addWidget(ButtonDefault, 4, 1);
    layout->setRowStretch(5, 1);
    layout->addLayout(buttonRow(*this, ButtonOk, ButtonCancel), 6, 0, 1, 2);
    layout->setColumnStretch(0, 1);

    connect(ButtonAdd, &QPushButton::clicked, this, &TBrowserItemLinksForm::addVariant);
    connect(ButtonEdit, &QPushButton::clicked, this, &TBrowserItemLinksForm::editVariant);
    connect(Grid, &QTableWidget::cellDoubleClicked, this, [this] { editVariant(); });
    connect(ButtonDelete, &QPushButton::clicked, this, &TBrowserItemLinksForm::deleteVariant);
    connect(ButtonDefault, &QPushButton::clicked, this, &TBrowserItemLinksForm::editDefault);
    connect(Grid, &QTableWidget::currentCellChanged, this, &TBrowserItemLinksForm::updateButtons);
    RefreshGrid();
    resize(620, 300);
}

void TBrowserItemLinksForm::Store(TBrowserItem& item) const
{
    item.DefaultLink = m_defaultLink;
    item.MultiLinks = m_variants;
}

void TBrowserItemLinksForm::RefreshGrid()
{
    // Read before the row count changes, since removing rows can move the current one. Without a
    // current row this gives 0, so the first row is selected on opening.
    const int kept = std::max(Grid->currentRow(), 0);
    // At least one row is shown. Without variants it stays blank, and currentVariant returns -1
    // for it, so it cannot be edited or deleted.
    Grid->setRowCount(std::max<int>(1, int(m_variants.size())));
    for (int row = 0; row < Grid->rowCount(); ++row) {
        QStringList cells(4);
        if (row < int(m_variants.size())) {
            const TDatasetLinkVariant& variant = m_variants[std::size_t(row)];
            // The variant holds just the dataset's id; its name is looked up for display. Without
            // a database, or when the id does not lead to a linked dataset, the cell stays empty
            // and the variant is still listed.
            auto* dataset
                = m_database ? dynamic_cast<TLinkedDataset*>(m_database->FindItemById(variant.LinkDatasetID)) : nullptr;
            cells
                = {QString::number(row + 1), variant.Condition, dataset ? dataset->Name : QString(), variant.LinkField};
        }
        for (int column = 0; column < 4; ++column) {
            Grid->setItem(row, column, new QTableWidgetItem(cells.at(column)));
        }
    }
    // Deleting the last of three variants leaves kept at 2 and two rows, so min(2, 1) selects row
    // 1.
    Grid->setCurrentCell(std::min(kept, Grid->rowCount() - 1), 0);
    // Called directly because the current cell may not have changed: when the sole variant is
    // deleted, row 0 stays current as the blank row, no signal comes, and Edit and Delete still
    // have to be disabled.
    updateButtons();
}

// Index into m_variants of the current row, or -1 for no row and for the blank placeholder row.
int TBrowserItemLinksForm::currentVariant() const
{
    const int row = Grid->currentRow();
    return row >= 0 && row < int(m_variants.size()) ? row : -1;
}

void TBrowserItemLinksForm::updateButtons()
{
    const bool variant = currentVariant() >= 0;
    ButtonEdit->setEnabled(variant);
    ButtonDelete->setEnabled(variant);
}

void TBrowserItemLinksForm::addVariant()
{
    TDatasetLinkVariant variant;
    variant.LinkDatasetID = -1;
    // The new variant is a local object and joins the list on confirmation only. The grid is
    // rebuilt first, so that the row selected next exists.
    if (EditConditionalLink(variant, m_subMode, m_fieldNames, m_interfaceList, m_database, m_databaseInterface)) {
        m_variants.push_back(variant);
        RefreshGrid();
        Grid->setCurrentCell(int(m_variants.size()) - 1, 0);
    }
}

void TBrowserItemLinksForm::editVariant()
{
    const int index = currentVariant();
    if (index < 0) {
        return;
    }
    // A copy is edited and put back on OK; the position of the variant, and so its number in the
    // grid, stays the same.
    TDatasetLinkVariant variant = m_variants[std::size_t(index)];
    if (EditConditionalLink(variant, m_subMode, m_fieldNames, m_interfaceList, m_database, m_databaseInterface)) {
        m_variants[std::size_t(index)] = variant;
        RefreshGrid();
    }
}

void TBrowserItemLinksForm::deleteVariant()
{
    const int index = currentVariant();
    if (index >= 0) {
        m_variants.erase(m_variants.begin() + index);
        RefreshGrid();
    }
}

void TBrowserItemLinksForm::editDefault()
{
    // The result is not needed: the grid does not show the default link, so there is nothing to
    // refresh. The change stays in this dialog until Store.
    EditDefaultLink(m_defaultLink, m_subMode, m_databaseInterface, m_interfaceList, m_database);
}

// Both the default link and the variants reach the item together through Store, after OK. The
// sub-mode is passed separately and is used for every link frame opened from the dialog.
bool EditLinkVariants(TBrowserItem& item, int subMode, const QStringList& fieldNames,
    TDatabaseInterfaces* interfaceList, TLinkedDatabase* database, TDatabaseInterface* databaseInterface)
{
    TBrowserItemLinksForm form(
        item, subMode, fieldNames, interfaceList, database, databaseInterface, QApplication::activeWindow());
    if (form.exec() != QDialog::Accepted) {
        return false;
    }
    form.Store(item);
    return true;
}

// Gathers the dialog's surroundings from the browser that owns the item. An item without owner or
// browser returns false and no dialog opens.
bool EditBrowserItemLinks(TBrowserItem& item)
{
    TBrowserContext* browser = item.Owner() ? item.Owner()->Browser() : nullptr;
    if (!browser) {
        return false;
    }
    TLinkedDataset* linked = browser->LinkedDataset();
    QStringList fieldNames;
    // Without a linked dataset the dialog still opens, but with no field names to offer for
    // conditions and with a null database and interface.
    if (linked) {
        linked->GetFieldNames(fieldNames);
    }
    TLinkedDatabase* database = linked ? linked->Database() : nullptr;
    return EditLinkVariants(
        item, item.SubMode, fieldNames, browser->InterfaceList(), database, database ? database->Interface() : nullptr);
}
