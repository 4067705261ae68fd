#pragma once

// The packed tree under a layer's spatial index (LayerIndex.h): rectangles
// with numbers in, the numbers of those that meet an area out.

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
    // A rectangle by its edges (left <= right, top <= bottom) and its
    // value: a leaf of the tree as the tree keeps it. An inner node keeps
    // its first child in value and the number of children in count.
    struct Box
    {
        double left;
        double top;
        double right;
        double bottom;
        std::int32_t value;
        std::int32_t count = 0;
    };
    // What a vector of boxes should have reserved for the tree to be packed
    // in it without moving: the leaves and every level above them.
    static std::size_t capacityFor(std::size_t leaves) { return leaves + leaves / 15 + 2; }
    // Reserves room for the tree of that many leaves in boxes, in large
    // pages where the system gives them on request.
    static void reserveFor(std::vector<Box>& boxes, std::size_t leaves);

    RectIndex() = default;
    explicit RectIndex(const std::vector<Entry>& entries);
    // Takes the boxes' memory for the tree (see capacityFor); their order does not matter.
    explicit RectIndex(std::vector<Box> boxes);

    bool isEmpty() const { return m_leafCount == 0; }
    int size() const { return m_leafCount; }

    // The values whose rectangles meet area (edges count), in no fixed order.
    std::vector<std::int32_t> search(const QRectF& area) const;
    // The same for the square of half-side radius around point.
    std::vector<std::int32_t> searchAround(const QPointF& point, double radius) const;

    // The bounds of every rectangle; an empty rectangle for an empty index.
    QRectF bounds() const;
    // Calls f(box) for every rectangle, in no fixed order.
    template<class F> void forEach(F&& f) const
    {
        for (const Node& node : m_nodes) {
            if (node.count == 0) {
                f(node);
            }
        }
    }

    // A search done in slices, so that a caller with a deadline can stop
    // between them: the nodes still to visit are kept here.
    class Search
    {
    public:
        explicit Search(const QRectF& area = QRectF());
        bool isDone() const { return m_started && m_stack.empty(); }

    private:
        friend class RectIndex;
        double m_left, m_top, m_right, m_bottom;
        bool m_started = false;
        std::vector<std::int32_t> m_stack;
    };
    // Goes on with search, visiting at most budget nodes, appending the
    // values it finds to found (in no fixed order); true once it is done.
    bool searchSome(Search& search, std::vector<std::int32_t>& found, int budget) const;

private:
    void pack(std::vector<Box> boxes);

    // Leaves: count 0; inner nodes: the first child in m_nodes and how many.
    using Node = Box;

    std::vector<Node> m_nodes;
    std::int32_t m_root = -1;
    int m_leafCount = 0;
};
