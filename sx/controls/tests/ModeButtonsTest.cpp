/*
 * Checks toolbar buttons that switch the mode of a view. A fake handler supplies caption, image,
 * enabled state and sub-modes, and a small window joins the mode host, the dock, the toolbar set
 * and one user toolbar. A test adds items that name a mode by its ident, calls ApplyToWindow to
 * make the buttons, and then finds them by position. Clicks go through the button to the host and
 * on to the handler's Activate, while InitiateAction makes a button read its state again. Handlers
 * must exist before ApplyToWindow if their buttons are to be live.
 */
#include "sx/controls/DocTBars.h"

#include "ToolbarTestImages.h"
#include "sx/controls/ImgLists.h"

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// The public fields are switches and a counter that a test changes or reads between refreshes.
// With groups left at 0 the mode gets a plain button, with 2 a menu button.
class Mode : public TContainerModeHandler
{
public:
    Mode(TContainerModeHost* view, const QString& id, int image, int groups = 0)
        : TContainerModeHandler(view, id)
        , m_image(image)
        , m_groups(groups)
    {
    }
    TModeInfo GetModeInfo() const override
    {
        TModeInfo info;
        info.Caption = GetModeIdent();
        info.Hint = QStringLiteral("Режим ") + GetModeIdent();
        info.ImageIndex = m_image;
        // Read afresh at each call, so a changed flag reaches a button only when the button asks
        // again.
        info.Enabled = enabled;
        return info;
    }
    int GetGroupNumber() const override { return m_groups; }
    void GetGroup(int group, QString& name, int& number, int& image) const override
    {
        name = QStringLiteral("Группа %1").arg(group);
        // Three items in each group, so the item indexes run from 0 to 2.
        number = 3;
        image = group;
    }
    void GetItem(int group, int item, QString& name, int& image, bool& itemEnabled, int& shortCut) const override
    {
        name = QStringLiteral("Вариант %1.%2").arg(group).arg(item);
        image = 10 + item;
        itemEnabled = true;
        shortCut = 0;
    }
    void Activate() override
    {
        // The throw comes before the count, so a failed activation leaves activations as it was.
        if (fails) {
            throw EContainerModeError(QStringLiteral("Режим не готов"));
        }
        ++activations;
    }

    bool enabled = true;
    bool fails = false;
    int activations = 0;

private:
    int m_image;
    int m_groups;
};

// Members are destroyed in reverse order: the toolbar set goes before the form that owns the dock
// and the host, and the image list goes last of all.
struct ModeWindow
{
    ModeWindow()
    {
        fillToolbarTestImages(images, 1100);
        ToolbarSettings().ToolbarImageList = &images;
        dock = new QWidget(&form);
        view = new TContainerModeHost(&form);
        set.SetDock(dock);
        set.Container = view;
        user = new TUserToolbar(&set);
    }
    // The settings are shared by the tests and hold the address of a member, so it is cleared
    // before that member dies.
    ~ModeWindow() { ToolbarSettings().ToolbarImageList = nullptr; }

    // Gives null when there is no toolbar, no action at index, or the button is of another class
    // than B. The tests use this to check which class of button was made. The search runs anew at
    // each call, so it finds the buttons of the latest ApplyToWindow.
    template<class B> B* button(int index)
    {
        TAcceptToolbar* bar = form.findChildren<TAcceptToolbar*>().value(0);
        return bar ? qobject_cast<B*>(bar->widgetForAction(bar->actions().value(index))) : nullptr;
    }

    TCustomImageList images;
    QWidget form;
    QWidget* dock;
    TContainerModeHost* view;
    TDocToolbars set;
    TUserToolbar* user;
};

} // namespace

TEST(ModeButtons, MissingModeGivesADisabledPlaceholder)
{
    ModeWindow window;
    auto* pan = new Mode(window.view, QStringLiteral("Pan"), 20);
    window.user->AddItem(-1, uiViewMode, QStringLiteral("Pan"), {}, {}, -1);
    // No handler answers to this ident yet, so the item gets the placeholder.
    window.user->AddItem(-1, uiViewMode, QStringLiteral("Zoom"), {}, {}, -1);
    window.set.ApplyToWindow();
    auto* panButton = window.button<TModeToolButton>(0);
    auto* missing = window.button<TModeToolButton>(1);
    ASSERT_NE(panButton, nullptr);
    ASSERT_NE(missing, nullptr);
    EXPECT_TRUE(panButton->isEnabled());
    EXPECT_EQ(panButton->ImageIndex(), 20);
    EXPECT_FALSE(missing->isEnabled());
    EXPECT_EQ(missing->ImageIndex(), 1051);
    // A handler that comes later: the placeholder stays until the toolbars are applied again.
    new Mode(window.view, QStringLiteral("Zoom"), 21);
    // A refresh alone does not look for the handler again: the button stays disabled though Zoom
    // now exists.
    missing->InitiateAction();
    EXPECT_FALSE(missing->isEnabled());
    // A made button follows its handler on refresh.
    pan->enabled = false;
    panButton->InitiateAction();
    EXPECT_FALSE(panButton->isEnabled());
    pan->enabled = true;
    // The second apply finds the new handler. The button is fetched again by position afterwards,
    // and the pointer from the first apply is not used any more.
    window.set.ApplyToWindow();
    EXPECT_TRUE(window.button<TModeToolButton>(1)->isEnabled());
    EXPECT_EQ(window.button<TModeToolButton>(1)->ImageIndex(), 21);
}

TEST(ModeButtons, ClickActivatesTheModeWithItsOwnParameters)
{
    ModeWindow window;
    auto* pan = new Mode(window.view, QStringLiteral("Pan"), 20);
    window.user->AddItem(-1, uiViewMode, QStringLiteral("Pan"), {}, {}, -1);
    window.set.ApplyToWindow();
    auto* button = window.button<TModeToolButton>(0);
    ASSERT_NE(button, nullptr);
    button->click();
    EXPECT_EQ(window.view->CurrentModeHandler(), pan);
    EXPECT_EQ(pan->activations, 1);
    EXPECT_TRUE(button->isChecked());
    // Taken after the first click, so that the comparison below covers the second click alone.
    // Clicking the mode that is already current must not call Activate again.
    const int refreshes = window.view->ModeChangeCount();
    button->click();
    EXPECT_EQ(window.view->ModeChangeCount(), refreshes); // the view reports no change
    EXPECT_EQ(pan->activations, 1);
}

TEST(ModeButtons, SubModesChooseGroupAndItem)
{
    ModeWindow window;
    auto* draw = new Mode(window.view, QStringLiteral("Draw"), 22, 2);
    window.user->AddItem(-1, uiViewMode, QStringLiteral("Draw"), {}, {}, -1);
    window.set.ApplyToWindow();
    // Two groups make this a TModeMenuButton; the cast would give null for a plain mode button.
    auto* button = window.button<TModeMenuButton>(0);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->GroupNumber(), 2);
    EXPECT_EQ(button->GroupIndex(), 1);
    EXPECT_FALSE(button->Down());
    // The menu is filled before its actions are read, one submenu for each group.
    ASSERT_TRUE(button->FillMenu());
    QMenu* second = button->GeneratedMenu()->actions().at(1)->menu();
    ASSERT_NE(second, nullptr);
    // Action 1 above is the second group and action 2 here its third item, so the handler must end
    // with Group 1 and Item 2.
    second->actions().at(2)->trigger();
    EXPECT_EQ(window.view->CurrentModeHandler(), draw);
    EXPECT_EQ(draw->Group(), 1);
    EXPECT_EQ(draw->Item(), 2);
    // The click went through the menu, and Down is read after a refresh that compares the button
    // with the current mode.
    button->InitiateAction();
    EXPECT_TRUE(button->Down());
    // Another mode becoming current releases the button on the next refresh.
    auto* pan = new Mode(window.view, QStringLiteral("Pan"), 20);
    // Pan has no groups, so -1 stands for both group and item.
    window.view->ActivateModeHandler(pan, -1, -1);
    button->InitiateAction();
    EXPECT_FALSE(button->Down());
}

TEST(ModeButtons, AModeThatFailsToComeIsToldAndTheOldOneStays)
{
    ModeWindow window;
    auto* pan = new Mode(window.view, QStringLiteral("Pan"), 20);
    auto* zoom = new Mode(window.view, QStringLiteral("Zoom"), 21);
    zoom->fails = true;
    window.user->AddItem(-1, uiViewMode, QStringLiteral("Pan"), {}, {}, -1);
    window.user->AddItem(-1, uiViewMode, QStringLiteral("Zoom"), {}, {}, -1);
    window.set.ApplyToWindow();
    window.button<TModeToolButton>(0)->click();
    ASSERT_EQ(window.view->CurrentModeHandler(), pan);

    QString told;
    // The failed switch opens a modal message box and click() does not return until it closes, so
    // the timer must be running beforehand. A tick that finds no message box does nothing and
    // leaves the work to the next one, 10 ms later.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&told] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // The text is kept before reject() ends the box and lets click() return.
            told = box->text();
            box->reject();
        }
    });
    closer.start(10);
    window.button<TModeToolButton>(1)->click();
    closer.stop();
    EXPECT_EQ(told, QStringLiteral("Режим не готов"));
    EXPECT_EQ(window.view->CurrentModeHandler(), pan);
    // One activation from the first click and one when the host returns to Pan; Zoom threw before
    // it counted.
    EXPECT_EQ(pan->activations, 2); // back after the failed switch
}
