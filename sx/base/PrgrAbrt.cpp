#include "sx/base/PrgrAbrt.h"

#include "platform/core/VectorState.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QScopeGuard>

#include <algorithm>
#include <cmath>
#include <utility>

TProgressStartHook ProgressStartHook = nullptr;
TProgressEndHook ProgressEndHook = nullptr;
TProgressPositionHook ProgressPositionHook = nullptr;
TProgressTickHook ProgressTickHook = nullptr;
TProgressAbortHook ProgressAbortHook = &ProgressAbortHandler;
TProgressAbortDialogHook ProgressAbortDialogHook = nullptr;
TProgressInputHook ProgressInputHook = nullptr;
bool ProgressAbortEnabled = false;
bool ProgressAbortAllAllowed = false;

namespace {

constexpr std::int64_t TickInterval = 100;

struct State
{
    int level = 0;
    QString text;
    QDateTime startTime;
    std::int64_t lastTick = 0;
    int max = 0;
    int position = 0;
    int lastShown = 0;
    int granularity = 1;
    bool abortRequested = false;
    bool cursorSet = false;
    bool rangeActive = false;
    int rangeLo = 0;
    int rangeHi = 0;
    int subPosition = 0;
    int subMax = 0;
    TProgressClock clock = nullptr;
};

State& state()
{
    static State s;
    return s;
}

std::int64_t steadyClock()
{
    static QElapsedTimer timer;
    if (!timer.isValid()) {
        timer.start();
    }
    return timer.elapsed();
}

std::int64_t now()
{
    return state().clock ? state().clock() : steadyClock();
}

bool tickDue()
{
    return now() - state().lastTick > TickInterval;
}

void setHourglass()
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        if (state().cursorSet) {
            QGuiApplication::changeOverrideCursor(Qt::WaitCursor);
        } else {
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
            state().cursorSet = true;
        }
    }
}

void restoreCursor()
{
    if (state().cursorSet) {
        state().cursorSet = false;
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            QGuiApplication::restoreOverrideCursor();
        }
    }
}

// Carries out the repaints the application's windows are waiting for, and
// nothing else, so that no user input or timer runs inside the operation.
void repaintWindows()
{
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateLater);
    }
}

bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::ContextMenu:
        return true;
    default:
        return false;
    }
}

// Takes the user's input that has arrived while an operation runs and tells
// whether Esc was pressed among it. The display's own input goes on to it
// (its button's press and release may fall into two polls, or one poll and
// one of the display's ticks); the rest is swallowed.
class EscapeWatcher : public QObject
{
public:
    bool pressed = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!isUserInput(event->type())) {
            return QObject::eventFilter(watched, event);
        }
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            pressed = true;
        }
        return !(ProgressInputHook && ProgressInputHook(watched));
    }
};

bool escapePressed()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        return false;
    }
    EscapeWatcher watcher;
    app->installEventFilter(&watcher);
    QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers | QEventLoop::X11ExcludeTimers);
    app->removeEventFilter(&watcher);
    return watcher.pressed;
}

// The abort poll runs only where an operation can be unwound: never from
// EndProgress, which callers reach on their way out of an exception.
// A tick that has just passed shows the position whatever the granularity.
void updateDisplay(int position, bool ticked, bool pollAbort = true)
{
    State& s = state();
    s.position = position;
    if (s.granularity > 0 && position < s.lastShown + s.granularity && !ticked) {
        return;
    }
    s.lastShown = position;
    if (ProgressPositionHook) {
        ProgressPositionHook(position);
    }
    repaintWindows();
    setHourglass();
    if (ProgressAbortEnabled && pollAbort) {
        if (escapePressed()) {
            RequestProgressAbort();
        }
        if (s.abortRequested && ProgressAbortHook) {
            s.abortRequested = false;
            ProgressAbortHook();
        }
    }
}

bool insideRange()
{
    return state().rangeActive && state().level == 2;
}

} // namespace

void BeginProgress(int max, const QString& text, int steps)
{
    State& s = state();
    max = std::max(max, 0);
    s.text = text;
    const int previousLevel = s.level++;
    if (s.rangeActive && previousLevel == 1) {
        s.subPosition = 0;
        s.subMax = max;
        return;
    }
    if (previousLevel != 0) {
        return;
    }
    s.startTime = QDateTime::currentDateTime();
    s.lastTick = now();
    s.max = max;
    if (ProgressStartHook) {
        ProgressStartHook(max, text, ProgressAbortEnabled);
    }
    s.abortRequested = false;
    s.position = 0;
    s.lastShown = 0;
    s.granularity = steps > 1 ? max / steps : (steps == 0 ? 0 : 1);
    setHourglass();
}

void EndProgress()
{
    State& s = state();
    if (s.level == 0) {
        return;
    }
    const int previousLevel = s.level--;
    if (s.rangeActive && previousLevel == 2) {
        updateDisplay(s.rangeHi, tickDue(), false);
    }
    if (previousLevel == 1) {
        // A range left open by an operation that raised would otherwise
        // capture the next operation's nesting.
        s.rangeActive = false;
        restoreCursor();
        if (ProgressEndHook) {
            ProgressEndHook();
        }
    }
}

void SetProgress(int position)
{
    // The hooks and the display may hash texts, which leaves the vector
    // registers to be settled (VectorState.h) for the loop that reports.
    const auto settle = qScopeGuard([] { SettleVectorState(); });
    State& s = state();
    const bool ticked = tickDue();
    if (ticked) {
        s.lastTick = now();
        if (ProgressTickHook) {
            ProgressTickHook();
        }
    }
    int outer = 0;
    if (insideRange()) {
        position = std::clamp(position, 0, s.subMax);
        s.subPosition = position;
        const double share = double(position) / (double(s.subMax) + 1) * (double(s.rangeHi) - s.rangeLo + 1);
        // A slice narrower than half the nested scale would round past its end.
        outer = std::min(s.rangeLo + int(std::nearbyint(share)), s.rangeHi);
    } else if (s.level == 1) {
        outer = std::clamp(position, 0, s.max);
    } else {
        return;
    }
    updateDisplay(outer, ticked);
}

void StepProgress(int delta)
{
    if (insideRange()) {
        SetProgress(state().subPosition + delta);
    } else if (state().level == 1) {
        SetProgress(state().position + delta);
    }
}

void BeginProgressRange(int lo, int hi)
{
    State& s = state();
    if (s.level != 1 || s.rangeActive) {
        return;
    }
    s.rangeLo = lo;
    s.rangeHi = std::max(lo, hi);
    SetProgress(lo);
    s.rangeActive = true;
}

void EndProgressRange()
{
    State& s = state();
    if (!s.rangeActive) {
        return;
    }
    s.rangeActive = false;
    if (s.level == 1) {
        SetProgress(s.rangeHi);
    }
}

void RequestProgressAbort()
{
    if (ProgressAbortEnabled) {
        state().abortRequested = true;
    }
}

void ProgressAbortHandler()
{
    const State& s = state();
    const double percent = s.max == 0 ? 0.0 : double(s.position) / s.max * 100;
    switch (ShowProgressAbortDialog(s.text, ProgressAbortAllAllowed, s.startTime, percent)) {
    case paAbortCurrent:
        throw EProgressAbortCur(QStringLiteral("Операция прервана"));
    case paAbortAll:
        throw EProgressAbortAll(QStringLiteral("Операция прервана"));
    default:
        break;
    }
}

int ShowProgressAbortDialog(const QString& text, bool abortAllVisible, const QDateTime& startTime, double percent)
{
    if (!ProgressAbortDialogHook) {
        return paContinue;
    }
    return ProgressAbortDialogHook(text, abortAllVisible, startTime, percent);
}

int ProgressLevel()
{
    return state().level;
}

QString ProgressText()
{
    return state().text;
}

int ProgressMax()
{
    return state().max;
}

int ProgressPosition()
{
    return state().position;
}

int ProgressGranularity()
{
    return state().granularity;
}

QDateTime ProgressStartTime()
{
    return state().startTime;
}

bool ProgressRangeActive()
{
    return state().rangeActive;
}

TProgressOperation::TProgressOperation(int max, const QString& text, int steps)
{
    BeginProgress(max, text, steps);
}

TProgressOperation::~TProgressOperation()
{
    try {
        EndProgress();
    } catch (...) {
        // A display hook that fails on the way out must not take the process with it.
    }
}

void SetProgressClock(TProgressClock clock)
{
    state().clock = clock;
}

TProgressAbortScope::TProgressAbortScope()
    : m_wasEnabled(std::exchange(ProgressAbortEnabled, true))
{
}

TProgressAbortScope::~TProgressAbortScope()
{
    ProgressAbortEnabled = m_wasEnabled;
}
