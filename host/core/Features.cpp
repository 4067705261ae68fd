#include "host/core/Features.h"

#include "host/core/Layers.h"
#include "host/core/ModelPoint.h"

#include <QLineF>

#include <cmath>
#include <limits>

double distanceToSegment(const QPointF& point, const QPointF& a, const QPointF& b)
{
    const QPointF ab = b - a;
    const double lengthSquared = QPointF::dotProduct(ab, ab);
    if (lengthSquared == 0) {
        return QLineF(point, a).length();
    }
    const double t = std::clamp(QPointF::dotProduct(point - a, ab) / lengthSquared, 0.0, 1.0);
    return QLineF(point, a + t * ab).length();
}

Feature::Feature(MapLayer* layer, std::int32_t id, std::int32_t kind)
    : m_layer(layer)
    , m_id(id)
    , m_kind(kind)
{
}

Feature::~Feature() = default;

HRESULT Feature::QueryInterface(const IID& iid, void** object)
{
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
    *selected = m_selected;
    return S_OK;
}

HRESULT Feature::Select(bool selected)
{
    m_selected = selected;
    return S_OK;
}

HRESULT Feature::get_Point(std::int32_t index, IPoint** point)
{
    if (!point) {
        return E_POINTER;
    }
    *point = nullptr;
    if (index < 0 || index >= m_points.size()) {
        return DISP_E_BADINDEX;
    }
    return handOut(makeComObject<ModelPoint>(m_points.at(index)), point);
}

HRESULT Feature::get_Attributes(IFeatureAttributes** attributes)
{
    return handOut<IFeatureAttributes>(this, attributes);
}

HRESULT Feature::get_Geometry(IDispatch** geometry)
{
    if (!geometry) {
        return E_POINTER;
    }
    if (m_shape == FeatureShape::None) {
        *geometry = nullptr;
        return S_OK;
    }
    return handOut<IDispatch>(
        static_cast<IGeometry*>(makeComObject<FeatureGeometry>(m_shape, m_points).get()), geometry);
}

HRESULT Feature::Get(const QString& name, OleVariant* value)
{
    if (!value) {
        return E_POINTER;
    }
    *value = attribute(name);
    return S_OK;
}

HRESULT Feature::Set(const QString& name, const OleVariant& value)
{
    if (name.isEmpty()) {
        return E_INVALIDARG;
    }
    setAttribute(name, value.deref());
    return S_OK;
}

HRESULT Feature::put_Text(const QString& text)
{
    setText(text);
    return S_OK;
}

HRESULT Feature::Arrange(std::int32_t mode)
{
    if (mode != 0) {
        return E_INVALIDARG;
    }
    ++m_arrangeCount;
    return S_OK;
}

void Feature::setGeometry(FeatureShape shape, const QList<QPointF>& points)
{
    m_shape = shape;
    m_points = shape == FeatureShape::None ? QList<QPointF>() : points;
    if (m_layer) {
        m_layer->invalidateIndex();
    }
}

QRectF Feature::bounds() const
{
    if (m_points.isEmpty()) {
        return {};
    }
    double left = m_points.first().x();
    double right = left;
    double top = m_points.first().y();
    double bottom = top;
    for (const QPointF& p : m_points) {
        left = std::min(left, p.x());
        right = std::max(right, p.x());
        top = std::min(top, p.y());
        bottom = std::max(bottom, p.y());
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

double Feature::distanceTo(const QPointF& point) const
{
    if (m_points.isEmpty()) {
        return std::numeric_limits<double>::infinity();
    }
    if (m_points.size() == 1) {
        return QLineF(point, m_points.first()).length();
    }
    double best = std::numeric_limits<double>::infinity();
    for (qsizetype i = 1; i < m_points.size(); ++i) {
        best = std::min(best, distanceToSegment(point, m_points.at(i - 1), m_points.at(i)));
    }
    return best;
}

QPointF Feature::anchor() const
{
    if (m_points.isEmpty()) {
        return {};
    }
    double total = 0;
    for (qsizetype i = 1; i < m_points.size(); ++i) {
        total += QLineF(m_points.at(i - 1), m_points.at(i)).length();
    }
    double left = total / 2;
    for (qsizetype i = 1; i < m_points.size(); ++i) {
        const QLineF segment(m_points.at(i - 1), m_points.at(i));
        if (left <= segment.length() && segment.length() > 0) {
            return segment.pointAt(left / segment.length());
        }
        left -= segment.length();
    }
    return m_points.first();
}

const FeatureAttribute* Feature::findAttribute(const QString& name) const
{
    for (const FeatureAttribute& attribute : m_attributes) {
        if (attribute.name == name) {
            return &attribute;
        }
    }
    return nullptr;
}

bool Feature::hasAttribute(const QString& name) const
{
    return findAttribute(name) != nullptr;
}

OleVariant Feature::attribute(const QString& name) const
{
    const FeatureAttribute* found = findAttribute(name);
    return found ? found->value : OleVariant();
}

void Feature::setAttribute(const QString& name, const OleVariant& value)
{
    for (FeatureAttribute& attribute : m_attributes) {
        if (attribute.name == name) {
            attribute.value = value;
            return;
        }
    }
    m_attributes.push_back({name, value});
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
    return handOut(makeComObject<ModelPoint>(m_points.at(index)), point);
}
