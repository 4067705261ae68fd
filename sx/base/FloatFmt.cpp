#include "sx/base/FloatFmt.h"

#include "sx/base/GeomDefs.h"

#include <QLocale>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int MaxPrecision = 15;
constexpr int MaxExpDigits = 4;

// The lowest decimal exponent (digits before the point, 0.00001 has -4) that
// fixed notation still takes.
constexpr int LowestFixedExponent = -4;

// |X| rounded to Precision significant digits: X = 0.Digits * 10^Exponent,
// Digits a whole number of count digits, its first not 0; trailing zeros are
// left to the writer, which finds them in the spelt digits at less cost
// than by dividing.
struct Rounded
{
    std::uint64_t digits = 0;
    int count = 0;
    int exponent = 0;
};

// The whole powers of ten up to the most digits a rounding keeps.
constexpr std::uint64_t WholePowersOfTen[] = {1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull,
    10000000ull, 100000000ull, 1000000000ull, 10000000000ull, 100000000000ull, 1000000000000ull, 10000000000000ull,
    100000000000000ull, 1000000000000000ull, 10000000000000000ull, 100000000000000000ull};

// Above this many digits the quick rounding is seldom sure: the shortest way serves.
constexpr int MostQuickDigits = 12;

// Drops the trailing zeros of r.digits, which has count digits.
void dropTrailingZeros(Rounded& r)
{
    while (r.count > 1 && r.digits % 10 == 0) {
        r.digits /= 10;
        --r.count;
    }
}

// The rounding of roundToDigits without the shortest digits: magnitude
// scaled by one exact power of ten to precision digits before the point and
// rounded there. The shortest digits lie within half a unit in the last place
// of the value, and the scaling adds as much again, so the two roundings
// agree unless the scaled value lies that close to a half; then, and where
// the power is not exact, this gives up.
[[gnu::always_inline]] inline bool roundQuickly(double magnitude, int precision, Rounded& result)
{
    if (precision > MostQuickDigits) {
        return false;
    }
    // floor(log10(magnitude)), or one less, from the binary exponent:
    // floor(e * log10(2)) as 78913 / 2^18 gives it for every double's e.
    const auto bits = std::bit_cast<std::uint64_t>(magnitude);
    const int binaryExponent = static_cast<int>((bits >> 52) & 0x7FF) - 1023;
    if (binaryExponent == -1023) {
        return false; // subnormal
    }
    int decimalExponent = (binaryExponent * 78913) >> 18;
    const double low = ExactPowersOfTen[precision - 1];
    const double high = ExactPowersOfTen[precision];
    double scaled = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int shift = precision - 1 - decimalExponent;
        if (shift > MostExactPowerOfTen || shift < -MostExactPowerOfTen) {
            return false;
        }
        scaled = shift >= 0 ? magnitude * ExactPowersOfTen[shift] : magnitude / ExactPowersOfTen[-shift];
        if (scaled < high) {
            break;
        }
        ++decimalExponent;
    }
    if (scaled < low || scaled >= high) {
        return false;
    }
    // Below 2^53 and positive: the conversion is the floor, and exact; a
    // signed one is a single instruction where an unsigned one takes a dozen.
    const auto truncated = static_cast<std::int64_t>(scaled);
    const double whole = static_cast<double>(truncated);
    const double fraction = scaled - whole;
    const double margin = high * 4e-16;
    if (std::fabs(fraction - 0.5) <= margin) {
        return false;
    }
    result.digits = static_cast<std::uint64_t>(truncated + (fraction > 0.5 ? 1 : 0));
    result.count = precision;
    result.exponent = decimalExponent + 1;
    if (result.digits == WholePowersOfTen[precision]) {
        result.digits = 1;
        result.count = 1;
        ++result.exponent;
    }
    return true;
}

// The shortest digits' way, for what the quick rounding is unsure of: out
// of line, so that the quick way stays in its callers.
[[gnu::noinline]] Rounded roundByShortestDigits(double magnitude, int precision);

[[gnu::always_inline]] inline Rounded roundToDigits(double magnitude, int precision)
{
    Rounded result;
    if (roundQuickly(magnitude, precision, result)) {
        return result;
    }
    return roundByShortestDigits(magnitude, precision);
}

Rounded roundByShortestDigits(double magnitude, int precision)
{
    Rounded result;
    // The shortest digits that read back as the value, rounded half away from
    // zero: 1234.5 gives 1235 and 1.00005 gives 1.0001, as a reader expects,
    // whatever the binary value just below or above them.
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    const char* p = buffer;
    int taken = 0;
    bool up = false;
    for (; *p != 'e'; ++p) {
        if (*p == '.') {
            continue;
        }
        if (taken < precision) {
            result.digits = result.digits * 10 + std::uint64_t(*p - '0');
            ++taken;
        } else if (taken == precision) {
            up = *p >= '5';
            ++taken;
        }
    }
    result.count = std::min(taken, precision);
    // The text is not NUL-terminated: the exponent is read within it ("e+06", "e-07").
    ++p;
    if (*p == '+') {
        ++p;
    }
    int exponent = 0;
    std::from_chars(p, end, exponent);
    result.exponent = exponent + 1;
    if (up) {
        ++result.digits;
        if (result.digits == WholePowersOfTen[result.count]) {
            // All nines: 1 followed by zeros, one power of ten up.
            result.digits = 1;
            result.count = 1;
            ++result.exponent;
        }
    }
    return result;
}

// Two decimal digits for each of 0 to 99.
constexpr char DigitPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                              "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                              "8081828384858687888990919293949596979899";

// Writes the count last decimal digits of value at out, leading zeros
// included, straight where they go; returns their end.
template<class Char> [[gnu::always_inline]] inline Char* spellDigits(Char* out, std::uint64_t value, int count)
{
    Char* const end = out + count;
    Char* at = end;
    while (at - out >= 2) {
        const char* pair = DigitPairs + 2 * (value % 100);
        value /= 100;
        at -= 2;
        at[0] = Char(pair[0]);
        at[1] = Char(pair[1]);
    }
    if (at != out) {
        *out = Char('0' + value % 10);
    }
    return end;
}

template<class Char> Char* writeZeros(Char* out, int count)
{
    for (; count > 0; --count) {
        *out++ = Char('0');
    }
    return out;
}

template<class Char> Char* writeSeparator(Char* out, std::basic_string_view<Char> separator)
{
    if (separator.size() == 1) {
        *out++ = separator.front();
        return out;
    }
    for (const Char unit : separator) {
        *out++ = unit;
    }
    return out;
}

// The most digits the short way spells: eight, in one word. The tables and
// the labels keep four to six.
constexpr int ShortDigits = 8;

static_assert(std::endian::native == std::endian::little, "the short way reads the digits as one word");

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

// The eight decimal digits of value (below 10^8) as characters in one word,
// the first in its lowest byte: its halves, their pairs and their digits
// split side by side in the word's lanes, each by a multiplication that
// divides exactly below its lane's bound (x * 10486 >> 20 is x / 100 for x
// below 10^4, x * 103 >> 10 is x / 10 below 100).
[[gnu::always_inline]] inline std::uint64_t eightDigits(std::uint32_t value)
{
    const std::uint64_t high = value / 10000;
    const std::uint64_t halves = high | (std::uint64_t(value - high * 10000) << 32);
    const std::uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007F0000007Full;
    const std::uint64_t pairs = hundreds | ((halves - hundreds * 100) << 16);
    const std::uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000Full;
    return (tens | ((pairs - tens * 10) << 8)) | 0x3030303030303030ull;
}

// The digits of r (at most ShortDigits) before the exponent: all eight
// spelt at once, left-aligned with zeros after them, the trailing zeros
// found in one word, and the text written eight characters at a time. The
// writes reach up to eight characters past the text, within the room
// FloatGeneralCapacity gives.
template<class Char>
[[gnu::always_inline]] inline Char* writeShortDigits(
    Char* out, const Rounded& r, bool fixed, std::basic_string_view<Char> separator)
{
    const auto value = static_cast<std::uint32_t>(r.digits * WholePowersOfTen[ShortDigits - r.count]);
    const std::uint64_t word = eightDigits(value);
    char digits[2 * ShortDigits];
    std::memcpy(digits, &word, sizeof word);
    std::memset(digits + ShortDigits, '0', ShortDigits);
    // The first digit is not 0, so the word less eight '0's is not 0 either
    // (the builtin need not check): its zero bytes at the top are the
    // trailing zeros.
    const int count = ShortDigits - int(unsigned(__builtin_clzll(word - 0x3030303030303030ull)) >> 3);
    if (fixed) {
        if (r.exponent <= 0) {
            *out++ = Char('0');
            out = writeSeparator(out, separator);
            putEight(out, digits + ShortDigits);
            out += -r.exponent;
            putEight(out, digits);
            return out + count;
        }
        // The zeros up to the separator are spelt already.
        putEight(out, digits);
        out += r.exponent;
        if (count <= r.exponent) {
            return out;
        }
        out = writeSeparator(out, separator);
        putEight(out, digits + r.exponent);
        return out + (count - r.exponent);
    }
    *out++ = Char(digits[0]);
    if (count > 1) {
        out = writeSeparator(out, separator);
        putEight(out, digits + 1);
        out += count - 1;
    }
    return out;
}

// The digits of r before the exponent, for more than ShortDigits.
template<class Char> Char* writeLongDigits(Char* out, Rounded r, bool fixed, std::basic_string_view<Char> separator)
{
    dropTrailingZeros(r);
    if (fixed) {
        if (r.exponent <= 0) {
            *out++ = Char('0');
            out = writeSeparator(out, separator);
            out = writeZeros(out, -r.exponent);
            return spellDigits(out, r.digits, r.count);
        }
        if (r.count <= r.exponent) {
            out = spellDigits(out, r.digits, r.count);
            return writeZeros(out, r.exponent - r.count);
        }
        // Digits on both sides of the separator.
        const std::uint64_t scale = WholePowersOfTen[r.count - r.exponent];
        out = spellDigits(out, r.digits / scale, r.exponent);
        out = writeSeparator(out, separator);
        return spellDigits(out, r.digits % scale, r.count - r.exponent);
    }
    const std::uint64_t scale = WholePowersOfTen[r.count - 1];
    out = spellDigits(out, r.digits / scale, 1);
    if (r.count > 1) {
        out = writeSeparator(out, separator);
        out = spellDigits(out, r.digits % scale, r.count - 1);
    }
    return out;
}

// Writes the general format of X into out, the separator given as its code
// units; returns the end of the text.
template<class Char>
Char* writeGeneral(Char* out, double x, int precision, int expDigits, std::basic_string_view<Char> separator)
{
    CheckFloat(x);
    if (x == 0) {
        *out++ = Char('0');
        return out;
    }
    precision = std::clamp(precision, 1, MaxPrecision);
    const Rounded r = roundToDigits(std::fabs(x), precision);
    if (x < 0) {
        *out++ = Char('-');
    }
    const bool fixed = r.exponent <= precision && r.exponent >= LowestFixedExponent;
    out = precision <= ShortDigits ? writeShortDigits(out, r, fixed, separator)
                                   : writeLongDigits(out, r, fixed, separator);
    if (fixed) {
        return out;
    }
    const int exponent = r.exponent - 1;
    *out++ = Char('E');
    if (exponent < 0) {
        *out++ = Char('-');
    }
    // A double's decimal exponent has at most three digits.
    const int magnitude = std::abs(exponent);
    const int exponentDigits = magnitude >= 100 ? 3 : magnitude >= 10 ? 2 : 1;
    out = writeZeros(out, std::clamp(expDigits, 0, MaxExpDigits) - exponentDigits);
    return spellDigits(out, std::uint64_t(magnitude), exponentDigits);
}

// One UTF-16 code unit in UTF-8 as QString::toUtf8 writes it alone: a surrogate as "?".
std::string_view utf8(char16_t unit, char (&bytes)[3])
{
    if (unit < 0x80) {
        bytes[0] = char(unit);
        return {bytes, 1};
    }
    if (unit < 0x800) {
        bytes[0] = char(0xC0 | (unit >> 6));
        bytes[1] = char(0x80 | (unit & 0x3F));
        return {bytes, 2};
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) {
        bytes[0] = '?';
        return {bytes, 1};
    }
    bytes[0] = char(0xE0 | (unit >> 12));
    bytes[1] = char(0x80 | ((unit >> 6) & 0x3F));
    bytes[2] = char(0x80 | (unit & 0x3F));
    return {bytes, 3};
}

} // namespace

void RaiseFloatFault(double X)
{
    if (std::isnan(X)) {
        throw EInvalidOp(QStringLiteral("Недопустимая операция с плавающей точкой"));
    }
    throw EOverflow(QStringLiteral("Переполнение при операции с плавающей точкой"));
}

std::size_t FloatToStrGeneral(
    std::span<char16_t, FloatGeneralCapacity> text, double X, int Precision, int ExpDigits, char16_t Separator)
{
    const char16_t* end = writeGeneral(text.data(), X, Precision, ExpDigits, std::u16string_view(&Separator, 1));
    return std::size_t(end - text.data());
}

std::size_t FloatToStrGeneral(
    std::span<char, FloatGeneralCapacity> text, double X, int Precision, int ExpDigits, char16_t Separator)
{
    char bytes[3];
    const char* end = writeGeneral(text.data(), X, Precision, ExpDigits, utf8(Separator, bytes));
    return std::size_t(end - text.data());
}

QString FloatToStrGeneral(double X, int Precision, int ExpDigits, QChar Separator)
{
    char16_t text[FloatGeneralCapacity];
    const std::size_t length = FloatToStrGeneral(text, X, Precision, ExpDigits, Separator.unicode());
    return QString(reinterpret_cast<const QChar*>(text), qsizetype(length));
}

QString FloatToStrGeneral(double X, int Precision, int ExpDigits)
{
    return FloatToStrGeneral(X, Precision, ExpDigits, decimalSeparator());
}

void UseLocaleDecimalSeparator(const QLocale& locale)
{
    const QString point = locale.decimalPoint();
    if (!point.isEmpty()) {
        setDecimalSeparator(point.at(0));
    }
}

void UseLocaleDecimalSeparator()
{
    UseLocaleDecimalSeparator(QLocale());
}
