#pragma once

// Azimuthal, pseudoazimuthal and anamorphous projections.
//
// The azimuthal classes turn a point into its polar distance z and azimuth
// about a freely placed pole (PoleLongitude, PoleLatitude), press the far
// hemisphere onto the boundary circle and put the point at RadialDistance(z)
// from the centre, the azimuth measured from the Y axis towards X and turned
// by Rotation. Each class computes on what its document stores: the spherical
// classes on their sphere (no flattening in the pole's transformation), the
// ellipsoidal ones on their ellipsoid, with the equatorial radius where a
// radius is wanted.
//
// The anamorphous projection moves the points of a plane area by a grid of
// offset vectors. Stored: "Area" (model rectangle), "CountX" (default 64),
// "CountY" (default 32), "Offset_<row>_<column>" (point of dx, dy).

#include "sx/geometry/Projctns.h"

#include <vector>

class TAzimuthalProjection : public TWorldProjection
{
    TV_PROJECTION_CLASS(TAzimuthalProjection)
public:
    TAzimuthalProjection();
    static TProjectionInfo GetInfo();

    void Forward(int count, const TModelPoint* source, TFlatPoint* dest) const override;
    // Metres from the centre at polar distance z (radians).
    double RadialDistance(double z) const { return radial(radialConstants(), z); }

protected:
    // What RadialDistance works with, computed once per Forward.
    struct TRadial
    {
        double R = 0;
        double C = 0;
        double e = 0;
    };
    // The radius of the stored surface: the sphere's, or the equatorial one.
    double surfaceRadius() const { return IsSphere ? double(SphereRadius) : double(EllipsoidA); }
    // The pole's flattening term: none on a sphere.
    double poleFlattening() const { return IsSphere ? 0 : EccentricitySquared(EllipsoidB, EllipsoidA); }
    virtual TRadial radialConstants() const;
    virtual double radial(const TRadial& r, double z) const;
    TFlatPoint projectOne(double lon, double lat) const override;
    // The pole's system, worked out once per Forward.
    struct TPole
    {
        double lon0, s0, c0, k, rotation;
    };
    TPole pole() const;
    TFlatPoint azimuthalPoint(const TRadial& r, const TPole& pole, double lon, double lat) const;
};

#define TV_AZIMUTHAL_CLASS(T)                                                                                          \
    class T : public TAzimuthalProjection                                                                              \
    {                                                                                                                  \
        TV_PROJECTION_CLASS(T)                                                                                         \
    public:                                                                                                            \
        T();                                                                                                           \
        static TProjectionInfo GetInfo();                                                                              \
                                                                                                                       \
    protected:                                                                                                         \
        TRadial radialConstants() const override;                                                                      \
        double radial(const TRadial& r, double z) const override;                                                      \
    };

TV_AZIMUTHAL_CLASS(TAzimuthal1Projection)
TV_AZIMUTHAL_CLASS(TPoleConformalAzimuthalProjection)

// Its own formula about the standard parallel and the central meridian;
// the inherited rotation and pole are stored but not used.
class TOvalConformalAzimuthalProjection : public TAzimuthalProjection
{
    TV_PROJECTION_CLASS(TOvalConformalAzimuthalProjection)
public:
    TOvalConformalAzimuthalProjection();
    static TProjectionInfo GetInfo();
    void Forward(int count, const TModelPoint* source, TFlatPoint* dest) const override;

protected:
    TFlatPoint projectOne(double lon, double lat) const override;
};

// C tan(z/2) with C = 2 N(PoleLatitude) cos^2(zs/2), zs the polar distance of
// the standard parallel: the scale along that almucantar is 1.
TV_AZIMUTHAL_CLASS(TEllipsoidConformalAzimuthalProjection)
TV_AZIMUTHAL_CLASS(TSphereConformalAzimuthalProjection)
TV_AZIMUTHAL_CLASS(TAuthalicAzimuthalProjection)
TV_AZIMUTHAL_CLASS(TAuthalic1AzimuthalProjection)
TV_AZIMUTHAL_CLASS(TGnomonicAzimuthalProjection)
TV_AZIMUTHAL_CLASS(TStereographicAzimuthalProjection)
TV_AZIMUTHAL_CLASS(TOrthographicAzimuthalProjection)
TV_AZIMUTHAL_CLASS(TLairAzimuthalProjection)

TV_WORLD_CLASS(TVihelPseudoazimuthalProjection, TWorldProjection)

// rho = m R sin(z/m) about the pole, m = 3, or 2 for the convex variant
// (which is then Lambert's equal-area azimuthal projection).
class TGinzburgPseudoazimuthalProjection : public TWorldProjection
{
    TV_PROJECTION_CLASS(TGinzburgPseudoazimuthalProjection)
    TV_WORLD_KERNEL(TGinzburgPseudoazimuthalProjection)
public:
    TGinzburgPseudoazimuthalProjection();
    static TProjectionInfo GetInfo();

    bool Convex = false;
};

class TGinzburg1PseudoazimuthalProjection : public TGinzburgPseudoazimuthalProjection
{
    TV_PROJECTION_CLASS(TGinzburg1PseudoazimuthalProjection)
public:
    TGinzburg1PseudoazimuthalProjection();
    static TProjectionInfo GetInfo();
};

// ---------------------------------------------------------------------------
// Anamorphous

TV_DECLARE_EXCEPTION(EAnamorphousIndexError, Exception);

class TAnamorphousProjection;
// Called by CalculateVectors when installed; none is installed.
using TAnamorphousCalculateHook = void (*)(TAnamorphousProjection& projection, int value);
extern TAnamorphousCalculateHook AnamorphousCalculateHook;

class TAnamorphousProjection : public TWorldProjection
{
    TV_PROJECTION_CLASS(TAnamorphousProjection)
public:
    TAnamorphousProjection();
    static TProjectionInfo GetInfo();

    // Plane points of the area's units; no surface check, no offsets.
    void Forward(int count, const TModelPoint* source, TFlatPoint* dest) const override;
    // The point whose image is the target, solved in the plane; UndefinedPoint
    // when none is found.
    void Inverse(int count, const TFlatPoint* source, TModelPoint* dest) const override;
    // The images of the area's outline, corners included.
    TFlatRect ForwardRect(const TModelRect& source) const override;
    TModelRect GetSourceExtent() const override { return Area; }
    void SaveToStream(TPropertyStream& ps) const override;
    void LoadFromStream(TPropertyStream& ps) override;
    // The keeper, then the flag, the area's sides and the cell counts. The
    // vector rows carry their node in a second id, which an edit by id does
    // not bring: they are not applied here.
    void ApplyProperty(int id, double value) override;
    // The area, the interpolation flag, the cell counts and the table of
    // vectors, a group of X and Y rows for each row of nodes.
    void FillProperties(TProperties& properties) const override;
    // A vector row names its node in its second id; other rows go through
    // ApplyProperty.
    void PropertyChanged(const TProperty& row) override;

    virtual void CalculateVectors(int value);

    // Limited to 1..1000; vectors whose indexes remain are kept.
    void SetCountX(int n);
    void SetCountY(int n);
    int GetCountX() const { return m_countX; }
    int GetCountY() const { return m_countY; }
    // Column I (0..CountX), row J (0..CountY); EAnamorphousIndexError outside.
    TModelPoint GetOffset(int i, int j) const;
    void SetOffset(int i, int j, const TModelPoint& v);

    TModelRect Area;
    bool LinearInterpolation = false;

private:
    int m_countX = 64;
    int m_countY = 32;
    std::vector<TModelPoint> m_offsets; // row by row, (CountX + 1) a row

    void resize(int countX, int countY);
    TModelPoint moved(const TModelPoint& p) const;
};
