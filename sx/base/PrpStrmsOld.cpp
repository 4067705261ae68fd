/*
 * Reads and writes a tagged property stream in which an item is a type byte, a name length byte,
 * the name and the payload, and a section is an item whose payload is a 32-bit size, an item count
 * and further items. A stack of levels holds the open sections, each with an index from names to
 * payload positions: entering a stored section fills it by scanning the item headers, writing
 * fills it item by item. A write runs beginItem, adds the payload and ends in appendItem, which
 * queues the bytes. Sizes and counts go out as zeros and are set by CloseSection, so sections
 * close innermost first. Only levels made by startNew and BeginSection take items; those entered
 * from stored bytes are read-only. Lookups see the innermost section alone, and values come
 * through a small read window that writes discard.
 */
#include "sx/base/PrpStrmsOld.h"

#include "platform/com/ClassRegistry.h"
#include "platform/core/AnsiCodec.h"
#include "sx/base/PrgrAbrt.h"

#include <QBuffer>
#include <QDebug>
#include <QIODevice>
#include <QVarLengthArray>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>

namespace {

// The first accepted GUID in its stored byte order: 03 C0 70 77 read little-endian gives 7770C003,
// 0B 17 gives 170B, D7 11 gives 11D7, and the last eight bytes stand in order.
constexpr std::array<std::uint8_t, 16> OldSignature
    = {0x03, 0xC0, 0x70, 0x77, 0x0B, 0x17, 0xD7, 0x11, 0xA1, 0x3A, 0x00, 0x50, 0xBF, 0x5A, 0x90, 0x3A};
// Offsets of the fixed head: the signature fills 0 to 15, the top directory's size lies at 16, its
// count at 20 and its first item at 24. That item is the section Root, so a type byte, a length
// byte and four name bytes put its payload at 30, and its own size and count end an empty stream
// at 38.
constexpr std::int64_t TopSizeField = 16;
constexpr std::int64_t TopBase = 24;
constexpr std::int64_t RootPayload = 30;
constexpr std::int64_t EmptyStreamSize = 38;
// Takes part in deciding which names are equal, as names are compared only within a bucket; with
// another number other names would clash.
constexpr int BucketCount = 64;
constexpr int ProgressThreshold = 1000;
constexpr int ProgressStep = 200;

QString rootName()
{
    return QStringLiteral("Root");
}

[[noreturn]] void oldStreamDamaged()
{
    throw EPropertyStreamOld(QStringLiteral("Ошибка чтения из потока"));
}

[[noreturn]] void wrongFormat()
{
    throw EPropertyStreamOld(QStringLiteral("Файл имеет неверный формат"));
}

[[noreturn]] void oldStreamNotWritable()
{
    throw EPropertyStreamOld(QStringLiteral("Недопустимый режим работы с PropertyStream"));
}

// Besides the three listed ids, a whole family is accepted: the first three digits must be 777 and
// everything from the first dash on must match, while the five digits between are free. So
// {77712345-170B-11D7-A13A-0050BF5A903A} passes.
bool isSignature(const QUuid& id)
{
    static const QUuid accepted[] = {
        QUuid(QStringLiteral("{7770C003-170B-11D7-A13A-0050BF5A903A}")),
        QUuid(QStringLiteral("{F12B4A7A-0935-4064-A9CE-271B4CCFB7BE}")),
        QUuid(QStringLiteral("{41807D81-108C-4B69-9AC8-34908F075086}")),
    };
    if (std::find(std::begin(accepted), std::end(accepted), id) != std::end(accepted)) {
        return true;
    }
    const QString text = id.toString(QUuid::WithBraces).toUpper();
    return text.startsWith(QLatin1String("{777")) && text.mid(9) == QLatin1String("-170B-11D7-A13A-0050BF5A903A}");
}

// Text in the code page; plain ASCII, what names nearly always are, is itself there.
QString oldAnsiText(const char* bytes, qsizetype length)
{
    const QLatin1StringView text(bytes, length);
    return QtPrivate::isAscii(text) ? QString(text) : AnsiCodec::toUnicode(bytes, length);
}

// The first three fields are little-endian numbers and the last eight bytes are taken in order,
// the inverse of appendGuid.
QUuid oldGuidFromBytes(const char* bytes)
{
    return QUuid(qFromLittleEndian<std::uint32_t>(bytes), qFromLittleEndian<std::uint16_t>(bytes + 4),
        qFromLittleEndian<std::uint16_t>(bytes + 6), std::uint8_t(bytes[8]), std::uint8_t(bytes[9]),
        std::uint8_t(bytes[10]), std::uint8_t(bytes[11]), std::uint8_t(bytes[12]), std::uint8_t(bytes[13]),
        std::uint8_t(bytes[14]), std::uint8_t(bytes[15]));
}

// The payload of a fixed-size item, kept off the heap.
using TOldPayload = QVarLengthArray<char, 40>;

// The view does not own the bytes, so the payload must outlive it. A temporary passed straight
// into a call is enough, since it lives to the end of the full expression.
QByteArrayView viewOf(const TOldPayload& payload)
{
    return QByteArrayView(payload.data(), payload.size());
}

template<class Bytes> void appendGuid(Bytes& bytes, const QUuid& id)
{
    char raw[16];
    qToLittleEndian<std::uint32_t>(id.data1, raw);
    qToLittleEndian<std::uint16_t>(id.data2, raw + 4);
    qToLittleEndian<std::uint16_t>(id.data3, raw + 6);
    std::memcpy(raw + 8, id.data4, 8);
    bytes.append(raw, 16);
}

// Appends the value little-endian whatever the byte order of the host, to either kind of buffer
// used here; the number of bytes written follows from T, so callers must pass exactly the stored
// type.
template<class T, class Bytes> void appendOldValue(Bytes& bytes, T value)
{
    char raw[sizeof(T)];
    qToLittleEndian<T>(value, raw);
    bytes.append(raw, sizeof(T));
}

// Reads a section's bytes in large pieces, never past the section's end.
class TSectionScanner
{
public:
    TSectionScanner(QIODevice& device, std::int64_t position, std::int64_t limit)
        : m_device(device)
        , m_position(position)
        , m_limit(limit)
    {
    }

    std::int64_t position() const { return m_position; }
    std::int64_t remaining() const { return m_limit - m_position; }

    // Returns the next size bytes and moves past them. The pointer leads into the window and holds
    // only until a later take refills it, so the bytes must be used or copied before that.
    const char* take(std::int64_t size)
    {
        if (size < 0 || size > remaining()) {
            oldStreamDamaged();
        }
        if (m_position < m_start || m_position + size > m_start + m_window.size()) {
            constexpr std::int64_t Piece = 64 * 1024;
            // At least 64 KB is asked for, so that small headers share one device read, but never
            // more than the section has left.
            const std::int64_t want = std::min(std::max(size, Piece), remaining());
            if (!m_device.seek(m_position)) {
                oldStreamDamaged();
            }
            m_window = m_device.read(want);
            m_start = m_position;
            // The device may give less than the piece asked for; only fewer bytes than the caller
            // needs means damage.
            if (m_window.size() < size) {
                oldStreamDamaged();
            }
        }
        const char* data = m_window.constData() + (m_position - m_start);
        m_position += size;
        return data;
    }
    std::uint8_t byte() { return std::uint8_t(*take(1)); }
    std::uint32_t longWord() { return qFromLittleEndian<std::uint32_t>(take(4)); }
    // Only moves the position. Large payloads are thus stepped over without being read, and the
    // next take seeks if it lands outside the window.
    void skip(std::int64_t size)
    {
        if (size < 0 || size > remaining()) {
            oldStreamDamaged();
        }
        m_position += size;
    }

private:
    QIODevice& m_device;
    std::int64_t m_position;
    std::int64_t m_limit;
    QByteArray m_window;
    std::int64_t m_start = 0;
};

} // namespace

// ---------------------------------------------------------------------------
// The name index of one section

struct TPropertyStreamOld::TItemEntry
{
    // Small, as a section may hold many: a section's names lie within its
    // bytes, which a 32-bit size counts, and a name has at most 255 bytes.
    std::int64_t position = 0; // of the payload
    std::uint32_t nameStart = 0; // in the names text of its section
    std::uint32_t dataSize = 0; // what GetDataSize answers
    std::uint8_t nameLength = 0;
    std::uint8_t storedType = 0; // all 8 bits as stored; readers mask with 0x7F

    std::uint8_t type() const { return storedType & 0x7F; }
};

// Names go to one of 64 buckets by (length + sum of code units) mod 64, as
// StringHash takes them, and within a bucket compare ignoring case, folded
// code unit by code unit as the case-insensitive comparison folds them: a
// name equal to one already in its bucket is not taken again. The names are
// kept as written in one text of the section, so that a section costs no
// allocation per name, and folded where they are compared; a bucket keeps
// its names in folded order, and a name greater than the bucket's last, as
// names written in order are, goes on its end. A reader that takes the items
// in stream order, the order in which they were written, finds each right
// after the last one found without folding it. The index of a section left
// serves the next section entered, with the memory it has.
class TPropertyStreamOld::TPropertyStreamCache
{
public:
    const TItemEntry* find(QStringView name) const
    {
        // The shortcut compares the name as written, case included. A miss here costs nothing but
        // the full search below, which ignores case.
        if (m_next < m_entries.size() && nameOf(m_entries[m_next]) == name) {
            return &m_entries[m_next++];
        }
        QVarLengthArray<char16_t, 256> folded(name.size());
        const int bucketIndex = fold(name, folded.data());
        const QStringView key(folded.data(), folded.size());
        const std::vector<int>& bucket = m_buckets[std::size_t(bucketIndex)];
        if (bucket.empty() || compareKey(bucket.back(), key) < 0) {
            return nullptr;
        }
        const auto it = lowerBound(bucket, key);
        if (it == bucket.end() || compareKey(*it, key) != 0) {
            return nullptr;
        }
        m_next = std::size_t(*it) + 1;
        return &m_entries[std::size_t(*it)];
    }

    TItemEntry* findMutable(QStringView name) { return const_cast<TItemEntry*>(find(name)); }

    // Finds the place of a name in its bucket, for addPrepared to take: a
    // writer checks its name before it writes the item and adds it after, at
    // the cost of one search. False when the bucket holds the name.
    bool prepare(QStringView name)
    {
        QVarLengthArray<char16_t, 256> folded(name.size());
        m_preparedBucket = fold(name, folded.data());
        const QStringView key(folded.data(), folded.size());
        const std::vector<int>& bucket = m_buckets[std::size_t(m_preparedBucket)];
        if (bucket.empty() || compareKey(bucket.back(), key) < 0) {
            m_preparedPlace = bucket.size();
            return true;
        }
        const auto it = lowerBound(bucket, key);
        // The bucket's last name is not below the key at this point, so the search cannot end past
        // the last entry and the iterator may be dereferenced.
        if (compareKey(*it, key) == 0) {
            return false;
        }
        m_preparedPlace = std::size_t(it - bucket.begin());
        return true;
    }

    // Adds the name that prepare answered true for last.
    void addPrepared(QStringView name, std::uint8_t storedType, std::int64_t position, std::uint32_t dataSize)
    {
        // Relies on the bucket and place left by prepare: no other name may be prepared or added
        // to this index in between, or the entry would land out of order and later searches would
        // miss it.
        std::vector<int>& bucket = m_buckets[std::size_t(m_preparedBucket)];
        bucket.insert(bucket.begin() + std::ptrdiff_t(m_preparedPlace), int(m_entries.size()));
        const auto start = qsizetype(m_nameText.size());
        m_nameText.append(name.utf16(), std::size_t(name.size()));
        m_entries.push_back({position, std::uint32_t(start), dataSize, std::uint8_t(name.size()), storedType});
        // A section's entry is looked up again when the section is closed.
        m_next = m_entries.size() - 1;
    }

    // False, and nothing kept, when the bucket holds the name.
    bool add(QStringView name, std::uint8_t storedType, std::int64_t position, std::uint32_t dataSize)
    {
        const auto start = qsizetype(m_nameText.size());
        QVarLengthArray<char16_t, 256> folded(name.size());
        const int bucketIndex = fold(name, folded.data());
        const QStringView key(folded.data(), folded.size());
        std::vector<int>& bucket = m_buckets[std::size_t(bucketIndex)];
        const int index = int(m_entries.size());
        if (bucket.empty() || compareKey(bucket.back(), key) < 0) {
            bucket.push_back(index);
        } else {
            const auto it = lowerBound(bucket, key);
            // On a repeated name the first entry stays. Nothing has been appended yet, so the
            // names text and the entries remain in step.
            if (compareKey(*it, key) == 0) {
                return false;
            }
            bucket.insert(it, index);
        }
        m_nameText.append(name.utf16(), std::size_t(name.size()));
        m_entries.push_back({position, std::uint32_t(start), dataSize, std::uint8_t(name.size()), storedType});
        return true;
    }

    // All names sorted ignoring case, built when first asked for.
    const std::vector<int>& merged()
    {
        // Entries are only ever added until recycle empties both lists, so equal sizes mean the
        // order is still current. Adding an item makes the next call sort anew.
        if (m_merged.size() != m_entries.size()) {
            m_merged.resize(m_entries.size());
            for (std::size_t i = 0; i < m_merged.size(); ++i) {
                m_merged[i] = int(i);
            }
            // Names that differ only in case can both be present when their buckets differ; the
            // stable sort leaves such a pair in stream order.
            std::stable_sort(m_merged.begin(), m_merged.end(), [this](int a, int b) {
                const QStringView bName = nameOf(m_entries[std::size_t(b)]);
                QVarLengthArray<char16_t, 256> folded(bName.size());
                fold(bName, folded.data());
                return compareKey(a, QStringView(folded.data(), folded.size())) < 0;
            });
        }
        return m_merged;
    }

    const TItemEntry& entry(int index) const { return m_entries[std::size_t(index)]; }
    QString name(const TItemEntry& entry) const { return nameOf(entry).toString(); }

    void reserve(int count) { m_entries.reserve(std::size_t(count)); }

    // Empties the index for another section, keeping its memory.
    void recycle()
    {
        for (std::vector<int>& bucket : m_buckets) {
            bucket.clear();
        }
        m_nameText.clear();
        m_entries.clear();
        m_merged.clear();
        m_next = 0;
        dataEnd = 0;
    }

    std::int64_t dataEnd = 0; // relative to the section's base

private:
    // Gives one unit for one unit, surrogate halves included, so a folded name is as long as the
    // written one and a buffer of the name's length is enough.
    static char16_t foldUnit(char16_t c)
    {
        if (c < 0x80) {
            return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
        }
        return char16_t(QChar::toCaseFolded(char32_t(c)));
    }

    // Folds the name into Out; its bucket.
    static int fold(QStringView name, char16_t* out)
    {
        // The sum takes the units as written, not folded, so case can change the bucket. "ab"
        // gives 2+97+98=197 and "AB" 2+65+66=133, both 5 mod 64, and they count as one name; "a"
        // gives 98, bucket 34, and "A" gives 66, bucket 2, and they are two names.
        std::uint64_t sum = std::uint64_t(name.size());
        for (const QChar ch : name) {
            const char16_t c = ch.unicode();
            sum += c;
            *out++ = foldUnit(c);
        }
        return int(sum % BucketCount);
    }

    // The entry's name, folded as it is compared, against a folded key:
    // below, equal to or above 0. Names are kept as written only, and folded
    // where they are compared.
    int compareKey(int index, QStringView key) const
    {
        const QStringView name = nameOf(m_entries[std::size_t(index)]);
        const qsizetype n = std::min(name.size(), key.size());
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t a = foldUnit(name[i].unicode());
            const char16_t b = key[i].unicode();
            if (a != b) {
                return a < b ? -1 : 1;
            }
        }
        // With equal beginnings the shorter name comes first, so "ab" stands before "abc".
        return name.size() < key.size() ? -1 : name.size() > key.size() ? 1 : 0;
    }

    std::vector<int>::const_iterator lowerBound(const std::vector<int>& bucket, QStringView key) const
    {
        return std::lower_bound(
            bucket.begin(), bucket.end(), key, [this](int index, QStringView k) { return compareKey(index, k) < 0; });
    }

    QStringView nameOf(const TItemEntry& entry) const
    {
        // The view leads into the names text and is good only until the next name is appended,
        // which may move that text.
        return QStringView(m_nameText.data() + entry.nameStart, entry.nameLength);
    }

    std::array<std::vector<int>, BucketCount> m_buckets;
    std::u16string m_nameText; // the names one after another, as written
    std::vector<TItemEntry> m_entries;
    mutable std::size_t m_next = 0; // after the entry last found
    std::vector<int> m_merged;
    // Set by prepare and used by the addPrepared that follows; without meaning at other times.
    int m_preparedBucket = 0;
    std::size_t m_preparedPlace = 0;
};

// One open section; the bottom level is the top directory, whose only item is Root. A level being
// written has its end grow with the items, a level being read has it fixed by limit.
struct TPropertyStreamOld::TLevel
{
    // While writing, the items added so far. While reading, the count as stored, which includes
    // repeated names that the index leaves out.
    std::int32_t count = 0;
    std::int64_t base = 0; // where the items begin
    bool writing = false;
    std::int64_t limit = 0; // end of the section's bytes, while it is read
    std::unique_ptr<TPropertyStreamCache> index; // from newCache
    QString name; // of the section in its parent, while it is written

    std::int64_t end() const { return writing ? base + index->dataEnd : limit; }
};

// ---------------------------------------------------------------------------
// Construction

TPropertyStreamOld::TPropertyStreamOld(TStreamRef stream, const QString& name)
    : TPropertyStream(std::move(stream), name)
{
    QIODevice* device = Stream();
    if (!device) {
        throw EPropertyStreamOld(QStringLiteral("Поток не задан"));
    }
    // The current position decides whether there is anything to read, and a device that cannot be
    // read counts as empty. Both branches then work from offset 0, not from that position.
    const bool empty = !device->isReadable() || device->size() - device->pos() <= 0;
    if (empty) {
        startNew();
    } else {
        Reset();
    }
}

TPropertyStreamOld::~TPropertyStreamOld()
{
    // An exception must not leave a destructor, so a failure to complete the stream is only logged
    // here. A caller that has to know of it closes the sections itself first.
    try {
        CloseAllSections();
    } catch (const std::exception& e) {
        qWarning("TPropertyStreamOld: %s", e.what());
    }
}

// Writes the 24-byte head at offset 0 and opens the top directory and Root for writing. The head
// goes to the device directly, while Root's header already goes through the pending writes.
// Nothing is truncated here, which is why Clear does that before.
void TPropertyStreamOld::startNew()
{
    forgetWindow();
    m_levels.clear();
    QIODevice& device = *Stream();
    QByteArray head(reinterpret_cast<const char*>(OldSignature.data()), OldSignature.size());
    // Size and count of the top directory, both zero until CloseSection sets them; a size still
    // zero is how Reset knows a stream that was never completed.
    appendOldValue<std::int32_t>(head, 0);
    appendOldValue<std::int32_t>(head, 0);
    if (!device.seek(0)) {
        throw EWriteError(QStringLiteral("Ошибка записи в поток"));
    }
    WriteStreamBuffer(device, head.constData(), head.size());
    TLevel top;
    top.index = newCache();
    top.base = TopBase;
    top.writing = true;
    m_levels.push_back(std::move(top));
    BeginSection(rootName());
}

// Looks at the signature at offset 0 alone, so a true answer does not promise that Reset accepts
// the rest. The position is put back, and a sequential device is refused because it cannot seek.
// Any exception counts as false.
bool TPropertyStreamOld::CanReadStream(QIODevice& stream, const QString&)
{
    try {
        if (!stream.isReadable() || stream.isSequential()) {
            return false;
        }
        const std::int64_t position = stream.pos();
        bool result = false;
        if (stream.size() >= 16 && stream.seek(0)) {
            const QByteArray head = stream.read(16);
            result = head.size() == 16 && isSignature(oldGuidFromBytes(head.constData()));
        }
        stream.seek(position);
        return result;
    } catch (...) {
        return false;
    }
}

// Finishes whatever was being written, then reads the stream from its start and leaves Root open
// for reading. Afterwards no level takes new items until Clear starts the stream over.
void TPropertyStreamOld::Reset()
{
    CloseAllSections();
    m_levels.clear();
    m_pending.flush(*Stream());
    QIODevice& device = *Stream();
    const std::int64_t size = device.size();
    if (size < EmptyStreamSize) {
        wrongFormat();
    }
    const QByteArray head = readAt(0, EmptyStreamSize);
    const char* bytes = head.constData();
    // Beyond the signature the first item must be a section with a four-byte name spelled exactly
    // Root. The high bit of the type byte is ignored, as it is for all items.
    if (!isSignature(oldGuidFromBytes(bytes)) || (std::uint8_t(bytes[24]) & 0x7F) != psiSection || bytes[25] != 4
        || QByteArrayView(bytes + 26, 4) != QByteArrayView("Root")) {
        wrongFormat();
    }
    const std::uint32_t topSize = qFromLittleEndian<std::uint32_t>(bytes + TopSizeField);
    TLevel top;
    top.index = newCache();
    top.base = TopBase;
    top.count = 1;
    // A stream whose writer never completed it has no size yet; its counts still hold.
    top.limit = topSize == 0 ? size : TopSizeField + 4 + std::int64_t(topSize);
    // The stored size counts from behind its own field: an empty stream holds 18, and 16+4+18
    // gives 38, the smallest limit accepted. A limit past the device's end means the stream was
    // cut short.
    if (top.limit > size || top.limit < EmptyStreamSize) {
        oldStreamDamaged();
    }
    // The top directory is not scanned; its one entry is made by hand from the fixed offsets, and
    // OpenSection then enters Root like any other section.
    top.index->add(rootName(), psiSection, RootPayload, 0);
    top.index->dataEnd = top.limit - top.base;
    m_levels.push_back(std::move(top));
    if (!OpenSection(rootName())) {
        wrongFormat();
    }
}

// Drops the open levels without closing them and throws the queued bytes away, since flushing them
// later would put old items into the new stream. Truncating before startNew leaves no old bytes
// behind the new head.
void TPropertyStreamOld::Clear()
{
    m_levels.clear();
    m_pending.discard();
    QIODevice& device = *Stream();
    TruncateStreamDevice(device, 0);
    startNew();
}

// ---------------------------------------------------------------------------
// Sections

std::unique_ptr<TPropertyStreamOld::TPropertyStreamCache> TPropertyStreamOld::newCache()
{
    // Spare indexes were emptied by recycle when their section closed, so one can be handed out as
    // if new.
    if (m_spareCaches.empty()) {
        return std::make_unique<TPropertyStreamCache>();
    }
    std::unique_ptr<TPropertyStreamCache> cache = std::move(m_spareCaches.back());
    m_spareCaches.pop_back();
    return cache;
}

// Needs at least one level on the stack; callers test for that first.
TPropertyStreamOld::TLevel& TPropertyStreamOld::current()
{
    return m_levels.back();
}

int TPropertyStreamOld::ItemCount()
{
    return m_levels.empty() ? 0 : current().count;
}

// Adds the section as an item of the current one and makes it the level that later writes go to. A
// name already taken raises an error here, while the value writers just keep the first value:
// items written next would otherwise land in the parent.
void TPropertyStreamOld::BeginSection(const QString& name)
{
    TItemBytes& item = m_item;
    if (!beginItem(name, psiSection, item)) {
        throw EPropertyStreamOld(QStringLiteral("Элемент с указанным именем уже существует"));
    }
    // Room for the size and the count, which are known only when the section closes.
    item.append(8, '\0');
    appendItem(name, psiSection, item);
    TLevel& parent = current();
    TLevel child;
    child.index = newCache();
    // The item has just been appended, so the parent's data ends where the child's items begin,
    // right behind the eight reserved bytes.
    child.base = parent.base + parent.index->dataEnd;
    child.writing = true;
    child.name = name;
    m_levels.push_back(std::move(child));
}

// Answers false for a missing name and for an item that is not a section; a damaged section raises
// an error instead. A section already closed can be opened for reading while its parent is still
// being written.
bool TPropertyStreamOld::OpenSection(const QString& name)
{
    const TItemEntry* entry = lookup(name);
    if (!entry || entry->type() != psiSection) {
        return false;
    }
    enterSection(*entry);
    return true;
}

// Checks the section's size and count against the parent's end, indexes its items and makes it the
// current level.
void TPropertyStreamOld::enterSection(const TItemEntry& entry)
{
    m_pending.flush(*Stream());
    const std::int64_t parentEnd = current().end();
    if (entry.position + 8 > parentEnd) {
        oldStreamDamaged();
    }
    const QByteArray head = readAt(entry.position, 8);
    const std::uint32_t size = qFromLittleEndian<std::uint32_t>(head.constData());
    const std::int32_t count = qFromLittleEndian<std::int32_t>(head.constData() + 4);
    TLevel level;
    level.index = newCache();
    level.base = entry.position + 8;
    // The size includes the 4-byte count but not itself. A size of 16 puts the limit at
    // position+20 and the base at position+8, leaving 12 bytes, room for at most 4 items. A size
    // of 1 to 3 would end before the base and is refused.
    level.limit = size == 0 ? parentEnd : entry.position + 4 + std::int64_t(size);
    // Every item takes at least three bytes: type, name length and a Boolean.
    if (level.limit > parentEnd || level.limit < level.base || count < 0 || count > (level.limit - level.base) / 3) {
        oldStreamDamaged();
    }
    level.count = count;
    // The level joins the stack only after the scan succeeds, so a damaged section leaves the
    // parent current.
    scanSection(level);
    m_levels.push_back(std::move(level));
}

// Walks the item headers one after another, stepping over the payloads, and records for each name
// where its payload lies. Every length passes the scanner's limit check here, so later reads can
// rely on the recorded sizes.
void TPropertyStreamOld::scanSection(TLevel& level)
{
    TSectionScanner scan(*Stream(), level.base, level.limit);
    std::unique_ptr<TProgressOperation> progress;
    if (level.count > ProgressThreshold) {
        progress = std::make_unique<TProgressOperation>(
            level.count, QStringLiteral("Чтение содержимого каталога..."), ProgressStep);
    }
    // The count is bounded by the section's bytes, the reserve also by a sane size.
    level.index->reserve(std::min(level.count, 1 << 20));
    for (std::int32_t i = 0; i < level.count; ++i) {
        if (progress && i % ProgressStep == 0) {
            SetProgress(i);
        }
        TItemEntry entry;
        entry.storedType = scan.byte();
        const std::uint8_t nameLength = scan.byte();
        // The name goes into the section's names text, not into a string of its own.
        const char* nameBytes = scan.take(nameLength);
        // The length is one byte, so 255 units always suffice; each stored byte becomes exactly
        // one unit.
        char16_t name[255];
        for (int c = 0; c < nameLength; ++c) {
            const auto b = std::uint8_t(nameBytes[c]);
            name[c] = b < 0x80 ? char16_t(b) : AnsiCodec::toUnicode(char(b)).unicode();
        }
        // Taken before any length field is read: the position of a string, buffer or picture
        // points at its length, and the readers add 1, 4 or 12 to reach the data.
        entry.position = scan.position();
        const std::uint8_t type = entry.type();
        // A negative size marks a type whose length is stored with the item.
        std::int64_t payload = FixedItemPayloadSize(type);
        if (payload >= 0) {
            entry.dataSize = std::uint32_t(payload);
        } else {
            switch (type) {
            case psiString:
                entry.dataSize = scan.byte();
                payload = entry.dataSize;
                break;
            case psiSection:
            case psiBuffer:
            case psiPicture:
            case psiLongString:
                entry.dataSize = scan.longWord();
                payload = entry.dataSize;
                break;
            case psiWideString:
                // The stored number counts UTF-16 units, so 5 means 10 bytes. The data size stays
                // 0, as WriteString records it too, and ReadString takes the count from the stream
                // again.
                payload = std::int64_t(scan.longWord()) * 2;
                entry.dataSize = 0;
                break;
            default:
                // Without the length of an unknown type the next item cannot be found, so the
                // whole section is refused.
                throw EPropertyStreamOld(QStringLiteral("Не реализовано для остальных типов"));
            }
        }
        scan.skip(payload);
        // The answer is not needed: a repeated name is left out and its first item stays the one
        // found.
        level.index->add(QStringView(name, nameLength), entry.storedType, entry.position, entry.dataSize);
    }
    level.index->dataEnd = scan.position() - level.base;
}

// Completes a section being written by setting its size and count, then makes the parent current.
// True means a level was left; false means the top directory was reached, which stays on the
// stack.
bool TPropertyStreamOld::CloseSection()
{
    if (!Stream() || m_levels.empty()) {
        return false;
    }
    TLevel& level = current();
    QIODevice& device = *Stream();
    std::uint32_t size = 0;
    if (level.writing) {
        const std::int64_t end = level.end();
        // Say Root, base 38, holds section "A" with one integer "N". The section's header takes
        // 3+8 bytes, so its base is 49 and its size field lies at 41; the integer takes 3+4 bytes
        // and ends at 56. The size is 56-41-4=11, the count field and seven bytes of item.
        const std::int64_t sizeField = level.base - 8;
        if (end - sizeField - 4 > std::numeric_limits<std::int32_t>::max()) {
            throw EWriteError(QStringLiteral("Ошибка записи в поток"));
        }
        size = std::uint32_t(end - sizeField - 4);
        char fields[8];
        qToLittleEndian<std::uint32_t>(size, fields);
        qToLittleEndian<std::int32_t>(level.count, fields + 4);
        // The window may hold the zeros these fields are about to replace.
        forgetWindow();
        // A small section is still in the pending bytes as a whole, and its fields are set there.
        if (!m_pending.patch(sizeField, fields, sizeof fields)) {
            // Part of the section has left memory, so the rest follows before the fields are
            // written in place on the device.
            m_pending.flush(device);
            if (!device.seek(sizeField)) {
                throw EWriteError(QStringLiteral("Ошибка записи в поток"));
            }
            WriteStreamBuffer(device, fields, sizeof fields);
        }
        if (m_levels.size() == 1) {
            m_pending.flush(device);
        }
        // Writing the fields may have left the device in the middle of the stream; with nothing
        // pending it is put back at the end of the data.
        if (m_pending.empty() && !device.seek(end)) {
            throw EWriteError(QStringLiteral("Ошибка записи в поток"));
        }
    }
    if (m_levels.size() == 1) {
        if (level.writing) {
            // The top directory closed: the stream is whole.
            level.writing = false;
            // From here the top directory is a level being read, bounded by what was written, so
            // Root can be opened again. As writing is already false, closing once more neither
            // writes nor commits.
            level.limit = level.base + level.index->dataEnd;
            CommitStreamDevice(device);
        }
        return false;
    }
    const bool written = level.writing;
    // The name and the end are copied out first: recycling the index sets its data end to zero,
    // and popping the level destroys the name.
    const QString name = level.name;
    const std::int64_t end = level.end();
    if (level.index) {
        level.index->recycle();
        m_spareCaches.push_back(std::move(level.index));
    }
    m_levels.pop_back();
    TLevel& parent = current();
    if (written) {
        // The parent grows by what was written inside the child. In the example above Root's data
        // end moves from 11, behind the section's header, to 56-38=18, where its next item goes.
        parent.index->dataEnd = std::max(parent.index->dataEnd, end - parent.base);
        // Gives the entry the same size that a scan of the finished stream would record.
        if (TItemEntry* entry = parent.index->findMutable(name)) {
            entry->dataSize = size;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Items

const TPropertyStreamOld::TItemEntry* TPropertyStreamOld::lookup(const QString& name)
{
    // The pointer leads into the index's entries, so it must not be kept across adding an item or
    // closing the section.
    return m_levels.empty() ? nullptr : current().index->find(name);
}

// Checks that the item may be written and builds its header: type, name length, name. False means
// the name is taken and nothing is to be written; true obliges the caller to finish with
// appendItem before starting another item, as the header buffer and the prepared place are shared.
bool TPropertyStreamOld::beginItem(const QString& name, std::uint8_t type, TItemBytes& header)
{
    if (m_levels.empty() || !current().writing) {
        oldStreamNotWritable();
    }
    const bool ascii = QtPrivate::isAscii(name);
    QByteArray ansi;
    if (!ascii && !AnsiPropertyText(name, ansi)) {
        throw EPropertyStreamOld(QStringLiteral("Имя элемента содержит символы вне кодовой страницы: %1").arg(name));
    }
    // The length is that of the encoded name and must fit the one length byte.
    const qsizetype nameLength = ascii ? name.size() : ansi.size();
    if (nameLength > 255) {
        throw EPropertyStreamOld(QStringLiteral("Имя элемента длиннее 255 байт: %1").arg(name));
    }
    if (!current().index->prepare(name)) {
        return false;
    }
    header.clear();
    header.append(char(type));
    header.append(char(nameLength));
    if (ascii) {
        char* to = header.grow(nameLength);
        for (const QChar c : name) {
            *to++ = char(c.unicode());
        }
    } else {
        header.append(ansi);
    }
    return true;
}

// Queues a finished item at the end of the current section and enters it in the index. The tail
// lets a large payload go out without being copied into the item buffer first.
void TPropertyStreamOld::appendItem(
    const QString& name, std::uint8_t type, const TItemBytes& item, QByteArrayView tail, std::uint32_t dataSize)
{
    TLevel& level = current();
    const std::int64_t start = level.base + level.index->dataEnd;
    if (level.count == std::numeric_limits<std::int32_t>::max()) {
        throw EWriteError(QStringLiteral("Ошибка записи в поток"));
    }
    forgetWindow();
    // Items are gathered in memory and reach the device in large pieces.
    m_pending.write(*Stream(), start, item.constData(), item.size());
    if (!tail.isEmpty()) {
        m_pending.write(*Stream(), start + item.size(), tail.data(), tail.size());
    }
    const std::int64_t nameLength = std::uint8_t(item[1]);
    // The entry is added only after the bytes were accepted, so a failed write leaves no name
    // pointing at missing data. The payload lies behind type, length and name: for "Id" in an item
    // starting at 38 it is at 38+2+2=42.
    level.index->addPrepared(name, type, start + 2 + nameLength, dataSize);
    level.index->dataEnd += item.size() + tail.size();
    ++level.count;
}

// Writes an item whose payload size follows from its type. A name already in the section makes
// this a silent no-op.
void TPropertyStreamOld::writeFixed(const QString& name, std::uint8_t type, QByteArrayView payload)
{
    TItemBytes& item = m_item;
    if (beginItem(name, type, item)) {
        item.append(payload);
        appendItem(name, type, item, {}, std::uint32_t(payload.size()));
    }
}

// Fills data with exactly size bytes or raises an error. Queued writes go to the device first,
// since a value just written may not be there yet.
void TPropertyStreamOld::readInto(std::int64_t position, char* data, std::int64_t size)
{
    m_pending.flush(*Stream());
    // Values are read through a window of the stream, so that items read one
    // after another cost one device read; a large one is read on its own.
    constexpr std::int64_t Window = 1024;
    if (position < m_windowStart || position + size > m_windowStart + m_window.size()) {
        QIODevice& device = *Stream();
        forgetWindow();
        if (!device.seek(position)) {
            oldStreamDamaged();
        }
        if (size > Window) {
            if (device.read(data, size) != size) {
                oldStreamDamaged();
            }
            return;
        }
        m_window = device.read(Window);
        // Near the end of the stream fewer than 1024 bytes come back, which is fine as long as the
        // value itself is complete. Otherwise the window is dropped so that no later read takes it
        // for valid.
        if (m_window.size() < size) {
            forgetWindow();
            oldStreamDamaged();
        }
        m_windowStart = position;
    }
    std::memcpy(data, m_window.constData() + (position - m_windowStart), std::size_t(size));
}

// Must run before the bytes of the stream change, as the window is a copy and would go on
// answering with the old ones.
void TPropertyStreamOld::forgetWindow()
{
    if (!m_window.isNull()) {
        m_window.clear();
    }
    m_windowStart = 0;
}

// The array starts uninitialised, which is sound because readInto either fills all of it or
// throws.
QByteArray TPropertyStreamOld::readAt(std::int64_t position, std::int64_t size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    readInto(position, bytes.data(), size);
    return bytes;
}

template<class T> T TPropertyStreamOld::readValue(std::int64_t position)
{
    char raw[sizeof(T)];
    readInto(position, raw, sizeof(T));
    return qFromLittleEndian<T>(raw);
}

// --- scalars

void TPropertyStreamOld::WriteInteger(const QString& name, std::int32_t value, std::int32_t defaultValue)
{
    // A value equal to the default is not stored, so the reader must pass the same default to get
    // it back.
    if (value != defaultValue) {
        TOldPayload payload;
        appendOldValue(payload, value);
        writeFixed(name, psiInteger, viewOf(payload));
    }
}

std::int32_t TPropertyStreamOld::ReadInteger(const QString& name, std::int32_t defaultValue)
{
    if (const TItemEntry* entry = lookup(name)) {
        if (entry->type() == psiInteger) {
            return readValue<std::int32_t>(entry->position);
        }
        if (entry->type() == psiInt64) {
            // Keeps the low 32 bits of a stored 64-bit value: 4294967301 is read as 5.
            return std::int32_t(readValue<std::int64_t>(entry->position));
        }
    }
    // Reached for a missing item or another type. A string item is converted from its text; for
    // anything else ReadString gives an empty text and the default is returned.
    return StrToIntDef(ReadString(name, QString()), defaultValue);
}

void TPropertyStreamOld::WriteInt64(const QString& name, std::int64_t value, std::int64_t defaultValue)
{
    if (value != defaultValue) {
        TOldPayload payload;
        appendOldValue(payload, value);
        writeFixed(name, psiInt64, viewOf(payload));
    }
}

std::int64_t TPropertyStreamOld::ReadInt64(const QString& name, std::int64_t defaultValue)
{
    if (const TItemEntry* entry = lookup(name)) {
        if (entry->type() == psiInt64) {
            return readValue<std::int64_t>(entry->position);
        }
        if (entry->type() == psiInteger) {
            return readValue<std::int32_t>(entry->position);
        }
    }
    return StrToInt64Def(ReadString(name, QString()), defaultValue);
}

void TPropertyStreamOld::WriteBoolean(const QString& name, bool value, bool defaultValue)
{
    if (value != defaultValue) {
        // The length is given explicitly because the byte for false is itself a zero.
        writeFixed(name, psiBoolean, QByteArrayView(value ? "\1" : "\0", 1));
    }
}

bool TPropertyStreamOld::ReadBoolean(const QString& name, bool defaultValue)
{
    if (const TItemEntry* entry = lookup(name); entry && entry->type() == psiBoolean) {
        // Any nonzero byte counts as true.
        return readValue<std::uint8_t>(entry->position) != 0;
    }
    return StrToBoolDef(ReadString(name, QString()), defaultValue);
}

void TPropertyStreamOld::WriteString(const QString& name, const QString& value, const QString& defaultValue)
{
    if (value == defaultValue) {
        return;
    }
    // Converted into a buffer the stream keeps, so that a string costs no allocation.
    QByteArray& ansi = m_text;
    ansi.truncate(0);
    std::uint8_t type = psiWideString;
    if (AppendAnsiPropertyText(value, ansi)) {
        // The shortest form that fits is chosen: 255 bytes still go with a one-byte length, 256
        // take the long form with four bytes, and text outside the code page is stored as UTF-16.
        type = ansi.size() <= 255 ? psiString : psiLongString;
    }
    TItemBytes& item = m_item;
    if (!beginItem(name, type, item)) {
        return;
    }
    if (type == psiString) {
        item.append(char(ansi.size()));
        item.append(ansi);
        appendItem(name, type, item, {}, std::uint32_t(ansi.size()));
    } else if (type == psiLongString) {
        if (ansi.size() > std::numeric_limits<std::int32_t>::max()) {
            throw EWriteError(QStringLiteral("Ошибка записи в поток"));
        }
        appendOldValue<std::uint32_t>(item, std::uint32_t(ansi.size()));
        appendItem(name, type, item, ansi, std::uint32_t(ansi.size()));
    } else {
        // The count is in units of two bytes, so half the 32-bit maximum keeps the byte length in
        // range. The check comes before appendItem, so nothing of the item has been written when
        // it throws.
        if (value.size() > std::numeric_limits<std::int32_t>::max() / 2) {
            throw EWriteError(QStringLiteral("Ошибка записи в поток"));
        }
        appendOldValue<std::uint32_t>(item, std::uint32_t(value.size()));
        QByteArray units(value.size() * 2, Qt::Uninitialized);
        qToLittleEndian<char16_t>(value.utf16(), value.size(), units.data());
        appendItem(name, type, item, units, 0);
    }
}

// Reads the three text forms. Numbers and other types are not turned into text but give the
// default, and the numeric readers build on that when they fall back to this method.
QString TPropertyStreamOld::ReadString(const QString& name, const QString& defaultValue)
{
    const TItemEntry* entry = lookup(name);
    if (!entry) {
        return defaultValue;
    }
    switch (entry->type()) {
    case psiString: {
        const QByteArray bytes = readAt(entry->position + 1, entry->dataSize);
        return oldAnsiText(bytes.constData(), bytes.size());
    }
    case psiLongString: {
        const QByteArray bytes = readAt(entry->position + 4, entry->dataSize);
        return oldAnsiText(bytes.constData(), bytes.size());
    }
    case psiWideString: {
        const std::uint32_t count = readValue<std::uint32_t>(entry->position);
        const QByteArray units = readAt(entry->position + 4, std::int64_t(count) * 2);
        QString text(qsizetype(count), Qt::Uninitialized);
        qFromLittleEndian<char16_t>(units.constData(), count, text.data());
        return text;
    }
    default:
        return defaultValue;
    }
}

// There is no default to compare with, so a value is stored whatever it is, unless the name is
// taken.
void TPropertyStreamOld::WriteFloat(const QString& name, double value)
{
    TOldPayload payload;
    appendOldValue(payload, value);
    writeFixed(name, psiFloat, viewOf(payload));
}

double TPropertyStreamOld::ReadFloat(const QString& name, double defaultValue)
{
    if (const TItemEntry* entry = lookup(name); entry && entry->type() == psiFloat) {
        return readValue<double>(entry->position);
    }
    // A string item may hold a number with a decimal comma, so "1,5" is read as 1.5. An integer
    // item has no text and gives the default.
    const QString text = ReadString(name, QString()).replace(QLatin1Char(','), QLatin1Char('.')).trimmed();
    double value = 0;
    return !text.isEmpty() && ValFloat(text, value) ? value : defaultValue;
}

void TPropertyStreamOld::WriteDateTime(const QString& name, TDateTime value, TDateTime defaultValue)
{
    if (!SameValue(value, defaultValue)) {
        TOldPayload payload;
        appendOldValue(payload, value);
        writeFixed(name, psiDateTime, viewOf(payload));
    }
}

TDateTime TPropertyStreamOld::ReadDateTime(const QString& name, TDateTime defaultValue)
{
    if (const TItemEntry* entry = lookup(name); entry && entry->type() == psiDateTime) {
        return readValue<double>(entry->position);
    }
    // An item stored as a plain float, or as text holding a number, is accepted as well.
    return ReadFloat(name, defaultValue);
}

void TPropertyStreamOld::WriteGUID(const QString& name, const QUuid& value)
{
    // A null id is not stored; reading it back gives false and a null id.
    if (!value.isNull()) {
        TOldPayload payload;
        appendGuid(payload, value);
        writeFixed(name, psiGUID, viewOf(payload));
    }
}

// The value is set to null before the lookup, so on failure the caller's old id is gone, unlike
// the point readers, which leave their arguments alone.
bool TPropertyStreamOld::ReadGUID(const QString& name, QUuid& value)
{
    value = QUuid();
    const TItemEntry* entry = lookup(name);
    if (!entry) {
        return false;
    }
    if (entry->type() == psiGUID) {
        char raw[16];
        readInto(entry->position, raw, 16);
        value = oldGuidFromBytes(raw);
        return true;
    }
    const QString text = ReadString(name, QString());
    // Parsed into a local first, so a text that fails to convert cannot leave half an id in value.
    QUuid parsed;
    if (!text.isEmpty() && SUCCEEDED(CLSIDFromString(text, &parsed))) {
        value = parsed;
        return true;
    }
    return false;
}

// --- points

bool TPropertyStreamOld::readDoubles(
    const QString& name, std::uint8_t type, std::int32_t* id, std::initializer_list<double*> values)
{
    // The type must match exactly: a 3D point is not found by the reader of 2D points.
    const TItemEntry* entry = lookup(name);
    if (!entry || entry->type() != type) {
        return false;
    }
    // Holds the largest point, an id and four doubles, 36 bytes. All of it is read before the
    // first argument is assigned, so a failed read changes none of them.
    char bytes[4 + 8 * 4];
    readInto(entry->position, bytes, (id ? 4 : 0) + 8 * qsizetype(values.size()));
    const char* p = bytes;
    if (id) {
        *id = qFromLittleEndian<std::int32_t>(p);
        p += 4;
    }
    for (double* value : values) {
        *value = qFromLittleEndian<double>(p);
        p += 8;
    }
    return true;
}

namespace {

// Lays the id, when there is one, before the coordinates, the order in which readDoubles takes
// them. The largest payload is 36 bytes and fits the 40 kept inside the array.
TOldPayload oldPointPayload(std::initializer_list<double> values, const std::int32_t* id = nullptr)
{
    TOldPayload payload;
    if (id) {
        appendOldValue(payload, *id);
    }
    for (double v : values) {
        appendOldValue(payload, v);
    }
    return payload;
}

} // namespace

void TPropertyStreamOld::WritePoint2D(const QString& name, double x, double y)
{
    writeFixed(name, psiPoint2D, viewOf(oldPointPayload({x, y})));
}

bool TPropertyStreamOld::ReadPoint2D(const QString& name, double& x, double& y)
{
    return readDoubles(name, psiPoint2D, nullptr, {&x, &y});
}

void TPropertyStreamOld::WritePoint3D(const QString& name, double x, double y, double z)
{
    writeFixed(name, psiPoint3D, viewOf(oldPointPayload({x, y, z})));
}

bool TPropertyStreamOld::ReadPoint3D(const QString& name, double& x, double& y, double& z)
{
    return readDoubles(name, psiPoint3D, nullptr, {&x, &y, &z});
}

void TPropertyStreamOld::WritePointXYZM(const QString& name, double x, double y, double z, double m)
{
    writeFixed(name, psiPointXYZM, viewOf(oldPointPayload({x, y, z, m})));
}

bool TPropertyStreamOld::ReadPointXYZM(const QString& name, double& x, double& y, double& z, double& m)
{
    return readDoubles(name, psiPointXYZM, nullptr, {&x, &y, &z, &m});
}

void TPropertyStreamOld::WriteIdPoint2D(const QString& name, std::int32_t id, double x, double y)
{
    writeFixed(name, psiIdPoint2D, viewOf(oldPointPayload({x, y}, &id)));
}

bool TPropertyStreamOld::ReadIdPoint2D(const QString& name, std::int32_t& id, double& x, double& y)
{
    return readDoubles(name, psiIdPoint2D, &id, {&x, &y});
}

void TPropertyStreamOld::WriteIdPoint3D(const QString& name, std::int32_t id, double x, double y, double z)
{
    writeFixed(name, psiIdPoint3D, viewOf(oldPointPayload({x, y, z}, &id)));
}

bool TPropertyStreamOld::ReadIdPoint3D(const QString& name, std::int32_t& id, double& x, double& y, double& z)
{
    return readDoubles(name, psiIdPoint3D, &id, {&x, &y, &z});
}

void TPropertyStreamOld::WriteIdPointXYZM(const QString& name, std::int32_t id, double x, double y, double z, double m)
{
    writeFixed(name, psiIdPointXYZM, viewOf(oldPointPayload({x, y, z, m}, &id)));
}

bool TPropertyStreamOld::ReadIdPointXYZM(
    const QString& name, std::int32_t& id, double& x, double& y, double& z, double& m)
{
    return readDoubles(name, psiIdPointXYZM, &id, {&x, &y, &z, &m});
}

// Stored as two 32-bit integers, without a default, so the point 0, 0 is written too.
void TPropertyStreamOld::WritePoint(const QString& name, std::int32_t x, std::int32_t y)
{
    TOldPayload payload;
    appendOldValue(payload, x);
    appendOldValue(payload, y);
    writeFixed(name, psiPoint, viewOf(payload));
}

bool TPropertyStreamOld::ReadPoint(const QString& name, std::int32_t& x, std::int32_t& y)
{
    const TItemEntry* entry = lookup(name);
    if (!entry || entry->type() != psiPoint) {
        return false;
    }
    const QByteArray bytes = readAt(entry->position, 8);
    x = qFromLittleEndian<std::int32_t>(bytes.constData());
    y = qFromLittleEndian<std::int32_t>(bytes.constData() + 4);
    return true;
}

// --- blocks

void TPropertyStreamOld::WriteBuffer(const QString& name, QByteArrayView data)
{
    TItemBytes& item = m_item;
    if (!beginItem(name, psiBuffer, item)) {
        return;
    }
    // The limit leaves room for the 4-byte length in front of the data.
    if (data.size() > std::numeric_limits<std::int32_t>::max() - 4) {
        throw EWriteError(QStringLiteral("Ошибка записи в поток"));
    }
    appendOldValue<std::uint32_t>(item, std::uint32_t(data.size()));
    appendItem(name, psiBuffer, item, data, std::uint32_t(data.size()));
}

// Accepts a size up to the stored one and then gives the first bytes: 10 bytes can be read of an
// item of 16, but not 20. On false the buffer is untouched. GetDataSize tells the full length.
bool TPropertyStreamOld::ReadBuffer(const QString& name, void* buffer, std::int32_t size)
{
    const TItemEntry* entry = lookup(name);
    if (!entry || entry->type() != psiBuffer || size < 0 || std::uint32_t(size) > entry->dataSize) {
        return false;
    }
    const QByteArray bytes = readAt(entry->position + 4, size);
    std::memcpy(buffer, bytes.constData(), std::size_t(size));
    return true;
}

// The payload is a size, the width, the height and the picture's own bytes. The name is checked
// first, so a picture whose name is taken is not serialised at all.
void TPropertyStreamOld::WritePicture(const QString& name, const TGraphic& graphic)
{
    TItemBytes& item = m_item;
    if (!beginItem(name, psiPicture, item)) {
        return;
    }
    QBuffer form;
    form.open(QIODevice::WriteOnly);
    graphic.SaveToStream(form);
    const QByteArray& bytes = form.data();
    if (bytes.size() > std::numeric_limits<std::int32_t>::max() - 12) {
        throw EWriteError(QStringLiteral("Ошибка записи в поток"));
    }
    // The stored size covers the width and the height but not itself: a picture of 100 bytes is
    // stored with 108 and takes 112 bytes behind its name.
    const auto size = std::uint32_t(bytes.size() + 8);
    appendOldValue<std::uint32_t>(item, size);
    appendOldValue<std::int32_t>(item, graphic.Width());
    appendOldValue<std::int32_t>(item, graphic.Height());
    appendItem(name, psiPicture, item, bytes, size);
}

bool TPropertyStreamOld::ReadPicture(const QString& name, TGraphic& graphic)
{
    const TItemEntry* entry = lookup(name);
    if (!entry || entry->type() != psiPicture || entry->dataSize < 8) {
        return false;
    }
    QBuffer form;
    // Starts behind the size, the width and the height; the two dimensions are not looked at, only
    // the picture's own data is loaded. The test for 8 above keeps this length from going
    // negative.
    form.setData(readAt(entry->position + 12, entry->dataSize - 8));
    form.open(QIODevice::ReadOnly);
    graphic.LoadFromStream(form);
    return true;
}

// --- enumeration

bool TPropertyStreamOld::GetItemInfo(int index, std::uint8_t& itemType, QString& name)
{
    if (m_levels.empty()) {
        return false;
    }
    TPropertyStreamCache& cache = *current().index;
    // Indexes follow the names sorted without regard to case, not stream order, so adding an item
    // can shift them. With repeated names in a stored section this list is shorter than ItemCount,
    // and the indexes beyond it answer false.
    const std::vector<int>& merged = cache.merged();
    if (index < 0 || std::size_t(index) >= merged.size()) {
        return false;
    }
    const TItemEntry& entry = cache.entry(merged[std::size_t(index)]);
    itemType = entry.type();
    name = cache.name(entry);
    return true;
}

// What the size counts depends on the type: the encoded bytes of a string, the 4-byte count along
// with the items of a section, 8 bytes more than the data of a picture. A missing item and a
// UTF-16 string both give 0.
std::int32_t TPropertyStreamOld::GetDataSize(const QString& name)
{
    const TItemEntry* entry = lookup(name);
    return entry ? std::int32_t(entry->dataSize) : 0;
}

// Tells nothing of the type, so a reader for another type may still give its default.
bool TPropertyStreamOld::ItemExists(const QString& name)
{
    return lookup(name) != nullptr;
}

// ---------------------------------------------------------------------------
// Registration

const TPropertyStreamClass& PropertyStreamOldClass()
{
    // One object for the whole run, so that registering, setting the default and unregistering all
    // refer to the same address.
    static const TPropertyStreamClassOf<TPropertyStreamOld> cls;
    return cls;
}

void InitializePrpStrmsOld()
{
    // Registered first, then made the default class as well.
    RegisterPropertyStreamClass(PropertyStreamOldClass());
    SetDefaultPropertyStreamClass(&PropertyStreamOldClass());
}

void FinalizePrpStrmsOld()
{
    UnregisterPropertyStreamClass(PropertyStreamOldClass());
}
