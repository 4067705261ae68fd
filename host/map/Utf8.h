#pragma once

// Whether bytes are well-formed UTF-8, as maps, names and captions must be:
// no stray or missing continuation bytes, no overlong forms, no surrogates,
// nothing above U+10FFFF, what QByteArrayView::isValidUtf8 accepts. In line,
// for the map reader's every string. Mostly ASCII and Cyrillic texts go
// sixteen bytes at a time, else eight ASCII bytes or one two-byte character.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

inline bool isWellFormedUtf8(const char* text, std::size_t length)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const auto* end = p + length;
    constexpr std::uint64_t Highs = 0x8080808080808080ULL;
    while (p < end) {
#if defined(__SSE2__)
        // Sixteen bytes of ASCII and two-byte characters at once, by the top
        // three bits of each byte: every lead (110xxxxx, not C0 or C1)
        // followed by a continuation (10xxxxxx), every continuation after a
        // lead. A lead in the last byte is taken with the next sixteen.
        if (end - p >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const auto high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
            if (high == 0) {
                p += 16;
                continue;
            }
            const __m128i doubled = _mm_add_epi8(bytes, bytes);
            const auto second = static_cast<unsigned>(_mm_movemask_epi8(doubled));
            const auto third = static_cast<unsigned>(_mm_movemask_epi8(_mm_add_epi8(doubled, doubled)));
            if ((high & second & third) == 0) {
                const unsigned leads = high & second;
                const unsigned continuations = high & ~second;
                const auto overlong = static_cast<unsigned>(
                    _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(bytes, _mm_set1_epi8(0x1E)), _mm_setzero_si128())));
                if ((leads & overlong) != 0 || continuations != ((leads << 1) & 0xFFFF)) {
                    return false;
                }
                p += (leads & 0x8000) != 0 ? 15 : 16;
                continue;
            }
            // The ASCII bytes before the first that is none, at once.
            p += std::countr_zero(high);
        }
#endif
        // Then ASCII eight bytes at a time, and the ASCII bytes before the
        // first that is none at once: a text's ASCII in front of its first
        // letter of another script is looked at once, with no pass of its own.
        if (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof word);
            const std::uint64_t high = word & Highs;
            if (high == 0) {
                p += 8;
                continue;
            }
            p += std::countr_zero(high) / 8;
        } else if (length >= 8) {
            // The last few bytes of a longer text: its last eight at once,
            // those before p shifted out.
            std::uint64_t word;
            std::memcpy(&word, end - 8, sizeof word);
            const std::uint64_t high = (word & Highs) >> (8 * (8 - (end - p)));
            if (high == 0) {
                return true;
            }
            p += std::countr_zero(high) / 8;
        }
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        // Two bytes, as Cyrillic takes, first: a word's letters one after
        // another without a look at the next eight bytes between them.
        if (c >= 0xC2 && c <= 0xDF) {
            if (end - p < 2 || (p[1] & 0xC0) != 0x80) {
                return false;
            }
            p += 2;
            while (end - p >= 2 && p[0] >= 0xC2 && p[0] <= 0xDF && (p[1] & 0xC0) == 0x80) {
                p += 2;
            }
            continue;
        }
        // The lead byte sets the sequence's length and the range of its second byte.
        int more;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            low = c == 0xE0 ? 0xA0 : 0x80;
            high = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (end - p <= more || p[1] < low || p[1] > high) {
            return false;
        }
        for (int i = 2; i <= more; ++i) {
            if ((p[i] & 0xC0) != 0x80) {
                return false;
            }
        }
        p += more + 1;
    }
    return true;
}
