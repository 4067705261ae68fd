/*
 * Checks the text helpers with fixed inputs and exact outputs: byte sizes with units, a string
 * hash, hex digits and dump lines, password scrambling and its inverse, and simple selections.
 * Formatting depends on the process-wide decimal separator and could depend on the default locale,
 * so tests that touch either set it through a scope object that puts the old value back. The
 * expected strings fix widths, padding and rounding to the character, so a change in layout shows
 * up here.
 */
#include "sx/base/TextUtils.h"

#include "sx/base/GeomDefs.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

// Sets the default locale for a scope.
class DefaultLocale
{
public:
    // The member is initialised before the body runs, and a default-constructed QLocale takes the
    // current default. So m_saved holds the old locale by the time the new one is set.
    explicit DefaultLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    ~DefaultLocale() { QLocale::setDefault(m_saved); }

private:
    QLocale m_saved;
};

struct ByteSizeCase
{
    int decimals;
    std::int64_t size;
    const char* expected;
};

} // namespace

TEST(TextUtils, FormatByteSizeTakesLargestBinaryUnit)
{
    DecimalSeparatorScope point(u'.');
    constexpr std::int64_t kb = 1024;
    // A size moves to the next unit at exactly 1024, so 1023 stays in bytes. The last unit has no
    // successor, which gives 1024 of it for 1024 to the sixth power. The smallest 64-bit value,
    // whose magnitude does not fit the type, gives -2^63 / 2^50 = -8192. Negative decimals count
    // as none: 1.5 rounds to 2.
    const ByteSizeCase cases[] = {
        {1, 1536, "1.5 Кб"},
        {0, 1023, "1023 б"},
        {0, -2048, "-2 Кб"},
        {0, 0, "0 б"},
        {2, 1, "1.00 б"},
        {1, kb * kb, "1.0 Мб"},
        {0, kb * kb * kb * 5, "5 Гб"},
        {1, kb * kb * kb * kb * 3 / 2, "1.5 Тб"},
        {2, kb * kb * kb * kb * kb * 3, "3.00 Пб"},
        {0, kb * kb * kb * kb * kb * kb, "1024 Пб"},
        {0, std::numeric_limits<std::int64_t>::min(), "-8192 Пб"},
        {-3, 1536, "2 Кб"},
    };
    for (const ByteSizeCase& c : cases) {
        EXPECT_EQ(FormatByteSize(c.decimals, c.size), QString::fromUtf8(c.expected)) << c.size;
    }
}

TEST(TextUtils, FormatByteSizeWritesTheProcessSeparatorAndNoDigitGroups)
{
    // A Russian locale groups thousands with a blank; a size of 1023 bytes is one number all the same.
    DefaultLocale russian(QLocale(QLocale::Russian, QLocale::Russia));
    DecimalSeparatorScope comma(u',');
    EXPECT_EQ(FormatByteSize(0, 1023), QString::fromUtf8("1023 б"));
    EXPECT_EQ(FormatByteSize(1, 1536), QString::fromUtf8("1,5 Кб"));
    // The magnitude chooses the unit, and 1023 is still below the next one. Four digits stay
    // ungrouped with decimals too.
    EXPECT_EQ(FormatByteSize(2, -1023 * 1024), QString::fromUtf8("-1023,00 Кб"));
    // The inner scope takes over while the outer one is still alive; they unwind in reverse order.
    DecimalSeparatorScope point(u'.');
    EXPECT_EQ(FormatByteSize(1, 1536), QString::fromUtf8("1.5 Кб"));
}

TEST(TextUtils, StringHashIsLengthPlusCodeUnitsModulo)
{
    // 3 + 97 + 98 + 99 = 297, and 297 % 64 = 41.
    EXPECT_EQ(StringHash(QStringLiteral("abc"), 64), 41);
    EXPECT_EQ(StringHash(QString(), 64), 0);
    EXPECT_EQ(StringHash(QStringLiteral("Root"), 64), (4 + 82 + 111 + 111 + 116) % 64);
    // The letter is one UTF-16 unit, 0x416 = 1046, so the hash is 1047 % 1000 = 47 whatever its
    // length in UTF-8.
    EXPECT_EQ(StringHash(QStringLiteral("Ж"), 1000), (1 + 0x416) % 1000);
    // A modulus of zero gives 0 instead of a division by zero.
    EXPECT_EQ(StringHash(QStringLiteral("abc"), 0), 0);
}

TEST(TextUtils, ByteToHexWritesHighHalfFirstInUpperCase)
{
    EXPECT_EQ(ByteToHex(0x00), QStringLiteral("00"));
    EXPECT_EQ(ByteToHex(0x0A), QStringLiteral("0A"));
    EXPECT_EQ(ByteToHex(0xBF), QStringLiteral("BF"));
    EXPECT_EQ(ByteToHex(0xFF), QStringLiteral("FF"));
}

TEST(TextUtils, StringOfSpaces)
{
    EXPECT_EQ(StringOfSpaces(3), QStringLiteral("   "));
    EXPECT_EQ(StringOfSpaces(0), QString());
    EXPECT_EQ(StringOfSpaces(-5), QString());
}

TEST(TextUtils, HexDumpLineOfFullSixteenBytes)
{
    QByteArray data;
    for (int i = 0; i < 16; ++i) {
        data.append(char(0x30 + i));
    }
    EXPECT_EQ(FormatHexDumpLine(0x1230, 4096, 16, hdAddress | hdChars | hdDotControls, data),
        QStringLiteral("1230  30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F  0123456789:;<=>?"));
}

TEST(TextUtils, ShortHexDumpLineKeepsTheColumnsOfAFullLine)
{
    // The literal is split because a hex escape takes every hex digit after it, so C and D would
    // otherwise become part of it.
    const QByteArray data("AB\x01"
                          "CD",
        5);
    const QString line = FormatHexDumpLine(0x10, 100, 16, hdAddress | hdChars | hdDotControls, data);
    // Sixteen bytes fill 16 * 3 - 1 = 47 columns and five fill 14, so 33 blanks keep the character
    // column in place.
    EXPECT_EQ(line, QStringLiteral("0010  41 42 01 43 44") + QString(33, QLatin1Char(' ')) + QStringLiteral("  AB.CD"));
    EXPECT_EQ(line.indexOf(QStringLiteral("  AB")), QStringLiteral("0010  ").size() + 16 * 3 - 1);
}

TEST(TextUtils, HexDumpLineFlags)
{
    const QByteArray data("\x01\xFF", 2);
    // Without the dot flag every byte is the character of its own code.
    EXPECT_EQ(FormatHexDumpLine(0, 10, 2, hdChars, data), QStringLiteral("01 FF  ") + QChar(1) + QChar(0xFF));
    EXPECT_EQ(FormatHexDumpLine(0, 10, 2, 0, data), QStringLiteral("01 FF"));
    EXPECT_EQ(FormatHexDumpLine(0xABCD, 65536, 2, hdAddress, data), QStringLiteral("0000ABCD  01 FF"));
    // The second argument sets the address width, not the address itself: up to 65535 it takes
    // four digits, from 65536 eight.
    EXPECT_EQ(FormatHexDumpLine(0xABCD, 65535, 2, hdAddress, data), QStringLiteral("ABCD  01 FF"));
    // A Count shorter than the data dumps only Count bytes.
    EXPECT_EQ(FormatHexDumpLine(0, 10, 1, 0, data), QStringLiteral("01"));
    // Without data the hex column is empty and not padded; the two gaps of two blanks remain.
    EXPECT_EQ(FormatHexDumpLine(0, 10, 4, hdAddress | hdChars, QByteArrayView()), QStringLiteral("0000    "));
}

TEST(TextUtils, ScramblePasswordByKeyTable)
{
    EXPECT_EQ(ScramblePassword(QString()), QString());
    EXPECT_EQ(UnscramblePassword(QString()), QString());
    // 'A' is the first character and takes key byte 1 (0x9E): (0x41 ^ 0x9E) + 73 = 296.
    EXPECT_EQ(ScramblePassword(QStringLiteral("A")), QString(QChar(296)));
    // 'a' ^ 0x9E = 0xFF gives the largest code 328; 'b' ^ 0x51 + 73 = '|'.
    EXPECT_EQ(ScramblePassword(QStringLiteral("ab")), QString(QChar(328)) + QLatin1Char('|'));
    // The eighth character wraps round to key byte 0 (0x3C): '8' ^ 0x3C + 73 = 'M'.
    EXPECT_EQ(ScramblePassword(QStringLiteral("12345678")).at(7), QLatin1Char('M'));
    // Only the low 8 bits of a character survive.
    EXPECT_EQ(UnscramblePassword(ScramblePassword(QStringLiteral("Ж"))), QString(QChar(0x16)));
}

TEST(TextUtils, UnscrambleInvertsScrambleForEveryCodeBelow256)
{
    // The key repeats after eight characters, so shifting the codes by 0 to 7 places brings each
    // code together with each key byte.
    for (int offset = 0; offset < 8; ++offset) {
        QString password = QString(offset, QLatin1Char('x'));
        for (int code = 0; code < 256; ++code) {
            password += QChar(char16_t(code));
        }
        const QString scrambled = ScramblePassword(password);
        ASSERT_EQ(scrambled.size(), password.size());
        EXPECT_EQ(UnscramblePassword(scrambled), password) << offset;
    }
}

TEST(TextUtils, SelectFunctions)
{
    EXPECT_EQ(SelectInteger(true, 1, 2), 1);
    EXPECT_EQ(SelectInteger(false, 1, 2), 2);
    EXPECT_EQ(SelectString(true, QStringLiteral("a"), QStringLiteral("b")), QStringLiteral("a"));
    EXPECT_EQ(SelectString(false, QStringLiteral("a"), QStringLiteral("b")), QStringLiteral("b"));
}
