/*
 * Tests a colour selector control: its palette and grid geometry, the rules for special colours,
 * the list of custom colours and its storage, the colour dialog, and the drop-down with its
 * painting. Tests without a window call the selector directly and read back colours and signals,
 * while the others show a window and send mouse, key and hint events or compare grabbed pictures
 * with reference images. The custom colours and the open selector are shared across the process,
 * so the fixture starts a test with a fresh in-memory registry and no loaded colours. Tests that
 * change the locale, themes or interface effects put them back themselves.
 */
#include "sx/editors/ColorSel.h"
#include "platform/registry/Registry.h"
#include "sx/controls/ColComps.h"
#include "sx/editors/CmplxEdt.h"
#include "sx/editors/ColorDlg.h"
#include "tests/main/PictureCompare.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Custom colours are stored below this key as decimal strings, in values named "Color #1" to
// "Color #16". The names count from one and CustomColor() from zero, so "Color #9" is
// CustomColor(8).
const QString customKey = QStringLiteral("Software\\Company\\Product\\Forms\\Custom colors");

// A fresh registry and custom colours not yet loaded: a new process.
class ColorSelector : public testing::Test
{
protected:
    void SetUp() override
    {
        // The store is replaced before the colours are forgotten, so the next read of a custom
        // colour loads from the new store and not from what an earlier test wrote.
        Registry::useMemoryStore();
        ForgetCustomColors();
    }
    // Custom colours belong to the process and not to a selector, so pushed ones would outlive the
    // test and could reach a later one that does not use this fixture.
    void TearDown() override { ForgetCustomColors(); }

    // Runs act on the colour dialog that the next step opens.
    static void onDialog(const std::function<void(TColorSelectDlg&)>& act)
    {
        // A zero timer fires only once an event loop runs, and here that is the modal loop of the
        // dialog. It must therefore be set before the SelectCell() call that opens the dialog, and
        // the action has to click a button, because SelectCell() returns only after the dialog
        // closes.
        QTimer::singleShot(0, [act] {
            auto* form = qobject_cast<TColorSelectDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(form, nullptr);
            act(*form);
        });
    }

    // The point is in the coordinates of the popup's content, so it serves both CellAtPoint() and
    // mouse events sent to popupContent(). Cell (0, 0) covers 4 to 12 in both directions, which
    // gives (8, 8).
    static QPoint cellCenter(const TColorSelector& selector, int col, int row)
    {
        return selector.GetCellRect(col, row).center();
    }
};

struct CellCase
{
    // The name becomes the suffix of the generated test, so it must be unique in the list and hold
    // only characters GoogleTest accepts in a test name. Column comes before row, as in
    // CellColor().
    const char* name;
    int col, row;
    TColor color;
};

// Deriving from the fixture gives the parameterised cases an empty registry too, which is why the
// custom cells in the list are expected to be white.
class PaletteCell : public ColorSelector, public testing::WithParamInterface<CellCase>
{
};

TEST_P(PaletteCell, HoldsItsColour)
{
    const CellCase& row = GetParam();
    TColorSelector selector;
    EXPECT_EQ(selector.CellColor(row.col, row.row), row.color);
}

// Greys in row 1 rise by 16, so column 5 is 16 * 6 = 96. In the hue rows column 7 is the pure
// colour: to its left a full channel is 32 * (col + 1), to its right the empty channels gain 32 a
// column. Orange's half channel moves by 16, so column 8 is (255, 128 + 16, 32). Columns 0 to 7 of
// rows 16 and 17 are the custom colours.
INSTANTIATE_TEST_SUITE_P(ColorSel, PaletteCell,
    testing::Values(CellCase {"Black", 0, 0, RGBColor(0, 0, 0)}, CellCase {"Red", 1, 0, RGBColor(255, 0, 0)},
        CellCase {"White", 7, 0, RGBColor(255, 255, 255)}, CellCase {"Maroon", 8, 0, RGBColor(128, 0, 0)},
        CellCase {"Teal", 13, 0, RGBColor(0, 128, 128)}, CellCase {"GreyWithoutNone", 14, 0, RGBColor(128, 128, 128)},
        CellCase {"FirstGrey", 0, 1, RGBColor(16, 16, 16)}, CellCase {"LastGrey", 14, 1, RGBColor(240, 240, 240)},
        CellCase {"SeparatorIsTheGreyAbove", 5, 2, RGBColor(96, 96, 96)},
        CellCase {"DarkestRed", 0, 3, RGBColor(32, 0, 0)}, CellCase {"LastRedShade", 6, 3, RGBColor(224, 0, 0)},
        CellCase {"PureRed", 7, 3, RGBColor(255, 0, 0)}, CellCase {"LightestRed", 14, 3, RGBColor(255, 224, 224)},
        CellCase {"DarkestOrange", 0, 4, RGBColor(32, 16, 0)}, CellCase {"Orange", 7, 4, RGBColor(255, 128, 0)},
        CellCase {"FirstOrangeTint", 8, 4, RGBColor(255, 144, 32)},
        CellCase {"LightestOrange", 14, 4, RGBColor(255, 240, 224)},
        CellCase {"SpringGreenShade", 2, 8, RGBColor(0, 96, 48)},
        CellCase {"AzureTint", 10, 10, RGBColor(96, 176, 255)}, CellCase {"RoseShade", 3, 14, RGBColor(128, 0, 64)},
        CellCase {"Rose", 7, 14, RGBColor(255, 0, 128)},
        CellCase {"LowerSeparatorIsTheRoseRow", 7, 15, RGBColor(255, 0, 128)}, CellCase {"FirstCustom", 0, 16, clWhite},
        CellCase {"LastCustom", 7, 17, clWhite}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ColorSelector, FixedPaletteHas210Colours)
{
    int fixed = 0;
    // Fourteen palette rows of fifteen columns make the 210 colours. ColorSelectorPaletteColor()
    // takes the row first, the reverse of CellColor(), and its result must fit into the three
    // colour bytes.
    for (int row = 0; row < 14; ++row) {
        for (int col = 0; col < ColorSelectorColumns; ++col) {
            ++fixed;
            EXPECT_LE(ColorSelectorPaletteColor(row, col), 0xFFFFFFu);
        }
    }
    EXPECT_EQ(fixed, 210);
    // Grid rows map to palette rows around the two separators.
    const int paletteRows[ColorSelectorRows] = {0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 13, 14, 15};
    // A separator repeats the palette row above it: grid row 2 gives 1 and grid row 15 gives 13.
    // Grid rows 16 and 17 thus reach palette rows 14 and 15, which lie past the fixed palette and
    // hold the custom colours.
    for (int row = 0; row < ColorSelectorRows; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(ColorSelectorPaletteRow(row), paletteRows[row]);
    }
}

TEST_F(ColorSelector, StartsBlackWithFifteenByEighteenCells)
{
    TColorSelector selector;
    EXPECT_EQ(selector.Color(), clBlack);
    EXPECT_FALSE(selector.AllowNone());
    EXPECT_FALSE(selector.None());
    EXPECT_FALSE(selector.Undefined());
    EXPECT_EQ(selector.ColCount(), 15);
    EXPECT_EQ(selector.RowCount(), 18);
    EXPECT_EQ(selector.size(), QSize(64, 21));
}

// Cells are 9 pixels wide and high at a pitch of 13, inside a margin of 4. Row 3 starts at 4 + 2 *
// 13 + 3 = 33, since a separator takes 3 pixels instead of a full row; row 16 has both separators
// above it and starts at 4 + 14 * 13 + 6 = 192. The area from (8, 16) to (14, 17) is 7 * 13 - 4 =
// 87 wide and 2 * 13 - 4 = 22 high.
TEST_F(ColorSelector, SeparatorsAreThreePixelGaps)
{
    TColorSelector selector;
    EXPECT_EQ(selector.PopupSize(), QSize(199, 218));
    EXPECT_EQ(selector.GetCellRect(0, 0), QRect(4, 4, 9, 9));
    EXPECT_EQ(selector.GetCellRect(14, 1), QRect(186, 17, 9, 9));
    EXPECT_EQ(selector.GetCellRect(0, 3), QRect(4, 30 + 3, 9, 9));
    EXPECT_EQ(selector.GetCellRect(0, 14), QRect(4, 176, 9, 9));
    EXPECT_EQ(selector.GetCellRect(0, 16), QRect(4, 192, 9, 9));
    EXPECT_EQ(selector.GetCellsRect(8, 16, 14, 17), QRect(108, 192, 87, 22));
}

TEST_F(ColorSelector, EveryCellIsFoundAtItsCentre)
{
    TColorSelector selector;
    for (int row = 0; row < ColorSelectorRows; ++row) {
        // Rows 2 and 15 are the separators. They have no cells of their own to hit, so the way
        // from cell to centre and back is checked for the other sixteen rows.
        if (row == 2 || row == 15) {
            continue;
        }
        for (int col = 0; col < ColorSelectorColumns; ++col) {
            SCOPED_TRACE(QStringLiteral("%1,%2").arg(col).arg(row).toStdString());
            const QPoint center = cellCenter(selector, col, row);
            int foundCol = -1;
            int foundRow = -1;
            selector.CellAtPoint(center.x(), center.y(), foundCol, foundRow);
            EXPECT_EQ(foundCol, col);
            EXPECT_EQ(foundRow, row);
        }
    }
}

// The cells of row 1 end at y = 25 and those of row 3 begin at 33, so 28 and 29 lie below row 1's
// cells and still count as row 1. The column is not checked here.
TEST_F(ColorSelector, PointsInTheGapsChooseTheRowAbove)
{
    TColorSelector selector;
    const struct
    {
        const char* name;
        int y, row;
    } rows[] = {{"UpperGap", 28, 1}, {"UpperGapLow", 29, 1}, {"LowerGap", 183, 14}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        int col = -1;
        int found = -1;
        selector.CellAtPoint(50, row.y, col, found);
        EXPECT_EQ(found, row.row);
    }
}

// None is accepted by SetNone() only while AllowNone is on, whereas Undefined needs no permission.
// Switching either of them off turns a None colour black but leaves an ordinary colour or
// Undefined as it was, so SetUndefined(false) does not clear Undefined.
TEST_F(ColorSelector, SpecialValues)
{
    const struct
    {
        const char* name;
        bool allowNone;
        TColor start;
        std::function<void(TColorSelector&)> act;
        TColor result;
    } rows[] = {
        {"NoneNeedsAllowNone", false, RGBColor(1, 2, 3), [](TColorSelector& s) { s.SetNone(true); }, RGBColor(1, 2, 3)},
        {"NoneWithAllowNone", true, RGBColor(1, 2, 3), [](TColorSelector& s) { s.SetNone(true); }, ColorSelectorNone},
        {"NoneOffTurnsNoneBlack", true, ColorSelectorNone, [](TColorSelector& s) { s.SetNone(false); }, clBlack},
        {"NoneOffKeepsAColour", true, RGBColor(1, 2, 3), [](TColorSelector& s) { s.SetNone(false); },
            RGBColor(1, 2, 3)},
        {"AllowNoneOffTurnsNoneBlack", true, ColorSelectorNone, [](TColorSelector& s) { s.SetAllowNone(false); },
            clBlack},
        {"Undefined", false, RGBColor(1, 2, 3), [](TColorSelector& s) { s.SetUndefined(true); },
            ColorSelectorUndefined},
        {"UndefinedOffLeavesMinusOne", false, ColorSelectorUndefined, [](TColorSelector& s) { s.SetUndefined(false); },
            ColorSelectorUndefined},
        {"UndefinedOffTurnsNoneBlack", true, ColorSelectorNone, [](TColorSelector& s) { s.SetUndefined(false); },
            clBlack},
        {"NoneOffLeavesUndefined", true, ColorSelectorUndefined, [](TColorSelector& s) { s.SetNone(false); },
            ColorSelectorUndefined},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TColorSelector selector;
        // AllowNone is off in a new selector, so it is set before a start colour that may be None.
        selector.SetAllowNone(row.allowNone);
        selector.SetColor(row.start);
        row.act(selector);
        EXPECT_EQ(selector.Color(), row.result);
    }
}

// The same cell has two meanings: mid grey (128, 128, 128) by default, and None once AllowNone is
// on. The start colour (9, 9, 9) differs from both, so the first choice is a real change.
TEST_F(ColorSelector, TopRightCellIsNoneOnlyWithAllowNone)
{
    TColorSelector selector;
    selector.SetColor(RGBColor(9, 9, 9));
    selector.SelectCell(14, 0);
    EXPECT_EQ(selector.Color(), RGBColor(128, 128, 128));
    selector.SetAllowNone(true);
    EXPECT_EQ(selector.CellColor(14, 0), ColorSelectorNone);
    selector.SelectCell(14, 0);
    EXPECT_TRUE(selector.None());
}

// Choosing or setting the colour the selector already has emits nothing, so three calls with red
// count as one change. Coordinates outside the grid are clamped: (99, -3) becomes (14, 0), which
// is grey here because AllowNone is off.
TEST_F(ColorSelector, ChoosingFiresChangeOncePerNewColour)
{
    TColorSelector selector;
    QSignalSpy changed(&selector, &TColorSelector::change);
    selector.SelectCell(1, 0);
    EXPECT_EQ(selector.Color(), RGBColor(255, 0, 0));
    selector.SelectCell(1, 0);
    selector.SetColor(RGBColor(255, 0, 0));
    EXPECT_EQ(changed.count(), 1);
    // Out of the grid: the last column, the first row.
    selector.SelectCell(99, -3);
    EXPECT_EQ(selector.Color(), RGBColor(128, 128, 128));
    EXPECT_EQ(changed.count(), 2);
}

// The text is RRGGBB in hexadecimal, so (255, 144, 32) reads FF9020, and None reads as six dashes.
// The rows share one selector and depend on their order: hovering (10, 16) in the button area
// keeps the dashes left by the None row before it.
TEST_F(ColorSelector, HoveringWritesTheColourOnTheButton)
{
    TColorSelector selector;
    selector.SetAllowNone(true);
    const struct
    {
        const char* name;
        int col, row;
        const char* text;
    } rows[] = {{"PureRed", 1, 0, "FF0000"}, {"Blue", 4, 0, "0000FF"}, {"OrangeTint", 8, 4, "FF9020"},
        {"None", 14, 0, "------"}, {"ButtonAreaIsIgnored", 10, 16, "------"}, {"Grey", 3, 1, "404040"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        selector.SetHotCell(row.col, row.row);
        EXPECT_EQ(selector.HotText(), QString::fromLatin1(row.text));
    }
    EXPECT_EQ(selector.hotCol(), 3);
    EXPECT_EQ(selector.hotRow(), 1);
}

// After sixteen pushes index 5 holds colour 10. Pushing 10 again moves it to index 0 and shifts
// only indices 0 to 4 down by one, so 15 to 11 now sit at 1 to 5 while 9 and below stay put. No
// duplicate appears and nothing is lost; only a colour not yet in the list pushes out the last
// one, here colour 0.
TEST_F(ColorSelector, PushMovesAKnownColourToTheFront)
{
    for (int i = 0; i < CustomColorCount; ++i) {
        PushCustomColor(RGBColor(i, 0, 0));
    }
    // Now colour i sits at 15 - i.
    EXPECT_EQ(CustomColor(5), RGBColor(10, 0, 0));
    PushCustomColor(RGBColor(10, 0, 0));
    EXPECT_EQ(CustomColor(0), RGBColor(10, 0, 0));
    for (int i = 1; i <= 5; ++i) {
        EXPECT_EQ(CustomColor(i), RGBColor(15 - (i - 1), 0, 0));
    }
    for (int i = 6; i < CustomColorCount; ++i) {
        EXPECT_EQ(CustomColor(i), RGBColor(15 - i, 0, 0));
    }
    // A new colour drops the sixteenth.
    PushCustomColor(RGBColor(0, 99, 0));
    EXPECT_EQ(CustomColor(0), RGBColor(0, 99, 0));
    EXPECT_EQ(CustomColor(15), RGBColor(1, 0, 0));
}

// A push writes the list to the registry at once, including unused slots, so "Color #16" already
// holds white after two pushes. ForgetCustomColors() drops only the loaded copy; the registry
// stays, and the new selector's cells are read from it again.
TEST_F(ColorSelector, CustomColoursSurviveARestart)
{
    PushCustomColor(RGBColor(1, 2, 3));
    PushCustomColor(RGBColor(4, 5, 6));
    EXPECT_EQ(Registry::instance().readString(RegistryRoot::CurrentUser, customKey, QStringLiteral("Color #1")),
        QString::number(RGBColor(4, 5, 6)));
    EXPECT_EQ(Registry::instance().readString(RegistryRoot::CurrentUser, customKey, QStringLiteral("Color #16")),
        QString::number(clWhite));
    ForgetCustomColors();
    TColorSelector selector;
    EXPECT_EQ(selector.CellColor(0, 16), RGBColor(4, 5, 6));
    EXPECT_EQ(selector.CellColor(1, 16), RGBColor(1, 2, 3));
    EXPECT_EQ(selector.CellColor(2, 16), clWhite);
}

// The values are written before the first CustomColor() call, because the list is loaded once and
// then kept. Only the low three bytes count: 0x7F123456 gives 0x123456 and -1 gives 0xFFFFFF. Text
// that is no number and a missing value both give white. Red is the lowest byte, so a stored 255
// is pure red.
TEST_F(ColorSelector, StoredValuesKeepTheirLowBytesOrFallBackToWhite)
{
    Registry& registry = Registry::instance();
    registry.writeString(RegistryRoot::CurrentUser, customKey, QStringLiteral("Color #1"), QString::number(0x7F123456));
    registry.writeString(RegistryRoot::CurrentUser, customKey, QStringLiteral("Color #2"), QStringLiteral("-1"));
    registry.writeString(RegistryRoot::CurrentUser, customKey, QStringLiteral("Color #3"), QStringLiteral("green"));
    registry.writeString(RegistryRoot::CurrentUser, customKey, QStringLiteral("Color #9"), QString::number(255));
    EXPECT_EQ(CustomColor(0), 0x123456u);
    EXPECT_EQ(CustomColor(1), 0xFFFFFFu);
    EXPECT_EQ(CustomColor(2), clWhite);
    EXPECT_EQ(CustomColor(8), RGBColor(255, 0, 0));
    EXPECT_EQ(CustomColor(3), clWhite);
}

// Columns 8 to 14 of rows 16 and 17 are the button that opens the dialog, so choosing (10, 17)
// runs the prepared action. The dialog starts with the selector's colour; OK makes its colour the
// selector's, with one change signal, and puts it first among the custom colours.
TEST_F(ColorSelector, DialogButtonChoosesAndRemembers)
{
    TColorSelector selector;
    selector.SetColor(RGBColor(1, 1, 1));
    onDialog([](TColorSelectDlg& form) {
        EXPECT_EQ(form.CurrentColor(), RGBColor(1, 1, 1));
        form.ColorControls()->SetColorValue(RGBColor(0x12, 0x34, 0x56));
        form.OKButton()->click();
    });
    QSignalSpy changed(&selector, &TColorSelector::change);
    selector.SelectCell(10, 17);
    EXPECT_EQ(selector.Color(), RGBColor(0x12, 0x34, 0x56));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(CustomColor(0), RGBColor(0x12, 0x34, 0x56));
    EXPECT_EQ(selector.CellColor(0, 16), RGBColor(0x12, 0x34, 0x56));
}

// The colour remembered after Cancel is the one the selector still has, (2, 2, 2), and not the
// (0x99, 0, 0) entered in the dialog. It is pushed in front of the earlier (7, 7, 7).
TEST_F(ColorSelector, CancelledDialogStillRemembersItsColour)
{
    PushCustomColor(RGBColor(7, 7, 7));
    TColorSelector selector;
    selector.SetColor(RGBColor(2, 2, 2));
    onDialog([](TColorSelectDlg& form) {
        form.ColorControls()->SetColorValue(RGBColor(0x99, 0, 0));
        form.CancelButton()->click();
    });
    selector.SelectCell(8, 16);
    EXPECT_EQ(selector.Color(), RGBColor(2, 2, 2));
    EXPECT_EQ(CustomColor(0), RGBColor(2, 2, 2));
    EXPECT_EQ(CustomColor(1), RGBColor(7, 7, 7));
}

// The blues are pushed from 70 down to 0, which leaves 10 * i at index i. Accepting 50 in the
// dialog takes it from index 5 to the front: 0 to 40 move down one place, 60 and 70 stay where
// they are.
TEST_F(ColorSelector, DialogColourAlreadyCustomMovesToTheFront)
{
    for (int i = 0; i < 8; ++i) {
        PushCustomColor(RGBColor(0, 0, 10 * (7 - i)));
    }
    // Custom colour 5 is (0, 0, 50).
    ASSERT_EQ(CustomColor(5), RGBColor(0, 0, 50));
    TColorSelector selector;
    onDialog([](TColorSelectDlg& form) {
        form.ColorControls()->SetColorValue(RGBColor(0, 0, 50));
        form.OKButton()->click();
    });
    selector.SelectCell(12, 17);
    const TColor expected[8] = {RGBColor(0, 0, 50), RGBColor(0, 0, 0), RGBColor(0, 0, 10), RGBColor(0, 0, 20),
        RGBColor(0, 0, 30), RGBColor(0, 0, 40), RGBColor(0, 0, 60), RGBColor(0, 0, 70)};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(CustomColor(i), expected[i]);
    }
    EXPECT_EQ(selector.Color(), RGBColor(0, 0, 50));
}

// Opening a second selector closes the first, whose closeUp carries false because no colour was
// chosen. DropDown() works as a toggle, so calling it again on the open selector closes it. The
// selectors are children of the window, which deletes them.
TEST_F(ColorSelector, OnlyOnePopupIsOpenInTheProcess)
{
    QWidget window;
    auto* first = new TColorSelector(&window);
    auto* second = new TColorSelector(&window);
    second->move(0, 30);
    window.resize(200, 100);
    window.show();
    first->DropDown();
    EXPECT_TRUE(first->isPopupVisible());
    EXPECT_EQ(TColorSelector::openSelector(), first);
    QSignalSpy closed(first, &TColorSelector::closeUp);
    second->DropDown();
    EXPECT_FALSE(first->isPopupVisible());
    EXPECT_TRUE(second->isPopupVisible());
    EXPECT_EQ(TColorSelector::openSelector(), second);
    ASSERT_EQ(closed.count(), 1);
    EXPECT_FALSE(closed.at(0).at(0).toBool());
    second->DropDown();
    EXPECT_FALSE(second->isPopupVisible());
    EXPECT_EQ(TColorSelector::openSelector(), nullptr);
}

// Releasing the button over a cell chooses it and closes the popup, and closeUp then carries true.
// The second release reaches a popup that is already closed and must change neither the colour nor
// the signal count.
TEST_F(ColorSelector, ReleaseOnACellChoosesOnce)
{
    QWidget window;
    auto* selector = new TColorSelector(&window);
    window.resize(200, 100);
    window.show();
    selector->DropDown();
    QWidget* popup = selector->popupContent();
    QSignalSpy changed(selector, &TColorSelector::change);
    QSignalSpy closed(selector, &TColorSelector::closeUp);
    QTest::mouseMove(popup, cellCenter(*selector, 1, 0));
    QTest::mouseRelease(popup, Qt::LeftButton, {}, cellCenter(*selector, 1, 0));
    EXPECT_EQ(selector->Color(), RGBColor(255, 0, 0));
    EXPECT_FALSE(selector->isPopupVisible());
    ASSERT_EQ(closed.count(), 1);
    EXPECT_TRUE(closed.at(0).at(0).toBool());
    QTest::mouseRelease(popup, Qt::LeftButton, {}, cellCenter(*selector, 2, 0));
    EXPECT_EQ(selector->Color(), RGBColor(255, 0, 0));
    EXPECT_EQ(changed.count(), 1);
}

// F4 and Alt+Down both open the grid with the keys sent to the selector itself. Neither Escape nor
// CloseUp(false) takes over a colour, so it is still the initial black at the end.
TEST_F(ColorSelector, KeysOpenAndEscapeCloses)
{
    QWidget window;
    auto* selector = new TColorSelector(&window);
    window.resize(200, 100);
    window.show();
    QTest::keyClick(selector, Qt::Key_F4);
    EXPECT_TRUE(selector->isPopupVisible());
    QTest::keyClick(selector, Qt::Key_Escape);
    EXPECT_FALSE(selector->isPopupVisible());
    EXPECT_EQ(TColorSelector::openSelector(), nullptr);
    QTest::keyClick(selector, Qt::Key_Down, Qt::AltModifier);
    EXPECT_TRUE(selector->isPopupVisible());
    selector->CloseUp(false);
    EXPECT_EQ(selector->Color(), clBlack);
}

// In the ssDropDown style the control has two parts: a click on the face emits change without
// opening the grid, although no other colour was chosen, and only the button opens it.
TEST_F(ColorSelector, DropDownStyleFaceAppliesWithoutOpening)
{
    QWidget window;
    auto* selector = new TColorSelector(&window);
    selector->SetStyle(ssDropDown);
    window.resize(200, 100);
    window.show();
    QSignalSpy changed(selector, &TColorSelector::change);
    QTest::mouseClick(selector->face(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(selector->isPopupVisible());
    EXPECT_EQ(changed.count(), 1);
    QTest::mouseClick(selector->button(), Qt::LeftButton, {}, selector->button()->rect().center());
    EXPECT_TRUE(selector->isPopupVisible());
    selector->CloseUp(false);
}

// The upper 22 rows match the 87 by 22 button area of the grid, and the glyph strip starts at y =
// 22 with glyphs 5 pixels wide. The stem of "1" is thus at x = 5 * 1 + 2 = 7, and the dash, at
// index 16, covers x = 80 to 84 on row 25 while row 24 above it stays white.
TEST_F(ColorSelector, ButtonPictureHoldsTheGlyphStrip)
{
    const QImage& bitmap = ColorSelectorButtonBitmap(false);
    EXPECT_EQ(bitmap.size(), QSize(87, 30));
    // The strip's "1" has its stem in the middle column; the dash is one row.
    EXPECT_EQ(QColor(bitmap.pixel(5 * 1 + 2, 22 + 3)), QColor(Qt::black));
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(QColor(bitmap.pixel(5 * 16 + x, 22 + 3)), QColor(Qt::black));
        EXPECT_EQ(QColor(bitmap.pixel(5 * 16 + x, 22 + 2)), QColor(Qt::white));
    }
    EXPECT_NE(ColorSelectorButtonBitmap(true), bitmap);
}

// The selector must be closed on entry, since DropDown() would close an open one. The cell is made
// hot after opening and grabbed before closing; CloseUp(false) leaves the colour alone, so the
// same selector can be pictured again.
QImage popupPicture(TColorSelector& selector, int hotCol, int hotRow)
{
    selector.DropDown();
    selector.SetHotCell(hotCol, hotRow);
    const QImage picture = selector.popupContent()->grab().toImage();
    selector.CloseUp(false);
    return picture;
}

TEST_F(ColorSelector, PopupMatchesTheReference)
{
    for (int i = 0; i < 5; ++i) {
        PushCustomColor(RGBColor(40 * i, 200 - 30 * i, 60 + 20 * i));
    }
    QWidget window;
    auto* selector = new TColorSelector(&window);
    window.resize(100, 40);
    window.show();
    selector->SetAllowNone(true);
    selector->SetColor(RGBColor(255, 144, 32));
    // Side by side: the English button with the orange tint hovered, the
    // Russian one with the None cell hovered.
    QImage sheet(2 * 199 + 10, 218, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    painter.drawImage(0, 0, popupPicture(*selector, 8, 4));
    // A default-constructed QLocale copies the current default, so this keeps the locale to
    // restore once the second picture is taken. The default has to change before popupPicture()
    // opens the grid, as the button's language follows it.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    painter.drawImage(199 + 10, 0, popupPicture(*selector, 14, 0));
    QLocale::setDefault(saved);
    painter.end();
    expectMatchesReference(sheet, QStringLiteral("ColorSelectorPopup.png"), 2, 40);
}

// Five faces cover a colour, None, Undefined, a disabled selector and a second colour. They are 64
// pixels wide at a pitch of 74, and the sheet repeats their places in the window: 5 * 74 + 4 = 374
// wide and 8 + 21 + 8 = 37 high.
TEST_F(ColorSelector, FacesMatchTheReference)
{
    QWidget window;
    window.resize(400, 40);
    const struct
    {
        TColor color;
        bool enabled;
    } faces[] = {{RGBColor(0, 128, 255), true}, {ColorSelectorNone, true}, {ColorSelectorUndefined, true},
        {RGBColor(0, 128, 255), false}, {RGBColor(255, 0, 0), true}};
    QList<TColorSelector*> selectors;
    for (int i = 0; i < 5; ++i) {
        auto* selector = new TColorSelector(&window);
        selector->move(4 + 74 * i, 8);
        selector->SetAllowNone(true);
        selector->SetColor(faces[i].color);
        selector->setEnabled(faces[i].enabled);
        selectors << selector;
    }
    window.show();
    QImage sheet(5 * 74 + 4, 37, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    for (int i = 0; i < 5; ++i) {
        painter.drawImage(4 + 74 * i, 8, selectors[i]->grab().toImage());
    }
    painter.end();
    expectMatchesReference(sheet, QStringLiteral("ColorSelectorFaces.png"), 2, 20);
}

} // namespace

namespace {

// With visual themes the frames are the style's edit frames.
TEST_F(ColorSelector, ThemedPopupAndFaceMatchTheReference)
{
    // Themes are switched on before the selector exists and stay on until both pictures are drawn.
    // They are switched off again before the comparison, so that other tests see the plain frames
    // their references expect.
    SetThemesEnabled(true);
    QWidget window;
    auto* selector = new TColorSelector(&window);
    selector->move(4, 4);
    window.resize(100, 40);
    window.show();
    selector->SetColor(RGBColor(0, 0, 255));
    QImage sheet(199 + 10 + 72, 218, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    painter.drawImage(0, 0, popupPicture(*selector, 1, 0));
    painter.drawImage(199 + 10, 4, selector->grab().toImage());
    painter.end();
    SetThemesEnabled(false);
    expectMatchesReference(sheet, QStringLiteral("ColorSelectorThemed.png"), 2, 40);
}

} // namespace

namespace {

// A control that counts the hint requests that reach it.
class HintCounter : public QWidget
{
public:
    int hints = 0;

protected:
    // Returning true marks the hint request as handled, so it goes no further; other events keep
    // QWidget's behaviour.
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::ToolTip) {
            ++hints;
            return true;
        }
        return QWidget::event(event);
    }
};

void askForHint(QWidget* widget)
{
    // The event is sent directly instead of waiting for the mouse to rest. sendEvent() still
    // passes through event filters on the application, so a request can be stopped before the
    // widget sees it.
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), widget->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(widget, &help);
}

// The count shows what reaches an unrelated control: the request before opening arrives, the one
// during the drop-down is swallowed, and the one after closing arrives again.
TEST_F(ColorSelector, HintsAreHeldBackOnlyWhileTheGridIsOpen)
{
    QWidget window;
    auto* selector = new TColorSelector(&window);
    auto* other = new HintCounter;
    other->setParent(&window);
    other->setGeometry(0, 40, 50, 20);
    window.resize(200, 100);
    window.show();
    askForHint(other);
    EXPECT_EQ(other->hints, 1);
    selector->DropDown();
    ASSERT_TRUE(selector->isPopupVisible());
    askForHint(other);
    EXPECT_EQ(other->hints, 1);
    selector->CloseUp(false);
    askForHint(other);
    EXPECT_EQ(other->hints, 2);
}

TEST_F(ColorSelector, HandledDropDownStaysClosedAndKeepsHints)
{
    QWidget window;
    auto* selector = new TColorSelector(&window);
    auto* other = new HintCounter;
    other->setParent(&window);
    other->setGeometry(0, 40, 50, 20);
    window.resize(200, 100);
    window.show();
    int asked = 0;
    // The signal passes its flag by reference, and the selector reads it right after emitting. The
    // connection must therefore be direct, so that the handler writes the flag before emit
    // returns.
    QObject::connect(
        selector, &TCustomSelector::dropDown, selector,
        [&asked](bool& handled) {
            ++asked;
            handled = true;
        },
        Qt::DirectConnection);
    // A handled drop-down opens no grid, registers no open selector and holds back no hints. F4
    // takes the same path, so the handler is asked a second time.
    selector->DropDown();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(selector->isPopupVisible());
    EXPECT_EQ(TColorSelector::openSelector(), nullptr);
    askForHint(other);
    EXPECT_EQ(other->hints, 1);
    QTest::keyClick(selector, Qt::Key_F4);
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(selector->isPopupVisible());
}

// With AutoHeight on, the height follows the border: 17 pixels without it and 21 with it. Turning
// AutoHeight off lets resize() set 30, and turning it on again brings back 17 at once.
// QRect::right() is the last pixel inside, hence width() - 1.
TEST_F(ColorSelector, BorderStyleAndAutoHeightSetTheHeight)
{
    QWidget window;
    auto* selector = new TColorSelector(&window);
    EXPECT_TRUE(selector->AutoHeight());
    EXPECT_EQ(selector->BorderStyle(), bsSingle);
    selector->SetBorderStyle(bsNone);
    EXPECT_EQ(selector->height(), 17);
    // Without a border the button fills the height at the right edge.
    EXPECT_EQ(selector->ButtonRect().right(), selector->width() - 1);
    EXPECT_EQ(selector->ButtonRect().height(), 17);
    selector->SetAutoHeight(false);
    selector->resize(64, 30);
    EXPECT_EQ(selector->height(), 30);
    selector->SetAutoHeight(true);
    EXPECT_EQ(selector->height(), 17);
    selector->SetBorderStyle(bsSingle);
    EXPECT_EQ(selector->height(), 21);
}

// The image is 16 pixels wide, so a pixel 4 from the content's left edge falls on it and one at 24
// falls on the colour beside it. The strip has no white pixels, so the white mask leaves it fully
// opaque. The list is held by pointer so that it can be destroyed while the selector still refers
// to it.
TEST_F(ColorSelector, ImageOfTheListSitsLeftOfTheColour)
{
    auto images = std::make_unique<TCustomImageList>();
    QImage strip(16, 16, QImage::Format_RGB32);
    strip.fill(QColor(0, 100, 0));
    images->AddMasked(strip, Qt::white);
    TColorSelector selector;
    selector.resize(100, 21);
    selector.SetColor(RGBColor(255, 0, 0));
    selector.SetImageList(images.get());
    selector.SetImageIndex(0);
    const QRect content = selector.faceContentRect();
    QImage face = selector.grab().toImage();
    const int middle = content.center().y();
    EXPECT_EQ(QColor(face.pixel(content.left() + 4, middle)), QColor(0, 100, 0));
    EXPECT_EQ(QColor(face.pixel(content.left() + 24, middle)), QColor(255, 0, 0));
    // A freed list is forgotten: the colour takes the whole content again.
    images.reset();
    EXPECT_EQ(selector.ImageList(), nullptr);
    face = selector.grab().toImage();
    EXPECT_EQ(QColor(face.pixel(content.left() + 4, middle)), QColor(255, 0, 0));
}

TEST_F(ColorSelector, GridSlidesOpenWithMenuAnimation)
{
    // The effects are settings of the whole application. The destructor restores them even when a
    // failed ASSERT leaves the test early.
    struct Restore
    {
        bool general = QApplication::isEffectEnabled(Qt::UI_General);
        bool menu = QApplication::isEffectEnabled(Qt::UI_AnimateMenu);
        ~Restore()
        {
            QApplication::setEffectEnabled(Qt::UI_General, general);
            QApplication::setEffectEnabled(Qt::UI_AnimateMenu, menu);
        }
    } restore;
    QApplication::setEffectEnabled(Qt::UI_General, true);
    QApplication::setEffectEnabled(Qt::UI_AnimateMenu, true);
    QWidget window;
    auto* selector = new TColorSelector(&window);
    window.resize(200, 100);
    window.show();
    selector->DropDown();
    ASSERT_TRUE(selector->isPopupVisible());
    EXPECT_TRUE(selector->isSliding());
    // Right after DropDown() the slide has only begun, so the window is still lower than its full
    // 218 pixels. qWaitFor() then runs the event loop that lets the slide finish.
    EXPECT_LT(selector->popupWindow()->height(), 218);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !selector->isSliding(); }, 5000));
    EXPECT_EQ(selector->popupWindow()->size(), QSize(199, 218));
    EXPECT_EQ(selector->popupContent()->pos(), QPoint(0, 0));
    selector->CloseUp(false);
    // Closing mid-slide stops it and leaves the content in place for the next drop-down.
    selector->DropDown();
    selector->CloseUp(false);
    EXPECT_FALSE(selector->isSliding());
    EXPECT_EQ(selector->popupContent()->pos(), QPoint(0, 0));
    // Near the bottom of the screen the grid opens above and grows upwards
    // from the selector's top edge.
    const QRect screen = window.screen()->virtualGeometry();
    // With 60 pixels between the window's top and the bottom of the screen, the 218 pixel grid
    // cannot fit below the selector.
    window.move(screen.left() + 10, screen.bottom() - 60);
    QTest::qWait(1);
    const int selectorTop = selector->mapToGlobal(QPoint(0, 0)).y();
    selector->DropDown();
    ASSERT_TRUE(selector->isSliding());
    EXPECT_LT(selector->popupWindow()->height(), 218);
    // QRect::bottom() is the last row inside, so selectorTop - 1 means the grid touches the
    // selector without covering it. This edge stays fixed during the slide while the top rises to
    // selectorTop - 218.
    EXPECT_EQ(selector->popupWindow()->geometry().bottom(), selectorTop - 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !selector->isSliding(); }, 5000));
    EXPECT_EQ(selector->popupWindow()->geometry(),
        QRect(selector->mapToGlobal(QPoint(0, 0)).x(), selectorTop - 218, 199, 218));
    selector->CloseUp(false);
    QApplication::setEffectEnabled(Qt::UI_AnimateMenu, false);
    selector->DropDown();
    EXPECT_FALSE(selector->isSliding());
    EXPECT_EQ(selector->popupWindow()->size(), QSize(199, 218));
    selector->CloseUp(false);
}

// Faces in the shapes the grid selector gives them: without a border, with
// an image of a list, focused, and a drop-down style face.
TEST_F(ColorSelector, FaceVariantsMatchTheReference)
{
    TCustomImageList images;
    QImage strip(16, 16, QImage::Format_RGB32);
    strip.fill(Qt::white);
    // White is the mask colour, so the 2 pixel rim around the green square becomes transparent.
    // The temporary painter ends with this statement, before the strip is handed to the list.
    QPainter(&strip).fillRect(QRect(2, 2, 12, 12), QColor(0, 100, 0));
    images.AddMasked(strip, Qt::white);
    QWidget window;
    window.resize(400, 40);
    QList<TColorSelector*> selectors;
    for (int i = 0; i < 4; ++i) {
        auto* selector = new TColorSelector(&window);
        selector->resize(84, selector->height());
        selector->move(4 + 94 * i, 8);
        selector->SetColor(RGBColor(0, 128, 255));
        selectors << selector;
    }
    selectors[0]->SetBorderStyle(bsNone);
    selectors[1]->SetImageList(&images);
    selectors[1]->SetImageIndex(0);
    selectors[3]->SetStyle(ssDropDown);
    window.show();
    window.activateWindow();
    // Only a widget in the active window really gets the focus, so the test waits for activation
    // before setFocus(); without it the third face would be grabbed unfocused.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    selectors[2]->setFocus();
    QImage sheet(4 * 94 + 4, 37, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    for (int i = 0; i < 4; ++i) {
        painter.drawImage(4 + 94 * i, 8, selectors[i]->grab().toImage());
    }
    painter.end();
    expectMatchesReference(sheet, QStringLiteral("ColorSelectorFaceVariants.png"), 2, 20);
}

} // namespace
