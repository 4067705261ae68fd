/*
 * Keeps polylines and polygons as one row of points per part, with parallel rows for measures, z
 * values and selection flags, and makes each change undoable. A setter checks ranges and limits,
 * then the protection, and works inside Edit, where it leaves an undo record and reports the
 * change. Replaying a record goes through the same methods, which record in their turn. A parallel
 * matrix is either empty or has a row for each part as long as its row of points. The factories
 * and the two stream formats at the end build figures through these setters.
 */
#include "sx/figures/ShapeMultiparts.h"

#include "sx/base/PrpStrms.h"
#include "sx/base/SStreams.h"
#include "sx/base/Undos.h"
#include "sx/figures/ShapePoints.h"
#include "sx/figures/ShapeUndo_p.h"
#include "sx/figures/Snaps.h"
#include "sx/geometry/Coords.h"
#include "sx/geometry/GeomNets.h"

#include <QIODevice>
#include <QObject>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <type_traits>

// When set, called by the steps that add or remove whole parts, after the new rows are ready and
// before the undo record and the swap. An exception thrown from it at that point leaves the
// shape's rows as they were.
void (*MultipartRowShiftHook)() = nullptr;

namespace {

const QString BadPart = QStringLiteral("Недопустимый номер контура");
const QString MeasuresMismatch = QStringLiteral("Количество точек и соответствующих им мер различно");
const QString ZMismatch = QStringLiteral("Количество точек и соответствующих им высотных отметок различно");
const QString Unsupported = QStringLiteral("Фигура имеет неподдерживаемый формат");

[[noreturn]] void raiseBadPart()
{
    throw EShapeError(BadPart);
}

// Sums in 64 bits so that a matrix too large for the limits is still counted correctly and can be
// refused.
qint64 totalOf(const TModelPointDynMatrix& parts)
{
    qint64 total = 0;
    for (const TModelPointDynArray& part : parts) {
        total += part.size();
    }
    return total;
}

// Callers run this before they change anything. A caller that adds only parts passes 0 points, as
// InsertPart does.
void checkTotal(qint64 parts, qint64 points)
{
    if (parts > MaxMultipartPartCount || points > MaxMultipartPointCount) {
        RaiseBadPointCount();
    }
}

// Rows parallel to points or parts are either absent (empty) or one for each.
template<class Points, class Rows> void checkRowCount(const Points& points, const Rows& rows, const QString& message)
{
    // Given two matrices this compares the number of parts; given one part's arrays it compares
    // the number of points. It doesn't look inside the rows of a matrix.
    if (!rows.isEmpty() && rows.size() != points.size()) {
        throw EShapeError(message);
    }
}

} // namespace

// One deleted part, kept for undo. If the shape owned the part's object, the ownership moves here
// with it. restorePart gives the object back and clears both fields, so the destructor deletes it
// only when the record is dropped without a replay.
struct TShapeMultipart::DeletePartRecord
{
    int Part = 0;
    TModelPointDynArray Points;
    TDoubleDynArray Measures;
    TDoubleDynArray Zs;
    QObject* Object = nullptr;
    bool OwnsObject = false;
    TBooleanDynArray Flags;

    ~DeletePartRecord()
    {
        if (OwnsObject) {
            delete Object;
        }
    }
};

// The parts cut off the end in one step, with their rows and objects, to append again.
struct TShapeMultipart::PartTailRecord
{
    // The part number isn't stored: the parts return to the end of the list. A side matrix stays
    // empty when the shape has no such row, and appendParts then fills in zeros.
    TModelPointDynMatrix Parts;
    TDoubleDynMatrix Measures;
    TDoubleDynMatrix Zs;
    TBooleanDynMatrix Flags;
    TPartObjectList Objects;
    // Set from the shape's ownership bit when the parts are cut off and cleared by appendParts, so
    // at any time one side alone deletes the objects.
    bool OwnsObjects = false;

    ~PartTailRecord()
    {
        if (OwnsObjects) {
            qDeleteAll(Objects);
        }
    }
};

// Every row of the shape as it was, shared with the shape until either changes.
struct TShapeMultipart::RowsRecord
{
    TModelPointDynMatrix Parts;
    TDoubleDynMatrix Measures;
    TDoubleDynMatrix Zs;
    TBooleanDynMatrix Flags;
};

// One deleted point. M and Z are 0 when the shape keeps no such row; restorePoint asks the shape,
// not the record, whether to write them.
struct TShapeMultipart::DeletePointRecord
{
    int Part = 0;
    int Index = 0;
    TModelPoint Point {0, 0};
    double M = 0;
    double Z = 0;
    bool Flag = false;
};

// A run of neighbouring points from one part. Arrays for rows the shape lacks stay empty, and
// restorePoints skips them because their size differs from the number of points.
struct TShapeMultipart::DeletePointsRecord
{
    int Part = 0;
    int Index = 0;
    TModelPointDynArray Points;
    TDoubleDynArray Measures;
    TDoubleDynArray Zs;
    TBooleanDynArray Flags;
};

// ---------------------------------------------------------------------------
// TShapeMultipart

const TFigureClass* TShapeMultipart::StaticClass()
{
    static const TFigureClass figureClass {"TShapeMultipart", TShapeNonpoint::StaticClass()};
    return &figureClass;
}

// A new shape starts with one part of the smallest size, 3 points for a polygon and 2 for a
// polyline, with zero coordinates. The measured and z constructors add rows of the same length.
TShapeMultipart::TShapeMultipart(IFigureEvents* owner, bool isPolygon)
    : TShapeNonpoint(owner)
    , m_isPolygon(isPolygon)
    , m_parts {TModelPointDynArray(isPolygon ? 3 : 2, TModelPoint {0, 0})}
{
}

// For constructors that set the geometry themselves: no owner and no default part, so the first
// SetParts doesn't have to replace anything.
TShapeMultipart::TShapeMultipart(NoParts, bool isPolygon)
    : TShapeNonpoint(nullptr)
    , m_isPolygon(isPolygon)
{
}

TShapeMultipart::~TShapeMultipart()
{
    // The objects are deleted only when the shape was told that it owns them; the list itself goes
    // in either case.
    if (m_partObjects && (Flags() & PartObjectsOwnedBit)) {
        qDeleteAll(*m_partObjects);
    }
}

void TShapeMultipart::DoChanged(std::uint16_t& flags)
{
    TShapeNonpoint::DoChanged(flags);
    if (flags & fcCoordinates) {
        // Slot 4 holds the area computed by GetArea. The point count in slot 3 isn't dropped here,
        // since moving a point doesn't alter it; the methods that change the length of a row drop
        // slot 3 themselves.
        InvalidateCache(4);
        InvalidateCache(0);
    }
}

void TShapeMultipart::checkPart(int part) const
{
    if (part < 0 || part >= GetPartCount()) {
        raiseBadPart();
    }
}

void TShapeMultipart::checkPoint(int part, int index) const
{
    // The part has to be checked first, because the next test reads its row.
    checkPart(part);
    if (index < 0 || index >= m_parts[part].size()) {
        RaiseBadPointIndex();
    }
}

// The change to report when points or parts come or go. The parallel rows in use change their
// length together with the coordinates, so they are reported as well. An empty flag matrix means
// that no selection is kept.
std::uint16_t TShapeMultipart::structureChange() const
{
    std::uint16_t change = fcCoordinates;
    if (HasMeasures()) {
        change |= fcMeasures;
    }
    if (HasZ()) {
        change |= fcZValues;
    }
    if (!m_flags.isEmpty()) {
        change |= fcPointSelection;
    }
    return change;
}

int TShapeMultipart::GetPartPointCount(int part) const
{
    checkPart(part);
    return int(m_parts[part].size());
}

int TShapeMultipart::GetPointCount() const
{
    // The sum over the parts is kept until slot 3 is dropped. Code that changes the length of a
    // row without dropping it would leave the limit checks working with an old count.
    if (!IsCacheValid(3)) {
        m_pointCount = int(totalOf(m_parts));
        const_cast<TShapeMultipart*>(this)->ValidateCache(3);
    }
    return m_pointCount;
}

// A negative count is taken as 0. An unchanged count returns before the protection check, so
// setting the present value on a protected figure raises no error.
void TShapeMultipart::SetPartCount(int count)
{
    count = std::max(count, 0);
    if (count > MaxMultipartPartCount) {
        RaiseBadPointCount();
    }
    const int current = GetPartCount();
    if (count == current) {
        return;
    }
    CheckNotProtected();
    // The parts come and go in one step: one by one, each would copy every row aside.
    Edit(QStringLiteral("Изменение числа контуров фигуры"), [&] {
        if (count < current) {
            truncateParts(count);
        } else {
            PartTailRecord empty;
            // Resizing creates empty rows, so the new parts have no points. The other fields of
            // the record stay empty, which appendParts reads as zeros and no objects.
            empty.Parts.resize(count - current);
            appendParts(empty);
        }
    });
}

// Rows made aside take the shape's place in a step that cannot fail; the shape's old rows go back to the caller.
void TShapeMultipart::adoptRows(TModelPointDynMatrix& parts, TDoubleDynMatrix& measures, TDoubleDynMatrix& zs,
    TBooleanDynMatrix& flags, std::unique_ptr<TPartObjectList>* objects) noexcept
{
    m_parts.swap(parts);
    m_measures.swap(measures);
    m_zs.swap(zs);
    m_flags.swap(flags);
    // A null inner pointer means that no object list was prepared, and the shape keeps the one it
    // has.
    if (objects && *objects) {
        m_partObjects.swap(*objects);
    }
}

// Adds the parts of a record after the last one and takes over their objects. It serves both
// SetPartCount, with empty parts, and the undo of truncateParts. With 2 parts present and 3 in the
// record, the undo record stores 2, and undoing it cuts the shape back to that count.
void TShapeMultipart::appendParts(PartTailRecord& tail)
{
    const int from = GetPartCount();
    const qsizetype added = tail.Parts.size();
    // The rows are made aside and swapped in, so that a failure leaves every row as it was.
    TModelPointDynMatrix parts = m_parts;
    TDoubleDynMatrix measures = m_measures;
    TDoubleDynMatrix zs = m_zs;
    TBooleanDynMatrix flags = m_flags;
    parts.reserve(from + added);
    parts += tail.Parts;
    // Gives a side matrix a row for each added part. The held row is used if its length equals the
    // number of points; otherwise, and when the record holds no such row, a row of zeros or false
    // values of that length takes its place.
    const auto appendRows = [&tail, added](auto& rows, const auto& held) {
        using Row = typename std::decay_t<decltype(rows)>::value_type;
        rows.reserve(rows.size() + added);
        for (qsizetype i = 0; i < added; ++i) {
            const qsizetype size = tail.Parts[i].size();
            rows.append(i < held.size() && held[i].size() == size ? held[i] : Row(size));
        }
    };
    if (HasMeasures()) {
        appendRows(measures, tail.Measures);
    }
    if (HasZ()) {
        appendRows(zs, tail.Zs);
    }
    const bool anyFlag = std::any_of(
        tail.Flags.cbegin(), tail.Flags.cend(), [](const TBooleanDynArray& row) { return row.contains(true); });
    // The flag matrix is made only if it exists already or a returning part has a selected point.
    // When it is new, the parts already in the shape first need rows of false, because it must
    // have a row for every part.
    if (!flags.isEmpty() || anyFlag) {
        if (flags.isEmpty()) {
            for (const TModelPointDynArray& part : m_parts) {
                flags.append(TBooleanDynArray(part.size(), false));
            }
        }
        appendRows(flags, tail.Flags);
    }
    std::unique_ptr<TPartObjectList> objects;
    const bool anyObject = std::any_of(tail.Objects.cbegin(), tail.Objects.cend(), [](QObject* o) { return o; });
    // The object list too is made on need. A fresh one starts with a null for each existing part
    // so that positions go on matching part numbers.
    if (m_partObjects || anyObject) {
        objects = m_partObjects ? std::make_unique<TPartObjectList>(*m_partObjects)
                                : std::make_unique<TPartObjectList>(from, nullptr);
        objects->resize(from + added, nullptr);
        for (qsizetype i = 0; i < std::min(added, tail.Objects.size()); ++i) {
            (*objects)[from + i] = tail.Objects[i];
        }
    }
    if (MultipartRowShiftHook) {
        MultipartRowShiftHook();
    }
    // Added last among the steps that can fail. After it comes only the noexcept swap, so the
    // journal doesn't get a record of parts that were never appended.
    UndoAddInteger(UndoJournal(), from, QString(), [this](std::int32_t at) { truncateParts(at); });
    adoptRows(parts, measures, zs, flags, &objects);
    // The objects are the shape's now.
    tail.Objects.clear();
    tail.OwnsObjects = false;
    InvalidateCache(3);
    Changed(structureChange());
}

// Cuts the parts from number count to the end. The caller passes a count between 0 and the present
// one: with 5 parts and a count of 2, parts 2, 3 and 4 go into the record. As in appendParts, the
// remaining rows are built aside and swapped in.
void TShapeMultipart::truncateParts(int count)
{
    auto record = std::make_unique<PartTailRecord>();
    record->Parts = m_parts.mid(count);
    TModelPointDynMatrix parts = m_parts.first(count);
    TDoubleDynMatrix measures;
    TDoubleDynMatrix zs;
    TBooleanDynMatrix flags;
    if (HasMeasures()) {
        record->Measures = m_measures.mid(count);
        measures = m_measures.first(count);
    }
    if (HasZ()) {
        record->Zs = m_zs.mid(count);
        zs = m_zs.first(count);
    }
    if (!m_flags.isEmpty()) {
        record->Flags = m_flags.mid(count);
        flags = m_flags.first(count);
    }
    std::unique_ptr<TPartObjectList> objects;
    TPartObjectList removed;
    if (m_partObjects) {
        removed = m_partObjects->mid(count);
        objects = std::make_unique<TPartObjectList>(m_partObjects->first(count));
    }
    if (MultipartRowShiftHook) {
        MultipartRowShiftHook();
    }
    const bool owns = Flags() & PartObjectsOwnedBit;
    TUndoJournal* journal = UndoJournal();
    // With recording on, the record receives the cut objects together with the duty to delete
    // them. With no recording nobody could bring them back, so owned objects are deleted at once.
    if (UndoIsRecording(journal)) {
        qint64 points = 0;
        for (const TModelPointDynArray& part : record->Parts) {
            points += part.size();
        }
        // An estimate of the record's size, about a quarter of its bytes plus 64. For 100 points
        // of 16 bytes in 3 parts it is (100 * 32 + 3 * 64) / 4 + 64 = 912. The sum is made in 64
        // bits and capped, so that a huge record can't turn its weight negative.
        const int weight = int(std::min<qint64>(
            (points * qint64(sizeof(TModelPoint) + 2 * sizeof(double)) + record->Parts.size() * 64) / 4 + 64,
            std::numeric_limits<int>::max()));
        record->Objects = removed;
        record->OwnsObjects = owns;
        ShapeUndo::addRecord(journal, std::move(record), weight, [this](PartTailRecord& held) {
            Edit(QStringLiteral("Изменение числа контуров фигуры"), [&] { appendParts(held); });
        });
    } else if (owns) {
        qDeleteAll(removed);
    }
    adoptRows(parts, measures, zs, flags, &objects);
    InvalidateCache(3);
    Changed(structureChange());
}

// Grows or shortens a part at its end and leaves the leading points alone. A part of 5 points set
// to 3 loses points 3 and 4; set to 7 it gains two points with zero coordinates. A negative count
// empties the part.
void TShapeMultipart::SetPartPointCount(int part, int count)
{
    checkPart(part);
    count = std::max(count, 0);
    const int current = int(m_parts[part].size());
    if (count == current) {
        return;
    }
    // Compares the growth with the room left instead of adding the two counts, which could
    // overflow for a very large count. When the part shrinks the left side is negative and the
    // test passes.
    if (count - current > MaxMultipartPointCount - GetPointCount()) {
        RaiseBadPointCount();
    }
    CheckNotProtected();
    Edit(QStringLiteral("Изменение числа точек в фигуре"), [&] {
        if (count > current) {
            InsertPoints(part, current, count - current);
        } else {
            DeletePoints(part, count, current - count);
        }
    });
}

// The part count is set first, so that each following number refers to an existing part. Parts
// that stay keep their leading points, and a negative number empties its part.
void TShapeMultipart::SetPartCounts(const TIntegerDynArray& counts)
{
    CheckNotProtected();
    Edit(QStringLiteral("Изменение числа точек в контурах"), [&] {
        SetPartCount(int(counts.size()));
        for (int part = 0; part < counts.size(); ++part) {
            SetPartPointCount(part, counts[part]);
        }
    });
}

// Inserts an empty part; an index equal to the part count appends. The cached point count stays
// valid, because the new part brings no points.
void TShapeMultipart::InsertPart(int index)
{
    if (index < 0 || index > GetPartCount()) {
        raiseBadPart();
    }
    checkTotal(qint64(GetPartCount()) + 1, 0);
    CheckNotProtected();
    Edit(QStringLiteral("Добавление нового контура"), [&] {
        // The new rows are made aside and swapped in, so that a failure leaves every row as it was.
        TModelPointDynMatrix parts = m_parts;
        TDoubleDynMatrix measures = m_measures;
        TDoubleDynMatrix zs = m_zs;
        TBooleanDynMatrix flags = m_flags;
        parts.insert(index, TModelPointDynArray());
        if (HasMeasures()) {
            measures.insert(index, TDoubleDynArray());
        }
        if (HasZ()) {
            zs.insert(index, TDoubleDynArray());
        }
        if (!flags.isEmpty()) {
            flags.insert(index, TBooleanDynArray());
        }
        std::unique_ptr<TPartObjectList> objects;
        if (m_partObjects) {
            objects = std::make_unique<TPartObjectList>(*m_partObjects);
            // Parts behind the new one move up by one, so the object list has to move with them;
            // the new part has no object.
            objects->insert(index, nullptr);
        }
        if (MultipartRowShiftHook) {
            MultipartRowShiftHook();
        }
        // The replay is DeletePart at the same index, which in turn makes the record that brings
        // the part back.
        UndoAddInteger(UndoJournal(), index, QString(), [this](std::int32_t at) { DeletePart(at); });
        adoptRows(parts, measures, zs, flags, &objects);
        Changed(structureChange());
    });
}

void TShapeMultipart::AddPartPoints(const TModelPointDynArray& points)
{
    CheckNotProtected();
    // The part is added empty and filled afterwards, with one outer Edit around both steps.
    Edit(QStringLiteral("Изменение числа контуров фигуры"), [&] {
        AddPart();
        SetPartPoints(GetPartCount() - 1, points);
    });
}

// Places the new part beyond the upper right corner of the shape's bounds. With Right 10, Top 20
// and size 5, a polyline gets (15, 25) and (20, 30), and a polygon the square from (15, 25) to
// (20, 30).
void TShapeMultipart::AddDefaultPart(double size)
{
    CheckNotProtected();
    Edit(QStringLiteral("Добавление нового контура"), [&] {
        AddPart();
        const TModelRect bounds = GetBounds();
        const double right = bounds.Right;
        const double top = bounds.Top;
        if (!m_isPolygon) {
            SetPartPoints(GetPartCount() - 1, {{right + size, top + size}, {right + 2 * size, top + 2 * size}});
        } else {
            SetPartPoints(GetPartCount() - 1,
                {{right + size, top + size}, {right + 2 * size, top + size}, {right + 2 * size, top + 2 * size},
                    {right + size, top + 2 * size}});
        }
    });
}

// Takes the part out of copies of the rows, moves what was taken into the undo record and then
// swaps the copies in. A failure before the swap leaves the rows as they were.
void TShapeMultipart::DeletePart(int index)
{
    checkPart(index);
    CheckNotProtected();
    Edit(QStringLiteral("Удаление контура фигуры"), [&] {
        TModelPointDynMatrix parts = m_parts;
        TDoubleDynMatrix measures = m_measures;
        TDoubleDynMatrix zs = m_zs;
        TBooleanDynMatrix flags = m_flags;
        auto record = std::make_unique<DeletePartRecord>();
        record->Part = index;
        // takeAt both removes the row from the copy and hands it to the record, so the record and
        // the new rows can't disagree.
        record->Points = parts.takeAt(index);
        if (HasMeasures()) {
            record->Measures = measures.takeAt(index);
        }
        if (HasZ()) {
            record->Zs = zs.takeAt(index);
        }
        if (!flags.isEmpty()) {
            record->Flags = flags.takeAt(index);
        }
        std::unique_ptr<TPartObjectList> objects;
        QObject* object = nullptr;
        if (m_partObjects) {
            objects = std::make_unique<TPartObjectList>(*m_partObjects);
            object = objects->takeAt(index);
        }
        if (MultipartRowShiftHook) {
            MultipartRowShiftHook();
        }
        const bool owns = Flags() & PartObjectsOwnedBit;
        TUndoJournal* journal = UndoJournal();
        // The object follows the part: the record takes it over while the journal records,
        // otherwise an owned object is deleted now.
        if (UndoIsRecording(journal)) {
            record->Object = object;
            record->OwnsObject = owns;
            // Worked out in a statement of its own because the call below moves the record away.
            const int weight = ShapeUndo::weightOf(record->Points, record->Measures, record->Zs);
            ShapeUndo::addRecord(
                journal, std::move(record), weight, [this](DeletePartRecord& held) { restorePart(held); });
        } else if (owns) {
            delete object;
        }
        adoptRows(parts, measures, zs, flags, &objects);
        InvalidateCache(3);
        Changed(structureChange());
    });
}

// Brings a deleted part back in stages: an empty part, then zero points to give every row in use
// its length, then the stored values over them. The values are written directly, because the
// records that InsertPart and InsertPoints leave are enough to take the whole part out again.
void TShapeMultipart::restorePart(DeletePartRecord& record)
{
    Edit(QStringLiteral("Удаление контура фигуры"), [&] {
        InsertPart(record.Part);
        InsertPoints(record.Part, 0, int(record.Points.size()));
        m_parts[record.Part] = record.Points;
        // The size test skips an array that was not stored and keeps a row from ending up with
        // another length than its points.
        if (HasMeasures() && record.Measures.size() == record.Points.size()) {
            m_measures[record.Part] = record.Measures;
        }
        if (HasZ() && record.Zs.size() == record.Points.size()) {
            m_zs[record.Part] = record.Zs;
        }
        if (record.Flags.size() == record.Points.size() && record.Flags.contains(true)) {
            // The shape may hold no flags at this moment, so the full matrix is made before one
            // row of it is replaced.
            if (m_flags.isEmpty()) {
                for (const TModelPointDynArray& part : m_parts) {
                    m_flags.append(TBooleanDynArray(part.size(), false));
                }
            }
            m_flags[record.Part] = record.Flags;
        }
        if (record.Object) {
            SetPartObject(record.Part, record.Object);
            // The shape holds the object again. Without these two lines the record's destructor
            // would delete an object that is in use.
            record.Object = nullptr;
            record.OwnsObject = false;
        }
        // Reported once more because the rows were overwritten after the insertions had sent their
        // own reports.
        Changed(structureChange());
    });
}

TModelPoint TShapeMultipart::GetPartPoint(int part, int index) const
{
    checkPoint(part, index);
    return m_parts[part][index];
}

// A point equal to the present one costs no undo record and no report, and the protection isn't
// checked for it either.
void TShapeMultipart::SetPartPoint(int part, int index, const TModelPoint& point)
{
    checkPoint(part, index);
    if (SameModelPoint(point, m_parts[part][index])) {
        return;
    }
    CheckNotProtected();
    Edit(QStringLiteral("Изменение координат точки фигуры"), [&] {
        // Stores the old coordinates before they are overwritten. The replay calls this same
        // method, which stores the newer ones in turn.
        UndoAddIndexedModelPoint2(UndoJournal(), part, index, m_parts[part][index], QString(),
            [this](std::int32_t p, std::int32_t i, const TModelPoint& old) { SetPartPoint(p, i, old); });
        m_parts[part][index] = point;
        Changed(fcCoordinates);
    });
}

void TShapeMultipart::SetLastPoint(const TModelPoint& point)
{
    const int part = GetPartCount() - 1;
    // Without parts the part number is -1, and with an empty last part the index is -1, so
    // SetPartPoint refuses both cases with the usual errors.
    SetPartPoint(part, part < 0 ? 0 : int(m_parts[part].size()) - 1, point);
}

// Turns a running index over the whole shape into a part and an index in it, by taking off the
// length of each part passed. With parts of 4 and 3 points, 5 becomes part 1, index 1. An index
// out of range leaves both results at -1, which checkPoint then refuses. Empty parts are passed
// over.
void TShapeMultipart::PointIndexToPartPoint(int index, int& part, int& partIndex) const
{
    part = -1;
    partIndex = -1;
    if (index < 0) {
        return;
    }
    for (int p = 0; p < GetPartCount(); ++p) {
        if (index < m_parts[p].size()) {
            part = p;
            partIndex = index;
            return;
        }
        index -= int(m_parts[p].size());
    }
}

// The inverse of PointIndexToPartPoint: part 1, index 1 after a part of 4 points gives 5. Nothing
// is checked here, so callers that need a valid point have to check it themselves.
int TShapeMultipart::PartPointToIndex(int part, int partIndex) const
{
    int index = partIndex;
    for (int p = 0; p < std::min(part, GetPartCount()); ++p) {
        index += int(m_parts[p].size());
    }
    return index;
}

TModelPoint TShapeMultipart::GetPointByIndex(int index) const
{
    int part, partIndex;
    PointIndexToPartPoint(index, part, partIndex);
    return GetPartPoint(part, partIndex);
}

void TShapeMultipart::SetPointByIndex(int index, const TModelPoint& point)
{
    int part, partIndex;
    PointIndexToPartPoint(index, part, partIndex);
    SetPartPoint(part, partIndex, point);
}

TModelPoint TShapeMultipart::ShapePoint(int index) const
{
    return GetPointByIndex(index);
}

// Lenient about the position: a part out of range means the last part, which is created if there
// is none, and an index out of range means the end of the part. The new point gets a zero measure,
// a zero z value and no selection.
void TShapeMultipart::InsertPoint(int part, int index, const TModelPoint& point)
{
    if (GetPointCount() >= MaxMultipartPointCount) {
        RaiseBadPointCount();
    }
    CheckNotProtected();
    Edit(QStringLiteral("Добавление точки в фигуру"), [&] {
        if (part < 0 || part >= GetPartCount()) {
            if (GetPartCount() == 0) {
                AddPart();
            }
            part = GetPartCount() - 1;
        }
        if (index < 0 || index > m_parts[part].size()) {
            index = int(m_parts[part].size());
        }
        // Recorded after the position has been settled, so that the undo deletes the point where
        // it really went and not where the caller asked.
        UndoAddIndexedInteger(
            UndoJournal(), part, index, QString(), [this](std::int32_t p, std::int32_t i) { DeletePoint(p, i); });
        m_parts[part].insert(index, point);
        if (HasMeasures()) {
            m_measures[part].insert(index, 0.0);
        }
        if (HasZ()) {
            m_zs[part].insert(index, 0.0);
        }
        if (!m_flags.isEmpty()) {
            m_flags[part].insert(index, false);
        }
        // The length of a row has changed, so the cached count must go before anything else tests
        // it against the limit.
        InvalidateCache(3);
        Changed(structureChange());
    });
}

void TShapeMultipart::InsertPoints(int part, int index, int count)
{
    if (count <= 0) {
        return;
    }
    // Checked although the callers keep them in range: a script reaches this through the counts.
    checkPart(part);
    // Stricter than InsertPoint: a bad part or index raises an error here, and only an index equal
    // to the length of the row means its end.
    if (index < 0 || index > m_parts[part].size()) {
        RaiseBadPointIndex();
    }
    if (count > MaxMultipartPointCount - GetPointCount()) {
        RaiseBadPointCount();
    }
    // A single point takes the simpler path with its smaller record. The index has been checked
    // above, so the lenient rules of InsertPoint don't come into play.
    if (count == 1) {
        InsertPoint(part, index, {0, 0});
        return;
    }
    CheckNotProtected();
    Edit(QStringLiteral("Добавление новых точек в мультиточку"), [&] {
        UndoAddIndexedInteger2(UndoJournal(), part, index, count, QString(),
            [this](std::int32_t p, std::int32_t i, std::int32_t n) { DeletePoints(p, i, n); });
        // The same gap is opened in every row in use, in one call for each, and is filled with
        // zeros. Callers that have real values write them over it afterwards.
        m_parts[part].insert(index, count, TModelPoint {0, 0});
        if (HasMeasures()) {
            m_measures[part].insert(index, count, 0.0);
        }
        if (HasZ()) {
            m_zs[part].insert(index, count, 0.0);
        }
        if (!m_flags.isEmpty()) {
            m_flags[part].insert(index, count, false);
        }
        InvalidateCache(3);
        Changed(structureChange());
    });
}

// Saves the point with its values and then takes it out of each row in use. The part itself stays
// even when its last point goes; removing it is up to the caller.
void TShapeMultipart::DeletePoint(int part, int index)
{
    checkPoint(part, index);
    CheckNotProtected();
    Edit(QStringLiteral("Удаление точки в фигуре"), [&] {
        auto record = std::make_unique<DeletePointRecord>();
        record->Part = part;
        record->Index = index;
        record->Point = m_parts[part][index];
        record->M = HasMeasures() ? m_measures[part][index] : 0;
        record->Z = HasZ() ? m_zs[part][index] : 0;
        record->Flag = !m_flags.isEmpty() && m_flags[part][index];
        // The record holds a single point in plain fields, so it gets the weight of an empty
        // array.
        ShapeUndo::addRecord(UndoJournal(), std::move(record), ShapeUndo::weightOf(TModelPointDynArray()),
            [this](DeletePointRecord& held) { restorePoint(held); });
        m_parts[part].remove(index);
        if (HasMeasures()) {
            m_measures[part].remove(index);
        }
        if (HasZ()) {
            m_zs[part].remove(index);
        }
        if (!m_flags.isEmpty()) {
            m_flags[part].remove(index);
        }
        InvalidateCache(3);
        Changed(structureChange());
    });
}

// InsertPoint opens the gap in all rows and leaves the record for deleting the point again. After
// that only the values that insertion sets to zero are missing.
void TShapeMultipart::restorePoint(DeletePointRecord& record)
{
    Edit(QStringLiteral("Удаление точки в фигуре"), [&] {
        InsertPoint(record.Part, record.Index, record.Point);
        if (HasMeasures()) {
            m_measures[record.Part][record.Index] = record.M;
        }
        if (HasZ()) {
            m_zs[record.Part][record.Index] = record.Z;
        }
        if (record.Flag) {
            // Goes through the setter because the flag matrix may have to be created first.
            SetPointFlag(record.Part, record.Index, true);
        }
    });
}

void TShapeMultipart::DeletePoints(int part, int index, int count)
{
    checkPart(part);
    // The index is tested before the count, so an index at the end of the row is refused even when
    // no points are to be deleted.
    if (index < 0 || index >= m_parts[part].size()) {
        RaiseBadPointIndex();
    }
    // Compares the count with what remains after index, which can't overflow the way the sum of
    // index and count could.
    if (count < 0 || count > m_parts[part].size() - index) {
        RaiseBadPointCount();
    }
    if (count == 0) {
        return;
    }
    if (count == 1) {
        DeletePoint(part, index);
        return;
    }
    CheckNotProtected();
    Edit(QStringLiteral("Удаление точки в фигуре"), [&] {
        auto record = std::make_unique<DeletePointsRecord>();
        record->Part = part;
        record->Index = index;
        // The points are copied before any row is cut. Undo puts them back at the same index:
        // points 2 to 4 of a row return at index 2.
        record->Points = m_parts[part].mid(index, count);
        if (HasMeasures()) {
            record->Measures = m_measures[part].mid(index, count);
        }
        if (HasZ()) {
            record->Zs = m_zs[part].mid(index, count);
        }
        if (!m_flags.isEmpty()) {
            record->Flags = m_flags[part].mid(index, count);
        }
        const int weight = ShapeUndo::weightOf(record->Points, record->Measures, record->Zs);
        ShapeUndo::addRecord(
            UndoJournal(), std::move(record), weight, [this](DeletePointsRecord& held) { restorePoints(held); });
        m_parts[part].remove(index, count);
        if (HasMeasures()) {
            m_measures[part].remove(index, count);
        }
        if (HasZ()) {
            m_zs[part].remove(index, count);
        }
        if (!m_flags.isEmpty()) {
            m_flags[part].remove(index, count);
        }
        InvalidateCache(3);
        Changed(structureChange());
    });
}

void TShapeMultipart::restorePoints(DeletePointsRecord& record)
{
    Edit(QStringLiteral("Удаление точки в фигуре"), [&] {
        const int count = int(record.Points.size());
        // Makes room with zero points first, which also lengthens the side rows, so the copies
        // below write inside existing rows.
        InsertPoints(record.Part, record.Index, count);
        std::copy_n(record.Points.cbegin(), count, m_parts[record.Part].begin() + record.Index);
        if (HasMeasures() && record.Measures.size() == count) {
            std::copy_n(record.Measures.cbegin(), count, m_measures[record.Part].begin() + record.Index);
        }
        if (HasZ() && record.Zs.size() == count) {
            std::copy_n(record.Zs.cbegin(), count, m_zs[record.Part].begin() + record.Index);
        }
        if (!m_flags.isEmpty() && record.Flags.size() == count) {
            std::copy_n(record.Flags.cbegin(), count, m_flags[record.Part].begin() + record.Index);
        }
        Changed(structureChange());
    });
}

// Leaves one part, or none when the list is empty. The first part is kept and resized rather than
// replaced, so its leading points keep their measures, z values and flags.
void TShapeMultipart::SetPoints(const TModelPointDynArray& points)
{
    checkTotal(1, points.size());
    CheckNotProtected();
    Edit(QStringLiteral("Изменение координат фигуры"), [&] {
        if (points.isEmpty()) {
            SetPartCount(0);
            return;
        }
        SetPartCount(1);
        SetPartPoints(0, points);
    });
}

// Undo step for the coordinates of one part. SetPartPoints records the row after resizing it, so
// here the row still has the new length. Going from 3 to 5 points, this step puts back the 3 old
// points and 2 zeros, and the next undo step deletes the 2. The shorter of the two lengths limits
// the copy.
void TShapeMultipart::restoreRow(int part, const TModelPointDynArray& points)
{
    Edit(QStringLiteral("Изменение координат контура фигуры"), [&] {
        UndoAddIndexedModelPointArray(UndoJournal(), part, m_parts[part], QString(),
            [this](std::int32_t p, const TModelPointDynArray& old) { restoreRow(p, old); });
        std::copy_n(points.cbegin(), std::min(points.size(), m_parts[part].size()), m_parts[part].begin());
        Changed(fcCoordinates);
    });
}

void TShapeMultipart::SetPartPoints(int part, const TModelPointDynArray& points)
{
    checkPart(part);
    // Only the difference counts against the limit, since the part's present points are replaced.
    if (points.size() - m_parts[part].size() > MaxMultipartPointCount - GetPointCount()) {
        RaiseBadPointCount();
    }
    CheckNotProtected();
    Edit(QStringLiteral("Изменение координат контура фигуры"), [&] {
        // Has to come before the record below: that record stores coordinates alone, and the
        // change of length has a record of its own that is undone after it.
        SetPartPointCount(part, int(points.size()));
        UndoAddIndexedModelPointArray(UndoJournal(), part, m_parts[part], QString(),
            [this](std::int32_t p, const TModelPointDynArray& old) { restoreRow(p, old); });
        std::copy(points.cbegin(), points.cend(), m_parts[part].begin());
        Changed(fcCoordinates);
    });
}

// Replaces the coordinates of the whole shape. The number of parts is settled first, because
// setRows pairs the new rows with the old ones by number. Measures, z values and flags stay with
// the points at the same place.
void TShapeMultipart::SetParts(const TModelPointDynMatrix& parts)
{
    checkTotal(parts.size(), totalOf(parts));
    CheckNotProtected();
    Edit(QStringLiteral("Изменение координат фигуры"), [&] {
        SetPartCount(int(parts.size()));
        setRows(parts);
    });
}

// Expects as many rows as the shape has parts. The side matrices start as shared copies, and a row
// is copied only if its length has to change; a shape moved without new points therefore passes
// all of them on untouched.
void TShapeMultipart::setRows(const TModelPointDynMatrix& parts)
{
    RowsRecord next {parts, m_measures, m_zs, m_flags};
    bool resized = false;
    for (qsizetype part = 0; part < parts.size(); ++part) {
        const qsizetype count = parts[part].size();
        if (m_parts[part].size() == count) {
            continue;
        }
        // Points added at a row's end come with zero measures and z values, unselected.
        resized = true;
        if (HasMeasures()) {
            // Shortening drops the values at the end of the row, and lengthening adds zeros, so
            // the row matches its points again.
            next.Measures[part].resize(count);
        }
        if (HasZ()) {
            next.Zs[part].resize(count);
        }
        if (!next.Flags.isEmpty()) {
            next.Flags[part].resize(count);
        }
    }
    exchangeRows(next, resized);
}

// Swaps a complete set of rows into the shape and records the set it had. Undo calls the same
// function with the recorded set, which makes a new record of the rows being replaced, so the same
// step goes both ways.
void TShapeMultipart::exchangeRows(RowsRecord& next, bool resized)
{
    // The rows the shape had are shared, not copied, by the one record that brings them back.
    auto record = std::make_unique<RowsRecord>(RowsRecord {m_parts, m_measures, m_zs, m_flags});
    // The larger of the two sets decides the weight: going from 10 points to 40 gives the base
    // weight plus 40 * 8 = 320.
    const qint64 points = std::max(totalOf(next.Parts), totalOf(m_parts));
    const int weight = int(
        std::min<qint64>(ShapeUndo::weightOf(TModelPointDynArray()) + points * 8, std::numeric_limits<int>::max()));
    ShapeUndo::addRecord(UndoJournal(), std::move(record), weight, [this](RowsRecord& held) {
        // The record doesn't say whether any length changed, so the replay reports the wider
        // change.
        Edit(QStringLiteral("Изменение координат фигуры"), [&] { exchangeRows(held, true); });
    });
    adoptRows(next.Parts, next.Measures, next.Zs, next.Flags);
    InvalidateCache(3);
    // When every row kept its length, only the coordinates are reported, and listeners for
    // measures or selection aren't disturbed.
    Changed(resized ? structureChange() : std::uint16_t(fcCoordinates));
}

void TShapeMultipart::SetPointsAndPartCounts(const TModelPointDynArray& points, const TIntegerDynArray& partCounts)
{
    qint64 sum = 0;
    // Both checks are done before the shape is touched. The sum is held in 64 bits, since many
    // large counts could pass the range of int.
    for (int count : partCounts) {
        if (count < 0) {
            throw EShapeError(QStringLiteral("Отрицательное число точек в контуре недопустимо"));
        }
        sum += count;
    }
    if (sum != points.size()) {
        throw EShapeError(QStringLiteral("Суммарное число точек в Points и сумма длин контуров в PartCounts разные"));
    }
    checkTotal(partCounts.size(), sum);
    CheckNotProtected();
    Edit(QStringLiteral("Изменение координат фигуры"), [&] {
        SetPartCount(int(partCounts.size()));
        // Walks the flat list with a running offset: 7 points with counts 4 and 3 give part 0 the
        // points 0 to 3 and part 1 the points 4 to 6.
        int at = 0;
        for (int part = 0; part < partCounts.size(); ++part) {
            SetPartPoints(part, points.mid(at, partCounts[part]));
            at += partCounts[part];
        }
    });
}

TModelPointDynArray TShapeMultipart::GetPartPoints(int part) const
{
    checkPart(part);
    return m_parts[part];
}

// The points come out in the order of the running index that GetPointByIndex uses.
TModelPointDynArray TShapeMultipart::GetAllPoints() const
{
    TModelPointDynArray points;
    points.reserve(GetPointCount());
    for (const TModelPointDynArray& part : m_parts) {
        points += part;
    }
    return points;
}

void TShapeMultipart::GetFlatPoints(TModelPointDynArray& points, TIntegerDynArray& partCounts) const
{
    FlattenModelPointDynMatrix(m_parts, points, partCounts);
}

bool TShapeMultipart::GetPointFlag(int part, int index) const
{
    // The position is checked even when no flags exist, so a bad index is an error and not simply
    // unselected.
    checkPoint(part, index);
    return !m_flags.isEmpty() && m_flags[part][index];
}

void TShapeMultipart::SetPointFlag(int part, int index, bool value)
{
    checkPoint(part, index);
    // Clearing a flag that was never stored is nothing to do. The first selected point creates the
    // whole matrix, with a row for every part, and from then on the structural changes keep it in
    // step.
    if (m_flags.isEmpty()) {
        if (!value) {
            return;
        }
        for (const TModelPointDynArray& row : m_parts) {
            m_flags.append(TBooleanDynArray(row.size(), false));
        }
    }
    if (m_flags[part][index] != value) {
        // Selecting a point writes no undo record, while deleting a selected point does keep its
        // flag in the record.
        m_flags[part][index] = value;
        Changed(fcPointSelection);
    }
}

QObject* TShapeMultipart::GetPartObject(int part) const
{
    checkPart(part);
    return m_partObjects ? m_partObjects->at(part) : nullptr;
}

void TShapeMultipart::SetPartObject(int part, QObject* object)
{
    checkPart(part);
    // The list comes into being with the first real object, filled with null for the other parts.
    // Setting null while there is no list changes nothing.
    if (!object && !m_partObjects) {
        return;
    }
    if (!m_partObjects) {
        m_partObjects = std::make_unique<TPartObjectList>(GetPartCount(), nullptr);
    }
    (*m_partObjects)[part] = object;
}

// ---------------------------------------------------------------------------
// Segment geometry

int TShapeMultipart::segmentEnd(int part, int index) const
{
    // Gives the end point of the segment that starts at index. The last index wraps to the first:
    // in a part of 4 points segment 3 ends at point 0. A part with fewer than 2 points has no
    // segment and raises an error.
    checkPoint(part, index);
    const int n = int(m_parts[part].size());
    if (n <= 1) {
        RaiseBadPointIndex();
    }
    return (index + 1) % n;
}

// Moves only the end point, along the present direction from the start. Points further on stay
// where they are, so the next segment changes its length and angle.
void TShapeMultipart::SetSegmentLength(int part, int index, double length)
{
    const int end = segmentEnd(part, index);
    const TModelPoint start = m_parts[part][index];
    SetPartPoint(part, end, PolarPoint(start, VectorAngle(start, m_parts[part][end]), length));
}

double TShapeMultipart::GetSegmentAngle(int part, int index) const
{
    const int end = segmentEnd(part, index);
    return VectorAngle(m_parts[part][index], m_parts[part][end]);
}

void TShapeMultipart::SetSegmentAngle(int part, int index, double angle)
{
    const int end = segmentEnd(part, index);
    const TModelPoint start = m_parts[part][index];
    // The length is measured before the move, so the end point turns around the start at its
    // present distance.
    SetPartPoint(part, end, PolarPoint(start, angle, ModelDistance(start, m_parts[part][end])));
}

// Sets the direction of a segment relative to the one before it: with the previous segment at
// angle A the new direction is A + angle. The first point of a polyline has no previous segment,
// so there the angle is taken as the direction itself.
void TShapeMultipart::SetTurnAngle(int part, int index, double angle)
{
    checkPoint(part, index);
    const int n = int(m_parts[part].size());
    if (m_isPolygon || index > 0) {
        if (n <= 2) {
            RaiseBadPointIndex();
        }
        // Adding n - 1 before the remainder steps back by one without a negative number: for index
        // 0 in a ring of 4 points it gives 3, the closing segment.
        SetSegmentAngle(part, index, GetSegmentAngle(part, (index + n - 1) % n) + angle);
    } else {
        if (n <= 1) {
            RaiseBadPointIndex();
        }
        SetSegmentAngle(part, index, angle);
    }
}

// ---------------------------------------------------------------------------
// Measures and tests

double TShapeMultipart::GetLength(bool asBezier) const
{
    // For a polygon this is the length of the rings, the same number as GetPerimeter; a polyline
    // is measured as an open line.
    if (m_isPolygon) {
        return asBezier ? BezierRingsLength(m_parts) : RingsPerimeter(m_parts);
    }
    return asBezier ? BezierPolylinesLength(m_parts) : PolylinesLength(m_parts);
}

double TShapeMultipart::GetPerimeter(bool asBezier) const
{
    return m_isPolygon ? GetLength(asBezier) : 0;
}

namespace {

// The rings overlaid in a network of one counter and traced again by the even-odd rule.
struct TracedRings
{
    bool Modified = false;
    TModelPointDynMatrix Parts;
    TDoubleDynMatrix Measures;
    TDoubleDynMatrix Zs;
};

// The steps have to run in this order: the extent and the segments go in, crossings are processed,
// the node links are built, and only then can collinear nodes be removed and contours traced.
// GetArea passes no measures or z values because it needs just the outline.
TracedRings traceRings(const TModelPointDynMatrix& parts, const TDoubleDynMatrix* measures, const TDoubleDynMatrix* zs,
    bool removeCollinear)
{
    TracedRings result;
    TGeometricNet net(1);
    net.SetExtent(BoundsOfPointMatrix(parts));
    net.AddParts(parts, measures, true, 0, zs);
    net.ProcessSegments();
    net.BuildNodeRibs();
    if (removeCollinear) {
        net.RemoveCollinearNodes();
    }
    // Asked after the last step that alters the network. Simplify uses the answer to decide
    // whether the shape needs new parts.
    result.Modified = net.Modified();
    net.GetContours(-1, result.Parts, &result.Measures, &result.Zs);
    return result;
}

} // namespace

// The flat area is taken from the traced rings and not from the stored ones, so parts that overlap
// or cross themselves follow the even-odd rule. The tracing is costly, so the result stays in slot
// 4 until the coordinates change. The Bezier area is computed anew at each call.
double TShapeMultipart::GetArea(bool asBezier) const
{
    if (!m_isPolygon) {
        return 0;
    }
    if (asBezier) {
        return BezierRingsArea(m_parts, true);
    }
    if (!IsCacheValid(4)) {
        // Fewer than 3 points in the whole shape can't enclose anything, so no network is built
        // for them.
        m_area = GetPointCount() < 3 ? 0 : RingsArea(traceRings(m_parts, nullptr, nullptr, false).Parts, true);
        const_cast<TShapeMultipart*>(this)->ValidateCache(4);
    }
    return m_area;
}

bool TShapeMultipart::ContainsPoint(const TModelPoint& point, bool asBezier) const
{
    return asBezier ? PointInBezierPolygons(point, m_parts) : PointInPolygons(point, m_parts);
}

// Both shapes are flattened to plain arrays, and each brings its own polygon flag, so a polyline
// can be tested against a polygon with only the latter closed.
bool TShapeMultipart::EdgesCross(const TShapeMultipart& other) const
{
    TModelPointDynArray points1, points2;
    TIntegerDynArray counts1, counts2;
    GetFlatPoints(points1, counts1);
    other.GetFlatPoints(points2, counts2);
    return PolylineSetsCross(points1.constData(), counts1.constData(), int(counts1.size()), m_isPolygon,
        points2.constData(), counts2.constData(), int(counts2.size()), other.m_isPolygon);
}

// ---------------------------------------------------------------------------
// Clean-ups

bool TShapeMultipart::DeleteClosePoints(bool checkOnly, double tolerance)
{
    // Deletes points that lie within tolerance of the last kept one, but never leaves a part below
    // this minimum. The walk runs backwards so that a deletion doesn't move the points still to be
    // visited. For an open line at x = 0, 0.4, 5 and 5.5 with tolerance 1, the points 5 and 0 go
    // and 0.4 and 5.5 remain.
    const int min = m_isPolygon ? 3 : 2;
    bool found = false;
    auto run = [&] {
        for (int part = 0; part < GetPartCount(); ++part) {
            const int n = int(m_parts[part].size());
            if (n <= min) {
                continue;
            }
            // A ring starts from its first point, so that its last point is compared across the
            // closing segment. An open line starts from its last point, which is thereby kept.
            TModelPoint reference = m_isPolygon ? m_parts[part][0] : m_parts[part][n - 1];
            for (int k = m_isPolygon ? n - 1 : n - 2; k >= 0; --k) {
                const TModelPoint point = m_parts[part][k];
                if (ModelDistance(point, reference) > tolerance) {
                    // The reference moves only to a point that stays. A chain of close points is
                    // therefore measured from one fixed point and not from neighbour to neighbour.
                    reference = point;
                    continue;
                }
                found = true;
                // In the checking mode the first hit is enough, and nothing has been changed.
                if (checkOnly) {
                    return;
                }
                DeletePoint(part, k);
                if (m_parts[part].size() <= min) {
                    break;
                }
            }
        }
    };
    if (checkOnly) {
        run();
    } else {
        CheckNotProtected();
        Edit(QStringLiteral("Удаление близких точек"), run);
    }
    return found;
}

bool TShapeMultipart::DeleteExtraPoints(bool checkOnly, double tolerance)
{
    const int min = m_isPolygon ? 3 : 2;
    bool found = false;
    // A point is extra when it lies within tolerance of the segment between its neighbours, so
    // removing it barely changes the line.
    auto extra = [&](const TModelPoint& before, const TModelPoint& point, const TModelPoint& after) {
        return PointToSegmentDistance(point, before, after, true) <= tolerance;
    };
    // One walk from the end of a part towards its start. Point 0 is never removed, and in an open
    // line the last point isn't either. Returns whether points were deleted, which makes the
    // caller walk again.
    auto pass = [&](int part) {
        bool deleted = false;
        const int n = int(m_parts[part].size());
        TModelPoint successor = m_isPolygon ? m_parts[part][0] : m_parts[part][n - 1];
        int r = m_isPolygon ? n - 1 : n - 2;
        while (r >= 1 && m_parts[part].size() > min) {
            const TModelPoint candidate = m_parts[part][r];
            if (!extra(m_parts[part][r - 1], candidate, successor)) {
                successor = candidate;
                --r;
                continue;
            }
            found = true;
            if (checkOnly) {
                return false;
            }
            // The run grows backwards while each point is extra between its
            // predecessor and the point after it as it stands.
            const int size = int(m_parts[part].size());
            const int lowest = m_isPolygon ? 0 : 1;
            int first = r;
            TModelPoint after = candidate;
            // The run may take in one more point only if at least min points remain after it. With
            // 6 points, r = 4 and first = 2, one more leaves 6 - (4 - 2 + 2) = 2, which is still
            // enough for an open line.
            while (first - 1 >= std::max(lowest, 1) && size - (r - first + 2) >= min) {
                const int tested = first - 1;
                if (tested - 1 < 0 || !extra(m_parts[part][tested - 1], m_parts[part][tested], after)) {
                    break;
                }
                after = m_parts[part][tested];
                first = tested;
            }
            // The point before the run stays and becomes the new successor. On an open straight
            // line of 6 points the run is 4 to 1, stop is 0, and points 0 and 5 remain.
            const int stop = first - 1;
            for (int k = r; k >= first; --k) {
                DeletePoint(part, k);
            }
            deleted = true;
            successor = m_parts[part][stop];
            r = stop - 1;
        }
        return deleted;
    };
    auto run = [&] {
        for (int part = 0; part < GetPartCount(); ++part) {
            // Deleting points gives their neighbours new segments, which can make further points
            // extra, so the part is walked until a pass deletes nothing.
            while (m_parts[part].size() > min) {
                const bool deleted = pass(part);
                if ((checkOnly && found) || !deleted) {
                    break;
                }
            }
            if (checkOnly && found) {
                return;
            }
        }
        // Close points are looked for only when the first search found nothing at all, so one call
        // does one kind of removal.
        if (!found) {
            found = DeleteClosePoints(checkOnly, tolerance);
        }
    };
    if (checkOnly) {
        run();
    } else {
        CheckNotProtected();
        Edit(QStringLiteral("Удаление лишних точек"), run);
    }
    return found;
}

bool TShapeMultipart::InsertIntermediatePoints(int count, double step)
{
    const double length = GetLength(false);
    // Written as a negation so that a step that is not a number is caught too. Without a usable
    // step it is derived from the count: a length of 100 and a count of 10 give a step of 10.
    if (!(step > 0)) {
        if (count < 1) {
            return false;
        }
        step = length / count;
    }
    if (count > 0) {
        if (count < GetPointCount()) {
            return false;
        }
        // A step too short to cover the length in count pieces is widened: for a length of 100,
        // count 10 and step 5 cover only 50, so the step becomes 100 / 11.
        if (count * step < length) {
            step = length / (count + 1);
        }
    }
    if (!(step > 0)) {
        return false;
    }
    // The first pass only counts, so that the limit is tested and an unchanged shape is recognised
    // before any row is touched.
    QList<int> newCounts;
    bool grows = false;
    qint64 total = GetPointCount();
    for (const TModelPointDynArray& part : m_parts) {
        const int n = int(part.size());
        qint64 added = 0;
        if (n > 1) {
            for (int k = 0; k < (m_isPolygon ? n : n - 1); ++k) {
                const double d = ModelDistance(part[k], part[(k + 1) % n]);
                if (d > step) {
                    // A segment gets as many new points as whole steps fit into it, and none if it
                    // isn't longer than a step. A segment of 10 with a step of 4 gets 2 points,
                    // which divide it into three pieces of 3.33.
                    added += qint64(d / step);
                }
            }
        }
        total += added;
        if (total > MaxMultipartPointCount) {
            RaiseBadPointCount();
        }
        grows = grows || added > 0;
        newCounts.append(int(n + added));
    }
    if (!grows) {
        return false;
    }
    CheckNotProtected();
    auto* measured = dynamic_cast<TShapeMultipartM*>(this);
    auto* withZ = dynamic_cast<TShapeMultipartZ*>(this);
    Edit(QStringLiteral("Вставка промежуточных точек"), [&] {
        for (int part = 0; part < GetPartCount(); ++part) {
            const int n = int(m_parts[part].size());
            if (newCounts[part] == n) {
                continue;
            }
            // The old row is kept aside because resizing and writing overwrite it while it is
            // still being read. Missing measures or z values are replaced by zeros so that the
            // loop below needs no special cases.
            const TModelPointDynArray points = m_parts[part];
            const TDoubleDynArray measures = HasMeasures() ? m_measures[part] : TDoubleDynArray(n, 0.0);
            const TDoubleDynArray zs = HasZ() ? m_zs[part] : TDoubleDynArray(n, 0.0);
            // The row gets its final length first; write then fills it from index 0 onwards
            // through the ordinary setters.
            SetPartPointCount(part, newCounts[part]);
            int at = 0;
            auto write = [&](const TModelPoint& p, double m, double z) {
                SetPartPoint(part, at, p);
                if (measured) {
                    measured->SetPointM(part, at, m);
                }
                if (withZ) {
                    withZ->SetPointZ(part, at, z);
                }
                ++at;
            };
            for (int k = 0; k < (m_isPolygon ? n : n - 1); ++k) {
                const int e = (k + 1) % n;
                write(points[k], measures[k], zs[k]);
                const double d = ModelDistance(points[k], points[e]);
                if (d > step) {
                    // Has to agree with the count in the first pass, since the row has exactly
                    // that many places. With t = 2 the fractions are 1/3 and 2/3, applied alike to
                    // coordinates, measures and z values.
                    const int t = int(d / step);
                    for (int i = 1; i <= t; ++i) {
                        const double f = double(i) / (t + 1);
                        write({points[k].X + (points[e].X - points[k].X) * f,
                                  points[k].Y + (points[e].Y - points[k].Y) * f},
                            measures[k] + (measures[e] - measures[k]) * f, zs[k] + (zs[e] - zs[k]) * f);
                    }
                }
            }
            // The last point of an open line starts no segment, so the loop hasn't written it. In
            // a ring it starts the closing segment and is already in place.
            if (!m_isPolygon) {
                write(points[n - 1], measures[n - 1], zs[n - 1]);
            }
        }
    });
    return true;
}

bool TShapeMultipart::Simplify(bool force, bool removeCollinear)
{
    // The rings are traced before the protection is checked, so asking a protected polygon that
    // needs no change simply returns false.
    TracedRings traced
        = traceRings(m_parts, HasMeasures() ? &m_measures : nullptr, HasZ() ? &m_zs : nullptr, removeCollinear);
    if (!traced.Modified && !force) {
        return false;
    }
    CheckNotProtected();
    Edit(QStringLiteral("Упрощение структуры полигона"), [&] {
        // The z kind is tested first because it is a measured kind as well; in the other order its
        // traced z values would be dropped.
        if (auto* z = dynamic_cast<TShapeMultipartZ*>(this)) {
            z->SetPartsZAndMeasures(traced.Parts, traced.Zs, traced.Measures);
        } else if (auto* m = dynamic_cast<TShapeMultipartM*>(this)) {
            m->SetPartsAndMeasures(traced.Parts, traced.Measures);
        } else {
            SetParts(traced.Parts);
        }
    });
    return true;
}

// ---------------------------------------------------------------------------
// Figure operations

void TShapeMultipart::SaveToStream(QIODevice& stream) const
{
    // Version, common figure data and geometry, in the order LoadFromStream reads them. The two
    // flags tell which side rows the body includes, and they come from the kind of the shape, not
    // from the data.
    WriteStreamVersion(stream, ShapeStreamVersion);
    TFigure::SaveToStream(stream);
    WriteMultipartBody(stream, ShapeGeometry(), HasMeasures(), HasZ());
}

void TShapeMultipart::LoadFromStream(QIODevice& stream)
{
    ReadStreamVersion(stream, ShapeStreamVersion, QStringLiteral("многоточечная фигура"));
    TFigure::LoadFromStream(stream);
    // The whole body is read before the geometry is touched, so a stream that ends early leaves
    // the old points in place.
    const TMultipartRecord record = ReadMultipartBody(stream, HasMeasures(), HasZ());
    Edit(QStringLiteral("Изменение координат фигуры"), [&] {
        SetParts(record.Parts);
        // The parts are set first and the side rows after them. A z kind passes both tests, since
        // it is also a measured one.
        if (auto* m = dynamic_cast<TShapeMultipartM*>(this)) {
            m->SetAllMs(record.Measures);
        }
        if (auto* z = dynamic_cast<TShapeMultipartZ*>(this)) {
            z->SetAllZs(record.Zs);
        }
    });
}

void TShapeMultipart::Transform(ICoordinateConvertor* convertor)
{
    CheckNotProtected();
    // Works on a copy, so a conversion that throws halfway leaves the shape unchanged. The number
    // of points stays the same, and SetParts therefore keeps measures, z values and flags.
    TModelPointDynMatrix parts = m_parts;
    for (TModelPointDynArray& part : parts) {
        for (TModelPoint& point : part) {
            TModelPoint converted;
            convertor->Convert(point, converted);
            point = converted;
        }
    }
    Edit(QStringLiteral("Преобразование координат фигуры"), [&] { SetParts(parts); });
}

void TShapeMultipart::AddSnapTargets(TSnapRegistry& registry, std::int32_t tag)
{
    for (const TModelPointDynArray& part : m_parts) {
        for (int i = 0; i + 1 < part.size(); ++i) {
            AddSnapSegment(registry, part[i], part[i + 1], tag);
        }
        // The closing segment of a ring. With 2 points it would only repeat the one segment in the
        // other direction.
        if (m_isPolygon && part.size() > 2) {
            AddSnapSegment(registry, part.last(), part.first(), tag);
        }
    }
}

// Each part has two ends: an even index is the first point and an odd one the last, so 5 is the
// last point of part 2. An index out of range gives the origin, while an empty part raises an
// error.
TModelPoint TShapeMultipart::GetEndPoint(int index) const
{
    if (index < 0 || index >= 2 * GetPartCount()) {
        return {0, 0};
    }
    const TModelPointDynArray& part = m_parts[index / 2];
    if (part.isEmpty()) {
        RaiseBadPointIndex();
    }
    return index % 2 == 0 ? part.first() : part.last();
}

TModelRect TShapeMultipart::CalcBounds() const
{
    return BoundsOfPointMatrix(m_parts);
}

TMultipartRecord TShapeMultipart::ShapeGeometry() const
{
    return {m_parts, m_measures, m_zs};
}

// ---------------------------------------------------------------------------
// Adjust points

void TShapeMultipart::AdjustIndexToPartPoint(int index, int& part, int& k, bool& isInsertion) const
{
    // A part of n points has 2n + 1 handles. For n = 3, handles 0, 2 and 4 are the points, 1 and 3
    // insert between them, 5 inserts after the last point and 6 before the first, with k = -1. The
    // next part starts at 7. An empty part still has one handle, for insertion.
    part = -1;
    k = -1;
    isInsertion = false;
    if (index < 0) {
        return;
    }
    for (int p = 0; p < GetPartCount(); ++p) {
        const int n = int(m_parts[p].size());
        if (index < 2 * n + 1) {
            part = p;
            if (index == 2 * n) {
                k = -1;
                isInsertion = true;
            } else if (index % 2 == 0) {
                k = index / 2;
            } else {
                k = (index - 1) / 2;
                isInsertion = true;
            }
            return;
        }
        index -= 2 * n + 1;
    }
}

// The distance at which the insertion handles stand off the ends of a line. With a transformator
// it is a fixed number of pixels turned into model units, so it looks the same at any scale.
double TShapeMultipart::handleLength(TCoordinateTransformator* transformator) const
{
    return transformator ? transformator->DeviceLengthToModel(PixelTolerance + 6) : EndHandleLength;
}

TAdjustPoint TShapeMultipart::GetAdjustPoint(int index) const
{
    return adjustPoint(index, EndHandleLength);
}

TAdjustPoint TShapeMultipart::GetAdjustPoint(int index, TCoordinateTransformator* transformator) const
{
    return adjustPoint(index, handleLength(transformator));
}

TAdjustPoint TShapeMultipart::adjustPoint(int index, double length) const
{
    TAdjustPoint result {0, 0, akShapePoint, 1};
    int part, k;
    bool insertion;
    AdjustIndexToPartPoint(index, part, k, insertion);
    if (part < 0) {
        return result;
    }
    const TModelPointDynArray& points = m_parts[part];
    const int n = int(points.size());
    if (n == 0) {
        return result;
    }
    // Rebuilds the handle's number within its own part: insertion with k = -1 is 2n, insertion
    // with k = 1 is 3, and point 2 is 4.
    const int d = insertion ? (k < 0 ? 2 * n : 2 * k + 1) : 2 * k;
    auto set = [&](const TModelPoint& p, std::uint8_t kind, std::uint8_t flag) {
        result.X = p.X;
        result.Y = p.Y;
        result.Kind = kind;
        result.Flags = flag;
    };
    // A single point offers only handle 1, shown on the point itself, and the others are hidden.
    // Dragging that handle inserts a second point.
    if (n == 1) {
        set(points[0], d == 1 ? akShapePoint : akHidden, d == 1 ? 1 : 0);
        return result;
    }
    // The handle before the first point. A ring hides it, because handle 2n - 1 already serves the
    // segment from the last point to the first. An open line puts it outside its first point, in
    // the direction away from the second.
    if (d == 2 * n) {
        if (m_isPolygon) {
            set(points[0], akHidden, 1);
        } else {
            set(PolarPoint(points[0], VectorAngle(points[1], points[0]), length), akInsertion, 0);
        }
    } else if (d % 2 == 0) {
        const bool end = !m_isPolygon && (d == 0 || d == 2 * n - 2);
        set(points[k], end ? akPartEnd : akShapePoint, 1);
    } else if (!m_isPolygon && k == n - 1) {
        set(PolarPoint(points[n - 1], VectorAngle(points[n - 2], points[n - 1]), length), akInsertion, 0);
    } else {
        // An insertion handle stands in the middle of its segment. The remainder leads the last
        // segment of a ring back to point 0.
        const TModelPoint& a = points[k];
        const TModelPoint& b = points[(k + 1) % n];
        set({(a.X + b.X) / 2, (a.Y + b.Y) / 2}, akInsertion, 0);
    }
    return result;
}

QString TShapeMultipart::GetAdjustPointCaption(int index, int option) const
{
    Q_UNUSED(option);
    int part, k;
    bool insertion;
    AdjustIndexToPartPoint(index, part, k, insertion);
    if (part < 0) {
        return {};
    }
    const int n = int(m_parts[part].size());
    QString text;
    if (!insertion) {
        text = QStringLiteral("Перемещение точки $ic%1$i0").arg(k + 1);
    } else if (!m_isPolygon && k < 0) {
        text = QStringLiteral("Добавление новой точки\r\nперед первой точкой");
    } else if (!m_isPolygon && k >= n - 1) {
        text = QStringLiteral("Добавление новой точки\r\nпосле последней точки");
    } else {
        // In a ring, inserting before the first point is the same as inserting on the closing
        // segment, so k = -1 is read as the last point. Numbers shown to the user start at 1.
        const int kk = k < 0 ? n - 1 : k;
        text = QStringLiteral("Добавление новой точки\r\nмежду точками $ic%1$i0 и $ic%2$i0")
                   .arg(kk + 1)
                   .arg(n > 0 ? (kk + 1) % n + 1 : 1);
    }
    if (GetPartCount() > 1) {
        text = QStringLiteral("%1 в контуре $ic%2$i0").arg(text).arg(part + 1);
    }
    return text;
}

// Gives the points that stay connected to a handle while it is dragged. A moved point has both
// neighbours, or one at the end of an open line. An inserted point has the two ends of its
// segment, or just the end point when it extends an open line.
TModelPointDynArray TShapeMultipart::RubberBandNeighbours(int index) const
{
    int part, k;
    bool insertion;
    AdjustIndexToPartPoint(index, part, k, insertion);
    TModelPointDynArray result;
    if (part < 0 || m_parts[part].isEmpty()) {
        return result;
    }
    const TModelPointDynArray& p = m_parts[part];
    const int n = int(p.size());
    if (!insertion) {
        if (m_isPolygon) {
            result = {p[(k + n - 1) % n], p[(k + 1) % n]};
        } else {
            if (k > 0) {
                result.append(p[k - 1]);
            }
            if (k + 1 < n) {
                result.append(p[k + 1]);
            }
        }
    } else if (!m_isPolygon && k < 0) {
        result = {p[0]};
    } else if (!m_isPolygon && k >= n - 1) {
        result = {p[n - 1]};
    } else {
        const int kk = k < 0 ? n - 1 : k;
        result = {p[kk], p[(kk + 1) % n]};
    }
    return result;
}

void TShapeMultipart::MoveAdjustPoint(int index, const TModelPoint& oldPoint, const TModelPoint& newPoint, int mode)
{
    Q_UNUSED(oldPoint);
    // The number of handles is the sum of 2n + 1 over the parts: parts of 4 and 3 points have 2 *
    // 7 + 2 = 16, numbered 0 to 15.
    if (index < 0 || index >= 2 * GetPointCount() + GetPartCount()) {
        return;
    }
    CheckNotProtected();
    int part, k;
    bool insertion;
    AdjustIndexToPartPoint(index, part, k, insertion);
    if (part < 0 || m_parts[part].isEmpty() || (mode != 0 && mode != 3)) {
        return;
    }
    Edit(QStringLiteral("Перемещение точки настройки"), [&] {
        if (insertion) {
            // k + 1 covers every insertion: k = -1 inserts at the front, k = n - 1 at the end, and
            // others behind point k.
            InsertPoint(part, k + 1, newPoint);
        } else {
            SetPartPoint(part, k, newPoint);
        }
    });
}

bool TShapeMultipart::DeleteAdjustPoints(const TIntegerDynArray& indexes)
{
    // The handles are first translated into parts and points, because each deletion would renumber
    // the handles behind it. Insertion handles are ignored, and a point named twice is kept once
    // so that it isn't deleted twice.
    QList<QList<int>> selected(GetPartCount());
    bool any = false;
    for (int index : indexes) {
        int part, k;
        bool insertion;
        AdjustIndexToPartPoint(index, part, k, insertion);
        if (part >= 0 && !insertion && k >= 0 && k < m_parts[part].size()) {
            if (!selected[part].contains(k)) {
                selected[part].append(k);
            }
            any = true;
        }
    }
    if (!any) {
        return false;
    }
    CheckNotProtected();
    // The largest size at which a part is no longer worth keeping: 2 points don't make a ring and
    // 1 doesn't make a line.
    const int min = m_isPolygon ? 2 : 1;
    Edit(QStringLiteral("Удаление точек настройки"), [&] {
        for (int part = GetPartCount() - 1; part >= 0; --part) {
            QList<int>& points = selected[part];
            // Within a part the highest index is deleted first, and the parts are taken from the
            // last to the first, so the numbers still waiting stay valid.
            std::sort(points.begin(), points.end(), std::greater<int>());
            for (int k : points) {
                DeletePoint(part, k);
            }
            if (m_parts[part].size() <= min) {
                DeletePart(part);
            }
        }
    });
    return true;
}

// ---------------------------------------------------------------------------
// Concrete kinds

const TFigureClass* TShapePolyline::StaticClass()
{
    static const TFigureClass figureClass {"TShapePolyline", TShapeMultipart::StaticClass()};
    return &figureClass;
}

// Starts without the default part and fills itself through SetParts, so the same limits apply as
// for a later change.
TShapePolyline::TShapePolyline(const TModelPointDynMatrix& parts)
    : TShapeMultipart(NoParts {}, false)
{
    SetParts(parts);
}

const TFigureClass* TShapePolygon::StaticClass()
{
    static const TFigureClass figureClass {"TShapePolygon", TShapeMultipart::StaticClass()};
    return &figureClass;
}

TShapePolygon::TShapePolygon(const TModelPointDynMatrix& parts)
    : TShapeMultipart(NoParts {}, true)
{
    SetParts(parts);
}

// The measures and the z values take the same steps, each on its own matrix.

void TShapeMultipart::setRowValue(TDoubleDynMatrix TShapeMultipart::*rows, const QString& caption, std::uint16_t change,
    int part, int index, double value)
{
    // Changes one value in the matrix that rows points to. A member pointer is used because the
    // undo step can carry it and call this function again for the same matrix. An equal value
    // returns early, without a record.
    checkPoint(part, index);
    TDoubleDynMatrix& values = this->*rows;
    if (values[part][index] == value) {
        return;
    }
    CheckNotProtected();
    Edit(caption, [&] {
        UndoAddIndexedDouble2(UndoJournal(), part, index, values[part][index], QString(),
            [this, rows, caption, change](
                std::int32_t p, std::int32_t i, double old) { setRowValue(rows, caption, change, p, i, old); });
        values[part][index] = value;
        Changed(change);
    });
}

// Replaces a whole side matrix. The matrix decides the structure too: parts and points are added
// or removed until the shape has the same rows, so a caller that wants to keep its points must
// pass rows of matching length.
void TShapeMultipart::setAllRows(TDoubleDynMatrix TShapeMultipart::*rows, const QString& caption, std::uint16_t change,
    const TDoubleDynMatrix& values)
{
    qint64 total = 0;
    for (const TDoubleDynArray& row : values) {
        total += row.size();
    }
    checkTotal(values.size(), total);
    CheckNotProtected();
    Edit(caption, [&] {
        // The old matrix is copied to the heap and handed to the record with a function that
        // deletes it. The record goes in before the changes of size, so on undo the sizes come
        // back first and the old matrix then finds rows of its own length.
        UndoAddObjectItem(
            UndoJournal(), new TDoubleDynMatrix(CopyDoubleDynMatrix(this->*rows)),
            ShapeUndo::weightOf(TDoubleDynArray()) + int(total * 2), true,
            [](void* held) { delete static_cast<TDoubleDynMatrix*>(held); }, QString(),
            [this, rows, caption, change](void* held) {
                // The replay takes the old matrix over.
                std::unique_ptr<TDoubleDynMatrix> old(static_cast<TDoubleDynMatrix*>(held));
                setAllRows(rows, caption, change, *old);
            });
        SetPartCount(int(values.size()));
        for (int part = 0; part < values.size(); ++part) {
            SetPartPointCount(part, int(values[part].size()));
            (this->*rows)[part] = values[part];
        }
        Changed(change);
    });
}

// Adds the point and then lets setValues write its measure or z value, all in one Edit. The
// appended point is the last one of the last part, which is where the callback is sent.
void TShapeMultipart::appendPointWith(const TModelPoint& point, const std::function<void(int, int)>& setValues)
{
    CheckNotProtected();
    Edit(QStringLiteral("Добавление точки в фигуру"), [&] {
        AppendPoint(point);
        const int part = GetPartCount() - 1;
        setValues(part, GetPartPointCount(part) - 1);
    });
}

void TShapeMultipart::insertPointWith(
    int part, int index, const TModelPoint& point, const std::function<void(int, int)>& setValues)
{
    // Repeats the rules by which InsertPoint settles the position, because that method doesn't
    // report where the point went and setValues has to know. Without parts the result is part 0,
    // index 0, the place InsertPoint will create.
    CheckNotProtected();
    Edit(QStringLiteral("Добавление точки в фигуру"), [&] {
        if (part < 0 || part >= GetPartCount()) {
            part = std::max(GetPartCount() - 1, 0);
        }
        const int before = GetPartCount() > 0 ? GetPartPointCount(part) : 0;
        if (index < 0 || index > before) {
            index = before;
        }
        InsertPoint(part, index, point);
        setValues(part, index);
    });
}

// The mean over all points of the shape, or 0 for a shape without points. It counts on the rows
// having one value for each point.
double TShapeMultipart::averageOfRows(const TDoubleDynMatrix& rows) const
{
    const int count = GetPointCount();
    if (count == 0) {
        return 0;
    }
    double sum = 0;
    for (const TDoubleDynArray& row : rows) {
        for (double value : row) {
            sum += value;
        }
    }
    return sum / count;
}

// ---------------------------------------------------------------------------
// TShapeMultipartM

const TFigureClass* TShapeMultipartM::StaticClass()
{
    static const TFigureClass figureClass {"TShapeMultipartM", TShapeMultipart::StaticClass()};
    return &figureClass;
}

TShapeMultipartM::TShapeMultipartM(IFigureEvents* owner, bool isPolygon)
    : TShapeMultipart(owner, isPolygon)
{
    // One zero for each point of the default part that the base constructor makes, so the rows
    // match from the start.
    m_measures = {TDoubleDynArray(isPolygon ? 3 : 2, 0.0)};
}

TShapeMultipartM::TShapeMultipartM(NoParts, bool isPolygon)
    : TShapeMultipart(NoParts {}, isPolygon)
{
}

TShapeMultipartM::TShapeMultipartM(bool isPolygon, const TModelPointDynArray& points, const TDoubleDynArray& measures)
    : TShapeMultipart(NoParts {}, isPolygon)
{
    // The two arrays must agree exactly here; unlike in the z kind, leaving the measures out isn't
    // accepted. Empty arrays give a shape without parts.
    if (points.size() != measures.size()) {
        throw EShapeError(MeasuresMismatch);
    }
    if (!points.isEmpty()) {
        SetPartsAndMeasures({points}, {measures});
    }
}

TShapeMultipartM::TShapeMultipartM(bool isPolygon, const TModelPointDynMatrix& parts, const TDoubleDynMatrix& measures)
    : TShapeMultipart(NoParts {}, isPolygon)
{
    if (parts.size() != measures.size()) {
        throw EShapeError(MeasuresMismatch);
    }
    // The lengths inside the rows are compared as well, since SetPartsAndMeasures checks only the
    // number of rows.
    for (int i = 0; i < parts.size(); ++i) {
        if (parts[i].size() != measures[i].size()) {
            throw EShapeError(MeasuresMismatch);
        }
    }
    SetPartsAndMeasures(parts, measures);
}

double TShapeMultipartM::GetPointM(int part, int index) const
{
    checkPoint(part, index);
    return m_measures[part][index];
}

void TShapeMultipartM::SetPointM(int part, int index, double value)
{
    setRowValue(
        &TShapeMultipartM::m_measures, QStringLiteral("Изменение меры точки фигуры"), fcMeasures, part, index, value);
}

// The lambda holds references to the arguments, which is fine because appendPointWith calls it
// before it returns.
void TShapeMultipartM::AppendPointWithMeasure(const TModelPoint& point, double m)
{
    appendPointWith(point, [&](int part, int index) { SetPointM(part, index, m); });
}

void TShapeMultipartM::InsertPointWithMeasure(int part, int index, const TModelPoint& point, double m)
{
    insertPointWith(part, index, point, [&](int at, int k) { SetPointM(at, k, m); });
}

void TShapeMultipartM::SetAllMs(const TDoubleDynMatrix& measures)
{
    setAllRows(&TShapeMultipartM::m_measures, QStringLiteral("Изменение меры точек фигуры"), fcMeasures, measures);
}

// The points go first. With no measures given, the old ones stay at their places and added points
// have 0.
void TShapeMultipartM::SetPartsAndMeasures(const TModelPointDynMatrix& parts, const TDoubleDynMatrix& measures)
{
    checkRowCount(parts, measures, MeasuresMismatch);
    CheckNotProtected();
    Edit(QStringLiteral("Изменение координат фигуры"), [&] {
        SetParts(parts);
        if (!measures.isEmpty()) {
            SetAllMs(measures);
        }
    });
}

double TShapeMultipartM::GetAverageM() const
{
    return averageOfRows(m_measures);
}

// ---------------------------------------------------------------------------
// TShapeMultipartZ

const TFigureClass* TShapeMultipartZ::StaticClass()
{
    static const TFigureClass figureClass {"TShapeMultipartZ", TShapeMultipartM::StaticClass()};
    return &figureClass;
}

TShapeMultipartZ::TShapeMultipartZ(IFigureEvents* owner, bool isPolygon)
    : TShapeMultipartM(owner, isPolygon)
{
    m_zs = {TDoubleDynArray(isPolygon ? 3 : 2, 0.0)};
}

TShapeMultipartZ::TShapeMultipartZ(
    bool isPolygon, const TModelPointDynArray& points, const TDoubleDynArray& zs, const TDoubleDynArray& measures)
    : TShapeMultipartM(NoParts {}, isPolygon)
{
    checkRowCount(points, measures, MeasuresMismatch);
    checkRowCount(points, zs, ZMismatch);
    if (!points.isEmpty()) {
        // An empty array has to become an empty matrix. A matrix holding one empty row would be
        // taken by SetAllZs as a part without points, and the points just set would be removed.
        SetPartsZAndMeasures({points}, zs.isEmpty() ? TDoubleDynMatrix() : TDoubleDynMatrix {zs},
            measures.isEmpty() ? TDoubleDynMatrix() : TDoubleDynMatrix {measures});
    }
}

TShapeMultipartZ::TShapeMultipartZ(
    bool isPolygon, const TModelPointDynMatrix& parts, const TDoubleDynMatrix& zs, const TDoubleDynMatrix& measures)
    : TShapeMultipartM(NoParts {}, isPolygon)
{
    checkRowCount(parts, measures, MeasuresMismatch);
    checkRowCount(parts, zs, ZMismatch);
    // The check of the matrices compared only the number of parts; here the lengths are compared
    // part by part, for whichever of the two matrices was given.
    for (int i = 0; i < parts.size(); ++i) {
        if (!measures.isEmpty()) {
            checkRowCount(parts[i], measures[i], MeasuresMismatch);
        }
        if (!zs.isEmpty()) {
            checkRowCount(parts[i], zs[i], ZMismatch);
        }
    }
    SetPartsZAndMeasures(parts, zs, measures);
}

double TShapeMultipartZ::GetPointZ(int part, int index) const
{
    checkPoint(part, index);
    return m_zs[part][index];
}

void TShapeMultipartZ::SetPointZ(int part, int index, double value)
{
    setRowValue(
        &TShapeMultipartZ::m_zs, QStringLiteral("Изменение z-координаты точки фигуры"), fcZValues, part, index, value);
}

void TShapeMultipartZ::AppendPointWithZAndMeasure(const TModelPoint& point, double z, double m)
{
    appendPointWith(point, [&](int part, int index) {
        SetPointM(part, index, m);
        SetPointZ(part, index, z);
    });
}

void TShapeMultipartZ::InsertPointWithZAndMeasure(int part, int index, const TModelPoint& point, double z, double m)
{
    insertPointWith(part, index, point, [&](int at, int k) {
        SetPointM(at, k, m);
        SetPointZ(at, k, z);
    });
}

void TShapeMultipartZ::SetAllZs(const TDoubleDynMatrix& zs)
{
    setAllRows(&TShapeMultipartZ::m_zs, QStringLiteral("Изменение z-координат точек фигуры"), fcZValues, zs);
}

// Either matrix may be empty, and then that row keeps its values or zeros. The points have to be
// set first, because the other two calls fit the structure to their own rows.
void TShapeMultipartZ::SetPartsZAndMeasures(
    const TModelPointDynMatrix& parts, const TDoubleDynMatrix& zs, const TDoubleDynMatrix& measures)
{
    checkRowCount(parts, measures, MeasuresMismatch);
    checkRowCount(parts, zs, ZMismatch);
    CheckNotProtected();
    Edit(QStringLiteral("Изменение координат фигуры"), [&] {
        SetParts(parts);
        if (!measures.isEmpty()) {
            SetAllMs(measures);
        }
        if (!zs.isEmpty()) {
            SetAllZs(zs);
        }
    });
}

double TShapeMultipartZ::GetAverageZ() const
{
    return averageOfRows(m_zs);
}

// Adds up the parts, each with its z row of equal length. Polygon parts are measured as closed
// rings and polyline parts as open lines.
double TShapeMultipartZ::GetLength3D() const
{
    double length = 0;
    for (int part = 0; part < GetPartCount(); ++part) {
        const TModelPointDynArray& points = Parts()[part];
        length += IsPolygonShape() ? RingPerimeter3D(points.constData(), m_zs[part].constData(), int(points.size()))
                                   : PolylineLength3D(points.constData(), m_zs[part].constData(), int(points.size()));
    }
    return length;
}

double TShapeMultipartZ::GetPerimeter3D() const
{
    return IsPolygonShape() ? GetLength3D() : 0;
}

// The class name is turned into text by the macro, so the registered name can't drift from the
// name in the code. Base must be the direct base, because it becomes the parent in the class
// chain.
#define TV_MULTIPART_STATIC_CLASS(Name, Base)                                                                          \
    const TFigureClass* Name::StaticClass()                                                                            \
    {                                                                                                                  \
        static const TFigureClass figureClass {#Name, Base::StaticClass()};                                            \
        return &figureClass;                                                                                           \
    }

TV_MULTIPART_STATIC_CLASS(TShapePolylineM, TShapeMultipartM)
TV_MULTIPART_STATIC_CLASS(TShapePolygonM, TShapeMultipartM)
TV_MULTIPART_STATIC_CLASS(TShapePolylineZ, TShapeMultipartZ)
TV_MULTIPART_STATIC_CLASS(TShapePolygonZ, TShapeMultipartZ)

// ---------------------------------------------------------------------------
// Factories

namespace {

TShapeFigure* makeMultipart(int type, const TMultipartRecord& geometry)
{
    // Held by a smart pointer while it is filled, so an error in the geometry doesn't leak it. On
    // success the caller gets the pointer and becomes the owner.
    std::unique_ptr<TShapeMultipart> shape = CreateMultipartShape(type);
    if (auto* z = dynamic_cast<TShapeMultipartZ*>(shape.get())) {
        z->SetPartsZAndMeasures(geometry.Parts, geometry.Zs, geometry.Measures);
    } else if (auto* m = dynamic_cast<TShapeMultipartM*>(shape.get())) {
        m->SetPartsAndMeasures(geometry.Parts, geometry.Measures);
    } else {
        shape->SetParts(geometry.Parts);
    }
    return shape.release();
}

// Runs while the program's static objects are set up; the constant exists for this effect. The
// maker is registered under 3 and 5, and it creates whatever type it is called with.
const bool registered = [] {
    RegisterShapeMaker(3, &makeMultipart);
    RegisterShapeMaker(5, &makeMultipart);
    return true;
}();

} // namespace

bool IsPolylineShapeType(int code)
{
    return code == 3 || code == 13 || code == 23;
}

// The last digit of a code gives the kind, 3 for a polyline and 5 for a polygon. The tens add
// rows: 1 for z values with measures, 2 for measures alone. Any other code raises an error, so the
// result is never null.
std::unique_ptr<TShapeMultipart> CreateMultipartShape(int code)
{
    switch (code) {
    case 3:
        return std::make_unique<TShapePolyline>();
    case 5:
        return std::make_unique<TShapePolygon>();
    case 13:
        return std::make_unique<TShapePolylineZ>();
    case 15:
        return std::make_unique<TShapePolygonZ>();
    case 23:
        return std::make_unique<TShapePolylineM>();
    case 25:
        return std::make_unique<TShapePolygonM>();
    default:
        throw EShapeError(Unsupported);
    }
}

std::unique_ptr<TShapeMultipart> CreatePolylineShape(int code)
{
    // Refuses codes that are valid but of the wrong kind: 5 would otherwise produce a polygon.
    if (!IsPolylineShapeType(code)) {
        throw EShapeError(Unsupported);
    }
    return CreateMultipartShape(code);
}

std::unique_ptr<TShapeMultipart> CreatePolygonShape(int code)
{
    if (code != 5 && code != 15 && code != 25) {
        throw EShapeError(Unsupported);
    }
    return CreateMultipartShape(code);
}

// Points and multipoints are made here, with the same meaning of the tens as above. The remaining
// codes go on to CreateMultipartShape, which also raises the error for an unknown one.
std::unique_ptr<TShapeFigure> CreateShapeFigure(int code)
{
    switch (code) {
    case 1:
        return std::make_unique<TShapePoint>();
    case 11:
        return std::make_unique<TShapePointZ>();
    case 21:
        return std::make_unique<TShapePointM>();
    case 8:
        return std::make_unique<TShapeMultipoint>();
    case 18:
        return std::make_unique<TShapeMultipointZ>();
    case 28:
        return std::make_unique<TShapeMultipointM>();
    default:
        return CreateMultipartShape(code);
    }
}

std::unique_ptr<TShapeMultipart> CreateEllipseShape(
    int count, int code, double centerX, double centerY, double radiusX, double radiusY)
{
    std::unique_ptr<TShapeMultipart> shape = CreateMultipartShape(code);
    if (count < 1) {
        count = DefaultEllipseSegments;
    }
    if (count > MaxMultipartPointCount - 1) {
        RaiseBadPointCount();
    }
    // A ring closes by itself, while a polyline needs one more point to return to its start. The
    // limit above leaves room for that point.
    const int points = count + (IsPolylineShapeType(code) ? 1 : 0);
    shape->SetPartCount(1);
    shape->SetPartPointCount(0, points);
    for (int k = 0; k < points; ++k) {
        // The negative sign makes the angle run backwards from the point at radiusX. With 4
        // segments the points are (cx + rx, cy), (cx, cy - ry), (cx - rx, cy) and (cx, cy + ry).
        const double a = -k * 2 * std::numbers::pi / count;
        shape->SetPartPoint(0, k, {centerX + radiusX * std::cos(a), centerY + radiusY * std::sin(a)});
    }
    return shape;
}

std::unique_ptr<TShapeMultipart> CreateRectangleShape(const TModelRect& rect, int count, int code)
{
    std::unique_ptr<TShapeMultipart> shape = CreateMultipartShape(code);
    count = std::max(count, 0);
    // Tested before the multiplication below, so that four sides and a closing point stay within
    // the limit and within int.
    if (count >= MaxMultipartPointCount / 4 - 1) {
        RaiseBadPointCount();
    }
    // Points per side, counting its starting corner but not the corner where it ends. With count =
    // 1 a side has 2 points, the sides start at 0, 2, 4 and 6, and the ring has 8 points.
    const int q = count + 1;
    const bool polyline = IsPolylineShapeType(code);
    shape->SetPartCount(1);
    shape->SetPartPointCount(0, 4 * q + (polyline ? 1 : 0));
    for (int r = 0; r <= count; ++r) {
        const double f = double(r) / q;
        shape->SetPartPoint(0, r, {rect.Left + (rect.Right - rect.Left) * f, rect.Top});
        shape->SetPartPoint(0, q + r, {rect.Right, rect.Top + (rect.Bottom - rect.Top) * f});
        shape->SetPartPoint(0, 2 * q + r, {rect.Right + (rect.Left - rect.Right) * f, rect.Bottom});
        shape->SetPartPoint(0, 3 * q + r, {rect.Left, rect.Bottom + (rect.Top - rect.Bottom) * f});
    }
    if (polyline) {
        // Copies the first point, so that the outline of a polyline closes exactly.
        shape->SetPartPoint(0, 4 * q, shape->GetPartPoint(0, 0));
    }
    return shape;
}

// ---------------------------------------------------------------------------
// Compact shape stream

namespace {

[[noreturn]] void raiseShort()
{
    throw EReadError(QStringLiteral("Ошибка чтения из потока"));
}

// A count of items of itemSize bytes: negative counts, counts above the
// shapes' limit and, on a stream of known length, counts the rest of it
// cannot hold are refused before anything is allocated.
int boundPartCount(QIODevice& stream, std::int32_t count, qint64 itemSize, qint64 limit)
{
    if (count < 0 || count > limit) {
        raiseShort();
    }
    // Dividing the rest of the stream avoids an overflow: with 320 bytes left and 32 bytes for a
    // point, at most 10 points pass. A sequential device has no known rest, and there the chunked
    // reading below limits the memory.
    if (!stream.isSequential() && count > (stream.size() - stream.pos()) / itemSize) {
        raiseShort();
    }
    return count;
}

void skip(QIODevice& stream, int bytes)
{
    // Callers may skip up to 32 bytes at a time. They are read and dropped instead of sought over,
    // so this works on a sequential stream too.
    char buffer[32];
    ReadStreamBuffer(stream, buffer, bytes);
}

// Read in chunks so that a forward stream of unknown length never makes the
// reader hold more than it has actually received.
TDoubleDynArray readPartDoubles(QIODevice& stream, int count)
{
    TDoubleDynArray values;
    values.reserve(std::min(count, 65536));
    for (int i = 0; i < count; ++i) {
        values.append(ReadDouble(stream));
    }
    return values;
}

TModelPointDynArray readPartPoints(QIODevice& stream, int count)
{
    TModelPointDynArray points;
    points.reserve(std::min(count, 65536));
    for (int i = 0; i < count; ++i) {
        const double x = ReadDouble(stream);
        points.append({x, ReadDouble(stream)});
    }
    return points;
}

// Cuts a flat list into rows: counts of 4 and 3 give the items 0 to 3 and 4 to 6. The counts have
// to be checked by the caller, since nothing here compares their sum with the list.
template<class T> QList<QList<T>> split(const QList<T>& values, const TIntegerDynArray& counts)
{
    QList<QList<T>> rows;
    rows.reserve(counts.size());
    int at = 0;
    for (int count : counts) {
        rows.append(values.mid(at, count));
        at += count;
    }
    return rows;
}

} // namespace

void ReadShapeZ(QIODevice& stream, TShapeFigure& figure)
{
    const int code = figure.GetShapeType();
    const bool hasMeasures = ShapeTypeHasMeasures(code);
    const bool hasZ = ShapeTypeHasZ(code);
    // Bytes that one point takes in the stream: 16 for the coordinates and 8 each for a measure
    // and a z value. It serves to refuse a count the stream can't hold.
    const qint64 perPoint = 16 + (hasMeasures ? 8 : 0) + (hasZ ? 8 : 0);
    switch (BaseShapeType(code)) {
    case 1: {
        auto& point = dynamic_cast<TShapePoint&>(figure);
        const double x = ReadDouble(stream);
        const TModelPoint p {x, ReadDouble(stream)};
        // In this format the measure stands before the z value, here and in the blocks of the
        // other kinds. The setters take them the other way round.
        const double m = hasMeasures ? ReadDouble(stream) : 0;
        const double z = hasZ ? ReadDouble(stream) : 0;
        if (hasZ) {
            point.SetPointZM(p, z, m);
        } else if (hasMeasures) {
            point.SetPointAndMeasure(p, m);
        } else {
            point.SetPoint(p);
        }
        return;
    }
    case 8: {
        auto& multipoint = dynamic_cast<TShapeMultipoint&>(figure);
        const int count = boundPartCount(stream, ReadInteger(stream), perPoint, MaxMultipointCount);
        skip(stream, 32);
        // Everything is read into local arrays first, so an early end of the stream raises its
        // error before the figure is changed.
        const TModelPointDynArray points = readPartPoints(stream, count);
        TDoubleDynArray measures, zs;
        if (hasMeasures) {
            skip(stream, 16);
            measures = readPartDoubles(stream, count);
        }
        if (hasZ) {
            skip(stream, 16);
            zs = readPartDoubles(stream, count);
        }
        if (auto* z = dynamic_cast<TShapeMultipointZ*>(&multipoint)) {
            z->SetPointsZM(points.constData(), zs.constData(), measures.constData(), count);
        } else if (auto* m = dynamic_cast<TShapeMultipointM*>(&multipoint)) {
            m->SetPointsAndMeasures(points.constData(), measures.constData(), count);
        } else {
            multipoint.SetPoints(points);
        }
        return;
    }
    default: {
        auto& multipart = dynamic_cast<TShapeMultipart&>(figure);
        const int pointCount = boundPartCount(stream, ReadInteger(stream), perPoint, MaxMultipartPointCount);
        const int partCount = boundPartCount(stream, ReadInteger(stream), 4, MaxMultipartPartCount);
        skip(stream, 32);
        // The points of all parts come as one block ahead of the part lengths, so they stay flat
        // until the lengths are known.
        const TModelPointDynArray points = readPartPoints(stream, pointCount);
        TIntegerDynArray counts;
        counts.reserve(std::min(partCount, 65536));
        for (int i = 0; i < partCount; ++i) {
            counts.append(ReadInteger(stream));
        }
        TDoubleDynArray measures, zs;
        if (hasMeasures) {
            skip(stream, 16);
            measures = readPartDoubles(stream, pointCount);
        }
        if (hasZ) {
            skip(stream, 16);
            zs = readPartDoubles(stream, pointCount);
        }
        multipart.Edit(QStringLiteral("Изменение координат фигуры"), [&] {
            multipart.SetPartCount(partCount);
            // Checks that no length is negative and that they add up to the number of points. It
            // has to come before the calls to split, which rely on both.
            multipart.SetPointsAndPartCounts(points, counts);
            if (auto* m = dynamic_cast<TShapeMultipartM*>(&multipart)) {
                m->SetAllMs(split(measures, counts));
            }
            if (auto* z = dynamic_cast<TShapeMultipartZ*>(&multipart)) {
                z->SetAllZs(split(zs, counts));
            }
        });
        return;
    }
    }
}

std::unique_ptr<TShapeFigure> ReadShapeFromZStream(QIODevice& stream)
{
    std::uint8_t code = 0;
    ReadStreamBuffer(stream, &code, 1);
    if (!IsShapeTypeKnown(code)) {
        throw EShapeError(Unsupported);
    }
    // The new figure starts with its default geometry, which ReadShapeZ replaces. If the reading
    // fails, the smart pointer frees it.
    std::unique_ptr<TShapeFigure> figure = CreateShapeFigure(code);
    ReadShapeZ(stream, *figure);
    return figure;
}

// ---------------------------------------------------------------------------
// Property-stream form

QString ShapeTypeStreamName(int code)
{
    // These names are section and property names in saved data, used for writing and for reading,
    // so changing one makes existing streams unreadable. A code without a name gives an empty
    // string.
    switch (code) {
    case 1:
        return QStringLiteral("Point");
    case 3:
        return QStringLiteral("Polyline");
    case 5:
        return QStringLiteral("Polygon");
    case 8:
        return QStringLiteral("Multipoint");
    case 11:
        return QStringLiteral("PointZ");
    case 13:
        return QStringLiteral("PolylineZ");
    case 15:
        return QStringLiteral("PolygonZ");
    case 18:
        return QStringLiteral("MultipointZ");
    case 21:
        return QStringLiteral("PointM");
    case 23:
        return QStringLiteral("PolylineM");
    case 25:
        return QStringLiteral("PolygonM");
    case 28:
        return QStringLiteral("MultipointM");
    default:
        return {};
    }
}

namespace {

void writeStreamPoint(TPropertyStream& stream, const QString& name, int code, const TModelPoint& p, double m, double z)
{
    if (ShapeTypeHasZ(code)) {
        stream.WritePointXYZM(name, p.X, p.Y, z, m);
    } else if (ShapeTypeHasMeasures(code)) {
        // A measured kind is written in the four-number form with a zero for z, so both extended
        // kinds have the same layout in the stream.
        stream.WritePointXYZM(name, p.X, p.Y, 0, m);
    } else {
        stream.WritePoint2D(name, p.X, p.Y);
    }
}

bool readStreamPoint(TPropertyStream& stream, const QString& name, int code, TModelPoint& p, double& m, double& z)
{
    if (ShapeTypeHasMeasures(code)) {
        double zz = 0;
        if (!stream.ReadPointXYZM(name, p.X, p.Y, zz, m)) {
            return false;
        }
        // The four-number form always brings a z; for a kind that has none it is read and dropped,
        // and the caller's z stays as it was.
        if (ShapeTypeHasZ(code)) {
            z = zz;
        }
        return true;
    }
    return stream.ReadPoint2D(name, p.X, p.Y);
}

// A count read from a stream: negative reads as none, beyond Limit is refused.
int streamCount(std::int32_t count, qint64 limit)
{
    // The limit can be what is left of a total, as for the parts of one shape, so that many parts
    // can't exceed together what a single one may not.
    if (count > limit) {
        RaiseBadPointCount();
    }
    return std::max(count, std::int32_t {0});
}

} // namespace

void WriteShapeToPropertyStream(TPropertyStream& stream, const TShapeFigure& shape, bool writeType, bool ownSection)
{
    const int code = shape.GetShapeType();
    if (writeType) {
        stream.WriteInteger(QStringLiteral("ShapeType"), code, 0);
    }
    const QString name = ShapeTypeStreamName(code);
    switch (BaseShapeType(code)) {
    case 1: {
        const auto& point = dynamic_cast<const TShapePoint&>(shape);
        writeStreamPoint(stream, name, code, point.GetPoint(), point.GetM(), point.GetZ());
        return;
    }
    case 8: {
        const auto& multipoint = dynamic_cast<const TShapeMultipoint&>(shape);
        // An empty figure writes no section and no count. The reader takes a missing section, or a
        // missing count, as no points.
        if (multipoint.GetPointCount() == 0) {
            return;
        }
        if (ownSection) {
            stream.BeginSection(name);
        }
        stream.WriteInteger(QStringLiteral("PointNumber"), multipoint.GetPointCount(), 0);
        for (int j = 0; j < multipoint.GetPointCount(); ++j) {
            writeStreamPoint(stream, QStringLiteral("Points_%1").arg(j), code, multipoint.GetPoint(j),
                multipoint.GetPointM(j), multipoint.GetPointZ(j));
        }
        if (ownSection) {
            stream.CloseSection();
        }
        return;
    }
    default: {
        const auto& multipart = dynamic_cast<const TShapeMultipart&>(shape);
        const TMultipartRecord record = multipart.ShapeGeometry();
        if (record.Parts.isEmpty()) {
            return;
        }
        if (ownSection) {
            stream.BeginSection(name);
        }
        stream.WriteInteger(QStringLiteral("PartNumber"), int(record.Parts.size()), 0);
        for (int i = 0; i < record.Parts.size(); ++i) {
            const TModelPointDynArray& part = record.Parts[i];
            // Each part has a section of its own even when the figure has none, because the point
            // names start again at Points_0 in every part.
            stream.BeginSection(QStringLiteral("Part_%1").arg(i));
            stream.WriteInteger(QStringLiteral("PointNumber"), int(part.size()), 0);
            for (int j = 0; j < part.size(); ++j) {
                // The row tests serve the plain kinds, whose matrices are empty; writeStreamPoint
                // ignores those zeros for them.
                writeStreamPoint(stream, QStringLiteral("Points_%1").arg(j), code, part[j],
                    record.Measures.isEmpty() ? 0 : record.Measures[i][j], record.Zs.isEmpty() ? 0 : record.Zs[i][j]);
            }
            stream.CloseSection();
        }
        if (ownSection) {
            stream.CloseSection();
        }
        return;
    }
    }
}

void ReadShapeFromPropertyStream(TPropertyStream& stream, TShapeFigure& shape, bool checkType, bool ownSection)
{
    const int code = shape.GetShapeType();
    // A missing type reads as 0, which is the code of no figure here, and so it fails the check as
    // well.
    if (checkType && stream.ReadInteger(QStringLiteral("ShapeType"), 0) != code) {
        throw EShapeError(QStringLiteral("Несовместимые типы шейп-фигур"));
    }
    const QString name = ShapeTypeStreamName(code);
    switch (BaseShapeType(code)) {
    case 1: {
        auto& point = dynamic_cast<TShapePoint&>(shape);
        TModelPoint p = point.GetPoint();
        double m = point.GetM();
        double z = point.GetZ();
        if (readStreamPoint(stream, name, code, p, m, z)) {
            if (ShapeTypeHasZ(code)) {
                point.SetPointZM(p, z, m);
            } else if (ShapeTypeHasMeasures(code)) {
                point.SetPointAndMeasure(p, m);
            } else {
                point.SetPoint(p);
            }
        }
        return;
    }
    case 8: {
        auto& multipoint = dynamic_cast<TShapeMultipoint&>(shape);
        if (ownSection && !stream.OpenSection(name)) {
            multipoint.SetPointCount(0);
            return;
        }
        const int count = streamCount(stream.ReadInteger(QStringLiteral("PointNumber"), 0), MaxMultipointCount);
        TModelPointDynArray points;
        TDoubleDynArray measures, zs;
        points.reserve(std::min(count, 65536));
        for (int j = 0; j < count; ++j) {
            // Starts from the value the figure already has at this place, or zero past its end,
            // before the stream is asked for the point.
            TModelPoint p = j < multipoint.GetPointCount() ? multipoint.GetPoint(j) : TModelPoint {0, 0};
            double m = j < multipoint.GetPointCount() ? multipoint.GetPointM(j) : 0;
            double z = j < multipoint.GetPointCount() ? multipoint.GetPointZ(j) : 0;
            readStreamPoint(stream, QStringLiteral("Points_%1").arg(j), code, p, m, z);
            points.append(p);
            measures.append(m);
            zs.append(z);
        }
        if (ownSection) {
            stream.CloseSection();
        }
        if (auto* withZ = dynamic_cast<TShapeMultipointZ*>(&multipoint)) {
            withZ->SetPointsZM(points.constData(), zs.constData(), measures.constData(), count);
        } else if (auto* measured = dynamic_cast<TShapeMultipointM*>(&multipoint)) {
            measured->SetPointsAndMeasures(points.constData(), measures.constData(), count);
        } else {
            multipoint.SetPoints(points);
        }
        return;
    }
    default: {
        auto& multipart = dynamic_cast<TShapeMultipart&>(shape);
        if (ownSection && !stream.OpenSection(name)) {
            // No section means that an empty shape was saved, so the parts are removed instead of
            // being left as they were.
            multipart.SetPartCount(0);
            return;
        }
        // Taken before anything is replaced; the old values serve as starting values for points at
        // the same part and index.
        const TMultipartRecord old = multipart.ShapeGeometry();
        const int partCount = streamCount(stream.ReadInteger(QStringLiteral("PartNumber"), 0), MaxMultipartPartCount);
        TMultipartRecord record;
        qint64 total = 0;
        for (int i = 0; i < partCount; ++i) {
            TModelPointDynArray points;
            TDoubleDynArray measures, zs;
            // A missing part section still yields an empty part below, so the parts after it keep
            // their numbers.
            if (stream.OpenSection(QStringLiteral("Part_%1").arg(i))) {
                // The limit shrinks by the points already read, so it applies to the shape as a
                // whole and not to a part.
                const int count
                    = streamCount(stream.ReadInteger(QStringLiteral("PointNumber"), 0), MaxMultipartPointCount - total);
                total += count;
                for (int j = 0; j < count; ++j) {
                    const bool kept = i < old.Parts.size() && j < old.Parts[i].size();
                    TModelPoint p = kept ? old.Parts[i][j] : TModelPoint {0, 0};
                    double m = kept && !old.Measures.isEmpty() ? old.Measures[i][j] : 0;
                    double z = kept && !old.Zs.isEmpty() ? old.Zs[i][j] : 0;
                    readStreamPoint(stream, QStringLiteral("Points_%1").arg(j), code, p, m, z);
                    points.append(p);
                    measures.append(m);
                    zs.append(z);
                }
                stream.CloseSection();
            }
            record.Parts.append(points);
            record.Measures.append(measures);
            record.Zs.append(zs);
        }
        if (ownSection) {
            stream.CloseSection();
        }
        // The figure is changed only now, when all parts have been read. The measures and z values
        // were gathered for every kind, and the kind decides how many of the three rows are used,
        // with the z kind tested first.
        if (auto* withZ = dynamic_cast<TShapeMultipartZ*>(&multipart)) {
            withZ->SetPartsZAndMeasures(record.Parts, record.Zs, record.Measures);
        } else if (auto* measured = dynamic_cast<TShapeMultipartM*>(&multipart)) {
            measured->SetPartsAndMeasures(record.Parts, record.Measures);
        } else {
            multipart.SetParts(record.Parts);
        }
        return;
    }
    }
}
