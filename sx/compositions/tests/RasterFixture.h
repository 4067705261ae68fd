#pragma once

// Helpers of the raster tests: a manager of the test's own (so budgets and
// counters never leak between tests), rasters filled from a function of the
// pixel position, and the pixels of a level read back as ARGB.

#include "sx/compositions/RasterManager.h"
#include "sx/compositions/Rasters.h"

#include <QBuffer>
#include <QString>

#include <functional>
#include <memory>
#include <ostream>
#include <vector>

inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

using TPixelFunction = std::function<std::uint32_t(int x, int y)>;

// Up and down between 0 and 255: no edge anywhere.
inline std::uint32_t Triangle(int v)
{
    v %= 510;
    return std::uint32_t(v < 255 ? v : 509 - v);
}

// A smooth colour ramp, kind to JPEG; opaque.
inline std::uint32_t RampPixel(int x, int y)
{
    return 0xFF000000u | Triangle(x * 2) << 16 | Triangle(y * 3) << 8 | Triangle(x + y);
}

// Writes every pixel of layer 0 (the whole cell rows, beyond the image zero).
inline void FillLayer(TRasterLayer& layer, const TPixelFunction& pixel)
{
    std::vector<std::uint32_t> row(std::size_t(layer.CellWidth));
    for (const auto& cell : layer.CellList) {
        cell->Acquire();
        for (int y = 0; y < layer.CellHeight; ++y) {
            for (int x = 0; x < layer.CellWidth; ++x) {
                const bool inside = x < cell->PixelWidth() && y < cell->PixelHeight();
                row[std::size_t(x)] = inside ? pixel(cell->X + x, cell->Y + y) : 0u;
            }
            RasterPixelsFromArgb(layer.PixelType, layer.EffectivePalette(), row.data(), layer.CellWidth,
                cell->Buffer() + std::size_t(y) * layer.Stride);
        }
        cell->MarkModified();
    }
}

// The pixels of a level, row by row, as ARGB.
inline std::vector<std::uint32_t> LayerPixels(const TRasterLayer& layer)
{
    std::vector<std::uint32_t> pixels(std::size_t(layer.PixelColumns) * std::size_t(layer.PixelRows));
    for (const auto& cell : layer.CellList) {
        cell->Acquire();
        if (!cell->Buffer()) {
            continue;
        }
        for (int y = 0; y < cell->PixelHeight(); ++y) {
            RasterPixelsToArgb(layer.PixelType, layer.EffectivePalette(),
                cell->Buffer() + std::size_t(y) * layer.Stride, 0, cell->PixelWidth(),
                pixels.data() + std::size_t(cell->Y + y) * std::size_t(layer.PixelColumns) + std::size_t(cell->X));
        }
    }
    return pixels;
}

// Bytes of every cell buffer of a level, one after the other.
inline QByteArray LayerBytes(const TRasterLayer& layer)
{
    QByteArray bytes;
    for (const auto& cell : layer.CellList) {
        cell->Acquire();
        if (cell->Buffer()) {
            bytes.append(reinterpret_cast<const char*>(cell->Buffer()), layer.CellSize);
        }
    }
    return bytes;
}

// The ".rst" bytes of a raster.
inline QByteArray RstBytes(const TRaster& raster)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    raster.WriteToStream(buffer, rfRST, false);
    return buffer.data();
}

// A copy read back from its ".rst" bytes, which it owns: its cells are
// decoded, never rendered from the level above.
inline std::unique_ptr<TRaster> RstCopy(const TRaster& source, TRasterManager& manager)
{
    auto file = std::make_unique<QBuffer>();
    file->setData(RstBytes(source));
    file->open(QIODevice::ReadOnly);
    auto raster = std::make_unique<TRaster>(manager);
    raster->LoadFromStreamEx(*file.release(), false, true);
    return raster;
}

// The greatest channel difference of two ARGB pixels.
inline int ChannelDistance(std::uint32_t a, std::uint32_t b)
{
    int worst = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        worst = std::max(worst, std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)));
    }
    return worst;
}
