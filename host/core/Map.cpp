#include "host/core/Map.h"

#include "host/core/GisObjsLib.h"

#include <QLineF>

#include <cmath>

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
    m_view->m_map = nullptr;
    for (MapLayer* layer : std::as_const(m_layers)) {
        layer->m_map = nullptr;
    }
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
    return handOut<IGroupLayer>(m_root.get(), root);
}

HRESULT Map::get_LayerById(std::int32_t id, IMapLayer** layer)
{
    if (!layer) {
        return E_POINTER;
    }
    *layer = nullptr;
    MapLayer* found = m_layerById.value(id);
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
    return m_activeLayer ? m_activeLayer->QueryInterface(IMapLayer::iid(), reinterpret_cast<void**>(layer)) : S_OK;
}

HRESULT Map::BeforeCommand()
{
    ++m_beforeCommandCount;
    return S_OK;
}

HRESULT Map::put_CoordinateSystem(std::int32_t system)
{
    m_coordinateSystem = system;
    return S_OK;
}

HRESULT Map::put_ReferenceScale(std::int32_t denominator)
{
    if (denominator < 0) {
        return E_INVALIDARG;
    }
    m_referenceScale = denominator;
    return S_OK;
}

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
    created->setTheme(theme);
    return created->QueryInterface(IMapLayer::iid(), reinterpret_cast<void**>(layer));
}

MapLayer* Map::addLayer(MapLayer::Type type, std::int32_t id, const QString& name, MapLayer* parent, int position)
{
    if (id == 0 || m_layerById.contains(id)) {
        throw EMapError(QStringLiteral("The map has a layer %1 already").arg(id));
    }
    if (!parent) {
        parent = m_root.get();
    }
    ComPtr<MapLayer> layer = makeComObject<MapLayer>(this, type, id, name);
    parent->insertChild(position < 0 ? static_cast<int>(parent->children().size()) : position, layer.get());
    m_layers.append(layer.get());
    m_layerById.insert(id, layer.get());
    return layer.get();
}

std::int32_t Map::nextLayerId() const
{
    std::int32_t next = 1;
    for (const MapLayer* layer : m_layers) {
        next = std::max(next, layer->id() + 1);
    }
    return next;
}

QRectF Map::extent() const
{
    bool any = false;
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    for (const MapLayer* layer : m_layers) {
        for (const ComPtr<Feature>& feature : layer->features()) {
            if (feature->shape() == FeatureShape::None) {
                continue;
            }
            // Not QRectF::united(): it drops empty rectangles, and a point's bounds are empty.
            const QRectF bounds = feature->bounds();
            left = any ? std::min(left, bounds.left()) : bounds.left();
            top = any ? std::min(top, bounds.top()) : bounds.top();
            right = any ? std::max(right, bounds.right()) : bounds.right();
            bottom = any ? std::max(bottom, bounds.bottom()) : bounds.bottom();
            any = true;
        }
    }
    return any ? QRectF(QPointF(left, top), QPointF(right, bottom)) : QRectF();
}

void Map::clearSelection()
{
    for (const MapLayer* layer : std::as_const(m_layers)) {
        for (const ComPtr<Feature>& feature : layer->features()) {
            feature->setSelected(false);
        }
    }
}

void Map::registerFeature(Feature* feature)
{
    if (feature->id() == 0 || m_featureById.contains(feature->id())) {
        throw EMapError(QStringLiteral("The map has a feature %1 already").arg(feature->id()));
    }
    m_featureById.insert(feature->id(), feature);
    m_nextFeatureId = std::max(m_nextFeatureId, feature->id() + 1);
}

Feature* Map::label(std::int32_t owner, std::int32_t index) const
{
    for (auto it = m_labelsByOwner.constFind(owner); it != m_labelsByOwner.cend() && it.key() == owner; ++it) {
        if (it.value()->labelIndex() == index) {
            return it.value();
        }
    }
    return nullptr;
}

void Map::linkLabel(Feature* label, std::int32_t owner, std::int32_t index)
{
    if (!label->isLabel()) {
        throw EMapError(QStringLiteral("The feature %1 is no caption").arg(label->id()));
    }
    if (Feature* existing = this->label(owner, index); existing && existing != label) {
        throw EMapError(QStringLiteral("The feature %1 has a caption %2 already").arg(owner).arg(index));
    }
    m_labelsByOwner.remove(label->owner(), label);
    label->m_owner = owner;
    label->m_labelIndex = index;
    m_labelsByOwner.insert(owner, label);
}

double Map::labelOffset() const
{
    double offset = 0;
    m_view->ViewToModelDistance(8, &offset);
    return offset;
}

Feature* Map::ensureLabel(Feature* owner, std::int32_t index)
{
    if (Feature* existing = label(owner->id(), index)) {
        return existing;
    }
    if (owner->isLabel() || !owner->layer()) {
        throw EMapError(QStringLiteral("The feature %1 cannot have captions").arg(owner->id()));
    }
    const double offset = labelOffset();
    QPointF place = owner->anchor();
    std::int32_t kind = FirstLabelKind;
    if (owner->shape() == FeatureShape::Line && owner->points().size() >= 2) {
        // Beside the middle of the line: the first caption on its left, the
        // second on its right, further ones further out.
        QPointF a = owner->points().first();
        QPointF b = owner->points().last();
        for (qsizetype i = 1; i < owner->points().size(); ++i) {
            const QLineF segment(owner->points().at(i - 1), owner->points().at(i));
            if (segment.length() > 0 && distanceToSegment(place, segment.p1(), segment.p2()) < 1e-9) {
                a = segment.p1();
                b = segment.p2();
                break;
            }
        }
        const QLineF direction(a, b);
        const double length = direction.length();
        const QPointF normal
            = length > 0 ? QPointF(-(b.y() - a.y()) / length, (b.x() - a.x()) / length) : QPointF(0, 1);
        const double side = index % 2 == 0 ? 1.0 : -1.0;
        place += normal * side * offset * (1 + index / 2);
        kind = index == 0 ? FirstLabelKind + 1 : LastLabelKind;
    } else {
        place += QPointF(offset, offset * (1 + 2 * index));
    }
    Feature* created = owner->layer()->addFeature(m_nextFeatureId, kind, FeatureShape::Point, QList<QPointF> {place});
    linkLabel(created, owner->id(), index);
    return created;
}

void Map::notifyRefresh() const
{
    if (m_refreshHandler) {
        m_refreshHandler();
    }
}

const DispatchTable<Map>& Map::dispatchTable()
{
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
