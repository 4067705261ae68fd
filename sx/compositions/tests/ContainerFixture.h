/*
 * The line composition sorts its segments into a grid once, in the constructor, and after that
 * drawing only reads the grid. A draw pass begins with the dpStarting phase, which turns the paint
 * rectangle into a range of cells and leaves a cursor in updateData. Each dpDrawing call then
 * resumes from that cursor and returns early, with finished false, when the tick has passed and
 * cells or segments remain. With a manual clock attached, drawing itself moves the time that ends
 * the tick. LatticeSegments supplies input that suits the grid.
 */
#pragma once

// Helpers of the map view tests and benchmarks: a hand-wound clock, and a
// composition of line segments that draws step by step, one segment a clock
// tick when the clock is hand-wound, and looks only at the segments in view.

#include "sx/compositions/Compositions.h"
#include "sx/compositions/Contains.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// A clock the test moves; every drawn segment may advance it.
struct TManualClock
{
    std::uint32_t Now = 1000;
    // At zero, drawing leaves Now unchanged.
    std::uint32_t PerSegment = 0;

    void Install()
    {
        // The lambda holds a pointer to this object, so the object must stay in place and alive
        // for as long as the clock may be read.
        SetContainerClock([this] { return Now; });
    }
};

struct TSegment
{
    TFlatPoint A;
    TFlatPoint B;
};

// Segments bucketed in square cells by their lower-left end; a segment must
// be shorter than a cell, so a view looks at the cells it covers and one more
// on each side.
class TLineComposition : public TComposition
{
public:
    explicit TLineComposition(std::vector<TSegment> segments, double cell = 10, TManualClock* clock = nullptr)
        : m_segments(std::move(segments))
        , m_cell(cell)
        , m_clock(clock)
    {
        // The extent must be complete before any cellOf call, since cells are counted from its
        // lower-left corner.
        for (const TSegment& s : m_segments) {
            m_extent = ExtendDoubleRectByPoint(m_extent, s.A);
            m_extent = ExtendDoubleRectByPoint(m_extent, s.B);
        }
        if (m_segments.empty()) {
            return;
        }
        // The extra column takes points lying exactly on the right edge: a width of 30 with cell
        // 10 gives 4 columns, and x = 30 falls in column 3.
        m_columns = std::max(1, int(std::ceil((m_extent.Right - m_extent.Left) / m_cell)) + 1);
        m_rows = std::max(1, int(std::ceil((m_extent.Top - m_extent.Bottom) / m_cell)) + 1);
        m_first.assign(std::size_t(m_columns) * m_rows + 1, 0);
        for (const TSegment& s : m_segments) {
            // Counts go one slot up, so the running sum turns them into start offsets: counts 2,
            // 0, 3 become 0, 2, 2, 5, and cell c owns positions m_first[c] up to, but not
            // including, m_first[c + 1].
            ++m_first[cellOf(s) + 1];
        }
        for (std::size_t i = 1; i < m_first.size(); ++i) {
            m_first[i] += m_first[i - 1];
        }
        m_order.resize(m_segments.size());
        // The write positions advance in a copy because drawing still needs the starts in m_first.
        // Segments within a cell keep their input order.
        std::vector<std::uint32_t> fill(m_first.begin(), m_first.end() - 1);
        for (std::uint32_t i = 0; i < m_segments.size(); ++i) {
            m_order[fill[cellOf(m_segments[i])]++] = i;
        }
    }

    // Adds up over all passes; nothing here resets it.
    int Drawn = 0;
    QColor Ink = Qt::black;

    void GetFullExtent(TFlatRect& rect) override
    {
        rect = m_extent;
        // The handler may change the reported rectangle, but m_extent and the grid stay as built.
        if (OnGetFullExtent) {
            OnGetFullExtent(this, rect);
        }
    }

    struct TProgress : TUpdateData
    {
        int Column = 0;
        int Row = 0;
        // A position in m_order, not in m_segments.
        std::uint32_t Index = 0;
        int FirstColumn = 0;
        // The -1 defaults keep the drawing loop from running when there are no segments.
        int LastColumn = -1;
        int LastRow = -1;
    };

    void DrawPhase(QPainter& canvas, TCoordinateTransformator& flat, TDrawPhase phase, std::uint32_t timeOverTick,
        std::unique_ptr<TUpdateData>& updateData, bool& finished) override
    {
        finished = true;
        if (phase == dpStarting) {
            auto progress = std::make_unique<TProgress>();
            TFlatRect view;
            flat.DeviceRectToFlat(flat.GetPaintRect(), view);
            if (!m_segments.empty()) {
                // The extra cell is needed only on the low side, as segments are filed by their
                // lower-left corner: with Left at 0 and cell 10, a view from 25 to 47 scans
                // columns 1 to 4, and column 1 may hold a segment from 19 to 27.
                progress->FirstColumn = std::max(0, int(std::floor((view.Left - m_extent.Left) / m_cell)) - 1);
                progress->LastColumn = std::min(m_columns - 1, int(std::floor((view.Right - m_extent.Left) / m_cell)));
                progress->Row = std::max(0, int(std::floor((view.Bottom - m_extent.Bottom) / m_cell)) - 1);
                progress->LastRow = std::min(m_rows - 1, int(std::floor((view.Top - m_extent.Bottom) / m_cell)));
            }
            progress->Column = progress->FirstColumn;
            progress->Index = progress->Row >= 0 && progress->Row < m_rows && progress->LastColumn >= 0
                ? m_first[std::size_t(progress->Row) * m_columns + progress->Column]
                : 0;
            updateData = std::move(progress);
            return;
        }
        if (phase != dpDrawing) {
            return;
        }
        auto* progress = dynamic_cast<TProgress*>(updateData.get());
        if (!progress) {
            return;
        }
        // Width 0 is Qt's cosmetic pen, one pixel wide at any scale.
        canvas.setPen(QPen(Ink, 0));
        canvas.setRenderHint(QPainter::Antialiasing, false);
        while (progress->Row <= progress->LastRow && progress->LastColumn >= progress->FirstColumn) {
            const std::size_t cell = std::size_t(progress->Row) * m_columns + progress->Column;
            while (progress->Index < m_first[cell + 1]) {
                const TSegment& s = m_segments[m_order[progress->Index++]];
                const TPoint a = flat.FlatPointToDevice(s.A);
                const TPoint b = flat.FlatPointToDevice(s.B);
                canvas.drawLine(a.X, a.Y, b.X, b.Y);
                ++Drawn;
                if (m_clock) {
                    m_clock->Now += m_clock->PerSegment;
                }
                // Checked after drawing, so a call that finds a segment left always draws at least
                // one and the pass moves forward.
                if (ContainerTickPassed(timeOverTick)) {
                    finished = progress->Index >= m_first[cell + 1] && progress->Column == progress->LastColumn
                        && progress->Row == progress->LastRow;
                    if (!finished) {
                        return;
                    }
                }
            }
            if (++progress->Column > progress->LastColumn) {
                progress->Column = progress->FirstColumn;
                ++progress->Row;
            }
            // Past the last row there is no cell to start, so Index is left alone.
            if (progress->Row <= progress->LastRow) {
                progress->Index = m_first[std::size_t(progress->Row) * m_columns + progress->Column];
            }
        }
    }

private:
    std::size_t cellOf(const TSegment& s) const
    {
        // Takes the corner of the bounding box, which for a falling diagonal is neither of its
        // ends.
        const double x = std::min(s.A.X, s.B.X);
        const double y = std::min(s.A.Y, s.B.Y);
        const int column = std::clamp(int((x - m_extent.Left) / m_cell), 0, m_columns - 1);
        const int row = std::clamp(int((y - m_extent.Bottom) / m_cell), 0, m_rows - 1);
        return std::size_t(row) * m_columns + column;
    }

    std::vector<TSegment> m_segments;
    double m_cell;
    TManualClock* m_clock;
    TFlatRect m_extent = EmptyFlatRect;
    int m_columns = 0;
    int m_rows = 0;
    std::vector<std::uint32_t> m_first;
    std::vector<std::uint32_t> m_order;
};

// Count segments on a square lattice: diagonals of cells of side Cell.
inline std::vector<TSegment> LatticeSegments(int count, double cell = 10)
{
    std::vector<TSegment> segments;
    segments.reserve(std::size_t(count));
    const int side = std::max(1, int(std::ceil(std::sqrt(double(count)))));
    for (int i = 0; i < count; ++i) {
        const double x = (i % side) * cell;
        const double y = (i / side) * cell;
        // Each segment spans 0.8 of a cell on both axes, within the grid's one-cell reach. With
        // count 10 the side is 4, so i = 5 rises from (10, 10) to (18, 18), while even i fall.
        segments.push_back(i % 2 ? TSegment {{x, y}, {x + cell * 0.8, y + cell * 0.8}}
                                 : TSegment {{x, y + cell * 0.8}, {x + cell * 0.8, y}});
    }
    return segments;
}
