#pragma once

// Drawing a TRaster: any source rectangle of the full-resolution image into
// any parallelogram of a painter, so rotated and skewed placements work. The
// level is chosen so that a destination pixel takes about as many source
// pixels as the level's scale, and only the cells that meet the source
// rectangle (and the clip) are acquired: a close-up of a huge raster loads a
// handful of cells, a whole view only its small levels.
//
// Destination points P0, P1, P2 are where the source rectangle's top-left,
// top-right and bottom-left corners land; the fourth is P1 + P2 - P0.
// Drawing never raises: degenerate points or a failed cell draw less.

#include <QObject>
#include <QPointF>
#include <QRectF>

#include <memory>
#include <vector>

class QPainter;
class QRect;
class TRaster;
class TRasterCell;
class TRasterLayer;

struct TRasterDestPoints
{
    QPointF p0;
    QPointF p1;
    QPointF p2;
    QPointF p3() const { return p1 + p2 - p0; }
};

QRectF MakeRectF(double x, double y, double width, double height);
TRasterDestPoints MakeDestPointsF(double x0, double y0, double x1, double y1, double x2, double y2);
TRasterDestPoints RectToDestPoints(const QRect& rect);
TRasterDestPoints RectFToDestPoints(const QRectF& rect);
QRectF RectToRectF(const QRect& rect);
// From the least to the greatest X and Y of the four corners.
QRectF ParallelogramBounds(const TRasterDestPoints& points);
// The part of the parallelogram between the fractions Left..Right and
// Top..Bottom of its sides.
TRasterDestPoints SubParallelogram(
    const TRasterDestPoints& points, double left, double top, double right, double bottom);

// Source pixels per destination pixel in the least favourable direction; 0
// when two corners coincide.
double RasterDrawRatio(const TRasterDestPoints& points, const QRectF& source);
// The level a ratio draws from: the smallest whose scale is not above it,
// the display layer when none is.
int ChooseRasterLevel(const TRaster& raster, double ratio);

// The whole algorithm: level choice, interpolation, colour key and gamma.
// Clip in device pixels, or null for none.
void DrawRasterToGraphics(const TRaster& raster, QPainter& painter, const TRasterDestPoints& points, const QRectF* clip,
    const QRectF& source);
// DrawRasterToGraphics clipped to the painter's clip when it has one.
void DrawRasterToDC(const TRaster& raster, QPainter& painter, const TRasterDestPoints& points, const QRectF* clip,
    const QRectF& source);
// A rectangle of the image into a rectangle of the painter.
void StretchDrawTo(
    const TRaster& raster, QPainter& painter, const QRect& dest, const QRectF* clip, const QRect& source);
// The whole image into the rectangle (TRaster's Draw).
void DrawRaster(const TRaster& raster, QPainter& painter, const QRect& dest);

// Draws the cells of one level meeting the source rectangle (full-resolution
// pixels) into the points. Returns the number of cells drawn.
int DrawRegion(const TRasterLayer& layer, QPainter& painter, const TRasterDestPoints& points, const QRectF* clip,
    const QRectF& source);

// The object each raster keeps for filling the display level of data rasters.
class TRasterGridRenderer
{
public:
    explicit TRasterGridRenderer(TRaster* raster)
        : m_raster(raster)
    {
    }
    TRaster* Raster() const { return m_raster; }
    std::vector<std::unique_ptr<QObject>>& Objects() { return m_objects; }

private:
    TRaster* m_raster;
    std::vector<std::unique_ptr<QObject>> m_objects;
};
