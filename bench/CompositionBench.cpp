// Layered compositions of n layers stored and read back in each of the three containers.
//
//     Save/<container>/<n>   SaveToFile of a composition of n rectangle layers (10 each in folders of 10 in
//                            folders), 20 bookmarks and 10 assemblies that cover every aspect; the counter
//                            "bytes" is the document's size. The preview is drawn twice a save (the stream
//                            "DocumentPreview" and the key "Preview"); Preview/<n> measures one drawing of it
//     Load/<container>/<n>   the same document read into a new composition (layer classes found in the registry,
//                            every layer, folder and assembly rebuilt)
//     Preview/<n>            MakePreview alone: the part of a save that draws
//     Draw/<n>               the composition drawn into a 1920 x 1080 image in phases of 10 ms
//
// Containers: CompoundFile (libgsf), XML (zlib-compressed items as text), Depot (the database depot on SQLite).
// items_per_second counts layers; the goal is a per-layer cost that stays flat from 10^3 to 10^4 layers (no
// step grows with the square of the layers or of the folder depth), which Complexity reports as O(N); reading
// is measured to 10^5 layers.
//
// Run with --benchmark_repetitions=3 on a busy machine and compare the "_min" lines.

#include "sx/base/DBDepots.h"
#include "sx/base/PrpStrmsBin.h"
#include "sx/base/PrpStrmsOld.h"
#include "sx/base/PrpStrmsXML.h"
#include "sx/compositions/Assemblies.h"
#include "sx/compositions/Bookmarks.h"
#include "sx/compositions/CompositionDocs.h"
#include "sx/compositions/FolderLayers.h"
#include "sx/compositions/LayeredCompositions.h"

#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace {

// A layer of a few rectangles kept as one buffer item, as a simple application layer keeps its data.
class TBenchRectLayer : public TCompositionLayer
{
    TV_COMPOSITION_LAYER_CLASS(TBenchRectLayer, TCompositionLayer)
public:
    static QString StaticClassName() { return QStringLiteral("TBenchRectLayer"); }
    static QUuid StaticClassID() { return QUuid(QStringLiteral("{8D1F6E52-4A7B-4C19-9F0E-2B5D7A3C6E01}")); }
    using TCompositionLayer::TCompositionLayer;

    std::vector<TModelRect> Rects;

    TModelRect GetExtent() const override
    {
        TModelRect r = EmptyModelRect;
        for (const TModelRect& rect : Rects) {
            r = UnionBounds(r, rect);
        }
        return r;
    }
    void DrawContent(QPainter& Canvas, TCoordinateTransformator& Transformator, std::uint32_t TimeOverTick, bool, bool,
        int& Cursor1, int&, int&, bool& Finished) override
    {
        int next = Cursor1 == 2147483647 ? 0 : Cursor1;
        Canvas.setPen(Qt::NoPen);
        Canvas.setBrush(QColor(40, 90, 160));
        for (; next < int(Rects.size()); ++next) {
            if (TickPassed(TimeOverTick)) {
                Cursor1 = next;
                Finished = false;
                return;
            }
            const TModelRect& r = Rects[std::size_t(next)];
            const TPoint a = Transformator.ModelPointToDevice({r.Left, r.Top});
            const TPoint b = Transformator.ModelPointToDevice({r.Right, r.Bottom});
            Canvas.drawRect(QRect(QPoint(a.X, a.Y), QPoint(b.X, b.Y)).normalized());
        }
        Finished = true;
    }
    void SaveToStream(TPropertyStream& Stream) override
    {
        TCompositionLayer::SaveToStream(Stream);
        Stream.WriteBuffer(QStringLiteral("Rects"),
            QByteArrayView(reinterpret_cast<const char*>(Rects.data()), qsizetype(Rects.size() * sizeof(TModelRect))));
    }
    void LoadFromStream(TPropertyStream& Stream, std::uint8_t& LoadAction) override
    {
        TCompositionLayer::LoadFromStream(Stream, LoadAction);
        const std::int32_t size = Stream.GetDataSize(QStringLiteral("Rects"));
        const int count = std::clamp(size / int(sizeof(TModelRect)), 0, 1024);
        Rects.assign(std::size_t(count), TModelRect {});
        if (count > 0 && !Stream.ReadBuffer(QStringLiteral("Rects"), Rects.data(), count * int(sizeof(TModelRect)))) {
            Rects.clear();
        }
    }
};

void registerClasses()
{
    InitializePrpStrmsOld();
    InitializePrpStrmsBin();
    InitializePrpStrmsXML();
    RegisterLayerClass(TFolderLayer::StaticClass());
    RegisterLayerClass(TBenchRectLayer::StaticClass());
}

std::unique_ptr<TLayeredComposition> makeComposition(int layers)
{
    auto composition = std::make_unique<TLayeredComposition>();
    TCompositionPage* page = composition->GetActivePage();
    TFolderLayer* root = page->RootFolder();
    int n = 0;
    for (int f = 0; n < layers; ++f) {
        auto* folder = static_cast<TFolderLayer*>(TFolderLayer::StaticClass().Create(page, root));
        for (int g = 0; g < 10 && n < layers; ++g) {
            auto* sub = static_cast<TFolderLayer*>(TFolderLayer::StaticClass().Create(page, folder));
            for (int l = 0; l < 10 && n < layers; ++l, ++n) {
                auto* layer = static_cast<TBenchRectLayer*>(TBenchRectLayer::StaticClass().Create(page, sub));
                layer->SetUniqueCaption(QStringLiteral("Слой"));
                const double x = (n % 100) * 10.0;
                const double y = (n / 100) * 10.0;
                layer->Rects = {{x, y + 8, x + 8, y}, {x + 2, y + 6, x + 6, y + 2}};
                layer->Transparency = std::uint8_t(n % 7 == 0 ? 60 : 0);
            }
        }
    }
    for (int i = 0; i < 20; ++i) {
        composition->Bookmarks().Add(nullptr);
    }
    for (int i = 0; i < 10; ++i) {
        TAssembly* assembly = page->AddAssembly();
        assembly->Capture(0);
        assembly->Caption = QStringLiteral("Собрание %1").arg(i);
    }
    return composition;
}

enum Container { CompoundFile, XML, Depot };

QString documentName(const QTemporaryDir& dir, Container container)
{
    switch (container) {
    case XML:
        return dir.filePath(QStringLiteral("bench.xml"));
    case Depot:
        return QStringLiteral(":BenchComposition");
    case CompoundFile:
        break;
    }
    return dir.filePath(QStringLiteral("bench.cmp"));
}

qint64 documentSize(const QTemporaryDir& dir, Container container, const QString& name)
{
    if (container == Depot) {
        return QFileInfo(dir.filePath(QStringLiteral("depots.sqlite"))).size();
    }
    return QFileInfo(name).size();
}

void useDepotDatabaseIn(const QTemporaryDir& dir)
{
    TDepotDatabase database;
    database.databaseName = dir.filePath(QStringLiteral("depots.sqlite"));
    SetDepotDatabase(database);
}

void Save(benchmark::State& state, Container container)
{
    const int layers = int(state.range(0));
    QTemporaryDir dir;
    useDepotDatabaseIn(dir);
    auto composition = makeComposition(layers);
    const QString name = documentName(dir, container);
    for (auto _ : state) {
        composition->SaveToFile(name);
    }
    state.counters["bytes"] = double(documentSize(dir, container, name));
    state.SetItemsProcessed(state.iterations() * layers);
    state.SetComplexityN(layers);
}

void Load(benchmark::State& state, Container container)
{
    const int layers = int(state.range(0));
    QTemporaryDir dir;
    useDepotDatabaseIn(dir);
    const QString name = documentName(dir, container);
    makeComposition(layers)->SaveToFile(name);
    for (auto _ : state) {
        TLayeredComposition composition;
        LoadCompositionDocument(composition, name);
        int count = 0;
        composition.GetActivePage()->EnumLayers([&](TCompositionLayer* layer) { count += layer->IsFolder() ? 0 : 1; });
        if (count != layers || composition.GetActivePage()->AssemblyCount() != 10) {
            state.SkipWithError("the document did not read back whole");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * layers);
    state.SetComplexityN(layers);
}

void Preview(benchmark::State& state)
{
    const int layers = int(state.range(0));
    auto composition = makeComposition(layers);
    for (auto _ : state) {
        benchmark::DoNotOptimize(composition->MakePreview());
    }
    state.SetItemsProcessed(state.iterations() * layers);
    state.SetComplexityN(layers);
}

void Draw(benchmark::State& state)
{
    const int layers = int(state.range(0));
    auto composition = makeComposition(layers);
    QImage image(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    TPaintFlatTransformator t(TRect {0, 0, 1920, 1080}, TFlatPoint {0, 1080}, 1.0, 1.0, luAbstract);
    for (auto _ : state) {
        image.fill(Qt::white);
        QPainter painter(&image);
        std::unique_ptr<TUpdateData> data;
        bool finished = false;
        composition->DrawPhase(painter, t, dpStarting, NoTimeLimit, data, finished);
        do {
            composition->DrawPhase(painter, t, dpDrawing, GetTickCount() + 10, data, finished);
        } while (!finished);
        composition->DrawPhase(painter, t, dpFinishing, NoTimeLimit, data, finished);
    }
    state.SetItemsProcessed(state.iterations() * layers);
    state.SetComplexityN(layers);
}

void ranges(benchmark::internal::Benchmark* b)
{
    b->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
}

// Reading goes on to 10^5 layers, where a cost that grows with the document shows plainly; the save that makes
// the document to read is not timed (at 10^5 it takes minutes, most of them drawing the two previews).
void loadRanges(benchmark::internal::Benchmark* b)
{
    ranges(b);
    b->Arg(100000);
}

BENCHMARK_CAPTURE(Save, CompoundFile, CompoundFile)->Apply(ranges);
BENCHMARK_CAPTURE(Save, XML, XML)->Apply(ranges);
BENCHMARK_CAPTURE(Save, Depot, Depot)->Apply(ranges);
BENCHMARK_CAPTURE(Load, CompoundFile, CompoundFile)->Apply(loadRanges);
BENCHMARK_CAPTURE(Load, XML, XML)->Apply(loadRanges);
BENCHMARK_CAPTURE(Load, Depot, Depot)->Apply(loadRanges);
BENCHMARK(Preview)->Apply(ranges);
BENCHMARK(Draw)->Apply(ranges);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    registerClasses();
    return runBenchmarks(argc, argv);
}
