#pragma once

// The features of a map held in columns, so that a map of millions of
// features costs a few dozen bytes each rather than an object and a list of
// named variants apiece. A feature is a row number (its index, in the order
// features were added); the map hands out a Feature object for a row only
// when someone asks for one.
//
//   ids                             none while they count up from the first
//                                   row's, else one a row
//   class                           two bytes a row: one of the map's few
//                                   classes (kind, layer, schema, shape)
//   selected                        one bit a row
//   pointStart                      the row's run in one array of positions,
//                                   up to the next row's start (two bytes a
//                                   row from a base for each 64 rows); a run
//                                   whose length changed lies elsewhere
//   valueStart                      the row's attributes: its schema lists the
//                                   names, types and widths in order, the values
//                                   lie in one array of 4-byte units from
//                                   valueStart, a value in as few as it needs
//   links / captions                a 16-byte record for each caption row:
//                                   text (UTF-8 in one text pool), index,
//                                   counts, and the next caption of its owner,
//                                   the last naming the owner; the owner's id
//                                   is the owner row's, and what does not fit
//                                   the record lies beside it
//
// Rows that share their attribute names in one order (every pipe of a file)
// share one schema; a schema grows into another by one name (a transition
// kept for the next row that does the same), so reading needs no search.
// Texts (attribute texts, caption texts) live as UTF-8 in one pool: a file's
// bytes go in and out without conversion.

#include "host/map/Column.h"
#include "platform/com/OleAuto.h"
#include "platform/core/Exception.h"

#include <QHash>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// A change of a map's contents that breaks a rule of the map (an id used twice).
TV_DECLARE_EXCEPTION(EMapError, Exception);

enum class FeatureShape { None, Point, Line };

// A feature's positions, as a view into the map's columns. Valid until the
// feature's geometry changes or a feature is added.
//
// A row's positions are kept in 4-byte units: as two whole numbers of a
// power of ten each where both coordinates of every point are such numbers
// that give back the very same doubles (the short decimals maps are drawn
// in), else as the doubles themselves.
class PointSpan
{
public:
    // How a run of positions is held: the doubles, or whole numbers of
    // 10^-(scale - 1).
    enum Scale : std::uint8_t { Doubles = 0, MaxScale = 5 };

    class const_iterator
    {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = QPointF;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = QPointF;

        const_iterator() = default;
        const_iterator(const std::uint32_t* units, std::uint8_t scale, qsizetype i)
            : m_units(units)
            , m_i(i)
            , m_scale(scale)
        {
        }
        QPointF operator*() const { return decode(m_units, m_scale, m_i); }
        const_iterator& operator++()
        {
            ++m_i;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator was = *this;
            ++m_i;
            return was;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.m_i == b.m_i; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return a.m_i - b.m_i; }

    private:
        const std::uint32_t* m_units = nullptr;
        qsizetype m_i = 0;
        std::uint8_t m_scale = Doubles;
    };

    PointSpan() = default;
    PointSpan(const std::uint32_t* units, qsizetype size, std::uint8_t scale)
        : m_units(units)
        , m_size(size)
        , m_scale(scale)
    {
    }
    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    QPointF at(qsizetype i) const { return decode(m_units, m_scale, i); }
    QPointF operator[](qsizetype i) const { return at(i); }
    QPointF first() const { return at(0); }
    QPointF last() const { return at(m_size - 1); }
    const_iterator begin() const { return {m_units, m_scale, 0}; }
    const_iterator end() const { return {m_units, m_scale, m_size}; }
    QList<QPointF> toList() const
    {
        QList<QPointF> list;
        list.reserve(m_size);
        for (qsizetype i = 0; i < m_size; ++i) {
            list.append(at(i));
        }
        return list;
    }
    // Units a point takes held so.
    static constexpr std::uint32_t unitsPerPoint(std::uint8_t scale) { return scale == Doubles ? 4 : 2; }
    std::uint8_t scale() const { return m_scale; }
    const std::uint32_t* units() const { return m_units; }
    static QPointF decode(const std::uint32_t* units, std::uint8_t scale, qsizetype i)
    {
        if (scale == Doubles) {
            double xy[2];
            std::memcpy(xy, units + 4 * i, sizeof xy);
            return {xy[0], xy[1]};
        }
        const auto x = static_cast<std::int32_t>(units[2 * i]);
        const auto y = static_cast<std::int32_t>(units[2 * i + 1]);
        if (scale == 1) {
            return {double(x), double(y)};
        }
        const double divisor = Divisors[scale - 1];
        return {x / divisor, y / divisor};
    }
    // The scale that holds every point exactly, Doubles for none; and the
    // units of the points held at that scale.
    static std::uint8_t scaleFor(const QPointF* points, qsizetype count);
    static void encode(const QPointF* points, qsizetype count, std::uint8_t scale, std::uint32_t* units);

    friend bool operator==(const PointSpan& a, const QList<QPointF>& b) { return a.equals(b); }
    friend bool operator==(const PointSpan& a, const PointSpan& b) { return a.equals(b); }

private:
    static constexpr double Divisors[MaxScale] = {1, 10, 100, 1000, 10000};

    template<class Points> bool equals(const Points& other) const
    {
        if (m_size != other.size()) {
            return false;
        }
        for (qsizetype i = 0; i < m_size; ++i) {
            if (at(i) != other.at(i)) {
                return false;
            }
        }
        return true;
    }

    const std::uint32_t* m_units = nullptr;
    qsizetype m_size = 0;
    std::uint8_t m_scale = Doubles;
};

// A raw attribute value as the columns keep it: the type and one cell.
struct AttributeCell
{
    enum Type : std::uint8_t { Empty, Null, Boolean, Real, Integer, Text, Variant };

    AttributeCell() = default;
    AttributeCell(Type type, std::uint64_t cell, std::uint32_t decimal = 0)
        : type(type)
        , decimal(decimal)
        , cell(cell)
    {
    }

    Type type = Empty;
    // For a Real read from a short decimal, the reader may know the unit
    // the columns keep it in (FeatureStore's DecimalCell), which spares the
    // store its search for the decimals; 0 when not known. The store gives
    // it with every cell it keeps so, and a writer spells the decimal from
    // it. It lies in what would be padding: cells are gathered by the million.
    std::uint32_t decimal = 0;
    std::uint64_t cell = 0;
};
static_assert(sizeof(AttributeCell) == 16);

// Whoever watches a store's selection: told after each change of it. A
// watcher stops when the handle watch() gave is released, also after the
// store died.
class SelectionWatchers
{
public:
    std::shared_ptr<void> watch(std::function<void()> watcher)
    {
        if (!m_list) {
            m_list = std::make_shared<List>();
        }
        const std::uint64_t id = ++m_lastId;
        m_list->emplace_back(id, std::move(watcher));
        return std::shared_ptr<void>(nullptr, [list = std::weak_ptr<List>(m_list), id](void*) {
            if (const std::shared_ptr<List> alive = list.lock()) {
                std::erase_if(*alive, [id](const auto& entry) { return entry.first == id; });
            }
        });
    }
    void tell() const
    {
        if (!m_list) {
            return;
        }
        for (std::size_t i = 0; i < m_list->size(); ++i) {
            (*m_list)[i].second();
        }
    }

private:
    using List = std::vector<std::pair<std::uint64_t, std::function<void()>>>;
    std::shared_ptr<List> m_list;
    std::uint64_t m_lastId = 0;
};

class FeatureStore
{
public:
    using Row = std::int32_t;

    // Hears every change of an attribute or a caption's text made while the
    // map is open (not the reader's), so that an undo journal can keep what
    // puts it back. Told before the caption changes, after the attribute has.
    class Recorder
    {
    public:
        virtual ~Recorder() = default;
        virtual void attributeChanged(Row row, const QString& name, const OleVariant& old) = 0;
        virtual void captionChanging(Row row) = 0;
        // Told before any caption's state changes (captionMarks): a caption
        // written, or the first written after the inputs changed, which
        // turns the others written before stale.
        virtual void captionsMarking() { }
        // Whether a command runs whose changes are kept, so that
        // discardRunning can put them back.
        virtual bool keepsRunningCommand() const { return false; }
        // Puts back what the running command has changed so far and keeps
        // none of it; false when no command's changes are kept.
        virtual bool discardRunning() { return false; }
    };
    // How a caption's text came: read with the map and no result (made
    // empty, or read so), written by a command (or read as the result of the
    // inputs read) since the inputs last changed, or written before they did.
    enum class CaptionState : std::uint8_t { Read, Written, Stale };

    static constexpr Row NoRow = -1;
    // Texts beyond this many bytes are kept as variants rather than in the pool.
    static constexpr std::size_t MaxPooledText = (1u << 24) - 1;
    // Distinct attribute names a map may use.
    static constexpr std::size_t MaxNames = 65535;
    // Rows a map may hold.
    static constexpr std::size_t MaxRows = 0x7FFFFFF0;

    FeatureStore();
    // Tells the text loans' holders before the texts go.
    ~FeatureStore();
    // A loan holds the store's address.
    FeatureStore(const FeatureStore&) = delete;
    FeatureStore& operator=(const FeatureStore&) = delete;

    qsizetype size() const { return static_cast<qsizetype>(m_valueStart.size()); }
    // A new row with these positions; the caller keeps ids unique. Raises
    // EMapError past MaxRows.
    Row append(std::int32_t id, std::int32_t kind, std::uint16_t layerSlot, const QPointF* points, qsizetype count);
    // Gives back what the columns reserved beyond their rows (after reading a map).
    void squeeze();
    // Where the next rows' values go, column by column, as far as each
    // column's room reaches (its start and bytes to f): rows times what a
    // row took so far. A reader has those pages made beforehand elsewhere.
    template<class F> void forEachNextBytes(std::size_t rows, F&& f) const
    {
        const auto count = static_cast<std::size_t>(size());
        if (count == 0) {
            return;
        }
        const auto ahead = [&](const auto& column) { return column.size() * rows / count + 64; };
        const auto give = [&](const auto&... columns) { (f(columns.nextBytes(ahead(columns))), ...); };
        give(m_ids, m_classOf, m_points, m_values, m_links, m_captions, m_pool);
        m_pointStart.forEachNextBytes(rows, f);
        m_valueStart.forEachNextBytes(rows, f);
    }

    // Room made at once for rows more caption rows (of a point each) and
    // textBytes more bytes of texts, as the columns would grow for them one
    // by one; then where those go, column by column, as forEachNextBytes
    // gives it. A writer of many captions has those pages made beforehand
    // elsewhere.
    template<class F> void prepareCaptionRows(std::size_t rows, std::size_t textBytes, F&& f)
    {
        reserveCaptionRows(rows, textBytes);
        if (!m_denseIds) {
            f(m_ids.nextBytes(rows));
        }
        f(m_classOf.nextBytes(rows));
        f(m_links.nextBytes(rows));
        f(m_captions.nextBytes(rows));
        f(m_points.nextBytes(rows * PointSpan::unitsPerPoint(PointSpan::Doubles)));
        f(m_pool.nextBytes(textBytes));
        f(m_selected.nextBytes(rows / 64 + 1));
        m_pointStart.forEachNextBytes(rows, f);
        m_valueStart.forEachNextBytes(rows, f);
    }

    std::int32_t id(Row row) const { return m_denseIds ? static_cast<std::int32_t>(m_firstId + row) : m_ids[row]; }
    // While every row's id is the first row's plus the row, an id tells its
    // row without a table: rowOfCountingId gives it (NoRow for none).
    bool idsCountUp() const { return m_denseIds; }
    Row rowOfCountingId(std::int32_t id) const
    {
        const std::int64_t row = std::int64_t(id) - m_firstId;
        return row >= 0 && row < size() ? static_cast<Row>(row) : NoRow;
    }
    std::int32_t kind(Row row) const { return rowClass(row).kind; }
    std::uint16_t layerSlot(Row row) const { return rowClass(row).layer; }
    void setLayerSlot(Row row, std::uint16_t slot);

    FeatureShape shape(Row row) const { return shape(row, points(row)); }
    // The same of a row whose points(row) the caller has at hand.
    FeatureShape shape(Row row, const PointSpan& points) const { return shapeOf(rowClass(row), points); }
    PointSpan points(Row row) const { return pointsOf(row, rowClass(row)); }
    // A row's kind, shape and positions, its class looked up once: for a
    // reader of every row whole (the map's writer).
    struct Outline
    {
        std::int32_t kind;
        FeatureShape shape;
        PointSpan points;
    };
    Outline outline(Row row) const
    {
        const RowClass& c = rowClass(row);
        const PointSpan points = pointsOf(row, c);
        return {c.kind, shapeOf(c, points), points};
    }
    // Replaces the row's positions (none for no shape).
    void setPoints(Row row, FeatureShape shape, const QPointF* points, qsizetype count);
    QRectF bounds(Row row) const;
    double distanceTo(Row row, const QPointF& point) const;
    QPointF anchor(Row row) const;

    bool isSelected(Row row) const { return (m_selected[std::size_t(row) / 64] >> (row % 64) & 1) != 0; }
    void setSelected(Row row, bool selected)
    {
        setSelectedWithin(row, selected);
        selectionChanged();
    }
    // Selects or unselects many rows as one change of the selection: each
    // row with setSelectedWithin, then selectionChanged once, so that the
    // watchers hear of it once however many rows it took.
    void setSelectedWithin(Row row, bool selected)
    {
        const std::uint64_t bit = std::uint64_t(1) << (row % 64);
        std::uint64_t& word = m_selected[std::size_t(row) / 64];
        word = selected ? word | bit : word & ~bit;
    }
    void selectionChanged()
    {
        ++m_selectionRevision;
        m_selectionWatchers.tell();
    }
    void clearSelection();
    // Counts changes of the selection, so that a watcher looks again only after one.
    std::uint64_t selectionRevision() const { return m_selectionRevision; }
    // Calls Watcher after each change of the selection (a change of many
    // rows made as one, setSelectedWithin, calls it once) until the handle
    // is released.
    std::shared_ptr<void> watchSelection(std::function<void()> watcher)
    {
        return m_selectionWatchers.watch(std::move(watcher));
    }

    // Attribute names: an id for each distinct name. Raises EMapError past MaxNames.
    std::uint16_t nameId(const QString& name);
    std::uint16_t nameIdUtf8(std::string_view name);
    // -1 when no row has used the name.
    int findName(const QString& name) const;
    const QString& name(std::uint16_t id) const { return m_names[id]; }
    std::string_view nameUtf8(std::uint16_t id) const { return m_namesUtf8[id]; }
    // How many names there are: their ids run from 0.
    std::size_t nameCount() const { return m_namesUtf8.size(); }

    // The row's attributes in order.
    int attributeCount(Row row) const { return static_cast<int>(m_schemas[schemaOf(row)].slots.size()); }
    std::uint16_t attributeName(Row row, int k) const { return m_schemas[schemaOf(row)].slots[k].name; }
    AttributeCell attributeCell(Row row, int k) const
    {
        const Slot& slot = m_schemas[schemaOf(row)].slots[k];
        const std::uint32_t* at = m_values.data() + m_valueStart[row] + slot.offset;
        return {slot.type, cellAt(slot.storage, at), slot.storage == DecimalCell ? at[0] : 0};
    }
    // f(name, cell) for each of the row's attributes in order, as
    // attributeName and attributeCell give them: the row's schema and
    // values are looked up once, for a reader of every attribute of many rows.
    template<class F> void forEachAttribute(Row row, F&& f) const { eachAttribute<true>(row, f); }
    // The same for a reader that spells a short decimal from its unit (the
    // cell's decimal, where it is not 0) and needs not its double: the cell
    // of such a unit is left 0, the double of a unit of 0, which spares a
    // division a value.
    template<class F> void forEachAttributeUnits(Row row, F&& f) const { eachAttribute<false>(row, f); }
    // The position of a name among the row's attributes; -1 when it has none.
    int attributePosition(Row row, int nameId) const;
    // The row's attribute of the name; an empty cell when it has none.
    AttributeCell attributeCell(Row row, const QString& name) const;
    OleVariant attribute(Row row, const QString& name) const;
    OleVariant attributeValue(Row row, int k) const { return variantOf(attributeCell(row, k)); }
    void setAttribute(Row row, const QString& name, const OleVariant& value);
    // Gives a row without attributes its attributes at once (the reader's way):
    // names and cells in order, each name once.
    void setAttributes(Row row, std::span<const std::uint16_t> names, std::span<const AttributeCell> cells);

    // A cell of a text in UTF-8; Variant for one too long for the pool.
    AttributeCell textCell(std::string_view utf8);
    AttributeCell variantCell(const OleVariant& value);
    AttributeCell cellOf(const OleVariant& value);
    OleVariant variantOf(const AttributeCell& cell) const;
    std::string_view textOf(const AttributeCell& cell) const;
    const OleVariant& extraOf(const AttributeCell& cell) const { return m_extras[cell.cell]; }

    // Captions: rows of the caption kinds.
    std::size_t captionCount() const { return m_captions.size(); }
    bool isCaption(Row row) const { return (rowClass(row).flags & CaptionRow) != 0; }
    // Makes the row a caption of owner (a row, or NoRow for an owner the map
    // lacks) with the index; the map checks the rules.
    void setCaption(Row row, std::int32_t ownerId, Row owner, std::int32_t index);
    std::int32_t captionOwnerId(Row row) const;
    std::int32_t captionIndex(Row row) const
    {
        const Caption& c = captionRow(row);
        return c.index != WideIndex ? c.index : wideCaption(row).index;
    }
    // The caption row of owner's caption of index; NoRow without.
    Row caption(Row owner, std::int32_t index) const;
    // Hints for a writer of many captions of owners all over the map, each
    // given for a few owners before their captions are written, so that
    // their misses of the cache overlap: the owner's link to its first
    // caption; then (once that is in) its first caption's record, or where
    // the owner's positions start; then (once those are in) the caption of
    // index's text, or the positions a new one would be placed beside.
    void prefetchCaptions(Row owner) const { __builtin_prefetch(m_links.data() + owner); }
    void prefetchFirstCaption(Row owner) const
    {
        const Row first = m_links[owner];
        if (first < 0 || isCaption(owner)) {
            m_pointStart.prefetch(std::size_t(owner));
            return;
        }
        // A caption row read with its owner lies beside it, its link within the owner's line.
        __builtin_prefetch(m_captions.data() + std::uint32_t(m_links[first]));
    }
    // Answers the caption it found (NoRow for none), as caption() would.
    Row prefetchCaption(Row owner, std::int32_t index) const;
    // The captions of owner in the order they were linked.
    template<class F> void forEachCaption(Row owner, F&& f) const
    {
        for (Row c = firstCaption(owner); c >= 0; c = captionRow(c).next) {
            f(c);
        }
    }
    QString captionText(Row row) const;
    std::string_view captionTextUtf8(Row row) const;
    // A caption written while the map is open (setCaptionText; the reader
    // uses setCaptionTextUtf8) is a result of the network: it goes stale when
    // an input changes after it, until it is written again.
    void setCaptionText(Row row, QStringView text);
    void setCaptionTextUtf8(Row row, std::string_view text);
    // setCaptionText's text in UTF-8, for a text written to many captions
    // (writeCaptionTextUtf8): encoded once rather than once a caption.
    static std::string captionUtf8(QStringView text);
    // What setCaptionText does, the text given in UTF-8.
    void writeCaptionTextUtf8(Row row, std::string_view text)
    {
        placeCaptionText(row, text, 0);
        markWritten(row);
    }
    CaptionState captionState(Row row) const
    {
        return isCaptionStale(row)           ? CaptionState::Stale
            : hasBit(m_writtenCaptions, row) ? CaptionState::Written
                                             : CaptionState::Read;
    }
    // Puts back a caption's text as it was, in the state it was in.
    void restoreCaptionText(Row row, std::string_view text, CaptionState state);
    // Puts back a caption's text alone: its state comes back with the
    // marks (restoreCaptionMarks).
    void restoreCaptionText(Row row, std::string_view text);
    // Every caption's state as it stands: those written since the inputs
    // last changed (at revision writtenAt), those written before, a bit a
    // row. An undo puts them back with the inputs' revision, so that the
    // labels are current, stale or as read exactly as they were.
    struct CaptionMarks
    {
        std::vector<std::uint64_t> written;
        std::vector<std::uint64_t> stale;
        std::uint64_t writtenAt = 0;
    };
    CaptionMarks captionMarks() const { return {m_writtenCaptions, m_staleCaptions, m_writtenAt}; }
    void restoreCaptionMarks(const CaptionMarks& marks);
    // The inputs as they were at revision (inputRevision), their changes
    // undone: the captions written then are current again. A change after
    // it gets a revision none had before.
    void restoreInputRevision(std::uint64_t revision) { m_inputRevision = revision; }
    // Null for none; the recorder outlives its being set.
    void setRecorder(Recorder* recorder) { m_recorder = recorder; }
    Recorder* recorder() const { return m_recorder; }
    bool isCaptionStale(Row row) const
    {
        return hasBit(m_staleCaptions, row) || (hasBit(m_writtenCaptions, row) && m_inputRevision != m_writtenAt);
    }
    // The captions as a map file gives them: each one with a text is a
    // result of the inputs as they are now, current until one changes, but
    // those of stale, which were stale when the file was written.
    void settleReadCaptions(std::span<const Row> stale);
    // Whether any caption is stale.
    bool hasStaleCaptions() const
    {
        auto any = [](const std::vector<std::uint64_t>& bits) {
            return std::any_of(bits.begin(), bits.end(), [](std::uint64_t word) { return word != 0; });
        };
        return any(m_staleCaptions) || (m_inputRevision != m_writtenAt && any(m_writtenCaptions));
    }

    // Counts of changes: of what a map file holds (not the selection), and of
    // the attributes and positions of features that are not captions (the
    // network's inputs). A write of the value already held counts none.
    std::uint64_t revision() const { return m_revision; }
    // Of those, the caption texts written: revision() less this counts what
    // added, moved or relinked a row or changed its attributes.
    std::uint64_t captionTextRevision() const { return m_captionTextRevision; }
    std::uint64_t inputRevision() const { return m_inputRevision; }
    // Counts a change of the row that is not one of its columns: the row
    // left its layer or came back to it.
    void countRowChange(Row row) { changeInput(row); }
    int textWriteCount(Row row) const
    {
        const Caption& c = captionRow(row);
        return c.writes != WideCount ? int(c.writes) : wideCaption(row).writes;
    }
    int arrangeCount(Row row) const
    {
        const Caption& c = captionRow(row);
        return c.arranges != WideCount ? int(c.arranges) : wideCaption(row).arranges;
    }
    void countArrange(Row row);

    // Lends the pool's texts to a holder of places in it (offsets from
    // textBase(), which moves as the pool grows) instead of copies: while a
    // loan is out no attribute text is written over in place, a rewritten
    // one takes new bytes; and before the store goes, ending is called once
    // on each loan, so that its holder copies what it keeps. Caption texts
    // are rewritten in place all the same: they are not for loan. The loan
    // ends when the handle is released.
    std::shared_ptr<void> lendTexts(std::function<void()> ending);
    const char* textBase() const { return m_pool.data(); }

    // Bytes held, for what the benchmarks report.
    std::size_t memoryUse() const;
    // The bytes the text pool has handed out, whether a text still holds them or not.
    std::size_t textPoolSize() const { return m_pool.size(); }

private:
    // How a cell is held: nothing for a zero, one unit for a cell below 2^32
    // or a real that is a short decimal, two units for the rest.
    enum Storage : std::uint8_t { ZeroCell, NarrowCell, DecimalCell, WideCell };
    struct Slot
    {
        std::uint16_t name;
        AttributeCell::Type type;
        Storage storage;
        // In units from the row's first.
        std::uint32_t offset;
    };
    struct Schema
    {
        std::vector<Slot> slots;
        std::uint32_t units = 0;
    };
    // A decimal unit: a 30-bit mantissa over 10 to the power of the low two bits.
    static constexpr double DecimalScales[4] = {1, 10, 100, 1000};
    static std::uint64_t cellAt(Storage storage, const std::uint32_t* at)
    {
        switch (storage) {
        case ZeroCell:
            return 0;
        case NarrowCell:
            return at[0];
        case DecimalCell:
            return std::bit_cast<std::uint64_t>(double(std::int32_t(at[0]) >> 2) / DecimalScales[at[0] & 3]);
        case WideCell:
            break;
        }
        return at[0] | std::uint64_t(at[1]) << 32;
    }
    template<bool DecimalDoubles, class F> void eachAttribute(Row row, F& f) const
    {
        const std::vector<Slot>& slots = m_schemas[schemaOf(row)].slots;
        if (slots.empty()) {
            return;
        }
        const std::uint32_t* values = m_values.data() + m_valueStart[row];
        for (const Slot& slot : slots) {
            const std::uint32_t* at = values + slot.offset;
            if (!DecimalDoubles && slot.storage == DecimalCell) {
                f(slot.name, AttributeCell(slot.type, 0, at[0]));
                continue;
            }
            f(slot.name, AttributeCell(slot.type, cellAt(slot.storage, at), slot.storage == DecimalCell ? at[0] : 0));
        }
    }
    // Appends the cell's units to out; returns how it is held.
    static Storage encodeCell(const AttributeCell& cell, std::vector<std::uint32_t>& out);
    // A caption's index, counts and text length fit in the record all but
    // always; once one does not, the record's index says WideIndex and the
    // index, counts, length and room of the text lie in m_wideCaptions, as
    // does the owner's id (else the owner row's, or 0 for no owner row).
    static constexpr std::uint16_t WideIndex = 0xFFFF;
    static constexpr std::uint8_t WideCount = 0xFF;
    static constexpr std::uint16_t WideLength = 0xFFFF;
    // Sixteen bytes: a million-node network has three million captions.
    struct Caption
    {
        // The text's offset in the pool, 40 bits in two parts so that the
        // record packs in 4-byte fields.
        std::uint32_t offsetLow;
        std::uint8_t offsetHigh;
        // The bytes the text's place holds beyond its length (at most 255):
        // a shorter text written there leaves room for a longer one again.
        std::uint8_t spare;
        std::uint16_t length;
        // The owner's next caption row; the owner's last caption names the
        // owner instead, as ownerEnd(owner) (NoRow for no owner row).
        Row next;
        std::uint16_t index;
        std::uint8_t writes;
        std::uint8_t arranges;

        bool wide() const { return index == WideIndex; }
        std::uint64_t offset() const { return offsetLow | std::uint64_t(offsetHigh) << 32; }
        void setOffset(std::uint64_t offset)
        {
            offsetLow = static_cast<std::uint32_t>(offset);
            offsetHigh = static_cast<std::uint8_t>(offset >> 32);
        }
    };
    static_assert(sizeof(Caption) == 16);
    static constexpr Row ownerEnd(Row owner) { return owner >= 0 ? -2 - owner : NoRow; }
    struct WideCaption
    {
        std::int32_t ownerId = 0;
        std::int32_t index = 0;
        std::int32_t writes = 0;
        std::int32_t arranges = 0;
        std::uint32_t length = 0;
        std::uint32_t room = 0;
    };
    struct TransparentHash
    {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };

    // What rows have in common: the kind, layer, schema and the way the
    // positions are held. A map has a few dozen; each row names its own.
    // The flags' top bits hold the scale of the row's positions.
    enum RowFlag : std::uint8_t {
        LineShape = 1,
        PointsElsewhere = 2,
        CaptionRow = 4,
        ScaleShift = 3,
        ScaleBits = 0x38
    };
    struct RowClass
    {
        std::int32_t kind = 0;
        std::uint32_t schema = 0;
        std::uint16_t layer = 0;
        std::uint8_t flags = 0;
        friend bool operator==(const RowClass&, const RowClass&) = default;
    };
    static std::uint8_t pointScale(const RowClass& c) { return (c.flags & ScaleBits) >> ScaleShift; }
    struct RowClassHash
    {
        std::size_t operator()(const RowClass& c) const
        {
            const std::uint64_t a = std::uint64_t(std::uint32_t(c.kind)) << 32 | c.schema;
            return std::hash<std::uint64_t>()(a * 0x9E3779B97F4A7C15ull ^ (std::uint64_t(c.layer) << 8 | c.flags));
        }
    };
    // A row's class past the first 65535 lies in m_wideClassOf.
    static constexpr std::uint16_t WideClass = 0xFFFF;
    const RowClass& rowClass(Row row) const
    {
        const std::uint16_t c = m_classOf[row];
        return m_classes[c != WideClass ? c : wideClassOf(row)];
    }
    std::uint32_t schemaOf(Row row) const { return rowClass(row).schema; }
    std::uint32_t wideClassOf(Row row) const;
    std::uint32_t classId(const RowClass& rowClass);
    static std::size_t recentClassSlot(const RowClass& c)
    {
        const std::uint32_t mixed = (std::uint32_t(c.kind) * 0x9E3779B1u) ^ (c.schema * 0x85EBCA77u)
            ^ (std::uint32_t(c.layer) << 8 | c.flags) * 0xC2B2AE3Du;
        return mixed >> (32 - RecentClassBits);
    }
    void setClass(Row row, const RowClass& rowClass);
    void setSchema(Row row, std::uint32_t schema);
    PointSpan pointsElsewhere(Row row) const;
    PointSpan pointsOf(Row row, const RowClass& c) const
    {
        if (c.flags & PointsElsewhere) {
            return pointsElsewhere(row);
        }
        const std::uint8_t scale = pointScale(c);
        const std::uint32_t start = m_pointStart[row];
        // A shift rather than a division by the units a point takes, which the compiler left a division.
        static_assert(
            PointSpan::unitsPerPoint(PointSpan::Doubles) == 4 && PointSpan::unitsPerPoint(PointSpan::Doubles + 1) == 2);
        const std::uint32_t units = m_pointStart[row + 1] - start;
        return PointSpan(m_points.data() + start,
            static_cast<qsizetype>(scale == PointSpan::Doubles ? units >> 2 : units >> 1), scale);
    }
    static FeatureShape shapeOf(const RowClass& c, const PointSpan& points)
    {
        return points.isEmpty() ? FeatureShape::None : c.flags & LineShape ? FeatureShape::Line : FeatureShape::Point;
    }
    // Puts the positions, held at scale, in the row's run or a new one.
    void writePoints(Row row, FeatureShape shape, const QPointF* points, qsizetype count, std::uint8_t scale);
    void placePoints(Row row, std::uint32_t start, std::uint32_t count);

    const Caption& captionRow(Row row) const { return m_captions[std::uint32_t(m_links[row])]; }
    Caption& mutableCaption(Row row) { return m_captions[std::uint32_t(m_links[row])]; }
    const WideCaption& wideCaption(Row row) const;
    WideCaption& widenCaption(Row row);
    // The length of a caption row's text and the bytes its place holds.
    std::size_t captionLength(Row row) const
    {
        const Caption& c = captionRow(row);
        return c.length != WideLength ? c.length : wideCaption(row).length;
    }
    std::size_t captionRoom(Row row) const
    {
        const Caption& c = captionRow(row);
        return c.length != WideLength ? std::size_t(c.length) + c.spare : wideCaption(row).room;
    }
    void placeCaption(Row row, std::uint64_t offset, std::size_t length, std::size_t room);
    Row firstCaption(Row owner) const
    {
        return rowClass(owner).flags & CaptionRow ? firstCaptionOfCaption(owner) : m_links[owner];
    }
    Row firstCaptionOfCaption(Row owner) const;
    Row captionOwner(Row row) const;
    Row* firstCaptionLink(Row owner);
    void countWrite(Row row);
    std::uint32_t schemaWith(std::uint32_t schema, std::uint16_t name, AttributeCell::Type type, Storage storage);
    void gatherAttributes(Row row);
    void writeRow(Row row, std::span<const std::uint16_t> names, std::span<const AttributeCell> cells);
    std::uint64_t poolText(std::string_view utf8, std::uint64_t previous);
    // A caption read from a file gets its text's bytes and ReadCaptionSlack
    // more: a calculation writes every caption again, most a few bytes
    // longer than before, and a text that keeps its place leaves no dead
    // bytes behind and stays in the order of the rows for the writer.
    // Texts written while the map is open get room for themselves alone.
    static constexpr std::size_t ReadCaptionSlack = 6;
    void placeCaptionText(Row row, std::string_view text, std::size_t slack);
    // A caption's text that outgrows its place moves out and leaves the
    // place to a later text that fits it (a calculation rewrites every
    // caption, most a few bytes longer, and adds new ones): freed places are
    // kept by their size in lists whose links lie in the places' own first
    // bytes, so that keeping them costs nothing.
    static constexpr std::size_t MinFreePlace = 8;
    static constexpr std::size_t MaxFreePlace = 127;
    static constexpr std::uint64_t NoPlace = ~std::uint64_t(0);
    void freePlace(std::uint64_t offset, std::size_t room);
    // A freed place of room bytes or somewhat more, its size in placeRoom; NoPlace for none.
    std::uint64_t takePlace(std::size_t room, std::size_t& placeRoom);
    void listIds(Row rows);
    void reserveCaptionRows(std::size_t rows, std::size_t textBytes);

    // A map's ids mostly count up from its first row's: while each row's id
    // is the first id plus its row, no column holds them.
    bool m_denseIds = true;
    std::int64_t m_firstId = 0;
    TColumn<std::int32_t> m_ids;
    TColumn<std::uint16_t> m_classOf;
    std::vector<RowClass> m_classes;
    std::unordered_map<RowClass, std::uint32_t, RowClassHash> m_classIds;
    // The classes last looked up, each in a slot its fields choose, tried before the hash.
    static constexpr std::uint32_t NoClass = 0xFFFFFFFF;
    struct RecentClass
    {
        std::uint32_t id = NoClass;
    };
    static constexpr int RecentClassBits = 6;
    std::array<RecentClass, std::size_t(1) << RecentClassBits> m_recentClasses {};
    std::unordered_map<Row, std::uint32_t> m_wideClassOf;
    // The last change of a row's schema, from class to class.
    struct SchemaStep
    {
        std::uint16_t from = WideClass;
        std::uint16_t to = WideClass;
        std::uint32_t schema = 0;
    };
    SchemaStep m_lastSchemaStep;
    // One bit a row.
    TColumn<std::uint64_t> m_selected;
    std::uint64_t m_selectionRevision = 0;
    SelectionWatchers m_selectionWatchers;
    std::uint64_t m_revision = 0;
    std::uint64_t m_captionTextRevision = 0;
    std::uint64_t m_inputRevision = 0;
    std::uint64_t m_lastInputRevision = 0;
    // Captions written at input revision m_writtenAt, and those written
    // before an input changed since; a bit a row, as far as any is set.
    std::vector<std::uint64_t> m_writtenCaptions;
    std::vector<std::uint64_t> m_staleCaptions;
    std::uint64_t m_writtenAt = 0;
    static bool hasBit(const std::vector<std::uint64_t>& bits, Row row)
    {
        const std::size_t word = std::size_t(row) / 64;
        return word < bits.size() && (bits[word] >> (row % 64) & 1) != 0;
    }
    void markWritten(Row row);
    void changeInput(Row row);
    void writeAttribute(Row row, const QString& name, const OleVariant& value);
    static void setBit(std::vector<std::uint64_t>& bits, Row row, bool on);
    Recorder* m_recorder = nullptr;
    // A row's positions run from its start to the next row's (one more
    // start ends the last row's), as a map is read. A run that changes its
    // length lies elsewhere: where m_pointsElsewhere says, start and count.
    // Starts count 4-byte units (see PointSpan), counts points.
    TOffsetColumn m_pointStart;
    std::unordered_map<Row, std::pair<std::uint32_t, std::uint32_t>> m_pointsElsewhere;
    TColumn<std::uint32_t> m_points;
    TOffsetColumn m_valueStart;
    TColumn<std::uint32_t> m_values;
    // A caption row's record in m_captions; another row's first caption row.
    TColumn<std::int32_t> m_links;
    TColumn<Caption> m_captions;
    // The first caption rows of captions that have captions of their own.
    std::unordered_map<Row, Row> m_captionsOfCaptions;
    std::unordered_map<Row, WideCaption> m_wideCaptions;

    std::vector<Schema> m_schemas;
    std::unordered_map<std::uint64_t, std::uint32_t> m_transitions;
    // Transitions recently taken, by a slot of their key: every row of a
    // file takes the same few, and the hash table's lookup was the larger
    // part of giving a row its attributes. A key is never ~0.
    struct RecentTransition
    {
        std::uint64_t key = ~std::uint64_t(0);
        std::uint32_t schema = 0;
    };
    std::array<RecentTransition, 256> m_recentTransitions {};
    std::vector<QString> m_names;
    std::vector<std::string> m_namesUtf8;
    std::unordered_map<std::string, std::uint16_t, TransparentHash, std::equal_to<>> m_nameIds;
    QHash<QString, std::uint16_t> m_nameIdsByText;
    // Names recently found, by where their text lies: callers ask for the
    // same few literal names once for every feature, and hashing the text
    // each time cost more than the rest of the lookup.
    // A name no row uses is remembered too (the build asks for every
    // attribute a kind may have), with its text, until a name is added.
    struct RecentName
    {
        const QChar* text = nullptr;
        int id = -1;
        std::size_t namesThen = 0;
        std::uint8_t length = 0;
        std::array<char16_t, 15> missing {};
    };
    static constexpr std::size_t RecentNameProbes = 4;
    mutable std::array<RecentName, 64> m_recentNames {};
    // Name ids by a slot of the UTF-8 name's length and end characters; -1 for none.
    std::array<std::int32_t, 64> m_recentUtf8Names = filledNames();
    static constexpr std::array<std::int32_t, 64> filledNames()
    {
        std::array<std::int32_t, 64> slots {};
        slots.fill(-1);
        return slots;
    }

    TColumn<char> m_pool;
    // The loans of the pool's texts out, by the id their handle erases.
    using TextLoans = std::vector<std::pair<std::uint64_t, std::function<void()>>>;
    std::shared_ptr<TextLoans> m_textLoans;
    std::uint64_t m_lastTextLoan = 0;
    bool textsLent() const { return m_textLoans && !m_textLoans->empty(); }
    std::array<std::uint64_t, MaxFreePlace + 1> m_freePlaces = noPlaces();
    // A bit for each size whose list holds a place.
    std::array<std::uint64_t, (MaxFreePlace + 64) / 64> m_freeSizes {};
    static constexpr std::array<std::uint64_t, MaxFreePlace + 1> noPlaces()
    {
        std::array<std::uint64_t, MaxFreePlace + 1> places {};
        places.fill(NoPlace);
        return places;
    }
    std::vector<OleVariant> m_extras;
    // Where a text is encoded before it goes into the pool.
    std::vector<char> m_scratch;
    // Where a row's attributes are gathered when one changes, and their units encoded.
    std::vector<std::uint16_t> m_scratchNames;
    std::vector<AttributeCell> m_scratchCells;
    std::vector<std::uint32_t> m_scratchUnits;
    // Fitted after reading: from then on large columns grow in small steps.
    bool m_settled = false;
};

// The distance from point to the segment from a to b.
double distanceToSegment(const QPointF& point, const QPointF& a, const QPointF& b);
