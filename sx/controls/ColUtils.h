#pragma once

// The colour arithmetic the library's controls share: class-library colours
// (TColor, $00BBGGRR; a value $FF0000nn is the system colour nn) resolved and
// turned into opaque ARGB, weighted blends, the web-safe colour cube, integer
// HSV, the colours of owner-drawn menus, and the 51 named colour ramps that the
// palette page of the colour controls lists: entries 0..3 are palettes (sampled
// without interpolation), 4..50 ramps (sampled with linear interpolation).

#include <QString>

#include <array>
#include <cstdint>

using TColor = std::uint32_t;

// System colours by the index in their low byte.
inline constexpr TColor clSystemColor = 0xFF000000;
inline constexpr TColor clMenu = clSystemColor | 4;
inline constexpr TColor clWindow = clSystemColor | 5;
inline constexpr TColor clWindowFrame = clSystemColor | 6;
inline constexpr TColor clMenuText = clSystemColor | 7;
inline constexpr TColor clWindowText = clSystemColor | 8;
inline constexpr TColor clHighlight = clSystemColor | 13;
inline constexpr TColor clHighlightText = clSystemColor | 14;
inline constexpr TColor clBtnFace = clSystemColor | 15;
inline constexpr TColor clBtnShadow = clSystemColor | 16;
inline constexpr TColor clGrayText = clSystemColor | 17;
inline constexpr TColor clBtnText = clSystemColor | 18;
inline constexpr TColor clBtnHighlight = clSystemColor | 20;
inline constexpr TColor clMenuHighlight = clSystemColor | 29;

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
// "No colour": what WebSafeColor answers outside the cube.
inline constexpr TColor clNone = 0x1FFFFFFF;

inline constexpr int ColorRampCount = 51;

// $00BBGGRR from the three bytes.
constexpr TColor RGBColor(int red, int green, int blue)
{
    return TColor(red & 0xFF) | TColor(green & 0xFF) << 8 | TColor(blue & 0xFF) << 16;
}
constexpr int RedOf(TColor color)
{
    return int(color & 0xFF);
}
constexpr int GreenOf(TColor color)
{
    return int(color >> 8 & 0xFF);
}
constexpr int BlueOf(TColor color)
{
    return int(color >> 16 & 0xFF);
}

// Whether owner-drawn controls paint with visual themes; off until set.
bool ThemesEnabled();
void SetThemesEnabled(bool enabled);

// The colour with a system colour replaced by its current RGB value (from the
// application palette when there is one, else the classic scheme).
TColor ColorToRGB(TColor color);

// $FF000000 | R << 16 | G << 8 | B of the resolved colour.
std::uint32_t ColorToARGB(TColor color);
std::uint32_t ColorToOpaqueARGB(TColor color);
std::uint32_t ColorToGPColor(TColor color);

// Per channel (weight1 × C1 + weight2 × C2) div (weight1 + weight2) of the
// resolved colours; the resolved colour 1 when the weights add up to 0.
TColor BlendColors(TColor color1, TColor color2, int weight1, int weight2);
// The same with real weights, each channel truncated.
TColor BlendColorsFloat(TColor color1, TColor color2, double weight1, double weight2);

// The web-safe colour of index 0..215 (0 white, 215 black); clNone otherwise.
TColor WebSafeColor(int index);

// Integer HSV: hue 0..359 (360 is read as 0), saturation and value 0..255.
struct THSV
{
    int hue = 0;
    int saturation = 0;
    int value = 0;
    friend bool operator==(const THSV&, const THSV&) = default;
};
// The bytes in memory order of a 24-bit pixel.
struct TRGBTriple
{
    std::uint8_t blue = 0;
    std::uint8_t green = 0;
    std::uint8_t red = 0;
    friend bool operator==(const TRGBTriple&, const TRGBTriple&) = default;
};
// rgb is $00RRGGBB.
void RGBToHSV(THSV& hsv, std::uint32_t rgb);
void HSVToRGB(const THSV& hsv, TRGBTriple& rgb);
// Conveniences over the two for class-library colours.
THSV ColorToHSV(TColor color);
TColor HSVToColor(const THSV& hsv);

// The ramp's name; an empty text outside 0..50.
QString GetColorRampName(int index);
// The number of stops of the ramp; 0 outside 0..50.
int GetColorRampStopCount(int index);
// The ramp's colour at t (0..1; outside, the first or last stop); 0 above 50.
TColor GetRampColor(int index, double t);
// GetRampColor(index, a / (a + b)); black when a + b = 0.
TColor GetRampColorByRatio(int a, int b, int index);

// Background and font of the library's edit and combo controls by their
// enabled flag (0 disabled, 1 enabled).
extern const std::array<TColor, 2> EnabledColors;
extern const std::array<TColor, 2> EnabledFontColors;

// The colours of owner-drawn menus, classic or themed by ThemesEnabled().
class TMenuColors
{
public:
    TColor BackgroundColor() const;
    TColor TextColor() const;
    TColor DisabledTextColor() const;
    TColor MarginColor() const;
    TColor SelectionColor() const;
    TColor SelectionTextColor() const;
    TColor SelectionFrameColor() const;
};
// The process-wide instance.
const TMenuColors& MenuColors();
