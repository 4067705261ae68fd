#pragma once

#include "host/api/_GisObjs_TLB.h"
#include "host/core/HostObject.h"
#include "host/map/FeatureStore.h"
#include "host/map/MapModel.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <vector>

class Map;
class MapLayer;

struct FeatureAttribute
{
    QString name;
    OleVariant value;
};

// A feature of a graphic layer as the host's interfaces show it: its object
// kind, shape, attributes by name and selection. A caption (kinds 20 to 22)
// also has its owner's id, its index among the owner's captions and its
// text, and answers ILabel. The feature's data lives in its map's columns
// (FeatureStore); this object is made when someone asks for the feature and
// kept by the map, so that every caller sees one object a feature.
class Feature : public HostObject<Feature, IFeature, ILayerFeature, IFeatureAttributes, ILabel>
{
public:
    Feature(Map* map, FeatureStore::Row row);
    ~Feature() override;

    HRESULT QueryInterface(const IID& iid, void** object) override;

    // IFeature and ILayerFeature
    HRESULT get_Kind(std::int32_t* kind) override;
    HRESULT get_Selected(bool* selected) override;
    HRESULT Select(bool selected) override;
    HRESULT get_Point(std::int32_t index, IPoint** point) override;
    HRESULT get_Attributes(IFeatureAttributes** attributes) override;
    HRESULT get_Geometry(IDispatch** geometry) override;
    // IFeatureAttributes: a name never set reads as an empty variant.
    HRESULT Get(const QString& name, OleVariant* value) override;
    HRESULT Set(const QString& name, const OleVariant& value) override;
    // ILabel
    HRESULT put_Text(const QString& text) override;
    HRESULT Arrange(std::int32_t mode) override;

    // Null once the map has let the feature go; its id and kind stay.
    Map* map() const { return m_map; }
    MapLayer* layer() const;
    FeatureStore::Row row() const { return m_row; }
    std::int32_t id() const { return m_id; }
    std::int32_t kind() const { return m_kind; }
    bool isLabel() const { return isLabelKind(m_kind); }

    FeatureShape shape() const;
    PointSpan points() const;
    void setGeometry(FeatureShape shape, const QList<QPointF>& points);
    QRectF bounds() const;
    // The distance from point to the shape; infinite without a shape.
    double distanceTo(const QPointF& point) const;
    // Where a caption of the feature anchors: a point's place, a line's middle
    // (half its length along it).
    QPointF anchor() const;

    bool isSelected() const;
    void setSelected(bool selected);

    // The attributes in the order they were first set.
    std::vector<FeatureAttribute> attributes() const;
    bool hasAttribute(const QString& name) const;
    OleVariant attribute(const QString& name) const;
    void setAttribute(const QString& name, const OleVariant& value);

    std::int32_t owner() const;
    std::int32_t labelIndex() const;
    QString text() const;
    void setText(const QString& text);
    // How many times the caption's text was written, for what reports the
    // captions a command wrote.
    int textWriteCount() const;
    // How many times the caption was laid out again (ILabel::Arrange).
    int arrangeCount() const;

private:
    friend class Map;

    const FeatureStore* store() const;
    FeatureStore* store();

    Map* m_map;
    FeatureStore::Row m_row;
    std::int32_t m_id;
    std::int32_t m_kind;
};

// A copy of a feature's shape (IGeometry).
class FeatureGeometry : public HostObject<FeatureGeometry, IGeometry>
{
public:
    FeatureGeometry(FeatureShape shape, QList<QPointF> points);

    HRESULT get_Type(std::int32_t* type) override;
    HRESULT get_PointCount(std::int32_t* count) override;
    HRESULT get_Point(std::int32_t index, IPoint** point) override;

private:
    FeatureShape m_shape;
    QList<QPointF> m_points;
};
