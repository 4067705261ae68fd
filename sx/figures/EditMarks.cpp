/*
 * Paints the editing aids of a figure: either a dashed frame with handles around its bounds, or a
 * symbol at each adjust point worth showing. DrawFigureEditMarks chooses between the two. For
 * points it first has PlanEditMarks convert them to device pixels, thin out crowded ones and pick
 * a style, without touching the painter; it then draws each planned mark as circles stacked from
 * largest to smallest.
 */
#include "sx/figures/EditMarks.h"

#include "sx/geometry/Coords.h"

#include <QPainter>

#include <cstdlib>

namespace {

QColor fromTColor(std::uint32_t color)
{
    // A TColor is $00BBGGRR.
    return QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF));
}

void circle(QPainter& painter, const TPoint& centre, double step, const QColor& fill, const QColor& outline)
{
    // Each step adds one pixel to the radius: step 0 gives a diameter of 6, step 3 gives 12 and
    // step -0.5 gives 5.
    const double diameter = 6 + 2 * step;
    painter.setPen(QPen(outline, 1));
    painter.setBrush(fill);
    painter.drawEllipse(QRectF(centre.X - diameter / 2, centre.Y - diameter / 2, diameter, diameter));
}

void drawFrame(QPainter& painter, TCoordinateTransformator& transformator, const TFlatRect& bounds, bool noHandles)
{
    TRect device;
    transformator.FlatRectToDevice(bounds, device);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    QPen dashed(Qt::black, 1);
    dashed.setDashPattern({3, 3});
    painter.setPen(dashed);
    painter.setBrush(Qt::NoBrush);
    // The frame stands two pixels outside the bounds on each side: for Left 10 and Right 50 it
    // starts at 8 and is 44 wide, ending at 52.
    painter.drawRect(device.Left - 2, device.Top - 2, device.Right - device.Left + 4, device.Bottom - device.Top + 4);
    // Ends the dashed pen and the switched-off antialiasing, so the handles are drawn with the
    // caller's render hints.
    painter.restore();
    if (noHandles) {
        return;
    }
    painter.setPen(QPen(Qt::black, 1));
    for (int kind = 0; kind < 12; ++kind) {
        // Handles are placed from the bounds themselves, not from the widened frame.
        const TPoint handle = HandlePoint(device, kind);
        const QRectF square(handle.X - 3, handle.Y - 3, 6, 6);
        if (kind < 8) {
            // These constants are in Qt's ARGB order, unlike the TColor values elsewhere: this is
            // green, and 0xFFFF0000 below is red.
            painter.setBrush(QColor(0xFF00FF00u));
            painter.drawRect(square);
        } else {
            painter.setBrush(QColor(0xFFFF0000u));
            painter.drawEllipse(square);
        }
    }
}

} // namespace

QColor EditMarkKindColor(int kind)
{
    switch (kind) {
    case 0:
        return fromTColor(0x80FF80);
    case 2:
        // Red is the low byte, so this is red 255, green 128, blue 128: a light red.
        return fromTColor(0x8080FF);
    case 3:
        return fromTColor(0xFFFF80);
    default:
        return fromTColor(0xFFFFFF);
    }
}

QColor EditMarkSelectionColor()
{
    // Red 255, green 255, blue 0: yellow.
    return fromTColor(0x0000FFFF);
}

QList<TEditMark> PlanEditMarks(
    TCoordinateTransformator& transformator, const TAdjustPointDynArray& points, const QList<bool>* selection)
{
    const TRect paint = transformator.GetPaintRect();
    // The margin of four pixels keeps marks whose centre lies just outside the painted area but
    // whose circle reaches into it.
    const TRect area {paint.Left - 4, paint.Top - 4, paint.Right + 4, paint.Bottom + 4};
    // A selection of another length is ignored as a whole, which keeps the indexing by point below
    // in range.
    const bool useSelection = selection && selection->size() == points.size();
    QList<TEditMark> marks;
    bool skipState = false;
    TPoint last {0, 0};
    bool haveLast = false;
    for (qsizetype i = 0; i < points.size(); ++i) {
        const TAdjustPoint& point = points[i];
        // Such points leave the crowding state untouched, as if they were not in the list.
        if (point.Kind == 5) {
            continue;
        }
        const TPoint device = transformator.ModelPointToDevice({point.X, point.Y});
        if (device.X < area.Left || device.X > area.Right || device.Y < area.Top || device.Y > area.Bottom) {
            skipState = false;
            continue;
        }
        // Symbols that would cover each other show once; part ends always show.
        const bool crowded = haveLast && std::abs(device.X - last.X) <= 3 && std::abs(device.Y - last.Y) <= 3;
        // A kind 4 point that follows a dropped kind 0 point goes with it, however far away it is.
        // With a mark at (100, 100), a kind 0 point at (101, 100) is dropped and so is a kind 4
        // point at (120, 100); that second drop resets skipState, so a further kind 4 point at
        // (140, 100) shows.
        if (point.Kind != 2 && i != 0 && ((point.Kind == 4 && skipState) || crowded)) {
            skipState = point.Kind == 0;
            continue;
        }
        TEditMarkStyle style = emsPlain;
        // Selection wins over Flags, so a selected point never appears heavy.
        if (useSelection && (*selection)[i]) {
            style = emsSelected;
        } else if (point.Flags) {
            style = emsHeavy;
        }
        // The index refers to the full points array, so it stays usable although some points were
        // left out.
        marks.append({int(i), device, point.Kind, style});
        last = device;
        haveLast = true;
        skipState = false;
    }
    return marks;
}

void DrawFigureEditMarks(QPainter* canvas, TCoordinateTransformator& layerTransformator, bool frameMode,
    const TAdjustPointDynArray* adjustPoints, const QList<bool>* selection, const TFlatRect* bounds, bool noHandles)
{
    if (!canvas) {
        return;
    }
    canvas->save();
    canvas->setRenderHint(QPainter::Antialiasing, true);
    // Frame mode without usable bounds falls back to the point marks.
    if (frameMode && bounds && !IsDoubleRectEmpty(*bounds)) {
        drawFrame(*canvas, layerTransformator, *bounds, noHandles);
    } else if (adjustPoints) {
        try {
            // The whole plan is made before the first circle is drawn, so a failing conversion
            // leaves no marks at all instead of some of them.
            for (const TEditMark& mark : PlanEditMarks(layerTransformator, *adjustPoints, selection)) {
                const QColor kindColor = EditMarkKindColor(mark.Kind);
                switch (mark.Style) {
                case emsSelected:
                    // Diameters of 12, 10 and 5: a white halo, a yellow ring and a core in the
                    // kind's colour. The order matters, as each circle covers the middle of the
                    // one before.
                    circle(*canvas, mark.Device, 3, Qt::white, Qt::white);
                    circle(*canvas, mark.Device, 2, EditMarkSelectionColor(), Qt::black);
                    circle(*canvas, mark.Device, -0.5, kindColor, Qt::black);
                    break;
                case emsHeavy:
                    circle(*canvas, mark.Device, 2, Qt::white, Qt::white);
                    circle(*canvas, mark.Device, 1, Qt::black, Qt::black);
                    circle(*canvas, mark.Device, 0, kindColor, Qt::black);
                    break;
                case emsPlain:
                    circle(*canvas, mark.Device, 1, Qt::white, Qt::white);
                    circle(*canvas, mark.Device, 0, kindColor, Qt::black);
                    break;
                }
                if (mark.Kind == 4) {
                    canvas->save();
                    // Without antialiasing the small plus sign, reaching one pixel each way from
                    // the centre, stays sharp.
                    canvas->setRenderHint(QPainter::Antialiasing, false);
                    canvas->setPen(QPen(Qt::black, 1));
                    canvas->drawLine(mark.Device.X - 1, mark.Device.Y, mark.Device.X + 1, mark.Device.Y);
                    canvas->drawLine(mark.Device.X, mark.Device.Y - 1, mark.Device.X, mark.Device.Y + 1);
                    canvas->restore();
                }
            }
        } catch (...) {
            // A mark that cannot be placed must not break the view's painting.
        }
    }
    canvas->restore();
}
