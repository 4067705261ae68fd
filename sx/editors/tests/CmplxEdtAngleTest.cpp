// The angle edit: splitting and wrapping of angles, the parts and their keys.

#include "sx/editors/CmplxEdt.h"

#include "sx/base/GeomDefs.h"
#include "tests/main/PictureCompare.h"

#include <QApplication>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

#include <cmath>
#include <functional>
#include <limits>

namespace {

// A dialog with a line edit, the angle edit and a button after it, in that
// tab order.
struct AngleForm
{
    // Declared first, so it is destroyed last, after the logs below. It owns the child widgets as
    // their parent; the raw pointers here own nothing.
    QDialog dialog;
    QLineEdit* before;
    TAngleEdit* edit;
    QPushButton* after;
    QList<TModifyReason> reasons;
    int changes = 0;

    // The font is set before the children exist, and they inherit it. The children are created in
    // the order before, edit, after, which gives the tab order the Tab rows rely on; rearranging
    // the layout alone would not change it.
    AngleForm()
    {
        dialog.setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
        auto* layout = new QVBoxLayout(&dialog);
        before = new QLineEdit(&dialog);
        edit = new TAngleEdit(&dialog);
        edit->setFixedWidth(180);
        after = new QPushButton(QStringLiteral("OK"), &dialog);
        layout->addWidget(before);
        layout->addWidget(edit);
        layout->addWidget(after);
        QObject::connect(edit, &TCustomComplexEdit::modify, &dialog, [this](TModifyReason r) { reasons << r; });
        QObject::connect(edit, &TCustomComplexEdit::change, &dialog, [this] { ++changes; });
    }

    // The dialog outlives the log: the edit's leaving at destruction reports no more.
    ~AngleForm() { QObject::disconnect(edit, nullptr, &dialog, nullptr); }

    // Key and focus tests need an active window, since the focus widget is looked up in it. Gives
    // false if the window does not become active in time, which callers turn into a fatal failure.
    bool show()
    {
        dialog.show();
        dialog.activateWindow();
        return QTest::qWaitForWindowActive(&dialog);
    }
};

// Joins the raw texts of the three fields, not the angle, so unfinished input is seen as typed:
// 12|400|00 is possible while the minutes are being edited. With no value the fields are empty and
// the result is ||.
QString parts(const TAngleEdit& edit)
{
    return edit.Text() + u'|' + edit.minutesEdit()->Text() + u'|' + edit.secondsEdit()->Text();
}

} // namespace

// ---------------------------------------------------------------------------
// Splitting and wrapping

TEST(SplitAngle, GivesThePartsInWholeThousandthsOfAnArcSecond)
{
    struct Case
    {
        const char* name;
        double degrees;
        // The sign is kept apart from the parts, since an int of 0 degrees could not carry it:
        // -12.25 splits into negative, 12, 15, 0.
        bool negative;
        int deg;
        int min;
        double sec;
    };
    // 10.9999 leaves 0.9999 of a degree, which is 3599.64 seconds, hence 59 minutes and 59.64
    // seconds. A billionth of a degree is 3.6 millionths of a second, well under half a
    // thousandth, so 11 less that much has to carry through seconds and minutes to a full 11.
    // Infinity and NaN, which no int can hold, give zero parts.
    const Case cases[] = {
        {"half a degree", 30.5, false, 30, 30, 0},
        {"negative quarter", -12.25, true, 12, 15, 0},
        {"just below eleven", 10.9999, false, 10, 59, 59.64},
        // a hair below a whole degree rounds up to it: no negative minutes
        {"a hair below eleven", 11 - 1e-9, false, 11, 0, 0},
        {"a hair below minus eleven", -11 + 1e-9, true, 11, 0, 0},
        {"a hair below one minute", 1.0 / 60 - 1e-12, false, 0, 1, 0},
        {"thousandth of a second", 1.0 / 3600000, false, 0, 0, 0.001},
        {"below half a thousandth", 0.1 / 3600000, false, 0, 0, 0},
        {"zero", 0, false, 0, 0, 0},
        {"infinity gives nothing", std::numeric_limits<double>::infinity(), false, 0, 0, 0},
        {"NaN gives nothing", std::nan(""), false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TAngleParts p = SplitAngle(c.degrees);
        EXPECT_EQ(p.negative, c.negative);
        EXPECT_EQ(p.degrees, c.deg);
        EXPECT_EQ(p.minutes, c.min);
        EXPECT_NEAR(p.seconds, c.sec, 1e-9);
        EXPECT_GE(p.minutes, 0);
        EXPECT_GE(p.seconds, 0);
    }
}

TEST(WrapAngleToRange, TurnsByTheRangesWidth)
{
    struct Case
    {
        const char* name;
        TAngleRange range;
        double degrees;
        double expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"inside stays", ar0_90, 45, 45},
        {"0-90 above wraps by 90", ar0_90, 100, 10},
        {"0-90 below wraps by 90", ar0_90, -10, 80},
        {"0-90 a width above lands on the bound", ar0_90, 180, 90},
        {"0-90 a width below lands on the bound", ar0_90, -90, 0},
        {"0-90 a hair past the bound rounds onto it", ar0_90, 90 + 1e-10, 90},
        {"0-90 several widths above", ar0_90, 405, 45},
        {"0-90 three quarters turn back", ar0_90, -300, 60},
        {"-30..30 above wraps by 60", ar30_30, 40, -20},
        {"-30..30 below wraps by 60", ar30_30, -40, 20},
        {"-30..30 a turn below", ar30_30, -350, 10},
        {"0-360 over a turn", ar0_360, 370, 10},
        {"0-360 negative", ar0_360, -10, 350},
        {"-180..180 keeps 180", ar180_180, 180, 180},
        {"-180..180 wraps 190", ar180_180, 190, -170},
        {"1-270 below", ar1_270, 0.5, 269.5},
        {"-45..90 far above", ar45_90, 300, 30},
        {"unlimited keeps its turns", arUnlimited, 400, 400},
        {"unlimited huge keeps the direction", arUnlimited, 1e12, 280},
        {"ranged huge", ar0_360, 1e12, 280},
        {"ranged huge negative", ar0_360, -1e12, 80},
        {"infinity unchanged", ar0_90, inf, inf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double wrapped = WrapAngleToRange(c.degrees, c.range);
        // Infinity needs an exact check, as infinity minus infinity is NaN and lies within no
        // tolerance.
        if (std::isinf(c.expected)) {
            EXPECT_EQ(wrapped, c.expected);
        } else {
            EXPECT_NEAR(wrapped, c.expected, 1e-6);
        }
    }
}

TEST(AngleRange, BoundsAndQuickAnglesOfEveryRange)
{
    struct Case
    {
        TAngleRange range;
        double min;
        double max;
        std::array<int, 4> quick;
    };
    // The unlimited range still reports bounds, 0 and 360, though WrapAngleToRange leaves 400 as
    // it is there. The four quick angles lie within the bounds in ascending order, the order in
    // which the panel puts them on its buttons.
    const Case cases[] = {
        {arUnlimited, 0, 360, {0, 90, 180, 270}},
        {ar0_90, 0, 90, {0, 30, 45, 90}},
        {ar0_180, 0, 180, {0, 45, 90, 180}},
        {ar0_360, 0, 360, {0, 90, 180, 270}},
        {ar30_30, -30, 30, {-30, 0, 15, 30}},
        {ar45_45, -45, 45, {-45, 0, 30, 45}},
        {ar60_60, -60, 60, {-60, 0, 30, 60}},
        {ar90_90, -90, 90, {-90, 0, 45, 90}},
        {ar45_90, -45, 90, {-45, 0, 45, 90}},
        {ar180_180, -180, 180, {-90, 0, 90, 180}},
        {ar89_89, -89, 89, {-15, 0, 15, 30}},
        {ar1_270, 1, 270, {30, 45, 90, 180}},
        {ar1_179, 1, 179, {30, 45, 90, 120}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.range));
        // No row expects -1, so a bound that AngleRangeBounds failed to write is noticed.
        double min = -1;
        double max = -1;
        AngleRangeBounds(c.range, min, max);
        EXPECT_EQ(min, c.min);
        EXPECT_EQ(max, c.max);
        EXPECT_EQ(AngleRangeQuickAngles(c.range), c.quick);
    }
}

// ---------------------------------------------------------------------------
// Values of the edit

TEST(AngleEdit, WritingAnAngleShowsItsParts)
{
    struct Case
    {
        const char* name;
        TAngleRange range;
        double written;
        const char* shown;
        double read;
    };
    // The minus stands in the degrees field, also before a zero: -0.5 shows as -0|30|00 and reads
    // back as -0.5. Rounding carries over the parts, so 11 less 1e-10 shows a plain 11|00|00.
    const Case cases[] = {
        {"half a degree", arUnlimited, 30.5, "30|30|00", 30.5},
        {"negative", arUnlimited, -12.25, "-12|15|00", -12.25},
        {"seconds with decimals", arUnlimited, 10.9999, "10|59|59.64", 10.9999},
        {"minus a half", arUnlimited, -0.5, "-0|30|00", -0.5},
        {"a hair below a degree", arUnlimited, 11 - 1e-10, "11|00|00", 11},
        {"0-90 wraps 100", ar0_90, 100, "10|00|00", 10},
        {"0-90 wraps -10", ar0_90, -10, "80|00|00", 80},
        {"-30..30 wraps 40", ar30_30, 40, "-20|00|00", -20},
        {"0-360 wraps 370", ar0_360, 370, "10|00|00", 10},
        {"huge input", ar0_360, 1e12, "280|00|00", 280},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fixes the point for texts such as 59.64, which would otherwise follow the separator in
        // force.
        DecimalSeparatorScope separator(u'.');
        TAngleEdit edit;
        // The range goes first, so that the wrapping happens in SetAngle: 100 becomes 10 while it
        // is being written.
        edit.SetRange(c.range);
        edit.SetAngle(c.written);
        EXPECT_EQ(parts(edit), QString::fromUtf8(c.shown));
        EXPECT_NEAR(edit.Angle(), c.read, 1e-9);
    }
}

// Infinity leaves the old angle in place, whereas NaN stands for no value. What no value means
// depends on AllowNone: without it the edit shows 0, with it the edit can be empty.
TEST(AngleEdit, RefusesInfinityAndTakesNaNAsNone)
{
    DecimalSeparatorScope separator(u'.');
    TAngleEdit edit;
    edit.SetAngle(12.5);
    edit.SetAngle(std::numeric_limits<double>::infinity());
    EXPECT_EQ(parts(edit), QStringLiteral("12|30|00"));
    edit.SetAngle(-std::numeric_limits<double>::infinity());
    EXPECT_EQ(parts(edit), QStringLiteral("12|30|00"));
    // Without AllowNone no value means 0.
    edit.SetAngle(std::nan(""));
    EXPECT_EQ(parts(edit), QStringLiteral("0|00|00"));
    edit.SetAllowNone(true);
    // In degrees this exceeds the largest double, about 1.8e308; with none allowed the edit ends
    // up without a value.
    edit.SetAngleRadians(1.7e308);
    EXPECT_TRUE(edit.GetNone());
    EXPECT_EQ(parts(edit), QStringLiteral("||"));
    edit.SetNone(false);
    EXPECT_FALSE(edit.GetNone());
    EXPECT_EQ(parts(edit), QStringLiteral("0|00|00"));
}

// The sign has to be taken from the text of the degrees field: the number -0 compares equal to 0,
// so its value alone would turn -0 and 30 minutes into plus a half.
TEST(AngleEdit, MinusZeroDegreesWithMinutesReadsNegative)
{
    TAngleEdit edit;
    edit.SetText(QStringLiteral("-0"));
    edit.minutesEdit()->SetText(QStringLiteral("30"));
    EXPECT_DOUBLE_EQ(edit.Angle(), -0.5);
    EXPECT_DOUBLE_EQ(edit.GetAngleRadians(), -0.5 * M_PI / 180);
}

// The setters for minutes and seconds limit their part to 60 and then carry. 75 minutes become 60,
// which make a degree: 31|00|00, not 31|15|00. 90 seconds likewise add one minute. SetDegrees
// replaces degrees and sign but keeps the minute, and Minutes stays positive under a negative
// angle.
TEST(AngleEdit, PartSettersNormaliseTheAngle)
{
    DecimalSeparatorScope separator(u'.');
    TAngleEdit edit;
    edit.SetAngle(30);
    edit.SetMinutes(75);
    // the minutes part is limited to 60: one degree
    EXPECT_EQ(parts(edit), QStringLiteral("31|00|00"));
    edit.SetSeconds(90);
    EXPECT_EQ(parts(edit), QStringLiteral("31|01|00"));
    edit.SetDegrees(-5);
    EXPECT_EQ(parts(edit), QStringLiteral("-5|01|00"));
    EXPECT_DOUBLE_EQ(edit.Degrees(), -5);
    EXPECT_DOUBLE_EQ(edit.Minutes(), 1);
}

// SetRange applies to the angle already held, not just to later ones. Going back to unlimited
// switches the check off, yet MaxValue then reports 360.
TEST(AngleEdit, RangeChangeBringsTheAngleIntoIt)
{
    TAngleEdit edit;
    edit.SetAngle(200);
    edit.SetRange(ar0_90);
    EXPECT_TRUE(edit.RangeCheck());
    EXPECT_EQ(edit.MinValue(), 0);
    EXPECT_EQ(edit.MaxValue(), 90);
    // 200 wraps by the width of 0..90 twice.
    EXPECT_DOUBLE_EQ(edit.Angle(), 20);
    edit.SetRange(arUnlimited);
    EXPECT_FALSE(edit.RangeCheck());
    EXPECT_EQ(edit.MaxValue(), 360);
}

TEST(AngleEdit, LeadingZerosAndPrecision)
{
    DecimalSeparatorScope separator(u'.');
    TAngleEdit edit;
    edit.resize(180, 22);
    edit.SetAngle(3 + 5.0 / 60 + 7.0 / 3600);
    EXPECT_EQ(parts(edit), QStringLiteral("3|05|07"));
    edit.SetLeadingZeros(false);
    EXPECT_EQ(parts(edit), QStringLiteral("3|5|7"));
    edit.SetAnglePrecision(apDegrees);
    EXPECT_FALSE(edit.minutesEdit()->isEnabled());
    EXPECT_FALSE(edit.secondsEdit()->isEnabled());
    EXPECT_FALSE(edit.minutesEdit()->isVisible());
    EXPECT_EQ(edit.secondsEdit()->width(), 0);
    edit.SetAnglePrecision(apDegreesMinutes);
    EXPECT_TRUE(edit.minutesEdit()->isEnabled());
    EXPECT_FALSE(edit.secondsEdit()->isEnabled());
    EXPECT_GT(edit.minutesEdit()->width(), 0);
    EXPECT_EQ(edit.secondsEdit()->width(), 0);
    // Nine is cut to three, matching the thousandths of a second to which SplitAngle rounds.
    edit.SetSecondsDigits(9);
    EXPECT_EQ(edit.SecondsDigits(), 3);
}

TEST(AngleEdit, LayoutKeepsAboutThreeSeventhsForTheDegrees)
{
    TAngleEdit edit;
    edit.resize(200, 22);
    edit.SetSecondsDigits(2);
    const int minutes = edit.minutesEdit()->width();
    EXPECT_GT(minutes, 10);
    EXPECT_GT(edit.secondsEdit()->width(), minutes);
    // degree sign, minutes, minute sign, seconds, second sign from left to right
    EXPECT_LT(edit.degreeSign()->x(), edit.minutesEdit()->x());
    EXPECT_LT(edit.minutesEdit()->x(), edit.minuteSign()->x());
    EXPECT_LT(edit.minuteSign()->x(), edit.secondsEdit()->x());
    EXPECT_LT(edit.secondsEdit()->x(), edit.secondSign()->x());
    // QRect::right gives the last column inside the rectangle, hence the 1. The check says that
    // the signs and parts fill postfixWidth to its end.
    EXPECT_EQ(edit.postfixWidth(), edit.secondSign()->geometry().right() + 1);
}

TEST(AngleEdit, EnabledAndReadOnlyReachTheParts)
{
    TAngleEdit edit;
    edit.SetEnabled(false);
    EXPECT_FALSE(edit.minutesEdit()->isEnabled());
    edit.SetEnabled(true);
    EXPECT_TRUE(edit.secondsEdit()->isEnabled());
    edit.SetReadOnly(true);
    EXPECT_TRUE(edit.minutesEdit()->ReadOnly());
    EXPECT_TRUE(edit.secondsEdit()->ReadOnly());
}

// ---------------------------------------------------------------------------
// Keys, one behaviour per row

namespace {

// The values 0, 1 and 2 are the numbers focusTarget expects; DoWhatTheRowSays casts one to the
// other, so the order matters.
enum StartPart { InDegrees, InMinutes, InSeconds };

struct KeyRow
{
    const char* name;
    std::function<void(TAngleEdit&)> setUp;
    StartPart start;
    std::function<void(QWidget*)> keys;
    const char* shown; // the three parts afterwards, or null
    // which widget has the focus afterwards: 0 degrees, 1 minutes, 2 seconds, 3 the button after
    int focus;
};

QWidget* focusTarget(AngleForm& form, int which)
{
    switch (which) {
    case 1:
        return form.edit->minutesEdit();
    case 2:
        return form.edit->secondsEdit();
    case 3:
        return form.after;
    default:
        return form.edit;
    }
}

// Asks for the focus widget anew on each call. A key may move the focus, and the next one must go
// where the user's would, as in the row that types 95 30 and then presses Tab twice.
void key(QWidget* w, Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier)
{
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w, k, m);
}

// Each character goes to the widget that has the focus at the time.
void type(const char* text)
{
    for (const QChar c : QString::fromUtf8(text)) {
        QTest::keyClicks(QApplication::focusWidget(), QString(c));
    }
}

// Captures the angle by copy, as the lambda runs long after this function has returned.
auto at(double degrees)
{
    return [degrees](TAngleEdit& e) { e.SetAngle(degrees); };
}

class AngleKeys : public ::testing::TestWithParam<KeyRow>
{
};

} // namespace

// Sets up the edit, shows the form, puts the focus in the start part, sends the keys and then
// compares texts and focus. The focus is given with the Tab reason, as if reached by keyboard, and
// confirmed before a key goes out; otherwise keys would land elsewhere and the row would fail for
// a misleading reason.
TEST_P(AngleKeys, DoWhatTheRowSays)
{
    DecimalSeparatorScope separator(u'.');
    const KeyRow& row = GetParam();
    AngleForm form;
    // Calling an empty std::function throws, so a null set-up is skipped.
    if (row.setUp) {
        row.setUp(*form.edit);
    }
    ASSERT_TRUE(form.show());
    QWidget* start = focusTarget(form, int(row.start));
    start->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    ASSERT_TRUE(start->hasFocus());
    row.keys(start);
    QApplication::processEvents();
    if (row.shown) {
        EXPECT_EQ(parts(*form.edit), QString::fromUtf8(row.shown));
    }
    if (row.focus >= 0) {
        EXPECT_EQ(QApplication::focusWidget(), focusTarget(form, row.focus));
    }
}

// Up and Down step the part that has the focus and carry into the others: a minute more than
// 30|59|00 is 31|00|00, and ten seconds less than 1 degree are 0|59|50. A step in degrees moves
// the signed angle: 0.5 - 1 = -0.5, shown as -0|30|00. In the minutes of -12|15|00, though, Up
// raises the number shown to 16, which makes the angle smaller. Digits typed after Space replace
// the part it moves to, so 30 15 20 fills all three.
INSTANTIATE_TEST_SUITE_P(AngleEdit, AngleKeys,
    ::testing::Values(
        KeyRow {"TypedInARowGivesThreeParts", nullptr, InDegrees, [](QWidget*) { type("30 15 20"); }, "30|15|20", 2},
        KeyRow {"SpaceMovesWithoutABlank", at(12), InDegrees, [](QWidget* w) { key(w, Qt::Key_Space); }, "12|00|00", 1},
        KeyRow {"RightAtTheEndMovesToMinutes", at(12), InDegrees,
            [](QWidget* w) {
                // Right enters the minutes at their start without selecting them, so the 4 goes in
                // front of 00 and gives 400. The text is not limited while the part has the focus.
                key(w, Qt::Key_End);
                key(w, Qt::Key_Right);
                type("4");
            },
            "12|400|00", 1},
        KeyRow {"RightInsideStays", at(12), InDegrees,
            [](QWidget* w) {
                key(w, Qt::Key_Home);
                key(w, Qt::Key_Right);
            },
            "12|00|00", 0},
        KeyRow {"LeftAtMinutesStartGoesBackToTheDegreesEnd", at(12), InMinutes,
            [](QWidget* w) {
                key(w, Qt::Key_Home);
                key(w, Qt::Key_Left);
                type("3");
            },
            "123|00|00", 0},
        KeyRow {"LeftAtSecondsStartGoesToMinutes", at(12), InSeconds,
            [](QWidget* w) {
                key(w, Qt::Key_Home);
                key(w, Qt::Key_Left);
            },
            nullptr, 1},
        KeyRow {"TabInMinutesGoesToSeconds", nullptr, InMinutes, [](QWidget* w) { key(w, Qt::Key_Tab); }, nullptr, 2},
        KeyRow {"ShiftTabInMinutesGoesToDegrees", nullptr, InMinutes, [](QWidget* w) { key(w, Qt::Key_Backtab); },
            nullptr, 0},
        KeyRow {"TabInSecondsLeavesTheEdit", nullptr, InSeconds, [](QWidget* w) { key(w, Qt::Key_Tab); }, nullptr, 3},
        KeyRow {"ShiftTabInSecondsGoesToMinutes", nullptr, InSeconds, [](QWidget* w) { key(w, Qt::Key_Backtab); },
            nullptr, 1},
        KeyRow {"TabInMinutesWithoutSecondsLeavesTheEdit", [](TAngleEdit& e) { e.SetAnglePrecision(apDegreesMinutes); },
            InMinutes, [](QWidget* w) { key(w, Qt::Key_Tab); }, nullptr, 3},
        KeyRow {"EnterSelectsNextInMinutes", [](TAngleEdit& e) { e.SetEnterSelectsNext(true); }, InMinutes,
            [](QWidget* w) { key(w, Qt::Key_Return); }, nullptr, 2},
        KeyRow {"EnterSelectsNextInSeconds", [](TAngleEdit& e) { e.SetEnterSelectsNext(true); }, InSeconds,
            [](QWidget* w) { key(w, Qt::Key_Return); }, nullptr, 3},
        KeyRow {"SpaceWithDegreesOnlyStays", [](TAngleEdit& e) { e.SetAnglePrecision(apDegrees); }, InDegrees,
            [](QWidget* w) { key(w, Qt::Key_Space); }, "0|00|00", 0},
        KeyRow {"UpInDegrees", at(30.5), InDegrees, [](QWidget* w) { key(w, Qt::Key_Up); }, "31|30|00", 0},
        KeyRow {
            "PageUpInDegreesStepsTen", at(30.5), InDegrees, [](QWidget* w) { key(w, Qt::Key_PageUp); }, "40|30|00", 0},
        KeyRow {
            "DownInDegreesCrossesZero", at(0.5), InDegrees, [](QWidget* w) { key(w, Qt::Key_Down); }, "-0|30|00", 0},
        KeyRow {"UpInMinutesCarriesIntoTheDegree", at(30 + 59.0 / 60), InMinutes,
            [](QWidget* w) { key(w, Qt::Key_Up); }, "31|00|00", 1},
        KeyRow {"UpInMinutesOfANegativeAngle", at(-12.25), InMinutes, [](QWidget* w) { key(w, Qt::Key_Up); },
            "-12|16|00", 1},
        KeyRow {"UpInMinutesRoundsWithRoundUpDown",
            [](TAngleEdit& e) {
                // With RoundUpDown a step goes to the next whole unit: from 30|30|30 to 30|31|00,
                // not to 30|31|30.
                e.SetRoundUpDown(true);
                e.SetAngle(30 + 30.0 / 60 + 30.0 / 3600);
            },
            InMinutes, [](QWidget* w) { key(w, Qt::Key_Up); }, "30|31|00", 1},
        KeyRow {
            "PageDownInSecondsStepsTen", at(1), InSeconds, [](QWidget* w) { key(w, Qt::Key_PageDown); }, "0|59|50", 2},
        KeyRow {"CtrlPageUpGives180", at(12), InMinutes,
            [](QWidget* w) { key(w, Qt::Key_PageUp, Qt::ControlModifier); }, "180|00|00", 1},
        KeyRow {"TypedPastTheRangeIsLimitedOnLeaving", [](TAngleEdit& e) { e.SetRange(ar0_90); }, InDegrees,
            [](QWidget* w) {
                // The space moves to the minutes, the first Tab to the seconds, the second out of
                // the edit. Typed input is limited on leaving, so 95 degrees 30 minutes become
                // 90|00|00; SetAngle would have wrapped them to 5.5.
                type("95 30");
                key(w, Qt::Key_Tab);
                key(w, Qt::Key_Tab);
            },
            "90|00|00", 3},
        KeyRow {"CtrlHomeGivesZero", at(12), InDegrees, [](QWidget* w) { key(w, Qt::Key_Home, Qt::ControlModifier); },
            "0|00|00", 0}),
    [](const ::testing::TestParamInfo<KeyRow>& info) { return std::string(info.param.name); });

// The modify signal reports the angle as one value. The test walks through degrees, minutes and
// seconds and back and expects no report until the focus leaves the edit as a whole; then mrExit
// comes once, be it from the degrees or from the seconds.
TEST(AngleEdit, MovingBetweenThePartsIsNotLeavingTheAngle)
{
    AngleForm form;
    ASSERT_TRUE(form.show());
    form.edit->setFocus(Qt::TabFocusReason);
    type("7");
    QTest::keyClick(form.edit, Qt::Key_Space);
    type("5");
    QTest::keyClick(form.edit->minutesEdit(), Qt::Key_Tab);
    ASSERT_TRUE(form.edit->secondsEdit()->hasFocus());
    QTest::keyClick(form.edit->secondsEdit(), Qt::Key_Backtab);
    QTest::keyClick(form.edit->minutesEdit(), Qt::Key_Backtab);
    EXPECT_TRUE(form.reasons.isEmpty());
    form.after->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(form.reasons, QList<TModifyReason> {mrExit});
    EXPECT_DOUBLE_EQ(form.edit->Angle(), 7 + 5.0 / 60);

    // leaving from a part reports the angle once as well
    form.edit->secondsEdit()->setFocus(Qt::TabFocusReason);
    type("9");
    form.before->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(form.reasons, (QList<TModifyReason> {mrExit, mrExit}));
    EXPECT_GT(form.changes, 0);
}

// SetAngle fills three fields but reports once, with mrManual. Setting the same angle again
// reports nothing, so a handler that writes the angle back does not start a loop.
TEST(AngleEdit, SettingAnAngleNotifiesOnce)
{
    AngleForm form;
    form.edit->SetAngle(45.5);
    EXPECT_EQ(form.reasons, QList<TModifyReason> {mrManual});
    EXPECT_EQ(form.changes, 1);
    form.edit->SetAngle(45.5);
    EXPECT_EQ(form.reasons.size(), 1);
}

// With ModifyByUpDown a step is reported at once as mrUpDown, while the focus is still in the
// part.
TEST(AngleEdit, StepsNotifyWithModifyByUpDown)
{
    AngleForm form;
    form.edit->SetModifyByUpDown(true);
    ASSERT_TRUE(form.show());
    form.edit->minutesEdit()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(form.edit->minutesEdit(), Qt::Key_Up);
    EXPECT_EQ(form.reasons, QList<TModifyReason> {mrUpDown});
    EXPECT_DOUBLE_EQ(form.edit->Minutes(), 1);
}

// ---------------------------------------------------------------------------
// Picture

TEST(AngleEditPicture, ThreePrecisionsANegativeAngleAndNone)
{
    DecimalSeparatorScope separator(u'.');
    QDialog dialog;
    dialog.setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    auto* grid = new QGridLayout(&dialog);
    int row = 0;
    auto add = [&](const char* caption, TAngleEdit* edit) {
        grid->addWidget(new QLabel(QString::fromUtf8(caption), &dialog), row, 0);
        grid->addWidget(edit, row, 1);
        ++row;
    };
    auto* full = new TAngleEdit(&dialog);
    full->SetAngle(123.5 + 15.0 / 3600);
    add("Азимут", full);
    auto* negative = new TAngleEdit(&dialog);
    negative->SetRange(ar90_90);
    negative->SetAngle(-12.25);
    add("Уклон", negative);
    auto* decimals = new TAngleEdit(&dialog);
    decimals->SetSecondsDigits(2);
    decimals->SetAngle(10.9999);
    add("Секунды", decimals);
    auto* minutes = new TAngleEdit(&dialog);
    minutes->SetAnglePrecision(apDegreesMinutes);
    minutes->SetAngle(45.75);
    add("Минуты", minutes);
    auto* degrees = new TAngleEdit(&dialog);
    degrees->SetAnglePrecision(apDegrees);
    degrees->SetAngle(270);
    add("Градусы", degrees);
    auto* none = new TAngleEdit(&dialog);
    none->SetAllowNone(true);
    none->SetNone(true);
    add("Нет значения", none);
    auto* disabled = new TAngleEdit(&dialog);
    disabled->SetAngle(33);
    disabled->SetEnabled(false);
    add("Недоступно", disabled);
    auto* ok = new QPushButton(QStringLiteral("ОК"), &dialog);
    grid->addWidget(ok, row, 1, Qt::AlignRight);
    dialog.setFixedSize(300, 260);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Takes the focus away from the edits, so that no cursor or selection gets into the picture.
    ok->setFocus();
    QApplication::processEvents();
    const QImage rendered = dialog.grab().toImage();
    expectMatchesReference(
        rendered, QStringLiteral("AngleEdits.png"), 24, int(0.005 * rendered.width() * rendered.height()));
}

// ---------------------------------------------------------------------------
// Angle pop-up and dial

namespace {

// The dial's compass points (the dial is 114 by 79 without themes, its centre
// at (57, 39)), and a point far above and just left of the centre.
enum Compass { North, East, South, West, JustLeftOfNorth, SouthSouthWest };

QPoint compassPoint(Compass compass)
{
    switch (compass) {
    case North:
        return {57, 5};
    case East:
        return {100, 39};
    case South:
        return {57, 75};
    case West:
        return {14, 39};
    case JustLeftOfNorth:
        return {56, -300};
    case SouthSouthWest:
    default:
        return {50, 75};
    }
}

// Opens the edit's pop-up with F4 and gives its panel.
TAnglePanel* openAnglePopup(TAngleEdit* edit)
{
    edit->setFocus(Qt::TabFocusReason);
    QTest::keyClick(edit, Qt::Key_F4);
    return qobject_cast<TAnglePanel*>(edit->PopupControl());
}

} // namespace

// With aoTopCW 0 is at the top and angles grow clockwise; with aoRightCCW 0 is at the right and
// they grow the other way. A direction outside the range goes to the nearer bound around the
// circle, not by the range's width: (50, 75) points to about 191, which is 139 from -30 and 161
// from 30, so the answer is -30. Counted from the right, south is 90 away from 0 and 180 away from
// 90, which gives 0.
TEST(AngleSelector, AnswersAtTheCompassPoints)
{
    struct Case
    {
        const char* name;
        TAngleRange range;
        TAngleOrigin origin;
        Compass compass;
        double angle;
    };
    const Case cases[] = {
        {"unlimited north", arUnlimited, aoTopCW, North, 0},
        {"unlimited east", arUnlimited, aoTopCW, East, 90},
        {"unlimited south", arUnlimited, aoTopCW, South, 180},
        {"unlimited west", arUnlimited, aoTopCW, West, 270},
        {"unlimited just left of north", arUnlimited, aoTopCW, JustLeftOfNorth, 359 + 5.0 / 6},
        {"-30..30 south clamps", ar30_30, aoTopCW, South, 30},
        {"-30..30 south-south-west clamps", ar30_30, aoTopCW, SouthSouthWest, -30},
        {"-180..180 west", ar180_180, aoTopCW, West, -90},
        {"1..270 north clamps", ar1_270, aoTopCW, North, 1},
        {"0..90 from the right: north", ar0_90, aoRightCCW, North, 90},
        {"0..90 from the right: east", ar0_90, aoRightCCW, East, 0},
        {"0..90 from the right: south clamps", ar0_90, aoRightCCW, South, 0},
        {"0..90 from the right: west clamps", ar0_90, aoRightCCW, West, 90},
        {"unlimited from the right: west", arUnlimited, aoRightCCW, West, 180},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TAngleEdit edit;
        edit.SetRange(c.range);
        edit.SetOrigin(c.origin);
        TAnglePanel panel(&edit);
        // The compass points are fixed pixels, so another dial size would make the answers below
        // meaningless; the test stops here then.
        ASSERT_EQ(panel.selector()->size(), QSize(114, 79));
        EXPECT_NEAR(panel.selector()->angleAt(compassPoint(c.compass)), c.angle, 1e-9);
    }
}

// The origin aoRightCCW turns the dial but leaves the buttons in ascending order. The panel size
// checked here is also the tile size in DialsOfFourRangesAndNone.
TEST(AnglePanel, QuickButtonsFollowTheRangeNotTheOrigin)
{
    TAngleEdit edit;
    edit.SetRange(ar0_90);
    edit.SetOrigin(aoRightCCW);
    TAnglePanel panel(&edit);
    QStringList captions;
    for (int i = 0; i < 4; ++i) {
        captions << panel.quickButton(i)->text();
    }
    EXPECT_EQ(captions, (QStringList {u"0°"_s, u"30°"_s, u"45°"_s, u"90°"_s}));
    EXPECT_EQ(panel.size(), QSize(130, 149));
    EXPECT_EQ(panel.calculatorButton()->text(), u"Калькулятор..."_s);
    // without themes the buttons sit one pixel in
    EXPECT_EQ(panel.quickButton(1)->geometry(), QRect(36, 6, 28, 23));
}

namespace {

struct PopupRow
{
    const char* name;
    // what the user does with the open pop-up
    std::function<void(TAnglePanel*)> act;
    bool closed;
    double angle;
};

class AnglePopupActions : public ::testing::TestWithParam<PopupRow>
{
};

} // namespace

// Runs on a shown form, because the pop-up is opened by a key and some actions need a focus
// widget. The start angle 12 is none of the quick angles, so an unchanged angle can be told from a
// chosen one.
TEST_P(AnglePopupActions, DoWhatTheRowSays)
{
    const PopupRow& row = GetParam();
    AngleForm form;
    form.edit->SetAngle(12);
    ASSERT_TRUE(form.show());
    TAnglePanel* panel = openAnglePopup(form.edit);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(form.edit->isPopupVisible());
    row.act(panel);
    QApplication::processEvents();
    EXPECT_EQ(!form.edit->isPopupVisible(), row.closed);
    EXPECT_NEAR(form.edit->Angle(), row.angle, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(AngleEdit, AnglePopupActions,
    ::testing::Values(
        PopupRow {"ClickOnTheDialChoosesAndCloses",
            [](TAnglePanel* p) { QTest::mouseClick(p->selector(), Qt::LeftButton, {}, compassPoint(East)); }, true, 90},
        PopupRow {"DragFollowsTheMouse",
            [](TAnglePanel* p) {
                // Press, move and release use three points. The angle follows to south, 180, while
                // the button is down; the release over west closes the pop-up and does not change
                // the angle to 270.
                QTest::mousePress(p->selector(), Qt::LeftButton, {}, compassPoint(East));
                // A move event has no button of its own; the held one goes in the buttons mask.
                // sendEvent delivers at once, so the angle can be checked on the next line.
                QMouseEvent move(QEvent::MouseMove, compassPoint(South),
                    p->selector()->mapToGlobal(compassPoint(South)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(p->selector(), &move);
                EXPECT_DOUBLE_EQ(p->edit()->Angle(), 180);
                QTest::mouseRelease(p->selector(), Qt::LeftButton, {}, compassPoint(West));
            },
            true, 180},
        PopupRow {"QuickButtonChoosesAndCloses",
            [](TAnglePanel* p) { QTest::mouseClick(p->quickButton(2), Qt::LeftButton); }, true, 180},
        PopupRow {"RightClickOnAQuickButtonDoesNothing",
            [](TAnglePanel* p) { QTest::mouseClick(p->quickButton(2), Qt::RightButton); }, false, 12},
        PopupRow {"RightClickOnTheDialDoesNothing",
            [](TAnglePanel* p) { QTest::mouseClick(p->selector(), Qt::RightButton, {}, compassPoint(East)); }, false,
            12},
        PopupRow {"EscapeClosesWithoutAValue",
            [](TAnglePanel* p) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); }, true, 12},
        PopupRow {"EscapeInAPartClosesToo",
            [](TAnglePanel* p) {
                p->edit()->minutesEdit()->setFocus(Qt::TabFocusReason);
                QTest::keyClick(p->edit()->minutesEdit(), Qt::Key_Escape);
            },
            true, 12},
        PopupRow {"F4AgainCloses", [](TAnglePanel* p) { QTest::keyClick(p->edit(), Qt::Key_F4); }, true, 12}),
    [](const ::testing::TestParamInfo<PopupRow>& info) { return std::string(info.param.name); });

// The dial's picture is compared with the one taken before, so a dial that did not repaint for a
// new angle fails.
TEST(AnglePanel, DialFollowsTheTextWhileOpen)
{
    AngleForm form;
    ASSERT_TRUE(form.show());
    TAnglePanel* panel = openAnglePopup(form.edit);
    ASSERT_NE(panel, nullptr);
    const QImage before = panel->selector()->grab().toImage();
    form.edit->SetAngle(90);
    QApplication::processEvents();
    EXPECT_NE(panel->selector()->grab().toImage(), before);
}

TEST(AnglePanelPicture, DialsOfFourRangesAndNone)
{
    DecimalSeparatorScope separator(u'.');
    struct Dial
    {
        TAngleRange range;
        TAngleOrigin origin;
        double angle; // NaN: None
    };
    const Dial dials[] = {
        {arUnlimited, aoTopCW, 30},
        {ar30_30, aoTopCW, -20},
        {ar0_180, aoRightCCW, 135},
        {ar180_180, aoTopCW, -135},
        {ar1_270, aoRightCCW, 200},
        {ar0_90, aoTopCW, std::nan("")},
    };
    // Room for three by two panels of 130 by 149 pixels. A new QImage has undefined pixels, hence
    // the white fill before painting.
    QImage sheet(3 * 130, 2 * 149, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    int index = 0;
    for (const Dial& d : dials) {
        TAngleEdit edit;
        // Needed for the last row: without AllowNone a NaN would show as 0.
        edit.SetAllowNone(true);
        edit.SetRange(d.range);
        edit.SetOrigin(d.origin);
        edit.SetAngle(d.angle);
        TAnglePanel panel(&edit);
        panel.setFont(QFont(QStringLiteral("DejaVu Sans"), 8));
        painter.drawImage(QPoint(130 * (index % 3), 149 * (index / 3)), panel.grab().toImage());
        ++index;
    }
    // The painter has to let go of the image before it is read for the comparison.
    painter.end();
    expectMatchesReference(sheet, QStringLiteral("AnglePanels.png"), 24, int(0.005 * sheet.width() * sheet.height()));
}
