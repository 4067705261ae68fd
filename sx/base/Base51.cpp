/*
 * Converts bytes to text in base 51 and back, either directly or with zlib compression in between.
 * Two bytes become three characters and a last odd byte becomes two, the lowest digit first, using
 * the 51 consecutive characters from 'A' to 's'. Compressing packs the data first and encodes the
 * result; decompressing decodes the text and inflates it into the caller's buffer. The text holds
 * no byte count, so the caller must supply the size of the data or of the buffer.
 */
#include "sx/base/Base51.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>

namespace {

constexpr char16_t FirstLetter = u'A';
// The cube of 51 is 132651, enough for the 65536 values of two bytes, and its square, 2601, is
// enough for one byte.
constexpr int Radix = 51;

// Five bytes make two pairs and a rest: 2 * 3 + 2 = 8 characters.
std::int64_t encodedLength(std::int64_t count)
{
    return count / 2 * 3 + 2 * (count % 2);
}

// zlib counts in 32-bit units; larger blocks go through in slices.
constexpr uInt MaxSlice = std::numeric_limits<uInt>::max() / 2;

} // namespace

QString EncodeBase51(const void* buffer, std::int64_t count)
{
    if (count <= 0) {
        return {};
    }
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    // The characters start out undefined; the loop and the tail below together write exactly this
    // many.
    QString text(encodedLength(count), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    std::int64_t i = 0;
    for (; i + 1 < count; i += 2) {
        // The first byte is the low one. Bytes 1 and 2 give 513, with digits 3, 10 and 0, written
        // as "DKA".
        const unsigned word = bytes[i] | (unsigned(bytes[i + 1]) << 8);
        *out++ = char16_t(FirstLetter + word % Radix);
        *out++ = char16_t(FirstLetter + word / Radix % Radix);
        *out++ = char16_t(FirstLetter + word / (Radix * Radix) % Radix);
    }
    if (i < count) {
        const unsigned byte = bytes[i];
        *out++ = char16_t(FirstLetter + byte % Radix);
        *out++ = char16_t(FirstLetter + byte / Radix % Radix);
    }
    return text;
}

std::int64_t Base51DecodedSize(const QString& text)
{
    const std::int64_t length = text.size();
    // Eight characters give 5 bytes. Seven also give 5, but DecodeBase51 rejects that length
    // because 5 bytes need 8.
    return length / 3 * 2 + (length % 3 != 0 ? 1 : 0);
}

bool DecodeBase51(const QString& text, void* buffer, std::int64_t count)
{
    // The exact match keeps the reads below within the text. The buffer must have room for count
    // bytes.
    if (count < 0 || text.size() != encodedLength(count)) {
        return false;
    }
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    const char16_t* in = reinterpret_cast<const char16_t*>(text.constData());
    auto digit = [](char16_t c) { return int(c) - int(FirstLetter); };
    std::int64_t i = 0;
    for (; i + 1 < count; i += 2, in += 3) {
        const int word = digit(in[2]) * Radix * Radix + digit(in[1]) * Radix + digit(in[0]);
        bytes[i] = std::uint8_t(word);
        bytes[i + 1] = std::uint8_t(word >> 8);
    }
    if (i < count) {
        bytes[i] = std::uint8_t(digit(in[1]) * Radix + digit(in[0]));
    }
    return true;
}

QString CompressToBase51(const void* buffer, std::int64_t count)
{
    const uLong size = uLong(std::max<std::int64_t>(count, 0));
    QByteArray packed(qsizetype(compressBound(size)), Qt::Uninitialized);
    // Holds the capacity going in and the actual packed length coming out; only that many bytes
    // are encoded.
    uLongf packedSize = uLongf(packed.size());
    const Bytef* source = size > 0 ? static_cast<const Bytef*>(buffer) : reinterpret_cast<const Bytef*>("");
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, source, size, Z_BEST_COMPRESSION) != Z_OK) {
        throw std::bad_alloc();
    }
    return EncodeBase51(packed.constData(), std::int64_t(packedSize));
}

bool DecompressFromBase51(const QString& text, void* buffer, std::int64_t count, std::int64_t* produced)
{
    if (produced) {
        *produced = 0;
    }
    // Allocating the packed data can throw; the handler below turns that into false.
    try {
        QByteArray packed(qsizetype(Base51DecodedSize(text)), Qt::Uninitialized);
        if (!DecodeBase51(text, packed.data(), packed.size())) {
            return false;
        }
        z_stream zs {};
        if (inflateInit(&zs) != Z_OK) {
            return false;
        }
        const auto* in = reinterpret_cast<const Bytef*>(packed.constData());
        std::int64_t inLeft = packed.size();
        auto inflateInto = [&](Bytef* out, std::int64_t& outLeft) {
            int status = Z_OK;
            while (outLeft > 0) {
                // Refilled only once zlib has used up the previous slice. The input position is
                // shared between calls, so the second call continues where the first stopped.
                if (zs.avail_in == 0 && inLeft > 0) {
                    const uInt slice = uInt(std::min<std::int64_t>(inLeft, MaxSlice));
                    zs.next_in = const_cast<Bytef*>(in);
                    zs.avail_in = slice;
                    in += slice;
                    inLeft -= slice;
                }
                const uInt room = uInt(std::min<std::int64_t>(outLeft, MaxSlice));
                zs.next_out = out;
                zs.avail_out = room;
                status = inflate(&zs, Z_NO_FLUSH);
                const uInt made = room - zs.avail_out;
                out += made;
                outLeft -= made;
                // With no input left and room remaining, inflate reports a buffer error, so a
                // truncated stream ends here as a failure.
                if (status != Z_OK) {
                    break;
                }
            }
            return status;
        };
        // Inflate straight into the caller's buffer and stop when it is full:
        // whatever the data claims beyond that is never expanded. One more
        // byte of scratch then tells a stream that goes on from one that is
        // damaged or cut short.
        std::int64_t outLeft = std::max<std::int64_t>(count, 0);
        int status = inflateInto(static_cast<Bytef*>(buffer), outLeft);
        if (status == Z_OK) {
            Bytef scratch = 0;
            std::int64_t scratchLeft = 1;
            status = inflateInto(&scratch, scratchLeft);
        }
        // Z_OK means the stream holds more than count bytes, and the filled buffer still counts as
        // success. A shorter stream succeeds too: 4 bytes into room for 10 set produced to 4.
        const bool ok = status == Z_OK || status == Z_STREAM_END;
        inflateEnd(&zs);
        if (ok && produced && count > 0) {
            *produced = count - outLeft;
        }
        return ok;
    } catch (const std::exception&) {
        return false;
    }
}
