#pragma once

// Whether the labels a view placed keep clear of the pipes: the pipes and
// pumps in view are rasterised one pixel wide, as QPainter draws them, and
// every label box must hold none of their pixels. Independent of the
// placer's own raster, so that a fault of either shows.

#include "host/app/MapView.h"
#include "host/core/Map.h"
#include "host/map/FeatureStore.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

inline testing::AssertionResult labelsClearOfPipes(const MapView& view, const Map& map)
{
    QImage pipes(view.size(), QImage::Format_Grayscale8);
    pipes.fill(0);
    {
        QPainter painter(&pipes);
        painter.setPen(QPen(Qt::white, 0));
        const FeatureStore& store = map.store();
        for (FeatureStore::Row row = 0; row < store.size(); ++row) {
            const std::int32_t kind = store.kind(row);
            if ((kind != 36 && kind != 98) || store.shape(row) != FeatureShape::Line) {
                continue;
            }
            QPolygonF line;
            for (const QPointF& point : store.points(row)) {
                line.append(view.modelToView(point));
            }
            painter.drawPolyline(line);
        }
    }
    int crossings = 0;
    testing::Message where;
    for (const MapView::PlacedLabel& label : view.placedLabels()) {
        const QRect box = label.box.toAlignedRect() & pipes.rect();
        int covered = 0;
        for (int y = box.top(); y <= box.bottom(); ++y) {
            const uchar* line = pipes.constScanLine(y);
            for (int x = box.left(); x <= box.right(); ++x) {
                covered += line[x] != 0 ? 1 : 0;
            }
        }
        if (covered > 0) {
            ++crossings;
            where << " caption row " << label.row << " (" << covered << " pixels)";
        }
    }
    if (crossings == 0) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << crossings << " of " << view.placedLabels().size()
                                       << " labels cross a pipe:" << where;
}
