/*
 * Drives the multipart shapes by member name through their automation objects, as a script would,
 * and checks the outcome on the shape itself or by reading it back. Each test makes its shape on
 * the fixture's owner, asks it for its twin and then uses oleGet, olePut and oleCall. The cases
 * cover the interfaces and dispatch tables, point and measure access, limits on counts, and
 * lengths and areas.
 */
#include "FigureFixture.h"

#include "sx/figures/ShapeMultipartTwins.h"

#include <gtest/gtest.h>

namespace {

// Members are built in order of declaration and destroyed in reverse, so the factories exist
// before the owner and outlive it.
class MultipartTwinTest : public testing::Test
{
protected:
    FiguresFactories factories;
    TTestOwner owner;
};

bool same(const TModelPointDynArray& a, const TModelPointDynArray& b)
{
    // Sizes go first because the loop reads b at the indexes of a.
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!SameModelPoint(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

TEST_F(MultipartTwinTest, EveryKindGetsItsOwnTwinAndEveryMemberIsBound)
{
    std::unique_ptr<TShapeMultipart> shapes[]
        = {std::make_unique<TShapePolyline>(&owner), std::make_unique<TShapePolylineM>(&owner),
            std::make_unique<TShapePolylineZ>(&owner), std::make_unique<TShapePolygon>(&owner),
            std::make_unique<TShapePolygonM>(&owner), std::make_unique<TShapePolygonZ>(&owner)};
    for (auto& shape : shapes) {
        SCOPED_TRACE(int(shape->GetShapeType()));
        ComPtr<IDispatch> twin = shape->GetAutomationObject();
        EXPECT_EQ(oleGet(twin.get(), QStringLiteral("ShapeType")).toInt(), shape->GetShapeType());
        EXPECT_EQ(oleGet(twin.get(), QStringLiteral("PointCount")).toInt(), shape->GetPointCount());
        EXPECT_TRUE(queryInterface<IShapeMultipart>(twin.get()));
        // The polygon interface has to be present on the three polygon kinds and absent on the
        // three polylines.
        EXPECT_EQ(bool(queryInterface<IShapePolygon>(twin.get())), shape->IsPolygonShape());
    }
    // The tables are checked from both sides: no declared member lacks a binding, and no binding
    // lacks a member.
    EXPECT_TRUE(TCShapePolylineZ::dispatchTable().unboundMembers().empty());
    EXPECT_EQ(TCShapePolylineZ::dispatchTable().strayBindingCount(), 0);
    EXPECT_TRUE(TCShapePolygonZ::dispatchTable().unboundMembers().empty());
    EXPECT_EQ(TCShapePolygonZ::dispatchTable().strayBindingCount(), 0);
}

TEST_F(MultipartTwinTest, PointsMeasuresAndZValues)
{
    TShapePolyline plain(&owner);
    ComPtr<IDispatch> twin = plain.GetAutomationObject();
    // An odd last number is left out.
    oleCall(twin.get(), QStringLiteral("SetPoints"), {QList<OleVariant> {1.0, 2.0, 3.0, 4.0, 5.0}});
    EXPECT_TRUE(same(plain.GetAllPoints(), {{1, 2}, {3, 4}}));
    EXPECT_EQ(oleGet(twin.get(), QStringLiteral("PointZ"), {0, 1}).toDouble(), 0.0);
    // A plain polyline has no z values, so the write is accepted without an exception and the
    // value still reads as 0.
    olePut(twin.get(), QStringLiteral("PointZ"), 9.0, {0, 1});
    EXPECT_EQ(oleGet(twin.get(), QStringLiteral("PointZ"), {0, 1}).toDouble(), 0.0);

    TShapePolylineM measured(&owner);
    // The measures mirror the parts, three for the first and one for the second.
    measured.SetPartsAndMeasures({{{0, 0}, {1, 1}, {2, 2}}, {{5, 5}}}, {{1, 2, 3}, {4}});
    ComPtr<IDispatch> mTwin = measured.GetAutomationObject();
    // The arguments are x, y, z and measure. The point joins the last part, and this kind keeps
    // 7.5 as its measure.
    oleCall(mTwin.get(), QStringLiteral("AddPointZM"), {7.0, 8.0, 70.0, 7.5});
    EXPECT_TRUE(same(measured.GetPartPoints(1), {{5, 5}, {7, 8}}));
    EXPECT_EQ(measured.GetPointM(1, 1), 7.5);

    // The proxy of part 1, point 0 is tied to running index 3.
    ComPtr<IDispatch> point = oleGet(mTwin.get(), QStringLiteral("Point"), {1, 0}).toDispatch();
    olePut(point.get(), QStringLiteral("X"), 50.0);
    // Only X was written through the proxy, so Y stays 5.
    EXPECT_TRUE(SameModelPoint(measured.GetPartPoint(1, 0), {50, 5}));
    EXPECT_EQ(oleGet(mTwin.get(), QStringLiteral("PartPointCount"), {0}).toInt(), 3);

    // The shape now has 3 + 2 = 5 points, and 2 + 2 + 1 deals the same five out again over three
    // parts.
    oleCall(mTwin.get(), QStringLiteral("SetPartCounts"), {QList<OleVariant> {2, 2, 1}});
    EXPECT_EQ(measured.GetPartCount(), 3);
    EXPECT_EQ(measured.GetPartPointCount(0), 2);
}

TEST_F(MultipartTwinTest, CountsFromScriptsAreCapped)
{
    TShapePolygon polygon(&owner);
    ComPtr<IDispatch> twin = polygon.GetAutomationObject();
    // The rows try the largest int and the first value above each limit. The last one has a
    // harmless count but names part 3, while the polygon has part 0 alone.
    const struct
    {
        const char* name;
        std::vector<OleVariant> index;
        int value;
    } rows[] = {
        {"PartCount", {}, 2147483647},
        {"PartCount", {}, MaxMultipartPartCount + 1},
        {"PartPointCount", {0}, 2147483647},
        {"PartPointCount", {0}, MaxMultipartPointCount + 1},
        {"PartPointCount", {3}, 4},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SCOPED_TRACE(row.value);
        EXPECT_THROW(olePut(twin.get(), QString::fromLatin1(row.name), row.value, row.index), Exception);
        // A refused write must leave the starting triangle whole, which also lets the rows share
        // one polygon.
        EXPECT_EQ(polygon.GetPartCount(), 1);
        EXPECT_EQ(polygon.GetPointCount(), 3);
    }
    // A negative count is taken as zero instead of being refused. This empties the polygon, so it
    // has to follow the rows.
    olePut(twin.get(), QStringLiteral("PartCount"), -5);
    EXPECT_EQ(polygon.GetPartCount(), 0);
}

TEST_F(MultipartTwinTest, LengthsAreaAndSimplify)
{
    TShapePolygonZ square(&owner);
    // The ring is listed without its closing point, yet the closing side counts: 3 + 4 + 3 + 4 =
    // 14. With every z at 0 the 3D perimeter is the same.
    square.SetPartsZAndMeasures({{{0, 0}, {0, 3}, {4, 3}, {4, 0}}}, {{0, 0, 0, 0}}, {});
    ComPtr<IDispatch> twin = square.GetAutomationObject();
    EXPECT_DOUBLE_EQ(oleGet(twin.get(), QStringLiteral("Area")).toDouble(), 12);
    EXPECT_DOUBLE_EQ(oleGet(twin.get(), QStringLiteral("Perimeter")).toDouble(), 14);
    EXPECT_DOUBLE_EQ(oleGet(twin.get(), QStringLiteral("Perimeter3D")).toDouble(), 14);
    // False means that Simplify found nothing to change in a single plain rectangle.
    EXPECT_FALSE(oleCall(twin.get(), QStringLiteral("Simplify")).toBool());

    TShapePolylineZ line(&owner);
    // The plan length is 5 from the sides 3 and 4; a rise of 12 makes it the root of 25 + 144,
    // which is 13.
    line.SetPartsZAndMeasures({{{0, 0}, {3, 4}}}, {{0, 12}}, {});
    ComPtr<IDispatch> lineTwin = line.GetAutomationObject();
    EXPECT_DOUBLE_EQ(oleGet(lineTwin.get(), QStringLiteral("Length")).toDouble(), 5);
    EXPECT_DOUBLE_EQ(oleGet(lineTwin.get(), QStringLiteral("Length3D")).toDouble(), 13);
}

} // namespace
