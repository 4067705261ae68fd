// A database field shown in the property tree: the picture reader takes a
// blob that may carry the 8-byte graphic header and a bitmap after it, and the
// hex dump lays out whatever bytes a binary field holds. Neither may crash,
// read outside the blob or take memory the blob's length does not justify.

#include "sx/editors/PrpTrees.h"

#include <QByteArray>
#include <QRect>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray blob(reinterpret_cast<const char*>(data), qsizetype(size));
    const QImage picture = PictureFromField(blob);
    if (!picture.isNull()) {
        FitPictureRect(picture.size(), QRect(0, 0, 200, 60));
    }
    BinaryDumpLines(blob, QRect(0, 0, 300, 205));
    return 0;
}
