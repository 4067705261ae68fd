// The readers of a clip region's border from outside: the memory image (first input byte even) and the
// property-stream form in the legacy binary format (odd). Whatever the counts and coordinates, reading must
// end in the region or in the library's own exceptions, a failed read must leave the border as it was, and the
// region read must smooth and clip a painter.

#include "sx/base/PrpStrms.h"
#include "sx/base/PrpStrmsOld.h"
#include "sx/figures/ClipRegions.h"
#include "sx/geometry/Coords.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <cstdint>

namespace {

QByteArray imageOf(const TClipRegion& region)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    TClipRegion::WriteClipRegionImage(&region, buffer);
    return buffer.data();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    TClipRegion region;
    // A border that a failed read must leave alone.
    region.Border().SetParts({{{1, 1}, {2, 1}, {2, 2}}});
    const QByteArray before = imageOf(region);
    try {
        if (data[0] % 2 == 0) {
            QBuffer buffer;
            buffer.setData(bytes);
            buffer.open(QIODevice::ReadOnly);
            region.ReadClipRegionImage(buffer);
        } else {
            QBuffer buffer;
            buffer.setData(bytes);
            buffer.open(QIODevice::ReadOnly);
            auto stream = OpenPropertyStreamOnStream(buffer, QString(), true, &PropertyStreamOldClass());
            if (!stream) {
                return 0;
            }
            region.LoadFromStream(*stream, data[0] % 4 == 1);
        }
    } catch (const Exception&) {
        if (imageOf(region) != before) {
            __builtin_trap();
        }
        return 0;
    }
    // Every mode over what was read.
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    TPaintFlatTransformator transformator(TRect {0, 0, 32, 32}, TFlatPoint {0, 32}, 0.5, 1, luMetre);
    for (std::uint8_t mode = 0; mode < 4; ++mode) {
        region.SetSmoothMode(mode);
        const TSavedClip saved = region.SelectClip(painter, transformator);
        painter.fillRect(0, 0, 32, 32, Qt::black);
        TClipRegion::RestoreClip(painter, saved);
    }
    return 0;
}
