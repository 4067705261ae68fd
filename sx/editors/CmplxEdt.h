#pragma once

// The data-entry edits of the library: the complex edit every edit derives
// from (button, up/down arrows, prefix and postfix areas, a pop-up window, a
// None state and the modify notification), the pop-up window and its list, the
// text, numeric, station, date/time and folder edits.
//
// Events. Each published event OnXxx of the system is a Qt signal named xxx in
// lower camel case, without the sender (QObject::sender() gives it): OnChange
// is change(), OnModify is modify(reason), OnDropDown is dropDown(handled),
// OnComboSelected is comboSelected(index). A var parameter of an event is a
// reference parameter of the signal, so handlers must be connected directly
// (the default for objects of one thread). An event counts as assigned when
// something is connected to its signal.
//
// Published properties are Q_PROPERTYs under the system's names (Text, Value,
// MinValue); their accessors are the property name and Set plus the name,
// except None and DateTime, read by the system's GetNone and GetDateTime.

#include "platform/core/Exception.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QEvent>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMetaMethod>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include <QStyle>
#include <QTimer>
#include <QWidget>

#include <array>
#include <cmath>

class TCustomComplexEdit;
class TPopupListBox;

namespace CmplxEdt {
Q_NAMESPACE

// Why a modify notification went out.
enum TModifyReason {
    mrExit = 0, // the edit lost the focus
    mrEnter = 1, // Enter, or a click in the combo list
    mrUpDown = 2, // a step or the button action, with ModifyByUpDown
    mrTimeout = 3, // the ModifyTimeout pause after typing elapsed
    mrManual = 4, // a value was assigned by code
};
Q_ENUM_NS(TModifyReason)

// What Enter does in an edit.
enum TModifyByReturn {
    mbrNone = 0, // Enter presses the dialog's default button
    mbrDisableDialogEnter = 1, // Enter notifies mrEnter and stays in the edit
    mbrEnableDialogEnter = 2, // Enter notifies mrEnter and presses the default button
};
Q_ENUM_NS(TModifyByReturn)

enum TUpDownDirection {
    uddUp = 0,
    uddDown = 1,
    uddLargeUp = 2,
    uddLargeDown = 3,
    uddSmallUp = 4,
    uddSmallDown = 5,
};
Q_ENUM_NS(TUpDownDirection)

enum TAlignment { taLeftJustify = 0, taRightJustify = 1, taCenter = 2 };
Q_ENUM_NS(TAlignment)

enum TScrollStyle { ssNone = 0, ssHorizontal = 1, ssVertical = 2, ssBoth = 3 };
Q_ENUM_NS(TScrollStyle)

enum TEditCharCase { ecNormal = 0, ecUpperCase = 1, ecLowerCase = 2 };
Q_ENUM_NS(TEditCharCase)

enum TBorderStyle { bsNone = 0, bsSingle = 1 };
Q_ENUM_NS(TBorderStyle)

// How a numeric edit steps: by its step values, or by percent of the value.
enum TStepStyle { ssByValue = 0, ssByPercent = 1 };
Q_ENUM_NS(TStepStyle)

// Options of the folder edit's browse dialog.
enum TSelectDirOpt {
    sdNewFolder = 0x1, // a button that makes a new folder
    sdShowEdit = 0x2, // an edit box (the browser always has one)
    sdShowShares = 0x4, // network shares (none to show here)
    sdNewUI = 0x8, // the newer look, which has the new-folder button
    sdShowFiles = 0x10, // files beside the folders
    sdValidateDir = 0x20 // typed names must exist (the browser only takes existing ones)
};
Q_DECLARE_FLAGS(TSelectDirOpts, TSelectDirOpt)
Q_FLAG_NS(TSelectDirOpts)

// What a date/time edit holds.
enum TDateTimeStyle { dtDateTime = 0, dtTime = 1, dtDate = 2 };
Q_ENUM_NS(TDateTimeStyle)

// The parts of a time that a date/time edit writes.
enum TTimeViewStyle { dtHourMin = 0, dtHourMinSec = 1, dtHourMinSecMil = 2 };
Q_ENUM_NS(TTimeViewStyle)

// Where an angle edit counts its angles from.
enum TAngleOrigin {
    aoTopCW = 0, // clockwise from the top: an azimuth
    aoRightCCW = 1, // counter-clockwise from the right
};
Q_ENUM_NS(TAngleOrigin)

// The intervals an angle edit may restrict its angle to, in degrees.
enum TAngleRange {
    arUnlimited = 0,
    ar0_90 = 1,
    ar0_180 = 2,
    ar0_360 = 3,
    ar30_30 = 4,
    ar45_45 = 5,
    ar60_60 = 6,
    ar90_90 = 7,
    ar45_90 = 8,
    ar180_180 = 9,
    ar89_89 = 10,
    ar1_270 = 11,
    ar1_179 = 12,
};
Q_ENUM_NS(TAngleRange)

// The parts an angle edit shows.
enum TAnglePrecision { apDegreesMinutesSeconds = 0, apDegreesMinutes = 1, apDegrees = 2 };
Q_ENUM_NS(TAnglePrecision)

} // namespace CmplxEdt

Q_DECLARE_OPERATORS_FOR_FLAGS(CmplxEdt::TSelectDirOpts)

using CmplxEdt::TAlignment;
using CmplxEdt::TAngleOrigin;
using CmplxEdt::TAnglePrecision;
using CmplxEdt::TAngleRange;
using CmplxEdt::TBorderStyle;
using CmplxEdt::TDateTimeStyle;
using CmplxEdt::TEditCharCase;
using CmplxEdt::TModifyByReturn;
using CmplxEdt::TModifyReason;
using CmplxEdt::TScrollStyle;
using CmplxEdt::TSelectDirOpt;
using CmplxEdt::TSelectDirOpts;
using CmplxEdt::TStepStyle;
using CmplxEdt::TTimeViewStyle;
using CmplxEdt::TUpDownDirection;
using enum CmplxEdt::TModifyReason;
using enum CmplxEdt::TModifyByReturn;
using enum CmplxEdt::TUpDownDirection;
using enum CmplxEdt::TAlignment;
using enum CmplxEdt::TScrollStyle;
using enum CmplxEdt::TEditCharCase;
using enum CmplxEdt::TBorderStyle;
using enum CmplxEdt::TStepStyle;
using enum CmplxEdt::TDateTimeStyle;
using enum CmplxEdt::TTimeViewStyle;
using enum CmplxEdt::TSelectDirOpt;
using enum CmplxEdt::TAngleOrigin;
using enum CmplxEdt::TAngleRange;
using enum CmplxEdt::TAnglePrecision;

// Posted to a complex edit: closes its pop-up without a chosen value.
inline constexpr QEvent::Type CloseUpEvent = QEvent::Type(QEvent::User + 2);
// Posted to a numeric edit: opens the calculator dialog on its value.
inline constexpr QEvent::Type CalculatorDialogEvent = QEvent::Type(QEvent::User + 1);

// The separators the ':' and '/' of an edit mask stand for.
inline constexpr QChar MaskTimeSeparator = u':';
inline constexpr QChar MaskDateSeparator = u'.';

// Translates an edit mask of the system ("mask;save literals;blank") into a
// Qt input mask ("mask;blank"). The digit letters swap meaning between the two
// ('0' is a required digit here, '9' an optional one; Qt has it the other way
// round), letters and alphanumerics get Qt's letters, literals that Qt would
// read as mask characters are escaped, and the blank defaults to '_'.
QString EditMaskToInputMask(const QString& editMask);

// A date or time part that cannot be encoded (year 0, an hour beyond a day).
TV_DECLARE_EXCEPTION(EConvertError, Exception);

// ---------------------------------------------------------------------------

// The pending pause after typing of one edit. At most one exists in the
// process: a change in any edit first delivers the pending pause of another.
class TModifyTimer : public QTimer
{
    Q_OBJECT

public:
    TModifyTimer(TCustomComplexEdit* edit, int interval);

    // The edit it serves.
    TCustomComplexEdit* Edit = nullptr;

    // The timer that is pending now, or none.
    static TModifyTimer* pending();

public Q_SLOTS:
    // The pause elapsed: releases the timer and sends mrTimeout to the edit.
    void Modify();
};

// The drop-down button at the right end of an edit: a glyph when one is given,
// else the drop-down arrow of a combo box.
class TComboSpeedButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit TComboSpeedButton(TCustomComplexEdit* edit);

    TCustomComplexEdit* edit() const { return m_edit; }
    QPixmap glyph() const { return m_glyph; }
    void setGlyph(const QPixmap& glyph);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    TCustomComplexEdit* m_edit;
    QPixmap m_glyph;
    bool m_hot = false;
};

// The up/down arrows of an edit: two auto-repeating buttons, one above the other.
class TUpDownArrows : public QWidget
{
    Q_OBJECT

public:
    explicit TUpDownArrows(QWidget* parent);

    QAbstractButton* upButton() const { return m_up; }
    QAbstractButton* downButton() const { return m_down; }

Q_SIGNALS:
    // A click or an auto-repeat on an arrow, with the modifiers held at the time.
    void step(bool up, Qt::KeyboardModifiers modifiers);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QAbstractButton* m_up;
    QAbstractButton* m_down;
};

// The area at the right end of the text that the edit paints (DrawPostfix);
// descendants put their own controls into it.
class TPostfixControl : public QWidget
{
    Q_OBJECT

public:
    explicit TPostfixControl(TCustomComplexEdit* edit);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TCustomComplexEdit* m_edit;
};

// The window an edit drops down: it shows any control under (or above) the
// edit, never takes the focus and closes like the list of a combo box.
class TPopupWindow : public QWidget
{
    Q_OBJECT

public:
    explicit TPopupWindow(TCustomComplexEdit* edit);

    TCustomComplexEdit* edit() const { return m_edit; }

    // Where a pop-up of the given size opens for an edit with the given
    // rectangle on a screen: below the edit when it fits, else above it, else
    // pinned to the screen edge on the side with more room; moved sideways to
    // stay on the screen. above tells which way it opened.
    static QPoint placement(const QRect& editRect, const QSize& size, const QRect& screen, bool* above = nullptr);

private:
    TCustomComplexEdit* m_edit;
};

// The list an edit in combo mode shows in its pop-up: the highlight follows
// the mouse, a release of the left button chooses, it never takes the focus.
class TPopupListBox : public QListWidget
{
    Q_OBJECT

public:
    // owner: the control that chooses the items (usually a complex edit).
    explicit TPopupListBox(QWidget* owner, QWidget* parent = nullptr);

    QWidget* owner() const { return m_owner; }

    // The height of one row: the owner's owner-drawn item height when it draws
    // the items itself, else the text height of "Gg" in the list's font.
    int rowHeight() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void selectAt(const QPoint& pos);

    QWidget* m_owner;
};

// ---------------------------------------------------------------------------

// The base of every data-entry edit.
class TCustomComplexEdit : public QLineEdit
{
    Q_OBJECT

    Q_PROPERTY(QString Text READ Text WRITE SetText)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
    Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
    Q_PROPERTY(QColor Color READ Color WRITE SetColor STORED false)
    Q_PROPERTY(bool EditorEnabled READ EditorEnabled WRITE SetEditorEnabled)
    Q_PROPERTY(bool ButtonShow READ ButtonShow WRITE SetButtonShow)
    Q_PROPERTY(int ButtonWidth READ ButtonWidth WRITE SetButtonWidth)
    Q_PROPERTY(bool ArrowsShow READ ArrowsShow WRITE SetArrowsShow)
    Q_PROPERTY(int ArrowsWidth READ ArrowsWidth WRITE SetArrowsWidth)
    Q_PROPERTY(QKeySequence ButtonKey READ ButtonKey WRITE SetButtonKey)
    Q_PROPERTY(QPixmap ButtonBitmap READ ButtonBitmap WRITE SetButtonBitmap)
    Q_PROPERTY(QString ButtonHint READ ButtonHint WRITE SetButtonHint)
    Q_PROPERTY(CmplxEdt::TAlignment Alignment READ Alignment WRITE SetAlignment)
    Q_PROPERTY(bool Multiline READ Multiline WRITE SetMultiline)
    Q_PROPERTY(CmplxEdt::TScrollStyle ScrollBars READ ScrollBars WRITE SetScrollBars)
    Q_PROPERTY(bool WordWrap READ WordWrap WRITE SetWordWrap)
    Q_PROPERTY(bool AllowNone READ AllowNone WRITE SetAllowNone)
    Q_PROPERTY(bool None READ GetNone WRITE SetNone)
    Q_PROPERTY(CmplxEdt::TModifyByReturn ModifyByReturn READ ModifyByReturn WRITE SetModifyByReturn)
    Q_PROPERTY(int ModifyTimeout READ ModifyTimeout WRITE SetModifyTimeout)
    Q_PROPERTY(bool ModifyByUpDown READ ModifyByUpDown WRITE SetModifyByUpDown)
    Q_PROPERTY(QString EditMask READ EditMask WRITE SetEditMask)
    Q_PROPERTY(CmplxEdt::TEditCharCase CharCase READ CharCase WRITE SetCharCase)
    Q_PROPERTY(int MaxLength READ MaxLength WRITE SetMaxLength)
    Q_PROPERTY(QChar PasswordChar READ PasswordChar WRITE SetPasswordChar)
    Q_PROPERTY(bool AutoSelect READ AutoSelect WRITE SetAutoSelect)
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE SetAutoSize)
    Q_PROPERTY(CmplxEdt::TBorderStyle BorderStyle READ BorderStyle WRITE SetBorderStyle)
    Q_PROPERTY(bool HideSelection READ HideSelection WRITE SetHideSelection)
    Q_PROPERTY(bool ComboMode READ ComboMode WRITE SetComboMode)
    Q_PROPERTY(QStringList ComboItems READ ComboItems WRITE SetComboItems)
    Q_PROPERTY(int ComboDropDownCount READ ComboDropDownCount WRITE SetComboDropDownCount)
    Q_PROPERTY(int ComboItemHeight READ ComboItemHeight WRITE SetComboItemHeight)
    Q_PROPERTY(int ComboDropDownWidth READ ComboDropDownWidth WRITE SetComboDropDownWidth)

public:
    explicit TCustomComplexEdit(QWidget* parent = nullptr);
    ~TCustomComplexEdit() override;

    // The text with its mask literals. Setting it shows the text without any
    // change handling: no change(), no modify timer, no modify notification.
    QString Text() const;
    void SetText(const QString& text);

    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool value);
    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool value);
    // The colour follows Enabled; writing it changes nothing.
    QColor Color() const;
    void SetColor(const QColor&) { }
    bool EditorEnabled() const { return m_editorEnabled; }
    void SetEditorEnabled(bool value);

    bool ButtonShow() const { return m_buttonShow; }
    void SetButtonShow(bool value);
    int ButtonWidth() const { return m_buttonWidth; }
    void SetButtonWidth(int value);
    bool ArrowsShow() const { return m_arrowsShow; }
    void SetArrowsShow(bool value);
    int ArrowsWidth() const { return m_arrowsWidth; }
    void SetArrowsWidth(int value);
    QKeySequence ButtonKey() const { return m_buttonKey; }
    virtual void SetButtonKey(const QKeySequence& value);
    QPixmap ButtonBitmap();
    void SetButtonBitmap(const QPixmap& value);
    QString ButtonHint() const;
    void SetButtonHint(const QString& value);

    TAlignment Alignment() const { return m_alignment; }
    void SetAlignment(TAlignment value);
    // Multi-line mode is kept and drawn while the edit is not being edited;
    // editing itself stays on one line.
    bool Multiline() const { return m_multiline; }
    void SetMultiline(bool value);
    TScrollStyle ScrollBars() const { return m_scrollBars; }
    void SetScrollBars(TScrollStyle value) { m_scrollBars = value; }
    bool WordWrap() const { return m_wordWrap; }
    void SetWordWrap(bool value);

    bool AllowNone() const { return m_allowNone; }
    virtual void SetAllowNone(bool value);
    // Whether the edit holds no value.
    virtual bool GetNone() const;
    virtual void SetNone(bool value);

    TModifyByReturn ModifyByReturn() const { return m_modifyByReturn; }
    void SetModifyByReturn(TModifyByReturn value) { m_modifyByReturn = value; }
    int ModifyTimeout() const { return m_modifyTimeout; }
    void SetModifyTimeout(int value);
    bool ModifyByUpDown() const { return m_modifyByUpDown; }
    virtual void SetModifyByUpDown(bool value);

    // The edit mask in the system's notation (see EditMaskToInputMask).
    QString EditMask() const { return m_editMask; }
    void SetEditMask(const QString& value);
    TEditCharCase CharCase() const { return m_charCase; }
    void SetCharCase(TEditCharCase value);
    // 0: no limit.
    int MaxLength() const { return m_maxLength; }
    void SetMaxLength(int value);
    // A null character shows the text as typed.
    QChar PasswordChar() const { return m_passwordChar; }
    void SetPasswordChar(QChar value);
    bool AutoSelect() const { return m_autoSelect; }
    void SetAutoSelect(bool value) { m_autoSelect = value; }
    bool AutoSize() const { return m_autoSize; }
    void SetAutoSize(bool value);
    TBorderStyle BorderStyle() const { return m_borderStyle; }
    void SetBorderStyle(TBorderStyle value);
    bool HideSelection() const { return m_hideSelection; }
    void SetHideSelection(bool value) { m_hideSelection = value; }

    bool ComboMode() const { return m_comboMode; }
    void SetComboMode(bool value);
    QStringList ComboItems() const { return m_comboItems; }
    void SetComboItems(const QStringList& value);
    int ComboDropDownCount() const { return m_comboDropDownCount; }
    void SetComboDropDownCount(int value) { m_comboDropDownCount = qMax(value, 0); }
    int ComboItemHeight() const { return m_comboItemHeight; }
    void SetComboItemHeight(int value) { m_comboItemHeight = qMax(value, 0); }
    int ComboDropDownWidth() const { return m_comboDropDownWidth; }
    void SetComboDropDownWidth(int value) { m_comboDropDownWidth = qMax(value, 0); }

    // The control shown in the pop-up; one the edit made for a drop-down is
    // freed when the pop-up closes.
    QWidget* PopupControl() const { return m_popupControl; }

    // Opens the pop-up, or closes it when it is open.
    virtual void DropDown();
    // Closes the pop-up; valueSelected tells closeUp() whether a value was chosen.
    virtual void CloseUp(bool valueSelected);
    bool isPopupVisible() const;
    TPopupWindow* popupWindow() const { return m_popupWindow.data(); }

    // Sends modify(reason) when the value text changed since the last
    // notification. One notification runs at a time in the process.
    void NotifyModify(TModifyReason reason);
    // One step by an arrow, a key or the wheel: change() once and, with
    // ModifyByUpDown, modify(mrUpDown) when the value text changed.
    void PerformUpDown(TUpDownDirection direction);

    // The text drawn while the edit is not being edited.
    virtual QString GetDisplayText() const;

    // Form loading: while it lasts nothing notifies; Loaded() ends it and takes
    // the value text as the last notified one.
    void beginLoading() { m_loading = true; }
    virtual void Loaded();
    bool isLoading() const { return m_loading; }

    // The postfix area at the right end of the text (created on first need).
    int postfixWidth() const;
    void setPostfixWidth(int width);
    TPostfixControl* postfix() const { return m_postfix; }
    // A control at the left end of the text area.
    QWidget* prefix() const { return m_prefix; }
    void setPrefix(QWidget* control);

    TComboSpeedButton* button() const { return m_button; }
    TUpDownArrows* arrows() const { return m_arrows; }
    // The combo list while the pop-up shows it.
    TPopupListBox* comboList() const;

    // Whether the combo list is drawn and measured by comboDraw() and comboMeasureItem().
    bool drawsComboItems() const { return isAssigned(&TCustomComplexEdit::comboDraw); }
    bool measuresComboItems() const { return isAssigned(&TCustomComplexEdit::comboMeasureItem); }

    // The edit accepts typing, steps and the button: enabled and not read-only.
    bool isEditingAllowed() const;

    // Chooses the list's item as Enter would, then sends modify(mrEnter)
    // (a click in the combo list).
    void chooseComboItem(TPopupListBox* list);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // The text changed by typing or by a change that is not a Text assignment.
    void change();
    // A completed edit (once per edit, with its reason).
    void modify(CmplxEdt::TModifyReason reason);
    // Before a drop-down; setting handled keeps the pop-up closed.
    void dropDown(bool& handled);
    // After the pop-up closed.
    void closeUp(bool valueSelected);
    // Combo mode: draws one item of the list (the list is then owner-drawn).
    void comboDraw(QPainter* canvas, int index, const QRect& rect, QStyle::State state);
    // Combo mode: measures one owner-drawn item.
    void comboMeasureItem(int index, int& height);
    // Combo mode: an item was chosen; the handler takes it instead of the edit.
    void comboSelected(int index);
    // Combo mode: before the list shows, with the item that will be selected.
    void comboDropDown(int& selectedIndex);

protected:
    // Hooks of the descendants.
    virtual void UpdateButtons();
    virtual void CheckValue() { }
    virtual void DoUpDown(TUpDownDirection) { }
    virtual bool IsValidChar(QChar) { return true; }
    virtual void ButtonClick();
    virtual QString GetValueText() const;
    virtual void DoModify(TModifyReason reason);
    virtual void DrawPrefix(QPainter* canvas, const QRect& rect);
    virtual void DrawPostfix(QPainter* canvas, const QRect& rect);
    virtual QWidget* CreatePopupControl() { return nullptr; }
    virtual void DestroyPopupControl(QWidget* control);
    virtual void PreparePopupControl(QWidget*) { }
    virtual void ComboSelected(TPopupListBox* list);
    // Ctrl+PageUp (0), Ctrl+PageDown (1), Ctrl+Home (2).
    virtual void SetSpecialValue(int) { }
    // The change handler, run on every change of the text.
    virtual void Change();
    // What a combo item shows in this kind of edit; false leaves it out.
    virtual bool ComboItemText(const QString& item, QString& shown) const;
    // Whether the button may be shown at all in this kind of edit.
    virtual bool buttonAvailable() const { return true; }
    // Key handling of the system: the key-down step, then the character step
    // (key set to a null character when swallowed).
    virtual void KeyDown(QKeyEvent* event, bool& handled);
    virtual void KeyPress(QChar& key);

    void setPopupControl(QWidget* control);
    // Whether the pop-up shows a control that the edit made for it.
    bool ownsPopupControl() const { return m_ownsPopupControl && isPopupVisible(); }
    // Runs change() unless the events are detached.
    void fireChange();
    // Shows a text as a normal change (change(), modify timer).
    void showText(const QString& text);
    bool inAssignment() const { return m_inAssignment; }
    QString lastModifiedText() const { return m_lastModifiedText; }
    void setLastModifiedText(const QString& text) { m_lastModifiedText = text; }
    // Closes the pop-up and delivers a pending pause while the object is whole;
    // the published classes call it first thing in their destructors.
    void dismantle();
    // The edit takes the focus unless it or a child of it has it already.
    void takeFocus();
    // Sends a key to the window as a dialog key (Enter: default button,
    // Escape: cancel).
    void sendDialogKey(int key);
    void runButtonAction();

    template<typename Signal> bool isAssigned(Signal signal) const
    {
        return isSignalConnected(QMetaMethod::fromSignal(signal));
    }

    // RAII guard of a Text assignment.
    class Assignment
    {
    public:
        explicit Assignment(TCustomComplexEdit* edit)
            : m_edit(edit)
            , m_saved(edit->m_inAssignment)
        {
            edit->m_inAssignment = true;
        }
        ~Assignment() { m_edit->m_inAssignment = m_saved; }

    private:
        TCustomComplexEdit* m_edit;
        bool m_saved;
    };

    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend class TModifyTimer;
    friend class TPostfixControl;
    friend class TPopupListBox;

    void onTextChanged();
    void onArrowStep(bool up, Qt::KeyboardModifiers modifiers);
    void UpdateEnabled();
    void applyMargins();
    void ensureButton();
    TPopupListBox* createComboList();
    bool isInsideEdit(const QWidget* widget) const;
    TCustomComplexEdit* ownerEdit();
    QString applyCharCase(const QString& text) const;
    void paintUnfocused(QPainter& painter);

    bool m_readOnly = false;
    QKeySequence m_buttonKey;
    TUpDownArrows* m_arrows = nullptr;
    bool m_editorEnabled = true;
    bool m_arrowsShow = true;
    int m_arrowsWidth = 16;
    bool m_buttonShow = true;
    int m_buttonWidth = 16;
    TComboSpeedButton* m_button = nullptr;
    TAlignment m_alignment = taLeftJustify;
    bool m_editing = false;
    bool m_enabled = true;
    QString m_lastModifiedText;
    TModifyByReturn m_modifyByReturn = mbrNone;
    int m_modifyTimeout = 0;
    bool m_modifyByUpDown = false;
    QWidget* m_prefix = nullptr;
    TPostfixControl* m_postfix = nullptr;
    TScrollStyle m_scrollBars = ssNone;
    bool m_wordWrap = false;
    bool m_multiline = false;
    QPointer<TPopupWindow> m_popupWindow;
    QPointer<QWidget> m_popupControl;
    QPointer<QWidget> m_popupControlParent;
    bool m_ownsPopupControl = false;
    bool m_allowNone = false;
    bool m_comboMode = false;
    QStringList m_comboItems;
    int m_comboDropDownCount = 0;
    int m_comboItemHeight = 0;
    int m_comboDropDownWidth = 0;
    bool m_inAssignment = false;

    QString m_editMask;
    TEditCharCase m_charCase = ecNormal;
    int m_maxLength = 0;
    QChar m_passwordChar;
    bool m_autoSelect = true;
    bool m_autoSize = true;
    TBorderStyle m_borderStyle = bsSingle;
    bool m_hideSelection = true;
    bool m_loading = false;
    int m_eventsDetached = 0;
    bool m_updatingEnabled = false;
    bool m_dismantled = false;
};

// ---------------------------------------------------------------------------
// Text edits

// The complex edit with its combo mode published: a list of suggested values
// dropped down under the edit. It also carries the events of the text and
// general edits: buttonClick() takes the place of the drop-down when
// something is connected to it, charValidate() may refuse a typed character,
// checkValue() runs where the edit normalises its value.
class TCustomTextEdit : public TCustomComplexEdit
{
    Q_OBJECT

public:
    explicit TCustomTextEdit(QWidget* parent = nullptr);

Q_SIGNALS:
    void buttonClick();
    void charValidate(QChar key, bool& valid);
    void checkValue();

protected:
    void CheckValue() override;
    bool IsValidChar(QChar key) override;
    void ButtonClick() override;
};

// The plain text edit, with a None state of its own that shows NoneText.
class TTextEdit : public TCustomTextEdit
{
    Q_OBJECT

    Q_PROPERTY(QString NoneText READ NoneText WRITE SetNoneText)

public:
    explicit TTextEdit(QWidget* parent = nullptr);
    ~TTextEdit() override;

    bool GetNone() const override { return m_textNone; }
    void SetNone(bool value) override;
    QString NoneText() const { return m_noneText; }
    void SetNoneText(const QString& value);

    QString GetDisplayText() const override;

protected:
    void Change() override;

private:
    bool m_textNone = false;
    QString m_noneText;
};

// The layer with visible arrows: the base of the numeric and date/time edits.
class TCustomUpDownEdit : public TCustomTextEdit
{
    Q_OBJECT

public:
    explicit TCustomUpDownEdit(QWidget* parent = nullptr);
};

// The general edit: its arrows step through upDown(), and the application may
// give it any control to show in its pop-up.
class TComplexEdit : public TCustomUpDownEdit
{
    Q_OBJECT

    Q_PROPERTY(QWidget* PopupControl READ PopupControl WRITE SetPopupControl)

public:
    explicit TComplexEdit(QWidget* parent = nullptr);
    ~TComplexEdit() override;

    // The edit forgets the control when it is destroyed.
    void SetPopupControl(QWidget* control) { setPopupControl(control); }

Q_SIGNALS:
    void upDown(CmplxEdt::TUpDownDirection direction);

protected:
    void DoUpDown(TUpDownDirection direction) override;
};

// ---------------------------------------------------------------------------
// Numeric edits

// The common base of the integer and float edits: range check, leading
// digits, step style and rounding of steps.
class TNumericEdit : public TCustomUpDownEdit
{
    Q_OBJECT

    Q_PROPERTY(bool RangeCheck READ RangeCheck WRITE SetRangeCheck)
    Q_PROPERTY(CmplxEdt::TStepStyle StepStyle READ StepStyle WRITE SetStepStyle)
    Q_PROPERTY(bool RoundUpDown READ RoundUpDown WRITE SetRoundUpDown)
    Q_PROPERTY(int LeadingDigits READ LeadingDigits WRITE SetLeadingDigits)

public:
    explicit TNumericEdit(QWidget* parent = nullptr);

    bool RangeCheck() const { return m_rangeCheck; }
    void SetRangeCheck(bool value);
    TStepStyle StepStyle() const { return m_stepStyle; }
    void SetStepStyle(TStepStyle value) { m_stepStyle = value; }
    // A step lands on a multiple of the step.
    bool RoundUpDown() const { return m_roundUpDown; }
    void SetRoundUpDown(bool value) { m_roundUpDown = value; }
    // The least number of digits before the decimal separator.
    int LeadingDigits() const { return m_leadingDigits; }
    void SetLeadingDigits(int value);

    void Loaded() override;

    // The pocket calculator of the pop-up (CalcPanels): its accumulator, the
    // pending operation and whether the next digit starts a new number.
    struct CalculatorState
    {
        double accumulator = 0;
        quint8 pending = 0;
        bool newEntry = false;
    };
    CalculatorState& calculatorState() { return m_calculatorState; }
    // Clears the pending operation of the calculator and drops down.
    void DropDown() override;

protected:
    // The full calculator dialog on the edit's value.
    virtual void ShowCalculatorDialog();
    QWidget* CreatePopupControl() override;
    void KeyPress(QChar& key) override;
    bool event(QEvent* event) override;
    friend class TCalculatorPanel;
    CalculatorState m_calculatorState;

    // What the integer and float edits share, on their values as numbers:
    // the range rule, re-writing the value after a setting changed, the check
    // of the shown text and the special values.
    virtual double numericValue() const = 0;
    virtual void setNumericValue(double value) = 0;
    // The text read as a number, before the range applies.
    virtual double parsedNumber() const = 0;
    virtual QString formatNumber(double value) const = 0;
    virtual double numericMinValue() const = 0;
    virtual double numericMaxValue() const = 0;

    // Unchanged while the range check is off, the range is inverted or both
    // bounds are 0; else limited to the bounds.
    template<typename T> T clampToRange(T value, T minValue, T maxValue) const
    {
        if (!m_rangeCheck || maxValue < minValue || (minValue == 0 && maxValue == 0)) {
            return value;
        }
        return qBound(minValue, value, maxValue);
    }
    // Stores a setting when it differs and writes the value again (limited,
    // reformatted, notified) unless there is none or the form is loading.
    template<typename T> void changeSetting(T& field, T value)
    {
        if (field == value) {
            return;
        }
        field = value;
        rewriteValue();
    }
    void rewriteValue();
    void CheckValue() override;
    void SetSpecialValue(int kind) override;

    // The text stays as typed: no reformatting on display or check.
    bool m_keepText = false;

private:
    bool m_rangeCheck = true;
    TStepStyle m_stepStyle = ssByValue;
    bool m_roundUpDown = true;
    int m_leadingDigits = 0;
};

class TCustomIntegerEdit : public TNumericEdit
{
    Q_OBJECT

    Q_PROPERTY(int Value READ Value WRITE SetValue)
    Q_PROPERTY(int MinValue READ MinValue WRITE SetMinValue)
    Q_PROPERTY(int MaxValue READ MaxValue WRITE SetMaxValue)
    Q_PROPERTY(int Step READ Step WRITE SetStep)
    Q_PROPERTY(int LargeStep READ LargeStep WRITE SetLargeStep)
    Q_PROPERTY(int SmallStep READ SmallStep WRITE SetSmallStep)
    Q_PROPERTY(int Precision READ Precision WRITE SetPrecision)

public:
    explicit TCustomIntegerEdit(QWidget* parent = nullptr);

    // The shown text read as an integer and limited to the range.
    int Value() const;
    // Shows the value (limited, rounded to Precision, padded) and notifies mrManual.
    void SetValue(int value);
    int MinValue() const { return m_minValue; }
    void SetMinValue(int value);
    int MaxValue() const { return m_maxValue; }
    void SetMaxValue(int value);
    int Step() const { return m_step; }
    void SetStep(int value);
    // Step x 10 unless set otherwise.
    int LargeStep() const;
    void SetLargeStep(int value);
    // (Step + 5) div 10, at least 1, unless set otherwise.
    int SmallStep() const;
    void SetSmallStep(int value);
    int Precision() const { return m_precision; }
    void SetPrecision(int value);

    // The integer part of a text (before "." or ","); MinValue when it is no number.
    int ParseInt(const QString& text) const;
    QString FormatInt(qint64 value) const;
    // The value limited to MinValue..MaxValue while the range check applies.
    qint64 Clamp(qint64 value) const;

protected:
    void DoUpDown(TUpDownDirection direction) override;
    bool IsValidChar(QChar key) override;
    bool ComboItemText(const QString& item, QString& shown) const override;
    double numericValue() const override { return Value(); }
    void setNumericValue(double value) override { SetValue(int(value)); }
    double parsedNumber() const override { return ParseInt(Text()); }
    QString formatNumber(double value) const override { return FormatInt(qint64(value)); }
    double numericMinValue() const override { return m_minValue; }
    double numericMaxValue() const override { return m_maxValue; }

private:
    int m_minValue = 0;
    int m_maxValue = 100;
    int m_step = 1;
    int m_largeStep = 0;
    int m_smallStep = 0;
    int m_precision = 0;
};

class TIntegerEdit : public TCustomIntegerEdit
{
    Q_OBJECT

public:
    explicit TIntegerEdit(QWidget* parent = nullptr);
    ~TIntegerEdit() override;
};

class TCustomFloatEdit : public TNumericEdit
{
    Q_OBJECT

    Q_PROPERTY(double Value READ Value WRITE SetValue)
    Q_PROPERTY(double MinValue READ MinValue WRITE SetMinValue)
    Q_PROPERTY(double MaxValue READ MaxValue WRITE SetMaxValue)
    Q_PROPERTY(double Step READ Step WRITE SetStep)
    Q_PROPERTY(double LargeStep READ LargeStep WRITE SetLargeStep)
    Q_PROPERTY(double SmallStep READ SmallStep WRITE SetSmallStep)
    Q_PROPERTY(int MaxSigns READ MaxSigns WRITE SetMaxSigns)
    Q_PROPERTY(bool Currency READ Currency WRITE SetCurrency)
    Q_PROPERTY(double Precision READ Precision WRITE SetPrecision)
    Q_PROPERTY(int Digits READ Digits WRITE SetDigits)
    Q_PROPERTY(bool AllowMinus READ AllowMinus WRITE SetAllowMinus)

public:
    explicit TCustomFloatEdit(QWidget* parent = nullptr);

    // The value last assigned while the text still shows it, else the text
    // read as a number and limited to the range.
    double Value() const;
    // Shows the value and notifies mrManual (not while Text is assigned).
    void SetValue(double value);
    double MinValue() const { return m_minValue; }
    void SetMinValue(double value);
    double MaxValue() const { return m_maxValue; }
    void SetMaxValue(double value);
    double Step() const { return m_step; }
    void SetStep(double value);
    // Step x 10 unless set otherwise.
    double LargeStep() const;
    void SetLargeStep(double value);
    // Step / 10 unless set otherwise.
    double SmallStep() const;
    void SetSmallStep(double value);
    // Characters of the default number text.
    int MaxSigns() const { return m_maxSigns; }
    void SetMaxSigns(int value);
    bool Currency() const { return m_currency; }
    void SetCurrency(bool value) { m_currency = value; }
    // Values are shown as multiples of it; 0 shows them as they are.
    double Precision() const { return m_precision; }
    void SetPrecision(double value) { m_precision = qMax(value, 0.0); }
    // Fixed decimals, -1 for the default number text.
    int Digits() const { return m_digits; }
    void SetDigits(int value);
    bool AllowMinus() const { return m_allowMinus; }
    void SetAllowMinus(bool value) { m_allowMinus = value; }

    double Clamp(double value) const;

    virtual QString FormatValue(double value) const;
    virtual double ParseValue() const;
    // Shows a value without a modify notification; NaN switches None on.
    virtual void DoSetValue(double value);

    QString GetDisplayText() const override;

protected:
    void DoUpDown(TUpDownDirection direction) override;
    bool IsValidChar(QChar key) override;
    bool ComboItemText(const QString& item, QString& shown) const override;
    void Change() override;
    double numericValue() const override { return Value(); }
    void setNumericValue(double value) override { SetValue(value); }
    double parsedNumber() const override { return ParseValue(); }
    QString formatNumber(double value) const override { return FormatValue(value); }
    double numericMinValue() const override { return m_minValue; }
    double numericMaxValue() const override { return m_maxValue; }

    // Sets the step sizes without renormalising (the station edit's steps).
    void setSteps(double step, double largeStep);
    // Sets the range without writing the value again (the angle edit writes
    // its three parts itself afterwards).
    void setBounds(double minValue, double maxValue);
    // The text was written without the value: the value is read from it again.
    void dropCachedValue() { m_hasCachedValue = false; }
    bool hasCachedValue() const { return m_hasCachedValue; }

private:
    bool m_allowMinus = true;
    double m_minValue = 0;
    double m_maxValue = 100;
    double m_step = 1;
    double m_largeStep = 0;
    double m_smallStep = 0;
    int m_maxSigns = 10;
    bool m_currency = false;
    double m_precision = 0;
    int m_digits = -1;
    double m_cachedValue = 0;
    bool m_hasCachedValue = false;
    bool m_settingValue = false;
};

class TFloatEdit : public TCustomFloatEdit
{
    Q_OBJECT

public:
    explicit TFloatEdit(QWidget* parent = nullptr);
    ~TFloatEdit() override;
};

// ---------------------------------------------------------------------------
// Station edit

// A station (chainage) along a route: pickets of 10^PlusDigits units, a plus
// sign and the rest, as in "12+34.50". The arrows and keys step the part of
// the text that holds the caret: the pickets, the rest or its decimals.
class TPicketEdit : public TCustomFloatEdit
{
    Q_OBJECT

    Q_PROPERTY(int Decimal READ Decimal WRITE SetDecimal)
    Q_PROPERTY(int PlusDigits READ PlusDigits WRITE SetPlusDigits)

public:
    explicit TPicketEdit(QWidget* parent = nullptr);
    ~TPicketEdit() override;

    // Decimals of the rest.
    int Decimal() const { return m_decimal; }
    void SetDecimal(int value);
    // Integer digits of the rest; at most 6.
    int PlusDigits() const { return m_plusDigits; }
    void SetPlusDigits(int value);

    QString FormatValue(double value) const override;
    double ParseValue() const override;

protected:
    void DoUpDown(TUpDownDirection direction) override;
    void DoModify(TModifyReason reason) override;
    bool ComboItemText(const QString& item, QString& shown) const override;

private:
    int m_decimal = 2;
    int m_plusDigits = 2;
};

// A map scale ratio as text: "500:1" for 500 and more than 1, "1:500" for
// 0.002; empty for 0, a negative ratio or a failure. digits bounds the
// characters of the number.
QString FormatScaleRatio(double ratio, int digits = 6);

// ---------------------------------------------------------------------------
// Date and time edit

// Dates and times are day counts: whole days since 30.12.1899 plus the
// fraction of a day.
using TDateTime = double;

// One date-time value as fixed-width text in an edit mask: "dd-mm-yyyy",
// "hh:nn:ss.t" or both. Steps change the part of the text under the caret.
class TCustomDateTimeEdit : public TCustomUpDownEdit
{
    Q_OBJECT

    Q_PROPERTY(CmplxEdt::TDateTimeStyle Style READ Style WRITE SetStyle)
    Q_PROPERTY(CmplxEdt::TTimeViewStyle TimeView READ TimeView WRITE SetTimeView)
    Q_PROPERTY(double DateTime READ GetDateTime WRITE SetDateTime)
    Q_PROPERTY(int DateYear READ DateYear WRITE SetDateYear)
    Q_PROPERTY(int DateMonth READ DateMonth WRITE SetDateMonth)
    Q_PROPERTY(int DateDay READ DateDay WRITE SetDateDay)
    Q_PROPERTY(int TimeHour READ TimeHour WRITE SetTimeHour)
    Q_PROPERTY(int TimeMinute READ TimeMinute WRITE SetTimeMinute)
    Q_PROPERTY(int TimeSecond READ TimeSecond WRITE SetTimeSecond)
    Q_PROPERTY(int TimeMSecond READ TimeMSecond WRITE SetTimeMSecond)

public:
    explicit TCustomDateTimeEdit(QWidget* parent = nullptr);

    TDateTimeStyle Style() const { return m_style; }
    // Keeps the value across the change (a time gets the date 01.01.2000).
    void SetStyle(TDateTimeStyle value);
    TTimeViewStyle TimeView() const { return m_timeView; }
    void SetTimeView(TTimeViewStyle value);

    // The shown date and time by the style.
    TDateTime GetDateTime() const;
    // Shows the value and notifies mrManual.
    void SetDateTime(TDateTime value);
    // Shows the value without a notification; with AllowNone the date 0 (a
    // negative time) empties the edit.
    void DoSetDateTime(TDateTime value);

    // The parts of the value; setting one keeps the others and wraps it into
    // its range. Date parts are ignored under dtTime, time parts under dtDate.
    int DateYear() const;
    void SetDateYear(int value);
    int DateMonth() const;
    void SetDateMonth(int value);
    int DateDay() const;
    void SetDateDay(int value);
    int TimeHour() const;
    void SetTimeHour(int value);
    int TimeMinute() const;
    void SetTimeMinute(int value);
    int TimeSecond() const;
    void SetTimeSecond(int value);
    int TimeMSecond() const;
    void SetTimeMSecond(int value);

    void SetNone(bool value) override;
    void Loaded() override;

    static QString DateToText(TDateTime value);
    static QString TimeToText(TTimeViewStyle view, TDateTime value);
    // Texts that do not read as dates give 0 (30.12.1899); times without ":" give 0.
    static TDateTime TextToDate(const QString& text);
    static TDateTime TextToTime(const QString& text);
    // Raise EConvertError for parts that cannot be encoded.
    static TDateTime EncodeDate(int year, int month, int day);
    static TDateTime EncodeTime(int hour, int minute, int second, int msecond);
    static TDateTime fromDateTime(const QDateTime& dateTime);

protected:
    void CheckValue() override;
    void DoUpDown(TUpDownDirection direction) override;
    bool IsValidChar(QChar key) override;
    void SetSpecialValue(int kind) override;
    void focusInEvent(QFocusEvent* event) override;
    // An empty edit with the focus shows its caret on an empty field.
    void paintEvent(QPaintEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // The month calendar, or the clock in the time style.
    QWidget* CreatePopupControl() override;
    void Change() override;

private:
    void applyMask();
    void setTimeParts(int hour, int minute, int second, int msecond);
    void setDateParts(int year, int month, int day);

    TDateTimeStyle m_style = dtDate;
    TTimeViewStyle m_timeView = dtHourMinSec;
    // While an empty edit is being typed into: where the next digit goes,
    // whatever the caret's place; -1 otherwise.
    int m_fillPosition = -1;
};

class TTimeEdit : public TCustomDateTimeEdit
{
    Q_OBJECT

public:
    explicit TTimeEdit(QWidget* parent = nullptr);
    ~TTimeEdit() override;
};

// ---------------------------------------------------------------------------
// Folder edit

// A path edit with a browse button that may accept files dropped on it.
class TCustomFileDirEdit : public TCustomComplexEdit
{
    Q_OBJECT

    Q_PROPERTY(bool AcceptFiles READ AcceptFiles WRITE SetAcceptFiles)

public:
    explicit TCustomFileDirEdit(QWidget* parent = nullptr);

    bool AcceptFiles() const { return m_acceptFiles; }
    void SetAcceptFiles(bool value);

Q_SIGNALS:
    // After something was dropped on the edit.
    void dropFiles();

protected:
    // Takes the first dropped path.
    virtual void DropFile(const QString& fileName) = 0;
    virtual void Browse() { }
    void ButtonClick() override { Browse(); }

    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool m_acceptFiles = false;
};

// The folder edit: its text is the folder, its button opens the folder browser.
class TFolderEdit : public TCustomFileDirEdit
{
    Q_OBJECT

    Q_PROPERTY(QString Directory READ Directory WRITE SetDirectory)
    Q_PROPERTY(QString Root READ Root WRITE SetRoot)
    Q_PROPERTY(QString Instruction READ Instruction WRITE SetInstruction)
    Q_PROPERTY(CmplxEdt::TSelectDirOpts Options READ Options WRITE SetOptions)

public:
    explicit TFolderEdit(QWidget* parent = nullptr);
    ~TFolderEdit() override;

    // The folder is the edit's text, typed or set.
    QString Directory() const { return Text(); }
    void SetDirectory(const QString& value) { SetText(value); }
    QString Root() const { return m_root; }
    void SetRoot(const QString& value) { m_root = value; }
    QString Instruction() const { return m_instruction; }
    void SetInstruction(const QString& value) { m_instruction = value; }
    TSelectDirOpts Options() const { return m_options; }
    void SetOptions(TSelectDirOpts value) { m_options = value; }

protected:
    void DropFile(const QString& fileName) override;
    void Browse() override;
    void CheckValue() override { }

private:
    QString m_root;
    QString m_instruction;
    TSelectDirOpts m_options = sdNewUI;
};

// ---------------------------------------------------------------------------
// Angle edit

class TAngleEdit;

// An angle split into the parts an angle edit shows.
struct TAngleParts
{
    bool negative = false;
    int degrees = 0;
    int minutes = 0;
    double seconds = 0;
};

// The interval of a range in degrees (0 and 360 for arUnlimited, which the
// dial uses).
void AngleRangeBounds(TAngleRange range, double& minValue, double& maxValue);
// The four angles of the pop-up's quick buttons for a range.
std::array<int, 4> AngleRangeQuickAngles(TAngleRange range);
// An angle brought into a range: rounded to thousandths of an arc-second,
// turned by the range's width (not by whole turns) until it lies inside, then
// limited to its bounds. arUnlimited leaves
// the angle as it is, except that an angle beyond any real turn count loses
// its whole turns. Non-finite angles come back unchanged.
double WrapAngleToRange(double degrees, TAngleRange range);
// The parts of an angle in whole thousandths of an arc-second; non-finite
// angles give zero parts.
TAngleParts SplitAngle(double degrees);

// A part of an angle edit (minutes or seconds) in its postfix area: a
// borderless float edit that hands the angle's concerns to its angle edit.
class TMinSecEdit : public TFloatEdit
{
    Q_OBJECT

public:
    TMinSecEdit(TAngleEdit* angleEdit, QWidget* parent);
    ~TMinSecEdit() override;

    TAngleEdit* angleEdit() const { return m_angleEdit; }
    // Shows a value as a Text assignment would: no change, no notification.
    void showValue(double value);

    void DropDown() override;
    void CloseUp(bool valueSelected) override;

protected:
    void SetSpecialValue(int kind) override;
    void ButtonClick() override;
    void DoModify(TModifyReason reason) override;
    void DoUpDown(TUpDownDirection direction) override;
    void Change() override;
    void KeyDown(QKeyEvent* event, bool& handled) override;
    // Keys that both parts share: Enter and Escape.
    bool commonKey(QKeyEvent* event, bool& handled);
    bool event(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

    friend class TAngleEdit;
    TAngleEdit* m_angleEdit;
};

class TMinutesEdit : public TMinSecEdit
{
    Q_OBJECT

public:
    using TMinSecEdit::TMinSecEdit;

protected:
    void KeyDown(QKeyEvent* event, bool& handled) override;
};

class TSecondsEdit : public TMinSecEdit
{
    Q_OBJECT

public:
    using TMinSecEdit::TMinSecEdit;

protected:
    void KeyDown(QKeyEvent* event, bool& handled) override;
};

// An angle as degrees, minutes and seconds in one control: the edit's own
// text is the signed whole degrees; the minutes and seconds parts stand in
// its postfix area behind the signs "°", "'" and "\"".
class TAngleEdit : public TCustomFloatEdit
{
    Q_OBJECT

    Q_PROPERTY(double Angle READ Angle WRITE SetAngle)
    Q_PROPERTY(double Degrees READ Degrees WRITE SetDegrees)
    Q_PROPERTY(double Minutes READ Minutes WRITE SetMinutes)
    Q_PROPERTY(double Seconds READ Seconds WRITE SetSeconds)
    Q_PROPERTY(CmplxEdt::TAngleOrigin Origin READ Origin WRITE SetOrigin)
    Q_PROPERTY(CmplxEdt::TAngleRange Range READ Range WRITE SetRange)
    Q_PROPERTY(CmplxEdt::TAnglePrecision Precision READ AnglePrecision WRITE SetAnglePrecision)
    Q_PROPERTY(bool LeadingZeros READ LeadingZeros WRITE SetLeadingZeros)
    Q_PROPERTY(int SecondsDigits READ SecondsDigits WRITE SetSecondsDigits)
    Q_PROPERTY(bool EnterSelectsNext READ EnterSelectsNext WRITE SetEnterSelectsNext)

public:
    explicit TAngleEdit(QWidget* parent = nullptr);
    ~TAngleEdit() override;

    // sign x (|degrees| + minutes / 60 + seconds / 3600); the sign is the
    // degrees text's, so "-0" with 30 minutes reads -0.5.
    double Angle() const;
    // Splits the angle into the parts (wrapped into the range) and notifies
    // mrManual; NaN sets None, infinities are refused (nothing changes).
    void SetAngle(double degrees);
    double GetAngleRadians() const;
    void SetAngleRadians(double radians);

    double Degrees() const;
    void SetDegrees(double value);
    double Minutes() const;
    void SetMinutes(double value);
    double Seconds() const;
    void SetSeconds(double value);

    TAngleOrigin Origin() const { return m_origin; }
    void SetOrigin(TAngleOrigin value);
    TAngleRange Range() const { return m_range; }
    void SetRange(TAngleRange value);
    TAnglePrecision AnglePrecision() const { return m_anglePrecision; }
    void SetAnglePrecision(TAnglePrecision value);
    // The minutes and seconds parts show two integer digits.
    bool LeadingZeros() const { return m_leadingZeros; }
    void SetLeadingZeros(bool value);
    // Room for that many decimals in the seconds part; -1..3.
    int SecondsDigits() const { return m_secondsDigits; }
    void SetSecondsDigits(int value);
    // Enter in a part moves on (the property tree's in-place editor).
    bool EnterSelectsNext() const { return m_enterSelectsNext; }
    void SetEnterSelectsNext(bool value) { m_enterSelectsNext = value; }

    TMinutesEdit* minutesEdit() const { return m_minutes; }
    TSecondsEdit* secondsEdit() const { return m_seconds; }
    QWidget* degreeSign() const { return m_signs[0]; }
    QWidget* minuteSign() const { return m_signs[1]; }
    QWidget* secondSign() const { return m_signs[2]; }

    bool GetNone() const override;
    void SetNone(bool value) override;
    void SetAllowNone(bool value) override;
    void SetModifyByUpDown(bool value) override;
    void SetButtonKey(const QKeySequence& value) override;

    void Loaded() override;

    // Moves the focus to the control after this edit in the window's tab order.
    virtual void FocusNextControl();
    // The calculator dialog on the angle.
    void RunCalculator();

protected:
    friend class TMinSecEdit;
    friend class TMinutesEdit;
    friend class TSecondsEdit;

    void UpdateButtons() override;
    void CheckValue() override;
    void DoUpDown(TUpDownDirection direction) override;
    QString GetValueText() const override;
    QWidget* CreatePopupControl() override;
    void KeyDown(QKeyEvent* event, bool& handled) override;
    void Change() override;
    void SetSpecialValue(int kind) override;
    bool buttonAvailable() const override { return true; }
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

    // Writes the parts of an angle without a modify notification.
    void writeAngle(double degrees);
    // A modify notification that a part passes on.
    void modifyFromPart(TModifyReason reason);
    // A step of the angle in the part that has the focus.
    void stepAngle(TUpDownDirection direction, int part);
    void applyPartStates();
    void moveFocusTo(QLineEdit* part, bool caretAtEnd);
    // The dial of an open pop-up shows the angle again.
    void updateDial();

private:
    TMinutesEdit* m_minutes = nullptr;
    TSecondsEdit* m_seconds = nullptr;
    QWidget* m_signs[3] = {nullptr, nullptr, nullptr};
    TAngleOrigin m_origin = aoTopCW;
    TAngleRange m_range = arUnlimited;
    TAnglePrecision m_anglePrecision = apDegreesMinutesSeconds;
    bool m_leadingZeros = true;
    int m_secondsDigits = -1;
    bool m_enterSelectsNext = false;
    bool m_constructed = false;
};

// ---------------------------------------------------------------------------
// Pop-up panels of the angle and date/time edits

class QMenu;

// A speed button of a pop-up panel: a right click in a pop-up does nothing.
class TPopupSpeedButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit TPopupSpeedButton(QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

    bool m_hot = false;
};

// A label of a pop-up panel that may be clicked; a right click does nothing.
class TPopupLabel : public QLabel
{
    Q_OBJECT

public:
    explicit TPopupLabel(const QString& text = QString(), QWidget* parent = nullptr);

Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// Pixel-by-pixel drawing with smooth edges, shared by the dial and the clock:
// each figure gives every pixel of a square around a centre a coverage from
// the pixel's distance to the figure, and its colour is blended in by it.
class TCoverageCanvas
{
public:
    TCoverageCanvas(QImage& image, QPointF centre, int radius);

    // Coverage 1 up to full, falling to 0 at zero (full < zero).
    static double coverage(double distance, double full, double zero);
    // 0 up to radius - 1, rising to 1 at radius, 1 up to radius + 1, 0 at radius + 2.
    static double ringCoverage(double distance, double radius);
    // Distance to the segment from a to b (to a for segments of length 1 or less).
    static double segmentDistance(QPointF p, QPointF a, QPointF b);
    // The point at a radius in a direction clockwise from the top (radians).
    QPointF polar(double radius, double direction) const;

    // Visits the square of side 2R + 3 around the centre; distance gives the
    // pixel's coverage, colour is blended in with strength x coverage.
    template<typename F> void draw(const QColor& colour, double strength, F coverageOf)
    {
        const int left = int(std::floor(m_centre.x())) - m_radius - 1;
        const int top = int(std::floor(m_centre.y())) - m_radius - 1;
        const int side = 2 * m_radius + 3;
        for (int y = top; y < top + side; ++y) {
            for (int x = left; x < left + side; ++x) {
                const double c = coverageOf(QPointF(x, y)) * strength;
                if (c > 0) {
                    blend(x, y, colour, c);
                }
            }
        }
    }

    QPointF centre() const { return m_centre; }
    int radius() const { return m_radius; }

private:
    void blend(int x, int y, const QColor& colour, double c);

    QImage& m_image;
    QPointF m_centre;
    int m_radius;
};

// A pop-up's dial that a left-button drag sets: each point of the drag goes
// to track(), and letting go closes the pop-up of dragTarget().
class TDragDial : public QWidget
{
public:
    explicit TDragDial(QWidget* parent);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    virtual void track(const QPoint& pos) = 0;
    // The edit whose pop-up the drag's end closes; none outside a pop-up.
    virtual QObject* dragTarget() const = 0;

private:
    bool m_tracking = false;
};

// The dial of the angle pop-up: the angle as a pointer on a ring with the
// range's ticks; dragging on it chooses an angle.
class TAngleSelector : public TDragDial
{
    Q_OBJECT

public:
    explicit TAngleSelector(QWidget* parent);

    TAngleEdit* edit() const;
    // The angle a drag to a point chooses (rounded to ten minutes, wrapped and
    // limited to the edit's range).
    double angleAt(const QPoint& pos) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void track(const QPoint& pos) override;
    QObject* dragTarget() const override;
};

// The angle edit's pop-up: four quick angles of its range, the dial and the
// calculator button.
class TAnglePanel : public QWidget
{
    Q_OBJECT

public:
    explicit TAnglePanel(TAngleEdit* edit);

    TAngleEdit* edit() const { return m_edit; }
    TAngleSelector* selector() const { return m_selector; }
    TPopupSpeedButton* quickButton(int index) const { return m_quick[index]; }
    TPopupSpeedButton* calculatorButton() const { return m_calculator; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    TAngleEdit* m_edit;
    TAngleSelector* m_selector;
    TPopupSpeedButton* m_quick[4];
    TPopupSpeedButton* m_calculator;
};

// An arrow button of the date pop-up: 0 previous month, 1 next month, 2
// previous year, 3 next year.
class TDateSpeedButton : public TPopupSpeedButton
{
    Q_OBJECT

public:
    TDateSpeedButton(int kind, QWidget* parent);

    int kind() const { return m_kind; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_kind;
};

// The day grid of the date pop-up: six weeks from the Monday on or before the
// first of the edit's month; a drag marks a day, the release chooses it.
class TDateSelector : public QWidget
{
    Q_OBJECT

public:
    explicit TDateSelector(QWidget* parent);

    TCustomDateTimeEdit* edit() const;
    // The date of the first cell for a month: the Monday on or before its first day.
    static TDateTime firstCellDate(int year, int month);
    // The date under a point of the grid.
    TDateTime dateAt(const QPoint& pos) const;
    // The first of the month the grid shows (its panel's).
    QDate shownMonth() const;
    // The rectangle of a cell (column 0..6, row 1..6).
    static QRect cellRect(int column, int row);
    TDateTime hoveredDate() const { return m_hovered; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TDateTime m_hovered = 0;
};

// The date/time edit's month calendar: month and year with their arrows and
// menus, the day grid and today's date.
class TDatePanel : public QWidget
{
    Q_OBJECT

public:
    explicit TDatePanel(TCustomDateTimeEdit* edit);

    TCustomDateTimeEdit* edit() const { return m_edit; }
    TDateSelector* selector() const { return m_selector; }
    TPopupLabel* monthLabel() const { return m_month; }
    TPopupLabel* yearLabel() const { return m_year; }
    TPopupLabel* todayLabel() const { return m_today; }
    TDateSpeedButton* arrow(int kind) const { return m_arrows[kind]; }
    // The menus of the last click on the month and year labels.
    QMenu* monthMenu() const { return m_monthMenu; }
    QMenu* yearMenu() const { return m_yearMenu; }

    // How far above the mouse the month menu opens, so that the month opens under it.
    static int monthMenuOffset(int month);
    // The months of the menu by seasons, 0 for a separator.
    static const std::array<int, 16>& monthMenuOrder();

    // Shows the edit's month and year and repaints the grid.
    void refresh();
    // The first of the month the grid shows: the edit's, or today's (and
    // where the user turned from it) while the edit is empty.
    QDate shownMonth() const;
    void showMonthMenu(const QPoint& globalPos);
    void showYearMenu(const QPoint& globalPos);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void step(int kind);

    TCustomDateTimeEdit* m_edit;
    QDate m_emptyMonth;
    TDateSelector* m_selector;
    TPopupLabel* m_month;
    TPopupLabel* m_year;
    TPopupLabel* m_today;
    TDateSpeedButton* m_arrows[4];
    QMenu* m_monthMenu = nullptr;
    QMenu* m_yearMenu = nullptr;
};

// The clock of the time pop-up: an hour and a minute hand; a drag moves both.
class TTimeSelector : public TDragDial
{
    Q_OBJECT

public:
    explicit TTimeSelector(QWidget* parent);

    TCustomDateTimeEdit* edit() const;
    // The date-time a drag to a point gives from the current one: the time of
    // the point on a 12-hour face in the half of the day nearer the current time.
    TDateTime timeAt(const QPoint& pos, TDateTime current) const;
    // The same from the mouse's angle around the centre (radians, 0 at the
    // bottom, -pi/2 at the right, pi/2 at the left, pi at the top).
    static TDateTime timeAtAngle(double angle, TDateTime current);

protected:
    void paintEvent(QPaintEvent* event) override;
    void track(const QPoint& pos) override;
    QObject* dragTarget() const override;
};

// The date/time edit's clock pop-up: four whole hours, the clock and the
// current time, refreshed every second.
class TTimePanel : public QWidget
{
    Q_OBJECT

public:
    explicit TTimePanel(TCustomDateTimeEdit* edit);

    TCustomDateTimeEdit* edit() const { return m_edit; }
    TTimeSelector* selector() const { return m_selector; }
    TPopupLabel* nowLabel() const { return m_now; }
    TPopupSpeedButton* hourButton(int index) const { return m_hours[index]; }
    QTimer* timer() const { return m_timer; }

    // "Сейчас: " with the current time.
    static QString nowText();
    void updateNow();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    TCustomDateTimeEdit* m_edit;
    TTimeSelector* m_selector;
    TPopupLabel* m_now;
    TPopupSpeedButton* m_hours[4];
    QTimer* m_timer;
};
