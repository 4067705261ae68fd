/*
 * Fills the snap registry and answers which target lies nearest to a point. Each added target goes
 * into its store, the common list and the tree of its kind, and its name, if it has one, into the
 * name list. A segment also brings in separate point targets for its middle and ends. A search
 * takes rough candidates from both trees by their rectangles, then lets each one's Nearest decide
 * by true distance.
 */
#include "sx/figures/Snaps.h"

#include <QMutexLocker>

#include <cmath>

namespace {

// Projects p on the line through a and b, with t as the fraction of the way from a. Clamping t
// keeps the result on the segment: for a (0,0), b (10,0) and p (12,3), t is 120/100, cut to 1,
// which gives (10,0).
TModelPoint nearestOnSegment(const TModelPoint& p, const TModelPoint& a, const TModelPoint& b)
{
    const double dx = b.X - a.X;
    const double dy = b.Y - a.Y;
    const double length2 = dx * dx + dy * dy;
    // With both ends equal the division below would be 0/0.
    if (length2 == 0) {
        return a;
    }
    const double t = std::clamp(((p.X - a.X) * dx + (p.Y - a.Y) * dy) / length2, 0.0, 1.0);
    return {a.X + t * dx, a.Y + t * dy};
}

TModelPoint withinReach(const TModelPoint& candidate, const TModelPoint& point, double maxDistance)
{
    // The limit is inclusive: a candidate exactly maxDistance away still counts.
    return ModelDistance(candidate, point) <= maxDistance ? candidate : UndefinedPoint;
}

} // namespace

TModelPoint TPointSnapObject::Nearest(const TModelPoint& point, double maxDistance) const
{
    return withinReach(Point, point, maxDistance);
}

TModelPoint TSegmentSnapObject::Nearest(const TModelPoint& point, double maxDistance) const
{
    return withinReach(nearestOnSegment(point, P1, P2), point, maxDistance);
}

void SetSnapTargetName(TSnapRegistry& registry, TSnapObject* target, const QString& name)
{
    if (!target || name.isEmpty()) {
        return;
    }
    // No lock is taken here, so the caller must hold it. Equal names are appended again, not
    // merged.
    registry.m_names.append(name);
    target->Name = name;
}

TPointSnapObject* AddSnapPointTarget(
    TSnapRegistry& registry, const TModelPoint& point, const QString& name, std::int32_t tag, std::uint8_t kind)
{
    QMutexLocker lock(&registry.m_lock);
    TPointSnapObject* result = &registry.m_pointStore.emplace_back();
    result->Tag = tag;
    result->Kind = kind;
    result->Point = point;
    registry.m_targets.push_back(result);
    SetSnapTargetName(registry, result, name);
    // The point must be set before this, because the tree gets the target's rectangle from it.
    registry.m_pointTree.Add(result, 0);
    return result;
}

void AddNamedSnapPoint(TSnapRegistry& registry, const TModelPoint& point, const QString& name, std::int32_t tag)
{
    QMutexLocker lock(&registry.m_lock);
    // This call locks again on the same thread, which works only because the mutex is recursive.
    AddSnapPointTarget(registry, point, name, tag, skPoint);
    ++registry.m_pointCount;
}

void AddSnapPoint(TSnapRegistry& registry, const TModelPoint& point, std::int32_t tag)
{
    AddNamedSnapPoint(registry, point, QString(), tag);
}

TSegmentSnapObject* AddSnapSegmentEx(TSnapRegistry& registry, const TModelPoint& p1, const TModelPoint& p2,
    const QString& name, const QString& name1, const QString& name2, std::uint32_t flags, std::int32_t tag)
{
    // The shared lists change only under the lock, the segment's own entry included.
    QMutexLocker lock(&registry.m_lock);
    ++registry.m_segmentCount;
    TSegmentSnapObject* result = &registry.m_segmentStore.emplace_back();
    result->Kind = skSegment;
    result->Tag = tag;
    result->P1 = p1;
    result->P2 = p2;
    registry.m_targets.push_back(result);
    SetSnapTargetName(registry, result, name);
    registry.m_segmentTree.Add(result, 0);
    registry.m_segments.push_back(result);

    // The middle and the ends get a name even when the segment has none. With no flags, an unnamed
    // segment thus adds three names to the list and a named one four.
    const QString middleName
        = name.isEmpty() ? QStringLiteral("Середина отрезка") : QStringLiteral("Середина: %1").arg(name);
    AddSnapPointTarget(registry, MidPoint(p1, p2), middleName, 0, skSegmentMiddle);
    const QString plainName = name.isEmpty() ? QStringLiteral("Отрезок") : name;
    if (!(flags & sfNoFirstEnd)) {
        AddSnapPointTarget(registry, p1, name1.isEmpty() ? plainName : name1, 0, skSegmentEnd);
    }
    if (!(flags & sfNoSecondEnd)) {
        AddSnapPointTarget(registry, p2, name2.isEmpty() ? plainName : name2, 0, skSegmentEnd);
    }
    return result;
}

void AddSnapSegment(TSnapRegistry& registry, const TModelPoint& p1, const TModelPoint& p2, std::int32_t tag)
{
    AddSnapSegmentEx(registry, p1, p2, QString(), QString(), QString(), 0, tag);
}

const TSnapObject* TSnapRegistry::FindNearest(const TModelPoint& point, double maxDistance, TModelPoint* snapped) const
{
    const TDoubleRect search = PointSquareRect(point, maxDistance);
    const TSnapObject* best = nullptr;
    double bestDistance = UndefinedValue;
    TModelPoint bestPoint = UndefinedPoint;
    // Points are searched first and the comparison below is strict, so a segment at the same
    // distance as its own end cannot replace it.
    for (const TSnapTree* tree : {&m_pointTree, &m_segmentTree}) {
        QList<void*> found;
        // Searching only reads; the tree inserts what it queued first.
        const_cast<TSnapTree*>(tree)->Collect(search, found, TRectTree::TouchRelation);
        for (void* item : found) {
            const auto* target = static_cast<const TSnapObject*>(item);
            // Touching rectangles do not prove reach: for a segment (0,0)-(10,10), the point (9,1)
            // lies inside its bounds, yet the nearest place is (5,5), about 5.66 away.
            const TModelPoint candidate = target->Nearest(point, maxDistance);
            if (IsUndefinedPoint(candidate)) {
                continue;
            }
            const double distance = ModelDistance(candidate, point);
            if (distance < bestDistance) {
                best = target;
                bestDistance = distance;
                bestPoint = candidate;
            }
        }
    }
    // Also written on a miss, when it receives the undefined point.
    if (snapped) {
        *snapped = bestPoint;
    }
    return best;
}
