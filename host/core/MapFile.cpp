#include "host/core/MapFile.h"

#include "host/core/NamedValues.h"
#include "host/core/ProjectMap.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QSaveFile>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>

namespace {

const QString groupKind = QStringLiteral("group");

// The properties of a feature that are no attributes.
bool isReservedProperty(const QString& name, bool label)
{
    if (name == QLatin1String("layer") || name == QLatin1String("kind")) {
        return true;
    }
    return label && (name == QLatin1String("owner") || name == QLatin1String("index") || name == QLatin1String("text"));
}

// ---------------------------------------------------------------------------
// Reading

class Reader
{
public:
    explicit Reader(const QString& sourceName)
        : m_source(sourceName)
    {
    }

    MapDocument read(const QByteArray& text);

private:
    [[noreturn]] void fail(const QString& what) const { throw EMapFileError(m_source + QStringLiteral(": ") + what); }

    static std::optional<std::int32_t> integerOf(const QJsonValue& value)
    {
        if (!value.isDouble()) {
            return std::nullopt;
        }
        const double number = value.toDouble();
        if (std::floor(number) != number || number < std::numeric_limits<std::int32_t>::min()
            || number > std::numeric_limits<std::int32_t>::max()) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(number);
    }

    // A value of an attribute or of the named values; what is wrong with it
    // goes to fail() with where it was found.
    OleVariant variantOf(const QJsonValue& value, const QString& where) const;

    void readLayers(const QJsonValue& layers, Map& map);
    void readValues(const QJsonValue& values, MapDocument& document);
    void readFeature(const QJsonValue& value, qsizetype position, Map& map);
    QList<QPointF> readGeometry(const QJsonValue& geometry, const QString& where, FeatureShape& shape) const;
    QPointF readPosition(const QJsonValue& position, const QString& where) const;

    struct PendingLabel
    {
        Feature* label;
        std::int32_t owner;
        std::int32_t index;
    };

    QString m_source;
    std::vector<PendingLabel> m_labels;
};

OleVariant Reader::variantOf(const QJsonValue& value, const QString& where) const
{
    switch (value.type()) {
    case QJsonValue::Null:
        return OleVariant::null();
    case QJsonValue::Bool:
        return OleVariant(value.toBool());
    case QJsonValue::String:
        return OleVariant(value.toString());
    case QJsonValue::Double:
        // JSON does not tell integers from reals (nor does the parser keep
        // "100.0" apart from "100"): every number reads as a real, which
        // automation converts wherever an integer is wanted.
        return OleVariant(value.toDouble());
    case QJsonValue::Array: {
        QList<OleVariant> items;
        for (const QJsonValue& item : value.toArray()) {
            items.append(variantOf(item, where));
        }
        return OleVariant(items);
    }
    default:
        fail(where + QStringLiteral(" is neither a number, a text, a boolean, an array nor null"));
    }
}

MapDocument Reader::read(const QByteArray& text)
{
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) {
        const QByteArray before = text.left(error.offset);
        const qsizetype line = before.count('\n') + 1;
        const qsizetype column = error.offset - (before.lastIndexOf('\n') + 1) + 1;
        fail(QStringLiteral("not JSON: %1 at line %2, column %3").arg(error.errorString()).arg(line).arg(column));
    }
    const QJsonObject root = json.object();
    if (!json.isObject() || root.value(QLatin1String("type")).toString() != QLatin1String("FeatureCollection")) {
        fail(QStringLiteral("not a GeoJSON FeatureCollection (no \"type\": \"FeatureCollection\")"));
    }
    const QJsonValue features = root.value(QLatin1String("features"));
    if (!features.isArray()) {
        fail(QStringLiteral("\"features\" is not an array"));
    }
    const QJsonValue name = root.value(QLatin1String("name"));
    if (!name.isUndefined() && !name.isNull() && !name.isString()) {
        fail(QStringLiteral("\"name\" is not a text"));
    }

    MapDocument document;
    document.caption = name.toString();
    document.map = makeComObject<Map>();
    readLayers(root.value(QLatin1String("layers")), *document.map);
    readValues(root.value(QLatin1String("values")), document);
    const QJsonArray list = features.toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        readFeature(list.at(i), i, *document.map);
    }
    // Captions last: an owner may come after its caption in the file.
    for (const PendingLabel& pending : m_labels) {
        const QString where = QStringLiteral("caption %1").arg(pending.label->id());
        Feature* owner = document.map->feature(pending.owner);
        if (!owner) {
            fail(where + QStringLiteral(" names the owner %1, which no feature has").arg(pending.owner));
        }
        if (owner->isLabel()) {
            fail(where + QStringLiteral(" names the owner %1, which is a caption itself").arg(pending.owner));
        }
        if (document.map->label(pending.owner, pending.index)) {
            fail(where
                + QStringLiteral(" is the second caption %1 of feature %2").arg(pending.index).arg(pending.owner));
        }
        document.map->linkLabel(pending.label, pending.owner, pending.index);
    }
    return document;
}

void Reader::readLayers(const QJsonValue& layers, Map& map)
{
    if (layers.isUndefined() || layers.isNull()) {
        return;
    }
    if (!layers.isArray()) {
        fail(QStringLiteral("\"layers\" is not an array"));
    }
    const QJsonArray list = layers.toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QJsonObject layer = list.at(i).toObject();
        QString where = QStringLiteral("layer %1 of \"layers\"").arg(i + 1);
        if (!list.at(i).isObject()) {
            fail(where + QStringLiteral(" is not an object"));
        }
        const std::optional<std::int32_t> id = integerOf(layer.value(QLatin1String("id")));
        if (!id || *id == 0) {
            fail(where + QStringLiteral(" has no integer \"id\" other than 0"));
        }
        where = QStringLiteral("layer %1").arg(*id);
        if (map.layer(*id)) {
            fail(QStringLiteral("two layers have the id %1").arg(*id));
        }
        const QJsonValue kind = layer.value(QLatin1String("kind"));
        const bool group = kind.toString() == groupKind;
        std::int32_t layerKind = NetworkLayerKind;
        if (!group && !kind.isUndefined()) {
            const std::optional<std::int32_t> number = integerOf(kind);
            if (!number) {
                fail(where + QStringLiteral(" has a \"kind\" that is neither an integer nor \"group\""));
            }
            layerKind = *number;
        }
        MapLayer* parent = nullptr;
        const QJsonValue groupId = layer.value(QLatin1String("group"));
        if (!groupId.isUndefined() && !groupId.isNull()) {
            const std::optional<std::int32_t> number = integerOf(groupId);
            parent = number ? map.layer(*number) : nullptr;
            if (!parent || !parent->isGroup()) {
                fail(where
                    + QStringLiteral(" names the group %1, which is no group layer listed before it")
                          .arg(groupId.isString() ? groupId.toString() : QString::number(groupId.toDouble())));
            }
        }
        const QJsonValue visible = layer.value(QLatin1String("visible"));
        if (!visible.isUndefined() && !visible.isBool()) {
            fail(where + QStringLiteral(" has a \"visible\" that is not true or false"));
        }
        MapLayer* created = map.addLayer(group ? MapLayer::Type::Group : MapLayer::Type::Graphic, *id,
            layer.value(QLatin1String("name")).toString(), parent);
        created->setVisible(visible.toBool(true));
        if (!group) {
            created->setKind(layerKind);
            created->setTheme(layer.value(QLatin1String("theme")).toString());
        }
    }
}

void Reader::readValues(const QJsonValue& values, MapDocument& document)
{
    if (values.isUndefined() || values.isNull()) {
        return;
    }
    if (!values.isObject()) {
        fail(QStringLiteral("\"values\" is not an object"));
    }
    const QJsonObject object = values.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        document.values.append({it.key(), variantOf(it.value(), QStringLiteral("the value \"%1\"").arg(it.key()))});
    }
}

QPointF Reader::readPosition(const QJsonValue& position, const QString& where) const
{
    const QJsonArray numbers = position.toArray();
    if (!position.isArray() || numbers.size() < 2 || !numbers.at(0).isDouble() || !numbers.at(1).isDouble()) {
        fail(where + QStringLiteral(" has a position that is not [x, y]"));
    }
    return QPointF(numbers.at(0).toDouble(), numbers.at(1).toDouble());
}

QList<QPointF> Reader::readGeometry(const QJsonValue& geometry, const QString& where, FeatureShape& shape) const
{
    shape = FeatureShape::None;
    if (geometry.isNull()) {
        return {};
    }
    if (!geometry.isObject()) {
        fail(where + QStringLiteral(" has no \"geometry\" (null for none)"));
    }
    const QJsonObject object = geometry.toObject();
    const QString type = object.value(QLatin1String("type")).toString();
    const QJsonValue coordinates = object.value(QLatin1String("coordinates"));
    if (type == QLatin1String("Point")) {
        shape = FeatureShape::Point;
        return {readPosition(coordinates, where)};
    }
    if (type == QLatin1String("LineString")) {
        const QJsonArray positions = coordinates.toArray();
        if (!coordinates.isArray() || positions.size() < 2) {
            fail(where + QStringLiteral(" is a LineString of fewer than two positions"));
        }
        QList<QPointF> points;
        points.reserve(positions.size());
        for (const QJsonValue& position : positions) {
            points.append(readPosition(position, where));
        }
        shape = FeatureShape::Line;
        return points;
    }
    fail(where + QStringLiteral(" has a geometry of the type \"%1\"; only Point and LineString are known").arg(type));
}

void Reader::readFeature(const QJsonValue& value, qsizetype position, Map& map)
{
    QString where = QStringLiteral("feature %1 of \"features\"").arg(position + 1);
    const QJsonObject feature = value.toObject();
    if (!value.isObject() || feature.value(QLatin1String("type")).toString() != QLatin1String("Feature")) {
        fail(where + QStringLiteral(" is not a Feature"));
    }
    const std::optional<std::int32_t> id = integerOf(feature.value(QLatin1String("id")));
    if (!id || *id == 0) {
        fail(where + QStringLiteral(" has no integer \"id\" other than 0"));
    }
    where = QStringLiteral("feature %1").arg(*id);
    if (map.feature(*id)) {
        fail(QStringLiteral("two features have the id %1").arg(*id));
    }
    const QJsonValue propertiesValue = feature.value(QLatin1String("properties"));
    if (!propertiesValue.isObject()) {
        fail(where + QStringLiteral(" has no \"properties\""));
    }
    const QJsonObject properties = propertiesValue.toObject();
    const QJsonValue kindValue = properties.value(QLatin1String("kind"));
    if (kindValue.isUndefined()) {
        fail(where + QStringLiteral(" has no \"kind\""));
    }
    const std::optional<std::int32_t> kind = integerOf(kindValue);
    if (!kind) {
        fail(where + QStringLiteral(" has a \"kind\" that is not an integer"));
    }
    const QJsonValue layerValue = properties.value(QLatin1String("layer"));
    if (layerValue.isUndefined()) {
        fail(where + QStringLiteral(" has no \"layer\""));
    }
    const std::optional<std::int32_t> layerId = integerOf(layerValue);
    MapLayer* layer = layerId ? map.layer(*layerId) : nullptr;
    if (!layer) {
        fail(where + QStringLiteral(" names the layer %1, which no layer has").arg(layerValue.toVariant().toString()));
    }
    if (layer->isGroup()) {
        fail(where + QStringLiteral(" names the layer %1, which is a group").arg(*layerId));
    }

    FeatureShape shape = FeatureShape::None;
    const QList<QPointF> points = readGeometry(feature.value(QLatin1String("geometry")), where, shape);
    const bool label = isLabelKind(*kind);
    if (label && shape != FeatureShape::Point) {
        fail(where + QStringLiteral(" is a caption without a Point"));
    }
    Feature* created = layer->addFeature(*id, *kind, shape, points);
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        if (!isReservedProperty(it.key(), label)) {
            created->setAttribute(
                it.key(), variantOf(it.value(), where + QStringLiteral(": the attribute \"%1\"").arg(it.key())));
        }
    }
    if (label) {
        const std::optional<std::int32_t> owner = integerOf(properties.value(QLatin1String("owner")));
        if (!owner) {
            fail(where + QStringLiteral(" is a caption without an integer \"owner\""));
        }
        const QJsonValue indexValue = properties.value(QLatin1String("index"));
        const std::optional<std::int32_t> index = indexValue.isUndefined() ? 0 : integerOf(indexValue);
        if (!index || *index < 0) {
            fail(where + QStringLiteral(" has an \"index\" that is no integer of 0 or more"));
        }
        const QJsonValue text = properties.value(QLatin1String("text"));
        if (!text.isUndefined() && !text.isString()) {
            fail(where + QStringLiteral(" has a \"text\" that is not a text"));
        }
        created->setText(text.toString());
        m_labels.push_back({created, *owner, *index});
    }
}

// ---------------------------------------------------------------------------
// Writing

class Writer
{
public:
    QByteArray write(const QString& caption, const Map& map, const NamedValues* values);

private:
    void string(const QString& text);
    void number(double value);
    void variant(const OleVariant& value);
    void layer(const MapLayer* layer);
    void feature(const Feature* feature);

    QByteArray m_out;
};

void Writer::string(const QString& text)
{
    m_out += '"';
    for (const char c : text.toUtf8()) {
        switch (c) {
        case '"':
            m_out += "\\\"";
            break;
        case '\\':
            m_out += "\\\\";
            break;
        case '\n':
            m_out += "\\n";
            break;
        case '\r':
            m_out += "\\r";
            break;
        case '\t':
            m_out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
                m_out += escape;
            } else {
                m_out += c;
            }
        }
    }
    m_out += '"';
}

void Writer::number(double value)
{
    if (!std::isfinite(value)) {
        // JSON has no infinities or NaN.
        m_out += "null";
        return;
    }
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    const std::string_view written(text, result.ptr - text);
    m_out.append(written.data(), static_cast<qsizetype>(written.size()));
}

void Writer::variant(const OleVariant& given)
{
    const OleVariant& value = given.deref();
    const std::uint16_t type = value.vt();
    if (type & varArray) {
        m_out += '[';
        bool first = true;
        for (const OleVariant& item : value.toArray()) {
            if (!first) {
                m_out += ", ";
            }
            first = false;
            variant(item);
        }
        m_out += ']';
        return;
    }
    switch (type) {
    case varBoolean:
        m_out += value.toBool() ? "true" : "false";
        return;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
        m_out += QByteArray::number(static_cast<qlonglong>(value.toInt64()));
        return;
    case varSingle:
    case varDouble:
    case varCurrency:
        number(value.toDouble());
        return;
    case varOleStr:
    case varDate:
        string(value.toString());
        return;
    default:
        // Empty, null, interfaces and errors keep nothing a file could hold.
        m_out += "null";
    }
}

void Writer::layer(const MapLayer* layer)
{
    m_out += "    {\"id\": " + QByteArray::number(layer->id()) + ", \"name\": ";
    string(layer->name());
    if (layer->isGroup()) {
        m_out += ", \"kind\": \"group\"";
    } else {
        m_out += ", \"theme\": ";
        string(layer->themeName());
        m_out += ", \"kind\": " + QByteArray::number(layer->kind());
    }
    m_out += ", \"visible\": ";
    m_out += layer->isVisible() ? "true" : "false";
    if (layer->parent() && layer->parent()->id() != 0) {
        m_out += ", \"group\": " + QByteArray::number(layer->parent()->id());
    }
    m_out += '}';
}

void Writer::feature(const Feature* feature)
{
    m_out += "    {\"type\": \"Feature\", \"id\": " + QByteArray::number(feature->id())
        + ", \"properties\": {\"layer\": " + QByteArray::number(feature->layer()->id())
        + ", \"kind\": " + QByteArray::number(feature->kind());
    const bool label = feature->isLabel();
    if (label) {
        m_out += ", \"owner\": " + QByteArray::number(feature->owner())
            + ", \"index\": " + QByteArray::number(feature->labelIndex()) + ", \"text\": ";
        string(feature->text());
    }
    for (const FeatureAttribute& attribute : feature->attributes()) {
        if (isReservedProperty(attribute.name, label)) {
            continue;
        }
        m_out += ", ";
        string(attribute.name);
        m_out += ": ";
        variant(attribute.value);
    }
    m_out += "}, \"geometry\": ";
    auto position = [&](const QPointF& point) {
        m_out += '[';
        number(point.x());
        m_out += ", ";
        number(point.y());
        m_out += ']';
    };
    switch (feature->shape()) {
    case FeatureShape::None:
        m_out += "null";
        break;
    case FeatureShape::Point:
        m_out += "{\"type\": \"Point\", \"coordinates\": ";
        position(feature->points().first());
        m_out += '}';
        break;
    case FeatureShape::Line: {
        m_out += "{\"type\": \"LineString\", \"coordinates\": [";
        bool first = true;
        for (const QPointF& point : feature->points()) {
            if (!first) {
                m_out += ", ";
            }
            first = false;
            position(point);
        }
        m_out += "]}";
        break;
    }
    }
    m_out += '}';
}

QByteArray Writer::write(const QString& caption, const Map& map, const NamedValues* values)
{
    // Layers depth first, so that a group comes before what it holds.
    QList<const MapLayer*> layers;
    std::function<void(const MapLayer*)> walk = [&](const MapLayer* group) {
        for (const ComPtr<MapLayer>& child : group->children()) {
            layers.append(child.get());
            if (child->isGroup()) {
                walk(child.get());
            }
        }
    };
    walk(map.root());

    m_out += "{\n  \"type\": \"FeatureCollection\",\n  \"name\": ";
    string(caption);
    m_out += ",\n  \"layers\": [";
    for (qsizetype i = 0; i < layers.size(); ++i) {
        m_out += i == 0 ? "\n" : ",\n";
        layer(layers.at(i));
    }
    m_out += layers.isEmpty() ? "],\n" : "\n  ],\n";

    m_out += "  \"values\": {";
    bool firstValue = true;
    if (values) {
        for (const QString& name : values->names()) {
            if (!isSavedValueName(name)) {
                continue;
            }
            m_out += firstValue ? "\n    " : ",\n    ";
            firstValue = false;
            string(name);
            m_out += ": ";
            variant(values->value(name));
        }
    }
    m_out += firstValue ? "},\n" : "\n  },\n";

    m_out += "  \"features\": [";
    bool firstFeature = true;
    for (const MapLayer* layer : std::as_const(layers)) {
        for (const ComPtr<Feature>& each : layer->features()) {
            m_out += firstFeature ? "\n" : ",\n";
            firstFeature = false;
            feature(each.get());
        }
    }
    m_out += firstFeature ? "]\n}\n" : "\n  ]\n}\n";
    return m_out;
}

} // namespace

bool isSavedValueName(const QString& name)
{
    return !name.endsWith(QLatin1String("Cookie"));
}

MapDocument parseMapDocument(const QByteArray& text, const QString& sourceName)
{
    try {
        return Reader(sourceName).read(text);
    } catch (const EMapError& e) {
        throw EMapFileError(sourceName + QStringLiteral(": ") + e.message());
    }
}

MapDocument readMapFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        throw EMapFileError(fileName + QStringLiteral(": cannot be read: ") + file.errorString());
    }
    const QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw EMapFileError(fileName + QStringLiteral(": cannot be read: ") + file.errorString());
    }
    return parseMapDocument(text, fileName);
}

QByteArray mapDocumentText(const QString& caption, const Map& map, const NamedValues* values)
{
    return Writer().write(caption, map, values);
}

void writeMapFile(const QString& fileName, const QString& caption, const Map& map, const NamedValues* values)
{
    const QByteArray text = mapDocumentText(caption, map, values);
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        throw EMapFileError(fileName + QStringLiteral(": cannot be written: ") + file.errorString());
    }
}

void writeMapFile(const QString& fileName, const ProjectMap& item)
{
    writeMapFile(fileName, item.caption(), *item.map(), item.namedValues());
}
