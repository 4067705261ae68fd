#pragma once

// Typed values on byte streams: little-endian fixed-width numbers, GUIDs in
// their in-memory (Windows) byte order, counted strings in UTF-16 or in the
// ANSI code page, string lists, tagged variants and the version number of a
// binary record. Every binary record of the library goes through these
// routines, on any QIODevice: files, memory (QBuffer) and compound-file streams.
//
// Readers never read past the end and never allocate more than the stream can
// still deliver: a count or length is checked against the bytes that remain
// (on sequential devices, whose size is unknown, the data is taken in bounded
// chunks), and a short or damaged stream raises EReadError or EStreamError.
//
// The convention of every versioned record: the writer calls WriteStreamVersion
// with its current version first; the reader calls ReadStreamVersion with the
// newest version it knows and then branches on the version read, accepting
// every older one.

#include "platform/com/OleAuto.h"
#include "platform/core/Exception.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <memory>

class QFile;
class QIODevice;

TV_DECLARE_EXCEPTION(EStreamError, Exception);
// A read that the stream cannot satisfy: "Ошибка чтения из потока".
TV_DECLARE_EXCEPTION(EReadError, EStreamError);
// A write that the stream did not take whole: "Ошибка записи в поток".
TV_DECLARE_EXCEPTION(EWriteError, EStreamError);
// "Невозможно создать файл %s".
TV_DECLARE_EXCEPTION(EFCreateError, EStreamError);
// "Невозможно открыть файл %s".
TV_DECLARE_EXCEPTION(EFOpenError, EStreamError);
// A stored record is newer than the reader knows.
TV_DECLARE_EXCEPTION(EVersionMismatch, Exception);

// Days since 30 December 1899, the fraction being the time of day.
using TDateTime = double;

// The longest counted string a reader accepts: bytes of an ANSI string,
// characters of a UTF-16 string.
inline constexpr std::int32_t MaxStreamStringLength = 0x800000;

// Tag of a variant string in the ANSI code page; the other tags are the
// automation type codes.
inline constexpr std::uint16_t varString = 0x0100;

// ---------------------------------------------------------------------------
// Writers: the whole value or EWriteError.

void WriteStreamBuffer(QIODevice& stream, const void* data, std::int64_t size);

// Bytes bound for a device at increasing positions, gathered in memory and
// written in pieces of some 64 KiB: a device write for every small item
// would cost more than the item. A block of that size or more goes to the
// device at once. Bytes still pending can be changed in place. The owner
// flushes before it reads the device and when its output is complete.
class TPendingWrites
{
public:
    // Data at Position, which follows the pending bytes or else starts anew
    // after they are flushed. EWriteError when the device refuses.
    void write(QIODevice& device, std::int64_t position, const char* data, std::int64_t size);
    void flush(QIODevice& device);
    // Overwrites bytes written before when they are all still pending; false
    // when they are not, the caller then writing them to the device itself.
    bool patch(std::int64_t position, const char* data, std::int64_t size);
    void discard() { m_bytes.truncate(0); }
    bool empty() const { return m_bytes.isEmpty(); }

private:
    QByteArray m_bytes;
    std::int64_t m_start = 0;
};

void WriteByte(QIODevice& stream, std::uint8_t value);
// 1 for true, 0 for false.
void WriteBoolean(QIODevice& stream, bool value);
void WriteSmallInt(QIODevice& stream, std::int16_t value);
void WriteInteger(QIODevice& stream, std::int32_t value);
void WriteLongWord(QIODevice& stream, std::uint32_t value);
void WriteInt64(QIODevice& stream, std::int64_t value);
void WriteSingle(QIODevice& stream, float value);
void WriteDouble(QIODevice& stream, double value);
// Data1 as 4 bytes, Data2 and Data3 as 2 bytes each, all little-endian, then Data4.
void WriteGUID(QIODevice& stream, const QUuid& value);
// Count of the ANSI bytes, then the bytes. A text longer than a reader
// accepts raises EWriteError before anything is written.
void WriteAnsiString(QIODevice& stream, const QString& text);
// Count of UTF-16 code units, then the code units; the same limit.
void WriteWideString(QIODevice& stream, const QString& text);
// Count, then each line as an ANSI string.
void WriteStringList(QIODevice& stream, const QStringList& list);
void WriteStreamVersion(QIODevice& stream, std::int32_t version);
// A tag and its payload as ReadVariant reads them. A string is written in
// UTF-16 (tag 8), a byte array (an array of bytes) with tag 8192 and two bytes
// a character. Types that have no tag, and byte arrays of odd length, raise
// EWriteError: the value could not be read back.
void WriteVariant(QIODevice& stream, const OleVariant& value);

// ---------------------------------------------------------------------------
// Readers: the value, or EReadError when the stream ends first.

void ReadStreamBuffer(QIODevice& stream, void* data, std::int64_t size);

std::uint8_t ReadByte(QIODevice& stream);
// Any non-zero byte is true.
bool ReadBoolean(QIODevice& stream);
std::int16_t ReadSmallInt(QIODevice& stream);
std::int32_t ReadInteger(QIODevice& stream);
std::uint32_t ReadLongWord(QIODevice& stream);
std::int64_t ReadInt64(QIODevice& stream);
double ReadSingle(QIODevice& stream);
double ReadDouble(QIODevice& stream);
QUuid ReadGUID(QIODevice& stream);
// A count above MaxStreamStringLength, or a negative one, raises EStreamError
// before anything is allocated.
QString ReadAnsiString(QIODevice& stream);
// A count of 0 or less gives the empty string; above MaxStreamStringLength raises.
QString ReadWideString(QIODevice& stream);
// Clears List when one is given and fills it; without one the strings are
// read and dropped. Returns the stored count; one of 0 or less reads nothing.
std::int32_t ReadStringList(QIODevice& stream, QStringList* list);
// Reads the version. When it is above MaxVersion, raises EVersionMismatch
// naming the object as "[Name]" (trimmed) or "объекта" for a blank name.
// A MaxVersion of -2147483647 or less accepts every version.
std::int32_t ReadStreamVersion(QIODevice& stream, std::int32_t maxVersion, const QString& name);
// Moves Count bytes forward; nothing for Count of 0 or less. Skipping past the
// end of a stream open for reading raises EReadError.
void SkipBytes(QIODevice& stream, std::int64_t count);
// Tags 0 empty, 1 Null, 2 and 3 integers, 4 to 6 doubles, 7 date, 8 and 256
// strings, 11 Boolean, 17 byte, 8192 byte array (from the bytes of a UTF-16
// string); any other tag reads nothing more and gives an empty value.
OleVariant ReadVariant(QIODevice& stream);

// ---------------------------------------------------------------------------
// Files

// Open modes of file streams. Access is in the two lowest bits; the share
// modes are accepted for the callers' sake, sharing being arbitrated by the
// lock companions of the file manager rather than by the operating system.
enum TFileMode : std::uint16_t {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareCompat = 0x0000,
    fmShareExclusive = 0x0010,
    fmShareDenyWrite = 0x0020,
    fmShareDenyRead = 0x0030,
    fmShareDenyNone = 0x0040,
    fmCreate = 0xFFFF,
};

// A file stream as the plain constructor opens it, except that the create mode
// on an existing file that cannot be created anew opens that file read-write
// and cuts it to length 0. Raises EFCreateError "Невозможно создать файл %s"
// or EFOpenError "Невозможно открыть файл %s".
std::unique_ptr<QFile> CreateOverwriteFileStream(const QString& fileName, std::uint16_t mode);

// The file's last-write time as a date-time, with the two-second resolution
// of a packed DOS date and time and without conversion to local time; 0 when
// the time cannot be had or does not fit a DOS date (1980 to 2107).
TDateTime FileStreamDateTime(const QFile& file);
