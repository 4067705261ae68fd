#include "plugin/HResults.h"

#include "host/api/HostCalls.h"
#include "host/api/HostDialogs.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/ComObj.h"
#include "platform/com/ErrorInfo.h"
#include "platform/core/OrderedBlocks.h"
#include "platform/spreadsheet/ExcelCells.h"
#include "plugin/FlowData.h"
#include "plugin/PNCalc.h"
#include "plugin/PNMapCommands.h"
#include "plugin/PNModule.h"
#include "plugin/PNMsgBox.h"
#include "plugin/PipeNets.h"
#include "plugin/PntCnvs.h"
#include "sx/base/FloatFmt.h"
#include "sx/base/PrgrAbrt.h"
#include "sx/base/Storages.h"
#include "sx/controls/Forms2.h"
#include "sx/controls/GrpUtils.h"
#include "sx/controls/VelkaResRegs.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iterator>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace {

constexpr QStringView TagOn = u"1";

// The name column of every table.
constexpr int NameColumn = 1;
// A name column widens to its longest name, up to this.
// Room the measured name leaves for a sort arrow and rounding.
constexpr int NameWidthSlack = 6;
// The height the window opens with when the user left no placement, and the
// most of the height of the window it opens over it takes, in per cent.
constexpr int InitialHeight = 420;
constexpr int InitialHeightShare = 40;

// The texts of numbers in the tables: the general format.
QString numberText(double value, int precision, int expDigits)
{
    try {
        return FloatToStrGeneral(value, precision, expDigits);
    } catch (const EMathError&) {
        // The calculation lets no fault through; a stray one shows as no number.
        return {};
    }
}

// Below this exponent a large number is written out whole in a table.
constexpr int WholeDigitsExponent = 16;

// The general format's text of value in text (size characters) with a
// positive exponent written out: its significant digits and then zeros
// ("1E4" is 10000, "1.162E4" 11620), as a column of distances or Reynolds
// numbers reads. Answers the new size.
template<class Char> std::size_t wholeNumber(std::span<Char, FloatGeneralCapacity> text, std::size_t size)
{
    const auto begin = text.begin();
    const auto end = begin + static_cast<std::ptrdiff_t>(size);
    const auto e = std::find(begin, end, Char('E'));
    if (e == end || e + 1 == end || e[1] == Char('-')) {
        return size;
    }
    int exponent = 0;
    for (auto at = e + 1; at != end; ++at) {
        if (*at >= Char('0') && *at <= Char('9')) {
            exponent = exponent * 10 + int(*at - Char('0'));
        }
        if (exponent >= WholeDigitsExponent) {
            return size;
        }
    }
    std::size_t out = 0;
    int digits = 0;
    for (auto at = begin; at != e; ++at) {
        if (*at == Char('-') && at == begin) {
            text[out++] = *at;
        } else if (*at >= Char('0') && *at <= Char('9')) {
            text[out++] = *at;
            ++digits;
        }
    }
    // The general format shows an exponent only past its digits, so the digits never reach beyond it.
    for (; digits < exponent + 1; ++digits) {
        text[out++] = Char('0');
    }
    return out;
}

// A number as column shows it.
template<class Char>
std::size_t tableNumber(
    std::span<Char, FloatGeneralCapacity> text, double value, const TReportColumn& column, char16_t separator)
{
    const std::size_t size = FloatToStrGeneral(text, value, column.Precision, column.ExpDigits, separator);
    return column.Whole ? wholeNumber(text, size) : size;
}

QString tableNumberText(double value, const TReportColumn& column)
{
    if (!std::isfinite(value)) {
        return {};
    }
    std::array<char16_t, FloatGeneralCapacity> text {};
    const std::size_t size
        = tableNumber(std::span<char16_t, FloatGeneralCapacity>(text), value, column, decimalSeparator().unicode());
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(size));
}

std::vector<TReportColumn> nodeColumns()
{
    const int text = TReportTable::TextColumnTag;
    return {
        {QStringLiteral("N"), 30},
        {QStringLiteral("Наименование"), 100, text},
        {QStringLiteral("Gотоп, т/ч"), 70},
        {QStringLiteral("Gгвс, т/ч"), 70},
        {QStringLiteral("dHтреб, м"), 65},
        {QStringLiteral("dH, м"), 70},
        {QStringLiteral("Z, м"), 70},
        {QStringLiteral("Hпр, м"), 60},
        {QStringLiteral("Hобр, м"), 60},
        {QStringLiteral("D0, мм"), 60},
    };
}

std::vector<TReportColumn> ribColumns()
{
    const int text = TReportTable::TextColumnTag;
    return {
        {QStringLiteral("N"), 30},
        {QStringLiteral("Наименование"), 100, text},
        {QStringLiteral("Dпр, мм"), 60},
        {QStringLiteral("Dобр, мм"), 60},
        {QStringLiteral("L, м"), 60},
        {QStringLiteral("dH, м"), 60},
        {QStringLiteral("dHпр, м"), 60},
        {QStringLiteral("dHобр, м"), 60},
        {QStringLiteral("Кэ, мм"), 65},
        {QStringLiteral("Sum(Ksi)"), 60},
        {QStringLiteral("Gпр, т/ч"), 70},
        {QStringLiteral("Gобр, т/ч"), 70},
        {QStringLiteral("Wпр, м/с"), 70},
        {QStringLiteral("Wобр, м/с"), 70},
        {QStringLiteral("Re пр"), 60, 0, 6},
        {QStringLiteral("Re обр"), 60, 0, 6},
        {QStringLiteral("La пр"), 60},
        {QStringLiteral("La обр"), 60},
        {QStringLiteral("Rпр, мм/м"), 70},
        {QStringLiteral("Rобр, мм/м"), 70},
        {QStringLiteral("Lм экв пр, м"), 75},
        {QStringLiteral("Lм экв обр, м"), 80},
        {QStringLiteral("dHл пр, м"), 70},
        {QStringLiteral("dHл обр, м"), 70},
        {QStringLiteral("dHм пр, м"), 70},
        {QStringLiteral("dHм обр, м"), 70},
    };
}

std::vector<TReportColumn> pathColumns()
{
    const int text = TReportTable::TextColumnTag;
    return {
        {QStringLiteral("N"), 30},
        {QStringLiteral("Наименование"), 100, text},
        // A distance of 10 km reads 10000 m, as a length does.
        {QStringLiteral("x, м"), 50, 0, 4, 0, true},
        {QStringLiteral("Z, м"), 50},
        {QStringLiteral("dH, м"), 70},
        {QStringLiteral("Hпр, м"), 70},
        {QStringLiteral("Hобр, м"), 70, 0, 4, 4},
    };
}

// The rows of the tables, from column 2 on: what the window shows and a run
// without a user prints.
std::array<double, 8> nodeValues(const TPipeNet& net, std::size_t i)
{
    const TPipeNetConsumer& consumer = net.Nodes()[i]->Consumer();
    const TPipeNetNodeColumns& nc = net.NodeColumns();
    return {consumer.HeatingFlow * 3.6, consumer.HotWaterFlow * 3.6, consumer.RequiredHead, nc.AvailableHead[i],
        nc.Height[i], nc.SupplyHead[i], nc.ReturnHead[i], consumer.OrificeDiameter};
}

std::array<double, 24> ribValues(const TPipeNet& net, std::size_t i)
{
    // The calculation keeps the head losses alone; the rest it found is worked out again.
    const TRibLineResults lines = RibLineResults(*net.Ribs()[i]);
    const TLineResult& s = lines.supply;
    const TLineResult& r = lines.ret;
    const TPipeNetRibColumns& rc = net.RibColumns();
    return {2 * rc.HalfD[i] * 1000, rc.D2[i] * 1000, rc.Length[i], lines.headLoss, rc.SupplyHeadLoss[i],
        rc.ReturnHeadLoss[i], rc.K[i] * 1000, rc.R[i], rc.SupplyFlow[i] * 3.6, rc.ReturnFlow[i] * 3.6, s.velocity,
        r.velocity, s.reynolds, r.reynolds, s.friction, r.friction, s.gradient * 1000, r.gradient * 1000,
        s.equivalentLength, r.equivalentLength, s.linearLoss, r.linearLoss, s.localLoss, r.localLoss};
}

std::array<double, 5> pathValues(const TPipeNetNode& node, double distance)
{
    return {distance, node.Height(), node.SupplyHead() - node.ReturnHead(), node.SupplyHead(), node.ReturnHead()};
}

// Flags the path from endNode back to the source in the parts' Tag; returns
// the lowest height along it.
double markTrace(TPipeNet& net, int endNode)
{
    // Most ribs have no tag to clear.
    for (const auto& node : net.Nodes()) {
        if (node->HasTag()) {
            node->SetTag({});
        }
    }
    for (const auto& rib : net.Ribs()) {
        if (rib->HasTag()) {
            rib->SetTag({});
        }
    }
    TPipeNetNode* current = net.Node(endNode);
    double lowestHeight = current->Height();
    while (current) {
        current->SetTag(TagOn);
        TPipeNetNode* next = nullptr;
        for (TPipeNetRib* rib : current->Ribs()) {
            TPipeNetNode* across = rib->OtherEnd(current);
            if (across->Index() < current->Index()) {
                rib->SetTag(TagOn);
                lowestHeight = std::min(lowestHeight, across->Height());
                next = across;
                break;
            }
        }
        current = next;
    }
    return lowestHeight;
}

// Calls point(node, distance) for the nodes of the flagged path from the
// source outward, distance along the path from the source.
template<class Point> void walkTrace(const TPipeNet& net, Point&& point)
{
    const int count = net.NodeCount();
    if (count == 0) {
        return;
    }
    const TPipeNetNode* current = net.Node(0);
    double distance = 0;
    int points = 1;
    while (current) {
        point(*current, distance);
        const TPipeNetNode* next = nullptr;
        for (const TPipeNetRib* rib : current->Ribs()) {
            const TPipeNetNode* across = rib->OtherEnd(current);
            // The way back to the source is flagged too: the order is told first.
            if (across->Index() > current->Index() && rib->TagIs(TagOn)) {
                distance += rib->Length();
                next = across;
                break;
            }
        }
        // A path can never hold more points than the network has nodes.
        if (next && points < count) {
            ++points;
        } else {
            next = nullptr;
        }
        current = next;
    }
}

// Tables as UTF-8 text: each its tab's caption, its columns' captions and its
// rows on lines of tab-separated cells, then an empty line. Written in
// chunks to a sink, so that no table is ever held whole as text.
class TablesTextWriter
{
public:
    using Sink = std::function<void(const char* bytes, std::size_t size)>;

    explicit TablesTextWriter(Sink sink)
        : m_sink(std::move(sink))
        , m_separator(decimalSeparator().unicode())
    {
    }
    // A writer without a sink holds all it is given: a block of a table's
    // rows made on a thread of its own and handed on with handOn.
    explicit TablesTextWriter(char16_t separator)
        : m_separator(separator)
    {
    }
    TablesTextWriter(const TablesTextWriter&) = delete;
    TablesTextWriter& operator=(const TablesTextWriter&) = delete;

    // Forgets what is held and takes rows of a table begun elsewhere.
    void startBlock(const std::vector<TReportColumn>& columns)
    {
        useColumns(columns);
        m_size = 0;
    }

    // Hands what is held to the sink, then what block holds.
    void handOn(const TablesTextWriter& block)
    {
        flush();
        if (block.m_size > 0) {
            m_sink(block.m_buffer.get(), block.m_size);
        }
    }

    // Starts a table; columns must outlive its rows.
    void beginTable(QStringView caption, const std::vector<TReportColumn>& columns)
    {
        useColumns(columns);
        put(caption);
        for (std::size_t c = 0; c < columns.size(); ++c) {
            put(c == 0 ? '\n' : '\t');
            put(columns[c].Caption);
        }
    }

    // A row: its number, its name (as the network's text store keeps it) and
    // the numbers of the columns from 2 on; a number that is not finite shows
    // as an empty cell, as in the window.
    void addRow(int number, std::string_view name, std::span<const double> values)
    {
        addRowWith(number, values, [&] {
            // A name seldom holds a unit without its pair (kept from 0xED on): most go in whole.
            if (std::memchr(name.data(), 0xED, name.size()) == nullptr) {
                putBytes(name);
            } else {
                TTextPool::writeUtf8(name, [this](std::string_view bytes) { putBytes(bytes); });
            }
        });
    }
    // The same with the name as a text.
    void addRow(int number, QStringView name, std::span<const double> values)
    {
        addRowWith(number, values, [&] { put(name); });
    }

    void endTable()
    {
        put('\n');
        put('\n');
    }

    // Hands what is held to the sink.
    void flush()
    {
        if (m_size > 0) {
            m_sink(m_buffer.get(), m_size);
            m_size = 0;
        }
    }

private:
    template<class PutName> void addRowWith(int number, std::span<const double> values, PutName&& putName)
    {
        room(1 + sizeof m_numberText);
        char* const buffer = m_buffer.get();
        buffer[m_size++] = '\n';
        countTo(number);
        std::memcpy(buffer + m_size, m_numberText, sizeof m_numberText);
        m_size += m_numberSize;
        const std::size_t columns = m_columns->size();
        if (columns < 2) {
            return;
        }
        put('\t');
        putName();
        if (columns < 3) {
            return;
        }
        // The numbers' room at once: a tab and a number's longest text each.
        room((columns - 2) * (FloatGeneralCapacity + 1));
        char* out = m_buffer.get() + m_size;
        const std::size_t count = std::min(values.size(), columns - 2);
        std::size_t v = 0;
        for (; v < count; ++v) {
            *out++ = '\t';
            const double value = values[v];
            const std::span<char, FloatGeneralCapacity> text(out, FloatGeneralCapacity);
            NumberColumn& column = m_numberColumns[v];
            if (!column.copying) {
                out += column.text(text, value);
                continue;
            }
            // A column often holds the number of the row before (a
            // consumer's flows, a diameter): its text is copied, not spelt.
            const auto bits = std::bit_cast<std::uint64_t>(value);
            if (column.lastBits == bits && column.lastSize != 0) {
                ++column.repeats;
                std::memcpy(out, column.lastText, FloatGeneralCapacity);
            } else {
                column.lastBits = bits;
                column.lastSize = column.text(text, value);
                std::memcpy(column.lastText, out, FloatGeneralCapacity);
            }
            out += column.lastSize;
            // A column whose numbers seldom repeat is spelt without looking back.
            if (++column.seen % ProbeNumbers == 0) {
                column.copying = column.repeats * 8 >= column.seen;
            }
        }
        for (; v < columns - 2; ++v) {
            *out++ = '\t';
        }
        m_size = std::size_t(out - m_buffer.get());
    }

    // Makes m_numberText number's: the row before's counted on by one, as
    // rows are numbered, or spelt anew.
    void countTo(int number)
    {
        if (m_number < 0 || std::int64_t(number) != std::int64_t(m_number) + 1) {
            m_numberSize
                = int(std::to_chars(m_numberText, m_numberText + sizeof m_numberText, number).ptr - m_numberText);
            m_number = number;
            return;
        }
        m_number = number;
        int at = m_numberSize - 1;
        while (at >= 0 && m_numberText[at] == '9') {
            m_numberText[at--] = '0';
        }
        if (at >= 0) {
            ++m_numberText[at];
            return;
        }
        // All nines: a new first digit.
        std::memmove(m_numberText + 1, m_numberText, std::size_t(m_numberSize));
        m_numberText[0] = '1';
        ++m_numberSize;
    }

    // Columns of the rows to come, none of whose numbers is known yet.
    void useColumns(const std::vector<TReportColumn>& columns)
    {
        m_columns = &columns;
        m_numberColumns.clear();
        for (std::size_t c = 2; c < columns.size(); ++c) {
            m_numberColumns.emplace_back(columns[c], m_separator);
        }
    }

    // Room for bytes more: what is held goes to the sink, or without one the buffer grows.
    void room(std::size_t bytes)
    {
        if (m_size + bytes > m_capacity) [[unlikely]] {
            makeRoom(bytes);
        }
    }
    void makeRoom(std::size_t bytes)
    {
        if (m_sink) {
            flush();
            return;
        }
        const std::size_t capacity = std::max(m_capacity * 2, m_size + bytes);
        auto buffer = std::make_unique_for_overwrite<char[]>(capacity);
        std::memcpy(buffer.get(), m_buffer.get(), m_size);
        m_buffer = std::move(buffer);
        m_capacity = capacity;
    }

    void put(char c)
    {
        room(1);
        m_buffer[m_size++] = c;
    }

    void putBytes(std::string_view bytes)
    {
        while (!bytes.empty()) {
            room(1);
            const std::size_t size = std::min(bytes.size(), m_capacity - m_size);
            std::memcpy(m_buffer.get() + m_size, bytes.data(), size);
            m_size += size;
            bytes.remove_prefix(size);
        }
    }

    // UTF-8 as QString::toUtf8 writes it: a surrogate without its pair as "?".
    void put(QStringView text)
    {
        const qsizetype size = text.size();
        for (qsizetype i = 0; i < size; ++i) {
            room(4);
            char* out = m_buffer.get() + m_size;
            const char16_t unit = text[i].unicode();
            if (unit < 0x80) {
                *out++ = char(unit);
            } else if (unit < 0x800) {
                *out++ = char(0xC0 | (unit >> 6));
                *out++ = char(0x80 | (unit & 0x3F));
            } else if (!QChar::isSurrogate(unit)) {
                *out++ = char(0xE0 | (unit >> 12));
                *out++ = char(0x80 | ((unit >> 6) & 0x3F));
                *out++ = char(0x80 | (unit & 0x3F));
            } else if (QChar::isHighSurrogate(unit) && i + 1 < size && text[i + 1].isLowSurrogate()) {
                const char32_t code = QChar::surrogateToUcs4(unit, text[++i].unicode());
                *out++ = char(0xF0 | (code >> 18));
                *out++ = char(0x80 | ((code >> 12) & 0x3F));
                *out++ = char(0x80 | ((code >> 6) & 0x3F));
                *out++ = char(0x80 | (code & 0x3F));
            } else {
                *out++ = '?';
            }
            m_size = std::size_t(out - m_buffer.get());
        }
    }

    static constexpr std::size_t FirstCapacity = 32768;

    // A column of numbers: its format, and its last number and that
    // number's text (none while lastSize is 0), and how many of its numbers
    // were looked at and found the same as the one before.
    struct NumberColumn
    {
        NumberColumn(const TReportColumn& column, char16_t separator)
            : format(column.Precision, column.ExpDigits, separator)
            , whole(column.Whole)
        {
        }

        // value as the column shows it; a number that is not finite as no text.
        [[gnu::always_inline]] std::size_t text(std::span<char, FloatGeneralCapacity> text, double value) const
        {
            std::size_t size = 0;
            try {
                size = format(text, value);
            } catch (const EMathError&) {
                // The format refuses what is not finite, which the window shows as no number.
                return 0;
            }
            return whole ? wholeNumber(text, size) : size;
        }

        GeneralFormatUtf8 format;
        bool whole;
        // Whether the column's numbers are compared with the one before.
        bool copying = true;
        std::uint64_t lastBits = 0;
        std::size_t lastSize = 0;
        std::uint32_t seen = 0;
        std::uint32_t repeats = 0;
        char lastText[FloatGeneralCapacity] = {};
    };
    // A column's numbers looked at before it is known whether they repeat.
    static constexpr std::uint32_t ProbeNumbers = 256;

    Sink m_sink;
    char16_t m_separator;
    const std::vector<TReportColumn>* m_columns = nullptr;
    // The columns from 2 on.
    std::vector<NumberColumn> m_numberColumns;
    // The last row's number and its text; none while m_number is negative.
    int m_number = -1;
    int m_numberSize = 0;
    char m_numberText[16] = {};
    std::size_t m_size = 0;
    std::size_t m_capacity = FirstCapacity;
    std::unique_ptr<char[]> m_buffer = std::make_unique_for_overwrite<char[]>(FirstCapacity);
};

// Rows a block of a large table: some 100 to 500 KB of text.
constexpr std::size_t BlockRows = 2048;
// The tables are printed while the map is saved: the two share the cores.
constexpr int TableSharers = 2;

// Blocks of rows made on a few threads, each by a writer of its own.
class TableBlocks
{
public:
    explicit TableBlocks(char16_t separator)
        : m_writers(OrderedBlocks::workersFor(TableSharers))
    {
        for (auto& writer : m_writers.slots()) {
            writer = std::make_unique<TablesTextWriter>(separator);
        }
    }

    // Rows 0..count-1 of the table text has begun, row(writer, i) writing
    // row i, handed on in order; raises the first failure of a row.
    template<class Row>
    void write(TablesTextWriter& text, const std::vector<TReportColumn>& columns, std::size_t count, Row&& row)
    {
        m_writers.run((count + BlockRows - 1) / BlockRows,
            [&](std::size_t block, std::unique_ptr<TablesTextWriter>& rows) {
                rows->startBlock(columns);
                const std::size_t start = block * BlockRows;
                for (std::size_t i = start; i < std::min(count, start + BlockRows); ++i) {
                    row(*rows, i);
                }
            },
            [&](std::size_t, std::unique_ptr<TablesTextWriter>& rows) {
                text.handOn(*rows);
                return true;
            });
    }

private:
    OrderedBlockSlots<std::unique_ptr<TablesTextWriter>> m_writers;
};

// The tables of the window's three table tabs as it fills them, straight from
// the network: the path is the one flagged in the parts.
// The node and rib tables' rows are made in blocks on several threads.
void writeNetTables(TablesTextWriter& text, const TPipeNet& net)
{
    TableBlocks blocks(decimalSeparator().unicode());
    const std::vector<TReportColumn> nodes = nodeColumns();
    text.beginTable(u"Узлы", nodes);
    blocks.write(text, nodes, net.Nodes().size(), [&](TablesTextWriter& rows, std::size_t i) {
        rows.addRow(int(i) + 1, net.Nodes()[i]->NameBytes(), nodeValues(net, i));
    });
    text.endTable();

    const std::vector<TReportColumn> ribs = ribColumns();
    text.beginTable(u"Участки", ribs);
    blocks.write(text, ribs, net.Ribs().size(), [&](TablesTextWriter& rows, std::size_t i) {
        rows.addRow(int(i) + 1, net.Ribs()[i]->NameBytes(), ribValues(net, i));
    });
    text.endTable();

    const std::vector<TReportColumn> path = pathColumns();
    text.beginTable(u"Пьезометр", path);
    int number = 0;
    walkTrace(net, [&](const TPipeNetNode& node, double distance) {
        text.addRow(++number, node.NameBytes(), pathValues(node, distance));
    });
    text.endTable();
}

// The picker of the host's view, reached through its dispatch interface.
ComPtr<IPoint> pickPointInView(IMapContainer* view)
{
    const OleVariant point = oleCall(view, QStringLiteral("PickPoint"));
    return point.isEmpty() || point.isNull() ? ComPtr<IPoint>() : queryInterface<IPoint>(point.toDispatch().get());
}

} // namespace

// ---------------------------------------------------------------------------
// TReportTable

TReportTable::TReportTable(std::vector<TReportColumn> columns, QObject* parent)
    : QAbstractTableModel(parent)
    , m_columns(std::move(columns))
{
    resetAddedRows();
}

int TReportTable::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rowCount;
}

int TReportTable::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant TReportTable::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) {
        return {};
    }
    if (role == Qt::TextAlignmentRole) {
        return alignment(index.column());
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    return Text(index.row(), index.column());
}

QVariant TReportTable::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && section >= 0 && section < int(m_columns.size())) {
        if (role == Qt::DisplayRole) {
            return m_columns[std::size_t(section)].Caption;
        }
        if (role == Qt::TextAlignmentRole) {
            return alignment(section);
        }
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

QVariant TReportTable::alignment(int column) const
{
    // Numbers line up by their last digit.
    const bool text = m_columns[std::size_t(column)].Tag == TextColumnTag;
    // As an int, a type Qt knows of itself: a type the module registers
    // would leave Qt a dangling entry once the host unloads the module.
    return int((text ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
}

const std::vector<double>& TReportTable::valuesAt(int position) const
{
    if (position != m_cachedPosition) {
        m_cachedValues.clear();
        m_source.Values(position, m_cachedValues);
        m_cachedPosition = position;
    }
    return m_cachedValues;
}

QStringView TReportTable::RowName(int row) const
{
    m_cachedName.clear();
    m_source.Name(rowAt(row).position, m_cachedName);
    return m_cachedName;
}

std::span<const double> TReportTable::Values(int row) const
{
    return valuesAt(rowAt(row).position);
}

namespace {

// The widths of texts in metrics, each UTF-16 unit's advance looked up once:
// a text's width is the sum of its characters' advances (no desktop font
// kerns digits, and kerning only narrows).
class TextWidths
{
public:
    explicit TextWidths(const QFontMetrics& metrics)
        : m_metrics(metrics)
        , m_advances(0x10000, -1)
    {
        for (char16_t digit = u'0'; digit <= u'9'; ++digit) {
            m_widestDigit = std::max(m_widestDigit, advance(digit));
        }
    }
    int operator()(QStringView text)
    {
        int sum = 0;
        for (const QChar c : text) {
            if (c.isSurrogate()) {
                return m_metrics.horizontalAdvance(text.toString());
            }
            sum += advance(c.unicode());
        }
        return sum;
    }
    // The width of a text as the network's text store keeps it; none for a
    // text that holds a surrogate, whose width is not a sum of its characters.
    std::optional<int> storedText(std::string_view bytes)
    {
        int sum = 0;
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        const auto* const end = p + bytes.size();
        while (p < end) {
            const unsigned char lead = *p;
            char16_t unit = 0;
            if (lead < 0x80) {
                unit = lead;
                p += 1;
            } else if (lead < 0xE0 && end - p >= 2) {
                unit = char16_t((lead & 0x1F) << 6 | (p[1] & 0x3F));
                p += 2;
            } else if (lead < 0xF0 && end - p >= 3) {
                unit = char16_t((lead & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
                p += 3;
            } else {
                return std::nullopt;
            }
            if (QChar::isSurrogate(unit)) {
                return std::nullopt;
            }
            sum += advance(unit);
        }
        return sum;
    }
    // At least the width of every text that differs from text in its digits
    // alone: each digit taken as wide as the widest; none for a text that is
    // not a sum of its characters.
    std::optional<int> digitsBound(QStringView text)
    {
        int sum = 0;
        for (const QChar c : text) {
            if (c.isSurrogate()) {
                return std::nullopt;
            }
            sum += c.isDigit() && c.unicode() < 0x80 ? m_widestDigit : advance(c.unicode());
        }
        return sum;
    }

private:
    int advance(char16_t unit)
    {
        int& advance = m_advances[unit];
        if (advance < 0) {
            advance = m_metrics.horizontalAdvance(QChar(unit));
        }
        return advance;
    }

    QFontMetrics m_metrics;
    std::vector<int> m_advances;
    int m_widestDigit = 0;
};

// The decimal exponents of the numbers of one binary exponent: a number of
// [2^b, 2^(b+1)) lies in [10^(e-1), 10^e) with e = Below, or e = Below + 1
// from Threshold on (the power of ten within the range; infinite when none).
struct BinaryRange
{
    int Below = 0;
    double Threshold = std::numeric_limits<double>::infinity();
};

// Every normal binary exponent's range, by the 11 exponent bits of a double.
const std::array<BinaryRange, 2048>& binaryRanges()
{
    static const std::array<BinaryRange, 2048> ranges = [] {
        std::array<BinaryRange, 2048> made {};
        for (int bits = 1; bits < 2047; ++bits) {
            const int b = bits - 1023;
            // b log10(2) is an integer only for b = 0, and never within a
            // rounding of one elsewhere: its floor is exact.
            const int below = int(std::floor(b * std::log10(2.0L))) + 1;
            made[std::size_t(bits)].Below = below;
            // The double nearest 10^below, as the text "1E…" reads.
            char text[8];
            const auto end = std::to_chars(text, text + sizeof text, below).ptr;
            std::string power = "1e";
            power.append(text, end);
            double threshold = 0;
            std::from_chars(power.data(), power.data() + power.size(), threshold);
            if (threshold < std::ldexp(1.0, b + 1)) {
                made[std::size_t(bits)].Threshold = threshold;
            }
        }
        return made;
    }();
    return ranges;
}

// The widest text of a column of numbers, with few numbers spelt. The text
// of a number is its sign, its digits with the separator, and its exponent;
// its shape (which characters stand where, the digits aside) follows from
// the sign, the decimal exponent e of the number as it is (10^(e-1) <= |x| <
// 10^e) and the count of significant digits rounding leaves. Rounding to the
// column's precision keeps e, and then no shape is wider than the one with
// every digit, or it carries a number all nines over to 10^e, whose text is
// a single significant digit. So the wider of those two texts, each digit
// counted as the widest digit, bounds every text of the sign and exponent:
// a number is spelt only while its bound is wider than the widest text
// found, and a value spelt before is not spelt again.
class WidestNumber
{
public:
    WidestNumber(const TReportColumn& column, TextWidths& widths, char16_t separator)
        : m_column(column)
        , m_widths(widths)
        , m_separator(separator)
    {
        m_bounds.fill(Unknown);
    }

    void add(double value)
    {
        const auto bits = std::bit_cast<std::uint64_t>(value);
        const auto exponentBits = std::size_t((bits >> 52) & 0x7FF);
        if (exponentBits == 0x7FF) {
            // Not finite: an empty cell.
            return;
        }
        if (exponentBits == 0) {
            // Zero, or below the normal doubles: spelt.
            measure(value, bits);
            return;
        }
        const BinaryRange& range = binaryRanges()[exponentBits];
        const int exponent = range.Below + (std::fabs(value) >= range.Threshold ? 1 : 0);
        const bool negative = bits >> 63 != 0;
        int& bound = m_bounds[std::size_t(exponent - LowestExponent) * 2 + (negative ? 1 : 0)];
        if (bound == Unknown) [[unlikely]] {
            bound = shapeBound(exponent, negative);
        }
        if (bound > m_widest) {
            measure(value, bits);
        }
    }

    int widest() const { return m_widest; }

private:
    // Below the decimal exponent of the least normal double, above the greatest's.
    static constexpr int LowestExponent = -310;
    static constexpr int HighestExponent = 311;
    static constexpr int Unknown = -1;
    static constexpr std::size_t SpeltValues = 4096;

    void measure(double value, std::uint64_t bits)
    {
        if (m_spelt.empty()) {
            // A NaN's bits: never a number that is measured.
            m_spelt.assign(SpeltValues, ~std::uint64_t(0));
        }
        std::uint64_t& slot = m_spelt[std::size_t((bits * 0x9E3779B97F4A7C15ull) >> 52)];
        if (slot == bits) {
            return;
        }
        slot = bits;
        m_widest = std::max(m_widest, m_widths(spell(value)));
    }

    QStringView spell(double value)
    {
        const std::size_t size
            = tableNumber(std::span<char16_t, FloatGeneralCapacity>(m_text), value, m_column, m_separator);
        return QStringView(m_text.data(), qsizetype(size));
    }

    // The widest text a number of the sign and decimal exponent can have.
    int shapeBound(int exponent, bool negative)
    {
        const int precision = std::clamp(m_column.Precision, 1, 15);
        const std::string sign = negative ? "-" : "";
        // Every digit: 1.11…1 × 10^(exponent-1); carried over: 10^exponent.
        const std::string texts[]
            = {sign + std::string(std::size_t(precision), '1') + 'e' + std::to_string(exponent - precision),
                sign + "1e" + std::to_string(exponent)};
        int bound = 0;
        for (const std::string& text : texts) {
            double shape = 0;
            std::from_chars(text.data(), text.data() + text.size(), shape);
            if (!std::isfinite(shape)) {
                // Past the doubles: no number has this text.
                continue;
            }
            const std::optional<int> width = m_widths.digitsBound(spell(shape));
            if (!width) {
                return std::numeric_limits<int>::max();
            }
            bound = std::max(bound, *width);
        }
        return bound;
    }

    const TReportColumn& m_column;
    TextWidths& m_widths;
    char16_t m_separator;
    int m_widest = 0;
    std::array<int, std::size_t(HighestExponent - LowestExponent) * 2> m_bounds;
    // The values spelt, by a hash of their bits.
    std::vector<std::uint64_t> m_spelt;
    std::array<char16_t, FloatGeneralCapacity> m_text {};
};

// The widest of the row numbers, spelt only while their count of digits, each
// as wide as the widest digit, could make a wider one.
class WidestRowNumber
{
public:
    explicit WidestRowNumber(TextWidths& widths)
        : m_widths(widths)
    {
    }
    void add(int number)
    {
        std::array<char16_t, 12> digits {};
        std::size_t size = 0;
        for (unsigned n = unsigned(std::abs(number)); n != 0 || size == 0; n /= 10) {
            digits[size++] = char16_t(u'0' + n % 10);
        }
        const QStringView text(digits.data(), qsizetype(size));
        int& bound = m_bounds[size];
        if (bound < 0) {
            bound = *m_widths.digitsBound(text);
        }
        if (bound > m_widest) {
            m_widest = std::max(m_widest, m_widths(text));
        }
    }
    int widest() const { return m_widest; }

private:
    TextWidths& m_widths;
    std::array<int, 13> m_bounds = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    int m_widest = 0;
};

} // namespace

// The widest texts of a table's columns, measured a run of rows at a time.
// Rows are taken by their place in the fill, so that a sort between two runs
// neither skips a row nor measures one twice; the row numbers, whatever their
// order, are measured whenever the widths are asked for.
class TReportWidths
{
public:
    TReportWidths(const TReportTable& table, const QFontMetrics& metrics)
        : m_table(table)
        , m_fill(table.m_fills)
        , m_widths(metrics)
        , m_widest(table.m_columns.size(), 0)
    {
        const char16_t separator = decimalSeparator().unicode();
        for (std::size_t c = 2; c < table.m_columns.size(); ++c) {
            m_numbers.push_back(std::make_unique<WidestNumber>(table.m_columns[c], m_widths, separator));
        }
    }

    // Whether the table was filled anew since: then what is measured means nothing.
    bool stale() const { return m_table.m_fills != m_fill; }

    // Measures up to count more rows; true when every row is measured, or
    // the measure is stale.
    bool measure(int count)
    {
        if (stale()) {
            return true;
        }
        const int rows = m_table.m_rowCount;
        const int end = count >= rows - m_next ? rows : m_next + count;
        const bool named = m_table.m_columns.size() > 1;
        const TReportSource& source = m_table.m_source;
        for (; m_next < end; ++m_next) {
            if (named) {
                m_widest[1] = std::max(m_widest[1], nameWidth(source, m_next));
            }
            const std::vector<double>& values = m_table.valuesAt(m_next);
            const std::size_t columns = std::min(values.size(), m_numbers.size());
            for (std::size_t value = 0; value < columns; ++value) {
                m_numbers[value]->add(values[value]);
            }
        }
        return m_next == rows;
    }

    // The widest text of each column over the rows measured.
    std::vector<int> widest()
    {
        if (m_widest.empty() || stale()) {
            return m_widest;
        }
        WidestRowNumber numbers(m_widths);
        for (int row = 0; row < m_table.m_rowCount; ++row) {
            numbers.add(m_table.rowAt(row).number);
        }
        m_widest[0] = numbers.widest();
        for (std::size_t c = 0; c < m_numbers.size(); ++c) {
            m_widest[c + 2] = m_numbers[c]->widest();
        }
        return m_widest;
    }

private:
    int nameWidth(const TReportSource& source, int position)
    {
        if (source.NameBytes) {
            if (const std::optional<int> width = m_widths.storedText(source.NameBytes(position))) {
                return *width;
            }
        }
        m_name.clear();
        source.Name(position, m_name);
        return m_widths(m_name);
    }

    const TReportTable& m_table;
    const int m_fill;
    TextWidths m_widths;
    std::vector<std::unique_ptr<WidestNumber>> m_numbers;
    std::vector<int> m_widest;
    int m_next = 0;
    QString m_name;
};

int TReportTable::WidestText(int column, const QFontMetrics& metrics) const
{
    if (column < 0 || column >= int(m_columns.size())) {
        return 0;
    }
    return WidestTexts(metrics)[std::size_t(column)];
}

std::vector<int> TReportTable::WidestTexts(const QFontMetrics& metrics) const
{
    TReportWidths widths(*this, metrics);
    widths.measure(m_rowCount);
    return widths.widest();
}

void TReportTable::Fill(int count, TReportSource source)
{
    beginResetModel();
    m_filling = false;
    ++m_fills;
    resetAddedRows();
    m_source = std::move(source);
    // The rows keep the fill's order until they are sorted.
    m_rows.clear();
    m_rowCount = std::max(count, 0);
    m_numbered = false;
    endResetModel();
}

void TReportTable::BeginFill()
{
    if (!m_filling) {
        beginResetModel();
        m_filling = true;
    }
    ++m_fills;
    m_rows.clear();
    m_rowCount = 0;
    m_numbered = false;
    resetAddedRows();
}

void TReportTable::resetAddedRows()
{
    m_addedData.clear();
    m_names.clear();
    m_nameStarts.assign(1, 0);
    m_values.clear();
    m_valueStarts.assign(1, 0);
    m_cachedPosition = -1;
    m_source.Data = [this](int position) { return m_addedData[std::size_t(position)]; };
    m_source.Name = [this](int position, QString& name) {
        const qsizetype from = m_nameStarts[std::size_t(position)];
        name.resize(0);
        name.append(QStringView(m_names).mid(from, m_nameStarts[std::size_t(position) + 1] - from));
    };
    m_source.Values = [this](int position, std::vector<double>& values) {
        values.assign(m_values.begin() + std::ptrdiff_t(m_valueStarts[std::size_t(position)]),
            m_values.begin() + std::ptrdiff_t(m_valueStarts[std::size_t(position) + 1]));
    };
    m_source.NameBytes = nullptr;
}

void TReportTable::AddRow(int data, QStringView name, const std::vector<double>& values)
{
    const int row = m_rowCount;
    if (!m_filling) {
        beginInsertRows({}, row, row);
    }
    // An unnumbered row among numbered ones in the fill's order takes an order of its own.
    if (m_numbered) {
        holdRows();
    }
    m_addedData.push_back(data);
    m_names.append(name);
    m_nameStarts.push_back(m_names.size());
    m_values.insert(m_values.end(), values.begin(), values.end());
    m_valueStarts.push_back(m_values.size());
    if (!m_rows.empty()) {
        m_rows.push_back({row, 0});
    }
    ++m_rowCount;
    if (!m_filling) {
        endInsertRows();
    }
}

void TReportTable::EndFill()
{
    if (m_filling) {
        m_filling = false;
        endResetModel();
    }
}

void TReportTable::holdRows()
{
    if (!m_rows.empty()) {
        return;
    }
    std::vector<Row> rows(static_cast<std::size_t>(m_rowCount));
    for (int row = 0; row < m_rowCount; ++row) {
        rows[std::size_t(row)] = rowAt(row);
    }
    m_rows = std::move(rows);
    m_numbered = false;
}

double TReportTable::Number(int row, int column) const
{
    const Row r = rowAt(row);
    if (column == 0) {
        return r.number;
    }
    const std::size_t value = std::size_t(column - 2);
    if (column < 2) {
        return 0.0;
    }
    const std::vector<double>& values = valuesAt(r.position);
    return value < values.size() ? values[value] : 0.0;
}

QString TReportTable::Text(int row, int column) const
{
    if (row < 0 || row >= m_rowCount || column < 0 || column >= int(m_columns.size())) {
        return {};
    }
    const Row r = rowAt(row);
    if (column == 0) {
        return QString::number(r.number);
    }
    if (column == 1) {
        return RowName(row).toString();
    }
    const std::size_t value = std::size_t(column - 2);
    const std::vector<double>& values = valuesAt(r.position);
    if (value >= values.size()) {
        return {};
    }
    return tableNumberText(values[value], m_columns[std::size_t(column)]);
}

void TReportTable::Sort()
{
    const int column = Tag % 1000;
    const bool descending = Tag / 1000 == 1;
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    holdRows();
    // Each row's key taken once: a row's numbers and name come from the source.
    const bool byName
        = column >= 0 && column < int(m_columns.size()) && m_columns[std::size_t(column)].Tag / TextColumnTag == 1;
    std::vector<double> numbers;
    QString names;
    std::vector<qsizetype> nameStarts;
    if (byName && column == 1) {
        nameStarts.reserve(m_rows.size() + 1);
        nameStarts.push_back(0);
        QString name;
        for (const Row& row : m_rows) {
            name.clear();
            m_source.Name(row.position, name);
            names.append(name);
            nameStarts.push_back(names.size());
        }
    } else if (!byName && column >= 0 && column < int(m_columns.size())) {
        numbers.reserve(m_rows.size());
        for (const Row& row : m_rows) {
            numbers.push_back(0);
            if (column == 0) {
                numbers.back() = row.number;
            } else if (column >= 2) {
                const std::vector<double>& values = valuesAt(row.position);
                const std::size_t value = std::size_t(column - 2);
                numbers.back() = value < values.size() ? values[value] : 0.0;
            }
        }
    }
    const auto key
        = [&](std::size_t i) { return QStringView(names).mid(nameStarts[i], nameStarts[i + 1] - nameStarts[i]); };
    const auto compareRows = [&](std::size_t a, std::size_t b) {
        if (!nameStarts.empty()) {
            return key(a).compare(key(b), Qt::CaseSensitive);
        }
        if (numbers.empty()) {
            return 0;
        }
        return numbers[a] < numbers[b] ? -1 : (numbers[a] > numbers[b] ? 1 : 0);
    };
    std::vector<int> order(m_rows.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return (descending ? compareRows(std::size_t(b), std::size_t(a)) : compareRows(std::size_t(a), std::size_t(b)))
            < 0;
    });
    std::vector<Row> sorted;
    sorted.reserve(m_rows.size());
    std::vector<int> newRowOf(m_rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        sorted.push_back(m_rows[std::size_t(order[i])]);
        newRowOf[std::size_t(order[i])] = int(i);
    }
    m_rows = std::move(sorted);
    // The selection follows its rows.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before) {
        after << this->index(newRowOf[std::size_t(index.row())], index.column());
    }
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TReportTable::Number()
{
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        m_rows[i].number = int(i) + 1;
    }
    m_numbered = m_rows.empty();
    if (m_rowCount > 0) {
        Q_EMIT dataChanged(index(0, 0), index(m_rowCount - 1, 0), {Qt::DisplayRole});
    }
}

// ---------------------------------------------------------------------------
// TFormHeatResults

TFormHeatResults::TFormHeatResults(TPipeNet& net, IApplication* application, QWidget* owner)
    : QDialog(owner,
        Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint
            | Qt::WindowContextHelpButtonHint | Qt::WindowCloseButtonHint)
    , m_net(net)
    , m_application(application)
{
    setObjectName(QStringLiteral("FormHeatResults"));
    setWindowTitle(QStringLiteral("Результаты расчёта"));
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    setMinimumSize(400, 300);
    resize(400, 300);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);

    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    layout->addWidget(PageControl, 1);
    auto addTab = [&](const char* name, const QString& caption) {
        auto* tab = new QWidget(PageControl);
        tab->setObjectName(QLatin1String(name));
        auto* tabLayout = new QVBoxLayout(tab);
        tabLayout->setContentsMargins(4, 4, 4, 4);
        PageControl->addTab(tab, caption);
        return tab;
    };
    TabSheetNodes = addTab("TabSheetNodes", QStringLiteral("Узлы"));
    TabSheetRibs = addTab("TabSheetRibs", QStringLiteral("Участки"));
    TabSheetGraphicTable = addTab("TabSheetGraphicTable", QStringLiteral("Пьезометр"));
    TabSheetGraphic = addTab("TabSheetGraphic", QStringLiteral("График"));

    ListViewNodes = makeListView(TabSheetNodes, nodeColumns());
    ListViewNodes->setObjectName(QStringLiteral("ListViewNodes"));
    ListViewRibs = makeListView(TabSheetRibs, ribColumns());
    ListViewRibs->setObjectName(QStringLiteral("ListViewRibs"));
    ListViewGraphic = makeListView(TabSheetGraphicTable, pathColumns());
    ListViewGraphic->setObjectName(QStringLiteral("ListViewGraphic"));

    PaintScroll1 = new TPaintScroll(TabSheetGraphic);
    PaintScroll1->setObjectName(QStringLiteral("PaintScroll1"));
    PaintScroll1->SetColor(palette().color(QPalette::Base));
    PaintScroll1->SetInvertedX(false);
    PaintScroll1->SetInvertedY(true);
    PaintScroll1->SetCoordsInverted(false);
    PaintScroll1->SetUseScrollerV(false);
    PaintScroll1->SetUseScrollerH(false);
    PaintScroll1->SetSameScale(false);
    TabSheetGraphic->layout()->addWidget(PaintScroll1);
    connect(PaintScroll1, &TPaintScroll::resized, this, &TFormHeatResults::PaintScroll1Resize);
    PaintScroll1->viewport()->installEventFilter(this);
    connect(
        PaintScroll1, &TPaintScroll::drawLayer, this, &TFormHeatResults::PaintScroll1DrawLayer, Qt::DirectConnection);

    auto* bottom = new QHBoxLayout;
    layout->addLayout(bottom);
    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setIconSize(QSize(16, 16));
    TVelkaImageList* images = FlowDataModule() ? FlowDataModule()->VelkaImageList1() : nullptr;
    auto addButton = [&](const char* name, int image, const QString& hint) {
        auto* button = new QToolButton(ToolBar1);
        button->setObjectName(QLatin1String(name));
        if (images) {
            button->setIcon(images->icon(image));
        }
        button->setToolTip(hint);
        // The size of the class library's tool buttons, with or without an image.
        button->setMinimumSize(23, 22);
        ToolBar1->addWidget(button);
        return button;
    };
    ButtonFlash = addButton("ButtonFlash", 410, QStringLiteral("Подсветить"));
    ButtonXLS = addButton("ButtonXLS", 273, QStringLiteral("Экспортировать таблицы в MS Excel"));
    ButtonSelectPoint = addButton(
        "ButtonSelectPoint", 346, QStringLiteral("Выбрать на чертеже конечную точку для построения графика"));
    ButtonFlash->setAttribute(Qt::WA_Hover);
    ButtonFlash->installEventFilter(this);
    connect(ButtonFlash, &QToolButton::clicked, this, &TFormHeatResults::ListViewNodesDblClick);
    connect(ButtonXLS, &QToolButton::clicked, this, &TFormHeatResults::ButtonXLSClick);
    connect(ButtonSelectPoint, &QToolButton::clicked, this, &TFormHeatResults::ButtonSelectPointClick);
    bottom->addWidget(ToolBar1);
    bottom->addStretch(1);

    ButtonOK = new QPushButton(QStringLiteral("Закрыть"), this);
    ButtonOK->setObjectName(QStringLiteral("ButtonOK"));
    ButtonOK->setDefault(true);
    ButtonOK->setAutoDefault(true);
    connect(ButtonOK, &QPushButton::clicked, this, &QDialog::accept);
    bottom->addWidget(ButtonOK);

    m_fitTimer = new QTimer(this);
    m_fitTimer->setSingleShot(true);
    m_fitTimer->setInterval(0);
    connect(m_fitTimer, &QTimer::timeout, this, &TFormHeatResults::fitNextRows);

    Storage1 = new TStorage(this);
    Storage1->setObjectName(QStringLiteral("Storage1"));
    Storage1->setManagerName(QStringLiteral("StorageManagerTorrevane"));
    // Where the user left no placement: along the bottom of the window that
    // opened it, under the map's middle, where a highlighted part is shown.
    Storage1->setDefaultWindowPos(dwpMainFormBottom);

    if (m_application) {
        m_view = hostCall(m_application, &IApplication::get_ActiveView);
    }
    PointPicker = pickPointInView;
}

TFormHeatResults::~TFormHeatResults() = default;

QTableView* TFormHeatResults::makeListView(QWidget* tab, std::vector<TReportColumn> columns)
{
    auto* view = new QTableView(tab);
    auto* table = new TReportTable(std::move(columns), view);
    view->setModel(table);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setShowGrid(false);
    view->setWordWrap(false);
    view->verticalHeader()->hide();
    // Fixed row heights keep a table of many rows from measuring each one.
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 4);
    view->horizontalHeader()->setSectionsClickable(true);
    view->horizontalHeader()->setHighlightSections(false);
    view->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    view->horizontalHeader()->setStretchLastSection(false);
    for (int c = 0; c < int(table->Columns().size()); ++c) {
        view->setColumnWidth(c, table->Columns()[std::size_t(c)].Width);
    }
    // The selection stays visible when the list loses the focus.
    QPalette colours = view->palette();
    colours.setColor(QPalette::Inactive, QPalette::Highlight, colours.color(QPalette::Active, QPalette::Highlight));
    colours.setColor(
        QPalette::Inactive, QPalette::HighlightedText, colours.color(QPalette::Active, QPalette::HighlightedText));
    view->setPalette(colours);
    connect(view->horizontalHeader(), &QHeaderView::sectionClicked, this, &TFormHeatResults::ListViewNodesColumnClick);
    connect(view, &QTableView::doubleClicked, this, &TFormHeatResults::ListViewNodesDblClick);
    tab->layout()->addWidget(view);
    return view;
}

TReportTable* TFormHeatResults::Table(QTableView* listView) const
{
    return listView ? static_cast<TReportTable*>(listView->model()) : nullptr;
}

void TFormHeatResults::fillNodes()
{
    // The table reads the network: its rows are the nodes in their order.
    const TPipeNet* net = &m_net;
    Table(ListViewNodes)
        ->Fill(int(net->Nodes().size()),
            {[net](int p) { return net->Nodes()[std::size_t(p)]->Index(); },
                [net](int p, QString& name) { net->Nodes()[std::size_t(p)]->NameInto(name); },
                [net](int p, std::vector<double>& values) {
                    const auto numbers = nodeValues(*net, std::size_t(net->Nodes()[std::size_t(p)]->Index()));
                    values.assign(numbers.begin(), numbers.end());
                },
                [net](int p) { return net->Nodes()[std::size_t(p)]->NameBytes(); }});
}

void TFormHeatResults::fillRibs()
{
    const TPipeNet* net = &m_net;
    Table(ListViewRibs)
        ->Fill(int(net->Ribs().size()),
            {[net](int p) { return net->Ribs()[std::size_t(p)]->Index(); },
                [net](int p, QString& name) { net->Ribs()[std::size_t(p)]->NameInto(name); },
                [net](int p, std::vector<double>& values) {
                    const auto numbers = ribValues(*net, std::size_t(net->Ribs()[std::size_t(p)]->Index()));
                    values.assign(numbers.begin(), numbers.end());
                },
                [net](int p) { return net->Ribs()[std::size_t(p)]->NameBytes(); }});
}

void TFormHeatResults::Prepare()
{
    const TProgressOperation progress(
        m_net.RibCount() + m_net.NodeCount(), QStringLiteral("Заполнение таблиц..."), 100);
    fillRibs();
    SetTableN(ListViewRibs);
    fillNodes();
    SetTableN(ListViewNodes);
    // The node table shows first, with every row measured; the others are
    // measured from their first rows on, the rest while the user looks.
    FitReportColumns(ListViewNodes);
    fitColumns(ListViewRibs);
    if (m_net.NodeCount() > 0) {
        MarkTrace(InitialEndNode(m_net));
    }
    CalcMass();
    PaintScroll1->RedrawLayers(0, 0);
    // A placement the user left wins when the window shows.
    resize(initialSize());
}

namespace {

// Rows measured before a large table shows: more than any screen holds.
constexpr int FirstFittedRows = 16384;
// Rows measured in one turn of idle time: a few milliseconds' work.
constexpr int FittedRowsPerTurn = 16384;

// view's columns as wide as the widest texts of its table's columns.
void setColumnWidths(QTableView* view, const TReportTable& table, const std::vector<int>& widest)
{
    const QFontMetrics captions = view->horizontalHeader()->fontMetrics();
    // What the item delegate keeps on each side of a cell's text.
    const int cellMargins = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
    const int headerMargins = 2 * view->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, view);
    const int arrow = view->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, view);
    for (int c = 0; c < int(table.Columns().size()); ++c) {
        const TReportColumn& column = table.Columns()[std::size_t(c)];
        const int contents = widest[std::size_t(c)] + cellMargins + NameWidthSlack;
        if (c == NameColumn) {
            view->setColumnWidth(c, std::clamp(contents, column.Width, std::max(column.Width, MaxNameColumnWidth)));
            continue;
        }
        const int caption = captions.horizontalAdvance(column.Caption) + headerMargins + arrow;
        view->setColumnWidth(c, std::max({column.Width, contents, caption}));
    }
}

} // namespace

void FitReportColumns(QTableView* view)
{
    if (const auto* table = qobject_cast<const TReportTable*>(view->model())) {
        setColumnWidths(view, *table, table->WidestTexts(view->fontMetrics()));
    }
}

void TFormHeatResults::fitColumns(QTableView* view)
{
    std::erase_if(m_pendingFits, [view](const auto& fit) { return fit.first == view; });
    auto widths = std::make_unique<TReportWidths>(*Table(view), view->fontMetrics());
    const bool done = widths->measure(FirstFittedRows);
    setColumnWidths(view, *Table(view), widths->widest());
    if (!done) {
        m_pendingFits.emplace_back(view, std::move(widths));
        m_fitTimer->start();
    }
}

void TFormHeatResults::fitNextRows()
{
    if (m_pendingFits.empty()) {
        return;
    }
    auto& [view, widths] = m_pendingFits.front();
    if (widths->measure(FittedRowsPerTurn)) {
        // A table filled anew since has a measure of its own.
        if (!widths->stale()) {
            setColumnWidths(view, *Table(view), widths->widest());
        }
        m_pendingFits.erase(m_pendingFits.begin());
    }
    if (!m_pendingFits.empty()) {
        m_fitTimer->start();
    }
}

QSize TFormHeatResults::initialSize() const
{
    // Every column of the node table and of the section table, the wider,
    // and a vertical scroll bar, inside the frames of the table and the tab
    // and the margins of the tab and the window; within the screen, and no
    // wider than the window it opens over nor taller than a part of it, so
    // that at the bottom of that window it leaves most of the map in view.
    const int frame = ListViewNodes->frameWidth();
    const int scrollBar = ListViewNodes->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, ListViewNodes);
    const int pane = PageControl->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, PageControl);
    auto horizontal = [](const QLayout* layout) {
        const QMargins margins = layout->contentsMargins();
        return margins.left() + margins.right();
    };
    const int tables
        = std::max(ListViewNodes->horizontalHeader()->length(), ListViewRibs->horizontalHeader()->length());
    const int width
        = tables + 2 * frame + scrollBar + 2 * pane + horizontal(TabSheetNodes->layout()) + horizontal(layout());
    QSize size(width, InitialHeight);
    if (const QScreen* screen = this->screen()) {
        size = size.boundedTo(screen->availableGeometry().size());
    }
    if (const QWidget* owner = parentWidget()) {
        const QSize over = owner->window()->size();
        size = size.boundedTo(QSize(over.width(), over.height() * InitialHeightShare / 100));
    }
    return size.expandedTo(minimumSize());
}

int InitialEndNode(const TPipeNet& net)
{
    int chosen = 0;
    for (int i = 1; i < net.NodeCount(); ++i) {
        const TPipeNetNode* node = net.Node(i);
        if (node->RibCount() == 1 && node->AvailableHead() < net.Node(chosen)->AvailableHead()) {
            chosen = i;
        }
    }
    return chosen;
}

void TFormHeatResults::MarkTrace(int endNode)
{
    m_lowestHeight = markTrace(m_net, endNode);
}

void TFormHeatResults::CalcMass()
{
    TReportTable* table = Table(ListViewGraphic);
    const std::size_t count = std::size_t(m_net.NodeCount());
    // Room for a path through every node, taken only as the path fills it:
    // a path is short beside a large network, but runs through a chain whole.
    for (std::vector<double>* points : {&m_distance, &m_supplyHead, &m_returnHead, &m_relativeHeight, &m_height}) {
        points->clear();
        points->reserve(count);
    }
    m_pathNodes.clear();
    m_pathNodes.reserve(count);
    m_pointCount = 0;
    if (count == 0) {
        table->Fill(0, {});
        fitColumns(ListViewGraphic);
        return;
    }
    walkTrace(m_net, [&](const TPipeNetNode& node, double distance) {
        ++m_pointCount;
        m_distance.push_back(distance);
        m_supplyHead.push_back(node.SupplyHead());
        m_returnHead.push_back(node.ReturnHead());
        m_relativeHeight.push_back(node.Height() - m_lowestHeight);
        m_height.push_back(node.Height());
        m_pathNodes.push_back(node.Index());
    });
    // The table reads the path: its rows are the path's points from the source.
    const auto node = [this](int p) -> const TPipeNetNode& { return *m_net.Node(m_pathNodes[std::size_t(p)]); };
    table->Fill(m_pointCount,
        {[this](int p) { return m_pathNodes[std::size_t(p)]; },
            [node](int p, QString& name) { node(p).NameInto(name); },
            [this, node](int p, std::vector<double>& values) {
                const auto numbers = pathValues(node(p), m_distance[std::size_t(p)]);
                values.assign(numbers.begin(), numbers.end());
            },
            [node](int p) { return node(p).NameBytes(); }});
    SetTableN(ListViewGraphic);
    // Another path may run further: its distances take more digits.
    fitColumns(ListViewGraphic);

    m_xMin = m_xMax = m_distance[0];
    m_yMin = 0;
    m_yMax = m_supplyHead[0];
    for (std::size_t i = 0; i < std::size_t(m_pointCount); ++i) {
        m_xMin = std::min(m_xMin, m_distance[i]);
        m_xMax = std::max(m_xMax, m_distance[i]);
        m_yMin = std::min({m_yMin, m_supplyHead[i], m_returnHead[i], m_relativeHeight[i]});
        m_yMax = std::max({m_yMax, m_supplyHead[i], m_returnHead[i], m_relativeHeight[i]});
    }
    const double dx = (m_xMax - m_xMin) * 0.1;
    m_xMin -= dx;
    m_xMax += dx;
    const double dy = (m_yMax - m_yMin) * 0.1;
    m_yMin -= dy;
    m_yMax += dy;
    PaintScroll1->SetExtents(m_xMin, m_yMin, m_xMax, m_yMax, m_xMin, m_yMin, m_xMax, m_yMax, false);
    // The canvas takes its first extent from its client when it first gets
    // one, which a tab not yet opened has not: the path's comes again then.
    m_extentsPending = PaintScroll1->layerBuffer().isNull();
}

void TFormHeatResults::applyPendingExtents()
{
    if (m_extentsPending && !PaintScroll1->layerBuffer().isNull()) {
        m_extentsPending = false;
        PaintScroll1->SetExtents(m_xMin, m_yMin, m_xMax, m_yMax, m_xMin, m_yMin, m_xMax, m_yMax, false);
    }
}

void TFormHeatResults::SetTableN(QTableView* listView)
{
    Table(listView)->Number();
}

void TFormHeatResults::ColumnClick(QTableView* listView, int column)
{
    TReportTable* table = Table(listView);
    if (column <= 0 || column >= int(table->Columns().size()) || table->Columns()[std::size_t(column)].Tag == -1) {
        return;
    }
    const int sortColumn = table->Tag % 1000;
    int direction = table->Tag / 1000;
    direction = column == sortColumn ? 1 - direction : 0;
    table->Tag = column + 1000 * direction;
    table->Sort();
    SetTableN(listView);
}

void TFormHeatResults::ListViewNodesColumnClick(int column)
{
    for (QTableView* listView : {ListViewNodes, ListViewRibs, ListViewGraphic}) {
        if (listView->horizontalHeader() == sender()) {
            ColumnClick(listView, column);
        }
    }
}

// ---------------------------------------------------------------------------
// The graph

void TFormHeatResults::PaintScroll1Resize()
{
    // The canvas's first size: the path's extent, which waited for it, is
    // drawn at once (and once), not the client's extent the canvas starts with.
    if (m_extentsPending && !PaintScroll1->layerBuffer().isNull()) {
        applyPendingExtents();
        return;
    }
    PaintScroll1->RedrawLayers(0, 0);
}

void TFormHeatResults::PaintScroll1DrawLayer(const TModelRect&, QPainter* canvas, quint32, bool& show)
{
    // Nothing of the path in the extent the canvas starts with: a long path
    // costs a drawing that would be thrown away.
    show = !m_extentsPending;
    if (m_extentsPending) {
        return;
    }
    canvas->setPen(Qt::black);
    PaintScroll1->WorldLine(m_xMin, 0, m_xMax, 0);
    PaintScroll1->WorldLine(0, m_yMin, 0, m_yMax);
    QFont font = canvas->font();
    font.setPointSize(10);
    canvas->setFont(font);
    m_labelRects.clear();
    m_labelPlacer.Clear();
    findReadablePoints();
    drawCurve(canvas, m_relativeHeight, m_height, QColor(0, 128, 0));
    drawCurve(canvas, m_returnHead, m_returnHead, QColor(0, 0, 255));
    drawCurve(canvas, m_supplyHead, m_supplyHead, QColor(255, 0, 0));
    // After the curves: their labels keep their places, an axis value gives way.
    drawAxisValues(canvas);
}

std::vector<double> AxisTicks(double from, double to, int maxCount)
{
    std::vector<double> ticks;
    if (!std::isfinite(from) || !std::isfinite(to) || !(to > from) || maxCount < 1) {
        return ticks;
    }
    const double least = (to - from) / maxCount;
    const double power = std::pow(10.0, std::floor(std::log10(least)));
    double step = 10 * power;
    for (const double factor : {1.0, 2.0, 5.0}) {
        if (factor * power >= least) {
            step = factor * power;
            break;
        }
    }
    const double first = std::ceil(from / step);
    const double last = std::floor(to / step);
    if (!(step > 0) || !(last - first < 4.0 * maxCount)) {
        return ticks;
    }
    for (double k = first; k <= last; ++k) {
        // Multiples, not sums, so that no rounding creeps in; and no "-0".
        const double value = k * step;
        ticks.push_back(value == 0 ? 0.0 : value);
    }
    return ticks;
}

namespace {

// Room an axis value wants beside the next one, in pixels, at the least:
// along the distance axis the texts stand side by side, along the head axis
// one above the other.
constexpr int AxisValueSpacingX = 70;
constexpr int AxisValueSpacingY = 30;
// The blank between two neighbouring values, so that no two texts touch.
constexpr int AxisValueGap = 8;
constexpr int AxisTickLength = 3;
// Of the general format's digits, the most an axis value is written with.
constexpr int MaxAxisValueDigits = 15;

// The significant digits that tell the values of ticks a step apart from
// one another: from the largest value's first digit down to the step's.
int axisValueDigits(const std::vector<double>& ticks, double step)
{
    double largest = 0;
    for (const double tick : ticks) {
        largest = std::max(largest, std::abs(tick));
    }
    if (!(largest > 0) || !(step > 0)) {
        return 1;
    }
    const int digits = int(std::floor(std::log10(largest)) - std::floor(std::log10(step))) + 1;
    return std::clamp(digits, 1, MaxAxisValueDigits);
}

} // namespace

std::vector<TAxisValue> AxisValues(
    double from, double to, double pixels, Qt::Orientation along, const QFontMetrics& metrics)
{
    const int spacing = along == Qt::Horizontal ? AxisValueSpacingX : AxisValueSpacingY;
    int maxCount = std::max(int(pixels / spacing), 1);
    for (;;) {
        const std::vector<double> ticks = AxisTicks(from, to, maxCount);
        const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : to - from;
        // Written out whole, as the tables write distances: 12000000, not 1.2E7.
        const TReportColumn format {QString(), 0, 0, axisValueDigits(ticks, step), 0, true};
        std::vector<TAxisValue> values;
        int room = 0;
        for (const double tick : ticks) {
            values.push_back({tick, tableNumberText(tick, format)});
            room = std::max(room,
                (along == Qt::Horizontal ? metrics.horizontalAdvance(values.back().Text) : metrics.height())
                    + AxisValueGap);
        }
        const double stepPixels = to > from ? step / (to - from) * pixels : 0;
        if (values.size() < 2 || room <= stepPixels) {
            return values;
        }
        if (maxCount == 1) {
            // Too short an axis for two: the first alone.
            values.resize(1);
            return values;
        }
        maxCount = std::clamp(int(pixels / room), 1, maxCount - 1);
    }
}

void TFormHeatResults::drawAxisValues(QPainter* canvas)
{
    m_xAxisLabels.clear();
    m_yAxisLabels.clear();
    if (m_pointCount <= 0) {
        return;
    }
    canvas->setPen(Qt::black);
    const QFontMetrics metrics(canvas->font());
    const auto sizeOf = [&](const QString& text) { return QSize(metrics.horizontalAdvance(text), metrics.height()); };
    const QRect canvasRect = PaintScroll1->viewport()->rect();

    const int xPixels = std::abs(PaintScroll1->WorldToPixel(m_xMax, 0).x() - PaintScroll1->WorldToPixel(m_xMin, 0).x());
    for (const TAxisValue& value : AxisValues(m_xMin, m_xMax, xPixels, Qt::Horizontal, metrics)) {
        // The head axis stands at distance 0: its own 0 names the corner.
        if (value.Value == 0) {
            continue;
        }
        const QPoint p = PaintScroll1->WorldToPixel(value.Value, 0);
        canvas->drawLine(p.x(), p.y(), p.x(), p.y() + AxisTickLength);
        const QSize size = sizeOf(value.Text);
        // Under its tick, or as far down as the canvas lets it where the
        // margin under the axis is lower than the text.
        const int top = std::min(p.y() + AxisTickLength + 1, canvasRect.bottom() + 1 - size.height());
        drawAxisValue(canvas, QRect(QPoint(p.x() - size.width() / 2, top), size), value.Text, m_xAxisLabels);
    }
    const int yPixels = std::abs(PaintScroll1->WorldToPixel(0, m_yMax).y() - PaintScroll1->WorldToPixel(0, m_yMin).y());
    for (const TAxisValue& value : AxisValues(m_yMin, m_yMax, yPixels, Qt::Vertical, metrics)) {
        const QPoint p = PaintScroll1->WorldToPixel(0, value.Value);
        canvas->drawLine(p.x() - AxisTickLength, p.y(), p.x(), p.y());
        const QSize size = sizeOf(value.Text);
        // Left of its tick, or from the canvas's edge where the margin left of the axis is narrower than the text.
        const int left = std::max(p.x() - AxisTickLength - 2 - size.width(), canvasRect.left());
        drawAxisValue(canvas, QRect(QPoint(left, p.y() - size.height() / 2), size), value.Text, m_yAxisLabels);
    }
}

void TFormHeatResults::drawAxisValue(
    QPainter* canvas, const QRect& rect, const QString& text, std::vector<TAxisLabel>& labels)
{
    if (!PaintScroll1->viewport()->rect().contains(rect) || m_labelPlacer.Place({rect}).isEmpty()) {
        return;
    }
    canvas->drawText(rect.left(), rect.top() + QFontMetrics(canvas->font()).ascent(), text);
    labels.push_back({rect, text});
}

std::vector<TCurveLabelPlace> CurveLabelPlaces(
    const std::vector<double>& distances, const std::vector<double>& heights, int count)
{
    std::vector<TCurveLabelPlace> places(std::size_t(std::max(count, 0)), TCurveLabelPlace::None);
    if (count <= 0) {
        return places;
    }
    places[0] = count > 1 && heights[1] > heights[0] ? TCurveLabelPlace::Below : TCurveLabelPlace::Above;
    for (std::size_t i = 1; i < places.size(); ++i) {
        if (i + 1 == places.size()) {
            places[i] = TCurveLabelPlace::Above;
        } else if (std::abs(distances[i + 1] - distances[i]) > 0.001 || std::abs(heights[i + 1] - heights[i]) > 0.001) {
            places[i] = heights[i + 1] > heights[i] ? TCurveLabelPlace::Below : TCurveLabelPlace::Above;
        }
    }
    return places;
}

namespace {

// A path with more points than the canvas is wide at this spacing is drawn
// thinned to the pixels: a point takes its rectangle and its label only
// where it stands at least this many pixel columns from its neighbours, so
// that the curves of a million points are not buried under them.
constexpr int ReadablePointSpacing = 6;

} // namespace

bool TFormHeatResults::pathIsLong() const
{
    return qint64(m_pointCount) * ReadablePointSpacing > PaintScroll1->viewport()->width();
}

void TFormHeatResults::findReadablePoints()
{
    m_readablePoints.clear();
    if (!pathIsLong()) {
        return;
    }
    // Apart along the distance axis: a point whose neighbours stand in its
    // own few columns lies in a band of points however far apart their
    // heights are. The same points on every curve.
    const std::size_t count = std::size_t(m_pointCount);
    const auto column = [this](std::size_t i) { return PaintScroll1->WorldToPixel(m_distance[i], 0).x(); };
    int before = 0;
    int at = column(0);
    for (std::size_t i = 0; i < count; ++i) {
        const int after = i + 1 < count ? column(i + 1) : 0;
        if ((i == 0 || std::abs(at - before) >= ReadablePointSpacing)
            && (i + 1 == count || std::abs(after - at) >= ReadablePointSpacing)) {
            m_readablePoints.push_back(i);
        }
        before = at;
        at = after;
    }
}

void TFormHeatResults::drawCurve(
    QPainter* canvas, const std::vector<double>& heights, const std::vector<double>& labels, const QColor& color)
{
    if (m_pointCount <= 0) {
        return;
    }
    PaintScroll1->SetPenColor(color);
    canvas->setBrush(PaintScroll1->Color());
    const QFontMetrics metrics(canvas->font());
    const std::vector<TCurveLabelPlace> places = CurveLabelPlaces(m_distance, heights, m_pointCount);
    // Texts are placed by their top-left corner, below the point or above it
    // as the curve prefers, elsewhere around it when another label is there.
    auto label = [&](const QPoint& point, int dx, std::size_t i) {
        if (places[i] == TCurveLabelPlace::None) {
            return;
        }
        const QString text = numberText(labels[i], 3, 0);
        const QRect rect = placeLabel(point, QSize(metrics.horizontalAdvance(text), metrics.height()), places[i], dx);
        if (!rect.isEmpty()) {
            canvas->drawText(rect.left(), rect.top() + metrics.ascent(), text);
        }
    };
    auto mark = [&](const QPoint& p) { canvas->drawRect(p.x() - 2, p.y() - 2, 3, 3); };
    const std::size_t count = std::size_t(m_pointCount);

    if (pathIsLong()) {
        PaintScroll1->WorldMoveTo(m_distance[0], heights[0], false);
        PaintScroll1->WorldPolyline({m_distance.data(), count}, {heights.data(), count});
        for (const std::size_t i : m_readablePoints) {
            const QPoint point = PaintScroll1->WorldToPixel(m_distance[i], heights[i]);
            label(point, i == 0 ? 1 : 0, i);
            mark(point);
        }
        return;
    }
    const QPoint first = PaintScroll1->WorldToPixel(m_distance[0], heights[0]);
    label(first, 1, 0);
    mark(first);
    PaintScroll1->WorldMoveTo(m_distance[0], heights[0], false);
    for (std::size_t i = 1; i < count; ++i) {
        const QPoint point = PaintScroll1->WorldToPixel(m_distance[i], heights[i]);
        label(point, 0, i);
        PaintScroll1->WorldLine(m_distance[i - 1], heights[i - 1], m_distance[i], heights[i]);
        mark(point);
    }
}

bool TLabelPlacer::isFree(const QRect& rect) const
{
    // Only labels whose left edge lies within the widest label's width
    // before this one can reach it.
    for (auto it = m_byLeft.lower_bound(rect.left() - m_widest); it != m_byLeft.end() && it->first <= rect.right();
         ++it) {
        if (it->second.intersects(rect)) {
            return false;
        }
    }
    return true;
}

QRect TLabelPlacer::Place(const std::vector<QRect>& candidates)
{
    for (const QRect& candidate : candidates) {
        if (isFree(candidate)) {
            m_byLeft.emplace(candidate.left(), candidate);
            m_widest = std::max(m_widest, candidate.width());
            return candidate;
        }
    }
    return {};
}

void TLabelPlacer::Clear()
{
    m_byLeft.clear();
    m_widest = 0;
}

std::vector<QRect> PlaceLabels(const std::vector<std::vector<QRect>>& candidates)
{
    TLabelPlacer placer;
    std::vector<QRect> placed;
    placed.reserve(candidates.size());
    for (const std::vector<QRect>& options : candidates) {
        placed.push_back(placer.Place(options));
    }
    return placed;
}

QRect TFormHeatResults::placeLabel(const QPoint& point, const QSize& size, TCurveLabelPlace preferred, int dx)
{
    const int w = size.width();
    const int h = size.height();
    const QRect below(QPoint(point.x() + dx, point.y() + 1), size);
    const QRect above(QPoint(point.x() + dx, point.y() - h), size);
    const bool wantsBelow = preferred == TCurveLabelPlace::Below;
    const QRect first = wantsBelow ? below : above;
    const QRect second = wantsBelow ? above : below;
    // Then beside the point, a line further off on either side, left of it;
    // places inside the canvas before those its edge would cut.
    const std::vector<QRect> around {first, second, QRect(QPoint(point.x() + 4, point.y() - h / 2), size),
        first.translated(0, wantsBelow ? h : -h), second.translated(0, wantsBelow ? -h : h),
        QRect(QPoint(point.x() - w - 4, point.y() - h / 2), size)};
    const QRect canvas = PaintScroll1->viewport()->rect();
    std::vector<QRect> candidates;
    std::copy_if(around.begin(), around.end(), std::back_inserter(candidates),
        [&](const QRect& place) { return canvas.contains(place); });
    std::copy_if(around.begin(), around.end(), std::back_inserter(candidates),
        [&](const QRect& place) { return !canvas.contains(place); });
    const QRect rect = m_labelPlacer.Place(candidates);
    if (!rect.isEmpty()) {
        m_labelRects.push_back(rect);
    }
    return rect;
}

// ---------------------------------------------------------------------------
// Highlighting on the map

void TFormHeatResults::guarded(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const Exception& e) {
        ShowMessageBox(e.message(), QMessageBox::Critical);
    } catch (const std::exception& e) {
        ShowMessageBox(QString::fromLocal8Bit(e.what()), QMessageBox::Critical);
    }
}

void TFormHeatResults::resetHighlight()
{
    // The host's graph has no reset of its selection: every item is unselected.
    const ComPtr<IGraph>& graph = m_net.HeldGraph;
    const std::int32_t nodes = hostCall(graph, &IGraph::get_NodeCount);
    for (std::int32_t i = 0; i < nodes; ++i) {
        hostCall(hostCall(graph, &IGraph::get_Node, i), &IGraphItem::Select, false);
    }
    const std::int32_t edges = hostCall(graph, &IGraph::get_EdgeCount);
    for (std::int32_t i = 0; i < edges; ++i) {
        hostCall(hostCall(graph, &IGraph::get_Edge, i), &IGraphItem::Select, false);
    }
}

void TFormHeatResults::highlightNode(int index)
{
    const ComPtr<IGraphNode> item = hostCall(m_net.HeldGraph, &IGraph::get_Node, m_net.Node(index)->Source(0));
    SelectGraphItem(item.get(), true);
}

void TFormHeatResults::highlightRib(int index)
{
    const ComPtr<IGraphEdge> item = hostCall(m_net.HeldGraph, &IGraph::get_Edge, m_net.Rib(index)->Source(0));
    SelectGraphItem(item.get(), true);
}

void TFormHeatResults::highlightPath()
{
    for (const auto& rib : m_net.Ribs()) {
        if (rib->TagIs(TagOn)) {
            highlightRib(rib->Index());
        }
    }
    for (const auto& node : m_net.Nodes()) {
        if (node->TagIs(TagOn)) {
            highlightNode(node->Index());
        }
    }
}

void TFormHeatResults::refreshView()
{
    if (m_view) {
        hostCall(m_view, &IMapContainer::Refresh);
    }
}

void TFormHeatResults::ListViewNodesDblClick()
{
    guarded([this] {
        highlightSelected();
        // With the window back in its place: the map brings the part into
        // the view that the window leaves free.
        showSelectionOnMap();
    });
}

void TFormHeatResults::highlightSelected()
{
    hideForMap();
    const auto showAgain = qScopeGuard([this] { showAfterMap(); });
    resetHighlight();
    QWidget* tab = PageControl->currentWidget();
    if (tab == TabSheetGraphic) {
        highlightPath();
    } else if (tab == TabSheetNodes || tab == TabSheetGraphicTable || tab == TabSheetRibs) {
        QTableView* view = tab == TabSheetNodes ? ListViewNodes : tab == TabSheetRibs ? ListViewRibs : ListViewGraphic;
        TReportTable* table = Table(view);
        if (table->rowCount() > 0) {
            if (!view->selectionModel()->hasSelection()) {
                view->selectRow(0);
                view->setCurrentIndex(table->index(0, 0));
            }
            const int row = view->currentIndex().isValid() ? view->currentIndex().row()
                                                           : view->selectionModel()->selectedRows().value(0).row();
            if (tab == TabSheetRibs) {
                highlightRib(table->RowData(row));
            } else {
                highlightNode(table->RowData(row));
            }
        }
    }
    refreshView();
}

void TFormHeatResults::hideForMap()
{
    m_shownState = windowState();
    m_shownGeometry = saveGeometry();
    hide();
}

void TFormHeatResults::showAfterMap()
{
    // As the user left it: a maximised window comes back maximised, and whole.
    restoreGeometry(m_shownGeometry);
    setWindowState(m_shownState);
    show();
    raise();
    activateWindow();
}

void TFormHeatResults::showSelectionOnMap()
{
    const ComPtr<IDispatch> window = hostCall(m_application, &IApplication::get_ActiveMapWindow);
    if (!window) {
        return;
    }
    try {
        oleCall(window.get(), QStringLiteral("ShowSelection"));
    } catch (const Exception&) {
        // A host that cannot move its view shows the selection where it is.
    }
}

void TFormHeatResults::ButtonFlashMouseMove()
{
    QWidget* tab = PageControl->currentWidget();
    QString hint;
    if (tab == TabSheetNodes || tab == TabSheetGraphicTable) {
        hint = QStringLiteral("Подсветить узел");
    } else if (tab == TabSheetRibs) {
        hint = QStringLiteral("Подсветить участок");
    } else if (tab == TabSheetGraphic) {
        hint = QStringLiteral("Подсветить сеть пьезометрического графика");
    }
    ButtonFlash->setToolTip(hint);
}

bool TFormHeatResults::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ButtonFlash && (event->type() == QEvent::HoverMove || event->type() == QEvent::HoverEnter)) {
        ButtonFlashMouseMove();
    }
    // After the canvas has handled its size: the first one makes its window.
    if (watched == PaintScroll1->viewport() && event->type() == QEvent::Resize && m_extentsPending) {
        QMetaObject::invokeMethod(this, &TFormHeatResults::applyPendingExtents, Qt::QueuedConnection);
    }
    return QDialog::eventFilter(watched, event);
}

void TFormHeatResults::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// ---------------------------------------------------------------------------
// The end node picked on the map

int TFormHeatResults::nodeAtPoint(double x, double y, double tolerance) const
{
    // The host's graph finds no node at a point: the nearest node whose
    // feature lies within the tolerance is taken.
    const ComPtr<IGraph>& graph = m_net.HeldGraph;
    const std::int32_t nodes = hostCall(graph, &IGraph::get_NodeCount);
    int found = -1;
    double nearest = tolerance;
    for (std::int32_t i = 0; i < nodes; ++i) {
        const ComPtr<IGraphNode> item = hostCall(graph, &IGraph::get_Node, i);
        const std::int32_t features = hostCall(item, &IGraphItem::get_FeatureCount);
        for (std::int32_t f = 0; f < features; ++f) {
            const ComPtr<IFeature> feature
                = hostCall(hostCall(item, &IGraphItem::get_Feature, f), &IGraphFeature::get_Feature);
            const ComPtr<IGeometry> geometry = feature
                ? queryInterface<IGeometry>(hostCall(feature, &IFeature::get_Geometry).get())
                : ComPtr<IGeometry>();
            if (!geometry || hostCall(geometry, &IGeometry::get_PointCount) < 1) {
                continue;
            }
            const ComPtr<IPoint> point = hostCall(geometry, &IGeometry::get_Point, 0);
            const double distance
                = std::hypot(hostCall(point, &IPoint::get_X) - x, hostCall(point, &IPoint::get_Y) - y);
            if (distance > nearest) {
                continue;
            }
            OleVariant tag = hostCall(item, &IGraphItem::get_Tag);
            OleVariant handle;
            if (FAILED(tag.changeType(varInteger, handle))) {
                continue;
            }
            const auto* node = TPipeNetNode::FromHandle(handle.toInt());
            if (node && node->Owner() == &m_net) {
                nearest = distance;
                found = node->Index();
            }
        }
    }
    return found;
}

void TFormHeatResults::ButtonSelectPointClick()
{
    guarded([this] {
        hideForMap();
        const auto showAgain = qScopeGuard([this] { showAfterMap(); });
        int node = -1;
        for (;;) {
            const ComPtr<IPoint> point = PointPicker ? PointPicker(m_view.get()) : ComPtr<IPoint>();
            if (point) {
                const double tolerance = hostCall(m_view, &IMapContainer::ViewToModelDistance, 7.0);
                node = nodeAtPoint(hostCall(point, &IPoint::get_X), hostCall(point, &IPoint::get_Y), tolerance);
            }
            // The source is no end of a path.
            if (node > 0) {
                break;
            }
            if (ShowMessageBox(QStringLiteral("Необходимо мышью указать узел сети."), QMessageBox::Warning,
                    QMessageBox::Ok | QMessageBox::Cancel)
                != QMessageBox::Ok) {
                return;
            }
        }
        MarkTrace(node);
        CalcMass();
        PaintScroll1->RedrawLayers(0, 0);
        resetHighlight();
        highlightPath();
        refreshView();
    });
}

// ---------------------------------------------------------------------------
// Export

namespace {

ComPtr<IDispatch> cellOf(IDispatch* sheet, int row, int column)
{
    return oleGet(sheet, QStringLiteral("Cells"), {row, column}).toDispatch();
}

ComPtr<IDispatch> rangeOf(IDispatch* sheet, int row1, int column1, int row2, int column2)
{
    const OleVariant first(cellOf(sheet, row1, column1));
    const OleVariant last(cellOf(sheet, row2, column2));
    return oleGet(sheet, QStringLiteral("Range"), {first, last}).toDispatch();
}

// Cells written between two reports of progress.
constexpr int CellsPerProgressStep = 256;
// Writing the workbook (each cell handed to the file's writer, the file made
// and written) costs about this many times what putting the cell in its
// sheet does (PNExportBench, 4.8 to 5.4 at 10^5 and 10^6 rows): the export's
// progress gives each its share.
constexpr double WriteCostPerCell = 5.0;

// Tells the progress service how the writing of the workbook goes, on its
// share of the scale from first to first + units; an abort the service raises
// stops the writing and is kept for the export to raise again, as the
// spreadsheet's member that saved fails with an error of its own.
class TExportProgress : public TComObject<IExcelSaveProgress>
{
public:
    TExportProgress(int first, int units)
        : m_first(first)
        , m_units(units)
    {
    }
    HRESULT Progress(double done) override
    {
        try {
            SetProgress(m_first + int(std::lround(std::clamp(done, 0.0, 1.0) * m_units)));
            return S_OK;
        } catch (...) {
            stopped = std::current_exception();
            return handleSafeCallException(IExcelSaveProgress::iid(), QStringLiteral("TFormHeatResults"));
        }
    }
    std::exception_ptr stopped;

private:
    int m_first;
    int m_units;
};

// The cells of the table's columns the user can see.
int exportedCells(QTableView* view, const TReportTable& table)
{
    int columns = 0;
    for (int c = 0; c < table.columnCount(); ++c) {
        columns += view->isColumnHidden(c) || view->columnWidth(c) <= 0 ? 0 : 1;
    }
    return columns * (table.rowCount() + 1);
}

// The columns the user can see, in order, captions in row 1 and texts below;
// then the header bold and the columns fitted to their texts. written counts
// the cells, for the progress.
void writeTable(IDispatch* sheet, QTableView* view, const TReportTable& table, int& written)
{
    // Each cell as Cells and Value would write it, through the sheet's typed
    // writer where the spreadsheet has one: a dispatched call a cell cost
    // more than the rest of the export together.
    const ComPtr<IExcelCellWriter> writer = ComPtr<IUnknown>(sheet).query<IExcelCellWriter>();
    auto put = [&](int row, int column, const QString& text) {
        if (writer) {
            OleCheck(writer->PutText(row, column, text));
        } else {
            olePut(cellOf(sheet, row, column).get(), QStringLiteral("Value"), OleVariant(text));
        }
        if (++written % CellsPerProgressStep == 0) {
            SetProgress(written);
        }
    };
    const int columns = table.columnCount();
    const int rows = table.rowCount();
    int sheetColumn = 1;
    for (int c = 0; c < columns; ++c) {
        if (view->isColumnHidden(c) || view->columnWidth(c) <= 0) {
            continue;
        }
        put(1, sheetColumn, table.headerData(c, Qt::Horizontal).toString());
        for (int r = 0; r < rows; ++r) {
            put(r + 2, sheetColumn, table.Text(r, c));
        }
        ++sheetColumn;
    }
    const ComPtr<IDispatch> font
        = oleGet(rangeOf(sheet, 1, 1, 1, columns + 1).get(), QStringLiteral("Font")).toDispatch();
    olePut(font.get(), QStringLiteral("Bold"), OleVariant(true));
    const ComPtr<IDispatch> fitted
        = oleGet(rangeOf(sheet, 1, 1, rows + 1, columns).get(), QStringLiteral("Columns")).toDispatch();
    oleCall(fitted.get(), QStringLiteral("AutoFit"));
}

} // namespace

TFormHeatResults::TWorkbookWritten TFormHeatResults::ExportTables(const QString& fileName)
{
    // No spreadsheet application runs to be taken over here: one is created.
    const ComPtr<IDispatch> excel = CreateOleObject(QStringLiteral("Excel.Application"));
    const ComPtr<IDispatch> books = oleGet(excel.get(), QStringLiteral("Workbooks")).toDispatch();
    const ComPtr<IDispatch> book = oleCall(books.get(), QStringLiteral("Add")).toDispatch();
    olePut(book.get(), QStringLiteral("Title"), OleVariant(QStringLiteral("Отчет")));
    const std::pair<QWidget*, QTableView*> sheets[]
        = {{TabSheetNodes, ListViewNodes}, {TabSheetRibs, ListViewRibs}, {TabSheetGraphic, ListViewGraphic}};
    int cells = 0;
    for (const auto& [tab, view] : sheets) {
        cells += PageControl->isTabVisible(PageControl->indexOf(tab)) ? exportedCells(view, *Table(view)) : 0;
    }
    // Stopped, the export leaves nothing behind: the workbook is written only
    // at its end, and a stop while it is written leaves no file.
    const TProgressAbortScope abortable;
    const int writeUnits = int(std::lround(cells * WriteCostPerCell));
    const TProgressOperation progress(cells + writeUnits, QStringLiteral("Экспорт таблиц..."), 200);
    const ComPtr<TExportProgress> writing = makeComObject<TExportProgress>(cells, writeUnits);
    if (const auto saving = ComPtr<IUnknown>(book.get()).query<IExcelWorkbookSaving>()) {
        OleCheck(saving->SetSaveProgress(writing.get()));
    }
    int written = 0;
    int sheetIndex = 1;
    auto writeSheet = [&](QWidget* tab, QTableView* view, const QString& name) {
        if (!PageControl->isTabVisible(PageControl->indexOf(tab))) {
            return;
        }
        const ComPtr<IDispatch> sheet = oleGet(book.get(), QStringLiteral("Worksheets"), {sheetIndex++}).toDispatch();
        olePut(sheet.get(), QStringLiteral("Name"), OleVariant(name));
        writeTable(sheet.get(), view, *Table(view), written);
    };
    writeSheet(TabSheetNodes, ListViewNodes, QStringLiteral("Узлы"));
    writeSheet(TabSheetRibs, ListViewRibs, QStringLiteral("Участки"));
    writeSheet(TabSheetGraphic, ListViewGraphic, QStringLiteral("График"));
    try {
        if (!fileName.isEmpty()) {
            oleCall(book.get(), QStringLiteral("SaveAs"), {OleVariant(fileName)});
        }
        olePut(excel.get(), QStringLiteral("Visible"), OleVariant(true));
    } catch (const EOleException&) {
        if (writing->stopped) {
            std::rethrow_exception(writing->stopped);
        }
        throw;
    }
    return {oleGet(book.get(), QStringLiteral("FullName")).toString(),
        oleGet(book.get(), QStringLiteral("Opened")).toBool()};
}

void TFormHeatResults::ButtonXLSClick()
{
    guarded([this] {
        TWorkbookWritten written;
        try {
            written = ExportTables();
        } catch (const EProgressAbort&) {
            // Told in a box as well: this window covers the status line of
            // the map's window, where a stopped calculation is told.
            const QString stopped = QStringLiteral("Экспорт прерван: файл не записан.");
            hostShowStatus(stopped);
            ShowMessageBox(stopped, QMessageBox::Information);
            return;
        }
        // The user learns where the tables went, and has to open them
        // himself when no program did.
        const QString where
            = QStringLiteral("Таблицы записаны в файл «%1».").arg(QDir::toNativeSeparators(written.FileName));
        hostShowStatus(where);
        if (!written.Opened) {
            ShowMessageBox(
                where + QStringLiteral("\nПрограмма для его открытия не найдена."), QMessageBox::Information);
        }
    });
}

// ---------------------------------------------------------------------------
// A run without a user

QString TFormHeatResults::TablesText() const
{
    QByteArray bytes;
    TablesTextWriter text([&bytes](const char* chunk, std::size_t size) { bytes.append(chunk, qsizetype(size)); });
    for (QTableView* view : {ListViewNodes, ListViewRibs, ListViewGraphic}) {
        const TReportTable& table = *Table(view);
        text.beginTable(PageControl->tabText(PageControl->indexOf(view->parentWidget())), table.Columns());
        for (int r = 0; r < table.rowCount(); ++r) {
            text.addRow(int(table.Number(r, 0)), table.RowName(r), table.Values(r));
        }
        text.endTable();
    }
    text.flush();
    return QString::fromUtf8(bytes);
}

QString TFormHeatResults::SaveScreenshot(const QString& fileName)
{
    PageControl->setCurrentWidget(TabSheetGraphic);
    if (!isVisible()) {
        show();
    }
    // Lets the canvas take its size and the path's extent.
    QApplication::processEvents();
    const QImage picture = grab().toImage();
    return WriteWholeImage(fileName, picture);
}

namespace {

// The window the results open along: the host's main window, where the map
// is. The active window does not tell it every time: as the calculation's
// progress window goes, the window system gives the activation back a moment
// later, and meanwhile no window, or the one going, is active. The active
// window serves a host without a main window shown.
QWidget* resultsOwner()
{
    QWidget* active = QApplication::activeWindow();
    for (QWidget* window = active; window;
         window = window->parentWidget() ? window->parentWidget()->window() : nullptr) {
        if (qobject_cast<QMainWindow*>(window) && window->isVisible()) {
            return window;
        }
    }
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        if (qobject_cast<QMainWindow*>(window) && window->isVisible()) {
            return window;
        }
    }
    return active;
}

} // namespace

void PrintHeatResults(TPipeNet& net, IApplication* application, const THeatResultsOutput& output, FILE* out)
{
    // The window and its tables of every row only for what needs them.
    std::unique_ptr<TFormHeatResults> form;
    if (!output.Workbook.isEmpty() || !output.Screenshot.isEmpty()) {
        form = std::make_unique<TFormHeatResults>(net, application, resultsOwner());
        form->Prepare();
    } else if (net.NodeCount() > 0) {
        // The path the window would flag, flagged as it does.
        markTrace(net, InitialEndNode(net));
    }
    // Left to the system's writeback, as the caption list after them: the
    // stream is never synced, and handed to the disk as it came it made a
    // map saved beside it wait for its bytes and for the disk's flush of them.
    TablesTextWriter text([out](const char* chunk, std::size_t size) { std::fwrite(chunk, 1, size, out); });
    writeNetTables(text, net);
    text.flush();
    std::fflush(out);
    if (!output.Workbook.isEmpty()) {
        form->ExportTables(output.Workbook);
    }
    if (output.Screenshot.isEmpty()) {
        return;
    }
    if (const QString error = form->SaveScreenshot(output.Screenshot); !error.isEmpty()) {
        throw EHeatResultsError(QStringLiteral("Не удалось записать рисунок «%1»: %2.")
                                    .arg(QDir::toNativeSeparators(output.Screenshot), error));
    }
}

// ---------------------------------------------------------------------------

bool ShowHeatResults(TPipeNet& net, IApplication* application)
{
    TFormHeatResults form(net, application, resultsOwner());
    form.Prepare();
    // Not QDialog::exec: hiding the window while the user points at the map
    // must not end the modal loop.
    form.setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    QObject::connect(&form, &QDialog::finished, &loop, &QEventLoop::quit);
    // Over the window that opened it, unless the user left it elsewhere.
    PlaceModalForm(form, poOwnerFormCenter);
    form.show();
    loop.exec(QEventLoop::DialogExec);
    return form.result() == QDialog::Accepted;
}
