/*
 * Checks isWellFormedUtf8 in two ways. Named byte sequences have a stated answer, which both the
 * function and Qt's isValidUtf8 must give; random joins of pieces have no stated answer, so there
 * Qt's verdict is the expected one. Many sequences place a character or a fault about the
 * sixteenth byte, since a check working on runs of bytes could go wrong where two runs meet.
 */
#include "host/map/Utf8.h"

#include <QByteArrayView>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

struct Utf8Case
{
    // Becomes the end of the test's name, so it must be unique in the list and hold only letters,
    // digits or underscores.
    const char* name;
    // A string with its own length, so that a zero byte can stand inside it.
    std::string bytes;
    bool wellFormed;
};

// Printed by name: the bytes are mostly no text.
void PrintTo(const Utf8Case& row, std::ostream* out)
{
    *out << row.name;
}

class Utf8Cases : public testing::TestWithParam<Utf8Case>
{
};

TEST_P(Utf8Cases, AcceptsWhatQtAccepts)
{
    const Utf8Case& row = GetParam();
    // The size is passed along with the pointer, so a zero byte is checked as a character and does
    // not end the text.
    EXPECT_EQ(isWellFormedUtf8(row.bytes.data(), row.bytes.size()), row.wellFormed);
    // The callers that took Qt's check before take this one: the two agree.
    EXPECT_EQ(QByteArrayView(row.bytes.data(), qsizetype(row.bytes.size())).isValidUtf8(), row.wellFormed);
}

// Some literals are cut in two because a hex escape takes every hex digit after it: an "a"
// straight after \xD0 would join the escape. The nul case gives its length, 3, or the string would
// end at the zero byte. In leadLastOfSixteen fifteen letters come first, so the lead is byte 16
// and its continuation byte 17.
INSTANTIATE_TEST_SUITE_P(Sequences, Utf8Cases,
    testing::Values(Utf8Case {"empty", "", true}, Utf8Case {"ascii", "pipe 12, \"x\"\t", true},
        Utf8Case {"cyrillicLabel", "Gп=36 т/ч; dHп=0.1 м", true},
        Utf8Case {"longCyrillic", "Участок магистральной теплосети от котельной", true},
        Utf8Case {"threeBytes", "\xE2\x82\xAC 5", true}, Utf8Case {"fourBytes", "\xF0\x9F\x94\xA5", true},
        Utf8Case {"highestCharacter", "\xF4\x8F\xBF\xBF", true}, Utf8Case {"byteOrderMark", "\xEF\xBB\xBFtext", true},
        Utf8Case {"nonCharacter", "\xEF\xBF\xBE", true}, Utf8Case {"strayContinuation", "ab\x80", false},
        Utf8Case {"leadAtEnd", "abcdefgh\xD0", false},
        Utf8Case {"leadBeforeAscii",
            "\xD0"
            "a",
            false},
        Utf8Case {"overlongTwoBytes", "\xC1\xBF", false}, Utf8Case {"overlongThreeBytes", "\xE0\x9F\xBF", false},
        Utf8Case {"overlongFourBytes", "\xF0\x8F\xBF\xBF", false}, Utf8Case {"surrogate", "\xED\xA0\x80", false},
        Utf8Case {"aboveTheLast", "\xF4\x90\x80\x80", false}, Utf8Case {"leadF5", "\xF5\x80\x80\x80", false},
        Utf8Case {"byteFF", "\xFF", false}, Utf8Case {"truncatedThree", "\xE2\x82", false},
        Utf8Case {"truncatedFour", "\xF0\x9F\x94", false},
        Utf8Case {"badThird",
            "\xE2\x82"
            "A",
            false},
        Utf8Case {"badFourth",
            "\xF0\x9F\x94"
            "A",
            false},
        Utf8Case {"nulInside", std::string("a\0b", 3), true},
        Utf8Case {"faultAfterEightAscii", "abcdefgh\xC3\x28", false},
        Utf8Case {"cyrillicAcrossSixteen", "Узел 1: dH=-2.894E4 м\rZ=87.84 м", true},
        Utf8Case {"leadLastOfSixteen",
            "abcdefghijklmno\xD0\xBF"
            "abcdefghijklmnop",
            true},
        Utf8Case {"leadLastOfSixteenAlone", "abcdefghijklmno\xD0zabcdefghijklmnop", false},
        Utf8Case {"continuationFirstOfSixteen",
            "\xBF"
            "abcdefghijklmnopqrstuvwxyz",
            false},
        Utf8Case {"continuationAfterSixteen",
            "abcdefghijklmnop\xBF"
            "abcdefghijklmnop",
            false},
        Utf8Case {"overlongInSixteen", "abcdef\xC0\x80ghijklmnopqrstuvwxyz", false},
        Utf8Case {"twoLeadsInSixteen", "abcdef\xD0\xD0\xBFghijklmnopqrstuvwxyz", false},
        Utf8Case {"threeBytesInSixteen", "abcdпр\xE2\x82\xACghijklmnopqrstuvwxyz", true},
        Utf8Case {"surrogateInSixteen", "abcdпр\xED\xA0\x80ghijklmnopqrstuvwxyz", false}),
    [](const testing::TestParamInfo<Utf8Case>& info) { return std::string(info.param.name); });

// Texts made of pieces of every kind, well formed or not, at every
// alignment: the answer is Qt's for each.
TEST(Utf8, AgreesWithQtOnMixedTexts)
{
    // Broken pieces can mend each other: "\xD0" followed by "\xBF" is a whole character, so the
    // answer cannot be told from the pieces chosen. Pieces of one and of seven bytes shift
    // whatever follows them to other offsets.
    const std::vector<std::string> pieces = {"a", "abcdefgh", "п", "т/ч", "\xE2\x82\xAC", "\xF0\x9F\x94\xA5", "\x80",
        "\xC0\x80", "\xED\xBF\xBF", "\xEE\x80\x80", "\xF4\x90\x80\x80", "\xD0", "\xE2\x82", "\xFE", "\x7F", "Узел",
        "\xDF\xBF\xC2\x80", "\xC1\xBF", "\xBF", "dH=-2.894E4 м\rZ=87.84 м", "0123456"};
    // A fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 random(20261216);
    for (int i = 0; i < 200000; ++i) {
        std::string text;
        // Up to some forty pieces, so that runs of sixteen bytes meet every piece at every place.
        const int count = int(random() % (i % 2 == 0 ? 12 : 40));
        // Even rounds join 0 to 11 pieces and odd ones 0 to 39; with none the text is empty, which
        // is checked too.
        for (int k = 0; k < count; ++k) {
            text += pieces[random() % pieces.size()];
        }
        // Stops at the first text the two disagree on and prints it.
        ASSERT_EQ(isWellFormedUtf8(text.data(), text.size()),
            QByteArrayView(text.data(), qsizetype(text.size())).isValidUtf8())
            << testing::PrintToString(text);
    }
}

} // namespace
