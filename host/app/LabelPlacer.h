#pragma once

// Places a map's labels on the screen as a GIS does. Boxes the labels must
// not cover (point symbols) and the lines they must not cross (pipes) are
// reserved first; then each label, in the order of its priority, takes the
// first of its candidate boxes that meets neither a reserved box, nor a
// reserved line, nor a label placed before it. A label that finds no free
// candidate is not drawn at that scale. Boxes are in view pixels. Two bit
// rasters of the view, the pixels boxes touch and those they cover whole,
// answer most tests at a cost of the box's size, however crowded the view;
// a grid of cells keeps the rest to the boxes near them. The lines are
// marked in a raster of the view whose sums answer for any box at once.

#include <QPolygonF>
#include <QRectF>
#include <QSizeF>

#include <cstdint>
#include <span>
#include <vector>

class LabelPlacer
{
public:
    // bounds: the view; a candidate must lie inside it whole.
    explicit LabelPlacer(const QRectF& bounds = QRectF(), double cellSize = 48);

    // Starts anew over bounds, keeping the memory of the last placement.
    void reset(const QRectF& bounds);

    // A box no label may cover.
    void reserve(const QRectF& box);
    // The same for many boxes (a million symbols in view): kept aside and
    // marked all at once by settle(), which must come before the next test
    // or placement. The answers are those of reserve() box by box.
    void reserveLater(const QRectF& box);
    void settle();
    // Room for count more boxes at once: a list of a million boxes grown by
    // doubling copies itself in one go.
    void expect(std::size_t count) { m_later.reserve(m_later.size() + count); }
    // A line no label may cross or touch: its pixels, and LineClearance round them.
    void reserveLine(const QPolygonF& line);
    // The same for a line of one segment (a pipe), not listed first.
    void reserveLine(const QPointF& from, const QPointF& to);
    // How far a label keeps from the middle of a reserved line, in pixels:
    // half the width of a pipe as the view draws it.
    static constexpr double LineClearance = 1;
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

    // The labels tried are bounded by the screen, not by the map: once
    // CrowdedFailures labels anchored in one cell of CrowdedCell pixels found
    // no room, the cell is crowded and later labels anchored there are left
    // out untried. At a scale where a million captions share the view, most
    // are never measured; close up a cell holds a caption or two.
    static constexpr int CrowdedCell = 4;
    static constexpr int CrowdedFailures = 8;
    bool isCrowdedAt(const QPointF& anchor) const;
    // A label anchored at anchor found no room.
    void noteFailure(const QPointF& anchor);

private:
    void cellRange(const QRectF& box, int& left, int& top, int& right, int& bottom) const;
    // Lists the box for the comparisons one by one, in the cells it meets.
    void addBox(const QRectF& box);
    // Marks the pixels the rectangles of edges' counts hold in bits.
    void markCounted(std::vector<std::int32_t>& edges, std::vector<std::uint64_t>& bits) const;
    // Counts a box reserved later at the corners of the pixels it touches and covers.
    void countLater(const QRectF& box);
    // The line raster made on the first line; false where the placer has no pixels.
    bool startLines();
    void markSegment(QPointF a, QPointF b);
    bool crossesLine(const QRectF& box) const;
    void sumLines() const;
    // The pixels of the raster the box meets with a positive area, or, with
    // inner, those wholly inside it; false when there are none.
    bool pixelRange(const QRectF& box, bool inner, int& left, int& top, int& right, int& bottom) const;
    void markPixels(std::vector<std::uint64_t>& bits, const QRectF& box, bool inner);
    bool anyPixel(const std::vector<std::uint64_t>& bits, int left, int top, int right, int bottom) const;
    bool allPixels(const std::vector<std::uint64_t>& bits, int left, int top, int right, int bottom) const;
    bool failureCell(const QPointF& anchor, std::size_t& index) const;

    QRectF m_bounds;
    double m_cellSize = 48;
    int m_columns = 1;
    int m_rows = 1;
    std::vector<QRectF> m_boxes;
    // The boxes meeting each cell, by their position in m_boxes.
    std::vector<std::vector<int>> m_cells;
    // The raster of the lines: a pixel of the view is 1 where a line passes,
    // and the sums of the pixels above and left of each corner, made when
    // the first label is tested after lines were reserved.
    int m_width = 0;
    int m_height = 0;
    bool m_hasLines = false;
    std::vector<std::uint8_t> m_linePixels;
    mutable std::vector<std::uint32_t> m_lineSums;
    mutable bool m_sumsStale = false;
    // Bits a pixel, a row of words a raster row: pixels some box met, and
    // pixels some box covers whole.
    std::size_t m_wordsPerRow = 0;
    std::vector<std::uint64_t> m_touched;
    std::vector<std::uint64_t> m_covered;
    // Labels that found no room, by the cell of their anchor.
    int m_failureColumns = 0;
    int m_failureRows = 0;
    std::vector<std::uint8_t> m_failures;
    // Boxes reserved later; once they are many for the view's pixels, the
    // boxes starting and ending at each pixel corner, counted as they come,
    // and settle()'s sums of the pixels not covered whole above and left of
    // each corner.
    std::vector<QRectF> m_later;
    bool m_countsLater = false;
    std::vector<std::int32_t> m_touchedEdges;
    std::vector<std::int32_t> m_coveredEdges;
    std::vector<std::uint32_t> m_openSums;
};
