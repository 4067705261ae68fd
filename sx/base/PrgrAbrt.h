#pragma once

// One process-wide progress indicator for long operations. An operation
// announces itself with a maximum and a text, reports positions and ends;
// operations nest, and the outermost one can hand a slice of its scale to the
// one nested in it:
//
//     BeginProgress(300, "Преобразование координат...", 150);
//     BeginProgressRange(0, 100);  ... nested BeginProgress/SetProgress/EndProgress ...
//     EndProgressRange();
//     ...
//     EndProgress();               // always, also when the work raised
//
// The display is updated at most every Granularity positions or 100 ms: the
// position hook is told, pending repaints of the application's windows are
// carried out and the hourglass cursor kept up. Only while aborting is enabled
// the Esc key is polled and an abort request handed to the abort hook, whose
// default asks the user and raises EProgressAbortCur or EProgressAbortAll.
// The poll takes the user's input that has arrived: a click on another window
// is dropped, so that it never acts later on what the operation changed, and
// only the display's own input (ProgressInputHook) reaches it, so that a
// click on its abort button asks as Esc does.
//
// User-interface thread only: the state is unguarded.

#include "platform/core/Exception.h"

#include <QDateTime>
#include <QString>

#include <cstdint>

class QObject;

TV_DECLARE_EXCEPTION(EProgressAbort, Exception);
// Abort the current operation: "Операция прервана".
TV_DECLARE_EXCEPTION(EProgressAbortCur, EProgressAbort);
// Abort all operations: "Операция прервана".
TV_DECLARE_EXCEPTION(EProgressAbortAll, EProgressAbort);

// Modal results of the abort dialog.
enum TProgressAbortAnswer : int {
    paAbortCurrent = 6, // "&Прервать"
    paContinue = 7, // "&Нет"
    paAbortAll = 8, // "&Прервать все"
};

using TProgressStartHook = void (*)(int max, const QString& text, bool abortEnabled);
using TProgressEndHook = void (*)();
using TProgressPositionHook = void (*)(int position);
using TProgressTickHook = void (*)();
using TProgressAbortHook = void (*)();
// Shows the abort dialog and answers its modal result.
using TProgressAbortDialogHook
    = int (*)(const QString& text, bool abortAllVisible, const QDateTime& startTime, double percent);
// Milliseconds of a monotonic clock.
using TProgressClock = std::int64_t (*)();
// Whether user input bound for receiver is the display's own.
using TProgressInputHook = bool (*)(const QObject* receiver);

// Hooks through which a host shows the progress in a display of its own; unset
// unless a host sets them.
extern TProgressStartHook ProgressStartHook; // at the outermost BeginProgress
extern TProgressEndHook ProgressEndHook; // at the outermost EndProgress
extern TProgressPositionHook ProgressPositionHook; // at each display update
extern TProgressTickHook ProgressTickHook; // from SetProgress, at most once per 100 ms
// Called when an abort has been requested; ProgressAbortHandler by default.
extern TProgressAbortHook ProgressAbortHook;
// The window of the abort dialog, installed by the controls library when it
// loads; without one the dialog answers paContinue.
extern TProgressAbortDialogHook ProgressAbortDialogHook;
// The display's own input (its abort button), which the Esc poll lets
// through to it; the poll takes the rest, and all of it while unset.
extern TProgressInputHook ProgressInputHook;

// The Esc key is polled and abort requests are honoured. Nothing in the
// system sets it.
extern bool ProgressAbortEnabled;
// The abort dialog offers its abort-all button.
extern bool ProgressAbortAllAllowed;

// Begins an operation, or nests one. A negative Max counts as 0. Steps bounds
// the number of display updates of the outermost operation: its granularity
// is Max div Steps for Steps above 1, 1 for Steps of 1 or below 0, and 0
// (every position shown) for Steps 0.
void BeginProgress(int max, const QString& text, int steps);
// Ends the innermost operation; nothing when none runs.
void EndProgress();
// The position of the outermost operation, or of the one nested in a range.
void SetProgress(int position);
void StepProgress(int delta);
// SetProgress at every stride-th position only, so that a loop over many
// items reports at no cost beside its work.
inline void SetProgressEvery(int position, int stride)
{
    if (position % stride == 0) {
        SetProgress(position);
    }
}
// Positions between two reports of a loop over many items.
inline constexpr int ProgressStride = 256;
// Hands the outer positions Lo to Hi to the next nested operation: only at
// level 1 with no range active.
void BeginProgressRange(int lo, int hi);
void EndProgressRange();
// Notes an abort request while aborting is enabled (the Esc poll calls it).
void RequestProgressAbort();

// The default abort hook: asks the user and raises the answer.
void ProgressAbortHandler();
// The abort dialog through ProgressAbortDialogHook.
int ShowProgressAbortDialog(const QString& text, bool abortAllVisible, const QDateTime& startTime, double percent);

// The state, for hosts and displays.
int ProgressLevel();
QString ProgressText();
int ProgressMax();
int ProgressPosition();
int ProgressGranularity();
QDateTime ProgressStartTime();
bool ProgressRangeActive();

// An operation for the length of a scope: BeginProgress at construction,
// EndProgress at destruction, also when the work raised.
class TProgressOperation
{
public:
    TProgressOperation(int max, const QString& text, int steps);
    ~TProgressOperation();
    TProgressOperation(const TProgressOperation&) = delete;
    TProgressOperation& operator=(const TProgressOperation&) = delete;
};

// Aborting enabled for the length of a scope (an operation that loses
// nothing when it stops), and what it was restored after.
class TProgressAbortScope
{
public:
    TProgressAbortScope();
    ~TProgressAbortScope();
    TProgressAbortScope(const TProgressAbortScope&) = delete;
    TProgressAbortScope& operator=(const TProgressAbortScope&) = delete;

private:
    bool m_wasEnabled;
};

// Replaces the clock that paces the display (tests); none restores the steady clock.
void SetProgressClock(TProgressClock clock);
