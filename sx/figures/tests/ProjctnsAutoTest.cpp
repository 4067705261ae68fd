/*
 * Tests the automation object, or twin, that GetComObject gives for a projection. While the twin
 * lives, the projection points to it through ComObject, and the twin can give back the
 * projection's address. Either may be destroyed first, and the tests cover both orders. Calls go
 * by name through dispatch or directly through IProjection, with points passed as automation
 * proxies. New projections start from shared session defaults, so the fixture resets these before
 * and after each test.
 */
#include "FigureFixture.h"

#include "sx/figures/GeomAuto.h"
#include "sx/figures/ProjctnsAuto.h"
#include "sx/figures/Surfaces.h"
#include "tests/main/PictureCompare.h"

#include <QImage>

#include <gtest/gtest.h>

// A projection's automation twin reached as a script reaches it: through
// dispatch calls by name.

namespace {

class ProjctnsAutoTest : public testing::Test
{
protected:
    void SetUp() override { ResetProjectionDefaults(); }
    void TearDown() override { ResetProjectionDefaults(); }

    FiguresFactories factories;
};

// The result holds a reference of its own, so the twin stays alive even when the argument is a
// temporary.
ComPtr<IDispatch> dispatchOf(const ComPtr<IProjection>& twin)
{
    return ComPtr<IDispatch>(static_cast<IDispatch*>(twin.get()));
}

TEST(ProjctnsAutoWithoutFactory, RequestFailsNamingTheTwinClass)
{
    TGaussKrugerProjection projection;
    try {
        GetComObject(projection);
        FAIL() << "a twin without a factory";
    } catch (const EOleError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Фабрика объектов для класса TCProjection отсутствует"));
    }
    // A failed request must leave no link behind, or the projection would point to a twin that was
    // never made.
    EXPECT_EQ(projection.ComObject, nullptr);
}

TEST_F(ProjctnsAutoTest, TwinAskedTwiceIsTheSameObject)
{
    TGaussKrugerProjection projection;
    ComPtr<IProjection> first = GetComObject(projection);
    ComPtr<IProjection> second = GetComObject(projection);
    // While a twin is alive, a further request returns it instead of making a second one for the
    // same projection.
    EXPECT_EQ(first.get(), second.get());
    void* object = nullptr;
    ASSERT_EQ(first->GetProjectionObject(&object), S_OK);
    EXPECT_EQ(object, &projection);
}

TEST_F(ProjctnsAutoTest, ScriptReadsAndWritesTheProjection)
{
    TGaussKrugerProjection projection;
    projection.EllipsoidA = 6378245;
    projection.EllipsoidB = 6356863.0188;
    projection.CentralMeridian = 33;
    const ComPtr<IDispatch> twin = dispatchOf(GetComObject(projection));

    EXPECT_EQ(oleCall(twin.get(), QStringLiteral("GetName")).toString(), QStringLiteral("Гаусса-Крюгера"));
    EXPECT_EQ(oleCall(twin.get(), QStringLiteral("GetNumber")).toInt(), 1497);
    EXPECT_TRUE(oleCall(twin.get(), QStringLiteral("GetIsAvailable")).toBool());
    EXPECT_EQ(oleCall(twin.get(), QStringLiteral("GetIsGeographic")).toInt(), 1);
    EXPECT_EQ(oleCall(twin.get(), QStringLiteral("GetGroupCaption")).toString(), QStringLiteral("проекция карты мира"));
    // Of the eight option bits passed in, this projection keeps just the one with value 4.
    EXPECT_EQ(oleCall(twin.get(), QStringLiteral("FilterOptions"), {0xFF}).toInt(), 4);

    // The false easting written by the script moves the projected point.
    oleCall(twin.get(), QStringLiteral("SetOffsetX"), {500000.0});
    EXPECT_EQ(projection.OffsetX, 500000);
    EXPECT_EQ(oleCall(twin.get(), QStringLiteral("GetOffsetX")).toDouble(), 500000.0);
    ComPtr<IModelPoint> source = CreateAutoModelPoint({33, 55});
    ComPtr<IDispatch> image
        = oleCall(twin.get(), QStringLiteral("ForwardPoint"), {OleVariant(ComPtr<IDispatch>(source.get()))})
              .toDispatch();
    ASSERT_TRUE(image);
    // Longitude 33 is the central meridian itself, so the point lies on the axis and its X is the
    // false easting alone: 0 + 500000.
    EXPECT_NEAR(oleGet(image.get(), QStringLiteral("X")).toDouble(), 500000, 1e-6);
    const TFlatPoint expected = ProjectPoint(&projection, {33, 55});
    EXPECT_DOUBLE_EQ(oleGet(image.get(), QStringLiteral("Y")).toDouble(), expected.Y);

    ComPtr<IDispatch> back = oleCall(twin.get(), QStringLiteral("InversePoint"), {OleVariant(image)}).toDispatch();
    ASSERT_TRUE(back);
    EXPECT_NEAR(oleGet(back.get(), QStringLiteral("X")).toDouble(), 33, 1e-3);
    EXPECT_NEAR(oleGet(back.get(), QStringLiteral("Y")).toDouble(), 55, 1e-3);
}

TEST_F(ProjctnsAutoTest, InvalidParametersReachTheScriptAsAnError)
{
    TGaussKrugerProjection projection;
    // The zero axis does not stop the twin from being made. The error appears when a point is
    // projected.
    projection.EllipsoidB = 0;
    ComPtr<IProjection> twin = GetComObject(projection);
    ComPtr<IModelPoint> source = CreateAutoModelPoint({33, 55});
    IModelPoint* image = nullptr;
    // A direct call reports the failure in its result code and leaves the image null. The same
    // call by name raises an exception that carries the projection's own message.
    EXPECT_TRUE(FAILED(twin->ForwardPoint(source.get(), &image)));
    EXPECT_EQ(image, nullptr);
    try {
        oleCall(dispatchOf(twin).get(), QStringLiteral("ForwardPoint"), {OleVariant(ComPtr<IDispatch>(source.get()))});
        FAIL() << "an invalid ellipsoid";
    } catch (const Exception& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("Параметры референц-эллипсоида заданы неверно")))
            << error.message().toStdString();
    }
}

TEST_F(ProjctnsAutoTest, TwinOutlivingItsProjectionAnswersEmpty)
{
    auto projection = std::make_unique<TGaussKrugerProjection>();
    ComPtr<IProjection> twin = GetComObject(*projection);
    // The twin does not own the projection, which is destroyed here while the twin is still
    // referenced. From now on the twin answers with fixed values, such as a scale of 1 and an
    // empty name, and a write has no effect.
    projection.reset();
    const ComPtr<IDispatch> d = dispatchOf(twin);
    EXPECT_EQ(oleCall(d.get(), QStringLiteral("GetNominalScale")).toDouble(), 1.0);
    EXPECT_TRUE(oleCall(d.get(), QStringLiteral("GetEnabled")).toBool());
    EXPECT_EQ(oleCall(d.get(), QStringLiteral("GetName")).toString(), QString());
    oleCall(d.get(), QStringLiteral("SetOffsetX"), {5.0});
    ComPtr<IModelPoint> source = CreateAutoModelPoint({33, 55});
    // The pointer starts as non-null to prove that the call writes null into it. The result is
    // S_OK all the same, so a caller has to test the image as well as the result code.
    IModelPoint* image = reinterpret_cast<IModelPoint*>(1);
    EXPECT_EQ(twin->ForwardPoint(source.get(), &image), S_OK);
    EXPECT_EQ(image, nullptr);
    void* object = &image;
    EXPECT_EQ(twin->GetProjectionObject(&object), S_OK);
    EXPECT_EQ(object, nullptr);
}

TEST_F(ProjctnsAutoTest, TwinReleasedFirstClearsTheProjectionsLink)
{
    TGaussKrugerProjection projection;
    {
        // The inner scope holds the one reference to the twin. Leaving it destroys the twin, which
        // must clear ComObject, or the next request would return a dead object.
        ComPtr<IProjection> twin = GetComObject(projection);
        EXPECT_NE(projection.ComObject, nullptr);
    }
    EXPECT_EQ(projection.ComObject, nullptr);
    // A new request makes a new twin.
    ComPtr<IProjection> again = GetComObject(projection);
    EXPECT_NE(projection.ComObject, nullptr);
}

TEST_F(ProjctnsAutoTest, PreviewDrawsOnARegisteredDevice)
{
    TConformalCylinderProjection projection;
    QImage image(120, 80, QImage::Format_RGB32);
    image.fill(Qt::white);
    // The device reaches the twin as an integer, so the image has to stay alive until it is
    // unregistered.
    const std::int32_t device = RegisterSurfaceDevice(&image);
    ComPtr<IProjection> twin = GetComObject(projection);
    ComPtr<IModelRect> rect = CreateAutoModelRect({0, 80, 120, 0});
    EXPECT_EQ(twin->DrawPreview(device, rect.get()), S_OK);
    UnregisterSurfaceDevice(device);
    // The image began plain white, so bounds that are not empty mean the preview drew something.
    EXPECT_FALSE(inkBounds(image).isEmpty());
}

} // namespace
