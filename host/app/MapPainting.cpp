#include "host/app/MapPainting.h"

#include "host/app/LabelPlacer.h"
#include "host/core/Layers.h"
#include "host/core/Map.h"

#include <QFontMetricsF>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstring>

static_assert(MapLayer::PumpKind == 98);

namespace {

const QColor selectionColor(0, 170, 255);
const QColor pipeColor(176, 32, 32);
const QColor pumpColor(120, 40, 160);
const QColor outlineColor(150, 150, 150);

const QColor labelColor(20, 20, 90);
const QColor staleLabelColor(150, 150, 150);
// The white behind a label's text: the map shows through it only faintly.
const QColor haloColor(255, 255, 255, 235);
constexpr double haloRadius = 3;

// The order in which captions get their places: by their owner's kind.
int labelPriority(std::int32_t ownerKind)
{
    switch (ownerKind) {
    case 152:
        return 0;
    case 127:
    case 151:
        return 1;
    case 153:
        return 2;
    case 98:
        return 3;
    case 36:
        return 4;
    default:
        return 5;
    }
}

} // namespace

bool MapPainting::isValveKind(std::int32_t kind)
{
    return (kind >= 55 && kind <= 78 && kind != 63 && kind != 70) || kind == 139 || kind == 140 || kind == 149;
}

bool MapPainting::isConsumerKind(std::int32_t kind)
{
    return kind == 127 || kind == 151;
}

bool MapPainting::isNetworkLineKind(std::int32_t kind)
{
    return kind == 36 || kind == 98;
}

void MapPainting::collectShown(const MapLayer& layer, QList<const MapLayer*>& shown)
{
    for (const ComPtr<MapLayer>& child : layer.children()) {
        if (!child->isVisible()) {
            continue;
        }
        if (child->isGroup()) {
            collectShown(*child, shown);
        } else {
            shown.append(child.get());
        }
    }
}

MapPainting::MapPainting(const Map& map, const QPointF& origin, double pixelsPerUnit, const QRectF& deviceArea)
    : m_map(map)
    , m_store(map.store())
    , m_origin(origin)
    , m_scale(pixelsPerUnit > 0 ? pixelsPerUnit : 1)
    , m_deviceArea(deviceArea)
    , m_stateName(map.store().findName(QStringLiteral("_State")))
{
}

QRectF MapPainting::modelArea(double marginPixels) const
{
    const QRectF device = m_deviceArea.adjusted(-marginPixels, -marginPixels, marginPixels, marginPixels);
    const QPointF a(m_origin.x() + device.left() / m_scale, m_origin.y() - device.top() / m_scale);
    const QPointF b(m_origin.x() + device.right() / m_scale, m_origin.y() - device.bottom() / m_scale);
    return QRectF(a, b).normalized();
}

void MapPainting::toDevice(PointSpan points, QPolygonF& line) const
{
    line.clear();
    line.reserve(points.size());
    for (const QPointF& point : points) {
        line.append(toDevice(point));
    }
}

namespace {

// Follows a polyline vertex by vertex and gives the vertices that keep it
// within a tolerance: vertices are passed over while each since the last one
// kept lies within the tolerance of one straight segment from it, shorter
// than longest. The directions from the last vertex kept that pass that near
// every vertex since narrow to a wedge; a vertex beyond the wedge, turned
// back towards the last one kept, or as far as longest from it ends the
// segment at the vertex before it. Vertices longest apart are all kept.
class StraightRuns
{
public:
    StraightRuns(double tolerance, double longest, const QPointF& first)
        : m_tolerance(tolerance)
        , m_longest(longest)
        , m_anchor(first)
    {
    }
    // Takes the next vertex; true, with kept, where the vertex before it ends a segment.
    bool next(const QPointF& vertex, QPointF& kept)
    {
        if (extend(vertex)) {
            return false;
        }
        kept = m_end;
        m_anchor = m_end;
        m_hasEnd = false;
        extend(vertex);
        return true;
    }
    // The end of the segment still open; false for none.
    bool open(QPointF& end) const
    {
        end = m_end;
        return m_hasEnd;
    }

private:
    static double cross(const QPointF& a, const QPointF& b) { return a.x() * b.y() - a.y() * b.x(); }

    bool extend(const QPointF& vertex)
    {
        const QPointF d = vertex - m_anchor;
        const double length = std::hypot(d.x(), d.y());
        // Within the tolerance of the anchor, and so of any segment from it.
        if (length < m_tolerance) {
            return true;
        }
        // The directions from the anchor passing within the tolerance of the vertex.
        const QPointF along = d / length;
        const double sine = m_tolerance / length;
        const double cosine = std::sqrt(1 - sine * sine);
        const QPointF low(along.x() * cosine + along.y() * sine, along.y() * cosine - along.x() * sine);
        const QPointF high(along.x() * cosine - along.y() * sine, along.y() * cosine + along.x() * sine);
        if (!m_hasEnd) {
            m_low = low;
            m_high = high;
        } else if (m_farthest >= m_longest || length >= m_longest || cross(m_low, along) < 0 || cross(along, m_high) < 0
            || length < m_farthest - m_tolerance) {
            return false;
        } else {
            if (cross(m_low, low) > 0) {
                m_low = low;
            }
            if (cross(high, m_high) > 0) {
                m_high = high;
            }
        }
        m_farthest = m_hasEnd ? std::max(m_farthest, length) : length;
        m_end = vertex;
        m_hasEnd = true;
        return true;
    }

    double m_tolerance;
    double m_longest;
    QPointF m_anchor;
    QPointF m_end;
    bool m_hasEnd = false;
    double m_farthest = 0;
    QPointF m_low;
    QPointF m_high;
};

} // namespace

void MapPainting::strokePolyline(QPainter& painter, PointSpan points) const
{
    if (points.size() <= LongLineVertices) {
        toDevice(points, m_line);
        painter.drawPolyline(m_line);
        return;
    }
    // The stretches share their ends: with round caps and joins a polyline
    // strokes as the union of its segments, each with a disc at either end.
    const QTransform& transform = painter.combinedTransform();
    const double devicePixels = std::sqrt(std::abs(transform.determinant()));
    const double pixel = 1 / (devicePixels > 0 && std::isfinite(devicePixels) ? devicePixels : 1);
    const double reach = std::max(painter.pen().widthF(), 1.0) / 2 + 2;
    const QRectF area = m_deviceArea.adjusted(-reach, -reach, reach, reach);
    // Which sides of the area a point lies beyond: a segment with both ends
    // beyond one side inks nothing in it.
    const auto beyond = [&area](const QPointF& p) {
        return (p.x() < area.left() ? 1 : 0) | (p.x() > area.right() ? 2 : 0) | (p.y() < area.top() ? 4 : 0)
            | (p.y() > area.bottom() ? 8 : 0);
    };
    QPolygonF& stretch = m_line;
    stretch.clear();
    stretch.reserve(LongLineVertices);
    const auto flush = [&painter, &stretch] {
        if (stretch.size() > 1) {
            painter.drawPolyline(stretch);
        }
        const QPointF end = stretch.last();
        stretch.clear();
        stretch.append(end);
    };
    QPointF last = toDevice(points.first());
    int lastBeyond = beyond(last);
    stretch.append(last);
    const auto keep = [&](const QPointF& p) {
        const int pBeyond = beyond(p);
        if ((lastBeyond & pBeyond) != 0) {
            flush();
            stretch.last() = p;
        } else {
            stretch.append(p);
            if (stretch.size() == LongLineVertices) {
                flush();
            }
        }
        last = p;
        lastBeyond = pBeyond;
    };
    // Segments of a pixel at most: where the vertices lie apart, every one is drawn.
    StraightRuns runs(LongLineTolerance * pixel, pixel, last);
    const qsizetype count = points.size();
    QPointF kept;
    for (qsizetype i = 1; i < count; ++i) {
        if (runs.next(toDevice(points.at(i)), kept)) {
            keep(kept);
        }
    }
    if (runs.open(kept)) {
        keep(kept);
    }
    // The line ends where it ends, however near the vertex before.
    if (const QPointF end = toDevice(points.last()); end != last) {
        keep(end);
    }
    flush();
}

bool MapPainting::isLineRow(FeatureStore::Row row) const
{
    return m_store.shape(row) == FeatureShape::Line && !m_store.isCaption(row);
}

void MapPainting::drawFeatures(QPainter& painter, const MapLayer& layer) const
{
    const std::vector<FeatureStore::Row> rows = layer.rowsIn(drawnArea());
    for (const FeatureStore::Row row : rows) {
        drawHighlight(painter, row);
    }
    const MapPainting features = withoutSelection();
    for (const FeatureStore::Row row : rows) {
        if (isLineRow(row)) {
            features.drawLine(painter, row);
        }
    }
    for (const FeatureStore::Row row : rows) {
        features.drawSymbol(painter, row);
    }
}

MapPainting MapPainting::withoutSelection() const
{
    MapPainting features(*this);
    features.setShowsSelection(false);
    return features;
}

void MapPainting::drawHighlight(QPainter& painter, FeatureStore::Row row) const
{
    if (!isShownSelected(row) || m_store.isCaption(row)) {
        return;
    }
    if (isLineRow(row)) {
        painter.setPen(QPen(selectionColor, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        strokePolyline(painter, m_store.points(row));
        if (m_store.kind(row) == MapLayer::PumpKind) {
            drawPump(painter, row, /*highlight=*/true, /*symbol=*/false);
        }
    } else if (m_store.shape(row) == FeatureShape::Point) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(selectionColor);
        painter.drawEllipse(toDevice(m_store.points(row).first()), 9, 9);
    }
}

void MapPainting::drawHighlightThinned(QPainter& painter, FeatureStore::Row row, Thinning& thinning) const
{
    if (!isShownSelected(row)) {
        return;
    }
    drawLineMarks(painter, row, thinning, /*highlight=*/true, /*feature=*/false);
    drawSymbolMarks(painter, row, thinning, /*highlight=*/true, /*feature=*/false);
}

void MapPainting::drawLine(QPainter& painter, FeatureStore::Row row) const
{
    if (!isLineRow(row)) {
        return;
    }
    const std::int32_t kind = m_store.kind(row);
    const PointSpan points = m_store.points(row);
    if (isShownSelected(row)) {
        painter.setPen(QPen(selectionColor, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        strokePolyline(painter, points);
    }
    const bool network = isNetworkLineKind(kind);
    const QColor color = kind == 36 ? pipeColor : kind == 98 ? pumpColor : outlineColor;
    painter.setPen(QPen(color, network ? 2 : 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    strokePolyline(painter, points);
}

void MapPainting::drawSymbol(QPainter& painter, FeatureStore::Row row) const
{
    if (m_store.isCaption(row)) {
        return;
    }
    if (m_store.shape(row) == FeatureShape::Point) {
        drawPoint(painter, row);
    } else if (m_store.kind(row) == MapLayer::PumpKind && m_store.shape(row) == FeatureShape::Line) {
        drawPump(painter, row);
    }
}

void MapPainting::drawPump(QPainter& painter, FeatureStore::Row row) const
{
    drawPump(painter, row, isShownSelected(row), true);
}

void MapPainting::drawPump(QPainter& painter, FeatureStore::Row row, bool highlight, bool symbol) const
{
    // A circle at the middle of the line with a wedge pointing the way the
    // line is drawn, from its first point to its last.
    const QPointF at = toDevice(m_store.anchor(row));
    const PointSpan points = m_store.points(row);
    QLineF way(toDevice(points.first()), toDevice(points.at(points.size() - 1)));
    if (way.length() <= 0) {
        way = QLineF(at, at + QPointF(1, 0));
    }
    const QPointF along = (way.p2() - way.p1()) / way.length();
    const QPointF across(-along.y(), along.x());
    if (highlight) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(selectionColor);
        painter.drawEllipse(at, 10, 10);
    }
    if (!symbol) {
        return;
    }
    painter.setPen(QPen(pumpColor, 1.5));
    painter.setBrush(Qt::white);
    painter.drawEllipse(at, 7, 7);
    painter.setPen(Qt::NoPen);
    painter.setBrush(pumpColor);
    painter.drawPolygon(
        QPolygonF({at + along * 5.5, at - along * 3.5 + across * 4.5, at - along * 3.5 - across * 4.5}));
}

bool MapPainting::isClosedValve(FeatureStore::Row row) const
{
    if (const int k = m_stateName < 0 ? -1 : m_store.attributePosition(row, m_stateName); k >= 0) {
        OleVariant number;
        return SUCCEEDED(m_store.attributeValue(row, k).changeType(varInteger, number)) && number.toInt() != 0;
    }
    return false;
}

void MapPainting::drawPoint(QPainter& painter, FeatureStore::Row row) const
{
    const std::int32_t kind = m_store.kind(row);
    const QPointF at = toDevice(m_store.points(row).first());
    if (isShownSelected(row)) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(selectionColor);
        painter.drawEllipse(at, 9, 9);
    }
    paintPoint(painter, at, kind, isValveKind(kind) && isClosedValve(row));
}

void MapPainting::paintPoint(QPainter& painter, const QPointF& at, std::int32_t kind, bool closed)
{
    painter.setPen(QPen(Qt::black, 1));
    if (isValveKind(kind)) {
        // A bow tie, filled when the valve is closed.
        QPainterPath bowTie;
        bowTie.moveTo(at + QPointF(-6, -4));
        bowTie.lineTo(at + QPointF(6, 4));
        bowTie.lineTo(at + QPointF(6, -4));
        bowTie.lineTo(at + QPointF(-6, 4));
        bowTie.closeSubpath();
        painter.setBrush(closed ? QBrush(Qt::black) : QBrush(Qt::white));
        painter.drawPath(bowTie);
    } else if (kind == 152) {
        painter.setBrush(QColor(230, 60, 20));
        painter.drawPolygon(QPolygonF({at + QPointF(0, -8), at + QPointF(7, 5), at + QPointF(-7, 5)}));
    } else if (isConsumerKind(kind)) {
        painter.setBrush(QColor(40, 110, 220));
        painter.drawRect(QRectF(at - QPointF(4.5, 4.5), QSizeF(9, 9)));
    } else {
        painter.setBrush(kind == 153 ? QColor(60, 60, 60) : QColor(0, 150, 80));
        painter.drawEllipse(at, 3, 3);
    }
}

// ---------------------------------------------------------------------------

namespace {

// The marks of a thinned drawing: the point symbols by kind, the dot a pipe
// shorter than a pixel leaves, and a pump's symbol (drawn, not stamped: it
// points along its line).
enum Stamp {
    ValveOpen,
    ValveClosed,
    SourceStamp,
    ConsumerStamp,
    NodeStamp,
    OtherPoint,
    PipeDot,
    PumpDot,
    OutlineDot,
    PumpSymbol,
    // A selected feature's highlight: a pipe's shorter than a pixel, a point's, a pump's (drawn with it).
    SelectedLineDot,
    SelectedPoint,
    SelectedPump
};
static_assert(SelectedPump < MapPainting::Thinning::StampCount);
// The batch of the highlights' segments, drawn before the lines' own.
constexpr int highlightBatch = MapPainting::Thinning::LineStyleCount - 1;
// A stamp is square, its mark centred on the pixel at its middle.
constexpr int stampSide = 24;
constexpr int batchSize = 4096;

int lineStyle(std::int32_t kind)
{
    return kind == 36 ? 0 : kind == MapLayer::PumpKind ? 1 : 2;
}

QPen linePen(int style)
{
    if (style == highlightBatch) {
        return QPen(selectionColor, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    }
    const QColor color = style == 0 ? pipeColor : style == 1 ? pumpColor : outlineColor;
    return QPen(color, style == 2 ? 1 : 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

} // namespace

void MapPainting::Thinning::reset(const QRectF& area)
{
    cells.reset(area);
    for (std::vector<QLineF>& batch : lines) {
        batch.clear();
    }
    target = {};
}

bool MapPainting::isCrowded(std::size_t rowCount) const
{
    return static_cast<double>(rowCount) * 4 > m_deviceArea.width() * m_deviceArea.height();
}

bool MapPainting::isCrowded(std::span<const FeatureStore::Row> rows) const
{
    if (isCrowded(rows.size())) {
        return true;
    }
    const double pixels = m_deviceArea.width() * m_deviceArea.height();
    if (static_cast<double>(rows.size()) * 16 <= pixels) {
        return false;
    }
    std::size_t points = 0;
    for (const FeatureStore::Row row : rows) {
        points += m_store.shape(row) == FeatureShape::Point && !m_store.isCaption(row) ? 1 : 0;
    }
    return static_cast<double>(points) * 16 > pixels;
}

void MapPainting::findTarget(QPainter& painter, Thinning::Target& target)
{
    target = {};
    target.painter = &painter;
    // Only where drawImage would blend the stamp's pixels one for one with
    // the source-over arithmetic below: a plain image of 32-bit pixels, no
    // transformation, full opacity, clipped to whole pixels at most.
    QPaintDevice* device = painter.device();
    if (!device || device->devType() != QInternal::Image || !painter.paintEngine()
        || painter.paintEngine()->type() != QPaintEngine::Raster) {
        return;
    }
    auto* image = static_cast<QImage*>(device);
    if ((image->format() != QImage::Format_RGB32 && image->format() != QImage::Format_ARGB32_Premultiplied)
        || image->devicePixelRatio() != 1 || painter.compositionMode() != QPainter::CompositionMode_SourceOver
        || painter.opacity() != 1 || painter.deviceTransform().type() != QTransform::TxNone) {
        return;
    }
    QRect clip = image->rect();
    if (painter.hasClipping()) {
        const QRegion region = painter.clipRegion();
        if (region.rectCount() != 1 || QRectF(region.boundingRect()) != painter.clipBoundingRect()) {
            return;
        }
        clip &= region.boundingRect();
    }
    target.clip = clip;
    target.bytesPerLine = image->bytesPerLine();
    // A painter keeps the image it paints unshared: this does not copy it.
    target.bits = image->bits();
}

namespace {

// Qt's source-over of premultiplied pixels (BYTE_MUL): x times a / 255 a
// channel at a time, rounded as the raster engine rounds.
inline std::uint32_t byteMul(std::uint32_t x, std::uint32_t a)
{
    std::uint32_t t = (x & 0xff00ff) * a;
    t = (t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8;
    t &= 0xff00ff;
    x = ((x >> 8) & 0xff00ff) * a;
    x = x + ((x >> 8) & 0xff00ff) + 0x800080;
    x &= 0xff00ff00;
    return x | t;
}

} // namespace

void MapPainting::stamp(QPainter& painter, Thinning& thinning, int style, const QPointF& at) const
{
    QImage& image = thinning.stamps[style];
    if (image.isNull()) {
        image = QImage(stampSide, stampSide, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            // The middle of the pixel at the centre, where the mark's point lands.
            const QPointF centre(stampSide / 2 + 0.5, stampSide / 2 + 0.5);
            static constexpr std::int32_t kinds[] = {55, 55, 152, 127, 153, 0};
            if (style <= OtherPoint) {
                paintPoint(p, centre, kinds[style], style == ValveClosed);
            } else if (style == SelectedPoint) {
                p.setPen(Qt::NoPen);
                p.setBrush(selectionColor);
                p.drawEllipse(centre, 9, 9);
            } else if (style == SelectedLineDot) {
                p.setPen(linePen(highlightBatch));
                p.drawPoint(centre);
            } else {
                p.setPen(linePen(style - PipeDot));
                p.drawPoint(centre);
            }
        }
        QRect inked;
        std::vector<Thinning::Run>& runs = thinning.runs[style];
        runs.clear();
        for (int y = 0; y < stampSide; ++y) {
            const auto* pixels = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
            for (int x = 0; x < stampSide;) {
                if (pixels[x] == 0) {
                    ++x;
                    continue;
                }
                const bool opaque = pixels[x] >= 0xff000000u;
                const int left = x;
                while (x < stampSide && pixels[x] != 0 && (pixels[x] >= 0xff000000u) == opaque) {
                    ++x;
                }
                runs.push_back({static_cast<std::int16_t>(y), static_cast<std::int16_t>(left),
                    static_cast<std::int16_t>(x - 1), opaque});
                inked |= QRect(left, y, x - left, 1);
            }
        }
        thinning.inked[style] = inked;
    }
    // Whole pixels: the image is copied, not resampled.
    const double left = std::floor(at.x()) - stampSide / 2;
    const double top = std::floor(at.y()) - stampSide / 2;
    Thinning::Target& target = thinning.target;
    if (target.painter != &painter) {
        findTarget(painter, target);
    }
    if (!target.bits) {
        painter.drawImage(QPointF(left, top), image);
        return;
    }
    const QRect& clip = target.clip;
    // Far beyond the image (or NaN) nothing shows.
    if (!(left > clip.left() - stampSide && left <= clip.right() && top > clip.top() - stampSide
            && top <= clip.bottom())) {
        return;
    }
    const QRect placed = thinning.inked[style].translated(static_cast<int>(left), static_cast<int>(top));
    const QRect drawn = placed & clip;
    if (drawn.isEmpty()) {
        return;
    }
    const int dx = static_cast<int>(left);
    const int dy = static_cast<int>(top);
    const uchar* stampBits = image.constBits();
    const qsizetype stampLine = image.bytesPerLine();
    const auto blend = [](std::uint32_t* pixels, const std::uint32_t* source, int count, bool opaque) {
        if (opaque) {
            std::memcpy(pixels, source, static_cast<std::size_t>(count) * sizeof(std::uint32_t));
            return;
        }
        for (int i = 0; i < count; ++i) {
            const std::uint32_t s = source[i];
            pixels[i] = s + byteMul(pixels[i], qAlpha(~s));
        }
    };
    if (drawn == placed) {
        // The whole stamp on the image: no run is cut.
        for (const Thinning::Run& run : thinning.runs[style]) {
            blend(
                reinterpret_cast<std::uint32_t*>(target.bits + static_cast<qsizetype>(dy + run.y) * target.bytesPerLine)
                    + dx + run.left,
                reinterpret_cast<const std::uint32_t*>(stampBits + run.y * stampLine) + run.left,
                run.right - run.left + 1, run.opaque);
        }
        return;
    }
    for (const Thinning::Run& run : thinning.runs[style]) {
        const int y = dy + run.y;
        const int from = std::max(dx + run.left, drawn.left());
        const int to = std::min(dx + run.right, drawn.right());
        if (y < drawn.top() || y > drawn.bottom() || from > to) {
            continue;
        }
        blend(reinterpret_cast<std::uint32_t*>(target.bits + static_cast<qsizetype>(y) * target.bytesPerLine) + from,
            reinterpret_cast<const std::uint32_t*>(stampBits + run.y * stampLine) + (from - dx), to - from + 1,
            run.opaque);
    }
}

void MapPainting::drawSelection(QPainter& painter, const MapLayer& layer, Thinning& thinning) const
{
    if (!m_showsSelection) {
        return;
    }
    // The selected rows in view, in drawing order, looked at one by one:
    // while a command runs right after a map opened its layer's index may
    // not be there yet, and is not made here at once.
    const QRectF area = drawnArea();
    std::vector<FeatureStore::Row> rows;
    for (const FeatureStore::Row row : layer.rows()) {
        if (!m_store.isSelected(row) || m_store.shape(row) == FeatureShape::None) {
            continue;
        }
        const QRectF b = m_store.bounds(row);
        if (!(b.right() < area.left() || b.left() > area.right() || b.bottom() < area.top()
                || b.top() > area.bottom())) {
            rows.push_back(row);
        }
    }
    // As the layers draw them: every highlight, then the lines over them,
    // then the symbols; thinned where the layers' drawing thins.
    const bool crowded = isCrowded(std::span<const FeatureStore::Row>(rows));
    for (const FeatureStore::Row row : rows) {
        if (crowded) {
            drawHighlightThinned(painter, row, thinning);
        } else {
            drawHighlight(painter, row);
        }
    }
    const MapPainting features = withoutSelection();
    for (const FeatureStore::Row row : rows) {
        if (crowded) {
            features.drawLineThinned(painter, row, thinning);
        } else {
            features.drawLine(painter, row);
        }
    }
    if (crowded) {
        flush(painter, thinning);
    }
    for (const FeatureStore::Row row : rows) {
        if (crowded) {
            features.drawSymbolThinned(painter, row, thinning);
        } else {
            features.drawSymbol(painter, row);
        }
    }
}

void MapPainting::drawLineThinned(QPainter& painter, FeatureStore::Row row, Thinning& thinning) const
{
    // A selected line is thinned as well: the whole network selected after
    // a calculation is as many lines as the map has.
    drawLineMarks(painter, row, thinning, isShownSelected(row), /*feature=*/true);
}

void MapPainting::drawLineMarks(
    QPainter& painter, FeatureStore::Row row, Thinning& thinning, bool highlight, bool feature) const
{
    if (!isLineRow(row)) {
        return;
    }
    const bool selected = highlight;
    const int style = lineStyle(m_store.kind(row));
    // A pipe of two points, most of a network, is not listed before its
    // size is known: most of a whole map's are dots.
    const PointSpan points = m_store.points(row);
    QRectF box;
    if (points.size() == 2) {
        const QPointF a = toDevice(points.at(0));
        const QPointF b = toDevice(points.at(1));
        const double left = b.x() < a.x() ? b.x() : a.x();
        const double right = b.x() > a.x() ? b.x() : a.x();
        const double top = b.y() < a.y() ? b.y() : a.y();
        const double bottom = b.y() > a.y() ? b.y() : a.y();
        box = QRectF(left, top, right - left, bottom - top);
        if (!(box.width() < 1 && box.height() < 1)) {
            m_line.resize(2);
            m_line[0] = a;
            m_line[1] = b;
        }
    } else {
        toDevice(points, m_line);
        box = m_line.boundingRect();
    }
    if (box.width() < 1 && box.height() < 1) {
        const QPointF at = box.center();
        // A highlight new on its pixel has the pipe's dot over it, whatever dot lay there before.
        const bool highlighted = selected && thinning.cells.claim(at, SelectedLineDot);
        if (highlighted) {
            stamp(painter, thinning, SelectedLineDot, at);
        }
        if (feature && (thinning.cells.claim(at, PipeDot + style) || highlighted)) {
            stamp(painter, thinning, PipeDot + style, at);
        }
        return;
    }
    // A short segment between pixels a like one covers already adds nothing.
    const auto adds = [&thinning](const QPointF& a, const QPointF& b, int cellStyle) {
        const bool newA = thinning.cells.claim(a, cellStyle);
        const bool newB = thinning.cells.claim(b, cellStyle);
        return newA || newB || std::abs(b.x() - a.x()) > 2 || std::abs(b.y() - a.y()) > 2;
    };
    std::vector<QLineF>& highlights = thinning.lines[highlightBatch];
    std::vector<QLineF>& batch = thinning.lines[style];
    for (qsizetype i = 1; i < m_line.size(); ++i) {
        const QPointF a = m_line.at(i - 1);
        const QPointF b = m_line.at(i);
        const bool highlighted = selected && adds(a, b, SelectedLineDot);
        if (highlighted) {
            highlights.emplace_back(a, b);
        }
        if (feature && (adds(a, b, PipeDot + style) || highlighted)) {
            batch.emplace_back(a, b);
        }
    }
    if (highlights.size() >= batchSize || (batch.size() >= batchSize && !highlights.empty())) {
        flush(painter, thinning);
    } else if (batch.size() >= batchSize) {
        painter.setPen(linePen(style));
        painter.drawLines(batch.data(), static_cast<int>(batch.size()));
        batch.clear();
    }
}

void MapPainting::drawSymbolThinned(QPainter& painter, FeatureStore::Row row, Thinning& thinning) const
{
    drawSymbolMarks(painter, row, thinning, isShownSelected(row), /*feature=*/true);
}

void MapPainting::drawSymbolMarks(
    QPainter& painter, FeatureStore::Row row, Thinning& thinning, bool highlight, bool feature) const
{
    if (m_store.isCaption(row)) {
        return;
    }
    const bool selected = highlight;
    if (m_store.shape(row) == FeatureShape::Point) {
        const std::int32_t kind = m_store.kind(row);
        int style = OtherPoint;
        if (isValveKind(kind)) {
            style = isClosedValve(row) ? ValveClosed : ValveOpen;
        } else if (kind == 152) {
            style = SourceStamp;
        } else if (isConsumerKind(kind)) {
            style = ConsumerStamp;
        } else if (kind == 153) {
            style = NodeStamp;
        }
        const QPointF at = toDevice(m_store.points(row).first());
        // A highlight new on its pixel covers the symbols round it: this one goes over it again.
        const bool highlighted = selected && thinning.cells.claim(at, SelectedPoint);
        if (highlighted) {
            stamp(painter, thinning, SelectedPoint, at);
        }
        if (feature && (thinning.cells.claim(at, style) || highlighted)) {
            stamp(painter, thinning, style, at);
        }
    } else if (m_store.kind(row) == MapLayer::PumpKind && m_store.shape(row) == FeatureShape::Line) {
        const QPointF at = toDevice(m_store.anchor(row));
        const bool highlighted = selected && thinning.cells.claim(at, SelectedPump);
        if (!feature) {
            if (highlighted) {
                drawPump(painter, row, /*highlight=*/true, /*symbol=*/false);
            }
        } else if (thinning.cells.claim(at, PumpSymbol) || highlighted) {
            drawPump(painter, row, highlighted || selected, /*symbol=*/true);
        }
    }
}

void MapPainting::flush(QPainter& painter, Thinning& thinning) const
{
    // The painter's state may change before the next stamp.
    thinning.target = {};
    // The highlights first, under the lines they highlight.
    for (const int style : {highlightBatch, 0, 1, 2}) {
        std::vector<QLineF>& batch = thinning.lines[style];
        if (!batch.empty()) {
            painter.setPen(linePen(style));
            painter.drawLines(batch.data(), static_cast<int>(batch.size()));
            batch.clear();
        }
    }
}

void MapPainting::drawFlash(QPainter& painter, const QPointF& model) const
{
    const QPointF at = toDevice(model);
    painter.setPen(QPen(QColor(255, 0, 160), 3));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(at, 12, 12);
    painter.drawLine(at - QPointF(18, 0), at + QPointF(18, 0));
    painter.drawLine(at - QPointF(0, 18), at + QPointF(0, 18));
}

void MapPainting::collectLabels(const QList<const MapLayer*>& shown, LabelPlacer& placer, LabelQueue& queue) const
{
    queue.clear();
    placer.reset(m_deviceArea);
    for (const MapLayer* layer : shown) {
        for (const FeatureStore::Row row : layer->rowsIn(drawnArea())) {
            gatherLabel(row, placer, queue);
        }
    }
    placer.settle();
    orderLabels(queue);
}

void MapPainting::gatherLabel(FeatureStore::Row row, LabelPlacer& placer, LabelQueue& queue) const
{
    const FeatureStore& store = m_store;
    const QPointF reach(SymbolReach, SymbolReach);
    if (store.isCaption(row)) {
        queue.push_back(pendingLabel(row));
    } else if (store.shape(row) == FeatureShape::Point) {
        const QPointF at = toDevice(store.points(row).first());
        placer.reserveLater(QRectF(at - reach, at + reach));
    } else if (isNetworkLineKind(store.kind(row))) {
        if (store.kind(row) == MapLayer::PumpKind) {
            const QPointF at = toDevice(store.anchor(row));
            placer.reserveLater(QRectF(at - reach, at + reach));
        }
        // A label across a pipe reads as part of it ("dH=34.57 м" as a negative number).
        const PointSpan points = store.points(row);
        if (points.size() == 2) {
            placer.reserveLine(toDevice(points.at(0)), toDevice(points.at(1)));
        } else {
            toDevice(points, m_line);
            placer.reserveLine(m_line);
        }
    }
}

MapPainting::PendingLabel MapPainting::pendingLabel(FeatureStore::Row row) const
{
    // A caption's place follows its owner, which may lie beyond the view
    // while the caption's own point lies in it, or the other way round.
    const FeatureStore::Row owner = m_map.rowOf(m_store.captionOwnerId(row));
    const int priority = labelPriority(owner == FeatureStore::NoRow ? 0 : m_store.kind(owner));
    return {priority, m_store.captionIndex(row), row, owner};
}

QPointF MapPainting::labelAnchor(const PendingLabel& label) const
{
    const FeatureStore::Row anchor
        = label.owner != FeatureStore::NoRow && m_store.shape(label.owner) != FeatureShape::None ? label.owner
                                                                                                 : label.row;
    switch (m_store.shape(anchor)) {
    case FeatureShape::Point:
        return m_store.points(anchor).first();
    case FeatureShape::Line:
        return m_store.bounds(anchor).center();
    default:
        return {std::nan(""), std::nan("")};
    }
}

const MapPainting::LabelFont& MapPainting::labelFont(const QPainter& painter) const
{
    if (!m_labelFont) {
        QFont font = painter.font();
        font.setPixelSize(LabelPixelSize);
        m_labelFont.emplace(LabelFont {font, QFontMetricsF(font)});
    }
    return *m_labelFont;
}

void MapPainting::orderLabels(LabelQueue& queue)
{
    std::sort(queue.begin(), queue.end(), labelBefore);
}

int MapPainting::drawLabels(
    QPainter& painter, const QList<const MapLayer*>& shown, LabelPlacer& placer, std::vector<PlacedLabel>& placed) const
{
    placed.clear();
    LabelQueue queue;
    collectLabels(shown, placer, queue);
    int dropped = 0;
    for (const PendingLabel& label : queue) {
        dropped += drawLabel(painter, label, placer, placed) ? 0 : 1;
    }
    return dropped;
}

namespace {

// A caption's lines: CR, or CR LF, breaks them; trailing empty lines go.
QStringList captionLines(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    QStringList lines = text.split(u'\n');
    while (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

} // namespace

bool MapPainting::drawLabel(QPainter& painter, const PendingLabel& label, LabelPlacer& placer,
    std::vector<PlacedLabel>& placed, QSizeF* measured) const
{
    const FeatureStore& store = m_store;
    // The symbols gathered are marked in one go before the first caption tries its places.
    placer.settle();
    const LabelFont& labels = labelFont(painter);
    const QFont& font = labels.font;
    const QFontMetricsF& metrics = labels.metrics;
    // Room between the text and the edge of its halo, and so between neighbours.
    constexpr double padding = 2;
    constexpr double lineGap = 3;
    std::vector<QRectF>& candidates = m_candidates;
    QPolygonF& line = m_line;
    // The smallest label: one line a pixel wide. Where none of its places
    // beside a point is free, the caption is left out unread.
    const QSizeF smallest(1 + 2 * padding, metrics.lineSpacing() + 2 * padding);
    const FeatureStore::Row anchor
        = label.owner != FeatureStore::NoRow && store.shape(label.owner) != FeatureShape::None ? label.owner
                                                                                               : label.row;
    const FeatureShape anchorShape = store.shape(anchor);
    QPointF point;
    double gap = 0;
    if (anchorShape == FeatureShape::Point) {
        point = toDevice(store.points(anchor).first());
        if (placer.isCrowdedAt(point)) {
            return false;
        }
        gap = anchor == label.row ? 0 : SymbolReach;
        candidates.clear();
        LabelPlacer::aroundPoint(point, smallest, gap, candidates);
        if (!placer.anyFree(candidates)) {
            placer.noteFailure(point);
            return false;
        }
    } else if (anchorShape == FeatureShape::Line) {
        point = toDevice(store.bounds(anchor).center());
        if (placer.isCrowdedAt(point)) {
            return false;
        }
        toDevice(store.points(anchor), line);
    } else {
        // A caption with no place to follow counts neither way.
        return true;
    }

    // The size measured before is taken as it is: the text is read only to be drawn.
    QStringList lines;
    QSizeF size;
    if (measured && measured->isValid()) {
        size = *measured;
    } else {
        lines = captionLines(store.captionText(label.row));
        double textWidth = 0;
        for (const QString& each : std::as_const(lines)) {
            textWidth = std::max(textWidth, metrics.horizontalAdvance(each));
        }
        // An empty caption measures nothing.
        size = lines.isEmpty() ? QSizeF(0, 0)
                               : QSizeF(textWidth + 2 * padding, metrics.lineSpacing() * lines.size() + 2 * padding);
        if (measured) {
            *measured = size;
        }
    }
    if (size.isEmpty()) {
        return true;
    }

    candidates.clear();
    if (anchorShape == FeatureShape::Line) {
        LabelPlacer::alongLine(line, size, lineGap, candidates);
    } else {
        LabelPlacer::aroundPoint(point, size, gap, candidates);
    }
    const int chosen = placer.place(candidates);
    if (chosen < 0) {
        placer.noteFailure(point);
        return false;
    }
    const QRectF box = candidates[static_cast<std::size_t>(chosen)];
    placed.push_back({label.row, box});
    if (lines.isEmpty()) {
        lines = captionLines(store.captionText(label.row));
    }

    // A halo of white round the text, the label's box with its corners
    // rounded, keeps it legible over whatever lies beneath (outlines of
    // buildings; the placer keeps it off pipes and symbols), and tells
    // one label from its neighbour. One fill costs less than a halo
    // drawn round every glyph, which at a pixel was not seen at all.
    painter.setPen(Qt::NoPen);
    painter.setBrush(haloColor);
    painter.drawRoundedRect(box, haloRadius, haloRadius);
    painter.setFont(font);
    // Results written before an input changed are told apart until the next calculation.
    painter.setPen(store.isCaptionStale(label.row) ? staleLabelColor : labelColor);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QPointF origin(box.left() + padding, box.top() + padding + metrics.ascent() + metrics.lineSpacing() * i);
        painter.drawText(origin, lines.at(i));
    }
    return true;
}
