#include "sx/base/GeomDefs.h"

#include <QByteArray>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

constexpr double Resolution = 1e-12;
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
    if (A == B) {
        return true;
    }
    if (Epsilon == 0) {
        Epsilon = std::max(std::min(std::fabs(A), std::fabs(B)) * Resolution, Resolution);
    }
    return std::fabs(A - B) <= Epsilon;
}

bool IsZero(double A, double Epsilon)
{
    return std::fabs(A) <= (Epsilon == 0 ? Resolution : Epsilon);
}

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

bool IsUndefinedValue(double X)
{
    return std::isnan(X) || SameExtended(X, static_cast<Extended>(UndefinedValue));
}

bool IsUndefinedExtended(Extended X)
{
    return std::isnan(X) || SameExtended(X, UndefinedExtended);
}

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

TDoubleRect PointRect(const TDoublePoint& P)
{
    return {P.X, P.Y, P.X, P.Y};
}

TDoubleRect PointSquareRect(const TDoublePoint& P, double D)
{
    return {P.X - D, P.Y + D, P.X + D, P.Y - D};
}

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

bool SameParallelogram(const TParallelogram& A, const TParallelogram& B)
{
    return SameIntPoint(A.P0, B.P0) && SameIntPoint(A.P1, B.P1) && SameIntPoint(A.P2, B.P2);
}

bool SameDoubleParallelogram(const TDoubleParallelogram& A, const TDoubleParallelogram& B)
{
    return SamePoint(A.P0, B.P0) && SamePoint(A.P1, B.P1) && SamePoint(A.P2, B.P2);
}

bool IsEmptyParallelogram(const TParallelogram& Q)
{
    return SameParallelogram(Q, EmptyParallelogram);
}

bool IsEmptyDoubleParallelogram(const TDoubleParallelogram& Q)
{
    return SameDoubleParallelogram(Q, EmptyDoubleParallelogram);
}

bool IsDoubleRectEmpty(const TDoubleRect& R)
{
    return R.Left > R.Right || R.Bottom > R.Top;
}

bool PointInFlatRect(const TFlatPoint& P, const TFlatRect& R)
{
    return R.Left <= P.X && P.X <= R.Right && R.Bottom <= P.Y && P.Y <= R.Top;
}

bool PointInModelRect(const TModelPoint& P, const TModelRect& R)
{
    return PointInFlatRect(P, R);
}

bool IntPointInRect(const TPoint& P, const TRect& R)
{
    return R.Left <= P.X && P.X <= R.Right && R.Top <= P.Y && P.Y <= R.Bottom;
}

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
    if (Inclusive) {
        return A.Left <= B.Right && A.Right >= B.Left && A.Top >= B.Bottom && A.Bottom <= B.Top;
    }
    return A.Left < B.Right && A.Right > B.Left && A.Top > B.Bottom && A.Bottom < B.Top;
}

bool RectRelation(const TDoubleRect& A, const TDoubleRect& B, int Kind)
{
    switch (Kind) {
    case 0:
        return FlatRectInRect(A, B);
    case 1:
        return A.Left > B.Left && A.Right < B.Right && A.Bottom > B.Bottom && A.Top < B.Top;
    case 2:
        return A.Left < B.Right && B.Left < A.Right && B.Bottom < A.Top && A.Bottom < B.Top;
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

TDoublePoint VectorFromTo(const TDoublePoint& A, const TDoublePoint& B)
{
    return {B.X - A.X, B.Y - A.Y};
}

double VectorLength(const TDoublePoint& V)
{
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

std::array<TDoublePoint, 4> DoubleRectCorners(const TDoubleRect& R)
{
    return {ModelRectLeftTop(R), ModelRectRightTop(R), ModelRectRightBottom(R), ModelRectLeftBottom(R)};
}

TDoubleRect InflateDoubleRect(const TDoubleRect& R, double D)
{
    return InflateFlatRect(R, D, D);
}

TFlatRect InflateFlatRect(const TFlatRect& R, double DX, double DY)
{
    return {R.Left - DX, R.Top + DY, R.Right + DX, R.Bottom - DY};
}

TModelRect InflateModelRect(const TModelRect& R, double DX, double DY)
{
    return InflateFlatRect(R, DX, DY);
}

TDoubleRect InflateDoubleRectByFactor(const TDoubleRect& R, double F)
{
    return InflateFlatRect(R, F * (R.Right - R.Left), F * (R.Top - R.Bottom));
}

TDoubleRect UnionDoubleRects(const TDoubleRect& A, const TDoubleRect& B)
{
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
    if (IsDoubleRectEmpty(R)) {
        return PointRect(P);
    }
    return {std::min(R.Left, P.X), std::max(R.Top, P.Y), std::max(R.Right, P.X), std::min(R.Bottom, P.Y)};
}

double RectEnlargement(const TDoubleRect& A, const TDoubleRect& B)
{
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
    return R.Right < R.Left || R.Bottom < R.Top;
}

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
    if (IsIntRectEmpty(A)) {
        return B;
    }
    if (IsIntRectEmpty(B)) {
        return A;
    }
    const TRect r {
        std::max(A.Left, B.Left), std::max(A.Top, B.Top), std::min(A.Right, B.Right), std::min(A.Bottom, B.Bottom)};
    if (r.Left < r.Right && r.Top < r.Bottom) {
        return r;
    }
    return EmptyIntRect;
}

// ---------------------------------------------------------------------------
// Parallelograms

TDoublePoint ParallelogramFourthCorner(const TDoubleParallelogram& Q)
{
    return {Q.P0.X + Q.P2.X - Q.P1.X, Q.P0.Y + Q.P2.Y - Q.P1.Y};
}

TSinglePoint SingleParallelogramFourthCorner(const TSingleParallelogram& Q)
{
    return {Q.P1.X + Q.P2.X - Q.P0.X, Q.P1.Y + Q.P2.Y - Q.P0.Y};
}

TDoubleParallelogram SlantedBoxCorners(
    const TDoublePoint& Origin, double Width, double Height, double Angle, double Slant, bool Mirror)
{
    const double w = Mirror ? -Width : Width;
    TDoubleParallelogram q;
    q.P1 = Origin;
    q.P2 = {Origin.X + w * std::cos(Angle), Origin.Y + w * std::sin(Angle)};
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
        result.append(TDoubleDynArray(row.cbegin(), row.cend()));
    }
    return result;
}

namespace {

template<class Row, class Values> void flatten(const QList<Row>& matrix, Values& values, TIntegerDynArray& counts)
{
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
    if (Count <= 0 || !Points) {
        return EmptyDoubleRect;
    }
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
    TDoubleRect r = EmptyDoubleRect;
    for (const TModelPointDynArray& part : M) {
        r = UnionDoubleRects(r, BoundsOfPointArray(part));
    }
    return r;
}

TDoublePoint CentroidOfPoints(const TDoublePoint* Points, int Count)
{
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
    if (X > 0) {
        X *= 1 + 1e-14;
    } else if (X < 0) {
        X *= 1 - 1e-14;
    }
    return std::floor(X);
}

double CeilTolerant(double X)
{
    if (X > 0) {
        X *= 1 - 1e-14;
    } else if (X < 0) {
        X *= 1 + 1e-14;
    }
    return std::ceil(X);
}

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

template<class Array> Array& growBuffer(Array& buffer, int count)
{
    const qsizetype wanted = (qsizetype(std::max(count, 0)) + 127) / 128 * 128;
    if (buffer.size() < wanted) {
        buffer.resize(wanted);
    }
    return buffer;
}

} // namespace

TPointDynArray& GetPointBuffer(int Count)
{
    static TPointDynArray buffer;
    return growBuffer(buffer, Count);
}

TDoublePointDynArray& GetDoublePointBuffer(int Count)
{
    static TDoublePointDynArray buffer;
    return growBuffer(buffer, Count);
}

// ---------------------------------------------------------------------------
// Number, angle and station text

namespace {

std::atomic<char16_t> s_decimalSeparator {u','};

// A non-negative value as decimal digits: value = 0.Digits * 10^Exponent, no
// trailing zeros; empty digits stand for zero.
struct DecimalDigits
{
    QByteArray digits;
    int exponent = 0;
};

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
    std::snprintf(text, sizeof text, "%.17Le", value);
    QByteArray expansion;
    const char* p = text;
    for (; *p && *p != 'e'; ++p) {
        if (*p >= '0' && *p <= '9') {
            expansion.append(*p);
        }
    }
    int exponent = (*p == 'e' ? std::atoi(p + 1) : 0) + 1;
    const int keep = std::min(precision, exponent + decimals);
    if (keep < 0) {
        return result;
    }
    QByteArray digits = expansion.left(keep);
    if (keep < expansion.size() && expansion.at(keep) >= '5') {
        int i = digits.size() - 1;
        while (i >= 0 && digits.at(i) == '9') {
            digits[i] = '0';
            --i;
        }
        if (i >= 0) {
            digits[i] = char(digits.at(i) + 1);
        } else {
            digits.prepend('1');
            ++exponent;
            if (digits.size() > std::max(keep, 1)) {
                digits.chop(1);
            }
        }
    }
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
    if (d.exponent > SignificantDigits) {
        return exponentText(negative, d, separator);
    }
    QString text;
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

void setDecimalSeparator(QChar separator)
{
    s_decimalSeparator.store(separator.unicode());
}

DecimalSeparatorScope::DecimalSeparatorScope(QChar separator)
    : m_previous(decimalSeparator())
{
    setDecimalSeparator(separator);
}

DecimalSeparatorScope::~DecimalSeparatorScope()
{
    setDecimalSeparator(m_previous);
}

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
    if (!text.contains(Separator)) {
        return text;
    }
    const qsizetype e = text.indexOf(u'E');
    qsizetype r = (e >= 0 ? e : text.size()) - 1;
    while (r > 0 && text.at(r) != Separator && text.size() > Digits) {
        text.remove(r, 1);
        --r;
    }
    while (r > 0 && text.at(r) == u'0') {
        text.remove(r, 1);
        --r;
    }
    if (text.at(r) == Separator) {
        text.remove(r, 1);
    }
    return text;
}

QString FloatToStrDigits(int Digits, double X)
{
    return FloatToStrDigits(Digits, X, decimalSeparator());
}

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
    if (mantissa == 0) {
        return false;
    }
    if (i < n && (text.at(i) == u'E' || text.at(i) == u'e')) {
        ++i;
        if (i < n && (text.at(i) == u'+' || text.at(i) == u'-')) {
            ++i;
        }
        if (digitsFrom(i) == 0) {
            return false;
        }
    }
    return i == n;
}

bool convertDecimal(const QString& text, Extended& value)
{
    if (!isDecimalNumber(text)) {
        return false;
    }
    QByteArray bytes = text.toLatin1();
    if (bytes.startsWith('+')) {
        bytes.remove(0, 1);
    }
    const auto [end, error] = std::from_chars(bytes.constData(), bytes.constData() + bytes.size(), value);
    return error == std::errc() && end == bytes.constData() + bytes.size();
}

} // namespace

Extended StrToFloatDefEx(const QString& Text, Extended Default, bool* ErrorFlag)
{
    const QString upper = Text.toUpper();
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
    if (Format > 9) {
        return Angle;
    }
    const double step = AngleStepDegrees[Format] * Pi / 180;
    return std::nearbyint(Angle / step) * step;
}

TAngleDMS SplitAngleDMS(double Angle)
{
    TAngleDMS result {};
    result.Negative = Angle < 0;
    const double degrees = std::fabs(Angle) * 180 / Pi * (1 + 1e-14);
    const double whole = std::floor(degrees);
    const double minutes = (degrees - whole) * 60;
    const double wholeMinutes = std::floor(minutes);
    result.Degrees = static_cast<std::int32_t>(whole);
    result.Minutes = static_cast<std::uint8_t>(wholeMinutes);
    result.Seconds = (minutes - wholeMinutes) * 60;
    if (result.Seconds == 60) {
        result.Seconds = 0;
        ++result.Minutes;
    }
    if (result.Minutes == 60) {
        result.Minutes = 0;
        ++result.Degrees;
    }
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
    TAngleDMS dms = SplitAngleDMS(RoundAngleToFormat(Format, Angle));
    const QString sign = dms.Negative ? QStringLiteral("-") : QString();
    const int width = LeadingZeros ? 2 : 1;
    auto padded = [width](int value) { return QString::number(value).rightJustified(width, u'0'); };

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
        secondsText = fixedText(seconds, decimals, separator).rightJustified(decimals + width + 1, u'0');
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

constexpr Extended PicketDivisors[7] = {1, 10, 100, 1000, 10000, 100000, 1000000};

int effectivePlusDigits(int plusDigits)
{
    return plusDigits >= 0 && plusDigits <= 6 ? plusDigits : 0;
}

} // namespace

QString PicketToStr(int Decimal, int PlusDigits, Extended X)
{
    if (IsUndefinedExtended(X)) {
        return QString();
    }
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
    if (!(whole < 9.2e18L)) {
        QString text = sign % QString(PlusDigits, u'0');
        if (Decimal > 0) {
            text += separator % QString(Decimal, u'0');
        }
        return text;
    }
    auto units = static_cast<std::int64_t>(whole);
    Extended rest = wholeUnits ? 0 : X - whole * divisor;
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
    const bool negative = text.startsWith(u'-');
    if (negative) {
        text.remove(0, 1);
    }
    qsizetype at = text.indexOf(u'-');
    if (at < 0) {
        at = text.indexOf(u'+');
    }
    Extended value;
    if (at >= 1) {
        const QString wholeText = text.left(at);
        const QString restText = text.mid(at + 1);
        Extended scale;
        if (effectivePlusDigits(PlusDigits) == 0) {
            qsizetype digits = 0;
            while (digits < restText.size() && restText.at(digits) >= u'0' && restText.at(digits) <= u'9') {
                ++digits;
            }
            scale = std::pow(Extended(10), Extended(digits));
        } else {
            scale = PicketDivisors[PlusDigits];
        }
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

double crossProduct(const TDoublePoint& A, const TDoublePoint& B, const TDoublePoint& P)
{
    return (B.X - A.X) * (P.Y - A.Y) - (B.Y - A.Y) * (P.X - A.X);
}

// 1 left of A->B, -1 right, 0 on the line.
int sideOf(const TDoublePoint& A, const TDoublePoint& B, const TDoublePoint& P)
{
    const double cross = crossProduct(A, B, P);
    if (IsZero(cross)) {
        return 0;
    }
    return cross > 0 ? 1 : -1;
}

double signedRingArea(const TDoublePoint* points, int count)
{
    double area = 0;
    for (int i = 0; i < count; ++i) {
        const TDoublePoint& a = points[i];
        const TDoublePoint& b = points[(i + 1) % count];
        area += (b.X - a.X) * (b.Y + a.Y) / 2;
    }
    return area;
}

double distance3D(const TDoublePoint& a, double za, const TDoublePoint& b, double zb)
{
    return Distance3D({a.X, a.Y, za}, {b.X, b.Y, zb});
}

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
    return closed && count >= 1 && SegmentsCross(a, b, points[count - 1], points[0]);
}

int ringCrossings(const TDoublePoint& p, const TDoublePoint* points, int count)
{
    if (count < 3) {
        return 0;
    }
    int crossings = 0;
    for (int i = 0; i < count; ++i) {
        CountRayCrossing(points[i], points[(i + 1) % count], p, crossings);
    }
    return crossings;
}

// Steps finer than this would only spin through millions of candidates.
constexpr double MinSnapStepDegrees = 0.001;

} // namespace

bool IsLeftOrOnLine(const TDoublePoint& A, const TDoublePoint& B, const TDoublePoint& C)
{
    return sideOf(A, B, C) >= 0;
}

bool IsLeftOfCorner(const TDoublePoint& P, const TDoublePoint& A, const TDoublePoint& B, const TDoublePoint& C)
{
    if (IsLeftOrOnLine(A, B, C)) {
        return IsLeftOrOnLine(A, B, P) && IsLeftOrOnLine(B, C, P);
    }
    return IsLeftOrOnLine(A, B, P) || IsLeftOrOnLine(B, C, P);
}

bool IsClockwiseTriangle(const TDoublePoint& A, const TDoublePoint& B, const TDoublePoint& P)
{
    const TDoublePoint triangle[3] = {A, B, P};
    return signedRingArea(triangle, 3) >= 0;
}

bool IsClockwiseRing(const TDoublePoint* Points, int Count)
{
    if (Count <= 0 || !Points) {
        return true;
    }
    return signedRingArea(Points, Count) >= 0;
}

double IntPointToLineDistance(const TPoint& P, const TPoint& A, const TPoint& B, bool Absolute)
{
    if (A.X == B.X && A.Y == B.Y) {
        return IntPointDistance(P, A);
    }
    const TDoublePoint a {double(A.X), double(A.Y)};
    const TDoublePoint b {double(B.X), double(B.Y)};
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
    const double distance = ((P.X - A.X) * (B.Y - A.Y) - (P.Y - A.Y) * (B.X - A.X)) / length;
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
    if (!Unsigned && !IsClockwiseTriangle(A, B, P)) {
        distance = -distance;
    }
    return distance;
}

double FlatPointToSegmentDistance(const TFlatPoint& P, const TFlatPoint& A, const TFlatPoint& B)
{
    return PointToSegmentDistance(P, A, B, true);
}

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
    double best = UndefinedValue;
    int bestPart = -1;
    int bestElement = -1;
    bool bestIsVertex = false;
    for (int part = 0; part < Parts.size(); ++part) {
        const TModelPointDynArray& points = Parts[part];
        const int n = static_cast<int>(points.size());
        for (int i = 0; i < n; ++i) {
            const double d = DoublePointDistance(P, points[i]);
            if (d < best) {
                best = d;
                bestPart = part;
                bestElement = i;
                bestIsVertex = true;
            }
        }
        for (int i = 0; i + 1 < n; ++i) {
            const double d = PointToSegmentDistance(P, points[i], points[i + 1], true);
            if (d < best) {
                best = d;
                bestPart = part;
                bestElement = i;
                bestIsVertex = false;
            }
        }
    }
    if (!Unsigned && bestPart >= 0) {
        const TModelPointDynArray& points = Parts[bestPart];
        const int n = static_cast<int>(points.size());
        const int i = bestElement;
        if (n > 1) {
            bool left;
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
    const double theta = VectorAngle(A, B);
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    const double dx = P.X - A.X;
    const double dy = P.Y - A.Y;
    const double along = dx * c + dy * s;
    const double across = -dx * s + dy * c;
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
    Foot = UndefinedPoint;
    return false;
}

bool ProjectPointOntoLine(const TDoublePoint& P, const TDoublePoint& A, const TDoublePoint& B,
    TDoublePoint* AlongOffset, double MaxDistance, TDoublePoint& Foot)
{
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

int SnapPointToSegmentEx(const TDoublePoint& P, const TDoubleSegment& Segment, TDoublePoint* Snapped, bool AllowEnds,
    double* Distance, double Tolerance)
{
    double best = UndefinedValue;
    int result = 0;
    TDoublePoint snapped {};
    if (AllowEnds) {
        for (const TDoublePoint& end : Segment) {
            const double d = DoublePointDistance(P, end);
            if (d <= Tolerance && (result == 0 || d < best)) {
                result = 1;
                snapped = end;
                best = d;
            }
        }
    }
    if (result == 0) {
        TDoublePoint foot;
        ProjectPointToSegmentEx(P, Segment[0], Segment[1], nullptr, UndefinedValue, foot, true);
        const double d = DoublePointDistance(P, foot);
        if (d <= Tolerance) {
            result = 2;
            snapped = foot;
            best = d;
        }
    }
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
    if (Deviation) {
        *Deviation = deviation;
    }
    if (!(deviation <= Tolerance)) {
        return false;
    }
    if (Snapped) {
        TDoublePoint point = Circle.Centre;
        if (r > 0) {
            point = {Circle.Centre.X + Circle.Radius * (P.X - Circle.Centre.X) / r,
                Circle.Centre.Y + Circle.Radius * (P.Y - Circle.Centre.Y) / r};
        }
        *Snapped = std::isfinite(point.X) && std::isfinite(point.Y) ? point : Circle.Centre;
    }
    return true;
}

void SnapToAngleStep(const TDoublePoint& Centre, TDoublePoint& P, double StepDegrees)
{
    if (!(StepDegrees > 0)) {
        return;
    }
    const double step = std::max(StepDegrees, MinSnapStepDegrees) * Pi / 180;
    const double r = DoublePointDistance(P, Centre);
    if (!std::isfinite(r)) {
        return;
    }
    TDoublePoint result = PolarPoint(Centre, 0, r);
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
    const double beta = VectorAngle(Previous, Centre);
    if (!std::isfinite(r) || IsUndefinedValue(beta)) {
        return;
    }
    TDoublePoint result = PolarPoint(Centre, 0, r);
    double best = std::numeric_limits<double>::infinity();
    for (int k = 0; k * step < TwoPi; ++k) {
        const double alpha = k * step;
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
    if ((A.Y >= P.Y) == (B.Y >= P.Y) || !(std::fabs(A.Y - B.Y) > 1e-12)) {
        return;
    }
    const double x = A.X + (A.Y - P.Y) * (B.X - A.X) / (A.Y - B.Y);
    if (x < P.X) {
        ++Count;
    }
}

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

double RingsArea(const TModelPointDynMatrix& Rings, bool Absolute)
{
    double area = 0;
    for (const TModelPointDynArray& ring : Rings) {
        if (ring.size() >= 3) {
            area += signedRingArea(ring.constData(), static_cast<int>(ring.size()));
        }
    }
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
    return sideOf(A, B, C) * sideOf(A, B, D) < 0 && sideOf(C, D, A) * sideOf(C, D, B) < 0;
}

bool SegmentCrossesPolylines(const TDoublePoint& A, const TDoublePoint& B, const TDoublePoint* Points, bool Closed,
    int PartCount, const std::int32_t* Counts)
{
    for (int part = 0; part < PartCount; ++part) {
        const int n = std::max(Counts[part], 0);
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
        A = std::fmod(A, TwoPi);
    }
}

double NormalizeAngle2Pi(double A)
{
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
    while (A <= -Pi) {
        A += TwoPi;
    }
    while (A > Pi) {
        A -= TwoPi;
    }
    return A;
}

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
    const bool wide = k >= std::fabs(fittedWidth / fittedHeight);
    switch (Anchor) {
    case -1: {
        const double h2 = (w + h) / (k + 1) / 2;
        const double w2 = k * h2;
        const TDoublePoint c = DoubleRectCenter(R);
        R.Left = c.X - w2;
        R.Right = c.X + w2;
        R.Bottom = c.Y - h2;
        R.Top = c.Y + h2;
        break;
    }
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
    case 1:
    case 5:
        R.Left = (R.Left + R.Right - fittedWidth) / 2;
        R.Right = R.Left + fittedWidth;
        break;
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
    if (Anchor < 0 || Anchor > 7) {
        return;
    }
    // The same handle seen with the Y axis pointing up.
    static constexpr int flipped[8] = {6, 5, 4, 3, 2, 1, 0, 7};
    TDoubleRect r {double(R.Left), double(R.Bottom), double(R.Right), double(R.Top)};
    FitRectToAspect(r, flipped[Anchor], A, B);
    auto toInt = [](double v) { return static_cast<std::int32_t>(std::nearbyint(v)); };
    R.Left = toInt(r.Left);
    R.Right = toInt(r.Right);
    R.Top = toInt(r.Bottom);
    R.Bottom = toInt(r.Top);
}
