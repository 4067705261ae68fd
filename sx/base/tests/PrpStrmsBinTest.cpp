/*
 * Pins down the binary property stream byte by byte and its behaviour on reading, writing and
 * damaged input. A stream is a 17-byte head followed by the root section: a four-byte data size, a
 * data area for buffers and subsections, and a table of names, offsets and value records. Tests
 * write through a callback with bytesOf and compare the result with bytes built by head and table,
 * or reopen it with roundTrip or openBytes. Sections nest, so what is opened or begun must be
 * closed before work on the parent goes on.
 */
#include "sx/base/PrpStrmsBin.h"

#include "sx/base/tests/PrpStrmsFormats.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <random>

namespace {

// Signature and version 0.
Bytes head()
{
    // Sixteen signature characters and the version byte make 17 bytes. The root section therefore
    // starts at 17 and, after its four-byte size, its data area at 21; both numbers return in the
    // records below.
    Bytes b;
    b.text("PrpStrmBrennovik").u8(0);
    return b;
}

// A table: count, names length, names, width, offsets, value-area size, values.
Bytes table(
    int count, const char* names, int width, std::initializer_list<std::uint32_t> offsets, const QByteArray& values)
{
    // The count and the width are written as given, not derived from the names or offsets, so the
    // damage tests can build tables that contradict themselves.
    Bytes b;
    b.bytes(PackedNumber(count)).bytes(PackedNumber(qsizetype(std::strlen(names)))).text(names).u8(width);
    for (std::uint32_t offset : offsets) {
        if (width == 1) {
            b.u8(int(offset));
        } else if (width == 2) {
            // Low byte first: offset 300 = 0x012C is written as 2C 01. The packed numbers around
            // the offsets go the other way, high part first.
            b.u8(int(offset & 0xFF)).u8(int(offset >> 8));
        } else {
            b.u32(offset);
        }
    }
    b.bytes(PackedNumber(values.size())).bytes(values);
    return b;
}

class PrpStrmsBin : public PropertyStreamFormatsTest
{
protected:
    // Both helpers take the writing as a callback, so the stream is created and finished in one
    // place and a test sees complete bytes.
    static QByteArray bytesOf(const std::function<void(TPropertyStream&)>& write)
    {
        return writtenBytes(PropertyStreamBinaryClass(), write);
    }
    static std::unique_ptr<TPropertyStream> roundTrip(const std::function<void(TPropertyStream&)>& write)
    {
        // No class is named here, so the format has to be recognised from the bytes themselves.
        return openBytes(bytesOf(write));
    }
};

// ---------------------------------------------------------------------------
// Packed numbers

TEST_F(PrpStrmsBin, NumbersPackSevenBitsToAByteBigEndian)
{
    // Seven bits go into a byte, and the high bit marks that another byte follows. 300 = 2 * 128 +
    // 44 gives 82 2C. The pairs around 128, 16384 and 2097152 are where the length grows by one
    // byte.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "00"},
        {127, "7f"},
        {128, "81 00"},
        {300, "82 2c"},
        {16383, "ff 7f"},
        {16384, "81 80 00"},
        {2097151, "ff ff 7f"},
        {2097152, "81 80 80 00"},
        {268435455, "ff ff ff 7f"},
    };
    for (const auto& [value, bytes] : cases) {
        EXPECT_EQ(PackedNumber(value).toHex(' '), QByteArray(bytes)) << value;
    }
    // Four bytes of seven bits hold at most 2^28 - 1 = 268435455. The next number, a negative one
    // and 0xFFFFFFFF must raise instead of being cut off.
    for (std::int64_t tooLarge : {std::int64_t(268435456), std::int64_t(-1), std::int64_t(0xFFFFFFFF)}) {
        EXPECT_EQ(messageOf<Exception>([&] { PackedNumber(tooLarge); }),
            QStringLiteral("Слишком большое число для упаковки"));
    }
}

// ---------------------------------------------------------------------------
// Bytes

TEST_F(PrpStrmsBin, AnEmptyStreamIs27Bytes)
{
    const QByteArray bytes = bytesOf([](TPropertyStream&) {});
    // 17 bytes of head, 4 of data size and 6 of table make 27. The table says count 0, names
    // length 2, the two quote characters that stand for an empty names text, width 1 and a value
    // area of 0 bytes; there are no offsets.
    const QByteArray expected = head().u32(0).hex("00 02 22 22 01 00");
    EXPECT_EQ(bytes.size(), 27);
    EXPECT_EQ(bytes.toHex(' '), expected.toHex(' '));
}

TEST_F(PrpStrmsBin, OneIntegerItem)
{
    const QByteArray bytes = bytesOf([](TPropertyStream& ps) { ps.WriteInteger(QStringLiteral("A"), 5, 0); });
    const QByteArray expected = head().u32(0).bytes(table(1, "A", 1, {0}, Bytes().u8(5).i32(5)));
    EXPECT_EQ(bytes.toHex(' '), expected.toHex(' '));
    // 21 bytes up to the table, then count, names length, "A", width, offset and value-area size
    // at one byte each, and a record of 5 bytes: 21 + 6 + 5 = 32.
    EXPECT_EQ(bytes.size(), 32);
}

TEST_F(PrpStrmsBin, EveryItemTypeHasItsLayout)
{
    const QUuid guid(QStringLiteral("{01020304-0506-0708-090A-0B0C0D0E0F10}"));
    // The offsets noted at the calls add up the records before them, a type byte plus its payload:
    // an integer takes 1 + 4 = 5, a float 1 + 8 = 9, the two-letter string 1 + 1 + 2 = 4. Changing
    // one call moves those that follow.
    const QByteArray written = bytesOf([&](TPropertyStream& ps) {
        ps.WriteInteger(QStringLiteral("I"), -2, 0); // value offset 0
        ps.WriteFloat(QStringLiteral("F"), 1.5); // 5
        ps.WriteString(QStringLiteral("S"), QStringLiteral("Да"), QString()); // 14
        ps.WriteBoolean(QStringLiteral("B"), true, false); // 18
        ps.WriteDateTime(QStringLiteral("D"), 2.25, 0); // 20
        ps.WriteInt64(QStringLiteral("L"), -3, 0); // 29
        // This character has no place in the ANSI code page, so the string gets another record
        // type, with a count of UTF-16 units and two bytes for each, low byte first: 60 22.
        ps.WriteString(QStringLiteral("W"), QStringLiteral("≠"), QString()); // 38
        ps.WriteGUID(QStringLiteral("G"), guid); // 42
        ps.WritePoint2D(QStringLiteral("P2"), 1, 2); // 59
        ps.WriteIdPoint2D(QStringLiteral("Q2"), 7, 1, 2); // 76
        ps.WritePoint(QStringLiteral("IP"), -1, 9); // 97
        // Buffers and sections put their contents into the data area and leave a record with an
        // absolute stream position. R takes 21 to 23, so Sub starts at 24.
        ps.WriteBuffer(QStringLiteral("R"), QByteArray("xyz")); // 106, data at 21
        ps.BeginSection(QStringLiteral("Sub")); // 115, section at 24
        ps.WriteBoolean(QStringLiteral("T"), true, false);
        ps.CloseSection();
        ps.WriteString(QStringLiteral("a b,\"c"), QStringLiteral("q"), QString()); // 120
    });
    // The root's data area: 3 bytes of R, then Sub: data size 0 and its table.
    const QByteArray sub = Bytes().u32(0).bytes(table(1, "T", 1, {0}, Bytes().u8(9).u8(1)));
    Bytes values;
    values.u8(5).i32(-2);
    values.u8(6).f64(1.5);
    values.u8(7).u8(2).hex("C4 E0");
    values.u8(9).u8(1);
    values.u8(10).f64(2.25);
    values.u8(11).i64(-3);
    values.u8(22).u8(1).hex("60 22");
    // The first three fields of the GUID are stored low byte first, the last eight bytes in the
    // order of the text.
    values.u8(14).hex("04 03 02 01 06 05 08 07 09 0A 0B 0C 0D 0E 0F 10");
    values.u8(15).f64(1).f64(2);
    values.u8(18).i32(7).f64(1).f64(2);
    values.u8(21).i32(-1).i32(9);
    values.u8(4).u32(21).u32(3);
    values.u8(3).u32(24);
    values.u8(7).u8(1).text("q");
    // Names in key order by UTF-16 code units (capitals first); the one with a
    // blank, a comma and a quote in quotes.
    const char* names = "B,D,F,G,I,IP,L,P2,Q2,R,S,Sub,W,\"a b,\"\"c\"";
    const QByteArray expected
        = head()
              .u32(3 + std::uint32_t(sub.size()))
              .text("xyz")
              .bytes(sub)
              .bytes(table(14, names, 1, {18, 20, 5, 42, 0, 97, 29, 59, 76, 106, 14, 115, 38, 120}, values));
    EXPECT_EQ(written.toHex(' '), expected.toHex(' '));

    // Reads the bytes built by hand, not the written ones, so the reader is checked against the
    // layout itself and not against the writer.
    std::unique_ptr<TPropertyStream> ps = openBytes(expected);
    ASSERT_NE(dynamic_cast<TPropertyStreamBinary*>(ps.get()), nullptr);
    EXPECT_EQ(ps->ItemCount(), 14);
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("I"), 0), -2);
    EXPECT_EQ(ps->ReadFloat(QStringLiteral("F"), 0), 1.5);
    EXPECT_EQ(ps->ReadString(QStringLiteral("S"), QString()), QStringLiteral("Да"));
    EXPECT_TRUE(ps->ReadBoolean(QStringLiteral("B"), false));
    EXPECT_EQ(ps->ReadDateTime(QStringLiteral("D"), 0), 2.25);
    EXPECT_EQ(ps->ReadInt64(QStringLiteral("L"), 0), -3);
    EXPECT_EQ(ps->ReadString(QStringLiteral("W"), QString()), QStringLiteral("≠"));
    EXPECT_EQ(ps->ReadString(QStringLiteral("a b,\"c"), QString()), QStringLiteral("q"));
    QUuid g;
    EXPECT_TRUE(ps->ReadGUID(QStringLiteral("G"), g));
    EXPECT_EQ(g, guid);
    std::int32_t id = 0;
    double x = 0, y = 0;
    EXPECT_TRUE(ps->ReadIdPoint2D(QStringLiteral("Q2"), id, x, y));
    EXPECT_EQ((std::array<double, 3> {double(id), x, y}), (std::array<double, 3> {7, 1, 2}));
    std::int32_t ix = 0, iy = 0;
    EXPECT_TRUE(ps->ReadPoint(QStringLiteral("IP"), ix, iy));
    EXPECT_EQ(ix, -1);
    char raw[3] = {};
    EXPECT_TRUE(ps->ReadBuffer(QStringLiteral("R"), raw, 3));
    EXPECT_EQ(QByteArray(raw, 3), QByteArray("xyz"));
    ASSERT_TRUE(ps->OpenSection(QStringLiteral("Sub")));
    EXPECT_TRUE(ps->ReadBoolean(QStringLiteral("T"), false));
    EXPECT_TRUE(ps->CloseSection());
    std::uint8_t type = 0;
    QString name;
    // Items are numbered from 0 in key order, so 13 is the last of 14. The name comes back without
    // its quotes and with the doubled quote made single.
    ASSERT_TRUE(ps->GetItemInfo(13, type, name));
    EXPECT_EQ(name, QStringLiteral("a b,\"c"));
    EXPECT_EQ(type, psiString);
}

TEST_F(PrpStrmsBin, AnOffsetOf300MakesEveryOffsetTwoBytesWide)
{
    const QByteArray bytes = bytesOf([](TPropertyStream& ps) {
        // Records of 5 bytes put A at 0, N00 at 5, N58 at 5 + 58 * 5 = 295 and Z at 300. Z alone
        // exceeds 255, yet the width holds for the whole table.
        ps.WriteInteger(QStringLiteral("A"), 1, 0);
        for (int i = 0; i < 59; ++i) {
            ps.WriteInteger(QStringLiteral("N%1").arg(i, 2, 10, QLatin1Char('0')), 1, 0); // offsets 5 to 295
        }
        ps.WriteInteger(QStringLiteral("Z"), 2, 0); // offset 300
    });
    std::unique_ptr<TPropertyStream> ps = openBytes(bytes);
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("Z"), 0), 2);
    // Count 61 (one byte), names length 239 (two bytes), the names "A,N00,...,N58,Z"; the width byte follows.
    const qsizetype namesLength = 1 + 59 * 4 + 2;
    // Skips 21 bytes of head and data size, 1 of count, 2 of names length and the 239 of names.
    // The length takes two bytes because 239 is more than 127.
    EXPECT_EQ(std::uint8_t(bytes[21 + 1 + 2 + namesLength]), 2);
    EXPECT_EQ(bytes.mid(21 + 1 + 2 + namesLength + 1, 2).toHex(), QByteArray("0000")); // A at 0
    // Z is entry 60 counted from 0, so 60 offsets of two bytes come before it. 300 = 0x012C shows
    // as 2c01.
    EXPECT_EQ(bytes.mid(21 + 1 + 2 + namesLength + 1 + 60 * 2, 2).toHex(), QByteArray("2c01")); // Z at 300
}

// Sections and blocks larger than what the writer gathers before it writes,
// small sections among them, and reads in the midst of writing: every size
// and table reaches the bytes.
TEST_F(PrpStrmsBin, LargeSectionsAndBlocksKeepTheirSizesAndTables)
{
    const QByteArray block(100'000, 'b');
    std::unique_ptr<TPropertyStream> ps = roundTrip([&](TPropertyStream& ps) {
        ps.BeginSection(QStringLiteral("Big"));
        for (int i = 0; i < 2000; ++i) {
            // Four digits with leading zeros keep the names in key order as they are written.
            ps.BeginSection(QStringLiteral("S%1").arg(i, 4, 10, QLatin1Char('0')));
            ps.WriteInteger(QStringLiteral("A"), i + 1, 0);
            ps.WriteBuffer(QStringLiteral("B"), QByteArray(20, char(i)));
            ps.CloseSection();
        }
        // A section written is read back from the stream while its parent is still written.
        EXPECT_TRUE(ps.OpenSection(QStringLiteral("S0007")));
        // Section i holds i + 1, so S0007 must give 8.
        EXPECT_EQ(ps.ReadInteger(QStringLiteral("A"), 0), 8);
        ps.CloseSection();
        char bytes[20] = {};
        ps.BeginSection(QStringLiteral("T"));
        ps.WriteBuffer(QStringLiteral("B"), QByteArray(20, 't'));
        // T is still being written here, so its block has to be readable before the section is
        // closed, and writing must go on correctly afterwards with the large block.
        EXPECT_TRUE(ps.ReadBuffer(QStringLiteral("B"), bytes, 20));
        ps.WriteBuffer(QStringLiteral("Block"), block);
        ps.CloseSection();
        ps.CloseSection();
        ps.BeginSection(QStringLiteral("After"));
        ps.WriteInteger(QStringLiteral("A"), 2, 0);
        ps.CloseSection();
    });
    ASSERT_TRUE(ps->OpenSection(QStringLiteral("Big")));
    // The 2000 numbered sections and T.
    EXPECT_EQ(ps->ItemCount(), 2001);
    for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(ps->OpenSection(QStringLiteral("S%1").arg(i, 4, 10, QLatin1Char('0')))) << i;
        // The fill byte repeats after 256 sections, so the integer is what tells a section from
        // another with the same fill.
        ASSERT_EQ(ps->ReadInteger(QStringLiteral("A"), 0), i + 1) << i;
        char bytes[20] = {};
        ASSERT_TRUE(ps->ReadBuffer(QStringLiteral("B"), bytes, 20)) << i;
        ASSERT_EQ(QByteArray(bytes, 20), QByteArray(20, char(i))) << i;
        ps->CloseSection();
    }
    ASSERT_TRUE(ps->OpenSection(QStringLiteral("T")));
    QByteArray read(block.size(), Qt::Uninitialized);
    ASSERT_TRUE(ps->ReadBuffer(QStringLiteral("Block"), read.data(), std::int32_t(read.size())));
    EXPECT_EQ(read, block);
    ps->CloseSection();
    ps->CloseSection();
    ASSERT_TRUE(ps->OpenSection(QStringLiteral("After")));
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("A"), 0), 2);
}

// Names in key order that need quotes or the code page: the names text the
// same whether the table was searched while written or not, and every name
// found again.
TEST_F(PrpStrmsBin, NamesInKeyOrderAreStoredAlikeSearchedOrNot)
{
    std::vector<QString> names = {QStringLiteral("A B"), QStringLiteral("A,B"), QStringLiteral("A\"B"),
        QStringLiteral("Abc"), QStringLiteral("b"), QStringLiteral("Имя"), QStringLiteral("Яма")};
    // Sorting compares UTF-16 units: blank 0x20, quote 0x22 and comma 0x2C put the order at A B,
    // A"B, A,B. After this line names[1] is the one with the quote and names[2] the one with the
    // comma.
    std::sort(names.begin(), names.end());
    auto write = [&](bool search) {
        return bytesOf([&](TPropertyStream& ps) {
            ps.BeginSection(QStringLiteral("S"));
            for (std::size_t i = 0; i < names.size(); ++i) {
                ps.WriteInteger(names[i], int(i) + 1, 0);
                // The lookups come midway, after four names, with one that exists and one that
                // does not. Searching must not change what is written later, hence the comparison
                // of the two byte sequences.
                if (search && i == 3) {
                    EXPECT_TRUE(ps.ItemExists(names[1]));
                    EXPECT_FALSE(ps.ItemExists(QStringLiteral("A")));
                }
            }
            ps.WriteInteger(names[2], 99, 0); // again: the first value stays
            ps.CloseSection();
        });
    };
    const QByteArray plain = write(false);
    EXPECT_EQ(write(true), plain);
    // Names with a blank, a quote or a comma are quoted and an inner quote is doubled; "Abc" and
    // "b" stand bare. The check stops before the Cyrillic names.
    EXPECT_TRUE(plain.contains("\"A B\",\"A\"\"B\",\"A,B\",Abc,b,"));
    std::unique_ptr<TPropertyStream> ps = openBytes(plain);
    ASSERT_TRUE(ps->OpenSection(QStringLiteral("S")));
    EXPECT_EQ(ps->ItemCount(), int(names.size()));
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(ps->ReadInteger(names[i], 0), int(i) + 1) << names[i].toStdString();
    }
}

TEST_F(PrpStrmsBin, DataSizesByType)
{
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(Qt::blue);
    TBitmap bitmap;
    bitmap.SetImage(image);
    QBuffer form;
    form.open(QIODevice::WriteOnly);
    // Saves the bitmap separately to learn how many bytes its stored form takes; that number is
    // the size expected for "Pic".
    bitmap.SaveToStream(form);
    std::unique_ptr<TPropertyStream> ps = roundTrip([&](TPropertyStream& ps) {
        ps.WriteInteger(QStringLiteral("I"), 1, 0);
        ps.WriteInt64(QStringLiteral("L"), 1, 0);
        ps.WriteString(QStringLiteral("S"), QStringLiteral("abc"), QString());
        ps.WritePoint3D(QStringLiteral("P"), 1, 2, 3);
        ps.WriteBuffer(QStringLiteral("R"), QByteArray(10, 'r'));
        ps.WritePicture(QStringLiteral("Pic"), bitmap);
        ps.BeginSection(QStringLiteral("Sub"));
        ps.WriteInteger(QStringLiteral("A"), 1, 0);
        ps.WriteInteger(QStringLiteral("B"), 1, 0);
        ps.CloseSection();
    });
    // The size means different things by type: bytes for I, S, P (three doubles, 24), R and Pic,
    // but the number of items for a section. An Int64 item gives 0, the same as a name that does
    // not exist.
    const std::pair<const char*, qsizetype> cases[]
        = {{"I", 4}, {"L", 0}, {"S", 3}, {"P", 24}, {"R", 10}, {"Pic", form.data().size()}, {"Sub", 2}, {"None", 0}};
    for (const auto& [name, size] : cases) {
        EXPECT_EQ(ps->GetDataSize(QLatin1String(name)), size) << name;
    }
    TBitmap back;
    ASSERT_TRUE(ps->ReadPicture(QStringLiteral("Pic"), back));
    // Converted before comparing, because the bitmap may come back in another pixel format than
    // the one it was made with.
    EXPECT_EQ(back.Image().convertToFormat(QImage::Format_RGB32), image);
}

// ---------------------------------------------------------------------------
// Names and values

TEST_F(PrpStrmsBin, ANameGoesIntoASectionOnce)
{
    std::unique_ptr<TPropertyStream> ps = roundTrip([](TPropertyStream& ps) {
        ps.WriteInteger(QStringLiteral("A"), 1, 0);
        // A second value under a name is ignored silently, even with another type. Beginning a
        // section under that name raises instead, and the stream has to stay usable after that, as
        // "After" shows.
        ps.WriteInteger(QStringLiteral("A"), 2, 0);
        ps.WriteString(QStringLiteral("A"), QStringLiteral("x"), QString());
        ps.WriteInteger(QStringLiteral("a"), 3, 0); // names compare case-sensitively
        EXPECT_EQ(messageOf<EPropertyStreamBinary>([&] { ps.BeginSection(QStringLiteral("A")); }),
            QStringLiteral("Элемент с указанным именем уже существует"));
        ps.WriteInteger(QStringLiteral("After"), 4, 0);
    });
    EXPECT_EQ(ps->ItemCount(), 3);
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("A"), 0), 1);
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("a"), 0), 3);
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("After"), 0), 4);
}

// Names in any order, some again, with the items enumerated while the
// section is written: every name once with its first value, in key order,
// both while written and when read back.
TEST_F(PrpStrmsBin, NamesWrittenInAnyOrderAreFoundAndStoredInKeyOrder)
{
    std::map<QString, int> model;
    // A fixed seed gives the same names in each run, so a failure can be repeated.
    std::mt19937 random(7);
    auto names = [](TPropertyStream& ps) { return itemNames(ps); };
    auto expected = [&] { return keysOf(model); };
    std::unique_ptr<TPropertyStream> ps = roundTrip([&](TPropertyStream& ps) {
        for (int i = 0; i < 3000; ++i) {
            // Ascending for a while, then anywhere: both ways of taking a name.
            const int key = i < 500 ? i : int(random() % 2000);
            const QString name = QStringLiteral("N%1").arg(key);
            ps.WriteInteger(name, i + 1, 0);
            // try_emplace leaves an existing entry alone, so the model keeps the first value just
            // as the stream is meant to. With 3000 writes to at most 2000 names, repeats are
            // certain.
            model.try_emplace(name, i + 1);
            // Holds for i = 0, 700, 1400, 2100 and 2800, so the items are listed at several stages
            // of a section that is still growing.
            if (i % 700 == 0) {
                EXPECT_EQ(names(ps), expected()) << i;
            }
        }
        for (const auto& [name, value] : model) {
            ASSERT_EQ(ps.ReadInteger(name, 0), value) << name.toStdString();
        }
    });
    EXPECT_EQ(ps->ItemCount(), int(model.size()));
    EXPECT_EQ(names(*ps), expected());
    for (const auto& [name, value] : model) {
        ASSERT_EQ(ps->ReadInteger(name, 0), value) << name.toStdString();
    }
    // The keys stop at 1999, so this name was not written.
    EXPECT_FALSE(ps->ItemExists(QStringLiteral("N2000")));
    // Out of key order, and names it lacks among them: each found by itself.
    std::vector<std::pair<QString, int>> shuffled(model.begin(), model.end());
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    for (const auto& [name, value] : shuffled) {
        ASSERT_EQ(ps->ReadInteger(name, 0), value) << name.toStdString();
        // No written name ends in x, so the default must come back. Mixing misses with hits checks
        // that a failed search does not disturb the next one.
        ASSERT_EQ(ps->ReadInteger(name + u'x', -1), -1) << name.toStdString();
    }
}

TEST_F(PrpStrmsBin, TablesOfOlderWritersWithAScondNameAreReadByTheFirst)
{
    // Two records under A, as older writers left them.
    const QByteArray bytes = head().u32(0).bytes(table(2, "A,A", 1, {0, 5}, Bytes().u8(5).i32(1).u8(5).i32(2)));
    std::unique_ptr<TPropertyStream> ps = openBytes(bytes);
    EXPECT_EQ(ps->ItemCount(), 1);
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("A"), 0), 1);
}

TEST_F(PrpStrmsBin, NamesTextsAreSplitAsTheClassLibrarySplitsThem)
{
    struct Case
    {
        QByteArray names;
        int count;
        const char* name; // of the last item
    };
    // Commas and blanks both separate, quotes hold a name together, and a doubled quote inside
    // them stands for one. A quote left open runs to the end of the text, and a NUL ends it even
    // where more bytes are declared.
    const Case cases[] = {
        {"A,B", 2, "B"},
        {" A , B ", 2, "B"},
        {"A B", 2, "B"}, // a blank separates like a comma
        {"\"A B\",C", 2, "C"},
        {"\"say \"\"hi\"\"\"", 1, "say \"hi\""},
        {"\"unclosed", 1, "unclosed"},
        {QByteArray("A\0,B", 4), 1, "A"}, // a NUL ends the text
        {QByteArray("\0", 1), 0, ""},
    };
    for (const Case& c : cases) {
        Bytes values;
        std::vector<std::uint32_t> offsets;
        for (int i = 0; i < c.count; ++i) {
            offsets.push_back(std::uint32_t(values.size()));
            // Item i holds i + 1, so the value of the last item equals the count. Reading the
            // expected last name and getting c.count shows that name and record belong together.
            values.u8(5).i32(i + 1);
        }
        Bytes b = head();
        // Built by hand because table() measures the names with strlen, which would stop at the
        // NUL that two of the rows contain.
        b.u32(0).bytes(PackedNumber(c.count)).bytes(PackedNumber(c.names.size())).bytes(c.names).u8(1);
        for (std::uint32_t offset : offsets) {
            b.u8(int(offset));
        }
        b.bytes(PackedNumber(values.size())).bytes(values);
        std::unique_ptr<TPropertyStream> ps = openBytes(b);
        ASSERT_EQ(ps->ItemCount(), c.count) << c.names.toStdString();
        if (c.count > 0) {
            std::uint8_t type = 0;
            QString name;
            ASSERT_TRUE(ps->GetItemInfo(c.count - 1, type, name));
            EXPECT_EQ(ps->ReadInteger(QString::fromUtf8(c.name), 0), c.count) << c.names.toStdString();
        }
    }
}

TEST_F(PrpStrmsBin, AnEmptyNameStoresNothing)
{
    const QByteArray bytes = bytesOf([](TPropertyStream& ps) {
        ps.WriteInteger(QString(), 5, 0);
        // A section without a name can be written into and closed as usual, but its parent gets no
        // record for it. Its bytes remain in the data area, where no name leads to them.
        ps.BeginSection(QString());
        ps.WriteInteger(QStringLiteral("Inner"), 1, 0);
        ps.CloseSection();
    });
    std::unique_ptr<TPropertyStream> ps = openBytes(bytes);
    EXPECT_EQ(ps->ItemCount(), 0);
    EXPECT_GT(bytes.size(), 27); // the section still went into the data area
}

TEST_F(PrpStrmsBin, NumbersConvertBetweenTheirTypes)
{
    std::unique_ptr<TPropertyStream> ps = roundTrip([](TPropertyStream& ps) {
        // 0x1FFFFFFFF is 2^33 - 1 = 8589934591. Its low 32 bits are all ones, which read as a
        // 32-bit integer give -1, while a double holds the number exactly.
        ps.WriteInt64(QStringLiteral("Big"), 0x1FFFFFFFFLL, 0);
        ps.WriteInteger(QStringLiteral("Minus"), -1, 0);
        ps.WriteFloat(QStringLiteral("Half"), 2.5);
        ps.WriteFloat(QStringLiteral("Half3"), 3.5);
        ps.WriteFloat(QStringLiteral("Huge"), 1e300);
        ps.WriteFloat(QStringLiteral("NaN"), std::nan(""));
        ps.WriteString(QStringLiteral("Text"), QStringLiteral("42"), QString());
        ps.WriteDateTime(QStringLiteral("D"), 3.25, 0);
    });
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("Big"), 0), -1); // the low 32 bits
    EXPECT_EQ(ps->ReadInt64(QStringLiteral("Minus"), 0), -1); // sign-extended, not 4294967295
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("Half"), 0), 2); // ties to even
    EXPECT_EQ(ps->ReadInt64(QStringLiteral("Half3"), 0), 4);
    // Floats outside the integer range and NaN have no integer value, so the caller's default 7
    // comes back and nothing is raised.
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("Huge"), 7), 7);
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("NaN"), 7), 7);
    EXPECT_EQ(ps->ReadFloat(QStringLiteral("Big"), 0), 8589934591.0);
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("Text"), 7), 7); // strings are not converted
    EXPECT_EQ(ps->ReadString(QStringLiteral("Minus"), QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_EQ(ps->ReadFloat(QStringLiteral("D"), 0), 0); // date-times only as themselves
    EXPECT_EQ(ps->ReadDateTime(QStringLiteral("D"), 0), 3.25);
    // Starts with a real value so that the null afterwards proves something: a ReadGUID that fails
    // still clears its output.
    QUuid g(QStringLiteral("{01020304-0506-0708-090A-0B0C0D0E0F10}"));
    EXPECT_FALSE(ps->ReadGUID(QStringLiteral("Text"), g));
    EXPECT_TRUE(g.isNull());
}

TEST_F(PrpStrmsBin, ReadBufferWantsTheExactSize)
{
    std::unique_ptr<TPropertyStream> ps = roundTrip([](TPropertyStream& ps) {
        ps.WriteBuffer(QStringLiteral("R"), QByteArray("abcd"));
        ps.WriteBuffer(QStringLiteral("Empty"), QByteArray());
    });
    // The dots show which bytes were touched: none after a read with the wrong size, and the first
    // four after the right one.
    char buffer[8] = {'.', '.', '.', '.', '.', '.', '.', '.'};
    EXPECT_FALSE(ps->ReadBuffer(QStringLiteral("R"), buffer, 3));
    EXPECT_FALSE(ps->ReadBuffer(QStringLiteral("R"), buffer, 5));
    EXPECT_EQ(QByteArray(buffer, 8), QByteArray("........"));
    EXPECT_TRUE(ps->ReadBuffer(QStringLiteral("R"), buffer, 4));
    EXPECT_EQ(QByteArray(buffer, 8), QByteArray("abcd...."));
    EXPECT_FALSE(ps->ItemExists(QStringLiteral("Empty"))); // no block of 0 bytes is stored
}

TEST_F(PrpStrmsBin, WritesIntoASectionOpenedForReadingAreRefused)
{
    const QByteArray original = bytesOf([](TPropertyStream& ps) {
        ps.BeginSection(QStringLiteral("S"));
        ps.WriteBuffer(QStringLiteral("R"), QByteArray("data"));
        ps.CloseSection();
        ps.WriteInteger(QStringLiteral("Next"), 2, 0);
    });
    QBuffer buffer;
    buffer.setData(original);
    // The device itself allows writing, so the refusals below come from the section's state and
    // not from the buffer.
    buffer.open(QIODevice::ReadWrite);
    {
        std::unique_ptr<TPropertyStream> ps = OpenPropertyStreamOnStream(buffer, QString(), false);
        ASSERT_NE(dynamic_cast<TPropertyStreamBinary*>(ps.get()), nullptr);
        ASSERT_TRUE(ps->OpenSection(QStringLiteral("S")));
        const QString refusal = QStringLiteral("Недопустимый режим работы с PropertyStream");
        // The four ways of adding an item must refuse before they change anything. A partial write
        // would spoil "Next", which follows the section, and show in the comparison at the end.
        EXPECT_EQ(messageOf<EPropertyStreamBinary>([&] { ps->WriteBuffer(QStringLiteral("X"), "abc"); }), refusal);
        EXPECT_EQ(messageOf<EPropertyStreamBinary>([&] { ps->WriteInteger(QStringLiteral("J"), 5, 0); }), refusal);
        EXPECT_EQ(messageOf<EPropertyStreamBinary>([&] { ps->BeginSection(QStringLiteral("T")); }), refusal);
        TBitmap bitmap;
        EXPECT_EQ(messageOf<EPropertyStreamBinary>([&] { ps->WritePicture(QStringLiteral("P"), bitmap); }), refusal);
        ps->CloseAllSections();
    }
    // Compared after the stream is destroyed, so that anything written on closing would be noticed
    // as well.
    EXPECT_EQ(buffer.data(), original);
}

TEST_F(PrpStrmsBin, ResetAndClear)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    {
        // The class is named because an empty buffer has no signature to tell the format by.
        std::unique_ptr<TPropertyStream> ps
            = OpenPropertyStreamOnStream(buffer, QString(), false, &PropertyStreamBinaryClass());
        ps->BeginSection(QStringLiteral("S"));
        ps->WriteInteger(QStringLiteral("I"), 4, 0);
        // S is still open here. Reset must finish it and return to the root, or OpenSection could
        // not find S there.
        ps->Reset();
        ASSERT_TRUE(ps->OpenSection(QStringLiteral("S")));
        EXPECT_EQ(ps->ReadInteger(QStringLiteral("I"), 0), 4);
        // Clear drops what was written before: the final bytes must equal those of a new stream
        // with the one item A, without remains of S or a longer tail.
        ps->Clear();
        EXPECT_EQ(ps->ItemCount(), 0);
        ps->WriteInteger(QStringLiteral("A"), 5, 0);
        ps->CloseAllSections();
    }
    EXPECT_EQ(
        buffer.data().toHex(' '), head().u32(0).bytes(table(1, "A", 1, {0}, Bytes().u8(5).i32(5))).data().toHex(' '));
}

// ---------------------------------------------------------------------------
// Sniffing and damage

TEST_F(PrpStrmsBin, CanReadStreamLooksAtTheCurrentPosition)
{
    QBuffer buffer;
    // Two foreign bytes stand before the signature. The test fails at position 0, succeeds at 2,
    // and has to leave the position at 2 so that the stream can then be read from there.
    buffer.setData(QByteArray("xx") + head().data() + QByteArray(10, '\0'));
    buffer.open(QIODevice::ReadOnly);
    EXPECT_FALSE(TPropertyStreamBinary::CanReadStream(buffer, QString()));
    buffer.seek(2);
    EXPECT_TRUE(TPropertyStreamBinary::CanReadStream(buffer, QString()));
    EXPECT_EQ(buffer.pos(), 2);
    QBuffer shortOne;
    // Fifteen characters, one short of the signature. Too little data is a plain "no", not an
    // error.
    shortOne.setData(QByteArray("PrpStrmBrennovi"));
    shortOne.open(QIODevice::ReadOnly);
    EXPECT_FALSE(TPropertyStreamBinary::CanReadStream(shortOne, QString()));
}

TEST_F(PrpStrmsBin, AnotherFormatIsNeverWrittenOver)
{
    QBuffer buffer;
    buffer.setData(QByteArray("an XML file, say"));
    buffer.open(QIODevice::ReadWrite);
    // Naming the class skips recognition by content, so opening itself has to notice the foreign
    // bytes and raise before it writes.
    EXPECT_EQ(messageOf<EPropertyStreamBinary>(
                  [&] { OpenPropertyStreamOnStream(buffer, QString(), false, &PropertyStreamBinaryClass()); }),
        QStringLiteral("Файл имеет неверный формат"));
    EXPECT_EQ(buffer.data(), QByteArray("an XML file, say"));
}

struct DamageCase
{
    const char* what;
    QByteArray bytes;
    const char* message;
};

TEST_F(PrpStrmsBin, DamagedTablesRaiseWhenTheyAreRead)
{
    // Two messages are told apart: the read error where the bytes end before what was announced,
    // the unknown format where the bytes are there but contradict one another or point outside
    // their area.
    const char* unknown = "Неизвестный формат данных в потоке";
    const char* readError = "Ошибка чтения из потока";
    const QByteArray int5 = Bytes().u8(5).i32(5);
    // Each row spoils one thing. With "offset", 5 points just past a value area of 5 bytes; with
    // "buffer outside", 3 bytes from 21 go beyond a data area that ends at 23; with "buffer
    // before", position 0 lies in front of the data area; with "wide count", the packed number
    // stands for 268435455 units that are not there.
    const DamageCase cases[] = {
        {"no version", head().data().left(16), readError},
        {"long version", head().data().left(16) + QByteArray("\x80\x80\x80\x80\x00", 5), unknown},
        {"no data size", head().hex("00 00"), readError},
        {"data size", head().u32(100).bytes(table(0, "\"\"", 1, {}, {})), readError},
        {"no table", head().u32(0), readError},
        {"names length", head().u32(0).hex("01 7F").text("A"), readError},
        {"width 3", head().u32(0).bytes(table(1, "A", 3, {}, int5)), unknown},
        {"count beyond names", head().u32(0).bytes(table(2, "A", 1, {0, 0}, int5)), unknown},
        {"count beyond bytes", head().u32(0).bytes(PackedNumber(100000)).hex("01").text("A").hex("01 00"), unknown},
        {"count without names", head().u32(0).hex("03 00"), unknown},
        {"offset", head().u32(0).bytes(table(1, "A", 1, {5}, int5)), unknown},
        {"value area", head().u32(0).bytes(table(1, "A", 1, {0}, int5)).data().chopped(2), readError},
        {"record type", head().u32(0).bytes(table(1, "A", 1, {0}, Bytes().u8(12).i32(5))), unknown},
        {"record cut", head().u32(0).bytes(table(1, "A", 1, {0}, Bytes().u8(17).f64(1))), unknown},
        {"string length", head().u32(0).bytes(table(1, "A", 1, {0}, Bytes().u8(7).u8(9).text("ab"))), unknown},
        {"wide count", head().u32(0).bytes(table(1, "A", 1, {0}, Bytes().u8(22).hex("FF FF FF 7F"))), unknown},
        {"buffer outside", head().u32(2).text("ab").bytes(table(1, "R", 1, {0}, Bytes().u8(4).u32(21).u32(3))),
            unknown},
        {"buffer before", head().u32(2).text("ab").bytes(table(1, "R", 1, {0}, Bytes().u8(4).u32(0).u32(2))), unknown},
        {"section outside", head().u32(2).text("ab").bytes(table(1, "S", 1, {0}, Bytes().u8(3).u32(22))), unknown},
        {"picture outside",
            head().u32(2).text("ab").bytes(table(1, "P", 1, {0}, Bytes().u8(8).u32(21).hex("00 05 01 01"))), unknown},
    };
    for (const DamageCase& c : cases) {
        // The error has to come from opening, before an item is asked for, so a caller does not
        // get a stream whose root table is damaged.
        EXPECT_EQ(messageOf<EPropertyStreamBinary>([&] { openBytes(c.bytes, &PropertyStreamBinaryClass()); }),
            QString::fromUtf8(c.message))
            << c.what;
    }
}

TEST_F(PrpStrmsBin, ASubsectionMustLieInsideItsParent)
{
    // Sub's record points at the root itself: entering it would find the root again.
    const QByteArray bytes = head().u32(0).bytes(table(1, "Sub", 1, {0}, Bytes().u8(3).u32(17)));
    EXPECT_EQ(messageOf<EPropertyStreamBinary>([&] { openBytes(bytes); }),
        QStringLiteral("Неизвестный формат данных в потоке"));
}

TEST_F(PrpStrmsBin, EveryTruncationIsRefusedOrReadWithinItsBytes)
{
    const QByteArray whole = bytesOf([](TPropertyStream& ps) {
        ps.WriteString(QStringLiteral("S"), QStringLiteral("text"), QString());
        ps.BeginSection(QStringLiteral("Sub"));
        ps.WriteBuffer(QStringLiteral("R"), QByteArray(40, 'r'));
        ps.WriteIdPointXYZM(QStringLiteral("Q"), 1, 2, 3, 4, 5);
        ps.CloseSection();
        ps.WriteString(QStringLiteral("W"), QStringLiteral("≠≠"), QString());
    });
    int opened = 0;
    // Runs from no bytes up to and including the full length, so each cut between two bytes is
    // tried once.
    for (qsizetype length = 0; length <= whole.size(); ++length) {
        try {
            std::unique_ptr<TPropertyStream> ps = openBytes(whole.left(length), &PropertyStreamBinaryClass());
            ps->ReadString(QStringLiteral("W"), QString());
            if (ps->OpenSection(QStringLiteral("Sub"))) {
                // Sized from the stream's own answer, because ReadBuffer wants the exact size. A
                // wrong answer from a cut stream would show as a failed or excessive read.
                QByteArray r(ps->GetDataSize(QStringLiteral("R")), '\0');
                ps->ReadBuffer(QStringLiteral("R"), r.data(), std::int32_t(r.size()));
            }
            // Reached when neither opening nor reading raised. An exception of another type is not
            // caught here and fails the test.
            ++opened;
        } catch (const EPropertyStreamBinary&) {
        }
    }
    EXPECT_EQ(opened, 2); // the empty stream, which starts anew, and the whole one
}

// ---------------------------------------------------------------------------
// Files

TEST_F(PrpStrmsBin, SavingOverAFileReplacesItWhole)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("doc.prb"));
    for (int value : {1, 2}) {
        // Lives for one pass of the loop, so the first file is complete before the second pass
        // creates it anew.
        std::unique_ptr<TPropertyStream> ps
            = OpenPropertyStreamFile(name, fmCreate, QString(), &PropertyStreamBinaryClass());
        ps->WriteInteger(QStringLiteral("V"), value, 0);
        ps->CloseAllSections();
    }
    // Opened without a class, so the file's format has to be recognised from its content. The
    // value 2 shows that the second save replaced the first.
    std::unique_ptr<TPropertyStream> ps = OpenPropertyStreamFile(name, fmOpenRead, QString());
    ASSERT_NE(dynamic_cast<TPropertyStreamBinary*>(ps.get()), nullptr);
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("V"), 0), 2);
    // The document must be the one file in the directory: saving may not leave a helper file
    // beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList {QStringLiteral("doc.prb")});
}

} // namespace
