#pragma once

// Runs of bytes on the clipboard under a format of the caller. Each run
// travels as one block that carries its own length, so that the reader takes
// exactly what was written:
//
//   int32 Size, little-endian | Size bytes
//
// A format is a MIME type of the clipboard (ClipboardBlockFormat makes one
// for a format name). The reader clamps the stored size to the block it was
// given: any process can put a block on the clipboard.

#include <QByteArray>
#include <QString>

#include <cstdint>

class QIODevice;

// "application/x-brennovik-block;name=<name>", the name percent-encoded.
QString ClipboardBlockFormat(const QString& name);

// Puts the Size bytes at data on the clipboard as the block of format (the clipboard is emptied first).
void PutBytesOnClipboard(const QString& format, const void* data, std::int32_t size);
// Size bytes from the stream's position (the rest for a negative Size; nothing
// for 0). EReadError when the stream holds fewer.
void PutStreamOnClipboard(const QString& format, QIODevice& stream, std::int32_t size);
// Appends the bytes of the clipboard's block of format to the stream at its
// position; false, leaving the stream alone, when the clipboard has none or anything fails.
bool GetStreamFromClipboard(const QString& format, QIODevice& stream);

// The block of a run of bytes, and the bytes of a block (its stored size
// clamped to what the block holds; empty for a block shorter than its size field).
QByteArray MakeClipboardBlock(const void* data, std::int32_t size);
QByteArray ClipboardBlockBytes(const QByteArray& block);
