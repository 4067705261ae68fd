// The calculation in the map window beside the command that does the same
// work, on the maps of bench/gen_network.py, in one run:
//
//   MapWindowCalcBench [MAP.geojson ...]    default: the maps in BENCH_CALC_MAPS,
//                                           else the folder bench-calc beside bin/
//
// For each map it runs `geldarro calculate MAP --at X,Y --out OUT` (its
// tables and caption list to a file, as scripts/bench-calc.sh does) and
// takes its wall time; then it opens the map in the main window (1920x1080,
// offscreen unless QT_QPA_PLATFORM names a platform), chooses "Расчёт",
// clicks the heat source twice (the first calculation and a repeat), and
// closes the results window as soon as it shows. Each calculation is timed
// from the click to the results window shown, and cut into its phases by
// the progress the plug-in reports and the selection's changes:
//
//   search   the click to the first change of the selection (the pipe layers, the graph search)
//   select   the selection of the network, the view refreshed
//   build    the plug-in's network built from the graph
//   solve    flows, losses and heads, and the old labels marked "?"
//   labels   the labels written onto the map
//   results  the results window made and shown
//
// and after it the time until the view's picture is complete again
// ("painted"). "after labels" is the time from the labels written (the
// progress window gone) to the results window shown. Under an X server
// (QT_QPA_PLATFORM=xcb, Xvfb) "first change" is the time from the click to
// the first change the server shows: the pointer's cursor changed or a
// window mapped, heard on a connection of the benchmark's own. The process
// is set up as geldarro's is (huge pages, glibc's threshold for mapped
// blocks), and the command inherits it. Pin the whole run to compare:
// `taskset -c 0,1`.
//
// Each calculation also gives, by the progress window's text, the longest
// time its bar and clock stood still ("still at most"), and with
// MAP_WINDOW_CALC_CLICKS the longest time from a click on "Прервать..." to
// the question ("asked at most"): a thread's click every 170 to 370 ms,
// taken at the GUI thread's next look at its events, the question answered
// "&Нет" (the time it stands open is no time the bar stood still). With
// MAP_WINDOW_CALC_EXPORT the first calculation's results window exports its
// tables before it closes ("Экспорт таблиц...", timed the same way; the
// workbook goes to the documents folder, under HOME).

#include "host/app/MapMainWindow.h"
#include "host/app/MapView.h"
#include "host/core/Map.h"
#include "host/core/MapModes.h"
#include "host/core/ProjectMap.h"
#include "host/map/FeatureStore.h"
#include "platform/registry/Registry.h"
#include "platform/spreadsheet/ExcelApp.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include "BenchCalcMaps.h"
#include "bench/BenchMain.h"
#include "bench/BenchWidgets.h"

#ifdef TORREVANE_BENCH_XFIXES
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace {

const QString resultsTitle = QStringLiteral("Результаты расчёта");
const QString hiddenMark = QStringLiteral("(progress window hidden)");

std::int64_t steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Mark
{
    double at = 0;
    QString text;
};

// The moments of one calculation, in seconds from the click.
class CalcClock
{
public:
    static CalcClock* current;

    void start()
    {
        m_marks.clear();
        m_still.clear();
        m_stillAt.clear();
        m_barShare = 0;
        m_asked.clear();
        m_lastChange.reset();
        m_clickedAt.reset();
        m_asking = false;
        m_clicks = 0;
        m_answeredClicks = 0;
        m_lost.clear();
        m_firstSelection.reset();
        m_resultsShown.reset();
        m_timer.start();
    }
    double now() const { return double(m_timer.nsecsElapsed()) / 1e9; }
    void progress(const QString& text)
    {
        if (m_marks.empty() || m_marks.back().text != text) {
            m_marks.push_back({now(), text});
        }
        if (text == hiddenMark) {
            m_lastChange.reset();
        }
    }
    // The bar's share of its scale, as last painted.
    void barPainted(double share) { m_barShare = share; }
    // The progress window's bar or clock painted anew: the longest time each
    // step stood still before it, by the step's text, and the bar's share
    // of its scale when it ended.
    void displayChanged()
    {
        const double at = now();
        if (m_lastChange) {
            double& longest = longestOf(m_still, phaseText());
            if (at - *m_lastChange > longest) {
                longest = at - *m_lastChange;
                longestOf(m_stillAt, phaseText()) = m_barShare;
            }
        }
        m_lastChange = at;
    }
    // A click on "Прервать..." that arrived at postedNs (steadyNanoseconds)
    // and was taken now, and the question it brought.
    void clicked(std::int64_t postedNs)
    {
        noteLost();
        m_clickedAt = postedNs;
        m_clickedIn = phaseText() + QStringLiteral(" at %1 s").arg(now(), 0, 'f', 3);
        ++m_clicks;
    }
    // A click before this one, or before the end, that brought no question.
    void noteLost()
    {
        if (m_clickedAt) {
            m_lost.append(m_clickedIn);
            m_clickedAt.reset();
        }
    }
    // A question showing, or a click waiting for its own: a second click
    // taken in the same look at the events would ask the one question.
    bool asking() const { return m_asking || m_clickedAt; }
    void asked()
    {
        m_asking = true;
        if (m_clickedAt) {
            double& longest = longestOf(m_asked, phaseText());
            longest = std::max(longest, double(steadyNanoseconds() - *m_clickedAt) / 1e9);
            m_clickedAt.reset();
            ++m_answeredClicks;
        }
    }
    // The question answered: the time it stood open is no time the step stood still.
    void answered()
    {
        m_asking = false;
        m_lastChange.reset();
    }
    void printStill()
    {
        noteLost();
        for (const auto& [text, seconds] : m_still) {
            std::printf("    still at most %.3f s: %s (the bar at %.0f %%)\n", seconds, qPrintable(text),
                longestOf(m_stillAt, text) * 100);
        }
        if (m_clicks > 0) {
            std::printf("    clicks %d, questions after them %d\n", m_clicks, m_answeredClicks);
        }
        for (const QString& lost : m_lost) {
            std::printf("    no question after a click in %s\n", qPrintable(lost));
        }
        for (const auto& [text, seconds] : m_asked) {
            std::printf("    asked at most %.3f s after a click: %s\n", seconds, qPrintable(text));
        }
    }
    void selectionChanged()
    {
        if (!m_firstSelection) {
            m_firstSelection = now();
        }
    }
    void resultsShown()
    {
        if (!m_resultsShown) {
            m_resultsShown = now();
        }
    }
    void printMarks() const
    {
        for (const Mark& mark : m_marks) {
            std::printf("    %8.3f %s\n", mark.at, qPrintable(mark.text));
        }
        std::printf("    selection %.3f, results %.3f\n", m_firstSelection.value_or(-1), m_resultsShown.value_or(-1));
    }

    // The first mark of text from after, or none.
    std::optional<double> markOf(const QString& text, double after = 0) const
    {
        for (const Mark& mark : m_marks) {
            if (mark.text == text && mark.at >= after) {
                return mark.at;
            }
        }
        return std::nullopt;
    }

    struct Phases
    {
        double search = -1, select = -1, build = -1, solve = -1, labels = -1, results = -1, total = -1;
        // From the labels written (their progress window gone) to the results window shown.
        double afterLabels = -1;
    };
    Phases phases() const
    {
        Phases p;
        const auto span = [](std::optional<double> from, std::optional<double> to) {
            return from && to && *to >= *from ? *to - *from : -1.0;
        };
        const std::optional<double> building = markOf(QStringLiteral("Построение сети..."));
        const std::optional<double> solving
            = building ? markOf(QStringLiteral("Расчёт сети..."), *building) : std::nullopt;
        const std::optional<double> labelling = markOf(QStringLiteral("Запись подписей..."));
        p.search = span(0.0, m_firstSelection);
        p.select = span(m_firstSelection, building);
        p.build = span(building, solving);
        p.solve = span(solving, labelling);
        std::optional<double> labelled;
        for (const Mark& mark : m_marks) {
            if (labelling && mark.at > *labelling && mark.text != QLatin1String("Запись подписей...")) {
                labelled = mark.at;
                break;
            }
        }
        p.labels = span(labelling, labelled);
        p.results = span(labelled, m_resultsShown);
        p.afterLabels = span(labelling ? markOf(hiddenMark, *labelling) : std::nullopt, m_resultsShown);
        p.total = span(0.0, m_resultsShown);
        return p;
    }

private:
    using Longest = std::vector<std::pair<QString, double>>;
    static double& longestOf(Longest& longest, const QString& text)
    {
        for (auto& [known, seconds] : longest) {
            if (known == text) {
                return seconds;
            }
        }
        return longest.emplace_back(text, 0.0).second;
    }
    QString phaseText() const
    {
        for (auto mark = m_marks.rbegin(); mark != m_marks.rend(); ++mark) {
            if (mark->text != hiddenMark) {
                return mark->text;
            }
        }
        return {};
    }

    QElapsedTimer m_timer;
    std::vector<Mark> m_marks;
    Longest m_still;
    // The bar's share of its scale where each step's longest still time ended.
    Longest m_stillAt;
    double m_barShare = 0;
    Longest m_asked;
    std::optional<double> m_lastChange;
    std::optional<std::int64_t> m_clickedAt;
    bool m_asking = false;
    int m_clicks = 0;
    int m_answeredClicks = 0;
    QString m_clickedIn;
    QStringList m_lost;
    std::optional<double> m_firstSelection;
    std::optional<double> m_resultsShown;
};

CalcClock* CalcClock::current = nullptr;

// A click of the user's on "Прервать..." (MAP_WINDOW_CALC_CLICKS), come
// from a thread of its own at a moment of its own, as the window system's
// events come: it waits in the queue for the GUI thread's next look at its
// events, where it is pressed on the button and the question's delay timed.
// When the progress window showed (steadyNanoseconds), 0 while none shows.
std::int64_t s_progressShownNs = 0;

class ClickArrival : public QEvent
{
public:
    static constexpr QEvent::Type Type = QEvent::Type(QEvent::User + 71);
    ClickArrival()
        : QEvent(Type)
        , postedNs(steadyNanoseconds())
    {
    }
    const std::int64_t postedNs;
};

class ClickArrivals
{
public:
    ClickArrivals()
        : m_thread([this] { run(); })
    {
    }
    ~ClickArrivals()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    void run()
    {
        // Moments spread over a tick of the progress window and more.
        static constexpr int Pauses[] = {170, 230, 310, 260, 190, 370};
        for (std::size_t k = 0; !m_stop; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(Pauses[k % std::size(Pauses)]));
            QCoreApplication::postEvent(qApp, new ClickArrival);
        }
    }
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};

// Presses and lets go of the progress window's abort button, if it shows and
// no question does.
void clickAbort(std::int64_t postedNs)
{
    // Only a click that came while the window showed can have been meant for it.
    if (!CalcClock::current || CalcClock::current->asking() || s_progressShownNs == 0 || postedNs < s_progressShownNs) {
        return;
    }
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() != QLatin1String("ProgressWindow") || !window->isVisible()) {
            continue;
        }
        auto* button = window->findChild<QWidget*>(QStringLiteral("ButtonAbort"));
        if (!button || !button->isVisible()) {
            return;
        }
        CalcClock::current->clicked(postedNs);
        const QPointF at = button->rect().center();
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent click(type, at, button->mapToGlobal(at), Qt::LeftButton,
                type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(button, &click);
        }
        return;
    }
}

// MAP_WINDOW_CALC_EXPORT: the first calculation's results window exports its
// tables ("Экспортировать таблицы в MS Excel", into the documents folder)
// before it closes, the export's progress timed as the calculation's is.
bool s_exportOnce = false;

// Notes when the results window shows and closes it at once; a message box
// of the plug-in (a failure) is noted and answered as well.
class ResultsCloser : public QObject
{
public:
    QStringList boxes;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The plug-in's progress window (its own copy of the progress
        // service) paints its text at each step it shows.
        if (event->type() == QEvent::Paint && CalcClock::current
            && watched->objectName() == QLatin1String("LabelText")) {
            if (auto* label = qobject_cast<QLabel*>(watched)) {
                CalcClock::current->progress(label->text());
            }
        }
        if (event->type() == QEvent::Paint && CalcClock::current
            && (watched->objectName() == QLatin1String("ProgressBar")
                || watched->objectName() == QLatin1String("LabelTime"))) {
            if (auto* bar = qobject_cast<QProgressBar*>(watched); bar && bar->maximum() > bar->minimum()) {
                CalcClock::current->barPainted(
                    double(bar->value() - bar->minimum()) / double(bar->maximum() - bar->minimum()));
            }
            CalcClock::current->displayChanged();
        }
        if (event->type() == ClickArrival::Type) {
            clickAbort(static_cast<ClickArrival*>(event)->postedNs);
            return true;
        }
        if (event->type() == QEvent::Show && CalcClock::current
            && watched->objectName() == QLatin1String("ProgressAbortForm")) {
            CalcClock::current->asked();
            if (auto* no = watched->findChild<QPushButton*>(QStringLiteral("ButtonNo"))) {
                QMetaObject::invokeMethod(no, &QPushButton::click, Qt::QueuedConnection);
            }
        }
        if (event->type() == QEvent::Hide && CalcClock::current
            && watched->objectName() == QLatin1String("ProgressAbortForm")) {
            CalcClock::current->answered();
        }
        if (event->type() == QEvent::Hide && CalcClock::current
            && watched->objectName() == QLatin1String("ProgressWindow")) {
            CalcClock::current->progress(hiddenMark);
        }
        if (watched->objectName() == QLatin1String("ProgressWindow")) {
            if (event->type() == QEvent::Show) {
                s_progressShownNs = steadyNanoseconds();
            } else if (event->type() == QEvent::Hide) {
                s_progressShownNs = 0;
            }
        }
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            if (auto* box = qobject_cast<QMessageBox*>(watched)) {
                boxes.append(box->text());
                QTimer::singleShot(0, box, [box] { box->reject(); });
            } else if (auto* dialog = qobject_cast<QDialog*>(watched);
                       dialog && dialog->windowTitle() == resultsTitle && CalcClock::current) {
                CalcClock::current->resultsShown();
                QTimer::singleShot(0, dialog, [dialog] {
                    if (std::exchange(s_exportOnce, false)) {
                        if (auto* button = dialog->findChild<QAbstractButton*>(QStringLiteral("ButtonXLS"))) {
                            button->click();
                        }
                    }
                    dialog->reject();
                });
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

ResultsCloser* s_closer = nullptr;

// What the X server shows changing, heard on a connection of its own on a
// thread, since the last arm(): the cursor shown changed (XFixes), or a
// window was mapped. Nothing without an X server.
class ScreenChanges
{
public:
    ScreenChanges()
    {
#ifdef TORREVANE_BENCH_XFIXES
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            return;
        }
        m_display = XOpenDisplay(nullptr);
        int error = 0;
        if (!m_display || !XFixesQueryExtension(m_display, &m_fixesEvent, &error)) {
            return;
        }
        const Window root = DefaultRootWindow(m_display);
        XFixesSelectCursorInput(m_display, root, XFixesDisplayCursorNotifyMask);
        XSelectInput(m_display, root, SubstructureNotifyMask);
        XFlush(m_display);
        m_thread = std::thread([this] { listen(); });
#endif
    }
    ~ScreenChanges()
    {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
#ifdef TORREVANE_BENCH_XFIXES
        if (m_display) {
            XCloseDisplay(m_display);
        }
#endif
    }
    bool listening() const
    {
        return m_thread.joinable();
    }
    void arm()
    {
        m_first = 0;
        m_armedAt = steadyNanoseconds();
    }
    // Seconds from arm() to the first change, and what it was; -1 for none.
    double firstChange() const
    {
        const std::int64_t first = m_first;
        return first == 0 ? -1.0 : double(first - m_armedAt) / 1e9;
    }
    const char* firstWhat() const
    {
        return m_cursorFirst ? "cursor" : "window";
    }

private:
#ifdef TORREVANE_BENCH_XFIXES
    void listen()
    {
        pollfd watch {ConnectionNumber(m_display), POLLIN, 0};
        while (!m_stop) {
            while (XPending(m_display) > 0) {
                XEvent event;
                XNextEvent(m_display, &event);
                const bool cursor = event.type == m_fixesEvent + XFixesCursorNotify;
                if (cursor || event.type == MapNotify) {
                    const std::int64_t at = steadyNanoseconds();
                    std::int64_t none = 0;
                    if (m_armedAt != 0 && m_first.compare_exchange_strong(none, at)) {
                        m_cursorFirst = cursor;
                    }
                }
            }
            poll(&watch, 1, 10);
        }
    }
    Display* m_display = nullptr;
    int m_fixesEvent = 0;
#endif
    std::thread m_thread;
    std::atomic<bool> m_stop {false};
    std::atomic<std::int64_t> m_armedAt {0};
    std::atomic<std::int64_t> m_first {0};
    std::atomic<bool> m_cursorFirst {false};
};

ScreenChanges* s_screen = nullptr;

QString binFile(const QString& name)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

// The command's wall time in seconds; negative when it failed.
double runCommand(const BenchCalcNote& map, const QTemporaryDir& dir)
{
    QProcess process;
    process.setStandardOutputFile(dir.filePath(QStringLiteral("command.txt")));
    process.setStandardErrorFile(dir.filePath(QStringLiteral("command.err")));
    QElapsedTimer timer;
    timer.start();
    process.start(binFile(QStringLiteral("geldarro")),
        {QStringLiteral("calculate"), map.fileName, QStringLiteral("--at"), map.clickText, QStringLiteral("--out"),
            dir.filePath(QStringLiteral("command.geojson"))});
    if (!process.waitForFinished(30 * 60 * 1000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        return -1;
    }
    return double(timer.nsecsElapsed()) / 1e9;
}

// Runs the event loop until the view's picture is complete; seconds it took.
double untilPainted(MapView* view)
{
    QElapsedTimer timer;
    timer.start();
    while (!view->ContentComplete() && timer.elapsed() < 10 * 60 * 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return double(timer.nsecsElapsed()) / 1e9;
}

struct CalcRun
{
    CalcClock::Phases phases;
    double painted = -1;
    double firstChange = -1;
    const char* firstWhat = "";
    QStringList boxes;
};

CalcRun calculateOnce(MapMainWindow& window, const QPointF& at)
{
    CalcRun run;
    CalcClock clock;
    CalcClock::current = &clock;
    s_closer->boxes.clear();
    const std::shared_ptr<void> watch
        = window.openedMap().item->map()->store().watchSelection([&] { clock.selectionChanged(); });
    s_screen->arm();
    clock.start();
    window.view()->clickAt(at);
    run.phases = clock.phases();
    run.firstChange = s_screen->firstChange();
    run.firstWhat = s_screen->firstWhat();
    if (qEnvironmentVariableIsSet("MAP_WINDOW_CALC_MARKS")) {
        clock.printMarks();
    }
    clock.printStill();
    run.boxes = s_closer->boxes;
    CalcClock::current = nullptr;
    run.painted = untilPainted(window.view());
    return run;
}

void printPhases(const char* what, const CalcRun& run, double command)
{
    const CalcClock::Phases& p = run.phases;
    std::printf("  %-7s %8.2f s (x%.2f, %+.2f s)  search %.2f  select %.2f  build %.2f  solve %.2f  labels %.2f  "
                "results %.2f  | painted %.2f s after%s\n",
        what, p.total, command > 0 ? p.total / command : 0.0, p.total - command, p.search, p.select, p.build, p.solve,
        p.labels, p.results, run.painted, run.boxes.isEmpty() ? "" : "  (a message box: failed)");
    std::printf("          after labels %.2f s", p.afterLabels);
    if (s_screen->listening()) {
        std::printf("  first change %.3f s (%s)", run.firstChange, run.firstChange < 0 ? "none" : run.firstWhat);
    }
    std::printf("\n");
    for (const QString& box : run.boxes) {
        std::printf("    %s\n", qPrintable(box.left(200)));
    }
    std::fflush(stdout);
}

void benchMap(const BenchCalcNote& map)
{
    QTemporaryDir dir;
    std::printf("%s (%.0f nodes)\n", qPrintable(QFileInfo(map.fileName).fileName()), map.nodes);
    std::fflush(stdout);
    // MAP_WINDOW_CALC_NO_COMMAND leaves the command out, for a profiler of the window alone.
    const double command = qEnvironmentVariableIsSet("MAP_WINDOW_CALC_NO_COMMAND") ? 0 : runCommand(map, dir);
    if (command < 0) {
        std::printf("  the command failed: see %s\n", qPrintable(dir.filePath(QStringLiteral("command.err"))));
        dir.setAutoRemove(false);
    } else {
        std::printf("  command %8.2f s\n", command);
    }
    std::fflush(stdout);

    const QPointF at = map.click;
    MapMainWindow window(binFile(QStringLiteral("Torrevane.plg")));
    window.resize(1920, 1080);
    window.show();
    QElapsedTimer timer;
    timer.start();
    window.open(map.fileName);
    const double read = double(timer.nsecsElapsed()) / 1e9;
    const double painted = untilPainted(window.view());
    std::printf("  window: read %.2f s, painted %.2f s after\n", read, painted);
    std::fflush(stdout);
    QAction* calculate = window.modeAction(QStringLiteral("Tvane_Calculate"));
    if (!calculate) {
        std::printf("  the plug-in set up no calculation mode\n");
        return;
    }
    calculate->trigger();
    const CalcRun first = calculateOnce(window, at);
    printPhases("first", first, command);
    const CalcRun repeat = calculateOnce(window, at);
    printPhases("repeat", repeat, command);
    // The window goes without being closed: nothing asks to save the labelled map.
}

} // namespace

int main(int argc, char** argv)
{
    setUpAsGeldarro(argv);
    useOffscreenPlatformUnlessNamed();
    QApplication application(argc, argv);
    Registry::useMemoryStore();
    ResultsCloser closer;
    s_closer = &closer;
    std::optional<ClickArrivals> clicks;
    if (qEnvironmentVariableIsSet("MAP_WINDOW_CALC_CLICKS")) {
        clicks.emplace();
    }
    s_exportOnce = qEnvironmentVariableIsSet("MAP_WINDOW_CALC_EXPORT");
    if (s_exportOnce) {
        // As geldarro does: the export asks for the spreadsheet program by name.
        registerSpreadsheetClasses();
    }
    ScreenChanges screen;
    s_screen = &screen;
    application.installEventFilter(&closer);

    const QList<BenchCalcNote> maps = benchCalcNotes(argc, argv, "MapWindowCalcBench");
    for (const BenchCalcNote& map : maps) {
        benchMap(map);
    }
    return maps.isEmpty() ? 1 : 0;
}
