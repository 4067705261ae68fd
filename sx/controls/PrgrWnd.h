#pragma once

// The display of the progress service: a small window over the active one
// that shows what a long operation is doing once it has run ShowDelay (half
// a second): the operation's text, a bar of its position, the time taken
// and, while the operation may be aborted, a button "Прервать..." that asks
// as Esc does (the service's abort dialog). While it shows it is
// application-modal, and the application's events are handled at every tick
// of the service, so that its windows keep painting and the button can be
// pressed while user input reaches no other window; the service's Esc poll
// hands it its own input too, so that no click on the button is lost. When the operation ends
// it goes, and the windows it covered are painted before the caller's next
// step. It shows only where a window of the application is visible: a run
// without a screen gets none.
//
// Each module that reports progress (the host, the plug-in: each links its
// own copy of the service) installs it when it loads.

#include <QDialog>

#include <cstdint>

class QLabel;
class QProgressBar;
class QPushButton;

class TProgressWindow : public QDialog
{
    Q_OBJECT

public:
    explicit TProgressWindow(QWidget* parent = nullptr);

    // Shows text, the position out of max (a busy bar for max 0), the time
    // taken and the abort button.
    void Show(const QString& text, int position, int max, std::int64_t elapsedMs, bool abortable);

    QLabel* LabelText;
    QProgressBar* ProgressBar;
    QLabel* LabelTime;
    QPushButton* ButtonAbort;

public Q_SLOTS:
    // The window's close button asks as the abort button does.
    void reject() override;
};

// How long an operation runs before the window shows.
inline constexpr int ProgressWindowShowDelay = 500;

// Installs the window's hooks into the progress service, and takes them out.
void InitializeProgressWindow();
void FinalizeProgressWindow();

// The window of the running operation; null while none shows.
TProgressWindow* CurrentProgressWindow();

// Replaces the clock the window's delay is measured with (tests); none
// restores the steady clock. Milliseconds.
using TProgressWindowClock = std::int64_t (*)();
void SetProgressWindowClock(TProgressWindowClock clock);
