/*
 * Turns polylines into a graph of unique nodes and non-crossing ribs, then walks that graph to
 * produce closed contours. Vertices become nodes at once while their segments wait in a queue;
 * inserting a segment either counts it on a rib or replaces it with shorter pieces that go back
 * into the queue. Nodes and ribs are owned by two vectors, and two spatial trees hold raw pointers
 * to them, so an object has to leave its tree before it is freed or its bounds change. The nodes'
 * own rib lists are filled in a separate step after all segments are in, and both collinear
 * cleanup and contour tracing depend on them. Tracing consumes those lists, so a second trace
 * needs them built again.
 */
#include "sx/geometry/GeomNets.h"

#include <algorithm>
#include <cmath>
#include <deque>

namespace {

// The rectangle is ordered left, top, right, bottom with top the larger Y, so growing adds to top
// and subtracts from bottom.
TDoubleRect spanRect(const TModelPoint& a, const TModelPoint& b, double grow)
{
    return {std::min(a.X, b.X) - grow, std::max(a.Y, b.Y) + grow, std::max(a.X, b.X) + grow, std::min(a.Y, b.Y) - grow};
}

// Positive when b points counter-clockwise from a, zero when they are parallel: (1, 0) and (0, 1)
// give 1.
double cross(const TModelPoint& a, const TModelPoint& b)
{
    return a.X * b.Y - a.Y * b.X;
}

TModelPoint minus(const TModelPoint& a, const TModelPoint& b)
{
    return {a.X - b.X, a.Y - b.Y};
}

// P lies inside the segment A-B: the segment is longer than the tolerance, P projects strictly between its ends,
// keeps more than the tolerance from both and less than the tolerance from the line.
bool insideSegment(const TModelPoint& p, const TModelPoint& a, const TModelPoint& b, double tolerance)
{
    const TModelPoint ab = minus(b, a);
    const double length = std::hypot(ab.X, ab.Y);
    // Written as a negated comparison so that a NaN length is rejected too; the same form is used
    // in the tests below.
    if (!(length > tolerance)) {
        return false;
    }
    const TModelPoint ap = minus(p, a);
    const TModelPoint pb = minus(b, p);
    // The product is positive only while P lies within the circle that has A-B as its diameter,
    // which for a point this close to the line means between the ends.
    if (!(ap.X * pb.X + ap.Y * pb.Y > 0)) {
        return false;
    }
    if (!(std::hypot(ap.X, ap.Y) > tolerance) || !(std::hypot(pb.X, pb.Y) > tolerance)) {
        return false;
    }
    const double distance = std::abs(cross(ab, ap)) / length;
    // A NaN distance fails the comparison: outside.
    return distance < tolerance;
}

// Each segment's ends lie strictly on opposite sides of the other's line.
bool properlyCross(const TModelPoint& a, const TModelPoint& b, const TModelPoint& c, const TModelPoint& d)
{
    const TModelPoint ab = minus(b, a);
    const TModelPoint cd = minus(d, c);
    const double c1 = cross(ab, minus(c, a));
    const double c2 = cross(ab, minus(d, a));
    const double c3 = cross(cd, minus(a, c));
    const double c4 = cross(cd, minus(b, c));
    return ((c1 > 0 && c2 < 0) || (c1 < 0 && c2 > 0)) && ((c3 > 0 && c4 < 0) || (c3 < 0 && c4 > 0));
}

// Grows monotonically with the counter-clockwise turn from a to b: -2 at -180 degrees, 0 straight on, 2 at +180.
double pseudoAngle(const TModelPoint& a, const TModelPoint& b)
{
    const double dot = a.X * b.X + a.Y * b.Y;
    const double turn = cross(a, b);
    // g is the squared cosine of the angle, so no root or arc function is needed. A left turn of
    // 45 degrees has g = 0.5 and gives 0.5, 90 degrees gives 1, 135 degrees gives 1.5, and a right
    // turn of 90 degrees gives -1. An exact reversal has a zero cross product and gives 2, which
    // makes turning back the last choice of a search for the smallest value.
    const double g = dot * dot / ((a.X * a.X + a.Y * a.Y) * (b.X * b.X + b.Y * b.Y));
    if (turn >= 0) {
        return dot >= 0 ? 1 - g : 1 + g;
    }
    return dot >= 0 ? g - 1 : -1 - g;
}

// The signed squared sine of a direction's elevation: 1 straight up, -1 straight down.
double steepness(const TModelPoint& d)
{
    const double s = d.Y * d.Y / (d.X * d.X + d.Y * d.Y);
    return d.Y < 0 ? -s : s;
}

// The last entry is cleared without being compared, so the caller must pass a rib that really is
// in this node's list.
void removeNodeRib(TGeomNetNode* node, TGeomNetRib* rib)
{
    if (node->Ribs.size() > 1) {
        node->Ribs.removeOne(rib);
    } else {
        node->Ribs.clear();
    }
}

// The node must be one of the rib's ends; for a foreign node the answer would be Node1.
TGeomNetNode* otherEnd(const TGeomNetRib* rib, const TGeomNetNode* node)
{
    return rib->Node1 == node ? rib->Node2 : rib->Node1;
}

} // namespace

// ---------------------------------------------------------------------------
// Nodes and ribs

TGeomNetNode::TGeomNetNode(const TModelPoint& Point, double Value1, double Value2)
    : Point(Point)
    , Value1(Value1)
    , Value2(Value2)
{
}

TGeomNetRib::TGeomNetRib(int CounterCount, TGeomNetNode* Node1, TGeomNetNode* Node2)
    : Node1(Node1)
    , Node2(Node2)
    , Counters(std::max(CounterCount, 1), 0)
{
    // Reads both nodes' points, so neither node may be null.
    UpdateRect();
}

void TGeomNetRib::UpdateRect()
{
    Rect = spanRect(Node1->Point, Node2->Point, 0);
}

class TGeometricNet::NodeTree : public TPointTree
{
public:
    void GetItemPoint(void* Item, TDoublePoint& Point) const override
    {
        Point = static_cast<const TGeomNetNode*>(Item)->Point;
    }
};

// The tree sees the stored Rect and not the current end points, which is why code that moves an
// end removes the rib, updates Rect and adds it again.
class TGeometricNet::RibTree : public TRectTree
{
public:
    void GetItemRect(void* Item, TDoubleRect& Rect) const override
    {
        Rect = static_cast<const TGeomNetRib*>(Item)->Rect;
    }
};

// The edges of the contours traced so far, for the even-odd test of a start rib's midpoint.
struct TGeometricNet::ContourEdges
{
    struct Edge
    {
        TModelPoint A;
        TModelPoint B;
        TDoubleRect Rect;
    };
    class Tree : public TRectTree
    {
    public:
        void GetItemRect(void* Item, TDoubleRect& Rect) const override { Rect = static_cast<const Edge*>(Item)->Rect; }
    };

    void add(const TModelPoint& a, const TModelPoint& b)
    {
        // The tree keeps the address of the stored edge. A deque does not move its elements on
        // push_back, whereas a growing vector would leave the tree with dangling pointers.
        edges.push_back({a, b, spanRect(a, b, 0)});
        tree.Add(&edges.back());
    }

    // A ray from P towards -X crosses an odd number of edges.
    bool contains(const TModelPoint& p)
    {
        struct Probe
        {
            TModelPoint p;
            bool inside = false;
        } probe {p};
        // A rectangle of zero height from the far left up to P; edges touching it are the only
        // candidates for a crossing.
        const TDoubleRect ray {-UndefinedValue, p.Y, p.X, p.Y};
        tree.ForEach(
            ray,
            [](void* item, void* data) {
                const auto* edge = static_cast<const Edge*>(item);
                auto* probe = static_cast<Probe*>(data);
                const TModelPoint& p = probe->p;
                // An end exactly at P's height counts as above, so a vertex on the ray is not
                // counted twice. For P at Y = 5, the edge from Y 0 to 5 counts and the following
                // one from 5 to 10 does not. Horizontal edges are skipped as well, which keeps the
                // division below from dividing by zero.
                if ((edge->A.Y >= p.Y) == (edge->B.Y >= p.Y)) {
                    return;
                }
                const double x = edge->A.X + (p.Y - edge->A.Y) * (edge->B.X - edge->A.X) / (edge->B.Y - edge->A.Y);
                if (x < p.X) {
                    probe->inside = !probe->inside;
                }
            },
            &probe, TRectTree::TouchRelation);
        return probe.inside;
    }

    std::deque<Edge> edges;
    Tree tree;
};

// ---------------------------------------------------------------------------
// TGeometricNet

TGeometricNet::TGeometricNet(int CounterCount)
    : m_counterCount(std::max(CounterCount, 1))
    , m_nodeTree(std::make_unique<NodeTree>())
    , m_ribTree(std::make_unique<RibTree>())
{
}

TGeometricNet::~TGeometricNet() = default;

void TGeometricNet::SetExtent(const TModelRect& Extent)
{
    // An extent of 1000 by 500 gives a tolerance of 1e-6, hence a snap grid of 1e-7 and a merge
    // reach of 1e-4.
    m_tolerance = 1e-9 * std::max(std::abs(Extent.Top - Extent.Bottom), std::abs(Extent.Right - Extent.Left));
}

void TGeometricNet::AddParts(const TModelPointDynMatrix& Parts, const TDoubleDynMatrix* Values1, bool Closed,
    int CounterIndex, const TDoubleDynMatrix* Values2)
{
    for (qsizetype i = 0; i < Parts.size(); ++i) {
        const TModelPointDynArray& part = Parts.at(i);
        // A missing row, or one shorter than the part, yields null, so the whole part gets zero
        // values and nothing is read past the row's end.
        const auto row = [&](const TDoubleDynMatrix* values) -> const double* {
            if (!values || i >= values->size() || values->at(i).size() < part.size()) {
                return nullptr;
            }
            return values->at(i).constData();
        };
        AddPolyline(static_cast<int>(part.size()), part.constData(), Closed, CounterIndex, row(Values1), row(Values2));
    }
}

void TGeometricNet::AddPolyline(
    int Count, const TModelPoint* Points, bool Closed, int CounterIndex, const double* Values1, const double* Values2)
{
    if (!Points || Count < 2 || (Closed && Count < 3)) {
        return;
    }
    TGeomNetNode* first = nullptr;
    TGeomNetNode* previous = nullptr;
    // All vertices of the part become nodes before any of its segments is inserted. Repeated
    // points resolve to the same node, and the resulting segment from a node to itself is dropped
    // in insertSegment.
    for (int i = 0; i < Count; ++i) {
        TGeomNetNode* node = AddNode(Points[i], Values1 ? Values1[i] : 0, Values2 ? Values2[i] : 0);
        if (previous) {
            queueSegment(previous, node, CounterIndex);
        } else {
            first = node;
        }
        previous = node;
    }
    // A part that already repeats its first point at the end is fine: both ends are then the same
    // node and the closing segment vanishes.
    if (Closed) {
        queueSegment(previous, first, CounterIndex);
    }
}

void TGeometricNet::queueSegment(TGeomNetNode* a, TGeomNetNode* b, int counterIndex)
{
    m_queue.push_back({a, b, counterIndex});
}

void TGeometricNet::ProcessSegments()
{
    while (!m_queue.empty()) {
        // Copied and popped before the insertion, because insertSegment may push pieces onto the
        // same queue. Working from the back finishes the pieces of one segment before the next one
        // is taken.
        const Segment segment = m_queue.back();
        m_queue.pop_back();
        insertSegment(segment);
    }
}

TModelPoint TGeometricNet::SnapPoint(const TModelPoint& P) const
{
    if (m_tolerance == 0) {
        return P;
    }
    // Rounds to a whole number of tenths of the tolerance: with 1e-6, 1.00000123 becomes
    // 1.0000012.
    const auto snap = [this](double c) { return m_tolerance * std::nearbyint(c / m_tolerance * 10) * 0.1; };
    return {snap(P.X), snap(P.Y)};
}

TGeomNetNode* TGeometricNet::FindNode(const TModelPoint& P)
{
    // Every node within the square is accepted: with several, the nearest one.
    const double reach = 100 * m_tolerance;
    m_found.clear();
    m_nodeTree->Collect(
        TDoubleRect {P.X - reach, P.Y + reach, P.X + reach, P.Y - reach}, m_found, TRectTree::TouchRelation);
    TGeomNetNode* nearest = nullptr;
    double nearestDistance = 0;
    // Squared distances are enough for comparing, and on a tie the first node found stays. With a
    // zero tolerance the search square shrinks to the point itself.
    for (void* item : std::as_const(m_found)) {
        auto* node = static_cast<TGeomNetNode*>(item);
        const double dx = node->Point.X - P.X;
        const double dy = node->Point.Y - P.Y;
        const double distance = dx * dx + dy * dy;
        if (!nearest || distance < nearestDistance) {
            nearest = node;
            nearestDistance = distance;
        }
    }
    return nearest;
}

TGeomNetNode* TGeometricNet::AddNode(const TModelPoint& P, double Value1, double Value2)
{
    const TModelPoint p = SnapPoint(P);
    if (TGeomNetNode* existing = FindNode(p)) {
        if (ForbidNodeDuplicates) {
            throw EForbidNodeDuplicates(QStringLiteral("Дублирующиеся узлы запрещены"));
        }
        // The existing node keeps its own position and values; the ones passed in are dropped.
        return existing;
    }
    auto node = std::make_unique<TGeomNetNode>(p, Value1, Value2);
    // The index is the node's slot in m_nodes, which lets freeNode reach it without a search.
    node->m_index = static_cast<qsizetype>(m_nodes.size());
    TGeomNetNode* result = node.get();
    m_nodes.push_back(std::move(node));
    m_nodeTree->Add(result);
    // Keeps the rule that a rib does not run through a node: any rib already passing this point is
    // cut here.
    splitRibsAt(result);
    return result;
}

void TGeometricNet::splitRibsAt(TGeomNetNode* node)
{
    const TModelPoint& p = node->Point;
    m_foundRibs.clear();
    m_ribTree->Collect(spanRect(p, p, m_tolerance), m_foundRibs, TRectTree::TouchRelation);
    for (void* item : std::as_const(m_foundRibs)) {
        auto* rib = static_cast<TGeomNetRib*>(item);
        if (!insideSegment(p, rib->Node1->Point, rib->Node2->Point, m_tolerance)) {
            continue;
        }
        m_modified = true;
        // newRib is used and not AddRib, because AddRib searches through m_foundRibs and would
        // overwrite the list this loop is reading. The rib R1-R2 becomes R1-node, and the new tail
        // node-R2 takes over the same counters, since every segment counted on the whole rib ran
        // along both halves.
        TGeomNetRib* tail = newRib(node, rib->Node2);
        tail->Counters = rib->Counters;
        // The rib leaves the tree while its Rect still matches its old ends.
        m_ribTree->Remove(rib);
        rib->Node2 = node;
        rib->UpdateRect();
        m_ribTree->Add(rib);
    }
}

// Direction does not matter: a rib from b to a matches as well. The box has to touch the rib's
// bounds, so callers pass the span of both nodes grown by the tolerance.
TGeomNetRib* TGeometricNet::findRib(TGeomNetNode* a, TGeomNetNode* b, const TDoubleRect& box)
{
    m_foundRibs.clear();
    m_ribTree->Collect(box, m_foundRibs, TRectTree::TouchRelation);
    for (void* item : std::as_const(m_foundRibs)) {
        auto* rib = static_cast<TGeomNetRib*>(item);
        if ((rib->Node1 == a && rib->Node2 == b) || (rib->Node1 == b && rib->Node2 == a)) {
            return rib;
        }
    }
    return nullptr;
}

TGeomNetRib* TGeometricNet::AddRib(TGeomNetNode* A, TGeomNetNode* B)
{
    if (A == B) {
        return nullptr;
    }
    if (TGeomNetRib* existing = findRib(A, B, spanRect(A->Point, B->Point, m_tolerance))) {
        // Finding the rib already present means that line work overlaps, which counts as a change
        // of topology.
        m_modified = true;
        return existing;
    }
    return newRib(A, B);
}

// Adds without looking for a duplicate. The counters start at 0 and the nodes' Ribs lists are not
// touched, so BuildNodeRibs has to run after the last rib is added.
TGeomNetRib* TGeometricNet::newRib(TGeomNetNode* a, TGeomNetNode* b)
{
    auto rib = std::make_unique<TGeomNetRib>(m_counterCount, a, b);
    rib->m_index = static_cast<qsizetype>(m_ribs.size());
    TGeomNetRib* result = rib.get();
    m_ribs.push_back(std::move(rib));
    m_ribTree->Add(result);
    return result;
}

// Only empties the slot, so other ribs keep their indices. The rib must be out of the tree
// already, because the tree holds a plain pointer to it.
void TGeometricNet::freeRib(TGeomNetRib* rib)
{
    m_ribs[static_cast<std::size_t>(rib->m_index)].reset();
    m_holes = true;
}

void TGeometricNet::freeNode(TGeomNetNode* node)
{
    m_nodes[static_cast<std::size_t>(node->m_index)].reset();
    m_holes = true;
}

void TGeometricNet::compact()
{
    if (!m_holes) {
        return;
    }
    m_holes = false;
    std::erase(m_ribs, nullptr);
    std::erase(m_nodes, nullptr);
    // Closing a hole shifts everything behind it: with slot 3 freed, the rib from slot 4 moves to
    // 3, and its stored index has to follow.
    for (std::size_t i = 0; i < m_ribs.size(); ++i) {
        m_ribs[i]->m_index = static_cast<qsizetype>(i);
    }
    for (std::size_t i = 0; i < m_nodes.size(); ++i) {
        m_nodes[i]->m_index = static_cast<qsizetype>(i);
    }
}

// Collects the nodes lying on the segment between its ends and reports whether there are any. A is
// first and B last, but the nodes between come in the tree's order; insertSegment sorts them. A
// and B must differ, since their distance is a divisor.
bool TGeometricNet::collectChain(const Segment& segment, const TDoubleRect& box, QList<TGeomNetNode*>& chain)
{
    const TModelPoint a = segment.A->Point;
    const TModelPoint ab = minus(segment.B->Point, a);
    const double length = std::hypot(ab.X, ab.Y);
    chain.clear();
    chain.append(segment.A);
    m_found.clear();
    m_nodeTree->Collect(box, m_found, TRectTree::TouchRelation);
    for (void* item : std::as_const(m_found)) {
        auto* node = static_cast<TGeomNetNode*>(item);
        if (node == segment.A || node == segment.B) {
            continue;
        }
        const TModelPoint an = minus(node->Point, a);
        const double along = (an.X * ab.X + an.Y * ab.Y) / length;
        const double off = std::abs(cross(ab, an)) / length;
        if (along > 0 && along < length && off <= m_tolerance) {
            chain.append(node);
        }
    }
    chain.append(segment.B);
    return chain.size() > 2;
}

void TGeometricNet::splitAtCrossings(const Segment& segment, const TDoubleRect& box, QList<TGeomNetNode*>& chain)
{
    TGeomNetNode* a = segment.A;
    TGeomNetNode* b = segment.B;
    // A list of its own: AddNode and AddRib below search the rib tree with the shared one.
    m_crossing.clear();
    m_ribTree->Collect(box, m_crossing, TRectTree::TouchRelation);
    for (void* item : std::as_const(m_crossing)) {
        auto* rib = static_cast<TGeomNetRib*>(item);
        TGeomNetNode* r1 = rib->Node1;
        TGeomNetNode* r2 = rib->Node2;
        // Ribs sharing an end with the segment meet it at an existing node and need no split.
        if (r1 == a || r1 == b || r2 == a || r2 == b || !properlyCross(a->Point, b->Point, r1->Point, r2->Point)) {
            continue;
        }
        if (ForbidSegmentCross) {
            throw EForbidSegmentCross(QStringLiteral("Пересечение отрезков запрещено"));
        }
        // Taken out before AddNode, which would otherwise find this rib at the crossing and split
        // it a second time. The object stays alive until freeRib below.
        m_ribTree->Remove(rib);
        m_modified = true;

        // The crossing by the parameters of both segments: exact on vertical and horizontal ones alike.
        const TModelPoint ab = minus(b->Point, a->Point);
        const TModelPoint rr = minus(r2->Point, r1->Point);
        const TModelPoint ar = minus(r1->Point, a->Point);
        // Segments that properly cross are not parallel, so the denominator is not zero. For a (0,
        // 0), b (4, 0), r1 (1, -1) and r2 (1, 3) it is 16, t and s are both 4 / 16 = 0.25, and the
        // crossing is (1, 0).
        const double denominator = cross(ab, rr);
        const double t = cross(ar, rr) / denominator;
        const double s = cross(ar, ab) / denominator;
        const TModelPoint x {a->Point.X + ab.X * t, a->Point.Y + ab.Y * t};
        // Interpolates along each segment and averages the two results: 0 to 10 at t = 0.25 gives
        // 2.5, 4 to 8 at s = 0.25 gives 5, so the node gets 3.75. Four equal values are returned
        // as they are, free of rounding.
        const auto value = [&](double TGeomNetNode::*field) {
            const double va = a->*field;
            const double vb = b->*field;
            const double v1 = r1->*field;
            const double v2 = r2->*field;
            if (va == vb && va == v1 && va == v2) {
                return va;
            }
            return ((v1 + (v2 - v1) * s) + (va + (vb - va) * t)) / 2;
        };
        const double value2 = value(&TGeomNetNode::Value2);
        const double value1 = value(&TGeomNetNode::Value1);

        // Snapping and merging may return a node that already exists, even an end of one of the
        // two segments. AddRib then yields null for the piece of no length, and the other piece
        // carries the counts alone.
        TGeomNetNode* node = AddNode(x, value1, value2);
        const TIntegerDynArray counters = rib->Counters;
        for (TGeomNetRib* piece : {AddRib(r1, node), AddRib(node, r2)}) {
            if (piece) {
                for (qsizetype k = 0; k < counters.size() && k < piece->Counters.size(); ++k) {
                    // Added and not assigned, because AddRib may have returned a rib that already
                    // has counts of its own.
                    piece->Counters[k] += counters.at(k);
                }
            }
        }
        // Inserted before the last entry so that B stays at the end; a node already in the chain,
        // A and B included, is not repeated.
        if (!chain.contains(node)) {
            chain.insert(chain.size() - 1, node);
        }
        freeRib(rib);
    }
}

void TGeometricNet::insertSegment(const Segment& segment)
{
    if (segment.A == segment.B) {
        return;
    }
    const TDoubleRect box = spanRect(segment.A->Point, segment.B->Point, m_tolerance);
    QList<TGeomNetNode*>& chain = m_chain;
    // Nodes on the way come first: the segment is cut at them, and crossings are looked for only
    // when a piece comes back with no node between its ends.
    if (collectChain(segment, box, chain)) {
        // The segment passes through nodes.
        m_modified = true;
    } else {
        if (TGeomNetRib* rib = findRib(segment.A, segment.B, box)) {
            // A segment run along again.
            m_modified = true;
            ++rib->Counters[segment.CounterIndex];
            return;
        }
        splitAtCrossings(segment, box, chain);
    }

    // Sorting by the axis with the larger span gives the order along the segment even when it is
    // nearly vertical or horizontal. The chain may run from B to A afterwards, which does no harm
    // because the counters ignore direction.
    const bool byY = (box.Top - box.Bottom) > (box.Right - box.Left);
    std::stable_sort(chain.begin(), chain.end(), [byY](const TGeomNetNode* l, const TGeomNetNode* r) {
        return byY ? l->Point.Y < r->Point.Y : l->Point.X < r->Point.X;
    });
    // Only here does a segment become a new rib: nothing lies on it and no crossing has added a
    // node.
    if (chain.size() == 2) {
        if (TGeomNetRib* rib = AddRib(chain.at(0), chain.at(1))) {
            ++rib->Counters[segment.CounterIndex];
        }
        return;
    }
    // The pieces are queued and not added as ribs directly: snapped nodes shift them slightly off
    // the original line, so each needs its own check for nodes, crossings and existing ribs.
    for (qsizetype k = 0; k + 1 < chain.size(); ++k) {
        queueSegment(chain.at(k), chain.at(k + 1), segment.CounterIndex);
    }
}

void TGeometricNet::BuildNodeRibs()
{
    compact();
    for (const auto& node : m_nodes) {
        node->RibCount = 0;
        node->Ribs.clear();
    }
    for (const auto& rib : m_ribs) {
        ++rib->Node1->RibCount;
        ++rib->Node2->RibCount;
    }
    // The first pass counted the ribs only to reserve the exact room. RibCount is reset and stays
    // 0 afterwards, so the number of ribs at a node is Ribs.size().
    for (const auto& node : m_nodes) {
        node->Ribs.reserve(node->RibCount);
        node->RibCount = 0;
    }
    for (const auto& rib : m_ribs) {
        rib->Node1->Ribs.append(rib.get());
        rib->Node2->Ribs.append(rib.get());
    }
}

void TGeometricNet::RemoveCollinearNodes()
{
    if (m_counterCount > 2) {
        return;
    }
    compact();
    // Freed nodes leave empty slots until the final compact(), so the indices of this loop stay
    // valid.
    for (auto i = static_cast<std::ptrdiff_t>(m_nodes.size()) - 1; i >= 0; --i) {
        TGeomNetNode* node = m_nodes[static_cast<std::size_t>(i)].get();
        if (node->Ribs.size() != 2) {
            continue;
        }
        TGeomNetRib* first = node->Ribs.at(0);
        TGeomNetRib* second = node->Ribs.at(1);
        TGeomNetNode* q = otherEnd(first, node);
        TGeomNetNode* r = otherEnd(second, node);
        // Unequal counters must keep the node, because the merged rib can hold only one set of
        // counts.
        if (q == r || first->Counters != second->Counters
            || !insideSegment(node->Point, q->Point, r->Point, m_tolerance)) {
            continue;
        }
        m_nodeTree->Remove(node);
        m_ribTree->Remove(first);
        // The first rib is stretched over both halves and the second one dropped: (0, 0)-(5, 0)
        // and (5, 0)-(10, 0) become (0, 0)-(10, 0). Node q already lists the first rib; in r's
        // list it takes the place of the second, so later steps of the loop see correct
        // neighbours.
        first->Node1 = q;
        first->Node2 = r;
        first->UpdateRect();
        m_ribTree->Add(first);
        const qsizetype slot = r->Ribs.indexOf(second);
        if (slot >= 0) {
            r->Ribs[slot] = first;
        }
        m_ribTree->Remove(second);
        freeRib(second);
        freeNode(node);
        m_modified = true;
    }
    compact();
}

void TGeometricNet::GetContours(
    int CounterIndex, TModelPointDynMatrix& Contours, TDoubleDynMatrix* Values1, TDoubleDynMatrix* Values2)
{
    Contours.clear();
    if (Values1) {
        Values1->clear();
    }
    if (Values2) {
        Values2->clear();
    }
    compact();
    for (const auto& rib : m_ribs) {
        int count = 0;
        if (CounterIndex >= 0) {
            count = rib->Counters.at(CounterIndex);
        } else {
            for (int c : std::as_const(rib->Counters)) {
                // Absolute values, because an earlier trace of a single counter leaves negative
                // numbers behind.
                count += std::abs(c);
            }
        }
        // Even ribs only leave the lists of their two nodes and stay in the net, so RibCount()
        // does not change.
        if (count % 2 == 0) {
            removeNodeRib(rib->Node1, rib.get());
            removeNodeRib(rib->Node2, rib.get());
        }
    }
    // Starting from the left, and from the bottom among equal X, traces a surrounding ring before
    // the holes in it, which the inside test relies on. The sort also changes the order GetNode
    // reports, so the indices are renewed.
    std::stable_sort(m_nodes.begin(), m_nodes.end(), [](const auto& l, const auto& r) {
        return l->Point.X < r->Point.X || (l->Point.X == r->Point.X && l->Point.Y < r->Point.Y);
    });
    for (std::size_t i = 0; i < m_nodes.size(); ++i) {
        m_nodes[i]->m_index = static_cast<qsizetype>(i);
    }
    ContourEdges edges;
    for (const auto& node : m_nodes) {
        if (!node->Ribs.isEmpty()) {
            traceContour(node.get(), CounterIndex, edges, Contours, Values1, Values2);
        }
    }
}

void TGeometricNet::traceContour(TGeomNetNode* start, int counterIndex, ContourEdges& edges,
    TModelPointDynMatrix& contours, TDoubleDynMatrix* values1, TDoubleDynMatrix* values2)
{
    // The steepest upward rib of the left-most node.
    TGeomNetRib* rib = nullptr;
    double best = 0;
    for (TGeomNetRib* candidate : std::as_const(start->Ribs)) {
        const double s = steepness(minus(otherEnd(candidate, start)->Point, start->Point));
        if (!rib || s > best) {
            rib = candidate;
            best = s;
        }
    }
    const TModelPoint& p1 = rib->Node1->Point;
    const TModelPoint& p2 = rib->Node2->Point;
    // Tested at the rib's midpoint and not at the start node, because contours may touch each
    // other at nodes.
    const bool inside = edges.contains({(p1.X + p2.X) / 2, (p1.Y + p2.Y) / 2});

    TModelPointDynArray points {start->Point};
    TDoubleDynArray v1 {start->Value1};
    TDoubleDynArray v2 {start->Value2};
    TGeomNetNode* node = start;
    for (;;) {
        TGeomNetNode* next = otherEnd(rib, node);
        // A contour found inside others is reversed at the end, so the comparison with inside
        // refers to the final direction. A count of 1 becomes -3 and a count of 3 becomes -5, both
        // still odd.
        if (counterIndex >= 0 && (rib->Node1 == node) != inside) {
            rib->Counters[counterIndex] = -rib->Counters.at(counterIndex) - 2;
        }
        // Taken from both ends before the next rib is chosen, so each rib is walked once and the
        // loop must end.
        removeNodeRib(node, rib);
        removeNodeRib(next, rib);
        const TModelPoint direction = minus(next->Point, node->Point);
        points.append(next->Point);
        v1.append(next->Value1);
        v2.append(next->Value2);
        node = next;
        if (node == start || node->Ribs.isEmpty()) {
            break;
        }
        // The rib turning most clockwise.
        rib = nullptr;
        // The smallest pseudo-angle keeps to the ring being walked where two rings touch. Arriving
        // at (1, 1) heading right along the square (0, 0)-(1, 1), the way down scores -1 and wins
        // over the square beyond the corner. The old value of best does not matter, as the first
        // candidate is taken regardless.
        for (TGeomNetRib* candidate : std::as_const(node->Ribs)) {
            const double turn = pseudoAngle(direction, minus(otherEnd(candidate, node)->Point, node->Point));
            if (!rib || turn < best) {
                rib = candidate;
                best = turn;
            }
        }
    }
    for (qsizetype i = 0; i + 1 < points.size(); ++i) {
        edges.add(points.at(i), points.at(i + 1));
    }
    // Points and both value arrays are reversed together so that they still match index by index.
    if (inside) {
        std::reverse(points.begin(), points.end());
        std::reverse(v1.begin(), v1.end());
        std::reverse(v2.begin(), v2.end());
    }
    contours.append(points);
    if (values1) {
        values1->append(v1);
    }
    if (values2) {
        values2->append(v2);
    }
}

int TGeometricNet::RibCount()
{
    compact();
    return static_cast<int>(m_ribs.size());
}

TGeomNetRib* TGeometricNet::GetRib(int Index)
{
    compact();
    // The index is checked: at() throws std::out_of_range, also for a negative one, which converts
    // to a huge unsigned number. The net keeps ownership of the rib.
    return m_ribs.at(static_cast<std::size_t>(Index)).get();
}

int TGeometricNet::NodeCount()
{
    compact();
    return static_cast<int>(m_nodes.size());
}

TGeomNetNode* TGeometricNet::GetNode(int Index)
{
    compact();
    return m_nodes.at(static_cast<std::size_t>(Index)).get();
}
