#pragma once

// Which pixels of a drawing already hold a mark of each style: at a scale
// where thousands of features fall on one pixel, a symbol or a pipe's dot is
// drawn only where the same mark is not yet, so that drawing costs follow
// the pixels of the view rather than the features on the map.

#include <QPointF>
#include <QRectF>

#include <cstdint>
#include <vector>

class CoveredCells
{
public:
    // How many styles the cells tell apart.
    static constexpr int StyleCount = 16;

    // Starts anew over area, one cell a pixel, none covered; keeps the memory.
    void reset(const QRectF& area);
    // Covers the pixel at for style; false when it was covered for style
    // already. A point beyond the area is never covered (what lies there is
    // drawn, and clipped, as before).
    bool claim(const QPointF& at, int style);
    bool isCovered(const QPointF& at, int style) const;

private:
    bool cell(const QPointF& at, std::size_t& index) const;

    QRectF m_area;
    int m_width = 0;
    int m_height = 0;
    std::vector<std::uint16_t> m_styles;
};
