#pragma once

// The grid of a map view: a regular lattice in flat coordinates with steps
// SizeX and SizeY, drawn as dots, small crosses, dashed or solid lines or a
// checkerboard of cells. Grid types come in pairs; the even member is drawn
// beneath the content (before the composition), the odd one above it.
//
// Crosses: arm n = 5 pixels when the vertical step exceeds 18 pixels, else
// step div 2 - 4 (at least 0); lines through every node of the painted area.
// Dashes: 2 pixels drawn, 2 skipped, their phase tied to the flat origin so
// they stay with the map as it scrolls. Nothing is drawn while a step is below
// 5 pixels.

#include "sx/base/GeomDefs.h"
#include "sx/base/Undos.h"

#include <QSize>

#include <cstdint>

class QPainter;

enum TContainerGridType : std::uint8_t {
    cgtDotsBeneath,
    cgtDotsAbove,
    cgtCrossesBeneath,
    cgtCrossesAbove,
    cgtDashesBeneath,
    cgtDashesAbove,
    cgtLinesBeneath,
    cgtLinesAbove,
    cgtSquaresBeneath,
    cgtSquaresAbove,
};

struct TContainerGridSettings
{
    bool Show = false;
    double SizeX = 1.0;
    double SizeY = 1.0;
    TContainerGridType Type = cgtCrossesBeneath;
    TColor Color = 0x808080;
};

// The smallest grid step in device pixels that is drawn.
inline constexpr int MinGridStepPixels = 5;

// Paints the grid kinds of one layer (Beneath: the even types) onto a canvas
// of BitmapSize that shows the flat plane with Origin at its top-left pixel
// and Scale pixels per unit. DirtyRect limits the painting (empty: the whole
// canvas); GridExtent, when not empty, limits the grid. Exceptions are
// absorbed.
void PaintGridAt(QPainter& canvas, const TContainerGridSettings& grid, const TFlatPoint& origin, double scale,
    const QSize& bitmapSize, const TRect& dirtyRect, const TFlatRect& gridExtent, bool beneath);

// The brush origin of the canvas set so that patterns stay fixed to the flat
// point (0, 0) of a view at Origin and Scale: ((-x) mod 8, (-y) mod 8) for
// its device position (x, y), the remainder signed as the dividend.
void AlignBrushOrigin(QPainter& canvas, const TFlatPoint& origin, double scale);

// The dash phase of a device coordinate: v mod 4, floored, so that it runs on
// evenly through 0.
int GridDashPhase(int v);
// The arm length of grid crosses for a vertical step in pixels.
int GridCrossArm(double stepY);
