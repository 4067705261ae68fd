/*
 * Keeps a set of loose points with parallel rows for measures, z values, attached objects and
 * selection flags; a row its figure does not use stays empty or unset. An undoable change opens
 * Edit, adds an undo item that calls back into a setter or restore method, alters the rows and
 * reports the touched ones through Changed. Bulk setters settle the point count first, because
 * values are copied only into places that already exist. Deletion hands the points and owned
 * objects to a record, which gives them back on undo. The measured and z kinds build on the base's
 * row steps, and property rows find their point by index.
 */
#include "sx/figures/ShapeMultipoints.h"

#include "sx/base/SStreams.h"
#include "sx/base/Undos.h"
#include "sx/editors/PrpTrees.h"
#include "sx/figures/ShapeUndo_p.h"
#include "sx/figures/Snaps.h"
#include "sx/geometry/Coords.h"

#include <QObject>

#include <algorithm>

// Holds a removed run of points until undo puts it back. While Objects is set and OwnsObjects is
// true, the record is responsible for deleting the objects.
struct TShapeMultipoint::DeletePointsRecord
{
    int At = 0;
    int Count = 0;
    TModelPointDynArray Points;
    TDoubleDynArray Measures;
    TDoubleDynArray Zs;
    std::unique_ptr<TPointObjectList> Objects;
    bool OwnsObjects = false;
    QList<bool> Flags;

    ~DeletePointsRecord()
    {
        // Reached with Objects still set only when the objects were not handed back;
        // restoreDeleted resets the pointer after copying them into the figure, which prevents a
        // second deletion.
        if (Objects && OwnsObjects) {
            qDeleteAll(*Objects);
        }
    }
};

// The single-point counterpart of DeletePointsRecord, with plain values instead of arrays. M and Z
// stay 0 for kinds without those rows.
struct TShapeMultipoint::DeletePointRecord
{
    int At = 0;
    TModelPoint Point {0, 0};
    double M = 0;
    double Z = 0;
    QObject* Object = nullptr;
    bool OwnsObject = false;
    bool Selected = false;

    ~DeletePointRecord()
    {
        // restoreDeleted clears OwnsObject once the figure holds the object again, so the object
        // is deleted here only if the record still has it.
        if (OwnsObject) {
            delete Object;
        }
    }
};

// ---------------------------------------------------------------------------
// TShapeMultipoint

const TFigureClass* TShapeMultipoint::StaticClass()
{
    // Built on the first call. Fetching the parent through its own StaticClass makes sure the
    // parent's entry exists first, whatever the order in which static objects are initialized.
    static const TFigureClass figureClass {"TShapeMultipoint", TShapeNonpoint::StaticClass()};
    return &figureClass;
}

// A new figure starts with one point at the origin, not empty; the derived constructors size their
// rows to match this single point.
TShapeMultipoint::TShapeMultipoint(IFigureEvents* owner)
    : TShapeNonpoint(owner)
    , m_points {TModelPoint {0, 0}}
{
}

TShapeMultipoint::TShapeMultipoint(const TModelPointDynArray& points)
    : TShapeNonpoint(nullptr)
    , m_points(points)
{
    if (points.size() > MaxMultipointCount) {
        RaiseBadPointCount();
    }
}

// Flattens the parts into one point list in part order; the borders between parts are not kept.
TShapeMultipoint::TShapeMultipoint(const TModelPointDynMatrix& parts)
    : TShapeNonpoint(nullptr)
{
    // The total is summed in qsizetype and checked before anything is copied, so an oversized
    // input costs no allocation.
    qsizetype total = 0;
    for (const TModelPointDynArray& part : parts) {
        total += part.size();
    }
    if (total > MaxMultipointCount) {
        RaiseBadPointCount();
    }
    m_points.reserve(total);
    for (const TModelPointDynArray& part : parts) {
        m_points += part;
    }
}

TShapeMultipoint::~TShapeMultipoint()
{
    // Objects of deleted points are not in this list any more; those held by an undo record are
    // deleted by that record.
    if (m_pointObjects && ownsPointObjects()) {
        qDeleteAll(*m_pointObjects);
    }
}

void TShapeMultipoint::checkIndex(int index) const
{
    if (index < 0 || index >= GetPointCount()) {
        RaiseBadPointIndex();
    }
}

// Growth appends zero points at the end and shrinking removes the last ones. From 5 to 3 it calls
// DeletePoints(3, 2); from 3 to 5 it calls InsertPoints(3, 2). A negative count is taken as 0, and
// an unchanged count returns before any Edit.
void TShapeMultipoint::SetPointCount(int count)
{
    count = std::max(count, 0);
    if (count > MaxMultipointCount) {
        RaiseBadPointCount();
    }
    const int current = GetPointCount();
    if (count == current) {
        return;
    }
    Edit(QStringLiteral("Изменение числа точек в фигуре"), [&] {
        if (count > current) {
            InsertPoints(current, count - current);
        } else {
            DeletePoints(count, current - count);
        }
    });
}

TModelPoint TShapeMultipoint::GetPoint(int index) const
{
    checkIndex(index);
    return m_points[index];
}

void TShapeMultipoint::SetPoint(int index, const TModelPoint& point)
{
    checkIndex(index);
    // An unchanged point leaves no undo item and no change notice, and returns before the
    // protection check.
    if (SameModelPoint(point, m_points[index])) {
        return;
    }
    CheckNotProtected();
    Edit(QStringLiteral("Изменение координат точки фигуры"), [&] {
        // The item is added while m_points still holds the old value. Undo goes through SetPoint
        // again, which in turn records the value it replaces.
        UndoAddIndexedModelPoint(UndoJournal(), index, m_points[index], QString(),
            [this](std::int32_t at, const TModelPoint& old) { SetPoint(at, old); });
        m_points[index] = point;
        Changed(fcCoordinates);
    });
}

// Undo target for whole-array coordinate changes. It records the present coordinates before
// overwriting them, just as the forward change did, and leaves the point count alone.
void TShapeMultipoint::restorePoints(const TModelPointDynArray& points)
{
    Edit(QStringLiteral("Изменение координат фигуры"), [&] {
        UndoAddModelPointArray(
            UndoJournal(), m_points, QString(), [this](const TModelPointDynArray& old) { restorePoints(old); });
        // The saved array and the current one may differ in length when replayed, so only the
        // common part is copied.
        std::copy_n(points.cbegin(), std::min(points.size(), m_points.size()), m_points.begin());
        Changed(fcCoordinates);
    });
}

// A null pointer does nothing, whatever the count. The array must hold count points and must not
// lie inside m_points, since SetPointCount can reallocate that storage before the copy.
void TShapeMultipoint::SetPoints(const TModelPoint* points, int count)
{
    if (!points) {
        return;
    }
    if (count < 0 || count > MaxMultipointCount) {
        RaiseBadPointCount();
    }
    CheckNotProtected();
    Edit(QStringLiteral("Изменение координат фигуры"), [&] {
        // The count changes first so that the copy below has exactly count places. Going from 5
        // points to 3, the deletion keeps the last two in its own record and the array item keeps
        // the first three.
        SetPointCount(count);
        // Replayed before the count's own items, the old values go back into
        // the points as many as there are then.
        UndoAddModelPointArray(
            UndoJournal(), m_points, QString(), [this](const TModelPointDynArray& old) { restorePoints(old); });
        std::copy_n(points, count, m_points.begin());
        Changed(fcCoordinates);
    });
}

void TShapeMultipoint::SetPointsFromParts(const TModelPointDynMatrix& parts)
{
    TModelPointDynArray points;
    for (const TModelPointDynArray& part : parts) {
        points += part;
    }
    SetPoints(points);
}

// An index outside 0 to the point count means append, unlike InsertPoints, which raises for it.
// The new point gets measure 0, z 0, no object and no selection.
void TShapeMultipoint::InsertPoint(int at, const TModelPoint& point)
{
    const int count = GetPointCount();
    if (at < 0 || at > count) {
        at = count;
    }
    if (count >= MaxMultipointCount) {
        RaiseBadPointCount();
    }
    CheckNotProtected();
    Edit(QStringLiteral("Добавление точки в фигуру"), [&] {
        // Uses the index after it was normalized, so undo deletes the place really filled: with 4
        // points and -1 passed in, it deletes index 4.
        UndoAddInteger(UndoJournal(), at, QString(), [this](std::int32_t index) { DeletePoint(index); });
        m_points.insert(at, point);
        std::uint16_t change = fcCoordinates;
        if (HasMeasures()) {
            m_measures.insert(at, 0.0);
            change |= fcMeasures;
        }
        if (HasZ()) {
            m_zs.insert(at, 0.0);
            change |= fcZValues;
        }
        // Every row in use has to grow at the same index; a skipped one would attach the later
        // values to the wrong points.
        if (m_pointObjects) {
            m_pointObjects->insert(at, nullptr);
        }
        if (!m_pointFlags.isEmpty()) {
            m_pointFlags.insert(at, false);
            change |= fcPointSelection;
        }
        Changed(change);
    });
}

void TShapeMultipoint::InsertPoints(int at, int count)
{
    if (count <= 0) {
        return;
    }
    if (at < 0 || at > GetPointCount()) {
        RaiseBadPointIndex();
    }
    // Compared by subtraction, because adding a large count to the current number of points could
    // overflow int.
    if (count > MaxMultipointCount - GetPointCount()) {
        RaiseBadPointCount();
    }
    if (count == 1) {
        InsertPoint(at, {0, 0});
        return;
    }
    CheckNotProtected();
    Edit(QStringLiteral("Добавление новых точек в мультиточку"), [&] {
        UndoAddIndexedInteger(UndoJournal(), at, count, QString(),
            [this](std::int32_t index, std::int32_t number) { DeletePoints(index, number); });
        m_points.insert(at, count, TModelPoint {0, 0});
        std::uint16_t change = fcCoordinates;
        if (HasMeasures()) {
            m_measures.insert(at, count, 0.0);
            change |= fcMeasures;
        }
        if (HasZ()) {
            m_zs.insert(at, count, 0.0);
            change |= fcZValues;
        }
        if (m_pointObjects) {
            m_pointObjects->insert(at, count, nullptr);
        }
        if (!m_pointFlags.isEmpty()) {
            m_pointFlags.insert(at, count, false);
        }
        Changed(change);
    });
}

// The shared last step of both deletions: it shortens every row in use and reports the change
// once. It checks nothing, records no undo and does not delete objects, so callers must validate
// the range and deal with the objects beforehand.
void TShapeMultipoint::removeRange(int at, int count)
{
    m_points.remove(at, count);
    std::uint16_t change = fcCoordinates;
    if (HasMeasures()) {
        m_measures.remove(at, count);
        change |= fcMeasures;
    }
    if (HasZ()) {
        m_zs.remove(at, count);
        change |= fcZValues;
    }
    if (m_pointObjects) {
        m_pointObjects->remove(at, count);
    }
    if (!m_pointFlags.isEmpty()) {
        m_pointFlags.remove(at, count);
        change |= fcPointSelection;
    }
    Changed(change);
}

// A count of 0 returns before the index is checked, so an empty range is accepted at any index. A
// single point goes to DeletePoint and its smaller record.
void TShapeMultipoint::DeletePoints(int at, int count)
{
    if (count < 0) {
        RaiseBadPointCount();
    }
    if (count == 0) {
        return;
    }
    checkIndex(at);
    // The range must end within the points: with 5 points and start 3, a count of 2 passes and 3
    // raises.
    if (count > GetPointCount() - at) {
        RaiseBadPointCount();
    }
    if (count == 1) {
        DeletePoint(at);
        return;
    }
    CheckNotProtected();
    Edit(QStringLiteral("Удаление точки в фигуре"), [&] {
        TUndoJournal* journal = UndoJournal();
        if (UndoIsRecording(journal)) {
            auto record = std::make_unique<DeletePointsRecord>();
            record->At = at;
            record->Count = count;
            record->Points = m_points.mid(at, count);
            record->Measures = ShapeUndo::slice(m_measures, at, count);
            record->Zs = ShapeUndo::slice(m_zs, at, count);
            if (m_pointObjects) {
                // The objects leave with their points and come back on undo.
                record->Objects = std::make_unique<TPointObjectList>(m_pointObjects->mid(at, count));
                record->OwnsObjects = ownsPointObjects();
                // Emptying the slots leaves the record as the holder of these objects, so the
                // figure and the record do not both delete them.
                std::fill_n(m_pointObjects->begin() + at, count, nullptr);
            }
            record->Flags = ShapeUndo::slice(m_pointFlags, at, count);
            const int weight = ShapeUndo::weightOf(record->Points, record->Measures, record->Zs, record->Flags);
            // Added before removeRange, while the indexes still describe the old layout. The
            // lambda restores by At and Count, relying on later changes having been undone first.
            ShapeUndo::addRecord(
                journal, std::move(record), weight, [this](DeletePointsRecord& held) { restoreDeleted(held); });
        } else if (m_pointObjects && ownsPointObjects()) {
            // Without a recording journal nothing can bring the points back, so owned objects are
            // deleted at once. Objects the figure does not own are merely dropped from the list by
            // removeRange.
            for (int i = at; i < at + count; ++i) {
                delete std::exchange((*m_pointObjects)[i], nullptr);
            }
        }
        removeRange(at, count);
    });
}

// Reopens the gap with InsertPoints, which adds its own undo item, then writes the saved values
// over the zeros.
void TShapeMultipoint::restoreDeleted(DeletePointsRecord& record)
{
    Edit(QStringLiteral("Удаление точки в фигуре"), [&] {
        InsertPoints(record.At, record.Count);
        std::copy(record.Points.cbegin(), record.Points.cend(), m_points.begin() + record.At);
        std::uint16_t change = fcCoordinates;
        // The row is restored only when the figure has it and the saved slice covers the whole
        // run.
        if (HasMeasures() && record.Measures.size() == record.Count) {
            std::copy(record.Measures.cbegin(), record.Measures.cend(), m_measures.begin() + record.At);
            change |= fcMeasures;
        }
        if (HasZ() && record.Zs.size() == record.Count) {
            std::copy(record.Zs.cbegin(), record.Zs.cend(), m_zs.begin() + record.At);
            change |= fcZValues;
        }
        // Without an object list in the figure there is nowhere to put the objects, so they stay
        // with the record and its destructor decides their fate.
        if (record.Objects && m_pointObjects) {
            std::copy(record.Objects->cbegin(), record.Objects->cend(), m_pointObjects->begin() + record.At);
            record.Objects.reset();
        }
        if (!record.Flags.isEmpty()) {
            // The flag row may not exist at this moment, since it is created on demand. Resizing
            // it to the point count gives the copy below valid places and leaves new entries
            // unselected.
            m_pointFlags.resize(m_points.size());
            std::copy(record.Flags.cbegin(), record.Flags.cend(), m_pointFlags.begin() + record.At);
            change |= fcPointSelection;
        }
        Changed(change);
    });
}

// Moves the point with its values, object and selection into a record when undo is recorded;
// otherwise an owned object is deleted together with the point.
void TShapeMultipoint::DeletePoint(int at)
{
    checkIndex(at);
    CheckNotProtected();
    Edit(QStringLiteral("Удаление точки в фигуре"), [&] {
        TUndoJournal* journal = UndoJournal();
        QObject* object = m_pointObjects ? m_pointObjects->at(at) : nullptr;
        if (UndoIsRecording(journal)) {
            auto record = std::make_unique<DeletePointRecord>();
            record->At = at;
            record->Point = m_points[at];
            record->M = HasMeasures() ? m_measures[at] : 0.0;
            record->Z = HasZ() ? m_zs[at] : 0.0;
            record->Object = object;
            record->OwnsObject = object && ownsPointObjects();
            record->Selected = IsPointSelected(at);
            // The slot is cleared because the record now holds the object, and removeRange
            // discards the slot without touching what it pointed to.
            if (m_pointObjects) {
                (*m_pointObjects)[at] = nullptr;
            }
            ShapeUndo::addRecord(journal, std::move(record), ShapeUndo::weightOf(TModelPointDynArray()),
                [this](DeletePointRecord& held) { restoreDeleted(held); });
        } else if (object && ownsPointObjects()) {
            // The exchange puts null in the slot before the object's destructor runs, so code
            // called from that destructor does not find a dangling pointer in the list.
            delete std::exchange((*m_pointObjects)[at], nullptr);
        }
        removeRange(at, 1);
    });
}

// Uses the ordinary setters after InsertPoint has made zero entries, so each value is recorded and
// reported in the usual way. SetPointM and SetPointZ do nothing for kinds without the row.
void TShapeMultipoint::restoreDeleted(DeletePointRecord& record)
{
    Edit(QStringLiteral("Удаление точки в фигуре"), [&] {
        InsertPoint(record.At, record.Point);
        SetPointM(record.At, record.M);
        SetPointZ(record.At, record.Z);
        if (m_pointObjects) {
            (*m_pointObjects)[record.At] = record.Object;
            // From here on the figure is answerable for the object, and the record's destructor
            // must leave it alone.
            record.OwnsObject = false;
        }
        if (record.Selected) {
            SetPointSelected(record.At, true);
        }
    });
}

// An index outside the flags answers false instead of raising, so an absent flag row reads as
// nothing selected.
bool TShapeMultipoint::IsPointSelected(int index) const
{
    return index >= 0 && index < m_pointFlags.size() && m_pointFlags[index];
}

// The flag row is created at the first selection; clearing a flag in an absent row returns without
// creating it. Selection changes only send a notice: they add no undo item and do not check
// protection.
void TShapeMultipoint::SetPointSelected(int index, bool value)
{
    checkIndex(index);
    if (index >= m_pointFlags.size() && !value) {
        return;
    }
    if (m_pointFlags.isEmpty()) {
        m_pointFlags.resize(m_points.size());
    }
    if (m_pointFlags[index] == value) {
        return;
    }
    m_pointFlags[index] = value;
    Changed(fcPointSelection);
}

// Takes over the list and replaces the old one, deleting the old objects if the figure owns them.
// Passing null removes the list. The change is not undoable.
void TShapeMultipoint::SetPointObjects(std::unique_ptr<TPointObjectList> objects)
{
    if (m_pointObjects && ownsPointObjects()) {
        qDeleteAll(*m_pointObjects);
    }
    m_pointObjects = std::move(objects);
    if (m_pointObjects) {
        // Keeps the list parallel to the points: missing entries become null and entries beyond
        // the last point are cut off.
        m_pointObjects->resize(m_points.size());
    }
}

// The order of version, common figure part and multipoint body is the stream layout, and
// LoadFromStream depends on it. Whether measures and z values are written follows from the
// figure's kind.
void TShapeMultipoint::SaveToStream(QIODevice& stream) const
{
    WriteStreamVersion(stream, ShapeStreamVersion);
    TFigure::SaveToStream(stream);
    WriteMultipointBody(stream, {m_points, m_measures, m_zs}, HasMeasures(), HasZ());
}

void TShapeMultipoint::LoadFromStream(QIODevice& stream)
{
    CheckNotProtected();
    const std::uint32_t flags = readShapeHead(stream, QStringLiteral("многоточечная фигура"));
    // The body is read into a local record and its size checked before Edit opens, so a failed
    // read of the body leaves the points and rows untouched.
    const TMultipointRecord record = ReadMultipointBody(stream, HasMeasures(), HasZ());
    if (record.Points.size() > MaxMultipointCount) {
        RaiseBadPointCount();
    }
    Edit(QStringLiteral("Изменение координат фигуры"), [&] {
        // Must precede the rows: setValues copies only as many values as the row already has
        // places.
        SetPoints(record.Points);
        if (HasMeasures()) {
            setValues(m_measures, record.Measures, QStringLiteral("Изменение меры фигуры"), fcMeasures);
        }
        if (HasZ()) {
            setValues(m_zs, record.Zs, QStringLiteral("Изменение z-координаты фигуры"), fcZValues);
        }
        // Last: visibility has no undo item to roll it back.
        ApplyFigurePart(flags);
    });
}

// Undo restores the saved coordinates instead of converting back, so no rounding error builds up.
// Measures and z values are not converted.
void TShapeMultipoint::Transform(ICoordinateConvertor* convertor)
{
    CheckNotProtected();
    Edit(QStringLiteral("Преобразование координат фигуры"), [&] {
        UndoAddModelPointArray(
            UndoJournal(), m_points, QString(), [this](const TModelPointDynArray& old) { restorePoints(old); });
        for (TModelPoint& point : m_points) {
            TModelPoint converted;
            convertor->Convert(point, converted);
            point = converted;
        }
        Changed(fcCoordinates);
    });
}

void TShapeMultipoint::AddSnapTargets(TSnapRegistry& registry, std::int32_t tag)
{
    for (const TModelPoint& point : m_points) {
        AddSnapPoint(registry, point, tag);
    }
}

// Each point has one handle, so handle and point indexes are the same; GetPoint raises for an
// index outside the points.
TAdjustPoint TShapeMultipoint::GetAdjustPoint(int index) const
{
    const TModelPoint point = GetPoint(index);
    return {point.X, point.Y, akShapePoint, 1};
}

QString TShapeMultipoint::GetAdjustPointCaption(int index, int option) const
{
    return QStringLiteral("Перемещение точки %1 мультиточки").arg(index + 1);
}

// Only modes 0 and 3 store the new position; other modes leave the figure unchanged. The old
// position is not needed, as SetPoint records it from the figure itself.
void TShapeMultipoint::MoveAdjustPoint(int index, const TModelPoint& oldPoint, const TModelPoint& newPoint, int mode)
{
    if (mode == 0 || mode == 3) {
        Edit(QStringLiteral("Перемещение точки настройки"), [&] { SetPoint(index, newPoint); });
    }
}

// Ignores indexes outside the points and returns false when none remain, without opening Edit.
bool TShapeMultipoint::DeleteAdjustPoints(const TIntegerDynArray& indexes)
{
    CheckNotProtected();
    TIntegerDynArray valid;
    for (std::int32_t index : indexes) {
        if (index >= 0 && index < GetPointCount()) {
            valid.append(index);
        }
    }
    if (valid.isEmpty()) {
        return false;
    }
    // Deleting from the highest index down keeps the remaining indexes valid. With 5 points, {1,
    // 3, 3, 9} becomes {3, 1}; deleting 1 first would shift the point at 3 to 2.
    std::sort(valid.begin(), valid.end(), std::greater<>());
    // std::unique drops only adjacent repeats, so it needs the sort above. A repeated index would
    // otherwise delete a neighbour as well.
    valid.erase(std::unique(valid.begin(), valid.end()), valid.end());
    Edit(QStringLiteral("Удаление точек настройки"), [&] {
        for (std::int32_t index : valid) {
            DeletePoint(index);
        }
    });
    return true;
}

TModelRect TShapeMultipoint::CalcBounds() const
{
    if (m_points.isEmpty()) {
        return EmptyModelRect;
    }
    // The box starts at the first point instead of zeros, so the origin is not drawn into the
    // bounds of distant points. Bottom is the smaller Y.
    TModelRect bounds {m_points[0].X, m_points[0].Y, m_points[0].X, m_points[0].Y};
    for (const TModelPoint& point : m_points) {
        bounds.Left = std::min(bounds.Left, point.X);
        bounds.Right = std::max(bounds.Right, point.X);
        bounds.Bottom = std::min(bounds.Bottom, point.Y);
        bounds.Top = std::max(bounds.Top, point.Y);
    }
    return bounds;
}

// Presents the multipoint as one part, even when it has no points. Measures and Zs stay empty for
// kinds that lack them.
TMultipartRecord TShapeMultipoint::ShapeGeometry() const
{
    TMultipartRecord record;
    record.Parts = {m_points};
    if (HasMeasures()) {
        record.Measures = {m_measures};
    }
    if (HasZ()) {
        record.Zs = {m_zs};
    }
    return record;
}

// The spacing for points added through the property page: three times the model tolerance at the
// lower right corner of the bounds, which is where ApplyPointCountRow places them. Empty bounds
// offer no such corner, so an undefined point is passed.
double TShapeMultipoint::PointCountRowStep(TCoordinateTransformator& layerTransformator) const
{
    const TModelRect bounds = GetBounds();
    if (IsDoubleRectEmpty(bounds)) {
        return 3 * layerTransformator.ModelToleranceAt(UndefinedPoint);
    }
    return 3 * layerTransformator.ModelToleranceAt({bounds.Right, bounds.Bottom});
}

// Stricter than SetPointCount: the row accepts no count below 1 and raises instead of clamping.
void TShapeMultipoint::ApplyPointCountRow(int count, double step)
{
    if (count < 1 || count > MaxMultipointCount) {
        RaiseBadPointCount();
    }
    const int oldCount = GetPointCount();
    // Taken before the count changes, because the zero points added by SetPointCount could stretch
    // the bounds to the origin.
    const TModelRect oldBounds = GetBounds();
    Edit(QStringLiteral("Изменение числа точек в фигуре"), [&] {
        SetPointCount(count);
        // This return leaves only the lambda. After shrinking there is nothing to place, and a
        // figure that had no points keeps its new ones at zero.
        if (oldCount < 1 || count <= oldCount) {
            return;
        }
        // New points step away from the old ones, so that each can be seen and grabbed.
        TModelPointDynArray points = m_points;
        for (int i = oldCount; i < count; ++i) {
            // Each point goes one step further right and the height alternates. With Right 10,
            // Bottom 0, step 2 and 3 points growing to 5, the new ones land at (12, 2) and (14,
            // 0).
            points[i] = {oldBounds.Right + (i - oldCount + 1) * step, oldBounds.Bottom + step * (i % 2)};
        }
        SetPoints(points);
    });
}

// Adds a geometry group with the point count, then for each point its coordinates, z and measure
// as far as the kind has them. A nonzero flag or missing properties adds nothing.
void TShapeMultipoint::FillProperties(TContainerModeHost* container, TProperties* properties, int flag)
{
    if (flag != 0 || !properties) {
        return;
    }
    // Declared in this scope because axes may refer to the transformator held here, and it is used
    // down to the last caption.
    std::unique_ptr<TCoordinateTransformator> fallback;
    const TCoordinateTransformator& axes = LayerTransformatorOf(container, fallback);
    const bool readOnly = GetProtected();
    TProperties* rows
        = properties->AddGroup(QStringLiteral("Геометрия"), {ShapePropertyId(spiGeometry)})->GetSubProperties();
    rows->AddIntegerRange(QStringLiteral("Число точек"), GetPointCount(), PropertyIntRange(1, MaxMultipointCount, 1),
            {ShapePropertyId(spiPointCount)})
        ->SetReadOnly(readOnly);
    const QString pointCaption
        = QStringLiteral(": ") + axes.GetXAxisShortCaption() + QStringLiteral(", ") + axes.GetYAxisShortCaption();
    const QString zCaption = QStringLiteral(": ") + axes.GetZAxisShortCaption();
    const int pointId = ShapePropertyId(spiPoint);
    const int zId = ShapePropertyId(spiZ);
    const int measureId = ShapePropertyId(spiMeasure);
    for (int i = 0; i < GetPointCount(); ++i) {
        const QString prefix = QStringLiteral("Точка %1").arg(i + 1);
        // The second id carries the zero-based point index that ApplyProperty reads back, while
        // the caption counts from 1. Tag repeats the index for SelectPropertyTargets.
        TProperty* row = rows->AddPoint(prefix + pointCaption, m_points[i], 1, {pointId, i});
        row->Tag = i;
        row->SetReadOnly(readOnly);
        if (HasZ()) {
            row = rows->AddDouble(prefix + zCaption, m_zs[i], {zId, i});
            row->Tag = i;
            row->SetReadOnly(readOnly);
        }
        if (HasMeasures()) {
            row = rows->AddDouble(prefix + QStringLiteral(": Мера"), m_measures[i], {measureId, i});
            row->Tag = i;
            row->SetReadOnly(readOnly);
        }
    }
}

// The first id selects the kind of value and the second the point. The setters called here check
// the index and protection and record undo; rows with other ids are ignored.
void TShapeMultipoint::ApplyProperty(TContainerModeHost* container, TProperty* row)
{
    if (!row) {
        return;
    }
    const int id = row->Id1();
    const int index = row->Id2();
    if (id == ShapePropertyId(spiPoint)) {
        if (const auto* pointRow = dynamic_cast<const TPropertyPoint*>(row)) {
            TDoublePoint point;
            // The current point is passed along with the row, so resolving the entry has the
            // existing coordinates at hand.
            ResolvePoint(pointRow, GetPoint(index), point);
            SetPoint(index, point);
        }
    } else if (id == ShapePropertyId(spiZ)) {
        if (HasZ()) {
            SetPointZ(index, row->GetAsFloat());
        }
    } else if (id == ShapePropertyId(spiMeasure)) {
        if (HasMeasures()) {
            SetPointM(index, row->GetAsFloat());
        }
    } else if (id == ShapePropertyId(spiPointCount)) {
        std::unique_ptr<TCoordinateTransformator> fallback;
        ApplyPointCountRow(row->GetAsInteger(), PointCountRowStep(LayerTransformatorOf(container, fallback)));
    }
}

// Flashes the point a row stands for. The count row stands for no single point and flashes
// nothing.
void TShapeMultipoint::SelectPropertyTargets(TContainerModeHost* container, TProperty* row)
{
    IFigureContainer* view = FigureContainerOf(container);
    if (!view || !row) {
        return;
    }
    const int id = row->Id1();
    const bool standsForPoint = id == ShapePropertyId(spiPoint) || id == ShapePropertyId(spiZ)
        || id == ShapePropertyId(spiMeasure) || id == ShapePropertyId(spiPointTarget);
    // The range check drops a Tag that matches no current point instead of raising.
    if (standsForPoint && row->Tag >= 0 && row->Tag < GetPointCount()) {
        view->FlashFigurePoints(this, {row->Tag});
    }
}

// The index is checked even for kinds without measures, which then answer 0.
double TShapeMultipoint::GetPointM(int index) const
{
    checkIndex(index);
    return HasMeasures() ? m_measures[index] : 0.0;
}

double TShapeMultipoint::GetPointZ(int index) const
{
    checkIndex(index);
    return HasZ() ? m_zs[index] : 0.0;
}

void TShapeMultipoint::SetPointM(int index, double m)
{
    checkIndex(index);
    // A kind without measures ignores the call. NaN differs from itself, so storing NaN over NaN
    // still records an item and sends a notice.
    if (!HasMeasures() || m_measures[index] == m) {
        return;
    }
    CheckNotProtected();
    Edit(QStringLiteral("Изменение меры точки фигуры"), [&] {
        UndoAddIndexedDouble(UndoJournal(), index, m_measures[index], QString(),
            [this](std::int32_t at, double old) { SetPointM(at, old); });
        m_measures[index] = m;
        Changed(fcMeasures);
    });
}

void TShapeMultipoint::SetPointZ(int index, double z)
{
    checkIndex(index);
    if (!HasZ()) {
        return;
    }
    // Protection is checked before the comparison here, so on a protected figure even an unchanged
    // z does not pass silently, unlike in SetPointM.
    CheckNotProtected();
    if (m_zs[index] == z) {
        return;
    }
    Edit(QStringLiteral("Изменение z-координаты точки фигуры"), [&] {
        UndoAddIndexedDouble(
            UndoJournal(), index, m_zs[index], QString(), [this](std::int32_t at, double old) { SetPointZ(at, old); });
        m_zs[index] = z;
        Changed(fcZValues);
    });
}

// Overwrites the start of a row and never changes its length: 2 values into a row of 4 replace the
// first two, and surplus values are ignored. Callers that need another length must set the point
// count first.
void TShapeMultipoint::setValues(
    TDoubleDynArray& target, const TDoubleDynArray& values, const QString& caption, std::uint16_t change)
{
    if (values.isEmpty() && target.isEmpty()) {
        return;
    }
    CheckNotProtected();
    Edit(caption, [&] {
        // The lambda keeps a reference to target, which must therefore be a member row of this
        // figure and not a local array. The caption is copied, as the parameter may be gone when
        // undo runs.
        UndoAddDoubleArray(UndoJournal(), target, QString(),
            [this, &target, caption, change](const TDoubleDynArray& old) { setValues(target, old, caption, change); });
        const qsizetype count = std::min(values.size(), target.size());
        std::copy_n(values.cbegin(), count, target.begin());
        Changed(change);
    });
}

// Makes the point count follow the number of values, then fills the row. Added points lie at zero,
// and surplus points are deleted with all their rows.
void TShapeMultipoint::setCountAndValues(
    TDoubleDynArray& target, const TDoubleDynArray& values, const QString& caption, std::uint16_t change)
{
    Edit(caption, [&] {
        // Capping at one past the limit keeps the cast to int from wrapping while SetPointCount
        // still raises. Uncapped, 3,000,000,000 values would wrap to a negative count, be taken as
        // 0 and delete all points.
        SetPointCount(int(std::min<qsizetype>(values.size(), qsizetype(MaxMultipointCount) + 1)));
        setValues(target, values, caption, change);
    });
}

// Inserts a point and lets the caller fill its measure or z inside the same Edit. InsertPoint has
// already made zero entries, so the setters in fillValues find a place to write.
void TShapeMultipoint::insertPointWith(int at, const TModelPoint& point, const std::function<void(int)>& fillValues)
{
    if (at < 0 || at > GetPointCount()) {
        // Resolved here and not left to InsertPoint, because fillValues needs the real index: -1
        // with 4 points becomes 4.
        at = GetPointCount();
    }
    CheckNotProtected();
    Edit(QStringLiteral("Добавление точки в фигуру"), [&] {
        InsertPoint(at, point);
        fillValues(at);
    });
}

namespace {

const QString MeasuresCaption = QStringLiteral("Изменение меры фигуры");
const QString ZValuesCaption = QStringLiteral("Изменение z-координаты фигуры");

// The plain mean of a row; an empty row gives 0 instead of a division by zero.
double multipointMean(const TDoubleDynArray& values)
{
    if (values.isEmpty()) {
        return 0;
    }
    double sum = 0;
    for (double value : values) {
        sum += value;
    }
    return sum / double(values.size());
}

} // namespace

// ---------------------------------------------------------------------------
// TShapeMultipointM

const TFigureClass* TShapeMultipointM::StaticClass()
{
    static const TFigureClass figureClass {"TShapeMultipointM", TShapeMultipoint::StaticClass()};
    return &figureClass;
}

TShapeMultipointM::TShapeMultipointM(IFigureEvents* owner)
    : TShapeMultipoint(owner)
{
    // The base constructor has already created one point, so the row starts with one zero measure.
    m_measures.resize(GetPointCount());
}

// Leaves the measure row empty for a derived constructor, which must fill it to the length of the
// points before the figure is used.
TShapeMultipointM::TShapeMultipointM(Unchecked, const TModelPointDynArray& points)
    : TShapeMultipoint(points)
{
}

// Demands exactly one measure per point; an empty measure array is accepted only without points.
TShapeMultipointM::TShapeMultipointM(const TModelPointDynArray& points, const TDoubleDynArray& measures)
    : TShapeMultipoint(points)
{
    if (measures.size() != points.size()) {
        throw EShapeError(QStringLiteral("Количество точек и соответствующих им мер различно"));
    }
    m_measures = measures;
}

namespace {

// The rows' values concatenated; false when a row's length differs from its part's.
bool concatenateRows(const TModelPointDynMatrix& parts, const TDoubleDynMatrix& rows, TDoubleDynArray& values)
{
    if (rows.size() != parts.size()) {
        return false;
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // Lengths are compared part by part, since equal totals are not enough: parts of 2 and 3
        // points with rows of 3 and 2 values would attach the third value to the wrong part.
        if (rows[i].size() != parts[i].size()) {
            return false;
        }
        values += rows[i];
    }
    return true;
}

TModelPointDynArray concatenateParts(const TModelPointDynMatrix& parts)
{
    TModelPointDynArray points;
    for (const TModelPointDynArray& part : parts) {
        points += part;
    }
    return points;
}

} // namespace

TShapeMultipointM::TShapeMultipointM(const TModelPointDynMatrix& parts, const TDoubleDynMatrix& measureParts)
    : TShapeMultipoint(parts)
{
    // Fills m_measures as it checks. A mismatch may leave it partly filled, but the exception then
    // abandons the whole figure.
    if (!concatenateRows(parts, measureParts, m_measures)) {
        throw EShapeError(QStringLiteral("Количество точек и соответствующих им мер различно"));
    }
}

void TShapeMultipointM::SetPointsAndMeasures(const TModelPoint* points, const double* measures, int count)
{
    setPointsAndRows(points, nullptr, measures, count);
}

// The common path for raw arrays. A null array leaves that row's values alone, and three nulls do
// nothing. Each array given must hold count values, and count applies even when points is null.
void TShapeMultipointM::setPointsAndRows(const TModelPoint* points, const double* zs, const double* measures, int count)
{
    if (!points && !zs && !measures) {
        return;
    }
    if (count < 0 || count > MaxMultipointCount) {
        RaiseBadPointCount();
    }
    CheckNotProtected();
    Edit(QStringLiteral("Изменение координат фигуры"), [&] {
        // Either branch brings all rows to count entries first, so the value copies below are not
        // cut short.
        if (points) {
            SetPoints(points, count);
        } else {
            SetPointCount(count);
        }
        if (measures) {
            SetAllMeasures(TDoubleDynArray(measures, measures + count));
        }
        if (zs) {
            setValues(m_zs, TDoubleDynArray(zs, zs + count), ZValuesCaption, fcZValues);
        }
    });
}

// Keeps the point count and replaces as many measures as fit, in contrast to SetMeasures, which
// changes the count to match the values.
void TShapeMultipointM::SetAllMeasures(const TDoubleDynArray& values)
{
    setValues(m_measures, values, MeasuresCaption, fcMeasures);
}

void TShapeMultipointM::SetMeasures(const TDoubleDynArray& values)
{
    setCountAndValues(m_measures, values, MeasuresCaption, fcMeasures);
}

void TShapeMultipointM::InsertPointM(int at, const TModelPoint& point, double m)
{
    insertPointWith(at, point, [&](int index) { SetPointM(index, m); });
}

double TShapeMultipointM::GetAverageM() const
{
    return multipointMean(m_measures);
}

// ---------------------------------------------------------------------------
// TShapeMultipointZ

const TFigureClass* TShapeMultipointZ::StaticClass()
{
    static const TFigureClass figureClass {"TShapeMultipointZ", TShapeMultipointM::StaticClass()};
    return &figureClass;
}

TShapeMultipointZ::TShapeMultipointZ(IFigureEvents* owner)
    : TShapeMultipointM(owner)
{
    m_zs.resize(GetPointCount());
}

// An empty z or measure array stands for zeros; any other length must equal the number of points.
// The unchecked base constructor is used because the public one would reject an empty measure
// array.
TShapeMultipointZ::TShapeMultipointZ(
    const TModelPointDynArray& points, const TDoubleDynArray& zs, const TDoubleDynArray& ms)
    : TShapeMultipointM(Unchecked {}, points)
{
    if (!ms.isEmpty() && ms.size() != points.size()) {
        throw EShapeError(QStringLiteral("Количество точек и соответствующих им мер различно"));
    }
    if (!zs.isEmpty() && zs.size() != points.size()) {
        throw EShapeError(QStringLiteral("Количество точек и соответствующих им высотных отметок различно"));
    }
    m_measures = ms.isEmpty() ? TDoubleDynArray(points.size(), 0.0) : ms;
    m_zs = zs.isEmpty() ? TDoubleDynArray(points.size(), 0.0) : zs;
}

// Unlike the flat form, this one takes no empty matrix as zeros: both matrices need a row of
// matching length for each part. The base constructor checks the point limit on the joined points.
TShapeMultipointZ::TShapeMultipointZ(
    const TModelPointDynMatrix& parts, const TDoubleDynMatrix& zParts, const TDoubleDynMatrix& measureParts)
    : TShapeMultipointM(Unchecked {}, concatenateParts(parts))
{
    if (!concatenateRows(parts, measureParts, m_measures)) {
        throw EShapeError(QStringLiteral("Количество точек и соответствующих им мер различно"));
    }
    if (!concatenateRows(parts, zParts, m_zs)) {
        throw EShapeError(QStringLiteral("Количество точек и соответствующих им высотных отметок различно"));
    }
}

void TShapeMultipointZ::SetPointsZM(const TModelPoint* points, const double* zs, const double* measures, int count)
{
    setPointsAndRows(points, zs, measures, count);
}

void TShapeMultipointZ::SetAllZ(const TDoubleDynArray& values)
{
    setValues(m_zs, values, ZValuesCaption, fcZValues);
}

// Resizes the figure to the number of z values; measures of added points start at 0. SetAllZ
// leaves the count as it is.
void TShapeMultipointZ::SetZs(const TDoubleDynArray& values)
{
    setCountAndValues(m_zs, values, ZValuesCaption, fcZValues);
}

void TShapeMultipointZ::InsertPointZM(int at, const TModelPoint& point, double z, double m)
{
    // The lambda runs before insertPointWith returns, so capturing m and z by reference is valid.
    insertPointWith(at, point, [&](int index) {
        SetPointM(index, m);
        SetPointZ(index, z);
    });
}

double TShapeMultipointZ::GetAverageZ() const
{
    return multipointMean(m_zs);
}
