/*
 * Tests a vector view through its public calls and through synthetic mouse and key events. A test
 * puts figures into Layer, selects them, starts an edit on View, and then reads back the
 * coordinates, the newest undo caption and the journal. Drag edits run an input loop of their own
 * until the button is released, so the moves and the release have to be queued before the edit or
 * the press that starts it. Model y grows upwards while device y grows downwards: in the 200-pixel
 * view, model (30, 160) is device (30, 40). Captions are compared as exact Russian strings, so
 * rewording one breaks its test.
 */
#include "sx/base/PrgrAbrt.h"
#include "sx/base/PrpStrms.h"
#include "sx/base/PrpStrmsOld.h"
#include "sx/compositions/tests/TrackingFixture.h"
#include "sx/compositions/tests/VecFixture.h"
#include "tests/main/PictureCompare.h"

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

// Joins gtest's life cycle to the shared view fixture, so the tests here and the parameterised
// suites derived from it start on a newly set up View, Layer and Port.
class VectorViewTest : public testing::Test, public TVectorViewFixture
{
protected:
    void SetUp() override { SetUpView(); }
    void TearDown() override { TearDownView(); }
};

namespace {

// Compares with a tolerance because coordinates come back through scaling and device conversions,
// where exact equality of doubles would be brittle. A mismatch is recorded without stopping the
// test.
void expectPoint(const TModelPoint& p, double x, double y)
{
    EXPECT_NEAR(p.X, x, 1e-9);
    EXPECT_NEAR(p.Y, y, 1e-9);
}

// Queues a drag's moves and release for the loop of an edit that starts next.
void queueDrag(QWidget* port, QList<QPoint> moves, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // The lambda copies its captures because it runs after this function has returned, once the
    // edit's loop is waiting. Queueing after the edit call would be too late, as that call does
    // not return before the release.
    WhenWaiting([port, moves, modifiers] {
        for (const QPoint& p : moves) {
            MoveTo(port, p, Qt::LeftButton, modifiers);
        }
        // The release lands on the last move, so the last entry of the list is the drag's end
        // point. QTest takes a null point, used for an empty list, as the centre of the widget.
        QTest::mouseRelease(port, Qt::LeftButton, modifiers, moves.isEmpty() ? QPoint() : moves.last());
    });
}

// A click handled by a mode whose press waits for the release in an input of its own.
void modeClick(QWidget* port, QPoint p, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    MoveTo(port, p, Qt::NoButton, modifiers);
    // Queued ahead of the press, because mousePress stays inside the mode's handler until this
    // release arrives.
    WhenWaiting([port, p, modifiers] { QTest::mouseRelease(port, Qt::LeftButton, modifiers, p); });
    QTest::mousePress(port, Qt::LeftButton, modifiers, p);
    // Lets events posted during the click run before the test looks at the selection or the edit
    // phase.
    QCoreApplication::processEvents();
}

// The left button goes down on the view with no mode to take it.
void pressAt(QWidget* port, QPoint p)
{
    // MoveSelection, TransformSelection and DragAdjustPoint are called directly in the tests and
    // need the button to be down already, so this comes before them.
    QTest::mousePress(port, Qt::LeftButton, Qt::NoModifier, p);
}

} // namespace

// ---------------------------------------------------------------------------
// The vector layer and the view's state

TEST_F(VectorViewTest, NoLayerIsAVectorLayerUntilTheApplicationSetsTheClass)
{
    TShapePoint* point = Layer->AddPoint({50, 50});
    // The same layer stays current throughout. What changes below is the registered class, and
    // with it whether the view accepts that layer as a vector one.
    EXPECT_EQ(View->GetVectorLayer(), Layer);
    SetVectorLayerClass(nullptr);
    EXPECT_EQ(View->GetVectorLayer(), nullptr);
    Select({point});
    // The point is still selected, yet the frame is empty, since its bounds depend on having a
    // vector layer.
    EXPECT_TRUE(IsDoubleRectEmpty(View->ComputeSelectionFrame()));
    // -1 is the answer for "no adjust point here", given even though the position is exactly on
    // the figure's point.
    EXPECT_EQ(View->FindAdjustPointAt(nullptr, point, {50, 50}, false), -1);
    EXPECT_EQ(View->GetLayerTransformator() != nullptr, true);
    // Without a layer no press of the edit mode is handled, and its cursor is the adjust one.
    View->ActivateModeHandlerClass(ContainerModeEditClass, 0, -1, -1);
    bool handled = false;
    // MouseDown reports through its last argument whether it took the press; it stays false here
    // because there is no layer to act on.
    View->CurrentModeHandler()->MouseDown(Qt::LeftButton, {}, 50, 150, handled);
    EXPECT_FALSE(handled);
    EXPECT_EQ(View->CurrentModeHandler()->GetCursor({}, 50, 150), 104);
    View->ActivateModeHandlerClass(ContainerModeEditPointsClass, 0, -1, -1);
    EXPECT_EQ(View->CurrentModeHandler()->GetCursor({}, 50, 150), -2);
    View->ActivateModeHandlerClass(ContainerModeDrawClass, 0, -1, -1);
    EXPECT_EQ(View->CurrentModeHandler()->GetCursor({}, 50, 150), 104);
    View->CurrentModeHandler()->MouseDown(Qt::LeftButton, {}, 50, 150, handled);
    EXPECT_FALSE(handled);
}

// Covers the bounds of a mixed selection, the single change report for it, and the two ways a
// selection ends: cleared by hand and then refreshed, or dropped by a redraw.
TEST_F(VectorViewTest, SelectionFrameBoundsTheFiguresAndAnEmptyFrameReturnsToSelect)
{
    TShapeFigure* a = Layer->AddLine({{10, 20}, {40, 60}});
    TShapeFigure* b = Layer->AddPoint({120, 30});
    int reports = 0;
    View->OnSelectionChanged = [&reports](TVectorContainer*) { ++reports; };
    Select({a, b});
    // Selecting two figures counts as one change, for the view's event as well as for the layer.
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(Layer->SelectionCalls, 1);
    EXPECT_TRUE(a->GetSelected() && b->GetSelected());
    // The line gives Left 10, Bottom 20 and Top 60, the point at x = 120 gives Right. Top is
    // larger than Bottom because the frame is in model coordinates.
    const TFlatRect frame = View->SelectionFrame;
    EXPECT_DOUBLE_EQ(frame.Left, 10);
    EXPECT_DOUBLE_EQ(frame.Right, 120);
    EXPECT_DOUBLE_EQ(frame.Bottom, 20);
    EXPECT_DOUBLE_EQ(frame.Top, 60);
    View->SetEditPhase(epGroup);
    EXPECT_EQ(View->EditPhase, epGroup);
    View->SelectedFigures.Clear();
    // Clearing the pack alone does not touch the phase. The refresh finds an empty frame and takes
    // the view from epGroup back to epSelect.
    View->RefreshSelectionFrame();
    EXPECT_EQ(View->EditPhase, epSelect);
    // Redrawing the layers empties the selection.
    Select({a});
    View->RedrawLayers();
    EXPECT_EQ(View->SelectedFigures.Count(), 0);
    EXPECT_FALSE(a->GetSelected());
}

// Checks that the three mode classes are registered, that an edit mode refuses a view of the base
// class, and that IsDrawing and IsPointEditing follow the active mode.
TEST_F(VectorViewTest, ModeClassesAreFilledAndTheModesAttachOnlyToVectorViews)
{
    ASSERT_NE(ContainerModeDrawClass, nullptr);
    ASSERT_NE(ContainerModeEditClass, nullptr);
    ASSERT_NE(ContainerModeEditPointsClass, nullptr);
    TContainer plain;
    try {
        // The constructor itself throws, so no mode object exists for a plain container. FAIL
        // leaves the test without throwing, so the catch below sees just the constructor's
        // exception.
        TContainerModeEdit mode(&plain, 0);
        FAIL() << "a plain view took the mode";
    } catch (const Exception& error) {
        EXPECT_EQ(error.message(),
            QStringLiteral("Режим TContainerModeEdit может быть применен только для TVectorContainer и его потомков"));
    }
    EXPECT_FALSE(View->IsDrawing());
    View->ActivateModeHandlerClass(ContainerModeDrawClass, 0, -1, -1);
    EXPECT_TRUE(View->IsDrawing());
    EXPECT_FALSE(View->IsPointEditing());
    View->ActivateModeHandlerClass(ContainerModeEditPointsClass, 0, -1, -1);
    EXPECT_TRUE(View->IsPointEditing());
}

// ---------------------------------------------------------------------------
// Mode descriptions

struct ModeInfoCase
{
    // Becomes the suffix of the test's name, so it has to be unique in the table and limited to
    // letters, digits and underscores.
    const char* name;
    // Address of the class variable and not its value: the pointer is read when the test runs, so
    // it does not matter whether the variable was filled before the table was built.
    const TContainerModeHandlerClass* const* cls;
    const char* caption;
    const char* hint;
    const char* modeName;
    int image;
    int shortCut;
    int group;
    int position;
};

// Runs one test body per row of the mode table on a fresh view.
class VectorModeInfo : public VectorViewTest, public testing::WithParamInterface<ModeInfoCase>
{
};

// Activates the row's mode and compares the description it reports field by field. The description
// is asked from the active handler, as menus and toolbars would need it for the current view.
TEST_P(VectorModeInfo, DescribesTheMode)
{
    const ModeInfoCase& row = GetParam();
    View->ActivateModeHandlerClass(*row.cls, 0, -1, -1);
    const TModeInfo info = View->CurrentModeHandler()->GetModeInfo();
    EXPECT_EQ(info.Caption, QString::fromUtf8(row.caption));
    EXPECT_EQ(info.Hint, QString::fromUtf8(row.hint));
    EXPECT_EQ(info.Name, QString::fromUtf8(row.modeName));
    EXPECT_EQ(info.ImageIndex, row.image);
    EXPECT_EQ(info.ShortCut, row.shortCut);
    EXPECT_EQ(info.OrderGroup, row.group);
    EXPECT_EQ(info.OrderPosition, row.position);
}

// A change of caption, image, shortcut or order in a mode has to be repeated in its row here.
INSTANTIATE_TEST_SUITE_P(Vector, VectorModeInfo,
    testing::Values(ModeInfoCase {"Edit", &ContainerModeEditClass, "Редактирование", "Редактирование\r\nфигур",
                        "Режим редактирования фигур", 356, 69, 40, 10},
        ModeInfoCase {"EditPoints", &ContainerModeEditPointsClass, "Редактирование частей",
            "Редактирование\r\nчастей фигур", "Режим редактирования частей фигур", 1404, 88, 40, 20},
        ModeInfoCase {"Draw", &ContainerModeDrawClass, "Рисование", "Создание\r\nновых объектов",
            "Режим создания новых объектов", 360, 68, 50, 10}),
    [](const auto& row) { return std::string(row.param.name); });

// Walks the eight items of the edit mode's single group, checks how each is presented, then
// activates it and reads the select mode it sets on the view.
TEST_F(VectorViewTest, EditModeItemsAreTheSelectionKindsAndSeparatorsTakeTheNextKind)
{
    View->ActivateModeHandlerClass(ContainerModeEditClass, 0, -1, -1);
    TContainerModeHandler* mode = View->CurrentModeHandler();
    EXPECT_EQ(mode->GetGroupNumber(), 1);
    QString group;
    int items = 0;
    int image = 0;
    mode->GetGroup(0, group, items, image);
    EXPECT_EQ(items, 8);
    // -1 means that the group has no image; the separators in the table below use the same value.
    EXPECT_EQ(image, -1);
    const char* const names[8] {"Внутри прямоугольника", "По прямоугольнику", "-", "Внутри полигона", "По полигону",
        "-", "Внутри круга", "По кругу"};
    const int images[8] {1241, 1242, -1, 1243, 1244, -1, 1245, 1246};
    // Eight items map to six kinds. The separators at positions 2 and 5 give the kind of the item
    // after them, 2 and 4, so choosing one by index still leaves a valid select mode.
    const int kinds[8] {0, 1, 2, 2, 3, 4, 4, 5};
    for (int item = 0; item < 8; ++item) {
        QString name;
        bool enabled = false;
        // A marker value: GetItem must leave it alone, so callers have to initialise the shortcut
        // themselves.
        int shortCut = 7;
        mode->GetItem(0, item, name, image, enabled, shortCut);
        EXPECT_EQ(name, QString::fromUtf8(names[item]));
        EXPECT_EQ(image, images[item]);
        EXPECT_TRUE(enabled);
        EXPECT_EQ(shortCut, 7) << "the caller's shortcut stays";
        // The last two arguments are the group and the item, so this acts as choosing the item
        // from the menu.
        View->ActivateModeHandlerClass(ContainerModeEditClass, 0, 0, item);
        EXPECT_EQ(int(View->ContainerSelectMode), kinds[item]) << item;
    }
}

// Enabled is worked out anew at each GetModeInfo call from the view's state, so one handler can be
// asked again after the figure or the active mode changes.
TEST_F(VectorViewTest, EditPointsIsDisabledWhileDrawingAndWithoutAnEditablePart)
{
    TShapeFigure* line = Layer->AddLine({{10, 10}, {50, 50}});
    View->ActivateModeHandlerClass(ContainerModeEditClass, 0, -1, -1);
    Select({line});
    // Created beside the active edit mode and never activated; it is asked for its description
    // alone.
    auto* points = View->CreateModeHandler(ContainerModeEditPointsClass, 0);
    EXPECT_TRUE(points->GetModeInfo().Enabled);
    // A protected line has no part that may be edited, so the mode is off until the protection is
    // lifted.
    line->SetProtected(true);
    EXPECT_FALSE(points->GetModeInfo().Enabled);
    line->SetProtected(false);
    View->ActivateModeHandlerClass(ContainerModeDrawClass, 0, -1, -1);
    // Selected again so that the active drawing mode is the one reason left for the mode to be
    // disabled.
    Select({line});
    EXPECT_FALSE(points->GetModeInfo().Enabled);
    Layer->CanDraw = false;
    EXPECT_FALSE(View->CurrentModeHandler()->GetModeInfo().Enabled);
}

// The draw mode's groups and items come from the layer's tool, and InitiateAction copies the
// chosen pair to the view's DrawGroup and DrawItem.
TEST_F(VectorViewTest, DrawModeOffersTheToolsKindsAndCopiesTheChosenOne)
{
    View->ActivateModeHandlerClass(ContainerModeDrawClass, 0, 1, 0);
    TContainerModeHandler* mode = View->CurrentModeHandler();
    EXPECT_EQ(mode->GetGroupNumber(), 2);
    EXPECT_TRUE(mode->GetOwnerDraw());
    QString name;
    int items = 0;
    int image = 0;
    mode->GetGroup(0, name, items, image);
    EXPECT_EQ(name, QStringLiteral("Линии"));
    EXPECT_EQ(items, 2);
    // The mode was activated with group 1, item 0, and that pair is what the view must hold after
    // the action.
    mode->InitiateAction();
    EXPECT_EQ(View->DrawGroup, 1);
    EXPECT_EQ(View->DrawItem, 0);
    // Without a layer: one group of the single item "Рисование".
    SetVectorLayerClass(nullptr);
    // The mode falls back when there is no vector layer, so the same handler goes from two groups
    // to one and gives up owner drawing.
    EXPECT_EQ(mode->GetGroupNumber(), 1);
    bool enabled = false;
    int shortCut = 0;
    mode->GetItem(0, 0, name, image, enabled, shortCut);
    EXPECT_EQ(name, QStringLiteral("Рисование"));
    EXPECT_EQ(image, -1);
    EXPECT_FALSE(mode->GetOwnerDraw());
}

// ---------------------------------------------------------------------------
// Area selection

struct AreaCase
{
    // Names the row in the test's output and has to be a valid, unique test name suffix.
    const char* name;
    TContainerSelectMode mode;
    // Device positions. The direction from this point to the next matters: in the rectangle kinds
    // a drag to the left swaps the meaning of "inside" and "by".
    QPoint from;
    QPoint to;
    // Which of the fixture's figures stay: a line wholly inside the drag's
    // box, a line crossing its edge, a polygon enclosing it (the area's first
    // point lies in it), a hidden point inside.
    bool inside;
    bool crossing;
    bool enclosing;
};

// Gives the area cases a view of their own, so a figure or select mode from one row cannot reach
// another.
class AreaSelection : public VectorViewTest, public testing::WithParamInterface<AreaCase>
{
};

// Lays out four figures around the centre of the view and drags the row's area over them. The
// figures differ in how they meet the area, so each kind leaves its own pattern in the result.
TEST_P(AreaSelection, KeepsTheFiguresTheKindAsks)
{
    const AreaCase& row = GetParam();
    TShapeFigure* inside = Layer->AddLine({{90, 90}, {110, 110}});
    // Starts inside the box of 80 to 120 and ends at x = 180, so it crosses the right edge.
    TShapeFigure* crossing = Layer->AddLine({{95, 95}, {180, 95}});
    // A closed outline from 5 to 195 whose edges are well away from the drag. It can be picked
    // just because the area lies within it.
    TShapeFigure* enclosing = Layer->AddLine({{5, 5}, {195, 5}, {195, 195}, {5, 195}}, true);
    TShapeFigure* hidden = Layer->AddPoint({100, 100});
    // The point sits in the middle of the area, so nothing but its visibility keeps it out of the
    // result.
    hidden->SetVisible(false);
    View->ContainerSelectMode = row.mode;
    // SelectFiguresInArea waits for a whole drag, press included, which is why DragFromTo is
    // queued and no pressAt comes first.
    WhenWaiting([this, row] { DragFromTo(Port, row.from, row.to); });
    TFigurePack result;
    View->SelectFiguresInArea(&result);
    EXPECT_EQ(result.Contains(inside), row.inside);
    EXPECT_EQ(result.Contains(crossing), row.crossing);
    EXPECT_EQ(result.Contains(enclosing), row.enclosing);
    EXPECT_FALSE(result.Contains(hidden));
    // The rubber shapes must be gone after the call, whichever of the two the row used.
    EXPECT_FALSE(IsDragEndedTrackKind(tkGridRect));
    EXPECT_FALSE(IsDragEndedTrackKind(tkCircle));
}

// The box rows cover 80 to 120 on both axes. The circle rows have centre (100, 100) and radius 25:
// the inner line's ends are about 14 away and fit, while the crossing line's far end is 80 away in
// x. The view is symmetrical about 100, so model and device boxes agree.
INSTANTIATE_TEST_SUITE_P(Vector, AreaSelection,
    testing::Values(AreaCase {"InsideRectLeftToRight", smInsideRect, {80, 80}, {120, 120}, true, false, false},
        AreaCase {"InsideRectRightToLeftCrosses", smInsideRect, {120, 80}, {80, 120}, true, true, true},
        AreaCase {"ByRect", smByRect, {80, 80}, {120, 120}, true, true, true},
        AreaCase {"ByRectRightToLeftIsInside", smByRect, {120, 80}, {80, 120}, true, false, false},
        AreaCase {"InsideCircle", smInsideCircle, {100, 100}, {125, 100}, true, false, false},
        // The enclosing polygon holds the circle's first point.
        AreaCase {"ByCircle", smByCircle, {100, 100}, {125, 100}, true, true, true}),
    [](const auto& row) { return std::string(row.param.name); });

// Drags a box over part of a line and checks that what comes back are indices into
// GetAdjustPoints, with unselectable points left out.
TEST_F(VectorViewTest, PointAreaSelectionTakesTheSelectablePointsInsideOrTheOneUnderAClick)
{
    TShapeMultipart* line = Layer->AddLine({{20, 20}, {60, 20}, {100, 20}});
    Select({line});
    // In model units the box is x 10 to 70, y 10 to 30, so it holds the vertices at 20 and 60 but
    // not the one at 100.
    WhenWaiting([this] { DragFromTo(Port, {10, 170}, {70, 190}); });
    TIntegerPack points;
    View->SelectPointsInArea(&points);
    TAdjustPointDynArray all = line->GetAdjustPoints();
    ASSERT_GT(points.Count(), 0);
    for (int i = 0; i < points.Count(); ++i) {
        // Adjust points are packed: their fields are read by value.
        const TAdjustPoint p = all[points.NodeValue(points.GetNode(i))];
        const double x = p.X;
        const int kind = p.Kind;
        const int flags = p.Flags;
        EXPECT_LE(x, 70);
        EXPECT_NE(kind, 5);
        EXPECT_NE(flags, 0);
    }
}

// ---------------------------------------------------------------------------
// Edits

TEST_F(VectorViewTest, MovingFiguresTranslatesThemInOneUndoableEdit)
{
    TShapePoint* a = Layer->AddPoint({50, 50});
    TShapeMultipart* b = Layer->AddLine({{60, 60}, {80, 70}});
    Select({a, b});
    pressAt(Port, Device({50, 50}));
    // The move from (50, 50) to (70, 40) is a shift of (20, -10), which takes the line's end from
    // (80, 70) to (100, 60). The intermediate move must not add to the total.
    queueDrag(Port, {Device({55, 47}), Device({70, 40})});
    EXPECT_TRUE(View->MoveSelection(false, false));
    expectPoint(a->GetPoint(), 70, 40);
    expectPoint(b->GetPartPoint(0, 1), 100, 60);
    EXPECT_EQ(NewestUndo(), QStringLiteral("Перемещение фигур"));
    EXPECT_TRUE(Layer->GetModified());
    // A single Undo puts both figures back, which shows that the whole selection was moved in one
    // block.
    ASSERT_TRUE(Journal().Undo());
    expectPoint(a->GetPoint(), 50, 50);
    expectPoint(b->GetPartPoint(0, 1), 80, 70);
}

// MoveSelection answers false and leaves the journal as it was when the pointer has in effect not
// moved, so a slightly shaky click neither shifts a figure nor adds an undo step.
TEST_F(VectorViewTest, ADragOfTwoPixelsOrBackToTheStartMovesNothing)
{
    TShapePoint* a = Layer->AddPoint({50, 50});
    Select({a});
    const std::size_t blocks = Journal().UndoBlocks().size();
    for (const QList<QPoint>& moves :
        {QList<QPoint> {Device({51, 49})}, QList<QPoint> {Device({70, 70}), Device({50, 50})}}) {
        pressAt(Port, Device({50, 50}));
        queueDrag(Port, moves);
        EXPECT_FALSE(View->MoveSelection(false, false));
        expectPoint(a->GetPoint(), 50, 50);
    }
    EXPECT_EQ(Journal().UndoBlocks().size(), blocks);
    // Nothing runs unless the left button is down on the view.
    EXPECT_FALSE(View->MoveSelection(false, false));
}

// Escape leaves the edit by throwing EAbort, so a caller of MoveSelection must expect an exception
// as well as a false result.
TEST_F(VectorViewTest, EscapeEndsTheMoveSilentlyWithNothingApplied)
{
    TShapePoint* a = Layer->AddPoint({50, 50});
    Select({a});
    pressAt(Port, Device({50, 50}));
    WhenWaiting([this] {
        MoveTo(Port, Device({80, 80}), Qt::LeftButton);
        QTest::keyClick(Port, Qt::Key_Escape);
        // The button is released after the key so that it does not stay down for what follows; by
        // then the edit is already cancelled.
        QTest::mouseRelease(Port, Qt::LeftButton, Qt::NoModifier, Device({80, 80}));
    });
    EXPECT_THROW(View->MoveSelection(false, false), EAbort);
    expectPoint(a->GetPoint(), 50, 50);
}

// With the second argument true, MoveSelectionBy works on the selected adjust points of the one
// selected figure and not on the figure as a whole.
TEST_F(VectorViewTest, MovingPointsAddsTheDisplacementToEachSelectedPoint)
{
    TShapeMultipart* line = Layer->AddLine({{20, 20}, {60, 20}, {100, 20}});
    View->ActivateModeHandlerClass(ContainerModeEditPointsClass, 0, -1, -1);
    Select({line});
    // Vertices are the even adjust points; the odd ones insert points.
    View->SelectedPoints.Add(0, false);
    // Adjust points 0 and 2 are vertices 0 and 1. The shift (5, -3) takes them to (25, 17) and
    // (65, 17), and vertex 2, which is adjust point 4, stays at (100, 20).
    View->SelectedPoints.Add(2, false);
    View->MoveSelectionBy({5, -3}, true);
    expectPoint(line->GetPartPoint(0, 0), 25, 17);
    expectPoint(line->GetPartPoint(0, 1), 65, 17);
    expectPoint(line->GetPartPoint(0, 2), 100, 20);
    EXPECT_EQ(NewestUndo(), QStringLiteral("Перемещение точек фигур"));
    EXPECT_TRUE(SinglePointMoving);
}

// One protected figure refuses the edit for the whole selection before anything moves, and the
// selection is narrowed to that figure so the user can see which one it was.
TEST_F(VectorViewTest, ProtectedFiguresAreRefusedAndSelectedAlone)
{
    TShapePoint* a = Layer->AddPoint({50, 50});
    TShapePoint* b = Layer->AddPoint({70, 70});
    b->SetProtected(true);
    Select({a, b});
    const std::size_t blocks = Journal().UndoBlocks().size();
    try {
        View->MoveSelectionBy({10, 0}, false);
        FAIL() << "a protected figure moved";
    } catch (const Exception& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Редактирование невозможно, т.к. фигура защищена от изменений"));
    }
    // The free figure a has left the selection, although it was not the reason for the refusal.
    EXPECT_EQ(View->GetSingleSelectedFigure(), b);
    EXPECT_TRUE(b->GetSelected());
    expectPoint(a->GetPoint(), 50, 50);
    EXPECT_EQ(Journal().UndoBlocks().size(), blocks);
}

// An exception in the middle of an edit must leave neither moved figures nor an open or extra undo
// block.
TEST_F(VectorViewTest, AFailingEditIsRolledBackAndClosesItsBlock)
{
    TShapePoint* a = Layer->AddPoint({50, 50});
    TShapePoint* b = Layer->AddPoint({70, 70});
    Select({a, b});
    const std::size_t blocks = Journal().UndoBlocks().size();
    // Makes the layer fail during the edit of the two figures; -1 switches this off again below.
    Layer->FailAfter = 1;
    EXPECT_THROW(View->MoveSelectionBy({10, 0}, false), Exception);
    expectPoint(a->GetPoint(), 50, 50);
    expectPoint(b->GetPoint(), 70, 70);
    // Depth 0 means no block is left open. An open one would swallow the next edit, which would
    // then have no caption and no undo of its own.
    EXPECT_EQ(Journal().Depth(), 0);
    EXPECT_EQ(Journal().UndoBlocks().size(), blocks);
    // The next edit is a block of its own again.
    Layer->FailAfter = -1;
    View->MoveSelectionBy({10, 0}, false);
    EXPECT_EQ(NewestUndo(), QStringLiteral("Перемещение фигур"));
    ASSERT_TRUE(Journal().Undo());
    expectPoint(a->GetPoint(), 50, 50);
}

struct CaptionCase
{
    // Suffix of the test's name, unique within the table.
    const char* name;
    std::uint8_t kind;
    // True transforms the selected adjust points of the figure, false the figures themselves.
    bool points;
    int figures;
    const char* caption;
};

// Separate view per row, so NewestUndo can refer to nothing but that row's transform.
class TransformCaption : public VectorViewTest, public testing::WithParamInterface<CaptionCase>
{
};

// Builds as many lines as the row asks for, applies a matrix and checks the block's caption, which
// depends on the kind, on the number of figures and on whether points are edited.
TEST_P(TransformCaption, NamesTheUndoBlock)
{
    const CaptionCase& row = GetParam();
    QList<TShapeFigure*> figures;
    for (int i = 0; i < row.figures; ++i) {
        // The lines are shifted by i to keep them distinct. The first starts at (10, 10) in every
        // row, and that is the point checked at the end.
        figures << Layer->AddLine({{10.0 + i, 10}, {30.0 + i, 40}});
    }
    View->SelectedFigures.Clear();
    for (TShapeFigure* figure : figures) {
        View->SelectedFigures.Add(figure, false);
    }
    if (row.points) {
        View->SelectedPoints.Add(0, false);
    }
    TTransformMatrix matrix;
    // Doubles x and leaves y, so (10, 10) becomes (20, 10). Adjust point 0 is that same vertex, so
    // the check holds for the point rows too.
    matrix.M11 = 2;
    View->ApplyTransform(matrix, row.kind, row.points);
    EXPECT_EQ(NewestUndo(), QString::fromUtf8(row.caption));
    auto* line = static_cast<TShapeMultipart*>(figures[0]);
    expectPoint(line->GetPartPoint(0, 0), 20, 10);
}

// Two and three figures share the plural caption, one figure gets the singular.
INSTANTIATE_TEST_SUITE_P(Vector, TransformCaption,
    testing::Values(CaptionCase {"StretchOne", tkMoveOrStretch, false, 1, "Растяжение фигуры"},
        CaptionCase {"StretchSeveral", tkMoveOrStretch, false, 2, "Растяжение фигур"},
        CaptionCase {"RotateOne", tkRotate, false, 1, "Вращение фигуры"},
        CaptionCase {"RotateSeveral", tkRotate, false, 3, "Вращение фигур"},
        CaptionCase {"StretchPoints", tkMoveOrStretch, true, 1, "Растяжение точек фигуры"},
        CaptionCase {"RotatePoints", tkRotate, true, 1, "Вращение точек фигуры"}),
    [](const auto& row) { return std::string(row.param.name); });

namespace {

// The hook below captures nothing and reports through these two variables. -1 stands for "no
// progress was started" and is set again before each count.
int g_progressMax = -1;
QString g_progressText;

} // namespace

// Pins the threshold for showing progress: ten figures are transformed without one, and the
// eleventh brings it up with a maximum of 300.
TEST_F(VectorViewTest, ElevenFiguresShowAProgressOfThreeHundredStepsTenShowNone)
{
    ProgressStartHook = [](int max, const QString& text, bool) {
        g_progressMax = max;
        g_progressText = text;
    };
    // The hook is global, so it is removed on every way out of the test; otherwise it would go on
    // receiving the progress of later tests.
    const auto unhook = qScopeGuard([] { ProgressStartHook = nullptr; });
    for (const int count : {10, 11}) {
        g_progressMax = -1;
        TFigurePack figures;
        for (int i = 0; i < count; ++i) {
            figures.Add(Layer->AddPoint({double(i), 0}), false);
        }
        ComPtr<TAffineConvertor> shift = makeComObject<TAffineConvertor>(1, 0, 1, 0, 1, 0);
        View->TransformFiguresThroughFlat(Layer, figures, shift.get());
        EXPECT_EQ(g_progressMax, count > 10 ? 300 : -1) << count;
        expectPoint(static_cast<TShapePoint*>(figures.GetFigure(0))->GetPoint(),
            static_cast<TShapePoint*>(figures.GetFigure(0))->GetPoint().X, 0);
    }
    EXPECT_EQ(g_progressText, QStringLiteral("Преобразование координат..."));
    // Level 0 shows that the progress was closed again after the transform.
    EXPECT_EQ(ProgressLevel(), 0);
}

// The handle opposite the dragged one stays fixed, and the figures are scaled between the two.
TEST_F(VectorViewTest, TransformingTheSelectionByItsFrameHandleStretchesTheFigures)
{
    TShapeMultipart* line = Layer->AddLine({{50, 50}, {150, 150}});
    TShapePoint* point = Layer->AddPoint({100, 100});
    Select({line, point});
    // The handles belong to the epGroup phase, so it is set before the press.
    View->SetEditPhase(epGroup);
    // The top-middle handle 7 pixels above the frame's top edge, dragged 20 pixels up.
    pressAt(Port, {100, 43});
    queueDrag(Port, {{100, 33}, {100, 23}});
    View->TransformSelection(100, 43, false);
    // The drag raises the top from 150 to 170 while the bottom stays at 50, a scale of 120 / 100 =
    // 1.2. The point at y = 100 goes to 50 + 50 * 1.2 = 110.
    expectPoint(line->GetPartPoint(0, 1), 150, 170);
    expectPoint(point->GetPoint(), 100, 110);
    EXPECT_EQ(NewestUndo(), QStringLiteral("Растяжение фигур"));
}

struct DeleteCase
{
    // Suffix of the test's name, unique within the table.
    const char* name;
    int figures;
    // Passed on as the second argument of DeleteSelection: true removes the selected points and
    // keeps the figure.
    bool points;
    const char* caption;
};

// Separate view and journal per row for the deletion cases.
class DeleteSelection : public VectorViewTest, public testing::WithParamInterface<DeleteCase>
{
};

// Deletes twice, first with the confirmation setting off and then with it on, and counts how often
// the confirm hook is called.
TEST_P(DeleteSelection, NamesTheUndoBlockAndNeverAsksWithoutTheSetting)
{
    const DeleteCase& row = GetParam();
    int asked = 0;
    // Counts the questions and answers yes. The hook is global and refers to a local, so the guard
    // below must clear it before the counter goes away.
    SetVectorConfirmHook([&asked](const QString&) {
        ++asked;
        return true;
    });
    const auto unhook = qScopeGuard([] { SetVectorConfirmHook(nullptr); });
    TShapeMultipart* line = nullptr;
    View->SelectedFigures.Clear();
    for (int i = 0; i < row.figures; ++i) {
        line = Layer->AddLine({{10, 10.0 + i}, {50, 10.0 + i}, {90, 10.0 + i}});
        View->SelectedFigures.Add(line, false);
    }
    // Added in the figure rows too: a selected point must not change their caption.
    View->SelectedPoints.Add(0, false);
    // Plays the application's part in deleting figures: it records an entry in the journal, so
    // that the block has content, and empties the selection.
    View->OnDelete = [this] {
        UndoAddBoolean(&Journal(), true, QString(), [](bool) {});
        View->SelectedFigures.Clear();
    };
    View->DeleteSelection(true, row.points);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(NewestUndo(), QString::fromUtf8(row.caption));
    if (row.points) {
        // The line starts with three points and loses the one vertex that adjust point 0 stands
        // for.
        EXPECT_EQ(line->GetPointCount(), 2);
        EXPECT_EQ(View->SelectedPoints.Count(), 0);
    } else {
        EXPECT_EQ(View->SelectedFigures.Count(), 0);
        EXPECT_EQ(View->EditPhase, epSelect);
    }
    // Global setting, reset right after the call because the next row expects no question. The
    // question comes even though the first deletion left nothing selected.
    ConfirmFigureDeletion = true;
    View->DeleteSelection(true, row.points);
    ConfirmFigureDeletion = false;
    EXPECT_EQ(asked, 1);
}

// The point row keeps a single figure, since points belong to one selected figure.
INSTANTIATE_TEST_SUITE_P(Vector, DeleteSelection,
    testing::Values(DeleteCase {"One", 1, false, "Удаление фигуры"}, DeleteCase {"Several", 2, false, "Удаление фигур"},
        DeleteCase {"Points", 1, true, "Удаление точек фигуры"}),
    [](const auto& row) { return std::string(row.param.name); });

namespace {

// A view that snaps to a 10-unit grid while its switch is on and records the
// composition's near-only option at each snap.
class TGridView : public TVectorContainer
{
public:
    bool Switch = false;
    // One entry per snap, holding the option's value at that moment. An empty list therefore
    // proves that no snap was tried.
    QList<bool> OnlyNear;
    bool GetSnapSwitch() const override { return Switch; }
    void SetSnapSwitch(bool value) override { Switch = value; }
    // Returns the point unchanged while the switch is off, so a snapped result also proves that
    // the switch was on during the call.
    TFlatPoint SnapPoint(const TFlatPoint& point, int) override
    {
        if (auto* composition = qobject_cast<TVectorComposition*>(Composition())) {
            OnlyNear << composition->SnapToGridOnlyNear;
        }
        if (!Switch) {
            return point;
        }
        // std::round takes halves away from zero: 11 gives 10, 19 gives 20, and 15 would give 20.
        return {std::round(point.X / 10) * 10, std::round(point.Y / 10) * 10};
    }
};

} // namespace

// Snaps one figure with the switch off, first without force and then with it. Force has to turn on
// the switch and turn off the near-only option for the length of the call, and then put both back.
TEST_F(VectorViewTest, SnappingAFigureToTheGridNeedsTheSwitchOrForceAndRestoresTheOptions)
{
    // The fixture's view lets go of the composition before the grid view takes it over.
    View->SetComposition(nullptr);
    TGridView grid;
    grid.resize(200, 200);
    grid.SetComposition(&Composition);
    grid.SetCurrentLayer(Layer);
    TShapeMultipart* line = Layer->AddLine({{11, 19}, {48, 52}});
    // Neither switch nor force: the call returns without asking SnapPoint at all.
    grid.SnapFigureToGrid(Layer, line, false, false);
    expectPoint(line->GetPartPoint(0, 0), 11, 19);
    EXPECT_TRUE(grid.OnlyNear.isEmpty());
    grid.SnapFigureToGrid(Layer, line, true, false);
    expectPoint(line->GetPartPoint(0, 0), 10, 20);
    expectPoint(line->GetPartPoint(0, 1), 50, 50);
    ASSERT_FALSE(grid.OnlyNear.isEmpty());
    // False during the snap and true afterwards: with near-only on, points far from a grid node
    // might be left where they are.
    EXPECT_FALSE(grid.OnlyNear.first());
    EXPECT_TRUE(Composition.SnapToGridOnlyNear);
    EXPECT_FALSE(grid.Switch);
    EXPECT_EQ(NewestUndo(), QStringLiteral("Подтяжка фигуры к сетке"));
    // Detached while both objects are alive, as the grid view ends with this test body and the
    // composition belongs to the fixture.
    grid.SetComposition(nullptr);
}

// The layer's EditOptions decide what it is told after an edit. The check comes before the report,
// and with no options set neither is called.
TEST_F(VectorViewTest, AfterAnEditTheLayerChecksAndHearsAsItsOptionsAsk)
{
    TShapePoint* a = Layer->AddPoint({50, 50});
    Select({a});
    Layer->EditOptions = VectorLayerCheckFigures | VectorLayerReportEdits;
    View->MoveSelectionBy({1, 1}, false);
    EXPECT_EQ(Layer->Log, QStringList({QStringLiteral("check"), QStringLiteral("figures edited 1")}));
    Layer->Log.clear();
    Layer->EditOptions = 0;
    View->MoveSelectionBy({1, 1}, false);
    EXPECT_TRUE(Layer->Log.isEmpty());
}

// FigureChanged pulls points of other layers onto the changed figure if those layers are linked to
// its layer by ID and the points are within their tolerance.
TEST_F(VectorViewTest, AnEditedFigurePullsThePointsOfLinkedLayersWithinTheirTolerance)
{
    TFolderLayer* root = Composition.GetActivePage()->RootFolder();
    auto* linked = static_cast<TTestVectorLayer*>(TTestVectorLayer::StaticClass().Create(root->Page(), root));
    linked->Linked = true;
    linked->Tolerance = 3;
    // The link is held as a sequence ID of the source layer, not as a pointer to it.
    linked->LinkedLayerIDs << Layer->GetSeqID();
    TShapeMultipart* pipe = Layer->AddLine({{20, 20}, {80, 20}});
    // About 2.2 from the pipe's end at (80, 20), within the tolerance of 3, so it goes to that
    // node.
    TShapePoint* nearNode = linked->AddPoint({81, 22});
    // 2 from the pipe but 30 from either end, so it is dropped onto the segment at (50, 20).
    TShapePoint* nearSegment = linked->AddPoint({50, 22});
    // 10 from the pipe, outside the tolerance, so it must not move.
    TShapePoint* far = linked->AddPoint({50, 30});
    Layer->EditOptions = VectorLayerReportEdits;
    View->FigureChanged(Layer, pipe, 0);
    expectPoint(nearNode->GetPoint(), 80, 20);
    expectPoint(nearSegment->GetPoint(), 50, 20);
    expectPoint(far->GetPoint(), 50, 30);
    // A layer that is not linked, or not to this one, stays.
    linked->LinkedLayerIDs.clear();
    // Put back at its old offset, so it would be pulled again if the missing ID were ignored.
    nearNode->SetPoint({81, 22});
    View->FigureChanged(Layer, pipe, 0);
    expectPoint(nearNode->GetPoint(), 81, 22);
}

// Follows one adjust point through its drag by means of the layer's log: stage 1 during the moves,
// stage 3 when the release applies the change.
TEST_F(VectorViewTest, DraggingAnAdjustPointMovesItAtTheReleaseUnderItsCaption)
{
    TShapeMultipart* line = Layer->AddLine({{20, 20}, {100, 20}});
    Select({line});
    Layer->EditOptions = VectorLayerCheckFigures;
    pressAt(Port, Device({100, 20}));
    queueDrag(Port, {Device({110, 30}), Device({120, 40})});
    // The call takes the device position of the press and finds the adjust point there itself:
    // number 2, the line's second vertex.
    View->DragAdjustPoint(Device({100, 20}).x(), Device({100, 20}).y());
    expectPoint(line->GetPartPoint(0, 1), 120, 40);
    EXPECT_EQ(NewestUndo(), QStringLiteral("Перемещение точки настройки"));
    EXPECT_TRUE(Layer->Log.contains(QStringLiteral("move 2 stage 1")));
    EXPECT_TRUE(Layer->Log.contains(QStringLiteral("move 2 stage 3")));
    EXPECT_TRUE(Layer->Log.contains(QStringLiteral("edited 2")));
    // The drag's own cursor must be withdrawn when it ends.
    EXPECT_EQ(View->ForcedCursor(), 0);
    // Released where it started: nothing applied.
    Layer->Log.clear();
    pressAt(Port, Device({120, 40}));
    // Going to 130 and back to 120 ends at the start, so the applying stage 3 must not appear in
    // the log.
    queueDrag(Port, {Device({130, 40}), Device({120, 40})});
    View->DragAdjustPoint(Device({120, 40}).x(), Device({120, 40}).y());
    expectPoint(line->GetPartPoint(0, 1), 120, 40);
    EXPECT_FALSE(Layer->Log.contains(QStringLiteral("move 2 stage 3")));
}

// ---------------------------------------------------------------------------
// The edit mode's presses

TEST_F(VectorViewTest, EditModeClicksSelectAFigureFrameItAndClearTheSelection)
{
    TShapeMultipart* a = Layer->AddLine({{20, 100}, {80, 100}});
    TShapeMultipart* b = Layer->AddLine({{120, 100}, {180, 100}});
    View->ActivateModeHandlerClass(ContainerModeEditClass, 0, -1, -1);
    // x = 35 is on the line but 15 units from its end at 20, so the click hits the figure and none
    // of its end points.
    modeClick(Port, Device({35, 100}));
    EXPECT_EQ(View->GetSingleSelectedFigure(), a);
    EXPECT_EQ(View->EditPhase, epSelect);
    // A second click on the single selected figure, away from its handles, brings the transformation frame.
    modeClick(Port, Device({35, 100}));
    EXPECT_EQ(View->EditPhase, epGroup);
    // Shift adds the other figure.
    modeClick(Port, Device({150, 100}), Qt::ShiftModifier);
    EXPECT_EQ(View->SelectedFigures.Count(), 2);
    EXPECT_TRUE(b->GetSelected());
    EXPECT_EQ(View->EditPhase, epGroup);
    // A click on nothing clears the selection.
    modeClick(Port, Device({100, 20}));
    EXPECT_EQ(View->SelectedFigures.Count(), 0);
    EXPECT_EQ(View->EditPhase, epSelect);
    EXPECT_FALSE(a->GetSelected());
}

// A press on empty space in the edit mode starts an area selection of the kind chosen on
// activation, here item 0, inside a rectangle.
TEST_F(VectorViewTest, EditModeRubberBandSelectsWhatLiesInsideTheDrag)
{
    TShapeMultipart* a = Layer->AddLine({{20, 100}, {80, 100}});
    TShapeMultipart* b = Layer->AddLine({{120, 100}, {180, 100}});
    View->ActivateModeHandlerClass(ContainerModeEditClass, 0, 0, 0);
    MoveTo(Port, {10, 90});
    WhenWaiting([this] {
        // The box spans x 10 to 100 and rows 90 to 110. Figure a, from 20 to 80, is wholly inside,
        // and b begins at 120. Dragging to the right keeps the meaning "inside".
        MoveTo(Port, {100, 110}, Qt::LeftButton);
        QTest::mouseRelease(Port, Qt::LeftButton, Qt::NoModifier, {100, 110});
    });
    // Does not return until the queued move and release have been handled.
    QTest::mousePress(Port, Qt::LeftButton, Qt::NoModifier, {10, 90});
    QCoreApplication::processEvents();
    EXPECT_EQ(View->GetSingleSelectedFigure(), a);
    EXPECT_FALSE(b->GetSelected());
}

// With the frame shown, a press on a selected figure moves the whole selection, not just the
// figure under the pointer.
TEST_F(VectorViewTest, EditModePressOnTheSelectionInTheFrameMovesIt)
{
    TShapeMultipart* a = Layer->AddLine({{20, 100}, {80, 100}});
    TShapePoint* b = Layer->AddPoint({150, 150});
    View->ActivateModeHandlerClass(ContainerModeEditClass, 0, -1, -1);
    Select({a, b});
    View->SetEditPhase(epGroup);
    MoveTo(Port, Device({50, 100}));
    // Queued before the press, since the press itself runs the move. The shift is (10, -10), so b
    // goes from (150, 150) to (160, 140).
    queueDrag(Port, {Device({55, 95}), Device({60, 90})});
    QTest::mousePress(Port, Qt::LeftButton, Qt::NoModifier, Device({50, 100}));
    expectPoint(a->GetPartPoint(0, 0), 30, 90);
    expectPoint(b->GetPoint(), 160, 140);
    EXPECT_EQ(NewestUndo(), QStringLiteral("Перемещение фигур"));
}

// A click with Ctrl and Alt is passed to SelectAt in model coordinates, with Shift as the extend
// flag. The answer false clears the selection, true leaves the view in the edit mode.
TEST_F(VectorViewTest, CtrlAltClickOffersThePointToSelectAtAndClearsWhenItSelectsNothing)
{
    struct TSelectingView : TVectorContainer
    {
        bool Answer = false;
        TModelPoint Asked {0, 0};
        bool Extend = false;
        // Records what it was asked and gives a preset answer, so the test can drive both
        // outcomes.
        bool SelectAt(const TModelPoint& point, bool extend) override
        {
            Asked = point;
            Extend = extend;
            return Answer;
        }
    };
    TShapePoint* a = Layer->AddPoint({50, 50});
    View->SetComposition(nullptr);
    TSelectingView view;
    view.resize(200, 200);
    view.show();
    // Top left corner at model (0, 200) with scale 1, which makes device (30, 40) the model point
    // (30, 160).
    view.SetView(TFlatPoint {0, 200}, vaNone, 1);
    view.SetComposition(&Composition);
    view.SetCurrentLayer(Layer);
    view.SelectedFigures.Add(a, false);
    QTest::mouseClick(
        view.viewport(), Qt::LeftButton, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier, QPoint(30, 40));
    expectPoint(view.Asked, 30, 160);
    EXPECT_TRUE(view.Extend);
    EXPECT_EQ(view.SelectedFigures.Count(), 0);
    view.Answer = true;
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ControlModifier | Qt::AltModifier, QPoint(30, 40));
    ASSERT_NE(view.CurrentModeHandler(), nullptr);
    EXPECT_TRUE(view.CurrentModeHandler()->metaObject()->inherits(&TContainerModeEdit::staticMetaObject));
    // The local view must leave the fixture's composition before it is destroyed.
    view.SetComposition(nullptr);
}

// ---------------------------------------------------------------------------
// Drawing and popups

TEST_F(VectorViewTest, DrawPressMakesTheToolsFigureAndAddsItToTheLayerAndItsDatasets)
{
    // Counts the Resync calls, which show that the dataset was told about a new figure.
    struct TDataset : TVectorLinkedDataset
    {
        int Resyncs = 0;
        void Refresh() override { }
        void Resync() override { ++Resyncs; }
    } lines, points;
    // The filter decides which figures a linked dataset receives: the drawn line goes to the
    // dataset with 3 and not to the one with 1.
    lines.TypeFilter = 3;
    points.TypeFilter = 1;
    Layer->LinkedDatasets << &lines << &points;
    View->ActivateModeHandlerClass(ContainerModeDrawClass, 0, -1, -1);
    // Sets where the test tool will end its line, so one click is enough to make a whole figure
    // from (40, 40) to (150, 150).
    Layer->Tool.NextEnd = {150, 150};
    QTest::mouseClick(Port, Qt::LeftButton, Qt::NoModifier, Device({40, 40}));
    ASSERT_EQ(Layer->Figures.size(), 1u);
    auto* line = static_cast<TShapeMultipart*>(Layer->Figures[0].get());
    expectPoint(line->GetPartPoint(0, 0), 40, 40);
    expectPoint(line->GetPartPoint(0, 1), 150, 150);
    EXPECT_EQ(lines.Figures.size(), 1);
    EXPECT_EQ(lines.Resyncs, 1);
    EXPECT_TRUE(points.Figures.isEmpty());
    EXPECT_TRUE(Layer->GetModified());
    // A press while a drawing runs does nothing.
    View->DrawingGuard = true;
    bool handled = false;
    View->CurrentModeHandler()->MouseDown(Qt::LeftButton, {}, 10, 10, handled);
    EXPECT_FALSE(handled);
    EXPECT_EQ(Layer->Figures.size(), 1u);
    View->DrawingGuard = false;
    // One entry in the tool's log shows that the guarded press never reached the tool.
    EXPECT_EQ(Layer->Tool.Log, QStringList({QStringLiteral("draw 0.0")}));
}

// The tool's verbs are put above the menu's own items for as long as the popup is open. Running
// one clears PopupFigure, and PopupClosed removes the added items.
TEST_F(VectorViewTest, RightClickOnAFigureShowsTheToolsVerbsAtopTheMenuWithSubItems)
{
    QMenu menu;
    menu.addAction(QStringLiteral("Масштаб"));
    View->SetPopupMenu(&menu);
    TShapeMultipart* line = Layer->AddLine({{20, 100}, {180, 100}});
    View->ActivateModeHandlerClass(ContainerModeEditClass, 0, -1, -1);
    auto* mode = static_cast<TContainerModeEdit*>(View->CurrentModeHandler());
    bool handled = false;
    // Called directly, so the menu is filled without being shown. handled stays false, which
    // leaves showing it to the caller.
    mode->ContextPopup(100, 100, &menu, handled);
    EXPECT_FALSE(handled);
    EXPECT_EQ(View->PopupFigure, line);
    const QList<QAction*> actions = menu.actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Свойства"));
    EXPECT_EQ(actions[1]->text(), QStringLiteral("Разбить"));
    EXPECT_EQ(actions[2]->text(), QStringLiteral("Масштаб"));
    ASSERT_NE(actions[1]->menu(), nullptr);
    ASSERT_EQ(actions[1]->menu()->actions().size(), 1);
    EXPECT_EQ(actions[1]->menu()->actions()[0]->text(), QStringLiteral("на части"));
    // The item with a submenu carries -2 as its data: it opens further items and is not a verb to
    // run.
    EXPECT_EQ(actions[1]->data().toInt(), -2);
    actions[0]->trigger();
    EXPECT_EQ(Layer->Tool.Log, QStringList({QStringLiteral("verb 0")}));
    EXPECT_EQ(View->PopupFigure, nullptr);
    mode->PopupClosed();
    // The menu is the application's own and is used again, so it must be back to its one item or
    // the verbs would pile up.
    EXPECT_EQ(menu.actions().size(), 1);
    View->SetPopupMenu(nullptr);
}

// In the point mode the menu gets a delete item just when the click is on a point that is already
// selected.
TEST_F(VectorViewTest, RightClickOnASelectedPointOffersDeleteOnAnUnselectedOneNothing)
{
    QMenu menu;
    menu.addAction(QStringLiteral("Масштаб"));
    TShapeMultipart* line = Layer->AddLine({{20, 100}, {100, 100}, {180, 100}});
    Select({line});
    View->ActivateModeHandlerClass(ContainerModeEditPointsClass, 0, -1, -1);
    // Adjust point 2 is the second vertex, (100, 100). The first click below is on vertex 0, which
    // is not selected.
    View->SelectedPoints.Add(2, false);
    auto* mode = static_cast<TContainerModeEditPoints*>(View->CurrentModeHandler());
    bool handled = false;
    mode->ContextPopup(Device({20, 100}).x(), Device({20, 100}).y(), &menu, handled);
    EXPECT_EQ(mode->DeleteItem(), nullptr);
    EXPECT_EQ(menu.actions().size(), 1);
    mode->ContextPopup(Device({100, 100}).x(), Device({100, 100}).y(), &menu, handled);
    ASSERT_NE(mode->DeleteItem(), nullptr);
    QAction* item = menu.actions().first();
    EXPECT_EQ(item, mode->DeleteItem());
    EXPECT_EQ(item->text(), QStringLiteral("Удалить"));
    // Image and key code travel as dynamic properties, while the shortcut is also set on the
    // action itself.
    EXPECT_EQ(item->property("ImageIndex").toInt(), 16);
    EXPECT_EQ(item->property("KeyCode").toInt(), 16430);
    EXPECT_EQ(item->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Delete));
    EXPECT_EQ(item->data().toInt(), -1);
    // Runs the deletion as the menu would: three points become two, under the caption for points.
    item->trigger();
    EXPECT_EQ(line->GetPointCount(), 2);
    EXPECT_EQ(NewestUndo(), QStringLiteral("Удаление точек фигуры"));
    mode->PopupClosed();
    EXPECT_EQ(menu.actions().size(), 1);
}

// ---------------------------------------------------------------------------
// Blinking and pictures

TEST_F(VectorViewTest, BlinkingPointsLeavesThePictureAsItWasAndShowsHiddenOnesOnlyWhenAsked)
{
    TShapeMultipart* line = Layer->AddLine({{20, 100}, {100, 100}});
    View->DrawContentNow();
    // A deep copy is needed, since blinking draws on the content bitmap and the picture from
    // before must not change with it.
    const QImage before = View->GetContentBitmap().copy();
    TAdjustPointDynArray points = line->GetAdjustPoints();
    int hidden = -1;
    for (int i = 0; i < points.size(); ++i) {
        // Kind 5 marks the adjust points that are hidden from blinking by default. If the line has
        // none, the checks for them are skipped.
        if (points[i].Kind == 5) {
            hidden = i;
        }
    }
    QList<QImage> frames;
    View->OnFlashPass = [&frames](int, const QImage& frame) { frames << frame; };
    View->FlashLayerFigurePoints(Layer, line, {0}, 0, false);
    // Four passes alternate between drawn and restored: 0 shows the mark, 1 and 3 equal the first
    // picture. Ending on a restored pass leaves nothing behind.
    ASSERT_EQ(frames.size(), 4);
    EXPECT_NE(frames[0], before);
    EXPECT_EQ(frames[1], before);
    EXPECT_EQ(frames[3], before);
    if (hidden >= 0) {
        frames.clear();
        View->FlashLayerFigurePoints(Layer, line, {hidden}, 0, false);
        EXPECT_EQ(frames[0], before);
        frames.clear();
        // The last argument asks for hidden points to be shown as well; it is the sole difference
        // from the call above.
        View->FlashLayerFigurePoints(Layer, line, {hidden}, 0, true);
        EXPECT_NE(frames[0], before);
    }
    // HighIndex -1: only the pauses.
    frames.clear();
    View->FlashLayerFigurePoints(Layer, line, {0}, -1, false);
    EXPECT_EQ(frames[0], before);
}

// Compares single pixels of the grabbed view with the content bitmap, which lacks the selection's
// marks. The pictures are saved too, so a failure can be looked at.
TEST_F(VectorViewTest, SelectionFrameHandlesAndPointMarksAreDrawnOnTheView)
{
    TShapeMultipart* line = Layer->AddLine({{40, 60}, {100, 140}, {160, 80}});
    TShapePoint* point = Layer->AddPoint({120, 40});
    View->ActivateModeHandlerClass(ContainerModeEditClass, 0, -1, -1);
    Select({line, point});
    View->SetEditPhase(epGroup);
    View->DrawContentNow();
    const QImage frame = View->grab().toImage();
    frame.save(outputPath(QStringLiteral("VectorSelectionFrame.png")));
    // The handles sit outside the frame (40, 60)-(160, 160): device (40, 40)-(160, 160).
    const QImage content = View->GetContentBitmap();
    // The figures span x 40 to 160 and y 40 to 140, which is device rows 60 to 160. The
    // left-middle handle is 7 pixels left of 40, at 33, and halfway down, at row 110.
    EXPECT_NE(frame.pixel(33, 110), content.pixel(33, 110)) << "the left-middle handle";
    View->ActivateModeHandlerClass(ContainerModeEditPointsClass, 0, -1, -1);
    Select({line});
    View->SelectedPoints.Add(0, false);
    View->SelectedPoints.Add(2, false);
    View->RefreshSelectionFrame();
    // Now the frame is taken from the selected points: adjust points 0 and 2 are the vertices (40,
    // 60) and (100, 140), which give Left 40 and Top 140.
    EXPECT_DOUBLE_EQ(View->SelectionFrame.Left, 40);
    EXPECT_DOUBLE_EQ(View->SelectionFrame.Top, 140);
    const QImage marks = View->grab().toImage();
    marks.save(outputPath(QStringLiteral("VectorPointMarks.png")));
    // The first vertex, (40, 60), is drawn at device (40, 140).
    EXPECT_NE(marks.pixel(40, 140), content.pixel(40, 140)) << "the first point's mark";
}

// The highlight draws the popup's figure as if selected, on the overlay alone. The real selection
// must be the same afterwards, or closing the menu would leave the wrong figure selected.
TEST_F(VectorViewTest, ThePopupFigureIsHighlightedOnTheOverlayAndTheLayersSelectionStays)
{
    TShapeMultipart* a = Layer->AddLine({{20, 100}, {180, 100}});
    TShapeMultipart* b = Layer->AddLine({{20, 60}, {180, 60}});
    Select({b});
    View->DrawContentNow();
    const QImage content = View->GetContentBitmap().copy();
    // A reference, so the assignments below fill the view's own overlay and the comparisons read
    // what the highlight drew there.
    QImage& overlay = View->GetOverlayBitmap();
    overlay = content.copy();
    View->HighlightPopupFigure(100, 100, Layer, a);
    overlay.save(outputPath(QStringLiteral("VectorPopupHighlight.png")));
    // The figure alone is drawn selected over the content.
    EXPECT_NE(overlay.pixel(60, 100), content.pixel(60, 100));
    EXPECT_TRUE(b->GetSelected());
    EXPECT_FALSE(a->GetSelected());
    // Nothing for a figure among several selected ones.
    Select({a, b});
    overlay = content.copy();
    View->HighlightPopupFigure(100, 100, Layer, a);
    // With a among several selected figures the call draws nothing, so the overlay is still the
    // exact copy of the content.
    EXPECT_EQ(overlay, content);
}

// ---------------------------------------------------------------------------
// Composition

TEST(VectorComposition, KeepsItsSnappingOptionsAfterTheLayeredContent)
{
    // This test runs without the fixture, so it sets up the property streams itself before it
    // creates one.
    InitializePrpStrmsOld();
    TVectorComposition composition;
    composition.SnapToGrid = true;
    composition.SnapToGridOnlyNear = false;
    auto stream = CreateMemoryPropertyStream(QString());
    composition.SaveContent(*stream);
    // The fallback passed to each read is the opposite of the expected value, so a key that was
    // not written fails the check.
    EXPECT_TRUE(stream->ReadBoolean(QStringLiteral("SnapToGrid"), false));
    EXPECT_FALSE(stream->ReadBoolean(QStringLiteral("SnapToGridOnlyNear"), true));
    TVectorComposition loaded;
    loaded.LoadContent(*stream);
    EXPECT_TRUE(loaded.SnapToGrid);
    EXPECT_FALSE(loaded.SnapToGridOnlyNear);
    TVectorComposition defaults;
    auto plain = CreateMemoryPropertyStream(QString());
    defaults.SaveContent(*plain);
    TVectorComposition reread;
    // Set to the opposite of the defaults before loading, to show that LoadContent really writes
    // both options and does not leave the old values in place.
    reread.SnapToGrid = true;
    reread.SnapToGridOnlyNear = false;
    reread.LoadContent(*plain);
    EXPECT_FALSE(reread.SnapToGrid);
    EXPECT_TRUE(reread.SnapToGridOnlyNear);
}
