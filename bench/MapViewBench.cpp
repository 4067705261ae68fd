// The map view with the idle-time renderer on a composition of 10^4 to 10^6
// line segments, in a 1920x1080 offscreen view: the time to a complete picture
// of the whole extent and of a close-up with the number of renderer ticks, the
// longest wait of an input event while the renderer draws, a horizontal move at
// the same scale against a full redraw, and the wheel's latency to the first
// drawn step; and the processor time of the view's local loops while they
// wait for input.

#include "bench/BenchWidgets.h"
#include "sx/compositions/tests/ContainerFixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTimer>
#include <QWheelEvent>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <sys/resource.h>

namespace {

constexpr int ViewWidth = 1920;
constexpr int ViewHeight = 1080;
// Pixels per flat unit of the close-up: about 1300 segments in view.
constexpr double CloseUpScale = 4;

// Freed before main returns: compositions leave process-wide lists that
// static destruction may already have taken down.
std::map<int, std::unique_ptr<TLineComposition>> s_compositions;

TLineComposition& compositionOf(int count)
{
    auto& composition = s_compositions[count];
    if (!composition) {
        composition = std::make_unique<TLineComposition>(LatticeSegments(count));
    }
    return *composition;
}

std::unique_ptr<TContainer> makeView(TLineComposition& composition)
{
    auto view = std::make_unique<TContainer>();
    view->SetScrollBars(CmplxEdt::ssNone);
    view->SetBorderStyle(CmplxEdt::bsNone);
    view->resize(ViewWidth, ViewHeight);
    view->show();
    view->SetComposition(&composition);
    return view;
}

void showCloseUp(TCustomContainer& view)
{
    TFlatRect extent;
    view.GetFullExtent(extent);
    view.SetCenterAndScale(DoubleRectCenter(extent), vaNone, CloseUpScale);
}

// Runs renderer ticks until the picture is complete; the number of ticks.
int renderToCompletion(TCustomContainer& view)
{
    TRefresher& refresher = TRefresher::Instance();
    int ticks = 0;
    while (!view.ContentComplete()) {
        refresher.Tick();
        ++ticks;
    }
    return ticks;
}

void completePicture(benchmark::State& state, bool closeUp)
{
    TLineComposition& composition = compositionOf(int(state.range(0)));
    auto view = makeView(composition);
    if (closeUp) {
        showCloseUp(*view);
    } else {
        view->ZoomToFullExtent(vaNone);
    }
    int ticks = 0;
    for (auto _ : state) {
        view->InvalidateContent(true, false);
        ticks = renderToCompletion(*view);
    }
    state.counters["ticks"] = ticks;
    state.SetComplexityN(state.range(0));
}

void BM_CompleteWholeExtent(benchmark::State& state)
{
    completePicture(state, false);
}
BENCHMARK(BM_CompleteWholeExtent)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);

void BM_CompleteCloseUp(benchmark::State& state)
{
    completePicture(state, true);
}
BENCHMARK(BM_CompleteCloseUp)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);

// Input events posted from another thread every 20 ms while the renderer's
// timer draws the whole extent through the event loop: the longest time one
// waited for delivery.
class TInputWaits : public QObject
{
public:
    QElapsedTimer Clock;
    std::mutex Lock;
    std::deque<qint64> Posted;
    qint64 Longest = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseMove) {
            const std::lock_guard<std::mutex> guard(Lock);
            if (!Posted.empty()) {
                Longest = std::max(Longest, Clock.elapsed() - Posted.front());
                Posted.pop_front();
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

void BM_LongestInputWait(benchmark::State& state)
{
    TLineComposition& composition = compositionOf(int(state.range(0)));
    auto view = makeView(composition);
    view->ZoomToFullExtent(vaNone);
    TRefresher::Instance().SetBudget(std::uint32_t(state.range(1)));
    qint64 longest = 0;
    for (auto _ : state) {
        TInputWaits waits;
        waits.Clock.start();
        view->viewport()->installEventFilter(&waits);
        view->InvalidateContent(true, false);
        std::atomic<bool> drawing {true};
        QWidget* target = view->viewport();
        // Made here: the first event would make the device in the poster's thread.
        QPointingDevice::primaryPointingDevice();
        std::thread poster([&] {
            while (drawing) {
                {
                    const std::lock_guard<std::mutex> guard(waits.Lock);
                    waits.Posted.push_back(waits.Clock.elapsed());
                }
                QCoreApplication::postEvent(target,
                    new QMouseEvent(QEvent::MouseMove, QPointF(10, 10), QPointF(10, 10), Qt::NoButton, Qt::NoButton,
                        Qt::NoModifier));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        while (!view->ContentComplete()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        drawing = false;
        poster.join();
        QCoreApplication::processEvents();
        view->viewport()->removeEventFilter(&waits);
        longest = std::max(longest, waits.Longest);
    }
    TRefresher::Instance().SetBudget(TRefresher::TickBudget);
    state.counters["longest_wait_ms"] = double(longest);
}
BENCHMARK(BM_LongestInputWait)
    ->Args({1000000, TRefresher::TickBudget})
    ->Args({1000000, 1000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// A move by 100 pixels at the same scale redraws a strip; a full redraw all.
void BM_HorizontalMove(benchmark::State& state)
{
    TLineComposition& composition = compositionOf(int(state.range(0)));
    auto view = makeView(composition);
    view->ZoomToFullExtent(vaNone);
    view->DrawContentNow();
    const bool strip = state.range(1) != 0;
    double step = 100 / view->ViewScale();
    for (auto _ : state) {
        if (strip) {
            TFlatPoint origin = view->Origin();
            origin.X += step;
            step = -step;
            view->SetView(origin, vaNone, view->ViewScale());
        } else {
            view->InvalidateContent(true, false);
        }
        view->DrawContentNow();
    }
    state.SetLabel(strip ? "strip" : "full redraw");
}
BENCHMARK(BM_HorizontalMove)
    ->Args({1000000, 1})
    ->Args({1000000, 0})
    ->Args({100000, 1})
    ->Args({100000, 0})
    ->Unit(benchmark::kMillisecond);

// From the wheel event to the end of the first renderer step, which puts the
// first changed pixels on the screen.
void BM_WheelToFirstStep(benchmark::State& state)
{
    TLineComposition& composition = compositionOf(int(state.range(0)));
    auto view = makeView(composition);
    showCloseUp(*view);
    view->DrawContentNow();
    bool away = true;
    TRefresher::Instance().SetBudget(std::uint32_t(state.range(1)));
    for (auto _ : state) {
        QWheelEvent wheel(QPointF(960, 540), QPointF(960, 540), QPoint(), QPoint(0, away ? 120 : -120), Qt::NoButton,
            Qt::NoModifier, Qt::NoScrollPhase, false);
        away = !away;
        QCoreApplication::sendEvent(view->viewport(), &wheel);
        // The tick after an input lets it be handled first.
        while (!view->ContentStarted()) {
            TRefresher::Instance().Tick();
        }
        state.PauseTiming();
        renderToCompletion(*view);
        state.ResumeTiming();
    }
    TRefresher::Instance().SetBudget(TRefresher::TickBudget);
}
BENCHMARK(BM_WheelToFirstStep)
    ->Args({1000000, TRefresher::TickBudget})
    ->Args({1000000, 1000})
    ->Unit(benchmark::kMillisecond);

// The processor time the process spends while a local loop of the view waits
// 2 s for input that does not come: a tracking input, a pan drag and the wait
// between blink passes. Each must sleep on the event loop, not spin: the
// figure is the share of one core, with the renderer's timer running.
double processCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_WaitingLoopCpu(benchmark::State& state)
{
    TLineComposition& composition = compositionOf(10000);
    auto view = makeView(composition);
    showCloseUp(*view);
    view->DrawContentNow();
    constexpr int WaitMilliseconds = 2000;
    QWidget* port = view->viewport();
    const int kind = int(state.range(0));
    double share = 0;
    for (auto _ : state) {
        QElapsedTimer wall;
        wall.start();
        const double before = processCpuSeconds();
        if (kind == 0) {
            QTimer::singleShot(WaitMilliseconds, port, [port] {
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QCoreApplication::sendEvent(port, &escape);
            });
            try {
                view->Track(tkPolyline, nullptr);
            } catch (const EEscapeAbort&) {
                // The way the wait ends.
            }
        } else if (kind == 1) {
            QTimer::singleShot(WaitMilliseconds, port, [port] {
                QMouseEvent release(QEvent::MouseButtonRelease, QPointF(10, 10), port->mapToGlobal(QPointF(10, 10)),
                    Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
                QCoreApplication::sendEvent(port, &release);
            });
            view->PanDrag(true, Qt::LeftButton, QPoint(10, 10));
        } else if (kind == 2) {
            WaitUnlessInput(WaitMilliseconds);
        } else {
            // The floor: the application's own event loop, idle.
            QEventLoop idle;
            QTimer::singleShot(WaitMilliseconds, &idle, &QEventLoop::quit);
            idle.exec();
        }
        const double cpu = processCpuSeconds() - before;
        share = cpu / (double(wall.nsecsElapsed()) / 1e9);
        state.SetIterationTime(double(wall.nsecsElapsed()) / 1e9);
    }
    state.counters["cpu_percent_of_a_core"] = share * 100;
    state.SetLabel(kind == 0 ? "tracking" : kind == 1 ? "pan drag" : kind == 2 ? "blink pause" : "idle event loop");
}
BENCHMARK(BM_WaitingLoopCpu)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    useOffscreenPlatformUnlessNamed();
    QApplication app(argc, argv);
    const int result = runBenchmarks(argc, argv);
    s_compositions.clear();
    TRefresher::Destroy();
    return result;
}
