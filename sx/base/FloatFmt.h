#pragma once

// The general number format: the one map labels, result tables and property
// rows show numbers in.
//
// A value is rounded to Precision significant digits and written in fixed
// notation while it has no more integer digits than Precision and its
// magnitude is at least 0.00001; otherwise in scientific notation, "1,235E5",
// "2,5E-7", whose exponent has at least ExpDigits digits (0 to 4) and a sign
// only when negative. Trailing zeros go, and so does a separator with nothing
// after it. The decimal separator is the process-wide one of GeomDefs.h.
//
// A value that is not finite is the trace of a floating-point fault, never a
// result: formatting it raises, so that a fault cannot reach the user dressed
// as a number.
//
// Labels and tables format a number for every item of a network: the
// overloads that write into the caller's buffer allocate nothing, and the
// QString ones allocate the string alone.

#include "platform/core/Exception.h"

#include <QChar>
#include <QString>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

class QLocale;

// Floating-point faults.
TV_DECLARE_EXCEPTION(EMathError, Exception);
// A not-a-number: an operation without a result (0/0, the root of a negative).
TV_DECLARE_EXCEPTION(EInvalidOp, EMathError);
// An infinity: a division by zero or a result beyond the range of doubles.
TV_DECLARE_EXCEPTION(EOverflow, EMathError);
// A division by zero.
TV_DECLARE_EXCEPTION(EZeroDivide, EMathError);

// Raises EInvalidOp for a NaN, EOverflow for an infinity; X must be one of them.
[[noreturn]] void RaiseFloatFault(double X);

// X itself; raises EInvalidOp for a NaN and EOverflow for an infinity. Inline:
// a calculation checks every step it takes.
inline double CheckFloat(double X)
{
    if (!std::isfinite(X)) [[unlikely]] {
        RaiseFloatFault(X);
    }
    return X;
}

// The room a number in the general format may take, in UTF-16 code units or in UTF-8 bytes.
inline constexpr std::size_t FloatGeneralCapacity = 32;

// X in the general format; Precision is kept within 1 to 15, ExpDigits within 0 to 4.
QString FloatToStrGeneral(double X, int Precision, int ExpDigits = 0);
// The same with an explicit decimal separator.
QString FloatToStrGeneral(double X, int Precision, int ExpDigits, QChar Separator);
// The same written into text; returns the count of code units written. Raises as above.
std::size_t FloatToStrGeneral(
    std::span<char16_t, FloatGeneralCapacity> text, double X, int Precision, int ExpDigits, char16_t Separator);
// The same in UTF-8, the separator encoded as QString::toUtf8 does (a lone surrogate as "?"); returns the bytes
// written. In line: the labels spell their numbers in their own loop.
[[gnu::always_inline]] inline std::size_t FloatToStrGeneral(
    std::span<char, FloatGeneralCapacity> text, double X, int Precision, int ExpDigits, char16_t Separator);

// The general format of many numbers at one precision, exponent minimum and
// separator, in UTF-8, as a column of a printed table writes them: the
// separator's bytes worked out once rather than for every number.
class GeneralFormatUtf8
{
public:
    GeneralFormatUtf8(int Precision, int ExpDigits, char16_t Separator);
    // X in the format into text; returns the bytes written. Raises as FloatToStrGeneral.
    // In line: the four and six digits of a table's column are written in its loop.
    [[gnu::always_inline]] std::size_t operator()(std::span<char, FloatGeneralCapacity> text, double X) const;

private:
    int m_precision;
    int m_expDigits;
    std::uint32_t m_separator;
    int m_separatorSize;
};

// The powers of ten a double holds exactly, 10^0 to 10^22: a number scaled by
// one of them, or a whole number divided by one, is rounded once.
inline constexpr double ExactPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13,
    1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
inline constexpr int MostExactPowerOfTen = 22;

// The quick way of the general format, in line for the loops that write
// many numbers; FloatFmt.cpp holds the rest.
namespace FloatFmtDetail {

inline constexpr int MaxExpDigits = 4;

// The lowest decimal exponent (digits before the point, 0.00001 has -4) that
// fixed notation still takes.
inline constexpr int LowestFixedExponent = -4;

// The whole powers of ten up to the most digits a rounding keeps.
inline constexpr std::uint64_t WholePowersOfTen[] = {1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull,
    10000000ull, 100000000ull, 1000000000ull, 10000000000ull, 100000000000ull, 1000000000000ull, 10000000000000ull,
    100000000000000ull, 1000000000000000ull, 10000000000000000ull, 100000000000000000ull};

// The separator's code units in one word, the first in its lowest bits
// (a UTF-16 unit, or up to three UTF-8 bytes), and their count.
struct SeparatorUnits
{
    std::uint32_t units = 0;
    int size = 0;
};

// The separator at out; in UTF-8 four bytes are written, whatever its size.
template<class Char> [[gnu::always_inline]] inline Char* writeSeparator(Char* out, SeparatorUnits separator)
{
    if constexpr (sizeof(Char) == 1) {
        std::memcpy(out, &separator.units, sizeof separator.units);
    } else {
        *out = Char(separator.units);
    }
    return out + separator.size;
}

// Eight characters from at to out; for UTF-16, widened.
template<class Char> [[gnu::always_inline]] inline void putEight(Char* out, const char* at)
{
    if constexpr (sizeof(Char) == 1) {
        std::memcpy(out, at, 8);
    } else {
#if defined(__SSE2__)
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(bytes, _mm_setzero_si128()));
#else
        for (int i = 0; i < 8; ++i) {
            out[i] = Char(at[i]);
        }
#endif
    }
}

// The powers of ten from 10^-23 to 10^31, each the double nearest to it
// (those from 10^0 to 10^22 exact), at PowersOfTen[exponent + PowersOfTenBias].
inline constexpr int PowersOfTenBias = 23;
inline constexpr double PowersOfTen[] = {1e-23, 1e-22, 1e-21, 1e-20, 1e-19, 1e-18, 1e-17, 1e-16, 1e-15, 1e-14, 1e-13,
    1e-12, 1e-11, 1e-10, 1e-9, 1e-8, 1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7,
    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26,
    1e27, 1e28, 1e29, 1e30, 1e31};
static_assert(std::size(PowersOfTen) == 55 && PowersOfTen[PowersOfTenBias] == 1.0);

// Two digits as two characters in one word, the first in its lowest byte, for each of 0 to 99.
inline constexpr auto PairWords = [] {
    std::array<std::uint16_t, 100> words {};
    for (std::size_t i = 0; i < words.size(); ++i) {
        words[i] = std::uint16_t(('0' + i / 10) | ('0' + i % 10) << 8);
    }
    return words;
}();

static_assert(std::endian::native == std::endian::little, "the quick way reads the digits as one word");

// Eight '0's in one word.
inline constexpr std::uint64_t EightZeros = 0x3030303030303030ull;

// Eight characters of word (ASCII, the first in its lowest byte) at out; for UTF-16, widened.
template<class Char> [[gnu::always_inline]] inline void putWord(Char* out, std::uint64_t word)
{
    char bytes[8];
    std::memcpy(bytes, &word, sizeof word);
    putEight(out, bytes);
}

// The P digits of value (P digits long: its first is not 0) as characters in
// one word, the first in its lowest byte, two at a time from PairWords.
template<int P> [[gnu::always_inline]] inline std::uint64_t digitWord(std::uint32_t value)
{
    static_assert(P == 4 || P == 6);
    if constexpr (P == 4) {
        const std::uint32_t high = value / 100;
        return PairWords[high] | std::uint64_t(PairWords[value - high * 100]) << 16;
    } else {
        const std::uint32_t high = value / 10000;
        const std::uint32_t low = value - high * 10000;
        const std::uint32_t middle = low / 100;
        return PairWords[high] | std::uint64_t(PairWords[middle]) << 16
            | std::uint64_t(PairWords[low - middle * 100]) << 32;
    }
}

// The general format of x (neither 0 nor far from 1) at P digits, as the
// labels and tables mostly want it; nullptr where this way is unsure and the
// general one must decide. Rounds as roundQuickly does, but scales by one
// power of ten from PowersOfTen, found from the binary exponent without a
// second try: a power below 10^0 is itself rounded, which adds at most half
// a unit in the last place to the error the margin covers. The digits are
// spelt from pairs into one word, whose zero bytes at the top give the
// trailing zeros, and written a word at a time; the writes reach up to
// eight characters past the text, within the room FloatGeneralCapacity
// gives.
template<int P, class Char>
[[gnu::always_inline]] inline Char* writeQuickly(Char* out, double x, int expDigits, SeparatorUnits separator)
{
    constexpr std::uint32_t Low = std::uint32_t(WholePowersOfTen[P - 1]);
    constexpr std::uint32_t High = std::uint32_t(WholePowersOfTen[P]);
    // The scaling's error, the multiplier's and that between the value and
    // its shortest digits, each within half a unit in the last place.
    constexpr double Margin = High * 5e-16;
    // floor(log10(|x|)) within exponent and exponent + 1; both have their multipliers in PowersOfTen.
    constexpr int LowestExponent = P - 1 - MostExactPowerOfTen;
    constexpr int Exponents = 43;
    const auto bits = std::bit_cast<std::uint64_t>(x);
    int exponent = ((int((bits >> 52) & 0x7FF) - 1023) * 78913) >> 18;
    if (unsigned(exponent - LowestExponent) > unsigned(Exponents)) [[unlikely]] {
        // A zero of either sign has the lowest binary exponent.
        if ((bits << 1) == 0) {
            *out = Char('0');
            return out + 1;
        }
        return nullptr;
    }
    const double magnitude = std::fabs(x);
    exponent += magnitude >= PowersOfTen[PowersOfTenBias + exponent + 1] ? 1 : 0;
    const double scaled = magnitude * PowersOfTen[PowersOfTenBias + P - 1 - exponent];
    // Within 2^53 and positive: truncation and the fraction exact.
    const auto whole = static_cast<std::int64_t>(scaled);
    const double fraction = scaled - static_cast<double>(whole);
    bool up = fraction > 0.5;
    if (std::fabs(fraction - 0.5) <= Margin) [[unlikely]] {
        // A hair from the half: the decimal of P + 1 digits ending in that
        // 5, which a double holds within half a unit in the last place
        // (the digits are whole and the power exact), decides. When it
        // reads back as the value, it is the value's shortest digits, and
        // they round up; when not, the shortest digits lie on the value's
        // side of it.
        const int decimalExponent = exponent - P;
        if (decimalExponent < -MostExactPowerOfTen) {
            return nullptr;
        }
        const auto half = static_cast<double>(whole * 10 + 5);
        up = magnitude >= (decimalExponent >= 0 ? half * ExactPowersOfTen[decimalExponent]
                                                : half / ExactPowersOfTen[-decimalExponent]);
    }
    // A value a hair under a power of ten may scale a hair under Low, and
    // round up to it; nines carried into a new place give High.
    auto digits = static_cast<std::uint32_t>(whole + (up ? 1 : 0));
    const bool carried = digits == High;
    digits = carried ? Low : digits;
    exponent += carried ? 1 : 0;
    const std::uint64_t word = digitWord<P>(digits);
    // The first digit is not '0': the top zero bytes of the word less the '0's are the trailing zeros.
    const int count = 8 - int(unsigned(__builtin_clzll(word - (EightZeros >> (8 * (8 - P))))) >> 3);
    *out = Char('-');
    out += bits >> 63;
    // Digits before the separator: fixed down to 0.00001, while the integer digits fit in P.
    const int places = exponent + 1;
    if (places > 0 && places <= P) {
        putWord(out, word);
        if (count <= places) {
            return out + places;
        }
        out = writeSeparator(out + places, separator);
        putWord(out, word >> (8 * places));
        return out + (count - places);
    }
    if (places <= 0 && places >= LowestFixedExponent) {
        *out = Char('0');
        out = writeSeparator(out + 1, separator);
        putWord(out, EightZeros);
        out -= places;
        putWord(out, word);
        return out + count;
    }
    *out = Char(word & 0xFF);
    ++out;
    if (count > 1) {
        out = writeSeparator(out, separator);
        putWord(out, word >> 8);
        out += count - 1;
    }
    *out++ = Char('E');
    *out = Char('-');
    out += exponent < 0 ? 1 : 0;
    // Within the exponents taken here, at most two digits.
    const auto shown = static_cast<std::uint32_t>(exponent < 0 ? -exponent : exponent);
    const int shownDigits = shown >= 10 ? 2 : 1;
    const int zeros = std::clamp(expDigits, 0, MaxExpDigits) - shownDigits;
    if (zeros > 0) {
        putWord(out, EightZeros);
        out += zeros;
    }
    putWord(out, shown >= 10 ? PairWords[shown] : '0' + shown);
    return out + shownDigits;
}

// The general format in UTF-8 for what the quick way leaves: the other
// precisions, and what it is unsure of.
std::size_t writeUtf8Slowly(char* text, double x, int precision, int expDigits, SeparatorUnits separator);

// The general format of x at text in UTF-8, its bytes' count returned.
[[gnu::always_inline]] inline std::size_t writeUtf8(
    char* text, double x, int precision, int expDigits, SeparatorUnits separator)
{
    char* end = nullptr;
    if (precision == 4) {
        end = writeQuickly<4>(text, x, expDigits, separator);
    } else if (precision == 6) {
        end = writeQuickly<6>(text, x, expDigits, separator);
    }
    if (end) [[likely]] {
        return std::size_t(end - text);
    }
    return writeUtf8Slowly(text, x, precision, expDigits, separator);
}

// One UTF-16 code unit in UTF-8 as QString::toUtf8 writes it alone: a surrogate as "?".
inline SeparatorUnits utf8(char16_t unit)
{
    if (unit < 0x80) {
        return {unit, 1};
    }
    if (unit < 0x800) {
        return {std::uint32_t(0xC0 | (unit >> 6)) | std::uint32_t(0x80 | (unit & 0x3F)) << 8, 2};
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) {
        return {'?', 1};
    }
    return {std::uint32_t(0xE0 | (unit >> 12)) | std::uint32_t(0x80 | ((unit >> 6) & 0x3F)) << 8
            | std::uint32_t(0x80 | (unit & 0x3F)) << 16,
        3};
}

} // namespace FloatFmtDetail

[[gnu::always_inline]] inline std::size_t FloatToStrGeneral(
    std::span<char, FloatGeneralCapacity> text, double X, int Precision, int ExpDigits, char16_t Separator)
{
    return FloatFmtDetail::writeUtf8(text.data(), X, Precision, ExpDigits, FloatFmtDetail::utf8(Separator));
}

[[gnu::always_inline]] inline std::size_t GeneralFormatUtf8::operator()(
    std::span<char, FloatGeneralCapacity> text, double X) const
{
    return FloatFmtDetail::writeUtf8(text.data(), X, m_precision, m_expDigits, {m_separator, m_separatorSize});
}

// Sets the process-wide decimal separator to the locale's (by default the
// default locale, which is the user's unless the program chose another).
void UseLocaleDecimalSeparator();
void UseLocaleDecimalSeparator(const QLocale& locale);
