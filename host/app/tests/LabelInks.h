#pragma once

// The inks the view writes labels in, and how many pixels of a picture
// carry one: current labels in dark blue, stale ones in grey.

#include <QColor>
#include <QImage>

inline const QColor currentLabelInk(20, 20, 90);
inline const QColor staleLabelInk(150, 150, 150);

inline int inkedPixels(const QImage& image, const QColor& ink)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += image.pixelColor(x, y) == ink ? 1 : 0;
        }
    }
    return count;
}
