/*
 * Packs rectangles into a tree to find those that meet an area. The constructor builds it from the
 * leaves up into one array where siblings lie together, so a parent needs only its first child's
 * index and a count. A count of zero marks a leaf, whose first field holds the entry's value
 * instead. The searches walk down from m_root with a stack of node indexes, and a negative root
 * stands for an empty index.
 */
#include "host/core/RectIndex.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int fanOut = 16;

} // namespace

RectIndex::RectIndex(std::vector<Entry> entries)
{
    m_leafCount = static_cast<int>(entries.size());
    if (entries.empty()) {
        return;
    }
    std::vector<Node> level;
    level.reserve(entries.size());
    for (const Entry& entry : entries) {
        // normalized() keeps a point's empty rectangle where it is.
        const QRectF r = entry.bounds.normalized();
        level.push_back({r.left(), r.top(), r.right(), r.bottom(), entry.value, 0});
    }
    entries = {};
    // An estimate for all levels: with 16 children a node, the upper levels add about one node for
    // 15 entries, so 1500 entries reserve 1601.
    m_nodes.reserve(level.size() + level.size() / (fanOut - 1) + 1);
    // Each pass packs one level: sorted by centre x into vertical slices, each
    // slice by centre y into runs of fanOut children that lie side by side in
    // m_nodes under one parent of the next level.
    auto centreX = [](const Node& n) { return n.left + n.right; };
    // The sum of two edges is twice the centre, which sorts the same without halving.
    auto centreY = [](const Node& n) { return n.top + n.bottom; };
    while (level.size() > 1) {
        std::sort(level.begin(), level.end(), [&](const Node& a, const Node& b) { return centreX(a) < centreX(b); });
        // For 1000 nodes this gives 63 parents, 8 slices (the root of 63 rounded up) and 128 nodes
        // a slice. A slice is a multiple of fanOut, so no run of children straddles two slices.
        // The next passes pack the 63 into 4 and those into 1.
        const std::size_t parents = (level.size() + fanOut - 1) / fanOut;
        const auto slices = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(parents))));
        const std::size_t sliceSize = slices * fanOut;
        for (std::size_t start = 0; start < level.size(); start += sliceSize) {
            const auto end = level.begin() + static_cast<std::ptrdiff_t>(std::min(level.size(), start + sliceSize));
            std::sort(level.begin() + static_cast<std::ptrdiff_t>(start), end,
                [&](const Node& a, const Node& b) { return centreY(a) < centreY(b); });
        }
        std::vector<Node> next;
        next.reserve(parents);
        for (std::size_t start = 0; start < level.size(); start += fanOut) {
            const std::size_t end = std::min(level.size(), start + fanOut);
            // Starting from the first child's box spares made-up extremes; first and count are
            // overwritten at once.
            Node parent = level[start];
            // Taken before the children are appended, so it is the index where the first of them
            // lands.
            parent.first = static_cast<std::int32_t>(m_nodes.size());
            parent.count = static_cast<std::int32_t>(end - start);
            for (std::size_t i = start; i < end; ++i) {
                const Node& child = level[i];
                parent.left = std::min(parent.left, child.left);
                parent.top = std::min(parent.top, child.top);
                parent.right = std::max(parent.right, child.right);
                parent.bottom = std::max(parent.bottom, child.bottom);
                m_nodes.push_back(child);
            }
            next.push_back(parent);
        }
        level.swap(next);
    }
    // The last node left has not been appended by any pass. A single entry skips the loop, and its
    // leaf becomes the root.
    m_root = static_cast<std::int32_t>(m_nodes.size());
    m_nodes.push_back(level.front());
}

std::vector<std::int32_t> RectIndex::search(const QRectF& area) const
{
    std::vector<std::int32_t> found;
    if (m_root < 0) {
        return found;
    }
    const QRectF a = area.normalized();
    const double left = a.left();
    const double top = a.top();
    const double right = a.right();
    const double bottom = a.bottom();
    std::vector<std::int32_t> stack {m_root};
    while (!stack.empty()) {
        const Node& node = m_nodes[stack.back()];
        stack.pop_back();
        // Strict comparisons let touching edges count: a rectangle ending at 10 meets an area
        // starting at 10, and an area without size finds what it lies on.
        if (node.right < left || node.left > right || node.bottom < top || node.top > bottom) {
            continue;
        }
        if (node.count == 0) {
            found.push_back(node.first);
            continue;
        }
        for (std::int32_t i = 0; i < node.count; ++i) {
            stack.push_back(node.first + i);
        }
    }
    return found;
}

// The root's box encloses all entries; an empty index gives a null rectangle.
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

// The walk of search() in portions. The budget counts nodes looked at, rejected ones included, not
// hits. With a root over 16 matching leaves and a budget of 10, the first call appends 9 values
// and returns false, the second appends 7 and returns true. The stack holds indexes into this
// tree, so a Search must stay with one index.
bool RectIndex::searchSome(Search& search, std::vector<std::int32_t>& found, int budget) const
{
    if (!search.m_started) {
        // Stays set, so calling again after the end adds nothing instead of starting over.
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
            found.push_back(node.first);
            continue;
        }
        for (std::int32_t i = 0; i < node.count; ++i) {
            stack.push_back(node.first + i);
        }
    }
    return stack.empty();
}

// Tests a square, not a circle: radius 5 around (10, 20) covers 5 to 15 by 15 to 25, so a hit near
// a corner can be farther away than the radius.
std::vector<std::int32_t> RectIndex::searchAround(const QPointF& point, double radius) const
{
    return search(QRectF(point.x() - radius, point.y() - radius, 2 * radius, 2 * radius));
}
