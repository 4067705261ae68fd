/*
 * Checks the colour arithmetic behind the picker: ramps and palettes, web-safe colours, blends,
 * HSV conversion and the menu colours. Ramp samples and HSV pairs are table-driven, with one named
 * test for each row, and the rest are plain tests. Most expected values pin down a rounding rule,
 * and these differ: interpolated ramps round halves to even, while blends and HSV cut the fraction
 * off. The menu colour test switches the process-wide theme setting and puts it back to false at
 * its end.
 */
#include "sx/controls/ColUtils.h"

#include <gtest/gtest.h>

namespace {

struct RampCase
{
    // Becomes part of the test's name, so it must be unique in the table and hold nothing but
    // letters, digits and underscores.
    const char* name;
    int index;
    // The position along the ramp. Values outside 0 to 1 are allowed and give the first or the
    // last stop.
    double t;
    TColor expected;
};

class RampColor : public testing::TestWithParam<RampCase>
{
};

TEST_P(RampColor, SamplesTheStops)
{
    EXPECT_EQ(GetRampColor(GetParam().index, GetParam().t), GetParam().expected);
}

// Ramp 4 runs from white to black, so a quarter of the way is 255 × 0.75 = 191.25, read as 191. In
// the rainbow case green lies halfway between 128 and 255, and 191.5 rounds to 192. An index past
// the last ramp, 50, gives 0, which is black.
INSTANTIATE_TEST_SUITE_P(ColUtils, RampColor,
    testing::Values(RampCase {"GreysStartWhite", 4, 0.0, RGBColor(255, 255, 255)},
        RampCase {"GreysEndBlack", 4, 1.0, RGBColor(0, 0, 0)},
        // 127.5 rounds to the even 128.
        RampCase {"GreysMiddleRoundsToEven", 4, 0.5, RGBColor(128, 128, 128)},
        RampCase {"GreysQuarter", 4, 0.25, RGBColor(191, 191, 191)},
        RampCase {"BelowZeroFirstStop", 44, -0.5, RGBColor(255, 0, 0)},
        RampCase {"AboveOneLastStop", 44, 7.0, RGBColor(128, 0, 128)},
        // Rainbow: 6 × 0.25 = 1.5, halfway from FF8000 to FFFF00.
        RampCase {"RainbowInterpolates", 44, 0.25, RGBColor(255, 192, 0)},
        RampCase {"ReliefLastStop", 41, 1.0, RGBColor(255, 0, 0)},
        RampCase {"LastRampFirstStop", 50, 0.0, RGBColor(0xCD, 0x33, 0x33)},
        RampCase {"WebPaletteEntry", 1, 1.0, RGBColor(0, 0, 0)},
        RampCase {"WebPaletteFirst", 1, 0.0, RGBColor(255, 255, 255)}, RampCase {"IndexAbove50", 51, 0.5, 0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ColUtils, StandardPaletteIsSampledWithoutInterpolation)
{
    // 255 × 0.5 = 127.5: stop 127, whatever its neighbours.
    const TColor stop127 = GetRampColor(0, 127.0 / 255.0);
    EXPECT_EQ(GetRampColor(0, 0.5), stop127);
    EXPECT_EQ(GetRampColor(0, 0.0), clBlack);
    EXPECT_EQ(GetRampColor(0, 9.0 / 255.0), RGBColor(255, 0, 0));
    EXPECT_EQ(GetRampColor(0, 1.0), RGBColor(249, 249, 249));
}

TEST(ColUtils, RampTableHasItsNamesAndStopCounts)
{
    const struct
    {
        // Indices outside 0 to 50 are no error: the name comes back empty and the stop count is 0.
        int index;
        const char16_t* name;
        int stops;
    } rows[]
        = {{0, u"Стандартные цвета", 256}, {1, u"Цвета Web", 216}, {2, u"Цвета Window", 256}, {3, u"Цвета Max OS", 256},
            {4, u"Серые тона", 2}, {5, u"Щедрый урожай", 25}, {6, u"Пастель", 21}, {12, u"Экваториальные леса", 23},
            {41, u"Рельеф", 7}, {42, u"Мировой рельеф", 10}, {44, u"Радуга", 7}, {50, u"Поверхность земли 2", 13}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.index);
        EXPECT_EQ(GetColorRampName(row.index), QString::fromUtf16(row.name));
        EXPECT_EQ(GetColorRampStopCount(row.index), row.stops);
    }
    EXPECT_EQ(GetColorRampName(51), QString());
    EXPECT_EQ(GetColorRampStopCount(-1), 0);
}

TEST(ColUtils, PalettesFollowTheirLayout)
{
    // Reads palette entry i through its ratio: i to 255 - i is i / 255, which falls on entry i
    // when the ramp has 256 stops.
    auto entry = [](int ramp, int i) { return GetRampColorByRatio(i, 255 - i, ramp); };
    // Standard: 16 colours, then the blue group's first shade and the red group's full hue.
    EXPECT_EQ(entry(0, 15), clWhite);
    // A group has 16 entries: eight shades up to the full hue, then eight tints towards white. The
    // values agree with 255 / 8 = 31 for the first shade, 255 / 9 = 28 for the first tint and 8 ×
    // 255 / 9 = 226 for the last, fractions cut.
    EXPECT_EQ(entry(0, 16), RGBColor(0, 0, 31));
    EXPECT_EQ(entry(0, 23), RGBColor(0, 0, 255));
    EXPECT_EQ(entry(0, 24), RGBColor(28, 28, 255));
    EXPECT_EQ(entry(0, 31), RGBColor(226, 226, 255));
    // The eighth entry of the fifth group, 87, holds its full hue.
    EXPECT_EQ(entry(0, 16 + 4 * 16 + 7), RGBColor(255, 0, 0));
    // 16 + 12 × 16 = 208 is the first entry after twelve groups of 16, where the greys begin.
    EXPECT_EQ(entry(0, 208), RGBColor(5, 5, 5));
    // Windows: ten static colours at each end.
    EXPECT_EQ(entry(2, 9), RGBColor(166, 202, 240));
    EXPECT_EQ(entry(2, 246), RGBColor(255, 251, 240));
    EXPECT_EQ(entry(2, 255), clWhite);
    EXPECT_EQ(entry(2, 10), RGBColor(42, 0, 0));
    // Macintosh: the web cube down to (0, 0, 51), the four ramps, black last.
    EXPECT_EQ(entry(3, 0), clWhite);
    // In the web palette entry 215 is black. Here the cube stops one entry earlier and black moves
    // to 255, which leaves 215 to 254 for four ramps of ten; the greys start at 215 + 30 = 245.
    EXPECT_EQ(entry(3, 214), RGBColor(0, 0, 51));
    EXPECT_EQ(entry(3, 215), RGBColor(238, 0, 0));
    EXPECT_EQ(entry(3, 245), RGBColor(238, 238, 238));
    EXPECT_EQ(entry(3, 255), clBlack);
}

TEST(ColUtils, RatioOfZeroIsBlack)
{
    // Ramp 4 starts with white, so black here is the answer for a ratio without a sum and not the
    // ramp's first stop.
    EXPECT_EQ(GetRampColorByRatio(0, 0, 4), clBlack);
    EXPECT_EQ(GetRampColorByRatio(1, 1, 4), RGBColor(128, 128, 128));
}

TEST(ColUtils, WebSafeColors)
{
    // Index 0 is white and 215 black; anything outside that range gives clNone. The index is read
    // as three base-6 digits, each unit taking 51 off its channel: digits 1, 2 and 3 leave 204,
    // 153 and 102.
    EXPECT_EQ(WebSafeColor(0), clWhite);
    EXPECT_EQ(WebSafeColor(215), clBlack);
    EXPECT_EQ(WebSafeColor(216), clNone);
    EXPECT_EQ(WebSafeColor(-1), clNone);
    // 1 × 36 + 2 × 6 + 3: red 204, green 153, blue 102.
    EXPECT_EQ(WebSafeColor(51), RGBColor(204, 153, 102));
}

TEST(ColUtils, Blends)
{
    // The weights are relative, and the result is cut: 255 / 2 gives 127, where a ramp would give
    // 128. Likewise 200 × 1 / 3 gives 66.
    EXPECT_EQ(BlendColors(clBlack, clWhite, 1, 1), RGBColor(127, 127, 127));
    EXPECT_EQ(BlendColors(RGBColor(10, 20, 30), RGBColor(10, 20, 30), 3, 7), RGBColor(10, 20, 30));
    EXPECT_EQ(BlendColors(RGBColor(200, 0, 0), clBlack, 1, 2), RGBColor(66, 0, 0));
    // Weights that add up to 0 return the first colour, which avoids a division by zero.
    EXPECT_EQ(BlendColors(RGBColor(1, 2, 3), clWhite, 0, 0), RGBColor(1, 2, 3));
    // System colours are resolved to RGB before blending, so even a blend of one with itself
    // returns the resolved colour.
    EXPECT_EQ(BlendColors(clBtnFace, clBtnFace, 1, 1), ColorToRGB(clBtnFace));
    EXPECT_EQ(BlendColorsFloat(clBlack, clWhite, 0.5, 0.5), RGBColor(127, 127, 127));
    EXPECT_EQ(BlendColorsFloat(clBlack, clWhite, 0.25, 0.75), RGBColor(191, 191, 191));
    EXPECT_EQ(BlendColorsFloat(RGBColor(9, 9, 9), clWhite, 0.0, 0.0), RGBColor(9, 9, 9));
}

TEST(ColUtils, ARGBIsOpaqueWithRedHigh)
{
    EXPECT_EQ(ColorToARGB(RGBColor(0x12, 0x34, 0x56)), 0xFF123456u);
    EXPECT_EQ(ColorToGPColor(clBlack), 0xFF000000u);
    // Just the alpha byte is compared, because the other three come from whatever the system
    // colour resolves to.
    EXPECT_EQ(ColorToARGB(clSystemColor | 8) & 0xFF000000u, 0xFF000000u);
}

struct HsvCase
{
    const char* name;
    std::uint32_t rgb; // $00RRGGBB
    THSV hsv;
    // Kept apart from rgb because whole-number HSV loses precision, so a round trip need not
    // return the same colour.
    std::uint32_t back; // what HSVToRGB gives back
};

class HsvConversion : public testing::TestWithParam<HsvCase>
{
};

TEST_P(HsvConversion, BothWays)
{
    THSV hsv;
    RGBToHSV(hsv, GetParam().rgb);
    EXPECT_EQ(hsv, GetParam().hsv);
    TRGBTriple rgb;
    HSVToRGB(GetParam().hsv, rgb);
    // Packs the triple back into $00RRGGBB, the layout of the table's columns.
    EXPECT_EQ(std::uint32_t(rgb.red) << 16 | std::uint32_t(rgb.green) << 8 | rgb.blue, GetParam().back);
}

// Black and grey have no hue or saturation, and both read as 0. Olive's saturation is (100 - 50) ×
// 255 / 100 = 127.5, cut to 127, which is where its round trip loses a step.
INSTANTIATE_TEST_SUITE_P(ColUtils, HsvConversion,
    testing::Values(HsvCase {"Green", 0x00FF00, {120, 255, 255}, 0x00FF00},
        HsvCase {"Red", 0xFF0000, {0, 255, 255}, 0xFF0000}, HsvCase {"Blue", 0x0000FF, {240, 255, 255}, 0x0000FF},
        HsvCase {"Black", 0x000000, {0, 0, 0}, 0x000000}, HsvCase {"Grey", 0x808080, {0, 0, 128}, 0x808080},
        // Hue (0 - 255) × 60 div 255 + 360 = 300.
        HsvCase {"Magenta", 0xFF00FF, {300, 255, 255}, 0xFF00FF},
        // (128 - 0) × 60 div 255 = 30; back: 255 - 65025 × 30 div 15300 = 128.
        HsvCase {"Orange", 0xFF8000, {30, 255, 255}, 0xFF8000},
        // Truncation moves blue on the way back: 100 - 12700 div 255 = 51.
        HsvCase {"Olive", 0x646432, {60, 127, 100}, 0x646433}, HsvCase {"DarkRed", 0x800000, {0, 255, 128}, 0x800000}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ColUtils, HueOf360IsReadAsZero)
{
    EXPECT_EQ(HSVToColor({360, 255, 255}), RGBColor(255, 0, 0));
    EXPECT_EQ(ColorToHSV(RGBColor(0, 255, 0)), (THSV {120, 255, 255}));
}

TEST(ColUtils, EnabledColorsAndMenuColors)
{
    EXPECT_EQ(EnabledColors[0], clBtnFace);
    EXPECT_EQ(EnabledColors[1], clWindow);
    EXPECT_EQ(EnabledFontColors[0], clGrayText);
    EXPECT_EQ(EnabledFontColors[1], clWindowText);
    const TMenuColors& colors = MenuColors();
    // Both calls return the same object. The reference is kept across the theme switches below, so
    // its colours must follow the setting at the time they are read.
    EXPECT_EQ(&colors, &MenuColors());
    SetThemesEnabled(false);
    EXPECT_EQ(colors.BackgroundColor(), clWindow);
    EXPECT_EQ(colors.MarginColor(), clBtnFace);
    EXPECT_EQ(colors.SelectionColor(), RGBColor(198, 211, 239));
    EXPECT_EQ(colors.SelectionTextColor(), clBlack);
    EXPECT_EQ(colors.SelectionFrameColor(), RGBColor(49, 105, 198));
    SetThemesEnabled(true);
    EXPECT_EQ(colors.BackgroundColor(), clMenu);
    EXPECT_EQ(colors.TextColor(), clMenuText);
    EXPECT_EQ(colors.MarginColor(), clMenuHighlight);
    EXPECT_EQ(colors.SelectionColor(), BlendColors(clHighlight, clMenu, 1, 2));
    EXPECT_EQ(colors.SelectionFrameColor(), clHighlight);
    // The setting is shared by the whole process, so it is put back for the tests that run after
    // this one.
    SetThemesEnabled(false);
}

} // namespace

namespace {

TEST(ColUtils, RatioSamplingHitsEveryPaletteEntry)
{
    // A cell i of the palette grid samples i / 255; rounding must not land on i - 1.
    for (int i = 1; i < 256; ++i) {
        SCOPED_TRACE(i);
        // The pair i - 1 and 256 - i also adds up to 255, so this is exactly the entry before i.
        // The check works because neighbouring entries of ramp 0 differ.
        const TColor previous = GetRampColorByRatio(i - 1, 256 - i, 0);
        EXPECT_NE(GetRampColorByRatio(i, 255 - i, 0), previous);
    }
}

} // namespace
