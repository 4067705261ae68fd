// The projections that PROJ also has, against PROJ's forward results.

#include "sx/geometry/Projctns.h"

#include "ProjctnsTestUnits.h"

#include <gtest/gtest.h>
#include <proj.h>

#include <QHash>
#include <QString>

#include <cmath>
#include <functional>
#include <random>

namespace {

// Owns one PROJ context and the operation created in it for a single definition string. The test
// checks valid() first and only then asks forward() for results.
class ProjOperation
{
public:
    // A definition that PROJ cannot read gives a null m_pj and no exception, so the failure shows
    // only through valid(). The temporary UTF-8 buffer lives until proj_create returns.
    explicit ProjOperation(const QString& definition)
        : m_ctx(proj_context_create())
        , m_pj(proj_create(m_ctx, definition.toUtf8().constData()))
    {
    }
    ~ProjOperation()
    {
        // The operation was created in m_ctx, so it goes first and its context after it.
        proj_destroy(m_pj);
        proj_context_destroy(m_ctx);
    }
    bool valid() const { return m_pj != nullptr; }
    // Takes degrees like ProjectPoint, so both sides of the comparison get the same numbers.
    TFlatPoint forward(double lon, double lat) const
    {
        // A plain +proj definition takes its angles in radians, hence proj_torad on both. Height
        // and time play no part here and stay 0.
        const PJ_COORD c = proj_trans(m_pj, PJ_FWD, proj_coord(proj_torad(lon), proj_torad(lat), 0, 0));
        return {c.xy.x, c.xy.y};
    }

private:
    // Declared before m_pj because members are initialised in this order, and creating m_pj needs
    // the context.
    PJ_CONTEXT* m_ctx;
    PJ* m_pj;
};

// One row of the comparison: a class, the way to give it and PROJ the same parameters, the area to
// sample and the distance allowed.
struct TProjCase
{
    // Becomes the last part of the test's name, so it must be unique among the rows and hold only
    // letters, digits and underscores.
    const char* name;
    // Sets up our projection and returns PROJ's definition of the same.
    std::function<QString(TWorldProjection&)> setUp;
    // The class object whose Create() builds the projection. It has to stand for a class derived
    // from TWorldProjection, since the test casts to that.
    const TProjectionClass* cls;
    // Half the sampled width in degrees: 3 around a meridian of 27 gives longitudes from 24 to 30.
    double lonSpan; // around the central meridian
    // Latitudes are drawn from -latLimit to +latLimit, in degrees.
    double latLimit;
    // The largest distance in the plane between our point and PROJ's, not a limit for each axis.
    double tolerance;
};

// GoogleTest finds this by the argument's type and prints the row's name in place of the struct's
// raw bytes.
void PrintTo(const TProjCase& c, std::ostream* os)
{
    *os << c.name;
}

// Copies both axes of a table entry into p and returns the same axes for PROJ. With 17 significant
// digits a double survives the trip through text unchanged, so rounding of the axes adds nothing
// to the measured distance. The leading space lets callers append the result.
QString ellipsoid(TWorldProjection& p, int index)
{
    p.EllipsoidA = ReferenceEllipsoid(index).A;
    p.EllipsoidB = ReferenceEllipsoid(index).B;
    return QStringLiteral(" +a=%1 +b=%2").arg(double(p.EllipsoidA), 0, 'g', 17).arg(double(p.EllipsoidB), 0, 'g', 17);
}

// The counterpart of ellipsoid() for classes that compute on SphereRadius: one radius goes to both
// sides.
QString sphere(TWorldProjection& p)
{
    p.SphereRadius = Nominal;
    return QStringLiteral(" +R=%1").arg(Nominal, 0, 'g', 17);
}

// k0 goes only into PROJ's definition. Our class applies its own scale, so a row must pass the
// value its class has built in: 1 for Gauss-Krueger, 0.9996 for UTM.
QString transverse(TWorldProjection& p, int index, double k0)
{
    p.CentralMeridian = 27;
    return QStringLiteral("+proj=tmerc +lon_0=27 +k_0=%1").arg(k0) + ellipsoid(p, index);
}

class AgainstProj : public testing::TestWithParam<TProjCase>
{
protected:
    // Create() starts from the session's defaults, which other tests in the same program may have
    // changed.
    void SetUp() override { ResetProjectionDefaults(); }
};

// Projects 2000 random points both ways and keeps only the largest distance, so a bad row fails
// once and not once per point.
TEST_P(AgainstProj, ForwardWithinTolerance)
{
    const TProjCase& c = GetParam();
    auto p = c.cls->Create();
    auto& w = static_cast<TWorldProjection&>(*p);
    // Has to run before lon0 is read below, because it may set the central meridian.
    const QString definition = c.setUp(w);
    ProjOperation proj(definition);
    // Stops here on a null operation, which forward() would otherwise hand to PROJ.
    ASSERT_TRUE(proj.valid()) << definition.toStdString();
    // A class without a central meridian is centred on 0, as PROJ is when a definition has no
    // lon_0.
    const double lon0 = w.HasParameter(wpCentralMeridian) ? w.CentralMeridian : 0;
    // The fixed seed repeats the same points in each run, so a failure can be reproduced.
    std::mt19937 random(1977);
    std::uniform_real_distribution<double> lon(lon0 - c.lonSpan, lon0 + c.lonSpan), lat(-c.latLimit, c.latLimit);
    double worst = 0;
    for (int i = 0; i < 2000; ++i) {
        const double x = lon(random), y = lat(random);
        const TFlatPoint ours = ProjectPoint(&w, {x, y});
        const TFlatPoint theirs = proj.forward(x, y);
        worst = std::max(worst, std::hypot(ours.X - theirs.X, ours.Y - theirs.Y));
    }
    EXPECT_LE(worst, c.tolerance) << definition.toStdString();
}

// The Gauss-Krueger series stops at L^5 in x and L^4 in y. The first terms it
// leaves off, N (L cos B)^7 (61 - 479 t^2 + ...) / 5040 in x and
// N t (L cos B)^6 (61 - 58 t^2 + ...) / 720 in y, are largest near 20 degrees
// of latitude: 2.5 mm three degrees from the central meridian, 16 cm six
// degrees out. PROJ's exact mapping is met within that and no more.
constexpr double SeriesThreeDegrees = 0.003;
// The y term grows with the sixth power of L, so doubling three degrees to six multiplies 2.5 mm
// by 64, which gives the 16 cm. The limit sits just above that.
constexpr double SeriesSixDegrees = 0.17;

// Lets a row name its class as a template argument and store the address of the one class object.
template<class T> const TProjectionClass* cls()
{
    return &ProjectionClassOf<T>();
}

// The rows are built when the tests are registered, but their lambdas run inside the test, after
// SetUp has reset the defaults. The explicit QString return type makes each lambda hand back a
// finished string. The last lambda names the tests after the rows.
INSTANTIATE_TEST_SUITE_P(Projctns, AgainstProj,
    testing::Values(
        // The series projections within 3 degrees of the central meridian.
        TProjCase {"GaussKrugerKrasovsky", [](auto& p) -> QString { return transverse(p, 3, 1); },
            cls<TGaussKrugerProjection>(), 3, 84, SeriesThreeDegrees},
        TProjCase {"GaussKrugerWgs84", [](auto& p) -> QString { return transverse(p, 7, 1); },
            cls<TGaussKrugerProjection>(), 3, 84, SeriesThreeDegrees},
        TProjCase {"UtmWgs84", [](auto& p) -> QString { return transverse(p, 7, 0.9996); }, cls<TUTMProjection>(), 3,
            84, SeriesThreeDegrees},
        TProjCase {"UtmInternational", [](auto& p) -> QString { return transverse(p, 10, 0.9996); },
            cls<TUTMProjection>(), 3, 84, SeriesThreeDegrees},
        // Beyond: six degrees out the series drifts by its first missing terms; the wide band keeps a millimetre thirty.
        TProjCase {"GaussKrugerSixDegrees", [](auto& p) -> QString { return transverse(p, 7, 1); },
            cls<TGaussKrugerProjection>(), 6, 84, SeriesSixDegrees},
        TProjCase {"WideBandThirtyDegrees", [](auto& p) -> QString { return transverse(p, 7, 1); },
            cls<TWideGaussKrugerProjection>(), 30, 84, Millimetre},
        // Krueger's series to n^3 drifts away from the exact mapping at the band's edge.
        TProjCase {"WideBandSixtyDegrees", [](auto& p) -> QString { return transverse(p, 7, 1); },
            cls<TWideGaussKrugerProjection>(), 60, 84, 0.25},
        TProjCase {"TransverseSphere",
            [](auto& p) -> QString {
                // The span of 45 degrees is the whole zone of this class: points further out come
                // back undefined.
                p.CentralMeridian = 27;
                return QStringLiteral("+proj=tmerc +lon_0=27") + sphere(p);
            },
            cls<TTransverseCylinderProjection>(), 45, 89, Millimetre},
        TProjCase {"Cassini",
            [](auto& p) -> QString {
                p.CentralMeridian = -40;
                return QStringLiteral("+proj=cass +lon_0=-40") + sphere(p);
            },
            cls<TCassiniCylinderProjection>(), 45, 89, Millimetre},
        TProjCase {"MercatorWgs84",
            [](auto& p) -> QString {
                // Without lat_ts PROJ's Mercator is true to scale on the equator, while our class
                // starts with a standard parallel of 45, so 0 must be set.
                p.StandardParallel = 0;
                return QStringLiteral("+proj=merc") + ellipsoid(p, 7);
            },
            cls<TConformalCylinderProjection>(), 180, 85, Millimetre},
        TProjCase {"MercatorTrueScale40",
            [](auto& p) -> QString {
                p.StandardParallel = 40;
                return QStringLiteral("+proj=merc +lat_ts=40") + ellipsoid(p, 3);
            },
            cls<TConformalCylinderProjection>(), 180, 85, Millimetre},
        TProjCase {"MercatorSphere",
            [](auto& p) -> QString {
                // This class reads its surface from the two axes, so the row uses ellipsoid().
                // sphere() would set only SphereRadius.
                p.StandardParallel = 0;
                return QStringLiteral("+proj=merc") + ellipsoid(p, 2);
            },
            cls<TConformalCylinderProjection>(), 180, 85, Millimetre},
        TProjCase {"CylindricalEqualArea", [](auto& p) -> QString { return QStringLiteral("+proj=cea") + sphere(p); },
            cls<TIsoCylinderProjection>(), 180, 90, Millimetre},
        TProjCase {"AuthalicOnTheEquator",
            [](auto& p) -> QString {
                p.StandardParallel = 0;
                // Turns the two axes into one radius: " +a=A +b=B" becomes " +R=A +b=B", and
                // section() keeps what stands before " +b=", leaving " +R=A".
                return QStringLiteral("+proj=cea") + ellipsoid(p, 2).replace("+a=", "+R=").section(" +b=", 0, 0);
            },
            cls<TAuthalicCylinderProjection>(), 180, 90, Millimetre},
        TProjCase {"PlateCarree", [](auto& p) -> QString { return QStringLiteral("+proj=eqc") + sphere(p); },
            cls<TSquareEquidistantCylinderProjection>(), 180, 90, Millimetre},
        TProjCase {"EquidistantTrueScale30",
            [](auto& p) -> QString {
                // The parallel is given twice, to our field and as lat_ts, and the two must stay
                // equal.
                p.StandardParallel = 30;
                return QStringLiteral("+proj=eqc +lat_ts=30")
                    + ellipsoid(p, 2).replace("+a=", "+R=").section(" +b=", 0, 0);
            },
            cls<TEquidistantCylinderProjection>(), 180, 90, Millimetre},
        TProjCase {"CentralCylindrical", [](auto& p) -> QString { return QStringLiteral("+proj=cc") + sphere(p); },
            cls<TWetchCylinderProjection>(), 180, 80, Millimetre},
        TProjCase {"Gall",
            [](auto& p) -> QString {
                // PROJ's gall has its standard parallels fixed at 45 degrees, so ours has to be
                // set to that.
                p.StandardParallel = 45;
                return QStringLiteral("+proj=gall") + sphere(p);
            },
            cls<THollCylinderProjection>(), 180, 90, Millimetre},
        TProjCase {"Sinusoidal", [](auto& p) -> QString { return QStringLiteral("+proj=sinu") + sphere(p); },
            cls<TPointSinusoidalIsometricPseudocylinderProjection>(), 180, 90, Millimetre},
        TProjCase {"Mollweide", [](auto& p) -> QString { return QStringLiteral("+proj=moll") + sphere(p); },
            cls<TPointEllipticIsometricPseudocylinderProjection>(), 180, 90, Millimetre},
        TProjCase {"EckertIV", [](auto& p) -> QString { return QStringLiteral("+proj=eck4") + sphere(p); },
            cls<TEkkertEllipticIsometricPseudocylinderProjection>(), 180, 90, Millimetre},
        TProjCase {"WagnerI", [](auto& p) -> QString { return QStringLiteral("+proj=wag1") + sphere(p); },
            cls<TKavraiSinusoidalIsometricPseudocylinderProjection>(), 180, 90, Millimetre}),
    [](const auto& row) { return std::string(row.param.name); });

// Our names of ellipsoids that PROJ knows under its own.
TEST(ProjctnsEllipsoids, AxesEqualProjsWhereTheNamesMatch)
{
    // PROJ's clrk80 is the modified Clarke 1880 (rf 293.4663), not this table's.
    const QHash<QString, QString> names {
        {QStringLiteral("Номинал. сфера Земли"), QStringLiteral("sphere")},
        {QStringLiteral("Красовского (1940)"), QStringLiteral("krass")},
        {QStringLiteral("WGS 66"), QStringLiteral("WGS66")},
        {QStringLiteral("WGS 72"), QStringLiteral("WGS72")},
        {QStringLiteral("GRS 1980"), QStringLiteral("GRS80")},
        {QStringLiteral("WGS 84"), QStringLiteral("WGS84")},
        {QStringLiteral("SGS 85"), QStringLiteral("SGS85")},
        {QStringLiteral("Междунар. 1909 (Хейфорда)"), QStringLiteral("intl")},
        {QStringLiteral("Новый междунар. 1967"), QStringLiteral("new_intl")},
        {QStringLiteral("Эвереста 1830"), QStringLiteral("evrst30")},
        {QStringLiteral("Эвереста 1956"), QStringLiteral("evrst56")},
        {QStringLiteral("Эвереста 1969"), QStringLiteral("evrst69")},
        {QStringLiteral("Эвереста (Сабах&Саравак)"), QStringLiteral("evrstSS")},
        {QStringLiteral("Модиф. Эвереста"), QStringLiteral("evrst48")},
        {QStringLiteral("Южно-Американский 1969"), QStringLiteral("aust_SA")},
        {QStringLiteral("Бесселя 1841"), QStringLiteral("bessel")},
        {QStringLiteral("Бесселя (Намибия)"), QStringLiteral("bess_nam")},
        {QStringLiteral("Кларка I (1866)"), QStringLiteral("clrk66")},
        {QStringLiteral("Эйри (№1)"), QStringLiteral("airy")},
        {QStringLiteral("Модиф. Эйри 1849"), QStringLiteral("mod_airy")},
        {QStringLiteral("Волбека"), QStringLiteral("walbeck")},
        {QStringLiteral("Хока"), QStringLiteral("hough")},
        {QStringLiteral("Фишера 1960"), QStringLiteral("fschr60")},
        {QStringLiteral("Модиф. Фишера 1960 (Юж.-Аз.)"), QStringLiteral("fschr60m")},
        {QStringLiteral("Фишера 1968"), QStringLiteral("fschr68")},
        {QStringLiteral("Гелмерта"), QStringLiteral("helmert")},
    };
    // PROJ's ellipsoids by id, each as the pair of its semi-major and semi-minor axes in metres.
    QHash<QString, std::pair<double, double>> proj;
    // The list has no count. An entry with a null id ends it.
    for (const PJ_ELLPS* e = proj_list_ellps(); e->id; ++e) {
        // The field is text such as "a=6378137.0", and the part after the equals sign is the
        // number.
        const double a = QString::fromLatin1(e->major).section('=', 1).toDouble();
        const QString ell = QString::fromLatin1(e->ell);
        const double v = ell.section('=', 1).toDouble();
        // The second parameter is either "b=" with the axis itself or "rf=" with the reciprocal
        // flattening, from which b = a (1 - 1/rf). For WGS84, 6378137 (1 - 1/298.257223563) gives
        // 6356752.3142.
        proj.insert(QString::fromLatin1(e->id), {a, ell.startsWith("rf=") ? a * (1 - 1 / v) : v});
    }
    int compared = 0;
    for (int i = 0; i < EllipsoidCount; ++i) {
        const TReferenceEllipsoid& ours = ReferenceEllipsoid(i);
        // Entry 0 is the ellipsoid the user sets, so it is never taken for a named one. Names that
        // have no partner in PROJ are passed over.
        if (i == 0 || !names.contains(ours.Name)) {
            continue;
        }
        SCOPED_TRACE(ours.Name.toStdString());
        // Has to stop the test, because operator[] on the non-const hash would insert a pair of
        // zeros for a missing id.
        ASSERT_TRUE(proj.contains(names[ours.Name]));
        const auto [a, b] = proj[names[ours.Name]];
        EXPECT_NEAR(double(ours.A), a, 1e-3);
        // PROJ gives most semi-minor axes through the flattening; the tables
        // round them differently, by up to two millimetres.
        EXPECT_NEAR(double(ours.B), b, 2e-3);
        ++compared;
    }
    // Catches a table entry that was renamed or removed: it would simply be passed over in the
    // loop and leave the count short.
    EXPECT_EQ(compared, names.size());
}

} // namespace
