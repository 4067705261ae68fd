/*
 * Draws and sizes a handful of dialog widgets from Qt primitives and formatted captions. Setters
 * store a value, then repaint or measure again; a caption is measured and drawn with the same
 * style and offsets, so the size fits the painted text. In a check panel a click starts at the
 * inner check box, becomes the auto button control's clicked and then the panel's. The check panel
 * takes its caption rectangle and layout from its header, and the group's painting leaves a gap in
 * the frame there. One static flag keeps the sizing of auto button controls from re-entering
 * itself.
 */
#include "sx/controls/Panels.h"

#include "sx/controls/GrpUtils.h"
#include "sx/controls/ImgLists.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include <cmath>

namespace {

// Sizing one control must never start sizing another, or itself, again.
bool s_adjusting = false;

// The gap between a group's edge and its caption.
constexpr int CaptionInset = 8;

QSize indicatorSize(const QWidget* widget)
{
    const QStyle* style = widget->style();
    return {style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, widget),
        style->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, widget)};
}

// A font set in pixels reports a point size of -1, so its pixel size is converted at 96 dots per
// inch: 16 pixels give 16 * 72 / 96 = 12 points.
int fontPoints(const QFont& font)
{
    if (font.pointSizeF() > 0) {
        return qRound(font.pointSizeF());
    }
    return qRound(font.pixelSize() * 72.0 / 96.0);
}

QSize styledSize(const QString& text, TTextLabelStyle style, const QFont& font, int bottom, int top, bool accel)
{
    QSize size;
    MeasureStyledText(text, style, font, size, bottom, top, accel, Qt::AlignLeft, QRect());
    return size;
}

// The light rectangle lies one pixel right and down of the dark one, which is drawn last and wins
// where they cross. A one-pixel pen reaches one pixel past a rectangle's size, hence the -1 and
// -2: at a width of 100 the light lines end in column 99, the dark ones in 98.
void drawEtchedFrame(QPainter& painter, const QRect& r, const QPalette& palette)
{
    painter.setBrush(Qt::NoBrush);
    painter.setPen(palette.color(QPalette::Light));
    painter.drawRect(r.adjusted(1, 1, -1, -1));
    painter.setPen(palette.color(QPalette::Dark));
    painter.drawRect(r.adjusted(0, 0, -2, -2));
}

} // namespace

// ---------------------------------------------------------------------------

TPanelEx::TPanelEx(QWidget* parent)
    : QWidget(parent)
{
}

void TPanelEx::SetAutoBorder(bool autoBorder)
{
    if (autoBorder != m_autoBorder) {
        m_autoBorder = autoBorder;
        update();
    }
}

void TPanelEx::SetCaption(const QString& caption)
{
    if (caption != m_caption) {
        m_caption = caption;
        update();
    }
}

void TPanelEx::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_autoBorder) {
        // Only the edit box's thin ring shows; the panel's own face is left to
        // its children.
        painter.fillRect(rect(), palette().color(QPalette::Base));
        QStyleOptionFrame frame;
        frame.initFrom(this);
        frame.lineWidth = 1;
        frame.midLineWidth = 0;
        frame.state |= QStyle::State_Sunken;
        style()->drawPrimitive(QStyle::PE_FrameLineEdit, &frame, &painter, this);
        return;
    }
    painter.fillRect(rect(), palette().color(QPalette::Button));
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(0, 0, width() - 1, 0);
    painter.drawLine(0, 0, 0, height() - 1);
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(0, height() - 1, width() - 1, height() - 1);
    painter.drawLine(width() - 1, 0, width() - 1, height() - 1);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignCenter, m_caption);
}

// ---------------------------------------------------------------------------

TInternalCheckBox::TInternalCheckBox(QWidget* parent)
    : QCheckBox(parent)
{
}

void TInternalCheckBox::focusInEvent(QFocusEvent* event)
{
    QCheckBox::focusInEvent(event);
    if (parentWidget()) {
        parentWidget()->update();
    }
}

void TInternalCheckBox::focusOutEvent(QFocusEvent* event)
{
    QCheckBox::focusOutEvent(event);
    if (parentWidget()) {
        parentWidget()->update();
    }
}

// ---------------------------------------------------------------------------

TCustomAutoButtonControl::TCustomAutoButtonControl(QWidget* parent)
    : QWidget(parent)
    , m_button(new TInternalCheckBox(this))
{
    setFocusProxy(m_button);
    connect(m_button, &QCheckBox::clicked, this, &TCustomAutoButtonControl::clicked);
    AdjustSize();
}

void TCustomAutoButtonControl::SetCaption(const QString& caption)
{
    if (caption != m_caption) {
        m_caption = caption;
        AdjustSize();
    }
}

void TCustomAutoButtonControl::SetStyle(TTextLabelStyle style)
{
    if (style != m_style) {
        m_style = style;
        AdjustSize();
    }
}

void TCustomAutoButtonControl::SetTopIndexOffset(int offset)
{
    m_topIndexOffset = offset;
    AdjustSize();
}

void TCustomAutoButtonControl::SetBottomIndexOffset(int offset)
{
    m_bottomIndexOffset = offset;
    AdjustSize();
}

void TCustomAutoButtonControl::SetHeaderMode(bool headerMode)
{
    m_headerMode = headerMode;
    update();
}

void TCustomAutoButtonControl::SetAutoSize(bool autoSize)
{
    m_autoSize = autoSize;
    AdjustSize();
}

void TCustomAutoButtonControl::SetDeltaWidth(int delta)
{
    if (delta != m_deltaWidth) {
        m_deltaWidth = delta;
        AdjustSize();
    }
}

void TCustomAutoButtonControl::SetChecked(bool checked)
{
    m_button->setChecked(checked);
    update();
}

void TCustomAutoButtonControl::SetTabStop(bool tabStop)
{
    m_button->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::NoFocus);
}

// The division drops the remainder, so 9, 10 and 11 points each add 3. With a 13-pixel indicator,
// 9 points give 3 + 13 + 2 + 2 = 20.
int TCustomAutoButtonControl::TextIndent() const
{
    // The class library's look without visual themes: 2 more pixels.
    return std::abs(fontPoints(font())) / 3 + indicatorSize(this).width() + 2 + 2;
}

QSize TCustomAutoButtonControl::measuredCaption() const
{
    return styledSize(m_caption, m_style, font(), m_bottomIndexOffset, m_topIndexOffset, true);
}

// Without a caption the box alone counts and DeltaWidth is left out. A caption of 60 × 13 with an
// indent of 20, a 13-pixel box and no delta gives 80 × 17.
QSize TCustomAutoButtonControl::sizeHint() const
{
    const QSize box = indicatorSize(this);
    if (m_caption.isEmpty()) {
        return box;
    }
    const QSize caption = measuredCaption();
    return {caption.width() + TextIndent() + m_deltaWidth, std::max(caption.height() + 4, box.height())};
}

// resize() can deliver a resizeEvent at once, and that handler calls this method again; the flag
// makes the inner call return. The controls of this class share it, so leaving it set would stop
// them all from sizing: a return added further down must clear it first.
void TCustomAutoButtonControl::AdjustSize()
{
    if (s_adjusting) {
        return;
    }
    s_adjusting = true;
    if (m_autoSize) {
        resize(sizeHint());
    }
    const QSize box = indicatorSize(this);
    // In a control lower than the indicator the box shrinks to the control's height. Otherwise it
    // is centred: 17 against 13 puts it at y 2.
    const int boxHeight = std::min(box.height(), height());
    m_button->setGeometry(0, (height() - boxHeight) / 2, box.width(), boxHeight);
    s_adjusting = false;
    update();
}

bool TCustomAutoButtonControl::Focused() const
{
    return hasFocus() || m_button->hasFocus();
}

void TCustomAutoButtonControl::paintEvent(QPaintEvent*)
{
    if (m_caption.isEmpty()) {
        return;
    }
    QPainter painter(this);
    const QSize caption = measuredCaption();
    const int top = (height() - caption.height() - 1) / 2;
    const QRect captionRect(TextIndent(), top, width() - TextIndent(), caption.height());
    painter.setFont(font());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    DrawStyledText(m_caption, m_style, &painter, true, m_bottomIndexOffset, m_topIndexOffset, true, isEnabled(),
        Qt::AlignLeft, captionRect);
    if (m_button->hasFocus()) {
        const int right = std::min(captionRect.right(), captionRect.left() + caption.width() - 1);
        // The dotted focus rectangle of the caption, black on white.
        const QRect focus(QPoint(captionRect.left() - 2, captionRect.top()), QPoint(right + 1, captionRect.bottom()));
        painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
        painter.setBackground(Qt::white);
        painter.setBackgroundMode(Qt::OpaqueMode);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(focus.adjusted(0, 0, -1, -1));
    }
}

// Handles presses on the caption; the box takes its own. click() toggles the box and sends clicked
// through the connection made in the constructor, so nothing is emitted here. The control is used
// again once the slots return, so a slot must not delete it directly.
void TCustomAutoButtonControl::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && isEnabled()) {
        m_button->setFocus(Qt::MouseFocusReason);
        m_button->click();
        update();
        return;
    }
    QWidget::mousePressEvent(event);
}

void TCustomAutoButtonControl::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        AdjustSize();
    } else if (event->type() == QEvent::EnabledChange) {
        update();
    }
}

// With AutoSize a size given from outside does not last, as this sends the control back to
// sizeHint(). Without it, the new height re-centres the box.
void TCustomAutoButtonControl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    AdjustSize();
}

void TCustomAutoButtonControl::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    AdjustSize();
}

TAutoCheckBox::TAutoCheckBox(QWidget* parent)
    : TCustomAutoButtonControl(parent)
{
}

// ---------------------------------------------------------------------------

TGroupPanel::TGroupPanel(QWidget* parent)
    : QWidget(parent)
{
}

void TGroupPanel::SetCaption(const QString& caption)
{
    if (caption != m_caption) {
        m_caption = caption;
        Relayout();
    }
}

void TGroupPanel::SetStyle(TTextLabelStyle style)
{
    m_style = style;
    update();
}

void TGroupPanel::SetTopIndexOffset(int offset)
{
    m_topIndexOffset = offset;
    update();
}

void TGroupPanel::SetBottomIndexOffset(int offset)
{
    m_bottomIndexOffset = offset;
    update();
}

// An empty caption has no width but keeps one line of height, so the frame's top line stays half a
// line down and unbroken. In a panel 100 wide, a text of 60 gives a rectangle of 61: columns 8 to
// 68 from left to right, 31 to 91 from right to left. The left-to-right case is cut off at column
// 91.
QRect TGroupPanel::CaptionRect() const
{
    if (m_caption.isEmpty()) {
        return QRect(0, 0, 0, fontMetrics().height());
    }
    const QSize size = styledSize(m_caption, m_style, font(), m_bottomIndexOffset, m_topIndexOffset, false);
    QRect r(0, 0, size.width() + 1, size.height());
    if (layoutDirection() == Qt::RightToLeft) {
        r.moveRight(width() - 1 - CaptionInset);
    } else {
        r.translate(CaptionInset, 0);
        r.setRight(std::min(r.right(), width() - 1 - CaptionInset));
    }
    return r;
}

// A header middle of 0 means that none was set and the caption decides: a height of 15 puts the
// line at y 7.
int TGroupPanel::FrameTop() const
{
    if (m_headerMiddleY >= 1) {
        return m_headerMiddleY;
    }
    const QRect caption = CaptionRect();
    return caption.top() + caption.height() / 2;
}

// The rectangle starts at y 0, so bottom() + 1 is the caption's height. The 2 on the other sides
// is the thickness of the etched frame, one light and one dark line.
void TGroupPanel::Relayout()
{
    setContentsMargins(2, CaptionRect().bottom() + 1, 2, 2);
    update();
}

void TGroupPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(font());
    const QRect caption = CaptionRect();
    const int top = FrameTop();
    painter.save();
    // Cutting the caption out of the clip leaves a gap in the top line. The painter is restored
    // before the text is drawn, or this clip would hide the text too.
    painter.setClipRegion(QRegion(rect()).subtracted(caption));
    drawEtchedFrame(painter, QRect(0, top, width(), height() - top), palette());
    painter.restore();
    // In a check panel this caption stays empty, because SetCaption there goes to the header,
    // which paints its own text.
    if (!m_caption.isEmpty()) {
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        DrawStyledText(m_caption, m_style, &painter, true, m_bottomIndexOffset, m_topIndexOffset, false, isEnabled(),
            Qt::AlignLeft, caption);
    }
}

void TGroupPanel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        Relayout();
    }
}

// ---------------------------------------------------------------------------

TCheckPanel::TCheckPanel(QWidget* parent)
    : TGroupPanel(parent)
    , m_header(new TAutoCheckBox(this))
{
    m_header->SetHeaderMode(true);
    m_header->SetCaption(QStringLiteral("CheckPanel"));
    // The header has to stay at y 0: Relayout stores half its height as the frame line's y in the
    // panel's coordinates.
    m_header->move(CaptionInset, 0);
    connect(m_header, &TAutoCheckBox::clicked, this, &TCheckPanel::clicked);
    Relayout();
}

void TCheckPanel::SetCaption(const QString& caption)
{
    m_header->SetCaption(caption);
    Relayout();
}

// The header's SetChecked emits no clicked, since Qt sends that for clicks and not for
// setChecked(), so the signal is raised here. Setting the present state again reports nothing.
void TCheckPanel::SetChecked(bool checked)
{
    if (checked == Checked()) {
        return;
    }
    m_header->SetChecked(checked);
    // Setting the state reports a click as the class library's check box
    // does, except while the form is being read.
    if (!m_loading) {
        Q_EMIT clicked();
    }
}

void TCheckPanel::SetEnabled(bool enabled)
{
    // The header is set as well, because a child disabled on its own stays disabled when its
    // parent is enabled again.
    m_header->setEnabled(enabled);
    setEnabled(enabled);
}

QRect TCheckPanel::CaptionRect() const
{
    return m_header->geometry();
}

// The order matters: the font decides the header's height, and the middle and margin are read from
// the adjusted header. A height of 17 gives a line at y 8 and a top margin of 17.
void TCheckPanel::Relayout()
{
    if (!m_header) {
        return;
    }
    m_header->setFont(font());
    m_header->AdjustSize();
    m_headerMiddleY = m_header->height() / 2;
    setContentsMargins(2, m_header->geometry().bottom() + 1, 2, 2);
    update();
}

// ---------------------------------------------------------------------------

TImageListBox::TImageListBox(QWidget* parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    resize(32, 32);
}

void TImageListBox::SetImages(TCustomImageList* images)
{
    if (m_images) {
        disconnect(m_images, nullptr, this, nullptr);
    }
    m_images = images;
    if (images) {
        // The QPointer is already null when destroyed is emitted, so this repaint shows the bare
        // background. With this as context, the connection ends with the box.
        connect(images, &QObject::destroyed, this, [this] { update(); });
    }
    adjust();
    update();
}

void TImageListBox::SetImageIndex(int index)
{
    index = std::max(index, -1);
    if (index != m_imageIndex) {
        m_imageIndex = index;
        update();
    }
}

void TImageListBox::SetCenter(bool center)
{
    if (center != m_center) {
        m_center = center;
        // An auto-sized box is as large as the image, so both settings draw at 0, 0 and no repaint
        // is needed.
        if (!m_autoSize) {
            update();
        }
    }
}

void TImageListBox::SetDisableMode(TDisableDrawMode mode)
{
    if (mode != m_disableMode) {
        m_disableMode = mode;
        update();
    }
}

void TImageListBox::SetAutoSize(bool autoSize)
{
    m_autoSize = autoSize;
    adjust();
}

void TImageListBox::adjust()
{
    if (m_autoSize && m_images) {
        resize(m_images->Width(), m_images->Height());
    }
}

void TImageListBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(backgroundRole()));
    if (!m_images || m_imageIndex < 0) {
        return;
    }
    // An image larger than the box gets a negative offset and loses both edges: 32 in a box of 16
    // starts at -8.
    const int x = m_center ? (width() - m_images->Width()) / 2 : 0;
    const int y = m_center ? (height() - m_images->Height()) / 2 : 0;
    if (m_disableMode == ddmFade) {
        DrawImageListIconEffect(&painter, x, y, m_images, m_imageIndex, isEnabled() ? 1 : 0);
        return;
    }
    const QIcon icon = m_images->icon(m_imageIndex);
    const QSize size(m_images->Width(), m_images->Height());
    painter.drawPixmap(x, y, icon.pixmap(size, isEnabled() ? QIcon::Normal : QIcon::Disabled));
}

void TImageListBox::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        update();
    }
}
