/*
 * Implements a family of line edits that add a drop-down button, step arrows, a pop-up and delayed
 * change reporting to QLineEdit. Keys, wheel, arrows and pop-up panels end in a text change, which
 * runs Change(); that emits change() and restarts a pause shared by the edits. NotifyModify()
 * later normalises the value through CheckValue() and emits modify() if the value text differs
 * from the one last reported. Number, station, date and angle edits supply parsing, formatting and
 * stepping, while their panels write back through the edit's setters and close by a posted event.
 * Concrete edits call dismantle() first in their destructors, while their overrides still exist.
 */
#include "sx/editors/CmplxEdt.h"

#include "sx/base/GeomDefs.h"
#include "sx/controls/ColUtils.h"
#include "sx/editors/CalcPanels.h"
#include "sx/editors/DateLocale.h"
#include "sx/editors/FoldDlgs.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStyleOptionFrame>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QWheelEvent>

#include <cmath>
#include <optional>

// ---------------------------------------------------------------------------
// Edit masks

QString EditMaskToInputMask(const QString& editMask)
{
    // An empty mask stays empty, which in Qt means that the edit has no input mask.
    if (editMask.isEmpty()) {
        return {};
    }
    // Fields are split at the semicolons that are not escaped.
    QStringList fields;
    // A backslash is kept in the field together with the character after it, because the second
    // loop below still has to tell escaped characters from mask codes. So "00\;00;1;_" splits into
    // "00\;00", "1" and "_".
    QString field;
    for (qsizetype i = 0; i < editMask.size(); ++i) {
        const QChar c = editMask.at(i);
        if (c == u'\\' && i + 1 < editMask.size()) {
            field += c;
            field += editMask.at(++i);
        } else if (c == u';') {
            fields << field;
            field.clear();
        } else {
            field += c;
        }
    }
    // The part after the last semicolon is added here, so the list holds at least one field and
    // reading field 0 is valid even for a mask without semicolons.
    fields << field;

    const QString mask = fields.at(0);
    // The blank is the first character of the third field, or an underscore when that field is
    // missing or empty. The second field has no effect on the result.
    const QChar blank = fields.size() >= 3 && !fields.at(2).isEmpty() ? fields.at(2).at(0) : QChar(u'_');

    // Characters Qt reads as mask characters or meta characters; ';' cannot be
    // a literal of a Qt mask at all.
    static const QString qtSpecial = QStringLiteral("AaNnXx90DdHhBb#><!\\[]{}");
    QString out;
    // Adds one character that stands for itself, escaped where Qt would read it as a code. A
    // literal 'A' becomes "\A", a '-' stays as it is, and a semicolon is dropped.
    auto literal = [&](QChar c) {
        if (c == u';') {
            return;
        }
        if (qtSpecial.contains(c)) {
            out += u'\\';
        }
        out += c;
    };
    // Translates code by code. The date mask "99\-99\-9999;0;0" comes out as "00-00-0000;0":
    // optional digits, literal dashes and the digit 0 shown for an unfilled place.
    for (qsizetype i = 0; i < mask.size(); ++i) {
        const QChar c = mask.at(i);
        switch (c.unicode()) {
        case u'\\':
            // The character after a backslash is taken literally and skipped by the loop. A
            // backslash at the very end has nothing to escape and disappears.
            if (i + 1 < mask.size()) {
                literal(mask.at(++i));
            }
            break;
        case u'!': // leading blanks for optional characters: Qt has no such mode
            break;
        case u'<':
            // The pair "<>" ends case conversion, for which Qt uses '!'. It must be looked for
            // before a lone '<', which switches to lower case; otherwise the '>' would be read as
            // a switch to upper case.
            if (i + 1 < mask.size() && mask.at(i + 1) == u'>') {
                out += u'!';
                ++i;
            } else {
                out += u'<';
            }
            break;
        case u'>':
            out += u'>';
            break;
        // From here on, the upper-case code of a pair demands a character and the lower-case one
        // permits it. Qt makes the same distinction with other letters.
        case u'L':
            out += u'A';
            break;
        case u'l':
            out += u'a';
            break;
        case u'A':
            out += u'N';
            break;
        case u'a':
            out += u'n';
            break;
        case u'C':
            out += u'X';
            break;
        case u'c':
            out += u'x';
            break;
        // The two digit codes trade places: '0' is the required digit here but '9' is in Qt, and
        // the optional digit is the other way round. Copying them unchanged would turn optional
        // places into required ones.
        case u'0':
            out += u'9';
            break;
        case u'9':
            out += u'0';
            break;
        case u'#':
            out += u'#';
            break;
        // An unescaped colon or slash stands for the separator constant, whereas an escaped one
        // has been written out as typed by the backslash case above.
        case u':':
            literal(MaskTimeSeparator);
            break;
        case u'/':
            literal(MaskDateSeparator);
            break;
        case u'_':
            literal(u' ');
            break;
        default:
            literal(c);
            break;
        }
    }
    // A mask made up of dropped codes, such as "!", leaves nothing. Returning an empty string then
    // switches masking off instead of giving Qt a lone blank definition.
    if (out.isEmpty()) {
        return {};
    }
    return out + u';' + blank;
}

// ---------------------------------------------------------------------------
// The modify timer

namespace {

// The one pause that may be running for the edits of the whole program. Starting a pause for one
// edit therefore first settles the pause of another.
TModifyTimer* s_pendingTimer = nullptr;
// Set while some edit's NotifyModify() is at work. It is shared by the edits, so a handler that
// changes a second edit, or the same one, does not set off a nested notification.
bool s_notifying = false;

// Delivers the pending pause of the edit (of any edit for none) at once.
void flushModifyTimer(TCustomComplexEdit* edit)
{
    // Does nothing if no pause is pending or if it belongs to an edit other than the one asked
    // for. A null edit matches whichever pause is pending.
    TModifyTimer* timer = s_pendingTimer;
    if (!timer || (edit && timer->Edit != edit)) {
        return;
    }
    if (timer->isActive()) {
        // Modify() clears the shared pointer and schedules the timer's deletion itself, so nothing
        // else is to be done here. The other branch drops a timer that is not running, without a
        // notification.
        timer->Modify();
    } else {
        s_pendingTimer = nullptr;
        timer->deleteLater();
    }
}

void startModifyTimer(TCustomComplexEdit* edit)
{
    // Another edit's pause ends here; this edit's own pause starts again.
    if (s_pendingTimer && s_pendingTimer->Edit == edit) {
        // The edit's own pause is dropped without delivery, so continuous typing yields one
        // notification after the last key. Flushing it instead would notify on each keystroke.
        s_pendingTimer->stop();
        s_pendingTimer->deleteLater();
        s_pendingTimer = nullptr;
    }
    // Only another edit's pause can still be pending here. It is delivered before the new one
    // starts, so the modifications are reported in the order in which the edits were changed.
    flushModifyTimer(nullptr);
    // A timeout of zero means no pause at all; the change is then reported by Enter, by leaving
    // the edit or by another explicit notification.
    if (edit->ModifyTimeout() > 0) {
        s_pendingTimer = new TModifyTimer(edit, edit->ModifyTimeout());
        s_pendingTimer->start();
    }
}

bool isInside(const QWidget* widget, const QWidget* root)
{
    // Follows parentWidget() across window borders, so a pop-up window whose parent is the edit
    // counts as inside it. A widget is inside itself, and a null widget is inside nothing.
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (w == root) {
            return true;
        }
    }
    return false;
}

} // namespace

TModifyTimer::TModifyTimer(TCustomComplexEdit* edit, int interval)
    : QTimer(nullptr)
    , Edit(edit)
{
    // The timer has no parent and is not deleted with the edit; Modify(), flushModifyTimer() and
    // startModifyTimer() schedule its deletion.
    setInterval(interval);
    setSingleShot(true);
    connect(this, &QTimer::timeout, this, &TModifyTimer::Modify);
}

TModifyTimer* TModifyTimer::pending()
{
    return s_pendingTimer;
}

// Ends the pause and reports it with the reason mrTimeout. A disabled or read-only edit gets no
// notification, though the timer is used up all the same.
void TModifyTimer::Modify()
{
    stop();
    // The shared pointer is cleared before the edit is notified. A handler that changes text may
    // start a new pause, and that one must not be mistaken for this finished timer.
    if (s_pendingTimer == this) {
        s_pendingTimer = nullptr;
    }
    TCustomComplexEdit* edit = Edit;
    Edit = nullptr;
    // Deletion is deferred because this method normally runs inside the timer's own timeout
    // signal, where deleting the object at once would pull it away under Qt.
    deleteLater();
    if (edit && edit->Enabled() && !edit->ReadOnly()) {
        edit->NotifyModify(mrTimeout);
    }
}

// ---------------------------------------------------------------------------
// Button, arrows, postfix

TComboSpeedButton::TComboSpeedButton(TCustomComplexEdit* edit)
    : QAbstractButton(edit)
    , m_edit(edit)
{
    // A click must not take the focus from the text. The edit moves the focus to itself in
    // runButtonAction() where that is needed.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
}

void TComboSpeedButton::setGlyph(const QPixmap& glyph)
{
    m_glyph = glyph;
    update();
}

QSize TComboSpeedButton::sizeHint() const
{
    return {16, 17};
}

void TComboSpeedButton::enterEvent(QEnterEvent* event)
{
    m_hot = true;
    update();
    QAbstractButton::enterEvent(event);
}

void TComboSpeedButton::leaveEvent(QEvent* event)
{
    m_hot = false;
    update();
    QAbstractButton::leaveEvent(event);
}

namespace {

// A speed button's look: sunken while pressed, else raised; lit while the
// mouse is over it.
void setSpeedButtonState(QStyleOptionButton& option, bool down, bool hot)
{
    option.state |= down ? QStyle::State_Sunken : QStyle::State_Raised;
    if (hot) {
        option.state |= QStyle::State_MouseOver;
    }
}

} // namespace

void TComboSpeedButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QStyleOptionButton option;
    option.initFrom(this);
    option.rect = rect();
    setSpeedButtonState(option, isDown(), m_hot && isEnabled());
    // With a glyph the button is flat and gets a panel only when pressed or under the mouse.
    // Without one it falls through to a full push button with a down arrow.
    if (!m_glyph.isNull()) {
        if (isDown() || (m_hot && isEnabled())) {
            style()->drawPrimitive(QStyle::PE_PanelButtonTool, &option, &painter, this);
        }
        const QIcon icon(m_glyph);
        const QPixmap shown
            = icon.pixmap(m_glyph.deviceIndependentSize().toSize(), isEnabled() ? QIcon::Normal : QIcon::Disabled);
        const QSize size = shown.deviceIndependentSize().toSize();
        QPoint at((width() - size.width()) / 2, (height() - size.height()) / 2);
        if (isDown()) {
            // Moves the glyph one pixel right and down along with the sunken panel, as the arrow
            // below does.
            at += QPoint(1, 1);
        }
        painter.drawPixmap(at, shown);
        return;
    }
    style()->drawPrimitive(QStyle::PE_PanelButtonCommand, &option, &painter, this);
    QStyleOption arrow = option;
    // The arrow is at most 9 pixels and leaves 4 pixels of room in the smaller dimension: a 16 by
    // 17 button gets 9, a 12 pixel wide one gets 8.
    const int side = qMin(9, qMin(width(), height()) - 4);
    arrow.rect = QRect((width() - side) / 2, (height() - side) / 2, side, side);
    if (isDown()) {
        arrow.rect.translate(1, 1);
    }
    style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrow, &painter, this);
}

namespace {

// One arrow of the up/down control; it remembers the modifiers of the mouse
// so that a click with Ctrl or Shift steps by the large or the small step.
class ArrowButton : public QAbstractButton
{
public:
    ArrowButton(bool up, QWidget* parent)
        : QAbstractButton(parent)
        , m_up(up)
    {
        setFocusPolicy(Qt::NoFocus);
        // While the mouse is held, Qt repeats clicked(). The repeats use the modifiers stored at
        // the press, so a long press with Ctrl goes on stepping by the large step.
        setAutoRepeat(true);
        setObjectName(up ? QStringLiteral("up") : QStringLiteral("down"));
    }

    Qt::KeyboardModifiers modifiers() const { return m_modifiers; }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        // Stored before the base class runs, because QAbstractButton emits its signals from inside
        // these handlers and the slot in TUpDownArrows reads modifiers() at once.
        m_modifiers = event->modifiers();
        QAbstractButton::mousePressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        m_modifiers = event->modifiers();
        QAbstractButton::mouseReleaseEvent(event);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QStyleOptionButton option;
        option.initFrom(this);
        option.rect = rect();
        option.state |= isDown() ? QStyle::State_Sunken : QStyle::State_Raised;
        style()->drawPrimitive(QStyle::PE_PanelButtonCommand, &option, &painter, this);
        QStyleOption arrow = option;
        // Keeps the arrow between 3 and 7 pixels, so that it stays visible when the up/down
        // control is squeezed into a low edit.
        const int side = qMax(3, qMin(7, qMin(width(), height()) - 2));
        arrow.rect = QRect((width() - side) / 2, (height() - side) / 2, side, side);
        style()->drawPrimitive(
            m_up ? QStyle::PE_IndicatorArrowUp : QStyle::PE_IndicatorArrowDown, &arrow, &painter, this);
    }

private:
    bool m_up;
    Qt::KeyboardModifiers m_modifiers;
};

} // namespace

TUpDownArrows::TUpDownArrows(QWidget* parent)
    : QWidget(parent)
    , m_up(new ArrowButton(true, this))
    , m_down(new ArrowButton(false, this))
{
    setFocusPolicy(Qt::NoFocus);
    connect(m_up, &QAbstractButton::clicked, this,
        [this] { Q_EMIT step(true, static_cast<ArrowButton*>(m_up)->modifiers()); });
    connect(m_down, &QAbstractButton::clicked, this,
        [this] { Q_EMIT step(false, static_cast<ArrowButton*>(m_down)->modifiers()); });
}

void TUpDownArrows::resizeEvent(QResizeEvent*)
{
    // With an odd height the lower button takes the spare pixel: 17 splits into 8 above and 9
    // below, without a gap.
    const int half = height() / 2;
    m_up->setGeometry(0, 0, width(), half);
    m_down->setGeometry(0, half, width(), height() - half);
}

TPostfixControl::TPostfixControl(TCustomComplexEdit* edit)
    : QWidget(edit)
    , m_edit(edit)
{
    resize(10, 17);
}

void TPostfixControl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The postfix area has no look of its own; the owning edit paints it, so it follows that
    // edit's colour and enabled state.
    m_edit->DrawPostfix(&painter, rect());
}

// ---------------------------------------------------------------------------
// Pop-up window

TPopupWindow::TPopupWindow(TCustomComplexEdit* edit)
    : QWidget(edit, Qt::ToolTip | Qt::FramelessWindowHint)
    , m_edit(edit)
{
    // Never activated: the focus stays in the edit, which forwards its keys.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

// Puts the pop-up below the edit if it fits there, otherwise above it. For an edit from 700 to 720
// on a 768 high screen, a 100 high pop-up would end at 820 and so goes to 600. The result is in
// the coordinates of the given rectangles, and the last argument may be null.
QPoint TPopupWindow::placement(const QRect& editRect, const QSize& size, const QRect& screen, bool* above)
{
    // The ends are computed as start plus size because QRect::bottom() and right() lie one pixel
    // short of that, which would shift the comparisons below.
    const int screenBottom = screen.top() + screen.height();
    const int screenRight = screen.left() + screen.width();
    int x = editRect.left();
    int y = editRect.top() + editRect.height();
    bool up = false;
    if (y + size.height() > screenBottom) {
        up = true;
        y = editRect.top() - size.height();
        if (y < screen.top()) {
            // The pop-up fits neither below nor above. It goes to the side with more room and is
            // pushed to that edge of the screen, covering part of the edit; with equal room it
            // stays on the upper side.
            const int roomAbove = editRect.top() - screen.top();
            const int roomBelow = screenBottom - (editRect.top() + editRect.height());
            if (roomAbove < roomBelow) {
                y = screenBottom - size.height();
                up = false;
            } else {
                y = screen.top();
            }
        }
    }
    // The left edge is corrected first and the right edge last, so for a pop-up wider than the
    // screen the right-hand limit decides.
    if (x < screen.left()) {
        x = screen.left();
    }
    if (x + size.width() > screenRight) {
        x = screenRight - size.width();
    }
    if (above) {
        *above = up;
    }
    return {x, y};
}

// ---------------------------------------------------------------------------
// Pop-up list

namespace {

// Draws and measures rows with the list's font and palette. When the list's owner is a complex
// edit that draws its own items, the row is handed to its signals instead; the owner can be
// another widget, hence the casts.
class ComboItemDelegate : public QStyledItemDelegate
{
public:
    explicit ComboItemDelegate(TPopupListBox* list)
        : QStyledItemDelegate(list)
        , m_list(list)
    {
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette& palette = m_list->palette();
        // Saving and restoring the painter keeps a pen, font or clip set for one row, also by a
        // comboDraw handler, from leaking into the next row.
        painter->save();
        painter->fillRect(option.rect, palette.color(selected ? QPalette::Highlight : QPalette::Base));
        painter->setPen(palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        painter->setFont(m_list->font());
        auto* edit = qobject_cast<TCustomComplexEdit*>(m_list->owner());
        if (edit && edit->drawsComboItems()) {
            const QStyle::State state
                = selected ? QStyle::State(QStyle::State_Selected | QStyle::State_HasFocus) : QStyle::State_None;
            Q_EMIT edit->comboDraw(painter, index.row(), option.rect, state);
        } else {
            painter->setClipRect(option.rect);
            painter->drawText(option.rect.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                index.data(Qt::DisplayRole).toString());
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        // The common row height is the starting value passed to comboMeasureItem, and it stands
        // unless that signal is in use and alters it.
        int height = m_list->rowHeight();
        auto* edit = qobject_cast<TCustomComplexEdit*>(m_list->owner());
        if (edit && edit->drawsComboItems() && edit->measuresComboItems()) {
            Q_EMIT edit->comboMeasureItem(index.row(), height);
        }
        const QFontMetrics metrics(m_list->font());
        return {metrics.horizontalAdvance(index.data(Qt::DisplayRole).toString()) + 4, height};
    }

private:
    TPopupListBox* m_list;
};

} // namespace

TPopupListBox::TPopupListBox(QWidget* owner, QWidget* parent)
    : QListWidget(parent)
    , m_owner(owner)
{
    // The list leaves the focus in the edit, which forwards the navigation keys to it. Mouse
    // tracking is switched on so that the row under the pointer is selected without a button being
    // pressed.
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setItemDelegate(new ComboItemDelegate(this));
}

int TPopupListBox::rowHeight() const
{
    // An owner-drawing edit can fix the row height; a height of zero or less means the height of
    // the font is used.
    auto* edit = qobject_cast<TCustomComplexEdit*>(m_owner);
    if (edit && edit->drawsComboItems() && edit->ComboItemHeight() > 0) {
        return edit->ComboItemHeight();
    }
    return QFontMetrics(font()).boundingRect(QStringLiteral("Gg")).height();
}

void TPopupListBox::selectAt(const QPoint& pos)
{
    if (QListWidgetItem* item = itemAt(pos)) {
        if (currentItem() != item) {
            setCurrentItem(item);
        }
    } else if (currentRow() >= 0) {
        // Over empty space the selection model is cleared, which also resets the current row to
        // -1. Releasing the mouse there consequently chooses no item.
        selectionModel()->clear();
    }
}

void TPopupListBox::mousePressEvent(QMouseEvent* event)
{
    // A press merely marks the row. The choice is made on release, so the user can still drag to
    // another row or off the items.
    if (event->button() == Qt::LeftButton) {
        selectAt(event->position().toPoint());
    }
    event->accept();
}

void TPopupListBox::mouseMoveEvent(QMouseEvent* event)
{
    selectAt(event->position().toPoint());
    event->accept();
}

void TPopupListBox::mouseReleaseEvent(QMouseEvent* event)
{
    // A left release is the choice. A complex edit takes it through chooseComboItem(); another
    // kind of owner receives a Return key press as if the user had confirmed the row there.
    event->accept();
    if (event->button() != Qt::LeftButton || !m_owner) {
        return;
    }
    if (auto* edit = qobject_cast<TCustomComplexEdit*>(m_owner)) {
        edit->chooseComboItem(this);
    } else {
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QCoreApplication::sendEvent(m_owner, &enter);
    }
}

void TPopupListBox::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
}

void TPopupListBox::focusInEvent(QFocusEvent*)
{
}

// ---------------------------------------------------------------------------
// Complex edit

TCustomComplexEdit::TCustomComplexEdit(QWidget* parent)
    : QLineEdit(parent)
    , m_buttonKey(QKeyCombination(Qt::AltModifier, Qt::Key_Down))
{
    // QLineEdit emits textChanged for typed and for programmatic changes alike, so this one
    // connection brings both to Change(), which decides whether they count.
    connect(this, &QLineEdit::textChanged, this, &TCustomComplexEdit::onTextChanged);
    UpdateButtons();
}

TCustomComplexEdit::~TCustomComplexEdit()
{
    // Does nothing if a derived destructor has already taken the edit apart; it covers classes
    // that do not call dismantle() themselves.
    dismantle();
}

// Closes the pop-up, takes off the application's event filter and delivers a pending pause.
// Derived destructors call it first, because closing and notifying go through overridable methods
// which no longer reach the derived class once its own part is destroyed. The flag makes the later
// calls up the destructor chain harmless.
void TCustomComplexEdit::dismantle()
{
    if (m_dismantled) {
        return;
    }
    m_dismantled = true;
    if (isPopupVisible()) {
        CloseUp(false);
    }
    qApp->removeEventFilter(this);
    flushModifyTimer(this);
}

QString TCustomComplexEdit::Text() const
{
    // With a mask Qt's text() drops the blanks, which in the date masks are
    // the digit 0; the shown text keeps them.
    if (!inputMask().isEmpty() && echoMode() == QLineEdit::Normal) {
        return displayText();
    }
    return QLineEdit::text();
}

void TCustomComplexEdit::SetText(const QString& text)
{
    // The Assignment object marks the text as set by the program, and Change() then emits nothing
    // and starts no pause. showText() below does the same write without it, so its change is
    // announced.
    Assignment assignment(this);
    QLineEdit::setText(applyCharCase(text));
}

void TCustomComplexEdit::showText(const QString& text)
{
    QLineEdit::setText(applyCharCase(text));
}

QString TCustomComplexEdit::applyCharCase(const QString& text) const
{
    switch (m_charCase) {
    case ecUpperCase:
        return text.toUpper();
    case ecLowerCase:
        return text.toLower();
    default:
        return text;
    }
}

void TCustomComplexEdit::SetReadOnly(bool value)
{
    m_readOnly = value;
    // Qt's own read-only state blocks the text, while UpdateEnabled() greys the drop-down button
    // and the arrows to match.
    QLineEdit::setReadOnly(value);
    UpdateEnabled();
}

void TCustomComplexEdit::SetEnabled(bool value)
{
    // A call that arrives while an assignment is running is ignored, which stops the enabling
    // below from coming back into this method.
    if (m_inAssignment) {
        return;
    }
    Assignment assignment(this);
    m_enabled = value;
    UpdateEnabled();
    applyMargins();
}

QColor TCustomComplexEdit::Color() const
{
    return palette().color(QPalette::Base);
}

void TCustomComplexEdit::SetEditorEnabled(bool value)
{
    m_editorEnabled = value;
    UpdateEnabled();
}

bool TCustomComplexEdit::isEditingAllowed() const
{
    // m_editorEnabled is left out on purpose of the test: with the editor switched off the text
    // cannot be typed or stepped, yet the button still opens the pop-up for choosing a value.
    return m_enabled && !m_readOnly;
}

void TCustomComplexEdit::UpdateEnabled()
{
    // Marks the setEnabled() call as the edit's own, so that changeEvent() does not read it back
    // as a request from outside and start another round.
    m_updatingEnabled = true;
    QWidget::setEnabled(m_enabled);
    m_updatingEnabled = false;
    if (m_button) {
        m_button->setEnabled(isEditingAllowed());
    }
    if (m_arrows) {
        m_arrows->setEnabled(isEditingAllowed() && m_editorEnabled);
    }
    update();
}

void TCustomComplexEdit::changeEvent(QEvent* event)
{
    QLineEdit::changeEvent(event);
    // The attribute tells whether this widget itself was disabled. Reading isEnabled() instead
    // would also record a disabled parent as this edit's own setting.
    if (event->type() == QEvent::EnabledChange && !m_updatingEnabled) {
        // Qt's own setEnabled() on the edit counts as setting Enabled.
        m_enabled = !testAttribute(Qt::WA_ForceDisabled);
        UpdateEnabled();
    }
}

void TCustomComplexEdit::SetButtonShow(bool value)
{
    m_buttonShow = value;
    UpdateButtons();
}

void TCustomComplexEdit::SetButtonWidth(int value)
{
    m_buttonWidth = value;
    UpdateButtons();
}

void TCustomComplexEdit::SetArrowsShow(bool value)
{
    m_arrowsShow = value;
    UpdateButtons();
}

void TCustomComplexEdit::SetArrowsWidth(int value)
{
    m_arrowsWidth = value;
    UpdateButtons();
}

void TCustomComplexEdit::SetButtonKey(const QKeySequence& value)
{
    m_buttonKey = value;
}

void TCustomComplexEdit::ensureButton()
{
    // The button is created on first need, hidden. UpdateButtons() gives it its place and shows
    // it, so a glyph or hint can be set before the button is ever visible.
    if (m_button) {
        return;
    }
    m_button = new TComboSpeedButton(this);
    m_button->hide();
    m_button->setEnabled(isEditingAllowed());
    connect(m_button, &QAbstractButton::clicked, this, [this] { runButtonAction(); });
}

QPixmap TCustomComplexEdit::ButtonBitmap()
{
    ensureButton();
    return m_button->glyph();
}

void TCustomComplexEdit::SetButtonBitmap(const QPixmap& value)
{
    // An empty glyph is not worth creating a button for, but it does clear the glyph of one that
    // exists. SetButtonHint() treats an empty hint the same way.
    if (!value.isNull()) {
        ensureButton();
    }
    if (m_button) {
        m_button->setGlyph(value);
    }
}

QString TCustomComplexEdit::ButtonHint() const
{
    return m_button ? m_button->toolTip() : QString();
}

void TCustomComplexEdit::SetButtonHint(const QString& value)
{
    if (!value.isEmpty()) {
        ensureButton();
    }
    if (m_button) {
        m_button->setToolTip(value);
    }
}

void TCustomComplexEdit::SetComboMode(bool value)
{
    m_comboMode = value;
    UpdateButtons();
}

void TCustomComplexEdit::SetComboItems(const QStringList& value)
{
    m_comboItems = value;
    UpdateButtons();
}

void TCustomComplexEdit::SetAlignment(TAlignment value)
{
    // The alignment is stored for paintUnfocused(), which places the text itself, and also handed
    // to Qt, which paints the text while the edit has the focus. Both must agree or the text would
    // jump when the focus changes.
    m_alignment = value;
    Qt::Alignment flags = Qt::AlignVCenter;
    switch (value) {
    case taRightJustify:
        flags |= Qt::AlignRight;
        break;
    case taCenter:
        flags |= Qt::AlignHCenter;
        break;
    default:
        flags |= Qt::AlignLeft;
        break;
    }
    QLineEdit::setAlignment(flags);
    update();
}

void TCustomComplexEdit::SetMultiline(bool value)
{
    m_multiline = value;
    update();
}

void TCustomComplexEdit::SetWordWrap(bool value)
{
    m_wordWrap = value;
    update();
}

void TCustomComplexEdit::SetAllowNone(bool value)
{
    if (m_allowNone == value) {
        return;
    }
    m_allowNone = value;
    // Once empty is no longer permitted, CheckValue() gives an empty edit a value again in those
    // classes that can produce one.
    if (!value) {
        CheckValue();
    }
}

bool TCustomComplexEdit::GetNone() const
{
    return m_allowNone && Text().isEmpty();
}

void TCustomComplexEdit::SetNone(bool value)
{
    // Asking for the empty state where it is not allowed counts as asking for a value.
    if (!m_allowNone) {
        value = false;
    }
    if (value == GetNone()) {
        return;
    }
    if (value) {
        SetText(QString());
        // The empty text is recorded as already reported, so emptying the edit from the program
        // does not lead to a modify() signal later.
        m_lastModifiedText = GetValueText();
        update();
    } else if (m_allowNone) {
        // Forbidding the empty state for a moment makes SetAllowNone() run CheckValue(), which
        // fills in a value; permitting it again restores the setting. The order of the two calls
        // is what does the work.
        SetAllowNone(false);
        SetAllowNone(true);
    }
}

void TCustomComplexEdit::SetModifyTimeout(int value)
{
    // Limited to 0 up to 1000000 milliseconds, where 0 turns the pause off.
    m_modifyTimeout = qBound(0, value, 1000000);
}

void TCustomComplexEdit::SetModifyByUpDown(bool value)
{
    m_modifyByUpDown = value;
}

void TCustomComplexEdit::SetEditMask(const QString& value)
{
    // Changing the mask makes Qt rewrite the text. The assignment keeps that rewriting from being
    // announced as a change by the user.
    m_editMask = value;
    Assignment assignment(this);
    setInputMask(EditMaskToInputMask(value));
}

void TCustomComplexEdit::SetCharCase(TEditCharCase value)
{
    m_charCase = value;
    // Switching to upper or lower case converts the present text at once. Switching back to normal
    // leaves it, since the original case is not kept.
    if (value != ecNormal) {
        SetText(Text());
    }
}

void TCustomComplexEdit::SetMaxLength(int value)
{
    m_maxLength = qMax(value, 0);
    // Zero means unlimited here, while Qt needs a number, so its own default limit of 32767 is
    // passed.
    QLineEdit::setMaxLength(m_maxLength > 0 ? m_maxLength : 32767);
}

void TCustomComplexEdit::SetPasswordChar(QChar value)
{
    m_passwordChar = value;
    setEchoMode(value.isNull() ? QLineEdit::Normal : QLineEdit::Password);
}

void TCustomComplexEdit::SetAutoSize(bool value)
{
    m_autoSize = value;
    updateGeometry();
}

void TCustomComplexEdit::SetBorderStyle(TBorderStyle value)
{
    m_borderStyle = value;
    setFrame(value == bsSingle);
    UpdateButtons();
    updateGeometry();
}

QSize TCustomComplexEdit::sizeHint() const
{
    QSize size = QLineEdit::sizeHint();
    if (m_autoSize) {
        // The height is 21 pixels at 96 dpi, scaled to the screen, and 4 less without a frame. At
        // 144 dpi that is 31.5, rounded to 32, or 28 without the frame.
        size.setHeight(qRound(21 * logicalDpiY() / 96.0) - (hasFrame() ? 0 : 4));
    }
    return size;
}

QSize TCustomComplexEdit::minimumSizeHint() const
{
    QSize size = QLineEdit::minimumSizeHint();
    if (m_autoSize) {
        // Using the preferred height as the minimum too keeps a layout from squeezing an
        // auto-sized edit.
        size.setHeight(sizeHint().height());
    }
    return size;
}

// ---------------------------------------------------------------------------
// Layout and painting

void TCustomComplexEdit::UpdateButtons()
{
    // Lays the extras out from the right edge inwards: button, arrows, postfix; the prefix stands
    // at the left. With width 100, frame 1, button 16 and arrows 12, the button starts at 83, the
    // arrows at 71, and a postfix of 10 at 61. The text margins are renewed last, from the same
    // widths.
    const bool showButton = m_buttonShow && buttonAvailable();
    const int buttons = (m_arrowsShow ? m_arrowsWidth : 0) + (showButton ? m_buttonWidth : 0);
    const int frame = hasFrame() ? style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this) : 0;
    const int clientWidth = width() - 2 * frame;
    const int clientHeight = height() - 2 * frame;
    int right = clientWidth;
    if (showButton) {
        ensureButton();
        m_button->setGeometry(frame + clientWidth - m_buttonWidth, frame, m_buttonWidth, clientHeight);
        m_button->show();
        right = clientWidth - m_buttonWidth;
    } else if (m_button) {
        // Hidden rather than deleted, so its glyph and hint are still there when the button is
        // shown again. The arrows are treated alike.
        m_button->hide();
    }
    if (m_arrowsShow) {
        if (!m_arrows) {
            m_arrows = new TUpDownArrows(this);
            m_arrows->setEnabled(isEditingAllowed() && m_editorEnabled);
            connect(m_arrows, &TUpDownArrows::step, this, &TCustomComplexEdit::onArrowStep);
        }
        m_arrows->setGeometry(frame + clientWidth - buttons, frame, m_arrowsWidth, clientHeight);
        m_arrows->show();
        right = clientWidth - buttons;
    } else if (m_arrows) {
        m_arrows->hide();
    }
    if (m_prefix) {
        m_prefix->setGeometry(frame, frame, m_prefix->width(), clientHeight);
    }
    if (m_postfix) {
        m_postfix->setGeometry(frame + right - m_postfix->width(), frame, m_postfix->width(), clientHeight);
    }
    applyMargins();
}

void TCustomComplexEdit::applyMargins()
{
    const bool showButton = m_buttonShow && buttonAvailable();
    const int buttons = (m_arrowsShow ? m_arrowsWidth : 0) + (showButton ? m_buttonWidth : 0);
    // These margins keep Qt's text clear of the child widgets. A button standing without arrows
    // gets one more pixel of distance, and a frameless edit gets one pixel at the left in place of
    // the border.
    const int left = (m_prefix ? m_prefix->width() : 0) + (hasFrame() ? 0 : 1);
    const int right = (showButton && !m_arrowsShow ? buttons + 1 : buttons) + postfixWidth();
    setTextMargins(left, 0, right, 0);
}

int TCustomComplexEdit::postfixWidth() const
{
    return m_postfix ? m_postfix->width() : 0;
}

void TCustomComplexEdit::setPostfixWidth(int width)
{
    width = qMax(width, 0);
    // Returning on an unchanged width matters to TAngleEdit, whose layout sets the postfix width
    // and would otherwise trigger another layout round through UpdateButtons().
    if (m_postfix && m_postfix->width() == width) {
        return;
    }
    if (!m_postfix) {
        m_postfix = new TPostfixControl(this);
        m_postfix->show();
    }
    // The new width must be on the control before UpdateButtons() runs, because the layout and the
    // text margins read it from there.
    m_postfix->resize(width, m_postfix->height());
    UpdateButtons();
}

void TCustomComplexEdit::setPrefix(QWidget* control)
{
    m_prefix = control;
    if (control) {
        // The edit becomes the control's parent and with that its owner. The control keeps its
        // width; UpdateButtons() sets its position and height.
        control->setParent(this);
        control->show();
    }
    UpdateButtons();
}

void TCustomComplexEdit::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    UpdateButtons();
}

void TCustomComplexEdit::DrawPrefix(QPainter* canvas, const QRect& rect)
{
    // Disabled with a border, the parent's background shows through.
    if (isEnabled() || !hasFrame()) {
        canvas->fillRect(rect, Color());
    }
}

void TCustomComplexEdit::DrawPostfix(QPainter* canvas, const QRect& rect)
{
    if (isEnabled() || !hasFrame()) {
        canvas->fillRect(rect, Color());
    }
}

QString TCustomComplexEdit::GetDisplayText() const
{
    return Text();
}

QString TCustomComplexEdit::GetValueText() const
{
    return Text();
}

void TCustomComplexEdit::paintEvent(QPaintEvent* event)
{
    // With the focus Qt paints, since caret and selection are needed. Without it, or when the edit
    // is empty in the "none" sense, the text of GetDisplayText() is drawn instead, which may
    // differ from the text being edited.
    if (hasFocus() && !GetNone()) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    paintUnfocused(painter);
}

void TCustomComplexEdit::paintUnfocused(QPainter& painter)
{
    QStyleOptionFrame option;
    initStyleOption(&option);
    if (!isEnabled() && hasFrame()) {
        // The parent's background shows through a thin inactive border.
        painter.setPen(palette().color(QPalette::Disabled, QPalette::Mid));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    } else {
        style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
    }

    QString text = GetDisplayText();
    if (!m_passwordChar.isNull()) {
        // An asterisk is shown as the round bullet U+25CF, other password characters as
        // themselves. The number of characters is kept.
        const QChar shown = m_passwordChar == u'*' ? QChar(0x25CF) : m_passwordChar;
        text = QString(text.size(), shown);
    }
    const QColor color = GetNone() || !isEnabled() ? palette().color(QPalette::Disabled, QPalette::WindowText)
                                                   : palette().color(QPalette::Text);
    QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    // The margins set by applyMargins() are taken off the style's content area, so the text drawn
    // here ends where the button, arrows and postfix begin.
    contents = contents.marginsRemoved(textMargins());
    const int margin = 2;
    const QFontMetrics metrics(font());
    painter.setFont(font());
    painter.setPen(color);
    painter.setClipRect(contents);
    // Word wrapping needs both settings; a multiline edit without wrapping is drawn as one line by
    // the code below.
    if (m_multiline && m_wordWrap) {
        int flags = Qt::AlignTop | Qt::TextWordWrap;
        flags |= m_alignment == taRightJustify ? Qt::AlignRight
            : m_alignment == taCenter          ? Qt::AlignHCenter
                                               : Qt::AlignLeft;
        painter.drawText(contents.adjusted(margin, 0, -margin, 0), flags, text);
        return;
    }
    const int textWidth = metrics.horizontalAdvance(text);
    int x = contents.x() + margin;
    if (m_alignment == taRightJustify) {
        x = contents.x() + contents.width() - margin - textWidth;
    } else if (m_alignment == taCenter) {
        x = contents.x() + (contents.width() - textWidth) / 2;
    }
    // Text wider than the area keeps its beginning visible. Right-justified text of 80 pixels in
    // an area of 50 would start at -32 and is moved to 1, so that the clip cuts its end.
    x = qMax(x, contents.x() + 1);
    const int top = contents.y() + (contents.height() - metrics.height() + 1) / 2;
    painter.drawText(x, top + metrics.ascent(), text);
}

// ---------------------------------------------------------------------------
// Change, modify notification, steps

void TCustomComplexEdit::onTextChanged()
{
    Change();
}

void TCustomComplexEdit::Change()
{
    // While the edit is loading or the program assigns text, the change is neither announced nor
    // does it start a pause. Otherwise change() goes out at once and modify() follows when the
    // pause ends.
    if (m_loading || m_inAssignment) {
        return;
    }
    fireChange();
    startModifyTimer(this);
}

void TCustomComplexEdit::fireChange()
{
    if (m_eventsDetached == 0) {
        Q_EMIT change();
    }
}

// Normalises the value first and then compares its text with the one last reported, so a value
// that was typed and undone again, or reported already, gives no second signal. The reason is
// passed on unchanged.
void TCustomComplexEdit::NotifyModify(TModifyReason reason)
{
    // While a step runs its events are detached: the step reports itself
    // afterwards, so nothing may be taken as notified in between.
    if (s_notifying || m_loading || m_eventsDetached > 0) {
        return;
    }
    s_notifying = true;
    struct Reset
    {
        // A destructor resets the flag, so it is cleared also when a handler leaves by an
        // exception. Left set, it would silence the notifications of the edits altogether.
        ~Reset() { s_notifying = false; }
    } reset;
    CheckValue();
    const QString valueText = GetValueText();
    if (valueText != m_lastModifiedText) {
        // Recorded before the signal goes out, so that a handler which looks at the edit, or a
        // pause that ends later, finds this value already reported.
        m_lastModifiedText = valueText;
        DoModify(reason);
    }
}

void TCustomComplexEdit::DoModify(TModifyReason reason)
{
    if (m_eventsDetached == 0) {
        Q_EMIT modify(reason);
    }
}

void TCustomComplexEdit::PerformUpDown(TUpDownDirection direction)
{
    // Runs one step and reports it as one event. DoUpDown() may rewrite the text several times, so
    // signals are held back while it runs and the value text before and after is compared: 5
    // stepped to 6 gives one change() and, if wanted, one modify().
    const QString before = GetValueText();
    ++m_eventsDetached;
    struct Reattach
    {
        // A counter rather than a flag, so that a step started within another step does not switch
        // the signals back on too early.
        int& count;
        ~Reattach() { --count; }
    };
    {
        // The inner scope ends before the comparison below; the signals have to be attached again
        // there or fireChange() and NotifyModify() would stay silent.
        Reattach reattach {m_eventsDetached};
        DoUpDown(direction);
    }
    if (GetValueText() != before) {
        fireChange();
        // Without this setting the step is reported later, by the pause that Change() started if a
        // timeout is set, or on Enter or leaving.
        if (m_modifyByUpDown) {
            NotifyModify(mrUpDown);
        }
    }
}

void TCustomComplexEdit::onArrowStep(bool up, Qt::KeyboardModifiers modifiers)
{
    TUpDownDirection direction;
    // Ctrl is tested before Shift, so holding both gives the large step.
    if (modifiers & Qt::ControlModifier) {
        direction = up ? uddLargeUp : uddLargeDown;
    } else if (modifiers & Qt::ShiftModifier) {
        direction = up ? uddSmallUp : uddSmallDown;
    } else {
        direction = up ? uddUp : uddDown;
    }
    takeFocus();
    if (isPopupVisible()) {
        CloseUp(false);
    }
    PerformUpDown(direction);
}

void TCustomComplexEdit::takeFocus()
{
    // The focus is left alone if it is already in a child of the edit, as with the minutes and
    // seconds of an angle; taking it would change the part being stepped.
    if (!hasFocus() && !isInside(QApplication::focusWidget(), this)) {
        setFocus(Qt::OtherFocusReason);
    }
}

void TCustomComplexEdit::runButtonAction()
{
    takeFocus();
    // Compares the value around the click, because a buttonClick handler may set a new one
    // directly. An ordinary pop-up is still open when ButtonClick() returns, and its choice is
    // reported later in its own way.
    const QString before = GetValueText();
    ButtonClick();
    if (GetValueText() != before) {
        fireChange();
        if (m_modifyByUpDown) {
            NotifyModify(mrUpDown);
        }
    }
}

void TCustomComplexEdit::ButtonClick()
{
    DropDown();
}

void TCustomComplexEdit::Loaded()
{
    // Ends the loading phase: signals are enabled, then the state and the layout are brought up to
    // date. The present value is taken as reported, so filling a form does not look like a
    // modification.
    m_loading = false;
    UpdateEnabled();
    UpdateButtons();
    m_lastModifiedText = GetValueText();
}

// ---------------------------------------------------------------------------
// Keys, wheel, focus

void TCustomComplexEdit::sendDialogKey(int key)
{
    QWidget* target = window();
    // An edit that is itself the top-level window would receive its own key again and send it on
    // without end.
    if (!target || target == this) {
        return;
    }
    QKeyEvent dialogKey(
        QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Escape ? QStringLiteral("\x1b") : QStringLiteral("\r"));
    QCoreApplication::sendEvent(target, &dialogKey);
}

namespace {

// The step of an arrow or page key, a size smaller with Shift; none for other keys.
std::optional<TUpDownDirection> arrowKeyStep(int key, bool shift)
{
    // The three tables are read by the same index and must keep the same order. PageUp gives the
    // large step and with Shift the normal one; Up gives the normal step and with Shift the small
    // one.
    static constexpr int keys[] = {Qt::Key_Up, Qt::Key_Down, Qt::Key_PageUp, Qt::Key_PageDown};
    static constexpr TUpDownDirection plain[] = {uddUp, uddDown, uddLargeUp, uddLargeDown};
    static constexpr TUpDownDirection shifted[] = {uddSmallUp, uddSmallDown, uddUp, uddDown};
    for (int i = 0; i < 4; ++i) {
        if (keys[i] == key) {
            return shift ? shifted[i] : plain[i];
        }
    }
    return std::nullopt;
}

} // namespace

void TCustomComplexEdit::KeyDown(QKeyEvent* event, bool& handled)
{
    const int key = event->key();
    // The keypad flag is removed, so that the arrows and Enter of the numeric keypad match the
    // comparisons below.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;

    // An open pop-up gets the navigation keys first, because the focus remains in the edit. This
    // must come before the stepping below, or Up and Down would change the value instead of moving
    // the selection.
    if (isPopupVisible() && m_popupControl) {
        switch (key) {
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_Down:
        case Qt::Key_Up:
        case Qt::Key_PageDown:
        case Qt::Key_PageUp:
        case Qt::Key_Left:
        case Qt::Key_Right: {
            QKeyEvent forwarded(QEvent::KeyPress, key, modifiers, event->text());
            QCoreApplication::sendEvent(m_popupControl, &forwarded);
            handled = true;
            return;
        }
        default:
            break;
        }
    }

    if ((key == Qt::Key_F4 && modifiers == Qt::NoModifier)
        || (!m_buttonKey.isEmpty() && QKeySequence(QKeyCombination(modifiers, Qt::Key(key))) == m_buttonKey)) {
        // If editing is not allowed the key is left unhandled and goes on to the tests below, so
        // the pop-up does not open.
        if (isEditingAllowed()) {
            runButtonAction();
            handled = true;
            return;
        }
    }

    if (isEditingAllowed() && m_editorEnabled) {
        auto step = [&](TUpDownDirection direction) {
            PerformUpDown(direction);
            handled = true;
        };
        auto special = [&](int kind) {
            SetSpecialValue(kind);
            handled = true;
        };
        // With Ctrl, Up and Down take the large step, while PageUp, PageDown and Home ask for the
        // special values 0, 1 and 2. In a numeric edit these are the maximum, the minimum and
        // zero.
        if (modifiers & Qt::ControlModifier) {
            switch (key) {
            case Qt::Key_Up:
                return step(uddLargeUp);
            case Qt::Key_Down:
                return step(uddLargeDown);
            case Qt::Key_PageUp:
                return special(0);
            case Qt::Key_PageDown:
                return special(1);
            case Qt::Key_Home:
                return special(2);
            default:
                break;
            }
        } else if (const std::optional<TUpDownDirection> direction = arrowKeyStep(key, modifiers & Qt::ShiftModifier)) {
            return step(*direction);
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            handled = true;
            // Enter in an open pop-up belongs to the pop-up: it must not close
            // the dialog under the user's choice.
            if (isPopupVisible()) {
                return;
            }
            // The edit takes no notification on Enter in this mode and just passes the key to the
            // window, as if the dialog had received it directly.
            if (m_modifyByReturn == mbrNone) {
                sendDialogKey(Qt::Key_Return);
                return;
            }
            // The value is reported before the dialog gets the key, so a dialog that closes on
            // Enter finds the modification already delivered.
            NotifyModify(mrEnter);
            if (m_modifyByReturn == mbrEnableDialogEnter) {
                sendDialogKey(Qt::Key_Return);
            }
        }
    } else if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
        // Swallowed because QLineEdit would still erase text when only the editor is switched off:
        // that setting does not make Qt's own widget read-only.
        handled = true;
    }
}

void TCustomComplexEdit::KeyPress(QChar& key)
{
    // Works on the character by reference: a null character on return means it was used up, a
    // different one means it replaces what was typed. Escape closes an open pop-up first and
    // reaches the dialog only when there is none.
    if (key == QChar(27)) {
        if (isPopupVisible()) {
            CloseUp(false);
        } else {
            sendDialogKey(Qt::Key_Escape);
        }
        key = QChar();
        return;
    }
    if (key == QChar(13)) {
        // With the combo list open, Enter takes the marked row and closes the list. In other cases
        // the character is left for keyPressEvent() to settle.
        if (TPopupListBox* list = comboList()) {
            ComboSelected(list);
            CloseUp(true);
            key = QChar();
        }
        return;
    }
    // Other control characters, such as Backspace, are editing commands and must not go through
    // the check for valid characters.
    if (key.unicode() < 32) {
        return;
    }
    // Refuses the character if the editor is off, the class does not accept it or the edit cannot
    // be changed.
    if (!m_editorEnabled || !IsValidChar(key) || !isEditingAllowed()) {
        key = QChar();
        return;
    }
    if (m_charCase == ecUpperCase) {
        key = key.toUpper();
    } else if (m_charCase == ecLowerCase) {
        key = key.toLower();
    }
}

void TCustomComplexEdit::keyPressEvent(QKeyEvent* event)
{
    bool handled = false;
    // The key step comes first, as it handles keys that carry no text. What it does not take goes
    // on as a character to KeyPress(), and what remains after that goes to QLineEdit.
    KeyDown(event, handled);

    const int key = event->key();
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    // Enter and Escape reach the character step even when the key step took
    // them, as their characters would.
    QChar ch;
    // Enter and Escape are given their control codes here whatever text the event carries, so
    // Enter on the keypad behaves like the main one. Other keys take part only if unhandled, with
    // text and without Ctrl.
    if (enter) {
        ch = QChar(13);
    } else if (key == Qt::Key_Escape) {
        ch = QChar(27);
    } else if (!handled && !event->text().isEmpty() && !(event->modifiers() & Qt::ControlModifier)) {
        ch = event->text().at(0);
    }
    if (!ch.isNull()) {
        const QChar typed = ch;
        KeyPress(ch);
        if (ch.isNull() || handled) {
            event->accept();
            return;
        }
        // KeyPress() changed the character, for example to upper case. The base class would insert
        // the original from the event, so the new one is inserted here and the event ends.
        if (ch != typed) {
            insert(QString(ch));
            event->accept();
            return;
        }
    }
    if (handled) {
        event->accept();
        return;
    }
    if (enter) {
        // Not taken by the edit: the dialog sees it unless the edit keeps Enter.
        if (m_modifyByReturn == mbrNone && !isPopupVisible()) {
            event->ignore();
        } else {
            event->accept();
        }
        return;
    }
    // Clipboard keys carry no character for KeyPress() to refuse, so they are stopped here when
    // the edit may not be changed.
    if ((event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Cut)) && !isEditingAllowed()) {
        event->accept();
        return;
    }
    // Pasted text bypasses the conversion of single characters, so the case rule is applied to the
    // whole clipboard text before it is inserted.
    if (event->matches(QKeySequence::Paste) && m_charCase != ecNormal) {
        insert(applyCharCase(QGuiApplication::clipboard()->text()));
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TCustomComplexEdit::wheelEvent(QWheelEvent* event)
{
    const int delta = event->angleDelta().y();
    // With the combo list open the wheel moves its marked row by one and stops at both ends; the
    // value itself does not change until a row is chosen.
    if (isPopupVisible() && m_comboMode) {
        if (TPopupListBox* list = comboList()) {
            int row = list->currentRow();
            row = delta < 0 ? qMin(row + 1, list->count() - 1) : qMax(row - 1, 0);
            if (row >= 0) {
                list->setCurrentRow(row);
            }
            event->ignore();
            return;
        }
    }
    if (isEditingAllowed() && m_editorEnabled && delta != 0
        && rect().adjusted(-30, -50, 30, 50).contains(event->position().toPoint())) {
        // Here Shift is tested before Ctrl, so both together give the small step, unlike a click
        // on the arrows. PerformUpDown() then reports the step like those of the keys.
        const Qt::KeyboardModifiers modifiers = event->modifiers();
        TUpDownDirection direction;
        if (modifiers & Qt::ShiftModifier) {
            direction = delta > 0 ? uddSmallUp : uddSmallDown;
        } else if (modifiers & Qt::ControlModifier) {
            direction = delta > 0 ? uddLargeUp : uddLargeDown;
        } else {
            direction = delta > 0 ? uddUp : uddDown;
        }
        PerformUpDown(direction);
        // Painted at once rather than with the next event round, so the number follows fast
        // turning of the wheel.
        repaint();
        event->accept();
        return;
    }
    QLineEdit::wheelEvent(event);
}

void TCustomComplexEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    // Coming back from another window or from a pop-up menu is not a fresh entry: the caret and
    // the selection stay as the user left them.
    const bool entering = event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason;
    if (entering) {
        // Nothing is selected while the left button is down, because the click is about to place
        // the caret.
        if (m_autoSelect && !(QGuiApplication::mouseButtons() & Qt::LeftButton)) {
            selectAll();
        }
        m_editing = true;
    }
    update();
}

TCustomComplexEdit* TCustomComplexEdit::ownerEdit()
{
    // Finds the edit that a part belongs to. The minutes of an angle lie in the postfix control,
    // whose parent is the angle edit, hence two levels up. An ordinary edit finds no edit there
    // and returns itself.
    QWidget* grandParent = parentWidget() ? parentWidget()->parentWidget() : nullptr;
    if (auto* edit = qobject_cast<TCustomComplexEdit*>(grandParent)) {
        return edit;
    }
    return this;
}

bool TCustomComplexEdit::isInsideEdit(const QWidget* widget) const
{
    return isInside(widget, this);
}

void TCustomComplexEdit::focusOutEvent(QFocusEvent* event)
{
    // A context menu or similar pop-up takes the focus for a moment; the value is neither checked
    // nor reported for that.
    if (event->reason() == Qt::PopupFocusReason) {
        QLineEdit::focusOutEvent(event);
        return;
    }
    // Leaving the edit checks the value inside the exit notification, so that
    // a value normalised on the way out is reported as mrExit.
    const bool exit = event->reason() != Qt::ActiveWindowFocusReason;
    // Switching to another window normalises the value but does not report an exit, because the
    // user will return to the same edit.
    if (!exit) {
        CheckValue();
    }
    if (isPopupVisible()) {
        // The pop-up stays open if the focus merely moved within the owning edit, such as between
        // the parts of an angle, and is cancelled otherwise.
        const QWidget* to = QApplication::focusWidget();
        if (!to || !isInside(to, ownerEdit())) {
            CloseUp(false);
        }
    }
    if (exit) {
        NotifyModify(mrExit);
        m_editing = false;
    }
    QLineEdit::focusOutEvent(event);
    update();
}

bool TCustomComplexEdit::event(QEvent* event)
{
    // Sent by the panels through the event queue after a choice, so the pop-up closes when the
    // control that was clicked has finished its own handler.
    if (event->type() == CloseUpEvent) {
        CloseUp(false);
        return true;
    }
    if (event->type() == QEvent::ShortcutOverride) {
        // The step keys and the button key belong to the edit, not to the
        // shortcuts of the window.
        auto* keyEvent = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers modifiers = keyEvent->modifiers() & ~Qt::KeypadModifier;
        switch (keyEvent->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_F4:
            // Accepting this event makes Qt deliver the key as an ordinary key press, which brings
            // it to KeyDown(), instead of triggering a matching shortcut.
            event->accept();
            return true;
        default:
            if (!m_buttonKey.isEmpty()
                && QKeySequence(QKeyCombination(modifiers, Qt::Key(keyEvent->key()))) == m_buttonKey) {
                event->accept();
                return true;
            }
            break;
        }
    }
    return QLineEdit::event(event);
}

// ---------------------------------------------------------------------------
// Pop-up

bool TCustomComplexEdit::isPopupVisible() const
{
    return m_popupWindow && m_popupWindow->isVisible();
}

void TCustomComplexEdit::setPopupControl(QWidget* control)
{
    m_popupControl = control;
}

TPopupListBox* TCustomComplexEdit::comboList() const
{
    // Gives the list only while it is on screen and was created by the edit itself. A borrowed
    // pop-up control yields null, even if it is a list of this type.
    if (!isPopupVisible() || !m_ownsPopupControl) {
        return nullptr;
    }
    return qobject_cast<TPopupListBox*>(m_popupControl.data());
}

bool TCustomComplexEdit::ComboItemText(const QString& item, QString& shown) const
{
    shown = item;
    return true;
}

TPopupListBox* TCustomComplexEdit::createComboList()
{
    auto* list = new TPopupListBox(this, this);
    list->hide();
    list->setFont(font());
    const bool ownerDraw = drawsComboItems();
    // An owner-drawn list takes the items unfiltered, so a row number equals the index in the item
    // list. In the other case empty items and those refused by ComboItemText() are left out, and
    // the two can differ.
    if (ownerDraw) {
        list->addItems(m_comboItems);
    } else {
        for (const QString& item : std::as_const(m_comboItems)) {
            QString shown;
            if (!item.isEmpty() && ComboItemText(item, shown)) {
                list->addItem(shown);
            }
        }
    }
    const int itemHeight = list->rowHeight();
    int width = 0;
    if (ownerDraw) {
        width = m_comboDropDownWidth;
    } else {
        const QFontMetrics metrics(list->font());
        for (int i = 0; i < list->count(); ++i) {
            width = qMax(width, metrics.horizontalAdvance(list->item(i)->text()));
        }
        width += 5;
    }
    // Without a configured count up to 10 items are shown in full, and a longer list shows 8 with
    // a scroll bar: 10 items give 10 rows, 11 give 8. A configured count serves as both the limit
    // and the number of rows.
    const int limit = m_comboDropDownCount > 0 ? m_comboDropDownCount : 10;
    int rows = list->count();
    if (rows > limit) {
        rows = m_comboDropDownCount > 0 ? m_comboDropDownCount : 8;
        width += style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
    }
    // The list is at least as wide as the edit. The two pixels added to its height are the frame
    // lines above and below the rows.
    width = qMax(width, this->width());
    list->resize(width, rows * itemHeight + 2);

    int selected = -1;
    const QString text = Text();
    for (int i = 0; i < list->count(); ++i) {
        // Marks the first row whose text equals the edit's, ignoring case. A text found nowhere
        // leaves -1, and the list then opens without a marked row.
        if (list->item(i)->text().compare(text, Qt::CaseInsensitive) == 0) {
            selected = i;
            break;
        }
    }
    if (isAssigned(&TCustomComplexEdit::comboDropDown)) {
        Q_EMIT comboDropDown(selected);
    }
    // The bounds are checked because a comboDropDown handler has been given the row before this
    // point.
    if (selected >= 0 && selected < list->count()) {
        list->setCurrentRow(selected);
    }
    return list;
}

void TCustomComplexEdit::ComboSelected(TPopupListBox* list)
{
    // A connected handler takes over the choice completely: the edit's text is then left to it,
    // and the default below is skipped.
    if (isAssigned(&TCustomComplexEdit::comboSelected)) {
        Q_EMIT comboSelected(list->currentRow());
        return;
    }
    const int index = list->currentRow();
    if (index >= 0) {
        QString text = list->item(index)->text();
        // Characters with code 1 are stripped from the row's text before it is shown. showText()
        // is used, not SetText(), so that the choice is announced as a change.
        text.remove(QChar(1));
        showText(text);
    }
}

void TCustomComplexEdit::chooseComboItem(TPopupListBox* list)
{
    // The editor is switched on for the length of the choice, since a mouse choice must work also
    // in an edit whose text cannot be typed. The old setting returns before the choice is reported
    // as if confirmed by Enter.
    const bool editorEnabled = m_editorEnabled;
    m_editorEnabled = true;
    ComboSelected(list);
    CloseUp(true);
    m_editorEnabled = editorEnabled;
    NotifyModify(mrEnter);
}

void TCustomComplexEdit::DestroyPopupControl(QWidget* control)
{
    // Deferred, because closing can be started from within an event handler of the very control
    // that is being destroyed.
    control->deleteLater();
}

void TCustomComplexEdit::DropDown()
{
    QToolTip::hideText();
    // Opens the pop-up, or closes it if it is open. A control set through setPopupControl() is
    // used as it is; otherwise one is created, a combo list if there are items for it, and marked
    // as owned so that closing destroys it.
    if (!m_popupControl) {
        QWidget* control = m_comboMode && !m_comboItems.isEmpty() ? createComboList() : CreatePopupControl();
        if (control) {
            m_popupControl = control;
            m_ownsPopupControl = true;
        }
    }
    // Gets rid of a control that was created above but will not be shown. The members are cleared
    // before the destruction, so code called from there no longer sees the control.
    auto dropOwnedControl = [this] {
        if (m_ownsPopupControl && m_popupControl) {
            QWidget* control = m_popupControl;
            m_ownsPopupControl = false;
            m_popupControl = nullptr;
            control->hide();
            if (qobject_cast<TPopupListBox*>(control)) {
                control->deleteLater();
            } else {
                DestroyPopupControl(control);
            }
        }
    };
    // There is nothing to show, or the edit may not be changed. A control created for this call
    // must not be left behind, as the next call would take it for a borrowed or open one.
    if (!m_popupControl || !m_enabled || m_readOnly) {
        dropOwnedControl();
        CloseUp(false);
        return;
    }
    if (!m_popupWindow) {
        // The window is created once and reused; a visible one means that the button was pressed a
        // second time, which closes the pop-up.
        m_popupWindow = new TPopupWindow(this);
    } else if (m_popupWindow->isVisible()) {
        CloseUp(false);
        return;
    }
    bool handled = false;
    // A handler may show something of its own and set the flag; the prepared control is then
    // dropped and no window appears.
    Q_EMIT dropDown(handled);
    if (handled) {
        dropOwnedControl();
        return;
    }
    if (m_button) {
        m_button->update();
    }

    QWidget* control = m_popupControl;
    // A borrowed control is moved into the pop-up window only for a time, so its parent is noted
    // for CloseUp() to give it back.
    m_popupControlParent = m_ownsPopupControl ? nullptr : control->parentWidget();
    control->setParent(m_popupWindow);
    control->move(0, 0);
    // Changing a widget's parent hides it in Qt, so the control has to be shown again explicitly.
    control->show();
    const QSize size = control->size();
    const QRect editRect(mapToGlobal(QPoint(0, 0)), this->size());
    // Uses the screen on which the edit lies, or a 1024 by 768 area if Qt reports none.
    const QRect screenRect = screen() ? screen()->geometry() : QRect(0, 0, 1024, 768);
    const QPoint at = TPopupWindow::placement(editRect, size, screenRect);
    m_popupWindow->setMinimumWidth(control->minimumWidth());
    m_popupWindow->setGeometry(QRect(at, size));
    if (m_ownsPopupControl) {
        PreparePopupControl(control);
    }
    // The filter on the whole application is what notices clicks elsewhere. It is installed just
    // for the time the pop-up is open; CloseUp() and dismantle() take it off again.
    qApp->installEventFilter(this);
    m_popupWindow->show();
    m_popupWindow->raise();
    if (auto* list = qobject_cast<TPopupListBox*>(control); list && list->currentItem()) {
        // Done after the window is shown, when the list has its final size and can tell which rows
        // are visible.
        list->scrollToItem(list->currentItem());
    }
}

void TCustomComplexEdit::CloseUp(bool valueSelected)
{
    QToolTip::hideText();
    // Nothing happens without an open pop-up, so the several ways of closing, such as a key, a
    // click outside and a lost focus, may overlap without a second closeUp() signal.
    if (!isPopupVisible()) {
        return;
    }
    qApp->removeEventFilter(this);
    if (QWidget* control = m_popupControl) {
        control->hide();
        if (m_ownsPopupControl) {
            // Ownership and pointer are cleared before the control is destroyed, so a nested call
            // cannot destroy it twice and the next DropDown() creates a new one.
            m_ownsPopupControl = false;
            m_popupControl = nullptr;
            if (qobject_cast<TPopupListBox*>(control)) {
                control->deleteLater();
            } else {
                DestroyPopupControl(control);
            }
        } else {
            // A borrowed control goes back to the parent it had before DropDown(), hidden, and
            // stays the pop-up control for the next time.
            control->setParent(m_popupControlParent);
        }
    }
    m_popupWindow->hide();
    if (m_button) {
        m_button->update();
    }
    // The value is normalised once the window is gone and before closeUp() is emitted, so a
    // handler sees the final value. The argument tells it whether a row was chosen or the pop-up
    // cancelled.
    CheckValue();
    Q_EMIT closeUp(valueSelected);
}

bool TCustomComplexEdit::eventFilter(QObject* watched, QEvent* event)
{
    // A press anywhere outside the edit and its pop-up cancels the pop-up.
    if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
        && watched->isWidgetType() && isPopupVisible() && !isInside(static_cast<QWidget*>(watched), this)) {
        // The press is not consumed: after the pop-up has closed it still reaches the widget under
        // the mouse.
        CloseUp(false);
    }
    return QLineEdit::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// Text edits

TCustomTextEdit::TCustomTextEdit(QWidget* parent)
    : TCustomComplexEdit(parent)
{
}

void TCustomTextEdit::CheckValue()
{
    Q_EMIT checkValue();
}

bool TCustomTextEdit::IsValidChar(QChar key)
{
    // Characters are accepted unless a connected handler clears the flag.
    bool valid = true;
    Q_EMIT charValidate(key, valid);
    return valid;
}

void TCustomTextEdit::ButtonClick()
{
    // A connected handler replaces the pop-up; without one the button keeps its usual function.
    if (isAssigned(&TCustomTextEdit::buttonClick)) {
        Q_EMIT buttonClick();
    } else {
        TCustomComplexEdit::ButtonClick();
    }
}

namespace {
const QString DefaultNoneText = QStringLiteral("(нет)");
}

TTextEdit::TTextEdit(QWidget* parent)
    : TCustomTextEdit(parent)
    , m_noneText(DefaultNoneText)
{
    SetArrowsShow(false);
    SetButtonShow(false);
}

TTextEdit::~TTextEdit()
{
    dismantle();
}

void TTextEdit::SetNone(bool value)
{
    if (value) {
        SetText(QString());
    }
    // Set after the text has been emptied, because the text change runs Change(), which clears
    // this flag. In the other order the edit would lose its "none" state at once.
    m_textNone = value;
    update();
}

void TTextEdit::SetNoneText(const QString& value)
{
    if (value == m_noneText) {
        return;
    }
    m_noneText = value;
    if (m_textNone) {
        update();
    }
}

QString TTextEdit::GetDisplayText() const
{
    return m_textNone ? m_noneText : TCustomTextEdit::GetDisplayText();
}

void TTextEdit::Change()
{
    TCustomTextEdit::Change();
    // New text of whatever origin ends the "none" state, so the placeholder text gives way to the
    // real one.
    if (m_textNone) {
        m_textNone = false;
        update();
    }
}

TCustomUpDownEdit::TCustomUpDownEdit(QWidget* parent)
    : TCustomTextEdit(parent)
{
}

TComplexEdit::TComplexEdit(QWidget* parent)
    : TCustomUpDownEdit(parent)
{
}

TComplexEdit::~TComplexEdit()
{
    dismantle();
}

void TComplexEdit::DoUpDown(TUpDownDirection direction)
{
    Q_EMIT upDown(direction);
}

// ---------------------------------------------------------------------------
// Numeric edits

namespace {

bool isStepUp(TUpDownDirection direction)
{
    return direction == uddUp || direction == uddLargeUp || direction == uddSmallUp;
}

// The number of the three step sizes (small, normal, large) a direction uses.
int stepKind(TUpDownDirection direction)
{
    switch (direction) {
    case uddSmallUp:
    case uddSmallDown:
        return 0;
    case uddLargeUp:
    case uddLargeDown:
        return 2;
    default:
        return 1;
    }
}

// Fixed notation with the current decimal separator.
QString fixedText(double value, int decimals)
{
    QString text = QString::number(value, 'f', decimals);
    text.replace(u'.', decimalSeparator());
    return text;
}

} // namespace

TNumericEdit::TNumericEdit(QWidget* parent)
    : TCustomUpDownEdit(parent)
{
    // Starts with a zero that counts as reported, so a new edit does not announce its initial
    // text.
    SetText(QStringLiteral("0"));
    setLastModifiedText(QStringLiteral("0"));
    SetButtonShow(false);
    SetButtonHint(QStringLiteral("Калькулятор"));
}

void TNumericEdit::SetRangeCheck(bool value)
{
    if (m_rangeCheck == value) {
        return;
    }
    m_rangeCheck = value;
    if (!isLoading()) {
        CheckValue();
    }
}

void TNumericEdit::SetLeadingDigits(int value)
{
    value = qMax(value, 0);
    if (m_leadingDigits == value) {
        return;
    }
    m_leadingDigits = value;
    CheckValue();
    update();
}

void TNumericEdit::Loaded()
{
    // The text is written once more in its final format, since digits and limits may have been set
    // while the edit was loading, and that text is then recorded as reported.
    const QString shown = GetDisplayText();
    SetText(shown);
    setLastModifiedText(shown);
    TCustomUpDownEdit::Loaded();
}

void TNumericEdit::rewriteValue()
{
    if (!GetNone() && !isLoading()) {
        // Reads the value and writes it back, which formats the text anew under the present
        // settings. An empty edit has no value to rewrite, and one that is loading gets this in
        // Loaded().
        setNumericValue(numericValue());
    }
}

void TNumericEdit::CheckValue()
{
    if (GetNone()) {
        return;
    }
    // Compares what the text says with what the edit accepts. If the limits turn a typed 250 into
    // 100, the text is rewritten.
    const double parsed = parsedNumber();
    const double value = numericValue();
    if (value == parsed) {
        const QString text = Text();
        // The number itself is fine, so only its writing is in question: "007" is rewritten to "7"
        // unless leading digits are asked for. An edit that keeps its text accepts whatever
        // non-empty writing the user chose.
        if ((!text.isEmpty() && m_keepText) || text == formatNumber(value)) {
            return;
        }
    }
    setNumericValue(value);
}

void TNumericEdit::SetSpecialValue(int kind)
{
    // The kinds are those sent by KeyDown() for Ctrl with PageUp, PageDown and Home. Other numbers
    // are ignored.
    switch (kind) {
    case 0:
        setNumericValue(numericMaxValue());
        break;
    case 1:
        setNumericValue(numericMinValue());
        break;
    case 2:
        setNumericValue(0);
        break;
    default:
        break;
    }
}

bool TNumericEdit::event(QEvent* event)
{
    if (event->type() == CalculatorDialogEvent) {
        ShowCalculatorDialog();
        return true;
    }
    return TCustomUpDownEdit::event(event);
}

// The calculator: the pop-up, its keys and the dialog live in CalcPanels.

void TNumericEdit::DropDown()
{
    // A pop-up calculator starts without an operation left over from the last time it was open.
    m_calculatorState.pending = 0;
    TCustomUpDownEdit::DropDown();
}

QWidget* TNumericEdit::CreatePopupControl()
{
    return CalcPanels::CreatePopup(this);
}

void TNumericEdit::KeyPress(QChar& key)
{
    // The calculator is offered the character first, as digits and operators belong to it while
    // its pop-up is open. What it does not take is treated as typing.
    if (ownsPopupControl() && CalcPanels::KeyPress(this, key)) {
        key = QChar();
        return;
    }
    TCustomUpDownEdit::KeyPress(key);
}

void TNumericEdit::ShowCalculatorDialog()
{
    CalcPanels::ShowCalculatorDialog(this);
}

// Integer edit

TCustomIntegerEdit::TCustomIntegerEdit(QWidget* parent)
    : TNumericEdit(parent)
{
}

qint64 TCustomIntegerEdit::Clamp(qint64 value) const
{
    return clampToRange<qint64>(value, m_minValue, m_maxValue);
}

int TCustomIntegerEdit::ParseInt(const QString& text) const
{
    // Drops everything from the first point, or from the first comma if there is no point, so
    // "12.7" reads as 12 without rounding.
    qsizetype separator = text.indexOf(u'.');
    if (separator < 0) {
        separator = text.indexOf(u',');
    }
    QString number = (separator >= 0 ? text.left(separator) : text).trimmed();
    // ".5" and "-.5" have no integer digits: they read as 0. A sign before
    // the digits stays where it is ("-3.5" reads -3).
    if (separator >= 0 && (number.isEmpty() || number == u"-" || number == u"+")) {
        number += u'0';
    }
    bool ok = false;
    const int value = number.toInt(&ok, 10);
    // Text that is not an int, which includes an empty one and numbers beyond the int range, reads
    // as the minimum value.
    return ok ? value : m_minValue;
}

QString TCustomIntegerEdit::FormatInt(qint64 value) const
{
    // Limits the value, then rounds it to a multiple of the precision: with precision 5, 12
    // becomes 10 and 13 becomes 15. An exact half goes to the even multiple in the default
    // rounding mode, so 25 with precision 10 gives 20.
    value = Clamp(value);
    if (m_precision > 0) {
        value = qint64(m_precision) * qint64(std::nearbyint(double(value) / m_precision));
    }
    // The digits are built without the sign, so that padding zeros go between the two: -7 with
    // three leading digits gives "-007". In 64 bits the smallest int can be negated without
    // overflow.
    QString digits = QString::number(value < 0 ? -value : value);
    if (digits.size() < LeadingDigits()) {
        digits.prepend(QString(LeadingDigits() - digits.size(), u'0'));
    }
    return value < 0 ? u'-' + digits : digits;
}

int TCustomIntegerEdit::Value() const
{
    return int(Clamp(ParseInt(Text())));
}

void TCustomIntegerEdit::SetValue(int value)
{
    showText(FormatInt(value));
    NotifyModify(mrManual);
}

void TCustomIntegerEdit::SetMinValue(int value)
{
    changeSetting(m_minValue, value);
}

void TCustomIntegerEdit::SetMaxValue(int value)
{
    changeSetting(m_maxValue, value);
}

void TCustomIntegerEdit::SetStep(int value)
{
    m_step = qMax(value, 1);
    // Writing the two other steps back under the new step lets their setters check again whether
    // they equal the derived size; if so they are stored as 0 and follow later changes.
    SetLargeStep(LargeStep());
    SetSmallStep(SmallStep());
}

int TCustomIntegerEdit::LargeStep() const
{
    // Zero stands for "ten times the step". A stored number other than zero was chosen explicitly
    // and is independent of the step.
    return m_largeStep != 0 ? m_largeStep : m_step * 10;
}

void TCustomIntegerEdit::SetLargeStep(int value)
{
    value = qMax(value, 1);
    m_largeStep = value == m_step * 10 ? 0 : value;
}

int TCustomIntegerEdit::SmallStep() const
{
    // Without an explicit setting the small step is a tenth of the step, rounded and at least 1: a
    // step of 25 gives 3, a step of 1 gives 1.
    return m_smallStep != 0 ? m_smallStep : qMax((m_step + 5) / 10, 1);
}

void TCustomIntegerEdit::SetSmallStep(int value)
{
    value = qMax(value, 1);
    m_smallStep = value == qMax((m_step + 5) / 10, 1) ? 0 : value;
}

void TCustomIntegerEdit::SetPrecision(int value)
{
    changeSetting(m_precision, qMax(value, 0));
}

void TCustomIntegerEdit::DoUpDown(TUpDownDirection direction)
{
    if (!Enabled() || ReadOnly()) {
        return;
    }
    const bool up = isStepUp(direction);
    const qint64 value = Value();
    qint64 sizes[3] = {SmallStep(), Step(), LargeStep()};
    if (StepStyle() == ssByPercent) {
        const qint64 least = m_precision > 0 ? m_precision : 1;
        for (qint64& size : sizes) {
            const double percent = double(size);
            // Going down divides by percent plus 100, so that it undoes a step up: 200 plus 10
            // percent is 220, and 220 * 10 / 110 is 20, which leads back to 200. Each size is at
            // least the precision, or 1, or small values would not move.
            const double scaled = up ? value * percent / 100.0 : value * percent / (percent + 100.0);
            size = qMax<qint64>(qint64(std::nearbyint(scaled)), least);
        }
    }
    const qint64 step = sizes[stepKind(direction)];
    qint64 result;
    if (RoundUpDown()) {
        // Steps to the neighbouring multiple instead of adding the step: 13 with step 5 goes up to
        // 15 and down to 10. A value already on a multiple moves by a full step.
        const double quotient = double(value) / double(step);
        result = up ? qint64(std::llround(step * FloorTolerant(quotient))) + step
                    : qint64(std::llround(step * CeilTolerant(quotient))) - step;
    } else {
        result = up ? value + step : value - step;
    }
    // A step beyond the integers leaves the value as it is.
    if (result < std::numeric_limits<int>::min() || result > std::numeric_limits<int>::max()) {
        return;
    }
    showText(FormatInt(result));
}

bool TCustomIntegerEdit::IsValidChar(QChar key)
{
    // While the pop-up is open and the calculator has passed a character on, the separators and
    // the minus sign are the ones accepted here.
    if (ownsPopupControl()) {
        return key == u',' || key == u'-' || key == u'.';
    }
    if (key >= u'0' && key <= u'9') {
        return true;
    }
    if (key == u'-') {
        // A minus sign is pointless when the range is enforced and starts at zero or above.
        if (RangeCheck() && m_minValue >= 0) {
            return false;
        }
        QString rest = Text();
        // Selected text is about to be replaced by the typed character, so a minus inside the
        // selection does not stand in the way of a new one.
        if (hasSelectedText()) {
            rest.remove(selectionStart(), selectedText().size());
        }
        return !rest.contains(u'-');
    }
    return false;
}

bool TCustomIntegerEdit::ComboItemText(const QString& item, QString& shown) const
{
    bool ok = false;
    const int value = item.trimmed().toInt(&ok, 10);
    // Items that are not whole numbers are left out of the list; the others are shown in plain
    // form, so " 007 " appears as 7.
    if (ok) {
        shown = QString::number(value);
    }
    return ok;
}

TIntegerEdit::TIntegerEdit(QWidget* parent)
    : TCustomIntegerEdit(parent)
{
}

TIntegerEdit::~TIntegerEdit()
{
    dismantle();
}

// Float edit

TCustomFloatEdit::TCustomFloatEdit(QWidget* parent)
    : TNumericEdit(parent)
{
}

double TCustomFloatEdit::Clamp(double value) const
{
    return clampToRange(value, m_minValue, m_maxValue);
}

double TCustomFloatEdit::ParseValue() const
{
    // The cached value is the number as it was set, which can be more exact than its text. Set to
    // 1.23456 and shown with two digits, the edit still returns 1.23456 until the text is edited.
    // Without a cache the text is read, and unreadable text gives the minimum.
    if (m_hasCachedValue) {
        return m_cachedValue;
    }
    return double(StrToFloatDefEx(Text(), m_minValue));
}

double TCustomFloatEdit::Value() const
{
    if (m_hasCachedValue) {
        return m_cachedValue;
    }
    return Clamp(ParseValue());
}

QString TCustomFloatEdit::FormatValue(double value) const
{
    if (m_currency) {
        return QLocale().toCurrencyString(value, QString(), 2);
    }
    if (m_digits >= 0 || LeadingDigits() != 0) {
        // The sign is taken off and put back at the end, so leading zeros land behind it: -2.5
        // with three leading digits and one decimal becomes "-002.5".
        const bool negative = !(value >= 0);
        const double magnitude = std::fabs(value);
        QString text = m_digits >= 0 ? fixedText(magnitude, m_digits) : FloatToStrDigits(15, magnitude);
        if (LeadingDigits() > 0) {
            const qsizetype separator = text.indexOf(decimalSeparator());
            const qsizetype before = separator >= 0 ? separator : text.size();
            // Only the digits before the decimal separator count towards the leading digits;
            // without a separator the whole text does.
            if (before < LeadingDigits()) {
                text.prepend(QString(LeadingDigits() - before, u'0'));
            }
        }
        return negative ? u'-' + text : text;
    }
    return FloatToStrDigits(m_maxSigns, value);
}

void TCustomFloatEdit::SetValue(double value)
{
    DoSetValue(value);
    // Inside an assignment the program is setting the value and no notification is due.
    if (!inAssignment()) {
        NotifyModify(mrManual);
    }
}

void TCustomFloatEdit::DoSetValue(double value)
{
    // NaN is the number form of "no value". It must be caught before the limits and the rounding,
    // which cannot do anything sensible with it.
    if (std::isnan(value)) {
        SetNone(true);
        return;
    }
    value = Clamp(value);
    // The value is kept as it is shown: rounded to the precision.
    if (m_precision > 0) {
        // With a precision of 0.25, 1.1 becomes 1 and 1.2 becomes 1.25. The cache below then holds
        // the rounded number, in agreement with the text.
        value = m_precision * std::nearbyint(value / m_precision);
    }
    const QString text = FormatValue(value);
    // The number and its text are both unchanged, so no change is announced.
    if (m_hasCachedValue && SameExtended(value, Value()) && Text() == text) {
        return;
    }
    m_cachedValue = value;
    m_hasCachedValue = true;
    // The previous state is kept and restored, because a handler of the change may set the value
    // again while this call is still running.
    const bool settingValue = m_settingValue;
    m_settingValue = true;
    struct Restore
    {
        bool& flag;
        bool saved;
        ~Restore() { flag = saved; }
    } restore {m_settingValue, settingValue};
    // While the flag is set, Change() keeps the cache filled above even though the text changes.
    // Without it the exact value would be lost in the moment it is shown.
    if (text != Text()) {
        showText(text);
    } else if (inAssignment()) {
        setLastModifiedText(GetValueText());
    } else {
        // The shown text is the same but the number behind it moved, say from 1.231 to 1.234 with
        // two digits. Qt sends no textChanged for that, so the change is announced by hand.
        Change();
    }
}

void TCustomFloatEdit::Change()
{
    TNumericEdit::Change();
    // The exact value lasts until the text changes by anything but its display.
    if (!m_settingValue) {
        m_hasCachedValue = false;
    }
}

QString TCustomFloatEdit::GetDisplayText() const
{
    // An edit that keeps its text looks the same with and without the focus. Others show the
    // formatted value while unfocused, for instance as a currency.
    if (m_keepText) {
        return Text();
    }
    if (GetNone()) {
        return QString();
    }
    return FormatValue(Value());
}

void TCustomFloatEdit::SetMinValue(double value)
{
    changeSetting(m_minValue, value);
}

void TCustomFloatEdit::SetMaxValue(double value)
{
    changeSetting(m_maxValue, value);
}

void TCustomFloatEdit::SetStep(double value)
{
    // A step that is not positive, NaN included, becomes 1. The other steps are then set again so
    // that derived sizes stay derived.
    m_step = value > 0 ? value : 1;
    SetLargeStep(LargeStep());
    SetSmallStep(SmallStep());
}

void TCustomFloatEdit::setSteps(double step, double largeStep)
{
    // Sets both steps directly, without the checks of the public setters. TPicketEdit uses it to
    // choose sizes for the part under the caret just before a step.
    m_step = step;
    m_largeStep = largeStep;
}

double TCustomFloatEdit::LargeStep() const
{
    return m_largeStep != 0 ? m_largeStep : m_step * 10;
}

void TCustomFloatEdit::SetLargeStep(double value)
{
    // Written as a negation so that NaN ends up here too. Zero means that the large step is
    // derived as ten times the step.
    if (!(value > 0)) {
        value = 0;
    }
    m_largeStep = value == m_step * 10 ? 0 : value;
}

double TCustomFloatEdit::SmallStep() const
{
    return m_smallStep != 0 ? m_smallStep : m_step / 10;
}

void TCustomFloatEdit::SetSmallStep(double value)
{
    if (value < 0) {
        value = 0;
    }
    m_smallStep = value == m_step / 10 ? 0 : value;
}

void TCustomFloatEdit::SetMaxSigns(int value)
{
    changeSetting(m_maxSigns, qMax(value, 1));
}

void TCustomFloatEdit::SetDigits(int value)
{
    // -1 stands for no fixed number of decimals; FormatValue() then shows as many significant
    // digits as allowed.
    changeSetting(m_digits, qBound(-1, value, 18));
}

void TCustomFloatEdit::DoUpDown(TUpDownDirection direction)
{
    if (!Enabled() || ReadOnly()) {
        return;
    }
    const bool up = isStepUp(direction);
    // From the empty state the first step leads to zero, subject to the limits, whatever its
    // direction.
    double result = 0;
    if (!GetNone()) {
        const double value = Value();
        double sizes[3] = {SmallStep(), Step(), LargeStep()};
        if (StepStyle() == ssByPercent) {
            for (double& size : sizes) {
                // As with the integers, the way down uses percent plus 100, which makes a step
                // down cancel a step up.
                size = up ? value * size / 100 : value * size / (size + 100);
                if (size < m_precision) {
                    size = m_precision;
                }
            }
        }
        // Sizes that are not positive would leave the value where it is. A percentage of 0 is 0,
        // for example, and the normal step then moves by 0.01.
        const double fallback[3] = {0.001, 0.01, 0.1};
        for (int i = 0; i < 3; ++i) {
            if (!(sizes[i] > 0)) {
                sizes[i] = fallback[i];
            }
        }
        const double step = sizes[stepKind(direction)];
        if (RoundUpDown()) {
            result = up ? FloorTolerant(value / step) * step + step : CeilTolerant(value / step) * step - step;
        } else {
            result = up ? value + step : value - step;
        }
    }
    // A step that overflows the number range is dropped, and the value stays.
    if (std::isfinite(result)) {
        DoSetValue(result);
    }
}

bool TCustomFloatEdit::IsValidChar(QChar key)
{
    // Judges single characters only. Something like "1e+e" gets through here and is settled when
    // the text is parsed.
    if (key >= u'0' && key <= u'9') {
        return true;
    }
    switch (key.unicode()) {
    case u'+':
    case u',':
    case u'.':
    case u'E':
    case u'e':
        return true;
    case u'-':
        return m_allowMinus;
    default:
        return false;
    }
}

bool TCustomFloatEdit::ComboItemText(const QString& item, QString& shown) const
{
    bool failed = false;
    StrToFloatDefEx(item, 0, &failed);
    if (failed) {
        return false;
    }
    // The item keeps its own writing, apart from points and commas, which become the current
    // decimal separator. Items that are not numbers are left out.
    shown = item;
    shown.replace(u'.', decimalSeparator());
    shown.replace(u',', decimalSeparator());
    return true;
}

TFloatEdit::TFloatEdit(QWidget* parent)
    : TCustomFloatEdit(parent)
{
}

TFloatEdit::~TFloatEdit()
{
    dismantle();
}

// ---------------------------------------------------------------------------
// Station edit

TPicketEdit::TPicketEdit(QWidget* parent)
    : TCustomFloatEdit(parent)
{
    // The settings below are made in loading state, so that none of them announces a change;
    // Loaded() then writes the text in station form and takes it as reported.
    beginLoading();
    SetMinValue(-1000000);
    SetMaxValue(1000000);
    SetStep(1);
    SetLargeStep(100);
    Loaded();
}

TPicketEdit::~TPicketEdit()
{
    dismantle();
}

namespace {

// A picket edit's layout setting changes: the value is read under the old
// layout before the new one applies, and shown again under it.
void relayoutPicket(TPicketEdit& edit, int& setting, int value)
{
    if (setting == value) {
        return;
    }
    const double value0 = edit.Value();
    setting = value;
    // An empty edit stays empty; there is no value to carry over into the new layout.
    if (!edit.GetNone()) {
        edit.SetValue(value0);
    }
}

} // namespace

void TPicketEdit::SetDecimal(int value)
{
    relayoutPicket(*this, m_decimal, qBound(0, value, 255));
}

void TPicketEdit::SetPlusDigits(int value)
{
    relayoutPicket(*this, m_plusDigits, qBound(0, value, 6));
}

QString TPicketEdit::FormatValue(double value) const
{
    return PicketToStr(m_decimal, m_plusDigits, value);
}

double TPicketEdit::ParseValue() const
{
    return double(StrToPicket(Text(), m_plusDigits));
}

void TPicketEdit::DoModify(TModifyReason reason)
{
    // The notification goes out with the text shown normalised.
    if (!GetNone()) {
        DoSetValue(Value());
        // Recorded after the text was rewritten, so the normalised writing is not taken for
        // another modification next time.
        setLastModifiedText(GetValueText());
    }
    TCustomFloatEdit::DoModify(reason);
}

bool TPicketEdit::ComboItemText(const QString& item, QString& shown) const
{
    shown = FormatValue(double(StrToPicket(item, m_plusDigits)));
    return true;
}

void TPicketEdit::DoUpDown(TUpDownDirection direction)
{
    enum class Part { Rest, Pickets, Decimals };
    // Steps the part in which the caret stands. In "12+34.56" with two digits after the plus, a
    // caret before the plus steps by 100, one behind the point by 0.01, and one between them by 1.
    // With three digits the middle part steps by 10 and its large step is 100.
    const int digits = m_plusDigits > 6 ? 0 : m_plusDigits;
    const double picket = std::pow(10.0, digits);
    double step = 1;
    double largeStep = 10;
    if (digits == 1) {
        largeStep = 5;
    } else if (digits > 1) {
        step = picket / 100;
        largeStep = picket / 10;
    }
    Part part = Part::Rest;

    const QString text = Text();
    const qsizetype sign = qMax(text.lastIndexOf(u'+'), text.lastIndexOf(u'-')) + 1; // 1-based, 0 for none
    // With a selection its start counts, since after a step the changed part is selected with the
    // caret at its end.
    const int caret = hasSelectedText() ? selectionStart() : cursorPosition();
    if (sign > 0) {
        // In "12+34.56" the plus is character 3, so caret positions 0 to 2 belong to the part
        // before it.
        if (caret < sign) {
            if (digits > 0) {
                step = picket;
                largeStep = 10 * picket;
                part = Part::Pickets;
            }
        } else if (m_decimal > 0) {
            const QString after = text.mid(sign);
            qsizetype separator = after.indexOf(decimalSeparator()) + 1;
            // Without a separator its place is assumed just past the end, so the caret cannot fall
            // behind it.
            if (separator == 0) {
                separator = after.size() + 1;
            }
            // Continuing the example, the separator is character 3 of "34.56", and 3 + 3 < caret +
            // 1 holds from caret 6 on, which is the place right behind the point.
            if (sign + separator < caret + 1) {
                step = m_decimal == 1 ? 0.1 : 0.01;
                largeStep = m_decimal == 1 ? 0.5 : 0.1;
                part = Part::Decimals;
            }
        }
    }
    setSteps(step, largeStep);

    const double before = Value();
    TCustomFloatEdit::DoUpDown(direction);
    // At a limit nothing moves, and the caret or selection stays as it is.
    if (Value() == before) {
        return;
    }
    // The stepped part is selected again by counting from the end, because the part before the
    // plus can change its length. For "12+34.56", 8 - 3 - 2 gives position 3 and two characters,
    // which is "34". A repeated step then acts on the same part.
    const int length = int(Text().size());
    const int decimals = m_decimal + (m_decimal > 0 ? 1 : 0);
    switch (part) {
    case Part::Rest:
        setSelection(length - decimals - m_plusDigits, m_plusDigits);
        break;
    case Part::Decimals:
        setSelection(length - m_decimal, m_decimal);
        break;
    case Part::Pickets:
        setSelection(0, length - decimals - m_plusDigits - 1);
        break;
    }
}

QString FormatScaleRatio(double ratio, int digits)
{
    // Writes a ratio as a scale: 2 gives "2:1" and 0.01 gives "1:100". Zero, negative, infinite
    // and NaN ratios give an empty text.
    if (!std::isfinite(ratio) || !(ratio > 0)) {
        return {};
    }
    if (ratio >= 1) {
        return FloatToStrDigits(digits, ratio) + QStringLiteral(":1");
    }
    const double inverse = 1 / ratio;
    // The reciprocal of an extremely small positive number overflows to infinity and has no
    // readable form.
    if (!std::isfinite(inverse)) {
        return {};
    }
    return QStringLiteral("1:") + FloatToStrDigits(digits, inverse);
}

// ---------------------------------------------------------------------------
// Date and time edit

namespace {

constexpr qint64 MSecsPerDay = 86400000;

qint64 baseJulianDay()
{
    // Day 0 of the date values is 30 December 1899; a value counts the days since then, with the
    // time of day as its fraction.
    static const qint64 base = QDate(1899, 12, 30).toJulianDay();
    return base;
}

bool isLeapYear(int year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int daysInMonth(int year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // A month out of range is given 31 days, so callers can use the result as a limit without
    // checking the month first.
    if (month < 1 || month > 12) {
        return 31;
    }
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// A value rounded to whole milliseconds and split into its whole days and the
// milliseconds of the day (the day count rounds toward zero, the time of day
// is the magnitude of the fraction).
struct SplitDateTime
{
    qint64 days;
    qint64 msecs;
    QDate date() const { return QDate::fromJulianDay(baseJulianDay() + days); }
    int hour() const { return int(msecs / 3600000); }
    int minute() const { return int(msecs / 60000 % 60); }
    int second() const { return int(msecs / 1000 % 60); }
    int msecond() const { return int(msecs % 1000); }
};

SplitDateTime splitDateTime(TDateTime value)
{
    // For -1.25 this gives the day -1 and 06:00, as the time is the size of the fraction whatever
    // the sign. Rounding to milliseconds also hides binary error: a tenth of a second stored as
    // 99.9999 ms would otherwise be cut to 0 when shown.
    SplitDateTime split {qint64(std::trunc(value)), 0};
    split.msecs = std::llround(std::fabs(value - double(split.days)) * MSecsPerDay);
    // Rounding can reach a full day, as with 1.9999999999. The time then becomes midnight and the
    // day moves one further from zero, which keeps the hours below 24.
    if (split.msecs >= MSecsPerDay) {
        split.msecs -= MSecsPerDay;
        split.days += value >= 0 ? 1 : -1;
    }
    return split;
}

int toIntDef(const QString& text, int fallback)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? value : fallback;
}

const QString DateMask = QStringLiteral("99\\-99\\-9999;0;0");
const QString TimeMask = QStringLiteral("99\\:99\\:99\\.9;0;0");
const QString DateTimeMask = QStringLiteral("99\\-99\\-9999\\ 99\\:99\\:99\\.9;0;0");

} // namespace

TDateTime TCustomDateTimeEdit::EncodeDate(int year, int month, int day)
{
    // Throws EConvertError for a date outside the years 1 to 9999 or a day the month does not
    // have. DoUpDown() relies on the exception to leave a value alone; other callers limit their
    // arguments first or let it pass on.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) {
        throw EConvertError(QStringLiteral("Неверный аргумент для кодирования даты"));
    }
    return double(QDate(year, month, day).toJulianDay() - baseJulianDay());
}

TDateTime TCustomDateTimeEdit::EncodeTime(int hour, int minute, int second, int msecond)
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msecond < 0
        || msecond > 999) {
        throw EConvertError(QStringLiteral("Неверный аргумент для кодирования времени"));
    }
    // The result is a fraction of a day, so 06:00 is 0.25. The largest hour is 23; midnight at the
    // end of a day belongs to the next one.
    return double(((hour * 60 + minute) * 60 + second) * 1000 + msecond) / MSecsPerDay;
}

TDateTime TCustomDateTimeEdit::fromDateTime(const QDateTime& dateTime)
{
    const qint64 days = dateTime.date().toJulianDay() - baseJulianDay();
    return double(days) + double(dateTime.time().msecsSinceStartOfDay()) / MSecsPerDay;
}

QString TCustomDateTimeEdit::DateToText(TDateTime value)
{
    const QDate date = splitDateTime(value).date();
    return QStringLiteral("%1-%2-%3")
        .arg(date.day(), 2, 10, QChar(u'0'))
        .arg(date.month(), 2, 10, QChar(u'0'))
        .arg(date.year(), 4, 10, QChar(u'0'));
}

QString TCustomDateTimeEdit::TimeToText(TTimeViewStyle view, TDateTime value)
{
    const SplitDateTime split = splitDateTime(value);
    QString text
        = QStringLiteral("%1:%2").arg(split.hour(), 2, 10, QChar(u'0')).arg(split.minute(), 2, 10, QChar(u'0'));
    if (view != dtHourMin) {
        text += QStringLiteral(":%1").arg(split.second(), 2, 10, QChar(u'0'));
    }
    if (view == dtHourMinSecMil) {
        // Tenths are cut, not rounded, so 999 milliseconds show as .9 and cannot spill over into
        // the next second.
        text += u'.' + QString::number(split.msecond() / 100);
    }
    return text;
}

TDateTime TCustomDateTimeEdit::TextToDate(const QString& text)
{
    // Reads whatever stands in the mask and limits each part instead of failing: "31-02-2024"
    // gives 29 February 2024. Text without a dash gives the starting date, which is the value 0.
    int day = 30;
    int month = 12;
    int year = 1899;
    const qsizetype dash = text.indexOf(u'-');
    if (dash >= 0) {
        day = qBound(1, toIntDef(text.left(dash), 1), 31);
        const QString rest = text.mid(dash + 1);
        const qsizetype second = rest.indexOf(u'-');
        if (second >= 0) {
            month = qBound(1, toIntDef(rest.left(second), 1), 12);
            year = qBound(0, toIntDef(rest.mid(second + 1), 0), 9999);
            day = qMin(day, daysInMonth(year, month));
        }
    }
    // The blanks of the mask read as year 0, for which EncodeDate() would throw; they stand for
    // the value 0.
    if (year < 1) {
        return 0;
    }
    return EncodeDate(year, month, day);
}

TDateTime TCustomDateTimeEdit::TextToTime(const QString& text)
{
    // Like the date, the time is read leniently: "25:70" becomes 23:59, and missing parts are
    // zero. A text without a colon is midnight.
    const qsizetype colon = text.indexOf(u':');
    if (colon < 0) {
        return 0;
    }
    const int hour = qBound(0, toIntDef(text.left(colon), 0), 23);
    int minute = 0;
    int second = 0;
    int tenths = 0;
    const QString rest = text.mid(colon + 1);
    const qsizetype colon2 = rest.indexOf(u':');
    if (colon2 < 0) {
        minute = qBound(0, toIntDef(rest, 0), 59);
    } else {
        minute = qBound(0, toIntDef(rest.left(colon2), 0), 59);
        const QString seconds = rest.mid(colon2 + 1);
        const qsizetype point = seconds.indexOf(u'.');
        second = qBound(0, toIntDef(point >= 0 ? seconds.left(point) : seconds, 0), 59);
        // One digit after the point is read, as tenths: "12:30:45.67" gives 45.6 seconds.
        if (point >= 0 && point + 1 < seconds.size()) {
            tenths = qBound(0, toIntDef(seconds.mid(point + 1, 1), 0), 9);
        }
    }
    return EncodeTime(hour, minute, second, tenths * 100);
}

TCustomDateTimeEdit::TCustomDateTimeEdit(QWidget* parent)
    : TCustomUpDownEdit(parent)
{
    SetButtonShow(false);
    // A right click on the edit does nothing.
    setContextMenuPolicy(Qt::PreventContextMenu);
    // The mask must be in place before the text, which Qt fits into it.
    applyMask();
    SetText(QStringLiteral("01-01-2000"));
    setLastModifiedText(Text());
}

void TCustomDateTimeEdit::applyMask()
{
    const QString& mask = m_style == dtDateTime ? DateTimeMask : m_style == dtTime ? TimeMask : DateMask;
    // The stored mask alone is not enough to go by: SetNone() takes Qt's input mask off without
    // touching the stored one, so an empty input mask also calls for setting it again.
    if (EditMask() != mask || inputMask().isEmpty()) {
        SetEditMask(mask);
    }
}

TDateTime TCustomDateTimeEdit::GetDateTime() const
{
    const QString text = Text();
    switch (m_style) {
    case dtTime:
        return TextToTime(text);
    case dtDate:
        return TextToDate(text);
    default:
        // Relies on the fixed widths of the combined mask: ten characters of date, a space, then
        // up to ten of time, as in "01-02-2024 12:30:45.6".
        return TextToDate(text.left(10)) + TextToTime(text.mid(11, 10));
    }
}

void TCustomDateTimeEdit::SetDateTime(TDateTime value)
{
    // Shows the value and then reports it; DoSetDateTime() alone is for changes that should not
    // produce a notification of their own.
    DoSetDateTime(value);
    NotifyModify(mrManual);
}

void TCustomDateTimeEdit::DoSetDateTime(TDateTime value)
{
    if (!(value >= 0)) {
        // A time stepped back past midnight turns around: one hour before 00:00 is -1/24, and
        // adding 1 gives 23:00. Dates before day 0 are held at 0.
        value = m_style == dtTime ? value + 1 : 0;
    }
    // Where the empty state is allowed, the date value 0 stands for it, so 30 December 1899 at
    // midnight cannot be shown in such an edit.
    if (AllowNone() && ((m_style != dtTime && value == 0) || (m_style == dtTime && value < 0))) {
        SetNone(true);
        return;
    }
    QString text;
    switch (m_style) {
    case dtDateTime:
        text = DateToText(value) + u' ' + TimeToText(m_timeView, value);
        break;
    case dtTime:
        text = TimeToText(m_timeView, value);
        break;
    default:
        text = DateToText(value);
        break;
    }
    applyMask();
    if (text != Text()) {
        showText(text);
    }
}

void TCustomDateTimeEdit::SetNone(bool value)
{
    if (!AllowNone()) {
        value = false;
    }
    if (value == GetNone()) {
        return;
    }
    if (value) {
        // The mask is taken off while the edit holds nothing, so that its text
        // can be empty; a value or the focus puts it back.
        Assignment assignment(this);
        setInputMask(QString());
        QLineEdit::setText(QString());
        // The empty state counts as reported, as in the base class, so no modify() follows from
        // emptying the edit by program.
        setLastModifiedText(GetValueText());
        update();
    } else {
        // As in the base class, forbidding and permitting the empty state again is what makes the
        // edit take on a value.
        SetAllowNone(false);
        SetAllowNone(true);
    }
}

void TCustomDateTimeEdit::paintEvent(QPaintEvent* event)
{
    // The base class would draw an empty edit in its unfocused look even with the focus. Qt's own
    // painting is used so that the caret can be seen.
    if (hasFocus() && GetNone()) {
        QLineEdit::paintEvent(event);
        return;
    }
    TCustomUpDownEdit::paintEvent(event);
}

void TCustomDateTimeEdit::focusInEvent(QFocusEvent* event)
{
    // An empty edit stays empty with the focus (no blanks of the mask
    // "00-00-0000"); its first digit puts the mask on and fills it from its
    // first part (keyPressEvent).
    TCustomUpDownEdit::focusInEvent(event);
}

void TCustomDateTimeEdit::focusOutEvent(QFocusEvent* event)
{
    // A month or year menu of the open calendar is part of the pop-up.
    QWidget* menu = QApplication::activePopupWidget();
    // When the focus is lost to another window and no pop-up widget is active, the window now
    // active may itself be such a menu, so it is looked at instead.
    if (!menu && event->reason() == Qt::ActiveWindowFocusReason) {
        menu = QApplication::activeWindow();
    }
    if (menu && isPopupVisible() && isInside(menu, popupWindow())) {
        // Skips the exit handling of the base class, which would close the calendar under its own
        // menu.
        QLineEdit::focusOutEvent(event);
        return;
    }
    if (event->reason() != Qt::PopupFocusReason) {
        // Filling an empty edit digit by digit ends on leaving it; coming back, the digits go
        // where the caret stands.
        m_fillPosition = -1;
    }
    TCustomUpDownEdit::focusOutEvent(event);
}

namespace {

bool isModifierKey(int key)
{
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta
        || key == Qt::Key_AltGr;
}

} // namespace

void TCustomDateTimeEdit::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (AllowNone()) {
        // Delete on the whole text empties the edit.
        if (event->key() == Qt::Key_Delete && !(modifiers & ~Qt::KeypadModifier) && hasSelectedText()
            && selectionStart() == 0 && selectedText().size() == Text().size()) {
            // The mask would refill deleted places with zeros, so an empty edit can be reached
            // only by a route of its own such as this one.
            SetNone(true);
            event->accept();
            return;
        }
        // A digit of the main keyboard gives an empty edit a value again: it
        // is filled from its first part on.
        const QString typed = event->text();
        if (GetNone() && typed.size() == 1 && typed[0].isDigit() && !(modifiers & Qt::KeypadModifier)
            && !(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
            // The mask has to return before the digit is inserted. The fill position then leads
            // the digits through day, month and year from the left.
            applyMask();
            m_fillPosition = 0;
            setCursorPosition(0);
        }
    }
    // A negative position means that no filling is in progress, and the key is treated like in
    // other edits.
    if (m_fillPosition < 0) {
        TCustomUpDownEdit::keyPressEvent(event);
        return;
    }
    const QString typed = event->text();
    const bool digit = typed.size() == 1 && typed[0].isDigit()
        && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    const bool erasing = event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete;
    if (digit) {
        // The caret is put back to the fill position before the digit goes in, because code that
        // runs between two keys may rewrite the text and move the caret.
        setCursorPosition(m_fillPosition);
    }
    TCustomUpDownEdit::keyPressEvent(event);
    if (digit || erasing) {
        // The mask steps over its literals: the caret tells where the next digit goes.
        m_fillPosition = cursorPosition() < Text().size() ? cursorPosition() : -1;
    } else if (!isModifierKey(event->key())) {
        // A key that moves the caret hands the filling over to the user's caret.
        m_fillPosition = -1;
    }
}

void TCustomDateTimeEdit::SetStyle(TDateTimeStyle value)
{
    if (m_style == value) {
        return;
    }
    // The value has to be read while the old style still tells how to split the text. A bare time
    // gets 1 January 2000 as its day, since day 0 would show as 1899.
    TDateTime current = GetDateTime();
    if (m_style == dtTime) {
        current += EncodeDate(2000, 1, 1);
    }
    // Also read before the switch. An empty edit just remembers the new style and receives its
    // mask when a value or a digit comes in.
    const bool none = GetNone();
    m_style = value;
    if (!none) {
        applyMask();
        SetDateTime(current);
    }
}

void TCustomDateTimeEdit::SetTimeView(TTimeViewStyle value)
{
    if (m_timeView == value) {
        return;
    }
    // The value is read under the old view and written under the new one. DoSetDateTime() is used
    // because its display alone changes, not the value.
    const TDateTime current = GetDateTime();
    m_timeView = value;
    if (!GetNone()) {
        DoSetDateTime(current);
    }
    update();
}

void TCustomDateTimeEdit::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    TCustomUpDownEdit::mouseReleaseEvent(event);
}

QWidget* TCustomDateTimeEdit::CreatePopupControl()
{
    // The clock is for bare times. The date style and the combined style both open the calendar,
    // which keeps the time of day.
    if (m_style == dtTime) {
        return new TTimePanel(this);
    }
    return new TDatePanel(this);
}

void TCustomDateTimeEdit::Change()
{
    TCustomUpDownEdit::Change();
    // Keeps an open panel in step with the text: typing, wheel and the panel's own arrows all
    // arrive here, and the calendar turns to the new month or the clock hands move.
    if (isPopupVisible()) {
        if (auto* datePanel = qobject_cast<TDatePanel*>(PopupControl())) {
            datePanel->refresh();
        } else if (auto* timePanel = qobject_cast<TTimePanel*>(PopupControl())) {
            timePanel->selector()->update();
        }
    }
    repaint();
}

int TCustomDateTimeEdit::DateYear() const
{
    // A bare time has no date; it is reported as 1 January 2000, the same day that SetStyle()
    // gives it.
    return m_style == dtTime ? 2000 : splitDateTime(GetDateTime()).date().year();
}

int TCustomDateTimeEdit::DateMonth() const
{
    return m_style == dtTime ? 1 : splitDateTime(GetDateTime()).date().month();
}

int TCustomDateTimeEdit::DateDay() const
{
    return m_style == dtTime ? 1 : splitDateTime(GetDateTime()).date().day();
}

int TCustomDateTimeEdit::TimeHour() const
{
    return splitDateTime(GetDateTime()).hour();
}

int TCustomDateTimeEdit::TimeMinute() const
{
    return splitDateTime(GetDateTime()).minute();
}

int TCustomDateTimeEdit::TimeSecond() const
{
    return splitDateTime(GetDateTime()).second();
}

int TCustomDateTimeEdit::TimeMSecond() const
{
    return splitDateTime(GetDateTime()).msecond();
}

void TCustomDateTimeEdit::setDateParts(int year, int month, int day)
{
    if (m_style == dtTime) {
        return;
    }
    const SplitDateTime split = splitDateTime(GetDateTime());
    // The new date is joined with the present time of day, so choosing a date leaves the hours
    // alone. Dates before day 0 are held at 0.
    TDateTime value = EncodeDate(year, month, day) + double(split.msecs) / MSecsPerDay;
    if (value < 0) {
        value = 0;
    }
    SetDateTime(value);
}

void TCustomDateTimeEdit::setTimeParts(int hour, int minute, int second, int msecond)
{
    if (m_style == dtDate) {
        return;
    }
    const SplitDateTime split = splitDateTime(GetDateTime());
    // The whole days are kept and the time of day is replaced. An edit that shows only dates
    // ignores the call.
    SetDateTime(double(split.days) + EncodeTime(hour, minute, second, msecond));
}

void TCustomDateTimeEdit::SetDateYear(int value)
{
    const QDate date = splitDateTime(GetDateTime()).date();
    // Years wrap within four digits, so -1 becomes 9999. The year 0 that 10000 turns into is
    // refused by EncodeDate() with an exception.
    const int year = (value + 10000) % 10000;
    // The day is cut to the length of the month in the new year: 29 February 2024 moved to 2023
    // becomes the 28th.
    setDateParts(year, date.month(), qMin(date.day(), daysInMonth(year, date.month())));
}

void TCustomDateTimeEdit::SetDateMonth(int value)
{
    const QDate date = splitDateTime(GetDateTime()).date();
    // Wraps within the year: 13 gives (13 + 11) % 12 + 1 = 1 and 0 gives 12, with the year
    // unchanged. The month step in DoUpDown() carries into the year instead.
    const int month = (value + 11) % 12 + 1;
    setDateParts(date.year(), month, qMin(date.day(), daysInMonth(date.year(), month)));
}

void TCustomDateTimeEdit::SetDateDay(int value)
{
    const QDate date = splitDateTime(GetDateTime()).date();
    const int days = daysInMonth(date.year(), date.month());
    // Wraps within the month: in a month of 31 days, 32 gives 1 and 0 gives 31.
    setDateParts(date.year(), date.month(), (value + days - 1) % days + 1);
}

void TCustomDateTimeEdit::SetTimeHour(int value)
{
    const SplitDateTime split = splitDateTime(GetDateTime());
    // Hours wrap without touching the day, so 24 gives 0 and -1 gives 23. The setters for smaller
    // units work alike.
    setTimeParts((value + 24) % 24, split.minute(), split.second(), split.msecond());
}

void TCustomDateTimeEdit::SetTimeMinute(int value)
{
    const SplitDateTime split = splitDateTime(GetDateTime());
    setTimeParts(split.hour(), (value + 60) % 60, split.second(), split.msecond());
}

void TCustomDateTimeEdit::SetTimeSecond(int value)
{
    const SplitDateTime split = splitDateTime(GetDateTime());
    setTimeParts(split.hour(), split.minute(), (value + 60) % 60, split.msecond());
}

void TCustomDateTimeEdit::SetTimeMSecond(int value)
{
    const SplitDateTime split = splitDateTime(GetDateTime());
    setTimeParts(split.hour(), split.minute(), split.second(), (value + 1000) % 1000);
}

void TCustomDateTimeEdit::CheckValue()
{
    if (!GetNone()) {
        // Writing the value back replaces what the reading had to limit, such as day 31 in
        // February. If this runs inside NotifyModify(), the notification of SetDateTime() is
        // suppressed there and the outer reason stands.
        SetDateTime(GetDateTime());
    }
}

void TCustomDateTimeEdit::DoUpDown(TUpDownDirection direction)
{
    if (!Enabled() || ReadOnly()) {
        return;
    }
    enum class Part { Year, Month, Day, Hour, Minute, Second, Tenths };
    // The caret picks the part to step, a place right behind a part still belonging to it. In
    // "01-02-2024 12:30:45.6" the positions 0 to 2 are the day, 3 to 5 the month, 6 to 10 the year
    // and 11 to 13 the hour.
    const int caret = hasSelectedText() ? selectionStart() : cursorPosition();
    Part part;
    switch (m_style) {
    case dtDate:
        part = caret <= 2 ? Part::Day : caret <= 5 ? Part::Month : Part::Year;
        break;
    case dtTime:
        part = caret <= 2 ? Part::Hour : caret <= 5 ? Part::Minute : caret <= 8 ? Part::Second : Part::Tenths;
        break;
    default:
        part = caret <= 2 ? Part::Day
            : caret <= 5  ? Part::Month
            : caret <= 10 ? Part::Year
            : caret <= 13 ? Part::Hour
            : caret <= 16 ? Part::Minute
            : caret <= 19 ? Part::Second
                          : Part::Tenths;
        break;
    }
    const int sign = isStepUp(direction) ? 1 : -1;
    const bool large = direction == uddLargeUp || direction == uddLargeDown;
    const int timeStart = m_style == dtDateTime ? 11 : 0;
    const TDateTime value = GetDateTime();
    try {
        switch (part) {
        case Part::Year:
            SetDateYear(DateYear() + sign * (large ? 10 : 1));
            // Writing the value moves the caret, so the stepped part is selected again; the next
            // step finds the same part by the start of the selection.
            setSelection(6, 4);
            break;
        case Part::Month: {
            const QDate date = splitDateTime(value).date();
            // Counting in months since year 0 carries into the year: November 2023 plus 3 is 2023
            // * 12 + 10 + 3 = 24289, which is year 2024 and month index 1, February.
            const int months = date.year() * 12 + date.month() - 1 + sign * (large ? 3 : 1);
            const int year = months / 12;
            const int month = months % 12 + 1;
            setDateParts(year, month, qMin(date.day(), daysInMonth(year, month)));
            setSelection(3, 2);
            break;
        }
        case Part::Day:
            // Day and time steps are added to the value itself, so they carry on their own: the
            // day after the 31st is the 1st of the next month, and an hour past 23:00 reaches the
            // next day.
            SetDateTime(value + sign * (large ? 10 : 1));
            setSelection(0, 2);
            break;
        case Part::Hour:
            SetDateTime(value + sign * (large ? 6 : 1) / 24.0);
            setSelection(timeStart, 2);
            break;
        case Part::Minute:
            SetDateTime(value + sign * (large ? 10 : 1) / 1440.0);
            setSelection(timeStart + 3, 2);
            break;
        case Part::Second:
            SetDateTime(value + sign * (large ? 10 : 1) / 86400.0);
            setSelection(timeStart + 6, 2);
            break;
        case Part::Tenths:
            SetDateTime(value + sign * (large ? 0.5 : 0.1) / 86400.0);
            setSelection(timeStart + 9, 1);
            break;
        }
    } catch (const EConvertError&) {
        // A step beyond the dates that can be written leaves the value as it is.
    }
}

bool TCustomDateTimeEdit::IsValidChar(QChar key)
{
    return key >= u'0' && key <= u'9';
}

void TCustomDateTimeEdit::SetSpecialValue(int)
{
    // The kind does not matter here: the three special keys set the present date and time, of
    // which the style shows its part.
    SetDateTime(fromDateTime(QDateTime::currentDateTime()));
}

void TCustomDateTimeEdit::Loaded()
{
    // The display text is what the user sees after loading, so it is taken as the starting point
    // for later comparisons.
    setLastModifiedText(GetDisplayText());
    TCustomUpDownEdit::Loaded();
}

TTimeEdit::TTimeEdit(QWidget* parent)
    : TCustomDateTimeEdit(parent)
{
}

TTimeEdit::~TTimeEdit()
{
    dismantle();
}

// ---------------------------------------------------------------------------
// Folder edit

TCustomFileDirEdit::TCustomFileDirEdit(QWidget* parent)
    : TCustomComplexEdit(parent)
{
    SetButtonShow(true);
    SetButtonHint(QStringLiteral("Выбрать файл в диалоге"));
}

void TCustomFileDirEdit::SetAcceptFiles(bool value)
{
    m_acceptFiles = value;
}

void TCustomFileDirEdit::dragEnterEvent(QDragEnterEvent* event)
{
    // The flag and the kind of data are tested alike in the enter, move and drop handlers, so the
    // pointer does not promise a drop that is then refused.
    if (m_acceptFiles && event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
        return;
    }
    TCustomComplexEdit::dragEnterEvent(event);
}

void TCustomFileDirEdit::dragMoveEvent(QDragMoveEvent* event)
{
    if (m_acceptFiles && event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
        return;
    }
    TCustomComplexEdit::dragMoveEvent(event);
}

void TCustomFileDirEdit::dropEvent(QDropEvent* event)
{
    if (!m_acceptFiles || !event->mimeData()->hasUrls()) {
        TCustomComplexEdit::dropEvent(event);
        return;
    }
    event->acceptProposedAction();
    const QList<QUrl> urls = event->mimeData()->urls();
    if (!urls.isEmpty()) {
        // Of several dropped files the first is used. A URL that is not a local file gives an
        // empty name, which DropFile() has to expect.
        DropFile(urls.first().toLocalFile());
    }
    Q_EMIT dropFiles();
}

TFolderEdit::TFolderEdit(QWidget* parent)
    : TCustomFileDirEdit(parent)
{
    SetArrowsShow(false);
    SetButtonBitmap(style()->standardIcon(QStyle::SP_DirOpenIcon).pixmap(16, 16));
    SetButtonWidth(18);
    SetButtonHint(QStringLiteral("Выбрать каталог в диалоге"));
}

TFolderEdit::~TFolderEdit()
{
    dismantle();
}

void TFolderEdit::DropFile(const QString& fileName)
{
    // A dropped file is ignored rather than replaced by its folder.
    if (!fileName.isEmpty() && QFileInfo(fileName).isDir()) {
        SetDirectory(fileName);
    }
}

void TFolderEdit::Browse()
{
    TFolderDialog dialog;
    dialog.SetInstruction(m_instruction);
    dialog.SetRoot(m_root);
    dialog.SetDirectory(Directory());
    dialog.setShowFiles(m_options & sdShowFiles);
    // Either of the two options brings the button for a new folder.
    dialog.setNewFolderButton(m_options & (sdNewFolder | sdNewUI));
    dialog.setOwnerWindow(this);
    // If the dialog is cancelled the folder stays as it was.
    if (dialog.Execute()) {
        SetDirectory(dialog.Directory());
    }
}

void TCustomFloatEdit::setBounds(double minValue, double maxValue)
{
    // Changes both limits together without touching the shown value. TAngleEdit::SetRange() needs
    // that, as it turns the old angle into the new range itself instead of having it cut off at a
    // limit.
    m_minValue = minValue;
    m_maxValue = maxValue;
}

// ---------------------------------------------------------------------------
// Angle edit

namespace {

constexpr double MilliArcSecondsPerDegree = 3600000.0;
// Beyond this many degrees an unlimited angle keeps only its direction: the
// parts could not hold it to a thousandth of an arc-second any more.
constexpr double LargestPlainAngle = 1e9;

// The layout runs once at a time for all angle edits: placing the parts
// resizes the postfix, which asks for the layout again.
bool s_angleLayoutRunning = false;

enum AnglePart { DegreesPart = 0, MinutesPart = 1, SecondsPart = 2 };

bool isInsideWidget(const QWidget* widget, const QWidget* root)
{
    return widget && root && (widget == root || root->isAncestorOf(widget));
}

} // namespace

void AngleRangeBounds(TAngleRange range, double& minValue, double& maxValue)
{
    // Indexed by the enumeration value, so the rows must stay in the order of TAngleRange.
    static constexpr double bounds[][2] = {
        {0, 360}, // arUnlimited
        {0, 90},
        {0, 180},
        {0, 360},
        {-30, 30},
        {-45, 45},
        {-60, 60},
        {-90, 90},
        {-45, 90},
        {-180, 180},
        {-89, 89},
        {1, 270},
        {1, 179},
    };
    // A value outside the enumeration is treated as unlimited. The bounds of the unlimited range
    // are for drawing and the dial; writing an angle does not apply them.
    const int index = range >= arUnlimited && range <= ar1_179 ? int(range) : 0;
    minValue = bounds[index][0];
    maxValue = bounds[index][1];
}

std::array<int, 4> AngleRangeQuickAngles(TAngleRange range)
{
    // Four angles within the given range, in ascending order, for the buttons of the angle panel.
    // Ranges without an entry of their own share the quarter turns.
    switch (range) {
    case ar0_90:
        return {0, 30, 45, 90};
    case ar0_180:
        return {0, 45, 90, 180};
    case ar30_30:
        return {-30, 0, 15, 30};
    case ar45_45:
        return {-45, 0, 30, 45};
    case ar60_60:
        return {-60, 0, 30, 60};
    case ar90_90:
        return {-90, 0, 45, 90};
    case ar45_90:
        return {-45, 0, 45, 90};
    case ar180_180:
        return {-90, 0, 90, 180};
    case ar89_89:
        return {-15, 0, 15, 30};
    case ar1_270:
        return {30, 45, 90, 180};
    case ar1_179:
        return {30, 45, 90, 120};
    case arUnlimited:
    case ar0_360:
    default:
        return {0, 90, 180, 270};
    }
}

double WrapAngleToRange(double degrees, TAngleRange range)
{
    if (!std::isfinite(degrees)) {
        return degrees;
    }
    if (range == arUnlimited) {
        // An unlimited angle is left as written, also beyond a full turn. Only a huge one is
        // reduced to less than a turn, keeping its sign.
        return std::fabs(degrees) > LargestPlainAngle ? std::fmod(degrees, 360.0) : degrees;
    }
    double minValue = 0;
    double maxValue = 0;
    AngleRangeBounds(range, minValue, maxValue);
    // Whole thousandths of an arc-second first, as the parts will show them,
    // so that a hair past a bound does not wrap.
    if (std::fabs(degrees) <= LargestPlainAngle) {
        degrees = double(std::llround(degrees * MilliArcSecondsPerDegree)) / MilliArcSecondsPerDegree;
    }
    // Turned by the range's own width, not by whole turns: 100 in 0..90 is 10.
    const double width = maxValue - minValue;
    double wrapped = degrees;
    if (degrees < minValue) {
        // Measures how far the angle lies below the range and counts that back from the upper end:
        // -10 in 0..360 becomes 350.
        const double rest = std::fmod(minValue - degrees, width);
        wrapped = rest == 0 ? minValue : maxValue - rest;
    } else if (degrees > maxValue) {
        const double rest = std::fmod(degrees - maxValue, width);
        // A distance of whole widths ends on the bound that was crossed, so 720 in 0..360 gives
        // 360 and not 0.
        wrapped = rest == 0 ? maxValue : minValue + rest;
    }
    return qBound(minValue, wrapped, maxValue);
}

TAngleParts SplitAngle(double degrees)
{
    TAngleParts parts;
    if (!std::isfinite(degrees) || std::fabs(degrees) > LargestPlainAngle) {
        return parts;
    }
    // Whole thousandths of an arc-second: the parts can never come out
    // negative, also just below a whole degree.
    const qint64 total = std::llround(degrees * MilliArcSecondsPerDegree);
    // The sign is kept apart because the degrees alone cannot carry it: -0.5 splits into 0 degrees
    // and 30 minutes with the negative flag set. The parts themselves describe the magnitude.
    parts.negative = total < 0;
    const qint64 magnitude = total < 0 ? -total : total;
    parts.degrees = int(magnitude / 3600000);
    const qint64 rest = magnitude % 3600000;
    parts.minutes = int(rest / 60000);
    // The remainder is in thousandths of a second: 12345 gives 12.345.
    parts.seconds = double(rest % 60000) / 1000.0;
    return parts;
}

// Minutes and seconds parts

TMinSecEdit::TMinSecEdit(TAngleEdit* angleEdit, QWidget* parent)
    : TFloatEdit(parent)
    , m_angleEdit(angleEdit)
{
    SetBorderStyle(bsNone);
    SetArrowsShow(false);
    SetAlignment(taRightJustify);
    SetAutoSize(false);
    SetAllowMinus(false);
    SetMaxValue(60);
    SetRoundUpDown(true);
}

TMinSecEdit::~TMinSecEdit()
{
    dismantle();
}

void TMinSecEdit::showValue(double value)
{
    // Set under an assignment, so that showing a part does not come back to the angle edit as if
    // the user had typed it.
    Assignment assignment(this);
    DoSetValue(value);
}

void TMinSecEdit::DropDown()
{
    // The parts have no pop-up of their own. They pass the opening and closing, the button and the
    // special keys to the angle they belong to.
    m_angleEdit->DropDown();
}

void TMinSecEdit::CloseUp(bool valueSelected)
{
    m_angleEdit->CloseUp(valueSelected);
}

void TMinSecEdit::SetSpecialValue(int kind)
{
    m_angleEdit->SetSpecialValue(kind);
}

void TMinSecEdit::ButtonClick()
{
    m_angleEdit->ButtonClick();
}

void TMinSecEdit::DoModify(TModifyReason reason)
{
    // Moving between the parts is not leaving the angle.
    if (reason == mrExit || m_angleEdit->isLoading()) {
        return;
    }
    m_angleEdit->modifyFromPart(reason);
}

void TMinSecEdit::DoUpDown(TUpDownDirection direction)
{
    if (!m_angleEdit->isEditingAllowed()) {
        return;
    }
    // The step is run by the angle as a whole, which finds out by the focus which part was meant;
    // so 59 minutes can carry into the degrees.
    m_angleEdit->PerformUpDown(direction);
}

void TMinSecEdit::Change()
{
    TFloatEdit::Change();
    // Only typing in the part is passed on to the angle. The last test covers the time when the
    // angle edit is still being built or already being destroyed.
    if (!inAssignment() && !isLoading() && m_angleEdit->m_constructed) {
        m_angleEdit->Change();
    }
}

bool TMinSecEdit::commonKey(QKeyEvent* event, bool& handled)
{
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // Enter is handled by the angle edit with its own settings for notifying and for the
        // dialog. The key counts as handled here even if the angle did not take it.
        m_angleEdit->KeyDown(event, handled);
        handled = true;
        return true;
    }
    if (key == Qt::Key_Escape && m_angleEdit->isPopupVisible()) {
        m_angleEdit->CloseUp(false);
        handled = true;
        return true;
    }
    return false;
}

void TMinSecEdit::KeyDown(QKeyEvent* event, bool& handled)
{
    if (!commonKey(event, handled)) {
        TFloatEdit::KeyDown(event, handled);
    }
}

bool TMinSecEdit::event(QEvent* event)
{
    // The parts take Tab themselves: it moves between the parts.
    if (event->type() == QEvent::KeyPress) {
        auto* keyEvent = static_cast<QKeyEvent*>(event);
        if ((keyEvent->key() == Qt::Key_Tab || keyEvent->key() == Qt::Key_Backtab)
            && !(keyEvent->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            keyPressEvent(keyEvent);
            return true;
        }
    }
    return TFloatEdit::event(event);
}

void TMinSecEdit::focusOutEvent(QFocusEvent* event)
{
    TFloatEdit::focusOutEvent(event);
    if (event->reason() == Qt::PopupFocusReason || event->reason() == Qt::ActiveWindowFocusReason) {
        return;
    }
    // Leaving the whole angle from a part is leaving the angle edit.
    if (!isInsideWidget(QApplication::focusWidget(), m_angleEdit) && m_angleEdit->m_constructed) {
        // Done by hand because the pop-up and the notification belong to the angle edit, which
        // gets no focus event of its own when one of its parts loses the focus.
        if (m_angleEdit->isPopupVisible()) {
            m_angleEdit->CloseUp(false);
        }
        m_angleEdit->NotifyModify(mrExit);
        m_angleEdit->update();
    }
}

void TMinutesEdit::KeyDown(QKeyEvent* event, bool& handled)
{
    const int key = event->key();
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    TAngleEdit* angle = m_angleEdit;
    const bool withSeconds = angle->AnglePrecision() == apDegreesMinutesSeconds;
    // Goes on to the seconds if they are in use, otherwise to the next control of the window.
    auto next = [&] {
        if (withSeconds) {
            angle->moveFocusTo(angle->secondsEdit(), false);
        } else {
            angle->FocusNextControl();
        }
        handled = true;
    };
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && angle->EnterSelectsNext()) {
        return next();
    }
    if (key == Qt::Key_Backtab || (key == Qt::Key_Tab && (modifiers & Qt::ShiftModifier))) {
        angle->moveFocusTo(angle, true);
        handled = true;
        return;
    }
    if (key == Qt::Key_Tab) {
        return next();
    }
    if (modifiers == Qt::NoModifier) {
        // Space, or Right at the end of the text, leads to the seconds. A selection blocks the
        // arrow, because there the key first has to remove the selection.
        if (withSeconds
            && ((key == Qt::Key_Right && cursorPosition() == Text().size() && !hasSelectedText())
                || key == Qt::Key_Space)) {
            angle->moveFocusTo(angle->secondsEdit(), false);
            if (key == Qt::Key_Right) {
                angle->secondsEdit()->setCursorPosition(0);
            }
            handled = true;
            return;
        }
        // Left at the very beginning leads back to the degrees with the caret at their end, so the
        // parts feel like one line of text.
        if (key == Qt::Key_Left && cursorPosition() == 0 && !hasSelectedText()) {
            angle->moveFocusTo(angle, true);
            handled = true;
            return;
        }
    }
    TMinSecEdit::KeyDown(event, handled);
}

void TSecondsEdit::KeyDown(QKeyEvent* event, bool& handled)
{
    const int key = event->key();
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    TAngleEdit* angle = m_angleEdit;
    // The seconds are the last part, so Tab and, if so set, Enter leave the angle from here.
    if (((key == Qt::Key_Return || key == Qt::Key_Enter) && angle->EnterSelectsNext())
        || (key == Qt::Key_Tab && !(modifiers & Qt::ShiftModifier))) {
        angle->FocusNextControl();
        handled = true;
        return;
    }
    if (key == Qt::Key_Backtab || key == Qt::Key_Tab) {
        angle->moveFocusTo(angle->minutesEdit(), true);
        handled = true;
        return;
    }
    if (modifiers == Qt::NoModifier && key == Qt::Key_Left && cursorPosition() == 0 && !hasSelectedText()) {
        angle->moveFocusTo(angle->minutesEdit(), true);
        handled = true;
        return;
    }
    TMinSecEdit::KeyDown(event, handled);
}

// The angle edit

TAngleEdit::TAngleEdit(QWidget* parent)
    : TCustomFloatEdit(parent)
{
    // The degrees keep the text as typed. The angle edit writes the normalised form itself in
    // writeAngle().
    m_keepText = true;
    SetAlignment(taRightJustify);
    SetButtonHint(QString());
    SetButtonShow(false);
    SetRoundUpDown(false);
    SetRangeCheck(false);
    // The postfix control is created by this call. It has to exist before the parts and signs,
    // which are its children.
    setPostfixWidth(50);
    m_minutes = new TMinutesEdit(this, postfix());
    m_seconds = new TSecondsEdit(this, postfix());
    static const char16_t* const signs[3] = {u"°", u"'", u"\""};
    for (int i = 0; i < 3; ++i) {
        auto* label = new QLabel(QString::fromUtf16(signs[i]), postfix());
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_signs[i] = label;
    }
    // From here on the overrides may use the parts. The calls made above found them missing and
    // fell back to the base class.
    m_constructed = true;
    applyPartStates();
    writeAngle(0);
    UpdateButtons();
    setLastModifiedText(GetValueText());
}

TAngleEdit::~TAngleEdit()
{
    dismantle();
    // The parts go while the angle edit is whole: they call it on the way.
    m_constructed = false;
    delete m_minutes;
    delete m_seconds;
    m_minutes = nullptr;
    m_seconds = nullptr;
}

double TAngleEdit::Degrees() const
{
    return TCustomFloatEdit::Value();
}

double TAngleEdit::Minutes() const
{
    return m_minutes->Value();
}

double TAngleEdit::Seconds() const
{
    return m_seconds->Value();
}

double TAngleEdit::Angle() const
{
    if (GetNone()) {
        return 0;
    }
    // The sign is read from the text, because a typed "-0" is lost in the number: "-0" with 30
    // minutes means -0.5. The minutes and seconds count also when they are hidden by the
    // precision.
    const double magnitude = std::fabs(Degrees()) + Minutes() / 60 + Seconds() / 3600;
    return Text().trimmed().startsWith(u'-') ? -magnitude : magnitude;
}

// Shows an angle in the three parts, wrapped into the range, and announces one change at most. It
// does not notify; SetAngle() does so, while stepping and range changes report in their own way.
void TAngleEdit::writeAngle(double degrees)
{
    if (IsUndefinedValue(degrees)) {
        SetNone(true);
        return;
    }
    // An infinite angle has no direction to show, so the old one stays.
    if (!std::isfinite(degrees)) {
        return;
    }
    const TAngleParts parts = SplitAngle(WrapAngleToRange(degrees, m_range));
    const QString before = GetValueText();
    const QString degreesText = FormatValue(parts.degrees);
    SetText(parts.negative ? u'-' + degreesText : degreesText);
    // The cached number of an earlier value must go, since the degrees text was set directly; from
    // now on the degrees are read from the text.
    dropCachedValue();
    m_minutes->showValue(parts.minutes);
    m_seconds->showValue(parts.seconds);
    // The parts were filled under assignments and sent no signals. Their joint text decides
    // whether a single change is announced for all three.
    if (GetValueText() != before) {
        Change();
    }
    update();
}

void TAngleEdit::SetAngle(double degrees)
{
    writeAngle(degrees);
    if (!inAssignment()) {
        NotifyModify(mrManual);
    }
}

double TAngleEdit::GetAngleRadians() const
{
    return Angle() * M_PI / 180;
}

void TAngleEdit::SetAngleRadians(double radians)
{
    if (IsUndefinedValue(radians)) {
        SetNone(true);
        return;
    }
    SetAngle(radians * 180 / M_PI);
}

void TAngleEdit::SetDegrees(double value)
{
    if (!std::isfinite(value)) {
        return;
    }
    // Writes the degrees and then sets the whole angle again, so that it is wrapped together with
    // its other parts: 100 degrees next to 30 minutes in the range 0..90 becomes 10 degrees 30
    // minutes.
    SetText(FormatValue(value));
    dropCachedValue();
    SetAngle(Angle());
}

void TAngleEdit::SetMinutes(double value)
{
    if (!std::isfinite(value)) {
        return;
    }
    m_minutes->showValue(value);
    SetAngle(Angle());
}

void TAngleEdit::SetSeconds(double value)
{
    if (!std::isfinite(value)) {
        return;
    }
    m_seconds->showValue(value);
    SetAngle(Angle());
}

void TAngleEdit::SetOrigin(TAngleOrigin value)
{
    if (m_origin == value) {
        return;
    }
    m_origin = value;
    updateDial();
}

void TAngleEdit::SetRange(TAngleRange value)
{
    if (m_range == value) {
        return;
    }
    // State and angle are read before the range changes. The old angle is then wrapped into the
    // new range, and range checking is switched on after it fits.
    const bool none = GetNone();
    const double angle = Angle();
    m_range = value;
    double minValue = 0;
    double maxValue = 0;
    AngleRangeBounds(value, minValue, maxValue);
    setBounds(minValue, maxValue);
    if (!none) {
        writeAngle(angle);
    }
    SetRangeCheck(value != arUnlimited);
    if (!none && !isLoading()) {
        NotifyModify(mrManual);
    }
}

void TAngleEdit::SetAnglePrecision(TAnglePrecision value)
{
    if (m_anglePrecision == value) {
        return;
    }
    m_anglePrecision = value;
    // Parts no longer shown are hidden by the layout and disabled below, but they keep their
    // values.
    UpdateButtons();
    applyPartStates();
}

void TAngleEdit::SetLeadingZeros(bool value)
{
    if (m_leadingZeros == value) {
        return;
    }
    m_leadingZeros = value;
    applyPartStates();
}

void TAngleEdit::SetSecondsDigits(int value)
{
    value = qBound(-1, value, 3);
    if (m_secondsDigits == value) {
        return;
    }
    m_secondsDigits = value;
    UpdateButtons();
}

void TAngleEdit::applyPartStates()
{
    if (!m_constructed) {
        return;
    }
    // A part is enabled only if the angle edit is and the precision includes it, so that it cannot
    // take the focus while out of sight.
    m_minutes->SetEnabled(Enabled() && m_anglePrecision != apDegrees);
    m_seconds->SetEnabled(Enabled() && m_anglePrecision == apDegreesMinutesSeconds);
    m_minutes->SetReadOnly(ReadOnly());
    m_seconds->SetReadOnly(ReadOnly());
    m_minutes->SetLeadingDigits(m_leadingZeros ? 2 : 0);
    m_seconds->SetLeadingDigits(m_leadingZeros ? 2 : 0);
}

void TAngleEdit::changeEvent(QEvent* event)
{
    TCustomFloatEdit::changeEvent(event);
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::ReadOnlyChange) {
        applyPartStates();
    }
}

bool TAngleEdit::GetNone() const
{
    // The angle counts as empty when its three parts are. A single typed part makes it a value,
    // with the others read as they are.
    if (!AllowNone() || !Text().isEmpty()) {
        return false;
    }
    return !m_constructed || (m_minutes->Text().isEmpty() && m_seconds->Text().isEmpty());
}

void TAngleEdit::SetNone(bool value)
{
    if (!m_constructed) {
        TCustomFloatEdit::SetNone(value);
        return;
    }
    if (!AllowNone()) {
        if (value) {
            // Where the empty state is not allowed, asking for it gives the angle 0.
            writeAngle(0);
        }
        return;
    }
    if (value == GetNone()) {
        return;
    }
    if (value) {
        SetText(QString());
        dropCachedValue();
        m_minutes->SetText(QString());
        m_minutes->dropCachedValue();
        m_seconds->SetText(QString());
        m_seconds->dropCachedValue();
        // Recorded so that emptying the angle by program is not reported as a modification later.
        setLastModifiedText(GetValueText());
        updateDial();
        update();
    } else {
        writeAngle(0);
    }
}

void TAngleEdit::SetAllowNone(bool value)
{
    if (m_constructed) {
        // The parts come first, so that when the base class checks the whole angle after the empty
        // state was forbidden, they already hold values.
        m_minutes->SetAllowNone(value);
        m_seconds->SetAllowNone(value);
    }
    TCustomFloatEdit::SetAllowNone(value);
}

void TAngleEdit::SetModifyByUpDown(bool value)
{
    TCustomFloatEdit::SetModifyByUpDown(value);
    if (m_constructed) {
        m_minutes->SetModifyByUpDown(value);
        m_seconds->SetModifyByUpDown(value);
    }
}

void TAngleEdit::SetButtonKey(const QKeySequence& value)
{
    TCustomFloatEdit::SetButtonKey(value);
    if (m_constructed) {
        m_minutes->SetButtonKey(value);
        m_seconds->SetButtonKey(value);
    }
}

void TAngleEdit::Loaded()
{
    m_minutes->SetModifyByUpDown(ModifyByUpDown());
    m_seconds->SetModifyByUpDown(ModifyByUpDown());
    applyPartStates();
    TCustomFloatEdit::Loaded();
}

void TAngleEdit::CheckValue()
{
    TCustomFloatEdit::CheckValue();
    if (!m_constructed) {
        return;
    }
    static_cast<TMinSecEdit*>(m_minutes)->CheckValue();
    static_cast<TMinSecEdit*>(m_seconds)->CheckValue();
    // The degrees alone are limited on typing; with the minutes and seconds
    // the angle may still lie past the range's end (90 degrees 30 minutes).
    // Typed values are limited, not wrapped as written ones are.
    if (m_range != arUnlimited && !GetNone()) {
        double minValue = 0;
        double maxValue = 0;
        AngleRangeBounds(m_range, minValue, maxValue);
        const double angle = Angle();
        const double limited = qBound(minValue, angle, maxValue);
        if (limited != angle) {
            SetAngle(limited);
        }
    }
}

QString TAngleEdit::GetValueText() const
{
    if (!m_constructed) {
        return Text();
    }
    // The three texts are joined with null characters, which cannot be typed, so 1 and 23 do not
    // compare equal to 12 and 3. NotifyModify() thus notices a change in whichever part it
    // happened.
    return Text() + QChar(0) + m_minutes->Text() + QChar(0) + m_seconds->Text();
}

void TAngleEdit::SetSpecialValue(int kind)
{
    switch (kind) {
    case 0:
        SetAngle(180);
        break;
    case 1:
    case 2:
        SetAngle(0);
        break;
    default:
        break;
    }
}

void TAngleEdit::DoUpDown(TUpDownDirection direction)
{
    if (!isEditingAllowed()) {
        return;
    }
    // The part with the focus is stepped; if neither minutes nor seconds have it, the degrees are.
    const int part = m_seconds->hasFocus() ? SecondsPart : m_minutes->hasFocus() ? MinutesPart : DegreesPart;
    stepAngle(direction, part);
}

void TAngleEdit::stepAngle(TUpDownDirection direction, int part)
{
    static constexpr double units[3] = {1.0, 1.0 / 60, 1.0 / 3600};
    const bool large = direction == uddLargeUp || direction == uddLargeDown;
    // A step is one unit of the part or ten of them for the large direction; small steps count as
    // normal ones. It is applied to the whole angle, so one second after 59 moves on to the next
    // minute.
    const double step = units[part] * (large ? 10 : 1);
    const bool up = isStepUp(direction);
    auto stepped = [&](double value) {
        if (RoundUpDown()) {
            return up ? FloorTolerant(value / step) * step + step : CeilTolerant(value / step) * step - step;
        }
        return up ? value + step : value - step;
    };
    const double angle = GetNone() ? 0 : Angle();
    double result;
    if (part == DegreesPart) {
        result = stepped(angle);
    } else {
        // Up always makes the shown minutes or seconds larger, whatever the
        // angle's sign.
        const bool negative = Text().trimmed().startsWith(u'-');
        const double magnitude = stepped(std::fabs(angle));
        result = negative ? -magnitude : magnitude;
    }
    writeAngle(result);
}

void TAngleEdit::modifyFromPart(TModifyReason reason)
{
    // NotifyModify() of the angle cannot be used here, because the part's own notification is
    // still running and blocks a nested one. So the comparison and the recording are repeated and
    // DoModify() is called directly.
    const QString valueText = GetValueText();
    if (valueText != lastModifiedText()) {
        setLastModifiedText(valueText);
        DoModify(reason);
    }
}

void TAngleEdit::moveFocusTo(QLineEdit* part, bool caretAtEnd)
{
    // A hidden or disabled part is not entered, and the focus stays where it is.
    if (!part->isEnabled() || !part->isVisible()) {
        return;
    }
    part->setFocus(Qt::TabFocusReason);
    if (caretAtEnd) {
        part->deselect();
        part->setCursorPosition(int(part->text().size()));
    }
}

void TAngleEdit::FocusNextControl()
{
    QWidget* form = window();
    if (!form || form == this) {
        return;
    }
    auto acceptable = [&](QWidget* w, bool directChildOnly, bool tabStopsOnly) {
        if (isInsideWidget(w, this) || !w->isVisible() || !w->isEnabled() || w->window() != form) {
            return false;
        }
        if (directChildOnly && w->parentWidget() != form) {
            return false;
        }
        return tabStopsOnly ? (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus : w->focusPolicy() != Qt::NoFocus;
    };
    // Forward through the tab order from this edit, wrapping around: the
    // form's own tab stops first, then any tab stop, then anything focusable.
    const std::array<std::pair<bool, bool>, 3> passes = {{{true, true}, {false, true}, {true, false}}};
    // The chain is circular in Qt, so each search ends when it comes back to this edit. If no pass
    // finds a control, the focus does not move.
    for (const auto& [directChild, tabStops] : passes) {
        for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
            if (acceptable(w, directChild, tabStops)) {
                w->setFocus(Qt::TabFocusReason);
                return;
            }
        }
    }
}

void TAngleEdit::RunCalculator()
{
    ShowCalculatorDialog();
}

void TAngleEdit::KeyDown(QKeyEvent* event, bool& handled)
{
    const int key = event->key();
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (Enabled() && modifiers == Qt::NoModifier && m_anglePrecision != apDegrees) {
        // Space or Right at the end of the degrees leads to the minutes, the counterpart of the
        // Left key there.
        if (key == Qt::Key_Space || (key == Qt::Key_Right && cursorPosition() == Text().size() && !hasSelectedText())) {
            moveFocusTo(m_minutes, false);
            if (key == Qt::Key_Right) {
                m_minutes->setCursorPosition(0);
            }
            handled = true;
            return;
        }
    }
    TCustomFloatEdit::KeyDown(event, handled);
}

void TAngleEdit::Change()
{
    TCustomFloatEdit::Change();
    updateDial();
    update();
}

void TAngleEdit::updateDial()
{
    // Redraws the dial if the angle panel is the present pop-up control; with no or another
    // control there is nothing to do.
    if (auto* panel = qobject_cast<TAnglePanel*>(PopupControl())) {
        panel->selector()->update();
    }
}

void TAngleEdit::focusOutEvent(QFocusEvent* event)
{
    // Moving into a part is not leaving the angle.
    if (event->reason() != Qt::PopupFocusReason && m_constructed) {
        QWidget* to = QApplication::focusWidget();
        if (to && to != this && isInsideWidget(to, this)) {
            // Calls QLineEdit directly to pass over the base class, which would close the pop-up
            // where needed and report an exit.
            QLineEdit::focusOutEvent(event);
            update();
            return;
        }
    }
    TCustomFloatEdit::focusOutEvent(event);
}

QWidget* TAngleEdit::CreatePopupControl()
{
    return new TAnglePanel(this);
}

void TAngleEdit::UpdateButtons()
{
    // Before the parts exist, and when the layout below calls back in through the postfix, the
    // plain layout of the base class is all that is needed.
    if (s_angleLayoutRunning || !m_constructed) {
        TCustomFloatEdit::UpdateButtons();
        return;
    }
    s_angleLayoutRunning = true;
    struct Reset
    {
        ~Reset() { s_angleLayoutRunning = false; }
    } reset;

    const bool showButton = ButtonShow() && buttonAvailable();
    const int buttons = (ArrowsShow() ? ArrowsWidth() : 0) + (showButton ? ButtonWidth() : 0);
    const int frame = hasFrame() ? style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this) : 0;
    const int textWidth = width() - 2 * frame - buttons;
    const QFontMetrics metrics(font());
    int signWidths[3];
    for (int i = 0; i < 3; ++i) {
        signWidths[i] = metrics.horizontalAdvance(static_cast<QLabel*>(m_signs[i])->text());
    }
    int partWidth = 0;
    int extra = 0;
    int postfix = 0;
    switch (m_anglePrecision) {
    case apDegreesMinutesSeconds: {
        // The seconds get extra room for the decimal separator and their digits, measured with
        // zeros as placeholders.
        extra = m_secondsDigits > 0 ? metrics.horizontalAdvance(u',' + QString(m_secondsDigits, u'0')) : 0;
        const int fixed = signWidths[0] + signWidths[1] + signWidths[2] + extra + 3;
        // What remains after the signs is shared in sevenths: two each for minutes and seconds,
        // three for the degrees. With 100 pixels and 20 fixed, a part gets 22, the postfix 64 and
        // the degrees 36. A narrow edit gives 0, not a negative width.
        partWidth = qMax(int(std::trunc(double(textWidth - fixed) / 7 * 2)), 0);
        postfix = 2 * partWidth + fixed;
        break;
    }
    case apDegreesMinutes: {
        const int fixed = signWidths[0] + signWidths[1] + 2;
        // With two parts the remaining room is shared in fifths, two for the minutes and three for
        // the degrees.
        partWidth = qMax(int(std::trunc(double(textWidth - fixed) / 5 * 2)), 0);
        postfix = fixed + partWidth;
        break;
    }
    case apDegrees:
        postfix = signWidths[0] + 1;
        break;
    }
    setPostfixWidth(postfix);
    // Setting an unchanged postfix width returns early, so the layout is called explicitly; it
    // sets the height of the postfix that is read next.
    TCustomFloatEdit::UpdateButtons();

    const int height = TCustomComplexEdit::postfix()->height();
    const QPoint outOfSight(-1000, -1000);
    int x = 0;
    m_signs[0]->setGeometry(x, 0, signWidths[0] + 1, height);
    x += signWidths[0] + 1;
    if (m_anglePrecision == apDegrees) {
        m_minutes->setGeometry(QRect(outOfSight, QSize(0, 0)));
        m_signs[1]->setGeometry(QRect(outOfSight, QSize(0, 0)));
    } else {
        m_minutes->setGeometry(x, 0, partWidth, height);
        x += partWidth;
        m_signs[1]->setGeometry(x, 0, signWidths[1] + 1, height);
        x += signWidths[1] + 1;
    }
    if (m_anglePrecision == apDegreesMinutesSeconds) {
        m_seconds->setGeometry(x, 0, partWidth + extra, height);
        x += partWidth + extra;
        m_signs[2]->setGeometry(x, 0, signWidths[2] + 1, height);
    } else {
        m_seconds->setGeometry(QRect(outOfSight, QSize(0, 0)));
        m_signs[2]->setGeometry(QRect(outOfSight, QSize(0, 0)));
    }
    for (QWidget* w : {static_cast<QWidget*>(m_minutes), static_cast<QWidget*>(m_seconds), m_signs[1], m_signs[2]}) {
        // Visibility follows the width, so parts that got no room are hidden as well and
        // moveFocusTo() passes them by.
        w->setVisible(w->width() > 0);
    }
    m_signs[0]->show();
}

// ---------------------------------------------------------------------------
// Pop-up panels: buttons, labels and smooth drawing

namespace {

// 1 without visual themes, 0 with them: the classic controls sit one pixel in.
int themeInset()
{
    return ThemesEnabled() ? 0 : 1;
}

void postCloseUp(QObject* edit)
{
    // Posted, not sent: the caller is usually a button or dial inside the pop-up, and closing
    // destroys the panel. The queue delays that until the caller's handler has returned.
    QCoreApplication::postEvent(edit, new QEvent(CloseUpEvent));
}

// A quick-choice button of a pop-up panel: Choose sets the edit's value on a
// click, then the pop-up closes.
template<class Choose>
TPopupSpeedButton* addQuickButton(
    QWidget* panel, QObject* edit, const QString& text, const QRect& geometry, Choose choose)
{
    auto* button = new TPopupSpeedButton(panel);
    button->setText(text);
    button->setGeometry(geometry);
    QObject::connect(button, &QAbstractButton::clicked, panel, [edit, choose] {
        choose();
        postCloseUp(edit);
    });
    return button;
}

// The dial or clock of a panel, below its quick buttons and as wide as the
// panel less its margins.
void placeDialSelector(QWidget* selector, int panelWidth, int height)
{
    if (ThemesEnabled()) {
        selector->setGeometry(4, 35, panelWidth - 8, height);
    } else {
        selector->setGeometry(8, 35, panelWidth - 16, height);
    }
}

// The face of a dial or clock: an image of the widget's size in the base
// colour, with a coverage canvas on the largest circle 13 pixels inside it.
struct DialFace
{
    explicit DialFace(const QWidget* widget)
        : image(widget->size(), QImage::Format_RGB32)
        , radius(qMin(widget->width() / 2, widget->height() / 2) - 13)
        , canvas(image, QPointF(widget->width() / 2, widget->height() / 2), radius)
    {
        image.fill(widget->palette().color(QPalette::Base));
    }
    double distance(QPointF p) const { return std::hypot(p.x() - canvas.centre().x(), p.y() - canvas.centre().y()); }

    // The canvas draws into this image and uses the radius, so both must be declared before it;
    // members are initialised in the order of declaration.
    QImage image;
    const int radius;
    TCoverageCanvas canvas;
};

// The font of the dial and clock numbers.
QFont numberFont(int pointSize)
{
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSize(pointSize);
    return font;
}

// The classic raised edge around a rectangle.
void drawRaisedEdge(QPainter& painter, const QRect& rect, const QPalette& palette)
{
    painter.fillRect(rect, palette.color(QPalette::Button));
    painter.setPen(palette.color(QPalette::Light));
    painter.drawLine(rect.topLeft(), rect.topRight());
    painter.drawLine(rect.topLeft(), rect.bottomLeft());
    painter.setPen(palette.color(QPalette::Dark));
    painter.drawLine(rect.bottomLeft(), rect.bottomRight());
    painter.drawLine(rect.topRight(), rect.bottomRight());
}

// The frame of a pop-up panel around its middle area (the dial, the clock or
// the day grid): a caption-like band above, a band below and strips beside.
void drawPanelFrame(QPainter& painter, const QRect& panel, const QRect& middle, const QPalette& palette)
{
    // QRect's bottom() and right() are the last pixels inside, which is why the bands start one
    // further and their sizes need no correction.
    const QRect above(panel.left(), panel.top(), panel.width(), middle.top() - panel.top());
    const QRect below(panel.left(), middle.bottom() + 1, panel.width(), panel.bottom() - middle.bottom());
    const QRect left(panel.left(), middle.top(), middle.left() - panel.left(), middle.height());
    const QRect right(middle.right() + 1, middle.top(), panel.right() - middle.right(), middle.height());
    if (ThemesEnabled()) {
        // A small window: an active caption above, the active frame around.
        QLinearGradient caption(above.topLeft(), above.bottomLeft());
        caption.setColorAt(0, palette.color(QPalette::Highlight).lighter(130));
        caption.setColorAt(1, palette.color(QPalette::Highlight));
        painter.fillRect(above, caption);
        for (const QRect& r : {below, left, right}) {
            painter.fillRect(r, palette.color(QPalette::Highlight));
        }
    } else {
        for (const QRect& r : {above, below, left, right}) {
            if (r.width() > 0 && r.height() > 0) {
                drawRaisedEdge(painter, r, palette);
            }
        }
    }
    painter.fillRect(middle, palette.color(QPalette::Base));
}

} // namespace

TPopupSpeedButton::TPopupSpeedButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
}

QSize TPopupSpeedButton::sizeHint() const
{
    return {30, 25};
}

void TPopupSpeedButton::enterEvent(QEnterEvent* event)
{
    m_hot = true;
    update();
    QAbstractButton::enterEvent(event);
}

void TPopupSpeedButton::leaveEvent(QEvent* event)
{
    m_hot = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void TPopupSpeedButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QAbstractButton::mousePressEvent(event);
}

void TPopupSpeedButton::mouseReleaseEvent(QMouseEvent* event)
{
    // A right click in a pop-up does nothing.
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QAbstractButton::mouseReleaseEvent(event);
}

void TPopupSpeedButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QStyleOptionButton option;
    option.initFrom(this);
    option.text = text();
    option.icon = icon();
    option.iconSize = iconSize();
    setSpeedButtonState(option, isDown(), m_hot && isEnabled());
    style()->drawControl(QStyle::CE_PushButton, &option, &painter, this);
}

TPopupLabel::TPopupLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{
}

void TPopupLabel::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void TPopupLabel::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    // Counts as a click only when the button is let go over the label, so the user can back out by
    // dragging away.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        Q_EMIT clicked();
    }
}

TCoverageCanvas::TCoverageCanvas(QImage& image, QPointF centre, int radius)
    : m_image(image)
    , m_centre(centre)
    , m_radius(radius)
{
}

double TCoverageCanvas::coverage(double distance, double full, double zero)
{
    // Falls evenly from 1 at the inner distance to 0 at the outer one: between 1 and 2, a distance
    // of 1.25 gives 0.75. This soft edge is what smooths the drawing.
    if (distance <= full) {
        return 1;
    }
    if (distance >= zero) {
        return 0;
    }
    return (zero - distance) / (zero - full);
}

double TCoverageCanvas::ringCoverage(double distance, double radius)
{
    // Gives a circle line with soft edges on both sides. For a radius of 26 the coverage rises
    // from 25 to 26, is full up to 27 and ends at 28, so 25.5 gives one half.
    if (distance <= radius - 1 || distance >= radius + 2) {
        return 0;
    }
    if (distance < radius) {
        return distance - (radius - 1);
    }
    return coverage(distance, radius + 1, radius + 2);
}

double TCoverageCanvas::segmentDistance(QPointF p, QPointF a, QPointF b)
{
    const QPointF ab = b - a;
    const double length2 = ab.x() * ab.x() + ab.y() * ab.y();
    // A segment no longer than a pixel is treated as a point, which also avoids dividing by a
    // length of zero.
    if (length2 <= 1) {
        return std::hypot(p.x() - a.x(), p.y() - a.y());
    }
    const QPointF ap = p - a;
    // The position of the nearest point along the segment, 0 at one end and 1 at the other.
    // Outside that span the nearer end counts; within it the distance is measured at right angles.
    const double along = (ap.x() * ab.x() + ap.y() * ab.y()) / length2;
    if (along <= 0) {
        return std::hypot(ap.x(), ap.y());
    }
    if (along >= 1) {
        return std::hypot(p.x() - b.x(), p.y() - b.y());
    }
    return std::fabs(ap.x() * ab.y() - ap.y() * ab.x()) / std::sqrt(length2);
}

QPointF TCoverageCanvas::polar(double radius, double direction) const
{
    // The direction is in radians clockwise from the top. Sine and cosine change places for that,
    // and y is subtracted because it grows downwards.
    return {m_centre.x() + radius * std::sin(direction), m_centre.y() - radius * std::cos(direction)};
}

void TCoverageCanvas::blend(int x, int y, const QColor& colour, double c)
{
    // Points outside the image are skipped, so figures may reach over its edge.
    if (x < 0 || y < 0 || x >= m_image.width() || y >= m_image.height()) {
        return;
    }
    // The colours are mixed with whole weights in thousandths: a coverage of 0.25 of 0 over 200
    // gives (250 * 0 + 750 * 200) / 1000 = 150.
    const int w1 = int(std::lround(1000 * c));
    const int w2 = int(std::lround(1000 * (1 - c)));
    if (w1 + w2 == 0) {
        return;
    }
    const QColor old = m_image.pixelColor(x, y);
    auto mix = [&](int a, int b) { return (w1 * a + w2 * b) / (w1 + w2); };
    m_image.setPixelColor(
        x, y, QColor(mix(colour.red(), old.red()), mix(colour.green(), old.green()), mix(colour.blue(), old.blue())));
}

// ---------------------------------------------------------------------------
// Angle pop-up

namespace {

// Where the main and secondary labels of the dial stand.
enum DialAnchor { Top, Right, Bottom, Left, UpperRight, LowerRight, LowerLeft, UpperLeft, At };

// The two coordinates matter for the anchor At alone; the other anchors have fixed places in
// dialAnchor().
struct DialLabel
{
    DialAnchor anchor;
    int value;
    int x = 0;
    int y = 0;
};

using DialLabels = std::vector<DialLabel>;

// The tick positions (every 15 degrees from the top) a range draws.
std::pair<int, int> dialTicks(TAngleRange range)
{
    // First and last tick, both included, counted clockwise from the top. The range from -30 to 30
    // gives -2 to 2.
    switch (range) {
    case ar0_90:
        return {0, 6};
    case ar0_180:
    case ar1_179:
        return {0, 12};
    case ar30_30:
        return {-2, 2};
    case ar45_45:
        return {-3, 3};
    case ar60_60:
        return {-4, 4};
    case ar90_90:
    case ar89_89:
        return {-6, 6};
    case ar45_90:
        return {-3, 6};
    case ar1_270:
        return {0, 18};
    default:
        return {0, 23};
    }
}

DialLabels dialMainLabels(TAngleRange range, bool clockwise)
{
    // The two labels most ranges start from, 0 and 90 degrees. Clockwise from the top they stand
    // at the top and the right, counted from the right the other way round.
    const DialLabels quarter = clockwise ? DialLabels {{Top, 0}, {Right, 90}} : DialLabels {{Top, 90}, {Right, 0}};
    auto with = [&](DialLabels more) {
        DialLabels all = quarter;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    switch (range) {
    case ar0_90:
        return quarter;
    case ar0_180:
        return with({{clockwise ? Bottom : Left, 180}});
    case ar30_30:
        return clockwise ? DialLabels {{Top, 0}, {At, 30, 80, 5}, {At, -30, 39, 5}}
                         : DialLabels {{At, 30, 92, 17}, {Right, 0}, {At, -30, 89, 51}};
    case ar45_45:
        return clockwise ? DialLabels {{Top, 0}, {At, 45, 87, 12}, {At, -45, 29, 12}}
                         : DialLabels {{At, 45, 86, 10}, {Right, 0}, {At, -45, 83, 58}};
    case ar60_60:
        return clockwise ? DialLabels {{Top, 0}, {At, 60, 93, 21}, {At, -60, 23, 21}}
                         : DialLabels {{At, 60, 75, 4}, {Right, 0}, {At, -60, 71, 65}};
    case ar90_90:
        return with({{clockwise ? Left : Bottom, -90}});
    case ar45_90:
        return with({clockwise ? DialLabel {At, -45, 29, 12} : DialLabel {At, -45, 83, 58}});
    case ar180_180:
        return clockwise ? with({{Bottom, 180}, {Left, -90}}) : with({{Bottom, -90}, {Left, 180}});
    case ar89_89:
        return clockwise ? DialLabels {{Top, 0}, {Right, 89}, {Left, -89}}
                         : DialLabels {{Top, 89}, {Right, 0}, {Bottom, -89}};
    case ar1_270:
        return clockwise ? DialLabels {{Top, 1}, {Right, 90}, {Bottom, 180}, {Left, 270}}
                         : DialLabels {{Top, 90}, {Right, 1}, {Bottom, 270}, {Left, 180}};
    case ar1_179:
        return clockwise ? DialLabels {{Top, 1}, {Right, 90}, {Bottom, 179}}
                         : DialLabels {{Top, 90}, {Right, 1}, {Left, 179}};
    default:
        return clockwise ? with({{Bottom, 180}, {Left, 270}}) : with({{Bottom, 270}, {Left, 180}});
    }
}

DialLabels dialSecondaryLabels(TAngleRange range, bool clockwise)
{
    // The smaller labels for the diagonals inside the range. Narrow ranges have none, since their
    // bounds are already labelled there.
    switch (range) {
    case ar0_90:
        return {{UpperRight, 45}};
    case ar0_180:
    case ar1_179:
        return {{UpperRight, 45}, {clockwise ? LowerRight : UpperLeft, 135}};
    case ar30_30:
    case ar45_45:
    case ar45_90:
        return {};
    case ar60_60:
    case ar90_90:
    case ar89_89:
        return {{UpperRight, 45}, {clockwise ? UpperLeft : LowerRight, -45}};
    case ar180_180:
        return clockwise ? DialLabels {{UpperRight, 45}, {LowerRight, 135}, {LowerLeft, -135}, {UpperLeft, -45}}
                         : DialLabels {{UpperRight, 45}, {LowerRight, -45}, {LowerLeft, -135}, {UpperLeft, 135}};
    case ar1_270:
        return {{UpperRight, 45}, {LowerLeft, 225}, {clockwise ? LowerRight : UpperLeft, 135}};
    default:
        return clockwise ? DialLabels {{UpperRight, 45}, {LowerRight, 135}, {LowerLeft, 225}, {UpperLeft, 315}}
                         : DialLabels {{UpperRight, 45}, {LowerRight, 315}, {LowerLeft, 225}, {UpperLeft, 135}};
    }
}

QPoint dialAnchor(const DialLabel& label)
{
    switch (label.anchor) {
    case Top:
        // Wider texts start further left, so that a single digit and a two-digit number both sit
        // over the middle.
        return {label.value == 0 || label.value == 1 ? 64 : 61, 0};
    case Right:
        return {95, 33};
    case Bottom:
        return {58, 66};
    case Left:
        return {label.value == 180 || label.value == 179 ? 17 : 18, 33};
    case UpperRight:
        return {86, 13};
    case LowerRight:
        return {84, 59};
    case LowerLeft:
        return {31, 59};
    case UpperLeft:
        return {32, 13};
    case At:
    default:
        return {label.x, label.y};
    }
}

} // namespace

TDragDial::TDragDial(QWidget* parent)
    : QWidget(parent)
{
    // The widget is painted completely from an image, so Qt need not clear the background first,
    // which would flicker while dragging.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TDragDial::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    // The press itself already sets the value. The flag records that the drag began here, so that
    // moves and releases belonging to another press are ignored.
    m_tracking = true;
    track(event->position().toPoint());
}

void TDragDial::mouseMoveEvent(QMouseEvent* event)
{
    if (m_tracking && (event->buttons() & Qt::LeftButton)) {
        track(event->position().toPoint());
    }
}

void TDragDial::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton || !m_tracking) {
        return;
    }
    // Letting go completes the choice and closes the pop-up of the edit being set.
    m_tracking = false;
    if (QObject* target = dragTarget()) {
        postCloseUp(target);
    }
}

TAngleSelector::TAngleSelector(QWidget* parent)
    : TDragDial(parent)
{
    setMouseTracking(false);
}

TAngleEdit* TAngleSelector::edit() const
{
    auto* panel = qobject_cast<TAnglePanel*>(parentWidget());
    return panel ? panel->edit() : nullptr;
}

void TAngleSelector::paintEvent(QPaintEvent*)
{
    TAngleEdit* angleEdit = edit();
    DialFace face(this);
    TCoverageCanvas& canvas = face.canvas;
    const int radius = face.radius;
    const QPointF centre = canvas.centre();
    auto distance = [&face](QPointF p) { return face.distance(p); };
    const QColor shadow = palette().color(QPalette::Dark);

    canvas.draw(shadow, 1, [&](QPointF p) { return TCoverageCanvas::ringCoverage(distance(p), radius); });
    canvas.draw(shadow, 1, [&](QPointF p) { return TCoverageCanvas::coverage(distance(p), 4, 5); });
    // Without an edit the dial is drawn as an unlimited clockwise one, with no hand.
    const bool clockwise = !angleEdit || angleEdit->Origin() == aoTopCW;
    if (angleEdit && !angleEdit->GetNone()) {
        const double angle = angleEdit->GetAngleRadians();
        // The canvas counts clockwise from the top. An angle counted from the right is turned
        // accordingly: 0 becomes a quarter turn and points right, 90 degrees points up.
        const double direction = clockwise ? angle : M_PI / 2 - angle;
        const QPointF tip = canvas.polar(radius - 6, direction);
        canvas.draw(Qt::black, 1, [&](QPointF p) { return TCoverageCanvas::coverage(distance(p), 2, 3); });
        canvas.draw(Qt::black, 1, [&](QPointF p) {
            return TCoverageCanvas::coverage(TCoverageCanvas::segmentDistance(p, centre, tip), 1, 2);
        });
    }
    // The range's ticks, mirrored for angles counted from the right.
    const TAngleRange range = angleEdit ? angleEdit->Range() : arUnlimited;
    auto [first, last] = dialTicks(range);
    if (!clockwise) {
        // Counted from the right, tick k lies at 6 - k from the top, and the ends change places to
        // stay in ascending order: 0 to 12 becomes -6 to 6, the upper half of the dial.
        std::tie(first, last) = std::pair(6 - last, 6 - first);
    }
    std::vector<std::pair<QPointF, QPointF>> ticks;
    for (int k = first; k <= last; ++k) {
        // Brings negative positions into 0 to 23, so -6 becomes 18, the left side.
        const int position = ((k % 24) + 24) % 24;
        const double direction = position * 15 * M_PI / 180;
        // The ticks at multiples of 30 degrees reach further inwards than those between them.
        const double inner = position % 2 == 0 ? radius - 3 : radius - 1;
        ticks.emplace_back(canvas.polar(inner, direction), canvas.polar(radius + 1, direction));
    }
    canvas.draw(Qt::black, 1, [&](QPointF p) {
        // The ticks are drawn in one pass by the distance to the nearest one, so that pixels near
        // two ticks are not blended twice.
        double nearest = 1e9;
        for (const auto& [a, b] : ticks) {
            nearest = qMin(nearest, TCoverageCanvas::segmentDistance(p, a, b));
        }
        return TCoverageCanvas::coverage(nearest, 0, 1);
    });

    QPainter painter(&face.image);
    painter.setBrush(Qt::NoBrush);
    const int shift = ThemesEnabled() ? 4 : 8;
    auto drawLabels = [&](const DialLabels& labels, const QColor& colour, int pointSize) {
        painter.setFont(numberFont(pointSize));
        painter.setPen(colour);
        for (const DialLabel& label : labels) {
            // The label places are given in the panel's coordinates. The shift is the left margin
            // at which placeDialSelector() put the dial.
            const QPoint anchor = dialAnchor(label) - QPoint(shift, 0);
            painter.drawText(QRect(anchor, QSize(60, 20)), Qt::AlignLeft | Qt::AlignTop,
                QString::number(label.value) + QChar(0x00B0));
        }
    };
    drawLabels(dialMainLabels(range, clockwise), Qt::red, 7);
    drawLabels(dialSecondaryLabels(range, clockwise), Qt::blue, 6);
    painter.end();

    QPainter(this).drawImage(0, 0, face.image);
}

double TAngleSelector::angleAt(const QPoint& pos) const
{
    TAngleEdit* angleEdit = edit();
    const double dx = pos.x() - width() / 2;
    const double dy = pos.y() - height() / 2;
    // With the arguments in this order the angle is 0 at the top and grows clockwise; negative
    // results on the left half are moved to 180..360.
    double angle = std::atan2(dx, -dy) * 180 / M_PI;
    if (angle < 0) {
        angle += 360;
    }
    // Rounded to a sixth of a degree, which is ten minutes of arc, so dragging gives round values.
    angle = std::round(angle * 6) / 6;
    if (angleEdit && angleEdit->Origin() == aoRightCCW) {
        angle = 90 - angle;
    }
    double minValue = 0;
    double maxValue = 360;
    AngleRangeBounds(angleEdit ? angleEdit->Range() : arUnlimited, minValue, maxValue);
    // Starts a full turn centred on the range, so that a pointer outside the range goes to the
    // nearer bound. For 0..90 it starts at -135: a pointer at 300 degrees becomes -60 and is
    // limited to 0.
    const double low = double((int(minValue) + int(maxValue)) / 2 - 180);
    double turned = std::fmod(angle - low, 360.0);
    if (turned < 0) {
        turned += 360;
    }
    // The top of an unlimited dial is 0 coming from the right and 360 from the left.
    if (turned == 0 && angle - low >= 360) {
        turned = 360;
    }
    return qBound(minValue, turned + low, maxValue);
}

void TAngleSelector::track(const QPoint& pos)
{
    TAngleEdit* angleEdit = edit();
    if (!angleEdit) {
        return;
    }
    // The edit is set on each move and repainted at once, so the number follows the pointer while
    // the mouse is held.
    angleEdit->SetAngle(angleAt(pos));
    angleEdit->repaint();
}

QObject* TAngleSelector::dragTarget() const
{
    return edit();
}

TAnglePanel::TAnglePanel(TAngleEdit* edit)
    : QWidget(nullptr)
    , m_edit(edit)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The panel has a fixed size and no parent; DropDown() puts it into the pop-up window and
    // sizes the window to it.
    resize(130, 149);
    const int t = themeInset();
    m_selector = new TAngleSelector(this);
    placeDialSelector(m_selector, 130, 79);
    const std::array<int, 4> quick = AngleRangeQuickAngles(edit->Range());
    for (int i = 0; i < 4; ++i) {
        const int angle = quick[i];
        m_quick[i] = addQuickButton(this, edit, QString::number(angle) + QChar(0x00B0),
            QRect(5 + 30 * i + t, 5 + t, 30 - 2 * t, 25 - 2 * t), [edit, angle] { edit->SetAngle(angle); });
    }
    m_calculator = new TPopupSpeedButton(this);
    m_calculator->setText(QStringLiteral("Калькулятор..."));
    m_calculator->setGeometry(5 + t, 119 + t, 120 - 2 * t, 25 - 2 * t);
    connect(m_calculator, &QAbstractButton::clicked, this, [this] { m_edit->RunCalculator(); });
}

void TAnglePanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_selector->update();
}

void TAnglePanel::mouseReleaseEvent(QMouseEvent* event)
{
    // Accepted so that a release on the frame goes no further to the widgets behind the panel.
    event->accept();
}

void TAnglePanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawPanelFrame(painter, rect(), m_selector->geometry(), palette());
}

// ---------------------------------------------------------------------------
// Date pop-up

namespace {

// 8 without visual themes, 4 with them: the date panel's side strips.
int dateStrip()
{
    return ThemesEnabled() ? 4 : 8;
}

// The names of months and days in the calendar: the system's own language,
// whatever the process's locale, beside its "г." and "Сегодня".
const QLocale& calendarNames()
{
    static const QLocale russian(QLocale::Russian, QLocale::Russia);
    return russian;
}

QDate dateOf(TDateTime value)
{
    return splitDateTime(value).date();
}

TDateTime dateTimeOf(const QDate& date)
{
    return double(date.toJulianDay() - baseJulianDay());
}

void stylePopupLabel(TPopupLabel* label)
{
    label->setAlignment(Qt::AlignCenter);
    label->setCursor(Qt::PointingHandCursor);
    label->setAttribute(Qt::WA_TranslucentBackground);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText,
        ThemesEnabled() ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::WindowText));
    label->setPalette(palette);
}

// The user's long time format without the time zone Qt adds to it.
QString longTimeFormat()
{
    QString format = QLocale().timeFormat(QLocale::LongFormat);
    format.remove(QRegularExpression(QStringLiteral("\\s*t+\\s*")));
    return format.trimmed();
}

} // namespace

TDateSpeedButton::TDateSpeedButton(int kind, QWidget* parent)
    : TPopupSpeedButton(parent)
    , m_kind(kind)
{
}

void TDateSpeedButton::paintEvent(QPaintEvent* event)
{
    // With an icon it looks like the other panel buttons. Without one it is drawn as a scroll
    // arrow, even kinds pointing left and odd ones right.
    if (!icon().isNull()) {
        TPopupSpeedButton::paintEvent(event);
        return;
    }
    // The arrow button of a scroll bar, flat and pushed while pressed.
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    option.rect = rect();
    painter.fillRect(rect(), palette().color(QPalette::Button));
    const QRect frame = rect().adjusted(0, 0, -1, -1);
    painter.setPen(palette().color(isDown() ? QPalette::Dark : QPalette::Light));
    painter.drawLine(frame.topLeft(), frame.topRight());
    painter.drawLine(frame.topLeft(), frame.bottomLeft());
    painter.setPen(palette().color(isDown() ? QPalette::Light : QPalette::Dark));
    painter.drawLine(frame.bottomLeft(), frame.bottomRight());
    painter.drawLine(frame.topRight(), frame.bottomRight());
    if (isDown()) {
        option.rect.translate(1, 1);
    }
    if (m_hot) {
        option.state |= QStyle::State_MouseOver;
    }
    style()->drawPrimitive(
        m_kind % 2 == 0 ? QStyle::PE_IndicatorArrowLeft : QStyle::PE_IndicatorArrowRight, &option, &painter, this);
}

TDateSelector::TDateSelector(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

TCustomDateTimeEdit* TDateSelector::edit() const
{
    auto* panel = qobject_cast<TDatePanel*>(parentWidget());
    return panel ? panel->edit() : nullptr;
}

TDateTime TDateSelector::firstCellDate(int year, int month)
{
    const QDate first(year, month, 1);
    // Days of the week counted from Sunday = 1.
    const int weekDay = first.dayOfWeek() % 7 + 1;
    // The grid starts on the Monday on or before the first of the month. 1 June 2024 is a
    // Saturday, number 7, and (7 + 5) % 7 = 5 days back is Monday, 27 May.
    return dateTimeOf(first) - (weekDay + 5) % 7;
}

QRect TDateSelector::cellRect(int column, int row)
{
    // Columns are 27 pixels apart and rows 15. Row 0 is the line of day names, so the days start
    // in row 1 at y = 16, the same origin that dateAt() uses.
    return QRect(QPoint(27 * column + 4, 15 * row + 1), QPoint(27 * column + 25, 15 * row + 14));
}

QDate TDateSelector::shownMonth() const
{
    auto* panel = qobject_cast<TDatePanel*>(parentWidget());
    // Without a panel around it the grid shows the current month.
    return panel ? panel->shownMonth() : QDate::currentDate();
}

TDateTime TDateSelector::dateAt(const QPoint& pos) const
{
    const QDate date = shownMonth();
    // Inside the grid's six weeks, also when the mouse leaves it.
    const int column = qBound(0, (pos.x() - 4) / 27, 6);
    const int row = qBound(0, (pos.y() - 16) / 15, 5);
    return firstCellDate(date.year(), date.month()) + column + 7 * row;
}

void TDateSelector::paintEvent(QPaintEvent*)
{
    TCustomDateTimeEdit* dateEdit = edit();
    QPixmap buffer(size());
    buffer.fill(palette().color(QPalette::Base));
    QPainter painter(&buffer);
    painter.setFont(font());
    const QFontMetrics metrics(font());
    painter.setPen(palette().color(QPalette::Highlight));
    for (int i = 0; i < 7; ++i) {
        // Qt numbers the days from Monday as 1, which matches the grid's first column.
        const QString name = calendarNames().dayName(i + 1, QLocale::ShortFormat);
        const int width = metrics.horizontalAdvance(name);
        int x = 27 * i + 1 + (27 - width) / 2;
        if (width >= 28 && width % 2 == 0) {
            ++x;
        }
        painter.drawText(x, 1 + metrics.ascent(), name);
    }
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawLine(4, 14, 186, 14);

    const TDateTime current = dateEdit ? dateEdit->GetDateTime() : 0;
    const QDate shown = shownMonth();
    const TDateTime first = firstCellDate(shown.year(), shown.month());
    // Without the time of day the value can be compared directly with the whole-day numbers of the
    // cells.
    const TDateTime own = std::trunc(current);
    const TDateTime today = dateTimeOf(QDate::currentDate());
    const bool none = !dateEdit || dateEdit->GetNone();
    for (int row = 1; row <= 6; ++row) {
        for (int column = 0; column < 7; ++column) {
            const TDateTime day = first + column + 7 * (row - 1);
            const QDate date = dateOf(day);
            const QRect cell = cellRect(column, row);
            // Days of the neighbouring months are greyed but remain selectable.
            QColor text = date.month() == shown.month() ? palette().color(QPalette::WindowText)
                                                        : palette().color(QPalette::Disabled, QPalette::WindowText);
            if (!none && day == own) {
                painter.fillRect(cell, palette().color(QPalette::Highlight));
                text = palette().color(QPalette::HighlightedText);
            }
            if (day == today) {
                painter.setPen(Qt::red);
                painter.drawRect(cell.adjusted(0, 0, -1, -1));
            }
            // Zero means that no day is being pointed at. The mark is drawn after the other
            // backgrounds, so it can be seen on the chosen day and on today as well.
            if (m_hovered != 0 && day == m_hovered) {
                QStyleOptionFocusRect focus;
                focus.initFrom(this);
                focus.rect = cell.adjusted(1, 1, -1, -1);
                style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
                painter.setPen(palette().color(QPalette::WindowText));
                painter.drawRect(cell.adjusted(1, 1, -2, -2));
            }
            painter.setPen(text);
            painter.drawText(cell, Qt::AlignHCenter | Qt::AlignTop, QString::number(date.day()));
        }
    }
    painter.end();
    QPainter(this).drawPixmap(0, 0, buffer);
}

void TDateSelector::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    // The press merely marks a day; the value changes on release, so the user may still drag to
    // another one.
    m_hovered = dateAt(event->position().toPoint());
    update();
}

void TDateSelector::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton) {
        m_hovered = dateAt(event->position().toPoint());
        update();
    }
}

void TDateSelector::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    // Without a marked day the press did not happen in this grid, and the release is ignored.
    if (event->button() != Qt::LeftButton || m_hovered == 0) {
        return;
    }
    TCustomDateTimeEdit* dateEdit = edit();
    if (!dateEdit) {
        return;
    }
    const TDateTime current = dateEdit->GetNone() ? 0 : dateEdit->GetDateTime();
    // The time of day of the present value is carried over to the chosen day. An empty edit gives
    // midnight.
    const TDateTime timeOfDay = current - std::trunc(current);
    const TDateTime chosen = m_hovered + timeOfDay;
    m_hovered = 0;
    dateEdit->SetDateTime(chosen);
    postCloseUp(dateEdit);
}

const std::array<int, 16>& TDatePanel::monthMenuOrder()
{
    // Zeros stand for separators in the menu. monthMenuOffset() walks the same list, so the two
    // cannot drift apart.
    static const std::array<int, 16> order = {1, 2, 0, 3, 4, 5, 0, 6, 7, 8, 0, 9, 10, 11, 0, 12};
    return order;
}

int TDatePanel::monthMenuOffset(int month)
{
    // Estimates how far below the top of the menu a month stands, with 22 pixels for an entry and
    // 5 for a separator. March gives 12 + 22 + 22 + 5 = 61.
    int offset = 12;
    for (const int entry : monthMenuOrder()) {
        if (entry == month) {
            break;
        }
        offset += entry == 0 ? 5 : 22;
    }
    return offset;
}

TDatePanel::TDatePanel(TCustomDateTimeEdit* edit)
    : QWidget(nullptr)
    , m_edit(edit)
    , m_emptyMonth(QDate::currentDate().year(), QDate::currentDate().month(), 1)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    const int t = themeInset();
    const int q = dateStrip();
    resize(ThemesEnabled() ? 198 : 206, 153);
    m_selector = new TDateSelector(this);
    m_selector->setGeometry(q, 30, 190, 106);

    m_month = new TPopupLabel(QString(), this);
    m_month->setGeometry(22, 8, q + 63, 15);
    m_year = new TPopupLabel(QString(), this);
    m_year->setGeometry(q + 120, 8, q + 48, 15);
    m_today = new TPopupLabel(
        QStringLiteral("Сегодня: %1").arg(DateFormatLocale().toString(QDate::currentDate(), QLocale::ShortFormat)),
        this);
    m_today->setGeometry(32, 138, 158, 15);
    QFont bold = m_today->font();
    bold.setBold(true);
    m_today->setFont(bold);
    for (TPopupLabel* label : {m_month, m_year, m_today}) {
        stylePopupLabel(label);
    }
    connect(m_month, &TPopupLabel::clicked, this, [this] { showMonthMenu(QCursor::pos()); });
    connect(m_year, &TPopupLabel::clicked, this, [this] { showYearMenu(QCursor::pos()); });
    connect(m_today, &TPopupLabel::clicked, this, [this] {
        m_edit->SetDateTime(dateTimeOf(QDate::currentDate()));
        postCloseUp(m_edit);
    });

    // The places of the four arrow buttons by kind: previous and next month, then previous and
    // next year. step() interprets the same numbers.
    const int lefts[4] = {7, q + 85, q + 105, 2 * q + 168};
    for (int kind = 0; kind < 4; ++kind) {
        auto* button = new TDateSpeedButton(kind, this);
        button->setGeometry(t + lefts[kind], t + 6, 15 - 2 * t, 17 - 2 * t);
        connect(button, &QAbstractButton::clicked, this, [this, kind] { step(kind); });
        m_arrows[kind] = button;
    }
    refresh();
}

QDate TDatePanel::shownMonth() const
{
    // An empty edit opens at today's month; the panel turns its pages alone until a day is chosen.
    return m_edit->GetNone() ? m_emptyMonth : dateOf(m_edit->GetDateTime());
}

void TDatePanel::step(int kind)
{
    const QDate date = shownMonth();
    int year = date.year();
    int month = date.month();
    switch (kind) {
    case 0:
        // Month steps carry into the year at both ends, unlike SetDateMonth(), which wraps within
        // the year.
        month == 1 ? (--year, month = 12) : --month;
        break;
    case 1:
        month == 12 ? (++year, month = 1) : ++month;
        break;
    case 2:
        --year;
        break;
    default:
        ++year;
        break;
    }
    // The calendar ends with the years the edit can hold.
    if (year < 1 || year > 9999) {
        return;
    }
    // Paging an empty edit must not give it a value, so the panel keeps the shown month itself.
    if (m_edit->GetNone()) {
        m_emptyMonth = QDate(year, month, 1);
        refresh();
        return;
    }
    // The year goes first, so that the day is later cut to the month's length in the right year.
    // The panel redraws itself through the edit's Change().
    if (year != date.year()) {
        m_edit->SetDateYear(year);
    }
    if (month != date.month()) {
        m_edit->SetDateMonth(month);
    }
}

void TDatePanel::refresh()
{
    const QDate date = shownMonth();
    m_month->setText(calendarNames().standaloneMonthName(date.month(), QLocale::LongFormat));
    m_year->setText(QStringLiteral("%1 г.").arg(date.year()));
    m_selector->update();
}

void TDatePanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh();
}

void TDatePanel::showMonthMenu(const QPoint& globalPos)
{
    // The old menu is deleted only when the next one is opened. Deleting it right after a choice
    // would remove it while its own signal is still running.
    delete m_monthMenu;
    m_monthMenu = new QMenu(this);
    const int current = shownMonth().month();
    for (const int month : monthMenuOrder()) {
        if (month == 0) {
            m_monthMenu->addSeparator();
            continue;
        }
        QAction* action = m_monthMenu->addAction(calendarNames().standaloneMonthName(month, QLocale::LongFormat));
        action->setData(month);
        action->setCheckable(true);
        action->setChecked(month == current);
        connect(action, &QAction::triggered, this, [this, month] {
            // An empty edit just turns to the chosen month; otherwise the month is set in the
            // edit, with the day cut to its length.
            if (m_edit->GetNone()) {
                m_emptyMonth = QDate(m_emptyMonth.year(), month, 1);
                refresh();
            } else {
                m_edit->SetDateMonth(month);
            }
        });
    }
    // Moved up by the offset of the current month, so that this entry appears at the pointer.
    m_monthMenu->popup(globalPos + QPoint(1, -monthMenuOffset(current)));
}

void TDatePanel::showYearMenu(const QPoint& globalPos)
{
    delete m_yearMenu;
    m_yearMenu = new QMenu(this);
    const int current = shownMonth().year();
    // Offers four years on either side of the shown one and leaves out those that the edit cannot
    // hold.
    for (int year = current - 4; year <= current + 4; ++year) {
        if (year < 1 || year > 9999) {
            continue;
        }
        // The last digit is the accelerator: 202&4.
        const QString digits = QString::number(year);
        QAction* action = m_yearMenu->addAction(digits.left(digits.size() - 1) + u'&' + digits.right(1));
        action->setData(year);
        action->setCheckable(true);
        action->setChecked(year == current);
        connect(action, &QAction::triggered, this, [this, year] {
            if (m_edit->GetNone()) {
                m_emptyMonth = QDate(year, m_emptyMonth.month(), 1);
                refresh();
            } else {
                m_edit->SetDateYear(year);
            }
        });
    }
    m_yearMenu->popup(globalPos + QPoint(1, -102));
}

void TDatePanel::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}

void TDatePanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect grid = m_selector->geometry();
    // The lowest 17 pixels are left to the line with today's date, so the grid area ends above
    // them.
    const QRect middle(0, grid.top(), width(), height() - 17 - grid.top());
    drawPanelFrame(painter, rect(), QRect(grid.left(), grid.top(), grid.width(), middle.height()), palette());
    // The legend of today's frame.
    painter.setPen(Qt::red);
    painter.setBrush(palette().color(QPalette::Base));
    painter.drawRect(QRect(QPoint(8, 139), QPoint(25, 149)));
}

// ---------------------------------------------------------------------------
// Time pop-up

TTimeSelector::TTimeSelector(QWidget* parent)
    : TDragDial(parent)
{
}

TCustomDateTimeEdit* TTimeSelector::edit() const
{
    auto* panel = qobject_cast<TTimePanel*>(parentWidget());
    return panel ? panel->edit() : nullptr;
}

TDateTime TTimeSelector::timeAtAngle(double angle, TDateTime current)
{
    // The angle runs from -pi just right of the top through 0 at the bottom to pi, which is mapped
    // to 0 up to half a day and rounded to minutes. Pointing right is -pi/2, giving 0.125, or
    // 03:00.
    double face = std::round((angle / M_PI + 1) / 4 * 1440) / 1440;
    // The top of the face is exactly one half: noon or the next midnight.
    if (face <= 0) {
        face = 0.5;
    }
    const double days = std::trunc(current);
    const double timeOfDay = current - days;
    // Times of day form a circle, so 23:00 and 01:00 are two hours apart, not twenty-two.
    auto distance = [](double u, double v) {
        const double d = std::fabs(u - v);
        return qMin(d, 1 - d);
    };
    // A clock face does not tell morning from afternoon, so the reading closer to the present time
    // is taken. At 14:00, pointing at 3 gives 15:00, which is one hour away, and not 03:00.
    return distance(timeOfDay, face + 0.5) > distance(timeOfDay, face) ? days + face : days + face + 0.5;
}

TDateTime TTimeSelector::timeAt(const QPoint& pos, TDateTime current) const
{
    const double dx = pos.x() - width() / 2;
    const double dy = pos.y() - height() / 2;
    double angle = std::atan2(-dx, dy);
    // Straight up lies on the seam where the angle jumps between -pi and pi; it is fixed to pi so
    // that it reads as twelve.
    if (dx == 0 && dy < 0) {
        angle = M_PI;
    }
    return timeAtAngle(angle, current);
}

void TTimeSelector::paintEvent(QPaintEvent*)
{
    TCustomDateTimeEdit* timeEdit = edit();
    DialFace face(this);
    TCoverageCanvas& canvas = face.canvas;
    const int radius = face.radius;
    const QPointF centre = canvas.centre();
    auto distance = [&face](QPointF p) { return face.distance(p); };
    const TDateTime value = timeEdit && !timeEdit->GetNone() ? timeEdit->GetDateTime() : 0;
    // A day is two turns of the hour hand, 4 pi, and 24 turns of the minute hand, 48 pi. The whole
    // days in the value add full turns and do not move the hands.
    const QPointF hourTip = canvas.polar(radius - 19, 4 * M_PI * value);
    const QPointF minuteTip = canvas.polar(radius - 8, 48 * M_PI * value);
    std::array<QPointF, 60> dots;
    for (int i = 0; i < 60; ++i) {
        dots[i] = canvas.polar(radius - 3, i * 6 * M_PI / 180);
    }

    canvas.draw(
        palette().color(QPalette::Dark), 1, [&](QPointF p) { return TCoverageCanvas::coverage(distance(p), 4, 5); });
    canvas.draw(Qt::black, 1, [&](QPointF p) { return TCoverageCanvas::coverage(distance(p), 2, 3); });
    canvas.draw(Qt::black, 0.8, [&](QPointF p) {
        return TCoverageCanvas::coverage(TCoverageCanvas::segmentDistance(p, centre, hourTip), 2, 3);
    });
    canvas.draw(palette().color(QPalette::Highlight), 0.6, [&](QPointF p) {
        return TCoverageCanvas::coverage(TCoverageCanvas::segmentDistance(p, centre, minuteTip), 1, 2);
    });
    canvas.draw(Qt::black, 1, [&](QPointF p) {
        double nearest = 1e9;
        for (int i = 0; i < 60; ++i) {
            // The dots of the full five minutes are one pixel larger, which is expressed by taking
            // one off their distance.
            const double d = std::hypot(p.x() - dots[i].x(), p.y() - dots[i].y()) - (i % 5 == 0 ? 1 : 0);
            nearest = qMin(nearest, d);
        }
        return TCoverageCanvas::coverage(nearest, 0, 1);
    });

    QPainter painter(&face.image);
    const int shift = ThemesEnabled() ? 4 : 8;
    struct Number
    {
        const char* text;
        int x;
        int y;
    };
    static constexpr Number main[] = {{"12", 69, 1}, {"6", 72, 104}, {"9", 22, 52}, {"3", 122, 52}};
    static constexpr Number other[] = {{"1", 98, 11}, {"2", 116, 28}, {"4", 116, 77}, {"5", 99, 97}, {"7", 47, 97},
        {"8", 31, 77}, {"10", 26, 28}, {"11", 43, 11}};
    painter.setFont(numberFont(8));
    painter.setPen(Qt::red);
    for (const Number& n : main) {
        painter.drawText(QRect(n.x - shift, n.y, 40, 20), Qt::AlignLeft | Qt::AlignTop, QString::fromLatin1(n.text));
    }
    painter.setFont(numberFont(7));
    painter.setPen(palette().color(QPalette::Highlight));
    for (const Number& n : other) {
        painter.drawText(QRect(n.x - shift, n.y, 40, 20), Qt::AlignLeft | Qt::AlignTop, QString::fromLatin1(n.text));
    }
    painter.end();
    QPainter(this).drawImage(0, 0, face.image);
}

void TTimeSelector::track(const QPoint& pos)
{
    TCustomDateTimeEdit* timeEdit = edit();
    if (!timeEdit) {
        return;
    }
    // An empty edit is treated as midnight of day 0, so the first pointing gives it a value.
    timeEdit->SetDateTime(timeAt(pos, timeEdit->GetNone() ? 0 : timeEdit->GetDateTime()));
    timeEdit->repaint();
}

QObject* TTimeSelector::dragTarget() const
{
    return edit();
}

TTimePanel::TTimePanel(TCustomDateTimeEdit* edit)
    : QWidget(nullptr)
    , m_edit(edit)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(150, 170);
    const int t = themeInset();
    m_selector = new TTimeSelector(this);
    placeDialSelector(m_selector, 150, 118);
    m_now = new TPopupLabel(nowText(), this);
    m_now->setGeometry(0, 155, 150, 15);
    QFont bold = m_now->font();
    bold.setBold(true);
    m_now->setFont(bold);
    stylePopupLabel(m_now);
    connect(m_now, &TPopupLabel::clicked, this, [this] {
        m_edit->SetDateTime(TCustomDateTimeEdit::fromDateTime(QDateTime::currentDateTime()));
        postCloseUp(m_edit);
    });
    static constexpr int hours[4] = {8, 12, 16, 20};
    for (int i = 0; i < 4; ++i) {
        const int hour = hours[i];
        // The value set is a bare fraction of a day, 0.5 for 12:00; that is enough because the
        // edit opens this panel for the time style alone.
        m_hours[i] = addQuickButton(this, edit, QStringLiteral("%1:00").arg(hour),
            QRect(t + 35 * i + 5, t + 5, 35 - 2 * t, 25 - 2 * t), [edit, hour] { edit->SetDateTime(hour / 24.0); });
    }
    // A child of the panel, so the ticking stops when the pop-up is closed and the panel
    // destroyed.
    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &TTimePanel::updateNow);
    m_timer->start();
}

QString TTimePanel::nowText()
{
    return QStringLiteral("Сейчас: %1").arg(QLocale().toString(QTime::currentTime(), longTimeFormat()));
}

void TTimePanel::updateNow()
{
    m_now->setText(nowText());
    m_now->repaint();
}

void TTimePanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_selector->update();
}

void TTimePanel::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}

void TTimePanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawPanelFrame(
        painter, rect(), QRect(m_selector->x(), m_selector->y(), m_selector->width(), m_selector->height()), palette());
}
