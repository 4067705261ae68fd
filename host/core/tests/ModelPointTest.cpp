#include "host/core/ModelPoint.h"

#include "host/api/HostCalls.h"
#include "host/core/Application.h"
#include "platform/com/ClassRegistry.h"

#include <gtest/gtest.h>

// What a plug-in does with the point of a click: creates the host's class by
// its ProgID and sets the coordinates.
TEST(ModelPointTest, PluginsCreateTheHostsPointByProgId)
{
    const ComPtr<Application> application = makeComObject<Application>();
    const ComPtr<IDispatch> object = CreateOleObject(QString::fromLatin1(ModelPointProgId));
    const ComPtr<IPoint> point = queryInterface<IPoint>(object.get());
    ASSERT_TRUE(point);
    hostCall(point, &IPoint::put_X, 12.5);
    hostCall(point, &IPoint::put_Y, -3.0);
    EXPECT_EQ(hostCall(point, &IPoint::get_X), 12.5);
    EXPECT_EQ(hostCall(point, &IPoint::get_Y), -3.0);
    // Scripts reach it by name.
    olePut(object.get(), QStringLiteral("X"), OleVariant(7.0));
    EXPECT_EQ(oleGet(object.get(), QStringLiteral("X")).toDouble(), 7.0);
}

TEST(ModelPointTest, ReadPointTakesAnyIPoint)
{
    QPointF where;
    EXPECT_EQ(readPoint(nullptr, &where), E_POINTER);
    ASSERT_EQ(readPoint(makeComObject<ModelPointObject>(QPointF(1, 2)).get(), &where), S_OK);
    EXPECT_EQ(where, QPointF(1, 2));
}
