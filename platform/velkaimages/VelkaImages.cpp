// The icon library stand-in: 16 by 16 icons drawn in code for the indices
// the plug-in and the host use, transparent images elsewhere, shared by
// reference count.

#include "platform/velkaimages/VelkaImages.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Draws a fixed set of small icons with Qt and hands them out through C functions as raw 32-bit
// pixel arrays. A table pairs image indices with paint functions; building the list runs each of
// them once on its own canvas and copies the result into plain memory. One shared object holds the
// list, its reference count and a separate register of custom ids with their image indices. The
// exported functions lock the same mutex before they touch it. A caller takes the list handle
// first and gives it back when finished, while the custom id register works without a list.
#define VELKA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The paint functions use fixed coordinates for a 16 by 16 canvas and do not scale, so changing
// this size alone would leave the drawings cropped or in one corner.
constexpr int IconSize = 16;
// One past the highest index the host's and the plug-in's commands use.
constexpr int ImageCount = VelkaImageIndex::Setup + 1;

using Painter = void (*)(QPainter&);

// Coordinates ending in .5 recur in these drawings: a one-pixel pen centred there covers a whole
// pixel, whereas on a whole number antialiasing would smear it over two.
void paintCalculate(QPainter& p)
{
    // A calculator: body, display and keys.
    p.setPen(QColor(60, 60, 70));
    p.setBrush(QColor(200, 205, 215));
    p.drawRoundedRect(QRectF(2.5, 0.5, 11, 15), 1.5, 1.5);
    p.setBrush(QColor(170, 220, 170));
    p.drawRect(QRectF(4.5, 2.5, 7, 3));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 60, 70));
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            // The keys are 1.8 wide at steps of 2.5, which leaves gaps of 0.7. The last one spans
            // 9.5 to 11.3 across and 12.5 to 14.3 down, still inside the body, which ends at 13.5
            // and 15.5.
            p.drawRect(QRectF(4.5 + col * 2.5, 7.5 + row * 2.5, 1.8, 1.8));
        }
    }
}

void paintExportSpreadsheet(QPainter& p)
{
    // A green sheet with a grid and an arrow leaving it.
    p.setPen(QColor(20, 100, 50));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(0.5, 1.5, 11, 13));
    p.setPen(QColor(90, 160, 110));
    // Gives lines at 4.5, 7.5, 10.5 and 13.5; the next value, 16.5, ends the loop.
    for (double y = 4.5; y < 14; y += 3) {
        p.drawLine(QPointF(1, y), QPointF(11, y));
    }
    p.drawLine(QPointF(4.5, 2), QPointF(4.5, 14));
    p.setBrush(QColor(20, 130, 60));
    p.setPen(Qt::NoPen);
    // The header band comes after the grid so that it covers the top of the column line.
    p.drawRect(QRectF(1, 2, 10.5, 2.5));
    p.setBrush(QColor(230, 120, 20));
    p.drawPolygon(QPolygonF({{8, 8}, {12, 8}, {12, 5.5}, {15.5, 10}, {12, 14.5}, {12, 12}, {8, 12}}));
}

void paintPickPoint(QPainter& p)
{
    // A crosshair over a red point.
    p.setPen(QPen(QColor(40, 40, 40), 1));
    p.drawLine(QPointF(8, 0.5), QPointF(8, 5.5));
    p.drawLine(QPointF(8, 10.5), QPointF(8, 15.5));
    p.drawLine(QPointF(0.5, 8), QPointF(5.5, 8));
    p.drawLine(QPointF(10.5, 8), QPointF(15.5, 8));
    // The ring must stay unfilled: the crosshair arms run inside it up to 5.5 from the edge, and a
    // fill would paint over those ends.
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(8, 8), 5, 5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(220, 30, 30));
    p.drawEllipse(QPointF(8, 8), 2, 2);
}

void paintMagnifier(QPainter& p, bool plus)
{
    // A lens with a handle, a plus or a minus in the glass.
    p.setPen(QPen(QColor(90, 60, 20), 2.5, Qt::SolidLine, Qt::RoundCap));
    // The handle goes first, so the filled lens drawn next hides the part of its round cap that
    // reaches under the rim.
    p.drawLine(QPointF(10.5, 10.5), QPointF(14.5, 14.5));
    p.setPen(QPen(QColor(40, 40, 60), 1.2));
    p.setBrush(QColor(215, 235, 250));
    p.drawEllipse(QPointF(6.5, 6.5), 5, 5);
    p.setPen(QPen(QColor(20, 20, 20), 1.5));
    // The horizontal bar serves both signs; the plus only adds the vertical one.
    p.drawLine(QPointF(4, 6.5), QPointF(9, 6.5));
    if (plus) {
        p.drawLine(QPointF(6.5, 4), QPointF(6.5, 9));
    }
}

void paintZoomIn(QPainter& p)
{
    paintMagnifier(p, true);
}

void paintZoomOut(QPainter& p)
{
    paintMagnifier(p, false);
}

void paintPan(QPainter& p)
{
    // Four arrows from the middle: the picture moves every way.
    p.setPen(QPen(QColor(30, 60, 120), 1.5));
    // The shafts end at 2.5 and 13.5, inside the arrowheads, whose bases lie at 3.5 and 12.5, so
    // no gap shows between them.
    p.drawLine(QPointF(8, 2.5), QPointF(8, 13.5));
    p.drawLine(QPointF(2.5, 8), QPointF(13.5, 8));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 60, 120));
    p.drawPolygon(QPolygonF({{8, 0}, {11, 3.5}, {5, 3.5}}));
    p.drawPolygon(QPolygonF({{8, 16}, {11, 12.5}, {5, 12.5}}));
    p.drawPolygon(QPolygonF({{0, 8}, {3.5, 5}, {3.5, 11}}));
    p.drawPolygon(QPolygonF({{16, 8}, {12.5, 5}, {12.5, 11}}));
}

void paintMeasureDistance(QPainter& p)
{
    // A ruler with ticks under a span with end marks.
    p.setPen(QColor(110, 80, 10));
    p.setBrush(QColor(250, 215, 110));
    p.drawRect(QRectF(0.5, 9.5, 15, 5));
    for (double x = 2.5; x < 15; x += 2) {
        // Ticks fall at 2.5, 4.5 and so on to 14.5, and the middle one at 8.5 is longer. The exact
        // comparison of doubles works because halves and steps of 2 have exact binary values.
        p.drawLine(QPointF(x, 9.5), QPointF(x, x == 8.5 ? 13 : 11.5));
    }
    p.setPen(QPen(QColor(200, 30, 30), 1.2));
    p.drawLine(QPointF(1.5, 4.5), QPointF(14.5, 4.5));
    p.drawLine(QPointF(1.5, 2), QPointF(1.5, 7));
    p.drawLine(QPointF(14.5, 2), QPointF(14.5, 7));
}

void paintMeasureArea(QPainter& p)
{
    // A shaded polygon with its corners marked.
    const QPolygonF outline({{1.5, 5.5}, {7.5, 1.5}, {14.5, 4.5}, {12.5, 14.5}, {3.5, 12.5}});
    p.setPen(QPen(QColor(200, 30, 30), 1.2));
    p.setBrush(QColor(250, 200, 200));
    p.drawPolygon(outline);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 40, 40));
    for (const QPointF& corner : outline) {
        // Each mark is a 2 by 2 square centred on its corner, so a corner must stay at least 1
        // away from the canvas edge to be drawn whole.
        p.drawRect(QRectF(corner.x() - 1, corner.y() - 1, 2, 2));
    }
}

// A small square handle of a selected figure or of one of its points.
// At a pixel's middle (x.5), so that its 3 by 3 pixels stay sharp.
void paintHandle(QPainter& p, const QPointF& at, const QColor& fill)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(20, 20, 20));
    // The dark square forms the border and the fill then replaces only its middle pixel. For a
    // handle at (1.5, 1.5) the square covers 0 to 3 both ways and the fill covers 1 to 2.
    p.drawRect(QRectF(at.x() - 1.5, at.y() - 1.5, 3, 3));
    p.setBrush(fill);
    p.drawRect(QRectF(at.x() - 0.5, at.y() - 0.5, 1, 1));
}

void paintEditFigures(QPainter& p)
{
    // A chosen figure, the handles of its frame at the corners, and the pointer on it.
    p.setPen(QPen(QColor(30, 60, 120), 1.2));
    p.setBrush(QColor(190, 215, 245));
    p.drawEllipse(QRectF(2.5, 2.5, 8, 7));
    for (const QPointF corner : {QPointF(1.5, 1.5), QPointF(11.5, 1.5), QPointF(1.5, 10.5), QPointF(11.5, 10.5)}) {
        paintHandle(p, corner, Qt::white);
    }
    p.setPen(QColor(20, 20, 20));
    p.setBrush(Qt::white);
    // The pointer is drawn last because it overlaps the lower right handle and has to lie on top
    // of it.
    p.drawPolygon(
        QPolygonF({{8.5, 5.5}, {8.5, 15.5}, {10.8, 13.2}, {12.5, 16}, {14, 15.2}, {12.4, 12.5}, {15.5, 12.5}}));
}

void paintEditParts(QPainter& p)
{
    // A broken line with its points, one of them chosen (red).
    const QPointF points[] = {{1.5, 13.5}, {5.5, 4.5}, {10.5, 11.5}, {14.5, 2.5}};
    p.setPen(QPen(QColor(30, 60, 120), 1.2));
    p.drawPolyline(points, int(std::size(points)));
    for (const QPointF& point : points) {
        paintHandle(p, point, Qt::white);
    }
    // The chosen point larger, red in a dark frame.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(120, 0, 0));
    // Drawn after the loop so that it covers the ordinary handle already placed on this point. The
    // 5 by 5 square leaves a one-pixel frame around the 3 by 3 one that follows.
    p.drawRect(QRectF(points[2].x() - 2.5, points[2].y() - 2.5, 5, 5));
    p.setBrush(QColor(240, 60, 60));
    p.drawRect(QRectF(points[2].x() - 1.5, points[2].y() - 1.5, 3, 3));
}

void paintDrawFigures(QPainter& p)
{
    // A pencil finishing a new line, its first point marked.
    p.setPen(QPen(QColor(30, 60, 120), 1.2));
    p.drawPolyline(QPolygonF({{1.5, 14.5}, {4.5, 9.5}, {8, 11}}));
    paintHandle(p, QPointF(1.5, 14.5), Qt::white);
    p.setPen(QColor(120, 70, 10));
    p.setBrush(QColor(250, 200, 60));
    p.drawPolygon(QPolygonF({{13, 1}, {15.5, 3.5}, {10, 9}, {7.5, 6.5}}));
    p.setBrush(QColor(240, 215, 170));
    // The sharpened part shares the edge from (10, 9) to (7.5, 6.5) with the pencil's body, and
    // the dark lead below ends in the same tip at (7, 11.5). Move these points together.
    p.drawPolygon(QPolygonF({{10, 9}, {7.5, 6.5}, {7, 11.5}}));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 60, 60));
    p.drawPolygon(QPolygonF({{7.3, 9.8}, {8.7, 10.6}, {7, 11.5}}));
}

void paintDefaultMode(QPainter& p)
{
    // An arrow pointer.
    p.setPen(QColor(20, 20, 20));
    p.setBrush(Qt::white);
    p.drawPolygon(QPolygonF({{3, 1}, {3, 14}, {6.5, 10.5}, {9, 15}, {11, 14}, {8.5, 9.5}, {13, 9.5}}));
}

void paintDataInput(QPainter& p)
{
    // A form with a pencil across it.
    p.setPen(QColor(70, 70, 90));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(0.5, 0.5, 11, 14));
    p.setPen(QColor(150, 150, 170));
    // Four lines, at 3.5, 6.5, 9.5 and 12.5. The pencil is drawn afterwards and hides the parts it
    // crosses.
    for (double y = 3.5; y < 13; y += 3) {
        p.drawLine(QPointF(2.5, y), QPointF(9.5, y));
    }
    p.setPen(QColor(120, 70, 10));
    p.setBrush(QColor(250, 200, 60));
    p.drawPolygon(QPolygonF({{13, 3}, {15.5, 5.5}, {8, 13}, {5, 14}, {5.5, 10.5}}));
    p.setBrush(QColor(60, 60, 60));
    p.setPen(Qt::NoPen);
    p.drawPolygon(QPolygonF({{5.5, 12}, {6.5, 13.5}, {5, 14}}));
}

void paintFlash(QPainter& p)
{
    // A light bulb with rays.
    p.setPen(QColor(160, 110, 0));
    p.setBrush(QColor(255, 225, 60));
    p.drawEllipse(QRectF(3.5, 1.5, 9, 9));
    p.setBrush(QColor(150, 150, 150));
    // The grey base starts at 10.5, exactly where the bulb's outline ends, so the two join.
    p.drawRect(QRectF(5.5, 10.5, 5, 4));
    p.setPen(QColor(230, 170, 0));
    p.drawLine(QPointF(0.5, 6), QPointF(2, 6));
    p.drawLine(QPointF(14, 6), QPointF(15.5, 6));
    p.drawLine(QPointF(1.5, 1.5), QPointF(2.8, 2.8));
    p.drawLine(QPointF(14.5, 1.5), QPointF(13.2, 2.8));
}

void paintDictionaries(QPainter& p)
{
    // A closed book.
    p.setPen(QColor(40, 40, 100));
    p.setBrush(QColor(60, 90, 190));
    p.drawRect(QRectF(2.5, 0.5, 11, 14));
    p.setBrush(Qt::white);
    // A white strip over the foot of the cover stands for the edges of the pages.
    p.drawRect(QRectF(2.5, 12.5, 11, 2.5));
    p.setPen(QColor(230, 230, 240));
    p.drawLine(QPointF(5.5, 4.5), QPointF(11, 4.5));
    p.drawLine(QPointF(5.5, 6.5), QPointF(11, 6.5));
}

void paintCommutation(QPainter& p)
{
    // The valve sign: two triangles point to point on a pipe.
    p.setPen(QPen(QColor(30, 30, 30), 2));
    // A pen 2 wide centred on 8 covers the rows from 7 to 9 exactly, so this line is sharp on a
    // whole coordinate. The triangles then cover its middle and meet at (8, 8).
    p.drawLine(QPointF(0, 8), QPointF(16, 8));
    p.setPen(QColor(30, 30, 30));
    p.setBrush(QColor(200, 40, 40));
    p.drawPolygon(QPolygonF({{2.5, 3.5}, {8, 8}, {2.5, 12.5}}));
    p.drawPolygon(QPolygonF({{13.5, 3.5}, {8, 8}, {13.5, 12.5}}));
}

void paintEqualValues(QPainter& p)
{
    // Two equal circles joined by an equals sign.
    p.setPen(QColor(40, 40, 40));
    p.setBrush(QColor(120, 180, 230));
    p.drawEllipse(QRectF(0.5, 4.5, 5, 5));
    p.drawEllipse(QRectF(10.5, 4.5, 5, 5));
    p.setPen(QPen(QColor(30, 30, 30), 1.2));
    p.drawLine(QPointF(6.5, 6), QPointF(9.5, 6));
    p.drawLine(QPointF(6.5, 8.5), QPointF(9.5, 8.5));
}

void paintDifferentValues(QPainter& p)
{
    // A large and a small circle with a not-equal sign between them.
    p.setPen(QColor(40, 40, 40));
    p.setBrush(QColor(120, 180, 230));
    p.drawEllipse(QRectF(0.5, 3.5, 6, 6));
    p.drawEllipse(QRectF(11.5, 5.5, 4, 4));
    p.setPen(QPen(QColor(30, 30, 30), 1.2));
    p.drawLine(QPointF(7.5, 6), QPointF(10.5, 6));
    p.drawLine(QPointF(7.5, 8.5), QPointF(10.5, 8.5));
    p.setPen(QPen(QColor(200, 40, 40), 1.2));
    // The stroke goes on last, across both bars, which turns the equals sign into not-equal.
    p.drawLine(QPointF(8, 10.5), QPointF(10, 4));
}

void paintNoMode(QPainter& p)
{
    // A grey circle with a bar: nothing to switch to.
    p.setPen(QPen(QColor(130, 130, 130), 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(2, 2, 12, 12));
    // The bar's ends lie about 5.7 from the centre, just inside the circle's radius of 6, so they
    // merge with its thick outline.
    p.drawLine(QPointF(4, 12), QPointF(12, 4));
}

// Draws three links from a central node to the outer ones, in orange and yellow when highlighted
// and in grey otherwise. The links come first so that the discs cover their ends.
void paintNetwork(QPainter& p, bool highlighted)
{
    const QPointF nodes[] = {{2.5, 3.5}, {8, 8}, {13.5, 3.5}, {8, 14}};
    p.setPen(QPen(highlighted ? QColor(230, 90, 0) : QColor(90, 90, 90), 1.5));
    p.drawLine(nodes[0], nodes[1]);
    p.drawLine(nodes[1], nodes[2]);
    p.drawLine(nodes[1], nodes[3]);
    p.setPen(QColor(40, 40, 40));
    p.setBrush(highlighted ? QColor(255, 200, 40) : QColor(200, 200, 200));
    for (const QPointF& node : nodes) {
        p.drawEllipse(node, 2, 2);
    }
}

void paintFlashConnected(QPainter& p)
{
    paintNetwork(p, true);
}

void paintFlashConnectedNoValves(QPainter& p)
{
    paintNetwork(p, true);
    // The valve on the lower branch is crossed out: it is not regarded.
    p.setPen(QPen(QColor(200, 30, 30), 1.5));
    p.drawLine(QPointF(10, 9.5), QPointF(15, 14.5));
    p.drawLine(QPointF(15, 9.5), QPointF(10, 14.5));
}

void paintSetup(QPainter& p)
{
    // A gear.
    QPainterPath gear;
    const QPointF centre(8, 8);
    for (int tooth = 0; tooth < 8; ++tooth) {
        QPainterPath t;
        // The tooth is defined around the origin, pointing up. It reaches from 4.5 to 7.5 away
        // from the centre, so it overlaps the 5.5 disc by 1 and stands out by 2.
        t.addRect(QRectF(-1.5, -7.5, 3, 3));
        QTransform turn;
        turn.translate(centre.x(), centre.y());
        // Qt applies the later call to the points first, so the tooth turns about the origin and
        // is then moved to the centre. Tooth 2 turns by 90 degrees: its middle goes from (0, -6)
        // to (6, 0) and ends at (14, 8).
        turn.rotate(tooth * 45);
        gear += turn.map(t);
    }
    gear.addEllipse(centre, 5.5, 5.5);
    QPainterPath hole;
    hole.addEllipse(centre, 2, 2);
    p.setPen(QColor(50, 50, 60));
    p.setBrush(QColor(150, 155, 170));
    // Subtracting the hole leaves a real opening through which the transparent background shows,
    // instead of a disc painted in some colour.
    p.drawPath(gear.simplified().subtracted(hole));
}

struct Icon
{
    int index;
    Painter paint;
};

// The order of entries is free, since each carries its own index. An index must lie from 0 to
// ImageCount - 1, because it is used unchecked to address the pointer table.
const Icon icons[] = {
    {VelkaImageIndex::Calculate, paintCalculate},
    {VelkaImageIndex::ExportSpreadsheet, paintExportSpreadsheet},
    {VelkaImageIndex::PickPoint, paintPickPoint},
    {VelkaImageIndex::ZoomIn, paintZoomIn},
    {VelkaImageIndex::ZoomOut, paintZoomOut},
    {VelkaImageIndex::Pan, paintPan},
    {VelkaImageIndex::MeasureDistance, paintMeasureDistance},
    {VelkaImageIndex::MeasureArea, paintMeasureArea},
    {VelkaImageIndex::EditFigures, paintEditFigures},
    {VelkaImageIndex::DrawFigures, paintDrawFigures},
    {VelkaImageIndex::EditParts, paintEditParts},
    {VelkaImageIndex::DefaultMode, paintDefaultMode},
    {VelkaImageIndex::DataInput, paintDataInput},
    {VelkaImageIndex::Flash, paintFlash},
    {VelkaImageIndex::Dictionaries, paintDictionaries},
    {VelkaImageIndex::Commutation, paintCommutation},
    {VelkaImageIndex::EqualValues, paintEqualValues},
    {VelkaImageIndex::DifferentValues, paintDifferentValues},
    {VelkaImageIndex::NoMode, paintNoMode},
    {VelkaImageIndex::FlashConnected, paintFlashConnected},
    {VelkaImageIndex::FlashConnectedNoValves, paintFlashConnectedNoValves},
    {VelkaImageIndex::Setup, paintSetup},
};

// The list with its pixels; built on the first reference, freed with the last.
struct ImageList
{
    ImageList()
    {
        // Every slot starts as null, and slots without an entry in the icon table stay so; readers
        // of the list have to expect null pointers there.
        pointers.assign(ImageCount, nullptr);
        for (const Icon& icon : icons) {
            QImage image(IconSize, IconSize, QImage::Format_ARGB32);
            // A new QImage has undefined contents, so it must be cleared before painting.
            image.fill(Qt::transparent);
            {
                // The inner block ends the painter before the pixels are read, so that the drawing
                // is finished and the image is no longer in use.
                QPainter painter(&image);
                painter.setRenderHint(QPainter::Antialiasing);
                icon.paint(painter);
            }
            // The outer vector may reallocate as it grows, but that moves the inner vectors and
            // leaves their pixel buffers in place, so pointers taken earlier stay valid.
            auto& pixels = storage.emplace_back(IconSize * IconSize);
            for (int y = 0; y < IconSize; ++y) {
                // Copied by scan line, as the address of each row comes from QImage. A row is 16
                // pixels of 4 bytes, 64 bytes in all; row 3 starts at element 48. Each pixel holds
                // alpha, red, green and blue from the highest byte down, with colours not
                // premultiplied.
                std::memcpy(pixels.data() + y * IconSize, image.constScanLine(y), IconSize * sizeof(std::uint32_t));
            }
            pointers[icon.index] = pixels.data();
        }
        data.structSize = sizeof(VelkaImageListData);
        data.count = ImageCount;
        data.width = IconSize;
        data.height = IconSize;
        // Points into this object's own vector, so the vector must not be resized afterwards, and
        // a copy of the object would still refer to the original's table.
        data.images = pointers.data();
    }

    std::vector<std::vector<std::uint32_t>> storage;
    std::vector<const std::uint32_t*> pointers;
    VelkaImageListData data {};
};

// Maps a caller's id to an image index. Its position in the register is a separate number, which
// the functions below also use.
struct CustomImage
{
    std::u16string id;
    std::int32_t index;
};

// The mutex guards all the other members. The list exists exactly while the reference count is
// above zero. Custom images do not depend on it and remain after the last release.
struct Library
{
    std::mutex mutex;
    std::unique_ptr<ImageList> list;
    int references = 0;
    std::vector<CustomImage> customImages;
};

Library& library()
{
    // Created on the first call; C++ guarantees that simultaneous first calls still construct it
    // only once.
    static Library lib;
    return lib;
}

std::u16string idText(const char16_t* id)
{
    // A std::u16string cannot be built from a null pointer, so null becomes the empty id. Null and
    // an empty string therefore name the same entry.
    return id == nullptr ? std::u16string() : std::u16string(id);
}

} // namespace

VELKA_EXPORT VelkaImageListHandle GetVelkaImageListHandle()
{
    Library& lib = library();
    const std::lock_guard lock(lib.mutex);
    if (!lib.list) {
        lib.list = std::make_unique<ImageList>();
    }
    // Counted only after the list has been built: if construction throws, the count is unchanged
    // and the next call tries again.
    ++lib.references;
    // All holders get the same address, which lies inside the list and is valid until the release
    // that brings the count to zero.
    return &lib.list->data;
}

VELKA_EXPORT void ReleaseVelkaImageListHandle()
{
    Library& lib = library();
    const std::lock_guard lock(lib.mutex);
    // A release without a matching reference is ignored, so the count cannot go negative.
    if (lib.references == 0) {
        return;
    }
    if (--lib.references == 0) {
        lib.list.reset();
    }
}

// Not one of the seven: how many references the list has (tests).
VELKA_EXPORT std::int32_t GetVelkaImageListReferenceCount()
{
    Library& lib = library();
    const std::lock_guard lock(lib.mutex);
    return lib.references;
}

// Adds an id or gives a known one a new image index, and returns its position in the register, not
// the image index. Registering A with 7 and B with 9 returns 0 and 1; registering A again with 12
// returns 0 and the count stays 2. The image index is stored without a range check.
VELKA_EXPORT std::int32_t RegisterCustomImageIndex(const char16_t* id, std::int32_t imageIndex)
{
    Library& lib = library();
    const std::lock_guard lock(lib.mutex);
    const std::u16string key = idText(id);
    for (std::size_t i = 0; i < lib.customImages.size(); ++i) {
        if (lib.customImages[i].id == key) {
            lib.customImages[i].index = imageIndex;
            return std::int32_t(i);
        }
    }
    // Entries are only appended, never removed or reordered, so a position once returned keeps
    // meaning the same id.
    lib.customImages.push_back(CustomImage {key, imageIndex});
    return std::int32_t(lib.customImages.size() - 1);
}

VELKA_EXPORT std::int32_t GetVelkaCustomImageCount()
{
    Library& lib = library();
    const std::lock_guard lock(lib.mutex);
    return std::int32_t(lib.customImages.size());
}

VELKA_EXPORT const char16_t* GetVelkaCustomImageId(std::int32_t position)
{
    Library& lib = library();
    const std::lock_guard lock(lib.mutex);
    // The negative test has to come first: converted to the unsigned size type, -1 would become a
    // huge number.
    if (position < 0 || std::size_t(position) >= lib.customImages.size()) {
        return nullptr;
    }
    // The text remains the library's property; the caller must not free it.
    return lib.customImages[position].id.c_str();
}

VELKA_EXPORT std::int32_t GetVelkaCustomImageIndex(std::int32_t position)
{
    Library& lib = library();
    const std::lock_guard lock(lib.mutex);
    if (position < 0 || std::size_t(position) >= lib.customImages.size()) {
        return -1;
    }
    return lib.customImages[position].index;
}

// Searches by id and returns the image index stored for it, unlike registration, which returns a
// position. The comparison is exact, so letter case matters; an unknown id gives -1.
VELKA_EXPORT std::int32_t FindVelkaCustomImage(const char16_t* id)
{
    Library& lib = library();
    const std::lock_guard lock(lib.mutex);
    const std::u16string key = idText(id);
    for (const CustomImage& image : lib.customImages) {
        if (image.id == key) {
            return image.index;
        }
    }
    return -1;
}
