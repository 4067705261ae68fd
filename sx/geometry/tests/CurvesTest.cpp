#include "sx/geometry/Curves.h"

#include "tests/main/PictureCompare.h"

#include <QPainter>
#include <QPainterPath>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Lines are drawn without antialiasing: exact pixels are compared.
constexpr int ExactChannels = 0;
constexpr int NoPixels = 0;
// Curves are antialiased: a few edge pixels may differ between rasteriser versions.
constexpr int CurveChannels = 24;
constexpr int CurvePixels = 40;

void expectCurvePoint(const TModelPoint& actual, double x, double y)
{
    EXPECT_NEAR(actual.X, x, 1e-12);
    EXPECT_NEAR(actual.Y, y, 1e-12);
}

TCurveShape polygon(const TModelPointDynMatrix& parts)
{
    TCurveShape shape;
    shape.Parts = parts;
    shape.Polygon = true;
    return shape;
}

TCurveShape polyline(const TModelPointDynMatrix& parts)
{
    TCurveShape shape;
    shape.Parts = parts;
    return shape;
}

const TModelPointDynArray unitSquare {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

TEST(Curves, SquareThroughItsVerticesByMethodOne)
{
    double deviation = -1;
    const TCurveShape smooth = SmoothShape(polygon({unitSquare}), 1, false, 1.0, 2, &deviation);
    ASSERT_EQ(smooth.Parts.size(), 1);
    const TModelPointDynArray& chain = smooth.Parts[0];
    ASSERT_EQ(chain.size(), 13);
    expectCurvePoint(chain[0], 0, 0);
    expectCurvePoint(chain[1], 1.0 / 6, -1.0 / 6);
    expectCurvePoint(chain[2], 5.0 / 6, -1.0 / 6);
    expectCurvePoint(chain[3], 1, 0);
    expectCurvePoint(chain[12], 0, 0);
    EXPECT_NEAR(deviation, 1.0 / 6, 1e-15);
    EXPECT_TRUE(smooth.Polygon);
}

TEST(Curves, ShortAndEmptyParts)
{
    // Two points: straight control points. No points: an empty part, where the tangent path used to raise.
    const TCurveShape smooth = SmoothShape(polyline({{{0, 0}, {3, 0}}, {}, {{5, 5}}}), 1, false, 1.0, 2);
    ASSERT_EQ(smooth.Parts.size(), 3);
    ASSERT_EQ(smooth.Parts[0].size(), 4);
    expectCurvePoint(smooth.Parts[0][1], 0, 0);
    expectCurvePoint(smooth.Parts[0][2], 3, 0);
    EXPECT_TRUE(smooth.Parts[1].isEmpty());
    ASSERT_EQ(smooth.Parts[2].size(), 1);

    const TCurveShape closed = SmoothShape(polygon({{}, {{0, 0}, {2, 0}}}), 3, false, 1.0, 2);
    EXPECT_TRUE(closed.Parts[0].isEmpty());
    ASSERT_EQ(closed.Parts[1].size(), 7);
    expectCurvePoint(closed.Parts[1][5], 0, 0);
    expectCurvePoint(closed.Parts[1][6], 0, 0);
}

TEST(Curves, CoincidingVerticesGiveStraightSegments)
{
    // Method 3 divides by the squared chord lengths: a repeated vertex makes the neighbouring segments straight
    // instead of filling the chain with NaN.
    const TModelPointDynArray part {{0, 0}, {0, 0}, {2, 0}, {2, 2}, {0, 3}};
    const TCurveShape smooth = SmoothShape(polygon({part}), 3, false, 1.0, 2);
    const TModelPointDynArray& chain = smooth.Parts[0];
    ASSERT_EQ(chain.size(), 16);
    for (const TModelPoint& p : chain) {
        EXPECT_TRUE(std::isfinite(p.X) && std::isfinite(p.Y));
    }
    // The segment from vertex 1 to vertex 2 has a zero-length previous chord.
    expectCurvePoint(chain[4], 0, 0);
    expectCurvePoint(chain[5], 2, 0);
}

TEST(Curves, OpenEndsFromTheInnerTangent)
{
    const TModelPointDynArray part {{0, 0}, {1, 1}, {2, 0}};
    // At (1, 1) method 1 gives t = (1, 0). Without reflection the start tangent is (3c - t) / 2 = (1, 1.5).
    const TCurveShape plain = SmoothShape(polyline({part}), 1, false, 1.0, 2);
    ASSERT_EQ(plain.Parts[0].size(), 7);
    expectCurvePoint(plain.Parts[0][1], 1.0 / 3, 0.5);
    expectCurvePoint(plain.Parts[0][2], 1 - 1.0 / 3, 1);
    // Reflected about the chord (1, 1) it is (0, 1).
    const TCurveShape reflected = SmoothShape(polyline({part}), 1, true, 1.0, 2);
    expectCurvePoint(reflected.Parts[0][1], 0, 1.0 / 3);
    // The last segment mirrors the first.
    expectCurvePoint(reflected.Parts[0][5], 2, 1.0 / 3);
    // Tension scales every tangent.
    const TCurveShape tight = SmoothShape(polyline({part}), 1, true, 0.5, 2);
    expectCurvePoint(tight.Parts[0][1], 0, 1.0 / 6);
    // A forced closure closes a polyline's parts.
    EXPECT_EQ(SmoothShape(polyline({part}), 1, false, 1.0, 2, nullptr, true).Parts[0].size(), 10);
}

struct MethodCase
{
    const char* name;
    int method;
    // The first control point of the segment from (0, 0) to (1, 0) of the unit square.
    double x;
    double y;
};

class TangentMethods : public testing::TestWithParam<MethodCase>
{
};

TEST_P(TangentMethods, OnTheUnitSquare)
{
    const TCurveShape smooth = SmoothShape(polygon({unitSquare}), GetParam().method, false, 1.0, 2);
    const TModelPointDynArray& chain = smooth.Parts[0];
    ASSERT_EQ(chain.size(), 13);
    expectCurvePoint(chain[1], GetParam().x, GetParam().y);
    // Symmetry of the square: the second control point mirrors the first about x = 0.5.
    expectCurvePoint(chain[2], 1 - GetParam().x, GetParam().y);
    expectCurvePoint(chain[12], 0, 0);
}

// All chords have length 1 and turn by 90 degrees: cp = (0, -1), c = (1, 0).
INSTANTIATE_TEST_SUITE_P(Curves, TangentMethods,
    testing::Values(MethodCase {"Straight", 0, 0, 0}, MethodCase {"HalfSum", 1, 1.0 / 6, -1.0 / 6},
        MethodCase {"ByLengthSum", 2, 1.0 / 6, -1.0 / 6}, MethodCase {"ByInverseSquares", 3, 1.0 / 6, -1.0 / 6},
        MethodCase {"ByUnitChords", 4, 1.0 / 6, -1.0 / 6},
        // Directions (1, -1)/sqrt 2 with length 9 / (6 + 3 / sqrt 2) = 1.1152...
        MethodCase {"RoundByLengthSum", 5, 9 / (6 + 3 / std::sqrt(2.0)) / std::sqrt(2.0) / 3,
            -9 / (6 + 3 / std::sqrt(2.0)) / std::sqrt(2.0) / 3},
        MethodCase {"Unknown", 12, 0, 0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Curves, MeasuresAndHeightsFollowTheVertices)
{
    TCurveShape shape = polyline({{{0, 0}, {1, 1}, {2, 0}}});
    shape.Measures = {{10, 20, 30}};
    shape.Zs = {{1, 2, 3}};
    const TCurveShape smooth = SmoothShape(shape, 1, false, 1.0, 2);
    EXPECT_EQ(smooth.Measures[0], (TDoubleDynArray {10, 10, 20, 20, 20, 30, 30}));
    EXPECT_EQ(smooth.Zs[0], (TDoubleDynArray {1, 1, 2, 2, 2, 3, 3}));
    // The spline path carries none.
    EXPECT_FALSE(SmoothShape(shape, 8, false, 1.0, 2).HasMeasures());
}

struct SplineCountCase
{
    const char* name;
    int points;
    int endMode;
    bool closed;
    int expected;
};

class SplineCounts : public testing::TestWithParam<SplineCountCase>
{
};

TEST_P(SplineCounts, ByPointsAndEnds)
{
    TModelPointDynArray points;
    for (int i = 0; i < GetParam().points; ++i) {
        points.append({double(i), double(i * i % 5)});
    }
    for (bool interpolating : {false, true}) {
        TModelPointDynArray bezier {{9, 9}};
        SplinePointsToBezier(
            points, static_cast<std::uint8_t>(GetParam().endMode), nullptr, bezier, GetParam().closed, interpolating);
        EXPECT_EQ(bezier.size(), GetParam().expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Curves, SplineCounts,
    testing::Values(SplineCountCase {"None", 0, 2, false, 0}, SplineCountCase {"OneOpen", 1, 0, false, 1},
        SplineCountCase {"OneClosed", 1, 2, true, 4}, SplineCountCase {"TwoOpen", 2, 0, false, 0},
        SplineCountCase {"TwoDoubled", 2, 1, false, 4}, SplineCountCase {"TwoTripled", 2, 2, false, 10},
        SplineCountCase {"ThreeOpen", 3, 0, false, 0}, SplineCountCase {"ThreeDoubled", 3, 1, false, 7},
        SplineCountCase {"ThreeTripled", 3, 2, false, 13}, SplineCountCase {"FourOpen", 4, 0, false, 4},
        SplineCountCase {"SixOpen", 6, 0, false, 10}, SplineCountCase {"SixDoubled", 6, 1, false, 16},
        SplineCountCase {"SixTripled", 6, 2, false, 22}, SplineCountCase {"ThreeClosed", 3, 0, true, 10},
        SplineCountCase {"SixClosed", 6, 2, true, 19}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Curves, SplineEndsAndClosure)
{
    const TModelPointDynArray points {{0, 0}, {3, 6}, {6, 0}, {9, 6}, {12, 0}};
    TModelPointDynArray bezier;
    // Tripled ends: the B-spline reaches the end points.
    SplinePointsToBezier(points, 2, nullptr, bezier, false, false);
    expectCurvePoint(bezier.first(), 0, 0);
    expectCurvePoint(bezier.last(), 12, 0);
    // Catmull-Rom passes through every vertex: segment j of the open form without extension joins P[j+1], P[j+2].
    SplinePointsToBezier(points, 0, nullptr, bezier, false, true);
    ASSERT_EQ(bezier.size(), 7);
    expectCurvePoint(bezier[0], 3, 6);
    expectCurvePoint(bezier[3], 6, 0);
    expectCurvePoint(bezier[6], 9, 6);
    // Its first control point: P1 + (P2 - P0) / 6.
    expectCurvePoint(bezier[1], 3 + 1, 6);
    // A closed B-spline ends where it started.
    SplinePointsToBezier(points, 0, nullptr, bezier, true, false);
    ASSERT_EQ(bezier.size(), 16);
    expectCurvePoint(bezier.last(), bezier.first().X, bezier.first().Y);
    // Uniform B-spline start: (P0 + 4 P1 + P2) / 6.
    expectCurvePoint(bezier.first(), (0 + 12 + 6) / 6.0, (0 + 24 + 0) / 6.0);

    // The deviation: how far a segment's control points leave the box of its ends. Catmull-Rom's turn from
    // (10, 0) to (10, 1) takes its first control point to (10, 0) + (10, 1) / 6.
    double deviation = -1;
    const TModelPointDynArray turn {{0, 0}, {10, 0}, {10, 1}, {0, 1}};
    const TCurveShape shape = SmoothShape(polyline({points, turn}), 9, false, 1.0, 0, &deviation);
    EXPECT_EQ(shape.Parts[0].size(), 7);
    EXPECT_EQ(shape.Parts[1].size(), 4);
    EXPECT_NEAR(deviation, 10.0 / 6, 1e-12);
}

TEST(Curves, BoxExcess)
{
    EXPECT_EQ(BoxExcess({0, 0}, {4, 2}, {1, 1}, {3, 2}), 0);
    EXPECT_EQ(BoxExcess({4, 2}, {0, 0}, {-1, 1}, {3, 2}), 1);
    EXPECT_EQ(BoxExcess({0, 0}, {4, 2}, {1, 1}, {3, 4.5}), 2.5);
    EXPECT_EQ(BoxExcess({0, 0}, {4, 2}, {1, -3}, {7, 1}), 3);
}

struct PathCase
{
    const char* name;
    int count;
    int curves;
    int lines;
};

class BezierPaths : public testing::TestWithParam<PathCase>
{
};

TEST_P(BezierPaths, CurvesThenLinesBackToTheStart)
{
    std::vector<TPoint> points;
    for (int i = 0; i < GetParam().count; ++i) {
        points.push_back({i * 10, (i % 2) * 10});
    }
    const std::int32_t count = GetParam().count;
    const QPainterPath path = BezierPartsPath(points.data(), &count, 1);
    int curves = 0;
    int lines = 0;
    for (int i = 0; i < path.elementCount(); ++i) {
        curves += path.elementAt(i).type == QPainterPath::CurveToElement;
        lines += path.elementAt(i).type == QPainterPath::LineToElement;
    }
    EXPECT_EQ(curves, GetParam().curves);
    // closeSubpath adds no line when the part already ends on its start.
    EXPECT_EQ(lines, GetParam().lines);
    EXPECT_EQ(path.fillRule(), Qt::OddEvenFill);
    EXPECT_EQ(path.currentPosition(), QPointF(0, 0));
}

INSTANTIATE_TEST_SUITE_P(Curves, BezierPaths,
    testing::Values(PathCase {"ThreeK", 6, 2, 0}, PathCase {"OneLeft", 4, 1, 1}, PathCase {"TwoLeft", 5, 1, 2},
        // A line back to the point itself leaves no element.
        PathCase {"Single", 1, 0, 0}),
    [](const auto& row) { return std::string(row.param.name); });

QImage render(const std::function<void(QPainter&)>& draw, QSize size = {40, 30})
{
    QImage image = whiteImage(size);
    QPainter painter(&image);
    painter.setPen(QPen(Qt::black, 0));
    draw(painter);
    return image;
}

bool ink(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y) != Qt::white;
}

TEST(Curves, DashesAlongALine)
{
    const TPoint line[2] = {{0, 5}, {30, 5}};
    const double dashes[2] = {4, 4};
    const QImage dashed = render([&](QPainter& p) { DrawDashedPolyline(p, line, 2, dashes, 1, false, 1, false); });
    for (int x : {0, 2, 4, 8, 12, 16, 20, 24}) {
        EXPECT_TRUE(ink(dashed, x, 5)) << x;
    }
    for (int x : {6, 14, 22, 30}) {
        EXPECT_FALSE(ink(dashed, x, 5)) << x;
    }
    // Scaled by 2: dashes of 8.
    const QImage scaled = render([&](QPainter& p) { DrawDashedPolyline(p, line, 2, dashes, 1, false, 2, false); });
    EXPECT_TRUE(ink(scaled, 6, 5));
    EXPECT_FALSE(ink(scaled, 12, 5));
    // 2 x 0.99 is not above 1.99: the plain line.
    const double fine[2] = {2, 2};
    const QImage plain = render([&](QPainter& p) { DrawDashedPolyline(p, line, 2, fine, 1, false, 0.99, false); });
    for (int x = 0; x <= 30; ++x) {
        EXPECT_TRUE(ink(plain, x, 5)) << x;
    }
    const QImage dashedFine = render([&](QPainter& p) { DrawDashedPolyline(p, line, 2, fine, 1, false, 1, false); });
    EXPECT_FALSE(ink(dashedFine, 3, 5));
    // The pen is the caller's again afterwards, style and all.
    QImage image = whiteImage({4, 4});
    QPainter painter(&image);
    painter.setPen(QPen(Qt::red, 1, Qt::DotLine));
    DrawDashedPolyline(painter, line, 2, dashes, 1, false, 1, false);
    EXPECT_EQ(painter.pen().style(), Qt::DotLine);
}

TEST(Curves, DashRunsOnOverAVertexAndGapsLeaveDots)
{
    const TPoint corner[3] = {{5, 5}, {11, 5}, {11, 25}};
    // A dash of 10: 6 along the first edge, 4 down the second; then a gap of 4.
    const double longDash[2] = {10, 4};
    const QImage on = render([&](QPainter& p) { DrawDashedPolyline(p, corner, 3, longDash, 1, false, 1, false); });
    EXPECT_TRUE(ink(on, 11, 5));
    EXPECT_TRUE(ink(on, 11, 8));
    EXPECT_FALSE(ink(on, 11, 11));
    EXPECT_TRUE(ink(on, 11, 15));

    // A gap from 3 to 9 runs over the vertex at 6: only VertexDots puts a dot there.
    const double shortDash[2] = {3, 6};
    const QImage without
        = render([&](QPainter& p) { DrawDashedPolyline(p, corner, 3, shortDash, 1, false, 1, false); });
    const QImage with = render([&](QPainter& p) { DrawDashedPolyline(p, corner, 3, shortDash, 1, true, 1, false); });
    EXPECT_FALSE(ink(without, 11, 5));
    EXPECT_TRUE(ink(with, 11, 5));
    EXPECT_TRUE(ink(with, 11, 10));
    EXPECT_FALSE(ink(with, 11, 6));
}

TEST(Curves, ShortInputDrawsNothing)
{
    const TPoint one[1] = {{5, 5}};
    const double dashes[2] = {4, 4};
    const QImage image = render([&](QPainter& p) { DrawDashedPolyline(p, one, 1, dashes, 1, true, 1, false); });
    EXPECT_TRUE(inkBounds(image).isEmpty());
}

std::vector<TPoint> toDevice(const TModelPointDynArray& chain, double scale, double dx, double dy)
{
    std::vector<TPoint> points;
    for (const TModelPoint& p : chain) {
        points.push_back({static_cast<std::int32_t>(std::lround(p.X * scale + dx)),
            static_cast<std::int32_t>(std::lround(dy - p.Y * scale))});
    }
    return points;
}

TEST(Curves, SmoothedOutlinesPicture)
{
    const TModelPointDynArray star {{0, 0}, {4, 1}, {6, -3}, {8, 1}, {12, 0}, {9, 4}, {10, 8}, {6, 6}, {2, 8}, {3, 4}};
    const QImage picture = render(
        [&](QPainter& p) {
            p.setRenderHint(QPainter::Antialiasing);
            const struct
            {
                int method;
                QColor colour;
                double dx;
                double dy;
            } rows[] = {{0, Qt::gray, 10, 60}, {1, Qt::blue, 110, 60}, {5, Qt::darkGreen, 210, 60},
                {8, Qt::red, 10, 150}, {9, Qt::magenta, 110, 150}, {3, Qt::darkCyan, 210, 150}};
            for (const auto& row : rows) {
                const TCurveShape smooth
                    = SmoothShape(polygon({star}), static_cast<std::uint8_t>(row.method), false, 1.0, 2);
                const std::vector<TPoint> device = toDevice(smooth.Parts[0], 7, row.dx, row.dy);
                const std::int32_t count = static_cast<std::int32_t>(device.size());
                p.setPen(QPen(row.colour, 1.5));
                p.setBrush(QColor(row.colour.red(), row.colour.green(), row.colour.blue(), 50));
                DrawBezierParts(p, device.data(), &count, 0, 1);
                // The vertices the curve was made from.
                p.setPen(QPen(Qt::black, 3));
                for (const TPoint& v : toDevice(star, 7, row.dx, row.dy)) {
                    p.drawPoint(v.X, v.Y);
                }
            }
        },
        {320, 200});
    expectMatchesReference(picture, QStringLiteral("CurvesSmoothed.png"), CurveChannels, CurvePixels);
}

TEST(Curves, DashedLinesPicture)
{
    const QImage picture = render(
        [&](QPainter& p) {
            const TPoint zigzag[5] = {{10, 20}, {70, 20}, {70, 60}, {130, 30}, {190, 60}};
            const double dashes[4] = {8, 3, 2, 3};
            p.setPen(QPen(Qt::black, 1));
            DrawDashedPolyline(p, zigzag, 5, dashes, 3, false, 1, false);
            const TPoint box[4] = {{10, 80}, {190, 80}, {190, 130}, {10, 130}};
            const double even[2] = {5, 5};
            p.setPen(QPen(Qt::blue, 2));
            DrawDashedPolyline(p, box, 4, even, 1, true, 1.5, true);
            const TPoint diagonal[3] = {{20, 150}, {100, 190}, {180, 150}};
            const double sparse[2] = {3, 9};
            p.setPen(QPen(Qt::red, 1));
            DrawDashedPolyline(p, diagonal, 3, sparse, 1, true, 1, false);
        },
        {200, 200});
    expectMatchesReference(picture, QStringLiteral("CurvesDashed.png"), ExactChannels, NoPixels);
}

} // namespace
