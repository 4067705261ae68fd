/*
 * Has point and multipoint shapes fill a page of rows and compares the page with tables of
 * expected captions and values. The editing tests go the other way: a row is found by its ids,
 * given a new value and handed to ApplyProperty, and then the shape or its owner's undo journal is
 * checked. The focus tests pass rows to SelectPropertyTargets and read what the view recorded.
 * Rows are plain pointers into the root that was filled, so that root has to stay in scope while
 * they are used. The last test draws a page in a real tree and compares pictures.
 */
#include "ShapeFixture.h"

#include "sx/controls/ContainerModes.h"
#include "sx/editors/PrpTrees.h"
#include "sx/geometry/Coords.h"
#include "tests/main/PictureCompare.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

// The property pages of point and multipoint shapes: which rows each kind
// shows, how an edited row changes the shape (with undo), the count row, and
// which point a focused row makes the view blink.

namespace {

// A plane view at one model unit a pixel, or a geographic one.
class TTestTransformator final : public TPaintFlatTransformator
{
public:
    // The base gets luMetre whatever unit is asked for. The unit reaches the shape through
    // GetSourceUnit alone, so a geographic view keeps the same scale and differs only in what it
    // reports.
    explicit TTestTransformator(TLengthUnit sourceUnit)
        : TPaintFlatTransformator({0, 0, 400, 300}, {0, 0}, 1, 1, luMetre)
        , m_sourceUnit(sourceUnit)
    {
    }
    TLengthUnit GetSourceUnit() const override { return m_sourceUnit; }

private:
    TLengthUnit m_sourceUnit;
};

// Shapes receive the view as a TContainerModeHost pointer, and IFigureContainer is the second face
// that takes the blink requests. A host without that face blinks nothing, which the focus test
// checks with a bare TContainerModeHost.
class TTestView final : public TContainerModeHost, public IFigureContainer
{
public:
    explicit TTestView(TLengthUnit sourceUnit = luMetre)
        : transformator(sourceUnit)
    {
    }
    TCoordinateTransformator* GetLayerTransformator() override { return &transformator; }
    void FlashFigurePoints(TFigure* figure, const TIntegerDynArray& indexes) override
    {
        // The figure is overwritten by each call while the indexes pile up in one flat list. Three
        // calls with one index each therefore read back as {2, 0, 1}: the order survives, the
        // borders between calls do not.
        flashedFigure = figure;
        flashed.append(indexes);
    }

    TTestTransformator transformator;
    TFigure* flashedFigure = nullptr;
    TIntegerDynArray flashed;
};

// A copy of what one row shows, free of the page's lifetime, so whole pages can be compared as
// lists. The readOnly default lets the table entries leave out the last field.
struct Row
{
    QString caption;
    QString kind; // group, point, integer, double
    QString value;
    bool readOnly = false;
    // Compares all four fields, so a changed caption fails a test just as a changed value does.
    bool operator==(const Row&) const = default;
};

// GoogleTest finds this function through the namespace of Row and uses it in failure messages;
// without it a mismatch would be printed as raw bytes.
void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.caption.toStdString() << " [" << row.kind.toStdString() << "] " << row.value.toStdString()
        << (row.readOnly ? " (read-only)" : "");
}

// Ten significant digits in the 'g' format drop trailing zeros, so 10.5 gives "10.5" and 7.0 gives
// "7", the short forms used in the table.
QString number(double value)
{
    return QString::number(value, 'g', 10);
}

// Every row of the page in order, the group's rows after it.
QList<Row> rowsOf(const TProperties& properties)
{
    QList<Row> rows;
    for (int i = 0; i < properties.Count(); ++i) {
        TProperty* row = properties.GetProperty(i);
        // Each row starts out as a group with an empty value, and a row whose type is none of the
        // three tested below stays that way.
        Row seen {row->Caption, QStringLiteral("group"), QString(), row->IsReadOnly()};
        if (auto* point = dynamic_cast<TPropertyPoint*>(row)) {
            seen.kind = QStringLiteral("point");
            seen.value = number(point->X) + QStringLiteral("; ") + number(point->Y);
        } else if (auto* integer = dynamic_cast<TPropertyInteger*>(row)) {
            seen.kind = QStringLiteral("integer");
            // The allowed range is part of the text, so the table checks the limits of the count
            // row along with its value.
            seen.value = QString::number(integer->Value) + QStringLiteral(" in ") + QString::number(integer->MinValue)
                + QStringLiteral("..") + QString::number(integer->MaxValue);
        } else if (auto* real = dynamic_cast<TPropertyDouble*>(row)) {
            seen.kind = QStringLiteral("double");
            seen.value = number(real->Value);
        }
        rows.append(seen);
        // Descends right after its parent is appended, which gives a flat list in display order,
        // parents before children.
        if (row->HasSubProperties()) {
            rows.append(rowsOf(*row->GetSubProperties()));
        }
    }
    return rows;
}

QList<Row> pageOf(TFigure& figure, TContainerModeHost* view)
{
    // The root lives only for this call; returning Row copies instead of TProperty pointers keeps
    // the result valid afterwards.
    TRootProperties root;
    figure.FillProperties(view, &root, 0);
    return rowsOf(root);
}

// The row of the page with that first id (and second, for the points' rows).
TProperty* findRow(TProperties& properties, TShapePropertyId which, int index = 0)
{
    // The second id counts points from 0 while the captions count from 1, so index 1 finds the row
    // captioned "Точка 2". The lambda captures what it needs, hence the null data pointer.
    return properties.FindProperty(
        [&](TProperty* row, void*) { return row->Id1() == ShapePropertyId(which) && row->Id2() == index; }, nullptr,
        true);
}

// The first row of each page in the table. It has no value to edit.
const Row Geometry {QStringLiteral("Геометрия"), QStringLiteral("group"), QString(), false};

// One line of the table: the type picks the shape in sampleShape, the unit sets up the view, and
// the name becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores.
struct PageCase
{
    const char* name;
    int type;
    TLengthUnit sourceUnit;
    QList<Row> rows;
};

class ShapePage : public testing::TestWithParam<PageCase>
{
};

// Maps the type numbers of the table to shapes with known values. Type 18 falls to the default
// branch, as would any number not listed, so a new kind needs its own case before it enters the
// table.
std::unique_ptr<TShapeFigure> sampleShape(int type)
{
    switch (type) {
    case 1:
        return std::make_unique<TShapePoint>(TModelPoint {10.5, -3});
    case 21:
        return std::make_unique<TShapePointM>(TModelPoint {10.5, -3}, 7);
    case 11:
        // The height comes before the measure in the constructor: 120.25 is expected in the Z row
        // and 7 in the measure row.
        return std::make_unique<TShapePointZ>(TModelPoint {10.5, -3}, 120.25, 7);
    case 8:
        return std::make_unique<TShapeMultipoint>(TModelPointDynArray {{1, 2}, {3, 4}});
    case 28:
        return std::make_unique<TShapeMultipointM>(TModelPointDynArray {{1, 2}, {3, 4}}, TDoubleDynArray {5, 6});
    default:
        return std::make_unique<TShapeMultipointZ>(
            TModelPointDynArray {{1, 2}, {3, 4}}, TDoubleDynArray {50, 60}, TDoubleDynArray {5, 6});
    }
}

TEST_P(ShapePage, ShowsTheRowsOfItsKind)
{
    const PageCase& page = GetParam();
    TTestView view(page.sourceUnit);
    std::unique_ptr<TShapeFigure> shape = sampleShape(page.type);
    EXPECT_EQ(pageOf(*shape, &view), page.rows);

    // A protected shape shows the same rows, none of them editable.
    shape->SetProtected(true);
    QList<Row> readOnly = page.rows;
    for (Row& row : readOnly) {
        // The expected page is derived from the table: rows with a value turn read-only, while the
        // group keeps its flag even on a protected shape.
        row.readOnly = row.kind != QStringLiteral("group");
    }
    EXPECT_EQ(pageOf(*shape, &view), readOnly);

    // A page filled for another purpose (Flag not 0) gets nothing.
    TRootProperties other;
    shape->FillProperties(&view, &other, 1);
    EXPECT_EQ(other.Count(), 0);
}

// Spelled exactly as rowsOf writes a range and built from the constant, so the table follows if
// the maximum changes.
const QString CountRange = QStringLiteral(" in 1..") + QString::number(MaxMultipointCount);

// A geographic view changes the captions of the coordinate rows and leaves the values alone.
// Multipoint pages put the count first and then the rows of one point after another, in the order
// X and Y, Z, measure. For two points with both extras that is 1 group + 1 count + 2 * 3 = 8 rows.
INSTANTIATE_TEST_SUITE_P(Kinds, ShapePage,
    testing::Values(
        PageCase {"Point", 1, luMetre, {Geometry, {QStringLiteral("Координата X, Y"), "point", "10.5; -3"}}},
        PageCase {"PointGeographic", 1, luDegree, {Geometry, {QStringLiteral("Долгота, Шир"), "point", "10.5; -3"}}},
        PageCase {"PointM", 21, luMetre,
            {Geometry, {QStringLiteral("Координата X, Y"), "point", "10.5; -3"},
                {QStringLiteral("Мера"), "double", "7"}}},
        PageCase {"PointZ", 11, luMetre,
            {Geometry, {QStringLiteral("Координата X, Y"), "point", "10.5; -3"},
                {QStringLiteral("Координата Z"), "double", "120.25"}, {QStringLiteral("Мера"), "double", "7"}}},
        PageCase {"Multipoint", 8, luMetre,
            {Geometry, {QStringLiteral("Число точек"), "integer", QStringLiteral("2") + CountRange},
                {QStringLiteral("Точка 1: X, Y"), "point", "1; 2"},
                {QStringLiteral("Точка 2: X, Y"), "point", "3; 4"}}},
        PageCase {"MultipointGeographic", 8, luDegree,
            {Geometry, {QStringLiteral("Число точек"), "integer", QStringLiteral("2") + CountRange},
                {QStringLiteral("Точка 1: Дол, Шир"), "point", "1; 2"},
                {QStringLiteral("Точка 2: Дол, Шир"), "point", "3; 4"}}},
        PageCase {"MultipointM", 28, luMetre,
            {Geometry, {QStringLiteral("Число точек"), "integer", QStringLiteral("2") + CountRange},
                {QStringLiteral("Точка 1: X, Y"), "point", "1; 2"}, {QStringLiteral("Точка 1: Мера"), "double", "5"},
                {QStringLiteral("Точка 2: X, Y"), "point", "3; 4"}, {QStringLiteral("Точка 2: Мера"), "double", "6"}}},
        PageCase {"MultipointZ", 18, luMetre,
            {Geometry, {QStringLiteral("Число точек"), "integer", QStringLiteral("2") + CountRange},
                {QStringLiteral("Точка 1: X, Y"), "point", "1; 2"}, {QStringLiteral("Точка 1: Z"), "double", "50"},
                {QStringLiteral("Точка 1: Мера"), "double", "5"}, {QStringLiteral("Точка 2: X, Y"), "point", "3; 4"},
                {QStringLiteral("Точка 2: Z"), "double", "60"}, {QStringLiteral("Точка 2: Мера"), "double", "6"}}}),
    [](const testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

TEST(ShapePageIds, RowsCarryTheShapeIdsAndThePointIndex)
{
    // Heights and measures are given as empty arrays, yet the rows for Z and measure must still be
    // there for the second point.
    TShapeMultipointZ shape(TModelPointDynArray {{1, 2}, {3, 4}}, {}, {});
    TRootProperties root;
    shape.FillProperties(nullptr, &root, 0);
    TProperty* group = root.GetProperty(0);
    EXPECT_EQ(group->Ids, (TPropertyIds {ShapePropertyId(spiGeometry), 0, 0, 0}));
    // Rows of a point carry its index twice, as the second id and as the Tag. Editing and blinking
    // rely on these numbers, so they must agree with the shape's own point order.
    for (TShapePropertyId which : {spiPoint, spiZ, spiMeasure}) {
        TProperty* row = findRow(root, which, 1);
        ASSERT_NE(row, nullptr) << which;
        EXPECT_EQ(row->Tag, 1);
    }
    EXPECT_NE(findRow(root, spiPointCount), nullptr);
    // Ten ids in a row, the same for every page.
    EXPECT_EQ(ShapePropertyId(spiZ) - ShapePropertyId(spiGeometry), 9);
}

TEST(ShapePageWithoutView, PlaneCaptions)
{
    TShapePointZ point({1, 2}, 3, 4);
    const QList<Row> rows = pageOf(point, nullptr);
    // Stops here if the size is wrong, because the lines below index into the list: group, X and
    // Y, Z, measure.
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[1].caption, QStringLiteral("Координата X, Y"));
    EXPECT_EQ(rows[2].caption, QStringLiteral("Координата Z"));
}

// ---------------------------------------------------------------------------
// Editing rows

class ShapePageEdit : public testing::Test
{
protected:
    // Fills the page, lets Edit change the row, and applies it.
    template<class Edit> void applyRow(TShapeFigure& shape, TShapePropertyId which, int index, Edit edit)
    {
        // The page is filled anew for each edit, so the row starts from the shape's current values
        // and not from those before an earlier edit.
        TRootProperties root;
        shape.FillProperties(&view, &root, 0);
        TProperty* row = findRow(root, which, index);
        // A failed assertion leaves only this helper; the calling test runs on and fails again at
        // its own checks.
        ASSERT_NE(row, nullptr);
        edit(row);
        shape.ApplyProperty(&view, row);
    }

    // Shapes built with this owner record their changes in its journal. As a fixture member it
    // outlives the shapes that are local to a test.
    TTestOwner owner;
    TTestView view;
};

TEST_F(ShapePageEdit, PointRowMovesThePointAndUndoPutsItBack)
{
    TShapePointZ point(&owner);
    point.SetPointZM({1, 2}, 3, 4);
    // Setting up the shape may itself be recorded. Clearing the journal first makes the count of
    // blocks below stand for the edited rows alone.
    owner.journal.Clear();
    applyRow(point, spiPoint, 0, [](TProperty* row) {
        auto* p = static_cast<TPropertyPoint*>(row);
        p->X = 50;
        p->SetNoneY(true); // an undefined coordinate keeps the current one
    });
    EXPECT_TRUE(SameModelPoint(point.GetPoint(), {50, 2}));
    applyRow(point, spiZ, 0, [](TProperty* row) { static_cast<TPropertyDouble*>(row)->SetValue(30); });
    applyRow(point, spiMeasure, 0, [](TProperty* row) { static_cast<TPropertyDouble*>(row)->SetValue(40); });
    EXPECT_EQ(point.GetZ(), 30);
    EXPECT_EQ(point.GetM(), 40);
    // One block for each applied row, so three undo steps take back the measure, the height and
    // the position in that order.
    ASSERT_EQ(owner.journal.UndoBlocks().size(), 3u);
    ASSERT_TRUE(owner.journal.Undo());
    ASSERT_TRUE(owner.journal.Undo());
    ASSERT_TRUE(owner.journal.Undo());
    EXPECT_TRUE(SameModelPoint(point.GetPoint(), {1, 2}));
    EXPECT_EQ(point.GetZ(), 3);
    EXPECT_EQ(point.GetM(), 4);
}

TEST_F(ShapePageEdit, RowsOfValuesTheKindLacksChangeNothing)
{
    // A measure row given to a plain point (a page filled for another kind).
    TShapePoint point(&owner);
    // Its page has a measure row that the plain point's own page lacks; the row is then handed to
    // the plain point.
    TShapePointM measured({0, 0}, 9);
    TRootProperties root;
    measured.FillProperties(&view, &root, 0);
    TProperty* row = findRow(root, spiMeasure);
    ASSERT_NE(row, nullptr);
    point.ApplyProperty(&view, row);
    EXPECT_EQ(point.GetM(), 0);
    EXPECT_TRUE(owner.journal.UndoBlocks().empty());

    // A row of another page does nothing either.
    TProperty* foreign = root.AddDouble(QStringLiteral("Чужая"), 5, {ShapePropertyId(spiGeometry) - 1});
    point.ApplyProperty(&view, foreign);
    point.ApplyProperty(&view, nullptr);
    EXPECT_TRUE(owner.journal.UndoBlocks().empty());
}

TEST_F(ShapePageEdit, MultipointRowsChangeTheirPointAndUndoPutsThemBack)
{
    TShapeMultipointZ shape(&owner);
    // The raw pointers stay valid because the temporary arrays live until the end of the full
    // expression. The order is points, heights, measures and then the number of points, which each
    // array has to match.
    shape.SetPointsZM(TModelPointDynArray {{1, 2}, {3, 4}}.constData(), TDoubleDynArray {50, 60}.constData(),
        TDoubleDynArray {5, 6}.constData(), 2);
    owner.journal.Clear();
    applyRow(shape, spiPoint, 1, [](TProperty* row) { static_cast<TPropertyPoint*>(row)->SetPoint({30, 40}); });
    applyRow(shape, spiZ, 1, [](TProperty* row) { static_cast<TPropertyDouble*>(row)->SetValue(600); });
    applyRow(shape, spiMeasure, 0, [](TProperty* row) { static_cast<TPropertyDouble*>(row)->SetValue(0.5); });
    EXPECT_TRUE(samePoints(shape.Points(), {{1, 2}, {30, 40}}));
    EXPECT_EQ(shape.Zs(), TDoubleDynArray({50, 600}));
    EXPECT_EQ(shape.Measures(), TDoubleDynArray({0.5, 6}));
    EXPECT_EQ(owner.journal.UndoBlocks().back()->GetName(), QStringLiteral("Изменение меры точки фигуры"));
    // Undoes until the journal reports that nothing is left, one block for each of the three
    // edits.
    while (owner.journal.Undo()) { }
    EXPECT_TRUE(samePoints(shape.Points(), {{1, 2}, {3, 4}}));
    EXPECT_EQ(shape.Zs(), TDoubleDynArray({50, 60}));
    EXPECT_EQ(shape.Measures(), TDoubleDynArray({5, 6}));
}

TEST_F(ShapePageEdit, RowOfAPointThatIsGoneRaises)
{
    TShapeMultipoint shape(TModelPointDynArray {{1, 2}, {3, 4}});
    TRootProperties root;
    shape.FillProperties(&view, &root, 0);
    // Taken while the shape still has two points. After the count drops to 1 the row's index 1
    // names no point, and applying it must raise without touching the one that remains.
    TProperty* row = findRow(root, spiPoint, 1);
    shape.SetPointCount(1);
    EXPECT_THROW(shape.ApplyProperty(&view, row), EShapeError);
    EXPECT_TRUE(samePoints(shape.Points(), {{1, 2}}));
}

TEST_F(ShapePageEdit, CountRowLaysNewPointsOutFromTheOldBoundsAndUndoRemovesThem)
{
    TShapeMultipoint shape(&owner);
    shape.SetPoints(TModelPointDynArray {{0, 0}, {10, 5}});
    owner.journal.Clear();
    // Read before the edit, since the added points would widen the bounds they are measured from.
    const TModelRect old = shape.GetBounds();
    applyRow(shape, spiPointCount, 0, [](TProperty* row) { static_cast<TPropertyInteger*>(row)->SetValue(4); });
    // Three pick tolerances of 5 pixels at one model unit a pixel.
    const double s = 15;
    // New points go up in steps away from the old ones: the first is s to the right of the old
    // bounds, the second 2 * s to the right and s further in Y. The existing points keep their
    // places and come first.
    EXPECT_TRUE(samePoints(
        shape.Points(), {{0, 0}, {10, 5}, {old.Right + s, old.Bottom}, {old.Right + 2 * s, old.Bottom + s}}));
    ASSERT_EQ(owner.journal.UndoBlocks().size(), 1u);
    EXPECT_EQ(owner.journal.UndoBlocks().back()->GetName(), QStringLiteral("Изменение числа точек в фигуре"));
    ASSERT_TRUE(owner.journal.Undo());
    EXPECT_TRUE(samePoints(shape.Points(), {{0, 0}, {10, 5}}));

    // Fewer points take them from the end.
    applyRow(shape, spiPointCount, 0, [](TProperty* row) { static_cast<TPropertyInteger*>(row)->SetValue(1); });
    EXPECT_TRUE(samePoints(shape.Points(), {{0, 0}}));
}

TEST_F(ShapePageEdit, CountRowRefusesCountsOutsideItsRange)
{
    TShapeMultipoint shape(&owner);
    shape.SetPoints(TModelPointDynArray {{0, 0}, {10, 5}});
    owner.journal.Clear();
    // Two counts below the range, the first one above it, and the largest signed 32-bit integer,
    // which would show up a check that overflows.
    for (int count : {0, -1, MaxMultipointCount + 1, 2147483647}) {
        SCOPED_TRACE(count);
        TRootProperties root;
        shape.FillProperties(&view, &root, 0);
        auto* row = static_cast<TPropertyInteger*>(findRow(root, spiPointCount));
        row->Value = count; // as a typed value past the edit's range would arrive
        EXPECT_THROW(shape.ApplyProperty(&view, row), EShapeError);
        // The count is refused before anything is changed, so each pass of the loop starts again
        // from two points.
        EXPECT_EQ(shape.GetPointCount(), 2);
    }
    EXPECT_TRUE(owner.journal.UndoBlocks().empty());
}

TEST_F(ShapePageEdit, ProtectedShapeRefusesEveryRow)
{
    TShapeMultipointM shape(TModelPointDynArray {{1, 2}, {3, 4}}, TDoubleDynArray {5, 6});
    TRootProperties root;
    // Filled before the shape is protected, so these rows were made as editable ones and the
    // refusal has to come from ApplyProperty itself.
    shape.FillProperties(&view, &root, 0);
    shape.SetProtected(true);
    auto* point = static_cast<TPropertyPoint*>(findRow(root, spiPoint, 0));
    point->SetPoint({9, 9});
    EXPECT_THROW(shape.ApplyProperty(&view, point), EFigureError);
    auto* measure = static_cast<TPropertyDouble*>(findRow(root, spiMeasure, 1));
    measure->SetValue(9);
    EXPECT_THROW(shape.ApplyProperty(&view, measure), EFigureError);
    EXPECT_TRUE(samePoints(shape.Points(), {{1, 2}, {3, 4}}));
    EXPECT_EQ(shape.Measures(), TDoubleDynArray({5, 6}));
}

// ---------------------------------------------------------------------------
// Focused rows

TEST(ShapePageTargets, AFocusedPointRowBlinksItsPoint)
{
    TTestView view;
    TShapeMultipointZ shape(TModelPointDynArray {{1, 2}, {3, 4}, {5, 6}}, {}, {});
    TRootProperties root;
    shape.FillProperties(&view, &root, 0);
    // The points are taken out of order on purpose, so the expected list {2, 0, 1} proves that the
    // index comes from the row and not from a running count.
    shape.SelectPropertyTargets(&view, findRow(root, spiPoint, 2));
    shape.SelectPropertyTargets(&view, findRow(root, spiZ, 0));
    shape.SelectPropertyTargets(&view, findRow(root, spiMeasure, 1));
    EXPECT_EQ(view.flashed, TIntegerDynArray({2, 0, 1}));
    EXPECT_EQ(view.flashedFigure, &shape);

    // A row that stands for a point by the fifth id.
    TProperty* target = root.AddLabel(QStringLiteral("Точка"), {ShapePropertyId(spiPointTarget), 7});
    // The Tag decides which point blinks: the expected index is 1 although the second id is 7.
    target->Tag = 1;
    shape.SelectPropertyTargets(&view, target);
    EXPECT_EQ(view.flashed, TIntegerDynArray({2, 0, 1, 1}));

    // The group, the count row, an index past the points and no view blink nothing.
    view.flashed.clear();
    shape.SelectPropertyTargets(&view, root.GetProperty(0));
    shape.SelectPropertyTargets(&view, findRow(root, spiPointCount));
    // Three points have the indexes 0 to 2, so 3 is the first one past the end.
    target->Tag = 3;
    shape.SelectPropertyTargets(&view, target);
    shape.SelectPropertyTargets(nullptr, findRow(root, spiPoint, 0));
    TContainerModeHost plainView;
    shape.SelectPropertyTargets(&plainView, findRow(root, spiPoint, 0));
    EXPECT_TRUE(view.flashed.isEmpty());

    // A point shape shows its one point by itself.
    TShapePoint point({1, 1});
    TRootProperties pointPage;
    point.FillProperties(&view, &pointPage, 0);
    point.SelectPropertyTargets(&view, findRow(pointPage, spiPoint));
    EXPECT_TRUE(view.flashed.isEmpty());
}

// ---------------------------------------------------------------------------
// The page in a tree

QFont treeFont()
{
    // A fixed family and a size in pixels keep the row text from depending on the desktop's
    // default font or its resolution.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    return font;
}

TEST(ShapePagePicture, MultipointWithMeasuresAndHeights)
{
    QWidget window;
    window.resize(360, 300);
    window.setFont(treeFont());
    auto* tree = new TPropertyTree(&window);
    tree->setFont(treeFont());
    tree->SetItemHeight(20);
    tree->setGeometry(0, 0, 360, 300);
    window.show();
    QApplication::setActiveWindow(&window);
    // Qt can paint an inactive window with other colours, so the picture is taken only once the
    // window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    tree->SetSourceWidth(150);

    TTestView view;
    TShapeMultipointZ shape(TModelPointDynArray {{1250.5, 730.25}, {1310, 702.75}, {1288.125, 690}},
        TDoubleDynArray {152.5, 153.25, 151}, TDoubleDynArray {0, 12.5, 27});
    shape.SetPointSelected(0, true);
    TTreeProperties* root = tree->Properties();
    // Clearing and refilling sit between BeginUpdate and EndUpdate, and the two calls have to stay
    // paired around both.
    root->BeginUpdate();
    root->Clear();
    shape.FillProperties(&view, root, 0);
    root->EndUpdate(true);
    // Lets events still in the queue be handled before the tree is grabbed.
    QCoreApplication::processEvents();

    // A fixed pixel format without alpha gives the comparison the same layout on each run.
    const QImage image = tree->grab().toImage().convertToFormat(QImage::Format_RGB32);
    expectMatchesReference(image, QStringLiteral("MultipointPage.png"), 40, 120);
}

} // namespace
