#include "sx/base/FloatFmt.h"

#include "sx/base/GeomDefs.h"

#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace {

constexpr int MaxPrecision = 15;
constexpr int MaxExpDigits = 4;

// The lowest decimal exponent (digits before the point, 0.00001 has -4) that
// fixed notation still takes.
constexpr int LowestFixedExponent = -4;

// |X| rounded to Precision significant digits: X = 0.Digits * 10^Exponent,
// without trailing zeros.
struct Rounded
{
    QByteArray digits;
    int exponent = 0;
};

Rounded roundToDigits(double magnitude, int precision)
{
    // The shortest digits that read back as the value, rounded half away from
    // zero: 1234.5 gives 1235 and 1.00005 gives 1.0001, as a reader expects,
    // whatever the binary value just below or above them.
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    const std::string_view text(buffer, end - buffer);
    const std::size_t e = text.find('e');
    Rounded result;
    for (std::size_t i = 0; i < e; ++i) {
        if (text[i] != '.') {
            result.digits.append(text[i]);
        }
    }
    // The text is not NUL-terminated: the exponent is read within it ("e+06", "e-07").
    const char* exponentText = buffer + e + 1;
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

QString fixedText(const Rounded& r, QChar separator)
{
    const QString digits = QString::fromLatin1(r.digits);
    if (r.exponent <= 0) {
        return QStringLiteral("0") + separator + QString(-r.exponent, u'0') + digits;
    }
    if (digits.size() <= r.exponent) {
        return digits + QString(r.exponent - digits.size(), u'0');
    }
    return digits.left(r.exponent) + separator + digits.mid(r.exponent);
}

QString scientificText(const Rounded& r, int expDigits, QChar separator)
{
    const QString digits = QString::fromLatin1(r.digits);
    QString text = digits.left(1);
    if (digits.size() > 1) {
        text += separator + digits.mid(1);
    }
    const int exponent = r.exponent - 1;
    text += u'E';
    if (exponent < 0) {
        text += u'-';
    }
    return text + QStringLiteral("%1").arg(std::abs(exponent), expDigits, 10, QChar(u'0'));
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

QString FloatToStrGeneral(double X, int Precision, int ExpDigits, QChar Separator)
{
    CheckFloat(X);
    if (X == 0) {
        return QStringLiteral("0");
    }
    Precision = std::clamp(Precision, 1, MaxPrecision);
    ExpDigits = std::clamp(ExpDigits, 0, MaxExpDigits);
    const Rounded r = roundToDigits(std::fabs(X), Precision);
    const bool fixed = r.exponent <= Precision && r.exponent >= LowestFixedExponent;
    const QString text = fixed ? fixedText(r, Separator) : scientificText(r, ExpDigits, Separator);
    return X < 0 ? u'-' + text : text;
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
