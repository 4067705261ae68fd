#pragma once

// How the map looks: draws a map's features from its columns (Map::store),
// only the rows in view, onto any painter through a mapping of model
// coordinates (Y up) to device pixels (Y down): the model point origin at
// the device's top-left corner, pixelsPerUnit device pixels a model unit. Lines first, point symbols
// over them; a pump has its symbol at the middle of its line; selected
// features are highlighted. Captions are drawn as labels of a fixed size on
// the screen on a white halo, placed clear of symbols, of the pipes and pumps
// in view and of each other (LabelPlacer): around a point's symbol, or along
// a line, the captions of sources first, then of consumers, nodes, pumps and
// pipes. A caption that finds no free place is not drawn at that scale.
// Labels keep their colour whatever is selected, and turn grey while they are
// stale (FeatureStore::isCaptionStale).
//
// No widget here: the map's composition layers (MapLayers.h) draw through it
// into the map view's content image, a bench into a plain image.

#include "host/app/CoveredCells.h"
#include "host/map/FeatureStore.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QLineF>
#include <QList>
#include <QPointF>
#include <QPolygonF>
#include <QRect>
#include <QRectF>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

class LabelPlacer;
class Map;
class MapLayer;
class QPainter;

class MapPainting
{
public:
    // The pixel size of label text, at every zoom.
    static constexpr int LabelPixelSize = 11;
    // How far round a point its symbol reaches, in pixels: what labels keep clear of.
    static constexpr double SymbolReach = 8;

    // A caption as a drawing placed it: its row and its box in pixels.
    struct PlacedLabel
    {
        std::int32_t row;
        QRectF box;
    };

    // deviceArea is what is drawn.
    MapPainting(const Map& map, const QPointF& origin, double pixelsPerUnit, const QRectF& deviceArea);
    // The selection is the window's state, not the map's: a printed page leaves it out.
    void setShowsSelection(bool shows) { m_showsSelection = shows; }

    // The arithmetic of the map view's own mapping (TCoordinateTransformator::FlatToDeviceF), so that a
    // point lands on the very pixel position the view computes for it.
    QPointF toDevice(const QPointF& model) const
    {
        return {(model.x() - m_origin.x()) * m_scale, -((model.y() - m_origin.y()) * m_scale)};
    }
    const QPointF& origin() const { return m_origin; }
    double pixelsPerUnit() const { return m_scale; }
    // The model rectangle under the device area widened by marginPixels.
    QRectF modelArea(double marginPixels) const;
    // The model rectangle whose rows a drawing takes: symbols reach beyond
    // their position, so a point just outside still shows.
    QRectF drawnArea() const { return modelArea(SymbolReach + 2); }

    // Whether the row is drawn in the line pass (before every symbol).
    bool isLineRow(FeatureStore::Row row) const;
    // The row's line, with its highlight when selected; nothing for a caption or a shape without a line.
    void drawLine(QPainter& painter, FeatureStore::Row row) const;
    // The vertices of a line stroked as one polyline. Qt's stroker makes the
    // whole outline of a polyline at once, some 1.5 KB a vertex with the round
    // joins, and its fill costs the more a vertex the more vertices it has: a
    // line of 20,000 vertices a pixel and a half apart took 1.7 s in stretches of
    // 1024 vertices, 0.1 s in stretches of 64.
    static constexpr qsizetype LongLineVertices = 64;
    // How far, in pixels of the device, a longer line drawn may pass from a
    // vertex left out: what that moves is lost in the edge's antialiasing.
    static constexpr double LongLineTolerance = 0.125;
    // Whether drawSymbol draws anything for the row.
    bool hasSymbol(FeatureStore::Row row) const
    {
        if (m_store.isCaption(row)) {
            return false;
        }
        const FeatureShape shape = m_store.shape(row);
        return shape == FeatureShape::Point || (shape == FeatureShape::Line && m_store.kind(row) == pumpKind);
    }
    // The row's symbol: a point's, or a pump's on its line; nothing for others.
    void drawSymbol(QPainter& painter, FeatureStore::Row row) const;
    // The rows of layer in view: the highlights of those selected, then the
    // lines, then the symbols.
    void drawFeatures(QPainter& painter, const MapLayer& layer) const;
    // The same painting with the selection left out: the features alone.
    MapPainting withoutSelection() const;
    // The row's highlight where it is selected, without the feature: every
    // highlight of a layer is drawn before its features, so that one never
    // covers the features round it (where they crowd, a whole network
    // selected showed as a block of the selection's colour).
    void drawHighlight(QPainter& painter, FeatureStore::Row row) const;

    // Drawing where features crowd the pixels (a whole map of a million
    // nodes): a symbol, or a pipe shorter than a pixel, is stamped from a
    // picture drawn once, and only where the same mark is not there yet;
    // longer pipes are drawn in batches. A selected feature's highlight is
    // thinned the same way (one a pixel), with the feature drawn over each
    // highlight drawn. What such a drawing keeps between its calls:
    class Thinning
    {
    public:
        // Starts anew over area (device pixels), keeping the memory and the stamps.
        void reset(const QRectF& area);
        // Batches of lines: pipes, pumps' lines, outlines, and the highlights of selected lines.
        static constexpr int LineStyleCount = 4;
        // Marks a pixel holds at most once each (CoveredCells' styles).
        static constexpr int StampCount = 13;

    private:
        friend class MapPainting;
        CoveredCells cells;
        std::vector<QLineF> lines[LineStyleCount];
        QImage stamps[StampCount];
        // The pixels of each stamp that are not transparent, and their runs
        // along its rows, each wholly opaque (copied) or not (blended).
        QRect inked[StampCount];
        struct Run
        {
            std::int16_t y;
            std::int16_t left;
            std::int16_t right;
            bool opaque;
        };
        std::vector<Run> runs[StampCount];
        // Where stamps are blended straight into the painter's image: a
        // call of drawImage cost more than the few pixels it copied, and a
        // whole map of a million nodes stamps hundreds of thousands. Found
        // for a painter at its first stamp, forgotten when the lines are
        // flushed (at the end of every drawing step).
        struct Target
        {
            const QPainter* painter = nullptr;
            // Null where the painter must draw the stamps itself.
            uchar* bits = nullptr;
            qsizetype bytesPerLine = 0;
            // The device pixels that may be written.
            QRect clip;
        } target;
    };
    // Whether a drawing of rowCount rows over the device area crowds its
    // pixels enough to be thinned: more rows than a quarter of its pixels.
    bool isCrowded(std::size_t rowCount) const;
    // The same for rows in view, or where their point symbols (some fifty
    // pixels each) would cover the area three times over: a map's layer of
    // a quarter of a million buildings, drawn in full at the whole extent
    // of its network, took a second.
    bool isCrowded(std::span<const FeatureStore::Row> rows) const;
    void drawLineThinned(QPainter& painter, FeatureStore::Row row, Thinning& thinning) const;
    void drawSymbolThinned(QPainter& painter, FeatureStore::Row row, Thinning& thinning) const;
    // drawHighlight thinned: one highlight of a kind a pixel.
    void drawHighlightThinned(QPainter& painter, FeatureStore::Row row, Thinning& thinning) const;
    // Draws the lines still waiting in thinning's batches.
    void flush(QPainter& painter, Thinning& thinning) const;
    // The selected rows of layer in view as the layer's drawing shows them
    // (every highlight, then the lines, then the symbols) over a picture
    // drawn before; thinned where features crowd the pixels.
    void drawSelection(QPainter& painter, const MapLayer& layer, Thinning& thinning) const;

    // A caption waiting for its place, and the order they take their places in.
    struct PendingLabel
    {
        int priority;
        std::int32_t index;
        FeatureStore::Row row;
        FeatureStore::Row owner;
    };
    using LabelQueue = std::vector<PendingLabel>;

    // Places and draws the captions of the rows in view of shown, clear of
    // their symbols and lines; placed gets the labels drawn, and the answer
    // is how many in view were left out for want of room. placer keeps its
    // memory between drawings.
    int drawLabels(QPainter& painter, const QList<const MapLayer*>& shown, LabelPlacer& placer,
        std::vector<PlacedLabel>& placed) const;
    // The same in steps: the captions in view of shown in the order they take
    // their places, the symbols and lines reserved in placer; then each in turn
    // placed and drawn, false when it found no room.
    void collectLabels(const QList<const MapLayer*>& shown, LabelPlacer& placer, LabelQueue& queue) const;
    // collectLabels by the row: a caption goes into queue, a symbol or a line
    // is reserved in placer (reset over the device area first); then the
    // queue is put in order.
    void gatherLabel(FeatureStore::Row row, LabelPlacer& placer, LabelQueue& queue) const;
    // The caption row as it waits in a queue: its priority by its owner's kind.
    PendingLabel pendingLabel(FeatureStore::Row row) const;
    // The model point whose pixel drawLabel first tests for crowding (the
    // owner's point, or the middle of its line's bounds); NaN where the
    // caption has no place to follow.
    QPointF labelAnchor(const PendingLabel& label) const;
    static void orderLabels(LabelQueue& queue);
    // The order of orderLabels: by priority, then caption index, then row.
    static bool labelBefore(const PendingLabel& a, const PendingLabel& b)
    {
        if (a.priority != b.priority) {
            return a.priority < b.priority;
        }
        if (a.index != b.index) {
            return a.index < b.index;
        }
        return a.row < b.row;
    }
    const QRectF& deviceArea() const { return m_deviceArea; }
    // Places and draws one caption, false when it found no room. With
    // measured, the label's size measured before is taken when valid, and
    // one measured now is kept there.
    bool drawLabel(QPainter& painter, const PendingLabel& label, LabelPlacer& placer, std::vector<PlacedLabel>& placed,
        QSizeF* measured = nullptr) const;

    // A marker at a model point, as a flash shows it.
    void drawFlash(QPainter& painter, const QPointF& model) const;

    // Every layer of the tree below layer that shows, in drawing order.
    static void collectShown(const MapLayer& layer, QList<const MapLayer*>& shown);
    // Valves, consumers and the network's lines by their object-type codes.
    static bool isValveKind(std::int32_t kind);
    static bool isConsumerKind(std::int32_t kind);
    static bool isNetworkLineKind(std::int32_t kind);

private:
    // MapLayer::PumpKind.
    static constexpr std::int32_t pumpKind = 98;
    void drawPoint(QPainter& painter, FeatureStore::Row row) const;
    bool isClosedValve(FeatureStore::Row row) const;
    static void paintPoint(QPainter& painter, const QPointF& at, std::int32_t kind, bool closed);
    void stamp(QPainter& painter, Thinning& thinning, int style, const QPointF& at) const;
    static void findTarget(QPainter& painter, Thinning::Target& target);
    void drawPump(QPainter& painter, FeatureStore::Row row) const;
    void drawPump(QPainter& painter, FeatureStore::Row row, bool highlight, bool symbol) const;
    // The thinned drawing's marks of a row: its highlight (when highlight),
    // its feature (when feature), or both as drawLineThinned and
    // drawSymbolThinned draw them.
    void drawLineMarks(
        QPainter& painter, FeatureStore::Row row, Thinning& thinning, bool highlight, bool feature) const;
    void drawSymbolMarks(
        QPainter& painter, FeatureStore::Row row, Thinning& thinning, bool highlight, bool feature) const;
    void toDevice(PointSpan points, QPolygonF& line) const;
    // Strokes the polyline of points with the painter's pen. A line of up
    // to LongLineVertices vertices is one polyline; a longer one goes in
    // stretches of that many, leaving out the runs wholly beyond the area and
    // the vertices that a straight segment shorter than a pixel passes
    // within LongLineTolerance of, so that its cost follows the pixels it
    // crosses.
    void strokePolyline(QPainter& painter, PointSpan points) const;

    const Map& m_map;
    const FeatureStore& m_store;
    QPointF m_origin;
    double m_scale;
    QRectF m_deviceArea;
    int m_stateName;
    bool m_showsSelection = true;
    bool isShownSelected(FeatureStore::Row row) const { return m_showsSelection && m_store.isSelected(row); }
    // Kept between lines and labels for their memory.
    mutable QPolygonF m_line;
    mutable std::vector<QRectF> m_candidates;
    // The labels' font and its metrics, made for the first label tried: at a
    // whole map of a million nodes hundreds of thousands are tried, and a
    // font made anew for each asked Qt's font database each time.
    struct LabelFont
    {
        QFont font;
        QFontMetricsF metrics;
    };
    mutable std::optional<LabelFont> m_labelFont;
    const LabelFont& labelFont(const QPainter& painter) const;
};
