// The version record reader on arbitrary files: every offset and size it
// follows comes from the file.

#include "sx/base/VersionInfo.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    (void)ReadVersionRecord(buffer);
    return 0;
}
