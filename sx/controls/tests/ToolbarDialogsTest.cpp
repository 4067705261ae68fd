/*
 * Tests the command catalogue, the item editor, the image selection and the options dialog of the
 * toolbars. The fixture builds a document window with actions, view modes and macros; the
 * catalogue sorts these into categories, and both toolbar dialogs offer them from there. Dialogs
 * are either built directly and driven through their controls, or run by a function that plays the
 * user and returns the dialog's result. The image list, the common actions, the dialog runner and
 * the hint times are shared by the whole process, so what a test sets has to be reset before the
 * next one.
 */
#include "sx/controls/DocTBars.h"
#include "sx/controls/ILSels.h"
#include "sx/controls/TBarItem.h"
#include "sx/controls/TbarOpts.h"

#include "ToolbarTestImages.h"
#include "platform/registry/Registry.h"
#include "sx/base/Storages.h"
#include "sx/controls/ImgLists.h"
#include "sx/controls/Panels.h"
#include "tests/main/PictureCompare.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace {

constexpr int ToolbarDialogChannelTolerance = 40;
constexpr int ToolbarDialogMaxDifferentPixels = 60;

// A mode of the view, with sub-modes when it has groups.
class TestMode : public TContainerModeHandler
{
public:
    TestMode(TContainerModeHost* view, const QString& id, const QString& caption, int image, int groups = 0)
        : TContainerModeHandler(view, id)
        , m_caption(caption)
        , m_image(image)
        , m_groups(groups)
    {
    }
    TModeInfo GetModeInfo() const override
    {
        TModeInfo info;
        info.Caption = m_caption;
        // Name and caption differ so that tests can tell which one is shown: the catalogue uses
        // the caption, the editor the name.
        info.Name = m_caption + QStringLiteral(" (режим)");
        info.Hint = QStringLiteral("Подсказка ") + m_caption;
        info.ImageIndex = m_image;
        return info;
    }
    int GetGroupNumber() const override { return m_groups; }
    void GetGroup(int group, QString& name, int& number, int& image) const override
    {
        name = QStringLiteral("Группа %1").arg(group);
        number = 2;
        image = 30 + group;
    }
    void GetItem(int group, int item, QString& name, int& image, bool& enabled, int& shortCut) const override
    {
        name = QStringLiteral("Вариант %1.%2").arg(group).arg(item);
        // A group has two items, so the numbers do not collide: items 0 and 1 of group 1 get 42
        // and 43.
        image = 40 + group * 2 + item;
        enabled = true;
        shortCut = 0;
    }

private:
    QString m_caption;
    int m_image;
    int m_groups;
};

class FakeToolbarProject : public IMacroProjectAccess
{
public:
    int ModuleCount() const override { return 1; }
    QString ModuleName(int) const override { return QStringLiteral("Main"); }
    QList<Member> ModuleMembers(int) const override
    {
        // The catalogue joins these with the module's name, giving "Main.Build" and "Main.Check".
        return {{QStringLiteral("Build"), 4, 0, 0}, {QStringLiteral("Check"), 4, 0, 0}};
    }
    void RunMacro(int, const QString&, const void*) override { }
};

// A document window with actions in two categories, common actions, modes and macros.
class ToolbarDialogs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Registry::useMemoryStore();
        // Macros get image 1096 by default, so the list must be large enough to contain that index
        // and the few after it.
        fillToolbarTestImages(images, 1240);
        // The shared settings now point at a member of the fixture, so TearDown has to clear the
        // pointer before the fixture goes away.
        ToolbarSettings().ToolbarImageList = &images;
        form.resize(600, 300);
        dock = new QWidget(&form);
        dock->setGeometry(0, 0, 600, 30);
        main = new TDockableToolbar(dock);
        main->setObjectName(QStringLiteral("MainToolbar"));
        main->setWindowTitle(QStringLiteral("Главная"));
        hiddenPlugin = new TDockableToolbar(dock);
        hiddenPlugin->setObjectName(QStringLiteral("PluginToolbar"));
        hiddenPlugin->setWindowTitle(QStringLiteral("Модуль"));
        // A disabled toolbar stands for one that the options dialog must leave out of its list.
        hiddenPlugin->setEnabled(false);
        open = action(QStringLiteral("ActOpen"), QStringLiteral("&Открыть"), QStringLiteral("Файл"), 3);
        save = action(QStringLiteral("ActSave"), QStringLiteral("Сохранить"), QStringLiteral("Файл"), 4);
        zoom = action(QStringLiteral("ActZoom"), QStringLiteral("Масштаб"), QStringLiteral("Вид"), 5);
        // The common actions do not belong to the window, so they get an owner of their own, which
        // TearDown deletes.
        commonOwner = new QObject;
        common = new TActionList(commonOwner);
        help = new TCustomAction(QStringLiteral("ActHelp"), QStringLiteral("Справка"), commonOwner);
        help->SetCategory(QStringLiteral("Помощь"));
        help->SetImageIndex(6);
        common->Add(help);
        ToolbarSettings().CommonActionList = common;
        view = new TContainerModeHost(&form);
        // The result can be dropped because the base class receives the host and registers the
        // mode there. The order of creation is the order in the catalogue.
        new TestMode(view, QStringLiteral("Pan"), QStringLiteral("&Сдвиг"), 20);
        new TestMode(view, QStringLiteral("Draw"), QStringLiteral("Рисование"), 21, 2);
        macros.ApcProject = std::make_shared<FakeToolbarProject>();
        // The set is a child of the form and is destroyed with it. The dock, actions, modes and
        // macros have to exist before they are handed over below.
        set = new TDocToolbars(&form);
        set->SetDock(dock);
        set->SetActionList(&actions);
        set->Container = view;
        set->MacroProject = &macros;
    }

    // Clears the shared settings while the objects they point to still exist. The runner is reset
    // as well, or the next test would answer its dialogs with this test's function.
    void TearDown() override
    {
        SetToolbarDialogRunner({});
        ToolbarSettings().ToolbarImageList = nullptr;
        ToolbarSettings().CommonActionList = nullptr;
        delete commonOwner;
    }

    // Makes an action owned by the form and lists it among the window's actions. The tool tip gets
    // a suffix, so a hint taken from it differs from the caption.
    TCustomAction* action(const QString& name, const QString& caption, const QString& category, int image)
    {
        auto* made = new TCustomAction(name, caption, &form);
        made->SetCategory(category);
        made->SetImageIndex(image);
        made->setToolTip(caption + QStringLiteral(" (подсказка)"));
        actions.Add(made);
        return made;
    }

    // Writes the set to bytes, so that two layouts can be compared as a whole. With refresh the
    // window's state is first taken into the set; without it the set is written as it stands.
    QByteArray layout(bool refresh = false)
    {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        set->SaveToStream(buffer, refresh, false);
        return bytes;
    }

    // Declared before the form and therefore destroyed after it, so the form's children can use
    // the images to the end.
    TCustomImageList images;
    QWidget form;
    QWidget* dock = nullptr;
    TDockableToolbar* main = nullptr;
    TDockableToolbar* hiddenPlugin = nullptr;
    TActionList actions {&form};
    TCustomAction* open = nullptr;
    TCustomAction* save = nullptr;
    TCustomAction* zoom = nullptr;
    QObject* commonOwner = nullptr;
    TActionList* common = nullptr;
    TCustomAction* help = nullptr;
    TContainerModeHost* view = nullptr;
    TMacroProject macros;
    TDocToolbars* set = nullptr;
};

QStringList comboTexts(const QComboBox* combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i) {
        texts.append(combo->itemText(i));
    }
    return texts;
}

QStringList listTexts(const QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) {
        texts.append(list->item(i)->text());
    }
    return texts;
}

} // namespace

// ---------------------------------------------------------------------------
// The command catalogue.

TEST_F(ToolbarDialogs, CategoriesComeInTheirOrder)
{
    // Checks the order of the categories: view modes, the window's actions, the window's macros,
    // common actions, common macros. "Вид" comes before "Файл" although the first action added
    // belongs to "Файл".
    QComboBox combo;
    QList<TCommandCategoryRef> strings;
    FillCommandCategories(
        &actions, common, view, nullptr, nullptr, nullptr, &combo, nullptr, &strings, &macros, &macros);
    EXPECT_EQ(comboTexts(&combo),
        (QStringList {QStringLiteral("Режимы работы"), QStringLiteral("Вид"), QStringLiteral("Файл"),
            QStringLiteral("Макросы"), QStringLiteral("Помощь (общая)"), QStringLiteral("Макросы (общие)")}));
    // The view modes have no entry in the string list.
    EXPECT_EQ(strings.size(), 5);
    // Entry 2 is "Файл" and entry 4 is "Помощь (общая)". Window and common categories carry
    // different images.
    EXPECT_EQ(CategoryOf(combo.itemData(2))->ImageIndex, 214);
    EXPECT_EQ(CategoryOf(combo.itemData(4))->ImageIndex, 223);
    QList<TCommandEntry> commands;
    // The true asks for the separator entry, which comes last: two file actions and the separator
    // make 3. The calls below pass false and get just the two modes or the two macros.
    FillCategoryCommands(commands, view, &macros, true, CategoryOf(combo.itemData(2)).get(), nullptr);
    ASSERT_EQ(commands.size(), 3);
    EXPECT_EQ(commands.at(0).Caption, QStringLiteral("Открыть"));
    EXPECT_EQ(commands.at(0).Action, open);
    EXPECT_EQ(commands.at(2).Caption, QStringLiteral("[Разделитель]"));
    FillCategoryCommands(commands, view, &macros, false, CategoryOf(combo.itemData(0)).get(), nullptr);
    ASSERT_EQ(commands.size(), 2);
    EXPECT_EQ(commands.at(0).Caption, QStringLiteral("Сдвиг"));
    FillCategoryCommands(commands, view, &macros, false, CategoryOf(combo.itemData(3)).get(), nullptr);
    ASSERT_EQ(commands.size(), 2);
    EXPECT_EQ(commands.at(1).Caption, QStringLiteral("Main.Check"));
}

// Actions without a category are gathered under a default name, with a suffix for the common ones.
// Of two actions with equal captions in one category the first is kept, so A2 cannot be chosen
// from the catalogue.
TEST_F(ToolbarDialogs, ActionsWithoutCategoryAndEqualCaptions)
{
    TActionList plain(&form);
    plain.Add(new TCustomAction(QStringLiteral("A1"), QStringLiteral("Одно"), &form));
    plain.Add(new TCustomAction(QStringLiteral("A2"), QStringLiteral("Одно"), &form));
    TActionList commonPlain(&form);
    commonPlain.Add(new TCustomAction(QStringLiteral("C1"), QStringLiteral("Другое"), &form));
    QList<TCommandCategoryRef> strings;
    // Without a combo box the string list alone is filled; the two outputs are independent.
    FillCommandCategories(
        &plain, &commonPlain, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &strings, nullptr, nullptr);
    ASSERT_EQ(strings.size(), 2);
    EXPECT_EQ(strings.at(0)->Caption, QStringLiteral("Команды"));
    EXPECT_EQ(strings.at(1)->Caption, QStringLiteral("Команды (общая)"));
    ASSERT_EQ(strings.at(0)->Actions.size(), 1);
    EXPECT_EQ(strings.at(0)->Actions.at(0).second->objectName(), QStringLiteral("A1"));
}

TEST_F(ToolbarDialogs, ItemFindsItsCategoryAndCommand)
{
    // A second common category, so that the position looked for is not simply that of the first
    // common one.
    auto* second = new TCustomAction(QStringLiteral("ActAbout"), QStringLiteral("О программе"), commonOwner);
    second->SetCategory(QStringLiteral("Сведения"));
    common->Add(second);
    TUserItem item;
    item.Kind = uiCommonAction;
    item.Command = QStringLiteral("ActAbout");
    // -1 means not found, so the checks below fail if the search writes nothing.
    int category = -1;
    int command = -1;
    FillCommandCategories(
        &actions, common, view, &category, &command, &item, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(category, 4); // modes, "Вид", "Файл", "Помощь (общая)", "Сведения (общая)"
    EXPECT_EQ(command, 0);
    // Without a view the modes category is missing and the later ones move up by one, from 4 to 3.
    // A stored position therefore holds just for the same set of arguments.
    FillCommandCategories(
        &actions, common, nullptr, &category, &command, &item, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(category, 3);
    item.Kind = uiViewMode;
    // In lower case on purpose: the mode's name is "Draw", and the search must find it regardless
    // of case.
    item.Command = QStringLiteral("draw");
    FillCommandCategories(
        &actions, common, view, &category, &command, &item, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(category, 0);
    EXPECT_EQ(command, 1);
}

// ---------------------------------------------------------------------------
// The item editor.

TEST_F(ToolbarDialogs, EditorStoresTheKindOfTheChosenCommand)
{
    TUserItem item;
    item.Kind = uiWindowAction;
    item.Command = QStringLiteral("ActSave");
    TToolbarUserItemEditForm form;
    // Setup looks up the item's command and selects its category and its entry.
    form.Setup(item, &actions, view, nullptr, &macros, &images);
    EXPECT_EQ(form.ComboItemType->currentText(), QStringLiteral("Файл"));
    EXPECT_EQ(form.ComboMacro->currentText(), QStringLiteral("Сохранить"));
    // Storing without a change must leave the kind and the command as they were.
    form.Store(item);
    EXPECT_EQ(item.Kind, uiWindowAction);
    EXPECT_EQ(item.Command, QStringLiteral("ActSave"));

    TToolbarUserItemEditForm commonForm;
    commonForm.Setup(item, &actions, view, nullptr, &macros, &images);
    // The category comes first, because it decides which commands the second combo box offers.
    commonForm.ComboItemType->setCurrentIndex(commonForm.ComboItemType->findText(QStringLiteral("Помощь (общая)")));
    commonForm.ComboMacro->setCurrentIndex(0);
    commonForm.Store(item);
    // The kind was not set by hand; it follows from the category of the chosen command.
    EXPECT_EQ(item.Kind, uiCommonAction);
    EXPECT_EQ(item.Command, QStringLiteral("ActHelp"));
}

TEST_F(ToolbarDialogs, EditorWithoutCommandMakesAnEmptyMacroItem)
{
    TUserItem item;
    item.Kind = uiWindowAction;
    item.Command = QStringLiteral("ActSave");
    TToolbarUserItemEditForm form;
    form.Setup(item, &actions, view, nullptr, &macros, &images);
    // Nothing is selected now. Store must not keep the old command: the item becomes a window
    // macro with an empty command, even though it started as a window action.
    form.ComboMacro->setCurrentIndex(-1);
    form.Store(item);
    EXPECT_EQ(item.Kind, uiWindowMacro);
    EXPECT_TRUE(item.Command.isEmpty());
}

// A mode supplies its own name, hint and image, so the editor shows them in separate fields and
// locks the check boxes. Storing leaves the item's kind and command alone.
TEST_F(ToolbarDialogs, EditorShowsModesReadOnly)
{
    TUserItem item;
    item.Kind = uiViewMode;
    item.Command = QStringLiteral("Draw");
    TToolbarUserItemEditForm form;
    form.Setup(item, &actions, view, nullptr, &macros, &images);
    EXPECT_FALSE(form.CheckBoxCheck->isEnabled());
    EXPECT_FALSE(form.CheckBoxGrouped->isEnabled());
    // isHidden tells whether the field itself was hidden, which works although the form is not
    // shown.
    EXPECT_FALSE(form.EditNameMode->isHidden());
    EXPECT_TRUE(form.EditName->isHidden());
    EXPECT_EQ(form.EditNameMode->text(), QStringLiteral("Рисование (режим)"));
    EXPECT_EQ(form.MemoHintMode->toPlainText(), QStringLiteral("Подсказка Рисование"));
    EXPECT_EQ(form.ImageListBoxMode->ImageIndex(), 21);
    form.Store(item);
    EXPECT_EQ(item.Kind, uiViewMode);
    EXPECT_EQ(item.Command, QStringLiteral("Draw"));
}

TEST_F(ToolbarDialogs, EditorDefaultOfAMacroTakesTheTextAfterTheModule)
{
    TUserItem item;
    item.Kind = uiWindowMacro;
    item.Command = QStringLiteral("Main.Check");
    TToolbarUserItemEditForm form;
    form.Setup(item, &actions, view, nullptr, &macros, &images);
    EXPECT_EQ(form.ComboMacro->currentText(), QStringLiteral("Main.Check"));
    ASSERT_TRUE(form.ButtonReset->isEnabled());
    // Resetting fills in the defaults of the chosen command. For a macro the caption is the full
    // name, the hint is the part after the module's name, and the image is 1096.
    form.ButtonReset->click();
    EXPECT_EQ(form.EditName->text(), QStringLiteral("Main.Check"));
    EXPECT_EQ(form.MemoHint->toPlainText(), QStringLiteral("Check"));
    EXPECT_EQ(form.ImageListBox->ImageIndex(), 1096);
}

TEST_F(ToolbarDialogs, EditUserItemChangesTheItemOnlyWhenConfirmed)
{
    TUserItem item;
    item.Kind = uiWindowAction;
    item.Command = QStringLiteral("ActOpen");
    item.Caption = QStringLiteral("Было");
    // The runner takes the place of the modal loop: it changes the controls as a user would, and
    // its return value is the dialog's result. Here the text is changed and then cancelled, so the
    // item must keep "Было".
    SetToolbarDialogRunner([](QDialog& dialog) {
        static_cast<TToolbarUserItemEditForm&>(dialog).EditName->setText(QStringLiteral("Стало"));
        return int(QDialog::Rejected);
    });
    EXPECT_FALSE(EditUserItem(item, &actions, view, nullptr, &macros, &images));
    EXPECT_EQ(item.Caption, QStringLiteral("Было"));
    SetToolbarDialogRunner([](QDialog& dialog) {
        // The cast relies on EditUserItem running a form of exactly this type.
        auto& form = static_cast<TToolbarUserItemEditForm&>(dialog);
        form.EditName->setText(QStringLiteral("Стало"));
        form.CheckBoxCheck->setChecked(true);
        form.CheckBoxGrouped->setChecked(true);
        return int(QDialog::Accepted);
    });
    EXPECT_TRUE(EditUserItem(item, &actions, view, nullptr, &macros, &images));
    EXPECT_EQ(item.Caption, QStringLiteral("Стало"));
    EXPECT_TRUE(item.Sticky);
    EXPECT_TRUE(item.Grouped);
}

TEST_F(ToolbarDialogs, EditorPicture)
{
    TUserItem item;
    item.Kind = uiWindowAction;
    item.Command = QStringLiteral("ActOpen");
    item.Caption = QStringLiteral("Открыть");
    item.Hint = QStringLiteral("Открыть документ");
    item.ImageIndex = 3;
    item.Sticky = true;
    TToolbarUserItemEditForm form;
    form.Setup(item, &actions, view, nullptr, &macros, &images);
    expectMatchesReference(form.grab().toImage(), QStringLiteral("ToolbarItemEditor.png"),
        ToolbarDialogChannelTolerance, ToolbarDialogMaxDifferentPixels);
    // The second picture covers the other look of the editor, with the read-only fields of a mode.
    TUserItem mode;
    mode.Kind = uiViewMode;
    mode.Command = QStringLiteral("Draw");
    TToolbarUserItemEditForm modeForm;
    modeForm.Setup(mode, &actions, view, nullptr, &macros, &images);
    expectMatchesReference(modeForm.grab().toImage(), QStringLiteral("ToolbarItemEditorMode.png"),
        ToolbarDialogChannelTolerance, ToolbarDialogMaxDifferentPixels);
}

// ---------------------------------------------------------------------------
// Image selection.

TEST(ImageSelection, IndexRangeAndTypedIndex)
{
    TCustomImageList list;
    fillToolbarTestImages(list, 40);
    TImageListSelectForm form(&list, false);
    // -1 is allowed and means no image. The upper end is the last index, 39 of 40 images.
    EXPECT_EQ(form.EditIndex->minimum(), -1);
    EXPECT_EQ(form.EditIndex->maximum(), 39);
    form.EditIndex->setValue(12);
    EXPECT_EQ(form.Selected(), 12);
    form.CopyIndex();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("12"));
    form.EditIndex->setValue(-1);
    EXPECT_EQ(form.Selected(), -1);
    // The link works both ways: choosing a cell updates the typed index, just as typing selected
    // the image above.
    form.ListBox->setCurrentRow(7);
    EXPECT_EQ(form.EditIndex->value(), 7);
}

TEST(ImageSelection, ChoiceIsReturnedOnlyWhenConfirmed)
{
    TCustomImageList list;
    fillToolbarTestImages(list, 40);
    int index = 3;
    // The chosen index is written back through the pointer when the dialog is accepted, so 3
    // becomes 20.
    SetToolbarDialogRunner([](QDialog& dialog) {
        static_cast<TImageListSelectForm&>(dialog).EditIndex->setValue(20);
        return int(QDialog::Accepted);
    });
    EXPECT_TRUE(SelectImage(&list, &index));
    EXPECT_EQ(index, 20);
    SetToolbarDialogRunner([](QDialog& dialog) {
        auto& form = static_cast<TImageListSelectForm&>(dialog);
        EXPECT_TRUE(form.ButtonOk->isHidden());
        EXPECT_EQ(form.ButtonCancel->text(), QStringLiteral("Закрыть"));
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Библиотека картинок"));
        return int(QDialog::Rejected);
    });
    // Without an index to fill in there is nothing to confirm. The dialog serves as a browser with
    // a close button alone, and the answer is false.
    EXPECT_FALSE(SelectImage(&list, nullptr));
    // These tests have no fixture that would reset the runner.
    SetToolbarDialogRunner({});
}

TEST(ImageSelection, Picture)
{
    TCustomImageList list;
    fillToolbarTestImages(list, 60);
    TImageListSelectForm form(&list, false);
    form.Select(13);
    // Shown before the cell positions are read, so that the list has been laid out.
    form.show();
    const QRect cell = form.ListBox->visualItemRect(form.ListBox->item(13));
    const QImage cells = form.ListBox->viewport()->grab().toImage();
    // The corner pixel lies outside the image and shows the cell's background: the tool tip colour
    // for the selected image 13, the form's own colour for its neighbour 12.
    EXPECT_EQ(cells.pixelColor(cell.topLeft()), QApplication::palette().color(QPalette::ToolTipBase));
    EXPECT_EQ(cells.pixelColor(form.ListBox->visualItemRect(form.ListBox->item(12)).topLeft()), form.BackColor());
    expectMatchesReference(form.grab().toImage(), QStringLiteral("ImageSelection.png"), ToolbarDialogChannelTolerance,
        ToolbarDialogMaxDifferentPixels);
}

// ---------------------------------------------------------------------------
// The options dialog.

namespace {
// Adds a user toolbar to the set. The buttons share one command and differ in their image, 1096 +
// i, which lets tests follow a button that moves.
TUserToolbar* addUserToolbar(TDocToolbars* set, const QString& caption, int separators, int buttons)
{
    auto* user = new TUserToolbar(set);
    user->Caption = caption;
    for (int i = 0; i < buttons; ++i) {
        user->AddItem(
            -1, uiWindowMacro, QStringLiteral("Main.Build"), QStringLiteral("Сборка"), QStringLiteral("x"), 1096 + i);
    }
    for (int i = 0; i < separators; ++i) {
        // Separators go in at position 1, behind the first button, so the buttons have to be there
        // already.
        user->AddItem(1, uiSeparator, {}, {}, {}, -1);
    }
    return user;
}
} // namespace

TEST_F(ToolbarDialogs, OptionsListsUserToolbarsFirstAndSkipsDisabledOnes)
{
    // Takes the window's own toolbars into the set first, so the list below has both kinds to
    // sort.
    set->UpdateFromWindow();
    addUserToolbar(set, QStringLiteral("Первая"), 0, 1);
    addUserToolbar(set, QStringLiteral("Вторая"), 0, 1);
    TToolbarOptionsForm form(set);
    form.FillToolbarList();
    // The list shows the newest user toolbar first and then the window's toolbars, while the combo
    // box keeps the order of creation. The same toolbar therefore has different row numbers in the
    // two controls. "Модуль" is disabled and missing from both.
    EXPECT_EQ(listTexts(form.ListPanels),
        (QStringList {QStringLiteral("Вторая"), QStringLiteral("Первая"), QStringLiteral("Главная")}));
    EXPECT_EQ(comboTexts(form.ComboCurrentPanel), (QStringList {QStringLiteral("Первая"), QStringLiteral("Вторая")}));
}

TEST_F(ToolbarDialogs, TheToolbarListsLabelShowsItsMnemonicNotAnAmpersand)
{
    TToolbarOptionsForm form(set);
    QLabel* label = nullptr;
    // Keeps the label whose text matches exactly, with a single ampersand in it.
    for (QLabel* each : form.SheetPanels->findChildren<QLabel*>()) {
        label = each->text() == QStringLiteral("Па&нели инструментов:") ? each : label;
    }
    ASSERT_TRUE(label);
    // QLabel treats the ampersand as a mnemonic sign when it has a buddy; without one it would
    // draw the character.
    EXPECT_EQ(label->buddy(), form.ListPanels);
}

TEST_F(ToolbarDialogs, CommandsTabFollowsTheUserToolbars)
{
    set->UpdateFromWindow();
    TToolbarOptionsForm form(set);
    form.FillToolbarList();
    const int tab = form.PageControl->indexOf(form.SheetCommands);
    // Commands can be placed on user toolbars alone, so the tab stays hidden until one exists.
    EXPECT_FALSE(form.PageControl->isTabVisible(tab));
    form.AddToolbar();
    EXPECT_TRUE(form.PageControl->isTabVisible(tab));
    // The new toolbar is selected, and the newest user toolbar is listed first.
    EXPECT_EQ(form.ListPanels->currentRow(), 0);
}

TEST_F(ToolbarDialogs, CancelRestoresTheLayoutAndTheWindow)
{
    set->UpdateFromWindow();
    addUserToolbar(set, QStringLiteral("Своя"), 0, 2);
    set->ApplyToWindow();
    // What the dialog's snapshot holds: the window's state taken into the set.
    const QByteArray before = layout(true);
    // Makes three kinds of change before cancelling. The added toolbar takes row 0, so row 1 is
    // "Своя", which gets deleted, and then everything is hidden.
    SetToolbarDialogRunner([](QDialog& dialog) {
        auto& form = static_cast<TToolbarOptionsForm&>(dialog);
        form.AddToolbar();
        form.ListPanels->setCurrentRow(1);
        form.DeleteToolbar();
        form.SetAllVisible(false);
        return int(QDialog::Rejected);
    });
    EXPECT_FALSE(ExecuteToolbarOptions(set));
    // Read without refreshing, so this shows what the cancel put back into the set and not what
    // the window would supply.
    EXPECT_EQ(layout(), before);
    // The window must be restored too: the added toolbar is gone and the deleted one is there
    // again, exactly once.
    EXPECT_EQ(form.findChildren<TAcceptToolbar*>().size(), 1);
    EXPECT_EQ(form.findChildren<TAcceptToolbar*>().first()->windowTitle(), QStringLiteral("Своя"));
}

TEST_F(ToolbarDialogs, OkStoresTheHintTimes)
{
    SetToolbarDialogRunner([](QDialog& dialog) {
        auto& form = static_cast<TToolbarOptionsForm&>(dialog);
        // The fields are in seconds and the stored times in milliseconds: 0.5 becomes 500, 2
        // becomes 2000 and 0.05 becomes 50.
        form.EditHintPause->setValue(0.5);
        form.EditHintHidePause->setValue(2);
        form.EditHintShortPause->setValue(0.05);
        form.CheckShortCuts->setChecked(true);
        return int(QDialog::Accepted);
    });
    EXPECT_TRUE(ExecuteToolbarOptions(set));
    EXPECT_EQ(ApplicationHints().HintPause, 500);
    EXPECT_EQ(ApplicationHints().HintHidePause, 2000);
    EXPECT_EQ(ApplicationHints().HintShortPause, 50);
    EXPECT_TRUE(ApplicationHints().HintShortCuts);
    // The hint times are shared by the whole process, so later tests get the defaults back.
    ApplicationHints() = TApplicationHints();
}

TEST_F(ToolbarDialogs, DropPositionsOnTheStrip)
{
    TUserToolbar* user = addUserToolbar(set, QStringLiteral("Своя"), 0, 3);
    TToolbarOptionsForm form(set);
    form.FillToolbarList();
    form.FillCategories();
    // The position is that of the combo box, in order of creation, not the row in the list of
    // toolbars.
    form.ChooseToolbar(0);
    ASSERT_EQ(form.ChosenToolbar(), user);
    // Buttons at 11, 34 and 57; the second's middle is 34 + 11.
    int dropX = 0;
    // 50 lies past the second button's middle at 45, so the drop goes before the third button:
    // index 2, with the mark at that button's left edge, 57.
    EXPECT_EQ(form.DropTarget(34 + 11 + 5, &dropX), 2);
    EXPECT_EQ(dropX, 57);
    // The buttons end at 57 + 23 = 80. Up to 11 pixels beyond that a drop still appends, as index
    // 3; at 92 it is outside and gives -1.
    EXPECT_EQ(form.DropTarget(80 + 11, &dropX), 3);
    EXPECT_EQ(form.DropTarget(80 + 12, &dropX), -1);
    // Dropping the file category's first command there inserts it as the third button.
    form.ListView->setCurrentRow(
        form.ListView->row(form.ListView->findItems(QStringLiteral("Файл"), Qt::MatchExactly).first()));
    form.ListActions->setCurrentRow(0);
    // The second argument may be null when the position of the mark is not needed.
    form.DropCommand(form.DropTarget(34 + 11 + 5, nullptr));
    ASSERT_EQ(user->ItemCount(), 4);
    EXPECT_EQ(user->Items(2).Kind, uiWindowAction);
    EXPECT_EQ(user->Items(2).Command, QStringLiteral("ActOpen"));
    EXPECT_EQ(user->Items(2).ImageIndex, 3);
    // The separator entry is the last one.
    form.ListActions->setCurrentRow(form.ListActions->count() - 1);
    // The toolbar holds four items now, so 4 is the position behind the last one.
    form.DropCommand(4);
    EXPECT_EQ(user->Items(4).Kind, uiSeparator);
    // A macro's hint loses the name of the first module.
    form.ListView->setCurrentRow(
        form.ListView->row(form.ListView->findItems(QStringLiteral("Макросы"), Qt::MatchExactly).first()));
    form.ListActions->setCurrentRow(1);
    form.DropCommand(0);
    EXPECT_EQ(user->Items(0).Kind, uiWindowMacro);
    EXPECT_EQ(user->Items(0).Command, QStringLiteral("Main.Check"));
    EXPECT_EQ(user->Items(0).Hint, QStringLiteral("Check"));
}

TEST_F(ToolbarDialogs, ADoubleClickedCommandGoesToTheEndOfTheToolbar)
{
    TUserToolbar* user = addUserToolbar(set, QStringLiteral("Своя"), 0, 3);
    TToolbarOptionsForm form(set);
    form.FillToolbarList();
    form.FillCategories();
    form.ChooseToolbar(0);
    ASSERT_EQ(form.ChosenToolbar(), user);
    form.ListView->setCurrentRow(
        form.ListView->row(form.ListView->findItems(QStringLiteral("Файл"), Qt::MatchExactly).first()));
    form.ListActions->setCurrentRow(0);
    // Emitting the signal stands in for the double click, which gives no position on the strip.
    // The command therefore goes behind the three buttons.
    Q_EMIT form.ListActions->itemActivated(form.ListActions->item(0));
    ASSERT_EQ(user->ItemCount(), 4);
    EXPECT_EQ(user->Items(3).Command, QStringLiteral("ActOpen"));
}

TEST_F(ToolbarDialogs, ButtonDraggedOffTheStripIsDeleted)
{
    TUserToolbar* user = addUserToolbar(set, QStringLiteral("Своя"), 0, 3);
    TToolbarOptionsForm form(set);
    form.FillToolbarList();
    form.ChooseToolbar(0);
    // The second button begins at 34 and the third at 57, so 40 hits index 1.
    form.SelectButton(form.HitTest(40, false));
    EXPECT_EQ(form.SelectedButton(), 1);
    // The drag ended outside, but it had not been over the strip, so nothing may be deleted. With
    // the flag set below, the same call removes the button.
    form.DragReachedStrip = false;
    form.DragEndedOutside();
    EXPECT_EQ(user->ItemCount(), 3);
    form.DragReachedStrip = true;
    form.DragEndedOutside();
    EXPECT_EQ(user->ItemCount(), 2);
    // A button moved along the strip.
    form.SelectButton(0);
    // Two buttons are left, with images 1096 and 1098. Position 60 lies past the second one's
    // middle at 45, so the first button moves behind it and keeps its image.
    form.DropMove(60);
    EXPECT_EQ(user->Items(1).ImageIndex, 1096);
}

TEST_F(ToolbarDialogs, DeletedToolbarIsNoLongerChosen)
{
    addUserToolbar(set, QStringLiteral("Первая"), 0, 1);
    TUserToolbar* second = addUserToolbar(set, QStringLiteral("Вторая"), 0, 2);
    TToolbarOptionsForm form(set);
    form.FillToolbarList();
    // In the combo box "Вторая" is entry 1, while the list of toolbars shows it in row 0. Both
    // controls must point at the same toolbar for this test.
    form.ChooseToolbar(1);
    ASSERT_EQ(form.ChosenToolbar(), second);
    form.ListPanels->setCurrentRow(0); // "Вторая" is listed first
    form.DeleteToolbar();
    // The deleted toolbar's address is just compared and not followed.
    EXPECT_NE(form.ChosenToolbar(), second);
    EXPECT_EQ(set->Count(), 1);
    // Strip operations after the deletion touch nothing that is gone.
    form.SelectButton(0);
    form.DeleteSelectedButton();
    form.DropCommand(0);
    // Drawing also reads the chosen toolbar and the selected button, so it would reach anything
    // stale.
    form.grab();
}

TEST_F(ToolbarDialogs, OptionsPicture)
{
    set->UpdateFromWindow();
    // One separator and three buttons: the separator lands behind the first button, as item 1.
    TUserToolbar* user = addUserToolbar(set, QStringLiteral("Своя"), 1, 3);
    user->CaptionMode = 1;
    TToolbarOptionsForm form(set);
    form.FillToolbarList();
    form.FillCategories();
    form.LoadHints();
    form.ListPanels->setCurrentRow(0);
    form.ListView->setCurrentRow(2);
    form.show();
    expectMatchesReference(form.grab().toImage(), QStringLiteral("ToolbarOptions.png"), ToolbarDialogChannelTolerance,
        ToolbarDialogMaxDifferentPixels);
    form.PageControl->setCurrentWidget(form.SheetCommands);
    form.ListActions->setCurrentRow(0);
    form.SelectButton(1);
    // Shows the drop mark before item 2: the strip starts at 11, the first button takes 23 and the
    // separator 11, which gives 45.
    form.SetDrop(2, 11 + 23 + 11);
    expectMatchesReference(form.grab().toImage(), QStringLiteral("ToolbarOptionsCommands.png"),
        ToolbarDialogChannelTolerance, ToolbarDialogMaxDifferentPixels);
    form.PageControl->setCurrentWidget(form.SheetHints);
    expectMatchesReference(form.grab().toImage(), QStringLiteral("ToolbarOptionsHints.png"),
        ToolbarDialogChannelTolerance, ToolbarDialogMaxDifferentPixels);
}

TEST_F(ToolbarDialogs, DraggedCommandsShowTheirImage)
{
    addUserToolbar(set, QStringLiteral("Своя"), 0, 1);
    TToolbarOptionsForm form(set);
    form.FillToolbarList();
    form.FillCategories();
    // Picks a command and returns the image shown while dragging it. A negative row counts from
    // the end, so -1 is the last entry.
    const auto choose = [&](const QString& category, int row) {
        form.ListView->setCurrentRow(form.ListView->row(form.ListView->findItems(category, Qt::MatchExactly).first()));
        form.ListActions->setCurrentRow(row < 0 ? form.ListActions->count() + row : row);
        return form.DragImageIndex();
    };
    EXPECT_EQ(choose(QStringLiteral("Файл"), 0), 3);
    EXPECT_EQ(choose(QStringLiteral("Макросы"), 0), 1096);
    // The last entry is the separator, which has no image.
    EXPECT_EQ(choose(QStringLiteral("Макросы"), -1), -1);
    // The mode has image 20 of its own, but the drag shows none for modes.
    EXPECT_EQ(choose(QStringLiteral("Режимы работы"), 0), -1);
}

TEST(ImageSelection, BackgroundColourIsKept)
{
    Registry::useMemoryStore();
    // Not used by name below, but it stays alive while both forms are shown and hidden.
    TStorageManager manager;
    TCustomImageList list;
    fillToolbarTestImages(list, 10);
    {
        // The block destroys the first form before the second is built, so the colour can pass
        // from one to the other just through the storage.
        TImageListSelectForm form(&list, false);
        // With nothing stored the form starts with the palette's button colour, which differs from
        // the one set below.
        EXPECT_EQ(form.BackColor(), QApplication::palette().color(QPalette::Button));
        form.show();
        form.SetBackColor(QColor(10, 120, 200));
        form.hide();
    }
    TImageListSelectForm again(&list, false);
    // The colour is checked after showing the form, as the first one was also shown before its
    // colour changed and hidden afterwards.
    again.show();
    EXPECT_EQ(again.BackColor(), QColor(10, 120, 200));
    again.hide();
}
