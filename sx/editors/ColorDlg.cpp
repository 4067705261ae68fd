/*
 * Builds a modal colour picker and the component that wraps it for callers. The composite colour
 * control, the three channel edits and the hex field each report a change to the form, and their
 * handlers all end in SetCurrentColor, which refreshes the other views. An updating flag keeps
 * that refresh from being taken for user input, and two origin flags keep it from rewriting the
 * field being typed in. The component stores its settings between runs, copies them into a fresh
 * form in Execute and reads them back on acceptance. While the form is open, the component's
 * setters also act on it directly.
 */
#include "sx/editors/ColorDlg.h"

#include "sx/controls/ColComps.h"
#include "sx/controls/Forms2.h"
#include "sx/editors/CmplxEdt.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTabBar>
#include <QTabWidget>

#include <algorithm>
#include <cmath>

namespace {

QColor toQColor(TColor color)
{
    const TColor rgb = ColorToRGB(color);
    return QColor(RedOf(rgb), GreenOf(rgb), BlueOf(rgb));
}

// The six RRGGBB digits, upper case.
QString hexCode(TColor color)
{
    // Each channel is padded to two digits, so red 255, green 8, blue 0 gives FF0800 and not FF80.
    return QStringLiteral("%1%2%3")
        .arg(RedOf(color), 2, 16, QChar(u'0'))
        .arg(GreenOf(color), 2, 16, QChar(u'0'))
        .arg(BlueOf(color), 2, 16, QChar(u'0'))
        .toUpper();
}

// The code's digits, the last one lowest, as a colour: red from bits 16..23,
// green from 8..15, blue from 0..7. A character that is no digit (a pasted
// text can hold one) counts as 0.
TColor colorOfCode(const QString& code)
{
    std::uint32_t value = 0;
    for (const QChar c : code.toUpper()) {
        int digit = 0;
        if (c >= u'0' && c <= u'9') {
            digit = c.unicode() - u'0';
        } else if (c >= u'A' && c <= u'F') {
            digit = c.unicode() - u'A' + 10;
        }
        // Each new digit pushes the earlier ones up four bits. A short code therefore fills from
        // the blue end: "12" gives 0x12, which is blue 18 with red and green 0, and an empty code
        // gives black.
        value = value << 4 | std::uint32_t(digit);
    }
    return RGBColor(int(value >> 16 & 0xFF), int(value >> 8 & 0xFF), int(value & 0xFF));
}

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

// The tab control's tabs are 21 pixels wide and show only their picture.
class TColorTabBar : public QTabBar
{
public:
    using QTabBar::QTabBar;

protected:
    QSize tabSizeHint(int index) const override { return {21, QTabBar::tabSizeHint(index).height()}; }
    // The minimum equals the normal hint, so the bar does not squeeze tabs below 21 pixels when
    // space is short.
    QSize minimumTabSizeHint(int index) const override { return tabSizeHint(index); }
};

// QTabWidget::setTabBar is protected, so replacing the bar takes a subclass. The call sits in the
// constructor because the bar has to be in place before the first tab is added.
class TColorTabWidget : public QTabWidget
{
public:
    explicit TColorTabWidget(QWidget* parent)
        : QTabWidget(parent)
    {
        setTabBar(new TColorTabBar(this));
    }
};

// The pictures of the six tabs, one per way of showing a colour.
QIcon pageIcon(int page)
{
    QImage image(16, 16, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, and several pictures leave some untouched, so the clear
    // fill comes first.
    image.fill(Qt::transparent);
    auto hsv = [](int hue, int saturation, int value) {
        TRGBTriple bgr;
        // The last row of the hue bar and the last column of the hue field work out to 14 * 360 /
        // 14 = 360, which the remainder wraps to hue 0.
        HSVToRGB(THSV {hue % 360, saturation, value}, bgr);
        return qRgb(bgr.red, bgr.green, bgr.blue);
    };
    QPainter painter(&image);
    switch (page) {
    case cdpHSBHue:
        // The saturation square beside the hue bar.
        for (int y = 1; y < 15; ++y) {
            for (int x = 1; x < 11; ++x) {
                // Saturation grows from 25 at x = 1 to 255 at x = 10, and value falls from 237 at
                // y = 1 to 0 at y = 14.
                image.setPixel(x, y, hsv(0, x * 255 / 10, 255 - y * 255 / 14));
            }
            for (int x = 12; x < 15; ++x) {
                image.setPixel(x, y, hsv(y * 360 / 14, 255, 255));
            }
        }
        break;
    case cdpHSBBrightness:
        // The hue field, fading to grey downward.
        for (int y = 1; y < 15; ++y) {
            for (int x = 1; x < 15; ++x) {
                // Saturation falls from 255 in row 1 to 0 in row 14, while value stays at 255.
                image.setPixel(x, y, hsv(x * 360 / 14, 255 - (y - 1) * 255 / 13, 255));
            }
        }
        break;
    case cdpHSBWheel:
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                // Distances run from the picture's centre to the pixel's centre. Image rows count
                // downward, so dy is flipped to make the hue rise anticlockwise.
                const double dx = x + 0.5 - 8;
                const double dy = 8 - (y + 0.5);
                const double d = std::hypot(dx, dy);
                if (d <= 7.5) {
                    // The angle comes out between -180 and 180, and adding 360 before the
                    // remainder makes it a valid hue. Pixel (8, 14) has dx 0.5 and dy -6.5, about
                    // -86 degrees, which gives hue 274 and saturation 221. Pixels farther out than
                    // 7.5 stay transparent.
                    const int hue = int(std::lround(std::atan2(dy, dx) * 180 / M_PI) + 360) % 360;
                    image.setPixel(x, y, hsv(hue, int(d * 255 / 7.5), 255));
                }
            }
        }
        break;
    case cdpRGB3DAdditive:
    case cdpCMY3DSubtractive: {
        // Three faces of the cube around its near corner.
        const bool subtractive = page == cdpCMY3DSubtractive;
        const QPointF c(8, 8.5);
        const QPointF top(8, 1), upperRight(14.5, 4.75), lowerRight(14.5, 12.25), bottom(8, 16), lowerLeft(1.5, 12.25),
            upperLeft(1.5, 4.75);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The colours are in drawing order: top face, left face, right face.
        const QColor faces[3] = {subtractive ? QColor(255, 0, 255) : QColor(255, 0, 0),
            subtractive ? QColor(255, 255, 0) : QColor(0, 255, 0),
            subtractive ? QColor(0, 255, 255) : QColor(0, 0, 255)};
        painter.setBrush(faces[0]);
        painter.drawPolygon(QPolygonF({c, upperRight, top, upperLeft}));
        painter.setBrush(faces[1]);
        painter.drawPolygon(QPolygonF({c, upperLeft, lowerLeft, bottom}));
        painter.setBrush(faces[2]);
        painter.drawPolygon(QPolygonF({c, bottom, lowerRight, upperRight}));
        painter.setPen(QPen(subtractive ? Qt::black : Qt::white, 1));
        painter.drawLine(c, top);
        painter.drawLine(c, lowerLeft);
        painter.drawLine(c, lowerRight);
        break;
    }
    default: {
        // A grid of ramp colours.
        static const int ramps[] = {0, 44, 10, 30};
        for (int row = 0; row < 4; ++row) {
            for (int column = 0; column < 4; ++column) {
                // The division has to be in floating point to give ramp positions 0, 1/3, 2/3 and
                // 1. Cells are 3 pixels wide on a step of 4, which leaves a clear one-pixel gap
                // between them.
                const TColor color = GetRampColor(ramps[row], column / 3.0);
                painter.fillRect(QRect(column * 4, row * 4, 3, 3), toQColor(color));
            }
        }
        break;
    }
    }
    // Drawing is finished before the image is copied into the pixmap.
    painter.end();
    return QIcon(QPixmap::fromImage(image));
}

} // namespace

QString ColorDialogDefaultTitle()
{
    return QStringLiteral("Выбор цвета");
}

// ---------------------------------------------------------------------------
// TNoEraseBKPaintBox

TNoEraseBKPaintBox::TNoEraseBKPaintBox(QWidget* parent)
    : QWidget(parent)
{
    // Qt does not clear the background of an opaque widget before painting, which avoids flicker
    // but obliges the OnPaint handler to cover the whole area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TNoEraseBKPaintBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (OnPaint) {
        OnPaint(painter);
    }
}

// ---------------------------------------------------------------------------
// TColorSelectDlg

TColorSelectDlg::TColorSelectDlg(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(ColorDialogDefaultTitle());
    setFixedSize(441, 341);
    // The form is laid out in pixels for an 8-point face at 96 pixels per inch.
    QFont formFont = font();
    // 8 points at 96 pixels per inch are 8 * 96 / 72 = 10.67 pixels, rounded to 11. A pixel size
    // keeps the text in step with the fixed geometry whatever the screen's resolution.
    formFont.setPixelSize(11);
    setFont(formFont);

    m_tabControl = new TColorTabWidget(this);
    m_tabControl->setObjectName(QStringLiteral("TabControl"));
    m_tabControl->setGeometry(8, 8, 310, 297);
    m_tabControl->setIconSize(QSize(16, 16));
    // Tabs are added in the order of the page values, and other methods use a tab's index as its
    // page and control type, so the two orders must change together.
    for (int page = cdpHSBHue; page <= cdpPalettes; ++page) {
        m_tabControl->addTab(new QWidget, pageIcon(page), QString());
    }
    // One composite control serves every tab; it sits above the pages.
    m_colorControls = new TColorControls(m_tabControl);
    m_colorControls->setObjectName(QStringLiteral("ColorControls"));
    m_colorControls->setGeometry(4, 25, 300, 266);
    m_colorControls->raise();

    createColourGroup();
    createChannelGroup();
    createButtons();

    // Signals are connected only once all controls exist, so nothing set during construction
    // reaches a handler.
    connect(m_tabControl, &QTabWidget::currentChanged, this, &TColorSelectDlg::TabControlChange);
    connect(m_colorControls, &TColorControls::change, this, &TColorSelectDlg::ColorControlsChange);
    for (TIntegerEdit* edit : m_channelEdits) {
        connect(edit, &TCustomComplexEdit::change, this, &TColorSelectDlg::IntegerEdit1Change);
    }
    connect(m_textEdit, &TCustomComplexEdit::change, this, &TColorSelectDlg::TextEditChange);
    connect(m_textEdit, &TCustomTextEdit::charValidate, this, &TColorSelectDlg::TextEditCharValidate);
    connect(m_applyButton, &QPushButton::clicked, this, &TColorSelectDlg::ApplyButtonClick);
}

TColorSelectDlg::~TColorSelectDlg() = default;

void TColorSelectDlg::createColourGroup()
{
    m_colorGroup = new QGroupBox(QStringLiteral("Цвет"), this);
    m_colorGroup->setGeometry(324, 8, 111, 105);
    auto* oldLabel = new QLabel(QStringLiteral("Старый:"), m_colorGroup);
    oldLabel->setGeometry(6, 30, 50, 16);
    auto* newLabel = new QLabel(QStringLiteral("Новый:"), m_colorGroup);
    newLabel->setGeometry(6, 68, 50, 16);
    m_swatchPanel = new TBufferedPanel(m_colorGroup);
    m_swatchPanel->setGeometry(58, 20, 45, 77);
    m_colorPaintBox = new TNoEraseBKPaintBox(m_swatchPanel);
    m_colorPaintBox->setObjectName(QStringLiteral("ColorPaintBox"));
    m_colorPaintBox->setGeometry(m_swatchPanel->rect());
    // One box paints both the old and the new colour, so a change to either repaints the pair.
    m_colorPaintBox->OnPaint = [this](QPainter& painter) { ColorPaintBoxPaint(painter); };
}

void TColorSelectDlg::createChannelGroup()
{
    m_channelGroup = new QGroupBox(QStringLiteral("Каналы"), this);
    m_channelGroup->setGeometry(324, 121, 111, 136);
    const QString captions[]
        = {QStringLiteral("Красный:"), QStringLiteral("Зеленый:"), QStringLiteral("Синий:"), QStringLiteral("Код #:")};
    // Rows are 27 pixels apart, at 22, 49, 76 and 103. The first three belong to the channel edits
    // and the last to the code field.
    for (int row = 0; row < 4; ++row) {
        auto* label = new QLabel(captions[row], m_channelGroup);
        label->setGeometry(5, 22 + row * 27, 54, 21);
    }
    for (int channel = 0; channel < 3; ++channel) {
        auto* edit = new TIntegerEdit(m_channelGroup);
        edit->setObjectName(QStringLiteral("IntegerEdit%1").arg(channel + 1));
        edit->SetMaxValue(255);
        edit->SetArrowsWidth(15);
        edit->setGeometry(59, 22 + channel * 27, 47, 21);
        // The index order is red, green, blue; showChannels and IntegerEdit1Change rely on it.
        m_channelEdits[channel] = edit;
    }
    m_textEdit = new TTextEdit(m_channelGroup);
    m_textEdit->setObjectName(QStringLiteral("TextEdit"));
    // No edit mask: a mask whose blank is "0" cannot tell a typed 0 from an
    // empty place, so "12" would read as 120000. Six characters, upper case and
    // the digit check give the same input.
    m_textEdit->SetCharCase(ecUpperCase);
    m_textEdit->SetMaxLength(6);
    m_textEdit->SetModifyByReturn(mbrDisableDialogEnter);
    m_textEdit->SetText(QStringLiteral("000000"));
    m_textEdit->setGeometry(59, 22 + 3 * 27, 47, 21);
}

void TColorSelectDlg::createButtons()
{
    m_okButton = new QPushButton(QStringLiteral("OK"), this);
    m_okButton->setDefault(true);
    m_cancelButton = new QPushButton(QStringLiteral("Отмена"), this);
    m_applyButton = new QPushButton(QStringLiteral("Применить"), this);
    // The 80-pixel step between the buttons must stay equal, because SetApplyButtonVisible works
    // out positions from it.
    m_okButton->setGeometry(201, 311, 75, 25);
    m_cancelButton->setGeometry(281, 311, 75, 25);
    m_applyButton->setGeometry(361, 311, 75, 25);
    connect(m_okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void TColorSelectDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

void TColorSelectDlg::FormShow()
{
    m_tabControl->tabBar()->setFocus();
}

void TColorSelectDlg::SetCurrentColor(TColor color)
{
    m_currentColor = color;
    // The previous flag is restored at the end rather than cleared, so a nested call does not end
    // the outer one's protection early.
    const bool wasUpdating = m_updating;
    // The change handlers return at once while this is set. Otherwise a change signalled after
    // only the red edit was filled would build a colour from the new red and the old green and
    // blue.
    m_updating = true;
    m_colorControls->SetColorValue(color);
    m_colorPaintBox->update();
    // The field being typed in is left alone. With the code field as the source, typing "12" would
    // otherwise turn into "000012" under the user's cursor.
    if (!m_fromChannels) {
        showChannels(color);
        if (!m_fromCode) {
            showCode(color);
        }
    }
    m_updating = wasUpdating;
}

void TColorSelectDlg::showChannels(TColor color)
{
    m_channelEdits[0]->SetValue(RedOf(color));
    m_channelEdits[1]->SetValue(GreenOf(color));
    m_channelEdits[2]->SetValue(BlueOf(color));
}

void TColorSelectDlg::showCode(TColor color)
{
    m_textEdit->SetText(hexCode(color));
}

void TColorSelectDlg::SetOldColor(TColor color)
{
    m_oldColor = color;
    m_colorPaintBox->update();
}

bool TColorSelectDlg::ApplyButtonVisible() const
{
    // isHidden reports the button's own state. isVisible would also be false whenever the dialog
    // itself is not on screen, as in prepareForm before it is shown and in readBack after it has
    // closed.
    return !m_applyButton->isHidden();
}

void TColorSelectDlg::SetApplyButtonVisible(bool visible)
{
    // Only a change moves the buttons: showing a shown button again would push
    // OK another place to the left.
    if (visible == ApplyButtonVisible()) {
        return;
    }
    m_applyButton->setVisible(visible);
    // All three positions are read before anything moves. Hiding Apply takes OK from 201 to 281
    // and Cancel from 281 to 361, the place of the hidden button. Showing it again puts Cancel at
    // 281 and OK at 2 * 281 - 361 = 201.
    const int okLeft = m_okButton->x();
    const int cancelLeft = m_cancelButton->x();
    const int applyLeft = m_applyButton->x();
    if (visible) {
        m_cancelButton->move(okLeft, m_cancelButton->y());
        m_okButton->move(2 * okLeft - applyLeft, m_okButton->y());
    } else {
        m_okButton->move(cancelLeft, m_okButton->y());
        m_cancelButton->move(applyLeft, m_cancelButton->y());
    }
}

int TColorSelectDlg::TabIndex() const
{
    return m_tabControl->currentIndex();
}

void TColorSelectDlg::SetTabIndex(int index)
{
    if (m_tabControl->currentIndex() != index) {
        m_tabControl->setCurrentIndex(index);
    } else {
        // QTabWidget sends no signal when the index stays the same, and a new form already stands
        // on tab 0. The direct call makes sure the control type and the read-only state are still
        // set.
        TabControlChange();
    }
}

void TColorSelectDlg::TabControlChange()
{
    const int page = m_tabControl->currentIndex();
    m_colorControls->SetColorControlType(TColorControlType(page));
    // A palette cell is a ramp's colour: it cannot be typed.
    const bool readOnly = page == cdpPalettes;
    for (TIntegerEdit* edit : m_channelEdits) {
        edit->SetReadOnly(readOnly);
    }
    m_textEdit->SetReadOnly(readOnly);
}

void TColorSelectDlg::ColorControlsChange()
{
    if (m_updating) {
        return;
    }
    // The colour comes from neither the channels nor the code, so SetCurrentColor refills both.
    SetCurrentColor(m_colorControls->ColorValue());
}

void TColorSelectDlg::IntegerEdit1Change()
{
    if (m_updating) {
        return;
    }
    const TColor color = RGBColor(m_channelEdits[0]->Value(), m_channelEdits[1]->Value(), m_channelEdits[2]->Value());
    // The code is written here because m_fromChannels makes SetCurrentColor skip the code field as
    // well as the channel edits.
    m_textEdit->SetText(hexCode(color));
    m_fromChannels = true;
    SetCurrentColor(color);
    m_fromChannels = false;
}

void TColorSelectDlg::TextEditChange()
{
    if (m_updating) {
        return;
    }
    m_fromCode = true;
    // Each change counts at once, even when the code is only partly typed.
    SetCurrentColor(colorOfCode(m_textEdit->Text()));
    m_fromCode = false;
}

void TColorSelectDlg::TextEditCharValidate(QChar key, bool& valid)
{
    // Lower-case digits pass too; colorOfCode raises the text to upper case before reading it.
    valid = isHexDigit(key);
}

void TColorSelectDlg::ApplyButtonClick()
{
    // The applied colour becomes the old one, and Execute hands the old colour back on cancel. A
    // colour that was applied therefore survives a later Cancel.
    SetOldColor(m_currentColor);
    if (m_dialog && m_dialog->OnApply) {
        // The form is still registered with the component during this call, so a handler that
        // reads Color() gets the colour now showing.
        m_dialog->OnApply(m_dialog);
    }
}

void TColorSelectDlg::ColorPaintBoxPaint(QPainter& painter)
{
    const QRect client = m_colorPaintBox->rect();
    if (ThemesEnabled()) {
        QStyleOptionFrame option;
        option.initFrom(m_colorPaintBox);
        option.rect = client;
        option.lineWidth = 1;
        option.state |= QStyle::State_Sunken;
        // The line edit frame primitive draws only the border, and this widget gets no background
        // from Qt, so the base colour is filled in first.
        painter.fillRect(client, m_colorPaintBox->palette().base());
        m_colorPaintBox->style()->drawPrimitive(QStyle::PE_FrameLineEdit, &option, &painter, m_colorPaintBox);
    } else {
        painter.setPen(Qt::black);
        painter.setBrush(Qt::white);
        // A one-pixel outline covers one pixel more than the rectangle's width and height, so both
        // are reduced by one to keep the right and bottom edges inside.
        painter.drawRect(client.adjusted(0, 0, -1, -1));
    }
    const QRect inside = client.adjusted(1, 1, -1, -1);
    // The upper half takes the odd pixel. In a box 45 by 77 the inside is 75 high from y = 1, so
    // middle is 1 + 37 + 1 = 39: the old colour fills rows 1 to 38 and the new one rows 39 to 75.
    const int middle = inside.top() + inside.height() / 2 + 1;
    painter.fillRect(QRect(inside.left(), inside.top(), inside.width(), middle - inside.top()), toQColor(m_oldColor));
    painter.fillRect(
        QRect(inside.left(), middle, inside.width(), inside.bottom() + 1 - middle), toQColor(m_currentColor));
}

// ---------------------------------------------------------------------------
// TExColorDialog

TExColorDialog::TExColorDialog(QObject* owner)
    : QObject(owner)
    , m_title(ColorDialogDefaultTitle())
{
}

TExColorDialog::~TExColorDialog() = default;

TColor TExColorDialog::Color() const
{
    // While the dialog runs, the form holds the current colour; m_color catches up only when
    // Execute ends.
    return m_form ? m_form->CurrentColor() : m_color;
}

void TExColorDialog::SetColor(TColor color)
{
    m_color = color;
    if (m_form) {
        // The neighbouring value goes in first, so the second call differs from the colour set
        // just before it, even when the requested colour was already showing.
        m_form->SetCurrentColor(color + 1);
        m_form->SetCurrentColor(color);
    }
}

std::uint32_t TExColorDialog::ARGBColor() const
{
    // The alpha is widened before the shift, since a byte would be promoted to a signed int and
    // 0x80 or more would not fit. Alpha 0x80 with pure red gives 0x80FF0000. The dialog does not
    // edit alpha, so it passes through Execute unchanged.
    return std::uint32_t(m_alpha) << 24 | (ColorToOpaqueARGB(Color()) & 0xFFFFFF);
}

void TExColorDialog::SetARGBColor(std::uint32_t argb)
{
    m_alpha = std::uint8_t(argb >> 24);
    SetColor(RGBColor(int(argb >> 16 & 0xFF), int(argb >> 8 & 0xFF), int(argb & 0xFF)));
}

void TExColorDialog::SetApplyButtonVisible(bool visible)
{
    m_applyButtonVisible = visible;
    if (m_form) {
        m_form->SetApplyButtonVisible(visible);
    }
}

void TExColorDialog::SetActivePage(int page)
{
    // The two ends are treated differently: a negative page selects the brightness page, not the
    // first one, while a page past the end selects the palettes.
    m_activePage = TColorDialogPages(page < 0 ? cdpHSBBrightness : page > cdpPalettes ? cdpPalettes : page);
    if (m_form) {
        m_form->SetTabIndex(m_activePage);
    }
}

void TExColorDialog::SetPaletteIndex(int index)
{
    // Clamping comes before storing, so the stored index and the one given to an open form agree.
    m_paletteIndex = std::clamp(index, 0, ColorRampCount - 1);
    if (m_form) {
        m_form->ColorControls()->SetPaletteIndex(m_paletteIndex);
    }
}

void TExColorDialog::SetPaletteColorIndex(int index)
{
    m_paletteColorIndex = std::clamp(index, 0, 255);
    if (m_form) {
        m_form->ColorControls()->SetPaletteColorIndex(m_paletteColorIndex);
    }
}

void TExColorDialog::SetTitle(const QString& title)
{
    m_title = title;
    if (m_form) {
        m_form->setWindowTitle(title);
    }
}

void TExColorDialog::prepareForm(TColorSelectDlg& form)
{
    form.SetDialog(this);
    // The stored colour is also the old one, so a cancel without Apply leaves the component's
    // colour as it was.
    form.SetOldColor(m_color);
    form.SetApplyButtonVisible(m_applyButtonVisible);
    form.SetTabIndex(m_activePage);
    form.ColorControls()->SetPaletteIndex(m_paletteIndex);
    form.ColorControls()->SetPaletteColorIndex(m_paletteColorIndex);
    form.setWindowTitle(m_title);
    // Last, so that a palette cell chosen above does not replace the colour.
    form.SetCurrentColor(m_color);
}

// Runs only after acceptance; on cancel, a tab or palette choice made in the dialog is dropped and
// the stored settings stay.
void TExColorDialog::readBack(const TColorSelectDlg& form)
{
    m_color = form.CurrentColor();
    m_applyButtonVisible = form.ApplyButtonVisible();
    m_activePage = TColorDialogPages(form.TabIndex());
    m_paletteIndex = form.ColorControls()->PaletteIndex();
    m_paletteColorIndex = form.ColorControls()->PaletteColorIndex();
    m_title = form.windowTitle();
}

bool TExColorDialog::Execute()
{
    TColorSelectDlg form(QApplication::activeWindow());
    prepareForm(form);
    // From here until the modal loop ends, the component's getters and setters, for instance when
    // called from OnApply, reach the live form.
    m_form = &form;
    const int result = ShowModal(form, poScreenCenter);
    // The form is a local object, so the pointer is cleared before it can outlive the form.
    m_form = nullptr;
    if (result == QDialog::Accepted) {
        readBack(form);
        return true;
    }
    // The old colour is the one Execute started with, or the last one applied.
    m_color = form.OldColor();
    return false;
}
