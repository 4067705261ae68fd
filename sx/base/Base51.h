#pragma once

// Bytes as text that can stand in an XML attribute: zlib-compressed (RFC 1950,
// level 9) and written with the 51 letters from "A" (65) to "s" (115), three
// letters for every two bytes (a little-endian word w as w mod 51, w div 51
// mod 51, w div 2601 mod 51) and two for an odd last byte. No padding, no
// separators. The functions keep no state.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>

QString EncodeBase51(const void* buffer, std::int64_t count);
inline QString EncodeBase51(QByteArrayView bytes)
{
    return EncodeBase51(bytes.data(), bytes.size());
}

// The byte count a text of its length stands for: (L div 3) * 2, plus 1 when
// L mod 3 is not 0.
std::int64_t Base51DecodedSize(const QString& text);

// Decodes into Count bytes. False, with the buffer untouched, when the text
// does not have the length the encoding of Count bytes has. Letters are not
// validated: any character counts by its code.
bool DecodeBase51(const QString& text, void* buffer, std::int64_t count);

QString CompressToBase51(const void* buffer, std::int64_t count);
inline QString CompressToBase51(QByteArrayView bytes)
{
    return CompressToBase51(bytes.data(), bytes.size());
}

// Decodes and inflates into the caller's buffer of Count bytes, filling at
// most Count of them; inflation stops there, so a block that claims to expand
// beyond the buffer costs no more than the buffer. A block that ends sooner
// fills only the front of the buffer; Produced, when given, tells how much.
// False for damaged data or a text whose length no encoding produces; never
// raises.
bool DecompressFromBase51(const QString& text, void* buffer, std::int64_t count, std::int64_t* produced = nullptr);
