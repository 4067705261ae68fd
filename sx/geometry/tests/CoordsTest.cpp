/*
 * Checks the coordinate transformators that carry points from model space through a chain of steps
 * to flat space, and on to device pixels with Y pointing down, and back again. Small steps with
 * known formulas feed a view whose chain a test can set, so expected results can be worked out by
 * hand. The later tests cover tolerances, axis captions, defaults, array helpers and the COM
 * convertors that wrap the same mappings. The steps are passed as plain pointers and have to
 * outlive the view that uses them.
 */
#include "sx/geometry/Coords.h"

#include "tests/main/PictureCompare.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace {

constexpr double coordPi = std::numbers::pi;

// x' = a*x + b, y' = a*y + c: invertible for a != 0, linear.
class ScaleShiftStep : public TTransformationStep
{
public:
    ScaleShiftStep(double a, double b, double c)
        : m_a(a)
        , m_b(b)
        , m_c(c)
    {
    }
    void Forward(int Count, const TModelPoint* Src, TModelPoint* Dst) const override
    {
        for (int i = 0; i < Count; ++i) {
            // The right-hand side is complete before the assignment, so Dst may be the same array
            // as Src.
            Dst[i] = {Src[i].X * m_a + m_b, Src[i].Y * m_a + m_c};
        }
    }
    // Undoes Forward in reverse order, shift first and then scale: with a = 2 and b = 1, an X of 1
    // goes to 3 and comes back as (3 - 1) / 2 = 1.
    void Inverse(int Count, const TModelPoint* Src, TModelPoint* Dst) const override
    {
        for (int i = 0; i < Count; ++i) {
            Dst[i] = {(Src[i].X - m_b) / m_a, (Src[i].Y - m_c) / m_a};
        }
    }

private:
    double m_a;
    double m_b;
    double m_c;
};

// x' = x, y' = y + x*x: not linear, so angles depend on where they are measured.
class ParabolaStep : public TTransformationStep
{
public:
    void Forward(int Count, const TModelPoint* Src, TModelPoint* Dst) const override
    {
        for (int i = 0; i < Count; ++i) {
            Dst[i] = {Src[i].X, Src[i].Y + Src[i].X * Src[i].X};
        }
    }
    void Inverse(int Count, const TModelPoint* Src, TModelPoint* Dst) const override
    {
        for (int i = 0; i < Count; ++i) {
            // Forward leaves X unchanged, so the same square can be subtracted again: (3, 1) goes
            // to (3, 10) and returns to (3, 1).
            Dst[i] = {Src[i].X, Src[i].Y - Src[i].X * Src[i].X};
        }
    }
    // The base step reports itself linear, so a curved step has to say otherwise; one such step is
    // enough to make AllStepsLinear false for the whole chain.
    bool IsLinear() const override { return false; }
};

// Maps every point onto the origin: no neighbourhood keeps a size.
class CollapseStep : public TTransformationStep
{
public:
    void Forward(int Count, const TModelPoint*, TModelPoint* Dst) const override
    {
        for (int i = 0; i < Count; ++i) {
            Dst[i] = {0, 0};
        }
    }
};

// Throws whatever the count or the points are, to tell calls that let a step's exception through
// from calls that fall back to another result.
class FailingStep : public TTransformationStep
{
public:
    void Forward(int, const TModelPoint*, TModelPoint*) const override
    {
        throw Exception(QStringLiteral("точка вне проекции"));
    }
};

// A view whose steps the test sets.
class StepsTransformator : public TCustomPaintTransformator
{
public:
    StepsTransformator(const TFlatPoint& origin, double scale)
        : TCustomPaintTransformator(TRect {0, 0, 200, 100}, origin, scale, 1)
    {
    }
    // Not owned. The tests keep the steps as locals declared before the view, and replace the list
    // between calls to try several chains on one view.
    std::vector<const TTransformationStep*> steps;
    TLengthUnit sourceUnit = luAbstract;

    // Appends in application order: the first entry is the first to act on a model point on the
    // way to flat space.
    void GetSteps(TTransformationStepList& List) const override
    {
        for (const TTransformationStep* step : steps) {
            List.append(step);
        }
    }
    TLengthUnit GetSourceUnit() const override { return sourceUnit; }
};

struct DeviceCase
{
    // Becomes the suffix of the test's name, so it must be unique within the suite and hold only
    // letters, digits and underscores.
    const char* name;
    TFlatPoint flat;
    TPoint device;
};

class FlatToDeviceRounding : public testing::TestWithParam<DeviceCase>
{
};

TEST_P(FlatToDeviceRounding, RoundsHalfToEvenAndNegatesYAfterRounding)
{
    const TPaintFlatTransformator t(TFlatPoint {10, 20}, 2, 1, luMetre);
    // The exact values are (X - 10) * 2 and -(Y - 20) * 2, and ties go to the even neighbour:
    // {11.75, 18.25} gives 3.5 and 3.5, hence {4, 4}, while an X of 11.25 gives 2.5, hence 2.
    const TPoint p = t.FlatPointToDevice(GetParam().flat);
    EXPECT_EQ(p.X, GetParam().device.X);
    EXPECT_EQ(p.Y, GetParam().device.Y);
}

// In JustBeyondTwoToThe31 the scaled X is 1073741824.5 * 2 = 2147483649, which is 2^31 + 1 and no
// longer fits a signed 32-bit integer. FarUpClamped expects the negative limit because up is
// negative on the device.
INSTANTIATE_TEST_SUITE_P(Coords, FlatToDeviceRounding,
    testing::Values(DeviceCase {"HalfBelowOrigin", {10.5, 19.75}, {1, 0}},
        DeviceCase {"TwoAndAHalfToTwo", {11.25, 20}, {2, 0}},
        DeviceCase {"ThreeAndAHalfToFour", {11.75, 18.25}, {4, 4}}, DeviceCase {"AboveOriginIsUp", {10, 21}, {0, -2}},
        // Far points stay on the device's edge instead of wrapping into the opposite side.
        DeviceCase {"FarRightClamped", {1e12, 20}, {DeviceCoordinateLimit, 0}},
        DeviceCase {"FarLeftClamped", {-1e12, 20}, {-DeviceCoordinateLimit, 0}},
        DeviceCase {"FarUpClamped", {10, 1e300}, {0, -DeviceCoordinateLimit}},
        DeviceCase {"JustBeyondTwoToThe31", {10 + 1073741824.5, 20}, {DeviceCoordinateLimit, 0}},
        DeviceCase {"InfinityClamped", {std::numeric_limits<double>::infinity(), 20}, {DeviceCoordinateLimit, 0}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Coords, FarPointsDrawNoSpuriousLine)
{
    // A line running far to the right must still run to the right on the device: with the low 32 bits kept,
    // 2^32 + 10 pixels became 10 and the line doubled back through the view.
    const TPaintFlatTransformator t(TFlatPoint {0, 0}, 1, 1, luMetre);
    const TFlatPoint line[2] = {{5, 0}, {4294967306.0, 0}};
    TPoint device[2];
    t.FlatToDevice(2, line, device);
    EXPECT_GT(device[1].X, device[0].X);
    // The difference of two clamped coordinates still fits in 32 bits.
    const TFlatPoint across[2] = {{-1e15, 0}, {1e15, 0}};
    t.FlatToDevice(2, across, device);
    // Widened to 64 bits so that the check's own subtraction cannot overflow; the next check
    // subtracts the coordinates as they are, which would turn negative if the limit were too
    // large.
    EXPECT_EQ(static_cast<std::int64_t>(device[1].X) - device[0].X, 2 * std::int64_t {DeviceCoordinateLimit});
    EXPECT_GT(device[1].X - device[0].X, 0);
}

TEST(Coords, FarLineLeavesTheViewToTheRight)
{
    // Drawn, the far point's line runs along its row out of the picture and nowhere else.
    const TPaintFlatTransformator t(TFlatPoint {0, 20}, 1, 1, luMetre);
    // With the origin at Y = 20 and scale 1, flat Y 10 falls on row 10 and flat Y 15 on row 5. The
    // last two points share the clamped X, so the piece joining them lies far outside the picture.
    const TFlatPoint line[3] = {{5, 10}, {4294967306.0, 10}, {4294967306.0, 15}};
    TPoint device[3];
    t.FlatToDevice(3, line, device);
    QImage image = whiteImage({50, 20});
    QPainter painter(&image);
    // Width 0 makes a cosmetic pen, one pixel wide, so the ink bounds can be compared exactly.
    painter.setPen(QPen(Qt::black, 0));
    const QPoint points[3] = {{device[0].X, device[0].Y}, {device[1].X, device[1].Y}, {device[2].X, device[2].Y}};
    painter.drawPolyline(points, 3);
    // Painting has to be finished before the image is read.
    painter.end();
    // A QRect built from two corner points includes both, so 49 is the last column of the 50 pixel
    // wide image.
    EXPECT_EQ(inkBounds(image), QRect(QPoint(5, 10), QPoint(49, 10)));
}

TEST(Coords, DeviceToFlatAndUnroundedForms)
{
    const TPaintFlatTransformator t(TFlatPoint {10, 20}, 2, 1, luMetre);
    // The way back divides by the scale and turns Y over: 10 + 4 / 2 = 12 and 20 - 6 / 2 = 17.
    const TFlatPoint f = t.DevicePointToFlat({4, 6});
    EXPECT_DOUBLE_EQ(f.X, 12);
    EXPECT_DOUBLE_EQ(f.Y, 17);

    TDoublePoint d;
    const TFlatPoint flat {10.5, 19.75};
    // The unrounded form keeps the 0.5 in Y that FlatPointToDevice rounds to 0 for this same
    // point, which is why the trip back is exact.
    t.FlatToDeviceF(1, &flat, &d);
    EXPECT_DOUBLE_EQ(d.X, 1);
    EXPECT_DOUBLE_EQ(d.Y, 0.5);
    const TFlatPoint back = t.DeviceFPointToFlat(d);
    EXPECT_DOUBLE_EQ(back.X, 10.5);
    EXPECT_DOUBLE_EQ(back.Y, 19.75);

    // Lengths use the scale alone, not the origin: 3 * 2 = 6 and 3 / 2 = 1.5. The tolerance is
    // five device pixels in flat units, 5 / 2 = 2.5.
    EXPECT_DOUBLE_EQ(t.FlatLengthToDevice(3), 6);
    EXPECT_DOUBLE_EQ(t.DeviceLengthToFlat(3), 1.5);
    EXPECT_DOUBLE_EQ(t.FlatTolerance(), 2.5);
}

TEST(Coords, ZeroScaleRefusesTheWayBack)
{
    // Going back divides by the scale, so with scale 0 both the integer and the unrounded form
    // must raise instead of returning infinities.
    const TPaintFlatTransformator t(TFlatPoint {0, 0}, 0, 1, luMetre);
    EXPECT_THROW(t.DevicePointToFlat({1, 1}), EZeroDivide);
    EXPECT_THROW(t.DeviceFPointToFlat({1, 1}), EZeroDivide);
    // Nothing to map, nothing to refuse.
    t.DeviceToFlat(0, nullptr, nullptr);
}

TEST(Coords, RectanglesAreOrdered)
{
    const TPaintFlatTransformator t(TFlatPoint {0, 0}, 1, 1, luMetre);
    TRect r;
    // Stored with Top below Bottom: on the device, where Y grows downward, the edges swap.
    EXPECT_TRUE(t.FlatRectToDevice(TFlatRect {1, 2, 5, 10}, r));
    // The result tells whether edges had to be swapped. Top 2 and Bottom 10 become -2 and -10,
    // which are exchanged so that Top is the smaller one.
    EXPECT_EQ(r.Left, 1);
    EXPECT_EQ(r.Top, -10);
    EXPECT_EQ(r.Right, 5);
    EXPECT_EQ(r.Bottom, -2);
    // Top above Bottom, as model rectangles are kept, is already in device order.
    EXPECT_FALSE(t.FlatRectToDevice(TFlatRect {1, 10, 5, 2}, r));
    EXPECT_EQ(r.Top, -10);
    EXPECT_EQ(r.Bottom, -2);
    EXPECT_TRUE(t.FlatRectToDevice(TFlatRect {5, 10, 1, 2}, r));
    EXPECT_EQ(r.Left, 1);

    TFlatRect f;
    // In flat space Top is the larger Y. Here 2 and 10 become -2 and -10, already in that order,
    // so it is the exchanged Left and Right that make the result true.
    EXPECT_TRUE(t.DeviceRectToFlat(TRect {5, 2, 1, 10}, f));
    EXPECT_DOUBLE_EQ(f.Left, 1);
    EXPECT_DOUBLE_EQ(f.Right, 5);
    EXPECT_DOUBLE_EQ(f.Top, -2);
    EXPECT_DOUBLE_EQ(f.Bottom, -10);
    EXPECT_TRUE(t.DeviceRectToFlat(TRect {1, 10, 5, 2}, f));
    EXPECT_FALSE(t.DeviceRectToFlat(TRect {1, 2, 5, 10}, f));
}

TEST(Coords, WithoutStepsModelIsFlat)
{
    TPaintFlatTransformator t(TFlatPoint {10, 20}, 2, 1, luMetre);
    EXPECT_FALSE(t.HasSteps());
    EXPECT_TRUE(t.AllStepsLinear());
    TModelPoint points[3] = {{1, 2}, {3, 4}, {10.5, 19.75}};
    // Source and destination are the same array; with an empty chain the points must come out as
    // they went in.
    t.ModelToFlat(3, points, points);
    EXPECT_DOUBLE_EQ(points[1].X, 3);
    EXPECT_DOUBLE_EQ(points[1].Y, 4);

    TPoint viaModel[3];
    TPoint viaFlat[3];
    t.ModelToDevice(3, points, viaModel);
    // The same array can serve as flat points because model and flat coordinates coincide without
    // steps.
    t.FlatToDevice(3, points, viaFlat);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(viaModel[i].X, viaFlat[i].X);
        EXPECT_EQ(viaModel[i].Y, viaFlat[i].Y);
    }
    EXPECT_DOUBLE_EQ(t.TransformAngle({1, 1}, 0.25), 0.25);
    // This constructor is given no paint rectangle, so the view has no width.
    EXPECT_EQ(t.GetPaintWidth(), 0);
}

TEST(Coords, ThreeStepsThereAndBack)
{
    const ScaleShiftStep a(2, 1, -1);
    const ParabolaStep b;
    const ScaleShiftStep c(0.5, 10, 20);
    StepsTransformator t({0, 0}, 4);
    t.steps = {&a, &b, &c};
    EXPECT_TRUE(t.HasSteps());
    EXPECT_FALSE(t.AllStepsLinear());

    std::vector<TModelPoint> model;
    for (int i = 0; i < 300; ++i) {
        // X runs from -30 to 44.75, so the parabola is tried on both sides of its axis.
        model.push_back({i * 0.25 - 30, std::sin(i * 0.1) * 7});
    }
    std::vector<TFlatPoint> flat(model.size());
    t.ModelToFlat(static_cast<int>(model.size()), model.data(), flat.data());
    // The chain in order: a, then b, then c.
    for (std::size_t i = 0; i < model.size(); i += 37) {
        // Worked out apart from the step classes. For i = 0 the model point (-30, 0) gives x = -59
        // and y = -1 + 3481 = 3480, so the flat point is (-19.5, 1760).
        const double x = model[i].X * 2 + 1;
        const double y = model[i].Y * 2 - 1 + x * x;
        EXPECT_NEAR(flat[i].X, x * 0.5 + 10, 1e-9);
        EXPECT_NEAR(flat[i].Y, y * 0.5 + 20, 1e-9);
    }
    std::vector<TModelPoint> back(model.size());
    // The inverses have to run from the last step to the first: c, then b, then a.
    t.FlatToModel(static_cast<int>(flat.size()), flat.data(), back.data());
    for (std::size_t i = 0; i < model.size(); ++i) {
        EXPECT_NEAR(back[i].X, model[i].X, 1e-9);
        EXPECT_NEAR(back[i].Y, model[i].Y, 1e-9);
    }
    // In place.
    t.ModelToFlat(static_cast<int>(model.size()), model.data(), model.data());
    // From here on model holds flat coordinates, so the device check below starts from back, the
    // model points recovered earlier.
    EXPECT_DOUBLE_EQ(model[5].X, flat[5].X);
    EXPECT_DOUBLE_EQ(model[5].Y, flat[5].Y);

    // Device forms: the chain, then the device mapping.
    std::vector<TPoint> device(flat.size());
    std::vector<TPoint> expected(flat.size());
    t.ModelToDevice(static_cast<int>(back.size()), back.data(), device.data());
    t.FlatToDevice(static_cast<int>(flat.size()), flat.data(), expected.data());
    for (std::size_t i = 0; i < flat.size(); ++i) {
        EXPECT_EQ(device[i].X, expected[i].X);
        EXPECT_EQ(device[i].Y, expected[i].Y);
    }
    // At scale 4, device (8, -12) is flat (2, 3). Undoing c gives (-16, -34), undoing b (-16,
    // -290), and undoing a (-8.5, -144.5).
    const TModelPoint fromDevice = t.DevicePointToModel({8, -12});
    const TFlatPoint f = t.DevicePointToFlat({8, -12});
    const TModelPoint m = t.FlatPointToModel(f);
    EXPECT_NEAR(fromDevice.X, m.X, 1e-12);
    EXPECT_NEAR(fromDevice.Y, m.Y, 1e-12);

    // Count 0 and below touch nothing.
    TModelPoint untouched {7, 7};
    t.ModelToFlat(0, &untouched, &untouched);
    t.FlatToModel(-1, &untouched, &untouched);
    EXPECT_EQ(untouched.X, 7);
}

// Many device points back through a chain of two and of three steps (the
// buffers alternate differently) land where the flat route takes them.
TEST(Coords, DevicePointsBackThroughTheChainInBulk)
{
    const ScaleShiftStep a(2, 1, -1);
    const ParabolaStep b;
    const ScaleShiftStep c(0.5, 10, 20);
    for (const std::vector<const TTransformationStep*>& chain :
        {std::vector<const TTransformationStep*> {&a, &b}, std::vector<const TTransformationStep*> {&a, &b, &c}}) {
        // Adds the chain's length to a failure message, since both chains run through the same
        // checks.
        SCOPED_TRACE(chain.size());
        StepsTransformator t({0, 0}, 4);
        t.steps = chain;
        std::vector<TPoint> device;
        for (int i = 0; i < 50; ++i) {
            // Runs from (-70, 40) to (77, -58), so both axes see both signs.
            device.push_back({i * 3 - 70, 40 - i * 2});
        }
        std::vector<TModelPoint> direct(device.size());
        t.DeviceToModel(static_cast<int>(device.size()), device.data(), direct.data());
        std::vector<TFlatPoint> flat(device.size());
        t.DeviceToFlat(static_cast<int>(device.size()), device.data(), flat.data());
        std::vector<TModelPoint> viaFlat(device.size());
        t.FlatToModel(static_cast<int>(flat.size()), flat.data(), viaFlat.data());
        for (std::size_t i = 0; i < device.size(); ++i) {
            // Allows only a few units in the last place, so the direct route has to agree with the
            // two-stage one almost to the bit, not just to a tolerance.
            EXPECT_DOUBLE_EQ(direct[i].X, viaFlat[i].X);
            EXPECT_DOUBLE_EQ(direct[i].Y, viaFlat[i].Y);
        }
        // In place.
        t.FlatToModel(static_cast<int>(flat.size()), flat.data(), flat.data());
        // The call above overwrote flat with model points; viaFlat was filled beforehand and still
        // holds the expected values.
        EXPECT_DOUBLE_EQ(flat[7].X, viaFlat[7].X);
        EXPECT_DOUBLE_EQ(flat[7].Y, viaFlat[7].Y);
    }
}

TEST(Coords, ScratchArraysGrowByBlocksAndNeverShrink)
{
    TPaintFlatTransformator t;
    // Capacity is rounded up to a multiple of 128: 129 needs two blocks, 256 fills them exactly,
    // and 257 needs a third, giving 384. A smaller request leaves the arrays as they are.
    t.ReserveBuffers(129);
    EXPECT_EQ(t.BufferCapacity(), 256);
    t.ReserveBuffers(5);
    EXPECT_EQ(t.BufferCapacity(), 256);
    t.ReserveBuffers(256);
    EXPECT_EQ(t.BufferCapacity(), 256);
    t.ReserveBuffers(257);
    EXPECT_EQ(t.BufferCapacity(), 384);
}

TEST(Coords, ModelRectToFlatBoundsTheCorners)
{
    // A rotation by 90 degrees about the origin: (x, y) -> (-y, x).
    class Rotate : public TTransformationStep
    {
    public:
        void Forward(int Count, const TModelPoint* Src, TModelPoint* Dst) const override
        {
            for (int i = 0; i < Count; ++i) {
                Dst[i] = {-Src[i].Y, Src[i].X};
            }
        }
    } rotate;
    StepsTransformator t({0, 0}, 1);
    t.steps = {&rotate};
    TFlatRect r;
    // Left 1, Top 4, Right 3, Bottom 2. The corners land on (-4, 1), (-4, 3), (-2, 3) and (-2, 1).
    // The rotation moves the old top left corner to the lower edge, so the bounds must be sorted
    // again and not carried over by corner.
    t.ModelRectToFlat(TModelRect {1, 4, 3, 2}, r);
    EXPECT_DOUBLE_EQ(r.Left, -4);
    EXPECT_DOUBLE_EQ(r.Right, -2);
    EXPECT_DOUBLE_EQ(r.Bottom, 1);
    EXPECT_DOUBLE_EQ(r.Top, 3);
}

TEST(Coords, AnglesLinearAndCurvedChains)
{
    const ParabolaStep parabola;
    const ScaleShiftStep shift(1, 5, 0);
    StepsTransformator t({0, 0}, 1);
    // On a linear chain every step is measured at the given point: at x = 1 the parabola turns +X to the
    // direction (1, 2) of the curve's tangent (measured over the step of |P| / 10).
    t.steps = {&parabola};
    // The measuring step is 0.1, so the parabola takes (1, 0) to (1, 1) and (1.1, 0) to (1.1,
    // 1.21). The angle is that of (0.1, 0.21), slightly steeper than the true tangent.
    const double d = std::hypot(1.0, 0.0) / 10;
    EXPECT_NEAR(t.TransformAngle({1, 0}, 0), std::atan2((1 + d) * (1 + d) - 1, d), 1e-12);
    // A shift before the parabola moves the point the parabola sees: x = 6, not 1.
    t.steps = {&shift, &parabola};
    // The measuring step follows the shifted point: |(6, 0)| / 10 = 0.6. The rise is 43.56 - 36 =
    // 7.56, and the turn found along +X is added to the incoming angle of 0.5; the shift itself
    // turns nothing.
    const double d6 = 0.6;
    EXPECT_NEAR(t.TransformAngle({1, 0}, 0.5), std::atan2((6 + d6) * (6 + d6) - 36, d6) + 0.5, 1e-9);
    // At the origin the measuring step is 1.
    t.steps = {&parabola};
    // A tenth of the distance would be 0 here and leave no direction to measure. With a step of 1,
    // (1, 0) goes to (1, 1), which is 45 degrees.
    EXPECT_NEAR(t.TransformAngle({0, 0}, 0), std::atan2(1.0, 1.0), 1e-12);
}

TEST(Coords, BaseStepAnglesAreUnchanged)
{
    // The base step can be used by itself and acts as the identity, so a derived step overrides
    // only what differs.
    const TTransformationStep identity;
    EXPECT_NEAR(identity.ForwardAngle({3, 4}, coordPi / 3), coordPi / 3, 1e-15);
    EXPECT_NEAR(identity.InverseAngle({0, 0}, -1), -1, 1e-15);
    TModelPoint p[2] = {{1, 2}, {3, 4}};
    identity.Forward(2, p, p);
    EXPECT_EQ(p[1].Y, 4);
    EXPECT_TRUE(identity.IsLinear());
    EXPECT_FALSE(identity.IsMirrored());
}

TEST(Coords, Tolerances)
{
    const ScaleShiftStep doubled(2, 0, 0);
    StepsTransformator t({0, 0}, 1);
    t.steps = {&doubled};
    // One device pixel is half a model unit: five pixels are 2.5 model units.
    EXPECT_DOUBLE_EQ(t.ModelToleranceAt({0, 0}), 2.5);
    // Away from the origin the measuring step is a relative 1e-10, so the result is good to about 1e-7.
    EXPECT_NEAR(t.ModelToleranceAt({100, -40}), 2.5, 1e-6);
    // An undefined point is measured as if it were the origin.
    EXPECT_DOUBLE_EQ(t.ModelToleranceAt(UndefinedPoint), t.ModelToleranceAt({0, 0}));
    // Device length per model length near the point: the step doubles and the view's scale is 1,
    // so 2. A radius of 0 gives 0 instead of a division by zero.
    EXPECT_NEAR(t.LocalDeviceScale({3, 3}, 7), 2, 1e-6);
    EXPECT_EQ(t.LocalDeviceScale({3, 3}, 0), 0);
    EXPECT_NEAR(t.DeviceLengthToModel(4), 2, 1e-12);
    EXPECT_NEAR(t.DeviceLengthToModelAt({30, 40}, 1), 0.5, 1e-12);

    // A step that fails, or one that collapses the neighbourhood, leaves the view's own tolerance.
    const FailingStep failing;
    const CollapseStep collapse;
    StepsTransformator u({0, 0}, 4);
    u.steps = {&failing};
    // The fallback is five pixels at the view's scale, 5 / 4 = 1.25. Only the tolerance absorbs
    // the step's exception; mapping a point, as in the next check, passes it on.
    EXPECT_DOUBLE_EQ(u.ModelToleranceAt({1, 1}), 1.25);
    EXPECT_THROW(u.ModelPointToFlat({1, 1}), Exception);
    u.steps = {&collapse};
    // Neighbouring points all fall together, so the local scale is 0 and cannot serve as a
    // divisor; the tolerance falls back to 1.25 again.
    EXPECT_EQ(u.LocalDeviceScale({1, 1}, 1), 0);
    EXPECT_DOUBLE_EQ(u.ModelToleranceAt({1, 1}), 1.25);
}

struct CaptionCase
{
    // As in DeviceCase, this ends up in the test's name, so it stays in plain ASCII while the
    // captions are UTF-8.
    const char* name;
    TLengthUnit unit;
    const char* x;
    const char* z;
    const char* xShort;
    const char* yShort;
    const char* zShort;
};

class AxisCaptions : public testing::TestWithParam<CaptionCase>
{
};

TEST_P(AxisCaptions, FollowTheSourceUnit)
{
    StepsTransformator t({0, 0}, 1);
    t.sourceUnit = GetParam().unit;
    EXPECT_EQ(t.GetXAxisCaption(), QString::fromUtf8(GetParam().x));
    EXPECT_EQ(t.GetZAxisCaption(), QString::fromUtf8(GetParam().z));
    EXPECT_EQ(t.GetXAxisShortCaption(), QString::fromUtf8(GetParam().xShort));
    EXPECT_EQ(t.GetYAxisShortCaption(), QString::fromUtf8(GetParam().yShort));
    EXPECT_EQ(t.GetZAxisShortCaption(), QString::fromUtf8(GetParam().zShort));
}

// Only degrees switch to geographic captions; metres and abstract units share the plain X, Y and Z
// ones.
INSTANTIATE_TEST_SUITE_P(Coords, AxisCaptions,
    testing::Values(CaptionCase {"Degree", luDegree, "Долгота", "Высота", "Дол", "Шир", "Выс"},
        CaptionCase {"Metre", luMetre, "Координата X", "Координата Z", "X", "Y", "Z"},
        CaptionCase {"Abstract", luAbstract, "Координата X", "Координата Z", "X", "Y", "Z"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Coords, DefaultsAndPaintTransformators)
{
    TCoordinateTransformator base;
    EXPECT_EQ(base.GetScale(), 1);
    EXPECT_EQ(base.GetPaintWidth(), 100);
    EXPECT_EQ(base.GetPaintHeight(), 100);
    EXPECT_EQ(base.GetSystemAxes(), saXright_Yup);
    EXPECT_EQ(base.GetModelUnit(), luAbstract);
    EXPECT_FALSE(base.Printing);

    // A default paint transformator starts with scale 0, the value for which mapping back from the
    // device raises EZeroDivide, so it needs a scale first.
    TPaintFlatTransformator zero;
    EXPECT_EQ(zero.GetScale(), 0);
    EXPECT_EQ(zero.GetSizeFactor(), 0);

    TPaintFlatTransformator rect(TRect {10, 20, 110, 70}, {1, 2}, 3, 4, luKilometre);
    // Sizes are plain differences of the edges: 110 - 10 = 100 and 70 - 20 = 50.
    EXPECT_EQ(rect.GetPaintWidth(), 100);
    EXPECT_EQ(rect.GetPaintHeight(), 50);
    EXPECT_EQ(rect.GetModelUnit(), luKilometre);
    EXPECT_EQ(rect.GetSizeFactor(), 4);
    EXPECT_EQ(rect.GetOrigin().Y, 2);

    TCustomPaintTransformator custom(TRect {0, 0, 10, 10}, {0, 0}, 2, 1);
    // A new paint rectangle changes the size but must leave the scale alone.
    custom.SetPaintRect(TRect {0, 0, 30, 40});
    EXPECT_EQ(custom.GetPaintWidth(), 30);
    EXPECT_EQ(custom.GetScale(), 2);
}

TEST(Coords, DestructorClearsTheBackReference)
{
    TCoordinateTransformator* holder = nullptr;
    {
        TPaintFlatTransformator t;
        holder = &t;
        // Registers the address of the outside pointer, which the destructor sets to null at the
        // end of the inner scope. The pointer is declared outside that scope because it has to
        // outlive the view.
        t.SetBackReference(&holder);
    }
    EXPECT_EQ(holder, nullptr);
}

TEST(Coords, ArrayForms)
{
    TPaintFlatTransformator t(TFlatPoint {0, 0}, 1, 1, luMetre);
    const TFlatPoint flat[3] = {{1, 1}, {2, 2}, {3, 3}};
    TPointDynArray out {TPoint {9, 9}};
    // The second argument is the highest index, not a count: 2 converts three points and -1 yields
    // an empty array. The stale {9, 9} in out must not survive.
    t.FlatToDeviceArray(flat, 2, out);
    ASSERT_EQ(out.size(), 3);
    EXPECT_EQ(out[2].Y, -3);
    t.ModelToDeviceArray(flat, -1, out);
    EXPECT_TRUE(out.isEmpty());
}

// An automation transformer as a view's twin would offer it.
class FakeTransformer : public TComObject<ICoordinateTransformer>
{
public:
    // Returned by both methods, so one assignment makes the whole object fail.
    HRESULT result = S_OK;
    TCoordinateTransformator* transformator = nullptr;

    HRESULT Transform(double X, double Y, double* OutX, double* OutY) override
    {
        *OutX = X + 100;
        *OutY = Y * 2;
        return result;
    }
    HRESULT TransformatorHandle(TCoordinateTransformator** Transformator) override
    {
        *Transformator = transformator;
        return result;
    }
};

TEST(Coords, Convertors)
{
    const ScaleShiftStep step(2, 1, 1);
    StepsTransformator t({0, 0}, 1);
    t.steps = {&step};

    ComPtr<ICoordinateConvertor> toFlat(makeComObject<TModelToFlatConvertor>(&t));
    ComPtr<ICoordinateConvertor> toModel(makeComObject<TFlatToModelConvertor>(&t));
    TDoublePoint p;
    // Doubling and adding 1 takes (1, 2) to (3, 5); the other convertor must bring that result
    // back.
    toFlat->Convert({1, 2}, p);
    EXPECT_DOUBLE_EQ(p.X, 3);
    EXPECT_DOUBLE_EQ(p.Y, 5);
    TDoublePoint q;
    toModel->Convert(p, q);
    EXPECT_DOUBLE_EQ(q.X, 1);
    EXPECT_DOUBLE_EQ(q.Y, 2);

    ComPtr<FakeTransformer> fake(makeComObject<FakeTransformer>());
    fake->transformator = &t;
    ComPtr<ICoordinateConvertor> outside(makeComObject<TTransformerConvertor>(fake.get()));
    outside->Convert({1, 2}, p);
    // (101, 4) can come only from the fake's own formula, which shows that the convertor goes
    // through the interface and not through t.
    EXPECT_DOUBLE_EQ(p.X, 101);
    EXPECT_DOUBLE_EQ(p.Y, 4);
    EXPECT_EQ(TransformatorFromInterface(fake.get()), &t);
    EXPECT_EQ(TransformatorFromInterface(nullptr), nullptr);

    // A failing HRESULT has to surface as an exception, even though the fake still fills in its
    // outputs.
    fake->result = E_FAIL;
    EXPECT_THROW(outside->Convert({1, 2}, p), EOleSysError);
    EXPECT_THROW(TransformatorFromInterface(fake.get()), EOleSysError);

    // Without a transformer the convertor passes points through unchanged.
    ComPtr<ICoordinateConvertor> copying(makeComObject<TTransformerConvertor>(nullptr));
    copying->Convert({7, 8}, p);
    EXPECT_DOUBLE_EQ(p.X, 7);
    EXPECT_DOUBLE_EQ(p.Y, 8);
}

} // namespace
