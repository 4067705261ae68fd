// Property streams of the three formats against the Qt streams a developer would otherwise reach for: QDataStream
// for the binary formats, QXmlStreamWriter/QXmlStreamReader and QDomDocument for the XML format. Two documents:
// 10^4 sections of 20 items and one section of 10^5 items, the items cycling through ten item types.
//
//     Write/<document>/<format>    a new document into memory; bytes_per_second is the document's size per second
//     Read/<document>/<format>     opened and every item read by name (the Qt streams: parsed and every value taken)
//     Open/<document>/<format>     the stream constructed on the bytes and its first section entered
//     Lookup/<document>/<format>   10^4 items of random sections (of the one section) read by name, each section
//                                  entered and left; items_per_second
//
// file_bytes is the document's size in each format. The goals: the binary formats write and read at least as fast
// as QDataStream, and the XML format reads at least twice as fast as QDomDocument.
//
// Run with --benchmark_repetitions=5 on a busy machine and compare the "_min" lines.
//
// Pictures are left out: their cost is the image codec's, the same in every format.

#include "sx/base/PrpStrms.h"
#include "sx/base/PrpStrmsBin.h"
#include "sx/base/PrpStrmsOld.h"
#include "sx/base/PrpStrmsXML.h"

#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDataStream>
#include <QDomDocument>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// --- The documents ----------------------------------------------------------------------------------------------

struct Document
{
    int sections;
    int items;
    std::vector<QString> sectionNames;
    std::vector<QString> itemNames;
};

Document makeDocument(int sections, int items)
{
    Document doc {sections, items, {}, {}};
    for (int s = 0; s < sections; ++s) {
        doc.sectionNames.push_back(QStringLiteral("Section%1").arg(s, 5, 10, QLatin1Char('0')));
    }
    for (int i = 0; i < items; ++i) {
        doc.itemNames.push_back(QStringLiteral("Item%1").arg(i, 6, 10, QLatin1Char('0')));
    }
    return doc;
}

const Document& sectionsDocument()
{
    static const Document doc = makeDocument(10'000, 20);
    return doc;
}

const Document& flatDocument()
{
    static const Document doc = makeDocument(1, 100'000);
    return doc;
}

const Document& documentOf(int which)
{
    return which == 0 ? sectionsDocument() : flatDocument();
}

const char* documentName(int which)
{
    return which == 0 ? "Sections" : "Flat";
}

enum Kind { kInteger, kFloat, kString, kBoolean, kInt64, kDateTime, kPoint2D, kPoint3D, kGUID, kBuffer, KindCount };

Kind kindOf(int item)
{
    return Kind(item % KindCount);
}

std::int32_t integerOf(int section, int item)
{
    return section * 31 + item + 1;
}

double floatOf(int section, int item)
{
    return integerOf(section, item) * 0.125 + 0.1;
}

QString stringOf(int section, int item)
{
    return QStringLiteral("Значение %1").arg(integerOf(section, item));
}

QUuid guidOf(int section, int item)
{
    return QUuid(std::uint32_t(integerOf(section, item)), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10);
}

QByteArray bufferOf(int section, int item)
{
    QByteArray bytes(8, char(item));
    bytes[0] = char(section);
    return bytes;
}

// The values of one section, made once so that neither side measures their formatting.
struct SectionValues
{
    std::vector<QString> strings;
    std::vector<QByteArray> buffers;
    std::vector<QUuid> guids;
};

const std::vector<SectionValues>& valuesOf(const Document& doc)
{
    static std::vector<SectionValues> sections[2];
    std::vector<SectionValues>& values = sections[&doc == &sectionsDocument() ? 0 : 1];
    if (values.empty()) {
        values.resize(std::size_t(doc.sections));
        for (int s = 0; s < doc.sections; ++s) {
            for (int i = 0; i < doc.items; ++i) {
                values[s].strings.push_back(kindOf(i) == kString ? stringOf(s, i) : QString());
                values[s].buffers.push_back(kindOf(i) == kBuffer ? bufferOf(s, i) : QByteArray());
                values[s].guids.push_back(kindOf(i) == kGUID ? guidOf(s, i) : QUuid());
            }
        }
    }
    return values;
}

// --- The property streams ---------------------------------------------------------------------------------------

const TPropertyStreamClass& classOf(int format)
{
    switch (format) {
    case 0:
        return PropertyStreamOldClass();
    case 1:
        return PropertyStreamBinaryClass();
    default:
        return PropertyStreamXMLClass();
    }
}

const char* formatName(int format)
{
    return format == 0 ? "Old" : format == 1 ? "Bin" : "XML";
}

void writeItem(TPropertyStream& ps, const Document& doc, const SectionValues& values, int s, int i)
{
    const QString& name = doc.itemNames[std::size_t(i)];
    const double f = floatOf(s, i);
    switch (kindOf(i)) {
    case kInteger:
        ps.WriteInteger(name, integerOf(s, i), 0);
        break;
    case kFloat:
        ps.WriteFloat(name, f);
        break;
    case kString:
        ps.WriteString(name, values.strings[std::size_t(i)], QString());
        break;
    case kBoolean:
        ps.WriteBoolean(name, true, false);
        break;
    case kInt64:
        ps.WriteInt64(name, std::int64_t(integerOf(s, i)) << 32, 0);
        break;
    case kDateTime:
        ps.WriteDateTime(name, 45000 + f, 0);
        break;
    case kPoint2D:
        ps.WritePoint2D(name, f, -f);
        break;
    case kPoint3D:
        ps.WritePoint3D(name, f, -f, 2 * f);
        break;
    case kGUID:
        ps.WriteGUID(name, values.guids[std::size_t(i)]);
        break;
    case kBuffer:
        ps.WriteBuffer(name, values.buffers[std::size_t(i)]);
        break;
    case KindCount:
        break;
    }
}

// A sum of what was read, so that no read is optimised away.
double readItem(TPropertyStream& ps, const QString& name, Kind kind)
{
    double x = 0, y = 0, z = 0;
    switch (kind) {
    case kInteger:
        return ps.ReadInteger(name, 0);
    case kFloat:
        return ps.ReadFloat(name, 0);
    case kString:
        return ps.ReadString(name, QString()).size();
    case kBoolean:
        return ps.ReadBoolean(name, false);
    case kInt64:
        return double(ps.ReadInt64(name, 0));
    case kDateTime:
        return ps.ReadDateTime(name, 0);
    case kPoint2D:
        ps.ReadPoint2D(name, x, y);
        return x + y;
    case kPoint3D:
        ps.ReadPoint3D(name, x, y, z);
        return x + y + z;
    case kGUID: {
        QUuid id;
        ps.ReadGUID(name, id);
        return id.data1;
    }
    case kBuffer: {
        char bytes[8];
        return ps.ReadBuffer(name, bytes, 8) ? bytes[0] : 0;
    }
    case KindCount:
        break;
    }
    return 0;
}

QByteArray writeStream(int format, const Document& doc)
{
    const std::vector<SectionValues>& values = valuesOf(doc);
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    {
        std::unique_ptr<TPropertyStream> ps = OpenPropertyStreamOnStream(buffer, QString(), false, &classOf(format));
        for (int s = 0; s < doc.sections; ++s) {
            ps->BeginSection(doc.sectionNames[std::size_t(s)]);
            for (int i = 0; i < doc.items; ++i) {
                writeItem(*ps, doc, values[std::size_t(s)], s, i);
            }
            ps->CloseSection();
        }
        ps->CloseAllSections();
    }
    return buffer.data();
}

std::unique_ptr<TPropertyStream> openStream(int format, QBuffer& buffer)
{
    buffer.seek(0);
    return OpenPropertyStreamOnStream(buffer, QString(), false, &classOf(format));
}

const QByteArray& streamBytes(int format, int which)
{
    static QByteArray bytes[3][2];
    QByteArray& b = bytes[format][which];
    if (b.isEmpty()) {
        b = writeStream(format, documentOf(which));
    }
    return b;
}

void BM_WriteStream(benchmark::State& state, int format, int which)
{
    const Document& doc = documentOf(which);
    valuesOf(doc);
    qint64 size = 0;
    for (auto _ : state) {
        size = writeStream(format, doc).size();
    }
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["file_bytes"] = double(size);
}

void BM_ReadStream(benchmark::State& state, int format, int which)
{
    const Document& doc = documentOf(which);
    QBuffer buffer;
    buffer.setData(streamBytes(format, which));
    buffer.open(QIODevice::ReadOnly);
    double sum = 0;
    for (auto _ : state) {
        std::unique_ptr<TPropertyStream> ps = openStream(format, buffer);
        for (int s = 0; s < doc.sections; ++s) {
            if (!ps->OpenSection(doc.sectionNames[std::size_t(s)])) {
                state.SkipWithError("a section is missing");
                return;
            }
            for (int i = 0; i < doc.items; ++i) {
                sum += readItem(*ps, doc.itemNames[std::size_t(i)], kindOf(i));
            }
            ps->CloseSection();
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(state.iterations() * buffer.size());
    state.counters["file_bytes"] = double(buffer.size());
}

void BM_OpenStream(benchmark::State& state, int format, int which)
{
    QBuffer buffer;
    buffer.setData(streamBytes(format, which));
    buffer.open(QIODevice::ReadOnly);
    for (auto _ : state) {
        std::unique_ptr<TPropertyStream> ps = openStream(format, buffer);
        benchmark::DoNotOptimize(ps->OpenSection(documentOf(which).sectionNames[0]));
    }
    state.counters["file_bytes"] = double(buffer.size());
}

constexpr int Lookups = 10'000;

void BM_LookupStream(benchmark::State& state, int format, int which)
{
    const Document& doc = documentOf(which);
    QBuffer buffer;
    buffer.setData(streamBytes(format, which));
    buffer.open(QIODevice::ReadOnly);
    std::unique_ptr<TPropertyStream> ps = openStream(format, buffer);
    std::mt19937 random(12345);
    std::vector<std::pair<int, int>> keys;
    for (int k = 0; k < Lookups; ++k) {
        keys.emplace_back(int(random() % std::uint32_t(doc.sections)), int(random() % std::uint32_t(doc.items)));
    }
    if (doc.sections == 1) {
        ps->OpenSection(doc.sectionNames[0]);
    }
    double sum = 0;
    for (auto _ : state) {
        for (const auto& [s, i] : keys) {
            if (doc.sections > 1) {
                ps->OpenSection(doc.sectionNames[std::size_t(s)]);
            }
            sum += readItem(*ps, doc.itemNames[std::size_t(i)], kindOf(i));
            if (doc.sections > 1) {
                ps->CloseSection();
            }
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * Lookups);
}

// --- QDataStream: the same items as name, type and value, one after another --------------------------------------

QByteArray writeDataStream(const Document& doc)
{
    const std::vector<SectionValues>& values = valuesOf(doc);
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << qint32(doc.sections);
    for (int s = 0; s < doc.sections; ++s) {
        out << doc.sectionNames[std::size_t(s)] << qint32(doc.items);
        for (int i = 0; i < doc.items; ++i) {
            const double f = floatOf(s, i);
            out << doc.itemNames[std::size_t(i)] << quint8(kindOf(i));
            switch (kindOf(i)) {
            case kInteger:
                out << qint32(integerOf(s, i));
                break;
            case kFloat:
                out << f;
                break;
            case kString:
                out << values[std::size_t(s)].strings[std::size_t(i)];
                break;
            case kBoolean:
                out << true;
                break;
            case kInt64:
                out << qint64(std::int64_t(integerOf(s, i)) << 32);
                break;
            case kDateTime:
                out << 45000 + f;
                break;
            case kPoint2D:
                out << f << -f;
                break;
            case kPoint3D:
                out << f << -f << 2 * f;
                break;
            case kGUID:
                out << values[std::size_t(s)].guids[std::size_t(i)];
                break;
            case kBuffer:
                out << values[std::size_t(s)].buffers[std::size_t(i)];
                break;
            case KindCount:
                break;
            }
        }
    }
    return bytes;
}

void BM_WriteDataStream(benchmark::State& state, int which)
{
    const Document& doc = documentOf(which);
    valuesOf(doc);
    qint64 size = 0;
    for (auto _ : state) {
        size = writeDataStream(doc).size();
    }
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["file_bytes"] = double(size);
}

void BM_ReadDataStream(benchmark::State& state, int which)
{
    const QByteArray bytes = writeDataStream(documentOf(which));
    double sum = 0;
    for (auto _ : state) {
        QDataStream in(bytes);
        qint32 sections = 0;
        in >> sections;
        for (qint32 s = 0; s < sections; ++s) {
            QString name;
            qint32 items = 0;
            in >> name >> items;
            for (qint32 i = 0; i < items; ++i) {
                quint8 kind = 0;
                in >> name >> kind;
                switch (Kind(kind)) {
                case kInteger: {
                    qint32 v;
                    in >> v;
                    sum += v;
                    break;
                }
                case kFloat:
                case kDateTime: {
                    double v;
                    in >> v;
                    sum += v;
                    break;
                }
                case kString: {
                    QString v;
                    in >> v;
                    sum += v.size();
                    break;
                }
                case kBoolean: {
                    bool v;
                    in >> v;
                    sum += v;
                    break;
                }
                case kInt64: {
                    qint64 v;
                    in >> v;
                    sum += double(v);
                    break;
                }
                case kPoint2D: {
                    double x, y;
                    in >> x >> y;
                    sum += x + y;
                    break;
                }
                case kPoint3D: {
                    double x, y, z;
                    in >> x >> y >> z;
                    sum += x + y + z;
                    break;
                }
                case kGUID: {
                    QUuid v;
                    in >> v;
                    sum += v.data1;
                    break;
                }
                case kBuffer: {
                    QByteArray v;
                    in >> v;
                    sum += v.size();
                    break;
                }
                case KindCount:
                    break;
                }
            }
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(state.iterations() * bytes.size());
    state.counters["file_bytes"] = double(bytes.size());
}

// --- QXmlStreamWriter/Reader and QDomDocument: the elements and attributes of the XML format ---------------------

QString numberText(double value)
{
    return QString::number(value, 'g', 17);
}

QByteArray writeXmlStream(const Document& doc)
{
    const std::vector<SectionValues>& values = valuesOf(doc);
    QByteArray bytes;
    QXmlStreamWriter out(&bytes);
    out.setAutoFormatting(true);
    out.writeStartDocument();
    out.writeStartElement(QStringLiteral("PropertyStream"));
    out.writeAttribute(QStringLiteral("Version"), QStringLiteral("1.0"));
    out.writeAttribute(QStringLiteral("Vendor"), QStringLiteral("Brennovik"));
    for (int s = 0; s < doc.sections; ++s) {
        out.writeStartElement(doc.sectionNames[std::size_t(s)]);
        for (int i = 0; i < doc.items; ++i) {
            const double f = floatOf(s, i);
            out.writeStartElement(doc.itemNames[std::size_t(i)]);
            switch (kindOf(i)) {
            case kInteger:
                out.writeAttribute(QStringLiteral("Value"), QString::number(integerOf(s, i)));
                break;
            case kFloat:
                out.writeAttribute(QStringLiteral("Value"), numberText(f));
                break;
            case kString:
                out.writeAttribute(QStringLiteral("Value"), values[std::size_t(s)].strings[std::size_t(i)]);
                break;
            case kBoolean:
                out.writeAttribute(QStringLiteral("Value"), QStringLiteral("True"));
                break;
            case kInt64:
                out.writeAttribute(QStringLiteral("Value"), QString::number(std::int64_t(integerOf(s, i)) << 32));
                break;
            case kDateTime:
                out.writeAttribute(QStringLiteral("Value"), numberText(45000 + f));
                break;
            case kPoint2D:
                out.writeAttribute(QStringLiteral("X"), numberText(f));
                out.writeAttribute(QStringLiteral("Y"), numberText(-f));
                break;
            case kPoint3D:
                out.writeAttribute(QStringLiteral("X"), numberText(f));
                out.writeAttribute(QStringLiteral("Y"), numberText(-f));
                out.writeAttribute(QStringLiteral("Z"), numberText(2 * f));
                break;
            case kGUID:
                out.writeAttribute(QStringLiteral("Value"), values[std::size_t(s)].guids[std::size_t(i)].toString());
                break;
            case kBuffer:
                out.writeAttribute(QStringLiteral("Data"),
                    QString::fromLatin1(values[std::size_t(s)].buffers[std::size_t(i)].toHex()));
                break;
            case KindCount:
                break;
            }
            out.writeAttribute(QStringLiteral("Type"), QString::number(int(kindOf(i))));
            out.writeEndElement();
        }
        out.writeEndElement();
    }
    out.writeEndElement();
    out.writeEndDocument();
    return bytes;
}

// The value of an item element from its attributes, as the XML format's readers take them.
template<class Attributes> double xmlItemValue(const Attributes& attributes, Kind kind)
{
    const auto text = [&](const char* name) { return attributes(QLatin1String(name)); };
    switch (kind) {
    case kInteger:
        return text("Value").toInt();
    case kFloat:
    case kDateTime:
        return text("Value").toDouble();
    case kString:
        return text("Value").size();
    case kBoolean:
        return text("Value").compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
    case kInt64:
        return double(text("Value").toLongLong());
    case kPoint2D:
        return text("X").toDouble() + text("Y").toDouble();
    case kPoint3D:
        return text("X").toDouble() + text("Y").toDouble() + text("Z").toDouble();
    case kGUID:
        return QUuid::fromString(text("Value")).data1;
    case kBuffer:
        return QByteArray::fromHex(text("Data").toLatin1()).size();
    case KindCount:
        break;
    }
    return 0;
}

const QByteArray& xmlBytes(int which)
{
    static QByteArray bytes[2];
    if (bytes[which].isEmpty()) {
        bytes[which] = writeXmlStream(documentOf(which));
    }
    return bytes[which];
}

void BM_WriteXmlStream(benchmark::State& state, int which)
{
    const Document& doc = documentOf(which);
    valuesOf(doc);
    qint64 size = 0;
    for (auto _ : state) {
        size = writeXmlStream(doc).size();
    }
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["file_bytes"] = double(size);
}

void BM_ReadXmlStream(benchmark::State& state, int which)
{
    const QByteArray& bytes = xmlBytes(which);
    double sum = 0;
    for (auto _ : state) {
        QXmlStreamReader in(bytes);
        int depth = 0;
        while (!in.atEnd()) {
            switch (in.readNext()) {
            case QXmlStreamReader::StartElement:
                if (++depth == 3) {
                    const QXmlStreamAttributes attributes = in.attributes();
                    const auto value = [&](QLatin1String name) { return attributes.value(name); };
                    sum += xmlItemValue(value, Kind(value(QLatin1String("Type")).toInt()));
                }
                break;
            case QXmlStreamReader::EndElement:
                --depth;
                break;
            default:
                break;
            }
        }
        if (in.hasError()) {
            state.SkipWithError("the document does not parse");
            return;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void BM_ReadDomDocument(benchmark::State& state, int which)
{
    const QByteArray& bytes = xmlBytes(which);
    double sum = 0;
    for (auto _ : state) {
        QDomDocument dom;
        if (!dom.setContent(bytes)) {
            state.SkipWithError("the document does not parse");
            return;
        }
        for (QDomElement section = dom.documentElement().firstChildElement(); !section.isNull();
             section = section.nextSiblingElement()) {
            for (QDomElement item = section.firstChildElement(); !item.isNull(); item = item.nextSiblingElement()) {
                const auto value = [&](QLatin1String name) { return item.attribute(name); };
                sum += xmlItemValue(value, Kind(value(QLatin1String("Type")).toInt()));
            }
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void BM_OpenDomDocument(benchmark::State& state, int which)
{
    const QByteArray& bytes = xmlBytes(which);
    for (auto _ : state) {
        QDomDocument dom;
        benchmark::DoNotOptimize(dom.setContent(bytes));
    }
    state.counters["file_bytes"] = double(bytes.size());
}

// With repetitions, "_min" is the fastest run of each: on a shared machine the one least disturbed.
template<class... Args> void add(const std::string& name, void (*function)(benchmark::State&, Args...), Args... args)
{
    benchmark::RegisterBenchmark(name.c_str(), function, args...)
        ->Unit(benchmark::kMillisecond)
        ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

void registerBenchmarks()
{
    for (int which = 0; which < 2; ++which) {
        const std::string document = documentName(which);
        for (int format = 0; format < 3; ++format) {
            const std::string suffix = document + "/" + formatName(format);
            add("Write/" + suffix, BM_WriteStream, format, which);
            add("Read/" + suffix, BM_ReadStream, format, which);
            add("Open/" + suffix, BM_OpenStream, format, which);
            add("Lookup/" + suffix, BM_LookupStream, format, which);
        }
        add("Write/" + document + "/QDataStream", BM_WriteDataStream, which);
        add("Read/" + document + "/QDataStream", BM_ReadDataStream, which);
        add("Write/" + document + "/QXmlStreamWriter", BM_WriteXmlStream, which);
        add("Read/" + document + "/QXmlStreamReader", BM_ReadXmlStream, which);
        add("Read/" + document + "/QDomDocument", BM_ReadDomDocument, which);
        add("Open/" + document + "/QDomDocument", BM_OpenDomDocument, which);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    InitializePrpStrmsOld();
    InitializePrpStrmsBin();
    InitializePrpStrmsXML();
    registerBenchmarks();
    return runBenchmarks(argc, argv);
}
