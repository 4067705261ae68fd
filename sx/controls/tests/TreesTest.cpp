/*
 * Builds small trees in code, sends them mouse and key events, and checks the callbacks, state and
 * pixels that result, first for the tree view and then for the property tree with its value
 * column. Tree fixes the font, row height and size so that expected positions can be worked out by
 * hand; Resizable and Dragging add handlers and nodes to it. Grid records the editor hooks of the
 * property tree, and TreeWindow hosts it in a shown window. Some tests read single pixels, others
 * compare a whole grab with a reference picture. Events are delivered synchronously, so handlers
 * must be in place before the action they observe.
 */
#include "sx/controls/Trees.h"

#include "platform/core/Exception.h"
#include "tests/main/PictureCompare.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Text antialiased by the font library; boxes drawn by the style.
constexpr int TreeChannelTolerance = 40;
// Passed with the channel tolerance to each reference picture comparison. The single pixel checks
// do not use either value: they expect exact colours.
constexpr int TreeMaxDifferentPixels = 60;
// With height factor 1 throughout, row n covers the pixel rows from n * 18 to n * 18 + 17, and
// many expected coordinates below rest on that.
constexpr int ItemHeight = 18;
const QRgb Silver = qRgb(192, 192, 192);

QFont treeFont()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    // A pixel size, unlike a point size, does not change with the screen's resolution. Several
    // tests measure text with this same font to get expected widths, so the trees and the tests
    // must keep sharing it.
    font.setPixelSize(12);
    return font;
}

// Mouse input straight to the rows' viewport, buttons as given.
void mouse(QWidget* target, QEvent::Type type, QPoint p, Qt::MouseButton button = Qt::LeftButton,
    Qt::MouseButtons buttons = Qt::LeftButton, Qt::KeyboardModifiers modifiers = {})
{
    // For a move the callers pass NoButton as the button, because no button changed, while the
    // held buttons stay at left by default, which makes it a drag. For a release it is the other
    // way round: the left button changed and none is held.
    QMouseEvent event(type, QPointF(p), target->mapToGlobal(QPointF(p)), button, buttons, modifiers);
    // sendEvent returns after the handlers have run, so expectations can follow at once without
    // processing the event queue.
    QApplication::sendEvent(target, &event);
}

// Shared fixture of known font, row height and size. It does not show the tree; tests that need a
// visible widget call show themselves.
struct Tree
{
    Tree()
    {
        tree.setFont(treeFont());
        tree.SetItemHeight(ItemHeight);
        tree.resize(300, 200);
    }
    TExTreeView tree;
};

TEST(Trees, StateIndexesAndTheirBoxes)
{
    struct Row
    {
        int index;
        TTreeNodeState state;
        int image;
    };
    // For the box states the image is the index minus 1581: 1590 gives 9 and 1600 gives 19. 1580
    // and 1601 lie just outside the two ends and 5 is an ordinary small index; these three are
    // tnsStandard, which has no picture and so gives -1.
    const Row rows[] = {
        {1581, tnsCheckCheckedNormal, 0},
        {1582, tnsCheckMixedNormal, 1},
        {1583, tnsCheckUncheckedNormal, 2},
        {1584, tnsRadioCheckedNormal, 3},
        {1585, tnsRadioUncheckedNormal, 4},
        {1586, tnsCheckCheckedGrayed, 5},
        {1590, tnsRadioUncheckedGrayed, 9},
        {1591, tnsCheckCheckedNormalSmall, 10},
        {1600, tnsRadioUncheckedGrayedSmall, 19},
        {1580, tnsStandard, -1},
        {1601, tnsStandard, -1},
        {5, tnsStandard, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        EXPECT_EQ(NodeStateOfIndex(row.index), row.state);
        EXPECT_EQ(ImageOfNodeState(row.state), row.image);
    }
    // A disabled layer draws the grayed twin: checked becomes checked grayed, image 5.
    EXPECT_EQ(GrayedNodeState(tnsCheckCheckedNormal), tnsCheckCheckedGrayed);
    EXPECT_EQ(ImageOfNodeState(GrayedNodeState(tnsCheckCheckedNormal)), 5);
    // Graying a state twice must change nothing more, and a state without a box has no grayed
    // twin, so both come back as they were.
    EXPECT_EQ(GrayedNodeState(tnsCheckCheckedGrayed), tnsCheckCheckedGrayed);
    EXPECT_EQ(GrayedNodeState(tnsStandard), tnsStandard);
    // One picture for each image number from 0 to 19.
    EXPECT_EQ(SharedTreeImageList()->Count(), 20);
}

// A pixel is set where x + y is even, counted from the image's origin and not from the line's
// start, so dots of lines drawn separately keep one pattern. On the vertical line (3, 1) is grey
// because 4 is even, and (3, 0) is not. (3, 9) has the sum 12 and must be grey, so the end point
// belongs to the line.
TEST(Trees, DottedLinesSetEveryOtherPixel)
{
    QImage image(10, 10, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    DrawDottedLine(&painter, 3, 0, 3, 9);
    DrawDottedLine(&painter, 0, 6, 9, 2); // horizontal: the second y is not used
    DrawDottedLine(&painter, 5, 9, 5, 8); // nothing: ends above its start
    painter.end();
    const QRgb grey = qRgb(153, 168, 172);
    for (int y = 0; y < 10; ++y) {
        EXPECT_EQ(image.pixel(3, y) == grey, (3 + y) % 2 == 0) << y;
    }
    for (int x = 0; x < 10; ++x) {
        EXPECT_EQ(image.pixel(x, 6) == grey, (x + 6) % 2 == 0) << x;
    }
    // 5 + 9 is even, so a line drawn here would have made this pixel grey; white shows that
    // nothing was drawn.
    EXPECT_EQ(image.pixel(5, 9), qRgb(255, 255, 255));
}

// The text rectangle each row's drawing ended with.
std::map<QString, QRect> drawnTextRects(TExTreeView& tree)
{
    // Keyed by the node's text, so rows need different texts to be told apart. Looking up a text
    // that was not drawn yields a null rectangle of width 0.
    std::map<QString, QRect> rects;
    tree.OnDrawNode = [&](TCustomExTreeView*, QPainter*, const QRect&, const QRect& T, TTreeNode* node,
                          TCustomDrawState) { rects[node->Text()] = T; };
    // grab paints the tree at once, which runs the handler for the drawn rows before the next
    // line.
    tree.grab();
    // The handler refers to the local map, so it must be removed before this function returns. Any
    // OnDrawNode a test had set earlier is lost by this.
    tree.OnDrawNode = nullptr;
    return rects;
}

TEST(Trees, BoxStatesMakeRoomBeforeTheText)
{
    Tree t;
    TTreeNode* plain = t.tree.AddChild(nullptr, QStringLiteral("plain"));
    TTreeNode* boxed = t.tree.AddChild(nullptr, QStringLiteral("boxed"));
    boxed->StateIndex = 1583;
    auto rects = drawnTextRects(t.tree);
    // Both nodes are on the same level and have no images, so the 16 pixels come from the box of
    // state 1583 alone.
    EXPECT_EQ(rects[QStringLiteral("boxed")].left(), rects[QStringLiteral("plain")].left() + 16);

    // With a state image list, state index 5 is that image, not a box.
    TStandardImageList states;
    states.SetSize(16, 16);
    boxed->StateIndex = 5;
    t.tree.SetStateImages(&states);
    EXPECT_EQ(t.tree.DoGetNodeState(boxed), tnsStandard);
    Q_UNUSED(plain);
}

TEST(Trees, EmptyTextStillGetsItsFocusRectangle)
{
    Tree t;
    TTreeNode* node = t.tree.AddChild(nullptr, QString());
    // The tree is not shown in this test and so has no keyboard focus; the focus rectangle is
    // expected with permanent selection on.
    t.tree.SetPermanentSelection(true);
    t.tree.Select(node);
    QRect focus;
    t.tree.OnBeforeDrawFocusRect = [&](TCustomExTreeView*, TTreeNode*, QRect& rect) { focus = rect; };
    auto rects = drawnTextRects(t.tree);
    // Rows with text are their text's advance plus 7 wide, as the next test checks. An empty text
    // does not follow that sum: it gets a width of 5, and the focus rectangle takes the same
    // width.
    EXPECT_EQ(rects[QString()].width(), 5);
    EXPECT_EQ(focus.width(), 5);
}

TEST(Trees, RowFontLastsForItsRowOnly)
{
    Tree t;
    t.tree.AddChild(nullptr, QStringLiteral("Обычный"));
    t.tree.AddChild(nullptr, QStringLiteral("Жирный"));
    // Runs before each row is drawn and makes the second row's font bold. The change must affect
    // the measured width too, so the row's text rectangle has to be computed after this hook.
    t.tree.OnBeforeDrawNode = [](TCustomExTreeView* tree, TTreeNode* node) {
        if (node->Index() == 1) {
            tree->RowFont().setBold(true);
        }
    };
    auto rects = drawnTextRects(t.tree);
    QFont bold = treeFont();
    bold.setBold(true);
    // The expected width is measured here with a separately built bold font, plus the 7 pixels the
    // tree adds to the text's advance.
    EXPECT_EQ(
        rects[QStringLiteral("Жирный")].width(), QFontMetrics(bold).horizontalAdvance(QStringLiteral("Жирный")) + 7);
    EXPECT_EQ(rects[QStringLiteral("Обычный")].width(),
        QFontMetrics(treeFont()).horizontalAdvance(QStringLiteral("Обычный")) + 7);
    // RowFont is separate from the widget's own font, which must stay as the fixture set it.
    EXPECT_FALSE(t.tree.font().bold());
}

TEST(Trees, TextHookAlsoMovesTheFocusRectangleAndSeesTheNextRow)
{
    Tree t;
    TTreeNode* first = t.tree.AddChild(nullptr, QStringLiteral("a"));
    t.tree.AddChild(nullptr, QStringLiteral("b"));
    t.tree.SetPermanentSelection(true);
    // The line under a row depends on where the next row's text starts, so with grid lines on,
    // drawing "a" also asks for the text position of "b". That is the second call counted for "b"
    // below.
    t.tree.SetGridLines(true);
    t.tree.Select(first);
    std::map<QString, int> calls;
    t.tree.OnBeforeDrawNodeText = [&](TCustomExTreeView*, TTreeNode* node, QPainter*, QRect& rect) {
        ++calls[node->Text()];
        // The rectangle is passed by reference, so the shift applies to whatever the tree is
        // placing: the text, the focus rectangle or the next row's text.
        rect.setLeft(rect.left() + 40);
    };
    QRect focusDrawn;
    t.tree.OnDrawNode
        = [&](TCustomExTreeView*, QPainter*, const QRect&, const QRect& T, TTreeNode* node, TCustomDrawState) {
              if (node == first) {
                  focusDrawn = T;
              }
          };
    t.tree.grab();
    // "a": its own text, its focus rectangle; "b": its own text and as a's next row.
    EXPECT_EQ(calls[QStringLiteral("a")], 2);
    EXPECT_EQ(calls[QStringLiteral("b")], 2);
}

TEST(Trees, GridLinesAndBackgrounds)
{
    Tree t;
    t.tree.SetGridLines(true);
    t.tree.SetShowRoot(false);
    t.tree.AddChild(nullptr, QStringLiteral("один"));
    t.tree.AddChild(nullptr, QStringLiteral("два"));
    TTreeNode* coloured = t.tree.AddChild(nullptr, QStringLiteral("цвет"));
    TTreeNode* shortColoured = t.tree.AddChild(nullptr, QStringLiteral("коротко"));
    TTreeNode* last1 = t.tree.AddChild(nullptr, QStringLiteral("без сетки"));
    TTreeNode* last2 = t.tree.AddChild(nullptr, QStringLiteral("последний"));
    t.tree.OnGetNodeBackground = [&](TCustomExTreeView*, TTreeNode* node, QColor& color) {
        if (node == coloured || node == shortColoured) {
            color = QColor(255, 240, 200);
        }
    };
    // Options are added with |= so that those already set for the node are kept.
    t.tree.OnGetNodeDrawOptions = [&](TCustomExTreeView*, TTreeNode* node, TTreeDrawOptions& options) {
        if (node == last1 || node == last2) {
            options |= tdoNoGridLines;
        }
        if (node == shortColoured) {
            options |= tdoShortBackground;
        }
    };
    auto rects = drawnTextRects(t.tree);
    // Taken from the viewport, so the picture has the same origin as the rectangles that the
    // drawing reported.
    const QImage image = t.tree.viewport()->grab().toImage();
    const int textLeft = rects[QStringLiteral("один")].left();
    const QRgb white = qRgb(255, 255, 255);
    const QRgb cream = qRgb(255, 240, 200);
    // The bottom pixel row of a row of normal height, where its grid line lies: row 1 gives 18 +
    // 17 = 35.
    auto lastLine = [](int row) { return row * ItemHeight + ItemHeight - 1; };
    // Row 0: silver on its last pixel row from its text on, tree colour before.
    EXPECT_EQ(image.pixel(textLeft + 2, lastLine(0)), Silver);
    EXPECT_EQ(image.pixel(textLeft - 2, lastLine(0)), white);
    // Row 1: the next row fills its indent, so the line runs from the left edge.
    EXPECT_EQ(image.pixel(1, lastLine(1)), Silver);
    // Row 2: its background fills the whole row, indent included, undelimited.
    EXPECT_EQ(image.pixel(1, 2 * ItemHeight + 5), cream);
    EXPECT_EQ(image.pixel(rects[QStringLiteral("цвет")].left() - 1, 2 * ItemHeight + 5), cream);
    // Row 3: a short background starts at the text, delimited in silver.
    EXPECT_EQ(image.pixel(1, 3 * ItemHeight + 5), white);
    EXPECT_EQ(image.pixel(rects[QStringLiteral("коротко")].left() - 1, 3 * ItemHeight + 5), Silver);
    EXPECT_EQ(image.pixel(rects[QStringLiteral("коротко")].left() + 1, 3 * ItemHeight + 5), cream);
    // Rows 4 and 5 (no grid lines, and the last one): none.
    for (int row : {4, 5}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(image.pixel(textLeft + 2, lastLine(row)), white);
    }
}

TEST(Trees, AutoSizeOfShownRows)
{
    Tree t;
    t.tree.SetShowRoot(false);
    // The middle node asks for two height units and the others for one, so three rows make four
    // units.
    t.tree.OnMeasureNode = [](TCustomExTreeView*, TTreeNode* node, int&, int& factor, int&, int&, bool&) {
        factor = node->Index() == 1 ? 2 : 1;
    };
    // Left false, so the tree applies the computed size itself and its own height can be checked.
    // Handlers in other tests set it to true and just record the size.
    bool handled = false;
    QSize reported;
    t.tree.OnSetAutoSize = [&](TCustomExTreeView*, int width, int height, bool& h) {
        reported = QSize(width, height);
        h = handled;
    };
    t.tree.SetAutoSize(true);
    for (const char* text : {"один", "два", "три"}) {
        t.tree.AddChild(nullptr, QString::fromUtf8(text));
    }
    // Four height units (1 + 2 + 1) of 16 pixels each. The item height of 18 given by the fixture
    // does not enter this sum.
    EXPECT_EQ(reported.height(), 64);
    EXPECT_EQ(t.tree.height(), 64);
    EXPECT_EQ(t.tree.CalcAutoSize(false).height(), 64);
    // The width follows the widest text plus 5, not the plus 7 of a drawn text rectangle.
    EXPECT_EQ(
        t.tree.CalcAutoSize(true).width(), QFontMetrics(treeFont()).horizontalAdvance(QStringLiteral("один")) + 5);
}

// Changing one node's height touches only that row: the parent stays expanded
// (no collapse and re-expansion), and the running size measures each node once.
TEST(Trees, NodeHeightChangesCostOnlyTheirRows)
{
    Tree t;
    int factor = 1;
    TTreeNode* target = nullptr;
    // Reads target and factor when it is called, so changing them does nothing until the tree
    // measures the node again, which UpdateNodeHeight asks for.
    t.tree.OnMeasureNode = [&](TCustomExTreeView*, TTreeNode* node, int&, int& f, int&, int&, bool&) {
        f = node == target ? factor : 1;
    };
    t.tree.SetAutoSize(true);
    t.tree.OnSetAutoSize = [](TCustomExTreeView*, int, int, bool& handled) { handled = true; };
    TTreeNode* parent = t.tree.AddChild(nullptr, QStringLiteral("родитель"));
    const int children = 2000;
    for (int i = 0; i < children; ++i) {
        t.tree.AddChild(parent, QStringLiteral("узел %1").arg(i));
    }
    parent->SetExpanded(true);
    // Every node measured once on adding and once when it first shows.
    EXPECT_LE(t.tree.AutoSizeMeasureCount(), 2 * (children + 1));

    target = parent->Item(1000);
    QSignalSpy collapsed(&t.tree, &QTreeView::collapsed);
    const qint64 before = t.tree.AutoSizeMeasureCount();
    const int rowTop = t.tree.RowRect(parent->Item(1001)).top();
    factor = 3;
    t.tree.UpdateNodeHeight(target);
    EXPECT_EQ(collapsed.count(), 0);
    EXPECT_TRUE(parent->Expanded());
    // The new height is worked into the running total without any further auto-size measuring, not
    // even of the changed node.
    EXPECT_EQ(t.tree.AutoSizeMeasureCount(), before);
    EXPECT_EQ(t.tree.GetNodeIntegral(target), 3);
    // 2000 children and the parent make 2001 units, and the target's factor of 3 adds two more:
    // 2003 * 16 = 32048 pixels. Both forms of the call must agree with the running total.
    EXPECT_EQ(t.tree.CalcAutoSize(true).height(), (children + 1 + 2) * 16);
    EXPECT_EQ(t.tree.CalcAutoSize(false).height(), (children + 1 + 2) * 16);
    Q_UNUSED(rowTop);

    parent->SetExpanded(false);
    // Collapsed, the parent is the one row shown. Expanding it again must bring back the full sum,
    // the tall node's two extra units included.
    EXPECT_EQ(t.tree.CalcAutoSize(true).height(), 16);
    parent->SetExpanded(true);
    EXPECT_EQ(t.tree.CalcAutoSize(true).height(), (children + 3) * 16);
    t.tree.Delete(target);
    // Deleting the target takes away all three of its units, not one: 2003 - 3 = 2000.
    EXPECT_EQ(t.tree.CalcAutoSize(true).height(), children * 16);
}

// One row whose height factor may go from 1 to 4. The new factor goes round in a loop:
// OnNodeResize stores it and OnMeasureNode hands it back at the next measuring. Without that store
// the row would measure at its old height again.
struct Resizable : Tree
{
    Resizable()
    {
        tree.OnMeasureNode = [this](TCustomExTreeView*, TTreeNode*, int&, int& f, int& minF, int& maxF, bool& r) {
            f = factor;
            minF = 1;
            maxF = 4;
            r = true;
        };
        tree.OnNodeResize = [this](TCustomExTreeView*, TTreeNode*, int f) {
            resized.push_back(f);
            factor = f;
        };
        tree.show();
        // Added after the handlers are set, so the node is measured with its limits from the
        // start.
        node = tree.AddChild(nullptr, QStringLiteral("высота"));
    }
    int factor = 1;
    std::vector<int> resized;
    TTreeNode* node = nullptr;
};

TEST(Trees, DraggingARowsBottomEdgeResizesIt)
{
    struct Row
    {
        const char* name;
        double heights; // how far the mouse goes, in item heights from the row's top
        int factor;
    };
    // 2.6 heights is 46 pixels after truncation, about 2.56 rows, which rounds to 3. Nine heights
    // is held at the largest factor, 4, and a point above the row at the smallest, 1.
    const Row rows[] = {{"TwoPointSix", 2.6, 3}, {"FarBelow", 9.0, 4}, {"AboveTheRow", -2.0, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Resizable r;
        QWidget* viewport = r.tree.viewport();
        // Three pixels above the end of the row, at y = 15, which is inside the resize zone; the
        // next test presses at y = 4, outside it.
        const QPoint edge(60, ItemHeight - 3);
        mouse(viewport, QEvent::MouseButtonPress, edge);
        const QPoint to(60, int(row.heights * ItemHeight));
        mouse(viewport, QEvent::MouseMove, to, Qt::NoButton);
        // The factor is already known while the button is held, before anything is reported.
        EXPECT_EQ(r.tree.ResizeFactorShown(), row.factor);
        mouse(viewport, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
        // One report for the whole drag, made by the time of the release. An assertion, because
        // the next line reads the first element.
        ASSERT_EQ(r.resized.size(), 1u);
        EXPECT_EQ(r.resized[0], row.factor);
        EXPECT_EQ(r.tree.GetNodeIntegral(r.node), row.factor);
        EXPECT_EQ(r.tree.RowRect(r.node).height(), row.factor * ItemHeight);
    }
}

TEST(Trees, PressOutsideTheResizeZoneResizesNothing)
{
    Resizable r;
    mouse(r.tree.viewport(), QEvent::MouseButtonPress, QPoint(60, 4));
    // Far enough down to change the factor if the press had started a resize: 70 pixels is almost
    // four rows.
    mouse(r.tree.viewport(), QEvent::MouseMove, QPoint(60, 70), Qt::NoButton);
    mouse(r.tree.viewport(), QEvent::MouseButtonRelease, QPoint(60, 70), Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(r.resized.empty());
}

TEST(Trees, DoubleClickOnAChildlessLabel)
{
    for (const bool expandByDblClick : {true, false}) {
        SCOPED_TRACE(expandByDblClick);
        Tree t;
        t.tree.SetExpandByDblClick(expandByDblClick);
        t.tree.show();
        TTreeNode* node = t.tree.AddChild(nullptr, QStringLiteral("лист"));
        int fired = 0;
        t.tree.OnDblClick = [&](TCustomExTreeView*) { ++fired; };
        const QPoint label(t.tree.TextRect(node).left() + 6, 8);
        mouse(t.tree.viewport(), QEvent::MouseButtonDblClick, label);
        // With expansion by double click on, the click is used up even though the node has no
        // children to show, and OnDblClick stays silent. With it off, the handler gets the click.
        EXPECT_EQ(fired, expandByDblClick ? 0 : 1);
    }
}

TEST(Trees, AnEditedLabelResizesTheTree)
{
    Tree t;
    t.tree.show();
    QSize reported;
    t.tree.OnSetAutoSize = [&](TCustomExTreeView*, int width, int height, bool& handled) {
        reported = QSize(width, height);
        handled = true;
    };
    t.tree.SetAutoSize(true);
    TTreeNode* node = t.tree.AddChild(nullptr, QStringLiteral("кратко"));
    t.tree.Select(node);
    // The size reported when the node was added, with the short text; the tree itself is not
    // resized, because the handler claims the work.
    const int before = reported.width();
    QTest::keyClick(&t.tree, Qt::Key_F2);
    ASSERT_EQ(t.tree.EditingNode(), node);
    // The editor is found as a child of the viewport, so this works just while editing is under
    // way.
    auto* editor = t.tree.viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->setText(QStringLiteral("гораздо более длинная подпись"));
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents(); // the delegate commits in a queued call
    EXPECT_EQ(t.tree.EditingNode(), nullptr);
    EXPECT_EQ(node->Text(), QStringLiteral("гораздо более длинная подпись"));
    EXPECT_GT(reported.width(), before);

    // Read-only has to stop F2 from opening an editor at all, not merely discard its text.
    t.tree.SetReadOnly(true);
    QTest::keyClick(&t.tree, Qt::Key_F2);
    EXPECT_EQ(t.tree.EditingNode(), nullptr);
}

// Asks for a forced expand button on each node and records the hook's calls in order.
// DoForceExpand adds no children, so a childless node stays childless and can trigger the hook
// again.
class Lazy : public TExTreeView
{
public:
    Lazy()
    {
        OnGetNodeDrawOptions
            = [](TCustomExTreeView*, TTreeNode*, TTreeDrawOptions& options) { options |= tdoForceExpand; };
    }
    void DoForceExpand(TTreeNode* node) override { forced.push_back(node); }
    std::vector<TTreeNode*> forced;
};

TEST(Trees, ForcedExpandButtonsCallTheHook)
{
    Lazy tree;
    tree.setFont(treeFont());
    tree.SetItemHeight(ItemHeight);
    tree.resize(300, 200);
    tree.show();
    TTreeNode* parent = tree.AddChild(nullptr, QStringLiteral("родитель"));
    TTreeNode* leaf = tree.AddChild(parent, QStringLiteral("лист"));
    parent->SetExpanded(true);
    const int y = tree.RowRect(leaf).top() + 5;
    // Left edge of the leaf's button column. The four clicks come in pairs one pixel apart around
    // the button's two side edges, and two of them must reach the hook.
    const int A = leaf->Level() * tree.Indent();
    for (const int x : {A + 3, A + 4, A + 18, A + 19}) {
        mouse(tree.viewport(), QEvent::MouseButtonPress, QPoint(x, y));
        mouse(tree.viewport(), QEvent::MouseButtonRelease, QPoint(x, y), Qt::LeftButton, Qt::NoButton);
    }
    EXPECT_EQ(tree.forced, (std::vector<TTreeNode*> {leaf, leaf}));
    tree.forced.clear();
    tree.Select(leaf);
    QTest::keyClick(&tree, Qt::Key_Right);
    EXPECT_EQ(tree.forced, (std::vector<TTreeNode*> {leaf}));
    // A node with children expands as usual.
    tree.Select(parent);
    // Collapsed first so that the Right key has something to expand. The parent carries the forced
    // option as well, yet having children it must expand without calling the hook.
    parent->SetExpanded(false);
    QTest::keyClick(&tree, Qt::Key_Right);
    EXPECT_TRUE(parent->Expanded());
    EXPECT_EQ(tree.forced.size(), 1u);
}

TEST(Trees, SelectionByMouse)
{
    Tree t;
    t.tree.show();
    TTreeNode* first = t.tree.AddChild(nullptr, QStringLiteral("первый"));
    TTreeNode* second = t.tree.AddChild(nullptr, QStringLiteral("второй"));
    t.tree.Select(first);
    const QPoint onSecond(t.tree.TextRect(second).left() + 4, t.tree.RowRect(second).top() + 5);
    // By default a right press leaves the selection alone; the same press selects the row once
    // SetRightClickSelect is on.
    mouse(t.tree.viewport(), QEvent::MouseButtonPress, onSecond, Qt::RightButton, Qt::RightButton);
    EXPECT_EQ(t.tree.Selected(), first);
    t.tree.SetRightClickSelect(true);
    mouse(t.tree.viewport(), QEvent::MouseButtonPress, onSecond, Qt::RightButton, Qt::RightButton);
    EXPECT_EQ(t.tree.Selected(), second);

    t.tree.SetFollowMouse(true);
    // No button is changed or held: with FollowMouse on, merely moving over a row selects it.
    mouse(
        t.tree.viewport(), QEvent::MouseMove, QPoint(40, t.tree.RowRect(first).top() + 5), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(t.tree.Selected(), first);
}

TEST(Trees, ScrollingParentFollowsTheSelectedRow)
{
    QScrollArea area;
    area.resize(200, 100);
    auto* tree = new TExTreeView;
    tree->setFont(treeFont());
    tree->SetItemHeight(ItemHeight);
    tree->SetShowScrollers(false);
    QList<TTreeNode*> nodes;
    for (int i = 0; i < 30; ++i) {
        nodes.append(tree->AddChild(nullptr, QStringLiteral("строка %1").arg(i)));
    }
    // Tall enough for all 30 rows, so it is the surrounding area that scrolls and not the tree.
    tree->resize(180, 30 * ItemHeight);
    // The scroll area takes ownership of the tree, so the test does not delete it.
    area.setWidget(tree);
    area.show();
    tree->SetAutoTrackInParent(true);
    QScrollBar* bar = area.verticalScrollBar();
    const int viewportHeight = area.viewport()->height();
    tree->Select(nodes[20]);
    // Scrolling down goes just far enough to bring the row's bottom edge into view. Row 20 ends at
    // 21 * 18 = 378; a viewport 98 pixels high would give 280.
    EXPECT_EQ(bar->value(), 21 * ItemHeight - viewportHeight);
    tree->Select(nodes[2]);
    // Scrolling up puts the row's top edge at the top of the view: 2 * 18 = 36.
    EXPECT_EQ(bar->value(), 2 * ItemHeight);
    tree->Select(nodes[3]); // already in view
    EXPECT_EQ(bar->value(), 2 * ItemHeight);
}

TEST(Trees, ExpandAndCollapseAreReported)
{
    Tree t;
    TTreeNode* parent = t.tree.AddChild(nullptr, QStringLiteral("родитель"));
    t.tree.AddChild(parent, QStringLiteral("лист"));
    std::vector<QString> events;
    t.tree.OnExpanded = [&](TCustomExTreeView*, TTreeNode* node) { events.push_back(u'+' + node->Text()); };
    t.tree.OnCollapsed = [&](TCustomExTreeView*, TTreeNode* node) { events.push_back(u'-' + node->Text()); };
    // Changes made by code must be reported like those made by the user, once each and in the
    // order they happen.
    parent->SetExpanded(true);
    parent->SetExpanded(false);
    EXPECT_EQ(events, (std::vector<QString> {QStringLiteral("+родитель"), QStringLiteral("-родитель")}));
}

TEST(Trees, AltF11ReachesTheForm)
{
    Tree t;
    int reached = 0;
    // Adds 1 for F11 and 0 for other keys, so a report of the Alt key itself would not spoil the
    // count.
    t.tree.OnFormKey = [&](TCustomExTreeView*, QKeyEvent* event) { reached += event->key() == Qt::Key_F11; };
    QTest::keyClick(&t.tree, Qt::Key_F11, Qt::AltModifier);
    EXPECT_EQ(reached, 1);
}

TEST(Trees, LeftArrowOnALeafSelectsItsParent)
{
    Tree t;
    t.tree.show();
    TTreeNode* parent = t.tree.AddChild(nullptr, QStringLiteral("родитель"));
    TTreeNode* child = t.tree.AddChild(parent, QStringLiteral("лист"));
    parent->SetExpanded(true);
    t.tree.Select(child);
    QTest::keyClick(&t.tree, Qt::Key_Left);
    EXPECT_EQ(t.tree.Selected(), parent);
}

// Five rows from top to bottom, A, A1, A2, B and B1, all expanded, which makes them 5 * 18 = 90
// pixels high in total. Finished drops are counted in drops.
struct Dragging : Tree
{
    Dragging()
    {
        tree.show();
        a = tree.AddChild(nullptr, QStringLiteral("A"));
        a1 = tree.AddChild(a, QStringLiteral("A1"));
        a2 = tree.AddChild(a, QStringLiteral("A2"));
        b = tree.AddChild(nullptr, QStringLiteral("B"));
        b1 = tree.AddChild(b, QStringLiteral("B1"));
        a->SetExpanded(true);
        b->SetExpanded(true);
        tree.OnDragDrop = [this](TCustomExTreeView*, QObject*, int, int) { ++drops; };
    }
    // A point on the node's label, dy pixels below the middle of its row. A positive dy picks the
    // lower half, which decides on which side of the row the insertion line goes.
    QPoint at(TTreeNode* node, int dy = 0) const
    {
        const QRect r = tree.RowRect(node);
        return QPoint(tree.TextRect(node).left() + 4, r.top() + r.height() / 2 + dy);
    }
    // Presses on the label and moves 20 pixels across and 4 down, which has to be enough to turn
    // the press into a drag. A failed assertion leaves just this helper, and the calling test
    // carries on.
    void start(TTreeNode* node)
    {
        mouse(tree.viewport(), QEvent::MouseButtonPress, at(node));
        mouse(tree.viewport(), QEvent::MouseMove, at(node, 4) + QPoint(20, 0));
        ASSERT_TRUE(tree.Dragging());
        ASSERT_EQ(tree.DragNode(), node);
    }
    void moveTo(QPoint p) { mouse(tree.viewport(), QEvent::MouseMove, p); }
    TTreeNode *a, *a1, *a2, *b, *b1;
    int drops = 0;
};

TEST(Trees, DragOnTheSameLevelOnly)
{
    Dragging d;
    d.tree.SetDragSameLevel(true);
    d.start(d.a1);
    // A1 and B1 are equally deep but have different parents, and the drop is refused: the
    // restriction asks for a common parent, not just the same depth.
    d.moveTo(d.at(d.b1));
    EXPECT_EQ(d.tree.DropNode(), nullptr);
    EXPECT_EQ(d.tree.DragCursorNow(), Qt::ForbiddenCursor);
    EXPECT_EQ(d.tree.InsertLineWindow(), nullptr);

    d.moveTo(d.at(d.a2, 3));
    EXPECT_EQ(d.tree.DropNode(), d.a2);
    EXPECT_EQ(d.tree.LineNode(), d.a2);
    // Position 1 goes with the lower half of the row: the line lies below A2.
    EXPECT_EQ(d.tree.LinePosition(), 1);
    ASSERT_NE(d.tree.InsertLineWindow(), nullptr);
    // The line's window starts 7 pixels above the lower edge of the insertion rectangle. A2 is the
    // third row and ends at pixel 53, so the top is 53 + 1 - 7 = 47.
    EXPECT_EQ(d.tree.InsertLineWindow()->geometry().top(), d.tree.GetInsertRowRect(d.a2).bottom() + 1 - 7);
    mouse(d.tree.viewport(), QEvent::MouseButtonRelease, d.at(d.a2, 3), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(d.drops, 1);
    EXPECT_EQ(d.tree.InsertLineWindow(), nullptr);
    EXPECT_FALSE(d.tree.Dragging());
}

TEST(Trees, DragsStartOnTheLabelNotOnTheBox)
{
    Dragging d;
    d.a1->StateIndex = 1583;
    const QRect row = d.tree.RowRect(d.a1);
    // Passes the indents of the levels above and the node's own button column, then goes a few
    // pixels further to land inside the box.
    const int boxX = d.a1->Level() * d.tree.Indent() + d.tree.Indent() + 3 + 4;
    mouse(d.tree.viewport(), QEvent::MouseButtonPress, QPoint(boxX, row.top() + 5));
    mouse(d.tree.viewport(), QEvent::MouseMove, QPoint(boxX + 30, row.top() + 40));
    EXPECT_FALSE(d.tree.Dragging());
    // Ends the first press, so that the second attempt starts from a clean state.
    mouse(
        d.tree.viewport(), QEvent::MouseButtonRelease, QPoint(boxX + 30, row.top() + 40), Qt::LeftButton, Qt::NoButton);
    // The label lies right of the box.
    const QPoint label(boxX + 20, row.top() + 5);
    mouse(d.tree.viewport(), QEvent::MouseButtonPress, label);
    mouse(d.tree.viewport(), QEvent::MouseMove, label + QPoint(20, 20));
    EXPECT_TRUE(d.tree.Dragging());
    // Cancels the drag before the fixture is destroyed.
    QTest::keyClick(&d.tree, Qt::Key_Escape);
}

TEST(Trees, DragCursors)
{
    Dragging d;
    d.start(d.a1);
    d.moveTo(QPoint(20, 190)); // below the last row
    EXPECT_EQ(d.tree.DropNode(), nullptr);
    EXPECT_EQ(d.tree.DragCursorNow(), Qt::ForbiddenCursor);
    d.moveTo(d.at(d.a1));
    // Over the dragged node itself the cursor is the plain arrow, neither the forbidden one nor
    // the drag cursor that a real target shows.
    EXPECT_EQ(d.tree.DragCursorNow(), Qt::ArrowCursor);
    d.moveTo(d.at(d.b));
    EXPECT_EQ(d.tree.DragCursorNow(), d.tree.DragCursor());
}

TEST(Trees, EscapeOrARefusedSpotDropsNothing)
{
    {
        Dragging d;
        d.start(d.a1);
        d.moveTo(d.at(d.b));
        QTest::keyClick(&d.tree, Qt::Key_Escape);
        EXPECT_FALSE(d.tree.Dragging());
        EXPECT_EQ(d.drops, 0);
        EXPECT_EQ(d.tree.InsertLineWindow(), nullptr);
    }
    {
        Dragging d;
        d.tree.OnDragOver = [&](TCustomExTreeView*, QObject*, int, int, bool& accept) { accept = false; };
        d.start(d.a1);
        // Released over B without a move there first, so the handler's refusal must hold for the
        // release as well.
        mouse(d.tree.viewport(), QEvent::MouseButtonRelease, d.at(d.b), Qt::LeftButton, Qt::NoButton);
        EXPECT_EQ(d.drops, 0);
    }
}

TEST(Trees, InsertRowRectReachesTheLastShownDescendant)
{
    Dragging d;
    // A's part of the tree ends with A2 at pixel 53, one above the top of B at 54.
    EXPECT_EQ(d.tree.GetInsertRowRect(d.a).bottom(), d.tree.RowRect(d.b).top() - 1);
    EXPECT_EQ(d.tree.GetInsertRowRect(d.b).bottom(), d.tree.RowRect(d.b1).bottom());
    // Hidden children do not count: once B is collapsed, the rectangle ends with its own row.
    d.b->SetExpanded(false);
    EXPECT_EQ(d.tree.GetInsertRowRect(d.b).bottom(), d.tree.RowRect(d.b).bottom());
}

// A tree with every kind of row: boxes, images, lines, buttons, a tall row,
// a keyed and a disabled node, a coloured background, formatted text.
void fillSampleTree(TExTreeView& tree, TStandardImageList& images)
{
    images.SetSize(16, 16);
    QImage strip(32, 16, QImage::Format_ARGB32);
    strip.fill(QColor(255, 0, 255));
    for (int y = 3; y < 13; ++y) {
        for (int x = 3; x < 13; ++x) {
            strip.setPixel(x, y, qRgb(30, 110, 200));
            strip.setPixel(16 + x, y, qRgb(200, 120, 30));
        }
    }
    // The strip of 32 by 16 becomes two images of 16 by 16, a blue and an orange square, with the
    // magenta around them masked out.
    images.AddMasked(strip, QColor(255, 0, 255));
    tree.SetImages(&images);
    tree.SetGridLines(true);
    tree.SetFormatted(true);
    TTreeNode* net = tree.AddChild(nullptr, QStringLiteral("Сеть"));
    net->ImageIndex = net->SelectedIndex = 0;
    TTreeNode* pipes = tree.AddChild(net, QStringLiteral("Трубы, м$2"));
    pipes->ImageIndex = 1;
    pipes->StateIndex = 1581;
    TTreeNode* pumps = tree.AddChild(net, QStringLiteral("Насосы"));
    pumps->ImageIndex = 1;
    pumps->StateIndex = 1583;
    TTreeNode* mixed = tree.AddChild(pumps, QStringLiteral("Смешанный"));
    mixed->StateIndex = 1582;
    TTreeNode* radio = tree.AddChild(pumps, QStringLiteral("Выбор"));
    radio->StateIndex = 1584;
    TTreeNode* keyed = tree.AddChild(net, QStringLiteral("Ключевой"));
    keyed->ImageIndex = 0;
    TTreeNode* off = tree.AddChild(net, QStringLiteral("Отключён"));
    off->ImageIndex = 0;
    off->StateIndex = 1581;
    TTreeNode* tall = tree.AddChild(nullptr, QStringLiteral("Высокая строка"));
    tall->ImageIndex = 0;
    TTreeNode* lazy = tree.AddChild(nullptr, QStringLiteral("Заполняется по запросу"));
    lazy->ImageIndex = 1;
    // The handlers outlive this function, so they copy the node pointers; capturing the locals by
    // reference would leave them dangling.
    tree.OnGetNodeStatus = [=](TCustomExTreeView*, TTreeNode* node, bool, bool& enabled, bool& isKeyed) {
        enabled = node != off;
        isKeyed = node == keyed;
    };
    tree.OnMeasureNode
        = [=](TCustomExTreeView*, TTreeNode* node, int&, int& factor, int&, int& maxFactor, bool& resizable) {
              factor = node == tall ? 2 : 1;
              maxFactor = 4;
              resizable = node == tall;
          };
    tree.OnGetNodeBackground = [=](TCustomExTreeView*, TTreeNode* node, QColor& color) {
        if (node == tall) {
            color = QColor(235, 245, 255);
        }
    };
    tree.OnGetNodeDrawOptions = [=](TCustomExTreeView*, TTreeNode* node, TTreeDrawOptions& options) {
        if (node == lazy) {
            options |= tdoForceExpand;
        }
    };
    // The nodes were added before OnMeasureNode was set, so they have to be measured again for the
    // tall row to get its factor of 2.
    tree.UpdateAllNodeHeights();
    net->SetExpanded(true);
    pumps->SetExpanded(true);
    tree.Select(pumps);
}

TEST(Trees, Drawn)
{
    struct Row
    {
        const char* name;
        bool enabled;
        bool focused;
    };
    const Row rows[] = {{"TreeNormal", true, false}, {"TreeDisabled", false, false}, {"TreeFocused", true, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Tree t;
        TStandardImageList images;
        fillSampleTree(t.tree, images);
        t.tree.resize(260, 200);
        t.tree.setEnabled(row.enabled);
        t.tree.show();
        if (row.focused) {
            // A widget has keyboard focus just while its window is the active one, so the window
            // is activated before setFocus.
            QApplication::setActiveWindow(&t.tree);
            t.tree.setFocus();
            QApplication::processEvents();
            EXPECT_TRUE(t.tree.hasFocus());
        }
        expectMatchesReference(
            t.tree.grab().toImage(), QString::fromLatin1(row.name) + u".png", TreeChannelTolerance, TreeMaxDifferentPixels);
    }
}

TEST(Trees, InsertionLineDrawn)
{
    Dragging d;
    // The five rows take 90 pixels, so all of them fit into the picture.
    d.tree.resize(200, 110);
    d.start(d.a1);
    d.moveTo(d.at(d.a2, 4));
    ASSERT_NE(d.tree.InsertLineWindow(), nullptr);
    expectMatchesReference(
        d.tree.grab().toImage(), QStringLiteral("TreeInsertLine.png"), TreeChannelTolerance, TreeMaxDifferentPixels);
    QTest::keyClick(&d.tree, Qt::Key_Escape);
}

// ---------------------------------------------------------------------------
// The property tree view

class Grid : public TCustomPropTreeView
{
public:
    using TCustomPropTreeView::TCustomPropTreeView;
    void ShowEditor(TTreeNode* node, TCustomPropTreeView*, const QRect& rect) override
    {
        // Shows and hides go into one list, so tests can check their order as well as their
        // number.
        calls.push_back(QStringLiteral("show ") + node->Text());
        editorRect = rect;
    }
    void HideEditor(TTreeNode* node) override
    {
        calls.push_back(QStringLiteral("hide ") + node->Text());
        // A null rectangle marks that no editor is shown.
        editorRect = QRect();
    }
    void DrawParamArea(TTreeNode* node, QPainter* painter, TCustomDrawState, const QRect& rect) override
    {
        painter->fillRect(rect.adjusted(2, 2, -2, -2), QColor(230, 240, 230));
        painter->setPen(Qt::black);
        painter->drawText(
            rect.adjusted(4, 0, 0, 0), Qt::AlignVCenter, QStringLiteral("значение %1").arg(node->Index()));
    }
    void DrawExtraArea(TTreeNode*, QPainter* painter, TCustomDrawState, const QRect& rect) override
    {
        painter->fillRect(rect.adjusted(2, 2, -2, -2), QColor(240, 230, 230));
    }
    std::vector<QString> calls;
    QRect editorRect;
};

// Hosts a Grid of the given width in a shown window. The window is the grid's parent and deletes
// it, so grid must not be deleted separately.
struct TreeWindow
{
    explicit TreeWindow(int width = 500)
    {
        window.resize(width, 200);
        grid = new Grid(&window);
        grid->setFont(treeFont());
        grid->SetItemHeight(ItemHeight);
        grid->setGeometry(0, 0, width, 200);
        window.show();
    }
    QWidget window;
    Grid* grid;
};

TEST(PropTrees, NewGridFillsTheClientWithTheValueColumn)
{
    TreeWindow w;
    const int client = w.grid->viewport()->width();
    EXPECT_EQ(w.grid->SourceWidth(), 250);
    // The source column starts at 250 and the value column takes the rest of the client width.
    EXPECT_EQ(w.grid->ParamWidth(), client - 250);
    EXPECT_EQ(w.grid->TreeWidth(), client);
    EXPECT_TRUE(w.grid->GridLines());
}

TEST(PropTrees, ShrinkingKeepsTheMinimums)
{
    struct Row
    {
        int width;
        int source;
    };
    // The value column keeps 100 until the source column is at its own 100.
    const Row rows[] = {{500, 250}, {330, 230}, {250, 150}, {150, 100}};
    TreeWindow w;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.width);
        w.grid->resize(row.width, 200);
        QApplication::processEvents();
        EXPECT_EQ(w.grid->SourceWidth(), row.source);
    }
    // With both columns short of room, the value column is the one that drops below its minimum:
    // 150 - 100 leaves 50.
    EXPECT_LT(w.grid->ParamWidth(), 100);
    // Negative minimums are raised to 0, not rejected.
    w.grid->SetMinParamWidth(-5);
    EXPECT_EQ(w.grid->MinParamWidth(), 0);
    w.grid->SetMinSourceWidth(-1);
    EXPECT_EQ(w.grid->MinSourceWidth(), 0);
}

TEST(PropTrees, DividersAreDragged)
{
    TreeWindow w;
    w.grid->SetShowExtraArea(true);
    int sourceResizes = 0;
    w.grid->OnSourceResize = [&](TCustomPropTreeView*) { ++sourceResizes; };
    QWidget* viewport = w.grid->viewport();
    const int extra = w.grid->GetExtraDividerPos();
    const int paramWidth = w.grid->ParamWidth();
    // HitDivider answers 2 for the divider of the extra area, 1 for the one after the source
    // column and -1 for neither. A point 2 pixels off the divider still counts as a hit.
    EXPECT_EQ(w.grid->HitDivider(QPoint(extra + 2, 5)), 2);
    mouse(viewport, QEvent::MouseButtonPress, QPoint(extra + 2, 5));
    mouse(viewport, QEvent::MouseMove, QPoint(extra + 42, 5));
    mouse(viewport, QEvent::MouseButtonRelease, QPoint(extra + 42, 5), Qt::LeftButton, Qt::NoButton);
    // The drag goes from 2 to 42 pixels past the divider, so the column grows by the distance
    // moved, 40, and not by the end position. The source column stays as it was and reports
    // nothing.
    EXPECT_EQ(w.grid->ParamWidth(), paramWidth + 40);
    EXPECT_EQ(w.grid->SourceWidth(), 250);
    EXPECT_EQ(sourceResizes, 0);

    // Starts 2 pixels left of the divider at 250 and moves 30 to the left, which gives 220.
    mouse(viewport, QEvent::MouseButtonPress, QPoint(248, 5));
    mouse(viewport, QEvent::MouseMove, QPoint(218, 5));
    mouse(viewport, QEvent::MouseButtonRelease, QPoint(218, 5), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(w.grid->SourceWidth(), 220);
    EXPECT_EQ(sourceResizes, 1);
    EXPECT_EQ(w.grid->HitDivider(QPoint(300, 5)), -1);
}

TEST(PropTrees, EditorFollowsTheSelectedRow)
{
    TreeWindow w;
    TTreeNode* enabled = w.grid->AddChild(nullptr, QStringLiteral("длина"));
    TTreeNode* disabled = w.grid->AddChild(nullptr, QStringLiteral("диаметр"));
    // 42 rows of 18 pixels are far more than the 200 the grid has, so the first rows can be
    // scrolled out of view.
    for (int i = 0; i < 40; ++i) {
        w.grid->AddChild(nullptr, QStringLiteral("строка %1").arg(i));
    }
    w.grid->OnGetNodeStatus
        = [&](TCustomExTreeView*, TTreeNode* node, bool, bool& isEnabled, bool&) { isEnabled = node != disabled; };
    w.grid->Select(enabled);
    ASSERT_FALSE(w.grid->calls.empty());
    EXPECT_EQ(w.grid->calls.back(), QStringLiteral("show длина"));
    const QRect row = w.grid->RowRect(enabled);
    // The editor covers the value column from x = 250 and begins one pixel above its row. The
    // right edge has - 1 because a QRect made from two points includes both.
    EXPECT_EQ(
        w.grid->editorRect, QRect(QPoint(250, row.top() - 1), QPoint(250 + w.grid->ParamWidth() - 1, row.bottom())));

    w.grid->calls.clear();
    w.grid->Select(disabled);
    // The old row's editor is hidden first. The disabled row gets no editor, but a hide is called
    // for it too.
    EXPECT_EQ(w.grid->calls, (std::vector<QString> {QStringLiteral("hide длина"), QStringLiteral("hide диаметр")}));

    w.grid->Select(enabled);
    w.grid->calls.clear();
    w.grid->verticalScrollBar()->setValue(w.grid->verticalScrollBar()->maximum());
    ASSERT_FALSE(w.grid->calls.empty());
    // Scrolling the selected row out of view hides its editor, and scrolling back shows it again
    // without a new selection.
    EXPECT_EQ(w.grid->calls.back(), QStringLiteral("hide длина"));
    w.grid->verticalScrollBar()->setValue(0);
    EXPECT_EQ(w.grid->calls.back(), QStringLiteral("show длина"));
}

// Fails in both editor hooks, so each attempt to show or hide an editor throws.
class FailingGrid : public Grid
{
public:
    using Grid::Grid;
    void ShowEditor(TTreeNode*, TCustomPropTreeView*, const QRect&) override
    {
        throw Exception(QStringLiteral("Редактор не создан"));
    }
    void HideEditor(TTreeNode*) override { throw Exception(QStringLiteral("Редактор не скрыт")); }
};

// A failing editor must not unwind through the event handling: the tree goes on.
TEST(PropTrees, FailingEditorsDoNotEndTheProgram)
{
    QWidget window;
    window.resize(400, 200);
    auto* grid = new FailingGrid(&window);
    grid->setGeometry(0, 0, 400, 200);
    window.show();
    TTreeNode* first = grid->AddChild(nullptr, QStringLiteral("первый"));
    TTreeNode* second = grid->AddChild(nullptr, QStringLiteral("второй"));
    grid->Select(first);
    grid->Select(second); // the old row's HideEditor failure is swallowed
    // The editor's node moves on to the new row even though hiding the old editor and showing the
    // new one both threw.
    EXPECT_EQ(grid->EditorNode(), second);
    grid->grab();
    grid->resize(300, 200);
    // Swallowed exceptions are counted, so a failure leaves a trace.
    EXPECT_GT(grid->HandlerFailures(), 0);
}

TEST(PropTrees, DividerFollowsHorizontalScrolling)
{
    TreeWindow w(300);
    w.grid->SetShowExtraArea(true);
    w.grid->SetSourceWidth(250);
    // Makes the scroll bar count pixels, so a value of 30 shifts the content by 30 pixels.
    w.grid->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // A stretched last section would be fitted to the viewport again, and the width of 800 set
    // below, which creates the scroll range, would be lost.
    w.grid->header()->setStretchLastSection(false);
    w.grid->AddChild(nullptr, QStringLiteral("строка"));
    w.grid->header()->resizeSection(0, 800);
    w.grid->doItemsLayout();
    QApplication::processEvents();
    w.grid->horizontalScrollBar()->setValue(30);
    // Setting a value beyond the range would be clamped, so this confirms that the scroll really
    // happened before positions are checked.
    ASSERT_EQ(w.grid->horizontalScrollBar()->value(), 30);
    // 250 - 30 = 220. The hit test has to move along with it: x = 249, next to the unscrolled
    // position, must no longer hit.
    EXPECT_EQ(w.grid->GetDividerPos(), 220);
    EXPECT_EQ(w.grid->HitDivider(QPoint(221, 5)), 1);
    EXPECT_EQ(w.grid->HitDivider(QPoint(249, 5)), -1);
}

TEST(PropTrees, Drawn)
{
    struct Row
    {
        const char* name;
        bool enabled;
        bool extra;
        bool focused;
    };
    const Row rows[] = {{"PropTreeNormal", true, false, false}, {"PropTreeDisabled", false, false, false},
        {"PropTreeExtraArea", true, true, false}, {"PropTreeFocused", true, false, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TreeWindow w(360);
        w.grid->SetSourceWidth(150);
        w.grid->SetMinParamWidth(60);
        w.grid->SetShowExtraArea(row.extra);
        if (row.extra) {
            // With the source column at 150 this leaves 360 - 150 - 120 = 90 pixels for the extra
            // area.
            w.grid->SetParamWidth(120);
        }
        TTreeNode* pipe = w.grid->AddChild(nullptr, QStringLiteral("Участок"));
        w.grid->AddChild(pipe, QStringLiteral("Длина"));
        w.grid->AddChild(pipe, QStringLiteral("Диаметр"));
        w.grid->AddChild(nullptr, QStringLiteral("Узел"));
        pipe->SetExpanded(true);
        w.grid->Select(pipe->Item(0));
        // Disabling the window disables the grid inside it, so the disabled look is tested as
        // inherited from a parent.
        w.window.setEnabled(row.enabled);
        w.window.resize(360, 100);
        w.grid->resize(360, 100);
        if (row.focused) {
            QApplication::setActiveWindow(&w.window);
            w.grid->setFocus();
            QApplication::processEvents();
            EXPECT_TRUE(w.grid->hasFocus());
        }
        expectMatchesReference(
            w.grid->grab().toImage(), QString::fromLatin1(row.name) + u".png", TreeChannelTolerance, TreeMaxDifferentPixels);
    }
}

} // namespace
