/*
 * Stores the levels of a raster in a seekable stream and restores them without decoding a pixel.
 * Reading goes from the size field through sizes, types and texts to the level records; each is
 * checked against its own geometry before its cells are made, and the cell blocks stay in the
 * stream, known by offset and size. Writing lays down the header and all records with zeroed
 * tables, then encodes the blocks level by level, going back to fill each table, and patches the
 * total size last. Offsets and size count from the stream's beginning.
 */
#include "sx/compositions/RasterFiles.h"

#include "sx/base/PrgrAbrt.h"
#include "sx/base/PrpStrms.h"
#include "sx/base/SStreams.h"
#include "sx/compositions/PreviewDialogs.h"
#include "sx/compositions/RasterCodecs.h"
#include "sx/compositions/Rasters.h"

#include <QIODevice>
#include <QScopeGuard>

#include <cmath>
#include <vector>

namespace {

const QString s_damaged = QStringLiteral("Файл растра имеет неверный формат или поврежден");

[[noreturn]] void raiseFileDamaged(const QString& reason = QString())
{
    // A reason follows the general text after a carriage return, in brackets; without one the
    // general text stands alone.
    throw ERasterError(reason.isEmpty() ? s_damaged : s_damaged + QStringLiteral("\r(") + reason + QLatin1Char(')'));
}

// Both bounds are allowed values. The 64-bit parameters take the int32 fields and the larger
// limits without narrowing.
void requireRange(std::int64_t value, std::int64_t low, std::int64_t high, const QString& reason = QString())
{
    if (value < low || value > high) {
        raiseFileDamaged(reason);
    }
}

std::int64_t ceilDiv(std::int64_t a, std::int64_t b)
{
    // Rounds up for a >= 0 and b > 0: 2500 pixels in cells of 1024 give 3523 / 1024 = 3 cells, the
    // last one partly filled. A zero b would divide by zero, so callers check the divisor first.
    return (a + b - 1) / b;
}

// A level record and its cell table.
void readLayer(TRaster& raster, QIODevice& stream, int index, std::int64_t fileEnd)
{
    // Held here until the whole record has passed; a throw on the way frees the half-read level
    // and the raster does not get it.
    auto layer = std::make_unique<TRasterLayer>(&raster);
    layer->Index = index;
    const double width = ReadSingle(stream);
    const double height = ReadSingle(stream);
    const std::int32_t columns = ReadInteger(stream);
    const std::int32_t rows = ReadInteger(stream);
    const QString badSize = QStringLiteral("неверный размер слоя растра");
    // Written as a negated "all hold" so that a NaN side, for which each comparison is false, is
    // refused too.
    if (!(width > 0 && width <= RasterMaxSide && height > 0 && height <= RasterMaxSide)) {
        raiseFileDamaged(badSize);
    }
    requireRange(columns, 1, RasterMaxSide, badSize);
    requireRange(rows, 1, RasterMaxSide, badSize);
    // The cells' sides come from the float size: the stored rounding must agree.
    if (columns != std::int64_t(std::ceil(width)) || rows != std::int64_t(std::ceil(height))) {
        // A width of 1250.5 needs 1251 columns; 1250 or 1252 in the file ends here.
        raiseFileDamaged(badSize);
    }
    const std::int32_t pixelType = ReadInteger(stream);
    requireRange(pixelType, 0, RasterMaxPixelType);
    const std::int32_t scale = ReadInteger(stream);
    requireRange(scale, 1, RasterMaxSide, QStringLiteral("неверный масштаб слоя растра"));
    const std::int32_t paletteCount = ReadInteger(stream);
    const std::int32_t paletteFlags = ReadInteger(stream);
    // The pixel type sets the limit, so the type has to be in range before it is looked up, and
    // the count before the palette is resized to it.
    requireRange(paletteCount, 0, RasterPixelTypeInfo(pixelType).paletteEntries);
    layer->Width = float(width);
    layer->Height = float(height);
    layer->PixelColumns = columns;
    layer->PixelRows = rows;
    layer->PixelType = std::uint8_t(pixelType);
    layer->Scale = scale;
    if (paletteCount > 0) {
        layer->HasPalette = true;
        layer->Palette.flags = paletteFlags;
        layer->Palette.entries.resize(std::size_t(paletteCount));
        for (std::uint32_t& entry : layer->Palette.entries) {
            entry = ReadLongWord(stream);
        }
    }
    layer->CellWidth = ReadInteger(stream);
    layer->CellHeight = ReadInteger(stream);
    layer->CellColumns = ReadInteger(stream);
    layer->CellRows = ReadInteger(stream);
    layer->Stride = ReadInteger(stream);
    layer->CellSize = ReadInteger(stream);
    // Every cell buffer must hold the rows the codecs and the drawing take from it.
    const int multiple = RasterPixelTypeInfo(pixelType).cellWidthMultiple;
    // The cell sides are divisors in the next test, so zero and negative values must be out before
    // it.
    requireRange(layer->CellWidth, 1, RstMaxCellSide);
    requireRange(layer->CellHeight, 1, RstMaxCellSide);
    // The derived fields are computed anew and must match exactly. The stride is the row's bytes
    // rounded up to a multiple of 4: 10 bytes give (10 + 3) / 4 * 4 = 12. The cell size is
    // multiplied in 64 bits, so a large stride cannot wrap round to a matching value.
    if (layer->CellWidth % multiple != 0 || layer->CellColumns != ceilDiv(columns, layer->CellWidth)
        || layer->CellRows != ceilDiv(rows, layer->CellHeight)
        || layer->Stride != (RasterRowBytes(pixelType, layer->CellWidth) + 3) / 4 * 4
        || std::int64_t(layer->CellSize) != std::int64_t(layer->Stride) * layer->CellHeight
        || layer->CellSize > RstMaxCellSize) {
        raiseFileDamaged();
    }
    const std::int32_t compression = ReadInteger(stream);
    requireRange(compression, 0, 7);
    layer->Compression = std::uint8_t(compression);
    // The table must be in the stream before a cell is made for it.
    const std::int64_t cellCount = std::int64_t(layer->CellColumns) * layer->CellRows;
    // An entry takes 16 bytes, two int64: 3 x 2 cells need 96 bytes still ahead in the stream.
    // Without this a short file could ask for up to 10^12 cells, as sides of 1,000,000 with
    // 1-pixel cells pass the tests above.
    if (cellCount * 16 > stream.size() - stream.pos()) {
        raiseFileDamaged();
    }
    layer->CreateCells();
    // Entries have no index of their own; they belong to the cells by their order in CellList, the
    // order WriteRst uses as well.
    for (const auto& cell : layer->CellList) {
        cell->Offset = ReadInt64(stream);
        cell->Size = ReadInt64(stream);
        // The size is compared with what is left after the offset, because offset + size could
        // overflow. An offset equal to the stream's end passes with a size of 0 alone.
        if (cell->Offset < 0 || cell->Size < 0 || cell->Offset > fileEnd || cell->Size > fileEnd - cell->Offset) {
            raiseFileDamaged();
        }
    }
    raster.AddLayer(std::move(layer));
}

} // namespace

void ReadRst(TRaster& raster, QIODevice& stream)
{
    try {
        const std::int64_t fileSize = ReadInt64(stream);
        // Comes first because this size becomes the limit for the offsets and sizes of the cells
        // in readLayer.
        if (fileSize != stream.size()) {
            raiseFileDamaged(QStringLiteral("размер файла в заголовке не соответствует действительности"));
        }
        ReadStreamVersion(stream, 1, QStringLiteral("растр"));
        const std::int32_t width = ReadInteger(stream);
        const std::int32_t height = ReadInteger(stream);
        requireRange(width, 1, RasterMaxSide, QStringLiteral("неверный размер растра"));
        requireRange(height, 1, RasterMaxSide, QStringLiteral("неверный размер растра"));
        const std::int32_t pixelType = ReadInteger(stream);
        const std::int32_t displayType = ReadInteger(stream);
        requireRange(pixelType, 0, RasterMaxPixelType);
        const bool data = IsDataPixelType(pixelType);
        // A raster that is not of a data type must have 0 here.
        requireRange(displayType, 0, data ? RasterMaxDrawablePixelType : 0);
        raster.Title = ReadAnsiString(stream);
        raster.Subject = ReadAnsiString(stream);
        raster.Author = ReadAnsiString(stream);
        raster.Rights = ReadAnsiString(stream);
        const std::int32_t layerCount = ReadInteger(stream);
        // A data raster shows its second level.
        requireRange(layerCount, data ? 2 : 1, RstMaxLayers);
        raster.PixelType = std::uint8_t(pixelType);
        raster.DisplayType = std::uint8_t(displayType);
        raster.m_width = width;
        raster.m_height = height;
        for (int i = 0; i < layerCount; ++i) {
            readLayer(raster, stream, i, fileSize);
        }
    } catch (const ERasterError&) {
        // Passed on as it is to keep its reason; the next handler turns other library exceptions,
        // such as a failed read, into the general message.
        throw;
    } catch (const Exception&) {
        raiseFileDamaged();
    }
}

void WriteRst(const TRaster& raster, QIODevice& stream, bool progress)
{
    if (raster.Empty()) {
        RaiseRasterEmpty();
    }
    const std::int64_t start = stream.pos();
    // What lay behind the raster must go: the size written at the end is the final position, and
    // ReadRst wants it equal to the stream's size.
    TruncateStreamDevice(stream, start);
    std::int64_t cellTotal = 0;
    for (int i = 0; i < raster.LayerCount(); ++i) {
        cellTotal += std::int64_t(raster.Layers(i)->CellList.size());
    }
    if (progress) {
        BeginProgress(int(std::min<std::int64_t>(cellTotal, INT32_MAX)),
            QStringLiteral("Сохранение растра в формате %1...").arg(QStringLiteral("RST")), 150);
    }
    // Closes the progress on a throw from the encoder or the stream as well as on a normal return.
    const auto endProgress = qScopeGuard([progress] {
        if (progress) {
            EndProgress();
        }
    });
    // Eight characters, leaving out the literal's closing zero, which is not part of the format.
    WriteStreamBuffer(stream, RstMagic, 8);
    // Holds the place of the size, which is known once the last block is out.
    WriteInt64(stream, 0);
    WriteStreamVersion(stream, 1);
    WriteInteger(stream, raster.Width());
    WriteInteger(stream, raster.Height());
    WriteInteger(stream, raster.PixelType);
    WriteInteger(stream, raster.DisplayType);
    WriteAnsiString(stream, raster.Title);
    WriteAnsiString(stream, raster.Subject);
    WriteAnsiString(stream, raster.Author);
    WriteAnsiString(stream, raster.Rights);
    WriteInteger(stream, raster.LayerCount());
    std::vector<std::int64_t> tablePositions;
    for (int i = 0; i < raster.LayerCount(); ++i) {
        const TRasterLayer& layer = *raster.Layers(i);
        WriteSingle(stream, layer.Width);
        WriteSingle(stream, layer.Height);
        WriteInteger(stream, layer.PixelColumns);
        WriteInteger(stream, layer.PixelRows);
        WriteInteger(stream, layer.PixelType);
        WriteInteger(stream, layer.Scale);
        WriteInteger(stream, layer.HasPalette ? std::int32_t(layer.Palette.entries.size()) : 0);
        WriteInteger(stream, layer.HasPalette ? layer.Palette.flags : 0);
        if (layer.HasPalette) {
            for (const std::uint32_t entry : layer.Palette.entries) {
                WriteLongWord(stream, entry);
            }
        }
        WriteInteger(stream, layer.CellWidth);
        WriteInteger(stream, layer.CellHeight);
        WriteInteger(stream, layer.CellColumns);
        WriteInteger(stream, layer.CellRows);
        WriteInteger(stream, layer.Stride);
        WriteInteger(stream, layer.CellSize);
        WriteInteger(stream, layer.Compression);
        tablePositions.push_back(stream.pos());
        // Reserves the table at its full length, so the blocks written later start behind all
        // records and their positions are final.
        const QByteArray zeros(qsizetype(layer.CellList.size()) * 16, '\0');
        WriteStreamBuffer(stream, zeros.constData(), zeros.size());
    }
    // The tables are filled in memory and written once all blocks are out:
    // one seek a level rather than two a cell.
    int done = 0;
    for (int i = 0; i < raster.LayerCount(); ++i) {
        const TRasterLayer& layer = *raster.Layers(i);
        QByteArray table(qsizetype(layer.CellList.size()) * 16, '\0');
        char* entry = table.data();
        for (const auto& cell : layer.CellList) {
            cell->Acquire();
            cell->Lock();
            // Ends the lock at the end of each pass, also when encoding or writing throws, so that
            // cells do not stay locked one after another.
            const auto unlock = qScopeGuard([&cell] { cell->Unlock(); });
            const QByteArray block = EncodeRasterCell(layer, *cell, raster.CellQuality);
            const std::int64_t position = stream.pos();
            const std::int64_t size = block.size();
            WriteStreamBuffer(stream, block.constData(), size);
            // Least significant byte first whatever the machine's byte order: 0x1234 becomes 34 12
            // and six zeros. The offset fills bytes 0-7 of the entry, the size bytes 8-15.
            for (int b = 0; b < 8; ++b) {
                entry[b] = char(position >> (8 * b));
                entry[8 + b] = char(size >> (8 * b));
            }
            entry += 16;
            if (progress) {
                SetProgress(++done);
            }
        }
        // Remembered because filling the table moves the stream back; the next level's blocks must
        // go on from here and not overwrite what follows the table.
        const std::int64_t end = stream.pos();
        if (!stream.seek(tablePositions[std::size_t(i)])) {
            throw EWriteError(QStringLiteral("Ошибка записи в поток"));
        }
        WriteStreamBuffer(stream, table.constData(), table.size());
        stream.seek(end);
    }
    // An end position, not a length: for a raster started at 100 and ending at 5000 it is 5000, in
    // line with the absolute offsets in the tables.
    const std::int64_t size = stream.pos();
    if (!stream.seek(start + 8)) {
        throw EWriteError(QStringLiteral("Ошибка записи в поток"));
    }
    WriteInt64(stream, size);
    // Leaves the stream behind the raster rather than behind the size field.
    stream.seek(size);
}

int InitializeRasterUnit()
{
    return RegisterRasterFileType();
}
