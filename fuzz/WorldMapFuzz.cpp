// The world outline's reader on arbitrary bytes: every count is bounded by what
// is left before anything is allocated, a malformed layout raises
// EProjectionError, and what reads is drawn through a projection.

#include "sx/geometry/Projctns.h"

#include <QImage>
#include <QPainter>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const TWorldMap map(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
        static QImage image(64, 32, QImage::Format_RGB32);
        QPainter painter(&image);
        TPointEllipticIsometricPseudocylinderProjection projection;
        DrawWorldMap(map, painter, image.rect(), &projection);
    } catch (const EProjectionError&) {
        // A malformed layout: refused, as it should be.
    }
    return 0;
}
