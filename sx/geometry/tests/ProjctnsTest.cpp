/*
 * Checks the projection library against known values, closed formulas and its own inverse, and
 * checks how projections are registered, stored, cloned and edited. Most tests create a
 * projection, set its fields directly and send single points through fwd() and inv(). The
 * constructors read defaults shared by the whole session, and edited rows write to them, so the
 * fixture resets these around each test. Storage tests go through an in-memory property stream,
 * which has to be reset between writing and reading. The last group, ProjctnsRows, edits through
 * ApplyProperty in place of the fields.
 */
#include "sx/geometry/Projctns.h"
#include "sx/geometry/ProjctnsProps.h"

#include "sx/base/PrpStrms.h"
#include "sx/base/PrpStrmsOld.h"

#include "ProjctnsTestUnits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace {

// Registers the classes once per suite and gives each test the original session defaults.
// ProjctnsRows inherits this, so the initialisers run once more for that suite in the same program
// and have to stand being repeated.
class Projctns : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        InitializePrpStrmsOld();
        InitializeProjctns();
    }
    void SetUp() override { ResetProjectionDefaults(); }
    // Resets on the way out too, so changed defaults do not reach other suites in the same
    // program.
    void TearDown() override { ResetProjectionDefaults(); }
};

// Projects one point given in degrees. The result holds the undefined marker when the point has no
// image.
TFlatPoint fwd(const TProjection& p, double x, double y)
{
    return ProjectPoint(&p, {x, y});
}

// The way back from the plane to degrees, with the same marker for a target that no point maps to.
TModelPoint inv(const TProjection& p, const TFlatPoint& q)
{
    return UnprojectPoint(&p, q);
}

template<class T> std::unique_ptr<T> make()
{
    return std::make_unique<T>();
}

// Both coordinates must hold the marker. Exact comparison works because the marker is stored as it
// is and not computed.
bool isUndefined(const TDoublePoint& p)
{
    return p.X == UndefinedValue && p.Y == UndefinedValue;
}

// Returns the stored form of p, already reset for reading from its beginning.
std::unique_ptr<TPropertyStream> savedImage(const TProjection& p)
{
    auto ps = CreateMemoryPropertyStream(QString());
    p.SaveToStream(*ps);
    ps->Reset();
    return ps;
}

// Declared ahead because GeodeticHelpers uses it before its definition further down.
void setWgs84(TWorldProjection& p);

// Runs f and returns the text of its EProjectionError. The fixed text for no error makes a missing
// exception fail the comparison visibly, and an exception of another type goes through to the test
// framework.
QString messageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const EProjectionError& e) {
        return e.message();
    }
    return QStringLiteral("(no error)");
}

// ---------------------------------------------------------------------------
// Registry

TEST_F(Projctns, RegistryHoldsTheBuiltClassesInTheStoredOrder)
{
    const QList<QString>& order = ProjectionClassOrder();
    // The count is asserted first and stops the test, since the loop below indexes both lists by
    // the same i.
    ASSERT_EQ(order.size(), 77);
    EXPECT_EQ(order.first(), "TAffineProjection");
    EXPECT_EQ(order.last(), "TAnamorphousProjection");
    const auto& classes = RegisteredProjectionClasses();
    ASSERT_EQ(classes.size(), 77);
    // Every class is built, so they come in that order.
    for (int i = 0; i < classes.size(); ++i) {
        EXPECT_EQ(classes[i]->ClassName(), order[i]);
        // The created object has to report the class it was created from, which catches a class
        // object wired to the wrong constructor.
        EXPECT_EQ(classes[i]->Create()->ClassName(), order[i]);
        EXPECT_TRUE(classes[i]->IsAvailable());
    }
}

TEST_F(Projctns, FindProjectionClassMatchesTheWholeNameExactly)
{
    const TProjectionClass* utm = FindProjectionClass(QStringLiteral("TUTMProjection"));
    ASSERT_NE(utm, nullptr);
    // Pointers are compared because there is one class object per class, and other code tells
    // classes apart by its address.
    EXPECT_EQ(utm, &ProjectionClassOf<TUTMProjection>());
    // A wrong case and a trailing blank are both refused. TWorldProjection exists, but as a base
    // it is not registered and so is not found either.
    EXPECT_EQ(FindProjectionClass(QStringLiteral("tutmprojection")), nullptr);
    EXPECT_EQ(FindProjectionClass(QStringLiteral("TUTMProjection ")), nullptr);
    EXPECT_EQ(FindProjectionClass(QStringLiteral("TWorldProjection")), nullptr);
}

TEST_F(Projctns, RegisteringAClassTwiceKeepsOneEntry)
{
    // Tries both ways of registering, one class and a list. The registry lasts for the whole
    // program, so a duplicate would also upset the later tests that walk it.
    RegisterProjectionClass(ProjectionClassOf<TUTMProjection>());
    RegisterProjectionClasses({&ProjectionClassOf<TAffineProjection>(), &ProjectionClassOf<TUTMProjection>()});
    EXPECT_EQ(RegisteredProjectionClasses().size(), 77);
}

TEST_F(Projctns, ClassLevelAnswers)
{
    const TProjectionClass& base = ProjectionClassOf<TProjection>();
    EXPECT_EQ(base.GetInfo().Name, "Проекция");
    EXPECT_EQ(base.GetInfo().Number, -1);
    EXPECT_FALSE(base.IsAvailable());
    // The base lets every option bit through, whereas a derived class masks them.
    EXPECT_EQ(base.FilterOptions(0x55), 0x55);

    const TProjectionClass& utm = ProjectionClassOf<TUTMProjection>();
    EXPECT_EQ(GetName(utm), "UTM (Гаусса-Боага)");
    EXPECT_EQ(GetNumber(utm), 1497);
    EXPECT_TRUE(utm.IsGeographic());
    // Of the seven bits offered only the one with value 4 is left. The rotation further down keeps
    // none.
    EXPECT_EQ(utm.FilterOptions(0x7F), 4);
    EXPECT_EQ(utm.GetGroupCaption(), "проекция карты мира");
    EXPECT_EQ(utm.GetTypeCaption(), "нестандартная");

    const TProjectionClass& rotate = ProjectionClassOf<TRotateProjection>();
    EXPECT_EQ(GetName(rotate), "Поворот и сдвиг");
    EXPECT_FALSE(rotate.IsGeographic());
    EXPECT_EQ(rotate.FilterOptions(0x7F), 0);
    EXPECT_EQ(rotate.GetGroupCaption(), "афинное преобразование");
    // A derived class answers what it does not redefine as its base.
    EXPECT_EQ(GetName(ProjectionClassOf<TAffineProjection>()), "Общее преобразование");
}

// ---------------------------------------------------------------------------
// Base projection and storage

TEST_F(Projctns, BaseForwardAddsTheOffsetsInPlace)
{
    TProjection p;
    p.OffsetX = 10;
    p.OffsetY = -5;
    TDoublePoint pts[1] = {{1, 2}};
    // Source and target are the same array, so each point must be read before it is overwritten:
    // (1, 2) becomes (11, -3).
    p.Forward(1, pts, pts);
    EXPECT_EQ(pts[0].X, 11);
    EXPECT_EQ(pts[0].Y, -3);
    p.Inverse(1, pts, pts);
    EXPECT_EQ(pts[0].X, 1);
    EXPECT_EQ(pts[0].Y, 2);
    // With no offsets there is nothing to add, yet the points still have to be copied when the
    // target is another array.
    p.OffsetX = p.OffsetY = 0;
    TDoublePoint out[1];
    p.Forward(1, pts, out);
    EXPECT_EQ(out[0].X, 1);
    EXPECT_EQ(out[0].Y, 2);
    // The base projection knows no world bounds, so an empty rectangle stays empty. The world and
    // matrix projections answer it with a rectangle of their own.
    const TFlatRect empty = p.ForwardRect(EmptyModelRect);
    EXPECT_TRUE(IsDoubleRectEmpty(empty));
}

// Offsets were left out of the stored image, so a layer's false easting was lost on save.
TEST_F(Projctns, OffsetsAreStoredClonedAndCompared)
{
    TGaussKrugerProjection a, b;
    EXPECT_TRUE(SameProjection(&a, &b));
    a.OffsetX = 500000;
    EXPECT_FALSE(SameProjection(&a, &b));
    a.OffsetY = -10;
    auto copy = CloneProjection(&a);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->OffsetX, 500000);
    EXPECT_EQ(copy->OffsetY, -10);
    EXPECT_TRUE(SameProjection(&a, copy.get()));

    auto ps = savedImage(a);
    EXPECT_EQ(ps->ReadFloat(QStringLiteral("OffsetX"), 0), 500000);
    // A document written without offsets reads them as 0, whatever the session's defaults.
    ProjectionDefaults().OffsetX = 7;
    auto empty = CreateMemoryPropertyStream(QString());
    TGaussKrugerProjection loaded;
    // The constructor took the session's 7. LoadFromStream then has to overwrite it although the
    // stream holds no item.
    EXPECT_EQ(loaded.OffsetX, 7);
    loaded.LoadFromStream(*empty);
    EXPECT_EQ(loaded.OffsetX, 0);
}

TEST_F(Projctns, SameProjectionNeedsTheSameClass)
{
    TGaussKrugerProjection gk;
    TUTMProjection utm;
    // Both have the same fields at the same defaults, so only the class tells them apart.
    EXPECT_FALSE(SameProjection(&gk, &utm));
    EXPECT_TRUE(SameProjection(&gk, &gk));
    EXPECT_FALSE(SameProjection(&gk, nullptr));
    // Two absent projections count as equal, while one absent and one present do not.
    EXPECT_TRUE(SameProjection(nullptr, nullptr));
    EXPECT_EQ(CloneProjection(nullptr), nullptr);
}

TEST_F(Projctns, CloneHoldsEveryStoredParameter)
{
    // This class has both axes and four sheet limits of its own. Each gets a value here, so a
    // parameter that the stored form forgets comes back different.
    TTrapezoidPseudocylinderProjection t;
    t.EllipsoidA = 6378137;
    t.EllipsoidB = 6356752.314245L;
    t.StandardParallel1 = 50;
    t.StandardParallel2 = 54;
    t.LeftMeridian = 30;
    t.RightMeridian = 36;
    auto copy = CloneProjection(&t);
    auto& c = static_cast<TTrapezoidPseudocylinderProjection&>(*copy);
    EXPECT_EQ(double(c.EllipsoidA), 6378137);
    EXPECT_EQ(double(c.EllipsoidB), double(t.EllipsoidB));
    EXPECT_EQ(c.StandardParallel1, 50);
    EXPECT_EQ(c.StandardParallel2, 54);
    EXPECT_EQ(c.LeftMeridian, 30);
    EXPECT_EQ(c.RightMeridian, 36);
}

TEST_F(Projctns, OwnersStoreTheClassNameAndASection)
{
    auto ps = CreateMemoryPropertyStream(QString());
    TConformalCylinderProjection merc;
    merc.StandardParallel = 30;
    // Writes the class name under the given key and the parameters in a section. LoadProjection
    // needs the name first to know what to create.
    SaveProjection(*ps, QStringLiteral("ProjectionClassName"), &merc);
    ps->Reset();
    auto loaded = LoadProjection(*ps, QStringLiteral("ProjectionClassName"));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->ClassName(), "TConformalCylinderProjection");
    EXPECT_EQ(static_cast<TWorldProjection&>(*loaded).StandardParallel, 30);

    // Unknown or missing names load as no projection, silently.
    auto unknown = CreateMemoryPropertyStream(QString());
    unknown->WriteString(QStringLiteral("Projection_ClassName"), QStringLiteral("TNoSuchProjection"), QString());
    unknown->Reset();
    EXPECT_EQ(LoadProjection(*unknown, QStringLiteral("Projection_ClassName")), nullptr);
    // Here the key itself is missing, while the call before found a key with a name that no class
    // has.
    EXPECT_EQ(LoadProjection(*unknown, QStringLiteral("ProjectionClassName")), nullptr);

    // Without the section the constructor's defaults stay.
    auto bare = CreateMemoryPropertyStream(QString());
    bare->WriteString(QStringLiteral("ProjectionClassName"), QStringLiteral("THollCylinderProjection"), QString());
    bare->Reset();
    // Set before loading, because LoadProjection runs the constructor. With no section to load,
    // this 30 stays, unlike an empty section, which would bring back 45.
    ProjectionDefaults().StandardParallel = 30;
    auto holl = LoadProjection(*bare, QStringLiteral("ProjectionClassName"));
    ASSERT_NE(holl, nullptr);
    EXPECT_EQ(static_cast<TWorldProjection&>(*holl).StandardParallel, 30);
}

TEST_F(Projctns, ConvertorProjectsThroughItsProjection)
{
    TProjection shift;
    shift.OffsetX = 10;
    // The convertor is given a pointer to a local object, so shift is declared first and outlives
    // it.
    ComPtr<TCProjectionProjectConvertor> convertor = makeComObject<TCProjectionProjectConvertor>(&shift);
    TDoublePoint out {};
    convertor->Convert({1, 2}, out);
    EXPECT_EQ(out.X, 11);
    EXPECT_EQ(out.Y, 2);
    // With no projection the convertor passes points through: X is 1 again after the 11 from
    // before.
    ComPtr<TCProjectionProjectConvertor> none = makeComObject<TCProjectionProjectConvertor>(nullptr);
    none->Convert({1, 2}, out);
    EXPECT_EQ(out.X, 1);
}

// ---------------------------------------------------------------------------
// Reference surfaces and the world projection

// Entry 0 carried B = 634863.0188, an ellipsoid a tenth as tall as it is wide.
TEST_F(Projctns, UserEllipsoidStartsAsKrasovsky)
{
    EXPECT_EQ(ReferenceEllipsoid(0).Name, "Задаваемый эллипсоид");
    EXPECT_EQ(double(ReferenceEllipsoid(0).A), 6378245);
    EXPECT_EQ(double(ReferenceEllipsoid(0).B), 6356863.0188);
    EXPECT_EQ(double(ReferenceEllipsoid(0).B), double(ReferenceEllipsoid(3).B));
    // The named entry is the one found for its axes.
    TGaussKrugerProjection p;
    // Entries 0 and 3 have the same axes, so a search that took the first match would answer 0.
    p.EllipsoidA = 6378245;
    p.EllipsoidB = 6356863.0188L;
    EXPECT_EQ(p.FindEllipsoidIndex(), 3);
    EXPECT_EQ(ReferenceEllipsoid(p.FindEllipsoidIndex()).Name, "Красовского (1940)");
    // Leaving off the 0.0188 m is enough to lose the match, so the search tolerates less than two
    // centimetres.
    p.EllipsoidB = 6356863;
    EXPECT_EQ(p.FindEllipsoidIndex(), -1);
}

TEST_F(Projctns, SphereLookup)
{
    TIsoCylinderProjection p;
    EXPECT_EQ(p.FindSphereIndex(), 2);
    EXPECT_EQ(ReferenceSphere(2).Name, "Номинал. сфера Земли");
    p.SphereRadius = 6371000;
    EXPECT_EQ(p.FindSphereIndex(), 1);
    // Unlike entry 0 of the ellipsoids, entry 0 of the spheres is found by its value, since no
    // later entry has the same radius before it in the search.
    p.SphereRadius = ReferenceSphere(0).Radius;
    EXPECT_EQ(double(p.SphereRadius), 6378245);
    EXPECT_EQ(p.FindSphereIndex(), 0);
}

TEST_F(Projctns, SurfaceChecksRaiseBeforeAnythingIsWritten)
{
    TGaussKrugerProjection gk;
    // Equal axes describe a sphere and are allowed. B greater than A, set next, is refused, and so
    // is an axis of 0.
    gk.EllipsoidA = gk.EllipsoidB = 6378137;
    EXPECT_NO_THROW(gk.CheckEllipsoid());
    gk.EllipsoidB = 6378138;
    EXPECT_EQ(messageOf([&] { gk.CheckEllipsoid(); }), "Параметры референц-эллипсоида заданы неверно");
    gk.EllipsoidB = 0;
    TDoublePoint pts[1] = {{1, 2}};
    EXPECT_EQ(messageOf([&] { gk.Forward(1, pts, pts); }), "Параметры референц-эллипсоида заданы неверно");
    // The check comes before the loop over the points. As the array is source and target at once,
    // a later exception would leave it half converted.
    EXPECT_EQ(pts[0].X, 1);
    TIsoCylinderProjection iso;
    iso.SphereRadius = 0;
    EXPECT_EQ(messageOf([&] { iso.Forward(1, pts, pts); }), "Параметры референц-сферы заданы неверно");
    TAuthalicCylinderProjection cea;
    // At 90 degrees the standard parallel shrinks to a point, so no scale can be taken from it.
    cea.StandardParallel = 90;
    EXPECT_EQ(messageOf([&] { cea.Forward(1, pts, pts); }), "Неверное значение стандартной параллели");
}

TEST_F(Projctns, DefaultParametersWriteNoItem)
{
    TConformalCylinderProjection merc;
    // A parameter at its table default is left out of the stream. The reader must therefore fill a
    // missing item from the same table.
    EXPECT_EQ(savedImage(merc)->ItemCount(), 0);
    TTrapezoidPseudocylinderProjection trapezoid;
    EXPECT_EQ(savedImage(trapezoid)->ItemCount(), 0);
    TAffineProjection affine;
    EXPECT_EQ(savedImage(affine)->ItemCount(), 0);
    // An empty section loads the table's defaults, not the session's.
    ProjectionDefaults().StandardParallel = 30;
    TConformalCylinderProjection fresh;
    // Shows the two sources side by side: the constructor takes the session's 30, and loading the
    // empty section then restores the table's 45.
    EXPECT_EQ(fresh.StandardParallel, 30);
    fresh.LoadFromStream(*CreateMemoryPropertyStream(QString()));
    EXPECT_EQ(fresh.StandardParallel, 45);
}

// Gives the session values unlike the original ones. A parameter that gets a session default needs
// a line here as well, or the test below cannot notice that it leaks into loaded documents. The
// values need not describe a usable projection, because loading has to replace them.
void changeEverySessionDefault()
{
    TProjectionDefaults& d = ProjectionDefaults();
    d.EllipsoidA = 6378137;
    d.EllipsoidB = 6356752.314245;
    d.SphereRadius = 6371000;
    d.PolarRadius = 6000000;
    d.CentralMeridian = 33;
    d.ScaleFactor = 0.5;
    d.StandardParallel = 30;
    d.StandardParallel1 = 20;
    d.StandardParallel2 = 60;
    d.K1 = 0.3;
    d.K2 = 0.6;
    d.PoleLatitude = 40;
    d.PoleLongitude = 40;
    d.LeftMeridian = 10;
    d.RightMeridian = 20;
    d.FrontPoint = 1e7;
    d.BackPoint = 2e7;
    d.OffsetX = 1000;
    d.OffsetY = -2000;
    d.P11 = 2;
    d.P33 = 3;
    d.RotateAngle = 1;
}

// A document has to project alike in every session: nothing a class computes
// with may come from the session's defaults once the document is loaded.
TEST_F(Projctns, StoredProjectionsIgnoreTheSessionsDefaults)
{
    std::mt19937 random(25);
    // A moderate range around the origin, so that classes with a limited zone are compared on real
    // images and not mainly on undefined points.
    std::uniform_real_distribution<double> lon(-20, 20), lat(-60, 60);
    QList<TModelPoint> points;
    for (int i = 0; i < 20; ++i) {
        points.append({lon(random), lat(random)});
    }
    for (const TProjectionClass* cls : RegisteredProjectionClasses()) {
        SCOPED_TRACE(cls->ClassName().toStdString());
        // The previous round left changed defaults behind, and the original must be created and
        // saved before they are changed again.
        ResetProjectionDefaults();
        auto original = cls->Create();
        auto ps = savedImage(*original);
        changeEverySessionDefault();
        // Created under the changed defaults on purpose. Whatever LoadFromStream fails to
        // overwrite shows up as a different image.
        auto loaded = cls->Create();
        loaded->LoadFromStream(*ps);
        QList<TFlatPoint> a(points.size()), b(points.size());
        original->Forward(int(points.size()), points.constData(), a.data());
        loaded->Forward(int(points.size()), points.constData(), b.data());
        for (int i = 0; i < points.size(); ++i) {
            // Compared exactly: equal parameters run through the same code give identical bits, so
            // any difference means that a parameter differs.
            EXPECT_EQ(a[i].X, b[i].X);
            EXPECT_EQ(a[i].Y, b[i].Y);
        }
    }
}

TEST_F(Projctns, WorldForwardRectSamplesTheRectangle)
{
    TWorldProjection p;
    // The plain world projection leaves degrees as they are, so the empty rectangle, which stands
    // for the whole world here, comes out as its bounds in degrees.
    const TFlatRect world = p.ForwardRect(EmptyModelRect);
    EXPECT_EQ(world.Left, -180);
    EXPECT_EQ(world.Right, 180);
    EXPECT_EQ(world.Bottom, -90);
    EXPECT_EQ(world.Top, 90);
    EXPECT_DOUBLE_EQ(p.GetNominalScale(), 1);
    p.SamplingKind = 3;
    // The rectangle's members are given as left, top, right and bottom, so the top of 50 comes
    // before the bottom of 40.
    const TFlatRect r = p.ForwardRect({10, 50, 20, 40});
    EXPECT_EQ(r.Left, 10);
    EXPECT_EQ(r.Top, 50);
    EXPECT_EQ(r.Right, 20);
    EXPECT_EQ(r.Bottom, 40);
    const TModelRect extent = p.GetSourceExtent();
    EXPECT_EQ(extent.Left, -180);
    EXPECT_EQ(extent.Top, 90);
}

TEST_F(Projctns, NominalScaleIsDegreesPerMetreOfTheWorld)
{
    TSquareEquidistantCylinderProjection p;
    // Chosen for an equator of exactly 40,000 km, so that 360 degrees / 40,000,000 m = 0.000009
    // degrees per metre.
    p.SphereRadius = 40000000 / (2 * Pi);
    EXPECT_NEAR(p.GetNominalScale(), 0.000009, 1e-15);
    // The local scale at the origin equals the nominal one, because this projection keeps lengths
    // along both the equator and the meridians.
    EXPECT_NEAR(GetLocalMeanScale(p, {0, 0}), 0.000009, 1e-15);
}

TEST_F(Projctns, InverseSettlesOnTheForwardImage)
{
    TConformalCylinderProjection merc;
    // One round trip on the default surface and one, below, with a meridian, an offset and an
    // ellipsoid set. The tolerance of 1e-9 degrees is about a tenth of a millimetre on the ground.
    const TModelPoint m = inv(merc, fwd(merc, 30, 60));
    EXPECT_NEAR(m.X, 30, 1e-9);
    EXPECT_NEAR(m.Y, 60, 1e-9);
    TGaussKrugerProjection gk;
    gk.CentralMeridian = 33;
    gk.OffsetX = 500000;
    gk.EllipsoidA = 6378245;
    gk.EllipsoidB = 6356863.0188L;
    const TModelPoint g = inv(gk, fwd(gk, 34, 55));
    EXPECT_NEAR(g.X, 34, 1e-9);
    EXPECT_NEAR(g.Y, 55, 1e-9);
}

// The inverse returned its last estimate for any target, with latitudes up to 180.
TEST_F(Projctns, InverseReportsATargetOutsideTheImage)
{
    TPointSinusoidalIsometricPseudocylinderProjection sinu;
    // The pole lies at R pi/2, about 1.57 R, so 3 R is above the map. The next target is far
    // beyond the equator's end at R pi.
    EXPECT_TRUE(isUndefined(inv(sinu, {0, 3 * Nominal})));
    EXPECT_TRUE(isUndefined(inv(sinu, {1e9, 0})));
    // This target is inside the map's bounding box but outside its curve. At y = 1.4 R the half
    // width is R pi cos(1.4), about 0.17 R pi, and the target lies at 0.9 R pi. A check of the
    // bounds alone would accept it.
    EXPECT_TRUE(isUndefined(inv(sinu, {Nominal * Pi * 0.9, Nominal * 1.4})));
    TGaussKrugerProjection gk;
    EXPECT_TRUE(isUndefined(inv(gk, {1e8, 1e8})));
    // Whatever is answered lies on the globe.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> coord(-3e7, 3e7);
    // Targets are drawn both inside and outside the map. Either answer is accepted, but one that
    // is not undefined has to be a real position.
    for (int i = 0; i < 200; ++i) {
        const TModelPoint p = inv(sinu, {coord(random), coord(random)});
        if (!isUndefined(p)) {
            EXPECT_LE(std::abs(p.Y), 90);
            EXPECT_LE(std::abs(p.X), 180);
        }
    }
}

TEST_F(Projctns, GeodeticHelpers)
{
    // The helpers take the semi-minor axis first. Exchanging the two still compiles and gives
    // wrong values.
    const double a = 6378137, b = 6356752.314245;
    EXPECT_NEAR(EccentricitySquared(b, a), 0.00669437999014, 1e-12);
    EXPECT_NEAR(PrimeVerticalRadius(0, b, a), a, 1e-6);
    // The parallel's radius is N cos B, and cos 60 is one half.
    EXPECT_NEAR(ParallelRadius(60, b, a), PrimeVerticalRadius(60, b, a) / 2, 1e-6);
    // The quarter meridian of WGS 84.
    EXPECT_NEAR(MeridianArc(90, b, a), 10001965.729, 1e-3);
    // Latitudes south of the equator give a negative arc of the same length.
    EXPECT_NEAR(MeridianArc(-30, b, a), -MeridianArc(30, b, a), 1e-9);
    EXPECT_NEAR(IsometricFactor(0, b, a), 1, 1e-15);
    EXPECT_NEAR(ZoneAreaFactor(0, b, a), 0, 1e-9);
    // On a sphere the zone area per radian is R^2 sin(phi).
    EXPECT_NEAR(ZoneAreaFactor(30, 1, 1), 0.5, 1e-15);
    // The isometric latitude is Mercator's ordinate on the equator's radius.
    TConformalCylinderProjection merc;
    setWgs84(merc);
    // With the standard parallel on the equator the map's radius is the semi-major axis itself,
    // which the comparison below multiplies by.
    merc.StandardParallel = 0;
    EXPECT_NEAR(a * std::log(IsometricFactor(55, b, a)), fwd(merc, 0, 55).Y, 1e-6);
    // The zone's area in closed form, per radian of longitude.
    const double e = Eccentricity(b, a), s = std::sin(50 * Rad);
    const double exact = b * b * (s / (2 * (1 - e * e * s * s)) + std::log((1 + e * s) / (1 - e * s)) / (4 * e));
    // Compared as a ratio, so the tolerance is relative and does not depend on the size of the
    // ellipsoid.
    EXPECT_NEAR(ZoneAreaFactor(50, b, a) / exact, 1, 1e-9);
    double z, az;
    ObliquePolarCoordinates(10, 0, 0, 90, 0, z, az);
    EXPECT_NEAR(z, Pi / 2, 1e-12);
    // Near pi and -pi the slope of u + sin u, 1 + cos u, goes to zero, and Newton's method slows
    // down or divides by almost nothing. Hence the values crowded towards pi. The check puts u
    // back into the equation, so it needs no table of solutions.
    for (double k : {-Pi, -3.0, -1.0, 0.0, 0.5, 2.0, 3.1, 3.14159, Pi}) {
        const double u = SolveAngleSine(k);
        EXPECT_NEAR(u + std::sin(u), k, 1e-14) << k;
    }
}

// ---------------------------------------------------------------------------
// Matrix projections

TEST_F(Projctns, AffineForwardIsTheInverseMatrix)
{
    TAffineProjection p;
    p.OffsetX = 100;
    p.OffsetY = 50;
    // The matrix fields describe Inverse, and Forward uses a computed inverse of them. After
    // fields are set directly, UpdateInverse has to run before Forward. With offsets of 100 and 50
    // the point (1, 1) goes to (-99, -49).
    p.UpdateInverse();
    const TFlatPoint f = fwd(p, 1, 1);
    EXPECT_DOUBLE_EQ(f.X, -99);
    EXPECT_DOUBLE_EQ(f.Y, -49);
    const TModelPoint i = inv(p, f);
    EXPECT_DOUBLE_EQ(i.X, 1);
    EXPECT_DOUBLE_EQ(i.Y, 1);

    TAffineProjection q;
    // Inverse divides by W = 2 and so halves coordinates. Forward doubles them: (2, 4) goes to (4,
    // 8).
    q.P33 = 2;
    q.UpdateInverse();
    const TFlatPoint g = fwd(q, 2, 4);
    EXPECT_DOUBLE_EQ(g.X, 4);
    EXPECT_DOUBLE_EQ(g.Y, 8);
    const TModelPoint h = inv(q, g);
    EXPECT_DOUBLE_EQ(h.X, 2);
    EXPECT_DOUBLE_EQ(h.Y, 4);
    EXPECT_DOUBLE_EQ(q.GetNominalScale(), std::sqrt(0.5));
}

// A singular matrix sent every point to (0, 0), and W = 0 gave undivided values.
TEST_F(Projctns, SingularMatrixAndPointsAtInfinityRaise)
{
    TAffineProjection p;
    p.P11 = p.P12 = p.P21 = p.P22 = 0;
    p.UpdateInverse();
    // UpdateInverse only records that there is no inverse. The exception comes when a point is
    // projected.
    EXPECT_TRUE(p.IsSingular());
    TDoublePoint pts[2] = {{1, 2}, {3, 4}};
    EXPECT_EQ(messageOf([&] { p.Forward(2, pts, pts); }), "Матрица преобразования вырождена");
    EXPECT_EQ(pts[0].X, 1);

    TAffineProjection w;
    w.P31 = 1; // W = x + 1 in Inverse, 1 - x in Forward
    w.UpdateInverse();
    EXPECT_FALSE(w.IsSingular());
    // Here W = 1 - 3 = -2: a negative W is usable, and only zero is refused.
    TDoublePoint good[1] = {{3, 4}};
    EXPECT_NO_THROW(w.Forward(1, good, good));
    // The second point has x = 1, which makes W zero in Forward.
    TDoublePoint bad[2] = {{0, 0}, {1, 5}};
    EXPECT_EQ(messageOf([&] { w.Forward(2, bad, bad); }), "Точка отображается в бесконечность");
    EXPECT_EQ(bad[0].X, 0);
    // In Inverse W is x + 1, so the point that fails there has x = -1.
    TDoublePoint badInverse[1] = {{-1, 5}};
    EXPECT_EQ(messageOf([&] { w.Inverse(1, badInverse, badInverse); }), "Точка отображается в бесконечность");
}

TEST_F(Projctns, RotationAndItsDefaults)
{
    TRotateProjection r;
    r.SetAngle(Pi / 2);
    // Like the other matrix classes, the rotation is applied by Inverse: 90 degrees turns (1, 0)
    // into (0, 1), and Forward turns it back.
    const TModelPoint i = inv(r, {1, 0});
    EXPECT_NEAR(i.X, 0, 1e-15);
    EXPECT_NEAR(i.Y, 1, 1e-15);
    const TFlatPoint f = fwd(r, i.X, i.Y);
    EXPECT_NEAR(f.X, 1, 1e-15);
    EXPECT_NEAR(f.Y, 0, 1e-15);
    // The same angle again leaves the matrix alone.
    r.P11 = 5;
    r.SetAngle(Pi / 2);
    EXPECT_EQ(r.P11, 5);
    // The rotation became the next affine projection's starting matrix.
    r.SetAngle(Pi);
    TAffineProjection a;
    EXPECT_DOUBLE_EQ(a.P11, -1);
    EXPECT_NEAR(a.P21, 0, 1e-15);

    // Clears the half turn from the defaults. r keeps its own angle, which the clone below relies
    // on.
    ResetProjectionDefaults();
    ProjectionDefaults().OffsetX = 3;
    // Creating a rotation by zero must leave the next affine projection with the unit matrix and
    // the session's offset.
    TRotateProjection zero;
    TAffineProjection identity;
    EXPECT_EQ(identity.P11, 1);
    EXPECT_EQ(identity.P12, 0);
    EXPECT_EQ(identity.OffsetX, 3);

    auto copy = CloneProjection(&r);
    EXPECT_EQ(static_cast<TRotateProjection&>(*copy).Angle(), Pi);
    EXPECT_TRUE(SameProjection(&r, copy.get()));
}

TEST_F(Projctns, MatrixForwardRectOfTheEmptyRectangle)
{
    TAffineProjection p;
    // A matrix projection has no world to show, so the empty rectangle gives a fixed square from
    // -100 to 100. Its source extent stays empty.
    const TFlatRect r = p.ForwardRect(EmptyModelRect);
    EXPECT_EQ(r.Left, -100);
    EXPECT_EQ(r.Bottom, -100);
    EXPECT_EQ(r.Right, 100);
    EXPECT_EQ(r.Top, 100);
    EXPECT_TRUE(IsDoubleRectEmpty(p.GetSourceExtent()));
}

// ---------------------------------------------------------------------------
// Transverse cylindrical

void setWgs84(TWorldProjection& p)
{
    p.EllipsoidA = 6378137;
    p.EllipsoidB = 6356752.314245L;
}

TEST_F(Projctns, UtmScalesGaussKruger)
{
    TUTMProjection utm;
    TGaussKrugerProjection gk;
    setWgs84(utm);
    setWgs84(gk);
    utm.CentralMeridian = gk.CentralMeridian = 27;
    // Where the central meridian meets the equator both series vanish, so the result is exactly
    // zero and needs no tolerance.
    const TFlatPoint o = fwd(utm, 27, 0);
    EXPECT_EQ(o.X, 0);
    EXPECT_EQ(o.Y, 0);
    const TFlatPoint u = fwd(utm, 29, 50), g = fwd(gk, 29, 50);
    // UTM is the same series with the scale applied at the end, so the ratio holds in both
    // coordinates.
    EXPECT_NEAR(u.X, 0.9996 * g.X, 1e-6);
    EXPECT_NEAR(u.Y, 0.9996 * g.Y, 1e-6);
}

// Points beyond the zone were silently moved onto its limit meridian.
TEST_F(Projctns, PointsBeyondTheZoneAreOutside)
{
    TGaussKrugerProjection gk;
    TCassiniCylinderProjection cass;
    TTransverseCylinderProjection tm;
    TWideGaussKrugerProjection wide;
    setWgs84(gk);
    setWgs84(wide);
    // The element type is written out because the three pointers have different types and the list
    // could not be deduced. All have their central meridian at 0, so longitudes are distances from
    // it.
    for (const TProjection* p : std::initializer_list<const TProjection*> {&gk, &cass, &tm}) {
        SCOPED_TRACE(p->ClassName().toStdString());
        // The limit of 45 degrees itself still belongs to the zone, as 60 does in the wide band
        // below.
        EXPECT_FALSE(isUndefined(fwd(*p, 45, 30)));
        EXPECT_TRUE(isUndefined(fwd(*p, 50, 30)));
        EXPECT_TRUE(isUndefined(fwd(*p, -50, 30)));
    }
    EXPECT_FALSE(isUndefined(fwd(wide, 50, 30)));
    EXPECT_FALSE(isUndefined(fwd(wide, 60, 30)));
    EXPECT_TRUE(isUndefined(fwd(wide, 70, 30)));
    // The world's image is the zone's.
    const TModelRect zone = gk.GetSourceExtent();
    EXPECT_EQ(zone.Left, -45);
    EXPECT_EQ(zone.Right, 45);
    const TFlatRect r = gk.ForwardRect(EmptyModelRect);
    // The two bounds bracket the edge of a 45 degree zone. Points thrown far out near 90 degrees
    // would break the upper one.
    EXPECT_LT(r.Right, 6e6);
    EXPECT_GT(r.Right, 3e6);
    // This rectangle runs from 50 to 60 degrees east, all of it outside the zone, so no sampled
    // point is left to make an image.
    EXPECT_TRUE(IsDoubleRectEmpty(gk.ForwardRect({50, 10, 60, 0})));
}

// The series stops at L^5 for x and L^4 for y: documents made with these
// projections keep their coordinates.
TEST_F(Projctns, GaussKrugerSeriesOnKrasovsky)
{
    // A fixed result: the position in degrees and the plane coordinates expected for it in metres,
    // without offsets.
    struct Case
    {
        const char* name;
        const TProjectionClass* cls;
        double lon, lat;
        double x, y;
    };
    // With the meridian at 39, longitudes 45 and 46 are six and seven degrees out, where the
    // dropped terms are largest. Adding terms to the series would move these values by more than
    // the millimetre allowed. The UTM rows are the same numbers times 0.9996.
    const Case cases[] = {
        {"GaussKruger6East", &ProjectionClassOf<TGaussKrugerProjection>(), 45, 45, 473088.924, 5002580.202},
        {"GaussKruger7East", &ProjectionClassOf<TGaussKrugerProjection>(), 46, 10, 769300.838, 1114065.172},
        {"Utm6East", &ProjectionClassOf<TUTMProjection>(), 45, 45, 0.9996 * 473088.924, 0.9996 * 5002580.202},
        {"Utm7East", &ProjectionClassOf<TUTMProjection>(), 46, 10, 0.9996 * 769300.838, 0.9996 * 1114065.172},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = c.cls->Create();
        auto& w = static_cast<TWorldProjection&>(*p);
        w.EllipsoidA = 6378245;
        w.EllipsoidB = 6356863.0188L;
        w.CentralMeridian = 39;
        const TFlatPoint at = fwd(w, c.lon, c.lat);
        EXPECT_NEAR(at.X, c.x, Millimetre);
        EXPECT_NEAR(at.Y, c.y, Millimetre);
    }
}

TEST_F(Projctns, TransverseCylindricalValues)
{
    TCassiniCylinderProjection cass;
    cass.CentralMeridian = 20;
    const TFlatPoint c = fwd(cass, 30, 0);
    // On the equator the Cassini abscissa is the plain arc, R times the ten degrees between 20 and
    // 30.
    EXPECT_NEAR(c.X, Nominal * 10 * Rad, 1e-6);
    EXPECT_NEAR(c.Y, 0, 1e-9);

    TGaussKrugerProjection gk;
    gk.EllipsoidA = 6378245;
    gk.EllipsoidB = 6356863.0188L;
    gk.CentralMeridian = 39;
    const TFlatPoint n = fwd(gk, 39, 60);
    // On the central meridian the northing is the meridian arc alone. The second check, 6654 km
    // within one, guards against an error that both functions share.
    EXPECT_NEAR(n.Y, MeridianArc(60, 6356863.0188, 6378245), 1e-6);
    EXPECT_NEAR(n.Y, 6654e3, 1e3);

    TWideGaussKrugerProjection wide;
    wide.EllipsoidA = gk.EllipsoidA;
    wide.EllipsoidB = gk.EllipsoidB;
    wide.CentralMeridian = 39;
    const TFlatPoint a = fwd(gk, 42, 55), b = fwd(wide, 42, 55);
    // Three degrees out the short series and the wide band still agree to millimetres, so either
    // can check the other.
    EXPECT_NEAR(a.X, b.X, 0.005);
    EXPECT_NEAR(a.Y, b.Y, 0.005);
}

// ---------------------------------------------------------------------------
// Normal cylindrical

TEST_F(Projctns, MercatorValues)
{
    TConformalCylinderProjection m;
    setWgs84(m);
    m.StandardParallel = 0;
    m.OffsetX = 5;
    m.OffsetY = 7;
    const TFlatPoint o = fwd(m, 0, 0);
    EXPECT_EQ(o.X, 5);
    EXPECT_EQ(o.Y, 7);
    EXPECT_NEAR(fwd(m, 10, 0).X - 5, 6378137 * 10 * Rad, 1e-6);
    // Mercator's pole lies at infinity. The class answers ten semi-major axes from the equator
    // instead, with the offset added as usual.
    EXPECT_DOUBLE_EQ(fwd(m, 0, 90).Y, 7 + 10 * 6378137.0);
    EXPECT_DOUBLE_EQ(fwd(m, 0, -90).Y, 7 - 10 * 6378137.0);
    // Scale 1 along the standard parallel.
    m.StandardParallel = 45;
    const double degreeOfParallel = ParallelRadius(45, 6356752.314245, 6378137) * Rad;
    // One degree of longitude at 45 degrees has to be as long on the map as on the ellipsoid,
    // which is what scale 1 along the standard parallel means.
    EXPECT_NEAR(fwd(m, 1, 45).X - fwd(m, 0, 45).X, degreeOfParallel, 1e-6);
}

TEST_F(Projctns, PerspectiveCylindricalValues)
{
    TWetchCylinderProjection wetch;
    // The ordinate R tan B grows without limit, so latitudes near the pole are held at a common
    // limit and give the same point.
    EXPECT_EQ(fwd(wetch, 0, 89.95).Y, fwd(wetch, 0, 89.9).Y);
    wetch.SphereRadius = 1;
    // With a radius of 1 the ordinate is the tangent itself. At 89.9 degrees that would be about
    // 573, so a value up to 20 shows the limit at work.
    EXPECT_LE(fwd(wetch, 0, 89.9).Y, 20);
    TBrownCylinderProjection braun;
    // The ordinate is 2 R tan(B/2), and at the pole tan 45 is 1.
    EXPECT_NEAR(fwd(braun, 0, 90).Y, 2 * Nominal, 1e-6);
    THollCylinderProjection gall;
    // With the standard parallel on the equator, R (1 + cos B0) tan(B/2) turns into the 2 R
    // tan(B/2) of the projection before it.
    gall.StandardParallel = 0;
    EXPECT_DOUBLE_EQ(fwd(gall, 70, 50).X, fwd(braun, 70, 50).X);
    EXPECT_DOUBLE_EQ(fwd(gall, 70, 50).Y, fwd(braun, 70, 50).Y);

    TComboPerspectiveCylinderProjection combo;
    // A zero second weight leaves the first projection alone, so its formula can be written out
    // below. b is the radius of the standard parallel at 45 degrees, where the class starts.
    combo.ComboK2 = 0;
    const double b = Nominal * std::cos(45 * Rad), f = 40 * Rad;
    EXPECT_NEAR(fwd(combo, 10, 40).Y,
        b * std::sin(f) * (b + combo.BackDistance) / (b * std::cos(f) + combo.FrontDistance), 1e-6);
    // Now both weights are zero and no projection is left to combine, which is reported as an
    // undefined point.
    combo.ComboK1 = 0;
    EXPECT_TRUE(isUndefined(fwd(combo, 10, 40)));
}

TEST_F(Projctns, CylindricalSpecialCasesAgree)
{
    TAuthalicCylinderProjection cea;
    // On the equator the cosine of the standard parallel is 1 and the general formulas become the
    // simple ones. The first pair reads its surface from different fields, so its agreement also
    // depends on the default axes and the default sphere matching.
    cea.StandardParallel = 0;
    TIsoCylinderProjection iso;
    TEquidistantCylinderProjection eqc;
    eqc.StandardParallel = 0;
    TSquareEquidistantCylinderProjection square;
    for (TModelPoint p : {TModelPoint {10, 20}, TModelPoint {-150, -70}}) {
        EXPECT_NEAR(fwd(cea, p.X, p.Y).X, fwd(iso, p.X, p.Y).X, 1e-6);
        EXPECT_NEAR(fwd(cea, p.X, p.Y).Y, fwd(iso, p.X, p.Y).Y, 1e-6);
        EXPECT_NEAR(fwd(eqc, p.X, p.Y).X, fwd(square, p.X, p.Y).X, 1e-6);
        EXPECT_NEAR(fwd(eqc, p.X, p.Y).Y, fwd(square, p.X, p.Y).Y, 1e-6);
    }
}

TEST_F(Projctns, UrmaevCylindricalKeepsItsPromisedScales)
{
    TUrmaevCylinderProjection u;
    // Takes the slope of the ordinate from a central difference over 2h degrees and divides by the
    // radius, so 1 means that lengths along the meridian are kept.
    auto meridianScale = [&](double lat) {
        const double h = 1e-4;
        return (fwd(u, 0, lat + h).Y - fwd(u, 0, lat - h).Y) / (2 * h * Rad) / Nominal;
    };
    EXPECT_NEAR(meridianScale(0), 1.0, 1e-6);
    EXPECT_NEAR(meridianScale(60), 1.5, 1e-6);
    EXPECT_NEAR(meridianScale(80), 2.0, 1e-6);
}

// ---------------------------------------------------------------------------
// Pseudocylindrical

TEST_F(Projctns, PseudocylindricalClassesAreSymmetric)
{
    for (const TProjectionClass* cls : PseudocylindricProjectionClasses()) {
        auto p = cls->Create();
        auto* world = static_cast<TWorldProjection*>(p.get());
        // The trapezoid is fitted to one map sheet by its own parallels and meridians, so these
        // symmetries are not asked of it.
        if (cls == &ProjectionClassOf<TTrapezoidPseudocylinderProjection>()) {
            continue;
        }
        SCOPED_TRACE(cls->ClassName().toStdString());
        world->OffsetX = 3;
        world->OffsetY = 4;
        const TFlatPoint o = fwd(*world, 0, 0);
        EXPECT_NEAR(o.X, 3, 1e-6);
        EXPECT_NEAR(o.Y, 4, 1e-6);
        const TFlatPoint a = fwd(*world, 70, 40), b = fwd(*world, -70, 40);
        // The offset has to be taken off first: the images mirror each other about x = 3, not
        // about zero.
        EXPECT_NEAR(a.X - 3, -(b.X - 3), 1e-6);
        EXPECT_NEAR(a.Y, b.Y, 1e-6);
    }
}

TEST_F(Projctns, EqualAreaPseudocylindricalValues)
{
    TPointEllipticIsometricPseudocylinderProjection moll;
    // Half the equator is 2 sqrt(2) R long and the pole stands at sqrt(2) R, an ellipse twice as
    // wide as high. At the pole the meridians meet, so even longitude 180 has almost no abscissa
    // there.
    EXPECT_NEAR(fwd(moll, 180, 0).X, 2 * std::sqrt(2.0) * Nominal, 1e-6 * Nominal);
    EXPECT_NEAR(fwd(moll, 180, 90).Y, std::sqrt(2.0) * Nominal, 1e-6 * Nominal);
    EXPECT_LT(std::abs(fwd(moll, 180, 90).X), 0.001 * Nominal);

    TEkkertEllipticIsometricPseudocylinderProjection eck;
    // b is the height of the pole. The equator's half length is 2b and the pole is a line with
    // half length b, unlike Mollweide's point.
    const double b = 2 * Nominal * std::sqrt(Pi / (4 + Pi));
    EXPECT_NEAR(fwd(eck, 180, 0).X, 2 * b, 1e-6 * Nominal);
    EXPECT_NEAR(fwd(eck, 0, 90).Y, b, 1e-6 * Nominal);
    EXPECT_NEAR(fwd(eck, 180, 90).X, b, 1e-6 * Nominal);

    TPointSinusoidalIsometricPseudocylinderProjection sinu;
    // The abscissa is R L cos B: pi/2 times one half gives pi/4.
    EXPECT_NEAR(fwd(sinu, 90, 60).X, Nominal * Pi / 4, 1e-6);

    TComboIsometricPseudocylinderProjection combo;
    // These weights leave the pure sinusoidal projection. With K2 at 0 as well, the result is the
    // equal-area cylinder: x = R L and y = R sin B, which is half of R at 30 degrees.
    combo.K1 = 0;
    combo.K2 = 1;
    EXPECT_NEAR(fwd(combo, 50, 30).X, fwd(sinu, 50, 30).X, 1e-6);
    EXPECT_NEAR(fwd(combo, 50, 30).Y, fwd(sinu, 50, 30).Y, 1e-6);
    combo.K2 = 0;
    EXPECT_NEAR(fwd(combo, 50, 30).X, Nominal * 50 * Rad, 1e-6);
    EXPECT_NEAR(fwd(combo, 50, 30).Y, Nominal * 0.5, 1e-6);

    THoyovekIsometricPseudocylinderProjection h0, h1;
    // Both coefficients at zero give the same image as the values the class starts with.
    h0.K1 = h0.K2 = 0;
    EXPECT_EQ(fwd(h0, 50, 30).X, fwd(h1, 50, 30).X);
    EXPECT_EQ(fwd(h0, 50, 30).Y, fwd(h1, 50, 30).Y);

    TCombo2IsometricPseudocylinderProjection c2;
    EXPECT_EQ(c2.K1, 0.4);
    EXPECT_TRUE(c2.KHidden);
    // The coefficients are hidden from the user, yet the second one is still written. The fallback
    // of 0 in the read would show if it were missing.
    EXPECT_EQ(savedImage(c2)->ReadFloat(QStringLiteral("K2"), 0), 0.5);
}

// The series with c3 = 7/96 put the line sinusoidal projection thousands of
// kilometres off its equal-area form: its area scale must be exactly R^2 cos(phi).
TEST_F(Projctns, LineProjectionsSolveTheirAngleEquation)
{
    TLineSinusoidalIsometricPseudocylinderProjection line;
    TPointEllipticIsometricPseudocylinderProjection moll;
    TEkkertEllipticIsometricPseudocylinderProjection eck;
    TLineEllipticIsometricPseudocylinderProjection lineElliptic;
    const TProjection* equalArea[] = {&line, &moll, &eck};
    for (const TProjection* p : equalArea) {
        SCOPED_TRACE(p->ClassName().toStdString());
        // The latitudes crowd towards the pole, where the angle equation is hardest to solve.
        for (double lat : {0.0, 20.0, 45.0, 70.0, 85.0, 89.0, 89.9}) {
            const double h = 1e-5;
            // The abscissa is proportional to longitude in these projections, so one whole degree
            // gives the slope without error.
            const double xl = (fwd(*p, 1, lat).X - fwd(*p, 0, lat).X) / Rad;
            // The ordinate depends on latitude alone, so the product of the two slopes is the area
            // scale. The small step keeps the difference accurate at 89.9 and short of the pole.
            const double yp = (fwd(*p, 0, lat + h).Y - fwd(*p, 0, lat - h).Y) / (2 * h * Rad);
            EXPECT_NEAR(xl * yp / (Nominal * Nominal * std::cos(lat * Rad)), 1, 1e-5) << lat;
        }
    }
    // The pole line of the line sinusoidal projection: theta + sin theta = 1 + pi/2.
    const double g = 2 * Nominal / std::sqrt(Pi + 2);
    // The ordinate is g times theta, so dividing by g gives back the angle the class solved for.
    const double theta = fwd(line, 0, 90).Y / g;
    EXPECT_NEAR(theta + std::sin(theta), 1 + Pi / 2, 1e-12);
    // The line elliptic projection's angle is a third of Mollweide's auxiliary angle.
    const double t = std::asin(fwd(lineElliptic, 0, 90).Y / (std::sqrt(2.0) * Nominal));
    // At the pole Mollweide's equation x + sin x = pi sin B has the solution pi, and a third of it
    // is pi/3.
    EXPECT_NEAR(t, Pi / 3, 1e-12);
}

TEST_F(Projctns, ArbitraryPseudocylindricalValues)
{
    TGinzburgPseudocylinderProjection g;
    // On the equator at 180 degrees the longitude is pi, so its fourth power enters the
    // correction. At the pole the ordinate is R B (1 + B^2/12), and B = pi/2 turns B^2/12 into
    // pi^2/48.
    EXPECT_NEAR(fwd(g, 180, 0).X, Nominal * Pi * (0.87 - 0.000952517026241844 * std::pow(Pi, 4)), 1e-6);
    EXPECT_NEAR(fwd(g, 0, 90).Y, Nominal * Pi / 2 * (1 + Pi * Pi / 48), 1e-6);

    TMichailovPseudocylinderProjection m, reference;
    // A negative K1 together with a zero K2 gives the same image as an untouched projection.
    m.K1 = -1;
    m.K2 = 0;
    EXPECT_EQ(fwd(m, 40, 50).X, fwd(reference, 40, 50).X);
    EXPECT_EQ(fwd(m, 40, 50).Y, fwd(reference, 40, 50).Y);
    // K1 has a lower limit of 0.001: a value ten times smaller gives the same image as the limit
    // itself.
    m.K1 = 0.0001;
    reference.K1 = 0.001;
    EXPECT_EQ(fwd(m, 40, 50).X, fwd(reference, 40, 50).X);
}

// Any failing point of the parametric projection came out at the offsets.
TEST_F(Projctns, UrmaevParametricReportsFailingPoints)
{
    TUrmaevPseudocylinderProjection u;
    // A nonzero offset, so that a failing point left at the offsets could not pass for the origin.
    u.OffsetX = 100;
    EXPECT_FALSE(isUndefined(fwd(u, 10, 10)));
    u.K2 = 0;
    EXPECT_TRUE(isUndefined(fwd(u, 10, 10)));
    // With K2 at zero even the origin has no image, although its coordinates would be zero by
    // symmetry.
    EXPECT_TRUE(isUndefined(fwd(u, 0, 0)));
    u.K2 = 0.8;
    u.K1 = 0;
    EXPECT_TRUE(isUndefined(fwd(u, 10, 10)));
    u.K1 = 1;
    u.K2 = 2; // |K2 sin(phi)| > 1 beyond 30 degrees
    // 2 sin 20 is 0.68 and has an arcsine. 2 sin 40 is 1.29 and has none, so only the second point
    // fails.
    EXPECT_FALSE(isUndefined(fwd(u, 10, 20)));
    EXPECT_TRUE(isUndefined(fwd(u, 10, 40)));
}

TEST_F(Projctns, TrapezoidKeepsTheSheetsEdges)
{
    TTrapezoidPseudocylinderProjection t;
    setWgs84(t);
    t.StandardParallel1 = 50;
    t.StandardParallel2 = 54;
    t.LeftMeridian = 30;
    t.RightMeridian = 36;
    // 33 is halfway between the sheet's edges at 30 and 36, and it is the axis of the map.
    EXPECT_NEAR(fwd(t, 33, 50).X, 0, 1e-9);
    const double b = 6356752.314245, a = 6378137;
    const TFlatPoint l = fwd(t, 30, 50), r = fwd(t, 36, 50);
    // The straight distance between the corners equals the true length of the parallel over six
    // degrees. It is measured with hypot, so it holds even if the corners differ in height.
    EXPECT_NEAR(std::hypot(r.X - l.X, r.Y - l.Y), ParallelRadius(50, b, a) * 6 * Rad, 1e-6);
    const TFlatPoint l2 = fwd(t, 30, 54), r2 = fwd(t, 36, 54);
    EXPECT_NEAR(std::hypot(r2.X - l2.X, r2.Y - l2.Y), ParallelRadius(54, b, a) * 6 * Rad, 1e-6);

    t.StandardParallel1 = t.StandardParallel2 = 52;
    const double s = MeridianArc(51, b, a);
    const TFlatPoint p = fwd(t, 35, 51);
    EXPECT_NEAR(p.Y, s, 1e-6);
    EXPECT_NEAR(p.X, -s * 2 * Rad, 1e-6);
}

// ---------------------------------------------------------------------------
// Inverse of every class on every surface it computes on

struct TInverseDomain
{
    double lonSpan; // around the central meridian
    // Latitudes are drawn from minus this to plus this, short of the pole, where longitude is
    // lost.
    double latLimit;
};

// Chooses by class name the area in which each point has its own image, as only there can a point
// come back. The order counts: special names come before the general patterns that also match
// them. The comparison is case-sensitive, so "Pseudoazimuthal" is not caught by "Azimuthal" and
// reaches its own branch.
TInverseDomain domainOf(const TWorldProjection& p)
{
    const QString name = p.ClassName();
    if (name == "TWideGaussKrugerProjection") {
        // Wider than the 40 degrees that the central meridian test below would give, but still
        // inside the band's limit of 60.
        return {55, 85};
    }
    // The azimuthal classes about their pole at (0, 0): within the hemisphere
    // they map one to one, the gnomonic one within 45 degrees.
    if (name == "TGnomonicAzimuthalProjection") {
        return {30, 30};
    }
    if (name.contains("Azimuthal") && name != "TOvalConformalAzimuthalProjection") {
        return {60, 60};
    }
    if (name.contains("Pseudoazimuthal")) {
        return {name.startsWith("TGinzburg") ? 120.0 : 60.0, 60};
    }
    // The cones squeeze the far polar cap onto their limiting circle.
    if (name == "TConformalConicProjection") {
        return {40, 70};
    }
    if (name.contains("Conic")) {
        return {40, 80};
    }
    if (p.HasParameter(wpCentralMeridian)) {
        // Stays inside the 45 degree zone of the transverse cylinders, beyond which points are
        // undefined.
        return {40, 85};
    }
    // Stops short of 180, where the two edges of the map are the same meridian and the sign of the
    // answer would be open.
    return {179, 85};
}

TEST_F(Projctns, InverseUndoesForwardForEveryClassAndSurface)
{
    std::mt19937 random(2025);
    for (const TProjectionClass* cls : RegisteredProjectionClasses()) {
        // A throwaway object that tells whether the class is a world projection at all and which
        // kind of surface it uses. Matrix projections give a null cast and are skipped.
        auto probe = cls->Create();
        auto* world = dynamic_cast<TWorldProjection*>(probe.get());
        if (!world) {
            continue;
        }
        const int surfaces = world->IsSphere ? SphereCount : EllipsoidCount;
        for (int s = 0; s < surfaces; ++s) {
            SCOPED_TRACE(QStringLiteral("%1 on %2").arg(cls->ClassName()).arg(s).toStdString());
            // A new object per surface, so nothing set or computed for the last one carries over.
            auto p = cls->Create();
            auto& w = static_cast<TWorldProjection&>(*p);
            if (w.IsSphere) {
                w.SphereRadius = ReferenceSphere(s).Radius;
            } else {
                w.EllipsoidA = ReferenceEllipsoid(s).A;
                w.EllipsoidB = ReferenceEllipsoid(s).B;
            }
            std::uniform_real_distribution<double> centre(-120, 120);
            if (w.HasParameter(wpCentralMeridian)) {
                w.CentralMeridian = centre(random);
            }
            // Offsets that are not zero and not equal, so an inverse that forgets or exchanges
            // them fails.
            w.OffsetX = 500000;
            w.OffsetY = -1000;
            // Asked after the parameters are set. The span is relative, and lon0 below has to be
            // read after the random meridian was assigned.
            const TInverseDomain d = domainOf(w);
            const double lon0 = w.HasParameter(wpCentralMeridian) ? w.CentralMeridian : 0;
            // Clamped so that the window does not cross the 180 degree meridian. A centre at 100
            // with a span of 120 would reach 220, and such a point could come back as -140.
            std::uniform_real_distribution<double> lon(
                std::max(-179.0, lon0 - d.lonSpan), std::min(179.0, lon0 + d.lonSpan)),
                lat(-d.latLimit, d.latLimit);
            int failures = 0;
            for (int i = 0; i < 40; ++i) {
                const TModelPoint source {lon(random), lat(random)};
                const TModelPoint back = inv(w, fwd(w, source.X, source.Y));
                // Written as what must hold, so a NaN, for which each comparison is false, counts
                // as a failure.
                const bool ok = std::abs(back.X - source.X) <= 1e-9 && std::abs(back.Y - source.Y) <= 1e-9;
                // Counts each failure but prints only the first three, which keeps a broken class
                // from flooding the log over all its surfaces.
                if (!ok && failures++ < 3) {
                    ADD_FAILURE() << "(" << source.X << ", " << source.Y << ") came back as (" << back.X << ", "
                                  << back.Y << ")";
                }
            }
            EXPECT_EQ(failures, 0);
        }
    }
}

} // namespace

namespace {

// ---------------------------------------------------------------------------
// Edited rows

class ProjctnsRows : public Projctns
{
};

// The geometry alone has no property tree: nothing installs the rows, so no
// row ids are taken and no id falls in the block.
TEST_F(ProjctnsRows, WithoutTheTreeNoIdsAreTaken)
{
    EXPECT_EQ(InstalledProjectionRows(), nullptr);
    // 0 is the answer for a row without an id, and the first and last rows are tried. The reverse
    // lookup then must not take id 0 or 1 for a row.
    EXPECT_EQ(ProjectionPropertyId(ppSphereGroup), 0);
    EXPECT_EQ(ProjectionPropertyId(ppAnamorphousRow58), 0);
    EXPECT_EQ(ProjectionPropertyPlace(0), 0);
    EXPECT_EQ(ProjectionPropertyPlace(1), 0);
}

TEST_F(ProjctnsRows, SphereTypeAndRadius)
{
    TIsoCylinderProjection p;
    EXPECT_EQ(ReferenceSphere(p.FindSphereIndex()).Name, "Номинал. сфера Земли");
    // The value of a type row is an index into the table. It sets the radius of this projection
    // and also the session's default.
    p.ApplyProperty(ppSphereType, 0);
    EXPECT_EQ(double(p.SphereRadius), 6378245);
    EXPECT_EQ(ProjectionDefaults().SphereRadius, 6378245);
    // A radius typed in by hand that happens to equal a table entry is shown under that entry's
    // name.
    p.ApplyProperty(ppSphereRadius, 6371000);
    EXPECT_EQ(ReferenceSphere(p.FindSphereIndex()).Name, "Сфера 1940");
    p.ApplyProperty(ppSphereType, 3); // out of range: ignored
    EXPECT_EQ(double(p.SphereRadius), 6371000);
}

TEST_F(ProjctnsRows, EllipsoidTypeSetsBothAxesAndTheirDefaults)
{
    TGaussKrugerProjection p;
    p.ApplyProperty(ppEllipsoidType, 7);
    EXPECT_EQ(double(p.EllipsoidA), 6378137);
    EXPECT_EQ(double(p.EllipsoidB), 6356752.314245);
    EXPECT_EQ(p.FindEllipsoidIndex(), 7);
    // Created after the edit, so it starts from the axes that the edit left in the session,
    // although it is another class.
    TUTMProjection next;
    EXPECT_EQ(double(next.EllipsoidB), 6356752.314245);
    // An index past the end of the table changes nothing: the ellipsoid is still entry 7.
    p.ApplyProperty(ppEllipsoidType, 36);
    EXPECT_EQ(p.FindEllipsoidIndex(), 7);
    // Changing one axis alone leaves a pair that no entry has, so no type is found.
    p.ApplyProperty(ppEllipsoidB, 6356000);
    EXPECT_EQ(p.FindEllipsoidIndex(), -1);
}

TEST_F(ProjctnsRows, AnEditedAngleStartsTheNextProjection)
{
    THollCylinderProjection p;
    // Rows carry angles in radians, while the fields hold degrees. Passing a plain 30 would be
    // read as 30 radians.
    p.ApplyProperty(ppStandardParallel, 30 * Rad);
    EXPECT_NEAR(p.StandardParallel, 30, 1e-12);
    TConformalCylinderProjection next;
    EXPECT_NEAR(next.StandardParallel, 30, 1e-12);
    p.ApplyProperty(ppOffsetX, 250);
    EXPECT_EQ(p.OffsetX, 250);
    // The offset default is shared by all classes, so an edit on one reaches a new object of
    // another.
    EXPECT_EQ(TIsoCylinderProjection().OffsetX, 250);
}

TEST_F(ProjctnsRows, OwnRowsOfTheCombinedPerspectiveAndTheTrapezoid)
{
    TComboPerspectiveCylinderProjection combo;
    // These rows write to the class's own fields, FrontDistance and ComboK1.
    combo.ApplyProperty(ppFrontPoint, 123);
    combo.ApplyProperty(ppK1, 0.25);
    EXPECT_EQ(combo.FrontDistance, 123);
    EXPECT_EQ(combo.ComboK1, 0.25);
    // Without the keeper: the session's values stay.
    EXPECT_EQ(ProjectionDefaults().FrontPoint, 19112991);
    EXPECT_EQ(ProjectionDefaults().K1, 1);

    TTrapezoidPseudocylinderProjection t;
    t.ApplyProperty(ppLeftMeridian, 30 * Rad);
    EXPECT_NEAR(t.LeftMeridian, 30, 1e-12);
    // Here the edit does reach the session, unlike the rows of the combined perspective above.
    EXPECT_NEAR(TTrapezoidPseudocylinderProjection().LeftMeridian, 30, 1e-12);
}

TEST_F(ProjctnsRows, MatrixRows)
{
    TAffineProjection a;
    // No UpdateInverse call is needed after an edited row. Forward already uses the new matrix and
    // doubles 2 to 4.
    a.ApplyProperty(ppP33, 2);
    const TFlatPoint f = fwd(a, 2, 4);
    EXPECT_DOUBLE_EQ(f.X, 4);
    EXPECT_EQ(ProjectionDefaults().P33, 2);
    a.ApplyProperty(ppOffsetX, 10);
    // The offset is added before the division by W: (0 + 10) / 2 = 5.
    EXPECT_DOUBLE_EQ(inv(a, {0, 0}).X, 5);

    TRotateProjection r;
    // This row passes its radians on unchanged, because the rotation stores its angle in radians.
    // The next rotation starts with it.
    r.ApplyProperty(ppRotateAngle, Pi / 2);
    EXPECT_EQ(r.Angle(), Pi / 2);
    EXPECT_EQ(ProjectionDefaults().RotateAngle, Pi / 2);
    EXPECT_EQ(TRotateProjection().Angle(), Pi / 2);
}

} // namespace
