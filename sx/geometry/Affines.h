#pragma once

// The eight orientations of a model coordinate system's axes, with conversion of points and direction angles
// between an oriented system and the standard one (X to the right, Y up); plane affine mappings as six-coefficient
// matrices; TAffineTransformation, the persistent user-facing parameters of a layer's affine frame with its cached
// matrix and inverse; and TAffineConvertor, a point convertor over six coefficients.
//
// Points are row vectors: x' = x*M11 + y*M21 + Dx, y' = x*M12 + y*M22 + Dy. The product A*B applies A first.

#include "platform/com/ComObj.h"
#include "platform/core/Exception.h"
#include "sx/base/FloatFmt.h"
#include "sx/base/GeomDefs.h"

#include <cstdint>

class TPropertyStream;

// The ordinals are stored in documents.
enum TSystemAxes : std::uint8_t {
    saXright_Yup = 0,
    saXright_Ydown = 1,
    saXleft_Yup = 2,
    saXleft_Ydown = 3,
    saXup_Yright = 4,
    saXdown_Yright = 5,
    saXup_Yleft = 6,
    saXdown_Yleft = 7,
};

// A point of the standard system expressed in the system Axes; the undefined point stays undefined, an ordinal
// beyond 7 copies the point.
TModelPoint PointToSystemAxes(TSystemAxes Axes, const TModelPoint& P);
// A point of the system Axes expressed in the standard system.
TModelPoint PointFromSystemAxes(TSystemAxes Axes, const TModelPoint& P);
// The same for Count consecutive points; Src may equal Dst.
void PointsToSystemAxes(TSystemAxes Axes, int Count, const TModelPoint* Src, TModelPoint* Dst);
void PointsFromSystemAxes(TSystemAxes Axes, int Count, const TModelPoint* Src, TModelPoint* Dst);
// True for the orientations whose handedness is reversed (1, 2, 4 and 7).
bool IsMirrorSystemAxes(TSystemAxes Axes);
// A direction angle (radians, counter-clockwise from +X) measured in the system Axes, expressed in the standard
// system; not reduced to any range.
double SystemAxesAngle(TSystemAxes Axes, double Angle);

struct TAffineMatrix
{
    double M11;
    double M12;
    double M21;
    double M22;
    double Dx;
    double Dy;
};

// A matrix without an inverse. The forward mapping still works; only the way back is refused.
TV_DECLARE_EXCEPTION(ESingularMatrix, EMathError);

void IdentityMatrix(TAffineMatrix& M);
// Counter-clockwise rotation by Angle radians.
void RotationMatrix(TAffineMatrix& M, double Angle);
// Turns the Y axis counter-clockwise by Angle; the X axis stays.
void SkewMatrix(TAffineMatrix& M, double Angle);
// R := the inverse of M. Raises ESingularMatrix when M's axes are parallel or one of them is null.
void InverseMatrix(const TAffineMatrix& M, TAffineMatrix& R);
// R := A*B (A first, then B). R must be neither A nor B.
void MultiplyMatrix(TAffineMatrix& R, const TAffineMatrix& A, const TAffineMatrix& B);
// Maps Count points through M; Src may equal Dst.
void TransformPoints(const TAffineMatrix& M, int Count, const TModelPoint* Src, TModelPoint* Dst);

// A point is scaled (X by Scale, Y by Scale*RatioXY), skewed by AxesAngle, rotated counter-clockwise by Rotation
// and shifted by the offset. The centre is stored beside the parameters and does not enter the mapping.
class TAffineTransformation
{
public:
    TAffineTransformation();
    virtual ~TAffineTransformation();
    TAffineTransformation(const TAffineTransformation&) = delete;
    TAffineTransformation& operator=(const TAffineTransformation&) = delete;

    double Scale() const { return m_scale; }
    double RatioXY() const { return m_ratioXY; }
    double AxesAngle() const { return m_axesAngle; }
    double CenterX() const { return m_center.X; }
    double CenterY() const { return m_center.Y; }
    double Rotation() const { return m_rotation; }
    double OffsetX() const { return m_offsetX; }
    double OffsetY() const { return m_offsetY; }

    // Each setter does nothing for a value equal to the stored one; otherwise it stores the value, drops the
    // cached matrices and calls Changed.
    void SetScale(double Value);
    // Clamped to [1e-10, 1e10].
    void SetRatioXY(double Value);
    void SetAxesAngle(double Value);
    void SetRotation(double Value);
    void SetOffsetX(double Value);
    void SetOffsetY(double Value);
    void SetCenterX(double Value);
    void SetCenterY(double Value);
    // Moves the centre keeping the mapping; the parameters may come back normalised (a negative Scale returns
    // as a positive one with Rotation turned by pi).
    void SetCenter(const TModelPoint& P);

    void GetMatrix(TAffineMatrix& M) const;
    // Sets the parameters from a matrix. The ratio and the skew keep their values when M has no scale.
    void SetMatrix(const TAffineMatrix& M);

    // Maps Count points with the matrix; Src may equal Dst; nothing for Count <= 0.
    void Transform(int Count, const TModelPoint* Src, TModelPoint* Dst) const;
    // Maps Count points with the inverse; raises ESingularMatrix when the mapping has none.
    void InverseTransform(int Count, const TModelPoint* Src, TModelPoint* Dst) const;

    bool IsIdentity() const;

    // Writes the eight parameters under "Rotation", "AxesAngle", "OffsetX", "OffsetY", "RatioXY", "Scale",
    // "CenterX", "CenterY", leaving out those at their defaults.
    void SaveToStream(TPropertyStream& Stream) const;
    // Reads the same keys in the same order through the setters.
    void LoadFromStream(TPropertyStream& Stream);

protected:
    // Called after every change of a parameter; a layer tells its composition here.
    virtual void Changed();

private:
    void changeValue(double& field, double value);
    void invalidate();
    const TAffineMatrix& matrix() const;
    const TAffineMatrix& inverse() const;

    TModelPoint m_center {0, 0};
    double m_scale = 1;
    double m_rotation = 0;
    double m_axesAngle = 0;
    double m_offsetX = 0;
    double m_offsetY = 0;
    double m_ratioXY = 1;
    double m_ratioYX = 1;

    mutable TAffineMatrix m_matrix {};
    mutable TAffineMatrix m_inverse {};
    mutable bool m_matrixValid = false;
    mutable bool m_inverseValid = false;
    mutable bool m_identity = false;
    mutable bool m_identityValid = false;
};

// X' = A*x + B*y + C, Y' = D*x + E*y + F. A figure moved by (DX, DY) takes (1, 0, DX, 0, 1, DY).
class TAffineConvertor : public TComObject<ICoordinateConvertor>
{
public:
    TAffineConvertor(double A, double B, double C, double D, double E, double F);

    void Convert(const TDoublePoint& Src, TDoublePoint& Dst) override;

private:
    double m_a;
    double m_b;
    double m_c;
    double m_d;
    double m_e;
    double m_f;
};
