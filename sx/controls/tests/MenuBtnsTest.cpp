/*
 * Drives TMenuButton with menus that exist only as answers to its OnGetGroup and OnGetItem
 * callbacks. Choices keeps the item names and answers both callbacks, while MenuRecorder counts
 * the menus passed to the static exec hook. With these the tests follow a choice from clamping
 * through the generated menu to a click, and check what a mouse press does. The last tests compare
 * the glyph and the painted menus.
 */
#include "sx/controls/MenuBtns.h"

#include "ToolbarTestImages.h"
#include "sx/controls/ImgLists.h"
#include "tests/main/PictureCompare.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

namespace {

constexpr int MenuButtonChannelTolerance = 40;
constexpr int MenuButtonMaxDifferentPixels = 40;

// Groups of a button: names and item counts; an item named "-" is a separator.
struct Choices
{
    QList<QStringList> groups;

    // The callbacks hold this and read groups at each call. Choices must therefore stay in place
    // while the button can ask, and a later edit of groups is seen without attaching again. The
    // group count is set last, when both callbacks can already answer.
    void attach(TMenuButton& button)
    {
        button.OnGetGroup = [this](TMenuButton*, int group, QString& name, int& number, int& image) {
            name = QStringLiteral("Группа %1").arg(group + 1);
            // A group past the end of the list reports no items instead of reading out of range.
            number = group < groups.size() ? int(groups.at(group).size()) : 0;
            image = group;
        };
        button.OnGetItem
            = [this](TMenuButton*, int group, int item, QString& name, bool& enabled, int& shortCut, int& image) {
                  // value() yields an empty list or string for an index out of range, so a stray
                  // request gets an empty name.
                  name = groups.value(group).value(item);
                  enabled = name != QStringLiteral("Недоступно");
                  shortCut = 0;
                  // Four numbers are set aside for each group, so indexes stay distinct for up to
                  // four items: group 1, item 2 gives 10 + 4 + 2 = 16.
                  image = 10 + group * 4 + item;
              };
        button.SetGroupNumber(int(groups.size()));
    }
};

QStringList menuTexts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        texts.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    return texts;
}

// The hook is static and so shared by all buttons. The destructor empties it, or a later menu
// would call into a recorder that no longer exists.
struct MenuRecorder
{
    MenuRecorder()
    {
        TMenuButton::SetMenuExecHook([this](QMenu* menu, const QPoint&) {
            ++shown;
            last = menu;
        });
    }
    ~MenuRecorder() { TMenuButton::SetMenuExecHook({}); }
    int shown = 0;
    QMenu* last = nullptr;
};

} // namespace

TEST(MenuButton, ChoiceIsClampedAndSkipsSeparatorsUpward)
{
    TMenuButton button;
    Choices choices {{{QStringLiteral("a")}, {QStringLiteral("b"), QStringLiteral("c")},
        {QStringLiteral("d"), QStringLiteral("e"), QStringLiteral("f"), QStringLiteral("g")}}};
    choices.attach(button);
    // Both numbers are too large: group 5 becomes the last one, 2, and item 7 becomes its last
    // item, 3.
    button.SetGroupItem(5, 7);
    EXPECT_EQ(button.Group(), 2);
    EXPECT_EQ(button.Item(), 3);
    choices.groups[2][3] = QStringLiteral("-");
    // Moves the choice away first, so that the next call really has to choose again. It would land
    // on item 3, which is now a separator, and goes up to 2.
    button.SetGroupItem(0, 0);
    button.SetGroupItem(5, 7);
    EXPECT_EQ(button.Group(), 2);
    EXPECT_EQ(button.Item(), 2);
    button.SetGroupNumber(-4);
    EXPECT_EQ(button.GroupNumber(), 0);
    button.SetDropDownTimeout(-10);
    EXPECT_EQ(button.DropDownTimeout(), 0);
}

TEST(MenuButton, WithoutEventsTheItemIsAlwaysTheFirst)
{
    TMenuButton button;
    button.SetGroupNumber(3);
    // Group 1 is valid among three, but without OnGetGroup no item count is known, so item 5 falls
    // back to 0.
    button.SetGroupItem(1, 5);
    EXPECT_EQ(button.Group(), 1);
    EXPECT_EQ(button.Item(), 0);
}

TEST(MenuButton, GeneratedItemsCarryGroupAndItemInTheirTag)
{
    TMenuButton button;
    Choices choices {{{QStringLiteral("a"), QStringLiteral("b")},
        {QStringLiteral("c"), QStringLiteral("-"), QStringLiteral("d")}, {QStringLiteral("e")}, {}}};
    choices.attach(button);
    ASSERT_TRUE(button.FillMenu());
    QMenu* menu = button.GeneratedMenu();
    // A group with a single item appears as that item itself, "e", without a submenu. The empty
    // fourth group keeps its name but is disabled, as checked below.
    EXPECT_EQ(menuTexts(menu),
        (QStringList {
            QStringLiteral("Группа 1"), QStringLiteral("Группа 2"), QStringLiteral("e"), QStringLiteral("Группа 4")}));
    QMenu* second = menu->actions().at(1)->menu();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(menuTexts(second), (QStringList {QStringLiteral("c"), QStringLiteral("-"), QStringLiteral("d")}));
    // The tag is group * 256 + item: 1 * 256 + 2 = 258. The separator counts as an item, so "d" is
    // 2 and not 1.
    EXPECT_EQ(second->actions().at(2)->data().toInt(), 258);
    EXPECT_EQ(menu->actions().at(2)->data().toInt(), 2 << 8);
    EXPECT_FALSE(menu->actions().at(3)->isEnabled());
    // A click chooses the item and pushes the button.
    int pushed = 0;
    button.OnPushDown = [&](TMenuButton*) { ++pushed; };
    // trigger() fires the action as a click would, without the menu having to be shown.
    second->actions().at(2)->trigger();
    EXPECT_EQ(button.Group(), 1);
    EXPECT_EQ(button.Item(), 2);
    EXPECT_EQ(pushed, 1);
    EXPECT_TRUE(button.Down());
}

TEST(MenuButton, PressingOpensTheMenuOnlyWhenThereIsAChoice)
{
    MenuRecorder recorder;
    QWidget parent;
    auto* button = new TMenuButton(&parent);
    button->SetGroupIndex(1);
    button->SetDropDownTimeout(0);
    // One group with one item leaves nothing to choose, so the press only pushes the button, even
    // with a timeout of 0.
    Choices one {{{QStringLiteral("только")}}};
    one.attach(*button);
    QTest::mousePress(button, Qt::LeftButton);
    QTest::mouseRelease(button, Qt::LeftButton);
    EXPECT_EQ(recorder.shown, 0);
    EXPECT_TRUE(button->Down());

    auto* other = new TMenuButton(&parent);
    other->SetGroupIndex(1);
    other->SetDropDownTimeout(0);
    Choices two {{{QStringLiteral("a"), QStringLiteral("b")}}};
    two.attach(*other);
    // An up button with a timeout of 0 drops its menu at once and releases the other of its group.
    QTest::mousePress(other, Qt::LeftButton);
    EXPECT_EQ(recorder.shown, 1);
    EXPECT_TRUE(other->Down());
    EXPECT_FALSE(button->Down());
    // A button that is down opens its menu at once on a press.
    other->SetDropDownTimeout(5000);
    // With the timeout now at 5000, the count can rise at once only because the button is already
    // down.
    QTest::mousePress(other, Qt::LeftButton);
    EXPECT_EQ(recorder.shown, 2);
}

TEST(MenuButton, WithoutGroupsAClickOnlyPushes)
{
    MenuRecorder recorder;
    TMenuButton button;
    int pushed = 0;
    button.OnPushDown = [&](TMenuButton*) { ++pushed; };
    QTest::mousePress(&button, Qt::LeftButton);
    EXPECT_EQ(recorder.shown, 0);
    // No release is sent, so the push must come from the press itself.
    EXPECT_EQ(pushed, 1);
}

TEST(MenuButton, TriangleMarksMoreThanOneChoice)
{
    TCustomImageList images;
    fillToolbarTestImages(images, 40);
    // Choices is taken by value: the callbacks point to this copy, which outlives the local
    // button.
    const auto glyphOf = [&](Choices choices) {
        TMenuButton button;
        button.resize(23, 22);
        button.SetImages(&images);
        choices.attach(button);
        return button.BuildGlyph();
    };
    const QImage single = glyphOf(Choices {{{QStringLiteral("a")}}});
    const QImage two = glyphOf(Choices {{{QStringLiteral("a"), QStringLiteral("b")}}});
    // The triangle's corner is the glyph's bottom-right pixel.
    EXPECT_EQ(single.pixel(single.width() - 1, single.height() - 1), MenuButtonTransparentColor);
    EXPECT_EQ(two.pixel(two.width() - 1, two.height() - 1), qRgb(0, 0, 0));
}

TEST(MenuButton, Picture)
{
    TCustomImageList images;
    fillToolbarTestImages(images, 40);
    QWidget row;
    row.setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(&row);
    layout->setContentsMargins(4, 4, 4, 4);
    // The callbacks keep pointers to these objects, so they are held here until the last menu is
    // painted and deleted at the end.
    QList<Choices*> keep;
    const auto add = [&](Choices* choices, bool down, bool enabled) {
        auto* button = new TMenuButton(&row);
        button->setFixedSize(23, 22);
        button->SetImages(&images);
        // Numbers the buttons from 1 on, each in a group of its own, so that pushing one does not
        // release another.
        button->SetGroupIndex(keep.size() + 1);
        choices->attach(*button);
        if (down) {
            button->PushDown();
        }
        button->setEnabled(enabled);
        layout->addWidget(button);
        keep.append(choices);
        return button;
    };
    add(new Choices {{{QStringLiteral("a")}}}, false, true);
    add(new Choices {{{QStringLiteral("a"), QStringLiteral("b")}}}, false, true);
    TMenuButton* chosen
        = add(new Choices {{{QStringLiteral("a"), QStringLiteral("b")}, {QStringLiteral("c"), QStringLiteral("d")}}},
            true, true);
    chosen->SetGroupItem(1, 1);
    add(new Choices {{{QStringLiteral("a"), QStringLiteral("b")}}}, false, false);
    row.resize(row.sizeHint());
    const QImage shown = row.grab().toImage();
    expectMatchesReference(shown, QStringLiteral("MenuButtons.png"), MenuButtonChannelTolerance, MenuButtonMaxDifferentPixels);

    ASSERT_TRUE(chosen->FillMenu());
    QMenu* menu = chosen->GeneratedMenu();
    // The menu is never shown, so it has to be given its size before it is grabbed.
    menu->adjustSize();
    expectMatchesReference(
        menu->grab().toImage(), QStringLiteral("MenuButtonMenu.png"), MenuButtonChannelTolerance, MenuButtonMaxDifferentPixels);
    // Both groups of this button have two items, so the second entry is a submenu and menu() is
    // not null.
    QMenu* sub = menu->actions().at(1)->menu();
    sub->adjustSize();
    expectMatchesReference(
        sub->grab().toImage(), QStringLiteral("MenuButtonSubMenu.png"), MenuButtonChannelTolerance, MenuButtonMaxDifferentPixels);
    qDeleteAll(keep);
}
