#pragma once

// Small text services: hexadecimal dumps, byte sizes in binary units, the
// string hash of the small hash tables, the reversible scrambling of passwords
// kept in settings, blank strings and two choice functions.

#include <QByteArrayView>
#include <QString>

#include <cstdint>

// Flags of FormatHexDumpLine.
enum THexDumpFlag : int {
    hdAddress = 1, // the address in front, followed by two blanks
    hdChars = 2, // two blanks and the bytes as characters at the end
    hdDotControls = 4, // bytes below 32 shown as "." in the character part
};

// Count blanks; empty for Count below 1.
QString StringOfSpaces(int count);

// Two upper-case hexadecimal digits, the high half first.
QString ByteToHex(std::uint8_t value);

// One line of a hexadecimal dump of up to Count bytes of Data. The hexadecimal
// part of a short last line is padded so that its columns line up with a full
// line. The address has 4 digits when Size is at most 65535 and 8 otherwise.
QString FormatHexDumpLine(std::uint32_t address, std::int64_t size, int count, int flags, QByteArrayView data);

// "1,5 Кб": the size in the largest binary unit (up to petabytes) that does
// not exceed it, with Decimals decimals, the process-wide decimal separator
// (GeomDefs.h) and no digit groups.
QString FormatByteSize(int decimals, std::int64_t size);

// 0 for an empty text, otherwise (length + sum of UTF-16 code units) mod
// Modulus. A modulus below 1 gives 0.
int StringHash(const QString& text, int modulus);

// A reversible scrambling for storage, not encryption: only the low 8 bits of
// each character survive, and the scrambled characters lie from 73 to 328.
QString ScramblePassword(const QString& password);
QString UnscramblePassword(const QString& scrambled);

inline int SelectInteger(bool condition, int a, int b)
{
    return condition ? a : b;
}
inline QString SelectString(bool condition, const QString& a, const QString& b)
{
    return condition ? a : b;
}
