/*
 * Checks a family of edit controls by driving them as a user would: keys, clicks, wheel turns and
 * drops are sent to widgets, mostly inside a shown dialog. A log attached to an edit collects its
 * change and modify signals, and the tests compare these and the shown text with expected lists,
 * since the order and number of notifications matter as much as the values. Tests that depend on
 * focus must show and activate the dialog first, then focus the edit, then send input.
 * Table-driven tests run one body over many rows, and a last test compares a rendered dialog with
 * a stored picture.
 */
#include "sx/editors/CmplxEdt.h"

#include "sx/base/GeomDefs.h"
#include "sx/controls/FrmtText.h"
#include "tests/main/PictureCompare.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A dialog with a default button, in which edits are placed and typed into.
struct Form
{
    // Declared first, so it is destroyed after the other members; as parent it also deletes the
    // widgets created here and by add().
    QDialog dialog;
    QVBoxLayout* layout;
    QPushButton* ok;
    // The place to send the focus when a test needs the edit under test to be left.
    QLineEdit* other;
    // Counts presses of the default button, which is how tests see whether Enter reached the
    // dialog.
    int okClicks = 0;

    // The click handler captures this, so the form must stay at its address while the dialog
    // lives. The edits are created after both of these widgets and so follow the button in the tab
    // order, although the layout puts them above.
    Form()
    {
        layout = new QVBoxLayout(&dialog);
        other = new QLineEdit(&dialog);
        other->setObjectName(QStringLiteral("other"));
        layout->addWidget(other);
        ok = new QPushButton(QStringLiteral("OK"), &dialog);
        ok->setDefault(true);
        layout->addWidget(ok);
        QObject::connect(ok, &QPushButton::clicked, &dialog, [this] { ++okClicks; });
    }

    // The layout starts with two widgets, so the first edit goes in at 2 - 2 = 0 and the second at
    // 3 - 2 = 1: edits stand in the order they were added, above the other field. The dialog owns
    // the returned edit.
    template<typename T> T* add()
    {
        auto* edit = new T(&dialog);
        layout->insertWidget(layout->count() - 2, edit);
        return edit;
    }

    // Focus changes reach the widgets properly only in an active window, hence the wait. A failed
    // assertion returns from this function, which must be void for that, and not from the calling
    // test.
    void show()
    {
        dialog.show();
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    }
};

// Records what an edit reports, separately for the two signals, so a test can tell a change of the
// text from a notification about a new value.
struct ModifyLog
{
    // Reasons in the order of arrival; comparing the whole list also catches a notification that
    // came twice.
    QList<TModifyReason> reasons;
    int changes = 0;
    // Ends the connections with the log, which may go before its edit (whose
    // destruction still delivers a pending pause).
    QObject receiver;

    // Both connections use the receiver as context. It is the last member and so is destroyed
    // first, which cuts the connections while the list and the counter that the handlers write to
    // still exist.
    explicit ModifyLog(TCustomComplexEdit* edit)
    {
        QObject::connect(edit, &TCustomComplexEdit::modify, &receiver, [this](TModifyReason r) { reasons << r; });
        QObject::connect(edit, &TCustomComplexEdit::change, &receiver, [this] { ++changes; });
    }
};

// An edit whose steps append the direction's number to the text, and whose
// button sets a text.
class SteppingEdit : public TCustomComplexEdit
{
public:
    using TCustomComplexEdit::TCustomComplexEdit;

    // Directions received, oldest first, including those that came from clicks, keys and the
    // wheel.
    QList<int> steps;
    QList<int> specials;
    // Switches the button action from the inherited behaviour to appending a letter.
    bool buttonSetsText = false;

protected:
    // Appending makes every step alter the text, so a step can be seen both in the list and as a
    // change. The up direction has the number 0, which is why one click on the up arrow is
    // expected to show "0".
    void DoUpDown(TUpDownDirection direction) override
    {
        steps << direction;
        showText(Text() + QString::number(int(direction)));
    }
    void SetSpecialValue(int kind) override { specials << kind; }
    // An assignment by SetText fires no change by itself, so a change seen after this action was
    // reported by the edit around the call, not by the assignment.
    void ButtonClick() override
    {
        if (buttonSetsText) {
            SetText(Text() + QStringLiteral("b"));
        } else {
            TCustomComplexEdit::ButtonClick();
        }
    }
};

// A control the application gives an edit to show in its pop-up.
class PopupEdit : public TCustomComplexEdit
{
public:
    // The control starts as a hidden sibling of the edit with the same parent, to which the tests
    // expect it to return after closing. Its size of 120 by 90 is the size the pop-up geometry is
    // checked against.
    explicit PopupEdit(QWidget* parent)
        : TCustomComplexEdit(parent)
    {
        control = new QLineEdit(parent);
        control->setObjectName(QStringLiteral("popupControl"));
        control->hide();
        control->resize(120, 90);
        setPopupControl(control);
    }
    QLineEdit* control;
};

// A move of the mouse without a button (QTest moves the cursor for that).
void moveMouse(QWidget* widget, const QPoint& pos)
{
    // The event goes straight to the widget, so the position may also lie outside its rectangle,
    // as the test of the list highlight needs.
    QMouseEvent move(QEvent::MouseMove, pos, widget->mapToGlobal(pos), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

// The lightness of the darkest pixel in a rectangle: the colour of text drawn there.
int darkestLightness(const QImage& image, const QRect& rect)
{
    // Starts from the highest lightness, so an empty rectangle gives 255. QRect's right and bottom
    // are the last column and row inside, hence the inclusive loops; the rectangle must lie within
    // the image.
    int darkest = 255;
    for (int x = rect.left(); x <= rect.right(); ++x) {
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            darkest = qMin(darkest, image.pixelColor(x, y).lightness());
        }
    }
    return darkest;
}

// One notch of a usual wheel is a delta of 120, positive when turned away from the user. The event
// is aimed at the middle of the widget and handled before the call returns.
void sendWheel(QWidget* widget, int delta, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    const QPointF pos(widget->width() / 2.0, widget->height() / 2.0);
    QWheelEvent wheel(
        pos, widget->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &wheel);
}

} // namespace

// ---------------------------------------------------------------------------
// Edit masks

TEST(EditMaskToInputMask, TranslatesTheSystemsMasksIntoQts)
{
    // A mask in the source notation and the Qt mask expected for it.
    struct Case
    {
        const char* editMask;
        const char* inputMask;
    };
    // The source masks have up to three fields. The second leaves no trace in the results; the
    // third becomes the blank character after Qt's semicolon, with '_' when it is absent. So
    // "99\-99\-9999;0;0" ends in ";0" and "00:00" ends in ";_". An empty mask stays empty and gets
    // no blank.
    const Case cases[] = {
        {"", ""},
        // required digits are '0' here and '9' in Qt; optional ones the reverse
        {"000;1;_", "999;_"},
        {"999;1;_", "000;_"},
        {"99\\-99\\-9999;0;0", "00-00-0000;0"},
        {"99\\:99\\:99\\.9;0;0", "00:00:00.0;0"},
        // letters, alphanumerics, any characters
        {"LlAaCc", "AaNnXx;_"},
        {">LL<ll", ">AA<aa;_"},
        {"<>cc", "!xx;_"},
        {"#0", "#9;_"},
        // the separators and the blank insert
        {"00:00", "99:99;_"},
        {"00/00", "99.99;_"},
        {"0_0", "9 9;_"},
        // literals that Qt would read as mask characters are escaped
        {"\\L\\0", "L\\0;_"},
        {"Dbh", "\\D\\b\\h;_"},
        {"(000) 000-0000;1;*", "(999) 999-9999;*"},
        {"!00;0", "99;_"},
        {"\\;0", "9;_"},
    };
    for (const Case& c : cases) {
        // The mask is printed on a mismatch to name the row, and the loop goes on to the remaining
        // rows.
        EXPECT_EQ(EditMaskToInputMask(QString::fromLatin1(c.editMask)), QString::fromLatin1(c.inputMask)) << c.editMask;
    }
}

// With '0' as the blank, an unfilled position and a typed zero look the same, so the text must
// keep its blanks or a date would lose digits. The single "5" takes the first position and the
// others show the blank: 50-00-0000.
TEST(CustomComplexEdit, DateMaskKeepsItsBlankZerosInTheText)
{
    TCustomComplexEdit edit;
    edit.SetEditMask(QStringLiteral("99\\-99\\-9999;0;0"));
    edit.SetText(QStringLiteral("01-01-2000"));
    EXPECT_EQ(edit.Text(), QStringLiteral("01-01-2000"));
    edit.SetText(QStringLiteral("5"));
    EXPECT_EQ(edit.Text(), QStringLiteral("50-00-0000"));
}

// ---------------------------------------------------------------------------
// Modify notification and the modify timer

TEST(CustomComplexEdit, TextAssignmentFiresNoChangeAndStartsNoTimer)
{
    // Assigning a text is silent at once, but the edit still knows that its value differs from the
    // one last notified. Leaving it therefore reports mrExit, with no timer involved.
    Form form;
    auto* edit = form.add<TCustomComplexEdit>();
    edit->SetModifyTimeout(50);
    ModifyLog log(edit);
    form.show();
    edit->setFocus();
    edit->SetText(QStringLiteral("abc"));
    EXPECT_EQ(log.changes, 0);
    EXPECT_EQ(TModifyTimer::pending(), nullptr);
    EXPECT_TRUE(log.reasons.isEmpty());

    form.other->setFocus();
    EXPECT_EQ(log.reasons, QList<TModifyReason> {mrExit});
}

TEST(CustomComplexEdit, TypingNotifiesOnceAfterThePause)
{
    // Two typed characters give two changes but a single pending pause, whose end notifies once.
    Form form;
    auto* edit = form.add<TCustomComplexEdit>();
    edit->SetModifyTimeout(100);
    ModifyLog log(edit);
    form.show();
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("12"));
    EXPECT_EQ(log.changes, 2);
    EXPECT_TRUE(log.reasons.isEmpty());
    ASSERT_NE(TModifyTimer::pending(), nullptr);
    EXPECT_EQ(TModifyTimer::pending()->Edit, edit);

    // Waits up to five seconds for a pause of 100 ms, so a slow machine does not fail the test; it
    // returns as soon as a reason arrives.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !log.reasons.isEmpty(); }, 5000));
    EXPECT_EQ(log.reasons, QList<TModifyReason> {mrTimeout});
    // Longer than the pause, so a second timeout would have shown up. Leaving the edit afterwards
    // adds nothing, because this value has already been notified.
    QTest::qWait(150);
    form.other->setFocus();
    EXPECT_EQ(log.reasons, QList<TModifyReason> {mrTimeout});
}

// Leaving takes over the pending pause: the exit notification is sent at once and the timer must
// not deliver the same value again.
TEST(CustomComplexEdit, LeavingBeforeThePauseNotifiesExitOnly)
{
    Form form;
    auto* edit = form.add<TCustomComplexEdit>();
    edit->SetModifyTimeout(100);
    ModifyLog log(edit);
    form.show();
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("7"));
    form.other->setFocus();
    EXPECT_EQ(log.reasons, QList<TModifyReason> {mrExit});
    // Two and a half times the pause, enough for a timer left running to be noticed.
    QTest::qWait(250);
    EXPECT_EQ(log.reasons, QList<TModifyReason> {mrExit});
}

// One pause is pending at a time for the whole set of edits, so a change in the second edit has to
// deliver the first one's pause before starting its own.
TEST(CustomComplexEdit, ChangeInAnotherEditDeliversThePendingPause)
{
    Form form;
    auto* a = form.add<TCustomComplexEdit>();
    auto* b = form.add<TCustomComplexEdit>();
    // Ten seconds will not run out during the test, so an mrTimeout seen here was delivered early
    // and not by the clock.
    a->SetModifyTimeout(10000);
    b->SetModifyTimeout(10000);
    ModifyLog logA(a);
    ModifyLog logB(b);
    form.show();
    a->setFocus();
    QTest::keyClicks(a, QStringLiteral("1"));
    ASSERT_EQ(TModifyTimer::pending()->Edit, a);

    // Keys reach B while A keeps the focus (a change of B by code does the same).
    QTest::keyClicks(b, QStringLiteral("2"));
    EXPECT_TRUE(a->hasFocus());
    EXPECT_EQ(logA.reasons, QList<TModifyReason> {mrTimeout});
    EXPECT_TRUE(logB.reasons.isEmpty());
    ASSERT_NE(TModifyTimer::pending(), nullptr);
    EXPECT_EQ(TModifyTimer::pending()->Edit, b);

    // A second change of B restarts its own pause and delivers nothing.
    QTest::keyClicks(b, QStringLiteral("3"));
    EXPECT_EQ(logA.reasons, QList<TModifyReason> {mrTimeout});
    EXPECT_TRUE(logB.reasons.isEmpty());
    EXPECT_EQ(TModifyTimer::pending()->Edit, b);

    // Once delivered, leaving A reports nothing more.
    form.other->setFocus();
    EXPECT_EQ(logA.reasons, QList<TModifyReason> {mrTimeout});
}

TEST(CustomComplexEdit, DestroyingAnEditDeliversItsPendingPause)
{
    QList<TModifyReason> reasons;
    auto* edit = new TCustomComplexEdit;
    // Connected without a receiver object, so the connection lasts as long as the edit and is
    // still there while the edit is being destroyed. The list is declared before the edit is
    // created and outlives it.
    QObject::connect(edit, &TCustomComplexEdit::modify, [&](TModifyReason r) { reasons << r; });
    edit->SetModifyTimeout(10000);
    // Inserting counts as an edit by the user, unlike SetText, and so starts the pause even though
    // the edit is not shown.
    edit->insert(QStringLiteral("x"));
    ASSERT_EQ(TModifyTimer::pending()->Edit, edit);
    delete edit;
    EXPECT_EQ(reasons, QList<TModifyReason> {mrTimeout});
    // The shared pending pointer must be cleared too, or it would point at a deleted edit.
    EXPECT_EQ(TModifyTimer::pending(), nullptr);
}

// The range is 0 to 1000000, and values outside go to the nearer end: -5 becomes 0 and 2000000
// becomes 1000000. The property read shows the stored value, not the requested one.
TEST(CustomComplexEdit, ModifyTimeoutIsClamped)
{
    TCustomComplexEdit edit;
    edit.SetModifyTimeout(-5);
    EXPECT_EQ(edit.ModifyTimeout(), 0);
    edit.SetModifyTimeout(2000000);
    EXPECT_EQ(edit.ModifyTimeout(), 1000000);
    EXPECT_EQ(edit.property("ModifyTimeout").toInt(), 1000000);
}

// The edit compares its text with the one last notified. The untouched empty text gives nothing,
// "a" gives one notification, and the repeated call finds no difference.
TEST(CustomComplexEdit, NotifiesOnlyWhenTheValueTextChanged)
{
    TCustomComplexEdit edit;
    ModifyLog log(&edit);
    edit.NotifyModify(mrManual);
    EXPECT_TRUE(log.reasons.isEmpty());
    edit.SetText(QStringLiteral("a"));
    edit.NotifyModify(mrManual);
    edit.NotifyModify(mrManual);
    EXPECT_EQ(log.reasons, QList<TModifyReason> {mrManual});
}

// Between beginLoading and Loaded neither signal is sent, even for an insertion. Loaded then takes
// "loaded!" as the notified text, so the last NotifyModify finds nothing new.
TEST(CustomComplexEdit, LoadingSuppressesNotificationsAndTakesTheLoadedText)
{
    TCustomComplexEdit edit;
    ModifyLog log(&edit);
    edit.beginLoading();
    edit.SetText(QStringLiteral("loaded"));
    edit.insert(QStringLiteral("!"));
    edit.NotifyModify(mrManual);
    edit.Loaded();
    EXPECT_EQ(log.changes, 0);
    edit.NotifyModify(mrManual);
    EXPECT_TRUE(log.reasons.isEmpty());
}

// ---------------------------------------------------------------------------
// Published properties

namespace {

using Defaults = std::initializer_list<std::pair<const char*, QVariant>>;

// Each property is read through the meta-object, as form storage reads it, and
// compared with its default.
void expectDefaults(const QObject& object, Defaults defaults)
{
    // An unknown property yields an invalid variant and stops at that name; a wrong value is
    // recorded and the rest are still compared. The type of the expected value picks the
    // comparison, so enumerations are listed as int and compared as numbers, and whatever is not a
    // bool, int or double is compared as a string.
    const char* className = object.metaObject()->className();
    for (const auto& [name, expected] : defaults) {
        const QVariant actual = object.property(name);
        ASSERT_TRUE(actual.isValid()) << className << "::" << name << " is not published";
        switch (expected.typeId()) {
        case QMetaType::Bool:
            EXPECT_EQ(actual.toBool(), expected.toBool()) << className << "::" << name;
            break;
        case QMetaType::Int:
            EXPECT_EQ(actual.toInt(), expected.toInt()) << className << "::" << name;
            break;
        case QMetaType::Double:
            EXPECT_DOUBLE_EQ(actual.toDouble(), expected.toDouble()) << className << "::" << name;
            break;
        default:
            EXPECT_EQ(actual.toString(), expected.toString()) << className << "::" << name;
            break;
        }
    }
}

} // namespace

TEST(PublishedProperties, EveryEditStartsWithItsDefaults)
{
    // Declared before the edits so that it outlives them; the expected station text 0+00.00 is
    // written with a point.
    DecimalSeparatorScope separator(u'.');
    // Holds the defaults the classes agree on. ButtonShow, ButtonWidth and ArrowsShow differ
    // between classes and are therefore listed per class below. The list keeps its elements alive
    // as long as this variable exists, so it can be passed repeatedly.
    const Defaults common = {{"Enabled", true}, {"ReadOnly", false}, {"EditorEnabled", true}, {"ArrowsWidth", 16},
        {"Alignment", int(taLeftJustify)}, {"Multiline", false}, {"ScrollBars", int(ssNone)}, {"WordWrap", false},
        {"AllowNone", false}, {"None", false}, {"ModifyByReturn", int(mbrNone)}, {"ModifyTimeout", 0},
        {"ModifyByUpDown", false}, {"MaxLength", 0}, {"AutoSelect", true}, {"AutoSize", true},
        {"BorderStyle", int(bsSingle)}, {"CharCase", int(ecNormal)}, {"HideSelection", true}, {"ComboMode", false},
        {"ComboDropDownCount", 0}, {"ComboItemHeight", 0}, {"ComboDropDownWidth", 0}};

    TTextEdit text;
    expectDefaults(text, common);
    expectDefaults(text,
        {{"ButtonShow", false}, {"ButtonWidth", 16}, {"ArrowsShow", false}, {"NoneText", QStringLiteral("(нет)")},
            {"Text", QString()}, {"EditMask", QString()}});
    // Checked outside the table because the table would compare a key sequence through its string
    // form.
    EXPECT_EQ(text.property("ButtonKey").value<QKeySequence>(), QKeySequence(Qt::ALT | Qt::Key_Down));

    TComplexEdit general;
    expectDefaults(general, common);
    expectDefaults(general, {{"ButtonShow", true}, {"ButtonWidth", 16}, {"ArrowsShow", true}});
    EXPECT_EQ(general.property("PopupControl").value<QWidget*>(), nullptr);

    TIntegerEdit integer;
    expectDefaults(integer, common);
    // With a step of 1 the large step is 10, but the small step is also 1, as an integer edit
    // cannot step by a tenth; the float edit below has 0.1.
    expectDefaults(integer,
        {{"Text", QStringLiteral("0")}, {"Value", 0}, {"MinValue", 0}, {"MaxValue", 100}, {"Step", 1},
            {"LargeStep", 10}, {"SmallStep", 1}, {"Precision", 0}, {"LeadingDigits", 0}, {"StepStyle", int(ssByValue)},
            {"RoundUpDown", true}, {"RangeCheck", true}, {"ButtonShow", false}, {"ButtonWidth", 16},
            {"ArrowsShow", true}, {"ButtonHint", QStringLiteral("Калькулятор")}});

    TFloatEdit number;
    expectDefaults(number, common);
    expectDefaults(number,
        {{"Text", QStringLiteral("0")}, {"Value", 0.0}, {"MinValue", 0.0}, {"MaxValue", 100.0}, {"Step", 1.0},
            {"LargeStep", 10.0}, {"SmallStep", 0.1}, {"MaxSigns", 10}, {"Currency", false}, {"Precision", 0.0},
            {"Digits", -1}, {"AllowMinus", true}, {"LeadingDigits", 0}, {"StepStyle", int(ssByValue)},
            {"RoundUpDown", true}, {"RangeCheck", true}, {"ButtonShow", false}, {"ArrowsShow", true},
            {"ButtonHint", QStringLiteral("Калькулятор")}});

    TPicketEdit station;
    expectDefaults(station, common);
    // The range is symmetric here, unlike the 0 to 100 of the integer and float edits, so stations
    // may be negative, and the large step is 100 instead of 10.
    expectDefaults(station,
        {{"Text", QStringLiteral("0+00.00")}, {"Decimal", 2}, {"PlusDigits", 2}, {"MinValue", -1000000.0},
            {"MaxValue", 1000000.0}, {"Step", 1.0}, {"LargeStep", 100.0}, {"MaxSigns", 10}, {"Precision", 0.0},
            {"RoundUpDown", true}, {"ButtonShow", false}});

    TTimeEdit date;
    expectDefaults(date, common);
    expectDefaults(date,
        {{"Text", QStringLiteral("01-01-2000")}, {"Style", int(dtDate)}, {"TimeView", int(dtHourMinSec)},
            {"DateYear", 2000}, {"DateMonth", 1}, {"DateDay", 1}, {"TimeHour", 0}, {"TimeMinute", 0}, {"TimeSecond", 0},
            {"TimeMSecond", 0}, {"ButtonShow", false}, {"ArrowsShow", true}});

    TFolderEdit folder;
    expectDefaults(folder, common);
    expectDefaults(folder,
        {{"Text", QString()}, {"Directory", QString()}, {"Root", QString()}, {"Instruction", QString()},
            {"Options", int(sdNewUI)}, {"AcceptFiles", false}, {"ButtonShow", true}, {"ArrowsShow", false},
            {"ButtonWidth", 18}, {"ButtonHint", QStringLiteral("Выбрать каталог в диалоге")}});
    EXPECT_FALSE(folder.ButtonBitmap().isNull()) << "the folder button shows a folder";
}

// One setting of ModifyByReturn with the effects expected of a single Enter after typing.
struct EnterCase
{
    TModifyByReturn mode;
    // Total presses of the default button, 0 or 1.
    int okClicks;
    // Reasons seen right after Enter, while the edit still has the focus.
    QList<TModifyReason> reasons;
    // after the edit is left: an edit notified by Enter has nothing left to notify
    QList<TModifyReason> reasonsAfterExit;
};

// Holds no state of its own; it exists to name the parameter type of the suite.
class EnterKey : public ::testing::TestWithParam<EnterCase>
{
};

// A letter is typed first so that there is a new value to notify. Enter must leave the focus in
// the edit, otherwise the exit notification would mix with the one from Enter.
TEST_P(EnterKey, PressesTheDefaultButtonOrNotifiesByModifyByReturn)
{
    const EnterCase& c = GetParam();
    Form form;
    auto* edit = form.add<TCustomComplexEdit>();
    edit->SetModifyByReturn(c.mode);
    ModifyLog log(edit);
    form.show();
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("x"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(form.okClicks, c.okClicks);
    EXPECT_EQ(log.reasons, c.reasons);
    EXPECT_TRUE(edit->hasFocus());
    form.other->setFocus();
    EXPECT_EQ(log.reasons, c.reasonsAfterExit);
}

// With mbrNone Enter goes to the dialog and the value waits until the edit is left. The other two
// notify mrEnter at once, so leaving adds nothing; they differ in whether the OK button is also
// pressed.
INSTANTIATE_TEST_SUITE_P(CustomComplexEdit, EnterKey,
    ::testing::Values(EnterCase {mbrNone, 1, {}, {mrExit}}, EnterCase {mbrDisableDialogEnter, 0, {mrEnter}, {mrEnter}},
        EnterCase {mbrEnableDialogEnter, 1, {mrEnter}, {mrEnter}}));

// With no pop-up to close, the edit must let Escape pass on to the dialog, which answers by
// rejecting itself.
TEST(CustomComplexEdit, EscapeWithoutPopupCancelsTheDialog)
{
    Form form;
    auto* edit = form.add<TCustomComplexEdit>();
    bool rejected = false;
    QObject::connect(&form.dialog, &QDialog::rejected, [&] { rejected = true; });
    form.show();
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_TRUE(rejected);
}

// ---------------------------------------------------------------------------
// Steps

TEST(CustomComplexEdit, ArrowStepFiresChangeOnceAndModifyOnlyWithModifyByUpDown)
{
    // Each setting gets a new form, so counters and text start from nothing both times.
    for (bool byUpDown : {false, true}) {
        Form form;
        auto* edit = form.add<SteppingEdit>();
        edit->SetModifyByUpDown(byUpDown);
        ModifyLog log(edit);
        form.show();
        QTest::mouseClick(edit->arrows()->upButton(), Qt::LeftButton);
        EXPECT_EQ(edit->Text(), QStringLiteral("0"));
        EXPECT_EQ(log.changes, 1);
        // Without ModifyByUpDown the step still counts as a change, but the notification is left
        // for later, for example for the moment the edit is left.
        EXPECT_EQ(log.reasons, byUpDown ? QList<TModifyReason> {mrUpDown} : QList<TModifyReason> {});
        EXPECT_TRUE(edit->hasFocus()) << "the arrow gives the edit the focus";
    }
}

// Ctrl selects the large step and Shift the small one. With both held, an arrow click takes the
// large step, whereas the wheel takes the small one.
TEST(CustomComplexEdit, ArrowClicksWithModifiersStepLargeAndSmall)
{
    Form form;
    auto* edit = form.add<SteppingEdit>();
    form.show();
    QTest::mouseClick(edit->arrows()->upButton(), Qt::LeftButton, Qt::ControlModifier);
    QTest::mouseClick(edit->arrows()->upButton(), Qt::LeftButton, Qt::ShiftModifier);
    QTest::mouseClick(edit->arrows()->downButton(), Qt::LeftButton);
    QTest::mouseClick(edit->arrows()->downButton(), Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(edit->steps, (QList<int> {uddLargeUp, uddSmallUp, uddDown, uddLargeDown}));
}

TEST(CustomComplexEdit, StepKeysMapToDirectionsAndSpecialValues)
{
    // A key press with the one effect expected of it: either a step or a special value.
    struct Case
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        // Needs -1 for none, since 0 is the number of the up direction; the special values start
        // at 0 as well.
        int step; // -1 none
        int special; // -1 none
    };
    // Shift makes each key one size smaller: Up becomes a small step and Page Up an ordinary one.
    // Ctrl makes the arrows large, while Ctrl with Page Up, Page Down or Home asks for special
    // values 0, 1 and 2 instead of stepping.
    const Case cases[] = {
        {Qt::Key_Up, Qt::NoModifier, uddUp, -1},
        {Qt::Key_Down, Qt::NoModifier, uddDown, -1},
        {Qt::Key_PageUp, Qt::NoModifier, uddLargeUp, -1},
        {Qt::Key_PageDown, Qt::NoModifier, uddLargeDown, -1},
        {Qt::Key_Up, Qt::ShiftModifier, uddSmallUp, -1},
        {Qt::Key_Down, Qt::ShiftModifier, uddSmallDown, -1},
        {Qt::Key_PageUp, Qt::ShiftModifier, uddUp, -1},
        {Qt::Key_PageDown, Qt::ShiftModifier, uddDown, -1},
        {Qt::Key_Up, Qt::ControlModifier, uddLargeUp, -1},
        {Qt::Key_Down, Qt::ControlModifier, uddLargeDown, -1},
        {Qt::Key_PageUp, Qt::ControlModifier, -1, 0},
        {Qt::Key_PageDown, Qt::ControlModifier, -1, 1},
        {Qt::Key_Home, Qt::ControlModifier, -1, 2},
    };
    Form form;
    auto* edit = form.add<SteppingEdit>();
    form.show();
    edit->setFocus();
    for (const Case& c : cases) {
        // Fresh lists rather than clear(): a cleared list keeps its buffer, and
        // Qt compares it with an empty one by a memcmp that gets a null pointer.
        edit->steps = QList<int>();
        edit->specials = QList<int>();
        QTest::keyClick(edit, c.key, c.modifiers);
        EXPECT_EQ(edit->steps, c.step >= 0 ? QList<int> {c.step} : QList<int> {}) << c.key << " " << c.modifiers;
        EXPECT_EQ(edit->specials, c.special >= 0 ? QList<int> {c.special} : QList<int> {})
            << c.key << " " << c.modifiers;
    }
}

// With Shift and Ctrl together Shift wins, so the third turn is a small step up; Ctrl alone gives
// the large step down.
TEST(CustomComplexEdit, WheelStepsWithShiftBeforeCtrl)
{
    Form form;
    auto* edit = form.add<SteppingEdit>();
    form.show();
    sendWheel(edit, 120);
    sendWheel(edit, -120);
    sendWheel(edit, 120, Qt::ShiftModifier | Qt::ControlModifier);
    sendWheel(edit, -120, Qt::ControlModifier);
    EXPECT_EQ(edit->steps, (QList<int> {uddUp, uddDown, uddSmallUp, uddLargeDown}));
}

// The two settings differ in the button: a disabled editor leaves it usable, a read-only edit
// disables it too. The list of steps is checked once at the end and so covers both halves,
// including the wheel.
TEST(CustomComplexEdit, ReadOnlyOrEditorDisabledEditsDoNotStep)
{
    Form form;
    auto* edit = form.add<SteppingEdit>();
    form.show();
    edit->setFocus();
    edit->SetEditorEnabled(false);
    QTest::keyClick(edit, Qt::Key_Up);
    QTest::keyClicks(edit, QStringLiteral("ab"));
    EXPECT_FALSE(edit->arrows()->isEnabled());
    EXPECT_TRUE(edit->button()->isEnabled()) << "only the button is left";
    // The editor is switched on again first, so that what follows is due to ReadOnly alone.
    edit->SetEditorEnabled(true);
    edit->SetReadOnly(true);
    QTest::keyClick(edit, Qt::Key_Up);
    QTest::keyClicks(edit, QStringLiteral("ab"));
    sendWheel(edit, 120);
    EXPECT_TRUE(edit->steps.isEmpty());
    EXPECT_EQ(edit->Text(), QString());
    EXPECT_FALSE(edit->button()->isEnabled());
    EXPECT_FALSE(edit->arrows()->isEnabled());
}

TEST(CustomComplexEdit, EditorDisabledLeavesOnlyTheButtonAndKeepsTheText)
{
    Form form;
    auto* edit = form.add<SteppingEdit>();
    edit->SetText(QStringLiteral("abc"));
    edit->SetEditorEnabled(false);
    form.show();
    edit->setFocus();
    // The caret stands where each key would have something to delete: after the "c" for Backspace,
    // before the "a" for Delete.
    edit->setCursorPosition(3);
    QTest::keyClick(edit, Qt::Key_Backspace);
    edit->setCursorPosition(0);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, QStringLiteral("x"));
    EXPECT_EQ(edit->Text(), QStringLiteral("abc"));
    edit->buttonSetsText = true;
    // F4 performs the button action, which appends "b" through SetText and is not stopped by the
    // disabled editor.
    QTest::keyClick(edit, Qt::Key_F4);
    EXPECT_EQ(edit->Text(), QStringLiteral("abcb")) << "the button still acts";
}

// Pasted text goes through the same case conversion as typed text.
TEST(CustomComplexEdit, PasteFollowsCharCaseAndNeedsEditing)
{
    Form form;
    auto* edit = form.add<TTextEdit>();
    edit->SetCharCase(ecUpperCase);
    form.show();
    edit->setFocus();
    QGuiApplication::clipboard()->setText(QStringLiteral("dn150"));
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit->Text(), QStringLiteral("DN150"));

    edit->SetReadOnly(true);
    edit->selectAll();
    // Cutting from a read-only edit must neither remove nor copy. A copy would be visible: the
    // clipboard would then hold "DN150" instead of the "dn150" put there before.
    QTest::keyClick(edit, Qt::Key_X, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit->Text(), QStringLiteral("DN150"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("dn150"));
}

// The button reports its new text like a step: one change, and mrUpDown because ModifyByUpDown is
// on.
TEST(CustomComplexEdit, ButtonActionReportsAChangedText)
{
    Form form;
    auto* edit = form.add<SteppingEdit>();
    edit->buttonSetsText = true;
    edit->SetModifyByUpDown(true);
    ModifyLog log(edit);
    form.show();
    QTest::mouseClick(edit->button(), Qt::LeftButton);
    EXPECT_EQ(edit->Text(), QStringLiteral("b"));
    EXPECT_EQ(log.changes, 1);
    EXPECT_EQ(log.reasons, QList<TModifyReason> {mrUpDown});
    EXPECT_TRUE(edit->hasFocus());

    // F4 and Alt+Down are two key routes to the same action, so each adds one letter to the "b"
    // from the click, giving "bbb".
    QTest::keyClick(edit, Qt::Key_F4);
    QTest::keyClick(edit, Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(edit->Text(), QStringLiteral("bbb"));
}

// ---------------------------------------------------------------------------
// Enabled, colour, None

TEST(CustomComplexEdit, ColourFollowsEnabledAndIgnoresWrites)
{
    // The colour is derived from the state, so a written value is dropped. The last step uses Qt's
    // own setter to check that Enabled reads the widget's real state and keeps no separate flag.
    TCustomComplexEdit edit;
    const QColor before = edit.Color();
    edit.SetColor(Qt::red);
    EXPECT_EQ(edit.Color(), before);
    edit.SetEnabled(false);
    EXPECT_FALSE(edit.isEnabled());
    EXPECT_FALSE(edit.Enabled());
    edit.setEnabled(true);
    EXPECT_TRUE(edit.Enabled()) << "Qt's own setEnabled counts as Enabled";
}

TEST(CustomComplexEdit, DisabledEditShowsTheParentBackgroundAndGrayText)
{
    QWidget parent;
    parent.setAutoFillBackground(true);
    QPalette palette = parent.palette();
    palette.setColor(QPalette::Window, QColor(200, 220, 240));
    parent.setPalette(palette);
    parent.resize(200, 40);
    auto* edit = new TCustomComplexEdit(&parent);
    // Without button and arrows the right part of the edit holds nothing but background, which is
    // where the first pixel is taken.
    edit->SetButtonShow(false);
    edit->SetArrowsShow(false);
    edit->setGeometry(10, 10, 150, 21);
    // Wide letters with dense strokes give pixels close to the pure text colour in spite of
    // smoothing.
    edit->SetText(QStringLiteral("WWWW"));
    edit->SetEnabled(false);
    const QImage image = parent.grab().toImage();
    // The point is (130, 20) in the parent: inside the edit, which starts at (10, 10) and is 150
    // wide, and to the right of the short text. It must show the parent's window colour.
    EXPECT_EQ(image.pixelColor(10 + 120, 10 + 10), QColor(200, 220, 240));
    const QColor gray = edit->palette().color(QPalette::Disabled, QPalette::WindowText);
    // The rectangle starts four pixels inside the edit and covers the text. A tolerance of 24 is
    // left because smoothed strokes may not reach the exact colour.
    EXPECT_NEAR(darkestLightness(image, QRect(14, 14, 40, 13)), gray.lightness(), 24);
}

// Without AllowNone the request is ignored and the text "5" stays. Once allowed, None empties the
// text silently and also counts as notified, so NotifyModify has nothing to say although "5"
// itself was not reported.
TEST(CustomComplexEdit, NoneEmptiesTheTextWithoutChangeAndNeedsAllowNone)
{
    TCustomComplexEdit edit;
    ModifyLog log(&edit);
    edit.SetText(QStringLiteral("5"));
    edit.SetNone(true);
    EXPECT_FALSE(edit.GetNone());
    EXPECT_EQ(edit.Text(), QStringLiteral("5"));
    edit.SetAllowNone(true);
    edit.SetNone(true);
    EXPECT_TRUE(edit.GetNone());
    EXPECT_EQ(edit.Text(), QString());
    EXPECT_EQ(log.changes, 0);
    edit.NotifyModify(mrManual);
    EXPECT_TRUE(log.reasons.isEmpty()) << "switching None on is no modification";
}

// Arrows and button of 16 pixels each reserve 32. The button alone reserves 17, one more than its
// width; a postfix of 20 makes that 37, and without the button the 20 of the postfix remain.
TEST(CustomComplexEdit, LayoutReservesTheButtonsAndThePostfix)
{
    TCustomComplexEdit edit;
    edit.resize(150, 21);
    EXPECT_EQ(edit.textMargins().right(), 32);
    edit.SetArrowsShow(false);
    EXPECT_EQ(edit.textMargins().right(), 17);
    edit.setPostfixWidth(20);
    EXPECT_EQ(edit.textMargins().right(), 37);
    ASSERT_NE(edit.postfix(), nullptr);
    // QRect::right() is the last column inside the rectangle, so one is added to get the column
    // where the button has to begin.
    EXPECT_EQ(edit.postfix()->geometry().right() + 1, edit.button()->geometry().left());
    edit.SetButtonShow(false);
    EXPECT_EQ(edit.textMargins().right(), 20);
    EXPECT_FALSE(edit.button()->isVisibleTo(&edit));
}

// ---------------------------------------------------------------------------
// Pop-up window

TEST(PopupWindow, PlacementBelowAboveOrPinned)
{
    const QRect screen(0, 0, 800, 600);
    const QSize size(100, 150);
    // The edit's rectangle on the screen with the corner and the side expected for the pop-up.
    struct Case
    {
        QRect edit;
        QPoint at;
        bool above;
    };
    // With a pop-up 150 high, an edit at 100 with height 21 puts it at 121. An edit at 500 would
    // need rows up to 671, so it goes to 500 - 150 = 350. An edit from 30 to 480 has 30 above and
    // 120 below, neither enough, so the pop-up is pinned at 600 - 150 = 450. Sideways, 750 + 100
    // passes the edge at 800 and moves to 700.
    const Case cases[] = {
        {QRect(10, 100, 120, 21), QPoint(10, 121), false}, // fits below
        {QRect(10, 500, 120, 21), QPoint(10, 350), true}, // opens above
        // fits neither way: pinned on the side with more room
        {QRect(10, 100, 120, 450), QPoint(10, 0), true},
        {QRect(10, 30, 120, 450), QPoint(10, 450), false},
        {QRect(10, 120, 120, 420), QPoint(10, 0), true},
        // moved sideways onto the screen
        {QRect(750, 100, 40, 21), QPoint(700, 121), false},
        {QRect(-30, 100, 40, 21), QPoint(0, 121), false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer, so the check fails if placement leaves
        // the flag unwritten.
        bool above = !c.above;
        EXPECT_EQ(TPopupWindow::placement(c.edit, size, screen, &above), c.at) << c.edit.y() << " " << c.edit.x();
        EXPECT_EQ(above, c.above) << c.edit.y();
    }
}

TEST(PopupWindow, OpensBelowTheEditOrAboveWhenThereIsNoRoom)
{
    Form form;
    auto* edit = form.add<PopupEdit>();
    form.show();
    edit->setFocus();
    const QRect screen = edit->screen()->geometry();

    // Near the top of the screen there is room below the edit. Pending events are processed so
    // that the move has taken effect before positions are read.
    form.dialog.move(screen.left() + 20, screen.top() + 20);
    QApplication::processEvents();
    edit->DropDown();
    ASSERT_TRUE(edit->isPopupVisible());
    const QPoint editTop = edit->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(edit->popupWindow()->geometry(), QRect(editTop + QPoint(0, edit->height()), QSize(120, 90)));
    EXPECT_TRUE(edit->hasFocus()) << "the pop-up never takes the focus";
    edit->CloseUp(false);

    // Lets the dialog's lower end hang about 40 pixels below the screen, which leaves too little
    // room under the edit.
    form.dialog.move(screen.left() + 20, screen.bottom() - form.dialog.height() + 40);
    QApplication::processEvents();
    edit->DropDown();
    ASSERT_TRUE(edit->isPopupVisible());
    const QPoint lowTop = edit->mapToGlobal(QPoint(0, 0));
    // Confirms the situation before the geometry is judged: a height of 90 below the edit must
    // pass the first row outside the screen, which is bottom() + 1.
    ASSERT_GT(lowTop.y() + edit->height() + 90, screen.bottom() + 1);
    EXPECT_EQ(edit->popupWindow()->geometry(), QRect(lowTop - QPoint(0, 90), QSize(120, 90)));
}

// The second click must close the pop-up and not reopen it, and closeUp reports false because
// nothing was chosen.
TEST(PopupWindow, ButtonTogglesThePopupAndCloseUpReportsNoChoice)
{
    Form form;
    auto* edit = form.add<PopupEdit>();
    QList<bool> closed;
    QObject::connect(edit, &TCustomComplexEdit::closeUp, [&](bool selected) { closed << selected; });
    form.show();
    QTest::mouseClick(edit->button(), Qt::LeftButton);
    EXPECT_TRUE(edit->isPopupVisible());
    EXPECT_TRUE(edit->control->isVisible());
    QTest::mouseClick(edit->button(), Qt::LeftButton);
    EXPECT_FALSE(edit->isPopupVisible());
    EXPECT_EQ(closed, QList<bool> {false});
    EXPECT_EQ(edit->control->parentWidget(), &form.dialog) << "the application's control goes back";
    EXPECT_FALSE(edit->control->isVisible());
    // The control has returned hidden to its former parent, yet the edit still remembers it for
    // the next opening.
    EXPECT_EQ(edit->PopupControl(), edit->control);
}

TEST(PopupWindow, DropDownHandlerCanKeepThePopupClosed)
{
    Form form;
    auto* edit = form.add<PopupEdit>();
    // The handler answers through the reference; setting it to true tells the edit that opening
    // has been dealt with.
    QObject::connect(edit, &TCustomComplexEdit::dropDown, [](bool& handled) { handled = true; });
    form.show();
    edit->DropDown();
    EXPECT_FALSE(edit->isPopupVisible());
}

// ReadOnly is taken back before Enabled is switched off, so each setting is shown to block the
// opening by itself.
TEST(PopupWindow, DisabledOrReadOnlyEditDoesNotOpen)
{
    Form form;
    auto* edit = form.add<PopupEdit>();
    form.show();
    edit->SetReadOnly(true);
    edit->DropDown();
    EXPECT_FALSE(edit->isPopupVisible());
    edit->SetReadOnly(false);
    edit->SetEnabled(false);
    edit->DropDown();
    EXPECT_FALSE(edit->isPopupVisible());
}

TEST(PopupWindow, FocusInThePopupControlKeepsItOpenFocusElsewhereClosesIt)
{
    Form form;
    auto* edit = form.add<PopupEdit>();
    QList<bool> closed;
    QObject::connect(edit, &TCustomComplexEdit::closeUp, [&](bool selected) { closed << selected; });
    form.show();
    edit->setFocus();
    edit->DropDown();
    ASSERT_TRUE(edit->isPopupVisible());
    // The focus moves from the edit into its own pop-up, which must not count as leaving the edit.
    edit->control->setFocus();
    EXPECT_TRUE(edit->isPopupVisible());
    // The focus returns to the edit first, so the closing below is caused by leaving the edit for
    // another field. One single false in the list shows that the two moves before it closed
    // nothing.
    edit->setFocus();
    form.other->setFocus();
    EXPECT_FALSE(edit->isPopupVisible());
    EXPECT_EQ(closed, QList<bool> {false});
}

// Three ways of closing, each from a freshly opened pop-up, and one click that must not close it.
TEST(PopupWindow, ClosesOnAPostedMessageOnAClickElsewhereAndOnEscape)
{
    Form form;
    auto* edit = form.add<PopupEdit>();
    auto* label = new QLabel(QStringLiteral("label"), &form.dialog);
    form.layout->addWidget(label);
    bool rejected = false;
    QObject::connect(&form.dialog, &QDialog::rejected, [&] { rejected = true; });
    form.show();
    edit->setFocus();

    edit->DropDown();
    // A posted event belongs to Qt's queue, which deletes it after delivery, so it has to be
    // created with new; processing the events delivers it.
    QCoreApplication::postEvent(edit, new QEvent(CloseUpEvent));
    QApplication::processEvents();
    EXPECT_FALSE(edit->isPopupVisible());

    edit->DropDown();
    // A label takes no focus when clicked, so the pop-up has to notice the mouse press itself and
    // cannot rely on the edit losing the focus.
    QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_FALSE(edit->isPopupVisible());

    edit->DropDown();
    QTest::mouseClick(edit->control, Qt::LeftButton);
    EXPECT_TRUE(edit->isPopupVisible()) << "a click into the pop-up keeps it";
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_FALSE(edit->isPopupVisible());
    EXPECT_FALSE(rejected) << "Escape closed the pop-up, not the dialog";
}

// The pop-up uses up Enter, even with nothing to choose in it, so the dialog does not act on it.
TEST(PopupWindow, EnterInAnOpenPopupDoesNotPressTheDefaultButton)
{
    Form form;
    auto* edit = form.add<PopupEdit>();
    form.show();
    edit->setFocus();
    edit->DropDown();
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(form.okClicks, 0);
}

// ---------------------------------------------------------------------------
// Pop-up list

namespace {

// A shown form with one edit in list mode, focused and ready for keys.
struct ComboForm : Form
{
    TCustomComplexEdit* edit;

    // The items are named "item 0", "item 1" and so on, so a row number can be read from the
    // chosen text. The list is set before the form is shown and the edit focused last.
    explicit ComboForm(int items)
    {
        edit = add<TCustomComplexEdit>();
        edit->SetComboMode(true);
        QStringList list;
        for (int i = 0; i < items; ++i) {
            list << QStringLiteral("item %1").arg(i);
        }
        edit->SetComboItems(list);
        show();
        edit->setFocus();
    }

    // Opens through the key and so through the button action, not by calling DropDown. The result
    // can be null if nothing opened, which is why callers check it before use.
    TPopupListBox* open()
    {
        QTest::keyClick(edit, Qt::Key_F4);
        return edit->comboList();
    }
};

} // namespace

// The list opens without a highlight when no item matches the empty text. Hovering moves the
// highlight but leaves the focus in the edit, so that keys keep going there.
TEST(PopupListBox, HighlightFollowsTheMouseAndClearsBelowTheItems)
{
    ComboForm form(3);
    TPopupListBox* list = form.open();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->currentRow(), -1);
    const QRect second = list->visualItemRect(list->item(1));
    moveMouse(list->viewport(), second.center());
    EXPECT_EQ(list->currentRow(), 1);
    // Four pixels under the viewport's height lies below the last item, a place that must clear
    // the highlight instead of keeping the last row.
    moveMouse(list->viewport(), QPoint(5, list->viewport()->height() + 4));
    EXPECT_EQ(list->currentRow(), -1);
    EXPECT_TRUE(list->selectedItems().isEmpty());
    EXPECT_FALSE(list->hasFocus());
    EXPECT_TRUE(form.edit->hasFocus());
}

// The choice falls on the release of the button, and the whole gesture gives one closeUp with true
// and one mrEnter. Rows count from 0, so the third row carries "item 2".
TEST(PopupListBox, ReleasingTheLeftButtonChoosesTheItemAndNotifiesEnterOnce)
{
    ComboForm form(3);
    ModifyLog log(form.edit);
    QList<bool> closed;
    QObject::connect(form.edit, &TCustomComplexEdit::closeUp, [&](bool selected) { closed << selected; });
    TPopupListBox* list = form.open();
    ASSERT_NE(list, nullptr);
    const QPoint at = list->visualItemRect(list->item(2)).center();
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(form.edit->Text(), QStringLiteral("item 2"));
    EXPECT_FALSE(form.edit->isPopupVisible());
    EXPECT_EQ(closed, QList<bool> {true});
    EXPECT_EQ(log.reasons, QList<TModifyReason> {mrEnter});
}

// Neither a choice nor a highlight may result: the text stays empty, the row stays at -1 and the
// list stays open.
TEST(PopupListBox, RightClicksAndDoubleClicksChangeNothing)
{
    ComboForm form(3);
    TPopupListBox* list = form.open();
    ASSERT_NE(list, nullptr);
    const QPoint at = list->visualItemRect(list->item(1)).center();
    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::MiddleButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::RightButton, {}, at);
    EXPECT_TRUE(form.edit->isPopupVisible());
    EXPECT_EQ(form.edit->Text(), QString());
    EXPECT_EQ(list->currentRow(), -1);
}

// While the list is open, keys and wheel turns sent to the edit move the highlight. It starts on
// row 1, two presses of Down give 3, one wheel notch up gives 2, and Enter takes "item 2" without
// pressing the OK button.
TEST(PopupListBox, KeysAndEnterInTheEditChooseFromTheList)
{
    ComboForm form(5);
    form.edit->SetText(QStringLiteral("ITEM 1"));
    QList<bool> closed;
    QObject::connect(form.edit, &TCustomComplexEdit::closeUp, [&](bool selected) { closed << selected; });
    TPopupListBox* list = form.open();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->currentRow(), 1) << "the edit's text is found without regard to case";
    QTest::keyClick(form.edit, Qt::Key_Down);
    QTest::keyClick(form.edit, Qt::Key_Down);
    EXPECT_EQ(list->currentRow(), 3);
    sendWheel(form.edit, 120);
    EXPECT_EQ(list->currentRow(), 2);
    QTest::keyClick(form.edit, Qt::Key_Return);
    EXPECT_EQ(form.edit->Text(), QStringLiteral("item 2"));
    EXPECT_EQ(closed, QList<bool> {true});
    EXPECT_EQ(form.okClicks, 0);
}

// Twelve items are shown in eight rows. The height adds 2 to the rows, and the width loses the
// same 2 and the scroll bar, so that items end where the bar begins.
TEST(PopupListBox, LongListShowsAScrollBarAndNarrowsItsItems)
{
    ComboForm form(12);
    TPopupListBox* list = form.open();
    ASSERT_NE(list, nullptr);
    const int rowHeight = list->rowHeight();
    EXPECT_EQ(list->height(), 8 * rowHeight + 2);
    // Rendering the list brings its layout up to date before the scroll bar and the item widths
    // are measured.
    list->grab();
    EXPECT_TRUE(list->verticalScrollBar()->isVisible());
    EXPECT_EQ(list->viewport()->width(), list->width() - 2 - list->verticalScrollBar()->width());
    EXPECT_EQ(list->visualItemRect(list->item(0)).width(), list->viewport()->width());
}

// ---------------------------------------------------------------------------
// Text edits

TEST(TextEdit, NoneShowsNoneTextInGrayUntilSomethingIsTyped)
{
    // This class accepts None without AllowNone and shows a replacement text for it. That text is
    // for display: Text() stays empty and no change is counted.
    Form form;
    auto* edit = form.add<TTextEdit>();
    ModifyLog log(edit);
    edit->SetText(QStringLiteral("old"));
    edit->SetNone(true);
    EXPECT_TRUE(edit->GetNone());
    EXPECT_EQ(edit->Text(), QString());
    EXPECT_EQ(edit->GetDisplayText(), QStringLiteral("(нет)"));
    EXPECT_EQ(edit->property("None").toBool(), true);
    EXPECT_EQ(log.changes, 0) << "None empties the text without a change";
    form.show();
    edit->setFocus();

    const QColor gray = edit->palette().color(QPalette::Disabled, QPalette::WindowText);
    // The rectangle covers the beginning of the text, four pixels inside the edit.
    const int darkest = darkestLightness(edit->grab().toImage(), QRect(4, 4, 40, 13));
    EXPECT_NEAR(darkest, gray.lightness(), 24) << "the None text is drawn in gray also while the edit has the focus";

    // The first typed character ends None, and the replacement text must not become part of the
    // value.
    QTest::keyClicks(edit, QStringLiteral("a"));
    EXPECT_FALSE(edit->GetNone());
    EXPECT_EQ(edit->Text(), QStringLiteral("a"));
    EXPECT_EQ(edit->GetDisplayText(), QStringLiteral("a"));
}

// AllowNone is off from the start, yet None takes effect and shows the text set for it. Switching
// None off leaves an empty edit, not the replacement text.
TEST(TextEdit, DefaultsAndNoneTextIndependentOfAllowNone)
{
    TTextEdit edit;
    EXPECT_FALSE(edit.ArrowsShow());
    EXPECT_FALSE(edit.ButtonShow());
    EXPECT_FALSE(edit.AllowNone());
    EXPECT_EQ(edit.NoneText(), QStringLiteral("(нет)"));
    edit.SetNoneText(QStringLiteral("—"));
    edit.SetNone(true);
    EXPECT_TRUE(edit.GetNone());
    EXPECT_EQ(edit.GetDisplayText(), QStringLiteral("—"));
    edit.SetNone(false);
    EXPECT_EQ(edit.GetDisplayText(), QString());
}

TEST(TextEdit, CharValidateRefusesTypedCharacters)
{
    Form form;
    auto* edit = form.add<TTextEdit>();
    // The handler decides by writing to the reference; refusing digits turns the typed "a1b2" into
    // "ab".
    QObject::connect(edit, &TCustomTextEdit::charValidate, [](QChar key, bool& valid) { valid = !key.isDigit(); });
    form.show();
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("a1b2"));
    EXPECT_EQ(edit->Text(), QStringLiteral("ab"));
}

TEST(TextEdit, CharCaseAndMaskApplyToTypedText)
{
    Form form;
    auto* edit = form.add<TTextEdit>();
    edit->SetCharCase(ecUpperCase);
    form.show();
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("abc"));
    EXPECT_EQ(edit->Text(), QStringLiteral("ABC"));

    auto* masked = form.add<TTextEdit>();
    masked->SetEditMask(QStringLiteral("00\\-00;1;_"));
    masked->setFocus();
    masked->setCursorPosition(0);
    // The "x" does not fit a digit position and is dropped, while the hyphen is supplied by the
    // mask, so five keys give "12-34".
    QTest::keyClicks(masked, QStringLiteral("12x34"));
    EXPECT_EQ(masked->Text(), QStringLiteral("12-34"));
}

TEST(TextEdit, CheckValueRunsOnExitAndButtonClickReplacesTheDropDown)
{
    Form form;
    auto* edit = form.add<TTextEdit>();
    edit->SetButtonShow(true);
    edit->SetComboMode(true);
    edit->SetComboItems({QStringLiteral("a")});
    int checks = 0;
    int clicks = 0;
    QObject::connect(edit, &TCustomTextEdit::checkValue, [&] { ++checks; });
    form.show();
    edit->setFocus();
    form.other->setFocus();
    // The number of checks on leaving is left open; at least one has to happen.
    EXPECT_GE(checks, 1);

    QTest::mouseClick(edit->button(), Qt::LeftButton);
    EXPECT_TRUE(edit->isPopupVisible()) << "without a handler the button drops the list down";
    edit->CloseUp(false);
    // Connecting a handler changes what the button does: from now on a click emits the signal and
    // the list stays closed.
    QObject::connect(edit, &TCustomTextEdit::buttonClick, [&] { ++clicks; });
    QTest::mouseClick(edit->button(), Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(edit->isPopupVisible());
}

namespace {

// A list length and a row setting, with the number of rows that must be visible and whether a
// scroll bar is needed.
struct ComboRowsCase
{
    int items;
    // 0 leaves the choice to the edit; a positive number asks for that many rows.
    int dropDownCount;
    int rows;
    bool scrollBar;
};

class ComboRows : public ::testing::TestWithParam<ComboRowsCase>
{
};

} // namespace

// The rows are read from the height of the list, again with 2 pixels beyond the rows, and the list
// may not be narrower than its edit.
TEST_P(ComboRows, ShowTheRowsTheDropDownCountAllows)
{
    const ComboRowsCase& c = GetParam();
    Form form;
    auto* edit = form.add<TTextEdit>();
    QStringList items;
    for (int i = 0; i < c.items; ++i) {
        items << QStringLiteral("value %1").arg(i);
    }
    edit->SetComboMode(true);
    edit->SetComboItems(items);
    edit->SetComboDropDownCount(c.dropDownCount);
    form.show();
    edit->setFocus();
    edit->DropDown();
    TPopupListBox* list = edit->comboList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->height(), c.rows * list->rowHeight() + 2);
    list->grab();
    EXPECT_EQ(list->verticalScrollBar()->isVisible(), c.scrollBar);
    EXPECT_GE(list->width(), edit->width());
}

// Left to itself the edit shows 10 items in full but cuts 12 down to 8 rows with a scroll bar. An
// explicit count of 12 shows 12, and a count of 3 shows 3 of 5 with a bar.
INSTANTIATE_TEST_SUITE_P(TextEdit, ComboRows,
    ::testing::Values(ComboRowsCase {12, 0, 8, true}, ComboRowsCase {10, 0, 10, false},
        ComboRowsCase {12, 12, 12, false}, ComboRowsCase {5, 3, 3, true}));

TEST(TextEdit, ChoosingAnItemDropsCharactersOfCodeOneAndEmptyItems)
{
    Form form;
    auto* edit = form.add<TTextEdit>();
    ModifyLog log(edit);
    edit->SetComboMode(true);
    // The literal is split after the escape because a hexadecimal escape would otherwise take in
    // the following "b" as another digit.
    edit->SetComboItems({QString(),
        QStringLiteral("a\x01"
                       "b"),
        QStringLiteral("c")});
    form.show();
    edit->setFocus();
    edit->DropDown();
    TPopupListBox* list = edit->comboList();
    ASSERT_NE(list, nullptr);
    // The empty item gets no row, so three items give two rows and the first press of Down lands
    // on the one with the control character.
    ASSERT_EQ(list->count(), 2);
    QTest::keyClick(edit, Qt::Key_Down);
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(edit->Text(), QStringLiteral("ab"));
    EXPECT_EQ(log.changes, 1) << "a chosen item is a normal change";
}

// Negative sizes become 0, which is also what a new edit starts with.
TEST(TextEdit, ComboSizesAreNotNegative)
{
    TTextEdit edit;
    edit.SetComboDropDownWidth(-3);
    edit.SetComboDropDownCount(-1);
    edit.SetComboItemHeight(-7);
    EXPECT_EQ(edit.ComboDropDownWidth(), 0);
    EXPECT_EQ(edit.ComboDropDownCount(), 0);
    EXPECT_EQ(edit.ComboItemHeight(), 0);
}

// Items are taken as they are here, so the empty one keeps its row and the indexes passed to the
// handlers match the given list.
TEST(TextEdit, OwnerDrawnComboAndItsHandlers)
{
    Form form;
    auto* edit = form.add<TTextEdit>();
    edit->SetComboMode(true);
    edit->SetComboItems({QStringLiteral("x"), QString(), QStringLiteral("z")});
    edit->SetComboItemHeight(30);
    edit->SetComboDropDownWidth(400);
    QList<int> drawn;
    // The height is checked during painting, which the call of grab() below brings about. Painting
    // may draw a row more than once, so the test asks for the presence of rows and not for an
    // exact list.
    QObject::connect(edit, &TCustomComplexEdit::comboDraw, [&](QPainter*, int index, const QRect& rect, QStyle::State) {
        drawn << index;
        EXPECT_EQ(rect.height(), 30);
    });
    // The handler may choose the row highlighted at the opening, and the following Enter confirms
    // exactly that row 2.
    QObject::connect(edit, &TCustomComplexEdit::comboDropDown, [](int& selected) { selected = 2; });
    QList<int> chosen;
    QObject::connect(edit, &TCustomComplexEdit::comboSelected, [&](int index) { chosen << index; });
    form.show();
    edit->setFocus();
    edit->DropDown();
    TPopupListBox* list = edit->comboList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count(), 3) << "an owner-drawn list takes the items unchanged";
    EXPECT_EQ(list->width(), 400);
    // Three rows of 30 and the 2 extra pixels make 92.
    EXPECT_EQ(list->height(), 3 * 30 + 2);
    EXPECT_EQ(list->currentRow(), 2);
    list->grab();
    EXPECT_TRUE(drawn.contains(0) && drawn.contains(2));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(chosen, QList<int> {2});
    EXPECT_EQ(edit->Text(), QString()) << "the handler decides what the choice does";
}

// This class has no value to step, so it passes directions on as a signal, from keys and arrow
// clicks alike.
TEST(ComplexEdit, StepsGoToUpDownAndThePopupControlIsForgottenWhenFreed)
{
    Form form;
    auto* edit = form.add<TComplexEdit>();
    QList<TUpDownDirection> steps;
    QObject::connect(edit, &TComplexEdit::upDown, [&](TUpDownDirection d) { steps << d; });
    form.show();
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Up);
    QTest::mouseClick(edit->arrows()->downButton(), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(steps, (QList<TUpDownDirection> {uddUp, uddSmallDown}));

    auto* control = new QLabel(QStringLiteral("pop"), &form.dialog);
    control->hide();
    edit->SetPopupControl(control);
    EXPECT_EQ(edit->property("PopupControl").value<QWidget*>(), control);
    edit->DropDown();
    EXPECT_TRUE(edit->isPopupVisible());
    edit->CloseUp(false);
    // The application owns the control and may delete it at any time after closing. The edit must
    // then return null, and a further DropDown has nothing to open.
    delete control;
    EXPECT_EQ(edit->PopupControl(), nullptr);
    edit->DropDown();
    EXPECT_FALSE(edit->isPopupVisible());
}

// ---------------------------------------------------------------------------
// Numeric edits

namespace {

// Number texts in these tests are written with a point.
class NumericEdit : public ::testing::Test
{
protected:
    // A fixture member is created before the test body and destroyed after it, so it covers the
    // whole life of the edits made in the body.
    DecimalSeparatorScope separator {u'.'};
};

} // namespace

// The value 150 is cut to 100 in the text as well as in the value; with RangeCheck off both show
// 150.
TEST_F(NumericEdit, IntegerValueIsClampedToTheDefaultRangeUnlessRangeCheckIsOff)
{
    TIntegerEdit edit;
    EXPECT_EQ(edit.Text(), QStringLiteral("0"));
    EXPECT_EQ(edit.MinValue(), 0);
    EXPECT_EQ(edit.MaxValue(), 100);
    edit.SetValue(150);
    EXPECT_EQ(edit.Text(), QStringLiteral("100"));
    EXPECT_EQ(edit.Value(), 100);
    edit.SetRangeCheck(false);
    edit.SetValue(150);
    EXPECT_EQ(edit.Text(), QStringLiteral("150"));
    EXPECT_EQ(edit.Value(), 150);
}

// Typing is not held back by the range: the text reads 150 while Value() already answers 100. The
// text is corrected on leaving, and correction and exit together give one notification.
TEST_F(NumericEdit, IntegerTypedBeyondTheRangeIsClampedOnExitWithOneNotification)
{
    Form form;
    auto* edit = form.add<TIntegerEdit>();
    ModifyLog log(edit);
    form.show();
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("150"));
    EXPECT_EQ(edit->Text(), QStringLiteral("150"));
    EXPECT_EQ(edit->Value(), 100);
    form.other->setFocus();
    EXPECT_EQ(edit->Text(), QStringLiteral("100"));
    EXPECT_EQ(log.reasons, QList<TModifyReason> {mrExit});
}

// MinValue is 0 from the start, so setting MaxValue to 0 makes both bounds zero. That means no
// range at all, and not a range holding just 0.
TEST_F(NumericEdit, TwoZeroBoundsSwitchClampingOff)
{
    TIntegerEdit edit;
    edit.SetMaxValue(0);
    edit.SetValue(-40);
    EXPECT_EQ(edit.Value(), -40);
    TFloatEdit floatEdit;
    floatEdit.SetMaxValue(0);
    floatEdit.SetValue(1234.5);
    EXPECT_EQ(floatEdit.Value(), 1234.5);
}

// Texts that cannot be read give MinValue. It is set to -50 so that such a result differs from the
// genuine 0 of ".5". Unreadable are also a minus inside the text and 99999999999, which does not
// fit an int.
TEST_F(NumericEdit, IntegerTextsReadAsTheirIntegerPart)
{
    struct Case
    {
        const char* text;
        int value;
    };
    const Case cases[] = {
        {"12.7", 12},
        {".5", 0},
        {"-3", -3},
        {"-3.5", -3},
        {"-3,5", -3},
        {"-.5", 0},
        {" 42 ", 42},
        {"abc", -50},
        {"", -50},
        {"0-3", -50},
        {"99999999999", -50},
    };
    TIntegerEdit edit;
    edit.SetMinValue(-50);
    for (const Case& c : cases) {
        EXPECT_EQ(edit.ParseInt(QString::fromUtf8(c.text)), c.value) << c.text;
    }
    edit.SetText(QStringLiteral("-3.5"));
    EXPECT_EQ(edit.Value(), -3) << "the fraction of a negative number is dropped, not the number";
}

// From 7 with a step of 5, rounding goes to the next multiple in the chosen direction, 10 or 5.
// Without rounding the step is simply added or subtracted: 12 or 2.
TEST_F(NumericEdit, IntegerStepsWithAndWithoutRoundUpDown)
{
    struct Case
    {
        bool round;
        Qt::Key key;
        const char* result;
    };
    const Case cases[] = {
        {true, Qt::Key_Up, "10"},
        {true, Qt::Key_Down, "5"},
        {false, Qt::Key_Up, "12"},
        {false, Qt::Key_Down, "2"},
    };
    Form form;
    auto* edit = form.add<TIntegerEdit>();
    edit->SetStep(5);
    form.show();
    edit->setFocus();
    for (const Case& c : cases) {
        edit->SetRoundUpDown(c.round);
        edit->SetText(QStringLiteral("7"));
        QTest::keyClick(edit, c.key);
        EXPECT_EQ(edit->Text(), QString::fromLatin1(c.result)) << c.round << " " << c.key;
    }
}

// The large and small steps follow the step as its tenfold and its tenth, so 20 gives 200 and 2,
// until a large step is set explicitly. Steps below 1 become 1.
TEST_F(NumericEdit, IntegerStepSizesAndPercentSteps)
{
    TIntegerEdit edit;
    edit.SetStep(0);
    EXPECT_EQ(edit.Step(), 1);
    edit.SetStep(20);
    EXPECT_EQ(edit.LargeStep(), 200);
    EXPECT_EQ(edit.SmallStep(), 2);
    edit.SetLargeStep(50);
    edit.SetStep(5);
    EXPECT_EQ(edit.LargeStep(), 50) << "an explicit large step stays";
    edit.SetLargeStep(-4);
    EXPECT_EQ(edit.LargeStep(), 1);

    Form form;
    auto* percent = form.add<TIntegerEdit>();
    percent->SetMaxValue(1000);
    percent->SetStep(10);
    percent->SetStepStyle(ssByPercent);
    percent->SetValue(100);
    form.show();
    percent->setFocus();
    QTest::keyClick(percent, Qt::Key_Up);
    EXPECT_EQ(percent->Value(), 110);
    // The way down undoes the way up: from 110 it returns to 100, whereas taking ten percent off
    // 110 would give 99.
    QTest::keyClick(percent, Qt::Key_Down);
    EXPECT_EQ(percent->Value(), 100);
}

// The sign does not count as a digit, so -7 with three digits is "-007". A precision of 5 rounds
// to the nearest multiple: 12 to 10 and 13 to 15.
TEST_F(NumericEdit, IntegerLeadingDigitsAndPrecision)
{
    TIntegerEdit edit;
    edit.SetMinValue(-100);
    edit.SetLeadingDigits(3);
    edit.SetValue(7);
    EXPECT_EQ(edit.Text(), QStringLiteral("007"));
    edit.SetValue(-7);
    EXPECT_EQ(edit.Text(), QStringLiteral("-007"));
    edit.SetLeadingDigits(0);
    edit.SetPrecision(5);
    edit.SetValue(12);
    EXPECT_EQ(edit.Text(), QStringLiteral("10"));
    edit.SetValue(13);
    EXPECT_EQ(edit.Text(), QStringLiteral("15"));
}

// What counts is the shown text. Of the last three assignments, the repeated 5 changes nothing,
// 500 turns the text into "100", and 100 finds it already there, so the total is two.
TEST_F(NumericEdit, SetValueFiresChangeWhenTheShownTextChanges)
{
    TIntegerEdit integer;
    ModifyLog log(&integer);
    integer.SetValue(5);
    EXPECT_EQ(log.changes, 1);
    EXPECT_EQ(log.reasons, QList<TModifyReason> {mrManual});
    integer.SetValue(5);
    integer.SetValue(500); // shown as 100
    integer.SetValue(100);
    EXPECT_EQ(log.changes, 2);
    EXPECT_EQ(log.reasons, (QList<TModifyReason> {mrManual, mrManual}));

    TFloatEdit number;
    ModifyLog numberLog(&number);
    number.SetValue(2.5);
    EXPECT_EQ(numberLog.changes, 1);
    EXPECT_EQ(numberLog.reasons, QList<TModifyReason> {mrManual});
    number.SetText(QStringLiteral("7"));
    EXPECT_EQ(numberLog.changes, 1) << "a Text assignment is no change";
    EXPECT_EQ(number.Value(), 7);
}

TEST_F(NumericEdit, IntegerNewBoundsReclampTheShownValueAndNotify)
{
    TIntegerEdit edit;
    ModifyLog log(&edit);
    edit.SetValue(5);
    // Drops the notification of the assignment above, so the list shows just what the new bound
    // causes.
    log.reasons.clear();
    edit.SetMinValue(10);
    EXPECT_EQ(edit.Text(), QStringLiteral("10"));
    EXPECT_EQ(log.reasons, QList<TModifyReason> {mrManual});
}

TEST_F(NumericEdit, IntegerRefusesMinusWhenNoNegativeValueIsPossible)
{
    Form form;
    auto* edit = form.add<TIntegerEdit>();
    form.show();
    edit->setFocus();
    // The default range starts at 0, so the minus is refused along with the letter. The result is
    // "4" with no zero beside it, because getting the focus selected the old "0", which the first
    // accepted digit replaced.
    QTest::keyClicks(edit, QStringLiteral("-4x"));
    EXPECT_EQ(edit->Text(), QStringLiteral("4"));
    edit->SetMinValue(-10);
    edit->selectAll();
    // With negative values allowed the first minus is taken, but a second one behind the digit is
    // not.
    QTest::keyClicks(edit, QStringLiteral("-2-"));
    EXPECT_EQ(edit->Text(), QStringLiteral("-2"));
}

// Jumping to a bound acts like an assignment from code, hence mrManual and not the reason used for
// steps. Ctrl+Home goes to zero.
TEST_F(NumericEdit, CtrlPageUpSetsTheMaximumAndNotifiesManual)
{
    Form form;
    auto* edit = form.add<TIntegerEdit>();
    ModifyLog log(edit);
    form.show();
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_PageUp, Qt::ControlModifier);
    EXPECT_EQ(edit->Value(), 100);
    EXPECT_EQ(log.reasons, QList<TModifyReason> {mrManual});
    QTest::keyClick(edit, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(edit->Value(), 0);
}

// An empty edit has no value to step from. The integer edit starts at its minimum 5 and shows 6;
// the float edit, whose range includes zero, shows 0. The 7 held before None is not taken up
// again.
TEST_F(NumericEdit, NoneStepsFromMinValueOrZero)
{
    TIntegerEdit integer;
    integer.SetMinValue(5);
    integer.SetAllowNone(true);
    integer.SetNone(true);
    EXPECT_EQ(integer.Text(), QString());
    integer.PerformUpDown(uddUp);
    EXPECT_EQ(integer.Text(), QStringLiteral("6"));

    TFloatEdit number;
    number.SetMinValue(-10);
    number.SetValue(7);
    number.SetAllowNone(true);
    number.SetNone(true);
    EXPECT_TRUE(number.GetNone());
    EXPECT_EQ(number.GetDisplayText(), QString());
    number.PerformUpDown(uddUp);
    EXPECT_EQ(number.Text(), QStringLiteral("0"));
}

TEST_F(NumericEdit, FloatFormatting)
{
    // The expected text is a pattern, because some values lie between two roundings.
    struct Case
    {
        int digits;
        int leading;
        double value;
        const char* pattern;
    };
    // 1.005 has no exact binary form and 5.25 lies halfway, so their last digit is left open. With
    // digits at -1 the text takes as many places as it needs: a third becomes 0.33333333, ten
    // characters, equal to the default MaxSigns.
    const Case cases[] = {
        {2, 0, 1.005, "^1\\.0\\d$"},
        {1, 3, 5.25, "^005\\.\\d$"},
        {-1, 2, -5, "^-05$"},
        {-1, 0, 1.0 / 3, "^0\\.33333333$"},
        {3, 0, -0.5, "^-0\\.500$"},
        {0, 0, 12.4, "^12$"},
    };
    for (const Case& c : cases) {
        TFloatEdit edit;
        // The default minimum of 0 would turn the negative rows into 0.
        edit.SetMinValue(-100);
        edit.SetDigits(c.digits);
        edit.SetLeadingDigits(c.leading);
        edit.SetValue(c.value);
        EXPECT_TRUE(QRegularExpression(QString::fromLatin1(c.pattern)).match(edit.Text()).hasMatch())
            << edit.Text().toStdString() << " for " << c.value;
    }
    TFloatEdit third;
    third.SetValue(1.0 / 3);
    EXPECT_LE(third.Text().size(), 10);
    // The text holds fewer digits than the number, so reading it back would lose some; the edit
    // returns the assigned number as long as that text stands.
    EXPECT_EQ(third.Value(), 1.0 / 3) << "the assigned value lasts while its text is shown";
}

// 1.3 is 2.6 halves, which rounds to 3 and shows 1.5. The value read back is the rounded one as
// well, unlike a value shortened merely for display.
TEST_F(NumericEdit, FloatPrecisionRoundsTheShownAndTheReadValue)
{
    TFloatEdit edit;
    edit.SetPrecision(0.5);
    edit.SetValue(1.3);
    EXPECT_EQ(edit.Text(), QStringLiteral("1.5"));
    EXPECT_EQ(edit.Value(), 1.5);
    edit.SetPrecision(0.01);
    edit.SetValue(1.234);
    EXPECT_EQ(edit.Text(), QStringLiteral("1.23"));
    EXPECT_DOUBLE_EQ(edit.Value(), 1.23);
}

// Up multiplies by 1.1 and down has to divide by it, so that 100 returns from 110.
TEST_F(NumericEdit, FloatPercentStepsGoUpAndBackDown)
{
    TFloatEdit edit;
    edit.SetMaxValue(1000);
    edit.SetStep(10);
    edit.SetStepStyle(ssByPercent);
    edit.SetValue(100);
    edit.PerformUpDown(uddUp);
    EXPECT_EQ(edit.Text(), QStringLiteral("110"));
    edit.PerformUpDown(uddDown);
    EXPECT_EQ(edit.Text(), QStringLiteral("100"));
}

TEST_F(NumericEdit, FloatStepSizes)
{
    TFloatEdit edit;
    edit.SetStep(-1);
    EXPECT_EQ(edit.Step(), 1);
    EXPECT_EQ(edit.LargeStep(), 10);
    EXPECT_EQ(edit.SmallStep(), 0.1);
    edit.SetValue(2.25);
    // Steps round to multiples of the step used: a small step up from 2.25 stops at 2.3, not 2.35,
    // and the large step down from there reaches 0. With rounding off, 2.25 plus 1 is 3.25.
    edit.PerformUpDown(uddSmallUp);
    EXPECT_DOUBLE_EQ(edit.Value(), 2.3);
    edit.PerformUpDown(uddLargeDown);
    EXPECT_DOUBLE_EQ(edit.Value(), 0);
    edit.SetRoundUpDown(false);
    edit.SetValue(2.25);
    edit.PerformUpDown(uddUp);
    EXPECT_DOUBLE_EQ(edit.Value(), 3.25);
}

// Not-a-number stands for no value. Without AllowNone there is no such state, so the assignment is
// ignored and 5 remains.
TEST_F(NumericEdit, FloatNaNEmptiesTheEditOnlyWithAllowNone)
{
    TFloatEdit edit;
    edit.SetValue(5);
    edit.SetValue(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(edit.Text(), QStringLiteral("5"));
    EXPECT_FALSE(edit.GetNone());
    edit.SetAllowNone(true);
    edit.SetValue(std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(edit.GetNone());
    EXPECT_EQ(edit.Text(), QString());
}

// A comma is accepted as the decimal sign while typing and read correctly at once. The text itself
// is rewritten to "1.5" only on leaving, so it does not change under the user's hands.
TEST_F(NumericEdit, FloatTypedTextIsNormalisedOnExitWithOneNotification)
{
    Form form;
    auto* edit = form.add<TFloatEdit>();
    ModifyLog log(edit);
    form.show();
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("1,50"));
    EXPECT_EQ(edit->Text(), QStringLiteral("1,50"));
    EXPECT_EQ(edit->Value(), 1.5);
    form.other->setFocus();
    EXPECT_EQ(edit->Text(), QStringLiteral("1.5"));
    EXPECT_EQ(log.reasons, QList<TModifyReason> {mrExit});
    QTest::keyClicks(edit, QStringLiteral("q"));
    EXPECT_EQ(edit->Text(), QStringLiteral("1.5"));
}

TEST_F(NumericEdit, FloatEditRefusesLettersAndMinusWithoutAllowMinus)
{
    Form form;
    auto* edit = form.add<TFloatEdit>();
    edit->SetAllowMinus(false);
    // The result 150 would otherwise be cut to the default maximum of 100.
    edit->SetRangeCheck(false);
    form.show();
    edit->setFocus();
    // The minus and the "x" are refused but the "e" is let through as an exponent: 1.5e2 is 150.
    QTest::keyClicks(edit, QStringLiteral("-1x.5e2"));
    EXPECT_EQ(edit->Text(), QStringLiteral("1.5e2"));
    EXPECT_EQ(edit->Value(), 150);
}

// The calculator and the list share one button, so list mode leaves the reserved width at 32
// instead of adding to it.
TEST_F(NumericEdit, CalculatorButtonShowsWhenAskedAndSoDoesTheComboButton)
{
    TFloatEdit edit;
    edit.resize(120, 21);
    EXPECT_FALSE(edit.ButtonShow());
    EXPECT_EQ(edit.ButtonHint(), QStringLiteral("Калькулятор"));
    edit.SetButtonShow(true);
    EXPECT_TRUE(edit.button()->isVisibleTo(&edit));
    EXPECT_EQ(edit.textMargins().right(), 32);
    edit.SetComboMode(true);
    edit.SetComboItems({QStringLiteral("1.5")});
    EXPECT_TRUE(edit.button()->isVisibleTo(&edit));
    EXPECT_EQ(edit.textMargins().right(), 32);
}

// Items are rewritten in the edit's own format, so "2,5" appears with a point and " 08" as "8";
// those that are no number of the right kind are dropped. The integer list drops "1.5", even
// though ParseInt would read such a text as 1.
TEST_F(NumericEdit, ComboItemsAreFilteredByTheKindOfNumber)
{
    Form form;
    auto* number = form.add<TFloatEdit>();
    number->SetComboMode(true);
    number->SetComboItems({QStringLiteral("1.5"), QStringLiteral("2,5"), QStringLiteral("word"), QString()});
    auto* integer = form.add<TIntegerEdit>();
    integer->SetComboMode(true);
    integer->SetComboItems({QStringLiteral("7"), QStringLiteral("x"), QStringLiteral(" 08"), QStringLiteral("1.5")});
    form.show();

    number->setFocus();
    number->DropDown();
    ASSERT_NE(number->comboList(), nullptr);
    QStringList shown;
    for (int i = 0; i < number->comboList()->count(); ++i) {
        shown << number->comboList()->item(i)->text();
    }
    EXPECT_EQ(shown, (QStringList {QStringLiteral("1.5"), QStringLiteral("2.5")}));

    integer->setFocus();
    integer->DropDown();
    ASSERT_NE(integer->comboList(), nullptr);
    shown.clear();
    for (int i = 0; i < integer->comboList()->count(); ++i) {
        shown << integer->comboList()->item(i)->text();
    }
    EXPECT_EQ(shown, (QStringList {QStringLiteral("7"), QStringLiteral("8")}));
}

// ---------------------------------------------------------------------------
// Station edit

TEST_F(NumericEdit, StationTextsWithTheDefaults)
{
    TPicketEdit edit;
    EXPECT_EQ(edit.Text(), QStringLiteral("0+00.00"));
    EXPECT_EQ(edit.MinValue(), -1000000);
    EXPECT_EQ(edit.MaxValue(), 1000000);
    EXPECT_EQ(edit.LargeStep(), 100);
    // A distance and its text, split at the hundreds.
    struct Case
    {
        double value;
        const char* text;
    };
    // With two digits after the sign, 123.5 is 1 hundred and 23.50. A negative value has the minus
    // in front and again in place of the plus. 5e6 is outside the range and is shown as the
    // maximum, 1000000.
    const Case cases[] = {
        {123.5, "1+23.50"},
        {-123.5, "-1-23.50"},
        {0, "0+00.00"},
        {1203.5, "12+03.50"},
        {5e6, "10000+00.00"},
    };
    for (const Case& c : cases) {
        edit.SetValue(c.value);
        EXPECT_EQ(edit.Text(), QString::fromUtf8(c.text)) << c.value;
    }
    edit.SetText(QStringLiteral("12+34.50"));
    EXPECT_EQ(edit.Value(), 1234.5);
    // The leading minus applies to both parts: -(12 * 100 + 34.5) is -1234.5.
    edit.SetText(QStringLiteral("-12-34.50"));
    EXPECT_EQ(edit.Value(), -1234.5);
}

// Three digits put the split at the thousands, so 123.5 becomes 0+123.50 with an unchanged value.
// A request for 9 is held at 6, which pads the second part to 000123.
TEST_F(NumericEdit, StationPlusDigitsReformatsAndIsLimitedToSix)
{
    TPicketEdit edit;
    edit.SetValue(123.5);
    edit.SetPlusDigits(3);
    EXPECT_EQ(edit.Text(), QStringLiteral("0+123.50"));
    EXPECT_EQ(edit.Value(), 123.5);
    edit.SetPlusDigits(9);
    EXPECT_EQ(edit.PlusDigits(), 6);
    edit.SetDecimal(1);
    EXPECT_EQ(edit.Text(), QStringLiteral("0+000123.5"));
}

namespace {

// A single key press on 12+34.50 with the caret at a given place.
struct StationStepCase
{
    bool round;
    // Position between characters, counted from 0: 1 lies in the "12", 4 in the "34" and 7 in the
    // decimals.
    int caret;
    Qt::Key key;
    const char* text;
    // The part that was stepped must be left selected, so the user sees what the next press will
    // change.
    const char* selected;
};

class StationSteps : public ::testing::TestWithParam<StationStepCase>
{
protected:
    DecimalSeparatorScope separator {u'.'};
};

} // namespace

TEST_P(StationSteps, StepThePartUnderTheCaret)
{
    const StationStepCase& c = GetParam();
    Form form;
    auto* edit = form.add<TPicketEdit>();
    edit->SetRoundUpDown(c.round);
    form.show();
    edit->setFocus();
    edit->SetValue(1234.5);
    ASSERT_EQ(edit->Text(), QStringLiteral("12+34.50"));
    // Set after the value, because a new text moves the caret.
    edit->setCursorPosition(c.caret);
    QTest::keyClick(edit, c.key);
    EXPECT_EQ(edit->Text(), QString::fromLatin1(c.text));
    EXPECT_EQ(edit->selectedText(), QString::fromLatin1(c.selected));
}

// The caret decides the unit: 100 before the sign, 1 after it, 0.01 in the decimals, and Page Up
// takes ten units. With rounding, 1234.5 goes up to 1300, 1235 or 1240; without it, to 1334.5,
// 1235.5 or 1244.5. In the decimals both give 1234.51.
INSTANTIATE_TEST_SUITE_P(PicketEdit, StationSteps,
    ::testing::Values(StationStepCase {true, 1, Qt::Key_Up, "13+00.00", "13"},
        StationStepCase {true, 4, Qt::Key_Up, "12+35.00", "35"},
        StationStepCase {true, 7, Qt::Key_Up, "12+34.51", "51"},
        StationStepCase {true, 4, Qt::Key_PageUp, "12+40.00", "40"},
        StationStepCase {true, 1, Qt::Key_Down, "12+00.00", "12"},
        StationStepCase {false, 1, Qt::Key_Up, "13+34.50", "13"},
        StationStepCase {false, 4, Qt::Key_Up, "12+35.50", "35"},
        StationStepCase {false, 7, Qt::Key_Up, "12+34.51", "51"},
        StationStepCase {false, 4, Qt::Key_PageUp, "12+44.50", "44"}));

// The selection left by the first step must lead the second one back to the same part, so the
// hundreds go from 12 to 13 and on to 14.
TEST_F(NumericEdit, StationStepsContinueOnTheSelectedPart)
{
    Form form;
    auto* edit = form.add<TPicketEdit>();
    form.show();
    edit->setFocus();
    edit->SetValue(1234.5);
    edit->setCursorPosition(0);
    QTest::keyClick(edit, Qt::Key_Up);
    QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_EQ(edit->Text(), QStringLiteral("14+00.00"));
    EXPECT_EQ(edit->selectedText(), QStringLiteral("14"));
}

// "12+3" means 1200 plus 3, not 1230. The full form is put in place with Enter, without waiting
// for the edit to be left, and the later exit has nothing more to report.
TEST_F(NumericEdit, StationTypedShortIsShownNormalisedWhenNotified)
{
    Form form;
    auto* edit = form.add<TPicketEdit>();
    edit->SetModifyByReturn(mbrDisableDialogEnter);
    ModifyLog log(edit);
    form.show();
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("12+3"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(edit->Text(), QStringLiteral("12+03.00"));
    EXPECT_EQ(edit->Value(), 1203);
    EXPECT_EQ(log.reasons, QList<TModifyReason> {mrEnter});
    form.other->setFocus();
    EXPECT_EQ(log.reasons, QList<TModifyReason> {mrEnter});
}

TEST_F(NumericEdit, StationComboItemsAreReformatted)
{
    Form form;
    auto* edit = form.add<TPicketEdit>();
    edit->SetComboMode(true);
    edit->SetComboItems({QStringLiteral("1234.5"), QStringLiteral("word"), QStringLiteral("3+5")});
    form.show();
    edit->setFocus();
    edit->DropDown();
    ASSERT_NE(edit->comboList(), nullptr);
    QStringList shown;
    for (int i = 0; i < edit->comboList()->count(); ++i) {
        shown << edit->comboList()->item(i)->text();
    }
    // A plain number is split like a value. In contrast to the numeric edits, an unreadable item
    // is not dropped but appears as zero.
    EXPECT_EQ(shown, (QStringList {QStringLiteral("12+34.50"), QStringLiteral("0+00.00"), QStringLiteral("3+05.00")}));
}

TEST_F(NumericEdit, ScaleRatioTexts)
{
    struct Case
    {
        double ratio;
        int digits;
        const char* text;
    };
    // Ratios from 1 up are written as n:1 and smaller ones as 1:n, so 0.002 gives 1:500. The digit
    // limit includes the point: 1 / 0.3 is 3.3333 in six characters and 3.33 in four. Zero,
    // negative and non-finite ratios give an empty text.
    const Case cases[] = {
        {500, 6, "500:1"},
        {0.002, 6, "1:500"},
        {0, 6, ""},
        {-2, 6, ""},
        {1, 6, "1:1"},
        {2.5, 6, "2.5:1"},
        {0.3, 6, "1:3.3333"},
        {0.3, 4, "1:3.33"},
        {std::numeric_limits<double>::quiet_NaN(), 6, ""},
        {std::numeric_limits<double>::infinity(), 6, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatScaleRatio(c.ratio, c.digits), QString::fromLatin1(c.text)) << c.ratio;
    }
}

// ---------------------------------------------------------------------------
// Date and time edit

namespace {

TDateTime encodedDate(int year, int month, int day)
{
    return TCustomDateTimeEdit::EncodeDate(year, month, day);
}

// Days are the whole part of the value and the time of day is a fraction, so date and time can
// simply be added.
TDateTime dateTime(int year, int month, int day, int hour, int minute, int second = 0)
{
    return encodedDate(year, month, day) + TCustomDateTimeEdit::EncodeTime(hour, minute, second, 0);
}

} // namespace

TEST(TimeEdit, NewEditShowsTheFirstOfJanuary2000)
{
    TTimeEdit edit;
    EXPECT_EQ(edit.Style(), dtDate);
    EXPECT_EQ(edit.Text(), QStringLiteral("01-01-2000"));
    EXPECT_EQ(edit.GetDateTime(), encodedDate(2000, 1, 1));
    // The day number itself is checked, which fixes the origin of the count: day 0 is 30-12-1899,
    // as the next test shows.
    EXPECT_EQ(edit.GetDateTime(), 36526);
    EXPECT_FALSE(edit.ButtonShow());
    edit.SetDateYear(2009);
    EXPECT_EQ(edit.Text(), QStringLiteral("01-01-2009"));
}

TEST(TimeEdit, DateZeroEmptiesTheEditOnlyWithAllowNone)
{
    TTimeEdit edit;
    ModifyLog log(&edit);
    // Without AllowNone zero is an ordinary date and is shown; with it the same value means no
    // date at all.
    edit.SetDateTime(0);
    EXPECT_EQ(edit.Text(), QStringLiteral("30-12-1899"));
    EXPECT_FALSE(edit.GetNone());
    edit.SetAllowNone(true);
    edit.SetDateTime(0);
    EXPECT_TRUE(edit.GetNone());
    EXPECT_EQ(edit.Text(), QString());
    EXPECT_EQ(edit.GetDateTime(), 0);
    edit.SetDateTime(encodedDate(2001, 5, 6));
    EXPECT_FALSE(edit.GetNone());
    EXPECT_EQ(edit.Text(), QStringLiteral("06-05-2001"));
    edit.SetNone(true);
    edit.SetNone(false);
    // Leaving None by hand restores no earlier date; the edit goes to day 0 and not back to
    // 06-05-2001.
    EXPECT_EQ(edit.Text(), QStringLiteral("30-12-1899"));
}

TEST(TimeEdit, NoneEditTakesTypedDatesThroughItsMask)
{
    Form form;
    auto* edit = form.add<TTimeEdit>();
    edit->SetAllowNone(true);
    edit->SetNone(true);
    ModifyLog log(edit);
    form.show();
    edit->setFocus();
    edit->setCursorPosition(0);
    // Eight digits are enough, as the mask supplies the hyphens.
    QTest::keyClicks(edit, QStringLiteral("15032010"));
    EXPECT_EQ(edit->Text(), QStringLiteral("15-03-2010"));
    form.other->setFocus();
    EXPECT_EQ(edit->GetDateTime(), encodedDate(2010, 3, 15));
    EXPECT_EQ(log.reasons, QList<TModifyReason> {mrExit});
}

// However the empty date field gets the focus, and wherever that leaves the
// caret, typed digits fill the mask's parts from the day on, and the date
// typed stays when the field is left.
TEST(TimeEdit, AnEmptyDateTakesDigitsFromWhereverTheCaretStands)
{
    // The ways of giving the field the focus; each may leave the caret at a different place.
    enum Way { ClickAtTheEnd, ClickInTheMiddle, Tab, Program };
    const struct
    {
        const char* name;
        Way way;
    } cases[] = {
        {"ClickAtTheEnd", ClickAtTheEnd}, {"ClickInTheMiddle", ClickInTheMiddle}, {"Tab", Tab}, {"Program", Program}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Form form;
        auto* edit = form.add<TTimeEdit>();
        edit->SetAllowNone(true);
        edit->SetNone(true);
        form.show();
        switch (c.way) {
        case ClickAtTheEnd:
            QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(edit->width() - 4, edit->height() / 2));
            break;
        case ClickInTheMiddle:
            QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(edit->width() / 2, edit->height() / 2));
            break;
        case Tab:
            // The edit comes after the button in the tab order.
            form.ok->setFocus();
            QTest::keyClick(form.ok, Qt::Key_Tab);
            break;
        case Program:
            edit->setFocus();
            break;
        }
        // Without the focus the keys below would prove nothing, so the case stops here.
        ASSERT_TRUE(edit->hasFocus());
        QTest::keyClicks(edit, QStringLiteral("1503"));
        // Day and month are in, and the positions of the year still show the mask's blank, which
        // is a zero.
        EXPECT_EQ(edit->Text(), QStringLiteral("15-03-0000"));
        QTest::keyClicks(edit, QStringLiteral("2010"));
        EXPECT_EQ(edit->Text(), QStringLiteral("15-03-2010"));
        form.other->setFocus();
        EXPECT_EQ(edit->Text(), QStringLiteral("15-03-2010"));
        EXPECT_EQ(edit->GetDateTime(), encodedDate(2010, 3, 15));
    }
}

// A slip mended with Backspace goes on from where the caret went back to;
// the caret moved by the user is where typing goes on.
TEST(TimeEdit, AnEmptyDateFollowsBackspaceAndTheUsersCaret)
{
    Form form;
    auto* edit = form.add<TTimeEdit>();
    edit->SetAllowNone(true);
    edit->SetNone(true);
    form.show();
    QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(edit->width() - 4, edit->height() / 2));
    QTest::keyClicks(edit, QStringLiteral("159"));
    // Removes the wrong 9 from the month and puts the caret back there, so that "03" fills the
    // month and does not run on into the year.
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, QStringLiteral("03"));
    EXPECT_EQ(edit->Text(), QStringLiteral("15-03-0000"));
    QTest::keyClick(edit, Qt::Key_Home);
    // Home moves the caret to the first position, where the digit overwrites the 1 of "15" instead
    // of shifting the rest.
    QTest::keyClicks(edit, QStringLiteral("2"));
    EXPECT_EQ(edit->Text(), QStringLiteral("25-03-0000"));
    // Leaving a field with nothing typed leaves it empty.
    Form other;
    auto* empty = other.add<TTimeEdit>();
    empty->SetAllowNone(true);
    empty->SetNone(true);
    other.show();
    empty->setFocus();
    other.other->setFocus();
    EXPECT_TRUE(empty->GetNone());
}

// A quarter of a day before midnight is taken as three quarters of a day: 0.75 * 24 gives 18
// hours.
TEST(TimeEdit, NegativeTimeWrapsIntoTheDay)
{
    TTimeEdit edit;
    edit.SetStyle(dtTime);
    edit.SetDateTime(-0.25);
    EXPECT_EQ(edit.TimeHour(), 18);
    EXPECT_EQ(edit.TimeMinute(), 0);
    EXPECT_EQ(edit.TimeSecond(), 0);
    EXPECT_EQ(edit.Text(), QStringLiteral("18:00:00.0"));
}

// Month 14 wraps to 14 - 12 = 2 and month 0 to 12. Day 31 in a February of 28 days wraps to 3.
// Changing the year is different: the 29th is held at the 28th of the new month. A year of 0
// throws and leaves the date as it was.
TEST(TimeEdit, DatePartsWrapIntoTheirRanges)
{
    TTimeEdit edit;
    edit.SetDateTime(encodedDate(2001, 2, 10));
    edit.SetDateMonth(14);
    EXPECT_EQ(edit.Text(), QStringLiteral("10-02-2001"));
    edit.SetDateMonth(0);
    EXPECT_EQ(edit.Text(), QStringLiteral("10-12-2001"));
    edit.SetDateMonth(2);
    edit.SetDateDay(31);
    EXPECT_EQ(edit.Text(), QStringLiteral("03-02-2001"));
    edit.SetDateTime(encodedDate(2000, 2, 29));
    edit.SetDateYear(2001);
    EXPECT_EQ(edit.Text(), QStringLiteral("28-02-2001")) << "the day is clamped to the new month";
    EXPECT_THROW(edit.SetDateYear(0), EConvertError);
    EXPECT_EQ(edit.Text(), QStringLiteral("28-02-2001"));
}

// Hour 25 becomes 1 and minute -1 becomes 59, with the date left alone. Of the 250 milliseconds
// the first digit is shown, so the text ends in ".2". An hour of -30 is too far out to wrap and
// throws.
TEST(TimeEdit, TimePartsWrapAndKeepTheDate)
{
    TTimeEdit edit;
    edit.SetStyle(dtDateTime);
    edit.SetTimeView(dtHourMinSecMil);
    edit.SetDateTime(dateTime(2009, 6, 1, 10, 20, 30));
    edit.SetTimeHour(25);
    edit.SetTimeMinute(-1);
    edit.SetTimeMSecond(250);
    EXPECT_EQ(edit.Text(), QStringLiteral("01-06-2009 01:59:30.2"));
    EXPECT_EQ(edit.DateDay(), 1);
    EXPECT_THROW(edit.SetTimeHour(-30), EConvertError);

    TTimeEdit dateOnly;
    dateOnly.SetTimeHour(5);
    EXPECT_EQ(dateOnly.Text(), QStringLiteral("01-01-2000")) << "time parts are ignored under dtDate";
}

// The mask accepts digits without judging the date, so the impossible day stays visible while
// typing. It is brought to the last day of February when the edit is left.
TEST(TimeEdit, TypedImpossibleDateIsNormalisedOnCheck)
{
    Form form;
    auto* edit = form.add<TTimeEdit>();
    form.show();
    edit->setFocus();
    edit->setCursorPosition(0);
    QTest::keyClicks(edit, QStringLiteral("31x022001"));
    EXPECT_EQ(edit->Text(), QStringLiteral("31-02-2001"));
    form.other->setFocus();
    EXPECT_EQ(edit->Text(), QStringLiteral("28-02-2001"));
}

namespace {

// A key press at a caret position of a date, a time or both, with the text and the selected part
// expected after it.
struct DateStepCase
{
    TDateTimeStyle style;
    double value;
    // In dd-MM-yyyy hh:mm:ss.z the day starts at 0, the month at 3, the year at 6, the hour at 11,
    // the minute at 14, the second at 17 and the tenth at 20. For a time alone these are 11 less.
    int caret;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* text;
    const char* selected;
};

class DateSteps : public ::testing::TestWithParam<DateStepCase>
{
};

} // namespace

TEST_P(DateSteps, StepThePartUnderTheCaret)
{
    const DateStepCase& c = GetParam();
    Form form;
    auto* edit = form.add<TTimeEdit>();
    edit->SetStyle(c.style);
    edit->SetTimeView(dtHourMinSecMil);
    form.show();
    edit->setFocus();
    // Given after the focus and before the caret, since showing a new value would move a caret
    // placed earlier.
    edit->SetDateTime(c.value);
    edit->setCursorPosition(c.caret);
    QTest::keyClick(edit, c.key, c.modifiers);
    EXPECT_EQ(edit->Text(), QString::fromLatin1(c.text));
    EXPECT_EQ(edit->selectedText(), QString::fromLatin1(c.selected));
}

// Large steps differ by part: 10 days, 3 months, 10 years, 10 minutes, 10 seconds and 5 tenths.
// Three months back from 31-01-2009 is therefore 31-10-2008. With a date present, an hour step
// past midnight moves the day; with the time alone it wraps, so 23:59:55 plus 10 seconds is
// 00:00:05.
INSTANTIATE_TEST_SUITE_P(TimeEdit, DateSteps,
    ::testing::Values(
        // month up from December carries into the next year
        DateStepCase {dtDate, encodedDate(2009, 12, 15), 4, Qt::Key_Up, {}, "15-01-2010", "01"},
        DateStepCase {dtDate, encodedDate(2009, 1, 31), 4, Qt::Key_PageDown, {}, "31-10-2008", "10"},
        // a day step moves through months
        DateStepCase {dtDate, encodedDate(2009, 1, 31), 1, Qt::Key_Up, {}, "01-02-2009", "01"},
        DateStepCase {dtDate, encodedDate(2009, 1, 5), 0, Qt::Key_PageUp, {}, "15-01-2009", "15"},
        DateStepCase {dtDate, encodedDate(2009, 3, 5), 8, Qt::Key_Up, Qt::ControlModifier, "05-03-2019", "2019"},
        // Ctrl+Up with the caret in the minutes adds 10 minutes
        DateStepCase {dtDateTime, dateTime(2009, 3, 5, 10, 20), 15, Qt::Key_Up, Qt::ControlModifier,
            "05-03-2009 10:30:00.0", "30"},
        DateStepCase {dtDateTime, dateTime(2009, 3, 5, 23, 20), 12, Qt::Key_Up, {}, "06-03-2009 00:20:00.0", "00"},
        DateStepCase {
            dtDateTime, dateTime(2009, 3, 5, 10, 20), 20, Qt::Key_Up, Qt::ShiftModifier, "05-03-2009 10:20:00.1", "1"},
        // a time step goes through midnight
        DateStepCase {dtTime, 0, 1, Qt::Key_Down, {}, "23:00:00.0", "23"},
        DateStepCase {
            dtTime, TCustomDateTimeEdit::EncodeTime(23, 59, 55, 0), 7, Qt::Key_PageUp, {}, "00:00:05.0", "05"},
        DateStepCase {
            dtTime, TCustomDateTimeEdit::EncodeTime(1, 0, 0, 0), 9, Qt::Key_PageDown, {}, "00:59:59.5", "5"}));

// Under dtTime the date is hidden but kept, so the first of January 2000 reappears next to the
// time when the style changes.
TEST(TimeEdit, StyleChangeKeepsTheValue)
{
    TTimeEdit edit;
    edit.SetStyle(dtTime);
    edit.SetDateTime(TCustomDateTimeEdit::EncodeTime(7, 45, 0, 0));
    edit.SetStyle(dtDateTime);
    EXPECT_EQ(edit.Text(), QStringLiteral("01-01-2000 07:45:00.0"));
    EXPECT_EQ(edit.GetDateTime(), dateTime(2000, 1, 1, 7, 45));
    edit.SetStyle(dtDate);
    EXPECT_EQ(edit.Text(), QStringLiteral("01-01-2000"));
}

// Reading is forgiving: a part that is out of range goes to the nearest valid one, so "00-13-2001"
// is the first of December and "99:75:61.7" is 23:59:59.7. A text without the expected shape, such
// as "1230", gives 0, and so does the year 0000.
TEST(TimeEdit, TextReaders)
{
    EXPECT_EQ(TCustomDateTimeEdit::TextToDate(QStringLiteral("15-03-2010")), encodedDate(2010, 3, 15));
    EXPECT_EQ(TCustomDateTimeEdit::TextToDate(QStringLiteral("31-02-2001")), encodedDate(2001, 2, 28));
    EXPECT_EQ(TCustomDateTimeEdit::TextToDate(QStringLiteral("29-02-2000")), encodedDate(2000, 2, 29));
    EXPECT_EQ(TCustomDateTimeEdit::TextToDate(QStringLiteral("01-01-0000")), 0);
    EXPECT_EQ(TCustomDateTimeEdit::TextToDate(QStringLiteral("nothing")), 0);
    EXPECT_EQ(TCustomDateTimeEdit::TextToDate(QStringLiteral("00-13-2001")), encodedDate(2001, 12, 1));
    EXPECT_EQ(TCustomDateTimeEdit::TextToTime(QStringLiteral("99:75:61.7")),
        TCustomDateTimeEdit::EncodeTime(23, 59, 59, 700));
    EXPECT_EQ(TCustomDateTimeEdit::TextToTime(QStringLiteral("12:30")), TCustomDateTimeEdit::EncodeTime(12, 30, 0, 0));
    EXPECT_EQ(TCustomDateTimeEdit::TextToTime(QStringLiteral("1230")), 0);
    EXPECT_EQ(TCustomDateTimeEdit::TimeToText(dtHourMin, 0.5), QStringLiteral("12:00"));
    // The second term is a quarter of a second as a fraction of a day; its tenths are cut, not
    // rounded, to 2.
    EXPECT_EQ(TCustomDateTimeEdit::TimeToText(dtHourMinSecMil, 0.5 + 0.25 / 86400), QStringLiteral("12:00:00.2"));
}

TEST(TimeEdit, OnlyDigitsAreTypedAndCtrlHomeSetsNow)
{
    Form form;
    auto* edit = form.add<TTimeEdit>();
    form.show();
    edit->setFocus();
    edit->setCursorPosition(0);
    // The letter and the hyphen are ignored, so the 2 overwrites the first digit and turns 01 into
    // 21.
    QTest::keyClicks(edit, QStringLiteral("a-2"));
    EXPECT_EQ(edit->Text(), QStringLiteral("21-01-2000"));
    QTest::keyClick(edit, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(edit->Text(), QDate::currentDate().toString(QStringLiteral("dd-MM-yyyy")));
}

// ---------------------------------------------------------------------------
// Folder edit

namespace {

// Sends the two events of a drag in their natural order, entering and then dropping, with one
// local file as the load. The events merely point to the data, which therefore has to exist until
// both have been handled.
void dropOn(QWidget* widget, const QString& path)
{
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    const QPointF at(5, 5);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &drop);
}

} // namespace

// There is no second copy of the path: assigning the directory sets the text silently, and typing
// into the text changes the directory and counts as a change.
TEST(FolderEdit, DirectoryIsTheText)
{
    Form form;
    auto* edit = form.add<TFolderEdit>();
    EXPECT_EQ(edit->Options(), TSelectDirOpts(sdNewUI));
    EXPECT_FALSE(edit->ArrowsShow());
    EXPECT_TRUE(edit->ButtonShow());
    EXPECT_EQ(edit->ButtonWidth(), 18);
    EXPECT_EQ(edit->ButtonHint(), QStringLiteral("Выбрать каталог в диалоге"));
    ModifyLog log(edit);
    edit->SetDirectory(QStringLiteral("/data/base"));
    EXPECT_EQ(edit->Text(), QStringLiteral("/data/base"));
    EXPECT_EQ(log.changes, 0);
    form.show();
    edit->setFocus();
    edit->setCursorPosition(edit->Text().size());
    QTest::keyClicks(edit, QStringLiteral("s"));
    EXPECT_EQ(edit->Directory(), QStringLiteral("/data/bases"));
    EXPECT_EQ(log.changes, 1);
}

TEST(FolderEdit, DroppedFolderIsTakenAndADroppedFileIsNot)
{
    QTemporaryDir temp;
    // The file is created on disk, so that the edit can tell it from a folder.
    QFile file(temp.filePath(QStringLiteral("file.txt")));
    file.open(QIODevice::WriteOnly);
    file.close();
    TFolderEdit edit;
    edit.SetAcceptFiles(true);
    int drops = 0;
    QObject::connect(&edit, &TCustomFileDirEdit::dropFiles, [&] { ++drops; });
    edit.SetDirectory(QStringLiteral("/start"));
    dropOn(&edit, file.fileName());
    EXPECT_EQ(edit.Directory(), QStringLiteral("/start"));
    // The signal is sent for either kind of drop; whether the path is taken over is a separate
    // decision, as the unchanged directory shows.
    EXPECT_EQ(drops, 1);
    dropOn(&edit, temp.path());
    EXPECT_EQ(edit.Directory(), temp.path());
    EXPECT_EQ(drops, 2);
}

TEST(FolderEdit, ButtonBrowsesAndTheChoiceBecomesTheText)
{
    QTemporaryDir temp;
    QDir(temp.path()).mkdir(QStringLiteral("chosen"));
    const QString chosen = temp.filePath(QStringLiteral("chosen"));
    Form form;
    auto* edit = form.add<TFolderEdit>();
    edit->SetModifyByUpDown(true);
    edit->SetInstruction(QStringLiteral("Каталог"));
    edit->SetDirectory(temp.path());
    ModifyLog log(edit);
    form.show();
    // The click below does not return while the modal dialog is open, so the answer has to be
    // queued beforehand; the dialog's own event loop then runs it. The names "folders" and "ok"
    // are how the parts of the dialog are found.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        auto* view = dialog->findChild<QTreeView*>(QStringLiteral("folders"));
        auto* model = qobject_cast<QFileSystemModel*>(view->model());
        view->setCurrentIndex(model->index(chosen));
        dialog->findChild<QPushButton*>(QStringLiteral("ok"))->click();
    });
    QTest::mouseClick(edit->button(), Qt::LeftButton);
    EXPECT_EQ(edit->Directory(), chosen);
    EXPECT_EQ(log.changes, 1);
    // The dialog's choice is reported like a step, so mrUpDown appears because ModifyByUpDown was
    // switched on above.
    EXPECT_EQ(log.reasons, QList<TModifyReason> {mrUpDown});
}

// ---------------------------------------------------------------------------
// Picture of a dialog with one edit of each kind

namespace {

// Pixels whose channels differ by more than this count as different; a
// picture may differ in a few of them (font rasterisation, antialiasing).
constexpr int ComplexEditChannelTolerance = 24;
// A share of the whole picture: for 320 by 400 pixels it allows 640 differing ones.
constexpr double ComplexEditDifferingShareTolerance = 0.005;

// Compares a rendered picture with a reference; on failure writes the
// rendered picture and the difference to the test output folder.

} // namespace

TEST(EditorsPicture, DialogWithOneEditOfEachKind)
{
    DecimalSeparatorScope separator(u'.');
    QDialog dialog;
    // The font is fixed because the reference picture contains text.
    dialog.setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    auto* grid = new QGridLayout(&dialog);
    // Shared by the calls of the helper below, which raises it by one per edit; afterwards it is
    // the row for the button.
    int row = 0;
    // The captions are the library's own labels, one of them with an index.
    auto add = [&](const char* caption, QWidget* edit) {
        auto* label = new TTextLabel(QString::fromUtf8(caption), &dialog);
        label->setFocusControl(edit);
        grid->addWidget(label, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
        grid->addWidget(edit, row, 1);
        ++row;
    };

    auto* text = new TTextEdit(&dialog);
    text->SetText(QStringLiteral("Тепловая сеть"));
    add("Текст", text);
    auto* none = new TTextEdit(&dialog);
    none->SetNone(true);
    add("Нет значения", none);
    auto* combo = new TTextEdit(&dialog);
    combo->SetButtonShow(true);
    combo->SetComboMode(true);
    combo->SetComboItems({QStringLiteral("Сталь"), QStringLiteral("Полиэтилен")});
    combo->SetText(QStringLiteral("Сталь"));
    add("Список", combo);
    auto* general = new TComplexEdit(&dialog);
    general->SetText(QStringLiteral("общий"));
    add("Общий", general);
    auto* integer = new TIntegerEdit(&dialog);
    // Must come before the value, which would otherwise be cut to the default maximum of 100.
    integer->SetMaxValue(1000);
    integer->SetValue(438);
    add("Целое", integer);
    auto* number = new TFloatEdit(&dialog);
    number->SetAlignment(taRightJustify);
    number->SetValue(12.75);
    add("Расход, м$3/ч", number);
    auto* disabled = new TFloatEdit(&dialog);
    disabled->SetValue(3.5);
    disabled->SetEnabled(false);
    add("Недоступно", disabled);
    auto* station = new TPicketEdit(&dialog);
    station->SetValue(1234.5);
    add("Пикет", station);
    auto* day = new TTimeEdit(&dialog);
    day->SetDateTime(TCustomDateTimeEdit::EncodeDate(2009, 3, 15));
    add("Дата", day);
    auto* moment = new TTimeEdit(&dialog);
    moment->SetStyle(dtDateTime);
    moment->SetDateTime(TCustomDateTimeEdit::EncodeDate(2009, 3, 15) + TCustomDateTimeEdit::EncodeTime(7, 45, 30, 0));
    add("Дата и время", moment);
    auto* folder = new TFolderEdit(&dialog);
    folder->SetDirectory(QStringLiteral("/srv/torrevane/data"));
    add("Каталог", folder);
    auto* ok = new QPushButton(QStringLiteral("ОК"), &dialog);
    grid->addWidget(ok, row, 1, Qt::AlignRight);

    dialog.setFixedSize(320, 400);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Keeps the focus away from the edits, so that neither a caret nor a selection appears in the
    // picture.
    ok->setFocus();
    QApplication::processEvents();
    const QImage rendered = dialog.grab().toImage();
    // The allowed number of differing pixels is worked out from the rendered size, so it keeps its
    // proportion if the picture is rendered at another scale.
    expectMatchesReference(rendered, QStringLiteral("EditorsDialog.png"), ComplexEditChannelTolerance,
        int(ComplexEditDifferingShareTolerance * rendered.width() * rendered.height()));
}
