/*
 * Checks the dialog that asks whether to abort a running operation. Some tests fill the form
 * through Prepare and read its labels without showing it. Others open it modally, which blocks the
 * caller, so a timer is set beforehand to find the dialog and press a button or key from within
 * its event loop. The last test goes the whole way: the dialog is installed as the hook of the
 * progress service, an abort is requested, and the next progress report asks and throws. The
 * service's state is global, so the fixture resets it after each test.
 */
#include "sx/controls/PrgrDlg.h"

#include "sx/base/GeomDefs.h"
#include "sx/base/PrgrAbrt.h"
#include "sx/controls/FrmtText.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Runs Action on the modal dialog once it is up.
void whenProgressDialogShows(std::function<void(TProgressAbortForm&)> action)
{
    // The pending timer holds the attempt; the attempt refers to itself only
    // weakly, so that it is freed once the dialog has been found.
    auto attempt = std::make_shared<std::function<void()>>();
    *attempt = [action, self = std::weak_ptr(attempt)] {
        if (auto* form = qobject_cast<TProgressAbortForm*>(QApplication::activeModalWidget())) {
            action(*form);
        } else if (auto next = self.lock()) {
            // The dialog is not up yet, so another try follows in 10 ms. The lock succeeds because
            // the timer now firing still holds the attempt, and the new timer takes over that
            // hold.
            QTimer::singleShot(10, [next] { (*next)(); });
        }
    };
    // Nothing runs until an event loop turns, which here is the dialog's own. So this function has
    // to be called before the call that opens the dialog.
    QTimer::singleShot(0, [attempt] { (*attempt)(); });
}

class PrgrDlg : public ::testing::Test
{
protected:
    void TearDown() override
    {
        FinalizePrgrDlg();
        ProgressAbortEnabled = false;
        ProgressAbortAllAllowed = false;
        // A test that stopped early can leave operations open, and their levels would carry over
        // into the next test.
        while (ProgressLevel() > 0) {
            EndProgress();
        }
    }
};

TEST_F(PrgrDlg, TheFormCarriesItsTexts)
{
    TProgressAbortForm form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Прерывание операции"));
    EXPECT_EQ(form.Label2->text(), QStringLiteral("Операция:"));
    EXPECT_EQ(form.Label3->text(), QStringLiteral("Выполнено:"));
    EXPECT_EQ(form.LabelTime->text(), QStringLiteral("Время выполнения:"));
    EXPECT_EQ(form.LabelTimeRest->text(), QStringLiteral("Времени осталось:"));
    EXPECT_EQ(form.Label1->text(), QStringLiteral("Прервать выполнение операции?"));
    EXPECT_EQ(form.ButtonYes->text(), QStringLiteral("&Прервать"));
    EXPECT_EQ(form.ButtonAll->text(), QStringLiteral("&Прервать все"));
    EXPECT_EQ(form.ButtonNo->text(), QStringLiteral("&Нет"));
    EXPECT_EQ(form.LabelProgressText->style(), tlsSimpleEndEllipsis);
}

TEST_F(PrgrDlg, PrepareShowsPercentElapsedAndRemainingTime)
{
    // The comma applies to the percentage only; the durations below keep their point.
    DecimalSeparatorScope comma(u',');
    TProgressAbortForm form;
    const QDateTime start(QDate(2024, 3, 1), QTime(10, 0, 0));
    // 65340 ms is 1 min 5.34 s, shown as 0:01:05.3. At 25 percent three quarters remain, so the
    // rest is 65.34 * 75 / 25 = 196.02 s, or 0:03:16.0.
    form.Prepare(QStringLiteral("Чтение содержимого каталога..."), false, start, 25, start.addMSecs(65340));
    EXPECT_EQ(form.LabelProgressText->caption(), QStringLiteral("Чтение содержимого каталога..."));
    EXPECT_EQ(form.LabelCompleteValue->text(), QStringLiteral("25,0%"));
    EXPECT_EQ(form.LabelTimeValue->text(), QStringLiteral("0:01:05.3 с"));
    EXPECT_EQ(form.LabelTimeRestValue->text(), QStringLiteral("0:03:16.0 с")); // 3 x 65.34 s
    // isHidden is asked and not isVisible, as the form itself was never shown and isVisible would
    // be false for every button.
    EXPECT_TRUE(form.ButtonAll->isHidden());

    // At 0 percent there is no rate to reckon from and the division would be by zero, so the
    // remaining time stays empty.
    form.Prepare(QStringLiteral("T"), true, start, 0, start.addSecs(5));
    EXPECT_EQ(form.LabelCompleteValue->text(), QStringLiteral("0,0%"));
    EXPECT_EQ(form.LabelTimeRestValue->text(), QString());
    EXPECT_FALSE(form.ButtonAll->isHidden());

    form.Prepare(QStringLiteral("T"), true, start, 150, start.addSecs(5)); // nothing sensible remains
    EXPECT_EQ(form.LabelTimeRestValue->text(), QString());
}

// Every text of the question, whatever it tells, has its words one blank apart.
TEST_F(PrgrDlg, TheQuestionsWordsStandOneBlankApart)
{
    const struct
    {
        const char* name;
        double percent;
        std::int64_t elapsed;
    } cases[] = {
        {"just begun", 0, 0},
        {"a quarter after a minute", 25, 65340},
        {"nearly done after hours", 99.5, 3723456},
    };
    const QDateTime start(QDate(2024, 3, 1), QTime(10, 0, 0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TProgressAbortForm form;
        form.Prepare(QStringLiteral("Преобразование координат..."), true, start, c.percent, start.addMSecs(c.elapsed));
        // This label gives its text through caption(); the others are collected below by class, so
        // a label added to the form later is covered as well.
        QStringList texts {form.LabelProgressText->caption()};
        for (const QLabel* label : form.findChildren<QLabel*>()) {
            texts.append(label->text());
        }
        for (const QPushButton* button : form.findChildren<QPushButton*>()) {
            texts.append(button->text());
        }
        for (const QString& text : texts) {
            EXPECT_FALSE(text.contains(QStringLiteral("  "))) << text.toStdString();
            // Catches a blank at either end, which the search for two blanks would miss. An empty
            // text passes both checks.
            EXPECT_EQ(text, text.trimmed()) << text.toStdString();
        }
    }
}

TEST_F(PrgrDlg, DurationsCountHoursPastADay)
{
    // Tenths are cut off, not rounded: 99 ms stays 0.0 and 3.456 s shows as 3.4. Hours do not roll
    // over into days, so 25 hours and a second read 25:00:01.0, and a negative duration counts as
    // zero.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0:00:00.0 с"},
        {99, "0:00:00.0 с"},
        {3723456, "1:02:03.4 с"},
        {25LL * 3600000 + 1000, "25:00:01.0 с"},
        {-5, "0:00:00.0 с"},
    };
    for (const auto& [ms, text] : cases) {
        EXPECT_EQ(FormatProgressDuration(ms), QString::fromUtf8(text)) << ms;
    }
}

TEST_F(PrgrDlg, EachButtonAnswersItsModalResult)
{
    const std::pair<const char*, int> cases[]
        = {{"ButtonYes", paAbortCurrent}, {"ButtonAll", paAbortAll}, {"ButtonNo", paContinue}};
    for (const auto& [name, result] : cases) {
        // Set up before the form is opened, since ShowProgressAbortForm returns only once a button
        // has been pressed. The name serves to find the button among the form's children.
        whenProgressDialogShows([name = QLatin1String(name)](TProgressAbortForm& form) {
            QTest::mouseClick(form.findChild<QPushButton*>(name), Qt::LeftButton);
        });
        EXPECT_EQ(ShowProgressAbortForm(QStringLiteral("T"), true, QDateTime::currentDateTime(), 10), result) << name;
    }
    // Esc must answer as the No button does and let the operation go on.
    whenProgressDialogShows([](TProgressAbortForm& form) { QTest::keyClick(&form, Qt::Key_Escape); });
    EXPECT_EQ(ShowProgressAbortForm(QStringLiteral("T"), false, QDateTime::currentDateTime(), 10), paContinue);
}

TEST_F(PrgrDlg, LoadingInstallsTheDialogIntoTheProgressService)
{
    InitializePrgrDlg();
    ProgressAbortEnabled = true;
    BeginProgress(100, QStringLiteral("Копирование"), 0);
    QString shownText;
    whenProgressDialogShows([&shownText](TProgressAbortForm& form) {
        shownText = form.LabelProgressText->caption();
        QTest::mouseClick(form.ButtonYes, Qt::LeftButton);
    });
    // The request itself does not throw here. The exception comes out of the next SetProgress,
    // after the dialog has been answered.
    RequestProgressAbort();
    try {
        SetProgress(50);
        // Reached only if SetProgress returned normally.
        FAIL() << "no abort";
    } catch (const EProgressAbortCur& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Операция прервана"));
    }
    EXPECT_EQ(shownText, QStringLiteral("Копирование"));
    // The exception leaves the operation's level open, so it is closed by hand.
    EndProgress();
    FinalizePrgrDlg();
    // Finalizing takes the dialog out of the service again, leaving no hook behind.
    EXPECT_EQ(ProgressAbortDialogHook, nullptr);
}

} // namespace
