#pragma once

// An image list for the toolbar tests: every image a distinct 16 by 16
// picture drawn from its index (no text, so pictures do not depend on fonts).

#include "sx/controls/ImgLists.h"

#include <QPainter>

inline void fillToolbarTestImages(TCustomImageList& list, int count)
{
    QImage strip(16 * count, 16, QImage::Format_RGB32);
    strip.fill(QColor(255, 0, 255));
    QPainter painter(&strip);
    for (int i = 0; i < count; ++i) {
        const int x = i * 16;
        const QColor colour = QColor::fromHsv((i * 37) % 360, 200, 60 + (i * 13) % 160);
        painter.setPen(colour.darker());
        painter.setBrush(colour);
        switch (i % 3) {
        case 0:
            painter.drawRect(x + 2, 2, 11, 11);
            break;
        case 1:
            painter.drawEllipse(x + 2, 2, 11, 11);
            break;
        default: {
            const QPoint triangle[] = {{x + 8, 1}, {x + 14, 14}, {x + 1, 14}};
            painter.drawPolygon(triangle, 3);
        }
        }
        painter.fillRect(x + 6, 6, 1 + i % 4, 1 + (i / 4) % 4, Qt::white);
    }
    painter.end();
    list.AddMasked(strip, QColor(255, 0, 255));
}
