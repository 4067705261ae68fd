// The cones, pseudocones, polycones and azimuthal projections that PROJ also
// has, against PROJ's forward results: the same projection means a millimetre
// on the ground.

#include "sx/geometry/ProjctnsAzimuthals.h"
#include "sx/geometry/ProjctnsConics.h"

#include "ProjctnsTestUnits.h"

#include <gtest/gtest.h>
#include <proj.h>

#include <QString>

#include <cmath>
#include <functional>
#include <numbers>
#include <random>

namespace {

// Used for both our sphere and PROJ's +R, so a radius mismatch cannot hide in the comparison.
constexpr double Radius = 6371000;
constexpr double Apex = 7000000; // PolarRadius, the apex ordinate of the cones

// Owns a PROJ context and the operation made in it. The context is declared first because members
// are initialised in that order and proj_create needs it; the destructor releases them in reverse.
// Copying is deleted, since two owners would destroy the same handles twice.
class ConicProjOperation
{
public:
    explicit ConicProjOperation(const QString& definition)
        : m_ctx(proj_context_create())
        , m_pj(proj_create(m_ctx, definition.toUtf8().constData()))
    {
    }
    ~ConicProjOperation()
    {
        proj_destroy(m_pj);
        proj_context_destroy(m_ctx);
    }
    ConicProjOperation(const ConicProjOperation&) = delete;
    ConicProjOperation& operator=(const ConicProjOperation&) = delete;
    // proj_create returns null for a definition it cannot parse, so this has to be checked before
    // forward is called.
    bool valid() const { return m_pj != nullptr; }
    TFlatPoint forward(double lon, double lat) const
    {
        // A bare +proj definition takes radians, longitude first, and returns metres.
        const PJ_COORD c = proj_trans(m_pj, PJ_FWD, proj_coord(proj_torad(lon), proj_torad(lat), 0, 0));
        return {c.xy.x, c.xy.y};
    }

private:
    PJ_CONTEXT* m_ctx;
    PJ* m_pj;
};

QString number(double v)
{
    // Seventeen significant digits bring a double back unchanged. The default six would round an
    // axis such as 6378137 by metres, far above the tolerance.
    return QString::number(v, 'g', 17);
}

QString conicEllipsoid(TWorldProjection& p, int index)
{
    // Sets the axes on our side and returns the same values as PROJ parameters. Callers need it
    // before they read axisA or axisB.
    p.EllipsoidA = ReferenceEllipsoid(index).A;
    p.EllipsoidB = ReferenceEllipsoid(index).B;
    return QStringLiteral(" +a=%1 +b=%2").arg(number(double(p.EllipsoidA)), number(double(p.EllipsoidB)));
}

// The sphere of a spherical class, or an ellipsoid with equal axes.
QString conicSphere(TWorldProjection& p)
{
    p.SphereRadius = Radius;
    // Some classes read SphereRadius and others the axes, so both are set and any of them computes
    // on the same sphere.
    p.EllipsoidA = p.EllipsoidB = Radius;
    return QStringLiteral(" +R=%1").arg(number(Radius));
}

double axisA(const TWorldProjection& p)
{
    return double(p.EllipsoidA);
}

double axisB(const TWorldProjection& p)
{
    return double(p.EllipsoidB);
}

// Where the random points fall: a longitude span about the central meridian
// and a latitude band, or a cap about a pole.
struct TDomain
{
    // Half the width: points are drawn from lon0 - lonSpan to lon0 + lonSpan, so 60 covers 120
    // degrees.
    double lonSpan = 0;
    double latLow = 0, latHigh = 0;
    double poleLon = 0, poleLat = 0, capRadius = 0; // degrees; 0 for a band
};

TDomain band(double lonSpan, double latLow, double latHigh)
{
    return {lonSpan, latLow, latHigh, 0, 0, 0};
}

TDomain cap(double lon, double lat, double radius)
{
    return {0, 0, 0, lon, lat, radius};
}

struct TConicProjCase
{
    const char* name;
    // Builds the projection and writes the matching PROJ definition into its argument. It is
    // called in the test body, after SetUp has reset the defaults, not while the table of cases is
    // built.
    std::function<std::unique_ptr<TWorldProjection>(QString& definition)> setUp;
    TDomain domain;
};

// GoogleTest finds this by argument lookup and prints the case's name instead of its raw bytes.
void PrintTo(const TConicProjCase& c, std::ostream* os)
{
    *os << c.name;
}

double angularDistance(double lon1, double lat1, double lon2, double lat2)
{
    const double c = std::sin(lat1 * Rad) * std::sin(lat2 * Rad)
        + std::cos(lat1 * Rad) * std::cos(lat2 * Rad) * std::cos((lon1 - lon2) * Rad);
    // Rounding can push the cosine just past 1 for nearly equal points, and acos would then return
    // NaN.
    return std::acos(std::clamp(c, -1.0, 1.0)) / Rad;
}

class ConicsAgainstProj : public testing::TestWithParam<TConicProjCase>
{
protected:
    void SetUp() override { ResetProjectionDefaults(); }
    void TearDown() override { ResetProjectionDefaults(); }
};

TEST_P(ConicsAgainstProj, ForwardWithinAMillimetre)
{
    const TConicProjCase& c = GetParam();
    QString definition;
    auto p = c.setUp(definition);
    ConicProjOperation proj(definition);
    ASSERT_TRUE(proj.valid()) << definition.toStdString();
    // Projections placed by a pole have no central meridian. Their cases use a cap, which ignores
    // this value.
    const double lon0 = p->HasParameter(wpCentralMeridian) ? p->CentralMeridian : 0;
    const TDomain& d = c.domain;
    std::mt19937 random(2026);
    std::uniform_real_distribution<double> lon(lon0 - d.lonSpan, lon0 + d.lonSpan), lat(d.latLow, d.latHigh);
    std::uniform_real_distribution<double> anyLon(-180, 180), anyLat(-90, 90);
    double worst = 0;
    int points = 0;
    // Only accepted points count, so a cap also gets the full 2000. A cap of 44.9 degrees holds
    // about a seventh of the sphere and takes some 14000 draws.
    while (points < 2000) {
        double x, y;
        if (d.capRadius > 0) {
            x = anyLon(random);
            // The arcsine of a uniform value spreads the points evenly by area; uniform latitudes
            // would crowd them at the poles.
            y = std::asin(std::uniform_real_distribution<double>(-1, 1)(random)) / Rad;
            if (angularDistance(x, y, d.poleLon, d.poleLat) > d.capRadius) {
                continue;
            }
        } else {
            x = lon(random);
            y = lat(random);
        }
        ++points;
        const TFlatPoint ours = ProjectPoint(p.get(), {x, y});
        const TFlatPoint theirs = proj.forward(x, y);
        const double miss = std::hypot(ours.X - theirs.X, ours.Y - theirs.Y);
        // The negated comparisons are deliberate: a NaN makes them true and is reported, where
        // miss > worst would pass over it. Printing only a new worst keeps a wrong projection from
        // filling the log.
        if (!(miss <= worst)) {
            worst = miss;
            if (!(miss <= Millimetre)) {
                ADD_FAILURE() << "(" << x << ", " << y << "): ours (" << ours.X << ", " << ours.Y << "), PROJ's ("
                              << theirs.X << ", " << theirs.Y << ")";
            }
        }
    }
    EXPECT_LE(worst, Millimetre) << definition.toStdString();
}

template<class T> std::unique_ptr<T> makeConic()
{
    auto p = std::make_unique<T>();
    p->PolarRadius = Apex;
    return p;
}

// Lambert's cone through StandardParallel, scaled there by U(phi1)^-n, the
// equator through the origin.
std::unique_ptr<TWorldProjection> lambert(QString& definition, int surface, double phi1)
{
    auto p = makeConic<TLambertConformalConicProjection>();
    p->CentralMeridian = 24;
    p->StandardParallel = phi1;
    const QString axes = conicEllipsoid(*p, surface);
    // The cone constant n is the sine of the parallel, about 0.766 for 50 degrees and negative in
    // the south. The scale needs all its digits, unlike the whole-degree parallels.
    const double n = std::sin(phi1 * Rad), k0 = std::pow(IsometricFactor(phi1, axisB(*p), axisA(*p)), -n);
    definition
        = QStringLiteral("+proj=lcc +lat_1=%1 +lat_2=%1 +lat_0=0 +lon_0=24 +k_0=%2").arg(phi1).arg(number(k0)) + axes;
    return p;
}

// An equal-area cone through its first parallel (radius r1/n there).
std::unique_ptr<TWorldProjection> albers(
    QString& definition, TWorldProjection* p, int surface, double phi1, double phi2, double n)
{
    // Takes ownership of p and wraps it on return. The axes must be set first, because r1 is
    // computed from them.
    const QString axes = conicEllipsoid(*p, surface);
    const double r1 = ParallelRadius(phi1, axisB(*p), axisA(*p));
    // PROJ's origin lies on the first parallel, while ours is measured from the apex at
    // PolarRadius. That parallel is r1 / n below the apex, so y_0 makes up the difference.
    definition = QStringLiteral("+proj=aea +lat_1=%1 +lat_2=%2 +lat_0=%1 +lon_0=%3 +y_0=%4")
                     .arg(phi1)
                     .arg(phi2)
                     .arg(p->CentralMeridian)
                     .arg(number(Apex - r1 / n))
        + axes;
    return std::unique_ptr<TWorldProjection>(p);
}

std::unique_ptr<TWorldProjection> authalic1(QString& definition, int surface, double phi)
{
    // Released because albers takes a raw pointer and becomes its owner.
    auto* p = makeConic<TAuthalic1ConicProjection>().release();
    p->CentralMeridian = -70;
    p->StandardParallel = phi;
    return albers(definition, p, surface, phi, phi, std::sin(phi * Rad));
}

std::unique_ptr<TWorldProjection> authalic2(QString& definition, int surface, double phi1, double phi2)
{
    auto* p = makeConic<TAuthalic2ConicProjection>().release();
    p->CentralMeridian = 100;
    p->StandardParallel1 = phi1;
    p->StandardParallel2 = phi2;
    const double b = ReferenceEllipsoid(surface).B, a = ReferenceEllipsoid(surface).A;
    const double r1 = ParallelRadius(phi1, b, a), r2 = ParallelRadius(phi2, b, a);
    // The constant for which both parallels keep their length and the zone between them its area.
    // On a unit sphere with parallels 20 and 60 it is (sin 20 + sin 60) / 2, about 0.604.
    const double n = (r1 * r1 - r2 * r2) / (2 * (ZoneArea(phi2, b, a) - ZoneArea(phi1, b, a)));
    return albers(definition, p, surface, phi1, phi2, n);
}

std::unique_ptr<TWorldProjection> equidistant3(QString& definition, int surface, double phi1, double phi2)
{
    auto p = makeConic<TEquidistant3ConicProjection>();
    p->CentralMeridian = 40;
    p->StandardParallel1 = phi1;
    p->StandardParallel2 = phi2;
    const QString axes = conicEllipsoid(*p, surface);
    const double b = axisB(*p), a = axisA(*p);
    const double r1 = ParallelRadius(phi1, b, a), r2 = ParallelRadius(phi2, b, a);
    // The parallels' radii differ by r1 - r2 over the true meridian arc between them. On a unit
    // sphere with 20 and 60 that is 0.4397 / 0.6981, about 0.63.
    const double n = (r1 - r2) / (MeridianArc(phi2, b, a) - MeridianArc(phi1, b, a));
    definition = QStringLiteral("+proj=eqdc +lat_1=%1 +lat_2=%2 +lat_0=%1 +lon_0=40 +y_0=%3")
                     .arg(phi1)
                     .arg(phi2)
                     .arg(number(Apex - r1 / n))
        + axes;
    return p;
}

std::unique_ptr<TWorldProjection> equidistant1(QString& definition, int surface, double phi)
{
    auto p = makeConic<TEquidistant1ConicProjection>();
    p->CentralMeridian = -10;
    p->StandardParallel = phi;
    const QString axes = conicEllipsoid(*p, surface);
    // The tangent cone's slant length from apex to parallel, N cot phi. It grows without bound
    // towards the equator, so phi must not be 0.
    const double rho = PrimeVerticalRadius(phi, axisB(*p), axisA(*p)) / std::tan(phi * Rad);
    definition
        = QStringLiteral("+proj=eqdc +lat_1=%1 +lat_2=%1 +lat_0=%1 +lon_0=-10 +y_0=%2").arg(phi).arg(number(Apex - rho))
        + axes;
    return p;
}

template<class T> std::unique_ptr<TWorldProjection> azimuthal(QString& definition, const char* proj, double k0 = 0)
{
    // PolarRadius is set here too, yet the definition has no y_0, so agreement requires that it
    // does not shift an azimuthal map.
    auto p = makeConic<T>();
    p->PoleLongitude = 30;
    p->PoleLatitude = 50;
    definition = QStringLiteral("+proj=%1 +lat_0=50 +lon_0=30").arg(QLatin1String(proj)) + conicSphere(*p);
    // Zero means that the definition gets no scale; only the stereographic cases pass one.
    if (k0 > 0) {
        definition += QStringLiteral(" +k_0=%1").arg(k0);
    }
    return p;
}

// The domains stop where a map runs to infinity or is limited. Lambert's cones avoid the pole
// opposite the apex, so the southern case mirrors the band. The gnomonic cap ends at 44.9 because
// our map stays on its boundary circle from 45 on, and the hemispheric ones end at 89.9 for the
// same reason. Convex Ginzburg has no such limit and goes to 170.
INSTANTIATE_TEST_SUITE_P(Projctns, ConicsAgainstProj,
    testing::Values(TConicProjCase {"LambertWgs84", [](QString& d) { return lambert(d, 7, 50); }, band(60, -80, 89)},
        TConicProjCase {"LambertKrasovsky", [](QString& d) { return lambert(d, 3, 30); }, band(60, -80, 89)},
        TConicProjCase {"LambertSouthern", [](QString& d) { return lambert(d, 7, -40); }, band(60, -89, 80)},
        TConicProjCase {"ConeOnTheSphere",
            [](QString& d) -> std::unique_ptr<TWorldProjection> {
                auto p = makeConic<TConeConformalConicProjection>();
                p->CentralMeridian = 60;
                p->StandardParallel = 55;
                // Here rho1 is R cot 55, about 4461 km, so y_0 comes to about 2539 km.
                const double n = std::sin(55 * Rad), rho1 = Radius * std::cos(55 * Rad) / n;
                d = QStringLiteral("+proj=lcc +lat_1=55 +lat_2=55 +lat_0=55 +lon_0=60 +y_0=%1").arg(number(Apex - rho1))
                    + conicSphere(*p);
                return p;
            },
            band(80, -80, 89)},
        TConicProjCase {"EqualAreaTangentKrasovsky", [](QString& d) { return authalic1(d, 3, 55); }, band(90, -80, 90)},
        TConicProjCase {"EqualAreaSecantWgs84", [](QString& d) { return authalic2(d, 7, 20, 60); }, band(90, -80, 90)},
        TConicProjCase {"EqualAreaSecantSouthern", [](QString& d) { return authalic2(d, 7, -60, -20); }, band(90, -90, 80)},
        TConicProjCase {"EquidistantSecantWgs84", [](QString& d) { return equidistant3(d, 7, 20, 60); }, band(90, -90, 90)},
        TConicProjCase {"EquidistantTangentBessel", [](QString& d) { return equidistant1(d, 19, 50); }, band(90, -90, 90)},
        TConicProjCase {"BonneWgs84",
            [](QString& d) -> std::unique_ptr<TWorldProjection> {
                auto p = makeConic<TBonnPseudoconicProjection>();
                p->CentralMeridian = 10;
                p->StandardParallel = 45;
                const QString axes = conicEllipsoid(*p, 7);
                // The tangent of 45 degrees is 1, so this radius is just that of the prime
                // vertical.
                const double rho1 = PrimeVerticalRadius(45, axisB(*p), axisA(*p)) / std::tan(45 * Rad);
                d = QStringLiteral("+proj=bonne +lat_1=45 +lon_0=10 +y_0=%1").arg(number(Apex - rho1)) + axes;
                return p;
            },
            band(170, -89, 89)},
        // Stab-Werner's projection is Bonne's with the north pole as standard parallel.
        TConicProjCase {"StabWernerIsBonneFromThePole",
            [](QString& d) -> std::unique_ptr<TWorldProjection> {
                auto p = makeConic<THeartPseudoconicProjection>();
                p->CentralMeridian = -30;
                // No y_0 is needed: with the standard parallel at the pole its radius is zero, so
                // the pole is the origin on both sides.
                d = QStringLiteral("+proj=bonne +lat_1=90 +lon_0=-30") + conicSphere(*p);
                return p;
            },
            band(179, -89, 89)},
        TConicProjCase {"PolyconicWgs84",
            [](QString& d) -> std::unique_ptr<TWorldProjection> {
                auto p = makeConic<TSimplePolyconicProjection>();
                p->CentralMeridian = -100;
                // Both maps put the origin where the central meridian crosses the equator, so no
                // northing is added and PolarRadius must have no effect.
                d = QStringLiteral("+proj=poly +lat_0=0 +lon_0=-100") + conicEllipsoid(*p, 7);
                return p;
            },
            band(60, -89, 89)},
        TConicProjCase {"AzimuthalEquidistant", [](QString& d) { return azimuthal<TAzimuthalProjection>(d, "aeqd"); },
            cap(30, 50, 89.9)},
        TConicProjCase {"LambertAzimuthal", [](QString& d) { return azimuthal<TAuthalicAzimuthalProjection>(d, "laea"); },
            cap(30, 50, 89.9)},
        TConicProjCase {"ConvexGinzburgIsLambertAzimuthal",
            [](QString& d) { return azimuthal<TGinzburg1PseudoazimuthalProjection>(d, "laea"); }, cap(30, 50, 170)},
        TConicProjCase {"Stereographic",
            [](QString& d) { return azimuthal<TStereographicAzimuthalProjection>(d, "stere", 1); }, cap(30, 50, 89.9)},
        TConicProjCase {"ConformalSphere",
            [](QString& d) { return azimuthal<TSphereConformalAzimuthalProjection>(d, "stere", 1); },
            cap(30, 50, 89.9)},
        TConicProjCase {"Gnomonic", [](QString& d) { return azimuthal<TGnomonicAzimuthalProjection>(d, "gnom"); },
            cap(30, 50, 44.9)},
        TConicProjCase {"Orthographic", [](QString& d) { return azimuthal<TOrthographicAzimuthalProjection>(d, "ortho"); },
            cap(30, 50, 89.9)}),
    [](const testing::TestParamInfo<TConicProjCase>& info) { return std::string(info.param.name); });

} // namespace
