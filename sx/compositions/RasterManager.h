#pragma once

// The cell cache of tiled rasters. A raster (Rasters.h) keeps its pixels in
// resolution levels (TRasterLayer), each cut into cells (TRasterCell) of about
// 1024 x 1024 pixels at most. Only cells that drawing, copying or saving touch
// hold a buffer; the process-wide TRasterManager keeps those in a list, least
// recently used first, and releases from its front when the buffers exceed a
// share of physical memory. A cell whose pixels nobody could read again
// (copied from a picture, or rendered from the level above) goes to its
// layer's swap file before its buffer is freed.
//
// Pixel types and their layout in a cell row (bytes as Windows bitmaps keep them):
//   0, 3   1 bit, most significant bit first        palette of 2 (3: black and white)
//   1, 4   4 bits, high nibble first                palette of 16 (4: greys)
//   2, 5   8 bits                                   palette of 256 (5: greys)
//   6      16 bits little-endian A1 R5 G5 B5
//   7      16 bits little-endian X1 R5 G5 B5
//   8      16 bits little-endian R5 G6 B5
//   9      bytes B, G, R
//   10, 11 32 bits little-endian 0xAARRGGBB (10 ignores A)
//   12..16 data: int8, int16, int32, float32, float64 (not drawable)
// Cell rows are padded to a multiple of 4 bytes (the stride).

#include "platform/core/Exception.h"

#include <QRectF>

#include <cstdint>
#include <memory>
#include <vector>

class QFile;
class QIODevice;
class TRaster;
class TRasterLayer;
class TRasterManager;

TV_DECLARE_EXCEPTION(ERasterError, Exception);

// The messages more than one place raises.
[[noreturn]] void RaiseRasterAccessError(); // "Ошибка доступа к данным растра"
[[noreturn]] void RaiseRasterEmpty(); // "Растр пуст. Сохранение невозможно"
[[noreturn]] void RaiseRasterFormatError(); // "Неверный формат растра"
[[noreturn]] void RaiseRasterDataFormatError(); // "Неверный формат данных"

inline constexpr int RasterMaxPixelType = 16;
inline constexpr int RasterMaxDrawablePixelType = 11;
// Sides of a full-resolution image and of every level.
inline constexpr std::int32_t RasterMaxSide = 1000000;
// A level's cells are cut to this side before the rounding to the type's multiple.
inline constexpr int RasterCellSide = 1024;

// What a pixel type stores: bits per pixel, palette entries, the multiple a
// cell width is rounded to so that cell rows end on a 4-byte boundary.
struct TRasterPixelTypeInfo
{
    int bitsPerPixel;
    int paletteEntries;
    int cellWidthMultiple;
};
// ERasterError "Неверный формат данных" above 16.
const TRasterPixelTypeInfo& RasterPixelTypeInfo(int pixelType);
// Bytes of a row of Width pixels, before the rounding to 4.
std::int64_t RasterRowBytes(int pixelType, std::int64_t width);
bool IsDataPixelType(int pixelType);
bool IsOneBitPixelType(int pixelType);

// Palette flags of the graphics library.
enum TRasterPaletteFlag : std::int32_t { rpfHasAlpha = 1, rpfGrayScale = 2, rpfHalftone = 4 };

struct TRasterPalette
{
    std::int32_t flags = 0;
    std::vector<std::uint32_t> entries; // 0xAARRGGBB
    bool operator==(const TRasterPalette&) const = default;
};
// The palette a level of the type gets when none is given; empty for types without one.
TRasterPalette DefaultRasterPalette(int pixelType);
// 2 entries black then white, or 16 or 256 entries of the grey ramp.
bool IsGreyPalette(const TRasterPalette& palette);

// Pixels between a layer's type and 0xAARRGGBB. Palette is the layer's (the
// default of the type when it has none). From ARGB, indexed types take the
// nearest palette entry and grey types the nearest grey.
void RasterPixelsToArgb(
    int pixelType, const TRasterPalette& palette, const std::uint8_t* row, int x0, int count, std::uint32_t* out);
void RasterPixelsFromArgb(
    int pixelType, const TRasterPalette& palette, const std::uint32_t* in, int count, std::uint8_t* row);

enum TRasterCellState : std::uint8_t {
    rcsEmpty = 0, // no buffer; the data come from the source
    rcsSwapped = 1, // no buffer; the data are in the swap file
    rcsLoaded = 2, // read from the ".rst" source, unchanged
    rcsModified = 3, // filled from another source or computed; not in the swap file
    rcsSwapLoaded = 4, // read from the swap file or just written there
    rcsDamaged = 5, // loading failed; never retried
};

class TRasterCell
{
public:
    TRasterCell(TRasterLayer* layer, int column, int row);
    ~TRasterCell();
    TRasterCell(const TRasterCell&) = delete;
    TRasterCell& operator=(const TRasterCell&) = delete;

    TRasterLayer* Layer;
    std::int32_t Column;
    std::int32_t Row;
    std::int32_t X;
    std::int32_t Y;
    float Width;
    float Height;
    std::int32_t RowBytes; // bytes of a buffer row that hold the cell's pixels
    TRasterCellState State = rcsEmpty;
    std::int64_t Offset = 0; // block in the ".rst" source
    std::int64_t Size = 0;
    std::int64_t SwapPosition = -1;
    std::int32_t LockCount = 0;

    // Null unless acquired (and not released since).
    std::uint8_t* Buffer() const { return m_buffer.get(); }
    // Pixels of the cell: Width and Height rounded up.
    int PixelWidth() const;
    int PixelHeight() const;

    // Makes the buffer present. A damaged cell stays without one. ERasterError
    // "Ошибка доступа к данным растра" when the swap file cannot be read.
    void Acquire();
    void Lock() { ++LockCount; }
    void Unlock()
    {
        if (LockCount > 0) {
            --LockCount;
        }
    }
    // After the buffer was written: the cell's pixels now exist only here.
    void MarkModified()
    {
        if (State == rcsLoaded || State == rcsSwapLoaded) {
            State = rcsModified;
        }
    }
    // Gives the buffer back; a modified cell goes to the swap file first.
    // Never raises: a cell whose swap write fails keeps its buffer.
    void Release();
    // X, Y, Width, Height times the layer's scale.
    QRectF FullResRect() const;

private:
    friend class TRasterManager;
    void load();
    void loadFromSource();
    void writeToSwap();

    std::unique_ptr<std::uint8_t[]> m_buffer;
    // Links of the manager's list of loaded cells.
    TRasterCell* m_prev = nullptr;
    TRasterCell* m_next = nullptr;
};

class TRasterLayer
{
public:
    // A level of the built geometry. ERasterError "Неверный формат данных" for
    // a pixel type above 16. Adds its cell count to CellCounter when given.
    TRasterLayer(TRaster* raster, int index, int scale, int pixelType, float width, float height,
        const TRasterPalette* palette, std::int64_t* cellCounter);
    // An empty level whose fields a reader fills before CreateCells.
    explicit TRasterLayer(TRaster* raster);
    ~TRasterLayer();
    TRasterLayer(const TRasterLayer&) = delete;
    TRasterLayer& operator=(const TRasterLayer&) = delete;

    TRaster* Raster;
    std::int32_t Index = 0;
    std::int32_t Scale = 1;
    std::uint8_t PixelType = 0;
    float Width = 0;
    float Height = 0;
    std::int32_t PixelColumns = 0;
    std::int32_t PixelRows = 0;
    bool HasPalette = false;
    TRasterPalette Palette;
    std::int32_t CellWidth = 0;
    std::int32_t CellHeight = 0;
    std::int32_t CellColumns = 0;
    std::int32_t CellRows = 0;
    std::int32_t Stride = 0;
    std::int32_t CellSize = 0;
    std::uint8_t Compression = 0;
    std::vector<std::unique_ptr<TRasterCell>> CellList; // row by row

    void CreateCells();
    TRasterCell* Cells(int column, int row) const { return CellList[std::size_t(column + row * CellColumns)].get(); }
    // The palette, or the type's default when the level has none.
    const TRasterPalette& EffectivePalette() const;
    // The swap stream, created on first need.
    QFile& SwapFile();

private:
    // Cell geometry of a built level from its size and type.
    void computeGeometry();
    std::unique_ptr<QFile> m_swap;
    mutable std::unique_ptr<TRasterPalette> m_defaultPalette;
};

class TRasterManager
{
public:
    TRasterManager();
    ~TRasterManager();

    // 1..95; a lowered share trims the cache at once.
    void SetMemoryPercent(int percent);
    int MemoryPercent() const { return m_percent; }
    std::int64_t Budget() const { return m_budget; }
    std::int64_t Used() const { return m_used; }
    int LoadedCount() const { return m_loadedCount; }
    // For tests and the benchmark: a budget in bytes, at least 16 MiB.
    void SetBudget(std::int64_t bytes);
    // The least recently used loaded cell first.
    std::vector<TRasterCell*> LoadedCells() const;

    // Moves a loaded cell to the end of the list, or gives a cell its buffer.
    void TouchCell(TRasterCell* cell);
    void TrimCache();
    void FreeCellData(TRasterCell* cell);

    // Hits (the cell had its buffer) and misses of TouchCell since start.
    std::int64_t Hits() const { return m_hits; }
    std::int64_t Misses() const { return m_misses; }

    // The budget for a share of a machine with Total bytes of memory.
    static std::int64_t BudgetFor(std::int64_t totalMemory, int percent);
    static std::int64_t PhysicalMemory();

    void AddRaster(TRaster* raster);
    void RemoveRaster(TRaster* raster);

private:
    void unlink(TRasterCell* cell);
    void append(TRasterCell* cell);

    int m_percent = 20;
    std::int64_t m_budget = 0;
    std::int64_t m_used = 0;
    int m_loadedCount = 0;
    std::int64_t m_hits = 0;
    std::int64_t m_misses = 0;
    TRasterCell* m_first = nullptr;
    TRasterCell* m_last = nullptr;
    std::vector<TRaster*> m_rasters;
};

inline constexpr std::int64_t RasterMinBudget = 16777216;
// Cells that stay loaded whatever the budget.
inline constexpr int RasterMinLoadedCells = 17;

// The process-wide manager, made on first call.
TRasterManager& RasterManager();
