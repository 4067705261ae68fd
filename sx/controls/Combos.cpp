/*
 * Builds combo boxes on QComboBox that add a "none" state, owner-drawn items, a popup width fitted
 * to the items and a tooltip for text too long for the box. A choice in the list reaches Change()
 * and an altered text reaches textChanged(); both end the none state and refresh the tooltip, but
 * of the two only Change() calls OnChange. The style decides whether a line edit exists, so code
 * that touches lineEdit() first asks isEditable(). Colours are written into the widget's palette
 * and have to be written again whenever the enabled state flips.
 */
#include "sx/controls/Combos.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyledItemDelegate>
#include <QToolTip>

#include <algorithm>
#include <typeinfo>

namespace {

// Room the native list keeps beside the widest item.
constexpr int DroppedWidthPadding = 7;
// Any list width below this counts as "not set", and the box's own width is used instead.
constexpr int SmallestDroppedWidth = 5;

int scrollBarWidth(const QWidget* widget)
{
    return widget->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, widget);
}

// Gives the three palette groups the same pair of colours, so whichever group Qt paints with shows
// the state passed in. The palette therefore does not follow the enabled state by itself; callers
// repeat the call on EnabledChange.
void setColors(QWidget* widget, bool enabled)
{
    QPalette palette = widget->palette();
    const QColor background = ComboBackgroundColor(enabled);
    const QColor text = ComboTextColor(enabled);
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        for (const auto role : {QPalette::Base, QPalette::Button, QPalette::Window}) {
            palette.setColor(group, role, background);
        }
        for (const auto role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText}) {
            palette.setColor(group, role, text);
        }
    }
    widget->setPalette(palette);
}

} // namespace

QString DefaultComboNoneText()
{
    return QStringLiteral("(нет)");
}

QColor ComboBackgroundColor(bool enabled)
{
    // Read from the application palette, because setColors() has overwritten these roles in the
    // widget's own.
    const QPalette palette = QGuiApplication::palette();
    return enabled ? palette.color(QPalette::Active, QPalette::Base)
                   : palette.color(QPalette::Active, QPalette::Button);
}

QColor ComboTextColor(bool enabled)
{
    const QPalette palette = QGuiApplication::palette();
    return enabled ? palette.color(QPalette::Active, QPalette::Text)
                   : palette.color(QPalette::Disabled, QPalette::Text);
}

// ---------------------------------------------------------------------------

// The list's items of the owner-drawn styles: measured and drawn by the box's events.
class TCustomComboEdit::ItemDelegate : public QStyledItemDelegate
{
public:
    explicit ItemDelegate(TCustomComboEdit* combo)
        : QStyledItemDelegate(combo)
        , m_combo(combo)
    {
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (!m_combo->ownerDrawn()) {
            return QStyledItemDelegate::sizeHint(option, index);
        }
        // The handler is asked row by row only in csOwnerDrawVariable; other owner-drawn lists, or
        // a missing handler, give each row m_itemHeight.
        const bool variable = m_combo->m_style == csOwnerDrawVariable && m_combo->OnMeasureItem;
        return {option.rect.width(), variable ? m_combo->OnMeasureItem(index.row()) : m_combo->m_itemHeight};
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (!m_combo->ownerDrawn() || !m_combo->OnDrawItem) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        // Saved and restored so that a pen, font or clip set by the handler does not leak into the
        // rows drawn next.
        painter->save();
        m_combo->OnDrawItem(m_combo, index.row(), painter, option.rect, option.state);
        painter->restore();
    }

private:
    TCustomComboEdit* m_combo;
};

TCustomComboEdit::TCustomComboEdit(QWidget* parent)
    : QComboBox(parent)
    , m_noneText(DefaultComboNoneText())
{
    // QComboBox starts without a line edit, so this call creates it and connects its textEdited
    // signal.
    SetStyle(csDropDown);
    // Confirming a typed text with Enter must not add it to the list.
    setInsertPolicy(QComboBox::NoInsert);
    setItemDelegate(new ItemDelegate(this));
    connect(this, &QComboBox::activated, this, [this] { Change(); });
    connect(this, &QComboBox::currentTextChanged, this, [this] { textChanged(); });
    connect(this, &QComboBox::editTextChanged, this, [this] { textChanged(); });
    ApplyEnabledColors();
}

void TCustomComboEdit::SetStyle(TComboBoxStyle style)
{
    m_style = style;
    const bool editable = style == csDropDown || style == csSimple;
    // Qt deletes the line edit when editing is switched off and makes a new one when it is
    // switched on, so placeholder and connection are set up afresh here. Going between csDropDown
    // and csSimple keeps the line edit, and skipping the block avoids a second connection that
    // would call OnChange twice per keystroke.
    if (editable != isEditable()) {
        setEditable(editable);
        if (editable) {
            lineEdit()->setPlaceholderText(m_none ? m_noneText : QString());
            // textEdited reports typing only, so a text set by the program does not reach OnChange
            // this way.
            connect(lineEdit(), &QLineEdit::textEdited, this, [this] {
                if (OnChange) {
                    OnChange(this);
                }
            });
        }
    }
    UpdateHint();
}

void TCustomComboEdit::SetDroppedWidth(int width)
{
    // Negative widths become 0, meaning no fixed width. A positive one switches the automatic
    // width off, just as switching that on resets the fixed width.
    m_droppedWidth = std::max(width, 0);
    if (m_droppedWidth > 0) {
        m_autoDroppedWidth = false;
    }
}

void TCustomComboEdit::SetAutoDroppedWidth(bool autoWidth)
{
    m_autoDroppedWidth = autoWidth;
    if (autoWidth) {
        m_droppedWidth = 0;
    }
}

void TCustomComboEdit::SetAutoHint(bool autoHint)
{
    if (autoHint == m_autoHint) {
        return;
    }
    m_autoHint = autoHint;
    if (autoHint) {
        UpdateHint();
    } else {
        // UpdateHint() does nothing while the automatic hint is off, so the last tooltip has to be
        // removed here.
        setToolTip(QString());
    }
}

void TCustomComboEdit::SetAutoHintFormat(const QString& format)
{
    m_autoHintFormat = format;
    UpdateHint();
}

void TCustomComboEdit::SetAutoHintSimple(const QString& hint)
{
    m_autoHintSimple = hint;
    UpdateHint();
}

// Not a plain getter: a selected item overrides the none state and clears the flag for good.
bool TCustomComboEdit::None()
{
    if (currentIndex() >= 0) {
        m_none = false;
    }
    return m_none;
}

void TCustomComboEdit::SetNone(bool none)
{
    if (none == m_none) {
        return;
    }
    if (none) {
        // Clearing the index and the text emits change signals; the flag makes textChanged()
        // ignore them while the box is being emptied.
        m_settingNone = true;
        setCurrentIndex(-1);
        if (isEditable()) {
            setEditText(QString());
        }
        m_settingNone = false;
    }
    m_none = none;
    if (isEditable()) {
        lineEdit()->setPlaceholderText(m_none ? m_noneText : QString());
    }
    update();
}

void TCustomComboEdit::SetNoneText(const QString& text)
{
    if (text == m_noneText) {
        return;
    }
    m_noneText = text;
    if (m_none) {
        if (isEditable()) {
            lineEdit()->setPlaceholderText(m_noneText);
        }
        update();
    }
}

void TCustomComboEdit::SetItemIndex(int index)
{
    if (index != currentIndex()) {
        setCurrentIndex(index);
        update();
        UpdateHint();
    }
}

void TCustomComboEdit::SetText(const QString& text)
{
    if (isEditable()) {
        setEditText(text);
    } else {
        // A text that is not in the list gives index -1 and so clears the selection.
        setCurrentIndex(findText(text));
    }
}

void TCustomComboEdit::Change()
{
    m_none = false;
    if (isEditable()) {
        lineEdit()->setPlaceholderText(QString());
    }
    UpdateHint();
    if (OnChange) {
        OnChange(this);
    }
}

// An editable box can emit both connected signals for one change; the second run finds the none
// state already cleared and does no harm.
void TCustomComboEdit::textChanged()
{
    if (m_settingNone) {
        return;
    }
    const bool wasNone = m_none;
    m_none = false;
    if (wasNone && isEditable()) {
        lineEdit()->setPlaceholderText(QString());
    }
    UpdateHint();
    update();
}

// With the automatic width, a widest text of 120 pixels gives 127, plus the scroll bar if there
// are more items than fit. An empty list gives 7, which is still above the minimum. Owner-drawn
// styles skip the measuring, so without a fixed width they get the width of the box.
int TCustomComboEdit::DroppedListWidth() const
{
    int result = m_droppedWidth;
    if (m_autoDroppedWidth && (m_style == csDropDown || m_style == csDropDownList)) {
        const QFontMetrics metrics(font());
        int widest = 0;
        for (int i = 0; i < count(); ++i) {
            widest = std::max(widest, metrics.horizontalAdvance(itemText(i)));
        }
        result = widest + DroppedWidthPadding;
        if (count() > maxVisibleItems()) {
            result += scrollBarWidth(this);
        }
    }
    return result < SmallestDroppedWidth ? width() : result;
}

int TCustomComboEdit::DroppedListHeight() const
{
    int height = 0;
    for (int i = 0; i < count(); ++i) {
        height += OnMeasureItem ? OnMeasureItem(i) : m_itemHeight;
    }
    if (maxVisibleItems() > 0) {
        // The cap counts in m_itemHeight, not in measured heights: ten items measured at 20 make
        // 200, but with m_itemHeight 16 and 8 visible items the result is 128.
        height = std::min(height, m_itemHeight * maxVisibleItems());
    }
    return height;
}

bool TCustomComboEdit::DroppedDown() const
{
    return view()->isVisible();
}

void TCustomComboEdit::SetDroppedDown(bool dropped)
{
    if (dropped != DroppedDown()) {
        dropped ? showPopup() : hidePopup();
    }
}

void TCustomComboEdit::showPopup()
{
    // Set before the popup opens, so that Qt's own layout of it already respects the width.
    view()->setMinimumWidth(DroppedListWidth());
    QComboBox::showPopup();
    if (m_style == csOwnerDrawVariable) {
        QWidget* popup = view()->window();
        // Must follow the base call, which sets the popup's geometry itself and would undo an
        // earlier resize.
        popup->resize(popup->width(), DroppedListHeight() + 2);
    }
}

void TCustomComboEdit::UpdateHint()
{
    if (!m_autoHint) {
        return;
    }
    // The simple hint stands whenever the text fits, the box is disabled or the style is another
    // one.
    QString hint = m_autoHintSimple;
    if (isEnabled() && (m_style == csDropDown || m_style == csDropDownList)) {
        QString shown = currentText();
        if (shown.isEmpty() && currentIndex() >= 0) {
            shown = itemText(currentIndex());
        }
        if (!shown.isEmpty()) {
            // A box 100 wide with a 16-pixel scroll bar leaves 77, or 78 for csDropDown. A text of
            // exactly 78 thus gets the long hint only in csDropDownList.
            int available = width() - scrollBarWidth(this) - 7;
            if (m_style == csDropDown) {
                ++available;
            }
            if (QFontMetrics(font()).horizontalAdvance(shown) > available) {
                if (!m_autoHintFormat.isEmpty()) {
                    // replace() works in place, hence the copy; the stored format keeps its %s for
                    // the next text.
                    hint = QString(m_autoHintFormat).replace(QStringLiteral("%s"), shown);
                } else if (!m_autoHintSimple.isEmpty()) {
                    hint = m_autoHintSimple + QStringLiteral("\r(") + shown + u')';
                } else {
                    hint = shown;
                }
            }
        }
    }
    if (hint != toolTip()) {
        setToolTip(hint);
        QToolTip::hideText();
    }
}

void TCustomComboEdit::ApplyEnabledColors()
{
    setColors(this, isEnabled());
    if (isEditable()) {
        lineEdit()->update();
    }
}

// The editable styles show the none text as the line edit's placeholder, so only the others need
// it painted.
bool TCustomComboEdit::showsNoneText() const
{
    return m_none && (m_style == csDropDownList || ownerDrawn());
}

void TCustomComboEdit::paintEvent(QPaintEvent* event)
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    if (ownerDrawn() && OnDrawItem && currentIndex() >= 0 && !m_none) {
        // The frame and button by the style, the chosen item by its owner.
        QPainter painter(this);
        option.currentText.clear();
        option.currentIcon = QIcon();
        style()->drawComplexControl(QStyle::CC_ComboBox, &option, &painter, this);
        QStyle::State state = option.state | QStyle::State_Selected;
        if (!isEnabled()) {
            state &= ~QStyle::State_Enabled;
        }
        // The rectangle handed over starts 3 pixels into the field and ends 1 pixel past its right
        // edge; the clip cuts off that overhang.
        painter.setClipRect(field);
        OnDrawItem(this, currentIndex(), &painter, field.adjusted(1, 1, -1, -1).translated(2, 0), state);
        return;
    }
    // The base class finishes with its own painter before another is opened on the widget below;
    // two may not be active at once.
    QComboBox::paintEvent(event);
    if (!showsNoneText()) {
        return;
    }
    QPainter painter(this);
    painter.setClipRect(field);
    painter.setFont(font());
    painter.setPen(QGuiApplication::palette().color(QPalette::Disabled, QPalette::Text));
    painter.drawText(field.adjusted(1, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, m_noneText);
}

void TCustomComboEdit::changeEvent(QEvent* event)
{
    QComboBox::changeEvent(event);
    // setPalette() inside ApplyEnabledColors() sends a PaletteChange back to this method, which
    // falls to the default branch, so there is no loop.
    switch (event->type()) {
    case QEvent::EnabledChange:
        ApplyEnabledColors();
        UpdateHint();
        break;
    case QEvent::FontChange:
        UpdateHint();
        break;
    default:
        break;
    }
}

void TCustomComboEdit::resizeEvent(QResizeEvent* event)
{
    QComboBox::resizeEvent(event);
    UpdateHint();
}

void TCustomComboEdit::focusInEvent(QFocusEvent* event)
{
    QComboBox::focusInEvent(event);
    update();
}

void TCustomComboEdit::focusOutEvent(QFocusEvent* event)
{
    QComboBox::focusOutEvent(event);
    update();
}

// ---------------------------------------------------------------------------

TAutoSizeComboBox::TAutoSizeComboBox(QWidget* parent)
    : TCustomComboEdit(parent)
{
    // The base constructor has chosen csDropDown; this removes the line edit it created.
    SetStyle(csDropDownList);
    SetAutoDroppedWidth(true);
}

// Here the text becomes an entry of the list rather than a placeholder, so a change means
// refilling it.
void TAutoSizeComboBox::SetNoneText(const QString& text)
{
    if (text != m_listNoneText) {
        m_listNoneText = text;
        RefreshItems();
    }
}

void TAutoSizeComboBox::RefreshItems()
{
    // Objects of exactly this class keep their items as they are; only descendants are refilled
    // through FillItems().
    if (typeid(*this) == typeid(TAutoSizeComboBox)) {
        return;
    }
    const QString kept = currentText();
    // Keeps clear() and the refill from running textChanged() or outside handlers on half-built
    // contents.
    const QSignalBlocker blocker(this);
    clear();
    FillItems();
    if (!m_listNoneText.isEmpty()) {
        // Put in front after filling, so each item from FillItems() moves up by one index; an
        // empty text adds no entry.
        insertItem(0, m_listNoneText);
    }
    if (Style() == csDropDown) {
        setEditText(kept);
    }
}

// ---------------------------------------------------------------------------

TComboEditEx::TComboEditEx(QWidget* parent)
    : QComboBox(parent)
{
    setColors(this, isEnabled());
}

void TComboEditEx::changeEvent(QEvent* event)
{
    QComboBox::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        setColors(this, isEnabled());
    }
}
