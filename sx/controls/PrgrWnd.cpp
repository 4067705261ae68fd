#include "sx/controls/PrgrWnd.h"

#include "sx/base/PrgrAbrt.h"
#include "sx/controls/PrgrDlg.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <memory>

namespace {

std::int64_t steadyMilliseconds()
{
    static QElapsedTimer s_clock;
    if (!s_clock.isValid()) {
        s_clock.start();
    }
    return s_clock.elapsed();
}

struct WindowState
{
    TProgressWindowClock now = &steadyMilliseconds;
    std::int64_t startedAt = 0;
    bool running = false;
    bool abortable = false;
    std::unique_ptr<TProgressWindow> window;
};

WindowState& windowState()
{
    static WindowState s_state;
    return s_state;
}

bool anyWindowShown()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        return false;
    }
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(),
        [](const QWidget* widget) { return widget->isVisible() && !qobject_cast<const TProgressWindow*>(widget); });
}

// Shows the window once the operation has run long enough, and brings it up to date.
void refreshWindow()
{
    WindowState& s = windowState();
    if (!s.running) {
        return;
    }
    const std::int64_t elapsed = s.now() - s.startedAt;
    if (!s.window) {
        if (elapsed < ProgressWindowShowDelay || !anyWindowShown()) {
            return;
        }
        s.window = std::make_unique<TProgressWindow>(QApplication::activeWindow());
    }
    s.window->Show(ProgressText(), ProgressPosition(), ProgressMax(), elapsed, s.abortable && ProgressAbortEnabled);
}

void onStart(int, const QString&, bool abortEnabled)
{
    WindowState& s = windowState();
    s.running = true;
    s.abortable = abortEnabled;
    s.startedAt = s.now();
}

// The windows the progress window covered (at covered, in global
// coordinates), painted at once once it is hidden: the step after an
// operation (a window that takes a while to make) would otherwise leave the
// closed window's picture on the screen until its end. The paint follows
// the hiding in the window system's order, so that no exposure needs to be
// waited for. User input waits.
void repaintUncovered(const QRect& covered)
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || qobject_cast<TProgressWindow*>(window)) {
            continue;
        }
        const QRect under = QRect(window->mapFromGlobal(covered.topLeft()), covered.size()) & window->rect();
        if (!under.isEmpty()) {
            window->repaint(under);
        }
    }
    QCoreApplication::processEvents(
        QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers | QEventLoop::X11ExcludeTimers);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
}

void onEnd()
{
    WindowState& s = windowState();
    s.running = false;
    if (!s.window) {
        return;
    }
    const QRect covered = s.window->frameGeometry();
    s.window->hide();
    s.window.reset();
    repaintUncovered(covered);
}

// The window's own input goes through the service's Esc poll: its button
// hears every click, whichever poll the press and the release fall into.
bool isWindowInput(const QObject* receiver)
{
    const TProgressWindow* window = windowState().window.get();
    if (!window || !receiver) {
        return false;
    }
    if (receiver->isWidgetType()) {
        const auto* widget = static_cast<const QWidget*>(receiver);
        return widget == window || window->isAncestorOf(widget);
    }
    return receiver == window->windowHandle();
}

void onPosition(int)
{
    refreshWindow();
}

void onTick()
{
    refreshWindow();
    if (windowState().window) {
        // The windows paint and the abort button hears its click; input
        // meant for other windows the modal window keeps from them.
        QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers | QEventLoop::X11ExcludeTimers);
    }
}

} // namespace

TProgressWindow::TProgressWindow(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("ProgressWindow"));
    setWindowTitle(QStringLiteral("Выполнение операции"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    setWindowModality(Qt::ApplicationModal);
    LabelText = new QLabel(this);
    LabelText->setObjectName(QStringLiteral("LabelText"));
    LabelText->setMinimumWidth(320);
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    LabelTime = new QLabel(this);
    LabelTime->setObjectName(QStringLiteral("LabelTime"));
    ButtonAbort = new QPushButton(QStringLiteral("Прервать..."), this);
    ButtonAbort->setObjectName(QStringLiteral("ButtonAbort"));
    connect(ButtonAbort, &QPushButton::clicked, this, [] { RequestProgressAbort(); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(LabelText);
    layout->addWidget(ProgressBar);
    layout->addWidget(LabelTime);
    layout->addWidget(ButtonAbort, 0, Qt::AlignRight);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TProgressWindow::Show(const QString& text, int position, int max, std::int64_t elapsedMs, bool abortable)
{
    LabelText->setText(text);
    ProgressBar->setRange(0, std::max(max, 0));
    ProgressBar->setValue(max > 0 ? std::clamp(position, 0, max) : 0);
    // One blank before the unit: the abort dialog's doubled one is its own.
    LabelTime->setText(QStringLiteral("Время выполнения: %1 с").arg(FormatProgressClock(elapsedMs)));
    ButtonAbort->setVisible(abortable);
    if (!isVisible()) {
        if (QWidget* over = parentWidget()) {
            adjustSize();
            move(over->frameGeometry().center() - rect().center());
        }
        show();
        raise();
    }
}

void TProgressWindow::reject()
{
    if (ButtonAbort->isVisible()) {
        RequestProgressAbort();
    }
}

void InitializeProgressWindow()
{
    ProgressStartHook = &onStart;
    ProgressEndHook = &onEnd;
    ProgressPositionHook = &onPosition;
    ProgressTickHook = &onTick;
    ProgressInputHook = &isWindowInput;
}

void FinalizeProgressWindow()
{
    if (ProgressStartHook == &onStart) {
        ProgressStartHook = nullptr;
        ProgressEndHook = nullptr;
        ProgressPositionHook = nullptr;
        ProgressTickHook = nullptr;
        ProgressInputHook = nullptr;
    }
    windowState().window.reset();
    windowState().running = false;
}

TProgressWindow* CurrentProgressWindow()
{
    return windowState().window.get();
}

void SetProgressWindowClock(TProgressWindowClock clock)
{
    windowState().now = clock ? clock : &steadyMilliseconds;
}
