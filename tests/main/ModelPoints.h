#pragma once

// Model points as Qt's points, so that a test compares and prints them as
// QPointF and QList<QPointF> (for the tests of sx, which know TModelPoint).

#include "sx/base/GeomDefs.h"

#include <QList>
#include <QPointF>

inline QPointF pt(const TModelPoint& p)
{
    return QPointF(p.X, p.Y);
}

inline QList<QPointF> pts(const TModelPointDynArray& points)
{
    QList<QPointF> result;
    result.reserve(points.size());
    for (const TModelPoint& p : points) {
        result.append(pt(p));
    }
    return result;
}
