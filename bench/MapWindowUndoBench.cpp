// Undo and redo of calculations in the map window, on the maps of
// bench/gen_network.py, as a user gives them:
//
//   MapWindowUndoBench [MAP.geojson ...]    default: the maps in BENCH_CALC_MAPS,
//                                           else the folder bench-calc beside bin/
//
// For each map it opens the map in the main window (1920x1080, offscreen
// unless QT_QPA_PLATFORM names a platform), chooses "Расчёт", clicks the heat
// source twice (the results window closed as soon as it shows), and then
// gives Правка › Отменить and Вернуть as "UURRU" (two undos, two redos, an
// undo). Each is timed from the command to the window taking input again
// ("answered"), and then to the view's picture complete again ("painted");
// beside it the longest time the progress window's bar or clock stood still,
// when one showed. After each it checks that the labels are those the step
// left (their texts and states; not timed): a difference is printed as
// "WRONG". The process is set up as geldarro's is (huge pages, glibc's
// threshold for mapped blocks). Pin the whole run to compare: `taskset -c 6,7`.

#include "host/app/GeoJsonLayers.h"
#include "host/app/MapMainWindow.h"
#include "host/app/MapView.h"
#include "host/core/Map.h"
#include "host/core/ProjectMap.h"
#include "host/map/FeatureStore.h"
#include "platform/registry/Registry.h"
#include "sx/base/Undos.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

#include "BenchCalcMaps.h"
#include "bench/BenchMain.h"
#include "bench/BenchWidgets.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

const QString resultsTitle = QStringLiteral("Результаты расчёта");

// Closes the results window as soon as it shows and answers any message box;
// times the progress window's display while it shows.
class WindowWatcher : public QObject
{
public:
    QStringList boxes;
    bool progressShown = false;
    double longestStill = 0;

    void start()
    {
        progressShown = false;
        longestStill = 0;
        m_lastChange.reset();
        m_timer.start();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint
            && (watched->objectName() == QLatin1String("ProgressBar")
                || watched->objectName() == QLatin1String("LabelTime"))) {
            const double at = double(m_timer.nsecsElapsed()) / 1e9;
            if (m_lastChange) {
                longestStill = std::max(longestStill, at - *m_lastChange);
            }
            m_lastChange = at;
        }
        if (watched->objectName() == QLatin1String("ProgressWindow")) {
            if (event->type() == QEvent::Show) {
                progressShown = true;
            } else if (event->type() == QEvent::Hide) {
                m_lastChange.reset();
            }
        }
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            if (auto* box = qobject_cast<QMessageBox*>(watched)) {
                boxes.append(box->text());
                QTimer::singleShot(0, box, [box] { box->reject(); });
            } else if (auto* dialog = qobject_cast<QDialog*>(watched);
                       dialog && dialog->windowTitle() == resultsTitle) {
                QTimer::singleShot(0, dialog, [dialog] { dialog->reject(); });
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QElapsedTimer m_timer;
    std::optional<double> m_lastChange;
};

WindowWatcher* s_watcher = nullptr;

QString binFile(const QString& name)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

// Runs the event loop until the view's picture is complete: the seconds it
// took, and the longest turn of the loop meanwhile (input waits that long).
struct Painting
{
    double seconds = 0;
    double longestTurn = 0;
};

Painting untilPainted(MapView* view)
{
    QElapsedTimer timer;
    timer.start();
    Painting painting;
    while (!view->ContentComplete() && timer.elapsed() < 10 * 60 * 1000) {
        const double before = double(timer.nsecsElapsed()) / 1e9;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        painting.longestTurn = std::max(painting.longestTurn, double(timer.nsecsElapsed()) / 1e9 - before);
    }
    painting.seconds = double(timer.nsecsElapsed()) / 1e9;
    return painting;
}

// The labels as the user sees them: each caption's row, state and text, in
// row order, in one text (a string a label would leave the allocator millions
// of small blocks to gather at the next large request, inside the next step
// timed); a caption empty as read (one a calculation made and an undo took
// back) is as none.
std::string labelsOf(const FeatureStore& store)
{
    std::string labels;
    for (FeatureStore::Row row = 0; row < FeatureStore::Row(store.size()); ++row) {
        if (!store.isCaption(row)) {
            continue;
        }
        const std::string_view text = store.captionTextUtf8(row);
        const FeatureStore::CaptionState state = store.captionState(row);
        if (!text.empty() || state != FeatureStore::CaptionState::Read) {
            labels.append(reinterpret_cast<const char*>(&row), sizeof(row));
            labels.push_back(char('0' + int(state)));
            const auto length = std::uint32_t(text.size());
            labels.append(reinterpret_cast<const char*>(&length), sizeof(length));
            labels.append(text);
        }
    }
    return labels;
}

void benchMap(const BenchCalcNote& map)
{
    std::printf("%s (%.0f nodes)\n", qPrintable(QFileInfo(map.fileName).fileName()), map.nodes);
    std::fflush(stdout);
    MapMainWindow window(binFile(QStringLiteral("Torrevane.plg")));
    window.resize(1920, 1080);
    window.show();
    window.open(map.fileName);
    (void)untilPainted(window.view());
    const FeatureStore& store = window.openedMap().item->map()->store();
    QAction* calculate = window.modeAction(QStringLiteral("Tvane_Calculate"));
    if (!calculate) {
        std::printf("  the plug-in set up no calculation mode\n");
        return;
    }
    calculate->trigger();
    // The labels as opened, after the first and after the repeat.
    std::vector<std::string> states {labelsOf(store)};
    for (int k = 0; k < 2; ++k) {
        QElapsedTimer timer;
        timer.start();
        window.view()->clickAt(map.click);
        const double answered = double(timer.nsecsElapsed()) / 1e9;
        const Painting painted = untilPainted(window.view());
        std::printf("  calculation %d: answered %.2f s, painted %.2f s after\n", k + 1, answered, painted.seconds);
        states.push_back(labelsOf(store));
    }
    for (const QString& box : std::as_const(s_watcher->boxes)) {
        std::printf("    a message box: %s\n", qPrintable(box.left(200)));
    }
    {
        // The picture drawn anew with nothing changed, for comparison.
        window.view()->refreshMap();
        const Painting painted = untilPainted(window.view());
        std::printf("  redrawn unchanged: painted %.2f s after (a turn at most %.3f s)\n", painted.seconds,
            painted.longestTurn);
    }
    std::size_t at = states.size() - 1;
    for (const char step : std::string_view("UURRU")) {
        QAction* action = step == 'U' ? window.undoAction() : window.redoAction();
        const QString text = action->text();
        s_watcher->start();
        QElapsedTimer timer;
        timer.start();
        action->trigger();
        const double answered = double(timer.nsecsElapsed()) / 1e9;
        const Painting painted = untilPainted(window.view());
        at = step == 'U' ? at - 1 : at + 1;
        const bool right = labelsOf(store) == states[at];
        std::printf("  %s: answered %.3f s, painted %.2f s after (a turn at most %.3f s)", qPrintable(text), answered,
            painted.seconds, painted.longestTurn);
        if (s_watcher->progressShown) {
            std::printf("  (progress still at most %.3f s)", s_watcher->longestStill);
        }
        std::printf("%s\n", right ? "" : "  WRONG");
        std::fflush(stdout);
    }
    // The window goes without being closed: nothing asks to save the labelled map.
}

} // namespace

int main(int argc, char** argv)
{
    setUpAsGeldarro(argv);
    useOffscreenPlatformUnlessNamed();
    QApplication application(argc, argv);
    Registry::useMemoryStore();
    WindowWatcher watcher;
    s_watcher = &watcher;
    application.installEventFilter(&watcher);

    const QList<BenchCalcNote> maps = benchCalcNotes(argc, argv, "MapWindowUndoBench");
    for (const BenchCalcNote& map : maps) {
        benchMap(map);
    }
    return maps.isEmpty() ? 1 : 0;
}
