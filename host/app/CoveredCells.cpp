/*
 * Sizes and clears the grid of style bits, and looks up a pixel without claiming it.
 */
#include "host/app/CoveredCells.h"

#include <cmath>

void CoveredCells::reset(const QRectF& area)
{
    m_area = area;
    // Rounded up, so a partial pixel has a cell: width 10.2 gives 11.
    m_width = std::max(0, static_cast<int>(std::ceil(area.width())));
    m_height = std::max(0, static_cast<int>(std::ceil(area.height())));
    m_styles.assign(static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height), 0);
}

bool CoveredCells::isCovered(const QPointF& at, int style) const
{
    std::size_t index = 0;
    return style >= 0 && style < StyleCount && cell(at, index) && (m_styles[index] & (1u << style)) != 0;
}
