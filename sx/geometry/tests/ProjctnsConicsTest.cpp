// Conic, pseudoconic and polyconic projections: the properties their names
// promise, measured on the map, and their edge cases.

#include "sx/geometry/ProjctnsConics.h"

#include "sx/base/PrpStrms.h"
#include "sx/base/PrpStrmsOld.h"

#include "ProjctnsTestUnits.h"

#include <geodesic.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <random>

namespace {

// Semi-axes of WGS 84 in metres, equatorial then polar. The helpers imported from the library take
// them the other way round, b before a, as in EccentricitySquared(WgsB, WgsA).
constexpr double WgsA = 6378137, WgsB = 6356752.314245;

// The session defaults are global state that the tests change: ApplyProperty writes a perspective
// distance into them, and one test assigns PolarRadius directly. Resetting both before and after a
// test keeps such values out of the projections its neighbours construct, here and in other
// suites.
class ProjctnsConics : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializePrpStrmsOld(); }
    void SetUp() override { ResetProjectionDefaults(); }
    void TearDown() override { ResetProjectionDefaults(); }
};

// Longitude comes first and both angles are in degrees. An EProjectionError passes through to the
// caller, which conicMessageOf relies on.
TFlatPoint conicFwd(const TProjection& p, double lon, double lat)
{
    return ProjectPoint(&p, {lon, lat});
}

// Assigns the two axes and leaves IsSphere alone. scalesAt reads that flag to choose the surface
// it measures against.
void setConicWgs84(TWorldProjection& p)
{
    p.EllipsoidA = WgsA;
    p.EllipsoidB = WgsB;
}

// Turns success and failure into one comparable string, so a single EXPECT_EQ covers either
// outcome. An exception of another type is not caught and fails the test.
QString conicMessageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const EProjectionError& e) {
        return e.message();
    }
    return QStringLiteral("(no error)");
}

// Local scales at a point, from the map by central differences: along the
// parallel, along the meridian, of areas, and the cosine of the angle the
// images of the meridian and the parallel make.
struct TScales
{
    // A scale of 1 is true to the ground. Equal-area means area == 1; conformal means parallel ==
    // meridian together with cosAngle == 0. The area is an absolute value, so a mirrored map gives
    // the same figure.
    double parallel, meridian, area, cosAngle;
};

// Projects four neighbours of the point, turns their differences into derivatives per radian, and
// divides these by the ground lengths of a radian. The point must not be a pole: there the
// parallel's radius r is zero and the divisions by it break down.
TScales scalesAt(const TWorldProjection& p, double lon, double lat)
{
    // On a sphere both axes become the radius, so e2 is 0 and the ellipsoidal formulas below
    // reduce to m = R without a separate branch.
    const double b = p.IsSphere ? double(p.SphereRadius) : double(p.EllipsoidB);
    const double a = p.IsSphere ? double(p.SphereRadius) : double(p.EllipsoidA);
    const double e2 = EccentricitySquared(b, a), s = std::sin(lat * Rad);
    // Here m is the radius of curvature of the meridian, the ground length of a radian of
    // latitude; r is the same for longitude.
    const double m = a * (1 - e2) / std::pow(1 - e2 * s * s, 1.5), r = ParallelRadius(lat, b, a);
    // In degrees, about 1.1 m on the ground. Coordinates near 1e7 m are spaced some 2e-9 m apart
    // as doubles, which over the 2.2 m between neighbours is a relative error near 1e-9. A much
    // smaller step would drown the 1e-8 tolerances in rounding, a much larger one in the curvature
    // of the map.
    constexpr double h = 1e-5;
    const TFlatPoint e = conicFwd(p, lon + h, lat), w = conicFwd(p, lon - h, lat);
    const TFlatPoint n = conicFwd(p, lon, lat + h), so = conicFwd(p, lon, lat - h);
    const double xl = (e.X - w.X) / (2 * h * Rad), yl = (e.Y - w.Y) / (2 * h * Rad);
    const double xp = (n.X - so.X) / (2 * h * Rad), yp = (n.Y - so.Y) / (2 * h * Rad);
    const double kl = std::hypot(xl, yl), kp = std::hypot(xp, yp);
    // The area scale is the determinant of the derivatives over the ground area m * r. The cosine
    // is the dot product of the two tangent vectors over their lengths, so it is 0 where meridian
    // and parallel cross at right angles.
    return {kl / r, kp / m, std::abs(xl * yp - xp * yl) / (m * r), (xl * xp + yl * yp) / (kl * kp)};
}

// Returns the concrete class rather than the base, so that the caller can set its parameters
// before moving it into a list of TWorldProjection.
template<class T> std::unique_ptr<T> onWgs84()
{
    auto p = std::make_unique<T>();
    setConicWgs84(*p);
    return p;
}

// Callers give the smaller latitude first, in the south too: -70 before -30. Equal values are
// passed on purpose by the test of coinciding parallels.
template<class T> std::unique_ptr<TWorldProjection> withParallels(double sp1, double sp2)
{
    auto p = onWgs84<T>();
    p->StandardParallel1 = sp1;
    p->StandardParallel2 = sp2;
    return p;
}

// ---------------------------------------------------------------------------
// Equal-area classes

TEST_F(ProjctnsConics, EqualAreaClassesKeepAreas)
{
    // Holds a unique_ptr and so can be moved but not copied, which is why the list is filled by
    // push_back and not from a braced list. The name labels failures.
    struct TCase
    {
        const char* name;
        std::unique_ptr<TWorldProjection> p;
    };
    std::vector<TCase> cases;
    {
        auto p = onWgs84<TAuthalic1ConicProjection>();
        p->StandardParallel = 50;
        cases.push_back({"tangent cone", std::move(p)});
    }
    cases.push_back({"secant cone", withParallels<TAuthalic2ConicProjection>(20, 60)});
    cases.push_back({"southern secant cone", withParallels<TAuthalic2ConicProjection>(-70, -30)});
    cases.push_back({"cone of equal distortions", withParallels<TAuthalic3ConicProjection>(20, 60)});
    {
        auto p = onWgs84<TBonnPseudoconicProjection>();
        p->StandardParallel = 50;
        cases.push_back({"Bonne", std::move(p)});
    }
    // The fixed seed repeats the same points on each run. The standard fixes the sequence of
    // mt19937 but not how uniform_real_distribution maps it, so another standard library may draw
    // other points.
    std::mt19937 random(5120);
    // The latitudes stop short of the poles, where scalesAt would divide by a vanishing radius of
    // the parallel.
    std::uniform_real_distribution<double> lon(-60, 60), lat(-75, 85);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 200; ++i) {
            const double x = lon(random), y = lat(random);
            EXPECT_NEAR(scalesAt(*c.p, x, y).area, 1, 1e-7) << x << ", " << y;
        }
    }
}

// The polyconic class named equal-area: its formula keeps areas to a few
// parts in a hundred thousand, not exactly.
TEST_F(ProjctnsConics, EqualAreaPolyconicNearlyKeepsAreas)
{
    auto p = onWgs84<TAuthalicPolyconicProjection>();
    std::mt19937 random(5117);
    std::uniform_real_distribution<double> lon(-60, 60), lat(-85, 85);
    // The largest deviation is collected over all points and checked once, because the claim is a
    // bound on the whole map and not a value at a point.
    double worst = 0;
    for (int i = 0; i < 400; ++i) {
        const double x = lon(random), y = lat(random);
        worst = std::max(worst, std::abs(scalesAt(*p, x, y).area - 1));
    }
    EXPECT_LE(worst, 3e-5);
    // The second pass makes the axes equal, which sets the eccentricity to zero and leaves the
    // spherical case of the same formula. The generator runs on, so these are 400 new points.
    p->EllipsoidA = p->EllipsoidB = Nominal;
    worst = 0;
    for (int i = 0; i < 400; ++i) {
        const double x = lon(random), y = lat(random);
        worst = std::max(worst, std::abs(scalesAt(*p, x, y).area - 1));
    }
    EXPECT_LE(worst, 3e-5);
}

// Its name says equal-area; its numbers, which documents rely on, are not.
TEST_F(ProjctnsConics, AuthalicConeHasTheAreaScaleOfItsFormula)
{
    TAuthalicConicProjection p;
    // The defaults are pinned first because the expected values below are worked out from them: 2
    // * K2 / K1 = 2 * 2 / 0.1 = 40.
    EXPECT_TRUE(p.IsSphere);
    EXPECT_EQ(p.K1, 0.1);
    EXPECT_EQ(p.K2, 2.0);
    p.PolarRadius = 0;
    // On the equator rho = R sqrt(2 K2 / K1) = R sqrt(40), the apex at PolarRadius.
    const TFlatPoint q = conicFwd(p, 0, 0);
    EXPECT_NEAR(q.X, 0, 1e-9);
    EXPECT_NEAR(q.Y, -Nominal * std::sqrt(40.0), 1e-6);
    // The expected scale is 0.5 on the equator, 0.998 at 65 degrees and 2.21 at 80, so the list
    // covers areas shrunk, nearly true and enlarged. Cosines make it the same north and south.
    for (double lat : {-60.0, -30.0, 0.0, 30.0, 65.0, 80.0}) {
        SCOPED_TRACE(lat);
        EXPECT_NEAR(scalesAt(p, 10, lat).area, std::cos(lat / 2 * Rad) / (2 * std::cos(lat * Rad)), 1e-7);
    }
    EXPECT_NEAR(scalesAt(p, 10, 0).area, 0.5, 1e-7);
}

TEST_F(ProjctnsConics, ZoneAreaIsTheClosedFormOfTheSeries)
{
    for (double lat : {-80.0, -10.0, 0.0, 35.0, 89.0}) {
        SCOPED_TRACE(lat);
        // The series stops at e^6: what is left is below the e^8 term.
        EXPECT_NEAR(ZoneArea(lat, WgsB, WgsA), ZoneAreaFactor(lat, WgsB, WgsA), 1e-8 * WgsB * WgsB);
        // Equal axes give e = 0, where a term such as atanh(e) / e, used for the hemisphere below,
        // is 0/0. The result must still be the sphere's R^2 sin(lat).
        EXPECT_NEAR(ZoneArea(lat, Nominal, Nominal), Nominal * Nominal * std::sin(lat * Rad), 1e-3);
    }
    // The whole hemisphere: the authalic sphere's area over 4 pi.
    const double e = std::sqrt(EccentricitySquared(WgsB, WgsA));
    // This is the area for one radian of longitude: (a^2 + b^2 atanh(e) / e) / 2, with a^2 written
    // as b^2 / (1 - e^2). It comes to about 4.06e13, where neighbouring doubles lie 0.0078 apart,
    // so the tolerance of 1e-3 below accepts just the identical value and even a reordering of
    // these operations can matter.
    const double hemisphere = WgsB * WgsB / 2 * (1 / (1 - e * e) + std::atanh(e) / e);
    EXPECT_NEAR(ZoneArea(90, WgsB, WgsA), hemisphere, 1e-3);
}

// The zone between the parallels keeps its area in the fifth equidistant cone.
TEST_F(ProjctnsConics, FifthEquidistantConeKeepsTheZonesArea)
{
    auto p = withParallels<TEquidistant5ConicProjection>(39.478333333, 73.478333333);
    // Puts the apex at Y = 0, so that on the central meridian -Y is the radius rho itself.
    p->PolarRadius = 0;
    // Per radian of longitude the zone on the map is the ring sector n/2 (rho1^2 - rho2^2).
    const double rho1 = -conicFwd(*p, p->CentralMeridian, 39.478333333).Y;
    const double rho2 = -conicFwd(*p, p->CentralMeridian, 73.478333333).Y;
    // One radian east of the central meridian, given as 1 / Rad degrees. The angle this point
    // makes at the apex is then the cone constant n with no further division.
    const TFlatPoint east = conicFwd(*p, p->CentralMeridian + 1 / Rad, 39.478333333);
    // Measured from the downward direction, in which the central meridian runs from the apex;
    // hence X first and -Y second.
    const double n = std::atan2(east.X, -east.Y);
    EXPECT_NEAR(n / 2 * (rho1 * rho1 - rho2 * rho2),
        ZoneArea(73.478333333, WgsB, WgsA) - ZoneArea(39.478333333, WgsB, WgsA), 1e-6 * WgsA * WgsA);
    // The class gives both parallels the same scale, which need not be 1.
    EXPECT_NEAR(scalesAt(*p, 0, 39.478333333).parallel, scalesAt(*p, 0, 73.478333333).parallel, 1e-7);
}

// ---------------------------------------------------------------------------
// Equidistant along the meridians

TEST_F(ProjctnsConics, MeridiansKeepTheirGeodesicLengths)
{
    geod_geodesic g;
    // The flattening is derived from the same two axes the projections get. A rounded published
    // flattening would describe a slightly different ellipsoid and eat into the millimetre
    // tolerance.
    geod_init(&g, WgsA, 1 - WgsB / WgsA);
    std::vector<std::unique_ptr<TWorldProjection>> classes;
    {
        auto p = onWgs84<TEquidistantConicProjection>();
        p->K1 = 100000;
        p->K2 = 60;
        classes.push_back(std::move(p));
    }
    {
        auto p = onWgs84<TEquidistant1ConicProjection>();
        p->StandardParallel = 50;
        classes.push_back(std::move(p));
    }
    {
        auto p = withParallels<TEquidistant2ConicProjection>(40, 70);
        p->StandardParallel = 55;
        classes.push_back(std::move(p));
    }
    classes.push_back(withParallels<TEquidistant3ConicProjection>(20, 60));
    classes.push_back(withParallels<TEquidistant4ConicProjection>(20, 60));
    classes.push_back(withParallels<TEquidistant5ConicProjection>(-60, -20));
    std::mt19937 random(5120);
    std::uniform_real_distribution<double> lon(-100, 100), lat(-89, 89);
    for (const auto& p : classes) {
        SCOPED_TRACE(p->ClassName().toStdString());
        for (int i = 0; i < 100; ++i) {
            const double x = lon(random), y1 = lat(random), y2 = lat(random);
            // The meridians of these cones are straight lines, so the plain distance between two
            // images can be compared with the length of the arc. A curved meridian would make the
            // chord too short.
            const TFlatPoint a = conicFwd(*p, x, y1), b = conicFwd(*p, x, y2);
            double s12 = 0;
            // geod_inverse takes latitude before longitude, the reverse of conicFwd. With one
            // longitude for both ends the geodesic is the meridian arc itself.
            geod_inverse(&g, y1, x, y2, x, &s12, nullptr, nullptr);
            EXPECT_NEAR(std::hypot(a.X - b.X, a.Y - b.Y), s12, 0.001) << x << ", " << y1 << " to " << y2;
        }
    }
    // The simple polyconic keeps them on its central meridian.
    auto poly = onWgs84<TSimplePolyconicProjection>();
    // The other meridians of a polyconic map are curved, so the points below stay on the central
    // one, where the difference of Y is the length.
    poly->CentralMeridian = 30;
    for (int i = 0; i < 100; ++i) {
        const double y1 = lat(random), y2 = lat(random);
        double s12 = 0;
        geod_inverse(&g, y1, 30, y2, 30, &s12, nullptr, nullptr);
        EXPECT_NEAR(std::abs(conicFwd(*poly, 30, y1).Y - conicFwd(*poly, 30, y2).Y), s12, 0.001);
    }
}

// ---------------------------------------------------------------------------
// Scales on the standard parallels

TEST_F(ProjctnsConics, StandardParallelsKeepTheirPromisedScales)
{
    {
        SCOPED_TRACE("secant equal-area cone: true scale on both parallels");
        auto p = withParallels<TAuthalic2ConicProjection>(25, 65);
        // Longitude 7 is arbitrary: on a cone the scales depend on latitude alone.
        EXPECT_NEAR(scalesAt(*p, 7, 25).parallel, 1, 1e-8);
        EXPECT_NEAR(scalesAt(*p, 7, 65).parallel, 1, 1e-8);
    }
    {
        SCOPED_TRACE("tangent equal-area cone");
        auto p = onWgs84<TAuthalic1ConicProjection>();
        p->StandardParallel = -35;
        EXPECT_NEAR(scalesAt(*p, 7, -35).parallel, 1, 1e-8);
    }
    {
        SCOPED_TRACE("equal-area cone of equal distortions on its extreme parallels");
        auto p = withParallels<TAuthalic3ConicProjection>(25, 65);
        EXPECT_NEAR(scalesAt(*p, 7, 25).parallel, scalesAt(*p, 7, 65).parallel, 1e-8);
    }
    {
        SCOPED_TRACE("secant equidistant cone");
        auto p = withParallels<TEquidistant3ConicProjection>(25, 65);
        EXPECT_NEAR(scalesAt(*p, 7, 25).parallel, 1, 1e-8);
        EXPECT_NEAR(scalesAt(*p, 7, 65).parallel, 1, 1e-8);
    }
    {
        SCOPED_TRACE("tangent equidistant cone");
        auto p = onWgs84<TEquidistant1ConicProjection>();
        p->StandardParallel = 48;
        EXPECT_NEAR(scalesAt(*p, 7, 48).parallel, 1, 1e-8);
    }
    // These three classes promise equal scales on the two parallels, not true ones, so the
    // parallels are compared with each other. The meridian scale is checked at 40, a latitude that
    // is not a parameter of the cone.
    for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(kind);
        std::unique_ptr<TWorldProjection> p;
        if (kind == 0) {
            p = withParallels<TEquidistant2ConicProjection>(25, 65);
        } else if (kind == 1) {
            p = withParallels<TEquidistant4ConicProjection>(25, 65);
        } else {
            p = withParallels<TEquidistant5ConicProjection>(25, 65);
        }
        EXPECT_NEAR(scalesAt(*p, 7, 25).parallel, scalesAt(*p, 7, 65).parallel, 1e-8);
        EXPECT_NEAR(scalesAt(*p, 7, 40).meridian, 1, 1e-8);
    }
    {
        SCOPED_TRACE("the fourth: equal absolute distortions on the middle parallel too");
        auto p = withParallels<TEquidistant4ConicProjection>(25, 65);
        // 45 is the mean of 25 and 65. The scale there falls below 1 by as much as it exceeds 1 on
        // the outer parallels: 1.02 outside would go with 0.98 in the middle.
        EXPECT_NEAR(1 - scalesAt(*p, 7, 45).parallel, scalesAt(*p, 7, 25).parallel - 1, 1e-8);
    }
    {
        SCOPED_TRACE("tangent conformal cone on the sphere");
        TConeConformalConicProjection p;
        p.StandardParallel = 55;
        EXPECT_NEAR(scalesAt(p, 7, 55).parallel, 1, 1e-8);
    }
    {
        SCOPED_TRACE("Lambert's cone: U(phi1)^-n on its parallel");
        auto p = onWgs84<TLambertConformalConicProjection>();
        p->StandardParallel = 50;
        // The cone constant, about 0.766. The class does not have true scale on its parallel, so
        // the expected value is a power of U and not 1.
        const double n = std::sin(50 * Rad);
        EXPECT_NEAR(scalesAt(*p, 7, 50).parallel, std::pow(IsometricFactor(50, WgsB, WgsA), -n), 1e-8);
    }
}

// On the sphere the cones of the equidistortion family are conformal and
// equally distorted on their two parallels.
TEST_F(ProjctnsConics, EquidistortionConesOnTheSphere)
{
    std::vector<std::unique_ptr<TWorldProjection>> cones;
    cones.push_back(std::make_unique<TEquidistortionConformalConicProjection>());
    cones.push_back(std::make_unique<TEquidistortion1ConformalConicProjection>());
    for (auto& p : cones) {
        SCOPED_TRACE(p->ClassName().toStdString());
        p->StandardParallel1 = 30;
        p->StandardParallel2 = 60;
        EXPECT_NEAR(scalesAt(*p, 5, 30).parallel, scalesAt(*p, 5, 60).parallel, 1e-8);
        // Latitudes outside the two parallels belong to the test: the parallels fix the sizes,
        // while conformality must hold over the whole cone.
        for (double lat : {-20.0, 10.0, 45.0, 80.0}) {
            const TScales s = scalesAt(*p, 5, lat);
            EXPECT_NEAR(s.parallel / s.meridian, 1, 1e-7);
            EXPECT_NEAR(s.cosAngle, 0, 1e-7);
        }
    }
    // The main parallels of the second lie (60 - 40)/5 = 4 degrees about 40.
    TEquidistortion2RectConformalConicProjection e2;
    e2.StandardParallel1 = 40;
    e2.StandardParallel2 = 60;
    // The 36 and 44 below follow from this coefficient. With 7 in its place the parallels would
    // lie 20 / 7 = 2.86 degrees from 40, and the comparison would be made at the wrong latitudes.
    EXPECT_EQ(e2.ControlK, 5);
    EXPECT_NEAR(scalesAt(e2, 5, 36).parallel, scalesAt(e2, 5, 44).parallel, 1e-8);
}

TEST_F(ProjctnsConics, ConformalClassesKeepAngles)
{
    std::vector<std::unique_ptr<TWorldProjection>> classes;
    {
        auto p = onWgs84<TLambertConformalConicProjection>();
        p->StandardParallel = 40;
        classes.push_back(std::move(p));
    }
    {
        auto p = onWgs84<TLagrangePolyconicProjection>();
        p->StandardParallel = 30;
        p->K1 = 1;
        p->K2 = 0.7;
        classes.push_back(std::move(p));
    }
    std::mt19937 random(5116);
    std::uniform_real_distribution<double> lon(-50, 50), lat(-70, 80);
    for (const auto& p : classes) {
        SCOPED_TRACE(p->ClassName().toStdString());
        for (int i = 0; i < 100; ++i) {
            const double x = lon(random), y = lat(random);
            const TScales s = scalesAt(*p, x, y);
            // The scale of a conformal map changes from place to place, so its two directions are
            // compared with each other and not with 1. The right angle is needed as well: equal
            // scales on skewed axes would still distort angles.
            EXPECT_NEAR(s.parallel / s.meridian, 1, 1e-7) << x << ", " << y;
            EXPECT_NEAR(s.cosAngle, 0, 1e-7) << x << ", " << y;
        }
    }
}

// ---------------------------------------------------------------------------
// Faults mended

TEST_F(ProjctnsConics, EqualParallelsRaiseWhereNoConePassesTwice)
{
    std::vector<std::unique_ptr<TWorldProjection>> classes;
    classes.push_back(withParallels<TAuthalic2ConicProjection>(40, 40));
    classes.push_back(withParallels<TAuthalic3ConicProjection>(40, 40));
    classes.push_back(withParallels<TEquidistant2ConicProjection>(40, 40));
    for (const auto& p : classes) {
        SCOPED_TRACE(p->ClassName().toStdString());
        TModelPoint points[2] = {{10, 50}, {20, 30}};
        // The output starts at -1 so that a write made before the error shows up. A call that
        // raises must leave the caller's points as they were.
        TFlatPoint out[2] = {{-1, -1}, {-1, -1}};
        EXPECT_EQ(conicMessageOf([&] { p->Forward(2, points, out); }), "Неверное значение стандартной параллели");
        EXPECT_EQ(out[0].X, -1);
        EXPECT_EQ(out[1].Y, -1);
        // The same object is used again, which shows that the error leaves no state behind and
        // that one degree between the parallels is enough.
        p->StandardParallel2 = 41;
        EXPECT_EQ(conicMessageOf([&] { p->Forward(2, points, out); }), "(no error)");
    }
    // The classes that keep the parallels apart compute with 39.9999 and 40.0001.
    auto equal = withParallels<TEquidistant3ConicProjection>(40, 40);
    auto apart = withParallels<TEquidistant3ConicProjection>(39.9999, 40.0001);
    EXPECT_NEAR(conicFwd(*equal, 20, 50).X, conicFwd(*apart, 20, 50).X, 1e-6);
    EXPECT_NEAR(conicFwd(*equal, 20, 50).Y, conicFwd(*apart, 20, 50).Y, 1e-6);
}

// Bonne computes on the ellipsoid, so the ellipsoid is what it validates.
TEST_F(ProjctnsConics, BonneValidatesTheEllipsoidItComputesOn)
{
    TBonnPseudoconicProjection p;
    EXPECT_FALSE(p.IsSphere);
    p.SphereRadius = -1; // not its surface
    EXPECT_EQ(conicMessageOf([&] { conicFwd(p, 10, 10); }), "(no error)");
    // The polar semi-axis is now longer than the equatorial one, which must be refused.
    p.EllipsoidA = 6000000;
    p.EllipsoidB = 6100000;
    EXPECT_EQ(conicMessageOf([&] { conicFwd(p, 10, 10); }), "Параметры референц-эллипсоида заданы неверно");
    // Restores a good A, so that the zero B is the one thing left to refuse.
    p.EllipsoidA = 6378137;
    p.EllipsoidB = 0;
    EXPECT_EQ(conicMessageOf([&] { conicFwd(p, 10, 10); }), "Параметры референц-эллипсоида заданы неверно");
}

// Ten Newton steps from E = P left the equal-area polyconic metres off near
// the equator, where its equation has a near-triple root.
TEST_F(ProjctnsConics, EqualAreaPolyconicSolvesItsEquationNearTheEquator)
{
    auto p = onWgs84<TAuthalicPolyconicProjection>();
    const double e2 = EccentricitySquared(WgsB, WgsA);
    // Latitude 0 is left out because it would prove nothing: s, E and the right side all vanish
    // there. Towards it q tends to 1 and the equation to E - sin E = P, which for small E is E^3 /
    // 6 = P; that flatness is what makes the root hard to reach.
    for (double lat : {0.0001, 0.01, 0.3, 5.0, -20.0}) {
        for (double lon : {1.0, 45.0, 170.0}) {
            SCOPED_TRACE(QStringLiteral("%1, %2").arg(lon).arg(lat).toStdString());
            const double s = std::sin(lat * Rad), c2 = std::cos(lat * Rad) * std::cos(lat * Rad);
            // The equation is E - q sin E = P, with pp for P. The longitude enters as it stands,
            // so the check needs a central meridian of 0, and the recovery of E from X below needs
            // a zero OffsetX.
            const double h = e2 * c2 * c2 + 1, pp = s * s * s * lon * Rad / h, q = c2 * (e2 * c2 + 1) / h;
            // Recover E from X and the latitude, then check the equation.
            const double n = PrimeVerticalRadius(lat, WgsB, WgsA);
            const TFlatPoint pt = conicFwd(*p, lon, lat);
            // Inverts X = N cos(lat) sin(E) / sin(lat). asin returns angles up to 90 degrees, so E
            // must stay within that for the latitudes and longitudes listed.
            const double e = std::asin(pt.X * s / (n * std::cos(lat * Rad)));
            EXPECT_NEAR(e - q * std::sin(e), pp, 1e-13);
        }
    }
}

// ---------------------------------------------------------------------------
// Edge cases

TEST_F(ProjctnsConics, ConformalConeReplacesItsParallel)
{
    TConformalConicProjection p, at45, at89;
    // -10 gives the map of 45, and further down 90 gives that of 89.999. The comparisons are
    // exact, because the parallel is replaced before anything is computed from it.
    p.StandardParallel = -10;
    at45.StandardParallel = 45;
    EXPECT_EQ(conicFwd(p, 20, 30).X, conicFwd(at45, 20, 30).X);
    EXPECT_EQ(conicFwd(p, 20, 30).Y, conicFwd(at45, 20, 30).Y);
    p.StandardParallel = 90;
    at89.StandardParallel = 89.999;
    EXPECT_EQ(conicFwd(p, 20, 30).Y, conicFwd(at89, 20, 30).Y);
    // Latitude -90 sits on the limiting circle 4c.
    at45.PolarRadius = 0;
    // At 45 degrees c is 0.707 R, so the limiting circle lies 2.83 R below the apex.
    const double c = Nominal * std::cos(45 * Rad);
    EXPECT_NEAR(conicFwd(at45, 0, -90).Y, -4 * c, 1e-6);
}

TEST_F(ProjctnsConics, LambertAndTangentCones)
{
    TLambertConformalConicProjection l;
    l.StandardParallel = 50;
    l.CentralMeridian = 15;
    // The equator meets the central meridian at the origin of the map, whatever that meridian is.
    EXPECT_NEAR(conicFwd(l, 15, 0).Y, 0, 1e-6);
    EXPECT_NEAR(conicFwd(l, 15, 0).X, 0, 1e-9);
    TLambertConformalConicProjection near0, at45;
    // The cone constant is the sine of the parallel, so close to 0 the cone would open into a
    // cylinder with its apex at infinity. Such a parallel is replaced by 45.
    near0.StandardParallel = 0.0005;
    at45.StandardParallel = 45;
    EXPECT_EQ(conicFwd(near0, 20, 30).Y, conicFwd(at45, 20, 30).Y);
    TConeConformalConicProjection cone0, cone45;
    cone0.StandardParallel = 0.0005;
    cone45.StandardParallel = 45;
    EXPECT_EQ(conicFwd(cone0, 20, 30).Y, conicFwd(cone45, 20, 30).Y);
    // A southern cone limits rho from below: the north pole's image is bounded.
    TLambertConformalConicProjection south;
    south.StandardParallel = -45;
    const TFlatPoint pole = conicFwd(south, 0, 89), beyond = conicFwd(south, 0, 88);
    EXPECT_TRUE(std::isfinite(pole.Y));
    // On a southern cone rho grows towards the north pole. Were it still growing at 88, the image
    // of 89 would lie farther from that of 85 than the image of 88 does; the check therefore holds
    // once rho has reached its limit. The 1e-6 allows for both being on it.
    EXPECT_LE(std::abs(pole.Y - conicFwd(south, 0, 85).Y), std::abs(beyond.Y - conicFwd(south, 0, 85).Y) + 1e-6);
}

TEST_F(ProjctnsConics, SouthernConesOpenTheOtherWay)
{
    TEquidistortionConformalConicProjection north, south;
    north.StandardParallel1 = 30;
    north.StandardParallel2 = 60;
    // Mirroring changes the signs and also swaps the two, so that the smaller latitude again comes
    // first.
    south.StandardParallel1 = -60;
    south.StandardParallel2 = -30;
    // With both apexes at Y = 0 the two maps differ in the sign of Y alone; another apex ordinate
    // would add the same shift to both and spoil the symmetry.
    north.PolarRadius = south.PolarRadius = 0;
    // Mirror images: the southern apex lies below the map.
    EXPECT_NEAR(conicFwd(north, 10, 45).Y, -conicFwd(south, 10, -45).Y, 1e-6);
    EXPECT_NEAR(conicFwd(north, 10, 45).X, conicFwd(south, 10, -45).X, 1e-6);
    auto an = withParallels<TAuthalic2ConicProjection>(30, 60), as = withParallels<TAuthalic2ConicProjection>(-60, -30);
    an->PolarRadius = as->PolarRadius = 0;
    EXPECT_NEAR(conicFwd(*an, 10, 45).Y, -conicFwd(*as, 10, -45).Y, 1e-6);
}

TEST_F(ProjctnsConics, EquidistortionVariantsFixTheirCoefficient)
{
    TEquidistortion2ConformalConicProjection base;
    EXPECT_EQ(base.ControlK, 7);
    EXPECT_FALSE(base.FixedK);
    // The last variant has the base's own coefficient, 7, so FixedK and the closing sentence of
    // the description are what tell the two apart here.
    const std::pair<std::unique_ptr<TEquidistortion2ConformalConicProjection>, double> variants[] = {
        {std::make_unique<TEquidistortion2RectConformalConicProjection>(), 5},
        {std::make_unique<TEquidistortion2OvalConformalConicProjection>(), 4},
        {std::make_unique<TEquidistortion2RhombConformalConicProjection>(), 3},
        {std::make_unique<TEquidistortion2MinConformalConicProjection>(), 7},
    };
    for (const auto& [p, k] : variants) {
        EXPECT_EQ(p->ControlK, k);
        EXPECT_TRUE(p->FixedK);
        EXPECT_TRUE(p->ClassType().GetInfo().Description.endsWith(
            QStringLiteral("Управляющий коэффициент K выбран равным %1.").arg(k)));
    }
    // A stored coefficient replaces a variant's.
    auto ps = CreateMemoryPropertyStream(QString());
    // The stream holds K1 and nothing else, so loading must also put up with the other parameters
    // being absent. Reset comes between writing and reading.
    ps->WriteFloat(QStringLiteral("K1"), 6);
    ps->Reset();
    TEquidistortion2RectConformalConicProjection rect;
    rect.LoadFromStream(*ps);
    EXPECT_EQ(rect.ControlK, 6);
    // And is written by the base with the default 7.
    auto out = CreateMemoryPropertyStream(QString());
    // A coefficient equal to the default is left out of the stream, so its absence stands for 7.
    // Changing that default would change what streams without K1 mean.
    base.SaveToStream(*out);
    out->Reset();
    EXPECT_FALSE(out->ItemExists(QStringLiteral("K1")));
    base.ControlK = 3;
    auto out2 = CreateMemoryPropertyStream(QString());
    base.SaveToStream(*out2);
    out2->Reset();
    // The fallback 7 differs from the expected 3, so the value can only have come from the stream.
    EXPECT_EQ(out2->ReadFloat(QStringLiteral("K1"), 7), 3);
}

TEST_F(ProjctnsConics, OwnRowsOfTheEquidistortionAndPerspectiveCones)
{
    TEquidistortion2OvalConformalConicProjection e;
    // ControlK can be changed through the property even in a variant whose coefficient is marked
    // as fixed.
    e.ApplyProperty(ppK1, 9);
    EXPECT_EQ(e.ControlK, 9);
    // Not through the keeper: K1's session default stays.
    EXPECT_EQ(ProjectionDefaults().K1, 1);
    // The property carries the angle in radians, while the field holds degrees.
    e.ApplyProperty(ppStandardParallel1, 30 * Rad);
    EXPECT_NEAR(e.StandardParallel1, 30, 1e-12);

    TPerspectiveConicProjection p;
    // Unlike K1 above, the distance goes to the session defaults as well as to the object.
    p.ApplyProperty(ppPerspectiveDistance, 3e7);
    EXPECT_EQ(p.Distance, 3e7);
    EXPECT_EQ(ProjectionDefaults().PerspectiveDistance, 3e7);
    // Read by no constructor.
    EXPECT_EQ(TPerspectiveConicProjection().Distance, 1e7);
}

TEST_F(ProjctnsConics, PerspectiveConeStoresItsDistanceAndApex)
{
    TPerspectiveConicProjection p;
    EXPECT_EQ(p.Distance, 10000000);
    EXPECT_TRUE(p.HasParameter(wpPolarRadius));
    // A cone touching the equator would have its apex at infinity, so 0 is computed as -0.001. The
    // equality is exact because both objects then use the same number.
    p.StandardParallel = 0;
    TPerspectiveConicProjection south;
    south.StandardParallel = -0.001;
    EXPECT_EQ(conicFwd(p, 20, 10).X, conicFwd(south, 20, 10).X);
    EXPECT_EQ(conicFwd(p, 20, 10).Y, conicFwd(south, 20, 10).Y);
    // Mirrored: the apex ordinate plus rho.
    p.PolarRadius = 0;
    EXPECT_GT(conicFwd(p, p.CentralMeridian, 10).Y, 0);
    p.Distance = 2e7;
    p.PolarRadius = 5e6;
    auto ps = CreateMemoryPropertyStream(QString());
    p.SaveToStream(*ps);
    ps->Reset();
    // Set before the second object is constructed, so that the 5e6 expected below cannot be a
    // session default and must have been read from the stream. Likewise 2e7 differs from the
    // distance a new object starts with.
    ProjectionDefaults().PolarRadius = 1;
    TPerspectiveConicProjection loaded;
    loaded.LoadFromStream(*ps);
    EXPECT_EQ(loaded.Distance, 2e7);
    EXPECT_EQ(loaded.PolarRadius, 5e6);
}

TEST_F(ProjctnsConics, PseudoconicAndPolyconicEdges)
{
    THeartPseudoconicProjection heart;
    heart.OffsetX = 3;
    heart.OffsetY = 4;
    // The pole is a single point at the offsets, so longitude 50 must leave no trace in it.
    EXPECT_NEAR(conicFwd(heart, 50, 90).X, 3, 1e-9);
    EXPECT_NEAR(conicFwd(heart, 50, 90).Y, 4, 1e-9);

    TBonnPseudoconicProjection bonne;
    // A parallel of 0 would need an infinite radius. At 30 degrees X is about 3,340 km, and an arc
    // stays within the 1 m allowed below only if its radius exceeds some 5.6e12 m.
    bonne.StandardParallel = 0;
    bonne.PolarRadius = 0;
    // C = A B: the parallels nearly straight.
    EXPECT_NEAR(conicFwd(bonne, 30, 0).Y - conicFwd(bonne, 0, 0).Y, 0, 1);

    TLagrangePolyconicProjection l0, lmin;
    l0.K2 = 0;
    lmin.K2 = 0.0001;
    EXPECT_EQ(conicFwd(l0, 20, 30).X, conicFwd(lmin, 20, 30).X);
    // K2 still differs between the two objects, 0 against 0.0001. The step above showed these to
    // be equivalent, so this one isolates K1.
    l0.K1 = 0;
    lmin.K1 = 1e-10;
    EXPECT_EQ(conicFwd(l0, 20, 30).Y, conicFwd(lmin, 20, 30).Y);

    auto poly = onWgs84<TSimplePolyconicProjection>();
    // The equator is a straight line of true length: 10 degrees of it are about 1,113,195 m.
    EXPECT_NEAR(conicFwd(*poly, 10, 0).X, WgsA * 10 * Rad, 0.01);

    auto ortho = onWgs84<TOrthogonalPolyconicProjection>();
    EXPECT_NEAR(conicFwd(*ortho, 10, 0).X, WgsA * 10 * Rad, 0.01);
    // A longitude beyond the half turn is held at 179.999 and not wrapped round to -160.
    EXPECT_EQ(conicFwd(*ortho, 200, 30).X, conicFwd(*ortho, 179.999, 30).X);

    TEquidistantConicProjection flat;
    // With K2 at zero the longitude has no effect, and the whole map falls on one vertical line.
    flat.K2 = 0;
    EXPECT_NEAR(conicFwd(flat, 100, 30).X, 0, 1e-9);
    EXPECT_NEAR(conicFwd(flat, -60, 30).Y, conicFwd(flat, 0, 30).Y, 1e-9);

    TAuthalic1ConicProjection a0, am;
    // The tangent cones replace 0 by -0.001, as the perspective cone does, and so become very flat
    // southern cones.
    a0.StandardParallel = 0;
    am.StandardParallel = -0.001;
    EXPECT_EQ(conicFwd(a0, 20, 10).Y, conicFwd(am, 20, 10).Y);
    TEquidistant1ConicProjection e0, em;
    e0.StandardParallel = 0;
    em.StandardParallel = -0.001;
    EXPECT_EQ(conicFwd(e0, 20, 10).Y, conicFwd(em, 20, 10).Y);
}

// Inverse(Forward(p)) with parameters other than the defaults, southern
// cones included.
TEST_F(ProjctnsConics, InverseUndoesForwardWithOtherParameters)
{
    std::vector<std::unique_ptr<TWorldProjection>> classes;
    classes.push_back(withParallels<TAuthalic2ConicProjection>(-60, -20));
    classes.push_back(withParallels<TAuthalic3ConicProjection>(-50, -10));
    classes.push_back(withParallels<TEquidistant4ConicProjection>(-70, -30));
    classes.push_back(withParallels<TEquidistortionConformalConicProjection>(-60, -30));
    {
        auto p = onWgs84<TLambertConformalConicProjection>();
        p->StandardParallel = -40;
        classes.push_back(std::move(p));
    }
    {
        auto p = onWgs84<TLagrangePolyconicProjection>();
        p->K2 = 0.6;
        p->StandardParallel = -20;
        classes.push_back(std::move(p));
    }
    {
        auto p = onWgs84<TModifiedPolyconicProjection>();
        p->StandardParallel1 = 40;
        p->StandardParallel2 = 60;
        classes.push_back(std::move(p));
    }
    std::mt19937 random(2026);
    std::uniform_real_distribution<double> lon(-40, 40), lat(-80, 80);
    for (auto& p : classes) {
        SCOPED_TRACE(p->ClassName().toStdString());
        // A central meridian and an offset other than zero make the inverse take both back out;
        // with zeros, a forgotten one would go unnoticed.
        p->CentralMeridian = 25;
        p->OffsetX = 1000;
        for (int i = 0; i < 40; ++i) {
            // The longitudes are spread about the central meridian, from -15 to 65. A braced list
            // is evaluated from left to right, so the order of the two draws is fixed.
            const TModelPoint source {25 + lon(random), lat(random)};
            const TModelPoint back = UnprojectPoint(p.get(), conicFwd(*p, source.X, source.Y));
            // In degrees: 1e-9 is about 0.1 mm on the ground.
            EXPECT_NEAR(back.X, source.X, 1e-9);
            EXPECT_NEAR(back.Y, source.Y, 1e-9);
        }
    }
}

} // namespace
