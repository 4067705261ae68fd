/*
 * Moves binary values between memory and a QIODevice, multi-byte numbers in little-endian order on
 * any host, and raises an exception where a read or write falls short. Writers end in
 * WriteStreamBuffer and readers in readExact; strings, lists and variants are built from the
 * scalar calls, with a 32-bit count or tag in front. Plain scalars carry no type mark, so a reader
 * must make its calls in the order the writer made them. TPendingWrites joins small adjacent
 * writes in memory, and what it holds reaches the device only through its flush. The last
 * functions open files by mode and turn a file's time into a day count.
 */
#include "sx/base/SStreams.h"

#include "platform/core/AnsiCodec.h"

#include <QBuffer>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QTime>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

// Sequential devices are read in chunks of this size, so that a forged count
// costs no more memory than the data that actually arrives.
constexpr std::int64_t s_chunkSize = 64 * 1024;
// How long a sequential device may keep a reader waiting for more data.
constexpr int s_sequentialWaitMs = 30000;

QString readErrorText()
{
    return QStringLiteral("Ошибка чтения из потока");
}

QString writeErrorText()
{
    return QStringLiteral("Ошибка записи в поток");
}

[[noreturn]] void raiseReadError()
{
    throw EReadError(readErrorText());
}

[[noreturn]] void raiseWriteError()
{
    throw EWriteError(writeErrorText());
}

// Refuses before reading when a device of known size holds fewer bytes.
void requireAvailable(QIODevice& stream, std::int64_t count)
{
    // With size 100 and position 90, a count of 20 exceeds the 10 bytes left and raises before
    // anything is read or allocated. Sequential devices are exempt because their size() tells only
    // what has arrived so far.
    if (!stream.isSequential() && count > stream.size() - stream.pos()) {
        raiseReadError();
    }
}

// A device may return fewer bytes than asked, so this loops until the whole count is stored. On
// failure it raises, and bytes already taken from the device are not put back.
void readExact(QIODevice& stream, char* data, std::int64_t count)
{
    std::int64_t done = 0;
    while (done < count) {
        const std::int64_t n = stream.read(data + done, count - done);
        if (n < 0) {
            raiseReadError();
        }
        if (n == 0) {
            // Zero bytes mean the end on a random-access device, but on a sequential one perhaps
            // only that nothing has arrived yet. The wait applies to each empty read, not to the
            // whole block, so a slow but steady sender may take longer in total.
            if (!stream.isSequential() || !stream.waitForReadyRead(s_sequentialWaitMs)) {
                raiseReadError();
            }
            continue;
        }
        done += n;
    }
}

QByteArray readBlock(QIODevice& stream, std::int64_t count)
{
    requireAvailable(stream, count);
    QByteArray bytes;
    // A sequential count of 150000 is read as 65536, 65536 and 18928 bytes, and the array grows
    // only after the previous chunk is complete. A random-access device has already passed the
    // size check, so one step is enough. A count of zero or less gives an empty array.
    while (bytes.size() < count) {
        const qsizetype start = bytes.size();
        const qsizetype chunk = static_cast<qsizetype>(
            stream.isSequential() ? std::min<std::int64_t>(s_chunkSize, count - start) : count - start);
        bytes.resize(start + chunk);
        readExact(stream, bytes.data() + start, chunk);
    }
    return bytes;
}

template<class T> void writeLittleEndian(QIODevice& stream, T value)
{
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    WriteStreamBuffer(stream, bytes, sizeof(T));
}

template<class T> T readLittleEndian(QIODevice& stream)
{
    char bytes[sizeof(T)];
    ReadStreamBuffer(stream, bytes, sizeof(T));
    return qFromLittleEndian<T>(bytes);
}

// Only the upper limit is tested here. A negative count is returned as it is, and the callers
// differ: ReadAnsiString raises, ReadWideString answers an empty string.
std::int32_t readStringCount(QIODevice& stream)
{
    const std::int32_t count = ReadInteger(stream);
    if (count > MaxStreamStringLength) {
        throw EStreamError(readErrorText());
    }
    return count;
}

// Applies the readers' limit when writing, so that no string is stored that readStringCount would
// refuse. It must run before the count is written, or a refusal would leave a stray count in the
// stream.
void checkWriteCount(qsizetype count)
{
    if (count > MaxStreamStringLength) {
        raiseWriteError();
    }
}

// The first element that is not varByte clears the result and sets ok to false. An empty array is
// valid and also gives no bytes, so callers must test ok and not the size.
QByteArray bytesOfVariantArray(const OleVariant& value, bool& ok)
{
    QByteArray bytes;
    ok = true;
    for (const OleVariant& item : value.toArray()) {
        if (item.vt() != varByte) {
            ok = false;
            return {};
        }
        bytes.append(static_cast<char>(item.toInt()));
    }
    return bytes;
}

// Delphi's date-time origin.
const QDate& dateTimeOrigin()
{
    // Day 0 is 30 December 1899, which makes 1 January 1900 day 2.
    static const QDate origin(1899, 12, 30);
    return origin;
}

} // namespace

// ---------------------------------------------------------------------------
// Writers

void WriteStreamBuffer(QIODevice& stream, const void* data, std::int64_t size)
{
    if (size <= 0) {
        return;
    }
    // A partial write counts as a failure and is not retried; the bytes that did go out stay in
    // the device.
    if (stream.write(static_cast<const char*>(data), size) != size) {
        raiseWriteError();
    }
}

// The buffer holds one unbroken run that starts at m_start. With 20 bytes pending from 100, a
// write at 120 extends the run, while one at 100 or 130 flushes it first.
void TPendingWrites::write(QIODevice& device, std::int64_t position, const char* data, std::int64_t size)
{
    constexpr qsizetype Piece = 64 * 1024;
    if (!m_bytes.isEmpty() && m_start + m_bytes.size() != position) {
        flush(device);
    }
    // Large blocks go directly to the device without being copied. The pending run must go out
    // before them to keep the order of writes; when the block continues that run, the flush also
    // leaves the device at the right position and no seek is needed.
    if (size >= Piece) {
        flush(device);
        if (device.pos() != position && !device.seek(position)) {
            raiseWriteError();
        }
        WriteStreamBuffer(device, data, size);
        return;
    }
    if (m_bytes.isEmpty()) {
        m_start = position;
    }
    m_bytes.append(data, qsizetype(size));
    if (m_bytes.size() >= Piece) {
        flush(device);
    }
}

void TPendingWrites::flush(QIODevice& device)
{
    if (m_bytes.isEmpty()) {
        return;
    }
    if (device.pos() != m_start && !device.seek(m_start)) {
        raiseWriteError();
    }
    WriteStreamBuffer(device, m_bytes.constData(), m_bytes.size());
    // Emptied only after the write has succeeded, so an exception leaves the run pending.
    m_bytes.truncate(0);
}

// Changes bytes that are still pending, and only if the whole range lies in the run. With 20 bytes
// pending from 100, four bytes at 116 fit but four at 118 do not. On false nothing was changed,
// and the caller has to deal with the device itself.
bool TPendingWrites::patch(std::int64_t position, const char* data, std::int64_t size)
{
    if (m_bytes.isEmpty() || position < m_start || position + size > m_start + m_bytes.size()) {
        return false;
    }
    std::memcpy(m_bytes.data() + (position - m_start), data, std::size_t(size));
    return true;
}

void WriteByte(QIODevice& stream, std::uint8_t value)
{
    WriteStreamBuffer(stream, &value, 1);
}

void WriteBoolean(QIODevice& stream, bool value)
{
    WriteByte(stream, value ? 1 : 0);
}

void WriteSmallInt(QIODevice& stream, std::int16_t value)
{
    writeLittleEndian(stream, value);
}

void WriteInteger(QIODevice& stream, std::int32_t value)
{
    writeLittleEndian(stream, value);
}

void WriteLongWord(QIODevice& stream, std::uint32_t value)
{
    writeLittleEndian(stream, value);
}

void WriteInt64(QIODevice& stream, std::int64_t value)
{
    writeLittleEndian(stream, value);
}

void WriteSingle(QIODevice& stream, float value)
{
    // The bit pattern is copied into an integer of the same size, so that byte order is handled on
    // an integer and the value is stored bit for bit.
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    writeLittleEndian(stream, bits);
}

void WriteDouble(QIODevice& stream, double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    writeLittleEndian(stream, bits);
}

void WriteGUID(QIODevice& stream, const QUuid& value)
{
    char bytes[16];
    // The first three fields are numbers and are stored low byte first, so a data1 of 0x00112233
    // becomes 33 22 11 00. The last eight bytes have no byte order and are copied as they are.
    qToLittleEndian(value.data1, bytes);
    qToLittleEndian(value.data2, bytes + 4);
    qToLittleEndian(value.data3, bytes + 6);
    std::memcpy(bytes + 8, value.data4, 8);
    WriteStreamBuffer(stream, bytes, 16);
}

void WriteAnsiString(QIODevice& stream, const QString& text)
{
    // The count written is that of the encoded bytes, which can differ from the number of
    // characters, so the conversion has to come first.
    const QByteArray bytes = AnsiCodec::fromUnicode(text);
    checkWriteCount(bytes.size());
    WriteInteger(stream, static_cast<std::int32_t>(bytes.size()));
    WriteStreamBuffer(stream, bytes.constData(), bytes.size());
}

void WriteWideString(QIODevice& stream, const QString& text)
{
    // The count is in UTF-16 units, not bytes: three units are stored as the count 3 and then 6
    // bytes. A character outside the basic plane counts as two.
    checkWriteCount(text.size());
    WriteInteger(stream, static_cast<std::int32_t>(text.size()));
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    qToLittleEndian<char16_t>(text.utf16(), text.size(), bytes.data());
    WriteStreamBuffer(stream, bytes.constData(), bytes.size());
}

void WriteStringList(QIODevice& stream, const QStringList& list)
{
    WriteInteger(stream, static_cast<std::int32_t>(list.size()));
    for (const QString& line : list) {
        WriteAnsiString(stream, line);
    }
}

void WriteStreamVersion(QIODevice& stream, std::int32_t version)
{
    WriteInteger(stream, version);
}

void WriteVariant(QIODevice& stream, const OleVariant& value)
{
    const OleVariant& v = value.deref();
    const std::uint16_t type = v.vt();
    // Tested before the switch because varArray is a flag combined with the element type, which no
    // case below would match. The bytes travel as a wide string, two to a unit with the low byte
    // first: 41 42 becomes the unit 0x4241. An odd number of bytes does not fit this form and
    // raises before anything is written.
    if (type & varArray) {
        bool ok = false;
        const QByteArray bytes = bytesOfVariantArray(v, ok);
        if (!ok || bytes.size() % 2 != 0) {
            raiseWriteError();
        }
        QString carrier(bytes.size() / 2, Qt::Uninitialized);
        qFromLittleEndian<char16_t>(bytes.constData(), carrier.size(), carrier.data());
        WriteInteger(stream, varArray);
        WriteWideString(stream, carrier);
        return;
    }
    switch (type) {
    case varEmpty:
    case varNull:
        WriteInteger(stream, type);
        break;
    case varSmallint:
        WriteInteger(stream, type);
        WriteSmallInt(stream, static_cast<std::int16_t>(v.toInt()));
        break;
    case varInteger:
        WriteInteger(stream, type);
        WriteInteger(stream, v.toInt());
        break;
    case varSingle:
        WriteInteger(stream, type);
        WriteSingle(stream, static_cast<float>(v.toDouble()));
        break;
    case varDouble:
    case varCurrency:
    case varDate:
        // All three types share the double layout and differ only in the tag. ReadVariant restores
        // a date from varDate, but reads varCurrency as a plain double.
        WriteInteger(stream, type);
        WriteDouble(stream, v.toDouble());
        break;
    case varOleStr:
        WriteInteger(stream, type);
        WriteWideString(stream, v.toString());
        break;
    case varBoolean:
        WriteInteger(stream, type);
        WriteBoolean(stream, v.toBool());
        break;
    case varByte:
        WriteInteger(stream, type);
        WriteByte(stream, static_cast<std::uint8_t>(v.toInt()));
        break;
    default:
        // Each case writes its own tag, so an unsupported type raises with the stream still
        // untouched.
        raiseWriteError();
    }
}

// ---------------------------------------------------------------------------
// Readers

void ReadStreamBuffer(QIODevice& stream, void* data, std::int64_t size)
{
    if (size <= 0) {
        return;
    }
    requireAvailable(stream, size);
    readExact(stream, static_cast<char*>(data), size);
}

std::uint8_t ReadByte(QIODevice& stream)
{
    std::uint8_t value;
    ReadStreamBuffer(stream, &value, 1);
    return value;
}

bool ReadBoolean(QIODevice& stream)
{
    // Any byte other than 0 reads as true, although WriteBoolean stores only 0 and 1.
    return ReadByte(stream) != 0;
}

std::int16_t ReadSmallInt(QIODevice& stream)
{
    return readLittleEndian<std::int16_t>(stream);
}

std::int32_t ReadInteger(QIODevice& stream)
{
    return readLittleEndian<std::int32_t>(stream);
}

std::uint32_t ReadLongWord(QIODevice& stream)
{
    return readLittleEndian<std::uint32_t>(stream);
}

std::int64_t ReadInt64(QIODevice& stream)
{
    return readLittleEndian<std::int64_t>(stream);
}

double ReadSingle(QIODevice& stream)
{
    const auto bits = readLittleEndian<std::uint32_t>(stream);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    // Widening to double keeps the single's exact value, so a stored 0.1 comes back as about
    // 0.1000000015.
    return value;
}

double ReadDouble(QIODevice& stream)
{
    const auto bits = readLittleEndian<std::uint64_t>(stream);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

QUuid ReadGUID(QIODevice& stream)
{
    char bytes[16];
    ReadStreamBuffer(stream, bytes, 16);
    QUuid value;
    value.data1 = qFromLittleEndian<std::uint32_t>(bytes);
    value.data2 = qFromLittleEndian<std::uint16_t>(bytes + 4);
    value.data3 = qFromLittleEndian<std::uint16_t>(bytes + 6);
    std::memcpy(value.data4, bytes + 8, 8);
    return value;
}

QString ReadAnsiString(QIODevice& stream)
{
    const std::int32_t count = readStringCount(stream);
    if (count < 0) {
        throw EStreamError(readErrorText());
    }
    return AnsiCodec::toUnicode(readBlock(stream, count));
}

QString ReadWideString(QIODevice& stream)
{
    const std::int32_t count = readStringCount(stream);
    if (count <= 0) {
        return {};
    }
    // The count is widened before it is doubled, since a 32-bit product would overflow above
    // 1073741823.
    const QByteArray bytes = readBlock(stream, std::int64_t(count) * 2);
    QString text(count, Qt::Uninitialized);
    qFromLittleEndian<char16_t>(bytes.constData(), count, text.data());
    return text;
}

// The list may be null; the strings are then still read, so that the stream ends up behind them.
// The stored count is returned as it is, even when negative. If a string fails to read, the list
// keeps those before it.
std::int32_t ReadStringList(QIODevice& stream, QStringList* list)
{
    if (list) {
        list->clear();
    }
    const std::int32_t count = ReadInteger(stream);
    if (count <= 0) {
        return count;
    }
    // Each string takes at least its 4-byte count.
    requireAvailable(stream, std::int64_t(count) * 4);
    for (std::int32_t i = 0; i < count; ++i) {
        QString line = ReadAnsiString(stream);
        if (list) {
            list->append(std::move(line));
        }
    }
    return count;
}

std::int32_t ReadStreamVersion(QIODevice& stream, std::int32_t maxVersion, const QString& name)
{
    const std::int32_t version = ReadInteger(stream);
    // A limit of -2147483647 or lower turns the check off. With a limit of 3, versions up to 3
    // pass and 4 raises, by which time its four bytes have been consumed.
    if (maxVersion <= -2147483647 || version <= maxVersion) {
        return version;
    }
    const QString trimmed = name.trimmed();
    const QString label = trimmed.isEmpty() ? QStringLiteral("объекта") : QLatin1Char('[') + trimmed + QLatin1Char(']');
    throw EVersionMismatch(
        QStringLiteral("Необходимо обновить версию программы, т.к. произошла ошибка версии при считывании %1")
            .arg(label));
}

void SkipBytes(QIODevice& stream, std::int64_t count)
{
    if (count <= 0) {
        return;
    }
    // A sequential device cannot seek, so the bytes are read and dropped in pieces of up to 4096.
    if (stream.isSequential()) {
        char scrap[4096];
        while (count > 0) {
            const std::int64_t chunk = std::min<std::int64_t>(count, sizeof scrap);
            readExact(stream, scrap, chunk);
            count -= chunk;
        }
        return;
    }
    // A device open only for writing skips the size check, so the position may move past its end
    // if seek allows it.
    if (stream.isReadable()) {
        requireAvailable(stream, count);
    }
    if (!stream.seek(stream.pos() + count)) {
        raiseReadError();
    }
}

OleVariant ReadVariant(QIODevice& stream)
{
    const std::int32_t tag = ReadInteger(stream);
    switch (tag) {
    case varEmpty:
        return {};
    case varNull:
        return OleVariant::null();
    case varSmallint:
        return OleVariant(ReadSmallInt(stream));
    case varInteger:
        return OleVariant(ReadInteger(stream));
    case varSingle:
        return OleVariant(ReadSingle(stream));
    case varDouble:
    case varCurrency:
        return OleVariant(ReadDouble(stream));
    case varDate:
        return OleVariant::date(ReadDouble(stream));
    case varOleStr:
        return OleVariant(ReadWideString(stream));
    case varBoolean:
        return OleVariant(ReadBoolean(stream));
    case varByte:
        return OleVariant(ReadByte(stream));
    // WriteVariant has no case for this tag; it is accepted only when reading.
    case varString:
        return OleVariant(ReadAnsiString(stream));
    case varArray: {
        const QString carrier = ReadWideString(stream);
        // Undoes the packing of WriteVariant: the unit 0x4241 gives the bytes 41 42, and each byte
        // becomes one item of the array.
        QByteArray bytes(carrier.size() * 2, Qt::Uninitialized);
        qToLittleEndian<char16_t>(carrier.utf16(), carrier.size(), bytes.data());
        QList<OleVariant> items;
        items.reserve(bytes.size());
        for (char byte : bytes) {
            items.append(OleVariant(static_cast<std::uint8_t>(byte)));
        }
        return OleVariant(items);
    }
    default:
        // An unknown tag gives the same empty variant as varEmpty, and only the tag itself is
        // consumed.
        return {};
    }
}

// ---------------------------------------------------------------------------
// Files

std::unique_ptr<QFile> CreateOverwriteFileStream(const QString& fileName, std::uint16_t mode)
{
    auto file = std::make_unique<QFile>(fileName);
    // fmCreate is compared as a whole value, because the mask used further down keeps only the two
    // lowest bits of the mode.
    if (mode == fmCreate) {
        if (file->open(QIODevice::ReadWrite | QIODevice::Truncate)) {
            return file;
        }
        // A file that cannot be created anew may still be writable in place.
        if (file->exists() && file->open(QIODevice::ReadWrite) && file->resize(0)) {
            return file;
        }
        throw EFCreateError(QStringLiteral("Невозможно создать файл %1").arg(fileName));
    }
    QIODevice::OpenMode openMode;
    // Higher bits of the mode are ignored, and whatever is neither write nor read-write opens for
    // reading. ExistingOnly makes a missing file an error instead of creating it.
    switch (mode & 0x3) {
    case fmOpenWrite:
        openMode = QIODevice::WriteOnly | QIODevice::ExistingOnly;
        break;
    case fmOpenReadWrite:
        openMode = QIODevice::ReadWrite | QIODevice::ExistingOnly;
        break;
    default:
        openMode = QIODevice::ReadOnly;
        break;
    }
    if (!file->open(openMode)) {
        throw EFOpenError(QStringLiteral("Невозможно открыть файл %1").arg(fileName));
    }
    return file;
}

TDateTime FileStreamDateTime(const QFile& file)
{
    const QDateTime modified = QFileInfo(file).lastModified().toUTC();
    if (!modified.isValid()) {
        return 0;
    }
    const QDate date = modified.date();
    // A DOS date holds its year as seven bits counted from 1980, hence the range 1980 to 2107.
    // Times outside it answer 0, as does a file with no valid time.
    if (date.year() < 1980 || date.year() > 2107) {
        return 0;
    }
    const QTime time = modified.time();
    // DOS times have steps of two seconds, so 37 seconds become 36.
    const int dosSeconds = time.second() / 2 * 2;
    // Whole days plus the fraction of the day, in UTC: noon on 1 January 1980 gives 29221.5.
    return static_cast<double>(dateTimeOrigin().daysTo(date))
        + (time.hour() * 3600 + time.minute() * 60 + dosSeconds) / 86400.0;
}
