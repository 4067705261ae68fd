// Tiled rasters on a synthetic 24-bit image (RASTERS_BENCH_SIDE pixels a side,
// 20,000 by default): the .rst build time and size for each compression code
// a colour image can take, the open time, the whole view drawn at 1920 x 1080,
// cold and warm close-ups, a pan across the image with the cache's hit rate,
// the peak memory against the cache's budget; beside them gdal_translate
// (tiled, deflate) and gdaladdo on the same pixels, when gdal-bin is present.
// Files go to RASTERS_BENCH_DIR (the temporary folder by default);
// RASTERS_BENCH_BUDGET_MB sets the cache's budget in place of 20 % of memory.

#include "BenchMain.h"

#include "sx/compositions/RasterDraw.h"
#include "sx/compositions/Rasters.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <sys/resource.h>

#include <cstdlib>
#include <vector>

namespace {

int side()
{
    const int value = qEnvironmentVariableIntValue("RASTERS_BENCH_SIDE");
    return value > 0 ? value : 20000;
}

QString benchDir()
{
    const QString dir = qEnvironmentVariable("RASTERS_BENCH_DIR", QDir::tempPath());
    QDir().mkpath(dir);
    return dir;
}

QString rstPath(int code)
{
    return benchDir() + QStringLiteral("/rasters-bench-%1.rst").arg(code);
}

// A landscape of smooth ramps with a fine grid: JPEG and PNG meet both.
std::uint32_t pixelAt(int x, int y)
{
    const auto wave = [](int v) { return std::uint32_t(v % 510 < 255 ? v % 510 : 509 - v % 510); };
    const bool grid = x % 250 == 0 || y % 250 == 0;
    return grid ? 0xFF202020u : 0xFF000000u | wave(x / 8) << 16 | wave(y / 8) << 8 | wave((x + y) / 16);
}

void fill(TRaster& raster)
{
    TRasterLayer& layer = *raster.Layers(0);
    std::vector<std::uint32_t> row(std::size_t(layer.CellWidth));
    for (const auto& cell : layer.CellList) {
        cell->Acquire();
        for (int y = 0; y < cell->PixelHeight(); ++y) {
            for (int x = 0; x < cell->PixelWidth(); ++x) {
                row[std::size_t(x)] = pixelAt(cell->X + x, cell->Y + y);
            }
            RasterPixelsFromArgb(layer.PixelType, layer.EffectivePalette(), row.data(), cell->PixelWidth(),
                cell->Buffer() + std::size_t(y) * layer.Stride);
        }
    }
}

std::int64_t peakRssBytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return std::int64_t(usage.ru_maxrss) * 1024;
}

// Build: fill layer 0, then write every level in the code (timed).
void BM_BuildRst(benchmark::State& state)
{
    const int code = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        TRaster raster;
        raster.CellQuality = code == 5 ? 75 : -1;
        raster.CreateNew(side(), side(), 9);
        fill(raster);
        if (code == 0 || code == 7) {
            for (int i = 0; i < raster.LayerCount(); ++i) {
                raster.Layers(i)->Compression = std::uint8_t(code);
            }
        }
        state.ResumeTiming();
        QFile file(rstPath(code));
        if (!file.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the .rst");
            return;
        }
        raster.WriteToStream(file, rfRST, false);
        state.counters["MB"] = double(file.size()) / 1e6;
        state.counters["levels"] = raster.LayerCount();
    }
    state.counters["peakRSS_MB"] = double(peakRssBytes()) / 1e6;
    state.counters["budget_MB"] = double(RasterManager().Budget()) / 1e6;
}
BENCHMARK(BM_BuildRst)->Arg(6)->Arg(5)->Arg(7)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_OpenRst(benchmark::State& state)
{
    const QString path = rstPath(6);
    for (auto _ : state) {
        TRaster raster;
        raster.LoadFromFile(path);
        if (raster.Width() != side()) {
            state.SkipWithError("the .rst did not read");
            return;
        }
        std::int64_t cells = 0;
        for (int i = 0; i < raster.LayerCount(); ++i) {
            cells += std::int64_t(raster.Layers(i)->CellList.size());
        }
        state.counters["cells"] = double(cells);
    }
}
BENCHMARK(BM_OpenRst)->Unit(benchmark::kMillisecond);

// Draws in a fresh raster each time (cold) or in one kept open (warm).
void drawView(benchmark::State& state, const QRectF& source, bool warm)
{
    const QString path = rstPath(int(state.range(0)));
    QImage image(1920, 1080, QImage::Format_RGB32);
    TRaster kept;
    kept.LoadFromFile(path);
    QPainter painter(&image);
    for (auto _ : state) {
        TRaster fresh;
        if (!warm) {
            state.PauseTiming();
            fresh.LoadFromFile(path);
            state.ResumeTiming();
        }
        const TRaster& raster = warm ? kept : fresh;
        DrawRasterToGraphics(raster, painter, MakeDestPointsF(0, 0, 1920, 0, 0, 1080), nullptr, source);
    }
    if (image.pixel(960, 540) == 0) {
        state.SkipWithError("nothing was drawn");
    }
}

void BM_WholeViewCold(benchmark::State& state)
{
    drawView(state, QRectF(0, 0, side(), side() * 1080.0 / 1920), false);
}
void BM_WholeViewWarm(benchmark::State& state)
{
    drawView(state, QRectF(0, 0, side(), side() * 1080.0 / 1920), true);
}
void BM_CloseUpCold(benchmark::State& state)
{
    drawView(state, QRectF(side() / 2, side() / 2, 1920, 1080), false);
}
void BM_CloseUpWarm(benchmark::State& state)
{
    drawView(state, QRectF(side() / 2, side() / 2, 1920, 1080), true);
}
BENCHMARK(BM_WholeViewCold)->Arg(6)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WholeViewWarm)->Arg(6)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CloseUpCold)->Arg(6)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CloseUpWarm)->Arg(6)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// A pan across the middle at full resolution, 64 pixels a step: the cells
// stay loaded while they are in view.
void BM_PanHitRate(benchmark::State& state)
{
    TRaster raster;
    raster.LoadFromFile(rstPath(int(state.range(0))));
    QImage image(1920, 1080, QImage::Format_RGB32);
    QPainter painter(&image);
    const std::int64_t hits0 = raster.Manager().Hits();
    const std::int64_t misses0 = raster.Manager().Misses();
    int x = 0;
    for (auto _ : state) {
        DrawRasterToGraphics(
            raster, painter, MakeDestPointsF(0, 0, 1920, 0, 0, 1080), nullptr, QRectF(x, side() / 2, 1920, 1080));
        x = (x + 64) % (side() - 1920);
    }
    const double hits = double(raster.Manager().Hits() - hits0);
    const double misses = double(raster.Manager().Misses() - misses0);
    state.counters["hitRate"] = hits / std::max(1.0, hits + misses);
    state.counters["peakRSS_MB"] = double(peakRssBytes()) / 1e6;
    state.counters["budget_MB"] = double(raster.Manager().Budget()) / 1e6;
}
BENCHMARK(BM_PanHitRate)->Arg(6)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same pixels through GDAL: a raw file written from the cells, then a
// tiled, deflated GeoTIFF and its overviews, and a whole view read from them.
bool run(const QString& command)
{
    return std::system(command.toLocal8Bit().constData()) == 0;
}

void BM_GdalReference(benchmark::State& state)
{
    if (!run(QStringLiteral("command -v gdal_translate > /dev/null"))) {
        state.SkipWithError("gdal-bin is not installed");
        return;
    }
    const QString raw = benchDir() + QStringLiteral("/rasters-bench.raw");
    const QString tif = benchDir() + QStringLiteral("/rasters-bench.tif");
    const QString view = benchDir() + QStringLiteral("/rasters-bench-view.tif");
    {
        TRaster raster;
        raster.LoadFromFile(rstPath(0));
        const TRasterLayer& layer = *raster.Layers(0);
        QFile out(raw);
        out.open(QIODevice::WriteOnly);
        for (int r = 0; r < layer.CellRows; ++r) {
            for (int y = 0; y < layer.CellHeight && r * layer.CellHeight + y < layer.PixelRows; ++y) {
                for (int c = 0; c < layer.CellColumns; ++c) {
                    TRasterCell& cell = *layer.Cells(c, r);
                    cell.Acquire();
                    out.write(reinterpret_cast<const char*>(cell.Buffer()) + std::size_t(y) * layer.Stride,
                        cell.PixelWidth() * 3);
                }
            }
        }
        QFile header(benchDir() + QStringLiteral("/rasters-bench.hdr"));
        header.open(QIODevice::WriteOnly);
        header.write(QStringLiteral("ENVI\nsamples = %1\nlines = %1\nbands = 3\nheader offset = 0\nfile type = ENVI "
                                    "Standard\ndata type = 1\ninterleave = bip\nbyte order = 0\n")
                         .arg(side())
                         .toLatin1());
    }
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const bool built = run(QStringLiteral("gdal_translate -q -of GTiff -co TILED=YES -co COMPRESS=DEFLATE "
                                              "-co BIGTIFF=IF_SAFER %1 %2")
                                   .arg(raw, tif))
            && run(QStringLiteral("gdaladdo -q -r average %1").arg(tif));
        state.counters["build_s"] = double(timer.elapsed()) / 1000;
        timer.restart();
        const bool viewed = built
            && run(QStringLiteral("gdal_translate -q -outsize 1920 1080 -srcwin 0 0 %1 %2 %3 %4")
                       .arg(side())
                       .arg(int(side() * 1080.0 / 1920))
                       .arg(tif, view));
        state.counters["wholeView_ms"] = double(timer.elapsed());
        if (!viewed) {
            state.SkipWithError("gdal failed");
            return;
        }
        state.counters["MB"] = double(QFileInfo(tif).size() + QFileInfo(tif + QStringLiteral(".ovr")).size()) / 1e6;
    }
    QFile::remove(raw);
}
BENCHMARK(BM_GdalReference)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    const int budget = qEnvironmentVariableIntValue("RASTERS_BENCH_BUDGET_MB");
    if (budget > 0) {
        RasterManager().SetBudget(std::int64_t(budget) * 1000000);
    }
    return runBenchmarks(argc, argv);
}
