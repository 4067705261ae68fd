/*
 * Pins the byte layout of figure records: little-endian 32-bit integers and 64-bit doubles, led by
 * a class version, a figure version and a flags word, with the coordinates after them. The tests
 * write a figure, or a bare multipoint or multipart body, into a QBuffer, compare the bytes with a
 * hex literal and read them back. Damaged, short or too new records go straight from hex into the
 * reader, which must raise; where a figure is the target, neither it nor its owner's journal may
 * show a change.
 */
#include "FigureFixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The caller owns the buffer. The data goes in before open, because QBuffer ignores setData while
// it is open.
QBuffer* readBuffer(QByteArray bytes)
{
    auto* buffer = new QBuffer;
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    return buffer;
}

// The 28 bytes are three 4-byte integers (both versions 1, flags 0) and two doubles, low byte
// first: 3FF0 in the top bytes is 1.0 and 4000 is 2.0. Reading must use the record up exactly,
// hence the check for zero bytes left.
TEST(FigureStream, PointOfTypeOneIsTheTwentyEightBytesOfTheLayout)
{
    TTestPoint point;
    point.setPoint({1, 2});
    const QByteArray expected = hexBytes("01000000 01000000 00000000 000000000000F03F 0000000000000040");
    ASSERT_EQ(expected.size(), 28);
    EXPECT_EQ(bytesOf(point), expected);

    TTestPoint readBack;
    std::unique_ptr<QBuffer> stream(readBuffer(expected));
    readBack.LoadFromStream(*stream);
    EXPECT_TRUE(SameModelPoint(readBack.point(), {1, 2}));
    EXPECT_TRUE(readBack.GetVisible());
    EXPECT_EQ(stream->bytesAvailable(), 0);
}

TEST(FigureStream, PointWithZKeepsXYMZBitForBitInFortyFourBytes)
{
    // This type stores four doubles instead of two, so the record takes 12 + 4 * 8 = 44 bytes.
    TTestPoint point(nullptr, 11);
    // 0.1 has no exact binary form and -1e300 lies far outside float range, so a detour through
    // text or float could not pass the memcmp.
    point.setPoint({0.1, -1e300});
    point.setM(3.25);
    const QByteArray bytes = bytesOf(point);
    EXPECT_EQ(bytes.size(), 44);
    TTestPoint readBack(nullptr, 11);
    std::unique_ptr<QBuffer> stream(readBuffer(bytes));
    readBack.LoadFromStream(*stream);
    EXPECT_EQ(std::memcmp(&readBack.point(), &point.point(), sizeof(TModelPoint)), 0);
    EXPECT_EQ(readBack.m(), 3.25);
}

TEST(FigureStream, ReadingTheSamePointRecordsNoUndoItem)
{
    TTestOwner owner;
    TTestPoint point(&owner);
    point.setPoint({1, 2});
    // Drops the step that setPoint recorded, so whatever the journal holds at the end comes from
    // the load.
    owner.journal.Clear();
    std::unique_ptr<QBuffer> stream(readBuffer(bytesOf(point)));
    point.LoadFromStream(*stream);
    EXPECT_TRUE(owner.journal.UndoBlocks().empty());
}

TEST(FigureStream, SelectedProtectedFigureComesBackUnselectedAndUnprotectedAndHiddenStaysHidden)
{
    TTestPoint point;
    point.SetSelected(true);
    point.SetVisible(false);
    point.SetProtected(true);
    const QByteArray bytes = bytesOf(point);
    // Bytes 8 to 11 are the flags word, 0xE0000000 in normal order: the top three bits, for the
    // three states set above. The writer stores them all, but the reader takes over just the
    // hidden state.
    EXPECT_EQ(bytes.mid(8, 4), hexBytes("000000E0"));
    TTestPoint readBack;
    std::unique_ptr<QBuffer> stream(readBuffer(bytes));
    readBack.LoadFromStream(*stream);
    EXPECT_FALSE(readBack.GetSelected());
    EXPECT_FALSE(readBack.GetProtected());
    EXPECT_FALSE(readBack.GetVisible());
}

struct VersionCase
{
    const char* name;
    const char* bytes;
    const char* error; // null: accepted
};

class FigureStreamVersion : public testing::TestWithParam<VersionCase>
{
};

TEST_P(FigureStreamVersion, OlderVersionsReadAndNewerOnesRaiseBeforeTheBody)
{
    const VersionCase& row = GetParam();
    TTestOwner owner;
    TTestPoint point(&owner);
    // {5, 5} differs from the {1, 2} in the rows, so the checks below can tell a refused record
    // from an applied one.
    point.setPoint({5, 5});
    owner.journal.Clear();
    std::unique_ptr<QBuffer> stream(readBuffer(hexBytes(row.bytes)));
    if (!row.error) {
        point.LoadFromStream(*stream);
        EXPECT_TRUE(SameModelPoint(point.point(), {1, 2}));
        return;
    }
    // Version errors and the short read both arrive as an Exception, which lets one handler
    // compare the messages.
    try {
        point.LoadFromStream(*stream);
        FAIL() << "read a record it must refuse";
    } catch (const Exception& error) {
        EXPECT_EQ(error.message(), QString::fromUtf8(row.error));
    }
    EXPECT_TRUE(SameModelPoint(point.point(), {5, 5}));
    EXPECT_TRUE(owner.journal.UndoBlocks().empty());
}

// Version 0 passes in either position; 2 is refused with a message that names the level it was
// found at. The last row has good versions but only 4 of the 8 bytes of Y, 24 bytes in all. The
// names become test suffixes, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Figure, FigureStreamVersion,
    testing::Values(
        VersionCase {"ClassVersionZero", "00000000 01000000 00000000 000000000000F03F 0000000000000040", nullptr},
        VersionCase {"FigureVersionZero", "01000000 00000000 00000000 000000000000F03F 0000000000000040", nullptr},
        VersionCase {"ClassVersionTwo", "02000000 01000000 00000000 000000000000F03F 0000000000000040",
            "Необходимо обновить версию программы, т.к. произошла ошибка версии при считывании [точечная фигура]"},
        VersionCase {"FigureVersionTwo", "01000000 02000000 00000000 000000000000F03F 0000000000000040",
            "Необходимо обновить версию программы, т.к. произошла ошибка версии при считывании [фигура]"},
        VersionCase {
            "EndsInsideTheY", "01000000 01000000 00000000 000000000000F03F 00000000", "Ошибка чтения из потока"}),
    [](const auto& row) { return std::string(row.param.name); });

// The point was moved before the short read; the edit is rolled back instead of kept.
TEST(FigureStream, TruncatedPointRecordLeavesNothingApplied)
{
    TTestOwner owner;
    TTestPoint point(&owner, 21);
    // These 28 bytes are complete for a plain point, but this type needs more. X and Y can be read
    // before the data runs out, and still the point must end at {0, 0} and not at {1, 2}.
    std::unique_ptr<QBuffer> stream(
        readBuffer(hexBytes("01000000 01000000 00000000 000000000000F03F 0000000000000040")));
    EXPECT_THROW(point.LoadFromStream(*stream), EReadError);
    EXPECT_TRUE(SameModelPoint(point.point(), {0, 0}));
    EXPECT_TRUE(owner.journal.UndoBlocks().empty());
}

struct BodyCase
{
    const char* name;
    bool measures;
    bool z;
};

class EmptyMultipoint : public testing::TestWithParam<BodyCase>
{
};

TEST_P(EmptyMultipoint, IsSixteenBytesWhateverItCarries)
{
    const BodyCase& row = GetParam();
    TTestPoint figurePart;
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    WriteStreamVersion(buffer, 1);
    // The qualified call bypasses virtual dispatch, so just the figure version and flags are
    // written, without the point's coordinates. With the class version before and the count after,
    // that makes 4 + 8 + 4 = 16 bytes.
    static_cast<const TFigure&>(figurePart).TFigure::SaveToStream(buffer);
    WriteMultipointBody(buffer, {}, row.measures, row.z);
    EXPECT_EQ(buffer.data(), hexBytes("01000000 01000000 00000000 00000000"));

    // Skips both versions and the flags; the body begins at its count.
    buffer.seek(12);
    const TMultipointRecord record = ReadMultipointBody(buffer, row.measures, row.z);
    EXPECT_TRUE(record.Points.isEmpty());
    EXPECT_TRUE(record.Measures.isEmpty());
    EXPECT_TRUE(record.Zs.isEmpty());
    EXPECT_TRUE(buffer.atEnd());
}

INSTANTIATE_TEST_SUITE_P(Figure, EmptyMultipoint,
    testing::Values(
        BodyCase {"Plain", false, false}, BodyCase {"Measured", true, false}, BodyCase {"WithZ", true, true}),
    [](const auto& row) { return std::string(row.param.name); });

// Each point is an X, Y pair: after the count come 1 2 3 4, then the measures 5 6, then the Z
// values 7 8, which makes 4 + 8 * 8 = 68 bytes.
TEST(FigureStream, MultipointPutsMeasuresThenZAfterAllPoints)
{
    TMultipointRecord record;
    record.Points = {{1, 2}, {3, 4}};
    record.Measures = {5, 6};
    record.Zs = {7, 8};
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    WriteMultipointBody(buffer, record, true, true);
    EXPECT_EQ(buffer.data(),
        hexBytes("02000000 000000000000F03F 0000000000000040 0000000000000840 0000000000001040"
                 " 0000000000001440 0000000000001840 0000000000001C40 0000000000002040"));
    buffer.seek(0);
    const TMultipointRecord back = ReadMultipointBody(buffer, true, true);
    EXPECT_EQ(back.Points.size(), 2);
    EXPECT_EQ(back.Measures, record.Measures);
    EXPECT_EQ(back.Zs, record.Zs);
}

// Here measures are grouped by part: 7 follows the single point of the first part and precedes the
// second part's count, while 8 and 9 close the record.
TEST(FigureStream, MultipartPutsEachPartsMeasuresAfterItsPoints)
{
    TMultipartRecord record;
    record.Parts = {{{1, 2}}, {{3, 4}, {5, 6}}};
    record.Measures = {{7}, {8, 9}};
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    WriteMultipartBody(buffer, record, true, false);
    EXPECT_EQ(buffer.data(),
        hexBytes("02000000 01000000 000000000000F03F 0000000000000040 0000000000001C40"
                 " 02000000 0000000000000840 0000000000001040 0000000000001440 0000000000001840"
                 " 0000000000002040 0000000000002240"));
    buffer.seek(0);
    const TMultipartRecord back = ReadMultipartBody(buffer, true, false);
    ASSERT_EQ(back.Parts.size(), 2);
    EXPECT_EQ(back.Parts[1].size(), 2);
    EXPECT_EQ(back.Measures, record.Measures);
    EXPECT_TRUE(back.Zs.isEmpty());
}

struct DamagedCase
{
    const char* name;
    const char* bytes;
};

class DamagedMultipart : public testing::TestWithParam<DamagedCase>
{
};

// The reader used to fill a short record with zeros and to allocate whatever count it was given.
TEST_P(DamagedMultipart, RaisesTheReadErrorInsteadOfMakingValuesUp)
{
    std::unique_ptr<QBuffer> stream(readBuffer(hexBytes(GetParam().bytes)));
    try {
        // With measures and Z both requested, a part of one point needs 4 + 4 * 8 = 36 bytes.
        ReadMultipartBody(*stream, true, true);
        FAIL() << "read a damaged record";
    } catch (const EReadError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Ошибка чтения из потока"));
    }
}

// Counts are signed: FFFFFFFF is -1, FEFFFFFF is -2, FFFFFF7F is 2147483647 and 00000010 is
// 268435456. SecondPartMissing announces two parts, holds one whole part of 36 bytes and stops.
INSTANTIATE_TEST_SUITE_P(Figure, DamagedMultipart,
    testing::Values(DamagedCase {"NoPartCount", "0100"}, DamagedCase {"NegativePartCount", "FFFFFFFF"},
        DamagedCase {"PartCountBeyondTheStream", "FFFFFF7F 00000000"},
        DamagedCase {"NegativePointCount", "01000000 FEFFFFFF"},
        DamagedCase {"PointCountBeyondTheStream", "01000000 00000010 000000000000F03F"},
        DamagedCase {"EndsInsideTheMeasures", "01000000 01000000 000000000000F03F 0000000000000040 000000000000F03F"},
        DamagedCase {"SecondPartMissing",
            "02000000 01000000 000000000000F03F 0000000000000040 000000000000F03F 000000000000F03F"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(FigureStream, MultipointCountBeyondTheStreamRaises)
{
    // 2147483647 points of 16 bytes would take about 34 GB, more than a 32-bit size can express,
    // while a single double follows the count.
    std::unique_ptr<QBuffer> stream(readBuffer(hexBytes("FFFFFF7F 000000000000F03F")));
    EXPECT_THROW(ReadMultipointBody(*stream, false, false), EReadError);
}

} // namespace
