/*
 * Checks the clipboard block format by writing blocks and reading them back into streams: a
 * four-byte length, then the data. The tests cover where reading and writing start in a stream,
 * the special sizes 0 and -1, an absent format, and stored sizes that disagree with the block.
 */
#include "sx/figures/ClipBlocks.h"

#include "sx/base/SStreams.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

namespace {

class ClipBlocksTest : public testing::Test
{
protected:
    // The clipboard is shared by the whole process, so a block left by one test would reach the
    // next.
    void SetUp() override { QGuiApplication::clipboard()->clear(); }

    const QString format = ClipboardBlockFormat(QStringLiteral("Brennovik Shape Figures"));
};

// The caller owns the buffer, and the tests hold it in a unique_ptr. It opens at position 0, so a
// test that needs another place seeks first.
QBuffer* stream(const QByteArray& bytes)
{
    auto* buffer = new QBuffer;
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadWrite);
    return buffer;
}

TEST_F(ClipBlocksTest, BlockCarriesItsLengthFirst)
{
    const QByteArray bytes("0123456789");
    PutBytesOnClipboard(format, bytes.constData(), 10);
    const QByteArray block = QGuiApplication::clipboard()->mimeData()->data(format);
    // 10 is 0A in hex, and the length bytes run from lowest to highest.
    EXPECT_EQ(block, QByteArray::fromHex("0A000000") + bytes);
}

TEST_F(ClipBlocksTest, ReadingAppendsExactlyTheStoredBytesAtThePosition)
{
    const QByteArray bytes("0123456789");
    PutBytesOnClipboard(format, bytes.constData(), 10);
    std::unique_ptr<QBuffer> target(stream("head"));
    target->seek(4);
    ASSERT_TRUE(GetStreamFromClipboard(format, *target));
    EXPECT_EQ(target->data(), QByteArray("head0123456789"));
}

TEST_F(ClipBlocksTest, ZeroBytesFromAStreamLeaveTheClipboardUntouched)
{
    PutBytesOnClipboard(format, "ab", 2);
    std::unique_ptr<QBuffer> source(stream("xyz"));
    PutStreamOnClipboard(format, *source, 0);
    std::unique_ptr<QBuffer> target(stream({}));
    ASSERT_TRUE(GetStreamFromClipboard(format, *target));
    EXPECT_EQ(target->data(), QByteArray("ab"));
}

TEST_F(ClipBlocksTest, NegativeSizeTakesTheRestAndAShortStreamRaises)
{
    std::unique_ptr<QBuffer> source(stream("0123456789"));
    source->seek(6);
    PutStreamOnClipboard(format, *source, -1);
    std::unique_ptr<QBuffer> target(stream({}));
    ASSERT_TRUE(GetStreamFromClipboard(format, *target));
    EXPECT_EQ(target->data(), QByteArray("6789"));

    // Two bytes are left after position 8, so asking for 5 must raise.
    source->seek(8);
    EXPECT_THROW(PutStreamOnClipboard(format, *source, 5), EReadError);
}

TEST_F(ClipBlocksTest, MissingFormatAnswersFalseAndLeavesTheStream)
{
    PutBytesOnClipboard(ClipboardBlockFormat(QStringLiteral("Другой")), "ab", 2);
    std::unique_ptr<QBuffer> target(stream("keep"));
    EXPECT_FALSE(GetStreamFromClipboard(format, *target));
    EXPECT_EQ(target->data(), QByteArray("keep"));
}

struct StoredSizeCase
{
    const char* name;
    const char* block;
    const char* expected;
};

class ClipBlockSize : public testing::TestWithParam<StoredSizeCase>
{
};

// Any process can write the size field; the reader used to trust it.
TEST_P(ClipBlockSize, IsClampedToTheBlock)
{
    const StoredSizeCase& row = GetParam();
    const QString format = ClipboardBlockFormat(QStringLiteral("Проба"));
    auto* mime = new QMimeData;
    mime->setData(format, QByteArray::fromHex(row.block));
    // The clipboard takes ownership of the mime data, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(mime);
    std::unique_ptr<QBuffer> target(stream({}));
    ASSERT_TRUE(GetStreamFromClipboard(format, *target));
    EXPECT_EQ(target->data(), QByteArray::fromHex(row.expected));
}

// Size 2 takes two of the three bytes; 2147483647 is cut to the two present; -1 gives nothing, as
// does a block of two bytes, too short for the length itself. Reading answers true in each case.
INSTANTIATE_TEST_SUITE_P(ClipBlocks, ClipBlockSize,
    testing::Values(StoredSizeCase {"SizeAsWritten", "02000000AABBCC", "AABB"},
        StoredSizeCase {"SizeBeyondTheBlock", "FFFFFF7FAABB", "AABB"},
        StoredSizeCase {"NegativeSize", "FFFFFFFFAABB", ""}, StoredSizeCase {"ShorterThanItsSizeField", "0100", ""}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
