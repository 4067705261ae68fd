/*
 * Draws rasters onto small white images through a QPainter, placed by a rectangle or by three
 * corners (top-left, top-right, bottom-left), and checks the pixels that land and the cells loaded
 * to get them. The fixture supplies the manager, the raster and the canvas, and its quadrant
 * picture tells which source area was drawn. Each test ends the painter before it looks at the
 * results, which are pixels, cell buffers or the manager's counters.
 */
#include "sx/compositions/RasterDraw.h"

#include "sx/compositions/tests/RasterFixture.h"
#include "tests/main/PictureCompare.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace {

// Quadrants of four colours with a black frame: where each corner lands
// shows the mapping.
std::uint32_t QuadrantPixel(int x, int y, int width, int height)
{
    // The frame is tested first and wins over the quadrants. At 64 x 64 it covers 0 to 3 and 60 to
    // 63 on both axes, so (10, 10) is red and (50, 10) is green.
    if (x < 4 || y < 4 || x >= width - 4 || y >= height - 4) {
        return 0xFF000000u;
    }
    const bool right = x >= width / 2;
    const bool bottom = y >= height / 2;
    return right ? (bottom ? 0xFF2060E0u : 0xFF20A040u) : (bottom ? 0xFFE0C020u : 0xFFD03030u);
}

class RasterDrawing : public testing::Test
{
protected:
    void build(int width, int height, int pixelType)
    {
        raster.CreateNew(width, height, pixelType);
        FillLayer(*raster.Layers(0), [=](int x, int y) { return QuadrantPixel(x, y, width, height); });
    }
    QImage canvas(int width, int height) const
    {
        QImage image(width, height, QImage::Format_ARGB32);
        image.fill(Qt::white);
        return image;
    }

    // Declared before the raster, which is built on a reference to it and is destroyed first.
    TRasterManager manager;
    TRaster raster {manager};
};

TEST_F(RasterDrawing, WholeViewOfAHugeRasterTakesASmallLevel)
{
    TRaster source(manager);
    source.CreateNew(10000, 10000, 9);
    // Stored levels: a blank raster would render its small levels from layer 0.
    manager.SetBudget(0);
    const std::unique_ptr<TRaster> stored = RstCopy(source, manager);
    source.Clear();
    const TRaster& raster = *stored;
    const TRasterDestPoints points = MakeDestPointsF(0, 0, 100, 0, 0, 100);
    // 10000 source pixels over 100 target pixels give 100. The level at scale 64 still has about
    // 156 pixels for those 100; one at 128 would have only 78 and would have to be enlarged.
    const double ratio = RasterDrawRatio(points, MakeRectF(0, 0, 10000, 10000));
    EXPECT_DOUBLE_EQ(ratio, 100);
    EXPECT_EQ(raster.Layers(ChooseRasterLevel(raster, ratio))->Scale, 64);
    QImage image = canvas(100, 100);
    QPainter painter(&image);
    DrawRasterToGraphics(raster, painter, points, nullptr, MakeRectF(0, 0, 10000, 10000));
    painter.end();
    // Not one cell of layer 0 was touched.
    for (const auto& cell : raster.Layers(0)->CellList) {
        ASSERT_EQ(cell->Buffer(), nullptr);
    }
}

TEST_F(RasterDrawing, CoincidingCornersDrawNothing)
{
    build(64, 64, 9);
    // Taken after build, because filling the raster acquires cells too; only what the drawing adds
    // may count. The first two corners coincide, so the top edge has no length.
    const std::int64_t touched = manager.Hits() + manager.Misses();
    QImage image = canvas(50, 50);
    QPainter painter(&image);
    DrawRasterToGraphics(raster, painter, MakeDestPointsF(10, 10, 10, 10, 10, 40), nullptr, MakeRectF(0, 0, 64, 64));
    painter.end();
    EXPECT_EQ(image, canvas(50, 50));
    EXPECT_EQ(manager.Hits() + manager.Misses(), touched);
}

TEST_F(RasterDrawing, ASourceInsideOneCellDrawsThatCellOnly)
{
    build(3000, 300, 9);
    QImage image = canvas(100, 100);
    QPainter painter(&image);
    // The green quadrant's inside, in the third cell.
    const int drawn = DrawRegion(
        *raster.Layers(0), painter, MakeDestPointsF(0, 0, 100, 0, 0, 100), nullptr, MakeRectF(2100, 20, 200, 100));
    painter.end();
    EXPECT_EQ(drawn, 1);
    // The source covers x 2100 to 2299 and y 20 to 119: right of the middle at 1500, above the
    // middle at 150 and clear of the frame. Both far corners must be green, so the part fills the
    // whole target.
    EXPECT_EQ(image.pixel(0, 0), 0xFF20A040u);
    EXPECT_EQ(image.pixel(99, 99), 0xFF20A040u);
}

TEST_F(RasterDrawing, CellsOutsideTheClipAreNotLoaded)
{
    build(3000, 300, 9);
    // The fill left buffers in the built raster's cells. The copy's cells get theirs when
    // acquired, so a buffer there proves a load.
    const std::unique_ptr<TRaster> stored = RstCopy(raster, manager);
    QImage image = canvas(3000, 300);
    QPainter painter(&image);
    const QRectF clip(0, 0, 500, 300);
    const int drawn = DrawRegion(
        *stored->Layers(0), painter, MakeDestPointsF(0, 0, 3000, 0, 0, 300), &clip, MakeRectF(0, 0, 3000, 300));
    painter.end();
    EXPECT_EQ(drawn, 1);
    EXPECT_NE(stored->Layers(0)->Cells(0, 0)->Buffer(), nullptr);
    EXPECT_EQ(stored->Layers(0)->Cells(1, 0)->Buffer(), nullptr);
}

TEST_F(RasterDrawing, TransparentColourIsKeyedOut)
{
    build(64, 64, 9);
    raster.Transparent = true;
    raster.TransparentColor = 0x3030D0; // the red quadrant, as 0x00BBGGRR
    QImage image = canvas(64, 64);
    QPainter painter(&image);
    DrawRaster(raster, painter, QRect(0, 0, 64, 64));
    painter.end();
    EXPECT_EQ(image.pixel(10, 10), 0xFFFFFFFFu);
    EXPECT_EQ(image.pixel(50, 10), 0xFF20A040u);
}

TEST_F(RasterDrawing, GammaBrightensMidTones)
{
    raster.CreateNew(16, 16, 9);
    FillLayer(*raster.Layers(0), [](int, int) { return 0xFF404040u; });
    raster.Gamma = 2.0;
    QImage image = canvas(16, 16);
    QPainter painter(&image);
    DrawRaster(raster, painter, QRect(0, 0, 16, 16));
    painter.end();
    // 64/255 to the power 1/2, times 255: 128.
    EXPECT_EQ(qRed(image.pixel(8, 8)), 128);
}

struct TypeCase
{
    const char* name;
    int pixelType;
    int tolerance; // channels lost by the type's depth
};

class DrawnTypes : public RasterDrawing, public testing::WithParamInterface<TypeCase>
{
};

TEST_P(DrawnTypes, ShowTheirPixels)
{
    build(40, 40, GetParam().pixelType);
    QImage image = canvas(40, 40);
    QPainter painter(&image);
    DrawRaster(raster, painter, QRect(0, 0, 40, 40));
    painter.end();
    // The expected pixels come from the level, not from QuadrantPixel, so colours already lost to
    // the type's depth are lost on both sides. That is why even 1-bit and 16-grey rows can ask for
    // a tolerance of 0.
    const std::vector<std::uint32_t> pixels = LayerPixels(*raster.Layers(0));
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
            ASSERT_LE(ChannelDistance(image.pixel(x, y), pixels[std::size_t(y * 40 + x)]), GetParam().tolerance)
                << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RasterDraw, DrawnTypes,
    testing::Values(TypeCase {"Mono", 0, 0}, TypeCase {"Colour16", 1, 0}, TypeCase {"Colour256", 2, 0},
        TypeCase {"Grey16", 4, 0}, TypeCase {"Grey256", 5, 0}, TypeCase {"Argb1555", 6, 0}, TypeCase {"Rgb555", 7, 0},
        TypeCase {"Rgb565", 8, 0}, TypeCase {"Rgb24", 9, 0}, TypeCase {"Rgb32", 10, 0}, TypeCase {"Argb32", 11, 0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(RasterDrawing, RotatedPlacementMatchesItsPicture)
{
    build(2400, 1600, 9);
    raster.Smoothing = true;
    QImage image = canvas(320, 240);
    QPainter painter(&image);
    // Turned a quarter to the left and skewed: top-left at the bottom.
    DrawRasterToGraphics(
        raster, painter, MakeDestPointsF(40, 220, 60, 20, 280, 230), nullptr, MakeRectF(0, 0, 2400, 1600));
    painter.end();
    // Saved before the comparison, so the picture is there to look at when it fails.
    image.save(outputPath(QStringLiteral("RasterRotated.png")));
    // Resampling at cell seams differs by a grey step or two between builds of the image libraries.
    constexpr int channelTolerance = 8;
    constexpr int seamPixels = 40;
    expectMatchesReference(image, QStringLiteral("RasterRotated.png"), channelTolerance, seamPixels);
    // A check that needs no reference: the canvas centre lies about halfway along both edges of
    // the parallelogram, so it must be painted.
    EXPECT_EQ(image.pixel(160, 120) != 0xFFFFFFFFu, true);
}

} // namespace
