/*
 * Checks progress reporting: nested operations, the mapping of inner positions onto a slice of the
 * outer scale, the throttled display, input polling and aborting. The fixture replaces the clock
 * and the hooks with recorders, so a test begins an operation, sets positions and then compares
 * the recorded positions, events and dialog calls. Time moves only when a test adds to the fake
 * clock. The progress state is global, so whatever a test leaves open or changed has to be undone
 * before the next one.
 */
#include "sx/base/PrgrAbrt.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace {

std::int64_t s_clock = 0;
std::vector<int> s_positions;
std::vector<QString> s_events;
// The answer the fake dialog gives; a test sets it before the call that is to notice the abort
// request.
int s_dialogAnswer = paContinue;
// What the dialog was told, except for its time argument, which the recording hook leaves out.
struct DialogCall
{
    QString text;
    bool abortAllVisible;
    double percent;
};
std::vector<DialogCall> s_dialogCalls;

class PrgrAbrt : public ::testing::Test
{
protected:
    void SetUp() override
    {
        s_clock = 1000;
        s_positions.clear();
        s_events.clear();
        s_dialogCalls.clear();
        s_dialogAnswer = paContinue;
        SetProgressClock([] { return s_clock; });
        ProgressPositionHook = [](int position) { s_positions.push_back(position); };
        ProgressStartHook = [](int max, const QString& text, bool abortEnabled) {
            // The flag is written as a number: max 10, text "outer" and aborting disabled give
            // "start 10 outer 0".
            s_events.push_back(QStringLiteral("start %1 %2 %3").arg(max).arg(text).arg(abortEnabled));
        };
        ProgressEndHook = [] { s_events.push_back(QStringLiteral("end")); };
        ProgressTickHook = [] { s_events.push_back(QStringLiteral("tick")); };
        ProgressAbortDialogHook = [](const QString& text, bool abortAllVisible, const QDateTime&, double percent) {
            s_dialogCalls.push_back({text, abortAllVisible, percent});
            return s_dialogAnswer;
        };
    }

    void TearDown() override
    {
        // Several tests end with operations still open, some after an abort was thrown. They are
        // closed while the recording hooks are still in place.
        while (ProgressLevel() > 0) {
            EndProgress();
        }
        SetProgressClock(nullptr);
        ProgressPositionHook = nullptr;
        ProgressStartHook = nullptr;
        ProgressEndHook = nullptr;
        ProgressTickHook = nullptr;
        ProgressAbortDialogHook = nullptr;
        ProgressInputHook = nullptr;
        // This hook goes back to a real handler, not to null like the others, so that a test which
        // replaces it cannot change how later tests abort.
        ProgressAbortHook = &ProgressAbortHandler;
        ProgressAbortEnabled = false;
        ProgressAbortAllAllowed = false;
    }

    static void pressEscape(QWidget& target)
    {
        // The queue takes ownership of the event. Nothing is delivered here: the key is noticed
        // only when a later call polls the queue.
        QCoreApplication::postEvent(&target, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    }
};

TEST_F(PrgrAbrt, StepsSetTheGranularityOfTheOutermostOperation)
{
    struct Case
    {
        int max;
        int steps;
        int granularity;
    };
    // 1000 in 200 steps gives 5, and 100 in 150 steps rounds down to 0. One step and minus one
    // both give 1, not 1000, while zero steps give 0. A negative max counts as 0.
    const Case cases[] = {{1000, 200, 5}, {1000, 1, 1}, {1000, -1, 1}, {1000, 0, 0}, {100, 150, 0}, {-5, 3, 0}};
    for (const Case& c : cases) {
        BeginProgress(c.max, QStringLiteral("T"), c.steps);
        EXPECT_EQ(ProgressGranularity(), c.granularity) << c.max << " " << c.steps;
        EXPECT_EQ(ProgressMax(), std::max(c.max, 0));
        EndProgress();
    }
}

TEST_F(PrgrAbrt, OnlyTheOutermostOperationStartsAndEnds)
{
    BeginProgress(10, QStringLiteral("outer"), 1);
    BeginProgress(99, QStringLiteral("inner"), 1);
    EXPECT_EQ(ProgressLevel(), 2);
    // The text follows the innermost operation, while the scale stays that of the outermost: 10,
    // not 99.
    EXPECT_EQ(ProgressText(), QStringLiteral("inner"));
    EXPECT_EQ(ProgressMax(), 10);
    EndProgress();
    EndProgress();
    EndProgress(); // at level 0: nothing
    EXPECT_EQ(ProgressLevel(), 0);
    // The inner operation leaves no event, and the surplus EndProgress adds no second "end".
    EXPECT_EQ(s_events, (std::vector<QString> {QStringLiteral("start 10 outer 0"), QStringLiteral("end")}));
}

TEST_F(PrgrAbrt, DeeperOperationsOutsideARangeIgnoreTheirPositions)
{
    // With zero steps the granularity is 0, so no position is held back and the recorded list
    // shows each accepted one.
    BeginProgress(100, QStringLiteral("outer"), 0);
    SetProgress(40);
    BeginProgress(10, QStringLiteral("inner"), 0);
    SetProgress(5);
    StepProgress(1);
    // No range is open, so the inner 5 and the step after it are dropped and the outer 40 stands.
    EXPECT_EQ(ProgressPosition(), 40);
    EndProgress();
    StepProgress(5);
    EXPECT_EQ(ProgressPosition(), 45);
    // Positions are clamped to the scale of 0 to 100, at both ends.
    SetProgress(1000);
    EXPECT_EQ(ProgressPosition(), 100);
    SetProgress(-3);
    EXPECT_EQ(ProgressPosition(), 0);
    EXPECT_EQ(s_positions, (std::vector<int> {40, 45, 100, 0}));
}

TEST_F(PrgrAbrt, ANestedOperationFillsItsSliceOfTheOuterScale)
{
    BeginProgress(300, QStringLiteral("Преобразование координат..."), 0);
    // Opening the range moves the position to its lower end at once, which is the first 100 in the
    // recorded list.
    BeginProgressRange(100, 200);
    EXPECT_EQ(ProgressPosition(), 100);
    EXPECT_TRUE(ProgressRangeActive());
    // The divisor below is the nested max plus one, 51, and the factor is the inclusive width of
    // the range, 200 - 100 + 1 = 101. So even a full nested scale stops at 199, and the upper end
    // is reached only when the nested operation ends.
    BeginProgress(50, QStringLiteral("nested"), 0);
    SetProgress(25);
    EXPECT_EQ(ProgressPosition(), 150); // 100 + round(25 / 51 * 101)
    SetProgress(80);
    EXPECT_EQ(ProgressPosition(), 199); // clamped to 50: 100 + round(50 / 51 * 101)
    // Back to the start, since the step counts from the nested position; from the clamped 50 it
    // would have no room to move.
    SetProgress(0);
    StepProgress(10);
    EXPECT_EQ(ProgressPosition(), 120); // 100 + round(10 / 51 * 101) = 100 + 20
    EndProgress();
    EXPECT_EQ(ProgressPosition(), 200);
    EndProgressRange();
    EXPECT_FALSE(ProgressRangeActive());
    EXPECT_EQ(ProgressPosition(), 200);
    // The range becomes 200 to 200, one position wide. Position 9 of 9 would map to 200 +
    // round(0.9) = 201, so the result has to be capped.
    BeginProgressRange(200, 150); // Hi below Lo counts as Lo
    BeginProgress(9, QStringLiteral("second"), 0);
    SetProgress(9); // 200 + round(9 / 10 * 1) would leave the range
    EXPECT_EQ(ProgressPosition(), 200);
    EndProgress();
    EndProgressRange();
    // Unchanged positions are reported too. The six values of 200 come from ending the nested
    // operation, closing the range, opening the second one, setting 9, ending that operation and
    // closing its range.
    EXPECT_EQ(s_positions, (std::vector<int> {100, 150, 199, 100, 120, 200, 200, 200, 200, 200, 200}));
}

TEST_F(PrgrAbrt, ARangeIsHandedOutOnlyAtLevelOneAndOneAtATime)
{
    BeginProgressRange(1, 2); // idle
    EXPECT_FALSE(ProgressRangeActive());
    BeginProgress(100, QStringLiteral("outer"), 0);
    BeginProgressRange(10, 20);
    // Ignored because a range is already open; had it replaced the first, the inner operation
    // would end up at 60 instead of 20.
    BeginProgressRange(50, 60);
    BeginProgress(10, QStringLiteral("inner"), 0);
    SetProgress(10);
    EXPECT_EQ(ProgressPosition(), 20); // 10 + round(10 / 11 * 11)
    BeginProgressRange(70, 80); // level 2
    EndProgress();
    EndProgressRange();
    EXPECT_EQ(ProgressPosition(), 20);
}

TEST_F(PrgrAbrt, ARangeLeftOpenDoesNotOutliveItsOperation)
{
    BeginProgress(100, QStringLiteral("outer"), 0);
    BeginProgressRange(10, 20);
    // The nested work raised before EndProgressRange; only EndProgress ran.
    EndProgress();
    EXPECT_FALSE(ProgressRangeActive());
    BeginProgress(100, QStringLiteral("next"), 0);
    BeginProgress(10, QStringLiteral("unrelated"), 0);
    // A leftover range of 10 to 20 would turn this into 10 + round(5 / 11 * 11) = 15. Without one,
    // a position at level 2 is ignored and the outer 0 stays.
    SetProgress(5);
    EndProgress();
    EXPECT_EQ(ProgressPosition(), 0);
    BeginProgressRange(30, 40);
    EXPECT_TRUE(ProgressRangeActive());
}

TEST_F(PrgrAbrt, TheDisplayWaitsForTheGranularityOrATick)
{
    BeginProgress(1000, QStringLiteral("T"), 200); // granularity 5
    // 3, 4, 9 and 11 each fall short of the next step of 5 with no tick due, so they are not
    // shown. 12 falls short as well, but the clock has moved on by 101.
    SetProgress(3);
    SetProgress(4);
    SetProgress(5);
    SetProgress(9);
    s_clock += 101;
    SetProgress(10); // a tick has passed, and 10 is due anyway
    SetProgress(11);
    s_clock += 101;
    SetProgress(12);
    EXPECT_EQ(s_positions, (std::vector<int> {5, 10, 12}));
    // The position itself is up to date whether or not it was shown.
    EXPECT_EQ(ProgressPosition(), 12);
}

TEST_F(PrgrAbrt, TheTickHookRunsAtMostEveryHundredMilliseconds)
{
    BeginProgress(100, QStringLiteral("T"), 0);
    SetProgress(1);
    // Exactly 100 is not enough; the one millisecond added next brings the first tick.
    s_clock += 100;
    SetProgress(2);
    s_clock += 1;
    SetProgress(3);
    SetProgress(4);
    // A long gap yields a single tick, not one for each hundred that passed.
    s_clock += 500;
    BeginProgress(5, QStringLiteral("deeper"), 0);
    SetProgress(1); // the tick runs at every level
    EXPECT_EQ(s_events,
        (std::vector<QString> {QStringLiteral("start 100 T 0"), QStringLiteral("tick"), QStringLiteral("tick")}));
}

TEST_F(PrgrAbrt, TheHourglassStaysUpWhileAnOperationRuns)
{
    ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);
    {
        TProgressOperation outer(10, QStringLiteral("T"), 0);
        // An assertion that stops the test, because the next line dereferences the cursor.
        ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        // Destroyed before the outer one, so the levels close from the inside out as the block
        // ends.
        TProgressOperation inner(10, QStringLiteral("T"), 0);
        SetProgress(3);
    }
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(ProgressLevel(), 0);
}

class PaintCounter : public QWidget
{
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

TEST_F(PrgrAbrt, TheDisplayUpdateCarriesOutPendingRepaints)
{
    PaintCounter widget;
    widget.resize(50, 50);
    widget.show();
    // Gets the paints caused by showing the widget out of the way, so that the count taken next is
    // a fair start.
    QCoreApplication::processEvents();
    const int before = widget.paints;
    widget.update();
    BeginProgress(10, QStringLiteral("T"), 0);
    // The repaint is pending, but beginning an operation does not carry it out; the first position
    // does.
    EXPECT_EQ(widget.paints, before);
    SetProgress(1);
    EXPECT_GT(widget.paints, before);
}

TEST_F(PrgrAbrt, EscapeChangesNothingWhileAbortingIsDisabled)
{
    QWidget target;
    target.show();
    BeginProgress(10, QStringLiteral("T"), 0);
    pressEscape(target);
    SetProgress(5);
    RequestProgressAbort();
    SetProgress(6);
    EXPECT_TRUE(s_dialogCalls.empty());
    // Nothing polls the queue while aborting is disabled, so the key press is still waiting in it.
    QCoreApplication::removePostedEvents(&target);
}

TEST_F(PrgrAbrt, EscapeAsksAndTheAnswerDecides)
{
    ProgressAbortEnabled = true;
    ProgressAbortAllAllowed = true;
    QWidget target;
    target.show();
    BeginProgress(200, QStringLiteral("Копирование"), 0);
    // The inner operation is over before Escape is pressed, yet its text is the one the dialog
    // gets: ending an operation does not bring back the outer text.
    BeginProgress(10, QStringLiteral("Чтение"), 0);
    EndProgress();

    s_dialogAnswer = paContinue;
    pressEscape(target);
    SetProgress(50);
    ASSERT_EQ(s_dialogCalls.size(), 1u);
    EXPECT_EQ(s_dialogCalls[0].text, QStringLiteral("Чтение"));
    EXPECT_TRUE(s_dialogCalls[0].abortAllVisible);
    // Position 50 on a scale of 200.
    EXPECT_DOUBLE_EQ(s_dialogCalls[0].percent, 25.0);
    SetProgress(51); // the request was handled
    EXPECT_EQ(s_dialogCalls.size(), 1u);

    s_dialogAnswer = paAbortCurrent;
    pressEscape(target);
    // Caught by hand rather than with EXPECT_THROW, so that the message can be checked too.
    try {
        SetProgress(60);
        FAIL() << "no abort";
    } catch (const EProgressAbortCur& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Операция прервана"));
    }
    // Raising the abort closes nothing: the operation stays open until someone calls EndProgress.
    EXPECT_EQ(ProgressLevel(), 1);

    s_dialogAnswer = paAbortAll;
    // Needs no key event; the request waits for the next call that moves the position.
    RequestProgressAbort();
    EXPECT_THROW(StepProgress(1), EProgressAbortAll);
    EXPECT_EQ(ProgressLevel(), 1);
}

// Counts the user's input it hears.
class InputCounter : public QWidget
{
public:
    int presses = 0;
    int releases = 0;
    int keys = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
    void mouseReleaseEvent(QMouseEvent*) override { ++releases; }
    void keyPressEvent(QKeyEvent*) override { ++keys; }
};

void postClick(QWidget& target)
{
    const QPointF at(5, 5);
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QCoreApplication::postEvent(&target,
            new QMouseEvent(type, at, target.mapToGlobal(at), Qt::LeftButton,
                type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier));
    }
}

// The poll hands the display its own input, and drops the rest for good: a
// click on the map while the operation runs never acts on what it changed.
TEST_F(PrgrAbrt, ThePollHandsTheDisplayItsInputAndDropsTheRest)
{
    struct Case
    {
        const char* name;
        bool abortEnabled;
        bool withDisplay;
        int displayClicks; // heard by the display during the operation
        int displayClicksAfter;
        int otherInputAfter; // each of the other window's press, release and key
    };
    // Polling with a display delivers its click at once and drops the other window's input.
    // Without a display hook all of it is dropped. With aborting disabled nothing is polled, so
    // everything arrives after the operation.
    for (const Case& c : {Case {"Polled", true, true, 1, 1, 0}, Case {"PolledWithoutDisplay", true, false, 0, 0, 0},
             Case {"NotPolled", false, true, 0, 1, 1}}) {
        SCOPED_TRACE(c.name);
        ProgressAbortEnabled = c.abortEnabled;
        // The lambda is wrapped explicitly because a closure and nullptr share no common type for
        // the conditional.
        ProgressInputHook = c.withDisplay ? TProgressInputHook([](const QObject* receiver) {
            return receiver->objectName() == QLatin1String("Display");
        })
                                          : nullptr;
        InputCounter display;
        display.setObjectName(QStringLiteral("Display"));
        InputCounter other;
        for (QWidget* window : {static_cast<QWidget*>(&display), static_cast<QWidget*>(&other)}) {
            window->resize(50, 50);
            window->show();
        }
        QCoreApplication::processEvents();
        {
            // The block ends the operation before events are processed again, so anything heard
            // after it must have waited in the queue.
            const TProgressOperation operation(10, QStringLiteral("T"), 0);
            postClick(display);
            postClick(other);
            QCoreApplication::postEvent(&other, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier));
            SetProgress(1);
            EXPECT_EQ(display.presses, c.displayClicks);
            EXPECT_EQ(display.releases, c.displayClicks);
            // Holds in all three cases, whether the other window's input was dropped or is still
            // queued.
            EXPECT_EQ(other.presses + other.releases + other.keys, 0);
        }
        QCoreApplication::processEvents();
        // What was not polled waited; what was polled and not the display's is gone.
        EXPECT_EQ(display.presses, c.displayClicksAfter);
        EXPECT_EQ(display.releases, c.displayClicksAfter);
        EXPECT_EQ(other.presses, c.otherInputAfter);
        EXPECT_EQ(other.releases, c.otherInputAfter);
        EXPECT_EQ(other.keys, c.otherInputAfter);
        EXPECT_TRUE(s_dialogCalls.empty());
    }
}

TEST_F(PrgrAbrt, EndingANestedOperationNeverRaisesAnAbort)
{
    ProgressAbortEnabled = true;
    s_dialogAnswer = paAbortCurrent;
    BeginProgress(100, QStringLiteral("outer"), 0);
    BeginProgressRange(0, 50);
    BeginProgress(10, QStringLiteral("inner"), 0);
    RequestProgressAbort();
    // The request is kept, not lost: ending the nested operation passes it by, and closing the
    // range at level 1 raises it.
    EXPECT_NO_THROW(EndProgress());
    EXPECT_TRUE(s_dialogCalls.empty());
    EXPECT_THROW(EndProgressRange(), EProgressAbortCur);
}

TEST_F(PrgrAbrt, WithoutADialogTheOperationContinues)
{
    // Takes away the dialog that SetUp installed; the answer is then paContinue, and a pending
    // request raises nothing.
    ProgressAbortDialogHook = nullptr;
    EXPECT_EQ(ShowProgressAbortDialog(QStringLiteral("T"), true, QDateTime::currentDateTime(), 50), paContinue);
    ProgressAbortEnabled = true;
    BeginProgress(0, QStringLiteral("T"), 0);
    RequestProgressAbort();
    EXPECT_NO_THROW(SetProgress(0));
}

TEST_F(PrgrAbrt, TheDialogIsToldNoPercentForAnEmptyScale)
{
    ProgressAbortEnabled = true;
    BeginProgress(0, QStringLiteral("T"), 0);
    RequestProgressAbort();
    // The position does not change, yet the call still notices the request.
    SetProgress(0);
    ASSERT_EQ(s_dialogCalls.size(), 1u);
    // With a max of 0 there is nothing to divide by, so the percentage is given as 0.
    EXPECT_EQ(s_dialogCalls[0].percent, 0.0);
    EXPECT_FALSE(s_dialogCalls[0].abortAllVisible);
}

} // namespace
