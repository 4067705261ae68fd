// Writing map files: the map's features are made into text in blocks on
// several threads and handed on in order.

#include "host/map/MapFile.h"

#include "host/api/_GisObjs_TLB.h"
#include "host/map/StaleCaptions.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "platform/core/OrderedBlocks.h"
#include "platform/core/SystemError.h"
#include "platform/core/WholeFile.h"
#include "platform/core/WriteBehind.h"
#include "platform/core/WriteOnThread.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

    // Takes a block of features whole, its first size bytes, and gives a
    // buffer in its place; false as Sink. Where there is none, the sink
    // takes a copy.
    using HandOver = std::function<bool(WriteOnThread::Buffer& block, std::size_t size)>;

    // A writer without a sink holds all it is given: a block of features.
    explicit Writer(Sink sink = {}, BlockHelp* help = nullptr, HandOver handOver = {})
        : m_sink(std::move(sink))
        , m_handOver(std::move(handOver))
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
        // Most keys fit here, and are copied in one move of this size.
        static constexpr std::size_t Room = 32;
        std::array<char, Room> shortText {};
        std::size_t length = 0;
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
        const LayerRows* rows;
        std::size_t first;
        std::size_t count;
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
    // A block's text to the sink, its buffer handed over whole where it can be.
    void handBlock(Writer& block)
    {
        const auto size = static_cast<std::size_t>(block.m_at - block.m_buffer.get());
        if (!m_handOver) {
            hand(block.m_buffer.get(), size);
            return;
        }
        if (m_stopped) {
            return;
        }
        const auto capacity = static_cast<std::size_t>(block.m_end - block.m_buffer.get());
        WriteOnThread::Buffer buffer {std::move(block.m_buffer), capacity};
        m_stopped = !m_handOver(buffer, size);
        block.m_buffer = std::move(buffer.bytes);
        block.m_at = block.m_buffer.get();
        block.m_end = block.m_buffer.get() + buffer.capacity;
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
    // The text of a finite value at out, which has room for MapNumberLongest bytes; its end.
    char* finiteNumber(char* out, double value);
    void integer(qint64 value);
    void variant(const OleVariant& value);
    void cell(const FeatureStore& store, const AttributeCell& cell);
    void layer(const LayerModel* layer);
    // An attribute, its key before it.
    void attribute(const FeatureStore& store, const NameKey& name, const AttributeCell& value);
    // The geometry of a feature whose positions are held as units of
    // 10^-Decimals, and the feature's end: the decimals settled once a
    // feature rather than at each of its numbers.
    template<int Decimals> void unitsGeometry(FeatureShape shape, const PointSpan& points);
    // A feature of the list, after a comma unless it is the first.
    void feature(const FeatureStore& store, FeatureStore::Row row, std::int32_t layerId, bool first);
    // The keys of every name the store has.
    static std::vector<NameKey> nameKeys(const FeatureStore& store);
    // The features, in blocks handed on in order; false when the sink stopped.
    bool features(const FeatureStore& store, const std::vector<FeatureBlock>& blocks);

    Sink m_sink;
    HandOver m_handOver;
    BlockHelp* m_help = nullptr;
    std::unique_ptr<char[]> m_buffer;
    char* m_at;
    char* m_end;
    bool m_stopped = false;
    // The keys of the store's names while the features are written.
    const std::vector<NameKey>* m_names = nullptr;
    // The texts of the last numbers the general shortest search wrote, by a
    // hash of their bits: a calculation places its captions at the same few
    // offsets from their owners (nine in ten of the chain's are found
    // again), and a number's search costs as much as the rest of a caption.
    struct NumberText
    {
        // No finite number's: none is found before it was written.
        std::uint64_t bits = std::bit_cast<std::uint64_t>(std::numeric_limits<double>::quiet_NaN());
        std::uint8_t length = 0;
        // The longest shortest text of a double ("-2.2250738585072014e-308").
        std::array<char, 24> text {};
    };
    static constexpr int NumberTextBits = 10;
    static constexpr std::size_t NumberTexts = std::size_t(1) << NumberTextBits;
    std::unique_ptr<NumberText[]> m_numberTexts;
};

// Texts and digits are handled eight bytes to a word, the first byte lowest.
static_assert(std::endian::native == std::endian::little);

// c in each of eight bytes.
constexpr std::uint64_t everyByte(unsigned char c)
{
    return 0x0101010101010101ull * c;
}

// The high bit of each of eight bytes that needs JSON's escape: a quote, a
// backslash or a control character. Exact for each byte: no carry crosses
// from one byte into the next, so the lowest bit set names the first.
inline std::uint64_t escapesAmong(std::uint64_t eight)
{
    const std::uint64_t low = eight & everyByte(0x7f);
    // The high bit set where a byte is 0x20 or above (its own high bit counts too).
    const std::uint64_t printable = (low + everyByte(0x80 - 0x20)) | eight;
    // The high bit set where a byte differs from c.
    auto differs = [&](unsigned char c) {
        const std::uint64_t other = eight ^ everyByte(c);
        return ((other & everyByte(0x7f)) + everyByte(0x7f)) | other;
    };
    return ~(printable & differs('"') & differs('\\')) & everyByte(0x80);
}

// JSON's escape of each byte that needs one, up to the backslash (a
// backslash and a letter, or a backslash and "u00" and two hexadecimal
// digits), and its length.
struct EscapeText
{
    std::array<char, 8> text;
    std::uint8_t length;
};
constexpr std::array<EscapeText, '\\' + 1> escapeTexts()
{
    constexpr char hex[] = "0123456789abcdef";
    std::array<EscapeText, '\\' + 1> texts {};
    for (unsigned c = 0; c < 0x20; ++c) {
        texts[c] = {{'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]}, 6};
    }
    texts['\n'] = {{'\\', 'n'}, 2};
    texts['\r'] = {{'\\', 'r'}, 2};
    texts['\t'] = {{'\\', 't'}, 2};
    texts['"'] = {{'\\', '"'}, 2};
    texts['\\'] = {{'\\', '\\'}, 2};
    return texts;
}
constexpr std::array<EscapeText, '\\' + 1> EscapeTexts = escapeTexts();
constexpr std::size_t LongestEscape = 6;

// The escape of c, which escapesAmong finds, at out; its end. Eight bytes are stored whatever its length.
inline char* escaped(char* out, unsigned char c)
{
    const EscapeText& escape = EscapeTexts[c];
    std::memcpy(out, escape.text.data(), 8);
    return out + escape.length;
}

// The count bytes, one to eight, held in eight (the first lowest), at out
// with their escapes, escapes the high bits escapesAmong gives for them; the
// end. Eight bytes are stored at a time.
inline char* escapedBytes(char* out, std::uint64_t eight, std::uint64_t escapes, int count)
{
    while (escapes != 0) {
        const int before = std::countr_zero(escapes) / 8;
        std::memcpy(out, &eight, 8);
        out = escaped(out + before, static_cast<unsigned char>(eight >> (8 * before)));
        // Two shifts, as the last byte's would be by all 64 bits.
        eight = (eight >> (8 * before)) >> 8;
        escapes = (escapes >> (8 * before)) >> 8;
        count -= before + 1;
    }
    std::memcpy(out, &eight, 8);
    return out + count;
}

// The count bytes at in, one to seven, in the low bytes of a word; the rest 0.
// Read in at most three loads, none past the end.
inline std::uint64_t fewBytes(const char* in, std::size_t count)
{
    if (count >= 4) {
        std::uint32_t first;
        std::uint32_t last;
        std::memcpy(&first, in, 4);
        std::memcpy(&last, in + count - 4, 4);
        return first | std::uint64_t(last) << (8 * (count - 4));
    }
    const auto byte = [&](std::size_t i) { return std::uint64_t(static_cast<unsigned char>(in[i])) << (8 * i); };
    return byte(0) | byte(count / 2) | byte(count - 1);
}

// Past the end of a text's escaped bytes a store may reach this far.
constexpr std::size_t EscapeOverrun = 16;

// The bytes from in to end with their escapes at out, which has room for
// each escaped and EscapeOverrun more; their end. The bytes from start on
// may be read too, where a last few are read as a word.
inline char* escapedText(char* out, const char* in, const char* const end, const char* const start)
{
#if defined(__SSE2__)
    // Sixteen bytes at a time, copied whole where none of them needs an escape.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control = _mm_set1_epi8(0x1F);
    while (end - in >= 16) {
        const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), sixteen);
        const __m128i escapes
            = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(sixteen, quote), _mm_cmpeq_epi8(sixteen, backslash)),
                _mm_cmpeq_epi8(_mm_min_epu8(sixteen, control), sixteen));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(escapes));
        if (mask == 0) {
            in += 16;
            out += 16;
            continue;
        }
        const int before = std::countr_zero(mask);
        out = escaped(out + before, static_cast<unsigned char>(in[before]));
        in += before + 1;
    }
#endif
    for (; end - in >= 8; in += 8) {
        std::uint64_t eight;
        std::memcpy(&eight, in, 8);
        const std::uint64_t escapes = escapesAmong(eight);
        std::memcpy(out, &eight, 8);
        out = escapes == 0 ? out + 8 : escapedBytes(out, eight, escapes, 8);
    }
    if (const auto rest = static_cast<std::size_t>(end - in); rest != 0) {
        // The last eight bytes less those already written where the text has them; else a few read one by one.
        std::uint64_t eight = 0;
        if (end - start >= 8) {
            std::memcpy(&eight, end - 8, 8);
            eight >>= 8 * (8 - rest);
        } else {
            eight = fewBytes(in, rest);
        }
        const std::uint64_t escapes = escapesAmong(eight) & ((std::uint64_t(1) << (8 * rest)) - 1);
        out = escapedBytes(out, eight, escapes, static_cast<int>(rest));
    }
    return out;
}

void Writer::string(std::string_view utf8)
{
    // A long text goes in blocks, each with room for all of it escaped.
    static constexpr std::size_t Block = 4096;
    const char* const start = utf8.data();
    const char* const end = start + utf8.size();
    if (utf8.size() <= Block) [[likely]] {
        char* out = room(utf8.size() * LongestEscape + 2 + EscapeOverrun);
        *out++ = '"';
        out = escapedText(out, start, end, start);
        *out++ = '"';
        m_at = out;
        return;
    }
    put('"');
    for (const char* in = start; in != end;) {
        const char* const blockEnd = in + std::min(Block, static_cast<std::size_t>(end - in));
        m_at = escapedText(room(Block * LongestEscape + EscapeOverrun), in, blockEnd, start);
        in = blockEnd;
    }
    put('"');
}

void Writer::string(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    string(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

constexpr std::uint64_t powersOfTen[20]
    = {1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull, 100000000ull, 1000000000ull,
        10000000000ull, 100000000000ull, 1000000000000ull, 10000000000000ull, 100000000000000ull, 1000000000000000ull,
        10000000000000000ull, 100000000000000000ull, 1000000000000000000ull, 10000000000000000000ull};

// The eight digits of value, below 10^8, leading zeros and all, as eight
// characters in the order they are read. The halves, then the pairs, then the
// digits are split in lanes of one register at once: a loop would wait on
// each division before the next.
inline std::uint64_t eightDigits(std::uint32_t value)
{
    // Each step's multiply and shift divides every lane exactly for the lanes' range (below 10^4, then 100).
    const std::uint64_t halves = value / 10000 | std::uint64_t(value % 10000) << 32;
    const std::uint64_t hundreds = (halves * 10486) >> 20 & 0x0000007F0000007Full;
    const std::uint64_t pairs = hundreds | (halves - 100 * hundreds) << 16;
    const std::uint64_t tens = (pairs * 103) >> 10 & 0x000F000F000F000Full;
    return (tens | (pairs - 10 * tens) << 8) + 0x3030303030303030ull;
}

constexpr std::uint32_t EightDigitsLimit = 100000000;

// The digits of value, below 10^8, at out without leading zeros (one digit
// for 0); their end. Eight bytes are stored whatever the length.
inline char* shortDecimalDigits(char* out, std::uint32_t value)
{
    const std::uint64_t digits = eightDigits(value);
    // The leading zeros are the lowest bytes that hold no digit above 0; the last digit always counts.
    const int zeros = std::countr_zero((digits - 0x3030303030303030ull) | std::uint64_t(1) << 56) / 8;
    const std::uint64_t shifted = digits >> (8 * zeros);
    std::memcpy(out, &shifted, 8);
    return out + 8 - zeros;
}

// The same of a value of 10^8 or more, in groups of eight digits.
[[gnu::noinline]] char* longDecimalDigits(char* out, std::uint64_t value)
{
    const std::uint64_t high = value / EightDigitsLimit;
    out = high < EightDigitsLimit ? shortDecimalDigits(out, static_cast<std::uint32_t>(high))
                                  : longDecimalDigits(out, high);
    const std::uint64_t low = eightDigits(static_cast<std::uint32_t>(value % EightDigitsLimit));
    std::memcpy(out, &low, 8);
    return out + 8;
}

// Two digits a pair, for a number below 100.
constexpr char digitPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                              "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                              "8081828384858687888990919293949596979899";

// The digits of value, 100 to 9999, at out; their end. Four bytes are stored
// whatever the length. The pairs and the digits are split as eightDigits does.
inline char* fourDigits(char* out, std::uint32_t value)
{
    const std::uint32_t pairs = value / 100 | (value % 100) << 16;
    const std::uint32_t tens = (pairs * 103) >> 10 & 0x000F000Fu;
    const std::uint32_t digits = (tens | (pairs - 10 * tens) << 8) + 0x30303030u;
    const int zeros = value < 1000 ? 1 : 0;
    const std::uint32_t shifted = digits >> (8 * zeros);
    std::memcpy(out, &shifted, 4);
    return out + 4 - zeros;
}

// The digits of value at out, as std::to_chars writes them; their end. In
// line, where a call to the library's would cost as much as the digits do;
// the short numbers a map has most (layers, kinds, indexes, small
// positions) take a shorter way. Up to eight bytes past the end may be
// overwritten (the room a number takes at most covers them).
inline char* decimalText(char* out, std::uint64_t value)
{
    if (value < 10) {
        *out = static_cast<char>('0' + value);
        return out + 1;
    }
    if (value < 100) {
        std::memcpy(out, digitPairs + 2 * value, 2);
        return out + 2;
    }
    if (value < 10000) {
        return fourDigits(out, static_cast<std::uint32_t>(value));
    }
    if (value < EightDigitsLimit) [[likely]] {
        return shortDecimalDigits(out, static_cast<std::uint32_t>(value));
    }
    return longDecimalDigits(out, value);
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
    m_at = decimalText(room(MapIntegerLongest), static_cast<std::int64_t>(value));
}

// The digits from digits to end, length of them and the last a zero, in
// the scientific form where it is the shorter (see wholeNumberText); its end.
[[gnu::noinline]] char* shorterWholeText(char* const digits, char* const end, const int length)
{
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

// The shortest text of a whole number below 2^53 in magnitude, as std::to_chars
// writes it, at out; its end. Its shortest digits are its own without the
// trailing zeros; to_chars takes the shorter of the fixed and the scientific
// form, the fixed one on a tie. In line: most positions are whole numbers.
inline char* wholeNumberText(char* out, std::int64_t whole)
{
    char* const end = decimalText(out, whole);
    char* const digits = whole < 0 ? out + 1 : out;
    const auto length = static_cast<int>(end - digits);
    // The scientific form takes at least five characters ("de+XX"): only a
    // number of six digits or more that ends in zeros may be shorter so.
    if (length < 6 || end[-1] != '0') [[likely]] {
        return end;
    }
    return shorterWholeText(digits, end, length);
}

// Numbers of at most this many decimals, and below ShortDecimalLimit, take the short way.
constexpr int ShortDecimals = 3;
constexpr unsigned ShortDecimalScale = 1000;
// Below 2^40 neighbouring doubles lie less than a thousandth apart: two different
// decimals of at most three places never read as the same double, so one that
// reads as value is its shortest text.
constexpr double ShortDecimalLimit = 1099511627776.0;

// The fraction of thousandths 1 to 999 as its text after the point, its
// trailing zeros dropped ("5" for 500, "05" for 50): the three characters,
// then their count.
struct FractionText
{
    char text[3];
    std::uint8_t length;
};
constexpr std::array<FractionText, ShortDecimalScale> fractionTexts()
{
    std::array<FractionText, ShortDecimalScale> texts {};
    for (unsigned fraction = 1; fraction < ShortDecimalScale; ++fraction) {
        FractionText& text = texts[fraction];
        text.text[0] = static_cast<char>('0' + fraction / 100);
        text.text[1] = static_cast<char>('0' + fraction / 10 % 10);
        text.text[2] = static_cast<char>('0' + fraction % 10);
        text.length = fraction % 100 == 0 ? 1 : fraction % 10 == 0 ? 2 : 3;
    }
    return texts;
}
constexpr std::array<FractionText, ShortDecimalScale> FractionTexts = fractionTexts();

// ".ddd" for a fraction of thousandths 1 to 999, at out; its end. Four bytes
// are stored whatever the length.
inline char* fractionText(char* out, unsigned thousandths)
{
    const FractionText& text = FractionTexts[thousandths];
    *out = '.';
    std::memcpy(out + 1, text.text, 3);
    return out + 1 + text.length;
}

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
    return fractionText(out, static_cast<unsigned>(magnitude % ShortDecimalScale));
}

// The whole part and the thousandths of a magnitude of units of 10^-Decimals.
template<int Decimals> inline void splitUnits(std::uint32_t magnitude, std::uint32_t& whole, unsigned& thousandths)
{
    static_assert(Decimals >= 1 && Decimals <= ShortDecimals);
    constexpr std::uint32_t scale = static_cast<std::uint32_t>(powersOfTen[Decimals]);
    whole = magnitude / scale;
    thousandths = (magnitude % scale) * static_cast<unsigned>(powersOfTen[ShortDecimals - Decimals]);
}

// The text mapNumberText gives a position held as whole units of
// 10^-Decimals, Decimals at most ShortDecimals, made from the units: the
// decimal they stand for is the double's shortest text, with its trailing
// zeros dropped, and a whole one is written as a whole number.
template<int Decimals> [[gnu::always_inline]] inline char* unitsTextOf(char* out, std::int32_t units)
{
    if constexpr (Decimals == 0) {
        return wholeNumberText(out, units);
    } else {
        const std::uint32_t magnitude
            = units < 0 ? std::uint32_t(0) - static_cast<std::uint32_t>(units) : static_cast<std::uint32_t>(units);
        std::uint32_t whole = 0;
        unsigned thousandths = 0;
        splitUnits<Decimals>(magnitude, whole, thousandths);
        if (thousandths == 0) {
            return wholeNumberText(out, units < 0 ? -std::int64_t(whole) : std::int64_t(whole));
        }
        if (units < 0) {
            *out++ = '-';
        }
        out = decimalText(out, std::uint64_t(whole));
        return fractionText(out, thousandths);
    }
}

// The same for decimals known only when it runs (an attribute's unit).
inline char* unitsText(char* out, std::int32_t units, int decimals)
{
    // Each case divides by its power of ten as a constant: a multiplication, where one looked up is a division.
    switch (decimals) {
    case 0:
        return unitsTextOf<0>(out, units);
    case 1:
        return unitsTextOf<1>(out, units);
    case 2:
        return unitsTextOf<2>(out, units);
    default:
        return unitsTextOf<3>(out, units);
    }
}

// mapNumberText's text of value where it is a whole number or a short
// decimal, the most of a map's numbers (positions, codes, heights, loads),
// which skip the general shortest search; its end, else null.
char* shortNumberText(char* out, double value)
{
    static constexpr double ExactWholes = 9007199254740992.0;
    if (std::fabs(value) < ExactWholes) {
        const auto whole = static_cast<std::int64_t>(value);
        if (static_cast<double>(whole) == value && !(whole == 0 && std::signbit(value))) {
            return wholeNumberText(out, whole);
        }
    }
    return shortDecimalText(out, value);
}

void Writer::number(double value)
{
    if (!std::isfinite(value)) {
        // JSON has no infinities or NaN.
        put("null");
        return;
    }
    m_at = finiteNumber(room(MapNumberLongest), value);
}

char* Writer::finiteNumber(char* out, double value)
{
    if (char* end = shortNumberText(out, value)) {
        return end;
    }
    if (!m_numberTexts) {
        m_numberTexts = std::make_unique<NumberText[]>(NumberTexts);
    }
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    NumberText& known = m_numberTexts[(bits * 0x9E3779B97F4A7C15ull) >> (64 - NumberTextBits)];
    if (known.bits != bits) {
        known.length = static_cast<std::uint8_t>(
            std::to_chars(known.text.data(), known.text.data() + known.text.size(), value).ptr - known.text.data());
        known.bits = bits;
    }
    std::memcpy(out, known.text.data(), known.text.size());
    return out + known.length;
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

// Literals are copied with their length known at compile time, at out, which has room for them; their end.
template<std::size_t N> inline char* literal(char* out, const char (&text)[N])
{
    std::memcpy(out, text, N - 1);
    return out + N - 1;
}

// The text of a position held as units of 10^-Decimals, "[x, y]", at out; its end.
constexpr std::size_t PositionLongest = 2 * MapNumberLongest + 4;
template<int Decimals> inline char* unitsPosition(char* out, const std::uint32_t* units)
{
    *out++ = '[';
    out = unitsTextOf<Decimals>(out, static_cast<std::int32_t>(units[0]));
    out = literal(out, ", ");
    out = unitsTextOf<Decimals>(out, static_cast<std::int32_t>(units[1]));
    *out++ = ']';
    return out;
}

void Writer::attribute(const FeatureStore& store, const NameKey& name, const AttributeCell& value)
{
    if (name.length > NameKey::Room) [[unlikely]] {
        put(name.text);
        cell(store, value);
        return;
    }
    // The key and a number in one room; the key copied in one move of its room's size.
    char* out = room(NameKey::Room + MapNumberLongest);
    std::memcpy(out, name.shortText.data(), NameKey::Room);
    out += name.length;
    switch (value.type) {
    case AttributeCell::Real:
        if (value.decimal != 0) {
            // A 30-bit mantissa over 10 to the power of the low two bits.
            m_at = unitsText(out, static_cast<std::int32_t>(value.decimal) >> 2, static_cast<int>(value.decimal & 3));
            return;
        }
        break;
    case AttributeCell::Integer:
        m_at = decimalText(out, std::int64_t(static_cast<std::int32_t>(static_cast<std::uint32_t>(value.cell))));
        return;
    default:
        break;
    }
    m_at = out;
    cell(store, value);
}

template<int Decimals> void Writer::unitsGeometry(FeatureShape shape, const PointSpan& points)
{
    const std::uint32_t* units = points.units();
    static constexpr std::size_t GeometryLongest = 64 + PositionLongest;
    char* out = room(GeometryLongest);
    switch (shape) {
    case FeatureShape::None:
        out = literal(out, "}, \"geometry\": null}");
        break;
    case FeatureShape::Point:
        out = literal(out, "}, \"geometry\": {\"type\": \"Point\", \"coordinates\": ");
        out = unitsPosition<Decimals>(out, units);
        out = literal(out, "}}");
        break;
    case FeatureShape::Line:
        out = literal(out, "}, \"geometry\": {\"type\": \"LineString\", \"coordinates\": [");
        out = unitsPosition<Decimals>(out, units);
        for (qsizetype i = 1; i < points.size(); ++i) {
            m_at = out;
            out = literal(room(PositionLongest + 2), ", ");
            out = unitsPosition<Decimals>(out, units + 2 * i);
        }
        m_at = out;
        out = literal(room(3), "]}}");
        break;
    }
    m_at = out;
}

void Writer::feature(const FeatureStore& store, FeatureStore::Row row, std::int32_t layerId, bool first)
{
    const FeatureStore::Outline outline = store.outline(row);
    const std::int32_t kind = outline.kind;
    const bool label = isLabelKind(kind);
    // Up to the caption's text or the attributes in room asked for once: the
    // literals, and five numbers at most.
    static constexpr std::size_t HeadLongest = 128 + 5 * MapIntegerLongest;
    char* out = room(HeadLongest);
    // The first feature of the list goes without a comma before it.
    *out = ',';
    out += first ? 0 : 1;
    out = literal(out, "\n    {\"type\": \"Feature\", \"id\": ");
    out = decimalText(out, std::int64_t(store.id(row)));
    out = literal(out, ", \"properties\": {\"layer\": ");
    out = decimalText(out, std::int64_t(layerId));
    out = literal(out, ", \"kind\": ");
    out = decimalText(out, std::int64_t(kind));
    m_at = out;
    if (label) {
        out = literal(out, ", \"owner\": ");
        out = decimalText(out, std::int64_t(store.captionOwnerId(row)));
        out = literal(out, ", \"index\": ");
        out = decimalText(out, std::int64_t(store.captionIndex(row)));
        m_at = literal(out, ", \"text\": ");
        string(store.captionTextUtf8(row));
    }
    const std::vector<NameKey>& names = *m_names;
    store.forEachAttributeUnits(row, [&](std::uint16_t nameId, const AttributeCell& value) {
        const NameKey& name = names[nameId];
        if (!(name.reserved || (label && name.reservedInLabel))) {
            attribute(store, name, value);
        }
    });
    const PointSpan& points = outline.points;
    const FeatureShape shape = outline.shape;
    // Positions held as short decimals (most of a map's) are written from
    // their units, without the doubles and the search for their text.
    switch (points.scale() - 1) {
    case 0:
        unitsGeometry<0>(shape, points);
        return;
    case 1:
        unitsGeometry<1>(shape, points);
        return;
    case 2:
        unitsGeometry<2>(shape, points);
        return;
    case ShortDecimals:
        unitsGeometry<ShortDecimals>(shape, points);
        return;
    default:
        break;
    }
    // A position at out, which has room for PositionLongest bytes; its end.
    // Its numbers are finite once checked.
    auto position = [&](char* out, qsizetype i) {
        const QPointF point = points.at(i);
        for (const double coordinate : {point.x(), point.y()}) {
            // A file the reader would refuse is no map saved.
            if (!(std::abs(coordinate) <= MaxMapCoordinate)) {
                throw EMapFileError(
                    QStringLiteral("объект %1: ").arg(store.id(row)) + coordinateOutOfRangeText(coordinate));
            }
        }
        *out++ = '[';
        out = finiteNumber(out, point.x());
        out = literal(out, ", ");
        out = finiteNumber(out, point.y());
        *out++ = ']';
        return out;
    };
    put("}, \"geometry\": ");
    switch (shape) {
    case FeatureShape::None:
        put("null");
        break;
    case FeatureShape::Point:
        put("{\"type\": \"Point\", \"coordinates\": ");
        m_at = position(room(PositionLongest), 0);
        put('}');
        break;
    case FeatureShape::Line: {
        put("{\"type\": \"LineString\", \"coordinates\": [");
        for (qsizetype i = 0; i < points.size(); ++i) {
            char* out = room(PositionLongest + 2);
            if (i != 0) {
                out = literal(out, ", ");
            }
            m_at = position(out, i);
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
    auto putValue = [&](const QString& name, const OleVariant& value) {
        put(firstValue ? "\n    " : ",\n    ");
        firstValue = false;
        string(name);
        put(": ");
        variant(value);
    };
    for (const auto& [name, value] : values) {
        if (isSavedValueName(name) && name != StaleCaptionsValueName) {
            putValue(name, value);
        }
    }
    if (const QString stale = staleCaptionsValue(map.store(), layers); !stale.isEmpty()) {
        putValue(StaleCaptionsValueName, OleVariant(stale));
    }
    put(firstValue ? "},\n" : "\n  },\n");

    put("  \"features\": [");
    std::vector<FeatureBlock> blocks;
    for (const LayerModel* layer : std::as_const(layers)) {
        const LayerRows& rows = layer->rows();
        for (std::size_t start = 0; start < rows.size(); start += BlockFeatures) {
            blocks.push_back({&rows, start, std::min(BlockFeatures, rows.size() - start), layer->id()});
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
        keys[id].length = keys[id].text.size();
        std::memcpy(keys[id].shortText.data(), keys[id].text.data(), std::min(keys[id].length, NameKey::Room));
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
            // The block's rows at hand, so that the features' loop stays as tight as over a list.
            std::array<FeatureStore::Row, BlockFeatures> rows;
            block.rows->copyTo(block.first, block.count, rows.data());
            for (std::size_t i = 0; i < block.count; ++i) {
                writer.feature(store, rows[i], block.layerId, b == 0 && i == 0);
            }
        },
        [&](std::size_t, Writer& writer) {
            handBlock(writer);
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
    if (char* end = shortNumberText(out, value)) {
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
    Writer([&](const char* data, std::size_t size) { return out.write(data, size); }, help,
        [&](WriteOnThread::Buffer& block, std::size_t size) { return out.handOver(block, size); })
        .write(caption, map, values);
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
