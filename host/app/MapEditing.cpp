// The map layer as the vector view's layer: its features as figures, and
// the edits of their positions and rows, each recorded in the composition's
// journal. The drawing of the layer is in GeoJsonLayers.cpp.

#include "host/app/GeoJsonLayers.h"

#include "host/core/Layers.h"
#include "host/core/Map.h"
#include "sx/base/Undos.h"
#include "sx/figures/ShapeMultiparts.h"
#include "sx/figures/ShapePoints.h"
#include "sx/geometry/Affines.h"

#include <QPainter>
#include <QPolygonF>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using Row = FeatureStore::Row;
using Placed = std::vector<std::pair<std::size_t, Row>>;

// The attributes a drawn pipe starts with, beside its length and heights.
constexpr double DrawnPipeDiameter = 100;
// Goes into the attribute K of a drawn line; the diameter above fills both D and D2.
constexpr double DrawnPipeRoughness = 0.5;

QPointF toQ(const TDoublePoint& p)
{
    return {p.X, p.Y};
}

TModelPoint toModel(const QPointF& p)
{
    return {p.x(), p.y()};
}

// The tolerance is a radius and the limit itself still counts. Index searches take a square box,
// so this is the finer test after them: with a tolerance of 1, a point off by (0.9, 0.9) is in the
// box but 1.27 away, and not near.
bool near(const QPointF& a, const QPointF& b, double tolerance)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y()) <= tolerance;
}

// The edits below record what puts them back through these same functions,
// so that undoing records the redo. They hold the map layer, not the
// composition's layer: the journal may outlive a rebuilt composition tree.

void writePositions(MapLayer* layer, Row row, const std::pair<int, QPointF>* changes, std::size_t count)
{
    FeatureStore& store = layer->map()->store();
    const PointSpan span = store.points(row);
    // The store takes a row's positions as one array, so the list is copied, changed and written
    // back even for a single moved vertex. Up to 16 positions fit without an allocation.
    QVarLengthArray<QPointF, 16> points(span.size());
    for (qsizetype i = 0; i < span.size(); ++i) {
        points[i] = span.at(i);
    }
    // Indexes are not checked here: setPositions has compared them with the row's size. If an
    // index comes twice, the later position wins.
    for (std::size_t k = 0; k < count; ++k) {
        points[changes[k].first] = changes[k].second;
    }
    store.setPoints(row, store.shape(row), points.constData(), points.size());
    layer->positionsChanged(row);
}

// Moves some positions of one row without changing their number. Each position that differs gets
// an undo item holding its old value, then the row is written once. Moving vertex 1 from (10, 0)
// to (12, 0) keeps (10, 0); undoing calls this function with it, which in turn keeps (12, 0) as
// the redo.
void setPositions(
    TUndoJournal* journal, MapLayer* layer, Row row, const std::pair<int, QPointF>* changes, std::size_t count)
{
    // Undo items hold the layer and call this long after the edit, so the map and the row are
    // looked up afresh and tested at each call.
    if (!layer->map()) {
        return;
    }
    const FeatureStore& store = layer->map()->store();
    if (row < 0 || row >= store.size()) {
        return;
    }
    const PointSpan span = store.points(row);
    bool any = false;
    for (std::size_t k = 0; k < count; ++k) {
        const int index = changes[k].first;
        if (index < 0 || index >= span.size()) {
            return;
        }
        const QPointF old = span.at(index);
        // A position already in place gets no item. If none differs, the store is not written and
        // the journal gains nothing.
        if (old == changes[k].second) {
            continue;
        }
        any = true;
        // Two pointers: the setter is held in the item without an allocation.
        UndoAddIndexedModelPoint2(journal, row, index, toModel(old), QString(),
            [journal, layer](std::int32_t r, std::int32_t i, const TModelPoint& p) {
                const std::pair<int, QPointF> back {i, toQ(p)};
                setPositions(journal, layer, r, &back, 1);
            });
    }
    // The write comes after the loop because the old values are read from the row as it lies in
    // the store; written earlier, the items would keep the new positions.
    if (any) {
        writePositions(layer, row, changes, count);
    }
}

// Swaps a row's whole list of positions, for edits that change how many there are: an item by
// index, as setPositions records, could not bring back a removed vertex. The map and the row must
// be valid, as neither is tested here.
void replacePositions(TUndoJournal* journal, MapLayer* layer, Row row, const QList<QPointF>& points)
{
    FeatureStore& store = layer->map()->store();
    // The item holds this list as a bare pointer. Of the two functions given with it, one frees
    // the list and the other takes it over to put it back.
    auto* old = new QList<QPointF>(store.points(row).toList());
    UndoAddObjectItem(
        journal, old, int(old->size()) * 4, true, [](void* held) { delete static_cast<QList<QPointF>*>(held); },
        QString(),
        [journal, layer, row](void* held) {
            // Owned here until the call returns, since replacePositions reads the list by
            // reference; it is freed even if the call raises.
            const std::unique_ptr<QList<QPointF>> back(static_cast<QList<QPointF>*>(held));
            replacePositions(journal, layer, row, *back);
        });
    store.setPoints(row, store.shape(row), points.constData(), points.size());
    layer->positionsChanged(row);
}

// Declared ahead because the two functions record each other: undoing a removal restores, undoing
// a restoration removes.
void restoreRows(TUndoJournal* journal, MapLayer* layer, const Placed& placed);

// Takes rows out of the layer with their captions and records one item for them together. What
// layer->removeRows returns is kept as it is, for restoreRows to hand back to the layer.
void removeRows(TUndoJournal* journal, MapLayer* layer, std::span<const Row> rows)
{
    // A row goes with its captions, those written since it came too: a
    // caption whose owner is gone would name a feature the map lacks.
    const FeatureStore& store = layer->map()->store();
    std::vector<Row> all;
    all.reserve(rows.size());
    // Rows out of range are passed over. A redo brings the captions in rows as well, so a caption
    // can enter the list twice, by itself and through its owner; layer->removeRows must cope with
    // a row named twice.
    for (const Row row : rows) {
        if (row >= 0 && row < store.size()) {
            all.push_back(row);
            store.forEachCaption(row, [&all](Row caption) { all.push_back(caption); });
        }
    }
    auto* placed = new Placed(layer->removeRows(all));
    // When no row was taken out there is nothing to undo, so the journal gets no empty step and
    // the list is freed here.
    if (placed->empty()) {
        delete placed;
        return;
    }
    UndoAddObjectItem(
        journal, placed, int(placed->size()) * 4, true, [](void* held) { delete static_cast<Placed*>(held); },
        QString(),
        [journal, layer](void* held) {
            const std::unique_ptr<Placed> back(static_cast<Placed*>(held));
            restoreRows(journal, layer, *back);
        });
}

// The reverse of removeRows. Its own item needs the row numbers alone, as removing them again
// yields their places anew.
void restoreRows(TUndoJournal* journal, MapLayer* layer, const Placed& placed)
{
    layer->restoreRows(placed);
    auto* rows = new std::vector<Row>;
    rows->reserve(placed.size());
    for (const auto& entry : placed) {
        rows->push_back(entry.second);
    }
    UndoAddObjectItem(
        journal, rows, int(rows->size()), true, [](void* held) { delete static_cast<std::vector<Row>*>(held); },
        QString(),
        [journal, layer](void* held) {
            const std::unique_ptr<std::vector<Row>> back(static_cast<std::vector<Row>*>(held));
            removeRows(journal, layer, *back);
        });
}

// A number of a point feature at a pipe's end: its height for the pipe.
double heightAt(const FeatureStore& store, Row row)
{
    // Z goes before H, and the first that converts to a number wins: with Z null and H 12.5 the
    // result is 12.5. A Z that does not convert falls through to H as well, and with neither the
    // height is 0.
    for (const char* name : {"Z", "H"}) {
        const OleVariant value = store.attribute(row, QString::fromLatin1(name));
        OleVariant height;
        if (!value.isEmpty() && !value.isNull() && SUCCEEDED(value.changeType(varDouble, height))) {
            return height.toDouble();
        }
    }
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------

TMapFeatureFigure::TMapFeatureFigure(TGeoJsonLayer* layer, FeatureStore::Row row)
    : TFigure(nullptr)
    , m_layer(layer)
    , m_row(row)
{
}

// The new figure belongs to the same layer but stands for no row; neither the row nor the drawn
// positions are carried over.
TFigure* TMapFeatureFigure::CreateInstance(IFigureEvents*) const
{
    return new TMapFeatureFigure(m_layer, FeatureStore::NoRow);
}

QString TMapFeatureFigure::GetCaption() const
{
    return QStringLiteral("Объект карты");
}

// Hands out a copy of the list, for callers that need all of it at once, such as GetShapeFigure;
// the methods below read single positions in place.
QList<QPointF> TMapFeatureFigure::positions() const
{
    const FeatureStore* store = rowStore();
    return store ? store->points(m_row).toList() : drawnPoints;
}

// Decides where the figure's positions come from: the store once it stands for a row, or
// drawnPoints while this returns null. The same object passes from one to the other when AddFigure
// gives it a row.
const FeatureStore* TMapFeatureFigure::rowStore() const
{
    const MapLayer* layer = m_layer ? m_layer->mapLayer() : nullptr;
    return m_row == FeatureStore::NoRow || !layer ? nullptr : &layer->map()->store();
}

// The figure's positions are read where they lie, never copied: the view
// asks for them one by one, and a line may have a million.
TModelRect TMapFeatureFigure::GetBounds() const
{
    QRectF box;
    if (const FeatureStore* store = rowStore()) {
        // Tested before the box is asked for, so that a row without positions gives the empty
        // rectangle rather than a box at some place.
        if (store->points(m_row).isEmpty()) {
            return EmptyModelRect;
        }
        box = store->bounds(m_row);
    } else {
        if (drawnPoints.isEmpty()) {
            return EmptyModelRect;
        }
        // QRectF calls its larger y the bottom: for points at y 2 and 8, bottom() is 8 and becomes
        // the model's Top.
        box = QPolygonF(drawnPoints).boundingRect();
    }
    // Model Y goes up: the top is the largest.
    return TModelRect {box.left(), box.bottom(), box.right(), box.top()};
}

// The distance to the nearest segment, or to the position itself for a single point. With no
// positions it is 1.7e308, beyond any practical tolerance, so that an empty figure is not picked.
double TMapFeatureFigure::Distance(const TModelPoint& point, double) const
{
    const QPointF p(point.X, point.Y);
    if (const FeatureStore* store = rowStore()) {
        return store->points(m_row).isEmpty() ? 1.7e308 : store->distanceTo(m_row, p);
    }
    const QList<QPointF>& points = drawnPoints;
    if (points.isEmpty()) {
        return 1.7e308;
    }
    // A single position has no segment: the loop below would not run and would leave the largest
    // double as the answer.
    if (points.size() == 1) {
        return std::hypot(points[0].x() - p.x(), points[0].y() - p.y());
    }
    double best = std::numeric_limits<double>::max();
    for (qsizetype i = 1; i < points.size(); ++i) {
        best = std::min(best, distanceToSegment(p, points[i - 1], points[i]));
    }
    return best;
}

// Handle i is position i of the list, so the index the view hands to MoveAdjustPoint or
// DeleteAdjustPoints serves the store unchanged.
int TMapFeatureFigure::GetAdjustPointCount() const
{
    const FeatureStore* store = rowStore();
    return int(store ? store->points(m_row).size() : drawnPoints.size());
}

TAdjustPoint TMapFeatureFigure::GetAdjustPoint(int index) const
{
    const FeatureStore* store = rowStore();
    const qsizetype count = store ? store->points(m_row).size() : drawnPoints.size();
    if (index < 0 || index >= count) {
        return TFigure::GetAdjustPoint(index);
    }
    // Of three positions, 0 and 2 become akPartEnd and 1 akShapePoint. The one position of a point
    // feature is akShapePoint, as it ends nothing.
    const QPointF at = store ? store->points(m_row).at(index) : drawnPoints.at(index);
    // A line's ends are where it joins the network.
    const bool end = count > 1 && (index == 0 || index == count - 1);
    return TAdjustPoint {at.x(), at.y(), std::uint8_t(end ? akPartEnd : akShapePoint), 1};
}

// ---------------------------------------------------------------------------

void TGeoJsonDrawTool::GetGroup(int, QString& name, int& itemCount, int& imageIndex)
{
    name = QStringLiteral("Тепловая сеть");
    itemCount = 1;
    imageIndex = -1;
}

void TGeoJsonDrawTool::GetItem(int, int, QString& name, int& imageIndex)
{
    name = QStringLiteral("Трубопровод");
    imageIndex = -1;
}

// Lets the user draw a polyline, tidies it and returns it as a figure standing for no row. The
// store is untouched until that figure reaches AddFigure. Null means that nothing usable was
// drawn.
TFigure* TGeoJsonDrawTool::DrawFigure(TVectorContainer* view, int, TFigure*, int)
{
    auto* layer = dynamic_cast<TGeoJsonLayer*>(Layer());
    if (!layer || !layer->mapLayer()) {
        return nullptr;
    }
    const std::unique_ptr<TShapeMultipart> shape = view->InputPolyline(3, layer);
    QList<QPointF> points;
    for (int i = 0; i < shape->ShapePointCount(); ++i) {
        const TModelPoint p = shape->ShapePoint(i);
        // Repeated positions in a row are dropped, which would give segments of no length: A, A,
        // B, B, A becomes A, B, A.
        if (points.isEmpty() || points.last() != QPointF(p.X, p.Y)) {
            points.append(QPointF(p.X, p.Y));
        }
    }
    if (points.size() < 2) {
        return nullptr;
    }
    // The ends join the points they were put on, within the pick tolerance.
    TCoordinateTransformator* t = view->GetLayerTransformator(layer);
    // A joined end takes the node's exact coordinates. The pick tolerance follows the view and may
    // exceed JoinTolerance, yet addLine, searching with JoinTolerance, then still finds a node at
    // distance 0.
    for (const qsizetype end : {qsizetype(0), points.size() - 1}) {
        const double tolerance = t ? t->ModelToleranceAt(toModel(points[end])) : TGeoJsonLayer::JoinTolerance;
        const Row node = layer->pointFeatureNear(points[end], tolerance);
        if (node != FeatureStore::NoRow) {
            points[end] = layer->mapLayer()->map()->store().points(node).first();
        }
    }
    auto* figure = new TMapFeatureFigure(layer, FeatureStore::NoRow);
    figure->drawnPoints = points;
    return figure;
}

// ---------------------------------------------------------------------------

TMapFeatureFigure* TGeoJsonLayer::figureOf(FeatureStore::Row row)
{
    // The brackets create an empty entry on first use, which is filled at once. Later calls return
    // the same figure, so picking, selection and rectangle searches give one pointer for one row.
    std::unique_ptr<TMapFeatureFigure>& figure = m_figures[row];
    if (!figure) {
        figure = std::make_unique<TMapFeatureFigure>(this, row);
    }
    return figure.get();
}

// NoRow for null, for another kind of figure, for one of another layer, and when there is no map
// layer. Callers rely on the last: after a row of 0 or more they use mapLayer() without testing
// it.
FeatureStore::Row TGeoJsonLayer::rowOf(TFigure* figure) const
{
    const auto* feature = dynamic_cast<const TMapFeatureFigure*>(figure);
    return feature && feature->layer() == this && mapLayer() ? feature->row() : FeatureStore::NoRow;
}

// Null when the layer's journal is absent or of another type; AddFigure tests for that before it
// opens a block.
TUndoJournal* TGeoJsonLayer::journal()
{
    return dynamic_cast<TUndoJournal*>(GetUndoJournal());
}

// Moves rows through convertor in three steps: gather the rows that move whole, work out every new
// position, then write. Lines that do not move themselves but end on a moved point feature have
// those ends carried along, so the network stays joined.
void TGeoJsonLayer::transformRows(std::span<const FeatureStore::Row> rows, ICoordinateConvertor* convertor)
{
    MapLayer* layer = mapLayer();
    if (!layer || !convertor || rows.empty()) {
        return;
    }
    const FeatureStore& store = layer->map()->store();
    const auto convert = [convertor](const QPointF& p) {
        // Starts as the input, so a convertor that leaves its output alone leaves the point where
        // it was.
        TDoublePoint out {p.x(), p.y()};
        convertor->Convert(TDoublePoint {p.x(), p.y()}, out);
        return QPointF(out.X, out.Y);
    };
    // Rows that move whole: the chosen ones and their captions.
    std::vector<bool> moving(static_cast<std::size_t>(store.size()), false);
    // The flags keep a row from being taken twice, as when a caption is chosen beside its owner.
    // They also tell the search below which lines already move whole.
    std::vector<Row> whole;
    whole.reserve(rows.size());
    const auto take = [&](Row row) {
        if (row >= 0 && row < store.size() && !moving[std::size_t(row)]) {
            moving[std::size_t(row)] = true;
            whole.push_back(row);
        }
    };
    for (const Row row : rows) {
        take(row);
        if (row >= 0 && row < store.size()) {
            store.forEachCaption(row, take);
        }
    }
    // Every change is found before any is made: the layer's index answers
    // for the positions as they were.
    struct Change
    {
        Row row;
        std::pair<int, QPointF> position;
    };
    std::vector<Change> changes;
    changes.reserve(whole.size());
    for (const Row row : whole) {
        const PointSpan span = store.points(row);
        for (qsizetype i = 0; i < span.size(); ++i) {
            changes.push_back({row, {int(i), convert(span.at(i))}});
        }
        // Point features pull the lines joined to them; moved lines and captions pull nothing.
        if (store.shape(row) != FeatureShape::Point || store.isCaption(row) || span.isEmpty()) {
            continue;
        }
        const QPointF at = span.first();
        const QRectF box(at.x() - JoinTolerance, at.y() - JoinTolerance, 2 * JoinTolerance, 2 * JoinTolerance);
        for (const Row line : layer->rowsIn(box)) {
            // A line that moves whole has all its positions among the changes already, its ends
            // included.
            if (moving[std::size_t(line)] || store.shape(line) != FeatureShape::Line || store.isCaption(line)) {
                continue;
            }
            const PointSpan ends = store.points(line);
            if (ends.size() < 2) {
                continue;
            }
            // The line's own end is converted, not the node's position copied, so under a shift an
            // end 0.001 off its node stays 0.001 off. The two ends are tested apart, since a loop
            // may have both on one node.
            if (near(ends.first(), at, JoinTolerance)) {
                changes.push_back({line, {0, convert(ends.first())}});
            }
            if (near(ends.last(), at, JoinTolerance)) {
                changes.push_back({line, {int(ends.size() - 1), convert(ends.last())}});
            }
        }
    }
    TUndoJournal* j = journal();
    QVarLengthArray<std::pair<int, QPointF>, 16> group;
    for (std::size_t k = 0; k < changes.size();) {
        group.clear();
        const Row row = changes[k].row;
        for (; k < changes.size() && changes[k].row == row; ++k) {
            group.append(changes[k].position);
        }
        setPositions(j, layer, row, group.constData(), std::size_t(group.size()));
    }
}

// Moves one vertex of a row, or a whole point feature with its captions and the line ends on it. A
// bad row or index changes nothing.
void TGeoJsonLayer::moveVertex(FeatureStore::Row row, int index, const QPointF& to)
{
    MapLayer* layer = mapLayer();
    if (!layer || row < 0 || row >= layer->map()->store().size()) {
        return;
    }
    const FeatureStore& store = layer->map()->store();
    const PointSpan span = store.points(row);
    if (index < 0 || index >= span.size()) {
        return;
    }
    if (store.shape(row) == FeatureShape::Point) {
        // A point moves with what is joined to it.
        const QPointF from = span.at(index);
        const ComPtr<TAffineConvertor> shift
            = makeComObject<TAffineConvertor>(1, 0, to.x() - from.x(), 0, 1, to.y() - from.y());
        // For a move from (10, 20) to (13, 18) the convertor adds 3 to x and takes 2 from y, for
        // the point and all that follows it.
        const Row one[1] {row};
        transformRows(one, shift.get());
        return;
    }
    // A line's vertex moves alone, even an end: the node it lay on stays, and they no longer count
    // as joined once further apart than JoinTolerance.
    const std::pair<int, QPointF> change {index, to};
    setPositions(journal(), layer, row, &change, 1);
}

// Adds a line to the map with its starting attributes and one undo item. Fewer than two positions
// add nothing and give NoRow. Called by AddFigure, the item falls inside the block opened there.
FeatureStore::Row TGeoJsonLayer::addLine(const QList<QPointF>& points)
{
    MapLayer* layer = mapLayer();
    if (!layer || points.size() < 2) {
        return FeatureStore::NoRow;
    }
    Map* map = layer->map();
    FeatureStore& store = map->store();
    double length = 0;
    for (qsizetype i = 1; i < points.size(); ++i) {
        length += std::hypot(points[i].x() - points[i - 1].x(), points[i].y() - points[i - 1].y());
    }
    // The nodes at the two ends are wanted just for their heights, H1 and H2; an end with no node
    // gets 0.
    const Row first = pointFeatureNear(points.first(), JoinTolerance);
    const Row last = pointFeatureNear(points.last(), JoinTolerance);
    const Row row = layer->addRow(map->nextFeatureId(), DrawnLineKind, points.constData(), points.size());
    store.setAttribute(row, QStringLiteral("Name"), OleVariant(QString()));
    // Rounded to one decimal: 12.345 becomes 123.45, then 123, and is stored as 12.3.
    store.setAttribute(row, QStringLiteral("L"), OleVariant(std::round(length * 10) / 10));
    store.setAttribute(row, QStringLiteral("K"), OleVariant(DrawnPipeRoughness));
    store.setAttribute(row, QStringLiteral("R"), OleVariant(0.0));
    store.setAttribute(row, QStringLiteral("H1"), OleVariant(first >= 0 ? heightAt(store, first) : 0.0));
    store.setAttribute(row, QStringLiteral("H2"), OleVariant(last >= 0 ? heightAt(store, last) : 0.0));
    store.setAttribute(row, QStringLiteral("D"), OleVariant(DrawnPipeDiameter));
    store.setAttribute(row, QStringLiteral("D2"), OleVariant(DrawnPipeDiameter));
    // Undoing the addition takes the row out again; the row stays in the store for a redo.
    TUndoJournal* j = journal();
    // The attributes above get no items here, because undoing takes out the row as a whole. The
    // item holds the row number alone; the removal records its own restoration.
    auto* rows = new std::vector<Row> {row};
    UndoAddObjectItem(
        j, rows, 1, true, [](void* held) { delete static_cast<std::vector<Row>*>(held); },
        QStringLiteral("Создание трубопровода"),
        [j, layer](void* held) {
            const std::unique_ptr<std::vector<Row>> back(static_cast<std::vector<Row>*>(held));
            removeRows(j, layer, *back);
        });
    return row;
}

// Captions go with their rows. Rows out of range are skipped, and a call that removes nothing
// leaves no step.
void TGeoJsonLayer::deleteRows(std::span<const FeatureStore::Row> rows)
{
    MapLayer* layer = mapLayer();
    if (!layer) {
        return;
    }
    removeRows(journal(), layer, rows);
}

// The nearest point feature, captions aside, no further than tolerance. The index answers for a
// square box; the distance then cuts its corners. At equal distances the row that comes later
// wins.
FeatureStore::Row TGeoJsonLayer::pointFeatureNear(const QPointF& point, double tolerance) const
{
    const MapLayer* layer = mapLayer();
    if (!layer) {
        return FeatureStore::NoRow;
    }
    const FeatureStore& store = layer->map()->store();
    Row best = FeatureStore::NoRow;
    double bestDistance = tolerance;
    const QRectF box(point.x() - tolerance, point.y() - tolerance, 2 * tolerance, 2 * tolerance);
    for (const Row row : layer->rowsIn(box)) {
        if (store.shape(row) != FeatureShape::Point || store.isCaption(row)) {
            continue;
        }
        const QPointF at = store.points(row).first();
        const double d = std::hypot(at.x() - point.x(), at.y() - point.y());
        if (d <= bestDistance) {
            best = row;
            bestDistance = d;
        }
    }
    return best;
}

// ---------------------------------------------------------------------------
// TVectorLayer

double TGeoJsonLayer::GetTolerance()
{
    return JoinTolerance;
}

// rowOf has checked the map layer for a row of 0 or more, so it is used here untested.
int TGeoJsonLayer::GetFigureTypeCode(TFigure* figure)
{
    const Row row = rowOf(figure);
    return row >= 0 ? mapLayer()->map()->store().kind(row) : -1;
}

void TGeoJsonLayer::CollectFiguresInRect(const TModelRect& rect, TFigurePack& figures)
{
    const MapLayer* layer = mapLayer();
    if (!layer) {
        return;
    }
    const FeatureStore& store = layer->map()->store();
    // The corners are sorted since model Y goes up while QRectF wants its smaller y first: Top 8
    // and Bottom 2 give an area from 2 to 8.
    const QRectF area(QPointF(std::min(rect.Left, rect.Right), std::min(rect.Top, rect.Bottom)),
        QPointF(std::max(rect.Left, rect.Right), std::max(rect.Top, rect.Bottom)));
    for (const Row row : layer->rowsIn(area)) {
        // Captions are not offered as figures of their own; they move and go with their owner.
        if (!store.isCaption(row)) {
            figures.Add(figureOf(row), false);
        }
    }
}

void TGeoJsonLayer::GetAdjustPoints(TFigure* figure, TAdjustPointDynArray& points, TCoordinateTransformator*)
{
    points = figure ? figure->GetAdjustPoints() : TAdjustPointDynArray();
}

int TGeoJsonLayer::GetAdjustPointCount(TFigure* figure)
{
    return figure ? figure->GetAdjustPointCount() : 0;
}

int TGeoJsonLayer::GetAdjustPointCursor(TFigure* figure, int index, bool)
{
    return figure ? figure->GetAdjustPointCursor(index, 0) : 104;
}

void TGeoJsonLayer::GetAdjustPoint(TFigure* figure, int index, TCoordinateTransformator*, TAdjustPoint& point)
{
    point = figure ? figure->GetAdjustPoint(index) : TAdjustPoint {0, 0, akHidden, 0};
}

bool TGeoJsonLayer::IsAdjustPointSnappable(TFigure* figure, int index, TCoordinateTransformator*)
{
    return figure && index >= 0 && index < figure->GetAdjustPointCount();
}

// Stages 0 and 3 write the new position through moveVertex, with its undo items; stage 2 merely
// draws on the canvas, and other stages do nothing.
void TGeoJsonLayer::MoveAdjustPoint(TFigure* figure, int index, const TModelPoint& oldPos, const TModelPoint& newPos,
    int stage, QPainter* canvas, TCoordinateTransformator* t)
{
    const Row row = rowOf(figure);
    if (row < 0) {
        return;
    }
    if (stage == 0 || stage == 3) {
        moveVertex(row, index, QPointF(newPos.X, newPos.Y));
        return;
    }
    if (stage != 2 || !canvas || !t) {
        return;
    }
    // The drag shows where the point goes, with the segments that follow it.
    const TDoublePoint to = t->ModelPointToDeviceF(newPos);
    canvas->save();
    canvas->setPen(QPen(QColor(0, 0, 255), 1, Qt::DashLine));
    // An end has one neighbour, so one dashed line is drawn; a point feature has none and shows
    // just the square.
    for (const int neighbour : {index - 1, index + 1}) {
        if (neighbour >= 0 && neighbour < figure->GetAdjustPointCount()) {
            const TAdjustPoint point = figure->GetAdjustPoint(neighbour);
            const TDoublePoint from = t->ModelPointToDeviceF(TModelPoint {point.X, point.Y});
            canvas->drawLine(QPointF(from.X, from.Y), QPointF(to.X, to.Y));
        }
    }
    canvas->setPen(QPen(QColor(0, 0, 255), 1));
    // Six device units across and centred on the target: at (100, 50) it spans 97 to 103 and 47 to
    // 53.
    canvas->drawRect(QRectF(to.X - 3, to.Y - 3, 6, 6));
    canvas->restore();
    Q_UNUSED(oldPos);
}

void TGeoJsonLayer::DeleteAdjustPoints(TFigure* figure, const TIntegerPack& indexes)
{
    const Row row = rowOf(figure);
    if (row < 0) {
        return;
    }
    MapLayer* layer = mapLayer();
    const FeatureStore& store = layer->map()->store();
    // Point features are left out: their single position is the feature itself.
    if (store.shape(row) != FeatureShape::Line) {
        return;
    }
    const QList<QPointF> points = store.points(row).toList();
    QList<QPointF> kept;
    for (qsizetype i = 0; i < points.size(); ++i) {
        if (!indexes.Contains(int(i))) {
            kept.append(points[i]);
        }
    }
    // A line keeps two positions at least.
    if (kept.size() >= 2 && kept.size() < points.size()) {
        // The deletion is all or nothing: taking three of four vertices would leave one, so the
        // line stays whole. Indexes that match no vertex leave the count as it was and record no
        // step.
        replacePositions(journal(), layer, row, kept);
    }
}

void TGeoJsonLayer::TransformFigures(const TFigurePack& figures, ICoordinateConvertor* convertor)
{
    std::vector<Row> rows;
    rows.reserve(std::size_t(figures.Count()));
    for (int i = 0; i < figures.Count(); ++i) {
        // Figures that stand for no row of this layer are dropped here, so transformRows gets row
        // numbers alone.
        const Row row = rowOf(figures.GetFigure(i));
        if (row >= 0) {
            rows.push_back(row);
        }
    }
    transformRows(rows, convertor);
}

void TGeoJsonLayer::SetSelection(const TFigurePack* figures, bool& redraw)
{
    redraw = false;
    const MapLayer* layer = mapLayer();
    if (!layer) {
        return;
    }
    // The map has one selection: the view's becomes it.
    Map* map = layer->map();
    map->clearSelection();
    FeatureStore& store = map->store();
    // A null pack means an empty selection: the loop does not run and the clearing above stands.
    for (int i = 0; figures && i < figures->Count(); ++i) {
        const Row row = rowOf(figures->GetFigure(i));
        if (row >= 0) {
            store.setSelected(row, true);
        }
    }
}

void TGeoJsonLayer::GetSelection(TFigurePack& figures)
{
    figures.Clear();
    const MapLayer* layer = mapLayer();
    if (!layer) {
        return;
    }
    const FeatureStore& store = layer->map()->store();
    // Goes through the layer's rows rather than the store's, which keeps the rows taken out as
    // well.
    for (const Row row : layer->rows()) {
        if (store.isSelected(row)) {
            figures.Add(figureOf(row), false);
        }
    }
}

bool TGeoJsonLayer::CheckFigure(TFigure*)
{
    return true;
}

void TGeoJsonLayer::FigureEdited(TFigure*, int)
{
}

void TGeoJsonLayer::FiguresEdited(const TFigurePack&)
{
}

int TGeoJsonLayer::GetNodeCount(TFigure* figure)
{
    return GetAdjustPointCount(figure);
}

void TGeoJsonLayer::GetNode(TFigure* figure, int index, TModelPoint& point)
{
    const TAdjustPoint p = figure ? figure->GetAdjustPoint(index) : TAdjustPoint {};
    point = {p.X, p.Y};
}

int TGeoJsonLayer::GetSegmentCount(TFigure* figure)
{
    // A line of n positions has n - 1 segments. A point feature gives 0, and so does a null
    // figure, where the difference would be -1.
    return std::max(0, GetAdjustPointCount(figure) - 1);
}

// Segment i joins nodes i and i + 1, so index has to stay below GetSegmentCount for both nodes to
// exist.
void TGeoJsonLayer::GetSegment(TFigure* figure, int index, TDoubleSegment& segment)
{
    TModelPoint a {0, 0};
    TModelPoint b {0, 0};
    GetNode(figure, index, a);
    GetNode(figure, index + 1, b);
    segment = {a, b};
}

int TGeoJsonLayer::GetCircleCount(TFigure*)
{
    return 0;
}

void TGeoJsonLayer::GetCircle(TFigure*, int, TDoubleCircle&)
{
}

bool TGeoJsonLayer::IsLinked()
{
    return false;
}

// Builds a separate shape from a copy of the positions: a point for one, a polyline of one part
// for more. owned is true just when a shape is returned, and the caller then has to free it;
// editing the shape does not reach the store.
TShapeFigure* TGeoJsonLayer::GetShapeFigure(TFigure* figure, bool& owned)
{
    owned = false;
    const auto* feature = dynamic_cast<TMapFeatureFigure*>(figure);
    if (!feature) {
        return nullptr;
    }
    const QList<QPointF> points = feature->positions();
    if (points.isEmpty()) {
        return nullptr;
    }
    owned = true;
    if (points.size() == 1) {
        auto* point = new TShapePoint(nullptr);
        point->SetPoint(toModel(points[0]));
        return point;
    }
    auto* line = new TShapePolyline(nullptr);
    TModelPointDynArray parts;
    parts.reserve(points.size());
    for (const QPointF& p : points) {
        parts.append(toModel(p));
    }
    line->SetPartCount(1);
    line->SetPartPoints(0, parts);
    return line;
}

TFigure* TGeoJsonLayer::FindFigureAt(const TModelPoint& point, double tolerance, bool)
{
    const MapLayer* layer = mapLayer();
    if (!layer) {
        return nullptr;
    }
    // Points before lines: a node lies on the ends of its pipes.
    const QPointF at(point.X, point.Y);
    // A node within tolerance wins even over a nearer line: with a tolerance of 5, a node 4 away
    // is taken before a pipe 1 away.
    const Row node = pointFeatureNear(at, tolerance);
    if (node >= 0) {
        return figureOf(node);
    }
    const FeatureStore& store = layer->map()->store();
    Row best = FeatureStore::NoRow;
    double bestDistance = tolerance;
    const QRectF box(at.x() - tolerance, at.y() - tolerance, 2 * tolerance, 2 * tolerance);
    for (const Row row : layer->rowsIn(box)) {
        if (store.shape(row) != FeatureShape::Line || store.isCaption(row)) {
            continue;
        }
        // The box search yields candidates; the distance to the line itself decides, and a line
        // exactly at the tolerance still counts.
        const double d = store.distanceTo(row, at);
        if (d <= bestDistance) {
            best = row;
            bestDistance = d;
        }
    }
    return best >= 0 ? figureOf(best) : nullptr;
}

bool TGeoJsonLayer::CanEdit(int)
{
    return Editable && mapLayer() != nullptr;
}

// Takes over a drawn figure and turns it into a row of the map within one named undo block. The
// figure is the layer's from here on: one of another kind or layer is deleted, and a drawn one is
// kept in m_figures whether or not a row came of it.
void TGeoJsonLayer::AddFigure(TFigure* figure)
{
    auto* feature = dynamic_cast<TMapFeatureFigure*>(figure);
    if (!feature || feature->layer() != this || feature->row() != FeatureStore::NoRow) {
        delete figure;
        return;
    }
    // Holds the figure while the row is made, so that it is freed if addLine raises.
    std::unique_ptr<TMapFeatureFigure> owned(feature);
    TUndoJournal* j = journal();
    if (j) {
        j->UndoStartBlock(QStringLiteral("Создание трубопровода"), QString(), {});
    }
    Row row = FeatureStore::NoRow;
    // The block must be closed on both ways out: an exception rolls it back before going on,
    // otherwise it is kept.
    try {
        row = addLine(feature->drawnPoints);
    } catch (...) {
        if (j) {
            j->UndoFinishBlock(TCustomUndoJournal::fmRollBack, {});
        }
        throw;
    }
    if (j) {
        j->UndoFinishBlock(TCustomUndoJournal::fmKeep, {});
    }
    // The key lies far below the real rows: with 3 figures held it is the lowest Row plus 3.
    // Storing the figure makes the map larger, so the next such key differs.
    if (row < 0) {
        // The view still names the figure: the layer keeps it, standing for no row.
        m_figures[std::numeric_limits<Row>::min() + Row(m_figures.size())] = std::move(owned);
        return;
    }
    // From here the figure reads its positions from the store, so the drawn copy can go. Stored
    // under its row, it is what figureOf returns, and the pointer the view already holds stays the
    // row's figure.
    feature->m_row = row;
    feature->drawnPoints.clear();
    m_figures[row] = std::move(owned);
}
