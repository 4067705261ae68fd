/*
 * Maps longitude and latitude in degrees to flat coordinates for Bonne, Stab-Werner, Lagrange and
 * four polyconic projections. Bonne, Lagrange and the modified polyconic split the work:
 * constants() derives from the parameters what does not depend on the point, and kernel() applies
 * it to one point. The constants must be derived again after a parameter or the ellipsoid changes,
 * since kernel() also reads the central meridian live and would otherwise mix old and new values.
 * The others compute everything per point in projectOne(). The point methods change no state, and
 * most of their special cases keep poles and equator away from a division by zero.
 */
#include "sx/geometry/ProjctnsConics.h"
#include "sx/geometry/ProjctnsAngles.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// The number is the same for every projection described in this file; only the name and the
// description differ.
TProjectionInfo polyInfo(const QString& name, const QString& description)
{
    return {name, description, 1500};
}

// The tolerance is absolute, so it means degrees for Bonne's parallel, radians for a polar
// distance and length units for a radius. NaN compares false and therefore counts as not near
// zero.
bool nearZero(double v)
{
    return std::abs(v) <= 1e-12;
}

} // namespace

// ---------------------------------------------------------------------------
// Bonne

TBonnPseudoconicProjection::TBonnPseudoconicProjection()
{
    SamplingKind = 3;
    m_parameters = wpCentralMeridian | wpStandardParallel | wpPolarRadius;
}

TProjectionInfo TBonnPseudoconicProjection::GetInfo()
{
    return polyInfo(QStringLiteral("Бонна"), QStringLiteral("Равновеликая псевдоконическая проекция Бонна."));
}

TConeConsts TBonnPseudoconicProjection::constants() const
{
    // The formulas are the ellipsoid's, so the ellipsoid is what Forward
    // validates (through the surface check of a class without IsSphere).
    const double b = EllipsoidB, a = EllipsoidA, phi1 = StandardParallel;
    TConeConsts c;
    c.C = a * b; // stands in for an unbounded radius on the equator
    if (!nearZero(phi1)) {
        // N cot phi1 is the radius of the standard parallel's arc; adding its meridian arc makes
        // rho in kernel() come out as exactly that radius at phi1. On a sphere of radius R with
        // phi1 = 45 this is R + 0.7854R = 1.7854R. A southern parallel gives a negative C and arcs
        // that bend the other way.
        const double v = PrimeVerticalRadius(phi1, b, a) / std::tan(phi1 * DegToRad) + MeridianArc(phi1, b, a);
        if (std::isfinite(v)) {
            c.C = v;
        }
    }
    c.Y0 = PolarRadius;
    return c;
}

TFlatPoint TBonnPseudoconicProjection::kernel(const TConeConsts& c, double lon, double lat) const
{
    const double b = EllipsoidB, a = EllipsoidA;
    const double rho = c.C - MeridianArc(lat, b, a);
    // The angle is the parallel's true length from the central meridian divided by the radius of
    // its arc, so every parallel keeps its length. At the apex rho is about 0 and the quotient
    // could be 0/0; any finite angle would do there, since both coordinates multiply it by rho.
    const double e = nearZero(rho) ? 0 : ParallelRadius(lat, b, a) * (lon - CentralMeridian) * DegToRad / rho;
    // On the central meridian e is 0 and y is Y0 - C plus the meridian arc, so distances along it
    // are true and y grows northwards.
    return {rho * std::sin(e), c.Y0 - rho * std::cos(e)};
}

// ---------------------------------------------------------------------------
// Stab-Werner

THeartPseudoconicProjection::THeartPseudoconicProjection()
{
    SamplingKind = 3;
    // projectOne() takes its size from SphereRadius alone and reads neither ellipsoid axis.
    IsSphere = true;
    m_parameters = wpCentralMeridian;
}

TProjectionInfo THeartPseudoconicProjection::GetInfo()
{
    return polyInfo(QStringLiteral("Штаба-Вернера"),
        QStringLiteral("Псевдоконическая проекция Штаба-Вернера (серцевидная). Искажения отсутствуют на среднем "
                       "меридиане и в северном полюсе. Наибольшие искажения вблизи южного полярного круга."));
}

// The origin is the north pole and the central meridian runs down from it at true length. For
// latitude 0 and 90 degrees east of that meridian, c is 1.5708 and e is 1 radian, which gives x =
// 1.3218R and y = -0.8487R.
TFlatPoint THeartPseudoconicProjection::projectOne(double lon, double lat) const
{
    const double phi = lat * DegToRad, c = Pi / 2 - phi;
    // At the north pole both cos(phi) and c vanish; rho is 0 there as well, so the angle chosen
    // does not move the point.
    double e = nearZero(c) ? 0 : std::cos(phi) * (lon - CentralMeridian) * DegToRad / c;
    if (!std::isfinite(e)) {
        // An infinite longitude ends up on the central meridian instead of spreading NaN through
        // sin and cos. A NaN latitude still yields NaN, through rho.
        e = 0;
    }
    const double rho = double(SphereRadius) * c;
    return {rho * std::sin(e), -rho * std::cos(e)};
}

// ---------------------------------------------------------------------------
// Lagrange

TLagrangePolyconicProjection::TLagrangePolyconicProjection()
{
    SamplingKind = 3;
    m_parameters = wpCentralMeridian | wpStandardParallel | wpK;
}

TProjectionInfo TLagrangePolyconicProjection::GetInfo()
{
    return polyInfo(QStringLiteral("Лагранжа"),
        QStringLiteral("Равноугольная поликоническая проекция Лагранжа, в которой параллели и меридианы являются "
                       "окружностями. Коэффициент K[1] задает масштаб в центральной точке (обычно равен 1). "
                       "Коэффициент K[2] определяет форму изокол: при K[2]<1 они вытянуты вдоль параллелей, при "
                       "K[2]>1 - вдоль меридианов, при K[2]=1 изоколы - окружности (стереографическая проекция), при "
                       "K[2]=0 параллели - прямые линии (цилиндрическая проекция)."));
}

// p[0]: b, p[1]: alpha, C: the radius factor.
TConeConsts TLagrangePolyconicProjection::constants() const
{
    const double b = EllipsoidB, a = EllipsoidA;
    // Stopping short of the poles keeps the parallel's radius above zero; at a pole it would
    // vanish and take the factor C with it.
    const double phi0 = std::clamp(StandardParallel, -89.999, 89.999);
    // The floors keep both coefficients positive: alpha is a divisor below, and a k of 0 would
    // shrink the whole map to a point.
    const double k = std::max(K1, 1e-10), alpha = std::max(K2, 0.0001);
    double chi0 = 2 * std::atan(std::sin(phi0 * DegToRad) / alpha);
    if (!std::isfinite(chi0)) {
        chi0 = Pi;
    }
    // Chosen so that kernel() returns chi0 at phi0: the isometric factor's power cancels there and
    // atan undoes the tangent. With phi0 = 0, chi0 is 0 and the tangent is 1.
    double bb = std::tan(chi0 / 2 + Pi / 4) * std::pow(IsometricFactor(phi0, b, a), -alpha);
    if (!std::isfinite(bb)) {
        bb = 1;
    }
    // This factor makes the scale along the parallel at the centre equal k. There kernel() has dx
    // per radian of longitude = alpha cos(chi0) C / (cos(chi0) + 1), and with this aa everything
    // but the parallel's radius times k cancels.
    double aa = (1 / std::cos(chi0) + 1) / alpha;
    if (!std::isfinite(aa)) {
        aa = 1;
    }
    TConeConsts c;
    c.C = ParallelRadius(phi0, b, a) * aa * k;
    c.p[0] = bb;
    c.p[1] = alpha;
    return c;
}

TFlatPoint TLagrangePolyconicProjection::kernel(const TConeConsts& c, double lon, double lat) const
{
    const double alpha = c.p[1];
    double chi = 2 * (std::atan(c.p[0] * std::pow(IsometricFactor(lat, EllipsoidB, EllipsoidA), alpha)) - Pi / 4);
    if (!std::isfinite(chi)) {
        // The value of the south pole's end, where cos(chi) is practically 0 and the image is (0,
        // -C). An infinite power needs no such care when p[0] is positive, since atan turns it
        // into pi/2.
        chi = -Pi / 2;
    }
    const double d = alpha * (lon - CentralMeridian) * DegToRad;
    // The denominator tends to 0 where d nears pi while chi nears 0, so points there run off
    // towards infinity.
    const double l = c.C / (std::cos(d) * std::cos(chi) + 1);
    return {std::sin(d) * std::cos(chi) * l, std::sin(chi) * l};
}

// Longitude enters the kernel only through the sine and cosine of alpha times its difference, so
// for alpha above 1 several longitudes within one turn share an image. Each result is moved to the
// one nearest the central meridian. With K2 = 2 the period is 180: for a central meridian of 30, a
// result of 150 is 120 away, the remainder is -60 and the answer is -30.
void TLagrangePolyconicProjection::Inverse(int count, const TFlatPoint* source, TModelPoint* dest) const
{
    TWorldProjection::Inverse(count, source, dest);
    // Must be the same floor as in constants(), or the period would not match the forward formula.
    const double alpha = std::max(K2, 0.0001);
    if (alpha <= 1) {
        return;
    }
    const double period = 360 / alpha;
    for (int i = 0; i < count; ++i) {
        // The marker of a point without an inverse must pass untouched; folding would turn it into
        // an ordinary longitude.
        if (dest[i].X != UndefinedValue) {
            dest[i].X = CentralMeridian + std::remainder(dest[i].X - CentralMeridian, period);
        }
    }
}

// ---------------------------------------------------------------------------
// Polyconic in the narrow sense

TSimplePolyconicProjection::TSimplePolyconicProjection()
{
    SamplingKind = 3;
    m_parameters = wpCentralMeridian;
}

TProjectionInfo TSimplePolyconicProjection::GetInfo()
{
    return polyInfo(QStringLiteral("Простая"),
        QStringLiteral("Простая поликоническая проекция (поликоническая в узком смысле), сохраняющая длины вдоль "
                       "среднего меридиана."));
}

// Each parallel is an arc of radius N cot(phi) centred on the central meridian, which it crosses
// at its true meridian distance. On a sphere at latitude 30, 90 degrees from that meridian, e is
// 0.7854 and rho 1.7321R, giving x = 1.2247R and y = 0.5073R + 0.5236R = 1.0309R.
TFlatPoint TSimplePolyconicProjection::projectOne(double lon, double lat) const
{
    const double b = EllipsoidB, a = EllipsoidA;
    double phi = std::clamp(lat, -89.999, 89.999);
    if (std::abs(phi) < 0.00001) {
        // On the equator the radius is infinite and the angle zero, so the latitude is moved just
        // off it; exactly 0 goes north.
        phi = phi < 0 ? -0.00001 : 0.00001;
    }
    const double s = std::sin(phi * DegToRad);
    const double e = s * (lon - CentralMeridian) * DegToRad;
    const double rho = PrimeVerticalRadius(phi, b, a) * std::cos(phi * DegToRad) / s;
    // 1 - cos E as 2 sin^2(E/2): near the equator rho is huge and E tiny.
    const double h = std::sin(e / 2);
    return {rho * std::sin(e), 2 * rho * h * h + MeridianArc(phi, b, a)};
}

TModifiedPolyconicProjection::TModifiedPolyconicProjection()
{
    SamplingKind = 3;
    m_parameters = wpCentralMeridian | wpStandardParallels | wpScaleFactor;
}

TProjectionInfo TModifiedPolyconicProjection::GetInfo()
{
    return polyInfo(QStringLiteral("Видоизмененная простая"),
        QStringLiteral("Видоизмененная простая поликоническая проекция (поликоническая в узком смысле)."));
}

// p: cS, cN, rS, rN, sS, sN, k.
TConeConsts TModifiedPolyconicProjection::constants() const
{
    const double b = EllipsoidB, a = EllipsoidA;
    TConeConsts c;
    c.p[0] = StandardParallel1 * DegToRad;
    c.p[1] = StandardParallel2 * DegToRad;
    c.p[2] = ParallelRadius(StandardParallel1, b, a);
    c.p[3] = ParallelRadius(StandardParallel2, b, a);
    c.p[4] = MeridianArc(StandardParallel1, b, a);
    c.p[5] = MeridianArc(StandardParallel2, b, a);
    // A zero or negative scale would flatten or mirror the map, since k multiplies the whole of y.
    c.p[6] = std::max(ScaleFactor, 1e-10);
    return c;
}

TFlatPoint TModifiedPolyconicProjection::kernel(const TConeConsts& c, double lon, double lat) const
{
    const double cS = c.p[0], cN = c.p[1], rS = c.p[2], rN = c.p[3], sS = c.p[4], sN = c.p[5], k = c.p[6];
    const double t = (lon - CentralMeridian) * DegToRad, t2 = t * t, t3 = t2 * t;
    // On the first standard parallel q is 0, so only the terms with rS remain in x and y.
    const double q = (lat * DegToRad - cS) / 4;
    const double x = (t * (rN - rS) - (rN * cN * cN - rS * cS * cS) * t3 / 6) * q + t * rS - cS * cS * rS * t3 / 6;
    const double cp = std::cos(lat * DegToRad);
    const double y
        = k * (cS * rS * t2 / 2 + ((sN - sS) - cp * cp * (sN - sS) * 0.0006092 + (t2 / 2) * (cN * rN - cS * rS)) * q);
    return {x, y};
}

namespace {

// E - Q sin E = P for 0 <= Q <= 1. Ten Newton steps from E = P, as the
// formula was first given, stop far from the root near the equator, where Q
// tends to 1 and the root to a cube root: X there was off by metres. The
// root lies in [|P|, |P| + Q] (f(P) <= 0 <= f(P + Q)), where a Newton step
// that leaves the bracket is replaced by bisection.
double solveKepler(double p, double q)
{
    // The equation is odd in P, so it is solved for |P| and the sign is restored at the end.
    const double target = std::min(std::abs(p), Pi);
    // Between 0 and pi the function is convex and rising, so Newton from the upper end comes down
    // to the root without passing it, rounding aside. For p = 1 and q = 0.5 it starts at 1.5,
    // where f is 0.00125, and the first step already gives 1.4987.
    double lo = target, hi = std::min(target + q, Pi), e = hi;
    for (int i = 0; i < 200; ++i) {
        const double f = e - q * std::sin(e) - target;
        if (f == 0) {
            break;
        }
        (f > 0 ? hi : lo) = e;
        const double d = 1 - q * std::cos(e);
        double next = d > 0 ? e - f / d : (lo + hi) / 2;
        // Written as a negation so that a NaN step also falls back to bisection.
        if (!(next > lo && next < hi)) {
            next = (lo + hi) / 2;
        }
        const bool settled = std::abs(next - e) <= 1e-16 * (1 + e);
        e = next;
        if (settled || hi - lo <= 1e-16 * (1 + e)) {
            break;
        }
    }
    return std::copysign(e, p);
}

} // namespace

TAuthalicPolyconicProjection::TAuthalicPolyconicProjection()
{
    SamplingKind = 3;
    m_parameters = wpCentralMeridian;
}

TProjectionInfo TAuthalicPolyconicProjection::GetInfo()
{
    return polyInfo(QStringLiteral("Равновеликая"), QStringLiteral("Равновеликая поликоническая проекция."));
}

TFlatPoint TAuthalicPolyconicProjection::projectOne(double lon, double lat) const
{
    const double b = EllipsoidB, a = EllipsoidA, e2 = EccentricitySquared(b, a);
    double phi = std::clamp(lat, -89.999, 89.999);
    if (std::abs(phi) < 0.0001) {
        phi = phi < 0 ? -0.0001 : 0.0001;
    }
    const double s = std::sin(phi * DegToRad), co = std::cos(phi * DegToRad), c2 = co * co;
    const double h = e2 * c2 * c2 + 1;
    const double p = s * s * s * (lon - CentralMeridian) * DegToRad / h;
    // On a sphere e2 is 0, so h is 1, p is sin^3(phi) times the longitude difference and q is
    // cos^2(phi). Since c2 is at most 1, q cannot exceed 1, which solveKepler() relies on. At
    // latitude 30 and a difference of 90 degrees, p is 0.19635 and q 0.75; the root is about
    // 0.6506 and x about 1.049R.
    const double q = c2 * (e2 * c2 + 1) / h;
    const double e = solveKepler(p, q);
    const double ct = std::abs(s) <= 1e-16 ? 1 : co / s;
    const double n = PrimeVerticalRadius(phi, b, a);
    const double half = std::sin(e / 2);
    return {n * ct * std::sin(e), 2 * n * ct * half * half + MeridianArc(phi, b, a)};
}

TOrthogonalPolyconicProjection::TOrthogonalPolyconicProjection()
{
    SamplingKind = 3;
    m_parameters = wpCentralMeridian;
}

TProjectionInfo TOrthogonalPolyconicProjection::GetInfo()
{
    return polyInfo(QStringLiteral("Ортогональная"), QStringLiteral("Ортогональная поликоническая проекция."));
}

TFlatPoint TOrthogonalPolyconicProjection::projectOne(double lon, double lat) const
{
    const double b = EllipsoidB, a = EllipsoidA;
    // The difference is cut off, not wrapped: a longitude 190 degrees from the central meridian is
    // drawn at 179.999.
    const double dl = std::clamp(lon - CentralMeridian, -179.999, 179.999) * DegToRad;
    double phi = std::clamp(lat, -89.999, 89.999);
    if (std::abs(phi) < 1e-20) {
        // So small an offset is enough because the huge rho and the tiny angle keep their relative
        // precision. Their product on the equator is N times the longitude difference, its true
        // length.
        phi = phi < 0 ? -1e-20 : 1e-20;
    }
    const double s = std::sin(phi * DegToRad);
    // Here the angle comes from a half-angle tangent, not from sin(phi) times the difference as in
    // the simple polyconic. At latitude 30 and 90 degrees it is 0.7484 against 0.7854 there.
    const double e = 2 * std::atan(s * dl / 2);
    const double rho = PrimeVerticalRadius(phi, b, a) * std::cos(phi * DegToRad) / s;
    // 1 - cos E as 2 sin^2(E/2): near the equator rho is huge and E tiny.
    const double h = std::sin(e / 2);
    return {rho * std::sin(e), 2 * rho * h * h + MeridianArc(phi, b, a)};
}

QList<const TProjectionClass*> PolyconicProjectionClasses()
{
    return {&ProjectionClassOf<TBonnPseudoconicProjection>(), &ProjectionClassOf<THeartPseudoconicProjection>(),
        &ProjectionClassOf<TLagrangePolyconicProjection>(), &ProjectionClassOf<TSimplePolyconicProjection>(),
        &ProjectionClassOf<TModifiedPolyconicProjection>(), &ProjectionClassOf<TAuthalicPolyconicProjection>(),
        &ProjectionClassOf<TOrthogonalPolyconicProjection>()};
}
