/*
 * Checks how a raster is cut into cells and reduced levels, and how its manager keeps the loaded
 * cells within a memory budget. A raster takes its manager by reference, so each test declares the
 * manager first and it outlives the rasters. Cells gain a buffer through Acquire and lose it
 * through Release or when the budget is full, and the tests follow them through their states:
 * swapped out, decoded again from their source, or damaged. Tables of cases cover the geometry,
 * the built levels and the default palettes.
 */
#include "sx/compositions/RasterManager.h"

#include "sx/compositions/RasterCodecs.h"
#include "sx/compositions/RasterFiles.h"
#include "sx/compositions/tests/RasterFixture.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

struct GeometryCase
{
    // Becomes the suffix of the test's name, where gtest accepts letters, digits and underscores
    // and no duplicates.
    const char* name;
    int width;
    int height;
    int pixelType;
    // A side above 1024 is split evenly, then the width is rounded up until a row of the cell
    // fills whole groups of 4 bytes. For 1030 pixels of 1 bit, half is 515, which becomes 544, or
    // 17 groups of 32 pixels.
    int cellWidth;
    // Rows need no alignment, so the height is just the rounded-up share: 1025 over 2 rows gives
    // 513.
    int cellHeight;
    int cellColumns;
    int cellRows;
    // Bytes in one row of a cell: 520 pixels of 4 bits make 260, and 8 pixels of 16 bits make 16.
    int stride;
    int cellSize;
};

class LevelGeometry : public testing::TestWithParam<GeometryCase>
{
};

// The raster is never filled, so the figures come from CreateNew alone.
TEST_P(LevelGeometry, CellsAreAsEqualAsTheTypeAllows)
{
    const GeometryCase& row = GetParam();
    TRasterManager manager;
    TRaster raster(manager);
    raster.CreateNew(row.width, row.height, row.pixelType);
    const TRasterLayer& layer = *raster.Layers(0);
    EXPECT_EQ(layer.CellWidth, row.cellWidth);
    EXPECT_EQ(layer.CellHeight, row.cellHeight);
    EXPECT_EQ(layer.CellColumns, row.cellColumns);
    EXPECT_EQ(layer.CellRows, row.cellRows);
    EXPECT_EQ(layer.Stride, row.stride);
    EXPECT_EQ(layer.CellSize, row.cellSize);
    EXPECT_EQ(layer.CellList.size(), std::size_t(row.cellColumns * row.cellRows));
}

// The cases sit at the edges of the rule: 1024 still fits one cell and 1025 needs two. A 7 pixel
// row of 2 bytes would end at 14 bytes, so its cell is 8 wide with a stride of 16.
INSTANTIATE_TEST_SUITE_P(RasterManager, LevelGeometry,
    testing::Values(GeometryCase {"Colour3000x2000", 3000, 2000, 9, 1000, 1000, 3, 2, 3000, 3000000},
        GeometryCase {"Mono1030", 1030, 10, 0, 544, 10, 2, 1, 68, 680},
        GeometryCase {"Grey4bit1025", 1025, 1025, 4, 520, 513, 2, 2, 260, 260 * 513},
        GeometryCase {"Argb1024", 1024, 1024, 11, 1024, 1024, 1, 1, 4096, 4096 * 1024},
        GeometryCase {"Rgb555Odd", 7, 3, 7, 8, 3, 1, 1, 16, 48},
        GeometryCase {"Double5", 5, 5, 16, 5, 5, 1, 1, 40, 200}),
    [](const auto& row) { return std::string(row.param.name); });

struct LevelsCase
{
    const char* name;
    int width;
    int height;
    int pixelType;
    // The sizes are floats because halving an odd side keeps the fraction, as in 129 to 64.5. That
    // value is exact in binary, so the test can compare with EXPECT_EQ.
    std::vector<std::tuple<float, float, int, int>> levels; // width, height, type, scale
};

class BuiltLevels : public testing::TestWithParam<LevelsCase>
{
};

// Scale is the divisor from the first level, not from the level above: 1000 pixels at scale 8 are
// 125.
TEST_P(BuiltLevels, ReduceUntilBothSidesAre128OrLess)
{
    const LevelsCase& row = GetParam();
    TRasterManager manager;
    TRaster raster(manager);
    raster.CreateNew(row.width, row.height, row.pixelType, 9);
    // Stops the test on a mismatch, because the loop indexes the expected levels by the raster's
    // own count.
    ASSERT_EQ(raster.LayerCount(), int(row.levels.size()));
    for (int i = 0; i < raster.LayerCount(); ++i) {
        SCOPED_TRACE(i);
        const auto& [width, height, type, scale] = row.levels[std::size_t(i)];
        EXPECT_EQ(raster.Layers(i)->Width, width);
        EXPECT_EQ(raster.Layers(i)->Height, height);
        EXPECT_EQ(raster.Layers(i)->PixelType, type);
        EXPECT_EQ(raster.Layers(i)->Scale, scale);
    }
}

// The 1-bit types 0 and 3 shrink by 4 in their first step and by 2 afterwards, while the other
// types here halve each time. Type 15 first gets a level of type 9 at full size, so two of its
// levels have scale 1. Reduction goes on while either side is above 128: 300x20 passes 150x10 and
// ends at 75x5.
INSTANTIATE_TEST_SUITE_P(RasterManager, BuiltLevels,
    testing::Values(LevelsCase {"Colour129x50", 129, 50, 9, {{129, 50, 9, 1}, {64.5f, 25, 7, 2}}},
        LevelsCase {"Colour128", 128, 128, 10, {{128, 128, 10, 1}}},
        LevelsCase {"Mono1000", 1000, 1000, 0, {{1000, 1000, 0, 1}, {250, 250, 1, 4}, {125, 125, 7, 8}}},
        LevelsCase {"BlackWhite1000", 1000, 1000, 3, {{1000, 1000, 3, 1}, {250, 250, 4, 4}, {125, 125, 5, 8}}},
        LevelsCase {"Alpha300", 300, 20, 11, {{300, 20, 11, 1}, {150, 10, 11, 2}, {75, 5, 11, 4}}},
        LevelsCase {"Data200", 200, 100, 15, {{200, 100, 15, 1}, {200, 100, 9, 1}, {100, 50, 7, 2}}}),
    [](const auto& row) { return std::string(row.param.name); });

// Type 16 is the highest one accepted, and the geometry cases create a raster of it. The
// constructor itself throws, so FAIL is reached if 17 gets through.
TEST(RasterManager, PixelTypeAbove16IsRefused)
{
    TRasterManager manager;
    TRaster raster(manager);
    try {
        TRasterLayer layer(&raster, 0, 1, 17, 10, 10, nullptr, nullptr);
        FAIL();
    } catch (const ERasterError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Неверный формат данных"));
    }
}

TEST(RasterManager, BudgetIsAShareOfMemoryInSixtyFourBits)
{
    const std::int64_t gib = std::int64_t(1) << 30;
    // Above 2 GiB the counters of 32 bits wrapped to negative budgets.
    EXPECT_EQ(TRasterManager::BudgetFor(64 * gib, 50), 32 * gib);
    EXPECT_EQ(TRasterManager::BudgetFor(64 * gib, 95), std::llround(64.0 * gib / 100 * 95));
    // One percent of 40 MiB is about 0.4 MiB, which is below the floor, so the floor is returned.
    EXPECT_EQ(TRasterManager::BudgetFor(40 * 1024 * 1024, 1), RasterMinBudget);
}

// Percentages are held to the range from 1 to 95: 0 is raised and 200 is lowered instead of being
// refused. The budget has to follow the clamped value, not the one passed in.
TEST(RasterManager, MemoryPercentIsClamped)
{
    TRasterManager manager;
    manager.SetMemoryPercent(0);
    EXPECT_EQ(manager.MemoryPercent(), 1);
    manager.SetMemoryPercent(200);
    EXPECT_EQ(manager.MemoryPercent(), 95);
    EXPECT_EQ(manager.Budget(), TRasterManager::BudgetFor(TRasterManager::PhysicalMemory(), 95));
}

// 18 cells of 3 MiB each under the least budget: at most 17 stay.
class CacheTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A budget of 0 is raised to the minimum, which makes the number of cells that fit the
        // same on every machine.
        manager.SetBudget(0);
        // Cells of 1024x1024 at 3 bytes a pixel, 6 across and 3 down, give the 18 cells.
        raster.CreateNew(6 * 1024, 3 * 1024, 9);
        ASSERT_EQ(raster.Layers(0)->CellList.size(), 18u);
    }
    // The layer owns the cell, so the pointer holds until the raster is cleared or created anew.
    TRasterCell* cell(int i) const { return raster.Layers(0)->CellList[std::size_t(i)].get(); }

    // Declared before the raster so that it is destroyed after it.
    TRasterManager manager;
    TRaster raster {manager};
};

TEST_F(CacheTest, AnEighteenthCellReleasesTheLeastRecentlyUsed)
{
    for (int i = 0; i < 17; ++i) {
        cell(i)->Acquire();
    }
    // Cell 0 used again: cell 1 is now the least recent.
    cell(0)->Acquire();
    // Needs room for an 18th buffer, and the cell at the front of the use order gives up its own.
    cell(17)->Acquire();
    EXPECT_EQ(manager.LoadedCount(), 17);
    EXPECT_NE(cell(0)->Buffer(), nullptr);
    EXPECT_EQ(cell(1)->Buffer(), nullptr);
    // A cell of a new raster has no file to be decoded from again, so its contents go to the swap
    // file.
    EXPECT_EQ(cell(1)->State, rcsSwapped);
    EXPECT_EQ(manager.Used(), 17 * std::int64_t(raster.Layers(0)->CellSize));
    // The list runs from the least to the most recently used: 2 to 16, then 0, then 17.
    const std::vector<TRasterCell*> order = manager.LoadedCells();
    EXPECT_EQ(order.back(), cell(17));
    EXPECT_EQ(order[order.size() - 2], cell(0));
}

// Cell 0 is the oldest when the 18th buffer is wanted, but the lock makes the manager pass over it
// and take cell 1.
TEST_F(CacheTest, LockedCellsStay)
{
    cell(0)->Acquire();
    cell(0)->Lock();
    for (int i = 1; i < 18; ++i) {
        cell(i)->Acquire();
    }
    EXPECT_NE(cell(0)->Buffer(), nullptr);
    EXPECT_EQ(cell(1)->Buffer(), nullptr);
    cell(0)->Unlock();
}

TEST_F(CacheTest, NewBuffersAreZero)
{
    cell(5)->Acquire();
    const QByteArray zeros(raster.Layers(0)->CellSize, '\0');
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(cell(5)->Buffer()), raster.Layers(0)->CellSize), zeros);
}

TEST_F(CacheTest, ModifiedCellsComeBackFromTheSwapFile)
{
    TRasterLayer& layer = *raster.Layers(0);
    FillLayer(layer, RampPixel);
    const std::vector<std::uint32_t> pixels = LayerPixels(layer);
    // Filling all 18 pushed the first out to the swap file.
    EXPECT_EQ(cell(0)->State, rcsSwapped);
    EXPECT_EQ(LayerPixels(layer), pixels);
    // The first load of each cell accounts for 18 misses, and cells read back after being pushed
    // out add to them.
    EXPECT_GT(manager.Misses(), 18);
}

TEST(RasterManager, RstCellsAreDecodedAgainNotSwapped)
{
    TRasterManager manager;
    TRaster source(manager);
    source.CreateNew(300, 200, 9);
    FillLayer(*source.Layers(0), RampPixel);
    QBuffer file;
    // QBuffer takes setData only while closed, so the data goes in before open.
    file.setData(RstBytes(source));
    file.open(QIODevice::ReadOnly);
    TRaster raster(manager);
    // Cells are decoded later, on Acquire, so the buffer has to stay open and alive as long as the
    // raster reads from it.
    raster.LoadFromStream(file);
    TRasterCell& cell = *raster.Layers(0)->Cells(0, 0);
    cell.Acquire();
    EXPECT_EQ(cell.State, rcsLoaded);
    cell.Release();
    // The stream can supply the cell again, so nothing is written to the swap file and the
    // position stays at -1.
    EXPECT_EQ(cell.State, rcsEmpty);
    EXPECT_EQ(cell.SwapPosition, -1);
    EXPECT_EQ(LayerPixels(*raster.Layers(0)), LayerPixels(*source.Layers(0)));
}

TEST(RasterManager, PictureCellsGoToTheSwapFileAtTheirFirstRelease)
{
    TRasterManager manager;
    QImage image(40, 30, QImage::Format_ARGB32);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            image.setPixel(x, y, RampPixel(x, y));
        }
    }
    TRaster raster(manager);
    raster.Assign(image);
    TRasterCell& cell = *raster.Layers(0)->Cells(0, 0);
    // Assign has already copied the pixels into the cells, so no image is kept to reload them
    // from. That is why the release below has to write.
    EXPECT_FALSE(raster.HasSourceImage());
    cell.Release();
    EXPECT_EQ(cell.State, rcsSwapped);
    // The first cell written lands at the start of the manager's swap file.
    EXPECT_EQ(cell.SwapPosition, 0);
    cell.Acquire();
    EXPECT_EQ(cell.State, rcsSwapLoaded);
    // The pixels are listed row by row, so row 7, column 9 of a picture 40 wide is at index 289.
    EXPECT_EQ(LayerPixels(*raster.Layers(0))[std::size_t(7 * 40 + 9)], RampPixel(9, 7));
}

TEST(RasterManager, ReducedLevelsAreBoxFilteredFromTheLevelAbove)
{
    TRasterManager manager;
    TRaster raster(manager);
    raster.CreateNew(300, 4, 11);
    // Columns alternate black and white: the level below is an even grey.
    FillLayer(*raster.Layers(0), [](int x, int) { return (x & 1) ? 0xFFFFFFFFu : 0xFF000000u; });
    const std::vector<std::uint32_t> reduced = LayerPixels(*raster.Layers(1));
    ASSERT_EQ(raster.Layers(1)->PixelColumns, 150);
    for (const std::uint32_t pixel : reduced) {
        // The mean of 0 and 255 is 127.5, which rounds up to 128, or 0x80; alpha stays at 255.
        ASSERT_EQ(pixel, 0xFF808080u);
    }
}

TEST(RasterManager, ACorruptBlockDamagesItsCellOnly)
{
    TRasterManager manager;
    TRaster source(manager);
    source.CellQuality = 80;
    // 2048 pixels across make two cells of 1024, one to damage and one to compare with.
    source.CreateNew(2048, 100, 9);
    FillLayer(*source.Layers(0), RampPixel);
    QByteArray bytes = RstBytes(source);
    QBuffer probe(&bytes);
    probe.open(QIODevice::ReadOnly);
    // This raster serves to find where the first cell's block lies in the bytes. It is cleared
    // before they are changed, and offset and size are kept as copies.
    TRaster reader(manager);
    reader.LoadFromStream(probe);
    const std::int64_t offset = reader.Layers(0)->Cells(0, 0)->Offset;
    const std::int64_t size = reader.Layers(0)->Cells(0, 0)->Size;
    reader.Clear();
    // Only the JPEG's start marker is left.
    std::fill(bytes.begin() + offset + 2, bytes.begin() + offset + size, '\0');
    QBuffer file(&bytes);
    file.open(QIODevice::ReadOnly);
    TRaster raster(manager);
    raster.LoadFromStream(file);
    // Acquire reports a block it cannot decode through the cell's state and a null buffer, not by
    // throwing, so callers have to check.
    raster.Layers(0)->Cells(0, 0)->Acquire();
    raster.Layers(0)->Cells(1, 0)->Acquire();
    EXPECT_EQ(raster.Layers(0)->Cells(0, 0)->State, rcsDamaged);
    EXPECT_EQ(raster.Layers(0)->Cells(0, 0)->Buffer(), nullptr);
    EXPECT_EQ(raster.Layers(0)->Cells(1, 0)->State, rcsLoaded);
    // Saving cannot read a missing cell: it says so rather than writing zeros.
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    EXPECT_THROW(raster.WriteToStream(out, rfRST, false), ERasterError);
}

struct PaletteCase
{
    const char* name;
    int pixelType;
    std::size_t entries;
    std::int32_t flags;
    std::uint32_t first;
    std::uint32_t last;
};

class DefaultPalettes : public testing::TestWithParam<PaletteCase>
{
};

TEST_P(DefaultPalettes, HaveTheirTypesEntries)
{
    const PaletteCase& row = GetParam();
    const TRasterPalette palette = DefaultRasterPalette(row.pixelType);
    ASSERT_EQ(palette.entries.size(), row.entries);
    EXPECT_EQ(palette.flags, row.flags);
    // front and back are undefined on an empty vector, and type 9 has no palette entries.
    if (row.entries > 0) {
        EXPECT_EQ(palette.entries.front(), row.first);
        EXPECT_EQ(palette.entries.back(), row.last);
    }
}

INSTANTIATE_TEST_SUITE_P(RasterManager, DefaultPalettes,
    testing::Values(PaletteCase {"Mono", 0, 2, 2, 0xFF000000, 0xFFFFFFFF},
        PaletteCase {"Colour16", 1, 16, 0, 0xFF000000, 0xFFFFFFFF},
        PaletteCase {"Colour256", 2, 256, 0, 0xFF000000, 0xFFFFFFFF},
        PaletteCase {"Grey16", 4, 16, 2, 0xFF000000, 0xFFFFFFFF},
        PaletteCase {"Grey256", 5, 256, 6, 0xFF000000, 0xFFFFFFFF}, PaletteCase {"Rgb", 9, 0, 0, 0, 0}),
    [](const auto& row) { return std::string(row.param.name); });

// Entries 0 to 7 match at the start, and entries 9 to 15 of the small palette match 249 to 255 of
// the large one. Entry 8 of the small palette is not compared.
TEST(RasterManager, ColourPaletteSharesTheEndsOfTheSixteenColours)
{
    const TRasterPalette small = DefaultRasterPalette(1);
    const TRasterPalette large = DefaultRasterPalette(2);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(large.entries[i], small.entries[i]);
        if (i < 7) {
            EXPECT_EQ(large.entries[249 + i], small.entries[9 + i]);
        }
    }
}

} // namespace
