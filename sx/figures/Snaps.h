#pragma once

// Snap targets: the places of figures the cursor can snap to (points,
// segments with their midpoints and ends), each answering the nearest
// snapping point within a distance and its bounding rectangle, and the snap
// registry that collects them: an owning list of all targets, R-trees of the
// point and of the segment targets, the names the targets carry, the counts
// of points and segments added, and a lock held while a target is added.
//
// Kinds: 0 a point of a figure, 1 an end point of a segment, 2 a segment's
// midpoint, 4 a segment.

#include "sx/base/GeomDefs.h"
#include "sx/geometry/RTrees.h"

#include <QRecursiveMutex>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

enum TSnapKind : std::uint8_t { skPoint = 0, skSegmentEnd = 1, skSegmentMiddle = 2, skSegment = 4 };

class TSnapObject
{
public:
    virtual ~TSnapObject() = default;
    // The snapping point within maxDistance of point; the undefined point when out of reach.
    virtual TModelPoint Nearest(const TModelPoint& point, double maxDistance) const = 0;
    virtual TFlatRect GetBounds() const = 0;

    std::uint8_t Kind = skPoint;
    QString Name;
    std::int32_t Tag = 0;
};

class TPointSnapObject final : public TSnapObject
{
public:
    TModelPoint Nearest(const TModelPoint& point, double maxDistance) const override;
    TFlatRect GetBounds() const override { return PointRect(Point); }

    TModelPoint Point {0, 0};
};

class TSegmentSnapObject final : public TSnapObject
{
public:
    TModelPoint Nearest(const TModelPoint& point, double maxDistance) const override;
    TFlatRect GetBounds() const override { return RectFromTwoPoints(P1, P2); }

    TModelPoint P1 {0, 0};
    TModelPoint P2 {0, 0};
};

// An R-tree of snap targets by their bounds.
class TSnapTree final : public TRectTree
{
public:
    void GetItemRect(void* item, TDoubleRect& rect) const override
    {
        rect = static_cast<const TSnapObject*>(item)->GetBounds();
    }
};

class TSnapRegistry
{
public:
    TSnapRegistry() = default;
    TSnapRegistry(const TSnapRegistry&) = delete;
    TSnapRegistry& operator=(const TSnapRegistry&) = delete;

    // The target nearest to point within maxDistance and its snapping point;
    // null when none is in reach. On equal distances point targets win over
    // segments.
    const TSnapObject* FindNearest(const TModelPoint& point, double maxDistance, TModelPoint* snapped) const;

    // Every target in the order added.
    const std::vector<TSnapObject*>& Targets() const { return m_targets; }
    const std::vector<TSegmentSnapObject*>& Segments() const { return m_segments; }
    const QStringList& Names() const { return m_names; }
    int PointCount() const { return m_pointCount; }
    int SegmentCount() const { return m_segmentCount; }
    // Held while a target is added; the routines below take it themselves.
    QRecursiveMutex& Lock() { return m_lock; }

private:
    friend TPointSnapObject* AddSnapPointTarget(
        TSnapRegistry&, const TModelPoint&, const QString&, std::int32_t, std::uint8_t);
    friend void AddNamedSnapPoint(TSnapRegistry&, const TModelPoint&, const QString&, std::int32_t);
    friend TSegmentSnapObject* AddSnapSegmentEx(TSnapRegistry&, const TModelPoint&, const TModelPoint&, const QString&,
        const QString&, const QString&, std::uint32_t, std::int32_t);
    friend void SetSnapTargetName(TSnapRegistry&, TSnapObject*, const QString&);

    // The targets live in blocks of their kind, which never move them.
    std::deque<TPointSnapObject> m_pointStore;
    std::deque<TSegmentSnapObject> m_segmentStore;
    std::vector<TSnapObject*> m_targets;
    TSnapTree m_pointTree;
    TSnapTree m_segmentTree;
    QStringList m_names;
    int m_pointCount = 0;
    int m_segmentCount = 0;
    QRecursiveMutex m_lock;
    std::vector<TSegmentSnapObject*> m_segments;
};

// Flags of AddSnapSegmentEx: leave out the target of P1, of P2.
enum : std::uint32_t { sfNoFirstEnd = 1, sfNoSecondEnd = 2 };

// A point target of kind 0; the registry's point count grows by one.
void AddNamedSnapPoint(TSnapRegistry& registry, const TModelPoint& point, const QString& name, std::int32_t tag);
void AddSnapPoint(TSnapRegistry& registry, const TModelPoint& point, std::int32_t tag);
// A segment target with its midpoint and, unless the flags leave them out,
// its end points (those carry Tag 0 and do not count as points).
TSegmentSnapObject* AddSnapSegmentEx(TSnapRegistry& registry, const TModelPoint& p1, const TModelPoint& p2,
    const QString& name, const QString& name1, const QString& name2, std::uint32_t flags, std::int32_t tag);
void AddSnapSegment(TSnapRegistry& registry, const TModelPoint& p1, const TModelPoint& p2, std::int32_t tag);
// The common step of every point target.
TPointSnapObject* AddSnapPointTarget(
    TSnapRegistry& registry, const TModelPoint& point, const QString& name, std::int32_t tag, std::uint8_t kind);
// With a target and a non-empty name: the name joins the registry's names and becomes the target's.
void SetSnapTargetName(TSnapRegistry& registry, TSnapObject* target, const QString& name);
