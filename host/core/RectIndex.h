#pragma once

#include <QPointF>
#include <QRectF>

#include <cstdint>
#include <vector>

// A static R-tree of rectangles, each with a number, packed sort-tile-
// recursive: building costs O(N log N), a search O(log N) plus what it finds.
// Rectangles may be empty (a point's bounds); they still are found.
class RectIndex
{
public:
    struct Entry
    {
        QRectF bounds;
        std::int32_t value;
    };

    RectIndex() = default;
    explicit RectIndex(std::vector<Entry> entries);

    bool isEmpty() const { return m_leafCount == 0; }
    int size() const { return m_leafCount; }

    // The values whose rectangles meet area (edges count), in no fixed order.
    std::vector<std::int32_t> search(const QRectF& area) const;
    // The same for the square of half-side radius around point.
    std::vector<std::int32_t> searchAround(const QPointF& point, double radius) const;

private:
    struct Node
    {
        double left;
        double top;
        double right;
        double bottom;
        // Leaves: the value; inner nodes: the first child in m_nodes.
        std::int32_t first;
        std::int32_t count; // 0 for a leaf
    };

    std::vector<Node> m_nodes;
    std::int32_t m_root = -1;
    int m_leafCount = 0;
};
