/*
 * Checks the automation proxies of points and rectangles, and the conversions from script arrays
 * to lists of points and integers. The CreateAuto functions make a proxy, olePut, oleGet and
 * oleCall drive it by member name as a script would, and functions such as
 * AutoModelPointToModelPoint read it back as a plain value. Creating a proxy needs the class
 * factories, which the fixture holds for the length of a test. The array conversions need no
 * factories and run as plain tests.
 */
#include "FigureFixture.h"

#include "sx/figures/GeomAuto.h"

#include <gtest/gtest.h>

namespace {

class GeomAutoTest : public testing::Test
{
protected:
    FiguresFactories factories;
};

TEST(GeomAutoWithoutFactory, ProxyRequestFailsNamingTheClass)
{
    try {
        CreateAutoModelPoint({1, 2});
        FAIL() << "a proxy without a factory";
    } catch (const EOleError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Фабрика объектов для класса TCModelPoint отсутствует"));
    }
}

TEST_F(GeomAutoTest, WritingXCallsOnChangeOnceWithTheNewValueAndTheCookie)
{
    int calls = 0;
    TDoublePoint seen {};
    std::int32_t seenCookie = 0;
    // The callback captures the locals above by reference, so they must be declared before the
    // point to outlive it.
    ComPtr<IModelPoint> point = CreateAutoModelPoint({1, 2}, 77, [&](const TDoublePoint& value, std::int32_t cookie) {
        ++calls;
        seen = value;
        seenCookie = cookie;
    });
    olePut(point.get(), QStringLiteral("X"), 5.0);
    EXPECT_EQ(calls, 1);
    // A write of X alone still reports the whole point: {1, 2} becomes {5, 2}, with Y taken from
    // the proxy.
    EXPECT_TRUE(SameModelPoint(seen, {5, 2}));
    EXPECT_EQ(seenCookie, 77);
    EXPECT_TRUE(SameModelPoint(AutoModelPointToModelPoint(point.get()), {5, 2}));
}

TEST_F(GeomAutoTest, FailingOnChangeFailsTheWriteButTheProxyKeepsTheValue)
{
    ComPtr<IModelPoint> point = CreateAutoModelPoint(
        {1, 2}, 0, [](const TDoublePoint&, std::int32_t) { throw Exception(QStringLiteral("Отказ модели")); });
    // The callback's exception leaves the dispatch call as EOleException, but the new Y is not
    // rolled back. A caller that catches the error cannot count on the old value.
    EXPECT_THROW(olePut(point.get(), QStringLiteral("Y"), 9.0), EOleException);
    double y = 0;
    point->get_Y(&y);
    EXPECT_EQ(y, 9.0);
}

TEST_F(GeomAutoTest, RectangleWidthHeightContainsAndDistance)
{
    ComPtr<IModelRect> rect = CreateAutoModelRect(ModelRect(1, 2, 4, 5));
    EXPECT_EQ(oleGet(rect.get(), QStringLiteral("Width")).toDouble(), 3.0);
    EXPECT_EQ(oleGet(rect.get(), QStringLiteral("Height")).toDouble(), 3.0);
    // The rectangle spans 1 to 4 in X and 2 to 5 in Y. {4, 3} lies on its edge and counts as
    // inside; {4.5, 3} does not.
    const OleVariant onEdge = oleCall(rect.get(), QStringLiteral("Contains"), {4.0, 3.0});
    EXPECT_EQ(onEdge.vt(), varBoolean);
    // Automation's True is -1, not 1.
    EXPECT_EQ(onEdge.toInt(), -1);
    EXPECT_FALSE(oleCall(rect.get(), QStringLiteral("Contains"), {4.5, 3.0}).toBool());
    // {7, 5} is level with the corner {4, 5} and 3 beyond it. The inner point {2, 3} gives -1
    // rather than 0.
    EXPECT_EQ(oleCall(rect.get(), QStringLiteral("Distance"), {7.0, 5.0, -1.0}).toDouble(), 3.0);
    EXPECT_EQ(oleCall(rect.get(), QStringLiteral("Distance"), {2.0, 3.0, -1.0}).toDouble(), -1.0);
    const TModelRect back = AutoModelRectToModelRect(rect.get());
    EXPECT_TRUE(SameDoubleRect(back, ModelRect(1, 2, 4, 5)));
}

TEST_F(GeomAutoTest, ReadingANullInterfaceRaises)
{
    try {
        AutoModelPointToModelPoint(nullptr);
        FAIL();
    } catch (const Exception& error) {
        EXPECT_EQ(error.message(), QStringLiteral("COM-объект недоступен"));
    }
    EXPECT_THROW(AutoModelRectToModelRect(nullptr), Exception);
}

OleVariant array(std::initializer_list<OleVariant> items)
{
    return OleVariant(QList<OleVariant>(items));
}

struct PointsCase
{
    const char* name;
    OleVariant input;
    bool converted;
    TModelPointDynArray expected;
};

class SafeArrayPoints : public testing::TestWithParam<PointsCase>
{
};

TEST_P(SafeArrayPoints, ConvertsPairsAndCountsUnusableElementsAsZero)
{
    const PointsCase& row = GetParam();
    // The stale point proves that a failed conversion empties the list as well as returning false.
    TModelPointDynArray result {{9, 9}};
    EXPECT_EQ(SafeArrayToModelPoints(row.input, result), row.converted);
    ASSERT_EQ(result.size(), row.expected.size());
    for (qsizetype i = 0; i < result.size(); ++i) {
        EXPECT_TRUE(SameModelPoint(result[i], row.expected[i])) << i;
    }
}

// Elements are read in pairs, so the fifth of five is dropped. An unusable element keeps its place
// as 0: {true, 2} becomes {0, 2}.
INSTANTIATE_TEST_SUITE_P(GeomAuto, SafeArrayPoints,
    testing::Values(PointsCase {"OddTailIgnored", array({1, 2, 3.0, 4.0f, 5}), true, {{1, 2}, {3, 4}}},
        PointsCase {"StringCountsAsZero", array({7.5, QStringLiteral("2")}), true, {{7.5, 0}}},
        PointsCase {"Empty", array({}), false, {}}, PointsCase {"NotAnArray", OleVariant(3.0), false, {}},
        PointsCase {"TwoDimensional", array({array({1, 2}), array({3, 4})}), false, {}},
        PointsCase {"BooleanCountsAsZero", array({true, 2}), true, {{0, 2}}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(SafeArrayIntegers, TakesIntegerTypesAndCountsRealsAsZero)
{
    TIntegerDynArray result;
    // A real is not rounded: 3.7 becomes 0, and the elements after it keep their positions.
    EXPECT_TRUE(SafeArrayToIntegers(array({1, std::int16_t(2), 3.7, std::int64_t(4), std::uint8_t(5)}), result));
    EXPECT_EQ(result, (TIntegerDynArray {1, 2, 0, 4, 5}));
    EXPECT_FALSE(SafeArrayToIntegers(array({array({1})}), result));
    EXPECT_TRUE(result.isEmpty());
}

TEST(SafeArrayIntegerPoints, TakesOnlyIntegerElements)
{
    TPointDynArray result;
    // 3.5 becomes the X of the second pair as 0, which gives {1, 2} and {0, 4}.
    EXPECT_TRUE(SafeArrayToPoints(array({1, 2, 3.5, 4}), result));
    ASSERT_EQ(result.size(), 2);
    EXPECT_EQ(result[0].X, 1);
    EXPECT_EQ(result[1].X, 0);
    EXPECT_EQ(result[1].Y, 4);
}

} // namespace

namespace {

TEST_F(GeomAutoTest, DevicePointProxyHoldsIntegers)
{
    int calls = 0;
    ComPtr<IIntPoint> point = CreateAutoPoint({3, 4}, 1, [&](const TPoint& value, std::int32_t) {
        ++calls;
        EXPECT_EQ(value.Y, 10);
    });
    olePut(point.get(), QStringLiteral("Y"), 10);
    EXPECT_EQ(calls, 1);
    const TPoint back = AutoPointToPoint(point.get());
    EXPECT_EQ(back.X, 3);
    EXPECT_EQ(back.Y, 10);
    // The point is now {3, 10}, which is 3 away from {0, 10}.
    EXPECT_EQ(oleCall(point.get(), QStringLiteral("Distance"), {0.0, 10.0}).toDouble(), 3.0);
    EXPECT_THROW(AutoPointToPoint(nullptr), Exception);
}

TEST_F(GeomAutoTest, FlatRectangleProxyServesItsOwnInterface)
{
    ComPtr<IFlatRect> rect = CreateAutoFlatRect(FlatRect(0, 0, 2, 1));
    ComPtr<IDispatch> dispatch(static_cast<IDispatch*>(rect.get()));
    EXPECT_TRUE(dispatch.query<IFlatRect>());
    EXPECT_EQ(oleGet(dispatch.get(), QStringLiteral("Width")).toDouble(), 2.0);
    EXPECT_TRUE(oleCall(dispatch.get(), QStringLiteral("Contains"), {0.0, 0.0}).toBool());
}

} // namespace
