#pragma once

// The drop-down colour selector: a combo-box-like control whose face shows
// the chosen colour and whose pop-up is a grid of 9 x 9 pixel cells, 15
// columns by 18 rows:
//
//   grid row  0      15 basic colours (with AllowNone, column 14 is the None cell)
//   grid row  1      15 greys, 16 to 240
//   grid row  2      separator (a 3-pixel gap; a click there chooses row 1)
//   grid rows 3..14  12 hue rows: 7 shades, the hue itself, 7 tints
//   grid row  15     separator (a click there chooses row 14)
//   grid rows 16, 17 columns 0..7: the 16 custom colours; columns 8..14: the
//                    button that opens the colour dialog and shows the colour
//                    under the mouse as RRGGBB
//
// The 16 custom colours are process-wide: read once, at the first need, from
// the form-state storage (section "Custom colors", values "Color #1" to
// "Color #16"), and written after every use of the dialog button, the colour
// that the dialog ended with first.
//
// Besides plain RGB colours the selector holds None ($1FFFFFFF, no colour)
// and Undefined (-1, no determined colour, shown as "?").

#include "sx/controls/ColUtils.h"
#include "sx/editors/Selects.h"

#include <QImage>
#include <QWidget>

#include <array>

class QPainter;

// The selector's special colour values.
inline constexpr TColor ColorSelectorNone = 0x1FFFFFFF;
inline constexpr TColor ColorSelectorUndefined = 0xFFFFFFFF;

inline constexpr int ColorSelectorColumns = 15;
inline constexpr int ColorSelectorRows = 18;
inline constexpr int CustomColorCount = 16;

// The palette row that a grid row shows: the row itself, one less past the
// separator of row 15, one less again past the separator of row 2.
int ColorSelectorPaletteRow(int gridRow);
// The colour of a palette cell (16 rows of 15; rows 14 and 15 hold the custom
// colours in columns 0..7). Black outside the table.
TColor ColorSelectorPaletteColor(int paletteRow, int column);

// The custom colours, loaded from the storage first when they are not yet.
TColor CustomColor(int index);
// Reads the custom colours from the storage now; an unreadable storage
// leaves white ones.
void LoadCustomColors();
// Writes the 16 custom colours to the storage.
void SaveCustomColors();
// Makes colour the first custom colour: one already among them moves to the
// front, else every colour moves one place down and the last is dropped.
// The 16 are then written to the storage.
void PushCustomColor(TColor color);
// Forgets the loaded custom colours, as a new process would (tests).
void ForgetCustomColors();

// The 87 x 30 picture of the dialog button: the face in the top 22 rows (the
// line "RGB(00h,00h,00h)" and the caption), below it the 17 glyphs 0-9, A-F
// and a dash, 5 x 8 pixels each. White is transparent.
const QImage& ColorSelectorButtonBitmap(bool russian);

// A colour selector: the grid selector with the palette as its cells. Its
// cell and face painters are attached to drawCell() and drawFace().
class TColorSelector : public TCustomSelector
{
    Q_OBJECT
    Q_PROPERTY(std::uint32_t Color READ Color WRITE SetColor)
    Q_PROPERTY(bool AllowNone READ AllowNone WRITE SetAllowNone)
    Q_PROPERTY(bool None READ None WRITE SetNone)
    Q_PROPERTY(bool Undefined READ Undefined WRITE SetUndefined)

public:
    explicit TColorSelector(QWidget* parent = nullptr);
    ~TColorSelector() override;

    TColor Color() const { return m_color; }
    // When different: stored, the pop-up closes, change() fires, the face repaints.
    void SetColor(TColor color);
    bool AllowNone() const { return m_allowNone; }
    // Switching it off also clears None.
    void SetAllowNone(bool allowNone);
    // The colour is None. (The grid's own "no cell chosen" is never used here:
    // the face always shows the colour.)
    bool None() const { return m_color == ColorSelectorNone; }
    // True (with AllowNone) makes the colour None; False turns a special value black.
    void SetNone(bool none);
    bool Undefined() const { return m_color == ColorSelectorUndefined; }
    // True makes the colour Undefined; False turns a value above $FFFFFF black,
    // which -1 is not, so Undefined stays.
    void SetUndefined(bool undefined);

    // The pop-up rectangle of the cells c1..c2, r1..r2, with the separators
    // squeezed to 3-pixel gaps.
    QRect GetCellsRect(int c1, int r1, int c2, int r2) const override;
    // The cell under a pop-up point; a separator answers the row above it.
    void CellAtPoint(int x, int y, int& col, int& row) const override;
    // Moves the hot cell and writes its colour on the dialog button; a cell
    // of the button area (or outside the grid) is ignored.
    void SetHotCell(int col, int row) override;
    // What the dialog button shows: six hexadecimal digits RRGGBB of the hot
    // cell's colour, six dashes for the None cell, the template's zeros before.
    QString HotText() const { return m_hotText; }
    // The size of the pop-up: 199 x 218.
    QSize PopupSize() const;
    // The colour a cell chooses (None for the None cell).
    TColor CellColor(int col, int row) const;
    bool IsButtonCell(int col, int row) const { return row >= 16 && col >= 8; }

    // Chooses a cell: the None cell, a colour, or the dialog button.
    void SelectCell(int col, int row) override;
    void DropDown() override;

    // The cell painter: separators, cells, the dialog button.
    void PaintCell(QPainter& painter, const QRect& rect, int col, int row) const;
    // The face painter: the chosen colour (None, "?" or a colour) in rect.
    void PaintFace(QPainter& painter, const QRect& rect) const;
    // The drop-down button at the right, in the selector's coordinates.
    QRect ButtonRect() const;

private:
    void chooseThroughDialog();

    TColor m_color = clBlack;
    bool m_allowNone = false;
    QString m_hotText = QStringLiteral("000000");
};
