#pragma once

// A planar graph built from line work, and the closed contours traced out of it.
//
// Polylines and polygons are added vertex by vertex. Vertices are snapped to a grid of Tolerance / 10 and
// merged with a node within 100 * Tolerance; segments are split where they pass through nodes or cross other
// segments, and every edge (a rib) counts, per input class (counter), how many input segments ran along it.
// GetContours then walks the ribs of odd count, which resolves overlaps and self-intersections by the even-odd
// rule: outer rings come clockwise, holes counter-clockwise, each closed ring ending on its first point again.
// Each node carries two values (a shape's measures and heights) that crossings interpolate along both segments.
//
// Use: SetExtent, AddPolyline or AddParts (any number of times), ProcessSegments, BuildNodeRibs, optionally
// RemoveCollinearNodes, then GetContours once. Modified tells whether the input's topology had to change.

#include "platform/core/Exception.h"
#include "sx/base/GeomDefs.h"
#include "sx/geometry/RTrees.h"

#include <QList>

#include <cstdint>
#include <memory>
#include <vector>

TV_DECLARE_EXCEPTION(EForbidNodeDuplicates, Exception);
TV_DECLARE_EXCEPTION(EForbidSegmentCross, Exception);

class TGeomNetRib;

class TGeomNetNode
{
public:
    TGeomNetNode(const TModelPoint& Point, double Value1, double Value2);

    TModelPoint Point;
    double Value1;
    double Value2;
    // The ribs meeting here; filled by TGeometricNet::BuildNodeRibs.
    QList<TGeomNetRib*> Ribs;
    // A working count while the arrays are built.
    int RibCount = 0;

private:
    friend class TGeometricNet;
    qsizetype m_index = -1;
};

class TGeomNetRib
{
public:
    // Counters all 0.
    TGeomNetRib(int CounterCount, TGeomNetNode* Node1, TGeomNetNode* Node2);

    // The bounds of the two end points.
    void UpdateRect();

    TGeomNetNode* Node1;
    TGeomNetNode* Node2;
    // Per input class, how many segments ran along the rib. GetContours rewrites the traced one (below).
    TIntegerDynArray Counters;
    // Kept for the rib tree: change it only while the rib is out of the tree.
    TDoubleRect Rect;

private:
    friend class TGeometricNet;
    qsizetype m_index = -1;
};

class TGeometricNet
{
public:
    // A CounterCount below 1 is taken as 1.
    explicit TGeometricNet(int CounterCount);
    ~TGeometricNet();
    TGeometricNet(const TGeometricNet&) = delete;
    TGeometricNet& operator=(const TGeometricNet&) = delete;

    // Options: EForbidNodeDuplicates when a vertex meets an existing node, EForbidSegmentCross when two segments
    // cross.
    bool ForbidNodeDuplicates = false;
    bool ForbidSegmentCross = false;

    double Tolerance() const { return m_tolerance; }
    int CounterCount() const { return m_counterCount; }
    bool Modified() const { return m_modified; }

    // Tolerance := 1e-9 times the larger side of Extent. Call it before adding geometry.
    void SetExtent(const TModelRect& Extent);
    // AddPolyline for every part with that part's rows of the value matrices (each optional).
    void AddParts(const TModelPointDynMatrix& Parts, const TDoubleDynMatrix* Values1, bool Closed, int CounterIndex,
        const TDoubleDynMatrix* Values2 = nullptr);
    // Every vertex becomes a node and consecutive vertices queue a segment (a closed part also the last with the
    // first). Nothing for fewer than 2 points, or 3 when Closed. Missing values are 0. CounterIndex is not
    // checked: callers keep it below CounterCount.
    void AddPolyline(int Count, const TModelPoint* Points, bool Closed, int CounterIndex,
        const double* Values1 = nullptr, const double* Values2 = nullptr);
    // Inserts the queued segments, splitting at nodes and crossings, until none is left.
    void ProcessSegments();
    // Fills every node's rib array, in rib-list order.
    void BuildNodeRibs();
    // With at most two counters: removes each node between exactly two ribs of equal counters that lies inside
    // the segment joining its neighbours. Needs the rib arrays.
    void RemoveCollinearNodes();
    // Traces the ribs of odd count for CounterIndex (with CounterIndex < 0, of odd sum of all counters' absolute
    // values) into Contours, with the nodes' values in the same shape when asked for. Consumes the rib arrays;
    // with CounterIndex >= 0 each traced rib's counter becomes -count - 2 where the contour runs from its Node1
    // to its Node2, so that its parity stays and its sign tells the direction.
    void GetContours(int CounterIndex, TModelPointDynMatrix& Contours, TDoubleDynMatrix* Values1 = nullptr,
        TDoubleDynMatrix* Values2 = nullptr);

    // The node at P, existing or new. EForbidNodeDuplicates for an existing one with ForbidNodeDuplicates set.
    TGeomNetNode* AddNode(const TModelPoint& P, double Value1 = 0, double Value2 = 0);
    // The rib between two nodes, existing or new; nil for the same node.
    TGeomNetRib* AddRib(TGeomNetNode* A, TGeomNetNode* B);
    // The node nearest P within 100 * Tolerance on either axis, or nil.
    TGeomNetNode* FindNode(const TModelPoint& P);
    // P on the snap grid of Tolerance / 10; unchanged while Tolerance is 0.
    TModelPoint SnapPoint(const TModelPoint& P) const;

    int RibCount();
    TGeomNetRib* GetRib(int Index);
    int NodeCount();
    TGeomNetNode* GetNode(int Index);

private:
    struct Segment
    {
        TGeomNetNode* A;
        TGeomNetNode* B;
        int CounterIndex;
    };
    class NodeTree;
    class RibTree;
    struct ContourEdges;

    void queueSegment(TGeomNetNode* a, TGeomNetNode* b, int counterIndex);
    void insertSegment(const Segment& segment);
    bool collectChain(const Segment& segment, const TDoubleRect& box, QList<TGeomNetNode*>& chain);
    TGeomNetRib* findRib(TGeomNetNode* a, TGeomNetNode* b, const TDoubleRect& box);
    void splitAtCrossings(const Segment& segment, const TDoubleRect& box, QList<TGeomNetNode*>& chain);
    void splitRibsAt(TGeomNetNode* node);
    TGeomNetRib* newRib(TGeomNetNode* a, TGeomNetNode* b);
    void freeRib(TGeomNetRib* rib);
    void freeNode(TGeomNetNode* node);
    void compact();
    void traceContour(TGeomNetNode* start, int counterIndex, ContourEdges& edges, TModelPointDynMatrix& contours,
        TDoubleDynMatrix* values1, TDoubleDynMatrix* values2);

    double m_tolerance = 0;
    int m_counterCount;
    bool m_modified = false;
    // Removal leaves a hole that compact() closes, so the lists keep their order and removal stays cheap.
    std::vector<std::unique_ptr<TGeomNetRib>> m_ribs;
    std::vector<std::unique_ptr<TGeomNetNode>> m_nodes;
    bool m_holes = false;
    std::unique_ptr<NodeTree> m_nodeTree;
    std::unique_ptr<RibTree> m_ribTree;
    std::vector<Segment> m_queue;
    // Scratch lists of the searches, kept so that they allocate only while they grow.
    QList<void*> m_found;
    QList<void*> m_foundRibs;
    QList<void*> m_crossing;
    QList<TGeomNetNode*> m_chain;
};
