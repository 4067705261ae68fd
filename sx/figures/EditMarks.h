#pragma once

// The edit overlay the map view draws over a figure it edits: a dashed frame
// with twelve sizing handles around the figure's bounds, or a symbol on every
// adjust point, coloured by the point's kind and highlighted when selected.

#include "sx/base/GeomDefs.h"

#include <QColor>
#include <QList>

class QPainter;
class TCoordinateTransformator;

// How one adjust point is drawn.
enum TEditMarkStyle : std::uint8_t {
    emsPlain, // white ring step 1, kind disc step 0
    emsHeavy, // white step 2, black step 1, kind disc step 0 (flag byte set)
    emsSelected, // white step 3, selection colour step 2, kind disc step -0.5
};

struct TEditMark
{
    int Index; // in the adjust points
    TPoint Device; // centre
    std::uint8_t Kind;
    TEditMarkStyle Style;
};

// The kind's fill colour; white for kinds without one of their own.
QColor EditMarkKindColor(int kind);
// The selection highlight ($0000FFFF as a TColor: yellow).
QColor EditMarkSelectionColor();

// Which adjust points get a symbol, where and how: points of kind 5 never;
// points outside the paint rectangle inflated by 4 pixels never; a point
// (other than the first and other than kind 2) within 3 pixels of the last
// drawn symbol in both directions, or of kind 4 right after a skipped
// kind-0 point, is skipped. A Selection of another length than the points is
// ignored.
QList<TEditMark> PlanEditMarks(
    TCoordinateTransformator& transformator, const TAdjustPointDynArray& points, const QList<bool>* selection);

// Draws the overlay of one figure. Frame mode with a non-empty Bounds draws
// the frame (and, unless NoHandles, the handles); otherwise the adjust
// points' symbols. Nothing without a canvas; errors while drawing the adjust
// points are swallowed.
void DrawFigureEditMarks(QPainter* canvas, TCoordinateTransformator& layerTransformator, bool frameMode,
    const TAdjustPointDynArray* adjustPoints, const QList<bool>* selection, const TFlatRect* bounds, bool noHandles);
