/*
 * Turns a compressed image strip into entries of an image list. The bytes are inflated, read as a
 * bitmap and cut along the list's cell size, then added by whole rows, or cell by cell when a
 * callback wants to see them. Reading comes first, so a missing resource or a bad bitmap raises
 * its exception while the list is still untouched.
 */
#include "sx/controls/StdImgs.h"

#include <QFile>
#include <QPainter>
#include <QtEndian>

#include <zlib.h>

namespace {

const QColor Magenta(255, 0, 255);

// What inflating gives before the stream ends or breaks; a broken stream keeps what came before.
QByteArray inflateAll(const QByteArray& compressed)
{
    QByteArray result;
    z_stream stream {};
    if (inflateInit(&stream) != Z_OK) {
        return result;
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.constData()));
    stream.avail_in = uInt(compressed.size());
    char buffer[16384];
    int status = Z_OK;
    // Each round yields up to 16384 bytes. A full buffer asks for another round even when the
    // input is used up, as zlib may still hold output; the output of a round that fails is
    // dropped.
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_OK || status == Z_STREAM_END) {
            result.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
        }
        if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) {
            break; // the stream was cut short
        }
    }
    inflateEnd(&stream);
    return result;
}

QImage readBitmap(const QByteArray& decompressed)
{
    // The count says how much follows; a count past the end copies what is there.
    qsizetype consumed = 0;
    QByteArray bitmap;
    // With fewer than 4 bytes there is no count: bitmap stays empty, consumed stays 0, and the
    // second attempt below reads the data from its start.
    if (decompressed.size() >= 4) {
        const quint32 count = qFromLittleEndian<quint32>(decompressed.constData());
        consumed = 4;
        bitmap
            = decompressed.mid(consumed, qsizetype(std::min<quint64>(count, quint64(decompressed.size() - consumed))));
        consumed += bitmap.size();
    }
    QImage image = QImage::fromData(bitmap, "BMP");
    if (image.isNull()) {
        // What the stream holds after the counted bytes, as a bitmap of its own.
        image = QImage::fromData(decompressed.mid(consumed), "BMP");
    }
    if (image.isNull()) {
        throw EInvalidGraphic(QStringLiteral("Неверный формат растрового изображения"));
    }
    return image.convertToFormat(QImage::Format_ARGB32);
}

} // namespace

TStandardImageList::TStandardImageList(QObject* owner)
    : TCustomImageList(owner)
{
}

// The list's cell size must be set before, as the strip is divided by it. A remainder is ignored:
// height 50 with cells 16 high gives 3 rows.
void LoadImageStripData(TCustomImageList* list, const QByteArray& compressed, const TImageStripCallback& callback)
{
    const QImage bitmap = readBitmap(inflateAll(compressed));
    const int width = list->Width();
    const int height = list->Height();
    const int rows = bitmap.height() / height;
    if (!callback) {
        for (int row = 0; row < rows; ++row) {
            list->AddMasked(bitmap.copy(0, row * height, bitmap.width(), height), Magenta);
        }
        return;
    }
    const int columns = bitmap.width() / width;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            QImage cell(width, height, QImage::Format_ARGB32);
            // A new QImage has undefined pixels, and the strip is blended over them.
            cell.fill(Qt::transparent);
            {
                // The painter has to end before the callback may paint on the same image.
                QPainter painter(&cell);
                painter.drawImage(QPoint(0, 0), bitmap, QRect(column * width, row * height, width, height));
            }
            bool skip = false;
            // The index counts skipped cells too: with 10 columns, row 2, column 3 is 23 even if
            // the list holds fewer images by then.
            callback(list, row * columns + column, cell, skip);
            if (!skip) {
                list->AddMasked(cell, Magenta);
            }
        }
    }
}

void LoadImageStrip(TCustomImageList* list, const QString& resourceName, const TImageStripCallback& callback)
{
    QFile resource(QStringLiteral(":/") + resourceName);
    if (!resource.open(QIODevice::ReadOnly)) {
        throw EResNotFound(QStringLiteral("Ресурс %1 не найден").arg(resourceName));
    }
    LoadImageStripData(list, resource.readAll(), callback);
}
