/*
 * Checks the edit marks of figures in two stages. PlanEditMarks turns adjust points into a list of
 * symbols with index, style and device position, which is compared as plain data.
 * DrawFigureEditMarks paints symbols or a frame, which is checked by the extent of the ink, by
 * single pixels and against reference pictures. The points of the planning tests are written in
 * device pixels and converted to model coordinates by the fixture, so distances in the tables can
 * be read directly as pixels on screen.
 */
#include "ShapeFixture.h"

#include "sx/figures/EditMarks.h"
#include "sx/geometry/Coords.h"
#include "tests/main/PictureCompare.h"

#include <QFont>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

// Slack for the picture comparisons, since antialiased edges and text seldom come out identical
// everywhere.
constexpr int ChannelTolerance = 48;
constexpr int MaxDifferentPixels = 60;

// Model equals flat; device X = model X, device Y = Height - model Y.
class EditMarksTest : public testing::Test
{
protected:
    static constexpr int Width = 480;
    static constexpr int Height = 240;
    TPaintFlatTransformator transformator {{0, 0, Width, Height}, {0, double(Height)}, 1, 1, luMetre};

    // An adjust point at the device point (x, y).
    static TAdjustPoint at(double x, double y, std::uint8_t kind = akShapePoint, std::uint8_t flags = 1)
    {
        // Undoes the flip of the transformator: at(10, 10) stores model Y 230, which maps back to
        // device Y 10.
        return {x, Height - y, kind, flags};
    }
    QList<int> drawn(const TAdjustPointDynArray& points, const QList<bool>* selection = nullptr)
    {
        QList<int> indexes;
        // Index refers to the input array, so a point that gets no symbol shows up as a gap in the
        // result.
        for (const TEditMark& mark : PlanEditMarks(transformator, points, selection)) {
            indexes.append(mark.Index);
        }
        return indexes;
    }
};

TEST_F(EditMarksTest, WhichPointsGetASymbol)
{
    struct Row
    {
        const char* name;
        TAdjustPointDynArray points;
        QList<int> drawn;
    };
    // Closeness is judged per axis against the last symbol drawn: (13, 13) is 3 pixels away on
    // both axes and is skipped, although the diagonal is over 4, while (14, 10) is 4 away on one
    // axis and shows. A skipped shape point also suppresses an insertion handle that follows it.
    // In the row with a hidden point, (12, 12) is still measured from (10, 10), so it gets no
    // symbol. The area limit is inclusive: X of -4 is in, -5 is out.
    const Row rows[] = {
        {"TwoPointsThreePixelsApartShowOnce", {at(10, 10), at(13, 13)}, {0}},
        {"FourPixelsApartShowTwice", {at(10, 10), at(14, 10)}, {0, 1}},
        {"APartEndAlwaysShows", {at(10, 10), at(12, 12, akPartEnd)}, {0, 1}},
        {"TheFirstPointAlwaysShows", {at(10, 10, akInsertion)}, {0}},
        {"InsertionAfterASkippedShapePointIsSkippedHoweverFar",
            {at(10, 10), at(11, 11), at(200, 200, akInsertion), at(100, 100)}, {0, 3}},
        {"InsertionAfterADrawnPointShows", {at(10, 10), at(200, 200, akInsertion)}, {0, 1}},
        // A skipped part end would not set the skip state; a skipped insertion handle neither.
        {"InsertionAfterASkippedInsertionShows",
            {at(10, 10), at(50, 50, akInsertion), at(51, 51, akInsertion), at(90, 90, akInsertion)}, {0, 1, 3}},
        {"HiddenPointsNeverShowNorMoveTheLastSymbol", {at(10, 10), at(100, 100, akHidden), at(12, 12)}, {0}},
        {"PointsOutsideTheAreaDoNotShowAndClearTheSkipState",
            {at(10, 10), at(11, 11), at(-50, 10), at(300, 100, akInsertion)}, {0, 3}},
        {"TheAreaReachesFourPixelsBeyondThePaintRectangle", {at(-4, 10), at(-5, 100)}, {0}},
    };
    for (const Row& row : rows) {
        // All rows share one loop, so the trace is what tells which row failed.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(drawn(row.points), row.drawn);
    }
}

TEST_F(EditMarksTest, StyleFollowsSelectionAndTheFlagByte)
{
    // The flag byte is 1, 0 and 1. The first two give heavy and plain; the third would be heavy
    // too, but being selected takes precedence.
    const TAdjustPointDynArray points {at(10, 10), at(50, 10, akShapePoint, 0), at(90, 10)};
    const QList<bool> selection {false, false, true};
    const QList<TEditMark> marks = PlanEditMarks(transformator, points, &selection);
    ASSERT_EQ(marks.size(), 3);
    EXPECT_EQ(marks[0].Style, emsHeavy);
    EXPECT_EQ(marks[1].Style, emsPlain);
    EXPECT_EQ(marks[2].Style, emsSelected);
    EXPECT_EQ(marks[2].Device.X, 90);
    EXPECT_EQ(marks[2].Device.Y, 10);

    // A selection of another length is ignored.
    const QList<bool> shortSelection {true};
    // One flag for three points: the list is dropped as a whole, so even point 0, whose own flag
    // is true, is not shown as selected.
    for (const TEditMark& mark : PlanEditMarks(transformator, points, &shortSelection)) {
        EXPECT_NE(mark.Style, emsSelected);
    }
}

TEST_F(EditMarksTest, KindColours)
{
    EXPECT_EQ(EditMarkKindColor(0), QColor(0x80, 0xFF, 0x80));
    EXPECT_EQ(EditMarkKindColor(1), QColor(Qt::white));
    EXPECT_EQ(EditMarkKindColor(2), QColor(0xFF, 0x80, 0x80));
    EXPECT_EQ(EditMarkKindColor(3), QColor(0x80, 0xFF, 0xFF));
    EXPECT_EQ(EditMarkKindColor(4), QColor(Qt::white));
    EXPECT_EQ(EditMarkSelectionColor(), QColor(0xFF, 0xFF, 0x00));
}

TEST_F(EditMarksTest, NothingWithoutACanvasAndFrameModeWithEmptyBoundsDrawsThePoints)
{
    const TAdjustPointDynArray points {at(20, 20)};
    // There is nothing to assert here: the call only has to return without using the null painter.
    DrawFigureEditMarks(nullptr, transformator, true, &points, nullptr, nullptr, false);

    QImage image = whiteImage({Width, Height});
    {
        // The inner block destroys the painter, which ends the painting before the pixels are
        // examined.
        QPainter painter(&image);
        const TFlatRect empty = EmptyDoubleRect;
        // Frame mode normally leaves the adjust points out. Empty bounds give no frame to draw, so
        // the points are drawn instead.
        DrawFigureEditMarks(&painter, transformator, true, &points, nullptr, &empty, false);
    }
    // The heavy symbol: its white ring (diameter 10) is the ink's edge on white.
    const QRect ink = inkBounds(image);
    EXPECT_NEAR(ink.center().x(), 20, 1);
    EXPECT_NEAR(ink.center().y(), 20, 1);
    EXPECT_GE(ink.width(), 8);
    EXPECT_LE(ink.width(), 11);
}

TEST_F(EditMarksTest, SelectedSymbolIsTheWidestStack)
{
    const TAdjustPointDynArray points {at(20, 20)};
    const QList<bool> selected {true};
    QImage image = whiteImage({Width, Height});
    {
        QPainter painter(&image);
        DrawFigureEditMarks(&painter, transformator, false, &points, &selected, nullptr, false);
    }
    // Diameter 12 in white, then 10 in the selection colour outlined black.
    const QRect ink = inkBounds(image);
    EXPECT_GE(ink.width(), 10);
    EXPECT_LE(ink.width(), 13);
    // Three pixels right of the centre lies in the selection-coloured ring, outside the inner
    // symbol. The centre keeps the colour of the point's kind, so selecting a point does not hide
    // what it is.
    EXPECT_EQ(QColor(image.pixel(20 + 3, 20)), EditMarkSelectionColor());
    EXPECT_EQ(QColor(image.pixel(20, 20)), EditMarkKindColor(0));
}

// Every shape kind selected, with its edit overlay: the shape's points in
// dark blue, each panel captioned with the kind's name; in the multipoints
// the second point is selected; the last panel is the frame mode.
QImage shapesScene(TCoordinateTransformator& transformator)
{
    std::vector<std::unique_ptr<TShapeFigure>> shapes;
    shapes.push_back(std::make_unique<TShapePoint>(TModelPoint {60, 180}));
    shapes.push_back(std::make_unique<TShapePointM>(TModelPoint {220, 180}, 1));
    shapes.push_back(std::make_unique<TShapePointZ>(TModelPoint {380, 180}, 2, 1));
    // The third point lies 2 pixels from the second: one symbol shows for both.
    const TModelPointDynArray cluster {{20, 40}, {60, 90}, {62, 92}, {100, 50}};
    // Works on a copy, so the cluster stays as it is for the next panel. Shifts of 160 and 320 put
    // the first point at X 180 and 340, and the rightmost point of the last panel at 420, within
    // the width of 480.
    const auto moved = [&](double dx) {
        TModelPointDynArray points = cluster;
        for (TModelPoint& p : points) {
            p.X += dx;
        }
        return points;
    };
    shapes.push_back(std::make_unique<TShapeMultipoint>(moved(0)));
    shapes.push_back(std::make_unique<TShapeMultipointM>(moved(160), TDoubleDynArray {1, 2, 3, 4}));
    // Passes empty arrays for both value lists, where the panel before gives one measure per
    // point.
    shapes.push_back(std::make_unique<TShapeMultipointZ>(moved(320), TDoubleDynArray {}, TDoubleDynArray {}));

    QImage image = whiteImage({transformator.GetPaintWidth(), transformator.GetPaintHeight()});
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(10);
    painter.setFont(font);
    for (const auto& shape : shapes) {
        shape->SetSelected(true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 140));
        for (int i = 0; i < shape->ShapePointCount(); ++i) {
            const TPoint device = transformator.ModelPointToDevice(shape->ShapePoint(i));
            painter.drawEllipse(QPointF(device.X, device.Y), 2.5, 2.5);
        }
        const TModelRect bounds = shape->GetBounds();
        // Device Y grows downwards, so adding 22 moves the caption down from this corner.
        const TPoint caption = transformator.ModelPointToDevice({bounds.Left, bounds.Bottom});
        painter.setPen(Qt::black);
        painter.drawText(caption.X - 16, caption.Y + 22, shape->GetCaption());
        const TAdjustPointDynArray points = shape->GetAdjustPoints();
        // The list must be as long as the points or it would be ignored. The size check keeps
        // index 1 from being set for a figure with a single adjust point.
        QList<bool> selection(points.size(), false);
        if (selection.size() > 1) {
            selection[1] = true;
        }
        DrawFigureEditMarks(&painter, transformator, false, &points, &selection, nullptr, false);
    }
    return image;
}

TEST_F(EditMarksTest, EveryShapeKindSelectedPicture)
{
    const QImage image = shapesScene(transformator);
    expectMatchesReference(image, QStringLiteral("ShapesSelected.png"), ChannelTolerance, MaxDifferentPixels);
}

TEST_F(EditMarksTest, FramePicture)
{
    QImage image = whiteImage({200, 140});
    // A transformator of the image's own size: model Y 140 is device row 0, so model Y 110 falls
    // on row 30.
    TPaintFlatTransformator small({0, 0, 200, 140}, {0, 140}, 1, 1, luMetre);
    const TShapeMultipoint shape(TModelPointDynArray {{40, 30}, {160, 110}, {90, 60}});
    const TModelRect bounds = shape.GetBounds();
    const TAdjustPointDynArray points = shape.GetAdjustPoints();
    {
        QPainter painter(&image);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 140));
        for (const TModelPoint& p : shape.Points()) {
            const TPoint device = small.ModelPointToDevice(p);
            painter.drawEllipse(QPointF(device.X, device.Y), 2.5, 2.5);
        }
        // Adjust points are not drawn in frame mode.
        DrawFigureEditMarks(&painter, small, true, &points, nullptr, &bounds, false);
    }
    expectMatchesReference(image, QStringLiteral("EditMarksFrame.png"), ChannelTolerance, MaxDifferentPixels);

    QImage bare = whiteImage({200, 140});
    {
        QPainter painter(&bare);
        // The last argument leaves out the handles. The bounds span X 40 to 160 and device Y 30 to
        // 110; 2 pixels more on each side gives columns 38 to 162 and rows 28 to 112, hence a size
        // of 125 by 85.
        DrawFigureEditMarks(&painter, small, true, &points, nullptr, &bounds, true);
    }
    // Without handles only the dashed frame, 2 pixels outside the bounds.
    EXPECT_EQ(inkBounds(bare), QRect(38, 140 - 110 - 2, 125, 85));
}

} // namespace
