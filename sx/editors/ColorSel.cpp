#include "sx/editors/ColorSel.h"

#include "platform/core/Exception.h"
#include "sx/base/Storages.h"
#include "sx/editors/CmplxEdt.h"
#include "sx/editors/ColorDlg.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStyleOptionFrame>

#include <algorithm>

namespace {

// ---------------------------------------------------------------------------
// The palette

struct Palette
{
    std::array<std::array<TColor, ColorSelectorColumns>, 16> cells {};
    bool customLoaded = false;
};

// A hue component counts as 256 for 255 so that the eighths come out whole.
int hueComponent(int component)
{
    return component == 255 ? 256 : component;
}

int shade(int component, int k)
{
    return hueComponent(component) * (k + 1) / 8;
}

int tint(int component, int j)
{
    const int c = hueComponent(component);
    return std::min(255, c + (256 - c) * (j + 1) / 8);
}

Palette makePalette()
{
    Palette palette;
    const TColor basics[ColorSelectorColumns] = {RGBColor(0, 0, 0), RGBColor(255, 0, 0), RGBColor(0, 255, 0),
        RGBColor(255, 255, 0), RGBColor(0, 0, 255), RGBColor(255, 0, 255), RGBColor(0, 255, 255),
        RGBColor(255, 255, 255), RGBColor(128, 0, 0), RGBColor(0, 128, 0), RGBColor(128, 128, 0), RGBColor(0, 0, 128),
        RGBColor(128, 0, 128), RGBColor(0, 128, 128), RGBColor(128, 128, 128)};
    std::copy(std::begin(basics), std::end(basics), palette.cells[0].begin());
    for (int k = 0; k < ColorSelectorColumns; ++k) {
        const int grey = 16 * (k + 1);
        palette.cells[1][k] = RGBColor(grey, grey, grey);
    }
    const int hues[12][3] = {{255, 0, 0}, {255, 128, 0}, {255, 255, 0}, {128, 255, 0}, {0, 255, 0}, {0, 255, 128},
        {0, 255, 255}, {0, 128, 255}, {0, 0, 255}, {128, 0, 255}, {255, 0, 255}, {255, 0, 128}};
    for (int h = 0; h < 12; ++h) {
        const auto& [r, g, b] = hues[h];
        auto& row = palette.cells[2 + h];
        for (int k = 0; k < 7; ++k) {
            row[k] = RGBColor(shade(r, k), shade(g, k), shade(b, k));
            row[8 + k] = RGBColor(tint(r, k), tint(g, k), tint(b, k));
        }
        row[7] = RGBColor(r, g, b);
    }
    for (int i = 0; i < CustomColorCount; ++i) {
        palette.cells[14 + i / 8][i % 8] = clWhite;
    }
    return palette;
}

Palette& paletteTable()
{
    static Palette s_palette = makePalette();
    return s_palette;
}

TColor& customSlot(int index)
{
    return paletteTable().cells[14 + index / 8][index % 8];
}

const QString customSection = QStringLiteral("Custom colors");

QString customIdent(int index)
{
    return QStringLiteral("Color #%1").arg(index + 1);
}

void ensureCustomColors()
{
    if (!paletteTable().customLoaded) {
        LoadCustomColors();
    }
}

// A storage without a form: its values live under the manager's "Forms" key.
std::unique_ptr<TStorage> customStorage()
{
    auto storage = std::make_unique<TStorage>();
    storage->setPlugin(false);
    return storage;
}

// ---------------------------------------------------------------------------
// The dialog button's picture

// Glyphs of the button's 5 x 8 pixel font; '1' is ink.
struct Glyph
{
    char ch;
    const char* rows[8];
};

constexpr Glyph glyphs[] = {
    {'0', {"01110", "10001", "10011", "10101", "11001", "10001", "01110", "00000"}},
    {'1', {"00100", "01100", "00100", "00100", "00100", "00100", "01110", "00000"}},
    {'2', {"01110", "10001", "00001", "00010", "00100", "01000", "11111", "00000"}},
    {'3', {"11111", "00010", "00100", "00010", "00001", "10001", "01110", "00000"}},
    {'4', {"00010", "00110", "01010", "10010", "11111", "00010", "00010", "00000"}},
    {'5', {"11111", "10000", "11110", "00001", "00001", "10001", "01110", "00000"}},
    {'6', {"00110", "01000", "10000", "11110", "10001", "10001", "01110", "00000"}},
    {'7', {"11111", "00001", "00010", "00100", "01000", "01000", "01000", "00000"}},
    {'8', {"01110", "10001", "10001", "01110", "10001", "10001", "01110", "00000"}},
    {'9', {"01110", "10001", "10001", "01111", "00001", "00010", "01100", "00000"}},
    {'A', {"01110", "10001", "10001", "11111", "10001", "10001", "10001", "00000"}},
    {'B', {"11110", "10001", "10001", "11110", "10001", "10001", "11110", "00000"}},
    {'C', {"01110", "10001", "10000", "10000", "10000", "10001", "01110", "00000"}},
    {'D', {"11100", "10010", "10001", "10001", "10001", "10010", "11100", "00000"}},
    {'E', {"11111", "10000", "10000", "11110", "10000", "10000", "11111", "00000"}},
    {'F', {"11111", "10000", "10000", "11110", "10000", "10000", "10000", "00000"}},
    {'-', {"00000", "00000", "00000", "11111", "00000", "00000", "00000", "00000"}},
    {'R', {"11110", "10001", "10001", "11110", "10100", "10010", "10001", "00000"}},
    {'G', {"01110", "10001", "10000", "10111", "10001", "10001", "01111", "00000"}},
    {'h', {"10000", "10000", "10110", "11001", "10001", "10001", "10001", "00000"}},
    {'(', {"001", "010", "100", "100", "100", "010", "001", "000"}},
    {')', {"100", "010", "001", "001", "001", "010", "100", "000"}},
    {',', {"00", "00", "00", "00", "00", "11", "01", "10"}},
};

void drawGlyph(QImage& image, int x, int y, char ch)
{
    for (const Glyph& glyph : glyphs) {
        if (glyph.ch != ch) {
            continue;
        }
        for (int row = 0; row < 8; ++row) {
            for (int column = 0; glyph.rows[row][column]; ++column) {
                if (glyph.rows[row][column] == '1') {
                    image.setPixel(x + column, y + row, qRgb(0, 0, 0));
                }
            }
        }
        return;
    }
}

// The index of a glyph in the strip: 0-9, A-F, then the dash.
int stripIndex(QChar ch)
{
    const char c = char(ch.toLatin1());
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return 10 + c - 'A';
    }
    return 16;
}

QImage makeButtonBitmap(bool russian)
{
    QImage image(87, 30, QImage::Format_RGB32);
    image.fill(Qt::white);
    // "RGB(00h,00h,00h)": the digit pairs sit where the hot cell's digits go.
    const struct
    {
        int x;
        char ch;
    } line[] = {{3, 'R'}, {9, 'G'}, {15, 'B'}, {22, '('}, {28, '0'}, {34, '0'}, {40, 'h'}, {45, ','}, {47, '0'},
        {53, '0'}, {59, 'h'}, {64, ','}, {66, '0'}, {72, '0'}, {78, 'h'}, {84, ')'}};
    for (const auto& [x, ch] : line) {
        drawGlyph(image, x, 2, ch);
    }
    QPainter painter(&image);
    QFont font = QApplication::font();
    font.setPixelSize(9);
    font.setStyleStrategy(QFont::NoAntialias);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRect(0, 11, 87, 11), Qt::AlignHCenter | Qt::AlignVCenter,
        russian ? QStringLiteral("Выбрать другой...") : QStringLiteral("Select another..."));
    painter.end();
    const char strip[] = "0123456789ABCDEF-";
    for (int k = 0; k < 17; ++k) {
        drawGlyph(image, 5 * k, 22, strip[k]);
    }
    return image;
}

// The picture with white made transparent, as the button draws it.
QImage transparentWhite(const QImage& image)
{
    QImage result = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < result.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x) {
            if ((line[x] & 0xFFFFFF) == 0xFFFFFF) {
                line[x] = 0;
            }
        }
    }
    return result;
}

const QImage& buttonPicture(bool russian)
{
    static const QImage s_pictures[2]
        = {transparentWhite(ColorSelectorButtonBitmap(false)), transparentWhite(ColorSelectorButtonBitmap(true))};
    return s_pictures[russian ? 1 : 0];
}

// The thread locale's language picks the picture, as the abbreviated name "RUS" does.
bool russianLocale()
{
    return QLocale().language() == QLocale::Russian;
}

// ---------------------------------------------------------------------------
// Drawing helpers

QColor toQColor(TColor color)
{
    const TColor rgb = ColorToRGB(color);
    return QColor(RedOf(rgb), GreenOf(rgb), BlueOf(rgb));
}

// Left, top, right and bottom with the right and bottom edges outside, as the
// cell geometry counts them.
QRect ltrb(int left, int top, int right, int bottom)
{
    return QRect(left, top, right - left, bottom - top);
}

// A two-pixel edge inside rect: sunken (shadow above and left) or raised.
void drawEdge(QPainter& painter, const QRect& rect, bool sunken)
{
    const QColor light = toQColor(clBtnHighlight);
    const QColor shadow = toQColor(clBtnShadow);
    const QColor dark(0, 0, 0);
    const QColor face = toQColor(clBtnFace);
    auto frame = [&](const QRect& r, const QColor& topLeft, const QColor& bottomRight) {
        painter.fillRect(QRect(r.left(), r.top(), r.width(), 1), topLeft);
        painter.fillRect(QRect(r.left(), r.top(), 1, r.height()), topLeft);
        painter.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), bottomRight);
        painter.fillRect(QRect(r.right(), r.top(), 1, r.height()), bottomRight);
    };
    if (sunken) {
        frame(rect, shadow, light);
        frame(rect.adjusted(1, 1, -1, -1), dark, face);
    } else {
        frame(rect, face, dark);
        frame(rect.adjusted(1, 1, -1, -1), light, shadow);
    }
}

void drawCrossedSquare(QPainter& painter, const QRect& rect)
{
    painter.fillRect(rect, Qt::white);
    painter.setPen(Qt::black);
    painter.drawLine(rect.topLeft(), rect.bottomRight());
    painter.drawLine(rect.topRight(), rect.bottomLeft());
}

void drawThemedFrame(QPainter& painter, const QRect& rect, const QWidget* widget)
{
    QStyleOptionFrame option;
    option.initFrom(widget);
    option.rect = rect;
    option.lineWidth = 1;
    widget->style()->drawPrimitive(QStyle::PE_FrameLineEdit, &option, &painter, widget);
}

// A dotted rectangle that inverts every other pixel of its outline.
void invertFocusRect(QImage& image, const QRect& rect)
{
    auto invert = [&](int x, int y) {
        if (image.rect().contains(x, y) && (x + y) % 2 == 0) {
            image.setPixel(x, y, image.pixel(x, y) ^ 0xFFFFFF);
        }
    };
    for (int x = rect.left(); x <= rect.right(); ++x) {
        invert(x, rect.top());
        invert(x, rect.bottom());
    }
    for (int y = rect.top() + 1; y < rect.bottom(); ++y) {
        invert(rect.left(), y);
        invert(rect.right(), y);
    }
}

int scrollBarWidth(const QWidget* widget)
{
    return widget->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, widget);
}

} // namespace

// ---------------------------------------------------------------------------
// Palette and custom colours

int ColorSelectorPaletteRow(int gridRow)
{
    int row = gridRow;
    if (row > 14) {
        --row;
    }
    if (row > 1) {
        --row;
    }
    return row;
}

TColor ColorSelectorPaletteColor(int paletteRow, int column)
{
    if (paletteRow < 0 || paletteRow >= 16 || column < 0 || column >= ColorSelectorColumns) {
        return clBlack;
    }
    if (paletteRow >= 14) {
        ensureCustomColors();
    }
    return paletteTable().cells[paletteRow][column];
}

TColor CustomColor(int index)
{
    if (index < 0 || index >= CustomColorCount) {
        return clWhite;
    }
    ensureCustomColors();
    return customSlot(index);
}

void LoadCustomColors()
{
    paletteTable().customLoaded = true;
    try {
        const auto storage = customStorage();
        for (int i = 0; i < CustomColorCount; ++i) {
            const TColor held = customSlot(i);
            const auto stored = storage->ReadInteger(customSection, customIdent(i), std::int32_t(held));
            customSlot(i) = TColor(stored) & 0xFFFFFF;
        }
    } catch (const Exception&) {
        // An unreadable storage leaves the colours held (white at start); nothing to tell the user.
    }
}

void SaveCustomColors()
{
    ensureCustomColors();
    const auto storage = customStorage();
    for (int i = 0; i < CustomColorCount; ++i) {
        storage->WriteInteger(customSection, customIdent(i), std::int32_t(customSlot(i)));
    }
}

void PushCustomColor(TColor color)
{
    ensureCustomColors();
    color &= 0xFFFFFF;
    int from = CustomColorCount - 1;
    for (int i = 0; i < CustomColorCount; ++i) {
        if (customSlot(i) == color) {
            from = i;
            break;
        }
    }
    for (int i = from; i > 0; --i) {
        customSlot(i) = customSlot(i - 1);
    }
    customSlot(0) = color;
    SaveCustomColors();
}

void ForgetCustomColors()
{
    for (int i = 0; i < CustomColorCount; ++i) {
        customSlot(i) = clWhite;
    }
    paletteTable().customLoaded = false;
}

const QImage& ColorSelectorButtonBitmap(bool russian)
{
    static const QImage s_bitmaps[2] = {makeButtonBitmap(false), makeButtonBitmap(true)};
    return s_bitmaps[russian ? 1 : 0];
}

// ---------------------------------------------------------------------------
// TColorSelector

QPointer<TColorSelector> TColorSelector::s_open;
bool TColorSelector::s_closingUp = false;

TColorSelector::TColorSelector(QWidget* parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(64, 21);
    m_popup = new TColorSelectorPopup(this);
}

TColorSelector::~TColorSelector()
{
    CloseUp(false);
    delete m_popup;
}

QSize TColorSelector::sizeHint() const
{
    return {64, 21};
}

void TColorSelector::SetColor(TColor color)
{
    if (m_color == color) {
        return;
    }
    m_color = color;
    CloseUp(false);
    Q_EMIT change();
    update();
    if (m_popup->isVisible()) {
        m_popup->update();
    }
}

void TColorSelector::SetAllowNone(bool allowNone)
{
    if (m_allowNone == allowNone) {
        return;
    }
    m_allowNone = allowNone;
    if (!allowNone) {
        SetNone(false);
    }
    update();
}

void TColorSelector::SetNone(bool none)
{
    if (none && m_allowNone) {
        SetColor(ColorSelectorNone);
    } else if (std::int32_t(m_color) > 0xFFFFFF) {
        SetColor(clBlack);
    }
}

void TColorSelector::SetUndefined(bool undefined)
{
    if (undefined) {
        SetColor(ColorSelectorUndefined);
    } else if (std::int32_t(m_color) > 0xFFFFFF) {
        SetColor(clBlack);
    }
}

void TColorSelector::SetStyle(TSelectorStyle style)
{
    m_style = style;
    update();
}

QRect TColorSelector::GetCellsRect(int c1, int r1, int c2, int r2) const
{
    const int w = CellWidth() + 4;
    const int h = CellHeight() + 4;
    int top = r1 * h + 4;
    int bottom = (r2 + 1) * h;
    // The separator rows 2 and 15 shrink to 3-pixel gaps.
    if (r1 > 2) {
        top -= 10;
    }
    if (r1 > 15) {
        top -= 10;
    }
    if (r2 > 1) {
        bottom -= 10;
    }
    if (r2 > 14) {
        bottom -= 10;
    }
    return ltrb(c1 * w + 4, top, (c2 + 1) * w, bottom);
}

void TColorSelector::CellAtPoint(int x, int y, int& col, int& row) const
{
    const int h = CellHeight() + 4;
    if (y > 14 * h) {
        y += 11;
    }
    if (y > 2 * h) {
        y += 11;
    }
    col = (x - 2) / (CellWidth() + 4);
    row = (y - 2) / h;
    if (row == 2) {
        row = 1;
    } else if (row == 15) {
        row = 14;
    }
}

QSize TColorSelector::PopupSize() const
{
    const QRect cells = GetCellsRect(0, 0, ColCount() - 1, RowCount() - 1);
    return {cells.right() + 1 + 4, cells.bottom() + 1 + 4};
}

TColor TColorSelector::CellColor(int col, int row) const
{
    if (m_allowNone && row == 0 && col == 14) {
        return ColorSelectorNone;
    }
    return ColorSelectorPaletteColor(ColorSelectorPaletteRow(row), col);
}

void TColorSelector::SelectCell(int col, int row)
{
    col = std::clamp(col, 0, ColCount() - 1);
    row = std::clamp(row, 0, RowCount() - 1);
    if (m_allowNone && row == 0 && col == 14) {
        SetNone(true);
    } else if (!IsButtonCell(col, row)) {
        SetColor(CellColor(col, row));
    } else {
        chooseThroughDialog();
    }
}

void TColorSelector::chooseThroughDialog()
{
    TExColorDialog dialog;
    dialog.SetColor(m_color);
    const bool confirmed = dialog.Execute();
    try {
        // Even a cancelled dialog leaves its colour among the recent ones.
        PushCustomColor(dialog.Color());
    } catch (const Exception&) {
        // The colours stay in this run's palette; a storage that cannot be
        // written must not cost the user the colour just chosen.
    }
    if (confirmed) {
        SetColor(dialog.Color());
    }
}

TColorSelector* TColorSelector::openSelector()
{
    return s_open.data();
}

bool TColorSelector::isPopupVisible() const
{
    return m_popup->isVisible();
}

void TColorSelector::DropDown()
{
    if (s_open && s_open != this) {
        s_open->CloseUp(false);
    }
    if (isPopupVisible()) {
        CloseUp(false);
        return;
    }
    if (!isEnabled()) {
        return;
    }
    update();
    ensureCustomColors();
    m_popup->reset();
    const QSize size = PopupSize();
    m_popup->resize(size);
    const QRect face(mapToGlobal(QPoint(0, 0)), this->size());
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect desktop = screen ? screen->virtualGeometry() : QRect(0, 0, 1 << 20, 1 << 20);
    m_popup->move(TPopupWindow::placement(face, size, desktop));
    m_popup->show();
    s_open = this;
}

void TColorSelector::CloseUp(bool valueSelected)
{
    if (!m_popup || !m_popup->isVisible() || s_closingUp) {
        return;
    }
    s_closingUp = true;
    m_popup->hide();
    if (s_open == this) {
        s_open = nullptr;
    }
    s_closingUp = false;
    update();
    Q_EMIT closeUp(valueSelected);
}

QRect TColorSelector::ButtonRect() const
{
    const int s = scrollBarWidth(this);
    const int t = ThemesEnabled() ? 1 : 0;
    return QRect(width() + t - s - 2, 2 - t, s, height() + 2 * t - 4);
}

QRect TColorSelector::FaceContentRect() const
{
    const bool themes = ThemesEnabled();
    const int t = themes ? 1 : 0;
    const int b = themes ? 4 : 5;
    const int a = themes ? 0 : 1;
    return ltrb(b, b, width() + 2 * t - a - ButtonRect().width() - 5, height() - a - 4);
}

void TColorSelector::drawFrame(QPainter& painter) const
{
    if (ThemesEnabled()) {
        painter.fillRect(rect(), palette().window());
        if (isEnabled()) {
            painter.fillRect(rect().adjusted(1, 1, -1, -1), palette().base());
            drawThemedFrame(painter, rect(), this);
        } else {
            painter.setPen(palette().color(QPalette::Disabled, QPalette::Mid));
            painter.drawRect(rect().adjusted(0, 0, -1, -1));
        }
        return;
    }
    drawEdge(painter, rect(), /*sunken=*/true);
    painter.fillRect(rect().adjusted(2, 2, -2, -2), toQColor(isEnabled() ? clWindow : clBtnFace));
}

void TColorSelector::drawButton(QPainter& painter) const
{
    QStyleOptionButton option;
    option.initFrom(this);
    option.rect = ButtonRect();
    option.state &= ~QStyle::State_HasFocus;
    if (m_buttonDown || isPopupVisible()) {
        option.state |= QStyle::State_Sunken;
    } else {
        option.state |= QStyle::State_Raised;
    }
    style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, this);
    QStyleOption arrow;
    arrow.initFrom(this);
    arrow.rect = option.rect.adjusted(3, 3, -3, -3);
    style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrow, &painter, this);
}

void TColorSelector::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawFrame(painter);
    drawButton(painter);
    if (hasFocus()) {
        const int t = ThemesEnabled() ? 1 : 0;
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = ltrb(3 - t, 3 - t, width() + 3 * t - ButtonRect().width() - 4, height() + t - 3);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
    DrawFace(painter, FaceContentRect());
}

void TColorSelector::DrawFace(QPainter& painter, const QRect& rect) const
{
    ensureCustomColors();
    painter.save();
    QRect inside = rect;
    if (ThemesEnabled()) {
        drawThemedFrame(painter, rect, this);
        inside = rect.adjusted(1, 1, -1, -1);
    } else {
        painter.setPen(Qt::black);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect.adjusted(0, 0, -1, -1));
        inside = rect.adjusted(1, 1, -1, -1);
    }
    if (None()) {
        drawCrossedSquare(painter, inside.adjusted(0, 0, -1, -1));
    } else if (Undefined()) {
        painter.fillRect(inside, Qt::white);
        QFont font(QStringLiteral("MS Sans Serif"));
        font.setPointSize(7);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::black);
        const QPoint center = inside.center();
        const QFontMetrics metrics(font);
        painter.drawText(QPoint(center.x() - 2, center.y() - 5 + metrics.ascent()), QStringLiteral("?"));
    } else {
        TColor fill = m_color;
        if (!ThemesEnabled() && !isEnabled()) {
            fill = BlendColors(m_color, clBtnFace, 1, 3);
        }
        painter.fillRect(inside, toQColor(fill));
    }
    painter.restore();
}

void TColorSelector::DrawCell(QPainter& painter, const QRect& rect, int col, int row) const
{
    const bool themes = ThemesEnabled();
    if (row == 2 || row == 15) {
        if (col == 14) {
            const QRect band = GetCellsRect(0, row, 14, row);
            if (themes) {
                painter.save();
                const QRect frame = band.adjusted(-1, -1, 1, 1).normalized();
                painter.setClipRect(QRect(frame.left(), frame.top(), 10, frame.height()));
                drawThemedFrame(painter, frame, this);
                painter.restore();
            } else {
                painter.fillRect(band.adjusted(-2, -2, 2, 2).normalized(), toQColor(clBtnFace));
            }
        }
        return;
    }
    if (row < 16 || col < 8) {
        const TColor color = CellColor(col, row);
        if (m_allowNone && row == 0 && col == 14) {
            drawCrossedSquare(painter, rect.adjusted(0, 0, -1, -1));
        } else {
            painter.fillRect(rect, toQColor(color));
        }
        if (color == m_color) {
            const QPoint center(rect.left() + rect.width() / 2, rect.top() + rect.height() / 2);
            painter.setPen(Qt::black);
            painter.setBrush(Qt::white);
            painter.drawRect(QRect(center.x() - 2, center.y() - 2, 4, 4));
        }
        return;
    }
    if (col == 14 && row == 17) {
        const QRect area = GetCellsRect(8, 16, 14, 17);
        if (themes) {
            drawThemedFrame(painter, area.adjusted(-1, -1, 1, 1), this);
        } else {
            drawEdge(painter, area.adjusted(-2, -2, 2, 2), /*sunken=*/true);
            painter.fillRect(area, toQColor(clBtnFace));
        }
        painter.save();
        painter.setClipRect(area);
        painter.drawImage(area.topLeft(), buttonPicture(russianLocale()));
        // The hot cell's digits over the template's zeros.
        const QString digits = m_popup ? m_popup->HotText() : QStringLiteral("000000");
        const QImage& glyphStrip = buttonPicture(russianLocale());
        for (int i = 0; i < 6; ++i) {
            const QPoint at(area.left() + 28 + 6 * i + 7 * (i / 2), area.top() + 2);
            painter.fillRect(QRect(at, QSize(5, 8)), themes ? palette().base().color() : toQColor(clBtnFace));
            painter.drawImage(at, glyphStrip, QRect(5 * stripIndex(digits.at(i)), 22, 5, 8));
        }
        painter.restore();
    }
}

void TColorSelector::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    if (focusPolicy() != Qt::NoFocus) {
        setFocus(Qt::MouseFocusReason);
    }
    if (ButtonRect().contains(event->position().toPoint())) {
        m_buttonDown = true;
        update();
        DropDown();
        return;
    }
    if (isPopupVisible()) {
        CloseUp(false);
    } else if (m_style == ssSimple) {
        DropDown();
    } else {
        update();
    }
}

void TColorSelector::mouseReleaseEvent(QMouseEvent* event)
{
    m_buttonDown = false;
    update();
    if (event->button() == Qt::LeftButton && m_style == ssDropDown && !isPopupVisible()
        && !ButtonRect().contains(event->position().toPoint())) {
        // The face acts as a button that applies the current choice.
        Q_EMIT change();
    }
}

void TColorSelector::keyPressEvent(QKeyEvent* event)
{
    const bool altDown = event->key() == Qt::Key_Down && event->modifiers().testFlag(Qt::AltModifier);
    if (event->key() == Qt::Key_F4 || altDown) {
        DropDown();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape && isPopupVisible()) {
        CloseUp(false);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TColorSelector::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    update();
}

void TColorSelector::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    // The pop-up takes the keyboard while it is open; that is no loss of focus.
    if (event->reason() != Qt::PopupFocusReason) {
        CloseUp(false);
    }
    update();
}

void TColorSelector::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        CloseUp(false);
        update();
    }
}

// ---------------------------------------------------------------------------
// TColorSelectorPopup

TColorSelectorPopup::TColorSelectorPopup(TColorSelector* selector)
    : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint)
    , m_selector(selector)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
}

void TColorSelectorPopup::reset()
{
    m_hotCol = -1;
    m_hotRow = -1;
    m_releases = 0;
    m_hotText = QStringLiteral("000000");
}

void TColorSelectorPopup::SetHotCell(int col, int row)
{
    if (m_selector->IsButtonCell(col, row) || (col == m_hotCol && row == m_hotRow)) {
        return;
    }
    m_hotCol = col;
    m_hotRow = row;
    const TColor color = m_selector->CellColor(col, row);
    if (color == ColorSelectorNone) {
        m_hotText = QStringLiteral("------");
    } else {
        // Red, green, blue, each high nibble first.
        static const int shifts[6] = {4, 0, 12, 8, 20, 16};
        m_hotText.clear();
        for (const int shift : shifts) {
            m_hotText += QChar(u"0123456789ABCDEF"[color >> shift & 0xF]);
        }
    }
    update();
}

void TColorSelectorPopup::paintEvent(QPaintEvent*)
{
    // Painted off screen first: the hot cell's focus rectangle inverts what is below it.
    QImage buffer(size(), QImage::Format_RGB32);
    QPainter painter(&buffer);
    const bool themes = ThemesEnabled();
    if (themes) {
        painter.fillRect(rect(), palette().base());
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    } else {
        painter.fillRect(rect(), toQColor(clBtnFace));
        drawEdge(painter, rect(), /*sunken=*/false);
    }
    for (int row = 0; row < m_selector->RowCount(); ++row) {
        for (int col = 0; col < m_selector->ColCount(); ++col) {
            const QRect cell = m_selector->GetCellRect(col, row);
            if (themes) {
                if (cell.height() > 2) {
                    drawThemedFrame(painter, cell.adjusted(-1, -1, 1, 1), this);
                }
            } else if (cell.height() > 0) {
                drawEdge(painter, cell.adjusted(-2, -2, 2, 2), /*sunken=*/true);
            }
            m_selector->DrawCell(painter, cell, col, row);
        }
    }
    painter.end();
    if (m_hotCol >= 0 && m_hotRow >= 0) {
        invertFocusRect(buffer, m_selector->GetCellRect(m_hotCol, m_hotRow).adjusted(-2, -2, 2, 2));
    }
    QPainter(this).drawImage(0, 0, buffer);
}

void TColorSelectorPopup::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    if (!rect().contains(at)) {
        return;
    }
    int col = 0;
    int row = 0;
    m_selector->CellAtPoint(at.x(), at.y(), col, row);
    SetHotCell(std::clamp(col, 0, m_selector->ColCount() - 1), std::clamp(row, 0, m_selector->RowCount() - 1));
}

void TColorSelectorPopup::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    // The release of the press that opened the pop-up lands outside it and chooses nothing.
    if (event->button() != Qt::LeftButton || !rect().contains(at) || ++m_releases > 1) {
        return;
    }
    int col = 0;
    int row = 0;
    m_selector->CellAtPoint(at.x(), at.y(), col, row);
    const QPointer<TColorSelector> selector = m_selector;
    selector->CloseUp(true);
    if (selector) {
        selector->SelectCell(col, row);
    }
}

void TColorSelectorPopup::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Qt closes a pop-up itself on Escape or on a click elsewhere; the
    // selector then learns of it here.
    if (!TColorSelector::s_closingUp && TColorSelector::s_open == m_selector) {
        TColorSelector::s_open = nullptr;
        m_selector->update();
        Q_EMIT m_selector->closeUp(false);
    }
}
