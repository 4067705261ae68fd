// Azimuthal, pseudoazimuthal and anamorphous projections.

#include "sx/geometry/ProjctnsAzimuthals.h"

#include "sx/base/PrpStrms.h"
#include "sx/base/PrpStrmsOld.h"

#include "ProjctnsTestUnits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <random>

namespace {

// The projection defaults are shared by the whole process and several tests write to them.
// Resetting before and after each test keeps an altered Rotation or SphereRadius from reaching the
// next one, even when an assertion fails.
class ProjctnsAzimuthals : public testing::Test
{
protected:
    // Runs once, before the first test of the suite, and so ahead of those that save and load
    // through property streams.
    static void SetUpTestSuite() { InitializePrpStrmsOld(); }
    void SetUp() override { ResetProjectionDefaults(); }
    void TearDown() override { ResetProjectionDefaults(); }
};

TFlatPoint azimuthalFwd(const TProjection& p, double lon, double lat)
{
    return ProjectPoint(&p, {lon, lat});
}

QString azimuthalMessageOf(const std::function<void()>& f)
{
    // Success gives a text of its own, so one comparison can check either outcome. Exceptions not
    // derived from Exception pass through and fail the test.
    try {
        f();
    } catch (const Exception& e) {
        return e.message();
    }
    return QStringLiteral("(no error)");
}

// The classes sharing the azimuthal Forward.
std::vector<std::unique_ptr<TAzimuthalProjection>> sharedForwardClasses()
{
    // A mixed list: seven of the eleven report IsSphere, and SphericalClassesUseTheirStoredSphere
    // relies on that number. A class added here enters both tests that walk the list.
    std::vector<std::unique_ptr<TAzimuthalProjection>> v;
    v.push_back(std::make_unique<TAzimuthalProjection>());
    v.push_back(std::make_unique<TAzimuthal1Projection>());
    v.push_back(std::make_unique<TPoleConformalAzimuthalProjection>());
    v.push_back(std::make_unique<TEllipsoidConformalAzimuthalProjection>());
    v.push_back(std::make_unique<TSphereConformalAzimuthalProjection>());
    v.push_back(std::make_unique<TAuthalicAzimuthalProjection>());
    v.push_back(std::make_unique<TAuthalic1AzimuthalProjection>());
    v.push_back(std::make_unique<TGnomonicAzimuthalProjection>());
    v.push_back(std::make_unique<TStereographicAzimuthalProjection>());
    v.push_back(std::make_unique<TOrthographicAzimuthalProjection>());
    v.push_back(std::make_unique<TLairAzimuthalProjection>());
    return v;
}

// The scale along the almucantar at polar distance z about a pole at the
// north pole: the length of a parallel's image over the parallel's length.
double parallelScale(const TWorldProjection& p, double lat, double radius)
{
    // A central difference: the image distance between points h degrees east and west, divided by
    // the ground arc of 2h degrees. At latitude 60 that arc is 2h * Rad * radius * 0.5. At a pole
    // the cosine vanishes and the quotient has no meaning.
    constexpr double h = 1e-5;
    const TFlatPoint e = azimuthalFwd(p, h, lat), w = azimuthalFwd(p, -h, lat);
    return std::hypot(e.X - w.X, e.Y - w.Y) / (2 * h * Rad * radius * std::cos(lat * Rad));
}

// ---------------------------------------------------------------------------
// Azimuthal

TEST_F(ProjctnsAzimuthals, TheFarHemisphereLiesOnTheBoundaryCircle)
{
    // With the pole at (0, 0), a point on the equator has its longitude as polar distance, so 120
    // must be drawn where 90 is.
    for (const auto& p : sharedForwardClasses()) {
        SCOPED_TRACE(p->ClassName().toStdString());
        // 120 degrees from the pole at (0, 0) along the equator, and 90.
        const TFlatPoint far = azimuthalFwd(*p, 120, 0), edge = azimuthalFwd(*p, 90, 0);
        EXPECT_NEAR(far.X, edge.X, 1e-6);
        EXPECT_NEAR(far.Y, edge.Y, 1e-6);
    }
    TOrthographicAzimuthalProjection o;
    // The polar distance here is about 144.5 degrees, from cos 150 * cos 20 = -0.814. Unlimited, R
    // sin z would give 0.58 R instead of the full radius.
    EXPECT_NEAR(std::hypot(azimuthalFwd(o, -150, 20).X, azimuthalFwd(o, -150, 20).Y), Nominal, 1e-6);
    TGnomonicAzimuthalProjection g;
    // R tan z reaches R at 45 degrees, so all three longitudes lie past the limit and land on the
    // same circle.
    for (double lon : {50.0, 80.0, 170.0}) {
        const TFlatPoint q = azimuthalFwd(g, lon, 0);
        EXPECT_NEAR(std::hypot(q.X, q.Y), Nominal, 1e-6);
    }
}

TEST_F(ProjctnsAzimuthals, RotationTurnsTheImageClockwise)
{
    TStereographicAzimuthalProjection p;
    const TFlatPoint east = azimuthalFwd(p, 30, 0);
    EXPECT_GT(east.X, 0);
    EXPECT_NEAR(east.Y, 0, 1e-6);
    // A quarter turn clockwise takes a point (r, 0) on the right to (0, -r) below the centre.
    p.Rotation = 90;
    const TFlatPoint turned = azimuthalFwd(p, 30, 0);
    EXPECT_NEAR(turned.X, 0, 1e-6);
    EXPECT_NEAR(turned.Y, -east.X, 1e-6);
    // Its starting value is the session's.
    ProjectionDefaults().Rotation = 15;
    // The default is read on construction, so the new object has 15 while p keeps its own 90.
    EXPECT_EQ(TAzimuthalProjection().Rotation, 15);
}

TEST_F(ProjctnsAzimuthals, PolarStereographicPutsTheEquatorOnTwoRadii)
{
    TStereographicAzimuthalProjection p;
    // The equator is now 90 degrees from the pole, and 2 R tan(90 / 2) is 2 R at every longitude.
    p.PoleLatitude = 90;
    for (double lon : {-170.0, 0.0, 33.0}) {
        const TFlatPoint q = azimuthalFwd(p, lon, 0);
        EXPECT_NEAR(std::hypot(q.X, q.Y), 2 * Nominal, 1e-6);
    }
}

TEST_F(ProjctnsAzimuthals, StandardParallelsKeepTrueScale)
{
    {
        SCOPED_TRACE("equidistant");
        TAzimuthal1Projection p;
        p.PoleLatitude = 90;
        p.StandardParallel = 60;
        // Parallel 60 lies 30 degrees from the pole. An equidistant radius k1 R z gives true
        // length there when k1 = sin z / z = 0.5 / 0.5236, about 0.955.
        EXPECT_NEAR(parallelScale(p, 60, Nominal), 1, 1e-8);
        p.StandardParallel = 90; // k1 = 1
        TAzimuthalProjection base;
        base.PoleLatitude = 90;
        // Exact equality holds only if the factor is precisely 1 at the pole, where sin z / z
        // would be 0 / 0.
        EXPECT_EQ(azimuthalFwd(p, 20, 40).X, azimuthalFwd(base, 20, 40).X);
    }
    {
        SCOPED_TRACE("equal-area");
        TAuthalic1AzimuthalProjection p;
        p.PoleLatitude = 90;
        p.StandardParallel = 50;
        // The radius 2 k R sin(z / 2) at z = 40 must equal R cos 50, which gives k = cos 20, about
        // 0.94.
        EXPECT_NEAR(parallelScale(p, 50, Nominal), 1, 1e-8);
        p.StandardParallel = -90; // k = 0, taken as 0.00001
        // The equator is 90 degrees from the pole, hence the sine of 45 degrees. The tiny factor
        // keeps the map from collapsing into a point.
        EXPECT_NEAR(std::hypot(azimuthalFwd(p, 0, 0).X, azimuthalFwd(p, 0, 0).Y), 2 * 0.00001 * Nominal * std::sin(Pi / 4), 1e-6);
    }
    {
        SCOPED_TRACE("polar conformal on a sphere");
        TPoleConformalAzimuthalProjection p;
        p.PoleLatitude = 90;
        p.StandardParallel = 70;
        EXPECT_NEAR(parallelScale(p, 70, Nominal), 1, 1e-8);
    }
    {
        SCOPED_TRACE("ellipsoid conformal: its constant keeps the description's promise");
        TEllipsoidConformalAzimuthalProjection p;
        p.PoleLatitude = 90;
        p.StandardParallel = 65;
        EXPECT_NEAR(parallelScale(p, 65, Nominal), 1, 1e-8);
    }
}

// The spherical classes compute on the sphere they store; the ellipsoid
// fields, neither shown nor stored, have no say.
TEST_F(ProjctnsAzimuthals, SphericalClassesUseTheirStoredSphere)
{
    std::vector<std::unique_ptr<TWorldProjection>> classes;
    for (auto& p : sharedForwardClasses()) {
        if (p->IsSphere) {
            // The moved-from element stays null in the temporary list, which is not read again and
            // ends with the loop.
            classes.push_back(std::move(p));
        }
    }
    classes.push_back(std::make_unique<TGinzburgPseudoazimuthalProjection>());
    classes.push_back(std::make_unique<TGinzburg1PseudoazimuthalProjection>());
    classes.push_back(std::make_unique<TVihelPseudoazimuthalProjection>());
    // Seven spherical classes from the shared list and three pseudoazimuthal ones. The count
    // catches a class whose IsSphere changes and which would otherwise drop out of the loop
    // unnoticed.
    EXPECT_EQ(classes.size(), 10u);
    for (const auto& p : classes) {
        SCOPED_TRACE(p->ClassName().toStdString());
        p->PoleLatitude = 40;
        p->PoleLongitude = 10;
        const TFlatPoint before = azimuthalFwd(*p, 30, 60);
        p->EllipsoidA = 6378137;
        p->EllipsoidB = 6356752.314245;
        // The comparison is exact, so the axes may not enter even through a rounding difference.
        EXPECT_EQ(azimuthalFwd(*p, 30, 60).X, before.X);
        EXPECT_EQ(azimuthalFwd(*p, 30, 60).Y, before.Y);
        // Not even an invalid ellipsoid stops them.
        p->EllipsoidA = 1;
        p->EllipsoidB = 2;
        EXPECT_EQ(azimuthalMessageOf([&] { azimuthalFwd(*p, 30, 60); }), "(no error)");
        // This comes last because it leaves the projection unusable. The message shows that the
        // sphere is checked during projection, not when the field is assigned.
        p->SphereRadius = 0;
        EXPECT_EQ(azimuthalMessageOf([&] { azimuthalFwd(*p, 30, 60); }), "Параметры референц-сферы заданы неверно");
    }
    // On the sphere the pole's transformation is the plain oblique one.
    TStereographicAzimuthalProjection s;
    s.PoleLatitude = 90;
    s.EllipsoidA = 6378137;
    s.EllipsoidB = 6356752.314245;
    const TFlatPoint q = azimuthalFwd(s, 0, 30);
    // Latitude 30 is 60 degrees from the pole, and half of that is again 30. Converting the
    // latitude for the ellipsoid first would move the point off this radius.
    EXPECT_NEAR(std::hypot(q.X, q.Y), 2 * Nominal * std::tan(30 * Rad), 1e-6);
}

// The ellipsoidal equidistant classes take their radius from the stored
// ellipsoid, not from a sphere radius the document never held.
TEST_F(ProjctnsAzimuthals, EllipsoidalEquidistantClassesUseTheStoredAxis)
{
    TAzimuthalProjection p;
    // Equal axes make the ellipsoid a sphere, so the expected radius is simply the great-circle
    // distance from (0, 0), here about 35.5 degrees of arc.
    p.EllipsoidA = p.EllipsoidB = 6371000;
    const TFlatPoint before = azimuthalFwd(p, 30, 20);
    p.SphereRadius = 1000;
    EXPECT_EQ(azimuthalFwd(p, 30, 20).X, before.X);
    EXPECT_NEAR(std::hypot(before.X, before.Y), 6371000 * std::acos(std::cos(30 * Rad) * std::cos(20 * Rad)), 1e-6);

    // A stored projection projects alike whatever the session's sphere is.
    auto ps = CreateMemoryPropertyStream(QString());
    TAzimuthal1Projection a;
    a.StandardParallel = 70;
    a.SaveToStream(*ps);
    const TFlatPoint original = azimuthalFwd(a, 30, 20);
    ps->Reset();
    // The default changes after saving and before the second object is built, so that object
    // starts with a different sphere. Equal results then show that the radius comes from what was
    // stored.
    ProjectionDefaults().SphereRadius = 1;
    TAzimuthal1Projection loaded;
    loaded.LoadFromStream(*ps);
    EXPECT_EQ(azimuthalFwd(loaded, 30, 20).X, original.X);
    EXPECT_EQ(azimuthalFwd(loaded, 30, 20).Y, original.Y);
}

TEST_F(ProjctnsAzimuthals, ConvexGinzburgIsLambertsEqualAreaAzimuthal)
{
    TGinzburg1PseudoazimuthalProjection g;
    TAuthalicAzimuthalProjection l;
    EXPECT_TRUE(g.Convex);
    EXPECT_FALSE(TGinzburgPseudoazimuthalProjection().Convex);
    for (double lon : {-60.0, 10.0, 80.0}) {
        // With m = 2 the Ginzburg radius m R sin(z / m) becomes 2 R sin(z / 2), which is
        // Lambert's.
        EXPECT_NEAR(azimuthalFwd(g, lon, 30).X, azimuthalFwd(l, lon, 30).X, 1e-6);
        EXPECT_NEAR(azimuthalFwd(g, lon, 30).Y, azimuthalFwd(l, lon, 30).Y, 1e-6);
    }
    // Beyond the hemisphere it goes on: m R sin(z/m).
    TGinzburgPseudoazimuthalProjection g3;
    // The non-convex class has m = 3, so 150 degrees gives 3 R sin 50, about 2.3 R. The shared
    // azimuthal Forward would have stopped at 90 degrees.
    const TFlatPoint q = azimuthalFwd(g3, 150, 0);
    EXPECT_NEAR(std::hypot(q.X, q.Y), 3 * Nominal * std::sin(150 * Rad / 3), 1e-6);
}

TEST_F(ProjctnsAzimuthals, OvalConformalKeepsAnglesOnTheEllipsoid)
{
    TOvalConformalAzimuthalProjection p;
    p.EllipsoidA = 6378137;
    p.EllipsoidB = 6356752.314245;
    p.StandardParallel = 45;
    p.CentralMeridian = 20;
    const double a = 6378137, b = 6356752.314245, e2 = EccentricitySquared(b, a);
    // A fixed seed gives the same points on each run, so a failure can be repeated. The longitudes
    // reach 60 degrees to either side of the central meridian.
    std::mt19937 random(5118);
    std::uniform_real_distribution<double> lon(-40, 80), lat(0, 80);
    for (int i = 0; i < 50; ++i) {
        const double x = lon(random), y = lat(random), s = std::sin(y * Rad);
        // m is the meridian's radius of curvature and r the radius of the parallel. They turn a
        // small step in latitude or longitude into its ground length.
        const double m = a * (1 - e2) / std::pow(1 - e2 * s * s, 1.5), r = ParallelRadius(y, b, a);
        constexpr double h = 1e-5;
        const TFlatPoint e = azimuthalFwd(p, x + h, y), w = azimuthalFwd(p, x - h, y), n = azimuthalFwd(p, x, y + h), so = azimuthalFwd(p, x, y - h);
        // (xl, yl) is the image of a unit ground step east and (xp, yp) that of one north, both
        // taken as central differences.
        const double xl = (e.X - w.X) / (2 * h * Rad * r), yl = (e.Y - w.Y) / (2 * h * Rad * r);
        const double xp = (n.X - so.X) / (2 * h * Rad * m), yp = (n.Y - so.Y) / (2 * h * Rad * m);
        // Conformality needs both conditions: the two vectors are equally long, and their dot
        // product is zero, so they stay perpendicular.
        EXPECT_NEAR(std::hypot(xl, yl) / std::hypot(xp, yp), 1, 1e-7);
        EXPECT_NEAR(xl * xp + yl * yp, 0, 1e-7);
    }
    // True scale where the central meridian meets the standard parallel.
    const double s = std::sin(45 * Rad), m = a * (1 - e2) / std::pow(1 - e2 * s * s, 1.5);
    // Along the central meridian alone, 2e-5 degrees apart. Conformality makes the scale equal in
    // all directions, so one direction is enough.
    const TFlatPoint n = azimuthalFwd(p, 20, 45 + 1e-5), so = azimuthalFwd(p, 20, 45 - 1e-5);
    EXPECT_NEAR(std::hypot(n.X - so.X, n.Y - so.Y) / (2e-5 * Rad * m), 1, 1e-7);
}

// ---------------------------------------------------------------------------
// Anamorphous

std::unique_ptr<TAnamorphousProjection> unitGrid(bool linear = false)
{
    auto p = std::make_unique<TAnamorphousProjection>();
    // The order is left, top, right, bottom. One cell covers the whole area, and only its
    // top-right node, index (1, 1), carries a vector.
    p->Area = {0, 10, 10, 0};
    p->SetCountX(1);
    p->SetCountY(1);
    p->SetOffset(1, 1, {2, 0});
    p->LinearInterpolation = linear;
    return p;
}

TEST_F(ProjctnsAzimuthals, AnamorphousGridMovesPoints)
{
    TAnamorphousProjection identity;
    EXPECT_EQ(identity.GetCountX(), 64);
    EXPECT_EQ(identity.GetCountY(), 32);
    EXPECT_EQ(azimuthalFwd(identity, 12.5, -40).X, 12.5);
    EXPECT_EQ(azimuthalFwd(identity, 12.5, -40).Y, -40);

    auto p = unitGrid();
    EXPECT_NEAR(azimuthalFwd(*p, 10, 10).X, 12, 1e-12);
    EXPECT_NEAR(azimuthalFwd(*p, 10, 10).Y, 10, 1e-12);
    // At the centre each axis weighs the corner by 0.5, so the shift is 2 * 0.5 * 0.5 = 0.5, the
    // same for both kinds of interpolation.
    EXPECT_NEAR(azimuthalFwd(*p, 5, 5).X, 5.5, 1e-12);
    // Half a cell beyond the corner the shift has faded by the same weights; it reaches zero a
    // full cell outside.
    EXPECT_NEAR(azimuthalFwd(*p, 15, 15).X, 15.5, 1e-12);
    // Three quarters across, the smooth weight is 1 - 2 * 0.25 * 0.25 = 0.875 on each axis. The
    // linear one is 0.75, which gives the 1.125 expected below.
    EXPECT_NEAR(azimuthalFwd(*p, 7.5, 7.5).X, 7.5 + 2 * 0.875 * 0.875, 1e-12);
    // More than a cell outside, or an area without width: unchanged.
    EXPECT_EQ(azimuthalFwd(*p, 21, 5).X, 21);
    auto lin = unitGrid(true);
    EXPECT_NEAR(azimuthalFwd(*lin, 5, 5).X, 5.5, 1e-12);
    EXPECT_NEAR(azimuthalFwd(*lin, 7.5, 7.5).X, 7.5 + 1.125, 1e-12);
    // Left and right are both 0, so there is no cell width to divide by and the point has to pass
    // unchanged.
    p->Area = {0, 10, 0, 0};
    EXPECT_EQ(azimuthalFwd(*p, 0, 5).X, 0);
}

TEST_F(ProjctnsAzimuthals, AnamorphousCountsAndIndexes)
{
    TAnamorphousProjection p;
    p.SetOffset(3, 2, {1, 2});
    p.SetCountX(0);
    // Counts are limited to 1 through 1000 without an error, unlike indexes, which throw.
    EXPECT_EQ(p.GetCountX(), 1);
    p.SetCountX(5000);
    EXPECT_EQ(p.GetCountX(), 1000);
    p.SetCountX(10);
    EXPECT_EQ(p.GetOffset(3, 2).Y, 0); // dropped with column 3 when the grid had one cell
    p.SetOffset(3, 2, {1, 2});
    p.SetCountY(40);
    EXPECT_EQ(p.GetOffset(3, 2).Y, 2); // kept when the grid grows
    // Vectors sit on the nodes, one more than the cells on each axis. With 10 by 40 cells the last
    // valid index is (10, 40), and 11 is already outside.
    EXPECT_EQ(azimuthalMessageOf([&] { p.GetOffset(11, 0); }), "Индексы вектора смещения выходят за допустимые значения");
    EXPECT_EQ(azimuthalMessageOf([&] { p.SetOffset(0, -1, {}); }), "Индексы вектора смещения выходят за допустимые значения");
    EXPECT_EQ(azimuthalMessageOf([&] { p.GetOffset(10, 40); }), "(no error)");

    int calls = 0;
    // A static variable can be used in the hook without a capture, so the lambda stays convertible
    // to a plain function pointer.
    static int* counter = nullptr;
    counter = &calls;
    p.CalculateVectors(3);
    EXPECT_EQ(calls, 0);
    AnamorphousCalculateHook = [](TAnamorphousProjection&, int value) { *counter += value; };
    p.CalculateVectors(3);
    // The hook is global and the counter points to a local variable, so leaving it set would let a
    // later call write through a dangling pointer.
    AnamorphousCalculateHook = nullptr;
    EXPECT_EQ(calls, 3);
}

TEST_F(ProjctnsAzimuthals, AnamorphousStoredImage)
{
    auto p = unitGrid();
    // Widening the grid keeps the vector at (1, 1), so the stored image holds two non-zero
    // vectors.
    p->SetCountX(3);
    p->SetOffset(2, 1, {-1.5, 4});
    auto ps = CreateMemoryPropertyStream(QString());
    p->SaveToStream(*ps);
    ps->Reset();
    // The name gives the row first, then the column: node (2, 1) is stored as Offset_1_2.
    EXPECT_TRUE(ps->ItemExists(QStringLiteral("Offset_1_2")));
    // The fallback is 64, so reading 3 shows that the item was really written.
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("CountX"), 64), 3);
    TAnamorphousProjection loaded;
    loaded.LoadFromStream(*ps);
    EXPECT_EQ(loaded.GetCountX(), 3);
    EXPECT_EQ(loaded.GetCountY(), 1);
    EXPECT_EQ(loaded.Area.Right, 10);
    EXPECT_EQ(loaded.GetOffset(2, 1).X, -1.5);
    EXPECT_EQ(loaded.GetOffset(2, 1).Y, 4);
    EXPECT_TRUE(SameProjection(p.get(), &loaded));

    // CountY 10 and no vectors: a 65 x 11 grid of zeros.
    auto bare = CreateMemoryPropertyStream(QString());
    bare->WriteInteger(QStringLiteral("CountY"), 10, 32);
    bare->Reset();
    TAnamorphousProjection fromBare;
    fromBare.LoadFromStream(*bare);
    EXPECT_EQ(fromBare.GetCountX(), 64);
    EXPECT_EQ(fromBare.GetCountY(), 10);
    EXPECT_EQ(fromBare.GetOffset(64, 10).X, 0);
    // Counts out of range are limited before anything is allocated.
    auto huge = CreateMemoryPropertyStream(QString());
    // Taken literally, this count would ask for billions of nodes. Both values end at the nearest
    // limit, 1000 and 1.
    huge->WriteInteger(QStringLiteral("CountX"), 2000000000, 64);
    huge->WriteInteger(QStringLiteral("CountY"), -5, 32);
    huge->Reset();
    TAnamorphousProjection fromHuge;
    fromHuge.LoadFromStream(*huge);
    EXPECT_EQ(fromHuge.GetCountX(), 1000);
    EXPECT_EQ(fromHuge.GetCountY(), 1);
}

// Edited rows set the grid and become the session's starting values.
TEST_F(ProjctnsAzimuthals, AnamorphousEditedRows)
{
    TAnamorphousProjection p;
    p.ApplyProperty(ppAnamorphousInterpolate, 1);
    p.ApplyProperty(ppAnamorphousLeft, -10);
    p.ApplyProperty(ppAnamorphousRight, 20);
    p.ApplyProperty(ppAnamorphousBottom, -5);
    p.ApplyProperty(ppAnamorphousTop, 15);
    // The edited counts pass the same limits as the setters: 0 becomes 1 and 5000 becomes 1000.
    p.ApplyProperty(ppAnamorphousCellsAcross, 0);
    p.ApplyProperty(ppAnamorphousCellsDown, 5000);
    EXPECT_TRUE(p.LinearInterpolation);
    EXPECT_EQ(p.Area.Left, -10);
    EXPECT_EQ(p.Area.Right, 20);
    EXPECT_EQ(p.Area.Bottom, -5);
    EXPECT_EQ(p.Area.Top, 15);
    EXPECT_EQ(p.GetCountX(), 1);
    EXPECT_EQ(p.GetCountY(), 1000);
    p.ApplyProperty(ppOffsetX, 7); // an inherited row
    EXPECT_EQ(p.OffsetX, 7);
    // Built after the edits, so it starts from what ApplyProperty left in the session defaults.
    // The fixture's TearDown clears them again.
    TAnamorphousProjection next;
    EXPECT_TRUE(next.LinearInterpolation);
    EXPECT_EQ(next.Area.Left, -10);
    EXPECT_EQ(next.Area.Top, 15);
    EXPECT_EQ(next.GetCountX(), 1);
}

// The outline's sampling reaches the top-right corner.
TEST_F(ProjctnsAzimuthals, AnamorphousForwardRectIncludesEveryCorner)
{
    auto p = unitGrid();
    // Only the node at (10, 10) moves, to (13, 14), and it alone sets the right and top edges.
    // Sampling that stopped one step short would miss both.
    p->SetOffset(1, 1, {3, 4});
    const TFlatRect r = p->ForwardRect(EmptyModelRect);
    EXPECT_NEAR(r.Right, 13, 1e-12);
    EXPECT_NEAR(r.Top, 14, 1e-12);
    EXPECT_NEAR(r.Left, 0, 1e-12);
    EXPECT_NEAR(r.Bottom, 0, 1e-12);
}

// Inverse undoes the grid in the plane, wherever the area lies: plane
// coordinates are not longitudes to be clamped at 180.
TEST_F(ProjctnsAzimuthals, AnamorphousInverseUndoesTheGrid)
{
    for (bool linear : {false, true}) {
        SCOPED_TRACE(linear);
        TAnamorphousProjection p;
        p.LinearInterpolation = linear;
        // The cells are 25000 wide and about 33333 high, while a vector component stays within
        // 3000. Neighbouring nodes therefore cannot cross, and each plane point has one source.
        p.Area = {500000, 6300000, 700000, 6100000};
        p.SetCountX(8);
        p.SetCountY(6);
        std::mt19937 random(5119);
        std::uniform_real_distribution<double> v(-3000, 3000);
        for (int j = 0; j <= 6; ++j) {
            for (int i = 0; i <= 8; ++i) {
                p.SetOffset(i, j, {v(random), v(random)});
            }
        }
        // The range runs 30000 past the sides and 40000 past the top and bottom, more than a cell
        // each way. It thus covers the grid, the fading border and the unmoved plane beyond.
        std::uniform_real_distribution<double> x(470000, 730000), y(6060000, 6340000);
        for (int i = 0; i < 200; ++i) {
            const TModelPoint source {x(random), y(random)};
            const TModelPoint back = UnprojectPoint(&p, azimuthalFwd(p, source.X, source.Y));
            EXPECT_NEAR(back.X, source.X, 1e-6) << source.X << ", " << source.Y;
            EXPECT_NEAR(back.Y, source.Y, 1e-6) << source.X << ", " << source.Y;
        }
        // Far outside nothing moves, and nothing is clamped.
        const TModelPoint far = UnprojectPoint(&p, {1e7, -2e6});
        EXPECT_EQ(far.X, 1e7);
        EXPECT_EQ(far.Y, -2e6);
    }
}

} // namespace
