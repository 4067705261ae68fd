// Writing map files: the map's features are made into text in blocks on
// several threads and handed on in order.

#include "host/map/MapFile.h"

#include "host/api/_GisObjs_TLB.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "platform/core/OrderedBlocks.h"
#include "platform/core/SystemError.h"
#include "platform/core/WholeFile.h"
#include "platform/core/WriteBehind.h"
#include "platform/core/WriteOnThread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// The properties of a feature that are no attributes.
bool isReservedProperty(std::string_view name, bool label)
{
    if (name == "layer" || name == "kind") {
        return true;
    }
    return label && (name == "owner" || name == "index" || name == "text");
}

// The map's text, handed to a sink in pieces of about a megabyte: a large map
// is never held whole beside the model. The text is made in a buffer of its
// own by raw writes; each step asks for room for what it writes at most.
// The features are made in blocks on several threads, each block by a writer
// of its own without a sink, and handed on in order.
class Writer
{
public:
    // Takes a piece of the text; false when it takes no more (a failed
    // write), so that the rest is not made.
    using Sink = std::function<bool(const char* data, std::size_t size)>;
    static constexpr std::size_t ChunkSize = std::size_t(1) << 20;

    // The buffer starts small and grows to ChunkSize, so that a small map's
    // text costs a small buffer; the pieces are as large either way.
    static constexpr std::size_t FirstSize = std::size_t(1) << 12;

    // Features a block: about half a megabyte of text, and thousands of
    // blocks for a million-node map.
    static constexpr std::size_t BlockFeatures = 2048;
    // A map is saved while the calculation's tables and captions are printed:
    // the two share the cores.
    static constexpr int SaveSharers = 2;

    // A writer without a sink holds all it is given: a block of features.
    explicit Writer(Sink sink = {}, BlockHelp* help = nullptr)
        : m_sink(std::move(sink))
        , m_help(help)
        , m_buffer(std::make_unique_for_overwrite<char[]>(FirstSize))
        , m_at(m_buffer.get())
        , m_end(m_buffer.get() + FirstSize)
    {
    }

    void write(const QString& caption, const MapModel& map, const MapValueList& values);

private:
    // An attribute's name as it goes before each value, ", \"name\": ",
    // made once for the map: a million features name the same few attributes.
    struct NameKey
    {
        std::string text;
        // Written by every feature itself (layer, kind), or by every caption
        // (owner, index, text): never as an attribute.
        bool reserved = false;
        bool reservedInLabel = false;
    };
    // The rows of one layer in one block; the first block's first feature
    // opens the list without a comma.
    struct FeatureBlock
    {
        std::span<const FeatureStore::Row> rows;
        std::int32_t layerId;
    };

    // Where size bytes may be written; what the buffer holds goes to the sink first when they do not fit.
    // Every token of a feature asks for room: the check stays in line, the rare handing on does not.
    [[gnu::always_inline]] char* room(std::size_t size)
    {
        if (static_cast<std::size_t>(m_end - m_at) < size) [[unlikely]] {
            makeRoom(size);
        }
        return m_at;
    }
    [[gnu::noinline]] void makeRoom(std::size_t size)
    {
        const auto used = static_cast<std::size_t>(m_at - m_buffer.get());
        if (m_sink && used + size > ChunkSize) {
            flush();
        }
        grow(size);
    }
    // A buffer with room for size bytes after what it holds, up to ChunkSize
    // with a sink (which takes the rest), without limit else.
    void grow(std::size_t size)
    {
        const auto used = static_cast<std::size_t>(m_at - m_buffer.get());
        const auto capacity = static_cast<std::size_t>(m_end - m_buffer.get());
        if (capacity - used >= size || (m_sink && capacity >= ChunkSize)) {
            return;
        }
        const std::size_t doubled = std::max(capacity * 2, used + size);
        const std::size_t grown = m_sink ? std::min(ChunkSize, doubled) : doubled;
        auto buffer = std::make_unique_for_overwrite<char[]>(grown);
        std::memcpy(buffer.get(), m_buffer.get(), used);
        m_buffer = std::move(buffer);
        m_at = m_buffer.get() + used;
        m_end = m_buffer.get() + grown;
    }
    void flush()
    {
        if (m_at != m_buffer.get()) {
            hand(m_buffer.get(), static_cast<std::size_t>(m_at - m_buffer.get()));
            m_at = m_buffer.get();
        }
    }
    // Bytes to the sink unless it stopped taking them.
    void hand(const char* data, std::size_t size)
    {
        if (!m_stopped && !m_sink(data, size)) {
            m_stopped = true;
        }
    }
    // Literals are copied with their length known at compile time.
    template<std::size_t N> void put(const char (&text)[N])
    {
        static_assert(N - 1 < ChunkSize);
        std::memcpy(room(N - 1), text, N - 1);
        m_at += N - 1;
    }
    void put(char c)
    {
        *room(1) = c;
        ++m_at;
    }
    void put(std::string_view text)
    {
        if (m_sink && text.size() > ChunkSize) {
            flush();
            hand(text.data(), text.size());
            return;
        }
        std::memcpy(room(text.size()), text.data(), text.size());
        m_at += text.size();
    }
    void boolean(bool value)
    {
        if (value) {
            put("true");
        } else {
            put("false");
        }
    }
    void string(std::string_view utf8);
    void string(const QString& text);
    void number(double value);
    void integer(qint64 value);
    void variant(const OleVariant& value);
    void cell(const FeatureStore& store, const AttributeCell& cell);
    void layer(const LayerModel* layer);
    void feature(const FeatureStore& store, FeatureStore::Row row, std::int32_t layerId);
    // The keys of every name the store has.
    static std::vector<NameKey> nameKeys(const FeatureStore& store);
    // The features, in blocks handed on in order; false when the sink stopped.
    bool features(const FeatureStore& store, const std::vector<FeatureBlock>& blocks);

    Sink m_sink;
    BlockHelp* m_help = nullptr;
    std::unique_ptr<char[]> m_buffer;
    char* m_at;
    char* m_end;
    bool m_stopped = false;
    // The keys of the store's names while the features are written.
    const std::vector<NameKey>* m_names = nullptr;
};

// c in each of eight bytes.
constexpr std::uint64_t everyByte(unsigned char c)
{
    return 0x0101010101010101ull * c;
}

// Whether one of eight bytes needs JSON's escape: a quote, a backslash or a control character.
bool escapedAmong(std::uint64_t eight)
{
    // A byte is zero in x exactly where (x - 1) borrows into its high bit and x's high bit is clear.
    auto hasZero = [](std::uint64_t x) { return ((x - everyByte(1)) & ~x & everyByte(0x80)) != 0; };
    auto hasBelow = [](std::uint64_t x, unsigned char n) { return ((x - everyByte(n)) & ~x & everyByte(0x80)) != 0; };
    return hasBelow(eight, 0x20) || hasZero(eight ^ everyByte('"')) || hasZero(eight ^ everyByte('\\'));
}

// The escape of c, which escapedAmong finds, at out; its end.
char* escaped(char* out, unsigned char c)
{
    static constexpr char hex[] = "0123456789abcdef";
    *out++ = '\\';
    switch (c) {
    case '"':
        *out++ = '"';
        break;
    case '\\':
        *out++ = '\\';
        break;
    case '\n':
        *out++ = 'n';
        break;
    case '\r':
        *out++ = 'r';
        break;
    case '\t':
        *out++ = 't';
        break;
    default:
        std::memcpy(out, "u00", 3);
        out[3] = hex[c >> 4];
        out[4] = hex[c & 15];
        out += 5;
    }
    return out;
}

bool needsEscape(unsigned char c)
{
    return c < 0x20 || c == '"' || c == '\\';
}

void Writer::string(std::string_view utf8)
{
    // A long text goes in blocks, each with room for all of it escaped.
    static constexpr std::size_t Block = 4096;
    static constexpr std::size_t LongestEscape = 6;
    put('"');
    const char* in = utf8.data();
    const char* const inEnd = in + utf8.size();
    while (in != inEnd) {
        const std::size_t size = std::min(Block, static_cast<std::size_t>(inEnd - in));
        const char* const blockEnd = in + size;
        char* out = room(size * LongestEscape);
        // Eight bytes at a time while none of them needs an escape.
        while (blockEnd - in >= 8) {
            std::uint64_t eight;
            std::memcpy(&eight, in, 8);
            if (escapedAmong(eight)) {
                break;
            }
            std::memcpy(out, in, 8);
            in += 8;
            out += 8;
        }
        for (; in != blockEnd; ++in) {
            const auto c = static_cast<unsigned char>(*in);
            if (needsEscape(c)) {
                out = escaped(out, c);
            } else {
                *out++ = static_cast<char>(c);
            }
        }
        m_at = out;
    }
    put('"');
}

void Writer::string(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    string(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

// Two digits a pair: numbers are written from their last digit, two at a time.
constexpr char digitPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                              "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                              "8081828384858687888990919293949596979899";

constexpr std::uint64_t powersOfTen[20]
    = {1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull, 100000000ull, 1000000000ull,
        10000000000ull, 100000000000ull, 1000000000000ull, 10000000000000ull, 100000000000000ull, 1000000000000000ull,
        10000000000000000ull, 100000000000000000ull, 1000000000000000000ull, 10000000000000000000ull};

// The count of decimal digits of value: 1233 / 4096 is just above log10(2),
// so the bit width gives the count or one less, which one comparison settles.
inline int decimalLength(std::uint64_t value)
{
    const int guess = (std::bit_width(value | 1) * 1233) >> 12;
    return guess + (value >= powersOfTen[guess]) + (value == 0);
}

// The digits of value at out, as std::to_chars writes them; their end. In
// line, where a call to the library's would cost as much as the digits do.
inline char* decimalText(char* out, std::uint64_t value)
{
    char* const end = out + decimalLength(value);
    char* at = end;
    while (value >= 100) {
        at -= 2;
        std::memcpy(at, digitPairs + 2 * (value % 100), 2);
        value /= 100;
    }
    if (value >= 10) {
        std::memcpy(at - 2, digitPairs + 2 * value, 2);
    } else {
        at[-1] = static_cast<char>('0' + value);
    }
    return end;
}

// The same of a signed value.
inline char* decimalText(char* out, std::int64_t value)
{
    if (value < 0) {
        *out++ = '-';
        return decimalText(out, std::uint64_t(0) - static_cast<std::uint64_t>(value));
    }
    return decimalText(out, static_cast<std::uint64_t>(value));
}

void Writer::integer(qint64 value)
{
    m_at = mapIntegerText(room(MapIntegerLongest), value);
}

// The shortest text of a whole number below 2^53 in magnitude, as std::to_chars
// writes it, at out; its end. Its shortest digits are its own without the
// trailing zeros; to_chars takes the shorter of the fixed and the scientific
// form, the fixed one on a tie.
char* wholeNumberText(char* out, std::int64_t whole)
{
    char* const end = decimalText(out, whole);
    char* const digits = whole < 0 ? out + 1 : out;
    const auto length = static_cast<int>(end - digits);
    // The scientific form takes at least five characters ("de+XX"): only a
    // number of six digits or more that ends in zeros may be shorter so.
    if (length < 6 || end[-1] != '0') {
        return end;
    }
    int significant = length;
    while (significant > 1 && digits[significant - 1] == '0') {
        --significant;
    }
    // Below 2^53 the exponent has two digits: "d.ddde+XX".
    const int scientific = significant + (significant > 1 ? 1 : 0) + 4;
    if (length <= scientific) {
        return end;
    }
    // Rewritten in place: the scientific form is the shorter.
    char* at = digits + 1;
    if (significant > 1) {
        std::memmove(at + 1, at, static_cast<std::size_t>(significant - 1));
        *at = '.';
        at += significant;
    }
    const int exponent = length - 1;
    at[0] = 'e';
    at[1] = '+';
    at[2] = static_cast<char>('0' + exponent / 10);
    at[3] = static_cast<char>('0' + exponent % 10);
    return at + 4;
}

// Numbers of at most this many decimals, and below ShortDecimalLimit, take the short way.
constexpr int ShortDecimals = 3;
constexpr unsigned ShortDecimalScale = 1000;
// Below 2^40 neighbouring doubles lie less than a thousandth apart: two different
// decimals of at most three places never read as the same double, so one that
// reads as value is its shortest text.
constexpr double ShortDecimalLimit = 1099511627776.0;

// The shortest text of value, as std::to_chars writes it, at out when value is
// a decimal of one to three places below ShortDecimalLimit; its end, else null.
// Such a decimal is written fixed by to_chars: its scientific form is never shorter.
char* shortDecimalText(char* out, double value)
{
    if (!(std::fabs(value) < ShortDecimalLimit)) {
        return nullptr;
    }
    // The nearest count of thousandths is the candidate; the check below decides.
    const double scaled = value * ShortDecimalScale;
    const auto thousandths = static_cast<std::int64_t>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
    // The quotient of two exact doubles is correctly rounded, as reading the decimal is.
    if (static_cast<double>(thousandths) / ShortDecimalScale != value || thousandths % ShortDecimalScale == 0) {
        return nullptr;
    }
    std::uint64_t magnitude = thousandths < 0 ? std::uint64_t(-thousandths) : std::uint64_t(thousandths);
    if (std::signbit(value)) {
        *out++ = '-';
    }
    out = decimalText(out, magnitude / ShortDecimalScale);
    *out++ = '.';
    auto fraction = static_cast<unsigned>(magnitude % ShortDecimalScale);
    for (int place = 0; place < ShortDecimals && fraction != 0; ++place) {
        *out++ = static_cast<char>('0' + fraction / 100);
        fraction = fraction % 100 * 10;
    }
    return out;
}

// The text mapNumberText gives a position held as whole units of
// 10^-decimals, decimals at most ShortDecimals, made from the units: the
// decimal they stand for is the double's shortest text, with its trailing
// zeros dropped, and a whole one is written as a whole number.
char* unitsText(char* out, std::int32_t units, int decimals)
{
    if (decimals == 0) {
        return wholeNumberText(out, units);
    }
    const std::uint64_t scale = powersOfTen[decimals];
    const std::uint64_t magnitude
        = units < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
    if (magnitude % scale == 0) {
        return wholeNumberText(out, units / static_cast<std::int64_t>(scale));
    }
    if (units < 0) {
        *out++ = '-';
    }
    out = decimalText(out, magnitude / scale);
    *out++ = '.';
    auto fraction = static_cast<unsigned>(magnitude % scale * powersOfTen[ShortDecimals - decimals]);
    for (int place = 0; place < ShortDecimals && fraction != 0; ++place) {
        *out++ = static_cast<char>('0' + fraction / 100);
        fraction = fraction % 100 * 10;
    }
    return out;
}

void Writer::number(double value)
{
    if (!std::isfinite(value)) {
        // JSON has no infinities or NaN.
        put("null");
        return;
    }
    m_at = mapNumberText(room(MapNumberLongest), value);
}

void Writer::variant(const OleVariant& given)
{
    const OleVariant& value = given.deref();
    const std::uint16_t type = value.vt();
    if (type & varArray) {
        put('[');
        bool first = true;
        for (const OleVariant& item : value.toArray()) {
            if (!first) {
                put(", ");
            }
            first = false;
            variant(item);
        }
        put(']');
        return;
    }
    switch (type) {
    case varBoolean:
        boolean(value.toBool());
        return;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
        integer(value.toInt64());
        return;
    case varSingle:
    case varDouble:
    case varCurrency:
        number(value.toDouble());
        return;
    case varOleStr:
    case varDate:
        string(value.toString());
        return;
    default:
        // Empty, null, interfaces and errors keep nothing a file could hold.
        put("null");
    }
}

void Writer::cell(const FeatureStore& store, const AttributeCell& cell)
{
    switch (cell.type) {
    case AttributeCell::Boolean:
        boolean(cell.cell != 0);
        return;
    case AttributeCell::Real:
        if (cell.decimal != 0) {
            // A 30-bit mantissa over 10 to the power of the low two bits.
            m_at = unitsText(room(MapNumberLongest), static_cast<std::int32_t>(cell.decimal) >> 2,
                static_cast<int>(cell.decimal & 3));
            return;
        }
        number(std::bit_cast<double>(cell.cell));
        return;
    case AttributeCell::Integer:
        integer(static_cast<std::int32_t>(static_cast<std::uint32_t>(cell.cell)));
        return;
    case AttributeCell::Text:
        string(store.textOf(cell));
        return;
    case AttributeCell::Variant:
        variant(store.extraOf(cell));
        return;
    default:
        put("null");
    }
}

void Writer::layer(const LayerModel* layer)
{
    put("    {\"id\": ");
    integer(layer->id());
    put(", \"name\": ");
    string(layer->name());
    if (layer->isGroup()) {
        put(", \"kind\": \"group\"");
    } else {
        put(", \"theme\": ");
        string(layer->themeName());
        put(", \"kind\": ");
        integer(layer->kind());
    }
    put(", \"visible\": ");
    boolean(layer->isVisible());
    if (layer->parent() && layer->parent()->id() != 0) {
        put(", \"group\": ");
        integer(layer->parent()->id());
    }
    put('}');
}

void Writer::feature(const FeatureStore& store, FeatureStore::Row row, std::int32_t layerId)
{
    put("    {\"type\": \"Feature\", \"id\": ");
    integer(store.id(row));
    put(", \"properties\": {\"layer\": ");
    integer(layerId);
    put(", \"kind\": ");
    integer(store.kind(row));
    const bool label = isLabelKind(store.kind(row));
    if (label) {
        put(", \"owner\": ");
        integer(store.captionOwnerId(row));
        put(", \"index\": ");
        integer(store.captionIndex(row));
        put(", \"text\": ");
        string(store.captionTextUtf8(row));
    }
    store.forEachAttribute(row, [&](std::uint16_t nameId, const AttributeCell& value) {
        const NameKey& name = (*m_names)[nameId];
        if (name.reserved || (label && name.reservedInLabel)) {
            return;
        }
        put(name.text);
        cell(store, value);
    });
    put("}, \"geometry\": ");
    const PointSpan points = store.points(row);
    // Positions held as short decimals (most of a map's) are written from
    // their units, without the doubles and the search for their text.
    const std::uint8_t scale = points.scale();
    const bool fromUnits = scale != PointSpan::Doubles && scale - 1 <= ShortDecimals;
    auto position = [&](qsizetype i) {
        if (fromUnits) {
            const std::uint32_t* units = points.units() + 2 * i;
            char* out = room(2 * MapNumberLongest + 4);
            *out++ = '[';
            out = unitsText(out, static_cast<std::int32_t>(units[0]), scale - 1);
            std::memcpy(out, ", ", 2);
            out = unitsText(out + 2, static_cast<std::int32_t>(units[1]), scale - 1);
            *out++ = ']';
            m_at = out;
            return;
        }
        const QPointF point = points.at(i);
        for (const double coordinate : {point.x(), point.y()}) {
            // A file the reader would refuse is no map saved.
            if (!(std::abs(coordinate) <= MaxMapCoordinate)) {
                throw EMapFileError(
                    QStringLiteral("объект %1: ").arg(store.id(row)) + coordinateOutOfRangeText(coordinate));
            }
        }
        put('[');
        number(point.x());
        put(", ");
        number(point.y());
        put(']');
    };
    switch (store.shape(row, points)) {
    case FeatureShape::None:
        put("null");
        break;
    case FeatureShape::Point:
        put("{\"type\": \"Point\", \"coordinates\": ");
        position(0);
        put('}');
        break;
    case FeatureShape::Line: {
        put("{\"type\": \"LineString\", \"coordinates\": [");
        for (qsizetype i = 0; i < points.size(); ++i) {
            if (i != 0) {
                put(", ");
            }
            position(i);
        }
        put("]}");
        break;
    }
    }
    put('}');
}

void Writer::write(const QString& caption, const MapModel& map, const MapValueList& values)
{
    // Layers depth first, so that a group comes before what it holds.
    QList<const LayerModel*> layers;
    std::function<void(const LayerModel*)> walk = [&](const LayerModel* group) {
        for (qsizetype i = 0; i < group->childCount(); ++i) {
            const LayerModel* child = group->childAt(i);
            layers.append(child);
            if (child->isGroup()) {
                walk(child);
            }
        }
    };
    walk(map.root());

    put("{\n  \"type\": \"FeatureCollection\",\n  \"name\": ");
    string(caption);
    put(",\n  \"layers\": [");
    for (qsizetype i = 0; i < layers.size(); ++i) {
        put(i == 0 ? "\n" : ",\n");
        layer(layers.at(i));
    }
    put(layers.isEmpty() ? "],\n" : "\n  ],\n");

    put("  \"values\": {");
    bool firstValue = true;
    for (const auto& [name, value] : values) {
        if (!isSavedValueName(name)) {
            continue;
        }
        put(firstValue ? "\n    " : ",\n    ");
        firstValue = false;
        string(name);
        put(": ");
        variant(value);
    }
    put(firstValue ? "},\n" : "\n  },\n");

    put("  \"features\": [");
    std::vector<FeatureBlock> blocks;
    for (const LayerModel* layer : std::as_const(layers)) {
        const std::span<const FeatureStore::Row> rows = layer->rows();
        for (std::size_t start = 0; start < rows.size(); start += BlockFeatures) {
            blocks.push_back({rows.subspan(start, std::min(BlockFeatures, rows.size() - start)), layer->id()});
        }
    }
    if (blocks.empty()) {
        put("]\n}\n");
        flush();
        return;
    }
    flush();
    if (m_stopped || !features(map.store(), blocks)) {
        return;
    }
    put("\n  ]\n}\n");
    flush();
}

std::vector<Writer::NameKey> Writer::nameKeys(const FeatureStore& store)
{
    std::vector<NameKey> keys(store.nameCount());
    Writer key;
    for (std::size_t id = 0; id < keys.size(); ++id) {
        const std::string_view name = store.nameUtf8(static_cast<std::uint16_t>(id));
        key.m_at = key.m_buffer.get();
        key.put(", ");
        key.string(name);
        key.put(": ");
        keys[id].text.assign(key.m_buffer.get(), key.m_at);
        keys[id].reserved = isReservedProperty(name, false);
        keys[id].reservedInLabel = isReservedProperty(name, true);
    }
    return keys;
}

bool Writer::features(const FeatureStore& store, const std::vector<FeatureBlock>& blocks)
{
    const std::vector<NameKey> names = nameKeys(store);
    OrderedBlockSlots<Writer> writers(OrderedBlocks::workersFor(SaveSharers), m_help);
    return writers.run(
        blocks.size(),
        [&](std::size_t b, Writer& writer) {
            writer.m_at = writer.m_buffer.get();
            writer.m_names = &names;
            const FeatureBlock& block = blocks[b];
            for (std::size_t i = 0; i < block.rows.size(); ++i) {
                writer.put(b == 0 && i == 0 ? "\n" : ",\n");
                writer.feature(store, block.rows[i], block.layerId);
            }
        },
        [&](std::size_t, Writer& writer) {
            hand(writer.m_buffer.get(), static_cast<std::size_t>(writer.m_at - writer.m_buffer.get()));
            return !m_stopped;
        });
}

} // namespace

char* mapIntegerText(char* out, std::int64_t value)
{
    return decimalText(out, value);
}

char* mapNumberText(char* out, double value)
{
    // Most of a map's numbers are whole (positions, codes) or short decimals
    // (heights, loads): they skip the general shortest search.
    static constexpr double ExactWholes = 9007199254740992.0;
    if (std::fabs(value) < ExactWholes) {
        const auto whole = static_cast<std::int64_t>(value);
        if (static_cast<double>(whole) == value && !(whole == 0 && std::signbit(value))) {
            return wholeNumberText(out, whole);
        }
    }
    if (char* end = shortDecimalText(out, value)) {
        return end;
    }
    return std::to_chars(out, out + MapNumberLongest, value).ptr;
}

QString coordinateOutOfRangeText(double value)
{
    static_assert(MaxMapCoordinate == 1e15, "the text names the bound");
    return QStringLiteral("координата %1 вне допустимого диапазона (±1e15)").arg(QString::number(value, 'g', 17));
}

bool isSavedValueName(const QString& name)
{
    return !name.endsWith(QLatin1String("Cookie"));
}

QByteArray mapText(const QString& caption, const MapModel& map, const MapValueList& values)
{
    QByteArray text;
    Writer([&](const char* data, std::size_t size) {
        text.append(data, static_cast<qsizetype>(size));
        return true;
    }).write(caption, map, values);
    return text;
}

void writeMapText(std::FILE* out, const QString& caption, const MapModel& map, const MapValueList& values)
{
    const QString failed = QStringLiteral("стандартный вывод: не удаётся записать карту: ");
    int error = 0;
    TWriteBehind behind(out);
    try {
        Writer([&](const char* data, std::size_t size) {
            if (error == 0 && std::fwrite(data, 1, size, out) != size) {
                error = errno != 0 ? errno : EIO;
            }
            if (const int behindError = behind.Written(size); error == 0) {
                error = behindError;
            }
            return error == 0;
        }).write(caption, map, values);
    } catch (const EMapFileError& e) {
        throw EMapFileError(failed + e.message());
    }
    if (error == 0 && std::fflush(out) != 0) {
        error = errno != 0 ? errno : EIO;
    }
    if (error != 0) {
        throw EMapFileError(failed + SystemErrorText(error));
    }
}

namespace {

// The map's text into fd, stopping at the first failed write; its error number, else 0.
int writeMapTo(int fd, const QString& caption, const MapModel& map, const MapValueList& values, BlockHelp* help)
{
    WriteOnThread out(fd);
    Writer([&](const char* data, std::size_t size) { return out.write(data, size); }, help).write(caption, map, values);
    return out.finish();
}

[[noreturn]] void raiseWriteFailure(const QString& fileName, const QString& reason)
{
    throw EMapFileError(fileName + QStringLiteral(": не удаётся записать: ") + reason);
}

} // namespace

void writeMapModel(WholeFileOutput& output, const QString& fileName, const QString& caption, const MapModel& map,
    const MapValueList& values, BlockHelp* help)
{
    QString error = output.failure().reason;
    if (output.isOpen()) {
        try {
            if (const int written = writeMapTo(output.fd(), caption, map, values, help); written != 0) {
                error = SystemErrorText(written);
            }
        } catch (const EMapFileError& e) {
            error = e.message();
        }
    }
    if (!error.isEmpty()) {
        output.abort();
        raiseWriteFailure(fileName, error);
    }
}

void writeMapModel(
    const QString& fileName, const QString& caption, const MapModel& map, const MapValueList& values, BlockHelp* help)
{
    WholeFileOutput output(fileName);
    writeMapModel(output, fileName, caption, map, values, help);
    commitMapModel(output, fileName);
}

void commitMapModel(WholeFileOutput& output, const QString& fileName)
{
    if (const QString error = output.commit(); !error.isEmpty()) {
        raiseWriteFailure(fileName, error);
    }
}
