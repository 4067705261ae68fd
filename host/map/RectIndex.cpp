// The packed R-tree: centres sorted by radix into tiles, level by level,
// and searched with or without a budget.

#include "host/map/RectIndex.h"

#include <sys/mman.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr int fanOut = 16;

// Reserves room for n items, asking for large pages for it: at millions of
// items the first touch of each small page costs more than the sorting.
template<class T> void reserveHuge(std::vector<T>& v, std::size_t n)
{
    if (v.capacity() >= n) {
        return;
    }
    v.reserve(n);
    const auto start = reinterpret_cast<std::uintptr_t>(v.data());
    constexpr std::uintptr_t huge = std::uintptr_t(2) << 20;
    const std::uintptr_t from = (start + huge - 1) & ~(huge - 1);
    const std::uintptr_t to = (start + n * sizeof(T)) & ~(huge - 1);
    if (to > from) {
        // Advice only: where it is refused the pages are small.
        madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    }
}

// Sorts keys by their high 32 bits, stably (the low ones carry an item's
// place along): a byte a pass, a pass left out where every key has the
// same byte. Sorting 8-byte keys rather than the 40-byte nodes themselves
// moves a fifth of the memory, and a radix pass costs the same per item
// however many there are.
void sortByHigh(std::uint64_t* keys, std::uint64_t* spare, std::size_t n)
{
    if (n < 64) {
        std::sort(keys, keys + n);
        return;
    }
    std::uint64_t* from = keys;
    std::uint64_t* to = spare;
    for (int shift = 32; shift < 64; shift += 8) {
        std::array<std::size_t, 256> count {};
        for (std::size_t i = 0; i < n; ++i) {
            ++count[(from[i] >> shift) & 255];
        }
        if (count[(from[0] >> shift) & 255] == n) {
            continue;
        }
        std::size_t sum = 0;
        for (std::size_t& c : count) {
            const std::size_t here = c;
            c = sum;
            sum += here;
        }
        for (std::size_t i = 0; i < n; ++i) {
            to[count[(from[i] >> shift) & 255]++] = from[i];
        }
        std::swap(from, to);
    }
    if (from != keys) {
        std::memcpy(keys, from, n * sizeof *keys);
    }
}

// A coordinate's place between low and the highest as 32 bits: only the
// order of the centres shapes the tree, so they need not be exact. NaN goes first.
std::uint64_t placeOf(double value, double low, double scale)
{
    const double q = (value - low) * scale;
    if (!(q > 0)) {
        return 0;
    }
    return q < 4294967295.0 ? static_cast<std::uint64_t>(q) : 0xFFFFFFFFu;
}

struct Range
{
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    void add(double v)
    {
        low = std::min(low, v);
        high = std::max(high, v);
    }
    double scale() const { return high > low && std::isfinite(high - low) ? 4294967295.0 / (high - low) : 0.0; }
};

} // namespace

RectIndex::RectIndex(const std::vector<Entry>& entries)
{
    std::vector<Box> boxes;
    boxes.reserve(entries.size());
    for (const Entry& entry : entries) {
        // normalized() keeps a point's empty rectangle where it is.
        const QRectF r = entry.bounds.normalized();
        boxes.push_back({r.left(), r.top(), r.right(), r.bottom(), entry.value});
    }
    pack(std::move(boxes));
}

RectIndex::RectIndex(std::vector<Box> boxes)
{
    pack(std::move(boxes));
}

void RectIndex::pack(std::vector<Box> boxes)
{
    m_leafCount = static_cast<int>(boxes.size());
    if (boxes.empty()) {
        return;
    }
    // The levels above the leaves are appended after them, in room reserved
    // with the leaves (capacityFor).
    m_nodes = std::move(boxes);
    std::vector<Node> level;
    std::vector<std::uint64_t> keys;
    std::vector<std::uint64_t> spare;
    // The y places, read in x order: 4 bytes a child where the node is 40.
    std::vector<std::uint32_t> yPlaces;
    std::size_t base = 0;
    std::size_t n = m_nodes.size();
    // Each pass packs one level: sorted by centre x into vertical slices, each
    // slice by centre y into runs of fanOut children that lie side by side in
    // m_nodes under one parent of the next level. Only keys are sorted; each
    // child is moved once, into its place.
    while (n > 1) {
        const Node* nodes = base == 0 ? m_nodes.data() : level.data();
        Range xs;
        Range ys;
        for (std::size_t i = 0; i < n; ++i) {
            xs.add(nodes[i].left + nodes[i].right);
            ys.add(nodes[i].top + nodes[i].bottom);
        }
        reserveHuge(keys, n);
        reserveHuge(spare, n);
        reserveHuge(yPlaces, n);
        keys.resize(n);
        spare.resize(n);
        yPlaces.resize(n);
        const double xScale = xs.scale();
        const double yScale = ys.scale();
        for (std::size_t i = 0; i < n; ++i) {
            keys[i] = placeOf(nodes[i].left + nodes[i].right, xs.low, xScale) << 32 | i;
            yPlaces[i] = static_cast<std::uint32_t>(placeOf(nodes[i].top + nodes[i].bottom, ys.low, yScale));
        }
        sortByHigh(keys.data(), spare.data(), n);
        const std::size_t parents = (n + fanOut - 1) / fanOut;
        const auto slices = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(parents))));
        const std::size_t sliceSize = slices * fanOut;
        for (std::size_t start = 0; start < n; start += sliceSize) {
            const std::size_t end = std::min(n, start + sliceSize);
            for (std::size_t j = start; j < end; ++j) {
                const std::size_t i = keys[j] & 0xFFFFFFFFu;
                keys[j] = std::uint64_t(yPlaces[i]) << 32 | i;
            }
            sortByHigh(keys.data() + start, spare.data(), end - start);
        }
        if (base == 0) {
            // The leaves, copied in order: independent loads, where moving
            // them in place along the permutation's cycles waits for each.
            std::vector<Node> leaves;
            reserveHuge(leaves, capacityFor(n));
            for (std::size_t j = 0; j < n; ++j) {
                leaves.push_back(m_nodes[keys[j] & 0xFFFFFFFFu]);
            }
            m_nodes.swap(leaves);
        } else {
            for (std::size_t j = 0; j < n; ++j) {
                m_nodes.push_back(level[keys[j] & 0xFFFFFFFFu]);
            }
        }
        std::vector<Node> next;
        next.reserve(parents);
        for (std::size_t start = 0; start < n; start += fanOut) {
            const std::size_t end = std::min(n, start + fanOut);
            Node parent = m_nodes[base + start];
            parent.value = static_cast<std::int32_t>(base + start);
            parent.count = static_cast<std::int32_t>(end - start);
            for (std::size_t j = base + start + 1; j < base + end; ++j) {
                const Node& child = m_nodes[j];
                parent.left = std::min(parent.left, child.left);
                parent.top = std::min(parent.top, child.top);
                parent.right = std::max(parent.right, child.right);
                parent.bottom = std::max(parent.bottom, child.bottom);
            }
            next.push_back(parent);
        }
        level.swap(next);
        base = m_nodes.size();
        n = level.size();
    }
    if (base == 0) {
        // One leaf is the root.
        m_root = 0;
        return;
    }
    m_root = static_cast<std::int32_t>(m_nodes.size());
    m_nodes.push_back(level.front());
}

void RectIndex::reserveFor(std::vector<Box>& boxes, std::size_t leaves)
{
    reserveHuge(boxes, capacityFor(leaves));
}

std::vector<std::int32_t> RectIndex::search(const QRectF& area) const
{
    std::vector<std::int32_t> found;
    Search search(area);
    searchSome(search, found, std::numeric_limits<int>::max());
    return found;
}

QRectF RectIndex::bounds() const
{
    if (m_root < 0) {
        return QRectF();
    }
    const Node& root = m_nodes[static_cast<std::size_t>(m_root)];
    return QRectF(QPointF(root.left, root.top), QPointF(root.right, root.bottom));
}

RectIndex::Search::Search(const QRectF& area)
{
    const QRectF a = area.normalized();
    m_left = a.left();
    m_top = a.top();
    m_right = a.right();
    m_bottom = a.bottom();
}

bool RectIndex::searchSome(Search& search, std::vector<std::int32_t>& found, int budget) const
{
    if (!search.m_started) {
        search.m_started = true;
        search.m_stack.clear();
        if (m_root >= 0) {
            search.m_stack.push_back(m_root);
        }
    }
    std::vector<std::int32_t>& stack = search.m_stack;
    for (; budget > 0 && !stack.empty(); --budget) {
        const Node& node = m_nodes[static_cast<std::size_t>(stack.back())];
        stack.pop_back();
        if (node.right < search.m_left || node.left > search.m_right || node.bottom < search.m_top
            || node.top > search.m_bottom) {
            continue;
        }
        if (node.count == 0) {
            found.push_back(node.value);
            continue;
        }
        for (std::int32_t i = 0; i < node.count; ++i) {
            stack.push_back(node.value + i);
        }
    }
    return stack.empty();
}

std::vector<std::int32_t> RectIndex::searchAround(const QPointF& point, double radius) const
{
    return search(QRectF(point.x() - radius, point.y() - radius, 2 * radius, 2 * radius));
}
