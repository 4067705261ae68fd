/*
 * Maps longitude and latitude in degrees onto cones that are cut open and laid flat. Work is split
 * in two: constants() reduces a projection's parameters to a TConeConsts, and kernel() places one
 * point from those numbers, so the constants have to be computed first and again after a parameter
 * changes. Kernels find rho, the distance from the apex, and nearly all finish in cone(), while
 * the perspective one lays out its own point. The conformal, equal-area and equidistant families
 * share free functions for rho, and their members differ mainly in how n, K or C is chosen.
 * Southern cones mostly work with a negative n and a negative rho, which turns the fan over
 * without separate drawing code.
 */
#include "sx/geometry/ProjctnsConics.h"

#include "sx/base/PrpStrms.h"
#include "sx/geometry/ProjctnsAngles.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

TProjectionInfo coneInfo(const QString& name, const QString& description)
{
    return {name, description, 1500};
}

bool isFiniteValue(double v)
{
    return std::isfinite(v);
}

// The argument is used as it comes, so callers do the halving and pass 45 + phi/2. That gives 1 at
// the equator (45), grows without bound towards the south pole (0) and falls to nearly 0 at the
// north pole (90).
double cotHalf(double t)
{
    // cot(t) of an angle in degrees
    return 1 / std::tan(t * DegToRad);
}

// The angle at the apex is the longitude difference shrunk by n, and the apex lies at (0, Y0).
// With n = 0.5 a point 30 degrees east of the central meridian turns by 15 degrees and lands at x
// = 0.259 rho, y = Y0 - 0.966 rho. A negative rho puts the point above the apex. The longitude
// difference is not wrapped, so lon and centralMeridian must already be on the same turn.
TFlatPoint cone(const TConeConsts& c, double rho, double lon, double centralMeridian)
{
    const double d = c.n * (lon - centralMeridian) * DegToRad;
    return {rho * std::sin(d), c.Y0 - rho * std::cos(d)};
}

// The latitude in its own hemisphere but at least Limit from the equator; a
// zero counts as southern.
double awayFromEquator(double phi, double limit)
{
    // Callers divide by the sine or tangent of the result, which would be zero at the equator.
    // With a limit of 0.001 the smallest sine is about 0.0000175.
    if (std::abs(phi) < limit) {
        return phi > 0 ? limit : -limit;
    }
    return phi;
}

} // namespace

// A cone whose construction only flags its parameters: its constructor and
// its caption and description.
#define TV_CONE_BODY(T, parameters, caption, description)                                                              \
    T::T()                                                                                                             \
    {                                                                                                                  \
        m_parameters = parameters;                                                                                     \
    }                                                                                                                  \
                                                                                                                       \
    TProjectionInfo T::GetInfo()                                                                                       \
    {                                                                                                                  \
        return coneInfo(QStringLiteral(caption), QStringLiteral(description));                                         \
    }

// The members of a family differ in their constants only: each hands its
// points to the family's kernel.
#define TV_FAMILY_KERNEL(T, point)                                                                                     \
    TFlatPoint T::kernel(const TConeConsts& c, double lon, double lat) const                                           \
    {                                                                                                                  \
        return point(c, lon, lat, *this);                                                                              \
    }

// ---------------------------------------------------------------------------
// Conformal cones

TV_CONE_BODY(TConformalConicProjection, wpPolarRadius | wpStandardParallel | wpCentralMeridian | wpScaleFactor,
    "Равноугольная", "Равноугольная коническая проекция.")

TConeConsts TConformalConicProjection::constants() const
{
    const double b = EllipsoidB, a = EllipsoidA;
    double phi1 = StandardParallel;
    // This cone is built for the north only: a zero or southern parallel is replaced by 45, so n
    // comes out positive and rho shrinks towards the north pole.
    if (phi1 <= 0) {
        phi1 = 45;
    } else if (phi1 >= 89.999) {
        phi1 = 89.999;
    }
    TConeConsts c;
    c.n = std::sin(phi1 * DegToRad);
    // cotHalf(45) is 1, so K is the radius of the equator's arc, and L caps rho at four times
    // that.
    c.K = ScaleFactor * PrimeVerticalRadius(phi1, b, a) * std::cos(phi1 * DegToRad);
    c.L = 4 * c.K;
    // Y0 takes the same factor as K and L, so ScaleFactor enlarges the whole image about the
    // plane's origin and not only the cone about its apex.
    c.Y0 = PolarRadius * ScaleFactor;
    return c;
}

TFlatPoint TConformalConicProjection::kernel(const TConeConsts& c, double lon, double lat) const
{
    // Keeps the halved angle off 0 and 90, where the cotangent blows up or its power loses
    // meaning.
    const double phi = std::clamp(lat, -89.999, 89.999);
    double rho = c.K * std::pow(cotHalf(45 + phi / 2), c.n);
    if (!isFiniteValue(rho)) {
        rho = lat > 0 ? 0 : c.L;
    }
    // Parallels whose radius would exceed L share one arc. For n = 0.7071 the cap of 4 K is
    // reached where the cotangent is about 7.1, so everything south of roughly -74 degrees falls
    // on it.
    return cone(c, std::min(rho, c.L), lon, CentralMeridian);
}

TV_CONE_BODY(TLambertConformalConicProjection, wpCentralMeridian | wpStandardParallel, "Ламберта",
    "Равноугольная коническая проекция Ламберта.")

TConeConsts TLambertConformalConicProjection::constants() const
{
    const double b = EllipsoidB, a = EllipsoidA;
    double phi1 = StandardParallel;
    // On the equator the tangent below is 0 and K would be infinite, so a parallel that near to it
    // is replaced by 45. Other southern parallels are kept and make n and K negative.
    if (std::abs(phi1) <= 0.001) {
        phi1 = 45;
    }
    TConeConsts c;
    c.north = phi1 > 0;
    c.n = std::sin(phi1 * DegToRad);
    c.K = PrimeVerticalRadius(phi1, b, a) / std::tan(phi1 * DegToRad);
    if (!isFiniteValue(c.K)) {
        c.K = 0;
    }
    c.L = c.K * std::pow(IsometricFactor(c.north ? -85 : 85, b, a), -c.n);
    if (!isFiniteValue(c.L)) {
        c.L = c.K;
    }
    // PolarRadius is not used by this projection. With Y0 = K the parallel whose IsometricFactor
    // is 1 has rho = K and crosses the central meridian at y = 0.
    c.Y0 = c.K;
    return c;
}

namespace {

// A conformal cone's radius when its power overflows: the apex on the side of
// the cone's pole, the limit on the other.
double overflowRho(const TConeConsts& c, double lat)
{
    if (c.north) {
        return lat > 0 ? 0 : c.L;
    }
    return lat < 0 ? 0 : c.L;
}

// A southern cone has a negative K, hence negative radii and a negative L, so cutting its length
// takes the larger number: rho = -12 with L = -10 becomes -10. A northern 12 with L = 10 becomes
// 10.
double limitRho(const TConeConsts& c, double rho)
{
    return c.north ? std::min(rho, c.L) : std::max(rho, c.L);
}

} // namespace

TFlatPoint TLambertConformalConicProjection::kernel(const TConeConsts& c, double lon, double lat) const
{
    const double u = IsometricFactor(lat, EllipsoidB, EllipsoidA);
    double rho;
    if (u < 1e-8) {
        rho = c.L;
    } else if (std::abs(u) > 1e12) {
        rho = 0;
    } else {
        rho = c.K * std::pow(u, -c.n);
        // The finite test has to come before the limit: std::min and std::max return a NaN first
        // argument unchanged, so limitRho would let it through.
        rho = isFiniteValue(rho) ? limitRho(c, rho) : overflowRho(c, lat);
    }
    return cone(c, rho, lon, CentralMeridian);
}

TV_CONE_BODY(TConeConformalConicProjection, wpPolarRadius | wpStandardParallel | wpCentralMeridian,
    "На касательном конусе",
    "Равноугольная коническая проекция на касательном конусе. Имеет наименьший частный масштаб "
    "длин, равный единице на стандартной параллели.")

TConeConsts TConeConformalConicProjection::constants() const
{
    const double b = EllipsoidB, a = EllipsoidA;
    double phi1 = StandardParallel;
    if (std::abs(phi1) <= 0.001) {
        phi1 = 45;
    }
    TConeConsts c;
    c.north = phi1 > 0;
    c.n = std::sin(phi1 * DegToRad);
    // The power cancels the one in the kernel at the standard parallel, wherever IsometricFactor
    // is the tangent of 45 + phi/2. What is left there is rho = r / n, so n rho equals the
    // parallel's own radius r and lengths along it are kept. n is negative in the south, and
    // dividing by it makes K negative too.
    c.K = std::pow(IsometricFactor(phi1, b, a), c.n) * ParallelRadius(phi1, b, a) / c.n;
    // The limit is the radius 85 degrees into the opposite hemisphere, short of the pole where it
    // would be infinite. In the north the angle is 2.5 with cotangent 22.9; in the south it is
    // 87.5 with 0.0437, and the negative n turns that into the same growth. For n = 0.7071 or
    // -0.7071, L is about 9.2 K.
    c.L = c.K * std::pow(cotHalf(45 + (c.north ? -85 : 85) / 2.0), c.n);
    if (!isFiniteValue(c.L)) {
        c.L = 0;
    }
    c.Y0 = PolarRadius;
    return c;
}

namespace {

// rho = K cot(45 + phi/2)^n of the cones on the conformal sphere's latitude.
double sphericalConformalRho(const TConeConsts& c, double lat, bool& overflow)
{
    // t runs from 0 at the south pole through 45 at the equator to 90 at the north pole; latitudes
    // outside that range are taken as the pole.
    const double t = std::clamp(lat, -90.0, 90.0) / 2 + 45;
    // Cleared before the early returns, so a radius returned for either end of the range counts as
    // usable, and the caller limits it instead of sending it to overflowRho.
    overflow = false;
    if (t <= 1e-8) {
        return c.L;
    }
    if (t > 89.999) {
        return 0;
    }
    const double rho = c.K * std::pow(cotHalf(t), c.n);
    overflow = !isFiniteValue(rho);
    return rho;
}

} // namespace

TFlatPoint TConeConformalConicProjection::kernel(const TConeConsts& c, double lon, double lat) const
{
    bool overflow;
    double rho = sphericalConformalRho(c, lat, overflow);
    rho = overflow ? overflowRho(c, lat) : limitRho(c, rho);
    return cone(c, rho, lon, CentralMeridian);
}

// ---------------------------------------------------------------------------
// Cones with equal distortions on their extreme parallels

namespace {

// n of the conformal cone through the parallels A and B; Fallback when it has none.
double equidistortionN(double phiA, double phiB, double b, double a, double fallback)
{
    // A conformal cone has the same scale on both parallels when n is the ratio of these
    // logarithms. Swapping A and B changes both signs and leaves n alone. With tan(45 + phi/2) as
    // the factor, parallels 40 and 60 on a sphere give 0.4266 / 0.5540 = 0.770. Two equal
    // parallels leave 0/0, which is where the fallback comes in; southern pairs give a negative n.
    const double n = (std::log(ParallelRadius(phiA, b, a)) - std::log(ParallelRadius(phiB, b, a)))
        / (std::log(IsometricFactor(phiB, b, a)) - std::log(IsometricFactor(phiA, b, a)));
    return isFiniteValue(n) ? n : fallback;
}

// Reads K and n, so both must be final before the call. K is positive in this family even for a
// southern cone, so L is positive as well and the hemisphere is kept in sign. A middle of exactly
// 0 counts as northern.
void equidistortionLimit(TConeConsts& c, double middle)
{
    c.north = middle >= 0;
    c.sign = c.north ? 1 : -1;
    c.L = c.K * std::pow(cotHalf(45 + (c.north ? -85 : 85) / 2.0), c.n);
}

TFlatPoint equidistortionPoint(const TConeConsts& c, double lon, double lat, const TWorldProjection& p)
{
    bool overflow;
    double rho = sphericalConformalRho(c, lat, overflow);
    // The radius is still unsigned here, so std::min is right for both hemispheres, unlike in
    // limitRho.
    rho = overflow ? overflowRho(c, lat) : std::min(rho, c.L);
    // In the south both the sign and n are negative. Their product keeps east at positive x, while
    // y becomes Y0 + rho cos(d), so the fan opens upwards from its apex.
    return cone(c, c.sign * rho, lon, p.CentralMeridian);
}

} // namespace

TV_CONE_BODY(TEquidistortionConformalConicProjection, wpCentralMeridian | wpPolarRadius | wpStandardParallels,
    "С одинаковыми искажениями",
    "Равноугольная коническая проекция c одинаковыми искажениями на крайних параллелях. Имеет "
    "наименьший частный масштаб длин, равный единице.")

TConeConsts TEquidistortionConformalConicProjection::constants() const
{
    const double b = EllipsoidB, a = EllipsoidA;
    TConeConsts c;
    // With equal parallels n is 0. phi0 is then the equator, and cone() turns no longitude away
    // from the central meridian, so the image shrinks to a line.
    c.n = equidistortionN(StandardParallel1, StandardParallel2, b, a, 0);
    // A conformal cone has its smallest scale on the parallel whose sine is n. For parallels 40
    // and 60 on a sphere, n = 0.770 puts it near 50.4, a little north of their middle.
    const double phi0 = std::asin(c.n) / DegToRad;
    c.K = std::pow(IsometricFactor(phi0, b, a), c.n) * ParallelRadius(phi0, b, a) / 2;
    if (!isFiniteValue(c.K)) {
        c.K = ParallelRadius(phi0, b, a);
    }
    equidistortionLimit(c, (StandardParallel1 + StandardParallel2) / 2);
    c.Y0 = PolarRadius;
    return c;
}

TV_FAMILY_KERNEL(TEquidistortionConformalConicProjection, equidistortionPoint)

TV_CONE_BODY(TEquidistortion1ConformalConicProjection,
    wpCentralMeridian | wpPolarRadius | wpStandardParallel | wpStandardParallels, "Эквидистантная на главной параллели",
    "Равноугольная коническая проекция c одинаковыми искажениями на крайних параллелях и "
    "сохраняющая длины на главной параллели.")

TConeConsts TEquidistortion1ConformalConicProjection::constants() const
{
    const double b = EllipsoidB, a = EllipsoidA;
    TConeConsts c;
    // The fallback is 1 here, not 0: equal parallels still give a cone, one whose apex angle
    // equals the longitude difference.
    c.n = equidistortionN(StandardParallel1, StandardParallel2, b, a, 1);
    // The main parallel sets only the size K. The shape n and the hemisphere come from the two
    // outer parallels, so moving StandardParallel rescales the cone without changing its opening.
    const double phi1 = StandardParallel;
    c.K = std::pow(IsometricFactor(phi1, b, a), c.n) * ParallelRadius(phi1, b, a) / 2;
    if (!isFiniteValue(c.K)) {
        c.K = ParallelRadius(phi1, b, a);
    }
    equidistortionLimit(c, (StandardParallel1 + StandardParallel2) / 2);
    c.Y0 = PolarRadius;
    return c;
}

TV_FAMILY_KERNEL(TEquidistortion1ConformalConicProjection, equidistortionPoint)

TEquidistortion2ConformalConicProjection::TEquidistortion2ConformalConicProjection()
{
    m_parameters = wpCentralMeridian | wpPolarRadius | wpStandardParallels;
}

namespace {

// Shared by the general projection and its fixed variants, which differ in the closing sentence
// only. The ending has to be null-terminated, as fromUtf16 is given no length.
QString equidistortion2Description(const char16_t* ending)
{
    return QStringLiteral("Равноугольная коническая проекция c одинаковыми искажениями на крайних параллелях. Имеет "
                          "наименьший частный масштаб длин, равный единице. Главные параллели вычисляются по "
                          "формулам: Fi[1]=Fi[Южная]+(Fi[Северная]-Fi[Южная])/K[1]; "
                          "Fi[2]=Fi[Южная]-(Fi[Северная]-Fi[Южная])/K[1]. ")
        + QString::fromUtf16(ending);
}

} // namespace

TProjectionInfo TEquidistortion2ConformalConicProjection::GetInfo()
{
    return coneInfo(QStringLiteral("Эквидистантная на двух главных параллелях"),
        equidistortion2Description(u"Значением управляющего коэффициента зависит от конфигурации изображаемой "
                                   u"территории."));
}

TConeConsts TEquidistortion2ConformalConicProjection::constants() const
{
    const double b = EllipsoidB, a = EllipsoidA;
    const double d = (StandardParallel2 - StandardParallel1) / ControlK;
    const double phiA = StandardParallel1 + d, phiB = StandardParallel1 - d;
    TConeConsts c;
    c.n = equidistortionN(phiA, phiB, b, a, 0);
    c.K = ParallelRadius(phiA, b, a) * std::pow(IsometricFactor(phiA, b, a), c.n) / 2;
    // With K = 0 each radius becomes 0 and the whole image gathers at the apex (0, PolarRadius),
    // instead of a non-finite number reaching the points.
    if (!isFiniteValue(c.K)) {
        c.K = 0;
    }
    // phiA and phiB lie at equal distances on either side of StandardParallel1, so it is their
    // middle and decides the hemisphere.
    equidistortionLimit(c, StandardParallel1);
    c.Y0 = PolarRadius;
    return c;
}

TV_FAMILY_KERNEL(TEquidistortion2ConformalConicProjection, equidistortionPoint)

void TEquidistortion2ConformalConicProjection::SaveToStream(TPropertyStream& ps) const
{
    TWorldProjection::SaveToStream(ps);
    // The coefficient is stored under K1, not under its member name. LoadFromStream falls back on
    // the same 7, so the two defaults have to change together.
    ps.WriteFloatDef(QStringLiteral("K1"), ControlK, 7);
}

void TEquidistortion2ConformalConicProjection::LoadFromStream(TPropertyStream& ps)
{
    TWorldProjection::LoadFromStream(ps);
    ControlK = ps.ReadFloat(QStringLiteral("K1"), 7);
}

void TEquidistortion2ConformalConicProjection::ApplyProperty(int id, double value)
{
    // This row ends here and is not handed to the base class. Other ids go on to it unchanged.
    if (id == ppK1) {
        ControlK = value;
        return;
    }
    TWorldProjection::ApplyProperty(id, value);
}

// A variant only presets the coefficient; the calculation, the kernel and the storing stay those
// of the general projection.
#define TV_EQUIDISTORTION2_VARIANT_BODY(T, K, caption, ending)                                                         \
    T::T()                                                                                                             \
    {                                                                                                                  \
        ControlK = K;                                                                                                  \
        FixedK = true;                                                                                                 \
    }                                                                                                                  \
                                                                                                                       \
    TProjectionInfo T::GetInfo()                                                                                       \
    {                                                                                                                  \
        return coneInfo(QStringLiteral(caption), equidistortion2Description(ending));                                  \
    }

// The coefficient stands twice in each variant, as a number and inside the text, and both have to
// be changed together. A larger one draws the pair closer: for outer parallels 20 degrees apart, 5
// sets it 4 degrees either side, 3 sets it 6.7 and 7 sets it 2.9.
TV_EQUIDISTORTION2_VARIANT_BODY(TEquidistortion2RectConformalConicProjection, 5, "Для прямоугольной территории",
    u"Управляющий коэффициент K выбран равным 5.")
TV_EQUIDISTORTION2_VARIANT_BODY(TEquidistortion2OvalConformalConicProjection, 4, "Для овальной территории",
    u"Управляющий коэффициент K выбран равным 4.")
TV_EQUIDISTORTION2_VARIANT_BODY(TEquidistortion2RhombConformalConicProjection, 3, "Для ромбовидной территории",
    u"Управляющий коэффициент K выбран равным 3.")
TV_EQUIDISTORTION2_VARIANT_BODY(TEquidistortion2MinConformalConicProjection, 7, "Наименьшие искажения",
    u"Управляющий коэффициент K выбран равным 7.")

// ---------------------------------------------------------------------------
// Perspective cone

TPerspectiveConicProjection::TPerspectiveConicProjection()
{
    // The apex ordinate is stored as well: a hidden value would come from the
    // session and project one document differently per session.
    m_parameters = wpCentralMeridian | wpStandardParallel | wpPolarRadius;
}

TProjectionInfo TPerspectiveConicProjection::GetInfo()
{
    return coneInfo(QStringLiteral("Перспективная"),
        QStringLiteral("Перспективная коническая проекция с негативным изображением на касательном конусе. "
                       "Расстояние до точки проектирования должно быть больше большой полуоси референц-эллипсоида."));
}

namespace {

// p[0..3]: N1, sin phi1, cos phi1, D.
double perspectiveRho(const TConeConsts& c, double lat)
{
    // In a meridian's plane, a ray leaves a point on the equatorial plane at distance D beyond the
    // axis, passes through the surface point of a sphere of radius N1 and meets the cone touching
    // that sphere along phi1. dn is the ray's horizontal run from its start to the surface point.
    // The hypot joins the horizontal and vertical legs, so the result is the slant distance from
    // the apex. The denominator reaches 0 when the ray runs parallel to the cone's side.
    const double n1 = c.p[0], s1 = c.p[1], c1 = c.p[2], d = c.p[3];
    const double s = std::sin(lat * DegToRad), co = std::cos(lat * DegToRad);
    const double dn = d + n1 * co;
    const double f = std::hypot(d * s * c1 - c1 / s1 * dn, d * s * s1 - dn);
    return n1 * f / (n1 * s * s1 + c1 * dn);
}

} // namespace

TConeConsts TPerspectiveConicProjection::constants() const
{
    double phi1 = StandardParallel;
    // The apex of a cone touching at the equator is infinitely far away, and perspectiveRho
    // divides by the sine. A parallel of exactly 0 becomes -0.001 and so gives a southern cone.
    if (std::abs(phi1) < 0.001) {
        phi1 = phi1 > 0 ? 0.001 : -0.001;
    }
    TConeConsts c;
    const double n1 = PrimeVerticalRadius(phi1, EllipsoidB, EllipsoidA);
    c.p[0] = n1;
    c.p[1] = std::sin(phi1 * DegToRad);
    c.p[2] = std::cos(phi1 * DegToRad);
    c.p[3] = Distance;
    // perspectiveRho reads p[0] to p[3], so all four must be filled before this call.
    double m = perspectiveRho(c, phi1);
    if (!isFiniteValue(m)) {
        m = n1;
    }
    // Makes the standard parallel keep its length. The ray through phi1 meets the cone at the
    // tangent circle, so m is N1 times the size of cot phi1 and n is the size of sin phi1: for 30
    // degrees m = 1.732 N1 and n = 0.5, and for -30 the same.
    c.n = n1 * c.p[2] / m;
    if (!isFiniteValue(c.n)) {
        c.n = 0;
    }
    c.north = phi1 >= 0;
    c.Y0 = PolarRadius;
    return c;
}

TFlatPoint TPerspectiveConicProjection::kernel(const TConeConsts& c, double lon, double lat) const
{
    double rho = perspectiveRho(c, lat);
    if (!isFiniteValue(rho)) {
        rho = c.p[0];
    }
    // n and rho carry no hemisphere sign here, unlike in the other cones, so cone() would draw a
    // southern cone upside down. The north flag picks the side of the apex instead.
    const double d = c.n * (lon - CentralMeridian) * DegToRad;
    const double y = rho * std::cos(d);
    return {rho * std::sin(d), c.north ? c.Y0 - y : c.Y0 + y};
}

void TPerspectiveConicProjection::SaveToStream(TPropertyStream& ps) const
{
    TWorldProjection::SaveToStream(ps);
    // The default has to stay equal to the one in LoadFromStream, which is used when the stream
    // has no Distance.
    ps.WriteFloatDef(QStringLiteral("Distance"), Distance, 10000000);
}

void TPerspectiveConicProjection::LoadFromStream(TPropertyStream& ps)
{
    TWorldProjection::LoadFromStream(ps);
    Distance = ps.ReadFloat(QStringLiteral("Distance"), 10000000);
}

void TPerspectiveConicProjection::ApplyProperty(int id, double value)
{
    TWorldProjection::ApplyProperty(id, value);
    if (id == ppPerspectiveDistance) {
        Distance = value;
    }
}

// ---------------------------------------------------------------------------
// Equal-area and equidistant cones

double ZoneArea(double phi, double b, double a)
{
    // The area between the equator and phi for one radian of longitude, negative in the south. On
    // a sphere it is b^2 sin(phi): at 30 degrees 0.5 b^2, or pi b^2 for the full zone.
    const double e2 = EccentricitySquared(b, a), s = std::sin(phi * DegToRad);
    if (e2 < 1e-12) {
        // The series' first terms: exact for the sphere, and no 0/0 below.
        return b * b * s * (1 + 2.0 / 3 * e2 * s * s);
    }
    const double e = std::sqrt(e2), es = e * s;
    return b * b / 2 * (s / (1 - es * es) + std::atanh(es) / e);
}

namespace {

struct TTwoParallels
{
    double phi0, phi1, phi2;
};

// The middle latitude kept off the equator, the half-distance kept off zero
// when MinHalf is given.
TTwoParallels twoParallels(double sp1, double sp2, double minHalf)
{
    // Moving the middle moves both parallels with it. For -20 and 20 the middle 0 becomes -0.001
    // and the pair -20.001 and 19.999, so their radii differ and the cones' n does not vanish.
    const double m = awayFromEquator((sp1 + sp2) / 2, 0.001);
    double h = (sp2 - sp1) / 2;
    // Equal parallels of 50 with a minimum of 0.0001 become 49.9999 and 50.0001. Callers that pass
    // 0 keep them equal and rely on requireDistinct to reject them. The parallels need not be in
    // order: a larger first one gives a negative h and stays first.
    if (minHalf > 0 && std::abs(h) < minHalf) {
        h = minHalf;
    }
    return {m, m - h, m + h};
}

// The radii and the arcs (meridian arcs, or zone areas for the equal-area
// cones) of the middle and the two standard parallels.
struct TRings
{
    // Callers unpack this by position with structured bindings. The values after t are all
    // doubles, so a changed order would still compile and quietly swap radii and arcs.
    TTwoParallels t;
    double r0, r1, r2, s0, s1, s2;
};

TRings rings(const TWorldProjection& p, double minHalf, double (*arc)(double phi, double b, double a))
{
    const double b = p.EllipsoidB, a = p.EllipsoidA;
    const TTwoParallels t = twoParallels(p.StandardParallel1, p.StandardParallel2, minHalf);
    return {t, ParallelRadius(t.phi0, b, a), ParallelRadius(t.phi1, b, a), ParallelRadius(t.phi2, b, a),
        arc(t.phi0, b, a), arc(t.phi1, b, a), arc(t.phi2, b, a)};
}

// Equal parallels show up as a division by zero in n or C, so a constant that is infinite or NaN
// is reported as an error in the standard parallels.
void requireDistinct(double v)
{
    if (!std::isfinite(v)) {
        RaiseStandardParallelError();
    }
}

TFlatPoint equalAreaPoint(const TConeConsts& c, double lon, double lat, const TWorldProjection& p)
{
    // p[0]: 2/n.
    double rho = std::sqrt(c.p[0] * (c.C - ZoneArea(lat, p.EllipsoidB, p.EllipsoidA)));
    // The root has no value once the latitude's zone area passes C, that is beyond the apex, and
    // such points are put on the apex. On a southern cone both factors are negative, so the
    // product is still positive and only c.sign turns the radius over.
    if (!std::isfinite(rho)) {
        rho = 0;
    }
    return cone(c, c.sign * rho, lon, p.CentralMeridian);
}

// The equal-area cones through two parallels after their n and C: equal
// parallels leave no cone.
TConeConsts equalAreaThroughTwo(TConeConsts c, double middle, double apex)
{
    // Both checks come before the division by n. An n of exactly 0 passes the first one but leaves
    // C infinite or NaN, so the second one stops it.
    requireDistinct(c.n);
    requireDistinct(c.C);
    c.p[0] = 2 / c.n;
    c.sign = middle < 0 ? -1 : 1;
    c.Y0 = apex;
    return c;
}

} // namespace

TAuthalicConicProjection::TAuthalicConicProjection()
{
    m_parameters = wpPolarRadius | wpCentralMeridian | wpK;
    // The kernel measures with SphereRadius and never reads the ellipsoid's axes.
    IsSphere = true;
    K1 = 0.1;
    K2 = 2.0;
}

TProjectionInfo TAuthalicConicProjection::GetInfo()
{
    return coneInfo(QStringLiteral("Равновеликая"),
        QStringLiteral("Равновеликая коническая проекция. Имеет два управляющих параметра."));
}

TConeConsts TAuthalicConicProjection::constants() const
{
    TConeConsts c;
    // Only n and Y0 go through the constants; the kernel reads K1, K2 and SphereRadius from the
    // projection itself.
    c.n = K1;
    c.Y0 = PolarRadius;
    return c;
}

TFlatPoint TAuthalicConicProjection::kernel(const TConeConsts& c, double lon, double lat) const
{
    double rho = SphereRadius * std::sqrt(2 * (K2 - std::sin(lat / 2 * DegToRad)) / K1);
    // A K1 of 0, or a K2 smaller than the sine when K1 is positive, leaves no finite radius, and
    // the point goes to the apex.
    if (!isFiniteValue(rho)) {
        rho = 0;
    }
    return cone(c, rho, lon, CentralMeridian);
}

TV_CONE_BODY(TAuthalic1ConicProjection, wpPolarRadius | wpCentralMeridian | wpStandardParallel,
    "С единичным масштабом на главной параллели",
    "Равновеликая коническая проекция с наименьшим масштабом на главной (стандартной) параллели.")

TConeConsts TAuthalic1ConicProjection::constants() const
{
    const double b = EllipsoidB, a = EllipsoidA;
    const double phis = awayFromEquator(StandardParallel, 0.001);
    TConeConsts c;
    c.n = std::sin(phis * DegToRad);
    const double r = ParallelRadius(phis, b, a);
    // Chosen so that rho on the standard parallel is r / n in size: 2/n times r^2/(2n), under the
    // root. The arc n rho then has the parallel's own radius r.
    c.C = ZoneArea(phis, b, a) + r * r / (2 * c.n);
    c.p[0] = 2 / c.n;
    c.sign = phis < 0 ? -1 : 1;
    c.Y0 = PolarRadius;
    return c;
}

TV_FAMILY_KERNEL(TAuthalic1ConicProjection, equalAreaPoint)

TV_CONE_BODY(TAuthalic2ConicProjection, wpPolarRadius | wpCentralMeridian | wpStandardParallels,
    "Эквидистантная на двух параллелях",
    "Равновеликая коническая проекция, сохраняющая длины вдоль двух главных параллелей.")

TConeConsts TAuthalic2ConicProjection::constants() const
{
    const auto [t, r0, r1, r2, s0, s1, s2] = rings(*this, 0, ZoneArea);
    // Follows from asking n rho = r on both parallels and subtracting the two conditions. On a
    // unit sphere with 30 and 60, n = (0.75 - 0.25) / (2 (0.866 - 0.5)) = 0.683 and C = 0.5 + 0.75
    // / 1.366 = 1.049.
    TConeConsts c;
    // Equal parallels leave 0/0: no cone passes through one parallel twice.
    c.n = (r1 * r1 - r2 * r2) / (2 * (s2 - s1));
    c.C = s1 + r1 * r1 / (2 * c.n);
    return equalAreaThroughTwo(c, t.phi0, PolarRadius);
}

TV_FAMILY_KERNEL(TAuthalic2ConicProjection, equalAreaPoint)

TV_CONE_BODY(TAuthalic3ConicProjection, wpPolarRadius | wpCentralMeridian | wpStandardParallels,
    "Эквидистантная на двух параллелях",
    "Равновеликая коническая проекция с равенством искажений на крайних и средней параллелях.")

TConeConsts TAuthalic3ConicProjection::constants() const
{
    const auto [t, r0, r1, r2, s0, s1, s2] = rings(*this, 0, ZoneArea);
    TConeConsts c;
    const double r02 = r0 * r0, r12 = r1 * r1, r22 = r2 * r2;
    // C alone makes the scale n rho / r equal on the two outer parallels. n then sets the level:
    // the squares of the outer and the middle scale add up to 2, so one exceeds 1 by as much as
    // the other falls short.
    c.n = (r12 - r22) * r02 / (r12 * (s2 - s0) + r02 * (s2 - s1) + r22 * (s0 - s1));
    c.C = s1 + r12 * (s2 - s1) / (r12 - r22);
    return equalAreaThroughTwo(c, t.phi0, PolarRadius);
}

TV_FAMILY_KERNEL(TAuthalic3ConicProjection, equalAreaPoint)

namespace {

// Subtracting the arc directly keeps lengths along the meridians. The radius is not limited: past
// the apex it changes sign and the point appears on the other side. A southern cone has a negative
// C, so its negative radii need no c.sign.
TFlatPoint equidistantPoint(const TConeConsts& c, double lon, double lat, const TWorldProjection& p)
{
    return cone(c, c.C - MeridianArc(lat, p.EllipsoidB, p.EllipsoidA), lon, p.CentralMeridian);
}

} // namespace

TEquidistantConicProjection::TEquidistantConicProjection()
{
    m_parameters = wpPolarRadius | wpCentralMeridian | wpK;
    K1 = 0;
    K2 = 0.5;
}

TProjectionInfo TEquidistantConicProjection::GetInfo()
{
    return coneInfo(QStringLiteral("Равнопромежуточная вдоль меридианов"),
        QStringLiteral("Равнопромежуточная вдоль меридианов коническая проекция. Первый управляющий параметр K[1] "
                       "выражает изменение радиуса экватора в проекции. Второй параметр K[2] должен быть "
                       "0<K[2]<100."));
}

TConeConsts TEquidistantConicProjection::constants() const
{
    TConeConsts c;
    // K2 is a percentage: the preset 0.5 gives n = 0.005, so a full circle of longitude spans only
    // 1.8 degrees of the plane.
    c.n = K2 / 100;
    // The north pole's radius is then exactly K1: with the preset 0 the pole is a point, and a
    // larger K1 turns it into an arc and moves every parallel outwards by the same length.
    c.C = MeridianArc(90, EllipsoidB, EllipsoidA) + K1;
    c.Y0 = PolarRadius;
    return c;
}

TV_FAMILY_KERNEL(TEquidistantConicProjection, equidistantPoint)

TV_CONE_BODY(TEquidistant1ConicProjection, wpPolarRadius | wpCentralMeridian | wpStandardParallel,
    "Эквидистантная на стандартной параллели",
    "Равнопромежуточная вдоль меридианов коническая проекция с наименьшим масштабом, равным "
    "единице, сохраняющимся на главной параллели.")

TConeConsts TEquidistant1ConicProjection::constants() const
{
    const double b = EllipsoidB, a = EllipsoidA;
    const double phis = awayFromEquator(StandardParallel, 0.001);
    TConeConsts c;
    c.n = std::sin(phis * DegToRad);
    // On the standard parallel the arcs cancel and rho is N cot(phi), which times n = sin(phi) is
    // the parallel's own radius.
    c.C = PrimeVerticalRadius(phis, b, a) / std::tan(phis * DegToRad) + MeridianArc(phis, b, a);
    c.Y0 = PolarRadius;
    return c;
}

TV_FAMILY_KERNEL(TEquidistant1ConicProjection, equidistantPoint)

TV_CONE_BODY(TEquidistant2ConicProjection, wpPolarRadius | wpCentralMeridian | wpStandardParallel | wpStandardParallels,
    "С равными искажениями на крайних параллелях",
    "Равнопромежуточная вдоль меридианов коническая проекция с равенством искажений на крайних "
    "параллелях и с наименьшим масштабом, равным единице, сохраняющимся на стандартной "
    "параллели.")

TConeConsts TEquidistant2ConicProjection::constants() const
{
    const auto [t, r0, r1, r2, s0, s1, s2] = rings(*this, 0, MeridianArc);
    TConeConsts c;
    c.n = std::sin(StandardParallel * DegToRad);
    // Makes (C - s) / r the same on both outer parallels, so their scales agree whatever n is. n
    // comes from the separate StandardParallel. Nothing parts equal outer parallels here, hence
    // the check that follows.
    c.C = (s2 * r1 - s1 * r2) / (r1 - r2);
    requireDistinct(c.C);
    c.Y0 = PolarRadius;
    return c;
}

TV_FAMILY_KERNEL(TEquidistant2ConicProjection, equidistantPoint)

TV_CONE_BODY(TEquidistant3ConicProjection, wpPolarRadius | wpCentralMeridian | wpStandardParallels,
    "Равнопромежуточная на двух параллелях",
    "Равнопромежуточная вдоль меридианов коническая проекция, сохраняющимся длины на двух "
    "заданных параллелях.")

TConeConsts TEquidistant3ConicProjection::constants() const
{
    const auto [t, r0, r1, r2, s0, s1, s2] = rings(*this, 0.0001, MeridianArc);
    TConeConsts c;
    // From n (C - s) = r on both parallels. On a unit sphere with 30 and 60, n = (0.866 - 0.5) /
    // 0.5236 = 0.699 and C = 0.5236 + 0.866 / 0.699 = 1.762. The minimum half-distance keeps s2 -
    // s1 from being 0.
    c.n = (r1 - r2) / (s2 - s1);
    c.C = s1 + r1 / c.n;
    c.Y0 = PolarRadius;
    return c;
}

TV_FAMILY_KERNEL(TEquidistant3ConicProjection, equidistantPoint)

TV_CONE_BODY(TEquidistant4ConicProjection, wpPolarRadius | wpCentralMeridian | wpStandardParallels,
    "С равенством искажений на трех параллелях",
    "Равнопромежуточная вдоль меридианов коническая проекция с равенством абсолютных величин "
    "искажений на крайних и средних параллелях.")

TConeConsts TEquidistant4ConicProjection::constants() const
{
    const auto [t, r0, r1, r2, s0, s1, s2] = rings(*this, 0.0001, MeridianArc);
    TConeConsts c;
    // With the outer scales made equal by C, this n makes the outer and the middle scale add up to
    // 2, so their deviations from 1 are equal and opposite. The equal-area version balances the
    // squares instead.
    c.n = 2 * r0 * (r1 - r2) / (r2 * (s0 - s1) + r0 * (s2 - s1) + r1 * (s2 - s0));
    c.C = s1 + r1 * (s2 - s1) / (r1 - r2);
    c.Y0 = PolarRadius;
    return c;
}

TV_FAMILY_KERNEL(TEquidistant4ConicProjection, equidistantPoint)

TV_CONE_BODY(TEquidistant5ConicProjection, wpPolarRadius | wpCentralMeridian | wpStandardParallels,
    "Сохраняющая площадь",
    "Равнопромежуточная вдоль меридианов коническая проекция с равенством искажений на крайних "
    "параллелях картографируемого пояса и сохраняющая её площадь. Известен вариант с крайними "
    "параллелями 39°28'42'' и 73°28'42''.")

TConeConsts TEquidistant5ConicProjection::constants() const
{
    const auto [t, r0, r1, r2, s0, s1, s2] = rings(*this, 0.0001, MeridianArc);
    // Uses the adjusted latitudes in t, not the stored parallels, so that the areas belong to the
    // same belt as the radii and arcs.
    const double z1 = ZoneArea(t.phi1, EllipsoidB, EllipsoidA), z2 = ZoneArea(t.phi2, EllipsoidB, EllipsoidA);
    TConeConsts c;
    // Sets the belt's area on the plane, n/2 (rho1^2 - rho2^2), equal to z2 - z1, with the radii
    // that follow from C below. The middle parallel plays no part in it.
    c.n = 2 * (z2 - z1) * (r1 - r2) / ((s2 - s1) * (s2 - s1) * (r1 + r2));
    c.C = s1 + r1 * (s2 - s1) / (r1 - r2);
    c.Y0 = PolarRadius;
    return c;
}

TV_FAMILY_KERNEL(TEquidistant5ConicProjection, equidistantPoint)

QList<const TProjectionClass*> ConicProjectionClasses()
{
    // The list is kept by hand, so a new cone class has to be added here to be returned with the
    // others.
    return {&ProjectionClassOf<TConformalConicProjection>(), &ProjectionClassOf<TLambertConformalConicProjection>(),
        &ProjectionClassOf<TConeConformalConicProjection>(),
        &ProjectionClassOf<TEquidistortionConformalConicProjection>(),
        &ProjectionClassOf<TEquidistortion1ConformalConicProjection>(),
        &ProjectionClassOf<TEquidistortion2ConformalConicProjection>(),
        &ProjectionClassOf<TEquidistortion2RectConformalConicProjection>(),
        &ProjectionClassOf<TEquidistortion2OvalConformalConicProjection>(),
        &ProjectionClassOf<TEquidistortion2RhombConformalConicProjection>(),
        &ProjectionClassOf<TEquidistortion2MinConformalConicProjection>(),
        &ProjectionClassOf<TAuthalicConicProjection>(), &ProjectionClassOf<TAuthalic1ConicProjection>(),
        &ProjectionClassOf<TAuthalic2ConicProjection>(), &ProjectionClassOf<TAuthalic3ConicProjection>(),
        &ProjectionClassOf<TEquidistantConicProjection>(), &ProjectionClassOf<TEquidistant1ConicProjection>(),
        &ProjectionClassOf<TEquidistant2ConicProjection>(), &ProjectionClassOf<TEquidistant3ConicProjection>(),
        &ProjectionClassOf<TEquidistant4ConicProjection>(), &ProjectionClassOf<TEquidistant5ConicProjection>(),
        &ProjectionClassOf<TPerspectiveConicProjection>()};
}
