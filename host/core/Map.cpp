/*
 * Holds a map together: it owns the view, menus, modes and layer tree, answers plug-in calls on
 * them, and turns rows of the feature store into objects. Layers enter through addLayer, which
 * gives each a slot by which feature rows name their layer. At most one live Feature stands for a
 * row, found through a table of plain pointers, while a second table holds references to objects
 * the map itself keeps. Captions are placed beside their owner, written to the store and then
 * announced to the owner's layer.
 */
#include "host/core/Map.h"

#include "host/core/GisObjsLib.h"

#include <QLineF>

#include <cmath>

// The root group has id 0 and is in neither the layer list nor the table of ids. That is why
// addLayer refuses id 0 and get_LayerById does not find the root.
Map::Map()
    : m_view(makeComObject<MapContainer>(this))
    , m_modes(makeComObject<MapModes>())
    , m_menus(makeComObject<Menus>())
    , m_actions(makeComObject<Actions>())
    , m_root(makeComObject<MapLayer>(this, MapLayer::Type::Group, 0, QString()))
{
    m_menus->addMenu(QStringLiteral("MenuMap"), QStringLiteral("Карта"));
}

Map::~Map()
{
    // Plug-ins can hold features, layers and the view longer than the map lives. Their plain
    // pointers back to it are cleared first, so that they do not reach into a destroyed map.
    for (const auto& [row, object] : m_liveObjects) {
        object->m_map = nullptr;
    }
    m_view->m_map = nullptr;
    for (MapLayer* layer : std::as_const(m_layers)) {
        layer->m_map = nullptr;
    }
    // The root is not in m_layers, so the loop above has not reached it.
    m_root->m_map = nullptr;
}

HRESULT Map::get_Modes(IMapModes** modes)
{
    return handOut(m_modes, modes);
}

HRESULT Map::get_View(IMapContainer** view)
{
    return handOut(m_view, view);
}

HRESULT Map::EndModeUpdate()
{
    ++m_modeUpdateCount;
    if (m_modesChangedHandler) {
        m_modesChangedHandler();
    }
    return S_OK;
}

HRESULT Map::get_Menus(IMenus** menus)
{
    return handOut(m_menus, menus);
}

HRESULT Map::get_Actions(IActions** actions)
{
    return handOut(m_actions, actions);
}

HRESULT Map::get_LayerRoot(IGroupLayer** root)
{
    // MapLayer has several interfaces, so the one to hand out is named.
    return handOut<IGroupLayer>(m_root.get(), root);
}

HRESULT Map::get_LayerById(std::int32_t id, IMapLayer** layer)
{
    if (!layer) {
        return E_POINTER;
    }
    *layer = nullptr;
    MapLayer* found = m_layerById.value(id);
    // An unknown id is not an error: the caller gets S_OK with a null layer and must test the
    // pointer.
    return found ? found->QueryInterface(IMapLayer::iid(), reinterpret_cast<void**>(layer)) : S_OK;
}

HRESULT Map::Refresh()
{
    ++m_refreshCount;
    notifyRefresh();
    return S_OK;
}

HRESULT Map::Update()
{
    ++m_updateCount;
    notifyRefresh();
    return S_OK;
}

HRESULT Map::get_ActiveLayer(IMapLayer** layer)
{
    if (!layer) {
        return E_POINTER;
    }
    *layer = nullptr;
    // No active layer is likewise S_OK with null.
    return m_activeLayer ? m_activeLayer->QueryInterface(IMapLayer::iid(), reinterpret_cast<void**>(layer)) : S_OK;
}

HRESULT Map::BeforeCommand()
{
    ++m_beforeCommandCount;
    return S_OK;
}

HRESULT Map::get_CanDiscard(bool* can)
{
    if (!can) {
        return E_POINTER;
    }
    // The store may have no recorder; then nothing can be discarded, and the answer is false
    // rather than an error.
    const FeatureStore::Recorder* recorder = m_store.recorder();
    *can = recorder && recorder->keepsRunningCommand();
    return S_OK;
}

HRESULT Map::DiscardChanges()
{
    FeatureStore::Recorder* recorder = m_store.recorder();
    // S_FALSE says that nothing was discarded. It is a success code, so a caller testing only with
    // FAILED will not notice the difference.
    return recorder && recorder->discardRunning() ? S_OK : S_FALSE;
}

HRESULT Map::put_CoordinateSystem(std::int32_t system)
{
    m_coordinateSystem = system;
    return S_OK;
}

HRESULT Map::put_ReferenceScale(std::int32_t denominator)
{
    // Zero is accepted; only negative denominators are refused, and the old scale then stays.
    if (denominator < 0) {
        return E_INVALIDARG;
    }
    m_referenceScale = denominator;
    return S_OK;
}

// Checks every argument before it adds anything, so a refusal by E_INVALIDARG leaves the tree
// unchanged. Theme source 0 looks the key up in the standard list and -1 means no theme: source 0
// with key 2 makes a layer named "Водопроводные сети" with that theme.
HRESULT Map::CreateLayer(const QString& className, IGroupLayer* container, std::int32_t position,
    std::int32_t themeSource, std::int32_t themeKey, IMapLayer** layer)
{
    if (!layer) {
        return E_POINTER;
    }
    *layer = nullptr;
    if (className != QLatin1String("GraphicLayer")) {
        return E_INVALIDARG;
    }
    // A null container means the root. The cast gives null for a container that is not the host's
    // own layer, which the next test refuses along with graphic layers and groups of another map.
    auto* parent = container ? dynamic_cast<MapLayer*>(container) : m_root.get();
    if (!parent || !parent->isGroup() || (parent != m_root.get() && parent->map() != this)) {
        return E_INVALIDARG;
    }
    LayerTheme* theme = nullptr;
    if (themeSource == 0) {
        theme = LayerThemes::standard()->byKey(themeKey);
        if (!theme) {
            return E_INVALIDARG;
        }
    } else if (themeSource != -1) {
        return E_INVALIDARG;
    }
    const QString name = theme ? theme->name() : QStringLiteral("Новый слой");
    MapLayer* created = addLayer(MapLayer::Type::Graphic, nextLayerId(), name, parent, position);
    // A null theme is allowed here and gives the layer a keyless one.
    created->setTheme(theme);
    return created->QueryInterface(IMapLayer::iid(), reinterpret_cast<void**>(layer));
}

// Raises EMapError for id 0, for an id in use and for a full map. The returned pointer is owned by
// the tree, not by the caller.
MapLayer* Map::addLayer(MapLayer::Type type, std::int32_t id, const QString& name, MapLayer* parent, int position)
{
    if (id == 0 || m_layerById.contains(id)) {
        throw EMapError(QStringLiteral("На карте уже есть слой %1").arg(id));
    }
    // Slots are 16 bits wide, so the last layer accepted gets slot 65534.
    if (m_layers.size() >= 0xFFFF) {
        throw EMapError(QStringLiteral("В карту не помещается больше слоёв"));
    }
    if (!parent) {
        parent = m_root.get();
    }
    ComPtr<MapLayer> layer = makeComObject<MapLayer>(this, type, id, name);
    // The parent takes its reference here, before the layer's plain pointer goes into the list and
    // the table; the local ComPtr gives its own up on return.
    parent->insertChild(position < 0 ? static_cast<int>(parent->children().size()) : position, layer.get());
    // The slot is the layer's index in m_layers, so it must be taken just before the append.
    // Feature rows store this number, and moving layers within that list would make them name the
    // wrong one.
    layer->m_slot = static_cast<std::uint16_t>(m_layers.size());
    m_layers.append(layer.get());
    m_layerById.insert(id, layer.get());
    return layer.get();
}

LayerModel* Map::makeLayer(LayerModel::Type type, std::int32_t id, const QString& name, LayerModel* parent)
{
    // The map's layers are all MapLayers.
    return addLayer(type, id, name, static_cast<MapLayer*>(parent));
}

// One more than the largest id, and at least 1: ids 3 and 8 give 9, leaving the gaps unused.
std::int32_t Map::nextLayerId() const
{
    std::int32_t next = 1;
    for (const MapLayer* layer : m_layers) {
        next = std::max(next, layer->id() + 1);
    }
    return next;
}

// Bounds of the points of all layers, hidden ones included. Without a single point the result is a
// null rectangle.
QRectF Map::extent() const
{
    bool any = false;
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    // Not QRectF::united(): it drops empty rectangles, and a point's bounds are empty.
    const auto take = [&](const QPointF& least, const QPointF& most) {
        // The first point sets all four sides; starting from the zeros would pull the origin into
        // the extent.
        left = any ? std::min(left, least.x()) : least.x();
        top = any ? std::min(top, least.y()) : least.y();
        right = any ? std::max(right, most.x()) : most.x();
        bottom = any ? std::max(bottom, most.y()) : most.y();
        any = true;
    };
    // A map is opened with its extent, so every row is looked at: a run of
    // positions held as whole numbers gives its least and most as whole
    // numbers, turned into doubles once. Whole numbers over a power of ten
    // keep their order as doubles and none is -0, so the bounds are those
    // the points give one by one.
    for (const MapLayer* layer : m_layers) {
        layer->rows().forEach([&](FeatureStore::Row row) {
            const PointSpan points = m_store.points(row);
            if (points.isEmpty()) {
                return;
            }
            if (points.scale() == PointSpan::Doubles) {
                for (const QPointF& point : points) {
                    take(point, point);
                }
                return;
            }
            const std::uint32_t* units = points.units();
            // The units lie as x, y, x, y and are kept unsigned though they stand for signed
            // values. Compared unsigned, -1 would be the largest of all. The points (-1, 5) and
            // (3, 2) give the least (-1, 2) and the most (3, 5), corners that need not be points
            // themselves.
            std::int32_t least[2] = {static_cast<std::int32_t>(units[0]), static_cast<std::int32_t>(units[1])};
            std::int32_t most[2] = {least[0], least[1]};
            for (qsizetype i = 1; i < points.size(); ++i) {
                for (std::size_t c = 0; c < 2; ++c) {
                    const auto value = static_cast<std::int32_t>(units[2 * i + c]);
                    least[c] = std::min(least[c], value);
                    most[c] = std::max(most[c], value);
                }
            }
            // decode reads unsigned units as the store has them, so the signed results are cast
            // back without changing their bits.
            const std::uint32_t leastUnits[2]
                = {static_cast<std::uint32_t>(least[0]), static_cast<std::uint32_t>(least[1])};
            const std::uint32_t mostUnits[2]
                = {static_cast<std::uint32_t>(most[0]), static_cast<std::uint32_t>(most[1])};
            take(PointSpan::decode(leastUnits, points.scale(), 0), PointSpan::decode(mostUnits, points.scale(), 0));
        });
    }
    return any ? QRectF(QPointF(left, top), QPointF(right, bottom)) : QRectF();
}

void Map::clearSelection()
{
    m_store.clearSelection();
}

// The map keeps a reference to each object made this way, which lets callers use the plain pointer
// without holding one. For passing over many rows handOutFeature is lighter.
Feature* Map::featureAtRow(FeatureStore::Row row) const
{
    auto it = m_objects.find(row);
    if (it == m_objects.end()) {
        it = m_objects.emplace(row, handOutFeature(row)).first;
    }
    return it->second.get();
}

// Gives the live object of a row if there is one, so that a plug-in asking twice sees the same
// feature, and otherwise makes it. The caller's reference may be the only one.
ComPtr<Feature> Map::handOutFeature(FeatureStore::Row row) const
{
    const auto live = m_liveObjects.find(row);
    if (live != m_liveObjects.end()) {
        return ComPtr<Feature>(live->second);
    }
    ComPtr<Feature> made = makeComObject<Feature>(const_cast<Map*>(this), row);
    // A plain pointer, which does not keep the object alive. The table relies on an entry being
    // gone by the time its object is.
    m_liveObjects.emplace(row, made.get());
    return made;
}

Feature* Map::feature(std::int32_t id) const
{
    const FeatureStore::Row row = rowOf(id);
    return row == FeatureStore::NoRow ? nullptr : featureAtRow(row);
}

// The owner is given by its id. Null means either that the map has no such feature or that the
// feature has no caption of this index.
Feature* Map::label(std::int32_t owner, std::int32_t index) const
{
    const FeatureStore::Row ownerRow = rowOf(owner);
    if (ownerRow == FeatureStore::NoRow) {
        return nullptr;
    }
    const FeatureStore::Row row = m_store.caption(ownerRow, index);
    return row == FeatureStore::NoRow ? nullptr : featureAtRow(row);
}

QList<Feature*> Map::labelsOf(std::int32_t owner) const
{
    QList<Feature*> result;
    const FeatureStore::Row ownerRow = rowOf(owner);
    if (ownerRow != FeatureStore::NoRow) {
        m_store.forEachCaption(ownerRow, [&](FeatureStore::Row row) { result.append(featureAtRow(row)); });
    }
    return result;
}

void Map::linkLabel(Feature* label, std::int32_t owner, std::int32_t index)
{
    // Row numbers mean something only within one store, so a caption of another map must be
    // stopped before its row is used.
    if (!label->isLabel() || label->map() != this) {
        throw EMapError(QStringLiteral("Объект %1 не является подписью").arg(label->id()));
    }
    linkLabelRow(label->row(), owner, index);
}

// Turns a fixed distance in view units into map units by the view's present scale, so captions
// made at different scales stand at different map distances from their owners.
double Map::labelOffset() const
{
    double offset = 0;
    m_view->ViewToModelDistance(CaptionOffsetViewUnits, &offset);
    return offset;
}

Feature* Map::ensureLabel(Feature* owner, std::int32_t index)
{
    if (owner->map() != this) {
        throw EMapError(QStringLiteral("У объекта %1 не может быть подписей").arg(owner->id()));
    }
    return featureAtRow(ensureLabelRow(owner->row(), index));
}

FeatureStore::Row Map::ensureLabelRow(FeatureStore::Row owner, std::int32_t index)
{
    // An existing caption is returned where it stands; it is not placed anew.
    if (const FeatureStore::Row existing = m_store.caption(owner, index); existing != FeatureStore::NoRow) {
        return existing;
    }
    return addLabelRow(owner, index);
}

FeatureStore::Row Map::addLabelRow(FeatureStore::Row owner, std::int32_t index)
{
    FeatureStore::Row created = FeatureStore::NoRow;
    // One caption is made as a batch of one: the spans cover the two arguments and the local
    // result.
    addLabelRows(std::span<const FeatureStore::Row>(&owner, 1), std::span<const std::int32_t>(&index, 1),
        std::span<FeatureStore::Row>(&created, 1));
    return created;
}

// The three spans must be of equal length, which the assertion checks only in debug builds, and no
// owner may already have a caption of the given index. An owner that cannot take one raises an
// error midway; captions made before it stay, with their rows in made.
void Map::addLabelRows(
    std::span<const FeatureStore::Row> owners, std::span<const std::int32_t> indexes, std::span<FeatureStore::Row> made)
{
    Q_ASSERT(owners.size() == indexes.size() && owners.size() == made.size());
    // The view's scale once for them all.
    const double offset = labelOffset();
    for (std::size_t k = 0; k < owners.size(); ++k) {
        const FeatureStore::Row owner = owners[k];
        const std::int32_t index = indexes[k];
        MapLayer* layer = layerAtSlot(m_store.layerSlot(owner));
        // A caption cannot carry captions of its own, and an owner without a layer gives the new
        // row nowhere to go.
        if (isLabelKind(m_store.kind(owner)) || !layer) {
            throw EMapError(QStringLiteral("У объекта %1 не может быть подписей").arg(m_store.id(owner)));
        }
        std::int32_t kind = FirstLabelKind;
        const QPointF place = labelPlace(owner, index, offset, kind);
        // What linkLabelRow checks holds here: the row is a caption and its
        // owner, a row of the map, has none of the index.
        const FeatureStore::Row created = appendCaptionRow(layer->slot(), kind, place, owner, index);
        // Until this call the caption exists only in the store; now it joins the drawing order and
        // index of its owner's layer.
        layer->rowAppended(created);
        made[k] = created;
    }
}

QPointF Map::labelPlace(FeatureStore::Row owner, std::int32_t index, double offset, std::int32_t& kind) const
{
    const PointSpan points = m_store.points(owner);
    const bool line = m_store.shape(owner) == FeatureShape::Line && points.size() >= 2;
    kind = FirstLabelKind;
    if (!line) {
        // Captions of a point stand in a column to one side: with an offset of 2, indexes 0, 1 and
        // 2 are shifted by (2, 2), (2, 6) and (2, 10).
        return m_store.anchor(owner) + QPointF(offset, offset * (1 + 2 * index));
    }
    // Beside the middle of the line: the first caption on its left, the
    // second on its right, further ones further out.
    QPointF a = points.first();
    QPointF b = points.last();
    QPointF place;
    double length = 0;
    if (points.size() == 2) {
        // A line of one segment, as most pipes are: its middle from the
        // one length the general way (anchor, then the search) takes
        // three times, and the segment is the one the middle lies on.
        const QLineF segment(a, b);
        length = segment.length();
        const double half = length / 2;
        // For a segment of no length the test keeps 0 from being divided by 0, and the caption
        // starts from the end point.
        place = half <= length && length > 0 ? segment.pointAt(half / length) : a;
    } else {
        place = m_store.anchor(owner);
        for (qsizetype i = 1; i < points.size(); ++i) {
            const QPointF p1 = points.at(i - 1);
            const QPointF p2 = points.at(i);
            // A segment of no length holds no direction (what its length,
            // the hypotenuse of these, being above 0 says).
            const bool hasLength = p2.x() - p1.x() != 0 || p2.y() - p1.y() != 0;
            // The middle came out of rounded arithmetic, so lying on a segment is tested with a
            // small margin. If no segment passes, a and b remain the line's ends and the direction
            // is taken between them.
            if (hasLength && distanceToSegment(place, p1, p2) < 1e-9) {
                a = p1;
                b = p2;
                break;
            }
        }
        length = QLineF(a, b).length();
    }
    // The segment's direction turned by a quarter and scaled to length 1. From (0, 0) to (10, 0)
    // it is (0, 1), the same as the stand-by for no length.
    const QPointF normal = length > 0 ? QPointF(-(b.y() - a.y()) / length, (b.x() - a.x()) / length) : QPointF(0, 1);
    const double side = index % 2 == 0 ? 1.0 : -1.0;
    kind = index == 0 ? FirstLabelKind + 1 : LastLabelKind;
    // On that segment, with an offset of 2, indexes 0 to 3 land at (5, 2), (5, -2), (5, 4) and (5,
    // -4): sides alternate, and whole-number division moves each further pair one offset out.
    return place + normal * side * offset * (1 + index / 2);
}

void Map::notifyRefresh() const
{
    if (m_refreshHandler) {
        m_refreshHandler();
    }
}

const DispatchTable<Map>& Map::dispatchTable()
{
    // Built on the first call and shared by all maps. The numbers are the ids by which late-bound
    // callers name the members, so they have to agree with the type library.
    static const DispatchTable<Map> table(gisObjsTypeLib(), IMap::iid(),
        {
            dispGet(1, &Map::get_Modes),
            dispGet(2, &Map::get_View),
            dispCall(3, &Map::EndModeUpdate),
            dispGet(4, &Map::get_Menus),
            dispGet(5, &Map::get_Actions),
            dispGet(6, &Map::get_LayerRoot),
            dispGet(7, &Map::get_LayerById),
            dispCall(8, &Map::Refresh),
            dispCall(9, &Map::Update),
            dispGet(10, &Map::get_ActiveLayer),
            dispCall(11, &Map::BeforeCommand),
        });
    return table;
}
