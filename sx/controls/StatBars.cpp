/*
 * Lays out and paints a row of text panels. Panel setters store a value and call changed(), which
 * either repaints or runs UpdatePanelWidths(), a pass that ends in a repaint of its own. Painting
 * takes each panel's place from PanelRect(), a sum of the widths before it, so the widths must be
 * current by then; resizing and font changes rerun the pass too. Text is measured and drawn with
 * the same style, font and offset, so that the two agree.
 */
#include "sx/controls/StatBars.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>

namespace {

// Room the native bar keeps beside a panel's text.
constexpr int AutoWidthPadding = 7;
constexpr int TextOffset = 2;

QSize measure(const QString& text, TTextLabelStyle style, const QFont& font)
{
    QSize size;
    MeasureStyledText(text, style, font, size, TextOffset, TextOffset, false, Qt::AlignLeft, QRect());
    return size;
}

} // namespace

// ---------------------------------------------------------------------------

TExStatusPanel::TExStatusPanel(TExStatusBar* bar)
    : QObject(bar)
    , m_bar(bar)
    , m_font(bar->font())
{
}

// Searches the bar, so the result follows the panel's present place. It is -1 while AddPanel() is
// still constructing the panel, which joins the collection afterwards.
int TExStatusPanel::index() const
{
    for (int i = 0; i < m_bar->PanelCount(); ++i) {
        if (m_bar->Panel(i) == this) {
            return i;
        }
    }
    return -1;
}

void TExStatusPanel::changed(bool widths)
{
    if (widths) {
        m_bar->UpdatePanelWidths();
    } else {
        m_bar->update();
    }
}

void TExStatusPanel::SetText(const QString& text)
{
    if (text != m_text) {
        m_text = text;
        changed(m_autoSize);
    }
}

void TExStatusPanel::SetWidth(int width)
{
    if (width != m_width) {
        m_width = width;
        changed(true);
    }
}

void TExStatusPanel::SetAlignment(Qt::Alignment alignment)
{
    if (alignment != m_alignment) {
        m_alignment = alignment;
        changed(false);
    }
}

void TExStatusPanel::SetBevel(TStatusPanelBevel bevel)
{
    if (bevel != m_bevel) {
        m_bevel = bevel;
        changed(false);
    }
}

void TExStatusPanel::SetStyle(TExStatusPanelStyle style)
{
    if (style != m_style) {
        m_style = style;
        // Styles can measure differently, and an owner-drawn panel drops out of auto-sizing and
        // out of the sum behind the floating width.
        changed(true);
    }
}

void TExStatusPanel::SetAutoSize(bool autoSize)
{
    if (autoSize != m_autoSize) {
        m_autoSize = autoSize;
        if (autoSize) {
            m_floatSize = false;
        }
        changed(true);
    }
}

void TExStatusPanel::SetFloatSize(bool floatSize)
{
    if (floatSize == m_floatSize) {
        return;
    }
    m_floatSize = floatSize;
    if (floatSize) {
        m_autoSize = false;
        // Clears the other flags directly, not through their setter, so that one width pass at the
        // end sees a single floating panel. That pass keeps one pointer for it and would leave a
        // second one with an old width.
        for (int i = 0; i < m_bar->PanelCount(); ++i) {
            if (m_bar->Panel(i) != this) {
                m_bar->Panel(i)->m_floatSize = false;
            }
        }
    }
    changed(true);
}

void TExStatusPanel::SetMinAutoWidth(int width)
{
    width = std::max(width, 0);
    if (width != m_minAutoWidth) {
        m_minAutoWidth = width;
        changed(m_autoSize);
    }
}

void TExStatusPanel::SetAutoSizeGranularity(int granularity)
{
    granularity = std::max(granularity, 0);
    if (granularity != m_granularity) {
        m_granularity = granularity;
        changed(m_autoSize);
    }
}

QFont TExStatusPanel::Font() const
{
    return m_parentFont ? m_bar->font() : m_font;
}

void TExStatusPanel::SetFont(const QFont& font)
{
    m_font = font;
    m_parentFont = false;
    changed(m_autoSize);
}

void TExStatusPanel::SetParentFont(bool parentFont)
{
    // Refreshes the copy even if the flag is already set. Clearing the flag leaves m_font alone,
    // so the panel goes on with the copy taken when it was last set, or in the constructor.
    if (parentFont) {
        m_font = m_bar->font();
    }
    if (parentFont != m_parentFont) {
        m_parentFont = parentFont;
        changed(m_autoSize);
    }
}

// ---------------------------------------------------------------------------

TExStatusBar::TExStatusBar(QWidget* parent)
    : QWidget(parent)
{
    // With this set Qt does not erase the background, so paintEvent() has to cover the whole
    // widget; its first fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// m_panels goes before the QWidget base. The panels are also QObject children of the bar, but a
// deleted child leaves its parent's list, so the base does not delete them again.
TExStatusBar::~TExStatusBar() = default;

TExStatusPanel* TExStatusBar::Panel(int index) const
{
    return index >= 0 && index < PanelCount() ? m_panels[std::size_t(index)].get() : nullptr;
}

TExStatusPanel* TExStatusBar::AddPanel()
{
    m_panels.push_back(std::make_unique<TExStatusPanel>(this));
    UpdatePanelWidths();
    return m_panels.back().get();
}

void TExStatusBar::ClearPanels()
{
    m_panels.clear();
    UpdatePanelWidths();
}

void TExStatusBar::SetSimplePanel(bool simple)
{
    if (simple != m_simplePanel) {
        m_simplePanel = simple;
        // The width pass leaves the panels alone in simple mode, so leaving that mode has to catch
        // up on texts and fonts changed meanwhile.
        UpdatePanelWidths();
    }
}

void TExStatusBar::SetSimpleText(const QString& text)
{
    if (text != m_simpleText) {
        m_simpleText = text;
        update();
    }
}

void TExStatusBar::SetSimpleTextStyle(TTextLabelStyle style)
{
    if (style != m_simpleTextStyle) {
        m_simpleTextStyle = style;
        if (m_simplePanel) {
            update();
        }
    }
}

void TExStatusBar::SetSizeGrip(bool sizeGrip)
{
    if (sizeGrip != m_sizeGrip) {
        m_sizeGrip = sizeGrip;
        update();
    }
}

// Text measured at 43 wants 43 + 7 = 50, or 60 when MinAutoWidth is 60. The cast goes by number,
// so the text styles need equal values in both enums; the caller keeps the owner-drawn style out.
int TExStatusBar::autoWidth(const TExStatusPanel* panel) const
{
    const int measured = measure(panel->Text(), TTextLabelStyle(panel->Style()), panel->Font()).width();
    return std::max(measured + AutoWidthPadding, panel->MinAutoWidth());
}

// Writes m_width directly, since SetWidth() would start the pass again; a nested call returns at
// the guard. The floating panel is filled in after the walk because panels behind it still have to
// be measured.
void TExStatusBar::UpdatePanelWidths()
{
    if (m_updating) {
        return;
    }
    m_updating = true;
    if (!m_simplePanel) {
        TExStatusPanel* floating = nullptr;
        int sum = 0;
        for (const auto& panel : m_panels) {
            if (panel->m_floatSize) {
                floating = panel.get();
            } else if (panel->m_autoSize && panel->m_style != spsOwnerDraw) {
                const int wanted = autoWidth(panel.get());
                const int g = panel->m_granularity;
                if (g > 0) {
                    const int current = panel->m_width;
                    // With wanted 60 and g 10, widths from 60 to 80 stay, while 59 or 81 becomes
                    // 70, the middle of the band. Small changes of the text then do not shift the
                    // panels after it.
                    if (current < wanted || current > wanted + 2 * g) {
                        panel->m_width = wanted + g;
                    }
                } else {
                    panel->m_width = wanted;
                }
                sum += panel->m_width;
            }
        }
        if (floating) {
            // A bar 400 wide and 20 high with auto widths of 120 in all gives 400 - (120 + 20 + 4)
            // - 6 = 250.
            floating->m_width = std::max(0, width() - (sum + height() + 4) - 6);
        }
    }
    m_updating = false;
    update();
}

// For a bar of 400 by 20, lastRight is 386: the simple panel and the last panel end there,
// whatever the latter's m_width. A two-point QRect includes its end point, hence the - 1. Panels
// that already reach past lastRight leave the last one a width of 0.
QRect TExStatusBar::PanelRect(int index) const
{
    const int lastRight = width() - height() + 6;
    if (m_simplePanel || index < 0) {
        return QRect(QPoint(0, 0), QPoint(lastRight - 1, height() - 1));
    }
    int left = 0;
    for (int i = 0; i < index && i < PanelCount(); ++i) {
        left += m_panels[std::size_t(i)]->m_width;
    }
    if (index == PanelCount() - 1) {
        return QRect(QPoint(left, 0), QPoint(std::max(left, lastRight) - 1, height() - 1));
    }
    return QRect(left, 0, m_panels[std::size_t(index)]->m_width, height());
}

QSize TExStatusBar::sizeHint() const
{
    return {200, fontMetrics().height() + 6};
}

// Worked out at each paint, so no stored state has to follow the window. bottom() is the last row
// inside the bar: at y 280 with height 20 it is 299, which matches a parent 300 high.
bool TExStatusBar::showsSizeGrip() const
{
    if (!m_sizeGrip) {
        return false;
    }
    const QWidget* form = window();
    if (form->isMinimized() || form->isMaximized()) {
        return false;
    }
    const QWidget* parent = parentWidget();
    return parent && geometry().bottom() == parent->height() - 1;
}

void TExStatusBar::drawOnePanel(QPainter& painter, const QRect& rect, const TExStatusPanel* panel)
{
    painter.fillRect(rect, palette().color(QPalette::Button));
    QString text = m_simpleText;
    TTextLabelStyle style = m_simpleTextStyle;
    Qt::Alignment alignment = Qt::AlignLeft;
    QFont font = this->font();
    if (panel) {
        if (panel->Style() == spsOwnerDraw) {
            // The handler draws over the filled background with the painter of the running paint
            // event, so it must run directly and not keep the painter.
            Q_EMIT drawPanel(this, const_cast<TExStatusPanel*>(panel), &painter, rect);
            return;
        }
        text = panel->Text();
        style = TTextLabelStyle(panel->Style());
        alignment = panel->Alignment();
        font = panel->Font();
    }
    QRect textRect = rect.adjusted(0, 1, -2, 0);
    const QSize size = measure(text, style, font);
    // Centres the text by lowering the top: a height of 17 with text 13 high adds 2. Taller text
    // starts at the top.
    if (size.height() < textRect.height()) {
        textRect.setTop(textRect.top() + (textRect.height() - size.height()) / 2);
    }
    painter.save();
    painter.setFont(font);
    painter.setPen(palette().color(QPalette::WindowText));
    DrawStyledText(text, style, &painter, true, TextOffset, TextOffset, false, true, alignment, textRect);
    painter.restore();
}

void TExStatusBar::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Button));
    if (showsSizeGrip()) {
        QStyleOptionSizeGrip grip;
        grip.initFrom(this);
        grip.rect = QRect(width() - height(), 0, height(), height()).adjusted(1, 0, -1, -1);
        grip.corner = Qt::BottomRightCorner;
        style()->drawControl(QStyle::CE_SizeGrip, &grip, &painter, this);
    }
    const QRect clip = event->rect();
    const QColor light = palette().color(QPalette::Light);
    const QColor shadow = palette().color(QPalette::Dark);
    // pbRaised is light at the top and left, pbLowered the reverse. The bottom and right lines
    // come last and so own the corners they share.
    auto frame = [&](QRect r, TStatusPanelBevel bevel) {
        if (bevel == pbNone) {
            return;
        }
        const QColor topLeft = bevel == pbRaised ? light : shadow;
        const QColor bottomRight = bevel == pbRaised ? shadow : light;
        painter.fillRect(QRect(r.left(), r.top(), r.width(), 1), topLeft);
        painter.fillRect(QRect(r.left(), r.top(), 1, r.height()), topLeft);
        painter.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), bottomRight);
        painter.fillRect(QRect(r.right(), r.top(), 1, r.height()), bottomRight);
    };
    if (m_simplePanel) {
        const QRect r = PanelRect(-1);
        drawOnePanel(painter, r.adjusted(1, 1, -1, -1), nullptr);
        // The frame runs on to the bar's edge, round the grip, though the fill stopped earlier;
        // the last panel below is treated alike.
        frame(QRect(r.topLeft(), QPoint(width() - 1, r.bottom())), pbLowered);
        return;
    }
    for (int i = 0; i < PanelCount(); ++i) {
        QRect r = PanelRect(i);
        if (!clip.isEmpty() && !r.intersects(clip)) {
            continue;
        }
        const TExStatusPanel* panel = Panel(i);
        drawOnePanel(painter, r.adjusted(1, 1, -1, -1), panel);
        if (i == PanelCount() - 1) {
            r.setRight(width() - 1);
        }
        frame(r, panel->Bevel());
    }
}

void TExStatusBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    UpdatePanelWidths();
}

void TExStatusBar::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        UpdatePanelWidths();
    }
}
