/*
 * Projects longitude and latitude in degrees onto a plane around a pole. TAzimuthalProjection
 * turns a point into an angular distance z and an azimuth, and many of the classes supply only
 * radialConstants and radial, the rule that turns z into a distance on the map. Its Forward checks
 * the surface, takes the constants and the pole once, then runs each point through azimuthalPoint
 * and checked. TOvalConformalAzimuthalProjection and the pseudoazimuthal classes work out their
 * coordinates in projectOne instead.
 */
#include "sx/geometry/ProjctnsAzimuthals.h"
#include "sx/geometry/ProjctnsAngles.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

TProjectionInfo azimuthalInfo(const QString& name, const QString& description)
{
    return {name, description, 1500};
}

TFlatPoint checked(const TFlatPoint& p, double ox, double oy)
{
    // The test comes before the shift, because adding an offset to UndefinedValue would turn the
    // marker into an ordinary coordinate.
    return std::isfinite(p.X) && std::isfinite(p.Y) && p.X != UndefinedValue ? TFlatPoint {p.X + ox, p.Y + oy}
                                                                             : UndefinedPoint;
}

} // namespace

// ---------------------------------------------------------------------------
// The shared azimuthal projection

TAzimuthalProjection::TAzimuthalProjection()
{
    SamplingKind = 3;
    Rotation = ProjectionDefaults().Rotation;
    m_parameters = wpRotation | wpPole;
}

TProjectionInfo TAzimuthalProjection::GetInfo()
{
    return azimuthalInfo(QStringLiteral("Без искажений на полюсе"),
        QStringLiteral("Равнопромежуточная вдоль вертикалов (меридианов) азимутальная проекция Постеля. Искажения "
                       "всех видов отсутствуют в точке полюса."));
}

// Holds what radial needs but does not depend on the point, so Forward computes it once per call.
// Fields a class leaves at 0 are not read by its radial.
TAzimuthalProjection::TRadial TAzimuthalProjection::radialConstants() const
{
    return {surfaceRadius(), 0, 0};
}

double TAzimuthalProjection::radial(const TRadial& r, double z) const
{
    return r.R * z;
}

TAzimuthalProjection::TPole TAzimuthalProjection::pole() const
{
    // The longitude stays in degrees and is converted only after the subtraction in
    // azimuthalPoint; the rotation is already in radians.
    return {PoleLongitude, std::sin(PoleLatitude * DegToRad), std::cos(PoleLatitude * DegToRad), poleFlattening(),
        Rotation * DegToRad};
}

// With pole.k = 0 these are the spherical formulas. For a pole at 0, 0 and a point at latitude 30
// on the same meridian, zz is 0.866, z is 30 degrees and the azimuth is 0, so without rotation the
// point lies straight up at distance rho.
TFlatPoint TAzimuthalProjection::azimuthalPoint(const TRadial& r, const TPole& pole, double lon, double lat) const
{
    // ObliquePolarCoordinates with the pole's sine and cosine taken once.
    const double dl = (lon - pole.lon0) * DegToRad;
    const double s = std::sin(lat * DegToRad), c = std::cos(lat * DegToRad);
    const double sl = std::sin(dl), cl = std::cos(dl);
    const double d = s - pole.s0;
    const double t1 = s * pole.c0 - c * pole.s0 * cl;
    const double t2 = c * sl;
    const double t3 = s * pole.s0 + c * pole.c0 * cl;
    const double x = t1 + pole.k * d * (s * t1 - pole.c0);
    const double y = t2 * (1 + pole.k * d * s);
    // Rounding can push the cosine just past 1, where acos and the square root below would return
    // NaN.
    const double zz = std::clamp(t3 + pole.k * d * (s * t3 - pole.s0), -1.0, 1.0);
    // Points more than 90 degrees from the pole keep their azimuth but are treated as 90 degrees
    // away.
    const double z = std::min(std::acos(zz), Pi / 2);
    const double sz = std::sqrt(1 - zz * zz);
    // At the pole and opposite it, x and y vanish together and the azimuth has no meaning, so 0 is
    // used instead of dividing by zero.
    const double a = std::abs(sz) <= 1e-12 ? 0 : std::atan2(y / sz, x / sz);
    double rho = radial(r, z);
    if (!std::isfinite(rho)) {
        rho = 0;
    }
    // A positive Rotation turns the picture clockwise, because the angle runs from the Y axis
    // towards X.
    const double psi = a + pole.rotation;
    return {std::sin(psi) * rho, std::cos(psi) * rho};
}

TFlatPoint TAzimuthalProjection::projectOne(double lon, double lat) const
{
    return azimuthalPoint(radialConstants(), pole(), lon, lat);
}

// Calls azimuthalPoint directly, not projectOne, so a subclass that changes projectOne has to
// bring its own Forward too, as TOvalConformalAzimuthalProjection does.
void TAzimuthalProjection::Forward(int count, const TModelPoint* source, TFlatPoint* dest) const
{
    CheckSurface();
    const TRadial r = radialConstants();
    const TPole p = pole();
    for (int i = 0; i < count; ++i) {
        dest[i] = checked(azimuthalPoint(r, p, source[i].X, source[i].Y), OffsetX, OffsetY);
    }
}

#define TV_AZIMUTHAL_INFO(T, caption, description)                                                                     \
    TProjectionInfo T::GetInfo()                                                                                       \
    {                                                                                                                  \
        return azimuthalInfo(QStringLiteral(caption), QStringLiteral(description));                                    \
    }

TAzimuthal1Projection::TAzimuthal1Projection()
{
    m_parameters |= wpStandardParallel;
}

TV_AZIMUTHAL_INFO(TAzimuthal1Projection, "Без искажений на параллели",
    "Равнопромежуточная вдоль вертикалов (меридианов) азимутальная проекция Постеля. Искажения отсутствуют вдоль "
    "стандартной параллели.")

TAzimuthalProjection::TRadial TAzimuthal1Projection::radialConstants() const
{
    // Shrinks distances so that the standard parallel gets its true radius: at 60 degrees z1 is
    // 0.5236 and k1 is 0.9549, and radial returns 0.5 R = R sin(z1). A parallel of 90 gives 0 / 0,
    // replaced by the limit 1.
    const double z1 = (90 - StandardParallel) * DegToRad;
    double k1 = std::sin(z1) / z1;
    if (!std::isfinite(k1)) {
        k1 = 1;
    }
    return {surfaceRadius(), k1, 0};
}

double TAzimuthal1Projection::radial(const TRadial& r, double z) const
{
    return r.R * z * r.C;
}

TPoleConformalAzimuthalProjection::TPoleConformalAzimuthalProjection()
{
    m_parameters |= wpStandardParallel;
}

TV_AZIMUTHAL_INFO(TPoleConformalAzimuthalProjection, "Для полярных областей",
    "Равноугольная азимутальная проекция для изображения полярных областей. На стандартной параллели частный "
    "масштаб длин равен единице.")

namespace {

// tan(beta/2 + pi/4) / tan(asin(e sin beta)/2 + pi/4)^e, beta in radians.
double poleV(double beta, double e)
{
    const double v = std::tan(beta / 2 + Pi / 4) / std::pow(std::tan(std::asin(e * std::sin(beta)) / 2 + Pi / 4), e);
    return std::isfinite(v) ? v : 1;
}

} // namespace

TAzimuthalProjection::TRadial TPoleConformalAzimuthalProjection::radialConstants() const
{
    const double e = Eccentricity(EllipsoidB, EllipsoidA), phis = StandardParallel;
    // On the standard parallel the two poleV values cancel in radial, leaving the parallel's own
    // radius as the distance.
    return {0, poleV(phis * DegToRad, e) * ParallelRadius(phis, EllipsoidB, EllipsoidA), e};
}

double TPoleConformalAzimuthalProjection::radial(const TRadial& r, double z) const
{
    return r.C / poleV(Pi / 2 - z, r.e);
}

TOvalConformalAzimuthalProjection::TOvalConformalAzimuthalProjection()
{
    m_parameters |= wpStandardParallel | wpCentralMeridian;
}

TV_AZIMUTHAL_INFO(TOvalConformalAzimuthalProjection, "Для округлых областей",
    "Равноугольная азимутальная проекция для изображения территорий с округлыми очертаниями (кроме полярных "
    "областей). В точке пересечений средних меридианов и параллелей частный масштаб длин равен единице.")

TFlatPoint TOvalConformalAzimuthalProjection::projectOne(double lon, double lat) const
{
    const double b = EllipsoidB, a = EllipsoidA;
    const double phi0 = std::clamp(StandardParallel, -89.999, 89.999);
    double chi0 = 2 * std::atan(std::sin(phi0 * DegToRad));
    if (!std::isfinite(chi0)) {
        chi0 = Pi / 2;
    }
    double k = std::tan(chi0 / 2 + Pi / 4) / IsometricFactor(phi0, b, a);
    if (!std::isfinite(k)) {
        k = 1;
    }
    double sec = 1 / std::cos(chi0) + 1;
    if (!std::isfinite(sec)) {
        sec = 1;
    }
    // Gives unit scale at the centre: d is cos(chi0) + 1 there, so h is the parallel's radius r
    // over cos(chi0), and X grows as r * dl. For phi0 = 30, chi0 is 53.13 degrees, sec 2.667 and d
    // 1.6, so h is 1.667 r and Y is 1.333 r, not 0.
    const double m = sec * ParallelRadius(phi0, b, a);
    double chi = 2 * (std::atan(k * IsometricFactor(lat, b, a)) - Pi / 4);
    if (!std::isfinite(chi)) {
        chi = -Pi / 2;
    }
    const double dl = (lon - CentralMeridian) * DegToRad;
    const double d = std::cos(dl) * std::cos(chi) + 1;
    // The divisor reaches 0 only at 180 degrees from the central meridian with chi = 0; m then
    // stands in for the quotient.
    const double h = std::abs(d) <= 1e-12 ? m : m / d;
    return {std::cos(chi) * h * std::sin(dl), std::sin(chi) * h};
}

void TOvalConformalAzimuthalProjection::Forward(int count, const TModelPoint* source, TFlatPoint* dest) const
{
    CheckEllipsoid();
    for (int i = 0; i < count; ++i) {
        dest[i] = checked(projectOne(source[i].X, source[i].Y), OffsetX, OffsetY);
    }
}

TEllipsoidConformalAzimuthalProjection::TEllipsoidConformalAzimuthalProjection()
{
    m_parameters |= wpStandardParallel;
}

TV_AZIMUTHAL_INFO(TEllipsoidConformalAzimuthalProjection, "Без искажений на параллели",
    "Равноугольная азимутальная проекция, получаемая с использованием косой полярной сфероидической системы "
    "координат. Искажения отсутствуют на стандартной параллели. Применяется для карт средних и крупных масштабов.")

TAzimuthalProjection::TRadial TEllipsoidConformalAzimuthalProjection::radialConstants() const
{
    const double zs = (90 - StandardParallel) * DegToRad, c = std::cos(zs / 2);
    // Gives the standard parallel the radius N sin(zs), N being the prime vertical radius at the
    // pole's latitude: for 60 degrees the constant is 1.866 N, tan(z / 2) is 0.268, and the
    // product is 0.5 N.
    return {0, 2 * PrimeVerticalRadius(PoleLatitude, EllipsoidB, EllipsoidA) * c * c, 0};
}

double TEllipsoidConformalAzimuthalProjection::radial(const TRadial& r, double z) const
{
    return r.C * std::tan(z / 2);
}

#define TV_SPHERE_AZIMUTHAL(T, caption, description)                                                                   \
    T::T()                                                                                                             \
    {                                                                                                                  \
        IsSphere = true;                                                                                               \
    }                                                                                                                  \
    TV_AZIMUTHAL_INFO(T, caption, description)                                                                         \
    TAzimuthalProjection::TRadial T::radialConstants() const                                                           \
    {                                                                                                                  \
        return {surfaceRadius(), 0, 0};                                                                                \
    }

TV_SPHERE_AZIMUTHAL(TSphereConformalAzimuthalProjection, "Проекция шара",
    "Равноугольная азимутальная проекция шара. Является единственной проекцией, в которой окружности любого "
    "конечного радиуса на шаре изображаются на плоскости также окружностями, но подобными, т.е. в этой проекции нет "
    "искажений форм.")

double TSphereConformalAzimuthalProjection::radial(const TRadial& r, double z) const
{
    return 2 * r.R * std::tan(z / 2);
}

TAuthalicAzimuthalProjection::TAuthalicAzimuthalProjection()
{
    IsSphere = true;
}

TV_AZIMUTHAL_INFO(TAuthalicAzimuthalProjection, "Равновеликая",
    "Равновеликая азимутальная проекция шара Ламберта. Искажения отсутствуют на полюсе.")

TAzimuthalProjection::TRadial TAuthalicAzimuthalProjection::radialConstants() const
{
    return {surfaceRadius(), 1, 0};
}

double TAuthalicAzimuthalProjection::radial(const TRadial& r, double z) const
{
    // Pi times the square of this distance equals the area of the spherical cap out to z, which
    // makes the map equal-area; at 90 degrees the distance is 1.414 R.
    return 2 * r.C * r.R * std::sin(z / 2);
}

TAuthalic1AzimuthalProjection::TAuthalic1AzimuthalProjection()
{
    IsSphere = true;
    m_parameters |= wpStandardParallel;
}

TV_AZIMUTHAL_INFO(TAuthalic1AzimuthalProjection, "Без искажений на параллели",
    "Равновеликая азимутальная проекция шара Ламберта, в которой отсутствуют искажения на заданной стандартной "
    "параллели.")

TAzimuthalProjection::TRadial TAuthalic1AzimuthalProjection::radialConstants() const
{
    const double k = std::cos((90 - StandardParallel) / 2 * DegToRad);
    // A parallel of 60 gives k = 0.9659 and a distance of 0.5 R on that parallel. The floor keeps
    // the map from collapsing to a point at -90, where the cosine vanishes.
    return {surfaceRadius(), std::max(k, 0.00001), 0};
}

double TAuthalic1AzimuthalProjection::radial(const TRadial& r, double z) const
{
    return 2 * r.C * r.R * std::sin(z / 2);
}

TV_SPHERE_AZIMUTHAL(TGnomonicAzimuthalProjection, "Гномическая",
    "Гномическая проекция (перспективная азимутальная проекция с негативным изображением). Дуги больших кругов "
    "изображаются прямыми линиями, поэтому проекция применяется для навигационных карт.")

double TGnomonicAzimuthalProjection::radial(const TRadial& r, double z) const
{
    // The tangent has no bound towards 90 degrees, so the picture stops at 45: points further out
    // all land on the circle of radius R.
    return r.R * std::tan(std::min(z, Pi / 4));
}

TV_SPHERE_AZIMUTHAL(TStereographicAzimuthalProjection, "Стереографическая",
    "Стереографическая проекция (перспективная азимутальная проекция с негативным изображением). Проекция "
    "равноугольная; применяется в сферической астрономии.")

double TStereographicAzimuthalProjection::radial(const TRadial& r, double z) const
{
    return 2 * r.R * std::tan(z / 2);
}

TV_SPHERE_AZIMUTHAL(TOrthographicAzimuthalProjection, "Ортографическая",
    "Ортографическая проекция (перспективная азимутальная проекция с негативным изображением). Альмукантараты "
    "сгущаются к краю изображения; применяется для карт небесных тел.")

double TOrthographicAzimuthalProjection::radial(const TRadial& r, double z) const
{
    // Relies on the limit of 90 degrees in azimuthalPoint: without it 120 degrees would give 0.866
    // R, the same as 60, and the far side would fold over the near one.
    return r.R * std::sin(z);
}

TV_SPHERE_AZIMUTHAL(TLairAzimuthalProjection, "Лаира",
    "Проекция Лаира (перспективная азимутальная проекция с негативным изображением). Искажения распределены "
    "равномерно; применяется для карт полушарий.")

double TLairAzimuthalProjection::radial(const TRadial& r, double z) const
{
    // The divisor runs from 2.707 at the pole to 1.707 at 90 degrees, so it cannot reach 0; the
    // rim lies at 0.586 R.
    return r.R * std::sin(z) / (std::cos(z) + 1 + std::sin(Pi / 4));
}

// ---------------------------------------------------------------------------
// Pseudoazimuthal

TVihelPseudoazimuthalProjection::TVihelPseudoazimuthalProjection()
{
    SamplingKind = 3;
    IsSphere = true;
}

TV_AZIMUTHAL_INFO(TVihelPseudoazimuthalProjection, "Вихеля", "Псевдоазимутальная проекция Вихеля.")

TFlatPoint TVihelPseudoazimuthalProjection::projectOne(double lon, double lat) const
{
    const double l = lon * DegToRad, f = lat * DegToRad, r = SphereRadius;
    const double sl = std::sin(l), cl = std::cos(l), sf = std::sin(f), cf = std::cos(f);
    // The cross terms cancel when the coordinates are squared, so the distance from the origin is
    // r * sqrt(2 - 2 * sf), set by latitude alone: 0 at the north pole, 1.414 r on the equator, 2
    // r at the south pole. Longitude only turns the point around the origin.
    return {r * (-cf * cl - sl * (1 - sf)), r * (sl * cf - cl * (1 - sf))};
}

TGinzburgPseudoazimuthalProjection::TGinzburgPseudoazimuthalProjection()
{
    SamplingKind = 3;
    IsSphere = true;
    m_parameters = wpPole;
}

TV_AZIMUTHAL_INFO(TGinzburgPseudoazimuthalProjection, "Гинзбурга", "Псевдоазимутальная проекция Гинзбурга.")

TFlatPoint TGinzburgPseudoazimuthalProjection::projectOne(double lon, double lat) const
{
    double z, a;
    // On the sphere the pole's transformation has no flattening term.
    ObliquePolarCoordinates(lon, lat, PoleLongitude, PoleLatitude, 0, z, a);
    // At z = 90 degrees rho is 1.5 times the radius with 3 and 1.414 times with 2, while near the
    // pole both come close to the plain arc length.
    const double m = Convex ? 2 : 3;
    const double rho = m * double(SphereRadius) * std::sin(z / m);
    return {std::sin(a) * rho, std::cos(a) * rho};
}

TGinzburg1PseudoazimuthalProjection::TGinzburg1PseudoazimuthalProjection()
{
    // This flag makes projectOne take 2 in place of 3.
    Convex = true;
}

TV_AZIMUTHAL_INFO(TGinzburg1PseudoazimuthalProjection, "Гинзбурга (выпуклая)",
    "Псевдоазимутальная проекция Гинзбурга с эффектом выпуклости (сферичности).")

QList<const TProjectionClass*> AzimuthalProjectionClasses()
{
    // TAnamorphousProjection is listed too, although it is implemented apart from the others. A
    // new projection class has to be added here to be returned.
    return {&ProjectionClassOf<TAzimuthalProjection>(), &ProjectionClassOf<TAzimuthal1Projection>(),
        &ProjectionClassOf<TPoleConformalAzimuthalProjection>(),
        &ProjectionClassOf<TOvalConformalAzimuthalProjection>(),
        &ProjectionClassOf<TEllipsoidConformalAzimuthalProjection>(),
        &ProjectionClassOf<TSphereConformalAzimuthalProjection>(), &ProjectionClassOf<TAuthalicAzimuthalProjection>(),
        &ProjectionClassOf<TAuthalic1AzimuthalProjection>(), &ProjectionClassOf<TGnomonicAzimuthalProjection>(),
        &ProjectionClassOf<TStereographicAzimuthalProjection>(), &ProjectionClassOf<TOrthographicAzimuthalProjection>(),
        &ProjectionClassOf<TLairAzimuthalProjection>(), &ProjectionClassOf<TVihelPseudoazimuthalProjection>(),
        &ProjectionClassOf<TGinzburgPseudoazimuthalProjection>(),
        &ProjectionClassOf<TGinzburg1PseudoazimuthalProjection>(), &ProjectionClassOf<TAnamorphousProjection>()};
}
