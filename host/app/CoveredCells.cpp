#include "host/app/CoveredCells.h"

#include <cmath>

void CoveredCells::reset(const QRectF& area)
{
    m_area = area;
    m_width = std::max(0, static_cast<int>(std::ceil(area.width())));
    m_height = std::max(0, static_cast<int>(std::ceil(area.height())));
    m_styles.assign(static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height), 0);
}

bool CoveredCells::cell(const QPointF& at, std::size_t& index) const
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

bool CoveredCells::claim(const QPointF& at, int style)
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

bool CoveredCells::isCovered(const QPointF& at, int style) const
{
    std::size_t index = 0;
    return style >= 0 && style < StyleCount && cell(at, index) && (m_styles[index] & (1u << style)) != 0;
}
