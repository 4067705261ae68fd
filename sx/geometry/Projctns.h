#pragma once

// Map projections: the abstract projection, the process-wide registry of
// projection classes looked up by class name (a stored document names its
// projection only by that name), the reference ellipsoids and spheres, the
// geographic base class TWorldProjection with its shared iterative inverse and
// geodetic helpers, the matrix projections and the concrete families.
//
// Class-level operations (GetInfo, captions, IsGeographic, ...) are answered by
// a TProjectionClass without an object; each class gets one through
// ProjectionClassOf<T>(), made from T's static members, so a derived class
// answers what it does not redefine as its base does.
//
// Stored image: the items of the current section of a property stream.
//   "OffsetX", "OffsetY"  every projection, default 0
//   world projections     "Sphere" | "EllipsoidA", "EllipsoidB", then each
//                         flagged parameter (see TWorldProjection)
//   matrix projections    "P11" .. "P33", rotation "Angle"
// A missing item reads as its default, never as the session's value, so a
// document projects alike in every session.
//
// Geographic source points are longitude (X) and latitude (Y) in degrees;
// plane points are metres. A point a projection cannot map (outside its zone,
// or where its formula has no value) comes out as UndefinedPoint; so does a
// point Inverse cannot solve.

#include "platform/com/ComObj.h"
#include "platform/core/Exception.h"
#include "sx/base/GeomDefs.h"

#include <QList>
#include <QRect>
#include <QRgb>
#include <QString>

#include <cmath>
#include <cstdint>
#include <memory>

class QPainter;
class TPropertyStream;
class TProjection;
class TProperties;
class TProperty;

TV_DECLARE_EXCEPTION(EProjectionError, Exception);

[[noreturn]] void RaiseEllipsoidError();
[[noreturn]] void RaiseSphereError();
[[noreturn]] void RaiseStandardParallelError();

struct TProjectionInfo
{
    QString Name;
    QString Description;
    int Number = -1;
};

// What a class reference answers without an object.
class TProjectionClass
{
public:
    virtual ~TProjectionClass() = default;
    virtual QString ClassName() const = 0;
    virtual TProjectionInfo GetInfo() const = 0;
    virtual bool IsAvailable() const = 0;
    virtual QString GetGroupCaption() const = 0;
    virtual QString GetTypeCaption() const = 0;
    virtual QString GetCharacterCaption() const = 0;
    virtual bool IsGeographic() const = 0;
    virtual std::uint8_t FilterOptions(std::uint8_t options) const = 0;
    // A new object with the class's defaults.
    virtual std::unique_ptr<TProjection> Create() const = 0;
};

template<class T> class TProjectionClassOf final : public TProjectionClass
{
public:
    QString ClassName() const override { return T::StaticClassName(); }
    TProjectionInfo GetInfo() const override { return T::GetInfo(); }
    bool IsAvailable() const override { return T::IsAvailable(); }
    QString GetGroupCaption() const override { return T::GetGroupCaption(); }
    QString GetTypeCaption() const override { return T::GetTypeCaption(); }
    QString GetCharacterCaption() const override { return T::GetCharacterCaption(); }
    bool IsGeographic() const override { return T::IsGeographic(); }
    std::uint8_t FilterOptions(std::uint8_t options) const override { return T::FilterOptions(options); }
    std::unique_ptr<TProjection> Create() const override { return std::make_unique<T>(); }
};

template<class T> const TProjectionClass& ProjectionClassOf()
{
    static const TProjectionClassOf<T> cls;
    return cls;
}

// Gives a class its name and its class reference.
#define TV_PROJECTION_CLASS(T)                                                                                         \
public:                                                                                                                \
    static QString StaticClassName()                                                                                   \
    {                                                                                                                  \
        return QStringLiteral(#T);                                                                                     \
    }                                                                                                                  \
    const TProjectionClass& ClassType() const override                                                                 \
    {                                                                                                                  \
        return ProjectionClassOf<T>();                                                                                 \
    }

// The projection's side of its automation twin: the twin lives by its COM
// references, so a projection destroyed first tells it to forget the
// projection, and a twin destroyed first clears the projection's ComObject.
class TProjectionTwinLink
{
public:
    virtual void ForgetProjection() = 0;
    virtual IDispatch* TwinDispatch() = 0;

protected:
    ~TProjectionTwinLink() = default;
};

class TProjection
{
public:
    // Offsets from the session's defaults.
    TProjection();
    TProjection(const TProjection&) = delete;
    TProjection& operator=(const TProjection&) = delete;
    virtual ~TProjection();

    static QString StaticClassName() { return QStringLiteral("TProjection"); }
    virtual const TProjectionClass& ClassType() const;
    QString ClassName() const { return ClassType().ClassName(); }

    // Dest may be Source. Base: adds (subtracts) the offsets.
    virtual void Forward(int count, const TModelPoint* source, TFlatPoint* dest) const;
    virtual void Inverse(int count, const TFlatPoint* source, TModelPoint* dest) const;
    // The plane rectangle enclosing the image of Source; EmptyFlatRect for an empty Source.
    virtual TFlatRect ForwardRect(const TModelRect& source) const;
    virtual int GetKindCode() const { return 1; }
    virtual TModelRect GetSourceExtent() const { return EmptyModelRect; }
    virtual double GetNominalScale() const { return 1; }
    virtual double GetLocalDistortion(const TModelPoint&) const { return 0; }
    virtual double GetLocalScaleX(const TModelPoint&) const { return 1; }
    virtual double GetLocalScaleY(const TModelPoint&) const { return 1; }

    // Class-level answers of the base.
    static TProjectionInfo GetInfo();
    static bool IsAvailable() { return false; }
    static QString GetGroupCaption() { return {}; }
    static QString GetTypeCaption() { return {}; }
    static QString GetCharacterCaption() { return {}; }
    static bool IsGeographic() { return false; }
    static std::uint8_t FilterOptions(std::uint8_t options) { return options; }

    // A small picture of the projection. Base: nothing.
    virtual void DrawPreview(QPainter& painter, const QRect& rect) const;
    // Items of the current section; see the header comment.
    virtual void SaveToStream(TPropertyStream& ps) const;
    virtual void LoadFromStream(TPropertyStream& ps);
    // Applies an edited row of the property tree by its id, with the value the
    // row holds (radians for angles, the index for a type row). Base: nothing.
    virtual void ApplyProperty(int id, double value);
    // Adds the projection's rows to a property collection. Base: the label
    // "Начало координат" and the two offset rows beside it. The rows are
    // built above the geometry and installed (sx/geometry/ProjctnsProps.h);
    // none are added before.
    virtual void FillProperties(TProperties& properties) const;
    // Applies an edited row of the projection's rows through ApplyProperty;
    // rows of other ids are ignored. A class whose rows carry more than one
    // id (a cell of a table) reads the row itself.
    virtual void PropertyChanged(const TProperty& row);

    double OffsetX = 0;
    double OffsetY = 0;
    // The automation twin, null until first requested; not owned.
    TProjectionTwinLink* ComObject = nullptr;

protected:
    // The outline of Source, 128 steps a side, through Forward.
    TFlatRect outlineRect(const TModelRect& source) const;
};

// ---------------------------------------------------------------------------
// Registry

// Appends the class unless the list holds it.
void RegisterProjectionClass(const TProjectionClass& cls);
void RegisterProjectionClasses(std::initializer_list<const TProjectionClass*> classes);
// The first registered class whose name is Name exactly; none otherwise.
const TProjectionClass* FindProjectionClass(const QString& name);
const QList<const TProjectionClass*>& RegisteredProjectionClasses();
// The class names of the stored format, in registration order.
const QList<QString>& ProjectionClassOrder();

// A family of concrete classes hands its class references here; the framework
// registers them in the fixed order of ProjectionClassOrder, so families can
// come in any order. A family built later adds its function to the list in
// Projctns.cpp.
QList<const TProjectionClass*> MatrixProjectionClasses();
QList<const TProjectionClass*> CylindricProjectionClasses();
QList<const TProjectionClass*> PseudocylindricProjectionClasses();
QList<const TProjectionClass*> ConicProjectionClasses();
QList<const TProjectionClass*> PolyconicProjectionClasses();
QList<const TProjectionClass*> AzimuthalProjectionClasses(); // with the anamorphous projection

// Unit initialisation: registers the classes. Idempotent.
void InitializeProjctns();

// Same object, or same class with the same stored image (legacy binary format).
bool SameProjection(const TProjection* a, const TProjection* b);
// A new object of P's class loaded from P's stored image; none for none.
std::unique_ptr<TProjection> CloneProjection(const TProjection* p);
// Forward (Inverse) of one point; none copies it.
TFlatPoint ProjectPoint(const TProjection* projection, const TModelPoint& source);
TModelPoint UnprojectPoint(const TProjection* projection, const TFlatPoint& source);
QString GetName(const TProjectionClass& cls);
QString GetDescription(const TProjectionClass& cls);
int GetNumber(const TProjectionClass& cls);
double GetLocalMeanScale(const TProjection& projection, const TModelPoint& point);

// Owner's storage: the class name under NameKey ("ProjectionClassName" or
// "Projection_ClassName") and the section "Projection".
void SaveProjection(TPropertyStream& ps, const QString& nameKey, const TProjection* projection);
// None for a missing or unknown name; the constructor's defaults without the section.
std::unique_ptr<TProjection> LoadProjection(TPropertyStream& ps, const QString& nameKey);

// Converts a point by ProjectPoint through a projection it neither owns nor
// counts; copies the point without one.
class TCProjectionProjectConvertor : public TComObject<ICoordinateConvertor>
{
public:
    explicit TCProjectionProjectConvertor(const TProjection* projection);
    void Convert(const TDoublePoint& Src, TDoublePoint& Dst) override;

private:
    const TProjection* m_projection;
};

// ---------------------------------------------------------------------------
// Reference surfaces

struct TReferenceEllipsoid
{
    Extended A;
    Extended B;
    QString Name;
    QString Region;
};

struct TReferenceSphere
{
    Extended Radius;
    QString Name;
};

inline constexpr int EllipsoidCount = 36;
inline constexpr int SphereCount = 3;
const TReferenceEllipsoid& ReferenceEllipsoid(int index);
const TReferenceSphere& ReferenceSphere(int index);

// The session's starting values of new projections (what the property tree's
// last edit of each parameter left).
struct TProjectionDefaults
{
    double EllipsoidA = 6370997;
    double EllipsoidB = 6370997;
    double SphereRadius = 6370997;
    double PolarRadius = 6370997;
    double CentralMeridian = 0;
    double ScaleFactor = 1;
    double StandardParallel = 45;
    double StandardParallel1 = 10;
    double StandardParallel2 = 80;
    double K1 = 1;
    double K2 = 2;
    double PoleLatitude = 0;
    double PoleLongitude = 0;
    double Rotation = 0;
    double LeftMeridian = -45;
    double RightMeridian = 45;
    double FrontPoint = 19112991;
    double BackPoint = 12741994;
    double OffsetX = 0;
    double OffsetY = 0;
    double P11 = 1, P12 = 0, P21 = 0, P22 = 1, P31 = 0, P32 = 0, P33 = 1;
    double RotateAngle = 0; // radians
    // Kept for the projections of later families and read by no constructor here.
    double PerspectiveDistance = 0;
    double RowlessValue = 0;
    bool AnamorphousInterpolate = false;
    double AnamorphousLeft = -180, AnamorphousRight = 180, AnamorphousBottom = -90, AnamorphousTop = 90;
    std::int16_t AnamorphousCellsAcross = 64, AnamorphousCellsDown = 32;
};
TProjectionDefaults& ProjectionDefaults();
void ResetProjectionDefaults();

// The rows of the projections' property trees, by their place (from 1) in the
// block of 58 ids the framework takes from the property-id counter: the same
// id serves the same row in every projection.
enum TProjectionPropertyId : int {
    ppSphereGroup = 1,
    ppEllipsoidGroup,
    ppPoleGroup,
    ppParameterGroup,
    ppCoefficientGroup,
    ppProjectionPointsGroup,
    ppComboCoefficientGroup,
    ppConicParallelsGroup,
    ppPerspectiveConicGroup,
    ppAnamorphousGroup1,
    ppAnamorphousGroup5 = ppAnamorphousGroup1 + 4,
    ppUnused,
    ppEllipsoidType, // 16
    ppEllipsoidA,
    ppEllipsoidB,
    ppSphereType,
    ppSphereRadius, // 20
    ppCentralMeridian,
    ppLeftMeridian,
    ppRightMeridian,
    ppScaleFactor,
    ppRotation, // 25
    ppStandardParallel,
    ppStandardParallel1,
    ppStandardParallel2,
    ppK1,
    ppK2, // 30
    ppFrontPoint,
    ppBackPoint,
    ppPolarRadius,
    ppOffsetGroup,
    ppOffsetX, // 35
    ppOffsetY,
    ppMatrixGroup,
    ppP11,
    ppP12,
    ppP21,
    ppP22,
    ppP31,
    ppP32,
    ppP33,
    ppRotateAngle, // 45
    ppRowless,
    ppPerspectiveDistance,
    ppPoleLatitude,
    ppPoleLongitude,
    ppAnamorphousInterpolate, // 50
    ppAnamorphousLeft,
    ppAnamorphousRight,
    ppAnamorphousBottom,
    ppAnamorphousTop,
    ppAnamorphousCellsAcross, // 55
    ppAnamorphousCellsDown,
    ppAnamorphousRow57,
    ppAnamorphousRow58,
};
static_assert(ppAnamorphousRow58 == 58 && ppEllipsoidType == 16 && ppOffsetX == 35 && ppRotateAngle == 45);
inline constexpr int ProjectionPropertyCount = ppAnamorphousRow58;

// The tree id of a row by its place (1..58): the block is taken from the
// property-id counter once, at the first call after the rows are installed
// (InitializeProjctns makes that call right after the registration); 0 while
// no rows are installed.
int ProjectionPropertyId(TProjectionPropertyId place);
// The place of a tree id; 0 for an id outside the block.
int ProjectionPropertyPlace(int id);

// The default keeper: an edited row's value becomes its parameter's session
// default. Angle rows of world projections hold radians and are kept in
// degrees; the rotate projection's angle stays in radians. Other ids (groups,
// the type rows) are ignored.
void KeepProjectionDefault(int id, double value);

// Geodetic helpers: latitudes in degrees, the surface as B then A.
double Eccentricity(double b, double a);
double EccentricitySquared(double b, double a);
double PrimeVerticalRadius(double phi, double b, double a);
double ParallelRadius(double phi, double b, double a);
double IsometricFactor(double phi, double b, double a);
double ZoneAreaFactor(double phi, double b, double a);
double MeridianArc(double phi, double b, double a);
// Polar distance z and azimuth a (radians) of (lambda, phi) in the oblique
// system whose pole is (lambda0, phi0).
void ObliquePolarCoordinates(double lambda, double phi, double lambda0, double phi0, double k, double& z, double& a);
// The u of u + sin u = k for |k| <= pi (k beyond is taken as +-pi), solved by
// safeguarded Newton to full precision.
double SolveAngleSine(double k);

// ---------------------------------------------------------------------------
// World projections

enum TWorldParameter : std::uint16_t {
    wpPolarRadius = 1 << 0,
    wpStandardParallel = 1 << 1,
    wpStandardParallels = 1 << 2, // StandardParallel1 and 2
    wpCentralMeridian = 1 << 3,
    wpScaleFactor = 1 << 4,
    wpRotation = 1 << 5,
    wpK = 1 << 6, // K1 and K2
    wpPole = 1 << 7, // PoleLatitude and PoleLongitude
};

class TWorldProjection : public TProjection
{
    TV_PROJECTION_CLASS(TWorldProjection)
public:
    TWorldProjection();

    static TProjectionInfo GetInfo() { return TProjection::GetInfo(); }
    static bool IsAvailable() { return true; }
    static QString GetGroupCaption();
    static QString GetTypeCaption();
    static QString GetCharacterCaption();
    static bool IsGeographic() { return true; }
    static std::uint8_t FilterOptions(std::uint8_t) { return 4; }

    void Forward(int count, const TModelPoint* source, TFlatPoint* dest) const override;
    // Solves Forward for each point; UndefinedPoint where it does not converge.
    void Inverse(int count, const TFlatPoint* source, TModelPoint* dest) const override;
    TFlatRect ForwardRect(const TModelRect& source) const override;
    // The world, or the zone of a class that has one.
    TModelRect GetSourceExtent() const override;
    double GetNominalScale() const override;
    double GetLocalScaleX(const TModelPoint&) const override { return GetNominalScale(); }
    double GetLocalScaleY(const TModelPoint&) const override { return GetNominalScale(); }
    void DrawPreview(QPainter& painter, const QRect& rect) const override;
    void SaveToStream(TPropertyStream& ps) const override;
    void LoadFromStream(TPropertyStream& ps) override;
    // The keeper, then the field: a type row picks a table entry (other
    // indexes are ignored), angle rows are converted to degrees.
    void ApplyProperty(int id, double value) override;
    // After the offsets: the surface group, the pole, the parameters and the
    // coefficients, each as far as the class flags and shows them.
    void FillProperties(TProperties& properties) const override;

    // EProjectionError for an invalid surface.
    void CheckEllipsoid() const;
    void CheckSphere() const;
    // The check of the surface the class computes on.
    void CheckSurface() const;
    // Index in the ellipsoid table of the axes (entry 0, the user's, is never
    // answered: it may equal a named entry); -1 for none.
    int FindEllipsoidIndex() const;
    // 1 or 2 for a matching sphere, else 0 (the user's).
    int FindSphereIndex() const;
    bool HasParameter(TWorldParameter p) const { return (m_parameters & p) != 0; }
    std::uint16_t Parameters() const { return m_parameters; }

    std::uint8_t SamplingKind = 2;
    Extended EllipsoidA;
    Extended EllipsoidB;
    Extended SphereRadius;
    bool IsSphere = false;
    double PolarRadius;
    double StandardParallel;
    double StandardParallel1;
    double StandardParallel2;
    double CentralMeridian;
    double ScaleFactor;
    double Rotation = 0;
    double K1;
    double K2;
    double PoleLatitude;
    double PoleLongitude;
    bool KHidden = false;
    bool PoleHidden = false;

protected:
    // Flagged parameters are shown and stored; a class flags every parameter
    // its formulas read.
    std::uint16_t m_parameters = 0;
    // Degrees either side of CentralMeridian that the class maps; 0 for the whole world.
    double m_zoneLimit = 0;

    // One point without the offsets; the base maps it unchanged.
    virtual TFlatPoint projectOne(double lon, double lat) const;
    // What Inverse starts from: the central meridian when the class has one.
    double inverseCentre() const { return HasParameter(wpCentralMeridian) ? CentralMeridian : 0; }
    TModelPoint inverseOne(const TFlatPoint& target) const;
    TFlatPoint forwardOne(double lon, double lat) const;
};

// Forward of a world class through its own projectOne, bound at compile time
// so the loop inlines the kernel.
#define TV_WORLD_KERNEL(T)                                                                                             \
public:                                                                                                                \
    void Forward(int count, const TModelPoint* source, TFlatPoint* dest) const override                                \
    {                                                                                                                  \
        CheckSurface();                                                                                                \
        forwardPoints(count, source, dest);                                                                            \
    }                                                                                                                  \
                                                                                                                       \
protected:                                                                                                             \
    TFlatPoint projectOne(double lon, double lat) const override;                                                      \
    void forwardPoints(int count, const TModelPoint* source, TFlatPoint* dest) const                                   \
    {                                                                                                                  \
        const double ox = OffsetX, oy = OffsetY;                                                                       \
        for (int i = 0; i < count; ++i) {                                                                              \
            const TFlatPoint p = T::projectOne(source[i].X, source[i].Y);                                              \
            dest[i] = std::isfinite(p.X) && std::isfinite(p.Y) && p.X != UndefinedValue                                \
                ? TFlatPoint {p.X + ox, p.Y + oy}                                                                      \
                : UndefinedPoint;                                                                                      \
        }                                                                                                              \
    }                                                                                                                  \
                                                                                                                       \
public:

// ---------------------------------------------------------------------------
// Matrix projections

class TCustomAffineProjection : public TProjection
{
    TV_PROJECTION_CLASS(TCustomAffineProjection)
public:
    TCustomAffineProjection();

    static TProjectionInfo GetInfo();
    static bool IsAvailable() { return true; }
    static QString GetGroupCaption();
    static QString GetTypeCaption();
    static QString GetCharacterCaption();
    static bool IsGeographic() { return false; }
    static std::uint8_t FilterOptions(std::uint8_t) { return 0; }

    // EProjectionError for a singular matrix or a point sent to infinity.
    void Forward(int count, const TModelPoint* source, TFlatPoint* dest) const override;
    void Inverse(int count, const TFlatPoint* source, TModelPoint* dest) const override;
    TFlatRect ForwardRect(const TModelRect& source) const override;
    double GetNominalScale() const override;
    double GetLocalScaleX(const TModelPoint&) const override { return GetNominalScale(); }
    double GetLocalScaleY(const TModelPoint&) const override { return GetNominalScale(); }
    void DrawPreview(QPainter& painter, const QRect& rect) const override;
    void SaveToStream(TPropertyStream& ps) const override;
    void LoadFromStream(TPropertyStream& ps) override;
    // The keeper, then the entry or offset.
    void ApplyProperty(int id, double value) override;

    // Q = M^-1, from the entries and the offsets: call it after changing
    // either. A singular M leaves Q zero and Forward refusing.
    void UpdateInverse();
    bool IsSingular() const { return m_singular; }

    double P11 = 1, P12 = 0, P21 = 0, P22 = 1, P31 = 0, P32 = 0, P33 = 1;
    double Q[9] = {};

private:
    bool m_singular = true;
};

class TAffineProjection : public TCustomAffineProjection
{
    TV_PROJECTION_CLASS(TAffineProjection)
public:
    TAffineProjection();
    void LoadFromStream(TPropertyStream& ps) override;
    void ApplyProperty(int id, double value) override;
    // After the offsets: the matrix group of the nine entries P[1,1]..P[3,3].
    void FillProperties(TProperties& properties) const override;
};

class TRotateProjection : public TCustomAffineProjection
{
    TV_PROJECTION_CLASS(TRotateProjection)
public:
    TRotateProjection();
    static TProjectionInfo GetInfo();
    void SaveToStream(TPropertyStream& ps) const override;
    void LoadFromStream(TPropertyStream& ps) override;
    void ApplyProperty(int id, double value) override;
    // After the offsets: the group "Вращение" with the angle.
    void FillProperties(TProperties& properties) const override;
    double Angle() const { return m_angle; }
    // Nothing for the current angle (exact comparison).
    void SetAngle(double value);
    // The rotation into the matrix and into the session's matrix defaults.
    void UpdateMatrixFromAngle();

private:
    double m_angle = 0;
};

// ---------------------------------------------------------------------------
// World map

// The world outline of the previews: land polygons with colour indexes and
// two graticules, read once from the compressed resource "WorldMap".
//
// Resource layout after inflation, little-endian:
//   int32 n; n times: shape, int32 colour index (0..5)   land polygons
//   int32 n; n times: shape                               main graticule
//   int32 n; n times: shape                               secondary graticule
//   shape: uint8 type (3 polyline, 5 polygon); int32 PointCount; int32 PartCount;
//          4 doubles bounding box (skipped); PointCount points (X, Y doubles);
//          PartCount int32 part lengths adding up to PointCount.
struct TWorldShape
{
    QList<TModelPoint> Points;
    QList<std::int32_t> Parts;
};

class TWorldMap
{
public:
    // EProjectionError when the resource cannot be read.
    TWorldMap();
    // From inflated bytes; EProjectionError for a malformed layout.
    explicit TWorldMap(const QByteArray& data);

    QList<TWorldShape> Polygons;
    QList<int> Colors;
    QList<TWorldShape> MainGrid;
    QList<TWorldShape> SecondaryGrid;
};

// The process-wide map, read on the first call.
const TWorldMap& GetWorldMap();
// The preview: the graticules and land of the map through the projection,
// stretched to Rect; shapes that fail are skipped.
void DrawWorldMap(const TWorldMap& map, QPainter& painter, const QRect& rect, const TProjection* projection);
// The colour of a land polygon's index.
QRgb WorldMapColor(int index);

// ---------------------------------------------------------------------------
// Concrete world classes. Each sets its flags and surface in its constructor
// and maps points in projectOne; the rest is inherited.

#define TV_WORLD_CLASS(T, Base)                                                                                        \
    class T : public Base                                                                                              \
    {                                                                                                                  \
        TV_PROJECTION_CLASS(T)                                                                                         \
        TV_WORLD_KERNEL(T)                                                                                             \
    public:                                                                                                            \
        T();                                                                                                           \
        static TProjectionInfo GetInfo();                                                                              \
    };

// Transverse cylindrical: the cylinder touches along CentralMeridian. Points
// farther from it than the zone's limit (45 degrees, the wide band 60) are outside.
TV_WORLD_CLASS(TCassiniCylinderProjection, TWorldProjection)
TV_WORLD_CLASS(TTransverseCylinderProjection, TWorldProjection)

class TGaussKrugerProjection : public TWorldProjection
{
    TV_PROJECTION_CLASS(TGaussKrugerProjection)
    TV_WORLD_KERNEL(TGaussKrugerProjection)
public:
    TGaussKrugerProjection();
    static TProjectionInfo GetInfo();
    // k0 on the central meridian.
    virtual double GetCentralScale() const { return 1; }
};

class TWideGaussKrugerProjection : public TGaussKrugerProjection
{
    TV_PROJECTION_CLASS(TWideGaussKrugerProjection)
    TV_WORLD_KERNEL(TWideGaussKrugerProjection)
public:
    TWideGaussKrugerProjection();
    static TProjectionInfo GetInfo();
};

class TUTMProjection : public TGaussKrugerProjection
{
    TV_PROJECTION_CLASS(TUTMProjection)
public:
    static TProjectionInfo GetInfo();
    double GetCentralScale() const override { return 0.9996; }
};

// Normal cylindrical.
TV_WORLD_CLASS(TConformalCylinderProjection, TWorldProjection)
TV_WORLD_CLASS(TAuthalicCylinderProjection, TWorldProjection)
TV_WORLD_CLASS(TIsoCylinderProjection, TWorldProjection)
TV_WORLD_CLASS(TEquidistantCylinderProjection, TWorldProjection)
TV_WORLD_CLASS(TSquareEquidistantCylinderProjection, TWorldProjection)
TV_WORLD_CLASS(TUrmaevCylinderProjection, TWorldProjection)
TV_WORLD_CLASS(TWetchCylinderProjection, TWorldProjection)
TV_WORLD_CLASS(TBrownCylinderProjection, TWorldProjection)
TV_WORLD_CLASS(THollCylinderProjection, TWorldProjection)

// Two perspective images weighted by ComboK1 and ComboK2, projected from the
// front point C and the back point D (metres); stored as "K1", "K2", "C", "D".
class TComboPerspectiveCylinderProjection : public TWorldProjection
{
    TV_PROJECTION_CLASS(TComboPerspectiveCylinderProjection)
    TV_WORLD_KERNEL(TComboPerspectiveCylinderProjection)
public:
    TComboPerspectiveCylinderProjection();
    static TProjectionInfo GetInfo();
    void SaveToStream(TPropertyStream& ps) const override;
    void LoadFromStream(TPropertyStream& ps) override;
    // Its own four rows set the fields without the keeper.
    void ApplyProperty(int id, double value) override;
    void FillProperties(TProperties& properties) const override;

    double ComboK1;
    double ComboK2;
    double FrontDistance;
    double BackDistance;
};

// Equal-area pseudocylindrical, on the sphere.
TV_WORLD_CLASS(TPointSinusoidalIsometricPseudocylinderProjection, TWorldProjection)
TV_WORLD_CLASS(TLineSinusoidalIsometricPseudocylinderProjection, TWorldProjection)
TV_WORLD_CLASS(TKavraiSinusoidalIsometricPseudocylinderProjection, TWorldProjection)
TV_WORLD_CLASS(TPointEllipticIsometricPseudocylinderProjection, TWorldProjection)
TV_WORLD_CLASS(TLineEllipticIsometricPseudocylinderProjection, TWorldProjection)
TV_WORLD_CLASS(TEkkertEllipticIsometricPseudocylinderProjection, TWorldProjection)
TV_WORLD_CLASS(THoyovekIsometricPseudocylinderProjection, TWorldProjection)
TV_WORLD_CLASS(TComboIsometricPseudocylinderProjection, TWorldProjection)

class TCombo1IsometricPseudocylinderProjection : public TComboIsometricPseudocylinderProjection
{
    TV_PROJECTION_CLASS(TCombo1IsometricPseudocylinderProjection)
public:
    TCombo1IsometricPseudocylinderProjection();
    static TProjectionInfo GetInfo();
};

class TCombo2IsometricPseudocylinderProjection : public TComboIsometricPseudocylinderProjection
{
    TV_PROJECTION_CLASS(TCombo2IsometricPseudocylinderProjection)
public:
    TCombo2IsometricPseudocylinderProjection();
    static TProjectionInfo GetInfo();
};

// Arbitrary and trapezoidal pseudocylindrical.
TV_WORLD_CLASS(TKavraiEllipticPseudocylinderProjection, TWorldProjection)
TV_WORLD_CLASS(TGinzburgPseudocylinderProjection, TWorldProjection)
TV_WORLD_CLASS(TUrmaevSinusoidalPseudocylinderProjection, TWorldProjection)
// A point whose formula has no value (K1 or K2 of 0, |K2 sin phi| > 1) is UndefinedPoint.
TV_WORLD_CLASS(TUrmaevPseudocylinderProjection, TWorldProjection)
TV_WORLD_CLASS(TMichailovPseudocylinderProjection, TWorldProjection)

// Mueffling's sheet projection between LeftMeridian and RightMeridian
// (degrees), stored as "Meridian1" and "Meridian2".
class TTrapezoidPseudocylinderProjection : public TWorldProjection
{
    TV_PROJECTION_CLASS(TTrapezoidPseudocylinderProjection)
    TV_WORLD_KERNEL(TTrapezoidPseudocylinderProjection)
public:
    TTrapezoidPseudocylinderProjection();
    static TProjectionInfo GetInfo();
    void SaveToStream(TPropertyStream& ps) const override;
    void LoadFromStream(TPropertyStream& ps) override;
    void ApplyProperty(int id, double value) override;
    void FillProperties(TProperties& properties) const override;

    double LeftMeridian;
    double RightMeridian;
};
