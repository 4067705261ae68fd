/*
 * Answers questions about shapes from their type codes and converts a shape from one code to
 * another. The code tables at the top drive the rest: they reduce a code to a base kind of 1, 3, 5
 * or 8 and tell whether it carries measures and z values. Distance works by base kind, and the
 * tests between two shapes build on it and on segment crossings. ConvertShapeType rearranges the
 * multipart form of the source and hands it to MakeShape, which builds points and multipoints
 * itself but needs a maker registered beforehand for polylines and polygons.
 */
#include "sx/figures/Shapes.h"

#include "sx/figures/ShapeMultipoints.h"
#include "sx/figures/ShapePoints.h"

#include "sx/base/SStreams.h"

#include <QBuffer>

#include <algorithm>
#include <array>

void RaiseBadPointIndex()
{
    throw EShapeError(QStringLiteral("Недопустимый номер точки"));
}

void RaiseBadPointCount()
{
    throw EShapeError(QStringLiteral("Недопустимое число точек"));
}

// BaseShapeType and ShapeTypeCaption answer for unknown codes too, so code that has to refuse such
// codes asks here first, as MakeShape and ConvertShapeType do.
bool IsShapeTypeKnown(int code)
{
    switch (code) {
    case 1:
    case 3:
    case 5:
    case 8:
    case 11:
    case 13:
    case 15:
    case 18:
    case 21:
    case 23:
    case 25:
    case 28:
        return true;
    default:
        return false;
    }
}

bool ShapeTypeHasMeasures(int code)
{
    // The mask has one bit per code, counted from 8: bits 3, 5, 7, 10, 13, 15, 17 and 20 stand for
    // 11, 13, 15, 18, 21, 23, 25 and 28. Code 23 shifts by 15 and meets a set bit; code 8 shifts
    // by 0 and meets a clear one. The range test must come first, since shifting a 32-bit value by
    // a negative count or by 32 and more is undefined.
    return code >= 8 && code <= 39 && ((0x0012A4A8u >> (code - 8)) & 1u);
}

bool ShapeTypeHasZ(int code)
{
    return code == 11 || code == 13 || code == 15 || code == 18;
}

int BaseShapeType(int code)
{
    switch (code) {
    case 3:
    case 13:
    case 23:
        return 3;
    case 5:
    case 15:
    case 25:
        return 5;
    case 8:
    case 18:
    case 28:
        return 8;
    // Codes 1, 11 and 21 end here together with the unknown ones, so a result of 1 does not prove
    // that the code is a point's.
    default:
        return 1;
    }
}

QString ShapeTypeCaption(int code)
{
    switch (code) {
    case 1:
        return QStringLiteral("Точка");
    case 3:
        return QStringLiteral("Полилиния");
    case 5:
        return QStringLiteral("Полигон");
    case 8:
        return QStringLiteral("Мультиточка");
    case 11:
        return QStringLiteral("Точка трёхмерная");
    case 13:
        return QStringLiteral("Полилиния трёхмерная");
    case 15:
        return QStringLiteral("Полигон трёхмерный");
    case 21:
        return QStringLiteral("Точка с мерой");
    case 23:
        return QStringLiteral("Полилиния с мерой");
    case 25:
        return QStringLiteral("Полигон с мерой");
    case 28:
        return QStringLiteral("Мультиточка с мерой");
    default:
        return QStringLiteral("Мультиточка трёхмерная");
    }
}

// ---------------------------------------------------------------------------
// TShapeFigure

namespace {

// A matrix can hold parts that are all empty, so having parts is not enough to have points.
bool hasPoints(const TModelPointDynMatrix& parts)
{
    return std::any_of(parts.cbegin(), parts.cend(), [](const TModelPointDynArray& part) { return !part.isEmpty(); });
}

// A shape's vertices one after another, whatever its kind.
template<class F> bool allVertices(const TShapeFigure& shape, F&& test)
{
    // With no vertices the loop refuses nothing and the answer is true, so LiesWithin checks the
    // point count before it relies on this.
    const int count = shape.ShapePointCount();
    for (int i = 0; i < count; ++i) {
        if (!test(shape.ShapePoint(i))) {
            return false;
        }
    }
    return true;
}

// The point test of LiesWithin: containment in a polygon, distance otherwise.
bool pointWithin(
    const TModelPoint& point, const TShapeFigure& other, const TModelPointDynMatrix& otherParts, double tolerance)
{
    // The tolerance has no effect for a polygon; for the other kinds a distance equal to the
    // tolerance still counts as within.
    if (other.IsPolygon()) {
        return PointInPolygons(point, otherParts);
    }
    return other.Distance(point, 0) <= tolerance;
}

// A segment of the parts (closing edges too when closed) properly crosses
// a segment of Other's parts.
bool partsCross(
    const TModelPointDynMatrix& parts, bool closed, const TModelPointDynMatrix& otherParts, bool otherClosed)
{
    for (const TModelPointDynArray& part : parts) {
        // Starting at 1 pairs each vertex with the one before it, so a part of one point or none
        // yields no segment.
        for (qsizetype i = 1; i < part.size(); ++i) {
            if (SegmentCrossesRings(part[i - 1], part[i], otherParts, otherClosed)) {
                return true;
            }
        }
        // The edge from the last vertex back to the first is no pair of neighbours in the array,
        // so the loop above misses it.
        if (closed && part.size() > 1 && SegmentCrossesRings(part.last(), part.first(), otherParts, otherClosed)) {
            return true;
        }
    }
    return false;
}

} // namespace

const TFigureClass* TShapeFigure::StaticClass()
{
    // The local static gives the class one descriptor with a fixed address, and building it calls
    // the parent's StaticClass first, so the parent descriptor exists by then whatever the order
    // of first use.
    static const TFigureClass figureClass {"TShapeFigure", TFigure::StaticClass()};
    return &figureClass;
}

std::int32_t TShapeFigure::GetLayerShapeType() const
{
    const TCustomFigureSet* set = GetOwnerObject();
    return set ? set->ShapeType() : 0;
}

QString TShapeFigure::GetCaption() const
{
    return ShapeTypeCaption(GetShapeType());
}

void TShapeFigure::Assign(TFigure* source)
{
    auto* shape = dynamic_cast<TShapeFigure*>(source);
    if (!shape) {
        return;
    }
    // A failed copy keeps nothing of the source: the edit rolls back.
    Edit(QStringLiteral("Копирование параметров фигуры"), [&] {
        // Declared outside the branch because from may point to this object until the load below
        // has finished.
        std::unique_ptr<TShapeFigure> converted;
        const TShapeFigure* from = shape;
        if (shape->GetShapeType() != GetShapeType()) {
            converted = ConvertShapeType(shape, GetShapeType());
            if (!converted) {
                throw EShapeError(QStringLiteral("Фигура имеет неподдерживаемый формат"));
            }
            from = converted.get();
        }
        // Both sides now have the same type code, so this figure can read what the other one
        // writes. The buffer is rewound because writing leaves its position at the end, where the
        // load would find nothing.
        QBuffer buffer;
        buffer.open(QIODevice::ReadWrite);
        from->SaveToStream(buffer);
        buffer.seek(0);
        LoadFromStream(buffer);
    });
}

std::uint32_t TShapeFigure::readShapeHead(QIODevice& stream, const QString& name)
{
    ReadStreamVersion(stream, ShapeStreamVersion, name);
    // The figure part, as TFigure::LoadFromStream reads it.
    ReadStreamVersion(stream, 1, QStringLiteral("фигура"));
    return ReadLongWord(stream);
}

double TShapeFigure::Distance(const TModelPoint& point, double insideValue) const
{
    switch (GetBaseShapeType()) {
    case 3:
        return PointToPolylinesDistance(point, ShapeGeometry().Parts);
    case 5:
        return PointToPolygonsDistance(point, ShapeGeometry().Parts, insideValue);
    default: {
        // A shape without points keeps this start value, which is so large that a test against an
        // ordinary tolerance fails.
        double best = UndefinedValue;
        const int count = ShapePointCount();
        for (int i = 0; i < count; ++i) {
            best = std::min(best, ModelDistance(point, ShapePoint(i)));
        }
        return best;
    }
    }
}

// Points and multipoints are judged point by point. Polylines and polygons are judged by their
// vertices, with a further check that depends on the kind of the other shape. A shape without
// points lies within nothing.
bool TShapeFigure::LiesWithin(const TShapeFigure* other, double tolerance) const
{
    if (!other) {
        return false;
    }
    const int otherBase = other->GetBaseShapeType();
    const TModelPointDynMatrix otherParts = other->ShapeGeometry().Parts;
    switch (GetBaseShapeType()) {
    case 1:
        return pointWithin(ShapePoint(0), *other, otherParts, tolerance);
    case 8:
        // The count is tested first because allVertices is true for an empty multipoint.
        return ShapePointCount() > 0
            && allVertices(*this, [&](const TModelPoint& p) { return pointWithin(p, *other, otherParts, tolerance); });
    case 3:
    case 5:
        break;
    default:
        return false;
    }
    if (ShapePointCount() == 0) {
        return false;
    }
    const auto nearOther = [&](const TModelPoint& p) { return other->Distance(p, 0) <= tolerance; };
    switch (otherBase) {
    case 1:
    case 8:
        // Different vertices may be near different points of the other shape; each needs only one
        // within the tolerance.
        return allVertices(*this, nearOther);
    case 3: {
        if (!hasPoints(otherParts) || !allVertices(*this, nearOther)) {
            return false;
        }
        // The other polyline's part ends may run past this shape.
        for (const TModelPointDynArray& part : otherParts) {
            // The check runs the other way here and stops before each part's last vertex. With
            // this shape from (0, 0) to (5, 0) and the other through (0, 0), (5, 0) and (10, 0),
            // the first two vertices are at distance 0 and (10, 0) is not tested, so the answer is
            // true.
            for (qsizetype i = 0; i + 1 < part.size(); ++i) {
                if (Distance(part[i], 0) > tolerance) {
                    return false;
                }
            }
        }
        return true;
    }
    case 5: {
        // Against a polygon the first vertex is tested for containment and the edges for proper
        // crossings of the rings; the tolerance is not used.
        if (!hasPoints(otherParts) || !PointInPolygons(ShapePoint(0), otherParts)) {
            return false;
        }
        const TModelPointDynMatrix parts = ShapeGeometry().Parts;
        if (partsCross(parts, false, otherParts, true)) {
            return false;
        }
        // partsCross was told that the parts are open, so a polygon's closing edges are still to
        // be tested. For a polygon as the other shape SegmentTouches comes down to the same
        // crossing test, and the 0 passed as tolerance has no effect.
        if (IsPolygon()) {
            for (const TModelPointDynArray& part : parts) {
                if (part.size() > 1 && SegmentTouches(other, part.last(), part.first(), 0)) {
                    return false;
                }
            }
        }
        return true;
    }
    default:
        return false;
    }
}

bool TShapeFigure::Intersects(const TShapeFigure* other, double tolerance) const
{
    if (!other) {
        return false;
    }
    const int base = GetBaseShapeType();
    const int otherBase = other->GetBaseShapeType();
    if (base == 1 || base == 8) {
        // For points and multipoints intersecting is the same question as lying within, so the
        // tolerance applies as it does there.
        return LiesWithin(other, tolerance);
    }
    if (base != 3 && base != 5) {
        return false;
    }
    if (otherBase == 1 || otherBase == 8) {
        // The roles are swapped so that the points are again the ones tested against the other
        // shape.
        return other->LiesWithin(this, tolerance);
    }
    if (otherBase == 3 || otherBase == 5) {
        // Between polylines and polygons only proper crossings of segments decide, without the
        // tolerance; each side's closing edges count only when it is a polygon.
        return partsCross(ShapeGeometry().Parts, base == 5, other->ShapeGeometry().Parts, otherBase == 5);
    }
    return false;
}

// ---------------------------------------------------------------------------
// TShapeNonpoint

const TFigureClass* TShapeNonpoint::StaticClass()
{
    static const TFigureClass figureClass {"TShapeNonpoint", TShapeFigure::StaticClass()};
    return &figureClass;
}

TModelRect TShapeNonpoint::GetBounds() const
{
    if (!IsCacheValid(0)) {
        // The value is stored before the cache is marked valid, so if CalcBounds throws, the cache
        // stays invalid and the next call computes again.
        m_bounds = CalcBounds();
        // The cache is the figure's own state, not a change of it.
        const_cast<TShapeNonpoint*>(this)->ValidateCache(0);
    }
    return m_bounds;
}

// ---------------------------------------------------------------------------
// Queries of two shapes

bool SegmentTouches(const TShapeFigure* shape, const TModelPoint& a, const TModelPoint& b, double tolerance)
{
    if (!shape) {
        return false;
    }
    // The full code is used instead of the base kind because BaseShapeType turns an unknown code
    // into 1, and such a shape would then be asked for a point instead of giving false.
    switch (shape->GetShapeType()) {
    case 1:
    case 11:
    case 21:
        return PointToSegmentDistance(shape->ShapePoint(0), a, b, true) <= tolerance;
    case 8:
    case 18:
    case 28: {
        const int count = shape->ShapePointCount();
        for (int i = 0; i < count; ++i) {
            if (PointToSegmentDistance(shape->ShapePoint(i), a, b, true) <= tolerance) {
                return true;
            }
        }
        return false;
    }
    case 3:
    case 13:
    case 23:
        // Polylines and polygons are tested for crossings only, so the tolerance is not used; the
        // last argument tells whether the closing edges take part.
        return SegmentCrossesRings(a, b, shape->ShapeGeometry().Parts, false);
    case 5:
    case 15:
    case 25:
        return SegmentCrossesRings(a, b, shape->ShapeGeometry().Parts, true);
    default:
        return false;
    }
}

double ShapeDistance(const TShapeFigure* a, const TShapeFigure* b)
{
    if (!a || !b) {
        return UndefinedValue;
    }
    // Takes the least distance from the vertices of the first shape to the whole of the second.
    // The inside value 0 makes a vertex inside a polygon count as touching it.
    const auto leastOver = [](const TShapeFigure& points, const TShapeFigure& shape) {
        double best = UndefinedValue;
        const int count = points.ShapePointCount();
        for (int i = 0; i < count; ++i) {
            best = std::min(best, shape.Distance(points.ShapePoint(i), 0));
        }
        return best;
    };
    const int baseA = a->GetBaseShapeType();
    const int baseB = b->GetBaseShapeType();
    if (baseA == 1) {
        return b->Distance(a->ShapePoint(0), 0);
    }
    if (baseB == 1) {
        return a->Distance(b->ShapePoint(0), 0);
    }
    if (baseA == 8) {
        return leastOver(*a, *b);
    }
    if (baseB == 8) {
        return leastOver(*b, *a);
    }
    // Both directions are needed because the nearest vertex may belong to either shape. For a
    // segment (0, 0)-(10, 0) and another (5, 1)-(5, 5), the ends of the first are about 5.1 from
    // the second, but (5, 1) is 1 from the first, so the result is 1.
    return std::min(leastOver(*a, *b), leastOver(*b, *a));
}

TModelPoint ShapeCenter(const TShapeFigure* shape)
{
    if (!shape) {
        return {0, 0};
    }
    const int count = shape->ShapePointCount();
    if (count == 0) {
        return {0, 0};
    }
    if (shape->GetBaseShapeType() == 1) {
        return shape->ShapePoint(0);
    }
    double x = 0;
    double y = 0;
    for (int i = 0; i < count; ++i) {
        const TModelPoint p = shape->ShapePoint(i);
        x += p.X;
        y += p.Y;
    }
    // This is the mean of the vertices, not the middle of the bounds: (0, 0), (2, 0) and (10, 0)
    // give (4, 0). The early return for a count of 0 keeps the division valid.
    return {x / count, y / count};
}

// ---------------------------------------------------------------------------
// Type conversion

namespace {

std::array<TShapeMaker, 9>& shapeMakers()
{
    // A local static is built at the first call, so a unit may register its maker during its own
    // static initialisation in any order. The size 9 lets base kinds up to 8 serve as indexes, and
    // unregistered entries are null.
    static std::array<TShapeMaker, 9> makers {};
    return makers;
}

double average(const TDoubleDynMatrix& values)
{
    double sum = 0;
    qsizetype count = 0;
    for (const TDoubleDynArray& part : values) {
        for (double value : part) {
            sum += value;
        }
        count += part.size();
    }
    // Every value weighs the same whatever its part: {1, 2} and {6} give 9 / 3 = 3, not the mean
    // of the two part averages. Without values the result is 0 instead of a division by zero.
    return count ? sum / count : 0.0;
}

// Every part's values concatenated, or each part's values with its first
// repeated at the end: the arrays follow the points they belong to.
TDoubleDynArray concatenated(const TDoubleDynMatrix& values)
{
    TDoubleDynArray result;
    for (const TDoubleDynArray& part : values) {
        result += part;
    }
    return result;
}

TModelPointDynArray concatenated(const TModelPointDynMatrix& parts)
{
    TModelPointDynArray result;
    qsizetype total = 0;
    for (const TModelPointDynArray& part : parts) {
        total += part.size();
    }
    result.reserve(total);
    for (const TModelPointDynArray& part : parts) {
        result += part;
    }
    return result;
}

template<class T> QList<T> repeated(const T& value, qsizetype count)
{
    return QList<T>(count, value);
}

} // namespace

void RegisterShapeMaker(int baseType, TShapeMaker maker)
{
    // Other base kinds are ignored, which also keeps the index inside the array; a second
    // registration for the same kind replaces the first.
    if (baseType == 3 || baseType == 5) {
        shapeMakers()[baseType] = maker;
    }
}

std::unique_ptr<TShapeFigure> MakeShape(int type, const TMultipartRecord& geometry)
{
    // Unknown codes must be refused before the switch, where BaseShapeType would make points of
    // them.
    if (!IsShapeTypeKnown(type)) {
        return nullptr;
    }
    const bool measures = ShapeTypeHasMeasures(type);
    const bool z = ShapeTypeHasZ(type);
    switch (BaseShapeType(type)) {
    case 1: {
        TPointRecord point;
        // Only the first point of the first part is used, and its measure and z value are read
        // only if their rows have an entry.
        if (!geometry.Parts.isEmpty() && !geometry.Parts[0].isEmpty()) {
            point.Point = geometry.Parts[0][0];
            if (!geometry.Measures.isEmpty() && !geometry.Measures[0].isEmpty()) {
                point.M = geometry.Measures[0][0];
            }
            if (!geometry.Zs.isEmpty() && !geometry.Zs[0].isEmpty()) {
                point.Z = geometry.Zs[0][0];
            }
        }
        // The z test has to come first: codes with z values also report measures, so the other
        // order would make an M point of code 11.
        if (z) {
            return std::make_unique<TShapePointZ>(point.Point, point.Z, point.M);
        }
        if (measures) {
            return std::make_unique<TShapePointM>(point.Point, point.M);
        }
        return std::make_unique<TShapePoint>(point.Point);
    }
    case 8: {
        const TModelPointDynArray points = concatenated(geometry.Parts);
        TDoubleDynArray ms = concatenated(geometry.Measures);
        TDoubleDynArray zs = concatenated(geometry.Zs);
        // Values the source did not carry are zeros.
        ms.resize(points.size());
        // The resize also cuts surplus values, so all three arrays have one entry per point.
        zs.resize(points.size());
        if (z) {
            return std::make_unique<TShapeMultipointZ>(points, zs, ms);
        }
        if (measures) {
            return std::make_unique<TShapeMultipointM>(points, ms);
        }
        return std::make_unique<TShapeMultipoint>(points);
    }
    default:
        // The maker returns a bare pointer, which the unique_ptr takes over at once; without a
        // registered maker the result is null.
        if (TShapeMaker maker = shapeMakers()[BaseShapeType(type)]) {
            return std::unique_ptr<TShapeFigure>(maker(type, geometry));
        }
        return nullptr;
    }
}

std::unique_ptr<TShapeFigure> ConvertShapeType(const TShapeFigure* source, int targetType)
{
    if (!source) {
        return nullptr;
    }
    const int sourceType = source->GetShapeType();
    // The source is checked before the target, so an unknown source throws even when the target is
    // unknown too.
    if (!IsShapeTypeKnown(sourceType)) {
        throw EShapeError(QStringLiteral("Фигура имеет неподдерживаемый формат"));
    }
    if (!IsShapeTypeKnown(targetType)) {
        return nullptr;
    }
    const TMultipartRecord from = source->ShapeGeometry();
    // Values the source lacks are zeros; a measure never becomes a z value.
    const bool keepMeasures = ShapeTypeHasMeasures(sourceType) && ShapeTypeHasMeasures(targetType);
    const bool keepZ = ShapeTypeHasZ(sourceType) && ShapeTypeHasZ(targetType);
    TDoubleDynMatrix sourceMeasures;
    TDoubleDynMatrix sourceZs;
    // Gives each part exactly as many measures and z values as it has points, whatever the source
    // held. The branches below rely on this when they take ms[0] or first() without a check. From
    // 23 to 13 a part of 3 points keeps its 3 measures and gets 3 zero z values.
    for (qsizetype part = 0; part < from.Parts.size(); ++part) {
        const qsizetype count = from.Parts[part].size();
        TDoubleDynArray ms = keepMeasures && part < from.Measures.size() ? from.Measures[part] : TDoubleDynArray();
        TDoubleDynArray zs = keepZ && part < from.Zs.size() ? from.Zs[part] : TDoubleDynArray();
        ms.resize(count);
        zs.resize(count);
        sourceMeasures.append(ms);
        sourceZs.append(zs);
    }

    const int sourceBase = BaseShapeType(sourceType);
    TMultipartRecord to;
    switch (BaseShapeType(targetType)) {
    case 1:
        if (sourceBase == 1) {
            to = {from.Parts, sourceMeasures, sourceZs};
        } else {
            // Any other kind shrinks to the middle of its bounds: 0 to 10 by 0 to 4 gives (5, 2).
            // Its measure and z value are averages over all points.
            const TModelRect bounds = source->GetBounds();
            const TModelPoint centre = IsDoubleRectEmpty(bounds)
                ? TModelPoint {0, 0}
                : TModelPoint {(bounds.Left + bounds.Right) / 2, (bounds.Top + bounds.Bottom) / 2};
            to.Parts = {{centre}};
            to.Measures = {{average(sourceMeasures)}};
            to.Zs = {{average(sourceZs)}};
        }
        break;
    case 8:
        to.Parts = {concatenated(from.Parts)};
        to.Measures = {concatenated(sourceMeasures)};
        to.Zs = {concatenated(sourceZs)};
        break;
    case 3:
    case 5: {
        const bool toPolygon = BaseShapeType(targetType) == 5;
        if (sourceBase == 1 || sourceBase == 8) {
            // A point becomes the smallest part of the target kind: two
            // points of a polyline, three of a polygon ring.
            TModelPointDynArray points = concatenated(from.Parts);
            TDoubleDynArray ms = concatenated(sourceMeasures);
            TDoubleDynArray zs = concatenated(sourceZs);
            if (sourceBase == 1 && !points.isEmpty()) {
                const int times = toPolygon ? 3 : 2;
                // The new list is complete before the assignment replaces the old one, so passing
                // an element of the list being replaced is valid.
                points = repeated(points[0], times);
                ms = repeated(ms[0], times);
                zs = repeated(zs[0], times);
            }
            // A multipoint arrives here unrepeated: its points, in their order, form a single
            // part.
            to = {{points}, {ms}, {zs}};
        } else if (sourceBase == 5 && !toPolygon) {
            // A ring becomes a closed polyline part; a ring without points stays empty.
            to = {from.Parts, sourceMeasures, sourceZs};
            // A ring A, B, C becomes A, B, C, A. Measures and z values get their first entry
            // repeated as well, so that the rows stay as long as the points.
            for (qsizetype part = 0; part < to.Parts.size(); ++part) {
                if (!to.Parts[part].isEmpty()) {
                    to.Parts[part].append(to.Parts[part].first());
                    to.Measures[part].append(to.Measures[part].first());
                    to.Zs[part].append(to.Zs[part].first());
                }
            }
        } else {
            // Polyline to polygon also lands here: a ring's closing edge is implied, so no point
            // is added.
            to = {from.Parts, sourceMeasures, sourceZs};
        }
        break;
    }
    }
    // The result may still be null when the target kind has no maker; Assign turns that into an
    // error.
    return MakeShape(targetType, to);
}
