// The pop-ups of the date/time edit: the month calendar and the clock.

#include "sx/editors/CmplxEdt.h"

#include "sx/controls/ColUtils.h"
#include "tests/main/PictureCompare.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

// A TDateTime is one number: whole days counted from 30 December 1899, with the time of day as the
// fraction. That is why the rows below can add a date and a time, and why the last cell of a
// calendar is simply the first plus 41.
TDateTime date(int year, int month, int day)
{
    return TCustomDateTimeEdit::EncodeDate(year, month, day);
}

// Gives the fraction of a day, 0.25 for 06:00. On its own it lies on day zero, which suits the
// time style. Added to date() it sets the time without touching the day.
TDateTime hm(int hour, int minute)
{
    return TCustomDateTimeEdit::EncodeTime(hour, minute, 0, 0);
}

// The locale of the system's users, for the names of months and days.
struct RussianLocale
{
    // Members are initialised before the constructor body runs, so this holds the default locale
    // in force until then. The destructor puts it back, because the default is shared by the whole
    // process and later tests would otherwise inherit Russian.
    QLocale saved;
    RussianLocale() { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }
    ~RussianLocale() { QLocale::setDefault(saved); }
};

// A small dialog around the edit for the tests that need real focus, keys and a pop-up. Set the
// value first, then call show(), then open(): the rows describe a pop-up opened on a value already
// present.
struct DateForm
{
    QDialog dialog;
    // Both widgets are children of the dialog, which deletes them, so the form can live on the
    // stack of a test without any clean-up.
    TTimeEdit* edit;
    QPushButton* after;

    explicit DateForm(TDateTimeStyle style = dtDate)
    {
        dialog.setFont(QFont(QStringLiteral("DejaVu Sans"), 8));
        auto* layout = new QVBoxLayout(&dialog);
        edit = new TTimeEdit(&dialog);
        edit->SetStyle(style);
        edit->SetButtonShow(true);
        after = new QPushButton(QStringLiteral("OK"), &dialog);
        layout->addWidget(edit);
        layout->addWidget(after);
    }

    // Returns false if the window did not become active in time. Callers assert on it, since
    // keyboard focus needs an active window and later failures would be misleading.
    bool show()
    {
        dialog.show();
        dialog.activateWindow();
        return QTest::qWaitForWindowActive(&dialog);
    }

    // Opens the pop-up by the F4 key, as a user would, rather than by a direct call. The result is
    // a plain QWidget whose real type depends on the style, so callers cast it and check for null.
    QWidget* open()
    {
        edit->setFocus(Qt::TabFocusReason);
        QTest::keyClick(edit, Qt::Key_F4);
        return edit->PopupControl();
    }
};

QString dateText(TDateTime value)
{
    return TCustomDateTimeEdit::DateToText(value);
}

} // namespace

// ---------------------------------------------------------------------------
// Date pop-up

TEST(DateSelector, FirstAndLastCellsOfAMonth)
{
    struct Case
    {
        const char* name;
        int year;
        int month;
        TDateTime first;
        TDateTime last;
    };
    const Case cases[] = {
        {"March 2024 starts on a Friday", 2024, 3, date(2024, 2, 26), date(2024, 4, 7)},
        {"April 2024 starts on a Monday", 2024, 4, date(2024, 4, 1), date(2024, 5, 12)},
        {"September 2024 starts on a Sunday", 2024, 9, date(2024, 8, 26), date(2024, 10, 6)},
        {"February 2021 fills four weeks", 2021, 2, date(2021, 2, 1), date(2021, 3, 14)},
        {"January 2000", 2000, 1, date(1999, 12, 27), date(2000, 2, 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The static function needs no panel or edit, so the arithmetic of the grid is checked
        // without any widget.
        const TDateTime first = TDateSelector::firstCellDate(c.year, c.month);
        EXPECT_EQ(dateText(first), dateText(c.first));
        EXPECT_EQ(dateText(first + 41), dateText(c.last));
    }
}

// Cells are addressed by column from 0 and by row, with the first week in row 1. They repeat every
// 27 pixels across and every 15 down: column 6 starts at 4 + 6 * 27 = 166 and row 6 at 16 + 5 * 15
// = 91.
TEST(DateSelector, CellsAndTheDatesUnderThem)
{
    TTimeEdit edit;
    edit.SetDateTime(date(2024, 3, 15));
    TDatePanel panel(&edit);
    TDateSelector* grid = panel.selector();
    // QRect built from two points includes both corners, so this cell is 22 pixels wide and 14
    // high, with a gap before the next one.
    EXPECT_EQ(TDateSelector::cellRect(0, 1), QRect(QPoint(4, 16), QPoint(25, 29)));
    EXPECT_EQ(TDateSelector::cellRect(6, 6), QRect(QPoint(166, 91), QPoint(187, 104)));
    struct Case
    {
        QPoint at;
        TDateTime expected;
    };
    // The third point is (113, 48), in column 4 of row 3. That is 2 * 7 + 4 = 18 days after 26
    // February, which gives 15 March.
    const Case cases[] = {
        {{10, 20}, date(2024, 2, 26)},
        {{180, 100}, date(2024, 4, 7)},
        {{5 + 27 * 4, 18 + 15 * 2}, date(2024, 3, 15)},
        // beyond the grid the nearest cell
        {{500, 500}, date(2024, 4, 7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at.x());
        EXPECT_EQ(dateText(grid->dateAt(c.at)), dateText(c.expected));
    }
}

// Separators stand before March, June, September and December. For June that makes 12 + 5 * 22 + 2
// * 5 = 132. The menu test further down relies on the same four separators when it picks actions
// by index.
TEST(DatePanel, MonthMenuOpensWithTheCurrentMonthUnderTheMouse)
{
    struct Case
    {
        int month;
        int offset;
    };
    // 12, then 22 for a month and 5 for a separator before the current month
    const Case cases[] = {{1, 12}, {2, 34}, {3, 61}, {6, 132}, {9, 203}, {12, 274}};
    for (const Case& c : cases) {
        EXPECT_EQ(TDatePanel::monthMenuOffset(c.month), c.offset) << c.month;
    }
}

// These numbers hold with themes off: a margin of 8 on either side of the 190 pixel grid makes the
// width 206. Arrows 0 and 1 turn the month back and forward, 2 and 3 the year.
TEST(DatePanel, PanelAndPiecesWithoutThemes)
{
    TTimeEdit edit;
    TDatePanel panel(&edit);
    EXPECT_EQ(panel.size(), QSize(206, 153));
    EXPECT_EQ(panel.selector()->geometry(), QRect(8, 30, 190, 106));
    EXPECT_EQ(panel.monthLabel()->geometry(), QRect(22, 8, 71, 15));
    EXPECT_EQ(panel.yearLabel()->geometry(), QRect(128, 8, 56, 15));
    EXPECT_EQ(panel.arrow(0)->geometry(), QRect(8, 7, 13, 15));
    EXPECT_EQ(panel.arrow(3)->geometry(), QRect(185, 7, 13, 15));
    EXPECT_TRUE(panel.todayLabel()->text().startsWith(u"Сегодня: "_s));
    EXPECT_TRUE(panel.todayLabel()->font().bold());
}

// The calendar serves both styles that contain a date, and the clock appears for the time style
// alone. Checking both casts also catches a pop-up that is neither.
TEST(DateTimeEdit, PopupByStyle)
{
    for (const TDateTimeStyle style : {dtDate, dtDateTime, dtTime}) {
        DateForm form(style);
        ASSERT_TRUE(form.show());
        QWidget* popup = form.open();
        ASSERT_NE(popup, nullptr);
        EXPECT_EQ(qobject_cast<TTimePanel*>(popup) != nullptr, style == dtTime);
        EXPECT_EQ(qobject_cast<TDatePanel*>(popup) != nullptr, style != dtTime);
    }
}

namespace {

// One user action on an open calendar and what must be left in the edit afterwards.
struct DateRow
{
    // Becomes part of the name of the gtest case, so it must be unique in its table and made of
    // letters, digits and underscores.
    const char* name;
    TDateTimeStyle style;
    TDateTime start;
    // Runs with the pop-up already open. The rows are built when the tests are registered, before
    // any form exists, so a row can reach widgets only through this argument.
    std::function<void(TDatePanel*)> act;
    TDateTime expected;
    // Whether the pop-up must be gone after the action. Choosing a day closes it, while turning a
    // month or a year leaves it open for the next step.
    bool closed;
};

class DatePopupActions : public ::testing::TestWithParam<DateRow>
{
};

} // namespace

TEST_P(DatePopupActions, DoWhatTheRowSays)
{
    const DateRow& row = GetParam();
    DateForm form(row.style);
    form.edit->SetDateTime(row.start);
    ASSERT_TRUE(form.show());
    auto* panel = qobject_cast<TDatePanel*>(form.open());
    ASSERT_NE(panel, nullptr);
    row.act(panel);
    // Lets work that was posted during the action finish before the value and the visibility are
    // read.
    QApplication::processEvents();
    EXPECT_EQ(TCustomDateTimeEdit::DateToText(form.edit->GetDateTime()), TCustomDateTimeEdit::DateToText(row.expected));
    // The text above makes a wrong day easy to read in a failure, but this line also compares the
    // time. The tolerance of 1e-7 of a day is about 9 milliseconds.
    EXPECT_NEAR(form.edit->GetDateTime(), row.expected, 1e-7);
    EXPECT_EQ(!form.edit->isPopupVisible(), row.closed);
}

// When the new month has no such day, its last day is taken: 31 March goes back to 29 February
// 2024, and 29 February 2024 a year back becomes 28 February 2023. A day chosen in the grid keeps
// the time of the edit, 07:45 in the gray day row, whereas the label for today sets midnight.
INSTANTIATE_TEST_SUITE_P(DateTimeEdit, DatePopupActions,
    ::testing::Values(
        DateRow {"PreviousMonthFromJanuary", dtDate, date(2024, 1, 15),
            [](TDatePanel* p) { QTest::mouseClick(p->arrow(0), Qt::LeftButton); }, date(2023, 12, 15), false},
        DateRow {"NextMonthFromDecember", dtDate, date(2023, 12, 15),
            [](TDatePanel* p) { QTest::mouseClick(p->arrow(1), Qt::LeftButton); }, date(2024, 1, 15), false},
        DateRow {"PreviousMonthShortensTheDay", dtDate, date(2024, 3, 31),
            [](TDatePanel* p) { QTest::mouseClick(p->arrow(0), Qt::LeftButton); }, date(2024, 2, 29), false},
        DateRow {"PreviousYear", dtDate, date(2024, 2, 29),
            [](TDatePanel* p) { QTest::mouseClick(p->arrow(2), Qt::LeftButton); }, date(2023, 2, 28), false},
        DateRow {"NextYear", dtDate, date(2024, 5, 1),
            [](TDatePanel* p) { QTest::mouseClick(p->arrow(3), Qt::LeftButton); }, date(2025, 5, 1), false},
        DateRow {"GrayDayOfThePreviousMonthKeepsTheTime", dtDateTime, date(2024, 3, 15) + hm(7, 45),
            [](TDatePanel* p) { QTest::mouseClick(p->selector(), Qt::LeftButton, {}, QPoint(10, 20)); },
            date(2024, 2, 26) + hm(7, 45), true},
        DateRow {"LastCellIsInTheNextMonth", dtDate, date(2024, 3, 15),
            [](TDatePanel* p) { QTest::mouseClick(p->selector(), Qt::LeftButton, {}, QPoint(180, 100)); },
            date(2024, 4, 7), true},
        DateRow {"DragChoosesWhereItIsReleased", dtDate, date(2024, 3, 15),
            [](TDatePanel* p) {
                // The press lands on 26 February and the release in column 1 of row 2, eight days
                // later, on 5 March. A value taken at the press alone would fail this row.
                QTest::mousePress(p->selector(), Qt::LeftButton, {}, QPoint(10, 20));
                // A move changes no button, so the event names none as its cause but lists the
                // left one as held down, which is what marks it as a drag.
                QMouseEvent move(QEvent::MouseMove, QPoint(40, 35), p->selector()->mapToGlobal(QPoint(40, 35)),
                    Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(p->selector(), &move);
                QTest::mouseRelease(p->selector(), Qt::LeftButton, {}, QPoint(40, 35));
            },
            date(2024, 3, 5), true},
        DateRow {"RightClickOnTheGridDoesNothing", dtDate, date(2024, 3, 15),
            [](TDatePanel* p) { QTest::mouseClick(p->selector(), Qt::RightButton, {}, QPoint(10, 20)); },
            date(2024, 3, 15), false},
        DateRow {"RightClickOnAnArrowDoesNothing", dtDate, date(2024, 3, 15),
            [](TDatePanel* p) { QTest::mouseClick(p->arrow(1), Qt::RightButton); }, date(2024, 3, 15), false},
        DateRow {"TodayLabelGivesTodayAndCloses", dtDateTime, date(2024, 3, 15) + hm(7, 45),
            [](TDatePanel* p) { QTest::mouseClick(p->todayLabel(), Qt::LeftButton); },
            TCustomDateTimeEdit::fromDateTime(QDateTime(QDate::currentDate(), QTime(0, 0))), true},
        DateRow {"MonthMenuChoosesAMonth", dtDate, date(2024, 6, 10),
            [](TDatePanel* p) {
                QTest::mouseClick(p->monthLabel(), Qt::LeftButton);
                // An ASSERT inside the lambda leaves only the lambda. The test body goes on and
                // still checks the date and the pop-up.
                ASSERT_NE(p->monthMenu(), nullptr);
                const QList<QAction*> actions = p->monthMenu()->actions();
                // Twelve months and four separators. With separators at 2 and 6, June is at index
                // 7 and August at 9, so the month has to be read from the data of an action and
                // not from its index.
                ASSERT_EQ(actions.size(), 16);
                EXPECT_TRUE(actions[7]->isChecked());
                EXPECT_TRUE(actions[2]->isSeparator());
                EXPECT_EQ(actions[9]->data().toInt(), 8);
                actions[9]->trigger();
                // Triggering an action from code does not close the menu as a mouse click would,
                // so it is closed by hand before the pop-up is checked.
                p->monthMenu()->close();
            },
            date(2024, 8, 10), false},
        DateRow {"YearMenuChoosesAYear", dtDate, date(2024, 6, 10),
            [](TDatePanel* p) {
                QTest::mouseClick(p->yearLabel(), Qt::LeftButton);
                ASSERT_NE(p->yearMenu(), nullptr);
                const QList<QAction*> actions = p->yearMenu()->actions();
                // The years run from four before the current one to four after it, 2020 to 2028
                // here, with 2024 in the middle at index 4. The ampersand in the text makes the
                // last digit the shortcut key.
                ASSERT_EQ(actions.size(), 9);
                EXPECT_EQ(actions[0]->text(), u"202&0"_s);
                EXPECT_TRUE(actions[4]->isChecked());
                actions[8]->trigger();
                p->yearMenu()->close();
            },
            date(2028, 6, 10), false},
        DateRow {"EscapeClosesWithoutAChoice", dtDate, date(2024, 3, 15),
            [](TDatePanel* p) { QTest::keyClick(p->edit(), Qt::Key_Escape); }, date(2024, 3, 15), true}),
    [](const ::testing::TestParamInfo<DateRow>& info) { return std::string(info.param.name); });

// A change made through the edit has to reach the labels of a calendar that is already open,
// without reopening it.
TEST(DatePanel, FollowsTheEditWhileOpen)
{
    RussianLocale russian;
    DateForm form;
    form.edit->SetDateTime(date(2024, 6, 10));
    ASSERT_TRUE(form.show());
    auto* panel = qobject_cast<TDatePanel*>(form.open());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->monthLabel()->text(), u"июнь"_s);
    EXPECT_EQ(panel->yearLabel()->text(), u"2024 г."_s);
    form.edit->SetDateMonth(1);
    EXPECT_EQ(panel->monthLabel()->text(), u"январь"_s);
}

TEST(DatePanel, NamesMonthsAndDaysInRussianWhateverTheLocale)
{
    const QLocale saved;
    // The C locale would give English names, so Russian text here proves that the panel does not
    // take its names from the default locale.
    QLocale::setDefault(QLocale::c());
    const auto restore = qScopeGuard([&] { QLocale::setDefault(saved); });
    DateForm form;
    form.edit->SetDateTime(date(2024, 6, 10));
    ASSERT_TRUE(form.show());
    auto* panel = qobject_cast<TDatePanel*>(form.open());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->monthLabel()->text(), u"июнь"_s);
    EXPECT_TRUE(panel->todayLabel()->text().startsWith(u"Сегодня: "_s));
    EXPECT_FALSE(panel->todayLabel()->text().contains(QRegularExpression(u"[A-Za-z]"_s)))
        << panel->todayLabel()->text().toStdString();
    QTest::mouseClick(panel->monthLabel(), Qt::LeftButton);
    ASSERT_NE(panel->monthMenu(), nullptr);
    EXPECT_EQ(panel->monthMenu()->actions().at(0)->text(), u"январь"_s);
    panel->monthMenu()->close();
}

// Without a value the calendar still needs a month to show, and it keeps that month itself.
// Turning a page therefore moves shownMonth() while the edit stays empty.
TEST(DateTimeEdit, AnEmptyEditShowsEmptyWithTheFocusAndItsCalendarOpensAtTodaysMonth)
{
    RussianLocale russian;
    DateForm form;
    form.edit->SetAllowNone(true);
    form.edit->SetNone(true);
    ASSERT_TRUE(form.show());
    form.edit->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(form.edit->GetNone());
    EXPECT_EQ(form.edit->displayText(), QString());

    auto* panel = qobject_cast<TDatePanel*>(form.open());
    ASSERT_NE(panel, nullptr);
    const QDate today = QDate::currentDate();
    EXPECT_EQ(panel->shownMonth(), QDate(today.year(), today.month(), 1));
    EXPECT_EQ(panel->monthLabel()->text(), QLocale(QLocale::Russian).standaloneMonthName(today.month()));
    // Turning the pages gives the edit no value; a day does.
    QTest::mouseClick(panel->arrow(1), Qt::LeftButton);
    EXPECT_TRUE(form.edit->GetNone());
    // Counting from the first of the month keeps addMonths() from shortening the day and makes the
    // result comparable with shownMonth().
    const QDate next = QDate(today.year(), today.month(), 1).addMonths(1);
    EXPECT_EQ(panel->shownMonth(), next);
    // The middle of the grid's third row lies in the month shown.
    QTest::mouseClick(panel->selector(), Qt::LeftButton, {}, QPoint(95, 50));
    QApplication::processEvents();
    EXPECT_FALSE(form.edit->GetNone());
    // The floor drops the time of day before the days are counted from day zero.
    const QDate chosen = QDate(1899, 12, 30).addDays(qint64(std::floor(form.edit->GetDateTime())));
    EXPECT_EQ(QDate(chosen.year(), chosen.month(), 1), next) << chosen.toString(Qt::ISODate).toStdString();
}

// An edit that allows no value becomes empty when Delete is pressed with everything selected.
// Typing then starts a new date: eight digits are enough, and the dashes come from the edit.
TEST(DateTimeEdit, DeleteOnTheWholeTextEmptiesAndADigitFillsAgain)
{
    DateForm form;
    form.edit->SetAllowNone(true);
    form.edit->SetDateTime(date(2024, 3, 15));
    ASSERT_TRUE(form.show());
    form.edit->setFocus(Qt::TabFocusReason);
    form.edit->setSelection(0, int(form.edit->Text().size()));
    QTest::keyClick(form.edit, Qt::Key_Delete);
    EXPECT_TRUE(form.edit->GetNone());
    QTest::keyClicks(form.edit, u"01022025"_s);
    EXPECT_FALSE(form.edit->GetNone());
    EXPECT_EQ(form.edit->Text(), u"01-02-2025"_s);

    // without the whole text selected Delete only deletes
    form.edit->setCursorPosition(0);
    QTest::keyClick(form.edit, Qt::Key_Delete);
    EXPECT_FALSE(form.edit->GetNone());
}

TEST(DateTimeEdit, RightClickShowsNoMenu)
{
    TTimeEdit edit;
    // With this policy Qt sends right clicks to the edit itself and does not pass the menu request
    // on to its parent.
    EXPECT_EQ(edit.contextMenuPolicy(), Qt::PreventContextMenu);
}

TEST(DateTimeEdit, TimeViewWritesTheTimeAgain)
{
    TTimeEdit edit;
    edit.SetStyle(dtTime);
    // Thirty seconds are added as a fraction of the 86400 seconds of a day. They must vanish from
    // the text as soon as the view changes, with no new value set in between.
    edit.SetDateTime(hm(7, 45) + 30.0 / 86400);
    EXPECT_EQ(edit.Text(), u"07:45:30.0"_s);
    edit.SetTimeView(dtHourMin);
    EXPECT_EQ(edit.Text(), u"07:45:00.0"_s);
}

// ---------------------------------------------------------------------------
// Time pop-up

TEST(TimeSelector, DragsKeepTheNearerHalfOfTheDay)
{
    struct Case
    {
        const char* name;
        TDateTime current;
        double angle; // of the mouse around the centre
        TDateTime expected;
    };
    // Angles are zero at six o'clock and grow clockwise, so the hour is 6 + 6 * angle / pi. Three
    // is at minus half pi, and eleven at 5/6 pi. The top can be reached from both sides, as pi or
    // as minus pi, and both must give the same time.
    const double three = -M_PI / 2;
    const double top = M_PI;
    const Case cases[] = {
        {"14:10 to three o'clock", hm(14, 10), three, hm(15, 0)},
        {"02:10 to three o'clock", hm(2, 10), three, hm(3, 0)},
        {"across the hour: 10:55 to eleven", hm(10, 55), M_PI * (11.0 / 6 - 1), hm(11, 0)},
        {"11:50 to the top", hm(11, 50), top, hm(12, 0)},
        {"23:50 to the top is midnight of the next day", hm(23, 50), top, 1.0},
        {"the top from the left side too", hm(23, 50), -M_PI, 1.0},
        {"00:10 to the top is the next midnight as well", hm(0, 10), top, 1.0},
        {"with a date the date stays", date(2024, 3, 15) + hm(14, 10), three, date(2024, 3, 15) + hm(15, 0)},
        {"six o'clock in the evening", hm(19, 0), 0, hm(18, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(TTimeSelector::timeAtAngle(c.angle, c.current), c.expected, 1e-9);
    }
}

TEST(TimePanel, PanelAndPiecesWithoutThemes)
{
    TTimeEdit edit;
    edit.SetStyle(dtTime);
    TTimePanel panel(&edit);
    EXPECT_EQ(panel.size(), QSize(150, 170));
    EXPECT_EQ(panel.selector()->geometry(), QRect(8, 35, 134, 118));
    QStringList captions;
    for (int i = 0; i < 4; ++i) {
        captions << panel.hourButton(i)->text();
    }
    EXPECT_EQ(captions, (QStringList {u"8:00"_s, u"12:00"_s, u"16:00"_s, u"20:00"_s}));
    EXPECT_EQ(panel.hourButton(3)->geometry(), QRect(111, 6, 33, 23));
    EXPECT_TRUE(panel.timer()->isActive());
    EXPECT_EQ(panel.timer()->interval(), 1000);
    // The label is emptied first, so the text found afterwards must come from this call to
    // updateNow() and not from the constructor. It also saves waiting a second for the timer.
    panel.nowLabel()->setText(QString());
    panel.updateNow();
    EXPECT_TRUE(panel.nowLabel()->text().startsWith(u"Сейчас: "_s));
}

namespace {

// The counterpart of DateRow for the clock. Just the hour and minute are compared, so a drag over
// midnight shows here as 0:00, while the step to the next day is checked in the test of
// timeAtAngle().
struct TimeRow
{
    const char* name;
    TDateTime start;
    std::function<void(TTimePanel*)> act;
    int hour;
    int minute;
    bool closed;
};

class TimePopupActions : public ::testing::TestWithParam<TimeRow>
{
};

// Points of the clock (134 by 118 without themes, centre (67, 59)).
const QPoint ThreeOClock(120, 59);
// The y coordinate grows downwards, so 5 is 54 pixels above the centre. With themes on the clock
// is wider and its centre moves, so these points would no longer fit.
const QPoint TwelveOClock(67, 5);
const QPoint NineOClock(14, 59);

} // namespace

TEST_P(TimePopupActions, DoWhatTheRowSays)
{
    const TimeRow& row = GetParam();
    DateForm form(dtTime);
    form.edit->SetDateTime(row.start);
    ASSERT_TRUE(form.show());
    auto* panel = qobject_cast<TTimePanel*>(form.open());
    ASSERT_NE(panel, nullptr);
    row.act(panel);
    QApplication::processEvents();
    EXPECT_EQ(form.edit->TimeHour(), row.hour);
    EXPECT_EQ(form.edit->TimeMinute(), row.minute);
    EXPECT_EQ(!form.edit->isPopupVisible(), row.closed);
}

INSTANTIATE_TEST_SUITE_P(DateTimeEdit, TimePopupActions,
    ::testing::Values(
        TimeRow {"AfternoonClickAtThree", hm(14, 10),
            [](TTimePanel* p) { QTest::mouseClick(p->selector(), Qt::LeftButton, {}, ThreeOClock); }, 15, 0, true},
        TimeRow {"NightClickAtThree", hm(2, 10),
            [](TTimePanel* p) { QTest::mouseClick(p->selector(), Qt::LeftButton, {}, ThreeOClock); }, 3, 0, true},
        TimeRow {"DragOverMidnight", hm(23, 50),
            [](TTimePanel* p) {
                QTest::mousePress(p->selector(), Qt::LeftButton, {}, NineOClock);
                // The press already sets the edit, to 21:00 as the nearer of 9:00 and 21:00. The
                // move to the top then continues from that new time and reaches midnight, not
                // noon.
                EXPECT_EQ(p->edit()->TimeHour(), 21);
                QMouseEvent move(QEvent::MouseMove, TwelveOClock, p->selector()->mapToGlobal(TwelveOClock),
                    Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(p->selector(), &move);
                QTest::mouseRelease(p->selector(), Qt::LeftButton, {}, TwelveOClock);
            },
            0, 0, true},
        TimeRow {"DragAcrossTheHour", hm(10, 55),
            [](TTimePanel* p) {
                // The point is 40 pixels left of the centre and 23 above it, very nearly ten
                // o'clock. The bare angle falls about twelve seconds short, so minute 0 is reached
                // only if the time is rounded. The second point swaps the two distances and gives
                // eleven.
                QTest::mousePress(p->selector(), Qt::LeftButton, {}, QPoint(27, 36));
                EXPECT_EQ(p->edit()->TimeHour(), 10);
                EXPECT_EQ(p->edit()->TimeMinute(), 0);
                QMouseEvent move(QEvent::MouseMove, QPoint(44, 19), p->selector()->mapToGlobal(QPoint(44, 19)),
                    Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(p->selector(), &move);
                QTest::mouseRelease(p->selector(), Qt::LeftButton, {}, QPoint(44, 19));
            },
            11, 0, true},
        TimeRow {"TwelveFromBeforeNoon", hm(11, 50),
            [](TTimePanel* p) { QTest::mouseClick(p->selector(), Qt::LeftButton, {}, TwelveOClock); }, 12, 0, true},
        TimeRow {"HourButtonGivesTheHourAndCloses", hm(7, 45),
            [](TTimePanel* p) { QTest::mouseClick(p->hourButton(3), Qt::LeftButton); }, 20, 0, true},
        TimeRow {"RightClickOnTheClockDoesNothing", hm(7, 45),
            [](TTimePanel* p) { QTest::mouseClick(p->selector(), Qt::RightButton, {}, ThreeOClock); }, 7, 45, false},
        TimeRow {"RightClickOnTheNowLabelDoesNothing", hm(7, 45),
            [](TTimePanel* p) { QTest::mouseClick(p->nowLabel(), Qt::RightButton); }, 7, 45, false}),
    [](const ::testing::TestParamInfo<TimeRow>& info) { return std::string(info.param.name); });

TEST(TimePanel, NowLabelSetsTheCurrentTime)
{
    DateForm form(dtTime);
    form.edit->SetDateTime(hm(3, 0));
    ASSERT_TRUE(form.show());
    auto* panel = qobject_cast<TTimePanel*>(form.open());
    ASSERT_NE(panel, nullptr);
    const QTime before = QTime::currentTime();
    QTest::mouseClick(panel->nowLabel(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(form.edit->isPopupVisible());
    const int shown = form.edit->TimeHour() * 3600 + form.edit->TimeMinute() * 60 + form.edit->TimeSecond();
    // Seconds after the time taken before the click, across midnight too.
    constexpr int Day = 24 * 3600;
    // If the clock passes midnight, the difference is negative: 0 - 86399 + 86400 gives 1. Adding
    // a day before the remainder is needed because % keeps the sign in C++.
    EXPECT_LE((shown - before.msecsSinceStartOfDay() / 1000 + Day) % Day, 2);
}

// ---------------------------------------------------------------------------
// Pictures

TEST(DateTimePopupPicture, CalendarOfMarch2024AndClockAtTenPastTen)
{
    RussianLocale russian;
    // The calendar on the left is 206 by 153 and the clock on the right 150 by 170, so the sheet
    // takes both widths and the greater height. White fills the strip left below the calendar.
    QImage sheet(206 + 150, 170, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    {
        TTimeEdit edit;
        edit.SetDateTime(date(2024, 3, 15));
        // Declared after the edit it points to, so it is destroyed first. The clock below follows
        // the same order.
        TDatePanel panel(&edit);
        panel.setFont(QFont(QStringLiteral("DejaVu Sans"), 7));
        // today moves on: the picture shows a fixed one
        panel.todayLabel()->setText(u"Сегодня: 01.04.2024"_s);
        panel.refresh();
        painter.drawImage(0, 0, panel.grab().toImage());
    }
    {
        TTimeEdit edit;
        edit.SetStyle(dtTime);
        edit.SetDateTime(hm(10, 10));
        TTimePanel panel(&edit);
        panel.setFont(QFont(QStringLiteral("DejaVu Sans"), 7));
        // The timer is stopped before the fixed text is set, so that no tick can put the current
        // time into the picture.
        panel.timer()->stop();
        panel.nowLabel()->setText(u"Сейчас: 10:10:00"_s);
        painter.drawImage(206, 0, panel.grab().toImage());
    }
    // The painter has to finish before the image it draws on is read for the comparison.
    painter.end();
    // The last argument grows with the sheet: half a percent of 356 * 170 pixels, cut to 302.
    expectMatchesReference(sheet, u"DateTimePanels.png"_s, 24, int(0.005 * sheet.width() * sheet.height()));
}

TEST(PopupPanels, ThemedGeometry)
{
    // Declared before the edits and panels, so themes are on while those are built and are
    // restored after they are gone, even if a check ends the test early.
    struct ThemesOn
    {
        bool saved = ThemesEnabled();
        ThemesOn() { SetThemesEnabled(true); }
        ~ThemesOn() { SetThemesEnabled(saved); }
    } themes;
    TAngleEdit angle;
    TAnglePanel anglePanel(&angle);
    EXPECT_EQ(anglePanel.selector()->geometry(), QRect(4, 35, 122, 79));
    EXPECT_EQ(anglePanel.quickButton(3)->geometry(), QRect(95, 5, 30, 25));
    EXPECT_EQ(anglePanel.calculatorButton()->geometry(), QRect(5, 119, 120, 25));

    TTimeEdit day;
    TDatePanel datePanel(&day);
    // Themes narrow the side margins from 8 to 4. The calendar grid keeps its 190 pixels and the
    // panel shrinks to 198, whereas the time panel keeps its width of 150 and the clock grows from
    // 134 to 142.
    EXPECT_EQ(datePanel.size(), QSize(198, 153));
    EXPECT_EQ(datePanel.selector()->geometry(), QRect(4, 30, 190, 106));
    EXPECT_EQ(datePanel.arrow(1)->geometry(), QRect(89, 6, 15, 17));
    EXPECT_EQ(datePanel.arrow(3)->geometry(), QRect(176, 6, 15, 17));

    TTimeEdit time;
    time.SetStyle(dtTime);
    TTimePanel timePanel(&time);
    EXPECT_EQ(timePanel.selector()->geometry(), QRect(4, 35, 142, 118));
    EXPECT_EQ(timePanel.hourButton(1)->geometry(), QRect(40, 5, 35, 25));
}
