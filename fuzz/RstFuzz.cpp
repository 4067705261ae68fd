// The reader of rasters from outside: ".rst" files (header, levels, cell
// tables) and every cell block they point to, decoded through zlib, libjpeg,
// libpng, giflib and libtiff; other bytes go to Qt's picture readers. Whatever
// the counts, sizes and offsets, reading must end in a raster or an
// ERasterError; a raster read is drawn and written again.

#include "sx/base/SStreams.h"
#include "sx/compositions/RasterDraw.h"
#include "sx/compositions/RasterFiles.h"
#include "sx/compositions/Rasters.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdint>
#include <memory>

namespace {

// Cells above this size are left undecoded: a file of a few bytes may name
// cells of 64 MiB each, which read in their time but say nothing new.
constexpr std::int64_t DecodedCellLimit = 4 * 1024 * 1024;

void exercise(TRaster& raster)
{
    for (int i = 0; i < raster.LayerCount(); ++i) {
        const TRasterLayer& layer = *raster.Layers(i);
        if (layer.CellSize > DecodedCellLimit) {
            return;
        }
        for (const auto& cell : layer.CellList) {
            cell->Acquire();
        }
    }
    QImage image(64, 48, QImage::Format_ARGB32);
    image.fill(0);
    QPainter painter(&image);
    DrawRasterToGraphics(raster, painter, MakeDestPointsF(0, 0, 64, 5, 3, 48), nullptr,
        MakeRectF(0, 0, raster.Width(), raster.Height()));
    painter.end();
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    try {
        raster.WriteToStream(out, rfRST, false);
    } catch (const ERasterError&) {
        // A damaged cell has nothing to write; the writer says so.
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QGuiApplication application(*argc, *argv);
    RasterPictureAllocationLimit = 64;
    RasterManager().SetBudget(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer file(&bytes);
    file.open(QIODevice::ReadOnly);
    TRaster raster;
    try {
        raster.LoadFromStream(file);
    } catch (const ERasterError&) {
        return 0;
    } catch (const EStreamError&) {
        return 0;
    }
    exercise(raster);
    return 0;
}
