/*
 * Drives the colour picker's parts with simulated mouse, key and wheel input and checks indicator,
 * colour, value and change events. The Wheel fixture gives its tests a freshly built round
 * TColorCircle, while the bar, strip and square tests build their own widget. Clicks are given in
 * widget coordinates but indicators are read in field coordinates, so a control margin of 5 pixels
 * lies between the two. Several tests link a TColorMultiplier to a circle to supply the brightness
 * that hue and saturation leave open. The last test draws all the parts in one window and compares
 * it with a stored picture.
 */
#include "sx/controls/ColComps.h"
#include "tests/main/PictureCompare.h"

#include <QHBoxLayout>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

// Drops the alpha byte and rebuilds the pixel as a TColor, so that bitmap pixels compare directly
// with RGBColor values.
TColor pixelAt(const QImage& image, int x, int y)
{
    const QRgb pixel = image.pixel(x, y);
    return RGBColor(qRed(pixel), qGreen(pixel), qBlue(pixel));
}

// A wheel of 266 by 266 with its control margin: a field of 256, radius 128.
class Wheel : public testing::Test
{
protected:
    void SetUp() override
    {
        wheel.SetColorCircleType(ccCircle);
        wheel.SetWithControl(true);
        wheel.resize(266, 266);
        wheel.show();
    }

    // Degrees counter-clockwise from the right, measured about the field's centre (128, 128).
    // Screen y grows downwards, hence 128 - y. The result lies between -180 and 180, so a turn to
    // 200 degrees reads as -160.
    double indicatorAngle() const
    {
        const QPoint at = wheel.Indicator();
        return std::atan2(128.0 - at.y(), at.x() - 128.0) * 180 / std::numbers::pi;
    }
    // Pixels from the field's centre. The indicator sits on whole pixels, so tests of slanted
    // positions allow a tolerance of 1.
    double indicatorDistance() const
    {
        const QPoint at = wheel.Indicator();
        return std::hypot(at.x() - 128.0, at.y() - 128.0);
    }

    TColorCircle wheel;
};

TEST_F(Wheel, RadiusComesFromTheFieldInsideTheMargin)
{
    EXPECT_EQ(wheel.Field(), QRect(5, 5, 256, 256));
    EXPECT_EQ(wheel.Radius(), 128);
}

TEST_F(Wheel, ClickAtTheCentreGivesNoSaturation)
{
    // The spy is in place before SetColor, so the final count of 2 is one event for SetColor and
    // one for the click.
    QSignalSpy changed(&wheel, &TColorPanel::change);
    wheel.SetColor(RGBColor(255, 0, 0));
    // The centre in widget coordinates: the margin of 5 plus the radius of 128. The indicator then
    // reads (128, 128), without the margin.
    QTest::mouseClick(&wheel, Qt::LeftButton, {}, QPoint(5 + 128, 5 + 128));
    EXPECT_EQ(wheel.Indicator(), QPoint(128, 128));
    EXPECT_EQ(ColorToHSV(wheel.Color()).saturation, 0);
    EXPECT_EQ(wheel.Color(), clWhite);
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(Wheel, ClickOutsideTheDiscLandsOnTheRim)
{
    // Widget x 264 is field x 259, which is 131 from the centre and beyond the radius of 128. The
    // click is pulled back along its own direction to a distance of 127, giving x 255. The
    // diagonal click keeps its angle of -45 in the same way.
    QTest::mouseClick(&wheel, Qt::LeftButton, {}, QPoint(264, 5 + 128));
    EXPECT_EQ(wheel.Indicator(), QPoint(255, 128));
    QTest::mouseClick(&wheel, Qt::LeftButton, {}, QPoint(5 + 128, 1));
    EXPECT_EQ(wheel.Indicator(), QPoint(128, 1));
    QTest::mouseClick(&wheel, Qt::LeftButton, {}, QPoint(264, 264));
    EXPECT_NEAR(indicatorDistance(), 127, 1);
    EXPECT_NEAR(indicatorAngle(), -45, 1);
}

TEST_F(Wheel, HueGoesCounterClockwiseFromTheRight)
{
    const struct
    {
        // Points are in field coordinates, as ColorAt takes them. The last row is 72 right and 72
        // up from the centre, hence 45 degrees.
        QPoint point;
        int hue;
    } rows[] = {{{228, 128}, 0}, {{128, 28}, 90}, {{28, 128}, 180}, {{128, 228}, 270}, {{200, 56}, 45}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.hue);
        bool valid = false;
        const THSV hsv = ColorToHSV(wheel.ColorAt(row.point.x(), row.point.y(), valid));
        EXPECT_TRUE(valid);
        EXPECT_EQ(hsv.hue, row.hue);
        EXPECT_EQ(hsv.value, 255);
    }
    // Starts as true so that the check proves ColorAt wrote false. The corner is about 181 pixels
    // from the centre, outside the disc.
    bool valid = true;
    wheel.ColorAt(0, 0, valid);
    EXPECT_FALSE(valid);
}

TEST_F(Wheel, InsideRadiusHasNoColour)
{
    // The point (130, 130) is about 3 pixels from the centre and falls in the hole of 20; (160,
    // 128) is 32 away and lies on the ring.
    wheel.SetInsideRadius(20);
    bool valid = true;
    wheel.ColorAt(130, 130, valid);
    EXPECT_FALSE(valid);
    wheel.ColorAt(160, 128, valid);
    EXPECT_TRUE(valid);
}

TEST_F(Wheel, RightTurnsClockwiseByHalfAStepAtFullRadius)
{
    wheel.SetColor(RGBColor(255, 0, 0)); // hue 0: at the right rim
    // A colour set from code reaches the full radius, 128 + 128 = 256, whereas a click beyond the
    // rim stops at 127.
    EXPECT_EQ(wheel.Indicator(), QPoint(256, 128));
    for (int i = 0; i < 10; ++i) {
        QTest::keyClick(&wheel, Qt::Key_Right);
    }
    // Ten presses give -50, so one press at the rim turns 5 degrees clockwise. The tolerance
    // covers the rounding to whole pixels.
    EXPECT_NEAR(indicatorAngle(), -50, 1);
    EXPECT_NEAR(indicatorDistance(), 128, 1);
}

TEST_F(Wheel, TurnsFurtherNearTheCentre)
{
    // Starts at a quarter of the radius. Each press of Left then turns 4 × 5 = 20 degrees
    // counter-clockwise, so ten make 200, which indicatorAngle reports as 200 - 360 = -160.
    wheel.MoveIndicator(QPoint(128 + 32, 128));
    for (int i = 0; i < 10; ++i) {
        QTest::keyClick(&wheel, Qt::Key_Left);
    }
    // R / d = 4: four times the turn of the rim.
    EXPECT_NEAR(indicatorAngle(), 200 - 360, 2);
    EXPECT_NEAR(indicatorDistance(), 32, 1);
}

TEST_F(Wheel, UpAndDownChangeTheDistance)
{
    // Starts at x 178. Up moves outwards by 10 to 188, and Down with Control moves back by 1 to
    // 187. Ten more steps would reach 287, but the move ends at the rim, x 256.
    wheel.MoveIndicator(QPoint(128 + 50, 128));
    QTest::keyClick(&wheel, Qt::Key_Up);
    EXPECT_EQ(wheel.Indicator(), QPoint(188, 128));
    QTest::keyClick(&wheel, Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(wheel.Indicator(), QPoint(187, 128));
    for (int i = 0; i < 10; ++i) {
        QTest::keyClick(&wheel, Qt::Key_Up);
    }
    EXPECT_EQ(wheel.Indicator(), QPoint(256, 128));
}

TEST_F(Wheel, MouseWheelTurnsIntoFineKeyPresses)
{
    wheel.MoveIndicator(QPoint(128 + 50, 128));
    // An angle delta of 240 is two notches of 120. Each notch acts as one fine step of a single
    // pixel, so x goes from 178 to 180 and not to 198.
    QWheelEvent up(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    QApplication::sendEvent(&wheel, &up);
    EXPECT_EQ(wheel.Indicator(), QPoint(180, 128));
}

TEST_F(Wheel, MultiplierSuppliesTheValue)
{
    TColorMultiplier multiplier;
    wheel.SetColorMultiplier(&multiplier);
    // Half of 255 is 127.5, which comes out as 128 in the colour the wheel reports.
    multiplier.SetValue(0.5);
    bool valid = false;
    EXPECT_EQ(ColorToHSV(wheel.ColorAt(228, 128, valid)).value, 128);
    // A colour of another value moves the strip, without its event.
    QSignalSpy stripChanged(&multiplier, &TColorPanel::change);
    // The largest channel, 64, becomes the strip's value. The spy was made after SetValue, so its
    // count of 0 speaks for this call alone.
    wheel.SetColor(RGBColor(0, 0, 64));
    EXPECT_DOUBLE_EQ(multiplier.Value(), 64 / 255.0);
    EXPECT_EQ(stripChanged.count(), 0);
}

TEST(ColorCircle, BarsMapPointsToHues)
{
    TColorCircle bar;
    // With no control margin and a height of 360, one pixel row is one degree of hue: row 120 is
    // green and blue lands on row 240.
    bar.resize(20, 360);
    bar.show();
    bool valid = false;
    EXPECT_EQ(ColorToHSV(bar.ColorAt(0, 120, valid)), (THSV {120, 255, 255}));
    EXPECT_TRUE(valid);
    bar.SetColor(RGBColor(0, 0, 255));
    EXPECT_EQ(bar.Indicator().y(), 240);

    TColorCircle field;
    field.SetColorCircleType(ccHorizontalBar);
    // In this kind x carries the hue and y the loss of saturation, so a width of 360 and a height
    // of 255 make both readable straight from the coordinates.
    field.SetDecLightness(true);
    field.resize(360, 255);
    field.show();
    EXPECT_EQ(ColorToHSV(field.ColorAt(240, 0, valid)), (THSV {240, 255, 255}));
    // With a height of 255 the saturation is 255 - y exactly.
    EXPECT_EQ(ColorToHSV(field.ColorAt(240, 55, valid)).saturation, 200);
    field.SetColor(RGBColor(0, 255, 255));
    EXPECT_EQ(field.Indicator(), QPoint(180, 0));
    QTest::keyClick(&field, Qt::Key_Down);
    EXPECT_EQ(field.Indicator(), QPoint(180, 10));
    EXPECT_EQ(ColorToHSV(field.Color()).saturation, 245);
    // Out-of-range points are clamped on each axis. The right end is the width itself, 360, and
    // not 359.
    field.MoveIndicator(QPoint(500, -4));
    EXPECT_EQ(field.Indicator(), QPoint(360, 0));
}

TEST(ColorMultiplier, ValueIsClampedAndStepsByKeys)
{
    TColorMultiplier strip;
    strip.show();
    QSignalSpy changed(&strip, &TColorPanel::change);
    // Clamped to 1.0, and the spy sees no event. The count of 2 further down therefore belongs to
    // the two key presses.
    strip.SetValue(1.5);
    EXPECT_EQ(strip.Value(), 1.0);
    EXPECT_EQ(changed.count(), 0);
    // Keys work in steps of 1 / 255: PageDown takes 20 of them, from 255 to 235, and Up adds one
    // back.
    QTest::keyClick(&strip, Qt::Key_PageDown);
    EXPECT_DOUBLE_EQ(strip.Value(), 235 / 255.0);
    QTest::keyClick(&strip, Qt::Key_Up);
    EXPECT_DOUBLE_EQ(strip.Value(), 236 / 255.0);
    EXPECT_EQ(changed.count(), 2);
    strip.SetValue(-3);
    EXPECT_EQ(strip.Value(), 0.0);
}

TEST(ColorMultiplier, MultiColorSetsValueAndShowsTheFullColour)
{
    TColorMultiplier strip;
    strip.show();
    QSignalSpy changed(&strip, &TColorPanel::change);
    // Splits the colour in two: the largest channel gives the value, 128 / 255, and the colour
    // scaled up to full brightness is what the strip shows.
    strip.SetMultiColor(RGBColor(128, 0, 0));
    EXPECT_DOUBLE_EQ(strip.Value(), 128 / 255.0);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(strip.FullColor(), RGBColor(255, 0, 0));
    const QImage& bitmap = strip.Bitmap();
    EXPECT_EQ(pixelAt(bitmap, 12, 5), RGBColor(255, 0, 0));
    // The last of the 256 rows stands for 1 - 255 / 256, and 255 / 256 comes to 1, so the strip
    // does not quite reach black.
    EXPECT_EQ(pixelAt(bitmap, 12, 5 + 255), RGBColor(1, 0, 0));
    // Below the strip: the margin.
    EXPECT_NE(pixelAt(bitmap, 12, 5 + 256), RGBColor(0, 0, 0));
}

TEST(ColorMultiplier, ClickSetsTheValueFromTheRow)
{
    TColorMultiplier strip;
    strip.show();
    // Row 64 of the field gives 1 - 64 / 256 = 0.75. A click below the strip is clamped to 0.
    QTest::mouseClick(&strip, Qt::LeftButton, {}, QPoint(13, 5 + 64));
    EXPECT_DOUBLE_EQ(strip.Value(), 1 - 64 / 256.0);
    QTest::mouseClick(&strip, Qt::LeftButton, {}, QPoint(13, 300));
    EXPECT_EQ(strip.Value(), 0.0);
}

TEST(ColorBar, CornersOfAGreenSquare)
{
    TColorBar square;
    square.resize(266, 266);
    square.show();
    // The square takes just the hue of this colour; saturation runs along x and brightness along
    // y.
    square.SetHue(RGBColor(0, 255, 0));
    EXPECT_EQ(square.Hue(), 120);
    const QImage& bitmap = square.Bitmap();
    // Both ends are drawn, so positions run from 0 to 256 and the far edge is at 5 + 256. The
    // whole bottom row is black, since brightness is 0 there whatever the saturation.
    EXPECT_EQ(pixelAt(bitmap, 5 + 256, 5), RGBColor(0, 255, 0));
    EXPECT_EQ(pixelAt(bitmap, 5, 5), clWhite);
    for (int x : {5, 100, 261}) {
        EXPECT_EQ(pixelAt(bitmap, x, 5 + 256), RGBColor(0, 0, 0)) << x;
    }
}

TEST(ColorBar, IndicatorFollowsSaturationAndValue)
{
    TColorBar square;
    square.resize(266, 266);
    square.show();
    // Saturation is (128 - 64) × 255 / 128 = 127.5, cut to 127.
    square.SetColor(RGBColor(128, 64, 64)); // saturation 127, value 128
    EXPECT_EQ(square.Indicator(), QPoint(127, 127));
    EXPECT_EQ(square.Saturation(), 127);
    EXPECT_EQ(square.Brightness(), 128);
    QSignalSpy changed(&square, &TColorPanel::change);
    // Right of the field and above it, so both axes are clamped: full saturation and full
    // brightness.
    QTest::mouseClick(&square, Qt::LeftButton, {}, QPoint(300, 0));
    EXPECT_EQ(square.Indicator(), QPoint(256, 0));
    EXPECT_EQ(square.Saturation(), 255);
    EXPECT_EQ(square.Brightness(), 255);
    QTest::keyClick(&square, Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(square.Indicator(), QPoint(255, 0));
    EXPECT_EQ(changed.count(), 2);
    // The field shrinks from 256 to 128 pixels, and the saturation must come through the resize
    // unchanged.
    square.resize(138, 138);
    EXPECT_EQ(square.Saturation(), 255);
}

TEST(ColorPickerParts, PictureMatchesTheReference)
{
    // Declared before its children, so they are destroyed first. A parent that went first would
    // delete widgets that live on the stack.
    QWidget window;
    window.setFixedSize(4 + 266 + 4 + 26 + 4 + 266 + 4 + 266 + 4 + 20 + 4, 274);
    TColorCircle wheel(&window);
    wheel.SetColorCircleType(ccCircle);
    wheel.SetWithControl(true);
    wheel.setGeometry(4, 4, 266, 266);
    TColorMultiplier strip(&window);
    strip.setGeometry(274, 4, 26, 266);
    // Linked before SetColor, so that the colour's value of 200 also moves the strip.
    wheel.SetColorMultiplier(&strip);
    wheel.SetColor(RGBColor(200, 120, 40));
    TColorCircle field(&window);
    field.SetColorCircleType(ccHorizontalBar);
    field.SetDecLightness(true);
    field.SetWithControl(true);
    field.setGeometry(304, 4, 266, 266);
    field.SetColor(RGBColor(40, 200, 200));
    TColorBar square(&window);
    square.setGeometry(574, 4, 266, 266);
    square.SetHue(RGBColor(0, 0, 255));
    square.SetColor(RGBColor(100, 100, 200));
    TColorCircle hueBar(&window);
    hueBar.SetWithControl(true);
    hueBar.setGeometry(844, 4, 20, 266);
    hueBar.SetColor(RGBColor(255, 0, 255));
    window.show();
    expectMatchesReference(window.grab().toImage(), QStringLiteral("ColorPickerParts.png"), 2, 40);
}

} // namespace
