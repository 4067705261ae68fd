/*
 * Checks the measuring and drawing helpers for fonts, drop buttons, text along an angle, bitmaps,
 * icons and gradients. Functions that only compute are compared with exact numbers. Those that
 * paint are judged by the bounds of their ink or by single pixels on a small white image, and the
 * richer scenes by a stored reference picture. A painter is ended or leaves its scope before its
 * image is read, so that the drawing is complete.
 */
#include "sx/controls/GrpUtils.h"

#include "sx/controls/ImgLists.h"
#include "tests/main/PictureCompare.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPicture>
#include <QScopeGuard>
#include <QtMath>

#include <gtest/gtest.h>

namespace {

// Text is drawn antialiased: edges may differ by a few levels between font
// library builds, never the shape.
constexpr int ChannelTolerance = 40;
constexpr int MaxDifferentPixels = 60;

QImage blank(int width, int height)
{
    return whiteImage(QSize(width, height));
}

// A size in pixels, not points, keeps the glyph size independent of the screen resolution.
QFont fontOf(int pixels)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixels);
    return font;
}

struct FaceCase
{
    const char* name;
    QStringList installed;
    QString expected;
};

class DefaultDialogFace : public testing::TestWithParam<FaceCase>
{
};

TEST_P(DefaultDialogFace, IsTheFirstInstalledPreferredFace)
{
    const FaceCase& row = GetParam();
    // The predicate takes the place of the font database, so the outcome does not depend on the
    // fonts of the machine.
    const QString face = ChooseDefaultDialogFontFace([&](const QString& name) { return row.installed.contains(name); });
    EXPECT_EQ(face, row.expected);
}

// The last row shows that the answer need not be installed: with neither preferred face present
// the result is still "MS Sans Serif". The row names become part of the test names, where gtest
// accepts no spaces.
INSTANTIATE_TEST_SUITE_P(GrpUtils, DefaultDialogFace,
    testing::Values(FaceCase {"Tahoma", {"Tahoma", "Microsoft Sans Serif"}, "Tahoma"},
        FaceCase {"NoTahoma", {"Microsoft Sans Serif"}, "Microsoft Sans Serif"},
        FaceCase {"Neither", {"DejaVu Sans"}, "MS Sans Serif"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(GrpUtils, NewFontsTakeTheDefaultDialogFace)
{
    // The application font is shared by the whole process, so it is saved here and put back by the
    // guard whatever the checks do.
    const QFont saved = QGuiApplication::font();
    const auto restore = qScopeGuard([&] { QGuiApplication::setFont(saved); });
    const QString face = SetDefaultDialogFontFace();
    EXPECT_EQ(face, ChooseDefaultDialogFontFace(FontFamilyExists));
    // A default-constructed QFont takes the application font, which shows that the call changed it
    // and did not just return a name.
    EXPECT_EQ(QFont().family(), face);
    EXPECT_TRUE(FontFamilyExists(QStringLiteral("DejaVu Sans")));
    EXPECT_FALSE(FontFamilyExists(QStringLiteral("No Such Family 4711")));
}

TEST(GrpUtils, DropButtonWidths)
{
    const QFont font = fontOf(13);
    // Measured here because the advance depends on the installed build of the font; only the fixed
    // parts around the text are written as numbers below.
    const int abc = qRound(QFontMetricsF(font).horizontalAdvance(QStringLiteral("Abc")));
    struct Row
    {
        const char* name;
        QString text;
        int image;
        bool compact;
        int width;
    };
    // Compact narrows only a button without an image: 17 becomes 11, but 21 stays 21. A text adds
    // its advance to 9, and an image beside it adds 11 more.
    const Row rows[] = {
        {"plain", {}, -1, false, 17},
        {"compact", {}, -1, true, 11},
        {"image", {}, 3, false, 21},
        {"imageCompact", {}, 3, true, 21},
        {"text", QStringLiteral("Abc"), -1, false, 9 + abc},
        {"textAndImage", QStringLiteral("Abc"), 3, false, 9 + abc + 11},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(DropButtonWidth(font, row.text, row.image, row.compact), row.width);
    }
    QImage image = blank(10, 10);
    QPainter painter(&image);
    painter.setFont(font);
    // The rectangle caps the width: "Abc" needs 9 plus its advance, more than the 12 available, so
    // 12 comes back. The bare button below needs 17 of 100 and keeps its own width.
    EXPECT_EQ(DropButtonWidthInRect(&painter, QRect(0, 0, 12, 10), QStringLiteral("Abc"), -1, false), 12);
    EXPECT_EQ(DropButtonWidthInRect(&painter, QRect(0, 0, 100, 10), QString(), -1, false), 17);
}

TEST(GrpUtils, DropButtonsInTheirStates)
{
    // The height holds the eight rows exactly: 2 + 8 * 24 = 194.
    QImage sheet = blank(200, 194);
    QPainter painter(&sheet);
    painter.setFont(fontOf(12));
    struct Row
    {
        bool pressed, disabled, hot;
        QString text;
        bool atRight;
    };
    const Row rows[] = {
        {false, false, false, QStringLiteral("Далее"), false},
        {true, false, false, QStringLiteral("Далее"), false},
        {false, true, false, QStringLiteral("Далее"), false},
        {false, false, true, QStringLiteral("Далее"), false},
        {false, false, false, QString(), true},
        {false, true, false, QString(), true},
        {true, false, false, QString(), true},
        {false, false, false, QStringLiteral("Очень длинный текст"), false},
    };
    int y = 2;
    for (const Row& row : rows) {
        // Only the last text is longer than 10 characters, so it alone gets 60 pixels and has to
        // be drawn in too little room.
        const QRect rect(2, y, row.text.size() > 10 ? 60 : 190, 20);
        const int width = DrawDropButton(
            &painter, rect, row.pressed, row.disabled, row.text, row.atRight, row.hot, nullptr, -1, false);
        // Drawing must report the same width as measuring, or a caller that reserves room
        // beforehand would leave gaps or overlaps.
        EXPECT_EQ(width, DropButtonWidthInRect(&painter, rect, row.text, -1, false));
        y += 24;
    }
    painter.end();
    expectMatchesReference(sheet, QStringLiteral("DropButtons.png"), ChannelTolerance, MaxDifferentPixels);
}

TEST(GrpUtils, EscapementAndStrokeMethods)
{
    // Radians become tenths of a degree: a quarter turn is 90 degrees, so 900. The sign is kept,
    // and minus a half turn gives -1800, not 1800.
    EXPECT_EQ(TextEscapement(M_PI / 2), 900);
    EXPECT_EQ(TextEscapement(-M_PI), -1800);
    EXPECT_EQ(LineStrokeMethod(TTextLineKind::Halo, 1, 200), TStrokeMethod::StrokedPath);
    // Four copies are expected only for a halo of width 1 at the small size 20. Raising the size
    // to 200 or the width to 2 switches to a stroked path, and an outline is stroked even at width
    // 1.
    EXPECT_EQ(LineStrokeMethod(TTextLineKind::Halo, 1, 20), TStrokeMethod::FourCopies);
    EXPECT_EQ(LineStrokeMethod(TTextLineKind::Halo, 2, 20), TStrokeMethod::StrokedPath);
    EXPECT_EQ(LineStrokeMethod(TTextLineKind::Outline, 1, 20), TStrokeMethod::StrokedPath);
    EXPECT_EQ(LineStrokeMethod(TTextLineKind::Outline, 0, 20), TStrokeMethod::None);
    EXPECT_EQ(LineStrokeMethod(TTextLineKind::Plain, 0, 20), TStrokeMethod::Fill);
}

TEST(GrpUtils, TextBlockIsMeasuredInLinesOfTheSameStep)
{
    const QSizeF one = MeasureTextBlock(QStringLiteral("Abc"), QStringLiteral("DejaVu Sans"), false, false, 12);
    const QSizeF two
        = MeasureTextBlock(QStringLiteral("Abc\r\nAbcdef"), QStringLiteral("DejaVu Sans"), false, false, 12);
    // Twice the size must give exactly twice the width, which holds only if advances are not
    // rounded to whole pixels at each size.
    const QSizeF big = MeasureTextBlock(QStringLiteral("Abc"), QStringLiteral("DejaVu Sans"), false, false, 24);
    EXPECT_DOUBLE_EQ(two.height(), 2 * one.height());
    EXPECT_GT(two.width(), one.width());
    // The same proportions at every size.
    EXPECT_NEAR(big.width(), 2 * one.width(), 1e-9);
    // "\r\n" counts as one break and a lone "\r" as one too, so the text has three lines, with no
    // empty one between a and b.
    EXPECT_EQ(TextBlockLines(QStringLiteral("a\r\nb\rc")), QStringList({"a", "b", "c"}));
}

TEST(GrpUtils, PathTextAlignmentCentresTheBlockOnThePoint)
{
    QImage image = blank(200, 200);
    QPainter painter(&image);
    TPathTextRequest request;
    request.text = QStringLiteral("Центр\rблока");
    request.size = 14;
    // Value 4 centres the block on the point in both directions, as the checks below require.
    request.alignment = 4;
    DrawPathText(&painter, QPointF(100, 100), request);
    painter.end();
    const QRect ink = inkBounds(image);
    ASSERT_FALSE(ink.isEmpty());
    // The tolerances allow for the ink not filling the block: the room left for ascenders and
    // descenders moves its centre by a few pixels.
    EXPECT_NEAR(ink.center().x(), 100, 3);
    EXPECT_NEAR(ink.center().y(), 100, 4);
}

TEST(GrpUtils, PathTextAtANinetyDegreeAngleRunsUpward)
{
    QImage image = blank(200, 200);
    QPainter painter(&image);
    TPathTextRequest request;
    request.text = QStringLiteral("Вверх по линии");
    request.size = 12;
    request.alignment = 2; // starts at the point, anchored at the bottom
    request.angle = M_PI / 2;
    // After a quarter turn the text climbs from y = 190, and its bottom edge faces right. All ink
    // must therefore lie above 190 and left of x = 100, with one pixel to spare for antialiasing.
    DrawPathText(&painter, QPointF(100, 190), request);
    painter.end();
    const QRect ink = inkBounds(image);
    ASSERT_FALSE(ink.isEmpty());
    // A horizontal run would be wider than tall, so this ratio fails if the angle is ignored.
    EXPECT_GT(ink.height(), 3 * ink.width());
    EXPECT_LE(ink.bottom(), 190);
    EXPECT_LE(ink.right(), 101);
}

TEST(GrpUtils, PathTextTooSmallForAPrinterDrawsNothing)
{
    QImage image = blank(100, 100);
    // QImage stores its resolution in dots per metre: 1200 dots per inch / 0.0254 rounds to 47244.
    // This makes a plain image report the density of a printer.
    const int dotsPerMeter = qRound(1200 / 0.0254);
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    QPainter painter(&image);
    TPathTextRequest request;
    request.text = QStringLiteral("Мелко");
    request.size = 8;
    DrawPathText(&painter, QPointF(50, 50), request);
    painter.end();
    EXPECT_TRUE(inkBounds(image).isEmpty());
}

TEST(GrpUtils, PathTextWithHaloOutlineBoxAndSlant)
{
    QImage sheet = blank(260, 200);
    QPainter painter(&sheet);
    // One request serves all five drawings, so each step must also undo the settings of the
    // previous one. A field left over would change the following texts and the reference picture.
    TPathTextRequest request;
    request.size = 16;
    request.text = QStringLiteral("Гало");
    request.halo = true;
    DrawPathText(&painter, QPointF(10, 10), request);
    request.text = QStringLiteral("Контур");
    request.halo = false;
    request.outlineWidth = 1;
    request.outlineOnly = true;
    DrawPathText(&painter, QPointF(130, 10), request);
    request.text = QStringLiteral("Фон\rдве строки");
    request.outlineWidth = 0;
    request.outlineOnly = false;
    request.background = QColor(200, 230, 255);
    request.alignment = 4;
    request.angle = M_PI / 6;
    DrawPathText(&painter, QPointF(70, 110), request);
    request.text = QStringLiteral("Наклон");
    // An invalid colour takes the box away again for the last two texts.
    request.background = QColor();
    request.alignment = 8;
    request.angle = 0;
    request.slant = M_PI / 8;
    request.verticalScale = 1.5;
    DrawPathText(&painter, QPointF(140, 120), request);
    request.mirror = true;
    request.slant = 0;
    request.verticalScale = 1;
    request.alignment = 6;
    DrawPathText(&painter, QPointF(140, 170), request);
    painter.end();
    expectMatchesReference(sheet, QStringLiteral("PathText.png"), ChannelTolerance, MaxDifferentPixels);
}

TEST(GrpUtils, DegenerateParallelogramsDrawNothing)
{
    QTransform transform;
    // The points are the top left, bottom left and bottom right corners. Here the first two
    // coincide, so the left side has no length.
    EXPECT_FALSE(ParallelogramTransform({0, 0}, {0, 0}, {10, 10}, transform));
    EXPECT_FALSE(ParallelogramTransform({0, 0}, {0, 10}, {0, 20}, transform)); // a zero column
    // The source is a square of 1000 by 1000 units, whose corners (0, 0), (0, 1000) and (1000,
    // 1000) land on the three points. The fourth corner follows from them: (10, 20) + (210, 120) -
    // (10, 120) = (210, 20).
    ASSERT_TRUE(ParallelogramTransform({10, 20}, {10, 120}, {210, 120}, transform));
    EXPECT_EQ(transform.map(QPointF(0, 0)), QPointF(10, 20));
    EXPECT_EQ(transform.map(QPointF(0, 1000)), QPointF(10, 120));
    EXPECT_EQ(transform.map(QPointF(1000, 1000)), QPointF(210, 120));

    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QImage image = blank(50, 50);
    QPainter painter(&image);
    // The left side has no length here either, so the call must leave the image white.
    DrawGraphicTransformed(&painter, TDoubleParallelogram {{5, 5}, {5, 5}, {40, 40}}, picture, 3);
    painter.end();
    EXPECT_TRUE(inkBounds(image).isEmpty());
}

TEST(GrpUtils, StretchModes)
{
    EXPECT_EQ(ChooseStretchMode(255, 100, 1), TStretchMode::None);
    EXPECT_EQ(ChooseStretchMode(3, 100, 1), TStretchMode::Halftone);
    // Mode 3 gives Halftone for 100 and 1, but falls back to ColorOnColor when either number grows
    // too large: 16777217 is 2^24 + 1, and 257 is 2^8 + 1.
    EXPECT_EQ(ChooseStretchMode(3, 16'777'217, 1), TStretchMode::ColorOnColor);
    EXPECT_EQ(ChooseStretchMode(3, 100, 257), TStretchMode::ColorOnColor);
    EXPECT_EQ(ChooseStretchMode(1, 100, 2), TStretchMode::BlackOnWhite);
}

TEST(GrpUtils, MagnifiedClippedBitmapShowsWholeSourcePixelsAligned)
{
    QImage bitmap(8, 8, QImage::Format_RGB32);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            // Red encodes the column, green the row, and blue alternates, so no two source pixels
            // are alike and a shift by even one shows up. The largest value is 7 * 30 = 210,
            // within a byte.
            bitmap.setPixel(x, y, qRgb(x * 30, y * 30, (x + y) % 2 ? 255 : 0));
        }
    }
    // Eight source pixels fill 80, so each becomes a block of 10 by 10 starting at 3 + 10 * n.
    const QRect destination(3, 3, 80, 80);
    QImage whole = blank(100, 100);
    {
        QPainter painter(&whole);
        DrawBitmapClipped(&painter, destination, bitmap, 0);
    }
    QImage clipped = blank(100, 100);
    // The left edge 17 lies inside the block 13 to 22, and the top edge 24 inside 23 to 32.
    // Scaling only the clipped part from there would misplace the blocks.
    const QRect clip(17, 24, 41, 33); // cuts source pixels in the middle
    {
        QPainter painter(&clipped);
        painter.setClipRect(clip);
        DrawBitmapClipped(&painter, destination, bitmap, 0);
    }
    // QRect's bottom and right are the last pixels inside it, hence <=: x runs from 17 to 57, 41
    // columns.
    for (int y = clip.top(); y <= clip.bottom(); ++y) {
        for (int x = clip.left(); x <= clip.right(); ++x) {
            ASSERT_EQ(clipped.pixel(x, y), whole.pixel(x, y)) << x << "," << y;
        }
    }
    // Offset 15 falls in column 15 / 10 = 1 and offset 25 in row 25 / 10 = 2.
    EXPECT_EQ(whole.pixel(3 + 15, 3 + 25), bitmap.pixel(1, 2));
}

TEST(GrpUtils, PicturesFillTheParallelogram)
{
    QImage bitmap(2, 2, QImage::Format_RGB32);
    bitmap.setPixel(0, 0, qRgb(255, 0, 0));
    bitmap.setPixel(1, 0, qRgb(0, 255, 0));
    bitmap.setPixel(0, 1, qRgb(0, 0, 255));
    bitmap.setPixel(1, 1, qRgb(0, 0, 0));
    QPicture recorded;
    {
        // The inner scope ends the recording; the picture is played back only after its painter is
        // gone.
        QPainter painter(&recorded);
        painter.fillRect(QRect(0, 0, 10, 10), Qt::darkGreen);
        painter.setPen(QPen(Qt::black, 1));
        painter.drawEllipse(QRect(2, 2, 16, 16));
    }
    QImage sheet = blank(220, 110);
    QPainter painter(&sheet);
    // The left side leans from (10, 10) to (30, 100), so the bitmap is sheared; the missing top
    // right corner comes out at (80, 10).
    DrawGraphicTransformed(&painter, TDoubleParallelogram {{10, 10}, {30, 100}, {100, 100}}, bitmap, 0);
    DrawGraphicTransformed(&painter, TDoubleParallelogram {{120, 10}, {120, 100}, {210, 80}}, recorded, 3);
    painter.end();
    // This point lies about a ninth of the way along both sides, well inside the quarter covered
    // by the red source pixel (0, 0).
    EXPECT_EQ(sheet.pixel(20, 20), qRgb(255, 0, 0));
    expectMatchesReference(sheet, QStringLiteral("GraphicTransformed.png"), ChannelTolerance, MaxDifferentPixels);
}

// Holds a single 16 by 16 icon: a blue square over pixels 4 to 11 on magenta. Magenta is passed as
// the mask colour, so the border must let the background through, which the test probes at (1, 1).
class OneIconList : public TCustomImageList
{
public:
    OneIconList()
    {
        QImage strip(16, 16, QImage::Format_ARGB32);
        strip.fill(QColor(255, 0, 255));
        for (int y = 4; y < 12; ++y) {
            for (int x = 4; x < 12; ++x) {
                strip.setPixel(x, y, qRgb(0, 0, 200));
            }
        }
        AddMasked(strip, QColor(255, 0, 255));
    }
};

TEST(GrpUtils, IconEffectsDrawNormalOrFaded)
{
    const OneIconList list;
    QImage normal = blank(16, 16);
    QImage faded = blank(16, 16);
    {
        QPainter painter(&normal);
        // The last argument selects the look: 1 draws the icon as it is, 0 draws it faded.
        DrawImageListIconEffect(&painter, 0, 0, &list, 0, 1);
    }
    {
        QPainter painter(&faded);
        DrawImageListIconEffect(&painter, 0, 0, &list, 0, 0);
    }
    EXPECT_EQ(normal.pixel(8, 8), qRgb(0, 0, 200));
    EXPECT_EQ(normal.pixel(1, 1), qRgb(255, 255, 255));
    // Alpha 128 twice: about a quarter of the icon over white.
    const QColor mixed = QColor::fromRgb(faded.pixel(8, 8));
    // With a quarter of the icon and three quarters of white, red is 0 + 191 and blue is (200 +
    // 765) / 4 = 241. The tolerance covers rounding in the two blends.
    EXPECT_NEAR(mixed.red(), 255 * 3 / 4, 4);
    EXPECT_NEAR(mixed.blue(), (200 + 3 * 255) / 4, 4);
    EXPECT_EQ(faded.pixel(1, 1), qRgb(255, 255, 255));
}

TEST(GrpUtils, GradientRunsFromTheFirstColourToTheSecond)
{
    // An odd width gives the gradient an exact middle column: x = 50 of 0 to 100, where the grey
    // is about 127.
    QImage image = blank(101, 20);
    QPainter painter(&image);
    GradientFillRect(&painter, Qt::black, Qt::white, false, QRect(0, 0, 101, 20));
    // With true the colours run from top to bottom. This fill covers only rows 10 to 19, so the
    // samples of the first gradient in row 5 stay untouched.
    GradientFillRect(&painter, Qt::red, Qt::blue, true, QRect(0, 10, 10, 10));
    painter.end();
    EXPECT_LT(qGray(image.pixel(0, 5)), 5);
    EXPECT_GT(qGray(image.pixel(100, 5)), 245);
    EXPECT_NEAR(qGray(image.pixel(50, 5)), 127, 4);
    // Ten rows share the whole range, about 25 levels each, so the end rows are not pure red or
    // blue and the limits are looser.
    EXPECT_GT(qRed(image.pixel(5, 10)), 230);
    EXPECT_GT(qBlue(image.pixel(5, 19)), 220);
}

} // namespace
