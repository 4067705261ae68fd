#pragma once

// The drop-down grid selector: a combo-box-like control whose drop-down is a
// grid of cells; the face shows the chosen cell, a click on a cell chooses
// it. Cells and face are painted by the drawCell() and drawFace() signals (or
// by a descendant), so one control serves any small palette.
//
// Events follow the edits' rule (CmplxEdt.h): OnChange is change(), OnDropDown
// is dropDown(handled), OnCloseUp is closeUp(valueSelected), OnDrawCell and
// OnDrawFace are drawCell() and drawFace(); handlers of a signal with a
// reference parameter must be connected directly.

#include "sx/controls/ImgLists.h"
#include "sx/editors/CmplxEdt.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

class TCustomSelector;
class QVariantAnimation;

namespace Selects {
Q_NAMESPACE

enum TSelectorStyle {
    ssSimple = 0, // a press on the face drops the grid down
    ssDropDown = 1, // the face is a button that applies the current choice; only the arrow drops down
};
Q_ENUM_NS(TSelectorStyle)

} // namespace Selects

using Selects::TSelectorStyle;
using enum Selects::TSelectorStyle;

// The default content of the pop-up: the grid of cells.
class TPopupImage : public QWidget
{
    Q_OBJECT

public:
    explicit TPopupImage(TCustomSelector* selector);

    TCustomSelector* selector() const { return m_selector; }
    // Releases since the last drop-down; only the first one chooses.
    int clicks() const { return m_clicks; }
    void resetClicks() { m_clicks = 0; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TCustomSelector* m_selector;
    int m_clicks = 0;
};

// The face of a selector, filling it.
class TSelectorImage : public QWidget
{
    Q_OBJECT

public:
    explicit TSelectorImage(TCustomSelector* selector);

    TCustomSelector* selector() const { return m_selector; }
    bool isHot() const { return m_hot; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    TCustomSelector* m_selector;
    bool m_hot = false;
};

// The drop-down arrow of a selector.
class TComboButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit TComboButton(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_hot = false;
};

class TCustomSelector : public QWidget
{
    Q_OBJECT

    Q_PROPERTY(bool AutoHeight READ AutoHeight WRITE SetAutoHeight)
    Q_PROPERTY(bool ShowFocusRect READ ShowFocusRect WRITE SetShowFocusRect)
    Q_PROPERTY(CmplxEdt::TBorderStyle BorderStyle READ BorderStyle WRITE SetBorderStyle)
    Q_PROPERTY(Selects::TSelectorStyle Style READ Style WRITE SetStyle)
    Q_PROPERTY(bool None READ None WRITE SetNone)
    Q_PROPERTY(int ImageIndex READ ImageIndex WRITE SetImageIndex)

public:
    explicit TCustomSelector(QWidget* parent = nullptr);
    ~TCustomSelector() override;

    int ColCount() const { return m_colCount; }
    void SetColCount(int value);
    int RowCount() const { return m_rowCount; }
    void SetRowCount(int value);
    int CellWidth() const { return m_cellWidth; }
    void SetCellWidth(int value);
    int CellHeight() const { return m_cellHeight; }
    void SetCellHeight(int value);

    bool AutoHeight() const { return m_autoHeight; }
    void SetAutoHeight(bool value);
    bool ShowFocusRect() const { return m_showFocusRect; }
    void SetShowFocusRect(bool value);
    TBorderStyle BorderStyle() const { return m_borderStyle; }
    void SetBorderStyle(TBorderStyle value);
    TSelectorStyle Style() const { return m_style; }
    void SetStyle(TSelectorStyle value);
    // No cell chosen: the face shows nothing.
    bool None() const { return m_none; }
    void SetNone(bool value);
    TCustomImageList* ImageList() const { return m_imageList; }
    void SetImageList(TCustomImageList* value);
    int ImageIndex() const { return m_imageIndex; }
    void SetImageIndex(int value);

    int SelectedCol() const { return m_selectedCol; }
    int SelectedRow() const { return m_selectedRow; }
    int hotCol() const { return m_hotCol; }
    int hotRow() const { return m_hotRow; }

    QWidget* popupWindow() const { return m_popupWindow; }
    QWidget* popupContent() const { return m_popupContent; }
    TSelectorImage* face() const { return m_face; }
    QWidget* buttonPanel() const { return m_buttonPanel; }
    TComboButton* button() const { return m_button; }
    bool isPopupVisible() const;
    // The pop-up is still sliding open (menu animation on).
    bool isSliding() const;
    // The one selector of the process whose pop-up is open, or none.
    static TCustomSelector* openSelector();

    // Grid geometry in pop-up coordinates.
    virtual QRect GetCellsRect(int col1, int row1, int col2, int row2) const;
    QRect GetCellRect(int col, int row) const { return GetCellsRect(col, row, col, row); }
    virtual void CellAtPoint(int x, int y, int& col, int& row) const;
    virtual void SetHotCell(int col, int row);
    // Where the face shows its focus rectangle.
    virtual QRect GetFaceRect() const;
    // The rectangle the face's content is drawn in.
    QRect faceContentRect() const;

    virtual void DropDown();
    virtual void CloseUp(bool valueSelected);
    // Chooses a cell (limited to the grid).
    virtual void SelectCell(int col, int row);
    // The button's action: takes the focus when the selector sits in a window, then drops down.
    void runButtonAction();

    QSize sizeHint() const override;

Q_SIGNALS:
    void drawCell(QPainter* canvas, const QRect& rect, int col, int row);
    void drawFace(QPainter* canvas, const QRect& rect, int col, int row);
    // Before a drop-down; setting handled keeps the pop-up closed.
    void dropDown(bool& handled);
    void closeUp(bool valueSelected);
    void change();

protected:
    friend class TPopupImage;
    friend class TSelectorImage;

    // Draws the image of the list and then lets drawFace() paint.
    virtual void DrawFace(QPainter* canvas, QRect rect, int col, int row);
    virtual void Changed();
    // The control shown in the pop-up; by default the grid. The selector's
    // constructor calls its own; a descendant with another content calls
    // RecreatePopup() at the end of its constructor.
    virtual QWidget* CreatePopup();
    void RecreatePopup();

    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

    // Chooses the cell under a point of the pop-up.
    void chooseAt(const QPoint& popupPos);
    void adjustSize();
    void placeButton();
    // The 200 ms slide of the pop-up into target, upwards when it opens above.
    void slideIn(const QRect& target, bool above);
    // The width of the button panel: the system's scroll-bar width.
    int buttonPanelWidth() const;

private:
    QPointer<TCustomImageList> m_imageList;
    int m_imageIndex = -1;
    int m_colCount = 4;
    int m_cellWidth = 12;
    int m_rowCount = 4;
    int m_cellHeight = 12;
    TSelectorStyle m_style = ssSimple;
    QWidget* m_popupContent = nullptr;
    QWidget* m_popupWindow = nullptr;
    TSelectorImage* m_face = nullptr;
    QWidget* m_buttonPanel = nullptr;
    TComboButton* m_button = nullptr;
    int m_selectedCol = 0;
    int m_selectedRow = 0;
    bool m_autoHeight = true;
    TBorderStyle m_borderStyle = bsSingle;
    bool m_showFocusRect = true;
    bool m_dimDisabled = true;
    bool m_none = false;
    int m_hotCol = -1;
    int m_hotRow = -1;
    bool m_destroying = false;
    QVariantAnimation* m_slide = nullptr;
};
