/*
 * Checks the stream functions of SStreams.h against byte sequences written out by hand, so the
 * stored format is pinned down apart from the code that reads and writes it. Writers run into a
 * memory buffer through written() and their bytes are compared as hex; readers run over a Reader,
 * and where device behaviour matters over a TrickleDevice, which delivers in small pieces.
 * Failures are checked by exception type, mostly through streamMessageOf(), which turns the
 * exception into its message text. The later tests work on real files in a temporary folder. Most
 * tests are tables of cases in a loop, with SCOPED_TRACE naming the failing row.
 */
#include "sx/base/SStreams.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <limits>
#include <random>

namespace {

// Fixtures are written as spaced hexadecimal bytes, straight from the layout.
QByteArray streamHex(const char* text)
{
    // Double spaces vanish as well, so a fixture may use them to set its fields apart.
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Runs the writer on a fresh buffer and returns its own copy of the bytes, which stays valid after
// the buffer is gone.
QByteArray written(const std::function<void(QIODevice&)>& write)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    write(buffer);
    return buffer.data();
}

// A buffer open for reading over the given bytes; the bytes outlive it.
class Reader
{
public:
    explicit Reader(const QByteArray& bytes)
        : m_bytes(bytes)
    {
        m_buffer.setBuffer(&m_bytes);
        m_buffer.open(QIODevice::ReadOnly);
    }
    QBuffer& device() { return m_buffer; }
    // Lets a Reader be passed straight to the stream functions, which take a QIODevice&; device()
    // is for the calls that need the buffer itself, such as pos().
    operator QIODevice&() { return m_buffer; }

private:
    // m_buffer keeps a pointer to this array, so the array must be declared first: members are
    // destroyed in reverse order, and the buffer then goes before the bytes it points to.
    QByteArray m_bytes;
    QBuffer m_buffer;
};

// A sequential device that hands out its bytes a few at a time and then ends,
// like a pipe whose writer has closed.
class TrickleDevice : public QIODevice
{
public:
    explicit TrickleDevice(QByteArray bytes)
        : m_bytes(std::move(bytes))
    {
        // Unbuffered keeps QIODevice from reading ahead, so m_offset moves only as far as the
        // caller's own reads ask for.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }
    qint64 bytesHandedOut() const { return m_offset; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        // For a sequential device, -1 means that no more data will ever come, whereas 0 would mean
        // none for now.
        if (m_offset >= m_bytes.size()) {
            return -1;
        }
        // At most three bytes per call: ten remaining bytes leave as 3, 3, 3 and 1. Even a
        // four-byte count cannot arrive in one call, so a reader that takes a short read for the
        // end of the data fails here.
        const qint64 n = std::min<qint64>({maxSize, 3, m_bytes.size() - m_offset});
        std::memcpy(data, m_bytes.constData() + m_offset, n);
        m_offset += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    qint64 m_offset = 0;
};

QString readErrorText()
{
    return QStringLiteral("Ошибка чтения из потока");
}

// Runs the action and returns the message of the E it throws; types derived from E are caught too.
// An exception of another type passes through and fails the test, and if nothing is thrown the
// marker text comes back, which matches no expected message.
template<class E, class F> QString streamMessageOf(F&& action)
{
    try {
        action();
    } catch (const E& e) {
        return e.message();
    }
    return QStringLiteral("<no exception>");
}

// One value with its stored form. The same bytes serve as the expected output of write and as the
// input of readsBack, so a mistake made alike in a writer and its reader still shows.
struct LayoutCase
{
    const char* name;
    std::function<void(QIODevice&)> write;
    const char* bytes;
    // Reads the value back and reports whether it is the one written.
    std::function<bool(QIODevice&)> readsBack;
};

// Arrays are told by their flag alone, whatever their element type.
std::uint16_t baseType(const OleVariant& value)
{
    return (value.vt() & varArray) ? std::uint16_t(varArray) : value.vt();
}

// The bytes within each of the first three groups differ, so a wrong byte order in any of them is
// visible. Those groups are stored little-endian (7770C003 becomes 03 C0 70 77), while the last
// eight bytes keep their written order.
const QUuid s_legacySignature(QStringLiteral("{7770C003-170B-11D7-A13A-0050BF5A903A}"));

} // namespace

TEST(SStreams, ValuesHaveTheirLittleEndianLayout)
{
    // Strings start with a four-byte count. For ansi strings it counts bytes in Windows-1251, so
    // "Привет" is 6 followed by six bytes. For wide strings it counts UTF-16 units, not bytes:
    // "Ж1" is 2 followed by four bytes, with Ж (U+0416) stored as 16 04. The floating-point
    // samples are exact in binary, so they can be compared with ==.
    const LayoutCase cases[] = {
        {"byte", [](QIODevice& s) { WriteByte(s, 0xAB); }, "AB", [](QIODevice& s) { return ReadByte(s) == 0xAB; }},
        {"true", [](QIODevice& s) { WriteBoolean(s, true); }, "01", [](QIODevice& s) { return ReadBoolean(s); }},
        {"false", [](QIODevice& s) { WriteBoolean(s, false); }, "00", [](QIODevice& s) { return !ReadBoolean(s); }},
        {"smallint", [](QIODevice& s) { WriteSmallInt(s, -2); }, "FE FF",
            [](QIODevice& s) { return ReadSmallInt(s) == -2; }},
        {"integer", [](QIODevice& s) { WriteInteger(s, 0x12345678); }, "78 56 34 12",
            [](QIODevice& s) { return ReadInteger(s) == 0x12345678; }},
        {"negative integer", [](QIODevice& s) { WriteInteger(s, -1); }, "FF FF FF FF",
            [](QIODevice& s) { return ReadInteger(s) == -1; }},
        {"longword", [](QIODevice& s) { WriteLongWord(s, 0xFFFFFFFEu); }, "FE FF FF FF",
            [](QIODevice& s) { return ReadLongWord(s) == 0xFFFFFFFEu; }},
        {"int64", [](QIODevice& s) { WriteInt64(s, 0x0102030405060708LL); }, "08 07 06 05 04 03 02 01",
            [](QIODevice& s) { return ReadInt64(s) == 0x0102030405060708LL; }},
        {"single", [](QIODevice& s) { WriteSingle(s, 1.5f); }, "00 00 C0 3F",
            [](QIODevice& s) { return ReadSingle(s) == 1.5; }},
        {"double", [](QIODevice& s) { WriteDouble(s, 1.0); }, "00 00 00 00 00 00 F0 3F",
            [](QIODevice& s) { return ReadDouble(s) == 1.0; }},
        {"negative double", [](QIODevice& s) { WriteDouble(s, -2.5); }, "00 00 00 00 00 00 04 C0",
            [](QIODevice& s) { return ReadDouble(s) == -2.5; }},
        {"guid", [](QIODevice& s) { WriteGUID(s, s_legacySignature); },
            "03 C0 70 77 0B 17 D7 11 A1 3A 00 50 BF 5A 90 3A",
            [](QIODevice& s) { return ReadGUID(s) == s_legacySignature; }},
        {"ansi string", [](QIODevice& s) { WriteAnsiString(s, QStringLiteral("Привет")); },
            "06 00 00 00 CF F0 E8 E2 E5 F2",
            [](QIODevice& s) { return ReadAnsiString(s) == QStringLiteral("Привет"); }},
        {"empty ansi string", [](QIODevice& s) { WriteAnsiString(s, QString()); }, "00 00 00 00",
            [](QIODevice& s) { return ReadAnsiString(s).isEmpty(); }},
        {"wide string", [](QIODevice& s) { WriteWideString(s, QStringLiteral("Ж1")); }, "02 00 00 00 16 04 31 00",
            [](QIODevice& s) { return ReadWideString(s) == QStringLiteral("Ж1"); }},
        {"empty wide string", [](QIODevice& s) { WriteWideString(s, QString()); }, "00 00 00 00",
            [](QIODevice& s) { return ReadWideString(s).isEmpty(); }},
        {"string list",
            [](QIODevice& s) {
                // A list is its count followed by each item in the ansi string layout, here 1 byte
                // for "a" and 2 for "бв".
                WriteStringList(s, {QStringLiteral("a"), QStringLiteral("бв")});
            },
            "02 00 00 00  01 00 00 00 61  02 00 00 00 E1 E2",
            [](QIODevice& s) {
                // The old entry must be gone afterwards: reading replaces the list's content and
                // does not append to it.
                QStringList list {QStringLiteral("old")};
                return ReadStringList(s, &list) == 2 && list == QStringList {QStringLiteral("a"), QStringLiteral("бв")};
            }},
        {"version", [](QIODevice& s) { WriteStreamVersion(s, 3); }, "03 00 00 00",
            [](QIODevice& s) { return ReadStreamVersion(s, 3, QString()) == 3; }},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray expected = streamHex(c.bytes);
        // Both sides are compared as hex text so that a failure prints readable bytes.
        EXPECT_EQ(written(c.write).toHex(' '), expected.toHex(' '));
        Reader reader(expected);
        EXPECT_TRUE(c.readsBack(reader));
        // A reader that takes too few bytes would return the right value and still put every later
        // field out of step; this catches it.
        EXPECT_TRUE(reader.device().atEnd());
    }
}

TEST(SStreams, AnyNonZeroByteReadsAsTrue)
{
    // Reading must test for non-zero and not for equality with 1, the value WriteBoolean stores
    // for true.
    Reader reader(streamHex("7F 00"));
    EXPECT_TRUE(ReadBoolean(reader));
    EXPECT_FALSE(ReadBoolean(reader));
}

TEST(SStreams, CharactersOutsideTheCodePageBecomeQuestionMarks)
{
    // The euro sign exists in Windows-1251 as 88, but the Chinese character does not and becomes
    // 3F. Each character still yields one byte, so the count remains 3.
    EXPECT_EQ(written([](QIODevice& s) { WriteAnsiString(s, QStringLiteral("a€中")); }).toHex(' '),
        streamHex("03 00 00 00 61 88 3F").toHex(' '));
}

TEST(SStreams, ShortStreamRaisesReadErrorForEveryFixedValue)
{
    struct ShortCase
    {
        const char* name;
        int size;
        std::function<void(QIODevice&)> read;
    };
    // The size column is the stored width of each value. The version row passes the largest 32-bit
    // limit because its four 01 bytes read as 0x01010101, which a small limit would refuse with a
    // different exception.
    const ShortCase cases[] = {
        {"byte", 1, [](QIODevice& s) { ReadByte(s); }},
        {"boolean", 1, [](QIODevice& s) { ReadBoolean(s); }},
        {"smallint", 2, [](QIODevice& s) { ReadSmallInt(s); }},
        {"integer", 4, [](QIODevice& s) { ReadInteger(s); }},
        {"longword", 4, [](QIODevice& s) { ReadLongWord(s); }},
        {"int64", 8, [](QIODevice& s) { ReadInt64(s); }},
        {"single", 4, [](QIODevice& s) { ReadSingle(s); }},
        {"double", 8, [](QIODevice& s) { ReadDouble(s); }},
        {"guid", 16, [](QIODevice& s) { ReadGUID(s); }},
        {"version", 4, [](QIODevice& s) { ReadStreamVersion(s, 0x7FFFFFFF, QString()); }},
    };
    for (const ShortCase& c : cases) {
        SCOPED_TRACE(c.name);
        // One byte short of the width; for one-byte values this is an empty stream.
        Reader reader(QByteArray(c.size - 1, '\x01'));
        EXPECT_EQ(streamMessageOf<EReadError>([&] { c.read(reader); }), readErrorText());
        // The same filler at full width must pass, which shows that the error above came from the
        // length and not from the content.
        Reader exact(QByteArray(c.size, '\x01'));
        EXPECT_NO_THROW(c.read(exact));
    }
}

TEST(SStreams, StringCountsAreCheckedAgainstTheLimit)
{
    // Exactly the limit is read.
    QByteArray ansi = streamHex("00 00 80 00") + QByteArray(MaxStreamStringLength, 'z');
    // The prefix 00 00 80 00 is 0x800000, that is 8388608, and has to equal MaxStreamStringLength.
    // If the constant changes, the hexadecimal counts in this test must change with it.
    Reader ansiReader(ansi);
    EXPECT_EQ(ReadAnsiString(ansiReader).size(), MaxStreamStringLength);

    // The limit applies to characters, so a wide string of the same count needs twice as many
    // bytes.
    QByteArray wide = streamHex("00 00 80 00") + QByteArray(MaxStreamStringLength * 2, '\0');
    Reader wideReader(wide);
    EXPECT_EQ(ReadWideString(wideReader).size(), MaxStreamStringLength);

    // One more is refused even when the bytes are there.
    QByteArray tooLong = streamHex("01 00 80 00") + QByteArray(MaxStreamStringLength + 1, 'z');
    Reader tooLongAnsi(tooLong);
    EXPECT_EQ(streamMessageOf<EStreamError>([&] { ReadAnsiString(tooLongAnsi); }), readErrorText());
    Reader tooLongWide(tooLong);
    EXPECT_EQ(streamMessageOf<EStreamError>([&] { ReadWideString(tooLongWide); }), readErrorText());
}

TEST(SStreams, ForgedCountsRaiseBeforeAllocating)
{
    struct ForgedCase
    {
        const char* name;
        const char* bytes;
        std::function<void(QIODevice&)> read;
    };
    // Counts that promise more than follows. 00 00 7F 00 is 8323072, just under the string limit,
    // so only a comparison with the remaining data can refuse it. The list count 00 CA 9A 3B is
    // 1000000000. The short wide string announces two characters, four bytes, and has three. A
    // negative ansi count is an error, unlike a negative wide count, which reads as an empty
    // string.
    const ForgedCase cases[] = {
        {"ansi within the limit", "00 00 7F 00 61 62 63", [](QIODevice& s) { ReadAnsiString(s); }},
        {"ansi far above the limit", "FF FF FF 7F 61", [](QIODevice& s) { ReadAnsiString(s); }},
        {"negative ansi", "FF FF FF FF 61", [](QIODevice& s) { ReadAnsiString(s); }},
        {"wide within the limit", "00 00 7F 00 61 00", [](QIODevice& s) { ReadWideString(s); }},
        {"wide one character short", "02 00 00 00 61 00 62", [](QIODevice& s) { ReadWideString(s); }},
        {"string list", "00 CA 9A 3B 01 00 00 00 61", [](QIODevice& s) { ReadStringList(s, nullptr); }},
        {"string in a list", "01 00 00 00 10 00 00 00 61", [](QIODevice& s) { ReadStringList(s, nullptr); }},
        {"variant string", "08 00 00 00 00 00 7F 00", [](QIODevice& s) { ReadVariant(s); }},
        {"variant bytes", "00 20 00 00 00 00 7F 00", [](QIODevice& s) { ReadVariant(s); }},
    };
    for (const ForgedCase& c : cases) {
        SCOPED_TRACE(c.name);
        Reader reader(streamHex(c.bytes));
        EXPECT_EQ(streamMessageOf<EStreamError>([&] { c.read(reader); }), readErrorText());
        // Sequential devices cannot tell their size and take the data in chunks.
        TrickleDevice trickle(streamHex(c.bytes));
        // The trickling device must end in the same error with the same text, although here the
        // shortage shows only when the data runs out.
        EXPECT_EQ(streamMessageOf<EStreamError>([&] { c.read(trickle); }), readErrorText());
    }
}

TEST(SStreams, DamagedBytesRaiseTheStreamErrorAndNeverReadPastTheEnd)
{
    // Small blobs with the counts and tags kept near the interesting values, read record after record.
    const std::function<void(QIODevice&)> readers[] = {
        [](QIODevice& s) { ReadVariant(s); },
        [](QIODevice& s) { ReadStringList(s, nullptr); },
        [](QIODevice& s) { ReadAnsiString(s); },
        [](QIODevice& s) { ReadWideString(s); },
        [](QIODevice& s) { ReadStreamVersion(s, 5, QStringLiteral("x")); },
    };
    // Mostly the variant tags and small counts used in the other tests. 0x20 in the second byte of
    // a tag marks a byte array, and 0x80 and 0xFF produce limit-sized and negative counts.
    const std::uint8_t smallBytes[] = {0, 1, 2, 3, 4, 5, 7, 8, 11, 17, 0x20, 0x80, 0xFF};
    // The seed is fixed and std::mt19937 gives the same sequence everywhere, so a failing round
    // can be repeated.
    std::mt19937 random(11);
    for (int round = 0; round < 3000; ++round) {
        // Lengths run from 0 to 39; an empty blob simply skips the reading loop.
        QByteArray blob(int(random() % 40), '\0');
        for (char& byte : blob) {
            // About one byte in three is fully random, the others come from the table, so that
            // many records get past their first field.
            byte = char(random() % 3 == 0 ? random() : smallBytes[random() % std::size(smallBytes)]);
        }
        for (const auto& read : readers) {
            Reader reader(blob);
            try {
                // The loop ends because each of these readers starts with a four-byte field: a
                // pass either consumes at least four bytes or throws. 39 bytes therefore hold nine
                // records at most.
                while (!reader.device().atEnd()) {
                    read(reader);
                }
            } catch (const EStreamError&) {
            } catch (const EVersionMismatch&) {
            }
            // Checked after an exception too. The two exception types caught above are the only
            // ones allowed; another one fails the test.
            ASSERT_LE(reader.device().pos(), blob.size()) << blob.toHex(' ').toStdString();
        }
    }
}

TEST(SStreams, NegativeOrZeroWideCountGivesEmptyString)
{
    // A count of 0, a count of -1 and one spare byte. Neither count may consume any payload, so
    // the position ends at 8 with 7A unread. Comparing with QString() accepts null and empty
    // strings alike.
    Reader reader(streamHex("00 00 00 00  FF FF FF FF  7A"));
    EXPECT_EQ(ReadWideString(reader), QString());
    EXPECT_EQ(ReadWideString(reader), QString());
    EXPECT_EQ(reader.device().pos(), 8);
}

TEST(SStreams, SequentialDeviceDeliversWholeValues)
{
    // An ansi string, an int64 and a wide string, 26 bytes in all. Neither the counts nor the
    // values fit into one three-byte delivery, so the readers have to gather the pieces.
    TrickleDevice trickle(streamHex("06 00 00 00 CF F0 E8 E2 E5 F2  08 07 06 05 04 03 "
                              "02 01  02 00 00 00 16 04 31 00"));
    EXPECT_EQ(ReadAnsiString(trickle), QStringLiteral("Привет"));
    EXPECT_EQ(ReadInt64(trickle), 0x0102030405060708LL);
    EXPECT_EQ(ReadWideString(trickle), QStringLiteral("Ж1"));
    // The device is used up at this point: skipping nothing must still succeed, while skipping a
    // single byte is a read error.
    SkipBytes(trickle, 0);
    EXPECT_EQ(streamMessageOf<EReadError>([&] { SkipBytes(trickle, 1); }), readErrorText());
}

TEST(SStreams, WritingStringsBeyondTheReadersLimitIsRefused)
{
    const QString tooLong(MaxStreamStringLength + 1, QLatin1Char('z'));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_EQ(
        streamMessageOf<EWriteError>([&] { WriteAnsiString(buffer, tooLong); }), QStringLiteral("Ошибка записи в поток"));
    EXPECT_THROW(WriteWideString(buffer, tooLong), EWriteError);
    // The length has to be checked before the count is written; otherwise a refused string would
    // leave four stray bytes in the stream.
    EXPECT_EQ(buffer.size(), 0);
}

TEST(SStreams, WriteToAReadOnlyDeviceRaisesWriteError)
{
    // The braces matter: with parentheses, Reader reader(QByteArray()) would declare a function
    // instead of an object.
    Reader reader {QByteArray()};
    EXPECT_THROW(WriteInteger(reader, 1), EWriteError);
}

TEST(SStreams, ReadStringListWithoutListConsumesTheStrings)
{
    // Three strings, "a", an empty one and "bc", and then the integer 42. Without a list the
    // strings must still be read through, or the next value would be taken from the middle of
    // them.
    Reader reader(streamHex("03 00 00 00  01 00 00 00 61  00 00 00 00  02 00 00 00 62 "
                      "63  2A 00 00 00"));
    EXPECT_EQ(ReadStringList(reader, nullptr), 3);
    EXPECT_EQ(ReadInteger(reader), 42);

    // A count of -2 is returned as it stands, clears the list and consumes no strings, so 42
    // follows directly.
    Reader negative(streamHex("FE FF FF FF  2A 00 00 00"));
    QStringList list {QStringLiteral("old")};
    EXPECT_EQ(ReadStringList(negative, &list), -2);
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(ReadInteger(negative), 42);
}

TEST(SStreams, ReadStreamVersionChecksAgainstTheNewestKnown)
{
    struct VersionCase
    {
        std::int32_t maxVersion;
        const char* stored;
        const char* name;
        const char* message; // nullptr: accepted
    };
    // The two lowest limits switch the check off: under them even 2147483647 and 99 pass. From
    // -2147483646 upwards the limit counts, and 99 is refused. The comparison is signed, so a
    // stored -1 passes under 3. The name is trimmed before it goes into the message in brackets,
    // and a blank name gives the general wording.
    const VersionCase cases[] = {
        {std::numeric_limits<std::int32_t>::min(), "FF FF FF 7F", "", nullptr},
        {-2147483647, "63 00 00 00", "", nullptr},
        {-2147483646, "63 00 00 00", "",
            "Необходимо обновить версию программы, т.к. произошла ошибка версии при "
            "считывании объекта"},
        {3, "03 00 00 00", "Слой", nullptr},
        {3, "00 00 00 00", "Слой", nullptr},
        {3, "FF FF FF FF", "Слой", nullptr},
        {3, "04 00 00 00", "  Слой растра ",
            "Необходимо обновить версию программы, т.к. произошла ошибка версии при "
            "считывании [Слой растра]"},
        {3, "04 00 00 00", "   ",
            "Необходимо обновить версию программы, т.к. произошла ошибка версии при "
            "считывании объекта"},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.stored);
        Reader reader(streamHex(c.stored) + streamHex("2A 00 00 00"));
        const QString name = QString::fromUtf8(c.name);
        if (c.message) {
            EXPECT_EQ(streamMessageOf<EVersionMismatch>([&] { ReadStreamVersion(reader, c.maxVersion, name); }),
                QString::fromUtf8(c.message));
            // Nothing is read after a refused version.
            EXPECT_EQ(reader.device().pos(), 4);
        } else {
            // An accepted version is returned unchanged, whatever its sign. The temporary Reader
            // lives until the end of the full expression, long enough for ReadInteger.
            EXPECT_EQ(ReadStreamVersion(reader, c.maxVersion, name), ReadInteger(Reader(streamHex(c.stored))));
        }
    }
}

TEST(SStreams, SkipBytesMovesForwardWithinTheStream)
{
    Reader reader(streamHex("01 02 03 04 05"));
    // A negative distance is ignored and does not move backwards.
    SkipBytes(reader, -3);
    EXPECT_EQ(reader.device().pos(), 0);
    SkipBytes(reader, 0);
    EXPECT_EQ(reader.device().pos(), 0);
    SkipBytes(reader, 3);
    EXPECT_EQ(ReadByte(reader), 0x04);
    // One byte is left and two are asked for. The failed skip must leave the position at 4, so the
    // skip of one byte below can still reach the end.
    EXPECT_EQ(streamMessageOf<EReadError>([&] { SkipBytes(reader, 2); }), readErrorText());
    EXPECT_EQ(reader.device().pos(), 4);
    SkipBytes(reader, 1);
    EXPECT_TRUE(reader.device().atEnd());
}

TEST(SStreams, ReadVariantByTag)
{
    struct VariantCase
    {
        const char* bytes;
        std::uint16_t type;
        std::function<bool(const OleVariant&)> holds;
    };
    // Each value starts with a four-byte tag. Some types change on reading: tag 04 holds a single
    // and tag 06 is read as a double, and both give varDouble; tag 0x0100 holds an ansi string and
    // gives varOleStr. Tags 09 and 14 give an empty value and consume nothing further.
    const VariantCase cases[] = {
        {"00 00 00 00", varEmpty, [](const OleVariant& v) { return v.isEmpty(); }},
        {"01 00 00 00", varNull, [](const OleVariant& v) { return v.isNull(); }},
        {"02 00 00 00 FE FF", varSmallint, [](const OleVariant& v) { return v.toInt() == -2; }},
        {"03 00 00 00 78 56 34 12", varInteger, [](const OleVariant& v) { return v.toInt() == 0x12345678; }},
        {"04 00 00 00 00 00 C0 3F", varDouble, [](const OleVariant& v) { return v.toDouble() == 1.5; }},
        {"05 00 00 00 00 00 00 00 00 00 04 C0", varDouble, [](const OleVariant& v) { return v.toDouble() == -2.5; }},
        {"06 00 00 00 00 00 00 00 00 00 F0 3F", varDouble, [](const OleVariant& v) { return v.toDouble() == 1.0; }},
        {"07 00 00 00 00 00 00 00 00 00 F0 3F", varDate, [](const OleVariant& v) { return v.toDouble() == 1.0; }},
        {"08 00 00 00 02 00 00 00 16 04 31 00", varOleStr,
            [](const OleVariant& v) { return v.toString() == QStringLiteral("Ж1"); }},
        {"0B 00 00 00 05", varBoolean, [](const OleVariant& v) { return v.toBool(); }},
        {"0B 00 00 00 00", varBoolean, [](const OleVariant& v) { return !v.toBool(); }},
        {"11 00 00 00 AB", varByte, [](const OleVariant& v) { return v.toInt() == 0xAB; }},
        {"00 01 00 00 02 00 00 00 CF F0", varOleStr,
            [](const OleVariant& v) { return v.toString() == QStringLiteral("Пр"); }},
        {"00 20 00 00 02 00 00 00 41 42 00 FF", varArray,
            [](const OleVariant& v) {
                // The array count is in two-byte units: a count of 2 announces the four bytes 41
                // 42 00 FF, and each becomes an item of its own.
                const QList<OleVariant> items = v.toArray();
                return items.size() == 4 && items[0].toInt() == 0x41 && items[1].toInt() == 0x42
                    && items[2].toInt() == 0 && items[3].toInt() == 0xFF && items[3].vt() == varByte;
            }},
        {"00 20 00 00 00 00 00 00", varArray, [](const OleVariant& v) { return v.toArray().isEmpty(); }},
        {"09 00 00 00", varEmpty, [](const OleVariant& v) { return v.isEmpty(); }},
        {"14 00 00 00", varEmpty, [](const OleVariant& v) { return v.isEmpty(); }},
    };
    for (const VariantCase& c : cases) {
        SCOPED_TRACE(c.bytes);
        const QByteArray bytes = streamHex(c.bytes);
        // A marker after the value shows that the tag's payload, and only that, was
        // read.
        Reader reader(bytes + streamHex("2A 00 00 00"));
        const OleVariant value = ReadVariant(reader);
        // baseType() is needed for the array rows, where vt() may hold an element type beside the
        // array flag.
        EXPECT_EQ(baseType(value), c.type);
        EXPECT_TRUE(c.holds(value));
        EXPECT_EQ(reader.device().pos(), bytes.size());
    }
}

TEST(SStreams, WriteVariantWritesTheTagsReadVariantReads)
{
    // Two bytes make exactly one two-byte unit, hence the stored count of 1 in the last row below.
    const QList<OleVariant> bytes {OleVariant(std::uint8_t(0x41)), OleVariant(std::uint8_t(0x42))};
    struct WriteCase
    {
        OleVariant value;
        const char* bytes;
        OleVariant readBack;
    };
    // readBack is kept apart from value because of the float row: 1.5f is stored as a single under
    // tag 04 but comes back as a double.
    const WriteCase cases[] = {
        {OleVariant(), "00 00 00 00", OleVariant()},
        {OleVariant::null(), "01 00 00 00", OleVariant::null()},
        {OleVariant(std::int16_t(-2)), "02 00 00 00 FE FF", OleVariant(std::int16_t(-2))},
        {OleVariant(std::int32_t(0x12345678)), "03 00 00 00 78 56 34 12", OleVariant(std::int32_t(0x12345678))},
        {OleVariant(1.5f), "04 00 00 00 00 00 C0 3F", OleVariant(1.5)},
        {OleVariant(-2.5), "05 00 00 00 00 00 00 00 00 00 04 C0", OleVariant(-2.5)},
        {OleVariant::date(1.0), "07 00 00 00 00 00 00 00 00 00 F0 3F", OleVariant::date(1.0)},
        {OleVariant(QStringLiteral("Ж1")), "08 00 00 00 02 00 00 00 16 04 31 00", OleVariant(QStringLiteral("Ж1"))},
        {OleVariant(true), "0B 00 00 00 01", OleVariant(true)},
        {OleVariant(std::uint8_t(0xAB)), "11 00 00 00 AB", OleVariant(std::uint8_t(0xAB))},
        {OleVariant(bytes), "00 20 00 00 01 00 00 00 41 42", OleVariant(bytes)},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.bytes);
        const QByteArray data = written([&](QIODevice& s) { WriteVariant(s, c.value); });
        EXPECT_EQ(data.toHex(' '), streamHex(c.bytes).toHex(' '));
        Reader reader(data);
        const OleVariant value = ReadVariant(reader);
        // The type is compared on its own, so the result does not depend on how == treats values
        // of different types.
        EXPECT_EQ(value.vt(), c.readBack.vt());
        EXPECT_TRUE(value == c.readBack);
    }
}

TEST(SStreams, WriteVariantRefusesValuesItCannotReadBack)
{
    const QList<OleVariant> oddBytes {
        OleVariant(std::uint8_t(1)), OleVariant(std::uint8_t(2)), OleVariant(std::uint8_t(3))};
    const QList<OleVariant> mixed {OleVariant(std::int32_t(1)), OleVariant(QStringLiteral("x"))};
    // The int64 would need tag 0x14, which ReadVariant reads as empty. Three bytes cannot be
    // expressed in two-byte units, and an array of other items has no stored form here.
    const OleVariant cases[] = {OleVariant(std::int64_t(1)), OleVariant(oddBytes), OleVariant(mixed)};
    for (const OleVariant& value : cases) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        EXPECT_THROW(WriteVariant(buffer, value), EWriteError);
        // The refusal must come before the tag is written, so that the stream stays unchanged.
        EXPECT_EQ(buffer.size(), 0);
    }
}

TEST(SStreams, CreateOverwriteCutsAnExistingFile)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("existing.bin"));
    {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("old content");
    }
    // Another handle still holds the file.
    QFile holder(name);
    ASSERT_TRUE(holder.open(QIODevice::ReadOnly));

    std::unique_ptr<QFile> file = CreateOverwriteFileStream(name, fmCreate);
    // fmCreate empties the file on opening, even though holder still has it open.
    EXPECT_EQ(file->size(), 0);
    WriteInteger(*file, 7);
    // The created stream can be read as well as written, so the value is checked through the same
    // handle.
    ASSERT_TRUE(file->seek(0));
    EXPECT_EQ(ReadInteger(*file), 7);
}

TEST(SStreams, CreateOverwriteCreatesAMissingFile)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("new.bin"));
    std::unique_ptr<QFile> file = CreateOverwriteFileStream(name, fmCreate);
    WriteByte(*file, 1);
    // Closing flushes the buffered byte; the size is then asked through a separate QFile, which
    // sees only what has reached the file.
    file->close();
    EXPECT_EQ(QFile(name).size(), 1);
}

TEST(SStreams, FileOpenModes)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("data.bin"));
    {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("abcd");
    }
    // Open and share modes are combined into one argument with |.
    std::unique_ptr<QFile> reader = CreateOverwriteFileStream(name, fmOpenRead | fmShareDenyWrite);
    EXPECT_EQ(ReadByte(*reader), 'a');
    EXPECT_THROW(WriteByte(*reader, 1), EWriteError);

    // Opening for read and write keeps the four bytes, unlike fmCreate, and works while reader is
    // still open.
    std::unique_ptr<QFile> writer = CreateOverwriteFileStream(name, fmOpenReadWrite | fmShareDenyNone);
    EXPECT_EQ(writer->size(), 4);

    const QString missing = dir.filePath(QStringLiteral("missing.bin"));
    EXPECT_EQ(streamMessageOf<EFOpenError>([&] { CreateOverwriteFileStream(missing, fmOpenRead); }),
        QStringLiteral("Невозможно открыть файл ") + missing);
    // fmOpenWrite must not create the file either, although a plain QFile opened for writing
    // would; the check below confirms that nothing was left behind.
    EXPECT_EQ(streamMessageOf<EFOpenError>([&] { CreateOverwriteFileStream(missing, fmOpenWrite); }),
        QStringLiteral("Невозможно открыть файл ") + missing);
    EXPECT_FALSE(QFile::exists(missing));

    // The parent folder does not exist, so creation itself fails and is reported with its own
    // exception type and text.
    const QString unreachable = dir.filePath(QStringLiteral("no-such-folder/file.bin"));
    EXPECT_EQ(streamMessageOf<EFCreateError>([&] { CreateOverwriteFileStream(unreachable, fmCreate); }),
        QStringLiteral("Невозможно создать файл ") + unreachable);
}

TEST(SStreams, FileStreamDateTimeHasDosResolutionInUniversalTime)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("dated.bin")));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // DOS times count in steps of two seconds, so 13:45:31 becomes 13:45:30, or 49530 seconds.
    // Divided by 86400 this is about 0.57326 of a day, added to the whole days. Inside this test,
    // written is this date and hides the helper function of that name.
    const QDateTime written(QDate(2020, 5, 17), QTime(13, 45, 31), QTimeZone::utc());
    ASSERT_TRUE(file.setFileTime(written, QFileDevice::FileModificationTime));
    // 43968 days after 30 December 1899; the odd second is dropped.
    EXPECT_DOUBLE_EQ(FileStreamDateTime(file), 43968 + (13 * 3600 + 45 * 60 + 30) / 86400.0);

    // DOS dates begin in 1980, so a time in 1975 cannot be expressed and gives 0.
    ASSERT_TRUE(file.setFileTime(
        QDateTime(QDate(1975, 1, 1), QTime(0, 0), QTimeZone::utc()), QFileDevice::FileModificationTime));
    EXPECT_EQ(FileStreamDateTime(file), 0);

    // A file object with no name and no open handle also gives 0 instead of raising an error.
    EXPECT_EQ(FileStreamDateTime(QFile()), 0);
}
