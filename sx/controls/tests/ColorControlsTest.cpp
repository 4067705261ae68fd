/*
 * Tests the whole colour picker, TColorControls, page by page: its colour value, its change event
 * and the way its parts follow one another. The fixture shows a control of 300 by 300, and tests
 * then act on it through its setters or by sending clicks and keys to its inner widgets. A change
 * made in a part has to arrive in ColorValue, while switching between the wheel and cube pages
 * must leave that value alone. The palette page has rules of its own, since the web ramp fills
 * just 216 of the grid's 256 cells. Further tests cover the cursor, the layout at two sizes and a
 * reference picture of the six pages.
 */
#include "sx/base/PlugProcs.h"
#include "sx/controls/ColComps.h"
#include "sx/controls/Cursors.h"
#include "tests/main/PictureCompare.h"

#include <QComboBox>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class ColorControls : public testing::Test
{
protected:
    void SetUp() override
    {
        controls.resize(300, 300);
        // A child counts as visible only when its parents are shown, so the isVisible checks
        // depend on this call.
        controls.show();
    }

    // Sends the key straight to the grid, so a test does not have to give it the focus first.
    void pressInGrid(Qt::Key key) { QTest::keyClick(controls.PaletteGrid(), key); }

    TColorControls controls;
};

TEST_F(ColorControls, StartsOnTheHuePageWithWhite)
{
    EXPECT_EQ(controls.ColorControlType(), ctHSBHue);
    EXPECT_EQ(controls.ColorValue(), clWhite);
    EXPECT_EQ(controls.PaletteIndex(), 0);
    EXPECT_EQ(controls.PaletteCombo()->count(), ColorRampCount);
    // The combo lists the ramps in table order, so an item's row is also its ramp index.
    EXPECT_EQ(controls.PaletteCombo()->itemText(44), QStringLiteral("Радуга"));
    EXPECT_TRUE(controls.HueSquare()->isVisible());
    EXPECT_FALSE(controls.Circle()->isVisible());
}

TEST_F(ColorControls, SameValueFiresNothing)
{
    QSignalSpy changed(&controls, &TColorControls::change);
    // White is the starting colour, so this sets nothing new and must stay silent; the next call
    // brings a real change and one event.
    controls.SetColorValue(clWhite);
    EXPECT_EQ(changed.count(), 0);
    controls.SetColorValue(RGBColor(10, 20, 30));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(controls.ColorValue(), RGBColor(10, 20, 30));
}

TEST_F(ColorControls, HuePageCombinesHueWithSaturationAndValue)
{
    controls.SetColorValue(RGBColor(255, 0, 0));
    EXPECT_EQ(controls.HueSquare()->Hue(), 0);
    QSignalSpy changed(&controls, &TColorControls::change);
    // The square's indicator to the bottom-right: full saturation, no brightness.
    QTest::mouseClick(controls.HueSquare(), Qt::LeftButton, {}, QPoint(500, 500));
    EXPECT_EQ(controls.ColorValue(), clBlack);
    // The top row of the field at full saturation. The hue is still 0, so the colour returns from
    // black to red.
    QTest::mouseClick(controls.HueSquare(), Qt::LeftButton, {}, QPoint(500, 5));
    EXPECT_EQ(controls.ColorValue(), RGBColor(255, 0, 0));
    // The hue bar at a third of its height: green.
    TColorCircle* bar = controls.HueBar();
    // The hue runs over the field's height, so a third of it is 360 / 3 = 120. The 5 is the margin
    // above the field. Each of the three clicks in this test raises one event.
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, 5 + qRound(bar->Field().height() / 3.0)));
    EXPECT_EQ(controls.HueSquare()->Hue(), 120);
    EXPECT_EQ(controls.ColorValue(), RGBColor(0, 255, 0));
    EXPECT_EQ(changed.count(), 3);
}

TEST_F(ColorControls, WheelToSubtractiveCubeKeepsTheValue)
{
    controls.SetColorControlType(ctHSBWheel);
    const TColor color = RGBColor(200, 100, 50);
    controls.SetColorValue(color);
    EXPECT_EQ(controls.Circle()->ColorCircleType(), ccCircle);
    QSignalSpy changed(&controls, &TColorControls::change);
    // The spy is created after the colour is set, so it watches the page switch alone. The new
    // page must take over the colour without reporting a change.
    controls.SetColorControlType(ct3DSubtractive);
    EXPECT_EQ(controls.ColorValue(), color);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(controls.Cube()->Decremental());
    EXPECT_EQ(controls.Cube()->Color(), color);
    // The strip holds the largest channel, 200, as a share of 255.
    EXPECT_DOUBLE_EQ(controls.CubeMultiplier()->Value(), 200 / 255.0);
    EXPECT_TRUE(controls.Cube()->isVisible());
    EXPECT_FALSE(controls.Circle()->isVisible());
}

TEST_F(ColorControls, BrightnessStripToZeroAndBack)
{
    controls.SetColorControlType(ctHSBWheel);
    controls.SetColorValue(RGBColor(255, 0, 0));
    TColorMultiplier* strip = controls.CircleMultiplier();
    // Black has no hue or saturation, so reading them back from it would give white at full
    // brightness. Getting red again shows that the circle keeps its own position while the strip
    // is at 0.
    strip->SetValue(0);
    EXPECT_EQ(controls.ColorValue(), clBlack);
    strip->SetValue(1);
    EXPECT_EQ(controls.ColorValue(), RGBColor(255, 0, 0));
}

TEST_F(ColorControls, BrightnessPageUsesTheFadingField)
{
    controls.SetColorControlType(ctHSBBrightness);
    // The wheel page and this one share a single circle widget, which changes its kind with the
    // page.
    EXPECT_EQ(controls.Circle()->ColorCircleType(), ccHorizontalBar);
    EXPECT_TRUE(controls.Circle()->DecLightness());
    controls.SetColorValue(RGBColor(0, 0, 255));
    const QPoint at = controls.Circle()->Indicator();
    // Blue is fully saturated, and the field fades downwards, so the indicator is at the top.
    EXPECT_EQ(at.y(), 0);
}

TEST_F(ColorControls, CubePageFollowsCubeAndStrip)
{
    controls.SetColorControlType(ct3DAdditive);
    controls.Cube()->SetColor(RGBColor(255, 128, 0));
    EXPECT_EQ(controls.ColorValue(), RGBColor(255, 128, 0));
    EXPECT_DOUBLE_EQ(controls.CubeMultiplier()->Value(), 1.0);
    // Scales the cube's colour: 255 × 0.5 = 127.5 gives 128, and 128 × 0.5 gives 64.
    controls.CubeMultiplier()->SetValue(0.5);
    EXPECT_EQ(controls.ColorValue(), RGBColor(128, 64, 0));
}

TEST_F(ColorControls, PaletteCellsSampleTheRamp)
{
    controls.SetColorControlType(ctPalette);
    // Choosing the page selects the current cell again: entry 0, black.
    EXPECT_EQ(controls.ColorValue(), clBlack);
    controls.SetPaletteColorIndex(9);
    EXPECT_EQ(controls.ColorValue(), RGBColor(255, 0, 0));
    // A negative cell is clamped to 0 and not ignored, as the index was 9 before. A ramp index
    // that is too large is clamped as well, from 99 to 50.
    controls.SetPaletteColorIndex(-5);
    EXPECT_EQ(controls.PaletteColorIndex(), 0);
    controls.SetPaletteIndex(4);
    controls.SetPaletteColorIndex(255);
    EXPECT_EQ(controls.ColorValue(), clBlack);
    controls.SetPaletteIndex(99);
    EXPECT_EQ(controls.PaletteIndex(), 50);
}

TEST_F(ColorControls, WebPaletteStopsAtCell215)
{
    controls.SetColorControlType(ctPalette);
    // Cell 243, in row 15 and column 3, exists in ramp 0 but not in the web ramp. There the last
    // cell is 215 = 13 × 16 + 7, so columns 0 to 7 end in row 13 and columns 8 to 15 in row 12.
    controls.SetPaletteColorIndex(16 * 15 + 3);
    controls.SetPaletteIndex(1);
    // The cell moved into the ramp: row 13 for a column below 8.
    EXPECT_EQ(controls.PaletteColorIndex(), 16 * 13 + 3);
    EXPECT_EQ(controls.ColorValue(), WebSafeColor(16 * 13 + 3));
    // Unlike a negative index, a cell past the end of the ramp is ignored: the choice stays at 211
    // and does not move to 215.
    controls.SetPaletteColorIndex(216);
    EXPECT_EQ(controls.PaletteColorIndex(), 16 * 13 + 3);
    controls.SetPaletteColorIndex(215);
    EXPECT_EQ(controls.ColorValue(), clBlack);
}

TEST_F(ColorControls, GridKeysCrossRamps)
{
    controls.SetColorControlType(ctPalette);
    controls.SetPaletteIndex(1);
    // Cell 200, the last web cell in column 8. One row further down would be 216, so Down enters
    // the next ramp at row 0 of the same column.
    controls.SetPaletteColorIndex(12 * 16 + 8);
    pressInGrid(Qt::Key_Down); // past the web palette's last row in column 8
    EXPECT_EQ(controls.PaletteIndex(), 2);
    EXPECT_EQ(controls.PaletteColorIndex(), 8);
    pressInGrid(Qt::Key_Up); // back to the web palette's last row of column 8
    EXPECT_EQ(controls.PaletteIndex(), 1);
    EXPECT_EQ(controls.PaletteColorIndex(), 12 * 16 + 8);
    controls.SetPaletteColorIndex(215);
    // Left and Right walk the cells in reading order. Past the last web cell, 215, comes cell 0 of
    // the next ramp, and Left returns to 215.
    pressInGrid(Qt::Key_Right);
    EXPECT_EQ(controls.PaletteIndex(), 2);
    EXPECT_EQ(controls.PaletteColorIndex(), 0);
    pressInGrid(Qt::Key_Left);
    EXPECT_EQ(controls.PaletteIndex(), 1);
    EXPECT_EQ(controls.PaletteColorIndex(), 215);
    controls.SetPaletteColorIndex(16);
    // Within a ramp the walk wraps between rows: 16 is the first cell of row 1 and 15 the last of
    // row 0.
    pressInGrid(Qt::Key_Left);
    EXPECT_EQ(controls.PaletteColorIndex(), 15);
    pressInGrid(Qt::Key_Right);
    EXPECT_EQ(controls.PaletteColorIndex(), 16);
    // PageDown changes the ramp but keeps the cell, so the colour is now entry 16 of ramp 2.
    pressInGrid(Qt::Key_PageDown);
    EXPECT_EQ(controls.PaletteIndex(), 2);
    EXPECT_EQ(controls.ColorValue(), GetRampColorByRatio(16, 255 - 16, 2));
    controls.SetPaletteIndex(0);
    controls.SetPaletteColorIndex(0);
    // At the first cell of the first ramp there is nowhere to go, so Left and Up leave everything
    // as it is.
    pressInGrid(Qt::Key_Left);
    pressInGrid(Qt::Key_Up);
    EXPECT_EQ(controls.PaletteIndex(), 0);
    EXPECT_EQ(controls.PaletteColorIndex(), 0);
}

TEST_F(ColorControls, ClickingAGridCellChoosesIt)
{
    controls.SetColorControlType(ctPalette);
    controls.SetPaletteIndex(1);
    QWidget* grid = controls.PaletteGrid();
    const int cellWidth = (grid->width() + 1) / 16;
    const int cellHeight = (grid->height() + 1) / 16;
    // Column 2 of row 1 is cell 16 + 2 = 18. The extra 3 pixels keep the click off the cell's
    // edge.
    QTest::mouseClick(grid, Qt::LeftButton, {}, QPoint(cellWidth * 2 + 3, cellHeight * 1 + 3));
    EXPECT_EQ(controls.PaletteColorIndex(), 18);
    EXPECT_EQ(controls.ColorValue(), WebSafeColor(18));
    // Row 13, column 8 is cell 216, just past the web ramp, so the click is ignored and 18 stays
    // chosen.
    QTest::mouseClick(grid, Qt::LeftButton, {}, QPoint(cellWidth * 8 + 3, cellHeight * 13 + 3));
    EXPECT_EQ(controls.PaletteColorIndex(), 18);
}

TEST_F(ColorControls, RampPreviewsSampleAcrossTheStrip)
{
    auto colorAt = [this](int ramp, int x) {
        const QRgb pixel = controls.RampPreview(ramp, QSize(256, 9)).pixel(x, 4);
        return RGBColor(qRed(pixel), qGreen(pixel), qBlue(pixel));
    };
    EXPECT_EQ(colorAt(4, 0), clWhite);
    // Column 128 of 256 is the middle of the strip. The preview gives 127 there, although
    // GetRampColor(4, 0.5) gives 128.
    EXPECT_EQ(colorAt(4, 128), RGBColor(127, 127, 127)); // 255 - round(127.5)
    // Halfway through 216 web colours is 128 × 216 / 256 = 108.
    EXPECT_EQ(colorAt(1, 128), WebSafeColor(108));
    EXPECT_EQ(colorAt(44, 0), RGBColor(255, 0, 0));
    EXPECT_EQ(colorAt(44, 128), GetRampColorByRatio(128, 128, 44));
    // Cached per ramp until the size changes.
    const uchar* bits = controls.RampPreview(44, QSize(256, 9)).constBits();
    EXPECT_EQ(controls.RampPreview(44, QSize(256, 9)).constBits(), bits);
    EXPECT_EQ(controls.RampPreview(44, QSize(100, 9)).width(), 100);
}

TEST(ColorPanelCursor, PickerCursorNearTheIndicatorOnly)
{
    LoadColorPickerCursor();
    TColorMultiplier strip;
    strip.show();
    strip.SetValue(0.5);
    // The strip's 256 rows start below a margin of 5.
    const int indicatorY = 128 + 5; // round(256 × 0.5) + 5
    // Four pixels from the indicator shows the picker cursor, known here by its hot spot; twenty
    // pixels away the arrow is back.
    QTest::mouseMove(&strip, QPoint(13, indicatorY + 4));
    EXPECT_EQ(strip.cursor().hotSpot(), QPoint(1, 30));
    QTest::mouseMove(&strip, QPoint(13, indicatorY + 20));
    EXPECT_EQ(strip.cursor().shape(), Qt::ArrowCursor);
}

TEST(ColorControlsLayout, NarrowControlKeepsStripsFourteenWide)
{
    TColorControls controls;
    controls.resize(150, 200);
    controls.show();
    controls.SetColorControlType(ctHSBWheel);
    // The strip's share would be 148 × 26 / 300 = 12, below the minimum of 14, so the minimum
    // applies.
    EXPECT_EQ(controls.CircleMultiplier()->width(), 14);
    // QRect::right is the last column inside the rectangle, hence the final - 1; the circle's
    // right edge + 1 is then exactly the strip's x.
    EXPECT_EQ(controls.CircleMultiplier()->geometry().right(), 150 - 1 - 2 - 1);
    EXPECT_EQ(controls.Circle()->geometry().right() + 1, controls.CircleMultiplier()->x());
    controls.resize(300, 300);
    // At this size the share is large enough: 298 × 26 / 300 gives 25 and 298 × 266 / 300 gives
    // 264, in whole-number division.
    EXPECT_EQ(controls.CircleMultiplier()->width(), 298 * 26 / 300);
    EXPECT_EQ(controls.Circle()->width(), 298 * 266 / 300);
}

TEST(ColorControlsCursor, StartUpInstallsThePickerCursor)
{
    InitializeColorControls();
    LoadColorPickerCursor();
    EXPECT_TRUE(HasScreenCursorPicture(crColorPicker));
    EXPECT_EQ(ScreenCursor(crColorPicker).hotSpot(), QPoint(1, 30));
}

TEST(ColorControlsPicture, EveryKindMatchesTheReference)
{
    const TColorControlType kinds[] = {ctHSBHue, ctHSBBrightness, ctHSBWheel, ct3DAdditive, ct3DSubtractive, ctPalette};
    QImage sheet(3 * 300, 2 * 300, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    for (int i = 0; i < 6; ++i) {
        // A new control for each kind, so that nothing set on one page can show up in the picture
        // of the next.
        TColorControls controls;
        controls.resize(300, 300);
        controls.SetColorValue(RGBColor(40, 160, 220));
        controls.SetColorControlType(kinds[i]);
        if (kinds[i] == ctPalette) {
            // Entering the palette page chooses its current cell and replaces the colour set
            // above, so ramp and cell are set explicitly.
            controls.SetPaletteIndex(44);
            controls.SetPaletteColorIndex(100);
        }
        controls.show();
        // Three pictures to a row: the palette, i = 5, lands at x 600, y 300.
        painter.drawImage((i % 3) * 300, (i / 3) * 300, controls.grab().toImage());
    }
    // Ends the painting before the image it draws on is compared.
    painter.end();
    expectMatchesReference(sheet, QStringLiteral("ColorControls.png"), 2, 60);
}

} // namespace
