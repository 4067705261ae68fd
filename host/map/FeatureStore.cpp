// The feature columns: rows and their classes, positions coded by scale,
// names and schemas, attribute cells and the text pool, captions, selection.

#include "host/map/FeatureStore.h"

#include <QLineF>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace {

// A pooled text's cell: its offset in the pool (40 bits) and length (24 bits).
constexpr int TextLengthBits = 24;
constexpr std::uint64_t TextLengthMask = (std::uint64_t(1) << TextLengthBits) - 1;

std::uint64_t textCellOf(std::uint64_t offset, std::uint64_t length)
{
    return offset << TextLengthBits | length;
}

std::uint64_t transitionKey(std::uint32_t schema, std::uint16_t name, std::uint8_t type, std::uint8_t storage)
{
    return std::uint64_t(schema) << 32 | std::uint64_t(name) << 16 | std::uint64_t(type) << 8 | storage;
}

// The slot of a recent transition, of 256.
std::size_t recentTransitionSlot(std::uint64_t key)
{
    return std::size_t((key * 0x9E3779B97F4A7C15ull) >> 56);
}

constexpr std::uint32_t storageUnits[] = {0, 1, 1, 2};

[[noreturn]] void raiseTooManyPositions()
{
    throw EMapError(QStringLiteral("В карту не помещается больше точек"));
}

// UTF-16 to UTF-8 into out, a lone surrogate as U+FFFD.
// Written through a pointer into room made at once (three bytes a unit at
// most): a calculation writes a caption for every part of its network.
void appendUtf8(std::vector<char>& out, QStringView text)
{
    const char16_t* p = text.utf16();
    const char16_t* end = p + text.size();
    const std::size_t before = out.size();
    out.resize(before + 3 * std::size_t(text.size()));
    char* o = out.data() + before;
    while (p < end) {
        char32_t c = *p++;
        if (c < 0x80) {
            *o++ = static_cast<char>(c);
            continue;
        }
        if (c >= 0xD800 && c < 0xDC00 && p < end && *p >= 0xDC00 && *p < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (*p++ - 0xDC00);
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        if (c < 0x800) {
            *o++ = static_cast<char>(0xC0 | (c >> 6));
        } else if (c < 0x10000) {
            *o++ = static_cast<char>(0xE0 | (c >> 12));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        } else {
            // A pair of units gives four bytes: within the room of the two.
            *o++ = static_cast<char>(0xF0 | (c >> 18));
            *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        }
        *o++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
}

// Room for extra more items. While a map is read its columns double; once it
// is settled, they grow by an eighth: a map of millions of features that
// gains a few captions must not briefly hold twice its positions.
template<class Column> void growFor(Column& column, std::size_t extra, bool settled)
{
    const std::size_t needed = column.size() + extra;
    if (needed <= column.capacity()) {
        return;
    }
    const std::size_t size = column.size();
    const std::size_t step = settled ? size / 8 : size;
    column.reserve(std::max(needed, size + std::max<std::size_t>(step, 64)));
}

} // namespace

double distanceToSegment(const QPointF& point, const QPointF& a, const QPointF& b)
{
    const QPointF ab = b - a;
    const double lengthSquared = QPointF::dotProduct(ab, ab);
    if (lengthSquared == 0) {
        return QLineF(point, a).length();
    }
    const double t = std::clamp(QPointF::dotProduct(point - a, ab) / lengthSquared, 0.0, 1.0);
    return QLineF(point, a + t * ab).length();
}

FeatureStore::FeatureStore()
{
    m_schemas.push_back({});
    m_pointStart.push_back(0);
}

FeatureStore::~FeatureStore()
{
    if (!m_textLoans) {
        return;
    }
    // Taken out first: a holder told lets go of its loan, whose handle would
    // erase it from the list being walked.
    const TextLoans loans = std::exchange(*m_textLoans, {});
    for (const auto& loan : loans) {
        loan.second();
    }
}

std::shared_ptr<void> FeatureStore::lendTexts(std::function<void()> ending)
{
    if (!m_textLoans) {
        m_textLoans = std::make_shared<TextLoans>();
    }
    const std::uint64_t id = ++m_lastTextLoan;
    m_textLoans->emplace_back(id, std::move(ending));
    return std::shared_ptr<void>(nullptr, [loans = std::weak_ptr<TextLoans>(m_textLoans), id](void*) {
        if (const std::shared_ptr<TextLoans> alive = loans.lock()) {
            std::erase_if(*alive, [id](const auto& loan) { return loan.first == id; });
        }
    });
}

void FeatureStore::squeeze()
{
    auto fit = [](auto&... columns) { (columns.shrink_to_fit(), ...); };
    fit(m_scratchNames, m_scratchCells, m_scratchUnits, m_ids, m_classOf, m_selected, m_pointStart, m_points,
        m_valueStart, m_values, m_links, m_captions, m_pool, m_extras, m_classes);
    m_settled = true;
}

FeatureStore::Row FeatureStore::append(
    std::int32_t id, std::int32_t kind, std::uint16_t layerSlot, const QPointF* points, qsizetype count)
{
    if (m_valueStart.size() >= MaxRows) {
        throw EMapError(QStringLiteral("В карту не помещается больше объектов"));
    }
    const auto row = static_cast<Row>(m_valueStart.size());
    ++m_revision;
    if (row == 0) {
        m_firstId = id;
    }
    if (m_denseIds && m_firstId + row != id) {
        listIds(row);
    }
    if (!m_denseIds) {
        growFor(m_ids, 1, m_settled);
    }
    auto grow = [this](auto&... columns) { (growFor(columns, 1, m_settled), ...); };
    grow(m_classOf, m_pointStart, m_valueStart, m_links);
    if (row % 64 == 0) {
        growFor(m_selected, 1, m_settled);
    }
    // The shape and the scale of the positions go into the row's first class.
    const FeatureShape shape = count == 0 ? FeatureShape::None : count == 1 ? FeatureShape::Point : FeatureShape::Line;
    const std::uint8_t scale = PointSpan::scaleFor(points, count);
    const auto flags = static_cast<std::uint8_t>((shape == FeatureShape::Line ? LineShape : 0) | scale << ScaleShift);
    const std::uint32_t classOfRow = classId({kind, 0, layerSlot, flags});
    if (classOfRow >= WideClass) {
        m_wideClassOf.insert_or_assign(row, classOfRow);
    }
    // The last row's run must end where the new one starts: a run moved
    // past it since is its own no longer.
    const auto end = static_cast<std::uint32_t>(m_points.size());
    if (row > 0 && m_pointStart.back() != end && !(rowClass(row - 1).flags & PointsElsewhere)) {
        placePoints(row - 1, m_pointStart[row - 1],
            (m_pointStart[row] - m_pointStart[row - 1]) / PointSpan::unitsPerPoint(pointScale(rowClass(row - 1))));
    }
    if (m_pointStart.back() != end) {
        m_pointStart.set(m_pointStart.size() - 1, end);
    }
    // What writePoints does for a new last row, whose class has its shape
    // and scale already: the positions go at the array's end, whose room is
    // made before the row's columns grow, so that the row's end is written once.
    const bool positionsFit
        = m_points.size() + 4 * static_cast<std::size_t>(count) <= std::numeric_limits<std::uint32_t>::max();
    const std::uint32_t units = positionsFit ? static_cast<std::uint32_t>(count) * PointSpan::unitsPerPoint(scale) : 0;
    if (units > 0) {
        growFor(m_points, units, m_settled);
    }

    if (!m_denseIds) {
        m_ids.push_back(id);
    }
    m_classOf.push_back(static_cast<std::uint16_t>(std::min<std::uint32_t>(classOfRow, WideClass)));
    if (row % 64 == 0) {
        m_selected.push_back(0);
    }
    m_pointStart.push_back(end + units);
    m_valueStart.push_back(static_cast<std::uint32_t>(m_values.size()));
    m_links.push_back(NoRow);
    if (count > 0) {
        if (!positionsFit) {
            raiseTooManyPositions();
        }
        m_points.resizeForOverwrite(end + units);
        PointSpan::encode(points, count, scale, m_points.begin() + end);
    }
    return row;
}

void FeatureStore::reserveCaptionRows(std::size_t rows, std::size_t textBytes)
{
    if (rows > MaxRows) {
        return;
    }
    if (!m_denseIds) {
        growFor(m_ids, rows, m_settled);
    }
    auto grow = [&](auto&... columns) { (growFor(columns, rows, m_settled), ...); };
    grow(m_classOf, m_pointStart, m_valueStart, m_links, m_captions);
    growFor(m_points, rows * PointSpan::unitsPerPoint(PointSpan::Doubles), m_settled);
    growFor(m_pool, textBytes, m_settled);
    growFor(m_selected, rows / 64 + 1, m_settled);
}

void FeatureStore::listIds(Row rows)
{
    // Room for as many rows as the other columns have.
    m_ids.reserve(std::max(m_valueStart.capacity(), std::size_t(rows) + 1));
    for (Row row = 0; row < rows; ++row) {
        m_ids.push_back(static_cast<std::int32_t>(m_firstId + row));
    }
    m_denseIds = false;
}

std::uint32_t FeatureStore::wideClassOf(Row row) const
{
    return m_wideClassOf.find(row)->second;
}

std::uint32_t FeatureStore::classId(const RowClass& rowClass)
{
    // Rows added one after another take turns between a few classes (a
    // node, its caption, a pipe, each before and after its attributes):
    // each is found in a slot of its own without hashing.
    RecentClass& recent = m_recentClasses[recentClassSlot(rowClass)];
    if (recent.id != NoClass && m_classes[recent.id] == rowClass) {
        return recent.id;
    }
    const auto it = m_classIds.find(rowClass);
    if (it != m_classIds.end()) {
        recent.id = it->second;
        return it->second;
    }
    const auto id = static_cast<std::uint32_t>(m_classes.size());
    m_classes.push_back(rowClass);
    try {
        m_classIds.emplace(rowClass, id);
    } catch (...) {
        m_classes.pop_back();
        throw;
    }
    recent.id = id;
    return id;
}

void FeatureStore::setClass(Row row, const RowClass& rowClass)
{
    const std::uint32_t id = classId(rowClass);
    if (id >= WideClass) {
        m_wideClassOf[row] = id;
        m_classOf[row] = WideClass;
        return;
    }
    if (m_classOf[row] == WideClass) {
        m_wideClassOf.erase(row);
    }
    m_classOf[row] = static_cast<std::uint16_t>(id);
}

void FeatureStore::setSchema(Row row, std::uint32_t schema)
{
    // Row after row of a map takes the same step from one class to another:
    // the last step is remembered, so that it costs no lookup of the class.
    const std::uint16_t from = m_classOf[row];
    if (from != WideClass && from == m_lastSchemaStep.from && schema == m_lastSchemaStep.schema) {
        m_classOf[row] = m_lastSchemaStep.to;
        return;
    }
    RowClass changed = rowClass(row);
    if (changed.schema != schema) {
        changed.schema = schema;
        setClass(row, changed);
    }
    if (const std::uint16_t to = m_classOf[row]; from != WideClass && to != WideClass) {
        m_lastSchemaStep = {from, to, schema};
    }
}

void FeatureStore::setLayerSlot(Row row, std::uint16_t slot)
{
    RowClass changed = rowClass(row);
    if (changed.layer != slot) {
        ++m_revision;
        changed.layer = slot;
        setClass(row, changed);
    }
}

namespace {

// The nearest whole number of a value within the 32-bit range, halves away
// from zero; cheaper than std::round, which is a call.
std::int32_t nearestWhole(double scaled)
{
    return static_cast<std::int32_t>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
}

} // namespace

std::uint8_t PointSpan::scaleFor(const QPointF* points, qsizetype count)
{
    // Most maps are drawn in whole units: one look at each number settles
    // those, as the search below would (not -0, which goes as doubles).
    const auto whole = [](double v) {
        return std::fabs(v) <= 2147483647.0
            && std::bit_cast<std::uint64_t>(double(static_cast<std::int32_t>(v))) == std::bit_cast<std::uint64_t>(v);
    };
    qsizetype wholePoints = 0;
    while (wholePoints < count && whole(points[wholePoints].x()) && whole(points[wholePoints].y())) {
        ++wholePoints;
    }
    if (wholePoints == count) {
        return 1;
    }
    static constexpr double Multipliers[MaxScale] = {1, 10, 100, 1000, 10000};
    // The fewest decimals each coordinate needs: a number held with k
    // decimals is held with more as well, so the run takes the most.
    std::uint8_t scale = 1;
    auto fits = [](double v, std::uint8_t k) {
        const double scaled = v * Multipliers[k - 1];
        if (!(std::fabs(scaled) <= 2147483647.0)) {
            return false;
        }
        const std::int32_t whole = nearestWhole(scaled);
        const double back = k == 1 ? double(whole) : whole / Divisors[k - 1];
        // Bit for bit, so that -0 stays as it was.
        return std::bit_cast<std::uint64_t>(back) == std::bit_cast<std::uint64_t>(v);
    };
    auto need = [&](double v) {
        while (!fits(v, scale)) {
            if (++scale > MaxScale) {
                return false;
            }
        }
        return true;
    };
    // A number no scale holds shows in its fraction at the finest scale:
    // one held with some decimals (a whole number of 32 bits over a power of
    // ten) lies within 0.005 of a whole number there, the two roundings on
    // the way each below 2^-53 of at most 2^31 * 10^4. A new caption's
    // place beside its owner mostly goes so, without a division.
    const auto noScaleHolds = [](double v) {
        const double finest = std::fabs(v) * Multipliers[MaxScale - 1];
        if (!(finest <= 2.2e13)) {
            return false;
        }
        const double fraction = finest - double(static_cast<std::int64_t>(finest));
        return fraction > 0.01 && fraction < 0.99;
    };
    // Looked for in the first point that is not whole alone, all a caption
    // has: the others go the general way.
    if (noScaleHolds(points[wholePoints].x()) || noScaleHolds(points[wholePoints].y())) {
        return Doubles;
    }
    for (qsizetype i = 0; i < count; ++i) {
        if (!need(points[i].x()) || !need(points[i].y())) {
            return Doubles;
        }
    }
    // The fewest decimals of one number hold the earlier ones too, as a rule;
    // what the rule misses goes as doubles.
    for (qsizetype i = 0; i < count; ++i) {
        if (!fits(points[i].x(), scale) || !fits(points[i].y(), scale)) {
            return Doubles;
        }
    }
    return scale;
}

void PointSpan::encode(const QPointF* points, qsizetype count, std::uint8_t scale, std::uint32_t* units)
{
    if (scale == Doubles) {
        for (qsizetype i = 0; i < count; ++i) {
            const double xy[2] = {points[i].x(), points[i].y()};
            std::memcpy(units + 4 * i, xy, sizeof xy);
        }
        return;
    }
    const double multiplier = Divisors[scale - 1];
    for (qsizetype i = 0; i < count; ++i) {
        units[2 * i] = static_cast<std::uint32_t>(nearestWhole(points[i].x() * multiplier));
        units[2 * i + 1] = static_cast<std::uint32_t>(nearestWhole(points[i].y() * multiplier));
    }
}

PointSpan FeatureStore::pointsElsewhere(Row row) const
{
    const auto& [start, count] = m_pointsElsewhere.find(row)->second;
    return PointSpan(m_points.data() + start, static_cast<qsizetype>(count), pointScale(rowClass(row)));
}

void FeatureStore::placePoints(Row row, std::uint32_t start, std::uint32_t count)
{
    m_pointsElsewhere[row] = {start, count};
    RowClass changed = rowClass(row);
    if (!(changed.flags & PointsElsewhere)) {
        changed.flags |= PointsElsewhere;
        setClass(row, changed);
    }
}

void FeatureStore::changeInput(Row row)
{
    ++m_revision;
    if (!isCaption(row)) {
        m_inputRevision = ++m_lastInputRevision;
    }
}

void FeatureStore::markWritten(Row row)
{
    if (m_recorder && captionState(row) != CaptionState::Written) {
        m_recorder->captionsMarking();
    }
    if (m_inputRevision != m_writtenAt) {
        // What was written before the inputs changed stays stale until written again.
        m_staleCaptions.resize(std::max(m_staleCaptions.size(), m_writtenCaptions.size()));
        for (std::size_t i = 0; i < m_writtenCaptions.size(); ++i) {
            m_staleCaptions[i] |= std::exchange(m_writtenCaptions[i], 0);
        }
        m_writtenAt = m_inputRevision;
    }
    const std::size_t word = std::size_t(row) / 64;
    const std::uint64_t bit = std::uint64_t(1) << (row % 64);
    if (word >= m_writtenCaptions.size()) {
        // Grown to the store's size at once: a calculation writes many captions.
        m_writtenCaptions.resize(std::max(word + 1, std::size_t(size() + 63) / 64));
    }
    m_writtenCaptions[word] |= bit;
    if (word < m_staleCaptions.size()) {
        m_staleCaptions[word] &= ~bit;
    }
}

void FeatureStore::settleReadCaptions(std::span<const Row> stale)
{
    m_writtenCaptions.assign((std::size_t(size()) + 63) / 64, 0);
    m_staleCaptions.clear();
    m_writtenAt = m_inputRevision;
    for (Row row = 0; row < size(); ++row) {
        // A caption without a text shows nothing: a blank is no result.
        if (isCaption(row) && !captionTextUtf8(row).empty()) {
            m_writtenCaptions[std::size_t(row) / 64] |= std::uint64_t(1) << (row % 64);
        }
    }
    for (const Row row : stale) {
        setBit(m_writtenCaptions, row, false);
        setBit(m_staleCaptions, row, true);
    }
}

void FeatureStore::setBit(std::vector<std::uint64_t>& bits, Row row, bool on)
{
    const std::size_t word = std::size_t(row) / 64;
    const std::uint64_t bit = std::uint64_t(1) << (row % 64);
    if (word >= bits.size()) {
        if (!on) {
            return;
        }
        bits.resize(word + 1);
    }
    bits[word] = on ? bits[word] | bit : bits[word] & ~bit;
}

void FeatureStore::restoreCaptionText(Row row, std::string_view text, CaptionState state)
{
    placeCaptionText(row, text, 0);
    if (state == CaptionState::Written) {
        markWritten(row);
        return;
    }
    if (m_recorder && captionState(row) != state) {
        m_recorder->captionsMarking();
    }
    setBit(m_writtenCaptions, row, false);
    setBit(m_staleCaptions, row, state == CaptionState::Stale);
}

void FeatureStore::restoreCaptionText(Row row, std::string_view text)
{
    placeCaptionText(row, text, 0);
}

void FeatureStore::restoreCaptionMarks(const CaptionMarks& marks)
{
    m_writtenCaptions = marks.written;
    m_staleCaptions = marks.stale;
    m_writtenAt = marks.writtenAt;
}

void FeatureStore::setPoints(Row row, FeatureShape shape, const QPointF* points, qsizetype count)
{
    if (shape == FeatureShape::None) {
        count = 0;
    }
    changeInput(row);
    writePoints(row, shape, points, count, PointSpan::scaleFor(points, count));
}

void FeatureStore::writePoints(Row row, FeatureShape shape, const QPointF* points, qsizetype count, std::uint8_t scale)
{
    if (m_points.size() + 4 * static_cast<std::size_t>(count) > std::numeric_limits<std::uint32_t>::max()) {
        raiseTooManyPositions();
    }
    const auto n = static_cast<std::uint32_t>(count);
    const std::uint32_t units = n * PointSpan::unitsPerPoint(scale);
    const PointSpan old = this->points(row);
    const auto start = static_cast<std::uint32_t>(old.units() - m_points.data());
    const auto held = static_cast<std::uint32_t>(old.size()) * PointSpan::unitsPerPoint(old.scale());
    const bool inOrder = !(rowClass(row).flags & PointsElsewhere);
    if (units <= held) {
        // A run that fits stays where it is.
        PointSpan::encode(points, count, scale, m_points.begin() + start);
        if (units < held) {
            placePoints(row, start, n);
        }
    } else if (inOrder && std::size_t(row) + 2 == m_pointStart.size() && start + held == m_points.size()) {
        // The last row's run ends the array and grows there.
        growFor(m_points, units - held, m_settled);
        m_points.resizeForOverwrite(start + units);
        PointSpan::encode(points, count, scale, m_points.begin() + start);
        m_pointStart.set(std::size_t(row) + 1, start + units);
    } else {
        // A longer one moves to the end.
        const auto moved = static_cast<std::uint32_t>(m_points.size());
        growFor(m_points, units, m_settled);
        m_points.resizeForOverwrite(moved + units);
        PointSpan::encode(points, count, scale, m_points.begin() + moved);
        placePoints(row, moved, n);
    }
    RowClass changed = rowClass(row);
    std::uint8_t flags = shape == FeatureShape::Line ? changed.flags | LineShape : changed.flags & ~LineShape;
    flags = static_cast<std::uint8_t>((flags & ~ScaleBits) | scale << ScaleShift);
    if (changed.flags != flags) {
        changed.flags = flags;
        setClass(row, changed);
    }
}

QRectF FeatureStore::bounds(Row row) const
{
    const PointSpan p = points(row);
    if (p.isEmpty()) {
        return {};
    }
    double left = p.first().x();
    double right = left;
    double top = p.first().y();
    double bottom = top;
    for (const QPointF& point : p) {
        left = std::min(left, point.x());
        right = std::max(right, point.x());
        top = std::min(top, point.y());
        bottom = std::max(bottom, point.y());
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

double FeatureStore::distanceTo(Row row, const QPointF& point) const
{
    const PointSpan p = points(row);
    if (p.isEmpty()) {
        return std::numeric_limits<double>::infinity();
    }
    if (p.size() == 1) {
        return QLineF(point, p.first()).length();
    }
    double best = std::numeric_limits<double>::infinity();
    for (qsizetype i = 1; i < p.size(); ++i) {
        best = std::min(best, distanceToSegment(point, p.at(i - 1), p.at(i)));
    }
    return best;
}

QPointF FeatureStore::anchor(Row row) const
{
    const PointSpan p = points(row);
    if (p.isEmpty()) {
        return {};
    }
    // Each segment's length taken once (the first few kept): the lengths'
    // square roots were most of the work of placing a new caption.
    constexpr qsizetype Kept = 16;
    std::array<double, Kept> lengths;
    double total = 0;
    for (qsizetype i = 1; i < p.size(); ++i) {
        const double length = QLineF(p.at(i - 1), p.at(i)).length();
        if (i <= Kept) {
            lengths[static_cast<std::size_t>(i - 1)] = length;
        }
        total += length;
    }
    double left = total / 2;
    for (qsizetype i = 1; i < p.size(); ++i) {
        const QLineF segment(p.at(i - 1), p.at(i));
        const double length = i <= Kept ? lengths[static_cast<std::size_t>(i - 1)] : segment.length();
        if (left <= length && length > 0) {
            return segment.pointAt(left / length);
        }
        left -= length;
    }
    return p.first();
}

void FeatureStore::clearSelection()
{
    std::fill(m_selected.begin(), m_selected.end(), std::uint64_t(0));
    ++m_selectionRevision;
    m_selectionWatchers.tell();
}

// ---------------------------------------------------------------------------
// Names and schemas

std::uint16_t FeatureStore::nameIdUtf8(std::string_view name)
{
    // A map's few names are asked for once a feature each: a slot by length
    // and end characters answers without hashing the whole name.
    const std::size_t slot = name.empty()
        ? 0
        : (name.size() * 131 + static_cast<unsigned char>(name.front()) * 31 + static_cast<unsigned char>(name.back()))
            % m_recentUtf8Names.size();
    const std::int32_t recent = m_recentUtf8Names[slot];
    if (recent >= 0 && m_namesUtf8[std::size_t(recent)] == name) {
        return static_cast<std::uint16_t>(recent);
    }
    const auto it = m_nameIds.find(name);
    if (it != m_nameIds.end()) {
        m_recentUtf8Names[slot] = it->second;
        return it->second;
    }
    if (m_names.size() >= MaxNames) {
        throw EMapError(QStringLiteral("На карте больше %1 имён атрибутов").arg(MaxNames));
    }
    const auto id = static_cast<std::uint16_t>(m_names.size());
    m_names.push_back(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    m_namesUtf8.emplace_back(name);
    m_nameIds.emplace(std::string(name), id);
    m_nameIdsByText.insert(m_names.back(), id);
    return id;
}

std::uint16_t FeatureStore::nameId(const QString& name)
{
    if (const auto it = m_nameIdsByText.constFind(name); it != m_nameIdsByText.cend()) {
        return it.value();
    }
    const QByteArray utf8 = name.toUtf8();
    return nameIdUtf8(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

int FeatureStore::findName(const QString& name) const
{
    // Looked up as the text it is: callers ask by name for every feature. A
    // recent answer is taken only when its name is still this text.
    const QChar* text = name.constData();
    // Literals lie a few bytes apart: the address is mixed before it picks a
    // slot, and a name looks in a few slots from there, so that the twenty
    // names a build asks for in turn do not push each other out.
    const std::uint64_t mixed = std::uint64_t(reinterpret_cast<std::uintptr_t>(text)) * 0x9E3779B97F4A7C15ull;
    const std::size_t first = std::size_t(mixed >> 58);
    RecentName* place = nullptr;
    for (std::size_t probe = 0; probe < RecentNameProbes; ++probe) {
        RecentName& recent = m_recentNames[(first + probe) % m_recentNames.size()];
        if (recent.text == text) {
            if (recent.id >= 0 && m_names[std::size_t(recent.id)] == name) {
                return recent.id;
            }
            if (recent.id < 0 && recent.namesThen == m_names.size() && recent.length == name.size()
                && std::equal(recent.missing.begin(), recent.missing.begin() + recent.length, name.utf16())) {
                return -1;
            }
            place = &recent;
            break;
        }
        if (!place && !recent.text) {
            place = &recent;
        }
    }
    RecentName& recent = place ? *place : m_recentNames[first];
    const auto it = m_nameIdsByText.constFind(name);
    if (it != m_nameIdsByText.cend()) {
        recent = {text, int(it.value())};
        return recent.id;
    }
    if (std::size_t(name.size()) <= recent.missing.size()) {
        recent = {text, -1, m_names.size(), std::uint8_t(name.size())};
        std::copy_n(name.utf16(), name.size(), recent.missing.begin());
    }
    return -1;
}

std::uint32_t FeatureStore::schemaWith(
    std::uint32_t schema, std::uint16_t name, AttributeCell::Type type, Storage storage)
{
    const std::uint64_t key = transitionKey(schema, name, type, storage);
    RecentTransition& recent = m_recentTransitions[recentTransitionSlot(key)];
    if (recent.key == key) {
        return recent.schema;
    }
    const auto it = m_transitions.find(key);
    if (it != m_transitions.end()) {
        recent = {key, it->second};
        return it->second;
    }
    Schema next = m_schemas[schema];
    next.slots.push_back({name, type, storage, next.units});
    next.units += storageUnits[storage];
    const auto id = static_cast<std::uint32_t>(m_schemas.size());
    m_schemas.push_back(std::move(next));
    m_transitions.emplace(key, id);
    recent = {key, id};
    return id;
}

FeatureStore::Storage FeatureStore::encodeCell(const AttributeCell& cell, std::vector<std::uint32_t>& out)
{
    if (cell.cell == 0) {
        return ZeroCell;
    }
    if (cell.type == AttributeCell::Real && cell.decimal != 0) {
        Q_ASSERT(cellAt(DecimalCell, &cell.decimal) == cell.cell);
        out.push_back(cell.decimal);
        return DecimalCell;
    }
    if (cell.type == AttributeCell::Real) {
        // Reals read from a file are mostly short decimals; one is kept so
        // only when it comes back to the very same bits.
        constexpr double Limit = 1 << 29;
        const double value = std::bit_cast<double>(cell.cell);
        for (std::uint32_t k = 0; k < 4 && std::fabs(value) < Limit; ++k) {
            const double mantissa = std::nearbyint(value * DecimalScales[k]);
            if (!(std::fabs(mantissa) < Limit)) {
                break;
            }
            const std::uint32_t unit = std::uint32_t(std::int32_t(mantissa)) << 2 | k;
            if (cellAt(DecimalCell, &unit) == cell.cell) {
                out.push_back(unit);
                return DecimalCell;
            }
        }
    }
    if (cell.cell <= std::numeric_limits<std::uint32_t>::max()) {
        out.push_back(static_cast<std::uint32_t>(cell.cell));
        return NarrowCell;
    }
    out.push_back(static_cast<std::uint32_t>(cell.cell));
    out.push_back(static_cast<std::uint32_t>(cell.cell >> 32));
    return WideCell;
}

int FeatureStore::attributePosition(Row row, int nameId) const
{
    if (nameId < 0) {
        return -1;
    }
    const std::vector<Slot>& slots = m_schemas[schemaOf(row)].slots;
    for (std::size_t k = 0; k < slots.size(); ++k) {
        if (slots[k].name == nameId) {
            return static_cast<int>(k);
        }
    }
    return -1;
}

AttributeCell FeatureStore::attributeCell(Row row, const QString& name) const
{
    const int k = attributePosition(row, findName(name));
    return k < 0 ? AttributeCell {} : attributeCell(row, k);
}

OleVariant FeatureStore::attribute(Row row, const QString& name) const
{
    return variantOf(attributeCell(row, name));
}

void FeatureStore::writeRow(Row row, std::span<const std::uint16_t> names, std::span<const AttributeCell> cells)
{
    m_scratchUnits.clear();
    std::uint32_t schema = 0;
    for (std::size_t k = 0; k < names.size(); ++k) {
        // A file's rows give short decimals and take the transitions the
        // rows before took: those settled here, without the calls.
        const AttributeCell& cell = cells[k];
        Storage storage;
        if (cell.type == AttributeCell::Real && cell.decimal != 0) {
            // As encodeCell holds it: a decimal's value is never 0.
            Q_ASSERT(cell.cell != 0 && cellAt(DecimalCell, &cell.decimal) == cell.cell);
            m_scratchUnits.push_back(cell.decimal);
            storage = DecimalCell;
        } else {
            storage = encodeCell(cell, m_scratchUnits);
        }
        const std::uint64_t key = transitionKey(schema, names[k], cell.type, storage);
        const RecentTransition& recent = m_recentTransitions[recentTransitionSlot(key)];
        schema = recent.key == key ? recent.schema : schemaWith(schema, names[k], cell.type, storage);
    }
    const auto units = static_cast<std::uint32_t>(m_scratchUnits.size());
    const std::uint32_t start = m_valueStart[row];
    const std::uint32_t held = m_schemas[schemaOf(row)].units;
    if (units > held && m_values.size() + units > std::numeric_limits<std::uint32_t>::max()) {
        throw EMapError(QStringLiteral("В карту не помещается больше значений атрибутов"));
    }
    // The row's run is written where it is while it fits, grows in place
    // when it ends the array, else moves to its end.
    std::uint32_t place = start;
    if (units > held) {
        if (start + held != m_values.size()) {
            place = static_cast<std::uint32_t>(m_values.size());
        }
        growFor(m_values, place + units - m_values.size(), m_settled);
        m_values.resizeForOverwrite(place + units);
    }
    std::copy(m_scratchUnits.begin(), m_scratchUnits.end(), m_values.begin() + place);
    m_valueStart.set(std::size_t(row), place);
    setSchema(row, schema);
}

void FeatureStore::setAttribute(Row row, const QString& name, const OleVariant& value)
{
    if (!m_recorder) {
        writeAttribute(row, name, value);
        return;
    }
    const OleVariant old = attribute(row, name);
    const std::uint64_t before = m_revision;
    writeAttribute(row, name, value);
    if (m_revision != before) {
        m_recorder->attributeChanged(row, name, old);
    }
}

void FeatureStore::writeAttribute(Row row, const QString& name, const OleVariant& value)
{
    const std::uint16_t id = nameId(name);
    const int k = attributePosition(row, id);
    if (k >= 0) {
        const AttributeCell old = attributeCell(row, k);
        AttributeCell cell;
        if (old.type == AttributeCell::Text && value.deref().vt() == varOleStr) {
            // Rewritten in place when the new text is no longer.
            const QByteArray utf8 = value.deref().toString().toUtf8();
            const std::string_view text(utf8.constData(), static_cast<std::size_t>(utf8.size()));
            if (text == textOf(old)) {
                return;
            }
            cell = text.size() > MaxPooledText ? variantCell(value.deref())
                                               : AttributeCell {AttributeCell::Text, poolText(text, old.cell)};
        } else {
            cell = cellOf(value);
        }
        // A value of the same type held the same way takes the old one's place.
        const Slot& slot = m_schemas[schemaOf(row)].slots[std::size_t(k)];
        m_scratchUnits.clear();
        if (cell.type == slot.type && encodeCell(cell, m_scratchUnits) == slot.storage) {
            const auto place = m_values.begin() + m_valueStart[row] + slot.offset;
            // A text's cell is new (or its place rewritten already): the text counts as changed.
            if (cell.type == AttributeCell::Text || !std::equal(m_scratchUnits.begin(), m_scratchUnits.end(), place)) {
                std::copy(m_scratchUnits.begin(), m_scratchUnits.end(), place);
                changeInput(row);
            }
            return;
        }
        changeInput(row);
        gatherAttributes(row);
        m_scratchCells[std::size_t(k)] = cell;
    } else {
        const AttributeCell cell = cellOf(value);
        changeInput(row);
        gatherAttributes(row);
        m_scratchNames.push_back(id);
        m_scratchCells.push_back(cell);
    }
    writeRow(row, m_scratchNames, m_scratchCells);
}

void FeatureStore::gatherAttributes(Row row)
{
    m_scratchNames.clear();
    m_scratchCells.clear();
    for (int k = 0; k < attributeCount(row); ++k) {
        m_scratchNames.push_back(attributeName(row, k));
        m_scratchCells.push_back(attributeCell(row, k));
    }
}

void FeatureStore::setAttributes(Row row, std::span<const std::uint16_t> names, std::span<const AttributeCell> cells)
{
    writeRow(row, names, cells);
}

// ---------------------------------------------------------------------------
// Cells

std::uint64_t FeatureStore::poolText(std::string_view utf8, std::uint64_t previous)
{
    // A lent text keeps its bytes: the holder of the loan may refer to them.
    if (previous != std::uint64_t(-1) && !textsLent()) {
        const std::uint64_t offset = previous >> TextLengthBits;
        const std::uint64_t length = previous & TextLengthMask;
        if (utf8.size() <= length) {
            // An empty text may stand at the end of an empty pool: nothing to copy.
            std::copy(utf8.begin(), utf8.end(), m_pool.begin() + static_cast<std::ptrdiff_t>(offset));
            return textCellOf(offset, utf8.size());
        }
    }
    const std::uint64_t offset = m_pool.size();
    growFor(m_pool, utf8.size(), m_settled);
    m_pool.append(utf8.data(), utf8.data() + utf8.size());
    return textCellOf(offset, utf8.size());
}

AttributeCell FeatureStore::textCell(std::string_view utf8)
{
    if (utf8.size() > MaxPooledText) {
        return variantCell(OleVariant(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()))));
    }
    return {AttributeCell::Text, poolText(utf8, std::uint64_t(-1))};
}

AttributeCell FeatureStore::variantCell(const OleVariant& value)
{
    m_extras.push_back(value);
    return {AttributeCell::Variant, m_extras.size() - 1};
}

AttributeCell FeatureStore::cellOf(const OleVariant& given)
{
    const OleVariant& value = given.deref();
    switch (value.vt()) {
    case varEmpty:
        return {AttributeCell::Empty, 0};
    case varNull:
        return {AttributeCell::Null, 0};
    case varBoolean:
        return {AttributeCell::Boolean, value.toBool() ? 1u : 0u};
    case varDouble:
        return {AttributeCell::Real, std::bit_cast<std::uint64_t>(value.toDouble())};
    case varInteger:
        return {AttributeCell::Integer, static_cast<std::uint32_t>(value.toInt())};
    case varOleStr: {
        const QByteArray utf8 = value.toString().toUtf8();
        return textCell(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    }
    default:
        return variantCell(value);
    }
}

std::string_view FeatureStore::textOf(const AttributeCell& cell) const
{
    return std::string_view(m_pool.data() + (cell.cell >> TextLengthBits), cell.cell & TextLengthMask);
}

OleVariant FeatureStore::variantOf(const AttributeCell& cell) const
{
    switch (cell.type) {
    case AttributeCell::Empty:
        return {};
    case AttributeCell::Null:
        return OleVariant::null();
    case AttributeCell::Boolean:
        return OleVariant(cell.cell != 0);
    case AttributeCell::Real:
        return OleVariant(std::bit_cast<double>(cell.cell));
    case AttributeCell::Integer:
        return OleVariant(static_cast<std::int32_t>(static_cast<std::uint32_t>(cell.cell)));
    case AttributeCell::Text: {
        const std::string_view text = textOf(cell);
        return OleVariant(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    }
    case AttributeCell::Variant:
        return m_extras[cell.cell];
    }
    return {};
}

// ---------------------------------------------------------------------------
// Captions

const FeatureStore::WideCaption& FeatureStore::wideCaption(Row row) const
{
    return m_wideCaptions.find(row)->second;
}

FeatureStore::WideCaption& FeatureStore::widenCaption(Row row)
{
    const auto [it, added] = m_wideCaptions.try_emplace(row);
    if (added) {
        Caption& c = mutableCaption(row);
        it->second = {captionOwnerId(row), captionIndex(row), textWriteCount(row), arrangeCount(row), c.length,
            std::uint32_t(c.length) + c.spare};
        c.index = WideIndex;
        c.writes = WideCount;
        c.arranges = WideCount;
        c.length = WideLength;
        c.spare = 0;
    }
    return it->second;
}

std::int32_t FeatureStore::captionOwnerId(Row row) const
{
    const Caption& c = captionRow(row);
    if (c.wide()) {
        return wideCaption(row).ownerId;
    }
    const Row owner = captionOwner(row);
    return owner >= 0 ? id(owner) : 0;
}

FeatureStore::Row FeatureStore::captionOwner(Row row) const
{
    Row next = captionRow(row).next;
    while (next >= 0) {
        next = captionRow(next).next;
    }
    return next == NoRow ? NoRow : -2 - next;
}

FeatureStore::Row FeatureStore::firstCaptionOfCaption(Row owner) const
{
    const auto it = m_captionsOfCaptions.find(owner);
    return it == m_captionsOfCaptions.end() ? NoRow : it->second;
}

FeatureStore::Row* FeatureStore::firstCaptionLink(Row owner)
{
    return isCaption(owner) ? &m_captionsOfCaptions.try_emplace(owner, NoRow).first->second : &m_links[owner];
}

void FeatureStore::countWrite(Row row)
{
    Caption& c = mutableCaption(row);
    if (c.writes < WideCount - 1) {
        ++c.writes;
    } else {
        ++widenCaption(row).writes;
    }
}

void FeatureStore::countArrange(Row row)
{
    Caption& c = mutableCaption(row);
    if (c.arranges < WideCount - 1) {
        ++c.arranges;
    } else {
        ++widenCaption(row).arranges;
    }
}

void FeatureStore::setCaption(Row row, std::int32_t ownerId, Row owner, std::int32_t index)
{
    ++m_revision;
    if (!isCaption(row)) {
        growFor(m_captions, 1, m_settled);
        // The captions the row has as an owner stay with it.
        const Row first = m_links[row];
        if (first != NoRow) {
            m_captionsOfCaptions.insert_or_assign(row, first);
        }
        RowClass changed = rowClass(row);
        changed.flags |= CaptionRow;
        setClass(row, changed);
        m_links[row] = static_cast<std::int32_t>(m_captions.size());
        Caption added {0, 0, 0, 0, NoRow, 0, 0, 0};
        added.setOffset(m_pool.size());
        m_captions.push_back(added);
    } else if (const Row old = captionOwner(row); old >= 0) {
        // Out of the old owner's chain: the first link says NoRow for none,
        // the others the owner's end.
        Row* link = firstCaptionLink(old);
        const Row next = captionRow(row).next;
        if (*link == row) {
            *link = next >= 0 ? next : NoRow;
        } else {
            while (mutableCaption(*link).next != row) {
                link = &mutableCaption(*link).next;
            }
            mutableCaption(*link).next = next;
        }
    }
    mutableCaption(row).next = NoRow;
    const bool ownerIdFits = ownerId == (owner >= 0 ? id(owner) : 0);
    const bool indexFits = index >= 0 && index < WideIndex;
    if (captionRow(row).wide() || !ownerIdFits || !indexFits) {
        WideCaption& wide = widenCaption(row);
        wide.ownerId = ownerId;
        wide.index = index;
    } else {
        mutableCaption(row).index = static_cast<std::uint16_t>(index);
    }
    if (owner >= 0) {
        // Appended, so that an owner lists its captions in the order they came.
        Row* link = firstCaptionLink(owner);
        while (*link >= 0) {
            link = &mutableCaption(*link).next;
        }
        *link = row;
        mutableCaption(row).next = ownerEnd(owner);
    }
}

FeatureStore::Row FeatureStore::caption(Row owner, std::int32_t index) const
{
    for (Row c = firstCaption(owner); c >= 0; c = captionRow(c).next) {
        if (captionIndex(c) == index) {
            return c;
        }
    }
    return NoRow;
}

FeatureStore::Row FeatureStore::prefetchCaption(Row owner, std::int32_t index) const
{
    const Row found = caption(owner, index);
    if (found != NoRow) {
        // A text of a few dozen bytes may lie across two lines.
        const char* text = m_pool.data() + captionRow(found).offset();
        __builtin_prefetch(text, 1);
        __builtin_prefetch(text + std::max<std::size_t>(captionRoom(found), 1) - 1, 1);
        return found;
    }
    const RowClass& c = rowClass(owner);
    if (!(c.flags & PointsElsewhere)) {
        __builtin_prefetch(m_points.data() + m_pointStart[owner]);
    }
    return NoRow;
}

std::string_view FeatureStore::captionTextUtf8(Row row) const
{
    return std::string_view(m_pool.data() + captionRow(row).offset(), captionLength(row));
}

QString FeatureStore::captionText(Row row) const
{
    const std::string_view text = captionTextUtf8(row);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void FeatureStore::setCaptionTextUtf8(Row row, std::string_view text)
{
    placeCaptionText(row, text, ReadCaptionSlack);
}

void FeatureStore::placeCaptionText(Row row, std::string_view text, std::size_t slack)
{
    text = text.substr(0, std::min(text.size(), MaxPooledText));
    if (text != captionTextUtf8(row)) {
        if (m_recorder) {
            m_recorder->captionChanging(row);
        }
        ++m_revision;
        ++m_captionTextRevision;
    }
    // Each calculation writes every caption again ("?", then the result):
    // the text keeps its place while it fits (with the slack asked for: an
    // empty text read gets it too).
    const std::size_t leftRoom = captionRoom(row);
    const std::uint64_t left = captionRow(row).offset();
    if (text.size() + slack <= leftRoom) {
        std::copy(text.begin(), text.end(), m_pool.begin() + static_cast<std::ptrdiff_t>(left));
        placeCaption(row, left, text.size(), leftRoom);
    } else {
        // Room for the text and the slack asked for alone: room to spare in
        // every text a calculation writes, for the next one's, cost a
        // million-node network 33 MiB at its peak. A later text that
        // outgrows this place moves again and leaves it to another.
        const std::size_t room = std::min(MaxPooledText, text.size() + slack);
        std::size_t placeRoom = 0;
        if (const std::uint64_t place = takePlace(room, placeRoom); place != NoPlace) {
            std::copy(text.begin(), text.end(), m_pool.begin() + static_cast<std::ptrdiff_t>(place));
            placeCaption(row, place, text.size(), placeRoom);
        } else {
            const std::uint64_t cell = poolText(text, std::uint64_t(-1));
            growFor(m_pool, room - text.size(), m_settled);
            m_pool.resize(m_pool.size() + (room - text.size()));
            placeCaption(row, cell >> TextLengthBits, text.size(), room);
        }
        freePlace(left, leftRoom);
    }
    countWrite(row);
}

void FeatureStore::placeCaption(Row row, std::uint64_t offset, std::size_t length, std::size_t room)
{
    Caption& c = mutableCaption(row);
    c.setOffset(offset);
    if (!c.wide() && length < WideLength) {
        c.length = static_cast<std::uint16_t>(length);
        // Room past what the record holds is given up: a short text written
        // over a long one leaves the rest of its place dead.
        c.spare = static_cast<std::uint8_t>(std::min<std::size_t>(room - length, 0xFF));
        return;
    }
    WideCaption& wide = widenCaption(row);
    wide.length = static_cast<std::uint32_t>(length);
    wide.room = static_cast<std::uint32_t>(room);
}

void FeatureStore::freePlace(std::uint64_t offset, std::size_t room)
{
    if (room < MinFreePlace || room > MaxFreePlace) {
        return;
    }
    std::memcpy(m_pool.data() + offset, &m_freePlaces[room], sizeof(std::uint64_t));
    m_freePlaces[room] = offset;
    m_freeSizes[room / 64] |= std::uint64_t(1) << (room % 64);
}

std::uint64_t FeatureStore::takePlace(std::size_t room, std::size_t& placeRoom)
{
    // Up to half as much again: a place much larger than the text would
    // waste what it saves. The smallest size with a place, found by its bit:
    // a map being read has none, and a calculation looks for every caption.
    const std::size_t first = std::max(room, MinFreePlace);
    const std::size_t last = std::min(MaxFreePlace, room + room / 2);
    for (std::size_t word = first / 64; first <= last && word <= last / 64; ++word) {
        std::uint64_t sizes = m_freeSizes[word];
        if (word == first / 64) {
            sizes &= ~std::uint64_t(0) << (first % 64);
        }
        if (word == last / 64 && last % 64 != 63) {
            sizes &= (std::uint64_t(1) << (last % 64 + 1)) - 1;
        }
        if (sizes == 0) {
            continue;
        }
        const std::size_t size = word * 64 + std::size_t(std::countr_zero(sizes));
        const std::uint64_t place = m_freePlaces[size];
        std::memcpy(&m_freePlaces[size], m_pool.data() + place, sizeof(std::uint64_t));
        if (m_freePlaces[size] == NoPlace) {
            m_freeSizes[word] &= ~(std::uint64_t(1) << (size % 64));
        }
        placeRoom = size;
        return place;
    }
    return NoPlace;
}

void FeatureStore::setCaptionText(Row row, QStringView text)
{
    m_scratch.clear();
    // Room once for the texts captions have, so that they do not grow it a byte at a time.
    m_scratch.reserve(std::max<std::size_t>(256, std::size_t(text.size()) * 3));
    appendUtf8(m_scratch, text);
    placeCaptionText(row, std::string_view(m_scratch.data(), m_scratch.size()), 0);
    markWritten(row);
}

std::string FeatureStore::captionUtf8(QStringView text)
{
    std::vector<char> utf8;
    appendUtf8(utf8, text);
    return std::string(utf8.data(), utf8.size());
}

std::size_t FeatureStore::memoryUse() const
{
    auto bytes = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
    // A node-based table: its buckets, and a node apiece with the next
    // pointer and the cached hash beside the entry.
    auto table = [](const auto& t) {
        using Entry = typename std::decay_t<decltype(t)>::value_type;
        return t.bucket_count() * sizeof(void*) + t.size() * (sizeof(Entry) + 2 * sizeof(void*));
    };
    std::size_t total = bytes(m_ids) + bytes(m_classOf) + bytes(m_classes) + table(m_classIds) + table(m_wideClassOf)
        + bytes(m_selected) + bytes(m_writtenCaptions) + bytes(m_staleCaptions) + m_pointStart.memoryUse()
        + table(m_pointsElsewhere) + bytes(m_points) + m_valueStart.memoryUse() + bytes(m_values) + bytes(m_links)
        + bytes(m_captions) + table(m_captionsOfCaptions) + table(m_wideCaptions) + bytes(m_pool) + bytes(m_extras)
        + bytes(m_scratch) + bytes(m_scratchNames) + bytes(m_scratchCells) + bytes(m_scratchUnits) + bytes(m_schemas)
        + table(m_transitions) + bytes(m_names) + bytes(m_namesUtf8) + table(m_nameIds) + sizeof(m_recentNames)
        + sizeof(m_recentUtf8Names) + sizeof(m_freePlaces) + sizeof(m_recentTransitions);
    for (const Schema& schema : m_schemas) {
        total += bytes(schema.slots);
    }
    for (std::size_t k = 0; k < m_names.size(); ++k) {
        // The UTF-16 and UTF-8 texts, and the hashed copies of both.
        total += 2 * (std::size_t(m_names[k].capacity()) * sizeof(QChar) + m_namesUtf8[k].capacity() + 1);
    }
    total += std::size_t(m_nameIdsByText.capacity()) * (sizeof(QString) + sizeof(std::uint16_t) + 1);
    return total;
}
