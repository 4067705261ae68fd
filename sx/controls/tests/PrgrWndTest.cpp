#include "sx/controls/PrgrWnd.h"

#include "sx/base/PrgrAbrt.h"
#include "sx/controls/PrgrDlg.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>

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

} // namespace
