/*
 * Converts points between model coordinates and flat map coordinates, and creates, stores,
 * compares and clones the projections that do it. The base class shifts by the offsets; the world
 * classes wrap a one-point formula in degrees and invert it numerically; the matrix classes work
 * with a 3x3 matrix and a cached inverse that must be rebuilt after a change. Constructors read
 * the shared session defaults and property edits write them, so the last values set pass on to the
 * next projection. InitializeProjctns has to fill the registry before LoadProjection can find a
 * class by its stored name. Cloning and comparing go through SaveToStream, so they cover just what
 * that method writes.
 */
#include "sx/geometry/Projctns.h"

#include "sx/base/PrpStrms.h"
#include "sx/geometry/ProjctnsAngles.h"

#include <QBuffer>

#include <algorithm>
#include <cmath>
#include <numbers>

// CheckEllipsoid ends here. The exception type matters: GetNominalScale catches EProjectionError
// and answers 1 for an invalid surface, and an error of another type would pass through it.
void RaiseEllipsoidError()
{
    throw EProjectionError(QStringLiteral("Параметры референц-эллипсоида заданы неверно"));
}

void RaiseSphereError()
{
    throw EProjectionError(QStringLiteral("Параметры референц-сферы заданы неверно"));
}

void RaiseStandardParallelError()
{
    throw EProjectionError(QStringLiteral("Неверное значение стандартной параллели"));
}

// ---------------------------------------------------------------------------
// Session defaults

TProjectionDefaults& ProjectionDefaults()
{
    // Built on first use, so a projection constructed during static initialisation already finds
    // its defaults. The reference is handed out for writing too: KeepProjectionDefault and
    // TRotateProjection change the object in place.
    static TProjectionDefaults defaults;
    return defaults;
}

void ResetProjectionDefaults()
{
    // Assigning over the object keeps its address, so references obtained earlier stay valid and
    // see the fresh values.
    ProjectionDefaults() = TProjectionDefaults();
}

// ---------------------------------------------------------------------------
// TProjection

TProjection::TProjection()
    : OffsetX(ProjectionDefaults().OffsetX)
    , OffsetY(ProjectionDefaults().OffsetY)
{
}

TProjection::~TProjection()
{
    // The twin outlives us when a script still holds it: it answers as a twin
    // without a projection from now on.
    if (ComObject) {
        ComObject->ForgetProjection();
    }
}

const TProjectionClass& TProjection::ClassType() const
{
    return ProjectionClassOf<TProjection>();
}

TProjectionInfo TProjection::GetInfo()
{
    return {QStringLiteral("Проекция"), QString(), -1};
}

// A plain shift: with OffsetX = 500000 a point at X = 10 lands at 500010. The two arrays may be
// the same one, since a point is read in full before its slot is written.
void TProjection::Forward(int count, const TModelPoint* source, TFlatPoint* dest) const
{
    if (OffsetX == 0 && OffsetY == 0) {
        // std::copy does not allow the destination to begin inside the source range, so a call in
        // place must skip it; with zero offsets there is nothing to change anyway.
        if (dest != source) {
            std::copy(source, source + count, dest);
        }
        return;
    }
    for (int i = 0; i < count; ++i) {
        dest[i] = {source[i].X + OffsetX, source[i].Y + OffsetY};
    }
}

// Mirror of Forward: subtracting the same offsets brings a point back, up to rounding.
void TProjection::Inverse(int count, const TFlatPoint* source, TModelPoint* dest) const
{
    if (OffsetX == 0 && OffsetY == 0) {
        if (dest != source) {
            std::copy(source, source + count, dest);
        }
        return;
    }
    for (int i = 0; i < count; ++i) {
        dest[i] = {source[i].X - OffsetX, source[i].Y - OffsetY};
    }
}

namespace {

// A point marked with UndefinedValue has no image and is left out, or the marker itself would
// stretch the rectangle. Y grows upwards here, so Bottom takes the minimum and Top the maximum.
void includePoint(TFlatRect& r, const TFlatPoint& p)
{
    if (p.X == UndefinedValue || p.Y == UndefinedValue) {
        return;
    }
    r.Left = std::min(r.Left, p.X);
    r.Right = std::max(r.Right, p.X);
    r.Bottom = std::min(r.Bottom, p.Y);
    r.Top = std::max(r.Top, p.Y);
}

TFlatRect boundsOf(const QList<TFlatPoint>& points)
{
    // Starting from the empty rectangle means that a list without a single defined point answers
    // EmptyFlatRect.
    TFlatRect r = EmptyFlatRect;
    for (const TFlatPoint& p : points) {
        includePoint(r, p);
    }
    return r;
}

} // namespace

TFlatRect TProjection::outlineRect(const TModelRect& source) const
{
    // The rectangle's outline with 128 steps a side, as the rectangle-shape
    // builder lays it out for a step parameter of 64.
    constexpr int steps = 128;
    // The sides are sampled because a projection may bend them, so that the corners alone would
    // miss a bulge. The step t runs from 0 to 127/128: a side begins at its own corner and stops
    // one step short of the next, which the following side supplies, giving 512 points without a
    // repeated corner.
    QList<TModelPoint> points;
    points.reserve(4 * steps);
    const double w = source.Right - source.Left, h = source.Top - source.Bottom;
    for (int i = 0; i < steps; ++i) {
        const double t = double(i) / steps;
        points.append({source.Left + w * t, source.Top});
        points.append({source.Right, source.Top - h * t});
        points.append({source.Right - w * t, source.Bottom});
        points.append({source.Left, source.Bottom + h * t});
    }
    // Forward writes through a bare pointer and cannot grow the list, so it must already hold as
    // many points as the source.
    QList<TFlatPoint> out(points.size());
    Forward(int(points.size()), points.constData(), out.data());
    return boundsOf(out);
}

// An empty source gives an empty result here. The world and matrix classes differ: they take an
// empty source as a request for their own default area.
TFlatRect TProjection::ForwardRect(const TModelRect& source) const
{
    if (IsDoubleRectEmpty(source)) {
        return EmptyFlatRect;
    }
    return outlineRect(source);
}

void TProjection::DrawPreview(QPainter&, const QRect&) const
{
}

// The keys and the default 0 pair with those in LoadFromStream; change them in both places, or a
// stored offset reads back as another value.
void TProjection::SaveToStream(TPropertyStream& ps) const
{
    // The offsets are a layer's false easting and northing: a document keeps them.
    ps.WriteFloatDef(QStringLiteral("OffsetX"), OffsetX, 0);
    ps.WriteFloatDef(QStringLiteral("OffsetY"), OffsetY, 0);
}

// Replaces the offsets that the constructor took from the session defaults; the fallback is 0, not
// the session's value, so a document does not depend on what was edited before it was opened.
void TProjection::LoadFromStream(TPropertyStream& ps)
{
    OffsetX = ps.ReadFloat(QStringLiteral("OffsetX"), 0);
    OffsetY = ps.ReadFloat(QStringLiteral("OffsetY"), 0);
}

// The base class ignores properties altogether and leaves the session defaults alone; the world
// and matrix classes call KeepProjectionDefault from their overrides.
void TProjection::ApplyProperty(int, double)
{
}

// Records an edited property so that projections constructed later start from it. Latitudes,
// longitudes and ppRotation arrive in radians and are kept in degrees: Pi / 4 becomes 45. An id
// without a case is ignored, among them ppEllipsoidType and ppSphereType, for which
// TWorldProjection::ApplyProperty sets the defaults itself.
void KeepProjectionDefault(int id, double value)
{
    TProjectionDefaults& d = ProjectionDefaults();
    const double degrees = value * 180 / Pi;
    switch (id) {
    case ppEllipsoidA:
        d.EllipsoidA = value;
        break;
    case ppEllipsoidB:
        d.EllipsoidB = value;
        break;
    case ppSphereRadius:
        d.SphereRadius = value;
        break;
    case ppCentralMeridian:
        d.CentralMeridian = degrees;
        break;
    case ppLeftMeridian:
        d.LeftMeridian = degrees;
        break;
    case ppRightMeridian:
        d.RightMeridian = degrees;
        break;
    case ppScaleFactor:
        d.ScaleFactor = value;
        break;
    case ppRotation:
        d.Rotation = degrees;
        break;
    case ppStandardParallel:
        d.StandardParallel = degrees;
        break;
    case ppStandardParallel1:
        d.StandardParallel1 = degrees;
        break;
    case ppStandardParallel2:
        d.StandardParallel2 = degrees;
        break;
    case ppK1:
        d.K1 = value;
        break;
    case ppK2:
        d.K2 = value;
        break;
    case ppFrontPoint:
        d.FrontPoint = value;
        break;
    case ppBackPoint:
        d.BackPoint = value;
        break;
    case ppPolarRadius:
        d.PolarRadius = value;
        break;
    case ppOffsetX:
        d.OffsetX = value;
        break;
    case ppOffsetY:
        d.OffsetY = value;
        break;
    case ppP11:
        d.P11 = value;
        break;
    case ppP12:
        d.P12 = value;
        break;
    case ppP21:
        d.P21 = value;
        break;
    case ppP22:
        d.P22 = value;
        break;
    case ppP31:
        d.P31 = value;
        break;
    case ppP32:
        d.P32 = value;
        break;
    case ppP33:
        d.P33 = value;
        break;
    // Kept in radians, unlike the angles above: TRotateProjection passes this value straight to
    // cos and sin.
    case ppRotateAngle:
        d.RotateAngle = value;
        break;
    case ppRowless:
        d.RowlessValue = value;
        break;
    case ppPerspectiveDistance:
        d.PerspectiveDistance = value;
        break;
    case ppPoleLatitude:
        d.PoleLatitude = degrees;
        break;
    case ppPoleLongitude:
        d.PoleLongitude = degrees;
        break;
    case ppAnamorphousInterpolate:
        d.AnamorphousInterpolate = value != 0;
        break;
    case ppAnamorphousLeft:
        d.AnamorphousLeft = value;
        break;
    case ppAnamorphousRight:
        d.AnamorphousRight = value;
        break;
    case ppAnamorphousBottom:
        d.AnamorphousBottom = value;
        break;
    case ppAnamorphousTop:
        d.AnamorphousTop = value;
        break;
    case ppAnamorphousCellsAcross:
        // The fraction is dropped first and the whole number is then cut to 16 bits, so 12.9 is
        // kept as 12.
        d.AnamorphousCellsAcross = std::int16_t(std::int32_t(value));
        break;
    case ppAnamorphousCellsDown:
        d.AnamorphousCellsDown = std::int16_t(std::int32_t(value));
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// Registry

namespace {

// Holds addresses, not copies: a registered class object has to live as long as the registry is
// used. The order of the list is the order of registration.
QList<const TProjectionClass*>& classList()
{
    static QList<const TProjectionClass*> list;
    return list;
}

} // namespace

// The order in which InitializeProjctns registers the classes. An entry must equal the class's
// ClassName() exactly: a name with no matching class is passed over, and a class whose name is
// absent here is not registered by that function, even if its family offers it.
const QList<QString>& ProjectionClassOrder()
{
    static const QList<QString> order {QStringLiteral("TAffineProjection"), QStringLiteral("TRotateProjection"),
        QStringLiteral("TCassiniCylinderProjection"), QStringLiteral("TTransverseCylinderProjection"),
        QStringLiteral("TGaussKrugerProjection"), QStringLiteral("TWideGaussKrugerProjection"),
        QStringLiteral("TUTMProjection"), QStringLiteral("TConformalCylinderProjection"),
        QStringLiteral("TAuthalicCylinderProjection"), QStringLiteral("TIsoCylinderProjection"),
        QStringLiteral("TEquidistantCylinderProjection"), QStringLiteral("TSquareEquidistantCylinderProjection"),
        QStringLiteral("TUrmaevCylinderProjection"), QStringLiteral("TWetchCylinderProjection"),
        QStringLiteral("TBrownCylinderProjection"), QStringLiteral("THollCylinderProjection"),
        QStringLiteral("TComboPerspectiveCylinderProjection"),
        QStringLiteral("TPointSinusoidalIsometricPseudocylinderProjection"),
        QStringLiteral("TLineSinusoidalIsometricPseudocylinderProjection"),
        QStringLiteral("TKavraiSinusoidalIsometricPseudocylinderProjection"),
        QStringLiteral("TPointEllipticIsometricPseudocylinderProjection"),
        QStringLiteral("TLineEllipticIsometricPseudocylinderProjection"),
        QStringLiteral("TEkkertEllipticIsometricPseudocylinderProjection"),
        QStringLiteral("THoyovekIsometricPseudocylinderProjection"),
        QStringLiteral("TComboIsometricPseudocylinderProjection"),
        QStringLiteral("TCombo1IsometricPseudocylinderProjection"),
        QStringLiteral("TCombo2IsometricPseudocylinderProjection"),
        QStringLiteral("TKavraiEllipticPseudocylinderProjection"), QStringLiteral("TGinzburgPseudocylinderProjection"),
        QStringLiteral("TUrmaevSinusoidalPseudocylinderProjection"), QStringLiteral("TUrmaevPseudocylinderProjection"),
        QStringLiteral("TMichailovPseudocylinderProjection"), QStringLiteral("TTrapezoidPseudocylinderProjection"),
        QStringLiteral("TConformalConicProjection"), QStringLiteral("TLambertConformalConicProjection"),
        QStringLiteral("TConeConformalConicProjection"), QStringLiteral("TEquidistortionConformalConicProjection"),
        QStringLiteral("TEquidistortion1ConformalConicProjection"),
        QStringLiteral("TEquidistortion2ConformalConicProjection"),
        QStringLiteral("TEquidistortion2RectConformalConicProjection"),
        QStringLiteral("TEquidistortion2OvalConformalConicProjection"),
        QStringLiteral("TEquidistortion2RhombConformalConicProjection"),
        QStringLiteral("TEquidistortion2MinConformalConicProjection"), QStringLiteral("TAuthalicConicProjection"),
        QStringLiteral("TAuthalic1ConicProjection"), QStringLiteral("TAuthalic2ConicProjection"),
        QStringLiteral("TAuthalic3ConicProjection"), QStringLiteral("TEquidistantConicProjection"),
        QStringLiteral("TEquidistant1ConicProjection"), QStringLiteral("TEquidistant2ConicProjection"),
        QStringLiteral("TEquidistant3ConicProjection"), QStringLiteral("TEquidistant4ConicProjection"),
        QStringLiteral("TEquidistant5ConicProjection"), QStringLiteral("TPerspectiveConicProjection"),
        QStringLiteral("TBonnPseudoconicProjection"), QStringLiteral("THeartPseudoconicProjection"),
        QStringLiteral("TLagrangePolyconicProjection"), QStringLiteral("TSimplePolyconicProjection"),
        QStringLiteral("TModifiedPolyconicProjection"), QStringLiteral("TAuthalicPolyconicProjection"),
        QStringLiteral("TOrthogonalPolyconicProjection"), QStringLiteral("TAzimuthalProjection"),
        QStringLiteral("TAzimuthal1Projection"), QStringLiteral("TPoleConformalAzimuthalProjection"),
        QStringLiteral("TOvalConformalAzimuthalProjection"), QStringLiteral("TEllipsoidConformalAzimuthalProjection"),
        QStringLiteral("TSphereConformalAzimuthalProjection"), QStringLiteral("TAuthalicAzimuthalProjection"),
        QStringLiteral("TAuthalic1AzimuthalProjection"), QStringLiteral("TGnomonicAzimuthalProjection"),
        QStringLiteral("TStereographicAzimuthalProjection"), QStringLiteral("TOrthographicAzimuthalProjection"),
        QStringLiteral("TLairAzimuthalProjection"), QStringLiteral("TVihelPseudoazimuthalProjection"),
        QStringLiteral("TGinzburgPseudoazimuthalProjection"), QStringLiteral("TGinzburg1PseudoazimuthalProjection"),
        QStringLiteral("TAnamorphousProjection")};
    return order;
}

void RegisterProjectionClass(const TProjectionClass& cls)
{
    // Compares addresses, so registering the same class object twice leaves one entry in its first
    // position.
    if (!classList().contains(&cls)) {
        classList().append(&cls);
    }
}

void RegisterProjectionClasses(std::initializer_list<const TProjectionClass*> classes)
{
    for (const TProjectionClass* cls : classes) {
        RegisterProjectionClass(*cls);
    }
}

const QList<const TProjectionClass*>& RegisteredProjectionClasses()
{
    return classList();
}

// Exact, case-sensitive search in registration order; the first match wins and an unknown name
// gives nullptr, which LoadProjection passes on as no projection.
const TProjectionClass* FindProjectionClass(const QString& name)
{
    for (const TProjectionClass* cls : classList()) {
        if (cls->ClassName() == name) {
            return cls;
        }
    }
    return nullptr;
}

void InitializeProjctns()
{
    // A filled registry means the work is done, so repeated calls cost nothing. It also means this
    // must run before a class is registered singly: with one entry present it would return here
    // and leave the families out.
    if (!classList().isEmpty()) {
        return;
    }
    // Families built so far; each new family adds its function here.
    QList<const TProjectionClass*> built;
    // The order in which the families are joined does not show in the registry, because the loop
    // below walks ProjectionClassOrder and picks from this list by name.
    built << MatrixProjectionClasses() << CylindricProjectionClasses() << PseudocylindricProjectionClasses();
    built << ConicProjectionClasses() << PolyconicProjectionClasses() << AzimuthalProjectionClasses();
    for (const QString& name : ProjectionClassOrder()) {
        const auto it = std::find_if(
            built.cbegin(), built.cend(), [&](const TProjectionClass* cls) { return cls->ClassName() == name; });
        if (it != built.cend()) {
            RegisterProjectionClass(**it);
        }
    }
    ProjectionPropertyId(ppSphereGroup);
}

namespace {

// The bytes SaveToStream produces, written to memory. SameProjection compares these instead of
// fields, so a class that saves a new parameter is compared by it without further code.
QByteArray storedImage(const TProjection& p)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    {
        // The inner block destroys the property stream before the buffer is read, so whatever the
        // stream still writes when it closes is part of the result.
        auto ps = OpenPropertyStreamOnStream(buffer, QString(), false, DefaultPropertyStreamClass());
        p.SaveToStream(*ps);
    }
    return buffer.data();
}

} // namespace

// Two null pointers are the same projection, one null is not. Classes are compared by the address
// of their class object, then the stored forms byte by byte. A difference that is not stored does
// not count: two sphere-based projections that differ in EllipsoidA alone are the same, since
// SaveToStream writes the sphere's radius for them.
bool SameProjection(const TProjection* a, const TProjection* b)
{
    if (a == b) {
        return true;
    }
    if (!a || !b || &a->ClassType() != &b->ClassType()) {
        return false;
    }
    return storedImage(*a) == storedImage(*b);
}

// Copies by saving and loading, so a class needs no copy code of its own. A field that
// SaveToStream leaves out holds in the copy whatever Create and LoadFromStream gave it, not the
// original's value.
std::unique_ptr<TProjection> CloneProjection(const TProjection* p)
{
    if (!p) {
        return nullptr;
    }
    auto copy = p->ClassType().Create();
    auto ps = CreateMemoryPropertyStream(QString(), DefaultPropertyStreamClass());
    p->SaveToStream(*ps);
    // Writing has left the stream at its end; without going back to the start, LoadFromStream
    // would not read what was just saved.
    ps->Reset();
    copy->LoadFromStream(*ps);
    return copy;
}

// A null projection stands for the identity, so callers need no test of their own. Errors thrown
// by Forward pass through, and a point without an image comes back as the class marks it.
TFlatPoint ProjectPoint(const TProjection* projection, const TModelPoint& source)
{
    TFlatPoint dest = source;
    if (projection) {
        projection->Forward(1, &source, &dest);
    }
    return dest;
}

TModelPoint UnprojectPoint(const TProjection* projection, const TFlatPoint& source)
{
    TModelPoint dest = source;
    if (projection) {
        projection->Inverse(1, &source, &dest);
    }
    return dest;
}

QString GetName(const TProjectionClass& cls)
{
    return cls.GetInfo().Name;
}

QString GetDescription(const TProjectionClass& cls)
{
    return cls.GetInfo().Description;
}

int GetNumber(const TProjectionClass& cls)
{
    return cls.GetInfo().Number;
}

// The geometric mean of the two axis scales, which is the scale whose square gives the local
// change of area: 2 along X and 8 along Y give 4. The absolute value covers a mirrored axis, whose
// negative scale would otherwise put a negative number under the root.
double GetLocalMeanScale(const TProjection& projection, const TModelPoint& point)
{
    return std::sqrt(std::abs(projection.GetLocalScaleX(point) * projection.GetLocalScaleY(point)));
}

// Keeps the pointer and not a clone, so the projection must stay alive as long as Convert is
// called. With null, Convert passes points on unchanged.
TCProjectionProjectConvertor::TCProjectionProjectConvertor(const TProjection* projection)
    : m_projection(projection)
{
}

void TCProjectionProjectConvertor::Convert(const TDoublePoint& Src, TDoublePoint& Dst)
{
    Dst = ProjectPoint(m_projection, Src);
}

// The class name goes outside the section because LoadProjection must know it, and create the
// object, before it can read the parameters. A null projection writes neither the name nor the
// section.
void SaveProjection(TPropertyStream& ps, const QString& nameKey, const TProjection* projection)
{
    if (!projection) {
        return;
    }
    ps.WriteString(nameKey, projection->ClassName(), QString());
    ps.BeginSection(QStringLiteral("Projection"));
    projection->SaveToStream(ps);
    ps.CloseSection();
}

// An unknown name gives nullptr and leaves the parameters unread. A known name without its section
// gives a projection as its constructor made it, with the session defaults in it.
std::unique_ptr<TProjection> LoadProjection(TPropertyStream& ps, const QString& nameKey)
{
    const TProjectionClass* cls = FindProjectionClass(ps.ReadString(nameKey, QString()));
    if (!cls) {
        return nullptr;
    }
    auto projection = cls->Create();
    if (ps.OpenSection(QStringLiteral("Projection"))) {
        projection->LoadFromStream(ps);
        ps.CloseSection();
    }
    return projection;
}

// ---------------------------------------------------------------------------
// Reference surfaces

const TReferenceEllipsoid& ReferenceEllipsoid(int index)
{
    // Entry 0, the user's ellipsoid, starts as Krasovsky's.
    static const TReferenceEllipsoid table[EllipsoidCount] = {
        {6378245, 6356863.0188L, QStringLiteral("Задаваемый эллипсоид"), QString()},
        {6371000, 6371000, QStringLiteral("Сфера 1940"), QString()},
        {6370997, 6370997, QStringLiteral("Номинал. сфера Земли"), QString()},
        {6378245, 6356863.0188L, QStringLiteral("Красовского (1940)"),
            QStringLiteral("Россия, СНГ, Восточная Европа, Антарктида")},
        {6378145, 6356759.769356L, QStringLiteral("WGS 66"), QString()},
        {6378135, 6356750.519915L, QStringLiteral("WGS 72"), QString()},
        {6378137, 6356752.31414L, QStringLiteral("GRS 1980"),
            QStringLiteral("Аляска, Ц. Америка, Мексика, США, Канада")},
        {6378137, 6356752.314245L, QStringLiteral("WGS 84"), QString()},
        {6378136, 6356751.3016L, QStringLiteral("SGS 85"), QString()},
        {6378136, 6356751, QStringLiteral("П390"), QStringLiteral("Россия")},
        {6378388, 6356911.94613L, QStringLiteral("Междунар. 1909 (Хейфорда)"),
            QStringLiteral("Европа, Азия, Ю. Америка, Антарктида")},
        {6378157.5L, 6356772.2L, QStringLiteral("Новый междунар. 1967"), QString()},
        {6377276.3452L, 6356075.4133L, QStringLiteral("Эвереста 1830"),
            QStringLiteral("Индия, Пакистан, Непал, Шри-Ланка")},
        {6377301.243L, 6356100.2284L, QStringLiteral("Эвереста 1956"), QStringLiteral("Индия, Непал")},
        {6378160, 6356774.719L, QStringLiteral("Австрал-ий Эвереста 1956"), QStringLiteral("Австралия")},
        {6377295.664L, 6356094.6679L, QStringLiteral("Эвереста 1969"), QString()},
        {6377298.556L, 6356097.5503L, QStringLiteral("Эвереста (Сабах&Саравак)"), QString()},
        {6377304.063L, 6356103.039L, QStringLiteral("Модиф. Эвереста"), QString()},
        {6378160, 6356774.7192L, QStringLiteral("Южно-Американский 1969"), QStringLiteral("Южная Америка")},
        {6377397.155L, 6356078.96284L, QStringLiteral("Бесселя 1841"), QStringLiteral("Европа, Азия")},
        {6377483.865L, 6356165.383L, QStringLiteral("Бесселя (Намибия)"), QStringLiteral("Намибия")},
        {6378249.145L, 6356514.86955L, QStringLiteral("Кларка II (1880)"),
            QStringLiteral("Африка, Барбадос, Израль, Йордан, Иран, Ямайка")},
        {6378206.4L, 6356583.8L, QStringLiteral("Кларка I (1866)"), QStringLiteral("С. и Ц. Америка")},
        {6377491, 6356185, QStringLiteral("Эйри 1830"), QStringLiteral("Великобритания, Ирландия")},
        {6377563.396L, 6356256.91L, QStringLiteral("Эйри (№1)"), QStringLiteral("Великобритания")},
        {6377340.199L, 6356034, QStringLiteral("Модиф. Эйри (№2)"), QStringLiteral("Ирландия")},
        {6377340.189L, 6356034.4479L, QStringLiteral("Модиф. Эйри 1849"), QStringLiteral("Ирландия")},
        {6377341.89L, 6356036.143L, QStringLiteral("Модиф. Эйри"), QStringLiteral("Ирландия")},
        {6376896, 6355834.8467L, QStringLiteral("Волбека"), QString()},
        {6378270, 6356794.343479L, QStringLiteral("Хока"), QString()},
        {6378166, 6356784.283666L, QStringLiteral("Меркьюри 1960"), QString()},
        {6378166, 6356784.2836L, QStringLiteral("Фишера 1960"), QString()},
        {6378155, 6356773.3205L, QStringLiteral("Модиф. Фишера 1960 (Юж.-Аз.)"), QStringLiteral("Южная Азия")},
        {6378150, 6356768.3372L, QStringLiteral("Фишера 1968"), QString()},
        {6378150, 6356768.337303L, QStringLiteral("Модиф. Меркьюри 1960"), QString()},
        {6378200, 6356818.169628L, QStringLiteral("Гелмерта"), QString()},
    };
    // An index outside the table is moved to the nearest end, so -1 answers entry 0. A row holds
    // the larger semi-axis, the smaller one, the name and the regions of use.
    return table[std::clamp(index, 0, EllipsoidCount - 1)];
}

// Entry 0 is the freely set sphere and merely starts with this radius. FindSphereIndex therefore
// searches from 1 and answers 0 when no listed radius fits. The index is clamped as in
// ReferenceEllipsoid.
const TReferenceSphere& ReferenceSphere(int index)
{
    static const TReferenceSphere table[SphereCount] = {
        {6378245, QStringLiteral("Задаваемая сфера")},
        {6371000, QStringLiteral("Сфера 1940")},
        {6370997, QStringLiteral("Номинал. сфера Земли")},
    };
    return table[std::clamp(index, 0, SphereCount - 1)];
}

// ---------------------------------------------------------------------------
// Geodetic helpers

double EccentricitySquared(double b, double a)
{
    // The helpers in this group take b, the smaller semi-axis, before a. For WGS 84, b / a is
    // about 0.9966472 and the result about 0.0066944; for a sphere it is 0. Swapped axes make it
    // negative, and Eccentricity then answers NaN.
    const double r = b / a;
    return 1 - r * r;
}

double Eccentricity(double b, double a)
{
    return std::sqrt(EccentricitySquared(b, a));
}

// Radius of curvature across the meridian at latitude phi, in degrees: a at the equator, growing
// to a * a / b at the poles.
double PrimeVerticalRadius(double phi, double b, double a)
{
    const double s = std::sin(phi * DegToRad);
    return a / std::sqrt(1 - EccentricitySquared(b, a) * s * s);
}

// Distance from the axis of rotation, hence the radius of the circle of latitude: a at the
// equator, shrinking to 0, up to rounding, at the poles.
double ParallelRadius(double phi, double b, double a)
{
    return PrimeVerticalRadius(phi, b, a) * std::cos(phi * DegToRad);
}

// The quantity whose natural logarithm is the isometric latitude used by conformal projections. It
// is 1 at the equator, falls towards 0 at the south pole and grows without bound towards the north
// one. On a sphere the second factor is 1, so 30 degrees gives tan 60 = 1.732.
double IsometricFactor(double phi, double b, double a)
{
    const double e = Eccentricity(b, a);
    const double f = phi * DegToRad, s = std::sin(f);
    return std::tan(Pi / 4 + f / 2) * std::pow((1 - e * s) / (1 + e * s), e / 2);
}

// Area between the equator and latitude phi for one radian of longitude, negative in the south. On
// a sphere it is R * R * sin phi, so 30 degrees gives half of R squared. The ellipsoid adds a
// series in the squared eccentricity; the first term left out is about 1e-9 of the whole for the
// Earth.
double ZoneAreaFactor(double phi, double b, double a)
{
    const double e2 = EccentricitySquared(b, a);
    const double s = std::sin(phi * DegToRad), s2 = s * s;
    return b * b * s * (1 + s2 * (2.0 / 3 * e2 + s2 * (3.0 / 5 * e2 * e2 + s2 * 4.0 / 7 * e2 * e2 * e2)));
}

namespace {

// Helmert's series of the meridian arc, coefficients to n^4.
struct TMeridianSeries
{
    // Factors of the latitude itself and of the sines of 2, 4 and 6 times it. They depend on the
    // axes alone, so one object serves many latitudes.
    double k0, k2, k4, k6;

    TMeridianSeries(double b, double a)
    {
        // For a sphere n is 0, which leaves k0 = a and the other factors 0, so the arc becomes a *
        // phi. The sine of 8 times the latitude is left out; for the Earth it would add about 0.03
        // mm at most.
        const double n = (a - b) / (a + b), n2 = n * n, n3 = n2 * n, n4 = n3 * n;
        const double f = a / (1 + n);
        k0 = f * (1 + n2 / 4 + n4 / 64);
        k2 = -f * 1.5 * (n - n3 / 8);
        k4 = f * 15.0 / 16 * (n2 - n4 / 4);
        k6 = -f * 35.0 / 48 * n3;
    }

    // From the sine and cosine of the latitude, without further trigonometry.
    double arc(double phi, double s, double c) const
    {
        // Multiple angles follow from the addition formulas, the last as sin(4x + 2x). That is why
        // s and c must be the sine and cosine of the very phi passed in, and phi must be in
        // radians.
        const double s2 = 2 * s * c, c2 = c * c - s * s;
        const double s4 = 2 * s2 * c2, c4 = c2 * c2 - s2 * s2;
        const double s6 = s4 * c2 + c4 * s2;
        return k0 * phi + k2 * s2 + k4 * s4 + k6 * s6;
    }
};

} // namespace

// Length of the meridian from the equator to phi in degrees, negative in the south: on a sphere of
// radius 6371000, 90 degrees gives about 10007543. The series is built anew on each call.
double MeridianArc(double phi, double b, double a)
{
    const double f = phi * DegToRad;
    return TMeridianSeries(b, a).arc(f, std::sin(f), std::cos(f));
}

// Takes degrees and returns radians: z is the angular distance from the pole (lambda0, phi0), and
// a the azimuth there, from north towards east, within -Pi to Pi. With k = 0 and the pole at (0,
// 0), the point at longitude 30 on the equator gives z = Pi / 6 and a = Pi / 2.
void ObliquePolarCoordinates(double lambda, double phi, double lambda0, double phi0, double k, double& z, double& a)
{
    const double dl = (lambda - lambda0) * DegToRad;
    const double s = std::sin(phi * DegToRad), c = std::cos(phi * DegToRad);
    const double s0 = std::sin(phi0 * DegToRad), c0 = std::cos(phi0 * DegToRad);
    // Scales the corrections below together with k, so that k = 0, or a point on the pole's own
    // parallel, leaves the plain spherical formulas t1, t2 and t3.
    const double d = s - s0;
    const double t1 = s * c0 - c * s0 * std::cos(dl);
    const double t2 = c * std::sin(dl);
    const double t3 = s * s0 + c * c0 * std::cos(dl);
    const double x = t1 + k * d * (s * t1 - c0);
    const double y = t2 * (1 + k * d * s);
    // Rounding can carry this cosine just past 1 for a point at the pole or opposite it, and acos
    // would then answer NaN.
    const double zz = std::clamp(t3 + k * d * (s * t3 - s0), -1.0, 1.0);
    z = std::acos(zz);
    const double r = std::sqrt(1 - zz * zz);
    // At the pole and at the point opposite it, r vanishes and no azimuth is defined; 0 is the
    // agreed answer, and the divisions by r are not reached.
    a = std::abs(r) <= 1e-12 ? 0 : std::atan2(y / r, x / r);
}

// Returns the u for which u + sin u = k. For example k = Pi / 2 + 1 gives u = Pi / 2. A k outside
// -Pi to Pi is first moved to the nearer end.
double SolveAngleSine(double k)
{
    // f(u) = u + sin u rises on [-pi, pi] with f' = 0 only at the ends, where
    // plain Newton crawls: keep a bracket and bisect when a step leaves it.
    k = std::clamp(k, -Pi, Pi);
    // At the ends u = k solves the equation exactly, and the derivative 1 + cos u is 0 there, so
    // no Newton step could be taken.
    if (std::abs(k) == Pi) {
        return k;
    }
    double lo = -Pi, hi = Pi;
    // Start: the inverse series near 0, the cube-root form near the ends.
    const double rest = Pi - std::abs(k);
    // Near 0 the sum is about 2u, hence k / 2. Near Pi, with u = Pi - e, it is about Pi - e^3 / 6,
    // hence the cube root: k = Pi - 0.001 gives e = 0.182 and a start of 2.960. copysign carries
    // this over to negative k.
    double u = rest < 0.5 ? std::copysign(Pi - std::cbrt(6 * rest), k) : k / 2;
    for (int i = 0; i < 100; ++i) {
        const double f = u + std::sin(u) - k;
        if (f == 0) {
            break;
        }
        (f > 0 ? hi : lo) = u;
        // The line above has just moved the bound on u's side, so the root still lies between lo
        // and hi, and halving the bracket is available whenever a Newton step cannot be used.
        const double d = 1 + std::cos(u);
        double next = d > 0 ? u - f / d : (lo + hi) / 2;
        // Written as a negation so that a NaN step, for which both comparisons are false, also
        // falls back to bisection.
        if (!(next > lo && next < hi)) {
            next = (lo + hi) / 2;
        }
        if (std::abs(next - u) <= 1e-15 * (1 + std::abs(u))) {
            u = next;
            break;
        }
        u = next;
    }
    return u;
}

// ---------------------------------------------------------------------------
// TWorldProjection

TWorldProjection::TWorldProjection()
{
    // The values are copied, so a later change of the defaults does not reach existing
    // projections. The offsets were already taken by the TProjection constructor.
    const TProjectionDefaults& d = ProjectionDefaults();
    EllipsoidA = d.EllipsoidA;
    EllipsoidB = d.EllipsoidB;
    SphereRadius = d.SphereRadius;
    PolarRadius = d.PolarRadius;
    StandardParallel = d.StandardParallel;
    StandardParallel1 = d.StandardParallel1;
    StandardParallel2 = d.StandardParallel2;
    CentralMeridian = d.CentralMeridian;
    ScaleFactor = d.ScaleFactor;
    K1 = d.K1;
    K2 = d.K2;
    PoleLatitude = d.PoleLatitude;
    PoleLongitude = d.PoleLongitude;
}

QString TWorldProjection::GetGroupCaption()
{
    return QStringLiteral("проекция карты мира");
}

QString TWorldProjection::GetTypeCaption()
{
    return QStringLiteral("нестандартная");
}

QString TWorldProjection::GetCharacterCaption()
{
    return QStringLiteral("произвольная");
}

// The rule is A >= B > 0. Equal axes pass, so a sphere may be given as an ellipsoid; the square
// root in Eccentricity relies on the order of the two.
void TWorldProjection::CheckEllipsoid() const
{
    if (EllipsoidA < EllipsoidB || EllipsoidB <= 0) {
        RaiseEllipsoidError();
    }
}

void TWorldProjection::CheckSphere() const
{
    if (SphereRadius <= 0) {
        RaiseSphereError();
    }
}

// Checks just the surface the class computes with, so a bad radius left in an ellipsoid-based
// projection raises nothing.
void TWorldProjection::CheckSurface() const
{
    if (IsSphere) {
        CheckSphere();
    } else {
        CheckEllipsoid();
    }
}

namespace {

bool sameExtended(Extended a, Extended b)
{
    // A relative tolerance: near 6378137 it allows about 6e-10 m. WGS 84 and GRS 1980, whose
    // smaller axes differ by about 0.1 mm, are therefore told apart.
    return std::abs(a - b) <= 1e-16L * std::max(std::abs(a), std::abs(b));
}

} // namespace

// Starts at 1 because entry 0, the user's ellipsoid, has the same axes as Krasovsky's and would
// hide that entry. Both axes must match; -1 means no listed ellipsoid.
int TWorldProjection::FindEllipsoidIndex() const
{
    for (int i = 1; i < EllipsoidCount; ++i) {
        const TReferenceEllipsoid& e = ReferenceEllipsoid(i);
        if (sameExtended(e.A, EllipsoidA) && sameExtended(e.B, EllipsoidB)) {
            return i;
        }
    }
    return -1;
}

int TWorldProjection::FindSphereIndex() const
{
    for (int i = 1; i < SphereCount; ++i) {
        if (sameExtended(ReferenceSphere(i).Radius, SphereRadius)) {
            return i;
        }
    }
    return 0;
}

// The formula step that forwardOne calls: degrees in, flat coordinates without the offsets out. An
// infinite or NaN result, or UndefinedValue in X, tells forwardOne that the point has no image.
// This version passes longitude and latitude through.
TFlatPoint TWorldProjection::projectOne(double lon, double lat) const
{
    return {lon, lat};
}

void TWorldProjection::Forward(int count, const TModelPoint* source, TFlatPoint* dest) const
{
    // Checked once, before a point is written, so an invalid surface throws and leaves dest as it
    // was. A single point without an image does not throw; it becomes UndefinedPoint and the rest
    // go on.
    CheckSurface();
    for (int i = 0; i < count; ++i) {
        dest[i] = forwardOne(source[i].X, source[i].Y);
    }
}

TFlatPoint TWorldProjection::forwardOne(double lon, double lat) const
{
    const TFlatPoint p = projectOne(lon, lat);
    // Tested before the offsets are added: a shifted marker would no longer compare equal to
    // UndefinedValue, and callers would take it for a real point.
    if (!std::isfinite(p.X) || !std::isfinite(p.Y) || p.X == UndefinedValue) {
        return UndefinedPoint;
    }
    return {p.X + OffsetX, p.Y + OffsetY};
}

namespace {

bool isUndefined(const TFlatPoint& p)
{
    return p.X == UndefinedValue || p.Y == UndefinedValue;
}

} // namespace

// Searches for the longitude and latitude whose forwardOne image is the target, so a class that
// supplies projectOne needs no inverse formula. The offsets are part of that image, and the target
// is taken with them included.
TModelPoint TWorldProjection::inverseOne(const TFlatPoint& target) const
{
    // The first estimate is the shared secant iteration, which moves
    // longitude and latitude separately; Newton's method on the class's own
    // Forward then settles the point to full precision, and answers the
    // undefined point when no point maps onto the target.
    auto f = [&](double lon, double lat) { return forwardOne(lon, lat); };
    const double lon0 = inverseCentre();
    double lon = lon0, lat = 0;
    {
        const TFlatPoint c = f(lon0, 0);
        if (!isUndefined(c)) {
            double l = c.X < target.X ? 0.1 : -0.1, p = c.Y < target.Y ? 0.1 : -0.1;
            for (int n = 0; n <= 100; ++n) {
                // p1 and p2 share the latitude p, so their X values show the effect of longitude;
                // p1 and p3 share the longitude l, so their Y values show the effect of latitude.
                const TFlatPoint p1 = f(l, p), p2 = f(lon0, p), p3 = f(l, 0);
                if (isUndefined(p1) || isUndefined(p2) || isUndefined(p3)) {
                    break;
                }
                // A straight line through the values at lon0 and at l: with lon0 = 0, l = 10 and X
                // values 0 and 1000, a target X of 1500 gives 15. Where the two values are equal
                // the line has no slope, and the old estimate stays.
                double nl = p1.X != p2.X ? lon0 + (l - lon0) * (target.X - p2.X) / (p1.X - p2.X) : l;
                double np = p1.Y != p3.Y ? p * (target.Y - p3.Y) / (p1.Y - p3.Y) : p;
                if (!std::isfinite(nl) || !std::isfinite(np)) {
                    break;
                }
                // The straight line can overshoot the globe, where the class's formula need not
                // make sense.
                nl = std::clamp(nl, -180.0, 180.0);
                np = std::clamp(np, -90.0, 90.0);
                const double d = (nl - l) * (nl - l) + (np - p) * (np - p);
                l = nl;
                p = np;
                // Taken over at each round, so that leaving the loop early on an undefined point
                // still keeps the last usable estimate.
                lon = l;
                lat = p;
                // d is the square of the step in degrees, so the loop ends once a step is below
                // 0.0001 degree; Newton's method does the rest.
                if (d < 1e-8) {
                    break;
                }
            }
        }
    }
    // Settle as far as the arithmetic allows, then judge: a point whose image
    // stays farther from the target than the looser bound has no inverse.
    const double scale = std::max<double>(IsSphere ? SphereRadius : EllipsoidA, 1.0) + std::abs(target.X - OffsetX)
        + std::abs(target.Y - OffsetY);
    // Both bounds grow with the size of the surface and the target's distance from the origin: on
    // a sphere of radius 6371000, a target near the origin is accepted within about 0.6 mm. The
    // offsets are subtracted from that distance so that a large false easting does not loosen the
    // bounds.
    const double settled = 1e-15 * scale, accepted = 1e-10 * scale;
    // False means the point has no image, and rx and ry then keep their former values.
    auto residual = [&](double l, double p, double& rx, double& ry) {
        const TFlatPoint q = f(l, p);
        if (isUndefined(q)) {
            return false;
        }
        rx = q.X - target.X;
        ry = q.Y - target.Y;
        return true;
    };
    // Newton from one start; true when it lands within the accepted bound.
    auto settle = [&](double& lon, double& lat) {
        // Inside this lambda lon and lat are its own reference parameters and hide the secant
        // estimate of the same names.
        double rx, ry;
        if (!residual(lon, lat, rx, ry)) {
            return false;
        }
        // rx and ry belong to the current lon and lat throughout the loop: they are replaced
        // together, and solely when a step is taken.
        for (int n = 0; n < 60 && std::hypot(rx, ry) > settled; ++n) {
            // The Jacobian by differences, one-sided where the other side is outside.
            constexpr double h = 1e-6;
            auto derivative = [&](double dl, double dp, double& dx, double& dy) {
                const TFlatPoint a = f(lon + dl, lat + dp), b = f(lon - dl, lat - dp);
                // The image of the current point, put together again from the residual, which
                // saves another call of the projection. One of dl and dp is h and the other 0,
                // hence the division by h or 2 * h.
                const TFlatPoint c {rx + target.X, ry + target.Y};
                if (!isUndefined(a) && !isUndefined(b)) {
                    dx = (a.X - b.X) / (2 * h);
                    dy = (a.Y - b.Y) / (2 * h);
                } else if (!isUndefined(a)) {
                    dx = (a.X - c.X) / h;
                    dy = (a.Y - c.Y) / h;
                } else if (!isUndefined(b)) {
                    dx = (c.X - b.X) / h;
                    dy = (c.Y - b.Y) / h;
                } else {
                    return false;
                }
                return true;
            };
            double xl, yl, xp, yp;
            if (!derivative(h, 0, xl, yl) || !derivative(0, h, xp, yp)) {
                break;
            }
            // A zero determinant means that the two directions move the image along one line, or
            // not at all, so no step can be computed. The point reached so far is still judged by
            // the accepted bound below.
            const double det = xl * yp - xp * yl;
            if (det == 0 || !std::isfinite(det)) {
                break;
            }
            // Cramer's rule for the step that cancels the residual to first order: xl * dl + xp *
            // dp = -rx and yl * dl + yp * dp = -ry.
            double dl = -(yp * rx - xp * ry) / det;
            double dp = -(-yl * rx + xl * ry) / det;
            // Halve a step that does not reduce the residual.
            const double r0 = std::hypot(rx, ry);
            bool moved = false;
            // A step counts only if it strictly lowers the residual, so the iteration cannot
            // circle between points. After 40 tries without success the point is as good as it
            // gets.
            for (int k = 0; k < 40 && !moved; ++k) {
                const double nl = std::clamp(lon + dl, -180.0, 180.0), np = std::clamp(lat + dp, -90.0, 90.0);
                double nx, ny;
                if (residual(nl, np, nx, ny) && std::hypot(nx, ny) < r0) {
                    lon = nl;
                    lat = np;
                    rx = nx;
                    ry = ny;
                    moved = true;
                }
                dl /= 2;
                dp /= 2;
            }
            if (!moved) {
                break;
            }
        }
        return std::hypot(rx, ry) <= accepted;
    };
    // The secant estimate may stop where the class clamps (Mercator's poles),
    // which Newton cannot leave: then the central meridian's points serve.
    const TModelPoint starts[] = {{lon, lat}, {lon0, 0}, {lon0, 60}, {lon0, -60}, {lon0, 85}, {lon0, -85}};
    for (const TModelPoint& start : starts) {
        // Copies, because settle moves its arguments even when it fails, and the next start must
        // not inherit that. The first start that settles gives the answer, so with several
        // solutions the order of the starts decides.
        double l = start.X, p = start.Y;
        if (settle(l, p)) {
            return {l, p};
        }
    }
    return UndefinedPoint;
}

void TWorldProjection::Inverse(int count, const TFlatPoint* source, TModelPoint* dest) const
{
    CheckSurface();
    for (int i = 0; i < count; ++i) {
        dest[i] = inverseOne(source[i]);
    }
}

// The part of the globe the class maps, in degrees. A zone is cut at the 180th meridian and does
// not wrap: centre 177 with a limit of 6 gives 171 to 180. A limit of 0 or less means the whole
// world.
TModelRect TWorldProjection::GetSourceExtent() const
{
    if (m_zoneLimit > 0) {
        return {
            std::max(-180.0, CentralMeridian - m_zoneLimit), 90, std::min(180.0, CentralMeridian + m_zoneLimit), -90};
    }
    return {-180, 90, 180, -90};
}

TFlatRect TWorldProjection::ForwardRect(const TModelRect& source) const
{
    // Only what the class maps is sampled: a zone's edge, not the world's.
    const TModelRect extent = GetSourceExtent();
    TModelRect r = extent;
    // An empty source asks for the whole extent, which GetNominalScale relies on when it passes
    // EmptyModelRect.
    if (!IsDoubleRectEmpty(source)) {
        r = {std::max(source.Left, extent.Left), std::min(source.Top, extent.Top), std::min(source.Right, extent.Right),
            std::max(source.Bottom, extent.Bottom)};
        // Only crossed edges mean that source and extent do not meet. A rectangle of zero width or
        // height passes and is sampled as a line.
        if (r.Left > r.Right || r.Bottom > r.Top) {
            return EmptyFlatRect;
        }
    }
    QList<TModelPoint> points;
    // Kind 3 samples a 16 by 16 grid, inner points included, for extremes that do not lie on the
    // outline. Dividing by 15 makes the first and last rows and columns fall on the edges.
    if (SamplingKind == 3) {
        points.reserve(256);
        for (int i = 0; i < 16; ++i) {
            for (int j = 0; j < 16; ++j) {
                points.append({r.Left + (r.Right - r.Left) * i / 15, r.Bottom + (r.Top - r.Bottom) * j / 15});
            }
        }
    } else {
        // One step gives three corners, with (Left, Bottom) twice, which is enough where X depends
        // on longitude alone and Y on latitude alone. Two steps add the middles of the sides, and
        // 64 follow curved sides.
        const int f = SamplingKind == 0 ? 1 : SamplingKind == 1 ? 2 : 64;
        points.reserve(4 * f);
        for (int k = 0; k < f; ++k) {
            const double x = r.Left + (r.Right - r.Left) * k / f, y = r.Bottom + (r.Top - r.Bottom) * k / f;
            points.append({x, r.Bottom});
            points.append({x, r.Top});
            points.append({r.Left, y});
            points.append({r.Right, y});
        }
    }
    QList<TFlatPoint> out(points.size());
    Forward(int(points.size()), points.constData(), out.data());
    return boundsOf(out);
}

// Degrees per flat unit, from 360 divided by the width of the class's whole image; plain longitude
// and latitude are 360 wide and give 1. A width that is zero, negative or infinite also answers 1,
// so the result can be divided by.
double TWorldProjection::GetNominalScale() const
{
    try {
        const TFlatRect r = ForwardRect(EmptyModelRect);
        const double w = r.Right - r.Left;
        if (w > 0 && std::isfinite(w)) {
            return 360 / w;
        }
    } catch (const EProjectionError&) {
        // An invalid surface has no scale to speak of.
    }
    return 1;
}

void TWorldProjection::DrawPreview(QPainter& painter, const QRect& rect) const
{
    DrawWorldMap(GetWorldMap(), painter, rect, this);
}

namespace {

struct TStoredParameter
{
    // The parameter is stored when the class's HasParameter accepts this flag. Rows may share a
    // flag, as K1 and K2 do, and are then stored together.
    TWorldParameter flag;
    const char* key;
    double TWorldProjection::*field;
    double defaultValue;
};

// One table drives both SaveToStream and LoadFromStream, so a new row is written and read at once
// with the same key and default. These defaults belong to the stored form and are separate from
// the session's.
const TStoredParameter storedParameters[] = {
    {wpCentralMeridian, "CentralMeridian", &TWorldProjection::CentralMeridian, 0},
    {wpScaleFactor, "ScaleFactor", &TWorldProjection::ScaleFactor, 1},
    {wpStandardParallel, "StandardParallel", &TWorldProjection::StandardParallel, 45},
    {wpStandardParallels, "StandardParallel1", &TWorldProjection::StandardParallel1, 10},
    {wpStandardParallels, "StandardParallel2", &TWorldProjection::StandardParallel2, 80},
    {wpPolarRadius, "PolarRadius", &TWorldProjection::PolarRadius, 6370997},
    {wpRotation, "Rotation", &TWorldProjection::Rotation, 0},
    {wpK, "K1", &TWorldProjection::K1, 1},
    {wpK, "K2", &TWorldProjection::K2, 2},
    {wpPole, "PoleLatitude", &TWorldProjection::PoleLatitude, 0},
    {wpPole, "PoleLongitude", &TWorldProjection::PoleLongitude, 0},
};

// Serves the radius and both axes alike. An ellipsoid read without its keys thus becomes a sphere
// of this radius, which CheckEllipsoid accepts.
constexpr double SurfaceDefault = 6370997;

} // namespace

void TWorldProjection::SaveToStream(TPropertyStream& ps) const
{
    TProjection::SaveToStream(ps);
    // Only the surface in use is stored, which is also why SameProjection does not see a
    // difference in the other one. The conversion to double limits the stored digits to that
    // type's precision.
    if (IsSphere) {
        ps.WriteFloatDef(QStringLiteral("Sphere"), double(SphereRadius), SurfaceDefault);
    } else {
        ps.WriteFloatDef(QStringLiteral("EllipsoidA"), double(EllipsoidA), SurfaceDefault);
        ps.WriteFloatDef(QStringLiteral("EllipsoidB"), double(EllipsoidB), SurfaceDefault);
    }
    for (const TStoredParameter& p : storedParameters) {
        if (HasParameter(p.flag)) {
            ps.WriteFloatDef(QLatin1String(p.key), this->*p.field, p.defaultValue);
        }
    }
}

void TWorldProjection::LoadFromStream(TPropertyStream& ps)
{
    TProjection::LoadFromStream(ps);
    // IsSphere is not read from the stream; it must already have its value here, as it decides
    // which keys are looked for. It has to be the same as when the projection was saved.
    if (IsSphere) {
        SphereRadius = ps.ReadFloat(QStringLiteral("Sphere"), SurfaceDefault);
    } else {
        EllipsoidA = ps.ReadFloat(QStringLiteral("EllipsoidA"), SurfaceDefault);
        EllipsoidB = ps.ReadFloat(QStringLiteral("EllipsoidB"), SurfaceDefault);
    }
    for (const TStoredParameter& p : storedParameters) {
        if (HasParameter(p.flag)) {
            this->*p.field = ps.ReadFloat(QLatin1String(p.key), p.defaultValue);
        }
    }
}

// Sets the property in this projection and in the session defaults. Angles arrive in radians and
// are held in degrees here too. An id without a case changes nothing in the projection, though
// KeepProjectionDefault may still record it.
void TWorldProjection::ApplyProperty(int id, double value)
{
    KeepProjectionDefault(id, value);
    TProjectionDefaults& d = ProjectionDefaults();
    const double degrees = value * 180 / Pi;
    switch (id) {
    case ppEllipsoidType:
        // Picks a listed ellipsoid by index and copies both axes, here and into the defaults,
        // since KeepProjectionDefault has no case for this id. The range is tested before the
        // conversion to int, and an index outside the table leaves the axes as they were.
        if (value >= 0 && value < EllipsoidCount) {
            const TReferenceEllipsoid& e = ReferenceEllipsoid(int(value));
            EllipsoidA = e.A;
            EllipsoidB = e.B;
            d.EllipsoidA = double(e.A);
            d.EllipsoidB = double(e.B);
        }
        break;
    case ppSphereType:
        if (value >= 0 && value < SphereCount) {
            SphereRadius = ReferenceSphere(int(value)).Radius;
            d.SphereRadius = double(SphereRadius);
        }
        break;
    case ppEllipsoidA:
        EllipsoidA = value;
        break;
    case ppEllipsoidB:
        EllipsoidB = value;
        break;
    case ppSphereRadius:
        SphereRadius = value;
        break;
    case ppPolarRadius:
        PolarRadius = value;
        break;
    case ppCentralMeridian:
        CentralMeridian = degrees;
        break;
    case ppScaleFactor:
        ScaleFactor = value;
        break;
    case ppRotation:
        Rotation = degrees;
        break;
    case ppStandardParallel:
        StandardParallel = degrees;
        break;
    case ppStandardParallel1:
        StandardParallel1 = degrees;
        break;
    case ppStandardParallel2:
        StandardParallel2 = degrees;
        break;
    case ppK1:
        K1 = value;
        break;
    case ppK2:
        K2 = value;
        break;
    case ppPoleLatitude:
        PoleLatitude = degrees;
        break;
    case ppPoleLongitude:
        PoleLongitude = degrees;
        break;
    case ppOffsetX:
        OffsetX = value;
        break;
    case ppOffsetY:
        OffsetY = value;
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// Matrix projections

namespace {

[[noreturn]] void raiseSingularProjectionMatrix()
{
    throw EProjectionError(QStringLiteral("Матрица преобразования вырождена"));
}

[[noreturn]] void raiseInfinitePoint()
{
    throw EProjectionError(QStringLiteral("Точка отображается в бесконечность"));
}

// Multiplies by a matrix stored row by row and divides by the third row's value w. With m[8] = 2
// and otherwise the identity, (4, 6) becomes (2, 3). A point with w = 0 has no finite image and
// refuses the whole array.
void applyMatrix(const double m[9], int count, const TDoublePoint* source, TDoublePoint* dest)
{
    // Checked first, so that a refused array is left as it was.
    for (int i = 0; i < count; ++i) {
        const double w = m[6] * source[i].X + m[7] * source[i].Y + m[8];
        if (w == 0 || !std::isfinite(w)) {
            raiseInfinitePoint();
        }
    }
    for (int i = 0; i < count; ++i) {
        // Both coordinates are read before the slot is written, so source and dest may be the same
        // array, as ForwardRect uses it.
        const double x = source[i].X, y = source[i].Y;
        const double w = m[6] * x + m[7] * y + m[8];
        dest[i] = {(m[0] * x + m[1] * y + m[2]) / w, (m[3] * x + m[4] * y + m[5]) / w};
    }
}

} // namespace

TCustomAffineProjection::TCustomAffineProjection() = default;

TProjectionInfo TCustomAffineProjection::GetInfo()
{
    return {QStringLiteral("Общее преобразование"),
        QStringLiteral("Общее афинное преобразование по матрице 3x3. В частных случаях возможны масштабирование, "
                       "поворот, наклон, зеркальное отображение."),
        1491};
}

QString TCustomAffineProjection::GetGroupCaption()
{
    return QStringLiteral("афинное преобразование");
}

QString TCustomAffineProjection::GetTypeCaption()
{
    return QStringLiteral("общая");
}

QString TCustomAffineProjection::GetCharacterCaption()
{
    return QStringLiteral("произвольная");
}

// Forward uses Q alone, so this must run after a change to a matrix entry or an offset, or Forward
// would still apply the old matrix. A singular matrix is just noted here and raised by Forward, so
// entries can be edited one by one through a state that has no inverse.
void TCustomAffineProjection::UpdateInverse()
{
    const double ox = OffsetX, oy = OffsetY;
    // The offsets form the third column of the first two rows, so the matrix is P11 P12 OffsetX,
    // P21 P22 OffsetY, P31 P32 P33, expanded here along its first row.
    const double det = P11 * (P22 * P33 - oy * P32) - P12 * (P21 * P33 - oy * P31) + ox * (P21 * P32 - P22 * P31);
    m_singular = det == 0 || !std::isfinite(det);
    if (m_singular) {
        std::fill(std::begin(Q), std::end(Q), 0.0);
        return;
    }
    // The transposed cofactors divided by the determinant. They go to a local array first, so that
    // they can be checked before they replace Q.
    const double q[9] = {(P22 * P33 - oy * P32) / det, -(P12 * P33 - ox * P32) / det, (P12 * oy - ox * P22) / det,
        -(P21 * P33 - oy * P31) / det, (P11 * P33 - ox * P31) / det, -(P11 * oy - ox * P21) / det,
        (P21 * P32 - P22 * P31) / det, -(P11 * P32 - P12 * P31) / det, (P11 * P22 - P12 * P21) / det};
    // A tiny determinant is not 0 and still can make an entry overflow; such a matrix counts as
    // singular as well, and Forward refuses it by the flag.
    m_singular = !std::all_of(std::begin(q), std::end(q), [](double v) { return std::isfinite(v); });
    std::copy(std::begin(q), std::end(q), std::begin(Q));
}

// The entries describe the way from flat to model, so Forward applies their inverse. With the
// identity and offsets (10, 20), the point (10, 20) goes to (0, 0): the offsets are subtracted
// here, the opposite of TProjection::Forward.
void TCustomAffineProjection::Forward(int count, const TModelPoint* source, TFlatPoint* dest) const
{
    if (m_singular) {
        raiseSingularProjectionMatrix();
    }
    applyMatrix(Q, count, source, dest);
}

void TCustomAffineProjection::Inverse(int count, const TFlatPoint* source, TModelPoint* dest) const
{
    // Uses the entries directly and not Q, so this direction works even when the matrix is
    // singular; it throws just for a point whose divisor is 0 or not finite.
    const double m[9] = {P11, P12, OffsetX, P21, P22, OffsetY, P31, P32, P33};
    applyMatrix(m, count, source, dest);
}

TFlatRect TCustomAffineProjection::ForwardRect(const TModelRect& source) const
{
    // A matrix projection has no natural extent, so an empty source is replaced by a square from
    // -100 to 100 around the origin.
    const TModelRect r = IsDoubleRectEmpty(source) ? TModelRect {-100, 100, 100, -100} : source;
    TDoublePoint corners[4] = {{r.Left, r.Top}, {r.Left, r.Bottom}, {r.Right, r.Top}, {r.Right, r.Bottom}};
    // Four corners are enough, because such a transformation keeps straight lines straight as long
    // as the divisor does not change sign within the rectangle. A corner sent to infinity throws.
    Forward(4, corners, corners);
    TFlatRect result = EmptyFlatRect;
    for (const TDoublePoint& p : corners) {
        includePoint(result, p);
    }
    return result;
}

double TCustomAffineProjection::GetNominalScale() const
{
    // Geometric mean of the two diagonal factors, reduced by the common divisor P33: 4 and 9 with
    // P33 = 1 give 6. With P33 = 0 the division is left out.
    const double v = P33 != 0 ? P11 * P22 / P33 : P11 * P22;
    return std::sqrt(v);
}

void TCustomAffineProjection::DrawPreview(QPainter& painter, const QRect& rect) const
{
    DrawWorldMap(GetWorldMap(), painter, rect, this);
}

namespace {

struct TMatrixEntry
{
    const char* key;
    double TCustomAffineProjection::*field;
    double defaultValue;
};

// The defaults form the identity matrix. The offsets, also part of the matrix, are missing here
// because TProjection stores them itself.
const TMatrixEntry matrixEntries[] = {
    {"P11", &TCustomAffineProjection::P11, 1},
    {"P12", &TCustomAffineProjection::P12, 0},
    {"P21", &TCustomAffineProjection::P21, 0},
    {"P22", &TCustomAffineProjection::P22, 1},
    {"P31", &TCustomAffineProjection::P31, 0},
    {"P32", &TCustomAffineProjection::P32, 0},
    {"P33", &TCustomAffineProjection::P33, 1},
};

} // namespace

void TCustomAffineProjection::SaveToStream(TPropertyStream& ps) const
{
    TProjection::SaveToStream(ps);
    for (const TMatrixEntry& e : matrixEntries) {
        ps.WriteFloatDef(QLatin1String(e.key), this->*e.field, e.defaultValue);
    }
}

void TCustomAffineProjection::LoadFromStream(TPropertyStream& ps)
{
    TProjection::LoadFromStream(ps);
    for (const TMatrixEntry& e : matrixEntries) {
        this->*e.field = ps.ReadFloat(QLatin1String(e.key), e.defaultValue);
    }
    // Comes last, after the base class has read the offsets and the loop the entries, since the
    // inverse depends on both.
    UpdateInverse();
}

// Sets the entry without renewing the inverse; the overrides in TAffineProjection and
// TRotateProjection call UpdateInverse afterwards, and a new descendant must do the same.
void TCustomAffineProjection::ApplyProperty(int id, double value)
{
    KeepProjectionDefault(id, value);
    switch (id) {
    case ppP11:
        P11 = value;
        break;
    case ppP12:
        P12 = value;
        break;
    case ppP21:
        P21 = value;
        break;
    case ppP22:
        P22 = value;
        break;
    case ppP31:
        P31 = value;
        break;
    case ppP32:
        P32 = value;
        break;
    case ppP33:
        P33 = value;
        break;
    case ppOffsetX:
        OffsetX = value;
        break;
    case ppOffsetY:
        OffsetY = value;
        break;
    default:
        break;
    }
}

void TAffineProjection::ApplyProperty(int id, double value)
{
    TCustomAffineProjection::ApplyProperty(id, value);
    UpdateInverse();
}

TAffineProjection::TAffineProjection()
{
    const TProjectionDefaults& d = ProjectionDefaults();
    P11 = d.P11;
    P12 = d.P12;
    P21 = d.P21;
    P22 = d.P22;
    P31 = d.P31;
    P32 = d.P32;
    P33 = d.P33;
    // The base constructor has already taken the offsets, so the matrix is complete here; without
    // this call Forward would not use the entries just copied.
    UpdateInverse();
}

void TAffineProjection::LoadFromStream(TPropertyStream& ps)
{
    TCustomAffineProjection::LoadFromStream(ps);
    UpdateInverse();
}

TRotateProjection::TRotateProjection()
    : m_angle(ProjectionDefaults().RotateAngle)
{
    UpdateMatrixFromAngle();
}

TProjectionInfo TRotateProjection::GetInfo()
{
    return {QStringLiteral("Поворот и сдвиг"), QStringLiteral("Поворот и сдвиг системы координат."), 1491};
}

// The angle is in radians. An unchanged angle returns at once and leaves the matrix as it stands,
// even if its entries were set separately.
void TRotateProjection::SetAngle(double value)
{
    if (value == m_angle) {
        return;
    }
    m_angle = value;
    UpdateMatrixFromAngle();
}

// Writes a rotation matrix: at Pi / 2 Inverse takes (1, 0) to (0, 1), and Forward turns it back,
// up to rounding. The offsets stay as they are.
void TRotateProjection::UpdateMatrixFromAngle()
{
    const double c = std::cos(m_angle), s = std::sin(m_angle);
    P11 = c;
    P21 = s;
    P12 = -s;
    P22 = c;
    P31 = P32 = 0;
    P33 = 1;
    // The matrix goes into the session defaults too, so a TAffineProjection constructed next
    // starts with this rotation. This happens whenever the matrix is rebuilt, also when a
    // TRotateProjection is merely constructed.
    TProjectionDefaults& d = ProjectionDefaults();
    d.P11 = P11;
    d.P12 = P12;
    d.P21 = P21;
    d.P22 = P22;
    d.P31 = d.P32 = 0;
    d.P33 = 1;
    UpdateInverse();
}

void TRotateProjection::ApplyProperty(int id, double value)
{
    // The angle is handled here because the base class has no case for it. Other ids go to the
    // base: a matrix entry set that way stands until the angle changes and the matrix is rebuilt.
    if (id == ppRotateAngle) {
        KeepProjectionDefault(id, value);
        SetAngle(value);
        return;
    }
    TCustomAffineProjection::ApplyProperty(id, value);
    UpdateInverse();
}

void TRotateProjection::SaveToStream(TPropertyStream& ps) const
{
    TCustomAffineProjection::SaveToStream(ps);
    ps.WriteFloatDef(QStringLiteral("Angle"), m_angle, 0);
}

void TRotateProjection::LoadFromStream(TPropertyStream& ps)
{
    TCustomAffineProjection::LoadFromStream(ps);
    // Read after the matrix and with the last word: an angle that differs from the current one
    // rebuilds the entries just loaded, while an equal one leaves them in place.
    SetAngle(ps.ReadFloat(QStringLiteral("Angle"), 0));
}

// The family offered to InitializeProjctns; both class names also appear in ProjectionClassOrder,
// without which they would not be registered. TCustomAffineProjection is left out, as it is the
// shared base of the two.
QList<const TProjectionClass*> MatrixProjectionClasses()
{
    return {&ProjectionClassOf<TAffineProjection>(), &ProjectionClassOf<TRotateProjection>()};
}
