/*
 * Tests how compressed image strips become entries of an image list. The helpers draw a strip
 * whose cells can be told apart by their grey, pack it in the stored form, and the loader unpacks,
 * cuts and adds the cells. Broken or absent strips must raise and leave the list empty.
 */
#include "sx/controls/StdImgs.h"

#include <QBuffer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <zlib.h>

namespace {

// A strip as the module stores it: zlib of a 32-bit count and the bitmap file.
QByteArray stripOf(const QImage& bitmap, int countAdjust = 0)
{
    QByteArray file;
    QBuffer buffer(&file);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(bitmap.save(&buffer, "BMP"));
    QByteArray raw(4, '\0');
    // countAdjust makes the stored count wrong on purpose: 1000 promises a thousand bytes more
    // than follow.
    qToLittleEndian<quint32>(quint32(file.size() + countAdjust), raw.data());
    raw += file;
    // compressBound gives the largest possible result. compress then puts the real length into
    // size, and the array is cut to it below.
    uLongf size = compressBound(uLong(raw.size()));
    QByteArray compressed(qsizetype(size), '\0');
    compress(reinterpret_cast<Bytef*>(compressed.data()), &size, reinterpret_cast<const Bytef*>(raw.constData()),
        uLong(raw.size()));
    compressed.resize(qsizetype(size));
    return compressed;
}

// 24 cells of 16 by 16, each filled with its own grey, one magenta pixel in each.
QImage strip384()
{
    // The grey is ten times the cell number, at most 230, so a pixel tells which cell it came
    // from.
    QImage image(384, 16, QImage::Format_RGB32);
    for (int cell = 0; cell < 24; ++cell) {
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                image.setPixel(cell * 16 + x, y, qRgb(cell * 10, cell * 10, cell * 10));
            }
        }
        // The top left pixel of the cell.
        image.setPixel(cell * 16, 0, qRgb(255, 0, 255));
    }
    return image;
}

TEST(StdImgsTest, StripSplitsIntoCellsWithMagentaTransparent)
{
    TStandardImageList list;
    LoadImageStripData(&list, stripOf(strip384()));
    ASSERT_EQ(list.Count(), 24);
    EXPECT_EQ(qAlpha(list.image(3).pixel(0, 0)), 0);
    EXPECT_EQ(list.image(3).pixel(5, 5), qRgb(30, 30, 30));
}

// Skipping the odd cells leaves 12 of 24, and the list closes the gaps: entry 1 is source cell 2
// with grey 20. Changes the callback makes to a cell must end up in the list.
TEST(StdImgsTest, CallbackSeesEachCellAndMaySkipIt)
{
    TStandardImageList list;
    QList<int> seen;
    LoadImageStripData(&list, stripOf(strip384()), [&](TCustomImageList*, int index, QImage& cell, bool& skip) {
        seen << index;
        skip = index % 2 == 1;
        cell.setPixel(1, 1, qRgb(1, 2, 3));
    });
    EXPECT_EQ(seen.size(), 24);
    ASSERT_EQ(list.Count(), 12);
    EXPECT_EQ(list.image(1).pixel(5, 5), qRgb(20, 20, 20));
    EXPECT_EQ(list.image(1).pixel(1, 1), qRgb(1, 2, 3));
}

// With cells of 16 by 16 the picture gives two rows of two. Pixel (16, 16) is the top left pixel
// of the fourth cell, index 3.
TEST(StdImgsTest, RowsOfCellsBecomeImagesInReadingOrder)
{
    QImage image(32, 32, QImage::Format_RGB32);
    image.fill(Qt::black);
    image.setPixel(16, 16, qRgb(9, 9, 9)); // cell 3: second row, second column
    TStandardImageList list;
    LoadImageStripData(&list, stripOf(image));
    ASSERT_EQ(list.Count(), 4);
    EXPECT_EQ(list.image(3).pixel(0, 0), qRgb(9, 9, 9));
}

TEST(StdImgsTest, CountPastTheEndStillReadsTheBitmap)
{
    TStandardImageList list;
    LoadImageStripData(&list, stripOf(strip384(), 1000));
    EXPECT_EQ(list.Count(), 24);
}

TEST(StdImgsTest, BrokenStripsRaise)
{
    TStandardImageList list;
    EXPECT_THROW(LoadImageStripData(&list, QByteArray("not zlib at all")), EInvalidGraphic);
    try {
        LoadImageStrip(&list, QStringLiteral("NOSUCHSTRIP"));
        FAIL() << "loaded a strip that does not exist";
    } catch (const EResNotFound& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Ресурс NOSUCHSTRIP не найден"));
    }
    // Neither failure may leave a partly filled list.
    EXPECT_EQ(list.Count(), 0);
}

} // namespace
