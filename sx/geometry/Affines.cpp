/*
 * Converts points and angles between axis orientations and maps points through six-coefficient
 * affine matrices. TAffineTransformation holds its mapping as separate parameters: the setters go
 * through changeValue, which drops the caches, and matrix() and inverse() rebuild them when next
 * asked. SetMatrix goes the other way and splits a matrix back into parameters. SetCenter uses
 * both directions, and loading from a stream uses the same setters.
 */
#include "sx/geometry/Affines.h"

#include "sx/base/PrpStrms.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

// ---------------------------------------------------------------------------
// Axis systems

TModelPoint PointToSystemAxes(TSystemAxes Axes, const TModelPoint& P)
{
    // Tested first, because swapping or negating the coordinates could destroy the undefined
    // marker.
    if (IsUndefinedPoint(P)) {
        return UndefinedPoint;
    }
    switch (Axes) {
    case saXright_Yup:
        return P;
    case saXright_Ydown:
        return {P.X, -P.Y};
    case saXleft_Yup:
        return {-P.X, P.Y};
    case saXleft_Ydown:
        return {-P.X, -P.Y};
    // The system's X axis points up, so its X is the standard Y: {3, 5} becomes {5, 3}.
    case saXup_Yright:
        return {P.Y, P.X};
    case saXdown_Yright:
        return {-P.Y, P.X};
    case saXup_Yleft:
        return {P.Y, -P.X};
    case saXdown_Yleft:
        return {-P.Y, -P.X};
    }
    return P;
}

TModelPoint PointFromSystemAxes(TSystemAxes Axes, const TModelPoint& P)
{
    // Only these two are not their own inverses.
    if (Axes == saXdown_Yright) {
        // Undoes the quarter turn: {3, 5} went to {-5, 3}, and {P.Y, -P.X} gives {3, 5} again.
        // Applying the forward formula twice would give {-3, -5}.
        return IsUndefinedPoint(P) ? UndefinedPoint : TModelPoint {P.Y, -P.X};
    }
    if (Axes == saXup_Yleft) {
        return IsUndefinedPoint(P) ? UndefinedPoint : TModelPoint {-P.Y, P.X};
    }
    // The remaining orientations flip signs or swap both coordinates with equal signs, and doing
    // that twice restores the point.
    return PointToSystemAxes(Axes, P);
}

namespace {

template<class Convert>
void convertPoints(TSystemAxes Axes, int Count, const TModelPoint* Src, TModelPoint* Dst, Convert convert)
{
    // A negative count must stop here, since the cast to size_t below would turn it into a huge
    // length.
    if (Count <= 0) {
        return;
    }
    // The standard system needs no arithmetic, so the block is copied whole; memmove allows the
    // two ranges to overlap.
    if (Axes == saXright_Yup) {
        if (Src != Dst) {
            std::memmove(Dst, Src, sizeof(TModelPoint) * size_t(Count));
        }
        return;
    }
    for (int i = 0; i < Count; ++i) {
        // The converter returns by value, so both results are complete before the element is
        // overwritten when Src equals Dst.
        Dst[i] = convert(Axes, Src[i]);
    }
}

} // namespace

void PointsToSystemAxes(TSystemAxes Axes, int Count, const TModelPoint* Src, TModelPoint* Dst)
{
    convertPoints(Axes, Count, Src, Dst, PointToSystemAxes);
}

void PointsFromSystemAxes(TSystemAxes Axes, int Count, const TModelPoint* Src, TModelPoint* Dst)
{
    convertPoints(Axes, Count, Src, Dst, PointFromSystemAxes);
}

bool IsMirrorSystemAxes(TSystemAxes Axes)
{
    // These are the orientations whose point mapping has determinant -1. The swap {Y, X}, for
    // example, gives 0 * 0 - 1 * 1 = -1; the others are plain rotations.
    return Axes == saXright_Ydown || Axes == saXleft_Yup || Axes == saXup_Yright || Axes == saXdown_Yleft;
}

// Mirrored orientations subtract the angle, because turning runs the other way in them, and the
// rest add it. The constant is the direction of the system's own X axis: with X up and Y right,
// angle 0 gives pi / 2, and angle pi / 2, the Y axis, gives 0.
double SystemAxesAngle(TSystemAxes Axes, double Angle)
{
    constexpr double pi = std::numbers::pi;
    switch (Axes) {
    case saXright_Yup:
        return Angle;
    case saXright_Ydown:
        return -Angle;
    case saXleft_Yup:
        return pi - Angle;
    case saXleft_Ydown:
        return Angle + pi;
    case saXup_Yright:
        return pi / 2 - Angle;
    case saXdown_Yright:
        return Angle + 3 * pi / 2;
    case saXup_Yleft:
        return Angle + pi / 2;
    case saXdown_Yleft:
        return 3 * pi / 2 - Angle;
    }
    return Angle;
}

// ---------------------------------------------------------------------------
// Matrices

void IdentityMatrix(TAffineMatrix& M)
{
    M = {1, 0, 0, 1, 0, 0};
}

void RotationMatrix(TAffineMatrix& M, double Angle)
{
    const double c = std::cos(Angle);
    const double s = std::sin(Angle);
    // The rows are the images of the axes: for a quarter turn {1, 0} goes to {0, 1} and {0, 1} to
    // {-1, 0}.
    M = {c, s, -s, c, 0, 0};
}

void SkewMatrix(TAffineMatrix& M, double Angle)
{
    // The image of the Y axis keeps length 1, so the area shrinks by cos(Angle). At a quarter turn
    // it falls on the X axis and the matrix has no inverse.
    M = {1, 0, -std::sin(Angle), std::cos(Angle), 0, 0};
}

namespace {

// The sine of the angle between the images of the two axes is below this: the axes are parallel as far as
// doubles can tell, and an inverse would be noise however large.
constexpr double SingularSine = 1e-12;

[[noreturn]] void raiseSingularMatrix()
{
    throw ESingularMatrix(QStringLiteral("Деление на ноль: преобразование вырождено и не имеет обратного"));
}

} // namespace

void InverseMatrix(const TAffineMatrix& M, TAffineMatrix& R)
{
    const double det = M.M11 * M.M22 - M.M21 * M.M12;
    // Compared with the lengths of the axes' images, so that a tiny but sound scale keeps its inverse.
    const double lengths = std::hypot(M.M11, M.M12) * std::hypot(M.M21, M.M22);
    // The negated comparison also refuses NaN. A uniform scale of 1e-6 passes: determinant and
    // lengths are both 1e-12, so their ratio is 1.
    if (det == 0 || !(std::fabs(det) > SingularSine * lengths)) {
        raiseSingularMatrix();
    }
    const double b = 1 / det;
    // A determinant near the bottom of the double range, such as 1e-310, passes the test above but
    // has an infinite reciprocal.
    if (!std::isfinite(b)) {
        raiseSingularMatrix();
    }
    // R is written only after the checks, so a refusal leaves it untouched. It must not be M
    // itself, because M.M11 is read again after R.M11 is set.
    R.M11 = b * M.M22;
    R.M12 = -b * M.M12;
    R.M21 = -b * M.M21;
    R.M22 = b * M.M11;
    // The offset is carried back through the inverse linear part. For scale 2 and offset {6, 4} b
    // is 0.25 and this gives 0.25 * (0 - 12) = -3, matching x = 0.5 * x' - 3.
    R.Dx = b * (M.M21 * M.Dy - M.Dx * M.M22);
    R.Dy = -b * (M.M11 * M.Dy - M.Dx * M.M12);
}

void MultiplyMatrix(TAffineMatrix& R, const TAffineMatrix& A, const TAffineMatrix& B)
{
    R.M11 = A.M11 * B.M11 + A.M12 * B.M21;
    R.M12 = A.M11 * B.M12 + A.M12 * B.M22;
    R.M21 = A.M21 * B.M11 + A.M22 * B.M21;
    R.M22 = A.M21 * B.M12 + A.M22 * B.M22;
    // A's offset passes through B's linear part before B's own is added: a shift by 1, then scale
    // 2 with shift 5, gives 1 * 2 + 5 = 7.
    R.Dx = A.Dx * B.M11 + A.Dy * B.M21 + B.Dx;
    R.Dy = A.Dx * B.M12 + A.Dy * B.M22 + B.Dy;
}

void TransformPoints(const TAffineMatrix& M, int Count, const TModelPoint* Src, TModelPoint* Dst)
{
    for (int i = 0; i < Count; ++i) {
        // Copied because Dst[i] may be the same element. Undefined points get no special treatment
        // here, unlike in the axis conversions.
        const TModelPoint p = Src[i];
        Dst[i] = {p.X * M.M11 + p.Y * M.M21 + M.Dx, p.X * M.M12 + p.Y * M.M22 + M.Dy};
    }
}

// ---------------------------------------------------------------------------
// TAffineTransformation

namespace {

// The two limits are reciprocals and keep the ratio above zero, so 1 / ratio stays in the same
// range.
constexpr double MinRatioXY = 1e-10;
constexpr double MaxRatioXY = 1e10;

} // namespace

TAffineTransformation::TAffineTransformation() = default;

TAffineTransformation::~TAffineTransformation() = default;

void TAffineTransformation::Changed()
{
}

// Lowers the flags but leaves the old values in place, so the caches must be read through
// matrix(), inverse() and IsIdentity().
void TAffineTransformation::invalidate()
{
    m_matrixValid = false;
    m_inverseValid = false;
    m_identityValid = false;
}

void TAffineTransformation::changeValue(double& field, double value)
{
    if (SameValue(field, value)) {
        return;
    }
    field = value;
    invalidate();
    if (&field == &m_ratioXY) {
        const double reciprocal = 1 / m_ratioXY;
        m_ratioYX = std::isfinite(reciprocal) ? reciprocal : 0;
    }
    // Called last, so that an override asking for the matrix gets one built from the new value.
    Changed();
}

void TAffineTransformation::SetScale(double Value)
{
    changeValue(m_scale, Value);
}

void TAffineTransformation::SetRatioXY(double Value)
{
    // Zero and negative ratios become 1e-10. SetMatrix therefore expresses a mirrored Y axis as a
    // skew of half a turn.
    changeValue(m_ratioXY, std::clamp(Value, MinRatioXY, MaxRatioXY));
}

void TAffineTransformation::SetAxesAngle(double Value)
{
    changeValue(m_axesAngle, Value);
}

void TAffineTransformation::SetRotation(double Value)
{
    changeValue(m_rotation, Value);
}

void TAffineTransformation::SetOffsetX(double Value)
{
    changeValue(m_offsetX, Value);
}

void TAffineTransformation::SetOffsetY(double Value)
{
    changeValue(m_offsetY, Value);
}

void TAffineTransformation::SetCenterX(double Value)
{
    SetCenter({Value, m_center.Y});
}

void TAffineTransformation::SetCenterY(double Value)
{
    SetCenter({m_center.X, Value});
}

void TAffineTransformation::SetCenter(const TModelPoint& P)
{
    if (SameValue(P.X, m_center.X) && SameValue(P.Y, m_center.Y)) {
        return;
    }
    TAffineMatrix saved;
    // Takes a copy, because SetMatrix changes the parameters and so invalidates the cache.
    GetMatrix(saved);
    m_center = P;
    SetMatrix(saved);
}

const TAffineMatrix& TAffineTransformation::matrix() const
{
    if (!m_matrixValid) {
        m_matrixValid = true;
        TAffineMatrix m;
        IdentityMatrix(m);
        m.M11 = m_scale;
        m.M22 = m_scale * m_ratioXY;
        TAffineMatrix step;
        TAffineMatrix product;
        // Steps are multiplied on the right, so scaling comes first, then skew, then rotation.
        // Each goes through product because MultiplyMatrix may not write into its operands. Scale
        // 2, ratio 3 and a quarter turn give {0, 2, -6, 0}.
        if (m_axesAngle != 0) {
            SkewMatrix(step, m_axesAngle);
            MultiplyMatrix(product, m, step);
            m = product;
        }
        if (m_rotation != 0) {
            RotationMatrix(step, m_rotation);
            MultiplyMatrix(product, m, step);
            m = product;
        }
        // Set after the products, so the offset is neither scaled nor turned.
        m.Dx = m_offsetX;
        m.Dy = m_offsetY;
        m_matrix = m;
    }
    return m_matrix;
}

const TAffineMatrix& TAffineTransformation::inverse() const
{
    if (!m_inverseValid) {
        InverseMatrix(matrix(), m_inverse);
        // Set only once the inverse exists: when InverseMatrix throws, the next call throws again
        // instead of returning a stale matrix.
        m_inverseValid = true;
    }
    return m_inverse;
}

void TAffineTransformation::GetMatrix(TAffineMatrix& M) const
{
    M = matrix();
}

void TAffineTransformation::SetMatrix(const TAffineMatrix& M)
{
    // Each setter may call Changed, so an override can run up to six times and see parameters that
    // are only partly updated.
    SetOffsetX(M.Dx);
    SetOffsetY(M.Dy);
    SetScale(std::hypot(M.M11, M.M12));
    SetRotation(std::atan2(M.M12, M.M11));
    // Without a scale there is no linear part left to read the ratio and the skew from.
    if (m_scale == 0) {
        return;
    }
    const TAffineMatrix q {M.M11 / m_scale, M.M12 / m_scale, M.M21 / m_scale, M.M22 / m_scale, 0, 0};
    // The rotation back by the angle just found. It leaves the X row at {1, 0} and the Y row at
    // ratio * {-sin(skew), cos(skew)}. The matrix {0, 2, -6, 0} gives a second row of {0, 3},
    // hence ratio 3 and skew 0.
    const TAffineMatrix r {q.M11, -q.M12, q.M12, q.M11, 0, 0};
    TAffineMatrix p;
    MultiplyMatrix(p, q, r);
    const double ratio = std::hypot(p.M21, p.M22);
    const double skew = std::atan2(-p.M21, p.M22);
    if (!std::isfinite(ratio) || !std::isfinite(skew)) {
        return;
    }
    SetRatioXY(ratio);
    SetAxesAngle(skew);
}

void TAffineTransformation::Transform(int Count, const TModelPoint* Src, TModelPoint* Dst) const
{
    if (Count <= 0) {
        return;
    }
    // The forward mapping needs no inverse, so a flat (scale 0) frame still maps.
    TransformPoints(matrix(), Count, Src, Dst);
}

void TAffineTransformation::InverseTransform(int Count, const TModelPoint* Src, TModelPoint* Dst) const
{
    // Returns before the inverse is asked for, so an empty call does not throw even when the
    // mapping is singular.
    if (Count <= 0) {
        return;
    }
    TransformPoints(inverse(), Count, Src, Dst);
}

bool TAffineTransformation::IsIdentity() const
{
    if (!m_identityValid) {
        // Tests the parameters, not the matrix: scale -1 with a rotation of pi maps points onto
        // themselves but is not reported as identity. The centre plays no part.
        m_identity = IsZero(m_rotation) && IsZero(m_axesAngle) && IsZero(m_offsetX) && IsZero(m_offsetY)
            && SameValue(m_ratioXY, 1) && SameValue(m_scale, 1);
        m_identityValid = true;
    }
    return m_identity;
}

void TAffineTransformation::SaveToStream(TPropertyStream& Stream) const
{
    // A value at its default is left out, so the defaults here must agree with those in
    // LoadFromStream.
    Stream.WriteFloatDef(QStringLiteral("Rotation"), m_rotation, 0);
    Stream.WriteFloatDef(QStringLiteral("AxesAngle"), m_axesAngle, 0);
    Stream.WriteFloatDef(QStringLiteral("OffsetX"), m_offsetX, 0);
    Stream.WriteFloatDef(QStringLiteral("OffsetY"), m_offsetY, 0);
    Stream.WriteFloatDef(QStringLiteral("RatioXY"), m_ratioXY, 1);
    Stream.WriteFloatDef(QStringLiteral("Scale"), m_scale, 1);
    Stream.WriteFloatDef(QStringLiteral("CenterX"), m_center.X, 0);
    Stream.WriteFloatDef(QStringLiteral("CenterY"), m_center.Y, 0);
}

void TAffineTransformation::LoadFromStream(TPropertyStream& Stream)
{
    SetRotation(Stream.ReadFloat(QStringLiteral("Rotation"), 0));
    SetAxesAngle(Stream.ReadFloat(QStringLiteral("AxesAngle"), 0));
    SetOffsetX(Stream.ReadFloat(QStringLiteral("OffsetX"), 0));
    SetOffsetY(Stream.ReadFloat(QStringLiteral("OffsetY"), 0));
    SetRatioXY(Stream.ReadFloat(QStringLiteral("RatioXY"), 1));
    SetScale(Stream.ReadFloat(QStringLiteral("Scale"), 1));
    // Goes through SetCenter, which rederives the other parameters. In a fresh object a stored
    // scale of -2 with a nonzero centre ends up as scale 2 and rotation pi.
    SetCenterX(Stream.ReadFloat(QStringLiteral("CenterX"), 0));
    SetCenterY(Stream.ReadFloat(QStringLiteral("CenterY"), 0));
}

// ---------------------------------------------------------------------------
// TAffineConvertor

TAffineConvertor::TAffineConvertor(double A, double B, double C, double D, double E, double F)
    : m_a(A)
    , m_b(B)
    , m_c(C)
    , m_d(D)
    , m_e(E)
    , m_f(F)
{
}

void TAffineConvertor::Convert(const TDoublePoint& Src, TDoublePoint& Dst)
{
    // Copied so that Src and Dst may be the same point. Coefficients are grouped by output
    // coordinate with the shift last: (1, 0, 10, 0, 1, 5) takes {2, 3} to {12, 8}.
    const TDoublePoint p = Src;
    Dst = {p.X * m_a + p.Y * m_b + m_c, p.X * m_d + p.Y * m_e + m_f};
}
