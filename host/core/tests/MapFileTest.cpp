#include "host/core/MapDocument.h"

#include "host/core/NamedValues.h"
#include "platform/core/SystemError.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QTemporaryDir>

#include "HostTestFiles.h"
#include "host/map/tests/ShortestText.h"
#include "tests/main/QtPrinters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const QString fixture = QStringLiteral(TEST_DATA_DIR "/small-network.geojson");

ComPtr<NamedValues> storeOf(const MapDocument& document)
{
    ComPtr<NamedValues> values = makeComObject<NamedValues>();
    for (const auto& [name, value] : document.values) {
        values->setValue(name, value);
    }
    return values;
}

QByteArray textOf(const MapDocument& document)
{
    return mapDocumentText(document.caption, *document.map, storeOf(document).get());
}

// The message of the failure to read text, or "" when it reads; the file reader, streaming the same text from a
// file, must say the same.
QString readFailureOf(const QByteArray& text)
{
    QString fromText;
    try {
        parseMapDocument(text, QStringLiteral("map.geojson"));
    } catch (const EMapFileError& e) {
        fromText = e.message();
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("map.geojson"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
    file.close();
    QString fromFile;
    try {
        readMapFile(path);
    } catch (const EMapFileError& e) {
        fromFile = QString(e.message()).replace(path, QStringLiteral("map.geojson"));
    }
    EXPECT_EQ(fromFile, fromText);
    return fromText;
}

QByteArray collection(const QByteArray& features,
    const QByteArray& layers = R"([{"id": 1, "name": "Сеть", "theme": "Тепловые сети", "kind": 5}])")
{
    return R"({"type": "FeatureCollection", "layers": )" + layers + R"(, "features": [)" + features + "]}";
}

} // namespace

TEST(MapFileTest, ReadsLayersValuesFeaturesAndCaptions)
{
    const MapDocument document = readMapFile(fixture);
    EXPECT_EQ(document.caption, QStringLiteral("Квартал 5"));
    const Map& map = *document.map;

    ASSERT_EQ(map.layers().size(), 3);
    MapLayer* group = map.layer(1);
    MapLayer* network = map.layer(2);
    MapLayer* base = map.layer(3);
    ASSERT_TRUE(group && network && base);
    EXPECT_TRUE(group->isGroup());
    EXPECT_EQ(network->parent(), group);
    EXPECT_EQ(base->parent(), map.root());
    EXPECT_EQ(network->themeName(), QStringLiteral("Тепловые сети"));
    EXPECT_EQ(network->kind(), 5);
    EXPECT_TRUE(network->isShown());
    EXPECT_FALSE(base->isVisible());

    EXPECT_EQ(valueOf(document, QStringLiteral("UseTorrevane")), OleVariant(true));
    EXPECT_EQ(valueOf(document, QStringLiteral("TorrevaneSetupMapModes")), OleVariant(false));

    EXPECT_EQ(map.featureCount(), 7);
    Feature* source = map.feature(10);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->kind(), 152);
    EXPECT_EQ(source->layer(), network);
    EXPECT_EQ(source->shape(), FeatureShape::Point);
    EXPECT_EQ(source->points().first(), QPointF(0, 0));
    // Numbers read as reals: JSON does not tell integers apart.
    EXPECT_EQ(source->attribute(QStringLiteral("P1")), OleVariant(60.0));
    EXPECT_EQ(source->attribute(QStringLiteral("P2")), OleVariant(30.5));
    EXPECT_EQ(source->attribute(QStringLiteral("Name")), OleVariant(QStringLiteral("Котельная")));
    EXPECT_FALSE(source->hasAttribute(QStringLiteral("kind")));
    EXPECT_FALSE(source->hasAttribute(QStringLiteral("layer")));

    Feature* pipe = map.feature(11);
    ASSERT_TRUE(pipe);
    EXPECT_EQ(pipe->shape(), FeatureShape::Line);
    EXPECT_EQ(pipe->points(), (QList<QPointF> {{0, 0}, {50, 0}, {100, 0}}));
    EXPECT_EQ(pipe->attribute(QStringLiteral("L")), OleVariant(100.0));

    // The caption comes before its owner's neighbours in the file and is linked all the same.
    Feature* caption = map.label(11, 0);
    ASSERT_TRUE(caption);
    EXPECT_EQ(caption->id(), 40);
    EXPECT_EQ(caption->kind(), 21);
    EXPECT_EQ(caption->text(), QStringLiteral("?"));
    EXPECT_FALSE(caption->hasAttribute(QStringLiteral("owner")));

    Feature* shapeless = map.feature(20);
    ASSERT_TRUE(shapeless);
    EXPECT_EQ(shapeless->shape(), FeatureShape::None);
    EXPECT_TRUE(shapeless->attribute(QStringLiteral("Note")).isNull());
}

// The extent found while reading is the one the map's rows give: each
// coordinate's least and most, of points, lines and captions alike, positions
// held as doubles or as units, none for no positions.
TEST(MapFileTest, TheExtentFoundWhileReadingIsTheMapsExtent)
{
    const QByteArray layers = R"([{"id": 1, "name": "Сеть", "kind": 5}, {"id": 2, "name": "Подписи", "kind": 5}])";
    const std::vector<QByteArray> texts = {
        collection("", layers),
        collection(
            R"({"type": "Feature", "id": 1, "properties": {"layer": 1, "kind": 153}, "geometry": null})", layers),
        collection(R"({"type": "Feature", "id": 1, "properties": {"layer": 1, "kind": 153},
                       "geometry": {"type": "Point", "coordinates": [5.5, -7]}})",
            layers),
        collection(R"({"type": "Feature", "id": 1, "properties": {"layer": 2, "kind": 21, "owner": 2, "text": "?"},
                       "geometry": {"type": "Point", "coordinates": [-1e6, 3.25]}},
                      {"type": "Feature", "id": 2, "properties": {"layer": 1, "kind": 36},
                       "geometry": {"type": "LineString", "coordinates": [[10, 20], [0.1, 1e-9], [-3.5, 400000.125]]}},
                      {"type": "Feature", "id": 3, "properties": {"layer": 1, "kind": 153},
                       "geometry": {"type": "Point", "coordinates": [123456789.123, -0.001]}},
                      {"type": "Feature", "id": 4, "properties": {"layer": 1, "kind": 153}, "geometry": null})",
            layers),
    };
    for (const QByteArray& text : texts) {
        const MapDocument document = parseMapDocument(text, QStringLiteral("m"));
        ASSERT_TRUE(document.extent.has_value()) << text.toStdString();
        EXPECT_EQ(*document.extent, document.map->extent()) << text.toStdString();
    }
    // Without positions there is no extent; a single point's is empty but placed.
    EXPECT_EQ(*parseMapDocument(texts[1], QStringLiteral("m")).extent, QRectF());
    EXPECT_EQ(*parseMapDocument(texts[2], QStringLiteral("m")).extent, QRectF(5.5, -7, 0, 0));
    EXPECT_EQ(*parseMapDocument(texts[3], QStringLiteral("m")).extent,
        QRectF(QPointF(-1e6, -0.001), QPointF(123456789.123, 400000.125)));
    const MapDocument district = readMapFile(fixture);
    ASSERT_TRUE(district.extent.has_value());
    EXPECT_EQ(*district.extent, district.map->extent());
    EXPECT_FALSE(district.extent->isEmpty());
}

TEST(MapFileTest, WritingWhatWasReadGivesTheSameMap)
{
    const MapDocument first = readMapFile(fixture);
    const QByteArray written = textOf(first);
    const MapDocument second = parseMapDocument(written, QStringLiteral("written"));
    EXPECT_EQ(textOf(second), written);

    EXPECT_EQ(second.caption, first.caption);
    EXPECT_EQ(second.map->featureCount(), first.map->featureCount());
    for (const MapLayer* layer : first.map->layers()) {
        const MapLayer* again = second.map->layer(layer->id());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->name(), layer->name());
        EXPECT_EQ(again->isGroup(), layer->isGroup());
        EXPECT_EQ(again->isVisible(), layer->isVisible());
        EXPECT_EQ(again->parent()->id(), layer->parent()->id());
        ASSERT_EQ(again->features().size(), layer->features().size());
        for (qsizetype i = 0; i < layer->features().size(); ++i) {
            const Feature* a = layer->features().at(i).get();
            const Feature* b = again->features().at(i).get();
            EXPECT_EQ(b->id(), a->id());
            EXPECT_EQ(b->kind(), a->kind());
            EXPECT_EQ(b->points(), a->points());
            EXPECT_EQ(b->owner(), a->owner());
            EXPECT_EQ(b->text(), a->text());
            ASSERT_EQ(b->attributes().size(), a->attributes().size());
            for (const FeatureAttribute& attribute : a->attributes()) {
                EXPECT_EQ(b->attribute(attribute.name), attribute.value) << attribute.name.toStdString();
            }
        }
    }
}

TEST(MapFileTest, CaptionsMadeOnTheMapAreSavedWithTheirOwners)
{
    MapDocument document = readMapFile(fixture);
    Feature* consumer = document.map->feature(13);
    Feature* made = document.map->ensureLabel(consumer, 0);
    made->setText(QStringLiteral("dH=5\rZ=0 м"));

    const MapDocument again = parseMapDocument(textOf(document), QStringLiteral("written"));
    Feature* read = again.map->label(13, 0);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->id(), made->id());
    EXPECT_EQ(read->kind(), 20);
    EXPECT_EQ(read->text(), QStringLiteral("dH=5\rZ=0 м"));
    EXPECT_EQ(read->points(), made->points());
}

TEST(MapFileTest, SessionCookiesAreNotSaved)
{
    const MapDocument document = readMapFile(fixture);
    ASSERT_FALSE(valueOf(document, QStringLiteral("FlowGISAdapterCookie")).isEmpty());
    const MapDocument again = parseMapDocument(textOf(document), QStringLiteral("written"));
    EXPECT_TRUE(valueOf(again, QStringLiteral("FlowGISAdapterCookie")).isEmpty());
    EXPECT_EQ(valueOf(again, QStringLiteral("UseTorrevane")), OleVariant(true));
}

TEST(MapFileTest, NumbersAreWrittenShortestAndReadAsReals)
{
    const ComPtr<Map> map = makeComObject<Map>();
    MapLayer* layer = map->addLayer(MapLayer::Type::Graphic, 1, QStringLiteral("Сеть"));
    Feature* feature = layer->addFeature(1, 153, FeatureShape::Point, {QPointF(0.1, -2)});
    feature->setAttribute(QStringLiteral("A"), OleVariant(100.0));
    feature->setAttribute(QStringLiteral("B"), OleVariant(std::numeric_limits<double>::quiet_NaN()));
    feature->setAttribute(QStringLiteral("C"), OleVariant(std::int32_t(7)));
    feature->setAttribute(QStringLiteral("D"), OleVariant(1e-7));
    const QByteArray text = mapDocumentText(QStringLiteral("m"), *map, nullptr);
    EXPECT_TRUE(text.contains(R"("A": 100, "B": null, "C": 7, "D": 1e-07)")) << text.toStdString();
    EXPECT_TRUE(text.contains(R"("coordinates": [0.1, -2])")) << text.toStdString();

    const MapDocument read = parseMapDocument(text, QStringLiteral("m"));
    const Feature* again = read.map->feature(1);
    EXPECT_EQ(again->attribute(QStringLiteral("A")), OleVariant(100.0));
    EXPECT_EQ(again->attribute(QStringLiteral("C")), OleVariant(7.0));
    EXPECT_EQ(again->attribute(QStringLiteral("D")), OleVariant(1e-7));
}

namespace {

// JSON's quoted form of utf8, one byte at a time.
std::string quotedText(std::string_view utf8)
{
    std::string quoted = "\"";
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (c == '\n') {
            quoted += "\\n";
        } else if (c == '\r') {
            quoted += "\\r";
        } else if (c == '\t') {
            quoted += "\\t";
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(byte));
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

// The written lines of features of one attribute "V" each, a point at (x, y).
std::vector<std::string> featureLines(const QList<OleVariant>& values, const QList<QPointF>& points)
{
    const ComPtr<Map> map = makeComObject<Map>();
    MapLayer* layer = map->addLayer(MapLayer::Type::Graphic, 1, QStringLiteral("Сеть"));
    for (qsizetype i = 0; i < values.size(); ++i) {
        Feature* feature = layer->addFeature(std::int32_t(i + 1), 153, FeatureShape::Point, {points.at(i)});
        feature->setAttribute(QStringLiteral("V"), values.at(i));
    }
    const QByteArray text = mapDocumentText(QStringLiteral("m"), *map, nullptr);
    std::vector<std::string> lines;
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith("    {\"type\": \"Feature\"")) {
            lines.push_back(line.toStdString());
        }
    }
    return lines;
}

std::string pointLine(int id, const std::string& value, const std::string& x, const std::string& y, bool last)
{
    return "    {\"type\": \"Feature\", \"id\": " + std::to_string(id)
        + ", \"properties\": {\"layer\": 1, \"kind\": 153, \"V\": " + value
        + "}, \"geometry\": {\"type\": \"Point\", \"coordinates\": [" + x + ", " + y + "]}}" + (last ? "" : ",");
}

} // namespace

// Whole numbers, short decimals and all others are written as std::to_chars
// writes them: the shortest digits that read back, fixed or scientific,
// whichever is shorter.
TEST(MapFileTest, NumbersAreWrittenAsToCharsWritesThem)
{
    std::vector<double> numbers = {0.0, -0.0, 1, -1, 7, 10, 99999, 100000, -100000, 120000, 1200000, 12000000,
        123000000, 1e15, 1e16, 1e20, 1e22, 9007199254740991.0, 9007199254740992.0, 9007199254740994.0,
        -9007199254740991.0, 123456789012345678.0, 0.001, -0.001, 0.005, 0.0005, 0.0015, 0.645, 105.5, 106.99, -2.25,
        0.1, 0.2, 0.3, 0.7, 1e-7, 999.9995, 999.999, 1000.001, 1099511627775.999, 1099511627776.5, 1099511627776.25,
        1099511627775.5, 4398046511103.999, 1.0 / 3, 2.0 / 3, 5e-324, 1.7976931348623157e308,
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
    std::mt19937_64 random(31);
    for (int i = 0; i < 4000; ++i) {
        // Wholes and thousandths of every magnitude, their neighbours, and any doubles at all.
        const int digits = 1 + int(random() % 17);
        const double whole = double(random() % std::uint64_t(std::pow(10.0, digits)));
        const double sign = random() % 2 ? -1 : 1;
        numbers.push_back(sign * whole);
        numbers.push_back(sign * whole / 1000);
        numbers.push_back(sign * std::round(whole / std::pow(10.0, double(random() % 17))) / 100);
        numbers.push_back(std::nextafter(sign * whole / 1000, 0.0));
        numbers.push_back(std::bit_cast<double>(random()));
    }
    // Positions are those a map holds, within the bound; the second
    // coordinate runs through the numbers backwards.
    auto position = [&](std::size_t i) { return std::abs(numbers[i]) <= MaxMapCoordinate ? numbers[i] : 0.0; };
    QList<OleVariant> values;
    QList<QPointF> points;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        values.append(OleVariant(numbers[i]));
        points.append(QPointF(position(i), position(numbers.size() - 1 - i)));
    }
    const std::vector<std::string> lines = featureLines(values, points);
    ASSERT_EQ(lines.size(), numbers.size());
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        EXPECT_EQ(lines[i],
            pointLine(int(i + 1), shortestText(numbers[i]), shortestText(position(i)),
                shortestText(position(numbers.size() - 1 - i)), i + 1 == numbers.size()))
            << std::bit_cast<std::uint64_t>(numbers[i]);
    }
}

// A number met again is written as it was the first time, however many
// others came between: attributes and positions of any bits, each three times.
TEST(MapFileTest, NumbersWrittenAgainAreWrittenAsToCharsWritesThem)
{
    std::mt19937_64 random(47);
    std::vector<double> numbers;
    while (numbers.size() < 3000) {
        const double number = std::bit_cast<double>(random());
        if (std::abs(number) <= MaxMapCoordinate) {
            numbers.push_back(number);
        }
    }
    std::vector<std::size_t> order;
    for (int round = 0; round < 3; ++round) {
        std::vector<std::size_t> once(numbers.size());
        std::iota(once.begin(), once.end(), std::size_t(0));
        std::shuffle(once.begin(), once.end(), random);
        order.insert(order.end(), once.begin(), once.end());
    }
    QList<OleVariant> values;
    QList<QPointF> points;
    for (std::size_t i = 0; i < order.size(); ++i) {
        values.append(OleVariant(numbers[order[i]]));
        points.append(QPointF(numbers[order[i]], numbers[order[order.size() - 1 - i]]));
    }
    const std::vector<std::string> lines = featureLines(values, points);
    ASSERT_EQ(lines.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(lines[i],
            pointLine(int(i + 1), shortestText(numbers[order[i]]), shortestText(numbers[order[i]]),
                shortestText(numbers[order[order.size() - 1 - i]]), i + 1 == order.size()))
            << std::bit_cast<std::uint64_t>(numbers[order[i]]);
    }
}

// A line's positions are held as whole units of a power of ten when every
// one of them is such a number: each scale the store has, with the forms that
// change at its edges (a whole number written in the scientific form, a
// fraction with zeros inside or at its end, the extremes of the units), is
// written as std::to_chars writes the doubles.
TEST(MapFileTest, PositionsHeldAsUnitsAreWrittenAsToCharsWritesThem)
{
    const QList<QList<QPointF>> lines = {
        // Wholes (units of one).
        {QPointF(0, 7), QPointF(-1, 1200000), QPointF(100000, -120000000), QPointF(2147483647, -2147483647)},
        {QPointF(1000000, 0), QPointF(-3000000, 999999)},
        // Tenths, hundredths, thousandths, each with wholes beside.
        {QPointF(0.5, 1200000), QPointF(-0.5, -3000000), QPointF(12.5, 10), QPointF(-214748364.7, 0.1)},
        {QPointF(0.25, 1.05), QPointF(-0.05, 1200000), QPointF(21474836.47, -0.01), QPointF(100, 2.5)},
        {QPointF(0.001, -0.001), QPointF(0.205, 1.5), QPointF(-1200000, 0.1), QPointF(2147483.647, -2147483.647)},
        {QPointF(0.125, 7), QPointF(1000.001, -999.999), QPointF(0.01, 0.1)},
        // Ten-thousandths and the doubles themselves.
        {QPointF(0.0001, 1.2345), QPointF(-214748.3647, 0.5)},
        {QPointF(0.1 + 0.2, 1), QPointF(1e-7, 2)},
    };
    const ComPtr<Map> map = makeComObject<Map>();
    MapLayer* layer = map->addLayer(MapLayer::Type::Graphic, 1, QStringLiteral("Сеть"));
    std::vector<std::string> expected;
    auto coordinates = [](const QList<QPointF>& points) {
        std::string text;
        for (const QPointF& point : points) {
            text += (text.empty() ? "[" : ", [") + shortestText(point.x()) + ", " + shortestText(point.y()) + "]";
        }
        return text;
    };
    std::int32_t id = 0;
    for (const QList<QPointF>& line : lines) {
        layer->addFeature(++id, 36, FeatureShape::Line, line);
        expected.push_back(R"("coordinates": [)" + coordinates(line) + "]}");
        layer->addFeature(++id, 153, FeatureShape::Point, {line.last()});
        expected.push_back(R"("coordinates": )" + coordinates({line.last()}) + "}");
    }
    // Units of every size at every short scale.
    std::mt19937_64 random(64);
    for (int i = 0; i < 2000; ++i) {
        const double divisor = std::pow(10.0, double(random() % 4));
        QList<QPointF> line;
        for (int k = 0; k < 3; ++k) {
            const auto units = [&] {
                const auto value = static_cast<std::int32_t>(static_cast<std::uint32_t>(random()));
                return random() % 2 ? value : value / static_cast<std::int32_t>(std::pow(10.0, double(random() % 9)));
            };
            line.append(QPointF(units() / divisor, units() / divisor));
        }
        layer->addFeature(++id, 36, FeatureShape::Line, line);
        expected.push_back(R"("coordinates": [)" + coordinates(line) + "]}");
    }
    const QByteArray text = mapDocumentText(QStringLiteral("m"), *map, nullptr);
    std::vector<std::string> written;
    for (const QByteArray& line : text.split('\n')) {
        if (const qsizetype at = line.indexOf(R"("coordinates": )"); at >= 0) {
            written.push_back(
                line.mid(at, line.endsWith(',') ? line.size() - at - 2 : line.size() - at - 1).toStdString());
        }
    }
    ASSERT_EQ(written.size(), expected.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(written[i], expected[i]) << "feature " << i + 1;
    }
}

// Texts are written with JSON's escapes for the quote, the backslash and the
// control characters, wherever they stand in the text; other bytes go as they are.
TEST(MapFileTest, TextsAreWrittenWithTheirEscapes)
{
    struct TextCase
    {
        const char* name;
        std::string text;
        std::string written;
    };
    const std::vector<TextCase> cases = {
        {"Plain", "Узел 1", "\"Узел 1\""},
        {"Empty", "", "\"\""},
        {"Quote", "a\"b", R"("a\"b")"},
        {"Backslash", "a\\b", R"("a\\b")"},
        {"Breaks", "dH=1\r\nZ=2\tм", R"("dH=1\r\nZ=2\tм")"},
        {"Controls", std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
        {"DeleteIsPlain", "\x7f", "\"\x7f\""},
        {"LongPlainRun", "0123456789abcdefghijklmnopqrstuvwxyz\"", R"("0123456789abcdefghijklmnopqrstuvwxyz\"")"},
    };
    QList<OleVariant> values;
    std::vector<std::string> texts;
    for (const TextCase& row : cases) {
        texts.push_back(row.text);
    }
    // Each byte that needs an escape, and some that do not, at each place of
    // texts of every length to 19: read a few bytes at a time, in whole
    // words, and in the rest of a last word.
    for (int c = 0; c < 0x100; ++c) {
        if (c < 0x21 || c == '"' || c == '\\' || c == 0x7f || c == 'a') {
            for (std::size_t length = 1; length <= 19; ++length) {
                for (std::size_t at = 0; at < length; ++at) {
                    std::string text(length, 'a');
                    text[at] = char(c);
                    texts.push_back(text);
                }
            }
        }
    }
    // Two escapes side by side after a character of two bytes, at each place.
    for (std::size_t length = 4; length <= 19; ++length) {
        for (std::size_t at = 0; at + 4 <= length; ++at) {
            std::string text(length, 'a');
            text.replace(at, 4, "я\"\r");
            texts.push_back(text);
        }
    }
    // Escapes about the ends of the blocks a long text is written in.
    for (const std::size_t length : {4095, 4096, 4097, 4101, 8197}) {
        for (const std::size_t at :
            {std::size_t(0), std::size_t(4089), std::size_t(4095), std::size_t(4096), std::size_t(4097), length - 1}) {
            for (const char c : {'"', '\x01'}) {
                if (at < length) {
                    std::string text(length, 'a');
                    text[at] = c;
                    texts.push_back(text);
                }
            }
        }
    }
    QList<QPointF> points;
    for (const std::string& text : texts) {
        values.append(OleVariant(QString::fromUtf8(text.data(), qsizetype(text.size()))));
        points.append(QPointF(0, 0));
    }
    const std::vector<std::string> lines = featureLines(values, points);
    ASSERT_EQ(lines.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string written = i < cases.size() ? cases[i].written : quotedText(texts[i]);
        SCOPED_TRACE(i < cases.size() ? cases[i].name : "byte " + std::to_string(i));
        EXPECT_EQ(lines[i], pointLine(int(i + 1), written, "0", "0", i + 1 == texts.size()));
    }
}

// What is larger than the writer's buffer is written whole: a text of
// megabytes with escapes throughout, a line of many points, and many features.
TEST(MapFileTest, TextsAndLinesLongerThanTheBufferAreWrittenWhole)
{
    std::string text;
    for (int i = 0; text.size() < (std::size_t(3) << 20); ++i) {
        text += "Участок " + std::to_string(i) + (i % 7 == 0 ? "\r\n\"\\\x01" : "; ");
    }
    const ComPtr<Map> map = makeComObject<Map>();
    MapLayer* layer = map->addLayer(MapLayer::Type::Graphic, 1, QStringLiteral("Сеть"));
    const QString qtext = QString::fromUtf8(text.data(), qsizetype(text.size()));
    layer->addFeature(1, 153, FeatureShape::Point, {QPointF(0, 0)})
        ->setAttribute(QStringLiteral("T"), OleVariant(qtext));
    QList<QPointF> line;
    std::string coordinates;
    for (int i = 0; i < 200000; ++i) {
        line.append(QPointF(i * 0.5, -i - 1));
        coordinates += (i == 0 ? "[" : ", [") + shortestText(i * 0.5) + ", " + shortestText(-i - 1.0) + "]";
    }
    layer->addFeature(2, 36, FeatureShape::Line, line);
    for (int id = 3; id < 20000; ++id) {
        layer->addFeature(id, 153, FeatureShape::Point, {QPointF(id, id)});
    }

    const QByteArray written = mapDocumentText(QStringLiteral("m"), *map, nullptr);
    EXPECT_TRUE(written.contains(QByteArray::fromStdString("\"T\": " + quotedText(text) + "}")));
    EXPECT_TRUE(written.contains(
        QByteArray::fromStdString("{\"type\": \"LineString\", \"coordinates\": [" + coordinates + "]}")));
    EXPECT_TRUE(written.endsWith("\"coordinates\": [19999, 19999]}}\n  ]\n}\n"));
    const MapDocument read = parseMapDocument(written, QStringLiteral("m"));
    EXPECT_EQ(read.map->feature(1)->attribute(QStringLiteral("T")), OleVariant(qtext));
    EXPECT_EQ(read.map->feature(2)->points(), line);
    EXPECT_EQ(read.map->featureCount(), 19999);

    // The same text through a file.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("long.geojson"));
    writeMapFile(path, QStringLiteral("m"), *map, nullptr);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll() == written);
}

// Each number reads as the correctly rounded double of its text: the short
// decimals the reader takes directly as well as those it leaves to from_chars.
TEST(MapFileTest, NumbersReadAsTheirCorrectlyRoundedDoubles)
{
    std::vector<std::string> texts = {"0", "-0", "0.0", "-0.0", "105.5", "-3", "0.645", "1e-7", "123456789012345",
        "1234567890123456", "12345678901234567890", "0.1", "0.3", "9007199254740993", "999999999999999.9",
        "0.000000000000001", "1.7976931348623157e308", "2.2250738585072014e-308", "-99995", "9.9995"};
    std::mt19937_64 random(12);
    for (int i = 0; i < 3000; ++i) {
        std::string digits = std::to_string(random() % 100000000000000000ull);
        digits.resize(1 + random() % digits.size());
        const std::size_t point = random() % (digits.size() + 1);
        if (point > 0 && point < digits.size()) {
            digits.insert(point, ".");
        } else if (point == 0) {
            digits = "0." + digits;
        }
        texts.push_back((random() % 3 == 0 ? "-" : "") + digits);
    }
    QByteArray properties = R"("layer": 1, "kind": 153)";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        properties += ", \"N" + QByteArray::number(qsizetype(i)) + "\": " + QByteArray::fromStdString(texts[i]);
    }
    const MapDocument read = parseMapDocument(collection(R"({"type": "Feature", "id": 5, "properties": {)" + properties
                                                  + R"(}, "geometry": {"type": "Point", "coordinates": [0, 0]}})"),
        QStringLiteral("map.geojson"));
    const Feature* feature = read.map->feature(5);
    ASSERT_NE(feature, nullptr);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        double expected = 0;
        std::from_chars(texts[i].data(), texts[i].data() + texts[i].size(), expected);
        if (texts[i] == "-0") {
            expected = 0;
        }
        const double got = feature->attribute(QStringLiteral("N%1").arg(i)).toDouble();
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(expected)) << texts[i];
    }
}

// Texts of random bytes, mostly high ones, in values and in names: each is read when Qt's decoder finds it
// well-formed UTF-8 and refused with the place of its first bad byte otherwise.
TEST(MapFileTest, TextsAreReadExactlyWhenTheyAreUtf8)
{
    std::mt19937 random(7);
    const auto prefix = QByteArray(R"({"type": "Feature", "id": 5, "properties": {"layer": 1, "kind": 153, )");
    const auto suffix = QByteArray(R"(}, "geometry": {"type": "Point", "coordinates": [0, 0]}})");
    int valid = 0;
    for (int i = 0; i < 4000; ++i) {
        QByteArray bytes;
        const int length = int(random() % 12);
        for (int j = 0; j < length; ++j) {
            const unsigned r = random();
            // ASCII letters, continuation bytes, and lead bytes of every length, the forbidden ones too.
            const unsigned char c = r % 4 == 0 ? 'a' + r % 26
                : r % 4 == 1                   ? 0x80 + (r >> 8) % 64
                                               : 0xC0 + (r >> 8) % 64;
            bytes += char(c);
        }
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = decoder.decode(bytes);
        const bool wellFormed = !decoder.hasError();
        valid += wellFormed;
        const bool asName = i % 2 == 1;
        const QByteArray member = asName ? QByteArray("\"" + bytes + "\": 1") : QByteArray("\"T\": \"" + bytes + "\"");
        const QByteArray text = collection(prefix + member + suffix);
        if (i % 8 == 0) {
            // Long enough for the scanner, which reads the feature whole and leaves the check to the reader.
            EXPECT_EQ(readFailureOf(text + QByteArray(256 * 1024, ' ')), readFailureOf(text))
                << bytes.toHex().toStdString();
        }
        try {
            const MapDocument read = parseMapDocument(text, QStringLiteral("map.geojson"));
            ASSERT_TRUE(wellFormed) << bytes.toHex().toStdString();
            const Feature* feature = read.map->feature(5);
            ASSERT_NE(feature, nullptr);
            if (asName) {
                EXPECT_EQ(feature->attribute(decoded).toDouble(), 1) << bytes.toHex().toStdString();
            } else {
                EXPECT_EQ(feature->attribute(QStringLiteral("T")).toString(), decoded) << bytes.toHex().toStdString();
            }
        } catch (const EMapFileError& error) {
            ASSERT_FALSE(wellFormed) << bytes.toHex().toStdString() << error.message().toStdString();
            EXPECT_TRUE(error.message().contains(QStringLiteral("строка не в кодировке UTF-8 (строка 1, столбец")))
                << error.message().toStdString();
        }
    }
    // Both kinds came up often.
    EXPECT_GT(valid, 400);
    EXPECT_LT(valid, 3600);
}

TEST(MapFileTest, TextsOfEveryLengthOfCharacterAreReadWhole)
{
    const QString text = QStringLiteral("ascii run of bytes, Узел №5, € and \U0001F525 after eight more");
    const ComPtr<Map> map = makeComObject<Map>();
    MapLayer* layer = map->addLayer(MapLayer::Type::Graphic, 1, QStringLiteral("Сеть"));
    Feature* feature = layer->addFeature(1, 153, FeatureShape::Point, {QPointF(0, 0)});
    feature->setAttribute(text, OleVariant(text));
    const MapDocument read = parseMapDocument(mapDocumentText(QStringLiteral("m"), *map, nullptr), QStringLiteral("m"));
    EXPECT_EQ(read.map->feature(1)->attribute(text), OleVariant(text));
}

TEST(MapFileTest, FaultsNameTheFileAndWhatIsWrong)
{
    const QByteArray point = R"("geometry": {"type": "Point", "coordinates": [0, 0]})";
    // Where collection() puts the first feature.
    const QString at = QStringLiteral(" (строка 1, столбец 119)");
    const struct
    {
        QByteArray text;
        QString message;
    } cases[] = {
        {"{\"type\": \"FeatureCollection\",\n  \"features\": [}",
            QStringLiteral("map.geojson: текст не JSON: недопустимое значение (строка 2, столбец 16)")},
        {R"({"type": "Feature"})",
            QStringLiteral("map.geojson: это не коллекция объектов GeoJSON (нет \"type\": \"FeatureCollection\")")},
        {"[1, 2]",
            QStringLiteral("map.geojson: это не коллекция объектов GeoJSON (нет \"type\": \"FeatureCollection\")")},
        {R"({"type": "FeatureCollection"})", QStringLiteral("map.geojson: «features» — не массив")},
        {collection(R"({"type": "Feature", "id": 5, "properties": {"layer": 1}, )" + point + "}"),
            QStringLiteral("map.geojson: объект 5: нет «kind»") + at},
        {collection(R"({"type": "Feature", "id": 5, "properties": {"layer": 9, "kind": 153}, )" + point + "}"),
            QStringLiteral("map.geojson: объект 5: слоя 9 нет на карте") + at},
        {collection(R"({"type": "Feature", "id": 5, "properties": {"kind": 153}, )" + point + "}"),
            QStringLiteral("map.geojson: объект 5: нет «layer»") + at},
        {collection(R"({"type": "Feature", "id": "a", "properties": {"layer": 1, "kind": 153}, )" + point + "}"),
            QStringLiteral("map.geojson: объект 1 в «features»: нет целого «id», отличного от 0") + at},
        {collection(R"({"type": "Feature", "id": 5, "properties": {"layer": 1, "kind": 153}, )" + point + "},"
             + R"({"type": "Feature", "id": 5, "properties": {"layer": 1, "kind": 153}, )" + point + "}"),
            QStringLiteral("map.geojson: два объекта имеют id 5 (строка 1, столбец 243)")},
        {collection(R"({"type": "Feature", "id": 5, "properties": {"layer": 1, "kind": 36},
                       "geometry": {"type": "LineString", "coordinates": [[0, 0]]}})"),
            QStringLiteral("map.geojson: объект 5: LineString из менее чем двух позиций") + at},
        {collection(R"({"type": "Feature", "id": 5, "properties": {"layer": 1, "kind": 36},
                       "geometry": {"type": "Polygon", "coordinates": []}})"),
            QStringLiteral("map.geojson: объект 5: геометрия типа \"Polygon\"; известны только Point и LineString")
                + at},
        {collection(
             R"({"type": "Feature", "id": 5, "properties": {"layer": 1, "kind": 20, "owner": 8}, )" + point + "}"),
            QStringLiteral("map.geojson: подпись 5: объекта-владельца 8 нет")},
        {collection(R"({"type": "Feature", "id": 5, "properties": {"layer": 1, "kind": 20}, )" + point + "}"),
            QStringLiteral("map.geojson: объект 5: подпись без целого «owner»") + at},
        {collection(
             R"({"type": "Feature", "id": 5, "properties": {"layer": 1, "kind": 153, "X": {"a": 1}}, )" + point + "}"),
            QStringLiteral("map.geojson: объект 5: атрибут «X» — не число, не текст, не логическое значение, не "
                           "массив и не null")
                + at},
        {collection(R"({"type": "Feature", "id": 5, "properties": {"layer": 1, "kind": 153}, )" + point + "}",
             R"([{"id": 1, "kind": "group"}])"),
            QStringLiteral("map.geojson: объект 5: слой 1 — группа (строка 1, столбец 83)")},
        {collection("", R"([{"id": 2, "group": 1}, {"id": 1, "kind": "group"}])"),
            QStringLiteral(
                "map.geojson: слой 2: группы 1 нет среди слоёв-групп, перечисленных раньше (строка 1, столбец 41)")},
        {collection("", R"([{"id": 1}, {"id": 1}])"),
            QStringLiteral("map.geojson: два слоя имеют id 1 (строка 1, столбец 52)")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readFailureOf(c.text), c.message) << c.text.toStdString();
    }
}

// Damaged and hostile texts end in a message, never in a crash, a hang or
// memory without bound.
TEST(MapFileTest, HostileTextsAreRefusedWithAMessage)
{
    const QByteArray point = R"("geometry": {"type": "Point", "coordinates": [0, 0]})";
    auto withAttribute = [&](const QByteArray& value) {
        return collection(R"({"type": "Feature", "id": 5, "properties": {"layer": 1, "kind": 153, "X": )" + value
            + "}, " + point + "}");
    };
    const struct
    {
        const char* name;
        QByteArray text;
        QString message;
    } cases[] = {
        {"only a denormal number", "1.111111111111111e-340",
            QStringLiteral("map.geojson: это не коллекция объектов GeoJSON (нет \"type\": \"FeatureCollection\")")},
        {"a number too large", withAttribute("1e400"),
            QStringLiteral("map.geojson: текст не JSON: число слишком велико (строка 1, столбец 194)")},
        {"brackets without end", QByteArray(132000, '['),
            QStringLiteral("map.geojson: это не коллекция объектов GeoJSON (нет \"type\": \"FeatureCollection\")")},
        {"a member nested deep that the host does not keep",
            R"({"type": "FeatureCollection", "bbox": )" + QByteArray(100000, '[') + QByteArray(100000, ']')
                + R"(, "features": []})",
            QString()},
        {"an attribute nested deep", withAttribute(QByteArray(53000, '[') + QByteArray(53000, ']')),
            QStringLiteral("map.geojson: значение «X» вложено глубже 64 уровней (строка 1, столбец 119)")},
        {"a coordinate beyond the map", collection(R"({"type": "Feature", "id": 5, "properties": {"layer": 1,
             "kind": 153}, "geometry": {"type": "Point", "coordinates": [1e16, 0]}})"),
            QStringLiteral(
                "map.geojson: объект 5: координата 10000000000000000 вне допустимого диапазона (±1e15) (строка 1, "
                "столбец 119)")},
        {"bytes that are no UTF-8", withAttribute("\"\xFF\xFE\""),
            QStringLiteral("map.geojson: текст не JSON: строка не в кодировке UTF-8 (строка 1, столбец 195)")},
        {"an overlong form", withAttribute("\"\xC0\x80\""),
            QStringLiteral("map.geojson: текст не JSON: строка не в кодировке UTF-8 (строка 1, столбец 195)")},
        {"a surrogate after ASCII", withAttribute("\"abcdefghij\xED\xA0\x80\""),
            QStringLiteral("map.geojson: текст не JSON: строка не в кодировке UTF-8 (строка 1, столбец 205)")},
        {"a code past U+10FFFF", withAttribute("\"\xF4\x90\x80\x80\""),
            QStringLiteral("map.geojson: текст не JSON: строка не в кодировке UTF-8 (строка 1, столбец 195)")},
        {"a character cut off", withAttribute("\"\xE2\x82\""),
            QStringLiteral("map.geojson: текст не JSON: строка не в кодировке UTF-8 (строка 1, столбец 195)")},
        {"a name that is no UTF-8", collection("{\"type\": \"Feature\", \"id\": 5, \"properties\": {\"\xFF\": 1}}"),
            QStringLiteral("map.geojson: текст не JSON: строка не в кодировке UTF-8 (строка 1, столбец 165)")},
        {"a text cut off", collection(R"({"type": "Feature", "id": 5, "properties": {"layer)"),
            QStringLiteral("map.geojson: текст не JSON: строка не закрыта кавычкой (строка 1, столбец 172)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readFailureOf(c.text), c.message);
    }
    // Small numbers read as the nearest real, denormals included; "-0" reads as 0.
    const MapDocument tiny = parseMapDocument(withAttribute("4.9e-324"), QStringLiteral("tiny"));
    EXPECT_EQ(tiny.map->feature(5)->attribute(QStringLiteral("X")).toDouble(), 4.9e-324);
    const MapDocument zero = parseMapDocument(withAttribute("-0"), QStringLiteral("zero"));
    EXPECT_FALSE(std::signbit(zero.map->feature(5)->attribute(QStringLiteral("X")).toDouble()));
    const MapDocument under = parseMapDocument(withAttribute("1e-400"), QStringLiteral("under"));
    EXPECT_EQ(under.map->feature(5)->attribute(QStringLiteral("X")).toDouble(), 0.0);
}

// A text is read by a fast parser that nests on the call stack, and read again
// by one that does not when it nests deeper or is no JSON: the fault and its
// place are those of the second whichever way the text went.
TEST(MapFileTest, FaultsKeepTheirNameAndPlaceAfterDeepNesting)
{
    const QByteArray point = R"("geometry": {"type": "Point", "coordinates": [0, 0]})";
    const QByteArray deep = QByteArray(300, '[') + QByteArray(300, ']');
    const QByteArray deepFeature = R"({"type": "Feature", "id": 4, "properties": {"layer": 1, "kind": 153}, )" + point
        + R"(, "extra": )" + deep + "}";
    const struct
    {
        const char* name;
        QByteArray text;
        QString message;
    } cases[] = {
        {"a closing bracket first", "]",
            QStringLiteral("map.geojson: текст не JSON: текст пуст (строка 1, столбец 1)")},
        {"a colon first", " :", QStringLiteral("map.geojson: текст не JSON: текст пуст (строка 1, столбец 2)")},
        {"a comma first", "\n,", QStringLiteral("map.geojson: текст не JSON: текст пуст (строка 2, столбец 1)")},
        {"no JSON after deep nesting", R"({"type": "FeatureCollection", "bbox": )" + deep + R"(, "features": [})",
            QStringLiteral("map.geojson: текст не JSON: недопустимое значение (строка 1, столбец 654)")},
        {"a feature after deep nesting",
            R"({"type": "FeatureCollection", "bbox": )" + deep + R"(, "features": [{"type": "Feature", "id": 5, )"
                + R"("properties": {"layer": 1}, )" + point + "}]}",
            QStringLiteral("map.geojson: объект 5: нет «kind» (строка 1, столбец 653)")},
        {"a feature after a feature nested deep",
            collection(
                deepFeature + ",\n " + R"({"type": "Feature", "id": 5, "properties": {"layer": 1}, )" + point + "}"),
            QStringLiteral("map.geojson: объект 5: нет «kind» (строка 2, столбец 1)")},
        {"no JSON after a feature nested deep", collection(deepFeature + ", ]"),
            QStringLiteral("map.geojson: текст не JSON: недопустимое значение (строка 1, столбец 856)")},
        {"a feature nested deep", collection(deepFeature), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readFailureOf(c.text), c.message);
    }
    const MapDocument document = parseMapDocument(collection(deepFeature), QStringLiteral("deep"));
    EXPECT_EQ(document.map->store().size(), 1);
    EXPECT_EQ(document.map->feature(4)->kind(), 153);
}

// A long text is parsed on a thread of its own ahead of the reader: a fault
// far into it, of whatever kind, is told as a fault at its start is, and a
// whole text reads to the map it was written from.
TEST(MapFileTest, ALongTextReadsWholeAndItsLastFaultsKeepTheirNameAndPlace)
{
    // Some ten megabytes of features, a line each, more than the parser may run ahead.
    const int count = 60000;
    QByteArray text = R"({"type": "FeatureCollection", "layers": [{"id": 1, "name": "Сеть", "theme": "Тепловые сети", )"
                      R"("kind": 5}], "features": [)"
                      "\n";
    for (int id = 1; id <= count; ++id) {
        text += QStringLiteral(R"({"type": "Feature", "id": %1, "properties": {"layer": 1, "kind": 36, )"
                               R"("Name": "Участок номер %1 между узлами", "D": %2, "L": 12.5, "ok": true, )"
                               R"("note": null}, "geometry": {"type": "LineString", "coordinates": )"
                               R"([[%1, 0.5], [%1.25, -7], [%3, 1e-3]]}},)"
                               "\n")
                    .arg(id)
                    .arg(100 + id % 7)
                    .arg(id + 1)
                    .toUtf8();
    }
    const QByteArray point = R"("geometry": {"type": "Point", "coordinates": [0, 0]})";
    const QByteArray deep = QByteArray(300, '[') + QByteArray(300, ']');
    // The last line's; a feature's place is the character before its "{".
    const int line = count + 2;
    const struct
    {
        const char* name;
        QByteArray last;
        QString message;
    } cases[] = {
        {"a whole text",
            R"({"type": "Feature", "id": 70000, "properties": {"layer": 1, "kind": 153}, )" + point + "}]}", QString()},
        {"a feature without a kind", R"({"type": "Feature", "id": 70000, "properties": {"layer": 1}, )" + point + "}]}",
            QStringLiteral("map.geojson: объект 70000: нет «kind» (строка %1, столбец 263)").arg(line - 1)},
        {"no JSON", R"({"type": "Feature", "id": 70000, , "properties": {}}]})",
            QStringLiteral("map.geojson: текст не JSON: нет имени члена объекта (строка %1, столбец 34)").arg(line)},
        {"bytes that are no UTF-8",
            R"({"type": "Feature", "id": 70000, "properties": {"layer": 1, "kind": 153, "Name": ")"
            "\xFF\xFE"
            R"("}, )"
                + point + "}]}",
            QStringLiteral("map.geojson: текст не JSON: строка не в кодировке UTF-8 (строка %1, столбец 83)")
                .arg(line)},
        {"a feature nested deep, then one without a kind",
            R"({"type": "Feature", "id": 70000, "properties": {"layer": 1, "kind": 153}, "extra": )" + deep + ", "
                + point + "},\n" + R"({"type": "Feature", "id": 70001, "properties": {"layer": 1}, )" + point + "}]}",
            QStringLiteral("map.geojson: объект 70001: нет «kind» (строка %1, столбец 740)").arg(line)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readFailureOf(text + c.last), c.message);
    }
    // Half way, with megabytes after it that the parser may have read already.
    QByteArray halfWay = text;
    const qsizetype middle = halfWay.indexOf(R"({"type": "Feature", "id": 30000,)");
    halfWay.insert(middle, R"({"type": "Feature", "id": 80000, "properties": {"layer": 1}, )" + point + "},\n");
    EXPECT_EQ(readFailureOf(halfWay + cases[0].last),
        QStringLiteral("map.geojson: объект 80000: нет «kind» (строка 30000, столбец 263)"));

    const MapDocument document = parseMapDocument(text + cases[0].last, QStringLiteral("long"));
    ASSERT_EQ(document.map->store().size(), count + 1);
    const Feature* last = document.map->feature(count);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->attribute(QStringLiteral("Name")),
        OleVariant(QStringLiteral("Участок номер %1 между узлами").arg(count)));
    EXPECT_EQ(last->attribute(QStringLiteral("D")), OleVariant(double(100 + count % 7)));
    EXPECT_EQ(last->points(), (QList<QPointF> {{count, 0.5}, {count + 0.25, -7}, {count + 1, 1e-3}}));
    // Read again from its own writing, the map writes the same text.
    const QByteArray written = textOf(document);
    EXPECT_EQ(textOf(parseMapDocument(written, QStringLiteral("again"))), written);
}

// A long text is scanned ahead of the reader by a scanner of its own, a
// short one parsed by rapidjson alone: the two give the same map and the
// same fault, a token cut by the end of the scanner's window included.
TEST(MapFileTest, ALongTextReadsAsTheSameShortTextDoes)
{
    const QByteArray point = R"("geometry": {"type": "Point", "coordinates": [0, 0]})";
    auto withAttribute = [&](const QByteArray& value) {
        return collection(R"({"type": "Feature", "id": 5, "properties": {"layer": 1, "kind": 153, "X": )" + value
            + "}, " + point + "}");
    };
    const struct
    {
        const char* name;
        QByteArray text;
    } cases[] = {
        {"escapes", withAttribute(R"("a\"b\\c\/d\be\ff\ng\rh\ti")")},
        {"escaped characters of one, two and three bytes", withAttribute(R"("\u0041\u00e9\u20AC\u0000z")")},
        {"an escaped name",
            collection(R"({"type": "Feature", "id": 5, "properties": {"layer": 1, "kind": 153, )"
                       R"("Na\u006De": "\u0423\u0437\u0435\u043b"}, )"
                + point + "}")},
        {"a surrogate pair", withAttribute(R"("\ud83d\ude00")")},
        {"a lone low surrogate", withAttribute(R"("\udc00")")},
        {"a lone high surrogate", withAttribute(R"("\ud83dx")")},
        {"zero", withAttribute("0")},
        {"minus zero", withAttribute("-0")},
        {"a decimal with an exponent", withAttribute("-2.25e-3")},
        {"a capital exponent with a sign", withAttribute("1E+2")},
        {"thirty digits", withAttribute("123456789012345678901234567890")},
        {"a large exponent", withAttribute("1e300")},
        {"the largest double", withAttribute("1.7976931348623157e308")},
        {"a denormal", withAttribute("4.9e-324")},
        {"below the denormals", withAttribute("1e-400")},
        {"true, false and null", withAttribute("[true, false, null, [], {}, [[1], {\"a\": [2]}]]")},
        {"a number too large", withAttribute("1e400")},
        {"past the largest double", withAttribute("1.8e308")},
        {"a leading zero", withAttribute("01")},
        {"a point without a fraction", withAttribute("1.")},
        {"an exponent without digits", withAttribute("1e")},
        {"a minus alone", withAttribute("-")},
        {"a plus", withAttribute("+1")},
        {"a point first", withAttribute(".5")},
        {"a literal cut short", withAttribute("nul")},
        {"a misspelt literal", withAttribute("treu")},
        {"a comma after the last item", withAttribute("[1, 2,]")},
        {"a comma after the last member", withAttribute(R"({"a": 1,})")},
        {"no colon", withAttribute(R"({"a" 1})")},
        {"no comma", withAttribute("[1 2]")},
        {"a control character in a string", withAttribute("\"a\tb\"")},
        {"an unknown escape", withAttribute(R"("a\xb")")},
        {"an escape of bad hexadecimal digits", withAttribute(R"("\u12G4")")},
        {"a NUL between members", withAttribute(QByteArray("1, \0\"Y\": 2", 10))},
        {"a NUL in a string", withAttribute(QByteArray("\"a\0b\"", 5))},
        {"a comment", withAttribute("1 /* one */")},
        {"bytes that are no UTF-8", withAttribute("\"\xFF\xFE\"")},
        {"an overlong form after letters of two bytes", withAttribute("\"Узел \xC0\xAF\"")},
        {"a cut character after an escape",
            withAttribute(R"("\u0041)"
                          "\xE2\x82\"")},
        {"a surrogate in three bytes", withAttribute("\"a\xED\xA0\x80\"")},
        {"a second text no UTF-8 after a good one",
            collection(R"({"type": "Feature", "id": 5, "properties": {"layer": 1, "kind": 153, "A": "Узел", "B": ")"
                       "\xF5\x80\x80\x80"
                       R"("}, )"
                + point + "}")},
        {"nesting past the parser's depth", withAttribute(QByteArray(300, '[') + QByteArray(300, ']'))},
        {"a second value after the collection", collection("") + " {}"},
        // A feature of the usual shape is read whole; every other shape by its members.
        {"members in another order",
            collection(R"({"geometry": {"coordinates": [[1, 2], [3.5, -4]], "type": "LineString"}, )"
                       R"("properties": {"kind": 36, "D": 100, "layer": 1}, "id": 7, "type": "Feature"})")},
        {"the geometry before the properties",
            collection(R"({"type": "Feature", "id": 7, "geometry": {"type": "LineString", "coordinates": [[1, 2], )"
                       R"([3, 4]]}, "properties": {"layer": 1, "kind": 36, "Name": "Уч."}})")},
        {"escapes after pieces of fifteen, sixteen and seventeen bytes", withAttribute(R"("0123456789abcde
0123456789abcdef	0123456789abcdefgж")")},
        {"blanks of every kind between tokens",
            collection("\n{ \"type\"\t:\r\n\"Feature\" ,\"id\":7,\"properties\":{ \"layer\" :1 , \"kind\":153 } ,"
                       "\"geometry\":{\"type\":\"Point\",\"coordinates\":[ 1 , 2 ]}\n}\n")},
        {"a space and another blank after colons and commas",
            collection("{\"type\": \t\"Feature\", \n\"id\": \r\n7, \"properties\": {\"layer\":  1, \t\"kind\": \n36}, "
                       "\"geometry\": {\"type\": \"LineString\", \"coordinates\": [[1, \t2], \n[3,  4], [5, 6]]}}")},
        {"a space before a comma and a colon",
            collection(R"({"type" : "Feature" , "id": 7 , "properties": {"layer" : 1 , "kind": 36} , )"
                       R"("geometry": {"type": "LineString", "coordinates": [[1 , 2] , [3, 4 ]]}})")},
        {"a zero with a fraction after a minus", withAttribute("-0.0")},
        {"a zero before a point", withAttribute("0.25")},
        {"a zero before a point without a fraction", withAttribute("0.")},
        {"a minus before a leading zero", withAttribute("-01")},
        {"a leading zero in a position",
            collection(R"({"type": "Feature", "id": 7, "properties": {"layer": 1, "kind": 153}, )"
                       R"("geometry": {"type": "Point", "coordinates": [01, 2]}})")},
        {"an exponent in a position",
            collection(R"({"type": "Feature", "id": 7, "properties": {"layer": 1, "kind": 153}, )"
                       R"("geometry": {"type": "Point", "coordinates": [1.5E1, 2e0]}})")},
        {"heights",
            collection(R"({"type": "Feature", "id": 7, "properties": {"layer": 1, "kind": 153}, )"
                       R"("geometry": {"type": "Point", "coordinates": [1, 2, 3]}}, )"
                       R"({"type": "Feature", "id": 8, "properties": {"layer": 1, "kind": 36}, )"
                       R"("geometry": {"type": "LineString", "coordinates": [[1, 2, 3], [4, 5, 6]]}})")},
        {"a position of four numbers",
            collection(R"({"type": "Feature", "id": 7, "properties": {"layer": 1, "kind": 153}, )"
                       R"("geometry": {"type": "Point", "coordinates": [1, 2, 3, 4]}})")},
        {"a position of one number",
            collection(R"({"type": "Feature", "id": 7, "properties": {"layer": 1, "kind": 36}, )"
                       R"("geometry": {"type": "LineString", "coordinates": [[1, 2], [3]]}})")},
        {"a line of one position",
            collection(R"({"type": "Feature", "id": 7, "properties": {"layer": 1, "kind": 36}, )"
                       R"("geometry": {"type": "LineString", "coordinates": [[1, 2]]}})")},
        {"a point of positions",
            collection(R"({"type": "Feature", "id": 7, "properties": {"layer": 1, "kind": 153}, )"
                       R"("geometry": {"type": "Point", "coordinates": [[1, 2], [3, 4]]}})")},
        {"a line of numbers",
            collection(R"({"type": "Feature", "id": 7, "properties": {"layer": 1, "kind": 36}, )"
                       R"("geometry": {"type": "LineString", "coordinates": [1, 2]}})")},
        {"no coordinates",
            collection(R"({"type": "Feature", "id": 7, "properties": {"layer": 1, "kind": 153}, )"
                       R"("geometry": {"type": "Point"}})")},
        {"empty coordinates",
            collection(R"({"type": "Feature", "id": 7, "properties": {"layer": 1, "kind": 153}, )"
                       R"("geometry": {"type": "Point", "coordinates": []}})")},
        {"a polygon",
            collection(R"({"type": "Feature", "id": 7, "properties": {"layer": 1, "kind": 153}, )"
                       R"("geometry": {"type": "Polygon", "coordinates": [[[1, 2], [3, 4], [1, 2]]]}})")},
        {"a geometry with a box",
            collection(R"({"type": "Feature", "id": 7, "properties": {"layer": 1, "kind": 153}, )"
                       R"("geometry": {"type": "Point", "bbox": [1, 2, 1, 2], "coordinates": [1, 2]}})")},
        {"a feature with a box",
            collection(R"({"type": "Feature", "id": 7, "bbox": [1, 2, 1, 2], )"
                       R"("properties": {"layer": 1, "kind": 153}, )"
                + point + "}")},
        {"a coordinate out of range",
            collection(R"({"type": "Feature", "id": 7, "properties": {"layer": 1, "kind": 153}, )"
                       R"("geometry": {"type": "Point", "coordinates": [1e16, 2]}})")},
        {"no geometry",
            collection(R"({"type": "Feature", "id": 7, "properties": {"layer": 1, "kind": 153}, )"
                       R"("geometry": null}, {"type": "Feature", "id": 8, )"
                       R"("properties": {"layer": 1, "kind": 153}})")},
        {"a geometry that is a number",
            collection(R"({"type": "Feature", "id": 7, "properties": {"layer": 1, "kind": 153}, "geometry": 5})")},
        {"a second id",
            collection(
                R"({"type": "Feature", "id": 7, "id": 8, "properties": {"layer": 1, "kind": 153}, )" + point + "}")},
        {"a second type",
            collection(R"({"type": "Feature", "type": "Point", "id": 7, )"
                       R"("properties": {"layer": 1, "kind": 153}, )"
                + point + "}")},
        {"a second properties",
            collection(R"({"type": "Feature", "id": 7, "properties": {"layer": 1, "kind": 153}, )"
                       R"("properties": {"X": 1}, )"
                + point + "}")},
        {"a second geometry",
            collection(R"({"type": "Feature", "id": 7, "properties": {"layer": 1, "kind": 153}, )" + point + ", "
                + point + "}")},
        {"names given twice",
            collection(R"({"type": "Feature", "id": 7, "properties": {"layer": 1, "kind": 153, )"
                       R"("X": 1, "Y": "a", "X": "b", "layer": 2, "kind": 36, "text": "c", )"
                       R"("text": 5, "owner": 1, "owner": 2}, )"
                + point + "}")},
        {"a caption and its owner",
            collection(R"({"type": "Feature", "id": 8, "properties": {"layer": 1, "kind": 21, "owner": 7, "index": 1, )"
                       R"("text": "G=1,5 т/ч\rdH=0\u002c01 м", "X": true}, )"
                + point
                + R"(}, {"type": "Feature", "id": 7, "properties": {"layer": 1, "kind": 36, "Name": "Уч.", )"
                  R"("text": "своё"}, "geometry": {"type": "LineString", "coordinates": [[0, 0], [1, 1]]}})")},
        {"a caption without an owner",
            collection(
                R"({"type": "Feature", "id": 8, "properties": {"layer": 1, "kind": 21, "text": "a"}, )" + point + "}")},
        {"a caption's text that is a number",
            collection(R"({"type": "Feature", "id": 8, "properties": {"layer": 1, "kind": 21, "owner": 7, "text": 1}, )"
                + point + R"(}, {"type": "Feature", "id": 7, "properties": {"layer": 1, "kind": 153}, )" + point
                + "}")},
        {"an id that is no integer",
            collection(R"({"type": "Feature", "id": 7.5, "properties": {"layer": 1, "kind": 153}, )" + point + "}")},
        {"an id that is a text",
            collection(R"({"type": "Feature", "id": "7", "properties": {"layer": 1, "kind": 153}, )" + point + "}")},
        {"an id given twice in the map",
            collection(R"({"type": "Feature", "id": 7, "properties": {"layer": 1, "kind": 153}, )" + point
                + R"(}, {"type": "Feature", "id": 7, "properties": {"layer": 1, "kind": 153}, )" + point + "}")},
        {"a type in lower case",
            collection(R"({"type": "feature", "id": 7, "properties": {"layer": 1, "kind": 153}, )" + point + "}")},
        {"a type with an escape",
            collection(R"({"type": "Fe\u0061ture", "id": 7, "properties": {"layer": 1, "kind": 153}, )" + point + "}")},
        {"a kind that is a text",
            collection(R"({"type": "Feature", "id": 7, "properties": {"layer": 1, "kind": "153"}, )" + point + "}")},
        {"no layer", collection(R"({"type": "Feature", "id": 7, "properties": {"kind": 153}, )" + point + "}")},
        {"a layer the map lacks",
            collection(R"({"type": "Feature", "id": 7, "properties": {"layer": 9, "kind": 153}, )" + point + "}")},
        {"empty properties", collection(R"({"type": "Feature", "id": 7, "properties": {}, )" + point + "}")},
        {"properties that are null", collection(R"({"type": "Feature", "id": 7, "properties": null, )" + point + "}")},
        {"an empty feature", collection("{}")},
        {"a feature without a type",
            collection(R"({"id": 7, "properties": {"layer": 1, "kind": 153}, )" + point + "}")},
        {"a feature cut short",
            collection(R"({"type": "Feature", "id": 7, "properties": {"layer": 1, "kind": 153}, )")},
        {"an attribute that is an object", withAttribute(R"({"a": 1})")},
        {"names and texts beyond ASCII",
            collection(R"({"type": "Feature", "id": 7, "properties": {"layer": 1, )"
                       R"("kind": 153, "Имя": "Узел \"7\" — €", "": "", "Пусто": ""}, )"
                + point + "}")},
        {"a name that is no UTF-8",
            collection(R"({"type": "Feature", "id": 7, "properties": {"layer": 1, "kind": 153, ")"
                       "\xC0\xAF"
                       R"(": 1}, )"
                + point + "}")},
        {"a text longer than a feature read whole", withAttribute("\"" + QByteArray(100000, 'x') + "\"")},
        // Names of one byte, each new, take more room than their text.
        {"a hundred one-letter names",
            collection(R"({"type": "Feature", "id": 7, "properties": {"layer": 1, "kind": 153, "": 0, )" +
                [] {
                    QByteArray names;
                    for (char c = '#'; c <= '~'; ++c) {
                        if (c != '\\') {
                            names += QByteArray("\"") + c + "\":0,";
                        }
                    }
                    return names;
                }()
                + R"("end": 1}, )" + point + "}")},
    };
    // Past the size below which rapidjson reads alone; trailing blanks move no fault.
    const QByteArray blanks(300000, ' ');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString shortFailure = readFailureOf(c.text);
        EXPECT_EQ(readFailureOf(c.text + blanks), shortFailure);
        if (shortFailure.isEmpty()) {
            EXPECT_EQ(textOf(parseMapDocument(c.text + blanks, QStringLiteral("long"))),
                textOf(parseMapDocument(c.text, QStringLiteral("short"))));
        }
    }

    // Numbers of every form and length, as values and as coordinates: the
    // short decimals are read as they are scanned, the rest after scanning.
    {
        std::mt19937_64 random(39);
        // Coordinates stay within 1e15.
        const auto numberText = [&random](bool coordinate = false) {
            std::string text = random() % 4 == 0 ? "-" : "";
            const int whole = int(random() % (coordinate ? 15 : 18));
            text += whole == 0 ? "0" : std::to_string(1 + random() % 9);
            for (int i = 1; i < whole; ++i) {
                text += char('0' + random() % 10);
            }
            if (random() % 2 == 0) {
                text += '.';
                for (int i = 0, n = 1 + int(random() % 12); i < n; ++i) {
                    text += char('0' + random() % 10);
                }
            }
            if (random() % 8 == 0) {
                text += random() % 2 && !coordinate ? "e" : "E-";
                text += std::to_string(random() % 30);
            }
            return QByteArray::fromStdString(text);
        };
        QByteArray features;
        for (int id = 1; id <= 1000; ++id) {
            features += (id > 1 ? ", " : "") + QByteArray(R"({"type": "Feature", "id": )") + QByteArray::number(id)
                + R"(, "properties": {"layer": 1, "kind": 36, "X": )" + numberText() + R"(, "Y": )" + numberText()
                + R"(}, "geometry": {"type": "LineString", "coordinates": [[)" + numberText(true) + ", "
                + numberText(true) + "], [" + numberText(true) + ", " + numberText(true) + "]]}}";
        }
        const QByteArray text = collection(features);
        ASSERT_LT(text.size(), 256 * 1024);
        EXPECT_EQ(textOf(parseMapDocument(text + blanks, QStringLiteral("long"))),
            textOf(parseMapDocument(text, QStringLiteral("short"))));
    }

    // Property names of every length in orders that change from feature to
    // feature and from kind to kind: the scanner expects the names of the
    // features before and compares them whole, sixteen bytes at once where
    // they are that short.
    {
        std::mt19937_64 random(40);
        const QByteArray names[]
            = {"", "a", "Z", "Name", "text", "layerName", "abcdefghijklm", "abcdefghijklmn", "abcdefghijklmno",
                "abcdefghijklmnopqrstuvwxyz0123", "Давление", "kin", "kinds", "abcdefghijklmp", "abcdefghijklmnp"};
        const int kinds[] = {1, 36, 153, 300};
        QByteArray features;
        for (int id = 1; id <= 1200; ++id) {
            QByteArray properties = R"("layer": 1, "kind": )" + QByteArray::number(kinds[random() % 4]);
            for (int k = 0, n = int(random() % 6); k < n; ++k) {
                const QByteArray& name = names[random() % std::size(names)];
                const int value = int(random() % 4);
                properties += R"(, ")" + name + R"(": )"
                    + (value == 0        ? QByteArray::number(int(random() % 1000))
                            : value == 1 ? QByteArray(R"("т)") + QByteArray::number(id) + '"'
                            : value == 2 ? QByteArray("true")
                                         : QByteArray("null"));
            }
            features += (id > 1 ? ", " : "") + QByteArray(R"({"type": "Feature", "id": )") + QByteArray::number(id)
                + R"(, "properties": {)" + properties + "}, " + point + "}";
        }
        const QByteArray text = collection(features);
        ASSERT_LT(text.size(), 256 * 1024);
        EXPECT_EQ(textOf(parseMapDocument(text + blanks, QStringLiteral("long"))),
            textOf(parseMapDocument(text, QStringLiteral("short"))));
    }

    // Every token of a map cut by the end of the scanner's first window of a
    // megabyte, the blanks before the map moving it along.
    const QByteArray map = collection(
        R"({"type": "Feature", "id": 5, "properties": {"layer": 1, "kind": 153, "Name": "Узел \"5\"\n", )"
        R"("X": -12.5e-1, "Y": 123456789, "ok": true, "no": false, "none": null, "list": [1, "a", true]}, )"
        + point + "}");
    const qsizetype window = qsizetype(1) << 20;
    // The second is read whole where the window holds it.
    const QByteArray usual = collection(
        R"({"type": "Feature", "id": 5, "properties": {"layer": 1, "kind": 153, "Name": "Узел \"5\"\n", )"
        R"("X": -12.5e-1, "ok": true, "none": null}, "geometry": {"type": "LineString", )"
        R"("coordinates": [[1.5, 2], [3, 4, 5]]}}, {"type": "Feature", "id": 6, "properties": {"layer": 1, )"
        R"("kind": 20, "owner": 5, "text": "a\rb"}, )"
        + point + "}");
    for (const QByteArray& each : {map, usual}) {
        const QByteArray expected = textOf(parseMapDocument(each, QStringLiteral("short")));
        for (qsizetype cut = 1; cut <= each.size(); ++cut) {
            SCOPED_TRACE(cut);
            const QByteArray text = QByteArray(window - cut, '\n') + each;
            ASSERT_EQ(textOf(parseMapDocument(text, QStringLiteral("long"))), expected);
        }
    }
    // A string longer than the window.
    const QByteArray name(3 * window / 2, 'n');
    const QByteArray withLongName = withAttribute("\"" + name + "\\n\"");
    const MapDocument document = parseMapDocument(withLongName, QStringLiteral("long"));
    EXPECT_EQ(document.map->feature(5)->attribute(QStringLiteral("X")),
        OleVariant(QString::fromLatin1(name) + QStringLiteral("\n")));
    // And megabytes after it: the scanner's window, widened for the string, goes back to blocks of the text.
    const QByteArray thenMore
        = collection(R"({"type": "Feature", "id": 5, "properties": {"layer": 1, "kind": 153, "X": ")" + name + R"("}, )"
            + point + "}," + QByteArray(2 * window + 7, ' ')
            + R"({"type": "Feature", "id": 6, "properties": {"layer": 1, "kind": 153, "X": "six"}, )" + point + "}");
    const MapDocument more = parseMapDocument(thenMore, QStringLiteral("long"));
    EXPECT_EQ(more.map->feature(5)->attribute(QStringLiteral("X")), OleVariant(QString::fromLatin1(name)));
    EXPECT_EQ(more.map->feature(6)->attribute(QStringLiteral("X")), OleVariant(QStringLiteral("six")));
    EXPECT_EQ(textOf(more), textOf(parseMapDocument(thenMore.simplified(), QStringLiteral("short"))));
}

// A feature read whole hands the store each short decimal in the unit the
// store would choose for it itself: writing the same value again is no
// change, whatever the number's form.
TEST(MapFileTest, DecimalsReadWholeAreKeptAsTheStoreKeepsThem)
{
    std::mt19937_64 random(41);
    const auto numberText = [&random]() -> QByteArray {
        switch (random() % 12) {
        case 0:
            return "0";
        case 1:
            return "-0";
        case 2:
            return "-0.0";
        case 3:
            // Around 2^29, where the unit ends.
            return QByteArray::number(qint64((1 << 29) - 3 + int(random() % 6)) * (random() % 2 ? 1 : -1));
        case 4:
            // Zeros that end a fraction.
            return QByteArray::number(int(random() % 1000)) + "." + QByteArray::number(int(random() % 10)) + "0";
        case 5:
            return "1e2";
        default: {
            // Up to nine digits, up to five after the point.
            const int fraction = int(random() % 6);
            QByteArray digits = QByteArray::number(qint64(random() % 1000000000));
            if (fraction > 0) {
                digits = digits.rightJustified(fraction + 1, '0');
                digits.insert(digits.size() - fraction, '.');
            }
            return (random() % 3 == 0 ? "-" : "") + digits;
        }
        }
    };
    QByteArray features;
    for (int id = 1; id <= 2000; ++id) {
        features += (id > 1 ? ", " : "") + QByteArray(R"({"type": "Feature", "id": )") + QByteArray::number(id)
            + R"(, "properties": {"layer": 1, "kind": 153, "X": )" + numberText() + R"(, "Y": )" + numberText()
            + R"(}, "geometry": {"type": "Point", "coordinates": [1, 2]}})";
    }
    // Long enough to be scanned on a thread of its own, its features read whole.
    const QByteArray text = collection(features) + QByteArray(300000, ' ');
    const MapDocument document = parseMapDocument(text, QStringLiteral("long"));
    FeatureStore& store = document.map->store();
    ASSERT_EQ(store.size(), 2000);
    for (FeatureStore::Row row = 0; row < store.size(); ++row) {
        for (const QString& name : {QStringLiteral("X"), QStringLiteral("Y")}) {
            const OleVariant value = store.attribute(row, name);
            const std::uint64_t before = store.inputRevision();
            store.setAttribute(row, name, value);
            ASSERT_EQ(store.inputRevision(), before) << row << " " << qPrintable(value.toString());
        }
    }
}

TEST(MapFileTest, OnlyRegularFilesAreRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pipe = dir.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const struct
    {
        QString path;
        QString message;
    } cases[] = {
        {QStringLiteral("/dev/zero"), QStringLiteral("/dev/zero: не удаётся прочитать: это не обычный файл")},
        {pipe, pipe + QStringLiteral(": не удаётся прочитать: это не обычный файл")},
        {dir.path(), dir.path() + QStringLiteral(": не удаётся прочитать: это папка")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        try {
            readMapFile(c.path);
            ADD_FAILURE() << "no error";
        } catch (const EMapFileError& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

TEST(MapFileTest, AByteOrderMarkIsSkipped)
{
    const MapDocument document = parseMapDocument("\xEF\xBB\xBF" + collection(""), QStringLiteral("bom.geojson"));
    EXPECT_EQ(document.map->layers().size(), 1);
}

TEST(MapFileTest, AMissingFileIsNamed)
{
    try {
        readMapFile(QStringLiteral("/nonexistent/map.geojson"));
        FAIL() << "no error";
    } catch (const EMapFileError& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("/nonexistent/map.geojson: не удаётся прочитать: ")))
            << e.message().toStdString();
    }
}

// Reading refused is told as reading: the right missing is to read.
TEST(MapFileTest, AMapNobodyMayReadIsToldSo)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("closed.geojson"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(collection(""));
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);
    if (const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        ::close(fd);
        GTEST_SKIP() << "this user reads a file whatever its permissions";
    }
    try {
        readMapFile(path);
        FAIL() << "no error";
    } catch (const EMapFileError& e) {
        EXPECT_EQ(e.message(), path + QStringLiteral(": не удаётся прочитать: нет права чтения"));
    }
}

TEST(MapFileTest, SavingReplacesTheFileAndAFailedSaveLeavesNoTrace)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("map.geojson"));
    const MapDocument document = readMapFile(fixture);
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old contents");
    }
    writeMapFile(path, document.caption, *document.map, storeOf(document).get());
    EXPECT_EQ(readMapFile(path).map->featureCount(), document.map->featureCount());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList {QStringLiteral("map.geojson")});

    // A folder in the file's place: the save fails, naming the file, and the folder stays as it was.
    const QString blocked = dir.filePath(QStringLiteral("folder.geojson"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.geojson")));
    try {
        writeMapFile(blocked, document.caption, *document.map, nullptr);
        FAIL() << "no error";
    } catch (const EMapFileError& e) {
        EXPECT_EQ(e.message(), blocked + QStringLiteral(": не удаётся записать: это папка"));
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList {QStringLiteral("map.geojson")});
}

TEST(MapFileTest, TheExampleDistrictReadsAndWritesBackUnchanged)
{
    const MapDocument document = readMapFile(QStringLiteral(EXAMPLES_DIR "/district.geojson"));
    EXPECT_GT(document.map->featureCount(), 200);
    const QByteArray written = textOf(document);
    EXPECT_EQ(textOf(parseMapDocument(written, QStringLiteral("written"))), written);
}

namespace {

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// A save never turns a link, a device or a pipe into a plain file, never
// leaves a half-written map, and leaves a user's file under the name an
// earlier version gave its temporary as it is.
TEST(MapFileTest, SavingFollowsLinksWritesDevicesAndCleansUp)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const MapDocument document = readMapFile(fixture);
    const QByteArray expected = textOf(document);
    const QString real = dir.filePath(QStringLiteral("real.geojson"));
    const QString link = dir.filePath(QStringLiteral("link.geojson"));
    ASSERT_TRUE(QFile(real).open(QIODevice::WriteOnly));
    ASSERT_TRUE(QFile::link(real, link));
    // No name of the writer's own making: its hidden names carry a checked token.
    const QString stale = dir.filePath(QStringLiteral(".real.geojson.saving"));
    {
        QFile leftover(stale);
        ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
        leftover.write("half a map");
    }
    writeMapFile(link, document.caption, *document.map, storeOf(document).get());
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(contentsOf(real) == expected);
    EXPECT_EQ(contentsOf(stale), QByteArray("half a map"));

    struct stat before
    {
    };
    ASSERT_EQ(::stat("/dev/null", &before), 0);
    writeMapFile(QStringLiteral("/dev/null"), document.caption, *document.map, nullptr);
    struct stat after
    {
    };
    ASSERT_EQ(::stat("/dev/null", &after), 0);
    EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST(MapFileTest, SavingOntoALoopOfLinksIsRefusedNamingThePath)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QFile::link(QStringLiteral("b.geojson"), dir.filePath(QStringLiteral("a.geojson"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("a.geojson"), dir.filePath(QStringLiteral("b.geojson"))));
    const MapDocument document = readMapFile(fixture);
    const QString path = dir.filePath(QStringLiteral("a.geojson"));
    try {
        writeMapFile(path, document.caption, *document.map, nullptr);
        ADD_FAILURE() << "saved onto a loop";
    } catch (const EMapFileError& e) {
        EXPECT_EQ(e.message(), path + QStringLiteral(": не удаётся записать: слишком много уровней символьных ссылок"));
    }
    EXPECT_TRUE(QFileInfo(path).isSymLink());
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("b.geojson"))).isSymLink());
}

namespace {

// Saves document onto map.geojson in dir, where "old contents" stands, with
// files limited to limit bytes: the save fails as a full disk would fail it
// and leaves the old map alone, with no temporary file beside it.
void expectTheSizeLimitFailsTheSave(const QTemporaryDir& dir, const MapDocument& document, rlim_t limit)
{
    const QString path = dir.filePath(QStringLiteral("map.geojson"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old contents");
    }
    rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = before;
    limited.rlim_cur = limit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    QString message;
    try {
        writeMapFile(path, document.caption, *document.map, nullptr);
    } catch (const EMapFileError& e) {
        message = e.message();
    }
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(message, path + QStringLiteral(": не удаётся записать: ") + SystemErrorText(EFBIG));
    EXPECT_TRUE(contentsOf(path) == "old contents");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList {QStringLiteral("map.geojson")});
}

} // namespace

TEST(MapFileTest, AFileSizeLimitFailsTheSaveAndKeepsTheOldMap)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const MapDocument document = readMapFile(fixture);
    expectTheSizeLimitFailsTheSave(dir, document, 100);
}

namespace {

// A map's text as the writer lays it out, of layers holding the given numbers
// of point features (some thousands, so that they are made in many blocks on
// several threads), each with a caption of its own: reading and writing it
// must give it back byte for byte.
QByteArray manyFeaturesText(const std::vector<int>& featuresOfLayers)
{
    QByteArray text = "{\n  \"type\": \"FeatureCollection\",\n  \"name\": \"m\",\n  \"layers\": [";
    for (std::size_t k = 0; k < featuresOfLayers.size(); ++k) {
        text += k == 0 ? "\n" : ",\n";
        text += "    {\"id\": " + QByteArray::number(qsizetype(k + 1)) + ", \"name\": \"Слой "
            + QByteArray::number(qsizetype(k + 1))
            + "\", \"theme\": \"Тепловые сети\", \"kind\": 5, \"visible\": true}";
    }
    text += "\n  ],\n  \"values\": {},\n  \"features\": [";
    int id = 0;
    for (std::size_t k = 0; k < featuresOfLayers.size(); ++k) {
        const QByteArray layer = QByteArray::number(qsizetype(k + 1));
        for (int i = 0; i < featuresOfLayers[k]; ++i) {
            const QByteArray node = QByteArray::number(++id);
            text += id == 1 ? "\n" : ",\n";
            text += "    {\"type\": \"Feature\", \"id\": " + node + ", \"properties\": {\"layer\": " + layer
                + ", \"kind\": 153, \"Name\": \"Узел " + node + "\", \"Z\": " + QByteArray::number(100 + i % 7) + "."
                + QByteArray::number(i % 9 + 1) + "}, \"geometry\": {\"type\": \"Point\", \"coordinates\": ["
                + QByteArray::number(i * 3) + ", " + QByteArray::number(-i) + "]}}";
            const QByteArray caption = QByteArray::number(++id);
            text += ",\n    {\"type\": \"Feature\", \"id\": " + caption + ", \"properties\": {\"layer\": " + layer
                + ", \"kind\": 20, \"owner\": " + node + ", \"index\": 0, \"text\": \"dH=" + QByteArray::number(i % 50)
                + " м\\rZ=" + QByteArray::number(i % 9)
                + " м\"}, \"geometry\": {\"type\": \"Point\", \"coordinates\": [" + QByteArray::number(i * 3 + 2) + ", "
                + QByteArray::number(3 - i) + "]}}";
        }
    }
    text += id == 0 ? "]\n}\n" : "\n  ]\n}\n";
    return text;
}

} // namespace

// Layers of odd sizes around the writer's blocks, an empty one among them and
// one at the start: the features come out in their layers' order, joined as
// one list, whether made in one block or many.
TEST(MapFileTest, FeaturesMadeInBlocksAreWrittenInOrderAsOneList)
{
    const std::vector<std::vector<int>> maps = {{0, 5000, 1, 0, 3073}, {1}, {2048}, {1024}, {1025}, {0, 0}, {7000}};
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const std::vector<int>& layers : maps) {
        SCOPED_TRACE(testing::PrintToString(layers));
        const QByteArray text = manyFeaturesText(layers);
        const MapDocument document = parseMapDocument(text, QStringLiteral("many"));
        EXPECT_TRUE(mapDocumentText(document.caption, *document.map, nullptr) == text);
        const QString path = dir.filePath(QStringLiteral("many.geojson"));
        writeMapFile(path, document.caption, *document.map, nullptr);
        EXPECT_TRUE(contentsOf(path) == text);
    }
}

// A write that fails among the features stops the save there, is reported
// as the first failure was, and leaves the old map as it was.
TEST(MapFileTest, AWriteFailingAmongTheFeaturesFailsTheSaveAndKeepsTheOldMap)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray text = manyFeaturesText({3000, 4000});
    const MapDocument document = parseMapDocument(text, QStringLiteral("many"));
    expectTheSizeLimitFailsTheSave(dir, document, rlim_t(text.size() / 2));
}

// A calculation writes "?" to every caption of a map it read, then its
// results in the order of its network, most a few bytes longer; it adds
// captions too. Whatever place each text takes, the saved map is the one a
// file with the final texts gives, and texts a few bytes longer take no new room.
TEST(MapFileTest, CaptionsRewrittenInAnyOrderSaveAsAMapReadWithTheirTexts)
{
    constexpr int Owners = 600;
    std::mt19937 random(39);
    // Texts of many lengths, some of several bytes a character.
    const auto textOfLength = [&random](int length) {
        static const char16_t* const pieces[] = {u"dH=", u"м", u"\r", u"7", u"Gп=", u"\U0001F525", u".", u"E4"};
        QString text;
        while (text.toUtf8().size() < length) {
            text += QString::fromStdU16String(pieces[random() % std::size(pieces)]);
        }
        while (text.toUtf8().size() > length) {
            text.chop(text.back().isLowSurrogate() ? 2 : 1);
        }
        return text;
    };
    const auto mapWith = [](const std::vector<QString>& texts) {
        QByteArray features;
        for (int k = 0; k < Owners; ++k) {
            const int owner = 2 * k + 1;
            features += QStringLiteral(
                R"({"type": "Feature", "id": %1, "properties": {"layer": 1, "kind": 153, "Name": "Узел %1"},)"
                R"( "geometry": {"type": "Point", "coordinates": [%2, 0]}},)")
                            .arg(owner)
                            .arg(k * 20)
                            .toUtf8();
            QJsonObject caption;
            caption.insert(QStringLiteral("text"), texts[std::size_t(k)]);
            const QByteArray text = QJsonDocument(caption).toJson(QJsonDocument::Compact).mid(8).chopped(1);
            features
                += QStringLiteral(R"({"type": "Feature", "id": %1, "properties": {"layer": 1, "kind": 20, "owner": %2,)"
                                  R"( "index": 0, "text": )")
                       .arg(owner + 1)
                       .arg(owner)
                       .toUtf8()
                + text + QByteArrayLiteral(R"(}, "geometry": {"type": "Point", "coordinates": [2, 3]}})");
            if (k + 1 < Owners) {
                features += ',';
            }
        }
        return parseMapDocument(collection(features), QStringLiteral("map"));
    };
    std::vector<QString> before;
    for (int k = 0; k < Owners; ++k) {
        before.push_back(textOfLength(int(random() % 48)));
    }
    std::vector<FeatureStore::Row> rows;
    MapDocument read = mapWith(before);
    FeatureStore& store = read.map->store();
    for (FeatureStore::Row row = 0; row < FeatureStore::Row(store.size()); ++row) {
        if (store.isCaption(row)) {
            rows.push_back(row);
        }
    }
    ASSERT_EQ(rows.size(), std::size_t(Owners));
    const auto rewrite = [&](const std::vector<QString>& texts) {
        std::vector<std::size_t> order(rows.size());
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), random);
        for (const FeatureStore::Row row : rows) {
            store.writeCaptionTextUtf8(row, "?");
        }
        for (const std::size_t k : order) {
            store.setCaptionText(rows[k], texts[k]);
        }
        for (std::size_t k = 0; k < rows.size(); ++k) {
            ASSERT_EQ(store.captionText(rows[k]), texts[k]) << k;
        }
    };

    // A few bytes longer, the same, shorter: every text keeps its place.
    // (Written once as they are first, for what writing any caption needs.)
    rewrite(before);
    const std::size_t used = store.textPoolSize();
    std::vector<QString> slightly;
    for (const QString& text : before) {
        const int length = int(text.toUtf8().size());
        slightly.push_back(textOfLength(std::max(0, length + int(random() % 12) - 5)));
    }
    std::vector<const char*> places;
    for (const FeatureStore::Row row : rows) {
        places.push_back(store.captionTextUtf8(row).data());
    }
    rewrite(slightly);
    EXPECT_EQ(store.textPoolSize(), used);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        EXPECT_EQ(store.captionTextUtf8(rows[k]).data(), places[k]) << k;
    }
    EXPECT_EQ(textOf(read), textOf(mapWith(slightly)));

    // Then far longer texts and short ones in turn, twice over: texts move,
    // and the places they leave are taken again.
    for (int round = 0; round < 2; ++round) {
        std::vector<QString> varied;
        for (std::size_t k = 0; k < rows.size(); ++k) {
            varied.push_back(textOfLength(int(random() % 4 == 0 ? 40 + random() % 90 : random() % 30)));
        }
        rewrite(varied);
        EXPECT_EQ(textOf(read), textOf(mapWith(varied)));
    }
}

// What is written reads back: a map holding a coordinate beyond the bound
// the reader keeps (made in memory, as a caption placed beside a feature
// near it) is not saved, and the old file stays; one on the bound is.
TEST(MapFileTest, ACoordinateBeyondTheBoundIsNotWrittenAndTheOldMapStays)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("many.geojson"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old contents");
    }
    // Enough features for the writer's blocks, the one at fault among the last.
    const MapDocument document = parseMapDocument(manyFeaturesText({3000, 3000}), QStringLiteral("many"));
    FeatureStore& store = document.map->store();
    const struct
    {
        const char* name;
        QPointF place;
        const char* what;
    } cases[] = {
        {"X", {-1.0116e15, 7}, "объект 11001: координата -1011600000000000 вне допустимого диапазона (±1e15)"},
        {"Y", {7, 1e15 + 0.5}, "объект 11001: координата 1000000000000000.5 вне допустимого диапазона (±1e15)"},
        {"NoNumber", {std::numeric_limits<double>::quiet_NaN(), 7},
            "объект 11001: координата nan вне допустимого диапазона (±1e15)"},
    };
    const FeatureStore::Row row = document.map->rowOf(11001);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store.setPoints(row, FeatureShape::Point, &c.place, 1);
        try {
            mapDocumentText(document.caption, *document.map, nullptr);
            ADD_FAILURE() << "written";
        } catch (const EMapFileError& e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(c.what));
        }
        try {
            writeMapFile(path, document.caption, *document.map, nullptr);
            ADD_FAILURE() << "saved";
        } catch (const EMapFileError& e) {
            EXPECT_EQ(e.message(), path + QStringLiteral(": не удаётся записать: ") + QString::fromUtf8(c.what));
        }
        EXPECT_EQ(contentsOf(path), QByteArray("old contents"));
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList {QStringLiteral("many.geojson")});
        std::FILE* stream = std::tmpfile();
        ASSERT_TRUE(stream);
        try {
            writeMapDocument(stream, document.caption, *document.map, nullptr);
            ADD_FAILURE() << "streamed";
        } catch (const EMapFileError& e) {
            EXPECT_EQ(e.message(),
                QStringLiteral("стандартный вывод: не удаётся записать карту: ") + QString::fromUtf8(c.what));
        }
        std::fclose(stream);
    }
    for (const QPointF corner : {QPointF(-1e15, 1e15), QPointF(1e15, -1e15)}) {
        store.setPoints(row, FeatureShape::Point, &corner, 1);
        writeMapFile(path, document.caption, *document.map, nullptr);
        EXPECT_EQ(readMapFile(path).map->feature(11001)->points().first(), corner);
    }
}
