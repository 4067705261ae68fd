/*
 * Provides free functions for plane geometry on doubles and device integers: tolerant comparison,
 * rectangles, distances, snapping, ring tests, number, angle and station text, cubic curves and
 * selection handles. Nearly all of it is stateless; the exceptions are the process-wide decimal
 * separator and two static point buffers. Rectangles of doubles have Y pointing up (Top >=
 * Bottom), device rectangles have it pointing down. Multi-part shapes come either as a matrix or
 * packed as one point array plus a count per part. Curves run from Bezier points to cubic
 * coefficients, through adaptive splitting, to points written into memory that a callback
 * supplies.
 */
#include "sx/base/GeomDefs.h"

#include <QByteArray>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

// Serves twice in SameValue: as the factor of the relative tolerance and as the smallest absolute
// tolerance near zero.
constexpr double Resolution = 1e-12;
// The same double role for SameExtended, four decimal orders finer.
constexpr Extended ExtendedResolution = 1e-16L;

} // namespace

QString shapeFiguresClipboardFormat()
{
    return QStringLiteral("Brennovik Shape Figures");
}

// ---------------------------------------------------------------------------
// Sameness of values

bool SameValue(double A, double B, double Epsilon)
{
    // Equal infinities must be caught here, because their difference is NaN and would fail the
    // test below.
    if (A == B) {
        return true;
    }
    if (Epsilon == 0) {
        // A zero Epsilon asks for a tolerance relative to the smaller magnitude, but not below
        // 1e-12. For values near 1000 it is 1e-9, so 1000 and 1000.0000000005 are the same; for
        // values below 1 it stays 1e-12.
        Epsilon = std::max(std::min(std::fabs(A), std::fabs(B)) * Resolution, Resolution);
    }
    // A NaN on either side makes this comparison false, so NaN is not the same as anything, itself
    // included.
    return std::fabs(A - B) <= Epsilon;
}

// Epsilon 0 selects the default 1e-12 and does not mean an exact test. The limit itself still
// counts as zero.
bool IsZero(double A, double Epsilon)
{
    return std::fabs(A) <= (Epsilon == 0 ? Resolution : Epsilon);
}

// Works like SameValue without a caller's tolerance: 1e-16 relative to the smaller magnitude, with
// 1e-16 as the floor.
bool SameExtended(Extended A, Extended B)
{
    if (A == B) {
        return true;
    }
    const Extended epsilon = std::max(std::min(std::fabs(A), std::fabs(B)) * ExtendedResolution, ExtendedResolution);
    return std::fabs(A - B) <= epsilon;
}

bool IsZeroExtended(Extended A)
{
    return std::fabs(A) <= ExtendedResolution;
}

// Accepts two marks of a missing number, NaN and the UndefinedValue constant. The constant is
// compared with the finer extended tolerance, so only values practically equal to it match.
bool IsUndefinedValue(double X)
{
    return std::isnan(X) || SameExtended(X, static_cast<Extended>(UndefinedValue));
}

bool IsUndefinedExtended(Extended X)
{
    return std::isnan(X) || SameExtended(X, UndefinedExtended);
}

// One undefined coordinate is enough. NaN does not count here, unlike in IsUndefinedValue, because
// SameValue is false for it.
bool IsUndefinedPoint(const TDoublePoint& P)
{
    return SameValue(P.X, UndefinedValue) || SameValue(P.Y, UndefinedValue);
}

// ---------------------------------------------------------------------------
// Constructors

TModelPoint ModelPoint(double X, double Y)
{
    return {X, Y};
}

TFlatPoint FlatPoint(double X, double Y)
{
    return {X, Y};
}

TDoublePoint DoublePoint(double X, double Y)
{
    return {X, Y};
}

TModelPoint MakeModelPoint(double X, double Y)
{
    return {X, Y};
}

TFlatPoint MakeFlatPoint(double X, double Y)
{
    return {X, Y};
}

TDoublePoint MakeDoublePoint(double X, double Y)
{
    return {X, Y};
}

TDoublePoint3D MakePoint3D(const TDoublePoint& P, double Z)
{
    return {P.X, P.Y, Z};
}

// The arguments come as left, bottom, right, top while the fields are stored as left, top, right,
// bottom. Brace initialisation elsewhere must follow the field order, so this function is the
// place where the two orders meet.
TDoubleRect DoubleRect(double Left, double Bottom, double Right, double Top)
{
    return {Left, Top, Right, Bottom};
}

TModelRect ModelRect(double Left, double Bottom, double Right, double Top)
{
    return DoubleRect(Left, Bottom, Right, Top);
}

TFlatRect FlatRect(double Left, double Bottom, double Right, double Top)
{
    return DoubleRect(Left, Bottom, Right, Top);
}

// Gives a rectangle of zero size, which IsDoubleRectEmpty does not treat as empty, so it can seed
// a growing bounding box.
TDoubleRect PointRect(const TDoublePoint& P)
{
    return {P.X, P.Y, P.X, P.Y};
}

// D is half the side: D = 2 gives a square of side 4 centred on P. A negative D turns the edges
// round and yields an empty rectangle.
TDoubleRect PointSquareRect(const TDoublePoint& P, double D)
{
    return {P.X - D, P.Y + D, P.X + D, P.Y - D};
}

// The points may be either pair of opposite corners; sorting each axis separately makes the result
// normalised.
TDoubleRect RectFromTwoPoints(const TDoublePoint& A, const TDoublePoint& B)
{
    return {std::min(A.X, B.X), std::max(A.Y, B.Y), std::max(A.X, B.X), std::min(A.Y, B.Y)};
}

// ---------------------------------------------------------------------------
// Comparisons and tests

bool SamePoint(const TDoublePoint& A, const TDoublePoint& B)
{
    return SameValue(A.X, B.X) && SameValue(A.Y, B.Y);
}

bool SameModelPoint(const TModelPoint& A, const TModelPoint& B)
{
    return SamePoint(A, B);
}

bool SameDoublePoint(const TDoublePoint& A, const TDoublePoint& B)
{
    return SamePoint(A, B);
}

bool SamePointXY(const TDoublePoint& A, const TDoublePoint& B)
{
    return SamePoint(A, B);
}

bool SameIntPoint(const TPoint& A, const TPoint& B)
{
    return A.X == B.X && A.Y == B.Y;
}

bool SameDoubleRect(const TDoubleRect& A, const TDoubleRect& B)
{
    return SameValue(A.Left, B.Left) && SameValue(A.Top, B.Top) && SameValue(A.Right, B.Right)
        && SameValue(A.Bottom, B.Bottom);
}

bool SameDoubleRectEx(const TDoubleRect& A, const TDoubleRect& B)
{
    return SameDoubleRect(A, B);
}

// Three corners fix a parallelogram, so the fourth needs no comparison. The corners are compared
// in order: the same shape listed from another corner is different.
bool SameParallelogram(const TParallelogram& A, const TParallelogram& B)
{
    return SameIntPoint(A.P0, B.P0) && SameIntPoint(A.P1, B.P1) && SameIntPoint(A.P2, B.P2);
}

bool SameDoubleParallelogram(const TDoubleParallelogram& A, const TDoubleParallelogram& B)
{
    return SamePoint(A.P0, B.P0) && SamePoint(A.P1, B.P1) && SamePoint(A.P2, B.P2);
}

// Tests for the agreed empty value, not for zero area; a flat parallelogram with other corners is
// not empty.
bool IsEmptyParallelogram(const TParallelogram& Q)
{
    return SameParallelogram(Q, EmptyParallelogram);
}

bool IsEmptyDoubleParallelogram(const TDoubleParallelogram& Q)
{
    return SameDoubleParallelogram(Q, EmptyDoubleParallelogram);
}

// Empty means inverted on at least one axis. Zero width or height is not empty, which lets single
// points and straight horizontal or vertical lines have bounds.
bool IsDoubleRectEmpty(const TDoubleRect& R)
{
    return R.Left > R.Right || R.Bottom > R.Top;
}

// The border belongs to the rectangle on all four sides. An inverted rectangle contains no point,
// since the two conditions on its axis exclude each other.
bool PointInFlatRect(const TFlatPoint& P, const TFlatRect& R)
{
    return R.Left <= P.X && P.X <= R.Right && R.Bottom <= P.Y && P.Y <= R.Top;
}

bool PointInModelRect(const TModelPoint& P, const TModelRect& R)
{
    return PointInFlatRect(P, R);
}

// Device Y grows downwards, so Top is the smaller number here. Right and Bottom are inclusive,
// too.
bool IntPointInRect(const TPoint& P, const TRect& R)
{
    return R.Left <= P.X && P.X <= R.Right && R.Top <= P.Y && P.Y <= R.Bottom;
}

// True when A lies within B, shared edges allowed. The order of the arguments matters.
bool FlatRectInRect(const TFlatRect& A, const TFlatRect& B)
{
    return A.Left >= B.Left && A.Right <= B.Right && A.Bottom >= B.Bottom && A.Top <= B.Top;
}

bool ModelRectInRect(const TModelRect& A, const TModelRect& B)
{
    return FlatRectInRect(A, B);
}

bool DoubleRectsIntersect(const TDoubleRect& A, const TDoubleRect& B, bool Inclusive)
{
    // The flag decides about mere contact: spans 0..1 and 1..2 that overlap on the other axis
    // intersect only when Inclusive is set.
    if (Inclusive) {
        return A.Left <= B.Right && A.Right >= B.Left && A.Top >= B.Bottom && A.Bottom <= B.Top;
    }
    return A.Left < B.Right && A.Right > B.Left && A.Top > B.Bottom && A.Bottom < B.Top;
}

// Kind picks the relation of A to B: 0 within with shared edges allowed, 1 strictly within, 2
// overlapping by more than an edge, and all other values overlapping or touching.
bool RectRelation(const TDoubleRect& A, const TDoubleRect& B, int Kind)
{
    switch (Kind) {
    case 0:
        return FlatRectInRect(A, B);
    case 1:
        return A.Left > B.Left && A.Right < B.Right && A.Bottom > B.Bottom && A.Top < B.Top;
    case 2:
        return A.Left < B.Right && B.Left < A.Right && B.Bottom < A.Top && A.Bottom < B.Top;
    // Unknown kinds land here on purpose of the switch's shape, getting the loosest test instead
    // of an error.
    default:
        return A.Left <= B.Right && B.Left <= A.Right && B.Bottom <= A.Top && A.Bottom <= B.Top;
    }
}

// ---------------------------------------------------------------------------
// Point arithmetic and distances

TDoublePoint MidPoint(const TDoublePoint& A, const TDoublePoint& B)
{
    return {(A.X + B.X) / 2, (A.Y + B.Y) / 2};
}

TDoublePoint AddPoints(const TDoublePoint& A, const TDoublePoint& B)
{
    return {A.X + B.X, A.Y + B.Y};
}

// The result points from A to B, that is B minus A; swapping the arguments reverses the vector.
TDoublePoint VectorFromTo(const TDoublePoint& A, const TDoublePoint& B)
{
    return {B.X - A.X, B.Y - A.Y};
}

double VectorLength(const TDoublePoint& V)
{
    // hypot scales internally, so squaring large components does not overflow on the way to a
    // representable length.
    return std::hypot(V.X, V.Y);
}

double DoublePointDistance(const TDoublePoint& A, const TDoublePoint& B)
{
    return std::hypot(B.Y - A.Y, B.X - A.X);
}

double ModelDistance(const TModelPoint& A, const TModelPoint& B)
{
    return DoublePointDistance(A, B);
}

double FlatDistance(const TFlatPoint& A, const TFlatPoint& B)
{
    return DoublePointDistance(A, B);
}

// Height is ignored. The limited flattening ranks its pieces by this length, so a steep piece
// counts only by its extent in plan.
double Distance2D(const TDoublePoint3D& A, const TDoublePoint3D& B)
{
    return std::hypot(B.Y - A.Y, B.X - A.X);
}

double Distance3D(const TDoublePoint3D& A, const TDoublePoint3D& B)
{
    const double dx = B.X - A.X;
    const double dy = B.Y - A.Y;
    const double dz = B.Z - A.Z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

double IntPointDistance(const TPoint& A, const TPoint& B)
{
    // The conversion comes before the subtraction because the difference of two distant 32-bit
    // coordinates may not fit an int.
    return std::hypot(double(B.Y) - double(A.Y), double(B.X) - double(A.X));
}

double IntPointToDoublePointDistance(const TPoint& A, const TDoublePoint& P)
{
    return std::hypot(P.Y - A.Y, P.X - A.X);
}

// ---------------------------------------------------------------------------
// Rectangles of doubles

bool NormalizeDoubleRect(TDoubleRect& R)
{
    // The result tells the caller whether either axis had to be turned round. The axes are handled
    // independently, so a rectangle inverted only in X keeps its Y edges.
    bool swapped = false;
    if (R.Left > R.Right) {
        std::swap(R.Left, R.Right);
        swapped = true;
    }
    if (R.Bottom > R.Top) {
        std::swap(R.Bottom, R.Top);
        swapped = true;
    }
    return swapped;
}

double DoubleRectArea(const TDoubleRect& R)
{
    // Without this test a rectangle inverted on both axes would have a positive area: a width of
    // -1 times a height of -1 gives 1.
    if (IsDoubleRectEmpty(R)) {
        return 0;
    }
    return (R.Right - R.Left) * (R.Top - R.Bottom);
}

TDoublePoint DoubleRectCenter(const TDoubleRect& R)
{
    return {(R.Left + R.Right) / 2, (R.Bottom + R.Top) / 2};
}

TModelPoint ModelRectLeftTop(const TModelRect& R)
{
    return {R.Left, R.Top};
}

TModelPoint ModelRectRightTop(const TModelRect& R)
{
    return {R.Right, R.Top};
}

TModelPoint ModelRectRightBottom(const TModelRect& R)
{
    return {R.Right, R.Bottom};
}

TModelPoint ModelRectLeftBottom(const TModelRect& R)
{
    return {R.Left, R.Bottom};
}

TFlatPoint FlatRectLeftTop(const TFlatRect& R)
{
    return ModelRectLeftTop(R);
}

TFlatPoint FlatRectRightTop(const TFlatRect& R)
{
    return ModelRectRightTop(R);
}

TFlatPoint FlatRectRightBottom(const TFlatRect& R)
{
    return ModelRectRightBottom(R);
}

TFlatPoint FlatRectLeftBottom(const TFlatRect& R)
{
    return ModelRectLeftBottom(R);
}

// The order is left top, right top, right bottom, left bottom. Neighbouring entries, with the last
// joined to the first, are the edges, and FlatRectDistance relies on that to walk the outline.
std::array<TDoublePoint, 4> DoubleRectCorners(const TDoubleRect& R)
{
    return {ModelRectLeftTop(R), ModelRectRightTop(R), ModelRectRightBottom(R), ModelRectLeftBottom(R)};
}

// D is added on each side, so the width grows by 2 * D. A negative D shrinks, and shrinking by
// more than half the size leaves an empty rectangle.
TDoubleRect InflateDoubleRect(const TDoubleRect& R, double D)
{
    return InflateFlatRect(R, D, D);
}

TFlatRect InflateFlatRect(const TFlatRect& R, double DX, double DY)
{
    // Top grows upwards and Bottom downwards because Y points up in these rectangles.
    return {R.Left - DX, R.Top + DY, R.Right + DX, R.Bottom - DY};
}

TModelRect InflateModelRect(const TModelRect& R, double DX, double DY)
{
    return InflateFlatRect(R, DX, DY);
}

// F is a share of the size added on each side: a width of 10 with F = 0.1 gains 1 left and 1 right
// and becomes 12.
TDoubleRect InflateDoubleRectByFactor(const TDoubleRect& R, double F)
{
    return InflateFlatRect(R, F * (R.Right - R.Left), F * (R.Top - R.Bottom));
}

TDoubleRect UnionDoubleRects(const TDoubleRect& A, const TDoubleRect& B)
{
    // An empty rectangle is the neutral element of the union. Callers can therefore start from an
    // empty one and add parts in a loop without treating the first part specially.
    if (IsDoubleRectEmpty(A)) {
        return B;
    }
    if (IsDoubleRectEmpty(B)) {
        return A;
    }
    TDoubleRect a = A;
    TDoubleRect b = B;
    NormalizeDoubleRect(a);
    NormalizeDoubleRect(b);
    return {std::min(a.Left, b.Left), std::max(a.Top, b.Top), std::max(a.Right, b.Right), std::min(a.Bottom, b.Bottom)};
}

TDoubleRect UnionBounds(const TDoubleRect& A, const TDoubleRect& B)
{
    return UnionDoubleRects(A, B);
}

TDoubleRect ExtendDoubleRectByPoint(const TDoubleRect& R, const TDoublePoint& P)
{
    // An undefined point would otherwise turn an empty rectangle into one at
    // the far end of the number range.
    if (IsUndefinedPoint(P)) {
        return R;
    }
    // The edges of an empty rectangle carry no meaning and must not enter the minimum and maximum
    // below, so the point alone defines the result.
    if (IsDoubleRectEmpty(R)) {
        return PointRect(P);
    }
    return {std::min(R.Left, P.X), std::max(R.Top, P.Y), std::max(R.Right, P.X), std::min(R.Bottom, P.Y)};
}

// Tells how much area A would gain by growing to cover B. With A = 0..1 by 0..1 and B = 2..3 by
// 0..1 the union is 3 by 1, so the result is 3 - 1 = 2.
double RectEnlargement(const TDoubleRect& A, const TDoubleRect& B)
{
    // An empty A has area 0 and would grow to exactly B.
    if (IsDoubleRectEmpty(A)) {
        return DoubleRectArea(B);
    }
    if (IsDoubleRectEmpty(B)) {
        return 0;
    }
    return DoubleRectArea(UnionDoubleRects(A, B)) - DoubleRectArea(A);
}

void CopyDoubleRect(const TDoubleRect& Src, TDoubleRect& Dst)
{
    Dst = Src;
}

// ---------------------------------------------------------------------------
// Device rectangles

bool IsIntRectEmpty(const TRect& R)
{
    // Only inverted edges make a device rectangle empty; Left == Right passes as non-empty.
    return R.Right < R.Left || R.Bottom < R.Top;
}

// All four edges zero is a separate state from empty: such a rectangle is a valid one at the
// origin for IsIntRectEmpty.
bool IsIntRectZero(const TRect& R)
{
    return R.Left == 0 && R.Top == 0 && R.Right == 0 && R.Bottom == 0;
}

bool NormalizeIntRect(TRect& R)
{
    bool swapped = false;
    if (R.Left > R.Right) {
        std::swap(R.Left, R.Right);
        swapped = true;
    }
    // With Y pointing down, the smaller value belongs in Top, the reverse of NormalizeDoubleRect.
    if (R.Top > R.Bottom) {
        std::swap(R.Top, R.Bottom);
        swapped = true;
    }
    return swapped;
}

TRect UnionIntRects(const TRect& A, const TRect& B)
{
    if (IsIntRectEmpty(A)) {
        return B;
    }
    if (IsIntRectEmpty(B)) {
        return A;
    }
    return {std::min(A.Left, B.Left), std::min(A.Top, B.Top), std::max(A.Right, B.Right), std::max(A.Bottom, B.Bottom)};
}

TRect IntersectIntRects(const TRect& A, const TRect& B)
{
    // An empty operand puts no limit on the other one, so the other comes back unchanged rather
    // than an empty result. Callers that need a strict intersection must test the operands
    // themselves.
    if (IsIntRectEmpty(A)) {
        return B;
    }
    if (IsIntRectEmpty(B)) {
        return A;
    }
    const TRect r {
        std::max(A.Left, B.Left), std::max(A.Top, B.Top), std::min(A.Right, B.Right), std::min(A.Bottom, B.Bottom)};
    // The comparison is strict: rectangles that merely share an edge or a corner give
    // EmptyIntRect, although a zero-width rectangle would not be empty by IsIntRectEmpty.
    if (r.Left < r.Right && r.Top < r.Bottom) {
        return r;
    }
    return EmptyIntRect;
}

// ---------------------------------------------------------------------------
// Parallelograms

TDoublePoint ParallelogramFourthCorner(const TDoubleParallelogram& Q)
{
    // P1 is the corner joined to both P0 and P2, so the missing corner is P0 + P2 - P1. For (0,1),
    // (0,0), (1,0) it is (1,1).
    return {Q.P0.X + Q.P2.X - Q.P1.X, Q.P0.Y + Q.P2.Y - Q.P1.Y};
}

// Here P0 is the shared corner, unlike in the double version, so the corners cannot be passed from
// one type to the other without reordering.
TSinglePoint SingleParallelogramFourthCorner(const TSingleParallelogram& Q)
{
    return {Q.P1.X + Q.P2.X - Q.P0.X, Q.P1.Y + Q.P2.Y - Q.P0.Y};
}

// Builds the three stored corners: P1 is the origin, P2 ends the width and P0 ends the height.
// Both angles are in radians. Height is measured along the slanted side, so slanting keeps the
// side's length and lowers the box.
TDoubleParallelogram SlantedBoxCorners(
    const TDoublePoint& Origin, double Width, double Height, double Angle, double Slant, bool Mirror)
{
    // Mirroring reverses only the width direction; the side towards P0 stays where it is.
    const double w = Mirror ? -Width : Width;
    TDoubleParallelogram q;
    q.P1 = Origin;
    q.P2 = {Origin.X + w * std::cos(Angle), Origin.Y + w * std::sin(Angle)};
    // This is the direction a quarter turn left of Angle - Slant. With Angle 0, Slant 30 degrees
    // and Height 2 it gives the origin plus (1, 1.732), a side leaning to the right.
    q.P0 = {Origin.X - Height * std::sin(Angle - Slant), Origin.Y + Height * std::cos(Angle - Slant)};
    return q;
}

// ---------------------------------------------------------------------------
// Arrays and point sets

TDoubleDynMatrix CopyDoubleDynMatrix(const TDoubleDynMatrix& M)
{
    TDoubleDynMatrix result;
    result.reserve(M.size());
    for (const TDoubleDynArray& row : M) {
        // Building the row from iterators copies its numbers at once. Appending the row itself
        // would leave both matrices sharing one implicitly shared buffer.
        result.append(TDoubleDynArray(row.cbegin(), row.cend()));
    }
    return result;
}

namespace {

// Turns rows into the packed form used by the functions that take points and counts. Empty rows
// keep a count of 0, so the row structure survives: {1,2}, {}, {3} becomes values 1,2,3 with
// counts 2,0,1.
template<class Row, class Values> void flatten(const QList<Row>& matrix, Values& values, TIntegerDynArray& counts)
{
    // Both outputs are cleared first, so their former contents do not matter.
    values.clear();
    counts.clear();
    counts.reserve(matrix.size());
    for (const Row& row : matrix) {
        values.append(row);
        counts.append(static_cast<std::int32_t>(row.size()));
    }
}

} // namespace

void FlattenDoubleDynMatrix(const TDoubleDynMatrix& M, TDoubleDynArray& Values, TIntegerDynArray& Counts)
{
    flatten(M, Values, Counts);
}

void FlattenModelPointDynMatrix(const TModelPointDynMatrix& M, TModelPointDynArray& Points, TIntegerDynArray& Counts)
{
    flatten(M, Points, Counts);
}

TDoubleRect BoundsOfPoints(const TDoublePoint* Points, int Count)
{
    // No points is a normal case and gives the empty rectangle, which UnionDoubleRects later
    // ignores.
    if (Count <= 0 || !Points) {
        return EmptyDoubleRect;
    }
    // Starting from the first point avoids artificial limits in the minimum and maximum.
    TDoubleRect r = PointRect(Points[0]);
    for (int i = 1; i < Count; ++i) {
        const TDoublePoint& p = Points[i];
        r.Left = std::min(r.Left, p.X);
        r.Right = std::max(r.Right, p.X);
        r.Bottom = std::min(r.Bottom, p.Y);
        r.Top = std::max(r.Top, p.Y);
    }
    return r;
}

TDoubleRect BoundsOfPointArray(const TDoublePointDynArray& A)
{
    return BoundsOfPoints(A.constData(), static_cast<int>(A.size()));
}

TDoubleRect BoundsOfPointMatrix(const TModelPointDynMatrix& M)
{
    // The start value has to count as empty for UnionDoubleRects, so that the first part with
    // points replaces it. Parts without points then drop out the same way.
    TDoubleRect r = EmptyDoubleRect;
    for (const TModelPointDynArray& part : M) {
        r = UnionDoubleRects(r, BoundsOfPointArray(part));
    }
    return r;
}

// Averages the vertices with equal weight; this is not the centre of the enclosed area, and
// densely spaced vertices pull it towards them.
TDoublePoint CentroidOfPoints(const TDoublePoint* Points, int Count)
{
    // The origin stands for no points, so the caller cannot tell it from a true centre at (0, 0).
    if (Count <= 0 || !Points) {
        return {0, 0};
    }
    double x = 0;
    double y = 0;
    for (int i = 0; i < Count; ++i) {
        x += Points[i].X;
        y += Points[i].Y;
    }
    return {x / Count, y / Count};
}

TDoublePoint CentroidOfPointArray(const TDoublePointDynArray& A)
{
    return CentroidOfPoints(A.constData(), static_cast<int>(A.size()));
}

TDoublePoint CentroidOfPointMatrix(const TModelPointDynMatrix& M)
{
    double x = 0;
    double y = 0;
    // Points are counted over all parts and divided once, so a part weighs by its number of
    // points. Averaging the parts' own centres would give a different result.
    qsizetype count = 0;
    for (const TModelPointDynArray& part : M) {
        for (const TModelPoint& p : part) {
            x += p.X;
            y += p.Y;
        }
        count += part.size();
    }
    if (count == 0) {
        return {0, 0};
    }
    return {x / double(count), y / double(count)};
}

// ---------------------------------------------------------------------------
// Numbers

double FloorTolerant(double X)
{
    // The value is nudged up by one part in 1e14 before rounding down, so a number that missed an
    // integer through rounding still reaches it: 2.99999999999998 becomes just over 3 and gives 3.
    // The factor changes sides for negative values because up then means towards zero.
    if (X > 0) {
        X *= 1 + 1e-14;
    } else if (X < 0) {
        X *= 1 - 1e-14;
    }
    return std::floor(X);
}

double CeilTolerant(double X)
{
    // The mirror of FloorTolerant: the value is nudged down, so 3.00000000000002 gives 3 and not
    // 4.
    if (X > 0) {
        X *= 1 - 1e-14;
    } else if (X < 0) {
        X *= 1 + 1e-14;
    }
    return std::ceil(X);
}

// Returns true when X already lay in the range and false when it was moved to a limit. The limits
// may come in either order. NaN fails both comparisons, so it stays as it is and the result is
// true.
bool ClampToRange(double& X, double A, double B)
{
    const double low = std::min(A, B);
    const double high = std::max(A, B);
    if (X < low) {
        X = low;
        return false;
    }
    if (X > high) {
        X = high;
        return false;
    }
    return true;
}

namespace {

// Rounds the size up to a multiple of 128 and does not shrink, so repeated calls with slowly
// growing counts seldom reallocate. A count of 129 gives (129 + 127) / 128 * 128 = 256; negative
// counts are taken as 0.
template<class Array> Array& growBuffer(Array& buffer, int count)
{
    const qsizetype wanted = (qsizetype(std::max(count, 0)) + 127) / 128 * 128;
    if (buffer.size() < wanted) {
        buffer.resize(wanted);
    }
    return buffer;
}

} // namespace

// Returns one static buffer shared by all callers. It may be longer than Count and still hold
// earlier points, so the caller must keep its own count. A later call may reallocate it, which
// ends the life of pointers into it, and nothing here guards against use from two threads.
TPointDynArray& GetPointBuffer(int Count)
{
    static TPointDynArray buffer;
    return growBuffer(buffer, Count);
}

// Follows the same rules as GetPointBuffer, with a separate buffer, so one of each kind can be in
// use together.
TDoublePointDynArray& GetDoublePointBuffer(int Count)
{
    static TDoublePointDynArray buffer;
    return growBuffer(buffer, Count);
}

// ---------------------------------------------------------------------------
// Number, angle and station text

namespace {

// Process-wide state read by the text functions when no separator is passed. It is atomic, so a
// read during a change from another thread yields either the old or the new character.
std::atomic<char16_t> s_decimalSeparator {u','};

// A non-negative value as decimal digits: value = 0.Digits * 10^Exponent, no
// trailing zeros; empty digits stand for zero.
struct DecimalDigits
{
    // Significant digits without point or sign: 12.5 is "125" with exponent 2, and 0.05 is "5"
    // with exponent -1.
    QByteArray digits;
    int exponent = 0;
};

// Fifteen decimal digits is what a double carries reliably; more would show the noise of its
// binary form.
constexpr int SignificantDigits = 15;
constexpr int MaxDecimals = 18;

// Rounds |value| to at most Precision significant digits and no more than
// Decimals decimals, halves away from zero on an 18-digit expansion, so that a
// double that reads 2.675 but lies below it gives 2.67.
DecimalDigits toDecimal(Extended value, int precision, int decimals)
{
    DecimalDigits result;
    value = std::fabs(value);
    if (value == 0) {
        return result;
    }
    char text[64];
    // One digit before the point and 17 after it make the 18-digit expansion on which the rounding
    // works.
    std::snprintf(text, sizeof text, "%.17Le", value);
    QByteArray expansion;
    const char* p = text;
    // Only digits are taken, so the decimal point that the C locale chooses for printf has no
    // influence.
    for (; *p && *p != 'e'; ++p) {
        if (*p >= '0' && *p <= '9') {
            expansion.append(*p);
        }
    }
    // printf writes d.ddd while the struct means 0.dddd, hence the extra 1: 1.25e+01 becomes
    // exponent 2.
    int exponent = (*p == 'e' ? std::atoi(p + 1) : 0) + 1;
    // The number of leading digits that survive both limits. For 2.675 with 2 decimals the
    // exponent is 1 and keep is 3; the expansion 267499... is cut to 267, and the next digit 4
    // does not round up.
    const int keep = std::min(precision, exponent + decimals);
    // Below zero even the first digit lies at least two places past the last decimal and cannot
    // round up to it. Exactly zero goes on, because the first digit may still carry: 0.007 with 2
    // decimals becomes 0.01.
    if (keep < 0) {
        return result;
    }
    QByteArray digits = expansion.left(keep);
    if (keep < expansion.size() && expansion.at(keep) >= '5') {
        // The carry runs leftwards through nines, turning them into zeros until a digit can be
        // raised.
        int i = digits.size() - 1;
        while (i >= 0 && digits.at(i) == '9') {
            digits[i] = '0';
            --i;
        }
        if (i >= 0) {
            digits[i] = char(digits.at(i) + 1);
        } else {
            // All kept digits were nines, or none were kept. A new leading 1 moves the point: 9.99
            // with 1 decimal goes from "99" to "100" with exponent 2, and the surplus digit is
            // dropped to keep the length.
            digits.prepend('1');
            ++exponent;
            if (digits.size() > std::max(keep, 1)) {
                digits.chop(1);
            }
        }
    }
    // Restores the rule that digits have no trailing zeros, on which the test for zero by empty
    // digits depends.
    while (!digits.isEmpty() && digits.endsWith('0')) {
        digits.chop(1);
    }
    if (digits.isEmpty()) {
        return result;
    }
    result.digits = digits;
    result.exponent = exponent;
    return result;
}

// Positions outside the stored digits read as 0. That supplies the dropped trailing zeros of an
// integer part as well as the zeros right after the point of a small number, where the index is
// negative.
QChar digitAt(const DecimalDigits& d, int index)
{
    return index >= 0 && index < d.digits.size() ? QChar(QLatin1Char(d.digits.at(index))) : QChar(u'0');
}

// Exponent notation of the digits: "1,5E15", "1E-5".
QString exponentText(bool negative, const DecimalDigits& d, QChar separator)
{
    QString text;
    if (negative) {
        text += u'-';
    }
    text += digitAt(d, 0);
    if (d.digits.size() > 1) {
        text += separator;
        text += QString::fromLatin1(d.digits.mid(1));
    }
    text += u'E';
    // One digit stands before the separator here, so the exponent is one less than in the 0.ddd
    // form.
    text += QString::number(d.exponent - 1);
    return text;
}

// A finite value in fixed notation with the given decimals and 15 significant
// digits; from 1e15 on in exponent notation.
QString fixedText(Extended value, int decimals, QChar separator)
{
    decimals = std::clamp(decimals, 0, MaxDecimals);
    const bool negative = value < 0;
    const DecimalDigits d = toDecimal(value, SignificantDigits, decimals);
    // More integer places than significant digits would have to be filled with invented zeros, so
    // such values switch to exponent notation.
    if (d.exponent > SignificantDigits) {
        return exponentText(negative, d, separator);
    }
    QString text;
    // A negative value that rounds to zero loses its sign: -0.001 with 2 decimals is written 0,00.
    if (negative && !d.digits.isEmpty()) {
        text += u'-';
    }
    if (d.exponent <= 0) {
        text += u'0';
    } else {
        for (int i = 0; i < d.exponent; ++i) {
            text += digitAt(d, i);
        }
    }
    if (decimals > 0) {
        text += separator;
        for (int i = 0; i < decimals; ++i) {
            // The digits after the point start at index d.exponent. For 0.05 that is -1, which
            // reads as 0, followed by index 0 with the 5.
            text += digitAt(d, d.exponent + i);
        }
    }
    return text;
}

} // namespace

QChar decimalSeparator()
{
    return QChar(s_decimalSeparator.load());
}

// Changes the separator for the whole process. Code that needs it only for a while should use
// DecimalSeparatorScope, which puts the old one back.
void setDecimalSeparator(QChar separator)
{
    s_decimalSeparator.store(separator.unicode());
}

// The previous separator is captured in the initialiser list, before the body replaces it. Scopes
// must end in the reverse order of their creation, or an outer value is restored too early. Other
// threads see the temporary separator as well.
DecimalSeparatorScope::DecimalSeparatorScope(QChar separator)
    : m_previous(decimalSeparator())
{
    setDecimalSeparator(separator);
}

DecimalSeparatorScope::~DecimalSeparatorScope()
{
    setDecimalSeparator(m_previous);
}

// Digits limits the length of the whole text, with sign, separator and exponent included, as far
// as decimals can be dropped to reach it. It also serves as the number of decimals for the first
// rounding. The integer part is not shortened.
QString FloatToStrDigits(int Digits, double X, QChar Separator)
{
    if (std::isnan(X)) {
        return QStringLiteral("NAN");
    }
    if (std::isinf(X)) {
        return X > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    }
    Digits = std::max(Digits, 3);
    QString text = fixedText(X, Digits, Separator);
    // Without a separator there are no decimals to cut, and stripping zeros would damage an
    // integer such as 100.
    if (!text.contains(Separator)) {
        return text;
    }
    // Cutting starts before the exponent, so that 1,50E20 loses its decimals and keeps E20.
    const qsizetype e = text.indexOf(u'E');
    qsizetype r = (e >= 0 ? e : text.size()) - 1;
    // The text is cut, not rounded again. With Digits 5, 12.5 is first 12,50000, is cut to 12,50
    // and then loses its last zero to give 12,5.
    while (r > 0 && text.at(r) != Separator && text.size() > Digits) {
        text.remove(r, 1);
        --r;
    }
    while (r > 0 && text.at(r) == u'0') {
        text.remove(r, 1);
        --r;
    }
    // A separator left without decimals is removed, so the result ends in a digit.
    if (text.at(r) == Separator) {
        text.remove(r, 1);
    }
    return text;
}

QString FloatToStrDigits(int Digits, double X)
{
    return FloatToStrDigits(Digits, X, decimalSeparator());
}

// Uses the point whatever separator is set, for text that must not depend on that setting.
QString FloatToDotStr(double X)
{
    return FloatToStrDigits(15, X, u'.');
}

namespace {

// Optional sign, digits, point, digits (at least one digit in all), optional
// exponent; nothing else.
bool isDecimalNumber(const QString& text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    // Moves the given position past a run of ASCII digits and returns the length of the run; zero
    // means there was none.
    auto digitsFrom = [&](qsizetype& at) {
        const qsizetype start = at;
        while (at < n && text.at(at) >= u'0' && text.at(at) <= u'9') {
            ++at;
        }
        return at - start;
    };
    if (i < n && (text.at(i) == u'+' || text.at(i) == u'-')) {
        ++i;
    }
    qsizetype mantissa = digitsFrom(i);
    if (i < n && text.at(i) == u'.') {
        ++i;
        mantissa += digitsFrom(i);
    }
    // Digits on one side of the point are enough, so "5." and ".5" pass, while a lone sign or
    // point does not.
    if (mantissa == 0) {
        return false;
    }
    if (i < n && (text.at(i) == u'E' || text.at(i) == u'e')) {
        ++i;
        if (i < n && (text.at(i) == u'+' || text.at(i) == u'-')) {
            ++i;
        }
        // An exponent mark must be followed by digits: "1E" and "1E+" are refused.
        if (digitsFrom(i) == 0) {
            return false;
        }
    }
    // Leftover characters, inner spaces included, make the text invalid.
    return i == n;
}

bool convertDecimal(const QString& text, Extended& value)
{
    // The strict check comes first because from_chars by itself would also take words such as inf
    // and nan, and would stop quietly at the first character it cannot use.
    if (!isDecimalNumber(text)) {
        return false;
    }
    QByteArray bytes = text.toLatin1();
    // from_chars accepts a leading minus but not a plus.
    if (bytes.startsWith('+')) {
        bytes.remove(0, 1);
    }
    // from_chars ignores the locale and expects a point, which is why the caller replaces the
    // separator first. A number outside the range of the type reports an error and so leads to the
    // default value.
    const auto [end, error] = std::from_chars(bytes.constData(), bytes.constData() + bytes.size(), value);
    return error == std::errc() && end == bytes.constData() + bytes.size();
}

} // namespace

Extended StrToFloatDefEx(const QString& Text, Extended Default, bool* ErrorFlag)
{
    const QString upper = Text.toUpper();
    // The words for infinity and NaN are what FloatToStrDigits writes, so its special results can
    // be read back, in upper or lower case.
    if (upper == QLatin1String("INF") || upper == QLatin1String("+INF")) {
        return std::numeric_limits<Extended>::infinity();
    }
    if (upper == QLatin1String("-INF")) {
        return -std::numeric_limits<Extended>::infinity();
    }
    if (upper == QLatin1String("NAN")) {
        return std::numeric_limits<Extended>::quiet_NaN();
    }
    QString text = Text.trimmed();
    const QChar separator = decimalSeparator();
    // The point is accepted whatever the separator is. When the separator is the point itself, a
    // comma is taken for it as well, so both 1,5 and 1.5 read as 1.5.
    text.replace(separator == u'.' ? QChar(u',') : separator, u'.');
    Extended value = 0;
    const bool ok = convertDecimal(text, value);
    if (ErrorFlag) {
        *ErrorFlag = !ok;
    }
    return ok ? value : Default;
}

namespace {

constexpr double Pi = 3.14159265358979323846;

// Rounding step of angle formats 0 to 9, in degrees.
constexpr double AngleStepDegrees[10]
    = {10, 5, 1, 10.0 / 60, 1.0 / 60, 10.0 / 3600, 1.0 / 3600, 0.1 / 3600, 0.01 / 3600, 0.001 / 3600};

// The default format is written as whole seconds: entry 6 of the step table is 1/3600 degree.
std::uint8_t effectiveAngleFormat(std::uint8_t format)
{
    return format == DefaultAngleFormat ? 6 : format;
}

} // namespace

double RoundAngleToFormat(std::uint8_t Format, double Angle)
{
    if (IsUndefinedValue(Angle)) {
        return Angle;
    }
    Format = effectiveAngleFormat(Format);
    // Formats past the table have no step, so the angle passes unrounded; AngleToStr rounds the
    // seconds itself in that case.
    if (Format > 9) {
        return Angle;
    }
    const double step = AngleStepDegrees[Format] * Pi / 180;
    // Angle and step are both in radians. With format 1 the step is 5 degrees: 12 / 5 = 2.4 rounds
    // to 2 and gives 10 degrees.
    return std::nearbyint(Angle / step) * step;
}

// Splits the magnitude and reports the sign apart, because degrees of 0 could not carry a minus:
// -0.5 degrees is Negative with 0 degrees and 30 minutes.
TAngleDMS SplitAngleDMS(double Angle)
{
    TAngleDMS result {};
    result.Negative = Angle < 0;
    // Converting to radians and back may leave 30 degrees a hair below 30, which floor would turn
    // into 29 degrees 59 minutes. The factor lifts the value by one part in 1e14 first.
    const double degrees = std::fabs(Angle) * 180 / Pi * (1 + 1e-14);
    const double whole = std::floor(degrees);
    const double minutes = (degrees - whole) * 60;
    const double wholeMinutes = std::floor(minutes);
    result.Degrees = static_cast<std::int32_t>(whole);
    result.Minutes = static_cast<std::uint8_t>(wholeMinutes);
    result.Seconds = (minutes - wholeMinutes) * 60;
    // Seconds or minutes of exactly 60 are carried upwards, smallest unit first, so one carry can
    // set off the next.
    if (result.Seconds == 60) {
        result.Seconds = 0;
        ++result.Minutes;
    }
    if (result.Minutes == 60) {
        result.Minutes = 0;
        ++result.Degrees;
    }
    // A full turn reads as 0. Larger angles are not reduced, so 370 degrees stays 370.
    if (result.Degrees == 360) {
        result.Degrees = 0;
    }
    return result;
}

QString AngleToStr(std::uint8_t Format, bool LeadingZeros, double Angle)
{
    if (IsUndefinedValue(Angle)) {
        return QString();
    }
    Format = effectiveAngleFormat(Format);
    // Rounding goes before splitting, so that a carry reaches all units: 29 degrees 59.9 minutes
    // in whole minutes is 30 degrees 0 minutes, not 29 degrees 60.
    TAngleDMS dms = SplitAngleDMS(RoundAngleToFormat(Format, Angle));
    const QString sign = dms.Negative ? QStringLiteral("-") : QString();
    const int width = LeadingZeros ? 2 : 1;
    auto padded = [width](int value) { return QString::number(value).rightJustified(width, u'0'); };

    // Formats 0 to 2 step by whole degrees and show nothing finer.
    if (Format <= 2) {
        return sign % QString::number(dms.Degrees) % u'°';
    }
    if (Format <= 4) {
        return sign % QString::number(dms.Degrees) % u'°' % padded(dms.Minutes) % u'\'';
    }
    // Seconds are rounded to what the format shows before they are written:
    // formats without a step come here unrounded and may reach a whole minute.
    const int decimals = Format >= 7 && Format <= 9 ? Format - 6 : 0;
    const double scale = std::pow(10.0, decimals);
    double seconds = std::nearbyint(dms.Seconds * scale) / scale;
    if (seconds >= 60) {
        seconds -= 60;
        if (++dms.Minutes == 60) {
            dms.Minutes = 0;
            if (++dms.Degrees == 360) {
                dms.Degrees = 0;
            }
        }
    }
    QString secondsText;
    if (decimals > 0) {
        const QChar separator = decimalSeparator();
        // The target width counts the decimals, the separator and the integer digits. With leading
        // zeros and 2 decimals it is 5, so 5.25 becomes 05,25.
        secondsText = fixedText(seconds, decimals, separator).rightJustified(decimals + width + 1, u'0');
        // Trailing zeros go and the separator stops the loop, so integer digits are not touched:
        // 10,00 becomes 10.
        while (secondsText.endsWith(u'0')) {
            secondsText.chop(1);
        }
        if (secondsText.endsWith(separator)) {
            secondsText.chop(1);
        }
    } else {
        secondsText = padded(static_cast<int>(seconds));
    }
    return sign % QString::number(dms.Degrees) % u'°' % padded(dms.Minutes) % u'\'' % secondsText % u'"';
}

namespace {

// Entry n is 10 to the power n, the size of one station unit when n digits follow the plus sign.
constexpr Extended PicketDivisors[7] = {1, 10, 100, 1000, 10000, 100000, 1000000};

// Counts outside 0 to 6 mean a plain number without a plus part, and the range keeps the divisor
// table's index valid.
int effectivePlusDigits(int plusDigits)
{
    return plusDigits >= 0 && plusDigits <= 6 ? plusDigits : 0;
}

} // namespace

// Writes X as whole station units and a rest. With PlusDigits 2 and 2 decimals 1234.5 becomes
// 12+34,50. For a negative value the plus turns into a minus: -12-34,50. StrToPicket reads both
// forms.
QString PicketToStr(int Decimal, int PlusDigits, Extended X)
{
    if (IsUndefinedExtended(X)) {
        return QString();
    }
    // Tiny values become exactly zero here, so that rounding noise below zero does not produce a
    // minus sign.
    if (std::fabs(X) < 1e-4L) {
        X = 0;
    }
    const bool negative = X < 0;
    const QChar plusSeparator = negative ? u'-' : u'+';
    const QString sign = negative ? QStringLiteral("-") : QString();
    X = std::fabs(X);
    PlusDigits = effectivePlusDigits(PlusDigits);
    Decimal = std::clamp(Decimal, 0, MaxDecimals);
    const QChar separator = decimalSeparator();
    const Extended divisor = PicketDivisors[PlusDigits];

    const Extended quotient = X / divisor;
    const Extended nearest = std::nearbyint(quotient);
    // A value a rounding error off a whole unit is that unit, with no rest.
    const bool wholeUnits = SameExtended(nearest, quotient);
    const Extended whole = wholeUnits ? nearest : std::trunc(quotient);
    // Infinity and values beyond a 64-bit integer cannot go through the cast below. They are
    // written as zeros only, with no unit part.
    if (!(whole < 9.2e18L)) {
        QString text = sign % QString(PlusDigits, u'0');
        if (Decimal > 0) {
            text += separator % QString(Decimal, u'0');
        }
        return text;
    }
    auto units = static_cast<std::int64_t>(whole);
    Extended rest = wholeUnits ? 0 : X - whole * divisor;
    // Rounding in the subtraction can leave the rest slightly outside its range, for example just
    // below zero, which would print a second sign.
    rest = std::clamp(rest, Extended(0), divisor);

    // The rest is rounded only when written; one that rounds up to a whole
    // unit carries, so that 1299.999 reads 13+00.00 and not 12+100.00.
    if (toDecimal(rest, SignificantDigits, Decimal).exponent > PlusDigits) {
        ++units;
        rest = 0;
    }
    QString restText = fixedText(rest, Decimal, separator);
    if (PlusDigits == 0) {
        // The plain number: the rest contributes only its decimals.
        return sign % QString::number(units) % restText.mid(1);
    }
    const qsizetype integerDigits = Decimal > 0 ? restText.indexOf(separator) : restText.size();
    // The integer part of the rest is filled up to PlusDigits, so 1205.5 reads 12+05,50 and its
    // digits still form the plain number when the plus is left out.
    if (integerDigits < PlusDigits) {
        restText.prepend(QString(PlusDigits - integerDigits, u'0'));
    }
    return sign % QString::number(units) % plusSeparator % restText;
}

Extended StrToPicket(const QString& Text, int PlusDigits)
{
    if (Text.isEmpty()) {
        return 0;
    }
    QString text = Text;
    // The leading sign is removed first, so that the next minus found must be the one that
    // separates the units from the rest in -12-34,50.
    const bool negative = text.startsWith(u'-');
    if (negative) {
        text.remove(0, 1);
    }
    qsizetype at = text.indexOf(u'-');
    if (at < 0) {
        at = text.indexOf(u'+');
    }
    Extended value;
    // A separator needs a unit part before it; otherwise the text is read as one plain number.
    if (at >= 1) {
        const QString wholeText = text.left(at);
        const QString restText = text.mid(at + 1);
        Extended scale;
        // Without a usable digit count the length of the rest decides the unit: 12+345 has three
        // digits, so the scale is 1000 and the value 12345.
        if (effectivePlusDigits(PlusDigits) == 0) {
            qsizetype digits = 0;
            while (digits < restText.size() && restText.at(digits) >= u'0' && restText.at(digits) <= u'9') {
                ++digits;
            }
            scale = std::pow(Extended(10), Extended(digits));
        } else {
            scale = PicketDivisors[PlusDigits];
        }
        // The parts are read separately and an unreadable one counts as 0. With PlusDigits 2,
        // 12+34,5 gives 12 * 100 + 34.5 = 1234.5.
        value = StrToFloatDefEx(wholeText, 0) * scale + StrToFloatDefEx(restText, 0);
    } else {
        value = StrToFloatDefEx(text, 0);
    }
    if (std::isnan(value)) {
        return 0;
    }
    return negative ? -value : value;
}

// ---------------------------------------------------------------------------
// Planar geometry

namespace {

constexpr double TwoPi = 2 * Pi;
constexpr double Inf = std::numeric_limits<double>::infinity();

// Twice the signed area of the triangle A, B, P: positive when P lies left of the direction A to B
// with Y up. For (0,0), (1,0), (0,1) it is 1.
double crossProduct(const TDoublePoint& A, const TDoublePoint& B, const TDoublePoint& P)
{
    return (B.X - A.X) * (P.Y - A.Y) - (B.Y - A.Y) * (P.X - A.X);
}

// 1 left of A->B, -1 right, 0 on the line.
int sideOf(const TDoublePoint& A, const TDoublePoint& B, const TDoublePoint& P)
{
    const double cross = crossProduct(A, B, P);
    // The tolerance applies to the cross product, not to a distance, so how far P may be from the
    // line and still count as on it depends on the length of A-B.
    if (IsZero(cross)) {
        return 0;
    }
    return cross > 0 ? 1 : -1;
}

double signedRingArea(const TDoublePoint* points, int count)
{
    // Halving every term or the sum is the same: a division by 2 is exact.
    double twice = 0;
    for (int i = 0; i + 1 < count; ++i) {
        // Sums signed trapezoids between the edges and the X axis, which makes clockwise rings
        // positive with Y up. The square (0,0), (0,1), (1,1), (1,0) sums to 2 and has area 1.
        twice += (points[i + 1].X - points[i].X) * (points[i + 1].Y + points[i].Y);
    }
    if (count > 0) {
        // The closing edge is added here. A ring that repeats its first point at the end is still
        // right, since that edge has no width and adds 0.
        twice += (points[0].X - points[count - 1].X) * (points[0].Y + points[count - 1].Y);
    }
    return twice / 2;
}

double distance3D(const TDoublePoint& a, double za, const TDoublePoint& b, double zb)
{
    return Distance3D({a.X, a.Y, za}, {b.X, b.Y, zb});
}

// Heights run parallel to the points, one for each. When closed, the way from the last point back
// to the first is added, so two points count their distance twice.
double chainLength3D(const TDoublePoint* points, const double* heights, int count, bool closed)
{
    double length = 0;
    for (int i = 0; i + 1 < count; ++i) {
        length += distance3D(points[i], heights[i], points[i + 1], heights[i + 1]);
    }
    if (closed && count >= 2) {
        length += distance3D(points[count - 1], heights[count - 1], points[0], heights[0]);
    }
    return length;
}

bool segmentCrossesChain(
    const TDoublePoint& a, const TDoublePoint& b, const TDoublePoint* points, int count, bool closed)
{
    for (int i = 0; i + 1 < count; ++i) {
        if (SegmentsCross(a, b, points[i], points[i + 1])) {
            return true;
        }
    }
    // The closing edge is tested last. With a single point it has no length and cannot be crossed.
    return closed && count >= 1 && SegmentsCross(a, b, points[count - 1], points[0]);
}

int ringCrossings(const TDoublePoint& p, const TDoublePoint* points, int count)
{
    // Fewer than three points enclose nothing, so a leftover line or point must not influence the
    // parity.
    if (count < 3) {
        return 0;
    }
    int crossings = 0;
    for (int i = 0; i + 1 < count; ++i) {
        CountRayCrossing(points[i], points[i + 1], p, crossings);
    }
    CountRayCrossing(points[count - 1], points[0], p, crossings);
    return crossings;
}

// True when the distance from P to the segment A-B clearly exceeds the root
// of bound, allowing for the rounding of both measures: a cheap filter before
// the exact measure, without a division or a root.
bool segmentBeyond(const TDoublePoint& p, const TDoublePoint& a, const TDoublePoint& b, double bound)
{
    const double ex = b.X - a.X;
    const double ey = b.Y - a.Y;
    const double dx = p.X - a.X;
    const double dy = p.Y - a.Y;
    const double squaredLength = ex * ex + ey * ey;
    const double squaredToA = dx * dx + dy * dy;
    // Rounding errors grow with the squares involved, so the allowance is taken relative to them.
    // It errs towards false, which only costs an exact measurement.
    const double slack = (squaredLength + squaredToA) * 1e-12;
    // This is the projection of P on the segment, scaled by its length. At or below 0 the end A is
    // nearest, at or above the squared length the end B; a segment without length falls into the
    // first case.
    const double along = dx * ex + dy * ey;
    if (along <= 0) {
        return squaredToA - slack > bound;
    }
    if (along >= squaredLength) {
        const double fx = p.X - b.X;
        const double fy = p.Y - b.Y;
        return fx * fx + fy * fy - slack > bound;
    }
    const double cross = dx * ey - dy * ex;
    // The squared distance is cross * cross / squaredLength. Both sides are multiplied by
    // squaredLength instead, which saves the division.
    return cross * cross - slack * squaredLength > bound * squaredLength;
}

// Steps finer than this would only spin through millions of candidates.
constexpr double MinSnapStepDegrees = 0.001;

} // namespace

bool IsLeftOrOnLine(const TDoublePoint& A, const TDoublePoint& B, const TDoublePoint& C)
{
    // Points on the line within sideOf's tolerance count as left.
    return sideOf(A, B, C) >= 0;
}

bool IsLeftOfCorner(const TDoublePoint& P, const TDoublePoint& A, const TDoublePoint& B, const TDoublePoint& C)
{
    // At a left turn the left side is the wedge between both edges, so P must be left of both. At
    // a right turn it is everything outside the wedge, so being left of one edge is enough.
    if (IsLeftOrOnLine(A, B, C)) {
        return IsLeftOrOnLine(A, B, P) && IsLeftOrOnLine(B, C, P);
    }
    return IsLeftOrOnLine(A, B, P) || IsLeftOrOnLine(B, C, P);
}

// Doubles as a side test: true when P lies right of A to B or on the line, since a triangle of
// zero area counts as clockwise.
bool IsClockwiseTriangle(const TDoublePoint& A, const TDoublePoint& B, const TDoublePoint& P)
{
    const TDoublePoint triangle[3] = {A, B, P};
    return signedRingArea(triangle, 3) >= 0;
}

bool IsClockwiseRing(const TDoublePoint* Points, int Count)
{
    // A missing ring counts as clockwise, as does one with zero area.
    if (Count <= 0 || !Points) {
        return true;
    }
    return signedRingArea(Points, Count) >= 0;
}

double IntPointToLineDistance(const TPoint& P, const TPoint& A, const TPoint& B, bool Absolute)
{
    // Equal end points define no line, and dividing by their distance of 0 would fail, so the
    // distance to the point is used.
    if (A.X == B.X && A.Y == B.Y) {
        return IntPointDistance(P, A);
    }
    const TDoublePoint a {double(A.X), double(A.Y)};
    const TDoublePoint b {double(B.X), double(B.Y)};
    // Cross product over base length gives the height of P over the line. The sign follows
    // crossProduct, positive for a positive turn in the given coordinates.
    const double distance = crossProduct(a, b, {double(P.X), double(P.Y)}) / DoublePointDistance(a, b);
    return Absolute ? std::fabs(distance) : distance;
}

double PointToLineDistance3(const TDoublePoint& P, const TDoublePoint3D& A, const TDoublePoint3D& B, bool Absolute)
{
    const TDoublePoint a {A.X, A.Y};
    const TDoublePoint b {B.X, B.Y};
    const double length = DoublePointDistance(a, b);
    if (IsZero(length)) {
        return DoublePointDistance(P, a);
    }
    // The sign is the reverse of crossProduct: positive when P is right of A to B. With A (0,0), B
    // (1,0) and P (0,-1) the result is 1. The heights of A and B play no part.
    const double distance = ((P.X - A.X) * (B.Y - A.Y) - (P.Y - A.Y) * (B.X - A.X)) / length;
    // Overflow in the products leaves infinity or NaN; the distance to the middle of the segment
    // then serves as a rough but usable measure.
    if (!std::isfinite(distance)) {
        return DoublePointDistance(P, MidPoint(a, b));
    }
    return Absolute ? std::fabs(distance) : distance;
}

double PointToLineDistance3D(const TDoublePoint3D& P, const TDoublePoint3D& A, const TDoublePoint3D& B)
{
    const double length = Distance3D(A, B);
    if (IsZero(length)) {
        return Distance3D(P, A);
    }
    // The vector from A to P is crossed with the unit direction of the line; the length of that
    // product is the perpendicular distance. It has no sign, as a line in space has no sides.
    const double ux = (B.X - A.X) / length;
    const double uy = (B.Y - A.Y) / length;
    const double uz = (B.Z - A.Z) / length;
    const double vx = P.X - A.X;
    const double vy = P.Y - A.Y;
    const double vz = P.Z - A.Z;
    const double cx = vy * uz - vz * uy;
    const double cy = vz * ux - vx * uz;
    const double cz = vx * uy - vy * ux;
    const double distance = std::sqrt(cx * cx + cy * cy + cz * cz);
    if (!std::isfinite(distance)) {
        return Distance3D(P, {(A.X + B.X) / 2, (A.Y + B.Y) / 2, (A.Z + B.Z) / 2});
    }
    return distance;
}

double PointToSegmentDistance(const TDoublePoint& P, const TDoublePoint& A, const TDoublePoint& B, bool Unsigned)
{
    double distance;
    const double length = DoublePointDistance(A, B);
    if (IsZero(length)) {
        distance = DoublePointDistance(P, A);
    } else {
        const double ux = (B.X - A.X) / length;
        const double uy = (B.Y - A.Y) / length;
        // The position of the foot measured from A in units of length. Before 0 or past the length
        // the nearest point is an end, otherwise the perpendicular distance applies.
        const double t = (P.X - A.X) * ux + (P.Y - A.Y) * uy;
        if (t < 0) {
            distance = DoublePointDistance(P, A);
        } else if (t > length) {
            distance = DoublePointDistance(P, B);
        } else {
            distance = std::fabs((P.X - A.X) * uy - (P.Y - A.Y) * ux);
        }
    }
    if (!std::isfinite(distance)) {
        distance = DoublePointDistance(P, MidPoint(A, B));
    }
    // The signed form is negative left of A to B and positive on the right or on the line, also
    // when an end point is nearest.
    if (!Unsigned && !IsClockwiseTriangle(A, B, P)) {
        distance = -distance;
    }
    return distance;
}

double FlatPointToSegmentDistance(const TFlatPoint& P, const TFlatPoint& A, const TFlatPoint& B)
{
    return PointToSegmentDistance(P, A, B, true);
}

// High is the last index, not the count, so -1 stands for no points. In that case the result is
// UndefinedValue with index -1. Of equally near vertices the first wins.
double NearestVertexDistance(const TDoublePoint& P, const TDoublePoint* Points, int High, int* Index)
{
    double best = UndefinedValue;
    int bestIndex = -1;
    for (int i = 0; i <= High && Points; ++i) {
        const double d = DoublePointDistance(P, Points[i]);
        if (bestIndex < 0 || d < best) {
            best = d;
            bestIndex = i;
        }
    }
    if (Index) {
        *Index = bestIndex;
    }
    return best;
}

double PointToPolylinesDistance(const TDoublePoint& P, const TModelPointDynMatrix& Parts, int* PartIndex,
    int* ElementIndex, bool* IsVertex, bool Unsigned)
{
    // Elements whose squared distance clearly exceeds the best so far cannot
    // win and skip the exact measure; those near it take it, so the first
    // least distance still wins as the rule says.
    double best = UndefinedValue;
    // Infinity lets everything pass the filters until a first distance is known.
    double bound = Inf;
    int bestPart = -1;
    int bestElement = -1;
    bool bestIsVertex = false;
    for (int part = 0; part < Parts.size(); ++part) {
        const TDoublePoint* points = Parts[part].constData();
        const int n = static_cast<int>(Parts[part].size());
        for (int i = 0; i < n; ++i) {
            const double dx = points[i].X - P.X;
            const double dy = points[i].Y - P.Y;
            if (dx * dx + dy * dy > bound) {
                continue;
            }
            const double d = DoublePointDistance(P, points[i]);
            // The comparison is strict and vertices come before the segments of their part. A
            // point nearest to a vertex is therefore reported as that vertex and not as one of the
            // segments meeting there.
            if (d < best) {
                best = d;
                // The bound is kept slightly above the squared distance, so candidates that tie
                // with the best within rounding still get the exact comparison.
                bound = d * d * (1 + 1e-9);
                bestPart = part;
                bestElement = i;
                bestIsVertex = true;
            }
        }
        for (int i = 0; i + 1 < n; ++i) {
            if (segmentBeyond(P, points[i], points[i + 1], bound)) {
                continue;
            }
            const double d = PointToSegmentDistance(P, points[i], points[i + 1], true);
            if (d < best) {
                best = d;
                bound = d * d * (1 + 1e-9);
                bestPart = part;
                bestElement = i;
                bestIsVertex = false;
            }
        }
    }
    // The sign is settled once, for the winner only: negative left of the line's direction,
    // positive right of it.
    if (!Unsigned && bestPart >= 0) {
        const TModelPointDynArray& points = Parts[bestPart];
        const int n = static_cast<int>(points.size());
        const int i = bestElement;
        // A part with a single point has no direction and so keeps a positive distance.
        if (n > 1) {
            bool left;
            // The last vertex has only the segment before it. An inner vertex needs the corner
            // test, since the two segments can disagree about the side. The first vertex and a
            // winning segment use the segment that starts at index i.
            if (bestIsVertex && i > 0 && i == n - 1) {
                left = IsLeftOrOnLine(points[i - 1], points[i], P);
            } else if (bestIsVertex && i > 0) {
                left = IsLeftOfCorner(P, points[i - 1], points[i], points[i + 1]);
            } else {
                left = IsLeftOrOnLine(points[i], points[i + 1], P);
            }
            if (left) {
                best = -best;
            }
        }
    }
    if (PartIndex) {
        *PartIndex = bestPart;
    }
    if (ElementIndex) {
        *ElementIndex = bestElement;
    }
    if (IsVertex) {
        *IsVertex = bestIsVertex;
    }
    return best;
}

// Inside the polygons, holes excluded by parity, the result is InsideValue and the indices stay
// -1. Outside, it is the distance to the nearest vertex or edge, with the index of the vertex or
// of the edge's first point.
double PointToPolygonsDistance(const TDoublePoint& P, const TModelPointDynMatrix& Rings, int* PartIndex,
    int* ElementIndex, bool* IsVertex, double InsideValue)
{
    double best = UndefinedValue;
    int bestPart = -1;
    int bestElement = -1;
    bool bestIsVertex = false;
    const bool inside = PointInPolygons(P, Rings);
    if (inside) {
        best = InsideValue;
    } else {
        for (int part = 0; part < Rings.size(); ++part) {
            const TModelPointDynArray& points = Rings[part];
            const int n = static_cast<int>(points.size());
            for (int i = 0; i < n; ++i) {
                double d = DoublePointDistance(P, points[i]);
                if (d < best) {
                    best = d;
                    bestPart = part;
                    bestElement = i;
                    bestIsVertex = true;
                }
                // The modulo adds the closing edge from the last point to the first. Testing the
                // vertex before its edge with a strict comparison prefers the vertex when both are
                // equally near.
                d = PointToSegmentDistance(P, points[i], points[(i + 1) % n], true);
                if (d < best) {
                    best = d;
                    bestPart = part;
                    bestElement = i;
                    bestIsVertex = false;
                }
            }
        }
    }
    if (PartIndex) {
        *PartIndex = bestPart;
    }
    if (ElementIndex) {
        *ElementIndex = bestElement;
    }
    if (IsVertex) {
        *IsVertex = bestIsVertex;
    }
    return best;
}

double PointToPolygonsDistance(const TDoublePoint& P, const TModelPointDynMatrix& Rings, double InsideValue)
{
    return PointToPolygonsDistance(P, Rings, nullptr, nullptr, nullptr, InsideValue);
}

double FlatRectDistance(const TFlatPoint& P, const TFlatRect& R, double InsideValue)
{
    // The border counts as inside and returns InsideValue as well, not 0.
    if (PointInFlatRect(P, R)) {
        return InsideValue;
    }
    const auto corners = DoubleRectCorners(R);
    double best = UndefinedValue;
    for (int i = 0; i < 4; ++i) {
        best = std::min(best, FlatPointToSegmentDistance(P, corners[i], corners[(i + 1) % 4]));
    }
    return best;
}

double ModelRectToPointDistance(const TModelPoint& P, const TModelRect& R, double InsideValue)
{
    return FlatRectDistance(P, R, InsideValue);
}

double FlatRectToPointDistance(const TFlatRect& R, const TFlatPoint& P, double InsideValue)
{
    return FlatRectDistance(P, R, InsideValue);
}

double ModelRectDistance(const TModelRect& R, const TModelPoint& P, double InsideValue)
{
    return FlatRectDistance(P, R, InsideValue);
}

bool ProjectPointToSegmentEx(const TDoublePoint& P, const TDoublePoint& A, const TDoublePoint& B,
    TDoublePoint* AlongOffset, double MaxDistance, TDoublePoint& Foot, bool Clamp)
{
    // The point is turned into a frame whose first axis runs from A to B. Equal end points have no
    // direction and VectorAngle gives 0, so the frame then follows the X axis.
    const double theta = VectorAngle(A, B);
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    const double dx = P.X - A.X;
    const double dy = P.Y - A.Y;
    const double along = dx * c + dy * s;
    const double across = -dx * s + dy * c;
    // Written before clamping and whether or not the distance fits. The second part is positive
    // right of A to B: for A (0,0), B (10,0) and P (3,-2) the pair is (3, 2).
    if (AlongOffset) {
        *AlongOffset = {along, -across};
    }
    TDoublePoint foot;
    if (Clamp && along < 0) {
        foot = A;
    } else if (Clamp && along > DoublePointDistance(A, B)) {
        foot = B;
    } else {
        foot = PolarPoint(A, theta, along);
    }
    if (DoublePointDistance(P, foot) <= MaxDistance) {
        Foot = foot;
        return true;
    }
    // On failure Foot is overwritten with the undefined point, so a caller cannot keep its earlier
    // value by ignoring the result.
    Foot = UndefinedPoint;
    return false;
}

bool ProjectPointOntoLine(const TDoublePoint& P, const TDoublePoint& A, const TDoublePoint& B,
    TDoublePoint* AlongOffset, double MaxDistance, TDoublePoint& Foot)
{
    // Without clamping the foot may lie anywhere on the infinite line through A and B.
    return ProjectPointToSegmentEx(P, A, B, AlongOffset, MaxDistance, Foot, false);
}

bool ProjectPointOntoSegment(const TDoublePoint& P, const TDoublePoint& A, const TDoublePoint& B, TDoublePoint& Foot,
    TDoublePoint* AlongOffset, double MaxDistance)
{
    return ProjectPointToSegmentEx(P, A, B, AlongOffset, MaxDistance, Foot, true);
}

bool ProjectPointOntoSegment(const TDoublePoint& P, const TDoubleSegment& Segment, TDoublePoint& Foot,
    TDoublePoint* AlongOffset, double MaxDistance)
{
    return ProjectPointToSegmentEx(P, Segment[0], Segment[1], AlongOffset, MaxDistance, Foot, true);
}

// Returns 0 for no snap, 1 for an end and 2 for a point along the segment. An end within the
// tolerance wins even if the foot is nearer: on (0,0)-(10,0) with tolerance 1, the point (0.5,
// 0.1) snaps to (0,0).
int SnapPointToSegmentEx(const TDoublePoint& P, const TDoubleSegment& Segment, TDoublePoint* Snapped, bool AllowEnds,
    double* Distance, double Tolerance)
{
    double best = UndefinedValue;
    int result = 0;
    TDoublePoint snapped {};
    if (AllowEnds) {
        for (const TDoublePoint& end : Segment) {
            const double d = DoublePointDistance(P, end);
            // The first end in reach is taken and the second replaces it only when it is nearer.
            if (d <= Tolerance && (result == 0 || d < best)) {
                result = 1;
                snapped = end;
                best = d;
            }
        }
    }
    if (result == 0) {
        TDoublePoint foot;
        // UndefinedValue serves as an open distance limit here; the real tolerance is tested right
        // after, so that the distance is at hand for the output.
        ProjectPointToSegmentEx(P, Segment[0], Segment[1], nullptr, UndefinedValue, foot, true);
        const double d = DoublePointDistance(P, foot);
        if (d <= Tolerance) {
            result = 2;
            snapped = foot;
            best = d;
        }
    }
    // Distance is written in all cases and holds UndefinedValue when nothing was in reach, while
    // Snapped keeps its former value then.
    if (Distance) {
        *Distance = best;
    }
    if (Snapped && result != 0) {
        *Snapped = snapped;
    }
    return result;
}

bool SnapPointToSegment(const TDoublePoint& P, const TDoubleSegment& Segment, TDoublePoint* Snapped, bool AllowEnds,
    double* Distance, double Tolerance)
{
    return SnapPointToSegmentEx(P, Segment, Snapped, AllowEnds, Distance, Tolerance) != 0;
}

bool SnapPointToCircle(
    const TDoublePoint& P, const TDoubleCircle& Circle, TDoublePoint* Snapped, double* Deviation, double Tolerance)
{
    const double r = DoublePointDistance(P, Circle.Centre);
    const double deviation = std::fabs(r - Circle.Radius);
    // The deviation is reported before the tolerance test, so it is available to the caller on
    // failure, too.
    if (Deviation) {
        *Deviation = deviation;
    }
    // Written as a negation so that a NaN deviation fails.
    if (!(deviation <= Tolerance)) {
        return false;
    }
    if (Snapped) {
        TDoublePoint point = Circle.Centre;
        // A point exactly at the centre has no direction towards the circle, so the centre itself
        // is returned. This is reached only when the radius is within the tolerance.
        if (r > 0) {
            point = {Circle.Centre.X + Circle.Radius * (P.X - Circle.Centre.X) / r,
                Circle.Centre.Y + Circle.Radius * (P.Y - Circle.Centre.Y) / r};
        }
        *Snapped = std::isfinite(point.X) && std::isfinite(point.Y) ? point : Circle.Centre;
    }
    return true;
}

// Turns P about Centre to the nearest multiple of the step and keeps its distance. It tries the
// candidates round the circle: with a step of 90 degrees a point at 50 degrees moves to 90. P
// stays as it was when the step is not positive or the radius is not finite.
void SnapToAngleStep(const TDoublePoint& Centre, TDoublePoint& P, double StepDegrees)
{
    if (!(StepDegrees > 0)) {
        return;
    }
    // The smallest step of 0.001 degree bounds the loop at about 360000 candidates.
    const double step = std::max(StepDegrees, MinSnapStepDegrees) * Pi / 180;
    const double r = DoublePointDistance(P, Centre);
    if (!std::isfinite(r)) {
        return;
    }
    TDoublePoint result = PolarPoint(Centre, 0, r);
    // Candidate distances are compared with the radius at first, so the point at angle 0 remains
    // the answer if no candidate comes nearer than that.
    double best = r;
    for (int k = 0; k * step < TwoPi; ++k) {
        const TDoublePoint candidate = PolarPoint(Centre, k * step, r);
        const double d = DoublePointDistance(P, candidate);
        if (d < best) {
            best = d;
            result = candidate;
        }
    }
    P = result;
}

void SnapToRelativeAngleStep(
    const TDoublePoint& Previous, const TDoublePoint& Centre, TDoublePoint& P, bool AllowReverse, double StepDegrees)
{
    if (!(StepDegrees > 0)) {
        return;
    }
    const double step = std::max(StepDegrees, MinSnapStepDegrees) * Pi / 180;
    const double r = DoublePointDistance(P, Centre);
    // Angles are counted from the direction in which Previous leads to Centre, so k = 0 continues
    // straight on.
    const double beta = VectorAngle(Previous, Centre);
    if (!std::isfinite(r) || IsUndefinedValue(beta)) {
        return;
    }
    TDoublePoint result = PolarPoint(Centre, 0, r);
    double best = std::numeric_limits<double>::infinity();
    for (int k = 0; k * step < TwoPi; ++k) {
        const double alpha = k * step;
        // Half a turn leads straight back towards Previous. Unless that is allowed, candidates
        // within 0.001 radian of it are passed over.
        if (!AllowReverse && std::fabs(alpha - Pi) <= 0.001) {
            continue;
        }
        const TDoublePoint candidate = PolarPoint(Centre, beta + alpha, r);
        const double d = DoublePointDistance(P, candidate);
        if (d < best) {
            best = d;
            result = candidate;
        }
    }
    P = result;
}

void CountRayCrossing(const TDoublePoint& A, const TDoublePoint& B, const TDoublePoint& P, int& Count)
{
    // A vertex exactly at the ray's height counts as above it. An edge thus counts only if its
    // ends fall on different sides, so a vertex on the ray is not counted twice and horizontal
    // edges drop out.
    if ((A.Y >= P.Y) == (B.Y >= P.Y)) {
        return;
    }
    // The edge straddles the ray's height, so its height difference is never
    // zero and the fraction below lies in [0, 1]. An edge that straddles it by
    // less than 1e-12 still counts: skipping it would break the parity of the
    // ring (a flattened curve ends that close to where it started).
    const double x = A.X + (A.Y - P.Y) * (B.X - A.X) / (A.Y - B.Y);
    // The ray runs from P towards smaller X, so only crossings strictly left of P count.
    if (x < P.X) {
        ++Count;
    }
}

// Counts crossings over all rings of a packed set. Points moves on by the size of each part, and a
// negative count is taken as an empty part.
int PointInRingArraysCount(const TDoublePoint& P, const TDoublePoint* Points, const std::int32_t* Counts, int PartCount)
{
    if (!Points || !Counts) {
        return 0;
    }
    int crossings = 0;
    for (int part = 0; part < PartCount; ++part) {
        crossings += ringCrossings(P, Points, Counts[part]);
        Points += std::max(Counts[part], 0);
    }
    return crossings;
}

bool PointInRingArrays(const TDoublePoint& P, const TDoublePoint* Points, const std::int32_t* Counts, int PartCount)
{
    // The even-odd rule: a point in a hole crosses the outer ring and the hole's ring and comes
    // out even, that is outside, however the rings are oriented.
    return PointInRingArraysCount(P, Points, Counts, PartCount) % 2 == 1;
}

int PolygonsCrossingCount(const TDoublePoint& P, const TModelPointDynMatrix& Rings)
{
    int crossings = 0;
    for (const TModelPointDynArray& ring : Rings) {
        crossings += ringCrossings(P, ring.constData(), static_cast<int>(ring.size()));
    }
    return crossings;
}

bool PointInPolygons(const TDoublePoint& P, const TModelPointDynMatrix& Rings)
{
    return PolygonsCrossingCount(P, Rings) % 2 == 1;
}

double PolylinesLength(const TModelPointDynMatrix& Parts)
{
    double length = 0;
    for (const TModelPointDynArray& part : Parts) {
        for (qsizetype i = 0; i + 1 < part.size(); ++i) {
            length += DoublePointDistance(part[i], part[i + 1]);
        }
    }
    return length;
}

// Points and Heights must advance together, or the heights of one part would be applied to the
// points of another.
double PolylinesLength3D(const TDoublePoint* Points, const double* Heights, const std::int32_t* Counts, int PartCount)
{
    double length = 0;
    for (int part = 0; part < PartCount; ++part) {
        const int n = std::max(Counts[part], 0);
        length += chainLength3D(Points, Heights, n, false);
        Points += n;
        Heights += n;
    }
    return length;
}

double PolylineLength3D(const TDoublePoint* Points, const double* Heights, int Count)
{
    return chainLength3D(Points, Heights, Count, false);
}

double RingsPerimeter(const TModelPointDynMatrix& Rings)
{
    double length = 0;
    for (const TModelPointDynArray& ring : Rings) {
        const qsizetype n = ring.size();
        // A single point has no perimeter. Two points are measured there and back.
        if (n < 2) {
            continue;
        }
        for (qsizetype i = 0; i < n; ++i) {
            length += DoublePointDistance(ring[i], ring[(i + 1) % n]);
        }
    }
    return length;
}

double RingsPerimeter3D(const TDoublePoint* Points, const double* Heights, const std::int32_t* Counts, int PartCount)
{
    double length = 0;
    for (int part = 0; part < PartCount; ++part) {
        const int n = std::max(Counts[part], 0);
        length += chainLength3D(Points, Heights, n, true);
        Points += n;
        Heights += n;
    }
    return length;
}

double RingPerimeter3D(const TDoublePoint* Points, const double* Heights, int Count)
{
    return chainLength3D(Points, Heights, Count, true);
}

// The ring areas are added with their signs, clockwise positive, so a hole subtracts only if it
// runs against its outer ring: 10 and -3 give 7.
double RingsArea(const TModelPointDynMatrix& Rings, bool Absolute)
{
    double area = 0;
    for (const TModelPointDynArray& ring : Rings) {
        if (ring.size() >= 3) {
            area += signedRingArea(ring.constData(), static_cast<int>(ring.size()));
        }
    }
    // The absolute value is taken of the sum, not of each ring, which would add the holes.
    return Absolute ? std::fabs(area) : area;
}

double RingsSignedArea(const TDoublePoint* Points, const std::int32_t* Counts, int PartCount, bool Absolute)
{
    double area = 0;
    for (int part = 0; part < PartCount; ++part) {
        const int n = std::max(Counts[part], 0);
        if (n > 0) {
            area += signedRingArea(Points, n);
        }
        Points += n;
    }
    return Absolute ? std::fabs(area) : area;
}

bool SegmentsCross(const TDoublePoint& A, const TDoublePoint& B, const TDoublePoint& C, const TDoublePoint& D)
{
    // Each segment must have its ends strictly on both sides of the other. Touching at an end, or
    // lying on one line, makes a product 0 and does not count as crossing.
    return sideOf(A, B, C) * sideOf(A, B, D) < 0 && sideOf(C, D, A) * sideOf(C, D, B) < 0;
}

bool SegmentCrossesPolylines(const TDoublePoint& A, const TDoublePoint& B, const TDoublePoint* Points, bool Closed,
    int PartCount, const std::int32_t* Counts)
{
    for (int part = 0; part < PartCount; ++part) {
        const int n = std::max(Counts[part], 0);
        // Closed adds the edge from the last point of a part to its first; otherwise the parts are
        // open lines.
        if (segmentCrossesChain(A, B, Points, n, Closed)) {
            return true;
        }
        Points += n;
    }
    return false;
}

bool SegmentCrossesRings(const TDoublePoint& A, const TDoublePoint& B, const TModelPointDynMatrix& Rings, bool Closed)
{
    for (const TModelPointDynArray& ring : Rings) {
        if (segmentCrossesChain(A, B, ring.constData(), static_cast<int>(ring.size()), Closed)) {
            return true;
        }
    }
    return false;
}

// Tests the segments of the first set against the second until a crossing is found, so the cost
// grows with the product of both sizes. A shape that lies entirely inside another has no crossing
// and gives false.
bool PolylineSetsCross(const TDoublePoint* Points1, const std::int32_t* Counts1, int PartCount1, bool Closed1,
    const TDoublePoint* Points2, const std::int32_t* Counts2, int PartCount2, bool Closed2)
{
    for (int part = 0; part < PartCount1; ++part) {
        const int n = std::max(Counts1[part], 0);
        auto crossesSecond = [&](const TDoublePoint& a, const TDoublePoint& b) {
            return SegmentCrossesPolylines(a, b, Points2, Closed2, PartCount2, Counts2);
        };
        for (int i = 0; i + 1 < n; ++i) {
            if (crossesSecond(Points1[i], Points1[i + 1])) {
                return true;
            }
        }
        if (Closed1 && n >= 1 && crossesSecond(Points1[n - 1], Points1[0])) {
            return true;
        }
        Points1 += n;
    }
    return false;
}

// Returns radians counted from the positive X axis, from -pi to pi, or from 0 upwards when
// ZeroTo2Pi is set. A zero vector gives 0, and a NaN component gives UndefinedValue, for which
// callers can test.
double VectorAngleOf(const TDoublePoint& V, bool ZeroTo2Pi)
{
    if (std::isnan(V.X) || std::isnan(V.Y)) {
        return UndefinedValue;
    }
    if (V.X == 0 && V.Y == 0) {
        return 0;
    }
    double angle = std::atan2(V.Y, V.X);
    if (!std::isfinite(angle)) {
        return 0;
    }
    if (ZeroTo2Pi && angle < 0) {
        angle += TwoPi;
    }
    return angle;
}

double VectorAngle(const TDoublePoint& A, const TDoublePoint& B, bool ZeroTo2Pi)
{
    if (std::isnan(A.X) || std::isnan(A.Y) || std::isnan(B.X) || std::isnan(B.Y)) {
        return UndefinedValue;
    }
    return VectorAngleOf(VectorFromTo(A, B), ZeroTo2Pi);
}

// Orders directions by the turn from U to V without trigonometry. It rises with the angle: 0 for
// the same direction, 0.5 at 45 degrees, 1 at a left right-angle, 2 at half a turn; right turns
// run from 0 to -2. It is a measure for sorting, not an angle.
double PseudoAngle(const TDoublePoint& U, const TDoublePoint& V)
{
    const double lengths = (U.X * U.X + U.Y * U.Y) * (V.X * V.X + V.Y * V.Y);
    // A vector without length has no direction; a NaN here would break the
    // orderings built on this measure.
    if (!(lengths > 0)) {
        return 0;
    }
    const double dot = U.X * V.X + U.Y * V.Y;
    const double cross = U.X * V.Y - V.X * U.Y;
    // The squared cosine of the angle between the vectors. It loses the sign of the cosine, so dot
    // and cross pick the quadrant below.
    const double c2 = dot * dot / lengths;
    if (cross >= 0) {
        return dot >= 0 ? 1 - c2 : 1 + c2;
    }
    return dot >= 0 ? c2 - 1 : -1 - c2;
}

TDoublePoint PolarPoint(const TDoublePoint& Src, double Angle, double Distance)
{
    return {Src.X + Distance * std::cos(Angle), Src.Y + Distance * std::sin(Angle)};
}

// This overload takes the distance before the angle, the reverse of the one that returns the
// point. Both are plain doubles, so the compiler does not notice a swap.
void PolarPoint(const TDoublePoint& Src, TDoublePoint& Dst, double Distance, double Angle)
{
    Dst = PolarPoint(Src, Angle, Distance);
}

TDoublePoint PolarOffset(const TDoublePoint& Src, double Distance, double Angle)
{
    return PolarPoint(Src, Angle, Distance);
}

void RotatePointAround(TDoublePoint& P, const TDoublePoint& Centre, double Angle)
{
    const double c = std::cos(Angle);
    const double s = std::sin(Angle);
    // The offsets are taken before P is written, because both new coordinates need both old ones.
    // Positive angles turn counterclockwise with Y up.
    const double dx = P.X - Centre.X;
    const double dy = P.Y - Centre.Y;
    P = {Centre.X + dx * c - dy * s, Centre.Y + dx * s + dy * c};
}

void RotatePoint(TDoublePoint& P, double Angle)
{
    RotatePointAround(P, {0, 0}, Angle);
}

void ReduceAngle(double& A)
{
    // fmod keeps whole turns exact where A - floor(A / 2 pi) * 2 pi would leave
    // a huge angle far outside the range.
    if (A >= TwoPi || A <= -TwoPi) {
        // The remainder keeps the sign of A and lies within one turn of 0, so the loops in the two
        // callers need at most a step or so.
        A = std::fmod(A, TwoPi);
    }
}

double NormalizeAngle2Pi(double A)
{
    // The undefined mark is a number and would be folded into the range like an ordinary angle,
    // losing its meaning, so it passes through.
    if (IsUndefinedValue(A) || !std::isfinite(A)) {
        return A;
    }
    ReduceAngle(A);
    while (A >= TwoPi) {
        A -= TwoPi;
    }
    while (A < 0) {
        A += TwoPi;
    }
    // A tiny negative angle plus a whole turn rounds to the turn itself.
    return A >= TwoPi ? 0 : A;
}

double NormalizeAnglePi(double A)
{
    if (IsUndefinedValue(A) || !std::isfinite(A)) {
        return A;
    }
    ReduceAngle(A);
    // The result lies above -pi and up to pi; half a turn is written as +pi.
    while (A <= -Pi) {
        A += TwoPi;
    }
    while (A > Pi) {
        A -= TwoPi;
    }
    return A;
}

// Changes R to the proportion width : height = B : A. Anchor is the dragged handle, numbered
// clockwise from the left top as in HandlePoint, and the opposite side stays put; -1 keeps the
// centre. Other values leave R alone.
void FitRectToAspect(TDoubleRect& R, int Anchor, double A, double B)
{
    if (A == 0) {
        A = 1e-33;
    }
    const double k = std::fabs(B / A);
    const double w = std::fabs(R.Right - R.Left);
    const double h = std::fabs(R.Top - R.Bottom);
    double fittedHeight = w / k;
    if (fittedHeight == 0) {
        fittedHeight = 1e-33;
    }
    const double fittedWidth = k * h;
    // Rearranged, this asks whether the rectangle is wider than the wanted proportion. Then the
    // height is enlarged to suit the width, otherwise the width to suit the height. A 4 by 1
    // rectangle with k = 2 becomes 4 by 2.
    const bool wide = k >= std::fabs(fittedWidth / fittedHeight);
    switch (Anchor) {
    case -1: {
        // The sum of width and height is kept: 4 by 1 with k = 2 becomes 10/3 by 5/3, both adding
        // up to 5.
        const double h2 = (w + h) / (k + 1) / 2;
        const double w2 = k * h2;
        const TDoublePoint c = DoubleRectCenter(R);
        R.Left = c.X - w2;
        R.Right = c.X + w2;
        R.Bottom = c.Y - h2;
        R.Top = c.Y + h2;
        break;
    }
    // The four corner handles differ only in which two edges may move; the corner opposite the
    // handle stays fixed.
    case 0:
        if (wide) {
            R.Top = R.Bottom + fittedHeight;
        } else {
            R.Left = R.Right - fittedWidth;
        }
        break;
    case 2:
        if (wide) {
            R.Top = R.Bottom + fittedHeight;
        } else {
            R.Right = R.Left + fittedWidth;
        }
        break;
    case 4:
        if (wide) {
            R.Bottom = R.Top - fittedHeight;
        } else {
            R.Right = R.Left + fittedWidth;
        }
        break;
    case 6:
        if (wide) {
            R.Bottom = R.Top - fittedHeight;
        } else {
            R.Left = R.Right - fittedWidth;
        }
        break;
    // A handle on the top or bottom edge keeps the height. The width follows it and is spread
    // evenly about the old middle.
    case 1:
    case 5:
        R.Left = (R.Left + R.Right - fittedWidth) / 2;
        R.Right = R.Left + fittedWidth;
        break;
    // The counterpart for the side handles: the width is kept and the height is centred.
    case 3:
    case 7:
        R.Bottom = (R.Bottom + R.Top - fittedHeight) / 2;
        R.Top = R.Bottom + fittedHeight;
        break;
    default:
        break;
    }
}

void FitIntRectToAspect(TRect& R, int Anchor, double A, double B)
{
    // The centred mode -1 is not offered for device rectangles; such a call leaves R as it is.
    if (Anchor < 0 || Anchor > 7) {
        return;
    }
    // The same handle seen with the Y axis pointing up.
    static constexpr int flipped[8] = {6, 5, 4, 3, 2, 1, 0, 7};
    // Top and Bottom change places, so that the larger device Y becomes Top and the rectangle is
    // not inverted for FitRectToAspect. The end of the function swaps them back.
    TDoubleRect r {double(R.Left), double(R.Bottom), double(R.Right), double(R.Top)};
    FitRectToAspect(r, flipped[Anchor], A, B);
    auto toInt = [](double v) { return static_cast<std::int32_t>(std::nearbyint(v)); };
    R.Left = toInt(r.Left);
    R.Right = toInt(r.Right);
    R.Top = toInt(r.Bottom);
    R.Bottom = toInt(r.Top);
}

// ---------------------------------------------------------------------------
// Cubic curves, flattening and integration

namespace {

// The 61-point Kronrod rule and its 30-point Gauss rule on [-1, 1] (QUADPACK
// QK61): positive nodes only, the odd ones (0-based) being the Gauss nodes and
// the last the centre.
constexpr double KronrodNodes[31] = {0.999484410050490637571325895705811, 0.996893484074649540271630050918695,
    0.991630996870404594858628366109486, 0.983668123279747209970032581605663, 0.973116322501126268374693868423707,
    0.960021864968307512216871025581798, 0.944374444748559979415831324037439, 0.926200047429274325879324277080474,
    0.905573307699907798546522558925958, 0.882560535792052681543116462530226, 0.857205233546061098958658510658944,
    0.829565762382768397442898119732502, 0.799727835821839083013668942322683, 0.767777432104826194917977340974503,
    0.733790062453226804726171131369528, 0.697850494793315796932292388026640, 0.660061064126626961370053668149271,
    0.620526182989242861140477556431189, 0.579345235826361691756024932172540, 0.536624148142019899264169793311073,
    0.492480467861778574993693061207709, 0.447033769538089176780609900322854, 0.400401254830394392535476211542661,
    0.352704725530878113471037207089374, 0.304073202273625077372677107199257, 0.254636926167889846439805129817805,
    0.204525116682309891438957671002025, 0.153869913608583546963794672743256, 0.102806937966737030147096751318001,
    0.051471842555317695833025213166723, 0.000000000000000000000000000000000};

// In the order of the nodes. Each weight but the last serves both the positive node and its mirror
// image; the last belongs to the centre alone.
constexpr double KronrodWeights[31] = {0.001389013698677007624551591226760, 0.003890461127099884051267201844516,
    0.006630703915931292173319826369750, 0.009273279659517763428441146892024, 0.011823015253496341742232898853251,
    0.014369729507045804812451432443580, 0.016920889189053272627572289420322, 0.019414141193942381173408951050128,
    0.021828035821609192297167485738339, 0.024191162078080601365686370725232, 0.026509954882333101610601709335075,
    0.028754048765041292843978785354334, 0.030907257562387762472884252943092, 0.032981447057483726031814191016854,
    0.034979338028060024137499670731468, 0.036882364651821229223911065617136, 0.038678945624727592950348651532281,
    0.040374538951535959111995279752468, 0.041969810215164246147147541285970, 0.043452539701356069316831728117073,
    0.044814800133162663192355551616723, 0.046059238271006988116271735559374, 0.047185546569299153945261478181099,
    0.048185861757087129140779492298305, 0.049055434555029778887528165367238, 0.049795683427074206357811569379942,
    0.050405921402782346840893085653585, 0.050881795898749606492297473049805, 0.051221547849258772170656282604944,
    0.051426128537459025933862879215781, 0.051494729429451567558340433647099};

// Entry j / 2 belongs to Kronrod node j for odd j, so the Gauss estimate reuses function values
// already computed.
constexpr double GaussWeights[15]
    = {0.007968192496166605615465883474674, 0.018466468311090959142302131912047, 0.028784707883323369349719179611292,
        0.038799192569627049596801936446348, 0.048402672830594052902938140422808, 0.057493156217619066481721689402056,
        0.065974229882180495128128515115962, 0.073755974737705206268243850022191, 0.080755895229420215354694938460530,
        0.086899787201082979802387530715126, 0.092122522237786128717632707087619, 0.096368737174644259639468626351810,
        0.099593420586795267062780282103569, 0.101762389748405504596428952168554, 0.102852652893558840341285636705415};

// One subinterval with its estimate. The rows in the adaptive loop together cover the whole
// interval without overlap.
struct QuadratureRow
{
    double Error;
    double Value;
    double A;
    double B;
};

// One QK61 estimate on [a, b]; the error is the plain difference of the two rules.
template<class F> QuadratureRow evaluateQK61(const F& f, double a, double b)
{
    const double centre = (a + b) / 2;
    const double half = (b - a) / 2;
    // The centre is a node of the 61-point rule only; the 30-point Gauss rule has an even number
    // of nodes and none there.
    double kronrod = KronrodWeights[30] * f(centre);
    double gauss = 0;
    for (int j = 0; j < 30; ++j) {
        const double dx = half * KronrodNodes[j];
        const double sum = f(centre - dx) + f(centre + dx);
        kronrod += KronrodWeights[j] * sum;
        if (j % 2 == 1) {
            gauss += GaussWeights[j / 2] * sum;
        }
    }
    // The rules are defined on -1 to 1, so half the interval length scales the sums. With b below
    // a it is negative and the integral changes sign.
    kronrod *= half;
    gauss *= half;
    return {std::fabs(kronrod - gauss), kronrod, a, b};
}

// Limit is the greatest number of subintervals, each costing 61 calls of f. The value is set
// whether or not the tolerance is reached; the return value tells which.
template<class F> bool adaptiveGaussKronrod(const F& f, double& value, int limit, double a, double b, double tolerance)
{
    limit = std::max(limit, 1);
    const QuadratureRow first = evaluateQK61(f, a, b);
    if (first.Error < tolerance || limit == 1) {
        value = first.Value;
        return first.Error < tolerance;
    }
    const auto lessError = [](const QuadratureRow& x, const QuadratureRow& y) { return x.Error < y.Error; };
    std::vector<QuadratureRow> rows;
    rows.reserve(size_t(limit));
    rows.push_back(first);
    double total = first.Error;
    for (int j = 1; j < limit && !(total < tolerance); ++j) {
        // The heap keeps the row with the largest error at the front. Splitting that one first
        // spends the evaluations where the estimate is poorest.
        std::pop_heap(rows.begin(), rows.end(), lessError);
        const QuadratureRow worst = rows.back();
        rows.pop_back();
        // The row's error leaves the total before its two halves add theirs, so the total stays
        // the sum over the rows in the heap.
        total -= worst.Error;
        const double middle = (worst.A + worst.B) / 2;
        for (const QuadratureRow& half : {evaluateQK61(f, worst.A, middle), evaluateQK61(f, middle, worst.B)}) {
            total += half.Error;
            rows.push_back(half);
            std::push_heap(rows.begin(), rows.end(), lessError);
        }
    }
    // The result is summed from the final rows, so no corrections pile up while intervals are
    // being replaced.
    value = 0;
    for (const QuadratureRow& row : rows) {
        value += row.Value;
    }
    return total < tolerance;
}

bool insideUnitInterval(double t)
{
    return t >= 0 && t <= 1;
}

// Visits the cubic segments and straight edges of a Bezier chain in order.
template<class Cubic, class Straight>
void forEachChainSegment(const TDoublePoint* p, int count, bool closed, Cubic cubic, Straight straight)
{
    if (count <= 0) {
        return;
    }
    // Neighbouring cubics share their end point, so k cubics take 3k + 1 points: 7 points make 2
    // cubics.
    const int cubics = (count - 1) / 3;
    for (int k = 0; k < cubics; ++k) {
        cubic(MakeBezierSegment(p[3 * k], p[3 * k + 1], p[3 * k + 2], p[3 * k + 3]));
    }
    const int last = 3 * cubics;
    // Three points left are a start and two control points, and the first point of the chain
    // completes the closing cubic. With 6 points, points 3, 4, 5 and 0 form the second one.
    if (closed && count - last == 3) {
        cubic(MakeBezierSegment(p[last], p[last + 1], p[last + 2], p[0]));
        return;
    }
    // Points that do not complete a cubic are joined by straight edges.
    for (int i = last; i + 1 < count; ++i) {
        straight(p[i], p[i + 1]);
    }
    if (closed) {
        straight(p[count - 1], p[0]);
    }
}

// The spans being flattened and the refinement rule they share.
class SpanFlattener
{
public:
    // Only the coefficient pointers are kept, so the arrays must outlive the object.
    SpanFlattener(
        int n, const TCubicCoefficients* x, const TCubicCoefficients* y, const TCubicCoefficients* z, double tolerance)
        : m_x(x)
        , m_y(y)
        , m_z(z)
        , m_tolerance(tolerance)
    {
        // Without a tolerance, a thousandth of the larger side of the curves' common bounds is
        // used: a curve 200 by 50 gets 0.2.
        if (m_tolerance <= 0) {
            TModelRect bounds = EmptyModelRect;
            for (int i = 0; i < n; ++i) {
                bounds = UnionDoubleRects(bounds, PolynomialCurveBounds(x[i], y[i]));
            }
            m_tolerance = std::max(bounds.Right - bounds.Left, bounds.Top - bounds.Bottom) / 1000;
        }
    }

    // A null m_z marks a plane curve, whose points get Z 0.
    TDoublePoint3D eval(int span, double t) const
    {
        return m_z ? EvalPolynomialCurve3D(m_x[span], m_y[span], m_z[span], t)
                   : EvalPolynomialCurve2D(m_x[span], m_y[span], t);
    }

    // The pieces a span starts with: split at its inflection when it has one.
    template<class Add> void startSpan(int span, Add add) const
    {
        const TDoublePoint3D start = eval(span, 0);
        const TDoublePoint3D finish = eval(span, 1);
        double inflection = 0;
        // The split test looks only at the middle of a piece. On a symmetric S-curve that point
        // lies on the chord, and the curve would pass as straight; cutting at the inflection
        // prevents this.
        if (FindInflection(m_x[span], m_y[span], inflection)) {
            const TDoublePoint3D turn = eval(span, inflection);
            add(TDoublePoint3DPolynomSegment {span, 0, inflection, start, turn});
            add(TDoublePoint3DPolynomSegment {span, inflection, 1, turn, finish});
        } else {
            add(TDoublePoint3DPolynomSegment {span, 0, 1, start, finish});
        }
    }

    // True with the midpoint M when the piece deviates from its chord by more than the tolerance.
    bool split(const TDoublePoint3DPolynomSegment& s, double& middle, TDoublePoint3D& m) const
    {
        middle = (s.T0 + s.T1) / 2;
        if (!(middle > s.T0 && middle < s.T1)) {
            // The parameter cannot be halved any further.
            return false;
        }
        m = eval(s.Span, middle);
        // Only the distance at the middle parameter is measured, against the infinite line through
        // the ends; with coinciding ends it is the distance to that point.
        const double deviation = m_z ? PointToLineDistance3D(m, s.Start, s.Finish) : planarDeviation(m, s);
        // A deviation below what the coordinates resolve (the library's
        // sameness of doubles) is no deviation: refining it would never end.
        const double scale = std::max({std::fabs(m.X), std::fabs(m.Y), std::fabs(m.Z), 1.0});
        return deviation != 0 && deviation > m_tolerance && deviation > scale * Resolution && std::isfinite(deviation);
    }

private:
    // PointToLineDistance3 made absolute, with a plain root where no overflow threatens.
    static double planarDeviation(const TDoublePoint3D& m, const TDoublePoint3DPolynomSegment& s)
    {
        const double ex = s.Finish.X - s.Start.X;
        const double ey = s.Finish.Y - s.Start.Y;
        const double length = std::sqrt(ex * ex + ey * ey);
        // The quick form covers the normal case; a chord without length and overflow go to the
        // full function, which handles both.
        if (std::isfinite(length) && !IsZero(length)) {
            const double deviation = std::fabs((m.X - s.Start.X) * ey - (m.Y - s.Start.Y) * ex) / length;
            if (std::isfinite(deviation)) {
                return deviation;
            }
        }
        return PointToLineDistance3({m.X, m.Y}, s.Start, s.Finish, /*Absolute=*/true);
    }

    const TCubicCoefficients* m_x;
    const TCubicCoefficients* m_y;
    const TCubicCoefficients* m_z;
    double m_tolerance;
};

// Without a point limit the flattening still stops refining at a million
// points or 256 a span, whichever is more: far beyond what a curve within its
// own tolerance needs, and a bound on the work for spans whose coordinates are
// near overflow or NaN.
std::size_t unlimitedPointCeiling(int spanCount)
{
    // 2 to the power 20. The second term takes over beyond 4096 spans, since 4096 * 256 is the
    // same number.
    return std::max<std::size_t>(std::size_t(1) << 20, std::size_t(spanCount) * 256);
}

// Without a point limit the order of refinement does not change the result:
// each span is refined depth first, which yields its points in parameter order.
std::vector<TDoublePoint3D> flattenUnlimited(const SpanFlattener& spans, int n)
{
    const std::size_t ceiling = unlimitedPointCeiling(n);
    std::vector<TDoublePoint3D> points;
    std::vector<TDoublePoint3DPolynomSegment> stack;
    points.reserve(size_t(n) * 4);
    for (int span = 0; span < n; ++span) {
        stack.clear();
        spans.startSpan(span, [&](const TDoublePoint3DPolynomSegment& piece) { stack.push_back(piece); });
        // The pieces run backwards on the stack, so that the earliest is taken first.
        std::reverse(stack.begin(), stack.end());
        // Each span contributes its own start, so a joint between two spans appears twice, as the
        // end of one and the start of the next.
        points.push_back(stack.back().Start);
        while (!stack.empty()) {
            const TDoublePoint3DPolynomSegment s = stack.back();
            stack.pop_back();
            double middle = 0;
            TDoublePoint3D m;
            if (points.size() < ceiling && spans.split(s, middle, m)) {
                // The later half is pushed first, so the earlier one is on top and its points are
                // written first.
                stack.push_back({s.Span, middle, s.T1, m, s.Finish});
                stack.push_back({s.Span, s.T0, middle, s.Start, m});
            } else {
                // A piece that needs no split writes only its end; its start is already there from
                // the piece before or from the start of the span.
                points.push_back(s.Finish);
            }
        }
    }
    return points;
}

struct FlattenedPoint
{
    // Span number plus parameter, so 2.5 is the middle of span 2. Points are made in order of need
    // and sorted by this key at the end.
    double Key;
    TDoublePoint3D Point;
};

struct PendingSegment
{
    double Chord;
    // Counts up with each piece added and settles ties between equal chords, so the result does
    // not depend on the heap's inner order.
    std::uint64_t Order;
    TDoublePoint3DPolynomSegment Segment;
};

// With a point limit the longest chord of all spans is refined first, so that
// the points go where the curve is coarsest.
std::vector<TDoublePoint3D> flattenLimited(const SpanFlattener& spans, int n, int maxPoints)
{
    std::vector<FlattenedPoint> points;
    std::vector<PendingSegment> segments;
    points.reserve(size_t(n) * 2 + size_t(maxPoints) + 1);
    segments.reserve(size_t(n) * 2);
    std::uint64_t order = 0;
    // Of equal chords the one added last, as a pack of equal keys gives it.
    const auto shorter = [](const PendingSegment& a, const PendingSegment& b) {
        return a.Chord < b.Chord || (a.Chord == b.Chord && a.Order < b.Order);
    };
    const auto addSegment = [&](const TDoublePoint3DPolynomSegment& piece) {
        segments.push_back({Distance2D(piece.Start, piece.Finish), order++, piece});
        std::push_heap(segments.begin(), segments.end(), shorter);
    };
    for (int span = 0; span < n; ++span) {
        bool first = true;
        spans.startSpan(span, [&](const TDoublePoint3DPolynomSegment& piece) {
            if (first) {
                points.push_back({double(span), piece.Start});
                first = false;
            } else {
                points.push_back({span + piece.T0, piece.Start});
            }
            addSegment(piece);
        });
        // This key equals that of the next span's start. The stable sort keeps the order of
        // insertion, so the end of a span stays before the start of the next.
        points.push_back({double(span + 1), spans.eval(span, 1)});
    }
    // A pass adds at most one point, so refinement ends with no more than maxPoints + 1. The
    // starting points are kept even if they alone exceed the limit.
    while (!segments.empty() && int(points.size()) <= maxPoints) {
        std::pop_heap(segments.begin(), segments.end(), shorter);
        const TDoublePoint3DPolynomSegment s = segments.back().Segment;
        segments.pop_back();
        double middle = 0;
        TDoublePoint3D m;
        // A piece that is flat enough is taken off the heap and not put back; its end points are
        // already in the list.
        if (spans.split(s, middle, m)) {
            points.push_back({s.Span + middle, m});
            addSegment({s.Span, s.T0, middle, s.Start, m});
            addSegment({s.Span, middle, s.T1, m, s.Finish});
        }
    }
    std::stable_sort(
        points.begin(), points.end(), [](const FlattenedPoint& a, const FlattenedPoint& b) { return a.Key < b.Key; });
    std::vector<TDoublePoint3D> result(points.size());
    std::transform(points.begin(), points.end(), result.begin(), [](const FlattenedPoint& p) { return p.Point; });
    return result;
}

// The points of the flattening in the order of the curve parameter.
std::vector<TDoublePoint3D> flattenSpans(int n, const TCubicCoefficients* x, const TCubicCoefficients* y,
    const TCubicCoefficients* z, int maxPoints, double tolerance)
{
    const SpanFlattener spans(n, x, y, z, tolerance);
    // Large limits are cut to 100000. Zero or a negative limit selects the unlimited form.
    if (maxPoints > 99999) {
        maxPoints = 100000;
    }
    return maxPoints > 0 ? flattenLimited(spans, n, maxPoints) : flattenUnlimited(spans, n);
}

[[noreturn]] void raiseNoPointAlloc()
{
    throw Exception(QStringLiteral("Функция PointAlloc не задана"));
}

// The spans of the parts of a packed Bezier chain set, one part at a time.
void chainSpans(
    const TDoublePoint* points, int count, bool closed, QList<TCubicCoefficients>& xs, QList<TCubicCoefficients>& ys)
{
    // The lists are reused from part to part, so the former part's spans have to go.
    xs.clear();
    ys.clear();
    TCubicCoefficients x;
    TCubicCoefficients y;
    forEachChainSegment(
        points, count, closed,
        [&](const TBezierSegment& segment) {
            BezierToPolynomial(segment, x, y);
            xs.append(x);
            ys.append(y);
        },
        [&](const TDoublePoint& a, const TDoublePoint& b) {
            // A straight edge becomes a cubic with zero higher terms, so the flattening needs no
            // separate case for it.
            LinePolynomial(a, b, x, y);
            xs.append(x);
            ys.append(y);
        });
}

} // namespace

TBezierSegment MakeBezierSegment(
    const TDoublePoint& P0, const TDoublePoint& P1, const TDoublePoint& P2, const TDoublePoint& P3)
{
    return {P0, P1, P2, P3};
}

// Rewrites the curve as A0 + A1 t + A2 t^2 + A3 t^3 for each coordinate. Evenly spaced values 0,
// 1, 2, 3 give 0, 3, 0, 0, that is 3t.
void BezierToPolynomial(const TBezierSegment& Seg, TCubicCoefficients& X, TCubicCoefficients& Y)
{
    X = {Seg.P0.X, 3 * (Seg.P1.X - Seg.P0.X), 3 * (Seg.P2.X - 2 * Seg.P1.X + Seg.P0.X),
        Seg.P3.X - 3 * Seg.P2.X + 3 * Seg.P1.X - Seg.P0.X};
    Y = {Seg.P0.Y, 3 * (Seg.P1.Y - Seg.P0.Y), 3 * (Seg.P2.Y - 2 * Seg.P1.Y + Seg.P0.Y),
        Seg.P3.Y - 3 * Seg.P2.Y + 3 * Seg.P1.Y - Seg.P0.Y};
}

void LinePolynomial(const TDoublePoint& A, const TDoublePoint& B, TCubicCoefficients& X, TCubicCoefficients& Y)
{
    X = {A.X, B.X - A.X, 0, 0};
    Y = {A.Y, B.Y - A.Y, 0, 0};
}

double EvalCubic(const TCubicCoefficients& C, double t)
{
    // Horner's scheme, three multiplications without separate powers of t.
    return C.A0 + t * (C.A1 + t * (C.A2 + t * C.A3));
}

TDoublePoint3D EvalPolynomialCurve2D(const TCubicCoefficients& X, const TCubicCoefficients& Y, double t)
{
    return {EvalCubic(X, t), EvalCubic(Y, t), 0};
}

TDoublePoint3D EvalPolynomialCurve3D(
    const TCubicCoefficients& X, const TCubicCoefficients& Y, const TCubicCoefficients& Z, double t)
{
    return {EvalCubic(X, t), EvalCubic(Y, t), EvalCubic(Z, t)};
}

// Solves A + B t = 0, the constant coming first. A slope of practically zero gives no root, even
// if A is zero as well and all t would do.
int SolveLinear(double* Roots, double A, double B)
{
    if (IsZero(B)) {
        return 0;
    }
    const double root = -A / B;
    if (!std::isfinite(root)) {
        return 0;
    }
    Roots[0] = root;
    return 1;
}

// Solves A + B t + C t^2 = 0 and returns the number of roots; Roots must have room for two. For 2,
// -3, 1 they are 1 and 2. The smaller root comes first only when C is positive.
int SolveQuadratic(double* Roots, double A, double B, double C)
{
    if (IsZero(C)) {
        return SolveLinear(Roots, A, B);
    }
    double d = B * B - 4 * A * C;
    if (!std::isfinite(d) && std::isfinite(A) && std::isfinite(B) && std::isfinite(C)) {
        // The discriminant overflowed. Scaling the equation keeps its roots;
        // falling back to the linear root, as a fault otherwise does, would
        // lose them (and with them the extremes of a curve).
        const double scale = std::max({std::fabs(A), std::fabs(B), std::fabs(C)});
        A /= scale;
        B /= scale;
        C /= scale;
        d = B * B - 4 * A * C;
    }
    if (!std::isfinite(d)) {
        return SolveLinear(Roots, A, B);
    }
    // A discriminant within 1e-12 of zero counts as zero, so two nearly equal roots are given as
    // one.
    if (IsZero(d)) {
        const double root = -B / (2 * C);
        if (!std::isfinite(root)) {
            return SolveLinear(Roots, A, B);
        }
        Roots[0] = root;
        return 1;
    }
    // A clearly negative discriminant means no real root.
    if (d < 0) {
        return 0;
    }
    const double root = std::sqrt(d);
    const double first = (-B - root) / (2 * C);
    const double second = (-B + root) / (2 * C);
    if (!std::isfinite(first) || !std::isfinite(second)) {
        return SolveLinear(Roots, A, B);
    }
    Roots[0] = first;
    Roots[1] = second;
    return 2;
}

// The extremes on 0 to 1 lie at the ends or where the derivative A1 + 2 A2 t + 3 A3 t^2 vanishes.
// For 4t - 4t^2 both ends give 0 and the root t = 0.5 gives 1, so the range is 0 to 1.
void CubicRange01(const TCubicCoefficients& C, double& Min, double& Max)
{
    const double atStart = C.A0;
    const double atEnd = EvalCubic(C, 1);
    Min = std::min(atStart, atEnd);
    Max = std::max(atStart, atEnd);
    // The derivative's coefficients scaled down when they are large, so that
    // doubling or tripling them cannot overflow: the roots stay the same.
    const double scale = std::max({std::fabs(C.A1), std::fabs(C.A2), std::fabs(C.A3), 1.0});
    double roots[2];
    const int count = SolveQuadratic(roots, C.A1 / scale, 2 * (C.A2 / scale), 3 * (C.A3 / scale));
    for (int i = 0; i < count; ++i) {
        // Only inner roots matter, since the ends are already included.
        if (roots[i] > 0 && roots[i] < 1) {
            const double value = EvalCubic(C, roots[i]);
            Min = std::min(Min, value);
            Max = std::max(Max, value);
        }
    }
}

// The bounds are those of the curve itself, tighter than the box round its control points.
TModelRect PolynomialCurveBounds(const TCubicCoefficients& X, const TCubicCoefficients& Y)
{
    TModelRect bounds;
    CubicRange01(X, bounds.Left, bounds.Right);
    CubicRange01(Y, bounds.Bottom, bounds.Top);
    return bounds;
}

bool FindInflection(const TCubicCoefficients& X, const TCubicCoefficients& Y, double& T)
{
    double roots[2];
    // The roots of x'y'' - y'x'', where the curvature changes sign. The cubic terms cancel and
    // half of the rest is this quadratic.
    int count = SolveQuadratic(
        roots, X.A1 * Y.A2 - Y.A1 * X.A2, 3 * (X.A1 * Y.A3 - Y.A1 * X.A3), 3 * (X.A2 * Y.A3 - Y.A2 * X.A3));
    if (count == 2 && !insideUnitInterval(roots[1])) {
        count = 1;
    }
    if (count >= 1 && !insideUnitInterval(roots[0])) {
        roots[0] = roots[1];
        --count;
    }
    // Only a single inflection within 0 to 1 is reported. With two of them the function answers
    // false and the span is flattened from one piece.
    if (count != 1) {
        return false;
    }
    T = roots[0];
    return true;
}

double BezierSegmentLength(const TBezierSegment& Seg, double T0, double T1)
{
    TCubicCoefficients x;
    TCubicCoefficients y;
    BezierToPolynomial(Seg, x, y);
    // |B'(t)|^2 as a polynomial of degree 4.
    const double c4 = 9 * (x.A3 * x.A3 + y.A3 * y.A3);
    const double c3 = 12 * (x.A3 * x.A2 + y.A3 * y.A2);
    const double c2 = 4 * (x.A2 * x.A2 + y.A2 * y.A2) + 6 * (x.A3 * x.A1 + y.A3 * y.A1);
    const double c1 = 4 * (x.A1 * x.A2 + y.A1 * y.A2);
    const double c0 = x.A1 * x.A1 + y.A1 * y.A1;
    // The speed is the root of the polynomial. Its value cannot be negative in theory, and fabs
    // covers tiny negative results of rounding.
    const auto speed = [=](double t) { return std::sqrt(std::fabs(c0 + t * (c1 + t * (c2 + t * (c3 + t * c4))))); };
    double length = 0;
    // With a limit of 1 this is one 61-point pass. The return value is ignored, because the
    // tolerance is set far too low to be a goal here.
    adaptiveGaussKronrod(speed, length, 1, T0, T1, 1e-20);
    return std::isfinite(length) ? length : 0;
}

double BezierSegmentArea(const TBezierSegment& Seg)
{
    TCubicCoefficients a;
    TCubicCoefficients b;
    BezierToPolynomial(Seg, a, b);
    // Half the integral of x y' - y x' over the segment, in closed form. It is the area swept by
    // the line from the origin to the curve, so a single segment's value depends on the origin;
    // only the sum over a closed ring is the ring's area.
    return ((a.A2 * b.A3 - a.A3 * b.A2) / 5 + (a.A1 * b.A3 - a.A3 * b.A1) / 2 + (a.A0 * b.A3 - a.A3 * b.A0)
               + (a.A1 * b.A2 - a.A2 * b.A1) / 3 + (a.A0 * b.A2 - a.A2 * b.A0) + (a.A0 * b.A1 - a.A1 * b.A0))
        / 2;
}

// The straight counterpart of BezierSegmentArea: the signed triangle of the origin, A and B.
double CrossHalf(const TDoublePoint& A, const TDoublePoint& B)
{
    return (A.X * B.Y - B.X * A.Y) / 2;
}

double BezierPointsLength(const TDoublePoint* Points, int Count)
{
    // Two points are the least that have a length; a null pointer is treated as an empty chain.
    if (!Points || Count < 2) {
        return 0;
    }
    double length = 0;
    forEachChainSegment(
        Points, Count, /*closed=*/false,
        [&](const TBezierSegment& segment) { length += BezierSegmentLength(segment, 0, 1); },
        [&](const TDoublePoint& a, const TDoublePoint& b) { length += DoublePointDistance(a, b); });
    return length;
}

double BezierPolylineLength(const TModelPointDynArray& A)
{
    return BezierPointsLength(A.constData(), int(A.size()));
}

double BezierPolylinesLength(const TModelPointDynMatrix& Parts)
{
    double length = 0;
    for (const TModelPointDynArray& part : Parts) {
        length += BezierPolylineLength(part);
    }
    return length;
}

double BezierRingPointsLength(const TDoublePoint* Points, int Count)
{
    // A closed ring needs at least three points; with fewer the length is 0, unlike in
    // RingsPerimeter, which measures two points there and back.
    if (!Points || Count <= 2) {
        return 0;
    }
    double length = 0;
    forEachChainSegment(
        Points, Count, /*closed=*/true,
        [&](const TBezierSegment& segment) { length += BezierSegmentLength(segment, 0, 1); },
        [&](const TDoublePoint& a, const TDoublePoint& b) { length += DoublePointDistance(a, b); });
    return length;
}

double BezierRingLength(const TModelPointDynArray& A)
{
    return BezierRingPointsLength(A.constData(), int(A.size()));
}

double BezierRingsLength(const TModelPointDynMatrix& Parts)
{
    double length = 0;
    for (const TModelPointDynArray& part : Parts) {
        length += BezierRingLength(part);
    }
    return length;
}

// Counterclockwise rings are positive here with Y up, the reverse of RingsArea for polygons. Code
// that compares or adds the two must allow for that.
double BezierRingPointsArea(const TDoublePoint* Points, int Count, bool Absolute)
{
    if (!Points || Count <= 2) {
        return 0;
    }
    double area = 0;
    forEachChainSegment(
        Points, Count, /*closed=*/true, [&](const TBezierSegment& segment) { area += BezierSegmentArea(segment); },
        [&](const TDoublePoint& a, const TDoublePoint& b) { area += CrossHalf(a, b); });
    return Absolute ? std::fabs(area) : area;
}

double BezierRingArea(const TModelPointDynArray& A)
{
    return BezierRingPointsArea(A.constData(), int(A.size()), /*Absolute=*/false);
}

double BezierRingsArea(const TModelPointDynMatrix& Parts, bool Absolute)
{
    double area = 0;
    for (const TModelPointDynArray& part : Parts) {
        area += BezierRingArea(part);
    }
    // As in RingsArea, the absolute value is applied to the sum, so holes running the other way
    // are subtracted.
    return Absolute ? std::fabs(area) : area;
}

// The allocator used when the target is a point array: UserData must point to a
// TModelPointDynArray. The returned memory belongs to that array and lasts until the array is next
// resized or detached.
TDoublePoint* AllocModelPoints(int Count, void* UserData)
{
    auto* points = static_cast<TModelPointDynArray*>(UserData);
    points->resize(Count);
    return points->data();
}

int ApproximatePolynomialCurves(int N, const TCubicCoefficients* X, const TCubicCoefficients* Y,
    const TCubicCoefficients* Z, int MaxPoints, double Tolerance, void* UserData, const TPointAlloc2D& Alloc2D,
    const TPointAlloc3D& Alloc3D)
{
    // The presence of Z alone decides between plane and spatial output, and so which allocator has
    // to be set.
    const bool spatial = Z != nullptr;
    // The allocator is checked before the data, so a missing one throws even if there would be
    // nothing to flatten.
    if (spatial ? !Alloc3D : !Alloc2D) {
        raiseNoPointAlloc();
    }
    if (N <= 0 || !X || !Y) {
        return 0;
    }
    const std::vector<TDoublePoint3D> points = flattenSpans(N, X, Y, Z, MaxPoints, Tolerance);
    const int count = int(points.size());
    if (spatial) {
        TDoublePoint3D* out = Alloc3D(count, UserData);
        // The allocator may return null to decline the points; the function still returns their
        // number.
        if (out) {
            std::copy(points.begin(), points.end(), out);
        }
    } else {
        TDoublePoint* out = Alloc2D(count, UserData);
        for (int i = 0; out && i < count; ++i) {
            out[i] = {points[size_t(i)].X, points[size_t(i)].Y};
        }
    }
    return count;
}

int ApproximatePolynomialCurve2D(const QList<TCubicCoefficients>& A, const QList<TCubicCoefficients>& B, int MaxPoints,
    double Tolerance, void* UserData, const TPointAlloc2D& Alloc)
{
    // Each span takes one polynomial from either list, so lists of different length cannot be
    // paired and raise an exception.
    if (A.size() != B.size()) {
        throw Exception(QStringLiteral("Число входных полиномов A и B должно быть одинаковым"));
    }
    if (A.isEmpty()) {
        return 0;
    }
    return ApproximatePolynomialCurves(
        int(A.size()), A.constData(), B.constData(), nullptr, MaxPoints, Tolerance, UserData, Alloc, TPointAlloc3D());
}

TModelPointDynArray ApproximatePolynomialCurveToArray(
    const QList<TCubicCoefficients>& A, const QList<TCubicCoefficients>& B, int MaxPoints, double Tolerance)
{
    TModelPointDynArray points;
    ApproximatePolynomialCurve2D(A, B, MaxPoints, Tolerance, &points, AllocModelPoints);
    return points;
}

int FlattenBezierRings(const TDoublePoint* Points, const std::int32_t* Counts, int PartCount, bool Closed,
    int MaxPoints, double Tolerance, void* UserData, const TPointAlloc2D& Alloc, TIntegerDynArray& NewCounts)
{
    // On this early return NewCounts is left as it was and the allocator is not called.
    if (!Points || !Counts || PartCount <= 0 || !Alloc) {
        return 0;
    }
    // The parts are flattened into temporary arrays because the allocator is called once for all
    // points, and their total is known only at the end.
    std::vector<TModelPointDynArray> parts(static_cast<size_t>(PartCount));
    NewCounts.resize(PartCount);
    QList<TCubicCoefficients> xs;
    QList<TCubicCoefficients> ys;
    int total = 0;
    for (int part = 0; part < PartCount; ++part) {
        const int count = std::max(Counts[part], 0);
        chainSpans(Points, count, Closed, xs, ys);
        // MaxPoints and Tolerance apply to one part at a time. A tolerance of 0 is therefore
        // derived from each part's own size, and small parts are flattened finer than large ones.
        parts[size_t(part)] = ApproximatePolynomialCurveToArray(xs, ys, MaxPoints, Tolerance);
        NewCounts[part] = int(parts[size_t(part)].size());
        total += NewCounts[part];
        Points += count;
    }
    TDoublePoint* out = Alloc(total, UserData);
    for (const TModelPointDynArray& part : parts) {
        // If the allocator returned null nothing is copied, but NewCounts and the total are valid.
        if (out) {
            std::copy(part.cbegin(), part.cend(), out);
            out += part.size();
        }
    }
    return total;
}

void FlattenBezierPoints(const TDoublePoint* Points, const std::int32_t* Counts, int PartCount, bool Closed,
    int MaxPoints, double Tolerance, TModelPointDynArray& OutPoints, TIntegerDynArray& NewCounts)
{
    // The outputs are cleared here because FlattenBezierRings leaves them alone when it gets no
    // input.
    OutPoints.clear();
    NewCounts.clear();
    FlattenBezierRings(
        Points, Counts, PartCount, Closed, MaxPoints, Tolerance, &OutPoints, AllocModelPoints, NewCounts);
}

bool PointInBezierPoints(const TDoublePoint& P, const TDoublePoint* Points, const std::int32_t* Counts, int PartCount)
{
    TModelPointDynArray flat;
    TIntegerDynArray counts;
    // Flattened with no point limit and the automatic tolerance, so close to the outline the
    // answer is only as exact as a thousandth of the part's size.
    FlattenBezierPoints(Points, Counts, PartCount, /*Closed=*/true, /*MaxPoints=*/0, /*Tolerance=*/0, flat, counts);
    return PointInRingArrays(P, flat.constData(), counts.constData(), int(counts.size()));
}

bool PointInBezierPolygons(const TDoublePoint& P, const TModelPointDynMatrix& Rings)
{
    TModelPointDynArray points;
    TIntegerDynArray counts;
    FlattenModelPointDynMatrix(Rings, points, counts);
    return PointInBezierPoints(P, points.constData(), counts.constData(), int(counts.size()));
}

bool AdaptiveGaussKronrod(
    const std::function<double(double)>& F, double& Value, int Limit, double A, double B, double Tolerance)
{
    return adaptiveGaussKronrod(F, Value, Limit, A, B, Tolerance);
}

// One pass of the 61-point rule, with no subdivision. The function reports no error estimate, so
// it suits smooth integrands.
double IntegrateQK61(const std::function<double(double)>& F, double A, double B)
{
    double value = 0;
    adaptiveGaussKronrod(F, value, 1, A, B, 1e-20);
    return value;
}

// ---------------------------------------------------------------------------
// Selection handles

namespace {

// Indexed by handle kind: 0 to 7 resize, clockwise from the left top, 8 to 11 rotate and 12 to 19
// shear. The order must match the cases in HandlePoint.
constexpr int HandleCursors[20]
    = {crSizeNWSE, crSizeNS, crSizeNESW, crSizeWE, crSizeNWSE, crSizeNS, crSizeNESW, crSizeWE, crRotateLeftTop,
        crRotateRightTop, crRotateRightBottom, crRotateLeftBottom, crShearTopRight, crShearTopLeft, crShearRightDown,
        crShearRightUp, crShearBottomLeft, crShearBottomRight, crShearLeftUp, crShearLeftDown};

std::int32_t middle(std::int32_t a, std::int32_t b)
{
    // Truncated toward zero, in a width that cannot overflow.
    return std::int32_t((std::int64_t(a) + b) / 2);
}

// A handle's coordinate beside an edge of the rectangle; one past the ends of
// an int stays at the end, as far out of sight.
std::int32_t beside(std::int32_t edge, int offset)
{
    return std::int32_t(std::clamp<std::int64_t>(std::int64_t(edge) + offset, std::numeric_limits<std::int32_t>::min(),
        std::numeric_limits<std::int32_t>::max()));
}

} // namespace

// Places the handles outside the rectangle: those for resizing 7 units from the edges, for
// rotation 14 and for shearing 16, so they do not cover one another at a corner. For an unknown
// kind P is not touched.
bool HandlePoint(const TRect& R, int Kind, TPoint& P)
{
    const std::int32_t cx = middle(R.Left, R.Right);
    const std::int32_t cy = middle(R.Top, R.Bottom);
    switch (Kind) {
    case 0:
        P = {beside(R.Left, -7), beside(R.Top, -7)};
        return true;
    case 1:
        P = {cx, beside(R.Top, -7)};
        return true;
    case 2:
        P = {beside(R.Right, 7), beside(R.Top, -7)};
        return true;
    case 3:
        P = {beside(R.Right, 7), cy};
        return true;
    case 4:
        P = {beside(R.Right, 7), beside(R.Bottom, 7)};
        return true;
    case 5:
        P = {cx, beside(R.Bottom, 7)};
        return true;
    case 6:
        P = {beside(R.Left, -7), beside(R.Bottom, 7)};
        return true;
    case 7:
        P = {beside(R.Left, -7), cy};
        return true;
    case 8:
        P = {beside(R.Left, -14), beside(R.Top, -14)};
        return true;
    case 9:
        P = {beside(R.Right, 14), beside(R.Top, -14)};
        return true;
    case 10:
        P = {beside(R.Right, 14), beside(R.Bottom, 14)};
        return true;
    case 11:
        P = {beside(R.Left, -14), beside(R.Bottom, 14)};
        return true;
    case 12:
        P = {R.Left, beside(R.Top, -16)};
        return true;
    case 13:
        P = {R.Right, beside(R.Top, -16)};
        return true;
    case 14:
        P = {beside(R.Right, 16), R.Top};
        return true;
    case 15:
        P = {beside(R.Right, 16), R.Bottom};
        return true;
    case 16:
        P = {R.Right, beside(R.Bottom, 16)};
        return true;
    case 17:
        P = {R.Left, beside(R.Bottom, 16)};
        return true;
    case 18:
        P = {beside(R.Left, -16), R.Bottom};
        return true;
    case 19:
        P = {beside(R.Left, -16), R.Top};
        return true;
    default:
        return false;
    }
}

TPoint HandlePoint(const TRect& R, int Kind)
{
    // Set beforehand, so an unknown kind returns the undefined point, the failure result being
    // dropped here.
    TPoint p = UndefinedIntPoint;
    HandlePoint(R, Kind, p);
    return p;
}

int HandleCursor(int Kind)
{
    return Kind >= 0 && Kind < 20 ? HandleCursors[Kind] : crDefault;
}

int HandleAtPoint(const TRect& R, const TPoint& P, int Radius)
{
    // A handle farther than the radius along either axis is out of reach; the
    // others lie within 2^31 on each axis, whose squares add up inside 64 bits.
    const std::uint64_t reach = std::uint64_t(std::abs(std::int64_t(Radius)));
    const std::uint64_t limit = reach * reach;
    std::uint64_t best = limit;
    int found = -1;
    // Only the resize and rotation handles are searched; the shear handles 12 to 19 are not found
    // by this function.
    for (int kind = 0; kind < 12; ++kind) {
        TPoint handle;
        HandlePoint(R, kind, handle);
        const std::uint64_t dx = std::uint64_t(std::abs(std::int64_t(handle.X) - P.X));
        const std::uint64_t dy = std::uint64_t(std::abs(std::int64_t(handle.Y) - P.Y));
        if (dx > reach || dy > reach) {
            continue;
        }
        const std::uint64_t squared = dx * dx + dy * dy;
        // Strict, so a handle exactly at the radius is missed: with radius 5, offsets of 3 and 4
        // give 25, which is not below 25. Of equally near handles the one with the lower kind
        // wins.
        if (squared < best) {
            best = squared;
            found = kind;
        }
    }
    return found;
}
