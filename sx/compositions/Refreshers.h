#pragma once

// The idle-time renderer and the animated zoom of the map views.
//
// Views never draw their composition in a paint: they record what needs
// drawing and ask the one TRefresher. Its 10 ms timer runs a tick only while
// work is pending, no tick is running and no input has arrived since the last
// tick (an application event filter raises a flag on every input event, so
// the tick that follows one does nothing and drawing resumes once input has
// paused). A tick lets each visible view draw a step of its content until the
// tick's budget is spent, then marks the work done when every view finished.
//
// The animated zoom stretches the part of the old picture that stays in view
// from its old place to its new one over 400 ms with the ease
//     e(t) = (sin((t - 0.5) * pi) + 1) / 2,
// filling uncovered strips with the background; between frames it waits on
// the event loop, never spinning. The process priority stays as it is.

#include "sx/base/GeomDefs.h"

#include <QColor>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>

class QImage;
class QPainter;
class QRect;

class TRefresher : public QObject
{
    Q_OBJECT
public:
    static constexpr int Interval = 10;
    // An input arriving while a tick draws waits for the tick's end: 40 ms
    // keeps that wait under 50 ms where a budget of a second made the user
    // wait a whole picture of a large map.
    static constexpr std::uint32_t TickBudget = 40;

    // The single refresher, made on first request.
    static TRefresher& Instance();
    // Whether the refresher exists yet.
    static bool Exists();
    // Frees the refresher (the unit's end; tests start afresh with it).
    static void Destroy();

    // The timer runs only while something waits to be drawn, so an idle
    // application does not wake a hundred times a second.
    void Request()
    {
        m_pending = true;
        if (!m_timer.isActive()) {
            m_timer.start();
        }
    }
    bool IsPending() const { return m_pending; }
    void Clear()
    {
        m_pending = false;
        m_timer.stop();
    }
    bool IsReady() const { return m_ready; }
    bool InputPending() const { return m_inputPending; }
    // The tick budget in milliseconds; TickBudget unless changed.
    std::uint32_t Budget() const { return m_budget; }
    void SetBudget(std::uint32_t budget) { m_budget = budget; }
    const QTimer& Timer() const { return m_timer; }
    // Ticks suspended by drag loops, which take input without dispatching it.
    void SuspendTicks() { ++m_suspended; }
    void ResumeTicks() { --m_suspended; }

    // One timer tick.
    void Tick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TRefresher();
    ~TRefresher() override;

    QTimer m_timer;
    bool m_pending = false;
    bool m_ready = true;
    bool m_inputPending = false;
    int m_suspended = 0;
    std::uint32_t m_budget = TickBudget;
};

// Request on the existing refresher; creates none.
void RequestRefresh();
// Whether the refresher still has work.
bool IsRefreshPending();

// The time of the animation: the clock it reads and how it waits for the next
// frame. The default reads the view clock and waits on the event loop without
// taking user input.
struct TAnimationClock
{
    std::function<std::uint32_t()> Now;
    std::function<void()> WaitFrame;
};
TAnimationClock DefaultAnimationClock();

inline constexpr std::uint32_t AnimateZoomDuration = 400;

// The ease of the animation at t in 0..1.
double AnimationEase(double t);

// Draws the animation frames onto Window (clipped to Clip): the Source part of
// Content stretched from From to To, strips left behind filled with Colour.
// Flush shows each frame. Nothing with Quick. Exceptions are absorbed.
void AnimateZoom(QPainter& window, const QRect& clip, TRect from, TRect to, TRect source, bool quick,
    const QColor& colour, const QImage& content, const std::function<void()>& flush, const TAnimationClock& clock);
