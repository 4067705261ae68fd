#pragma once

// The bounds of every point of every row of a map's layers, taken one by
// one: what Map::extent must give, for its tests and its benchmark.

#include "host/core/Map.h"

#include <QRectF>

#include <algorithm>

inline QRectF extentPointByPoint(const Map& map)
{
    bool any = false;
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    for (const MapLayer* layer : map.layers()) {
        for (const FeatureStore::Row row : layer->rows()) {
            for (const QPointF& point : map.store().points(row)) {
                left = any ? std::min(left, point.x()) : point.x();
                top = any ? std::min(top, point.y()) : point.y();
                right = any ? std::max(right, point.x()) : point.x();
                bottom = any ? std::max(bottom, point.y()) : point.y();
                any = true;
            }
        }
    }
    return any ? QRectF(QPointF(left, top), QPointF(right, bottom)) : QRectF();
}
