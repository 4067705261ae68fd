/*
 * Checks conversions between the standard axis system and eight oriented ones, and an affine
 * transformation that turns scale, ratio, skew, rotation, centre and offset into a matrix and
 * recovers them from one. Points go through Transform and InverseTransform, mostly with the same
 * array as source and destination. Expected values are worked out by hand for the order scale,
 * skew, rotation, shift, with angles in radians. No state passes from one test to another.
 */
#include "sx/geometry/Affines.h"

#include "sx/base/PrpStrms.h"
#include "sx/base/PrpStrmsOld.h"

#include <gtest/gtest.h>

#include <array>
#include <numbers>

namespace {

constexpr double pi = std::numbers::pi;

// Counts the notifications a layer would pass on to its composition.
class CountingTransformation : public TAffineTransformation
{
public:
    int changes = 0;

protected:
    void Changed() override { ++changes; }
};

// The point comes in by value and is both source and destination, so the caller's point stays as
// it was and the mappings made here also depend on Transform working in place.
TModelPoint transformed(const TAffineTransformation& t, TModelPoint p)
{
    t.Transform(1, &p, &p);
    return p;
}

void expectPoint(const TModelPoint& actual, double x, double y, double tolerance = 1e-12)
{
    EXPECT_NEAR(actual.X, x, tolerance);
    EXPECT_NEAR(actual.Y, y, tolerance);
}

// Mirrored rows subtract 0.3 from their base angle, the others add it. The columns to and from
// differ just for the quarter turns XdownYright and XupYleft; the other orientations are their own
// inverses. In XdownYright, X runs down and Y runs right, so the standard (1, 2) becomes (-2, 1).
struct AxesCase
{
    const char* name;
    TSystemAxes axes;
    TModelPoint to; // (1, 2) of the standard system in the oriented one
    TModelPoint from; // (1, 2) of the oriented system in the standard one
    double angle; // 0.3 of the oriented system in the standard one
    bool mirrored;
};

class SystemAxesTest : public testing::TestWithParam<AxesCase>
{
};

TEST_P(SystemAxesTest, ConvertsPointsAndAnglesBothWays)
{
    const AxesCase& row = GetParam();
    const TModelPoint p {1, 2};
    const TModelPoint to = PointToSystemAxes(row.axes, p);
    const TModelPoint from = PointFromSystemAxes(row.axes, p);
    EXPECT_EQ(to.X, row.to.X);
    EXPECT_EQ(to.Y, row.to.Y);
    EXPECT_EQ(from.X, row.from.X);
    EXPECT_EQ(from.Y, row.from.Y);
    const TModelPoint back = PointFromSystemAxes(row.axes, to);
    EXPECT_EQ(back.X, 1);
    EXPECT_EQ(back.Y, 2);
    EXPECT_DOUBLE_EQ(SystemAxesAngle(row.axes, 0.3), row.angle);
    EXPECT_EQ(IsMirrorSystemAxes(row.axes), row.mirrored);

    // One undefined coordinate makes the whole point undefined, whichever of the two it is;
    // otherwise an axis swap or a negation would leave a half-valid point.
    const TModelPoint undefinedTo = PointToSystemAxes(row.axes, {UndefinedValue, 5});
    const TModelPoint undefinedFrom = PointFromSystemAxes(row.axes, {5, UndefinedValue});
    EXPECT_TRUE(undefinedTo.X == UndefinedValue && undefinedTo.Y == UndefinedValue);
    EXPECT_TRUE(undefinedFrom.X == UndefinedValue && undefinedFrom.Y == UndefinedValue);
}

INSTANTIATE_TEST_SUITE_P(Affines, SystemAxesTest,
    testing::Values(AxesCase {"XrightYup", saXright_Yup, {1, 2}, {1, 2}, 0.3, false},
        AxesCase {"XrightYdown", saXright_Ydown, {1, -2}, {1, -2}, -0.3, true},
        AxesCase {"XleftYup", saXleft_Yup, {-1, 2}, {-1, 2}, pi - 0.3, true},
        AxesCase {"XleftYdown", saXleft_Ydown, {-1, -2}, {-1, -2}, 0.3 + pi, false},
        AxesCase {"XupYright", saXup_Yright, {2, 1}, {2, 1}, pi / 2 - 0.3, true},
        AxesCase {"XdownYright", saXdown_Yright, {-2, 1}, {2, -1}, 0.3 + 3 * pi / 2, false},
        AxesCase {"XupYleft", saXup_Yleft, {2, -1}, {-2, 1}, 0.3 + pi / 2, false},
        AxesCase {"XdownYleft", saXdown_Yleft, {-2, -1}, {-2, -1}, 3 * pi / 2 - 0.3, true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Affines, PointArraysConvertInPlace)
{
    std::array<TModelPoint, 3> points {{{1, 2}, {3, 4}, {UndefinedValue, UndefinedValue}}};
    // These axes swap the coordinates, so converting in place has to read both before writing
    // either: (1, 2) must give (2, -1).
    PointsFromSystemAxes(saXdown_Yright, 3, points.data(), points.data());
    expectPoint(points[0], 2, -1);
    expectPoint(points[1], 4, -3);
    EXPECT_EQ(points[2].X, UndefinedValue);
    PointsToSystemAxes(saXdown_Yright, 3, points.data(), points.data());
    expectPoint(points[0], 1, 2);
    expectPoint(points[1], 3, 4);

    std::array<TModelPoint, 2> copy {};
    PointsToSystemAxes(saXright_Yup, 2, points.data(), copy.data());
    expectPoint(copy[1], 3, 4);
}

TEST(Affines, NewTransformationIsTheIdentity)
{
    TAffineTransformation t;
    EXPECT_TRUE(t.IsIdentity());
    expectPoint(transformed(t, {3.5, -7}), 3.5, -7);
    TModelPoint p {3.5, -7};
    t.InverseTransform(1, &p, &p);
    expectPoint(p, 3.5, -7);
}

TEST(Affines, RatioIsClampedAndEqualValuesDoNotNotify)
{
    CountingTransformation t;
    t.SetRatioXY(0);
    EXPECT_EQ(t.RatioXY(), 1e-10);
    t.SetRatioXY(1e12);
    EXPECT_EQ(t.RatioXY(), 1e10);
    EXPECT_EQ(t.changes, 2);

    // 1e10 equals the value kept after clamping and the other setters repeat the defaults, so the
    // count stays at 2. The ratio alone keeps this from being the identity.
    t.SetRatioXY(1e10);
    t.SetScale(1);
    t.SetRotation(0);
    t.SetAxesAngle(0);
    t.SetOffsetX(0);
    t.SetOffsetY(0);
    t.SetCenterX(0);
    t.SetCenterY(0);
    EXPECT_EQ(t.changes, 2);
    EXPECT_FALSE(t.IsIdentity());
}

TEST(Affines, MatrixScalesSkewsRotatesAndShifts)
{
    TAffineTransformation t;
    t.SetScale(2);
    t.SetRotation(pi / 2);
    t.SetOffsetX(10);
    t.SetOffsetY(20);
    // (1, 0) doubles to (2, 0), turns to (0, 2) and shifts.
    expectPoint(transformed(t, {1, 0}), 10, 22);
    // (0, 1) doubles to (0, 2), turns to (-2, 0).
    expectPoint(transformed(t, {0, 1}), 8, 20);

    TAffineTransformation skew;
    skew.SetAxesAngle(pi / 4);
    // The Y axis leans to the left by 45 degrees.
    expectPoint(transformed(skew, {0, 1}), -std::sin(pi / 4), std::cos(pi / 4));
}

TEST(Affines, SetMatrixRecoversTheParameters)
{
    TAffineTransformation t;
    t.SetScale(2);
    t.SetRatioXY(3);
    t.SetAxesAngle(0.1);
    t.SetRotation(pi / 6);
    t.SetOffsetX(5);
    t.SetOffsetY(7);
    TAffineMatrix m;
    t.GetMatrix(m);

    TAffineTransformation u;
    u.SetMatrix(m);
    EXPECT_NEAR(u.Scale(), 2, 1e-12);
    EXPECT_NEAR(u.RatioXY(), 3, 1e-12);
    EXPECT_NEAR(u.AxesAngle(), 0.1, 1e-12);
    EXPECT_NEAR(u.Rotation(), pi / 6, 1e-12);
    EXPECT_EQ(u.OffsetX(), 5);
    EXPECT_EQ(u.OffsetY(), 7);
}

TEST(Affines, SetMatrixOfAHalfTurn)
{
    TAffineTransformation t;
    // This matrix could also be read as scale -1 without a turn. The scale comes out positive and
    // the sign moves into the rotation, as pi and not -pi.
    t.SetMatrix({-1, 0, 0, -1, 0, 0});
    EXPECT_EQ(t.Scale(), 1);
    EXPECT_DOUBLE_EQ(t.Rotation(), pi);
    EXPECT_EQ(t.RatioXY(), 1);
    EXPECT_EQ(t.AxesAngle(), 0);
}

TEST(Affines, SetMatrixWithoutScaleKeepsRatioAndSkew)
{
    TAffineTransformation t;
    t.SetRatioXY(2);
    t.SetAxesAngle(0.2);
    // With the four linear coefficients at zero the matrix tells nothing about ratio or skew, so
    // the values set before must survive.
    t.SetMatrix({0, 0, 0, 0, 1, 1});
    EXPECT_EQ(t.Scale(), 0);
    EXPECT_EQ(t.RatioXY(), 2);
    EXPECT_EQ(t.AxesAngle(), 0.2);
}

TEST(Affines, MovingTheCentreKeepsTheMapping)
{
    CountingTransformation t;
    t.SetScale(-2);
    t.SetRatioXY(0.5);
    t.SetRotation(0.4);
    t.SetOffsetX(3);
    const TModelPoint before = transformed(t, {1.5, -2.5});
    t.SetCenterX(100);
    EXPECT_EQ(t.CenterX(), 100);
    expectPoint(transformed(t, {1.5, -2.5}), before.X, before.Y, 1e-12);
    // A negative scale comes back positive with the rotation turned by pi.
    EXPECT_NEAR(t.Scale(), 2, 1e-12);
    // Scale -2 at 0.4 maps like scale 2 at 0.4 plus or minus pi; the one within a half turn of
    // zero is 0.4 - pi, about -2.74.
    EXPECT_NEAR(t.Rotation(), 0.4 - pi, 1e-12);
}

TEST(Affines, InverseUndoesTheForwardMapping)
{
    TAffineTransformation t;
    // The determinant is of the order of 1e-12, yet the matrix must count as invertible. The way
    // back multiplies by about 1e6, so rounding near 1e-15 in values close to 10 grows to about
    // 1e-9, hence the tolerance of 1e-8.
    t.SetScale(1e-6);
    t.SetRatioXY(4);
    t.SetAxesAngle(-0.3);
    t.SetRotation(2);
    t.SetOffsetX(-5);
    t.SetOffsetY(10);
    std::array<TModelPoint, 2> points {{{12345.5, -678.25}, {0, 0}}};
    t.Transform(2, points.data(), points.data());
    t.InverseTransform(2, points.data(), points.data());
    expectPoint(points[0], 12345.5, -678.25, 1e-8);
    expectPoint(points[1], 0, 0, 1e-8);
}

// The forward mapping of a flat frame is well defined; only the way back has no answer.
TEST(Affines, ScaleZeroMapsForwardAndRefusesTheInverse)
{
    TAffineTransformation t;
    t.SetScale(0);
    t.SetOffsetX(4);
    t.SetOffsetY(-1);
    expectPoint(transformed(t, {10, 20}), 4, -1);
    TModelPoint p {1, 1};
    EXPECT_THROW(t.InverseTransform(1, &p, &p), ESingularMatrix);
    // The untouched point shows that the exception comes before any output is written.
    EXPECT_EQ(p.X, 1);
}

TEST(Affines, ParallelAxesRefuseTheInverse)
{
    TAffineTransformation t;
    // The Y axis now falls onto the X line. In floating point cos(pi / 2) is about 6e-17, so
    // comparing with exactly 0 would not catch this case; the matrix below does have determinant 1
    // * 4 - 2 * 2 = 0.
    t.SetAxesAngle(pi / 2);
    TModelPoint p {1, 1};
    EXPECT_NO_THROW(t.Transform(1, &p, &p));
    EXPECT_THROW(t.InverseTransform(1, &p, &p), ESingularMatrix);
    TAffineMatrix r;
    EXPECT_THROW(InverseMatrix({1, 2, 2, 4, 0, 0}, r), ESingularMatrix);
}

TEST(Affines, MatrixProductAppliesTheLeftFirst)
{
    TAffineMatrix shift {1, 0, 0, 1, 3, 0};
    TAffineMatrix turn;
    RotationMatrix(turn, pi / 2);
    TAffineMatrix r;
    // The order matters: turning first would take (1, 0) to (0, 1) and the shift would then end at
    // (3, 1).
    MultiplyMatrix(r, shift, turn);
    TModelPoint p {1, 0};
    TransformPoints(r, 1, &p, &p);
    // (1, 0) shifts to (4, 0), then turns to (0, 4).
    expectPoint(p, 0, 4);
}

TEST(Affines, SavedParametersLoadBack)
{
    TAffineTransformation t;
    t.SetScale(2.5);
    t.SetRotation(0.25);
    t.SetOffsetY(-8);
    auto stream = CreateMemoryPropertyStream(QString(), &PropertyStreamOldClass());
    t.SaveToStream(*stream);
    // Only the three parameters away from their defaults are written.
    EXPECT_EQ(stream->ItemCount(), 3);

    CountingTransformation u;
    u.LoadFromStream(*stream);
    EXPECT_EQ(u.Scale(), 2.5);
    EXPECT_EQ(u.Rotation(), 0.25);
    EXPECT_EQ(u.OffsetY(), -8);
    EXPECT_EQ(u.OffsetX(), 0);
    // One notification for each loaded value that differs from the default; the parameters absent
    // from the stream read as defaults and stay silent.
    EXPECT_EQ(u.changes, 3);
}

TEST(Affines, ConvertorAppliesItsCoefficients)
{
    // The coefficients go row by row with the shift third in each row, unlike TAffineMatrix, which
    // keeps both shifts at the end. The general case below gives 2 * 1 + 3 * 2 + 1 = 9 and -1 * 1
    // + 4 * 2 + 0.5 = 7.5.
    ComPtr<TAffineConvertor> convertor = makeComObject<TAffineConvertor>(1, 0, 5, 0, 1, -2);
    TDoublePoint out {};
    convertor->Convert({1, 1}, out);
    expectPoint(out, 6, -1);

    ComPtr<TAffineConvertor> general = makeComObject<TAffineConvertor>(2, 3, 1, -1, 4, 0.5);
    general->Convert({1, 2}, out);
    expectPoint(out, 9, 7.5);
}

} // namespace
