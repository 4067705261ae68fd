// Transverse and normal cylindrical projections.

#include "sx/geometry/Projctns.h"

#include "sx/base/PrpStrms.h"
#include "sx/geometry/ProjctnsAngles.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// The captions handed in are Cyrillic literals, so their bytes are decoded as UTF-8, which needs
// this source to stay saved in that encoding.
TProjectionInfo cylinderInfo(const char* name, const char* description, int number)
{
    return {QString::fromUtf8(name), QString::fromUtf8(description), number};
}

// The longitude difference from the central meridian in radians, or false
// when the point lies beyond the zone's limit (degrees).
bool zoneLongitude(double lon, double centralMeridian, double limit, double& l)
{
    // Nothing is wrapped at 360 degrees, so both longitudes must be given on the same turn: 179
    // against a central meridian of -179 counts as 358, not as -2.
    const double d = lon - centralMeridian;
    // The negated test also turns away a NaN longitude, for which every comparison is false. The
    // limit itself belongs to the zone: with 45, a difference of exactly 45 passes.
    if (!(std::abs(d) <= limit)) {
        // l stays unset here, so a caller has to leave before it reads l.
        return false;
    }
    l = d * DegToRad;
    return true;
}

// Latitudes past a pole are pulled back to it, so the cosine taken by the transverse projections
// doesn't turn negative and throw the point onto the opposite meridian.
double latitudeRadians(double lat)
{
    return std::clamp(lat, -90.0, 90.0) * DegToRad;
}

} // namespace

// ---------------------------------------------------------------------------
// Transverse cylindrical

TCassiniCylinderProjection::TCassiniCylinderProjection()
{
    m_parameters = wpCentralMeridian;
    // Degrees either side of the central meridian; projectOne answers the undefined point beyond
    // them.
    m_zoneLimit = 45;
    IsSphere = true;
}

TProjectionInfo TCassiniCylinderProjection::GetInfo()
{
    return cylinderInfo("Кассини-Зольднера", "Поперечно-цилиндрическая проекция Кассини-Зольднера.", 1497);
}

// Treats the central meridian as an equator. x is the great-circle arc from the point square to
// that meridian, y the arc along the meridian from the equator to the foot of that perpendicular.
// Latitude 60, 45 degrees off the meridian: asin(0.5 * 0.7071) is 20.7 degrees for x,
// atan2(0.8660, 0.3536) is 67.8 degrees for y, both then times r.
TFlatPoint TCassiniCylinderProjection::projectOne(double lon, double lat) const
{
    double l;
    if (!zoneLongitude(lon, CentralMeridian, m_zoneLimit, l)) {
        return UndefinedPoint;
    }
    const double f = latitudeRadians(lat), r = SphereRadius;
    const double c = std::cos(f);
    // atan2 takes sine and cosine apart, so y stays finite at the poles, where a tangent of the
    // latitude would run away.
    return {r * std::asin(c * std::sin(l)), r * std::atan2(std::sin(f), c * std::cos(l))};
}

TTransverseCylinderProjection::TTransverseCylinderProjection()
{
    m_parameters = wpCentralMeridian;
    m_zoneLimit = 45;
    IsSphere = true;
}

TProjectionInfo TTransverseCylinderProjection::GetInfo()
{
    return cylinderInfo("Гаусса-Ламберта",
        "Поперечно-цилиндрическая проекция Гаусса-Ламберта. Применяется для составления карт в долготах до 90° и не "
        "полярных широтах.",
        1497);
}

// Uses the same two angles as the Cassini projection, but stretches x with atanh instead of asin,
// which makes the map conformal. atanh goes to infinity as its argument nears 1, on the equator 90
// degrees from the central meridian; with a zone limit of 45 the argument stays within 0.7071 and
// x within 0.8814 r.
TFlatPoint TTransverseCylinderProjection::projectOne(double lon, double lat) const
{
    double l;
    if (!zoneLongitude(lon, CentralMeridian, m_zoneLimit, l)) {
        return UndefinedPoint;
    }
    const double f = latitudeRadians(lat), r = SphereRadius;
    const double c = std::cos(f);
    return {r * std::atanh(c * std::sin(l)), r * std::atan2(std::sin(f), c * std::cos(l))};
}

TGaussKrugerProjection::TGaussKrugerProjection()
{
    m_parameters = wpCentralMeridian;
    m_zoneLimit = 45;
}

TProjectionInfo TGaussKrugerProjection::GetInfo()
{
    return cylinderInfo("Гаусса-Крюгера",
        "Проекция Гаусса-Крюгера. Применяется для составления топографических карт масштаба 1:1 000 000. Наиболее "
        "точные результаты получаются при работе в диапазоне ±3° от осевого меридиана.",
        1497);
}

// Expands the ellipsoidal transverse Mercator in powers of the longitude difference around the
// central meridian. On that meridian x is 0 and y is the scaled meridian arc; the cut-off terms
// grow with the difference, so accuracy falls towards the edge of the zone.
TFlatPoint TGaussKrugerProjection::projectOne(double lon, double lat) const
{
    double l;
    if (!zoneLongitude(lon, CentralMeridian, m_zoneLimit, l)) {
        return UndefinedPoint;
    }
    const double a = EllipsoidA, b = EllipsoidB;
    // First and second eccentricity squared. With equal axes both are 0, h2 vanishes and the
    // series becomes that of a sphere.
    const double e2 = 1 - (b / a) * (b / a), ep2 = e2 / (1 - e2);
    const double f = latitudeRadians(lat), s = std::sin(f), c = std::cos(f);
    const double n = a / std::sqrt(1 - e2 * s * s);
    // The computed cosine of 90 degrees is about 6e-17 rather than 0, so t can be huge. Below,
    // each power of t is multiplied by a higher power of lc, which carries the cosine: t squared
    // meets lc cubed, for instance. The pole thus lands at x near 0 and y near k0 * m.
    const double t = c != 0 ? s / c : 0, tt = t * t;
    const double h2 = ep2 * c * c; // eta squared
    // Meridian arc from the same sine and cosine (Helmert's series to n^4).
    const double nn = (a - b) / (a + b), n2 = nn * nn, n3 = n2 * nn, n4 = n3 * nn;
    // Sines and cosines of 2, 4 and 6 times the latitude by the angle-sum identities, with no
    // further trigonometric calls. For 30 degrees: s2 = 0.866, c2 = 0.5, s4 = 0.866, c4 = -0.5,
    // and s6 = 0.433 - 0.433 = 0, the sine of 180. Each value uses the ones before it, so the
    // order matters.
    const double s2 = 2 * s * c, c2 = c * c - s * s, s4 = 2 * s2 * c2, c4 = c2 * c2 - s2 * s2, s6 = s4 * c2 + c4 * s2;
    const double m = a / (1 + nn)
        * ((1 + n2 / 4 + n4 / 64) * f - 1.5 * (nn - n3 / 8) * s2 + 15.0 / 16 * (n2 - n4 / 4) * s4
            - 35.0 / 48 * n3 * s6);
    const double lc = l * c, lc2 = lc * lc;
    // Multiplies x and y alike, so it changes the scale but not the angles.
    const double k0 = GetCentralScale();
    // The classic series: x to the fifth power of L, y to the fourth.
    const double x
        = k0 * n * lc * (1 + lc2 * ((1 - tt + h2) / 6 + lc2 * (5 - 18 * tt + tt * tt + 14 * h2 - 58 * tt * h2) / 120));
    const double y = k0 * (m + n * t * lc2 * (0.5 + lc2 * (5 - tt + 9 * h2 + 4 * h2 * h2) / 24));
    return {x, y};
}

TWideGaussKrugerProjection::TWideGaussKrugerProjection()
{
    // At 60 degrees v in projectOne reaches at most 0.866, on the equator. A limit of 90 would let
    // it reach 1, where atanh and the divisions by 1 - v * v break down.
    m_zoneLimit = 60;
}

TProjectionInfo TWideGaussKrugerProjection::GetInfo()
{
    return cylinderInfo("Гаусса-Крюгера для широкой полосы",
        "Проекция применяется для составления топографических карт масштаба 1:1 000 000, позволяет использовать "
        "любую разность долгот.",
        1497);
}

// Works in three steps: the latitude becomes a conformal latitude on a sphere, the spherical
// transverse Mercator gives xi and eta, and Krüger's series in n carries these over to the
// ellipsoid. No power series in the longitude difference is involved, hence the wider zone. With
// equal axes n is 0, all corrections vanish and the result is that of
// TTransverseCylinderProjection.
TFlatPoint TWideGaussKrugerProjection::projectOne(double lon, double lat) const
{
    double l;
    if (!zoneLongitude(lon, CentralMeridian, m_zoneLimit, l)) {
        return UndefinedPoint;
    }
    const double a = EllipsoidA, b = EllipsoidB;
    const double n = (a - b) / (a + b), n2 = n * n, n3 = n2 * n;
    const double f = latitudeRadians(lat);
    // Conformal latitude as a series in n up to its cube. It must come before xi and eta, since
    // only angles taken from it keep the map conformal.
    const double chi = f - 2 * (n - n2 / 3 - 2 * n3 / 3) * std::sin(2 * f)
        + (5 * n2 / 3 - 16 * n3 / 15) * std::sin(4 * f) - (26 * n3 / 15) * std::sin(6 * f);
    const double xi = std::atan2(std::sin(chi), std::cos(chi) * std::cos(l));
    const double v = std::sin(l) * std::cos(chi);
    const double eta = std::atanh(v);
    // sinh and cosh of 2 eta' from v, of 4 and 6 eta' by the multiple-angle identities.
    const double sh2 = 2 * v / (1 - v * v), ch2 = (1 + v * v) / (1 - v * v);
    // With v = 0.5, sh2 is 1.3333 and ch2 is 1.6667, so sh4 = 4.4444 and ch4 = 4.5556; the
    // difference of the squares stays 1 in each pair.
    const double sh4 = 2 * sh2 * ch2, ch4 = 2 * ch2 * ch2 - 1;
    const double sh6 = sh4 * ch2 + ch4 * sh2, ch6 = ch4 * ch2 + sh4 * sh2;
    const double a1 = n / 2 - 2 * n2 / 3 + 5 * n3 / 16, a2 = 13 * n2 / 48 - 3 * n3 / 5, a3 = 61 * n3 / 240;
    // Radius of the circle as long as the full meridian ellipse, so on the central meridian y
    // comes out as the true meridian arc.
    const double ah = a / (1 + n) * (1 + n2 / 4 + n2 * n2 / 64);
    const double x
        = ah * (eta + a1 * std::cos(2 * xi) * sh2 + a2 * std::cos(4 * xi) * sh4 + a3 * std::cos(6 * xi) * sh6);
    const double y
        = ah * (xi + a1 * std::sin(2 * xi) * ch2 + a2 * std::sin(4 * xi) * ch4 + a3 * std::sin(6 * xi) * ch6);
    return {x, y};
}

TProjectionInfo TUTMProjection::GetInfo()
{
    return cylinderInfo("UTM (Гаусса-Боага)",
        "Является универсальной поперечно-цилиндрической проекцией Меркатора. Известна также как проекция "
        "Гаусса-Боага. Применяется для составления топографических карт в США.",
        1497);
}

// ---------------------------------------------------------------------------
// Normal cylindrical

namespace {

double standardRadius(const TWorldProjection& p)
{
    // The semi-minor axis goes before the semi-major one, as in the calls of Eccentricity and
    // MeridianArc. Both are plain doubles, so the compiler won't notice a swap.
    return ParallelRadius(p.StandardParallel, double(p.EllipsoidB), double(p.EllipsoidA));
}

} // namespace

TConformalCylinderProjection::TConformalCylinderProjection()
{
    m_parameters = wpStandardParallel;
}

TProjectionInfo TConformalCylinderProjection::GetInfo()
{
    return cylinderInfo("Равноугольная",
        "Равноугольная цилиндрическая проекция. Проекция известна также как проекция Меркатора. Широко применяется "
        "для составления морских и аэронавигационных карт.",
        1492);
}

// Multiplies the isometric latitude by the radius of the standard parallel, the same factor as x
// has per radian. On a sphere latitude 30 gives 0.5 * ln(1.5 / 0.5) = 0.5493 of r0.
TFlatPoint TConformalCylinderProjection::projectOne(double lon, double lat) const
{
    const double r0 = standardRadius(*this);
    const double e = Eccentricity(double(EllipsoidB), double(EllipsoidA));
    const double s = std::sin(lat * DegToRad);
    // ln tan(pi/4 + phi/2) - e atanh(e sin phi), from the sine alone.
    double y = 0.5 * std::log((1 + s) / (1 - s));
    if (e != 0) {
        y -= e * std::atanh(e * s);
    }
    // At the poles the logarithm is infinite and the clamp puts them at 10 r0 north or south, a
    // height otherwise reached near latitude 89.995. NaN has to be caught first, because it would
    // pass through the clamp unchanged.
    y = std::isnan(y) ? 0 : std::clamp(r0 * y, -10 * r0, 10 * r0);
    return {r0 * lon * DegToRad, y};
}

TAuthalicCylinderProjection::TAuthalicCylinderProjection()
{
    m_parameters = wpStandardParallel;
}

TProjectionInfo TAuthalicCylinderProjection::GetInfo()
{
    return cylinderInfo("Равновеликая",
        "Равновеликая цилиндрическая проекция. Используется при создании мелкомасштабных обзорных карт.", 1493);
}

TFlatPoint TAuthalicCylinderProjection::projectOne(double lon, double lat) const
{
    const double r0 = standardRadius(*this), cs = std::cos(StandardParallel * DegToRad);
    // cs divides y below. The computed cosine of 90 degrees is tiny but not 0, so the test needs a
    // tolerance.
    if (std::abs(cs) < 1e-12) {
        RaiseStandardParallelError();
    }
    // cs cancels between the two axes, so on a sphere the area scale is the same at every
    // latitude.
    return {r0 * cs * lon * DegToRad, r0 / cs * std::sin(lat * DegToRad)};
}

TIsoCylinderProjection::TIsoCylinderProjection()
{
    IsSphere = true;
}

TProjectionInfo TIsoCylinderProjection::GetInfo()
{
    return cylinderInfo("Изоцилиндрическая",
        "Изоцилиндрическая проекция. Является равновеликой цилиндрической проекцией, сохраняющей длину экватора.",
        1493);
}

TFlatPoint TIsoCylinderProjection::projectOne(double lon, double lat) const
{
    const double r = SphereRadius;
    // The whole map measures 2 Pi r by 2 r, which is 4 Pi r squared, the area of the sphere.
    return {r * lon * DegToRad, r * std::sin(lat * DegToRad)};
}

TEquidistantCylinderProjection::TEquidistantCylinderProjection()
{
    m_parameters = wpStandardParallel;
}

TProjectionInfo TEquidistantCylinderProjection::GetInfo()
{
    return cylinderInfo("Равнопромежуточная по меридианам", "Равнопромежуточная по меридианам цилиндрическая проекция.", 1491);
}

TFlatPoint TEquidistantCylinderProjection::projectOne(double lon, double lat) const
{
    // MeridianArc takes the latitude in degrees, so lat goes in without DegToRad.
    return {standardRadius(*this) * lon * DegToRad, MeridianArc(lat, double(EllipsoidB), double(EllipsoidA))};
}

TSquareEquidistantCylinderProjection::TSquareEquidistantCylinderProjection()
{
    IsSphere = true;
}

TProjectionInfo TSquareEquidistantCylinderProjection::GetInfo()
{
    return cylinderInfo("Квадратная",
        "Квадратная равнопромежуточная по меридианам цилиндрическая проекция. Является обычной равнопромежуточная по "
        "меридианам, когда стандартная параллель установлена в 0.",
        1491);
}

TFlatPoint TSquareEquidistantCylinderProjection::projectOne(double lon, double lat) const
{
    const double r = SphereRadius;
    // A degree has the same length on both axes, so the graticule is made of squares.
    return {r * lon * DegToRad, r * lat * DegToRad};
}

TUrmaevCylinderProjection::TUrmaevCylinderProjection()
{
    IsSphere = true;
}

TProjectionInfo TUrmaevCylinderProjection::GetInfo()
{
    return cylinderInfo("Прямая Урмаева",
        "Произвольная прямая цилиндрическая проекция Н.А.Урмаева. На параллелях с широтами 0°, 60° и 80° имеет частные "
        "масштабы длин соответственно 1.0, 1.5 и 2.0.",
        1492);
}

TFlatPoint TUrmaevCylinderProjection::projectOne(double lon, double lat) const
{
    // The polynomial in tens of degrees, which gives the meridian scales 1.0,
    // 1.5 and 2.0 at 0, 60 and 80 degrees that the projection promises.
    const double r = SphereRadius, u = lat / 10, u2 = u * u;
    // Pi / 18 turns tens of degrees into radians. The meridian scale is the derivative 1 + 3 A u^2
    // + 5 B u^4 with A and B the two coefficients: at u = 6 it is 1 + 0.4196 + 0.0804 = 1.5, at u
    // = 8 it is 1 + 0.7460 + 0.2540 = 2. Changing either coefficient shifts both values.
    return {r * lon * DegToRad, r * (Pi / 18) * u * (1 + u2 * (0.0038855820105820104 + u2 * 1.240079365079365e-05))};
}

TWetchCylinderProjection::TWetchCylinderProjection()
{
    IsSphere = true;
}

TProjectionInfo TWetchCylinderProjection::GetInfo()
{
    return cylinderInfo("Уэтча", "Перспективно-цилиндрическая проекция Уэтча.", 1492);
}

TFlatPoint TWetchCylinderProjection::projectOne(double lon, double lat) const
{
    const double r = SphereRadius;
    // Projects from the centre of the sphere. The latitude is held short of 90 because the tangent
    // changes sign beyond it.
    const double y = r * std::tan(std::clamp(lat, -89.9, 89.9) * DegToRad);
    // The height limit takes hold first, from about 87.14 degrees, whose tangent is 20; all higher
    // latitudes share one y.
    return {r * lon * DegToRad, std::clamp(y, -20 * r, 20 * r)};
}

TBrownCylinderProjection::TBrownCylinderProjection()
{
    IsSphere = true;
}

TProjectionInfo TBrownCylinderProjection::GetInfo()
{
    return cylinderInfo("Брауна", "Перспективно-цилиндрическая проекция Брауна.", 1491);
}

TFlatPoint TBrownCylinderProjection::projectOne(double lon, double lat) const
{
    const double r = SphereRadius;
    // Projects from the equator point opposite the meridian. Half the latitude reaches only 45
    // degrees at a pole, so y ends at 2 r and needs no clamp.
    return {r * lon * DegToRad, 2 * r * std::tan(lat * DegToRad / 2)};
}

THollCylinderProjection::THollCylinderProjection()
{
    m_parameters = wpStandardParallel;
    IsSphere = true;
}

TProjectionInfo THollCylinderProjection::GetInfo()
{
    return cylinderInfo("Голла",
        "Перспективно-цилиндрическая проекция Голла. При значении стандартной параллели 30° применялась в Большом "
        "Советском атласе Мира (БСАМ).",
        1491);
}

// The cylinder cuts the sphere at the standard parallel, so its radius is r * cs. On that parallel
// y equals the height of the cut, r times its sine: for 30 degrees, 1.8660 * 0.26795 = 0.5. A
// standard parallel of 0 gives Brown's projection.
TFlatPoint THollCylinderProjection::projectOne(double lon, double lat) const
{
    const double r = SphereRadius, cs = std::cos(StandardParallel * DegToRad);
    return {r * cs * lon * DegToRad, r * (1 + cs) * std::tan(lat * DegToRad / 2)};
}

TComboPerspectiveCylinderProjection::TComboPerspectiveCylinderProjection()
{
    m_parameters = wpStandardParallel;
    IsSphere = true;
    // Starting values for a newly built projection only; LoadFromStream replaces all four, with 0
    // as the fallback rather than these defaults.
    const TProjectionDefaults& d = ProjectionDefaults();
    ComboK1 = d.K1;
    ComboK2 = d.K2;
    FrontDistance = d.FrontPoint;
    BackDistance = d.BackPoint;
}

TProjectionInfo TComboPerspectiveCylinderProjection::GetInfo()
{
    return cylinderInfo("Комбинированная",
        "Комбинированная перспективно-цилиндрическая проекция с негативным и позитивным изображениями.", 1493);
}

// Averages two perspective images of the latitude, weighted by ComboK1 and ComboK2. The division
// by their sum means that only their ratio counts: 1 and 1 give the same map as 5 and 5. With
// ComboK2 = 0 and both distances equal to b, latitude 60 gives 0.866 * 2 / 1.5 = 1.1547 b, the
// same as 2 b tan(30).
TFlatPoint TComboPerspectiveCylinderProjection::projectOne(double lon, double lat) const
{
    const double b = SphereRadius * std::cos(StandardParallel * DegToRad);
    const double f = lat * DegToRad, s = std::sin(f), c = std::cos(f);
    const double c1 = FrontDistance, d = BackDistance;
    // Zero weights or a point on a projecting ray's pole have no image: the
    // non-finite result comes out as the undefined point.
    const double y
        = (ComboK1 * b * s * (b + d) / (b * c + c1) + ComboK2 * b * s * (d - b) / (c1 - b * c)) / (ComboK1 + ComboK2);
    return {b * lon * DegToRad, y};
}

void TComboPerspectiveCylinderProjection::SaveToStream(TPropertyStream& ps) const
{
    TWorldProjection::SaveToStream(ps);
    // The default of 0 in these four calls has to match the one in LoadFromStream, and so do the
    // item names, or stored projections come back with other values.
    ps.WriteFloatDef(QStringLiteral("K1"), ComboK1, 0);
    ps.WriteFloatDef(QStringLiteral("K2"), ComboK2, 0);
    ps.WriteFloatDef(QStringLiteral("C"), FrontDistance, 0);
    ps.WriteFloatDef(QStringLiteral("D"), BackDistance, 0);
}

void TComboPerspectiveCylinderProjection::LoadFromStream(TPropertyStream& ps)
{
    TWorldProjection::LoadFromStream(ps);
    ComboK1 = ps.ReadFloat(QStringLiteral("K1"), 0);
    ComboK2 = ps.ReadFloat(QStringLiteral("K2"), 0);
    FrontDistance = ps.ReadFloat(QStringLiteral("C"), 0);
    BackDistance = ps.ReadFloat(QStringLiteral("D"), 0);
}

// Stores the four values as given, without a range check; projectOne deals with unusable ones
// through its non-finite result. A further stored field needs a case here as well as an item in
// both stream methods.
void TComboPerspectiveCylinderProjection::ApplyProperty(int id, double value)
{
    switch (id) {
    case ppFrontPoint:
        FrontDistance = value;
        break;
    case ppBackPoint:
        BackDistance = value;
        break;
    case ppK1:
        ComboK1 = value;
        break;
    case ppK2:
        ComboK2 = value;
        break;
    default:
        TWorldProjection::ApplyProperty(id, value);
        break;
    }
}

QList<const TProjectionClass*> CylindricProjectionClasses()
{
    // The list holds addresses of what ProjectionClassOf returns, so those objects must outlive
    // it. A new cylindrical class has to be added here by hand to be part of the list.
    return {&ProjectionClassOf<TCassiniCylinderProjection>(), &ProjectionClassOf<TTransverseCylinderProjection>(),
        &ProjectionClassOf<TGaussKrugerProjection>(), &ProjectionClassOf<TWideGaussKrugerProjection>(),
        &ProjectionClassOf<TUTMProjection>(), &ProjectionClassOf<TConformalCylinderProjection>(),
        &ProjectionClassOf<TAuthalicCylinderProjection>(), &ProjectionClassOf<TIsoCylinderProjection>(),
        &ProjectionClassOf<TEquidistantCylinderProjection>(),
        &ProjectionClassOf<TSquareEquidistantCylinderProjection>(), &ProjectionClassOf<TUrmaevCylinderProjection>(),
        &ProjectionClassOf<TWetchCylinderProjection>(), &ProjectionClassOf<TBrownCylinderProjection>(),
        &ProjectionClassOf<THollCylinderProjection>(), &ProjectionClassOf<TComboPerspectiveCylinderProjection>()};
}
