/*
 * Spreads the drawing of the views over short timer ticks and plays the stretch between two zoom
 * states. RequestRefresh marks work on the single refresher and starts its timer; Tick then offers
 * the visible views one step each against a shared deadline, and stops the timer after a tick that
 * finishes them with time to spare. Input seen by the event filter costs the next working tick its
 * turn. AnimateZoom does not use the refresher: it runs to its end inside the call, taking time
 * and pauses from the clock it is given.
 */
#include "sx/compositions/Refreshers.h"

#include "sx/compositions/Contains.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QScopeGuard>

#include <cmath>

#include <numbers>

namespace {

// Owned here. Null before the first Instance and again after Destroy, which is what Exists
// reports.
TRefresher* s_refresher = nullptr;

bool isInputEvent(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
        return true;
    default:
        return false;
    }
}

int roundToInt(double value)
{
    return int(std::lround(value));
}

} // namespace

TRefresher::TRefresher()
{
    m_timer.setInterval(Interval);
    connect(&m_timer, &QTimer::timeout, this, &TRefresher::Tick);
    // A filter on the application object sees the events of every object in the main thread, so
    // input to any window counts. The timer is not started here; Request does that.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->installEventFilter(this);
    }
}

TRefresher::~TRefresher()
{
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->removeEventFilter(this);
    }
}

TRefresher& TRefresher::Instance()
{
    if (!s_refresher) {
        // A new refresher may be made after Destroy, but the exit routine is registered only once:
        // it looks up the pointer when it runs and so frees whichever refresher exists then.
        s_refresher = new TRefresher();
        // Freed with the application, before the statics its views use.
        static const bool registered = (qAddPostRoutine(&TRefresher::Destroy), true);
        Q_UNUSED(registered);
    }
    return *s_refresher;
}

bool TRefresher::Exists()
{
    return s_refresher != nullptr;
}

void TRefresher::Destroy()
{
    // The pointer is cleared before the destructor runs, so Exists is already false during it; a
    // second call deletes null, which does nothing.
    delete std::exchange(s_refresher, nullptr);
}

bool TRefresher::eventFilter(QObject* watched, QEvent* event)
{
    if (isInputEvent(event->type())) {
        m_inputPending = true;
    }
    // The base filter returns false, so the event still reaches its receiver; the filter only
    // takes note of it.
    return QObject::eventFilter(watched, event);
}

void TRefresher::Tick()
{
    if (!m_pending) {
        m_timer.stop();
        return;
    }
    // A tick entered from an event loop run inside a view's drawing finds m_ready false and
    // leaves. The timer keeps running in both cases, so the work is taken up by a later tick.
    if (!m_ready || m_suspended > 0) {
        return;
    }
    if (m_inputPending) {
        // Input came since the last tick: let it be handled first.
        m_inputPending = false;
        return;
    }
    m_ready = false;
    const auto ready = qScopeGuard([this] { m_ready = true; });
    const std::uint32_t deadline = ContainerTickCount() + m_budget;
    // The signed difference stays right when the 32-bit counter wraps: started 16 ms before the
    // wrap with a budget of 40, the deadline is 24, and 10 ms later the difference is -30, so time
    // is left.
    const auto timeLeft = [deadline] { return std::int32_t(ContainerTickCount() - deadline) < 0; };
    bool allDone = true;
    // The list may change while a view draws; walk it by index.
    const QList<TCustomContainer*>& views = ContainerList();
    for (qsizetype i = 0; i < views.size() && timeLeft(); ++i) {
        TCustomContainer* view = views.at(i);
        if (!view->isVisible() || !view->updatesEnabled()) {
            continue;
        }
        try {
            bool finished = true;
            view->RenderStep(deadline, finished);
            // Skipped views and views that throw leave allDone as it was, so neither keeps the
            // timer running on its own.
            allDone = allDone && finished;
        } catch (...) {
            // One failing view must not stop the others; it reported already.
        }
    }
    for (qsizetype i = 0; i < views.size() && timeLeft(); ++i) {
        TCustomContainer* view = views.at(i);
        if (view->updatesEnabled()) {
            view->SetDrawPosition(-1);
        }
    }
    // Running out of time may mean that some views were never reached, so allDone alone does not
    // prove the work finished; the request then stays pending for the next tick.
    if (allDone && timeLeft()) {
        m_pending = false;
        m_timer.stop();
    }
}

void RequestRefresh()
{
    if (TRefresher::Exists()) {
        TRefresher::Instance().Request();
    }
}

bool IsRefreshPending()
{
    return TRefresher::Exists() && TRefresher::Instance().IsPending();
}

// ---------------------------------------------------------------------------
// Animated zoom

TAnimationClock DefaultAnimationClock()
{
    // A nested event loop ends after one timer interval. Paints and timers are served meanwhile,
    // while user input stays queued until a loop that accepts it runs.
    return TAnimationClock {&ContainerTickCount, [] {
                                QEventLoop loop;
                                QTimer::singleShot(TRefresher::Interval, &loop, &QEventLoop::quit);
                                loop.exec(QEventLoop::ExcludeUserInputEvents);
                            }};
}

double AnimationEase(double t)
{
    // Slow at both ends and fastest in the middle: t = 0, 0.25, 0.5 and 1 give about 0, 0.146, 0.5
    // and 1.
    return (std::sin((t - 0.5) * std::numbers::pi) + 1) / 2;
}

namespace {

bool sameRect(const TRect& a, const TRect& b)
{
    return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

QRect toQRect(const TRect& r)
{
    return QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
}

// Cuts the same fraction from From and To as the clip cuts from Source.
void clipAnimationFrames(const QRect& clip, TRect& from, TRect& to, TRect& source)
{
    const int clipRight = clip.x() + clip.width();
    const int clipBottom = clip.y() + clip.height();
    const double width = source.Right - source.Left;
    const double height = source.Bottom - source.Top;
    // With a source of 0..200 and a clip ending at 150, f is 0.75, so a From of 0..100 now ends at
    // 75. The width test keeps an empty source from dividing by zero.
    if (width > 0 && source.Right > clipRight) {
        const double f = (clipRight - source.Left) / width;
        from.Right = from.Left + roundToInt((from.Right - from.Left) * f);
        to.Right = to.Left + roundToInt((to.Right - to.Left) * f);
        source.Right = clipRight;
    }
    if (width > 0 && source.Left < clip.x()) {
        const double f = (clip.x() - source.Left) / width;
        from.Left = from.Left + roundToInt((from.Right - from.Left) * f);
        to.Left = to.Left + roundToInt((to.Right - to.Left) * f);
        source.Left = clip.x();
    }
    if (height > 0 && source.Bottom > clipBottom) {
        const double f = (clipBottom - source.Top) / height;
        from.Bottom = from.Top + roundToInt((from.Bottom - from.Top) * f);
        to.Bottom = to.Top + roundToInt((to.Bottom - to.Top) * f);
        source.Bottom = clipBottom;
    }
    if (height > 0 && source.Top < clip.y()) {
        const double f = (clip.y() - source.Top) / height;
        from.Top = from.Top + roundToInt((from.Bottom - from.Top) * f);
        to.Top = to.Top + roundToInt((to.Bottom - to.Top) * f);
        source.Top = clip.y();
    }
}

void drawAnimationFrame(QPainter& window, const QRect& clip, const TRect& current, const TRect& r, const TRect& source,
    const QColor& colour, const QImage& content)
{
    const int clipBottom = clip.y() + clip.height();
    const int clipRight = clip.x() + clip.width();
    // Only what the previous frame covered and the new one does not is filled. QRect takes
    // inclusive corners, hence the -1: a left edge going from 10 to 14 fills columns 10 to 13. A
    // growing picture needs no strips.
    if (current.Left < r.Left) {
        window.fillRect(QRect(QPoint(current.Left, clip.y()), QPoint(r.Left - 1, clipBottom - 1)), colour);
    }
    if (r.Right < current.Right) {
        window.fillRect(QRect(QPoint(r.Right, clip.y()), QPoint(current.Right - 1, clipBottom - 1)), colour);
    }
    if (current.Top < r.Top) {
        window.fillRect(QRect(QPoint(clip.x(), current.Top), QPoint(clipRight - 1, r.Top - 1)), colour);
    }
    if (r.Bottom < current.Bottom) {
        window.fillRect(QRect(QPoint(clip.x(), r.Bottom), QPoint(clipRight - 1, current.Bottom - 1)), colour);
    }
    window.drawImage(toQRect(r), content, toQRect(source));
}

} // namespace

void AnimateZoom(QPainter& window, const QRect& clip, TRect from, TRect to, TRect source, bool quick,
    const QColor& colour, const QImage& content, const std::function<void()>& flush, const TAnimationClock& clock)
{
    if (AnimateZoomDuration == 0 || quick) {
        return;
    }
    try {
        window.save();
        const auto restore = qScopeGuard([&window] { window.restore(); });
        window.setClipRect(clip);
        clipAnimationFrames(clip, from, to, source);
        const std::uint32_t start = clock.Now();
        TRect current = from;
        const auto at = [&](double e) {
            return TRect {from.Left + roundToInt((to.Left - from.Left) * e),
                from.Top + roundToInt((to.Top - from.Top) * e), from.Right + roundToInt((to.Right - from.Right) * e),
                from.Bottom + roundToInt((to.Bottom - from.Bottom) * e)};
        };
        // Progress follows the clock and not a frame count, so slow drawing gives fewer frames
        // instead of a longer animation. Frames that round to the same rectangle are not drawn
        // again.
        for (std::uint32_t elapsed = clock.Now() - start; elapsed < AnimateZoomDuration;
             elapsed = clock.Now() - start) {
            const TRect r = at(AnimationEase(double(elapsed) / AnimateZoomDuration));
            if (!sameRect(r, current)) {
                drawAnimationFrame(window, clip, current, r, source, colour, content);
                current = r;
                flush();
            }
            clock.WaitFrame();
        }
        // The loop ends at or past the full duration without having drawn e = 1, so the exact
        // target is drawn here.
        drawAnimationFrame(window, clip, current, to, source, colour, content);
        flush();
    } catch (...) {
        // The view shows its content as soon as it is drawn.
    }
}
