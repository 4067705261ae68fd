/*
 * Implements a drop-down colour picker and the palette behind it. One process-wide table holds the
 * fixed colours and a most-recent-first list of custom ones, read from storage on first need and
 * written back when a colour is pushed. The selector maps a grid with two narrow separator rows
 * onto that table, and hovering a cell turns its colour into six characters drawn over the dialog
 * button's picture. Choosing a cell ends in SetColor; the button cells go through the modal dialog
 * first, whose colour joins the custom list before an OK sets it. None and undefined are special
 * values of the same colour field.
 */
#include "sx/editors/ColorSel.h"

#include "platform/core/Exception.h"
#include "sx/base/Storages.h"
#include "sx/editors/CmplxEdt.h"
#include "sx/editors/ColorDlg.h"

#include <QApplication>
#include <QLocale>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>

namespace {

// ---------------------------------------------------------------------------
// The palette

struct Palette
{
    // Row first, then column: row 0 holds the basic colours, row 1 the greys, rows 2 to 13 one hue
    // each, rows 14 and 15 the custom colours. Only the last two rows change after makePalette.
    std::array<std::array<TColor, ColorSelectorColumns>, 16> cells {};
    // True once a load has been tried, even if it failed; ForgetCustomColors clears it so that the
    // next use reads the storage again.
    bool customLoaded = false;
};

// A hue component counts as 256 for 255 so that the eighths come out whole.
int hueComponent(int component)
{
    return component == 255 ? 256 : component;
}

// Step k of 0 to 6 from black towards the full hue: 255 gives 32, 64 up to 224, and 128 gives 16
// up to 112.
int shade(int component, int k)
{
    return hueComponent(component) * (k + 1) / 8;
}

// Step j of 0 to 6 from the hue towards white: 0 gives 32 up to 224 and 128 gives 144 up to 240. A
// component of 255 counts as 256 and would stay there, so the result is capped at 255.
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
    // Fifteen columns give greys from 16 to 240; black and white are left to row 0. A sixteenth
    // column would reach 256, which no longer fits a channel byte.
    for (int k = 0; k < ColorSelectorColumns; ++k) {
        const int grey = 16 * (k + 1);
        palette.cells[1][k] = RGBColor(grey, grey, grey);
    }
    const int hues[12][3] = {{255, 0, 0}, {255, 128, 0}, {255, 255, 0}, {128, 255, 0}, {0, 255, 0}, {0, 255, 128},
        {0, 255, 255}, {0, 128, 255}, {0, 0, 255}, {128, 0, 255}, {255, 0, 255}, {255, 0, 128}};
    // Each hue row runs from dark to light: seven shades in columns 0 to 6, the pure hue in column
    // 7, seven tints in columns 8 to 14.
    for (int h = 0; h < 12; ++h) {
        const auto& [r, g, b] = hues[h];
        auto& row = palette.cells[2 + h];
        for (int k = 0; k < 7; ++k) {
            row[k] = RGBColor(shade(r, k), shade(g, k), shade(b, k));
            row[8 + k] = RGBColor(tint(r, k), tint(g, k), tint(b, k));
        }
        row[7] = RGBColor(r, g, b);
    }
    // Custom colours fill eight columns per row, so index 8 lands in row 15, column 0. The columns
    // to their right belong to the dialog button.
    for (int i = 0; i < CustomColorCount; ++i) {
        palette.cells[14 + i / 8][i % 8] = clWhite;
    }
    return palette;
}

// The one table that all selectors share, built on first use; a custom colour pushed through one
// selector therefore shows in the others at their next paint.
Palette& paletteTable()
{
    static Palette s_palette = makePalette();
    return s_palette;
}

// Neither checks the index nor loads the stored colours, so callers do both. It must stay free of
// ensureCustomColors because LoadCustomColors itself fills the slots through it.
TColor& customSlot(int index)
{
    return paletteTable().cells[14 + index / 8][index % 8];
}

const QString customSection = QStringLiteral("Custom colors");

// The stored names count from 1, so index 0 is "Color #1". Changing this text or the section name
// would cut users off from the colours they have saved.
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
    // Eight strings of equal length, whose length is the glyph's width: five columns for the
    // digits and letters, three for the brackets, two for the comma.
    const char* rows[8];
};

// Must contain each character that makeButtonBitmap draws, as drawGlyph leaves a gap without
// complaint for one it does not find.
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

// Sets only the ink pixels and leaves the rest as they were. The terminating zero of each row
// string ends the column loop, which is how narrower glyphs work. The caller keeps the glyph
// inside the image.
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

// Builds the button's face in the top 22 rows and a strip of 17 glyphs in the 8 rows below, from
// which PaintCell copies the digits of the hot cell.
QImage makeButtonBitmap(bool russian)
{
    // The size follows from the grid: cells are 9 pixels with a pitch of 13, so seven columns take
    // 7 * 13 - 4 = 87 and two rows 2 * 13 - 4 = 22, plus 8 for the strip.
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
    // Only exact white becomes transparent later; smoothed text would leave opaque, nearly white
    // pixels around the letters.
    font.setStyleStrategy(QFont::NoAntialias);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRect(0, 11, 87, 11), Qt::AlignHCenter | Qt::AlignVCenter,
        russian ? QStringLiteral("Выбрать другой...") : QStringLiteral("Select another..."));
    painter.end();
    // The order must match stripIndex, and the glyphs stand 5 pixels apart without gaps so that
    // index * 5 is the left edge. The 17 of them take 85 of the 87 pixels.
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
            // The alpha byte is masked out of the test, since the conversion from RGB32 makes each
            // pixel opaque.
            if ((line[x] & 0xFFFFFF) == 0xFFFFFF) {
                line[x] = 0;
            }
        }
    }
    return result;
}

// Both pictures are made at the first call and kept, so the application must exist by then, and a
// later change of its font does not reach them.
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

QColor cellQColor(TColor color)
{
    // System colours such as clBtnFace have to be resolved before their channel bytes are read.
    const TColor rgb = ColorToRGB(color);
    return QColor(RedOf(rgb), GreenOf(rgb), BlueOf(rgb));
}

// Left, top, right and bottom with the right and bottom edges outside, as the
// cell geometry counts them.
QRect ltrb(int left, int top, int right, int bottom)
{
    return QRect(left, top, right - left, bottom - top);
}

// The sunken two-pixel edge inside rect, in the colours of the grid's cell
// frames, so that the dialog button sits in the grid like a cell.
void drawSunkenEdge(QPainter& painter, const QRect& rect, const QPalette& palette)
{
    // The bottom and right lines are drawn last and so own the two shared corners. QRect's right()
    // and bottom() are the last pixels inside, which keeps the lines within the rectangle.
    auto frame = [&](const QRect& r, const QColor& topLeft, const QColor& bottomRight) {
        painter.fillRect(QRect(r.left(), r.top(), r.width(), 1), topLeft);
        painter.fillRect(QRect(r.left(), r.top(), 1, r.height()), topLeft);
        painter.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), bottomRight);
        painter.fillRect(QRect(r.right(), r.top(), 1, r.height()), bottomRight);
    };
    frame(rect, palette.color(QPalette::Mid), palette.color(QPalette::Light));
    frame(rect.adjusted(1, 1, -1, -1), palette.color(QPalette::Shadow), palette.color(QPalette::Midlight));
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
    // Set after initFrom, which fills in the widget's own rectangle.
    option.rect = rect;
    option.lineWidth = 1;
    widget->style()->drawPrimitive(QStyle::PE_FrameLineEdit, &option, &painter, widget);
}

} // namespace

// ---------------------------------------------------------------------------
// Palette and custom colours

int ColorSelectorPaletteRow(int gridRow)
{
    // Takes the two separator rows out of the count, the lower one first. Grid row 3 becomes 2,
    // row 14 becomes 13, row 16 becomes 14 and row 17 becomes 15. The separators themselves fall
    // on the row above: 2 gives 1 and 15 gives 13.
    int row = gridRow;
    if (row > 14) {
        --row;
    }
    if (row > 1) {
        --row;
    }
    return row;
}

// Anything outside the table is black. The storage is touched only when a custom row is asked for.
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
    // Set before reading, so a storage that fails is not tried again at every paint.
    paletteTable().customLoaded = true;
    try {
        const auto storage = customStorage();
        for (int i = 0; i < CustomColorCount; ++i) {
            const TColor held = customSlot(i);
            // The colour already held is the default, so an entry missing from the storage leaves
            // its slot unchanged. The mask then keeps just the three channel bytes.
            const auto stored = storage->ReadInteger(customSection, customIdent(i), std::int32_t(held));
            customSlot(i) = TColor(stored) & 0xFFFFFF;
        }
    } catch (const Exception&) {
        // An unreadable storage leaves the colours held (white at start); nothing to tell the user.
    }
}

// Loads first, because saving an unread table would overwrite the stored colours with white.
// Unlike loading, it lets storage exceptions out to the caller.
void SaveCustomColors()
{
    ensureCustomColors();
    const auto storage = customStorage();
    for (int i = 0; i < CustomColorCount; ++i) {
        storage->WriteInteger(customSection, customIdent(i), std::int32_t(customSlot(i)));
    }
}

// Moves the colour to the front without duplicates: pushing C onto A, B, C, D gives C, A, B, D. A
// new colour pushes the last one out. The table is complete before the save, so an exception from
// the storage still leaves the colour in memory.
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

// Resets memory only; what is stored stays and is read again at the next use.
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

TColorSelector::TColorSelector(QWidget* parent)
    : TCustomSelector(parent)
{
    SetColCount(ColorSelectorColumns);
    SetRowCount(ColorSelectorRows);
    SetCellWidth(9);
    SetCellHeight(9);
    connect(this, &TCustomSelector::drawCell, this,
        [this](QPainter* canvas, const QRect& rect, int col, int row) { PaintCell(*canvas, rect, col, row); });
    connect(this, &TCustomSelector::drawFace, this,
        [this](QPainter* canvas, const QRect& rect, int, int) { PaintFace(*canvas, rect); });
}

TColorSelector::~TColorSelector()
{
    // Done here, while this class's part still exists, because the popup's cells are painted
    // through PaintCell.
    CloseUp(false);
}

void TColorSelector::SetColor(TColor color)
{
    // Setting the current colour again returns before CloseUp and Changed, so no change is
    // reported.
    if (m_color == color) {
        return;
    }
    m_color = color;
    CloseUp(false);
    Changed();
}

void TColorSelector::SetAllowNone(bool allowNone)
{
    if (m_allowNone == allowNone) {
        return;
    }
    m_allowNone = allowNone;
    // m_allowNone is already false here, so SetNone can only take the branch that replaces a
    // special value with black.
    if (!allowNone) {
        SetNone(false);
    }
    face()->update();
}

// Asking for none while it is not allowed acts like SetNone(false). The signed comparison spares
// system colours, whose top bit makes them negative.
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

// Separator rows keep their place in the row numbering but lose 10 of their 13 pixels. The top
// moves up once for each separator above r1; the bottom also counts a separator that is r2 itself.
// A separator alone therefore comes out as 9 - 10 = -1 high, which PaintCell widens and
// normalizes.
QRect TColorSelector::GetCellsRect(int c1, int r1, int c2, int r2) const
{
    QRect cells = TCustomSelector::GetCellsRect(c1, r1, c2, r2);
    // The separator rows 2 and 15 shrink to 3-pixel gaps.
    int top = cells.top();
    int bottom = cells.bottom() + 1;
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
    return ltrb(cells.left(), top, cells.right() + 1, bottom);
}

// Stretches y back to evenly spaced rows before the base class divides it. A point that still
// lands on a separator counts for the row above.
void TColorSelector::CellAtPoint(int x, int y, int& col, int& row) const
{
    const int h = CellHeight() + 4;
    // The lower gap must be tested first, on the original y. With h = 13, y = 175 is not above 182
    // and gets one shift, to 186; in the other order 186 would pass the second test and be shifted
    // twice.
    if (y > 14 * h) {
        y += 11;
    }
    if (y > 2 * h) {
        y += 11;
    }
    TCustomSelector::CellAtPoint(x, y, col, row);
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

// With none allowed, the last cell of the first row stands for it and hides the palette's grey
// there.
TColor TColorSelector::CellColor(int col, int row) const
{
    if (m_allowNone && row == 0 && col == 14) {
        return ColorSelectorNone;
    }
    return ColorSelectorPaletteColor(ColorSelectorPaletteRow(row), col);
}

// Ignores the button cells, so the digits of the last colour stay readable when the pointer moves
// onto the button. The text must keep six characters, as PaintCell reads positions 0 to 5.
void TColorSelector::SetHotCell(int col, int row)
{
    if (col < 0 || col >= ColCount() || row < 0 || row >= RowCount() || IsButtonCell(col, row)
        || (col == hotCol() && row == hotRow())) {
        return;
    }
    const TColor color = CellColor(col, row);
    if (color == ColorSelectorNone) {
        // Dashes are neither digits nor letters, so stripIndex sends them to glyph 16.
        m_hotText = QStringLiteral("------");
    } else {
        // Red, green, blue, each high nibble first.
        static const int shifts[6] = {4, 0, 12, 8, 20, 16};
        m_hotText.clear();
        for (const int shift : shifts) {
            // Red is the lowest byte of a TColor: red 255, green 128, blue 0 is 0x0080FF and reads
            // "FF8000".
            m_hotText += QChar(u"0123456789ABCDEF"[color >> shift & 0xF]);
        }
    }
    TCustomSelector::SetHotCell(col, row);
}

void TColorSelector::DropDown()
{
    if (!isPopupVisible()) {
        // Each drop-down starts with the template's zeros on the button.
        m_hotText = QStringLiteral("000000");
    }
    TCustomSelector::DropDown();
}

// Out-of-range positions are pulled to the nearest cell, and the none cell is tested before the
// palette.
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

QRect TColorSelector::ButtonRect() const
{
    return buttonPanel()->geometry();
}

void TColorSelector::PaintFace(QPainter& painter, const QRect& rect) const
{
    ensureCustomColors();
    painter.save();
    QRect inside = rect;
    // Both branches leave a one-pixel frame, so the content area is the same with and without
    // themes.
    if (ThemesEnabled()) {
        drawThemedFrame(painter, rect, this);
        inside = rect.adjusted(1, 1, -1, -1);
    } else {
        painter.setPen(Qt::black);
        painter.setBrush(Qt::NoBrush);
        // QPainter's outline reaches one pixel past the given size, hence the smaller rectangle.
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
        // drawText takes the baseline, so the ascent is added to the wanted top edge.
        painter.drawText(QPoint(center.x() - 2, center.y() - 5 + metrics.ascent()), QStringLiteral("?"));
    } else {
        TColor fill = m_color;
        if (!ThemesEnabled() && !isEnabled()) {
            fill = BlendColors(m_color, clBtnFace, 1, 3);
        }
        painter.fillRect(inside, cellQColor(fill));
    }
    painter.restore();
}

void TColorSelector::PaintCell(QPainter& painter, const QRect& rect, int col, int row) const
{
    const bool themes = ThemesEnabled();
    if (row == 2 || row == 15) {
        // The call for the last column paints the whole band; the calls for the other columns do
        // nothing.
        if (col == 14) {
            const QRect band = GetCellsRect(0, row, 14, row);
            if (themes) {
                painter.save();
                const QRect frame = band.adjusted(-1, -1, 1, 1).normalized();
                painter.setClipRect(QRect(frame.left(), frame.top(), 10, frame.height()));
                drawThemedFrame(painter, frame, this);
                painter.restore();
            } else {
                // The band is -1 high, so two pixels on each side make it the 3-pixel gap.
                painter.fillRect(band.adjusted(-2, -2, 2, 2).normalized(), cellQColor(clBtnFace));
            }
        }
        return;
    }
    if (row < 16 || col < 8) {
        const TColor color = CellColor(col, row);
        if (m_allowNone && row == 0 && col == 14) {
            drawCrossedSquare(painter, rect.adjusted(0, 0, -1, -1));
        } else {
            painter.fillRect(rect, cellQColor(color));
        }
        // Compares colours, not positions, so duplicates are all marked: pure red shows in row 0
        // and in the middle of the first hue row.
        if (color == m_color) {
            const QPoint center(rect.left() + rect.width() / 2, rect.top() + rect.height() / 2);
            painter.setPen(Qt::black);
            painter.setBrush(Qt::white);
            painter.drawRect(QRect(center.x() - 2, center.y() - 2, 4, 4));
        }
        return;
    }
    // The button spans fourteen cells and is painted once, with its last cell.
    if (col == 14 && row == 17) {
        const QRect area = GetCellsRect(8, 16, 14, 17);
        if (themes) {
            drawThemedFrame(painter, area.adjusted(-1, -1, 1, 1), this);
        } else {
            drawSunkenEdge(painter, area.adjusted(-2, -2, 2, 2), palette());
            painter.fillRect(area, cellQColor(clBtnFace));
        }
        painter.save();
        // The picture is 30 rows high and the area 22; the clip hides the glyph strip.
        painter.setClipRect(area);
        const QImage& picture = buttonPicture(russianLocale());
        painter.drawImage(area.topLeft(), picture);
        // The hot cell's digits over the template's zeros.
        for (int i = 0; i < 6; ++i) {
            // Gives 28, 34, 47, 53, 66 and 72, the places of the zeros in makeButtonBitmap: 6
            // pixels per digit and 7 more for each "h," between the pairs.
            const QPoint at(area.left() + 28 + 6 * i + 7 * (i / 2), area.top() + 2);
            // The glyphs have a transparent ground, so the template's zero must be wiped first or
            // it would show through.
            painter.fillRect(QRect(at, QSize(5, 8)), themes ? palette().base().color() : cellQColor(clBtnFace));
            painter.drawImage(at, picture, QRect(5 * stripIndex(m_hotText.at(i)), 22, 5, 8));
        }
        painter.restore();
    }
}
