// The sample files of the input-mask editor: the lines read and checked, and
// each sample's mask split, translated for the test edit and laid over its
// sample input as the list draws it. Every count the reader meets must be
// bounded by the bytes present.

#include "sx/databases/EditMasks.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QStringList lines;
    try {
        lines = ReadMaskSamples(buffer);
    } catch (const EInvalidOperation&) {
        // Refused: what the reader must do with a line that has no mask.
        return 0;
    }
    for (const QString& line : lines) {
        QString mask;
        if (!SampleMask(line, mask)) {
            continue;
        }
        const QString drawn = FormatMaskText(WithoutSavedLiterals(mask), SampleInput(line));
        const QString qtMask = QtInputMask(mask);
        const TEditMaskParts parts = SplitEditMask(mask);
        // A mask rebuilt from its parts splits into the same parts.
        const TEditMaskParts again = SplitEditMask(BuildEditMask(parts.characters, parts.save, parts.blank));
        if (again.characters != parts.characters || again.save != parts.save || again.blank != parts.blank) {
            __builtin_trap();
        }
        (void)drawn;
        (void)qtMask;
        (void)SampleDescription(line);
    }
    return 0;
}
