/*
 * Pins down where a modal dialog is placed and how long its owner is remembered. A visible owner
 * window has the dialog centred over it and kept inside the work area; with no usable window the
 * screen is the reference. ShowModal and PlaceModalForm take the active window as owner, and it is
 * forgotten once the form is visible or destroyed. Owner and message-wait hook outlive a single
 * test, so the fixture clears both.
 */
#include "sx/controls/Forms2.h"

#include <QApplication>
#include <QDialog>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

class Forms2Test : public ::testing::Test
{
protected:
    void TearDown() override
    {
        SetModalOwnerWindow(nullptr);
        // A test's hook captures its local variables by reference and must not stay installed
        // after it ends.
        SetMessageWaitHook({});
    }

    // A visible top-level window whose frame lies at the given place.
    std::unique_ptr<QWidget> shownWindow(const QRect& frame)
    {
        auto window = std::make_unique<QWidget>();
        window->setGeometry(frame);
        window->show();
        // Whatever frame the platform adds, the window's own frame is what the rule centres on.
        window->move(frame.topLeft());
        return window;
    }

    static QSize workArea() { return QGuiApplication::primaryScreen()->availableGeometry().size(); }
};

} // namespace

TEST_F(Forms2Test, AModalDialogIsCentredOverItsVisibleOwner)
{
    auto owner = shownWindow(QRect(100, 50, 400, 300));
    SetModalOwnerWindow(owner.get());
    const QRect frame = owner->frameGeometry();
    int x = -1;
    int y = -1;
    CenterForm(200, 101, x, y);
    EXPECT_EQ(x, frame.left() + (frame.width() - 200) / 2);
    // Integer division drops the half: with a frame height of 300, (300 - 101) / 2 is 99, so y is
    // 50 + 99 = 149.
    EXPECT_EQ(y, frame.top() + (frame.height() - 101) / 2);
    EXPECT_EQ(frame.topLeft(), QPoint(100, 50));
}

TEST_F(Forms2Test, AScreenCentredDialogStillFollowsItsOwner)
{
    auto owner = shownWindow(QRect(10, 20, 300, 200));
    SetModalOwnerWindow(owner.get());
    QWidget dialog;
    dialog.setGeometry(0, 0, 100, 60);
    int x = 0;
    int y = 0;
    AdjustFormPosition(&dialog, poScreenCenter, x, y);
    const QRect frame = owner->frameGeometry();
    EXPECT_EQ(x, frame.left() + (frame.width() - 100) / 2);
    EXPECT_EQ(y, frame.top() + (frame.height() - 60) / 2);
}

TEST_F(Forms2Test, ADesignedPositionIsKept)
{
    auto owner = shownWindow(QRect(10, 20, 300, 200));
    SetModalOwnerWindow(owner.get());
    QWidget dialog;
    dialog.setGeometry(33, 44, 100, 60);
    int x = 0;
    int y = 0;
    AdjustFormPosition(&dialog, poDesigned, x, y);
    // x and y start at 0 while the dialog is at 33, 44, so outputs left unwritten would fail.
    EXPECT_EQ(x, dialog.x());
    EXPECT_EQ(y, dialog.y());
}

TEST_F(Forms2Test, ADialogWiderThanTheScreenIsPlacedAtTheLeftEdge)
{
    auto owner = shownWindow(QRect(100, 50, 400, 300));
    SetModalOwnerWindow(owner.get());
    int x = -1;
    int y = -1;
    // Centring and pulling the right edge inside both give a negative x here; the left edge takes
    // precedence and x stops at 0.
    CenterForm(workArea().width() + 500, 100, x, y);
    EXPECT_EQ(x, 0);
}

TEST_F(Forms2Test, ADialogIsKeptInsideTheWorkArea)
{
    const QSize area = workArea();
    auto owner = shownWindow(QRect(area.width() - 150, area.height() - 100, 200, 150));
    SetModalOwnerWindow(owner.get());
    int x = -1;
    int y = -1;
    // Centred over a frameless owner, x would be the area width - 200 and the right edge 100 past
    // the area, so the dialog moves left to width - 300. Its height is treated the same way.
    CenterForm(300, 250, x, y);
    EXPECT_EQ(x, area.width() - 300);
    EXPECT_EQ(y, area.height() - 250);
}

TEST_F(Forms2Test, WithoutOwnerActiveFormOrMainWindowTheFormIsCentredOnTheScreen)
{
    // A hidden owner does not count.
    auto owner = std::make_unique<QWidget>();
    owner->setGeometry(0, 0, 50, 50);
    SetModalOwnerWindow(owner.get());
    // An active window would serve as the reference instead of the screen.
    if (QApplication::activeWindow()) {
        GTEST_SKIP() << "another test left an active window";
    }
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    int x = -1;
    int y = -1;
    CenterForm(201, 99, x, y);
    // The full screen counts here, not the work area. A width of 1920 gives (1920 - 201) / 2 =
    // 859.
    EXPECT_EQ(x, (screen.width() - 201) / 2);
    EXPECT_EQ(y, (screen.height() - 99) / 2);
}

TEST_F(Forms2Test, TheOwnerIsForgottenWhenItGoesAway)
{
    auto owner = std::make_unique<QWidget>();
    SetModalOwnerWindow(owner.get());
    EXPECT_EQ(ModalOwnerWindow(), owner.get());
    owner.reset();
    EXPECT_EQ(ModalOwnerWindow(), nullptr);
}

TEST_F(Forms2Test, AnInstalledHookReplacesTheSystemWait)
{
    int calls = 0;
    SetMessageWaitHook([&] { ++calls; });
    // Without the hook this would block until an event arrives.
    WaitForMessage();
    WaitForMessage();
    EXPECT_EQ(calls, 2);
}

TEST_F(Forms2Test, WithoutHookTheWaitReturnsAfterTheNextEvent)
{
    bool fired = false;
    // Queued before the wait, as this timer is the event that ends it.
    QTimer::singleShot(0, [&] { fired = true; });
    WaitForMessage();
    EXPECT_TRUE(fired);
}

TEST_F(Forms2Test, PixelsPerInchAreFixedAt96)
{
    FixScreenPixelsPerInch();
    EXPECT_EQ(ScreenPixelsPerInch(), 96);
}

TEST_F(Forms2Test, AModalShowCentresTheFormOverTheWindowThatOpenedIt)
{
    auto opener = shownWindow(QRect(300, 200, 600, 400));
    const QRect frame = opener->frameGeometry();

    struct Case
    {
        const char* name;
        TPosition position;
        bool centred;
    };
    const Case cases[] = {{"ScreenCenter", poScreenCenter, true}, {"MainFormCenter", poMainFormCenter, true},
        {"OwnerFormCenter", poOwnerFormCenter, true}, {"Designed", poDesigned, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each case, since the dialog shown before may have taken the activation and
        // ShowModal reads its owner from there.
        QApplication::setActiveWindow(opener.get());
        ASSERT_EQ(QApplication::activeWindow(), opener.get());
        QDialog dialog;
        dialog.resize(200, 100);
        // Far from the centred place, which is 500, 350 for a frameless opener, so the two
        // outcomes cannot be confused.
        dialog.move(7, 9);
        QRect shownAt;
        // Starts non-null, so a null afterwards proves that the timer ran and found the owner
        // already cleared.
        QWidget* ownerWhileShown = opener.get();
        // Fires inside the modal loop; its accept() is what lets ShowModal return.
        QTimer::singleShot(0, &dialog, [&] {
            shownAt = QRect(dialog.pos(), dialog.size());
            ownerWhileShown = ModalOwnerWindow();
            dialog.accept();
        });
        EXPECT_EQ(ShowModal(dialog, c.position), QDialog::Accepted);
        const QPoint expected = c.centred
            ? QPoint(frame.left() + (frame.width() - 200) / 2, frame.top() + (frame.height() - 100) / 2)
            : QPoint(7, 9);
        EXPECT_EQ(shownAt.topLeft(), expected);
        // Stored only until the form is visible.
        EXPECT_EQ(ownerWhileShown, nullptr);
        EXPECT_EQ(ModalOwnerWindow(), nullptr);
    }
}

TEST_F(Forms2Test, AFormThatNeverShowsForgetsItsOwner)
{
    auto opener = shownWindow(QRect(100, 100, 300, 200));
    QApplication::setActiveWindow(opener.get());
    {
        // Placed but not shown, so only its destruction at the end of this block can clear the
        // owner.
        QDialog dialog;
        PlaceModalForm(dialog, poScreenCenter);
        EXPECT_EQ(ModalOwnerWindow(), opener.get());
    }
    EXPECT_EQ(ModalOwnerWindow(), nullptr);
}
