/*
 * Converts between Unicode text and Windows-1251 bytes in both directions, for a whole string and
 * for each byte value.
 */
#include "platform/core/AnsiCodec.h"

#include <gtest/gtest.h>

TEST(AnsiCodec, RussianTextRoundTripsThroughWindows1251Bytes)
{
    const QString text = QStringLiteral("Запуск Torrevane: ёЁ №");
    const QByteArray bytes = AnsiCodec::fromUnicode(text);
    // З=0xC7 а=0xE0, ё=0xB8, Ё=0xA8, №=0xB9
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xC7);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xE0);
    EXPECT_EQ(bytes.right(4), QByteArray("\xB8\xA8 \xB9"));
    EXPECT_EQ(AnsiCodec::toUnicode(bytes), text);
}

TEST(AnsiCodec, CharactersOutsideTheCodePageBecomeQuestionMarks)
{
    // Neither U+4E2D nor U+00E9 has a byte in Windows-1251; each gives one question mark.
    EXPECT_EQ(AnsiCodec::fromUnicode(QStringLiteral("a\u4e2d\u00e9")), QByteArray("a??"));
}

TEST(AnsiCodec, EveryByteDecodesAndAssignedBytesEncodeBack)
{
    for (int b = 0; b < 256; ++b) {
        const QChar c = AnsiCodec::toUnicode(char(b));
        // 0x98 is the byte Windows-1251 leaves unassigned: it decodes to U+FFFD, which has no byte
        // to return to.
        if (b == 0x98) {
            EXPECT_EQ(c.unicode(), 0xFFFD);
            continue;
        }
        EXPECT_EQ(static_cast<unsigned char>(AnsiCodec::fromUnicode(c)), b) << b;
    }
}
