/*
 * Reaches shapes through their automation objects, the twins, and checks that both sides agree. A
 * shape hands out its twin as IDispatch; members are then read, written and called by name, and
 * the result is looked up in the C++ shape itself. Points handed out by a twin are objects of
 * their own that write back to the shape. The shapes live on the stack or in a local array and
 * have to outlast the work done through their twins.
 */
#include "ShapeFixture.h"

#include "sx/figures/ShapeTwins.h"

#include <gtest/gtest.h>

namespace {

class ShapeTwinTest : public testing::Test
{
protected:
    // Declared before the owner, so it is built first and destroyed last, and it is in place for
    // the whole body of each test.
    FiguresFactories factories;
    TTestOwner owner;
};

TEST_F(ShapeTwinTest, EveryKindGetsItsOwnTwin)
{
    struct Row
    {
        std::unique_ptr<TShapeFigure> shape;
        int type;
        bool hasZ;
        bool hasMeasures;
    };
    // The expected numbers and flags for each kind. Both kinds with heights also have measures,
    // while the M kinds have measures alone.
    Row rows[] = {
        {std::make_unique<TShapePoint>(&owner), 1, false, false},
        {std::make_unique<TShapePointM>(&owner), 21, false, true},
        {std::make_unique<TShapePointZ>(&owner), 11, true, true},
        {std::make_unique<TShapeMultipoint>(&owner), 8, false, false},
        {std::make_unique<TShapeMultipointM>(&owner), 28, false, true},
        {std::make_unique<TShapeMultipointZ>(&owner), 18, true, true},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.type);
        // The twin is held for one pass of the loop, while its shape stays in the array until the
        // test ends.
        ComPtr<IDispatch> twin = row.shape->GetAutomationObject();
        EXPECT_EQ(oleGet(twin.get(), QStringLiteral("ShapeType")).toInt(), row.type);
        EXPECT_EQ(oleGet(twin.get(), QStringLiteral("HasZ")).toBool(), row.hasZ);
        EXPECT_EQ(oleGet(twin.get(), QStringLiteral("HasMeasures")).toBool(), row.hasMeasures);
        // The figure's members still answer.
        EXPECT_EQ(oleGet(twin.get(), QStringLiteral("Caption")).toString(), row.shape->GetCaption());
        EXPECT_TRUE(queryInterface<IFigure>(twin.get()));
        EXPECT_TRUE(queryInterface<IShapeFigure>(twin.get()));
    }
}

TEST_F(ShapeTwinTest, EveryMemberOfTheInterfacesIsBound)
{
    // The two checks complement each other: an empty list means no interface member lacks a
    // binding, and a zero count means no binding is left without a member.
    EXPECT_TRUE(TCShapePointZ::dispatchTable().unboundMembers().empty());
    EXPECT_EQ(TCShapePointZ::dispatchTable().strayBindingCount(), 0);
    EXPECT_TRUE(TCShapeMultipointZ::dispatchTable().unboundMembers().empty());
    EXPECT_EQ(TCShapeMultipointZ::dispatchTable().strayBindingCount(), 0);
}

TEST_F(ShapeTwinTest, PointMembers)
{
    TShapePoint plain(&owner);
    ComPtr<IDispatch> twin = plain.GetAutomationObject();
    olePut(twin.get(), QStringLiteral("X"), 4.0);
    olePut(twin.get(), QStringLiteral("Y"), 5.0);
    EXPECT_TRUE(SameModelPoint(plain.GetPoint(), {4, 5}));
    // A plain point's Z reads 0 and ignores writes.
    olePut(twin.get(), QStringLiteral("Z"), 9.0);
    EXPECT_EQ(oleGet(twin.get(), QStringLiteral("Z")).toDouble(), 0.0);

    // The point proxy moves the point when it changes.
    ComPtr<IDispatch> point = oleGet(twin.get(), QStringLiteral("Point")).toDispatch();
    EXPECT_EQ(oleGet(point.get(), QStringLiteral("X")).toDouble(), 4.0);
    // Only X is written through the point object, so Y must keep its 5 and the shape moves from
    // {4, 5} to {7, 5}.
    olePut(point.get(), QStringLiteral("X"), 7.0);
    EXPECT_TRUE(SameModelPoint(plain.GetPoint(), {7, 5}));

    TShapePointZ withZ(&owner);
    ComPtr<IDispatch> zTwin = withZ.GetAutomationObject();
    olePut(zTwin.get(), QStringLiteral("Z"), 9.0);
    olePut(zTwin.get(), QStringLiteral("M"), 2.0);
    EXPECT_EQ(withZ.GetZ(), 9);
    EXPECT_EQ(withZ.GetM(), 2);
    // X and Y of this point were never set, so the centre is expected at X 0 even though Z and M
    // were written.
    ComPtr<IDispatch> center = oleGet(zTwin.get(), QStringLiteral("Center")).toDispatch();
    EXPECT_EQ(oleGet(center.get(), QStringLiteral("X")).toDouble(), 0.0);
}

TEST_F(ShapeTwinTest, MultipointMembers)
{
    TShapeMultipointZ points(&owner);
    ComPtr<IDispatch> twin = points.GetAutomationObject();
    // The list is flat, X and Y in turn, so four numbers make two points.
    olePut(twin.get(), QStringLiteral("Points"), QList<OleVariant> {1.0, 2.0, 3.0, 4.0});
    EXPECT_TRUE(samePoints(points.Points(), {{1, 2}, {3, 4}}));
    // The arguments are X, Y, Z and measure. InsertPointM takes the index first and then X, Y and
    // measure. The two calls put one point at the end and one at the front, and points given no
    // height or measure get 0, as the arrays below show.
    oleCall(twin.get(), QStringLiteral("AddPointZ"), {5.0, 6.0, 60.0, 6.5});
    oleCall(twin.get(), QStringLiteral("InsertPointM"), {0, -1.0, -2.0, 0.5});
    EXPECT_TRUE(samePoints(points.Points(), {{-1, -2}, {1, 2}, {3, 4}, {5, 6}}));
    EXPECT_EQ(points.Measures(), TDoubleDynArray({0.5, 0, 0, 6.5}));
    EXPECT_EQ(points.Zs(), TDoubleDynArray({0, 0, 0, 60}));
    EXPECT_EQ(oleGet(twin.get(), QStringLiteral("Z"), {3}).toDouble(), 60.0);
    // For an indexed member the index list follows the value; here the measure of point 1 becomes
    // 9.
    olePut(twin.get(), QStringLiteral("M"), 9.0, {1});
    EXPECT_EQ(points.GetPointM(1), 9);

    // After the insertion at 0, index 1 is the point {1, 2}, which becomes {1, 20}.
    ComPtr<IDispatch> second = oleGet(twin.get(), QStringLiteral("Point"), {1}).toDispatch();
    olePut(second.get(), QStringLiteral("Y"), 20.0);
    EXPECT_TRUE(SameModelPoint(points.GetPoint(1), {1, 20}));
    try {
        // Four points have the indexes 0 to 3, so 4 is the first that must raise. FAIL is reached
        // only when no exception came.
        oleGet(twin.get(), QStringLiteral("Point"), {4});
        FAIL() << "an index past the points";
    } catch (const Exception& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("Индекс списка слишком велик (4)")));
    }

    // A count below 1 becomes 1.
    olePut(twin.get(), QStringLiteral("PointCount"), 0);
    EXPECT_EQ(oleGet(twin.get(), QStringLiteral("PointCount")).toInt(), 1);
}

TEST_F(ShapeTwinTest, QueriesBetweenTwoShapes)
{
    TShapePoint inside(&owner);
    inside.SetPoint({1, 1});
    TShapeMultipoint around(&owner);
    // The first point coincides with the single point above, which is why both relations hold and
    // the distance is exactly 0.
    around.SetPoints(TModelPointDynArray {{1, 1}, {4, 5}});
    ComPtr<IDispatch> pointTwin = inside.GetAutomationObject();
    ComPtr<IDispatch> multipointTwin = around.GetAutomationObject();
    const OleVariant other = OleVariant::unknown(multipointTwin.get());
    EXPECT_TRUE(oleCall(pointTwin.get(), QStringLiteral("LiesWithin"), {other, 0.0}).toBool());
    EXPECT_TRUE(oleCall(pointTwin.get(), QStringLiteral("Intersects"), {other, 0.0}).toBool());
    EXPECT_EQ(oleCall(multipointTwin.get(), QStringLiteral("ShapeDistance"), {OleVariant::unknown(pointTwin.get())})
                  .toDouble(),
        0.0);
    ComPtr<IDispatch> copy = oleGet(multipointTwin.get(), QStringLiteral("CloneShape")).toDispatch();
    // A bare pointer to the figure behind the interface; the copy above must stay held while it is
    // used. The cast also proves that the clone kept its kind.
    TShapeMultipoint* copied = dynamic_cast<TShapeMultipoint*>(FigureOfInterface(copy.get()));
    ASSERT_TRUE(copied);
    EXPECT_TRUE(samePoints(copied->Points(), around.Points()));
}

} // namespace
