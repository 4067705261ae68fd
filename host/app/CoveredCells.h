#pragma once

// Which pixels of a drawing already hold a mark of each style: at a scale
// where thousands of features fall on one pixel, a symbol or a pipe's dot is
// drawn only where the same mark is not yet, so that drawing costs follow
// the pixels of the view rather than the features on the map.

#include <QPointF>
#include <QRectF>

#include <cmath>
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
    // Inline: a whole map of a million nodes claims a few million pixels a drawing.
    bool claim(const QPointF& at, int style)
    {
        std::size_t index = 0;
        if (style < 0 || style >= StyleCount || !cell(at, index)) {
            return true;
        }
        const auto bit = static_cast<std::uint16_t>(1u << style);
        if ((m_styles[index] & bit) != 0) {
            return false;
        }
        m_styles[index] |= bit;
        return true;
    }
    bool isCovered(const QPointF& at, int style) const;

private:
    bool cell(const QPointF& at, std::size_t& index) const
    {
        const double x = std::floor(at.x() - m_area.left());
        const double y = std::floor(at.y() - m_area.top());
        // Also false for NaN.
        if (!(x >= 0 && x < m_width && y >= 0 && y < m_height)) {
            return false;
        }
        index = static_cast<std::size_t>(y) * static_cast<std::size_t>(m_width) + static_cast<std::size_t>(x);
        return true;
    }

    QRectF m_area;
    int m_width = 0;
    int m_height = 0;
    std::vector<std::uint16_t> m_styles;
};
