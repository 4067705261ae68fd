/*
 * Checks the drop-down calculator of the numeric edits and its way to the full calculator dialog.
 * In the PocketCalculator fixture, type() sends keys to the edit, and the results are read back
 * from the edit's text and the panel's error text. Tests that work in the dialog first call
 * onDialog, whose timer fires in the dialog's own event loop while the test is blocked. The flash
 * time and the themes flag are shared by the process, so code that changes them puts them back.
 */
#include "sx/editors/CalcPanels.h"

#include "platform/registry/Registry.h"
#include "sx/base/GeomDefs.h"
#include "sx/controls/ColUtils.h"
#include "sx/editors/CmplxEdt.h"
#include "sx/editors/VisCalcs.h"
#include "tests/main/PictureCompare.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "tests/main/QtPrinters.h"

namespace {

constexpr int CalcPanelChannelTolerance = 48;
// Picture turns this share into a pixel count: 0.01 * 163 * 138 = 224.94, cut to 224.
constexpr double CalcPanelDifferingShareTolerance = 0.01;

// Works on the calculator dialog once it shows (it opens from a posted event,
// after the timers of this turn), then lets it close.
void onDialog(std::function<void(TVisualCalcForm&)> work)
{
    // A modal dialog blocks the test in its own event loop, where this timer still fires. It is on
    // the heap because it must outlive this function, and it deletes itself after finding the
    // dialog.
    auto* poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, work] {
        if (auto* form = qobject_cast<TVisualCalcForm*>(QApplication::activeModalWidget())) {
            // Stopped before the work runs, so that events handled during the work cannot start it
            // a second time.
            poll->stop();
            poll->deleteLater();
            work(*form);
        }
    });
    poll->start();
}

// A float edit on a shown dialog with its calculator dropped down; keys typed
// into the edit reach the calculator as the user's would.
class PocketCalculator : public testing::Test
{
protected:
    void SetUp() override
    {
        Registry::useMemoryStore();
        TCalculatorPanel::FlashMilliseconds = 0;
        auto* layout = new QVBoxLayout(&dialog);
        edit = new TFloatEdit(&dialog);
        edit->SetRangeCheck(false);
        layout->addWidget(edit);
        dialog.show();
        dialog.activateWindow();
        // Focus and typed keys need an active window, so the test ends here if the dialog never
        // becomes one.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        edit->setFocus();
        edit->DropDown();
        panel = qobject_cast<TCalculatorPanel*>(edit->PopupControl());
        ASSERT_NE(panel, nullptr);
    }

    void TearDown() override
    {
        // GoogleTest runs this even after a failed assertion in SetUp; edit is assigned before the
        // first of them, so it can be used.
        edit->CloseUp(false);
        TCalculatorPanel::FlashMilliseconds = 50;
        Registry::useMemoryStore();
    }

    // Characters typed; "\r" is Enter.
    void type(const QString& keys)
    {
        for (const QChar key : keys) {
            if (key == u'\r') {
                QTest::keyClick(edit, Qt::Key_Return);
            } else {
                QTest::keyClicks(edit, QString(key));
            }
        }
    }

    QDialog dialog;
    TFloatEdit* edit = nullptr;
    TCalculatorPanel* panel = nullptr;
    // Built before SetUp runs, so the comma already applies when the edit is created. Expected
    // texts therefore read "0,33333333", while expressions in the dialog keep the dot.
    DecimalSeparatorScope comma {u','};
};

struct KeysCase
{
    const char* name;
    const char16_t* start;
    const char16_t* keys;
    const char16_t* shown;
};

// GoogleTest finds this overload through the type's namespace and prints the case name in place of
// raw bytes.
void PrintTo(const KeysCase& row, std::ostream* os)
{
    *os << row.name;
}

class PocketKeys : public PocketCalculator, public testing::WithParamInterface<KeysCase>
{
};

TEST_P(PocketKeys, Show)
{
    edit->SetText(QString::fromUtf16(GetParam().start));
    type(QString::fromUtf16(GetParam().keys));
    EXPECT_EQ(edit->Text(), QString::fromUtf16(GetParam().shown));
    EXPECT_EQ(edit->cursorPosition(), edit->Text().size());
    EXPECT_TRUE(edit->isPopupVisible());
}

// After "1+2" and Enter a 7 replaces the result, but after a root or reciprocal a digit is
// appended: 9, "s", "1" gives "31" and 4, "r", "5" gives "0,255". Operators run from left to
// right, so "2*3-1" is 6, then 5. The "=" key acts as plus: "2=3" and Enter gives 5. The root
// drops the sign, so -16 gives 4.
INSTANTIATE_TEST_SUITE_P(CalcPanels, PocketKeys,
    testing::Values(KeysCase {"Sum", u"0", u"1+2\r", u"3"}, KeysCase {"Power", u"0", u"2^10\r", u"1024"},
        KeysCase {"EqualsSignAdds", u"0", u"2=3\r", u"5"},
        KeysCase {"OperatorEvaluatesPending", u"0", u"2*3-1\r", u"5"},
        KeysCase {"DivisionShowsTenCharacters", u"0", u"1/3\r", u"0,33333333"},
        KeysCase {"DigitAfterOperatorStartsNumber", u"12", u"+3", u"3"},
        KeysCase {"OperatorKeepsNumber", u"12", u"+", u"12"},
        KeysCase {"DigitAfterResultReplacesIt", u"0", u"1+2\r7", u"7"},
        KeysCase {"DigitAfterRootAppends", u"9", u"s1", u"31"},
        KeysCase {"DigitAfterReciprocalAppends", u"4", u"r5", u"0,255"}, KeysCase {"ZeroIsReplaced", u"0", u"7", u"7"},
        KeysCase {"SignOfZero", u"0", u"n", u"-0"}, KeysCase {"SignTwice", u"5", u"nn", u"5"},
        KeysCase {"DecimalPointOnce", u"1", u".5.", u"1,5"}, KeysCase {"CommaIsDecimalPoint", u"1", u",5", u"1,5"},
        KeysCase {"RootOfMagnitude", u"-16", u"q", u"4"}, KeysCase {"ReciprocalKeys", u"8", u"x", u"0,125"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PocketCalculator, BackspaceLeavesZero)
{
    edit->SetText(QStringLiteral("12"));
    panel->Backspace();
    EXPECT_EQ(edit->Text(), QStringLiteral("1"));
    panel->Backspace();
    EXPECT_EQ(edit->Text(), QStringLiteral("0"));
}

// A surviving "5+" would turn the 2 into 7.
TEST_F(PocketCalculator, ClearForgetsPending)
{
    type(QStringLiteral("5+"));
    panel->Clear();
    type(QStringLiteral("2\r"));
    EXPECT_EQ(edit->Text(), QStringLiteral("2"));
}

// The left operand 5 stays as the value after the error, so "+1" and Enter give 6, and by then the
// error text is gone.
TEST_F(PocketCalculator, DivisionByZeroShowsErrorAndKeepsValue)
{
    type(QStringLiteral("5/0\r"));
    EXPECT_EQ(panel->errorText(), QStringLiteral("Деление на ноль"));
    EXPECT_EQ(edit->Text(), QStringLiteral("5"));
    EXPECT_EQ(edit->Value(), 5.0);
    type(QStringLiteral("+1\r"));
    EXPECT_EQ(edit->Text(), QStringLiteral("6"));
    EXPECT_EQ(panel->errorText(), QString());
}

// Each operand fits a double, but the product 1E600 is beyond its limit of about 1.8E308. The
// second SetText supplies the right operand once "*" has made the first one pending.
TEST_F(PocketCalculator, OverflowShowsErrorAndKeepsValue)
{
    edit->SetText(QStringLiteral("1E300"));
    type(QStringLiteral("*"));
    edit->SetText(QStringLiteral("1E300"));
    type(QStringLiteral("\r"));
    EXPECT_EQ(panel->errorText(), QStringLiteral("Вещественное переполнение"));
    EXPECT_EQ(edit->Value(), 1e300);
}

TEST_F(PocketCalculator, NegativeToFractionShowsError)
{
    edit->SetText(QStringLiteral("-8"));
    type(QStringLiteral("^0,5\r"));
    EXPECT_EQ(panel->errorText(), QStringLiteral("Неверная операция с вещественными числами"));
    EXPECT_EQ(edit->Value(), -8.0);
}

TEST_F(PocketCalculator, ReciprocalOfZeroShowsError)
{
    type(QStringLiteral("x"));
    EXPECT_EQ(panel->errorText(), QStringLiteral("Деление на ноль"));
    EXPECT_EQ(edit->Text(), QStringLiteral("0"));
}

// With the "+" still pending the result would be 9. Closing forgets only the operator; the 4
// remains in the state held by the edit.
TEST_F(PocketCalculator, AccumulatorOutlivesTheDropDownButPendingDoesNot)
{
    type(QStringLiteral("4+"));
    edit->CloseUp(false);
    edit->DropDown();
    type(QStringLiteral("5\r"));
    EXPECT_EQ(edit->Text(), QStringLiteral("5"));
    EXPECT_EQ(edit->calculatorState().accumulator, 4.0);
}

// The "=" button evaluates, unlike the "=" key, which adds.
TEST_F(PocketCalculator, ButtonsAct)
{
    panel->button(QStringLiteral("7"))->click();
    panel->button(QStringLiteral("*"))->click();
    panel->button(QStringLiteral("6"))->click();
    panel->button(QStringLiteral("="))->click();
    EXPECT_EQ(edit->Text(), QStringLiteral("42"));
}

TEST_F(PocketCalculator, OtherKeysReachTheEdit)
{
    type(QStringLiteral("7"));
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_FALSE(edit->isPopupVisible());
    EXPECT_EQ(edit->Text(), QStringLiteral("7"));
}

// The dialog opens from a posted event, which sendPostedEvents delivers, returning once the dialog
// has closed; onDialog must therefore be called earlier. The separator is a comma, yet the dialog
// gets "2.5" with a dot. The quotient 1.6666... is cut to ten characters, not rounded, giving
// 1.66666666.
TEST_F(PocketCalculator, MoreOpensTheDialogAndTakesItsResult)
{
    edit->SetValue(2.5);
    QString shown;
    onDialog([&](TVisualCalcForm& dialog) {
        TVisualCalcForm* form = &dialog;
        shown = form->EditExpression->Text();
        form->EditExpression->SetText(QStringLiteral("2.5*2/3"));
        form->ButtonCalc->click();
        form->ButtonOk->click();
    });
    panel->button(QStringLiteral("Ещё..."))->click();
    QCoreApplication::sendPostedEvents(edit, CalculatorDialogEvent);
    EXPECT_EQ(shown, QStringLiteral("2.5"));
    // The value as the dialog shows it, not the full quotient.
    EXPECT_DOUBLE_EQ(edit->Value(), 1.66666666);
    EXPECT_FALSE(edit->isPopupVisible());
}

// The cancel raises EAbort once the dialog has closed; it must not escape the event delivery, and
// the "1+1" must not reach the edit.
TEST_F(PocketCalculator, CancelledDialogChangesNothing)
{
    edit->SetValue(4);
    onDialog([&](TVisualCalcForm& dialog) {
        TVisualCalcForm* form = &dialog;
        form->EditExpression->SetText(QStringLiteral("1+1"));
        form->ButtonCancel->click();
    });
    QCoreApplication::postEvent(edit, new QEvent(CalculatorDialogEvent));
    QCoreApplication::sendPostedEvents(edit, CalculatorDialogEvent);
    EXPECT_EQ(edit->Value(), 4.0);
}

TEST_F(PocketCalculator, Picture)
{
    QApplication::processEvents();
    const QImage rendered = panel->grab().toImage();
    EXPECT_EQ(rendered.size(), QSize(163, 138));
    expectMatchesReference(rendered, QStringLiteral("CalculatorPopup.png"), CalcPanelChannelTolerance,
        int(CalcPanelDifferingShareTolerance * rendered.width() * rendered.height()));
}

struct ButtonPlaceCase
{
    const char* name;
    bool themes;
    const char16_t* caption;
    QRect geometry;
};

void PrintTo(const ButtonPlaceCase& row, std::ostream* os)
{
    *os << row.name;
}

class PocketButtonPlace : public testing::TestWithParam<ButtonPlaceCase>
{
};

// Without themes every button sits one pixel inside its cell; with them it fills it.
TEST_P(PocketButtonPlace, InsetByTheme)
{
    const ButtonPlaceCase& row = GetParam();
    const bool saved = ThemesEnabled();
    SetThemesEnabled(row.themes);
    TFloatEdit edit;
    TCalculatorPanel panel(&edit);
    // Restored as soon as the panel is built, before the assertion below can leave the test. The
    // expected geometry is the one settled in the constructor.
    SetThemesEnabled(saved);
    QToolButton* button = panel.button(QString::fromUtf16(row.caption));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->geometry(), row.geometry);
}

// The two "Забой" rows show the rule: the themed cell (5, 5, 46, 25) shrinks by one pixel on each
// side to (6, 6, 44, 23).
INSTANTIATE_TEST_SUITE_P(CalcPanels, PocketButtonPlace,
    testing::Values(ButtonPlaceCase {"ClassicBackspace", false, u"Забой", QRect(6, 6, 44, 23)},
        ButtonPlaceCase {"ClassicClear", false, u"Очистить", QRect(52, 6, 59, 23)},
        ButtonPlaceCase {"ClassicMore", false, u"Ещё...", QRect(113, 6, 44, 23)},
        ButtonPlaceCase {"ClassicSeven", false, u"7", QRect(6, 34, 28, 23)},
        ButtonPlaceCase {"ClassicDivide", false, u"/", QRect(99, 34, 28, 23)},
        ButtonPlaceCase {"ClassicEvaluate", false, u"=", QRect(129, 109, 28, 23)},
        ButtonPlaceCase {"ThemedBackspace", true, u"Забой", QRect(5, 5, 46, 25)},
        ButtonPlaceCase {"ThemedEvaluate", true, u"=", QRect(128, 108, 30, 25)}),
    [](const auto& info) { return std::string(info.param.name); });

// The integer edit asks for rkInteger, so Evaluate would refuse a real result; 7 * 6 = 42 is an
// integer and below the maximum of 1000.
TEST(PocketCalculatorButton, IntegerEditOpensDialogForIntegers)
{
    Registry::useMemoryStore();
    TIntegerEdit edit;
    edit.SetMaxValue(1000);
    edit.SetValue(7);
    onDialog([&](TVisualCalcForm& dialog) {
        TVisualCalcForm* form = &dialog;
        EXPECT_EQ(form->RequiredKind, TVisualCalcForm::rkInteger);
        form->EditExpression->SetText(QStringLiteral("7 * 6"));
        form->ButtonCalc->click();
        form->ButtonOk->click();
    });
    QCoreApplication::postEvent(&edit, new QEvent(CalculatorDialogEvent));
    QCoreApplication::sendPostedEvents(&edit, CalculatorDialogEvent);
    EXPECT_EQ(edit.Value(), 42);
}

TEST(PocketCalculatorButton, ButtonDropsTheCalculatorDown)
{
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* edit = new TFloatEdit(&dialog);
    edit->SetButtonShow(true);
    layout->addWidget(edit);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::mouseClick(edit->button(), Qt::LeftButton);
    EXPECT_TRUE(edit->isPopupVisible());
    EXPECT_NE(qobject_cast<TCalculatorPanel*>(edit->PopupControl()), nullptr);
    edit->CloseUp(false);
}

} // namespace
