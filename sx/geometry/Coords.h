#pragma once

// How the library maps coordinates between its three spaces:
//   model:  a document's stored geometry (TModelPoint, Y up), in whatever axes, projection or layer frame;
//   flat:   the one plane in which a view is laid out (TFlatPoint, Y up);
//   device: pixels of a window, printer or image (TPoint, Y down), or their unrounded double form.
// A TCoordinateTransformator chains transformation steps from model to flat coordinates and maps flat to
// device coordinates by an origin (the flat point shown at device (0, 0)) and a scale (device units per flat
// unit):
//   X = R((x - O.X) * S),  Y = -R((y - O.Y) * S)
// with R rounding half to even. Subclasses say which steps exist and what origin, scale and paint rectangle
// are; the views supply their own, this unit two stand-alone ones for painting jobs. The unit also holds the
// single-point convertors over a transformator or over an automation coordinate transformer.

#include "platform/com/ComObj.h"
#include "platform/core/Exception.h"
#include "sx/base/GeomDefs.h"
#include "sx/geometry/Affines.h"
#include "sx/geometry/LengthUnits.h"

#include <QList>

#include <cstdint>

// A flat-to-device or device-to-flat mapping with a scale of 0 raises EZeroDivide (FloatFmt.h).

// The pick tolerance in device pixels: hit tests, snapping and the view's modes use it.
inline constexpr int PixelTolerance = 5;

// Device coordinates are kept within +-DeviceCoordinateLimit: a far point lands on the limit instead of wrapping
// around into a spurious line. The limit leaves room to add an offset or take a difference in 32 bits.
inline constexpr std::int32_t DeviceCoordinateLimit = 0x3FFFFFFF;

// One step of a model-to-flat chain. The base step copies points. Every form accepts Src equal to Dst.
class TTransformationStep
{
public:
    TTransformationStep() = default;
    virtual ~TTransformationStep();
    TTransformationStep(const TTransformationStep&) = delete;
    TTransformationStep& operator=(const TTransformationStep&) = delete;

    virtual void Forward(int Count, const TModelPoint* Src, TModelPoint* Dst) const;
    virtual void Inverse(int Count, const TModelPoint* Src, TModelPoint* Dst) const;
    // A direction Angle (radians) at Point, carried through Forward: the direction of the image of a short
    // segment along +X from Point, plus Angle.
    virtual double ForwardAngle(const TModelPoint& Point, double Angle) const;
    // The same through Inverse.
    virtual double InverseAngle(const TModelPoint& Point, double Angle) const;
    virtual bool IsLinear() const;
    virtual bool IsMirrored() const;
};

// The steps of a chain, in model-to-flat order; not owned.
using TTransformationStepList = QList<const TTransformationStep*>;

class TCoordinateTransformator
{
public:
    TCoordinateTransformator();
    virtual ~TCoordinateTransformator();
    TCoordinateTransformator(const TCoordinateTransformator&) = delete;
    TCoordinateTransformator& operator=(const TCoordinateTransformator&) = delete;

    // Set by printing and image export on the transformators they create.
    bool Printing = false;

    // A field of another object that refers to this transformator; the destructor clears it.
    void SetBackReference(TCoordinateTransformator** Field) { m_backReference = Field; }

    // What the subclass answers. Every chained call asks GetSteps again, so a change of the subclass's
    // layers, projection or axes takes effect at the next call.
    virtual void GetSteps(TTransformationStepList& List) const;
    virtual TFlatPoint GetOrigin() const;
    virtual double GetScale() const;
    virtual TRect GetPaintRect() const;
    virtual double GetSizeFactor() const;
    virtual TLengthUnit GetSourceUnit() const;
    virtual TLengthUnit GetModelUnit() const;
    virtual TLengthUnit GetDistanceUnit() const;
    virtual TLengthUnit GetSquareUnit() const;
    virtual TSystemAxes GetSystemAxes() const;
    // A model direction at Point as a flat direction. A non-linear chain measures each step at the image of
    // Point under the steps before it; a linear chain measures every step at Point.
    virtual double TransformAngle(const TModelPoint& Point, double Angle);

    // Device mapping. Origin and scale are read once a call; the array forms do nothing for Count <= 0.
    void FlatToDevice(int Count, const TFlatPoint* Src, TPoint* Dst) const;
    void FlatToDeviceF(int Count, const TFlatPoint* Src, TDoublePoint* Dst) const;
    // EZeroDivide at scale 0.
    void DeviceToFlat(int Count, const TPoint* Src, TFlatPoint* Dst) const;
    void DeviceFToFlat(int Count, const TDoublePoint* Src, TFlatPoint* Dst) const;
    TPoint FlatPointToDevice(const TFlatPoint& P) const;
    TFlatPoint DevicePointToFlat(const TPoint& P) const;
    TFlatPoint DeviceFPointToFlat(const TDoublePoint& P) const;
    // Points[0..High] into Result, resized to High + 1.
    void FlatToDeviceArray(const TFlatPoint* Points, int High, TPointDynArray& Result) const;
    // The corners mapped and ordered so Left <= Right and Top <= Bottom; true when they had to be swapped.
    bool FlatRectToDevice(const TFlatRect& Src, TRect& Dst) const;
    // The corners mapped and ordered so Left <= Right and Bottom <= Top; true when they had to be swapped.
    bool DeviceRectToFlat(const TRect& Src, TFlatRect& Dst) const;
    double FlatLengthToDevice(double Length) const;
    double DeviceLengthToFlat(double Length) const;
    int GetPaintWidth() const;
    int GetPaintHeight() const;

    // Tolerances.
    // PixelTolerance in flat units.
    double FlatTolerance() const;
    // PixelTolerance in model units near P (the model origin for the undefined point); FlatTolerance when the
    // chain cannot map the neighbourhood of P.
    double ModelToleranceAt(const TModelPoint& P);
    // Device units per model unit along Y near P; 0 when the chain maps every neighbourhood tried onto one
    // device point, or for Length 0. Raises what the steps raise.
    double LocalDeviceScale(const TModelPoint& P, double Length);
    // The model length of Length device pixels at the device point P, and at device (0, 0).
    double DeviceLengthToModelAt(const TPoint& P, double Length);
    double DeviceLengthToModel(double Length);

    // Chained operations. Src may equal Dst. A step that raises passes the exception on. Nothing is allocated
    // once the scratch arrays are large enough.
    void ModelToFlat(int Count, const TModelPoint* Src, TFlatPoint* Dst);
    void FlatToModel(int Count, const TFlatPoint* Src, TModelPoint* Dst);
    void ModelToDevice(int Count, const TModelPoint* Src, TPoint* Dst);
    void ModelToDeviceF(int Count, const TModelPoint* Src, TDoublePoint* Dst);
    void DeviceToModel(int Count, const TPoint* Src, TModelPoint* Dst);
    TFlatPoint ModelPointToFlat(const TModelPoint& P);
    TModelPoint FlatPointToModel(const TFlatPoint& P);
    TPoint ModelPointToDevice(const TModelPoint& P);
    TDoublePoint ModelPointToDeviceF(const TModelPoint& P);
    TModelPoint DevicePointToModel(const TPoint& P);
    void ModelToDeviceArray(const TModelPoint* Points, int High, TPointDynArray& Result);
    // The bounds of the four corners' images.
    void ModelRectToFlat(const TModelRect& Src, TFlatRect& Dst);
    // True when GetSteps gives at least one step; the step list is left alone.
    bool HasSteps() const;
    // True when every step is linear (also with none).
    bool AllStepsLinear();

    // Axis captions: geographic ones when the source unit is the degree.
    QString GetXAxisCaption() const;
    QString GetZAxisCaption() const;
    QString GetXAxisShortCaption() const;
    QString GetYAxisShortCaption() const;
    QString GetZAxisShortCaption() const;

    // Grows both scratch arrays to Count rounded up to a multiple of 128; they never shrink.
    void ReserveBuffers(int Count);
    int BufferCapacity() const { return static_cast<int>(m_buffer1.size()); }

private:
    void refillSteps();
    // Runs the forward chain from Src; returns the array holding the result (Dst when given).
    const TFlatPoint* forwardChain(int Count, const TModelPoint* Src, TFlatPoint* Dst);
    // The steps backwards from Src into Dst through the buffers (reserved by
    // the caller); the chain starts writing buffer 2, so Src may be buffer 1.
    void inverseChain(int Count, const TFlatPoint* Src, TModelPoint* Dst);

    TTransformationStepList m_steps;
    TCoordinateTransformator** m_backReference = nullptr;
    TDoublePointDynArray m_buffer1;
    TDoublePointDynArray m_buffer2;
};

// A painting job's transformator without steps: model equals flat.
class TPaintFlatTransformator : public TCoordinateTransformator
{
public:
    TPaintFlatTransformator();
    TPaintFlatTransformator(
        const TRect& PaintRect, const TFlatPoint& Origin, double Scale, double SizeFactor, TLengthUnit ModelUnit);
    // The paint rectangle (0, 0, 0, 0).
    TPaintFlatTransformator(const TFlatPoint& Origin, double Scale, double SizeFactor, TLengthUnit ModelUnit);

    void Setup(
        const TRect& PaintRect, const TFlatPoint& Origin, double Scale, double SizeFactor, TLengthUnit ModelUnit);

    TFlatPoint GetOrigin() const override { return m_origin; }
    double GetScale() const override { return m_scale; }
    TRect GetPaintRect() const override { return m_paintRect; }
    double GetSizeFactor() const override { return m_sizeFactor; }
    TLengthUnit GetModelUnit() const override { return m_modelUnit; }

private:
    TRect m_paintRect {0, 0, 0, 0};
    TFlatPoint m_origin {0, 0};
    double m_scale = 0;
    double m_sizeFactor = 0;
    TLengthUnit m_modelUnit = luAbstract;
};

// A painting transformator whose subclasses add steps.
class TCustomPaintTransformator : public TCoordinateTransformator
{
public:
    TCustomPaintTransformator(const TRect& PaintRect, const TFlatPoint& Origin, double Scale, double SizeFactor);

    void Setup(const TRect& PaintRect, const TFlatPoint& Origin, double Scale, double SizeFactor);
    void SetPaintRect(const TRect& PaintRect) { m_paintRect = PaintRect; }

    TFlatPoint GetOrigin() const override { return m_origin; }
    double GetScale() const override { return m_scale; }
    TRect GetPaintRect() const override { return m_paintRect; }
    double GetSizeFactor() const override { return m_sizeFactor; }

private:
    TRect m_paintRect {0, 0, 0, 0};
    TFlatPoint m_origin {0, 0};
    double m_scale = 1;
    double m_sizeFactor = 1;
};

// The automation interface of a view's coordinate transformer, as far as this library calls it: the point
// conversion and the transformator object behind it.
struct ICoordinateTransformer : IUnknown
{
    TV_INTERFACE_IID("{60090008-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT Transform(double X, double Y, double* OutX, double* OutY) = 0;
    virtual HRESULT TransformatorHandle(TCoordinateTransformator** Transformator) = 0;
};

// Converts through an automation transformer; copies the point without one. EOleSysError when the transformer
// reports a failure.
class TTransformerConvertor : public TComObject<ICoordinateConvertor>
{
public:
    explicit TTransformerConvertor(ICoordinateTransformer* Transformer);

    void Convert(const TDoublePoint& Src, TDoublePoint& Dst) override;

private:
    ComPtr<ICoordinateTransformer> m_transformer;
};

// A convertor over a transformator that it neither owns nor counts.
class TTransformatorConvertor : public TComObject<ICoordinateConvertor>
{
public:
    explicit TTransformatorConvertor(TCoordinateTransformator* Transformator);

protected:
    TCoordinateTransformator* m_transformator;
};

class TModelToFlatConvertor : public TTransformatorConvertor
{
public:
    using TTransformatorConvertor::TTransformatorConvertor;
    void Convert(const TDoublePoint& Src, TDoublePoint& Dst) override;
};

// Moves a figure from a layer's flat frame into its model frame.
class TFlatToModelConvertor : public TTransformatorConvertor
{
public:
    using TTransformatorConvertor::TTransformatorConvertor;
    void Convert(const TDoublePoint& Src, TDoublePoint& Dst) override;
};

// The transformator behind an automation coordinate transformer; nil without one. EOleSysError when the
// transformer reports a failure.
TCoordinateTransformator* TransformatorFromInterface(ICoordinateTransformer* Transformer);
