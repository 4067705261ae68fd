#pragma once

// The value types in which the library passes geometry around (points and
// rectangles of doubles in model and flat coordinates, device points and
// rectangles, parallelograms, point arrays), their elementary operations, and
// the text forms of numbers, angles and stations.
//
// Model and flat coordinates grow to the right and upward: the Top of a
// rectangle lies at or above its Bottom. Device coordinates (TPoint, TRect)
// grow downward.

#include "platform/com/ComBase.h"

#include <QChar>
#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>

// The platform's extended-precision float: parsers and station texts work in it.
using Extended = long double;

// ---------------------------------------------------------------------------
// Records

struct TPoint
{
    std::int32_t X;
    std::int32_t Y;
};

struct TRect
{
    std::int32_t Left;
    std::int32_t Top;
    std::int32_t Right;
    std::int32_t Bottom;
};

struct TDoublePoint
{
    double X;
    double Y;
};

// Model, flat and surface points share one layout, so every routine on points
// of doubles serves all of them.
using TModelPoint = TDoublePoint;
using TFlatPoint = TDoublePoint;
using TSurfacePoint = TDoublePoint;

struct TDoublePoint3D
{
    double X;
    double Y;
    double Z;
};

struct TSinglePoint
{
    float X;
    float Y;
};

// Adjust points travel in arrays shared with figures and edit overlays, whose
// layout has no gap after the coordinates.
#pragma pack(push, 1)
struct TAdjustPoint
{
    double X;
    double Y;
    std::uint8_t Kind;
    std::uint8_t Flags;
};
#pragma pack(pop)

// Left, Top, Right, Bottom with Y up; normal when Left <= Right and Bottom <= Top.
struct TDoubleRect
{
    double Left;
    double Top;
    double Right;
    double Bottom;
};

using TModelRect = TDoubleRect;
using TFlatRect = TDoubleRect;

// Three corners of a device parallelogram.
struct TParallelogram
{
    TPoint P0;
    TPoint P1;
    TPoint P2;
};

// Three consecutive corners; both edges leave from P1.
struct TDoubleParallelogram
{
    TDoublePoint P0;
    TDoublePoint P1;
    TDoublePoint P2;
};

// Three corners with P0 as the shared corner (raster placement).
struct TSingleParallelogram
{
    TSinglePoint P0;
    TSinglePoint P1;
    TSinglePoint P2;
};

static_assert(sizeof(TPoint) == 8 && sizeof(TRect) == 16);
static_assert(sizeof(TDoublePoint) == 16 && sizeof(TDoublePoint3D) == 24);
static_assert(sizeof(TAdjustPoint) == 18);
static_assert(sizeof(TDoubleRect) == 32);
static_assert(sizeof(TSingleParallelogram) == 24);

using TDoubleDynArray = QList<double>;
using TIntegerDynArray = QList<std::int32_t>;
using TBooleanDynArray = QList<bool>;
using TPointDynArray = QList<TPoint>;
using TDoublePointDynArray = QList<TDoublePoint>;
using TModelPointDynArray = QList<TModelPoint>;
using TSurfacePointDynArray = QList<TSurfacePoint>;
using TAdjustPointDynArray = QList<TAdjustPoint>;
// One row per part or ring of a multipart figure.
using TModelPointDynMatrix = QList<TModelPointDynArray>;
using TDoubleDynMatrix = QList<TDoubleDynArray>;
using TBooleanDynMatrix = QList<TBooleanDynArray>;

// ---------------------------------------------------------------------------
// Special values

// An undefined Double coordinate or value.
inline constexpr double UndefinedValue = 1.7e308;
// An undefined Extended value.
inline constexpr Extended UndefinedExtended = 1.1e4932L;

inline constexpr TDoublePoint UndefinedPoint {UndefinedValue, UndefinedValue};
inline constexpr TDoublePoint3D UndefinedPoint3D {UndefinedValue, UndefinedValue, UndefinedValue};
inline constexpr TPoint UndefinedIntPoint {2147483647, 2147483647};
inline constexpr TRect EmptyIntRect {2147483647, 2147483647, -2147483647, -2147483647};
// Inverted, so that a union with it yields the other operand.
inline constexpr TDoubleRect EmptyDoubleRect {UndefinedValue, -UndefinedValue, -UndefinedValue, UndefinedValue};
inline constexpr TModelRect EmptyModelRect = EmptyDoubleRect;
inline constexpr TFlatRect EmptyFlatRect = EmptyDoubleRect;
inline constexpr TParallelogram EmptyParallelogram {
    {-2147483647, -2147483647}, {-2147483647, 2147483647}, {2147483647, 2147483647}};
inline constexpr TDoubleParallelogram EmptyDoubleParallelogram {
    {-UndefinedValue, -UndefinedValue}, {-UndefinedValue, UndefinedValue}, {UndefinedValue, UndefinedValue}};

// The clipboard format registered for shape figures.
QString shapeFiguresClipboardFormat();

// ---------------------------------------------------------------------------
// Interfaces declared with the records (implemented elsewhere)

// Converts one point of doubles; reports failure only by raising. Callers pass
// distinct Src and Dst records.
struct ICoordinateConvertor : IUnknown
{
    TV_INTERFACE_IID("{A0BACA1E-09DC-4D05-90C8-235D52DEAD2D}")

    virtual void Convert(const TDoublePoint& Src, TDoublePoint& Dst) = 0;
};

// What the property tree asks to convert and caption the coordinates it shows.
struct IPropertiesCoordinates : IUnknown
{
    TV_INTERFACE_IID("{0496AA93-934E-4353-8516-C0667FEFF6E9}")

    virtual void PointForward(const TDoublePoint& In, TDoublePoint& Out) = 0;
    virtual void PointBack(const TDoublePoint& In, TDoublePoint& Out) = 0;
    // Kept for the slot order; the tree never calls it.
    virtual void Reserved() = 0;
    virtual double LengthForward(double X) = 0;
    virtual double LengthBack(double X) = 0;
    virtual void GetCaptions(QString& XCaption, QString& YCaption, QString& SmallLengthUnit, QString& LengthUnit,
        QString& CoordinateUnit, QString& AreaUnit)
        = 0;
    virtual std::int32_t GetDigits() = 0;
};

// ---------------------------------------------------------------------------
// Sameness of values

// A and B are the same when |A - B| <= max(min(|A|, |B|) * 1e-12, 1e-12), or
// within Epsilon when one is given.
bool SameValue(double A, double B, double Epsilon = 0);
// |A| <= 1e-12, or Epsilon when one is given.
bool IsZero(double A, double Epsilon = 0);
// The same rules for Extended values, with 1e-16 in place of 1e-12.
bool SameExtended(Extended A, Extended B);
bool IsZeroExtended(Extended A);

// X is NaN or the same Extended value as 1.7e308.
bool IsUndefinedValue(double X);
// X is NaN or the same Extended value as 1.1E4932.
bool IsUndefinedExtended(Extended X);
// X or Y is the same value as 1.7e308 (NaN is not tested).
bool IsUndefinedPoint(const TDoublePoint& P);

// ---------------------------------------------------------------------------
// Constructors

TModelPoint ModelPoint(double X, double Y);
TFlatPoint FlatPoint(double X, double Y);
TDoublePoint DoublePoint(double X, double Y);
TModelPoint MakeModelPoint(double X, double Y);
TFlatPoint MakeFlatPoint(double X, double Y);
TDoublePoint MakeDoublePoint(double X, double Y);
TDoublePoint3D MakePoint3D(const TDoublePoint& P, double Z);

// The arguments come Left, Bottom, Right, Top; the fields are stored as passed.
TModelRect ModelRect(double Left, double Bottom, double Right, double Top);
TFlatRect FlatRect(double Left, double Bottom, double Right, double Top);
TDoubleRect DoubleRect(double Left, double Bottom, double Right, double Top);

// The degenerate rectangle of one point.
TDoubleRect PointRect(const TDoublePoint& P);
TDoubleRect PointSquareRect(const TDoublePoint& P, double D);
TDoubleRect RectFromTwoPoints(const TDoublePoint& A, const TDoublePoint& B);

// ---------------------------------------------------------------------------
// Comparisons and tests

bool SamePoint(const TDoublePoint& A, const TDoublePoint& B);
bool SameModelPoint(const TModelPoint& A, const TModelPoint& B);
bool SameDoublePoint(const TDoublePoint& A, const TDoublePoint& B);
bool SamePointXY(const TDoublePoint& A, const TDoublePoint& B);
bool SameIntPoint(const TPoint& A, const TPoint& B);
bool SameDoubleRect(const TDoubleRect& A, const TDoubleRect& B);
bool SameDoubleRectEx(const TDoubleRect& A, const TDoubleRect& B);
bool SameParallelogram(const TParallelogram& A, const TParallelogram& B);
bool SameDoubleParallelogram(const TDoubleParallelogram& A, const TDoubleParallelogram& B);
bool IsEmptyParallelogram(const TParallelogram& Q);
bool IsEmptyDoubleParallelogram(const TDoubleParallelogram& Q);

// Left > Right or Bottom > Top; a rectangle of zero width or height is not empty.
bool IsDoubleRectEmpty(const TDoubleRect& R);
// Edges inclusive.
bool PointInFlatRect(const TFlatPoint& P, const TFlatRect& R);
bool PointInModelRect(const TModelPoint& P, const TModelRect& R);
bool IntPointInRect(const TPoint& P, const TRect& R);
// A lies in B, edges may touch.
bool FlatRectInRect(const TFlatRect& A, const TFlatRect& B);
bool ModelRectInRect(const TModelRect& A, const TModelRect& B);
bool DoubleRectsIntersect(const TDoubleRect& A, const TDoubleRect& B, bool Inclusive);
// Kind 0: A inside B, edges may touch; 1: strictly inside; 2: open overlap;
// any other: closed overlap (touching counts).
bool RectRelation(const TDoubleRect& A, const TDoubleRect& B, int Kind);

// ---------------------------------------------------------------------------
// Point arithmetic and distances

TDoublePoint MidPoint(const TDoublePoint& A, const TDoublePoint& B);
TDoublePoint AddPoints(const TDoublePoint& A, const TDoublePoint& B);
// B - A.
TDoublePoint VectorFromTo(const TDoublePoint& A, const TDoublePoint& B);
double VectorLength(const TDoublePoint& V);
double ModelDistance(const TModelPoint& A, const TModelPoint& B);
double FlatDistance(const TFlatPoint& A, const TFlatPoint& B);
double DoublePointDistance(const TDoublePoint& A, const TDoublePoint& B);
// Ignores Z.
double Distance2D(const TDoublePoint3D& A, const TDoublePoint3D& B);
double Distance3D(const TDoublePoint3D& A, const TDoublePoint3D& B);
double IntPointDistance(const TPoint& A, const TPoint& B);
double IntPointToDoublePointDistance(const TPoint& A, const TDoublePoint& P);

// ---------------------------------------------------------------------------
// Rectangles of doubles

// Swaps inverted edges; true when it swapped.
bool NormalizeDoubleRect(TDoubleRect& R);
// 0 for an empty rectangle.
double DoubleRectArea(const TDoubleRect& R);
TDoublePoint DoubleRectCenter(const TDoubleRect& R);
TModelPoint ModelRectLeftTop(const TModelRect& R);
TModelPoint ModelRectRightTop(const TModelRect& R);
TModelPoint ModelRectRightBottom(const TModelRect& R);
TModelPoint ModelRectLeftBottom(const TModelRect& R);
TFlatPoint FlatRectLeftTop(const TFlatRect& R);
TFlatPoint FlatRectRightTop(const TFlatRect& R);
TFlatPoint FlatRectRightBottom(const TFlatRect& R);
TFlatPoint FlatRectLeftBottom(const TFlatRect& R);
// Left-top, right-top, right-bottom, left-bottom.
std::array<TDoublePoint, 4> DoubleRectCorners(const TDoubleRect& R);
TDoubleRect InflateDoubleRect(const TDoubleRect& R, double D);
TFlatRect InflateFlatRect(const TFlatRect& R, double DX, double DY);
TModelRect InflateModelRect(const TModelRect& R, double DX, double DY);
// Grown by F times the width on the left and right and F times the height at
// the bottom and top.
TDoubleRect InflateDoubleRectByFactor(const TDoubleRect& R, double F);
// An empty operand yields the other one.
TDoubleRect UnionDoubleRects(const TDoubleRect& A, const TDoubleRect& B);
TDoubleRect UnionBounds(const TDoubleRect& A, const TDoubleRect& B);
// An undefined point leaves R as it is; an empty R becomes the point's rectangle.
TDoubleRect ExtendDoubleRectByPoint(const TDoubleRect& R, const TDoublePoint& P);
// Area of the union minus the area of A.
double RectEnlargement(const TDoubleRect& A, const TDoubleRect& B);
void CopyDoubleRect(const TDoubleRect& Src, TDoubleRect& Dst);

// ---------------------------------------------------------------------------
// Device rectangles (Y down)

bool IsIntRectEmpty(const TRect& R);
bool IsIntRectZero(const TRect& R);
bool NormalizeIntRect(TRect& R);
TRect UnionIntRects(const TRect& A, const TRect& B);
// An empty operand means no limit; a result without area is EmptyIntRect.
TRect IntersectIntRects(const TRect& A, const TRect& B);

// ---------------------------------------------------------------------------
// Parallelograms

// P0 + P2 - P1.
TDoublePoint ParallelogramFourthCorner(const TDoubleParallelogram& Q);
// P1 + P2 - P0.
TSinglePoint SingleParallelogramFourthCorner(const TSingleParallelogram& Q);
// The box whose corner P1 is Origin, P2 along Angle at Width (-Width when
// Mirror) and P0 at Height along Angle - Slant + 90 degrees; radians.
TDoubleParallelogram SlantedBoxCorners(
    const TDoublePoint& Origin, double Width, double Height, double Angle, double Slant, bool Mirror);

// ---------------------------------------------------------------------------
// Arrays and point sets

TDoubleDynMatrix CopyDoubleDynMatrix(const TDoubleDynMatrix& M);
// The rows concatenated; Counts[i] is the length of row i.
void FlattenDoubleDynMatrix(const TDoubleDynMatrix& M, TDoubleDynArray& Values, TIntegerDynArray& Counts);
void FlattenModelPointDynMatrix(const TModelPointDynMatrix& M, TModelPointDynArray& Points, TIntegerDynArray& Counts);
// Count <= 0 gives the empty rectangle.
TDoubleRect BoundsOfPoints(const TDoublePoint* Points, int Count);
TDoubleRect BoundsOfPointArray(const TDoublePointDynArray& A);
TDoubleRect BoundsOfPointMatrix(const TModelPointDynMatrix& M);
// The mean point; (0, 0) when there are none.
TDoublePoint CentroidOfPoints(const TDoublePoint* Points, int Count);
TDoublePoint CentroidOfPointArray(const TDoublePointDynArray& A);
TDoublePoint CentroidOfPointMatrix(const TModelPointDynMatrix& M);

// ---------------------------------------------------------------------------
// Numbers

// Floor and ceiling that let a value a rounding error off a whole number count
// as that number (X scaled by 1 +- 1e-14 first). The result is a whole number.
double FloorTolerant(double X);
double CeilTolerant(double X);
// Moves X into [min(A, B), max(A, B)]; true when it was inside already.
bool ClampToRange(double& X, double A, double B);

// Process-wide scratch arrays, grown to at least Count elements in steps of 128
// and never shrunk. The next request may overwrite what the previous caller got.
TPointDynArray& GetPointBuffer(int Count);
TDoublePointDynArray& GetDoublePointBuffer(int Count);

// ---------------------------------------------------------------------------
// Number, angle and station text

// The decimal separator that number texts are written with; ',' unless set.
// Parsers accept either separator whatever it is.
QChar decimalSeparator();
void setDecimalSeparator(QChar separator);

// Switches the decimal separator for its lifetime and restores the previous one.
class DecimalSeparatorScope
{
public:
    explicit DecimalSeparatorScope(QChar separator);
    ~DecimalSeparatorScope();
    DecimalSeparatorScope(const DecimalSeparatorScope&) = delete;
    DecimalSeparatorScope& operator=(const DecimalSeparatorScope&) = delete;

private:
    QChar m_previous;
};

// X in fixed notation with Digits decimals (at least 3) and 15 significant
// digits, then cut from the end to Digits characters without cutting into the
// integer part, and stripped of trailing zeros and a bare separator:
// 123.456789 with Digits 5 reads "123,4". "NAN", "INF", "-INF" for the special
// values; values of 1e15 and above in exponent notation.
QString FloatToStrDigits(int Digits, double X);
// The same with an explicit decimal separator.
QString FloatToStrDigits(int Digits, double X, QChar Separator);
// FloatToStrDigits(15, X) with "." as separator: the form floats take in files.
QString FloatToDotStr(double X);
// Text to number accepting either decimal separator, "INF", "+INF", "-INF" and
// "NAN" in any case; Default (and *ErrorFlag true) when the text does not
// convert. Never raises.
Extended StrToFloatDefEx(const QString& Text, Extended Default, bool* ErrorFlag = nullptr);

// Angle formats 0 to 9 (rounding steps 10, 5, 1 degree, 10, 1 minute, 10, 1,
// 0.1, 0.01, 0.001 second); 255 is the default, format 6.
inline constexpr std::uint8_t DefaultAngleFormat = 255;

struct TAngleDMS
{
    bool Negative;
    std::int32_t Degrees;
    std::uint8_t Minutes;
    double Seconds;
};

// Angle in radians as degrees, minutes and seconds: "30°30'", "1°02'03,5\"";
// empty for an undefined angle.
QString AngleToStr(std::uint8_t Format, bool LeadingZeros, double Angle);
// The angle rounded to the format's step (halves to even); undefined angles and
// formats without a step unchanged.
double RoundAngleToFormat(std::uint8_t Format, double Angle);
// Angle in radians split into degrees, minutes and seconds of its magnitude.
TAngleDMS SplitAngleDMS(double Angle);

// Station (chainage) text: whole units of 10^PlusDigits, "+" and the rest with
// PlusDigits integer digits and Decimal decimals: 1203.5 with (2, 2) reads
// "12+03,50", -1234.5 reads "-12-34,50"; a rest that rounds up to a whole unit
// carries (1299.999 reads "13+00,00"). PlusDigits 0 (or above 6) gives the
// plain number. Empty for an undefined value.
QString PicketToStr(int Decimal, int PlusDigits, Extended X);
// The value comes last; this catches calls that pass it first.
QString PicketToStr(double X, int Decimal, int PlusDigits) = delete;
// "N+REST" or "N-REST" as N * 10^PlusDigits + REST, a leading "-" negating;
// PlusDigits 0 takes the power from the count of REST's leading digits.
// Text without a separator converts as a plain number; 0 when nothing parses.
Extended StrToPicket(const QString& Text, int PlusDigits);

// ---------------------------------------------------------------------------
// Planar geometry
//
// Angles are radians counter-clockwise from +X. P lies left of A->B when
// (B - A) x (P - A) is positive and on the line when it is zero (within 1e-12).
// Multipart input comes as a matrix, or packed: one point array holding all
// parts one after another, the point count of each part and the part count.

// A segment given by its two end points.
using TDoubleSegment = std::array<TDoublePoint, 2>;

struct TDoubleCircle
{
    TDoublePoint Centre;
    double Radius;
};

// C lies left of A->B or on the line.
bool IsLeftOrOnLine(const TDoublePoint& A, const TDoublePoint& B, const TDoublePoint& C);
// Side test at the vertex B of the polyline A-B-C: at a left turn or straight
// run P must be left of or on both legs, at a right turn of one of them.
bool IsLeftOfCorner(const TDoublePoint& P, const TDoublePoint& A, const TDoublePoint& B, const TDoublePoint& C);
// The signed ring area of A, B, P is >= 0: P lies right of A->B or on it.
bool IsClockwiseTriangle(const TDoublePoint& A, const TDoublePoint& B, const TDoublePoint& P);
// The signed ring area is >= 0 (degenerate rings count as clockwise).
bool IsClockwiseRing(const TDoublePoint* Points, int Count);

// (B - A) x (P - A) / |B - A|, absolute on request; |P - A| when A equals B.
double IntPointToLineDistance(const TPoint& P, const TPoint& A, const TPoint& B, bool Absolute);
// Planar distance from P to the line A-B (Z ignored), positive on the right.
double PointToLineDistance3(const TDoublePoint& P, const TDoublePoint3D& A, const TDoublePoint3D& B, bool Absolute);
// Spatial distance from P to the line through A and B.
double PointToLineDistance3D(const TDoublePoint3D& P, const TDoublePoint3D& A, const TDoublePoint3D& B);
// Distance to the segment A-B (to the nearer end beyond it); unless Unsigned,
// negative when P lies strictly left of A->B.
double PointToSegmentDistance(const TDoublePoint& P, const TDoublePoint& A, const TDoublePoint& B, bool Unsigned);
double FlatPointToSegmentDistance(const TFlatPoint& P, const TFlatPoint& A, const TFlatPoint& B);
// Least distance from P to Points[0..High] and the first vertex at it;
// 1.7e308 and -1 for High -1.
double NearestVertexDistance(const TDoublePoint& P, const TDoublePoint* Points, int High, int* Index = nullptr);
// Least distance to the vertices and segments of all parts, with the part, the
// element (vertex or segment index) and whether it is a vertex; the first
// minimum wins. Unless Unsigned, negative when P lies on the left of the line.
double PointToPolylinesDistance(const TDoublePoint& P, const TModelPointDynMatrix& Parts, int* PartIndex = nullptr,
    int* ElementIndex = nullptr, bool* IsVertex = nullptr, bool Unsigned = true);
// InsideValue when P lies inside the rings (even-odd), else the least distance
// to their vertices and edges, closing edges included.
double PointToPolygonsDistance(const TDoublePoint& P, const TModelPointDynMatrix& Rings, int* PartIndex,
    int* ElementIndex, bool* IsVertex, double InsideValue);
double PointToPolygonsDistance(const TDoublePoint& P, const TModelPointDynMatrix& Rings, double InsideValue);
// InsideValue when P lies in R, edges included; else the distance to its edges.
double FlatRectDistance(const TFlatPoint& P, const TFlatRect& R, double InsideValue);
double ModelRectToPointDistance(const TModelPoint& P, const TModelRect& R, double InsideValue);
double FlatRectToPointDistance(const TFlatRect& R, const TFlatPoint& P, double InsideValue);
double ModelRectDistance(const TModelRect& R, const TModelPoint& P, double InsideValue);

// The foot of P on the line A-B (clamped to the segment with Clamp) and, when
// asked for, the offset (along A->B, across to the right). True when the foot
// lies within MaxDistance of P; otherwise Foot is the undefined point.
bool ProjectPointToSegmentEx(const TDoublePoint& P, const TDoublePoint& A, const TDoublePoint& B,
    TDoublePoint* AlongOffset, double MaxDistance, TDoublePoint& Foot, bool Clamp);
bool ProjectPointOntoLine(const TDoublePoint& P, const TDoublePoint& A, const TDoublePoint& B,
    TDoublePoint* AlongOffset, double MaxDistance, TDoublePoint& Foot);
bool ProjectPointOntoSegment(const TDoublePoint& P, const TDoublePoint& A, const TDoublePoint& B, TDoublePoint& Foot,
    TDoublePoint* AlongOffset, double MaxDistance);
bool ProjectPointOntoSegment(const TDoublePoint& P, const TDoubleSegment& Segment, TDoublePoint& Foot,
    TDoublePoint* AlongOffset, double MaxDistance);
// 0 nothing within Tolerance, 1 an end point (the first on equal distances),
// 2 the foot on the segment.
int SnapPointToSegmentEx(const TDoublePoint& P, const TDoubleSegment& Segment, TDoublePoint* Snapped, bool AllowEnds,
    double* Distance, double Tolerance);
bool SnapPointToSegment(const TDoublePoint& P, const TDoubleSegment& Segment, TDoublePoint* Snapped, bool AllowEnds,
    double* Distance, double Tolerance);
// True when P lies within Tolerance of the circle; Snapped is then its point
// toward P.
bool SnapPointToCircle(
    const TDoublePoint& P, const TDoubleCircle& Circle, TDoublePoint* Snapped, double* Deviation, double Tolerance);
// Turns P about Centre to the nearest multiple of StepDegrees.
void SnapToAngleStep(const TDoublePoint& Centre, TDoublePoint& P, double StepDegrees);
// The same with the steps counted from the direction of travel Previous ->
// Centre; without AllowReverse the step straight back is skipped.
void SnapToRelativeAngleStep(
    const TDoublePoint& Previous, const TDoublePoint& Centre, TDoublePoint& P, bool AllowReverse, double StepDegrees);

// Adds 1 to Count when the edge A-B crosses the ray from P toward -X: exactly
// one end lies at or above P's height and the edge meets that height left of P.
void CountRayCrossing(const TDoublePoint& A, const TDoublePoint& B, const TDoublePoint& P, int& Count);
int PointInRingArraysCount(
    const TDoublePoint& P, const TDoublePoint* Points, const std::int32_t* Counts, int PartCount);
bool PointInRingArrays(const TDoublePoint& P, const TDoublePoint* Points, const std::int32_t* Counts, int PartCount);
int PolygonsCrossingCount(const TDoublePoint& P, const TModelPointDynMatrix& Rings);
// Even-odd rule: a point on a left or bottom edge is outside, on a right or top
// edge inside.
bool PointInPolygons(const TDoublePoint& P, const TModelPointDynMatrix& Rings);

double PolylinesLength(const TModelPointDynMatrix& Parts);
double PolylinesLength3D(const TDoublePoint* Points, const double* Heights, const std::int32_t* Counts, int PartCount);
double PolylineLength3D(const TDoublePoint* Points, const double* Heights, int Count);
// Closing edges included; rings of fewer than 2 points count nothing.
double RingsPerimeter(const TModelPointDynMatrix& Rings);
double RingsPerimeter3D(const TDoublePoint* Points, const double* Heights, const std::int32_t* Counts, int PartCount);
double RingPerimeter3D(const TDoublePoint* Points, const double* Heights, int Count);
// Sum of the signed ring areas: positive for clockwise rings (Y up).
double RingsArea(const TModelPointDynMatrix& Rings, bool Absolute);
double RingsSignedArea(const TDoublePoint* Points, const std::int32_t* Counts, int PartCount, bool Absolute);

// Proper crossing: touching, shared end points and collinear overlap are none.
bool SegmentsCross(const TDoublePoint& A, const TDoublePoint& B, const TDoublePoint& C, const TDoublePoint& D);
bool SegmentCrossesPolylines(const TDoublePoint& A, const TDoublePoint& B, const TDoublePoint* Points, bool Closed,
    int PartCount, const std::int32_t* Counts);
bool SegmentCrossesRings(const TDoublePoint& A, const TDoublePoint& B, const TModelPointDynMatrix& Rings, bool Closed);
bool PolylineSetsCross(const TDoublePoint* Points1, const std::int32_t* Counts1, int PartCount1, bool Closed1,
    const TDoublePoint* Points2, const std::int32_t* Counts2, int PartCount2, bool Closed2);

// Direction of V in (-pi, pi], or [0, 2 pi) with ZeroTo2Pi; 0 for the zero
// vector, 1.7e308 when a component is NaN.
double VectorAngleOf(const TDoublePoint& V, bool ZeroTo2Pi = false);
double VectorAngle(const TDoublePoint& A, const TDoublePoint& B, bool ZeroTo2Pi = false);
// A monotone measure in [-2, 2] of the turn from U to V, positive
// counter-clockwise; 0 when either vector has no length.
double PseudoAngle(const TDoublePoint& U, const TDoublePoint& V);
// Src + Distance * (cos Angle, sin Angle).
TDoublePoint PolarPoint(const TDoublePoint& Src, double Angle, double Distance);
// The same point written into Dst, with distance and angle in this order.
void PolarPoint(const TDoublePoint& Src, TDoublePoint& Dst, double Distance, double Angle);
TDoublePoint PolarOffset(const TDoublePoint& Src, double Distance, double Angle);
void RotatePointAround(TDoublePoint& P, const TDoublePoint& Centre, double Angle);
void RotatePoint(TDoublePoint& P, double Angle);
// Into (-2 pi, 2 pi) by whole turns.
void ReduceAngle(double& A);
// Into [0, 2 pi); undefined angles unchanged.
double NormalizeAngle2Pi(double A);
// Into (-pi, pi]; undefined angles unchanged.
double NormalizeAnglePi(double A);

// Changes R to the width-to-height ratio B : A while the selection handle
// Anchor (0 top-left clockwise to 7 left middle, -1 none) is dragged.
void FitRectToAspect(TDoubleRect& R, int Anchor, double A, double B);
void FitIntRectToAspect(TRect& R, int Anchor, double A, double B);

// ---------------------------------------------------------------------------
// Cubic curves, flattening and integration
//
// A Bezier chain of Count points: (Count - 1) div 3 cubic segments on the
// points 3k to 3k + 3, then straight edges joining the remaining points. A
// closed chain (a Bezier ring, Count > 2) has the same cubic segments; of the
// R points left, R = 3 make one more cubic segment back to the first point,
// otherwise R straight edges join them and close to the first point.

// The polynomial A0 + A1 t + A2 t^2 + A3 t^3 of one coordinate over t in [0, 1].
struct TCubicCoefficients
{
    double A0;
    double A1;
    double A2;
    double A3;
};

// Start, two control points, end.
struct TBezierSegment
{
    TDoublePoint P0;
    TDoublePoint P1;
    TDoublePoint P2;
    TDoublePoint P3;
};

// One piece of a span being flattened: the curve points at T0 and T1.
struct TDoublePoint3DPolynomSegment
{
    std::int32_t Span;
    double T0;
    double T1;
    TDoublePoint3D Start;
    TDoublePoint3D Finish;
};

TBezierSegment MakeBezierSegment(
    const TDoublePoint& P0, const TDoublePoint& P1, const TDoublePoint& P2, const TDoublePoint& P3);
// The power-basis coefficients of the segment's X and Y.
void BezierToPolynomial(const TBezierSegment& Seg, TCubicCoefficients& X, TCubicCoefficients& Y);
// The straight segment A-B as a span.
void LinePolynomial(const TDoublePoint& A, const TDoublePoint& B, TCubicCoefficients& X, TCubicCoefficients& Y);
double EvalCubic(const TCubicCoefficients& C, double t);
// (x(t), y(t), 0).
TDoublePoint3D EvalPolynomialCurve2D(const TCubicCoefficients& X, const TCubicCoefficients& Y, double t);
TDoublePoint3D EvalPolynomialCurve3D(
    const TCubicCoefficients& X, const TCubicCoefficients& Y, const TCubicCoefficients& Z, double t);
// The root of A + B x = 0 into Roots; returns the count, 0 when B is zero.
int SolveLinear(double* Roots, double A, double B);
// The real roots of A + B x + C x^2, (-B - sqrt D) / 2C first; C zero solves
// the linear equation. Roots holds two values.
int SolveQuadratic(double* Roots, double A, double B, double C);
// Least and greatest value of the polynomial on [0, 1].
void CubicRange01(const TCubicCoefficients& C, double& Min, double& Max);
TModelRect PolynomialCurveBounds(const TCubicCoefficients& X, const TCubicCoefficients& Y);
// True with T when the span has exactly one inflection in [0, 1].
bool FindInflection(const TCubicCoefficients& X, const TCubicCoefficients& Y, double& T);
// Arc length between two parameters, by one 61-point Gauss-Kronrod estimate;
// 0 when the computation fails.
double BezierSegmentLength(const TBezierSegment& Seg, double T0, double T1);
// The segment's term of the signed area, positive for counter-clockwise rings.
double BezierSegmentArea(const TBezierSegment& Seg);
// (A.X B.Y - B.X A.Y) / 2: the area term of a straight edge.
double CrossHalf(const TDoublePoint& A, const TDoublePoint& B);

// Lengths of open chains (parts summed); 0 below 2 points.
double BezierPointsLength(const TDoublePoint* Points, int Count);
double BezierPolylineLength(const TModelPointDynArray& A);
double BezierPolylinesLength(const TModelPointDynMatrix& Parts);
// Perimeters of Bezier rings; 0 for 2 points or fewer.
double BezierRingPointsLength(const TDoublePoint* Points, int Count);
double BezierRingLength(const TModelPointDynArray& A);
double BezierRingsLength(const TModelPointDynMatrix& Parts);
// Signed areas of Bezier rings, positive counter-clockwise (the opposite of
// RingsArea); the matrix form sums the rings and takes the absolute value of
// the sum on request.
double BezierRingPointsArea(const TDoublePoint* Points, int Count, bool Absolute);
double BezierRingArea(const TModelPointDynArray& A);
double BezierRingsArea(const TModelPointDynMatrix& Parts, bool Absolute);

// The output buffers of the flattening: they receive the final point count and
// the caller's data and return room for that many points.
using TPointAlloc2D = std::function<TDoublePoint*(int Count, void* UserData)>;
using TPointAlloc3D = std::function<TDoublePoint3D*(int Count, void* UserData)>;
// The allocation callback that sizes the TModelPointDynArray UserData points to.
TDoublePoint* AllocModelPoints(int Count, void* UserData);

// Flattens N spans (Z null for planar curves) into points in the order of the
// curve parameter, refining the longest chord first while a midpoint deviates
// more than Tolerance from its chord; each junction of spans appears twice.
// MaxPoints above 99999 counts as 100000; the output then holds at most
// MaxPoints + 1 points. MaxPoints 0 or less sets no limit, but refining stops
// at 2^20 points or 256 a span, whichever is more, whatever the input. Tolerance 0 or less is a thousandth of
// the larger side of the bounds. Returns the count. Raises Exception "Функция
// PointAlloc не задана" without the allocation callback for the kind of curve.
int ApproximatePolynomialCurves(int N, const TCubicCoefficients* X, const TCubicCoefficients* Y,
    const TCubicCoefficients* Z, int MaxPoints, double Tolerance, void* UserData, const TPointAlloc2D& Alloc2D,
    const TPointAlloc3D& Alloc3D);
// The planar flattening of the spans (A[i], B[i]); Exception "Число входных
// полиномов A и B должно быть одинаковым" when the arrays differ in length.
int ApproximatePolynomialCurve2D(const QList<TCubicCoefficients>& A, const QList<TCubicCoefficients>& B, int MaxPoints,
    double Tolerance, void* UserData, const TPointAlloc2D& Alloc);
TModelPointDynArray ApproximatePolynomialCurveToArray(
    const QList<TCubicCoefficients>& A, const QList<TCubicCoefficients>& B, int MaxPoints, double Tolerance);
// Bezier chains of the packed form flattened part by part (each part's default
// tolerance from its own bounds): NewCounts receives each part's point count,
// Alloc the total, and the parts are copied one after another. Returns the total.
int FlattenBezierRings(const TDoublePoint* Points, const std::int32_t* Counts, int PartCount, bool Closed,
    int MaxPoints, double Tolerance, void* UserData, const TPointAlloc2D& Alloc, TIntegerDynArray& NewCounts);
void FlattenBezierPoints(const TDoublePoint* Points, const std::int32_t* Counts, int PartCount, bool Closed,
    int MaxPoints, double Tolerance, TModelPointDynArray& OutPoints, TIntegerDynArray& NewCounts);
// P inside the Bezier rings by the even-odd rule, after flattening.
bool PointInBezierPoints(const TDoublePoint& P, const TDoublePoint* Points, const std::int32_t* Counts, int PartCount);
bool PointInBezierPolygons(const TDoublePoint& P, const TModelPointDynMatrix& Rings);

// The integral of F over [A, B] by adaptive 61-point Gauss-Kronrod: the
// interval of the largest error is halved until the summed error falls below
// Tolerance or Limit intervals are in use. True when it fell below.
bool AdaptiveGaussKronrod(
    const std::function<double(double)>& F, double& Value, int Limit, double A, double B, double Tolerance);
// One 61-point estimate of the integral of F over [A, B].
double IntegrateQK61(const std::function<double(double)>& F, double A, double B);

// ---------------------------------------------------------------------------
// Selection handles
//
// Around a device rectangle R: kinds 0 to 7 resize (0 top-left clockwise to 7
// left middle, 7 pixels outside), 8 to 11 rotate (the corners, 14 pixels
// outside), 12 to 19 shear (the ends of the edges, 16 pixels outside).

// The platform's sizing cursors and the library's named cursors that handles show.
inline constexpr int crDefault = 0;
inline constexpr int crSizeNESW = -6;
inline constexpr int crSizeNS = -7;
inline constexpr int crSizeNWSE = -8;
inline constexpr int crSizeWE = -9;
inline constexpr int crRotateLeftTop = 190; // "ROTATE_LEFT_TOP"
inline constexpr int crRotateLeftBottom = 191; // "ROTATE_LEFT_BOTTOM"
inline constexpr int crRotateRightTop = 193; // "ROTATE_RIGHT_TOP"
inline constexpr int crRotateRightBottom = 194; // "ROTATE_RIGHT_BOTTOM"
inline constexpr int crShearTopLeft = 232; // "SHEAR_TOP_LEFT"
inline constexpr int crShearTopRight = 233; // "SHEAR_TOP_RIGHT"
inline constexpr int crShearBottomLeft = 234; // "SHEAR_BOTTOM_LEFT"
inline constexpr int crShearBottomRight = 235; // "SHEAR_BOTTOM_RIGHT"
inline constexpr int crShearLeftUp = 236; // "SHEAR_LEFT_UP"
inline constexpr int crShearLeftDown = 237; // "SHEAR_LEFT_DOWN"
inline constexpr int crShearRightUp = 238; // "SHEAR_RIGHT_UP"
inline constexpr int crShearRightDown = 239; // "SHEAR_RIGHT_DOWN"

// The device point of a handle; false, P untouched, for a kind outside 0 to 19.
bool HandlePoint(const TRect& R, int Kind, TPoint& P);
// The same point returned; the undefined point for a kind outside 0 to 19.
TPoint HandlePoint(const TRect& R, int Kind);
// The cursor a handle shows; crDefault for a kind outside 0 to 19.
int HandleCursor(int Kind);
// The resize or rotate handle (0 to 11) nearest P and strictly within Radius,
// the lower kind on equal distances; -1 when there is none.
int HandleAtPoint(const TRect& R, const TPoint& P, int Radius);
