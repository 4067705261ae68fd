/*
 * Runs the dialog that edits one button of a user toolbar. EditUserItem builds the form, Setup
 * copies the item and the available commands into the controls, the dialog runs through
 * RunToolbarDialog, and Store writes the choice back on acceptance. A change of category refills
 * m_commands and the command combo together, so a combo row is also an index into m_commands.
 * CategoryChange ends in CommandChange, which has the last word on which controls are shown. The
 * category number decides the item's kind: 1 and 2 are macros, 3 is a view mode, and other numbers
 * are actions.
 */
#include "sx/controls/TBarItem.h"

#include "sx/controls/ILSels.h"
#include "sx/controls/ImgLists.h"
#include "sx/controls/Panels.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {
// One slot for the whole program, created on the first call. SetToolbarDialogRunner writes it and
// RunToolbarDialog reads it; setting an empty function brings back the normal modal run.
std::function<int(QDialog&)>& dialogRunner()
{
    static std::function<int(QDialog&)> runner;
    return runner;
}

// Shows the wait cursor for the life of a scope and takes it off on every way out, an exception
// included. Qt stacks override cursors, so each set needs its own restore.
struct WaitCursor
{
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

QLabel* label(QWidget* parent, const QString& text, int x, int y)
{
    auto* made = new QLabel(text, parent);
    made->move(x, y);
    made->adjustSize();
    return made;
}
} // namespace

void SetToolbarDialogRunner(std::function<int(QDialog&)> runner)
{
    dialogRunner() = std::move(runner);
}

int RunToolbarDialog(QDialog& dialog)
{
    if (dialogRunner()) {
        return dialogRunner()(dialog);
    }
    return dialog.exec();
}

TToolbarUserItemEditForm::TToolbarUserItemEditForm(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Свойства команды"));
    setFixedSize(292, 264);
    setFont(QFont(QStringLiteral("Tahoma"), 8));

    label(this, QStringLiteral("Категория выполняемой команды:"), 8, 8);
    ComboItemType = new QComboBox(this);
    ComboItemType->setGeometry(8, 24, 276, 22);
    LabelMacro = label(this, QStringLiteral("Выполняемая команда:"), 8, 52);
    ComboMacro = new QComboBox(this);
    ComboMacro->setGeometry(8, 68, 276, 22);
    LabelName = label(this, QStringLiteral("Название на панели инструментов:"), 8, 96);
    EditName = new QLineEdit(this);
    EditName->setGeometry(8, 112, 196, 21);
    // A disabled twin on the same rectangle as EditName. CommandChange shows one or the other, so
    // a mode's own name can be displayed without overwriting the caption in EditName; the hint and
    // icon pairs below work the same way.
    EditNameMode = new QLineEdit(this);
    EditNameMode->setGeometry(8, 112, 196, 21);
    EditNameMode->setEnabled(false);
    EditNameMode->hide();
    LabelHint = label(this, QStringLiteral("Всплывающая подсказка:"), 8, 138);
    MemoHint = new QPlainTextEdit(this);
    MemoHint->setGeometry(8, 154, 196, 44);
    MemoHintMode = new QPlainTextEdit(this);
    MemoHintMode->setGeometry(8, 154, 196, 44);
    MemoHintMode->setEnabled(false);
    MemoHintMode->hide();
    LabelIcon = label(this, QStringLiteral("Иконка:"), 230, 96);
    PanelIcon = new QWidget(this);
    PanelIcon->setGeometry(230, 112, 26, 26);
    PanelIcon->setAutoFillBackground(true);
    ImageListBox = new TImageListBox(PanelIcon);
    ImageListBox->setGeometry(0, 0, 26, 26);
    ImageListBox->SetAutoSize(false);
    PanelMode = new QWidget(this);
    PanelMode->setGeometry(230, 112, 26, 26);
    ImageListBoxMode = new TImageListBox(PanelMode);
    ImageListBoxMode->setGeometry(0, 0, 26, 26);
    ImageListBoxMode->SetAutoSize(false);
    PanelMode->hide();
    ButtonIcon = new QPushButton(QStringLiteral("Сменить..."), this);
    ButtonIcon->setGeometry(212, 144, 72, 23);
    CheckBoxCheck = new QCheckBox(QStringLiteral("Кнопка должна работать с залипанием"), this);
    CheckBoxCheck->setGeometry(8, 204, 276, 17);
    CheckBoxGrouped = new QCheckBox(QStringLiteral("Группировать с другими кнопками"), this);
    CheckBoxGrouped->setGeometry(24, 222, 260, 17);
    ButtonReset = new QPushButton(QStringLiteral("По умолчанию"), this);
    ButtonReset->setGeometry(8, 240, 100, 23);
    ButtonOk = new QPushButton(QStringLiteral("ОК"), this);
    ButtonOk->setGeometry(130, 240, 75, 23);
    ButtonOk->setDefault(true);
    ButtonCancel = new QPushButton(QStringLiteral("Отмена"), this);
    ButtonCancel->setGeometry(209, 240, 75, 23);

    connect(ButtonOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ComboItemType, &QComboBox::currentIndexChanged, this, [this] { CategoryChange(); });
    connect(ComboMacro, &QComboBox::currentIndexChanged, this, [this] { CommandChange(); });
    connect(CheckBoxCheck, &QCheckBox::toggled, this, [this] { CommandChange(); });
    connect(ButtonReset, &QPushButton::clicked, this, [this] { ResetToCommand(); });
    connect(ButtonIcon, &QPushButton::clicked, this, [this] { ChangeIcon(); });
}

TCommandCategoryRef TToolbarUserItemEditForm::CurrentCategory() const
{
    return ComboItemType->currentIndex() < 0 ? nullptr : CategoryOf(ComboItemType->currentData());
}

// The pointer goes into m_commands and holds only until CategoryChange refills that list, so it
// has to be fetched anew after a change of category. The bounds check covers a combo without a
// current row, whose index is -1.
const TCommandEntry* TToolbarUserItemEditForm::CurrentCommand() const
{
    const int index = ComboMacro->currentIndex();
    return index >= 0 && index < m_commands.size() ? &m_commands.at(index) : nullptr;
}

void TToolbarUserItemEditForm::Setup(TUserItem& item, TActionList* actionList, TContainerModeHost* container,
    TMacroProject* commonMacroProject, TMacroProject* macroProject, TCustomImageList* imageList)
{
    WaitCursor wait;
    // The members must be set before CategoryChange runs, because it reads the container, the
    // projects and the image list from them.
    m_macroProject = macroProject;
    m_commonMacroProject = commonMacroProject;
    m_container = container;
    m_images = imageList;
    m_actionList = actionList;
    ImageListBox->SetImages(imageList);
    ImageListBoxMode->SetImages(imageList);
    ImageListBox->SetImageIndex(item.ImageIndex);
    int categoryIndex = -1;
    int commandIndex = -1;
    {
        // Filling the combo would otherwise fire CategoryChange too early. It is blocked here and
        // called once below, when the item's category and command rows are known.
        const QSignalBlocker block(ComboItemType);
        FillCommandCategories(actionList, ToolbarSettings().CommonActionList, container, &categoryIndex, &commandIndex,
            &item, ComboItemType, nullptr, nullptr, commonMacroProject, macroProject);
        ComboItemType->setCurrentIndex(categoryIndex);
    }
    CategoryChange();
    // The row can be set only after CategoryChange has filled ComboMacro, since that fill puts the
    // combo on a row of its own choice.
    ComboMacro->setCurrentIndex(commandIndex);
    EditName->setText(item.Caption);
    MemoHint->setPlainText(item.Hint);
    CheckBoxCheck->setChecked(item.Sticky);
    CheckBoxGrouped->setChecked(item.Grouped);
    // Called directly because setChecked emits toggled only when the state changes; a box already
    // in the wanted state would trigger no update.
    CommandChange();
}

void TToolbarUserItemEditForm::CategoryChange()
{
    const TCommandCategoryRef category = CurrentCategory();
    if (!category) {
        EditNameMode->hide();
        ComboMacro->setEnabled(false);
        EditName->setEnabled(false);
    } else {
        const int remembered = ComboMacro->currentIndex();
        FillCategoryCommands(m_commands, m_container, m_macroProject, false, category.get(), m_commonMacroProject);
        {
            // Clearing and adding change the current row; the signal is held back so that
            // CommandChange sees only the finished list.
            const QSignalBlocker block(ComboMacro);
            ComboMacro->clear();
            for (const TCommandEntry& entry : m_commands) {
                int image = 1096;
                if (auto* custom = qobject_cast<TCustomAction*>(entry.Action)) {
                    image = custom->ImageIndex();
                } else if (entry.Mode) {
                    image = GetModeImageIndex(entry.Mode);
                }
                ComboMacro->addItem(m_images ? m_images->icon(image) : QIcon(), entry.Caption);
            }
            const int count = ComboMacro->count();
            // The old row is kept if the new category has it: row 7 with 4 commands becomes row 3,
            // and -1 becomes 0. An empty list is handled first, since std::clamp needs a lower
            // bound that does not exceed the upper one, and count - 1 would be -1.
            ComboMacro->setCurrentIndex(count == 0 ? -1 : std::clamp(remembered, 0, count - 1));
        }
        ComboMacro->setEnabled(ComboMacro->currentIndex() >= 0);
        const bool modes = category->Number == 3;
        CheckBoxCheck->setEnabled(!modes);
        EditNameMode->setVisible(modes);
        CheckBoxGrouped->setEnabled(CheckBoxCheck->isEnabled() && CheckBoxCheck->isChecked());
        EditName->setEnabled(!modes);
    }
    // The controls that describe the button follow EditName, which is off without a category and
    // for view modes. The memo's background is switched by hand below to match.
    const bool editable = EditName->isEnabled();
    for (QWidget* widget :
        {static_cast<QWidget*>(LabelName), static_cast<QWidget*>(LabelHint), static_cast<QWidget*>(LabelIcon),
            static_cast<QWidget*>(MemoHint), static_cast<QWidget*>(ImageListBox), static_cast<QWidget*>(ButtonIcon)}) {
        widget->setEnabled(editable);
    }
    QPalette palette = MemoHint->palette();
    palette.setColor(QPalette::Base,
        editable ? QApplication::palette().color(QPalette::Base) : QApplication::palette().color(QPalette::Button));
    MemoHint->setPalette(palette);
    LabelMacro->setEnabled(ComboMacro->isEnabled());
    CommandChange();
    ComboMacro->update();
}

void TToolbarUserItemEditForm::CommandChange()
{
    const TCommandCategoryRef category = CurrentCategory();
    const TCommandEntry* command = CurrentCommand();
    const bool modes = category && category->Number == 3;
    const bool showMode = modes && command;
    const bool resetEnabled = ComboMacro->isEnabled() && command && !showMode;
    const int position = ComboItemType->currentIndex();
    // With a container, row 0 of the category combo cannot be sticky, so the row must be at least
    // 1; without one it must be at least 0. No category gives -1 and fails both tests.
    CheckBoxCheck->setEnabled(resetEnabled && position >= (m_container ? 1 : 0));
    CheckBoxGrouped->setEnabled(CheckBoxCheck->isEnabled() && CheckBoxCheck->isChecked());
    EditNameMode->setVisible(showMode);
    EditName->setVisible(!showMode);
    MemoHintMode->setVisible(showMode);
    MemoHint->setVisible(!showMode);
    PanelMode->setVisible(showMode);
    PanelIcon->setVisible(!showMode);
    if (showMode && command->Mode) {
        EditNameMode->setText(GetModeName(command->Mode));
        MemoHintMode->setPlainText(GetModeHint(command->Mode));
        ImageListBoxMode->SetImageIndex(GetModeImageIndex(command->Mode));
    }
    ButtonReset->setEnabled(resetEnabled);
}

void TToolbarUserItemEditForm::ResetToCommand()
{
    const TCommandCategoryRef category = CurrentCategory();
    const TCommandEntry* command = CurrentCommand();
    if (!category || !command) {
        return;
    }
    if (category->Number == 1 || category->Number == 2) {
        EditName->setText(command->Caption);
        // The hint is the part after the last dot: "Module1.Print" gives "Print", "A.B.C" gives
        // "C", and a caption without a dot gives an empty hint.
        const qsizetype dot = command->Caption.lastIndexOf(QLatin1Char('.'));
        MemoHint->setPlainText(dot < 0 ? QString() : command->Caption.mid(dot + 1));
        ImageListBox->SetImageIndex(1096);
    } else if (category->Number == 3 && command->Mode) {
        EditName->setText(GetModeCaption(command->Mode));
        MemoHint->setPlainText(GetModeHint(command->Mode));
        ImageListBox->SetImageIndex(GetModeImageIndex(command->Mode));
    } else if (auto* custom = qobject_cast<TCustomAction*>(command->Action)) {
        EditName->setText(custom->text());
        MemoHint->setPlainText(custom->toolTip());
        ImageListBox->SetImageIndex(custom->ImageIndex());
    }
}

void TToolbarUserItemEditForm::ChangeIcon()
{
    int index = ImageListBox->ImageIndex();
    if (SelectImage(m_images, &index)) {
        ImageListBox->SetImageIndex(index);
    }
}

void TToolbarUserItemEditForm::Store(TUserItem& item) const
{
    item.ImageIndex = ImageListBox->ImageIndex();
    item.Caption = EditName->text();
    item.Hint = MemoHint->toPlainText();
    // Start from a window macro with an empty command, so that an item stored with no category or
    // command chosen does not keep its former command.
    item.Kind = uiWindowMacro;
    item.Command.clear();
    item.Sticky = CheckBoxCheck->isChecked();
    item.Grouped = CheckBoxGrouped->isChecked();
    const TCommandCategoryRef category = CurrentCategory();
    const TCommandEntry* command = CurrentCommand();
    if (!category || !command) {
        return;
    }
    switch (category->Number) {
    case 1:
        item.Kind = uiWindowMacro;
        item.Command = command->Caption;
        break;
    case 2:
        item.Kind = uiCommonMacro;
        item.Command = command->Caption;
        break;
    case 3:
        item.Kind = uiViewMode;
        item.Command = command->Mode ? command->Mode->GetModeIdentifier() : QString();
        break;
    default:
        item.Command = qobject_cast<TCustomAction*>(command->Action) ? command->Action->objectName() : QString();
        // An action found in the window's own list is a window action; other actions, and the case
        // of no list, count as common.
        item.Kind = m_actionList && m_actionList->Actions().contains(command->Action) ? uiWindowAction : uiCommonAction;
        break;
    }
}

// Setup must come before the modal run, since it gives the controls the present values that Store
// later reads back. The item must stay valid while the dialog is open.
bool EditUserItem(TUserItem& item, TActionList* actionList, TContainerModeHost* container,
    TMacroProject* commonMacroProject, TMacroProject* macroProject, TCustomImageList* imageList)
{
    TToolbarUserItemEditForm form(QApplication::activeWindow());
    form.Setup(item, actionList, container, commonMacroProject, macroProject, imageList);
    if (RunToolbarDialog(form) != QDialog::Accepted) {
        return false;
    }
    form.Store(item);
    return true;
}
