/*
 * Turns the library's colour values into plain RGB, HSV and blended colours, and supplies the
 * colour ramps and menu colours. System colours are resolved first, through the application
 * palette or a classic fallback, so the blends and conversions work on real components. Ramps come
 * from one table, built on first use from four generated palettes followed by the fixed list; a
 * ramp's number is its position there. Stops are kept as RRGGBB numbers and become TColor values
 * only when they are handed out. The themes flag is the one piece of state that can be changed
 * here, and the menu colours read it on each call.
 */
#include "sx/controls/ColUtils.h"

#include <QGuiApplication>
#include <QPalette>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Shared by the whole process and off until SetThemesEnabled is called.
bool s_themesEnabled = false;

// One row ties a system colour number to its place in the Qt palette and to the fixed colour used
// when there is no GUI application.
struct SystemColorEntry
{
    // Compared with the low byte of a TColor whose top byte marks it as a system colour.
    int index;
    // Needed because entries 8 and 17 share the Text role: the Disabled group is what makes 17
    // come out greyed.
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
    TColor classic;
};

// The classic scheme answers where no application palette exists.
constexpr SystemColorEntry SystemColors[] = {
    {4, QPalette::Active, QPalette::Window, RGBColor(212, 208, 200)},
    {5, QPalette::Active, QPalette::Base, RGBColor(255, 255, 255)},
    {6, QPalette::Active, QPalette::Shadow, RGBColor(0, 0, 0)},
    {7, QPalette::Active, QPalette::WindowText, RGBColor(0, 0, 0)},
    {8, QPalette::Active, QPalette::Text, RGBColor(0, 0, 0)},
    {13, QPalette::Active, QPalette::Highlight, RGBColor(10, 36, 106)},
    {14, QPalette::Active, QPalette::HighlightedText, RGBColor(255, 255, 255)},
    {15, QPalette::Active, QPalette::Button, RGBColor(212, 208, 200)},
    {16, QPalette::Active, QPalette::Dark, RGBColor(128, 128, 128)},
    {17, QPalette::Disabled, QPalette::Text, RGBColor(128, 128, 128)},
    {18, QPalette::Active, QPalette::ButtonText, RGBColor(0, 0, 0)},
    {20, QPalette::Active, QPalette::Light, RGBColor(255, 255, 255)},
    {29, QPalette::Active, QPalette::Highlight, RGBColor(49, 106, 197)},
};

// A ramp's stops are evenly spaced: with n stops, stop i sits at position i / (n - 1) of the range
// 0..1.
struct Ramp
{
    // Points to a string literal, so nothing has to free it, and it ends in the zero that
    // QString::fromUtf16 relies on.
    const char16_t* name;
    std::vector<std::uint32_t> stops; // RGB as RRGGBB, as the table is written
};

// Entries 4..50: the colour ramps.
const Ramp FixedRamps[] = {
    {u"Серые тона", {0xFFFFFF, 0x000000}}, // 4
    {u"Щедрый урожай",
        {0xC06549, 0xFFD700, 0xBDB76B, 0xF7B567, 0xCEC395, 0xCD9B1D, 0xF0E68C, 0xA7AF5E, 0xC09058, 0x8B4513, 0xAC9600,
            0x698B69, 0x8B6914, 0x8B8B00, 0xFFFBC3, 0xBDB056, 0xDCCE00, 0xFEEAC6, 0xFFC7AE, 0xA6B655, 0xDB6700,
            0xE5A100, 0xF7D3B3, 0x738325, 0xB1BA84}}, // 5
    {u"Пастель",
        {0xD2D2D2, 0x9DC0C0, 0xDFC7AA, 0xA1D197, 0xE2A6A6, 0xCBA6CB, 0xFEA4A4, 0xA8ACD1, 0xC8D89A, 0xF3C4D8, 0xE9E15E,
            0xEEEEEE, 0xC0AB79, 0xE2E17F, 0xB4E1FE, 0xE8DDFE, 0xE1FEEB, 0xFEF782, 0xC3FFC3, 0xCEFE87, 0x8CFEB3}}, // 6
    {u"Минералы",
        {0xF3898B, 0x7BFECD, 0xB3B07B, 0x49BA85, 0x00DBFE, 0x847FBA, 0xFEA869, 0x17BCC4, 0xDC686D, 0x28803C, 0xC09B43,
            0x746FC0, 0x9C9C9C, 0xEDFEA5, 0x00E04D, 0x86A9CE, 0xB37B9D, 0x9FD8B3, 0xFEB676, 0xC09671, 0x87CFFE,
            0x00A7C7, 0xB6A6D5, 0xD258DC, 0x5A7383}}, // 7
    {u"Фрукты и овощи",
        {0xEF0000, 0xFEF500, 0xFEAD00, 0x00FE76, 0xFEBC87, 0xFE6969, 0x02C200, 0x00FEB1, 0xEDFEA5, 0xAFFEAF, 0xFEA0A0,
            0xFE7200, 0xFEBF00, 0xFFFBC3, 0xB8860B}}, // 8
    {u"Холодные тона",
        {0xF8C3FE, 0x69FEFE, 0xD2D2FE, 0x69FED1, 0xF7A5FE, 0xA5A6FE, 0x00EAA3, 0x00C2C2, 0xEEACCE, 0xAFFEDD, 0xD2FEFE,
            0xAFDDFE, 0xE4FEB4}}, // 9
    {u"Теплые тона",
        {0xFE7200, 0xFE4646, 0xFEE769, 0xFE8828, 0xD15D00, 0xD1B100, 0xFEF5C3, 0xFECDA5, 0xFEE24B, 0xC70000, 0xBAA563,
            0xF1FE00, 0xFED269, 0x8B4513, 0x8B6914}}, // 10
    {u"Осенние листья",
        {0xFE7800, 0xE50000, 0xEEC900, 0xAE5200, 0xDB6700, 0xFE0000, 0xE5A100, 0xE57C1F, 0xC09671, 0x573414, 0xFEF450,
            0xB37E50, 0x6F2828}}, // 11
    {u"Экваториальные леса",
        {0x97FE00, 0x738325, 0x02DC00, 0x7DBA5A, 0x37A95E, 0x3DA900, 0x00FF00, 0xE3FE5F, 0x61FE60, 0x00E09C, 0xB2D600,
            0x8EFE4F, 0x4A5900, 0xD3FE00, 0x50FE8C, 0xA6B655, 0xC3FFC3, 0x48762E, 0x016400, 0x7F8755, 0x908700,
            0xDFD200, 0xB1BA84}}, // 12
    {u"В открытом море",
        {0x00FEED, 0x004754, 0x00A7C7, 0x0099FE, 0x87CFFE, 0x004287, 0x0064A5, 0xAFFEE6, 0x0040FE, 0x007ED1, 0x008A81,
            0x4E91D8, 0x00D5FE, 0xE1FEEB, 0x007CFE, 0x539B85, 0x86A9CE, 0x9FD8B3, 0x003AE5}}, // 13
    {u"Красные цвета",
        {0xFEE1E1, 0xFFC3C3, 0xFFA5A5, 0xFE8787, 0xFE6969, 0xFE4141, 0xFF0000, 0xE00000, 0xC70000, 0xAE0000, 0x950000,
            0x7C0000, 0x630000}}, // 14
    {u"Оранжевые цвета",
        {0xFEEEE1, 0xFEDDC3, 0xFECDA5, 0xFEBC87, 0xFEAC69, 0xFE9B4B, 0xFE8828, 0xFE7200, 0xEA6900, 0xD15D00, 0xB85200,
            0x9F4700, 0x863C00}}, // 15
    {u"Желтые цвета",
        {0xFEFAE1, 0xFEF5C3, 0xFEF0A5, 0xFEEC87, 0xFEE769, 0xFEE24B, 0xFEDD28, 0xFED700, 0xEAC600, 0xD1B100, 0xB89C00,
            0x9F8700, 0x867100}}, // 16
    {u"Зеленовато-желтые цвета",
        {0xF6FEE1, 0xEDFEC3, 0xE5FEA5, 0xDCFE87, 0xD3FE69, 0xCBFE4B, 0xC1FE28, 0xB5FE00, 0xA7EA00, 0x95D100, 0x83B800,
            0x719F00, 0x608600}}, // 17
    {u"Зеленые цвета",
        {0xE6FEE6, 0xCDFECD, 0xAFFEAF, 0x88FE87, 0x5BFE5A, 0x2FFE2D, 0x00FF00, 0x02E000, 0x02C200, 0x02A900, 0x018B00,
            0x017200, 0x015400}}, // 18
    {u"Зеленовато-синие цвета",
        {0xE1FEF5, 0xC3FEEC, 0xA5FEE3, 0x87FEDA, 0x69FED1, 0x4BFEC8, 0x28FEBD, 0x00FEB1, 0x00EAA3, 0x00D192, 0x00B880,
            0x009F6F, 0x00865D}}, // 19
    {u"Циановые цвета",
        {0xE1FEFE, 0xC3FEFE, 0xA5FEFE, 0x87FEFE, 0x69FEFE, 0x4BFEFE, 0x28FEFE, 0x00FFFF, 0x00EAEA, 0x00D6D6, 0x00C2C2,
            0x00AEAE, 0x009A9A}}, // 20
    {u"Синие цвета",
        {0xE1E1FE, 0xC3C4FE, 0xA5A6FE, 0x8789FE, 0x696BFE, 0x4B4EFE, 0x282CFE, 0x0000FF, 0x0004EA, 0x0004D1, 0x0003B8,
            0x00039F, 0x000286}}, // 21
    {u"Пурпурные цвета",
        {0xFEE1F6, 0xFEC3EE, 0xFEA5E6, 0xFE87DE, 0xFE69D6, 0xFE4BCE, 0xFE28C4, 0xFE00B9, 0xEA00AB, 0xD10098, 0xB80086,
            0x9F0074, 0x860062}}, // 22
    {u"Фиолетовые цвета",
        {0xFAD7FE, 0xF8C3FE, 0xF7A5FE, 0xF587FE, 0xF25FFE, 0xEA36F9, 0xDD00EF, 0xCF00E0, 0xB800CC, 0xA500B3, 0x8A0095,
            0x70007C, 0x5C0063}}, // 23
    {u"Синие и красные тона",
        {0x1700DC, 0x1400FE, 0x5546FE, 0x6467FE, 0xA5A6FE, 0xD2D2FE, 0xFFFFFF, 0xFED2D2, 0xFEA0A0, 0xFE6E6E, 0xFE4646,
            0xFF0000, 0xDB0000}}, // 24
    {u"Серые и красные тона",
        {0x555555, 0x737373, 0x919191, 0xAAAAAA, 0xC3C3C3, 0xE1E1E1, 0xFFFFFF, 0xFED2D2, 0xFEA0A0, 0xFE6E6E, 0xFE4646,
            0xFF0000, 0xDB0000}}, // 25
    {u"Синие и оранжевые тона",
        {0x1700DC, 0x1400FE, 0x5546FE, 0x6467FE, 0xA5A6FE, 0xD2D2FE, 0xFFFFFF, 0xFEE6D2, 0xFECDA5, 0xFEB173, 0xFE9846,
            0xFE7200, 0xDB6200}}, // 26
    {u"Пурпурные и оранжевые тона",
        {0xC500DB, 0xE500FE, 0xEC46FE, 0xF06EFE, 0xF5A5FE, 0xFAC3FF, 0xFFFFFF, 0xFEE6D2, 0xFECDA5, 0xFEB173, 0xFE9846,
            0xFE7200, 0xDB6200}}, // 27
    {u"Зеленые и красные тона",
        {0x02DC00, 0x00FF00, 0x48FE46, 0x6FFE6E, 0xA6FFA5, 0xC3FFC3, 0xFFFFFF, 0xFED2D2, 0xFEA0A0, 0xFE6E6E, 0xFE4646,
            0xFF0000, 0xDB0000}}, // 28
    {u"Зеленые и оранжевые тона",
        {0x02DC00, 0x00FF00, 0x48FE46, 0x6FFE6E, 0xA6FFA5, 0xC3FFC3, 0xFFFFFF, 0xFEE6D2, 0xFECDA5, 0xFEB173, 0xFE9846,
            0xFE7200, 0xDB6200}}, // 29
    {u"Коричневые и сине-зеленые тона",
        {0x5A342D, 0x73493A, 0x8D6247, 0xA87E54, 0xC4A483, 0xE1CFBC, 0xFFFFFF, 0xD0E3E0, 0xA6C7C2, 0x81ACA4, 0x609088,
            0x44756C, 0x2D5A52}}, // 30
    {u"Фиолетовые и зеленые тона",
        {0x390073, 0x50178A, 0x6B35A1, 0x8A5CB8, 0xAD8AD0, 0xD4C1E7, 0xFFFFFF, 0xC3E3BD, 0x90C785, 0x64AC56, 0x409030,
            0x237513, 0x0F5A00}}, // 31
    {u"Цианистые и красные тона",
        {0x00DBDB, 0x00FFFF, 0x46FEFE, 0x73FEFE, 0xA5FEFE, 0xD2FEFE, 0xFFFFFF, 0xFED2D2, 0xFEA0A0, 0xFE6E6E, 0xFE4646,
            0xFF0000, 0xDB0000}}, // 32
    {u"Цианистые и оранжевые тона",
        {0x00DBDB, 0x00FFFF, 0x46FEFE, 0x73FEFE, 0xA5FEFE, 0xD2FEFE, 0xFFFFFF, 0xFEE6D2, 0xFECDA5, 0xFEB173, 0xFE9846,
            0xFE7200, 0xDB6200}}, // 33
    {u"Желтые, оранжевые и красные тона",
        {0xF7FE00, 0xFEF500, 0xFEE300, 0xFED100, 0xFEBF00, 0xFEAD00, 0xFE9B00, 0xFE8300, 0xFE6C00, 0xFE5A00, 0xFE3C00,
            0xFE2400, 0xFF0000}}, // 34
    {u"Бежево-коричневые тона",
        {0xFFEABE, 0xF4DAAA, 0xEACA97, 0xE0B986, 0xD6A975, 0xCD9966, 0xBC865D, 0xAC7455, 0x9B634D, 0x8B5445, 0x7A463D,
            0x6A3835, 0x5A2D2D}}, // 35
    {u"Красные, пурпурные и синие тона",
        {0xDC0000, 0xEF0000, 0xFE0030, 0xFE0060, 0xFE008F, 0xFE00CB, 0xFF00FF, 0xDF00FE, 0xBB00FE, 0x9700FE, 0x7400FE,
            0x3800FE, 0x0000FF}}, // 36
    {u"Зеленые, цианистые и синие тона",
        {0x00FE3A, 0x00FE58, 0x00FE76, 0x00FE93, 0x00FEB1, 0x00FECF, 0x00FEED, 0x00F3FE, 0x00D5FE, 0x00B7FE, 0x007CFE,
            0x005EFE, 0x0000FF}}, // 37
    {u"Желтые, зеленые и темно-синие тона",
        {0xFFFF00, 0xE5FE00, 0xCDFE00, 0xA9FE00, 0x74FE00, 0x3EFE00, 0x02EA00, 0x00DD66, 0x00DB99, 0x00A98A, 0x0087A5,
            0x0050A5, 0x0D0082}}, // 38
    {u"Возвышенность 1",
        {0xAFFEE6, 0x97FE96, 0xFEF782, 0x7ACC00, 0x018200, 0xE5A100, 0xE57C1F, 0xDB6700, 0xC74A23, 0xA90000, 0x573414,
            0xB9B9B9, 0xFFFFFF}}, // 39
    {u"Возвышенность 2",
        {0xAFE6DB, 0xE4FEB4, 0xFFFBC3, 0xF9FE9C, 0xE0D37B, 0xDAA520, 0xBAA563, 0xA16632, 0x9B7A60, 0x9DAEAF, 0xD8BFD8,
            0xC5DCDC, 0xFFFFFF}}, // 40
    {u"Рельеф", {0x004000, 0x008000, 0x80E080, 0xE0E000, 0x804000, 0xC00000, 0xFF0000}}, // 41
    {u"Мировой рельеф",
        {0x404040, 0x000080, 0x00C0C0, 0x004000, 0x008000, 0x40C080, 0xA0E040, 0xE0E000, 0x804000, 0xC00000}}, // 42
    {u"Высота на уровне моря",
        {0xD2FEDA, 0xC6FEE7, 0x9DFEE1, 0x74F1F7, 0x00FFFF, 0x52E6FE, 0x7EBFFE, 0x419ADB, 0x007AF0, 0x0000FF, 0x1700DC,
            0x1000C7, 0x0D0082}}, // 43
    {u"Радуга", {0xFF0000, 0xFF8000, 0xFFFF00, 0x008000, 0x00FFFF, 0x0000FF, 0x800080}}, // 44
    {u"Полный спектр",
        {0xFF0000, 0xFE5A00, 0xFEB300, 0xF1FE00, 0x97FE00, 0x03FE00, 0x00FE93, 0x00FEED, 0x00B7FE, 0x0000FF, 0xAF00FE,
            0xFE00F5, 0xFE009B}}, // 45
    {u"Цветовой круг", {0x0000FF, 0x00FFFF, 0x00FF00, 0xFFFF00, 0xFF0000, 0xFF00FF, 0x0000FF}}, // 46
    {u"Осадки",
        {0xCD853F, 0xFFA500, 0xFFD700, 0xFFFF00, 0xBAED00, 0x6FFE26, 0x00CD66, 0x02DC00, 0x02BA00, 0x008B00, 0x00868B,
            0x2B6581, 0x1F4791}}, // 47
    {u"Температура",
        {0xFFFFFF, 0xF06496, 0xAF00FE, 0x0000FF, 0x0082FF, 0x00D1DC, 0x00FEB1, 0x00FF00, 0xB5FF00, 0xFFFF00, 0xFEB300,
            0xCB4800, 0xB30000}}, // 48
    {u"Поверхность земли 1",
        {0xFFEC8B, 0xFEC87C, 0xEEC900, 0xEE9A49, 0xCDAD00, 0xCDBE70, 0xA2CD5A, 0x9ACD32, 0x00CD00, 0x458B00, 0x7A8A34,
            0x018200, 0x016400}}, // 49
    {u"Поверхность земли 2",
        {0xCD3333, 0xEE9A49, 0xEEC900, 0xFFF68F, 0xBCEE68, 0xB5FF00, 0xABDB76, 0x9ACD32, 0x00CD00, 0x458B00, 0x7A8A34,
            0x018200, 0x016400}}, // 50
};
// The first four ramps are generated in ramps(), the rest are listed above. A row added or dropped
// without changing ColorRampCount stops the build here, before the range checks and the preview
// array sized by that constant can disagree with the table.
static_assert(std::size(FixedRamps) == ColorRampCount - 4);

// Each component must already be within 0..255; nothing is masked, so a larger one would spill
// into its neighbour's bits.
constexpr std::uint32_t rgbHex(int red, int green, int blue)
{
    return std::uint32_t(red) << 16 | std::uint32_t(green) << 8 | std::uint32_t(blue);
}

// Reads the index as three base-6 digits, red first, each digit lowering its component from 255 by
// 51. Index 0 is white and 215 black; 47 has the digits 1, 1, 5 and gives 204, 204, 0. The index
// must be within 0..215.
std::uint32_t webSafeHex(int index)
{
    // The division has to come before the multiplication by 51: it cuts the index down to a whole
    // digit.
    return rgbHex(255 - index / 36 * 51, 255 - index / 6 % 6 * 51, 255 - index % 6 * 51);
}

constexpr std::uint32_t StandardSixteen[] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080,
    0x808080, 0xC0C0C0, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

// Full hues of the standard palette's groups: blue, violet, magenta, rose,
// red, orange, yellow, chartreuse, green, spring green, cyan, azure.
constexpr std::uint32_t HueGroups[] = {0x0000FF, 0x8000FF, 0xFF00FF, 0xFF0080, 0xFF0000, 0xFF8000, 0xFFFF00, 0x80FF00,
    0x00FF00, 0x00FF80, 0x00FFFF, 0x0080FF};

// Gives 256 stops: 16 basic colours, 12 hues with 8 shades and 8 tints each, and 48 greys. In a
// grid 16 cells wide each hue therefore fills exactly one row, so changing a group's size would
// shift the rows after it.
std::vector<std::uint32_t> standardPalette()
{
    std::vector<std::uint32_t> stops(std::begin(StandardSixteen), std::end(StandardSixteen));
    for (std::uint32_t hue : HueGroups) {
        const int full[3] = {int(hue >> 16 & 0xFF), int(hue >> 8 & 0xFF), int(hue & 0xFF)};
        // Shades: the main component 31, 63, ... 255, the others in proportion.
        for (int k = 1; k <= 8; ++k) {
            int c[3];
            for (int i = 0; i < 3; ++i) {
                // For a component of 128 at k = 4 this is 128 * 127 / 255 = 63, while a component
                // of 255 becomes 127. At k = 8 the factor is 255 / 255, so the last shade is the
                // full hue itself.
                c[i] = full[i] * (32 * k - 1) / 255;
            }
            stops.push_back(rgbHex(c[0], c[1], c[2]));
        }
        // Tints: every component a ninth nearer white per step.
        for (int k = 1; k <= 8; ++k) {
            int c[3];
            for (int i = 0; i < 3; ++i) {
                // A component of 0 goes from 28 at k = 1 to 226 at k = 8, and one of 255 stays
                // put. Stopping at 8 ninths keeps the tints short of white.
                c[i] = full[i] + (255 - full[i]) * k / 9;
            }
            stops.push_back(rgbHex(c[0], c[1], c[2]));
        }
    }
    for (int k = 0; k < 48; ++k) {
        // Spreads 48 greys evenly from 5 to 249; adding 23, half of 47, rounds the division to the
        // nearest step instead of down.
        const int grey = 5 + (244 * k + 23) / 47;
        stops.push_back(rgbHex(grey, grey, grey));
    }
    return stops;
}

std::vector<std::uint32_t> webPalette()
{
    std::vector<std::uint32_t> stops;
    for (int i = 0; i < 216; ++i) {
        stops.push_back(webSafeHex(i));
    }
    return stops;
}

// Gives 256 stops: 10 leading colours, a grid of 6 reds by 9 greens by 4 blues (216) with 20
// pastels mixed in, and 10 closing colours. Some colours occur twice, white for example; they must
// stay, since a stop's position is what selects it.
std::vector<std::uint32_t> windowsPalette()
{
    std::vector<std::uint32_t> stops = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0x808080,
        rgbHex(192, 220, 192), rgbHex(166, 202, 240)};
    constexpr int blues[] = {0, 85, 170, 255};
    constexpr int greens[] = {0, 31, 63, 95, 127, 159, 191, 223, 255};
    constexpr int reds[] = {42, 85, 127, 170, 212, 255};
    // Counts grid colours only, not the pastels pushed between them, so the spacing stays at ten
    // grid colours.
    int gridIndex = 0;
    for (int red : reds) {
        for (int green : greens) {
            for (int blue : blues) {
                stops.push_back(rgbHex(red, green, blue));
                // A pastel after every tenth grid colour: twenty of them in all.
                if (++gridIndex % 10 == 0 && gridIndex / 10 <= 20) {
                    // Runs from 1 to 20; the limit in the condition leaves out the 21st multiple
                    // of ten, 210, which would make 257 stops. The remainders by 3, 5 and 4 never
                    // repeat as a set within 60 steps, so the pastels all differ. For k = 7 they
                    // are 1, 2, 3, giving 231, 223, 195.
                    const int k = gridIndex / 10;
                    stops.push_back(rgbHex(255 - (k % 3) * 24, 255 - (k % 5) * 16, 255 - (k % 4) * 20));
                }
            }
        }
    }
    // The u suffixes matter: the loop deduces one element type for the whole braced list, and it
    // has to match the unsigned result of rgbHex.
    for (std::uint32_t last : {rgbHex(255, 251, 240), rgbHex(160, 160, 164), 0x808080u, 0xFF0000u, 0x00FF00u, 0xFFFF00u,
             0x0000FFu, 0xFF00FFu, 0x00FFFFu, 0xFFFFFFu}) {
        stops.push_back(last);
    }
    return stops;
}

// Gives 256 stops: 215 web colours, ten levels each of red, green, blue and grey, and black.
std::vector<std::uint32_t> macPalette()
{
    std::vector<std::uint32_t> stops;
    // Stops one short of the 216 web colours, because index 215 is black and black is appended as
    // the very last stop.
    for (int i = 0; i < 215; ++i) {
        stops.push_back(webSafeHex(i));
    }
    // The multiples of 17 between 0 and 255 that are not multiples of 51, so none of these forty
    // colours repeats a web colour.
    constexpr int levels[] = {238, 221, 187, 170, 136, 119, 85, 68, 34, 17};
    for (int level : levels) {
        stops.push_back(rgbHex(level, 0, 0));
    }
    for (int level : levels) {
        stops.push_back(rgbHex(0, level, 0));
    }
    for (int level : levels) {
        stops.push_back(rgbHex(0, 0, level));
    }
    for (int level : levels) {
        stops.push_back(rgbHex(level, level, level));
    }
    stops.push_back(0x000000);
    return stops;
}

// Builds the table once, on the first call, and keeps it until the program ends, so references
// into it stay valid. It copies FixedRamps, so the first call must come after that array has been
// initialised.
const std::vector<Ramp>& ramps()
{
    static const std::vector<Ramp> table = [] {
        std::vector<Ramp> all;
        all.reserve(ColorRampCount);
        // The order of these four calls fixes ramp numbers 0 to 3, which GetRampColor treats as
        // palettes of separate colours. A ramp inserted before or among them would renumber the
        // others.
        all.push_back({u"Стандартные цвета", standardPalette()});
        all.push_back({u"Цвета Web", webPalette()});
        all.push_back({u"Цвета Window", windowsPalette()});
        all.push_back({u"Цвета Max OS", macPalette()});
        all.insert(all.end(), std::begin(FixedRamps), std::end(FixedRamps));
        return all;
    }();
    return table;
}

// The way from a stop to a TColor; a raw RRGGBB stop must not be used as a TColor directly.
TColor hexToColor(std::uint32_t hex)
{
    return RGBColor(int(hex >> 16 & 0xFF), int(hex >> 8 & 0xFF), int(hex & 0xFF));
}

// Weighted mean, cut toward zero: 10 and 20 with weights 1 and 2 give 50 / 3 = 16. The weights
// must not add up to 0, which BlendColors checks beforehand. Weights are 64-bit so that a large
// int weight times 255 cannot overflow. With non-negative weights the result stays between the two
// components.
int blendChannel(int c1, int c2, std::int64_t weight1, std::int64_t weight2)
{
    return int((weight1 * c1 + weight2 * c2) / (weight1 + weight2));
}

} // namespace

bool ThemesEnabled()
{
    return s_themesEnabled;
}

// Only stores the flag and tells nobody; colours already fetched or painted keep their old look
// until they are asked for again.
void SetThemesEnabled(bool enabled)
{
    s_themesEnabled = enabled;
}

// A value without the system colour marker comes back unchanged, including whatever its top byte
// holds. A marked one is looked up by its low byte, and a number missing from the table gives
// black.
TColor ColorToRGB(TColor color)
{
    if ((color & 0xFF000000) != clSystemColor) {
        return color;
    }
    const int index = int(color & 0xFF);
    for (const SystemColorEntry& entry : SystemColors) {
        if (entry.index != index) {
            continue;
        }
        // The cast yields null both when no application object exists and when it is a plain
        // QCoreApplication, which has no palette; both cases fall back to the classic colour.
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            // Asked afresh on each call, so a palette change shows at the next lookup.
            const QColor c = QGuiApplication::palette().color(entry.group, entry.role);
            return RGBColor(c.red(), c.green(), c.blue());
        }
        return entry.classic;
    }
    return clBlack;
}

// Resolves system colours, then packs the result as 0xAARRGGBB with full alpha, the layout of Qt's
// QRgb.
std::uint32_t ColorToARGB(TColor color)
{
    const TColor rgb = ColorToRGB(color);
    return 0xFF000000u | std::uint32_t(RedOf(rgb)) << 16 | std::uint32_t(GreenOf(rgb)) << 8
        | std::uint32_t(BlueOf(rgb));
}

// Same result as ColorToARGB, whose alpha is already fixed at 255.
std::uint32_t ColorToOpaqueARGB(TColor color)
{
    return ColorToARGB(color);
}

std::uint32_t ColorToGPColor(TColor color)
{
    return ColorToARGB(color);
}

// Only the ratio of the weights counts: 1 and 2 give the same blend as 10 and 20. If they cancel
// out, the first colour is returned, resolved to RGB.
TColor BlendColors(TColor color1, TColor color2, int weight1, int weight2)
{
    const TColor c1 = ColorToRGB(color1);
    // Added in 64 bits because two large int weights could overflow; a pair such as 3 and -3 is
    // caught here as well as 0 and 0.
    if (std::int64_t(weight1) + weight2 == 0) {
        return c1;
    }
    const TColor c2 = ColorToRGB(color2);
    return RGBColor(blendChannel(RedOf(c1), RedOf(c2), weight1, weight2),
        blendChannel(GreenOf(c1), GreenOf(c2), weight1, weight2),
        blendChannel(BlueOf(c1), BlueOf(c2), weight1, weight2));
}

// Like BlendColors but with fractional weights, and each component is limited to 0..255.
TColor BlendColorsFloat(TColor color1, TColor color2, double weight1, double weight2)
{
    const TColor c1 = ColorToRGB(color1);
    const double sum = weight1 + weight2;
    if (sum == 0) {
        return c1;
    }
    const TColor c2 = ColorToRGB(color2);
    // A negative weight can push the mean out of range: 200 and 50 with weights 2 and -1 give 350,
    // which becomes 255. Fractions are cut off, so 15.5 becomes 15.
    auto channel = [&](int a, int b) { return std::clamp(int(std::trunc((weight1 * a + weight2 * b) / sum)), 0, 255); };
    return RGBColor(channel(RedOf(c1), RedOf(c2)), channel(GreenOf(c1), GreenOf(c2)), channel(BlueOf(c1), BlueOf(c2)));
}

// Index 0 is white, 215 black; outside that range the answer is clNone, not a colour.
TColor WebSafeColor(int index)
{
    if (index < 0 || index > 215) {
        return clNone;
    }
    return hexToColor(webSafeHex(index));
}

// Expects RRGGBB and ignores the top byte. Divisions cut toward zero, so close colours can share
// one HSV value.
void RGBToHSV(THSV& hsv, std::uint32_t rgb)
{
    const int red = int(rgb >> 16 & 0xFF);
    const int green = int(rgb >> 8 & 0xFF);
    const int blue = int(rgb & 0xFF);
    const int max = std::max({red, green, blue});
    const int min = std::min({red, green, blue});
    hsv.value = max;
    // Black has no largest component to divide by, so its saturation is set to 0 directly.
    hsv.saturation = max == 0 ? 0 : (max - min) * 255 / max;
    // Even a difference of 1 gives a saturation of at least 255 / 255 = 1, so 0 here means an
    // exact grey. That also guarantees that delta below is not 0.
    if (hsv.saturation == 0) {
        hsv.hue = 0;
        return;
    }
    const int delta = max - min;
    int hue;
    // On a tie for the largest component red wins over green, and green over blue. Each branch
    // gives an offset of at most 60 degrees either side of 0, 120 or 240.
    if (red == max) {
        hue = (green - blue) * 60 / delta;
    } else if (green == max) {
        hue = (blue - red) * 60 / delta + 120;
    } else {
        hue = (red - green) * 60 / delta + 240;
    }
    // Only the red branch can go negative: 255, 0, 128 gives -7680 / 255 = -30, which becomes 330.
    hsv.hue = hue < 0 ? hue + 360 : hue;
}

// Expects a hue of 0..360 and saturation and value of 0..255. The hue splits into a 60-degree
// sector, which decides the component that gets the full value, and a position f inside it, which
// moves one other component.
void HSVToRGB(const THSV& hsv, TRGBTriple& rgb)
{
    const int value = hsv.value;
    if (hsv.saturation == 0) {
        rgb = {std::uint8_t(value), std::uint8_t(value), std::uint8_t(value)};
        return;
    }
    // 360 means the same as 0. Left alone it would give sector 6, fall into the default branch and
    // turn red into magenta.
    const int h = hsv.hue == 360 ? 0 : hsv.hue;
    const int sector = h / 60;
    const int f = h % 60;
    // Still scaled by 255; dividing it only at the end keeps precision. 15300 below is 255 * 60,
    // which removes the scale and the 60 steps of f together. Hue 30 at full saturation and value
    // gives w = 65025, p = 0 and t = 255 - 127 = 128, an orange of 255, 128, 0.
    const int w = value * hsv.saturation;
    const int p = value - w / 255;
    const int q = value - w * f / 15300;
    const int t = value - w * (60 - f) / 15300;
    int red, green, blue;
    switch (sector) {
    case 0:
        red = value, green = t, blue = p;
        break;
    case 1:
        red = q, green = value, blue = p;
        break;
    case 2:
        red = p, green = value, blue = t;
        break;
    case 3:
        red = p, green = q, blue = value;
        break;
    case 4:
        red = t, green = p, blue = value;
        break;
    // Sector 5, hues 300 to 359.
    default:
        red = value, green = p, blue = q;
        break;
    }
    // The triple is filled in the order blue, green, red.
    rgb = {std::uint8_t(blue), std::uint8_t(green), std::uint8_t(red)};
}

// Repacks the components because RGBToHSV wants RRGGBB. Greys come back with hue 0, so a caller
// that wants to keep its hue while passing through grey has to remember it.
THSV ColorToHSV(TColor color)
{
    const TColor rgb = ColorToRGB(color);
    THSV hsv;
    RGBToHSV(hsv, std::uint32_t(RedOf(rgb)) << 16 | std::uint32_t(GreenOf(rgb)) << 8 | std::uint32_t(BlueOf(rgb)));
    return hsv;
}

// Not an exact inverse of ColorToHSV: RGB 255, 1, 0 has hue 0 after integer division and returns
// as 255, 0, 0.
TColor HSVToColor(const THSV& hsv)
{
    TRGBTriple rgb;
    HSVToRGB(hsv, rgb);
    return RGBColor(rgb.red, rgb.green, rgb.blue);
}

// An unknown ramp number gives an empty string.
QString GetColorRampName(int index)
{
    if (index < 0 || index >= ColorRampCount) {
        return {};
    }
    return QString::fromUtf16(ramps()[index].name);
}

// An unknown ramp number gives 0.
int GetColorRampStopCount(int index)
{
    if (index < 0 || index >= ColorRampCount) {
        return 0;
    }
    return int(ramps()[index].stops.size());
}

// Maps t in 0..1 onto the stops, mixing neighbours for ramps 4 and up. Ramp 4 has white and black
// only, so t = 0.5 lies halfway between them and gives 127.5, rounded to a grey of 128. Values of
// t outside the range give the nearest end.
TColor GetRampColor(int index, double t)
{
    if (index < 0 || index >= ColorRampCount) {
        return 0;
    }
    const std::vector<std::uint32_t>& stops = ramps()[index].stops;
    const int last = int(stops.size()) - 1;
    const double scaled = last * t;
    const double p = std::floor(scaled);
    // Written as a negation so that NaN, for which p >= 0 is false, also takes the first stop and
    // never reaches the conversion to int.
    if (!(p >= 0)) {
        return hexToColor(stops.front());
    }
    // Checked before the conversion to int, which could not hold a very large p.
    if (p > last) {
        return hexToColor(stops.back());
    }
    const int at = int(p);
    // Ramps 0 to 3 are lists of separate colours, so the stop at or below t is returned unmixed:
    // 216 stops at t = 0.5 give position 107.5 and stop 107. The second test keeps the code below
    // from reading past the last stop when t is 1.
    if (index <= 3 || at == last) {
        return hexToColor(stops[at]);
    }
    const double f = scaled - p;
    // The shift selects the component within RRGGBB: 16 for red, 8 for green, 0 for blue.
    auto channel = [&](int shift) {
        const int a = int(stops[at] >> shift & 0xFF);
        const int b = int(stops[at + 1] >> shift & 0xFF);
        return std::clamp(int(std::nearbyint((1 - f) * a + f * b)), 0, 255);
    };
    return RGBColor(channel(16), channel(8), channel(0));
}

// The position is a's share of the total: 1 and 3 give 0.25, which on ramp 4 is a grey of 191.
TColor GetRampColorByRatio(int a, int b, int index)
{
    // 64 bits, so that two large ints add up without overflow. A sum of 0 has no share to compute
    // and gives black.
    const std::int64_t sum = std::int64_t(a) + b;
    if (sum == 0) {
        return clBlack;
    }
    return GetRampColor(index, double(a) / double(sum));
}

// In both arrays element 0 is the disabled look and element 1 the enabled one, so a bool can serve
// as the index. The entries are system colours and need ColorToRGB before their components are
// read.
const std::array<TColor, 2> EnabledColors = {clBtnFace, clWindow};
const std::array<TColor, 2> EnabledFontColors = {clGrayText, clWindowText};

// Returns a system colour that is still unresolved, so it follows the palette when it is finally
// converted.
TColor TMenuColors::BackgroundColor() const
{
    return ThemesEnabled() ? clMenu : clWindow;
}

TColor TMenuColors::TextColor() const
{
    return ThemesEnabled() ? clMenuText : clWindowText;
}

TColor TMenuColors::DisabledTextColor() const
{
    return clGrayText;
}

TColor TMenuColors::MarginColor() const
{
    return ThemesEnabled() ? clMenuHighlight : clBtnFace;
}

// One part highlight to two parts menu background. BlendColors resolves both at once, so the
// themed result is a fixed RGB value that has to be fetched again after a palette change.
TColor TMenuColors::SelectionColor() const
{
    return ThemesEnabled() ? BlendColors(clHighlight, clMenu, 1, 2) : RGBColor(198, 211, 239);
}

// Without themes the selection has a fixed pale blue background, so the text is fixed to black as
// well, independent of the system text colour.
TColor TMenuColors::SelectionTextColor() const
{
    return ThemesEnabled() ? clMenuText : clBlack;
}

TColor TMenuColors::SelectionFrameColor() const
{
    return ThemesEnabled() ? clHighlight : RGBColor(49, 105, 198);
}

// One shared object, created on first use. A kept reference stays current, because its colour
// methods check the themes flag on each call.
const TMenuColors& MenuColors()
{
    static const TMenuColors instance;
    return instance;
}
