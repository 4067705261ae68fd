#pragma once

// Places a map's labels on the screen as a GIS does. Boxes the labels must
// not cover (point symbols) are reserved first; then each label, in the
// order of its priority, takes the first of its candidate boxes that meets
// neither a reserved box nor a label placed before it. A label that finds no
// free candidate is not drawn at that scale. Boxes are in view pixels; a grid
// of cells over the view keeps each test to the boxes near it.

#include <QPolygonF>
#include <QRectF>
#include <QSizeF>

#include <span>
#include <vector>

class LabelPlacer
{
public:
    // bounds: the view; a candidate must lie inside it whole.
    explicit LabelPlacer(const QRectF& bounds, double cellSize = 48);

    // A box no label may cover.
    void reserve(const QRectF& box);
    // Takes the first free candidate; answers its position among candidates,
    // or -1 when none is free.
    int place(std::span<const QRectF> candidates);
    bool isFree(const QRectF& box) const;

    // Candidate boxes of a label of size beside a point symbol whose square
    // box reaches gap round at (each holds the one of a smaller label in its
    // place, so that where none of a small label's is free, no larger one's
    // is either): right and left above and below, then right, left, above
    // and below.
    static void aroundPoint(const QPointF& at, const QSizeF& size, double gap, std::vector<QRectF>& out);
    // Candidate boxes of a label of size beside a line (view pixels): at the
    // middle of its length, then further out towards either end, each on the
    // upper side of the line and then on the lower, gap away from it.
    static void alongLine(const QPolygonF& line, const QSizeF& size, double gap, std::vector<QRectF>& out);
    // Whether any of boxes is free.
    bool anyFree(std::span<const QRectF> boxes) const;

private:
    void cellRange(const QRectF& box, int& left, int& top, int& right, int& bottom) const;

    QRectF m_bounds;
    double m_cellSize;
    int m_columns;
    int m_rows;
    std::vector<QRectF> m_boxes;
    // The boxes meeting each cell, by their position in m_boxes.
    std::vector<std::vector<int>> m_cells;
};
