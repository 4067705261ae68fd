/*
 * Works through the property pages of polygons and polylines: labels, edited rows, the commands in
 * the rows' menus and the blinking of focused rows. A page is filled from the shape or from its
 * GUI companion, a row is looked up by kind, part and point, and then it is edited and applied or
 * one of its commands is run. A scripted view stands in for the map and the user. It plays mouse
 * moves to the tracking notification, returns a prepared answer or aborts, and records what was
 * flashed. The container has to be set on the companion before the page is filled, because the
 * commands depend on it.
 */
#include "FigureFixture.h"
#include "ShapesPropsRows.h"

#include "sx/base/FileManager.h"
#include "sx/controls/ContainerModes.h"
#include "sx/editors/PrpTrees.h"
#include "sx/figures/ShapesProps.h"
#include "sx/geometry/Coords.h"
#include "tests/main/ModelPoints.h"

#include <QImage>
#include <QPainter>
#include <QPointF>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A map view as the page's commands see it: two pixels a model unit, flat
// (0, 100) at the top-left corner, the user's input played from a script of
// tracked positions and a final answer (a point, a drawn outline, or giving up).
class TScriptedView final : public TContainerModeHost, public IContainer, public IFigureContainer
{
public:
    // The window covers 200 by 150 model units. With Y pointing up, the model point {12, 12} comes
    // out near device (24, 176), since (100 - 12) * 2 = 176.
    TScriptedView()
        : transformator({0, 0, 400, 300}, {0, 100}, 2, 1, luMetre)
    {
    }

    // IContainer.
    void FlashLayerPoint(const TModelPoint& point, TCompositionLayer*) override { flashedPoints.append(point); }
    void FlashLayerPoints(const TModelPoint* points, int high, TCompositionLayer*, bool, const TFlashDrawProc& drawProc,
        void* data, std::uint8_t) override
    {
        // The parameter high is the index of the last point, not a count, so the end pointer is
        // one further: high 2 copies three points.
        flashedSets.append(TModelPointDynArray(points, points + high + 1));
        if (drawProc) {
            QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            QPainter painter(&image);
            // Black on a white ground, so that a test can tell a drawn pixel from an untouched
            // one.
            painter.setPen(Qt::black);
            drawProc(painter, data);
            // The painter is closed before the image is stored, so nothing is still drawing on it
            // when it is copied.
            painter.end();
            flashedPictures.append(image);
        }
    }
    TCoordinateTransformator* GetLayerTransformator(TCompositionLayer*) override { return &transformator; }
    TComposition* GetComposition() override { return nullptr; }
    TModelPoint InputLayerPoint(TCompositionLayer*) override
    {
        // The moves are played before the answer, in the order a user would make them, so the
        // command's preview runs first. An empty answer stands for giving up and raises EAbort.
        play();
        if (gives.isEmpty()) {
            throw EAbort(QString());
        }
        return gives.first();
    }
    void SetViewCursor(int) override { }
    TCompositionLayer* GetCurrentLayer() const override { return nullptr; }
    // Hands back the notification that was set before, which lets a command pass moves on to it
    // and put it back when done.
    TTrackingNotify ExchangeTrackingNotify(TTrackingNotify notify) override
    {
        return std::exchange(tracking, std::move(notify));
    }
    int GetTrackedPointCount() const override { return int(tracked.size()); }
    TFlatPoint GetTrackedPoint(int index) const override { return tracked.at(index); }
    TModelPointDynArray InputLayerOutline(bool polygon, TCompositionLayer*) override
    {
        // Remembers which kind of outline the command asked for. Giving up depends on a flag here
        // and not on an empty answer, so a test can leave the points in place and still abort.
        outlineWasPolygon = polygon;
        play();
        if (givesUp) {
            throw EAbort(QString());
        }
        return gives;
    }
    void MoveCursorTo(const TPoint& device) override { cursor = QPoint(device.X, device.Y); }
    void InvalidateView() override { ++invalidated; }
    // The hook runs inside the command, at the moment the view would be redrawn, and so lets a
    // test look at the shape in its preview state.
    void RepaintView() override
    {
        ++repainted;
        if (onRepaint) {
            onRepaint();
        }
    }

    // IFigureContainer.
    TCoordinateTransformator* GetLayerTransformator() override { return &transformator; }
    void FlashFigurePoints(TFigure*, const TIntegerDynArray& indexes) override { blinkedAdjustPoints.append(indexes); }

    // The user's moves: each position is told to the tracking notification,
    // the ones before it tracked (clicked) already.
    void play()
    {
        tracked.clear();
        for (const TFlatPoint& position : moves) {
            // During the first call no position is tracked yet, during the second one is, and so
            // on: with three moves the notification sees 0, 1 and 2 tracked points plus the
            // current position. The list is emptied again afterwards.
            if (tracking) {
                tracking(position);
            }
            tracked.append(position);
        }
        tracked.clear();
    }

    TPaintFlatTransformator transformator;
    QList<TFlatPoint> moves;
    TModelPointDynArray gives;
    bool givesUp = false;
    TTrackingNotify tracking;
    QList<TFlatPoint> tracked;
    std::function<void()> onRepaint;

    TModelPointDynArray flashedPoints;
    QList<TModelPointDynArray> flashedSets;
    QList<QImage> flashedPictures;
    QList<TIntegerDynArray> blinkedAdjustPoints;
    // A position that no model point in these tests maps to, so a cursor that was never moved can
    // be told apart.
    QPoint cursor {-1, -1};
    bool outlineWasPolygon = false;
    int invalidated = 0;
    int repainted = 0;
};

// The assertion leaves this helper when the command is missing, so a null verb fails the test and
// is not called. The procedure takes the row and the verb itself.
void run(TPropertyVerbProc* verb, TProperty* row)
{
    ASSERT_TRUE(verb);
    verb->Proc(row, verb);
}

// Lists the verbs of all menus of a row in order, separators included, which show up as "-". A
// null row gives an empty list, the same as a row without menus.
QStringList captionsOf(TProperty* row)
{
    QStringList captions;
    for (int a = 0; row && a < row->GetActionCount(); ++a) {
        if (auto* menu = dynamic_cast<TPropertyMenu*>(row->GetAction(a))) {
            for (int v = 0; v < menu->GetVerbCount(); ++v) {
                captions.append(menu->GetVerb(v)->Caption);
            }
        }
    }
    return captions;
}

class ShapesPropsTest : public testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so the registration runs again before each of
    // them and has to bear being repeated.
    ShapesPropsTest() { RegisterShapesProps(); }
    // Bound before the constructor body runs and kept as a reference, so the numbers are read from
    // the shared object when a test uses them.
    const TMultipartRowIds& ids = MultipartRowIds();
    TTestOwner owner;
};

TEST_F(ShapesPropsTest, LabelsOfPolygonsAndPolylines)
{
    TShapePolygon polygon(&owner);
    // A right triangle with sides 4, 3 and 5: the perimeter is 12 and the area 4 * 3 / 2 = 6.
    polygon.SetParts({{{0, 0}, {4, 0}, {4, 3}}});
    TRootProperties page;
    polygon.FillProperties(nullptr, &page, 0);
    ASSERT_TRUE(findShapesRow(page, ids.Length));
    // Only the start of the label is compared; whatever follows the number is left open.
    EXPECT_TRUE(findShapesRow(page, ids.Length)->Caption.startsWith(QStringLiteral("Периметр = 12")));
    ASSERT_TRUE(findShapesRow(page, ids.Area));
    EXPECT_TRUE(findShapesRow(page, ids.Area)->Caption.startsWith(QStringLiteral("Площадь = 6")));
    EXPECT_EQ(findShapesRow(page, ids.Group)->Caption, QStringLiteral("Геометрия"));
    EXPECT_EQ(findShapesRow(page, ids.Part, 0)->Caption, QStringLiteral("Контур №1"));
    TProperty* point = findShapesRow(page, ids.Point, 0, 2);
    ASSERT_TRUE(point);
    EXPECT_TRUE(point->Caption.startsWith(QStringLiteral("Точка №3: ")));
    // The Tag is an adjust point index, and a part has two of those for each of its points: point
    // 2 of the first part gives 2 * 2 = 4.
    EXPECT_EQ(point->Tag, 4);

    TShapePolyline polyline(&owner);
    // A polyline without parts still gets its length label but no area row.
    TRootProperties linePage;
    polyline.GetGui()->FillProperties(&linePage, 0);
    EXPECT_TRUE(findShapesRow(linePage, ids.Length)->Caption.startsWith(QStringLiteral("Общая длина = ")));
    EXPECT_FALSE(findShapesRow(linePage, ids.Area));
}

TEST_F(ShapesPropsTest, VerbsEnabledByTheShape)
{
    TShapePolygon polygon(&owner);
    polygon.SetParts({{{0, 0}, {4, 0}, {4, 3}}, {{10, 10}, {12, 10}, {12, 12}, {10, 12}}});
    {
        // The inner block ends the life of this page before the shape, by then changed, fills a
        // new one.
        TRootProperties page;
        FillMultipartProperties(dynamic_cast<TShapeMultipartGui*>(polygon.GetGui()), &page, false, 0, 0);
        ASSERT_TRUE(verbOf(findShapesRow(page, ids.Part, 0), QStringLiteral("Удалить контур")));
        EXPECT_TRUE(verbOf(findShapesRow(page, ids.Part, 0), QStringLiteral("Удалить контур"))->Enabled);
        // The first contour is a triangle, and a polygon's contour may not fall below three
        // points. The second has four, so one of them can go.
        EXPECT_FALSE(verbOf(findShapesRow(page, ids.Point, 0, 1), QStringLiteral("Удалить узел"))->Enabled);
        EXPECT_TRUE(verbOf(findShapesRow(page, ids.Point, 1, 1), QStringLiteral("Удалить узел"))->Enabled);
        EXPECT_TRUE(findShapesRow(page, ids.Part, 1)->IsCollapsed());

        // The verb deletes the point of its row.
        auto* deleteNode
            = dynamic_cast<TPropertyVerbProc*>(verbOf(findShapesRow(page, ids.Point, 1, 1), QStringLiteral("Удалить узел")));
        // The command learns which node to delete from the row it is given, here node 1 of the
        // second contour, which shrinks from four points to three.
        deleteNode->Proc(findShapesRow(page, ids.Point, 1, 1), deleteNode);
        EXPECT_EQ(polygon.GetPartPointCount(1), 3);
        auto* deletePart
            = dynamic_cast<TPropertyVerbProc*>(verbOf(findShapesRow(page, ids.Part, 0), QStringLiteral("Удалить контур")));
        // The same page is still in use after the node was deleted; the row of contour 0 fits the
        // shape as before because that contour was not touched.
        deletePart->Proc(findShapesRow(page, ids.Part, 0), deletePart);
        EXPECT_EQ(polygon.GetPartCount(), 1);
    }
    TRootProperties page;
    FillMultipartProperties(dynamic_cast<TShapeMultipartGui*>(polygon.GetGui()), &page, false, 0, 0);
    // With a single contour left, the command stays in the menu but is disabled.
    EXPECT_FALSE(verbOf(findShapesRow(page, ids.Part, 0), QStringLiteral("Удалить контур"))->Enabled);

    TRootProperties readOnly;
    // The third argument makes the page read-only. With no view set, no command remains on these
    // rows, and the rows themselves are disabled.
    FillMultipartProperties(dynamic_cast<TShapeMultipartGui*>(polygon.GetGui()), &readOnly, true, 0, 0);
    EXPECT_EQ(findShapesRow(readOnly, ids.Part, 0)->GetActionCount(), 0);
    EXPECT_EQ(findShapesRow(readOnly, ids.Point, 0, 0)->GetActionCount(), 0);
    EXPECT_TRUE(findShapesRow(readOnly, ids.PartCount)->IsDisabled());
    EXPECT_TRUE(findShapesRow(readOnly, ids.Point, 0, 0)->IsDisabled());
}

TEST_F(ShapesPropsTest, EditedRowsChangeTheShape)
{
    TShapePolygon polygon(&owner);
    polygon.SetParts({{{0, 0}, {4, 0}, {4, 3}}});
    TRootProperties page;
    polygon.GetGui()->FillProperties(&page, 0);

    auto* count = dynamic_cast<TPropertyInteger*>(findShapesRow(page, ids.PartCount));
    ASSERT_TRUE(count);
    EXPECT_EQ(count->MinValue, 1);
    EXPECT_EQ(count->MaxValue, 1000);
    count->Value = 3;
    polygon.GetGui()->ApplyProperty(count, 0);
    ASSERT_EQ(polygon.GetPartCount(), 3);
    // Squares of size 10 up and right of the bounds' top-right corner.
    const TModelPointDynArray square {{14, 13}, {24, 13}, {24, 23}, {14, 23}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(SameModelPoint(polygon.GetPartPoint(1, i), square[i])) << i;
    }
    EXPECT_EQ(polygon.GetPartPointCount(2), 4);

    // Only X edited: Y stays.
    auto* point = dynamic_cast<TPropertyPoint*>(findShapesRow(page, ids.Point, 0, 2));
    ASSERT_TRUE(point);
    point->X = 7;
    point->NoneY = true;
    polygon.GetGui()->ApplyProperty(point, 0);
    EXPECT_TRUE(SameModelPoint(polygon.GetPartPoint(0, 2), {7, 3}));

    auto* pointCount = dynamic_cast<TPropertyInteger*>(findShapesRow(page, ids.PartPointCount, 0));
    // Going from 3 to 5 adds two points to the first contour; their positions are not checked
    // here.
    pointCount->Value = 5;
    polygon.GetGui()->ApplyProperty(pointCount, 0);
    EXPECT_EQ(polygon.GetPartPointCount(0), 5);

    TProperty* label = findShapesRow(page, ids.Group);
    // A label holds nothing to apply, and the function says so by returning false.
    EXPECT_FALSE(ApplyMultipartProperty(dynamic_cast<TShapeMultipartGui*>(polygon.GetGui()), label));
}

// The figure hands the rows of its page to the companion, as the page's owner calls it.
TEST_F(ShapesPropsTest, FigureAppliesItsPageRowsThroughTheCompanion)
{
    struct Case
    {
        const char* name;
        bool polygon;
        // A pointer to member lets the table name a row kind without its number; the number is
        // looked up in ids when the case runs.
        int TMultipartRowIds::*kind;
        int part;
        int value;
        // Expected counts after the edit. Changing the number of parts leaves the first part at
        // three points, and changing the number of points leaves one part.
        int parts;
        int firstPartPoints;
    };
    const Case cases[] = {
        {"PolygonPartCount", true, &TMultipartRowIds::PartCount, 0, 2, 2, 3},
        {"PolylinePartCount", false, &TMultipartRowIds::PartCount, 0, 2, 2, 3},
        {"PolygonPartPointCount", true, &TMultipartRowIds::PartPointCount, 0, 5, 1, 5},
        {"PolylinePartPointCount", false, &TMultipartRowIds::PartPointCount, 0, 4, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TShapeMultipart> shape;
        if (c.polygon) {
            shape = std::make_unique<TShapePolygon>(&owner);
        } else {
            shape = std::make_unique<TShapePolyline>(&owner);
        }
        shape->SetParts({{{0, 0}, {4, 0}, {4, 3}}});
        TRootProperties page;
        shape->FillProperties(nullptr, &page, 0);
        auto* row = dynamic_cast<TPropertyInteger*>(findShapesRow(page, ids.*c.kind, c.part));
        ASSERT_TRUE(row);
        row->Value = c.value;
        // Called on the figure and without a view, unlike the test above, which goes to the
        // companion directly.
        shape->ApplyProperty(nullptr, row);
        EXPECT_EQ(shape->GetPartCount(), c.parts);
        EXPECT_EQ(shape->GetPartPointCount(0), c.firstPartPoints);
    }
}

TEST_F(ShapesPropsTest, CommandsOfTheRowsWithAndWithoutAView)
{
    TScriptedView view;
    const struct
    {
        const char* name;
        bool polygon;
        bool withView;
        bool readOnly;
        // Expected captions on the row of all parts, on one part and on one point. Highlighting,
        // pointing and drawing need a view, while deleting needs a page that is not read-only. The
        // read-only part row keeps the separator after its highlight command.
        QStringList parts, part, point;
    } cases[] = {
        {"polygon, view", true, true, false, {"Создать новый контур"}, {"Подсветить контур", "-", "Удалить контур"},
            {"Подсветить точку", "-", "Указать на чертеже", "-", "Удалить узел"}},
        {"polyline, view, read-only", false, true, true, {}, {"Подсветить контур", "-"}, {"Подсветить точку"}},
        {"polygon, no view", true, false, false, {}, {"Удалить контур"}, {"Удалить узел"}},
        {"polyline, no view, read-only", false, false, true, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TShapeMultipart> shape;
        if (c.polygon) {
            shape = std::make_unique<TShapePolygon>(&owner);
        } else {
            shape = std::make_unique<TShapePolyline>(&owner);
        }
        shape->SetParts({{{0, 0}, {4, 0}, {4, 3}}});
        auto* gui = dynamic_cast<TShapeMultipartGui*>(shape->GetGui());
        // Must come before the page is filled, because the commands are chosen while the rows are
        // made. A null container gives a page without the commands that need the map.
        gui->SetContainer(c.withView ? &view : nullptr);
        TRootProperties page;
        FillMultipartProperties(gui, &page, c.readOnly, 0, 0);
        EXPECT_EQ(captionsOf(findShapesRow(page, ids.Parts)), c.parts);
        EXPECT_EQ(captionsOf(findShapesRow(page, ids.Part, 0)), c.part);
        EXPECT_EQ(captionsOf(findShapesRow(page, ids.Point, 0, 1)), c.point);
        if (c.withView && !c.readOnly) {
            EXPECT_EQ(verbOf(findShapesRow(page, ids.Parts), QStringLiteral("Создать новый контур"))->ImageIndex,
                c.polygon ? 1399 : 1415);
        }
        if (c.withView) {
            TPropertyVerb* flash = verbOf(findShapesRow(page, ids.Point, 0, 1), QStringLiteral("Подсветить точку"));
            EXPECT_EQ(flash->ImageIndex, 389);
            ASSERT_TRUE(dynamic_cast<TPropertyVerbContainerProc*>(flash));
            // The view has several base classes, and the cast picks its IContainer part, the one
            // the command is expected to hold.
            EXPECT_EQ(dynamic_cast<TPropertyVerbContainerProc*>(flash)->Container, static_cast<IContainer*>(&view));
            EXPECT_EQ(verbOf(findShapesRow(page, ids.Part, 0), QStringLiteral("Подсветить контур"))->ImageIndex, 390);
        }
    }
}

TEST_F(ShapesPropsTest, HighlightsBlinkThePartAndThePointOnTheView)
{
    TScriptedView view;
    TShapePolygon polygon(&owner);
    polygon.SetParts({{{0, 0}, {4, 0}, {4, 3}}, {{10, 10}, {12, 10}, {12, 12}}});
    auto* gui = dynamic_cast<TShapeMultipartGui*>(polygon.GetGui());
    gui->SetContainer(&view);
    TRootProperties page;
    FillMultipartProperties(gui, &page, false, 0, 0);

    run(commandOf(findShapesRow(page, ids.Part, 1), QStringLiteral("Подсветить контур")),
        findShapesRow(page, ids.Part, 1));
    ASSERT_EQ(view.flashedSets.size(), 1);
    EXPECT_EQ(pts(view.flashedSets[0]), pts({{10, 10}, {12, 10}, {12, 12}}));
    // The part is drawn in device pixels: two a model unit, model Y up.
    ASSERT_EQ(view.flashedPictures.size(), 1);
    // The expected corner is worked out with the view's own transformation, so the check holds as
    // long as the drawing procedure uses the same one.
    const TPoint corner = view.transformator.ModelPointToDevice({12, 12});
    // Checked first, because reading a pixel outside the image gives no usable colour.
    ASSERT_TRUE(QRect(0, 0, 400, 300).contains(corner.X, corner.Y)) << corner.X << " " << corner.Y;
    EXPECT_EQ(view.flashedPictures[0].pixelColor(corner.X, corner.Y), QColor(Qt::black));

    TProperty* pointRow = findShapesRow(page, ids.Point, 0, 2);
    run(commandOf(pointRow, QStringLiteral("Подсветить точку")), pointRow);
    EXPECT_EQ(pts(view.flashedPoints), pts({{4, 3}}));
}

TEST_F(ShapesPropsTest, PointingOnTheMapMovesThePointOnceAndAnAbortLeavesIt)
{
    const struct
    {
        const char* name;
        TModelPointDynArray gives; // empty: the user gives up
        TModelPoint after;
        size_t undoBlocks;
    } cases[] = {
        {"picked", {{7, 8}}, {7, 8}, 1},
        {"aborted", {}, {4, 0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The owner is shared by the cases, and the line of the previous pass no longer exists, so
        // its entries are dropped first. The second call, after the parts are set, leaves only
        // what the command records.
        owner.journal.Clear();
        TScriptedView view;
        TShapePolyline line(&owner);
        line.SetParts({{{0, 0}, {4, 0}, {4, 3}}});
        owner.journal.Clear();
        auto* gui = dynamic_cast<TShapeMultipartGui*>(line.GetGui());
        gui->SetContainer(&view);
        TRootProperties page;
        FillMultipartProperties(gui, &page, false, 0, 0);
        // A notification the view had stays first in line and comes back.
        int earlier = 0;
        // Stands for a notification another part of the program had set. It must see both moves
        // while the command runs, which brings the counter to 2.
        view.tracking = [&earlier](const TFlatPoint&) { ++earlier; };
        view.moves = {{2, 2}, {6, 6}};
        view.gives = c.gives;
        QList<QPointF> seen;
        // Notes where the point is at each repaint, which is how the preview becomes visible to
        // the test.
        view.onRepaint = [&] { seen.append(pt(line.GetPartPoint(0, 1))); };

        TProperty* row = findShapesRow(page, ids.Point, 0, 1);
        TPropertyVerbProc* verb = commandOf(row, QStringLiteral("Указать на чертеже"));
        ASSERT_TRUE(verb);
        if (c.gives.isEmpty()) {
            // The abort is not swallowed by the command; it reaches the caller after the point was
            // put back.
            EXPECT_THROW(verb->Proc(row, verb), EAbort);
        } else {
            verb->Proc(row, verb);
        }
        // The point was brought into view, blinked and the cursor put on it.
        EXPECT_EQ(pts(view.flashedPoints), pts({{4, 0}}));
        const TPoint device = view.transformator.ModelPointToDevice({4, 0});
        EXPECT_EQ(view.cursor, QPoint(device.X, device.Y));
        // It followed the mouse meanwhile.
        EXPECT_EQ(
            seen, pts({view.transformator.FlatPointToModel({2, 2}), view.transformator.FlatPointToModel({6, 6})}));
        EXPECT_EQ(earlier, 2);
        EXPECT_EQ(pt(line.GetPartPoint(0, 1)), pt(c.after));
        EXPECT_EQ(pt(line.GetPartPoint(0, 0)), QPointF(0, 0));
        // The preview moves leave no trace in the journal: a picked point makes one block, an
        // abort none.
        EXPECT_EQ(owner.journal.UndoBlocks().size(), c.undoBlocks);
        ASSERT_TRUE(view.tracking);
        // Calling the notification by hand proves that the earlier one is back, as the counter
        // goes from 2 to 3.
        view.tracking({0, 0});
        EXPECT_EQ(earlier, 3);
    }
}

TEST_F(ShapesPropsTest, DrawingANewPartPreviewsItAndAddsItAsOneChange)
{
    const struct
    {
        const char* name;
        bool polygon;
        bool givesUp;
        int partsAfter;
    } cases[] = {
        {"polygon drawn", true, false, 2},
        {"polyline drawn", false, false, 2},
        {"given up", true, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TScriptedView view;
        std::unique_ptr<TShapeMultipart> shape;
        if (c.polygon) {
            shape = std::make_unique<TShapePolygon>(&owner);
        } else {
            shape = std::make_unique<TShapePolyline>(&owner);
        }
        shape->SetParts({{{0, 0}, {4, 0}, {4, 3}}});
        owner.journal.Clear();
        auto* gui = dynamic_cast<TShapeMultipartGui*>(shape->GetGui());
        gui->SetContainer(&view);
        TRootProperties page;
        FillMultipartProperties(gui, &page, false, 0, 0);
        // The tracked positions differ from the final outline on purpose, so that a new part made
        // from the preview would be noticed.
        view.moves = {{20, 20}, {30, 20}, {30, 30}};
        view.gives = {{10, 10}, {15, 10}, {15, 15}};
        view.givesUp = c.givesUp;
        QList<int> previewPoints;
        // Records the size of the second part at each repaint, or -1 when the shape does not have
        // exactly two parts, as it would if each move added another preview part.
        view.onRepaint = [&] { previewPoints.append(shape->GetPartCount() == 2 ? shape->GetPartPointCount(1) : -1); };
        TProperty* row = findShapesRow(page, ids.Parts);
        TPropertyVerbProc* verb = commandOf(row, QStringLiteral("Создать новый контур"));
        ASSERT_TRUE(verb);
        if (c.givesUp) {
            EXPECT_THROW(verb->Proc(row, verb), EAbort);
        } else {
            verb->Proc(row, verb);
        }
        EXPECT_EQ(view.outlineWasPolygon, c.polygon);
        // One preview part, growing with each tracked point plus the cursor's.
        EXPECT_EQ(previewPoints, (QList<int> {1, 2, 3}));
        // Stops the test on a wrong count, since the lines below read the second part. After
        // giving up, the preview part must be gone.
        ASSERT_EQ(shape->GetPartCount(), c.partsAfter);
        EXPECT_EQ(pts(shape->GetPartPoints(0)), pts({{0, 0}, {4, 0}, {4, 3}}));
        if (!c.givesUp) {
            EXPECT_EQ(pts(shape->GetPartPoints(1)), pts(view.gives));
            // Preview and final outline together count as one change, so a single undo step is
            // enough to remove the new part.
            EXPECT_EQ(owner.journal.UndoBlocks().size(), 1u);
            EXPECT_EQ(view.invalidated, 1);
        } else {
            EXPECT_TRUE(owner.journal.UndoBlocks().empty());
        }
        // The view had no notification at the start, so none may be left behind, whether the
        // outline was finished or given up.
        EXPECT_FALSE(view.tracking);
    }
}

TEST_F(ShapesPropsTest, FocusedRowsOfTheShapesPagesBlinkTheirAdjustPoints)
{
    TScriptedView view;
    TShapePolygon polygon(&owner);
    // With two adjust points for each point, the triangle takes the indexes 0 to 5 and the square
    // 6 to 13.
    polygon.SetParts({{{0, 0}, {4, 0}, {4, 3}}, {{10, 10}, {12, 10}, {12, 12}, {10, 12}}});
    const struct
    {
        const char* name;
        int id;
        // Becomes the row's second id. For the part rows it names the part, so 1 blinks the eight
        // indexes of the square and 2 names no part and blinks nothing. The point and Z rows take
        // their single index from the tag.
        int second;
        int tag;
        TIntegerDynArray blinked; // empty: nothing
    } cases[] = {
        {"point", spiPoint, 0, 4, {4}},
        {"point target", spiPointTarget, 0, 2, {2}},
        {"z", spiZ, 0, 1, {1}},
        {"part", spiPart, 1, 6, {6, 7, 8, 9, 10, 11, 12, 13}},
        {"part target", spiPartTarget, 0, 0, {0, 1, 2, 3, 4, 5}},
        {"part past the shape", spiPart, 2, 0, {}},
        {"point count", spiPointCount, 0, 0, {}},
        {"group", spiGeometry, 0, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view.blinkedAdjustPoints.clear();
        TRootProperties rows;
        TProperty* r = rows.AddLabel(QStringLiteral("Строка"), {ShapePropertyId(TShapePropertyId(c.id)), c.second});
        r->Tag = c.tag;
        polygon.SelectPropertyTargets(&view, r);
        if (c.blinked.isEmpty()) {
            EXPECT_TRUE(view.blinkedAdjustPoints.isEmpty());
        } else {
            // Comparing a list of lists also proves that the view was called once, with all
            // indexes of the part together.
            EXPECT_EQ(view.blinkedAdjustPoints, QList<TIntegerDynArray> {c.blinked});
        }
    }
    // The multipart page's own rows blink through their commands, not here.
    TRootProperties page;
    FillMultipartProperties(dynamic_cast<TShapeMultipartGui*>(polygon.GetGui()), &page, false, 0, 0);
    view.blinkedAdjustPoints.clear();
    // The row does name an existing point, so the empty result comes from its kind and not from a
    // bad index.
    polygon.SelectPropertyTargets(&view, findShapesRow(page, ids.Point, 0, 1));
    EXPECT_TRUE(view.blinkedAdjustPoints.isEmpty());
}

} // namespace
