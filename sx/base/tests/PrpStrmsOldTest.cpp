/*
 * Checks the legacy property-stream format from both directions: what it writes is compared byte
 * for byte with layouts put together by hand, and what it reads comes from its own output, from
 * hand-built streams and from damaged ones. legacyStream and item build the expected bytes, while
 * the fixture's bytesOf and roundTrip run a writing lambda and hand back its bytes or a stream
 * reopened on them. The base fixture registers the three formats for each test, so a stream opened
 * without a class has to be recognised by its signature. The last tests go through real files and
 * check when a file is replaced and when the old one stays.
 */
#include "sx/base/PrpStrmsOld.h"

#include "sx/base/PrgrAbrt.h"
#include "sx/base/tests/PrpStrmsFormats.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>

namespace {

// The 16 bytes of a GUID as it lies in memory: the first three fields are little-endian and the
// last eight bytes are in reading order, so this is {7770C003-170B-11D7-A13A-0050BF5A903A}.
const char* const SignatureHex = "03 C0 70 77 0B 17 D7 11 A1 3A 00 50 BF 5A 90 3A";

// A legacy stream whose Root holds the given items (already encoded).
QByteArray legacyStream(const QByteArray& rootItems, int rootCount)
{
    Bytes b;
    // The size counts what follows its own field: 4 for the top count, 1 + 1 + 4 for the header of
    // Root, 4 + 4 for the size and count of Root, 18 in all, plus the items. The fixed offsets
    // that follow are used by the damage tests: top size at 16, top count at 20, Root's name at
    // 26, its size at 30 and its count at 34.
    b.hex(SignatureHex).u32(std::uint32_t(18 + rootItems.size())).i32(1);
    // Root is an ordinary section item of type 3. Its size covers its count field and its items
    // but neither its header nor the size field itself, hence 4 + the items.
    b.u8(3).u8(4).text("Root").u32(std::uint32_t(4 + rootItems.size())).i32(rootCount).bytes(rootItems);
    return b;
}

// Item header: type, name length, name.
Bytes item(int type, const char* name)
{
    Bytes b;
    // The length is a single byte, so a name given here must not exceed 255 bytes. The caller
    // appends the payload to the returned Bytes, as in item(5, "A").i32(5), which gives 1 + 1 + 1
    // + 4 = 7 bytes.
    b.u8(type).u8(int(std::strlen(name))).text(name);
    return b;
}

class PrpStrmsOld : public PropertyStreamFormatsTest
{
protected:
    // A stream in memory that has not been reopened, for tests that look at it in the same state
    // in which it was written.
    static std::unique_ptr<TPropertyStream> newStream()
    {
        return CreateMemoryPropertyStream(QString(), &PropertyStreamOldClass());
    }
    static QByteArray bytesOf(const std::function<void(TPropertyStream&)>& write)
    {
        return writtenBytes(PropertyStreamOldClass(), write);
    }
    // Written, then reopened on the same bytes.
    static std::unique_ptr<TPropertyStream> roundTrip(const std::function<void(TPropertyStream&)>& write)
    {
        // Naming the class bypasses sniffing, so a failure in these tests points at reading or
        // writing and not at the recognition of the format.
        return openBytes(bytesOf(write), &PropertyStreamOldClass());
    }
};

// ---------------------------------------------------------------------------
// Bytes

TEST_F(PrpStrmsOld, AnEmptyStreamIs38Bytes)
{
    const QByteArray expected = Bytes()
                                    .hex(SignatureHex)
                                    .u32(18) // bytes after this field
                                    .i32(1) // the top directory holds Root
                                    .hex("03 04")
                                    .text("Root")
                                    .u32(4) // Root: its count field only
                                    .i32(0);
    const QByteArray bytes = bytesOf([](TPropertyStream&) {});
    EXPECT_EQ(bytes.size(), 38);
    EXPECT_EQ(bytes.toHex(' '), expected.toHex(' '));
}

TEST_F(PrpStrmsOld, OneIntegerItem)
{
    // The default 0 differs from the value 5; a value equal to its default would leave no item and
    // the stream would stay at 38 bytes. With the item it is 38 + 7 = 45.
    const QByteArray bytes = bytesOf([](TPropertyStream& ps) { ps.WriteInteger(QStringLiteral("A"), 5, 0); });
    EXPECT_EQ(bytes.toHex(' '), legacyStream(item(5, "A").i32(5), 1).toHex(' '));
    EXPECT_EQ(bytes.size(), 45);
}

// Every kind of item, written by the format and laid out here by hand.
TEST_F(PrpStrmsOld, EveryItemTypeHasItsLayout)
{
    // Each byte of the GUID has a value of its own, so the expected bytes show which fields are
    // swapped to little-endian and which are not.
    const QUuid guid(QStringLiteral("{01020304-0506-0708-090A-0B0C0D0E0F10}"));
    const QByteArray written = bytesOf([&](TPropertyStream& ps) {
        ps.WriteInteger(QStringLiteral("I"), -2, 0);
        ps.WriteFloat(QStringLiteral("F"), 1.5);
        ps.WriteString(QStringLiteral("S"), QStringLiteral("Да"), QString());
        ps.WriteBoolean(QStringLiteral("B"), true, false);
        ps.WriteDateTime(QStringLiteral("D"), 2.25, 0);
        ps.WriteInt64(QStringLiteral("L"), -3, 0);
        ps.WriteString(QStringLiteral("W"), QStringLiteral("€≠"), QString());
        ps.WriteGUID(QStringLiteral("G"), guid);
        ps.WritePoint2D(QStringLiteral("P2"), 1, 2);
        ps.WritePoint3D(QStringLiteral("P3"), 1, 2, 3);
        ps.WritePointXYZM(QStringLiteral("P4"), 1, 2, 3, 4);
        ps.WriteIdPoint2D(QStringLiteral("Q2"), 7, 1, 2);
        ps.WriteIdPoint3D(QStringLiteral("Q3"), 7, 1, 2, 3);
        ps.WriteIdPointXYZM(QStringLiteral("Q4"), 7, 1, 2, 3, 4);
        ps.WritePoint(QStringLiteral("IP"), -1, 9);
        ps.WriteBuffer(QStringLiteral("R"), QByteArray("xyz"));
        ps.BeginSection(QStringLiteral("Sub"));
        ps.WriteBoolean(QStringLiteral("T"), true, false);
        ps.CloseSection();
    });
    // The items lie in the bytes in the order they were written, although the stream enumerates
    // them by name. The numbers given to item are the type codes stored in the file, so changing
    // one makes existing files unreadable.
    Bytes items;
    items.bytes(item(5, "I").i32(-2));
    items.bytes(item(6, "F").f64(1.5));
    items.bytes(item(7, "S").u8(2).hex("C4 E0")); // "Да" in Windows-1251
    items.bytes(item(9, "B").u8(1));
    items.bytes(item(10, "D").f64(2.25));
    items.bytes(item(11, "L").i64(-3));
    // One character outside the code page turns the whole string into a wide one. Its length
    // counts UTF-16 code units and not bytes: 2 units, U+20AC and U+2260, take 4 bytes.
    items.bytes(item(22, "W").u32(2).hex("AC 20 60 22")); // "€" is in the code page, "≠" is not
    items.bytes(item(14, "G").hex("04 03 02 01 06 05 08 07 09 0A 0B 0C 0D 0E 0F 10"));
    items.bytes(item(15, "P2").f64(1).f64(2));
    items.bytes(item(16, "P3").f64(1).f64(2).f64(3));
    items.bytes(item(17, "P4").f64(1).f64(2).f64(3).f64(4));
    items.bytes(item(18, "Q2").i32(7).f64(1).f64(2));
    items.bytes(item(19, "Q3").i32(7).f64(1).f64(2).f64(3));
    items.bytes(item(20, "Q4").i32(7).f64(1).f64(2).f64(3).f64(4));
    items.bytes(item(21, "IP").i32(-1).i32(9));
    items.bytes(item(4, "R").u32(3).text("xyz"));
    // The section size is 4 for its count field plus 4 for the one item in it: type, name length,
    // "T" and the value byte.
    items.bytes(item(3, "Sub").u32(4 + 4).i32(1).bytes(item(9, "T").u8(1)));
    EXPECT_EQ(written.toHex(' '), legacyStream(items, 17).toHex(' '));

    // No class is given, so the stream must be sniffed; the cast in the next line proves that the
    // legacy format claimed it. The input is the layout made by hand, which keeps reading
    // independent of the writer.
    std::unique_ptr<TPropertyStream> ps = openBytes(legacyStream(items, 17));
    ASSERT_NE(dynamic_cast<TPropertyStreamOld*>(ps.get()), nullptr);
    EXPECT_EQ(ps->ItemCount(), 17);
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("I"), 0), -2);
    EXPECT_EQ(ps->ReadFloat(QStringLiteral("F"), 0), 1.5);
    EXPECT_EQ(ps->ReadString(QStringLiteral("S"), QString()), QStringLiteral("Да"));
    EXPECT_TRUE(ps->ReadBoolean(QStringLiteral("B"), false));
    EXPECT_EQ(ps->ReadDateTime(QStringLiteral("D"), 0), 2.25);
    EXPECT_EQ(ps->ReadInt64(QStringLiteral("L"), 0), -3);
    EXPECT_EQ(ps->ReadString(QStringLiteral("W"), QString()), QStringLiteral("€≠"));
    QUuid g;
    EXPECT_TRUE(ps->ReadGUID(QStringLiteral("G"), g));
    EXPECT_EQ(g, guid);
    double x = 0, y = 0, z = 0, m = 0;
    std::int32_t id = 0;
    EXPECT_TRUE(ps->ReadPointXYZM(QStringLiteral("P4"), x, y, z, m));
    EXPECT_EQ((std::array<double, 4> {x, y, z, m}), (std::array<double, 4> {1, 2, 3, 4}));
    EXPECT_TRUE(ps->ReadIdPoint3D(QStringLiteral("Q3"), id, x, y, z));
    EXPECT_EQ(id, 7);
    EXPECT_EQ(z, 3);
    std::int32_t ix = 0, iy = 0;
    EXPECT_TRUE(ps->ReadPoint(QStringLiteral("IP"), ix, iy));
    EXPECT_EQ(ix, -1);
    EXPECT_EQ(iy, 9);
    EXPECT_EQ(ps->GetDataSize(QStringLiteral("R")), 3);
    char raw[3] = {};
    EXPECT_TRUE(ps->ReadBuffer(QStringLiteral("R"), raw, 3));
    EXPECT_EQ(QByteArray(raw, 3), QByteArray("xyz"));
    ASSERT_TRUE(ps->OpenSection(QStringLiteral("Sub")));
    EXPECT_TRUE(ps->ReadBoolean(QStringLiteral("T"), false));
    EXPECT_TRUE(ps->CloseSection());
}

TEST_F(PrpStrmsOld, DataSizesByType)
{
    std::unique_ptr<TPropertyStream> ps = roundTrip([](TPropertyStream& ps) {
        ps.WriteInteger(QStringLiteral("I"), 1, 0);
        ps.WriteString(QStringLiteral("S"), QStringLiteral("abc"), QString());
        ps.WriteString(QStringLiteral("Long"), QString(300, u'x'), QString());
        ps.WriteString(QStringLiteral("Wide"), QStringLiteral("≠"), QString());
        ps.WritePoint3D(QStringLiteral("P"), 1, 2, 3);
        ps.WriteIdPointXYZM(QStringLiteral("Q"), 1, 1, 2, 3, 4);
        ps.WriteBuffer(QStringLiteral("R"), QByteArray(10, 'r'));
        ps.BeginSection(QStringLiteral("Sub"));
        ps.WriteInteger(QStringLiteral("I"), 1, 0);
        ps.CloseSection();
    });
    const std::pair<const char*, int> cases[] = {
        {"I", 4}, {"S", 3}, {"Long", 300}, {"Wide", 0}, {"P", 24}, {"Q", 36}, {"R", 10}, {"Sub", 4 + 7}, {"None", 0}};
    for (const auto& [name, size] : cases) {
        EXPECT_EQ(ps->GetDataSize(QLatin1String(name)), size) << name;
    }
}

TEST_F(PrpStrmsOld, StringsUpTo255BytesAreShortOnesAndLongerAreLong)
{
    std::unique_ptr<TPropertyStream> ps = roundTrip([](TPropertyStream& ps) {
        // In Windows-1251 this letter is one byte, so the two strings are exactly 255 and 256
        // bytes long. The short form keeps its length in one byte and cannot hold the second;
        // measured in UTF-8 both would already be too long.
        ps.WriteString(QStringLiteral("A"), QString(255, u'ж'), QString());
        ps.WriteString(QStringLiteral("B"), QString(256, u'ж'), QString());
    });
    std::uint8_t type = 0;
    QString name;
    ASSERT_TRUE(ps->GetItemInfo(0, type, name));
    EXPECT_EQ(name, QStringLiteral("A"));
    EXPECT_EQ(type, psiString);
    ASSERT_TRUE(ps->GetItemInfo(1, type, name));
    EXPECT_EQ(type, psiLongString);
    EXPECT_EQ(ps->ReadString(QStringLiteral("A"), QString()), QString(255, u'ж'));
    EXPECT_EQ(ps->ReadString(QStringLiteral("B"), QString()), QString(256, u'ж'));
}

TEST_F(PrpStrmsOld, TextOutsideTheCodePageIsKeptAsUtf16)
{
    // Greek, Japanese and a character beyond U+FFFF, which is a surrogate pair in UTF-16: both
    // halves must come back for the text to be equal.
    const QString text = QStringLiteral("Ελληνικά – 日本語 😀");
    std::unique_ptr<TPropertyStream> ps
        = roundTrip([&](TPropertyStream& ps) { ps.WriteString(QStringLiteral("T"), text, QString()); });
    EXPECT_EQ(ps->ReadString(QStringLiteral("T"), QString()), text);
    std::uint8_t type = 0;
    QString name;
    ASSERT_TRUE(ps->GetItemInfo(0, type, name));
    EXPECT_EQ(type, psiWideString);
}

// ---------------------------------------------------------------------------
// Names

TEST_F(PrpStrmsOld, ANameGoesIntoASectionOnceByBucketAndCase)
{
    std::unique_ptr<TPropertyStream> ps = roundTrip([](TPropertyStream& ps) {
        ps.WriteInteger(QStringLiteral("A"), 1, 0);
        ps.WriteInteger(QStringLiteral("A"), 2, 0); // the first value stays
        ps.WriteInteger(QStringLiteral("AB"), 1, 0);
        ps.WriteInteger(QStringLiteral("ab"), 2, 0); // bucket 5 holds AB already, ignoring case
        ps.WriteInteger(QStringLiteral("a"), 3, 0); // bucket 34, not A's bucket 2
    });
    // Changing the case of one letter moves a name by 32 code units, so A and a fall into buckets
    // 2 and 34 and are two names. Two letters move it by 64 and bring it back to the same bucket,
    // so ab is found as AB. The three items are A, AB and a.
    EXPECT_EQ(ps->ItemCount(), 3);
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("A"), 0), 1);
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("ab"), 0), 1);
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("a"), 0), 3);
}

// Cyrillic letters fold as Latin ones do: two letters of another case move
// the name by 64 code units, into the same bucket, where it is the same name.
TEST_F(PrpStrmsOld, CyrillicNamesCompareIgnoringCase)
{
    std::unique_ptr<TPropertyStream> ps = roundTrip([](TPropertyStream& ps) {
        ps.WriteInteger(QStringLiteral("АБ"), 1, 0);
        ps.WriteInteger(QStringLiteral("аб"), 2, 0); // the first value stays
        ps.WriteInteger(QStringLiteral("Аб"), 3, 0); // another bucket, a name of its own
        ps.WriteInteger(QStringLiteral("Ая"), 4, 0);
    });
    EXPECT_EQ(ps->ItemCount(), 3);
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("аб"), 0), 1);
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("Аб"), 0), 3);
    // Here one letter goes up by 32 and the other down by 32, so the sum does not change: the name
    // meets Ая in its bucket and equals it when case is ignored. That is why a lookup in swapped
    // case succeeds here while Аб and АБ stay apart.
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("аЯ"), 0), 4);
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("Ая"), 0), 4);
}

// Names in any order and case, some again in the same case: every name once
// with its first value, enumerated by name ignoring case, while written and
// when read back.
TEST_F(PrpStrmsOld, NamesWrittenInAnyOrderAreFoundAndEnumeratedIgnoringCase)
{
    auto lessIgnoringCase
        = [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; };
    // The map plays the part of the section: it orders names by the same case-blind comparison
    // that the enumeration must follow, and try_emplace keeps the first value of a repeated name
    // as the stream does.
    std::map<QString, int, decltype(lessIgnoringCase)> model(lessIgnoringCase);
    // A fixed seed gives the same sequence of keys on every run, so a failure can be repeated.
    std::mt19937 random(7);
    auto names = [](TPropertyStream& ps) { return itemNames(ps); };
    auto expected = [&] { return keysOf(model); };
    // One case per key, so that no two names fall into one bucket ignoring case.
    auto nameOf = [](int key) {
        return (key % 3 == 0   ? QStringLiteral("Узел%1")
                : key % 3 == 1 ? QStringLiteral("node%1")
                               : QStringLiteral("NODE_%1"))
            .arg(key);
    };
    std::unique_ptr<TPropertyStream> ps = roundTrip([&](TPropertyStream& ps) {
        for (int i = 0; i < 3000; ++i) {
            // The first 500 names are all new; after that the keys are drawn from 0 to 1999 and
            // some repeat, which exercises the refusal of duplicates. The value is i + 1 and never
            // 0, since 0 is the default and would not be written.
            const int key = i < 500 ? i : int(random() % 2000);
            ps.WriteInteger(nameOf(key), i + 1, 0);
            model.try_emplace(nameOf(key), i + 1);
            // Listing the names between writes checks that an enumeration sees the names added
            // since the last one and does not disturb the writing that follows.
            if (i % 700 == 0) {
                EXPECT_EQ(names(ps), expected()) << i;
            }
        }
    });
    EXPECT_EQ(ps->ItemCount(), int(model.size()));
    EXPECT_EQ(names(*ps), expected());
    for (const auto& [name, value] : model) {
        ASSERT_EQ(ps->ReadInteger(name, 0), value) << name.toStdString();
    }
    // Keys stay below 2000, so this name was never written.
    EXPECT_FALSE(ps->ItemExists(QStringLiteral("node2000")));
}

TEST_F(PrpStrmsOld, ItemsAreEnumeratedByNameIgnoringCase)
{
    std::unique_ptr<TPropertyStream> ps = roundTrip([](TPropertyStream& ps) {
        ps.WriteInteger(QStringLiteral("b"), 1, 0);
        ps.WriteInteger(QStringLiteral("a"), 1, 0);
        ps.WriteInteger(QStringLiteral("C"), 1, 0);
    });
    QStringList names;
    std::uint8_t type = 0;
    QString name;
    for (int i = 0; ps->GetItemInfo(i, type, name); ++i) {
        names.append(name);
    }
    // Ordered by code units, C (67) would come before a (97); ignoring case puts it last. The loop
    // above relies on GetItemInfo answering false for the index after the last item.
    EXPECT_EQ(names, (QStringList {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("C")}));
    EXPECT_FALSE(ps->GetItemInfo(-1, type, name));
}

TEST_F(PrpStrmsOld, NamesOfMoreThan255BytesOrOutsideTheCodePageAreRefused)
{
    std::unique_ptr<TPropertyStream> ps = newStream();
    // 255 is the most that the one-byte name length can express, and such a name must still be
    // found again.
    ps->WriteInteger(QString(255, u'n'), 1, 0);
    EXPECT_EQ(ps->ReadInteger(QString(255, u'n'), 0), 1);
    EXPECT_EQ(messageOf<EPropertyStreamOld>([&] { ps->WriteInteger(QString(256, u'n'), 1, 0); }),
        QStringLiteral("Имя элемента длиннее 255 байт: ") + QString(256, u'n'));
    EXPECT_EQ(messageOf<EPropertyStreamOld>([&] { ps->WriteInteger(QStringLiteral("≠"), 1, 0); }),
        QStringLiteral("Имя элемента содержит символы вне кодовой страницы: ≠"));
    // Both refusals come before anything is added: only the name of 255 characters is in the
    // section.
    EXPECT_EQ(ps->ItemCount(), 1);
}

// ---------------------------------------------------------------------------
// Sections

TEST_F(PrpStrmsOld, BeginSectionOnAnExistingNameIsRefusedAndLaterItemsStayInPlace)
{
    std::unique_ptr<TPropertyStream> ps = roundTrip([](TPropertyStream& ps) {
        ps.BeginSection(QStringLiteral("S"));
        ps.WriteInteger(QStringLiteral("Inner"), 1, 0);
        ps.CloseSection();
        // The exception is caught inside the writing lambda so that writing goes on afterwards.
        // The refused call must not have entered a new section, or After would land in it and be
        // missing from Root below.
        EXPECT_EQ(messageOf<EPropertyStreamOld>([&] { ps.BeginSection(QStringLiteral("S")); }),
            QStringLiteral("Элемент с указанным именем уже существует"));
        ps.WriteInteger(QStringLiteral("After"), 2, 0);
    });
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("After"), 0), 2);
    EXPECT_EQ(ps->ItemCount(), 2);
    ASSERT_TRUE(ps->OpenSection(QStringLiteral("S")));
    EXPECT_EQ(ps->ItemCount(), 1);
}

TEST_F(PrpStrmsOld, WritesIntoASectionOpenedForReadingAreRefused)
{
    // The section is followed by another item in the bytes, so anything added to S would run into
    // Next.
    const QByteArray original = bytesOf([](TPropertyStream& ps) {
        ps.BeginSection(QStringLiteral("S"));
        ps.WriteInteger(QStringLiteral("I"), 1, 0);
        ps.CloseSection();
        ps.WriteInteger(QStringLiteral("Next"), 2, 0);
    });
    QBuffer buffer;
    buffer.setData(original);
    buffer.open(QIODevice::ReadWrite);
    {
        std::unique_ptr<TPropertyStream> ps
            = OpenPropertyStreamOnStream(buffer, QString(), false, &PropertyStreamOldClass());
        ASSERT_TRUE(ps->OpenSection(QStringLiteral("S")));
        const QString refusal = QStringLiteral("Недопустимый режим работы с PropertyStream");
        EXPECT_EQ(messageOf<EPropertyStreamOld>([&] { ps->WriteInteger(QStringLiteral("J"), 5, 0); }), refusal);
        EXPECT_EQ(messageOf<EPropertyStreamOld>([&] { ps->WriteBuffer(QStringLiteral("R"), "abc"); }), refusal);
        EXPECT_EQ(messageOf<EPropertyStreamOld>([&] { ps->BeginSection(QStringLiteral("T")); }), refusal);
        ps->CloseSection();
        // Going back to Root does not make it writable: the stream was opened on existing content,
        // and Root too was entered for reading.
        EXPECT_EQ(messageOf<EPropertyStreamOld>([&] { ps->WriteInteger(QStringLiteral("J"), 5, 0); }), refusal);
    }
    // Compared after the stream is destroyed, so that anything its destructor might write is
    // covered as well.
    EXPECT_EQ(buffer.data(), original);
}

TEST_F(PrpStrmsOld, CloseSectionAnswersFalseAtTheTop)
{
    std::unique_ptr<TPropertyStream> ps = newStream();
    ps->BeginSection(QStringLiteral("S"));
    EXPECT_TRUE(ps->CloseSection()); // S
    EXPECT_TRUE(ps->CloseSection()); // Root
    EXPECT_FALSE(ps->CloseSection()); // the top directory
    EXPECT_FALSE(ps->CloseSection());
    // The current section is now the top directory, whose single item is Root. Reset leads back
    // into Root, where S is found again.
    EXPECT_EQ(ps->ItemCount(), 1);
    ps->Reset();
    EXPECT_TRUE(ps->ItemExists(QStringLiteral("S")));
}

TEST_F(PrpStrmsOld, OpeningALargeSectionShowsProgress)
{
    // Static so that the lambda can count without a capture. It is set to 0 separately because a
    // static is initialised only once, and the test may run more than once in a process.
    static int starts = 0;
    starts = 0;
    ProgressStartHook = [](int max, const QString& text, bool) {
        EXPECT_EQ(text, QStringLiteral("Чтение содержимого каталога..."));
        EXPECT_EQ(max, 1001);
        ++starts;
    };
    // The limit lies between the two counts: 1000 items open silently and 1001 start the progress
    // once. The number passed as max is the item count.
    for (int count : {1000, 1001}) {
        std::unique_ptr<TPropertyStream> ps = roundTrip([count](TPropertyStream& ps) {
            ps.BeginSection(QStringLiteral("S"));
            for (int i = 0; i < count; ++i) {
                // The default is -1 because the values begin at 0; with 0 as default the first
                // item would be left out and the section would hold one item fewer than count.
                ps.WriteInteger(QString::number(i), i, -1);
            }
            ps.CloseSection();
        });
        ASSERT_TRUE(ps->OpenSection(QStringLiteral("S")));
        EXPECT_EQ(ps->ReadInteger(QStringLiteral("999"), -1), 999);
        EXPECT_EQ(starts, count == 1000 ? 0 : 1);
    }
    // The hook is global and would otherwise still be called by whatever runs next. The level of 0
    // after it shows that each progress started was also ended.
    ProgressStartHook = nullptr;
    EXPECT_EQ(ProgressLevel(), 0);
}

TEST_F(PrpStrmsOld, ResetReentersTheTopForReading)
{
    std::unique_ptr<TPropertyStream> ps = newStream();
    ps->BeginSection(QStringLiteral("S"));
    ps->WriteInteger(QStringLiteral("I"), 4, 0);
    // S is still open here; Reset has to leave it from within and keep what was written.
    ps->Reset();
    EXPECT_EQ(ps->ItemCount(), 1);
    ASSERT_TRUE(ps->OpenSection(QStringLiteral("S")));
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("I"), 0), 4);
}

TEST_F(PrpStrmsOld, ClearStartsAnEmptyStream)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    {
        std::unique_ptr<TPropertyStream> ps
            = OpenPropertyStreamOnStream(buffer, QString(), false, &PropertyStreamOldClass());
        ps->WriteString(QStringLiteral("S"), QString(1000, u'x'), QString());
        ps->Clear();
        EXPECT_EQ(ps->ItemCount(), 0);
        ps->WriteInteger(QStringLiteral("A"), 5, 0);
        ps->CloseAllSections();
    }
    // Equality with a 45-byte stream means that the long string is gone from the device too: Clear
    // must shorten it and not just write over its beginning.
    EXPECT_EQ(buffer.data().toHex(' '), legacyStream(item(5, "A").i32(5), 1).toHex(' '));
}

// ---------------------------------------------------------------------------
// Readers

TEST_F(PrpStrmsOld, ReadersConvertStringsAndGiveDefaultsForTheRest)
{
    std::unique_ptr<TPropertyStream> ps = roundTrip([](TPropertyStream& ps) {
        ps.WriteString(QStringLiteral("N"), QStringLiteral("42"), QString());
        ps.WriteString(QStringLiteral("Comma"), QStringLiteral(" 3,5 "), QString());
        ps.WriteString(QStringLiteral("True"), QStringLiteral("true"), QString());
        ps.WriteString(QStringLiteral("Guid"), QStringLiteral("{01020304-0506-0708-090A-0B0C0D0E0F10}"), QString());
        ps.WriteFloat(QStringLiteral("F"), 2.5);
        ps.WriteInteger(QStringLiteral("Minus"), -1, 0);
        ps.WriteInt64(QStringLiteral("Big"), 0x123456789LL, 0);
    });
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("N"), 7), 42);
    EXPECT_EQ(ps->ReadInt64(QStringLiteral("N"), 7), 42);
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("F"), 7), 7); // floats are not converted
    EXPECT_EQ(ps->ReadFloat(QStringLiteral("Comma"), 0), 3.5);
    EXPECT_EQ(ps->ReadFloat(QStringLiteral("N"), 0), 42);
    EXPECT_EQ(ps->ReadDateTime(QStringLiteral("F"), 0), 2.5);
    EXPECT_TRUE(ps->ReadBoolean(QStringLiteral("True"), false));
    // Conversion goes one way: a string item can be read as a number, but an integer item read as
    // a string gives the default.
    EXPECT_EQ(ps->ReadString(QStringLiteral("Minus"), QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_EQ(ps->ReadInt64(QStringLiteral("Minus"), 0), -1); // sign-extended, not 4294967295
    // The 64-bit value is cut to its low 32 bits, 0x123456789 becoming 0x23456789; it does not
    // fall back to the default. A string too large for 32 bits does, as the table in the next test
    // shows.
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("Big"), 0), 0x23456789);
    QUuid g;
    EXPECT_TRUE(ps->ReadGUID(QStringLiteral("Guid"), g));
    EXPECT_EQ(g, QUuid(QStringLiteral("{01020304-0506-0708-090A-0B0C0D0E0F10}")));
    EXPECT_FALSE(ps->ReadGUID(QStringLiteral("N"), g));
    // A failed ReadGUID clears its output, which held the GUID read just before. A failed
    // ReadPoint2D below leaves x as it was, so callers may preset a coordinate but not a GUID.
    EXPECT_TRUE(g.isNull());
    double x = 5, y = 6;
    EXPECT_FALSE(ps->ReadPoint2D(QStringLiteral("F"), x, y));
    EXPECT_EQ(x, 5);
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("Missing"), 9), 9);
}

TEST_F(PrpStrmsOld, StringItemsConvertAsTheClassLibraryConvertsThem)
{
    // One text read by three readers, each with its own rules. The defaults 7 and -1 are also what
    // a failed conversion gives, so a 7 or -1 in the table stands for a refusal, apart from "+7",
    // whose integer is truly 7.
    struct Case
    {
        const char* text;
        std::int64_t integer; // ReadInteger with Default 7 (ReadInt64 for the 64-bit ones)
        int boolean; // ReadBoolean with Default false, -1 where the text is no Boolean
        double number; // ReadFloat with Default -1
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Any text that reads as a finite number is also a Boolean, true unless it is 0: "-.5" gives
    // true. Hexadecimal is taken by the integer reader alone, so "$FF" is 255 there but neither a
    // number nor a Boolean. "2147483648" is one above the 32-bit range and gives the default as an
    // integer, yet reads well as a float.
    const Case cases[] = {
        {"42", 42, 1, 42},
        {"  42", 42, 1, 42},
        {"42 ", 7, 1, 42}, // the integer reader alone takes no trailing blank
        {"+7", 7, 1, 7},
        {"-2147483648", -2147483648LL, 1, -2147483648.0},
        {"2147483648", 7, 1, 2147483648.0},
        {"$FF", 255, -1, -1},
        {"0x10", 16, -1, -1},
        {"0", 0, 0, 0},
        {"TRUE", 7, 1, -1},
        {"false", 7, 0, -1},
        {"2,5", 7, 1, 2.5},
        {"-.5", 7, 1, -0.5},
        {"1e3", 7, 1, 1000},
        {"1.5x", 7, -1, -1},
        {"NAN", 7, -1, nan},
        {"", 7, -1, -1},
    };
    std::unique_ptr<TPropertyStream> ps = roundTrip([&](TPropertyStream& ps) {
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            // The default "-" equals none of the texts, so every case is really written; a text
            // equal to its default would leave no item to convert.
            ps.WriteString(QStringLiteral("T%1").arg(i), QString::fromUtf8(cases[i].text), QStringLiteral("-"));
        }
        ps.WriteString(QStringLiteral("Big"), QStringLiteral("9223372036854775807"), QString());
    });
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const QString name = QStringLiteral("T%1").arg(i);
        EXPECT_EQ(ps->ReadInteger(name, 7), c.integer) << c.text;
        EXPECT_EQ(ps->ReadBoolean(name, false), c.boolean == 1) << c.text;
        // With the default false alone, a text that means false could not be told from one that is
        // no Boolean. Asking again with true separates them: "false" and "0" must answer false
        // both times.
        if (c.boolean >= 0) {
            EXPECT_EQ(ps->ReadBoolean(name, true), c.boolean == 1) << c.text;
        }
        const double number = ps->ReadFloat(name, -1);
        // NaN is unequal to itself, so it needs a check of its own.
        if (std::isnan(c.number)) {
            EXPECT_TRUE(std::isnan(number)) << c.text;
        } else {
            EXPECT_EQ(number, c.number) << c.text;
        }
    }
    EXPECT_EQ(ps->ReadInt64(QStringLiteral("Big"), 7), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("Big"), 7), 7);
}

TEST_F(PrpStrmsOld, ReadBufferNeverReadsPastItsItem)
{
    std::unique_ptr<TPropertyStream> ps = roundTrip([](TPropertyStream& ps) {
        ps.WriteBuffer(QStringLiteral("R"), QByteArray("abcd"));
        // The bytes after R are four times 'A', so a read running past R would bring recognisable
        // bytes into the buffer.
        ps.WriteInteger(QStringLiteral("Next"), 0x41414141, 0);
    });
    char buffer[8] = {'.', '.', '.', '.', '.', '.', '.', '.'};
    // Asking for 5 of the 4 bytes fails as a whole and copies nothing; asking for fewer than the
    // item holds is allowed and gives its beginning.
    EXPECT_FALSE(ps->ReadBuffer(QStringLiteral("R"), buffer, 5));
    EXPECT_EQ(QByteArray(buffer, 8), QByteArray("........"));
    EXPECT_TRUE(ps->ReadBuffer(QStringLiteral("R"), buffer, 2));
    EXPECT_EQ(QByteArray(buffer, 8), QByteArray("ab......"));
    EXPECT_FALSE(ps->ReadBuffer(QStringLiteral("R"), buffer, -1));
    // The size would fit, but the item is an integer: ReadBuffer goes by type and not by length
    // alone.
    EXPECT_FALSE(ps->ReadBuffer(QStringLiteral("Next"), buffer, 4));
}

TEST_F(PrpStrmsOld, PicturesKeepTheirSizeAndForm)
{
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    TBitmap bitmap;
    bitmap.SetImage(image);
    std::unique_ptr<TPropertyStream> ps
        = roundTrip([&](TPropertyStream& ps) { ps.WritePicture(QStringLiteral("P"), bitmap); });
    TBitmap back;
    ASSERT_TRUE(ps->ReadPicture(QStringLiteral("P"), back));
    // Equality of QImage includes the pixel format, which may change on the way through the
    // bitmap, so the image is first brought back to the format it was made in.
    EXPECT_EQ(back.Image().convertToFormat(QImage::Format_RGB32), image);
    std::unique_ptr<TGraphic> any = ReadPictureItem(*ps, QStringLiteral("P"));
    ASSERT_NE(any, nullptr);
    EXPECT_EQ(any->Width(), 3);

    // Size (bytes after the field) = 8 + the form; then width and height.
    QBuffer form;
    form.open(QIODevice::WriteOnly);
    bitmap.SaveToStream(form);
    const QByteArray expected
        = legacyStream(item(8, "P").u32(std::uint32_t(8 + form.data().size())).i32(3).i32(2).bytes(form.data()), 1);
    EXPECT_EQ(bytesOf([&](TPropertyStream& ps) { ps.WritePicture(QStringLiteral("P"), bitmap); }), expected);
}

TEST_F(PrpStrmsOld, DefaultsAreNotWritten)
{
    const QByteArray empty = bytesOf([](TPropertyStream&) {});
    EXPECT_EQ(bytesOf([](TPropertyStream& ps) {
        ps.WriteInteger(QStringLiteral("I"), 3, 3);
        ps.WriteInt64(QStringLiteral("L"), 3, 3);
        ps.WriteBoolean(QStringLiteral("B"), true, true);
        ps.WriteString(QStringLiteral("S"), QStringLiteral("x"), QStringLiteral("x"));
        // The two dates are different doubles, 1e-13 apart, but count as equal; WriteFloatDef has
        // the same kind of tolerance, while a null GUID is left out without any default being
        // given.
        ps.WriteDateTime(QStringLiteral("D"), 1.0 + 1e-13, 1.0);
        ps.WriteGUID(QStringLiteral("G"), QUuid());
        ps.WriteFloatDef(QStringLiteral("F"), 1e-13, 0);
    }),
        empty);
}

// ---------------------------------------------------------------------------
// Sniffing and damage

TEST_F(PrpStrmsOld, CanReadStreamKnowsTheSignatureAndItsKin)
{
    struct Case
    {
        QByteArray head;
        bool accepted;
    };
    const Case cases[] = {
        {Bytes().hex(SignatureHex), true},
        {Bytes().hex("7A 4A 2B F1 35 09 64 40 A9 CE 27 1B 4C CF B7 BE"),
            true}, // {F12B4A7A-0935-4064-A9CE-271B4CCFB7BE}
        {Bytes().hex("81 7D 80 41 8C 10 69 4B 9A C8 34 90 8F 07 50 86"),
            true}, // {41807D81-108C-4B69-9AC8-34908F075086}
        {Bytes().hex("FF FF 7A 77 0B 17 D7 11 A1 3A 00 50 BF 5A 90 3A"), true}, // {777AFFFF-170B-...}
        {Bytes().hex("FF FF 7A 78 0B 17 D7 11 A1 3A 00 50 BF 5A 90 3A"), false}, // {787A...}
        {Bytes().hex("03 C0 70 77 0B 17 D7 11 A1 3A 00 50 BF 5A 90 3B"), false},
        {Bytes().hex("03 C0 70 77 0B 17 D7 11 A1 3A 00 50 BF 5A 90"), false}, // 15 bytes
        {QByteArray(), false},
    };
    for (const Case& c : cases) {
        QBuffer buffer;
        // The tail stands for the content after the signature. It also gives the head of 15 bytes
        // a sixteenth, 't' (0x74) where 3A belongs, and leaves the empty head with 4 bytes in all.
        buffer.setData(c.head + QByteArray("tail"));
        buffer.open(QIODevice::ReadOnly);
        // Sniffing looks at the start of the stream wherever the position is, and must put the
        // position back, since other formats may be asked about the same device next.
        buffer.seek(3);
        EXPECT_EQ(TPropertyStreamOld::CanReadStream(buffer, QString()), c.accepted) << c.head.toHex().constData();
        EXPECT_EQ(buffer.pos(), 3);
    }
}

// Sections and blocks larger than what the writer gathers before it writes,
// small sections among them, and reads in the midst of writing: every size
// and count reaches the bytes.
TEST_F(PrpStrmsOld, LargeSectionsAndBlocksKeepTheirSizesAndCounts)
{
    const QByteArray block(100'000, 'b');
    std::int32_t bigSize = 0;
    std::int32_t smallSize = 0;
    std::unique_ptr<TPropertyStream> ps = roundTrip([&](TPropertyStream& ps) {
        ps.BeginSection(QStringLiteral("Big"));
        for (int i = 0; i < 3000; ++i) {
            ps.WriteInteger(QStringLiteral("I%1").arg(i), i + 1, 0);
        }
        // This read comes in the middle of writing and must find an item written long before; the
        // items after it must still land at the end of the section.
        EXPECT_EQ(ps.ReadInteger(QStringLiteral("I7"), 0), 8);
        ps.BeginSection(QStringLiteral("Small"));
        ps.WriteInteger(QStringLiteral("A"), 1, 0);
        ps.CloseSection();
        ps.WriteBuffer(QStringLiteral("Block"), block);
        for (int i = 3000; i < 6000; ++i) {
            ps.WriteInteger(QStringLiteral("I%1").arg(i), i + 1, 0);
        }
        // The sizes are taken while the stream is still being written and compared below with
        // those read from the bytes. Small is 4 + 7 = 11.
        smallSize = ps.GetDataSize(QStringLiteral("Small"));
        ps.CloseSection();
        bigSize = ps.GetDataSize(QStringLiteral("Big"));
        ps.BeginSection(QStringLiteral("After"));
        ps.WriteInteger(QStringLiteral("A"), 2, 0);
        ps.CloseSection();
    });
    // The shortest item, such as I0, takes 1 + 1 + 2 + 4 = 8 bytes, so 6000 integers alone need at
    // least 48000, without the block and the small section.
    EXPECT_GT(bigSize, 6000 * 8);
    EXPECT_EQ(ps->GetDataSize(QStringLiteral("Big")), bigSize);
    ASSERT_TRUE(ps->OpenSection(QStringLiteral("Big")));
    // 6000 integers, the section Small and the buffer Block.
    EXPECT_EQ(ps->ItemCount(), 6002);
    EXPECT_EQ(ps->GetDataSize(QStringLiteral("Small")), smallSize);
    for (int i = 0; i < 6000; ++i) {
        ASSERT_EQ(ps->ReadInteger(QStringLiteral("I%1").arg(i), 0), i + 1) << i;
    }
    QByteArray read(block.size(), Qt::Uninitialized);
    ASSERT_TRUE(ps->ReadBuffer(QStringLiteral("Block"), read.data(), std::int32_t(read.size())));
    EXPECT_EQ(read, block);
    ASSERT_TRUE(ps->OpenSection(QStringLiteral("Small")));
    EXPECT_EQ(ps->ItemCount(), 1);
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("A"), 0), 1);
    ps->CloseSection();
    ps->CloseSection();
    // After was begun once Big was closed, so finding it shows that the size stored for Big leads
    // exactly to its end.
    ASSERT_TRUE(ps->OpenSection(QStringLiteral("After")));
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("A"), 0), 2);
}

TEST_F(PrpStrmsOld, AStreamWhoseWriterNeverFinishedIsStillRead)
{
    // Sizes 0, counts right: what a writer leaves when it stops before closing its sections.
    Bytes b;
    // A size of 0 is taken as unfinished and the items are found by their counts, whereas a size
    // reaching beyond the stream is refused as damage. Both the top directory and Root have 0
    // here, and so has the section S.
    b.hex(SignatureHex).u32(0).i32(1).u8(3).u8(4).text("Root").u32(0).i32(2);
    b.bytes(item(5, "A").i32(1)).bytes(item(3, "S").u32(0).i32(1).bytes(item(5, "B").i32(2)));
    std::unique_ptr<TPropertyStream> ps = openBytes(b);
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("A"), 0), 1);
    ASSERT_TRUE(ps->OpenSection(QStringLiteral("S")));
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("B"), 0), 2);
}

struct OldDamageCase
{
    const char* what;
    QByteArray bytes;
    const char* message;
};

TEST_F(PrpStrmsOld, DamagedStreamsRaiseWhereTheDamageIsMet)
{
    const QByteArray good = legacyStream(item(5, "A").i32(1), 1);
    QByteArray badTop = good;
    // The low byte goes from 25 to 127, so the top directory would end at 20 + 127 = 147 in a
    // stream of 45 bytes.
    badTop[16] = char(0x7F); // top size beyond the stream
    QByteArray badRootName = good;
    // Offset 26 is the first letter of "Root"; the top directory must hold a section of just that
    // name.
    badRootName[26] = 'X';
    // The lengths are chosen to defeat careless arithmetic: 0xFFFFFFF0 is -16 as a signed number,
    // and 0x80000000 UTF-16 units doubled to bytes give 0 in 32 bits. Each must be compared with
    // what is left in the stream before anything is allocated or skipped.
    const OldDamageCase cases[] = {
        {"short", good.left(37), "Файл имеет неверный формат"},
        {"signature", QByteArray(16, 'x') + good.mid(16), "Файл имеет неверный формат"},
        {"root name", badRootName, "Файл имеет неверный формат"},
        {"top size", badTop, "Ошибка чтения из потока"},
        {"root size", legacyStream(QByteArray(), 0).replace(30, 4, Bytes().u32(1000).data()),
            "Ошибка чтения из потока"},
        {"root count", legacyStream(item(9, "B").u8(1), 2), "Ошибка чтения из потока"},
        {"huge count", legacyStream(item(9, "B").u8(1), 0x7FFFFFFF), "Ошибка чтения из потока"},
        {"negative count", legacyStream(item(9, "B").u8(1), -1), "Ошибка чтения из потока"},
        {"string length", legacyStream(item(7, "S").u8(200).text("abc"), 1), "Ошибка чтения из потока"},
        {"long string length", legacyStream(item(13, "S").u32(0xFFFFFFF0).text("abc"), 1), "Ошибка чтения из потока"},
        {"wide string count", legacyStream(item(22, "S").u32(0x80000000).text("abcd"), 1), "Ошибка чтения из потока"},
        {"buffer size", legacyStream(item(4, "R").u32(5).text("abc"), 1), "Ошибка чтения из потока"},
        {"name length", legacyStream(Bytes().u8(5).u8(200).text("A").i32(1), 1), "Ошибка чтения из потока"},
        {"fixed payload", legacyStream(item(17, "P").f64(1), 1), "Ошибка чтения из потока"},
        {"type 12", legacyStream(item(12, "X").i32(1), 1), "Не реализовано для остальных типов"},
        {"type 0", legacyStream(item(0, "X").i32(1), 1), "Не реализовано для остальных типов"},
        {"type 23", legacyStream(item(23, "X").i32(1), 1), "Не реализовано для остальных типов"},
    };
    for (const OldDamageCase& c : cases) {
        // Opening alone must raise: the whole directory of Root is read at that point, and no item
        // is asked for. The class is named so that a broken signature reaches this format instead
        // of being turned away by sniffing.
        EXPECT_EQ(messageOf<EPropertyStreamOld>([&] { openBytes(c.bytes, &PropertyStreamOldClass()); }),
            QString::fromUtf8(c.message))
            << c.what;
    }
}

TEST_F(PrpStrmsOld, ADamagedSectionRaisesWhenItIsEntered)
{
    const QByteArray bytes = legacyStream(
        Bytes().bytes(item(5, "A").i32(1)).bytes(item(3, "S").u32(4 + 6).i32(1).bytes(item(7, "T").u8(9).text("ab"))),
        2);
    std::unique_ptr<TPropertyStream> ps = openBytes(bytes);
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("A"), 0), 1);
    EXPECT_EQ(messageOf<EPropertyStreamOld>([&] { ps->OpenSection(QStringLiteral("S")); }),
        QStringLiteral("Ошибка чтения из потока"));
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("A"), 0), 1); // still in Root
}

TEST_F(PrpStrmsOld, EveryTruncationIsRefusedOrReadWithinItsBytes)
{
    // Short, wide, buffer, point and section items are all present, so the cuts fall inside
    // headers, lengths and payloads of different kinds.
    const QByteArray whole = bytesOf([](TPropertyStream& ps) {
        ps.WriteString(QStringLiteral("S"), QStringLiteral("text"), QString());
        ps.BeginSection(QStringLiteral("Sub"));
        ps.WriteBuffer(QStringLiteral("R"), QByteArray(40, 'r'));
        ps.WriteIdPointXYZM(QStringLiteral("Q"), 1, 2, 3, 4, 5);
        ps.CloseSection();
        ps.WriteString(QStringLiteral("W"), QStringLiteral("≠≠"), QString());
    });
    for (qsizetype length = 0; length < whole.size(); ++length) {
        // No values are compared, since a cut stream may be refused or may still give some items.
        // The test fails if anything other than EPropertyStreamOld comes out or if a read goes
        // astray.
        try {
            std::unique_ptr<TPropertyStream> ps = openBytes(whole.left(length), &PropertyStreamOldClass());
            ps->ReadString(QStringLiteral("W"), QString());
            if (ps->OpenSection(QStringLiteral("Sub"))) {
                // The buffer is made as large as the stream claims the item to be, so a size taken
                // unchecked from cut bytes would show here.
                QByteArray r(ps->GetDataSize(QStringLiteral("R")), '\0');
                ps->ReadBuffer(QStringLiteral("R"), r.data(), std::int32_t(r.size()));
            }
        } catch (const EPropertyStreamOld&) {
        }
    }
}

// ---------------------------------------------------------------------------
// Files

TEST_F(PrpStrmsOld, SavingOverAFileReplacesItWhole)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("doc.prp"));
    // The stream is destroyed when the lambda returns, so each save is complete before the next
    // one opens the same name.
    auto save = [&](int value) {
        std::unique_ptr<TPropertyStream> ps = OpenPropertyStreamFile(name, fmCreate, QString());
        ps->WriteInteger(QStringLiteral("V"), value, 0);
        ps->WriteString(QStringLiteral("Pad"), QString(5000, u'p'), QString());
        ps->CloseAllSections();
    };
    save(1);
    save(2);
    std::unique_ptr<TPropertyStream> ps = OpenPropertyStreamFile(name, fmOpenRead, QString());
    // No class was named on saving or on opening, so this shows that a new file gets the legacy
    // format here and is recognised as such.
    EXPECT_NE(dynamic_cast<TPropertyStreamOld*>(ps.get()), nullptr);
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("V"), 0), 2);
    // Only the document itself may remain; a temporary file left over from saving would show up in
    // this list.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList {QStringLiteral("doc.prp")});
}

TEST_F(PrpStrmsOld, AWriterThatFailsLeavesTheOldFile)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("doc.prp"));
    {
        // Destroyed in the normal way and without an explicit CloseAllSections, the stream must
        // still leave a file under this name, or opening it below fails.
        std::unique_ptr<TPropertyStream> ps = OpenPropertyStreamFile(name, fmCreate, QString());
        ps->WriteInteger(QStringLiteral("V"), 1, 0);
    }
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray old = file.readAll();
    // Closed before the next writer starts, as some platforms do not let a file be replaced while
    // it is open.
    file.close();
    try {
        std::unique_ptr<TPropertyStream> ps = OpenPropertyStreamFile(name, fmCreate, QString());
        ps->WriteInteger(QStringLiteral("V"), 2, 0);
        // The stream is destroyed by the unwinding, before the handler is entered. Its destructor
        // has to tell this from the normal end above: here the new content is dropped. The value 2
        // in place of 1 makes sure that a replaced file would differ from the old bytes.
        throw std::runtime_error("the writer fails half-way");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), old);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList {QStringLiteral("doc.prp")});
}

} // namespace
