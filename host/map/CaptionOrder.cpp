// The caption order by radix passes over each caption's key; a caption's
// line looked through sixteen bytes at a time.

#include "host/map/CaptionOrder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The key as an unsigned number of the same order.
std::uint64_t unsignedKey(const WrittenCaption& caption)
{
    return static_cast<std::uint64_t>(caption.key) ^ (std::uint64_t(1) << 63);
}

// Sorts [from, from + size) by key, stably, least significant byte first;
// through is as large. Where the sorted list ends up: from or through.
// Bytes that every key shares (the high bytes of owners' ids, the high
// bytes of small indexes) cost no pass.
WrittenCaption* radixSort(WrittenCaption* from, WrittenCaption* through, std::size_t size)
{
    static constexpr int Bytes = 8;
    std::array<std::array<std::size_t, 256>, Bytes> counts {};
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint64_t key = unsignedKey(from[i]);
        for (int b = 0; b < Bytes; ++b) {
            ++counts[b][(key >> (8 * b)) & 0xff];
        }
    }
    for (int b = 0; b < Bytes; ++b) {
        std::array<std::size_t, 256>& count = counts[b];
        if (std::find(count.begin(), count.end(), size) != count.end()) {
            continue;
        }
        std::size_t start = 0;
        for (std::size_t& n : count) {
            start += std::exchange(n, start);
        }
        for (std::size_t i = 0; i < size; ++i) {
            through[count[(unsignedKey(from[i]) >> (8 * b)) & 0xff]++] = from[i];
        }
        std::swap(from, through);
    }
    return from;
}

constexpr std::uint64_t EachByte = 0x0101010101010101ull;

// The bytes of word that are '\r' or '\n' (the first in its lowest byte),
// each flagged in its top bit. Exact up to the first flagged byte; a byte
// after it may be flagged falsely.
std::uint64_t lineBreaksIn(std::uint64_t word)
{
    const std::uint64_t returns = word ^ (EachByte * '\r');
    const std::uint64_t newlines = word ^ (EachByte * '\n');
    return (((returns - EachByte) & ~returns) | ((newlines - EachByte) & ~newlines)) & (EachByte * 0x80);
}

// The bytes of the rest bytes at in (one to two words) before a line break,
// or rest: a word from in and one ending with them looked through and copied
// to out as bytesBeforeBreak does.
template<class Word> std::size_t beforeBreakInTwo(const char* in, std::size_t rest, char* out)
{
    Word first = 0;
    Word last = 0;
    std::memcpy(&first, in, sizeof first);
    std::memcpy(&last, in + rest - sizeof last, sizeof last);
    std::memcpy(out, &first, sizeof first);
    std::memcpy(out + rest - sizeof last, &last, sizeof last);
    if (const std::uint64_t breaks = lineBreaksIn(first); breaks != 0) {
        return static_cast<std::size_t>(std::countr_zero(breaks) >> 3);
    }
    if (const std::uint64_t breaks = lineBreaksIn(last); breaks != 0) {
        return rest - sizeof last + static_cast<std::size_t>(std::countr_zero(breaks) >> 3);
    }
    return rest;
}

// The bytes of text from in on that come before a line break (or end),
// looked through a chunk at a time: the chunks are copied to out as they
// are, so that those bytes are at out once the caller moves both by the
// count. The copies may reach past the break, never past the bytes looked
// through.
std::size_t bytesBeforeBreak(const char* in, const char* end, char* out)
{
    const char* const start = in;
#if defined(__SSE2__)
    const __m128i returns = _mm_set1_epi8('\r');
    const __m128i newlines = _mm_set1_epi8('\n');
    for (; end - in >= 16; in += 16, out += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
        const auto found = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, returns), _mm_cmpeq_epi8(bytes, newlines))));
        if (found != 0) {
            return static_cast<std::size_t>(in - start) + static_cast<std::size_t>(std::countr_zero(found));
        }
    }
#endif
    for (; end - in >= 16; in += 8, out += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, in, sizeof word);
        std::memcpy(out, &word, sizeof word);
        if (const std::uint64_t breaks = lineBreaksIn(word); breaks != 0) {
            return static_cast<std::size_t>(in - start) + static_cast<std::size_t>(std::countr_zero(breaks) >> 3);
        }
    }
    // Fewer than sixteen bytes: two words, of eight or of four bytes, the
    // second ending with the text; where they overlap, the first's bytes
    // are the second's.
    const auto rest = static_cast<std::size_t>(end - in);
    std::size_t before = rest;
    if (rest >= 8) {
        before = beforeBreakInTwo<std::uint64_t>(in, rest, out);
    } else if (rest >= 4) {
        before = beforeBreakInTwo<std::uint32_t>(in, rest, out);
    } else {
        for (before = 0; before < rest && in[before] != '\r' && in[before] != '\n'; ++before) {
            out[before] = in[before];
        }
    }
    return static_cast<std::size_t>(in - start) + before;
}

} // namespace

char* captionLineText(char* out, std::string_view text)
{
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    const char* in = text.data();
    const char* const end = in + text.size();
    for (;;) {
        const std::size_t before = bytesBeforeBreak(in, end, out);
        in += before;
        out += before;
        if (in == end) {
            return out;
        }
        // The text's last byte is no break, so a break has a byte after it.
        in += in[0] == '\r' && in[1] == '\n' ? 2 : 1;
        out[0] = ';';
        out[1] = ' ';
        out += 2;
    }
}

void sortCaptions(std::vector<WrittenCaption>& captions)
{
    // A calculation leaves the captions read with the map in order, and then
    // those it made: the first run is kept, the rest sorted beside it and
    // merged in, so that the second array is only as large as the rest.
    const auto unordered = std::adjacent_find(captions.begin(), captions.end(),
        [](const WrittenCaption& a, const WrittenCaption& b) { return a.key > b.key; });
    if (unordered == captions.end()) {
        return;
    }
    const auto ordered = static_cast<std::size_t>(unordered - captions.begin()) + 1;
    const std::size_t rest = captions.size() - ordered;
    std::vector<WrittenCaption> other(rest);
    const WrittenCaption* sorted = radixSort(captions.data() + ordered, other.data(), rest);
    if (sorted != other.data()) {
        std::memcpy(other.data(), sorted, rest * sizeof(WrittenCaption));
    }
    // Merged from the end: of equal keys the first run's, of lower rows, stay first.
    std::size_t first = ordered;
    std::size_t second = rest;
    std::size_t out = captions.size();
    while (second > 0) {
        if (first > 0 && captions[first - 1].key > other[second - 1].key) {
            captions[--out] = captions[--first];
        } else {
            captions[--out] = other[--second];
        }
    }
}
