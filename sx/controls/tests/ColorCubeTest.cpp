/*
 * Exercises the colour cube widget through its public calls and through simulated mouse and key
 * input. Tests built on the fixture share one shown cube of 266 by 266 pixels, so expected
 * positions and colours can be worked out by hand from its centre and axis length. The last test
 * builds its own window instead, with an additive and a decremental cube side by side, and
 * compares the rendering with a stored picture.
 */
#include "sx/controls/ColComps.h"
#include "tests/main/PictureCompare.h"

#include <QHBoxLayout>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class Cube : public testing::Test
{
protected:
    void SetUp() override
    {
        cube.resize(266, 266);
        cube.show();
    }

    // EXPECT_TRUE does not stop the test, so a point outside the cube is reported and its colour
    // is still returned for comparison.
    TColor colorAt(QPoint point)
    {
        bool valid = false;
        const TColor color = cube.ColorAt(point.x(), point.y(), valid);
        EXPECT_TRUE(valid);
        return color;
    }

    TColorCube cube;
};

TEST_F(Cube, GeometryFollowsTheClientArea)
{
    // The centre is 266 / 2 = 133, and an axis of 130 ends three pixels short of the edge.
    EXPECT_EQ(cube.Center(), QPoint(133, 133));
    EXPECT_EQ(cube.AxisLength(), 130);
}

TEST_F(Cube, CentreIsBlackOrWhite)
{
    EXPECT_EQ(colorAt(cube.Center()), clBlack);
    cube.SetDecremental(true);
    EXPECT_EQ(colorAt(cube.Center()), clWhite);
    // Starts as true so that the check proves ColorAt cleared it for the corner, which lies
    // outside the hexagon.
    bool valid = true;
    cube.ColorAt(2, 2, valid);
    EXPECT_FALSE(valid);
}

TEST_F(Cube, FacesLackOneComponent)
{
    // The bottom row lies 60 along both lower axes, since each of them drops by half its length:
    // 60 × 255 / 130 = 117.7, hence 118 for green and blue.
    const QPoint c = cube.Center();
    const struct
    {
        const char* face;
        QPoint point;
        TColor expected;
    } rows[] = {
        // f = 255 / 130: red f × 125.
        {"near the top", c + QPoint(0, -125), RGBColor(245, 0, 0)},
        // red f × (40 + 60 tan 30°), blue f × 60 / cos 30°.
        {"upper right", c + QPoint(60, -40), RGBColor(146, 0, 136)},
        {"left", c + QPoint(-60, -40), RGBColor(146, 136, 0)},
        {"bottom", c + QPoint(0, 60), RGBColor(0, 118, 118)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.face);
        EXPECT_EQ(colorAt(row.point), row.expected);
    }
    QSignalSpy changed(&cube, &TColorPanel::change);
    QTest::mouseClick(&cube, Qt::LeftButton, {}, c + QPoint(60, -40));
    EXPECT_EQ(GreenOf(cube.Color()), 0);
    QTest::mouseClick(&cube, Qt::LeftButton, {}, c + QPoint(10, 80));
    EXPECT_EQ(RedOf(cube.Color()), 0);
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(Cube, HandlesSitOnTheAxes)
{
    cube.SetColor(RGBColor(255, 0, 255));
    EXPECT_EQ(cube.HandlePosition(0), QPoint(133, 3));
    EXPECT_EQ(cube.HandlePosition(1), QPoint(133, 133));
    // Full blue lies at 130 × cos 30° = 112.58 across, cut to 112, and 130 × sin 30° = 65 down.
    EXPECT_EQ(cube.HandlePosition(2), QPoint(133 + 112, 133 + 65));
    EXPECT_EQ(cube.HandleAt(133, 5), 0);
    EXPECT_EQ(cube.HandleAt(133, 130), 1);
    EXPECT_EQ(cube.HandleAt(242, 197), 2);
    EXPECT_EQ(cube.HandleAt(60, 60), -1);
}

TEST_F(Cube, DraggingTheRedHandleBeyondTheCube)
{
    cube.SetColor(RGBColor(128, 40, 40));
    const QPoint red = cube.HandlePosition(0);
    QTest::mousePress(&cube, Qt::LeftButton, {}, red);
    // A move carries no button of its own; the held left button is passed in the second argument,
    // and the position lies outside the widget on purpose so that red is clamped to 255.
    QMouseEvent above(QEvent::MouseMove, QPointF(133, -100), QPointF(133, -100), QPointF(133, -100), Qt::NoButton,
        Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&cube, &above);
    EXPECT_EQ(cube.Color(), RGBColor(255, 40, 40));
    QMouseEvent below(QEvent::MouseMove, QPointF(133, 400), QPointF(133, 400), QPointF(133, 400), Qt::NoButton,
        Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&cube, &below);
    EXPECT_EQ(cube.Color(), RGBColor(0, 40, 40));
    QTest::mouseRelease(&cube, Qt::LeftButton, {}, QPoint(133, 200));
}

TEST_F(Cube, KeysStepComponents)
{
    cube.SetColor(clBlack);
    // Thirty presses are more than the range needs, so this also checks that red stops at 255.
    for (int i = 0; i < 30; ++i) {
        QTest::keyClick(&cube, Qt::Key_Up);
    }
    EXPECT_EQ(cube.Color(), RGBColor(255, 0, 0));
    QTest::keyClick(&cube, Qt::Key_Right, Qt::ControlModifier);
    QTest::keyClick(&cube, Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(cube.Color(), RGBColor(255, 10, 1));
    cube.SetDecremental(true);
    QTest::keyClick(&cube, Qt::Key_Up);
    EXPECT_EQ(cube.Color(), RGBColor(245, 10, 1));
}

TEST_F(Cube, MultiplierScalesTheNormalisedColour)
{
    TColorMultiplier strip;
    cube.SetColorMultiplier(&strip);
    cube.SetColor(RGBColor(255, 128, 0));
    strip.SetValue(0.5);
    // Created after the setup calls, so it counts signals of ApplyMultiplier alone. Half of 255 is
    // 127.5, which rounds to 128.
    QSignalSpy changed(&cube, &TColorPanel::change);
    cube.ApplyMultiplier();
    EXPECT_EQ(cube.Color(), RGBColor(128, 64, 0));
    EXPECT_EQ(changed.count(), 0);
}

TEST(ColorCube, PictureMatchesTheReference)
{
    QWidget window;
    window.setFixedSize(4 + 266 + 4 + 266 + 4, 274);
    TColorCube additive(&window);
    additive.setGeometry(4, 4, 266, 266);
    additive.SetColor(RGBColor(200, 120, 40));
    TColorCube subtractive(&window);
    subtractive.SetDecremental(true);
    subtractive.setGeometry(274, 4, 266, 266);
    subtractive.SetColor(RGBColor(60, 200, 120));
    window.show();
    expectMatchesReference(window.grab().toImage(), QStringLiteral("ColorCube.png"), 2, 40);
}

} // namespace
