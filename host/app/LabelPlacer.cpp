#include "host/app/LabelPlacer.h"

#include <QLineF>
#include <QtGlobal>

#include <algorithm>
#include <cmath>

LabelPlacer::LabelPlacer(const QRectF& bounds, double cellSize)
    : m_cellSize(cellSize)
{
    reset(bounds);
}

void LabelPlacer::reset(const QRectF& bounds)
{
    m_bounds = bounds;
    m_columns = std::max(1, static_cast<int>(std::ceil(bounds.width() / m_cellSize)));
    m_rows = std::max(1, static_cast<int>(std::ceil(bounds.height() / m_cellSize)));
    m_boxes.clear();
    m_later.clear();
    m_countsLater = false;
    m_cells.resize(static_cast<std::size_t>(m_columns) * static_cast<std::size_t>(m_rows));
    for (std::vector<int>& cell : m_cells) {
        cell.clear();
    }
    m_width = std::max(0, static_cast<int>(std::ceil(bounds.width())));
    m_height = std::max(0, static_cast<int>(std::ceil(bounds.height())));
    m_hasLines = false;
    m_sumsStale = false;
    m_linePixels.clear();
    m_wordsPerRow = (static_cast<std::size_t>(m_width) + 63) / 64;
    m_touched.assign(m_wordsPerRow * static_cast<std::size_t>(m_height), 0);
    m_covered.assign(m_touched.size(), 0);
    m_failureColumns = (m_width + CrowdedCell - 1) / CrowdedCell;
    m_failureRows = (m_height + CrowdedCell - 1) / CrowdedCell;
    m_failures.assign(static_cast<std::size_t>(m_failureColumns) * static_cast<std::size_t>(m_failureRows), 0);
}

bool LabelPlacer::failureCell(const QPointF& anchor, std::size_t& index) const
{
    const double x = std::floor((anchor.x() - m_bounds.left()) / CrowdedCell);
    const double y = std::floor((anchor.y() - m_bounds.top()) / CrowdedCell);
    // An anchor beyond the view (a line's middle may lie there) is never crowded; also false for NaN.
    if (!(x >= 0 && x < m_failureColumns && y >= 0 && y < m_failureRows)) {
        return false;
    }
    index = static_cast<std::size_t>(y) * static_cast<std::size_t>(m_failureColumns) + static_cast<std::size_t>(x);
    return true;
}

bool LabelPlacer::isCrowdedAt(const QPointF& anchor) const
{
    std::size_t index = 0;
    return failureCell(anchor, index) && m_failures[index] >= CrowdedFailures;
}

void LabelPlacer::noteFailure(const QPointF& anchor)
{
    std::size_t index = 0;
    if (failureCell(anchor, index) && m_failures[index] < CrowdedFailures) {
        ++m_failures[index];
    }
}

bool LabelPlacer::pixelRange(const QRectF& box, bool inner, int& left, int& top, int& right, int& bottom) const
{
    // Pixel x is met with a positive area by [l, r) when x < r and x + 1 > l;
    // it lies wholly inside when l <= x and x + 1 <= r.
    const QRectF b = box.translated(-m_bounds.topLeft());
    if (inner) {
        left = static_cast<int>(std::ceil(b.left()));
        right = static_cast<int>(std::floor(b.right())) - 1;
        top = static_cast<int>(std::ceil(b.top()));
        bottom = static_cast<int>(std::floor(b.bottom())) - 1;
    } else {
        left = static_cast<int>(std::floor(b.left()));
        right = static_cast<int>(std::ceil(b.right())) - 1;
        top = static_cast<int>(std::floor(b.top()));
        bottom = static_cast<int>(std::ceil(b.bottom())) - 1;
    }
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, m_width - 1);
    bottom = std::min(bottom, m_height - 1);
    return left <= right && top <= bottom;
}

namespace {

// Calls visit(word, mask) for each 64-bit word of a bit raster that the
// pixel rectangle (edges included) touches, mask holding the rectangle's bits
// in that word; stops and answers false as soon as visit does.
template<typename Word, typename Visit>
bool forEachWord(Word* bits, std::size_t wordsPerRow, int left, int top, int right, int bottom, Visit visit)
{
    for (int y = top; y <= bottom; ++y) {
        Word* row = bits + static_cast<std::size_t>(y) * wordsPerRow;
        for (int x = left; x <= right;) {
            const int bit = x % 64;
            const int count = std::min(64 - bit, right - x + 1);
            const std::uint64_t mask = (count == 64 ? ~std::uint64_t(0) : ((std::uint64_t(1) << count) - 1)) << bit;
            if (!visit(row[static_cast<std::size_t>(x / 64)], mask)) {
                return false;
            }
            x += count;
        }
    }
    return true;
}

} // namespace

void LabelPlacer::markPixels(std::vector<std::uint64_t>& bits, const QRectF& box, bool inner)
{
    int left, top, right, bottom;
    if (!pixelRange(box, inner, left, top, right, bottom)) {
        return;
    }
    forEachWord(bits.data(), m_wordsPerRow, left, top, right, bottom, [](std::uint64_t& word, std::uint64_t mask) {
        word |= mask;
        return true;
    });
}

bool LabelPlacer::anyPixel(const std::vector<std::uint64_t>& bits, int left, int top, int right, int bottom) const
{
    return !forEachWord(bits.data(), m_wordsPerRow, left, top, right, bottom,
        [](const std::uint64_t& word, std::uint64_t mask) { return (word & mask) == 0; });
}

bool LabelPlacer::allPixels(const std::vector<std::uint64_t>& bits, int left, int top, int right, int bottom) const
{
    return forEachWord(bits.data(), m_wordsPerRow, left, top, right, bottom,
        [](const std::uint64_t& word, std::uint64_t mask) { return (word & mask) == mask; });
}

bool LabelPlacer::startLines()
{
    if (m_width == 0 || m_height == 0) {
        return false;
    }
    if (!m_hasLines) {
        m_linePixels.assign(static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height), 0);
        m_hasLines = true;
    }
    return true;
}

void LabelPlacer::reserveLine(const QPolygonF& line)
{
    if (!startLines()) {
        return;
    }
    for (qsizetype i = 1; i < line.size(); ++i) {
        markSegment(line.at(i - 1) - m_bounds.topLeft(), line.at(i) - m_bounds.topLeft());
    }
    m_sumsStale = true;
}

void LabelPlacer::reserveLine(const QPointF& from, const QPointF& to)
{
    if (!startLines()) {
        return;
    }
    markSegment(from - m_bounds.topLeft(), to - m_bounds.topLeft());
    m_sumsStale = true;
}

void LabelPlacer::markSegment(QPointF a, QPointF b)
{
    // Clipped to the raster first (Liang-Barsky): a pipe may run far beyond the view.
    const double w = m_width;
    const double h = m_height;
    double t0 = 0;
    double t1 = 1;
    const QPointF d = b - a;
    const double p[] = {-d.x(), d.x(), -d.y(), d.y()};
    const double q[] = {a.x(), w - a.x(), a.y(), h - a.y()};
    // Both ends on the raster (most pipes of a whole map): nothing to clip.
    const bool inside
        = a.x() >= 0 && a.x() <= w && a.y() >= 0 && a.y() <= h && b.x() >= 0 && b.x() <= w && b.y() >= 0 && b.y() <= h;
    for (int k = inside ? 4 : 0; k < 4; ++k) {
        if (p[k] == 0) {
            if (q[k] < 0) {
                return;
            }
            continue;
        }
        const double t = q[k] / p[k];
        if (p[k] < 0) {
            t0 = std::max(t0, t);
        } else {
            t1 = std::min(t1, t);
        }
        if (t0 > t1) {
            return;
        }
    }
    const QPointF from = a + d * t0;
    const QPointF to = a + d * t1;
    // One pixel a step along the longer axis: neighbouring pixels touch at
    // least at a corner, so a box across the line always holds one of them.
    const int steps = static_cast<int>(std::ceil(std::max(std::abs(to.x() - from.x()), std::abs(to.y() - from.y()))));
    for (int i = 0; i <= steps; ++i) {
        const QPointF at = steps == 0 ? from : from + (to - from) * (double(i) / steps);
        const int x = std::clamp(static_cast<int>(std::floor(at.x())), 0, m_width - 1);
        const int y = std::clamp(static_cast<int>(std::floor(at.y())), 0, m_height - 1);
        m_linePixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(m_width) + static_cast<std::size_t>(x)] = 1;
    }
}

void LabelPlacer::sumLines() const
{
    const auto stride = static_cast<std::size_t>(m_width) + 1;
    m_lineSums.assign(stride * (static_cast<std::size_t>(m_height) + 1), 0);
    for (std::size_t y = 0; y < static_cast<std::size_t>(m_height); ++y) {
        std::uint32_t row = 0;
        const std::uint8_t* pixels = m_linePixels.data() + y * static_cast<std::size_t>(m_width);
        const std::uint32_t* above = m_lineSums.data() + y * stride;
        std::uint32_t* sums = m_lineSums.data() + (y + 1) * stride;
        for (std::size_t x = 0; x < static_cast<std::size_t>(m_width); ++x) {
            row += pixels[x];
            sums[x + 1] = above[x + 1] + row;
        }
    }
    m_sumsStale = false;
}

bool LabelPlacer::crossesLine(const QRectF& box) const
{
    if (!m_hasLines) {
        return false;
    }
    if (m_sumsStale) {
        sumLines();
    }
    // The pixels the box, grown by the clearance, touches.
    const QRectF grown
        = box.adjusted(-LineClearance, -LineClearance, LineClearance, LineClearance).translated(-m_bounds.topLeft());
    const auto left = static_cast<std::size_t>(std::clamp(static_cast<int>(std::floor(grown.left())), 0, m_width));
    const auto right = static_cast<std::size_t>(std::clamp(static_cast<int>(std::ceil(grown.right())), 0, m_width));
    const auto top = static_cast<std::size_t>(std::clamp(static_cast<int>(std::floor(grown.top())), 0, m_height));
    const auto bottom = static_cast<std::size_t>(std::clamp(static_cast<int>(std::ceil(grown.bottom())), 0, m_height));
    const auto stride = static_cast<std::size_t>(m_width) + 1;
    const std::uint32_t* sums = m_lineSums.data();
    return sums[bottom * stride + right] + sums[top * stride + left]
        != sums[top * stride + right] + sums[bottom * stride + left];
}

void LabelPlacer::cellRange(const QRectF& box, int& left, int& top, int& right, int& bottom) const
{
    // Boxes beyond the view fall into its edge cells.
    auto column = [this](double x) {
        return std::clamp(static_cast<int>(std::floor((x - m_bounds.left()) / m_cellSize)), 0, m_columns - 1);
    };
    auto row = [this](double y) {
        return std::clamp(static_cast<int>(std::floor((y - m_bounds.top()) / m_cellSize)), 0, m_rows - 1);
    };
    left = column(box.left());
    right = column(box.right());
    top = row(box.top());
    bottom = row(box.bottom());
}

void LabelPlacer::reserve(const QRectF& box)
{
    // A box over pixels that other boxes cover whole changes no answer: a
    // candidate meeting it meets one of those pixels, so one of those boxes.
    // Where a million symbols crowd the view, most are left out here.
    if (int left, top, right, bottom; box.width() > 0 && box.height() > 0
        && pixelRange(box, /*inner=*/false, left, top, right, bottom) && m_bounds.contains(box)
        && allPixels(m_covered, left, top, right, bottom)) {
        return;
    }
    addBox(box);
    markPixels(m_touched, box, /*inner=*/false);
    markPixels(m_covered, box, /*inner=*/true);
}

void LabelPlacer::addBox(const QRectF& box)
{
    const int index = static_cast<int>(m_boxes.size());
    m_boxes.push_back(box);
    int left, top, right, bottom;
    cellRange(box, left, top, right, bottom);
    for (int r = top; r <= bottom; ++r) {
        for (int c = left; c <= right; ++c) {
            m_cells[static_cast<std::size_t>(r * m_columns + c)].push_back(index);
        }
    }
}

void LabelPlacer::markCounted(std::vector<std::int32_t>& edges, std::vector<std::uint64_t>& bits) const
{
    // Running sums along each row, then down each column, turn the counts
    // at the corners into the number of boxes over each pixel.
    const auto width = static_cast<std::size_t>(m_width);
    const std::size_t stride = width + 1;
    for (std::size_t y = 0; y < static_cast<std::size_t>(m_height); ++y) {
        std::int32_t* row = edges.data() + y * stride;
        const std::int32_t* above = y > 0 ? row - stride : nullptr;
        std::int32_t running = 0;
        std::uint64_t* words = bits.data() + y * m_wordsPerRow;
        for (std::size_t x = 0; x < width; ++x) {
            running += row[x];
            row[x] = running + (above ? above[x] : 0);
            if (row[x] > 0) {
                words[x / 64] |= std::uint64_t(1) << (x % 64);
            }
        }
    }
}

void LabelPlacer::countLater(const QRectF& box)
{
    const std::size_t stride = static_cast<std::size_t>(m_width) + 1;
    const auto count = [&](std::vector<std::int32_t>& edges, bool inner) {
        int left, top, right, bottom;
        if (!pixelRange(box, inner, left, top, right, bottom)) {
            return;
        }
        const auto l = static_cast<std::size_t>(left);
        const auto r = static_cast<std::size_t>(right) + 1;
        const auto t = static_cast<std::size_t>(top) * stride;
        const auto b = (static_cast<std::size_t>(bottom) + 1) * stride;
        ++edges[t + l];
        --edges[t + r];
        --edges[b + l];
        ++edges[b + r];
    };
    count(m_touchedEdges, /*inner=*/false);
    count(m_coveredEdges, /*inner=*/true);
}

void LabelPlacer::reserveLater(const QRectF& box)
{
    m_later.push_back(box);
    // Its corners are counted now, in the gathering's slices, once the
    // boxes are many for the view's pixels; fewer are reserved one by one.
    if (m_countsLater) {
        countLater(box);
        return;
    }
    const auto pixels = static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height);
    if (pixels > 0 && m_later.size() >= std::max<std::size_t>(1, pixels / 16)) {
        const std::size_t corners = (static_cast<std::size_t>(m_width) + 1) * (static_cast<std::size_t>(m_height) + 1);
        m_touchedEdges.assign(corners, 0);
        m_coveredEdges.assign(corners, 0);
        for (const QRectF& each : m_later) {
            countLater(each);
        }
        m_countsLater = true;
    }
}

void LabelPlacer::settle()
{
    if (m_later.empty()) {
        return;
    }
    if (!m_countsLater) {
        for (const QRectF& box : m_later) {
            reserve(box);
        }
        m_later.clear();
        return;
    }
    // Every box's pixels are marked at once from the counts at its four
    // corners (rather than its rows of pixels each); a box then is listed
    // only where some pixel it touches is not covered whole by the boxes
    // reserved, itself among them: one such pixel answers for any candidate
    // that meets the box, and the pixels answer before the list is read.
    const auto width = static_cast<std::size_t>(m_width);
    const auto height = static_cast<std::size_t>(m_height);
    const std::size_t stride = width + 1;
    markCounted(m_touchedEdges, m_touched);
    markCounted(m_coveredEdges, m_covered);
    // The pixels not covered whole, summed above and left of each corner.
    m_openSums.assign(stride * (height + 1), 0);
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint64_t* words = m_covered.data() + y * m_wordsPerRow;
        const std::uint32_t* above = m_openSums.data() + y * stride;
        std::uint32_t* sums = m_openSums.data() + (y + 1) * stride;
        std::uint32_t running = 0;
        for (std::size_t x = 0; x < width; ++x) {
            running += static_cast<std::uint32_t>(((words[x / 64] >> (x % 64)) & 1) ^ 1);
            sums[x + 1] = above[x + 1] + running;
        }
    }
    for (const QRectF& box : m_later) {
        if (int left, top, right, bottom; box.width() > 0 && box.height() > 0
            && pixelRange(box, /*inner=*/false, left, top, right, bottom) && m_bounds.contains(box)) {
            const auto l = static_cast<std::size_t>(left);
            const auto r = static_cast<std::size_t>(right) + 1;
            const auto t = static_cast<std::size_t>(top) * stride;
            const auto b = (static_cast<std::size_t>(bottom) + 1) * stride;
            if (m_openSums[b + r] + m_openSums[t + l] == m_openSums[t + r] + m_openSums[b + l]) {
                continue;
            }
        }
        addBox(box);
    }
    m_later.clear();
    m_countsLater = false;
}

bool LabelPlacer::isFree(const QRectF& box) const
{
    Q_ASSERT(m_later.empty());
    if (!m_bounds.contains(box) || crossesLine(box)) {
        return false;
    }
    // The pixels answer at once where the map is crowded, whatever the
    // number of boxes about: a box over a pixel some reserved box covers
    // whole meets that box, and one over no pixel any box touches meets
    // none. Only a box that shares the edge pixels of others is compared
    // with them one by one.
    int left, top, right, bottom;
    if (box.width() > 0 && box.height() > 0 && pixelRange(box, /*inner=*/false, left, top, right, bottom)) {
        if (anyPixel(m_covered, left, top, right, bottom)) {
            return false;
        }
        if (!anyPixel(m_touched, left, top, right, bottom)) {
            return true;
        }
    }
    cellRange(box, left, top, right, bottom);
    for (int r = top; r <= bottom; ++r) {
        for (int c = left; c <= right; ++c) {
            for (const int index : m_cells[static_cast<std::size_t>(r * m_columns + c)]) {
                if (m_boxes[static_cast<std::size_t>(index)].intersects(box)) {
                    return false;
                }
            }
        }
    }
    return true;
}

int LabelPlacer::place(std::span<const QRectF> candidates)
{
    settle();
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (isFree(candidates[i])) {
            reserve(candidates[i]);
            return static_cast<int>(i);
        }
    }
    return -1;
}

void LabelPlacer::aroundPoint(const QPointF& at, const QSizeF& size, double gap, std::vector<QRectF>& out)
{
    const double w = size.width();
    const double h = size.height();
    // The corners first: a label there leaves the lines through the point
    // clear. The symbol's box is square, so a corner label starts at its corner.
    const double diagonal = gap;
    out.emplace_back(at.x() + diagonal, at.y() - diagonal - h, w, h);
    out.emplace_back(at.x() + diagonal, at.y() + diagonal, w, h);
    out.emplace_back(at.x() - diagonal - w, at.y() - diagonal - h, w, h);
    out.emplace_back(at.x() - diagonal - w, at.y() + diagonal, w, h);
    out.emplace_back(at.x() + gap, at.y() - h / 2, w, h);
    out.emplace_back(at.x() - gap - w, at.y() - h / 2, w, h);
    out.emplace_back(at.x() - w / 2, at.y() - gap - h, w, h);
    out.emplace_back(at.x() - w / 2, at.y() + gap, w, h);
}

bool LabelPlacer::anyFree(std::span<const QRectF> boxes) const
{
    return std::any_of(boxes.begin(), boxes.end(), [this](const QRectF& box) { return isFree(box); });
}

void LabelPlacer::alongLine(const QPolygonF& line, const QSizeF& size, double gap, std::vector<QRectF>& out)
{
    if (line.size() < 2) {
        return;
    }
    double total = 0;
    for (qsizetype i = 1; i < line.size(); ++i) {
        total += QLineF(line.at(i - 1), line.at(i)).length();
    }
    if (total <= 0) {
        aroundPoint(line.first(), size, gap, out);
        return;
    }
    for (const double share : {0.5, 0.35, 0.65, 0.2, 0.8}) {
        // The point at that share of the length and the direction there.
        double left = total * share;
        QPointF at = line.last();
        QPointF direction(1, 0);
        for (qsizetype i = 1; i < line.size(); ++i) {
            const QLineF segment(line.at(i - 1), line.at(i));
            const double length = segment.length();
            if (length <= 0) {
                continue;
            }
            direction = (segment.p2() - segment.p1()) / length;
            if (left <= length) {
                at = segment.pointAt(left / length);
                break;
            }
            left -= length;
        }
        // The normal pointing up the screen first.
        QPointF normal(-direction.y(), direction.x());
        if (normal.y() > 0 || (normal.y() == 0 && normal.x() < 0)) {
            normal = -normal;
        }
        // How far the box's centre must lie from the line for its edge to be gap away.
        const double reach = (std::abs(normal.x()) * size.width() + std::abs(normal.y()) * size.height()) / 2 + gap;
        for (const double side : {1.0, -1.0}) {
            const QPointF centre = at + normal * (reach * side);
            out.emplace_back(
                centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height());
        }
    }
}
