/*
 * Carries out the part of property streams that does not depend on a format: items with a name and
 * a type, grouped in sections, on top of any QIODevice. The opening functions bring a device to
 * its start, choose a format class by letting the registered ones probe the content, and hand the
 * device over to the stream that class creates. Values with no item type of their own, such as
 * rectangles, variants, byte vectors and string lists, are composed here from the basic items. New
 * files are written through a save device that must be committed before the result replaces the
 * old file. The registry of format classes is one process-wide object holding plain pointers, so a
 * registered class must stay alive until it is unregistered.
 */
#include "sx/base/PrpStrms.h"

#include "platform/core/AnsiCodec.h"
#include "platform/core/SystemError.h"
#include "platform/core/WholeFile.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QLocale>
#include <QScopeGuard>
#include <QtEndian>

#include <array>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <vector>

namespace {

QString streamReadErrorText()
{
    return QStringLiteral("Ошибка чтения из потока");
}

// The pointers are not owned. Their order is the order of registration, which is also the order in
// which formats are probed.
struct TStreamClassRegistry
{
    QList<const TPropertyStreamClass*> classes;
    // Kept apart from the list: a class can be the default without being registered, and the other
    // way round.
    const TPropertyStreamClass* defaultClass = nullptr;
};

// Being local to the function, the registry is built on the first call, so format classes may
// register themselves from static initialisers whatever the order of those.
TStreamClassRegistry& streamClassRegistry()
{
    static TStreamClassRegistry instance;
    return instance;
}

// For callers that cannot go on without a format: a missing default raises here, so the reference
// returned is valid.
const TPropertyStreamClass& requireDefaultClass()
{
    const TPropertyStreamClass* cls = DefaultPropertyStreamClass();
    if (!cls) {
        throw EPropertyStream(QStringLiteral("Не зарегистрирован формат потока свойств по умолчанию"));
    }
    return *cls;
}

// Raw-bytes items of fixed little-endian fields, the form of rectangles,
// point triples and the older point items.
template<class T, std::size_t N> QByteArray packFields(const std::array<T, N>& fields)
{
    // The bytes may start uninitialised because the loop fills all of them: N fields of sizeof(T)
    // bytes, with no gaps. Four 32-bit fields make 16 bytes.
    QByteArray bytes(static_cast<qsizetype>(sizeof(T) * N), Qt::Uninitialized);
    for (std::size_t i = 0; i < N; ++i) {
        qToLittleEndian(fields[i], bytes.data() + i * sizeof(T));
    }
    return bytes;
}

// All zero when the item cannot be read whole.
template<class T, std::size_t N>
std::array<T, N> unpackFields(TPropertyStream& ps, const QString& name, bool* found = nullptr)
{
    std::array<char, sizeof(T) * N> bytes {};
    std::array<T, N> fields {};
    // The buffer has the exact size of the fields. When the read fails the fields keep their
    // zeros, and "found" is the way to tell that from zeros that were stored.
    const bool ok = ps.ReadBuffer(name, bytes.data(), static_cast<std::int32_t>(bytes.size()));
    if (ok) {
        for (std::size_t i = 0; i < N; ++i) {
            fields[i] = qFromLittleEndian<T>(bytes.data() + i * sizeof(T));
        }
    }
    if (found) {
        *found = ok;
    }
    return fields;
}

// The item name ReadVariantItem falls back on when the variant has no item under its own name.
QString valueName()
{
    return QStringLiteral("Name");
}

// The type of a variant lies in an item beside its value: for "Width" it is "Width_VarDataType".
QString varTypeItemName(const QString& name)
{
    return name + QStringLiteral("_VarDataType");
}

// A variant array whose every element is a byte: what automation calls a byte vector.
bool toByteVector(const OleVariant& value, QByteArray& bytes)
{
    if (!(value.vt() & varArray)) {
        return false;
    }
    bytes.clear();
    for (const OleVariant& item : value.toArray()) {
        if (item.vt() != varByte) {
            // One element of another type disqualifies the whole array; "bytes" then holds the
            // elements gathered so far and is not to be used. An empty array passes and gives no
            // bytes.
            return false;
        }
        bytes.append(static_cast<char>(item.toInt()));
    }
    return true;
}

OleVariant fromByteVector(const QByteArray& bytes)
{
    QList<OleVariant> items;
    items.reserve(bytes.size());
    for (char byte : bytes) {
        // The cast makes each element an unsigned byte, the type toByteVector looks for. The byte
        // 0xFF becomes 255, not -1.
        items.append(OleVariant(static_cast<std::uint8_t>(byte)));
    }
    return OleVariant(items);
}

// The type word under which a variant is stored: byte vectors as the array
// flag alone, everything else as its own type.
std::int32_t storedVarType(const OleVariant& value)
{
    QByteArray bytes;
    // WriteVariantItem and ReadVariantItem switch on this word, so a byte vector has to come out
    // as the bare flag, without an element type.
    return toByteVector(value, bytes) ? std::int32_t(varArray) : std::int32_t(value.vt());
}

// Raw bytes stored under the name, when the item is a raw-bytes item. The
// formats answer no size larger than they can deliver, so it may be allocated.
bool readWholeBuffer(TPropertyStream& ps, const QString& name, QByteArray& bytes)
{
    // A negative size means there is no raw-bytes item of that name. Zero is a valid size and
    // gives an empty array.
    const std::int32_t size = ps.GetDataSize(name);
    if (size < 0) {
        return false;
    }
    bytes = QByteArray(size, '\0');
    return ps.ReadBuffer(name, bytes.data(), size);
}

// A file saved over an old one: the stream goes to the new file as it is
// written (WholeFileOutput), so that a document of any size is never held
// whole, and the formats may seek back over what they wrote; committed, the
// new file takes the old one's place and a link to the file stays a link.
// One that no format committed is committed when it goes, unless an
// exception is unwinding: then it is dropped and the old file stays.
class TSaveFileStream : public WholeFileDevice
{
public:
    TSaveFileStream(const QString& fileName, WholeFileSave save)
        : m_output(fileName, std::move(save))
        , m_fileName(fileName)
    {
    }
    // An explicit commit() closes the device, so a device that is no longer open has had its
    // outcome and is not committed twice.
    ~TSaveFileStream() override
    {
        if (!isOpen() || std::uncaught_exceptions() > 0) {
            // The buffer goes before the output it was written into.
            close();
            return;
        }
        QString reason;
        try {
            // An error can only be logged here, because a destructor must not raise. Whoever needs
            // to know of a failure calls CommitStreamDevice before the device goes.
            reason = commit();
        } catch (const std::exception& e) {
            // Nobody is left to hear it but the log.
            reason = QString::fromUtf8(e.what());
            close();
        }
        if (!reason.isEmpty()) {
            qWarning("Ошибка записи в файл %s: %s", qUtf8Printable(m_fileName), qUtf8Printable(reason));
        }
    }
    // Why the output could not be made or committed.
    const WholeFileFailure& failure() const { return m_output.failure(); }
    // Opens the new file to write; false when the output could not be made.
    bool start()
    {
        // The descriptor belongs to m_output. DontCloseHandle lets close() on the device leave it
        // open, since commit() still needs the output after the device has been closed.
        return m_output.isOpen() && open(m_output.fd(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle);
    }
    // A device written in place is written as a file is, front to back.
    bool isSequential() const override { return false; }
    // A device has no length to cut.
    bool resize(qint64 size) override { return m_output.inPlace() || QFile::resize(size); }
    // Why the file could not be written; empty when it was.
    QString commit()
    {
        // Cleared so that a value left by an earlier call is not taken for the cause of this flush
        // failing. A failed flush that sets no errno is reported as EIO.
        errno = 0;
        int error = flush() ? 0 : errno != 0 ? errno : EIO;
        // A code that failed() reports takes precedence over the result of the flush: even a flush
        // that succeeds does not make the file good then.
        if (failed() != 0) {
            error = failed();
        }
        // The device is closed before the output is committed or aborted, so nothing buffered can
        // reach the file afterwards.
        close();
        if (error != 0) {
            // Aborting keeps an incomplete file from taking the place of the old one.
            m_output.abort();
            return SystemErrorText(error);
        }
        return m_output.commit();
    }

private:
    // As a member of the derived class it is destroyed before the base device, which is why the
    // destructor closes the device itself.
    WholeFileOutput m_output;
    QString m_fileName;
};

// Returns a device already open for writing, or raises. The old file keeps its place until the
// device is committed.
std::unique_ptr<QIODevice> createSaveFile(const QString& fileName, WholeFileSave save)
{
    // What cannot take a file is refused before anything is written.
    const QString folder = QFileInfo(fileName).path();
    // The path of a bare file name is ".", so such a name passes and is created in the current
    // folder.
    if (fileName.isEmpty() || QFileInfo(fileName).isDir() || !QFileInfo(folder).isDir()) {
        throw EFCreateError(QStringLiteral("Невозможно создать файл %1").arg(fileName));
    }
    auto file = std::make_unique<TSaveFileStream>(fileName, std::move(save));
    // The rest (a pipe, a loop of links, no temporary) is a failed write.
    if (!file->start()) {
        // A failure laid to the folder is reported as a file that cannot be created, with its
        // reason; the others become a general write error.
        if (file->failure().sharedFolder) {
            throw EFCreateError(QStringLiteral("Невозможно создать файл %1: %2").arg(fileName, file->failure().reason));
        }
        throw EWriteError(QStringLiteral("Ошибка записи в поток"));
    }
    return file;
}

// An integer after optional blanks and a sign, in decimal or after "$" or
// "0x" in hexadecimal, with nothing after it.
bool parseInteger(const QString& text, std::int64_t minimum, std::int64_t maximum, std::int64_t& value)
{
    // Only the space character is skipped in front. A tab, or a blank at the end, makes the text
    // invalid.
    qsizetype i = 0;
    while (i < text.size() && text[i] == u' ') {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < text.size() && text[i] == u'$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    // Refuses texts without a digit: empty, only blanks, a lone sign, "$" or "0x".
    if (i == text.size()) {
        return false;
    }
    // Magnitudes up to 2^64 - 1 are gathered, so that the minimum fits before its sign.
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        int digit = -1;
        if (c >= u'0' && c <= u'9') {
            digit = c - u'0';
        } else if (base == 16 && c >= u'a' && c <= u'f') {
            digit = c - u'a' + 10;
        } else if (base == 16 && c >= u'A' && c <= u'F') {
            digit = c - u'A' + 10;
        }
        // The limit is tested before multiplying, so the magnitude cannot wrap. In decimal,
        // 1844674407370955161 followed by 5 gives exactly 2^64 - 1 and passes; followed by 6 it is
        // refused, since (2^64 - 1 - 6) / 10 is one less than the magnitude.
        if (digit < 0
            || magnitude > (std::numeric_limits<std::uint64_t>::max() - std::uint64_t(digit)) / std::uint64_t(base)) {
            return false;
        }
        magnitude = magnitude * std::uint64_t(base) + std::uint64_t(digit);
    }
    if (negative) {
        // The size of the minimum is worked out without negating the minimum itself, which would
        // overflow for 64 bits. For -2147483648 it is 2147483647 + 1 = 2147483648.
        if (magnitude > std::uint64_t(-(minimum + 1)) + 1) {
            return false;
        }
        // Negating one less and then subtracting one reaches the minimum without overflow: 2^63
        // gives -(2^63 - 1) - 1. Zero is taken apart because one less than it would wrap.
        value = magnitude == 0 ? 0 : -std::int64_t(magnitude - 1) - 1;
    } else {
        // Hexadecimal texts are magnitudes too, not bit patterns: "$FFFFFFFF" is 4294967295 and is
        // refused for a 32-bit result rather than read as -1.
        if (magnitude > std::uint64_t(maximum)) {
            return false;
        }
        value = std::int64_t(magnitude);
    }
    return true;
}

// Closes a section that its creator has just opened. The normal path calls close(), which lets a
// failure through; the destructor serves the path of an exception and swallows a second one.
// Create it right after the section is opened, not before.
class SectionGuard
{
public:
    explicit SectionGuard(TPropertyStream& ps)
        : m_ps(&ps)
    {
    }
    // Leaving a section on the way out of an exception must not raise again.
    ~SectionGuard()
    {
        if (m_ps) {
            try {
                m_ps->CloseSection();
            } catch (...) {
            }
        }
    }
    // The pointer is cleared before the call, so if CloseSection raises, the destructor does not
    // close another section. For the same reason close() may be called just once.
    void close() { std::exchange(m_ps, nullptr)->CloseSection(); }

private:
    TPropertyStream* m_ps;
};

void closeQuietly(TPropertyStream& ps)
{
    try {
        ps.CloseSection();
    } catch (...) {
        // Only on the way out of the failure that matters.
    }
}

// Every item but a section.
void copyItem(TPropertyStream& source, TPropertyStream& dest, std::uint8_t type, const QString& name)
{
    // A value is moved through the reader and writer of its type. The default given to the writer
    // is chosen to differ from the value, because a writer may leave out an item equal to its
    // default and the copy would then lose it.
    switch (type) {
    case psiSection:
        break;
    case psiBuffer: {
        QByteArray bytes;
        if (readWholeBuffer(source, name, bytes)) {
            dest.WriteBuffer(name, bytes);
        }
        break;
    }
    case psiInteger: {
        const std::int32_t value = source.ReadInteger(name, 0);
        // Flipping the lowest bit gives a different number for any value: 5 goes with the default
        // 4, and 4 with 5.
        dest.WriteInteger(name, value, value ^ 1);
        break;
    }
    case psiInt64: {
        const std::int64_t value = source.ReadInt64(name, 0);
        dest.WriteInt64(name, value, value ^ 1);
        break;
    }
    case psiFloat: {
        const double value = source.ReadFloat(name, 0);
        // NaN serves as the default for ordinary numbers, and 0 for a NaN value; WriteFloatDef
        // omits neither pair.
        dest.WriteFloatDef(name, value, std::isnan(value) ? 0.0 : std::nan(""));
        break;
    }
    case psiPicture:
        // A picture that none of the known classes can read is left out of the copy.
        if (std::unique_ptr<TGraphic> graphic = ReadPictureItem(source, name)) {
            dest.WritePicture(name, *graphic);
        }
        break;
    case psiBoolean: {
        const bool value = source.ReadBoolean(name, false);
        dest.WriteBoolean(name, value, !value);
        break;
    }
    case psiDateTime:
        // A date-time that cannot be copied is left behind rather than stopping the copy.
        try {
            dest.WriteDateTime(name, source.ReadDateTime(name, 0), 0);
        } catch (const std::exception&) {
        }
        break;
    case psiGUID: {
        QUuid value;
        // Here and for the points below, an item whose reader fails is skipped, so the destination
        // does not get a made-up zero value.
        if (source.ReadGUID(name, value)) {
            dest.WriteGUID(name, value);
        }
        break;
    }
    case psiPoint2D: {
        double x = 0, y = 0;
        if (source.ReadPoint2D(name, x, y)) {
            dest.WritePoint2D(name, x, y);
        }
        break;
    }
    case psiPoint3D: {
        double x = 0, y = 0, z = 0;
        if (source.ReadPoint3D(name, x, y, z)) {
            dest.WritePoint3D(name, x, y, z);
        }
        break;
    }
    case psiPointXYZM: {
        double x = 0, y = 0, z = 0, m = 0;
        if (source.ReadPointXYZM(name, x, y, z, m)) {
            dest.WritePointXYZM(name, x, y, z, m);
        }
        break;
    }
    case psiIdPoint2D: {
        std::int32_t id = 0;
        double x = 0, y = 0;
        if (source.ReadIdPoint2D(name, id, x, y)) {
            dest.WriteIdPoint2D(name, id, x, y);
        }
        break;
    }
    case psiIdPoint3D: {
        std::int32_t id = 0;
        double x = 0, y = 0, z = 0;
        if (source.ReadIdPoint3D(name, id, x, y, z)) {
            dest.WriteIdPoint3D(name, id, x, y, z);
        }
        break;
    }
    case psiIdPointXYZM: {
        std::int32_t id = 0;
        double x = 0, y = 0, z = 0, m = 0;
        if (source.ReadIdPointXYZM(name, id, x, y, z, m)) {
            dest.WriteIdPointXYZM(name, id, x, y, z, m);
        }
        break;
    }
    case psiPoint: {
        std::int32_t x = 0, y = 0;
        if (source.ReadPoint(name, x, y)) {
            dest.WritePoint(name, x, y);
        }
        break;
    }
    default: {
        // Strings, and whatever a format reports that has no reader of its own.
        const QString value = source.ReadString(name, QString());
        // The default only has to differ from the value: "1" for an empty string, the empty string
        // for the others.
        dest.WriteString(name, value, value.isEmpty() ? QStringLiteral("1") : QString());
        break;
    }
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Pictures

TGraphic::~TGraphic() = default;

void TRasterGraphic::SaveToStream(QIODevice& stream) const
{
    QImageWriter writer(&stream, m_format);
    if (!writer.write(m_image)) {
        throw EWriteError(QStringLiteral("Ошибка записи в поток"));
    }
}

void TRasterGraphic::LoadFromStream(QIODevice& stream)
{
    QImageReader reader(&stream, m_format);
    // The format of the class is to count, not a guess made from the content alone.
    reader.setDecideFormatFromContent(false);
    QImage image;
    if (!reader.canRead() || !reader.read(&image)) {
        throw EInvalidGraphic(QStringLiteral("Неверный формат изображения"));
    }
    // Replaced only after a complete read, so a failed load leaves the former picture in place.
    m_image = image;
}

// Returns a reference to one text shared by the whole process: an assignment through it is seen by
// later callers.
QString& MetafileCreatorText()
{
    static QString text;
    return text;
}

void TMetafile::SaveToStream(QIODevice& stream) const
{
    // QPicture::save is not a const method, so this const one saves a copy, which shares the
    // picture's data.
    QPicture copy(m_picture);
    if (!copy.save(&stream)) {
        throw EWriteError(QStringLiteral("Ошибка записи в поток"));
    }
}

void TMetafile::LoadFromStream(QIODevice& stream)
{
    QPicture picture;
    if (!picture.load(&stream)) {
        throw EInvalidGraphic(QStringLiteral("Неверный формат изображения"));
    }
    m_picture = picture;
}

// ---------------------------------------------------------------------------
// The stream

TStreamRef NonOwningStream(QIODevice& device)
{
    // The deleter does nothing, so the caller keeps the device and must hold it alive for as long
    // as a stream uses it.
    return TStreamRef(&device, [](QIODevice*) {});
}

// The device is destroyed with the last reference to it, which for a save device is also what
// triggers a commit still outstanding.
TStreamRef OwningStream(std::unique_ptr<QIODevice> device)
{
    return TStreamRef(std::move(device));
}

TPropertyStream::TPropertyStream(const QString& rootName)
    : m_rootName(rootName)
{
}

TPropertyStream::TPropertyStream(TStreamRef stream, const QString& rootName)
    : m_rootName(rootName)
    , m_stream(std::move(stream))
{
}

TPropertyStream::~TPropertyStream() = default;

QString TPropertyStream::GetRootName() const
{
    // A stream opened without a root name gets this one, so the result is not empty.
    return m_rootName.isEmpty() ? QStringLiteral("PropertyStream") : m_rootName;
}

void TPropertyStream::CloseAllSections()
{
    // Ends when CloseSection answers false, which an implementation has to do once no section is
    // left open.
    while (CloseSection()) { }
}

// Leaves out a value equal to its default. NaN compares unequal to itself and is tested apart: NaN
// with default NaN is omitted, NaN with default 0 is written, 2.5 with default 2.5 is omitted.
void TPropertyStream::WriteFloatDef(const QString& name, double value, double defaultValue)
{
    const bool valueNaN = std::isnan(value);
    const bool defaultNaN = std::isnan(defaultValue);
    if (valueNaN && defaultNaN) {
        return;
    }
    if (!valueNaN && !defaultNaN && SameValue(value, defaultValue)) {
        return;
    }
    WriteFloat(name, value);
}

// The order left, top, right, bottom is the stored layout, 16 bytes in all, and ReadRect takes the
// fields back by position. A change to one of the two must be made in both.
void TPropertyStream::WriteRect(const QString& name, const TRect& rect)
{
    WriteBuffer(name, packFields(std::array<std::int32_t, 4> {rect.Left, rect.Top, rect.Right, rect.Bottom}));
}

// A missing or unreadable item gives a rectangle of zeros, which the caller cannot tell from a
// stored one.
TRect TPropertyStream::ReadRect(const QString& name)
{
    const auto f = unpackFields<std::int32_t, 4>(*this, name);
    return {f[0], f[1], f[2], f[3]};
}

// The same layout with doubles, 32 bytes, so an item written by WriteRect is not interchangeable
// with this one.
void TPropertyStream::WriteModelRect(const QString& name, const TModelRect& rect)
{
    WriteBuffer(name, packFields(std::array<double, 4> {rect.Left, rect.Top, rect.Right, rect.Bottom}));
}

TModelRect TPropertyStream::ReadModelRect(const QString& name)
{
    const auto f = unpackFields<double, 4>(*this, name);
    return {f[0], f[1], f[2], f[3]};
}

// Three corners, X before Y, as six 32-bit integers: 24 bytes. ReadPointTriple pairs them up again
// in the same order.
void TPropertyStream::WritePointTriple(const QString& name, const TParallelogram& points)
{
    WriteBuffer(name,
        packFields(std::array<std::int32_t, 6> {
            points.P0.X, points.P0.Y, points.P1.X, points.P1.Y, points.P2.X, points.P2.Y}));
}

TParallelogram TPropertyStream::ReadPointTriple(const QString& name)
{
    const auto f = unpackFields<std::int32_t, 6>(*this, name);
    return {{f[0], f[1]}, {f[2], f[3]}, {f[4], f[5]}};
}

// Six doubles, 48 bytes, in the order of corners that ReadModelPointTriple expects.
void TPropertyStream::WriteModelPointTriple(const QString& name, const TDoubleParallelogram& points)
{
    WriteBuffer(name,
        packFields(
            std::array<double, 6> {points.P0.X, points.P0.Y, points.P1.X, points.P1.Y, points.P2.X, points.P2.Y}));
}

TDoubleParallelogram TPropertyStream::ReadModelPointTriple(const QString& name)
{
    const auto f = unpackFields<double, 6>(*this, name);
    return {{f[0], f[1]}, {f[2], f[3]}, {f[4], f[5]}};
}

// ---------------------------------------------------------------------------
// Format classes and their registry

bool TPropertyStreamClass::CanReadFile(const QString& fileName, const QString& name) const
{
    // The file is opened just for the probe and closed on return; whoever wants to read it opens
    // it again.
    const std::unique_ptr<QFile> file = CreateOverwriteFileStream(fileName, fmOpenRead | fmShareDenyWrite);
    return CanReadStream(*file, name);
}

void RegisterPropertyStreamClass(const TPropertyStreamClass& cls)
{
    // Registering the same object twice keeps a single entry at its first place, so the probing
    // order does not change.
    if (!streamClassRegistry().classes.contains(&cls)) {
        streamClassRegistry().classes.append(&cls);
    }
}

void UnregisterPropertyStreamClass(const TPropertyStreamClass& cls)
{
    streamClassRegistry().classes.removeAll(&cls);
    // The default is cleared along with the entry; otherwise it would go on pointing at a class
    // that may be about to disappear.
    if (streamClassRegistry().defaultClass == &cls) {
        streamClassRegistry().defaultClass = nullptr;
    }
}

// Returns a copy of the list, so the caller may walk it while classes are registered or removed.
QList<const TPropertyStreamClass*> RegisteredPropertyStreamClasses()
{
    return streamClassRegistry().classes;
}

const TPropertyStreamClass* DefaultPropertyStreamClass()
{
    return streamClassRegistry().defaultClass;
}

void SetDefaultPropertyStreamClass(const TPropertyStreamClass* cls)
{
    streamClassRegistry().defaultClass = cls;
}

const TPropertyStreamClass* FindPropertyStreamClass(QIODevice& stream, const QString& name)
{
    QList<const TPropertyStreamClass*> candidates = streamClassRegistry().classes;
    // The default class is probed only when nothing is registered. With registered classes that
    // all refuse, the result is null and the caller decides about the default.
    if (candidates.isEmpty() && streamClassRegistry().defaultClass) {
        candidates.append(streamClassRegistry().defaultClass);
    }
    for (const TPropertyStreamClass* cls : candidates) {
        // The first class to accept wins, so of two formats that both accept a content the one
        // registered earlier is used.
        if (cls->CanReadStream(stream, name)) {
            return cls;
        }
    }
    return nullptr;
}

const TPropertyStreamClass* DetectPropertyStreamClass(QIODevice& stream, const QString& name)
{
    return FindPropertyStreamClass(stream, name);
}

const TPropertyStreamClass* DetectPropertyStreamFileClass(const QString& fileName, const QString& name)
{
    const std::unique_ptr<QFile> file = CreateOverwriteFileStream(fileName, fmOpenRead | fmShareDenyWrite);
    return FindPropertyStreamClass(*file, name);
}

// ---------------------------------------------------------------------------
// Opening and creating streams

std::unique_ptr<TPropertyStream> OpenPropertyStream(
    TStreamRef stream, const QString& name, bool copyToMemory, const TPropertyStreamClass* cls)
{
    // No stream gives no property stream, rather than an exception.
    if (!stream) {
        return nullptr;
    }
    // A sequential device cannot be repositioned, which probing and the formats need, so it is
    // read into memory even when no copy was asked for.
    if (copyToMemory || stream->isSequential()) {
        QByteArray content;
        if (stream->isSequential()) {
            content = stream->readAll();
        } else {
            // A device that can seek is copied whole from its start, wherever its position stood;
            // a sequential one yields what is left to read.
            if (!stream->seek(0)) {
                throw EReadError(streamReadErrorText());
            }
            content = QByteArray(stream->size(), Qt::Uninitialized);
            ReadStreamBuffer(*stream, content.data(), content.size());
        }
        // An empty device that can seek is kept as it is even when a copy was asked for, so what
        // is written later goes to the device itself. Otherwise the stream works on the copy, and
        // writes do not reach the original.
        if (!content.isEmpty() || stream->isSequential()) {
            auto copy = std::make_unique<QBuffer>();
            copy->setData(content);
            copy->open(QIODevice::ReadWrite);
            // The original device is let go here; if this was the last owning reference, it is
            // destroyed.
            stream = OwningStream(std::move(copy));
        }
    }
    if (!stream->seek(0)) {
        throw EReadError(streamReadErrorText());
    }
    // A device open for writing only, such as a new file, has nothing to probe and goes on to the
    // default class.
    if (!cls && stream->isReadable()) {
        cls = FindPropertyStreamClass(*stream, name);
    }
    if (!cls) {
        // Content that no class recognises is also opened with the default class instead of being
        // refused; OpenPropertyStreamFile is stricter.
        cls = &requireDefaultClass();
    }
    return cls->CreateOnStream(std::move(stream), name);
}

std::unique_ptr<TPropertyStream> OpenPropertyStreamOnStream(
    QIODevice& stream, const QString& name, bool copyToMemory, const TPropertyStreamClass* cls)
{
    return OpenPropertyStream(NonOwningStream(stream), name, copyToMemory, cls);
}

// The buffer starts empty, so without a given class the default normally decides the format. The
// result owns the buffer.
std::unique_ptr<TPropertyStream> CreateMemoryPropertyStream(const QString& name, const TPropertyStreamClass* cls)
{
    auto buffer = std::make_unique<QBuffer>();
    buffer->open(QIODevice::ReadWrite);
    return OpenPropertyStream(OwningStream(std::move(buffer)), name, false, cls);
}

std::unique_ptr<TPropertyStream> CreatePropertyStreamFile(const QString& fileName, const QString& name,
    const TPropertyStreamClass* cls, std::function<QString(const QString& target)> backupName)
{
    WholeFileSave save;
    // A document is no stream: a pipe would hold the writer up for a reader.
    save.refusePipes = true;
    save.backupName = std::move(backupName);
    // The save device is write-only, so without a given class the default format is used. The new
    // file replaces the old one when the device is committed, at the latest when it is destroyed
    // without an exception.
    return OpenPropertyStream(OwningStream(createSaveFile(fileName, std::move(save))), name, false, cls);
}

std::unique_ptr<TPropertyStream> OpenPropertyStreamFile(
    const QString& fileName, std::uint16_t mode, const QString& name, const TPropertyStreamClass* cls)
{
    // Compared as a whole value, before the bits are examined below; the creating mode is not
    // combined with share flags.
    if (mode == fmCreate) {
        return CreatePropertyStreamFile(fileName, name, cls, {});
    }
    // The low four bits must be zero, while the share flags above them are passed on: 0x0020 is
    // accepted, 0x0002 is refused.
    if (mode & 0x000F) {
        throw EPropertyStream(QStringLiteral("Недопустимый режим работы с файлом"));
    }
    if (cls) {
        // A class named by the caller still has to recognise the file. If it does not, the call
        // fails below; no other class is tried.
        if (!cls->CanReadFile(fileName, name)) {
            cls = nullptr;
        }
    } else {
        cls = DetectPropertyStreamFileClass(fileName, name);
    }
    if (!cls) {
        throw EPropertyStream(QStringLiteral("Файл имеет неверный формат"));
    }
    // Opened a second time, now with the caller's mode, because the probe above used a file of its
    // own.
    return cls->CreateOnStream(OwningStream(CreateOverwriteFileStream(fileName, mode)), name);
}

// ---------------------------------------------------------------------------
// Copying and compound items

void CopyPropertyStream(TPropertyStream& source, TPropertyStream* dest, bool recursive)
{
    if (!dest) {
        throw EPropertyStream(QStringLiteral("Поток, куда копировать, не задан"));
    }
    // The sections entered below the one copied, walked without recursion: a stream nests them as deep as its
    // bytes allow. Each level is its source section's item count and the next item.
    struct Level
    {
        int count;
        int next;
    };
    // The first level is the section the caller has open; it is not closed here. For an integer A
    // and a section S holding B, the levels go {2,0}, A is copied, S is entered as {1,0}, B is
    // copied, S is left, and the first level ends at {2,2}.
    std::vector<Level> levels {{source.ItemCount(), 0}};
    // On an exception, closes in both streams the sections entered here, so that the caller gets
    // both back at the section where the copy began.
    auto leave = qScopeGuard([&] {
        for (std::size_t i = 1; i < levels.size(); ++i) {
            closeQuietly(source);
            closeQuietly(*dest);
        }
    });
    while (true) {
        // This reference is good only until the vector changes; it is not used after the pop or
        // push below.
        Level& level = levels.back();
        if (level.next >= level.count) {
            if (levels.size() == 1) {
                break;
            }
            // Removed before closing, so that a failure of CloseSection does not make the guard
            // close this level once more.
            levels.pop_back();
            try {
                source.CloseSection();
            } catch (...) {
                // The source failed, so the destination's section of this level is closed here,
                // the guard no longer knowing of it.
                closeQuietly(*dest);
                throw;
            }
            dest->CloseSection();
            continue;
        }
        std::uint8_t type = 0;
        QString name;
        // The index moves on even when the item cannot be described, so one bad item is skipped
        // and the loop still ends.
        if (!source.GetItemInfo(level.next++, type, name)) {
            continue;
        }
        if (type != psiSection) {
            copyItem(source, *dest, type, name);
            continue;
        }
        // Without recursion subsections are left out altogether, names included.
        if (!recursive) {
            continue;
        }
        // The destination goes first, so if the source then fails or will not open there is one
        // section to close, on the destination only.
        dest->BeginSection(name);
        bool opened = false;
        try {
            opened = source.OpenSection(name);
        } catch (...) {
            closeQuietly(*dest);
            throw;
        }
        if (!opened) {
            // A section the source lists but does not open stays in the copy as an empty section.
            dest->CloseSection();
            continue;
        }
        // Pushed before the items are counted: should ItemCount raise, the guard already knows
        // that both sections are open.
        levels.push_back({0, 0});
        levels.back().count = source.ItemCount();
    }
    leave.dismiss();
}

// Tries the classes in order, bitmap, JPEG, metafile, and returns the first that loads the item.
// Null means that the item is missing or that none of them could read it.
std::unique_ptr<TGraphic> ReadPictureItem(TPropertyStream& ps, const QString& name)
{
    std::unique_ptr<TGraphic> candidates[]
        = {std::make_unique<TBitmap>(), std::make_unique<TJPEGImage>(), std::make_unique<TMetafile>()};
    for (std::unique_ptr<TGraphic>& graphic : candidates) {
        try {
            if (ps.ReadPicture(name, *graphic)) {
                // The loop variable is a reference to an array element, so ownership has to be
                // moved out explicitly.
                return std::move(graphic);
            }
        } catch (const std::exception&) {
            // Not this class; try the next.
        }
    }
    return nullptr;
}

void WriteStreamItem(TPropertyStream& ps, const QString& name, QIODevice* stream)
{
    if (!stream) {
        throw EPropertyStream(QStringLiteral("Поток не задан"));
    }
    // A memory buffer gives its bytes directly, whole whatever its position, and the position
    // stays where it was.
    if (const auto* buffer = qobject_cast<const QBuffer*>(stream)) {
        ps.WriteBuffer(name, buffer->data());
        return;
    }
    QByteArray content;
    if (stream->isSequential()) {
        content = stream->readAll();
    } else {
        // Other devices that can seek are also stored from the start and are left positioned at
        // the end; of a sequential one, what is left to read is stored.
        if (!stream->seek(0)) {
            throw EReadError(streamReadErrorText());
        }
        content = QByteArray(stream->size(), Qt::Uninitialized);
        ReadStreamBuffer(*stream, content.data(), content.size());
    }
    ps.WriteBuffer(name, content);
}

// There is no byte item type, so a byte is stored as an integer item.
void WriteByteItem(TPropertyStream& ps, const QString& name, std::uint8_t value, std::uint8_t defaultValue)
{
    ps.WriteInteger(name, value, defaultValue);
}

std::uint8_t ReadByteItem(TPropertyStream& ps, const QString& name, std::uint8_t defaultValue)
{
    // Keeps the low byte of whatever integer is stored: 300 gives 44, and -1 gives 255.
    return static_cast<std::uint8_t>(ps.ReadInteger(name, defaultValue) & 0xFF);
}

void WritePointItem(TPropertyStream& ps, const QString& name, const TPoint& point)
{
    ps.WritePoint(name, point.X, point.Y);
}

// Reads a point item first and then the older form, 8 raw bytes with X before Y. When neither is
// there the point is (0, 0).
TPoint ReadPointItem(TPropertyStream& ps, const QString& name)
{
    TPoint point {0, 0};
    if (ps.ReadPoint(name, point.X, point.Y)) {
        return point;
    }
    const auto f = unpackFields<std::int32_t, 2>(ps, name);
    return {f[0], f[1]};
}

void WriteDoublePointItem(TPropertyStream& ps, const QString& name, const TDoublePoint& point)
{
    ps.WritePoint2D(name, point.X, point.Y);
}

// The same two steps for doubles; the older form is 16 raw bytes.
TDoublePoint ReadDoublePointItem(TPropertyStream& ps, const QString& name)
{
    TDoublePoint point {0, 0};
    if (ps.ReadPoint2D(name, point.X, point.Y)) {
        return point;
    }
    const auto f = unpackFields<double, 2>(ps, name);
    return {f[0], f[1]};
}

void WriteModelPointItem(TPropertyStream& ps, const QString& name, const TModelPoint& point)
{
    WriteDoublePointItem(ps, name, point);
}

TModelPoint ReadModelPointItem(TPropertyStream& ps, const QString& name)
{
    return ReadDoublePointItem(ps, name);
}

void WriteXYMPointItem(TPropertyStream& ps, const QString& name, double x, double y, double m)
{
    // Stored as a full four-coordinate point with Z at 0; ReadXYMPointItem reads Z and drops it.
    ps.WritePointXYZM(name, x, y, 0, m);
}

bool ReadXYMPointItem(TPropertyStream& ps, const QString& name, double& x, double& y, double& m)
{
    double z = 0;
    return ps.ReadPointXYZM(name, x, y, z, m);
}

void WriteVariantItem(TPropertyStream& ps, const QString& name, const OleVariant& value)
{
    // A variant that refers to another value is followed first, so that the type and the value
    // written are those of the target.
    const OleVariant& v = value.deref();
    const std::int32_t type = storedVarType(v);
    ps.WriteInteger(varTypeItemName(name), type, 0);
    // The value is written even when it equals its reader's default, so that
    // a reader never mistakes a missing item for one of the older shared items.
    switch (type) {
    case varSmallint:
    case varInteger: {
        // Both integer types share a 32-bit item; the type item lets the reader narrow a small
        // integer again.
        const std::int32_t i = v.toInt();
        ps.WriteInteger(name, i, i ^ 1);
        break;
    }
    case varSingle:
    case varDouble:
    case varCurrency:
    case varDate:
        // Currency and dates also go as a double, and the reader uses the type item to turn them
        // back.
        ps.WriteFloat(name, v.toDouble());
        break;
    case varOleStr:
    case varString: {
        const QString s = v.toString();
        ps.WriteString(name, s, s.isEmpty() ? QStringLiteral("1") : QString());
        break;
    }
    case varBoolean: {
        const bool b = v.toBool();
        ps.WriteBoolean(name, b, !b);
        break;
    }
    case varByte: {
        const auto b = static_cast<std::uint8_t>(v.toInt());
        WriteByteItem(ps, name, b, b ^ 1);
        break;
    }
    case varArray: {
        QByteArray bytes;
        // Cannot fail here: the type is the bare array flag only when this conversion has already
        // succeeded in storedVarType.
        toByteVector(v, bytes);
        ps.WriteBuffer(name, bytes);
        break;
    }
    // Other types leave only their type item, and ReadVariantItem gives an empty variant for them.
    default:
        break;
    }
}

OleVariant ReadVariantItem(TPropertyStream& ps, const QString& name)
{
    // A missing type item reads as 1, which has no case below, so the result is an empty variant.
    const std::int32_t type = ps.ReadInteger(varTypeItemName(name), 1);
    // Older data kept the value in a shared item, which is used only when there is no item under
    // the variant's own name.
    const QString item = ps.ItemExists(name) ? name : valueName();
    switch (type) {
    case varSmallint:
        return OleVariant(static_cast<std::int16_t>(ps.ReadInteger(item, 0)));
    case varInteger:
        return OleVariant(ps.ReadInteger(item, 0));
    case varSingle:
        return OleVariant(static_cast<float>(ps.ReadFloat(item, 0)));
    case varDouble:
        return OleVariant(ps.ReadFloat(item, 0));
    case varCurrency:
        // Currency is held as a whole number of ten-thousandths: 12.34 becomes 123400. Rounding is
        // needed because the product of doubles can fall just beside the whole number.
        return OleVariant::currency(std::llround(ps.ReadFloat(item, 0) * 10000));
    case varDate:
        return OleVariant::date(ps.ReadFloat(item, 0));
    case varOleStr:
    case varString:
        return OleVariant(ps.ReadString(item, QString()));
    case varBoolean:
        return OleVariant(ps.ReadBoolean(item, false));
    case varByte:
        return OleVariant(ReadByteItem(ps, item, 0));
    case varArray: {
        QByteArray bytes;
        if (readWholeBuffer(ps, item, bytes)) {
            return fromByteVector(bytes);
        }
        // Older writers kept the bytes as the characters of a string.
        const QString carrier = ps.ReadString(item, QString());
        bytes = QByteArray(carrier.size() * 2, Qt::Uninitialized);
        // Each character gives two bytes, the low one first: "AB" becomes 41 00 42 00 in
        // hexadecimal.
        qToLittleEndian<char16_t>(carrier.utf16(), carrier.size(), bytes.data());
        return fromByteVector(bytes);
    }
    default:
        return {};
    }
}

void WriteStringsItem(TPropertyStream& ps, const QString& name, const QStringList* list)
{
    if (!list) {
        // No list writes no section, so reading it back answers false; an empty list does write
        // its section and reads back as true.
        return;
    }
    ps.BeginSection(name);
    SectionGuard section(ps);
    ps.WriteInteger(QStringLiteral("Count"), static_cast<std::int32_t>(list->size()), 0);
    for (qsizetype i = 0; i < list->size(); ++i) {
        // The index in the name keeps the places of empty strings, which equal the default: "a",
        // "", "b" are stored as a count of 3 with Value_0 and Value_2.
        ps.WriteString(QStringLiteral("Value_%1").arg(i), list->at(i), QString());
    }
    // Closed explicitly so that a failure to finish the section reaches the caller; the guard
    // would swallow it.
    section.close();
}

bool ReadStringsItem(TPropertyStream& ps, const QString& name, QStringList* list)
{
    if (!list) {
        return false;
    }
    // Cleared before the section is looked for, so a list that is not stored comes back empty with
    // a result of false.
    list->clear();
    if (!ps.OpenSection(name)) {
        return false;
    }
    SectionGuard section(ps);
    const std::int32_t count = ps.ReadInteger(QStringLiteral("Count"), 0);
    // Empty strings take no item, so the count cannot be checked against the
    // items; the limit keeps a damaged count from claiming gigabytes.
    if (count > MaxStreamStringLength) {
        // The list is still empty at this point, and the guard closes the section on the way out.
        throw EPropertyStream(streamReadErrorText());
    }
    // A negative count runs no turns and gives an empty list; a missing string reads as empty.
    for (std::int32_t i = 0; i < count; ++i) {
        list->append(ps.ReadString(QStringLiteral("Value_%1").arg(i), QString()));
    }
    section.close();
    return true;
}

// ---------------------------------------------------------------------------
// Services of the formats

bool AnsiPropertyText(const QString& text, QByteArray& bytes)
{
    // Plain ASCII, what names nearly always are, is itself in the code page.
    if (QtPrivate::isAscii(text)) {
        bytes = text.toLatin1();
        return true;
    }
    bytes = AnsiCodec::fromUnicode(text);
    // Converting back shows whether a character was lost: one the code page lacks does not return
    // as itself. On false, the bytes hold the lossy text and should not be used.
    return AnsiCodec::toUnicode(bytes) == text;
}

bool AppendAnsiPropertyText(QStringView text, QByteArray& bytes)
{
    const qsizetype start = bytes.size();
    // Room for one byte per UTF-16 unit, as each character is converted on its own to a single
    // byte.
    bytes.resize(start + text.size());
    char* to = bytes.data() + start;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80) {
            *to++ = char(u);
            continue;
        }
        const char b = AnsiCodec::fromUnicode(c);
        if (AnsiCodec::toUnicode(b) != c) {
            // Drops what was appended, so on failure the array is as it was before the call,
            // unlike with AnsiPropertyText.
            bytes.truncate(start);
            return false;
        }
        *to++ = b;
    }
    return true;
}

// Gives the default for anything parseInteger refuses, values out of range included: "$1F" is 31
// and " -5" is -5, but "5 " and "2147483648" give the default.
std::int32_t StrToIntDef(const QString& text, std::int32_t defaultValue)
{
    std::int64_t value = 0;
    return parseInteger(text, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), value)
        ? std::int32_t(value)
        : defaultValue;
}

std::int64_t StrToInt64Def(const QString& text, std::int64_t defaultValue)
{
    std::int64_t value = 0;
    return parseInteger(text, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), value)
        ? value
        : defaultValue;
}

bool StrToBoolDef(const QString& text, bool defaultValue)
{
    if (text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    if (text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) {
        return false;
    }
    double number = 0;
    // The words are compared exactly as given, but a number may have blanks around it and a
    // decimal comma: "0,5" is true and " 0 " is false. NaN counts as no number and gives the
    // default.
    if (ValFloat(QString(text).replace(QLatin1Char(','), QLatin1Char('.')).trimmed(), number) && !std::isnan(number)) {
        return number != 0;
    }
    return defaultValue;
}

// Leaves the value untouched when it returns false. The decimal separator is the point whatever
// the user's locale, so callers that accept a comma replace it first.
bool ValFloat(const QString& text, double& value)
{
    if (text.compare(QLatin1String("NAN"), Qt::CaseInsensitive) == 0) {
        value = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    if (text.compare(QLatin1String("INF"), Qt::CaseInsensitive) == 0
        || text.compare(QLatin1String("+INF"), Qt::CaseInsensitive) == 0) {
        value = std::numeric_limits<double>::infinity();
        return true;
    }
    if (text.compare(QLatin1String("-INF"), Qt::CaseInsensitive) == 0) {
        value = -std::numeric_limits<double>::infinity();
        return true;
    }
    // Sign, digits with at most one point, and an exponent: nothing else, no blanks.
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto digits = [&] {
        const qsizetype start = i;
        while (i < n && text[i] >= u'0' && text[i] <= u'9') {
            ++i;
        }
        return i - start;
    };
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        ++i;
    }
    qsizetype mantissa = digits();
    if (i < n && text[i] == u'.') {
        ++i;
        mantissa += digits();
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, "." and "+" do not.
    if (mantissa == 0) {
        return false;
    }
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < n && (text[i] == u'+' || text[i] == u'-')) {
            ++i;
        }
        if (digits() == 0) {
            return false;
        }
    }
    if (i != n) {
        return false;
    }
    bool ok = false;
    const double parsed = QLocale::c().toDouble(text, &ok);
    // The syntax has been checked already, so a failed conversion with an infinite result is an
    // overflow, and "1e400" is taken as infinity.
    if (!ok && !std::isinf(parsed)) {
        return false;
    }
    value = parsed;
    return true;
}

void TruncateStreamDevice(QIODevice& stream, std::int64_t size)
{
    // resize is virtual, so for a save device this reaches its own version, which leaves an output
    // written in place as it is.
    if (auto* file = qobject_cast<QFileDevice*>(&stream)) {
        if (!file->resize(size)) {
            throw EWriteError(QStringLiteral("Ошибка записи в поток"));
        }
        return;
    }
    if (auto* buffer = qobject_cast<QBuffer*>(&stream)) {
        // The bytes are resized behind the buffer's back, so its position is set again, at most at
        // the new end: position 10 with a new size of 4 becomes 4.
        const std::int64_t position = std::min<std::int64_t>(buffer->pos(), size);
        buffer->buffer().resize(size);
        buffer->seek(position);
        return;
    }
    throw EWriteError(QStringLiteral("Ошибка записи в поток"));
}

void CommitStreamDevice(QIODevice& stream)
{
    // During unwinding nothing is committed, so the destructor of a save device drops the
    // half-written file and the old one stays.
    if (std::uncaught_exceptions() > 0) {
        return;
    }
    // Tested before the general file case, because a save device is a file too and a mere flush
    // would not put it in place of the old one.
    if (auto* save = dynamic_cast<TSaveFileStream*>(&stream)) {
        // After a commit the device is closed, so a second call does nothing.
        if (save->isOpen() && !save->commit().isEmpty()) {
            throw EWriteError(QStringLiteral("Ошибка записи в поток"));
        }
        return;
    }
    // An ordinary file is flushed and stays open. Devices that are not files need no step here.
    if (auto* file = qobject_cast<QFileDevice*>(&stream)) {
        if (file->isOpen() && file->isWritable() && !file->flush()) {
            throw EWriteError(QStringLiteral("Ошибка записи в поток"));
        }
    }
}

// The size in bytes of a value of a fixed-size type, counted from its fields: 8 for a double, 4
// for an id or an integer coordinate, so an id with X, Y, Z and M takes 4 + 4 * 8 = 36. For other
// types the answer is -1, and the length has to come from elsewhere.
std::int64_t FixedItemPayloadSize(std::uint8_t type)
{
    switch (type) {
    case psiInteger:
        return 4;
    case psiFloat:
    case psiDateTime:
    case psiInt64:
    case psiPoint:
        return 8;
    case psiBoolean:
        return 1;
    case psiGUID:
    case psiPoint2D:
        return 16;
    case psiPoint3D:
        return 24;
    case psiPointXYZM:
        return 32;
    case psiIdPoint2D:
        return 20;
    case psiIdPoint3D:
        return 28;
    case psiIdPointXYZM:
        return 36;
    default:
        return -1;
    }
}
