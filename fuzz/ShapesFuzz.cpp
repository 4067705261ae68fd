// The point and multipoint shapes read from arbitrary bytes: the first byte
// picks the shape type (point 1, 21, 11; multipoint 8, 28, 18), the rest is
// the figure stream. A shape that reads must write the same record back and
// convert to every point and multipoint type; a damaged record is refused
// with an exception and leaves the shape as it was.

#include "sx/figures/ShapeMultipoints.h"
#include "sx/figures/ShapePoints.h"

#include <QBuffer>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

std::unique_ptr<TShapeFigure> makeShape(std::uint8_t selector)
{
    switch (selector % 6) {
    case 0:
        return std::make_unique<TShapePoint>();
    case 1:
        return std::make_unique<TShapePointM>();
    case 2:
        return std::make_unique<TShapePointZ>();
    case 3:
        return std::make_unique<TShapeMultipoint>();
    case 4:
        return std::make_unique<TShapeMultipointM>();
    default:
        return std::make_unique<TShapeMultipointZ>();
    }
}

QByteArray bytesOf(const TFigure& figure)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    figure.SaveToStream(buffer);
    return buffer.data();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    std::unique_ptr<TShapeFigure> shape = makeShape(data[0]);
    const QByteArray before = bytesOf(*shape);
    QBuffer stream;
    stream.setData(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    stream.open(QIODevice::ReadOnly);
    try {
        shape->LoadFromStream(stream);
    } catch (const Exception&) {
        // Refused: the shape keeps what it had.
        if (bytesOf(*shape) != before) {
            std::abort();
        }
        return 0;
    }
    // What was read writes back as long as it was read. A multipoint writes
    // the very bytes after its head (an older version is written as the
    // current one, and only visibility is taken of the flag word); a
    // point keeps its own point when the one read lies within the comparison
    // tolerance of it.
    const QByteArray written = bytesOf(*shape);
    const qsizetype consumed = stream.pos();
    const QByteArray read = stream.data().left(consumed);
    if (written.size() != consumed) {
        std::abort();
    }
    if (shape->GetBaseShapeType() == 8 && written.mid(12) != read.mid(12)) {
        std::abort();
    }
    for (int target : {1, 21, 11, 8, 28, 18}) {
        const std::unique_ptr<TShapeFigure> converted = ConvertShapeType(shape.get(), target);
        if (!converted || converted->GetShapeType() != target) {
            std::abort();
        }
    }
    return 0;
}
