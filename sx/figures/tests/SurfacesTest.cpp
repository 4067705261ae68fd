/*
 * Draws on small white images through TModelSurface and checks the pixels, the errors and the
 * rounding of coordinates. A typical test attaches an image in plain or smooth mode, sets pen and
 * brush, draws, detaches and then inspects the image. One scene is drawn in both modes and
 * compared with a stored picture for each. The fixture tests at the end reach the same surface
 * through its automation twin, where devices are passed as registered handles and failures arrive
 * as EOleException.
 */
#include "FigureFixture.h"

#include "sx/figures/Surfaces.h"
#include "tests/main/PictureCompare.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Fonts and antialiasing differ slightly between machines; the shapes must not.
constexpr int SurfaceChannelTolerance = 64;
// The scene has 240 * 160 = 38400 pixels, so this allows about 0.16 percent of them.
constexpr int SurfaceMaxDifferentPixels = 60;

struct RefusalCase
{
    const char* name;
    int mode; // 0 detached, 1 plain, 2 smooth
    std::function<void(TModelSurface&)> call;
    const char* message;
};

class SurfaceRefusal : public testing::TestWithParam<RefusalCase>
{
};

TEST_P(SurfaceRefusal, RaisesTheSurfacesError)
{
    const RefusalCase& row = GetParam();
    QImage image = whiteImage({10, 10});
    TModelSurface surface;
    // Mode 0 leaves the surface detached, which is also the starting state for the rows whose call
    // is itself an attach.
    if (row.mode) {
        surface.Attach(&image, row.mode == 2);
    }
    // Another exception type is not caught here and so fails the test as well.
    try {
        row.call(surface);
        FAIL() << "the call went through";
    } catch (const ESurfaceException& error) {
        EXPECT_EQ(error.message(), QString::fromUtf8(row.message));
    }
}

// Kept at namespace scope so that the lambdas below can use it without a capture. The surface's
// calls take the index of the last point, so 3 stands for these four points.
const TModelPoint somePoints[4] = {{0, 0}, {1, 1}, {2, 0}, {3, 1}};

INSTANTIATE_TEST_SUITE_P(Surfaces, SurfaceRefusal,
    testing::Values(
        RefusalCase {"LineDetached", 0, [](TModelSurface& s) { s.Line(0, 0, 1, 1); }, "Метод Attach не вызван"},
        RefusalCase {
            "PolygonDetached", 0, [](TModelSurface& s) { s.Polygon(somePoints, 3, true); }, "Метод Attach не вызван"},
        RefusalCase {"PenDetached", 0, [](TModelSurface& s) { s.SetPen(0, 0, 2, 1); }, "Метод Attach не вызван"},
        RefusalCase {"TextDetached", 0,
            [](TModelSurface& s) {
                s.TextOut({0, 0}, QStringLiteral("x"));
            },
            "Метод Attach не вызван"},
        RefusalCase {
            "GraphicsInPlainMode", 1, [](TModelSurface& s) { s.GetGraphics(); }, "Surface находится не в режиме GDI+"},
        RefusalCase {
            "CanvasInSmoothMode", 2, [](TModelSurface& s) { s.GetCanvas(); }, "Surface находится не в режиме GDI"},
        RefusalCase {"NullDevice", 0, [](TModelSurface& s) { s.Attach(nullptr, false); }, "Параметр ADC не задан"},
        RefusalCase {
            "NullWindow", 0, [](TModelSurface& s) { s.AttachWindow(nullptr, true); }, "Параметр ADC не задан"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Surfaces, ModelToDeviceRoundsHalvesToEven)
{
    // No device is attached: the conversion works on a detached surface.
    TModelSurface surface;
    const TPoint a = surface.ModelToDevice({0.5, 1.5});
    const TPoint b = surface.ModelToDevice({2.5, -0.5});
    // Rounding halves away from zero would give 1 for 0.5, 3 for 2.5 and -1 for -0.5; the even
    // neighbours are 0, 2 and 0.
    EXPECT_EQ(a.X, 0);
    EXPECT_EQ(a.Y, 2);
    EXPECT_EQ(b.X, 2);
    EXPECT_EQ(b.Y, 0);
}

// Counts each pixel that is not pure white, so even a faint antialiased edge is ink.
int inkPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += image.pixel(x, y) != qRgb(255, 255, 255);
        }
    }
    return count;
}

TEST(Surfaces, BezierNeedsFourPoints)
{
    for (bool smooth : {false, true}) {
        SCOPED_TRACE(smooth);
        QImage image = whiteImage({40, 40});
        TModelSurface surface;
        surface.Attach(&image, smooth);
        const TModelPoint points[4] = {{5, 5}, {10, 35}, {30, 35}, {35, 5}};
        // The last index 2 means three points, one short of a cubic curve, so nothing may be
        // drawn.
        surface.PolyBezier(points, 2);
        surface.Detach();
        EXPECT_EQ(inkPixels(image), 0);
        surface.Attach(&image, smooth);
        surface.PolyBezier(points, 3);
        surface.Detach();
        // The curve spans 30 columns, from x = 5 to x = 35, so a drawn one leaves well over 20
        // inked pixels.
        EXPECT_GT(inkPixels(image), 20);
    }
}

TEST(Surfaces, FramePolygonInPlainModeKeepsTheBrushStyle)
{
    QImage image = whiteImage({20, 20});
    TModelSurface surface;
    surface.Attach(&image, false);
    surface.SetBrush(0x0000FF, 6);
    const TModelPoint square[4] = {{2, 2}, {2, 17}, {17, 17}, {17, 2}};
    // With false only the frame is drawn. The hatch brush must still be selected afterwards, and
    // the middle of the square must stay white.
    surface.Polygon(square, 3, false);
    EXPECT_EQ(surface.GetCanvas()->brush().style(), Qt::CrossPattern);
    surface.Detach();
    EXPECT_EQ(image.pixel(9, 9), qRgb(255, 255, 255));
}

TEST(Surfaces, ClearPenInSmoothModeDrawsNoOutline)
{
    QImage image = whiteImage({20, 20});
    TModelSurface surface;
    surface.Attach(&image, true);
    // The second argument, 5, is the clear pen, and HasPen reports it as no pen. Neither the line
    // nor the unfilled polygon may then leave a mark.
    surface.SetPen(0, 5, 2, 3);
    EXPECT_FALSE(surface.HasPen());
    surface.Line(0, 10, 20, 10);
    const TModelPoint square[4] = {{2, 2}, {2, 17}, {17, 17}, {17, 2}};
    surface.Polygon(square, 3, false);
    surface.Detach();
    EXPECT_EQ(inkPixels(image), 0);
}

TEST(Surfaces, SmoothArcWhoseEndAngleIsSmallerSweepsOnClockwise)
{
    // From the right (0 degrees) to the top (-90): clockwise on the screen that is 270 degrees through the bottom.
    QImage image = whiteImage({41, 41});
    TModelSurface surface;
    surface.Attach(&image, true);
    surface.SetPen(0, 0, 0, 2);
    const TModelPoint corners[2] = {{0, 0}, {40, 40}};
    // The box has its centre at {20, 20} and radius 20. The short way from right to top would pass
    // 45 degrees up, at about {34.1, 5.9}, which is why pixel {34, 6} is tested for white.
    surface.Arc(corners, {40, 20}, {20, 0});
    surface.Detach();
    EXPECT_NE(image.pixel(20, 39), qRgb(255, 255, 255)); // bottom
    EXPECT_NE(image.pixel(1, 20), qRgb(255, 255, 255)); // left
    EXPECT_EQ(image.pixel(34, 6), qRgb(255, 255, 255)); // top right quarter stays empty
}

// A scene of every primitive: frames, fills, hatches, dashes, a Bezier, an arc and text.
QImage drawScene(bool smooth)
{
    QImage image = whiteImage({240, 160});
    TModelSurface surface;
    surface.Attach(&image, smooth);
    // Pen and brush stay in force until they are set again: the ellipse below is outlined with the
    // triangle's pen, and the arc with the Bezier's.
    surface.SetPen(0x000000, 0, 2, 1);
    surface.SetBrush(0x40C040, 0);
    surface.Rectangle(ModelRect(10, 10, 70, 50), true);
    surface.SetBrush(0xC04000, 6);
    surface.SetPen(0x800000, 0, 2, 2);
    const TModelPoint triangle[3] = {{90, 50}, {120, 10}, {150, 50}};
    surface.Polygon(triangle, 2, true);
    surface.SetBrush(0x0000C0, 4);
    const TModelPoint ellipse[2] = {{165, 10}, {230, 50}};
    surface.Ellipse(ellipse, true);
    surface.SetPen(0x0000FF, 1, 2, 3);
    surface.Line(10, 70, 230, 70);
    surface.SetPen(0x008000, 2, 2, 1);
    const TModelPoint zigzag[5] = {{10, 90}, {40, 80}, {70, 100}, {100, 80}, {130, 100}};
    surface.Polyline(zigzag, 4);
    surface.SetPen(0x000000, 0, 2, 2);
    const TModelPoint bezier[4] = {{140, 100}, {160, 60}, {200, 140}, {230, 90}};
    surface.PolyBezier(bezier, 3);
    const TModelPoint arcBox[2] = {{10, 110}, {60, 150}};
    // Runs from the middle of the box's right side to the middle of its top.
    surface.Arc(arcBox, {60, 130}, {35, 110});
    surface.SetBrush(0x000000, 0);
    surface.SetFont(QStringLiteral("DejaVu Sans"), 1, 11);
    surface.TextOut({80, 125}, QStringLiteral("Поверхность"));
    // Ends the painting before the image is handed to the caller.
    surface.Detach();
    return image;
}

TEST(Surfaces, PlainModePicture)
{
    const QImage image = drawScene(false);
    expectMatchesReference(image, QStringLiteral("SurfacePlain.png"), SurfaceChannelTolerance, SurfaceMaxDifferentPixels);
}

TEST(Surfaces, SmoothModePicture)
{
    const QImage image = drawScene(true);
    expectMatchesReference(image, QStringLiteral("SurfaceSmooth.png"), SurfaceChannelTolerance, SurfaceMaxDifferentPixels);
}

// ---------------------------------------------------------------------------
// The twin

class SurfaceTwinTest : public testing::Test
{
protected:
    // A member, so it exists before the test body runs and goes away after it.
    FiguresFactories factories;
};

TEST_F(SurfaceTwinTest, ScriptsTwinOwnsADetachedSurfaceAndDrawsOnARegisteredDevice)
{
    ComPtr<IDispatch> twin = ComClassManager::createObject(QStringLiteral("TCModelSurface")).query<IDispatch>();
    EXPECT_EQ(oleGet(twin.get(), QStringLiteral("Mode")).toInt(), 0);
    EXPECT_THROW(oleCall(twin.get(), QStringLiteral("Line"), {0.0, 0.0, 1.0, 1.0}), EOleException);

    QImage image = whiteImage({20, 20});
    // The script interface takes a 32-bit number for the device, so the image is registered and
    // its handle is passed instead of a pointer.
    const std::int32_t handle = RegisterSurfaceDevice(&image);
    oleCall(twin.get(), QStringLiteral("Attach"), {handle, false});
    EXPECT_EQ(oleGet(twin.get(), QStringLiteral("Mode")).toInt(), 1);
    EXPECT_EQ(oleGet(twin.get(), QStringLiteral("DC")).toInt(), handle);
    EXPECT_THROW(oleGet(twin.get(), QStringLiteral("Graphics")), EOleException);
    // Coordinates are flattened as x, y pairs: eight numbers make four points. FillPolygon takes
    // the real count, 4, not the last index, and 5 points would need ten numbers.
    const QList<OleVariant> square {2, 2, 2, 17, 17, 17, 17, 2};
    oleCall(twin.get(), QStringLiteral("SetBrush"), {0x0000FF, 0});
    oleCall(twin.get(), QStringLiteral("FillPolygon"), {OleVariant(square), 4});
    // A count beyond the array is refused instead of reading past it.
    EXPECT_THROW(oleCall(twin.get(), QStringLiteral("FillPolygon"), {OleVariant(square), 5}), EOleException);
    // An address is no handle.
    EXPECT_THROW(oleCall(twin.get(), QStringLiteral("Attach"), {std::int32_t(0x7FFF0000), false}), EOleException);
    UnregisterSurfaceDevice(handle);
    // The image was declared after the twin and is destroyed before it, so the twin is released by
    // hand while the image still exists.
    twin = nullptr;
    EXPECT_NE(image.pixel(9, 9), qRgb(255, 255, 255));
}

TEST_F(SurfaceTwinTest, TwinOfASurfaceThatDiedFails)
{
    auto surface = std::make_unique<TModelSurface>();
    ComPtr<IDispatch> twin = surface->GetAutomationObject();
    // Asking again returns the same twin, not a second one.
    EXPECT_EQ(surface->GetAutomationObject().get(), twin.get());
    // The twin outlives its surface through the reference held here. It has to notice that and
    // fail rather than reach into the destroyed object.
    surface.reset();
    EXPECT_THROW(oleGet(twin.get(), QStringLiteral("Mode")), EOleException);
}

TEST_F(SurfaceTwinTest, ModelToDeviceArrayConvertsPairs)
{
    TModelSurface surface;
    ComPtr<IDispatch> twin = surface.GetAutomationObject();
    const OleVariant result = oleCall(
        twin.get(), QStringLiteral("ModelToDeviceArray"), {OleVariant(QList<OleVariant> {0.5, 1.5, 2.4, 3.6})});
    const QList<OleVariant> items = result.toArray();
    ASSERT_EQ(items.size(), 4);
    // Only the Y values are checked: 1.5 is a half and goes to the even 2, and 3.6 goes to 4.
    EXPECT_EQ(items[1].toInt(), 2);
    EXPECT_EQ(items[3].toInt(), 4);
}

} // namespace

namespace {

TEST_F(SurfaceTwinTest, TwinAnswersTheDrawingAndTheModelSurfaceInterfaces)
{
    TModelSurface surface;
    ComPtr<IDispatch> twin = surface.GetAutomationObject();
    // A query counts as answered when it yields a non-null pointer.
    EXPECT_TRUE(twin.query<ICustomSurface>());
    EXPECT_TRUE(twin.query<IModelSurface>());
}

} // namespace
