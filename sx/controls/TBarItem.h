#pragma once

// The editor of one button of a user toolbar: the command it runs (by
// category and command), its caption, hint and image, and whether it works as
// a sticky button grouped with its neighbours.

#include "sx/controls/DocTBars.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TImageListBox;

class TToolbarUserItemEditForm : public QDialog
{
    Q_OBJECT
public:
    explicit TToolbarUserItemEditForm(QWidget* parent = nullptr);

    // Fills the form for the item (steps before the modal show).
    void Setup(TUserItem& item, TActionList* actionList, TContainerModeHost* container, TMacroProject* commonMacroProject,
        TMacroProject* macroProject, TCustomImageList* imageList);
    // Stores the form's choice into the item (the OK step).
    void Store(TUserItem& item) const;

    QComboBox* ComboItemType = nullptr;
    QComboBox* ComboMacro = nullptr;
    QLabel* LabelMacro = nullptr;
    QLabel* LabelName = nullptr;
    QLineEdit* EditName = nullptr;
    QLineEdit* EditNameMode = nullptr;
    QLabel* LabelHint = nullptr;
    QPlainTextEdit* MemoHint = nullptr;
    QPlainTextEdit* MemoHintMode = nullptr;
    QLabel* LabelIcon = nullptr;
    QWidget* PanelIcon = nullptr;
    TImageListBox* ImageListBox = nullptr;
    QWidget* PanelMode = nullptr;
    TImageListBox* ImageListBoxMode = nullptr;
    QPushButton* ButtonIcon = nullptr;
    QCheckBox* CheckBoxCheck = nullptr;
    QCheckBox* CheckBoxGrouped = nullptr;
    QPushButton* ButtonReset = nullptr;
    QPushButton* ButtonOk = nullptr;
    QPushButton* ButtonCancel = nullptr;

    void CategoryChange();
    void CommandChange();
    void ResetToCommand();
    void ChangeIcon();

    // The category and command chosen; null when none.
    TCommandCategoryRef CurrentCategory() const;
    const TCommandEntry* CurrentCommand() const;

private:
    TMacroProject* m_macroProject = nullptr;
    TMacroProject* m_commonMacroProject = nullptr;
    QPointer<TContainerModeHost> m_container;
    QPointer<TCustomImageList> m_images;
    TActionList* m_actionList = nullptr;
    QList<TCommandEntry> m_commands;
};

// True when the user confirmed; the item is changed only then.
bool EditUserItem(TUserItem& item, TActionList* actionList, TContainerModeHost* container,
    TMacroProject* commonMacroProject, TMacroProject* macroProject, TCustomImageList* imageList);

// Lets tests answer a modal dialog: called with the dialog instead of its
// modal run, returns the result it would have had.
void SetToolbarDialogRunner(std::function<int(QDialog&)> runner);
int RunToolbarDialog(QDialog& dialog);
