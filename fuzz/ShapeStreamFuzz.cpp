// The compact shape stream read from arbitrary bytes: a type byte and the body
// of a point, multipoint, polyline or polygon with or without measures and z
// values. A short record, an impossible count or a wrong sum of part lengths
// is refused with an exception, never read beyond the data or allocated for.

#include "sx/figures/ShapeMultiparts.h"

#include <QBuffer>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QBuffer stream;
    stream.setData(reinterpret_cast<const char*>(data), qsizetype(size));
    stream.open(QIODevice::ReadOnly);
    try {
        ReadShapeFromZStream(stream);
    } catch (const Exception&) {
        // Refused: what the reader must do with damaged data.
    }
    return 0;
}
