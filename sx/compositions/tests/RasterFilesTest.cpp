/*
 * Writes rasters as ".rst" bytes in memory, loads them again and compares cells, header fields,
 * texts and error messages. The round trips go through a table of compression codes, while the
 * header tests damage one small valid file at fixed little-endian offsets and expect an exact
 * message and an empty raster. Further tests write behind other bytes, refuse an empty raster,
 * produce seed files on request and compare the readable extensions with the file manager's masks.
 * Cells are decoded when acquired, so a stream has to outlive the raster that reads from it.
 */
#include "sx/compositions/RasterFiles.h"

#include "sx/base/FileManager.h"
#include "sx/base/SStreams.h"
#include "sx/compositions/Rasters.h"
#include "sx/compositions/tests/RasterFixture.h"

#include <QFile>
#include <QtEndian>

#include <cstring>

#include <gtest/gtest.h>

namespace {

// JPEG at the qualities the writer uses (75 on layer 0) moves a channel of a
// smooth ramp by a few steps; sharp edges of the ramp's wrap-around by more.
constexpr int JpegChannelTolerance = 48;
// 15-bit levels lose three bits a channel before JPEG loses its share.
constexpr double JpegMeanTolerance = 6.0;
// Reduced levels are stored at quality 25, and the ramp repeats every few of their pixels.
constexpr double ReducedJpegMeanTolerance = 20.0;

// One row of the round-trip table. The default of qualityAfter is -2 because -1 is itself a cell
// quality used by the rows.
struct CodeCase
{
    const char* name;
    int pixelType;
    int cellQuality;
    int compression; // what the level must have chosen
    // Chooses the comparison: equal buffer bytes when true, the two JPEG tolerances when false.
    bool lossless;
    int width;
    int height;
    int qualityAfter = -2; // a CellQuality set after the levels were built
};

class CompressionCode : public testing::TestWithParam<CodeCase>
{
};

TEST_P(CompressionCode, ReadsBackWhatWasWritten)
{
    const CodeCase& row = GetParam();
    TRasterManager manager;
    TRaster source(manager);
    // Has to precede CreateNew, where the level picks its compression: type 5 gets code 4 at
    // quality 75 but code 6 at -1.
    source.CellQuality = row.cellQuality;
    source.CreateNew(row.width, row.height, row.pixelType, 9);
    TRasterLayer& layer = *source.Layers(0);
    // With 90 set only now, the level keeps the code 6 it chose at -1, and the pixels are held to
    // the JPEG tolerances instead of equality.
    if (row.qualityAfter != -2) {
        source.CellQuality = row.qualityAfter;
    }
    // Code 0 is set by hand: left alone, a type 9 level at quality -1 picks 6, as the Png24 row
    // shows.
    if (row.compression == 0) {
        layer.Compression = 0;
    }
    ASSERT_EQ(layer.Compression, row.compression);
    FillLayer(layer, RampPixel);
    // Declared before the raster so that it is destroyed after it; the cells are acquired once
    // LoadFromStream has returned.
    QBuffer file;
    file.setData(RstBytes(source));
    file.open(QIODevice::ReadOnly);
    TRaster raster(manager);
    raster.LoadFromStream(file);
    ASSERT_EQ(raster.LayerCount(), source.LayerCount());
    const TRasterLayer& read = *raster.Layers(0);
    EXPECT_EQ(read.Compression, row.compression);
    for (const auto& cell : read.CellList) {
        // The state is read after Acquire, because the cell's data is decoded there and damage
        // shows only then.
        cell->Acquire();
        ASSERT_NE(cell->State, rcsDamaged) << cell->Column << "," << cell->Row;
    }
    if (row.lossless) {
        // Compares whole cell buffers, including the part beyond the image, which FillLayer writes
        // from zero pixels.
        EXPECT_EQ(LayerBytes(read), LayerBytes(layer));
        return;
    }
    // Both sides are read from levels of the same type, so the difference is what storing changed,
    // not what the type's depth had already dropped.
    const std::vector<std::uint32_t> expected = LayerPixels(layer);
    const std::vector<std::uint32_t> actual = LayerPixels(read);
    ASSERT_EQ(actual.size(), expected.size());
    int worst = 0;
    double total = 0;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        const int d = ChannelDistance(actual[i], expected[i]);
        worst = std::max(worst, d);
        total += d;
    }
    // Two limits, since one bad pixel vanishes in a mean and a slight shift everywhere never
    // reaches the worst case. Each pixel counts by its greatest channel difference: for 300 x 200
    // the sum may reach 60000 x 6 = 360000.
    EXPECT_LE(worst, JpegChannelTolerance);
    EXPECT_LE(total / double(actual.size()), JpegMeanTolerance);
}

// Some widths end a row inside a byte: 1030 pixels of 1 bit take 128.75 bytes, and 77 pixels of 4
// bits take 38.5. The names become parts of test names, so they hold letters and digits only.
INSTANTIATE_TEST_SUITE_P(RasterFiles, CompressionCode,
    testing::Values(CodeCase {"None", 9, -1, 0, true, 200, 100}, CodeCase {"Ccitt4Mono", 0, -1, 1, true, 1030, 70},
        CodeCase {"Ccitt4BlackWhite", 3, -1, 1, true, 100, 40}, CodeCase {"LzwColour16", 1, -1, 2, true, 130, 50},
        CodeCase {"LzwGrey16", 4, -1, 2, true, 77, 33}, CodeCase {"Gif", 2, -1, 3, true, 1100, 30},
        CodeCase {"JpegGrey", 5, 75, 4, false, 300, 200}, CodeCase {"JpegColour", 6, 75, 5, false, 300, 200},
        CodeCase {"PngGrey", 5, -1, 6, true, 200, 100}, CodeCase {"Png1555", 6, -1, 6, true, 100, 60},
        CodeCase {"Png555", 7, -1, 6, true, 100, 60}, CodeCase {"Png565", 8, -1, 6, true, 100, 60},
        CodeCase {"Png24", 9, -1, 6, true, 1500, 1100}, CodeCase {"Png32", 10, -1, 6, true, 100, 60},
        CodeCase {"PngArgb", 11, -1, 6, true, 100, 60}, CodeCase {"JpegInPlaceOfPng", 9, -1, 6, false, 300, 200, 90},
        CodeCase {"ZlibData", 14, -1, 7, true, 300, 150}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(RasterFiles, ReducedLevelsAreStoredToo)
{
    TRasterManager manager;
    TRaster source(manager);
    // Each level halves the one before: 600, 300, 150 and 75 pixels wide make the four levels
    // expected below.
    source.CreateNew(600, 300, 9);
    FillLayer(*source.Layers(0), RampPixel);
    QBuffer file;
    file.setData(RstBytes(source));
    file.open(QIODevice::ReadOnly);
    TRaster raster(manager);
    raster.LoadFromStream(file);
    ASSERT_EQ(raster.LayerCount(), 4);
    for (int i = 1; i < 4; ++i) {
        SCOPED_TRACE(i);
        // Reduced levels carry JPEG code 5, although layer 0 of the same raster is stored as PNG
        // under code 6.
        EXPECT_EQ(raster.Layers(i)->Compression, 5);
        // The copy decodes the stored JPEG; the source renders afresh.
        const std::vector<std::uint32_t> stored = LayerPixels(*raster.Layers(i));
        const std::vector<std::uint32_t> rendered = LayerPixels(*source.Layers(i));
        double total = 0;
        for (std::size_t p = 0; p < stored.size(); ++p) {
            total += ChannelDistance(stored[p], rendered[p]);
        }
        EXPECT_LE(total / double(stored.size()), ReducedJpegMeanTolerance);
    }
}

// A 100 x 60 24-bit raster: one level, one cell, nothing but the header
// fields in fixed places.
class RstHeader : public testing::Test
{
public:
    void SetUp() override
    {
        TRaster source(manager);
        source.CreateNew(100, 60, 9);
        FillLayer(*source.Layers(0), RampPixel);
        bytes = RstBytes(source);
    }
    // Public like the bytes, because the damage functions of HeaderCase call it from outside the
    // class. The offset counts from the start of the file, and the bytes must reach at least 4
    // past it.
    void putInt32(int offset, std::int32_t value) { qToLittleEndian(value, bytes.data() + offset); }
    void putFloat(int offset, float value)
    {
        std::uint32_t bits;
        // Takes the float's bit pattern as an integer, so that the byte order is handled as for
        // the other fields.
        std::memcpy(&bits, &value, 4);
        qToLittleEndian(bits, bytes.data() + offset);
    }
    std::int32_t int32At(int offset) const { return qFromLittleEndian<std::int32_t>(bytes.constData() + offset); }
    std::int64_t int64At(int offset) const { return qFromLittleEndian<std::int64_t>(bytes.constData() + offset); }
    // Loads the bytes as they now stand and returns the error's message, or an empty string when
    // they load. A refused load must also leave the raster empty, not half filled.
    QString readError()
    {
        QBuffer file(&bytes);
        file.open(QIODevice::ReadOnly);
        TRaster raster(manager);
        try {
            raster.LoadFromStream(file);
        } catch (const ERasterError& error) {
            EXPECT_TRUE(raster.Empty());
            return error.message();
        }
        return QString();
    }

    TRasterManager manager;
    QByteArray bytes;
};

TEST_F(RstHeader, FieldsStandWhereTheLayoutPutsThem)
{
    EXPECT_EQ(bytes.left(8), QByteArray("VELKARST"));
    // The size field is 64 bits wide and counts the whole file, header included.
    EXPECT_EQ(int64At(8), bytes.size());
    EXPECT_EQ(int32At(16), 1);
    EXPECT_EQ(int32At(20), 100);
    EXPECT_EQ(int32At(24), 60);
    EXPECT_EQ(int32At(28), 9);
    EXPECT_EQ(int32At(32), 0);
    // An empty string takes a zero count and nothing more, so these 16 bytes stay put. Setting a
    // text in SetUp would move the later fields and spoil the offsets used here and in the damage
    // table.
    EXPECT_EQ(bytes.mid(36, 16), QByteArray(16, '\0'));
    EXPECT_EQ(int32At(52), 1);
    EXPECT_EQ(int32At(64), 100); // pixel columns
    EXPECT_EQ(int32At(68), 60);
    EXPECT_EQ(int32At(72), 9);
    EXPECT_EQ(int32At(76), 1); // scale
    EXPECT_EQ(int32At(80), 0); // no palette
    EXPECT_EQ(int32At(88), 100); // cell width
    EXPECT_EQ(int32At(92), 60);
    EXPECT_EQ(int32At(96), 1);
    EXPECT_EQ(int32At(100), 1);
    // 100 pixels of 3 bytes make the stride of 300, and 60 such rows the cell size of 18000 in the
    // next field.
    EXPECT_EQ(int32At(104), 300); // stride
    EXPECT_EQ(int32At(108), 18000);
    EXPECT_EQ(int32At(112), 6);
    // A table entry is a 64-bit offset at 116 followed by a 64-bit length at 124, so a table of
    // one cell ends at 132.
    EXPECT_EQ(int64At(116), 132); // the only block follows its table
    EXPECT_EQ(int64At(124), bytes.size() - 132);
    EXPECT_EQ(bytes.mid(132, 4), QByteArray("\x89PNG"));
}

TEST_F(RstHeader, EmptyStringsAreCountsOfZeroAndTextsComeBack)
{
    TRaster source(manager);
    source.CreateNew(10, 10, 5);
    // The texts hold Cyrillic letters and a sign outside ASCII, so a loss in their encoding would
    // show.
    source.Title = QStringLiteral("План квартала");
    source.Rights = QStringLiteral("©");
    QBuffer file;
    file.setData(RstBytes(source));
    file.open(QIODevice::ReadOnly);
    TRaster raster(manager);
    raster.LoadFromStream(file);
    EXPECT_EQ(raster.Title, QStringLiteral("План квартала"));
    // Left unset while other texts are filled. QString treats null and empty as equal, so either
    // passes.
    EXPECT_EQ(raster.Subject, QString());
    EXPECT_EQ(raster.Rights, QStringLiteral("©"));
}

struct HeaderCase
{
    const char* name;
    std::function<void(RstHeader&)> damage;
    const char* reason; // empty: the plain message
};

// The common start of the refusal messages. Where a reason is known, it follows in brackets after
// a carriage return.
const QString s_plain = QStringLiteral("Файл растра имеет неверный формат или поврежден");

class HeaderError : public RstHeader, public testing::WithParamInterface<HeaderCase>
{
};

TEST_P(HeaderError, IsRefusedWithItsMessage)
{
    GetParam().damage(*this);
    const QString reason = QString::fromUtf8(GetParam().reason);
    // The whole message is compared, so a file refused by a different check with another reason
    // fails. Bytes that load after all give an empty string, which matches neither form.
    EXPECT_EQ(readError(), reason.isEmpty() ? s_plain : s_plain + QStringLiteral("\r(") + reason + QStringLiteral(")"));
}

// Each row damages a fresh, otherwise valid file. Several values sit just past a bound: 17999 is
// one byte less than 300 x 60, and 8388609 is 2^23 + 1. Two rows write half of a 64-bit field: -1
// at 120 is the upper half of the offset at 116 and turns 132 into 132 - 2^32, while 2^30 at 124
// is the lower half of the block's length.
INSTANTIATE_TEST_SUITE_P(RasterFiles, HeaderError,
    testing::Values(HeaderCase {"OneByteLonger", [](RstHeader& h) { h.bytes.append('\0'); },
                        "размер файла в заголовке не соответствует действительности"},
        HeaderCase {"OneByteShorter", [](RstHeader& h) { h.bytes.chop(1); },
            "размер файла в заголовке не соответствует действительности"},
        HeaderCase {"Version2", [](RstHeader& h) { h.putInt32(16, 2); }, ""},
        HeaderCase {"WidthZero", [](RstHeader& h) { h.putInt32(20, 0); }, "неверный размер растра"},
        HeaderCase {"HeightTooLarge", [](RstHeader& h) { h.putInt32(24, 1000001); }, "неверный размер растра"},
        HeaderCase {"PixelType17", [](RstHeader& h) { h.putInt32(28, 17); }, ""},
        HeaderCase {"StringTooLong", [](RstHeader& h) { h.putInt32(36, 8388609); }, ""},
        HeaderCase {"StringPastTheEnd", [](RstHeader& h) { h.putInt32(36, 100000); }, ""},
        HeaderCase {"NoLayers", [](RstHeader& h) { h.putInt32(52, 0); }, ""},
        HeaderCase {"BillionLayers", [](RstHeader& h) { h.putInt32(52, 1000000000); }, ""},
        HeaderCase {"LayerWidthZero", [](RstHeader& h) { h.putFloat(56, 0.0f); }, "неверный размер слоя растра"},
        HeaderCase {
            "LayerWidthNaN", [](RstHeader& h) { h.putFloat(56, std::nanf("")); }, "неверный размер слоя растра"},
        HeaderCase {"PixelColumnsDisagree", [](RstHeader& h) { h.putInt32(64, 99); }, "неверный размер слоя растра"},
        HeaderCase {"LayerTypeNegative", [](RstHeader& h) { h.putInt32(72, -1); }, ""},
        HeaderCase {"ScaleZero", [](RstHeader& h) { h.putInt32(76, 0); }, "неверный масштаб слоя растра"},
        HeaderCase {"PaletteOnColour", [](RstHeader& h) { h.putInt32(80, 2); }, ""},
        HeaderCase {"HugePalette", [](RstHeader& h) { h.putInt32(80, 0x7FFFFFFF); }, ""},
        HeaderCase {"CellWiderThanItsStride", [](RstHeader& h) { h.putInt32(88, 200); }, ""},
        HeaderCase {"CellTallerThanAllowed",
            [](RstHeader& h) {
                // The cell size is raised along with the height, to 300 x 8192, so the two still
                // agree and the height alone is left to refuse.
                h.putInt32(92, 8192);
                h.putInt32(108, 300 * 8192);
            },
            ""},
        HeaderCase {"CellWidthNotAMultiple", [](RstHeader& h) { h.putInt32(88, 50); }, ""},
        HeaderCase {"TooManyCellColumns", [](RstHeader& h) { h.putInt32(96, 1000000); }, ""},
        HeaderCase {"StrideTooSmall", [](RstHeader& h) { h.putInt32(104, 100); }, ""},
        HeaderCase {"CellSizeTooSmall", [](RstHeader& h) { h.putInt32(108, 17999); }, ""},
        HeaderCase {"Compression8", [](RstHeader& h) { h.putInt32(112, 8); }, ""},
        HeaderCase {"BlockPastTheEnd", [](RstHeader& h) { h.putInt32(124, 1 << 30); }, ""},
        HeaderCase {"NegativeOffset", [](RstHeader& h) { h.putInt32(120, -1); }, ""},
        HeaderCase {"CutInTheTable",
            [](RstHeader& h) {
                // Cuts the file in the middle of the offset at 116 to 123. The size field is set
                // to 120 to match, otherwise the size check would refuse the file before the table
                // is reached.
                h.bytes.truncate(120);
                qToLittleEndian(std::int64_t(120), h.bytes.data() + 8);
            },
            ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(RasterFiles, WrittenAfterOtherBytesKeepsAbsoluteOffsets)
{
    TRasterManager manager;
    TRaster source(manager);
    // Type 11 is stored without loss, so the pixels can be compared for equality at the end.
    source.CreateNew(300, 200, 11);
    FillLayer(*source.Layers(0), RampPixel);
    QBuffer file;
    file.open(QIODevice::ReadWrite);
    // This text is 19 bytes long, the number used for the field's position and the seek below;
    // change them together.
    file.write("prefix of seventeen");
    source.WriteToStream(file, rfRST, false);
    const QByteArray bytes = file.data();
    // The size field stands 8 bytes into the raster, at 27, and counts the prefix too: it is the
    // end position in the stream, not the raster's own length.
    EXPECT_EQ(qFromLittleEndian<std::int64_t>(bytes.constData() + 19 + 8), bytes.size());
    // Loading starts at the stream's current position, which writing left at the end.
    file.seek(19);
    TRaster raster(manager);
    raster.LoadFromStream(file);
    EXPECT_EQ(LayerPixels(*raster.Layers(0)), LayerPixels(*source.Layers(0)));
}

TEST(RasterFiles, EmptyRasterIsNotWritten)
{
    TRaster raster;
    QBuffer file;
    file.open(QIODevice::ReadWrite);
    try {
        raster.WriteToStream(file, rfRST, false);
        // Reached only when nothing was thrown. FAIL returns from the test instead of throwing, so
        // the handler below does not catch it.
        FAIL();
    } catch (const ERasterError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Растр пуст. Сохранение невозможно"));
    }
}

} // namespace

namespace {

// Writes the seed corpus of the fuzz target fuzz_rst: a small raster in each
// compression code. Run by hand:
//   RST_SEED_DIR=fuzz/corpus/rst sx_compositions_tests --gtest_also_run_disabled_tests --gtest_filter='*WriteFuzzSeeds'
TEST(RasterFiles, DISABLED_WriteFuzzSeeds)
{
    const QString dir = qEnvironmentVariable("RST_SEED_DIR");
    // Without this check an empty directory would make paths such as "/none.rst". The directory
    // must exist already, since QFile does not create it.
    ASSERT_FALSE(dir.isEmpty());
    struct Seed
    {
        const char* name;
        int pixelType;
        int cellQuality;
        int compression; // -1: the level's own
        int width;
        int height;
    };
    // The sizes are tiny to keep the seeds small. The last two rows are wider so that reduced
    // levels come into the file as well.
    const Seed seeds[]
        = {{"none", 9, -1, 0, 9, 7}, {"ccitt4", 3, -1, -1, 40, 9}, {"lzw", 1, -1, -1, 17, 5}, {"gif", 2, -1, -1, 12, 6},
            {"jpeggrey", 5, 50, -1, 16, 8}, {"jpegcolour", 9, 50, -1, 16, 8}, {"png", 11, -1, -1, 10, 6},
            {"zlib", 13, -1, -1, 10, 6}, {"levels", 0, -1, -1, 260, 3}, {"levels555", 7, -1, -1, 140, 4}};
    for (const Seed& seed : seeds) {
        TRasterManager manager;
        TRaster raster(manager);
        // Set before CreateNew, as in the round trips, because the level picks its code while it
        // is created.
        raster.CellQuality = seed.cellQuality;
        raster.CreateNew(seed.width, seed.height, seed.pixelType, 9);
        if (seed.compression >= 0) {
            raster.Layers(0)->Compression = std::uint8_t(seed.compression);
        }
        FillLayer(*raster.Layers(0), RampPixel);
        QFile file(dir + QLatin1Char('/') + QString::fromLatin1(seed.name) + QStringLiteral(".rst"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(RstBytes(raster));
    }
}

// One extension and whether rasters read it; the mask list and the format lookup are both held to
// the same flag.
struct PictureTypeCase
{
    const char* name;
    const char* file;
    bool read; // by the rasters, so among the file manager's picture masks
};

class RasterUnitTypes : public testing::TestWithParam<PictureTypeCase>
{
};

TEST_P(RasterUnitTypes, TheFileManagersPicturesAreWhatTheRastersRead)
{
    const PictureTypeCase& row = GetParam();
    // Returns the id of the raster file type, which must be the one the file manager keeps as its
    // image type.
    const int id = InitializeRasterUnit();
    TFileManager& manager = FileManager();
    ASSERT_EQ(manager.ImageTypeId, id);
    EXPECT_EQ(manager.FileType(id)->Ext, QStringLiteral(".rst"));
    EXPECT_EQ(manager.FileType(id)->TypeKey, QStringLiteral("Image"));
    // A second load step finds the type it made.
    EXPECT_EQ(InitializeRasterUnit(), id);
    const QString file = QString::fromLatin1(row.file);
    const QStringList masks = manager.PictureMasks().split(u';');
    // Looks for a whole entry of the list: "a.tif" gives "*.tif", which "*.tiff" does not satisfy.
    EXPECT_EQ(masks.contains(u'*' + file.mid(file.lastIndexOf(u'.'))), row.read);
    bool readable = true;
    try {
        // Only whether it throws matters, so the returned format is dropped. An exception of
        // another type is not caught and fails the test.
        RasterFormatFromExt(file);
    } catch (const ERasterError&) {
        readable = false;
    }
    EXPECT_EQ(readable, row.read);
}

INSTANTIATE_TEST_SUITE_P(RasterFiles, RasterUnitTypes,
    testing::Values(PictureTypeCase {"Rst", "a.rst", true}, PictureTypeCase {"Bmp", "a.bmp", true},
        PictureTypeCase {"Dib", "a.dib", true}, PictureTypeCase {"Rle", "a.rle", true},
        PictureTypeCase {"Jpg", "a.jpg", true}, PictureTypeCase {"Jpeg", "a.jpeg", true},
        PictureTypeCase {"Jpe", "a.jpe", true}, PictureTypeCase {"Jfif", "a.jfif", true},
        PictureTypeCase {"Tif", "a.tif", true}, PictureTypeCase {"Tiff", "a.tiff", true},
        PictureTypeCase {"Png", "a.png", true}, PictureTypeCase {"Gif", "a.gif", true},
        // Metafiles are pictures of the class library, not rasters.
        PictureTypeCase {"Emf", "a.emf", false}, PictureTypeCase {"Wmf", "a.wmf", false},
        PictureTypeCase {"Pcx", "a.pcx", false}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
