#pragma once

// The toolbar options dialog: shows and hides the toolbars of one window's
// set, adds, renames and deletes user toolbars, puts commands on a user
// toolbar by dragging them onto a preview strip, and sets the hint timing.
// Every change is applied to the window at once; Cancel restores the layout
// the dialog opened with.

#include "sx/controls/DocTBars.h"

#include <QBuffer>
#include <QDialog>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QScrollArea;
class QTabWidget;
class TCheckPanel;
class TToolbarStrip;

class TToolbarOptionsForm : public QDialog
{
    Q_OBJECT
public:
    explicit TToolbarOptionsForm(TDocToolbars* set, QWidget* parent = nullptr);
    ~TToolbarOptionsForm() override;

    QTabWidget* PageControl = nullptr;
    QWidget* SheetPanels = nullptr;
    QWidget* SheetCommands = nullptr;
    QWidget* SheetHints = nullptr;
    QListWidget* ListPanels = nullptr;
    QPushButton* ButtonDefault = nullptr;
    QPushButton* ButtonHideAll = nullptr;
    QPushButton* ButtonShowAll = nullptr;
    QPushButton* ButtonAdd = nullptr;
    QPushButton* ButtonRename = nullptr;
    QPushButton* ButtonDelete = nullptr;
    QComboBox* ComboCurrentPanel = nullptr;
    QComboBox* ComboBoxCaptions = nullptr;
    QScrollArea* Scroller = nullptr;
    TToolbarStrip* PaintBox = nullptr;
    QListWidget* ListView = nullptr;
    QListWidget* ListActions = nullptr;
    TCheckPanel* CheckPanelHints = nullptr;
    QDoubleSpinBox* EditHintPause = nullptr;
    QDoubleSpinBox* EditHintHidePause = nullptr;
    QDoubleSpinBox* EditHintShortPause = nullptr;
    QCheckBox* CheckShortCuts = nullptr;
    QPushButton* ButtonOk = nullptr;
    QPushButton* ButtonCancel = nullptr;
    QAction* ItemDelete = nullptr;
    QAction* ItemProps = nullptr;

    TDocToolbars* Set() const { return m_set; }
    TUserToolbar* ChosenToolbar() const { return m_chosen; }
    int SelectedButton() const { return m_selected; }
    int DropIndex() const { return m_dropIndex; }

    // The snapshot of the layout when the dialog opened.
    QByteArray& Snapshot() { return m_snapshot; }
    void FillToolbarList();
    void FillCategories();
    void LoadHints();
    void StoreHints() const;
    void UpdateCommandsTab();
    void ChooseToolbar(int comboIndex);
    void ChooseCaptionMode(int mode);
    void ChooseCategory(int row);
    void ListPanelsChanged(QListWidgetItem* changed);
    void AddToolbar();
    void DeleteToolbar();
    void ResetDefault();
    void SetAllVisible(bool visible);
    void RefreshStrip();

    // Strip geometry and the drop rules.
    int HitTest(int x, bool allowEnd) const;
    // The drop index for x, -1 when refused; dropX receives its left edge.
    int DropTarget(int x, int* dropX) const;
    void SetDrop(int index, int x);
    // The image a dragged command shows: 1096 for a macro, the action's own, else none (-1).
    int DragImageIndex() const;
    // Adds the selected command of ListActions at the drop index.
    void DropCommand(int index);
    void DropMove(int x);
    // End of a drag that reached the strip and ended on no target.
    void DragEndedOutside();
    void DeleteSelectedButton();
    void EditSelectedButton();
    void SelectButton(int index);
    bool DragReachedStrip = false;
    bool ShowInternalNames = false;

private:
    friend class TToolbarStrip;
    void updateTabs();

    TDocToolbars* m_set;
    QByteArray m_snapshot;
    QList<TCommandCategoryRef> m_categories;
    QList<TCommandEntry> m_commands;
    TUserToolbar* m_chosen = nullptr;
    TCommandCategoryRef m_category;
    QListWidgetItem* m_lastEntry = nullptr;
    int m_selected = -1;
    int m_dropIndex = -1;
    int m_dropX = 0;
    bool m_updating = false;
    bool m_captionUpdating = false;
};

// True when confirmed. On cancel or failure the snapshot is read back into
// the set; in every case the set is applied to the window.
bool ExecuteToolbarOptions(TDocToolbars* set);
