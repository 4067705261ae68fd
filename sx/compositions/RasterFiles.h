#pragma once

// The ".rst" raster file: every resolution level of a TRaster, each cut into
// cells stored on their own (RasterCodecs.h). The reader reads the header,
// the level records and the cell tables only; the cell cache decodes a cell
// the first time it is needed. All integers little-endian.
//
//   offset  size  field
//   0       8     "VELKARST"
//   8       8     int64 size of the whole stream; must equal the stream's size
//   16      4     int32 version (1; older ones read)
//   20      4     int32 width, 1..1,000,000
//   24      4     int32 height, 1..1,000,000
//   28      4     int32 pixel type, 0..16
//   32      4     int32 display type (data rasters: pixel type of layer 1)
//   36      ...   Title, Subject, Author, Rights: int32 byte count + ANSI bytes
//                 int32 layer count
//   per layer:    float32 width, float32 height (0 < side <= 1,000,000)
//                 int32 pixel columns, pixel rows (the sides rounded up)
//                 int32 pixel type, int32 scale (1..1,000,000)
//                 int32 palette count n, int32 palette flags, n x uint32 0xAARRGGBB
//                 int32 cell width, cell height, cell columns, cell rows,
//                 int32 row stride, cell size (= stride x cell height)
//                 int32 compression (0..7)
//                 cell rows x cell columns x {int64 offset, int64 size}
//   then the cell blocks, at the absolute offsets of the tables.
//
// The reader checks every count, size and offset against the level's
// geometry and the stream's size before it allocates anything.

#include <cstdint>

class QIODevice;
class TRaster;

inline constexpr char RstMagic[] = "VELKARST";
inline constexpr int RstMaxLayers = 64;
// The longest side of a cell a file may ask for (the writer's are about
// 1024), and the largest cell buffer: what a decoder allocates for one cell
// stays within a few times 64 MiB.
inline constexpr std::int32_t RstMaxCellSide = 4096;
// The largest cell buffer a file may ask for.
inline constexpr std::int64_t RstMaxCellSize = 64 * 1024 * 1024;

// Reads the header and tables after the magic (the stream stands at offset 8
// of the raster) into the cleared Raster. ERasterError "Файл растра имеет
// неверный формат или поврежден" with its reasons; the raster is left empty.
void ReadRst(TRaster& raster, QIODevice& stream);

// Writes the raster at the stream's position, cutting the stream there.
// ERasterError "Растр пуст. Сохранение невозможно" when empty.
void WriteRst(const TRaster& raster, QIODevice& stream, bool progress);

// The raster units' load step, run when a program using the library loads
// (before its first file dialog): the file manager gets the ".rst" type
// (RegisterRasterFileType) as its picture type, whose masks are the pictures
// the rasters read, and the raster save dialog for it. Returns the type id; a
// second run, or one after the file manager was made anew, finds or makes it again.
int InitializeRasterUnit();
