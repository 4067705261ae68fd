#pragma once

// Conic, pseudoconic and polyconic map projections.
//
// Every cone maps a point to X = rho sin(n dl), Y = Y0 - rho cos(n dl) (plus
// the offsets), with its own n, rho(phi) and apex ordinate Y0. The constants of
// a class are worked out once per Forward call from the stored parameters.
//
// Stored items beyond the world's: the Equidistortion2 family "K1" (its
// control coefficient, default 7), the perspective cone "Distance" (metres,
// default 10,000,000).

#include "sx/geometry/Projctns.h"

// A world class whose constants (a TConsts of its own) are worked out once per
// Forward and handed to its kernel for every point.
#define TV_CONST_KERNEL(T)                                                                                             \
public:                                                                                                                \
    void Forward(int count, const TModelPoint* source, TFlatPoint* dest) const override                                \
    {                                                                                                                  \
        CheckSurface();                                                                                                \
        const TConsts c = constants();                                                                                 \
        const double ox = OffsetX, oy = OffsetY;                                                                       \
        for (int i = 0; i < count; ++i) {                                                                              \
            const TFlatPoint p = kernel(c, source[i].X, source[i].Y);                                                  \
            dest[i] = std::isfinite(p.X) && std::isfinite(p.Y) && p.X != UndefinedValue                                \
                ? TFlatPoint {p.X + ox, p.Y + oy}                                                                      \
                : UndefinedPoint;                                                                                      \
        }                                                                                                              \
    }                                                                                                                  \
                                                                                                                       \
protected:                                                                                                             \
    TFlatPoint projectOne(double lon, double lat) const override                                                       \
    {                                                                                                                  \
        return kernel(constants(), lon, lat);                                                                          \
    }                                                                                                                  \
                                                                                                                       \
public:

// The constants of a cone.
struct TConeConsts
{
    double n = 0; // the cone's constant: angle on the map per angle of longitude
    double K = 0; // rho's factor
    double L = 0; // rho's limit
    double Y0 = 0; // apex ordinate
    double C = 0; // a class's further constant
    double sign = 1; // -1 mirrors rho for southern cones
    bool north = true;
    double p[8] = {}; // further constants of a class
};

#define TV_CONE_CLASS(T, Base)                                                                                         \
    class T : public Base                                                                                              \
    {                                                                                                                  \
        TV_PROJECTION_CLASS(T)                                                                                         \
        TV_CONST_KERNEL(T)                                                                                             \
    public:                                                                                                            \
        T();                                                                                                           \
        static TProjectionInfo GetInfo();                                                                              \
                                                                                                                       \
    protected:                                                                                                         \
        using TConsts = TConeConsts;                                                                                   \
        TConsts constants() const;                                                                                     \
        TFlatPoint kernel(const TConsts& c, double lon, double lat) const;                                             \
    };

// ---------------------------------------------------------------------------
// Conformal and perspective cones

// Shows a second scale-factor row at the top of its rows.
class TConformalConicProjection : public TWorldProjection
{
    TV_PROJECTION_CLASS(TConformalConicProjection)
    TV_CONST_KERNEL(TConformalConicProjection)
public:
    TConformalConicProjection();
    static TProjectionInfo GetInfo();
    void FillProperties(TProperties& properties) const override;

protected:
    using TConsts = TConeConsts;
    TConsts constants() const;
    TFlatPoint kernel(const TConsts& c, double lon, double lat) const;
};
TV_CONE_CLASS(TLambertConformalConicProjection, TWorldProjection)
TV_CONE_CLASS(TConeConformalConicProjection, TWorldProjection)
TV_CONE_CLASS(TEquidistortionConformalConicProjection, TWorldProjection)
TV_CONE_CLASS(TEquidistortion1ConformalConicProjection, TWorldProjection)

// The main parallels lie (StandardParallel2 - StandardParallel1)/ControlK
// either side of StandardParallel1.
class TEquidistortion2ConformalConicProjection : public TWorldProjection
{
    TV_PROJECTION_CLASS(TEquidistortion2ConformalConicProjection)
    TV_CONST_KERNEL(TEquidistortion2ConformalConicProjection)
public:
    TEquidistortion2ConformalConicProjection();
    static TProjectionInfo GetInfo();
    void SaveToStream(TPropertyStream& ps) const override;
    void LoadFromStream(TPropertyStream& ps) override;
    // The coefficient's row (the K1 row's id) sets ControlK directly, without
    // the keeper; every other row as a world projection's.
    void ApplyProperty(int id, double value) override;
    // The coefficient's group unless FixedK.
    void FillProperties(TProperties& properties) const override;

    double ControlK = 7;
    // Set by the variants, which hide the coefficient's row.
    bool FixedK = false;

protected:
    using TConsts = TConeConsts;
    TConsts constants() const;
    TFlatPoint kernel(const TConsts& c, double lon, double lat) const;
};

#define TV_EQUIDISTORTION2_VARIANT(T)                                                                                  \
    class T : public TEquidistortion2ConformalConicProjection                                                          \
    {                                                                                                                  \
        TV_PROJECTION_CLASS(T)                                                                                         \
    public:                                                                                                            \
        T();                                                                                                           \
        static TProjectionInfo GetInfo();                                                                              \
    };

TV_EQUIDISTORTION2_VARIANT(TEquidistortion2RectConformalConicProjection)
TV_EQUIDISTORTION2_VARIANT(TEquidistortion2OvalConformalConicProjection)
TV_EQUIDISTORTION2_VARIANT(TEquidistortion2RhombConformalConicProjection)
TV_EQUIDISTORTION2_VARIANT(TEquidistortion2MinConformalConicProjection)

class TPerspectiveConicProjection : public TWorldProjection
{
    TV_PROJECTION_CLASS(TPerspectiveConicProjection)
    TV_CONST_KERNEL(TPerspectiveConicProjection)
public:
    TPerspectiveConicProjection();
    static TProjectionInfo GetInfo();
    void SaveToStream(TPropertyStream& ps) const override;
    void LoadFromStream(TPropertyStream& ps) override;
    // The distance's row is kept by the keeper and sets Distance.
    void ApplyProperty(int id, double value) override;
    void FillProperties(TProperties& properties) const override;

    // Metres from the projection point.
    double Distance = 10000000;

protected:
    using TConsts = TConeConsts;
    TConsts constants() const;
    TFlatPoint kernel(const TConsts& c, double lon, double lat) const;
};

// ---------------------------------------------------------------------------
// Equal-area and equidistant cones

// Not equal-area, whatever its caption: rho = R sqrt(2 (K2 - sin(phi/2)) / K1)
// with n = K1 gives the area scale cos(phi/2) / (2 cos phi), 1/2 on the
// equator. Stored documents rely on these numbers, so they stay.
TV_CONE_CLASS(TAuthalicConicProjection, TWorldProjection)
TV_CONE_CLASS(TAuthalic1ConicProjection, TWorldProjection)
// Equal parallels raise "Неверное значение стандартной параллели".
TV_CONE_CLASS(TAuthalic2ConicProjection, TWorldProjection)
TV_CONE_CLASS(TAuthalic3ConicProjection, TWorldProjection)
TV_CONE_CLASS(TEquidistantConicProjection, TWorldProjection)
TV_CONE_CLASS(TEquidistant1ConicProjection, TWorldProjection)
// Equal parallels raise "Неверное значение стандартной параллели".
TV_CONE_CLASS(TEquidistant2ConicProjection, TWorldProjection)
TV_CONE_CLASS(TEquidistant3ConicProjection, TWorldProjection)
TV_CONE_CLASS(TEquidistant4ConicProjection, TWorldProjection)
TV_CONE_CLASS(TEquidistant5ConicProjection, TWorldProjection)

// The area of the ellipsoidal zone from the equator to phi (degrees) per
// radian of longitude, in closed form: the series of ZoneAreaFactor stops at
// the e^6 term, which leaves centimetres in the radii of the equal-area cones.
double ZoneArea(double phi, double b, double a);

// ---------------------------------------------------------------------------
// Pseudoconic and polyconic

// Bonne's equal-area pseudocone, on the ellipsoid.
TV_CONE_CLASS(TBonnPseudoconicProjection, TWorldProjection)
// Stab-Werner's heart-shaped pseudocone, on the sphere.
TV_WORLD_CLASS(THeartPseudoconicProjection, TWorldProjection)
// K2 above 1 repeats the image every 360/K2 degrees of longitude: Inverse
// answers the point nearest the central meridian.
class TLagrangePolyconicProjection : public TWorldProjection
{
    TV_PROJECTION_CLASS(TLagrangePolyconicProjection)
    TV_CONST_KERNEL(TLagrangePolyconicProjection)
public:
    TLagrangePolyconicProjection();
    static TProjectionInfo GetInfo();
    void Inverse(int count, const TFlatPoint* source, TModelPoint* dest) const override;

protected:
    using TConsts = TConeConsts;
    TConsts constants() const;
    TFlatPoint kernel(const TConsts& c, double lon, double lat) const;
};
TV_WORLD_CLASS(TSimplePolyconicProjection, TWorldProjection)
TV_CONE_CLASS(TModifiedPolyconicProjection, TWorldProjection)
TV_WORLD_CLASS(TAuthalicPolyconicProjection, TWorldProjection)
TV_WORLD_CLASS(TOrthogonalPolyconicProjection, TWorldProjection)
