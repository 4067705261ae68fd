#include "sx/base/FloatFmt.h"

#include "sx/base/GeomDefs.h"

#include <QLocale>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

constexpr int MaxPrecision = 15;
constexpr int MaxExpDigits = 4;

// The lowest decimal exponent (digits before the point, 0.00001 has -4) that
// fixed notation still takes.
constexpr int LowestFixedExponent = -4;

// The most significant digits of the shortest text that reads back as a double.
constexpr int MaxShortestDigits = 17;

// |X| rounded to Precision significant digits: X = 0.Digits * 10^Exponent,
// without trailing zeros.
struct Rounded
{
    char digits[MaxShortestDigits];
    int count = 0;
    int exponent = 0;
};

// Above this many digits the quick rounding is seldom sure: the shortest way serves.
constexpr int MostQuickDigits = 12;

// The rounding of roundToDigits without the shortest digits: magnitude
// scaled by one exact power of ten to precision digits before the point and
// rounded there. The shortest digits lie within half a unit in the last place
// of the value, and the scaling adds as much again, so the two roundings
// agree unless the scaled value lies that close to a half; then, and where
// the power is not exact, this gives up.
bool roundQuickly(double magnitude, int precision, Rounded& result)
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
    // Below 2^53 and positive: the conversion is the floor, and exact.
    const auto truncated = static_cast<std::uint64_t>(scaled);
    const double whole = static_cast<double>(truncated);
    const double fraction = scaled - whole;
    const double margin = high * 4e-16;
    if (std::fabs(fraction - 0.5) <= margin) {
        return false;
    }
    std::uint64_t digits = truncated + (fraction > 0.5 ? 1 : 0);
    int exponent = decimalExponent + 1;
    if (digits == static_cast<std::uint64_t>(high)) {
        digits /= 10;
        ++exponent;
    }
    while (digits % 10 == 0) {
        digits /= 10;
    }
    const auto [end, error] = std::to_chars(result.digits, result.digits + sizeof result.digits, digits);
    result.count = static_cast<int>(end - result.digits);
    result.exponent = exponent;
    return true;
}

Rounded roundToDigits(double magnitude, int precision)
{
    Rounded result;
    if (roundQuickly(magnitude, precision, result)) {
        return result;
    }
    // The shortest digits that read back as the value, rounded half away from
    // zero: 1234.5 gives 1235 and 1.00005 gives 1.0001, as a reader expects,
    // whatever the binary value just below or above them.
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    const char* p = buffer;
    for (; *p != 'e'; ++p) {
        if (*p != '.') {
            result.digits[result.count++] = *p;
        }
    }
    // The text is not NUL-terminated: the exponent is read within it ("e+06", "e-07").
    ++p;
    if (*p == '+') {
        ++p;
    }
    int exponent = 0;
    std::from_chars(p, end, exponent);
    result.exponent = exponent + 1;
    if (result.count > precision) {
        const bool up = result.digits[precision] >= '5';
        result.count = precision;
        if (up) {
            int i = precision - 1;
            while (i >= 0 && result.digits[i] == '9') {
                result.digits[i] = '0';
                --i;
            }
            if (i >= 0) {
                ++result.digits[i];
            } else {
                // All nines: 1 followed by the zeros just written, one power of ten up.
                result.digits[0] = '1';
                ++result.exponent;
            }
        }
    }
    while (result.count > 1 && result.digits[result.count - 1] == '0') {
        --result.count;
    }
    return result;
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
    expDigits = std::clamp(expDigits, 0, MaxExpDigits);
    const Rounded r = roundToDigits(std::fabs(x), precision);
    auto digits = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            *out++ = Char(r.digits[i]);
        }
    };
    auto zeros = [&](int count) { out = std::fill_n(out, std::max(count, 0), Char('0')); };
    auto point = [&] { out = std::copy(separator.begin(), separator.end(), out); };
    if (x < 0) {
        *out++ = Char('-');
    }
    if (r.exponent <= precision && r.exponent >= LowestFixedExponent) {
        if (r.exponent <= 0) {
            *out++ = Char('0');
            point();
            zeros(-r.exponent);
            digits(0, r.count);
        } else if (r.count <= r.exponent) {
            digits(0, r.count);
            zeros(r.exponent - r.count);
        } else {
            digits(0, r.exponent);
            point();
            digits(r.exponent, r.count);
        }
        return out;
    }
    digits(0, 1);
    if (r.count > 1) {
        point();
        digits(1, r.count);
    }
    const int exponent = r.exponent - 1;
    *out++ = Char('E');
    if (exponent < 0) {
        *out++ = Char('-');
    }
    char exponentText[8];
    const auto [end, error] = std::to_chars(exponentText, exponentText + sizeof exponentText, std::abs(exponent));
    zeros(expDigits - int(end - exponentText));
    return std::copy(exponentText, end, out);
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

double CheckFloat(double X)
{
    if (std::isnan(X)) {
        throw EInvalidOp(QStringLiteral("Недопустимая операция с плавающей точкой"));
    }
    if (std::isinf(X)) {
        throw EOverflow(QStringLiteral("Переполнение при операции с плавающей точкой"));
    }
    return X;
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
