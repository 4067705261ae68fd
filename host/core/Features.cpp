/*
 * Shows one row of a map's FeatureStore as a COM object. Feature holds no shape, text or
 * attributes of its own: its methods pass the row number to the store and answer with a neutral
 * value once m_map is null. Id and kind are copied at construction and so outlast the map's hold
 * on the feature. FeatureGeometry is the opposite, a detached copy of shape and points that later
 * edits do not reach.
 */
#include "host/core/Features.h"

#include "host/core/Layers.h"
#include "host/core/Map.h"
#include "host/core/ModelPoint.h"

#include <QLineF>

#include <cmath>
#include <limits>

// The map must not be null and the row must exist in its store, since id and kind are read from it
// at once.
Feature::Feature(Map* map, FeatureStore::Row row)
    : m_map(map)
    , m_row(row)
    , m_id(map->store().id(row))
    , m_kind(map->store().kind(row))
{
}

Feature::~Feature()
{
    // A feature the map has already let go must not call back into it.
    if (m_map) {
        m_map->forgetObject(m_row);
    }
}

const FeatureStore* Feature::store() const
{
    return m_map ? &m_map->store() : nullptr;
}

FeatureStore* Feature::store()
{
    return m_map ? &m_map->store() : nullptr;
}

MapLayer* Feature::layer() const
{
    // The slot is looked up at each call instead of being kept, so the answer follows what the
    // store holds for the row now.
    return m_map ? m_map->layerAtSlot(m_map->store().layerSlot(m_row)) : nullptr;
}

HRESULT Feature::QueryInterface(const IID& iid, void** object)
{
    // The class implements ILabel for all kinds, so the base would hand it out for any feature.
    // Refusing it here is what tells a script that a feature is not a caption: kind 20 gets the
    // interface, kind 19 gets E_NOINTERFACE.
    if (iid == ILabel::iid() && !isLabel()) {
        if (object) {
            *object = nullptr;
        }
        return object ? E_NOINTERFACE : E_POINTER;
    }
    return HostObject::QueryInterface(iid, object);
}

HRESULT Feature::get_Kind(std::int32_t* kind)
{
    if (!kind) {
        return E_POINTER;
    }
    *kind = m_kind;
    return S_OK;
}

HRESULT Feature::get_Selected(bool* selected)
{
    if (!selected) {
        return E_POINTER;
    }
    *selected = isSelected();
    return S_OK;
}

HRESULT Feature::Select(bool selected)
{
    setSelected(selected);
    return S_OK;
}

HRESULT Feature::get_Point(std::int32_t index, IPoint** point)
{
    if (!point) {
        return E_POINTER;
    }
    *point = nullptr;
    const PointSpan own = points();
    if (index < 0 || index >= own.size()) {
        return DISP_E_BADINDEX;
    }
    return handOut(makeComObject<ModelPointObject>(own.at(index)), point);
}

HRESULT Feature::get_Attributes(IFeatureAttributes** attributes)
{
    // The feature is its own attribute collection, so Get and Set on the result act on this same
    // row.
    return handOut<IFeatureAttributes>(this, attributes);
}

HRESULT Feature::get_Geometry(IDispatch** geometry)
{
    if (!geometry) {
        return E_POINTER;
    }
    const FeatureShape own = shape();
    // Having no shape is not an error: the caller gets S_OK with a null geometry and has to test
    // for it. A feature the map has let go ends here too, as shape() then says None.
    if (own == FeatureShape::None) {
        *geometry = nullptr;
        return S_OK;
    }
    // The points are copied into the new object. Its temporary ComPtr lives until the whole
    // statement ends, which keeps the raw pointer valid while handOut runs.
    return handOut<IDispatch>(
        static_cast<IGeometry*>(makeComObject<FeatureGeometry>(own, points().toList()).get()), geometry);
}

HRESULT Feature::Get(const QString& name, OleVariant* value)
{
    if (!value) {
        return E_POINTER;
    }
    *value = attribute(name);
    return S_OK;
}

// An empty name is refused before the map is looked at, so it gives E_INVALIDARG even on a feature
// the map has let go. An EMapError from the store becomes E_FAIL; other exceptions pass through to
// the caller.
HRESULT Feature::Set(const QString& name, const OleVariant& value)
{
    if (name.isEmpty()) {
        return E_INVALIDARG;
    }
    if (!m_map) {
        return E_FAIL;
    }
    try {
        setAttribute(name, value.deref());
    } catch (const EMapError&) {
        return E_FAIL;
    }
    return S_OK;
}

HRESULT Feature::put_Text(const QString& text)
{
    if (!m_map) {
        return E_FAIL;
    }
    setText(text);
    return S_OK;
}

HRESULT Feature::Arrange(std::int32_t mode)
{
    if (mode != 0) {
        return E_INVALIDARG;
    }
    // Being a caption by kind and having a caption entry in the store are separate things. A
    // feature of kind 20 without an entry answers S_OK here but is not counted.
    if (FeatureStore* own = store(); own && own->isCaption(m_row)) {
        own->countArrange(m_row);
    }
    return S_OK;
}

FeatureShape Feature::shape() const
{
    return m_map ? store()->shape(m_row) : FeatureShape::None;
}

PointSpan Feature::points() const
{
    return m_map ? store()->points(m_row) : PointSpan();
}

void Feature::setGeometry(FeatureShape shape, const QList<QPointF>& points)
{
    if (!m_map) {
        return;
    }
    // The store is written before the layer is told, so that the layer finds the new points when
    // it reacts.
    store()->setPoints(m_row, shape, points.constData(), points.size());
    if (MapLayer* own = layer()) {
        own->positionsChanged(m_row);
    }
}

QRectF Feature::bounds() const
{
    return m_map ? store()->bounds(m_row) : QRectF();
}

double Feature::distanceTo(const QPointF& point) const
{
    // Infinity makes a feature without a map lose any search for the nearest one, where 0 would
    // win it.
    return m_map ? store()->distanceTo(m_row, point) : std::numeric_limits<double>::infinity();
}

QPointF Feature::anchor() const
{
    return m_map ? store()->anchor(m_row) : QPointF();
}

bool Feature::isSelected() const
{
    return m_map && store()->isSelected(m_row);
}

void Feature::setSelected(bool selected)
{
    if (m_map) {
        store()->setSelected(m_row, selected);
    }
}

std::vector<FeatureAttribute> Feature::attributes() const
{
    std::vector<FeatureAttribute> result;
    if (const FeatureStore* own = store()) {
        const int count = own->attributeCount(m_row);
        result.reserve(static_cast<std::size_t>(count));
        for (int k = 0; k < count; ++k) {
            // The store gives a key for the attribute's name, and name() turns that key into the
            // text.
            result.push_back({own->name(own->attributeName(m_row, k)), own->attributeValue(m_row, k)});
        }
    }
    return result;
}

bool Feature::hasAttribute(const QString& name) const
{
    const FeatureStore* own = store();
    // A negative position means the row does not have the attribute, even if the store knows the
    // name from another row.
    return own && own->attributePosition(m_row, own->findName(name)) >= 0;
}

OleVariant Feature::attribute(const QString& name) const
{
    const FeatureStore* own = store();
    return own ? own->attribute(m_row, name) : OleVariant();
}

void Feature::setAttribute(const QString& name, const OleVariant& value)
{
    if (FeatureStore* own = store()) {
        own->setAttribute(m_row, name, value);
    }
}

std::int32_t Feature::owner() const
{
    const FeatureStore* own = store();
    // 0 stands for no owner, whether the map is gone or the row has no caption entry.
    return own && own->isCaption(m_row) ? own->captionOwnerId(m_row) : 0;
}

std::int32_t Feature::labelIndex() const
{
    const FeatureStore* own = store();
    return own && own->isCaption(m_row) ? own->captionIndex(m_row) : 0;
}

QString Feature::text() const
{
    const FeatureStore* own = store();
    return own && own->isCaption(m_row) ? own->captionText(m_row) : QString();
}

void Feature::setText(const QString& text)
{
    FeatureStore* own = store();
    if (!own) {
        return;
    }
    // The entry has to exist before the text is written, because text() and textWriteCount() ask
    // isCaption first and would go on answering with an empty string and 0.
    if (!own->isCaption(m_row)) {
        // A caption kind not yet linked to an owner keeps its text all the same.
        own->setCaption(m_row, 0, FeatureStore::NoRow, 0);
    }
    own->setCaptionText(m_row, text);
}

int Feature::textWriteCount() const
{
    const FeatureStore* own = store();
    return own && own->isCaption(m_row) ? own->textWriteCount(m_row) : 0;
}

int Feature::arrangeCount() const
{
    const FeatureStore* own = store();
    return own && own->isCaption(m_row) ? own->arrangeCount(m_row) : 0;
}

FeatureGeometry::FeatureGeometry(FeatureShape shape, QList<QPointF> points)
    : m_shape(shape)
    , m_points(std::move(points))
{
}

HRESULT FeatureGeometry::get_Type(std::int32_t* type)
{
    if (!type) {
        return E_POINTER;
    }
    *type = m_shape == FeatureShape::Point ? 1 : 2;
    return S_OK;
}

HRESULT FeatureGeometry::get_PointCount(std::int32_t* count)
{
    if (!count) {
        return E_POINTER;
    }
    *count = static_cast<std::int32_t>(m_points.size());
    return S_OK;
}

HRESULT FeatureGeometry::get_Point(std::int32_t index, IPoint** point)
{
    if (!point) {
        return E_POINTER;
    }
    *point = nullptr;
    if (index < 0 || index >= m_points.size()) {
        return DISP_E_BADINDEX;
    }
    return handOut(makeComObject<ModelPointObject>(m_points.at(index)), point);
}
