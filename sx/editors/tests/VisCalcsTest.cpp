/*
 * Tests the calculator dialog, the storage of its history and the functions that run it to fetch a
 * number. CalculatorHistory tests save and load lists against a registry kept in memory.
 * CalculatorForm tests work directly on a form, typing an expression, clicking a button and
 * reading result, status line, default button and history. CalculatorEntry tests call
 * ExecuteCalculatorFloat or ExecuteCalculatorInteger, which block in a modal dialog, so withDialog
 * queues the work beforehand and it runs once the dialog is up. Two picture tests compare the
 * painted form with references.
 */
#include "sx/editors/VisCalcs.h"

#include "platform/registry/Registry.h"
#include "sx/base/FileManager.h"
#include "sx/base/GeomDefs.h"
#include "sx/controls/StatBars.h"
#include "sx/editors/CmplxEdt.h"
#include "tests/main/PictureCompare.h"

#include <QApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "tests/main/QtPrinters.h"

namespace {

// Font rendering differs slightly between machines; the layout must not.
constexpr int VisCalcChannelTolerance = 48;
// A share of the whole picture: one of 500 by 400 pixels may differ in 2000 of them.
constexpr double VisCalcDifferingShareTolerance = 0.01;

// The key that the tests pass in, followed by the History part that saving and loading add
// themselves.
const QString HistoryPath = QStringLiteral("Software\\Brennovik\\Test\\Calculator\\History");

// Tests count on starting with an empty store: several use the default key and expect exactly the
// entries they made. The call in TearDown keeps one test's entries from reaching the next.
class CalculatorHistory : public testing::Test
{
protected:
    void SetUp() override { Registry::useMemoryStore(); }
    void TearDown() override { Registry::useMemoryStore(); }
};

TEST_F(CalculatorHistory, RoundTripKeepsOrder)
{
    const QStringList saved {QStringLiteral("1+2"), QStringLiteral("sin(pi)"), QStringLiteral("7 div 2")};
    SaveCalculatorHistory(QStringLiteral("Software\\Brennovik\\Test\\Calculator"), &saved);
    Registry& registry = Registry::instance();
    EXPECT_EQ(registry.readInteger(RegistryRoot::CurrentUser, HistoryPath, QStringLiteral("Count")), 3);
    EXPECT_EQ(
        registry.readString(RegistryRoot::CurrentUser, HistoryPath, QStringLiteral("Item 0")), QStringLiteral("1+2"));
    // Starts with an entry of its own to show that loading replaces the list and does not add to
    // it.
    QStringList loaded {QStringLiteral("stale")};
    LoadCalculatorHistory(QStringLiteral("Software\\Brennovik\\Test\\Calculator"), &loaded);
    EXPECT_EQ(loaded, saved);
}

TEST_F(CalculatorHistory, SavingReplacesEveryOldEntry)
{
    const QString key = QStringLiteral("Software\\Brennovik\\Test\\Calculator");
    const QStringList many {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    SaveCalculatorHistory(key, &many);
    const QStringList one {QStringLiteral("d")};
    SaveCalculatorHistory(key, &one);
    // Looks in the store itself, because a lowered Count alone would already hide old items from
    // LoadCalculatorHistory.
    EXPECT_FALSE(Registry::instance().valueExists(RegistryRoot::CurrentUser, HistoryPath, QStringLiteral("Item 1")));
    QStringList loaded;
    LoadCalculatorHistory(key, &loaded);
    EXPECT_EQ(loaded, one);
}

TEST_F(CalculatorHistory, MissingAndEmptyEntriesAreSkipped)
{
    Registry& registry = Registry::instance();
    registry.writeInteger(RegistryRoot::CurrentUser, HistoryPath, QStringLiteral("Count"), 4);
    registry.writeString(RegistryRoot::CurrentUser, HistoryPath, QStringLiteral("Item 0"), QStringLiteral("x"));
    registry.writeString(RegistryRoot::CurrentUser, HistoryPath, QStringLiteral("Item 1"), QString());
    // Item 2 is never written and Item 1 is empty, so of the four counted entries two remain. A
    // gap does not end the loading: Item 3 is still read.
    registry.writeString(RegistryRoot::CurrentUser, HistoryPath, QStringLiteral("Item 3"), QStringLiteral("y"));
    QStringList loaded;
    LoadCalculatorHistory(QStringLiteral("Software\\Brennovik\\Test\\Calculator"), &loaded);
    EXPECT_EQ(loaded, (QStringList {QStringLiteral("x"), QStringLiteral("y")}));
}

TEST_F(CalculatorHistory, NoKeyNoHistory)
{
    QStringList loaded {QStringLiteral("stale")};
    LoadCalculatorHistory(QString(), &loaded);
    EXPECT_TRUE(loaded.isEmpty());
    // Both functions accept a null list.
    LoadCalculatorHistory(QString(), nullptr);
    SaveCalculatorHistory(QString(), nullptr);
}

// An empty key stands for the application's own settings. The Calculator part is then added as
// well, while a key given by the caller gets only History.
TEST_F(CalculatorHistory, DefaultKeyIsUnderApplicationSettings)
{
    const QStringList saved {QStringLiteral("2*2")};
    SaveCalculatorHistory(QString(), &saved);
    EXPECT_EQ(Registry::instance().readString(RegistryRoot::CurrentUser,
                  CalculatorSettingsKey() + QStringLiteral("\\Calculator\\History"), QStringLiteral("Item 0")),
        QStringLiteral("2*2"));
}

// Members of a fixture are built before SetUp and destroyed after TearDown, so form exists during
// both calls. It is used without being run as a modal dialog, so control returns to the test after
// each click.
class CalculatorForm : public testing::Test
{
protected:
    void SetUp() override { Registry::useMemoryStore(); }
    void TearDown() override { Registry::useMemoryStore(); }

    void type(const QString& expression)
    {
        // Selecting everything makes insert replace the old text.
        form.EditExpression->selectAll();
        form.EditExpression->insert(expression);
    }

    void evaluate(const QString& expression)
    {
        type(expression);
        form.ButtonCalc->click();
    }

    TVisualCalcForm form;
};

TEST_F(CalculatorForm, PaletteWithoutDataset)
{
    form.FillPalette();
    ASSERT_EQ(form.ListView->topLevelItemCount(), 41);
    EXPECT_EQ(form.ListView->topLevelItem(0)->text(0), QStringLiteral("Pi"));
    EXPECT_EQ(form.ListView->topLevelItem(40)->text(0), QStringLiteral("WordCase(S)"));
    // Column 2 holds a template. Its $ is the mark that InsertText replaces with the selected
    // text.
    EXPECT_EQ(form.ListView->topLevelItem(10)->text(2), QStringLiteral("If($, , )"));
}

// An open dataset of two fields and no records: all the palette asks of one.
class TwoFieldDataset : public TCalcDataset
{
public:
    bool isOpen() const override { return true; }
    int recordCount() override { return 0; }
    void first() override { }
    void next() override { }
    bool eof() const override { return true; }
    int fieldCount() const override { return 2; }
    // Ignores case, so price gives 0 and name gives 1; an unknown name gives -1.
    int fieldIndex(const QString& name) const override
    {
        return name.compare(QStringLiteral("PRICE"), Qt::CaseInsensitive) == 0 ? 0
            : name.compare(QStringLiteral("NAME"), Qt::CaseInsensitive) == 0   ? 1
                                                                               : -1;
    }
    QString fieldName(int field) const override
    {
        // Anything but 0 counts as the second field, so callers must stay below fieldCount;
        // fieldClass works the same way.
        return field == 0 ? QStringLiteral("PRICE") : QStringLiteral("NAME");
    }
    TCalcFieldClass fieldClass(int field) const override { return field == 0 ? cfFloat : cfString; }
    bool isDataField(int) const override { return true; }
    QVariant value(int) const override { return QVariant(); }
};

// The two fields come first, then the four aggregates at 2 to 5, then the 41 usual entries. Pi,
// first without a dataset, therefore moves to 6.
TEST_F(CalculatorForm, PaletteWithDatasetListsFieldsAndAggregates)
{
    TwoFieldDataset dataset;
    form.Calculator->SetDataset(&dataset);
    form.FillPalette();
    ASSERT_EQ(form.ListView->topLevelItemCount(), 2 + 4 + 41);
    EXPECT_EQ(form.ListView->topLevelItem(0)->text(1), QStringLiteral("Поле \"PRICE\""));
    EXPECT_EQ(form.ListView->topLevelItem(1)->text(2), QStringLiteral("NAME"));
    EXPECT_EQ(form.ListView->topLevelItem(2)->text(0), QStringLiteral("#Avg(X)"));
    EXPECT_EQ(form.ListView->topLevelItem(6)->text(0), QStringLiteral("Pi"));
}

TEST_F(CalculatorForm, CallTakesSelectionAsArgument)
{
    form.EditExpression->SetText(QStringLiteral("1 + x"));
    form.EditExpression->setSelection(4, 1);
    form.InsertText(QStringLiteral("Sin($)"));
    EXPECT_EQ(form.EditExpression->Text(), QStringLiteral("1 + Sin(x)"));
    // The caret stands after the nine characters of "1 + Sin(x", just before the closing bracket,
    // so typing goes on inside the call.
    EXPECT_EQ(form.EditExpression->cursorPosition(), 9);
    EXPECT_FALSE(form.EditExpression->hasSelectedText());
}

TEST_F(CalculatorForm, ConstantReplacesSelection)
{
    form.EditExpression->SetText(QStringLiteral("2*x"));
    form.EditExpression->setSelection(2, 1);
    form.InsertText(QStringLiteral("Pi"));
    EXPECT_EQ(form.EditExpression->Text(), QStringLiteral("2*Pi"));
    EXPECT_EQ(form.EditExpression->cursorPosition(), 4);
}

TEST_F(CalculatorForm, KeypadInsertsItsText)
{
    form.EditExpression->SetText(QStringLiteral("1"));
    form.EditExpression->setCursorPosition(1);
    // Keys are found by their place in Keypad, so a new order of keys breaks this test. Each click
    // leaves the caret after its text, which puts the second text behind the first.
    form.Keypad[20]->click(); // less-or-equal
    form.Keypad[3]->click(); // "/"
    EXPECT_EQ(form.EditExpression->Text(), QStringLiteral("1<=/"));
    EXPECT_EQ(form.Keypad.size(), 28);
}

TEST_F(CalculatorForm, DropsFromElsewhereAreRefused)
{
    form.EditExpression->SetText(QStringLiteral("1+"));
    QMimeData mime;
    mime.setText(QStringLiteral("2"));
    // Built by hand while no drag is running, so the event has no source widget, as with a drop
    // from another program.
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(form.EditExpression, &drop);
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_EQ(form.EditExpression->Text(), QStringLiteral("1+"));
}

TEST_F(CalculatorForm, IntegerRequiredRefusesQuotient)
{
    form.RequiredKind = TVisualCalcForm::rkInteger;
    evaluate(QStringLiteral("7/2"));
    EXPECT_EQ(form.EditResult->text(), QStringLiteral("Ошибка"));
    EXPECT_EQ(form.StatusBar->SimpleText(), QStringLiteral("Результат выражения должен быть целочисленным"));
    EXPECT_FALSE(form.ButtonOk->isEnabled());
    // 7/2 gives 3.5, which evaluates well and fails only the demand for an integer. It therefore
    // enters the history, unlike an expression that cannot be evaluated.
    EXPECT_EQ(form.history(), QStringList {QStringLiteral("7/2")});
    evaluate(QStringLiteral("7 div 2"));
    EXPECT_EQ(form.EditResult->text(), QStringLiteral("3"));
    EXPECT_TRUE(form.ButtonOk->isEnabled());
    // The default button follows the state: after a good result Return accepts, before it Return
    // calculates.
    EXPECT_TRUE(form.ButtonOk->isDefault());
    EXPECT_FALSE(form.ButtonCalc->isDefault());
    EXPECT_EQ(form.StatusBar->SimpleText(), QString());
}

TEST_F(CalculatorForm, NumberRequiredRefusesText)
{
    form.RequiredKind = TVisualCalcForm::rkNumber;
    evaluate(QStringLiteral("'a'"));
    EXPECT_EQ(form.StatusBar->SimpleText(), QStringLiteral("Результат выражения должен быть числовым"));
}

TEST_F(CalculatorForm, FailureShowsErrorAndPutsCaretThere)
{
    evaluate(QStringLiteral("(1+2"));
    EXPECT_EQ(form.EditResult->text(), QStringLiteral("Ошибка"));
    EXPECT_EQ(form.StatusBar->SimpleText(), QStringLiteral("Закрывающая скобка не найдена"));
    // The missing bracket is noticed at the end of the text, after its four characters. In the
    // next expression the bad character is the fifth, so the caret goes to 5.
    EXPECT_EQ(form.EditExpression->cursorPosition(), 4);
    EXPECT_TRUE(form.history().isEmpty());
    // The position counts the characters before the caret: it stands after the bad one.
    evaluate(QStringLiteral("1 + @ + 2"));
    EXPECT_EQ(form.EditExpression->cursorPosition(), 5);
}

TEST_F(CalculatorForm, EditingTakesBackTheResult)
{
    evaluate(QStringLiteral("1+1"));
    ASSERT_TRUE(form.ButtonOk->isEnabled());
    form.InsertText(QStringLiteral("0"));
    EXPECT_FALSE(form.ButtonOk->isEnabled());
    EXPECT_TRUE(form.ButtonCalc->isDefault());
    EXPECT_EQ(form.StatusBar->SimpleText(), QString());
}

TEST_F(CalculatorForm, HistoryMostRecentFirstWithoutRepeats)
{
    evaluate(QStringLiteral("1+1"));
    evaluate(QStringLiteral("2+2"));
    // Repeating the oldest entry moves it to the front and adds no second copy.
    evaluate(QStringLiteral("1+1"));
    EXPECT_EQ(form.history(), (QStringList {QStringLiteral("1+1"), QStringLiteral("2+2")}));
    EXPECT_EQ(form.EditExpression->ComboItems(), form.history());
}

TEST_F(CalculatorForm, HistoryKeepsThirtyEntries)
{
    // Evaluates 1 to 31, one more than the limit of 30, so the oldest entry, 1, is dropped and 2
    // becomes the last.
    for (int i = 1; i <= CalculatorHistoryLimit + 1; ++i) {
        evaluate(QString::number(i));
    }
    const QStringList history = form.history();
    ASSERT_EQ(history.size(), CalculatorHistoryLimit);
    EXPECT_EQ(history.front(), QStringLiteral("31"));
    EXPECT_EQ(history.back(), QStringLiteral("2"));
}

// Runs the dialog that the call opens: work is done on it once it shows.
template<typename Result>
Result withDialog(const std::function<void(TVisualCalcForm&)>& work, const std::function<Result()>& call)
{
    bool seen = false;
    // Queued before call() blocks, so it fires in the event loop that the dialog runs. The work
    // must close the dialog, or call() would not return; the captured locals live until then.
    QTimer::singleShot(0, [&] {
        auto* form = qobject_cast<TVisualCalcForm*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        seen = true;
        work(*form);
    });
    Result result = call();
    // Shows that the work really ran. It is not reached when call() throws, as it does after
    // Cancel.
    EXPECT_TRUE(seen);
    return result;
}

class CalculatorEntry : public CalculatorHistory
{
};

TEST_F(CalculatorEntry, FloatShowsPoint)
{
    // The comma is in force, yet the expression must be shown, typed and stored with a point.
    const DecimalSeparatorScope comma(u',');
    QString shown;
    withDialog<double>(
        [&](TVisualCalcForm& form) {
            shown = form.EditExpression->Text();
            // Replaces the 2.5 shown at the start, which is selected when the dialog opens: the
            // history below holds 2.5*2 alone.
            form.EditExpression->insert(QStringLiteral("2.5*2"));
            form.ButtonCalc->click();
            form.ButtonOk->click();
        },
        [] { return ExecuteCalculatorFloat(QString(), 2.5); });
    EXPECT_EQ(shown, QStringLiteral("2.5"));
    QStringList history;
    LoadCalculatorHistory(QString(), &history);
    EXPECT_EQ(history, QStringList {QStringLiteral("2.5*2")});
}

struct AcceptedCase
{
    const char* name;
    char16_t separator;
    const char* expression;
    double value;
};

void PrintTo(const AcceptedCase& row, std::ostream* os)
{
    *os << row.name;
}

// CalculatorEntry already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class CalculatorAccepted : public CalculatorEntry, public testing::WithParamInterface<AcceptedCase>
{
};

// The value handed back is the one shown, ten characters at most.
TEST_P(CalculatorAccepted, ReturnsTheValueAsShown)
{
    const AcceptedCase& row = GetParam();
    const DecimalSeparatorScope separator(row.separator);
    const double value = withDialog<double>(
        [&](TVisualCalcForm& form) {
            form.EditExpression->SetText(QString::fromLatin1(row.expression));
            form.ButtonCalc->click();
            form.ButtonOk->click();
        },
        [] { return ExecuteCalculatorFloat(QString(), 1); });
    // The shown text is read in extended precision: a last bit may differ, the
    // full result would differ in the ninth digit.
    EXPECT_DOUBLE_EQ(value, row.value);
}

// Digits beyond the tenth character are cut off, not rounded: 2.5*2/3 is 1.666666666... and comes
// back as 1.66666666, not with a final 7. Short results such as 5 and 1024 are unchanged.
// Expressions use a point under either separator.
INSTANTIATE_TEST_SUITE_P(VisCalcs, CalculatorAccepted,
    testing::Values(AcceptedCase {"Third", u'.', "1/3", 0.33333333},
        AcceptedCase {"ThirdCommaLocale", u',', "1/3", 0.33333333},
        AcceptedCase {"TwoThirdsOfTwoAndAHalf", u'.', "2.5*2/3", 1.66666666},
        AcceptedCase {"HalfTimesTwo", u',', "2.5*2", 5}, AcceptedCase {"IntegerResult", u'.', "2^10", 1024},
        AcceptedCase {"RootOfTwo", u'.', "Sqrt(2)", 1.41421356}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CalculatorEntry, IntegerAcceptsDiv)
{
    const int value = withDialog<int>(
        [](TVisualCalcForm& form) {
            EXPECT_EQ(form.EditExpression->Text(), QStringLiteral("41"));
            EXPECT_EQ(form.EditExpression->selectedText(), QStringLiteral("41"));
            form.EditExpression->SetText(QStringLiteral("7 div 2"));
            form.ButtonCalc->click();
            form.ButtonOk->click();
        },
        [] { return ExecuteCalculatorInteger(41, QString()); });
    EXPECT_EQ(value, 3);
}

TEST_F(CalculatorEntry, CancelSavesHistoryAndAbortsSilently)
{
    // Cancel reaches the caller as EAbort, not as a return value. The history is saved all the
    // same, so the evaluated 1+2 is found afterwards.
    EXPECT_THROW(withDialog<double>(
                     [](TVisualCalcForm& form) {
                         form.EditExpression->SetText(QStringLiteral("1+2"));
                         form.ButtonCalc->click();
                         form.ButtonCancel->click();
                     },
                     [] { return ExecuteCalculatorFloat(QString(), 1); }),
        EAbort);
    QStringList history;
    LoadCalculatorHistory(QString(), &history);
    EXPECT_EQ(history, QStringList {QStringLiteral("1+2")});
}

TEST_F(CalculatorEntry, ReturnEvaluatesThenAccepts)
{
    const double value = withDialog<double>(
        [](TVisualCalcForm& form) {
            form.EditExpression->setFocus();
            form.EditExpression->SetText(QStringLiteral("6*7"));
            // The same key does two things: the first Return presses the calculate button, whose
            // good result makes OK the default, and the second Return then accepts 42.
            QTest::keyClick(form.EditExpression, Qt::Key_Return);
            EXPECT_EQ(form.EditResult->text(), QStringLiteral("42"));
            QTest::keyClick(form.EditExpression, Qt::Key_Return);
        },
        [] { return ExecuteCalculatorFloat(QString(), 1); });
    EXPECT_EQ(value, 42.0);
}

TEST_F(CalculatorForm, Picture)
{
    form.EditExpression->SetText(QStringLiteral("Sqrt(2) * 10"));
    form.show();
    // The form must be on screen before the click, and the events run after it let the layout and
    // repaints settle before the grab.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.ButtonCalc->click();
    QApplication::processEvents();
    const QImage rendered = form.grab().toImage();
    expectMatchesReference(rendered, QStringLiteral("CalculatorDialog.png"), VisCalcChannelTolerance,
        int(VisCalcDifferingShareTolerance * rendered.width() * rendered.height()));
}

TEST_F(CalculatorForm, PictureOfFailure)
{
    // The closing bracket is left out on purpose, so the picture shows the error state.
    form.EditExpression->SetText(QStringLiteral("Sqrt(2 * 10"));
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.ButtonCalc->click();
    QApplication::processEvents();
    const QImage rendered = form.grab().toImage();
    expectMatchesReference(rendered, QStringLiteral("CalculatorDialogError.png"), VisCalcChannelTolerance,
        int(VisCalcDifferingShareTolerance * rendered.width() * rendered.height()));
}

} // namespace
