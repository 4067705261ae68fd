#pragma once

// The cell blocks of ".rst" files: each cell's buffer stored on its own by the
// compression code of its level.
//
//   0 "Без сжатия"        the buffer as it is, CellSize bytes
//   1 "TIFF (CCITT4)"     a 1-bit TIFF image of the cell (libtiff)
//   2 "TIFF (LZW)"        a 4-bit palette TIFF image of the cell (libtiff)
//   3 "GIF"               a GIF image of the cell (giflib)
//   4 "Jpeg (Grayscale)"  a grey JPEG image of the cell (libjpeg)
//   5 "Jpeg (TrueColor)"  a colour JPEG image of the cell
//   6 "PNG"               a PNG image of the cell (libpng); on layer 0 of a
//                         raster with a CellQuality of 0 or more, a JPEG
//   7 "Zlib"              the buffer through zlib (with its header)
//
// Images hold the whole cell, CellWidth x CellHeight. A decoder recognises
// the image by its signature, so a block in another codec than its level
// names still reads, and takes no image larger than the cell.

#include <QByteArray>

#include <cstdint>

class QIODevice;
class QImage;
class TRasterCell;
class TRasterLayer;

// The block of an acquired cell. ERasterError "Ошибка сохранения ячейки
// растра" when the codec fails.
QByteArray EncodeRasterCell(const TRasterLayer& layer, const TRasterCell& cell, int cellQuality);

// Decodes a block into the cell's buffer (acquired, zeroed). ERasterError
// "Данные ячейки растра повреждены и не могут быть загружены" for a block
// that is not an image of the cell.
void DecodeRasterCell(const TRasterLayer& layer, std::uint8_t* buffer, const char* data, std::int64_t size);

// A whole picture as a GIF file (Qt writes none): an indexed picture with its
// own colours, any other through the fixed 256-colour palette. Empty on failure.
QByteArray EncodeGifPicture(const QImage& image);

// A whole picture as a TIFF file with a raster's export options. Compression
// 1..5: none, LZW, CCITT group 3, CCITT group 4, run lengths (PackBits); 0 LZW.
// Bits a pixel 1, 4, 8 (palette indices, a two-colour black and white picture
// as grey), 24 (RGB) or 32 (RGB and alpha). The CCITT codes take bilevel
// pictures only: they are written at 1 bit whatever the bits asked. An indexed
// picture of few enough colours keeps its indices; others are reduced. Empty
// on failure.
QByteArray EncodeTiffPicture(const QImage& image, int compression, int bitsPerPixel);

// The bits a pixel of the first image of a TIFF stream stores (samples times
// bits per sample), which Qt's reader does not tell: it widens 24 bits to 32.
// 0 when libtiff does not open the stream. The stream's position is kept.
int TiffStoredBitsPerPixel(QIODevice& stream);

// Reads the cell's block from the ".rst" source and decodes it.
void DecodeRasterCellBlock(const TRasterLayer& layer, TRasterCell& cell, QIODevice& stream);
