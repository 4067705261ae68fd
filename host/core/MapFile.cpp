#include "host/core/MapFile.h"

#include "host/core/NamedValues.h"
#include "host/core/ProjectMap.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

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

// RapidJSON keeps a map's document in a fraction of the memory a QJsonDocument
// takes (short texts inside the values, no per-value heap), which counts for
// networks of a million features.
using JsonValue = rapidjson::Value;

QString textOf(const JsonValue& value)
{
    return QString::fromUtf8(value.GetString(), static_cast<qsizetype>(value.GetStringLength()));
}

// The member of an object; null when it has none.
const JsonValue* member(const JsonValue& object, const char* name)
{
    const auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

bool isString(const JsonValue* value, const char* text)
{
    return value && value->IsString() && std::strcmp(value->GetString(), text) == 0;
}

// How a value shows in a message.
QString shown(const JsonValue* value)
{
    if (!value) {
        return QStringLiteral("none");
    }
    if (value->IsString()) {
        return u'"' + textOf(*value) + u'"';
    }
    if (value->IsNumber()) {
        return QString::number(value->GetDouble(), 'g', 17);
    }
    return value->IsNull() ? QStringLiteral("null") : QStringLiteral("a structure");
}

class Reader
{
public:
    explicit Reader(const QString& sourceName)
        : m_source(sourceName)
    {
    }

    MapDocument read(QByteArray text);

private:
    [[noreturn]] void fail(const QString& what) const { throw EMapFileError(m_source + QStringLiteral(": ") + what); }

    static std::optional<std::int32_t> integerOf(const JsonValue* value)
    {
        if (!value || !value->IsNumber()) {
            return std::nullopt;
        }
        const double number = value->GetDouble();
        if (std::floor(number) != number || number < std::numeric_limits<std::int32_t>::min()
            || number > std::numeric_limits<std::int32_t>::max()) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(number);
    }

    // A value of an attribute or of the named values; none for an object,
    // which no variant holds.
    static std::optional<OleVariant> variantOf(const JsonValue& value);

    void readLayers(const JsonValue* layers, Map& map);
    void readValues(const JsonValue* values, MapDocument& document);
    void readFeature(const JsonValue& value, qsizetype position, Map& map);
    QList<QPointF> readGeometry(const JsonValue* geometry, const QString& where, FeatureShape& shape) const;
    QPointF readPosition(const JsonValue& position, const QString& where) const;

    // One copy of each attribute name, shared by every feature that has it;
    // looked up by its bytes, so that a name is decoded once.
    const QString& internedName(const JsonValue& name)
    {
        const std::string bytes(name.GetString(), name.GetStringLength());
        auto it = m_names.find(bytes);
        if (it == m_names.end()) {
            it = m_names.emplace(bytes, textOf(name)).first;
        }
        return it->second;
    }

    struct PendingLabel
    {
        Feature* label;
        std::int32_t owner;
        std::int32_t index;
    };

    QString m_source;
    std::vector<PendingLabel> m_labels;
    std::unordered_map<std::string, QString> m_names;
};

std::optional<OleVariant> Reader::variantOf(const JsonValue& value)
{
    if (value.IsNull()) {
        return OleVariant::null();
    }
    if (value.IsBool()) {
        return OleVariant(value.GetBool());
    }
    if (value.IsString()) {
        return OleVariant(textOf(value));
    }
    if (value.IsNumber()) {
        // Every number reads as a real, which automation converts wherever
        // an integer is wanted: the file's "100" and "100.0" are one number.
        return OleVariant(value.GetDouble());
    }
    if (value.IsArray()) {
        QList<OleVariant> items;
        items.reserve(static_cast<qsizetype>(value.Size()));
        for (const JsonValue& item : value.GetArray()) {
            std::optional<OleVariant> variant = variantOf(item);
            if (!variant) {
                return std::nullopt;
            }
            items.append(std::move(*variant));
        }
        return OleVariant(items);
    }
    return std::nullopt;
}

MapDocument Reader::read(QByteArray text)
{
    // Editors on Windows start a UTF-8 file with a byte-order mark, which JSON does not know.
    if (text.startsWith("\xEF\xBB\xBF")) {
        text.remove(0, 3);
    }
    rapidjson::Document json;
    json.Parse<rapidjson::kParseFullPrecisionFlag | rapidjson::kParseValidateEncodingFlag>(
        text.constData(), static_cast<std::size_t>(text.size()));
    if (json.HasParseError()) {
        const auto offset = static_cast<qsizetype>(json.GetErrorOffset());
        const QByteArray before = text.left(offset);
        const qsizetype line = before.count('\n') + 1;
        const qsizetype column = offset - (before.lastIndexOf('\n') + 1) + 1;
        QString what = QString::fromUtf8(rapidjson::GetParseError_En(json.GetParseError()));
        if (what.endsWith(u'.')) {
            what.chop(1);
        }
        fail(QStringLiteral("not JSON: %1 at line %2, column %3").arg(what).arg(line).arg(column));
    }
    // The document holds all of it now: a large map need not be kept twice.
    text = QByteArray();
    if (!json.IsObject() || !isString(member(json, "type"), "FeatureCollection")) {
        fail(QStringLiteral("not a GeoJSON FeatureCollection (no \"type\": \"FeatureCollection\")"));
    }
    const JsonValue* features = member(json, "features");
    if (!features || !features->IsArray()) {
        fail(QStringLiteral("\"features\" is not an array"));
    }
    const JsonValue* name = member(json, "name");
    if (name && !name->IsNull() && !name->IsString()) {
        fail(QStringLiteral("\"name\" is not a text"));
    }

    MapDocument document;
    document.caption = name && name->IsString() ? textOf(*name) : QString();
    document.map = makeComObject<Map>();
    readLayers(member(json, "layers"), *document.map);
    readValues(member(json, "values"), document);
    qsizetype position = 0;
    for (const JsonValue& feature : features->GetArray()) {
        readFeature(feature, position++, *document.map);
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

void Reader::readLayers(const JsonValue* layers, Map& map)
{
    if (!layers || layers->IsNull()) {
        return;
    }
    if (!layers->IsArray()) {
        fail(QStringLiteral("\"layers\" is not an array"));
    }
    qsizetype position = 0;
    for (const JsonValue& layer : layers->GetArray()) {
        QString where = QStringLiteral("layer %1 of \"layers\"").arg(++position);
        if (!layer.IsObject()) {
            fail(where + QStringLiteral(" is not an object"));
        }
        const std::optional<std::int32_t> id = integerOf(member(layer, "id"));
        if (!id || *id == 0) {
            fail(where + QStringLiteral(" has no integer \"id\" other than 0"));
        }
        where = QStringLiteral("layer %1").arg(*id);
        if (map.layer(*id)) {
            fail(QStringLiteral("two layers have the id %1").arg(*id));
        }
        const JsonValue* kind = member(layer, "kind");
        const bool group = isString(kind, "group");
        std::int32_t layerKind = NetworkLayerKind;
        if (!group && kind) {
            const std::optional<std::int32_t> number = integerOf(kind);
            if (!number) {
                fail(where + QStringLiteral(" has a \"kind\" that is neither an integer nor \"group\""));
            }
            layerKind = *number;
        }
        MapLayer* parent = nullptr;
        const JsonValue* groupId = member(layer, "group");
        if (groupId && !groupId->IsNull()) {
            const std::optional<std::int32_t> number = integerOf(groupId);
            parent = number ? map.layer(*number) : nullptr;
            if (!parent || !parent->isGroup()) {
                fail(where
                    + QStringLiteral(" names the group %1, which is no group layer listed before it")
                          .arg(groupId->IsNumber() ? QString::number(groupId->GetDouble()) : shown(groupId)));
            }
        }
        const JsonValue* visible = member(layer, "visible");
        if (visible && !visible->IsBool()) {
            fail(where + QStringLiteral(" has a \"visible\" that is not true or false"));
        }
        const JsonValue* layerName = member(layer, "name");
        MapLayer* created = map.addLayer(group ? MapLayer::Type::Group : MapLayer::Type::Graphic, *id,
            layerName && layerName->IsString() ? textOf(*layerName) : QString(), parent);
        created->setVisible(!visible || visible->GetBool());
        if (!group) {
            const JsonValue* theme = member(layer, "theme");
            created->setKind(layerKind);
            created->setTheme(theme && theme->IsString() ? textOf(*theme) : QString());
        }
    }
}

void Reader::readValues(const JsonValue* values, MapDocument& document)
{
    if (!values || values->IsNull()) {
        return;
    }
    if (!values->IsObject()) {
        fail(QStringLiteral("\"values\" is not an object"));
    }
    for (const auto& entry : values->GetObject()) {
        std::optional<OleVariant> value = variantOf(entry.value);
        if (!value) {
            fail(QStringLiteral("the value \"%1\" is neither a number, a text, a boolean, an array nor null")
                     .arg(textOf(entry.name)));
        }
        document.values.append({textOf(entry.name), std::move(*value)});
    }
}

QPointF Reader::readPosition(const JsonValue& position, const QString& where) const
{
    if (!position.IsArray() || position.Size() < 2 || !position[0].IsNumber() || !position[1].IsNumber()) {
        fail(where + QStringLiteral(" has a position that is not [x, y]"));
    }
    return QPointF(position[0].GetDouble(), position[1].GetDouble());
}

QList<QPointF> Reader::readGeometry(const JsonValue* geometry, const QString& where, FeatureShape& shape) const
{
    shape = FeatureShape::None;
    if (geometry && geometry->IsNull()) {
        return {};
    }
    if (!geometry || !geometry->IsObject()) {
        fail(where + QStringLiteral(" has no \"geometry\" (null for none)"));
    }
    const JsonValue* type = member(*geometry, "type");
    const JsonValue* coordinates = member(*geometry, "coordinates");
    if (isString(type, "Point")) {
        if (!coordinates) {
            fail(where + QStringLiteral(" has a position that is not [x, y]"));
        }
        shape = FeatureShape::Point;
        return {readPosition(*coordinates, where)};
    }
    if (isString(type, "LineString")) {
        if (!coordinates || !coordinates->IsArray() || coordinates->Size() < 2) {
            fail(where + QStringLiteral(" is a LineString of fewer than two positions"));
        }
        QList<QPointF> points;
        points.reserve(static_cast<qsizetype>(coordinates->Size()));
        for (const JsonValue& position : coordinates->GetArray()) {
            points.append(readPosition(position, where));
        }
        shape = FeatureShape::Line;
        return points;
    }
    fail(
        where + QStringLiteral(" has a geometry of the type %1; only Point and LineString are known").arg(shown(type)));
}

void Reader::readFeature(const JsonValue& feature, qsizetype position, Map& map)
{
    QString where = QStringLiteral("feature %1 of \"features\"").arg(position + 1);
    if (!feature.IsObject() || !isString(member(feature, "type"), "Feature")) {
        fail(where + QStringLiteral(" is not a Feature"));
    }
    const std::optional<std::int32_t> id = integerOf(member(feature, "id"));
    if (!id || *id == 0) {
        fail(where + QStringLiteral(" has no integer \"id\" other than 0"));
    }
    where = QStringLiteral("feature %1").arg(*id);
    if (map.feature(*id)) {
        fail(QStringLiteral("two features have the id %1").arg(*id));
    }
    const JsonValue* properties = member(feature, "properties");
    if (!properties || !properties->IsObject()) {
        fail(where + QStringLiteral(" has no \"properties\""));
    }
    const JsonValue* kindValue = member(*properties, "kind");
    if (!kindValue) {
        fail(where + QStringLiteral(" has no \"kind\""));
    }
    const std::optional<std::int32_t> kind = integerOf(kindValue);
    if (!kind) {
        fail(where + QStringLiteral(" has a \"kind\" that is not an integer"));
    }
    const JsonValue* layerValue = member(*properties, "layer");
    if (!layerValue) {
        fail(where + QStringLiteral(" has no \"layer\""));
    }
    const std::optional<std::int32_t> layerId = integerOf(layerValue);
    MapLayer* layer = layerId ? map.layer(*layerId) : nullptr;
    if (!layer) {
        fail(where
            + QStringLiteral(" names the layer %1, which no layer has")
                  .arg(layerId ? QString::number(*layerId) : shown(layerValue)));
    }
    if (layer->isGroup()) {
        fail(where + QStringLiteral(" names the layer %1, which is a group").arg(*layerId));
    }

    FeatureShape shape = FeatureShape::None;
    const QList<QPointF> points = readGeometry(member(feature, "geometry"), where, shape);
    const bool label = isLabelKind(*kind);
    if (label && shape != FeatureShape::Point) {
        fail(where + QStringLiteral(" is a caption without a Point"));
    }
    Feature* created = layer->addFeature(*id, *kind, shape, points);
    for (const auto& entry : properties->GetObject()) {
        const QString& name = internedName(entry.name);
        if (isReservedProperty(name, label)) {
            continue;
        }
        std::optional<OleVariant> value = variantOf(entry.value);
        if (!value) {
            fail(where
                + QStringLiteral(": the attribute \"%1\" is neither a number, a text, a boolean, an array nor null")
                      .arg(name));
        }
        created->setAttribute(name, std::move(*value));
    }
    if (label) {
        const std::optional<std::int32_t> owner = integerOf(member(*properties, "owner"));
        if (!owner) {
            fail(where + QStringLiteral(" is a caption without an integer \"owner\""));
        }
        const JsonValue* indexValue = member(*properties, "index");
        const std::optional<std::int32_t> index = indexValue ? integerOf(indexValue) : 0;
        if (!index || *index < 0) {
            fail(where + QStringLiteral(" has an \"index\" that is no integer of 0 or more"));
        }
        const JsonValue* text = member(*properties, "text");
        if (text && !text->IsString()) {
            fail(where + QStringLiteral(" has a \"text\" that is not a text"));
        }
        created->setText(text ? textOf(*text) : QString());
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
    void integer(qint64 value);
    void variant(const OleVariant& value);
    void layer(const MapLayer* layer);
    void feature(const Feature* feature);

    QByteArray m_out;
};

void Writer::string(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    m_out += '"';
    // Runs of characters that need no escape go in whole.
    qsizetype start = 0;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8.at(i));
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        m_out.append(utf8.constData() + start, i - start);
        start = i + 1;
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
        default: {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            m_out += escape;
        }
        }
    }
    m_out.append(utf8.constData() + start, utf8.size() - start);
    m_out += '"';
}

void Writer::integer(qint64 value)
{
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value);
    m_out.append(text, result.ptr - text);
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
        integer(value.toInt64());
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
    m_out += "    {\"id\": ";
    integer(layer->id());
    m_out += ", \"name\": ";
    string(layer->name());
    if (layer->isGroup()) {
        m_out += ", \"kind\": \"group\"";
    } else {
        m_out += ", \"theme\": ";
        string(layer->themeName());
        m_out += ", \"kind\": ";
        integer(layer->kind());
    }
    m_out += ", \"visible\": ";
    m_out += layer->isVisible() ? "true" : "false";
    if (layer->parent() && layer->parent()->id() != 0) {
        m_out += ", \"group\": ";
        integer(layer->parent()->id());
    }
    m_out += '}';
}

void Writer::feature(const Feature* feature)
{
    m_out += "    {\"type\": \"Feature\", \"id\": ";
    integer(feature->id());
    m_out += ", \"properties\": {\"layer\": ";
    integer(feature->layer()->id());
    m_out += ", \"kind\": ";
    integer(feature->kind());
    const bool label = feature->isLabel();
    if (label) {
        m_out += ", \"owner\": ";
        integer(feature->owner());
        m_out += ", \"index\": ";
        integer(feature->labelIndex());
        m_out += ", \"text\": ";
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
    // Some 250 bytes a feature: grown once instead of doubling through the map.
    m_out.reserve(qsizetype(map.featureCount()) * 256 + 4096);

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

MapDocument parseMapDocument(QByteArray text, const QString& sourceName)
{
    try {
        return Reader(sourceName).read(std::move(text));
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
    QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw EMapFileError(fileName + QStringLiteral(": cannot be read: ") + file.errorString());
    }
    file.close();
    return parseMapDocument(std::move(text), fileName);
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
