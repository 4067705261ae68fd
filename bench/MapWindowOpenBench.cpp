// Opening a map in the main window, beside the reader alone on the same map,
// in one run, on the maps of bench/gen_network.py:
//
//   MapWindowOpenBench [MAP.geojson ...]    default: the maps in BENCH_CALC_MAPS,
//                                           else the folder bench-calc beside bin/
//
// For each map: the reader alone (readMapFile, the model freed outside the
// timing, and that freeing timed on its own); then the main window
// (1920x1080, offscreen unless QT_QPA_PLATFORM names a platform) opens the
// map and is timed until the view has painted the map (its lines and
// symbols, MapView::mapPainted) and until its first picture is complete
// with the labels placed; then, at once, "Ввод данных" is chosen and the
// heat source clicked: the time until the feature's dialog shows (it is
// closed at once); then the time until every layer's index is ready; and
// last the window closed and freed with its map. With
// MAP_WINDOW_OPEN_CLICK=map the click comes as soon as the map is painted,
// while the labels are still to be placed, and the time to the complete
// picture is taken after it. The process is set up as geldarro's is (huge
// pages, glibc's threshold for mapped blocks). Pin the whole run to
// compare: `taskset -c 0,1`. With TORREVANE_BENCH_PICTURES naming a folder,
// each map's first picture is kept there (open-NAME.png, complete, unless
// the click came first; open-NAME-map.png, the map before its labels).
//
// Memory: the peak resident memory of the reader alone, and of the window
// from its opening to its complete picture (reset before each), with what was
// resident before each began. The maps of one line of many vertices come from
// scripts/gen-long-line.py.

#include "host/app/MapMainWindow.h"
#include "host/app/MapView.h"
#include "host/core/Layers.h"
#include "host/core/Map.h"
#include "host/core/MapDocument.h"
#include "host/core/ProjectMap.h"
#include "platform/registry/Registry.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include "BenchCalcMaps.h"
#include "ResidentMemory.h"
#include "bench/BenchMain.h"
#include "bench/BenchWidgets.h"

#include <cstdio>
#include <memory>
#include <optional>

namespace {

double seconds(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

// Notes when a feature's dialog shows and closes it at once; a message box
// (a failure) is noted and answered as well.
class DialogCloser : public QObject
{
public:
    std::optional<double> shownAt;
    QStringList boxes;
    const QElapsedTimer* clock = nullptr;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType() && clock) {
            if (auto* box = qobject_cast<QMessageBox*>(watched)) {
                boxes.append(box->text());
                QTimer::singleShot(0, box, [box] { box->reject(); });
            } else if (auto* dialog = qobject_cast<QDialog*>(watched);
                       dialog && dialog->objectName() != QLatin1String("ProgressWindow")) {
                if (!shownAt) {
                    shownAt = seconds(*clock);
                }
                QTimer::singleShot(0, dialog, [dialog] { dialog->reject(); });
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

DialogCloser* s_closer = nullptr;

QString binFile(const QString& name)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

// Runs the event loop until done says so.
template<class Done> void until(const Done& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10 * 60 * 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
}

// Every layer's index, of the layers the view draws (a hidden layer's is begun by nothing).
bool indexesReady(Map* map)
{
    for (MapLayer* layer : map->layers()) {
        if (!layer->isGroup() && !layer->rows().empty() && layer->isVisible() && !layer->spatialIndex().isReady()) {
            return false;
        }
    }
    return true;
}

void benchMap(const BenchCalcNote& map)
{
    std::printf("%s (%.0f nodes)\n", qPrintable(QFileInfo(map.fileName).fileName()), map.nodes);
    std::fflush(stdout);
    {
        resetPeakResident();
        const double before = residentMiB("VmRSS");
        QElapsedTimer timer;
        timer.start();
        auto document = std::make_unique<MapDocument>(readMapFile(map.fileName));
        const double read = seconds(timer);
        const double peak = peakResidentMiB();
        timer.restart();
        document.reset();
        std::printf("  reader alone %6.2f s (freed in %.2f s), peak %.0f MiB (%.0f MiB before)\n", read, seconds(timer),
            peak, before);
        std::fflush(stdout);
    }

    // The window keeps its view beside the map when it closes: the map is
    // opened through a link in a folder of its own, so that the generated
    // maps' folder stays as it is and every run opens without a kept view.
    QTemporaryDir folder;
    const QString linked = folder.filePath(QFileInfo(map.fileName).fileName());
    if (!QFile::link(QFileInfo(map.fileName).absoluteFilePath(), linked)) {
        std::printf("  cannot link the map into %s\n", qPrintable(folder.path()));
        return;
    }
    auto window = std::make_unique<MapMainWindow>(binFile(QStringLiteral("Torrevane.plg")));
    window->resize(1920, 1080);
    window->show();
    const QString pictures = qEnvironmentVariable("TORREVANE_BENCH_PICTURES");
    const QString pictureName = QStringLiteral("%1/open-%2").arg(pictures, QFileInfo(map.fileName).completeBaseName());
    const bool clickAtMap = qEnvironmentVariable("MAP_WINDOW_OPEN_CLICK") == QLatin1String("map");
    resetPeakResident();
    const double residentBefore = residentMiB("VmRSS");
    QElapsedTimer timer;
    timer.start();
    // The moments as the view's drawing reaches them, not as this loop next looks.
    std::optional<double> mapPaintedAt;
    QImage mapPicture;
    // The view is made by the opening, and draws in the event loop's turns after it.
    window->open(linked);
    const double opened = seconds(timer);
    MapView* view = window->view();
    const QMetaObject::Connection painting = QObject::connect(view, &MapView::mapPainted, [&] {
        if (!mapPaintedAt) {
            mapPaintedAt = seconds(timer);
            if (!pictures.isEmpty()) {
                mapPicture = view->ContentImage().copy();
            }
        }
    });
    until([&] { return mapPaintedAt.has_value() || view->ContentComplete(); });
    const double mapPainted = mapPaintedAt.value_or(seconds(timer));
    QObject::disconnect(painting);
    if (!pictures.isEmpty()) {
        mapPicture.save(pictureName + QStringLiteral("-map.png"));
    }
    Map* model = window->openedMap().item->map();
    bool readyAtPicture = false;
    double painted = -1;
    const auto untilComplete = [&] {
        until([&] { return view->ContentComplete(); });
        painted = seconds(timer);
        readyAtPicture = indexesReady(model);
    };
    double peakAtPicture = 0;
    if (!clickAtMap) {
        untilComplete();
        peakAtPicture = peakResidentMiB();
        // The first picture to look at, when a folder is named.
        if (!pictures.isEmpty()) {
            view->ContentImage().save(pictureName + QStringLiteral(".png"));
        }
    }

    QAction* data = window->modeAction(QStringLiteral("Tvane_Data"));
    double click = -1;
    if (data) {
        data->trigger();
        s_closer->shownAt.reset();
        s_closer->boxes.clear();
        QElapsedTimer clickTimer;
        clickTimer.start();
        s_closer->clock = &clickTimer;
        view->clickAt(map.click);
        click = s_closer->shownAt.value_or(-1);
        s_closer->clock = nullptr;
    }
    const bool readyAtClick = indexesReady(model);
    if (clickAtMap) {
        untilComplete();
        peakAtPicture = peakResidentMiB();
    }
    while (!indexesReady(model) && timer.elapsed() < 2 * 60 * 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const double indexed = seconds(timer);

    std::printf("  window: open %6.2f s, map painted %6.2f s (reader + %.2f s), labels placed %6.2f s (reader + "
                "%.2f s)  index %s at the picture, ready at %.2f s\n",
        opened, mapPainted, mapPainted - opened, painted, painted - opened, readyAtPicture ? "ready" : "not ready",
        indexed);
    std::printf("  click in \"Ввод данных\" right after %s: dialog in %.3f s (index %s at the click)%s\n",
        clickAtMap ? "the map" : "the labels", click, readyAtClick ? "ready" : "not ready",
        s_closer->boxes.isEmpty() ? "" : "  (a message box)");
    for (const QString& box : std::as_const(s_closer->boxes)) {
        std::printf("    %s\n", qPrintable(box.left(200)));
    }
    std::printf(
        "  window: peak %.0f MiB at the complete picture, %.0f MiB after the click (%.0f MiB before the opening)\n",
        peakAtPicture, peakResidentMiB(), residentBefore);
    std::fflush(stdout);

    timer.restart();
    window->close();
    const double closed = seconds(timer);
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::printf("  closed in %.2f s, freed %.2f s after\n", closed, seconds(timer) - closed);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    setUpAsGeldarro(argv);
    useOffscreenPlatformUnlessNamed();
    QApplication application(argc, argv);
    Registry::useMemoryStore();
    DialogCloser closer;
    s_closer = &closer;
    application.installEventFilter(&closer);

    const QList<BenchCalcNote> maps = benchCalcNotes(argc, argv, "MapWindowOpenBench");
    for (const BenchCalcNote& map : maps) {
        benchMap(map);
    }
    return maps.isEmpty() ? 1 : 0;
}
