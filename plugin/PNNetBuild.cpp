#include "plugin/PNNetBuild.h"

#include "host/api/HostCalls.h"
#include "platform/com/ComObj.h"
#include "platform/com/OleAuto.h"
#include "platform/core/BareThread.h"
#include "platform/core/OrderedBlocks.h"
#include "platform/core/PagesAhead.h"
#include "plugin/PNGisAdapter.h"
#include "plugin/PNMapCommands.h"
#include "plugin/PNMsgBox.h"
#include "plugin/PNReadAhead.h"
#include "plugin/PipeNets.h"
#include "sx/base/FloatFmt.h"
#include "sx/base/PrgrAbrt.h"

#include <QLineF>
#include <QPointF>
#include <QScopeGuard>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr std::int32_t PipeLayerKind = 5;
// The host gives flows in tonnes per hour; the build works in kilograms per second.
constexpr double NetBuildFlowFactor = 3.6;

QString noPipeLayerText()
{
    return QStringLiteral("На карте отсутствует слой трубопроводной схемы");
}

ComPtr<IMap> activeMap(TFlowGisAdapter* adapter)
{
    const ComPtr<IApplication>& application = adapter->Application();
    const ComPtr<IDispatch> window = hostCall(application, &IApplication::get_ActiveMapWindow);
    ComPtr<IMap> map = hostCall(application, &IApplication::get_ActiveMap);
    if (!window || !map) {
        OleCheck(E_POINTER);
    }
    return map;
}

void collectPipeLayers(IGroupLayer* group, QList<std::int32_t>& ids)
{
    const std::int32_t count = hostCall(group, &IGroupLayer::get_Count);
    for (std::int32_t i = 0; i < count; ++i) {
        const ComPtr<IMapLayer> layer = hostCall(group, &IGroupLayer::get_Child, i);
        if (const ComPtr<IGroupLayer> child = layer.query<IGroupLayer>()) {
            if (hostCall(child, &IGroupLayer::get_Visible)) {
                collectPipeLayers(child.get(), ids);
            }
        } else if (const ComPtr<IGraphicLayer> pipes = IsPipeLayer(layer.get())) {
            ids.append(hostCall(pipes, &IGraphicLayer::get_Identifier));
        }
    }
}

// The middle of a feature's geometry: a point's position, a line's middle
// vertex or the middle of its middle segment. False without geometry.
bool middleOf(IFeature* feature, double& x, double& y)
{
    const ComPtr<IGeometry> geometry = queryInterface<IGeometry>(hostCall(feature, &IFeature::get_Geometry).get());
    if (!geometry) {
        return false;
    }
    const std::int32_t count = hostCall(geometry, &IGeometry::get_PointCount);
    if (count <= 0) {
        return false;
    }
    const ComPtr<IPoint> a = hostCall(geometry, &IGeometry::get_Point, (count - 1) / 2);
    const ComPtr<IPoint> b = hostCall(geometry, &IGeometry::get_Point, count / 2);
    x = (hostCall(a, &IPoint::get_X) + hostCall(b, &IPoint::get_X)) / 2;
    y = (hostCall(a, &IPoint::get_Y) + hostCall(b, &IPoint::get_Y)) / 2;
    return true;
}

// The first feature with geometry of a graph item.
ComPtr<IFeature> placedFeatureOf(IGraphItem* item)
{
    const std::int32_t count = hostCall(item, &IGraphItem::get_FeatureCount);
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IFeature> feature = hostCall(hostCall(item, &IGraphItem::get_Feature, i), &IGraphFeature::get_Feature);
        if (feature && hostCall(feature, &IFeature::get_Geometry)) {
            return feature;
        }
    }
    return nullptr;
}

// A build error shows its culprit alone: what the search selected before the
// build goes, so that the one feature the message names can be found.
void clearSelectionForCulprit(TFlowGisAdapter& adapter)
{
    ClearSelectionForOne(adapter);
}

// Brings the culprit into the middle of the active map window, through the
// window's "CenterAt" where the host offers it; the selection tells the rest.
void centreOnCulprit(TFlowGisAdapter& adapter, IFeature* feature)
{
    double x = 0;
    double y = 0;
    if (!feature || !middleOf(feature, x, y)) {
        return;
    }
    const ComPtr<IDispatch> window = hostCall(adapter.Application(), &IApplication::get_ActiveMapWindow);
    if (!window) {
        return;
    }
    try {
        oleCall(window.get(), QStringLiteral("CenterAt"), {OleVariant(x), OleVariant(y)});
    } catch (const Exception&) {
        // A host whose window cannot centre shows the selection where it is.
    }
    hostCall(hostCall(adapter.Application(), &IApplication::get_ActiveView), &IMapContainer::Refresh);
}

} // namespace

TPipeLayerIDsArray::TPipeLayerIDsArray(TFlowGisAdapter* adapter)
    : m_adapter(adapter)
{
}

void TPipeLayerIDsArray::Rebuild(bool raiseIfNone)
{
    m_ids.clear();
    try {
        const ComPtr<IMap> map = activeMap(m_adapter);
        const ComPtr<IGroupLayer> root = hostCall(map, &IMap::get_LayerRoot);
        collectPipeLayers(root.get(), m_ids);
    } catch (const Exception& e) {
        m_ids.clear();
        throw ENetBuildError(e.message() + noPipeLayerText());
    }
    if (m_ids.isEmpty() && raiseIfNone) {
        throw ENetBuildError(noPipeLayerText());
    }
}

ComPtr<IGraphicLayer> TPipeLayerIDsArray::LayerAt(int index) const
{
    const ComPtr<IMap> map = hostCall(m_adapter->Application(), &IApplication::get_ActiveMap);
    const ComPtr<IMapLayer> layer = hostCall(map, &IMap::get_LayerById, m_ids.at(index));
    ComPtr<IGraphicLayer> graphic = layer.query<IGraphicLayer>();
    if (!graphic) {
        OleCheck(E_NOINTERFACE);
    }
    return graphic;
}

ComPtr<IGraphicLayer> IsPipeLayer(IMapLayer* layer)
{
    if (!layer) {
        return nullptr;
    }
    ComPtr<IGraphicLayer> graphic = queryInterface<IGraphicLayer>(layer);
    if (!graphic || !hostCall(graphic, &IGraphicLayer::get_Visible)
        || hostCall(graphic, &IGraphicLayer::get_Kind) != PipeLayerKind) {
        return nullptr;
    }
    const ComPtr<ILayerFeatures> features = hostCall(graphic, &IGraphicLayer::get_Features);
    const ComPtr<ILayerTheme> theme = hostCall(features, &ILayerFeatures::get_Theme);
    if (!theme || hostCall(theme, &ILayerTheme::get_Name) != QString::fromUtf16(HeatNetworkTheme)) {
        return nullptr;
    }
    return graphic;
}

QList<std::int32_t> ValveKinds()
{
    QList<std::int32_t> kinds;
    for (std::int32_t kind = 55; kind <= 78; ++kind) {
        if (kind != 63 && kind != 70) {
            kinds.append(kind);
        }
    }
    kinds << 139 << 140 << 149;
    return kinds;
}

// ---------------------------------------------------------------------------
// The graph

namespace {

OleVariant kindArray(const QList<std::int32_t>& kinds)
{
    QList<OleVariant> items;
    items.reserve(kinds.size());
    for (const std::int32_t kind : kinds) {
        items.append(OleVariant(kind));
    }
    return OleVariant(items);
}

// The names of the attributes the build reads, made once: the entries are
// given the same texts the build then asks for, and the host knows a name it
// is given again by where its text lies, without comparing it.
struct TAttributeNames
{
    const QString Name = QStringLiteral("Name");
    const QString D = QStringLiteral("D");
    const QString D2 = QStringLiteral("D2");
    const QString K = QStringLiteral("K");
    const QString L = QStringLiteral("L");
    const QString R = QStringLiteral("R");
    const QString H1 = QStringLiteral("H1");
    const QString H2 = QStringLiteral("H2");
    const QString Pnom = QStringLiteral("Pnom");
    const QString H = QStringLiteral("H");
    const QString Z = QStringLiteral("Z");
    const QString Q = QStringLiteral("Q");
    const QString Qhw = QStringLiteral("Qhw");
    const QString DH = QStringLiteral("DH");
    const QString P1 = QStringLiteral("P1");
    const QString P2 = QStringLiteral("P2");
};

const TAttributeNames& attributeNames()
{
    static const TAttributeNames names;
    return names;
}

// The attributes each kind of feature gives the build, all numbers but "Name".
const QStringList& pipeAttributes()
{
    const TAttributeNames& n = attributeNames();
    static const QStringList names {n.D, n.D2, n.K, n.L, n.R, n.H1, n.H2};
    return names;
}
const QStringList& pumpAttributes()
{
    const TAttributeNames& n = attributeNames();
    static const QStringList names {n.Pnom, n.H};
    return names;
}
const QStringList& plainNodeAttributes()
{
    static const QStringList names {attributeNames().Z};
    return names;
}
const QStringList& consumerAttributes()
{
    const TAttributeNames& n = attributeNames();
    static const QStringList names {n.Q, n.Qhw, n.H, n.DH};
    return names;
}
const QStringList& sourceAttributes()
{
    const TAttributeNames& n = attributeNames();
    static const QStringList names {n.P1, n.P2, n.H};
    return names;
}

// Each number's place in its kind's list above: the build takes a number by
// its place, so that none is looked for by its name.
namespace PipeNumber {
enum : std::int32_t { D, D2, K, L, R, H1, H2 };
}
namespace PumpNumber {
enum : std::int32_t { Pnom, H };
}
namespace PlainNodeNumber {
enum : std::int32_t { Z };
}
namespace ConsumerNumber {
enum : std::int32_t { Q, Qhw, H, DH };
}
namespace SourceNumber {
enum : std::int32_t { P1, P2, H };
}

// The numbers the build reads of a feature of kind; null for a kind it passes by.
const QStringList* namesOfKind(std::int32_t kind)
{
    switch (kind) {
    case ObjectKind::Pipe:
        return &pipeAttributes();
    case ObjectKind::Pump:
        return &pumpAttributes();
    case ObjectKind::PlainNode:
        return &plainNodeAttributes();
    case ObjectKind::Consumer:
    case ObjectKind::Consumer2:
        return &consumerAttributes();
    case ObjectKind::Source:
        return &sourceAttributes();
    default:
        return nullptr;
    }
}

// What the build reads of each kind it reads: its numbers and "Name".
std::vector<GraphPartQuery> partQueries()
{
    std::vector<GraphPartQuery> queries;
    for (const std::int32_t kind : {ObjectKind::Pipe, ObjectKind::Pump, ObjectKind::PlainNode, ObjectKind::Consumer,
             ObjectKind::Consumer2, ObjectKind::Source}) {
        const QStringList* names = namesOfKind(kind);
        queries.push_back({kind, names->constData(), std::int32_t(names->size()), &attributeNames().Name});
    }
    return queries;
}

// The most numbers a query of partQueries asks for.
std::int32_t widestQuery(const std::vector<GraphPartQuery>& queries)
{
    std::int32_t widest = 0;
    for (const GraphPartQuery& query : queries) {
        widest = std::max(widest, query.numberCount);
    }
    return widest;
}

void addEntry(IGraphService* service, IMapLayer* layer, std::int32_t role, const QList<std::int32_t>& kinds,
    const QStringList* numbers)
{
    const ComPtr<IGraphEntry> entry = hostCall(service, &IGraphService::AddEntry, layer, role);
    if (numbers) {
        hostCall(entry, &IGraphEntry::AddAttribute, attributeNames().Name, OleVariant(QString()));
        for (const QString& name : *numbers) {
            hostCall(entry, &IGraphEntry::AddAttribute, name, OleVariant(0.0));
        }
    }
    hostCall(entry, &IGraphEntry::put_Kinds, kindArray(kinds));
    hostCall(entry, &IGraphEntry::ClearCondition);
}

} // namespace

namespace {

void requestGraph(TFlowGisAdapter& adapter, bool withAttributes, bool honourValves, double x, double y);

} // namespace

void asNetBuildStep(const QString& place, const std::function<void()>& step)
{
    try {
        step();
    } catch (const EOleSysError& e) {
        // A null pointer reaches the host only through a fault of the plug-in,
        // never through the map: the user is told it is one, and where.
        if (e.errorCode() != E_POINTER) {
            throw;
        }
        throw ENetBuildError(QStringLiteral("Внутренняя ошибка: %1: %2").arg(place, e.message()));
    }
}

void RequestGraph(TFlowGisAdapter& adapter, bool withAttributes, bool honourValves, double x, double y)
{
    asNetBuildStep(
        QStringLiteral("поиск сети на карте"), [&] { requestGraph(adapter, withAttributes, honourValves, x, y); });
}

THostProgress::THostProgress(std::int32_t from, std::int32_t to)
    : m_from(from)
    , m_to(to)
{
}

HRESULT THostProgress::Progress(std::int32_t done, std::int32_t total)
{
    try {
        SetProgress(m_from + static_cast<std::int32_t>(std::int64_t(done) * (m_to - m_from) / std::max(total, 1)));
        return S_OK;
    } catch (...) {
        m_stop = std::current_exception();
        return E_ABORT;
    }
}

void THostProgress::rethrowStop() const
{
    if (m_stop) {
        std::rethrow_exception(m_stop);
    }
}

namespace {

// The positions of the search on the plug-in's progress scale.
constexpr std::int32_t SearchProgressMax = 1000;

void requestGraph(TFlowGisAdapter& adapter, bool withAttributes, bool honourValves, double x, double y)
{
    TPipeNet& network = adapter.Network();
    network.HeldGraph = nullptr;
    adapter.HeldGraphService() = nullptr;
    const ComPtr<IMapContainer> view = hostCall(adapter.Application(), &IApplication::get_ActiveView);
    const ComPtr<IGraphService> service = hostCall(view, &IMapContainer::get_GraphService);
    const auto attributes = [&](const QStringList& names) { return withAttributes ? &names : nullptr; };

    TPipeLayerIDsArray& layers = adapter.PipeLayers();
    for (int i = 0; i < layers.Count(); ++i) {
        const ComPtr<IGraphicLayer> graphic = layers.LayerAt(i);
        IMapLayer* layer = graphic.get();
        addEntry(service.get(), layer, 1, {ObjectKind::Pipe}, attributes(pipeAttributes()));
        addEntry(service.get(), layer, 1, {ObjectKind::Pump}, attributes(pumpAttributes()));
        addEntry(service.get(), layer, 0, {ObjectKind::PlainNode}, attributes(plainNodeAttributes()));
        addEntry(
            service.get(), layer, 0, {ObjectKind::Consumer, ObjectKind::Consumer2}, attributes(consumerAttributes()));
        addEntry(service.get(), layer, 0, {ObjectKind::Source}, attributes(sourceAttributes()));
        addEntry(service.get(), layer, honourValves ? 2 : 3, ValveKinds(), nullptr);
        const ComPtr<IGraphEntry> labels = hostCall(service, &IGraphService::AddLabelEntry, layer);
        hostCall(labels, &IGraphEntry::put_Kinds,
            kindArray({ObjectKind::FirstLabel, ObjectKind::FirstLabel + 1, ObjectKind::LastLabel}));
    }
    hostCall(service, &IGraphService::put_UseEntries, true);
    hostCall(service, &IGraphService::put_Filter, QString());

    // One search over every pipe layer: searched layer by layer, a network
    // found on one layer was lost to the search of the next.
    const double tolerance = hostCall(view, &IMapContainer::ViewToModelDistance, 10.0);
    const ComPtr<THostProgress> progress = makeComObject<THostProgress>(0, SearchProgressMax);
    const ComPtr<IGraphServiceProgress> reporting = queryInterface<IGraphServiceProgress>(service.get());
    if (reporting) {
        hostCall(reporting, &IGraphServiceProgress::put_ProgressSink, progress.get());
    }
    const auto detach = qScopeGuard([&] {
        if (reporting) {
            reporting->put_ProgressSink(nullptr);
        }
    });
    const TProgressOperation operation(SearchProgressMax, QStringLiteral("Поиск сети..."), 100);
    ComPtr<IGraph> graph;
    try {
        graph = hostCall(service, &IGraphService::GraphAtPoint, x, y, tolerance);
        if (!graph) {
            graph = hostCall(service, &IGraphService::GraphNearPoint, x, y, tolerance);
        }
    } catch (const EOleSysError&) {
        // A search stopped by the user's abort fails in the host with E_ABORT: the abort goes on.
        progress->rethrowStop();
        throw;
    }
    if (graph) {
        hostCall(service, &IGraphService::Accept, graph.get(), true, 0);
    }
    network.HeldGraph = graph;
    adapter.HeldGraphService() = service;
}

} // namespace

// ---------------------------------------------------------------------------
// The build

namespace {

// How a value shows in a message; an array or an object has no text of its own.
QString shownValue(const OleVariant& value)
{
    OleVariant text;
    if (SUCCEEDED(value.changeType(varOleStr, text))) {
        return u'«' + text.toString() + u'»';
    }
    return (value.vt() & varArray) ? QStringLiteral("массив") : QStringLiteral("значение без текста");
}

// The attribute's text; none when it has no text.
std::optional<QString> textOf(const OleVariant& value)
{
    if (value.isEmpty() || value.isNull()) {
        return QString();
    }
    OleVariant text;
    if (FAILED(value.changeType(varOleStr, text))) {
        return std::nullopt;
    }
    return text.toString();
}

// The attribute's number; none when it is not a finite number.
std::optional<double> numberOf(const OleVariant& value)
{
    if (value.isEmpty() || value.isNull()) {
        return 0.0;
    }
    OleVariant number;
    if (FAILED(value.changeType(varDouble, number)) || !std::isfinite(number.toDouble())) {
        return std::nullopt;
    }
    return number.toDouble();
}

// A number as a refusal's details show it: as many digits as it was given with.
QString shownNumber(double value)
{
    return FloatToStrGeneral(value, 15);
}

// "Участок «name»: " and the value in format.
QString partValue(const TPipeNetRib* rib, const QString& format, double value)
{
    return QStringLiteral("Участок «%1»: ").arg(rib->Name()) + format.arg(shownNumber(value));
}

// The plug-in's node or rib that a graph item's tag names.
template<class Part> Part* partOf(TPipeNet& network, IGraphItem* item)
{
    OleVariant tag;
    if (item) {
        tag = hostCall(item, &IGraphItem::get_Tag);
    }
    OleVariant handle;
    Part* part = nullptr;
    if (SUCCEEDED(tag.changeType(varInteger, handle))) {
        part = Part::FromHandle(handle.toInt());
    }
    if (!part || part->Owner() != &network) {
        OleCheck(E_UNEXPECTED);
    }
    return part;
}

// The graph as the build reads it, item by item through the items' objects
// (any host), or whole through IGraphBulk (Geldarro's): items are numbered
// nodes first, then edges.
class TGraphReader
{
public:
    TGraphReader(TFlowGisAdapter& adapter, const ComPtr<IGraph>& graph)
        : m_adapter(adapter)
        , m_graph(graph)
        , m_bulk(graph.query<IGraphBulk>())
        , m_nodeCount(hostCall(graph, &IGraph::get_NodeCount))
        , m_edgeCount(hostCall(graph, &IGraph::get_EdgeCount))
    {
        // A graph of nodes alone (a source without pipes) has no ends to ask for.
        if (m_bulk && m_edgeCount > 0) {
            // Every end is written by the call: the arrays are not cleared first.
            m_first = std::make_unique_for_overwrite<std::int32_t[]>(static_cast<std::size_t>(m_edgeCount));
            m_second = std::make_unique_for_overwrite<std::int32_t[]>(static_cast<std::size_t>(m_edgeCount));
            hostCall(m_bulk, &IGraphBulk::EdgeEnds, m_edgeCount, m_first.get(), m_second.get());
        }
    }

    std::int32_t nodeCount() const { return m_nodeCount; }
    std::int32_t edgeCount() const { return m_edgeCount; }
    std::int32_t edgeItem(std::int32_t edge) const { return m_nodeCount + edge; }

    // Makes the item current: what follows reads its features.
    void select(std::int32_t item)
    {
        m_item = item;
        m_feature = nullptr;
        m_featureIndex = -1;
        m_readPart = -1;
        m_features = m_ahead ? m_ahead->item(item) : nullptr;
        if (m_features) {
            // The item's captions, which follow its features, are of no kind the build reads.
            m_itemObject = nullptr;
            m_partCount = m_features->count();
            return;
        }
        if (m_bulk) {
            m_itemObject = nullptr;
            m_partCount = hostCall(m_bulk, &IGraphBulk::PartCount, item);
            return;
        }
        if (item < m_nodeCount) {
            m_itemObject = hostCall(m_graph, &IGraph::get_Node, item);
        } else {
            m_itemObject = hostCall(m_graph, &IGraph::get_Edge, item - m_nodeCount);
        }
        m_partCount = hostCall(m_itemObject, &IGraphItem::get_FeatureCount);
    }
    std::int32_t partCount() const { return m_partCount; }
    std::int32_t kind(std::int32_t part)
    {
        if (m_features) {
            return m_features->kind(part);
        }
        if (m_bulk) {
            return hostCall(m_bulk, &IGraphBulk::PartKind, m_item, part);
        }
        return hostCall(feature(part), &IGraphFeature::get_Kind);
    }
    OleVariant value(std::int32_t part, const QString& name)
    {
        if (m_bulk) {
            return hostCall(m_bulk, &IGraphBulk::PartValue, m_item, part, name);
        }
        return hostCall(feature(part), &IGraphFeature::AttributeValue, name, true);
    }
    // A value that is no text or no number is refused as faulty data: the
    // feature is selected and the message names the attribute and the value.
    QString name(std::int32_t part)
    {
        const QString& nameAttribute = attributeNames().Name;
        if (m_bulk) {
            // Plain texts come without a variant; anything else takes the general way.
            QString text;
            const HRESULT status = m_bulk->PartText(m_item, part, nameAttribute, &text);
            OleCheck(status);
            if (status == S_OK) {
                return text;
            }
        }
        const OleVariant given = value(part, nameAttribute);
        const std::optional<QString> text = textOf(given);
        if (!text) {
            reject(part, true, QStringLiteral("Неверное значение атрибута \"Name\": %1").arg(shownValue(given)));
        }
        return *text;
    }
    // Names target after the part's "Name". Geldarro hands the map's UTF-8
    // bytes, which the network keeps as they come; anything else goes the way of name().
    template<class Part> void setName(Part* target, std::int32_t part)
    {
        if (m_features && (m_features->given(part) & GraphPartsBlock::TextGiven) != 0) {
            target->SetNameUtf8(m_features->text(part));
            return;
        }
        if (m_bulk) {
            const char* bytes = nullptr;
            std::int32_t size = 0;
            const HRESULT status = m_bulk->PartTextUtf8(m_item, part, attributeNames().Name, &bytes, &size);
            OleCheck(status);
            if (status == S_OK) {
                target->SetNameUtf8(std::string_view(bytes, static_cast<std::size_t>(size)));
                return;
            }
        }
        target->SetName(name(part));
    }
    // Asks Geldarro's graph for the part's numbers of names at once; number()
    // then takes each from here by its place in names. A number the call
    // cannot give, or a call that fails, is asked for again on its turn, so
    // that a refusal comes where it came before.
    void readNumbers(std::int32_t part, const QStringList& names)
    {
        m_readPart = -1;
        m_askedPart = part;
        m_askedNames = &names;
        if (!m_bulk || names.size() > static_cast<qsizetype>(std::size(m_readNumbers))) {
            return;
        }
        if (m_features && &names == namesOfKind(m_features->kind(part))) {
            // What PartNumbers gives, read ahead.
            const double* numbers = m_features->numbers(part);
            std::copy(numbers, numbers + names.size(), m_readNumbers);
            m_readGiven = m_features->given(part) & ~GraphPartsBlock::TextGiven;
            m_readPart = part;
            return;
        }
        if (SUCCEEDED(m_bulk->PartNumbers(m_item, part, names.constData(), static_cast<std::int32_t>(names.size()),
                m_readNumbers, &m_readGiven))) {
            m_readPart = part;
        }
    }
    // The number at place k of the names the last readNumbers of part asked for.
    double number(std::int32_t part, std::int32_t k)
    {
        Q_ASSERT(part == m_askedPart && k >= 0 && k < m_askedNames->size());
        if (part == m_readPart && (m_readGiven >> k & 1) != 0) {
            return m_readNumbers[k];
        }
        return number(part, m_askedNames->at(k));
    }
    double number(std::int32_t part, const QString& name)
    {
        if (m_bulk) {
            // Plain numbers come without a variant; anything else takes the general way.
            double number = 0;
            const HRESULT status = m_bulk->PartNumber(m_item, part, name, &number);
            OleCheck(status);
            if (status == S_OK) {
                return number;
            }
        }
        const OleVariant given = value(part, name);
        const std::optional<double> number = numberOf(given);
        if (!number) {
            reject(part, true,
                QStringLiteral("Неверное числовое значение атрибута \"%1\": %2").arg(name, shownValue(given)));
        }
        return *number;
    }
    // Tags the item with a part's handle.
    void setTag(std::int32_t handle)
    {
        if (m_bulk) {
            OleCheck(m_bulk->SetItemIntegerTag(m_item, handle));
        } else {
            hostCall(m_itemObject, &IGraphItem::put_Tag, OleVariant(handle));
        }
    }
    // When condition holds: selects the feature, shows message (with the
    // values at fault in details) and raises it.
    void reject(std::int32_t part, bool condition, const QString& message, const QString& details = {})
    {
        if (!condition) {
            return;
        }
        tell(part, message, details);
        throw ENetBuildError(message);
    }
    // Shows the part alone, in the middle of the map, and message in a box.
    void tell(std::int32_t part, const QString& message, const QString& details)
    {
        stopReadingAhead();
        clearSelectionForCulprit(m_adapter);
        centreOnCulprit(m_adapter, hostFeature(part).get());
        if (m_bulk) {
            hostCall(m_bulk, &IGraphBulk::SelectPart, m_item, part, true);
        } else {
            hostCall(feature(part), &IGraphFeature::Select, true);
        }
        ShowRefusal(message, details);
    }
    // Reads the items' features on plan's threads ahead of the build, when
    // the graph offers it; items then are selected in their order.
    void readAhead(const TReadAheadPlan& plan)
    {
        if (!m_bulk) {
            return;
        }
        const std::vector<GraphPartQuery> queries = partQueries();
        ComPtr<IGraphPartsReader> reader;
        if (FAILED(m_bulk->PartsReader(queries.data(), std::int32_t(queries.size()), reader.put())) || !reader) {
            return;
        }
        try {
            m_ahead = std::make_unique<TGraphReadAhead>(
                reader.get(), m_nodeCount + m_edgeCount, widestQuery(queries), plan);
            m_partsReader = reader;
        } catch (const std::bad_alloc&) {
            // Without room for the blocks the build reads item by item, and fails where that fails.
        }
    }
    // Before anything is shown to the user, whose window may then change the map.
    void stopReadingAhead()
    {
        if (m_ahead) {
            m_ahead->stop();
        }
    }
    // The plug-in's nodes at the ends of the current edge. The build made
    // them in the graph's order, count of them, from row firstRow of the
    // network's list on; an end past them is the host's fault, as an item
    // without its part's tag is.
    std::pair<TPipeNetNode*, TPipeNetNode*> ends(TPipeNet& network, std::size_t firstRow, std::size_t count)
    {
        if (m_bulk) {
            const auto edge = static_cast<std::size_t>(m_item - m_nodeCount);
            const auto node = [&](std::int32_t index) {
                if (index < 0 || static_cast<std::size_t>(index) >= count) {
                    OleCheck(E_UNEXPECTED);
                }
                return network.nodeAt(firstRow + static_cast<std::size_t>(index));
            };
            return {node(m_first[edge]), node(m_second[edge])};
        }
        const ComPtr<IGraphEdge> edge = m_itemObject.query<IGraphEdge>();
        const ComPtr<IGraphNode> first = hostCall(edge, &IGraphEdge::get_FirstNode);
        const ComPtr<IGraphNode> second = hostCall(edge, &IGraphEdge::get_SecondNode);
        return {partOf<TPipeNetNode>(network, first.get()), partOf<TPipeNetNode>(network, second.get())};
    }

private:
    // The map's feature of a part of the current item; on the bulk way the
    // item's object is made for it, as only a refusal asks.
    ComPtr<IFeature> hostFeature(std::int32_t part)
    {
        if (m_bulk && !m_itemObject) {
            if (m_item < m_nodeCount) {
                m_itemObject = hostCall(m_graph, &IGraph::get_Node, m_item);
            } else {
                m_itemObject = hostCall(m_graph, &IGraph::get_Edge, m_item - m_nodeCount);
            }
        }
        return hostCall(feature(part), &IGraphFeature::get_Feature);
    }

    const ComPtr<IGraphFeature>& feature(std::int32_t part)
    {
        if (m_featureIndex != part) {
            m_feature = hostCall(m_itemObject, &IGraphItem::get_Feature, part);
            m_featureIndex = part;
        }
        return m_feature;
    }

    TFlowGisAdapter& m_adapter;
    ComPtr<IGraph> m_graph;
    ComPtr<IGraphBulk> m_bulk;
    std::int32_t m_nodeCount;
    std::int32_t m_edgeCount;
    std::unique_ptr<std::int32_t[]> m_first;
    std::unique_ptr<std::int32_t[]> m_second;
    std::int32_t m_item = -1;
    std::int32_t m_partCount = 0;
    ComPtr<IGraphItem> m_itemObject;
    ComPtr<IGraphFeature> m_feature;
    std::int32_t m_featureIndex = -1;
    ComPtr<IGraphPartsReader> m_partsReader;
    std::unique_ptr<TGraphReadAhead> m_ahead;
    // The current item's features when they were read ahead, else null.
    const TItemFeatures* m_features = nullptr;
    // What readNumbers was last asked for; the numbers it read: of which part, which were given.
    std::int32_t m_askedPart = -1;
    const QStringList* m_askedNames = nullptr;
    std::int32_t m_readPart = -1;
    double m_readNumbers[8] {};
    std::uint32_t m_readGiven = 0;
};

// The graph's bounds (IGraphBounds), asked on a thread of their own while
// the build orders the network: the host walks every vertex of the network's
// features for them, some tens of milliseconds at a million nodes, with the
// second core idle. On one core, or without a thread, they are asked where
// they are wanted. The thread reads the map only; it is joined before
// anything is shown to the user, whose window may then change the map.
class TBoundsAhead
{
public:
    struct Result
    {
        HRESULT status = S_FALSE;
        double left = 0;
        double bottom = 0;
        double right = 0;
        double top = 0;
    };

    TBoundsAhead(IGraph* graph, int cores)
        : m_bounds(queryInterface<IGraphBounds>(graph))
    {
        if (!m_bounds || cores <= 1) {
            return;
        }
        // Without a thread they are asked when wanted.
        m_thread.start(m_ask);
    }
    ~TBoundsAhead() { wait(); }
    TBoundsAhead(const TBoundsAhead&) = delete;
    TBoundsAhead& operator=(const TBoundsAhead&) = delete;

    // Whether the graph tells its bounds at all.
    bool offered() const { return m_bounds != nullptr; }
    // Waits for the thread; nothing else reads the map through it after.
    void wait() { m_thread.join(); }
    // What the graph answered, asked now when no thread asked; a failure
    // of the thread's call raised here.
    const Result& result()
    {
        wait();
        if (!m_asked) {
            ask();
        }
        if (m_fault) {
            std::rethrow_exception(std::exchange(m_fault, nullptr));
        }
        return m_result;
    }

private:
    void ask()
    {
        m_asked = true;
        try {
            m_result.status = m_bounds->Bounds(&m_result.left, &m_result.bottom, &m_result.right, &m_result.top);
        } catch (...) {
            m_fault = std::current_exception();
        }
    }

    // The thread's work: ask, which keeps any fault for result().
    struct Ask
    {
        TBoundsAhead* ahead;
        void operator()() const { ahead->ask(); }
    };

    ComPtr<IGraphBounds> m_bounds;
    Result m_result;
    bool m_asked = false;
    std::exception_ptr m_fault;
    Ask m_ask {this};
    BareThread m_thread;
};

// Where a feature of the network lies and where the calculation's captions
// would: within what a Geldarro map file holds, or the map the calculation
// writes could never be read again. The graph tells the bounds of all its
// features at once; only a network near the limit is walked, item by item
// through their objects, for the feature at fault. A caption is taken to be
// made anew, though the host keeps one the feature already has where it is.
class TPlaceCheck
{
public:
    TPlaceCheck(TFlowGisAdapter& adapter, TPipeNet& network, IGraph* graph)
        : m_adapter(adapter)
        , m_network(network)
        , m_graph(graph)
    {
    }

    // Selects the first feature at fault alone, shows why and raises
    // ENetBuildError. bounds asks the graph for its bounds.
    void run(TBoundsAhead& bounds)
    {
        if (!bounds.offered()) {
            // Another host keeps maps within a bound of its own, if it has one.
            return;
        }
        const TBoundsAhead::Result& given = bounds.result();
        OleCheck(given.status);
        if (given.status != S_OK) {
            return;
        }
        const double left = given.left;
        const double bottom = given.bottom;
        const double right = given.right;
        const double top = given.top;
        const ComPtr<IMapContainer> view = hostCall(m_adapter.Application(), &IApplication::get_ActiveView);
        m_offset = hostCall(view, &IMapContainer::ViewToModelDistance, CaptionOffsetViewUnits);
        // A caption lies farthest from its feature in y, as the last a point has.
        const std::int32_t lastIndex = std::max(NodeCaptionCount, PipeCaptionCount) - 1;
        const double room = m_offset * (1 + 2 * lastIndex) + PlaceSlack;
        if (std::max({-left, -bottom, right, top}) <= MaxMapCoordinate - room) {
            return;
        }
        for (const auto& node : m_network.Nodes()) {
            const ComPtr<IGraphNode> item = hostCall(m_graph, &IGraph::get_Node, node->Source(0));
            checkItem(item.get(), NodeCaptionCount, QStringLiteral("Узел «%1»: ").arg(node->Name()));
        }
        for (const auto& rib : m_network.Ribs()) {
            const ComPtr<IGraphEdge> item = hostCall(m_graph, &IGraph::get_Edge, rib->Source(0));
            checkItem(
                item.get(), rib->IsPump() ? 0 : PipeCaptionCount, QStringLiteral("Участок «%1»: ").arg(rib->Name()));
        }
    }

private:
    // Room for the rounding of a caption's place, which the host reckons
    // apart: some dozens of the last digit's steps at the bound.
    static constexpr double PlaceSlack = MaxMapCoordinate * 1e-14;

    static QString boundText()
    {
        static_assert(MaxMapCoordinate == 1e15, "the text names the bound");
        return QStringLiteral("(±1e15)");
    }

    static QString placeText(const QPointF& place)
    {
        return QStringLiteral("x = %1, y = %2").arg(shownNumber(place.x()), shownNumber(place.y()));
    }

    // The item's features, their captions aside: each within the bound, and
    // the captions of the first, which the host places beside it, too.
    void checkItem(IGraphItem* item, std::int32_t captions, const QString& named)
    {
        const std::int32_t count = hostCall(item, &IGraphItem::get_FeatureCount);
        bool captioned = false;
        for (std::int32_t f = 0; f < count; ++f) {
            const ComPtr<IGraphFeature> part = hostCall(item, &IGraphItem::get_Feature, f);
            const std::int32_t kind = hostCall(part, &IGraphFeature::get_Kind);
            if (kind >= ObjectKind::FirstLabel && kind <= ObjectKind::LastLabel) {
                continue;
            }
            const ComPtr<IFeature> feature = hostCall(part, &IGraphFeature::get_Feature);
            const std::vector<QPointF> points = verticesOf(feature.get());
            for (qsizetype v = 0; v < qsizetype(points.size()); ++v) {
                const QPointF& point = points[std::size_t(v)];
                for (const double coordinate : {point.x(), point.y()}) {
                    if (!(std::abs(coordinate) <= MaxMapCoordinate)) {
                        refuse(part.get(), feature.get(),
                            named
                                + QStringLiteral("координата %1 вне допустимого диапазона %2")
                                      .arg(QString::number(coordinate, 'g', 17), boundText()),
                            QStringLiteral("Вершина %1: ").arg(v) + placeText(point));
                    }
                }
            }
            if (captioned || points.empty()) {
                continue;
            }
            captioned = true;
            for (std::int32_t index = 0; index < captions; ++index) {
                const QPointF place = captionPlace(points, index);
                if (!(std::max(std::abs(place.x()), std::abs(place.y())) <= MaxMapCoordinate - PlaceSlack)) {
                    refuse(part.get(), feature.get(),
                        named + QStringLiteral("подпись легла бы за пределами допустимых координат карты ")
                            + boundText(),
                        QStringLiteral("Подпись %1: ").arg(index) + placeText(place));
                }
            }
        }
    }

    static std::vector<QPointF> verticesOf(IFeature* feature)
    {
        std::vector<QPointF> points;
        const ComPtr<IGeometry> geometry = queryInterface<IGeometry>(hostCall(feature, &IFeature::get_Geometry).get());
        if (!geometry) {
            return points;
        }
        const std::int32_t count = hostCall(geometry, &IGeometry::get_PointCount);
        for (std::int32_t i = 0; i < count; ++i) {
            const ComPtr<IPoint> point = hostCall(geometry, &IGeometry::get_Point, i);
            points.emplace_back(hostCall(point, &IPoint::get_X), hostCall(point, &IPoint::get_Y));
        }
        return points;
    }

    // Where the host places a new caption of the index beside a feature
    // through points, as CaptionOffsetViewUnits says.
    QPointF captionPlace(const std::vector<QPointF>& points, std::int32_t index) const
    {
        if (points.size() < 2) {
            return points.front() + QPointF(m_offset, m_offset * (1 + 2 * index));
        }
        double total = 0;
        for (std::size_t i = 1; i < points.size(); ++i) {
            total += QLineF(points[i - 1], points[i]).length();
        }
        // The middle of the line's length and the segment it lies on.
        QPointF middle = points.front();
        QLineF segment(points.front(), points.back());
        double left = total / 2;
        for (std::size_t i = 1; i < points.size(); ++i) {
            const QLineF piece(points[i - 1], points[i]);
            const double length = piece.length();
            if (left <= length && length > 0) {
                middle = piece.pointAt(left / length);
                segment = piece;
                break;
            }
            left -= length;
        }
        const double length = segment.length();
        const QPointF normal = length > 0 ? QPointF(-segment.dy() / length, segment.dx() / length) : QPointF(0, 1);
        const double side = index % 2 == 0 ? 1.0 : -1.0;
        return middle + normal * side * m_offset * (1 + index / 2);
    }

    [[noreturn]] void refuse(IGraphFeature* part, IFeature* feature, const QString& message, const QString& details)
    {
        clearSelectionForCulprit(m_adapter);
        centreOnCulprit(m_adapter, feature);
        hostCall(part, &IGraphFeature::Select, true);
        ShowRefusal(message, details);
        throw ENetBuildError(message);
    }

    TFlowGisAdapter& m_adapter;
    TPipeNet& m_network;
    IGraph* m_graph;
    double m_offset = 0;
};

class TNetBuilder
{
public:
    TNetBuilder(TFlowGisAdapter& adapter, const TReadAheadPlan& plan)
        : m_adapter(adapter)
        , m_network(adapter.Network())
        , m_graph(m_network.HeldGraph)
        , m_plan(plan)
    {
        if (!m_graph) {
            OleCheck(E_POINTER);
        }
    }

    void run()
    {
        hostCall(m_graph, &IGraph::ResetTags);
        TGraphReader reader(m_adapter, m_graph);
        m_reader = &reader;
        // The names stay in the map's texts where it lends them: some 30 MB at a million nodes.
        m_network.BorrowTexts(m_graph.get());
        reader.readAhead(m_plan);
        // Made in the graph's order after the rows there are, none of which goes during the build.
        m_network.settle();
        m_firstRow = static_cast<std::size_t>(m_network.NodeCount());
        // A node a graph node, a rib an edge (its line is a pipe or a pump):
        // their room made at once, its pages on a thread of their own. What
        // the build leaves unused goes when it ends, also when it fails.
        try {
            m_network.reserveParts(std::size_t(reader.nodeCount()), std::size_t(reader.edgeCount()));
        } catch (const std::bad_alloc&) {
            // Without the room at once the parts are made as the build goes, and fail where that fails.
            m_network.releaseSpare();
        }
        std::optional<PagesAhead> pages(std::in_place, spareRanges());
        const auto unused = qScopeGuard([&] {
            pages.reset();
            m_network.releaseSpare();
        });
        const TProgressOperation progress(
            reader.nodeCount() + reader.edgeCount(), QStringLiteral("Построение сети..."), 100);
        for (std::int32_t i = 0; i < reader.nodeCount(); ++i) {
            SetProgressEvery(i, ProgressStride);
            buildNode(reader, i);
        }
        for (std::int32_t i = 0; i < reader.edgeCount(); ++i) {
            SetProgressEvery(reader.nodeCount() + i, ProgressStride);
            buildEdge(reader, i);
        }
        reader.stopReadingAhead();
        pages.reset();
        m_network.releaseSpare();
        if (m_sourceCount != 1) {
            // Told in a box as the other refusals are: a part cut off by a
            // closed valve has no source, and the user clicked on it.
            const QString message = QStringLiteral("Необходимо задать один источник.");
            ShowRefusal(message, QStringLiteral("Источников в выбранной части сети: %1").arg(m_sourceCount));
            throw ENetBuildError(message);
        }
        // The map's bounds asked beside the ordering, which reads only the network.
        TBoundsAhead bounds(m_graph.get(), OrderedBlocks::usableCores());
        m_network.OrderFromSource(m_source);
        bounds.wait();
        refuseLoops();
        TPlaceCheck(m_adapter, m_network, m_graph.get()).run(bounds);
    }

private:
    std::vector<PagesAhead::Range> spareRanges() const
    {
        std::vector<PagesAhead::Range> ranges;
        m_network.forEachSpareRange([&](const void* start, std::size_t bytes) { ranges.emplace_back(start, bytes); });
        return ranges;
    }

    void setElevation(TPipeNetNode* node, double height)
    {
        if (height == 0) {
            return;
        }
        if (!node->HeightSet()) {
            node->Height() = height;
            node->HeightSet() = true;
            return;
        }
        // Mostly the very height the node has, which agrees without a division.
        const double known = node->Height();
        if (height == known && std::isfinite(height)) {
            return;
        }
        if (!HeightsAgree(height, known)) {
            m_reader->stopReadingAhead();
            CheckHeight(m_adapter, node, height, node->Height());
        }
    }

    // "# number", made without a heap block and in the UTF-8 the network
    // keeps its names in: a big map has many unnamed nodes.
    static void nameUnnamed(TPipeNetNode* node, int number)
    {
        char text[2 + 16] = {'#', ' '};
        const char* end = std::to_chars(text + 2, std::end(text), number).ptr;
        node->SetNameUtf8(std::string_view(text, std::size_t(end - text)));
    }

    void buildNode(TGraphReader& reader, std::int32_t index)
    {
        reader.select(index);
        TPipeNetNode* node = m_network.NewNode();
        ++m_builtNodes;
        reader.setTag(node->Handle());
        node->AddSource(index);

        for (std::int32_t f = 0; f < reader.partCount(); ++f) {
            switch (reader.kind(f)) {
            case ObjectKind::Consumer:
            case ObjectKind::Consumer2:
                reader.readNumbers(f, consumerAttributes());
                reader.setName(node, f);
                node->MutableConsumer().HeatingFlow = reader.number(f, ConsumerNumber::Q) / NetBuildFlowFactor;
                node->MutableConsumer().HotWaterFlow = reader.number(f, ConsumerNumber::Qhw) / NetBuildFlowFactor;
                node->MutableConsumer().RequiredHead = reader.number(f, ConsumerNumber::DH);
                setElevation(node, reader.number(f, ConsumerNumber::H));
                break;
            case ObjectKind::Source:
                reader.readNumbers(f, sourceAttributes());
                reader.setName(node, f);
                node->SupplyHead() = reader.number(f, SourceNumber::P1);
                node->ReturnHead() = reader.number(f, SourceNumber::P2);
                ++m_sourceCount;
                m_source = node;
                setElevation(node, reader.number(f, SourceNumber::H));
                break;
            case ObjectKind::PlainNode:
                reader.readNumbers(f, plainNodeAttributes());
                reader.setName(node, f);
                setElevation(node, reader.number(f, PlainNodeNumber::Z));
                break;
            default:
                break;
            }
        }
        if (!node->HasName()) {
            nameUnnamed(node, ++m_unnamedCount);
        }
    }

    TPipeNetRib* newRib(TGraphReader& reader, std::int32_t index)
    {
        const auto [first, second] = reader.ends(m_network, m_firstRow, m_builtNodes);
        TPipeNetRib* rib = m_network.NewRib(first, second, true);
        if (!rib) {
            OleCheck(E_UNEXPECTED);
        }
        reader.setTag(rib->Handle());
        rib->AddSource(index);
        return rib;
    }

    void buildEdge(TGraphReader& reader, std::int32_t index)
    {
        reader.select(reader.edgeItem(index));
        for (std::int32_t f = 0; f < reader.partCount(); ++f) {
            const std::int32_t kind = reader.kind(f);
            if (kind == ObjectKind::Pipe) {
                TPipeNetRib* rib = newRib(reader, index);
                reader.readNumbers(f, pipeAttributes());
                reader.setName(rib, f);
                const double diameter = reader.number(f, PipeNumber::D);
                rib->SetD(diameter / 1000);
                // The details only for a refusal: formatted for every pipe they took a tenth of the build.
                if (rib->GetD() < 1e-6) {
                    reader.reject(f, true, QStringLiteral("Диаметр участка задан неверно."),
                        partValue(rib, QStringLiteral("D = %1 мм"), diameter));
                }
                rib->D2() = reader.number(f, PipeNumber::D2) / 1000;
                if (rib->D2() == 0) {
                    rib->D2() = rib->GetD();
                }
                rib->K() = reader.number(f, PipeNumber::K) / 1000;
                const double length = reader.number(f, PipeNumber::L);
                try {
                    rib->SetLength(length);
                } catch (const EPipeNetLengthError& e) {
                    reader.tell(f, e.message(), partValue(rib, QStringLiteral("L = %1 м"), length));
                    throw;
                }
                if (rib->Length() < 1e-6) {
                    reader.reject(f, true, QStringLiteral("Длина участка задана неверно."),
                        partValue(rib, QStringLiteral("L = %1 м"), length));
                }
                rib->R() = reader.number(f, PipeNumber::R);
                setElevation(rib->NodeFrom(), reader.number(f, PipeNumber::H1));
                setElevation(rib->NodeTo(), reader.number(f, PipeNumber::H2));
            } else if (kind == ObjectKind::Pump) {
                TPipeNetRib* rib = newRib(reader, index);
                rib->IsPump() = true;
                reader.readNumbers(f, pumpAttributes());
                reader.setName(rib, f);
                rib->MutableState().Pnom = reader.number(f, PumpNumber::Pnom);
                const double height = reader.number(f, PumpNumber::H);
                setElevation(rib->NodeFrom(), height);
                setElevation(rib->NodeTo(), height);
            }
        }
    }

    // Ordered breadth-first from the source, a tree gives every node it
    // reaches but the source exactly one rib to an earlier node; a second one
    // closes a loop, or doubles a pipe, and a rib from a node to itself is a
    // ring drawn as one line.
    // The ribs are walked by their rows and their ends' rows (a node's row is
    // its index), so that no rib and no node at a rib's other end is read.
    void refuseLoops()
    {
        const auto& nodes = m_network.Nodes();
        const TPipeNetRibColumns& rc = m_network.RibColumns();
        for (std::size_t v = 0; v < nodes.size(); ++v) {
            const auto node = nodes[v];
            if (!node->HasTag()) {
                continue;
            }
            int upstream = 0;
            const TPipeNetRib* closing = nullptr;
            for (const std::int32_t row : node->RibRows()) {
                const auto r = std::size_t(row);
                const auto from = std::size_t(rc.NodeFrom[r]);
                const std::size_t other = from == v ? std::size_t(rc.NodeTo[r]) : from;
                if (other == v || (other < v && ++upstream > 1)) {
                    closing = m_network.ribAt(r);
                    break;
                }
            }
            if (closing) {
                clearSelectionForCulprit(m_adapter);
                const ComPtr<IGraphItem> joint = hostCall(m_graph, &IGraph::get_Node, node->Source(0));
                const ComPtr<IGraphItem> edge = hostCall(m_graph, &IGraph::get_Edge, closing->Source(0));
                // A joint of pipes without a node's symbol shows by the pipe that closes the loop.
                ComPtr<IFeature> shown = placedFeatureOf(joint.get());
                centreOnCulprit(m_adapter, shown ? shown.get() : placedFeatureOf(edge.get()).get());
                selectItem(joint.get());
                selectItem(edge.get());
                const QString message = QStringLiteral(
                    "Сеть содержит кольцо или параллельные участки. Расчёт возможен только для тупиковой сети.");
                ShowRefusal(message, QStringLiteral("Узел «%1», участок «%2»").arg(node->Name(), closing->Name()));
                throw ENetBuildError(message);
            }
        }
    }

    static void selectItem(IGraphItem* item) { hostCall(item, &IGraphItem::Select, true); }

    TFlowGisAdapter& m_adapter;
    TPipeNet& m_network;
    ComPtr<IGraph> m_graph;
    TReadAheadPlan m_plan;
    TGraphReader* m_reader = nullptr;
    // The plug-in's node of graph node i lies in row m_firstRow + i until the ordering.
    std::size_t m_firstRow = 0;
    std::size_t m_builtNodes = 0;
    int m_sourceCount = 0;
    TPipeNetNode* m_source = nullptr;
    int m_unnamedCount = 0;
};

} // namespace

void BuildPipeNetFromGraph(TFlowGisAdapter& adapter)
{
    BuildPipeNetFromGraph(adapter, TReadAheadPlan::forThisMachine());
}

void BuildPipeNetFromGraph(TFlowGisAdapter& adapter, const TReadAheadPlan& plan)
{
    asNetBuildStep(QStringLiteral("построение сети по графу"), [&] { TNetBuilder(adapter, plan).run(); });
}

bool HeightsAgree(double newHeight, double oldHeight)
{
    return (oldHeight > 0 && std::abs((oldHeight - newHeight) / oldHeight) <= 0.001)
        || (oldHeight <= 0 && newHeight > 0 && std::abs((oldHeight - newHeight) / newHeight) <= 0.001)
        || (oldHeight <= 0 && newHeight <= 0);
}

void CheckHeight(TFlowGisAdapter& adapter, TPipeNetNode* node, double newHeight, double oldHeight)
{
    if (HeightsAgree(newHeight, oldHeight)) {
        return;
    }
    const ComPtr<IGraph>& graph = adapter.Network().HeldGraph;
    if (graph && !node->Sources.isEmpty()) {
        clearSelectionForCulprit(adapter);
        const ComPtr<IGraphItem> item = hostCall(graph, &IGraph::get_Node, node->Source(0));
        centreOnCulprit(adapter, placedFeatureOf(item.get()).get());
        hostCall(item, &IGraphItem::Select, true);
    }
    const QString message = QStringLiteral("Проверьте высотные отметки в узле и прилегающих рёбрах.");
    ShowRefusal(message,
        QStringLiteral("Узел «%1»: отметка %2 м, у прилегающего ребра %3 м")
            .arg(node->Name(), shownNumber(oldHeight), shownNumber(newHeight)));
    throw ENetBuildError(message);
}

void RejectFeature(IGraphFeature* feature, bool condition, const QString& message)
{
    if (!condition) {
        return;
    }
    hostCall(feature, &IGraphFeature::Select, true);
    ShowMessageBox(message, QMessageBox::Warning);
    throw ENetBuildError(message);
}
