/*
 * Checks the built-in world map and the code that draws it. One group of tests looks at the data:
 * the content of the shared map, and how the reader takes byte strings put together by hand with
 * le32 and shapeBytes. The other group draws the map through various projections, some made only
 * for a test, and either probes single pixels or compares a sheet of previews with a reference
 * picture. Each test begins with the projection defaults reset by the fixture.
 */
#include "sx/geometry/Projctns.h"

#include "tests/main/PictureCompare.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <cstring>

namespace {

// Antialiasing is off, so only the platform's rounding may move a pixel.
constexpr int WorldMapChannelTolerance = 8;
// The allowance is for a whole sheet, not for one preview: 40 of the 187,200 pixels of a 480 by
// 390 sheet.
constexpr int WorldMapMaxDifferentPixels = 40;

class WorldMap : public testing::Test
{
protected:
    void SetUp() override { ResetProjectionDefaults(); }
};

TEST_F(WorldMap, ResourceHoldsTheOutlineAndBothGraticules)
{
    const TWorldMap& map = GetWorldMap();
    // Comparing addresses asks for one shared object, which an equal copy would not satisfy.
    EXPECT_EQ(&map, &GetWorldMap());
    EXPECT_EQ(map.Polygons.size(), 49);
    EXPECT_EQ(map.Colors.size(), 49);
    EXPECT_EQ(map.MainGrid.size(), 486);
    EXPECT_EQ(map.SecondaryGrid.size(), 864);
    for (const TWorldShape& s : map.MainGrid) {
        // ASSERT and not EXPECT, because the next lines index both points.
        ASSERT_EQ(s.Points.size(), 2);
        EXPECT_LE(std::abs(s.Points[0].X), 180);
        EXPECT_LE(std::abs(s.Points[1].Y), 90);
    }
    // Every colour of the table paints some land.
    QList<int> used = map.Colors;
    // std::unique drops only neighbouring duplicates, so the sort has to come first.
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    EXPECT_EQ(used, (QList<int> {0, 1, 2, 3, 4, 5}));
    for (const TWorldShape& s : map.Polygons) {
        ASSERT_EQ(s.Parts.size(), 1);
        // A closed ring repeats its first point at the end, so four points make a triangle, the
        // smallest area.
        ASSERT_GE(s.Points.size(), 4);
        // Rings are closed, in longitude and latitude.
        EXPECT_EQ(s.Points.front().X, s.Points.back().X);
        EXPECT_EQ(s.Points.front().Y, s.Points.back().Y);
        for (const TModelPoint& p : s.Points) {
            ASSERT_LE(std::abs(p.X), 180);
            ASSERT_LE(std::abs(p.Y), 90);
        }
    }
}

// Copies the four bytes as they lie in memory, so the order is little-endian on a little-endian
// machine.
QByteArray le32(std::int32_t v)
{
    return QByteArray(reinterpret_cast<const char*>(&v), 4);
}

// Lays out one shape: the type byte, the two counts, 32 zero bytes, 16 zero bytes a point, then
// the part lengths. Type 3 with two points and one part takes 1 + 8 + 32 + 32 + 4 = 77 bytes. The
// counts and lengths are separate arguments so that a test can make them disagree.
QByteArray shapeBytes(std::uint8_t type, std::int32_t points, std::int32_t parts, const QList<std::int32_t>& lengths)
{
    QByteArray b(1, char(type));
    b += le32(points) + le32(parts) + QByteArray(32, '\0');
    b += QByteArray(16 * points, '\0');
    for (std::int32_t n : lengths) {
        b += le32(n);
    }
    return b;
}

TEST_F(WorldMap, ReaderRefusesMalformedLayouts)
{
    const QByteArray line = shapeBytes(3, 2, 1, {2});
    // The three numbers count the polygons, the main grid and the secondary grid, each followed by
    // its shapes. This input has to be accepted, or the refusals below would prove nothing.
    const QByteArray good = le32(0) + le32(1) + line + le32(0);
    TWorldMap map(good);
    EXPECT_EQ(map.MainGrid.size(), 1);
    // The first three inputs have no bytes, a negative count, and a count of a million with four
    // bytes behind it. In the last one the polygon is followed by its colour number.
    const QList<QByteArray> bad {
        QByteArray(), le32(-1), le32(1000000) + le32(0),
        le32(0) + le32(1) + shapeBytes(3, 2, 1, {3}) + le32(0), // lengths do not add up
        le32(0) + le32(1) + shapeBytes(3, 2, 1, {-1}) + le32(0),
        le32(0) + le32(1) + shapeBytes(8, 2, 1, {2}) + le32(0), // a multipoint
        le32(0) + le32(1) + line.left(line.size() - 1),
        le32(1) + line + le32(9) + le32(0) + le32(0), // colour out of range
    };
    for (const QByteArray& bytes : bad) {
        // The braces matter: with parentheses the statement would declare a new variable called
        // bytes instead of reading the loop's one.
        EXPECT_THROW(TWorldMap {bytes}, EProjectionError);
    }
}

QImage preview(const TProjection* projection, QSize size = QSize(240, 130))
{
    QImage image(size, QImage::Format_RGB32);
    // QImage leaves its pixels uninitialised, so the fill gives them a known value before the map
    // is drawn.
    image.fill(Qt::white);
    QPainter painter(&image);
    DrawWorldMap(GetWorldMap(), painter, QRect(QPoint(0, 0), size), projection);
    return image;
}

TEST_F(WorldMap, WithoutAProjectionOnlyTheBackground)
{
    const QImage image = preview(nullptr);
    const QRgb background = QPalette().color(QPalette::Window).rgb();
    // Samples every seventh pixel each way, 35 columns by 19 rows.
    for (int y = 0; y < image.height(); y += 7) {
        for (int x = 0; x < image.width(); x += 7) {
            ASSERT_EQ(image.pixel(x, y), background);
        }
    }
}

// A projection whose whole image is one vertical line: every shape is skipped.
class TOneColumnProjection : public TWorldProjection
{
protected:
    TFlatPoint projectOne(double, double lat) const override { return {0, lat}; }
};

TEST_F(WorldMap, ShapesThatCannotBeMappedAreSkipped)
{
    TOneColumnProjection p;
    const QImage image = preview(&p);
    const QRgb background = QPalette().color(QPalette::Window).rgb();
    // This is the middle of the 240 by 130 image, where a line at X 0 would be expected.
    EXPECT_EQ(image.pixel(120, 65), background);
    EXPECT_EQ(image.pixel(5, 5), background);
}

// Refuses the polar caps: the shapes that reach them are left out, the rest drawn.
class TNoPolesProjection : public TWorldProjection
{
public:
    void Forward(int count, const TModelPoint* source, TFlatPoint* dest) const override
    {
        // The whole array is checked before any point is projected, so a refused shape leaves dest
        // untouched.
        for (int i = 0; i < count; ++i) {
            if (std::abs(source[i].Y) > 80) {
                throw EProjectionError(QStringLiteral("polar cap"));
            }
        }
        TWorldProjection::Forward(count, source, dest);
    }
    // Gives the bounds of the whole world, poles included, without going through Forward, which
    // would throw there.
    TFlatRect ForwardRect(const TModelRect&) const override { return {-180, 90, 180, -90}; }
};

TEST_F(WorldMap, ShapesAProjectionRefusesAreLeftOut)
{
    TNoPolesProjection p;
    // The image has as many pixels as the bounds have units, so (200, 90) falls near 20 east on
    // the equator and (180, 175) near 85 south.
    const QImage image = preview(&p, QSize(360, 180));
    // Africa is drawn (its fuchsia), Antarctica (grey, reaching the pole) is not.
    EXPECT_EQ(image.pixel(200, 90), WorldMapColor(5));
    EXPECT_NE(image.pixel(180, 175), WorldMapColor(0));
}

TEST_F(WorldMap, PreviewsOfTheFamilies)
{
    TPointEllipticIsometricPseudocylinderProjection moll;
    TConformalCylinderProjection merc;
    merc.StandardParallel = 0;
    TGaussKrugerProjection gk;
    gk.CentralMeridian = 30;
    TEkkertEllipticIsometricPseudocylinderProjection eck;
    TSquareEquidistantCylinderProjection plate;
    TAffineProjection identity;
    const TProjection* panels[] = {&plate, &moll, &merc, &gk, &eck, &identity};
    const QSize cell(240, 130);
    QImage sheet(QSize(2 * cell.width(), 3 * cell.height()), QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    for (int i = 0; i < 6; ++i) {
        // Fills the sheet row by row: panel 3 is in column 1 of row 1 and its cell starts at (240,
        // 130).
        const QRect rect(QPoint((i % 2) * cell.width(), (i / 2) * cell.height()), cell);
        panels[i]->DrawPreview(painter, rect.adjusted(2, 2, -2, -2));
    }
    painter.end();
    sheet.save(outputPath(QStringLiteral("WorldMapPreviews.png")));
    expectMatchesReference(sheet, QStringLiteral("WorldMapPreviews.png"), WorldMapChannelTolerance, WorldMapMaxDifferentPixels);
}

// One preview per registered class, in registration order, six a row.
TEST_F(WorldMap, PreviewsOfEveryClass)
{
    InitializeProjctns();
    const auto& classes = RegisteredProjectionClasses();
    const QSize cell(160, 90);
    // Rounds up, so that a last row that is not full still gets its place: 12 classes need 2 rows,
    // 13 need 3.
    const int rows = int((classes.size() + 5) / 6);
    QImage sheet(QSize(6 * cell.width(), rows * cell.height()), QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    for (int i = 0; i < classes.size(); ++i) {
        const QRect rect(QPoint((i % 6) * cell.width(), (i / 6) * cell.height()), cell);
        classes[i]->Create()->DrawPreview(painter, rect.adjusted(2, 2, -2, -2));
    }
    painter.end();
    expectMatchesReference(sheet, QStringLiteral("WorldMapEveryClass.png"), WorldMapChannelTolerance, WorldMapMaxDifferentPixels);
}

} // namespace
