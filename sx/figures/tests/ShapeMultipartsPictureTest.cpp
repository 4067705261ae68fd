/*
 * Draws three selected multipart shapes into one image and compares it with a stored reference
 * picture. For each shape drawShape paints the outline and caption, then collects the adjust
 * points and passes them with their selection flags to DrawFigureEditMarks. The test adds the
 * dashed rubber band last, on top of the shapes.
 */
#include "FigureFixture.h"

#include "sx/figures/EditMarks.h"
#include "sx/figures/ShapeMultiparts.h"
#include "sx/geometry/Coords.h"
#include "tests/main/PictureCompare.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

#include <gtest/gtest.h>

namespace {

constexpr int MultipartChannelTolerance = 48;
constexpr int MultipartMaxDifferentPixels = 60;
constexpr int Width = 560;
constexpr int Height = 260;

// The numbers in selected index the shape's adjust points, insertion handles included, not its
// vertices. Each must be below GetAdjustPointCount.
void drawShape(
    QPainter& painter, TCoordinateTransformator& transformator, TShapeMultipart& shape, const QList<int>& selected)
{
    painter.setPen(QPen(QColor(0, 0, 140), 1.5));
    painter.setBrush(shape.IsPolygonShape() ? QColor(140, 170, 230, 90) : QColor(Qt::transparent));
    QPainterPath path;
    // With this rule a ring inside another shows as a hole whichever way the two run.
    path.setFillRule(Qt::OddEvenFill);
    for (const TModelPointDynArray& part : shape.Parts()) {
        for (int i = 0; i < part.size(); ++i) {
            const TPoint d = transformator.ModelPointToDevice(part[i]);
            // Each part opens with a move, so no line joins it to the part before.
            i == 0 ? path.moveTo(d.X, d.Y) : path.lineTo(d.X, d.Y);
        }
        if (shape.IsPolygonShape()) {
            path.closeSubpath();
        }
    }
    painter.drawPath(path);
    const TModelRect bounds = shape.GetBounds();
    // The caption hangs from the left end of the bounds' Bottom edge, 26 device pixels further
    // down.
    const TPoint caption = transformator.ModelPointToDevice({bounds.Left, bounds.Bottom});
    painter.setPen(Qt::black);
    painter.drawText(caption.X, caption.Y + 26, shape.GetCaption());

    TAdjustPointDynArray points;
    for (int i = 0; i < shape.GetAdjustPointCount(); ++i) {
        points.append(shape.GetAdjustPoint(i, &transformator));
    }
    // The flags run parallel to the points, one for each, all off at first.
    QList<bool> selection(points.size(), false);
    for (int index : selected) {
        selection[index] = true;
    }
    DrawFigureEditMarks(&painter, transformator, false, &points, &selection, nullptr, false);
}

} // namespace

// Multipart shapes selected with their adjust points: points (part ends of
// polylines in their own colour), insertion handles at the midpoints and
// beyond a polyline's ends, one point of each shape selected; on the
// polyline the rubber band of a dragged point, as the view draws it in its
// paint pass.
TEST(MultipartPictures, SelectedShapesWithTheirAdjustPoints)
{
    TPaintFlatTransformator transformator({0, 0, Width, Height}, {0, double(Height)}, 1, 1, luMetre);
    TShapePolyline line(TModelPointDynMatrix {{{30, 120}, {80, 200}, {140, 150}, {170, 220}}});
    // The triangle lies wholly inside the rectangle and so is left unfilled.
    TShapePolygon ring(
        TModelPointDynMatrix {{{220, 110}, {340, 110}, {340, 220}, {220, 220}}, {{250, 140}, {310, 140}, {280, 190}}});
    TShapePolylineM twoParts(TModelPointDynMatrix {{{390, 200}, {450, 230}}, {{400, 120}, {460, 160}, {530, 130}}},
        TDoubleDynMatrix {{0, 1}, {2, 3, 4}});
    for (TShapeMultipart* shape : std::initializer_list<TShapeMultipart*> {&line, &ring, &twoParts}) {
        shape->SetSelected(true);
    }

    // The painter lives in the inner block so that it has finished with the image before the
    // comparison reads it.
    QImage image = whiteImage({Width, Height});
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        QFont font(QStringLiteral("DejaVu Sans"));
        // A size in pixels keeps the text independent of the screen's resolution.
        font.setPixelSize(10);
        painter.setFont(font);
        drawShape(painter, transformator, line, {2});
        drawShape(painter, transformator, ring, {8});
        drawShape(painter, transformator, twoParts, {5});

        // The band of point 1 of the polyline dragged to (95, 240).
        painter.setPen(QPen(Qt::black, 1, Qt::DashLine));
        const TPoint dragged = transformator.ModelPointToDevice({95, 240});
        // The argument is an adjust point index, the same 2 that was drawn as selected above. The
        // polyline itself is not moved; only lines from the neighbours to the dragged position are
        // added.
        for (const TModelPoint& neighbour : line.RubberBandNeighbours(2)) {
            const TPoint d = transformator.ModelPointToDevice(neighbour);
            painter.drawLine(d.X, d.Y, dragged.X, dragged.Y);
        }
    }
    expectMatchesReference(image, QStringLiteral("MultipartsSelected.png"), MultipartChannelTolerance, MultipartMaxDifferentPixels);
}
