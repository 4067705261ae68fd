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
//
// Under an X server (QT_QPA_PLATFORM=xcb, Xvfb) the steps are given as a
// user gives them, by real input (BenchXInput.h): Ctrl+Z or Ctrl+Y, and at
// once a click on Правка. Each is then timed from the key sent: "done" when
// the window has undone or redone the step, "menu" the click to Правка's
// menu mapped on the server (closed again by Esc), "title" to the title the
// server shows changed (where the step changes "*"), "painted" to the
// view's picture complete again; meanwhile Правка is clicked again and again
// (60 to 140 ms after its menu closed), and the longest wait for its menu
// is given.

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
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>

#include "BenchCalcMaps.h"
#include "bench/BenchMain.h"
#include "bench/BenchWidgets.h"
#ifdef TORREVANE_BENCH_XINPUT
#include "bench/BenchXInput.h"
#endif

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

#ifdef TORREVANE_BENCH_XINPUT
BenchXInput* s_input = nullptr;

// The steps "UURRU" by Ctrl+Z and Ctrl+Y, each followed at once by a click
// on Правка, timed as the server and the window show them.
void giveByKeys(
    MapMainWindow& window, const FeatureStore& store, const std::vector<std::string>& states, std::size_t at)
{
    QMenu* edit = nullptr;
    for (QAction* action : window.menuBar()->actions()) {
        if (action->menu() && action->menu()->actions().contains(window.undoAction())) {
            edit = action->menu();
        }
    }
    if (!edit) {
        std::printf("  no menu holds Отменить\n");
        return;
    }
    const QPoint title = window.menuBar()->mapToGlobal(window.menuBar()->actionGeometry(edit->menuAction()).center());
    s_input->watchTitle(window.winId());
    // The window made active, as a click on it would (keys reach shortcuts
    // of an active window alone): a click where the menu bar is empty.
    const QPoint empty
        = window.menuBar()->mapToGlobal(QPoint(window.menuBar()->width() - 4, window.menuBar()->height() / 2));
    s_input->click(empty.x(), empty.y());
    QElapsedTimer activating;
    activating.start();
    while (!window.isActiveWindow() && activating.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    s_input->move(title.x(), title.y());
    std::int64_t done = 0;
    std::int64_t painted = 0;
    const QMetaObject::Connection edited
        = QObject::connect(window.view(), &MapView::mapEdited, [&done] { done = benchSteadyNanoseconds(); });
    const QMetaObject::Connection complete = QObject::connect(
        window.view(), &MapView::pictureComplete, [&painted] { painted = benchSteadyNanoseconds(); });
    const auto seconds = [](std::int64_t from, std::int64_t to) { return to == 0 ? -1.0 : double(to - from) / 1e9; };
    for (const char step : std::string_view("UURRU")) {
        const QString text = (step == 'U' ? window.undoAction() : window.redoAction())->text();
        const bool modifiedBefore = window.isModified();
        // Settle: nothing left of the last step in the queues.
        for (int k = 0; k < 20; ++k) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        done = 0;
        painted = 0;
        s_input->arm();
        const std::int64_t keyAt = s_input->key(step == 'U' ? XK_z : XK_y, true);
        std::int64_t clickAt = s_input->click(title.x(), title.y());
        // The first click's menu, then one click after another (each some
        // 60 to 140 ms after the menu closed) until the picture is complete:
        // the longest any of those waited for its menu.
        double firstMenu = -1;
        double laterMenu = 0;
        int laterClicks = 0;
        enum class Phase { Waiting, Closing, Idle } phase = Phase::Waiting;
        std::int64_t nextClickAt = 0;
        std::uint32_t jitter = 12345;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 60 * 1000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const std::int64_t now = benchSteadyNanoseconds();
            if (phase == Phase::Waiting && s_input->mappedAt() != 0) {
                const double waited = seconds(clickAt, s_input->mappedAt());
                if (firstMenu < 0) {
                    firstMenu = waited;
                } else {
                    laterMenu = std::max(laterMenu, waited);
                    ++laterClicks;
                }
                s_input->key(XK_Escape, false);
                phase = Phase::Closing;
            } else if (phase == Phase::Closing && !QApplication::activePopupWidget()) {
                jitter = jitter * 1103515245 + 12345;
                nextClickAt = now + (60 + std::int64_t(jitter >> 16) % 80) * 1000000;
                phase = Phase::Idle;
            } else if (phase == Phase::Idle && painted == 0 && now >= nextClickAt) {
                s_input->resetMapped();
                clickAt = s_input->click(title.x(), title.y());
                phase = Phase::Waiting;
            }
            const bool titleSettled = window.isModified() == modifiedBefore || s_input->titledAt() != 0;
            if (phase == Phase::Idle && painted != 0 && titleSettled) {
                break;
            }
        }
        at = step == 'U' ? at - 1 : at + 1;
        const bool right = labelsOf(store) == states[at];
        std::printf("  %s: done %.3f s, menu %.3f s, ", qPrintable(text), seconds(keyAt, done), firstMenu);
        if (window.isModified() != modifiedBefore) {
            std::printf("title \"%s\" %.3f s, ", s_input->title().c_str(), seconds(keyAt, s_input->titledAt()));
        }
        std::printf("painted %.2f s; %d clicks meanwhile, their menus at most %.3f s%s\n", seconds(keyAt, painted),
            laterClicks, laterMenu, right ? "" : "  WRONG");
        std::fflush(stdout);
    }
    QObject::disconnect(edited);
    QObject::disconnect(complete);
}
#endif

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
#ifdef TORREVANE_BENCH_XINPUT
    if (s_input && s_input->available()) {
        giveByKeys(window, store, states, at);
        return;
    }
#endif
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
#ifdef TORREVANE_BENCH_XINPUT
    std::optional<BenchXInput> input;
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        input.emplace();
        s_input = &*input;
        if (!input->available()) {
            std::printf("no XTEST (libXtst.so.6): the steps are given as commands\n");
        }
    }
#endif
    application.installEventFilter(&watcher);

    const QList<BenchCalcNote> maps = benchCalcNotes(argc, argv, "MapWindowUndoBench");
    for (const BenchCalcNote& map : maps) {
        benchMap(map);
    }
    return maps.isEmpty() ? 1 : 0;
}
