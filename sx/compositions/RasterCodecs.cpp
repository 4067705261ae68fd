/*
 * Turns the cells of a raster level into compressed blocks and back, and encodes whole QImage
 * pictures as GIF or TIFF. When a cell is saved, the level's compression number, its depth and its
 * place among the levels choose the codec. When one is loaded, raw and zlib blocks go by that
 * number and the rest by the signature at the start of the block, with rows reaching the cell's
 * buffer through one sink that converts them to the level's pixel type. Cell functions throw
 * ERasterError on failure, while the picture encoders return an empty array. Library handles are
 * released before an error is raised, so the helpers that use them report through a bool.
 */
#include "sx/compositions/RasterCodecs.h"

#include "sx/compositions/RasterManager.h"

#include <QIODevice>
#include <QImage>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

namespace {

[[noreturn]] void raiseDamaged()
{
    throw ERasterError(QStringLiteral("Данные ячейки растра повреждены и не могут быть загружены"));
}

[[noreturn]] void raiseEncodeFailed()
{
    throw ERasterError(QStringLiteral("Ошибка сохранения ячейки растра"));
}

// Where a decoder puts its rows: palette indices straight into an indexed
// level of the same depth, any other picture as ARGB.
class TCellSink
{
public:
    // Layer and buffer are kept by reference and pointer, so both must outlive the sink. The
    // scratch row holds CellWidth pixels, which is why a decoder must refuse a wider picture
    // before it passes rows on.
    TCellSink(const TRasterLayer& layer, std::uint8_t* buffer)
        : m_layer(layer)
        , m_buffer(buffer)
        , m_argb(std::size_t(layer.CellWidth))
    {
    }
    int width() const { return m_layer.CellWidth; }
    int height() const { return m_layer.CellHeight; }
    int pixelType() const { return m_layer.PixelType; }
    bool takesIndices(int bits) const
    {
        // Types 0 to 5 are the ones treated as indexed here. The depth must match as well, since
        // packed indices of another depth would not line up with the level's bytes.
        return m_layer.PixelType <= 5 && RasterPixelTypeInfo(m_layer.PixelType).bitsPerPixel == bits;
    }
    // No bounds are checked here: y must be below CellHeight. Stride, not the picture's width,
    // separates the rows, so padding at the row ends is stepped over.
    std::uint8_t* row(int y) const { return m_buffer + std::size_t(y) * std::size_t(m_layer.Stride); }
    // Indices of Bits each, packed as the level packs them.
    void putPacked(int y, const std::uint8_t* packed, int count)
    {
        // Copies just the bytes that count pixels occupy at the level's depth, so the source must
        // hold at least that many and the row's padding is left alone.
        std::memcpy(row(y), packed, std::size_t(RasterRowBytes(m_layer.PixelType, count)));
    }
    void putArgb(int y, const std::uint32_t* argb, int count)
    {
        RasterPixelsFromArgb(m_layer.PixelType, m_layer.EffectivePalette(), argb, count, row(y));
    }
    // One index a byte, through Palette when the level has another depth.
    void putIndices(int y, const std::uint8_t* indices, int count, const std::vector<std::uint32_t>& palette)
    {
        // An 8-bit indexed level keeps the index values themselves and the file's palette is not
        // consulted. The colours then come from the level's own palette.
        if (takesIndices(8)) {
            std::memcpy(row(y), indices, std::size_t(count));
            return;
        }
        for (int x = 0; x < count; ++x) {
            // An index beyond the palette becomes opaque black instead of reading past the end.
            // With an empty palette the whole row is black.
            m_argb[std::size_t(x)] = indices[x] < palette.size() ? palette[indices[x]] : 0xFF000000u;
        }
        putArgb(y, m_argb.data(), count);
    }

private:
    const TRasterLayer& m_layer;
    std::uint8_t* m_buffer;
    std::vector<std::uint32_t> m_argb;
};

// The cell's rows as ARGB.
std::vector<std::uint32_t> cellArgb(const TRasterLayer& layer, const std::uint8_t* buffer)
{
    // The result has no padding between rows: row y starts at y * CellWidth pixels, whatever the
    // level's stride is. The encoders that use it rely on this when they compute their own
    // strides.
    std::vector<std::uint32_t> argb(std::size_t(layer.CellWidth) * std::size_t(layer.CellHeight));
    for (int y = 0; y < layer.CellHeight; ++y) {
        RasterPixelsToArgb(layer.PixelType, layer.EffectivePalette(), buffer + std::size_t(y) * layer.Stride, 0,
            layer.CellWidth, argb.data() + std::size_t(y) * layer.CellWidth);
    }
    return argb;
}

// ---------------------------------------------------------------------------
// zlib

QByteArray encodeZlib(const TRasterLayer& layer, const std::uint8_t* buffer)
{
    // compressBound gives the largest size zlib can need for this input, so compress2 cannot run
    // out of room. It then overwrites size with the real length, to which the block is cut.
    uLongf size = compressBound(uLong(layer.CellSize));
    QByteArray block(qsizetype(size), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef*>(block.data()), &size, buffer, uLong(layer.CellSize), Z_DEFAULT_COMPRESSION)
        != Z_OK) {
        raiseEncodeFailed();
    }
    block.truncate(qsizetype(size));
    return block;
}

// The block must unpack to exactly CellSize bytes. Less output fails the comparison with produced,
// and more does not fit the buffer and makes uncompress2 fail. Bytes after the end of the zlib
// stream are ignored, because consumed is not compared with size.
void decodeZlib(const TRasterLayer& layer, std::uint8_t* buffer, const char* data, std::int64_t size)
{
    uLongf produced = uLongf(layer.CellSize);
    uLong consumed = uLong(size);
    if (uncompress2(buffer, &produced, reinterpret_cast<const Bytef*>(data), &consumed) != Z_OK
        || produced != uLongf(layer.CellSize)) {
        raiseDamaged();
    }
}

// ---------------------------------------------------------------------------
// libjpeg, whose errors leave through longjmp: the functions below keep no
// object with a destructor between setjmp and the end.

struct TJpegError
{
    // Must stay the first member: libjpeg only knows a pointer to this manager, and jpegErrorExit
    // casts that pointer back to the whole structure to find the jump buffer.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void jpegErrorExit(j_common_ptr info)
{
    // libjpeg requires that error_exit does not return. The jump lands in the setjmp of the
    // running compress or decompress function, which destroys the codec and returns false.
    std::longjmp(reinterpret_cast<TJpegError*>(info->err)->jump, 1);
}

void jpegSilence(j_common_ptr, int)
{
}

// Grey (1 component) or RGB (3) samples, Width x Height, into a JPEG block.
bool jpegCompress(const std::uint8_t* samples, int width, int height, int components, int quality, unsigned char** out,
    unsigned long* outSize)
{
    jpeg_compress_struct info;
    TJpegError error;
    // The error manager is installed before jpeg_create_compress, because creation can already
    // report an error through it.
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegErrorExit;
    // setjmp returns 0 on the direct call and 1 when jpegErrorExit jumps back, so this branch is
    // the failure exit for every libjpeg call below it.
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, out, outSize);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    // libjpeg's quality runs up to 100, while a caller may pass a whole byte: 180 is used as 100.
    // TRUE limits the quantisation tables to baseline JPEG.
    jpeg_set_quality(&info, std::clamp(quality, 0, 100), TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // The samples are packed without padding, so a row is width * components bytes long.
        // libjpeg advances next_scanline itself after each written row, which ends the loop.
        JSAMPROW row = const_cast<JSAMPROW>(samples + std::size_t(info.next_scanline) * width * components);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

QByteArray encodeJpeg(const TRasterLayer& layer, const std::uint8_t* buffer, bool grey, int quality)
{
    // Going through ARGB lets one path serve every pixel type. Alpha is dropped, as JPEG has no
    // place for it.
    const std::vector<std::uint32_t> argb = cellArgb(layer, buffer);
    const int components = grey ? 1 : 3;
    std::vector<std::uint8_t> samples(argb.size() * std::size_t(components));
    for (std::size_t i = 0; i < argb.size(); ++i) {
        const std::uint32_t c = argb[i];
        if (grey) {
            // Weighted grey in whole numbers: the weights add up to 1000 and the 500 rounds to
            // nearest. Pure red gives (255 * 299 + 500) / 1000 = 76, and white gives exactly 255.
            samples[i] = std::uint8_t(((c >> 16 & 0xFF) * 299 + (c >> 8 & 0xFF) * 587 + (c & 0xFF) * 114 + 500) / 1000);
        } else {
            samples[i * 3] = std::uint8_t(c >> 16);
            samples[i * 3 + 1] = std::uint8_t(c >> 8);
            samples[i * 3 + 2] = std::uint8_t(c);
        }
    }
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    const bool done
        = jpegCompress(samples.data(), layer.CellWidth, layer.CellHeight, components, quality, &out, &outSize);
    // The bytes are copied into the array before the library's buffer is released. That buffer
    // comes from malloc inside jpeg_mem_dest, so it goes back through free and not delete.
    QByteArray block = done ? QByteArray(reinterpret_cast<const char*>(out), qsizetype(outSize)) : QByteArray();
    std::free(out);
    if (!done) {
        raiseEncodeFailed();
    }
    return block;
}

// Decodes into Samples (grey or RGB, as the file has it, Width x Height no
// larger than the bounds, allocated after the header is read).
bool jpegDecompress(const char* data, std::int64_t size, int maxWidth, int maxHeight,
    std::vector<std::uint8_t>& samples, int& width, int& height, int& components)
{
    jpeg_decompress_struct info;
    TJpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegErrorExit;
    // Warnings about doubtful data are swallowed and decoding carries on. Only an error that
    // reaches jpegErrorExit makes the function fail.
    error.manager.emit_message = jpegSilence;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data), static_cast<unsigned long>(size));
    // The size in the header is compared with the bounds before anything is allocated, so a header
    // that claims a huge picture costs no memory.
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || int(info.image_width) > maxWidth
        || int(info.image_height) > maxHeight) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // A grey file stays at one component and any other is requested as RGB. A colour space that
    // libjpeg cannot convert to RGB ends in the error exit.
    info.out_color_space = info.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&info);
    // The output size and the component count are valid only after jpeg_start_decompress, so
    // samples cannot be sized earlier.
    width = int(info.output_width);
    height = int(info.output_height);
    components = info.output_components;
    samples.resize(std::size_t(width) * std::size_t(height) * std::size_t(components));
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = samples.data() + std::size_t(info.output_scanline) * std::size_t(width) * components;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// The picture may be smaller than the cell. It then fills the upper left corner, and the remaining
// bytes of the buffer stay as the caller left them.
void decodeJpeg(TCellSink& sink, const char* data, std::int64_t size)
{
    std::vector<std::uint8_t> samples;
    int width = 0;
    int height = 0;
    int components = 0;
    if (!jpegDecompress(data, size, sink.width(), sink.height(), samples, width, height, components)
        || (components != 1 && components != 3)) {
        raiseDamaged();
    }
    std::vector<std::uint32_t> argb(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* p = samples.data() + std::size_t(y) * std::size_t(width) * components;
        for (int x = 0; x < width; ++x) {
            // The multiplier is components here, so a grey row is read one byte a pixel. With one
            // component green and blue repeat this value, and the pixel is made opaque in both
            // cases.
            const std::uint32_t r = p[x * components];
            const std::uint32_t g = components == 1 ? r : p[x * 3 + 1];
            const std::uint32_t b = components == 1 ? r : p[x * 3 + 2];
            argb[std::size_t(x)] = 0xFF000000u | r << 16 | g << 8 | b;
        }
        sink.putArgb(y, argb.data(), width);
    }
}

// ---------------------------------------------------------------------------
// libpng through its simplified interface, which reports failures in its
// image record instead of jumping.

QByteArray encodePng(const TRasterLayer& layer, const std::uint8_t* buffer)
{
    // The zeroed structure and the version field are what libpng demands before any call of the
    // simplified interface; it refuses an image without them.
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(layer.CellWidth);
    image.height = png_uint_32(layer.CellHeight);
    std::vector<std::uint32_t> argb;
    const void* pixels = buffer;
    // Strides of the simplified interface count components, which are bytes here.
    png_int_32 stride = layer.Stride;
    switch (layer.PixelType) {
    case 5:
        image.format = PNG_FORMAT_GRAY;
        break;
    case 9:
        image.format = PNG_FORMAT_BGR;
        break;
    case 11:
        image.format = PNG_FORMAT_BGRA;
        break;
    default:
        // Every other type through ARGB: indexed levels come back to the same
        // entries, 15- and 16-bit colours to the same bits.
        argb = cellArgb(layer, buffer);
        // An ARGB value 0xAARRGGBB lies in memory as B, G, R, A on a little-endian machine, which
        // is the byte order that this format names.
        image.format = PNG_FORMAT_BGRA;
        pixels = argb.data();
        stride = layer.CellWidth * 4;
        break;
    }
    png_alloc_size_t size = 0;
    // The first pass has no memory to write to and only measures the compressed size. The picture
    // is thus encoded twice, and both passes need the same format, pixels and stride or the
    // measured size would not fit.
    if (!png_image_write_get_memory_size(image, size, 0, pixels, stride, nullptr)) {
        png_image_free(&image);
        raiseEncodeFailed();
    }
    QByteArray block(qsizetype(size), Qt::Uninitialized);
    if (!png_image_write_to_memory(&image, block.data(), &size, 0, pixels, stride, nullptr)) {
        png_image_free(&image);
        raiseEncodeFailed();
    }
    block.truncate(qsizetype(size));
    return block;
}

void decodePng(TCellSink& sink, const char* data, std::int64_t size)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, std::size_t(size))) {
        raiseDamaged();
    }
    // The bounds are checked while only the header has been read. From here on a failure must free
    // the image, because libpng keeps its reader inside the structure until the read is finished.
    if (int(image.width) > sink.width() || int(image.height) > sink.height() || image.width == 0) {
        png_image_free(&image);
        raiseDamaged();
    }
    const bool grey = sink.pixelType() == 5;
    // Must be set before PNG_IMAGE_SIZE, which computes the buffer from the output format: a 100 x
    // 50 picture takes 5000 bytes as grey and 20000 as BGRA.
    image.format = grey ? PNG_FORMAT_GRAY : PNG_FORMAT_BGRA;
    const std::size_t width = image.width;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    // An image with alpha is put on black when the level keeps none.
    png_color background {0, 0, 0};
    // A stride of 0 asks for rows without padding, which the row offsets below depend on. When
    // this call succeeds it also releases the reader, so the normal path has no png_image_free.
    if (!png_image_finish_read(&image, &background, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        raiseDamaged();
    }
    std::vector<std::uint32_t> argb(width);
    for (png_uint_32 y = 0; y < image.height; ++y) {
        if (grey) {
            std::memcpy(sink.row(int(y)), pixels.data() + y * width, width);
            continue;
        }
        // The copy into 32-bit values avoids treating a byte buffer as an array of integers. The
        // bytes B, G, R, A become 0xAARRGGBB on a little-endian machine.
        std::memcpy(argb.data(), pixels.data() + y * width * 4, width * 4);
        sink.putArgb(int(y), argb.data(), int(width));
    }
}

// ---------------------------------------------------------------------------
// GIF

struct TMemoryReader
{
    // The block is borrowed and not copied, so it must stay alive until the GIF is closed.
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position;
};

int gifRead(GifFileType* gif, GifByteType* bytes, int count)
{
    auto* reader = static_cast<TMemoryReader*>(gif->UserData);
    // Position never passes size, so the subtraction cannot wrap. At the end of the block the
    // result is a short count or 0, which giflib takes as a read failure.
    const std::size_t n = std::min(std::size_t(std::max(count, 0)), reader->size - reader->position);
    std::memcpy(bytes, reader->data + reader->position, n);
    reader->position += n;
    return int(n);
}

int gifWrite(GifFileType* gif, const GifByteType* bytes, int count)
{
    static_cast<QByteArray*>(gif->UserData)->append(reinterpret_cast<const char*>(bytes), count);
    return count;
}

QByteArray encodeGif(const TRasterLayer& layer, const std::uint8_t* buffer)
{
    const TRasterPalette& palette = layer.EffectivePalette();
    // Entries that the palette lacks stay black. The table is always written with 256 colours,
    // because a GIF colour table has a power of two as its length and the image is declared with 8
    // bits.
    GifColorType colours[256] {};
    for (std::size_t i = 0; i < 256 && i < palette.entries.size(); ++i) {
        colours[i] = {GifByteType(palette.entries[i] >> 16), GifByteType(palette.entries[i] >> 8),
            GifByteType(palette.entries[i])};
    }
    QByteArray block;
    int error = 0;
    GifFileType* gif = EGifOpen(&block, gifWrite, &error);
    if (!gif) {
        raiseEncodeFailed();
    }
    ColorMapObject* map = GifMakeMapObject(256, colours);
    bool done = map && EGifPutScreenDesc(gif, layer.CellWidth, layer.CellHeight, 8, 0, map) == GIF_OK
        && EGifPutImageDesc(gif, 0, 0, layer.CellWidth, layer.CellHeight, false, nullptr) == GIF_OK;
    // Levels of 8 bits take their rows as they are; others go through ARGB to the nearest entry.
    std::vector<std::uint8_t> line(static_cast<std::size_t>(layer.CellWidth));
    std::vector<std::uint32_t> argb(static_cast<std::size_t>(layer.CellWidth));
    for (int y = 0; done && y < layer.CellHeight; ++y) {
        // Rows are handed over one at a time because the level's stride may be longer than the
        // width, and the GIF must not receive the padding.
        const std::uint8_t* row = buffer + std::size_t(y) * layer.Stride;
        if (RasterPixelTypeInfo(layer.PixelType).bitsPerPixel == 8 && layer.PixelType <= 5) {
            std::memcpy(line.data(), row, line.size());
        } else {
            RasterPixelsToArgb(layer.PixelType, palette, row, 0, layer.CellWidth, argb.data());
            RasterPixelsFromArgb(2, palette.entries.size() == 256 ? palette : DefaultRasterPalette(2), argb.data(),
                layer.CellWidth, line.data());
        }
        done = EGifPutLine(gif, line.data(), layer.CellWidth) == GIF_OK;
    }
    GifFreeMapObject(map);
    // The close stands before done in the condition so that it runs even after a failed row. It
    // also writes the end of the file, so its own result counts towards success.
    done = EGifCloseFile(gif, &error) == GIF_OK && done;
    if (!done) {
        raiseEncodeFailed();
    }
    return block;
}

// The first image of the file, row by row; no image larger than the cell.
bool gifDecode(TCellSink& sink, GifFileType* gif)
{
    GifRecordType record;
    // Skips everything before the first image. An extension consists of a chain of sub-blocks that
    // has to be read to its end, a null pointer, before the next record type can be asked for.
    do {
        if (DGifGetRecordType(gif, &record) != GIF_OK) {
            return false;
        }
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* extension = nullptr;
            if (DGifGetExtension(gif, &code, &extension) != GIF_OK) {
                return false;
            }
            while (extension) {
                if (DGifGetExtensionNext(gif, &extension) != GIF_OK) {
                    return false;
                }
            }
        }
    } while (record != IMAGE_DESC_RECORD_TYPE && record != TERMINATE_RECORD_TYPE);
    // Reaching the terminator first means that the file holds no image, which counts as damaged.
    // After DGifGetImageDesc the placement, size and local colour map are in gif->Image.
    if (record != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) != GIF_OK) {
        return false;
    }
    const GifImageDesc& desc = gif->Image;
    // The offset is part of the check, because rows are written at Top and pixels at Left. In a
    // cell 100 wide, an image 60 wide at Left 50 is refused, as 110 exceeds 100.
    if (desc.Left < 0 || desc.Top < 0 || desc.Width <= 0 || desc.Height <= 0 || desc.Left + desc.Width > sink.width()
        || desc.Top + desc.Height > sink.height()) {
        return false;
    }
    // A colour map of the image itself takes precedence over the one of the screen. With neither,
    // the palette stays empty.
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    std::vector<std::uint32_t> palette;
    if (map) {
        for (int i = 0; i < map->ColorCount; ++i) {
            const GifColorType& c = map->Colors[i];
            palette.push_back(0xFF000000u | std::uint32_t(c.Red) << 16 | std::uint32_t(c.Green) << 8 | c.Blue);
        }
    }
    std::vector<std::uint8_t> line(static_cast<std::size_t>(desc.Width));
    std::vector<int> order(static_cast<std::size_t>(desc.Height));
    if (desc.Interlace) {
        int next = 0;
        // The four passes of an interlaced GIF as first row and step. For a height of 10 the rows
        // arrive in the order 0, 8, 4, 2, 6, 1, 3, 5, 7, 9. Each row appears once, so next ends at
        // the height and order is filled exactly.
        for (const auto& [start, step] : {std::pair {0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
            for (int y = start; y < desc.Height; y += step) {
                order[std::size_t(next++)] = y;
            }
        }
    } else {
        for (int y = 0; y < desc.Height; ++y) {
            order[std::size_t(y)] = y;
        }
    }
    // A placed image starts at its offset; the rest of the cell stays zero.
    std::vector<std::uint8_t> full(static_cast<std::size_t>(desc.Left + desc.Width));
    for (int i = 0; i < desc.Height; ++i) {
        if (DGifGetLine(gif, line.data(), desc.Width) != GIF_OK) {
            return false;
        }
        // With Left 3 and Width 5 the row has 8 entries: three zeros and then the five decoded
        // indices. The zeros are written again for each row, since the sink starts a row at the
        // left edge of the cell.
        std::memcpy(full.data() + desc.Left, line.data(), line.size());
        sink.putIndices(desc.Top + order[std::size_t(i)], full.data(), int(full.size()), palette);
    }
    return true;
}

void decodeGif(TCellSink& sink, const char* data, std::int64_t size)
{
    TMemoryReader reader {reinterpret_cast<const std::uint8_t*>(data), std::size_t(size), 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, gifRead, &error);
    if (!gif) {
        raiseDamaged();
    }
    // gifDecode returns a flag instead of throwing, so the file can be closed here before the
    // error is raised.
    const bool done = gifDecode(sink, gif);
    DGifCloseFile(gif, &error);
    if (!done) {
        raiseDamaged();
    }
}

// ---------------------------------------------------------------------------
// libtiff over a block in memory

struct TTiffMemory
{
    // Set when a file is being written and null when one is read; tiffWrite refuses to write
    // without it.
    QByteArray* out = nullptr; // writing
    const char* data = nullptr; // reading
    // The end of the readable data, or the current length of the written block, which tiffWrite
    // keeps in step. SEEK_END and tiffSize rely on it.
    std::int64_t size = 0;
    std::int64_t position = 0;
};

tsize_t tiffRead(thandle_t handle, tdata_t bytes, tsize_t count)
{
    auto* memory = static_cast<TTiffMemory*>(handle);
    // A seek may leave the position beyond the end. The available count is then held at 0, so
    // nothing is copied and the library sees the end of the data.
    const std::int64_t available = std::max<std::int64_t>(0, memory->size - memory->position);
    const std::int64_t n = std::min<std::int64_t>(count, available);
    if (n > 0) {
        std::memcpy(bytes, memory->data + memory->position, std::size_t(n));
        memory->position += n;
    }
    return tsize_t(n);
}

tsize_t tiffWrite(thandle_t handle, tdata_t bytes, tsize_t count)
{
    auto* memory = static_cast<TTiffMemory*>(handle);
    if (!memory->out || count < 0) {
        return 0;
    }
    // libtiff goes back to fill in offsets in parts it has already written, so a write may land in
    // the middle. With 100 bytes stored, 4 bytes at position 8 end at 12 and the block keeps its
    // 100 bytes.
    const std::int64_t end = memory->position + count;
    if (end > memory->out->size()) {
        memory->out->resize(qsizetype(end));
    }
    std::memcpy(memory->out->data() + memory->position, bytes, std::size_t(count));
    memory->position = end;
    memory->size = memory->out->size();
    return count;
}

toff_t tiffSeek(thandle_t handle, toff_t offset, int whence)
{
    auto* memory = static_cast<TTiffMemory*>(handle);
    std::int64_t base = 0;
    if (whence == SEEK_CUR) {
        base = memory->position;
    } else if (whence == SEEK_END) {
        base = memory->size;
    }
    // The library's offset type is unsigned, so a backward step arrives as a huge number and the
    // cast makes it negative again: from position 10, a step of -4 gives 6. Targets past the end
    // are allowed up to 2 to the 40th, and beyond that the seek fails.
    const std::int64_t target = base + std::int64_t(offset);
    if (target < 0 || target > (std::int64_t(1) << 40)) {
        return toff_t(-1);
    }
    memory->position = target;
    return toff_t(target);
}

int tiffClose(thandle_t)
{
    // Nothing to release: the memory structure and its block belong to the function that opened
    // the TIFF.
    return 0;
}
toff_t tiffSize(thandle_t handle)
{
    return toff_t(static_cast<TTiffMemory*>(handle)->size);
}
int tiffMap(thandle_t, tdata_t*, toff_t*)
{
    // 0 tells libtiff that the data cannot be mapped, so it uses the read and seek functions
    // instead.
    return 0;
}
void tiffUnmap(thandle_t, tdata_t, toff_t)
{
}

void silenceTiff()
{
    // A static initialised by a call runs once, even with several threads. The handlers belong to
    // the whole process, so other users of libtiff in the program lose their messages too.
    static const bool silenced = [] {
        // The library's own messages would go to the terminal; a failure is reported by its result.
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)silenced;
}

TIFF* openTiff(TTiffMemory& memory, const char* mode)
{
    silenceTiff();
    // The TIFF keeps the address of memory and calls back with it, so the structure must live
    // until TIFFClose. The name only serves for messages.
    return TIFFClientOpen(
        "cell", mode, &memory, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, tiffMap, tiffUnmap);
}

// libtiff over a device, read only, from the device's position on.
struct TTiffDevice
{
    QIODevice* device = nullptr;
    // The device position at which the TIFF begins. The offsets inside a TIFF count from its own
    // start, so each position is shifted by this value.
    qint64 base = 0;
};

tsize_t tiffDeviceRead(thandle_t handle, tdata_t bytes, tsize_t count)
{
    auto* tiff = static_cast<TTiffDevice*>(handle);
    // read returns -1 on an error, which is passed on as 0 bytes.
    const qint64 got = tiff->device->read(static_cast<char*>(bytes), count);
    return tsize_t(std::max<qint64>(got, 0));
}

tsize_t tiffDeviceWrite(thandle_t, tdata_t, tsize_t)
{
    return 0;
}

toff_t tiffDeviceSeek(thandle_t handle, toff_t offset, int whence)
{
    auto* tiff = static_cast<TTiffDevice*>(handle);
    qint64 base = 0;
    if (whence == SEEK_CUR) {
        base = tiff->device->pos() - tiff->base;
    } else if (whence == SEEK_END) {
        base = tiff->device->size() - tiff->base;
    }
    // Works in positions of the TIFF and adds the base only for the device. With base 100, offset
    // 8 moves the device to 108 and returns 8.
    const qint64 target = base + qint64(offset);
    if (target < 0 || !tiff->device->seek(tiff->base + target)) {
        return toff_t(-1);
    }
    return toff_t(target);
}

toff_t tiffDeviceSize(thandle_t handle)
{
    auto* tiff = static_cast<TTiffDevice*>(handle);
    return toff_t(std::max<qint64>(tiff->device->size() - tiff->base, 0));
}

// Bits 1 (CCITT4) or 4 (LZW with a palette) a pixel, from a level of that depth.
QByteArray encodeTiff(const TRasterLayer& layer, const std::uint8_t* buffer, int bits)
{
    QByteArray block;
    TTiffMemory memory;
    memory.out = &block;
    TIFF* tiff = openTiff(memory, "w");
    if (!tiff) {
        raiseEncodeFailed();
    }
    const TRasterPalette& palette = layer.EffectivePalette();
    // A 4-bit colour map has 16 entries for each channel. The 1-bit branch leaves these arrays
    // unused.
    std::vector<std::uint16_t> red(16), green(16), blue(16);
    bool done = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, std::uint32_t(layer.CellWidth))
        && TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, std::uint32_t(layer.CellHeight))
        && TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, std::uint16_t(bits))
        && TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(1))
        && TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG)
        && TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB)
        && TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, std::uint32_t(layer.CellHeight));
    if (bits == 1) {
        // The bits are the level's palette indices as they are.
        done = done && TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK)
            && TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    } else {
        for (std::size_t i = 0; i < 16; ++i) {
            const std::uint32_t c = i < palette.entries.size() ? palette.entries[i] : 0;
            // Spreads 8 bits over the 16 that a TIFF colour map stores: 255 * 257 = 65535 and 0x80
            // becomes 0x8080. Taking the upper byte on reading gives the same value back.
            red[i] = std::uint16_t((c >> 16 & 0xFF) * 257);
            green[i] = std::uint16_t((c >> 8 & 0xFF) * 257);
            blue[i] = std::uint16_t((c & 0xFF) * 257);
        }
        done = done && TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE)
            && TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data())
            && TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    }
    std::vector<std::uint8_t> line(static_cast<std::size_t>(RasterRowBytes(bits == 1 ? 0 : 1, layer.CellWidth)));
    for (int y = 0; done && y < layer.CellHeight; ++y) {
        // The scanline function takes a pointer to writable memory, while the cell's buffer is
        // const, so each row passes through a copy. The copy also leaves out the padding of the
        // stride.
        std::memcpy(line.data(), buffer + std::size_t(y) * layer.Stride, line.size());
        done = TIFFWriteScanline(tiff, line.data(), std::uint32_t(y), 0) == 1;
    }
    // TIFFClose returns nothing, so the flush before it is the last chance to learn that writing
    // failed. The block may be used only after the close.
    done = done && TIFFFlush(tiff) == 1;
    TIFFClose(tiff);
    if (!done) {
        raiseEncodeFailed();
    }
    return block;
}

bool tiffDecode(TCellSink& sink, TIFF* tiff)
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Both tags must be present. The limits are checked before any buffer is sized from them, and
    // zero is refused as well.
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height)
        || width == 0 || height == 0 || width > std::uint32_t(sink.width()) || height > std::uint32_t(sink.height())) {
        return false;
    }
    std::uint16_t bits = 1;
    std::uint16_t samples = 1;
    // This is the value that stays in force when the file has no photometric tag, since
    // TIFFGetField leaves the variable alone then.
    std::uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    // Pictures of one sample with 1, 4 or 8 bits, stored in strips, are read as indices, so that a
    // level of the same depth can get them back unchanged. Everything else, tiled files included,
    // goes through the library's RGBA reader further down.
    const bool indexed = samples == 1 && planar == PLANARCONFIG_CONTIG && (bits == 1 || bits == 4 || bits == 8)
        && (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE
            || photometric == PHOTOMETRIC_PALETTE)
        && !TIFFIsTiled(tiff);
    if (indexed) {
        const std::uint32_t count = 1u << bits;
        std::vector<std::uint32_t> palette(count);
        std::uint16_t* red = nullptr;
        std::uint16_t* green = nullptr;
        std::uint16_t* blue = nullptr;
        if (photometric == PHOTOMETRIC_PALETTE) {
            if (!TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue)) {
                return false;
            }
            for (std::uint32_t i = 0; i < count; ++i) {
                // The map holds 16 bits a channel, of which the upper 8 are kept.
                palette[i] = 0xFF000000u | std::uint32_t(red[i] >> 8) << 16 | std::uint32_t(green[i] >> 8) << 8
                    | std::uint32_t(blue[i] >> 8);
            }
        } else {
            for (std::uint32_t i = 0; i < count; ++i) {
                // An even ramp from 0 to 255: at 4 bits index 5 gives 5 * 255 / 15 = 85, and at 1
                // bit the two entries are 0 and 255. When white is the zero value the ramp is
                // turned round, so index 5 becomes 170.
                std::uint32_t grey = i * 255 / (count - 1);
                if (photometric == PHOTOMETRIC_MINISWHITE) {
                    grey = 255 - grey;
                }
                palette[i] = 0xFF000000u | grey * 0x010101u;
            }
        }
        const tmsize_t lineSize = TIFFScanlineSize(tiff);
        // Ties the library's row length to the one that the sink copies. putPacked reads that many
        // bytes from line, so a file with another length must not get further.
        if (lineSize != RasterRowBytes(bits == 1 ? 0 : bits == 4 ? 1 : 2, width)) {
            return false;
        }
        std::vector<std::uint8_t> line(static_cast<std::size_t>(lineSize));
        std::vector<std::uint8_t> indices(width);
        // Bits that the level stores as they come: its own depth, and white as 1.
        const bool straight = sink.takesIndices(bits) && photometric != PHOTOMETRIC_MINISWHITE;
        for (std::uint32_t y = 0; y < height; ++y) {
            if (TIFFReadScanline(tiff, line.data(), y, 0) != 1) {
                return false;
            }
            if (straight) {
                // Only the indices travel here; the palette built above is not used, and the level
                // shows them through its own.
                sink.putPacked(int(y), line.data(), int(width));
                continue;
            }
            for (std::uint32_t x = 0; x < width; ++x) {
                // The leftmost pixel sits in the highest bits. At 4 bits pixel 5 is the lower half
                // of byte 2, and at 1 bit pixel 10 is byte 1 shifted right by 5.
                indices[x] = bits == 8 ? line[x]
                    : bits == 4        ? std::uint8_t((x & 1) ? line[x >> 1] & 0x0F : line[x >> 1] >> 4)
                                       : std::uint8_t(line[x >> 3] >> (7 - (x & 7)) & 1);
            }
            sink.putIndices(int(y), indices.data(), int(width), palette);
        }
        return true;
    }
    std::vector<std::uint32_t> rgba(std::size_t(width) * height);
    // The orientation asks for the top row first; libtiff's plain RGBA reader would start at the
    // bottom. The last argument, 0, lets the library go on after an error in the data instead of
    // stopping.
    if (!TIFFReadRGBAImageOriented(tiff, width, height, rgba.data(), ORIENTATION_TOPLEFT, 0)) {
        return false;
    }
    std::vector<std::uint32_t> argb(width);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t c = rgba[std::size_t(y) * width + x];
            // libtiff packs its pixels with red in the lowest byte, so red and blue have to change
            // places for ARGB.
            argb[x] = std::uint32_t(TIFFGetA(c)) << 24 | std::uint32_t(TIFFGetR(c)) << 16
                | std::uint32_t(TIFFGetG(c)) << 8 | std::uint32_t(TIFFGetB(c));
        }
        sink.putArgb(int(y), argb.data(), int(width));
    }
    return true;
}

void decodeTiff(TCellSink& sink, const char* data, std::int64_t size)
{
    TTiffMemory memory;
    memory.data = data;
    memory.size = size;
    // The m in the mode turns memory mapping off, in line with tiffMap, and the data comes through
    // tiffRead.
    TIFF* tiff = openTiff(memory, "rm");
    if (!tiff) {
        raiseDamaged();
    }
    const bool done = tiffDecode(sink, tiff);
    TIFFClose(tiff);
    if (!done) {
        raiseDamaged();
    }
}

bool startsWith(const char* data, std::int64_t size, const char* magic, std::size_t length)
{
    // The length is passed in because the TIFF signatures contain a zero byte, at which a string
    // function would stop. A block shorter than the signature does not match and is not read.
    return size >= std::int64_t(length) && std::memcmp(data, magic, length) == 0;
}

} // namespace

QByteArray EncodeRasterCell(const TRasterLayer& layer, const TRasterCell& cell, int cellQuality)
{
    const std::uint8_t* buffer = cell.Buffer();
    if (!buffer) {
        // A damaged cell has nothing to write; saving it would lose it silently.
        throw ERasterError(QStringLiteral("Ошибка сохранения ячейки растра"));
    }
    const int bits = RasterPixelTypeInfo(layer.PixelType).bitsPerPixel;
    // The number alone does not fix the file format: 1 and 2 give a TIFF at their matching depth
    // and a PNG otherwise. DecodeRasterCell therefore looks at the signature, and a new format
    // added here needs its signature there.
    switch (layer.Compression) {
    case 0:
        return QByteArray(reinterpret_cast<const char*>(buffer), layer.CellSize);
    case 1:
        if (bits == 1) {
            return encodeTiff(layer, buffer, 1);
        }
        return encodePng(layer, buffer);
    case 2:
        if (bits == 4 && layer.PixelType <= 5) {
            return encodeTiff(layer, buffer, 4);
        }
        return encodePng(layer, buffer);
    case 3:
        return encodeGif(layer, buffer);
    case 4:
        // The first level, index 0, is stored at quality 75 and the levels after it at 25.
        return encodeJpeg(layer, buffer, true, layer.Index == 0 ? 75 : 25);
    case 5:
        return encodeJpeg(layer, buffer, false, layer.Index == 0 ? 75 : 25);
    case 6:
        // A quality of zero or more turns a cell of the first level into a JPEG, grey for pixel
        // type 5. A negative one, or a later level, gives a PNG. Only the low byte counts, so 346
        // means 90.
        if (layer.Index == 0 && cellQuality >= 0) {
            return encodeJpeg(layer, buffer, layer.PixelType == 5, cellQuality & 0xFF);
        }
        return encodePng(layer, buffer);
    default:
        // Compression 7 arrives here, the number for which DecodeRasterCell expects a zlib stream.
        return encodeZlib(layer, buffer);
    }
}

void DecodeRasterCell(const TRasterLayer& layer, std::uint8_t* buffer, const char* data, std::int64_t size)
{
    // Raw blocks are handled before any signature is looked at, because pixel data may happen to
    // begin with the same bytes as a picture file. Extra bytes after CellSize are ignored, while a
    // shorter block is damaged.
    if (layer.Compression == 0) {
        if (size < layer.CellSize) {
            raiseDamaged();
        }
        std::memcpy(buffer, data, std::size_t(layer.CellSize));
        return;
    }
    if (layer.Compression == 7) {
        decodeZlib(layer, buffer, data, size);
        return;
    }
    // The remaining formats may hold a picture smaller than the cell, and its decoder then writes
    // only its own rows and columns. A caller that needs defined contents elsewhere must fill the
    // buffer first.
    TCellSink sink(layer, buffer);
    if (startsWith(data, size, "\x89PNG", 4)) {
        decodePng(sink, data, size);
    } else if (startsWith(data, size, "\xFF\xD8", 2)) {
        decodeJpeg(sink, data, size);
    } else if (startsWith(data, size, "GIF8", 4)) {
        decodeGif(sink, data, size);
    } else if (startsWith(data, size, "II*\0", 4) || startsWith(data, size, "MM\0*", 4)) {
        decodeTiff(sink, data, size);
    } else {
        raiseDamaged();
    }
}

QByteArray EncodeGifPicture(const QImage& picture)
{
    QList<QRgb> table;
    for (const std::uint32_t entry : DefaultRasterPalette(2).entries) {
        table.push_back(QRgb(entry));
    }
    // A picture that is already indexed keeps its own colours and indices. Any other is matched to
    // the fixed 256-entry palette without dithering. A null picture comes out null and is caught
    // by the next check.
    const QImage image = picture.format() == QImage::Format_Indexed8 && picture.colorCount() <= 256
        ? picture
        : picture.convertToFormat(QImage::Format_Indexed8, table, Qt::ThresholdDither | Qt::AvoidDither);
    // GIF stores width and height in 16 bits, so 65535 is the largest side it can express.
    if (image.isNull() || image.width() > 65535 || image.height() > 65535) {
        return QByteArray();
    }
    GifColorType colours[256] {};
    for (int i = 0; i < image.colorCount() && i < 256; ++i) {
        const QRgb c = image.color(i);
        colours[i] = {GifByteType(qRed(c)), GifByteType(qGreen(c)), GifByteType(qBlue(c))};
    }
    QByteArray bytes;
    int error = 0;
    GifFileType* gif = EGifOpen(&bytes, gifWrite, &error);
    if (!gif) {
        return QByteArray();
    }
    ColorMapObject* map = GifMakeMapObject(256, colours);
    bool done = map && EGifPutScreenDesc(gif, image.width(), image.height(), 8, 0, map) == GIF_OK
        && EGifPutImageDesc(gif, 0, 0, image.width(), image.height(), false, nullptr) == GIF_OK;
    for (int y = 0; done && y < image.height(); ++y) {
        // Rows are fetched singly because QImage pads its scanlines to 4 bytes: a picture 10 wide
        // has rows of 12. The cast is needed because giflib's parameter is not const.
        done = EGifPutLine(gif, const_cast<GifPixelType*>(image.constScanLine(y)), image.width()) == GIF_OK;
    }
    GifFreeMapObject(map);
    done = EGifCloseFile(gif, &error) == GIF_OK && done;
    return done ? bytes : QByteArray();
}

namespace {

// The picture at the bits of a TIFF export: its rows (packed as TIFF packs
// them), the photometric interpretation and, for a palette, its colours.
struct TTiffPicture
{
    // For the indexed depths tiffPicture delivers one byte a pixel, including 1 and 4 bits;
    // tiffRow packs them afterwards.
    QImage image; // Mono, Indexed8, RGB888 or RGBA8888
    int bits = 0;
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    QList<QRgb> palette;
};

// Chooses pixels and palette so that existing indices survive where they fit the depth. Bilevel
// overrides the requested bits with 1. The image in the result is null when a conversion failed,
// and the caller tests for that.
TTiffPicture tiffPicture(const QImage& picture, int bits, bool bilevel)
{
    TTiffPicture result;
    result.bits = bilevel ? 1 : bits;
    const bool indexed = picture.format() == QImage::Format_Indexed8;
    const QRgb black = qRgb(0, 0, 0);
    const QRgb white = qRgb(255, 255, 255);
    switch (result.bits) {
    case 1:
        if (indexed && picture.colorCount() <= 2) {
            QList<QRgb> table = picture.colorTable();
            // A table of one colour gets black as its second entry, so that both entries can be
            // compared below.
            while (table.size() < 2) {
                table.push_back(black);
            }
            result.image = picture;
            if (bilevel) {
                // A CCITT picture has no palette: the darker entry is black.
                result.photometric
                    = qGray(table[0]) <= qGray(table[1]) ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE;
            } else if ((table[0] & 0xFFFFFF) == 0 && (table[1] & 0xFFFFFF) == 0xFFFFFF) {
                // Black and white in either order need no palette, only the matching
                // interpretation of the zero bit. The alpha byte is masked out of the comparison.
                // Any other pair, such as red and white, is stored with a palette of two.
                result.photometric = PHOTOMETRIC_MINISBLACK;
            } else if ((table[0] & 0xFFFFFF) == 0xFFFFFF && (table[1] & 0xFFFFFF) == 0) {
                result.photometric = PHOTOMETRIC_MINISWHITE;
            } else {
                result.photometric = PHOTOMETRIC_PALETTE;
                result.palette = table;
            }
        } else {
            // Anything else is reduced to index 0 for black and 1 for white, which is what the
            // interpretation set next says.
            result.image = picture.convertToFormat(QImage::Format_Indexed8, {black, white}, Qt::ThresholdDither);
            result.photometric = PHOTOMETRIC_MINISBLACK;
        }
        break;
    case 4:
    case 8: {
        const int colours = 1 << result.bits;
        // A smaller palette fits as it is: 10 colours go into 4 bits without any conversion, and
        // 17 do not.
        if (indexed && picture.colorCount() <= colours) {
            result.image = picture;
        } else if (result.bits == 4 || picture.isGrayscale()) {
            // The fixed 16-colour or grey palettes of the raster levels.
            const int type = result.bits == 4 ? (picture.isGrayscale() ? 4 : 1) : 5;
            QList<QRgb> table;
            for (const std::uint32_t entry : DefaultRasterPalette(type).entries) {
                table.push_back(QRgb(entry));
            }
            result.image = picture.convertToFormat(QImage::Format_Indexed8, table, Qt::ThresholdDither);
        } else {
            // Qt keeps up to 256 colours exactly and reduces more.
            result.image = picture.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
        }
        result.photometric = PHOTOMETRIC_PALETTE;
        result.palette = result.image.colorTable();
        // A TIFF colour map has one entry for each possible index, and the library reads that
        // many. An 8-bit picture with 200 colours gets 56 black ones, without which the read would
        // run past the end.
        while (result.palette.size() < colours) {
            result.palette.push_back(black);
        }
        break;
    }
    case 32:
        result.image = picture.convertToFormat(QImage::Format_RGBA8888);
        break;
    default:
        // Every depth other than 1, 4, 8 and 32 ends up here, so a request for 16 is written as
        // 24. The bits are corrected because the caller derives the sample count from them.
        result.bits = 24;
        result.image = picture.convertToFormat(QImage::Format_RGB888);
        break;
    }
    return result;
}

// A row of the picture as the TIFF stores it.
void tiffRow(const TTiffPicture& picture, int y, std::vector<std::uint8_t>& line)
{
    const uchar* row = picture.image.constScanLine(y);
    const int width = picture.image.width();
    switch (picture.bits) {
    case 1:
        // The line is reused from row to row and the pixels are added with OR, so bits of the
        // previous row would show through without this.
        std::fill(line.begin(), line.end(), std::uint8_t(0));
        for (int x = 0; x < width; ++x) {
            // The first pixel takes the highest bit: pixel 10 goes to byte 1, shifted left by 5.
            line[std::size_t(x >> 3)] |= std::uint8_t((row[x] & 1) << (7 - (x & 7)));
        }
        break;
    case 4:
        std::fill(line.begin(), line.end(), std::uint8_t(0));
        for (int x = 0; x < width; ++x) {
            // Even pixels take the upper half of the byte and odd ones the lower, the same order
            // that tiffDecode unpacks.
            line[std::size_t(x >> 1)] |= std::uint8_t((row[x] & 0x0F) << ((x & 1) ? 0 : 4));
        }
        break;
    default:
        // The line is sized to the picture's real bytes, so the padding of the QImage row is left
        // out.
        std::memcpy(line.data(), row, line.size());
        break;
    }
}

} // namespace

QByteArray EncodeTiffPicture(const QImage& image, int compression, int bitsPerPixel)
{
    // Indexed by the compression argument, hence the range check from 0 to 5 below. Both 0 and 2
    // mean LZW. With 3 and 4, the CCITT kinds, the picture becomes bilevel whatever bitsPerPixel
    // says.
    static constexpr std::uint16_t codes[] = {COMPRESSION_LZW, COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_CCITTFAX3,
        COMPRESSION_CCITTFAX4, COMPRESSION_PACKBITS};
    if (image.isNull() || compression < 0 || compression > 5) {
        return QByteArray();
    }
    const std::uint16_t code = codes[compression];
    const TTiffPicture picture
        = tiffPicture(image, bitsPerPixel, code == COMPRESSION_CCITTFAX3 || code == COMPRESSION_CCITTFAX4);
    if (picture.image.isNull()) {
        return QByteArray();
    }
    QByteArray bytes;
    TTiffMemory memory;
    memory.out = &bytes;
    TIFF* tiff = openTiff(memory, "w");
    if (!tiff) {
        return QByteArray();
    }
    const int samples = picture.bits == 24 ? 3 : picture.bits == 32 ? 4 : 1;
    // The order matters at the end of the chain: TIFFDefaultStripSize works from the row length
    // and the compression, so size, bits, samples and compression must be set before it is called.
    bool done = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, std::uint32_t(image.width()))
        && TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, std::uint32_t(image.height()))
        && TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, std::uint16_t(samples == 1 ? picture.bits : 8))
        && TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(samples))
        && TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG)
        && TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, picture.photometric) && TIFFSetField(tiff, TIFFTAG_COMPRESSION, code)
        && TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
    if (samples == 4) {
        // The fourth sample is declared as alpha that is not multiplied into the colours, which is
        // how Format_RGBA8888 holds it.
        const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        done = done && TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, std::uint16_t(1), extra);
    }
    if (picture.photometric == PHOTOMETRIC_PALETTE) {
        std::vector<std::uint16_t> red, green, blue;
        for (const QRgb colour : picture.palette) {
            red.push_back(std::uint16_t(qRed(colour) * 257));
            green.push_back(std::uint16_t(qGreen(colour) * 257));
            blue.push_back(std::uint16_t(qBlue(colour) * 257));
        }
        // libtiff copies the three arrays into its own directory, so they may go out of scope
        // right after this call.
        done = done && TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    // Bits rounded up to whole bytes: 10 pixels take 2 bytes at 1 bit and 30 at 24 bits. The
    // 64-bit product keeps a very wide picture from overflowing an int.
    std::vector<std::uint8_t> line(std::size_t((std::int64_t(image.width()) * picture.bits + 7) / 8));
    for (int y = 0; done && y < image.height(); ++y) {
        tiffRow(picture, y, line);
        done = TIFFWriteScanline(tiff, line.data(), std::uint32_t(y), 0) == 1;
    }
    done = done && TIFFFlush(tiff) == 1;
    TIFFClose(tiff);
    return done ? bytes : QByteArray();
}

// Returns bits times samples as stored in the file, so three samples of 8 bits give 24. The result
// is 0 when the stream cannot seek or does not hold a TIFF at its current position.
int TiffStoredBitsPerPixel(QIODevice& stream)
{
    if (stream.isSequential()) {
        return 0;
    }
    TTiffDevice device {&stream, stream.pos()};
    silenceTiff();
    TIFF* tiff = TIFFClientOpen("picture", "rm", &device, tiffDeviceRead, tiffDeviceWrite, tiffDeviceSeek, tiffClose,
        tiffDeviceSize, tiffMap, tiffUnmap);
    int result = 0;
    if (tiff) {
        std::uint16_t bits = 1;
        std::uint16_t samples = 1;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
        result = int(bits) * int(samples);
        TIFFClose(tiff);
    }
    // Reading the header moved the device, so it goes back to where the caller had it, also when
    // the TIFF could not be opened.
    stream.seek(device.base);
    return result;
}

void DecodeRasterCellBlock(const TRasterLayer& layer, TRasterCell& cell, QIODevice& stream)
{
    // The table was checked against the stream when it was read; the stream may have changed since.
    if (cell.Offset < 0 || cell.Size < 0 || cell.Offset > stream.size() || cell.Size > stream.size() - cell.Offset
        || !stream.seek(cell.Offset)) {
        // The size is compared with what remains after the offset instead of adding the two, since
        // a sum of large values could overflow and pass.
        raiseDamaged();
    }
    const QByteArray block = stream.read(cell.Size);
    // A short read counts as damage too, so the decoder receives exactly the number of bytes that
    // the cell's entry names.
    if (block.size() != cell.Size) {
        raiseDamaged();
    }
    DecodeRasterCell(layer, cell.Buffer(), block.constData(), block.size());
}
