#include "sx/base/FloatFmt.h"

#include "sx/base/GeomDefs.h"

#include <QLocale>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

using namespace FloatFmtDetail;

constexpr int MaxPrecision = 15;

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

// The most digits the short way spells: eight, in one word. The tables and
// the labels keep four to six.
constexpr int ShortDigits = 8;

static_assert(std::endian::native == std::endian::little, "the short way reads the digits as one word");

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
[[gnu::always_inline]] inline Char* writeShortDigits(Char* out, const Rounded& r, bool fixed, SeparatorUnits separator)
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
template<class Char> Char* writeLongDigits(Char* out, Rounded r, bool fixed, SeparatorUnits separator)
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

// Writes the general format of X at text, the separator given as its code
// units; returns the count of code units written. The general way, for what
// the quick one leaves.
template<class Char>
[[gnu::noinline]] std::size_t writeGeneralSlowly(
    Char* const text, double x, int precision, int expDigits, SeparatorUnits separator)
{
    CheckFloat(x);
    Char* out = text;
    if (x == 0) {
        *out = Char('0');
        return 1;
    }
    precision = std::clamp(precision, 1, MaxPrecision);
    const Rounded r = roundToDigits(std::fabs(x), precision);
    if (x < 0) {
        *out++ = Char('-');
    }
    const bool fixed = r.exponent <= precision && r.exponent >= LowestFixedExponent;
    out = precision <= ShortDigits ? writeShortDigits(out, r, fixed, separator)
                                   : writeLongDigits(out, r, fixed, separator);
    if (!fixed) {
        const int exponent = r.exponent - 1;
        *out++ = Char('E');
        if (exponent < 0) {
            *out++ = Char('-');
        }
        // A double's decimal exponent has at most three digits.
        const int magnitude = std::abs(exponent);
        const int exponentDigits = magnitude >= 100 ? 3 : magnitude >= 10 ? 2 : 1;
        out = writeZeros(out, std::clamp(expDigits, 0, MaxExpDigits) - exponentDigits);
        out = spellDigits(out, std::uint64_t(magnitude), exponentDigits);
    }
    return std::size_t(out - text);
}

// The general format at text, its count of code units returned: the four
// and six digits of the labels and tables the quick way, the rest and what
// it is unsure of the general way.
template<class Char>
[[gnu::always_inline]] inline std::size_t writeGeneral(
    Char* text, double x, int precision, int expDigits, SeparatorUnits separator)
{
    const Char* end = nullptr;
    if (precision == 4) {
        end = writeQuickly<4>(text, x, expDigits, separator);
    } else if (precision == 6) {
        end = writeQuickly<6>(text, x, expDigits, separator);
    }
    if (end) {
        return std::size_t(end - text);
    }
    return writeGeneralSlowly(text, x, precision, expDigits, separator);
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
    return writeGeneral(text.data(), X, Precision, ExpDigits, SeparatorUnits {Separator, 1});
}

std::size_t FloatFmtDetail::writeUtf8Slowly(
    char* text, double x, int precision, int expDigits, SeparatorUnits separator)
{
    return writeGeneralSlowly(text, x, precision, expDigits, separator);
}

GeneralFormatUtf8::GeneralFormatUtf8(int Precision, int ExpDigits, char16_t Separator)
    : m_precision(Precision)
    , m_expDigits(ExpDigits)
{
    const SeparatorUnits units = utf8(Separator);
    m_separator = units.units;
    m_separatorSize = units.size;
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
