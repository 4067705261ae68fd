/*
 * Tests the XML format of property streams: the exact text a write produces, what reads make of
 * hand-written or damaged documents, and how a save replaces older content. Tests write items
 * through a lambda or straight into a stream, then compare the bytes with document() or reopen
 * them and read the items by name. The later tests put the old, binary and XML formats through the
 * same helpers, which stage a save over an existing file or carry one fixed sample from format to
 * format. Writers call CloseAllSections to complete a document before its result is examined.
 */
#include "sx/base/PrpStrmsXML.h"

#include "sx/base/Base51.h"
#include "sx/base/PrpStrmsBin.h"
#include "sx/base/PrpStrmsOld.h"
#include "sx/base/tests/PrpStrmsFormats.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <csignal>
#include <functional>
#include <limits>
#include <unistd.h>

namespace {

const char* const Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// The document a new stream writes around the given lines of its root.
QByteArray document(const char* body)
{
    // A root without items closes itself with "/>". Otherwise each line of the body must bring its
    // own indent and line feed, since nothing is added between the body and the closing tag.
    QByteArray text = QByteArray(Declaration) + "<PropertyStream Version=\"1.0\" Vendor=\"Brennovik\"";
    if (*body) {
        text += ">\n" + QByteArray(body) + "</PropertyStream>\n";
    } else {
        text += "/>\n";
    }
    return text;
}

class PrpStrmsXML : public PropertyStreamFormatsTest
{
protected:
    static QByteArray bytesOf(const std::function<void(TPropertyStream&)>& write)
    {
        return writtenBytes(PropertyStreamXMLClass(), write);
    }
    // Reopens the text through openBytes, which is told no class, so a test that uses this passes
    // through the detection of the format as well as the parsing.
    static std::unique_ptr<TPropertyStream> roundTrip(const std::function<void(TPropertyStream&)>& write)
    {
        return openBytes(bytesOf(write));
    }
};

// ---------------------------------------------------------------------------
// Texts

TEST_F(PrpStrmsXML, ANewStreamWithNothingWrittenLeavesItsStreamEmpty)
{
    // Not even the declaration or an empty root may appear when no item was written.
    EXPECT_EQ(bytesOf([](TPropertyStream&) {}), QByteArray());
}

TEST_F(PrpStrmsXML, EveryItemTypeHasItsText)
{
    QImage image(1, 1, QImage::Format_RGB32);
    image.fill(Qt::green);
    TBitmap bitmap;
    bitmap.SetImage(image);
    // The bitmap is saved separately here so that the expected Size and Data of item P are
    // computed from the same bytes.
    QBuffer form;
    form.open(QIODevice::WriteOnly);
    bitmap.SaveToStream(form);
    const QByteArray written = bytesOf([&](TPropertyStream& ps) {
        ps.WriteInteger(QStringLiteral("I"), -2, 0);
        ps.WriteInt64(QStringLiteral("L"), 12345678901LL, 0);
        ps.WriteBoolean(QStringLiteral("B"), true, false);
        ps.WriteBoolean(QStringLiteral("NotB"), false, true);
        // Carriage return and line feed have to become character references: an XML parser turns
        // raw line breaks in an attribute into spaces, and the string would come back changed.
        ps.WriteString(QStringLiteral("S"), QStringLiteral("Да <&> \"x\"\r\n"), QString());
        // The sum is 0.30000000000000004 as a double but its text is 0.3, so XML does not keep the
        // last bits of a float. Later comparisons allow for that.
        ps.WriteFloat(QStringLiteral("F"), 0.1 + 0.2);
        ps.WriteFloat(QStringLiteral("Tiny"), 1.23456789e-10);
        ps.WriteDateTime(QStringLiteral("D"), 45000.5, 0);
        ps.WriteGUID(QStringLiteral("G"), QUuid(QStringLiteral("{01020304-0506-0708-090a-0b0c0d0e0f10}")));
        ps.WriteBuffer(QStringLiteral("R"), QByteArray("\x01\xAB", 2));
        // Seventeen bytes are already packed: the item carries Size and compressed Data, while the
        // two bytes of R stay plain hex without Size.
        ps.WriteBuffer(QStringLiteral("Big"), QByteArray(17, 'z'));
        ps.WritePicture(QStringLiteral("P"), bitmap);
        // Coordinates equal to zero are left out, so (0, 5) is written with Y alone. The zero Id
        // of Q2 below is dropped by the same rule.
        ps.WritePoint2D(QStringLiteral("P2"), 0, 5);
        ps.WritePoint3D(QStringLiteral("P3"), 1, 2, 3);
        ps.WritePointXYZM(QStringLiteral("P4"), 1, 0, 0, 4);
        ps.WriteIdPoint2D(QStringLiteral("Q2"), 0, 1.5, 0);
        ps.WriteIdPoint3D(QStringLiteral("Q3"), 7, 1, 2, 3);
        ps.WriteIdPointXYZM(QStringLiteral("Q4"), 7, 1, 2, 3, 4);
        ps.WritePoint(QStringLiteral("IP"), -1, 9);
        // Rectangles and triples carry no Type attribute. The Top of 0 is left out here, and the
        // empty model rectangle below is marked by Empty instead of coordinates.
        ps.WriteRect(QStringLiteral("Rect"), {1, 0, 3, 4});
        ps.WriteModelRect(QStringLiteral("Model"), EmptyModelRect);
        // The suffix is the index of the point: {1, 0} gives only X_0, {0, 2} only Y_1, and {3, 4}
        // both X_2 and Y_2.
        ps.WritePointTriple(QStringLiteral("T"), {{1, 0}, {0, 2}, {3, 4}});
        // An XML name cannot begin with a digit, so the section appears as A3D. The section
        // without items further down collapses to a single tag.
        ps.BeginSection(QStringLiteral("3D"));
        ps.WriteInteger(QStringLiteral("Inner"), 1, 0);
        ps.CloseSection();
        ps.BeginSection(QStringLiteral("Empty"));
        ps.CloseSection();
    });
    // The assembled body is passed as a C string, so a zero byte in it would cut it short. The
    // temporary lives until document() has copied it.
    const QByteArray expected
        = document(QByteArray("  <I Value=\"-2\" Type=\"5\"/>\n"
                              "  <L Value=\"12345678901\" Type=\"11\"/>\n"
                              "  <B Value=\"True\" Type=\"9\"/>\n"
                              "  <NotB Value=\"False\" Type=\"9\"/>\n"
                              "  <S Value=\"Да &lt;&amp;&gt; &quot;x&quot;&#13;&#10;\" Type=\"7\"/>\n"
                              "  <F Value=\"0.3\" Type=\"6\"/>\n"
                              "  <Tiny Value=\"1.23456789E-10\" Type=\"6\"/>\n"
                              "  <D Value=\"45000.5\" Type=\"10\"/>\n"
                              "  <G Value=\"{01020304-0506-0708-090A-0B0C0D0E0F10}\" Type=\"14\"/>\n"
                              "  <R Data=\"01AB\" Type=\"4\"/>\n"
                              "  <Big Size=\"17\" Data=\""
            + CompressToBase51(QByteArray(17, 'z')).toUtf8()
            + "\" Type=\"4\"/>\n"
              "  <P ImageClass=\"Bitmap\" Size=\""
            + QByteArray::number(form.data().size()) + "\" Data=\"" + CompressToBase51(form.data()).toUtf8()
            + "\" Type=\"8\"/>\n"
              "  <P2 Y=\"5\" Type=\"15\"/>\n"
              "  <P3 X=\"1\" Y=\"2\" Z=\"3\" Type=\"16\"/>\n"
              "  <P4 X=\"1\" M=\"4\" Type=\"17\"/>\n"
              "  <Q2 X=\"1.5\" Type=\"18\"/>\n"
              "  <Q3 Id=\"7\" X=\"1\" Y=\"2\" Z=\"3\" Type=\"19\"/>\n"
              "  <Q4 Id=\"7\" X=\"1\" Y=\"2\" Z=\"3\" M=\"4\" Type=\"20\"/>\n"
              "  <IP X=\"-1\" Y=\"9\" Type=\"21\"/>\n"
              "  <Rect Left=\"1\" Right=\"3\" Bottom=\"4\"/>\n"
              "  <Model Empty=\"True\"/>\n"
              "  <T X_0=\"1\" Y_1=\"2\" X_2=\"3\" Y_2=\"4\"/>\n"
              "  <A3D>\n"
              "    <Inner Value=\"1\" Type=\"5\"/>\n"
              "  </A3D>\n"
              "  <Empty/>\n")
                       .constData());
    EXPECT_EQ(written.toStdString(), expected.toStdString());
}

TEST_F(PrpStrmsXML, HandWrittenDocumentsReadBack)
{
    const QByteArray text = document("  <I Value=\" 42\"/>\n"
                                     "  <Hex Value=\"$FF\"/>\n"
                                     "  <B Value=\"true\"/>\n"
                                     "  <F Value=\"-1.5E3\"/>\n"
                                     "  <Bad Value=\"1,5\"/>\n"
                                     "  <S Value=\"a&#10;b\"/>\n"
                                     "  <G Value=\"{01020304-0506-0708-090A-0B0C0D0E0F10}\"/>\n"
                                     "  <NoG Value=\"01020304-0506-0708-090A-0B0C0D0E0F10\"/>\n"
                                     "  <R Data=\"0102ff\"/>\n"
                                     "  <Q Id=\"3\" Y=\"2.5\"/>\n"
                                     "  <Rect Left=\"1\" Bottom=\"4\"/>\n"
                                     "  <Model Xmin=\"1\" Ymax=\"2\"/>\n");
    std::unique_ptr<TPropertyStream> ps = openBytes(text);
    ASSERT_NE(dynamic_cast<TPropertyStreamXML*>(ps.get()), nullptr);
    // A leading blank is tolerated, and $ marks hexadecimal: $FF is 15 * 16 + 15 = 255.
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("I"), 0), 42);
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("Hex"), 0), 255);
    EXPECT_TRUE(ps->ReadBoolean(QStringLiteral("B"), false));
    EXPECT_EQ(ps->ReadFloat(QStringLiteral("F"), 0), -1500);
    // A comma is not a decimal separator, so the whole text fails as a number and the caller's
    // default 7 comes back, not 1.
    EXPECT_EQ(ps->ReadFloat(QStringLiteral("Bad"), 7), 7);
    // A lone line feed comes back as the pair CR LF, which callers that compare strings have to
    // expect.
    EXPECT_EQ(ps->ReadString(QStringLiteral("S"), QString()), QStringLiteral("a\r\nb"));
    // An absent item gives the default, while the next line shows that an item present without a
    // Value attribute gives an empty string.
    EXPECT_EQ(ps->ReadString(QStringLiteral("Missing"), QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_EQ(ps->ReadString(QStringLiteral("R"), QStringLiteral("d")), QString()); // no Value
    QUuid g;
    EXPECT_TRUE(ps->ReadGUID(QStringLiteral("G"), g));
    EXPECT_EQ(g, QUuid(QStringLiteral("{01020304-0506-0708-090A-0B0C0D0E0F10}")));
    // The braces are required. A failed read also resets its output: g still held the value of G
    // and must now be null.
    EXPECT_FALSE(ps->ReadGUID(QStringLiteral("NoG"), g));
    EXPECT_TRUE(g.isNull());
    char raw[3] = {};
    // Without Size the data is hex, two digits to a byte, so 0102ff is 6 / 2 = 3 bytes. Lower-case
    // digits are accepted although the writer uses capitals.
    EXPECT_EQ(ps->GetDataSize(QStringLiteral("R")), 3);
    EXPECT_TRUE(ps->ReadBuffer(QStringLiteral("R"), raw, 3));
    EXPECT_EQ(QByteArray(raw, 3), QByteArray("\x01\x02\xFF", 3));
    std::int32_t id = -1;
    // Started at -1 so that an output the read leaves alone would show. The item has neither X nor
    // Z, and both must become 0.
    double x = -1, y = -1, z = -1;
    EXPECT_TRUE(ps->ReadIdPoint3D(QStringLiteral("Q"), id, x, y, z));
    EXPECT_EQ((std::array<double, 4> {double(id), x, y, z}), (std::array<double, 4> {3, 0, 2.5, 0}));
    const TRect rect = ps->ReadRect(QStringLiteral("Rect"));
    EXPECT_EQ((std::array<int, 4> {rect.Left, rect.Top, rect.Right, rect.Bottom}), (std::array<int, 4> {1, 0, 0, 4}));
    const TModelRect model = ps->ReadModelRect(QStringLiteral("Model"));
    // Xmin arrives in Left and Ymax in Top; the two absent attributes read as zero.
    EXPECT_EQ((std::array<double, 4> {model.Left, model.Top, model.Right, model.Bottom}),
        (std::array<double, 4> {1, 2, 0, 0}));

    // Without Type attributes items are typed by their attributes.
    const std::pair<const char*, int> types[]
        = {{"I", psiString}, {"R", psiBuffer}, {"Q", psiIdPoint2D}, {"Rect", psiPoint2D}, {"Model", psiPoint2D}};
    // Value alone makes a string, Data a buffer, and Id with a coordinate an identified point,
    // while both rectangles report as psiPoint2D. GetItemInfo takes an index, hence the search for
    // the name.
    for (const auto& [name, type] : types) {
        for (int i = 0; i < ps->ItemCount(); ++i) {
            std::uint8_t t = 0;
            QString n;
            ASSERT_TRUE(ps->GetItemInfo(i, t, n));
            if (n == QLatin1String(name)) {
                EXPECT_EQ(t, type) << name;
            }
        }
    }
}

TEST_F(PrpStrmsXML, ANameThatBeginsWithADigitGetsAnA)
{
    std::unique_ptr<TPropertyStream> ps
        = roundTrip([](TPropertyStream& ps) { ps.WriteInteger(QStringLiteral("3D"), 5, 0); });
    // Reads apply the same renaming as writes, so callers keep using 3D; the enumeration below
    // reveals the stored name A3D.
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("3D"), 0), 5);
    EXPECT_TRUE(ps->ItemExists(QStringLiteral("3D")));
    std::uint8_t type = 0;
    QString name;
    ASSERT_TRUE(ps->GetItemInfo(0, type, name));
    EXPECT_EQ(name, QStringLiteral("A3D"));
    EXPECT_EQ(type, psiInteger);
    // The stream holds one item, so index 1 is past the end. The call answers false and also
    // clears both outputs, which still held the values of item 0.
    EXPECT_FALSE(ps->GetItemInfo(1, type, name));
    EXPECT_EQ(type, 0);
    EXPECT_EQ(name, QString());
}

TEST_F(PrpStrmsXML, RawBytesUpTo16AreHexAndLongerOnesCompressed)
{
    std::unique_ptr<TPropertyStream> ps = roundTrip([](TPropertyStream& ps) {
        ps.WriteBuffer(QStringLiteral("Sixteen"), QByteArray(16, '\x5A'));
        ps.WriteBuffer(QStringLiteral("Seventeen"), QByteArray(17, '\x5A'));
        ps.WriteBuffer(QStringLiteral("None"), QByteArray());
    });
    EXPECT_EQ(ps->GetDataSize(QStringLiteral("Sixteen")), 16);
    EXPECT_EQ(ps->GetDataSize(QStringLiteral("Seventeen")), 17);
    EXPECT_EQ(ps->GetDataSize(QStringLiteral("None")), 0);
    QByteArray buffer(17, '\0');
    EXPECT_TRUE(ps->ReadBuffer(QStringLiteral("Sixteen"), buffer.data(), 16));
    EXPECT_EQ(buffer.left(16), QByteArray(16, '\x5A'));
    // The requested count must match the size of the data: asking for 16 of 17 bytes answers false
    // rather than delivering a part.
    EXPECT_FALSE(ps->ReadBuffer(QStringLiteral("Seventeen"), buffer.data(), 16));
    EXPECT_TRUE(ps->ReadBuffer(QStringLiteral("Seventeen"), buffer.data(), 17));
    EXPECT_EQ(buffer, QByteArray(17, '\x5A'));
    // Zero bytes asked of an empty item count as a match. A size of 0 alone therefore does not say
    // whether a read will succeed, since GetDataSize also gives 0 for the refused Claims item
    // below.
    EXPECT_TRUE(ps->ReadBuffer(QStringLiteral("None"), buffer.data(), 0));
}

TEST_F(PrpStrmsXML, ReadBufferAnswersFalseForDataThatDoesNotDecodeWhole)
{
    // The items built from this break one thing each: Damaged loses its last three characters,
    // Short declares 30 bytes where 20 unpack, and Claims declares a million. BadHex is not packed
    // at all, and its G is no hex digit.
    const QString packed = CompressToBase51(QByteArray(20, 'q'));
    const QByteArray text
        = document(QByteArray("  <Damaged Size=\"20\" Data=\"" + packed.left(packed.size() - 3).toUtf8()
            + "\"/>\n"
              "  <Short Size=\"30\" Data=\""
            + packed.toUtf8()
            + "\"/>\n"
              "  <Claims Size=\"1000000\" Data=\""
            + packed.toUtf8()
            + "\"/>\n"
              "  <BadHex Data=\"0G\"/>\n")
                       .constData());
    std::unique_ptr<TPropertyStream> ps = openBytes(text);
    QByteArray buffer(30, '.');
    // The counts requested here equal the declared sizes, so a false comes from the decoding and
    // not from a mismatch of lengths.
    EXPECT_FALSE(ps->ReadBuffer(QStringLiteral("Damaged"), buffer.data(), 20));
    EXPECT_FALSE(ps->ReadBuffer(QStringLiteral("Short"), buffer.data(), 30));
    EXPECT_FALSE(ps->ReadBuffer(QStringLiteral("BadHex"), buffer.data(), 1));
    EXPECT_EQ(ps->GetDataSize(QStringLiteral("Claims")), 0); // no buffer of a megabyte for 18 bytes of data
    TBitmap bitmap;
    EXPECT_FALSE(ps->ReadPicture(QStringLiteral("Claims"), bitmap));
}

TEST_F(PrpStrmsXML, AnItemInflatingBeyondTheBoundIsRefusedThoughItsRatioIsSound)
{
    // Zeros pack a thousandfold: a few kilobytes of text stand for more than the bound.
    const QString packed = CompressToBase51(QByteArray(qsizetype(MaxInflatedItemSize + 1), '\0'));
    // The bound zlib's own ratio sets would let it through.
    ASSERT_GE(Base51DecodedSize(packed) * 1032 + 64, MaxInflatedItemSize + 1);
    // One byte over the bound of 64 * 1024 * 1024, that is 67108865, the number that ends the
    // expected message.
    const QByteArray size = QByteArray::number(MaxInflatedItemSize + 1);
    const QByteArray text = document(QByteArray("  <Huge Size=\"" + size + "\" Data=\"" + packed.toUtf8()
        + "\" Type=\"4\"/>\n"
          "  <Pic ImageClass=\"Bitmap\" Size=\""
        + size + "\" Data=\"" + packed.toUtf8() + "\" Type=\"8\"/>\n")
                                         .constData());
    std::unique_ptr<TPropertyStream> ps = openBytes(text);
    const QString message = QStringLiteral("Недопустимый размер данных элемента %1: 67108865");
    // Runs a read that must throw. A read that returns is recorded as a failure, and an exception
    // of another type is left to the test framework to report.
    auto expectRefused = [&](const QString& name, const std::function<void()>& read) {
        try {
            read();
            ADD_FAILURE() << "read " << name.toStdString();
        } catch (const EPropertyStreamXML& e) {
            EXPECT_EQ(e.message(), message.arg(name));
        }
    };
    expectRefused(QStringLiteral("Huge"), [&] { ps->GetDataSize(QStringLiteral("Huge")); });
    // Sixteen bytes do not match the declared size, which for Seventeen above simply gave false.
    // Here the bound takes precedence and the call throws.
    QByteArray buffer(16, '.');
    expectRefused(QStringLiteral("Huge"), [&] { ps->ReadBuffer(QStringLiteral("Huge"), buffer.data(), 16); });
    TBitmap bitmap;
    expectRefused(QStringLiteral("Pic"), [&] { ps->ReadPicture(QStringLiteral("Pic"), bitmap); });
}

TEST_F(PrpStrmsXML, PointsLeaveOutTheirZeros)
{
    std::unique_ptr<TPropertyStream> ps = roundTrip([](TPropertyStream& ps) {
        ps.WritePoint2D(QStringLiteral("A"), 0, 5);
        ps.WritePoint2D(QStringLiteral("Zero"), 0, 0);
        ps.WriteIdPoint3D(QStringLiteral("Q"), 7, 1, 2, 3);
    });
    double x = -1, y = -1, z = -1;
    EXPECT_TRUE(ps->ReadPoint2D(QStringLiteral("A"), x, y));
    // x started at -1, so 0 proves that the read sets an omitted coordinate.
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 5);
    // By default a point at the origin reads like a missing one, so a false result does not tell
    // the two apart.
    EXPECT_FALSE(ps->ReadPoint2D(QStringLiteral("Zero"), x, y));
    std::int32_t id = 0;
    EXPECT_TRUE(ps->ReadIdPoint3D(QStringLiteral("Q"), id, x, y, z));
    EXPECT_EQ((std::array<double, 4> {double(id), x, y, z}), (std::array<double, 4> {7, 1, 2, 3}));
}

TEST_F(PrpStrmsXML, EmptyRectanglesAndTriplesReadBackEmpty)
{
    std::unique_ptr<TPropertyStream> ps = roundTrip([](TPropertyStream& ps) {
        ps.WriteModelRect(QStringLiteral("M"), EmptyModelRect);
        ps.WriteRect(QStringLiteral("R"), EmptyIntRect);
        ps.WritePointTriple(QStringLiteral("T"), EmptyParallelogram);
        ps.WriteModelPointTriple(QStringLiteral("D"), EmptyDoubleParallelogram);
        // The counterpart to the empty triples: its zeros have to return as zeros without making
        // the whole triple look empty.
        ps.WriteModelPointTriple(QStringLiteral("Full"), {{1.5, 0}, {0, 2}, {3, -4}});
    });
    // Emptiness is checked both as a property and as the exact value of EmptyModelRect, because
    // the text holds no coordinates and the reader has to supply them.
    EXPECT_TRUE(IsDoubleRectEmpty(ps->ReadModelRect(QStringLiteral("M"))));
    EXPECT_TRUE(SameDoubleRect(ps->ReadModelRect(QStringLiteral("M")), EmptyModelRect));
    EXPECT_TRUE(IsIntRectEmpty(ps->ReadRect(QStringLiteral("R"))));
    EXPECT_TRUE(IsEmptyParallelogram(ps->ReadPointTriple(QStringLiteral("T"))));
    EXPECT_TRUE(IsEmptyDoubleParallelogram(ps->ReadModelPointTriple(QStringLiteral("D"))));
    const TDoubleParallelogram full = ps->ReadModelPointTriple(QStringLiteral("Full"));
    EXPECT_TRUE(SameDoubleParallelogram(full, {{1.5, 0}, {0, 2}, {3, -4}}));
}

TEST_F(PrpStrmsXML, WriteAllWritesDefaultsAndZeros)
{
    const QByteArray written = bytesOf([](TPropertyStream& ps) {
        // The cast holds because bytesOf creates the stream from the XML class. The integer below
        // equals its default and the point is all zeros, yet both must show up in the text.
        static_cast<TPropertyStreamXML&>(ps).SetWriteAll(true);
        ps.WriteInteger(QStringLiteral("I"), 0, 0);
        ps.WritePoint2D(QStringLiteral("P"), 0, 0);
        // A bitmap without an image still yields an item, with Size 0 and empty Data.
        TBitmap empty;
        ps.WritePicture(QStringLiteral("Pic"), empty);
    });
    EXPECT_EQ(QString::fromUtf8(written),
        QString::fromUtf8(document("  <I Value=\"0\" Type=\"5\"/>\n"
                                   "  <P X=\"0\" Y=\"0\" Type=\"15\"/>\n"
                                   "  <Pic ImageClass=\"Bitmap\" Size=\"0\" Data=\"\" Type=\"8\"/>\n")));
}

TEST_F(PrpStrmsXML, FloatsKeepTheirDigits)
{
    // Among the values are a third, which has no finite decimal form, the smallest denormal 5e-324
    // and a number near the upper end of the range.
    const double values[] = {0.1, 1.0 / 3, 1.23456789e-10, 5e-324, -2.5e-5, 1e300, 123456789.123};
    std::unique_ptr<TPropertyStream> ps = roundTrip([&](TPropertyStream& ps) {
        for (std::size_t i = 0; i < std::size(values); ++i) {
            ps.WriteFloat(QStringLiteral("F%1").arg(i), values[i]);
        }
        ps.WriteFloat(QStringLiteral("NaN"), std::nan(""));
        ps.WriteFloat(QStringLiteral("Inf"), -std::numeric_limits<double>::infinity());
    });
    for (std::size_t i = 0; i < std::size(values); ++i) {
        const double back = ps->ReadFloat(QStringLiteral("F%1").arg(i), 0);
        // The tolerance is relative: 1e-13 for 0.1, while for 5e-324 the product underflows to 0,
        // so that value has to return exactly.
        EXPECT_LE(std::abs(back - values[i]), 1e-12 * std::abs(values[i])) << values[i];
    }
    // NaN is unequal to itself, hence isnan. The default of 0 in both reads rules out a value that
    // was merely not found.
    EXPECT_TRUE(std::isnan(ps->ReadFloat(QStringLiteral("NaN"), 0)));
    EXPECT_EQ(ps->ReadFloat(QStringLiteral("Inf"), 0), -std::numeric_limits<double>::infinity());
}

TEST_F(PrpStrmsXML, AReadRightAfterAWriteFindsTheNewItem)
{
    std::unique_ptr<TPropertyStream> ps = CreateMemoryPropertyStream(QString(), &PropertyStreamXMLClass());
    ps->WriteInteger(QStringLiteral("A"), 1, 0);
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("A"), 0), 1); // builds the index
    // The index exists by now, so this write has to be reflected in it; a stale index would give
    // the default 0.
    ps->WriteInteger(QStringLiteral("B"), 2, 0);
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("B"), 0), 2);
    // Writing a name again adds a second item rather than replacing the first, so the read below
    // still gives 1.
    ps->WriteInteger(QStringLiteral("A"), 3, 0);
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("A"), 0), 1); // the first of a name
}

// Small sections are searched in order and large ones through an index of
// names; either way a read finds the first item of its name, also once a
// section searched in order has grown past the size that gets an index.
TEST_F(PrpStrmsXML, TheFirstItemOfANameIsFoundInSectionsOfEverySize)
{
    // A section ends with 2 * count + 2 items, from 4 up to 82, and is read after each pair, so
    // one run searches it at many sizes as it grows.
    for (const int count : {1, 15, 16, 17, 40}) {
        SCOPED_TRACE(count);
        // Each name twice, the first with the value that must be found; reads between the writes, so that
        // a section is searched while it is small and again after it has grown.
        const auto write = [count](TPropertyStream& ps) {
            for (int i = 0; i < count; ++i) {
                ps.WriteInteger(QStringLiteral("I%1").arg(i), i + 1, 0);
                // The decoy: a read that returns -1 has found the second item of the name.
                ps.WriteInteger(QStringLiteral("I%1").arg(i), -1, 0);
                EXPECT_EQ(ps.ReadInteger(QStringLiteral("I%1").arg(i), 0), i + 1);
            }
            // A name that begins with a digit is stored with an A in front, so this pair checks
            // that renamed items follow the first-item rule too.
            ps.WriteInteger(QStringLiteral("7"), 7, 0);
            ps.WriteInteger(QStringLiteral("7"), -7, 0);
        };
        const auto check = [count](TPropertyStream& ps) {
            for (int i = 0; i < count; ++i) {
                EXPECT_EQ(ps.ReadInteger(QStringLiteral("I%1").arg(i), 0), i + 1);
            }
            EXPECT_EQ(ps.ReadInteger(QStringLiteral("7"), 0), 7);
            // The names run from I0 to I(count - 1), so this one was never written.
            EXPECT_FALSE(ps.ItemExists(QStringLiteral("I%1").arg(count)));
            EXPECT_EQ(ps.ItemCount(), 2 * count + 2);
        };
        std::unique_ptr<TPropertyStream> written = CreateMemoryPropertyStream(QString(), &PropertyStreamXMLClass());
        write(*written);
        check(*written);
        // Here write fills a second stream whose text is then parsed, so the same checks also
        // cover a section that was loaded instead of built by writes.
        check(*roundTrip(write));
    }
}

TEST_F(PrpStrmsXML, SectionsAndTheDocumentLevel)
{
    std::unique_ptr<TPropertyStream> ps = CreateMemoryPropertyStream(QString(), &PropertyStreamXMLClass());
    ps->BeginSection(QStringLiteral("S"));
    ps->WriteInteger(QStringLiteral("I"), 4, 0);
    EXPECT_TRUE(ps->CloseSection()); // S
    EXPECT_TRUE(ps->OpenSection(QStringLiteral("S")));
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("I"), 0), 4);
    EXPECT_TRUE(ps->CloseSection());
    // The position is now above the root, where the root itself is the single item.
    EXPECT_TRUE(ps->CloseSection()); // the root: the document remains
    EXPECT_EQ(ps->ItemCount(), 1);
    // An XML document has exactly one root element, so beginning a section at this level throws.
    // The message complains of an invalid mode of working with the stream.
    EXPECT_EQ(messageOf<EPropertyStreamXML>([&] { ps->BeginSection(QStringLiteral("Second")); }),
        QStringLiteral("Недопустимый режим работы с PropertyStream"));
    // Nothing lies above the document, so closing answers false, and may be repeated without an
    // exception.
    EXPECT_FALSE(ps->CloseSection());
    EXPECT_FALSE(ps->CloseSection());
    // Reset returns to the inside of the root and not to the document level, which is why S can be
    // opened directly.
    ps->Reset();
    EXPECT_TRUE(ps->OpenSection(QStringLiteral("S")));
}

TEST_F(PrpStrmsXML, NamesAndTextsXmlCannotHoldAreRefused)
{
    std::unique_ptr<TPropertyStream> ps = CreateMemoryPropertyStream(QString(), &PropertyStreamXMLClass());
    // "a€" and "№" are names to today's XML but not to the parser that reads the format.
    for (const QString& name :
        {QStringLiteral("a b"), QStringLiteral("x<y"), QString(), QStringLiteral("-x"), QStringLiteral("a€"),
            QStringLiteral("№"), QStringLiteral("Участок№5"), QStringLiteral("a/"), QStringLiteral("a x=\"1\"")}) {
        // The last two names would become markup if they were copied into the tag: "a/" closes the
        // element and the other adds an attribute. The message is a fixed text followed by the
        // name, so for the empty name it ends after the colon.
        EXPECT_EQ(messageOf<EPropertyStreamXML>([&] { ps->WriteInteger(name, 1, 0); }),
            QStringLiteral("Недопустимое имя элемента XML: ") + name);
    }
    // XML 1.0 does not permit U+0007 even as a character reference, so it cannot be escaped the
    // way CR and LF are.
    EXPECT_EQ(messageOf<EPropertyStreamXML>(
                  [&] { ps->WriteString(QStringLiteral("S"), QStringLiteral("bell\x07"), QString()); }),
        QStringLiteral("Недопустимый символ в значении элемента S"));
    // The emoji is a surrogate pair in UTF-16 and must be accepted as one character; a tab is
    // permitted too.
    ps->WriteString(QStringLiteral("Имя"), QStringLiteral("😀\t"), QString());
    // The single item is the last write, so the refused ones left no half-made elements behind.
    EXPECT_EQ(ps->ItemCount(), 1);
}

TEST_F(PrpStrmsXML, EveryNameWrittenReadsBack)
{
    const QStringList names {QStringLiteral("Имя"), QStringLiteral("Ёлка_ё"), QStringLiteral("Größe"),
        QStringLiteral("名前"), QStringLiteral("a.b-c"), QStringLiteral("ns:x"), QStringLiteral("3D")};
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    {
        // The stream does not take over the buffer, which outlives both the writer and the reader
        // below. The block destroys the writer before the buffer is read.
        TPropertyStreamXML ps(NonOwningStream(buffer), QString());
        for (const QString& name : names) {
            ps.WriteInteger(name, 7, 0);
        }
        ps.CloseAllSections();
    }
    buffer.seek(0);
    // The probe leaves the position where it was, so the reader created next starts at the same
    // place.
    ASSERT_TRUE(TPropertyStreamXML::CanReadStream(buffer, QString()));
    TPropertyStreamXML ps(NonOwningStream(buffer), QString());
    for (const QString& name : names) {
        EXPECT_EQ(ps.ReadInteger(name, 0), 7) << name.toStdString();
    }
}

// ---------------------------------------------------------------------------
// Loading and saving

TEST_F(PrpStrmsXML, CanReadStreamWantsTheRootName)
{
    struct Case
    {
        const char* text;
        // The root name asked for; an empty one stands for PropertyStream.
        const char* name;
        bool accepted;
    };
    // The name @ignorestreamtype@ accepts a root of any name, but a root there must be, so a
    // comment alone is refused. After the root a comment is harmless, while text or a second
    // element is not.
    const Case cases[] = {
        {"<?xml version=\"1.0\"?><PropertyStream/>", "", true},
        {"<PropertyStream/>", "PropertyStream", true},
        {"<Doc Version=\"1.0\"/>", "Doc", true},
        {"<Doc/>", "", false},
        {"<Doc/>", "@ignorestreamtype@", true},
        {"not xml", "", false},
        {"", "", false},
        {"<!-- only a comment -->", "@ignorestreamtype@", false},
        // Not well-formed further on: not taken.
        {"<?xml version=\"1.0\"?><PropertyStream><A Value=\"1\"/>", "", false},
        {"<PropertyStream><A Value=\"1\"></PropertyStream>", "", false},
        {"<PropertyStream/><Second/>", "", false},
        {"<PropertyStream/>trailing text", "", false},
        {"<PropertyStream><A Value=\"1\"/></PropertyStream>\n<!-- after -->\n", "", true},
    };
    for (const Case& c : cases) {
        QBuffer buffer;
        // Two foreign bytes precede the document, so the probe has to begin at the current
        // position and not at the start of the device.
        buffer.setData(QByteArray("##") + c.text);
        buffer.open(QIODevice::ReadOnly);
        buffer.seek(2);
        EXPECT_EQ(TPropertyStreamXML::CanReadStream(buffer, QString::fromUtf8(c.name)), c.accepted) << c.text;
        // Checked for refused documents as well, so that another format can be tried from the same
        // place.
        EXPECT_EQ(buffer.pos(), 2);
    }
}

TEST_F(PrpStrmsXML, ADamagedDocumentRaisesAndIsNeverWrittenOver)
{
    const QByteArray damaged = "<?xml version=\"1.0\"?>\n<PropertyStream>\n  <A Value=\"1\">\n</PropertyStream>\n";
    const QByteArray foreign = "<?xml version=\"1.0\"?>\n<Other/>\n";
    QBuffer buffer;
    buffer.setData(damaged);
    buffer.open(QIODevice::ReadWrite);
    const QString message = messageOf<EPropertyStreamXML>(
        [&] { OpenPropertyStreamOnStream(buffer, QString(), false, &PropertyStreamXMLClass()); });
    EXPECT_TRUE(message.startsWith(QStringLiteral("Ошибка в документе XML: "))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("(строка 4, "))) << message.toStdString();
    // The device is writable, so the unchanged bytes show that the failed opening did not start an
    // empty document in its place.
    EXPECT_EQ(buffer.data(), damaged);

    QBuffer other;
    other.setData(foreign);
    other.open(QIODevice::ReadWrite);
    // This text is well-formed but its root is Other. It is refused with a message about a wrong
    // file format, distinct from the one for broken XML.
    EXPECT_EQ(messageOf<EPropertyStreamXML>(
                  [&] { OpenPropertyStreamOnStream(other, QString(), false, &PropertyStreamXMLClass()); }),
        QStringLiteral("Файл имеет неверный формат"));
    EXPECT_EQ(other.data(), foreign);
    other.seek(0);
    std::unique_ptr<TPropertyStream> any
        = OpenPropertyStreamOnStream(other, TPropertyStreamXML::IgnoreStreamType(), false, &PropertyStreamXMLClass());
    EXPECT_EQ(any->ItemCount(), 0);
}

TEST_F(PrpStrmsXML, ASavedDocumentShorterThanTheOldOneCutsTheStream)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    {
        std::unique_ptr<TPropertyStream> ps
            = OpenPropertyStreamOnStream(buffer, QString(), false, &PropertyStreamXMLClass());
        // Five hundred characters make the first document much longer than the second, so a tail
        // that was not cut off would show after the second closing tag.
        ps->WriteString(QStringLiteral("Long"), QString(500, u'x'), QString());
        ps->CloseAllSections();
    }
    buffer.seek(0);
    {
        // No class is given this time: the format is detected from the saved text, and the cast
        // below confirms it.
        std::unique_ptr<TPropertyStream> ps = OpenPropertyStreamOnStream(buffer, QString(), false);
        ASSERT_NE(dynamic_cast<TPropertyStreamXML*>(ps.get()), nullptr);
        ps->Clear();
        ps->WriteInteger(QStringLiteral("A"), 5, 0);
        ps->CloseAllSections();
    }
    EXPECT_EQ(QString::fromUtf8(buffer.data()), QString::fromUtf8(document("  <A Value=\"5\" Type=\"5\"/>\n")));
}

TEST_F(PrpStrmsXML, ADocumentOnlyReadIsNotWrittenBack)
{
    // The text has no declaration and no line breaks, unlike what the writer produces, so a save
    // on destruction would alter the buffer even with the same items.
    const QByteArray text = "<PropertyStream><A Value=\"1\"/></PropertyStream>";
    QBuffer buffer;
    buffer.setData(text);
    buffer.open(QIODevice::ReadWrite);
    {
        std::unique_ptr<TPropertyStream> ps = OpenPropertyStreamOnStream(buffer, QString(), false);
        EXPECT_EQ(ps->ReadInteger(QStringLiteral("A"), 0), 1);
    }
    EXPECT_EQ(buffer.data(), text);
}

TEST_F(PrpStrmsXML, SavingOverAFileReplacesItWhole)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("doc.xml"));
    // The first pass creates the file and the second replaces it. Each stream is destroyed at the
    // end of its pass, before the file is opened again.
    for (int value : {1, 2}) {
        std::unique_ptr<TPropertyStream> ps
            = OpenPropertyStreamFile(name, fmCreate, QString(), &PropertyStreamXMLClass());
        ps->WriteInteger(QStringLiteral("V"), value, 0);
        ps->CloseAllSections();
    }
    std::unique_ptr<TPropertyStream> ps = OpenPropertyStreamFile(name, fmOpenRead, QString());
    ASSERT_NE(dynamic_cast<TPropertyStreamXML*>(ps.get()), nullptr);
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("V"), 0), 2);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList {QStringLiteral("doc.xml")});
}

// ---------------------------------------------------------------------------
// All three formats

QByteArray fileBytes(const QString& name)
{
    // A file that cannot be opened gives an empty array, just as an empty file does, so equal
    // results alone do not prove that the file exists.
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A small document of the class, the one a save is to replace; its bytes.
QByteArray writeOldDocument(const QString& name, const TPropertyStreamClass* cls)
{
    {
        // The inner block destroys the stream first, so the bytes returned are those of the
        // finished file.
        std::unique_ptr<TPropertyStream> ps = OpenPropertyStreamFile(name, fmCreate, QString(), cls);
        ps->WriteInteger(QStringLiteral("Old"), 1, 0);
        ps->CloseAllSections();
    }
    return fileBytes(name);
}

void writeLarge(TPropertyStream& ps)
{
    // 2000 strings of 500 characters make about a million, far over the 64 KiB limit of the disk
    // test.
    for (int i = 0; i < 2000; ++i) {
        ps.WriteString(QStringLiteral("S%1").arg(i), QString(500, QChar(u'a' + i % 26)), QString());
    }
}

const TPropertyStreamClass* const s_allClasses[]
    = {&PropertyStreamOldClass(), &PropertyStreamBinaryClass(), &PropertyStreamXMLClass()};

TEST_F(PrpStrmsXML, VariantsInOneSectionKeepTheirValuesInEveryFormat)
{
    for (const TPropertyStreamClass* cls : s_allClasses) {
        SCOPED_TRACE(cls->ClassName().toStdString());
        // Three variants of different kinds share one section, so a read that ignored the name
        // would return a wrong value.
        std::unique_ptr<TPropertyStream> ps = openBytes(writtenBytes(*cls, [](TPropertyStream& ps) {
            WriteVariantItem(ps, QStringLiteral("First"), OleVariant(std::int32_t(12)));
            WriteVariantItem(ps, QStringLiteral("Second"), OleVariant(QStringLiteral("два")));
            WriteVariantItem(ps, QStringLiteral("Third"), OleVariant(2.5));
        }));
        EXPECT_EQ(ReadVariantItem(*ps, QStringLiteral("First")).toInt(), 12);
        EXPECT_EQ(ReadVariantItem(*ps, QStringLiteral("Second")).toString(), QStringLiteral("два"));
        EXPECT_EQ(ReadVariantItem(*ps, QStringLiteral("Third")).toDouble(), 2.5);
    }
}

// A disk that fills up half-way through a save: the error is raised and the
// old file stays whole, with no leftovers beside it.
TEST_F(PrpStrmsXML, ASaveThatRunsOutOfDiskLeavesTheOldFile)
{
    for (const TPropertyStreamClass* cls : s_allClasses) {
        SCOPED_TRACE(cls->ClassName().toStdString());
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("doc"));
        const QByteArray old = writeOldDocument(name, cls);
        // Without this check the comparison at the end could pass with nothing on either side.
        ASSERT_FALSE(old.isEmpty());

        // A file-size limit stands in for the full disk.
        rlimit saved {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit small = saved;
        // Only the soft limit is lowered. The hard one stays, which lets an unprivileged process
        // raise the soft limit again afterwards.
        small.rlim_cur = 64 * 1024;
        // By default SIGXFSZ ends the process. While it is ignored, a write past the limit fails
        // with an error instead, which the stream can report.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        QString message;
        try {
            // Declared inside the try, so the stream is destroyed while the limit still holds and
            // its cleanup runs under the same conditions.
            std::unique_ptr<TPropertyStream> ps = OpenPropertyStreamFile(name, fmCreate, QString(), cls);
            writeLarge(*ps);
            ps->CloseAllSections();
        } catch (const Exception& e) {
            message = e.message();
        }
        // Restored before the checks, because the limit covers the whole process, including files
        // the test run itself may write.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);

        // The text reports an error writing to the stream and is the same for the three formats.
        // An empty message would mean that nothing was thrown.
        EXPECT_EQ(message, QStringLiteral("Ошибка записи в поток"));
        EXPECT_EQ(fileBytes(name), old);
        // Hidden files are listed too, so an unfinished file under a dotted name would be noticed.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList {QStringLiteral("doc")});
    }
}

// A process that dies in the middle of a save leaves the old file.
TEST_F(PrpStrmsXML, ASaveCutShortByACrashLeavesTheOldFile)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const TPropertyStreamClass* cls : s_allClasses) {
        SCOPED_TRACE(cls->ClassName().toStdString());
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("doc"));
        const QByteArray old = writeOldDocument(name, cls);
        // _exit stops the child without running destructors, so the stream gets no chance to
        // finish or tidy up. Exit code 3 shows that the child got through writeLarge and did not
        // end earlier for another reason.
        EXPECT_EXIT(
            {
                std::unique_ptr<TPropertyStream> ps = OpenPropertyStreamFile(name, fmCreate, QString(), cls);
                writeLarge(*ps);
                _exit(3);
            },
            ::testing::ExitedWithCode(3), "");
        EXPECT_EQ(fileBytes(name), old);
        std::unique_ptr<TPropertyStream> ps = OpenPropertyStreamFile(name, fmOpenRead, QString());
        EXPECT_EQ(ps->ReadInteger(QStringLiteral("Old"), 0), 1);
    }
}

// The size of the file this process is writing in folder with no name yet
// (or under a hidden name); -1 when there is none.
qint64 sizeOfTheFileBeingWritten(const QString& folder)
{
    // The links in /proc/self/fd show resolved paths, so the folder is resolved as well. The final
    // slash keeps /tmp/ab from matching /tmp/abc.
    const QString real = QFileInfo(folder).canonicalFilePath() + u'/';
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    // The link of an unnamed file points to a path that does not exist, and Qt lists such links
    // only when System is among the filters.
    for (const QString& fd : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString opened = QFile::symLinkTarget(descriptors.filePath(fd));
        // The rest of the path may hold no slash, which limits the match to files directly in the
        // folder. Linux adds " (deleted)" to the link of an open file that has no name.
        if (opened.startsWith(real) && !opened.mid(real.size()).contains(u'/')
            && (opened.endsWith(QStringLiteral(" (deleted)")) || opened.endsWith(QStringLiteral(".saving")))) {
            struct stat status
            {
            };
            // Following the descriptor's link reaches the open file itself, even when no name in
            // the folder leads to it.
            if (::stat(QFile::encodeName(descriptors.filePath(fd)).constData(), &status) == 0) {
                return status.st_size;
            }
        }
    }
    return -1;
}

// A large document goes to the disk as it is written, not held whole until
// the end: before its last section is closed most of it is in the new file,
// which takes the old one's place only then. (The XML format builds its
// document in memory by nature, and writes it as it is closed.)
TEST_F(PrpStrmsXML, ALargeDocumentIsWrittenToTheDiskAsItGoes)
{
    // Each old document is read again while the new stream is still open, which shows that the two
    // do not share a file until the end.
    for (const TPropertyStreamClass* cls : {&PropertyStreamOldClass(), &PropertyStreamBinaryClass()}) {
        SCOPED_TRACE(cls->ClassName().toStdString());
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("doc"));
        const QByteArray old = writeOldDocument(name, cls);
        constexpr int Sections = 4000;
        std::unique_ptr<TPropertyStream> ps = OpenPropertyStreamFile(name, fmCreate, QString(), cls);
        for (int i = 0; i < Sections; ++i) {
            ps->BeginSection(QStringLiteral("S%1").arg(i));
            ps->WriteString(QStringLiteral("Text"), QString(1000, QChar(u'a' + i % 26)), QString());
            ps->CloseSection();
        }
        // 4000 texts of 1000 characters make 4,000,000, so more than 2,000,000 bytes must be on
        // the disk by now; the other half allows for data still in buffers.
        EXPECT_GT(sizeOfTheFileBeingWritten(dir.path()), qint64(Sections) * 1000 / 2);
        EXPECT_EQ(fileBytes(name), old) << "the old file stands until the new one is complete";
        ps->CloseAllSections();
        // The stream has to be gone before the next line, which expects no unfinished file to be
        // open.
        ps.reset();
        EXPECT_EQ(sizeOfTheFileBeingWritten(dir.path()), -1);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList {QStringLiteral("doc")});
        ps = OpenPropertyStreamFile(name, fmOpenRead, QString());
        // S3999 is the last section written, so finding it with its full text shows that the end
        // of the document arrived.
        ASSERT_TRUE(ps->OpenSection(QStringLiteral("S%1").arg(Sections - 1)));
        EXPECT_EQ(ps->ReadString(QStringLiteral("Text"), QString()).size(), 1000);
    }
}

// Names the format by the dynamic type of the stream. A null pointer fails each cast and gives an
// empty string, as does a stream of another class.
QString classOf(const TPropertyStream* ps)
{
    if (dynamic_cast<const TPropertyStreamOld*>(ps)) {
        return TPropertyStreamOld::ClassName();
    }
    if (dynamic_cast<const TPropertyStreamBinary*>(ps)) {
        return TPropertyStreamBinary::ClassName();
    }
    if (dynamic_cast<const TPropertyStreamXML*>(ps)) {
        return TPropertyStreamXML::ClassName();
    }
    return QString();
}

const QUuid s_guid(QStringLiteral("{6B29FC40-CA47-1067-B31D-00DC010C0A01}"));

// Each pixel has its own colour, (3, 2) being (180, 160, 200), so a picture that comes back
// flipped or shifted does not compare equal.
QImage sampleImage()
{
    QImage image(4, 3, QImage::Format_RGB32);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            image.setPixel(x, y, qRgb(x * 60, y * 80, 200));
        }
    }
    return image;
}

// One item of every type, a subsection and a long string, with values
// that no Default of the copy could swallow.
void writeSample(TPropertyStream& ps)
{
    ps.WriteInteger(QStringLiteral("Integer"), -123456, 0);
    ps.WriteInt64(QStringLiteral("Int64"), -9876543210123LL, 0);
    ps.WriteBoolean(QStringLiteral("Boolean"), true, false);
    ps.WriteString(QStringLiteral("String"), QStringLiteral("Тепловая сеть, участок №5\r\nвторая строка"), QString());
    ps.WriteString(QStringLiteral("Long"), QString(300, u'д'), QString());
    // Greek, a mathematical sign and Japanese together fit no single-byte Cyrillic code page,
    // unlike the text of String.
    ps.WriteString(QStringLiteral("Wide"), QStringLiteral("Σ ≠ 日本"), QString());
    ps.WriteFloat(QStringLiteral("Float"), 2.718281828459045);
    ps.WriteFloat(QStringLiteral("Small"), -6.02214076e-23);
    ps.WriteDateTime(QStringLiteral("DateTime"), 45321.75, 0);
    ps.WriteGUID(QStringLiteral("GUID"), s_guid);
    // The data begins with a zero byte, so its length is given explicitly; taken as a C string it
    // would be empty.
    ps.WriteBuffer(QStringLiteral("Bytes"), QByteArray("\x00\x01\x02\xFF", 4));
    QByteArray block;
    for (int i = 0; i < 100; ++i) {
        // The products wrap at 256: i = 99 gives 3663 - 14 * 256 = 79. At 100 bytes the block also
        // takes the packed form in XML, where Bytes stays hex.
        block.append(char(i * 37));
    }
    ps.WriteBuffer(QStringLiteral("Block"), block);
    TBitmap bitmap;
    bitmap.SetImage(sampleImage());
    ps.WritePicture(QStringLiteral("Picture"), bitmap);
    ps.WritePoint2D(QStringLiteral("Point2D"), 1.5, -2.25);
    ps.WritePoint3D(QStringLiteral("Point3D"), 1, 2, 3.125);
    ps.WritePointXYZM(QStringLiteral("PointXYZM"), 1, 2, 3, 4.5);
    ps.WriteIdPoint2D(QStringLiteral("IdPoint2D"), 11, 5, 6);
    ps.WriteIdPoint3D(QStringLiteral("IdPoint3D"), 12, 5, 6, 7);
    ps.WriteIdPointXYZM(QStringLiteral("IdPointXYZM"), 13, 5, 6, 7, 8);
    ps.WritePoint(QStringLiteral("Point"), -7, 8);
    ps.BeginSection(QStringLiteral("Section"));
    ps.WriteInteger(QStringLiteral("Inner"), 77, 0);
    // A section within a section, so a copy has to descend more than one level.
    ps.BeginSection(QStringLiteral("Deeper"));
    ps.WriteString(QStringLiteral("Leaf"), QStringLiteral("лист"), QString());
    ps.CloseSection();
    ps.CloseSection();
}

// Reads the items of writeSample by name, then checks their number and types. The stream must
// stand in its root on entry. A failed ASSERT ends only this function, and the caller goes on.
void expectSample(TPropertyStream& ps, bool exactFloats, const std::string& route)
{
    SCOPED_TRACE(route);
    auto sameFloat = [&](double a, double b) { return exactFloats ? a == b : SameValue(a, b); };
    EXPECT_EQ(ps.ReadInteger(QStringLiteral("Integer"), 0), -123456);
    EXPECT_EQ(ps.ReadInt64(QStringLiteral("Int64"), 0), -9876543210123LL);
    EXPECT_TRUE(ps.ReadBoolean(QStringLiteral("Boolean"), false));
    EXPECT_EQ(ps.ReadString(QStringLiteral("String"), QString()),
        QStringLiteral("Тепловая сеть, участок №5\r\nвторая строка"));
    EXPECT_EQ(ps.ReadString(QStringLiteral("Long"), QString()), QString(300, u'д'));
    EXPECT_EQ(ps.ReadString(QStringLiteral("Wide"), QString()), QStringLiteral("Σ ≠ 日本"));
    EXPECT_TRUE(sameFloat(ps.ReadFloat(QStringLiteral("Float"), 0), 2.718281828459045));
    EXPECT_TRUE(sameFloat(ps.ReadFloat(QStringLiteral("Small"), 0), -6.02214076e-23));
    // An absolute check beside SameValue: 1e-36 is about 1.7e-14 of the value, so a result of 0
    // fails here whatever tolerance SameValue allows.
    EXPECT_LE(std::abs(ps.ReadFloat(QStringLiteral("Small"), 0) + 6.02214076e-23), 1e-36);
    EXPECT_TRUE(sameFloat(ps.ReadDateTime(QStringLiteral("DateTime"), 0), 45321.75));
    QUuid guid;
    EXPECT_TRUE(ps.ReadGUID(QStringLiteral("GUID"), guid));
    EXPECT_EQ(guid, s_guid);
    char bytes[4] = {};
    EXPECT_TRUE(ps.ReadBuffer(QStringLiteral("Bytes"), bytes, 4));
    EXPECT_EQ(QByteArray(bytes, 4), QByteArray("\x00\x01\x02\xFF", 4));
    EXPECT_EQ(ps.GetDataSize(QStringLiteral("Block")), 100);
    QByteArray block(100, '\0');
    EXPECT_TRUE(ps.ReadBuffer(QStringLiteral("Block"), block.data(), 100));
    // The last byte stands for the block; it is reduced to a char exactly as in writeSample.
    EXPECT_EQ(block[99], char(99 * 37));
    TBitmap bitmap;
    EXPECT_TRUE(ps.ReadPicture(QStringLiteral("Picture"), bitmap));
    // The picture may come back in another pixel format, and images of different formats do not
    // compare equal.
    EXPECT_EQ(bitmap.Image().convertToFormat(QImage::Format_RGB32), sampleImage());
    double x = 0, y = 0, z = 0, m = 0;
    std::int32_t id = 0;
    EXPECT_TRUE(ps.ReadPoint2D(QStringLiteral("Point2D"), x, y));
    EXPECT_EQ((std::array<double, 2> {x, y}), (std::array<double, 2> {1.5, -2.25}));
    EXPECT_TRUE(ps.ReadPoint3D(QStringLiteral("Point3D"), x, y, z));
    EXPECT_EQ((std::array<double, 3> {x, y, z}), (std::array<double, 3> {1, 2, 3.125}));
    EXPECT_TRUE(ps.ReadPointXYZM(QStringLiteral("PointXYZM"), x, y, z, m));
    EXPECT_EQ((std::array<double, 4> {x, y, z, m}), (std::array<double, 4> {1, 2, 3, 4.5}));
    EXPECT_TRUE(ps.ReadIdPoint2D(QStringLiteral("IdPoint2D"), id, x, y));
    EXPECT_EQ((std::array<double, 3> {double(id), x, y}), (std::array<double, 3> {11, 5, 6}));
    EXPECT_TRUE(ps.ReadIdPoint3D(QStringLiteral("IdPoint3D"), id, x, y, z));
    EXPECT_EQ((std::array<double, 4> {double(id), x, y, z}), (std::array<double, 4> {12, 5, 6, 7}));
    EXPECT_TRUE(ps.ReadIdPointXYZM(QStringLiteral("IdPointXYZM"), id, x, y, z, m));
    EXPECT_EQ((std::array<double, 5> {double(id), x, y, z, m}), (std::array<double, 5> {13, 5, 6, 7, 8}));
    std::int32_t ix = 0, iy = 0;
    EXPECT_TRUE(ps.ReadPoint(QStringLiteral("Point"), ix, iy));
    EXPECT_EQ((std::array<int, 2> {ix, iy}), (std::array<int, 2> {-7, 8}));
    // Fatal, because the reads that follow would search the wrong section if this one did not
    // open.
    ASSERT_TRUE(ps.OpenSection(QStringLiteral("Section")));
    EXPECT_EQ(ps.ReadInteger(QStringLiteral("Inner"), 0), 77);
    ASSERT_TRUE(ps.OpenSection(QStringLiteral("Deeper")));
    EXPECT_EQ(ps.ReadString(QStringLiteral("Leaf"), QString()), QStringLiteral("лист"));
    // Both sections are closed again so that ItemCount below counts the items of the root.
    ps.CloseSection();
    ps.CloseSection();

    // Every item, and nothing more, with the type it was written as.
    const std::pair<const char*, int> types[]
        = {{"Integer", psiInteger}, {"Int64", psiInt64}, {"Boolean", psiBoolean}, {"Float", psiFloat},
            {"DateTime", psiDateTime}, {"GUID", psiGUID}, {"Bytes", psiBuffer}, {"Picture", psiPicture},
            {"Point2D", psiPoint2D}, {"IdPointXYZM", psiIdPointXYZM}, {"Point", psiPoint}, {"Section", psiSection}};
    // Twenty values and one section; what lies inside Section is not counted.
    EXPECT_EQ(ps.ItemCount(), 21);
    for (int i = 0; i < ps.ItemCount(); ++i) {
        std::uint8_t type = 0;
        QString name;
        ASSERT_TRUE(ps.GetItemInfo(i, type, name));
        for (const auto& [n, t] : types) {
            if (name == QLatin1String(n)) {
                EXPECT_EQ(type, t) << n;
            }
        }
    }
}

TEST_F(PrpStrmsXML, EachFormatCopiesIntoTheOthersAndReopensBySniffing)
{
    const TPropertyStreamClass* classes[]
        = {&PropertyStreamOldClass(), &PropertyStreamBinaryClass(), &PropertyStreamXMLClass()};
    // Each source is read back directly and then copied into the two other formats, which makes 3
    // + 6 = 9 passes through expectSample.
    for (const TPropertyStreamClass* from : classes) {
        const QByteArray source = writtenBytes(*from, writeSample);
        {
            std::unique_ptr<TPropertyStream> ps = openBytes(source);
            ASSERT_EQ(classOf(ps.get()), from->ClassName()) << "sniffing";
            expectSample(*ps, from != &PropertyStreamXMLClass(), from->ClassName().toStdString());
        }
        for (const TPropertyStreamClass* to : classes) {
            if (to == from) {
                continue;
            }
            // A fresh reader for each target, so no copy depends on where the previous one left
            // the source.
            std::unique_ptr<TPropertyStream> ps = openBytes(source);
            const QByteArray copy
                = writtenBytes(*to, [&](TPropertyStream& dest) { CopyPropertyStream(*ps, &dest, true); });
            std::unique_ptr<TPropertyStream> back = openBytes(copy);
            const std::string route
                = QString(from->ClassName() + QStringLiteral(" -> ") + to->ClassName()).toStdString();
            ASSERT_EQ(classOf(back.get()), to->ClassName()) << route;
            // XML on either side turns floats into text, so exact equality is asked only of copies
            // between the old and binary formats.
            const bool exact = from != &PropertyStreamXMLClass() && to != &PropertyStreamXMLClass();
            expectSample(*back, exact, route);
        }
    }
}

} // namespace
