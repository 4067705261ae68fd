/*
 * Drives TCustomSelector, a face and button that open a pop-up grid of cells, by calling its
 * methods and by sending it mouse and key events. The plain tests check cell arithmetic, sizes,
 * change reports and the rule that one pop-up at most is open in the process. SelectorForm puts
 * two selectors and a line edit in a dialog and records the first selector's signals. Each
 * SelectorActions row acts on that selector once the dialog is active, then compares open state,
 * chosen cell and change count. The last tests paint selectors into images and check what was
 * drawn.
 */
#include "sx/editors/Selects.h"

#include "tests/main/PictureCompare.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

namespace {

// A 4 by 2 palette whose cells and face are painted in colours.
QColor paletteColour(int col, int row)
{
    // Indexed by row first, then by column. The remainders wrap large indices, so column 5 gets
    // the colour of column 1, but a negative index would still fall outside the table.
    static const QColor colours[2][4] = {
        {Qt::black, Qt::red, Qt::green, Qt::blue},
        {Qt::yellow, Qt::cyan, Qt::magenta, Qt::gray},
    };
    return colours[row % 2][col % 4];
}

// Members are destroyed in reverse order: closeUps and changes go first, then dialog, which
// deletes the widgets it owns. A signal sent while those widgets die must therefore not reach the
// two recorders.
struct SelectorForm
{
    QDialog dialog;
    QLineEdit* other;
    TCustomSelector* first;
    TCustomSelector* second;
    int changes = 0;
    QList<bool> closeUps;

    SelectorForm()
    {
        auto* layout = new QVBoxLayout(&dialog);
        other = new QLineEdit(&dialog);
        first = make();
        second = make();
        layout->addWidget(other);
        layout->addWidget(first);
        layout->addWidget(second);
        QObject::connect(first, &TCustomSelector::change, &dialog, [this] { ++changes; });
        QObject::connect(first, &TCustomSelector::closeUp, &dialog, [this](bool selected) { closeUps << selected; });
    }

    // Runs while the recorders still exist. It matches by receiver, so it removes the two
    // connections made with the dialog, while the drawing ones, whose receiver is the selector,
    // stay.
    ~SelectorForm() { QObject::disconnect(first, nullptr, &dialog, nullptr); }

    TCustomSelector* make()
    {
        auto* selector = new TCustomSelector(&dialog);
        selector->SetColCount(4);
        selector->SetRowCount(2);
        selector->resize(80, 21);
        QObject::connect(
            selector, &TCustomSelector::drawCell, selector, [](QPainter* canvas, const QRect& rect, int col, int row) {
                canvas->fillRect(rect, paletteColour(col, row));
            });
        QObject::connect(
            selector, &TCustomSelector::drawFace, selector, [](QPainter* canvas, const QRect& rect, int col, int row) {
                canvas->fillRect(rect, paletteColour(col, row));
            });
        return selector;
    }

    // Waits until the dialog is the active window, because focus changes and keys depend on that.
    // False means the wait timed out, and callers stop the test on it.
    bool show()
    {
        dialog.show();
        dialog.activateWindow();
        return QTest::qWaitForWindowActive(&dialog);
    }
};

// The centre of a cell in pop-up coordinates.
QPoint cellCentre(const TCustomSelector* selector, int col, int row)
{
    return selector->GetCellRect(col, row).center();
}

} // namespace

TEST(Selector, CellGeometry)
{
    TCustomSelector selector;
    struct Case
    {
        int col1, row1, col2, row2;
        QRect expected; // right and bottom exclusive in the system: here the last pixel
    };
    // Default cells are 12 pixels wide and lie 16 apart, starting at 4. Column 1 runs from 4 + 16
    // = 20 to 20 + 11 = 31, and row 2 starts at 4 + 32 = 36. Cells 0 to 3 together end at 4 + 48 +
    // 11 = 63.
    const Case cases[] = {
        {0, 0, 0, 0, QRect(QPoint(4, 4), QPoint(15, 15))},
        {1, 2, 1, 2, QRect(QPoint(20, 36), QPoint(31, 47))},
        {0, 0, 3, 3, QRect(QPoint(4, 4), QPoint(63, 63))},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(selector.GetCellsRect(c.col1, c.row1, c.col2, c.row2), c.expected);
    }
    struct Point
    {
        QPoint at;
        int col, row;
    };
    // A cell is hit up to 2 pixels beyond its edges, so the index is (x - 2) / 16: 17 gives 0 and
    // 18 gives 1. At 66 the answer is 4, one past the last default column: CellAtPoint does not
    // limit its result to the grid.
    const Point points[] = {{{2, 2}, 0, 0}, {{17, 17}, 0, 0}, {{18, 18}, 1, 1}, {{66, 34}, 4, 2}};
    for (const Point& p : points) {
        int col = -1;
        int row = -1;
        selector.CellAtPoint(p.at.x(), p.at.y(), col, row);
        EXPECT_EQ(col, p.col) << p.at.x();
        EXPECT_EQ(row, p.row) << p.at.y();
    }
    // A cell width of 20 makes a step of 24, so five columns need 5 * 24 + 4 = 124 pixels, and two
    // rows need 2 * 16 + 4 = 36.
    selector.SetCellWidth(20);
    selector.SetColCount(5);
    selector.SetRowCount(2);
    selector.DropDown();
    EXPECT_EQ(selector.popupContent()->size(), QSize(5 * 24 + 4, 2 * 16 + 4));
    selector.CloseUp(false);
}

TEST(Selector, SizeAndButtonPlace)
{
    TCustomSelector selector;
    EXPECT_EQ(selector.size(), QSize(64, 21));
    // The button's width is read from the widget, so the checks hold for any width. The border
    // takes 2 pixels on each side, leaving 21 - 4 = 17 of height; without it the selector shrinks
    // to 17 and the button touches the edge.
    const int s = selector.buttonPanel()->width();
    EXPECT_EQ(selector.buttonPanel()->geometry(), QRect(64 - s - 2, 2, s, 17));
    selector.SetBorderStyle(bsNone);
    EXPECT_EQ(selector.height(), 17);
    EXPECT_EQ(selector.buttonPanel()->geometry(), QRect(64 - s, 0, s, 17));
}

TEST(Selector, SelectCellLimitsToTheGridAndReportsChangesOnly)
{
    struct Case
    {
        const char* name;
        bool none;
        int col, row;
        int expectedCol, expectedRow;
        bool changed;
    };
    // 99 is cut to the last column, 3, and -3 to row 0. A fresh selector stands on cell 0, 0, so
    // choosing it again reports nothing, unless None was set: then the same cell counts as a new
    // choice.
    const Case cases[] = {
        {"beyond the grid", false, 99, -3, 3, 0, true},
        {"an ordinary cell", false, 2, 1, 2, 1, true},
        {"the chosen cell", false, 0, 0, 0, 0, false},
        {"the chosen cell after None", true, 0, 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCustomSelector selector;
        int changes = 0;
        QObject::connect(&selector, &TCustomSelector::change, [&] { ++changes; });
        selector.SetNone(c.none);
        selector.SelectCell(c.col, c.row);
        EXPECT_EQ(selector.SelectedCol(), c.expectedCol);
        EXPECT_EQ(selector.SelectedRow(), c.expectedRow);
        EXPECT_EQ(changes, c.changed ? 1 : 0);
        EXPECT_FALSE(selector.None());
    }
}

TEST(Selector, OnlyOnePopupIsOpenInTheProcess)
{
    SelectorForm form;
    ASSERT_TRUE(form.show());
    form.first->DropDown();
    EXPECT_TRUE(form.first->isPopupVisible());
    EXPECT_EQ(TCustomSelector::openSelector(), form.first);
    QTest::mouseClick(form.second->button(), Qt::LeftButton);
    EXPECT_FALSE(form.first->isPopupVisible());
    EXPECT_TRUE(form.second->isPopupVisible());
    EXPECT_EQ(TCustomSelector::openSelector(), form.second);
    EXPECT_EQ(form.closeUps, QList<bool> {false});
    form.second->CloseUp(false);
    EXPECT_EQ(TCustomSelector::openSelector(), nullptr);
}

TEST(Selector, HandledDropDownStaysClosed)
{
    SelectorForm form;
    ASSERT_TRUE(form.show());
    // The flag is passed by reference, and a direct connection in the same thread writes it before
    // DropDown goes on. With it set, the selector neither opens nor becomes the open one.
    QObject::connect(form.first, &TCustomSelector::dropDown, form.first, [](bool& handled) { handled = true; });
    form.first->DropDown();
    EXPECT_FALSE(form.first->isPopupVisible());
    EXPECT_EQ(TCustomSelector::openSelector(), nullptr);
}

namespace {

struct SelectorRow
{
    const char* name;
    TSelectorStyle style;
    std::function<void(TCustomSelector*)> act;
    bool open;
    int col;
    int row;
    int changes;
};

class SelectorActions : public ::testing::TestWithParam<SelectorRow>
{
};

// Sends a release without a press before it. The event lists no held buttons, since the left one
// is already up, and sendEvent handles it before returning.
void release(QWidget* widget, const QPoint& at)
{
    QMouseEvent event(
        QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

} // namespace

// Focus is given before the action, so that a later loss of focus can be seen. Pending events run
// before the checks, so that a close or change that was only posted still counts.
TEST_P(SelectorActions, DoWhatTheRowSays)
{
    const SelectorRow& row = GetParam();
    SelectorForm form;
    form.first->SetStyle(row.style);
    ASSERT_TRUE(form.show());
    form.first->setFocus(Qt::TabFocusReason);
    row.act(form.first);
    QApplication::processEvents();
    EXPECT_EQ(form.first->isPopupVisible(), row.open);
    EXPECT_EQ(form.first->SelectedCol(), row.col);
    EXPECT_EQ(form.first->SelectedRow(), row.row);
    EXPECT_EQ(form.changes, row.changes);
}

// The two styles differ in the face: a click on it opens under ssSimple, but under ssDropDown it
// reports a change without opening. That report comes although the cell stays 0, 0, whereas
// SelectCell is silent for a cell already chosen.
INSTANTIATE_TEST_SUITE_P(Selector, SelectorActions,
    ::testing::Values(SelectorRow {"ButtonOpens", ssSimple,
                          [](TCustomSelector* s) { QTest::mouseClick(s->button(), Qt::LeftButton); }, true, 0, 0, 0},
        SelectorRow {"F4Opens", ssSimple, [](TCustomSelector* s) { QTest::keyClick(s, Qt::Key_F4); }, true, 0, 0, 0},
        SelectorRow {"AltDownOpens", ssSimple,
            [](TCustomSelector* s) { QTest::keyClick(s, Qt::Key_Down, Qt::AltModifier); }, true, 0, 0, 0},
        SelectorRow {"F4AgainCloses", ssSimple,
            [](TCustomSelector* s) {
                QTest::keyClick(s, Qt::Key_F4);
                QTest::keyClick(s, Qt::Key_F4);
            },
            false, 0, 0, 0},
        SelectorRow {"EscapeClosesWithoutAChoice", ssSimple,
            [](TCustomSelector* s) {
                QTest::keyClick(s, Qt::Key_F4);
                QTest::keyClick(s, Qt::Key_Escape);
            },
            false, 0, 0, 0},
        SelectorRow {"ClickOnACellChooses", ssSimple,
            [](TCustomSelector* s) {
                s->DropDown();
                QTest::mouseClick(s->popupContent(), Qt::LeftButton, {}, cellCentre(s, 2, 1));
            },
            false, 2, 1, 1},
        SelectorRow {"TwoReleasesChooseOnce", ssSimple,
            [](TCustomSelector* s) {
                s->DropDown();
                release(s->popupContent(), cellCentre(s, 3, 0));
                s->DropDown();
                auto* grid = static_cast<TPopupImage*>(s->popupContent());
                EXPECT_EQ(grid->clicks(), 0);
                release(s->popupContent(), cellCentre(s, 1, 1));
                // A second release within one opening must be ignored: the cell stays 1, 1 and the
                // count stays 2, one for each opening.
                release(s->popupContent(), cellCentre(s, 2, 0));
            },
            false, 1, 1, 2},
        SelectorRow {"PressOnTheFaceOpensASimpleSelector", ssSimple,
            [](TCustomSelector* s) { QTest::mousePress(s->face(), Qt::LeftButton, {}, QPoint(10, 10)); }, true, 0, 0,
            0},
        SelectorRow {"PressOnTheFaceClosesAnOpenOne", ssSimple,
            [](TCustomSelector* s) {
                s->DropDown();
                QTest::mouseClick(s->face(), Qt::LeftButton, {}, QPoint(10, 10));
            },
            false, 0, 0, 0},
        SelectorRow {"DragFromTheFaceIntoTheGrid", ssSimple,
            [](TCustomSelector* s) {
                QTest::mousePress(s->face(), Qt::LeftButton, {}, QPoint(10, 10));
                ASSERT_TRUE(s->isPopupVisible());
                const QPoint global = s->popupContent()->mapToGlobal(cellCentre(s, 3, 1));
                // While a button is held, moves go to the widget that was pressed, so the face
                // must follow a point that lies over the grid. Mapping through global coordinates
                // expresses the cell's centre in face coordinates.
                const QPoint onFace = s->face()->mapFromGlobal(global);
                QMouseEvent move(QEvent::MouseMove, onFace, global, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(s->face(), &move);
                EXPECT_EQ(s->hotCol(), 3);
                EXPECT_EQ(s->hotRow(), 1);
                release(s->face(), onFace);
            },
            false, 3, 1, 1},
        SelectorRow {"DropDownFaceClickAppliesWithoutOpening", ssDropDown,
            [](TCustomSelector* s) { QTest::mouseClick(s->face(), Qt::LeftButton, {}, QPoint(10, 10)); }, false, 0, 0,
            1},
        SelectorRow {"DropDownButtonOpens", ssDropDown,
            [](TCustomSelector* s) { QTest::mouseClick(s->button(), Qt::LeftButton); }, true, 0, 0, 0},
        SelectorRow {"DisablingCloses", ssSimple,
            [](TCustomSelector* s) {
                s->DropDown();
                s->setEnabled(false);
                EXPECT_FALSE(s->button()->isEnabled());
                s->DropDown();
            },
            false, 0, 0, 0},
        SelectorRow {"LeavingTheSelectorCloses", ssSimple,
            [](TCustomSelector* s) {
                s->DropDown();
                s->window()->findChild<QLineEdit*>()->setFocus(Qt::TabFocusReason);
            },
            false, 0, 0, 0},
        SelectorRow {"MoveOverTheGridMarksTheHotCell", ssSimple,
            [](TCustomSelector* s) {
                s->DropDown();
                EXPECT_EQ(s->hotCol(), -1);
                QTest::mouseMove(s->popupContent(), cellCentre(s, 1, 0));
                // Sent directly, so it has been handled when the next line checks the hot cell. No
                // button is held: marking a cell does not choose it, and the row expects no
                // change.
                QMouseEvent move(QEvent::MouseMove, cellCentre(s, 1, 0),
                    s->popupContent()->mapToGlobal(cellCentre(s, 1, 0)), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
                QApplication::sendEvent(s->popupContent(), &move);
                EXPECT_EQ(s->hotCol(), 1);
                EXPECT_EQ(s->hotRow(), 0);
            },
            true, 0, 0, 0}),
    [](const ::testing::TestParamInfo<SelectorRow>& info) { return std::string(info.param.name); });

TEST(SelectorPicture, FacesAndTheOpenGrid)
{
    QImage sheet(200, 100, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    // Selectors outside the form's layout keep the size they are given.
    SelectorForm form;
    auto* plain = form.make();
    plain->SelectCell(1, 0);
    auto* borderless = form.make();
    borderless->SelectCell(2, 1);
    borderless->SetBorderStyle(bsNone);
    auto* none = form.make();
    none->SetNone(true);
    auto* disabled = form.make();
    disabled->SelectCell(3, 1);
    disabled->setEnabled(false);
    int y = 4;
    for (TCustomSelector* s : {plain, borderless, none, disabled}) {
        // Only the width is set, so the borderless selector keeps its smaller height. The tops are
        // at 4, 28, 52 and 76, and the last one ends within the sheet's 100 pixels.
        s->resize(80, s->height());
        painter.drawImage(4, y, s->grab().toImage());
        y += 24;
    }
    plain->DropDown();
    // Must follow DropDown, since a newly opened grid has no hot cell.
    plain->SetHotCell(2, 1);
    painter.drawImage(100, 4, plain->popupContent()->grab().toImage());
    plain->CloseUp(false);
    painter.end();
    expectMatchesReference(sheet, QStringLiteral("Selectors.png"), 24, int(0.005 * sheet.width() * sheet.height()));
}

TEST(Selector, FaceDrawsTheListsImageBeforeTheContent)
{
    TCustomImageList images;
    QImage strip(16, 16, QImage::Format_RGB32);
    strip.fill(Qt::darkGreen);
    images.AddMasked(strip, Qt::white);
    TCustomSelector selector;
    selector.resize(100, 21);
    QRect drawn;
    QObject::connect(&selector, &TCustomSelector::drawFace, &selector,
        [&](QPainter*, const QRect& rect, int, int) { drawn = rect; });
    selector.grab();
    const QRect content = selector.faceContentRect();
    EXPECT_EQ(drawn, content);
    selector.SetImageList(&images);
    selector.SetImageIndex(0);
    selector.grab();
    // The content moves right by 18: the image's 16 pixels and 2 more.
    EXPECT_EQ(drawn.left(), content.left() + 18);
    selector.SetImageIndex(-5);
    EXPECT_EQ(selector.ImageIndex(), -1);
    selector.SetNone(true);
    // Cleared so that only a new drawFace could fill it. It stays null because the signal is not
    // sent while None is set.
    drawn = QRect();
    selector.grab();
    EXPECT_TRUE(drawn.isNull());
}
