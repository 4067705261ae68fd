/*
 * Exercises the dialogs that edit a browser's items, calculated fields and link variants, along
 * with the item collection behind them. A fixture builds an SQLite table, opens a dataset on it
 * and fills a small configuration, which the tests hand to a form or to a blocking edit function.
 * Tests of blocking calls queue their clicks with onModal first, because the call does not return
 * until the dialog is closed. The recurring rule under test is that a form works on its own copy
 * and the caller's object changes on confirmation, never on cancel.
 */
#include "sx/databases/BrItemsDlg.h"

#include "platform/registry/Registry.h"
#include "sx/base/Storages.h"

#include "sx/databases/BrItemDlg.h"
#include "sx/databases/Browsers.h"
#include "sx/databases/CalcFieldDlg.h"
#include "sx/databases/DBComp.h"

#include "BrowserFixture.h"
#include "tests/main/PictureCompare.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace browsertest;

namespace {

// Gives null both when no modal widget is active and when the active one is of another class, so a
// non-null result also proves which dialog was opened.
template<class Form> Form* modal()
{
    return qobject_cast<Form*>(QApplication::activeModalWidget());
}

// Runs Steps on the next modal dialog of the class once it is shown.
template<class Form> void onModal(std::function<void(Form*)> steps)
{
    // The zero timer fires when an event loop next runs, which is the loop of the dialog opened
    // after this call. Hence onModal has to come before the blocking call, and the steps have to
    // close the dialog or that call never returns. The steps are captured by value because the
    // caller's function object is gone by the time the timer fires. For a dialog opened from
    // another dialog, queue the inner steps inside the outer ones, right before the action that
    // opens it.
    QTimer::singleShot(0, [steps] {
        Form* form = modal<Form>();
        ASSERT_NE(form, nullptr) << "no modal " << Form::staticMetaObject.className();
        steps(form);
    });
}

// Flattens a configuration into text so that two states can be compared with one equality check.
// Each item gives a line of field name, display name, view number and visibility, and each
// calculated field gives a line such as "twice=qty * 2". Properties left out here, links for
// example, can change without the comparison noticing.
QString savedBytes(const TBrowserItems& items)
{
    TBrowserItems copy;
    copy.Assign(items);
    QStringList lines;
    for (int i = 0; i < copy.Count(); ++i) {
        const TBrowserItem* item = copy.Items(i);
        // Both strings go in through one arg call, so a "%2" inside the field name is not taken
        // for the display name's place.
        lines << QStringLiteral("%1|%2|%3|%4")
                     .arg(item->FieldName, item->DisplayName)
                     .arg(item->FieldView)
                     .arg(item->Visible);
    }
    for (int i = 0; i < copy.CalcFields().Count(); ++i) {
        lines << copy.CalcFields().Items(i)->FieldName + QLatin1Char('=') + copy.CalcFields().Items(i)->Expression;
    }
    return lines.join(QLatin1Char('\n'));
}

// A configuration of the pumps: a separator, two fields and one calculated field.
class BrowserItemsDialog : public testing::Test
{
protected:
    // The table has to exist before the dataset is opened on it. The resulting order of items
    // matters to the tests, which address them by index: 0 is the separator, 1 is "name", 2 is
    // "twice".
    void SetUp() override
    {
        auto connection = m_db.connect();
        makeTable(
            *connection, QStringLiteral("pumps"), QStringLiteral("id INTEGER PRIMARY KEY, name TEXT, qty INTEGER"));
        m_docs = std::make_unique<BrowserDocuments>(m_db);
        m_pumps = m_docs->table(QStringLiteral("pumps"));
        m_pumps->Name = QStringLiteral("Насосы");
        m_dataSet.reset(m_pumps->OpenDataSet(nullptr));
        m_items.AddSeparator(QStringLiteral("Основные атрибуты"));
        TBrowserItem* name = m_items.Add();
        name->FieldName = QStringLiteral("name");
        name->DisplayName = QStringLiteral("Название");
        // This item and the calculated field below are tied by nothing but the equal field name
        // "twice". It starts hidden so that the list has an unchecked row to show.
        TBrowserItem* twice = m_items.Add();
        twice->FieldName = QStringLiteral("twice");
        twice->DisplayName = QStringLiteral("Двойное");
        twice->FieldView = fvInteger;
        twice->Visible = false;
        TCalcField* calc = m_items.CalcFields().Add();
        calc->FieldName = QStringLiteral("twice");
        calc->DataType = ftInteger;
        calc->Expression = QStringLiteral("qty * 2");
    }

    // Members are destroyed in reverse order, so the dataset goes before the documents, and the
    // database they were built on goes last.
    TestDatabase m_db {Backend::SQLite};
    std::unique_ptr<BrowserDocuments> m_docs;
    // Plain pointer obtained from m_docs; the fixture never deletes it.
    TLinkedDataset* m_pumps = nullptr;
    std::unique_ptr<TDataSet> m_dataSet;
    TBrowserItems m_items;
};

// An empty name selects the caption for the main items, while any other name is put in quotes into
// the general caption.
TEST_F(BrowserItemsDialog, TheCaptionNamesTheDataset)
{
    TBrowserItemsForm main(QString(), m_items, m_dataSet.get(), &m_docs->list, m_pumps);
    EXPECT_EQ(main.windowTitle(), QStringLiteral("Главные элементы просмотра"));
    TBrowserItemsForm named(QStringLiteral("Насосы"), m_items, m_dataSet.get(), &m_docs->list, m_pumps);
    EXPECT_EQ(named.windowTitle(), QStringLiteral("Элементы просмотра \"Насосы\""));
}

TEST_F(BrowserItemsDialog, ListsTheItemsAndCalculatedFields)
{
    TBrowserItemsForm form(QString(), m_items, m_dataSet.get(), &m_docs->list, m_pumps);
    ASSERT_EQ(form.ItemsList->topLevelItemCount(), 3);
    EXPECT_EQ(form.ItemsList->headerItem()->text(0), QStringLiteral("Название"));
    EXPECT_EQ(form.ItemsList->headerItem()->text(1), QStringLiteral("Поле"));
    const QTreeWidgetItem* separator = form.ItemsList->topLevelItem(0);
    const QTreeWidgetItem* hidden = form.ItemsList->topLevelItem(2);
    EXPECT_EQ(separator->text(0), QStringLiteral("Основные атрибуты"));
    // The role after Qt::UserRole holds the indent flag: false for the separator itself, true for
    // an entry that follows it.
    EXPECT_FALSE(separator->data(0, Qt::UserRole + 1).toBool());
    EXPECT_TRUE(hidden->data(0, Qt::UserRole + 1).toBool()) << "indented under a separator";
    EXPECT_EQ(hidden->text(1), QStringLiteral("twice"));
    EXPECT_EQ(hidden->checkState(0), Qt::Unchecked);
    EXPECT_EQ(form.CalcList->topLevelItem(0)->text(1), QStringLiteral("qty * 2"));
    // No row is current yet, so the actions that need one are disabled. Restoring default fields
    // depends on the dataset instead, as the form without one shows at the end.
    EXPECT_FALSE(form.ActionItemProperties->isEnabled());
    EXPECT_FALSE(form.ActionDeleteCalc->isEnabled());
    EXPECT_TRUE(form.ActionDefaultFields->isEnabled());
    form.ItemsList->setCurrentItem(form.ItemsList->topLevelItem(1));
    EXPECT_TRUE(form.ActionItemProperties->isEnabled());
    // Deleting the last entry selects the one that is now last.
    form.ItemsList->setCurrentItem(form.ItemsList->topLevelItem(2));
    form.ActionDeleteItem->trigger();
    EXPECT_EQ(form.ItemsList->currentItem(), form.ItemsList->topLevelItem(1));
    form.show();
    // Checks that the picture could be written; its content is not compared here.
    EXPECT_TRUE(form.grab().save(outputPath(QStringLiteral("BrowserItemsForm.png"))));
    form.hide();

    TBrowserItemsForm noDataSet(QString(), m_items, nullptr, &m_docs->list, m_pumps);
    EXPECT_FALSE(noDataSet.ActionDefaultFields->isEnabled());
}

// Touches the copy in each way the form offers here, through actions and directly through Items(),
// then compares the text of the configuration before and after.
TEST_F(BrowserItemsDialog, CancelAfterAddingDeletingAndEditingChangesNothing)
{
    const QString before = savedBytes(m_items);
    onModal<TBrowserItemsForm>([](TBrowserItemsForm* form) {
        onModal<TBrowserSeparatorForm>([](TBrowserSeparatorForm* separator) {
            separator->CaptionEdit->setText(QStringLiteral("Новый"));
            separator->ButtonOk->click();
        });
        form->ActionAddSeparator->trigger();
        // The three items of the fixture plus the new separator. The count can be read at once
        // because trigger() returns after the separator dialog has closed.
        EXPECT_EQ(form->Items().Count(), 4);
        form->ItemsList->setCurrentItem(form->ItemsList->topLevelItem(1));
        form->ActionDeleteItem->trigger();
        form->Items().Items(0)->DisplayName = QStringLiteral("Изменено");
        form->CalcList->setCurrentItem(form->CalcList->topLevelItem(0));
        form->ActionDeleteCalc->trigger();
        form->ButtonCancel->click();
    });
    EXPECT_FALSE(EditBrowserItems(QString(), m_items, m_dataSet.get(), &m_docs->list, m_pumps));
    EXPECT_EQ(savedBytes(m_items), before);
}

// The new entry is taken back when its editor is cancelled, so the count returns to 3 for a
// separator and for a field alike. A confirmed field goes to the end, index 3, and becomes the
// current row.
TEST_F(BrowserItemsDialog, AddingASeparatorThatIsCancelledRemovesIt)
{
    TBrowserItemsForm form(QString(), m_items, m_dataSet.get(), &m_docs->list, m_pumps);
    onModal<TBrowserSeparatorForm>([](TBrowserSeparatorForm* separator) {
        EXPECT_EQ(separator->CaptionEdit->text(), QStringLiteral("Разделитель"));
        separator->ButtonCancel->click();
    });
    form.ActionAddSeparator->trigger();
    EXPECT_EQ(form.Items().Count(), 3);
    onModal<TBrowserItemForm>([](TBrowserItemForm* editor) { editor->ButtonCancel->click(); });
    form.ActionAddField->trigger();
    EXPECT_EQ(form.Items().Count(), 3);
    onModal<TBrowserItemForm>([](TBrowserItemForm* editor) {
        editor->FieldNameCombo->setEditText(QStringLiteral("qty"));
        editor->ButtonOk->click();
    });
    form.ActionAddField->trigger();
    ASSERT_EQ(form.Items().Count(), 4);
    EXPECT_EQ(form.Items().Items(3)->FieldName, QStringLiteral("qty"));
    EXPECT_EQ(form.ItemsList->currentItem(), form.ItemsList->topLevelItem(3));
}

// Adding a calculated field also adds an item that shows it, so calculated fields go from 1 to 2
// and items from 3 to 4.
TEST_F(BrowserItemsDialog, ConfirmingWritesItemsAndCalculatedFields)
{
    onModal<TBrowserItemsForm>([](TBrowserItemsForm* form) {
        onModal<TCalcFieldPropertiesForm>([](TCalcFieldPropertiesForm* calc) {
            calc->NameEdit()->setText(QStringLiteral("QTY_SUM"));
            calc->TypeCombo()->setCurrentIndex(0);
            calc->ExpressionEdit()->setText(QStringLiteral("qty + 1"));
            calc->accept();
        });
        form->ActionAddCalc->trigger();
        // Unchecking an entry hides its item.
        form->ItemsList->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
        form->ButtonOk->click();
    });
    ASSERT_TRUE(EditBrowserItems(QString(), m_items, m_dataSet.get(), &m_docs->list, m_pumps));
    ASSERT_EQ(m_items.CalcFields().Count(), 2);
    EXPECT_EQ(m_items.CalcFields().Items(1)->Expression, QStringLiteral("qty + 1"));
    ASSERT_EQ(m_items.Count(), 4);
    EXPECT_EQ(m_items.Items(3)->FieldName, QStringLiteral("QTY_SUM"));
    // The display name is derived from the field name by keeping the first letter large and making
    // the rest small: "QTY_SUM" becomes "Qty_sum".
    EXPECT_EQ(m_items.Items(3)->DisplayName, QStringLiteral("Qty_sum"));
    EXPECT_EQ(m_items.Items(3)->FieldView, fvString);
    EXPECT_FALSE(m_items.Items(1)->Visible);
}

// Renaming the calculated field carries over to the item with the same field name, so item 2
// changes from "twice" to "double". Deleting it is not carried over: the item stays and the count
// remains 3.
TEST_F(BrowserItemsDialog, DeletingACalculatedFieldKeepsItsItemAndRenamingRenamesIt)
{
    TBrowserItemsForm form(QString(), m_items, m_dataSet.get(), &m_docs->list, m_pumps);
    form.CalcList->setCurrentItem(form.CalcList->topLevelItem(0));
    onModal<TCalcFieldPropertiesForm>([](TCalcFieldPropertiesForm* calc) {
        calc->NameEdit()->setText(QStringLiteral("double"));
        calc->accept();
    });
    form.ActionEditCalc->trigger();
    EXPECT_EQ(form.Items().Items(2)->FieldName, QStringLiteral("double"));
    EXPECT_EQ(form.CalcList->topLevelItem(0)->text(0), QStringLiteral("double"));
    form.ActionDeleteCalc->trigger();
    EXPECT_EQ(form.Items().CalcFields().Count(), 0);
    EXPECT_EQ(form.Items().Count(), 3);
}

TEST_F(BrowserItemsDialog, DefaultFieldsRefillTheCopy)
{
    TBrowserItemsForm form(QString(), m_items, m_dataSet.get(), &m_docs->list, m_pumps);
    form.ActionDefaultFields->trigger();
    // The table has three columns and "id" sits at row 1, so one row precedes it. The old entries
    // are replaced, not added to, otherwise there would be more than four.
    ASSERT_EQ(form.ItemsList->topLevelItemCount(), 4);
    EXPECT_EQ(form.ItemsList->topLevelItem(1)->text(1), QStringLiteral("id"));
    EXPECT_EQ(m_items.Count(), 3) << "the configuration waits for OK";
}

TEST_F(BrowserItemsDialog, ColumnWidthsAreKeptInTheFormsSection)
{
    // Selected before the storage manager and the forms exist, so the widths go to memory and
    // nothing left from earlier runs can satisfy the checks.
    Registry::useMemoryStore();
    TStorageManager manager;
    {
        // The inner scope destroys the first form before the second is built, so the widths can
        // reach the second one through the storage alone.
        TBrowserItemsForm form(QString(), m_items, m_dataSet.get(), &m_docs->list, m_pumps);
        form.show();
        form.ItemsList->setColumnWidth(0, 171);
        form.CalcList->setColumnWidth(0, 93);
        form.hide();
        // Read after hide(), with a default of 0 so that a width that was never stored cannot pass
        // for 171.
        EXPECT_EQ(form.Storage->ReadFormInteger(QStringLiteral("BrowserItemsColumnWidth1"), 0), 171);
        EXPECT_EQ(form.Storage->ReadFormInteger(QStringLiteral("CalcFieldsColumnWidth1"), 0), 93);
        EXPECT_EQ(form.Storage->FormSection(), QStringLiteral("TBrowserItemsForm"));
    }
    TBrowserItemsForm again(QString(), m_items, m_dataSet.get(), &m_docs->list, m_pumps);
    again.show();
    EXPECT_EQ(again.ItemsList->columnWidth(0), 171);
    EXPECT_EQ(again.CalcList->columnWidth(0), 93);
    again.hide();
}

// --- The smaller dialogs

TEST(BrItemsDlg, TheSeparatorDialogMakesASeparator)
{
    TBrowserItems items;
    // Starts as an ordinary field item on purpose: confirming the dialog is what turns its view
    // into fvSeparator.
    TBrowserItem* item = items.Add();
    item->FieldName = QStringLiteral("name");
    item->DisplayName = QStringLiteral("Группа");
    onModal<TBrowserSeparatorForm>([](TBrowserSeparatorForm* form) {
        EXPECT_EQ(form->windowTitle(), QStringLiteral("Свойства разделителя"));
        EXPECT_EQ(form->CaptionEdit->text(), QStringLiteral("Группа"));
        EXPECT_TRUE(form->VisibleBox->isChecked());
        form->CaptionEdit->setText(QStringLiteral("Прочее"));
        form->VisibleBox->setChecked(false);
        EXPECT_TRUE(form->grab().save(outputPath(QStringLiteral("BrowserSeparatorForm.png"))));
        form->ButtonOk->click();
    });
    ASSERT_TRUE(EditSeparator(*item));
    EXPECT_EQ(item->FieldView, fvSeparator);
    EXPECT_EQ(item->DisplayName, QStringLiteral("Прочее"));
    EXPECT_FALSE(item->Visible);
    // A separator opens its own dialog, never the item editor.
    onModal<TBrowserSeparatorForm>([](TBrowserSeparatorForm* form) { form->ButtonCancel->click(); });
    // Were another editor to open, modal() would give null for the separator form and the queued
    // step would fail.
    EXPECT_FALSE(item->Edit());
}

TEST(BrItemsDlg, TheFieldSelectionOffersAllSelected)
{
    onModal<TBrowserFieldForm>([](TBrowserFieldForm* form) {
        EXPECT_EQ(form->windowTitle(), QStringLiteral("Выбор полей"));
        EXPECT_EQ(form->FieldList->selectedItems().size(), 3);
        form->FieldList->item(1)->setSelected(false);
        EXPECT_TRUE(form->grab().save(outputPath(QStringLiteral("BrowserFieldForm.png"))));
        form->ButtonOk->click();
    });
    // Passed in empty, yet the dialog starts with all three names selected. The result holds
    // positions in the given list, so deselecting "B" at 1 leaves 0 and 2.
    QList<int> selected;
    ASSERT_TRUE(SelectBrowserFields({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}, selected));
    EXPECT_EQ(selected, QList<int>({0, 2}));
}

class SelectingFields : public BrowserItemsDialog
{
protected:
    TestBrowser m_context;
};

TEST_F(SelectingFields, RaisesWithoutADataSetOrWhenEveryFieldHasItsItem)
{
    TBrowserItems orphan;
    try {
        orphan.SelectFields();
        // Reached when SelectFields returns without raising; the message is then checked in the
        // handler.
        FAIL();
    } catch (const Exception& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Источник данных не подключен к TBrowser"));
    }
    // The items find their dataset through the context, so it is set before SelectFields is called
    // on them.
    m_context.dataSet = m_dataSet.get();
    TBrowserItems items(&m_context);
    for (const char* name : {"id", "name", "qty"}) {
        items.Add()->FieldName = QString::fromLatin1(name);
    }
    try {
        items.SelectFields();
        FAIL();
    } catch (const Exception& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Все поля источника данных уже добавлены"));
    }
    // Index 2 is "qty", which makes it the one field without an item. The dialog then offers that
    // single name, already selected, and OK adds it back at the end.
    items.Delete(2);
    onModal<TBrowserFieldForm>([](TBrowserFieldForm* form) {
        EXPECT_EQ(form->FieldList->count(), 1);
        form->ButtonOk->click();
    });
    items.SelectFields();
    ASSERT_EQ(items.Count(), 3);
    EXPECT_EQ(items.Items(2)->FieldName, QStringLiteral("qty"));
}

// --- Links

class LinkDialogs : public BrowserItemsDialog
{
protected:
    void SetUp() override
    {
        // Has to run first, since it creates m_docs, which the next line uses.
        BrowserItemsDialog::SetUp();
        // A second dataset over the same table; variants refer to it by ID and the grid shows its
        // name.
        m_kinds = m_docs->table(QStringLiteral("pumps"));
        m_kinds->Name = QStringLiteral("Виды");
    }

    TLinkedDataset* m_kinds = nullptr;
};

// The single row is a placeholder and stands for no variant, which is why editing and deleting
// stay disabled although the grid is not empty.
TEST_F(LinkDialogs, TheVariantsGridOfAnItemWithoutVariantsHasOneEmptyRow)
{
    TBrowserItem item;
    TBrowserItemLinksForm form(item, 0, {}, &m_docs->list, m_docs->database, m_docs->document.get());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Множественные связи"));
    ASSERT_EQ(form.Grid->rowCount(), 1);
    EXPECT_EQ(form.Grid->item(0, 0)->text(), QString());
    EXPECT_FALSE(form.ButtonEdit->isEnabled());
    EXPECT_FALSE(form.ButtonDelete->isEnabled());
    EXPECT_EQ(form.Grid->horizontalHeaderItem(2)->text(), QStringLiteral("Связанный набор"));
}

TEST_F(LinkDialogs, AVariantOfNoDatasetShowsAnEmptyDatasetCell)
{
    TBrowserItem item;
    item.MultiLinks.resize(2);
    item.MultiLinks[0].Condition = QStringLiteral("qty > 1");
    item.MultiLinks[0].LinkDatasetID = m_kinds->ID;
    item.MultiLinks[0].LinkField = QStringLiteral("kid");
    item.MultiLinks[1].Condition = QStringLiteral("qty = 0");
    // An ID that no dataset in the list has; the row is still listed, with its dataset cell left
    // blank.
    item.MultiLinks[1].LinkDatasetID = 999;
    TBrowserItemLinksForm form(item, 0, {}, &m_docs->list, m_docs->database, m_docs->document.get());
    ASSERT_EQ(form.Grid->rowCount(), 2);
    EXPECT_EQ(form.Grid->item(0, 0)->text(), QStringLiteral("1"));
    EXPECT_EQ(form.Grid->item(0, 2)->text(), QStringLiteral("Виды"));
    EXPECT_EQ(form.Grid->item(1, 2)->text(), QString());
    EXPECT_TRUE(form.ButtonDelete->isEnabled());
    form.resize(620, 200);
    EXPECT_TRUE(form.grab().save(outputPath(QStringLiteral("BrowserItemLinksForm.png"))));
    // The current row decides which variant is deleted. With row 0 gone, the former second variant
    // moves up, as its condition in row 0 shows.
    form.Grid->setCurrentCell(0, 0);
    form.ButtonDelete->click();
    ASSERT_EQ(form.Variants().size(), 1u);
    EXPECT_EQ(form.Grid->item(0, 1)->text(), QStringLiteral("qty = 0"));
    // Nothing reaches the item before OK.
    EXPECT_EQ(item.MultiLinks.size(), 2u);
    form.Store(item);
    EXPECT_EQ(item.MultiLinks.size(), 1u);
}

// Dialogs nest two deep here: the variants form opens the conditional link form and then the
// default link form, each with its steps queued just before the button is clicked.
TEST_F(LinkDialogs, AddingAVariantGoesThroughTheConditionalLinkDialog)
{
    TBrowserItem item;
    onModal<TBrowserItemLinksForm>([this](TBrowserItemLinksForm* form) {
        onModal<TBrowserItemConditionalLinkForm>([this](TBrowserItemConditionalLinkForm* link) {
            EXPECT_EQ(link->windowTitle(), QStringLiteral("Условная связь"));
            // The two entries are the field names passed to EditLinkVariants below.
            EXPECT_EQ(link->ConditionCombo->count(), 2);
            EXPECT_EQ(link->LinkFrame->DatasetSelector->currentIndex(), 0) << "a new variant names no dataset";
            link->ConditionCombo->setEditText(QStringLiteral("qty > 5"));
            link->LinkFrame->DatasetSelector->SelectDatasetById(m_kinds->ID);
            EXPECT_TRUE(link->grab().save(outputPath(QStringLiteral("BrowserItemConditionalLinkForm.png"))));
            link->ButtonOk->click();
        });
        form->ButtonAdd->click();
        // The row now stands for a real variant, so editing becomes available.
        EXPECT_TRUE(form->ButtonEdit->isEnabled());
        onModal<TBrowserItemLinkForm>([](TBrowserItemLinkForm* link) {
            EXPECT_EQ(link->windowTitle(), QStringLiteral("Связь по умолчанию"));
            link->LinkFrame->FilterEdit->setText(QStringLiteral("id > 0"));
            EXPECT_TRUE(link->grab().save(outputPath(QStringLiteral("BrowserItemLinkForm.png"))));
            link->ButtonOk->click();
        });
        form->ButtonDefault->click();
        form->ButtonOk->click();
    });
    ASSERT_TRUE(EditLinkVariants(item, 0, {QStringLiteral("qty"), QStringLiteral("name")}, &m_docs->list,
        m_docs->database, m_docs->document.get()));
    ASSERT_EQ(item.MultiLinks.size(), 1u);
    EXPECT_EQ(item.MultiLinks[0].Condition, QStringLiteral("qty > 5"));
    EXPECT_EQ(item.MultiLinks[0].LinkDatasetID, m_kinds->ID);
    EXPECT_EQ(item.DefaultLink.LinkFilter, QStringLiteral("id > 0"));
}

TEST_F(LinkDialogs, CancellingTheVariantsLeavesTheItem)
{
    TBrowserItem item;
    item.DefaultLink.LinkFilter = QStringLiteral("kept");
    onModal<TBrowserItemLinksForm>([](TBrowserItemLinksForm* form) {
        // DefaultLink() and Variants() give access to the form's own working values, so these
        // writes are lost on cancel and the item keeps "kept" and no variants.
        form->DefaultLink().LinkFilter = QStringLiteral("changed");
        form->Variants().emplace_back();
        form->ButtonCancel->click();
    });
    EXPECT_FALSE(EditLinkVariants(item, 0, {}, &m_docs->list, m_docs->database, m_docs->document.get()));
    EXPECT_EQ(item.DefaultLink.LinkFilter, QStringLiteral("kept"));
    EXPECT_TRUE(item.MultiLinks.empty());
}

} // namespace
