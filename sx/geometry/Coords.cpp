/*
 * Carries points between model coordinates, flat coordinates and device pixels. A chain of steps
 * supplied by GetSteps links model and flat, run forwards or, last step first, backwards; an
 * origin and a scale link flat and device, where Y turns downwards. A chained call first gathers
 * the steps anew and then works through two scratch buffers owned by the object, so one object
 * serves one such call at a time. Local scales are measured by mapping small displacements through
 * the same calls. The classes at the end hold view settings or wrap a mapping for single points.
 */
#include "sx/geometry/Coords.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// R of the device mapping: half to even (the default rounding mode), kept within the device limit. NaN goes
// to the limit as well: it has no place on the device.
std::int32_t deviceRound(double value)
{
    // NaN fails both comparisons below and needs its own test before the cast, which would be
    // undefined for it. The limit is the same on both sides, so FlatToDevice can negate the result
    // without overflow. Halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
    const double rounded = std::nearbyint(value);
    constexpr double limit = DeviceCoordinateLimit;
    if (rounded >= limit) {
        return DeviceCoordinateLimit;
    }
    if (rounded <= -limit) {
        return -DeviceCoordinateLimit;
    }
    if (std::isnan(rounded)) {
        return DeviceCoordinateLimit;
    }
    return static_cast<std::int32_t>(rounded);
}

double reciprocalScale(double scale)
{
    if (scale == 0) {
        throw EZeroDivide(QStringLiteral("Деление на ноль"));
    }
    return 1 / scale;
}

void copyPoints(int count, const TModelPoint* src, TModelPoint* dst)
{
    if (count > 0 && src != dst) {
        std::memmove(dst, src, sizeof(TModelPoint) * static_cast<std::size_t>(count));
    }
}

// Finds how far a step turns a direction by mapping the point and a neighbour to its right, then
// adds that to angle. A quarter turn at (30, 40) uses d = 5: (30, 40) and (35, 40) become (-40,
// 30) and (-40, 35), and atan2(5, 0) gives pi/2. The sum is not brought back into one full turn.
double stepAngle(const TTransformationStep& step, const TModelPoint& point, double angle, bool forward)
{
    double d = std::hypot(point.X, point.Y) / 10;
    // At the origin the distance gives no displacement, and two equal points would have no
    // direction.
    if (d == 0) {
        d = 1;
    }
    TModelPoint pair[2] = {point, {point.X + d, point.Y}};
    if (forward) {
        // The pair is mapped in place, so a step must accept the same array as Src and Dst.
        step.Forward(2, pair, pair);
    } else {
        step.Inverse(2, pair, pair);
    }
    return std::atan2(pair[1].Y - pair[0].Y, pair[1].X - pair[0].X) + angle;
}

} // namespace

// ---------------------------------------------------------------------------
// TTransformationStep

TTransformationStep::~TTransformationStep() = default;

// The base step is the identity both ways, hence linear and not mirrored. The angle methods
// measure through these virtual calls, so they follow a subclass's mapping.
void TTransformationStep::Forward(int Count, const TModelPoint* Src, TModelPoint* Dst) const
{
    copyPoints(Count, Src, Dst);
}

void TTransformationStep::Inverse(int Count, const TModelPoint* Src, TModelPoint* Dst) const
{
    copyPoints(Count, Src, Dst);
}

double TTransformationStep::ForwardAngle(const TModelPoint& Point, double Angle) const
{
    return stepAngle(*this, Point, Angle, true);
}

double TTransformationStep::InverseAngle(const TModelPoint& Point, double Angle) const
{
    return stepAngle(*this, Point, Angle, false);
}

bool TTransformationStep::IsLinear() const
{
    return true;
}

bool TTransformationStep::IsMirrored() const
{
    return false;
}

// ---------------------------------------------------------------------------
// TCoordinateTransformator: what subclasses answer

TCoordinateTransformator::TCoordinateTransformator() = default;

TCoordinateTransformator::~TCoordinateTransformator()
{
    // m_backReference points at a pointer held elsewhere; clearing it keeps that holder from using
    // a destroyed object.
    if (m_backReference) {
        *m_backReference = nullptr;
    }
}

void TCoordinateTransformator::GetSteps(TTransformationStepList&) const
{
}

TFlatPoint TCoordinateTransformator::GetOrigin() const
{
    return {0, 0};
}

double TCoordinateTransformator::GetScale() const
{
    return 1;
}

TRect TCoordinateTransformator::GetPaintRect() const
{
    return {0, 0, 100, 100};
}

double TCoordinateTransformator::GetSizeFactor() const
{
    return 1;
}

TLengthUnit TCoordinateTransformator::GetSourceUnit() const
{
    return luAbstract;
}

TLengthUnit TCoordinateTransformator::GetModelUnit() const
{
    return luAbstract;
}

TLengthUnit TCoordinateTransformator::GetDistanceUnit() const
{
    return luAbstract;
}

TLengthUnit TCoordinateTransformator::GetSquareUnit() const
{
    return luAbstract;
}

TSystemAxes TCoordinateTransformator::GetSystemAxes() const
{
    return saXright_Yup;
}

// Hands the angle from step to step. A step's turn is measured at the point as it stands before
// that step, so q moves along the chain. When all steps are linear the turn is taken to be the
// same everywhere, and q stays where it is.
double TCoordinateTransformator::TransformAngle(const TModelPoint& Point, double Angle)
{
    refillSteps();
    if (m_steps.isEmpty()) {
        return Angle;
    }
    const bool linear = std::all_of(
        m_steps.cbegin(), m_steps.cend(), [](const TTransformationStep* step) { return step->IsLinear(); });
    TModelPoint q = Point;
    const qsizetype last = m_steps.size() - 1;
    for (qsizetype i = 0; i <= last; ++i) {
        const TTransformationStep* step = m_steps.at(i);
        Angle = step->ForwardAngle(q, Angle);
        if (i != last && !linear) {
            step->Forward(1, &q, &q);
        }
    }
    return Angle;
}

// ---------------------------------------------------------------------------
// Device mapping

void TCoordinateTransformator::FlatToDevice(int Count, const TFlatPoint* Src, TPoint* Dst) const
{
    // Scales about the origin and turns Y over, because device rows count downwards. With origin
    // (100, 200) and scale 2, flat (110, 205) becomes (20, -10). Origin and scale are virtual
    // calls, so they are asked once before the loop.
    if (Count <= 0) {
        return;
    }
    const TFlatPoint o = GetOrigin();
    const double s = GetScale();
    for (int i = 0; i < Count; ++i) {
        const TFlatPoint p = Src[i];
        Dst[i].X = deviceRound((p.X - o.X) * s);
        Dst[i].Y = -deviceRound((p.Y - o.Y) * s);
    }
}

// The same mapping without rounding or limits, for work below one pixel such as LocalDeviceScale.
void TCoordinateTransformator::FlatToDeviceF(int Count, const TFlatPoint* Src, TDoublePoint* Dst) const
{
    if (Count <= 0) {
        return;
    }
    const TFlatPoint o = GetOrigin();
    const double s = GetScale();
    for (int i = 0; i < Count; ++i) {
        const TFlatPoint p = Src[i];
        Dst[i] = {(p.X - o.X) * s, -((p.Y - o.Y) * s)};
    }
}

// Inverts FlatToDevice up to its rounding: with origin (100, 200) and r = 0.5, (20, -10) gives 20
// * 0.5 + 100 = 110 and 200 - (-10 * 0.5) = 205. Scale 0 raises EZeroDivide, though not for an
// empty call, which returns earlier.
void TCoordinateTransformator::DeviceToFlat(int Count, const TPoint* Src, TFlatPoint* Dst) const
{
    if (Count <= 0) {
        return;
    }
    const TFlatPoint o = GetOrigin();
    const double r = reciprocalScale(GetScale());
    for (int i = 0; i < Count; ++i) {
        const TPoint p = Src[i];
        Dst[i] = {p.X * r + o.X, o.Y - p.Y * r};
    }
}

void TCoordinateTransformator::DeviceFToFlat(int Count, const TDoublePoint* Src, TFlatPoint* Dst) const
{
    if (Count <= 0) {
        return;
    }
    const TFlatPoint o = GetOrigin();
    const double r = reciprocalScale(GetScale());
    for (int i = 0; i < Count; ++i) {
        const TDoublePoint p = Src[i];
        Dst[i] = {p.X * r + o.X, o.Y - p.Y * r};
    }
}

TPoint TCoordinateTransformator::FlatPointToDevice(const TFlatPoint& P) const
{
    TPoint result;
    FlatToDevice(1, &P, &result);
    return result;
}

TFlatPoint TCoordinateTransformator::DevicePointToFlat(const TPoint& P) const
{
    TFlatPoint result;
    DeviceToFlat(1, &P, &result);
    return result;
}

TFlatPoint TCoordinateTransformator::DeviceFPointToFlat(const TDoublePoint& P) const
{
    TFlatPoint result;
    DeviceFToFlat(1, &P, &result);
    return result;
}

// High is the last index, not a count: 4 maps five points and -1 gives an empty array.
void TCoordinateTransformator::FlatToDeviceArray(const TFlatPoint* Points, int High, TPointDynArray& Result) const
{
    Result.resize(std::max(High + 1, 0));
    FlatToDevice(High + 1, Points, Result.data());
}

// Maps two opposite corners, puts the sides in order and tells whether a pair had to be exchanged.
// Flat Top is the larger Y, so Left 0, Top 10, Right 20, Bottom 0 at scale 1 and origin 0 becomes
// 0, -10, 20, 0 with no exchange.
bool TCoordinateTransformator::FlatRectToDevice(const TFlatRect& Src, TRect& Dst) const
{
    const TFlatPoint corners[2] = {{Src.Left, Src.Top}, {Src.Right, Src.Bottom}};
    TPoint mapped[2];
    FlatToDevice(2, corners, mapped);
    Dst = {mapped[0].X, mapped[0].Y, mapped[1].X, mapped[1].Y};
    bool swapped = false;
    if (Dst.Left > Dst.Right) {
        std::swap(Dst.Left, Dst.Right);
        swapped = true;
    }
    if (Dst.Top > Dst.Bottom) {
        std::swap(Dst.Top, Dst.Bottom);
        swapped = true;
    }
    return swapped;
}

bool TCoordinateTransformator::DeviceRectToFlat(const TRect& Src, TFlatRect& Dst) const
{
    const TPoint corners[2] = {{Src.Left, Src.Top}, {Src.Right, Src.Bottom}};
    TFlatPoint mapped[2];
    DeviceToFlat(2, corners, mapped);
    Dst = {mapped[0].X, mapped[0].Y, mapped[1].X, mapped[1].Y};
    bool swapped = false;
    if (Dst.Left > Dst.Right) {
        std::swap(Dst.Left, Dst.Right);
        swapped = true;
    }
    if (Dst.Bottom > Dst.Top) {
        std::swap(Dst.Top, Dst.Bottom);
        swapped = true;
    }
    return swapped;
}

double TCoordinateTransformator::FlatLengthToDevice(double Length) const
{
    return Length * GetScale();
}

double TCoordinateTransformator::DeviceLengthToFlat(double Length) const
{
    return Length / GetScale();
}

int TCoordinateTransformator::GetPaintWidth() const
{
    const TRect r = GetPaintRect();
    return r.Right - r.Left;
}

int TCoordinateTransformator::GetPaintHeight() const
{
    const TRect r = GetPaintRect();
    return r.Bottom - r.Top;
}

// ---------------------------------------------------------------------------
// Tolerances

double TCoordinateTransformator::FlatTolerance() const
{
    return PixelTolerance / GetScale();
}

// Turns the pixel tolerance into model units with the scale found around the point: at 4 pixels
// per unit the result is PixelTolerance / 4. An undefined point is measured at the origin instead.
double TCoordinateTransformator::ModelToleranceAt(const TModelPoint& P)
{
    const TModelPoint at = IsUndefinedPoint(P) ? TModelPoint {0, 0} : P;
    try {
        const double scale = LocalDeviceScale(at, 1);
        // A chain that collapses the point's neighbourhood has no local scale: the view's own tolerance is
        // the best guess left.
        if (scale != 0 && std::isfinite(scale)) {
            return PixelTolerance / scale;
        }
    } catch (const std::exception&) {
        // A step that cannot map the point: fall back as for a collapsed neighbourhood.
    }
    return FlatTolerance();
}

// The scale is the pixel distance between P and a point h further along Y, divided by h. The
// unrounded mapping is needed, as whole pixels would usually make both points fall together.
double TCoordinateTransformator::LocalDeviceScale(const TModelPoint& P, double Length)
{
    if (Length == 0) {
        return 0;
    }
    // The displacement starts at 1e-10 of the larger coordinate, small enough to stay local yet
    // well above the spacing of doubles there. At the origin it starts from 1e-20.
    double base = std::max(std::abs(P.X), std::abs(P.Y)) * 1e-10;
    if (base <= 1e-20) {
        base = 1e-20;
    }
    double h = base * Length;
    for (int attempt = 0; attempt < 20; ++attempt) {
        TModelPoint pair[2] = {P, {P.X, P.Y + h}};
        TDoublePoint device[2];
        ModelToDeviceF(2, pair, device);
        const double r = std::hypot(device[1].X - device[0].X, device[1].Y - device[0].Y) / h;
        if (r != 0) {
            return r;
        }
        // A displacement lost in rounding gives 0, so one ten times larger is tried. From 1e-20
        // the twentieth try uses 0.1; if that gives 0 as well, the neighbourhood counts as
        // collapsed.
        h *= 10;
    }
    return 0;
}

// Measures the model length of one pixel step down from P and multiplies it by Length, so the
// scale at P is taken to hold over the whole length. Without steps and at scale 4 a pixel is 0.25,
// and 8 pixels give 2.
double TCoordinateTransformator::DeviceLengthToModelAt(const TPoint& P, double Length)
{
    TPoint pair[2] = {P, {P.X, P.Y + 1}};
    TModelPoint model[2];
    DeviceToModel(2, pair, model);
    return std::hypot(model[1].X - model[0].X, model[1].Y - model[0].Y) * Length;
}

double TCoordinateTransformator::DeviceLengthToModel(double Length)
{
    return DeviceLengthToModelAt({0, 0}, Length);
}

// ---------------------------------------------------------------------------
// Chained operations

void TCoordinateTransformator::refillSteps()
{
    // The list is rebuilt for each chained call, so a subclass whose steps change need not tell
    // this class. Clearing first keeps the previous call's steps out of the chain.
    m_steps.clear();
    GetSteps(m_steps);
}

void TCoordinateTransformator::ReserveBuffers(int Count)
{
    // Rounds up to blocks of 128: 130 becomes 257 / 128 * 128 = 256. Both buffers are resized
    // together, so testing the first is enough. A resize may move them, so pointers into them must
    // be taken afterwards.
    const qsizetype rounded = (static_cast<qsizetype>(std::max(Count, 0)) + 127) / 128 * 128;
    if (m_buffer1.size() < rounded) {
        m_buffer1.resize(rounded);
        m_buffer2.resize(rounded);
    }
}

// Runs the steps in order, with two buffers in turn so that a step does not overwrite its own
// source. The last step writes to Dst when there is one; otherwise the returned pointer leads into
// a buffer and holds only until the next chained call. With three steps and no Dst the result lies
// in m_buffer1.
const TFlatPoint* TCoordinateTransformator::forwardChain(int Count, const TModelPoint* Src, TFlatPoint* Dst)
{
    ReserveBuffers(Count);
    TDoublePoint* buffers[2] = {m_buffer1.data(), m_buffer2.data()};
    const TModelPoint* from = Src;
    const qsizetype last = m_steps.size() - 1;
    for (qsizetype i = 0; i <= last; ++i) {
        TDoublePoint* to = (i == last && Dst) ? Dst : buffers[i % 2];
        m_steps.at(i)->Forward(Count, from, to);
        from = to;
    }
    return from;
}

void TCoordinateTransformator::ModelToFlat(int Count, const TModelPoint* Src, TFlatPoint* Dst)
{
    if (Count <= 0) {
        return;
    }
    refillSteps();
    if (m_steps.isEmpty()) {
        copyPoints(Count, Src, Dst);
        return;
    }
    forwardChain(Count, Src, Dst);
}

void TCoordinateTransformator::FlatToModel(int Count, const TFlatPoint* Src, TModelPoint* Dst)
{
    if (Count <= 0) {
        return;
    }
    refillSteps();
    if (m_steps.isEmpty()) {
        copyPoints(Count, Src, Dst);
        return;
    }
    ReserveBuffers(Count);
    inverseChain(Count, Src, Dst);
}

// Runs the steps backwards. It starts with m_buffer2 because DeviceToModel leaves its input in
// m_buffer1: three steps write to m_buffer2, m_buffer1 and then Dst. The caller must have gathered
// the steps and reserved the buffers.
void TCoordinateTransformator::inverseChain(int Count, const TFlatPoint* Src, TModelPoint* Dst)
{
    TDoublePoint* buffers[2] = {m_buffer2.data(), m_buffer1.data()};
    const TFlatPoint* from = Src;
    int k = 0;
    for (qsizetype i = m_steps.size() - 1; i >= 0; --i) {
        TDoublePoint* to = i == 0 ? Dst : buffers[k++ % 2];
        m_steps.at(i)->Inverse(Count, from, to);
        from = to;
    }
}

void TCoordinateTransformator::ModelToDevice(int Count, const TModelPoint* Src, TPoint* Dst)
{
    if (Count <= 0) {
        return;
    }
    refillSteps();
    FlatToDevice(Count, m_steps.isEmpty() ? Src : forwardChain(Count, Src, nullptr), Dst);
}

void TCoordinateTransformator::ModelToDeviceF(int Count, const TModelPoint* Src, TDoublePoint* Dst)
{
    if (Count <= 0) {
        return;
    }
    refillSteps();
    FlatToDeviceF(Count, m_steps.isEmpty() ? Src : forwardChain(Count, Src, nullptr), Dst);
}

void TCoordinateTransformator::DeviceToModel(int Count, const TPoint* Src, TModelPoint* Dst)
{
    if (Count <= 0) {
        return;
    }
    refillSteps();
    if (m_steps.isEmpty()) {
        DeviceToFlat(Count, Src, Dst);
        return;
    }
    ReserveBuffers(Count);
    DeviceToFlat(Count, Src, m_buffer1.data());
    inverseChain(Count, m_buffer1.data(), Dst);
}

TFlatPoint TCoordinateTransformator::ModelPointToFlat(const TModelPoint& P)
{
    TFlatPoint result;
    ModelToFlat(1, &P, &result);
    return result;
}

TModelPoint TCoordinateTransformator::FlatPointToModel(const TFlatPoint& P)
{
    TModelPoint result;
    FlatToModel(1, &P, &result);
    return result;
}

TPoint TCoordinateTransformator::ModelPointToDevice(const TModelPoint& P)
{
    TPoint result;
    ModelToDevice(1, &P, &result);
    return result;
}

TDoublePoint TCoordinateTransformator::ModelPointToDeviceF(const TModelPoint& P)
{
    TDoublePoint result;
    ModelToDeviceF(1, &P, &result);
    return result;
}

TModelPoint TCoordinateTransformator::DevicePointToModel(const TPoint& P)
{
    TModelPoint result;
    DeviceToModel(1, &P, &result);
    return result;
}

void TCoordinateTransformator::ModelToDeviceArray(const TModelPoint* Points, int High, TPointDynArray& Result)
{
    Result.resize(std::max(High + 1, 0));
    ModelToDevice(High + 1, Points, Result.data());
}

// All four corners are mapped, since a rotating step can bring any of them to an extreme. The
// result is the box round the mapped corners, with the smaller Y as Bottom.
void TCoordinateTransformator::ModelRectToFlat(const TModelRect& Src, TFlatRect& Dst)
{
    TModelPoint corners[4]
        = {{Src.Left, Src.Top}, {Src.Right, Src.Top}, {Src.Right, Src.Bottom}, {Src.Left, Src.Bottom}};
    ModelToFlat(4, corners, corners);
    Dst = {corners[0].X, corners[0].Y, corners[0].X, corners[0].Y};
    for (const TFlatPoint& p : corners) {
        Dst.Left = std::min(Dst.Left, p.X);
        Dst.Right = std::max(Dst.Right, p.X);
        Dst.Bottom = std::min(Dst.Bottom, p.Y);
        Dst.Top = std::max(Dst.Top, p.Y);
    }
}

bool TCoordinateTransformator::HasSteps() const
{
    TTransformationStepList list;
    GetSteps(list);
    return !list.isEmpty();
}

// An empty chain counts as linear, since all_of is true for no elements.
bool TCoordinateTransformator::AllStepsLinear()
{
    refillSteps();
    return std::all_of(
        m_steps.cbegin(), m_steps.cend(), [](const TTransformationStep* step) { return step->IsLinear(); });
}

// ---------------------------------------------------------------------------
// Axis captions

QString TCoordinateTransformator::GetXAxisCaption() const
{
    // The captions follow the source unit, not the model unit: degrees name longitude, latitude
    // and height, other units plain X, Y and Z.
    return GetSourceUnit() == luDegree ? QStringLiteral("Долгота") : QStringLiteral("Координата X");
}

QString TCoordinateTransformator::GetZAxisCaption() const
{
    return GetSourceUnit() == luDegree ? QStringLiteral("Высота") : QStringLiteral("Координата Z");
}

QString TCoordinateTransformator::GetXAxisShortCaption() const
{
    return GetSourceUnit() == luDegree ? QStringLiteral("Дол") : QStringLiteral("X");
}

QString TCoordinateTransformator::GetYAxisShortCaption() const
{
    return GetSourceUnit() == luDegree ? QStringLiteral("Шир") : QStringLiteral("Y");
}

QString TCoordinateTransformator::GetZAxisShortCaption() const
{
    return GetSourceUnit() == luDegree ? QStringLiteral("Выс") : QStringLiteral("Z");
}

// ---------------------------------------------------------------------------
// Painting transformators

TPaintFlatTransformator::TPaintFlatTransformator() = default;

TPaintFlatTransformator::TPaintFlatTransformator(
    const TRect& PaintRect, const TFlatPoint& Origin, double Scale, double SizeFactor, TLengthUnit ModelUnit)
{
    Setup(PaintRect, Origin, Scale, SizeFactor, ModelUnit);
}

TPaintFlatTransformator::TPaintFlatTransformator(
    const TFlatPoint& Origin, double Scale, double SizeFactor, TLengthUnit ModelUnit)
    : TPaintFlatTransformator(TRect {0, 0, 0, 0}, Origin, Scale, SizeFactor, ModelUnit)
{
}

void TPaintFlatTransformator::Setup(
    const TRect& PaintRect, const TFlatPoint& Origin, double Scale, double SizeFactor, TLengthUnit ModelUnit)
{
    m_paintRect = PaintRect;
    m_origin = Origin;
    m_scale = Scale;
    m_sizeFactor = SizeFactor;
    m_modelUnit = ModelUnit;
}

TCustomPaintTransformator::TCustomPaintTransformator(
    const TRect& PaintRect, const TFlatPoint& Origin, double Scale, double SizeFactor)
{
    Setup(PaintRect, Origin, Scale, SizeFactor);
}

void TCustomPaintTransformator::Setup(const TRect& PaintRect, const TFlatPoint& Origin, double Scale, double SizeFactor)
{
    m_paintRect = PaintRect;
    m_origin = Origin;
    m_scale = Scale;
    m_sizeFactor = SizeFactor;
}

// ---------------------------------------------------------------------------
// Convertors

TTransformerConvertor::TTransformerConvertor(ICoordinateTransformer* Transformer)
    : m_transformer(Transformer)
{
}

void TTransformerConvertor::Convert(const TDoublePoint& Src, TDoublePoint& Dst)
{
    if (!m_transformer) {
        Dst = Src;
        return;
    }
    double x = 0;
    double y = 0;
    // Dst is set only after OleCheck has let the result code pass, so a failed call leaves it
    // untouched.
    OleCheck(m_transformer->Transform(Src.X, Src.Y, &x, &y));
    Dst = {x, y};
}

TTransformatorConvertor::TTransformatorConvertor(TCoordinateTransformator* Transformator)
    : m_transformator(Transformator)
{
}

// The transformator must be set: unlike TTransformerConvertor, this has no pass-through for a null
// one. Each point gathers the steps anew, so whole arrays are cheaper through ModelToFlat itself.
void TModelToFlatConvertor::Convert(const TDoublePoint& Src, TDoublePoint& Dst)
{
    Dst = m_transformator->ModelPointToFlat(Src);
}

void TFlatToModelConvertor::Convert(const TDoublePoint& Src, TDoublePoint& Dst)
{
    Dst = m_transformator->FlatPointToModel(Src);
}

TCoordinateTransformator* TransformatorFromInterface(ICoordinateTransformer* Transformer)
{
    if (!Transformer) {
        return nullptr;
    }
    TCoordinateTransformator* result = nullptr;
    // result starts as nullptr, so a call that succeeds without filling it gives nullptr, the same
    // answer as for a null interface.
    OleCheck(Transformer->TransformatorHandle(&result));
    return result;
}
