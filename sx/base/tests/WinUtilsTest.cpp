/*
 * Checks the window helpers: shift states, background and scroll bar painting, menu items and
 * automatic menu accelerators. Painting tests draw into an image prefilled with magenta, so pixels
 * left alone can be told from painted ones. Scroll bars are compared both with what the widget
 * itself shows and with stored reference pictures. Accelerator tests pass a string of used
 * characters from caption to caption, so the order of their rows is part of the test.
 */
#include "sx/base/WinUtils.h"

#include "tests/main/PictureCompare.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace {

// The style draws the same on every run; a few pixels may differ with the font's hinting.
constexpr int ChannelTolerance = 8;
constexpr int MaxDifferentPixels = 20;

// Runs paint on an image of the window's size and returns it. The painter is ended before the
// return because an image must not be handed on while a painter is still active on it.
QImage paintInto(QWidget& window, const std::function<void(QPainter&)>& paint)
{
    QImage image(window.size(), QImage::Format_ARGB32);
    image.fill(Qt::magenta);
    QPainter painter(&image);
    paint(painter);
    painter.end();
    return image;
}

// A scroll area of 120 x 90 whose content asks for the bars named.
std::unique_ptr<QScrollArea> scrollArea(bool vertical, bool horizontal)
{
    auto area = std::make_unique<QScrollArea>();
    area->resize(120, 90);
    auto* content = new QWidget;
    // The viewport is smaller than 400 in either direction, so a requested bar has something to
    // scroll, while 60 x 40 fits and leaves the other bar without a range.
    content->resize(horizontal ? 400 : 60, vertical ? 400 : 40);
    area->setWidget(content);
    area->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    area->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    area->show();
    // setValue clamps to the bar's range, so the content and policies must be set up before this.
    // A bar without a range stays at 0.
    area->horizontalScrollBar()->setValue(50);
    area->verticalScrollBar()->setValue(100);
    // Handles the pending show and layout events, so that the bars have their final geometry when
    // the caller paints.
    QCoreApplication::processEvents();
    return area;
}

} // namespace

TEST(WinUtilsTest, ShiftStateOfKeysAndButtons)
{
    // The last row shows that Keypad, Meta and the back button set no flag, so they leave the
    // state empty instead of being mistaken for another key or button.
    const struct
    {
        const char* name;
        Qt::KeyboardModifiers modifiers;
        Qt::MouseButtons buttons;
        TShiftState expected;
    } cases[] = {
        {"Nothing", Qt::NoModifier, Qt::NoButton, TShiftState()},
        {"CtrlAndLeftButton", Qt::ControlModifier, Qt::LeftButton, ssCtrl | ssLeft},
        {"ShiftAltRight", Qt::ShiftModifier | Qt::AltModifier, Qt::RightButton, ssShift | ssAlt | ssRight},
        {"MiddleOnly", Qt::NoModifier, Qt::MiddleButton, TShiftState(ssMiddle)},
        {"KeypadIsNoModifier", Qt::KeypadModifier | Qt::MetaModifier, Qt::BackButton, TShiftState()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ShiftStateOf(c.modifiers, c.buttons), c.expected);
    }
    // The six flags together fill the low six bits exactly, which pins their numeric values as
    // well as their names.
    EXPECT_EQ(int(ssShift | ssAlt | ssCtrl | ssLeft | ssRight | ssMiddle), 0x3F);
}

// The offscreen platform has no real keyboard. In a desktop session, a key held during the run
// could make these checks fail.
TEST(WinUtilsTest, NothingIsHeldOnTheOffscreenPlatform)
{
    EXPECT_FALSE(IsCtrlDown());
    EXPECT_FALSE(IsShiftDown());
    EXPECT_FALSE(IsAltDown());
    EXPECT_EQ(GetShiftStateNow(), TShiftState());
}

TEST(WinUtilsTest, FillWindowBackgroundPaintsTheWholeWindow)
{
    QWidget window;
    window.resize(30, 20);
    QPalette palette = window.palette();
    // The colour goes into the Base role, so the default background passes only if it is taken
    // from Base and not from another role.
    palette.setColor(QPalette::Base, QColor(250, 240, 200));
    window.setPalette(palette);

    const QImage byDefault = paintInto(window, [&](QPainter& p) { FillWindowBackground(&window, &p); });
    const QImage coloured = paintInto(window, [&](QPainter& p) { FillWindowBackground(&window, &p, Qt::darkGreen); });
    // In a 30 x 20 window (0, 0) and (29, 19) are the first and last pixels, so a fill that is one
    // pixel short is noticed.
    for (QPoint corner : {QPoint(0, 0), QPoint(29, 19)}) {
        EXPECT_EQ(byDefault.pixelColor(corner), QColor(250, 240, 200));
        EXPECT_EQ(coloured.pixelColor(corner), QColor(Qt::darkGreen));
    }
    // A null window must paint nothing, so the magenta prefill stays.
    const QImage untouched = paintInto(window, [&](QPainter& p) { FillWindowBackground(nullptr, &p); });
    EXPECT_EQ(untouched.pixelColor(0, 0), QColor(Qt::magenta));
}

TEST(WinUtilsTest, ScrollBarsAreDrawnWhereTheWindowShowsThem)
{
    const struct
    {
        const char* name;
        bool vertical;
        bool horizontal;
    } cases[] = {
        {"Both", true, true},
        {"HorizontalOnly", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<QScrollArea> area = scrollArea(c.vertical, c.horizontal);
        // Both flags start as the opposite of the expected answer, so the checks fail if
        // DrawThemedScrollBars leaves either one unwritten.
        bool vertical = !c.vertical;
        bool horizontal = !c.horizontal;
        const QImage image = paintInto(*area, [&](QPainter& p) {
            FillWindowBackground(area.get(), &p, Qt::white);
            DrawThemedScrollBars(area.get(), &p, &vertical, &horizontal);
        });
        EXPECT_EQ(vertical, c.vertical);
        EXPECT_EQ(horizontal, c.horizontal);
        // The bars look as the window itself shows them.
        const QImage shown = area->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        for (QScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()}) {
            if (bar->isVisibleTo(area.get())) {
                // A bar sits inside a container widget of the scroll area, so its own position is
                // not in the area's coordinates and has to be mapped. Only the bar's rectangle is
                // compared, because the rest of the grab shows the content, which paintInto does
                // not draw.
                const QRect where(bar->mapTo(area.get(), QPoint(0, 0)), bar->size());
                EXPECT_TRUE(image.copy(where) == shown.copy(where)) << bar->orientation();
            }
        }
        // The case name is part of the file name, as in ScrollBarsBoth.png, so renaming a case
        // means renaming its reference picture too.
        expectMatchesReference(image, QStringLiteral("ScrollBars%1.png").arg(QLatin1StringView(c.name)),
            ChannelTolerance, MaxDifferentPixels);
    }
}

TEST(WinUtilsTest, CreateMenuItemCopiesTheVerb)
{
    // Owns the created actions as their parent and deletes them at the end of the test.
    QObject owner;
    const QAction* empty = CreateMenuItem(TMenuVerb(), &owner);
    EXPECT_EQ(empty->parent(), &owner);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_TRUE(empty->isEnabled());
    EXPECT_FALSE(empty->isCheckable());
    EXPECT_EQ(empty->property("ImageIndex").toInt(), -1);

    TMenuVerb verb;
    verb.Caption = QStringLiteral("Удалить");
    verb.Checked = true;
    verb.Default = true;
    verb.Disabled = true;
    verb.RadioItem = true;
    // The verb holds its shortcut as one integer, key and modifiers combined; the item must turn
    // it back into a key sequence.
    verb.ShortCut = (Qt::CTRL | Qt::Key_Delete).toCombined();
    verb.Visible = false;
    verb.ImageIndex = 17;
    const QAction* item = CreateMenuItem(verb, &owner);
    EXPECT_EQ(item->text(), QStringLiteral("Удалить"));
    EXPECT_TRUE(item->isChecked());
    EXPECT_TRUE(item->font().bold());
    EXPECT_TRUE(item->property("Default").toBool());
    EXPECT_FALSE(item->isEnabled());
    EXPECT_TRUE(item->property("RadioItem").toBool());
    EXPECT_EQ(item->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Delete));
    EXPECT_FALSE(item->isVisible());
    EXPECT_EQ(item->property("ImageIndex").toInt(), 17);
}

TEST(WinUtilsTest, MenusMayUseDigitsLatinAndCyrillicLetters)
{
    // The order is compared too: digits from 1 to 0, Latin capitals, then Cyrillic capitals and
    // small letters. Small Latin letters are not in the set.
    EXPECT_EQ(ValidMenuHotkeys(),
        QStringLiteral("1234567890ABCDEFGHIJKLMNOPQRSTUVWXYZАБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"
                       "абвгдеёжзийклмнопрстуфхцчшщъыьэюя"));
}

TEST(WinUtilsTest, AutomaticAcceleratorsTakeTheFirstFreeCharacter)
{
    QString used;
    const struct
    {
        const char* caption;
        const char* expected;
    } rows[] = {
        {"Открыть", "&Открыть"},
        {"Отменить", "О&тменить"}, // О is taken
        {"&Сохранить", "&Сохранить"}, // its own, and С is now taken
        {"Сеть", "С&еть"},
        {"-- 1 --", "-- &1 --"},
        {"A && B", "A && &B"}, // "&&" is a plain ampersand; A is free
        {"***", "***"},
    };
    // The seeded Latin A is why the caption "A && B" has to move on to B. The string then grows
    // from row to row, so reordering the rows changes the expected results.
    used = QStringLiteral("A");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.caption);
        EXPECT_EQ(InsertAutoHotkey(QString::fromUtf8(row.caption), used), QString::fromUtf8(row.expected));
    }
    // Small letters are recorded as capitals: "О&тменить" adds Т and "С&еть" adds Е. The row
    // without a usable character adds nothing.
    EXPECT_EQ(used, QStringLiteral("AОТСЕ1B"));
}

TEST(WinUtilsTest, AMenusOwnAcceleratorsAreClaimedFirst)
{
    QMenu menu;
    menu.addAction(QStringLiteral("Печать"));
    menu.addSeparator();
    menu.addAction(QStringLiteral("&Правка"));
    SetAutoHotkeys(&menu);
    const QList<QAction*> actions = menu.actions();
    // П belongs to the later "&Правка", so the first item falls back to its second letter. A
    // single pass in menu order would have given П to both.
    EXPECT_EQ(actions[0]->text(), QStringLiteral("П&ечать"));
    EXPECT_EQ(actions[1]->text(), QString());
    EXPECT_EQ(actions[2]->text(), QStringLiteral("&Правка"));
}
