/*
 * Builds the layer tree that plug-ins walk: groups holding child layers, graphic layers holding
 * features, and the fixed list of themes a layer may carry. A graphic layer keeps only row numbers
 * in drawing order; coordinates, kinds and selection live in the map's store, and Feature objects
 * are made from rows when somebody asks. Beside the row list stand a spatial index and a table of
 * positions, both derived from it, so whatever changes the list must also tell the index and empty
 * the table. A layer may outlive its map, after which its map pointer is null.
 */
#include "host/core/Layers.h"

#include "host/core/Map.h"
#include "host/core/ModelPoint.h"

#include <QCoreApplication>
#include <QLineF>
#include <QTimer>

#include <algorithm>
#include <chrono>

LayerTheme::LayerTheme(const QString& name, std::int32_t key)
    : m_name(name)
    , m_key(key)
{
}

HRESULT LayerTheme::get_Name(QString* name)
{
    if (!name) {
        return E_POINTER;
    }
    *name = m_name;
    return S_OK;
}

HRESULT LayerTheme::get_Key(std::int32_t* key)
{
    if (!key) {
        return E_POINTER;
    }
    *key = m_key;
    return S_OK;
}

LayerThemes::LayerThemes()
{
    // A theme's key is its place in this list plus one: the third name, at index 2, gets key 3.
    // Inserting or reordering names would renumber the themes that CreateLayer looks up by key.
    const QStringList names {QStringLiteral("Тепловые сети"), QStringLiteral("Водопроводные сети"),
        QStringLiteral("Газовые сети"), QStringLiteral("Электрические сети"), QStringLiteral("Канализация"),
        QStringLiteral("Топографическая основа")};
    for (qsizetype i = 0; i < names.size(); ++i) {
        m_themes.append(makeComObject<LayerTheme>(names.at(i), static_cast<std::int32_t>(i + 1)));
    }
}

LayerThemes* LayerThemes::standard()
{
    // Kept for the process's life: plug-ins may hold the themes past any map.
    static LayerThemes* themes = [] {
        ComPtr<LayerThemes> list(new LayerThemes);
        // Detaching hands the list's reference to the static pointer; without it the local ComPtr
        // would destroy the list on return.
        return list.detach();
    }();
    return themes;
}

HRESULT LayerThemes::get_Count(std::int32_t* count)
{
    if (!count) {
        return E_POINTER;
    }
    *count = static_cast<std::int32_t>(m_themes.size());
    return S_OK;
}

HRESULT LayerThemes::get_Item(std::int32_t index, ILayerTheme** theme)
{
    if (!theme) {
        return E_POINTER;
    }
    // The index counts from 0 while keys count from 1, so item 0 is the theme with key 1.
    if (index < 0 || index >= m_themes.size()) {
        *theme = nullptr;
        return DISP_E_BADINDEX;
    }
    return handOut(m_themes.at(index), theme);
}

// The returned pointer carries no reference of its own; it stays good because the standard list
// keeps its themes.
LayerTheme* LayerThemes::byKey(std::int32_t key) const
{
    for (const ComPtr<LayerTheme>& theme : m_themes) {
        if (theme->key() == key) {
            return theme.get();
        }
    }
    return nullptr;
}

ComPtr<LayerTheme> LayerThemes::byName(const QString& name) const
{
    for (const ComPtr<LayerTheme>& theme : m_themes) {
        if (theme->name() == name) {
            return theme;
        }
    }
    // An unlisted name gets a fresh object on each call, so two layers naming the same unlisted
    // theme hold different objects. Compare such themes by name, not by pointer; their key 0 is
    // shared too.
    return makeComObject<LayerTheme>(name, 0);
}

MapLayer::MapLayer(Map* map, Type type, std::int32_t id, const QString& name)
    : LayerModel(type, id, name)
    , m_map(map)
    , m_theme(LayerThemes::standard()->byName(QString()))
{
}

MapLayer::~MapLayer()
{
    detach();
}

// Cuts the layer loose from the map and from its children. The child list itself is kept, but each
// child's plain parent pointer is cleared, since a child held by another reference can live longer
// than this layer and would then climb into freed memory in isShown.
void MapLayer::detach()
{
    m_map = nullptr;
    // The features lived in the map's columns.
    m_rows.clear();
    m_index.clear();
    m_positions = {};
    for (const ComPtr<MapLayer>& child : std::as_const(m_children)) {
        child->m_parent = nullptr;
    }
}

// The class inherits the interfaces of both kinds of layer, so the base would answer for all of
// them. The ones of the other kind are therefore turned down first: a group denies being graphic,
// vector or bulk, and a graphic layer denies being a group.
HRESULT MapLayer::QueryInterface(const IID& iid, void** object)
{
    const bool foreign = isGroup()
        ? iid == IGraphicLayer::iid() || iid == IVectorLayer::iid() || iid == ILayerBulk::iid()
        : iid == IGroupLayer::iid();
    if (foreign) {
        if (!object) {
            return E_POINTER;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // IMapLayer is reached through two bases, which have different addresses within the object. A
    // null object pointer is left for the base to deal with.
    if (iid == IMapLayer::iid() && object) {
        // The one IMapLayer of the layer's own kind, so that callers holding
        // either see the same pointer.
        *object = isGroup() ? static_cast<IMapLayer*>(static_cast<IGroupLayer*>(this))
                            : static_cast<IMapLayer*>(static_cast<IGraphicLayer*>(this));
        AddRef();
        return S_OK;
    }
    return HostObject::QueryInterface(iid, object);
}

HRESULT MapLayer::get_Visible(bool* visible)
{
    if (!visible) {
        return E_POINTER;
    }
    *visible = m_visible;
    return S_OK;
}

HRESULT MapLayer::get_Identifier(std::int32_t* id)
{
    if (!id) {
        return E_POINTER;
    }
    *id = m_id;
    return S_OK;
}

HRESULT MapLayer::get_Count(std::int32_t* count)
{
    if (!count) {
        return E_POINTER;
    }
    *count = static_cast<std::int32_t>(m_children.size());
    return S_OK;
}

HRESULT MapLayer::get_Child(std::int32_t index, IMapLayer** layer)
{
    if (!layer) {
        return E_POINTER;
    }
    *layer = nullptr;
    if (index < 0 || index >= m_children.size()) {
        return DISP_E_BADINDEX;
    }
    MapLayer* child = m_children.at(index).get();
    // Going through the child's own QueryInterface gives the IMapLayer that fits its kind and
    // takes the reference the caller must release.
    return child->QueryInterface(IMapLayer::iid(), reinterpret_cast<void**>(layer));
}

HRESULT MapLayer::get_HasLayers(bool* hasLayers)
{
    if (!hasLayers) {
        return E_POINTER;
    }
    *hasLayers = !m_children.isEmpty();
    return S_OK;
}

HRESULT MapLayer::get_Kind(std::int32_t* kind)
{
    if (!kind) {
        return E_POINTER;
    }
    *kind = m_kind;
    return S_OK;
}

HRESULT MapLayer::get_Selectable(bool* selectable)
{
    if (!selectable) {
        return E_POINTER;
    }
    *selectable = m_selectable;
    return S_OK;
}

HRESULT MapLayer::FeatureAtPoint(IPoint* point, double tolerance, IFeature** feature)
{
    if (!feature) {
        return E_POINTER;
    }
    *feature = nullptr;
    QPointF where;
    if (const HRESULT hr = readPoint(point, &where); FAILED(hr)) {
        return hr;
    }
    return handOut<IFeature>(featureAt(where, tolerance), feature);
}

HRESULT MapLayer::FeaturesNearPoint(IPoint* point, double tolerance, OleVariant* features)
{
    if (!features) {
        return E_POINTER;
    }
    // The caller's variant is written only after the search, so a point that cannot be read leaves
    // it as it was.
    QPointF where;
    if (const HRESULT hr = readPoint(point, &where); FAILED(hr)) {
        return hr;
    }
    QList<OleVariant> items;
    for (Feature* feature : featuresNear(where, tolerance)) {
        // The cast goes by way of IFeature to settle which IDispatch base of the feature the
        // variant carries.
        items.append(OleVariant(static_cast<IDispatch*>(static_cast<IFeature*>(feature))));
    }
    *features = OleVariant(items);
    return S_OK;
}

HRESULT MapLayer::Select(IFeature* feature, bool selected)
{
    // The cast gives null both for a null argument and for an IFeature that is not the host's own
    // Feature, so both end as E_INVALIDARG.
    auto* own = dynamic_cast<Feature*>(feature);
    if (!own || own->layer() != this) {
        return E_INVALIDARG;
    }
    own->setSelected(selected);
    return S_OK;
}

HRESULT MapLayer::get_Features(ILayerFeatures** features)
{
    // Each call makes a new list object, which holds a reference to the layer and reads its rows
    // afresh, so it shows later additions and removals.
    return handOut(makeComObject<LayerFeatures>(this), features);
}

// Climbs from the layer to the top of its tree; one hidden group on the way hides everything below
// it.
bool MapLayer::isShown() const
{
    for (const MapLayer* layer = this; layer; layer = layer->m_parent) {
        if (!layer->m_visible) {
            return false;
        }
    }
    return true;
}

void MapLayer::insertChild(int position, MapLayer* child)
{
    child->m_parent = this;
    // The position is forced into range: with three children, 9 becomes 3 and appends, while -2
    // becomes 0 and puts the child first. Map::addLayer turns a negative position into an append
    // before it gets here.
    m_children.insert(std::clamp<qsizetype>(position, 0, m_children.size()), ComPtr<MapLayer>(child));
}

QString MapLayer::themeName() const
{
    return m_theme->name();
}

void MapLayer::setTheme(const QString& name)
{
    m_theme = LayerThemes::standard()->byName(name);
}

void MapLayer::setTheme(LayerTheme* theme)
{
    // A null theme is replaced by a keyless one, because themeName calls through m_theme without
    // testing it.
    m_theme = theme ? ComPtr<LayerTheme>(theme) : LayerThemes::standard()->byName(QString());
}

Feature* MapLayer::addFeature(std::int32_t id, std::int32_t kind, FeatureShape shape, const QList<QPointF>& points)
{
    // A feature without a shape is stored with no points, even if the caller passed some.
    const qsizetype count = shape == FeatureShape::None ? 0 : points.size();
    const FeatureStore::Row row = addRow(id, kind, points.constData(), count);
    // addRow is not told the shape, and a count of 0 or 1 does not show that a line was meant.
    // Such a line has its shape written explicitly here. The map pointer is known to be set, as
    // addRow raises an error without one.
    if (shape == FeatureShape::Line && count < 2) {
        m_map->store().setPoints(row, shape, points.constData(), count);
    }
    return m_map->featureAtRow(row);
}

FeatureStore::Row MapLayer::addRow(std::int32_t id, std::int32_t kind, const QPointF* points, qsizetype count)
{
    if (!m_map) {
        throw EMapError(QStringLiteral("Слой %1 не принадлежит ни одной карте").arg(m_id));
    }
    const FeatureStore::Row row = m_map->appendRow(this, id, kind, points, count);
    rowAppended(row);
    return row;
}

// Shared ending for rows made by addRow and for captions made by Map::addLabelRows. The row must
// already be in the store with its points, because the index reads them from there.
void MapLayer::rowAppended(FeatureStore::Row row)
{
    // A new row comes last in the store: the order holds.
    m_rowsAscend = m_rowsAscend && (m_rows.empty() || m_rows.back() < row);
    m_rows.push_back(row);
    // An empty table tells positionOf to build it again, now with the new row in it.
    m_positions.clear();
    m_index.rowAdded(m_map->store(), row);
}

// Answers with positions in the list as it stood before the call: taking 7 out of 4, 7, 9 gives
// the pair (1, 7) and leaves 4, 9. restoreRows depends on exactly these numbers.
std::vector<std::pair<std::size_t, FeatureStore::Row>> MapLayer::removeRows(std::span<const FeatureStore::Row> rows)
{
    std::vector<std::pair<std::size_t, FeatureStore::Row>> removed;
    if (!m_map || rows.empty()) {
        return removed;
    }
    FeatureStore& store = m_map->store();
    // A bit a row of the store: one pass over the layer, whatever the count.
    std::vector<bool> wanted(static_cast<std::size_t>(store.size()), false);
    for (const FeatureStore::Row row : rows) {
        // Numbers outside the store are passed over, as they would fall outside the bit table.
        if (row >= 0 && row < store.size()) {
            wanted[static_cast<std::size_t>(row)] = true;
        }
    }
    // Both lists made before anything changes: running out of memory
    // halfway leaves the layer and its rows as they were.
    LayerRows kept;
    std::size_t i = 0;
    for (const FeatureStore::Row row : m_rows) {
        if (wanted[static_cast<std::size_t>(row)]) {
            removed.emplace_back(i, row);
        } else {
            kept.push_back(row);
        }
        ++i;
    }
    m_rows = std::move(kept);
    // The rows stay in the store, so a row left selected would still count in the map's selection
    // though no layer shows it. restoreRows does not select it again.
    for (const auto& [position, row] : removed) {
        store.setSelected(row, false);
        store.countRowChange(row);
        m_index.rowRemoved(row);
    }
    // When nothing was taken out, the index and the position table still fit the list and are
    // kept. The ascending flag needs no change, since an ascending list stays so with rows
    // missing.
    if (!removed.empty()) {
        m_index.rowsShifted();
        m_positions = {};
    }
    return removed;
}

// Merges the placed rows into the present list. With 4, 9 left and (1, 7) to come back, 4 is
// copied until the new list has one entry, then 7 goes in, then 9 follows. Positions must ascend,
// because the new list only grows at its end.
void MapLayer::restoreRows(std::span<const std::pair<std::size_t, FeatureStore::Row>> placed)
{
    if (!m_map || placed.empty()) {
        return;
    }
    LayerRows rows;
    auto from = m_rows.begin();
    for (const auto& [position, row] : placed) {
        // A position beyond what the remaining rows can fill puts the row right after them instead
        // of failing.
        while (rows.size() < position && from != m_rows.end()) {
            rows.push_back(*from++);
        }
        rows.push_back(row);
    }
    for (; from != m_rows.end(); ++from) {
        rows.push_back(*from);
    }
    m_rows = std::move(rows);
    for (const auto& entry : placed) {
        m_map->store().countRowChange(entry.second);
    }
    // Rows coming back can break the ascending order or complete it, so it is worked out anew.
    m_rowsAscend = std::is_sorted(m_rows.begin(), m_rows.end());
    m_positions = {};
    // The index is told of the shift only once the new list is in place, and before the single
    // rows are announced to it.
    m_index.rowsShifted();
    for (const auto& entry : placed) {
        m_index.rowRestored(m_map->store(), entry.second);
    }
}

// Makes the caller wait for whatever is still to be built; featuresNear avoids this by asking
// isReady first. Without a map the index is returned as it is.
const LayerIndex& MapLayer::index() const
{
    if (m_map) {
        m_index.ensure(m_map->store(), m_rows);
    }
    return m_index;
}

void MapLayer::positionsChanged(FeatureStore::Row row)
{
    if (m_map) {
        m_index.rowMoved(m_map->store(), row);
    }
}

void MapLayer::indexInBackground() const
{
    // At most one timer is pending per layer. Without an application object there is no event loop
    // to run it, and the index is then built when index() needs it.
    if (m_indexScheduled || !m_map || !QCoreApplication::instance() || m_index.isReady()) {
        return;
    }
    m_indexScheduled = true;
    // The layer lives while a slice is due.
    ComPtr<MapLayer> self(const_cast<MapLayer*>(this));
    QTimer::singleShot(0, [self] { self->indexSlice(); });
}

void MapLayer::indexSlice()
{
    // Cleared before anything can return, so that a later call may schedule again if this slice
    // turns out to be the last.
    m_indexScheduled = false;
    if (!m_map) {
        return;
    }
    // A slice short enough for input to wait no longer than a drawing step.
    constexpr auto slice = std::chrono::milliseconds(4);
    // True means there is nothing left to gather or adopt, and the chain of timers ends here. The
    // reference held by the timer's function goes with it.
    if (m_index.gatherSome(m_map->store(), m_rows, LayerIndex::Clock::now() + slice)) {
        return;
    }
    m_indexScheduled = true;
    ComPtr<MapLayer> self(this);
    // While the worker packs, a look now and then adopts its tree. A zero
    // timer would be run again within the same turn of the event loop.
    QTimer::singleShot(m_index.isFolding() ? 20 : 1, [self] { self->indexSlice(); });
}

// Looks the position up in a table with one entry for each row of the store, built on first use.
// For a list 5, 2, 8 the entries 5, 2 and 8 hold 0, 1 and 2, and the rest hold -1. Meant for rows
// of this layer while it has a map: changes to this layer's list empty the table, but rows added
// to other layers do not lengthen it.
std::int32_t MapLayer::positionOf(FeatureStore::Row row) const
{
    if (m_positions.empty()) {
        m_positions.assign(static_cast<std::size_t>(m_map->store().size()), -1);
        std::int32_t position = 0;
        for (const FeatureStore::Row row : m_rows) {
            m_positions[static_cast<std::size_t>(row)] = position++;
        }
    }
    return m_positions[static_cast<std::size_t>(row)];
}

void MapLayer::sortInDrawingOrder(std::vector<FeatureStore::Row>& rows) const
{
    // While rows ascend, row numbers sort the same way as positions, which saves building the
    // table.
    if (m_rowsAscend) {
        std::sort(rows.begin(), rows.end());
        return;
    }
    std::sort(rows.begin(), rows.end(),
        [this](FeatureStore::Row a, FeatureStore::Row b) { return positionOf(a) < positionOf(b); });
}

QList<Feature*> MapLayer::featuresNear(const QPointF& point, double tolerance) const
{
    struct Candidate
    {
        double distance;
        bool line;
        double centreDistance;
        // Later in drawing order is greater.
        std::int32_t order;
        FeatureStore::Row row;
    };
    std::vector<Candidate> candidates;
    if (!m_map) {
        return {};
    }
    const FeatureStore& store = m_map->store();
    // A point's symbol lies over the lines through it and reaches this far
    // round its position: a click on a source's symbol at a pipe's end is a
    // click on the source, though the pipe's line runs nearer the cursor.
    const double symbolReach = tolerance * PointSymbolShare;
    const QRectF around(point.x() - tolerance, point.y() - tolerance, 2 * tolerance, 2 * tolerance);
    // Right after opening the index is still being made in the background:
    // a click does not wait for the whole of it.
    const bool indexed = m_index.isReady();
    if (!indexed) {
        indexInBackground();
    }
    const std::vector<FeatureStore::Row> near
        = indexed ? index().search(around) : LayerIndex::scan(store, m_rows, around);
    for (const FeatureStore::Row row : near) {
        // Only the order of two positions matters here, so the row number serves as one when rows
        // ascend.
        const std::int32_t position = m_rowsAscend ? row : positionOf(row);
        const double distance = store.distanceTo(row, point);
        // The square's corners lie farther off than the tolerance, and the index compares bounds
        // rather than shapes, so a row it finds may still be too far.
        if (distance > tolerance) {
            continue;
        }
        const bool line = store.shape(row) == FeatureShape::Line;
        if (line && store.kind(row) == PumpKind) {
            // A pump's symbol at the middle of its line is hit as a point's is.
            const double centre = QLineF(point, store.anchor(row)).length();
            // Within this reach the pump ranks as a symbol at distance 0. Outside it, the pump
            // competes as an ordinary line by the distance to that line.
            if (centre <= symbolReach) {
                candidates.push_back({0.0, false, centre, position, row});
                continue;
            }
        }
        candidates.push_back({line ? distance : std::max(0.0, distance - symbolReach), line, distance, position, row});
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.distance != b.distance) {
            return a.distance < b.distance;
        }
        if (a.line != b.line) {
            return !a.line;
        }
        // Of two symbols under the cursor, the one whose centre is nearer.
        if (a.centreDistance != b.centreDistance) {
            return a.centreDistance < b.centreDistance;
        }
        // Positions differ within a layer, so this last test leaves no ties and the result does
        // not depend on how std::sort treats equals.
        return a.order > b.order;
    });
    QList<Feature*> result;
    result.reserve(static_cast<qsizetype>(candidates.size()));
    for (const Candidate& candidate : candidates) {
        result.append(m_map->featureAtRow(candidate.row));
    }
    return result;
}

// Takes the first feature that is not a line, even when a line heads the list: with a tolerance of
// 10, a pipe 1 away ranks before a valve 8 away, yet the valve is answered. A pump is stored as a
// line, so it is answered only when no point or caption is within tolerance.
Feature* MapLayer::featureAt(const QPointF& point, double tolerance) const
{
    const QList<Feature*> near = featuresNear(point, tolerance);
    // A point's symbol lies over the lines through it: a click on a valve
    // drawn on its pipe is a click on the valve, though the pipe's line runs
    // nearer the cursor than the valve's centre.
    for (Feature* feature : near) {
        if (feature->shape() != FeatureShape::Line) {
            return feature;
        }
    }
    return near.isEmpty() ? nullptr : near.first();
}

QList<Feature*> MapLayer::featuresIn(const QRectF& area) const
{
    QList<Feature*> result;
    for (const FeatureStore::Row row : rowsIn(area)) {
        result.append(m_map->featureAtRow(row));
    }
    return result;
}

std::vector<FeatureStore::Row> MapLayer::rowsIn(const QRectF& area) const
{
    if (!m_map) {
        return {};
    }
    // Unlike featuresNear this builds an unfinished index on the spot. The hits are then sorted,
    // because a view must paint later features over earlier ones.
    std::vector<FeatureStore::Row> rows = index().search(area);
    sortInDrawingOrder(rows);
    return rows;
}

HRESULT MapLayer::SetLabelTexts(
    std::int32_t firstKind, std::int32_t lastKind, const QString& text, std::int32_t mode, IProgressSink* progress)
{
    if (!m_map) {
        return E_FAIL;
    }
    // The only arrangement a caption knows.
    if (mode != 0) {
        return E_INVALIDARG;
    }
    FeatureStore& store = m_map->store();
    // One text for millions of captions: encoded once.
    const std::string utf8 = FeatureStore::captionUtf8(text);
    // Rows between two reports: a few milliseconds of writing.
    constexpr std::size_t ReportRows = 4096;
    // Progress counts all rows of the layer, not just those whose kind falls in the range. With
    // 10000 rows it is told 0, 4096 and 8192, and there is no closing report.
    const auto total = static_cast<std::int32_t>(m_rows.size());
    for (std::size_t first = 0; first < m_rows.size(); first += ReportRows) {
        if (progress) {
            if (const HRESULT told = progress->Progress(static_cast<std::int32_t>(first), total); FAILED(told)) {
                // A failing answer from the sink stops the work with that code; blocks already
                // written keep their new text.
                return told;
            }
        }
        m_rows.forEachIn(first, std::min(ReportRows, m_rows.size() - first), [&](FeatureStore::Row row) {
            const std::int32_t kind = store.kind(row);
            if (kind < firstKind || kind > lastKind) {
                return;
            }
            // What a feature's own put_Text and Arrange do.
            if (!store.isCaption(row)) {
                // The row becomes a caption without an owner, so that it has somewhere to hold the
                // text.
                store.setCaption(row, 0, FeatureStore::NoRow, 0);
            }
            store.writeCaptionTextUtf8(row, utf8);
            store.countArrange(row);
        });
    }
    return S_OK;
}

HRESULT MapLayer::SelectAll(bool selected)
{
    if (!m_map) {
        return E_FAIL;
    }
    // One change of the selection, however many rows.
    FeatureStore& store = m_map->store();
    // The inner call leaves out the notice of a changed selection, so selectionChanged has to
    // follow once the loop is done.
    m_rows.forEach([&](FeatureStore::Row row) { store.setSelectedWithin(row, selected); });
    store.selectionChanged();
    return S_OK;
}

LayerFeatures::LayerFeatures(MapLayer* layer)
    : m_layer(layer)
{
}

HRESULT LayerFeatures::get_Theme(ILayerTheme** theme)
{
    return handOut(m_layer->theme(), theme);
}

HRESULT LayerFeatures::get_Count(std::int32_t* count)
{
    if (!count) {
        return E_POINTER;
    }
    *count = static_cast<std::int32_t>(m_layer->rows().size());
    return S_OK;
}

HRESULT LayerFeatures::get_Item(std::int32_t index, ILayerFeature** feature)
{
    if (!feature) {
        return E_POINTER;
    }
    // The row is fetched by handOutFeature, which leaves ownership with the caller. Going through
    // a large layer item by item thus does not make the map hold an object for each row.
    if (index < 0 || index >= m_layer->features().size()) {
        *feature = nullptr;
        return DISP_E_BADINDEX;
    }
    return handOut<ILayerFeature>(
        m_layer->map()->handOutFeature(m_layer->rows()[static_cast<std::size_t>(index)]), feature);
}

qsizetype LayerFeatureList::size() const
{
    return static_cast<qsizetype>(m_layer->rows().size());
}

// Null when the layer has no map. The position is not checked, so it must be from 0 to the size
// less 1; first and last need a list that is not empty. The map keeps the object made here, unlike
// those from LayerFeatures::get_Item.
ComPtr<Feature> LayerFeatureList::at(qsizetype position) const
{
    Map* map = m_layer->map();
    return map ? ComPtr<Feature>(map->featureAtRow(m_layer->rows()[static_cast<std::size_t>(position)])) : nullptr;
}

ComPtr<Feature> LayerFeatureList::Iterator::operator*() const
{
    // An iterator holds the layer and a position, not the list it came from, so it may outlive
    // that list but not the layer.
    return LayerFeatureList(m_layer).at(m_position);
}
