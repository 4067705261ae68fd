/*
 * Drives the editor of a browser item through its own controls and compares three things: what the
 * controls show, the working copy returned by Copy, and the item itself, which takes the changes
 * on OK. A fixture puts a document with two tables, a browser and one item over a SQLite file and
 * makes editors for that item on demand. The later cases turn to the frame that edits a dataset
 * link and to the dialog that fills the parameters of a lookup query. Where a call runs a modal
 * dialog, a zero timer queued before the call gives the answer.
 */
#include "sx/databases/BrItemDlg.h"

#include "sx/databases/BDEDatasets.h"
#include "sx/databases/BDEDbs.h"
#include "sx/databases/Browsers.h"
#include "sx/databases/DBComp.h"
#include "sx/editors/PrpTrees.h"

#include "BrowserFixture.h"
#include "tests/main/PictureCompare.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace browsertest;

namespace {

// The pumps of an SQLite file under a browser: the document of the tests'
// list with one ADO database, the datasets "pumps" and "kinds".
class ItemEditorFixture
{
public:
    // Builds from the file upwards, as each step needs the one before: tables with a row each,
    // documents over them, an open data set on pumps, and a browser bound to both. The item comes
    // last, with a field name and a caption that the tests later expect to find unchanged.
    ItemEditorFixture()
    {
        auto connection = m_db.connect();
        makeTable(*connection, QStringLiteral("pumps"),
            QStringLiteral("id INTEGER PRIMARY KEY, name TEXT, qty INTEGER, kid INTEGER"));
        makeTable(*connection, QStringLiteral("kinds"), QStringLiteral("kid INTEGER PRIMARY KEY, title TEXT"));
        execAll(*connection,
            {QStringLiteral("INSERT INTO pumps VALUES (1, 'Wilo', 3, 1)"),
                QStringLiteral("INSERT INTO kinds VALUES (1, 'Центробежный')")});
        docs = std::make_unique<BrowserDocuments>(m_db);
        docs->document->SetName(QStringLiteral("Сети"));
        docs->database->Name = QStringLiteral("Основная");
        pumps = docs->table(QStringLiteral("pumps"));
        pumps->Name = QStringLiteral("Насосы");
        kinds = docs->table(QStringLiteral("kinds"));
        kinds->Name = QStringLiteral("Виды");
        dataSet.reset(pumps->OpenDataSet(nullptr));
        source.SetDataSet(dataSet.get());
        browser.SetInterfaceList(&docs->list);
        browser.SetLinkedDataset(pumps);
        browser.SetDataSource(&source);
        item = browser.BrowserItems().Add();
        item->FieldName = QStringLiteral("name");
        item->DisplayName = QStringLiteral("Название");
    }

    // Makes a new form on each call. The form takes its working copy when it is created, so a test
    // sets the fields of the item first and calls this afterwards.
    std::unique_ptr<TBrowserItemForm> editor()
    {
        return std::make_unique<TBrowserItemForm>(*item, &source, pumps, &docs->list);
    }

    // The order of the members matters at the end: browser and source are destroyed before the
    // data set they point to, the data set before the documents, and the file last.
    TestDatabase m_db {Backend::SQLite};
    std::unique_ptr<BrowserDocuments> docs;
    TLinkedDataset* pumps = nullptr;
    TLinkedDataset* kinds = nullptr;
    std::unique_ptr<TDataSet> dataSet;
    TDataSource source;
    TBrowser browser;
    TBrowserItem* item = nullptr;
};

// Joins the fixture to GoogleTest. The set-up lives in a plain class so that the parameterized
// suites below can use it with another test base.
class ItemEditor : public testing::Test, public ItemEditorFixture
{
protected:
};

// --- The view of the item

struct ViewCase
{
    const char* name;
    std::uint8_t view;
    // What the item holds after OK with nothing touched. It differs from view in two rows: a combo
    // box comes back as a string, a lookup list as a drop-down list.
    std::uint8_t stored;
    int checked; // the button's code, -1 for none
    // Titles of the visible tabs after the first one, in the order of the tabs.
    QStringList pages;
};

class ItemEditorViews : public testing::TestWithParam<ViewCase>, public ItemEditorFixture
{
};

TEST_P(ItemEditorViews, OpeningChecksTheButtonAndShowsItsPages)
{
    const ViewCase& row = GetParam();
    item->FieldView = row.view;
    auto form = editor();
    EXPECT_EQ(form->ViewButtons->checkedId(), row.checked);
    QStringList shown;
    // Starts at 1 because the first tab is the common page, which is expected for each view and
    // checked apart below.
    for (int i = 1; i < form->Pages->count(); ++i) {
        if (form->Pages->isTabVisible(i)) {
            shown << form->Pages->tabText(i);
        }
    }
    EXPECT_EQ(shown, row.pages);
    EXPECT_TRUE(form->PageShown(QStringLiteral("Общие")));
    // OK without a change by the user still writes the view, so a view replaced on opening reaches
    // the item here.
    form->ButtonOk->click();
    EXPECT_EQ(item->FieldView, row.stored);
}

// The ids of the buttons are the view codes themselves, so checked repeats stored. For a separator
// and a radio group no button is checked, for which QButtonGroup answers -1, and the view of the
// item is then kept as it was.
INSTANTIATE_TEST_SUITE_P(BrItemDlg, ItemEditorViews,
    testing::Values(ViewCase {"String", fvString, fvString, fvString, {QStringLiteral("Текст")}},
        ViewCase {"ComboBecomesString", fvComboBox, fvString, fvString, {QStringLiteral("Текст")}},
        ViewCase {"LookupListBecomesDropDown", fvLookupList, fvDropDownList, fvDropDownList,
            {QStringLiteral("Выпадающий список")}},
        ViewCase {"LookupShowsTextToo", fvLookupCombo, fvLookupCombo, fvLookupCombo,
            {QStringLiteral("Текст"), QStringLiteral("Справочник")}},
        ViewCase {"Integer", fvInteger, fvInteger, fvInteger, {QStringLiteral("Целые")}},
        ViewCase {"Float", fvFloat, fvFloat, fvFloat, {QStringLiteral("Вещественные")}},
        ViewCase {"Binary", fvBinary, fvBinary, fvBinary, {QStringLiteral("Двоичный просмотр")}},
        ViewCase {"Link", fvLink, fvLink, fvLink, {QStringLiteral("Связь")}},
        ViewCase {"SeparatorChecksNothing", fvSeparator, fvSeparator, -1, {}},
        ViewCase {"RadioGroupChecksNothing", fvRadioGroup, fvRadioGroup, -1, {}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ItemEditor, AViewButtonSetsTheViewAndTheSizeEdits)
{
    auto form = editor();
    form->ViewButtons->button(fvImage)->click();
    EXPECT_EQ(form->Copy().FieldView, fvImage);
    EXPECT_TRUE(form->PageShown(QStringLiteral("Изображение")));
    EXPECT_FALSE(form->PageShown(QStringLiteral("Текст")));
    EXPECT_EQ(form->SizeLabel->text(), QStringLiteral("Ширина и высота элемента ввода:"));
    // The form is never shown in this test, so isVisible would be false for every control.
    // isHidden reads the flag of the control itself and works without a window.
    EXPECT_FALSE(form->HeightEdit->isHidden());
    form->ViewButtons->button(fvString)->click();
    EXPECT_EQ(form->SizeLabel->text(), QStringLiteral("Ширина элемента ввода:"));
    EXPECT_TRUE(form->HeightEdit->isHidden());
    // A check box has no size to enter, so the label goes as well.
    form->ViewButtons->button(fvCheckBox)->click();
    EXPECT_TRUE(form->SizeLabel->isHidden());
    // The link view's size follows its kind.
    form->ViewButtons->button(fvLink)->click();
    EXPECT_TRUE(form->WidthEdit->isHidden());
    // The index in the combo box is stored as SubMode. The kind selected at first hides even the
    // width, while kind 3 brings back the height.
    form->SubModeCombo->setCurrentIndex(3);
    EXPECT_FALSE(form->HeightEdit->isHidden());
    EXPECT_EQ(form->Copy().SubMode, 3);
}

TEST_F(ItemEditor, CancelLeavesTheItemUntouched)
{
    item->ValueChecked = QStringLiteral("Да");
    {
        // The form is destroyed at the end of this block, before the item is looked at, so a write
        // from its destructor would be noticed too.
        auto form = editor();
        form->DisplayNameEdit->setText(QStringLiteral("Другое"));
        form->ViewButtons->button(fvInteger)->click();
        form->IntRangeCheckBox->setChecked(true);
        form->MaxIntEdit->setValue(99);
        form->CheckDefaultsButton->click();
        form->MemoHorzBox->setChecked(false);
        form->ShowTextBox->setChecked(false);
        form->SubModeCombo->setCurrentIndex(5);
        // Shows that the edits did reach the copy. Without this line a form that ignored all input
        // would pass the test.
        EXPECT_EQ(form->Copy().DisplayName, QStringLiteral("Другое"));
        form->ButtonCancel->click();
    }
    EXPECT_EQ(item->DisplayName, QStringLiteral("Название"));
    EXPECT_EQ(item->FieldView, fvString);
    EXPECT_FALSE(item->RangeCheck);
    EXPECT_EQ(item->MaxIntValue, 0);
    EXPECT_EQ(item->ValueChecked, QStringLiteral("Да"));
    // These are the defaults of the item: 3 stands for both scroll bars and 7 for all three binary
    // options. The form had cleared the horizontal bar and the text option in its copy.
    EXPECT_EQ(item->MemoScrollBars, 3);
    EXPECT_EQ(item->BinaryOptions, 7);
    EXPECT_EQ(item->SubMode, 0);
}

TEST_F(ItemEditor, OkWritesTheCopyBackAndTellsTheBrowser)
{
    TBrowserItem* told = nullptr;
    QObject* sender = nullptr;
    // The handler must get the browser as sender and the item from the browser's list. The form
    // edits a copy, and the address of that copy would be useless to a handler.
    browser.OnAfterEdit = [&](QObject* from, TBrowserItem* edited) {
        sender = from;
        told = edited;
    };
    auto form = editor();
    form->ColumnNameEdit->setText(QStringLiteral("Насос"));
    form->ReadOnlyBox->setChecked(true);
    form->AlignmentCombo->setCurrentIndex(2);
    form->ButtonOk->click();
    EXPECT_EQ(item->ColumnName, QStringLiteral("Насос"));
    EXPECT_TRUE(item->ReadOnly);
    EXPECT_EQ(item->Alignment, 2);
    EXPECT_EQ(told, item);
    EXPECT_EQ(sender, &browser);
}

TEST_F(ItemEditor, AnInvisibleItemShowsInThePreviewAndStaysInvisible)
{
    item->Visible = false;
    {
        auto form = editor();
        // The copy is made visible so that the preview has something to draw, and the real flag is
        // held by VisibleBox. Taking Visible from the copy on OK would turn a hidden item into a
        // visible one.
        EXPECT_TRUE(form->Copy().Visible);
        EXPECT_FALSE(form->VisibleBox->isChecked());
        form->ButtonOk->click();
    }
    EXPECT_FALSE(item->Visible);
    auto form = editor();
    form->VisibleBox->setChecked(true);
    form->ButtonOk->click();
    EXPECT_TRUE(item->Visible);
}

TEST_F(ItemEditor, ControlsOfOnePropertyMirrorEachOther)
{
    auto form = editor();
    // Some properties have a control on more than one page, here the display format on the pages
    // for integers and for floats. A change in one is passed on to the other, or the two pages
    // would show different values for one field.
    form->IntDisplayFormatEdit->setText(QStringLiteral("#,##0"));
    EXPECT_EQ(form->FloatDisplayFormatEdit->text(), QStringLiteral("#,##0"));
    form->FloatRangeCheckBox->setChecked(true);
    EXPECT_TRUE(form->IntRangeCheckBox->isChecked());
    // AutoDisplay is a single field behind the boxes of both the image page and the rich-text
    // page, so clearing one clears the other.
    form->ImageAutoDisplayBox->setChecked(false);
    EXPECT_FALSE(form->RtfAutoDisplayBox->isChecked());
    EXPECT_FALSE(form->Copy().AutoDisplay);
}

TEST_F(ItemEditor, AHorizontalBarClearsWordWrapAndDisablesIt)
{
    // The value is a sum in which 1 is the horizontal bar and 2 the vertical one. It starts at 2,
    // becomes 3 when the horizontal box is ticked, and ends at 1 when the vertical box is cleared.
    item->MemoScrollBars = 2;
    item->MemoWordWrap = true;
    auto form = editor();
    EXPECT_FALSE(form->MemoHorzBox->isChecked());
    EXPECT_TRUE(form->MemoVertBox->isChecked());
    EXPECT_TRUE(form->MemoWordWrapBox->isChecked());
    EXPECT_TRUE(form->MemoWordWrapBox->isEnabled());
    // Changed on the rich-text page on purpose: the boxes of the memo page have to follow. Wrapped
    // lines leave a horizontal bar nothing to scroll, so the wrap is cleared and its box stays
    // disabled while the bar is on.
    form->RtfHorzBox->setChecked(true);
    EXPECT_EQ(form->Copy().MemoScrollBars, 3);
    EXPECT_FALSE(form->Copy().MemoWordWrap);
    EXPECT_FALSE(form->MemoWordWrapBox->isChecked());
    EXPECT_FALSE(form->MemoWordWrapBox->isEnabled());
    EXPECT_TRUE(form->MemoHorzBox->isChecked());
    form->MemoVertBox->setChecked(false);
    EXPECT_EQ(form->Copy().MemoScrollBars, 1);
}

TEST_F(ItemEditor, BinaryOptionsAreRebuiltFromTheThreeBoxes)
{
    auto form = editor();
    // The three options add up to 7. The address counts 1, so clearing it leaves 6; the dots count
    // 4, so clearing them as well leaves 2 for the remaining box.
    form->ShowAddressBox->setChecked(false);
    EXPECT_EQ(form->Copy().BinaryOptions, 6);
    form->DotsBox->setChecked(false);
    EXPECT_EQ(form->Copy().BinaryOptions, 2);
}

TEST_F(ItemEditor, ListsInMemosTakeAndGiveSemicolonTexts)
{
    item->ValueChecked = QStringLiteral("Да;;Y;");
    item->LookupListField = QStringLiteral("title");
    auto form = editor();
    // The empty pieces vanish on the way into the memo, so "Да;;Y;" shows as two lines. Blank
    // lines vanish in the same way when the memo is read back.
    EXPECT_EQ(form->CheckedMemo->toPlainText(), QStringLiteral("Да\nY"));
    form->CheckedMemo->setPlainText(QStringLiteral("Да\n\nВкл\n"));
    EXPECT_EQ(form->Copy().ValueChecked, QStringLiteral("Да;Вкл"));
    // The button overwrites both lists at once, including the text typed just before.
    form->CheckDefaultsButton->click();
    EXPECT_EQ(form->Copy().ValueChecked, QStringLiteral("True;T;Yes;Y;Ok"));
    EXPECT_EQ(form->Copy().ValueUnchecked, QStringLiteral("False;F;No;N;None"));
    form->ComboItemsMemo->setPlainText(QStringLiteral("один\nдва"));
    // ComboItems is a list of strings and is filled line by line, without the semicolons used for
    // the checked and unchecked values.
    EXPECT_EQ(form->Copy().ComboItems, QStringList({QStringLiteral("один"), QStringLiteral("два")}));
}

// --- Controls bound to one field each

struct FieldCase
{
    const char* name;
    // Gives the item's field a value no control shows by default.
    std::function<void(TBrowserItem&)> give;
    // The control shows that value.
    std::function<bool(TBrowserItemForm&)> shows;
    // The user changes the control.
    std::function<void(TBrowserItemForm&)> change;
    // The copy holds the change.
    std::function<bool(const TBrowserItem&)> took;
};

class ItemEditorFields : public testing::TestWithParam<FieldCase>, public ItemEditorFixture
{
};

TEST_P(ItemEditorFields, AControlShowsItsFieldAndTakesAChange)
{
    const FieldCase& row = GetParam();
    row.give(*item);
    auto form = editor();
    EXPECT_TRUE(row.shows(*form));
    // The change always goes to a value other than the given one, for example 77 and then 78 for
    // the height. Setting an equal value would emit no signal, and the copy would prove nothing.
    row.change(*form);
    EXPECT_TRUE(row.took(form->Copy()));
}

const QStringList s_twoLines {QStringLiteral("а"), QStringLiteral("б")};

// Each row gives a field a value, looks for it in the control, changes the control and looks into
// the copy. The list rows also check the handling of blank lines: "в" with a line break after it
// stays one entry, and "0", a blank line and "F" become "0;F". The float row can compare with ==
// because -2.5 and -1.25 have exact binary forms.
INSTANTIATE_TEST_SUITE_P(BrItemDlg, ItemEditorFields,
    testing::Values(FieldCase {"DefaultValue", [](TBrowserItem& i) { i.DefaultValue = QStringLiteral("0"); },
                        [](TBrowserItemForm& f) { return f.DefaultValueEdit->text() == QStringLiteral("0"); },
                        [](TBrowserItemForm& f) { f.DefaultValueEdit->setText(QStringLiteral("1")); },
                        [](const TBrowserItem& c) { return c.DefaultValue == QStringLiteral("1"); }},
        FieldCase {"Required", [](TBrowserItem& i) { i.Required = true; },
            [](TBrowserItemForm& f) { return f.RequiredBox->isChecked(); },
            [](TBrowserItemForm& f) { f.RequiredBox->setChecked(false); },
            [](const TBrowserItem& c) { return !c.Required; }},
        FieldCase {"ControlHeight", [](TBrowserItem& i) { i.ControlHeight = 77; },
            [](TBrowserItemForm& f) { return f.HeightEdit->value() == 77; },
            [](TBrowserItemForm& f) { f.HeightEdit->setValue(78); },
            [](const TBrowserItem& c) { return c.ControlHeight == 78; }},
        FieldCase {"ColumnWidth", [](TBrowserItem& i) { i.ColumnWidth = 91; },
            [](TBrowserItemForm& f) { return f.ColumnWidthEdit->value() == 91; },
            [](TBrowserItemForm& f) { f.ColumnWidthEdit->setValue(92); },
            [](const TBrowserItem& c) { return c.ColumnWidth == 92; }},
        FieldCase {"EditFormat", [](TBrowserItem& i) { i.EditFormat = QStringLiteral("999"); },
            [](TBrowserItemForm& f) { return f.EditFormatEdit->text() == QStringLiteral("999"); },
            [](TBrowserItemForm& f) { f.EditFormatEdit->setText(QStringLiteral("000")); },
            [](const TBrowserItem& c) { return c.EditFormat == QStringLiteral("000"); }},
        FieldCase {"RadioValues", [](TBrowserItem& i) { i.RadioValues = s_twoLines; },
            [](TBrowserItemForm& f) { return f.RadioValuesMemo->toPlainText() == QStringLiteral("а\nб"); },
            [](TBrowserItemForm& f) { f.RadioValuesMemo->setPlainText(QStringLiteral("в\n")); },
            [](const TBrowserItem& c) { return c.RadioValues == QStringList {QStringLiteral("в")}; }},
        FieldCase {"DropDownAlign", [](TBrowserItem& i) { i.DropDownAlign = 2; },
            [](TBrowserItemForm& f) { return f.DropDownAlignCombo->currentIndex() == 2; },
            [](TBrowserItemForm& f) { f.DropDownAlignCombo->setCurrentIndex(1); },
            [](const TBrowserItem& c) { return c.DropDownAlign == 1; }},
        FieldCase {"DropDownWidth", [](TBrowserItem& i) { i.DropDownWidth = 120; },
            [](TBrowserItemForm& f) { return f.DropDownWidthEdit->value() == 120; },
            [](TBrowserItemForm& f) { f.DropDownWidthEdit->setValue(130); },
            [](const TBrowserItem& c) { return c.DropDownWidth == 130; }},
        FieldCase {"MinFloatValue", [](TBrowserItem& i) { i.MinFloatValue = -2.5; },
            [](TBrowserItemForm& f) { return f.MinFloatEdit->value() == -2.5; },
            [](TBrowserItemForm& f) { f.MinFloatEdit->setValue(-1.25); },
            [](const TBrowserItem& c) { return c.MinFloatValue == -1.25; }},
        FieldCase {"Precision", [](TBrowserItem& i) { i.Precision = 4; },
            [](TBrowserItemForm& f) { return f.PrecisionEdit->value() == 4; },
            [](TBrowserItemForm& f) { f.PrecisionEdit->setValue(6); },
            [](const TBrowserItem& c) { return c.Precision == 6; }},
        FieldCase {"TimeView", [](TBrowserItem& i) { i.TimeView = 2; },
            [](TBrowserItemForm& f) { return f.TimeViewCombo->currentIndex() == 2; },
            [](TBrowserItemForm& f) { f.TimeViewCombo->setCurrentIndex(0); },
            [](const TBrowserItem& c) { return c.TimeView == 0; }},
        FieldCase {"ValueUnchecked", [](TBrowserItem& i) { i.ValueUnchecked = QStringLiteral("Нет;N"); },
            [](TBrowserItemForm& f) { return f.UncheckedMemo->toPlainText() == QStringLiteral("Нет\nN"); },
            [](TBrowserItemForm& f) { f.UncheckedMemo->setPlainText(QStringLiteral("0\n\nF")); },
            [](const TBrowserItem& c) { return c.ValueUnchecked == QStringLiteral("0;F"); }},
        FieldCase {"RtfHideScrollers", [](TBrowserItem& i) { i.RtfHideScrollers = false; },
            [](TBrowserItemForm& f) { return !f.RtfHideScrollersBox->isChecked(); },
            [](TBrowserItemForm& f) { f.RtfHideScrollersBox->setChecked(true); },
            [](const TBrowserItem& c) { return c.RtfHideScrollers; }},
        FieldCase {"ImageStretch", [](TBrowserItem& i) { i.ImageStretch = true; },
            [](TBrowserItemForm& f) { return f.ImageStretchBox->isChecked(); },
            [](TBrowserItemForm& f) { f.ImageStretchBox->setChecked(false); },
            [](const TBrowserItem& c) { return !c.ImageStretch; }},
        FieldCase {"RadioItems", [](TBrowserItem& i) { i.RadioItems = s_twoLines; },
            [](TBrowserItemForm& f) { return f.RadioItemsMemo->toPlainText() == QStringLiteral("а\nб"); },
            [](TBrowserItemForm& f) { f.RadioItemsMemo->setPlainText(QStringLiteral("x")); },
            [](const TBrowserItem& c) { return c.RadioItems == QStringList {QStringLiteral("x")}; }}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(BrItemDlg, SemicolonListsSkipEmptyPieces)
{
    EXPECT_EQ(SemicolonTextToLines(QStringLiteral(";a;;b;")), QStringList({QStringLiteral("a"), QStringLiteral("b")}));
    // Empty text gives an empty list. A plain split would give a list with one empty string, which
    // would show as a blank entry.
    EXPECT_EQ(SemicolonTextToLines(QString()), QStringList());
    EXPECT_EQ(LinesToSemicolonText({QStringLiteral("a"), QString(), QStringLiteral("b")}), QStringLiteral("a;b"));
    EXPECT_EQ(LinesToSemicolonText({QString(), QString()}), QString());
    EXPECT_EQ(LinkKindTexts().size(), 9);
    // The two spaces before the bracket are part of the text and have to match.
    EXPECT_EQ(LinkKindTexts().at(7), QStringLiteral("Подчиненная подтаблица  (1:M)"));
}

TEST_F(ItemEditor, AValueListFromADatasetEnablesItsFieldAndDisablesTheMemo)
{
    // Only the dataset and its field are given. With no document or database named, the ID is
    // looked up in those of the editor.
    item->ComboDatasetID = kinds->ID;
    item->ComboField = QStringLiteral("title");
    auto form = editor();
    // The editor's own document and database show as the empty choice.
    EXPECT_EQ(form->ComboInterfaceSelector->currentIndex(), 0);
    EXPECT_EQ(form->ComboDatabaseSelector->currentIndex(), 0);
    EXPECT_EQ(form->ComboDatasetSelector->GetSelectedDataset(), kinds);
    EXPECT_EQ(form->ComboFieldSelector->GetFieldName(), QStringLiteral("title"));
    EXPECT_TRUE(form->ComboFieldSelector->isEnabled());
    EXPECT_FALSE(form->ComboItemsMemo->isEnabled());
    // The user picks the empty choice: the fixed list takes over.
    form->ComboDatasetSelector->setCurrentIndex(0);
    // Qt emits activated for a choice by the user and not for setCurrentIndex, so the test sends
    // the signal itself. Without it the form would not learn of the change.
    Q_EMIT form->ComboDatasetSelector->activated(0);
    EXPECT_EQ(form->Copy().ComboDatasetID, 0);
    EXPECT_FALSE(form->ComboFieldSelector->isEnabled());
    EXPECT_TRUE(form->ComboItemsMemo->isEnabled());
    form->ButtonOk->click();
    EXPECT_EQ(item->ComboDatasetID, 0);
}

TEST_F(ItemEditor, TheLookupPageAddsFieldsToTheListAndEnablesParametersOnlyForDesktopQueries)
{
    item->FieldView = fvLookupCombo;
    item->LookupDatasetID = kinds->ID;
    auto form = editor();
    EXPECT_TRUE(form->LookupListMemo->isEnabled());
    // The lookup dataset is a table of the ADO database and has no parameters to fill in, so the
    // button stays disabled even though a dataset is chosen.
    EXPECT_FALSE(form->LookupParamsButton->isEnabled());
    // Adds the fields of the lookup dataset in the order of the table and joins them with
    // semicolons.
    form->LookupAllButton->click();
    EXPECT_EQ(form->Copy().LookupListField, QStringLiteral("kid;title"));
    // The list is emptied first, so the single field added next must stand alone, with no
    // semicolon before it.
    form->LookupListMemo->clear();
    form->LookupFieldSelector->SetFieldName(QStringLiteral("title"));
    form->LookupAddButton->click();
    EXPECT_EQ(form->Copy().LookupListField, QStringLiteral("title"));
}

TEST_F(ItemEditor, TheDateTimePageDisablesTheTimeViewForDatesOnly)
{
    auto form = editor();
    // Style 2 shows dates alone, which leaves the time view without effect. Style 1 contains a
    // time again and enables it.
    form->DateTimeStyleCombo->setCurrentIndex(2);
    EXPECT_FALSE(form->TimeViewCombo->isEnabled());
    EXPECT_EQ(form->Copy().DateTimeStyle, 2);
    form->DateTimeStyleCombo->setCurrentIndex(1);
    EXPECT_TRUE(form->TimeViewCombo->isEnabled());
}

TEST_F(ItemEditor, RendersEveryPage)
{
    item->FieldView = fvString;
    auto form = editor();
    form->show();
    for (int i = 0; i < form->Pages->count(); ++i) {
        // Tabs that do not belong to the string view are hidden, so each is switched on by force
        // to get its page painted. The test checks that the pictures could be saved, not what they
        // look like.
        form->Pages->setTabVisible(i, true);
        form->Pages->setCurrentIndex(i);
        EXPECT_TRUE(form->grab().save(outputPath(QStringLiteral("BrowserItemForm%1.png").arg(i))));
    }
    form->hide();
}

TEST_F(ItemEditor, TheItemsEditOpensTheEditorWithTheBrowsersSource)
{
    // Edit returns only after the dialog is closed, so the input is queued first and runs inside
    // the dialog's event loop.
    QTimer::singleShot(0, [] {
        auto* form = qobject_cast<TBrowserItemForm*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        // The data set's fields, sorted.
        ASSERT_EQ(form->FieldNameCombo->count(), 4);
        EXPECT_EQ(form->FieldNameCombo->itemText(0), QStringLiteral("id"));
        // Sorted, the four fields are id, kid, name and qty. That puts qty last, although the
        // table ends with kid.
        EXPECT_EQ(form->FieldNameCombo->itemText(3), QStringLiteral("qty"));
        form->DisplayNameEdit->setText(QStringLiteral("Марка"));
        form->ButtonOk->click();
    });
    EXPECT_TRUE(item->Edit());
    EXPECT_EQ(item->DisplayName, QStringLiteral("Марка"));
    TBrowserItem orphan;
    // An item outside a browser has nothing to edit against and must return false at once. No
    // answer is queued here, so a dialog would wait for good.
    EXPECT_FALSE(orphan.Edit());
}

TEST_F(ItemEditor, TheListsEditRecordsAChangeByTheUser)
{
    // Closing the window counts as a cancel, so Edit returns false and the layout is not marked as
    // changed.
    QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
    EXPECT_FALSE(browser.BrowserItems().Edit(QString(), dataSet.get(), &docs->list, pumps));
    EXPECT_FALSE(browser.LayoutChangedByUser);
    // Synchronizing added the data set's fields before the dialog opened.
    EXPECT_EQ(browser.BrowserItems().Count(), 4);
    QTimer::singleShot(0, [] {
        auto* form = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        form->accept();
    });
    // Accepting is enough to set the flag, even though nothing was altered in the dialog.
    EXPECT_TRUE(browser.BrowserItems().Edit(QString(), dataSet.get(), &docs->list, pumps));
    EXPECT_TRUE(browser.LayoutChangedByUser);
}

// --- The link frame

TEST_F(ItemEditor, TheLinkFrameStoresWhatItLoadedAndFollowsTheLinkKind)
{
    TDatasetLinkVariant link;
    link.Condition = QStringLiteral("qty > 1");
    link.LinkDatasetID = kinds->ID;
    link.LinkField = QStringLiteral("kid");
    link.LinkFilter = QStringLiteral("kid > 0");
    TBrowserLinkFrame frame;
    int changes = 0;
    // Set before Load on purpose, to show that filling the controls is not reported as a change.
    frame.OnChange = [&] { ++changes; };
    frame.Load(link, docs->document.get(), &docs->list, docs->database);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(frame.DatasetSelector->GetSelectedDataset(), kinds);
    EXPECT_TRUE(frame.FilterEdit->isEnabled());
    EXPECT_FALSE(frame.InterDatasetSelector->isEnabled());
    TDatasetLinkVariant stored;
    // The frame has no part in Condition: it must neither bring over the text it was loaded with
    // nor clear the one already in the target.
    stored.Condition = QStringLiteral("kept");
    frame.Store(stored);
    EXPECT_EQ(stored.Condition, QStringLiteral("kept"));
    EXPECT_EQ(stored.LinkDatasetID, kinds->ID);
    EXPECT_EQ(stored.LinkField, QStringLiteral("kid"));
    EXPECT_EQ(stored.LinkFilter, QStringLiteral("kid > 0"));
    // The linked dataset lies in the database the frame was loaded with. This is stored as 0 and
    // not as the real ID of that database.
    EXPECT_EQ(stored.LinkDatabaseID, 0);
    EXPECT_EQ(stored.InterDatasetID, 0);

    // Kind 5 goes through an intermediate dataset, so the selector for it is enabled. The
    // selectors for its fields must wait until a dataset is chosen, as they list the fields of
    // that dataset.
    frame.SetLinkKind(5);
    EXPECT_TRUE(frame.InterDatasetSelector->isEnabled());
    EXPECT_FALSE(frame.InterMasterSelector->isEnabled()) << "no intermediate dataset yet";
    frame.InterDatasetSelector->SelectDatasetById(pumps->ID);
    Q_EMIT frame.InterDatasetSelector->activated(frame.InterDatasetSelector->currentIndex());
    EXPECT_TRUE(frame.InterMasterSelector->isEnabled());
    EXPECT_GT(frame.InterDetailSelector->count(), 0);
    // The one change is the choice of the intermediate dataset. Load, SetLinkKind and the
    // selection by ID have reported nothing.
    EXPECT_EQ(changes, 1);
    // A line edit reports a new text even when code sets it, so no signal has to be sent by hand
    // here, unlike for the selectors.
    frame.FilterEdit->setText(QString());
    EXPECT_EQ(changes, 2);

    // No linked dataset: the field and the filter go grey.
    frame.DatasetSelector->setCurrentIndex(0);
    Q_EMIT frame.DatasetSelector->activated(0);
    EXPECT_FALSE(frame.FilterEdit->isEnabled());
    // Base is the colour behind the text of an edit. Giving it the colour of a button makes the
    // disabled filter look grey.
    EXPECT_EQ(frame.FilterEdit->palette().color(QPalette::Base), QApplication::palette().color(QPalette::Button));
}

// --- The lookup parameters

class DictParamsDialog : public testing::Test
{
protected:
    void SetUp() override
    {
        auto connection = m_db.connect();
        makeTable(
            *connection, QStringLiteral("pumps"), QStringLiteral("id INTEGER PRIMARY KEY, name TEXT, qty INTEGER"));
        m_docs = std::make_unique<BrowserDocuments>(m_db);
        // Adds a desktop-engine database to the document beside the one it already has, because
        // the parameters dialog works on the queries of such a database.
        m_bde = static_cast<TLinkedBDEDatabase*>(m_docs->document->AddDatabase(TLinkedBDEDatabase::Class));
        m_bde->SetDirectory(m_db.fileName());
        m_pumps = static_cast<TLinkedBDETable*>(m_bde->RootFolder()->AddItem(TLinkedBDETable::Class));
        m_pumps->TableName = QStringLiteral("pumps");
        m_pumps->Name = QStringLiteral("Насосы");
        m_query = static_cast<TLinkedBDEQuery*>(m_bde->RootFolder()->AddItem(TLinkedBDEQuery::Class));
        // The query takes three parameters, in the order qty, name, low. Both the rows of the
        // dialog and the pieces of LookupParams follow this order.
        m_query->SetSQL(QStringLiteral("SELECT id FROM pumps WHERE qty = :qty AND name = :name AND id > :low"));
        m_browser.SetLinkedDataset(m_pumps);
        m_browser.SetInterfaceList(&m_docs->list);
        m_item = m_browser.BrowserItems().Add();
        m_item->LookupDatasetID = m_query->ID;
    }

    TestDatabase m_db {Backend::SQLite};
    std::unique_ptr<BrowserDocuments> m_docs;
    TLinkedBDEDatabase* m_bde = nullptr;
    TLinkedBDETable* m_pumps = nullptr;
    TLinkedBDEQuery* m_query = nullptr;
    TBrowser m_browser;
    TBrowserItem* m_item = nullptr;
};

TEST_F(DictParamsDialog, ARowPerInputParameterTakesThePiecesInOrder)
{
    // The pieces are matched to the parameters by position, not by name: qty goes to :qty, nothing
    // to :name, and id to :low. The empty piece must keep its place, or id would move up to :name.
    m_item->LookupParams = QStringLiteral("qty;;id");
    TBrDictParams form(*m_item);
    // The title names the dataset of the browser and not the query whose parameters are edited.
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Параметры справочника \"Насосы\""));
    EXPECT_EQ(form.ButtonOk->text(), QStringLiteral("ОК"));
    ASSERT_EQ(form.ValueRows().size(), 3u);
    EXPECT_EQ(form.ValueRows()[0]->Text, QStringLiteral("qty"));
    EXPECT_EQ(form.ValueRows()[1]->Text, QString());
    EXPECT_EQ(form.ValueRows()[2]->Text, QStringLiteral("id"));
    TTreeProperties* rows = form.Tree->Properties();
    ASSERT_EQ(rows->Count(), 3);
    EXPECT_EQ(rows->GetProperty(1)->Caption, QStringLiteral("Параметр name"));
    QStringList suggestions;
    // A value is the name of a field in the browser's dataset, offered in sorted order. The query
    // selects only id, so the three names can come only from pumps.
    form.ValueRows()[0]->GetItems(suggestions);
    EXPECT_EQ(suggestions, QStringList({QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("qty")}));
    form.resize(380, 220);
    EXPECT_TRUE(form.grab().save(outputPath(QStringLiteral("BrDictParams.png"))));
}

struct JoinCase
{
    const char* name;
    const char* sql;
    // One text for each parameter of the query, in the order of the rows; an empty string leaves
    // that parameter without a value.
    QStringList values;
    const char* stored;
};

// Takes only the parameter interface, because DictParamsDialog already derives from testing::Test
// and TestWithParam would bring that base in a second time.
class DictParamsJoin : public DictParamsDialog, public testing::WithParamInterface<JoinCase>
{
};

TEST_P(DictParamsJoin, AValueFollowsASemicolonUnlessNothingCameBefore)
{
    // Replaces the query from SetUp. This must come before the form is made, since the form builds
    // its rows from the parameters found at that moment.
    m_query->SetSQL(QString::fromUtf8(GetParam().sql));
    TBrDictParams form(*m_item);
    ASSERT_EQ(form.ValueRows().size(), std::size_t(GetParam().values.size()));
    for (std::size_t i = 0; i < form.ValueRows().size(); ++i) {
        form.ValueRows()[i]->Text = GetParam().values.at(qsizetype(i));
    }
    // Joins the rows in order and writes a semicolon only when some text has been gathered before.
    // An empty value followed by B therefore gives "B", while A, an empty value and B give "A;;B".
    form.Store();
    EXPECT_EQ(m_item->LookupParams, QString::fromUtf8(GetParam().stored));
}

INSTANTIATE_TEST_SUITE_P(BrItemDlg, DictParamsJoin,
    testing::Values(JoinCase {"LeadingEmptyDropped", "SELECT id FROM pumps WHERE qty = :qty AND id > :low",
                        {QString(), QStringLiteral("B")}, "B"},
        JoinCase {"InnerEmptyKept", "SELECT id FROM pumps WHERE qty = :qty AND name = :name AND id > :low",
            {QStringLiteral("A"), QString(), QStringLiteral("B")}, "A;;B"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(DictParamsDialog, TheEditorOffersParametersForADesktopQuery)
{
    m_item->FieldView = fvLookupCombo;
    // The form is opened without a data source here; the lookup page works from the dataset and
    // the list of documents.
    TBrowserItemForm form(*m_item, nullptr, m_pumps, &m_docs->list);
    EXPECT_EQ(form.LookupDatasetSelector->GetSelectedDataset(), m_query);
    EXPECT_TRUE(form.LookupParamsButton->isEnabled());
    form.LookupDatasetSelector->SelectDatasetById(m_pumps->ID);
    Q_EMIT form.LookupDatasetSelector->activated(form.LookupDatasetSelector->currentIndex());
    // This dataset belongs to the same desktop database as the query, so it is being a table that
    // disables the button.
    EXPECT_FALSE(form.LookupParamsButton->isEnabled());
}

TEST_F(DictParamsDialog, AnotherDatasetShowsNoRowsAndChangesNothing)
{
    m_item->LookupDatasetID = m_pumps->ID;
    m_item->LookupParams = QStringLiteral("kept");
    TBrDictParams form(*m_item);
    // A table has no parameters, hence no rows. Store must then leave the item alone, because
    // joining zero values would replace the old text with an empty one.
    EXPECT_TRUE(form.ValueRows().empty());
    form.Store();
    EXPECT_EQ(m_item->LookupParams, QStringLiteral("kept"));
}

TEST_F(DictParamsDialog, OkStoresAndCancelDoesNot)
{
    m_item->LookupParams = QStringLiteral("qty;name;id");
    QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
    EXPECT_FALSE(EditLookupParams(*m_item));
    QTimer::singleShot(0, [] {
        auto* form = qobject_cast<TBrDictParams*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        form->ValueRows()[0]->Text = QStringLiteral("name");
        form->ButtonOk->click();
    });
    EXPECT_TRUE(EditLookupParams(*m_item));
    // Only the first piece differs; the other two were read into their rows and joined again as
    // they were. The same field may serve two parameters, so the repeated name is kept.
    EXPECT_EQ(m_item->LookupParams, QStringLiteral("name;name;id"));
}

} // namespace
