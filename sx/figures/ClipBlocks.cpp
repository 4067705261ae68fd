/*
 * Frames byte runs with a length prefix and carries them between streams and Qt's clipboard. Both
 * writers end in PutBytesOnClipboard, which frames through MakeClipboardBlock, and
 * GetStreamFromClipboard unframes through ClipboardBlockBytes, so the two framing functions must
 * change together. The clipboard calls need a running QGuiApplication.
 */
#include "sx/figures/ClipBlocks.h"

#include "sx/base/SStreams.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QIODevice>
#include <QMimeData>
#include <QUrl>
#include <QtEndian>

#include <algorithm>
#include <cstring>

QString ClipboardBlockFormat(const QString& name)
{
    return QStringLiteral("application/x-brennovik-block;name=") + QString::fromLatin1(QUrl::toPercentEncoding(name));
}

QByteArray MakeClipboardBlock(const void* data, std::int32_t size)
{
    const std::int32_t length = std::max<std::int32_t>(size, 0);
    QByteArray block(4 + qsizetype(length), Qt::Uninitialized);
    qToLittleEndian<std::int32_t>(length, block.data());
    // A zero length skips the copy, so data may be null then; three bytes give a block of 7.
    if (length) {
        std::memcpy(block.data() + 4, data, std::size_t(length));
    }
    return block;
}

QByteArray ClipboardBlockBytes(const QByteArray& block)
{
    if (block.size() < 4) {
        return {};
    }
    const std::int32_t stored = qFromLittleEndian<std::int32_t>(block.constData());
    // A 10-byte block that claims 100 bytes yields 6, and one that claims -5 yields none.
    const qsizetype size = std::clamp<qsizetype>(stored, 0, block.size() - 4);
    return block.mid(4, size);
}

void PutBytesOnClipboard(const QString& format, const void* data, std::int32_t size)
{
    auto* mime = new QMimeData;
    mime->setData(format, MakeClipboardBlock(data, size));
    // The clipboard owns the data from here on.
    QGuiApplication::clipboard()->setMimeData(mime);
}

void PutStreamOnClipboard(const QString& format, QIODevice& stream, std::int32_t size)
{
    if (size == 0) {
        return;
    }
    // The whole run is read before the clipboard is touched, so a short stream leaves the old
    // clipboard content in place.
    QByteArray bytes;
    if (size < 0) {
        bytes = stream.readAll();
    } else {
        bytes.resize(size);
        ReadStreamBuffer(stream, bytes.data(), size);
    }
    PutBytesOnClipboard(format, bytes.constData(), std::int32_t(bytes.size()));
}

bool GetStreamFromClipboard(const QString& format, QIODevice& stream)
{
    try {
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
        if (!mime || !mime->hasFormat(format)) {
            return false;
        }
        const QByteArray bytes = ClipboardBlockBytes(mime->data(format));
        WriteStreamBuffer(stream, bytes.constData(), bytes.size());
        return true;
    } catch (...) {
        // Whatever fails on the way, the answer is only that nothing was read.
        return false;
    }
}
