/*
 * Checks the Base51 text coding by fixed examples, by round trips and by refusals, then the layer
 * that packs a block with zlib before encoding it. The examples show the scheme: a digit d is the
 * character with code 65 + d, digits run from the lowest upwards, and a byte pair counts as a
 * little-endian number. The later tests build their input with CompressToBase51, so they rest on
 * the encoding tests before them.
 */
#include "sx/base/Base51.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <array>

namespace {

// Taking int lets values above 0x7F be listed without a narrowing error, and appending one char at
// a time keeps zero bytes.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int v : values) {
        result.append(char(v));
    }
    return result;
}

struct EncodeCase
{
    QByteArray input;
    const char* text;
};

TEST(Base51, EncodesPairsAsThreeLettersAndAnOddByteAsTwo)
{
    // "abc" traced: the pair "ab" is 0x6261 = 25185 = 42 + 34 * 51 + 9 * 2601, the letters k, c,
    // J; the odd "c" is 99 = 48 + 1 * 51, the letters q, B.
    const EncodeCase cases[] = {
        {QByteArray(), ""}, {bytes({0x00}), "AA"}, {bytes({0x00, 0x00}), "AAA"},
        {bytes({0xFF, 0xFF}), "AKZ"}, // 65535 = 0 + 10 * 51 + 25 * 2601
        {QByteArray("abc"), "kcJqB"}, {bytes({0xFF}), "AF"}, // 255 = 0 + 5 * 51
        {bytes({0x32}), "sA"}, // 50, the last letter
        {bytes({0x33}), "AB"}, // 51
    };
    for (const EncodeCase& c : cases) {
        EXPECT_EQ(EncodeBase51(c.input), QString::fromLatin1(c.text)) << c.input.toHex().constData();
    }
}

TEST(Base51, DecodedSizeFollowsTheTextLength)
{
    // Three letters give two bytes and a remaining pair gives one. Lengths 1 and 4 come from no
    // encoding, yet they are given a size as well: 4 counts like 5.
    const std::pair<int, int> cases[] = {{0, 0}, {2, 1}, {3, 2}, {5, 3}, {6, 4}, {1, 1}, {4, 3}};
    for (const auto& [length, size] : cases) {
        EXPECT_EQ(Base51DecodedSize(QString(length, u'A')), size) << length;
    }
}

TEST(Base51, DecodesWhatItEncodes)
{
    QByteArray block(1001, Qt::Uninitialized);
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    QRandomGenerator random(51);
    for (char& c : block) {
        c = char(random.bounded(256));
    }
    for (int n : {0, 1, 2, 3, 16, 17, 1000, 1001}) {
        const QByteArray input = block.left(n);
        // The filler makes bytes the decoder did not write show up as differences.
        QByteArray output(n, '\x55');
        ASSERT_TRUE(DecodeBase51(EncodeBase51(input), output.data(), n)) << n;
        EXPECT_EQ(output, input) << n;
    }
}

TEST(Base51, DecodeRefusesATextOfTheWrongLengthAndLeavesTheBufferAlone)
{
    std::array<char, 3> buffer {'x', 'y', 'z'};
    // Four letters have a decoded size of 3, which fits the buffer, so this refusal must come from
    // the length itself.
    EXPECT_FALSE(DecodeBase51(QStringLiteral("kcJq"), buffer.data(), 3));
    EXPECT_EQ(QByteArray(buffer.data(), 3), QByteArray("xyz"));
    EXPECT_FALSE(DecodeBase51(QStringLiteral("kcJqBA"), buffer.data(), 3));
    EXPECT_TRUE(DecodeBase51(QStringLiteral("kcJqB"), buffer.data(), 3));
    EXPECT_EQ(QByteArray(buffer.data(), 3), QByteArray("abc"));
}

TEST(Base51, DecodeTakesAnyCharacterByItsCode)
{
    // "~" is 126, digit 61: (61 + 0 * 51 + 0) stored as the low bits.
    char byte = 0;
    ASSERT_TRUE(DecodeBase51(QStringLiteral("~A"), &byte, 1));
    EXPECT_EQ(std::uint8_t(byte), 61);
}

TEST(Base51, CompressesAsZlibAtTheBestLevel)
{
    // 78 DA (best level), an empty fixed block 03 00, Adler-32 of nothing 00 00 00 01.
    EXPECT_EQ(CompressToBase51(QByteArray()), EncodeBase51(bytes({0x78, 0xDA, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01})));
    // The literal text would expose an encoder error that both sides of the previous check share.
    // Its start "aZV" is 32 + 25 * 51 + 21 * 2601 = 55928 = 0xDA78, the bytes 78 DA.
    EXPECT_EQ(CompressToBase51(QByteArray()), QStringLiteral("aZVDAAAAABFA"));
    EXPECT_EQ(CompressToBase51(QByteArray("abc")),
        EncodeBase51(bytes({0x78, 0xDA, 0x4B, 0x4C, 0x4A, 0x06, 0x00, 0x02, 0x4D, 0x01, 0x27})));
}

TEST(Base51, DecompressGivesBackTheBlock)
{
    QByteArray block;
    for (int i = 0; i < 5000; ++i) {
        // The values repeat every 13 bytes, so the packed text comes out shorter than the block.
        block.append(char(i * 7 % 13));
    }
    const QString text = CompressToBase51(block);
    EXPECT_LT(text.size(), block.size());
    QByteArray output(block.size(), '\0');
    std::int64_t produced = -1;
    ASSERT_TRUE(DecompressFromBase51(text, output.data(), output.size(), &produced));
    EXPECT_EQ(output, block);
    EXPECT_EQ(produced, block.size());
}

TEST(Base51, DecompressFillsOnlyTheBufferItWasGiven)
{
    const QString text = CompressToBase51(QByteArray("abcdefgh"));
    // The buffer is larger than the size passed on, so the dots behind it reveal a write past the
    // third byte.
    std::array<char, 6> buffer {'.', '.', '.', '.', '.', '.'};
    std::int64_t produced = -1;
    ASSERT_TRUE(DecompressFromBase51(text, buffer.data(), 3, &produced));
    EXPECT_EQ(QByteArray(buffer.data(), 6), QByteArray("abc..."));
    EXPECT_EQ(produced, 3);
}

TEST(Base51, DecompressOfAShorterBlockTellsHowMuchCameOut)
{
    const QString text = CompressToBase51(QByteArray("abc"));
    std::array<char, 5> buffer {'.', '.', '.', '.', '.'};
    std::int64_t produced = -1;
    // A block shorter than the request still counts as success; the caller learns the real length
    // from produced.
    ASSERT_TRUE(DecompressFromBase51(text, buffer.data(), 5, &produced));
    EXPECT_EQ(QByteArray(buffer.data(), 5), QByteArray("abc.."));
    EXPECT_EQ(produced, 3);
}

TEST(Base51, DecompressStopsAtTheRequestedSize)
{
    // 64 MB of zeros packs into about 64 KB; asking for 10 bytes must not expand the rest.
    const QByteArray zeros(64 * 1024 * 1024, '\0');
    const QString text = CompressToBase51(zeros);
    std::array<char, 10> buffer {};
    // The expected bytes are zeros, so the buffer must start as something else for the check to
    // mean anything.
    buffer.fill('x');
    ASSERT_TRUE(DecompressFromBase51(text, buffer.data(), 10));
    EXPECT_EQ(QByteArray(buffer.data(), 10), QByteArray(10, '\0'));
}

TEST(Base51, DecompressAnswersFalseForDamage)
{
    const QString good = CompressToBase51(QByteArray("the quick brown fox jumps over the lazy dog"));
    QString flipped = good;
    // Moving the digit within 0 to 50 keeps the text decodable: "a" becomes "h", 32 to 39, and the
    // first byte turns from 0x78 into 0x7F.
    flipped[0] = QChar(u'A' + (flipped[0].unicode() - u'A' + 7) % 51);
    // Six letters are four bytes whatever the length, which is just the Adler-32 at the end. The
    // data itself is whole, so success must depend on the stream being finished.
    QString truncated = good.left(good.size() - 6);
    const QString cases[] = {
        QStringLiteral("kcJq"), // a length no encoding has
        QStringLiteral("kcJqB"), // "abc" is no zlib stream
        flipped, // a damaged header
        truncated, // the stream ends early
        QString(),
    };
    for (const QString& text : cases) {
        std::array<char, 64> buffer {};
        EXPECT_FALSE(DecompressFromBase51(text, buffer.data(), 43)) << text.toStdString();
    }
    // Asked for nothing, damage is still told from data.
    char none = 0;
    EXPECT_FALSE(DecompressFromBase51(QStringLiteral("kcJqB"), &none, 0));
    EXPECT_TRUE(DecompressFromBase51(good, &none, 0));
}

} // namespace
