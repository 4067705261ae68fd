#pragma once

// The library's combo boxes: an explicit None state (nothing chosen) shown as
// a grey caption, a drop-down list that may be wider than the control (fixed
// or measured from the items), a hint with the whole text when it does not
// fit, and grey-on-face colours when disabled. TAutoSizeComboBox is a
// drop-down list whose items a descendant supplies; TComboEditEx an image
// combo box with the same disabled colours.

#include <QComboBox>
#include <QString>
#include <QStyle>

#include <functional>

enum TComboBoxStyle : quint8 { csDropDown, csSimple, csDropDownList, csOwnerDrawFixed, csOwnerDrawVariable };

// The caption of the None state unless a form sets another.
QString DefaultComboNoneText();
// Colours of the enabled state: background and text.
QColor ComboBackgroundColor(bool enabled);
QColor ComboTextColor(bool enabled);

class TCustomComboEdit : public QComboBox
{
    Q_OBJECT
public:
    explicit TCustomComboEdit(QWidget* parent = nullptr);

    TComboBoxStyle Style() const { return m_style; }
    void SetStyle(TComboBoxStyle style);

    int DroppedWidth() const { return m_droppedWidth; }
    // Negative values become 0; a positive one clears AutoDroppedWidth.
    void SetDroppedWidth(int width);
    bool AutoDroppedWidth() const { return m_autoDroppedWidth; }
    // True sets DroppedWidth to 0.
    void SetAutoDroppedWidth(bool autoWidth);
    int DropDownCount() const { return maxVisibleItems(); }
    void SetDropDownCount(int count) { setMaxVisibleItems(count); }

    bool AutoHint() const { return m_autoHint; }
    // Turning it off empties the hint.
    void SetAutoHint(bool autoHint);
    QString AutoHintFormat() const { return m_autoHintFormat; }
    void SetAutoHintFormat(const QString& format);
    QString AutoHintSimple() const { return m_autoHintSimple; }
    void SetAutoHintSimple(const QString& hint);

    // Reading clears the state first when an item is selected.
    bool None();
    // True empties the text and selects no item.
    void SetNone(bool none);
    QString NoneText() const { return m_noneText; }
    void SetNoneText(const QString& text);

    int ItemIndex() const { return currentIndex(); }
    void SetItemIndex(int index);
    QString Text() const { return currentText(); }
    void SetText(const QString& text);

    // The width of the drop-down list: measured from the items with
    // AutoDroppedWidth, else DroppedWidth; below 5 the control's width.
    int DroppedListWidth() const;
    // Owner-drawn variable items: their measured heights summed, at most
    // item height × DropDownCount when that is positive.
    int DroppedListHeight() const;
    // Measures one item of the owner-drawn variable style (its height in pixels).
    std::function<int(int index)> OnMeasureItem;
    // Draws one item of the owner-drawn styles, in the list and in the closed box.
    std::function<void(TCustomComboEdit* combo, int index, QPainter* painter, const QRect& rect, QStyle::State state)>
        OnDrawItem;
    // The user chose an item or typed a text.
    std::function<void(TCustomComboEdit* combo)> OnChange;
    bool DroppedDown() const;
    void SetDroppedDown(bool dropped);
    int ItemHeight() const { return m_itemHeight; }
    void SetItemHeight(int height) { m_itemHeight = height; }

    void showPopup() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    // The user changed the selection.
    virtual void Change();
    void UpdateHint();
    void ApplyEnabledColors();

private:
    class ItemDelegate;
    void textChanged();
    bool showsNoneText() const;
    bool ownerDrawn() const { return m_style == csOwnerDrawFixed || m_style == csOwnerDrawVariable; }

    TComboBoxStyle m_style = csDropDown;
    int m_droppedWidth = 0;
    bool m_autoDroppedWidth = false;
    bool m_autoHint = false;
    QString m_autoHintFormat;
    QString m_autoHintSimple;
    bool m_none = false;
    QString m_noneText;
    int m_itemHeight = 16;
    bool m_settingNone = false;
};

// The published combo box.
class TComboEdit : public TCustomComboEdit
{
    Q_OBJECT
public:
    using TCustomComboEdit::TCustomComboEdit;
};

// A drop-down list filled by a descendant's FillItems; its own NoneText, when
// not empty, is listed first.
class TAutoSizeComboBox : public TCustomComboEdit
{
    Q_OBJECT
public:
    explicit TAutoSizeComboBox(QWidget* parent = nullptr);

    QString NoneText() const { return m_listNoneText; }
    // Refreshes the items.
    void SetNoneText(const QString& text);
    // Fills the items anew, keeping the text of an editable box; nothing for
    // an instance of this class itself.
    void RefreshItems();

protected:
    virtual void FillItems() { }

private:
    QString m_listNoneText;
};

// The image combo box with the combo boxes' disabled colours.
class TComboEditEx : public QComboBox
{
    Q_OBJECT
public:
    explicit TComboEditEx(QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;
};
