/*
 * Keeps equally sized pictures that AddMasked cuts from strips; icon goes through the virtual
 * image, so a subclass that overrides image changes the icons as well.
 */
#include "sx/controls/ImgLists.h"

#include <QPixmap>

TCustomImageList::TCustomImageList(QObject* owner)
    : QObject(owner)
{
}

void TCustomImageList::SetSize(int width, int height)
{
    if (width == m_width && height == m_height) {
        return;
    }
    // Zero or negative sizes become 1; AddMasked steps by the width and would never finish with 0.
    m_width = std::max(1, width);
    m_height = std::max(1, height);
    m_images.clear();
}

int TCustomImageList::Count() const
{
    return int(m_images.size());
}

QImage TCustomImageList::image(int index) const
{
    return index >= 0 && index < m_images.size() ? m_images[index] : QImage();
}

QIcon TCustomImageList::icon(int index) const
{
    const QImage picture = image(index);
    return picture.isNull() ? QIcon() : QIcon(QPixmap::fromImage(picture));
}

int TCustomImageList::AddMasked(const QImage& strip, QColor mask)
{
    const int first = Count();
    const QImage source = strip.convertToFormat(QImage::Format_ARGB32);
    const QRgb maskRgb = mask.rgb() & RGB_MASK;
    // A strip 40 wide with cells of 16 gives pictures at 0 and 16; at 32 only 8 pixels are left.
    // Rows missing in a low strip stay transparent, extra rows are dropped.
    for (int left = 0; left + m_width <= source.width(); left += m_width) {
        QImage cell(m_width, m_height, QImage::Format_ARGB32);
        cell.fill(Qt::transparent);
        for (int y = 0; y < std::min(m_height, source.height()); ++y) {
            const auto* from = reinterpret_cast<const QRgb*>(source.constScanLine(y)) + left;
            auto* to = reinterpret_cast<QRgb*>(cell.scanLine(y));
            for (int x = 0; x < m_width; ++x) {
                to[x] = (from[x] & RGB_MASK) == maskRgb ? 0 : from[x];
            }
        }
        m_images.append(cell);
    }
    return first;
}

void TCustomImageList::Clear()
{
    m_images.clear();
}
