// Reading map files: a streaming JSON reader whose events build the map's
// columns directly, with no document tree and no copy of the whole file.

#include "host/map/MapFile.h"

#include "host/api/_GisObjs_TLB.h"
#include "host/map/ColumnPagesAhead.h"
#include "host/map/StaleCaptions.h"
#include "host/map/TextAhead.h"
#include "host/map/Utf8.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include "platform/core/SystemError.h"
#include "platform/core/VectorState.h"
#include "sx/base/FloatFmt.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <locale.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

// Arrays in attribute values nest no deeper than this.
constexpr int MaxValueDepth = 64;
// A number's text longer than this is no number a map holds.
constexpr std::size_t MaxNumberText = 1024;

[[noreturn]] void failAt(const QString& source, const QString& what)
{
    throw EMapFileError(source + QStringLiteral(": ") + what);
}

QString notCollectionText()
{
    return QStringLiteral("это не коллекция объектов GeoJSON (нет \"type\": \"FeatureCollection\")");
}

// A number of the file: JSON's grammar is a subset of what from_chars takes.
// Beyond the range of a double it gives an error; below it, zero.
// The short decimals a map is made of ("105.5", "-3", "0.645") read
// directly: digits that fit 2^53 over a power of ten up to 10^22 are both
// exact, so one division rounds as from_chars does.
// Both give the value through an argument: an optional double returned
// through memory stalled every number on a store the next load could not use.
bool shortDecimalOf(std::string_view text, double& value)
{
    const char* p = text.data();
    const char* const end = p + text.size();
    const bool negative = p < end && *p == '-';
    p += negative ? 1 : 0;
    const char* const first = p;
    const char* point = nullptr;
    std::uint64_t digits = 0;
    for (; p < end; ++p) {
        const unsigned digit = static_cast<unsigned char>(*p) - unsigned('0');
        if (digit < 10) {
            // Past 19 digits this wraps, but a text that long is given up below.
            digits = digits * 10 + digit;
        } else if (*p == '.' && !point) {
            point = p;
        } else {
            return false;
        }
    }
    const std::ptrdiff_t count = (end - first) - (point ? 1 : 0);
    const std::ptrdiff_t fraction = point ? end - point - 1 : 0;
    if (count == 0 || count > 15 || (point && fraction == 0)) {
        return false;
    }
    const double magnitude = fraction > 0 ? double(digits) / ExactPowersOfTen[fraction] : double(digits);
    // An integer's text reads as an integer did: "-0" is 0.
    value = negative && (digits != 0 || fraction > 0) ? -magnitude : magnitude;
    return true;
}

bool numberOf(std::string_view text, double& value)
{
    if (shortDecimalOf(text, value)) {
        return true;
    }
    value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size()) {
        // An integer's text reads as an integer did: "-0" is 0.
        if (value == 0 && text.find_first_of(".eE") == std::string_view::npos) {
            value = 0;
        }
        return true;
    }
    if (error != std::errc::result_out_of_range || text.size() > MaxNumberText) {
        return false;
    }
    // Out of range: too large, or so small that it rounds to zero (or a denormal).
    static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    std::array<char, MaxNumberText + 1> buffer {};
    std::memcpy(buffer.data(), text.data(), text.size());
    errno = 0;
    value = strtod_l(buffer.data(), nullptr, c);
    return !std::isinf(value);
}

// A scalar of the file as the checks of reserved members see it.
struct RawValue
{
    enum Kind { Missing, Null, Boolean, Number, Text, Structure };
    Kind kind = Missing;
    double number = 0;
    bool boolean = false;
    std::string text;

    // The text stays for the next value to overwrite or keep: it is read
    // only where the kind says Text, and a feature read whole mostly gives
    // the same type texts as the last.
    void reset() { kind = Missing; }
    void setText(std::string_view given)
    {
        kind = Text;
        if (text != given) {
            text.assign(given);
        }
    }
    bool isPresent() const { return kind != Missing; }
    std::optional<std::int32_t> integer() const
    {
        // Within the range the conversion is exact for a whole number only:
        // cheaper than std::floor, a call of the library on this target,
        // and every feature asks for three or four.
        if (kind != Number || !(number >= std::numeric_limits<std::int32_t>::min())
            || !(number <= std::numeric_limits<std::int32_t>::max())) {
            return std::nullopt;
        }
        const auto whole = static_cast<std::int32_t>(number);
        if (double(whole) != number) {
            return std::nullopt;
        }
        return whole;
    }
    QString qtext() const { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
    bool is(const char* value) const { return kind == Text && text == value; }
    // How the value shows in a message.
    QString shown() const
    {
        switch (kind) {
        case Missing:
            return QStringLiteral("нет");
        case Text:
            return u'"' + qtext() + u'"';
        case Number:
            return QString::number(number, 'g', 17);
        case Null:
            return QStringLiteral("null");
        default:
            return QStringLiteral("структура");
        }
    }
};

// Where the reader stands.
enum class Where {
    Root, // before the document
    Collection, // in the top object
    Layers, // in "layers"
    Layer, // in a layer
    Values, // in "values"
    Features, // in "features"
    Feature, // in a feature
    Properties, // in its "properties"
    Geometry, // in its "geometry"
    Coordinates, // in "coordinates"
    Position, // in a position of a LineString
    Done,
};

// Where the reader stands at each depth it follows: seven deep at most (a
// position of a LineString), as everything deeper is skipped or read as a value.
class WhereStack
{
public:
    Where back() const { return m_items[m_size - 1]; }
    void push_back(Where where)
    {
        Q_ASSERT(m_size < m_items.size());
        m_items[m_size++] = where;
    }
    void pop_back() { --m_size; }

private:
    std::array<Where, 8> m_items {Where::Root};
    std::size_t m_size = 1;
};

// The member names the reader acts on, told apart once for each key rather than
// compared as text at every event.
enum class KnownKey : std::uint8_t {
    Other,
    Type,
    Id,
    Name,
    Kind,
    Text,
    Layer,
    Owner,
    Index,
    Theme,
    Group,
    Layers,
    Values,
    Visible,
    Features,
    Geometry,
    Properties,
    Coordinates,
};

constexpr std::string_view knownKeyNames[] = {"", "type", "id", "name", "kind", "text", "layer", "owner", "index",
    "theme", "group", "layers", "values", "visible", "features", "geometry", "properties", "coordinates"};

// Which of the known members a key names: its length first, then its bytes.
KnownKey knownKeyOf(const char* key, std::size_t length)
{
    // A literal of the key's length compares as a few words.
    const auto equals = [key](std::string_view name) { return std::memcmp(key, name.data(), name.size()) == 0; };
    switch (length) {
    case 2:
        return equals("id") ? KnownKey::Id : KnownKey::Other;
    case 4:
        return equals("type") ? KnownKey::Type
            : equals("kind")  ? KnownKey::Kind
            : equals("text")  ? KnownKey::Text
            : equals("name")  ? KnownKey::Name
                              : KnownKey::Other;
    case 5:
        return equals("layer") ? KnownKey::Layer
            : equals("owner")  ? KnownKey::Owner
            : equals("index")  ? KnownKey::Index
            : equals("theme")  ? KnownKey::Theme
            : equals("group")  ? KnownKey::Group
                               : KnownKey::Other;
    case 6:
        return equals("layers") ? KnownKey::Layers : equals("values") ? KnownKey::Values : KnownKey::Other;
    case 7:
        return equals("visible") ? KnownKey::Visible : KnownKey::Other;
    case 8:
        return equals("geometry") ? KnownKey::Geometry : equals("features") ? KnownKey::Features : KnownKey::Other;
    case 10:
        return equals("properties") ? KnownKey::Properties : KnownKey::Other;
    case 11:
        return equals("coordinates") ? KnownKey::Coordinates : KnownKey::Other;
    default:
        return KnownKey::Other;
    }
}

bool isUtf8(const char* text, std::size_t length)
{
    return isWellFormedUtf8(text, length);
}

// The recursive parser is the faster by a quarter, but a text nested without
// end would take it past the end of the call stack: the reader stops it at
// this depth, deeper than any map nests, and the iterative parser reads the
// text again. It does so too for a text that is no JSON: the two report the
// same events, but not always the same fault (a text that starts with "]" is
// "empty" to the iterative one), and the messages name the iterative one's.
constexpr unsigned RecursiveParseFlags = rapidjson::kParseNumbersAsStringsFlag;
constexpr int MaxRecursiveDepth = 256;

// The text as the parser reads it: a block at a time, from a file or from
// memory alike, so that both are parsed by the same code and a fault has the
// same place in both. Taking a character stays inline; past a block's last
// character the next block is fetched, and the text ends in a '\0' that is
// never taken, as rapidjson's streams end.
class BlockStream
{
public:
    using Ch = char;
    // Fills a block with the next bytes of the text: how many; fewer than asked at the end.
    using Fill = std::function<std::size_t(char* block, std::size_t size)>;
    static constexpr std::size_t BlockSize = std::size_t(1) << 18;

    // size is the text's length as far as it is known: a shorter text gets a
    // block of its own length, which a short-lived read of a small map
    // allocates and frees cheaply.
    BlockStream(Fill fill, std::size_t size)
        : m_fill(std::move(fill))
        , m_size(std::min(size + 1, BlockSize))
        // Left uninitialised: a short text touches only the pages it fills.
        , m_block(new char[m_size + 1])
    {
        fetch();
    }

    [[gnu::always_inline]] Ch Peek() const { return *m_current; }
    [[gnu::always_inline]] Ch Take()
    {
        const Ch c = *m_current;
        if (m_current < m_last) {
            ++m_current;
        } else if (!m_ended) {
            fetch();
        }
        return c;
    }
    std::size_t Tell() const { return m_count + static_cast<std::size_t>(m_current - m_block.get()); }
    [[gnu::always_inline]] void skipWhitespace()
    {
        for (Ch c = Peek(); c == ' ' || c == '\n' || c == '\r' || c == '\t'; c = Peek()) {
            Take();
        }
    }

    // rapidjson's input streams declare these; the parser never writes to one.
    Ch* PutBegin()
    {
        RAPIDJSON_ASSERT(false);
        return nullptr;
    }
    void Put(Ch) { RAPIDJSON_ASSERT(false); }
    void Flush() { RAPIDJSON_ASSERT(false); }
    std::size_t PutEnd(Ch*)
    {
        RAPIDJSON_ASSERT(false);
        return 0;
    }

private:
    [[gnu::noinline]] void fetch()
    {
        m_count += m_read;
        m_read = m_fill(m_block.get(), m_size);
        m_current = m_block.get();
        m_ended = m_read < m_size;
        if (m_ended) {
            m_block[m_read] = '\0';
            m_last = m_current + m_read;
        } else {
            m_last = m_current + m_read - 1;
        }
    }

    Fill m_fill;
    std::size_t m_size;
    std::unique_ptr<char[]> m_block;
    char* m_current = nullptr;
    // The block's last character, or the '\0' after the text.
    char* m_last = nullptr;
    std::size_t m_read = 0;
    std::size_t m_count = 0;
    bool m_ended = false;
};

// Found by rapidjson's parser in place of its own, character by character through Peek.
[[gnu::always_inline]] inline void SkipWhitespace(BlockStream& stream)
{
    stream.skipWhitespace();
}

// The pages of the map's columns made on a thread of their own ahead of the
// rows that fill them (their making was about a quarter of the time of the
// thread that builds the map), watched for the rest of the read.
struct PagesAhead
{
    ColumnPagesAhead pages;
    ColumnPagesAhead::Watch watch {pages};
};

// The shape of a feature read whole.
enum class DirectShape : std::uint8_t { None, Point, Line };

// A property name of a feature read whole goes to the reader as a number:
// the first time with NewName set, its known key, its length and its bytes.
constexpr std::uint16_t NewName = 0x8000;
constexpr std::uint16_t NoName = 0xFFFF;
// Names past this many leave their features to be read by their events.
constexpr std::size_t MostScannedNames = 4096;

// Texts hashed as views, so that a lookup makes no string.
struct TextHash
{
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

class MapReader : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, MapReader>
{
public:
    using Tell = std::function<std::size_t()>;
    using Locate = std::function<std::pair<qsizetype, qsizetype>(std::size_t)>;

    // tell gives the reader's offset in the text, locate the line and column
    // of an offset (for messages only).
    // Under the recursive parser the reader stops it before it nests deeper than MaxRecursiveDepth.
    MapReader(const QString& source, MapModel& map, Tell tell, Locate locate, bool recursive)
        : m_source(source)
        , m_tell(std::move(tell))
        , m_locate(std::move(locate))
        , m_recursive(recursive)
        , m_depthLimit(recursive ? MaxRecursiveDepth : std::numeric_limits<int>::max())
    {
        m_document.map = &map;
        FeatureStore& store = m_document.map->store();
        m_layerName = store.nameIdUtf8("layer");
        m_kindName = store.nameIdUtf8("kind");
        m_ownerName = store.nameIdUtf8("owner");
        m_indexName = store.nameIdUtf8("index");
        m_textName = store.nameIdUtf8("text");
    }

    // rapidjson's events.
    bool Null() { return scalar(RawValue::Null); }
    bool Bool(bool b)
    {
        m_scalar.boolean = b;
        return scalar(RawValue::Boolean);
    }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool)
    {
        double value = 0;
        return number(text, length, numberOf(std::string_view(text, length), value) ? &value : nullptr);
    }
    bool String(const char* text, rapidjson::SizeType length, bool)
    {
        return string(text, length, isUtf8(text, length));
    }
    bool Key(const char* text, rapidjson::SizeType length, bool)
    {
        return key(text, length, [&] { return isUtf8(text, length); });
    }
    // The same with the number's value, null out of range, and whether the
    // string is UTF-8 found beforehand (by the scanner of a long text).
    bool number(const char* text, std::size_t length, const double* value)
    {
        if (!value) {
            fail(QStringLiteral("число %1 вне допустимого диапазона")
                     .arg(QString::fromLatin1(text, std::min<qsizetype>(qsizetype(length), 40))));
        }
        m_scalar.number = *value;
        m_decimal = 0;
        return scalar(RawValue::Number);
    }
    bool string(const char* text, std::size_t length, bool utf8)
    {
        if (!utf8) {
            return badEncoding();
        }
        m_string = std::string_view(text, length);
        return scalar(RawValue::Text);
    }
    template<class IsUtf8> bool key(const char* text, std::size_t length, IsUtf8&& utf8)
    {
        m_member = knownKeyOf(text, length);
        if (m_member != KnownKey::Other) {
            m_key = knownKeyNames[std::size_t(m_member)];
            return true;
        }
        if (!utf8()) {
            return badEncoding();
        }
        // The parser's text lives only through the call.
        m_keyCopy.assign(text, length);
        m_key = m_keyCopy;
        return true;
    }
    bool StartObject() { return deeper() && start(true); }
    bool EndObject(rapidjson::SizeType)
    {
        --m_depth;
        return end();
    }
    bool StartArray() { return deeper() && start(false); }
    bool EndArray(rapidjson::SizeType)
    {
        --m_depth;
        return end();
    }

    // A feature of the common shape, read whole by the scanner (TapedPass::directFeature).
    // False when a text of it is no UTF-8, as the text's event would stop.
    bool directFeature(const char* bytes);

    // From now on the columns' pages are made ahead of the rows on a thread
    // of their own, asked for after each chunk of a long text's tape (chunkRead).
    void makePagesAhead() { m_pagesAhead = std::make_unique<PagesAhead>(); }
    void chunkRead();

    MapFileContents finish();

    // Whether reading stopped at a string that is no UTF-8.
    bool stoppedAtBadEncoding() const { return m_badEncoding; }
    // Whether reading stopped at the depth limit.
    bool stoppedDeep() const { return m_depth > m_depthLimit; }

private:
    bool deeper() { return ++m_depth <= m_depthLimit; }
    // Where messages say a layer or feature starts: the character before its
    // "{", as the iterative parser stands there when it reports the object and
    // the recursive one stands after the "{".
    std::size_t openingOffset() const { return m_tell() - (m_recursive ? 2 : 1); }
    bool badEncoding()
    {
        m_badEncoding = true;
        return false;
    }

    // Inside a layer or a feature, the message says where it starts.
    [[noreturn]] void fail(const QString& what) const
    {
        if (m_itemOffset == NoOffset || !m_locate) {
            failAt(m_source, what);
        }
        const auto [line, column] = m_locate(m_itemOffset);
        failAt(m_source, what + QStringLiteral(" (строка %1, столбец %2)").arg(line).arg(column));
    }
    static constexpr std::size_t NoOffset = std::size_t(-1);

    bool scalar(RawValue::Kind kind);
    bool start(bool object);
    bool end();

    // Skipping a value nobody reads (a member of the collection the host does
    // not keep, a "bbox"): nesting counted until it closes.
    bool skipping() const { return m_skipDepth > 0; }

    // Values: arrays of scalars become variants.
    void beginVariant();
    void addVariant(OleVariant value);
    void takeScalarAsVariant(RawValue::Kind kind);

    void startLayer();
    void endLayer();
    void startFeature();
    void endFeature();
    // nameId is the attribute name's id when known, else -1; unique when
    // the feature gives no name twice. In line, so that a feature read
    // whole, which gives each of its several properties so, makes no call.
    [[gnu::always_inline]] void propertyScalar(RawValue::Kind kind, int nameId = -1, bool unique = false);
    void propertyVariantDone(OleVariant value);
    void coordinateNumber(double value, bool isNumber);
    void linkCaptions();

    QString keyText() const { return QString::fromUtf8(m_key.data(), static_cast<qsizetype>(m_key.size())); }
    // The member of the layer being read that the current key names; null for another.
    RawValue* layerField()
    {
        switch (m_member) {
        case KnownKey::Id:
            return &m_layer.id;
        case KnownKey::Name:
            return &m_layer.name;
        case KnownKey::Theme:
            return &m_layer.theme;
        case KnownKey::Kind:
            return &m_layer.kind;
        case KnownKey::Visible:
            return &m_layer.visible;
        case KnownKey::Group:
            return &m_layer.group;
        default:
            return nullptr;
        }
    }
    // The property of the feature being read that is no attribute and the
    // current key names; null for an attribute.
    RawValue* reservedProperty()
    {
        switch (m_member) {
        case KnownKey::Layer:
            return &m_feature.layer;
        case KnownKey::Kind:
            return &m_feature.kind;
        case KnownKey::Owner:
            return &m_feature.owner;
        case KnownKey::Index:
            return &m_feature.index;
        case KnownKey::Text:
            return &m_feature.text;
        default:
            return nullptr;
        }
    }
    // The current key's id as an attribute name.
    std::uint16_t keyNameId();

    QString m_source;
    Tell m_tell;
    Locate m_locate;
    // Where the layer or feature being read starts; NoOffset outside them.
    std::size_t m_itemOffset = NoOffset;
    MapFileContents m_document;
    // The least and most of the positions of the rows read, as the host's map takes them.
    struct Extent
    {
        double left = 0;
        double top = 0;
        double right = 0;
        double bottom = 0;
        bool any = false;

        void take(const QPointF& point)
        {
            left = any ? std::min(left, point.x()) : point.x();
            top = any ? std::min(top, point.y()) : point.y();
            right = any ? std::max(right, point.x()) : point.x();
            bottom = any ? std::max(bottom, point.y()) : point.y();
            any = true;
        }
        QRectF rect() const { return any ? QRectF(QPointF(left, top), QPointF(right, bottom)) : QRectF(); }
    } m_extent;
    WhereStack m_stack;
    int m_skipDepth = 0;
    // The current key: its text (a known member's name, or m_keyCopy) and which member it names.
    std::string_view m_key;
    KnownKey m_member = KnownKey::Other;
    std::string m_keyCopy;
    // Attribute names by their text: a map's few names come once in every feature.
    struct CachedName
    {
        std::string text;
        std::int32_t id = -1;
    };
    std::array<CachedName, 128> m_names;
    bool m_badEncoding = false;
    bool m_recursive;
    int m_depth = 0;
    int m_depthLimit;
    std::string_view m_string;
    RawValue m_scalar;
    // The columns' unit of the number in m_scalar, when the scanner found one (AttributeCell::decimal).
    std::uint32_t m_decimal = 0;

    bool m_sawType = false;
    bool m_sawFeatures = false;
    bool m_sawLayers = false;

    // Building a variant: an array's items at each depth. depth 0 when none.
    std::vector<QList<OleVariant>> m_variantStack;
    bool m_variantBad = false;
    // What the variant is for: a named value or an attribute.
    enum class VariantFor { Value, Attribute } m_variantFor = VariantFor::Value;
    QString m_variantName;

    // The layer being read.
    struct LayerRecord
    {
        RawValue id, name, theme, kind, visible, group;
    } m_layer;
    qsizetype m_layerPosition = 0;

    // The feature being read.
    struct FeatureRecord
    {
        RawValue type, id;
        bool hasProperties = false;
        bool propertiesNotObject = false;
        RawValue layer, kind, owner, index, text;
        std::vector<std::uint16_t> names;
        std::vector<AttributeCell> cells;
        // The first attribute that is an object, which no variant holds.
        std::optional<QString> badAttribute;
        // geometry
        bool hasGeometry = false;
        bool geometryNull = false;
        bool geometryNotObject = false;
        RawValue geometryType;
        bool hasCoordinates = false;
        bool coordinatesArray = false;
        qsizetype coordinateCount = 0; // elements of "coordinates"
        bool pointBad = false; // as [x, y]
        double pointXY[2] = {0, 0};
        bool positionsBad = false; // as [[x, y], ...]
        std::vector<QPointF> positions;
        qsizetype positionItem = 0;
        double positionXY[2] = {0, 0};
        bool positionItemBad = false;
        // Read whole by the scanner (directFeature): its type is "Feature"
        // and its geometry's is shape's, without their texts.
        bool whole = false;
        DirectShape shape = DirectShape::None;
        // The bytes of "text" of a feature read whole, where its record lies
        // on the tape (read before the record is let go), in place of a copy in text.text.
        std::string_view wholeText;
        // The bytes of "text", as the feature was read.
        std::string_view textBytes() const { return whole ? wholeText : std::string_view(text.text); }
    } m_feature;
    qsizetype m_featurePosition = 0;
    // Nesting inside "coordinates" beyond positions, skipped.
    int m_coordinateDepth = 0;

    struct PendingCaption
    {
        FeatureStore::Row row;
        std::int32_t owner;
        std::int32_t index;
    };
    // Grown by remapping rather than copying: a map has millions of captions.
    TColumn<PendingCaption> m_captions;
    std::uint16_t m_layerName = 0;
    std::uint16_t m_kindName = 0;
    std::uint16_t m_ownerName = 0;
    std::uint16_t m_indexName = 0;
    std::uint16_t m_textName = 0;
    LayerModel* m_lastLayer = nullptr;
    std::int32_t m_lastLayerId = 0;
    std::unique_ptr<PagesAhead> m_pagesAhead;
    // The property names of features read whole, by the scanner's numbers.
    struct DirectName
    {
        KnownKey member = KnownKey::Other;
        std::string text;
        std::uint16_t id = 0;
    };
    std::vector<DirectName> m_directNames;
    std::vector<ColumnPagesAhead::Range> m_rangesAhead;
    std::size_t m_rowsAtChunk = 0;
};

void MapReader::chunkRead()
{
    if (!m_pagesAhead) {
        return;
    }
    const FeatureStore& store = m_document.map->store();
    const auto rows = static_cast<std::size_t>(store.size());
    // The rows of a few chunks: the pages are made while the next chunk is read.
    const std::size_t ahead = std::max<std::size_t>(3 * (rows - m_rowsAtChunk), 1024);
    m_rowsAtChunk = rows;
    store.forEachNextBytes(ahead, [this](ColumnPagesAhead::Range range) { m_rangesAhead.push_back(range); });
    m_rangesAhead.push_back(m_captions.nextBytes(ahead));
    m_pagesAhead->pages.ask(m_rangesAhead);
}

bool MapReader::start(bool object)
{
    if (skipping()) {
        ++m_skipDepth;
        return true;
    }
    if (!m_variantStack.empty()) {
        // Inside a value's array.
        if (object || m_variantStack.size() >= static_cast<std::size_t>(MaxValueDepth)) {
            if (!object) {
                fail(QStringLiteral("значение «%1» вложено глубже %2 уровней").arg(m_variantName).arg(MaxValueDepth));
            }
            m_variantBad = true;
            m_skipDepth = 1;
            return true;
        }
        m_variantStack.emplace_back();
        return true;
    }
    const Where where = m_stack.back();
    switch (where) {
    case Where::Root:
        if (!object) {
            fail(notCollectionText());
        }
        m_stack.push_back(Where::Collection);
        return true;
    case Where::Collection:
        if (m_member == KnownKey::Layers) {
            if (object) {
                fail(QStringLiteral("«layers» — не массив"));
            }
            m_sawLayers = true;
            m_stack.push_back(Where::Layers);
        } else if (m_member == KnownKey::Values) {
            if (!object) {
                fail(QStringLiteral("«values» — не объект"));
            }
            m_stack.push_back(Where::Values);
        } else if (m_member == KnownKey::Features) {
            if (object) {
                fail(QStringLiteral("«features» — не массив"));
            }
            m_sawFeatures = true;
            m_stack.push_back(Where::Features);
        } else if (m_member == KnownKey::Type) {
            fail(notCollectionText());
        } else if (m_member == KnownKey::Name) {
            fail(QStringLiteral("«name» — не текст"));
        } else {
            m_skipDepth = 1;
        }
        return true;
    case Where::Layers:
        if (!object) {
            fail(QStringLiteral("слой %1 в «layers» — не объект").arg(m_layerPosition + 1));
        }
        startLayer();
        return true;
    case Where::Layer:
        if (RawValue* field = layerField(); field && !field->isPresent()) {
            field->kind = RawValue::Structure;
        }
        m_skipDepth = 1;
        return true;
    case Where::Values:
        m_variantFor = VariantFor::Value;
        m_variantName = keyText();
        if (object) {
            fail(QStringLiteral("значение «%1» — не число, не текст, не логическое значение, не массив и не null")
                     .arg(m_variantName));
        }
        beginVariant();
        return true;
    case Where::Features:
        if (!object) {
            fail(QStringLiteral("объект %1 в «features» — не Feature").arg(m_featurePosition + 1));
        }
        startFeature();
        return true;
    case Where::Feature:
        if (m_member == KnownKey::Properties) {
            m_feature.hasProperties = true;
            if (!object) {
                m_feature.propertiesNotObject = true;
                m_skipDepth = 1;
            } else {
                m_stack.push_back(Where::Properties);
            }
        } else if (m_member == KnownKey::Geometry) {
            m_feature.hasGeometry = true;
            if (!object) {
                m_feature.geometryNotObject = true;
                m_skipDepth = 1;
            } else {
                m_stack.push_back(Where::Geometry);
            }
        } else {
            if (m_member == KnownKey::Type) {
                m_feature.type.kind = RawValue::Structure;
            } else if (m_member == KnownKey::Id) {
                m_feature.id.kind = RawValue::Structure;
            }
            m_skipDepth = 1;
        }
        return true;
    case Where::Properties: {
        RawValue* reserved = reservedProperty();
        if (reserved && !reserved->isPresent()) {
            reserved->kind = RawValue::Structure;
        }
        if (object) {
            if (!m_feature.badAttribute) {
                m_feature.badAttribute = keyText();
            }
            m_skipDepth = 1;
            return true;
        }
        m_variantFor = VariantFor::Attribute;
        m_variantName = keyText();
        beginVariant();
        return true;
    }
    case Where::Geometry:
        if (m_member == KnownKey::Coordinates) {
            m_feature.hasCoordinates = true;
            if (object) {
                m_skipDepth = 1;
                return true;
            }
            m_feature.coordinatesArray = true;
            m_stack.push_back(Where::Coordinates);
            return true;
        }
        if (m_member == KnownKey::Type) {
            m_feature.geometryType.kind = RawValue::Structure;
        }
        m_skipDepth = 1;
        return true;
    case Where::Coordinates: {
        // An element of "coordinates": a position of a LineString, or something a Point does not take.
        const qsizetype item = m_feature.coordinateCount++;
        if (item < 2) {
            m_feature.pointBad = true;
        }
        if (object) {
            m_feature.positionsBad = true;
            m_skipDepth = 1;
            return true;
        }
        m_feature.positionItem = 0;
        m_feature.positionItemBad = false;
        m_stack.push_back(Where::Position);
        return true;
    }
    case Where::Position:
        // Only the first two items of a position count; they must be numbers.
        if (m_feature.positionItem++ < 2) {
            m_feature.positionItemBad = true;
        }
        m_skipDepth = 1;
        return true;
    case Where::Done:
        return true;
    }
    return true;
}

bool MapReader::end()
{
    if (skipping()) {
        --m_skipDepth;
        if (m_skipDepth == 0 && !m_variantStack.empty() && m_variantBad) {
            // The object inside a value's array is skipped; the array goes on.
        }
        return true;
    }
    if (!m_variantStack.empty()) {
        QList<OleVariant> items = std::move(m_variantStack.back());
        m_variantStack.pop_back();
        if (m_variantStack.empty()) {
            if (m_variantBad) {
                if (m_variantFor == VariantFor::Value) {
                    fail(QStringLiteral(
                        "значение «%1» — не число, не текст, не логическое значение, не массив и не null")
                             .arg(m_variantName));
                }
                if (!m_feature.badAttribute) {
                    m_feature.badAttribute = m_variantName;
                }
                return true;
            }
            OleVariant value(items);
            if (m_variantFor == VariantFor::Value) {
                m_document.values.append({m_variantName, std::move(value)});
            } else {
                propertyVariantDone(std::move(value));
            }
        } else {
            m_variantStack.back().append(OleVariant(items));
        }
        return true;
    }
    const Where where = m_stack.back();
    m_stack.pop_back();
    switch (where) {
    case Where::Collection:
        m_stack.push_back(Where::Done);
        break;
    case Where::Layer:
        endLayer();
        m_itemOffset = NoOffset;
        break;
    case Where::Feature:
        endFeature();
        m_itemOffset = NoOffset;
        break;
    case Where::Position: {
        if (m_feature.positionItem < 2 || m_feature.positionItemBad) {
            m_feature.positionsBad = true;
        } else {
            m_feature.positions.emplace_back(m_feature.positionXY[0], m_feature.positionXY[1]);
        }
        break;
    }
    default:
        break;
    }
    return true;
}

bool MapReader::scalar(RawValue::Kind kind)
{
    if (skipping()) {
        return true;
    }
    if (!m_variantStack.empty()) {
        takeScalarAsVariant(kind);
        return true;
    }
    auto capture = [&](RawValue& into) {
        into.kind = kind;
        into.number = m_scalar.number;
        into.boolean = m_scalar.boolean;
        if (kind == RawValue::Text) {
            into.text.assign(m_string.data(), m_string.size());
        }
    };
    switch (m_stack.back()) {
    case Where::Root:
        fail(notCollectionText());
    case Where::Collection:
        if (m_member == KnownKey::Type) {
            if (kind != RawValue::Text || m_string != "FeatureCollection") {
                fail(notCollectionText());
            }
            m_sawType = true;
        } else if (m_member == KnownKey::Name) {
            if (kind == RawValue::Text) {
                m_document.caption = QString::fromUtf8(m_string.data(), static_cast<qsizetype>(m_string.size()));
            } else if (kind != RawValue::Null) {
                fail(QStringLiteral("«name» — не текст"));
            }
        } else if (m_member == KnownKey::Layers) {
            if (kind != RawValue::Null) {
                fail(QStringLiteral("«layers» — не массив"));
            }
        } else if (m_member == KnownKey::Values) {
            if (kind != RawValue::Null) {
                fail(QStringLiteral("«values» — не объект"));
            }
        } else if (m_member == KnownKey::Features) {
            fail(QStringLiteral("«features» — не массив"));
        }
        return true;
    case Where::Layers:
        fail(QStringLiteral("слой %1 в «layers» — не объект").arg(m_layerPosition + 1));
    case Where::Layer: {
        RawValue* field = layerField();
        if (field && !field->isPresent()) {
            capture(*field);
        }
        return true;
    }
    case Where::Values:
        m_variantName = keyText();
        m_variantFor = VariantFor::Value;
        takeScalarAsVariant(kind);
        return true;
    case Where::Features:
        fail(QStringLiteral("объект %1 в «features» — не Feature").arg(m_featurePosition + 1));
    case Where::Feature:
        if (m_member == KnownKey::Type && !m_feature.type.isPresent()) {
            capture(m_feature.type);
        } else if (m_member == KnownKey::Id && !m_feature.id.isPresent()) {
            capture(m_feature.id);
        } else if (m_member == KnownKey::Properties) {
            m_feature.hasProperties = true;
            m_feature.propertiesNotObject = true;
        } else if (m_member == KnownKey::Geometry) {
            m_feature.hasGeometry = true;
            if (kind == RawValue::Null) {
                m_feature.geometryNull = true;
            } else {
                m_feature.geometryNotObject = true;
            }
        }
        return true;
    case Where::Properties:
        propertyScalar(kind);
        return true;
    case Where::Geometry:
        if (m_member == KnownKey::Type && !m_feature.geometryType.isPresent()) {
            capture(m_feature.geometryType);
        } else if (m_member == KnownKey::Coordinates) {
            m_feature.hasCoordinates = true;
        }
        return true;
    case Where::Coordinates: {
        const qsizetype item = m_feature.coordinateCount++;
        m_feature.positionsBad = true;
        if (item < 2) {
            if (kind == RawValue::Number) {
                m_feature.pointXY[item] = m_scalar.number;
            } else {
                m_feature.pointBad = true;
            }
        }
        return true;
    }
    case Where::Position: {
        const qsizetype item = m_feature.positionItem++;
        if (item < 2) {
            if (kind == RawValue::Number) {
                m_feature.positionXY[item] = m_scalar.number;
            } else {
                m_feature.positionItemBad = true;
            }
        }
        return true;
    }
    case Where::Done:
        return true;
    }
    return true;
}

void MapReader::beginVariant()
{
    m_variantBad = false;
    m_variantStack.emplace_back();
}

void MapReader::takeScalarAsVariant(RawValue::Kind kind)
{
    OleVariant value;
    switch (kind) {
    case RawValue::Null:
        value = OleVariant::null();
        break;
    case RawValue::Boolean:
        value = OleVariant(m_scalar.boolean);
        break;
    case RawValue::Number:
        // Every number reads as a real, which automation converts wherever
        // an integer is wanted: the file's "100" and "100.0" are one number.
        value = OleVariant(m_scalar.number);
        break;
    case RawValue::Text:
        value = OleVariant(QString::fromUtf8(m_string.data(), static_cast<qsizetype>(m_string.size())));
        break;
    default:
        break;
    }
    if (!m_variantStack.empty()) {
        m_variantStack.back().append(std::move(value));
    } else {
        m_document.values.append({m_variantName, std::move(value)});
    }
}

// ---------------------------------------------------------------------------
// Layers

void MapReader::startLayer()
{
    ++m_layerPosition;
    m_itemOffset = openingOffset();
    m_layer.id.reset();
    m_layer.name.reset();
    m_layer.theme.reset();
    m_layer.kind.reset();
    m_layer.visible.reset();
    m_layer.group.reset();
    m_stack.push_back(Where::Layer);
}

void MapReader::endLayer()
{
    MapModel& map = *m_document.map;
    QString where = QStringLiteral("слой %1 в «layers»").arg(m_layerPosition);
    const std::optional<std::int32_t> id = m_layer.id.integer();
    if (!id || *id == 0) {
        fail(where + QStringLiteral(": нет целого «id», отличного от 0"));
    }
    where = QStringLiteral("слой %1").arg(*id);
    if (map.layer(*id)) {
        fail(QStringLiteral("два слоя имеют id %1").arg(*id));
    }
    const bool group = m_layer.kind.is("group");
    std::int32_t layerKind = NetworkLayerKind;
    if (!group && m_layer.kind.isPresent()) {
        const std::optional<std::int32_t> number = m_layer.kind.integer();
        if (!number) {
            fail(where + QStringLiteral(": «kind» — не целое число и не \"group\""));
        }
        layerKind = *number;
    }
    LayerModel* parent = nullptr;
    if (m_layer.group.isPresent() && m_layer.group.kind != RawValue::Null) {
        const std::optional<std::int32_t> number = m_layer.group.integer();
        parent = number ? map.layer(*number) : nullptr;
        if (!parent || !parent->isGroup()) {
            fail(where
                + QStringLiteral(": группы %1 нет среди слоёв-групп, перечисленных раньше")
                      .arg(m_layer.group.kind == RawValue::Number ? QString::number(m_layer.group.number)
                                                                  : m_layer.group.shown()));
        }
    }
    if (m_layer.visible.isPresent() && m_layer.visible.kind != RawValue::Boolean) {
        fail(where + QStringLiteral(": «visible» — не true и не false"));
    }
    try {
        LayerModel* created = map.addLayer(group ? LayerModel::Type::Group : LayerModel::Type::Graphic, *id,
            m_layer.name.kind == RawValue::Text ? m_layer.name.qtext() : QString(), parent);
        created->setVisible(!m_layer.visible.isPresent() || m_layer.visible.boolean);
        if (!group) {
            created->setKind(layerKind);
            created->setTheme(m_layer.theme.kind == RawValue::Text ? m_layer.theme.qtext() : QString());
        }
    } catch (const EMapError& e) {
        fail(e.message());
    }
}

// ---------------------------------------------------------------------------
// Features

void MapReader::startFeature()
{
    ++m_featurePosition;
    m_itemOffset = openingOffset();
    FeatureRecord& f = m_feature;
    f.type.reset();
    f.id.reset();
    f.hasProperties = false;
    f.propertiesNotObject = false;
    f.layer.reset();
    f.kind.reset();
    f.owner.reset();
    f.index.reset();
    f.text.reset();
    f.names.clear();
    f.cells.clear();
    f.badAttribute.reset();
    f.hasGeometry = false;
    f.geometryNull = false;
    f.geometryNotObject = false;
    f.geometryType.reset();
    f.hasCoordinates = false;
    f.coordinatesArray = false;
    f.coordinateCount = 0;
    f.pointBad = false;
    f.positionsBad = false;
    f.positions.clear();
    f.whole = false;
    m_stack.push_back(Where::Feature);
}

inline void MapReader::propertyScalar(RawValue::Kind kind, int nameId, bool unique)
{
    FeatureRecord& f = m_feature;
    RawValue* reserved = reservedProperty();
    if (reserved && !reserved->isPresent()) {
        reserved->kind = kind;
        reserved->number = m_scalar.number;
        reserved->boolean = m_scalar.boolean;
        if (kind == RawValue::Text) {
            // A caption's text, the most common reserved text, is not copied from a feature's record.
            if (reserved == &f.text && f.whole) {
                f.wholeText = m_string;
            } else {
                reserved->text.assign(m_string.data(), m_string.size());
            }
        }
    }
    if (reserved == &f.layer || reserved == &f.kind) {
        return;
    }
    FeatureStore& store = m_document.map->store();
    AttributeCell cell;
    switch (kind) {
    case RawValue::Null:
        cell = {AttributeCell::Null, 0};
        break;
    case RawValue::Boolean:
        cell = {AttributeCell::Boolean, m_scalar.boolean ? 1u : 0u};
        break;
    case RawValue::Number:
        cell = {AttributeCell::Real, std::bit_cast<std::uint64_t>(m_scalar.number), m_decimal};
        break;
    case RawValue::Text:
        // Caption texts are kept by the caption itself.
        if (reserved == &f.text) {
            cell = {AttributeCell::Empty, 0};
        } else {
            cell = store.textCell(m_string);
        }
        break;
    default:
        return;
    }
    const std::uint16_t name = nameId >= 0 ? static_cast<std::uint16_t>(nameId) : keyNameId();
    for (std::size_t k = 0; !unique && k < f.names.size(); ++k) {
        if (f.names[k] == name) {
            // A name given twice keeps its place and takes the later value.
            f.cells[k] = cell;
            return;
        }
    }
    f.names.push_back(name);
    f.cells.push_back(cell);
}

std::uint16_t MapReader::keyNameId()
{
    switch (m_member) {
    case KnownKey::Owner:
        return m_ownerName;
    case KnownKey::Index:
        return m_indexName;
    case KnownKey::Text:
        return m_textName;
    default:
        break;
    }
    const std::string_view key = m_key;
    const std::size_t slot = key.empty()
        ? 0
        : (key.size() * 131 + static_cast<unsigned char>(key.front()) * 31
              + static_cast<unsigned char>(key[key.size() / 2]) * 7 + static_cast<unsigned char>(key.back()))
            % m_names.size();
    CachedName& cached = m_names[slot];
    if (cached.id >= 0 && cached.text == key) {
        return static_cast<std::uint16_t>(cached.id);
    }
    const std::uint16_t id = m_document.map->store().nameIdUtf8(key);
    cached.text.assign(key);
    cached.id = id;
    return id;
}

void MapReader::propertyVariantDone(OleVariant value)
{
    FeatureStore& store = m_document.map->store();
    const QByteArray utf8 = m_variantName.toUtf8();
    const std::uint16_t name
        = store.nameIdUtf8(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    if (name == m_layerName || name == m_kindName) {
        return;
    }
    const AttributeCell cell = store.variantCell(value);
    for (std::size_t k = 0; k < m_feature.names.size(); ++k) {
        if (m_feature.names[k] == name) {
            m_feature.cells[k] = cell;
            return;
        }
    }
    m_feature.names.push_back(name);
    m_feature.cells.push_back(cell);
}

void MapReader::endFeature()
{
    FeatureRecord& f = m_feature;
    MapModel& map = *m_document.map;
    FeatureStore& store = map.store();
    const auto position = [this] { return QStringLiteral("объект %1 в «features»").arg(m_featurePosition); };
    if (!f.whole && !f.type.is("Feature")) {
        fail(position() + QStringLiteral(" — не Feature"));
    }
    const std::optional<std::int32_t> id = f.id.integer();
    if (!id || *id == 0) {
        fail(position() + QStringLiteral(": нет целого «id», отличного от 0"));
    }
    // Made only for a message: a map has millions of features.
    struct Where
    {
        std::int32_t id;
        operator QString() const { return QStringLiteral("объект %1").arg(id); }
        QString operator+(const QString& rest) const { return QString(*this) + rest; }
    } const where {*id};
    if (map.rowOf(*id) != FeatureStore::NoRow) {
        fail(QStringLiteral("два объекта имеют id %1").arg(*id));
    }
    if (!f.hasProperties || f.propertiesNotObject) {
        fail(where + QStringLiteral(": нет «properties»"));
    }
    if (!f.kind.isPresent()) {
        fail(where + QStringLiteral(": нет «kind»"));
    }
    const std::optional<std::int32_t> kind = f.kind.integer();
    if (!kind) {
        fail(where + QStringLiteral(": «kind» — не целое число"));
    }
    if (!f.layer.isPresent()) {
        fail(where + QStringLiteral(": нет «layer»"));
    }
    const std::optional<std::int32_t> layerId = f.layer.integer();
    LayerModel* layer = nullptr;
    if (layerId && m_lastLayer && *layerId == m_lastLayerId) {
        layer = m_lastLayer;
    } else if (layerId) {
        layer = map.layer(*layerId);
    }
    if (!layer) {
        fail(where
            + QStringLiteral(": слоя %1 нет на карте").arg(layerId ? QString::number(*layerId) : f.layer.shown()));
    }
    if (layer->isGroup()) {
        fail(where + QStringLiteral(": слой %1 — группа").arg(*layerId));
    }
    m_lastLayer = layer;
    m_lastLayerId = *layerId;

    // The geometry.
    FeatureShape shape = FeatureShape::None;
    const QPointF* points = nullptr;
    qsizetype count = 0;
    QPointF point;
    if (!(f.hasGeometry && f.geometryNull)) {
        if (!f.hasGeometry || f.geometryNotObject) {
            fail(where + QStringLiteral(": нет «geometry» (null, если геометрии нет)"));
        }
        if (f.whole ? f.shape == DirectShape::Point : f.geometryType.is("Point")) {
            if (!f.hasCoordinates || !f.coordinatesArray || f.coordinateCount < 2 || f.pointBad) {
                fail(where + QStringLiteral(": позиция — не [x, y]"));
            }
            shape = FeatureShape::Point;
            point = QPointF(f.pointXY[0], f.pointXY[1]);
            points = &point;
            count = 1;
        } else if (f.whole ? f.shape == DirectShape::Line : f.geometryType.is("LineString")) {
            if (!f.hasCoordinates || !f.coordinatesArray || f.coordinateCount < 2) {
                fail(where + QStringLiteral(": LineString из менее чем двух позиций"));
            }
            if (f.positionsBad) {
                fail(where + QStringLiteral(": позиция — не [x, y]"));
            }
            shape = FeatureShape::Line;
            points = f.positions.data();
            count = static_cast<qsizetype>(f.positions.size());
        } else {
            fail(where
                + QStringLiteral(": геометрия типа %1; известны только Point и LineString")
                      .arg(f.geometryType.shown()));
        }
    }
    for (qsizetype i = 0; i < count; ++i) {
        for (const double coordinate : {points[i].x(), points[i].y()}) {
            if (!(std::abs(coordinate) <= MaxMapCoordinate)) {
                fail(where + QStringLiteral(": ") + coordinateOutOfRangeText(coordinate));
            }
        }
    }
    const bool label = isLabelKind(*kind);
    if (label && shape != FeatureShape::Point) {
        fail(where + QStringLiteral(": подпись без Point"));
    }
    FeatureStore::Row row = FeatureStore::NoRow;
    try {
        row = layer->addRow(*id, *kind, points, count);
    } catch (const EMapError& e) {
        fail(e.message());
    }
    for (qsizetype i = 0; i < count; ++i) {
        m_extent.take(points[i]);
    }
    if (f.badAttribute) {
        fail(where
            + QStringLiteral(": атрибут «%1» — не число, не текст, не логическое значение, не массив и не null")
                  .arg(*f.badAttribute));
    }
    if (label) {
        // The caption's own members are no attributes of it.
        std::size_t kept = 0;
        for (std::size_t k = 0; k < f.names.size(); ++k) {
            const std::uint16_t name = f.names[k];
            if (name == m_ownerName || name == m_indexName || name == m_textName) {
                continue;
            }
            f.names[kept] = name;
            f.cells[kept] = f.cells[k];
            ++kept;
        }
        f.names.resize(kept);
        f.cells.resize(kept);
    } else {
        // A text a feature that is no caption names "text" is an attribute like any other.
        for (std::size_t k = 0; k < f.names.size(); ++k) {
            if (f.names[k] == m_textName && f.cells[k].type == AttributeCell::Empty && f.text.kind == RawValue::Text) {
                f.cells[k] = store.textCell(f.textBytes());
            }
        }
    }
    store.setAttributes(row, f.names, f.cells);
    if (label) {
        const std::optional<std::int32_t> owner = f.owner.integer();
        if (!owner) {
            fail(where + QStringLiteral(": подпись без целого «owner»"));
        }
        const std::optional<std::int32_t> index = f.index.isPresent() ? f.index.integer() : 0;
        if (!index || *index < 0) {
            fail(where + QStringLiteral(": «index» — не целое число от 0"));
        }
        if (f.text.isPresent() && f.text.kind != RawValue::Text) {
            fail(where + QStringLiteral(": «text» — не текст"));
        }
        store.setCaptionTextUtf8(row, f.text.kind == RawValue::Text ? f.textBytes() : std::string_view());
        m_captions.push_back({row, *owner, *index});
    }
}

bool MapReader::directFeature(const char* p)
{
    // What the events of the feature's members would do, in their order.
    const auto take = [&p](auto& value) {
        std::memcpy(&value, p, sizeof value);
        p += sizeof value;
    };
    Q_ASSERT(!skipping() && m_variantStack.empty() && m_stack.back() == Where::Features);
    startFeature();
    FeatureRecord& f = m_feature;
    f.whole = true;
    f.type.kind = RawValue::Text;
    f.id.kind = RawValue::Number;
    take(f.id.number);
    f.hasProperties = true;
    std::uint16_t properties = 0;
    take(properties);
    for (std::uint16_t k = 0; k < properties; ++k) {
        std::uint16_t number = 0;
        take(number);
        if (number & NewName) {
            number &= ~NewName;
            std::uint8_t member = 0;
            std::uint16_t nameLength = 0;
            take(member);
            take(nameLength);
            if (number >= m_directNames.size()) {
                m_directNames.resize(number + 1);
            }
            DirectName& told = m_directNames[number];
            told.member = static_cast<KnownKey>(member);
            told.text.assign(p, nameLength);
            p += nameLength;
            m_member = told.member;
            m_key = told.text;
            // The layer's and the kind's are no attribute names.
            told.id = m_member == KnownKey::Layer || m_member == KnownKey::Kind ? 0 : keyNameId();
        }
        const DirectName& name = m_directNames[number];
        m_member = name.member;
        m_key = name.text;
        std::uint8_t kind = 0;
        take(kind);
        switch (static_cast<RawValue::Kind>(kind)) {
        case RawValue::Number:
            take(m_scalar.number);
            take(m_decimal);
            break;
        case RawValue::Boolean: {
            std::uint8_t value = 0;
            take(value);
            m_scalar.boolean = value != 0;
            break;
        }
        case RawValue::Text: {
            std::uint32_t length = 0;
            take(length);
            if (!isUtf8(p, length)) {
                return badEncoding();
            }
            m_string = std::string_view(p, length);
            p += length;
            break;
        }
        default:
            break;
        }
        // The scanner reads a feature whole only when it gives each name once.
        propertyScalar(static_cast<RawValue::Kind>(kind), name.id, /*unique=*/true);
    }
    std::uint8_t shape = 0;
    std::uint32_t positions = 0;
    take(shape);
    take(positions);
    f.hasGeometry = true;
    if (static_cast<DirectShape>(shape) == DirectShape::None) {
        f.geometryNull = true;
    } else {
        f.hasCoordinates = true;
        f.coordinatesArray = true;
        if (static_cast<DirectShape>(shape) == DirectShape::Point) {
            f.shape = DirectShape::Point;
            f.geometryType.kind = RawValue::Text;
            f.coordinateCount = 2;
            take(f.pointXY);
        } else {
            f.shape = DirectShape::Line;
            f.geometryType.kind = RawValue::Text;
            f.coordinateCount = positions;
            f.positions.resize(positions);
            static_assert(sizeof(QPointF) == 2 * sizeof(double));
            std::memcpy(static_cast<void*>(f.positions.data()), p, positions * sizeof(QPointF));
        }
    }
    m_stack.pop_back();
    endFeature();
    m_itemOffset = NoOffset;
    return true;
}

void MapReader::linkCaptions()
{
    // Captions last: an owner may come after its caption in the file.
    MapModel& map = *m_document.map;
    FeatureStore& store = map.store();
    for (const PendingCaption& pending : m_captions) {
        // Made only for a message: a map has millions of captions.
        const auto where = [&] { return QStringLiteral("подпись %1").arg(store.id(pending.row)); };
        const FeatureStore::Row owner = map.rowOf(pending.owner);
        if (owner == FeatureStore::NoRow) {
            fail(where() + QStringLiteral(": объекта-владельца %1 нет").arg(pending.owner));
        }
        if (isLabelKind(store.kind(owner))) {
            fail(where() + QStringLiteral(": владелец %1 сам является подписью").arg(pending.owner));
        }
        if (store.caption(owner, pending.index) != FeatureStore::NoRow) {
            fail(where() + QStringLiteral(": вторая подпись %1 объекта %2").arg(pending.index).arg(pending.owner));
        }
        // What linkLabelRow would check again is checked above: its
        // lookups were a third of the linking of a million captions.
        store.setCaption(pending.row, pending.owner, owner, pending.index);
    }
    m_captions.clear();
    m_captions.shrink_to_fit();
}

MapFileContents MapReader::finish()
{
    // Nothing more is added: pages made now would be squeezed away.
    m_pagesAhead.reset();
    if (!m_sawType) {
        fail(notCollectionText());
    }
    if (!m_sawFeatures) {
        fail(QStringLiteral("«features» — не массив"));
    }
    linkCaptions();
    settleReadCaptions(*m_document.map, m_document.values);
    m_document.map->store().squeeze();
    m_document.extent = m_extent.rect();
    return std::move(m_document);
}

// The line and column of a byte offset of text.
std::pair<qsizetype, qsizetype> lineAndColumn(const char* text, std::size_t offset)
{
    qsizetype line = 1;
    qsizetype column = 1;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            ++column;
        }
    }
    return {line, column};
}

// The reader checks each string's encoding itself, faster than the parser's check of each character; a string
// that fails it is found again by a second pass that checks, for the place of the first bad byte.
constexpr unsigned ParseFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
constexpr unsigned CheckingParseFlags = ParseFlags | rapidjson::kParseValidateEncodingFlag;

QString parseErrorText(rapidjson::ParseErrorCode code)
{
    switch (code) {
    case rapidjson::kParseErrorDocumentEmpty:
        return QStringLiteral("текст пуст");
    case rapidjson::kParseErrorDocumentRootNotSingular:
        return QStringLiteral("после документа есть ещё значения");
    case rapidjson::kParseErrorValueInvalid:
        return QStringLiteral("недопустимое значение");
    case rapidjson::kParseErrorObjectMissName:
        return QStringLiteral("нет имени члена объекта");
    case rapidjson::kParseErrorObjectMissColon:
        return QStringLiteral("нет двоеточия после имени члена объекта");
    case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket:
        return QStringLiteral("нет запятой или «}» после члена объекта");
    case rapidjson::kParseErrorArrayMissCommaOrSquareBracket:
        return QStringLiteral("нет запятой или «]» после элемента массива");
    case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex:
        return QStringLiteral("неверная шестнадцатеричная цифра после \\u");
    case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
        return QStringLiteral("неверная суррогатная пара в строке");
    case rapidjson::kParseErrorStringEscapeInvalid:
        return QStringLiteral("неверная escape-последовательность в строке");
    case rapidjson::kParseErrorStringMissQuotationMark:
        return QStringLiteral("строка не закрыта кавычкой");
    case rapidjson::kParseErrorStringInvalidEncoding:
        return QStringLiteral("строка не в кодировке UTF-8");
    case rapidjson::kParseErrorNumberTooBig:
        return QStringLiteral("число слишком велико");
    case rapidjson::kParseErrorNumberMissFraction:
        return QStringLiteral("нет дробной части числа");
    case rapidjson::kParseErrorNumberMissExponent:
        return QStringLiteral("нет порядка числа");
    default:
        return QStringLiteral("синтаксическая ошибка");
    }
}

QString notJsonText(rapidjson::ParseErrorCode code, const std::pair<qsizetype, qsizetype>& place)
{
    return QStringLiteral("текст не JSON: %1 (строка %2, столбец %3)")
        .arg(parseErrorText(code))
        .arg(place.first)
        .arg(place.second);
}

// The character an escape of one letter after the backslash stands for; '\0' for none.
inline char simpleEscape(char letter)
{
    switch (letter) {
    case '"':
    case '\\':
    case '/':
        return letter;
    case 'b':
        return '\b';
    case 'f':
        return '\f';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    default:
        return '\0';
    }
}

// Appends the character of a \uXXXX escape whose four hex digits start at
// hex, as UTF-8. False for a digit that is none, or a surrogate: a pair is
// left to rapidjson, which names a lone one as its fault.
template<class Out> bool appendEscapedCode(const char* hex, Out& out)
{
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
        const char h = hex[i];
        const int value = h >= '0' && h <= '9' ? h - '0'
            : h >= 'a' && h <= 'f'             ? h - 'a' + 10
            : h >= 'A' && h <= 'F'             ? h - 'A' + 10
                                               : -1;
        if (value < 0) {
            return false;
        }
        code = code * 16 + unsigned(value);
    }
    if (code >= 0xD800 && code <= 0xDFFF) {
        return false;
    }
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
    return true;
}

// Bytes written without a check of room at each write: the room is made
// beforehand for the most that is written (a feature read whole takes at most
// three bytes for each byte of its text, and a few more).
class RawBytes
{
public:
    // Empty, with room for room bytes at least.
    void clear(std::size_t room)
    {
        if (room > m_capacity) {
            m_bytes.reset(new char[room]);
            m_capacity = room;
        }
        m_at = m_bytes.get();
    }
    char* data() { return m_bytes.get(); }
    std::size_t size() const { return std::size_t(m_at - m_bytes.get()); }
    void append(const char* first, const char* last) { append(first, std::size_t(last - first)); }
    void append(const char* bytes, std::size_t count)
    {
        Q_ASSERT(size() + count <= m_capacity);
        std::memcpy(m_at, bytes, count);
        m_at += count;
    }
    void append(std::string_view text) { append(text.data(), text.size()); }
    // append for bytes that may be followed by up to sixteen more readable
    // ones, into room for sixteen bytes past them: a short piece as two
    // words, without a call of memcpy.
    void appendPiece(const char* first, const char* last)
    {
        const auto count = std::size_t(last - first);
        if (count > 16) {
            append(first, count);
            return;
        }
        Q_ASSERT(size() + 16 <= m_capacity);
        char words[16];
        std::memcpy(words, first, sizeof words);
        std::memcpy(m_at, words, sizeof words);
        m_at += count;
    }
    // The values' bytes one after another, the place of the next write
    // taken once: a write of bytes may be a write of anything to the
    // compiler, which would otherwise load and store it again for each.
    template<class... T> void put(T... values)
    {
        char* at = m_at;
        Q_ASSERT(size() + (sizeof values + ...) <= m_capacity);
        ((std::memcpy(at, &values, sizeof values), at += sizeof values), ...);
        m_at = at;
    }
    RawBytes& operator+=(char c)
    {
        Q_ASSERT(size() < m_capacity);
        *m_at++ = c;
        return *this;
    }

private:
    std::unique_ptr<char[]> m_bytes;
    std::size_t m_capacity = 0;
    char* m_at = nullptr;
};

// The recursive parser's pass with the parsing on a thread of its own: a
// scanner writes the text's events into a tape of chunks, which the map's
// reader takes in their order on the calling thread, so that scanning the
// text and building the map overlap. The scanner gives the very events and
// offsets rapidjson's recursive parser gives, and takes no text that parser
// refuses; whatever it is unsure of (a fault, a surrogate escape, a number
// near the edge of the doubles, nesting past MaxRecursiveDepth) ends the
// pass as a fault does, and the text is read again by rapidjson, which names
// the fault. It works on a window of the text in memory rather than a
// character at a time through a stream, and copies a string's characters
// sixteen at a time: rapidjson's parser took most of the time of reading.
// A fault the reader finds stops the scanner first.
class TapedPass
{
public:
    // A number's text comes with its value, or as out of range; a string's
    // and a name's as UTF-8 or not: the scanner's thread works them out, so
    // that the reader, the slower of the two, has less to do.
    enum class Op : char {
        Null,
        False,
        True,
        Number,
        NumberOutOfRange,
        String,
        NotUtf8String,
        Key,
        NotUtf8Key,
        StartObject,
        EndObject,
        StartArray,
        EndArray,
        // A whole feature of the common shape, read by directFeature.
        Feature
    };

    TapedPass(BlockStream::Fill fill, std::size_t size)
        : m_fill(std::move(fill))
        , m_blockBytes(std::min(size + 1, WindowSize))
        , m_capacity(m_blockBytes)
    {
        m_scannedNames.reserve(MostScannedNames);
    }
    TapedPass(const TapedPass&) = delete;
    TapedPass& operator=(const TapedPass&) = delete;
    ~TapedPass() { stop(); }

    // The scanner's result; reader's stop (its event handler returning false)
    // stops the scanner as it would stop rapidjson's parser.
    rapidjson::ParseResult run(MapReader& reader, std::size_t& tell)
    {
        m_parser = std::thread([this] { parse(); });
        Chunk chunk;
        while (take(chunk)) {
            if (!replay(chunk, reader, tell)) {
                stop();
                return rapidjson::ParseResult(rapidjson::kParseErrorTermination, tell);
            }
            reader.chunkRead();
            give(std::move(chunk));
        }
        stop();
        if (m_failure) {
            std::rethrow_exception(m_failure);
        }
        return m_result;
    }

    // Ends the scanning thread, whatever it was doing.
    void stop()
    {
        if (!m_parser.joinable()) {
            return;
        }
        {
            const std::lock_guard lock(m_mutex);
            m_cancelled = true;
        }
        m_changed.notify_all();
        m_parser.join();
    }

private:
    // A chunk of events: its bytes, how many it holds, how many are written.
    struct Chunk
    {
        std::unique_ptr<char[]> bytes;
        std::size_t capacity = 0;
        std::size_t size = 0;
    };
    // Chunks start small, so that a short text costs little, and grow to this.
    static constexpr std::size_t FirstChunkSize = std::size_t(1) << 14;
    static constexpr std::size_t ChunkSize = std::size_t(1) << 20;
    // Chunks written and not yet read, at the most: the tape's memory stays
    // a few megabytes however long the text.
    static constexpr std::size_t MostWaiting = 8;
    // The window of the text; it grows only for a string longer than half of it.
    static constexpr std::size_t WindowSize = std::size_t(1) << 20;
    // Bytes past the window's end that a read of sixteen may touch.
    static constexpr std::size_t WindowSlack = 16;
    // A number's text is taken when it is this long at most; rapidjson reads a longer one.
    static constexpr std::size_t LongestNumber = 400;
    // Numbers whose magnitude may reach this power of ten are left to rapidjson,
    // which refuses those past the doubles.
    static constexpr int LargestDecimalExponent = 300;
    // The window is filled to hold this much of a feature before it is read
    // whole; one that runs past the window's end is read by its events.
    static constexpr std::size_t MostDirectFeature = std::size_t(1) << 16;

    void parse()
    {
        try {
            // The kept end of a window goes in front of the next block: up to half a window.
            TextAhead ahead(std::move(m_fill), m_capacity, m_capacity / 2, WindowSlack + 1);
            m_ahead = &ahead;
            const auto noAhead = qScopeGuard([this] {
                m_ahead = nullptr;
                m_held = {};
            });
            m_pos = m_end = m_windowStart = m_empty;
            *m_end = '\0';
            more();
            m_result
                = scan() ? rapidjson::ParseResult() : rapidjson::ParseResult(rapidjson::kParseErrorTermination, tell());
            if (written() != 0) {
                m_chunk.size = written();
                hand(std::move(m_chunk));
            }
        } catch (...) {
            m_failure = std::current_exception();
        }
        {
            const std::lock_guard lock(m_mutex);
            m_ended = true;
        }
        m_changed.notify_all();
    }

    // The text's offset of the next character.
    std::size_t tell() const { return m_offset + std::size_t(m_pos - m_windowStart); }

    // The window moved on to the next block of the text, what is left of it
    // in front; widened to twice its size when what is left is more than
    // half of it, so that a long token is scanned again only a few times:
    // false when nothing more came. Pointers into the window are stale after it.
    bool more()
    {
        if (m_textEnded) {
            return false;
        }
        const std::size_t kept = std::size_t(m_end - m_pos);
        m_offset += std::size_t(m_pos - m_windowStart);
        TextAhead::Block block = m_ahead->take();
        std::size_t got = block.size;
        m_textEnded = block.last;
        if (kept <= m_blockBytes / 2) {
            // Kept in front of the block: the block is the window.
            char* const start = block.text - kept;
            std::memmove(start, m_pos, kept);
            giveHeld();
            // A window widened for a long token is let go once it has passed.
            m_wide.reset();
            m_held = block;
            m_windowStart = start;
            m_end = block.text + got;
        } else {
            const std::size_t capacity = kept > m_capacity / 2 ? m_capacity * 2 : m_capacity;
            // Whole blocks up to the width: a window holds a block past what it keeps.
            const std::size_t blocks
                = std::max<std::size_t>(1, (capacity - std::min(capacity, kept) + m_blockBytes - 1) / m_blockBytes);
            std::unique_ptr<char[]> wider(new char[kept + blocks * m_blockBytes + WindowSlack + 1]);
            std::memcpy(wider.get(), m_pos, kept);
            giveHeld();
            char* at = wider.get() + kept;
            for (std::size_t k = 0;; ++k) {
                std::memcpy(at, block.text, block.size);
                at += block.size;
                m_ahead->give(block);
                if (k + 1 == blocks || m_textEnded) {
                    break;
                }
                block = m_ahead->take();
                got += block.size;
                m_textEnded = block.last;
            }
            m_wide = std::move(wider);
            m_windowStart = m_wide.get();
            m_end = at;
            m_capacity = capacity;
        }
        m_pos = m_windowStart;
        *m_end = '\0';
        return got > 0;
    }

    // The block the window lies in handed back, if it lies in one.
    void giveHeld()
    {
        if (m_held.text) {
            m_ahead->give(m_held);
            m_held = {};
        }
    }

    // The character at the next position, fetching more of the text at the
    // window's end; '\0' at the text's end.
    char peek()
    {
        if (m_pos == m_end) {
            more();
        }
        return *m_pos;
    }

    // At least count characters in the window unless the text ends sooner.
    void need(std::size_t count)
    {
        if (std::size_t(m_end - m_pos) < count) {
            more();
        }
    }

    [[gnu::always_inline]] void skipWhitespace()
    {
        // Most tokens are followed by one blank or none.
        if (static_cast<unsigned char>(*m_pos) > ' ') {
            return;
        }
        if (*m_pos == ' ' && static_cast<unsigned char>(m_pos[1]) > ' ') {
            ++m_pos;
            return;
        }
        skipBlanks();
    }
    [[gnu::noinline]] void skipBlanks()
    {
        for (;;) {
            const char* p = m_pos;
            for (;;) {
                // A line's indent, eight spaces at a time: the window ends in
                // a '\0', which is none, and its slack allows a read of eight there.
                std::uint64_t word;
                std::memcpy(&word, p, sizeof word);
                const std::uint64_t others = word ^ 0x2020202020202020ULL;
                if (others == 0) {
                    p += sizeof word;
                    continue;
                }
                p += std::countr_zero(others) / 8;
                const char c = *p;
                if (c == '\n' || c == '\r' || c == '\t') {
                    ++p;
                    continue;
                }
                break;
            }
            m_pos = p;
            if (!(p == m_end && more())) {
                return;
            }
        }
    }

    // The text as rapidjson's recursive parser takes it, events on the tape:
    // false at a fault, at whatever this leaves to rapidjson, or once the
    // reader stopped.
    bool scan()
    {
        // What each open level is: true an object, false an array.
        std::array<bool, MaxRecursiveDepth> objects {};
        int depth = 0;
        skipWhitespace();
        for (;;) {
            // A value.
            switch (peek()) {
            case '{':
            case '[': {
                const bool object = *m_pos == '{';
                if (object && depth == 2 && m_inFeatures && directFeature()) {
                    if (!put(Op::Feature, m_record.data(), m_record.size(), true)) {
                        return false;
                    }
                    // The reader knows these names from now on.
                    for (const std::uint16_t number : m_tellingNames) {
                        m_scannedNames[number].told = true;
                    }
                    break;
                }
                if (depth == 1) {
                    // The root object's "features" array: its objects are features.
                    m_inFeatures = !object && objects[0] && m_keyIsFeatures;
                }
                ++m_pos;
                const std::uint64_t at = tell();
                if (!put(object ? Op::StartObject : Op::StartArray, reinterpret_cast<const char*>(&at), sizeof at,
                        false)) {
                    return false;
                }
                if (depth == MaxRecursiveDepth) {
                    return false;
                }
                objects[std::size_t(depth++)] = object;
                skipWhitespace();
                if (peek() == (object ? '}' : ']')) {
                    ++m_pos;
                    --depth;
                    if (!put(object ? Op::EndObject : Op::EndArray)) {
                        return false;
                    }
                } else if (object) {
                    if (!member()) {
                        return false;
                    }
                    continue;
                } else {
                    continue;
                }
                break;
            }
            case '"':
                if (!string(Op::String)) {
                    return false;
                }
                break;
            case 'n':
                if (!literal("null", Op::Null)) {
                    return false;
                }
                break;
            case 't':
                if (!literal("true", Op::True)) {
                    return false;
                }
                break;
            case 'f':
                if (!literal("false", Op::False)) {
                    return false;
                }
                break;
            default:
                if (!number()) {
                    return false;
                }
                break;
            }
            // After a value: the end of the text, or what follows in its level.
            for (;;) {
                skipWhitespace();
                if (depth == 0) {
                    // The text's end, and no '\0' within it.
                    return m_pos == m_end && !more();
                }
                const char c = peek();
                const bool object = objects[std::size_t(depth - 1)];
                if (c == ',') {
                    ++m_pos;
                    skipWhitespace();
                    if (object && !member()) {
                        return false;
                    }
                    break;
                }
                if (c != (object ? '}' : ']')) {
                    return false;
                }
                ++m_pos;
                --depth;
                if (!put(object ? Op::EndObject : Op::EndArray)) {
                    return false;
                }
            }
        }
    }

    // A member's name and colon, up to its value.
    bool member()
    {
        if (peek() != '"' || !string(Op::Key)) {
            return false;
        }
        skipWhitespace();
        if (peek() != ':') {
            return false;
        }
        ++m_pos;
        skipWhitespace();
        return true;
    }

    bool literal(std::string_view word, Op op)
    {
        need(word.size());
        if (std::size_t(m_end - m_pos) < word.size() || std::memcmp(m_pos, word.data(), word.size()) != 0) {
            return false;
        }
        m_pos += word.size();
        return put(op);
    }

    // The end of the number whose text starts at p,
    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?; null for a text that is
    // no number or whose magnitude may reach past the doubles.
    static const char* numberEnd(const char* p)
    {
        auto digit = [](char c) { return c >= '0' && c <= '9'; };
        if (*p == '-') {
            ++p;
        }
        int wholeDigits = 0;
        if (*p == '0') {
            ++p;
        } else if (*p >= '1' && *p <= '9') {
            for (; digit(*p); ++p) {
                ++wholeDigits;
            }
        } else {
            return nullptr;
        }
        if (*p == '.') {
            ++p;
            if (!digit(*p)) {
                return nullptr;
            }
            while (digit(*p)) {
                ++p;
            }
        }
        if (*p == 'e' || *p == 'E') {
            ++p;
            bool negative = false;
            if (*p == '+' || *p == '-') {
                negative = *p == '-';
                ++p;
            }
            if (!digit(*p)) {
                return nullptr;
            }
            int exponent = 0;
            for (; digit(*p); ++p) {
                exponent = exponent * 10 + (*p - '0');
                if (exponent > LargestDecimalExponent) {
                    return nullptr;
                }
            }
            if (!negative && wholeDigits + exponent > LargestDecimalExponent) {
                return nullptr;
            }
        }
        if (wholeDigits > LargestDecimalExponent) {
            return nullptr;
        }
        return p;
    }

    // A number, its text as it stands.
    bool number()
    {
        need(LongestNumber + 1);
        const char* p = numberEnd(m_pos);
        if (!p) {
            return false;
        }
        const auto length = std::size_t(p - m_pos);
        // A number that reaches the window's end may go on beyond it.
        if (length > LongestNumber || (p == m_end && !m_textEnded)) {
            return false;
        }
        const char* text = m_pos;
        m_pos = p;
        double value = 0;
        if (!numberOf(std::string_view(text, length), value)) {
            return put(Op::NumberOutOfRange, text, length, true);
        }
        return put(Op::Number, text, length, true, reinterpret_cast<const char*>(&value), sizeof value);
    }

    // The end of a string's characters from p on: the first '"', '\\' or
    // control character, or the window's end.
    const char* plainEnd(const char* p) const
    {
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i control = _mm_set1_epi8(0x1F);
        while (p + 16 <= m_end) {
            const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i stops
                = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chars, quote), _mm_cmpeq_epi8(chars, backslash)),
                    _mm_cmpeq_epi8(_mm_max_epu8(chars, control), control));
            const int mask = _mm_movemask_epi8(stops);
            if (mask != 0) {
                return p + std::countr_zero(static_cast<unsigned>(mask));
            }
            p += 16;
        }
#endif
        for (; p < m_end; ++p) {
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"' || c == '\\' || c < 0x20) {
                return p;
            }
        }
        return p;
    }

    // plainEnd, and whether every character before it is ASCII, which is UTF-8 without a check.
    const char* plainEnd(const char* p, bool& ascii) const
    {
        unsigned high = 0;
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i control = _mm_set1_epi8(0x1F);
        while (p + 16 <= m_end) {
            const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i stops
                = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chars, quote), _mm_cmpeq_epi8(chars, backslash)),
                    _mm_cmpeq_epi8(_mm_max_epu8(chars, control), control));
            const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
            const auto signs = static_cast<unsigned>(_mm_movemask_epi8(chars));
            if (mask != 0) {
                const int at = std::countr_zero(mask);
                ascii = (high | (signs & ((1u << at) - 1))) == 0;
                return p + at;
            }
            high |= signs;
            p += 16;
        }
#endif
        for (; p < m_end; ++p) {
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"' || c == '\\' || c < 0x20) {
                break;
            }
            high |= c & 0x80u;
        }
        ascii = high == 0;
        return p;
    }

    // A string at '"', written as op with its escapes resolved.
    bool string(Op op)
    {
        for (;;) {
            const char* begin = m_pos + 1;
            const char* p = plainEnd(begin);
            if (p < m_end && *p == '"') {
                m_pos = p + 1;
                return putString(op, begin, std::size_t(p - begin));
            }
            // Escapes, or the window's end.
            m_text.assign(begin, p);
            while (p < m_end && *p == '\\') {
                if (m_end - p < 6 && !m_textEnded) {
                    break;
                }
                const char e = p[1];
                if (const char replaced = simpleEscape(e)) {
                    m_text += replaced;
                    p += 2;
                } else if (e == 'u' && m_end - p >= 6) {
                    if (!appendEscapedCode(p + 2, m_text)) {
                        return false;
                    }
                    p += 6;
                } else {
                    return false;
                }
                const char* q = plainEnd(p);
                m_text.append(p, q);
                p = q;
            }
            if (p < m_end && *p == '"') {
                m_pos = p + 1;
                return putString(op, m_text.data(), m_text.size());
            }
            if (p < m_end && *p != '\\') {
                return false; // a control character
            }
            // The string goes on past the window: read it again, the window refilled.
            const std::size_t before = std::size_t(m_end - m_pos);
            if (!more() || std::size_t(m_end - m_pos) == before) {
                return false;
            }
        }
    }

    bool putString(Op op, const char* text, std::size_t size)
    {
        if (op == Op::Key) {
            m_keyIsFeatures = size == 8 && std::memcmp(text, "features", 8) == 0;
        }
        const bool utf8 = isUtf8(text, size);
        return put(utf8 ? op : op == Op::Key ? Op::NotUtf8Key : Op::NotUtf8String, text, size, true);
    }

    // A feature of the common shape read whole into an event (m_record), which the
    // reader takes without the dispatch of each member's events: "type":
    // "Feature", a number "id", "properties" of scalars, and a "geometry"
    // that is null, a Point or a LineString of positions of two or three
    // numbers; each member and each property once, in any order, names without escapes, and
    // all of it within the window. A text's encoding is the reader's to
    // check: it stops at one that is no UTF-8 as that text's event would.
    // Anything else, a fault included, leaves
    // the text where it was for the events to read from the same "{": this
    // path only gives the reader what those events would.
    //
    // The event's bytes: the offset after the "{", the id, the count of
    // properties, each property as its known name, its kind, its name's
    // length and bytes and its value (a double and its unit in the columns,
    // decimalUnit; a text's length and bytes; a boolean's byte; nothing for
    // null), then the shape (DirectShape), the
    // count of positions and their coordinates. The geometry is written as
    // it is read, so a feature whose properties follow its geometry is left
    // to the events.
    bool directFeature()
    {
        need(MostDirectFeature);
        const char* p = m_pos + 1;
        const std::uint64_t at = tell() + 1;
        // Each byte of the feature's text gives three at most: a position of
        // "[0,0]," 16, a property "":0, 15, a text no more than it holds and
        // its length. A name given in full the first time takes three bytes
        // more, so that one of no byte or one byte (a hundred and thirty at
        // most, each once in a feature) overruns that by up to three bytes,
        // and a short piece of a text is copied as sixteen bytes (appendPiece),
        // up to sixteen past the record's end, within the 64 to spare.
        // The room is not made larger than that: under huge pages, a larger
        // block was mapped in larger pages, and the map's peak rose by megabytes.
        const std::size_t room = 3 * std::size_t(m_end - m_pos) + 64 + 3 * 130;
        ++m_featureSerial;
        m_record.clear(room);
        m_tellingNames.clear();
        const std::size_t idAt = m_record.size() + sizeof at;
        const std::size_t countAt = idAt + sizeof(double);
        append(at, double(0), std::uint16_t(0));
        std::uint16_t properties = 0;
        bool seenType = false;
        bool seenId = false;
        bool seenProperties = false;
        bool seenGeometry = false;
        blanks(p);
        for (std::size_t k = 0;; ++k) {
            // The members in the order maps are written in are compared whole.
            std::string_view name;
            const bool expected = k == 0 ? quotedLiteralAt(p, "\"type\"", name)
                : k == 1                 ? quotedLiteralAt(p, "\"id\"", name)
                : k == 2                 ? quotedLiteralAt(p, "\"properties\"", name)
                : k == 3                 ? quotedLiteralAt(p, "\"geometry\"", name)
                                         : false;
            if (!expected && !plainName(p, name)) {
                return false;
            }
            if (isName(name, "type")) {
                if (seenType || std::memcmp(p, "\"Feature\"", 9) != 0) {
                    return false;
                }
                seenType = true;
                p += 9;
            } else if (isName(name, "id")) {
                double id = 0;
                if (seenId || !plainNumber(p, id)) {
                    return false;
                }
                seenId = true;
                std::memcpy(m_record.data() + idAt, &id, sizeof id);
            } else if (isName(name, "properties")) {
                if (seenProperties || !directProperties(p, properties)) {
                    return false;
                }
                seenProperties = true;
            } else if (isName(name, "geometry")) {
                if (seenGeometry || !seenProperties || !directGeometry(p)) {
                    return false;
                }
                seenGeometry = true;
            } else {
                return false;
            }
            const AfterMember after = afterMember(p);
            if (after == AfterMember::Fault) {
                return false;
            }
            if (after == AfterMember::Closed) {
                break;
            }
        }
        if (!(seenType && seenId && seenProperties && seenGeometry)) {
            return false;
        }
        std::memcpy(m_record.data() + countAt, &properties, sizeof properties);
        m_pos = p;
        return true;
    }

    template<class... T> void append(T... values)
    {
        m_record.put(values...);
    }

    // Blanks at p; the window's end is a '\0', which is none. Most places
    // have none or one space before a character that is no blank: one or
    // two compares settle those (a blank is never past the window's end).
    [[gnu::always_inline]] static void blanks(const char*& p)
    {
        if (static_cast<unsigned char>(*p) > ' ') {
            return;
        }
        if (*p == ' ' && static_cast<unsigned char>(p[1]) > ' ') {
            ++p;
            return;
        }
        while (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t') {
            ++p;
        }
    }
    // Whether p holds mark and one space before a character that is no
    // blank, as maps are written between members, around a colon and
    // between numbers: one compare of two bytes settles the common place.
    // p lies within the window or at its closing '\0', and a mark at p is
    // text, so the reads stop at that '\0' or in the slack past it.
    template<char Mark> [[gnu::always_inline]] static bool spacedAt(const char* p)
    {
        constexpr auto spaced = static_cast<std::uint16_t>(static_cast<unsigned char>(Mark) | unsigned(' ') << 8);
        std::uint16_t two;
        std::memcpy(&two, p, sizeof two);
        return two == spaced && static_cast<unsigned char>(p[2]) > ' ';
    }

    // What follows a member's value: its object's end, or the next member.
    enum class AfterMember { Closed, Next, Fault };
    [[gnu::always_inline]] static AfterMember afterMember(const char*& p)
    {
        if (spacedAt<','>(p)) {
            p += 2;
            return AfterMember::Next;
        }
        blanks(p);
        if (*p == '}') {
            ++p;
            return AfterMember::Closed;
        }
        if (*p != ',') {
            return AfterMember::Fault;
        }
        ++p;
        blanks(p);
        return AfterMember::Next;
    }

    // Whether the name quoted (with its quotes) stands at p with its colon;
    // if so p goes on to the value.
    [[gnu::always_inline]] bool quotedNameAt(const char*& p, std::string_view quoted) const
    {
        if (std::size_t(m_end - p) <= quoted.size() || !sameBytes(p, quoted.data(), quoted.size())) {
            return false;
        }
        return colonAfter(p, p + quoted.size());
    }
    // quotedNameAt for a name the code spells, in line so that its length is
    // known; if so, name is the name without its quotes.
    template<std::size_t N>
    [[gnu::always_inline]] bool quotedLiteralAt(const char*& p, const char (&quoted)[N], std::string_view& name) const
    {
        constexpr std::size_t size = N - 1;
        if (std::size_t(m_end - p) <= size || !sameBytes(p, quoted, size) || !colonAfter(p, p + size)) {
            return false;
        }
        name = std::string_view(quoted + 1, size - 2);
        return true;
    }
    // Whether a name is the one the code spells: its length, then its bytes
    // in line (a compare of a view with a literal called memcmp).
    template<std::size_t N> [[gnu::always_inline]] static bool isName(std::string_view name, const char (&literal)[N])
    {
        return name.size() == N - 1 && sameBytes(name.data(), literal, N - 1);
    }
    // Whether size bytes at a and b are the same: a name up to sixteen long
    // as two words that may overlap, in line rather than a call of memcmp.
    [[gnu::always_inline]] static bool sameBytes(const char* a, const char* b, std::size_t size)
    {
        const auto same = [&](auto word) {
            decltype(word) x, y, z, w;
            std::memcpy(&x, a, sizeof word);
            std::memcpy(&y, b, sizeof word);
            std::memcpy(&z, a + size - sizeof word, sizeof word);
            std::memcpy(&w, b + size - sizeof word, sizeof word);
            return ((x ^ y) | (z ^ w)) == 0;
        };
        if (size >= 8 && size <= 16) {
            return same(std::uint64_t(0));
        }
        if (size >= 4 && size < 8) {
            return same(std::uint32_t(0));
        }
        return std::memcmp(a, b, size) == 0;
    }
    struct ScannedName;
    [[gnu::always_inline]] bool quotedNameAt(const char*& p, const ScannedName& name) const
    {
#if defined(__SSE2__)
        const std::size_t size = name.quoted.size();
        if (size <= name.head.size() && std::size_t(m_end - p) > size) {
            // Sixteen bytes from p lie within the window and its slack; those past the name do not count.
            const __m128i given = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i known = _mm_loadu_si128(reinterpret_cast<const __m128i*>(name.head.data()));
            const auto equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(given, known)));
            const unsigned wanted = (1u << size) - 1;
            return (equal & wanted) == wanted && colonAfter(p, p + size);
        }
#endif
        return quotedNameAt(p, std::string_view(name.quoted));
    }
    // Whether a colon follows at q, blanks around it; if so p goes on to the value.
    [[gnu::always_inline]] static bool colonAfter(const char*& p, const char* q)
    {
        if (spacedAt<':'>(q)) {
            p = q + 2;
            return true;
        }
        blanks(q);
        if (*q != ':') {
            return false;
        }
        ++q;
        blanks(q);
        p = q;
        return true;
    }

    // The number of a property name of features read whole, given it the
    // first time; NoName past MostScannedNames, which leaves the feature to its events.
    std::uint16_t scannedNameNumber(std::string_view name)
    {
        if (const auto it = m_scannedNameNumbers.find(name); it != m_scannedNameNumbers.end()) {
            return it->second;
        }
        if (m_scannedNames.size() >= MostScannedNames) {
            return NoName;
        }
        const auto number = static_cast<std::uint16_t>(m_scannedNames.size());
        std::string quoted;
        quoted.reserve(name.size() + 2);
        quoted.append(1, '"').append(name).append(1, '"');
        ScannedName scanned {std::move(quoted), knownKeyOf(name.data(), name.size())};
        std::copy_n(scanned.quoted.data(), std::min(scanned.quoted.size(), scanned.head.size()), scanned.head.data());
        m_scannedNames.push_back(std::move(scanned));
        m_scannedNameNumbers.emplace(std::string(name), number);
        return number;
    }

    // A member's name without escapes and its colon, up to its value; if
    // so p goes on to the value. The place is passed in and out by value,
    // so that the callers' p stays in a register rather than in memory.
    [[gnu::always_inline]] bool plainName(const char*& p, std::string_view& name) const
    {
        const char* const value = plainNameEnd(p, name);
        if (!value) {
            return false;
        }
        p = value;
        return true;
    }
    // plainName's value at p: where the value starts, null for none.
    [[gnu::noinline]] const char* plainNameEnd(const char* p, std::string_view& name) const
    {
        if (*p != '"') {
            return nullptr;
        }
        bool ascii = false;
        const char* end = plainEnd(p + 1, ascii);
        if (end == m_end || *end != '"') {
            return nullptr;
        }
        name = std::string_view(p + 1, std::size_t(end - p - 1));
        p = end + 1;
        blanks(p);
        if (*p != ':') {
            return nullptr;
        }
        ++p;
        blanks(p);
        return name.size() <= std::numeric_limits<std::uint16_t>::max() && (ascii || isUtf8(name.data(), name.size()))
            ? p
            : nullptr;
    }

    // How many digits, up to eight, stand at p, and their value. Reads
    // eight bytes, which the window's slack allows at its very end.
    static int digitRun(const char* p, std::uint64_t& value)
    {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        // A byte is a digit when its high half is 3 and adding 6 keeps it so;
        // a carry out of a byte reaches only later bytes, past the first that is no digit.
        constexpr std::uint64_t Ones = 0x0101010101010101ULL;
        const std::uint64_t highs = word & (0xF0 * Ones);
        const std::uint64_t sixes = (word + 0x06 * Ones) & (0xF0 * Ones);
        const std::uint64_t others = (highs ^ (0x30 * Ones)) | (sixes ^ (0x30 * Ones));
        const int count = others == 0 ? 8 : std::countr_zero(others) / 8;
        if (count == 0) {
            value = 0;
            return 0;
        }
        // The digits' values, the first in the lowest byte; a borrow of a
        // later byte goes to still later ones. Zeros in front of them, then the
        // digits joined two, four and eight at a time.
        std::uint64_t v = (word - 0x30 * Ones) << (8 * (8 - count));
        v = v * 10 + (v >> 8);
        v = (((v & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32)))
                + (((v >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32))))
            >> 32;
        value = v;
        return count;
    }

    // A number within the doubles; if so p goes on past it. In line, so
    // that the callers' p stays out of memory. With decimal, also the
    // unit the columns keep the number in, as decimalUnit gives it.
    template<bool WithDecimal = false>
    [[gnu::always_inline]] bool plainNumber(const char*& p, double& value, std::uint32_t* decimal = nullptr) const
    {
        const char* const end = plainNumberEnd<WithDecimal>(p, value, decimal);
        if (!end) {
            return false;
        }
        p = end;
        return true;
    }

    // The unit in which the columns keep the short decimal of these digits
    // with this many of them after the point (AttributeCell::decimal), 0 when
    // the store would keep it otherwise or must look. The store takes the
    // fewest decimals that give the value back; with no zero at the end of
    // the fraction (lastZero: its last digit, read from the text, as a
    // remainder of 10 took a division) those are the text's own, as two
    // decimals this short never round to one double.
    static std::uint32_t decimalUnit(std::uint64_t digits, int fraction, bool negative, bool lastZero)
    {
        if (digits == 0 || digits >= (std::uint64_t(1) << 29) || fraction > 3 || (fraction > 0 && lastZero)) {
            return 0;
        }
        const auto mantissa = static_cast<std::int32_t>(digits);
        return std::uint32_t(negative ? -mantissa : mantissa) << 2 | std::uint32_t(fraction);
    }

    // The end of a number within the doubles at p, null for none.
    template<bool WithDecimal>
    [[gnu::always_inline]] const char* plainNumberEnd(const char* p, double& value, std::uint32_t* decimal) const
    {
        // The short decimals a map is made of are read as they are scanned,
        // as shortDecimalOf reads them; any other number is scanned, then read.
        const auto digit = [](char c) { return unsigned(c) - unsigned('0') < 10; };
        // Eight digits at a time, then one at a time for the rare longer run.
        // Past 19 digits this wraps, but a number that long is read the other way.
        const auto run = [&](const char*& q, std::uint64_t& digits) {
            const int eight = digitRun(q, digits);
            q += eight;
            int count = eight;
            if (eight == 8) {
                for (; digit(*q); ++q, ++count) {
                    digits = digits * 10 + unsigned(*q - '0');
                }
            }
            return count;
        };
        const char* q = p;
        const bool negative = *q == '-';
        q += negative ? 1 : 0;
        std::uint64_t digits = 0;
        int count = 0;
        int fraction = 0;
        // Whether the digits so far make a number: a run stops at a character
        // that is no digit, so only a leading zero is looked past, and a
        // point needs a digit after it.
        bool digitsHold = true;
        if (*q == '0') {
            ++q;
            count = 1;
            digitsHold = !digit(*q);
        } else {
            count = run(q, digits);
            digitsHold = count > 0;
        }
        if (*q == '.') {
            ++q;
            std::uint64_t decimals = 0;
            const char* from = q;
            fraction = run(q, decimals);
            digitsHold = digitsHold && fraction > 0;
            // Within 15 digits in all the two join exactly; a longer number is read the other way.
            if (fraction <= 15) {
                digits = digits * std::uint64_t(ExactPowersOfTen[fraction]) + decimals;
            }
            q = from + fraction;
        }
        // No exponent ('e' or 'E', one bit apart).
        if (digitsHold && (*q | 0x20) != 'e' && count + fraction <= 15 && q != m_end) {
            const double magnitude = fraction > 0 ? double(digits) / ExactPowersOfTen[fraction] : double(digits);
            // An integer's text reads as an integer did: "-0" is 0.
            value = negative && (digits != 0 || fraction > 0) ? -magnitude : magnitude;
            if constexpr (WithDecimal) {
                *decimal = decimalUnit(digits, fraction, negative, q[-1] == '0');
            }
            return q;
        }
        if constexpr (WithDecimal) {
            *decimal = 0;
        }
        const char* end = numberEnd(p);
        if (!end || end == m_end || std::size_t(end - p) > LongestNumber
            || !numberOf(std::string_view(p, std::size_t(end - p)), value)) {
            return nullptr;
        }
        return end;
    }

    // "properties": an object of scalars, each put on the record.
    bool directProperties(const char*& p, std::uint16_t& count)
    {
        if (*p != '{') {
            return false;
        }
        ++p;
        blanks(p);
        if (*p == '}') {
            ++p;
            return true;
        }
        // Where the name expected next is kept: the first name's place, the
        // last name's, or after a kind that kind's own, as each kind has
        // attributes of its own. The names never move (reserved at once).
        // A name some features of a kind leave out ("Name" of a node) is
        // tried first all the same and, when missing, the name after it:
        // either way the name is found without a lookup, and the
        // expectation stays for the features that give it.
        std::uint16_t* expected = &m_firstName;
        for (;;) {
            std::uint16_t number = *expected;
            bool skipped = false;
            if (number == NoName || !quotedNameAt(p, m_scannedNames[number])) {
                const std::uint16_t after = number == NoName ? NoName : m_scannedNames[number].next;
                if (after != NoName && quotedNameAt(p, m_scannedNames[after])) {
                    number = after;
                    skipped = true;
                } else {
                    std::string_view name;
                    if (!plainName(p, name)) {
                        return false;
                    }
                    number = scannedNameNumber(name);
                }
            }
            if (number == NoName || count == std::numeric_limits<std::uint16_t>::max()) {
                return false;
            }
            // A name given twice is read by its events, which keep the first
            // of a reserved member and the last of an attribute.
            if (m_scannedNames[number].seenIn == m_featureSerial) {
                return false;
            }
            m_scannedNames[number].seenIn = m_featureSerial;
            if (!skipped) {
                *expected = number;
            }
            expected = &m_scannedNames[number].next;
            ++count;
            const ScannedName& scanned = m_scannedNames[number];
            if (scanned.told) {
                append(number);
            } else {
                // Told in full the first time, as the number from then on.
                const std::string_view name(scanned.quoted.data() + 1, scanned.quoted.size() - 2);
                append(static_cast<std::uint16_t>(number | NewName), static_cast<std::uint8_t>(scanned.key),
                    static_cast<std::uint16_t>(name.size()));
                m_record.append(name);
                m_tellingNames.push_back(number);
            }
            // Its kind and value, the kind told by the value's first character.
            switch (*p) {
            case '"':
                append(static_cast<std::uint8_t>(RawValue::Text));
                if (!directString(p)) {
                    return false;
                }
                break;
            case 't':
            case 'f': {
                const bool value = *p == 't';
                if (std::memcmp(p, value ? "true" : "false", value ? 4 : 5) != 0) {
                    return false;
                }
                p += value ? 4 : 5;
                append(static_cast<std::uint8_t>(RawValue::Boolean), std::uint8_t(value));
                break;
            }
            case 'n':
                if (std::memcmp(p, "null", 4) != 0) {
                    return false;
                }
                p += 4;
                append(static_cast<std::uint8_t>(RawValue::Null));
                break;
            default: {
                double value = 0;
                std::uint32_t decimal = 0;
                if (!plainNumber<true>(p, value, &decimal)) {
                    return false;
                }
                append(static_cast<std::uint8_t>(RawValue::Number), value, decimal);
                if (scanned.key == KnownKey::Kind && value >= 0 && value < double(m_afterKind.size())) {
                    expected = &m_afterKind[std::size_t(value)];
                }
                break;
            }
            }
            const AfterMember after = afterMember(p);
            if (after == AfterMember::Fault) {
                return false;
            }
            if (after == AfterMember::Closed) {
                return true;
            }
        }
    }

    // A string value at '"', its escapes resolved, put on the record as its
    // length and bytes.
    bool directString(const char*& p)
    {
        const std::size_t lengthAt = m_record.size();
        append(std::uint32_t(0));
        const char* q = p + 1;
        for (;;) {
            const char* end = plainEnd(q);
            // The window has sixteen bytes past its end, and the record room past what it holds.
            m_record.appendPiece(q, end);
            if (end == m_end) {
                return false;
            }
            if (*end == '"') {
                p = end + 1;
                break;
            }
            if (*end != '\\') {
                return false; // a control character
            }
            if (const char replaced = simpleEscape(end[1])) {
                m_record += replaced;
                q = end + 2;
                continue;
            }
            if (end[1] != 'u') {
                return false;
            }
            if (!appendEscapedCode(end + 2, m_record)) {
                return false;
            }
            q = end + 6;
        }
        // Its encoding is checked by the reader, whose thread has time to
        // spare while this one reads a long text.
        const std::size_t length = m_record.size() - lengthAt - sizeof(std::uint32_t);
        if (length > std::numeric_limits<std::uint32_t>::max()) {
            return false;
        }
        const auto counted = static_cast<std::uint32_t>(length);
        std::memcpy(m_record.data() + lengthAt, &counted, sizeof counted);
        return true;
    }

    // "geometry": null, or an object of a "type" and "coordinates" that
    // agree, put on the record as its shape, the count of positions and
    // their coordinates.
    bool directGeometry(const char*& p)
    {
        const std::size_t shapeAt = m_record.size();
        append(static_cast<std::uint8_t>(DirectShape::None), std::uint32_t(0));
        if (*p == 'n') {
            if (std::memcmp(p, "null", 4) != 0) {
                return false;
            }
            p += 4;
            return true;
        }
        if (*p != '{') {
            return false;
        }
        ++p;
        blanks(p);
        const std::size_t coordinatesAt = m_record.size();
        DirectShape named = DirectShape::None;
        bool nested = false;
        bool seenCoordinates = false;
        for (std::size_t k = 0;; ++k) {
            std::string_view name;
            const bool expected = k == 0 ? quotedLiteralAt(p, "\"type\"", name)
                : k == 1                 ? quotedLiteralAt(p, "\"coordinates\"", name)
                                         : false;
            if (!expected && !plainName(p, name)) {
                return false;
            }
            if (isName(name, "type")) {
                if (named != DirectShape::None) {
                    return false;
                }
                if (std::memcmp(p, "\"Point\"", 7) == 0) {
                    named = DirectShape::Point;
                    p += 7;
                } else if (std::memcmp(p, "\"LineString\"", 12) == 0) {
                    named = DirectShape::Line;
                    p += 12;
                } else {
                    return false;
                }
            } else if (isName(name, "coordinates")) {
                if (seenCoordinates || !directCoordinates(p, nested)) {
                    return false;
                }
                seenCoordinates = true;
            } else {
                return false;
            }
            const AfterMember after = afterMember(p);
            if (after == AfterMember::Fault) {
                return false;
            }
            if (after == AfterMember::Closed) {
                break;
            }
        }
        const std::size_t positions = (m_record.size() - coordinatesAt) / (2 * sizeof(double));
        if (!seenCoordinates || (named == DirectShape::Point && nested)
            || (named == DirectShape::Line && (!nested || positions < 2)) || named == DirectShape::None) {
            return false;
        }
        m_record.data()[shapeAt] = static_cast<char>(named);
        const auto count = static_cast<std::uint32_t>(positions);
        std::memcpy(m_record.data() + shapeAt + 1, &count, sizeof count);
        return true;
    }

    // "coordinates": one position, or an array of them (nested).
    bool directCoordinates(const char*& p, bool& nested)
    {
        if (*p != '[') {
            return false;
        }
        ++p;
        blanks(p);
        nested = *p == '[';
        if (!nested) {
            return directPosition(p);
        }
        for (;;) {
            ++p;
            blanks(p);
            if (!directPosition(p)) {
                return false;
            }
            if (spacedAt<','>(p)) {
                p += 2;
            } else {
                blanks(p);
                if (*p == ']') {
                    ++p;
                    return true;
                }
                if (*p != ',') {
                    return false;
                }
                ++p;
                blanks(p);
            }
            if (*p != '[') {
                return false;
            }
        }
    }

    // A position's two or three numbers after its "[", up to its "]"; the
    // third, a height, is not kept.
    [[gnu::always_inline]] bool directPosition(const char*& p)
    {
        const char* const end = directPositionEnd(p);
        if (!end) {
            return false;
        }
        p = end;
        return true;
    }
    // directPosition at p: the end of the position, null for none. A call
    // of its own, with its numbers read in line.
    [[gnu::noinline]] const char* directPositionEnd(const char* p)
    {
        double xyz[3];
        for (int k = 0;; ++k) {
            if (!plainNumber(p, xyz[k])) {
                return nullptr;
            }
            if (k < 2 && spacedAt<','>(p)) {
                p += 2;
                continue;
            }
            blanks(p);
            if (*p == ']' && k >= 1) {
                ++p;
                break;
            }
            if (*p != ',' || k == 2) {
                return nullptr;
            }
            ++p;
            blanks(p);
        }
        m_record.put(xyz[0], xyz[1]);
        return p;
    }

    // An event: its kind, then its text with the text's length before it
    // (counted) or its bytes as they are, then tail's bytes.
    [[gnu::always_inline]] bool put(Op op, const char* bytes = nullptr, std::size_t size = 0, bool counted = false,
        const char* tail = nullptr, std::size_t tailSize = 0)
    {
        const std::size_t need = 1 + (counted ? sizeof(std::uint32_t) : 0) + size + tailSize;
        if (std::size_t(m_limit - m_write) < need && !nextChunk(need)) {
            return false;
        }
        *m_write++ = static_cast<char>(op);
        if (counted) {
            const auto length = static_cast<std::uint32_t>(size);
            std::memcpy(m_write, &length, sizeof length);
            m_write += sizeof length;
        }
        if (size != 0) {
            std::memcpy(m_write, bytes, size);
            m_write += size;
        }
        if (tailSize != 0) {
            std::memcpy(m_write, tail, tailSize);
            m_write += tailSize;
        }
        return true;
    }

    // Hands the chunk written so far on and takes one with room for need bytes.
    [[gnu::noinline]] bool nextChunk(std::size_t need)
    {
        if (written() != 0) {
            m_chunk.size = written();
            if (!hand(std::move(m_chunk))) {
                // The chunk is gone: nothing may be written where it was.
                m_write = m_limit = nullptr;
                return false;
            }
        }
        m_chunk = fresh(need);
        m_write = m_chunk.bytes.get();
        m_limit = m_write + m_chunk.capacity;
        return true;
    }
    std::size_t written() const
    {
        return m_chunk.bytes ? std::size_t(m_write - m_chunk.bytes.get()) : 0;
    }

    // A chunk the reader is done with, else a new one, with room for need bytes.
    Chunk fresh(std::size_t need)
    {
        Chunk chunk;
        {
            const std::lock_guard lock(m_mutex);
            // Spare chunks smaller than the chunks have grown to are let go.
            while (!m_spare.empty() && m_spare.back().capacity < std::max(need, m_nextCapacity)) {
                m_spare.pop_back();
            }
            if (!m_spare.empty()) {
                chunk = std::move(m_spare.back());
                m_spare.pop_back();
            }
        }
        if (!chunk.bytes) {
            chunk.capacity = std::max(need, m_nextCapacity);
            // Left uninitialised: the parser writes every byte the reader takes.
            chunk.bytes.reset(new char[chunk.capacity]);
            m_nextCapacity = std::min(m_nextCapacity * 2, ChunkSize);
        }
        chunk.size = 0;
        return chunk;
    }

    // Hands a written chunk to the reader; false once the reader stopped.
    bool hand(Chunk chunk)
    {
        SettleVectorState();
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_cancelled || m_waiting.size() < MostWaiting; });
        if (m_cancelled) {
            return false;
        }
        m_waiting.push_back(std::move(chunk));
        lock.unlock();
        m_changed.notify_all();
        return true;
    }

    // The next chunk for the reader; false when the parser is done and all are read.
    bool take(Chunk& chunk)
    {
        SettleVectorState();
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_waiting.empty() || m_ended; });
        if (m_waiting.empty()) {
            return false;
        }
        chunk = std::move(m_waiting.front());
        m_waiting.pop_front();
        lock.unlock();
        m_changed.notify_all();
        return true;
    }

    void give(Chunk chunk)
    {
        const std::lock_guard lock(m_mutex);
        m_spare.push_back(std::move(chunk));
    }

    // The chunk's events to reader, tell set to the parser's offset at each
    // opening; false when reader stops.
    static bool replay(const Chunk& chunk, MapReader& reader, std::size_t& tell)
    {
        const char* p = chunk.bytes.get();
        const char* end = p + chunk.size;
        while (p < end) {
            const auto op = static_cast<Op>(*p++);
            if (op == Op::StartObject || op == Op::StartArray) {
                std::uint64_t at = 0;
                std::memcpy(&at, p, sizeof at);
                p += sizeof at;
                tell = static_cast<std::size_t>(at);
                if (!(op == Op::StartObject ? reader.StartObject() : reader.StartArray())) {
                    return false;
                }
                continue;
            }
            if (op == Op::Feature) {
                std::uint32_t length = 0;
                std::memcpy(&length, p, sizeof length);
                p += sizeof length;
                std::uint64_t at = 0;
                std::memcpy(&at, p, sizeof at);
                tell = static_cast<std::size_t>(at);
                if (!reader.directFeature(p + sizeof at)) {
                    return false;
                }
                p += length;
                continue;
            }
            std::uint32_t length = 0;
            const char* text = nullptr;
            double value = 0;
            if (op >= Op::Number && op <= Op::NotUtf8Key) {
                std::memcpy(&length, p, sizeof length);
                text = p + sizeof length;
                p = text + length;
                if (op == Op::Number) {
                    std::memcpy(&value, p, sizeof value);
                    p += sizeof value;
                }
            }
            bool going = true;
            switch (op) {
            case Op::Null:
                going = reader.Null();
                break;
            case Op::False:
            case Op::True:
                going = reader.Bool(op == Op::True);
                break;
            case Op::Number:
            case Op::NumberOutOfRange:
                going = reader.number(text, length, op == Op::Number ? &value : nullptr);
                break;
            case Op::String:
            case Op::NotUtf8String:
                going = reader.string(text, length, op == Op::String);
                break;
            case Op::Key:
            case Op::NotUtf8Key:
                going = reader.key(text, length, [op] { return op == Op::Key; });
                break;
            case Op::EndObject:
                going = reader.EndObject(0);
                break;
            case Op::EndArray:
                going = reader.EndArray(0);
                break;
            default:
                break;
            }
            if (!going) {
                return false;
            }
        }
        return true;
    }

    BlockStream::Fill m_fill;
    // The text's blocks while the scanner runs.
    TextAhead* m_ahead = nullptr;
    const std::size_t m_blockBytes;
    // The window of the text: its first character, the next one, the end of
    // what is in it; the text's offset of its first character. It lies in
    // the block held, else in m_wide, else (before the first block) in m_empty.
    char* m_windowStart = nullptr;
    TextAhead::Block m_held;
    std::unique_ptr<char[]> m_wide;
    char m_empty[WindowSlack + 1] = {};
    std::size_t m_capacity;
    const char* m_pos = nullptr;
    char* m_end = nullptr;
    std::size_t m_offset = 0;
    bool m_textEnded = false;
    // A string with escapes, resolved.
    std::string m_text;
    // Whether the last name was "features", and whether the array at depth 1 is the features.
    bool m_keyIsFeatures = false;
    bool m_inFeatures = false;
    // The event of a feature read whole, as it is read.
    RawBytes m_record;
    // Property names of the features read whole, each with the name that
    // followed it last: a map's features give the same few names in the
    // same order, so the next name is mostly known before it is read.
    struct ScannedName
    {
        // With its quotes, as the text gives it; its first sixteen bytes, zeros past its end.
        std::string quoted;
        KnownKey key = KnownKey::Other;
        std::array<char, 16> head {};
        // Whether a record on the tape gave it in full.
        bool told = false;
        std::uint16_t next = NoName;
        // The last feature read whole that gave it (m_featureSerial).
        std::uint32_t seenIn = 0;
    };
    std::vector<ScannedName> m_scannedNames;
    std::unordered_map<std::string, std::uint16_t, TextHash, std::equal_to<>> m_scannedNameNumbers;
    std::uint16_t m_firstName = NoName;
    // Counts the features tried whole, so that a name given twice in one is found.
    std::uint32_t m_featureSerial = 0;
    // The first name after a kind, by the kind's number.
    std::array<std::uint16_t, 256> m_afterKind = noNames();
    static constexpr std::array<std::uint16_t, 256> noNames()
    {
        std::array<std::uint16_t, 256> names {};
        names.fill(NoName);
        return names;
    }
    // The names the record being made gives in full.
    std::vector<std::uint16_t> m_tellingNames;
    // The chunk being written, as long as it may be; where the next event goes.
    Chunk m_chunk;
    std::size_t m_nextCapacity = FirstChunkSize;
    char* m_write = nullptr;
    char* m_limit = nullptr;
    rapidjson::ParseResult m_result;
    std::exception_ptr m_failure;
    std::thread m_parser;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Chunk> m_waiting;
    std::vector<Chunk> m_spare;
    bool m_cancelled = false;
    bool m_ended = false;
};

// Texts shorter than this the recursive parser reads on the calling thread:
// starting a thread and handing the tape over cost more than the overlap of
// parsing and building saves.
constexpr std::size_t LeastTapedSize = std::size_t(1) << 18;

// The document of the text of size bytes that fromStart hands out from its
// start, each pass into a map newMap makes, read again when the recursive
// parser would nest too deep or finds no JSON, or when a string is no UTF-8.
// afterPass raises when the text could not be read.
MapFileContents readDocument(const QString& sourceName, const NewMapModel& newMap, std::size_t size,
    const std::function<BlockStream::Fill()>& fromStart, const MapReader::Locate& locate,
    const std::function<void()>& afterPass)
{
    enum class Pass { Iterative, Checking };
    Pass pass = Pass::Iterative;
    if (size < LeastTapedSize) {
        // The recursive parser first, here.
        BlockStream stream(fromStart(), size);
        MapReader reader(
            sourceName, newMap(), [&] { return stream.Tell(); }, locate, true);
        rapidjson::Reader parser;
        const rapidjson::ParseResult result = parser.Parse<RecursiveParseFlags>(stream, reader);
        afterPass();
        if (reader.stoppedAtBadEncoding()) {
            pass = Pass::Checking;
        } else if (!result.IsError()) {
            return reader.finish();
        }
    } else {
        // The recursive parser first, on a thread of its own.
        TapedPass taped(fromStart(), size);
        std::size_t tell = 0;
        // A fault's place is looked up in the text, which the parser must have let go of.
        const MapReader::Locate stopThenLocate = [&](std::size_t offset) {
            taped.stop();
            return locate(offset);
        };
        MapReader reader(
            sourceName, newMap(), [&] { return tell; }, locate ? stopThenLocate : locate, true);
        reader.makePagesAhead();
        const rapidjson::ParseResult result = taped.run(reader, tell);
        afterPass();
        if (reader.stoppedAtBadEncoding()) {
            pass = Pass::Checking;
        } else if (!result.IsError()) {
            return reader.finish();
        }
    }
    rapidjson::Reader parser;
    for (;;) {
        BlockStream stream(fromStart(), size);
        MapReader reader(
            sourceName, newMap(), [&] { return stream.Tell(); }, locate, false);
        const rapidjson::ParseResult result = pass == Pass::Iterative
            ? parser.Parse<ParseFlags>(stream, reader)
            : parser.Parse<CheckingParseFlags>(stream, reader);
        afterPass();
        if (reader.stoppedAtBadEncoding() && pass != Pass::Checking) {
            pass = Pass::Checking;
            continue;
        }
        if (result.IsError()) {
            failAt(sourceName, notJsonText(result.Code(), locate(result.Offset())));
        }
        return reader.finish();
    }
}

} // namespace

MapFileContents parseMapText(QByteArray text, const QString& sourceName, const NewMapModel& newMap)
{
    // Editors on Windows start a UTF-8 file with a byte-order mark, which JSON does not know.
    const qsizetype skip = text.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    const char* begin = text.constData() + skip;
    const auto size = static_cast<std::size_t>(text.size() - skip);
    // The text handed to a stream a block at a time from its start.
    const auto fromStart = [begin, size] {
        return [begin, size, taken = std::size_t(0)](char* block, std::size_t room) mutable {
            const std::size_t count = std::min(room, size - taken);
            std::memcpy(block, begin + taken, count);
            taken += count;
            return count;
        };
    };
    const auto locate = [&](std::size_t offset) { return lineAndColumn(begin, offset); };
    return readDocument(sourceName, newMap, size, fromStart, locate, [] {});
}

MapFileContents readMapModel(const QString& fileName, const NewMapModel& newMap)
{
    const QByteArray path = QFile::encodeName(fileName);
    auto cannotRead = [&](int error) {
        failAt(fileName, QStringLiteral("не удаётся прочитать: ") + SystemErrorText(error, FileAccess::Read));
    };
    // Only a file is read: a device or a pipe would be read without end.
    struct stat status
    {
    };
    if (::stat(path.constData(), &status) != 0) {
        cannotRead(errno);
    }
    if (!S_ISREG(status.st_mode)) {
        failAt(fileName,
            S_ISDIR(status.st_mode) ? QStringLiteral("не удаётся прочитать: это папка")
                                    : QStringLiteral("не удаётся прочитать: это не обычный файл"));
    }
    std::FILE* file = std::fopen(path.constData(), "rb");
    if (!file) {
        cannotRead(errno);
    }
    const auto closeFile = qScopeGuard([file] { std::fclose(file); });
    char bom[3] = {};
    const std::size_t got = std::fread(bom, 1, 3, file);
    if (!(got == 3 && std::memcmp(bom, "\xEF\xBB\xBF", 3) == 0)) {
        std::rewind(file);
    }
    const long start = std::ftell(file);
    // Blocks as large as the stream's go past stdio's buffer, straight from the file.
    const auto fromStart = [file, start] {
        std::fseek(file, start, SEEK_SET);
        return [file](char* block, std::size_t room) { return std::fread(block, 1, room, file); };
    };
    // Where a fault lies: the lines before it counted again from the start.
    auto locate = [&](std::size_t offset) {
        std::fseek(file, start, SEEK_SET);
        std::pair<qsizetype, qsizetype> place {1, 1};
        for (std::size_t i = 0; i < offset; ++i) {
            const int c = std::fgetc(file);
            if (c == EOF) {
                break;
            }
            if (c == '\n') {
                ++place.first;
                place.second = 1;
            } else if ((c & 0xC0) != 0x80) {
                ++place.second;
            }
        }
        return place;
    };
    return readDocument(fileName, newMap, std::size_t(status.st_size), fromStart, locate, [&] {
        if (std::ferror(file)) {
            cannotRead(errno);
        }
    });
}
