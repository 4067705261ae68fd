#include "sx/base/PrpStrmsBin.h"

#include "platform/core/AnsiCodec.h"

#include <QBuffer>
#include <QHash>
#include <QIODevice>
#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr char Signature[] = "PrpStrmBrennovik";
constexpr std::int64_t SignatureSize = 16;
constexpr std::int64_t MaxPacked = 0x0FFFFFFF;
constexpr std::int64_t MaxPosition = std::numeric_limits<std::uint32_t>::max();

[[noreturn]] void damaged()
{
    throw EPropertyStreamBinary(QStringLiteral("Неизвестный формат данных в потоке"));
}

[[noreturn]] void truncated()
{
    throw EPropertyStreamBinary(QStringLiteral("Ошибка чтения из потока"));
}

[[noreturn]] void writeFailed()
{
    throw EPropertyStreamBinary(QStringLiteral("Ошибка записи в поток"));
}

[[noreturn]] void notWritable()
{
    throw EPropertyStreamBinary(QStringLiteral("Недопустимый режим работы с PropertyStream"));
}

template<class T> void appendValue(QByteArray& bytes, T value)
{
    char raw[sizeof(T)];
    qToLittleEndian<T>(value, raw);
    bytes.append(raw, sizeof(T));
}

// The packed form of Value into Out (4 bytes at most); its length.
int packInto(std::int64_t value, char* out)
{
    if (value < 0 || value > MaxPacked) {
        throw Exception(QStringLiteral("Слишком большое число для упаковки"));
    }
    int shift = 21;
    while (shift > 0 && (value >> shift) == 0) {
        shift -= 7;
    }
    int n = 0;
    for (; shift > 0; shift -= 7) {
        out[n++] = char(0x80 | ((value >> shift) & 0x7F));
    }
    out[n++] = char(value & 0x7F);
    return n;
}

void appendPacked(QByteArray& bytes, std::int64_t value)
{
    char raw[4];
    bytes.append(raw, packInto(value, raw));
}

// The payload of a value record, built on the stack: records are written by
// the hundred thousand and none of them should cost an allocation.
class TPayload
{
public:
    template<class T> TPayload& operator<<(T value)
    {
        qToLittleEndian<T>(value, m_data + m_size);
        m_size += qsizetype(sizeof(T));
        return *this;
    }
    TPayload& append(const void* data, qsizetype size)
    {
        std::memcpy(m_data + m_size, data, std::size_t(size));
        m_size += size;
        return *this;
    }
    TPayload& packed(std::int64_t value)
    {
        m_size += packInto(value, m_data + m_size);
        return *this;
    }
    operator QByteArrayView() const { return QByteArrayView(m_data, m_size); }

private:
    char m_data[48]; // the largest record, a picture's, has 20 bytes
    qsizetype m_size = 0;
};

std::uint32_t position32(std::int64_t position)
{
    if (position < 0 || position > MaxPosition) {
        writeFailed();
    }
    return std::uint32_t(position);
}

// Reads the fields of a stored block, never past its end.
class TBoundedReader
{
public:
    TBoundedReader(const char* data, std::int64_t size)
        : m_data(data)
        , m_end(data + size)
    {
    }
    std::int64_t remaining() const { return m_end - m_data; }
    const char* take(std::int64_t size)
    {
        if (size < 0 || size > remaining()) {
            damaged();
        }
        const char* data = m_data;
        m_data += size;
        return data;
    }
    std::uint8_t byte() { return std::uint8_t(*take(1)); }
    template<class T> T value() { return qFromLittleEndian<T>(take(sizeof(T))); }
    // Four bytes at most: the writer packs 28 bits.
    std::uint32_t packed()
    {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const std::uint8_t b = byte();
            value = (value << 7) | (b & 0x7F);
            if (!(b & 0x80)) {
                return value;
            }
        }
        damaged();
    }

private:
    const char* m_data;
    const char* m_end;
};

// The same on a device, between a position and a limit.
class TDeviceReader
{
public:
    TDeviceReader(QIODevice& device, std::int64_t position, std::int64_t limit)
        : m_device(device)
        , m_position(position)
        , m_limit(limit)
    {
        if (position > limit || !device.seek(position)) {
            truncated();
        }
    }
    std::int64_t position() const { return m_position; }
    std::int64_t remaining() const { return m_limit - m_position; }
    QByteArray bytes(std::int64_t size)
    {
        if (size < 0 || size > remaining()) {
            truncated();
        }
        QByteArray data(size, Qt::Uninitialized);
        if (m_device.read(data.data(), size) != size) {
            truncated();
        }
        m_position += size;
        return data;
    }
    std::uint8_t byte() { return std::uint8_t(bytes(1)[0]); }
    std::uint32_t longWord() { return qFromLittleEndian<std::uint32_t>(bytes(4).constData()); }
    std::uint32_t packed()
    {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const std::uint8_t b = byte();
            value = (value << 7) | (b & 0x7F);
            if (!(b & 0x80)) {
                return value;
            }
        }
        damaged();
    }

private:
    QIODevice& m_device;
    std::int64_t m_position;
    std::int64_t m_limit;
};

// Text in the code page; plain ASCII, what names nearly always are, is itself there.
QString ansiText(const char* bytes, qsizetype length)
{
    const QLatin1StringView text(bytes, length);
    return QtPrivate::isAscii(text) ? QString(text) : AnsiCodec::toUnicode(bytes, length);
}

// Where an item of a names text lies in it.
struct TTextRange
{
    qsizetype start;
    qsizetype length;
};

// The class library's comma text: items separated by commas or blanks, an
// item in double quotes taken whole with doubled quotes inside it undone. A
// NUL character ends the text, as it ends the class library's strings. The
// items are ranges of the text; a quoted one is written out on its end.
std::vector<TTextRange> splitCommaText(QString& text)
{
    std::vector<TTextRange> items;
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    const qsizetype n = nul < 0 ? text.size() : nul;
    auto at = [&](qsizetype i) { return text.at(i).unicode(); };
    auto blank = [&](qsizetype i) { return i < n && at(i) >= 1 && at(i) <= 0x20; };
    qsizetype i = 0;
    while (blank(i)) {
        ++i;
    }
    while (i < n) {
        if (at(i) == u'"') {
            QString item;
            ++i;
            while (i < n) {
                if (at(i) == u'"') {
                    if (i + 1 < n && at(i + 1) == u'"') {
                        item += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += QChar(at(i++));
            }
            items.push_back({text.size(), item.size()});
            text += item;
        } else {
            const qsizetype start = i;
            while (i < n && at(i) > 0x20 && at(i) != u',') {
                ++i;
            }
            items.push_back({start, i - start});
        }
        while (blank(i)) {
            ++i;
        }
        if (i < n && at(i) == u',') {
            if (i + 1 == n) {
                items.push_back({0, 0});
            }
            do {
                ++i;
            } while (blank(i));
        }
    }
    return items;
}

std::int64_t fixedPayloadSize(std::uint8_t type)
{
    // A section's and a buffer's heads are fixed here; what follows them counts itself.
    switch (type) {
    case psiSection:
        return 4;
    case psiBuffer:
        return 8;
    default:
        return FixedItemPayloadSize(type);
    }
}

QUuid guidFrom(const char* bytes)
{
    return QUuid(qFromLittleEndian<std::uint32_t>(bytes), qFromLittleEndian<std::uint16_t>(bytes + 4),
        qFromLittleEndian<std::uint16_t>(bytes + 6), std::uint8_t(bytes[8]), std::uint8_t(bytes[9]),
        std::uint8_t(bytes[10]), std::uint8_t(bytes[11]), std::uint8_t(bytes[12]), std::uint8_t(bytes[13]),
        std::uint8_t(bytes[14]), std::uint8_t(bytes[15]));
}

// A double as the processor rounds it, ties to even; none outside the integer's range.
template<class T> bool roundToInteger(double value, T& result)
{
    const double rounded = std::nearbyint(value);
    if (!(rounded >= double(std::numeric_limits<T>::min()) && rounded < -double(std::numeric_limits<T>::min()))) {
        return false;
    }
    result = T(rounded);
    return true;
}

} // namespace

QByteArray PackedNumber(std::int64_t value)
{
    char raw[4];
    const int size = packInto(value, raw);
    return QByteArray(raw, size);
}

// ---------------------------------------------------------------------------
// The table of one section

// The names of a section in key order (their UTF-16 code units), each with
// the offset of its value record. The names of a table read lie in its names
// text, so that a large table costs no allocation per name; a table written
// shares the writers' texts. A table being written finds its names
// through the last one while they come in key order, through a hash once they
// do not, and sorts them when they are enumerated or stored; a table read
// from a stream is sorted once, which costs nothing for the sorted tables
// every writer stores.
class TPropertyStreamBinary::TPropertyStreamTable
{
public:
    struct TName
    {
        // 16 bytes, as a table may hold many: a names text is at most a
        // packed length long, and written names are fewer than 2^32.
        std::uint32_t start; // in the names text; of a written name, its place among the written names
        std::int32_t length; // -1 for a written name
        std::int64_t offset;
    };

    explicit TPropertyStreamTable(bool writing)
        : writing(writing)
        , m_stored(writing)
    {
    }

    // False when the table holds the name.
    bool add(const QString& name, std::int64_t offset)
    {
        if (m_stored) {
            if ((m_storedOffsets.empty() || m_last < name) && !name.contains(QChar(u'\0'))) {
                appendStoredName(m_storedText, name);
                m_storedText += ',';
                m_storedOffsets.push_back(offset);
                m_last = name;
                return true;
            }
            unstore();
        }
        if (m_sorted && (m_names.empty() || nameOf(m_names.back()) < QStringView(name))) {
            if (m_indexed) {
                m_index.insert(name, offset);
            }
        } else {
            buildIndex();
            if (m_index.contains(name)) {
                return false;
            }
            m_index.insert(name, offset);
            m_sorted = false;
        }
        // The caller's text is shared, not copied.
        m_names.push_back({std::uint32_t(m_written.size()), -1, offset});
        m_written.push_back(name);
        return true;
    }

    // The names of a stored table, split from its comma text, in stored
    // order; of a name stored twice, as older writers did, the first stays.
    void load(QString text, std::vector<TName> names)
    {
        m_text = std::move(text);
        m_names = std::move(names);
        m_sorted = std::adjacent_find(m_names.begin(), m_names.end(), [this](const TName& a, const TName& b) {
            return !(nameOf(a) < nameOf(b));
        }) == m_names.end();
        sort();
    }

    int count() const { return int(m_stored ? m_storedOffsets.size() : m_names.size()); }
    bool contains(const QString& name) { return offsetOf(name) >= 0; }

    // The offset of the name's value record; -1 when the table lacks the name.
    std::int64_t offsetOf(const QString& name)
    {
        unstore();
        if (!m_sorted) {
            buildIndex();
            return m_index.value(name, -1);
        }
        // Readers that go through the names in key order, as a copy does,
        // find each one right after the last one found.
        const QStringView key(name);
        if (m_next < m_names.size() && nameOf(m_names[m_next]) == key) {
            return m_names[m_next++].offset;
        }
        std::size_t index = 0;
        if (!writing && m_names.size() > LargeTable) {
            index = hashedIndexOf(key);
        } else {
            const auto it = std::lower_bound(
                m_names.begin(), m_names.end(), key, [this](const TName& a, QStringView b) { return nameOf(a) < b; });
            index = it != m_names.end() && nameOf(*it) == key ? std::size_t(it - m_names.begin()) : m_names.size();
        }
        if (index >= m_names.size()) {
            return -1;
        }
        m_next = index + 1;
        return m_names[index].offset;
    }

    // The Index-th name in key order and its offset.
    std::int64_t at(int index, QString& name)
    {
        unstore();
        sort();
        const TName& entry = m_names[std::size_t(index)];
        name = nameOf(entry).toString();
        return entry.offset;
    }

    // Count, names, width, offsets, value area, into Bytes; Names is a
    // buffer for the names text. Both are the stream's, kept from table to
    // table. A large value area is left to the caller to write after Bytes,
    // which spares its copy: the answer is whether it is left.
    bool serialize(QByteArray& bytes, QByteArray& names)
    {
        if (m_stored) {
            // The names text is there already.
            m_offsetsOut.assign(m_storedOffsets.begin(), m_storedOffsets.end());
            names.truncate(0);
            if (m_storedText.isEmpty()) {
                names.append("\"\"", 2);
            } else {
                names.append(m_storedText.constData(), m_storedText.size() - 1);
            }
        } else {
            sort();
            commaText(names);
            m_offsetsOut.clear();
            for (const TName& entry : m_names) {
                m_offsetsOut.push_back(entry.offset);
            }
        }
        std::int64_t largest = 0;
        for (const std::int64_t offset : m_offsetsOut) {
            largest = std::max(largest, offset);
        }
        const int width = largest < 256 ? 1 : largest < 65536 ? 2 : 4;
        const bool valuesLeft = values.size() > 4096;
        bytes.truncate(0);
        bytes.reserve(16 + names.size() + qsizetype(m_offsetsOut.size()) * width + (valuesLeft ? 0 : values.size()));
        appendPacked(bytes, count());
        appendPacked(bytes, names.size());
        bytes += names;
        bytes.append(char(width));
        const qsizetype offsets = bytes.size();
        bytes.resize(offsets + qsizetype(m_offsetsOut.size()) * width);
        char* field = bytes.data() + offsets;
        for (const std::int64_t stored : m_offsetsOut) {
            const auto offset = std::uint32_t(stored);
            if (width == 1) {
                *field = char(offset);
            } else if (width == 2) {
                qToLittleEndian<std::uint16_t>(std::uint16_t(offset), field);
            } else {
                qToLittleEndian<std::uint32_t>(offset, field);
            }
            field += width;
        }
        appendPacked(bytes, values.size());
        if (!valuesLeft) {
            bytes += values;
        }
        return valuesLeft;
    }

    // Empties a table written for the next section to be written, keeping its memory.
    void recycle()
    {
        m_stored = writing;
        m_storedText.truncate(0);
        m_storedOffsets.clear();
        m_last.clear();
        m_text.clear();
        m_written.clear();
        m_names.clear();
        m_sorted = true;
        m_index.clear();
        m_indexed = false;
        m_next = 0;
        values.truncate(0);
    }

    bool writing;
    QByteArray values;

private:
    QStringView nameOf(const TName& entry) const
    {
        return entry.length < 0 ? QStringView(m_written[std::size_t(entry.start)])
                                : QStringView(m_text).mid(entry.start, entry.length);
    }

    void sort()
    {
        if (m_sorted) {
            return;
        }
        std::stable_sort(
            m_names.begin(), m_names.end(), [this](const TName& a, const TName& b) { return nameOf(a) < nameOf(b); });
        m_names.erase(std::unique(m_names.begin(), m_names.end(),
                          [this](const TName& a, const TName& b) { return nameOf(a) == nameOf(b); }),
            m_names.end());
        m_sorted = true;
    }

    // A name as the names text stores it, in the code page: a name with a
    // blank or a control character, a comma or a double quote in double
    // quotes, with its double quotes doubled. The name was checked against
    // the code page when added.
    static void appendStoredName(QByteArray& text, QStringView name)
    {
        // Plain ASCII that needs no quotes, what names nearly always are, is copied as it is.
        const qsizetype at = text.size();
        text.resize(at + name.size());
        char* to = text.data() + at;
        bool plain = true;
        for (const QChar c : name) {
            const char16_t u = c.unicode();
            if (u >= 0x80 || (u >= 1 && u <= 0x20) || u == u'"' || u == u',') {
                plain = false;
                break;
            }
            *to++ = char(u);
        }
        if (plain) {
            return;
        }
        text.truncate(at);
        const bool quoted = std::any_of(name.begin(), name.end(),
            [](QChar c) { return (c.unicode() >= 1 && c.unicode() <= 0x20) || c == u'"' || c == u','; });
        if (quoted) {
            QString item;
            item += u'"';
            for (const QChar c : name) {
                item += c;
                if (c == u'"') {
                    item += u'"';
                }
            }
            item += u'"';
            AppendAnsiPropertyText(item, text);
        } else {
            AppendAnsiPropertyText(name, text);
        }
    }

    // A table written whose names have come in key order, and that nobody
    // has searched yet, keeps them only as the names text it will store and
    // their offsets, which costs a fraction of the names themselves; its
    // names are split from that text when it is first searched or a name
    // comes out of order. A name with a NUL character, which would end the
    // text, is never kept that way.
    void unstore()
    {
        if (!m_stored) {
            return;
        }
        m_stored = false;
        if (m_storedOffsets.empty()) {
            return;
        }
        m_text = ansiText(m_storedText.constData(), m_storedText.size() - 1);
        const std::vector<TTextRange> ranges = splitCommaText(m_text);
        Q_ASSERT(ranges.size() == m_storedOffsets.size());
        m_names.clear();
        m_names.reserve(m_storedOffsets.size());
        for (std::size_t i = 0; i < m_storedOffsets.size() && i < ranges.size(); ++i) {
            m_names.push_back({std::uint32_t(ranges[i].start), std::int32_t(ranges[i].length), m_storedOffsets[i]});
        }
        m_storedText.truncate(0);
        m_storedOffsets.clear();
        m_last.clear();
    }

    // The names as the class library's comma text in the code page: a name
    // with a blank or a control character, a comma or a double quote in
    // double quotes, with its double quotes doubled; no names at all as two
    // double quotes. Every name was checked against the code page when added.
    void commaText(QByteArray& text) const
    {
        text.truncate(0);
        if (m_names.empty()) {
            text.append("\"\"", 2);
            return;
        }
        qsizetype total = 0;
        for (const TName& entry : m_names) {
            total += nameOf(entry).size() + 1;
        }
        text.reserve(total);
        for (const TName& entry : m_names) {
            appendStoredName(text, nameOf(entry));
            text += ',';
        }
        text.chop(1);
    }

    // A hash of the names while they are out of order, built when first needed.
    void buildIndex() const
    {
        if (!m_indexed) {
            m_index.reserve(qsizetype(m_names.size()) * 2);
            for (const TName& entry : m_names) {
                m_index.insert(nameOf(entry).toString(), entry.offset);
            }
            m_indexed = true;
        }
    }

    // A large table read is searched through a hash of slots that hold the
    // places of its names, built at the first search, with no allocation per
    // name; a small one by halving, which costs less than the hash would.
    static constexpr std::size_t LargeTable = 64;

    // A slot holds the place of its name plus 1 in its low half, 0 for an
    // empty slot, and the high half of the name's hash in its high half, so
    // that a probe compares texts only where the hashes agree.
    std::size_t hashedIndexOf(QStringView key) const
    {
        const std::size_t seed = qGlobalQHashSeed();
        const auto tag = [](std::size_t hash) { return std::uint64_t(std::uint32_t(std::uint64_t(hash) >> 32)) << 32; };
        if (m_slots.empty()) {
            m_slots.assign(std::bit_ceil(m_names.size() * 2), 0);
            const std::size_t mask = m_slots.size() - 1;
            for (std::size_t i = 0; i < m_names.size(); ++i) {
                const std::size_t hash = qHash(nameOf(m_names[i]), seed);
                std::size_t h = hash & mask;
                while (m_slots[h] != 0) {
                    h = (h + 1) & mask;
                }
                m_slots[h] = tag(hash) | (i + 1);
            }
        }
        const std::size_t mask = m_slots.size() - 1;
        const std::size_t hash = qHash(key, seed);
        for (std::size_t h = hash & mask; m_slots[h] != 0; h = (h + 1) & mask) {
            const std::uint64_t slot = m_slots[h];
            const std::size_t index = std::size_t(std::uint32_t(slot)) - 1;
            if ((slot & ~std::uint64_t(0xFFFFFFFF)) == tag(hash) && nameOf(m_names[index]) == key) {
                return index;
            }
        }
        return m_names.size();
    }

    QString m_text; // of a table read, or split from a stored text
    bool m_stored; // the names are kept as the stored text
    QByteArray m_storedText; // each name followed by a comma
    std::vector<std::int64_t> m_storedOffsets;
    QString m_last; // the last name stored
    std::vector<std::int64_t> m_offsetsOut; // of a table being stored
    mutable std::vector<std::uint64_t> m_slots;
    mutable std::size_t m_next = 0; // after the name last found
    std::vector<QString> m_written;
    std::vector<TName> m_names;
    bool m_sorted = true;
    mutable QHash<QString, std::int64_t> m_index;
    mutable bool m_indexed = false;
};

struct TPropertyStreamBinary::TLevel
{
    std::unique_ptr<TPropertyStreamTable> table;
    std::int64_t start = 0; // of the data-size field
    std::int64_t dataEnd = 0; // the end of the data area: its append position while written
};

// ---------------------------------------------------------------------------
// Construction

TPropertyStreamBinary::TPropertyStreamBinary(TStreamRef stream, const QString& name)
    : TPropertyStream(std::move(stream), name)
{
    QIODevice* device = Stream();
    if (!device) {
        throw EPropertyStreamBinary(QStringLiteral("Поток не должен быть пустым"));
    }
    const std::int64_t position = device->pos();
    if (device->isReadable() && device->size() - position > 0) {
        if (!CanReadStream(*device, name)) {
            throw EPropertyStreamBinary(QStringLiteral("Файл имеет неверный формат"));
        }
        TDeviceReader reader(*device, position + SignatureSize, device->size());
        reader.packed();
        m_rootStart = reader.position();
        Reset();
        return;
    }
    if (device->write(Signature, SignatureSize) != SignatureSize) {
        writeFailed();
    }
    const QByteArray version = PackedNumber(0);
    WriteStreamBuffer(*device, version.constData(), version.size());
    m_rootStart = position + SignatureSize + version.size();
    Clear();
}

TPropertyStreamBinary::~TPropertyStreamBinary()
{
    try {
        CloseAllSections();
    } catch (const std::exception& e) {
        qWarning("TPropertyStreamBinary: %s", e.what());
    }
}

bool TPropertyStreamBinary::CanReadStream(QIODevice& stream, const QString&)
{
    try {
        if (!stream.isReadable() || stream.isSequential()) {
            return false;
        }
        const std::int64_t position = stream.pos();
        const QByteArray head = stream.read(SignatureSize);
        stream.seek(position);
        return head == QByteArrayView(Signature, SignatureSize);
    } catch (...) {
        return false;
    }
}

void TPropertyStreamBinary::Clear()
{
    m_levels.clear();
    m_pending.discard();
    TruncateStreamDevice(*Stream(), m_rootStart);
    startRoot();
}

void TPropertyStreamBinary::startRoot()
{
    m_pending.discard();
    m_pending.write(*Stream(), m_rootStart, "\0\0\0\0", 4);
    TLevel root;
    root.table = newTable();
    root.start = m_rootStart;
    root.dataEnd = m_rootStart + 4;
    m_levels.push_back(std::move(root));
}

void TPropertyStreamBinary::Reset()
{
    CloseAllSections();
    m_levels.clear();
    m_pending.flush(*Stream());
    TLevel root;
    root.start = m_rootStart;
    root.dataEnd = Stream()->size();
    readTable(root);
    m_levels.push_back(std::move(root));
}

// Reads the section at level.start, whose bytes end at level.dataEnd; on
// return level.dataEnd is the end of its data area.
void TPropertyStreamBinary::readTable(TLevel& level)
{
    QIODevice& device = *Stream();
    m_pending.flush(device);
    const std::int64_t limit = level.dataEnd;
    TDeviceReader head(device, level.start, limit);
    const std::int64_t dataStart = level.start + 4;
    const std::int64_t dataEnd = dataStart + head.longWord();
    if (dataEnd > limit) {
        truncated();
    }
    TDeviceReader reader(device, dataEnd, limit);
    auto table = std::make_unique<TPropertyStreamTable>(false);
    const std::uint32_t count = reader.packed();
    const std::uint32_t namesLength = reader.packed();
    if (namesLength > 0) {
        const QByteArray namesBytes = reader.bytes(namesLength);
        QString namesText = ansiText(namesBytes.constData(), namesBytes.size());
        const std::vector<TTextRange> names = splitCommaText(namesText);
        const std::uint8_t width = reader.byte();
        if (width != 1 && width != 2 && width != 4) {
            damaged();
        }
        if (count > std::uint64_t(reader.remaining()) / width || count > std::uint32_t(names.size())) {
            damaged();
        }
        const QByteArray offsets = reader.bytes(std::int64_t(count) * width);
        table->values = reader.bytes(reader.packed());
        const std::int64_t valuesSize = table->values.size();
        std::vector<TPropertyStreamTable::TName> entries;
        entries.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const char* field = offsets.constData() + std::size_t(i) * width;
            const std::int64_t offset = width == 1 ? std::uint8_t(*field)
                : width == 2                       ? qFromLittleEndian<std::uint16_t>(field)
                                                   : qFromLittleEndian<std::uint32_t>(field);
            if (offset >= valuesSize) {
                damaged();
            }
            // Every record is checked here, so that no reader meets a damaged one.
            TBoundedReader record(table->values.constData() + offset, valuesSize - offset);
            const std::uint8_t type = record.byte();
            const std::int64_t fixed = fixedPayloadSize(type);
            auto inData = [&](std::int64_t position, std::int64_t size) {
                if (position < dataStart || size < 0 || position + size > dataEnd) {
                    damaged();
                }
            };
            if (type == psiSection) {
                inData(record.value<std::uint32_t>(), 4);
            } else if (type == psiBuffer) {
                const std::int64_t position = record.value<std::uint32_t>();
                inData(position, record.value<std::uint32_t>());
            } else if (fixed >= 0) {
                record.take(fixed);
            } else if (type == psiString) {
                record.take(record.packed());
            } else if (type == psiWideString) {
                record.take(std::int64_t(record.packed()) * 2);
            } else if (type == psiPicture) {
                const std::int64_t position = record.value<std::uint32_t>();
                record.packed();
                inData(position, record.packed());
                record.packed();
                record.packed();
            } else {
                damaged();
            }
            entries.push_back({std::uint32_t(names[i].start), std::int32_t(names[i].length), offset});
        }
        table->load(std::move(namesText), std::move(entries));
    } else if (count > 0) {
        damaged();
    }
    level.table = std::move(table);
    level.dataEnd = dataEnd;
}

// ---------------------------------------------------------------------------
// Sections

std::unique_ptr<TPropertyStreamBinary::TPropertyStreamTable> TPropertyStreamBinary::newTable()
{
    if (m_spareTables.empty()) {
        return std::make_unique<TPropertyStreamTable>(true);
    }
    std::unique_ptr<TPropertyStreamTable> table = std::move(m_spareTables.back());
    m_spareTables.pop_back();
    return table;
}

TPropertyStreamBinary::TLevel* TPropertyStreamBinary::current()
{
    return m_levels.empty() ? nullptr : &m_levels.back();
}

TPropertyStreamBinary::TLevel& TPropertyStreamBinary::writingLevel()
{
    TLevel* level = current();
    if (!level || !level->table || !level->table->writing) {
        notWritable();
    }
    return *level;
}

int TPropertyStreamBinary::ItemCount()
{
    const TLevel* level = current();
    return level && level->table ? level->table->count() : 0;
}

void TPropertyStreamBinary::BeginSection(const QString& name)
{
    TLevel& parent = writingLevel();
    const std::int64_t start = parent.dataEnd;
    if (!addValue(name, psiSection, TPayload() << position32(start)) && !name.isEmpty()) {
        throw EPropertyStreamBinary(QStringLiteral("Элемент с указанным именем уже существует"));
    }
    m_pending.write(*Stream(), start, "\0\0\0\0", 4);
    TLevel child;
    child.table = newTable();
    child.start = start;
    child.dataEnd = start + 4;
    m_levels.push_back(std::move(child));
}

bool TPropertyStreamBinary::OpenSection(const QString& name)
{
    const char* payload = find(name, {psiSection});
    if (!payload) {
        return false;
    }
    TLevel child;
    child.start = qFromLittleEndian<std::uint32_t>(payload);
    // A subsection lies whole inside its parent's data area.
    child.dataEnd = current()->dataEnd;
    readTable(child);
    m_levels.push_back(std::move(child));
    return true;
}

bool TPropertyStreamBinary::CloseSection()
{
    TLevel* level = current();
    if (!level) {
        return false;
    }
    std::int64_t tableEnd = 0;
    if (level->table && level->table->writing) {
        QIODevice& device = *Stream();
        const std::int64_t end = level->dataEnd;
        QByteArray& table = m_tableBytes;
        const bool valuesLeft = level->table->serialize(table, m_namesText);
        // A small section is still pending as a whole, and its size is set there.
        char size[4];
        qToLittleEndian<std::uint32_t>(position32(end - level->start - 4), size);
        if (!m_pending.patch(level->start, size, sizeof size)) {
            m_pending.flush(device);
            if (!device.seek(level->start)) {
                writeFailed();
            }
            WriteStreamBuffer(device, size, sizeof size);
        }
        m_pending.write(device, end, table.constData(), table.size());
        tableEnd = end + table.size();
        if (valuesLeft) {
            const QByteArray& values = level->table->values;
            m_pending.write(device, tableEnd, values.constData(), values.size());
            tableEnd += values.size();
        }
        if (m_levels.size() == 1) {
            m_pending.flush(device);
            if (!device.seek(tableEnd)) {
                writeFailed();
            }
        }
    }
    const bool written = level->table && level->table->writing;
    if (written) {
        level->table->recycle();
        m_spareTables.push_back(std::move(level->table));
    }
    m_levels.pop_back();
    if (m_levels.empty()) {
        if (written) {
            CommitStreamDevice(*Stream());
        }
        return false;
    }
    if (written) {
        current()->dataEnd = tableEnd;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Items

const char* TPropertyStreamBinary::find(
    const QString& name, std::initializer_list<std::uint8_t> types, std::uint8_t* found, const char** end)
{
    const TLevel* level = current();
    if (!level || !level->table) {
        return nullptr;
    }
    TPropertyStreamTable& table = *level->table;
    const std::int64_t offset = table.offsetOf(name);
    if (offset < 0) {
        return nullptr;
    }
    const char* record = table.values.constData() + offset;
    const auto type = std::uint8_t(*record);
    if (types.size() > 0 && std::find(types.begin(), types.end(), type) == types.end()) {
        return nullptr;
    }
    if (found) {
        *found = type;
    }
    if (end) {
        *end = table.values.constData() + table.values.size();
    }
    return record + 1;
}

bool TPropertyStreamBinary::addValue(const QString& name, std::uint8_t type, QByteArrayView payload)
{
    TLevel& level = writingLevel();
    if (name.isEmpty()) {
        return false;
    }
    QByteArray ansi;
    if (!QtPrivate::isAscii(name) && !AnsiPropertyText(name, ansi)) {
        throw EPropertyStreamBinary(QStringLiteral("Имя элемента содержит символы вне кодовой страницы: %1").arg(name));
    }
    TPropertyStreamTable& table = *level.table;
    const std::int64_t offset = table.values.size();
    if (!table.add(name, offset)) {
        return false;
    }
    QByteArray& values = table.values;
    values.resize(offset + 1 + payload.size());
    char* record = values.data() + offset;
    *record = char(type);
    std::memcpy(record + 1, payload.data(), std::size_t(payload.size()));
    return true;
}

std::int64_t TPropertyStreamBinary::appendData(QByteArrayView data)
{
    TLevel& level = writingLevel();
    const std::int64_t position = level.dataEnd;
    m_pending.write(*Stream(), position, data.data(), data.size());
    level.dataEnd += data.size();
    return position;
}

QByteArray TPropertyStreamBinary::readData(std::int64_t position, std::int64_t size)
{
    QIODevice& device = *Stream();
    m_pending.flush(device);
    QByteArray bytes(size, Qt::Uninitialized);
    if (!device.seek(position) || device.read(bytes.data(), size) != size) {
        truncated();
    }
    return bytes;
}

// --- scalars

void TPropertyStreamBinary::WriteInteger(const QString& name, std::int32_t value, std::int32_t defaultValue)
{
    if (value != defaultValue) {
        addValue(name, psiInteger, TPayload() << value);
    }
}

std::int32_t TPropertyStreamBinary::ReadInteger(const QString& name, std::int32_t defaultValue)
{
    std::uint8_t type = 0;
    const char* p = find(name, {psiInteger, psiInt64, psiFloat}, &type);
    if (!p) {
        return defaultValue;
    }
    if (type == psiInteger) {
        return qFromLittleEndian<std::int32_t>(p);
    }
    if (type == psiInt64) {
        return std::int32_t(qFromLittleEndian<std::int64_t>(p));
    }
    std::int32_t rounded = 0;
    return roundToInteger(qFromLittleEndian<double>(p), rounded) ? rounded : defaultValue;
}

void TPropertyStreamBinary::WriteInt64(const QString& name, std::int64_t value, std::int64_t defaultValue)
{
    if (value != defaultValue) {
        addValue(name, psiInt64, TPayload() << value);
    }
}

std::int64_t TPropertyStreamBinary::ReadInt64(const QString& name, std::int64_t defaultValue)
{
    std::uint8_t type = 0;
    const char* p = find(name, {psiInteger, psiInt64, psiFloat}, &type);
    if (!p) {
        return defaultValue;
    }
    if (type == psiInt64) {
        return qFromLittleEndian<std::int64_t>(p);
    }
    if (type == psiInteger) {
        return qFromLittleEndian<std::int32_t>(p);
    }
    std::int64_t rounded = 0;
    return roundToInteger(qFromLittleEndian<double>(p), rounded) ? rounded : defaultValue;
}

void TPropertyStreamBinary::WriteBoolean(const QString& name, bool value, bool defaultValue)
{
    if (value != defaultValue) {
        addValue(name, psiBoolean, QByteArrayView(value ? "\1" : "\0", 1));
    }
}

bool TPropertyStreamBinary::ReadBoolean(const QString& name, bool defaultValue)
{
    const char* p = find(name, {psiBoolean});
    return p ? *p != 0 : defaultValue;
}

void TPropertyStreamBinary::WriteString(const QString& name, const QString& value, const QString& defaultValue)
{
    if (value == defaultValue) {
        return;
    }
    // In the code page a character is a byte, so the length goes before the
    // text is converted; the payload is built in a buffer the stream keeps.
    QByteArray& payload = m_scratch;
    payload.truncate(0);
    appendPacked(payload, value.size());
    if (AppendAnsiPropertyText(value, payload)) {
        addValue(name, psiString, payload);
        return;
    }
    const qsizetype header = payload.size();
    payload.resize(header + value.size() * 2);
    qToLittleEndian<char16_t>(value.utf16(), value.size(), payload.data() + header);
    addValue(name, psiWideString, payload);
}

QString TPropertyStreamBinary::ReadString(const QString& name, const QString& defaultValue)
{
    std::uint8_t type = 0;
    const char* end = nullptr;
    const char* p = find(name, {psiString, psiWideString}, &type, &end);
    if (!p) {
        return defaultValue;
    }
    TBoundedReader reader(p, end - p);
    const std::uint32_t count = reader.packed();
    if (type == psiString) {
        return ansiText(reader.take(count), count);
    }
    QString text(qsizetype(count), Qt::Uninitialized);
    qFromLittleEndian<char16_t>(reader.take(std::int64_t(count) * 2), count, text.data());
    return text;
}

void TPropertyStreamBinary::WriteFloat(const QString& name, double value)
{
    addValue(name, psiFloat, TPayload() << value);
}

double TPropertyStreamBinary::ReadFloat(const QString& name, double defaultValue)
{
    std::uint8_t type = 0;
    const char* p = find(name, {psiFloat, psiInteger, psiInt64}, &type);
    if (!p) {
        return defaultValue;
    }
    if (type == psiFloat) {
        return qFromLittleEndian<double>(p);
    }
    return type == psiInteger ? double(qFromLittleEndian<std::int32_t>(p)) : double(qFromLittleEndian<std::int64_t>(p));
}

void TPropertyStreamBinary::WriteDateTime(const QString& name, TDateTime value, TDateTime defaultValue)
{
    if (!SameValue(value, defaultValue)) {
        addValue(name, psiDateTime, TPayload() << value);
    }
}

TDateTime TPropertyStreamBinary::ReadDateTime(const QString& name, TDateTime defaultValue)
{
    const char* p = find(name, {psiDateTime});
    return p ? qFromLittleEndian<double>(p) : defaultValue;
}

void TPropertyStreamBinary::WriteGUID(const QString& name, const QUuid& value)
{
    if (value.isNull()) {
        return;
    }
    TPayload payload;
    payload << std::uint32_t(value.data1) << std::uint16_t(value.data2) << std::uint16_t(value.data3);
    payload.append(value.data4, 8);
    addValue(name, psiGUID, payload);
}

bool TPropertyStreamBinary::ReadGUID(const QString& name, QUuid& value)
{
    const char* p = find(name, {psiGUID});
    value = p ? guidFrom(p) : QUuid();
    return p != nullptr;
}

// --- points

namespace {

TPayload pointPayload(std::initializer_list<double> values, const std::int32_t* id = nullptr)
{
    TPayload payload;
    if (id) {
        payload << *id;
    }
    for (double v : values) {
        payload << v;
    }
    return payload;
}

} // namespace

bool TPropertyStreamBinary::readDoubles(
    const QString& name, std::uint8_t type, std::int32_t* id, std::initializer_list<double*> values)
{
    const char* p = find(name, {type});
    if (!p) {
        return false;
    }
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

void TPropertyStreamBinary::WritePoint2D(const QString& name, double x, double y)
{
    addValue(name, psiPoint2D, pointPayload({x, y}));
}

bool TPropertyStreamBinary::ReadPoint2D(const QString& name, double& x, double& y)
{
    return readDoubles(name, psiPoint2D, nullptr, {&x, &y});
}

void TPropertyStreamBinary::WritePoint3D(const QString& name, double x, double y, double z)
{
    addValue(name, psiPoint3D, pointPayload({x, y, z}));
}

bool TPropertyStreamBinary::ReadPoint3D(const QString& name, double& x, double& y, double& z)
{
    return readDoubles(name, psiPoint3D, nullptr, {&x, &y, &z});
}

void TPropertyStreamBinary::WritePointXYZM(const QString& name, double x, double y, double z, double m)
{
    addValue(name, psiPointXYZM, pointPayload({x, y, z, m}));
}

bool TPropertyStreamBinary::ReadPointXYZM(const QString& name, double& x, double& y, double& z, double& m)
{
    return readDoubles(name, psiPointXYZM, nullptr, {&x, &y, &z, &m});
}

void TPropertyStreamBinary::WriteIdPoint2D(const QString& name, std::int32_t id, double x, double y)
{
    addValue(name, psiIdPoint2D, pointPayload({x, y}, &id));
}

bool TPropertyStreamBinary::ReadIdPoint2D(const QString& name, std::int32_t& id, double& x, double& y)
{
    return readDoubles(name, psiIdPoint2D, &id, {&x, &y});
}

void TPropertyStreamBinary::WriteIdPoint3D(const QString& name, std::int32_t id, double x, double y, double z)
{
    addValue(name, psiIdPoint3D, pointPayload({x, y, z}, &id));
}

bool TPropertyStreamBinary::ReadIdPoint3D(const QString& name, std::int32_t& id, double& x, double& y, double& z)
{
    return readDoubles(name, psiIdPoint3D, &id, {&x, &y, &z});
}

void TPropertyStreamBinary::WriteIdPointXYZM(
    const QString& name, std::int32_t id, double x, double y, double z, double m)
{
    addValue(name, psiIdPointXYZM, pointPayload({x, y, z, m}, &id));
}

bool TPropertyStreamBinary::ReadIdPointXYZM(
    const QString& name, std::int32_t& id, double& x, double& y, double& z, double& m)
{
    return readDoubles(name, psiIdPointXYZM, &id, {&x, &y, &z, &m});
}

void TPropertyStreamBinary::WritePoint(const QString& name, std::int32_t x, std::int32_t y)
{
    addValue(name, psiPoint, TPayload() << x << y);
}

bool TPropertyStreamBinary::ReadPoint(const QString& name, std::int32_t& x, std::int32_t& y)
{
    const char* p = find(name, {psiPoint});
    if (!p) {
        return false;
    }
    x = qFromLittleEndian<std::int32_t>(p);
    y = qFromLittleEndian<std::int32_t>(p + 4);
    return true;
}

// --- blocks

void TPropertyStreamBinary::WriteBuffer(const QString& name, QByteArrayView data)
{
    TLevel& level = writingLevel();
    if (data.size() < 1) {
        return;
    }
    if (data.size() > MaxPosition) {
        writeFailed();
    }
    TPayload payload;
    payload << position32(level.dataEnd) << std::uint32_t(data.size());
    if (addValue(name, psiBuffer, payload)) {
        appendData(data);
    }
}

bool TPropertyStreamBinary::ReadBuffer(const QString& name, void* buffer, std::int32_t size)
{
    const char* p = find(name, {psiBuffer});
    if (!p || size < 0 || qFromLittleEndian<std::uint32_t>(p + 4) != std::uint32_t(size)) {
        return false;
    }
    const QByteArray bytes = readData(qFromLittleEndian<std::uint32_t>(p), size);
    std::memcpy(buffer, bytes.constData(), std::size_t(size));
    return true;
}

void TPropertyStreamBinary::WritePicture(const QString& name, const TGraphic& graphic)
{
    TLevel& level = writingLevel();
    QBuffer form;
    form.open(QIODevice::WriteOnly);
    graphic.SaveToStream(form);
    const QByteArray& bytes = form.data();
    TPayload payload;
    payload << position32(level.dataEnd);
    payload.packed(0).packed(bytes.size()).packed(graphic.Width()).packed(graphic.Height());
    if (addValue(name, psiPicture, payload)) {
        appendData(bytes);
    }
}

bool TPropertyStreamBinary::ReadPicture(const QString& name, TGraphic& graphic)
{
    const char* end = nullptr;
    const char* p = find(name, {psiPicture}, nullptr, &end);
    if (!p) {
        return false;
    }
    TBoundedReader reader(p, end - p);
    const std::uint32_t position = reader.value<std::uint32_t>();
    reader.packed();
    const std::uint32_t size = reader.packed();
    QBuffer form;
    form.setData(readData(position, size));
    form.open(QIODevice::ReadOnly);
    graphic.LoadFromStream(form);
    return true;
}

// --- enumeration

bool TPropertyStreamBinary::GetItemInfo(int index, std::uint8_t& itemType, QString& name)
{
    const TLevel* level = current();
    if (!level || !level->table || index < 0 || index >= level->table->count()) {
        return false;
    }
    TPropertyStreamTable& table = *level->table;
    const std::int64_t offset = table.at(index, name);
    itemType = std::uint8_t(table.values[qsizetype(offset)]);
    return true;
}

std::int32_t TPropertyStreamBinary::GetDataSize(const QString& name)
{
    std::uint8_t type = 0;
    const char* end = nullptr;
    const char* p = find(name, {}, &type, &end);
    if (!p) {
        return 0;
    }
    switch (type) {
    case psiSection: {
        OpenSection(name);
        const int count = ItemCount();
        CloseSection();
        return count;
    }
    case psiBuffer:
        return std::int32_t(qFromLittleEndian<std::uint32_t>(p + 4));
    case psiString: {
        TBoundedReader reader(p, end - p);
        return std::int32_t(reader.packed());
    }
    case psiPicture: {
        TBoundedReader reader(p, end - p);
        reader.take(4);
        reader.packed();
        return std::int32_t(reader.packed());
    }
    case psiInt64:
    case psiPoint:
    case psiWideString:
        return 0;
    default:
        return std::int32_t(std::max<std::int64_t>(fixedPayloadSize(type), 0));
    }
}

bool TPropertyStreamBinary::ItemExists(const QString& name)
{
    const TLevel* level = current();
    return level && level->table && level->table->contains(name);
}

// ---------------------------------------------------------------------------
// Registration

const TPropertyStreamClass& PropertyStreamBinaryClass()
{
    static const TPropertyStreamClassOf<TPropertyStreamBinary> cls;
    return cls;
}

void InitializePrpStrmsBin()
{
    RegisterPropertyStreamClass(PropertyStreamBinaryClass());
}

void FinalizePrpStrmsBin()
{
    UnregisterPropertyStreamClass(PropertyStreamBinaryClass());
}
