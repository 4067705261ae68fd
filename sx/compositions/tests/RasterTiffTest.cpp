// The TIFF export options of a raster, read back from the written file's own
// tags. Compiled on its own: libtiff's header brings macros and global types.

#include "sx/compositions/Rasters.h"
#include "sx/compositions/tests/RasterFixture.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <tiffio.h>

namespace {

struct TiffTags
{
    int compression = -1;
    int bitsPerSample = -1;
    int samplesPerPixel = -1;
    int photometric = -1;
    int colourMapEntries = 0;
};

TiffTags readTags(const QString& fileName)
{
    TiffTags tags;
    TIFF* tiff = TIFFOpen(fileName.toLocal8Bit().constData(), "r");
    if (!tiff) {
        return tags;
    }
    std::uint16_t compression = 0;
    std::uint16_t bits = 0;
    std::uint16_t samples = 0;
    std::uint16_t photometric = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) {
        tags.photometric = photometric;
    }
    std::uint16_t* red = nullptr;
    std::uint16_t* green = nullptr;
    std::uint16_t* blue = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue)) {
        tags.colourMapEntries = 1 << bits;
    }
    tags.compression = compression;
    tags.bitsPerSample = bits;
    tags.samplesPerPixel = samples;
    TIFFClose(tiff);
    return tags;
}

// Black and white squares, or four colours that every palette of the export holds.
std::uint32_t bilevelPixel(int x, int y)
{
    return (x / 4 + y / 3) % 2 ? 0xFFFFFFFFu : 0xFF000000u;
}

std::uint32_t fourColourPixel(int x, int y)
{
    static constexpr std::uint32_t colours[] = {0xFF000000u, 0xFFFFFFFFu, 0xFFFF0000u, 0xFF0000FFu};
    return colours[(x / 5 + y / 2) % 4];
}

struct TiffCase
{
    const char* name;
    int pixelType; // of the raster: 3 black and white squares, 9 four colours
    int compressionOption;
    int colourDepthOption;
    int compression;
    int bitsPerSample;
    int samplesPerPixel;
    int photometric;
    bool samePixels; // false: reduced to black and white
};

class TiffExport : public testing::TestWithParam<TiffCase>
{
};

TEST_P(TiffExport, WritesTheCompressionAndDepthAsked)
{
    const TiffCase& row = GetParam();
    TRasterManager manager;
    TRaster raster(manager);
    raster.CreateNew(37, 23, row.pixelType);
    const TPixelFunction pixel = row.pixelType == 3 ? TPixelFunction(bilevelPixel) : TPixelFunction(fourColourPixel);
    FillLayer(*raster.Layers(0), pixel);
    raster.TiffCompression = std::uint8_t(row.compressionOption);
    raster.TiffColorDepth = std::uint8_t(row.colourDepthOption);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("export.tif"));
    raster.SaveToFile(file);

    const TiffTags tags = readTags(file);
    EXPECT_EQ(tags.compression, row.compression);
    EXPECT_EQ(tags.bitsPerSample, row.bitsPerSample);
    EXPECT_EQ(tags.samplesPerPixel, row.samplesPerPixel);
    EXPECT_EQ(tags.photometric, row.photometric);
    EXPECT_EQ(tags.colourMapEntries, row.photometric == PHOTOMETRIC_PALETTE ? 1 << row.bitsPerSample : 0);

    TRaster back(manager);
    back.LoadFromFile(file);
    ASSERT_EQ(back.Width(), 37);
    ASSERT_EQ(back.Height(), 23);
    const std::vector<std::uint32_t> pixels = LayerPixels(*back.Layers(0));
    int wrong = 0;
    for (int y = 0; y < 23; ++y) {
        for (int x = 0; x < 37; ++x) {
            const std::uint32_t source = pixel(x, y);
            const std::uint32_t expected = row.samePixels ? source : (qGray(source) >= 128 ? 0xFFFFFFFFu : 0xFF000000u);
            wrong += int(pixels[std::size_t(y * 37 + x)] != expected);
        }
    }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Rasters, TiffExport,
    testing::Values(
        // Compression 4 with colour depth 1: CCITT group 4 at 1 bit a sample.
        TiffCase {"Ccitt4Bilevel", 3, 4, 1, COMPRESSION_CCITTFAX4, 1, 1, PHOTOMETRIC_MINISBLACK, true},
        TiffCase {"Ccitt4Colour", 9, 4, 1, COMPRESSION_CCITTFAX4, 1, 1, PHOTOMETRIC_MINISBLACK, false},
        // CCITT codes only bilevel pictures, whatever the depth asked.
        TiffCase {"Ccitt4At24Bits", 3, 4, 4, COMPRESSION_CCITTFAX4, 1, 1, PHOTOMETRIC_MINISBLACK, true},
        TiffCase {"Ccitt3", 3, 3, 0, COMPRESSION_CCITTFAX3, 1, 1, PHOTOMETRIC_MINISBLACK, true},
        // Compression 2 with colour depth 3: LZW at 8 bits, a palette.
        TiffCase {"Lzw8", 9, 2, 3, COMPRESSION_LZW, 8, 1, PHOTOMETRIC_PALETTE, true},
        TiffCase {"Lzw4", 9, 2, 2, COMPRESSION_LZW, 4, 1, PHOTOMETRIC_PALETTE, true},
        TiffCase {"None24", 9, 1, 4, COMPRESSION_NONE, 8, 3, PHOTOMETRIC_RGB, true},
        TiffCase {"PackBits32", 9, 5, 5, COMPRESSION_PACKBITS, 8, 4, PHOTOMETRIC_RGB, true},
        TiffCase {"Lzw1", 3, 2, 1, COMPRESSION_LZW, 1, 1, PHOTOMETRIC_MINISBLACK, true},
        // No option: the encoder's own compression at the level's depth.
        TiffCase {"DefaultColour", 9, 0, 0, COMPRESSION_LZW, 8, 3, PHOTOMETRIC_RGB, true},
        TiffCase {"DefaultBilevel", 3, 0, 0, COMPRESSION_LZW, 1, 1, PHOTOMETRIC_MINISBLACK, true}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
