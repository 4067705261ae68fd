/*
 * Formats a double in two stages: its shortest exact decimal digits are rounded to the precision,
 * then laid out in fixed or scientific notation. general() handles zero and the sign and clamps
 * its arguments, so the helpers see only positive magnitudes and a precision from 1 to 15.
 */
#pragma once

// The general format as it was written before it formatted into a stack
// buffer: a reference the stack-buffer formatter must match byte for byte
// (FloatFmtTest) and the baseline of bench/FloatFmtBench.cpp. Raises nothing:
// callers give it finite values only.

#include <QByteArray>
#include <QChar>
#include <QString>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace FloatFmtReference {

// Stands for 0.digits times ten to the exponent: 21.15 is "2115" with exponent 2.
struct Rounded
{
    QByteArray digits;
    int exponent = 0;
};

inline Rounded roundToDigits(double magnitude, int precision)
{
    char buffer[64];
    // Without a precision to_chars writes the shortest text that reads back as the same double, so
    // halves are judged on those digits and not on the binary value.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    const std::string_view text(buffer, end - buffer);
    const std::size_t e = text.find('e');
    Rounded result;
    for (std::size_t i = 0; i < e; ++i) {
        if (text[i] != '.') {
            result.digits.append(text[i]);
        }
    }
    const char* exponentText = buffer + e + 1;
    // from_chars does not accept a leading plus.
    if (*exponentText == '+') {
        ++exponentText;
    }
    int exponent = 0;
    std::from_chars(exponentText, end, exponent);
    result.exponent = exponent + 1;
    if (result.digits.size() > precision) {
        const bool up = result.digits.at(precision) >= '5';
        result.digits.truncate(precision);
        if (up) {
            // Carries through nines: 9.9995 at precision 4 goes from "9999" to "0000", then to
            // "1000" with the exponent raised from 1 to 2, and ends as "10".
            qsizetype i = precision - 1;
            while (i >= 0 && result.digits.at(i) == '9') {
                result.digits[i] = '0';
                --i;
            }
            if (i >= 0) {
                result.digits[i] = char(result.digits.at(i) + 1);
            } else {
                result.digits.prepend('1');
                result.digits.chop(1);
                ++result.exponent;
            }
        }
    }
    while (result.digits.size() > 1 && result.digits.endsWith('0')) {
        result.digits.chop(1);
    }
    return result;
}

inline QString fixedText(const Rounded& r, QChar separator)
{
    const QString digits = QString::fromLatin1(r.digits);
    // For 0.00001 the exponent is -4, giving four zeros before the "1".
    if (r.exponent <= 0) {
        return QStringLiteral("0") + separator + QString(-r.exponent, u'0') + digits;
    }
    if (digits.size() <= r.exponent) {
        return digits + QString(r.exponent - digits.size(), u'0');
    }
    return digits.left(r.exponent) + separator + digits.mid(r.exponent);
}

inline QString scientificText(const Rounded& r, int expDigits, QChar separator)
{
    const QString digits = QString::fromLatin1(r.digits);
    QString text = digits.left(1);
    if (digits.size() > 1) {
        text += separator + digits.mid(1);
    }
    // Scientific notation has one digit before the separator, hence one less than the stored
    // exponent.
    const int exponent = r.exponent - 1;
    text += u'E';
    if (exponent < 0) {
        text += u'-';
    }
    return text + QStringLiteral("%1").arg(std::abs(exponent), expDigits, 10, QChar(u'0'));
}

inline QString general(double x, int precision, int expDigits, QChar separator)
{
    if (x == 0) {
        return QStringLiteral("0");
    }
    precision = std::clamp(precision, 1, 15);
    expDigits = std::clamp(expDigits, 0, 4);
    const Rounded r = roundToDigits(std::fabs(x), precision);
    const bool fixed = r.exponent <= precision && r.exponent >= -4;
    const QString text = fixed ? fixedText(r, separator) : scientificText(r, expDigits, separator);
    return x < 0 ? u'-' + text : text;
}

} // namespace FloatFmtReference
