/*
 * Paints a regular lattice of dots, crosses, lines, dashes or checkerboard cells onto the part of
 * a canvas being redrawn. PaintGridAt is the entry: it drops grids meant for the other layer,
 * finds the painted area in device pixels, clips to it and converts it back to flat coordinates.
 * paintGridNodes turns that flat rectangle into ranges of node indices and places each node
 * through the transformator. Positions come from index times step, so a node lands on the same
 * pixel whichever area is repainted.
 */
#include "sx/compositions/ContainerGrids.h"

#include "sx/controls/ColUtils.h"
#include "sx/geometry/Coords.h"

#include <QColor>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace {

QColor gridQColor(TColor color)
{
    return QColor(RedOf(color), GreenOf(color), BlueOf(color));
}

// Relies on the numbering of TContainerGridType: a new kind must be added as a pair, the beneath
// member first on an even value, or it is painted in the wrong layer.
bool gridTypeIsBeneath(TContainerGridType type)
{
    return type % 2 == 0;
}

// The painted area: the extent within the dirty rectangle, or the dirty
// rectangle, or the whole canvas.
TRect gridArea(
    const TPaintFlatTransformator& device, const QSize& bitmapSize, const TRect& dirtyRect, const TFlatRect& gridExtent)
{
    const TRect whole {0, 0, bitmapSize.width(), bitmapSize.height()};
    if (IsDoubleRectEmpty(gridExtent)) {
        return IsIntRectEmpty(dirtyRect) ? whole : dirtyRect;
    }
    TRect extent;
    device.FlatRectToDevice(gridExtent, extent);
    return IntersectIntRects(extent, dirtyRect);
}

// Dashes of 2 pixels every 4 from Start (exclusive End), only those between
// First and Last: the pattern is counted from Start, never from the clip.
void drawGridDashes(QPainter& canvas, Qt::Orientation orientation, int at, int start, int end, int first, int last)
{
    constexpr int Period = 4;
    // Skips whole periods only, so the dashes keep their phase. With start -3 and first 100, 103 /
    // 4 * 4 = 100 moves start to 97, still at or before the clip, and a dash cut by the clip edge
    // is kept.
    if (first > start) {
        start += (first - start) / Period * Period;
    }
    end = std::min(end, last + 1);
    for (int v = start; v < end; v += Period) {
        // A dash covers v and v + 1, but shrinks to one pixel when the exclusive end falls between
        // them.
        const int dashEnd = std::min(v + 1, end - 1);
        if (orientation == Qt::Vertical) {
            canvas.drawLine(at, v, at, dashEnd);
        } else {
            canvas.drawLine(v, at, dashEnd, at);
        }
    }
}

void paintGridNodes(QPainter& canvas, const TContainerGridSettings& grid, const TPaintFlatTransformator& device,
    const TFlatRect& r, const QSize& size)
{
    const double sx = grid.SizeX;
    const double sy = grid.SizeY;
    // Node i lies at i * sx, so rounding inward keeps the nodes inside r. With r.Left 12, r.Right
    // 31 and a step of 5, i runs from 3 to 6, the nodes 15 to 30. Flat y grows upward, which is
    // why j counts from Bottom to Top.
    const int iFirst = int(std::ceil(r.Left / sx));
    const int iLast = int(std::floor(r.Right / sx));
    const int jFirst = int(std::ceil(r.Bottom / sy));
    const int jLast = int(std::floor(r.Top / sy));
    const TColor resolved = ColorToRGB(grid.Color);
    // Width 0 gives a cosmetic pen, one pixel wide under any transformation of the canvas.
    QPen pen(gridQColor(resolved), 0, Qt::SolidLine);
    switch (grid.Type) {
    case cgtDotsBeneath:
    case cgtDotsAbove:
        // The property's value as it is, as the pixel setter took it.
        canvas.setPen(QPen(gridQColor(grid.Color), 0));
        for (int i = iFirst; i <= iLast; ++i) {
            for (int j = jFirst; j <= jLast; ++j) {
                const TPoint p = device.FlatPointToDevice({i * sx, j * sy});
                canvas.drawPoint(p.X, p.Y);
            }
        }
        break;
    case cgtCrossesBeneath:
    case cgtCrossesAbove: {
        canvas.setPen(pen);
        // The vertical step alone sets the arm, so crosses stay symmetrical when SizeX and SizeY
        // differ.
        const int arm = GridCrossArm(device.FlatLengthToDevice(sy));
        for (int i = iFirst; i <= iLast; ++i) {
            for (int j = jFirst; j <= jLast; ++j) {
                const TPoint p = device.FlatPointToDevice({i * sx, j * sy});
                // The end pixel of a line is not drawn: the arms run to n + 1.
                canvas.drawLine(p.X - arm, p.Y, p.X + arm, p.Y);
                canvas.drawLine(p.X, p.Y - arm, p.X, p.Y + arm);
            }
        }
        break;
    }
    case cgtLinesBeneath:
    case cgtLinesAbove:
    case cgtDashesBeneath:
    case cgtDashesAbove: {
        const bool dashed = grid.Type == cgtDashesBeneath || grid.Type == cgtDashesAbove;
        canvas.setPen(pen);
        canvas.setBackgroundMode(Qt::TransparentMode);
        const TPoint zero = device.FlatPointToDevice({0, 0});
        const int phaseX = GridDashPhase(zero.X);
        const int phaseY = GridDashPhase(zero.Y);
        // The clip only limits how many dashes are generated. toAlignedRect rounds outward, so a
        // partly covered pixel row or column still gets its dash.
        const QRect clip = canvas.hasClipping() ? canvas.clipBoundingRect().toAlignedRect() : QRect(QPoint(0, 0), size);
        for (int i = iFirst - 1; i <= iLast; ++i) {
            const int x = device.FlatPointToDevice({i * sx, 0}).X;
            if (dashed) {
                // Starting a full period before the phase covers the top edge: with phase 3 the
                // first dash takes pixels -1 and 0, and a start at 3 would leave pixel 0 blank.
                drawGridDashes(canvas, Qt::Vertical, x, phaseY - 4, size.height() + phaseY, clip.top(), clip.bottom());
            } else {
                canvas.drawLine(x, 0, x, size.height() - 1);
            }
        }
        for (int j = jFirst - 1; j <= jLast; ++j) {
            const int y = device.FlatPointToDevice({0, j * sy}).Y;
            if (dashed) {
                drawGridDashes(canvas, Qt::Horizontal, y, phaseX - 4, size.width() + phaseX, clip.left(), clip.right());
            } else {
                canvas.drawLine(0, y, size.width() - 1, y);
            }
        }
        break;
    }
    case cgtSquaresBeneath:
    case cgtSquaresAbove: {
        const QColor fill = gridQColor(resolved);
        // Cells are areas, not points, so the range is rounded outward here to include those cut
        // by the edges of r.
        for (int i = int(std::floor(r.Left / sx)); i <= int(std::ceil(r.Right / sx)); ++i) {
            for (int j = int(std::floor(r.Bottom / sy)); j <= int(std::ceil(r.Top / sy)); ++j) {
                // Comparing with 0 also works left of or below the flat origin: -1 % 2 is -1,
                // which counts as odd, so the checkerboard continues unbroken across the axes.
                if ((i + j) % 2 == 0) {
                    continue;
                }
                const TPoint low = device.FlatPointToDevice({i * sx, j * sy});
                const TPoint high = device.FlatPointToDevice({(i + 1) * sx, (j + 1) * sy});
                // One pixel further to the right and upward.
                canvas.fillRect(QRect(QPoint(low.X, high.Y - 1), QPoint(high.X, low.Y - 1)), fill);
            }
        }
        break;
    }
    }
}

} // namespace

// The floored remainder: with 3 - ((-v) mod 4) below 0 the dashes jumped by a
// pixel whenever the flat origin's device position was negative.
int GridDashPhase(int v)
{
    return (v % 4 + 4) % 4;
}

int GridCrossArm(double stepY)
{
    if (stepY > 18) {
        return 5;
    }
    // Halving is done in integers before 4 is taken off: 13 gives 6 - 4 = 2, and 8 gives 0. A step
    // of 18 gives 5, which meets the fixed arm above it without a jump.
    return std::max(0, int(std::lround(stepY)) / 2 - 4);
}

void AlignBrushOrigin(QPainter& canvas, const TFlatPoint& origin, double scale)
{
    const TPaintFlatTransformator device(origin, scale, 1, luAbstract);
    const TPoint zero = device.FlatPointToDevice({0, 0});
    canvas.setBrushOrigin((-zero.X) % 8, (-zero.Y) % 8);
}

void PaintGridAt(QPainter& canvas, const TContainerGridSettings& grid, const TFlatPoint& origin, double scale,
    const QSize& bitmapSize, const TRect& dirtyRect, const TFlatRect& gridExtent, bool beneath)
{
    // The step tests protect the divisions by SizeX and SizeY in paintGridNodes. Show is not
    // consulted here; that is left to the caller.
    if (gridTypeIsBeneath(grid.Type) != beneath || scale <= 0 || grid.SizeX <= 0 || grid.SizeY <= 0) {
        return;
    }
    try {
        // Done before save(), so restore() does not undo it and the brush origin stays set for
        // later drawing on this canvas.
        AlignBrushOrigin(canvas, origin, scale);
        const TPaintFlatTransformator device(origin, scale, 1, luAbstract);
        const TRect area = gridArea(device, bitmapSize, dirtyRect, gridExtent);
        if (IsIntRectEmpty(area) || area.Left >= area.Right || area.Top >= area.Bottom) {
            return;
        }
        // Besides avoiding a solid smear, this bounds the loops over nodes: an area 1000 pixels
        // wide holds about 200 columns at most.
        if (device.FlatLengthToDevice(grid.SizeX) < MinGridStepPixels
            || device.FlatLengthToDevice(grid.SizeY) < MinGridStepPixels) {
            return;
        }
        canvas.save();
        canvas.setRenderHint(QPainter::Antialiasing, false);
        // A clip already set is narrowed, not replaced, so the grid stays out of regions the
        // caller has excluded.
        canvas.setClipRect(QRect(area.Left, area.Top, area.Right - area.Left, area.Bottom - area.Top),
            canvas.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
        // The nodes of the painted area only, one step around it.
        TFlatRect r;
        device.DeviceRectToFlat(area, r);
        paintGridNodes(canvas, grid, device, r, bitmapSize);
        canvas.restore();
    } catch (...) {
        // A grid that cannot be drawn leaves the content as it is.
    }
}
