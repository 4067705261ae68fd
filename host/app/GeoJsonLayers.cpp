#include "host/app/GeoJsonLayers.h"

#include "host/app/RasterUnderlays.h"
#include "host/app/RowsInView.h"

#include "host/core/FigureClasses.h"
#include "host/core/Layers.h"
#include "host/core/Map.h"
#include "sx/base/PrpStrms.h"
#include "sx/base/PrpStrmsBin.h"
#include "sx/base/PrpStrmsOld.h"
#include "sx/base/PrpStrmsXML.h"
#include "sx/compositions/Bookmarks.h"
#include "sx/compositions/RasterFiles.h"

#include <QPainter>
#include <QSet>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

namespace {

// Rows drawn, and captions tried, between two looks at the clock.
constexpr int rowsPerTick = 256;
constexpr int labelsPerTick = 64;
// Captions sorted in one run before the runs are merged, a merge a look at the clock.
constexpr std::size_t labelsSortedAtOnce = 16384;

void addMapLayers(TCompositionPage* page, TFolderLayer* folder, const MapLayer& group)
{
    // The page draws a folder's last child first: the map's last layer, drawn over the others, goes first.
    const QList<ComPtr<MapLayer>>& children = group.children();
    for (auto it = children.crbegin(); it != children.crend(); ++it) {
        MapLayer* child = it->get();
        TCompositionLayer* layer = nullptr;
        if (child->isGroup()) {
            layer = TFolderLayer::StaticClass().Create(page, folder);
            layer->AssignCaption(child->name());
            addMapLayers(page, static_cast<TFolderLayer*>(layer), *child);
        } else {
            auto* geo = static_cast<TGeoJsonLayer*>(TGeoJsonLayer::StaticClass().Create(page, folder));
            geo->setMapLayer(child);
            layer = geo;
        }
        if (!child->isVisible()) {
            layer->SetVisible(false);
        }
    }
}

Map* compositionMap(const TCompositionLayer& layer)
{
    const auto* composition = qobject_cast<const TMapComposition*>(layer.Composition());
    return composition ? composition->map() : nullptr;
}

} // namespace

MapPainting PaintingThrough(const Map& map, TCoordinateTransformator& transformator, const QRectF& area)
{
    TTransformationStepList steps;
    transformator.GetSteps(steps);
    const double scale = transformator.GetScale();
    if (steps.empty()) {
        const TFlatPoint origin = transformator.GetOrigin();
        return MapPainting(map, QPointF(origin.X, origin.Y), scale, area);
    }
    // The model point at the device's corner, seen from the middle of the area.
    const TPoint middle {int(area.center().x()), int(area.center().y())};
    const TModelPoint m0 = transformator.DevicePointToModel(middle);
    const TDoublePoint p0 = transformator.ModelPointToDeviceF(m0);
    const double span = 100 / (scale > 0 ? scale : 1);
    const TDoublePoint px = transformator.ModelPointToDeviceF({m0.X + span, m0.Y});
    const double pixelsPerUnit = std::abs(px.X - p0.X) / span;
    const double k = pixelsPerUnit > 0 ? pixelsPerUnit : 1;
    return MapPainting(map, QPointF(m0.X - p0.X / k, m0.Y + p0.Y / k), k, area);
}

QRectF DevicePaintRect(const TCoordinateTransformator& transformator)
{
    const TRect r = transformator.GetPaintRect();
    return QRectF(QPointF(r.Left, r.Top), QPointF(r.Right, r.Bottom)).normalized();
}

// ---------------------------------------------------------------------------

TMapComposition::TMapComposition(Map* map, QObject* owner)
    : TGeoComposition(owner)
    , m_map(map)
{
    RegisterGeoJsonLayerClasses();
    m_journalOwner.OnChanged = [this](TCompositionChanges flags) { Q_EMIT compositionChanged(flags); };
    SetOwnerEvents(&m_journalOwner);
}

TMapComposition::~TMapComposition()
{
    // The layers go after the journal: they must find none.
    m_journalOwner.OnChanged = nullptr;
    SetOwnerEvents(nullptr);
}

TGeoJsonLayer* TMapComposition::layerFor(const MapLayer* mapLayer) const
{
    std::vector<TCompositionLayer*> leaves;
    const_cast<TMapComposition*>(this)->GetActivePage()->GetLeafLayers(leaves);
    for (TCompositionLayer* leaf : leaves) {
        if (auto* geo = dynamic_cast<TGeoJsonLayer*>(leaf); geo && mapLayer && geo->mapLayer() == mapLayer) {
            return geo;
        }
    }
    return nullptr;
}

void TMapComposition::BuildFromMap()
{
    TCompositionPage* page = GetActivePage();
    TFolderLayer* root = page->RootFolder();
    root->Clear();
    if (!m_map) {
        return;
    }
    TMapLabelsLayer::StaticClass().Create(page, root);
    addMapLayers(page, root, *m_map->root());
}

QList<const MapLayer*> TMapComposition::ShownMapLayers(const TCoordinateTransformator* transformator) const
{
    QList<const MapLayer*> shown;
    std::vector<TCompositionLayer*> leaves;
    auto* self = const_cast<TMapComposition*>(this);
    self->GetActivePage()->GetLeafLayers(leaves);
    for (auto it = leaves.crbegin(); it != leaves.crend(); ++it) {
        const auto* geo = dynamic_cast<const TGeoJsonLayer*>(*it);
        if (geo && geo->mapLayer() && TCompositionLayer::IsShownAt(geo, transformator, false)) {
            shown.append(geo->mapLayer());
        }
    }
    return shown;
}

void TMapComposition::AddMissingMapLayers()
{
    if (!m_map) {
        return;
    }
    std::vector<TCompositionLayer*> leaves;
    GetActivePage()->GetLeafLayers(leaves);
    QSet<const MapLayer*> drawn;
    for (TCompositionLayer* leaf : leaves) {
        if (const auto* geo = dynamic_cast<const TGeoJsonLayer*>(leaf); geo && geo->mapLayer()) {
            drawn.insert(geo->mapLayer());
        }
    }
    TFolderLayer* root = GetActivePage()->RootFolder();
    for (MapLayer* layer : m_map->layers()) {
        if (layer->isGroup() || drawn.contains(layer)) {
            continue;
        }
        auto* geo = static_cast<TGeoJsonLayer*>(TGeoJsonLayer::StaticClass().Create(root->Page(), nullptr));
        geo->setMapLayer(layer);
        // Below the labels, which stay on top.
        root->InsertLayer(std::min(1, root->Count()), geo);
    }
}

void TMapComposition::SaveContent(TPropertyStream& Stream)
{
    TGeoComposition::SaveContent(Stream);
    if (ViewScale > 0) {
        Stream.WritePoint2D(QStringLiteral("ViewCenter"), ViewCenter.X, ViewCenter.Y);
        Stream.WriteFloat(QStringLiteral("ViewScale"), ViewScale);
    }
    Stream.WriteBoolean(QStringLiteral("LayerPanelShown"), LayerPanelShown, true);
}

bool TMapComposition::DrawViewPicture(QPainter& painter, const QRectF& target)
{
    const QImage picture = m_viewPicture ? m_viewPicture() : QImage();
    if (picture.isNull()) {
        return false;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, picture);
    return true;
}

void TMapComposition::LoadContent(TPropertyStream& Stream)
{
    ViewCenter = {0, 0};
    ViewScale = 0;
    LayerPanelShown = true;
    try {
        TGeoComposition::LoadContent(Stream);
        loadView(Stream);
        LayerPanelShown = Stream.ReadBoolean(QStringLiteral("LayerPanelShown"), true);
    } catch (...) {
        forgetDocument();
        throw;
    }
}

void TMapComposition::loadView(TPropertyStream& Stream)
{
    const bool hasCenter = Stream.ItemExists(QStringLiteral("ViewCenter"));
    const bool hasScale = Stream.ItemExists(QStringLiteral("ViewScale"));
    if (!hasCenter && !hasScale) {
        return;
    }
    double x = std::numeric_limits<double>::quiet_NaN();
    double y = x;
    Stream.ReadPoint2D(QStringLiteral("ViewCenter"), x, y);
    const double scale = Stream.ReadFloat(QStringLiteral("ViewScale"), 0);
    // The view is written whole and only when there is one: a part, or one no view can show, is damage.
    if (!hasCenter || !hasScale || !IsSoundView(TFlatPoint {x, y}, scale)) {
        throw ECompositionError(
            QStringLiteral("Недопустимый вид карты (центр %1; %2, масштаб %3)").arg(x).arg(y).arg(scale));
    }
    ViewCenter = {x, y};
    ViewScale = scale;
}

void TMapComposition::forgetDocument()
{
    // What a composition of the map has before any document: the window
    // builds its layers from the map again and offers its own scales.
    ViewCenter = {0, 0};
    ViewScale = 0;
    LayerPanelShown = true;
    Bookmarks().Clear();
    ClearStandardScales();
    SetMinScale(DefaultMinScale);
    SetMaxScale(DefaultMaxScale);
}

// ---------------------------------------------------------------------------

TGeoJsonLayer::TGeoJsonLayer(TCompositionPage* Page, TFolderLayer* Parent)
    : TVectorLayer(Page, Parent)
{
}

TGeoJsonLayer::~TGeoJsonLayer() = default;

MapLayer* TGeoJsonLayer::mapLayer() const
{
    return m_mapLayer && m_mapLayer->map() ? m_mapLayer.get() : nullptr;
}

void TGeoJsonLayer::setMapLayer(MapLayer* layer)
{
    m_mapLayer = ComPtr<MapLayer>(layer);
    m_mapLayerId = layer ? layer->id() : -1;
    m_extentRevision = ~std::uint64_t(0);
    if (layer) {
        AssignCaption(layer->name());
    }
}

TModelRect TGeoJsonLayer::GetExtent() const
{
    const MapLayer* layer = mapLayer();
    if (!layer) {
        return EmptyModelRect;
    }
    const FeatureStore& store = layer->map()->store();
    if (m_extentRevision == store.revision() && m_extentRows == layer->rows().size()) {
        return m_extent;
    }
    // Past some rows a walk over every row's bounds would stall the window
    // after each edit (the scroll bars ask for the extent): the spatial
    // index's bounds are taken instead once it is there. They may stay a
    // little wide after a feature on the edge moved in, until the index
    // next packs its tree; a small layer is walked, and always exact.
    constexpr std::size_t WalkedRows = 1 << 16;
    if (layer->rows().size() > WalkedRows) {
        LayerIndex& index = layer->spatialIndex();
        if (index.isReady()) {
            const QRectF b = index.bounds();
            m_extent = !index.hasBounds() ? EmptyModelRect : TModelRect {b.left(), b.bottom(), b.right(), b.top()};
            m_extentRevision = store.revision();
            m_extentRows = layer->rows().size();
            return m_extent;
        }
    }
    bool any = false;
    TModelRect extent = EmptyModelRect;
    for (const FeatureStore::Row row : layer->rows()) {
        if (store.shape(row) == FeatureShape::None) {
            continue;
        }
        // Model Y goes up: the rectangle's top is the largest Y.
        const QRectF b = store.bounds(row);
        if (!any) {
            extent = {b.left(), b.bottom(), b.right(), b.top()};
            any = true;
            continue;
        }
        extent.Left = std::min(extent.Left, b.left());
        extent.Right = std::max(extent.Right, b.right());
        extent.Bottom = std::min(extent.Bottom, b.top());
        extent.Top = std::max(extent.Top, b.bottom());
    }
    m_extent = extent;
    m_extentRevision = store.revision();
    m_extentRows = layer->rows().size();
    return m_extent;
}

namespace {

// What one drawing of a map layer keeps between its calls.
class TMapLayerDrawData : public TUpdateData
{
public:
    // Starts a drawing anew, keeping the memory of the last.
    void restart()
    {
        Started = false;
        Thinned = false;
        Pass = 0;
        Next = 0;
        Symbols.clear();
    }

    bool Started = false;
    RowsInView Rows;
    // The rows with a symbol, found by the lines' pass for the symbols':
    // at the whole map of a million nodes half the rows in view are captions.
    std::vector<FeatureStore::Row> Symbols;
    // Features crowd the pixels: drawn thinned (MapPainting::Thinning).
    bool Thinned = false;
    MapPainting::Thinning Thinning;
    int Pass = 0;
    std::size_t Next = 0;
};

// A queue of captions put in the order of MapPainting::labelBefore in runs
// a step can stop between: runs of labelsSortedAtOnce sorted, then merged
// pairwise, a merge a look at the clock.
class LabelRuns
{
public:
    // Starts anew, keeping the memory of the last.
    void restart()
    {
        m_next = 0;
        m_width = 0;
        m_merged.clear();
    }
    // Lets the memory go.
    void release()
    {
        restart();
        m_merged = {};
    }

    // Goes on until the deadline; true once queue is in order.
    bool run(MapPainting::LabelQueue& queue, std::uint32_t TimeOverTick)
    {
        const auto at = [&queue](std::size_t i) { return queue.begin() + static_cast<std::ptrdiff_t>(i); };
        while (m_width == 0) {
            if (m_next >= queue.size()) {
                m_width = labelsSortedAtOnce;
                m_next = 0;
                break;
            }
            const std::size_t end = std::min(queue.size(), m_next + labelsSortedAtOnce);
            std::sort(at(m_next), at(end), MapPainting::labelBefore);
            // The merges' second queue grows with the runs, so that no step touches all its pages.
            if (m_next == 0) {
                m_merged.reserve(queue.size());
            }
            m_merged.resize(end);
            m_next = end;
            if (TickPassed(TimeOverTick)) {
                return false;
            }
        }
        while (m_width < queue.size()) {
            if (m_next >= queue.size()) {
                // A level done: the merged runs are the queue for the next.
                queue.swap(m_merged);
                m_width *= 2;
                m_next = 0;
                continue;
            }
            const std::size_t middle = std::min(queue.size(), m_next + m_width);
            const std::size_t end = std::min(queue.size(), m_next + 2 * m_width);
            std::merge(at(m_next), at(middle), at(middle), at(end),
                m_merged.begin() + static_cast<std::ptrdiff_t>(m_next), MapPainting::labelBefore);
            m_next = end;
            if (TickPassed(TimeOverTick)) {
                return false;
            }
        }
        m_merged.clear();
        return true;
    }

private:
    std::size_t m_next = 0;
    // The length of the runs merged now; none while the runs are sorted.
    std::size_t m_width = 0;
    MapPainting::LabelQueue m_merged;
};

// What one drawing of the labels keeps between its calls.
class TMapLabelsDrawData : public TMapLabelsDrawDataBase
{
public:
    // Starts a drawing anew, keeping the memory of the last.
    void restart()
    {
        Started = false;
        Shown.clear();
        Layer = -1;
        NextRow = 0;
        Stage = Stage::Gathering;
        InView.clear();
        InViewCount = 0;
        WaitsForOrder = false;
        YieldedAt.reset();
        Order.reset();
        Runs.restart();
        Queue.clear();
        Next = 0;
        Placed.clear();
        Dropped = 0;
    }

    bool Started = false;
    // Gathering: the shown layers, the one whose rows are being walked, and the next of them.
    QList<const MapLayer*> Shown;
    int Layer = -1;
    RowsInView Rows;
    std::size_t NextRow = 0;
    // The captions in view, a bit a row of the store, and how many.
    std::vector<std::uint64_t> InView;
    std::size_t InViewCount = 0;
    // Then the captions are put in order. A few in view are listed from
    // their bits (Listing) and sorted (Sorting); many are placed in the
    // layer's kept order, which the layer makes first when there is none
    // (Ordering, TMapLabelsLayer::makeOrder).
    enum class Stage { Gathering, Ordering, Listing, Sorting, Placing } Stage = Stage::Gathering;
    // The order is to be made (or its making goes on) before the labels
    // are placed; the step of the view's drawing that finds so ends there,
    // at the deadline it was called with, so that the map drawn beneath
    // them is shown first.
    bool WaitsForOrder = false;
    std::optional<std::uint32_t> YieldedAt;
    // The order kept that this drawing places its captions in, and
    // completes with the sizes it measures.
    std::shared_ptr<KeptLabelOrder> Order;
    LabelRuns Runs;
    LabelPlacer Placer;
    MapPainting::LabelQueue Queue;
    std::size_t Next = 0;
    std::vector<MapPainting::PlacedLabel> Placed;
    int Dropped = 0;
};

// The order of every caption of the shown layers being made: listed,
// sorted in runs, then the place each is tested at found.
class OrderMaking : public TMapLabelsOrderMaking
{
public:
    // The store's counts when the making was begun, and the layers shown then.
    std::uint64_t revision = 0;
    std::uint64_t captionTexts = 0;
    qsizetype size = 0;
    QList<const MapLayer*> shown;
    enum class Stage { Listing, Sorting, Anchoring } stage = Stage::Listing;
    // The layer listed now and its next row, then the next caption anchored.
    int layer = 0;
    std::size_t next = 0;
    std::shared_ptr<KeptLabelOrder> order;
    LabelRuns runs;
};

// Symbols, pens and labels keep their size on paper as on the screen: on a
// printer of many dots a screen pixel the layers draw through a painter
// scaled by the transformator's size factor, in pixels of the screen.
MapPainting scaledPainting(
    const Map& map, TCoordinateTransformator& transformator, const QRectF& area, QPainter& canvas)
{
    MapPainting painting = PaintingThrough(map, transformator, area);
    painting.setShowsSelection(!transformator.Printing);
    const double factor = transformator.GetSizeFactor();
    if (!(factor > 0) || !std::isfinite(factor) || factor == 1) {
        return painting;
    }
    canvas.scale(factor, factor);
    MapPainting scaled(map, painting.origin(), painting.pixelsPerUnit() / factor,
        QRectF(area.topLeft() / factor, area.size() / factor));
    scaled.setShowsSelection(!transformator.Printing);
    return scaled;
}

// The drawing's data of type T, started anew when the drawing starts or has
// none yet: the data of the layer's last finished drawing when it kept one
// (spare). At the whole of a map of a million nodes their lists hold
// hundreds of megabytes, and on this machine the first touch of fresh pages
// cost more than the drawing that fills them.
template<class T> T& drawData(TDrawPhase phase, std::unique_ptr<TUpdateData>& data, std::unique_ptr<TUpdateData>& spare)
{
    if (!dynamic_cast<T*>(data.get())) {
        data = dynamic_cast<T*>(spare.get()) ? std::move(spare) : std::make_unique<T>();
        static_cast<T&>(*data).restart();
    } else if (phase == dpStarting) {
        static_cast<T&>(*data).restart();
    }
    return static_cast<T&>(*data);
}

} // namespace

void TGeoJsonLayer::Draw(QPainter& Canvas, TCoordinateTransformator& Transformator, TDrawPhase DrawPhase,
    std::uint32_t TimeOverTick, bool, bool, std::unique_ptr<TUpdateData>& UpdateData, bool& Finished)
{
    Finished = true;
    if (DrawPhase == dpFinishing) {
        m_spareData = std::move(UpdateData);
        return;
    }
    auto& data = drawData<TMapLayerDrawData>(DrawPhase, UpdateData, m_spareData);
    const MapLayer* layer = mapLayer();
    if (DrawPhase == dpStarting || !layer) {
        return;
    }
    Canvas.save();
    const MapPainting painting = scaledPainting(*layer->map(), Transformator, DevicePaintRect(Transformator), Canvas);
    if (!data.Started) {
        // In a view the index is begun once the picture is complete (MapView::DoAfterContentDraw).
        data.Rows.start(*layer, painting.drawnArea(), !Composition() || !Composition()->DrawingView);
        data.Started = true;
    }
    // The rows in view are found in slices, then drawn.
    if (!data.Rows.isDone()) {
        if (!data.Rows.run(TimeOverTick)) {
            Canvas.restore();
            Finished = false;
            return;
        }
        // Stamps are pixels of the screen: a printer gets the features drawn.
        data.Thinned
            = !Transformator.Printing && painting.isCrowded(std::span<const FeatureStore::Row>(data.Rows.rows()));
        if (data.Thinned) {
            data.Thinning.reset(painting.deviceArea());
        }
    }
    Canvas.setRenderHint(QPainter::Antialiasing);
    // The highlights of the selected rows first, then the lines, then the
    // symbols: a highlight drawn with its feature covered the features round
    // it, and where they crowd a selected network showed as a block.
    const MapPainting features = painting.withoutSelection();
    // Every call draws a batch at least, however late it is called.
    int drawn = 0;
    for (; data.Pass < 3; ++data.Pass, data.Next = 0) {
        const std::vector<FeatureStore::Row>& rows = data.Pass < 2 ? data.Rows.rows() : data.Symbols;
        if (data.Pass == 1 && data.Next == 0) {
            data.Symbols.reserve(rows.size());
        }
        for (; data.Next < rows.size(); ++data.Next) {
            if (++drawn % rowsPerTick == 0 && TickPassed(TimeOverTick)) {
                if (data.Thinned) {
                    painting.flush(Canvas, data.Thinning);
                }
                Canvas.restore();
                Finished = false;
                return;
            }
            const FeatureStore::Row row = rows[data.Next];
            if (data.Pass == 1 && painting.hasSymbol(row)) {
                data.Symbols.push_back(row);
            }
            if (data.Pass == 0) {
                if (data.Thinned) {
                    painting.drawHighlightThinned(Canvas, row, data.Thinning);
                } else {
                    painting.drawHighlight(Canvas, row);
                }
            } else if (data.Thinned) {
                if (data.Pass == 1) {
                    features.drawLineThinned(Canvas, row, data.Thinning);
                } else {
                    features.drawSymbolThinned(Canvas, row, data.Thinning);
                }
            } else if (data.Pass == 1) {
                features.drawLine(Canvas, row);
            } else {
                features.drawSymbol(Canvas, row);
            }
        }
        if (data.Thinned) {
            painting.flush(Canvas, data.Thinning);
        }
    }
    Canvas.restore();
}

void TGeoJsonLayer::SaveToStream(TPropertyStream& Stream)
{
    TCompositionLayer::SaveToStream(Stream);
    Stream.WriteInteger(QStringLiteral("MapLayerId"), m_mapLayerId, -1);
}

void TGeoJsonLayer::LoadFromStream(TPropertyStream& Stream, std::uint8_t& LoadAction)
{
    TCompositionLayer::LoadFromStream(Stream, LoadAction);
    const QString caption = Caption();
    m_mapLayerId = Stream.ReadInteger(QStringLiteral("MapLayerId"), -1);
    Map* map = compositionMap(*this);
    MapLayer* layer = map ? map->layer(m_mapLayerId) : nullptr;
    if (layer && layer->isGroup()) {
        // A group has no features to draw; dropping the layer alone would let the next save lose it unnoticed.
        LoadAction = laAbort;
        throw ECompositionLayerError(
            QStringLiteral("Слой «%1»: слой карты %2 — группа, а не графический слой").arg(caption).arg(m_mapLayerId));
    }
    m_mapLayer = ComPtr<MapLayer>(layer);
    m_extentRevision = ~std::uint64_t(0);
    // The stored caption is the user's; the map layer's name is only the first.
    AssignCaption(caption);
}

// ---------------------------------------------------------------------------

TMapLabelsLayer::TMapLabelsLayer(TCompositionPage* Page, TFolderLayer* Parent)
    : TCompositionLayer(Page, Parent)
{
    AssignCaption(QStringLiteral("Подписи"));
}

TMapLabelsLayer::~TMapLabelsLayer() = default;

void TMapLabelsLayer::Draw(QPainter& Canvas, TCoordinateTransformator& Transformator, TDrawPhase DrawPhase,
    std::uint32_t TimeOverTick, bool, bool, std::unique_ptr<TUpdateData>& UpdateData, bool& Finished)
{
    Finished = true;
    if (DrawPhase == dpFinishing) {
        m_spareData = std::move(UpdateData);
        return;
    }
    auto& data = drawData<TMapLabelsDrawData>(DrawPhase, UpdateData, m_spareData);
    const auto* composition = qobject_cast<const TMapComposition*>(Composition());
    if (DrawPhase == dpStarting || !composition || !composition->map()) {
        if (DrawPhase != dpStarting) {
            m_placed.clear();
            m_dropped = 0;
        }
        return;
    }
    // The step that ended before the order's making is called again until
    // its deadline (the order kept, made first, below).
    if (data.Stage == TMapLabelsDrawData::Stage::Ordering && data.YieldedAt == TimeOverTick) {
        Finished = false;
        return;
    }
    // In a view, labels are placed over what the view shows, not over the
    // whole of its content image, which reaches beyond it.
    QRectF area = DevicePaintRect(Transformator);
    if (const auto* view = dynamic_cast<const TCustomContainer*>(composition->DrawingView)) {
        const TRect client = view->ClientRect();
        area &= QRectF(QPointF(client.Left, client.Top), QPointF(client.Right, client.Bottom));
    }
    Canvas.save();
    const MapPainting painting = scaledPainting(*composition->map(), Transformator, area, Canvas);
    const FeatureStore& store = composition->map()->store();
    if (!data.Started) {
        data.Shown = composition->ShownMapLayers(&Transformator);
        data.Placer.reset(painting.deviceArea());
        data.InView.assign((static_cast<std::size_t>(store.size()) + 63) / 64, 0);
        data.Started = true;
    }
    auto unfinished = [&] {
        Canvas.restore();
        Finished = false;
    };
    // The captions and what they keep clear of, layer by layer, a batch of rows at a time.
    int gathered = 0;
    while (data.Stage == TMapLabelsDrawData::Stage::Gathering) {
        if (data.Layer < 0 || (data.Rows.isDone() && data.NextRow >= data.Rows.rows().size())) {
            if (++data.Layer >= data.Shown.size()) {
                startOrdering(data, store);
                break;
            }
            data.Rows.start(*data.Shown.at(data.Layer), painting.drawnArea(), !composition->DrawingView);
            data.NextRow = 0;
            continue;
        }
        if (!data.Rows.isDone()) {
            if (!data.Rows.run(TimeOverTick)) {
                unfinished();
                return;
            }
            // Room for a caption a row at once: a queue of millions grown by
            // doubling would copy itself, and touch its new pages, in one step.
            data.Queue.reserve(data.Queue.size() + data.Rows.rows().size());
            data.Placer.expect(data.Rows.rows().size());
            continue;
        }
        if (++gathered % (rowsPerTick * 4) == 0 && TickPassed(TimeOverTick)) {
            unfinished();
            return;
        }
        const FeatureStore::Row row = data.Rows.rows()[data.NextRow++];
        if (store.isCaption(row)) {
            const auto bit = static_cast<std::size_t>(row);
            if (bit / 64 < data.InView.size()) {
                data.InView[bit / 64] |= std::uint64_t(1) << (bit % 64);
                ++data.InViewCount;
            }
        } else {
            painting.gatherLabel(row, data.Placer, data.Queue);
        }
    }
    MapPainting::LabelQueue& queue = data.Queue;
    // The order kept, made first: in a view, the step that comes here ends
    // (called again before its deadline, it does nothing), and the map
    // beneath the labels is shown before the making takes the steps after.
    while (data.Stage == TMapLabelsDrawData::Stage::Ordering) {
        if (data.WaitsForOrder) {
            data.WaitsForOrder = false;
            if (composition->DrawingView && TimeOverTick != NoTimeLimit) {
                data.YieldedAt = TimeOverTick;
                unfinished();
                return;
            }
        }
        if (!makeOrder(painting, store, TimeOverTick)) {
            unfinished();
            return;
        }
        data.Order = m_order;
        data.Stage = TMapLabelsDrawData::Stage::Placing;
    }
    // The few captions in view, from their bits.
    while (data.Stage == TMapLabelsDrawData::Stage::Listing) {
        const std::size_t end = std::min(data.InView.size(), data.NextRow + RowsInView::SliceSize / 8);
        for (; data.NextRow < end; ++data.NextRow) {
            for (std::uint64_t word = data.InView[data.NextRow]; word != 0; word &= word - 1) {
                queue.push_back(painting.pendingLabel(static_cast<FeatureStore::Row>(
                    data.NextRow * 64 + static_cast<std::size_t>(std::countr_zero(word)))));
            }
        }
        if (data.NextRow >= data.InView.size()) {
            data.Stage = TMapLabelsDrawData::Stage::Sorting;
            break;
        }
        if (TickPassed(TimeOverTick)) {
            unfinished();
            return;
        }
    }
    // In the order of MapPainting::orderLabels, in runs a step can stop between.
    if (data.Stage == TMapLabelsDrawData::Stage::Sorting) {
        if (!data.Runs.run(queue, TimeOverTick)) {
            unfinished();
            return;
        }
        data.Stage = TMapLabelsDrawData::Stage::Placing;
    }
    Canvas.setRenderHint(QPainter::Antialiasing);
    int tried = 0;
    if (KeptLabelOrder* order = data.Order.get()) {
        // The order kept, its captions beyond the view passed over; one
        // anchored in a crowded cell is left out without reading the map.
        for (; data.Next < order->labels.size(); ++data.Next) {
            if (++tried % labelsPerTick == 0 && TickPassed(TimeOverTick)) {
                unfinished();
                return;
            }
            const MapPainting::PendingLabel& label = order->labels[data.Next];
            const auto bit = static_cast<std::size_t>(label.row);
            if (bit / 64 >= data.InView.size() || (data.InView[bit / 64] >> (bit % 64) & 1) == 0) {
                continue;
            }
            if (const QPointF& anchor = order->anchors[data.Next];
                !std::isnan(anchor.x()) && data.Placer.isCrowdedAt(painting.toDevice(anchor))) {
                ++data.Dropped;
                continue;
            }
            if (!painting.drawLabel(Canvas, label, data.Placer, data.Placed, &order->sizes[data.Next])) {
                ++data.Dropped;
            }
        }
        data.Order.reset();
    }
    for (; data.Next < queue.size(); ++data.Next) {
        if (++tried % labelsPerTick == 0 && TickPassed(TimeOverTick)) {
            unfinished();
            return;
        }
        if (!painting.drawLabel(Canvas, queue[data.Next], data.Placer, data.Placed)) {
            ++data.Dropped;
        }
    }
    Canvas.restore();
    m_placed = std::move(data.Placed);
    m_dropped = data.Dropped;
}

void TMapLabelsLayer::startOrdering(TMapLabelsDrawDataBase& base, const FeatureStore& store)
{
    auto& data = static_cast<TMapLabelsDrawData&>(base);
    data.Queue.clear();
    data.NextRow = 0;
    m_orderWasKept = false;
    if (data.InViewCount < m_keptOrderLabels) {
        data.Queue.reserve(data.InViewCount);
        data.Stage = TMapLabelsDrawData::Stage::Listing;
        return;
    }
    const std::uint64_t revision = store.revision() - store.captionTextRevision();
    if (m_order && m_orderRevision == revision && m_orderStoreSize == store.size() && m_orderShown == data.Shown) {
        if (m_order->sizesRevision != store.revision()) {
            // Texts written since: measured again as they are tried.
            m_order->sizes.assign(m_order->sizes.size(), QSizeF());
            m_order->sizesRevision = store.revision();
        }
        m_orderWasKept = true;
        data.Order = m_order;
        data.Stage = TMapLabelsDrawData::Stage::Placing;
        return;
    }
    data.WaitsForOrder = true;
    data.Stage = TMapLabelsDrawData::Stage::Ordering;
    if (auto* making = static_cast<OrderMaking*>(m_making.get()); making
        && making->revision - making->captionTexts == revision && making->size == store.size()
        && making->shown == data.Shown) {
        return;
    }
    // Made anew: the old order is let go before the new one takes its room.
    m_order.reset();
    m_making.reset();
    auto making = std::make_unique<OrderMaking>();
    making->order = std::make_shared<KeptLabelOrder>();
    making->revision = store.revision();
    making->captionTexts = store.captionTextRevision();
    making->size = store.size();
    making->shown = data.Shown;
    std::size_t rows = 0;
    for (const MapLayer* layer : std::as_const(data.Shown)) {
        rows += layer->rows().size();
    }
    // A caption a row at most: grown by doubling, a queue of millions would
    // copy itself in one step. The drawing's queue, empty, lends its room.
    making->order->labels = std::exchange(data.Queue, {});
    making->order->labels.reserve(rows);
    m_making = std::move(making);
    ++m_ordersBegun;
}

bool TMapLabelsLayer::makeOrder(const MapPainting& painting, const FeatureStore& store, std::uint32_t TimeOverTick)
{
    auto& making = static_cast<OrderMaking&>(*m_making);
    KeptLabelOrder& order = *making.order;
    // Every caption of the shown layers.
    while (making.stage == OrderMaking::Stage::Listing) {
        if (making.layer >= making.shown.size()) {
            making.stage = OrderMaking::Stage::Sorting;
            break;
        }
        const LayerRows& rows = making.shown.at(making.layer)->rows();
        const std::size_t end = std::min(rows.size(), making.next + RowsInView::SliceSize);
        auto at = rows.iteratorAt(making.next);
        for (; making.next < end; ++making.next, ++at) {
            if (store.isCaption(*at)) {
                order.labels.push_back(painting.pendingLabel(*at));
            }
        }
        if (making.next >= rows.size()) {
            ++making.layer;
            making.next = 0;
        }
        if (TickPassed(TimeOverTick)) {
            return false;
        }
    }
    if (making.stage == OrderMaking::Stage::Sorting) {
        if (!making.runs.run(order.labels, TimeOverTick)) {
            return false;
        }
        making.runs.release();
        order.anchors.reserve(order.labels.size());
        order.sizes.reserve(order.labels.size());
        making.next = 0;
        making.stage = OrderMaking::Stage::Anchoring;
    }
    // Where each caption is tested for room.
    for (;;) {
        const std::size_t end = std::min(order.labels.size(), making.next + RowsInView::SliceSize);
        for (; making.next < end; ++making.next) {
            order.anchors.push_back(painting.labelAnchor(order.labels[making.next]));
            order.sizes.emplace_back();
        }
        if (making.next >= order.labels.size()) {
            break;
        }
        if (TickPassed(TimeOverTick)) {
            return false;
        }
    }
    // Kept for the map as it was when the order was begun: a change since
    // makes the next drawing begin it again.
    order.sizesRevision = making.revision;
    m_order = std::move(making.order);
    m_orderRevision = making.revision - making.captionTexts;
    m_orderStoreSize = making.size;
    m_orderShown = making.shown;
    m_making.reset();
    return true;
}

// ---------------------------------------------------------------------------

void RegisterGeoJsonLayerClasses()
{
    // A document names its layers' projections by class: they are registered first.
    loadLibraryUnits();
    // The formats a composition document is written and read in.
    InitializePrpStrmsOld();
    InitializePrpStrmsBin();
    InitializePrpStrmsXML();
    // A class already registered is not added again.
    RegisterLayerClass(TFolderLayer::StaticClass(), QString(), QStringLiteral("476%folder"));
    RegisterLayerClass(
        TGeoJsonLayer::StaticClass(), QStringLiteral("Карты GeoJSON|*.geojson;*.json"), QStringLiteral("12%geojson"));
    RegisterLayerClass(TMapLabelsLayer::StaticClass(), QString(), QStringLiteral("13%labels"));
    // The map's layers are what the vector view edits.
    SetVectorLayerClass(&TGeoJsonLayer::StaticClass());
    RegisterRasterUnderlayClass();
    // The pictures the rasters read are the file manager's picture type
    // before any dialog lists files: every window and every script over a
    // map comes through here, and nothing else of the host reads rasters.
    InitializeRasterUnit();
}
