/*
 * Checks how a view creates, finds, switches and routes events to its mode handlers, and what the
 * standard zoom, pan and measuring modes report. Recording handlers write each call into a string
 * list, so the tests can compare the exact order of activation and deactivation. Presses that
 * start a tracking loop return when the gesture ends, so the rest of the gesture is queued with
 * WhenWaiting before the press is sent. A log or counter that a handler or callback points to must
 * outlive that use, which is why several tests detach the log or destroy the view themselves. The
 * last part follows the list of modes and its change signal, including modes added through
 * automation.
 */
#include "sx/compositions/ContainerStdModes.h"
#include "sx/compositions/ContainsAuto.h"
#include "sx/compositions/tests/TrackingFixture.h"
#include "sx/compositions/tests/TwinFixture.h"

#include <QKeySequence>
#include <QMenu>

#include <cmath>
#include <functional>
#include <numbers>

namespace {

// A mode that writes down what the view told it.
class TRecordingMode : public TContainerModeHandler
{
    Q_OBJECT
public:
    TRecordingMode(TContainerModeHost* container, int modeKey)
        : TContainerModeHandler(container, modeKey)
    {
    }

    // Not owned. The view deactivates its current handler when it is destroyed and the handler
    // would then write here, so a test must clear this pointer or destroy the view before its list
    // goes out of scope.
    QStringList* Log = nullptr;
    bool Listens = false;
    bool HandlesPress = false;
    // Takes precedence over HandlesPress in MouseDown.
    bool KeepsBaseMouseDown = false;
    // The flag as it stood when the press arrived, before this handler changed it.
    bool SeenHandled = false;
    // How many of the next activations or deactivations fail.
    int FailingActivations = 0;
    int FailingDeactivations = 0;

    void Activate() override
    {
        // Noted before the throw, so a failed attempt shows in the log too. The counter falls with
        // each failure, so a later attempt can succeed.
        note("activate");
        if (FailingActivations > 0) {
            --FailingActivations;
            throw EContainerModeError(QStringLiteral("не готов"));
        }
    }
    void Deactivate(TContainerModeHandler* next, int group) override
    {
        // Records who comes next and the group as it was passed, not the handler's stored group.
        // Without a successor the name is "none".
        note(QStringLiteral("deactivate %1 %2").arg(next ? next->GetModeIdent() : QStringLiteral("none")).arg(group));
        if (FailingDeactivations > 0) {
            --FailingDeactivations;
            throw EContainerModeError(QStringLiteral("занят"));
        }
    }
    void Reset() override { note("reset"); }
    void WindowCreated() override { note("window"); }
    bool ListensToMouse() const override { return Listens; }
    void MouseDown(Qt::MouseButton button, TShiftState shift, int x, int y, bool& handled) override
    {
        SeenHandled = handled;
        if (KeepsBaseMouseDown) {
            TContainerModeHandler::MouseDown(button, shift, x, y, handled);
        } else if (HandlesPress) {
            handled = true;
        }
        note("down");
    }

private:
    void note(const QString& text)
    {
        if (Log) {
            Log->append(GetModeIdent() + QLatin1Char(' ') + text);
        }
    }
};

// Overrides nothing, so its answers are those of the base class. Q_OBJECT gives it a meta-object
// of its own, by which the view tells handler classes apart; the moc include at the end of the
// file is needed for that.
class TPlainMode : public TContainerModeHandler
{
    Q_OBJECT
public:
    TPlainMode(TContainerModeHost* container, int modeKey)
        : TContainerModeHandler(container, modeKey)
    {
    }
};

} // namespace

// ---------------------------------------------------------------------------
// The base

TEST_F(TrackingTest, HandlerThatOverridesNothingDescribesItselfNeutrally)
{
    TContainerModeHandler* plain = View->CreateModeHandler(ModeHandlerClass<TPlainMode>(), 0);
    const TModeInfo info = plain->GetModeInfo();
    EXPECT_TRUE(info.Caption.isEmpty());
    EXPECT_TRUE(info.Name.isEmpty());
    EXPECT_TRUE(info.Hint.isEmpty());
    EXPECT_EQ(GetModeImageIndex(plain), 361);
    EXPECT_TRUE(GetModeEnabled(plain));
    EXPECT_EQ(GetModeShortCut(plain), 0);
    int group = 0;
    int position = 0;
    GetModeOrder(plain, group, position);
    // The default order of 255 in both places is higher than the groups 20 and 30 and the
    // positions of the standard modes.
    EXPECT_EQ(group, 255);
    EXPECT_EQ(position, 255);
    EXPECT_FALSE(ModeHasSubModes(plain));
    // The identifier is the class name without its leading T.
    EXPECT_EQ(plain->GetModeIdent(), QStringLiteral("PlainMode"));
    EXPECT_EQ(plain->Group(), 0);
    EXPECT_EQ(plain->Item(), 0);
    // Valid indexes end at the count minus one; the count itself throws.
    EXPECT_THROW(View->GetModeHandler(View->GetModeHandlerCount()), EContainerModeError);
}

TEST_F(TrackingTest, ActivationDeactivatesTheOldHandlerFirst)
{
    QStringList log;
    // Two handlers of one class can live side by side because their keys differ; the lookup by
    // class further down needs the key to choose between them.
    auto* a = static_cast<TRecordingMode*>(View->CreateModeHandler(ModeHandlerClass<TRecordingMode>(), 1));
    auto* b = static_cast<TRecordingMode*>(View->CreateModeHandler(ModeHandlerClass<TRecordingMode>(), 2));
    a->Log = &log;
    b->Log = &log;
    int changes = 0;
    View->OnModeChange = [&](TCustomContainer*) { ++changes; };
    // No mode is current yet, so activating none changes nothing and answers false.
    EXPECT_FALSE(View->ActivateModeHandler(nullptr, -1, -1));
    EXPECT_TRUE(View->ActivateModeHandler(a, 1, 2));
    EXPECT_TRUE(IsModeCurrent(a));
    // -1 means keep the present value, so for the current handler this asks for no change, just as
    // repeating 1 and 2 does.
    EXPECT_FALSE(View->ActivateModeHandler(a, -1, -1));
    EXPECT_FALSE(View->ActivateModeHandler(a, 1, 2));
    EXPECT_TRUE(View->ActivateModeHandler(b, 3, -1));
    EXPECT_FALSE(IsModeCurrent(a));
    // The handler is already current, but its item changes from 0 to 4, so it is deactivated and
    // activated again with itself as the successor. The group was given as -1 and stays 3.
    EXPECT_TRUE(View->ActivateModeHandler(b, -1, 4));
    EXPECT_EQ(b->Group(), 3);
    EXPECT_EQ(b->Item(), 4);
    // One for each call that answered true: a, then b, then b with its new item. The three refused
    // calls are not counted.
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(log,
        (QStringList {"RecordingMode activate", "RecordingMode deactivate RecordingMode 3", "RecordingMode activate",
            "RecordingMode deactivate RecordingMode -1", "RecordingMode activate"}));
    EXPECT_EQ(View->FindModeHandlerByClass(ModeHandlerClass<TRecordingMode>(), 2), b);
    EXPECT_EQ(View->FindModeHandlerByClass(ModeHandlerClass<TRecordingMode>(), 3), nullptr);
    // The destroying view deactivates the current handler while the log lives.
    View.reset();
    EXPECT_EQ(log.last(), QStringLiteral("RecordingMode deactivate none -2147483647"));
}

TEST_F(TrackingTest, AFailedSwitchReachesTheCallerAndLeavesTheOldModeCurrent)
{
    // Both modes are of one class: the log tells old (A) and new (B) apart by its order.
    const QString deactivated = QStringLiteral("RecordingMode deactivate RecordingMode 5");
    const QString activated = QStringLiteral("RecordingMode activate");
    const struct
    {
        const char* name;
        int failingDeactivations; // of the old mode
        int failingActivations; // of the new mode
        int oldFailingReactivations;
        const char* error;
        bool oldStaysCurrent;
        QStringList log;
    } cases[] = {
        {"old refuses to go", 1, 0, 0, "занят", true, {deactivated}},
        {"new fails to come", 0, 1, 0, "не готов", true, {deactivated, activated, activated}},
        {"neither comes back", 0, 1, 1, "не готов", false, {deactivated, activated, activated}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList log;
        auto* a = static_cast<TRecordingMode*>(View->CreateModeHandler(ModeHandlerClass<TRecordingMode>(), 10));
        auto* b = static_cast<TRecordingMode*>(View->CreateModeHandler(ModeHandlerClass<TRecordingMode>(), 11));
        // The old mode goes in before its log and failure counters are set. Otherwise its first
        // activation would use up the failure meant for its return and would add a line to the
        // log.
        ASSERT_TRUE(View->ActivateModeHandler(a, 1, 2));
        a->Log = &log;
        b->Log = &log;
        a->FailingDeactivations = c.failingDeactivations;
        a->FailingActivations = c.oldFailingReactivations;
        b->FailingActivations = c.failingActivations;
        const int changes = View->ModeChangeCount();
        try {
            View->ActivateModeHandler(b, 5, 6);
            ADD_FAILURE() << "no error";
        } catch (const EContainerModeError& e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(c.error));
        }
        EXPECT_EQ(View->CurrentModeHandler(), c.oldStaysCurrent ? a : nullptr);
        EXPECT_EQ(View->ModeChangeCount(), changes + (c.oldStaysCurrent ? 0 : 1));
        // The failed mode keeps its parameters; the old one its own.
        EXPECT_EQ(b->Group(), 0);
        EXPECT_EQ(b->Item(), 0);
        EXPECT_EQ(a->Group(), 1);
        EXPECT_EQ(a->Item(), 2);
        EXPECT_EQ(log, c.log);
        // The log dies with this round of the loop, so both handlers let go of it before the old
        // mode is deactivated. Clearing the failures and the current mode gives the next case a
        // clean start.
        a->Log = nullptr;
        b->Log = nullptr;
        a->FailingActivations = 0;
        View->ActivateModeHandler(nullptr, -1, -1);
    }
}

TEST_F(TrackingTest, TheDestroyingViewGoesPastAModeThatRefusesToGo)
{
    auto* a = static_cast<TRecordingMode*>(View->CreateModeHandler(ModeHandlerClass<TRecordingMode>(), 1));
    ASSERT_TRUE(View->ActivateModeHandler(a, -1, -1));
    // The handler throws from Deactivate while the view is being destroyed; the error must stay
    // inside, as nothing may leave a destructor.
    a->FailingDeactivations = 1;
    EXPECT_NO_THROW(View.reset());
}

TEST_F(TrackingTest, ModesAreFoundByNameExactlyAndByClassNameIgnoringCase)
{
    TContainerModeHandler* pan = View->FindModeHandler(QStringLiteral("ContainerModePan"));
    ASSERT_NE(pan, nullptr);
    // FindModeHandler compares the identifier with case, while the activation by class name below
    // accepts the same spelling. A name that matches nothing answers false and does not throw.
    EXPECT_EQ(View->FindModeHandler(QStringLiteral("containermodepan")), nullptr);
    EXPECT_TRUE(View->ActivateModeHandlerByClassName(QStringLiteral("containermodepan"), -1, -1));
    EXPECT_EQ(View->CurrentModeHandler(), pan);
    EXPECT_EQ(View->Mode(), cmPan);
    EXPECT_FALSE(View->ActivateModeHandlerByClassName(QStringLiteral("NoSuchMode"), -1, -1));
}

TEST_F(TrackingTest, ActivatingAnUnregisteredClassRegistersItOnce)
{
    const int count = View->GetModeHandlerCount();
    // No handler of this class and key exists, so the view makes one, marks it as auto-created and
    // activates it. Its class is none of the standard ones, so Mode() answers cmCustom.
    EXPECT_TRUE(View->ActivateModeHandlerClass(ModeHandlerClass<TPlainMode>(), 7, -1, -1));
    ASSERT_EQ(View->GetModeHandlerCount(), count + 1);
    TContainerModeHandler* made = View->CurrentModeHandler();
    EXPECT_TRUE(made->AutoCreated());
    EXPECT_EQ(made->ModeKey(), 7);
    EXPECT_EQ(View->Mode(), cmCustom);
    // Leaving for another mode makes the second activation a real switch. It finds the handler by
    // class and key and adds none.
    View->SetMode(cmZoomIn);
    EXPECT_TRUE(View->ActivateModeHandlerClass(ModeHandlerClass<TPlainMode>(), 7, -1, -1));
    EXPECT_EQ(View->GetModeHandlerCount(), count + 1);
    EXPECT_EQ(View->CurrentModeHandler(), made);
    // A null class stands for no mode.
    EXPECT_TRUE(View->ActivateModeHandlerClass(nullptr, 0, -1, -1));
    EXPECT_EQ(View->Mode(), cmNone);
}

TEST_F(TrackingTest, ModePropertySwitchesTheStandardModes)
{
    EXPECT_EQ(View->Mode(), cmNone);
    for (const TContainerMode mode : {cmZoomIn, cmZoomOut, cmPan, cmMeasureDistance, cmMeasureSquare}) {
        View->SetMode(mode);
        EXPECT_EQ(View->Mode(), mode);
    }
    View->SetMode(cmPan);
    // cmCustom names no particular handler, so setting it clears the mode. Pan is set first so
    // that there is something to clear.
    View->SetMode(cmCustom);
    EXPECT_EQ(View->Mode(), cmNone);
    EXPECT_EQ(View->CurrentModeHandler(), nullptr);
}

TEST(ContainerWindowTest, CurrentModeHearsOfTheWindowOnce)
{
    TCustomContainer view;
    QStringList log;
    auto* mode = static_cast<TRecordingMode*>(view.CreateModeHandler(ModeHandlerClass<TRecordingMode>(), 0));
    view.ActivateModeHandler(mode, -1, -1);
    // The log is attached after the activation, so it holds the window call alone. Showing the
    // view a second time reuses its window and adds no entry.
    mode->Log = &log;
    view.show();
    view.hide();
    view.show();
    EXPECT_EQ(log, QStringList {"RecordingMode window"});
    // The list was declared after the view and is destroyed before it. Without this line the
    // view's destructor would make the mode write to a dead list.
    mode->Log = nullptr;
}

TEST_F(TrackingTest, EscapeReturnsToTheDefaultMode)
{
    View->SetMode(cmZoomIn);
    QTest::keyClick(View.get(), Qt::Key_Escape);
    EXPECT_EQ(View->Mode(), cmZoomIn); // no default mode: nothing happens

    QStringList log;
    // The default is given as a class. The handler is made on the first Escape, so its log can be
    // attached no earlier than after that key.
    View->SetDefaultModeHandlerClass(ModeHandlerClass<TRecordingMode>());
    QTest::keyClick(View.get(), Qt::Key_Escape);
    auto* made = qobject_cast<TRecordingMode*>(View->CurrentModeHandler());
    ASSERT_NE(made, nullptr);
    made->Log = &log;
    // The default mode is already current, so Escape neither restarts nor resets it.
    QTest::keyClick(View.get(), Qt::Key_Escape);
    EXPECT_EQ(View->CurrentModeHandler(), made);
    EXPECT_TRUE(log.isEmpty());
    View->SetMode(cmPan);
    // The argument true adds the reset that follows the activation in the log.
    View->ReturnToDefaultMode(true);
    EXPECT_EQ(log,
        (QStringList {
            "RecordingMode deactivate ContainerModePan -1", "RecordingMode activate", "RecordingMode reset"}));
    // Destroyed here because the current mode still points at the local log.
    View.reset();
}

// ---------------------------------------------------------------------------
// Routing

TEST_F(TrackingTest, PressHandledByTheCurrentModeReachesListenersHandled)
{
    auto* current = static_cast<TRecordingMode*>(View->CreateModeHandler(ModeHandlerClass<TRecordingMode>(), 1));
    auto* listener = static_cast<TRecordingMode*>(View->CreateModeHandler(ModeHandlerClass<TRecordingMode>(), 2));
    // The current mode gets the press first and marks it handled. The listener is still called and
    // sees the flag set, and the view then leaves its popup menu alone.
    current->HandlesPress = true;
    listener->Listens = true;
    View->ActivateModeHandler(current, -1, -1);
    QMenu menu;
    View->SetPopupMenu(&menu);
    int popups = 0;
    View->OnPopupMenu = [&](TCustomContainer*, QMenu*&, bool& handled) {
        ++popups;
        handled = true;
    };
    QTest::mouseClick(Port, Qt::RightButton, Qt::NoModifier, {20, 20});
    EXPECT_TRUE(listener->SeenHandled);
    EXPECT_EQ(popups, 0);
    // A listener that keeps the base press clears the flag: the view goes on.
    listener->KeepsBaseMouseDown = true;
    QTest::mouseClick(Port, Qt::RightButton, Qt::NoModifier, {20, 20});
    EXPECT_EQ(popups, 1);
    EXPECT_EQ(View->PopupPoint(), QPoint(20, 20));
}

TEST_F(TrackingTest, RightClickWithoutAMenuPans)
{
    View->SetView(TFlatPoint {0, 150}, vaNone, 1);
    // The press does not return until the pan is over, so the move and the release have to be
    // queued before it is sent.
    WhenWaiting([this] {
        MoveTo(Port, {50, 60}, Qt::RightButton);
        QTest::mouseRelease(Port, Qt::RightButton, Qt::NoModifier, {50, 60});
    });
    QTest::mousePress(Port, Qt::RightButton, Qt::NoModifier, {20, 20});
    // The pointer moved 30 right and 40 down, and the content moves with it: the origin goes from
    // 0 to 0 - 30 = -30 in X and, as flat Y runs up, from 150 to 150 + 40 = 190 in Y.
    EXPECT_DOUBLE_EQ(View->Origin().X, -30);
    EXPECT_DOUBLE_EQ(View->Origin().Y, 190);
}

TEST_F(TrackingTest, ForcedFormatCursorTurnsMultiWithCtrlOrShift)
{
    View->SetMode(cmMeasureDistance);
    MoveTo(Port, {20, 20});
    EXPECT_EQ(View->ViewCursor(), 125);
    // The forced cursor replaces the mode's own 125 at once. The modifiers are taken from the
    // mouse moves, so each change of key is sent with a move to a new place.
    View->SetForcedCursor(119);
    EXPECT_EQ(View->ViewCursor(), 119);
    MoveTo(Port, {21, 20}, Qt::NoButton, Qt::ControlModifier);
    EXPECT_EQ(View->ViewCursor(), 124);
    MoveTo(Port, {22, 20}, Qt::NoButton, Qt::ShiftModifier);
    EXPECT_EQ(View->ViewCursor(), 124);
    MoveTo(Port, {23, 20});
    EXPECT_EQ(View->ViewCursor(), 119);
    // Zero lifts the forced cursor. Without a mode the view then falls back to -2.
    View->SetForcedCursor(0);
    View->SetMode(cmNone);
    EXPECT_EQ(View->ViewCursor(), -2);
}

TEST_F(TrackingTest, CrossHairLinesFollowTheAngle)
{
    View->SetCrossCursorVisible(true);
    QLine first;
    QLine second;
    View->CrossCursorLines({50, 40}, first, second);
    // L = 2 * (200 + 150) = 700; at 0 degrees c = 0 and e = 700.
    EXPECT_EQ(first, QLine(50, 740, 50, -660));
    EXPECT_EQ(second, QLine(750, 40, -650, 40));
    View->SetCrossCursorAngle(90);
    View->CrossCursorLines({50, 40}, first, second);
    // A quarter turn puts the first line where the second one was.
    EXPECT_EQ(first, QLine(750, 40, -650, 40));
    MoveTo(Port, {50, 40});
    EXPECT_EQ(View->CrossCursorPos(), QPoint(50, 40));
    View->HideCrossCursor();
    // (-1, -1) lies outside the view and stands for a hidden cross.
    EXPECT_EQ(View->CrossCursorPos(), QPoint(-1, -1));
}

// ---------------------------------------------------------------------------
// The standard modes

namespace {

struct StandardModeRow
{
    TContainerMode mode;
    const char* ident;
    const char* caption;
    const char* hint;
    const char* name;
    int image;
    int shortCut;
    int orderGroup;
    int orderPosition;
    // Whether the mode is disabled while the full extent is empty.
    bool needsExtent;
};

int alt(Qt::Key key)
{
    return QKeySequence(Qt::ALT | key)[0].toCombined();
}

} // namespace

TEST_F(TrackingTest, StandardModesDescribeThemselvesAsTheTableSays)
{
    const StandardModeRow rows[] {
        {cmZoomIn, "ContainerModeZoomIn", "Увеличение", "Увеличение\r\nизображения", "Режим увеличения изображения",
            348, alt(Qt::Key_I), 20, 10, true},
        {cmZoomOut, "ContainerModeZoomOut", "Уменьшение", "Уменьшение\r\nизображения", "Режим уменьшения изображения",
            349, alt(Qt::Key_O), 20, 20, true},
        {cmPan, "ContainerModePan", "Панорамирование", "Панорамирование\r\nизображения",
            "Режим панорамирования изображения", 351, alt(Qt::Key_P), 20, 30, true},
        {cmMeasureDistance, "ContainerModeMeasureDistance", "Измерение расстояний", "Измерение\r\nрасстояний",
            "Режим измерения расстояний", 354, 77, 30, 10, false},
        {cmMeasureSquare, "ContainerModeMeasureSquare", "Измерение площадей", "Измерение\r\nплощадей",
            "Режим измерения площадей", 355, 83, 30, 20, false},
    };
    // A new view brings these five handlers with it, in the order of the table, so an index serves
    // for both.
    ASSERT_EQ(View->GetModeHandlerCount(), 5);
    bool hasExtent = false;
    View->OnGetFullExtent = [&](TCustomContainer*, TFlatRect& extent) {
        // The second rectangle has its left side right of its right side and its top below its
        // bottom, which counts as empty. The callback reads hasExtent at each call, so the loop
        // can switch between the two states.
        extent = hasExtent ? TFlatRect {0, 10, 10, 0} : TFlatRect {1, 0, 0, 1};
    };
    for (int i = 0; i < 5; ++i) {
        const StandardModeRow& row = rows[i];
        SCOPED_TRACE(row.ident);
        TContainerModeHandler* handler = View->GetModeHandler(i);
        EXPECT_EQ(handler->metaObject(), StandardModeClass(row.mode)->Meta);
        EXPECT_EQ(handler->ModeKey(), 0);
        EXPECT_EQ(handler->GetModeIdent(), QString::fromLatin1(row.ident));
        hasExtent = false;
        TModeInfo info = handler->GetModeInfo();
        EXPECT_EQ(info.Caption, QString::fromUtf8(row.caption));
        EXPECT_EQ(info.Hint, QString::fromUtf8(row.hint));
        EXPECT_EQ(info.Name, QString::fromUtf8(row.name));
        EXPECT_EQ(info.ImageIndex, row.image);
        EXPECT_EQ(info.ShortCut, row.shortCut);
        EXPECT_EQ(info.OrderGroup, row.orderGroup);
        EXPECT_EQ(info.OrderPosition, row.orderPosition);
        // With an empty extent the zoom and pan modes are disabled and the measuring modes are
        // not. Once the extent is filled, all five are enabled.
        EXPECT_EQ(info.Enabled, !row.needsExtent);
        hasExtent = true;
        EXPECT_TRUE(GetModeEnabled(handler));
    }
}

TEST_F(TrackingTest, OtherButtonsInTheStandardModesLeaveThePressToTheView)
{
    for (const TContainerMode mode : {cmZoomIn, cmZoomOut, cmPan, cmMeasureDistance, cmMeasureSquare}) {
        View->SetMode(mode);
        for (const Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
            bool handled = false;
            // Calls the handler directly, past the view's routing, so the flag shows the mode's
            // own decision. If a mode claimed the right button, the view could no longer open its
            // menu or pan.
            View->CurrentModeHandler()->MouseDown(button, ShiftStateOf(Qt::NoModifier, button), 10, 10, handled);
            EXPECT_FALSE(handled) << mode;
        }
    }
}

TEST_F(TrackingTest, MeasuringCursorsAreFixed)
{
    View->SetMode(cmMeasureDistance);
    EXPECT_EQ(View->GetCursorAt(TShiftState(), 1, 1), 125);
    View->SetMode(cmMeasureSquare);
    EXPECT_EQ(View->GetCursorAt(TShiftState(), 1, 1), 126);
}

TEST_F(TrackingTest, ZoomInModeClickZoomsInAndADraggedFrameIsShown)
{
    View->OnGetFullExtent = [](TCustomContainer*, TFlatRect& extent) { extent = TFlatRect {0, 150, 200, 0}; };
    std::uint32_t now = 0;
    // A simulated clock: the first function tells the time, the second moves it on by 1000 instead
    // of waiting, so the zoom animation ends without real delay.
    View->AnimationClock = TAnimationClock {[&] { return now; }, [&] { now += 1000; }};
    View->SetMode(cmZoomIn);
    // Press and release at one point make a click, which enlarges the scale by a quarter, from 1
    // to 1.25.
    WhenWaiting([this] { QTest::mouseRelease(Port, Qt::LeftButton, Qt::NoModifier, {100, 75}); });
    QTest::mousePress(Port, Qt::LeftButton, Qt::NoModifier, {100, 75});
    EXPECT_NEAR(View->ViewScale(), 1.25, 1e-9);

    const double scale = View->ViewScale();
    WhenWaiting([this] {
        MoveTo(Port, {120, 90}, Qt::LeftButton);
        QTest::mouseRelease(Port, Qt::LeftButton, Qt::NoModifier, {120, 90});
    });
    // The frame runs from (20, 15) to (120, 90), so it is 100 by 75, half of the view each way.
    // Fitting it would double the scale; the test asks for more than 1.5 times.
    QTest::mousePress(Port, Qt::LeftButton, Qt::NoModifier, {20, 15});
    EXPECT_GT(View->ViewScale(), scale * 1.5);
}

// ---------------------------------------------------------------------------
// Measuring

struct MeasureCase
{
    const char* name;
    QList<QPoint> clicks;
    // Where the pointer rests after the last click; the segment under test runs from the last
    // click to here.
    QPoint pointer;
    double lastLength;
    double deltaX;
    double deltaY;
    // Direction of the last segment in radians, counted anticlockwise from north: west is Pi / 2
    // and east is 3 * Pi / 2.
    double azimuth;
    // Turn from the previous segment, positive to the left. With a single point there is no
    // previous segment, and north takes its place.
    double angle;
};

class Measuring : public TrackingTest, public testing::WithParamInterface<MeasureCase>
{
};

TEST_P(Measuring, DistanceModeReportsTheLastSegment)
{
    const MeasureCase& row = GetParam();
    View->SetMode(cmMeasureDistance);
    QList<std::array<double, 6>> reports;
    View->OnMeasureDistance
        = [&](TCustomContainer*, double length, double last, double dx, double dy, double azimuth, double angle) {
              reports.append({length, last, dx, dy, azimuth, angle});
          };
    WhenWaiting([&] {
        // The first click's press is sent at the end of the test and starts the measuring, so the
        // queue begins with its release.
        QTest::mouseRelease(Port, Qt::LeftButton, Qt::NoModifier, row.clicks.first());
        for (qsizetype i = 1; i < row.clicks.size(); ++i) {
            ClickAt(Port, row.clicks[i]);
        }
        // Drops what the clicks reported, so the one report that remains comes from the move to
        // the pointer. Escape then ends the loop and adds none.
        reports.clear();
        MoveTo(Port, row.pointer);
        QTest::keyClick(Port, Qt::Key_Escape);
    });
    MoveTo(Port, row.clicks.first());
    QTest::mousePress(Port, Qt::LeftButton, Qt::NoModifier, row.clicks.first());
    ASSERT_EQ(reports.size(), 1);
    const auto& r = reports.first();
    // Entry 0, the total length, is not compared; the table describes the last segment alone.
    EXPECT_NEAR(r[1], row.lastLength, 1e-9);
    EXPECT_NEAR(r[2], row.deltaX, 1e-9);
    EXPECT_NEAR(r[3], row.deltaY, 1e-9);
    EXPECT_NEAR(r[4], row.azimuth, 1e-9);
    EXPECT_NEAR(r[5], row.angle, 1e-9);
    EXPECT_FALSE(View->Tracking());
}

constexpr double Pi = std::numbers::pi;

// Device Y runs down, flat Y up: a pointer above the last point is north.
INSTANTIATE_TEST_SUITE_P(Modes, Measuring,
    testing::Values(MeasureCase {"OnePointNorth", {{50, 100}}, {50, 60}, 40, 0, 40, 0, 0},
        MeasureCase {"OnePointWest", {{50, 100}}, {20, 100}, 30, -30, 0, Pi / 2, Pi / 2},
        MeasureCase {"OnThePoint", {{50, 100}}, {50, 100}, 0, 0, 0, 0, 0},
        MeasureCase {"TurnLeftFromEast", {{50, 100}, {90, 100}}, {90, 60}, 40, 0, 40, 0, Pi / 2},
        MeasureCase {"TurnRightFromNorth", {{50, 100}, {50, 60}}, {80, 60}, 30, 30, 0, 3 * Pi / 2, -Pi / 2},
        MeasureCase {"TwoPointsAtOnePlace", {{50, 100}, {50, 100}}, {50, 60}, 40, 0, 40, 0, Pi / 2}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(TrackingTest, AreaModeReportsTheTriangleWithThePointer)
{
    View->SetMode(cmMeasureSquare);
    double square = 0;
    double perimeter = 0;
    int reports = 0;
    // Each report overwrites the one before, so the values checked are those of the last one.
    View->OnMeasureSquare = [&](TCustomContainer*, double s, double p, double, double, double, double, double) {
        square = s;
        perimeter = p;
        ++reports;
    };
    WhenWaiting([&] {
        QTest::mouseRelease(Port, Qt::LeftButton, Qt::NoModifier, {10, 100});
        ClickAt(Port, {40, 100});
        MoveTo(Port, {40, 60});
        QTest::keyClick(Port, Qt::Key_Escape);
    });
    MoveTo(Port, {10, 100});
    EXPECT_EQ(reports, 0); // no report before the first point
    QTest::mousePress(Port, Qt::LeftButton, Qt::NoModifier, {10, 100});
    // The two points and the pointer form a right triangle with sides of 30, 40 and 50: the area
    // is 30 * 40 / 2 = 600 and the perimeter is 120.
    EXPECT_NEAR(square, 600, 1e-9);
    EXPECT_NEAR(perimeter, 120, 1e-9);
}

TEST_F(TrackingTest, DestroyingAMeasuringModeClearsTheStatus)
{
    QStringList messages;
    View->OnStatusMessage = [&](TCustomContainer*, const QString& text) { messages.append(text); };
    View.reset();
    // Two empty texts, one for each of the two measuring modes, although neither was ever active.
    // The view is destroyed inside the test while the list the callback fills still exists.
    EXPECT_EQ(messages, (QStringList {QString(), QString()}));
}

// ---------------------------------------------------------------------------
// The list of modes, which a bar of the view's modes follows

namespace {

struct ModeListCase
{
    const char* name;
    // Changes the view's list; answers the handler that joined it, or null.
    std::function<TContainerModeHandler*(TCustomContainer& view, TRecordingModeEvents& client)> change;
    // How often modeHandlersChanged must fire, which can differ from the change in the count.
    int told;
    int countChange;
};

class ModeListChanges : public TrackingTest, public testing::WithParamInterface<ModeListCase>
{
};

} // namespace

TEST_P(ModeListChanges, AreToldAndAScriptsModeIsListedLikeAnyOther)
{
    const ModeListCase& row = GetParam();
    RegisterCompositionsClasses();
    auto client = makeComObject<TRecordingModeEvents>();
    client->Caption = QStringLiteral("Отметки");
    int told = 0;
    QObject::connect(View.get(), &TContainerModeHost::modeHandlersChanged, [&told] { ++told; });
    // Taken before the change, as the view already holds its standard modes.
    const int before = View->GetModeHandlerCount();
    TContainerModeHandler* joined = row.change(*View, *client);
    EXPECT_EQ(told, row.told);
    EXPECT_EQ(View->GetModeHandlerCount(), before + row.countChange);
    if (joined) {
        // Listed as a bar lists any mode: last, by its caption.
        EXPECT_EQ(View->GetModeHandler(View->GetModeHandlerCount() - 1), joined);
        EXPECT_FALSE(GetModeCaption(joined).isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ModeListChanges,
    testing::Values(ModeListCase {"ScriptsOwnMode",
                        [](TCustomContainer& view, TRecordingModeEvents& client) -> TContainerModeHandler* {
                            ComPtr<ICustomContainer> twin = GetContainerAutomationObject(&view);
                            ComPtr<IContainerModeHandler> mode;
                            // The script's client supplies the caption, and the view wraps it in a
                            // handler of its own. The automation references end with this
                            // function, yet the mode must still be listed when the test counts
                            // afterwards.
                            EXPECT_EQ(twin->AddMode(&client, mode.put()), S_OK);
                            TContainerModeHandler* handler = view.GetModeHandler(view.GetModeHandlerCount() - 1);
                            EXPECT_EQ(GetModeCaption(handler), QStringLiteral("Отметки"));
                            return handler;
                        },
                        1, 1},
        ModeListCase {"StandardMode",
            [](TCustomContainer& view, TRecordingModeEvents&) {
                // The view already has a handler of this class with key 0; the new key 7 makes a
                // second one.
                return view.CreateModeHandler(StandardModeClass(cmMeasureSquare), 7);
            },
            1, 1},
        ModeListCase {"ModeGone",
            [](TCustomContainer& view, TRecordingModeEvents&) -> TContainerModeHandler* {
                // Joining and leaving are told separately, so the signal fires twice while the
                // count ends where it began. Deleting a handler is enough to take it off the
                // view's list.
                delete view.CreateModeHandler(StandardModeClass(cmPan), 9);
                return nullptr;
            },
            2, 0},
        // A client mode without a client is none.
        ModeListCase {"NoClient",
            [](TCustomContainer& view, TRecordingModeEvents&) -> TContainerModeHandler* {
                ComPtr<ICustomContainer> twin = GetContainerAutomationObject(&view);
                ComPtr<IContainerModeHandler> mode;
                // The view must neither list a mode nor send the signal for a null client.
                twin->AddMode(nullptr, mode.put());
                return nullptr;
            },
            0, 0}),
    [](const auto& row) { return std::string(row.param.name); });

#include "ContainerModesTest.moc"
