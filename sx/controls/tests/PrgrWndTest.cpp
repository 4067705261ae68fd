#include "sx/controls/PrgrWnd.h"

#include "sx/base/PrgrAbrt.h"
#include "sx/controls/PrgrDlg.h"

#include <QApplication>
#include <QInputDevice>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ostream>
#include <thread>

namespace {

// One clock for the service and the window, moved by the test.
std::int64_t s_now = 0;
std::int64_t fakeNow()
{
    return s_now;
}

class PrgrWnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        s_now = 1000;
        SetProgressClock(&fakeNow);
        SetProgressWindowClock(&fakeNow);
        InitializeProgressWindow();
        m_main.resize(300, 200);
        m_main.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_main));
    }
    void TearDown() override
    {
        while (ProgressLevel() > 0) {
            EndProgress();
        }
        FinalizeProgressWindow();
        FinalizePrgrDlg();
        ProgressAbortDialogHook = nullptr;
        SetProgressClock(nullptr);
        SetProgressWindowClock(nullptr);
    }

    // Moves the clock on and reports position.
    static void after(std::int64_t milliseconds, int position)
    {
        s_now += milliseconds;
        SetProgress(position);
    }

    QWidget m_main;
};

TEST_F(PrgrWnd, ShowsOnlyOnceTheOperationHasRunHalfASecond)
{
    const TProgressOperation operation(100, QStringLiteral("Экспорт таблиц..."), 0);
    after(150, 10);
    after(150, 20);
    EXPECT_EQ(CurrentProgressWindow(), nullptr);
    after(250, 40);
    TProgressWindow* window = CurrentProgressWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isModal());
    EXPECT_EQ(window->LabelText->text(), QStringLiteral("Экспорт таблиц..."));
    EXPECT_EQ(window->ProgressBar->value(), 40);
    EXPECT_EQ(window->ProgressBar->maximum(), 100);
    EXPECT_EQ(window->LabelTime->text(), QStringLiteral("Время выполнения: 0:00:00.5 с"));
    // Nothing may be aborted: no button.
    EXPECT_FALSE(window->ButtonAbort->isVisible());
}

TEST_F(PrgrWnd, GoesWithTheOperation)
{
    {
        const TProgressOperation operation(0, QStringLiteral("Сохранение карты..."), 0);
        after(600, 0);
        ASSERT_NE(CurrentProgressWindow(), nullptr);
        // A busy bar for an operation of no known length.
        EXPECT_EQ(CurrentProgressWindow()->ProgressBar->maximum(), 0);
    }
    EXPECT_EQ(CurrentProgressWindow(), nullptr);
}

// Counts its paints.
class PaintCounter : public QWidget
{
public:
    using QWidget::QWidget;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

TEST_F(PrgrWnd, ItsEndPaintsTheWindowsBeneathBeforeTheCallersNextStep)
{
    PaintCounter beneath(&m_main);
    beneath.resize(m_main.size());
    beneath.show();
    int paintsBeforeEnd = 0;
    {
        const TProgressOperation operation(100, QStringLiteral("Запись подписей..."), 0);
        after(600, 100);
        ASSERT_NE(CurrentProgressWindow(), nullptr);
        // What the window covered asks to be painted again.
        beneath.update();
        paintsBeforeEnd = beneath.paints;
    }
    // No event loop has run since: the end itself painted.
    EXPECT_GT(beneath.paints, paintsBeforeEnd);
    EXPECT_EQ(CurrentProgressWindow(), nullptr);
    const QWidgetList windows = QApplication::topLevelWidgets();
    EXPECT_TRUE(std::none_of(windows.begin(), windows.end(), [](const QWidget* window) {
        return window->isVisible() && window->objectName() == QLatin1String("ProgressWindow");
    }));
}

TEST_F(PrgrWnd, NoWindowWhereNoWindowOfTheApplicationShows)
{
    m_main.hide();
    const TProgressOperation operation(100, QStringLiteral("Расчёт сети..."), 0);
    after(600, 50);
    EXPECT_EQ(CurrentProgressWindow(), nullptr);
}

TEST_F(PrgrWnd, TheAbortButtonAsksAsEscDoesAndTheAnswerUnwindsTheOperation)
{
    struct Asked
    {
        int count = 0;
        int answer = paContinue;
    };
    static Asked s_asked;
    s_asked = {};
    ProgressAbortDialogHook = [](const QString&, bool, const QDateTime&, double) {
        ++s_asked.count;
        return s_asked.answer;
    };
    const TProgressAbortScope abortable;
    const TProgressOperation operation(100, QStringLiteral("Экспорт таблиц..."), 0);
    after(600, 10);
    TProgressWindow* window = CurrentProgressWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->ButtonAbort->isVisible());
    EXPECT_EQ(window->ButtonAbort->text(), QStringLiteral("Прервать..."));

    // "&Нет": the operation goes on.
    window->ButtonAbort->click();
    after(150, 20);
    EXPECT_EQ(s_asked.count, 1);
    EXPECT_EQ(ProgressLevel(), 1);

    // "&Прервать": the next report raises.
    s_asked.answer = paAbortCurrent;
    window->ButtonAbort->click();
    EXPECT_THROW(after(150, 30), EProgressAbortCur);
    EXPECT_EQ(s_asked.count, 2);
}

// A user's clicks on the abort button or Esc on the window, from a thread
// of their own as the window system's reader brings them: each press and
// release goes through the queue of the window system's events and is taken
// by the GUI thread's next look at its events, wherever in the operation
// that falls (a tick of the window, the service's Esc poll). After each the
// user waits for the question before the next, or for the report that took
// it to end without one: a click lost.
class PrgrWndUser
{
public:
    enum Input { Click, Escape };

    static constexpr int Presses = 60;

    PrgrWndUser(Input input, QWindow* window, QPointF at)
        : m_input(input)
        , m_window(window)
        , m_at(at)
        , m_global(window->mapToGlobal(at.toPoint()))
    {
        // The keyboard's device is made at its first use, a QObject that only
        // the GUI thread may make.
        QInputDevice::primaryKeyboard();
        m_thread = std::thread([this] { run(); });
    }
    ~PrgrWndUser() { m_thread.join(); }

    // The operation tells each report it has made and each question.
    static void reported() { ++s_reports; }
    static void asked() { ++s_asked; }
    static int questions() { return s_asked; }
    static void reset()
    {
        s_reports = 0;
        s_asked = 0;
    }

    bool done() const { return m_done; }
    // The first press that asked nothing, or -1.
    int lost() const { return m_lost; }

private:
    void run()
    {
        for (int k = 0; k < Presses; ++k) {
            // Presses spread over the reports between two polls.
            waitForReports(k % 13);
            press();
            // The report that takes the press is under way, or has passed.
            waitForReports(2);
            if (s_asked != k + 1) {
                m_lost = k;
                break;
            }
        }
        m_done = true;
    }

    void waitForReports(int count)
    {
        const int until = s_reports + count;
        while (s_reports < until) {
            std::this_thread::yield();
        }
    }

    // Each call returns once the GUI thread has taken the event from the queue.
    void press()
    {
        m_timestamp += 1000; // far apart: no double click
        if (m_input == Escape) {
            qt_handleKeyEvent(m_window, QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            qt_handleKeyEvent(m_window, QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
            return;
        }
        qt_handleMouseEvent(m_window, m_at, m_global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress,
            Qt::NoModifier, m_timestamp);
        qt_handleMouseEvent(m_window, m_at, m_global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease,
            Qt::NoModifier, m_timestamp + 50);
    }

    static inline std::atomic<int> s_reports {0};
    static inline std::atomic<int> s_asked {0};
    const Input m_input;
    QWindow* const m_window;
    const QPointF m_at;
    const QPointF m_global;
    int m_timestamp = 0;
    std::atomic<bool> m_done {false};
    std::atomic<int> m_lost {-1};
    std::thread m_thread;
};

struct UserCase
{
    const char* name;
    PrgrWndUser::Input input;
};

void PrintTo(const UserCase& row, std::ostream* out)
{
    *out << row.name;
}

class PrgrWndAnswers : public PrgrWnd, public testing::WithParamInterface<UserCase>
{
};

TEST_P(PrgrWndAnswers, EveryPressAsksWhicheverPollTakesIt)
{
    PrgrWndUser::reset();
    ProgressAbortDialogHook = [](const QString&, bool, const QDateTime&, double) {
        PrgrWndUser::asked();
        return int(paContinue);
    };
    const TProgressAbortScope abortable;
    // A display update every 10 positions, a tick every 101 reports.
    constexpr int Max = 1000;
    const TProgressOperation operation(Max, QStringLiteral("Расчёт сети..."), 100);
    after(600, 0);
    TProgressWindow* window = CurrentProgressWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->ButtonAbort->isVisible());
    QCoreApplication::processEvents();
    const QPointF at = window->ButtonAbort->mapTo(window, window->ButtonAbort->rect().center());
    int position = 0;
    {
        const PrgrWndUser user(GetParam().input, window->windowHandle(), at);
        while (!user.done()) {
            after(1, position);
            position = (position + 1) % (Max + 1);
            PrgrWndUser::reported();
        }
        EXPECT_EQ(user.lost(), -1);
    }
    EXPECT_EQ(PrgrWndUser::questions(), PrgrWndUser::Presses);
    EXPECT_EQ(CurrentProgressWindow(), window);
}

INSTANTIATE_TEST_SUITE_P(PrgrWnd, PrgrWndAnswers,
    testing::Values(
        UserCase {"ClickOnTheButton", PrgrWndUser::Click}, UserCase {"EscOnTheWindow", PrgrWndUser::Escape}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
