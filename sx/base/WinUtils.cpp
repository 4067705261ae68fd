/*
 * Helpers for input state, for painting widgets into a given painter, and for building menus. Most
 * keep no state; the exception is the string of permitted accelerator characters, which
 * SetValidMenuHotkeys replaces for the whole process and InsertAutoHotkey consults. SetAutoHotkeys
 * gathers the keys already taken in a menu, then lets InsertAutoHotkey choose for the remaining
 * items, with usedKeys carrying the claims from one item to the next.
 */
#include "sx/base/WinUtils.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>

namespace {

// Returned by reference so the setter can assign through it; the string is built at the first
// call.
QString& validMenuHotkeys()
{
    static QString characters = QStringLiteral("1234567890ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                               "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдеёжзийклмнопрстуфхцчшщъыьэюя");
    return characters;
}

// The position of the accelerator character, -1 when the caption has none.
qsizetype acceleratorPosition(const QString& caption)
{
    // A doubled "&" is a literal ampersand, so both characters are stepped over: "A&&B&C" gives 5,
    // the position of C. The loop bound leaves a trailing "&" out, as nothing follows it.
    for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] == u'&') {
            if (caption[i + 1] != u'&') {
                return i + 1;
            }
            ++i;
        }
    }
    return -1;
}

// Where a widget lies within one of its ancestors.
QRect placeIn(const QWidget* widget, const QWidget* ancestor)
{
    // mapTo adds up the offsets of the widgets in between; a scroll bar sits in a container inside
    // its scroll area, so its own pos() would not do.
    return QRect(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
}

bool drawScrollBar(QScrollBar* bar, QWidget* window, QPainter* painter)
{
    // isVisibleTo tells whether the bar would show if the window did, so a hidden window can be
    // painted too.
    if (!bar || !bar->isVisibleTo(window)) {
        return false;
    }
    bar->render(painter, placeIn(bar, window).topLeft(), QRegion(), QWidget::DrawChildren);
    return true;
}

} // namespace

bool IsCtrlDown()
{
    // Asks the window system for the current state; keyboardModifiers() would give the state as of
    // the last event received.
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
}

bool IsShiftDown()
{
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
}

bool IsAltDown()
{
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier);
}

TShiftState ShiftStateOf(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons)
{
    TShiftState state;
    state.setFlag(ssShift, modifiers.testFlag(Qt::ShiftModifier));
    state.setFlag(ssAlt, modifiers.testFlag(Qt::AltModifier));
    state.setFlag(ssCtrl, modifiers.testFlag(Qt::ControlModifier));
    state.setFlag(ssLeft, buttons.testFlag(Qt::LeftButton));
    state.setFlag(ssRight, buttons.testFlag(Qt::RightButton));
    state.setFlag(ssMiddle, buttons.testFlag(Qt::MiddleButton));
    return state;
}

TShiftState GetShiftStateNow()
{
    return ShiftStateOf(QGuiApplication::queryKeyboardModifiers(), QGuiApplication::mouseButtons());
}

void FillWindowBackground(QWidget* window, QPainter* painter, const QColor& color)
{
    if (!window || !painter) {
        return;
    }
    painter->fillRect(
        QRect(QPoint(0, 0), window->size()), color.isValid() ? color : window->palette().color(QPalette::Base));
}

void DrawThemedScrollBars(
    QAbstractScrollArea* window, QPainter* painter, bool* verticalVisible, bool* horizontalVisible)
{
    if (!window || !painter) {
        return;
    }
    const bool vertical = drawScrollBar(window->verticalScrollBar(), window, painter);
    const bool horizontal = drawScrollBar(window->horizontalScrollBar(), window, painter);
    // The corner takes its column from the vertical bar and its row from the horizontal one: bars
    // at x 184 and y 84, both 16 thick, leave a 16 by 16 square at (184, 84).
    if (vertical && horizontal) {
        const QRect v = placeIn(window->verticalScrollBar(), window);
        const QRect h = placeIn(window->horizontalScrollBar(), window);
        painter->fillRect(QRect(v.left(), h.top(), v.width(), h.height()), window->palette().color(QPalette::Window));
    }
    if (verticalVisible) {
        *verticalVisible = vertical;
    }
    if (horizontalVisible) {
        *horizontalVisible = horizontal;
    }
}

QAction* CreateMenuItem(const TMenuVerb& verb, QObject* owner)
{
    auto* action = new QAction(verb.Caption, owner);
    // A radio item must be checkable even while unchecked, or it could not be selected later.
    action->setCheckable(verb.Checked || verb.RadioItem);
    action->setChecked(verb.Checked);
    action->setEnabled(!verb.Disabled);
    action->setShortcut(QKeySequence(verb.ShortCut));
    action->setVisible(verb.Visible);
    if (verb.Default) {
        QFont font = action->font();
        font.setBold(true);
        action->setFont(font);
    }
    action->setProperty("Default", verb.Default);
    action->setProperty("RadioItem", verb.RadioItem);
    action->setProperty("ImageIndex", verb.ImageIndex);
    return action;
}

QString ValidMenuHotkeys()
{
    return validMenuHotkeys();
}

void SetValidMenuHotkeys(const QString& characters)
{
    validMenuHotkeys() = characters;
}

QString InsertAutoHotkey(const QString& caption, QString& usedKeys)
{
    if (const qsizetype existing = acceleratorPosition(caption); existing >= 0) {
        // usedKeys holds capitals, so the key is raised before it is added and a later lookup
        // ignores case.
        usedKeys += caption[existing].toUpper();
        return caption;
    }
    const QString& valid = validMenuHotkeys();
    for (qsizetype i = 0; i < caption.size(); ++i) {
        const QChar key = caption[i].toUpper();
        // With "C" used, "Copy" passes over its first letter and becomes "C&opy", leaving "CO" in
        // usedKeys. When no character qualifies, the caption comes back as it was.
        if (caption[i] == u'&' || usedKeys.contains(key) || !valid.contains(caption[i], Qt::CaseInsensitive)) {
            continue;
        }
        usedKeys += key;
        QString result = caption;
        result.insert(i, u'&');
        return result;
    }
    return caption;
}

void SetAutoHotkeys(QMenu* menu)
{
    if (!menu) {
        return;
    }
    // Items that carry their own accelerator claim it before the others choose.
    QString usedKeys;
    const QList<QAction*> actions = menu->actions();
    // This pass changes no text, so two items that bring the same accelerator both keep it.
    for (QAction* action : actions) {
        if (const qsizetype existing = acceleratorPosition(action->text()); existing >= 0) {
            usedKeys += action->text()[existing].toUpper();
        }
    }
    for (QAction* action : actions) {
        // With "&Open" in the menu, O is taken and "Options" becomes "O&ptions", even if it stands
        // first.
        if (!action->isSeparator() && acceleratorPosition(action->text()) < 0) {
            action->setText(InsertAutoHotkey(action->text(), usedKeys));
        }
    }
}
