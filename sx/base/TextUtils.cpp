/*
 * Builds hexadecimal dump lines, size texts and a text hash, and scrambles passwords for storage.
 * The functions keep no state of their own; the digits, the key bytes and the offset are
 * constants. The two password functions must step through the same key with the same offset, or
 * they no longer undo one another.
 */
#include "sx/base/TextUtils.h"

#include "sx/base/GeomDefs.h"

#include <array>

namespace {

constexpr char s_hexDigits[] = "0123456789ABCDEF";

constexpr std::array<std::uint8_t, 8> s_scrambleKey = {0x3C, 0x9E, 0x51, 0xA7, 0x0F, 0xD2, 0x4B, 0x86};
constexpr int s_scrambleOffset = 73;

// A value wider than digits keeps its full length, as rightJustified cuts only when told to:
// 0x12345 at 4 digits gives "12345".
QString hexNumber(std::uint64_t value, int digits)
{
    QString text = QString::number(value, 16).toUpper();
    return text.rightJustified(digits, QLatin1Char('0'));
}

} // namespace

QString StringOfSpaces(int count)
{
    return count < 1 ? QString() : QString(count, QLatin1Char(' '));
}

QString ByteToHex(std::uint8_t value)
{
    const QChar digits[2] = {QLatin1Char(s_hexDigits[value >> 4]), QLatin1Char(s_hexDigits[value & 0x0F])};
    return QString(digits, 2);
}

QString FormatHexDumpLine(std::uint32_t address, std::int64_t size, int count, int flags, QByteArrayView data)
{
    QString hexPart;
    QString charPart;
    for (int i = 0; i < count && i < data.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(data[i]);
        hexPart += ByteToHex(byte);
        hexPart += QLatin1Char(' ');
        charPart += (flags & hdDotControls) && byte < 32 ? QChar(QLatin1Char('.')) : QChar(char16_t(byte));
    }
    if (!hexPart.isEmpty()) {
        // Each byte takes three places, the last of them a blank. For count 16 the part is filled
        // to 48 characters and cut to 47, so a full and a short line end in the same column.
        hexPart = hexPart.leftJustified(count * 3, QLatin1Char(' '), true).left(count * 3 - 1);
    }

    QString line;
    if (flags & hdAddress) {
        line = hexNumber(address, size <= 65535 ? 4 : 8) + QStringLiteral("  ");
    }
    line += hexPart;
    if (flags & hdChars) {
        line += QStringLiteral("  ") + charPart;
    }
    return line;
}

QString FormatByteSize(int decimals, std::int64_t size)
{
    static const char* const units[] = {"б", "Кб", "Мб", "Гб", "Тб", "Пб"};

    // The magnitude of the most negative size does not fit a signed value.
    const std::uint64_t magnitude
        = size < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(size) : static_cast<std::uint64_t>(size);
    int unit = 0;
    std::uint64_t divisor = 1;
    // 1536 passes the test once, giving divisor 1024 and 1.5 of the second unit; the bound of 5
    // keeps larger sizes in the last unit.
    while (unit < 5 && magnitude >= divisor * 1024) {
        divisor *= 1024;
        ++unit;
    }
    const double quotient = static_cast<double>(magnitude) / static_cast<double>(divisor);
    // The process separator, as every number text of the program has; a locale would also group the digits
    // ("1 023 б").
    QString text = QString::number(quotient, 'f', qMax(decimals, 0));
    text.replace(QLatin1Char('.'), decimalSeparator());
    text += QLatin1Char(' ') + QString::fromUtf8(units[unit]);
    if (size < 0) {
        text.prepend(QLatin1Char('-'));
    }
    return text;
}

int StringHash(const QString& text, int modulus)
{
    if (text.isEmpty() || modulus < 1) {
        return 0;
    }
    // For "AB" and modulus 10 the sum is 2 + 65 + 66 = 133, which gives 3.
    std::uint64_t sum = static_cast<std::uint64_t>(text.size());
    for (QChar c : text) {
        sum += c.unicode();
    }
    return static_cast<int>(sum % static_cast<std::uint64_t>(modulus));
}

QString ScramblePassword(const QString& password)
{
    QString result(password.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < password.size(); ++i) {
        const int low = password[i].unicode() & 0xFF;
        const int key = s_scrambleKey[static_cast<std::size_t>((i + 1) % 8)];
        result[i] = QChar(static_cast<char16_t>((low ^ key) + s_scrambleOffset));
    }
    return result;
}

QString UnscramblePassword(const QString& scrambled)
{
    QString result(scrambled.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < scrambled.size(); ++i) {
        const int key = s_scrambleKey[static_cast<std::size_t>((i + 1) % 8)];
        // The steps run in reverse order, offset first and key second; for a character below 73
        // the mask brings the negative result into 16 bits.
        result[i] = QChar(static_cast<char16_t>(((scrambled[i].unicode() - s_scrambleOffset) ^ key) & 0xFFFF));
    }
    return result;
}
