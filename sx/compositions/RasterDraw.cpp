/*
 * Draws a tiled, multi-level raster through a QPainter into any parallelogram given by three
 * corner points. The public entry points turn rectangles into corner points and end in
 * DrawRasterToGraphics, which measures how far the picture is shrunk, picks a level to match and
 * hands it to DrawRegion. There a context shared by the whole drawing is filled with the colour
 * and gamma tables, and the cells that meet the source rectangle are acquired, turned into a
 * QImage and drawn one by one. Source rectangles arrive in raster pixels and are divided by the
 * level's Scale before cells are looked up.
 */
#include "sx/compositions/RasterDraw.h"

#include "sx/compositions/Rasters.h"

#include <QPainter>
#include <QTransform>

#include <array>
#include <cmath>

namespace {

double distance(const QPointF& a, const QPointF& b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

QPointF lerp(const QPointF& a, const QPointF& b, double t)
{
    return a + (b - a) * t;
}

// What a level's cells need to become a picture: the colour table of indexed
// levels (made once a drawing), and a scratch image for the types Qt has no
// format for (4-bit, 1555), reused from cell to cell.
struct TDrawContext
{
    const TRaster& raster;
    const TRasterLayer& layer;
    QList<QRgb> colours;
    QImage scratch;
    // Filled by DrawRegion before the first cell is drawn; cellImage reads it only when the
    // raster's gamma applies.
    std::array<std::uint8_t, 256> gamma {};
};

// Wraps the cell's pixels in the QImage format that fits the pixel type, then applies colour key
// and gamma if the raster asks for them. The QImage constructors that take bits work on the cell's
// own buffer, so the result must not outlive that buffer. A pixel type with no case gives a null
// image, which drawCell skips.
QImage cellImage(TDrawContext& context, const TRasterCell& cell)
{
    const TRasterLayer& layer = context.layer;
    const uchar* bits = cell.Buffer();
    const int width = layer.CellWidth;
    const int height = layer.CellHeight;
    QImage image;
    switch (layer.PixelType) {
    case 0:
    case 3:
        image = QImage(bits, width, height, layer.Stride, QImage::Format_Mono);
        image.setColorTable(context.colours);
        break;
    case 2:
    case 5:
        image = QImage(bits, width, height, layer.Stride, QImage::Format_Indexed8);
        image.setColorTable(context.colours);
        break;
    case 1:
    case 4:
        // Unpacked into bytes: Qt draws no 4-bit pictures.
        if (context.scratch.format() != QImage::Format_Indexed8 || context.scratch.size() != QSize(width, height)) {
            context.scratch = QImage(width, height, QImage::Format_Indexed8);
        }
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* row = bits + std::size_t(y) * layer.Stride;
            uchar* target = context.scratch.scanLine(y);
            for (int x = 0; x < width; ++x) {
                // The left pixel of each pair sits in the high half of the byte: 0x3A gives index
                // 3, then index 10.
                target[x] = (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
            }
        }
        context.scratch.setColorTable(context.colours);
        image = context.scratch;
        break;
    case 6:
        if (context.scratch.format() != QImage::Format_ARGB32 || context.scratch.size() != QSize(width, height)) {
            context.scratch = QImage(width, height, QImage::Format_ARGB32);
        }
        for (int y = 0; y < height; ++y) {
            RasterPixelsToArgb(6, layer.EffectivePalette(), bits + std::size_t(y) * layer.Stride, 0, width,
                reinterpret_cast<std::uint32_t*>(context.scratch.scanLine(y)));
        }
        image = context.scratch;
        break;
    case 7:
        image = QImage(bits, width, height, layer.Stride, QImage::Format_RGB555);
        break;
    case 8:
        image = QImage(bits, width, height, layer.Stride, QImage::Format_RGB16);
        break;
    case 9:
        image = QImage(bits, width, height, layer.Stride, QImage::Format_BGR888);
        break;
    case 10:
        image = QImage(bits, width, height, layer.Stride, QImage::Format_RGB32);
        break;
    case 11:
        image = QImage(bits, width, height, layer.Stride, QImage::Format_ARGB32);
        break;
    default:
        return QImage();
    }
    const TRaster& raster = context.raster;
    const bool keyed = raster.Transparent && raster.TransparentColor >= 0;
    const bool corrected = raster.Gamma != 1.0 && raster.Gamma > 0;
    if (!keyed && !corrected) {
        return image;
    }
    // Colour key and gamma work on a copy: the cell keeps its pixels.
    QImage adjusted = image.convertToFormat(QImage::Format_ARGB32);
    // TransparentColor holds red in its low byte while QRgb holds blue there, so the outer bytes
    // change places: 0x112233 becomes 0xFF332211. The alpha of 0xFF means that only fully opaque
    // pixels can match the key.
    const std::uint32_t key = 0xFF000000u | std::uint32_t(raster.TransparentColor & 0xFF) << 16
        | std::uint32_t(raster.TransparentColor & 0xFF00) | std::uint32_t(raster.TransparentColor >> 16 & 0xFF);
    for (int y = 0; y < adjusted.height(); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(adjusted.scanLine(y));
        for (int x = 0; x < adjusted.width(); ++x) {
            std::uint32_t c = row[x];
            // The key is compared with the stored colour, before gamma changes it; after
            // correction the pixel might no longer match.
            if (keyed && c == key) {
                row[x] = 0;
                continue;
            }
            if (corrected) {
                c = (c & 0xFF000000u) | std::uint32_t(context.gamma[c >> 16 & 0xFF]) << 16
                    | std::uint32_t(context.gamma[c >> 8 & 0xFF]) << 8 | context.gamma[c & 0xFF];
                row[x] = c;
            }
        }
    }
    return adjusted;
}

// Draws the part Source (level pixels) of the cell into the points.
void drawCell(TDrawContext& context, const TRasterCell& cell, QPainter& painter, const TRasterDestPoints& points,
    const QRectF& source)
{
    // Acquire is not const, hence the cast. It has to come first, since the checks below judge the
    // state and buffer it leaves behind.
    const_cast<TRasterCell&>(cell).Acquire();
    if (cell.State == rcsDamaged || !cell.Buffer()) {
        return;
    }
    const QImage image = cellImage(context, cell);
    if (image.isNull()) {
        return;
    }
    // From level pixels to pixels of the cell's own image. When the cell is narrower or lower than
    // the level's cell size, the rest of the image stays undrawn.
    const QRectF part(source.x() - cell.X, source.y() - cell.Y, source.width(), source.height());
    // The step in the destination for one pixel to the right (u) and one pixel down (v). With p0
    // (10, 20), p1 (138, 20) and a part 256 wide, u is (0.5, 0).
    const QPointF u = (points.p1 - points.p0) / part.width();
    const QPointF v = (points.p2 - points.p0) / part.height();
    // The offset is chosen so that the part's top left corner lands exactly on p0, whatever the
    // slant of u and v.
    const QTransform transform(u.x(), u.y(), v.x(), v.y(), points.p0.x() - u.x() * part.x() - v.x() * part.y(),
        points.p0.y() - u.y() * part.x() - v.y() * part.y());
    painter.save();
    // Combined with the painter's transform rather than replacing it, so the points stay in the
    // caller's coordinates.
    painter.setTransform(transform, true);
    painter.drawImage(part, image, part);
    painter.restore();
}

// Walks the cells that may meet the source and returns how many were handed to drawCell. Damaged
// cells and those without an image count too, as drawCell reports nothing back.
int drawRegion(
    TDrawContext& context, QPainter& painter, const TRasterDestPoints& points, const QRectF* clip, const QRectF& source)
{
    const TRasterLayer& layer = context.layer;
    const double s = layer.Scale;
    const QRectF r(source.x() / s, source.y() / s, source.width() / s, source.height() / s);
    if (r.width() <= 0 || r.height() <= 0) {
        return 0;
    }
    const int cw = layer.CellWidth;
    const int ch = layer.CellHeight;
    const auto x0 = std::int64_t(std::floor(r.x()));
    const auto y0 = std::int64_t(std::floor(r.y()));
    const auto x1 = std::int64_t(std::ceil(r.x() + r.width()));
    const auto y1 = std::int64_t(std::ceil(r.y() + r.height()));
    // A source outside the raster ends up on an edge cell, which the overlap test then rejects.
    // std::clamp needs a high bound of 0 or more, so the level must have at least one column and
    // one row.
    const auto clampTo = [](std::int64_t v, int high) { return int(std::clamp<std::int64_t>(v, 0, high)); };
    const int c0 = clampTo(x0 / cw, layer.CellColumns - 1);
    // May reach one column too far: with cells 256 wide and a source ending at 256 this gives
    // column 1. That cell starts at 256, so the strict comparison below drops it.
    const int c1 = clampTo((x1 + cw - 1) / cw, layer.CellColumns - 1);
    const int r0 = clampTo(y0 / ch, layer.CellRows - 1);
    const int r1 = clampTo((y1 + ch - 1) / ch, layer.CellRows - 1);
    int drawn = 0;
    for (int row = r0; row <= r1; ++row) {
        for (int column = c0; column <= c1; ++column) {
            const TRasterCell& cell = *layer.Cells(column, row);
            const double cx = cell.X;
            const double cy = cell.Y;
            // The cell must reach into the rectangle from both sides.
            if (!(r.x() + r.width() > cx && r.y() + r.height() > cy && cx + cell.Width > r.x()
                    && cy + cell.Height > r.y())) {
                continue;
            }
            // The cell's edges as fractions of the source rectangle. A cell that sticks out of it
            // gets values below 0 or above 1, and SubParallelogram extends the destination in
            // proportion, so neighbouring cells still meet.
            const double fl = (cx - r.x()) / r.width();
            const double ft = (cy - r.y()) / r.height();
            const double fr = (cx + cell.Width - r.x()) / r.width();
            const double fb = (cy + cell.Height - r.y()) / r.height();
            const TRasterDestPoints cellPoints = SubParallelogram(points, fl, ft, fr, fb);
            // The clip only saves work by leaving out whole cells; it does not trim the ones that
            // are drawn.
            if (clip) {
                const QRectF bounds = ParallelogramBounds(cellPoints);
                if (!(bounds.right() > clip->left() && bounds.left() < clip->right() && bounds.bottom() > clip->top()
                        && bounds.top() < clip->bottom())) {
                    continue;
                }
            }
            drawCell(context, cell, painter, cellPoints, QRectF(cx, cy, cell.Width, cell.Height));
            ++drawn;
        }
    }
    return drawn;
}

} // namespace

QRectF MakeRectF(double x, double y, double width, double height)
{
    return QRectF(x, y, width, height);
}

TRasterDestPoints MakeDestPointsF(double x0, double y0, double x1, double y1, double x2, double y2)
{
    // The order is top left, top right, bottom left, and the rest of the code relies on it: p0 to
    // p1 is the picture's width, p0 to p2 its height.
    return {QPointF(x0, y0), QPointF(x1, y1), QPointF(x2, y2)};
}

TRasterDestPoints RectToDestPoints(const QRect& rect)
{
    // Right and Bottom as Windows has them: one past the last pixel.
    return MakeDestPointsF(
        rect.left(), rect.top(), rect.left() + rect.width(), rect.top(), rect.left(), rect.top() + rect.height());
}

TRasterDestPoints RectFToDestPoints(const QRectF& rect)
{
    // Unlike QRect, QRectF has right() and bottom() at left plus width and top plus height, so
    // they serve as they are.
    return MakeDestPointsF(rect.left(), rect.top(), rect.right(), rect.top(), rect.left(), rect.bottom());
}

QRectF RectToRectF(const QRect& rect)
{
    return QRectF(rect.left(), rect.top(), rect.width(), rect.height());
}

QRectF ParallelogramBounds(const TRasterDestPoints& points)
{
    const QPointF corners[] = {points.p0, points.p1, points.p2, points.p3()};
    double left = corners[0].x();
    double right = left;
    double top = corners[0].y();
    double bottom = top;
    for (const QPointF& p : corners) {
        left = std::min(left, p.x());
        right = std::max(right, p.x());
        top = std::min(top, p.y());
        bottom = std::max(bottom, p.y());
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

// Places each corner by interpolating along the top and bottom edges, then between them. For (0,
// 0), (100, 0), (0, 50) with p3 at (100, 50), the fractions 0.25, 0, 0.5, 1 give (25, 0), (50, 0),
// (25, 50).
TRasterDestPoints SubParallelogram(
    const TRasterDestPoints& points, double left, double top, double right, double bottom)
{
    const QPointF p3 = points.p3();
    const auto q = [&](double u, double v) { return lerp(lerp(points.p0, points.p1, u), lerp(points.p2, p3, u), v); };
    return {q(left, top), q(right, top), q(left, bottom)};
}

// Source pixels per destination unit, taken as the largest ratio over both sides and both
// diagonals. A 400 x 200 source drawn into a 100 x 100 square gives 4 across, 2 down and about
// 3.16 on the diagonals, so 4. The diagonals matter for slanted shapes, where one can be short
// though the sides are long. A side or diagonal of no length gives 0, which DrawRasterToGraphics
// takes as nothing to draw.
double RasterDrawRatio(const TRasterDestPoints& points, const QRectF& source)
{
    const double w = source.width();
    const double h = source.height();
    const double d = std::hypot(w, h);
    const double a = distance(points.p0, points.p1);
    const double b = distance(points.p0, points.p2);
    const double c = distance(points.p1, points.p2);
    const double e = distance(points.p0, points.p3());
    if (a == 0 || b == 0 || c == 0 || e == 0) {
        return 0;
    }
    return std::max({w / a, h / b, d / c, d / e});
}

int ChooseRasterLevel(const TRaster& raster, double ratio)
{
    const TRasterLayer* display = raster.DisplayLayer();
    if (!display) {
        return -1;
    }
    // Searches from the highest index down and takes the first level whose Scale does not exceed
    // the ratio. With scales 1, 2, 4, 8 and a ratio of 5 that is the level of scale 4. The display
    // layer is the lower limit and is returned even if its own Scale is larger.
    for (int i = raster.LayerCount() - 1; i > display->Index; --i) {
        if (raster.Layers(i)->Scale <= ratio) {
            return i;
        }
    }
    return display->Index;
}

int DrawRegion(const TRasterLayer& layer, QPainter& painter, const TRasterDestPoints& points, const QRectF* clip,
    const QRectF& source)
{
    TDrawContext context {*layer.Raster, layer, {}, {}, {}};
    for (const std::uint32_t entry : layer.EffectivePalette().entries) {
        context.colours.push_back(QRgb(entry));
    }
    const double gamma = layer.Raster->Gamma;
    for (int i = 0; i < 256; ++i) {
        // Raises the value to 1/gamma: at gamma 2 an input of 64 becomes 128, while 0 and 255 stay
        // put. A gamma of 0 or less gives a table that changes nothing.
        context.gamma[std::size_t(i)]
            = std::uint8_t(std::lround(255.0 * std::pow(i / 255.0, gamma > 0 ? 1.0 / gamma : 1.0)));
    }
    return drawRegion(context, painter, points, clip, source);
}

void DrawRasterToGraphics(
    const TRaster& raster, QPainter& painter, const TRasterDestPoints& points, const QRectF* clip, const QRectF& source)
{
    try {
        if (raster.Empty()) {
            return;
        }
        const double ratio = RasterDrawRatio(points, source);
        // Besides the 0 of a collapsed destination, this stops enlargements of 10000 times and
        // more.
        if (ratio <= 0.0001) {
            return;
        }
        const int level = ChooseRasterLevel(raster, ratio);
        const TRasterLayer& layer = *raster.Layers(level);
        if (layer.PixelType > RasterMaxDrawablePixelType) {
            return;
        }
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform, raster.Smoothing);
        DrawRegion(layer, painter, points, clip, source);
        painter.restore();
    } catch (...) {
        // Drawing shows what it could; a failed cell is already marked damaged.
    }
}

void DrawRasterToDC(
    const TRaster& raster, QPainter& painter, const TRasterDestPoints& points, const QRectF* clip, const QRectF& source)
{
    if (!clip && painter.hasClipping()) {
        // clipBoundingRect answers in the painter's logical coordinates, the same as the points,
        // so it can be compared with the cells' bounds directly.
        const QRectF box = painter.clipBoundingRect();
        DrawRasterToGraphics(raster, painter, points, &box, source);
        return;
    }
    DrawRasterToGraphics(raster, painter, points, clip, source);
}

void StretchDrawTo(const TRaster& raster, QPainter& painter, const QRect& dest, const QRectF* clip, const QRect& source)
{
    DrawRasterToDC(raster, painter, RectToDestPoints(dest), clip, RectToRectF(source));
}

void DrawRaster(const TRaster& raster, QPainter& painter, const QRect& dest)
{
    // No clip is given, so DrawRasterToDC uses the painter's own if it has one.
    StretchDrawTo(raster, painter, dest, nullptr, QRect(0, 0, raster.Width(), raster.Height()));
}
