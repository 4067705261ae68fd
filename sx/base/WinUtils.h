#pragma once

// Services the library's controls and commands share: the state of the
// modifier keys and mouse buttons, painting a window's background and scroll
// bars into a painter (for controls that paint themselves into memory), menu
// items made from a plain record, and the characters menus may choose as
// automatic accelerators.

#include <QColor>
#include <QFlags>
#include <QString>

class QAbstractScrollArea;
class QAction;
class QMenu;
class QObject;
class QPainter;
class QWidget;

// The class library's shift-state bits.
enum TShiftStateFlag {
    ssShift = 0x01,
    ssAlt = 0x02,
    ssCtrl = 0x04,
    ssLeft = 0x08,
    ssRight = 0x10,
    ssMiddle = 0x20,
};
Q_DECLARE_FLAGS(TShiftState, TShiftStateFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(TShiftState)

// A menu command as a plain record. The empty verb is visible, has no image
// and nothing else set.
struct TMenuVerb
{
    QString Caption;
    bool Checked = false;
    bool Default = false;
    bool Disabled = false;
    bool RadioItem = false;
    int ShortCut = 0; // a QKeySequence key combination, 0 for none
    bool Visible = true;
    int ImageIndex = -1;
};

// Whether the key is down at this moment.
bool IsCtrlDown();
bool IsShiftDown();
bool IsAltDown();
// The shift state of these modifiers and buttons.
TShiftState ShiftStateOf(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons);
// The shift state of this moment.
TShiftState GetShiftStateNow();

// Fills the window's whole rectangle, from its top-left corner, with color;
// an invalid color stands for the window colour of its palette. Nothing
// without a window or painter.
void FillWindowBackground(QWidget* window, QPainter* painter, const QColor& color = QColor());
// Draws the visible scroll bars of window in its style at their places
// relative to the window, and the square where both meet as dialog
// background; reports which bars are visible (each output may be null).
void DrawThemedScrollBars(
    QAbstractScrollArea* window, QPainter* painter, bool* verticalVisible, bool* horizontalVisible);

// A new action owned by owner with the verb's caption, check and radio state,
// enabled state, shortcut and visibility; Default shows in a bold font, and
// the verb's Default, RadioItem and ImageIndex stay as the action's properties
// "Default", "RadioItem" and "ImageIndex".
QAction* CreateMenuItem(const TMenuVerb& verb, QObject* owner);

// The characters menus may choose as accelerators: digits, Latin capitals,
// Cyrillic capitals and small letters.
QString ValidMenuHotkeys();
void SetValidMenuHotkeys(const QString& characters);
// caption with an accelerator: unchanged when it has one ("&" before a
// character other than "&"), else "&" before its first character that is a
// valid accelerator (compared ignoring case) and not in usedKeys, when there
// is one. The chosen key, upper-cased, is added to usedKeys.
QString InsertAutoHotkey(const QString& caption, QString& usedKeys);
// Gives every item of the menu without an accelerator one of its own.
void SetAutoHotkeys(QMenu* menu);
