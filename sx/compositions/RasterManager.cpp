#include "sx/compositions/RasterManager.h"

#include "sx/base/FileUtils.h"
#include "sx/compositions/RasterCodecs.h"
#include "sx/compositions/Rasters.h"

#include <QFile>
#include <QScopeGuard>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <unistd.h>

namespace {

constexpr std::array<TRasterPixelTypeInfo, 17> s_pixelTypes {{
    {1, 2, 32},
    {4, 16, 8},
    {8, 256, 4},
    {1, 2, 32},
    {4, 16, 8},
    {8, 256, 4},
    {16, 0, 2},
    {16, 0, 2},
    {16, 0, 2},
    {24, 0, 4},
    {32, 0, 1},
    {32, 0, 1},
    {8, 0, 4},
    {16, 0, 2},
    {32, 0, 1},
    {32, 0, 1},
    {64, 0, 1},
}};

constexpr std::array<std::uint32_t, 16> s_vgaColours {0xFF000000, 0xFF000080, 0xFF008000, 0xFF008080, 0xFF800000,
    0xFF800080, 0xFF808000, 0xFF808080, 0xFF404040, 0xFF0000FF, 0xFF00FF00, 0xFF00FFFF, 0xFFFF0000, 0xFFFF00FF,
    0xFFFFFF00, 0xFFFFFFFF};

// The fixed 256-colour palette: the 16 colours at both ends, a 6 x 6 x 6 cube
// and a grey ramp between them.
TRasterPalette colourPalette256()
{
    TRasterPalette palette;
    palette.entries.reserve(256);
    for (int i = 0; i < 8; ++i) {
        palette.entries.push_back(s_vgaColours[std::size_t(i)]);
    }
    for (int r = 0; r < 6; ++r) {
        for (int g = 0; g < 6; ++g) {
            for (int b = 0; b < 6; ++b) {
                palette.entries.push_back(
                    0xFF000000u | std::uint32_t(r * 51) << 16 | std::uint32_t(g * 51) << 8 | std::uint32_t(b * 51));
            }
        }
    }
    while (palette.entries.size() < 249) {
        const auto grey = std::uint32_t((palette.entries.size() - 224) * 10 + 8);
        palette.entries.push_back(0xFF000000u | grey << 16 | grey << 8 | grey);
    }
    for (int i = 9; i < 16; ++i) {
        palette.entries.push_back(s_vgaColours[std::size_t(i)]);
    }
    return palette;
}

int greyOf(std::uint32_t argb)
{
    const int r = int(argb >> 16 & 0xFF);
    const int g = int(argb >> 8 & 0xFF);
    const int b = int(argb & 0xFF);
    return (r * 299 + g * 587 + b * 114 + 500) / 1000;
}

int nearestEntry(const TRasterPalette& palette, std::uint32_t argb)
{
    int best = 0;
    int bestDistance = INT32_MAX;
    for (std::size_t i = 0; i < palette.entries.size(); ++i) {
        const std::uint32_t entry = palette.entries[i];
        if (entry == argb) {
            return int(i);
        }
        const int dr = int(entry >> 16 & 0xFF) - int(argb >> 16 & 0xFF);
        const int dg = int(entry >> 8 & 0xFF) - int(argb >> 8 & 0xFF);
        const int db = int(entry & 0xFF) - int(argb & 0xFF);
        const int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = int(i);
        }
    }
    return best;
}

std::uint32_t paletteEntry(const TRasterPalette& palette, int index)
{
    return std::size_t(index) < palette.entries.size() ? palette.entries[std::size_t(index)] : 0xFF000000u;
}

std::uint32_t expand5(std::uint32_t v)
{
    return v << 3 | v >> 2;
}
std::uint32_t expand6(std::uint32_t v)
{
    return v << 2 | v >> 4;
}

std::uint16_t load16(const std::uint8_t* p)
{
    return std::uint16_t(p[0] | p[1] << 8);
}
void store16(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
std::uint32_t load32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
void store32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}

std::unique_ptr<TRasterManager> s_manager;

} // namespace

void RaiseRasterAccessError()
{
    throw ERasterError(QStringLiteral("Ошибка доступа к данным растра"));
}

void RaiseRasterEmpty()
{
    throw ERasterError(QStringLiteral("Растр пуст. Сохранение невозможно"));
}

void RaiseRasterFormatError()
{
    throw ERasterError(QStringLiteral("Неверный формат растра"));
}

void RaiseRasterDataFormatError()
{
    throw ERasterError(QStringLiteral("Неверный формат данных"));
}

const TRasterPixelTypeInfo& RasterPixelTypeInfo(int pixelType)
{
    if (pixelType < 0 || pixelType > RasterMaxPixelType) {
        RaiseRasterDataFormatError();
    }
    return s_pixelTypes[std::size_t(pixelType)];
}

std::int64_t RasterRowBytes(int pixelType, std::int64_t width)
{
    const int bits = RasterPixelTypeInfo(pixelType).bitsPerPixel;
    switch (bits) {
    case 1:
        return (width + 7) / 8;
    case 4:
        return (width + 1) / 2;
    default:
        return width * (bits / 8);
    }
}

bool IsDataPixelType(int pixelType)
{
    return pixelType >= 12 && pixelType <= 16;
}
bool IsOneBitPixelType(int pixelType)
{
    return pixelType == 0 || pixelType == 3;
}

TRasterPalette DefaultRasterPalette(int pixelType)
{
    TRasterPalette palette;
    switch (pixelType) {
    case 0:
    case 3:
        palette.flags = rpfGrayScale;
        palette.entries = {0xFF000000, 0xFFFFFFFF};
        break;
    case 1:
        palette.entries.assign(s_vgaColours.begin(), s_vgaColours.end());
        break;
    case 4:
        palette.flags = rpfGrayScale;
        for (std::uint32_t i = 0; i < 16; ++i) {
            palette.entries.push_back(0xFF000000u | i * 0x111111u);
        }
        break;
    case 2:
        palette = colourPalette256();
        break;
    case 5:
        palette.flags = rpfGrayScale | rpfHalftone;
        for (std::uint32_t i = 0; i < 256; ++i) {
            palette.entries.push_back(0xFF000000u | i * 0x010101u);
        }
        break;
    default:
        break;
    }
    return palette;
}

bool IsGreyPalette(const TRasterPalette& palette)
{
    const std::size_t count = palette.entries.size();
    if (count == 2) {
        return (palette.entries[0] & 0xFFFFFF) == 0 && (palette.entries[1] & 0xFFFFFF) == 0xFFFFFF;
    }
    if (count != 16 && count != 256) {
        return false;
    }
    const std::uint32_t step = count == 16 ? 0x111111u : 0x010101u;
    for (std::size_t i = 0; i < count; ++i) {
        if ((palette.entries[i] & 0xFFFFFF) != std::uint32_t(i) * step) {
            return false;
        }
    }
    return true;
}

void RasterPixelsToArgb(
    int pixelType, const TRasterPalette& palette, const std::uint8_t* row, int x0, int count, std::uint32_t* out)
{
    switch (pixelType) {
    case 0:
    case 3:
        for (int i = 0; i < count; ++i) {
            const int x = x0 + i;
            out[i] = paletteEntry(palette, row[x >> 3] >> (7 - (x & 7)) & 1);
        }
        break;
    case 1:
    case 4:
        for (int i = 0; i < count; ++i) {
            const int x = x0 + i;
            out[i] = paletteEntry(palette, (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4);
        }
        break;
    case 2:
    case 5:
        for (int i = 0; i < count; ++i) {
            out[i] = paletteEntry(palette, row[x0 + i]);
        }
        break;
    case 6:
        for (int i = 0; i < count; ++i) {
            const std::uint32_t v = load16(row + 2 * (x0 + i));
            out[i] = ((v & 0x8000) ? 0xFF000000u : 0u) | expand5(v >> 10 & 31) << 16 | expand5(v >> 5 & 31) << 8
                | expand5(v & 31);
        }
        break;
    case 7:
        for (int i = 0; i < count; ++i) {
            const std::uint32_t v = load16(row + 2 * (x0 + i));
            out[i] = 0xFF000000u | expand5(v >> 10 & 31) << 16 | expand5(v >> 5 & 31) << 8 | expand5(v & 31);
        }
        break;
    case 8:
        for (int i = 0; i < count; ++i) {
            const std::uint32_t v = load16(row + 2 * (x0 + i));
            out[i] = 0xFF000000u | expand5(v >> 11 & 31) << 16 | expand6(v >> 5 & 63) << 8 | expand5(v & 31);
        }
        break;
    case 9:
        for (int i = 0; i < count; ++i) {
            const std::uint8_t* p = row + 3 * (x0 + i);
            out[i] = 0xFF000000u | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
        }
        break;
    case 10:
        for (int i = 0; i < count; ++i) {
            out[i] = 0xFF000000u | load32(row + 4 * (x0 + i));
        }
        break;
    case 11:
        for (int i = 0; i < count; ++i) {
            out[i] = load32(row + 4 * (x0 + i));
        }
        break;
    default:
        // Data are not colours: what shows them is the display layer.
        std::fill(out, out + count, 0xFF000000u);
        break;
    }
}

void RasterPixelsFromArgb(
    int pixelType, const TRasterPalette& palette, const std::uint32_t* in, int count, std::uint8_t* row)
{
    switch (pixelType) {
    case 0:
    case 3:
        std::memset(row, 0, std::size_t((count + 7) / 8));
        for (int i = 0; i < count; ++i) {
            const int index = pixelType == 3 ? (greyOf(in[i]) >= 128 ? 1 : 0) : nearestEntry(palette, in[i]);
            row[i >> 3] |= std::uint8_t(index << (7 - (i & 7)));
        }
        break;
    case 1:
    case 4:
        std::memset(row, 0, std::size_t((count + 1) / 2));
        for (int i = 0; i < count; ++i) {
            const int index = pixelType == 4 ? (greyOf(in[i]) + 8) / 17 : nearestEntry(palette, in[i]);
            row[i >> 1] |= std::uint8_t((i & 1) ? index : index << 4);
        }
        break;
    case 2:
        for (int i = 0; i < count; ++i) {
            row[i] = std::uint8_t(nearestEntry(palette, in[i]));
        }
        break;
    case 5:
        for (int i = 0; i < count; ++i) {
            row[i] = std::uint8_t(greyOf(in[i]));
        }
        break;
    case 6:
        for (int i = 0; i < count; ++i) {
            const std::uint32_t c = in[i];
            store16(row + 2 * i, (c >> 31) << 15 | (c >> 19 & 31) << 10 | (c >> 11 & 31) << 5 | (c >> 3 & 31));
        }
        break;
    case 7:
        for (int i = 0; i < count; ++i) {
            const std::uint32_t c = in[i];
            store16(row + 2 * i, (c >> 19 & 31) << 10 | (c >> 11 & 31) << 5 | (c >> 3 & 31));
        }
        break;
    case 8:
        for (int i = 0; i < count; ++i) {
            const std::uint32_t c = in[i];
            store16(row + 2 * i, (c >> 19 & 31) << 11 | (c >> 10 & 63) << 5 | (c >> 3 & 31));
        }
        break;
    case 9:
        for (int i = 0; i < count; ++i) {
            std::uint8_t* p = row + 3 * i;
            p[0] = std::uint8_t(in[i]);
            p[1] = std::uint8_t(in[i] >> 8);
            p[2] = std::uint8_t(in[i] >> 16);
        }
        break;
    case 10:
    case 11:
        for (int i = 0; i < count; ++i) {
            store32(row + 4 * i, in[i]);
        }
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// TRasterCell

TRasterCell::TRasterCell(TRasterLayer* layer, int column, int row)
    : Layer(layer)
    , Column(column)
    , Row(row)
    , X(column * layer->CellWidth)
    , Y(row * layer->CellHeight)
{
    Width = column == layer->CellColumns - 1 ? layer->Width - float(column) * float(layer->CellWidth)
                                             : float(layer->CellWidth);
    Height
        = row == layer->CellRows - 1 ? layer->Height - float(row) * float(layer->CellHeight) : float(layer->CellHeight);
    RowBytes = int(std::ceil(double(Width) * layer->Stride / layer->CellWidth));
}

TRasterCell::~TRasterCell()
{
    // The swap file goes with the layer: writing the buffer there first would be work for nothing.
    Layer->Raster->Manager().FreeCellData(this);
}

int TRasterCell::PixelWidth() const
{
    return std::clamp(int(std::ceil(Width)), 0, Layer->CellWidth);
}

int TRasterCell::PixelHeight() const
{
    return std::clamp(int(std::ceil(Height)), 0, Layer->CellHeight);
}

QRectF TRasterCell::FullResRect() const
{
    const double s = Layer->Scale;
    return QRectF(X * s, Y * s, Width * s, Height * s);
}

void TRasterCell::Acquire()
{
    if (State == rcsDamaged) {
        return;
    }
    Lock();
    const auto unlock = qScopeGuard([this] { Unlock(); });
    TRasterManager& manager = Layer->Raster->Manager();
    manager.TouchCell(this);
    if (State == rcsEmpty) {
        load();
    } else if (State == rcsSwapped) {
        try {
            QFile& swap = Layer->SwapFile();
            if (!swap.seek(SwapPosition)
                || swap.read(reinterpret_cast<char*>(m_buffer.get()), Layer->CellSize) != Layer->CellSize) {
                throw ERasterError(QString());
            }
            State = rcsSwapLoaded;
        } catch (...) {
            manager.FreeCellData(this);
            RaiseRasterAccessError();
        }
    }
}

void TRasterCell::load()
{
    State = rcsModified;
    Lock();
    const auto unlock = qScopeGuard([this] { Unlock(); });
    try {
        loadFromSource();
    } catch (...) {
        // One bad cell must not take the raster with it: it draws nothing from now on.
        State = rcsDamaged;
        Layer->Raster->Manager().FreeCellData(this);
    }
}

namespace {

// Copies the cell's part of the picture the raster was read from; the
// picture has the Qt format that matches the layer's type (Rasters.cpp).
void copyFromImage(TRasterCell& cell, const QImage& image)
{
    const TRasterLayer& layer = *cell.Layer;
    const int width = std::min(cell.PixelWidth(), image.width() - cell.X);
    const int height = std::min(cell.PixelHeight(), image.height() - cell.Y);
    if (width <= 0 || height <= 0) {
        return;
    }
    std::vector<std::uint32_t> argb;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* source = image.constScanLine(cell.Y + y);
        std::uint8_t* target = cell.Buffer() + std::size_t(y) * std::size_t(layer.Stride);
        switch (layer.PixelType) {
        case 1:
        case 4:
            for (int x = 0; x < width; ++x) {
                const std::uint8_t index = source[cell.X + x] & 0x0F;
                target[x >> 1] |= std::uint8_t((x & 1) ? index : index << 4);
            }
            break;
        case 6:
            argb.resize(std::size_t(width));
            std::memcpy(argb.data(), source + 4 * std::size_t(cell.X), std::size_t(width) * 4);
            RasterPixelsFromArgb(6, layer.EffectivePalette(), argb.data(), width, target);
            break;
        default: {
            const auto first = std::size_t(RasterRowBytes(layer.PixelType, cell.X));
            std::memcpy(target, source + first, std::size_t(RasterRowBytes(layer.PixelType, width)));
            break;
        }
        }
    }
}

// Box-filters the level below into a cell of a reduced level: each pixel is
// the mean of the Factor x Factor pixels it covers.
void renderReduced(TRasterCell& cell)
{
    const TRasterLayer& layer = *cell.Layer;
    const TRasterLayer& below = *layer.Raster->Layers(layer.Index - 1);
    const int factor = std::max(1, layer.Scale / below.Scale);
    const int width = cell.PixelWidth();
    const int height = cell.PixelHeight();
    const int sx0 = cell.X * factor;
    const int sx1 = std::min((cell.X + width) * factor, below.PixelColumns);
    const int sy0 = cell.Y * factor;
    const int sy1 = std::min((cell.Y + height) * factor, below.PixelRows);
    if (sx1 <= sx0 || sy1 <= sy0) {
        return;
    }
    const int c0 = sx0 / below.CellWidth;
    const int c1 = std::min((sx1 - 1) / below.CellWidth, below.CellColumns - 1);
    const int r0 = sy0 / below.CellHeight;
    const int r1 = std::min((sy1 - 1) / below.CellHeight, below.CellRows - 1);
    // Held for the whole cell: acquiring one may trim the cache.
    std::vector<TRasterCell*> sources;
    const auto unlockAll = qScopeGuard([&sources] {
        for (TRasterCell* source : sources) {
            source->Unlock();
        }
    });
    for (int r = r0; r <= r1; ++r) {
        for (int c = c0; c <= c1; ++c) {
            TRasterCell* source = below.Cells(c, r);
            source->Lock();
            sources.push_back(source);
            source->Acquire();
        }
    }
    const int sourceWidth = sx1 - sx0;
    std::vector<std::uint32_t> line(static_cast<std::size_t>(sourceWidth));
    std::vector<std::uint32_t> sums(std::size_t(width) * 4);
    std::vector<std::uint32_t> counts(static_cast<std::size_t>(width));
    std::vector<std::uint32_t> result(static_cast<std::size_t>(width));
    const TRasterPalette& belowPalette = below.EffectivePalette();
    for (int y = 0; y < height; ++y) {
        std::fill(sums.begin(), sums.end(), 0u);
        std::fill(counts.begin(), counts.end(), 0u);
        const int rowEnd = std::min(sy0 + (y + 1) * factor, sy1);
        for (int sy = sy0 + y * factor; sy < rowEnd; ++sy) {
            const int r = sy / below.CellHeight;
            // Gather the source row across the cells it crosses.
            for (int c = c0; c <= c1; ++c) {
                const TRasterCell* source = below.Cells(c, r);
                const int from = std::max(sx0, source->X);
                const int to = std::min(sx1, source->X + below.CellWidth);
                if (to <= from) {
                    continue;
                }
                std::uint32_t* out = line.data() + (from - sx0);
                if (!source->Buffer()) {
                    std::fill(out, out + (to - from), 0u);
                    continue;
                }
                const std::uint8_t* row = source->Buffer() + std::size_t(sy - source->Y) * std::size_t(below.Stride);
                RasterPixelsToArgb(below.PixelType, belowPalette, row, from - source->X, to - from, out);
            }
            for (int x = 0; x < sourceWidth; ++x) {
                const std::size_t target = std::size_t(x / factor);
                const std::uint32_t c = line[std::size_t(x)];
                sums[target * 4] += c >> 24;
                sums[target * 4 + 1] += c >> 16 & 0xFF;
                sums[target * 4 + 2] += c >> 8 & 0xFF;
                sums[target * 4 + 3] += c & 0xFF;
                ++counts[target];
            }
        }
        for (int x = 0; x < width; ++x) {
            const std::uint32_t n = counts[std::size_t(x)];
            if (n == 0) {
                result[std::size_t(x)] = 0;
                continue;
            }
            const std::uint32_t* s = &sums[std::size_t(x) * 4];
            result[std::size_t(x)]
                = (s[0] + n / 2) / n << 24 | (s[1] + n / 2) / n << 16 | (s[2] + n / 2) / n << 8 | (s[3] + n / 2) / n;
        }
        RasterPixelsFromArgb(layer.PixelType, layer.EffectivePalette(), result.data(), width,
            cell.Buffer() + std::size_t(y) * std::size_t(layer.Stride));
    }
}

} // namespace

void TRasterCell::loadFromSource()
{
    TRaster& raster = *Layer->Raster;
    if (QIODevice* stream = raster.SourceStream()) {
        DecodeRasterCellBlock(*Layer, *this, *stream);
        State = rcsLoaded;
        return;
    }
    if (Layer->Index == 0) {
        if (raster.HasSourceImage()) {
            copyFromImage(*this, raster.SourceImage());
            raster.CellCopiedFromSource();
        } else if (!raster.HasBlankSource()) {
            RaiseRasterAccessError();
        }
        return;
    }
    if (Layer->Index == 1 && raster.IsDataRaster()) {
        // The display level of data stays as allocated until its owner fills it.
        return;
    }
    renderReduced(*this);
}

void TRasterCell::Release()
{
    if (!m_buffer) {
        return;
    }
    try {
        if (State != rcsDamaged) {
            if (State == rcsModified) {
                writeToSwap();
            }
            State = State == rcsLoaded ? rcsEmpty : rcsSwapped;
        }
        Layer->Raster->Manager().FreeCellData(this);
    } catch (...) {
        // Eviction must go on: the cell keeps its buffer and its state.
    }
}

void TRasterCell::writeToSwap()
{
    try {
        QFile& swap = Layer->SwapFile();
        if (SwapPosition < 0) {
            SwapPosition = swap.size();
        }
        if (!swap.seek(SwapPosition)
            || swap.write(reinterpret_cast<const char*>(m_buffer.get()), Layer->CellSize) != Layer->CellSize) {
            throw ERasterError(QString());
        }
    } catch (...) {
        throw ERasterError(QStringLiteral("Ошибка записи данных ячейки растра. Возможно рабочий диск переполнен"));
    }
    State = rcsSwapLoaded;
}

// ---------------------------------------------------------------------------
// TRasterLayer

TRasterLayer::TRasterLayer(TRaster* raster)
    : Raster(raster)
{
}

TRasterLayer::TRasterLayer(TRaster* raster, int index, int scale, int pixelType, float width, float height,
    const TRasterPalette* palette, std::int64_t* cellCounter)
    : Raster(raster)
    , Index(index)
    , Scale(scale)
    , Width(width)
    , Height(height)
{
    if (pixelType < 0 || pixelType > RasterMaxPixelType) {
        RaiseRasterDataFormatError();
    }
    PixelType = std::uint8_t(pixelType);
    const int entries = RasterPixelTypeInfo(pixelType).paletteEntries;
    if (entries > 0) {
        HasPalette = true;
        if (palette && int(palette->entries.size()) <= entries && !palette->entries.empty()) {
            Palette.flags = palette->flags;
            Palette.entries = palette->entries;
            Palette.entries.resize(std::size_t(entries), 0u);
        } else {
            Palette = DefaultRasterPalette(pixelType);
        }
    }
    const bool lossless = raster->CellQuality < 0;
    switch (pixelType) {
    case 0:
    case 3:
        Compression = 1;
        break;
    case 1:
    case 4:
        Compression = 2;
        break;
    case 2:
        Compression = 3;
        break;
    case 5:
        Compression = index == 0 && lossless ? 6 : 4;
        break;
    case 6:
    case 11:
        Compression = lossless ? 6 : 5;
        break;
    case 7:
    case 8:
    case 9:
    case 10:
        Compression = index == 0 && lossless ? 6 : 5;
        break;
    default:
        Compression = 7;
        break;
    }
    computeGeometry();
    CreateCells();
    if (cellCounter) {
        *cellCounter += std::int64_t(CellColumns) * CellRows;
    }
}

TRasterLayer::~TRasterLayer()
{
    // Cells leave the manager's list before the layer they point to goes.
    CellList.clear();
}

void TRasterLayer::computeGeometry()
{
    PixelColumns = std::max(1, int(std::ceil(Width)));
    PixelRows = std::max(1, int(std::ceil(Height)));
    const int multiple = RasterPixelTypeInfo(PixelType).cellWidthMultiple;
    CellColumns = (PixelColumns + RasterCellSide - 1) / RasterCellSide;
    CellWidth = (PixelColumns + CellColumns - 1) / CellColumns;
    CellWidth = (CellWidth + multiple - 1) / multiple * multiple;
    CellColumns = (PixelColumns + CellWidth - 1) / CellWidth;
    CellRows = (PixelRows + RasterCellSide - 1) / RasterCellSide;
    CellHeight = (PixelRows + CellRows - 1) / CellRows;
    CellRows = (PixelRows + CellHeight - 1) / CellHeight;
    Stride = int((RasterRowBytes(PixelType, CellWidth) + 3) / 4 * 4);
    CellSize = Stride * CellHeight;
}

void TRasterLayer::CreateCells()
{
    CellList.clear();
    CellList.reserve(std::size_t(CellColumns) * std::size_t(CellRows));
    for (int r = 0; r < CellRows; ++r) {
        for (int c = 0; c < CellColumns; ++c) {
            CellList.push_back(std::make_unique<TRasterCell>(this, c, r));
        }
    }
}

const TRasterPalette& TRasterLayer::EffectivePalette() const
{
    if (HasPalette) {
        return Palette;
    }
    if (!m_defaultPalette) {
        m_defaultPalette = std::make_unique<TRasterPalette>(DefaultRasterPalette(PixelType));
    }
    return *m_defaultPalette;
}

QFile& TRasterLayer::SwapFile()
{
    if (!m_swap) {
        m_swap = CreateTempFile(QStringLiteral("Rst"), QStringLiteral(".Rss"));
        if (!m_swap) {
            throw ERasterError(QStringLiteral("Ошибка записи данных ячейки растра. Возможно рабочий диск переполнен"));
        }
    }
    return *m_swap;
}

// ---------------------------------------------------------------------------
// TRasterManager

TRasterManager::TRasterManager()
    : m_budget(BudgetFor(PhysicalMemory(), m_percent))
{
}

TRasterManager::~TRasterManager() = default;

std::int64_t TRasterManager::PhysicalMemory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && pageSize > 0 ? std::int64_t(pages) * pageSize : 0;
}

std::int64_t TRasterManager::BudgetFor(std::int64_t totalMemory, int percent)
{
    return std::max<std::int64_t>(RasterMinBudget, std::llround(double(totalMemory) / 100.0 * percent));
}

void TRasterManager::SetMemoryPercent(int percent)
{
    percent = std::clamp(percent, 1, 95);
    if (percent == m_percent) {
        return;
    }
    const bool lowered = percent < m_percent;
    m_percent = percent;
    m_budget = BudgetFor(PhysicalMemory(), percent);
    if (lowered) {
        TrimCache();
    }
}

void TRasterManager::SetBudget(std::int64_t bytes)
{
    m_budget = std::max(bytes, RasterMinBudget);
    TrimCache();
}

std::vector<TRasterCell*> TRasterManager::LoadedCells() const
{
    std::vector<TRasterCell*> cells;
    for (TRasterCell* cell = m_first; cell; cell = cell->m_next) {
        cells.push_back(cell);
    }
    return cells;
}

void TRasterManager::unlink(TRasterCell* cell)
{
    (cell->m_prev ? cell->m_prev->m_next : m_first) = cell->m_next;
    (cell->m_next ? cell->m_next->m_prev : m_last) = cell->m_prev;
    cell->m_prev = cell->m_next = nullptr;
}

void TRasterManager::append(TRasterCell* cell)
{
    cell->m_prev = m_last;
    cell->m_next = nullptr;
    (m_last ? m_last->m_next : m_first) = cell;
    m_last = cell;
}

void TRasterManager::TouchCell(TRasterCell* cell)
{
    if (cell->m_buffer) {
        ++m_hits;
        if (cell != m_last) {
            unlink(cell);
            append(cell);
        }
        return;
    }
    ++m_misses;
    // Zeroed: a loader that fills less than the whole buffer leaves no stale memory behind.
    cell->m_buffer.reset(new std::uint8_t[std::size_t(cell->Layer->CellSize)]());
    append(cell);
    ++m_loadedCount;
    m_used += cell->Layer->CellSize;
    TrimCache();
}

void TRasterManager::TrimCache()
{
    TRasterCell* cell = m_first;
    while (cell && m_used > m_budget && m_loadedCount > RasterMinLoadedCells) {
        TRasterCell* next = cell->m_next;
        if (cell->LockCount == 0) {
            cell->Release();
        }
        cell = next;
    }
}

void TRasterManager::FreeCellData(TRasterCell* cell)
{
    if (!cell->m_buffer) {
        return;
    }
    unlink(cell);
    cell->m_buffer.reset();
    --m_loadedCount;
    m_used -= cell->Layer->CellSize;
}

void TRasterManager::AddRaster(TRaster* raster)
{
    m_rasters.push_back(raster);
}

void TRasterManager::RemoveRaster(TRaster* raster)
{
    m_rasters.erase(std::remove(m_rasters.begin(), m_rasters.end(), raster), m_rasters.end());
}

TRasterManager& RasterManager()
{
    if (!s_manager) {
        s_manager = std::make_unique<TRasterManager>();
    }
    return *s_manager;
}
