#pragma once

#include <QByteArray>
#include <QString>

// The ANSI code page of the system is Windows-1251. Every text that the log,
// the legacy stream formats and the host exchange as 8-bit characters passes
// through these two functions. Characters that the code page lacks become '?'.
namespace AnsiCodec {

QByteArray fromUnicode(const QString& text);
QString toUnicode(const QByteArray& bytes);
QString toUnicode(const char* bytes, qsizetype length);

// One character each way, for code that works byte by byte.
char fromUnicode(QChar c);
QChar toUnicode(char c);

} // namespace AnsiCodec
