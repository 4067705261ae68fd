/*
 * Exercises shapes made of loose points, plain or carrying a measure and a z value per point,
 * through editing, undo and redo, range errors, protection and stream records. In most undo tests
 * a TTestOwner is built first and the shape under it, the journal is cleared after set-up so that
 * Undo reaches only the operation under test, and the arrays are then compared before and after
 * Undo and Redo. Shapes built without an owner serve the checks that need no journal. Table-driven
 * suites run one test body over rows of inputs or over the measure and z variants of the same
 * calls.
 */
#include "ShapeFixture.h"

#include "sx/figures/ShapeMultiparts.h"

#include <QObject>

#include <functional>

#include <gtest/gtest.h>

namespace {

// The points differ from one another and from the origin, so a comparison shows both a wrong order
// and a zero point where a real one belongs. Keep them above the tables that copy them:
// namespace-scope objects in one file are initialised in order of definition.
const TModelPoint P1 {1, 1}, P2 {2, 2}, P3 {3, 3}, P4 {4, 4}, P5 {5, 5};

TEST(Multipoints, NewMultipointHasOnePointAtTheOrigin)
{
    // A default-built shape is not empty. Tests that add to one therefore expect an extra {0, 0}
    // in the result, and a truly empty shape needs an explicit empty array.
    TShapeMultipoint points;
    EXPECT_TRUE(samePoints(points.Points(), {{0, 0}}));
    TShapeMultipointZ withZ;
    EXPECT_EQ(withZ.Measures(), TDoubleDynArray({0}));
    EXPECT_EQ(withZ.Zs(), TDoubleDynArray({0}));
}

TEST(Multipoints, SetPointCountAppendsZerosAndUndoRemovesThem)
{
    TTestOwner owner;
    TShapeMultipoint points(&owner);
    // Index 0 is already valid here because the new shape starts with one point.
    points.SetPoint(0, P1);
    points.SetPointCount(3);
    EXPECT_TRUE(samePoints(points.Points(), {P1, {0, 0}, {0, 0}}));
    EXPECT_EQ(owner.journal.UndoBlocks().back()->GetName(), QStringLiteral("Изменение числа точек в фигуре"));
    // SetPoint made its own earlier step, so undoing the last one removes the two zeros and leaves
    // P1 in place.
    ASSERT_TRUE(owner.journal.Undo());
    EXPECT_TRUE(samePoints(points.Points(), {P1}));
    // A negative count is taken as zero here, whereas SetPoints and DeletePoints raise an error
    // for one.
    points.SetPointCount(-5);
    EXPECT_EQ(points.GetPointCount(), 0);
}

// Insertions and their undo, with measures and z values kept parallel.
struct InsertRow
{
    const char* name;
    // Index the first new point will have; a value equal to the point count appends.
    int at;
    int count;
    // The whole point array after the insertion, whose size is also the expected number of
    // measures and z values.
    TModelPointDynArray expected;
};

class MultipointInsert : public testing::TestWithParam<InsertRow>
{
};

TEST_P(MultipointInsert, InsertsZerosAndUndoRestores)
{
    const InsertRow& row = GetParam();
    TTestOwner owner;
    TShapeMultipointZ points(&owner);
    // The z values come before the measures in the argument list: 7, 8, 9 are heights and 1, 2, 3
    // are measures. The temporary arrays live until the end of the full expression, so their raw
    // pointers stay valid for the call.
    points.SetPointsZM(TModelPointDynArray {P1, P2, P3}.constData(), TDoubleDynArray {7, 8, 9}.constData(),
        TDoubleDynArray {1, 2, 3}.constData(), 3);
    points.SetPointSelected(2, true);
    owner.journal.Clear();
    points.InsertPoints(row.at, row.count);
    EXPECT_TRUE(samePoints(points.Points(), row.expected));
    EXPECT_EQ(points.Measures().size(), row.expected.size());
    EXPECT_EQ(points.Zs().size(), row.expected.size());
    // The selected point C moved with the insertion.
    EXPECT_TRUE(
        points.IsPointSelected(int(std::find_if(row.expected.cbegin(), row.expected.cend(), [](const TModelPoint& p) {
            // P3 is looked up by value because its new index depends on the row: 4 for
            // TwoInTheMiddle, 3 for OneAtTheFront and 2 for ThreeAtTheEnd.
            return SameModelPoint(p, P3);
        }) - row.expected.cbegin())));
    ASSERT_TRUE(owner.journal.Undo());
    EXPECT_TRUE(samePoints(points.Points(), {P1, P2, P3}));
    EXPECT_EQ(points.Measures(), TDoubleDynArray({1, 2, 3}));
    EXPECT_EQ(points.Zs(), TDoubleDynArray({7, 8, 9}));
    // Undo has to move the flag back with its point, or it would stay on an index that no longer
    // belongs to P3.
    EXPECT_TRUE(points.IsPointSelected(2));
    ASSERT_TRUE(owner.journal.Redo());
    EXPECT_TRUE(samePoints(points.Points(), row.expected));
}

// With three points at the start, positions 0 and 3 are the two ends of the accepted range;
// rangeRows covers -1 and 4, which are refused.
const InsertRow insertRows[] = {
    {"TwoInTheMiddle", 1, 2, {P1, {0, 0}, {0, 0}, P2, P3}},
    {"OneAtTheFront", 0, 1, {{0, 0}, P1, P2, P3}},
    {"ThreeAtTheEnd", 3, 3, {P1, P2, P3, {0, 0}, {0, 0}, {0, 0}}},
};

// The row name becomes the test suffix, so it has to be unique in the table and made of ASCII
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Multipoints, MultipointInsert, testing::ValuesIn(insertRows),
    [](const testing::TestParamInfo<InsertRow>& info) { return std::string(info.param.name); });

TEST(Multipoints, DeletingPointsUndoesWithMeasuresZObjectsAndFlags)
{
    TTestOwner owner;
    TShapeMultipointZ points(TModelPointDynArray {P1, P2, P3, P4, P5}, {10, 20, 30, 40, 50}, {1, 2, 3, 4, 5});
    // The objects live on the stack, so the point object lists must refer to them without owning
    // them.
    QObject objectB;
    QObject objectC;
    auto objects = std::make_unique<TPointObjectList>();
    points.SetPointObjects(std::move(objects));
    (*points.PointObjects())[1] = &objectB;
    (*points.PointObjects())[2] = &objectC;
    points.SetPointSelected(2, true);

    // The shape without owner has no journal: move it under one.
    TShapeMultipointZ owned(&owner);
    owned.Assign(&points);
    // Objects and selection are set again on the copy, so the test does not depend on whether
    // Assign carries them over.
    owned.SetPointObjects(std::make_unique<TPointObjectList>());
    (*owned.PointObjects())[1] = &objectB;
    (*owned.PointObjects())[2] = &objectC;
    owned.SetPointSelected(2, true);
    owner.journal.Clear();

    // Start 1 and count 2 take out P2 and P3, the two points that have objects, one of them also
    // selected.
    owned.DeletePoints(1, 2);
    EXPECT_TRUE(samePoints(owned.Points(), {P1, P4, P5}));
    EXPECT_EQ(owned.Measures(), TDoubleDynArray({1, 4, 5}));
    EXPECT_EQ(owned.Zs(), TDoubleDynArray({10, 40, 50}));
    // Both points with objects are gone, yet the size is 3: the list keeps one entry per point,
    // not one per object.
    EXPECT_EQ(owned.PointObjects()->size(), 3);
    // Index 1 now holds P4, which was never selected.
    EXPECT_FALSE(owned.IsPointSelected(1));

    ASSERT_TRUE(owner.journal.Undo());
    EXPECT_TRUE(samePoints(owned.Points(), {P1, P2, P3, P4, P5}));
    EXPECT_EQ(owned.Measures(), TDoubleDynArray({1, 2, 3, 4, 5}));
    EXPECT_EQ(owned.Zs(), TDoubleDynArray({10, 20, 30, 40, 50}));
    // The very same pointers must return at their old indexes, so undo has to remember them along
    // with the coordinates.
    EXPECT_EQ(owned.PointObjects()->at(1), &objectB);
    EXPECT_EQ(owned.PointObjects()->at(2), &objectC);
    EXPECT_TRUE(owned.IsPointSelected(2));
    EXPECT_FALSE(owned.IsPointSelected(1));
    ASSERT_TRUE(owner.journal.Redo());
    EXPECT_TRUE(samePoints(owned.Points(), {P1, P4, P5}));
}

// One DeletePoint drops P2 together with its measure 2, its object and its flag, and a single Undo
// must bring all four back.
TEST(Multipoints, DeletingOnePointUndoesItsValuesObjectAndFlag)
{
    TTestOwner owner;
    TShapeMultipointM points(&owner);
    points.SetPointsAndMeasures(TModelPointDynArray {P1, P2, P3}.constData(), TDoubleDynArray {1, 2, 3}.constData(), 3);
    QObject objectB;
    points.SetPointObjects(std::make_unique<TPointObjectList>());
    (*points.PointObjects())[1] = &objectB;
    points.SetPointSelected(1, true);
    owner.journal.Clear();
    points.DeletePoint(1);
    EXPECT_TRUE(samePoints(points.Points(), {P1, P3}));
    ASSERT_TRUE(owner.journal.Undo());
    EXPECT_TRUE(samePoints(points.Points(), {P1, P2, P3}));
    EXPECT_EQ(points.Measures(), TDoubleDynArray({1, 2, 3}));
    EXPECT_EQ(points.PointObjects()->at(1), &objectB);
    EXPECT_TRUE(points.IsPointSelected(1));
}

TEST(Multipoints, SelectionFlagsStayAbsentUntilOneIsSet)
{
    TTestOwner owner;
    TShapeMultipoint points(&owner);
    points.SetPointCount(3);
    // Forgets whatever the count change reported, so that the checks below see selection
    // notifications alone.
    owner.notifications.clear();
    // Clearing a flag that is not set changes nothing and must stay silent.
    points.SetPointSelected(2, false);
    EXPECT_TRUE(owner.notifications.empty());
    EXPECT_FALSE(points.IsPointSelected(2));
    points.SetPointSelected(2, true);
    ASSERT_EQ(owner.notifications.size(), 1u);
    EXPECT_EQ(owner.notifications[0], fcPointSelection);
    // An index beyond the three points answers false instead of raising.
    EXPECT_FALSE(points.IsPointSelected(7));
}

TEST(Multipoints, DeleteAdjustPoints)
{
    TTestOwner owner;
    TShapeMultipoint points(&owner);
    points.SetPoints(TModelPointDynArray {P1, P2, P3});
    owner.journal.Clear();
    // Neither index exists, so the call reports that nothing was deleted. The block count further
    // down also shows that it left no undo step.
    EXPECT_FALSE(points.DeleteAdjustPoints({5, 7}));
    EXPECT_EQ(points.GetPointCount(), 3);
    // Index 9 is skipped, while 0 and 2 both refer to the numbering before the call. Deleting 0
    // first and then looking for 2 among the two points left would miss P3, so the result {P2}
    // requires original indexes.
    EXPECT_TRUE(points.DeleteAdjustPoints({0, 9, 2}));
    EXPECT_TRUE(samePoints(points.Points(), {P2}));
    // Two points went, but the user must get them back with one undo.
    ASSERT_EQ(owner.journal.UndoBlocks().size(), 1u);
    EXPECT_EQ(owner.journal.UndoBlocks().back()->GetName(), QStringLiteral("Удаление точек настройки"));
    ASSERT_TRUE(owner.journal.Undo());
    EXPECT_TRUE(samePoints(points.Points(), {P1, P2, P3}));
}

TEST(Multipoints, AdjustPointsAndTheirCaption)
{
    TShapeMultipoint points(TModelPointDynArray {P1, P2});
    EXPECT_EQ(points.GetAdjustPointCount(), 2);
    const TAdjustPoint second = points.GetAdjustPoint(1);
    EXPECT_EQ(second.X, 2);
    EXPECT_EQ(second.Kind, akShapePoint);
    EXPECT_EQ(second.Flags, 1);
    // Indexes count from 0 and captions from 1, so index 1 is shown as point 2.
    EXPECT_EQ(points.GetAdjustPointCaption(1, 0), QStringLiteral("Перемещение точки 2 мультиточки"));
    points.MoveAdjustPointTo(1, {7, 7});
    EXPECT_TRUE(SameModelPoint(points.GetPoint(1), {7, 7}));
    points.SetProtected(true);
    // A protected shape offers no points to drag.
    EXPECT_EQ(points.GetAdjustPointCount(), 0);
}

TEST(Multipoints, SetPointsChangesTheCountAndUndoesBoth)
{
    // One replacement is shorter than the three original points and one is longer, so undo must
    // both re-create lost points and remove added ones.
    for (const TModelPointDynArray& replacement :
        {TModelPointDynArray {P4}, TModelPointDynArray {P4, P5, P1, P2, P3}}) {
        SCOPED_TRACE(replacement.size());
        // A new owner for each pass keeps undo steps of one replacement out of the next.
        TTestOwner owner;
        TShapeMultipoint points(&owner);
        points.SetPoints(TModelPointDynArray {P1, P2, P3});
        owner.journal.Clear();
        points.SetPoints(replacement);
        EXPECT_TRUE(samePoints(points.Points(), replacement));
        ASSERT_TRUE(owner.journal.Undo());
        EXPECT_TRUE(samePoints(points.Points(), {P1, P2, P3}));
        ASSERT_TRUE(owner.journal.Redo());
        EXPECT_TRUE(samePoints(points.Points(), replacement));
    }
}

// The property page's count row lays new points out beside the old bounds.
TEST(Multipoints, CountRowLaysNewPointsOutFromTheBottomRightCorner)
{
    TTestOwner owner;
    TShapeMultipoint points(&owner);
    points.SetPoints(TModelPointDynArray {{0, 0}, {10, 4}});
    owner.journal.Clear();
    const double step = 1.5;
    points.ApplyPointCountRow(4, step);
    // The old bounds run from 0 to 10 in x and 0 to 4 in y. The first new point sits one step
    // right of the corner (10, 0), at 10 + 1.5 = 11.5 and y 0; the next adds 1.5 to both
    // coordinates and gives (13, 1.5).
    EXPECT_TRUE(samePoints(points.Points(), {{0, 0}, {10, 4}, {11.5, 0}, {13, 1.5}}));
    // Changing the count and placing the new points must share one block, or a single undo would
    // leave half of the change behind.
    ASSERT_EQ(owner.journal.UndoBlocks().size(), 1u);
    ASSERT_TRUE(owner.journal.Undo());
    EXPECT_TRUE(samePoints(points.Points(), {{0, 0}, {10, 4}}));

    // From no points the new ones stay at the origin; fewer points just cut.
    TShapeMultipoint empty(TModelPointDynArray {});
    // Without points there are no bounds to start from, so the step has no effect.
    empty.ApplyPointCountRow(2, step);
    EXPECT_TRUE(samePoints(empty.Points(), {{0, 0}, {0, 0}}));
    // The undo above left two points; asking for one drops (10, 4) and moves nothing.
    points.ApplyPointCountRow(1, step);
    EXPECT_TRUE(samePoints(points.Points(), {{0, 0}}));
}

TEST(Multipoints, CountRowStepIsThreePickTolerances)
{
    TPaintFlatTransformator transformator({0, 0, 100, 100}, {0, 0}, 2, 1, luMetre);
    TShapeMultipoint points(TModelPointDynArray {{0, 0}, {10, 4}});
    // The tolerance is taken at (10, 0), the same corner from which ApplyPointCountRow lays out
    // new points.
    EXPECT_DOUBLE_EQ(points.PointCountRowStep(transformator), 3 * transformator.ModelToleranceAt({10, 0}));
    // A zero step would satisfy the equality if the tolerance were zero too, and would stack the
    // new points on the corner.
    EXPECT_GT(points.PointCountRowStep(transformator), 0);
}

// The count row and the ranges of InsertPoints and DeletePoints are checked
// before anything is allocated or changed.
struct RangeRow
{
    const char* name;
    // Takes the base type, so one table drives calls on a shape that also carries measures.
    std::function<void(TShapeMultipoint&)> operation;
    // Exact error text in UTF-8. It tells a bad index from a bad count, as both raise EShapeError.
    const char* message;
};

class MultipointRanges : public testing::TestWithParam<RangeRow>
{
};

TEST_P(MultipointRanges, RaiseThePointErrorAndChangeNothing)
{
    const RangeRow& row = GetParam();
    TTestOwner owner;
    // The measured kind is used so that the test can also see whether the measures kept their
    // length.
    TShapeMultipointM points(&owner);
    points.SetPoints(TModelPointDynArray {P1, P2, P3});
    owner.journal.Clear();
    try {
        row.operation(points);
        // FAIL records the failure and returns from the test; it does not throw, so the handler
        // below cannot swallow it.
        FAIL() << "no error";
    } catch (const EShapeError& error) {
        EXPECT_EQ(error.message(), QString::fromUtf8(row.message));
    }
    EXPECT_TRUE(samePoints(points.Points(), {P1, P2, P3}));
    EXPECT_EQ(points.Measures().size(), 3);
    // A refused call must not leave even an empty undo step.
    EXPECT_TRUE(owner.journal.UndoBlocks().empty());
}

// Each row runs on three points. InsertPointsPastTheLimit asks for 3 + (MaxMultipointCount - 2),
// one above the limit. DeletePointsHugeCount has 1 + 2147483647, which overflows a 32-bit int, so
// a range check must not simply add start and count. DeletePointsAtTheEnd has both a bad start and
// a bad count and expects the index message, so the start is tested first. Position 3 is valid for
// inserting but not for deleting. ApplyPointCountRow refuses 0, although SetPointCount may empty
// the shape.
const RangeRow rangeRows[] = {
    {"CountRowAtTheIntegerMaximum", [](TShapeMultipoint& p) { p.ApplyPointCountRow(2147483647, 1); },
        "Недопустимое число точек"},
    {"CountRowOneAboveTheLimit", [](TShapeMultipoint& p) { p.ApplyPointCountRow(MaxMultipointCount + 1, 1); },
        "Недопустимое число точек"},
    {"CountRowZero", [](TShapeMultipoint& p) { p.ApplyPointCountRow(0, 1); }, "Недопустимое число точек"},
    {"SetPointCountAboveTheLimit", [](TShapeMultipoint& p) { p.SetPointCount(MaxMultipointCount + 1); },
        "Недопустимое число точек"},
    {"InsertPointsPastTheLimit", [](TShapeMultipoint& p) { p.InsertPoints(0, MaxMultipointCount - 2); },
        "Недопустимое число точек"},
    {"InsertPointsBeforeTheStart", [](TShapeMultipoint& p) { p.InsertPoints(-1, 2); }, "Недопустимый номер точки"},
    {"InsertPointsBeyondTheEnd", [](TShapeMultipoint& p) { p.InsertPoints(4, 2); }, "Недопустимый номер точки"},
    {"DeletePointsNegativeCount", [](TShapeMultipoint& p) { p.DeletePoints(0, -1); }, "Недопустимое число точек"},
    {"DeletePointsPastTheEnd", [](TShapeMultipoint& p) { p.DeletePoints(1, 3); }, "Недопустимое число точек"},
    {"DeletePointsHugeCount", [](TShapeMultipoint& p) { p.DeletePoints(1, 2147483647); }, "Недопустимое число точек"},
    {"DeletePointsAtTheEnd", [](TShapeMultipoint& p) { p.DeletePoints(3, 2); }, "Недопустимый номер точки"},
    {"DeletePointsBeforeTheStart", [](TShapeMultipoint& p) { p.DeletePoints(-1, 2); }, "Недопустимый номер точки"},
    {"DeletePointOutside", [](TShapeMultipoint& p) { p.DeletePoint(3); }, "Недопустимый номер точки"},
    {"SetPointOutside", [](TShapeMultipoint& p) { p.SetPoint(-1, P1); }, "Недопустимый номер точки"},
    {"GetPointMOutside", [](TShapeMultipoint& p) { p.GetPointM(3); }, "Недопустимый номер точки"},
    {"SetPointsNegativeCount", [](TShapeMultipoint& p) { p.SetPoints(&P1, -1); }, "Недопустимое число точек"},
};

INSTANTIATE_TEST_SUITE_P(Multipoints, MultipointRanges, testing::ValuesIn(rangeRows),
    [](const testing::TestParamInfo<RangeRow>& info) { return std::string(info.param.name); });

// The arguments are all valid for two points, so the errors can come from protection alone. They
// are of type EFigureError, unlike the range errors, and no owner is needed for them.
TEST(Multipoints, ProtectedShapeRefusesEveryMutation)
{
    TShapeMultipoint points(TModelPointDynArray {P1, P2});
    points.SetProtected(true);
    EXPECT_THROW(points.AddPoint(P3), EFigureError);
    EXPECT_THROW(points.InsertPoints(0, 2), EFigureError);
    EXPECT_THROW(points.DeletePoints(0, 2), EFigureError);
    EXPECT_THROW(points.MoveBy(1, 1), EFigureError);
    EXPECT_THROW(points.DeleteAdjustPoints({0}), EFigureError);
    EXPECT_TRUE(samePoints(points.Points(), {P1, P2}));
    // Selecting a point is no mutation.
    EXPECT_NO_THROW(points.SetPointSelected(0, true));
}

// ---------------------------------------------------------------------------
// Measures and z values

TEST(MeasuredMultipoints, ConstructorsCheckTheirCounts)
{
    // For the z kind an empty array means "not given" and is filled with zeros, one per point.
    EXPECT_NO_THROW(TShapeMultipointZ(TModelPointDynArray {P1, P2}, {}, {1, 2}));
    EXPECT_EQ(TShapeMultipointZ(TModelPointDynArray {P1, P2}, {}, {}).Zs(), TDoubleDynArray({0, 0}));
    try {
        // The plain measured kind is stricter: an empty measure array for two points is an error,
        // not a request for zeros.
        TShapeMultipointM(TModelPointDynArray {P1, P2}, {});
        FAIL();
    } catch (const EShapeError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Количество точек и соответствующих им мер различно"));
    }
    try {
        // A z array that is not empty has to match the point count; here one value stands against
        // two points.
        TShapeMultipointZ(TModelPointDynArray {P1, P2}, {1}, {});
        FAIL();
    } catch (const EShapeError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Количество точек и соответствующих им высотных отметок различно"));
    }
    // The second part has one point and no measure.
    EXPECT_THROW(TShapeMultipointM(TModelPointDynMatrix {{P1, P2}, {P3}}, TDoubleDynMatrix {{1, 2}, {}}), EShapeError);
    // Parts are joined in order into one flat array, so {P1, P2} and {P3} give three points with
    // their values still aligned.
    const TShapeMultipointZ fromParts(
        TModelPointDynMatrix {{P1, P2}, {P3}}, TDoubleDynMatrix {{7, 8}, {9}}, TDoubleDynMatrix {{1, 2}, {3}});
    EXPECT_TRUE(samePoints(fromParts.Points(), {P1, P2, P3}));
    EXPECT_EQ(fromParts.Zs(), TDoubleDynArray({7, 8, 9}));
    EXPECT_EQ(fromParts.Measures(), TDoubleDynArray({1, 2, 3}));
}

TEST(MeasuredMultipoints, AveragesOfMeasuresAndHeights)
{
    struct Row
    {
        TDoubleDynArray values;
        double average;
    };
    // The first row is (1 + 2 + 6) / 3 = 3. The empty row must give 0 instead of dividing by zero.
    const Row rows[] = {{{1, 2, 6}, 3}, {{}, 0}, {{-4}, -4}, {{0.5, 1.5}, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.values.size());
        // Repeats P1 once per value, because the constructors require equal counts.
        const TModelPointDynArray points(row.values.size(), P1);
        EXPECT_DOUBLE_EQ(TShapeMultipointM(points, row.values).GetAverageM(), row.average);
        // The values go in as z with the measures left out, so an average taken from the wrong
        // array would show.
        EXPECT_DOUBLE_EQ(TShapeMultipointZ(points, row.values, {}).GetAverageZ(), row.average);
    }
}

TEST(MeasuredMultipoints, UndoingSetMeasuresRestoresTheCountAndTheMeasures)
{
    TTestOwner owner;
    TShapeMultipointM points(&owner);
    points.SetPointsAndMeasures(TModelPointDynArray {P1, P2}.constData(), TDoubleDynArray {1, 2}.constData(), 2);
    owner.journal.Clear();
    // Four values for two points: the point count grows to match, and undo has to take back both
    // the measures and the added points.
    points.SetMeasures({5, 6, 7, 8});
    EXPECT_EQ(points.GetPointCount(), 4);
    EXPECT_EQ(points.Measures(), TDoubleDynArray({5, 6, 7, 8}));
    ASSERT_TRUE(owner.journal.Undo());
    EXPECT_TRUE(samePoints(points.Points(), {P1, P2}));
    EXPECT_EQ(points.Measures(), TDoubleDynArray({1, 2}));

    // The opposite direction: one value for two points, after which undo must recover the measure
    // 2 that was cut off.
    points.SetMeasures({9});
    ASSERT_TRUE(owner.journal.Undo());
    EXPECT_EQ(points.Measures(), TDoubleDynArray({1, 2}));
}

// The measures and the z values of a 3-D multipoint: each row kind set whole
// (the count follows), with a new point, and from arrays, each one undo step.
struct MultipointRowKind
{
    const char* name;
    // Returns a reference into the shape. The table's lambdas must spell out that return type,
    // since a deduced one would return a copy and leave the reference dangling.
    std::function<const TDoubleDynArray&(const TShapeMultipointZ&)> rows;
    std::function<void(TShapeMultipointZ&, const TDoubleDynArray&)> setAll;
    // Arguments are position, point and the value of the kind under test.
    std::function<void(TShapeMultipointZ&, int, const TModelPoint&, double)> insert;
    // Either pointer may be null, which means that part is not supplied.
    std::function<void(TShapeMultipointZ&, const TModelPoint*, const double*, int)> setPoints;
    const char* allCaption;
};

class MultipointRows : public testing::TestWithParam<MultipointRowKind>
{
protected:
    MultipointRows()
    {
        // GoogleTest sets the parameter before it constructs the fixture, so GetParam can be used
        // here.
        GetParam().setPoints(points, TModelPointDynArray {P1, P2}.constData(), TDoubleDynArray {1, 2}.constData(), 2);
        // From here the journal holds only what a test does, which lets a failing extra Undo prove
        // how many steps were made.
        owner.journal.Clear();
    }
    const TDoubleDynArray& rows() const { return GetParam().rows(points); }

    // Declared before the shape so that it is built first and destroyed last; the shape is given
    // its address.
    TTestOwner owner;
    TShapeMultipointZ points {&owner};
};

TEST_P(MultipointRows, AllValuesSetTheCountAndUndoWhole)
{
    GetParam().setAll(points, {5, 6, 7});
    EXPECT_EQ(points.GetPointCount(), 3);
    EXPECT_EQ(rows(), TDoubleDynArray({5, 6, 7}));
    EXPECT_EQ(owner.journal.UndoBlocks().back()->GetName(), QString::fromUtf8(GetParam().allCaption));
    ASSERT_TRUE(owner.journal.Undo());
    EXPECT_TRUE(samePoints(points.Points(), {P1, P2}));
    EXPECT_EQ(rows(), TDoubleDynArray({1, 2}));
    // Nothing is left to undo, so the new count and the new values were a single step.
    EXPECT_FALSE(owner.journal.Undo());
}

TEST_P(MultipointRows, NewPointsCarryTheirValue)
{
    // Position 9 lies past the two points and appends. The next call inserts at 0, in front, which
    // gives P4, P1, P2, P3 with values 4, 1, 2, 3.
    GetParam().insert(points, 9, P3, 3);
    GetParam().insert(points, 0, P4, 4);
    EXPECT_TRUE(samePoints(points.Points(), {P4, P1, P2, P3}));
    EXPECT_EQ(rows(), TDoubleDynArray({4, 1, 2, 3}));
    EXPECT_EQ(owner.journal.UndoBlocks().back()->GetName(), QStringLiteral("Добавление точки в фигуру"));
    ASSERT_TRUE(owner.journal.Undo());
    ASSERT_TRUE(owner.journal.Undo());
    EXPECT_EQ(rows(), TDoubleDynArray({1, 2}));
    // Two insertions make two steps, so a third Undo finds nothing.
    EXPECT_FALSE(owner.journal.Undo());
}

TEST_P(MultipointRows, ArraysSetPointsAndValuesInOneStep)
{
    // With null coordinates the existing points keep their places, and the third, needed for the
    // third value, appears at the origin.
    GetParam().setPoints(points, nullptr, TDoubleDynArray {7, 8, 9}.constData(), 3);
    EXPECT_TRUE(samePoints(points.Points(), {P1, P2, {0, 0}}));
    EXPECT_EQ(rows(), TDoubleDynArray({7, 8, 9}));
    EXPECT_EQ(owner.journal.UndoBlocks().back()->GetName(), QStringLiteral("Изменение координат фигуры"));
    // With neither points nor values there is nothing to set, so even the count of 1 is ignored.
    // The last check shows that this call and the refused one below added no undo step.
    GetParam().setPoints(points, nullptr, nullptr, 1);
    EXPECT_EQ(points.GetPointCount(), 3);
    EXPECT_THROW(GetParam().setPoints(points, nullptr, TDoubleDynArray {1}.constData(), -1), EShapeError);
    ASSERT_TRUE(owner.journal.Undo());
    EXPECT_EQ(rows(), TDoubleDynArray({1, 2}));
    EXPECT_FALSE(owner.journal.Undo());
}

const MultipointRowKind multipointRowKinds[] = {
    {"Measures", [](const TShapeMultipointZ& s) -> const TDoubleDynArray& { return s.Measures(); },
        [](TShapeMultipointZ& s, const TDoubleDynArray& values) { s.SetMeasures(values); },
        [](TShapeMultipointZ& s, int at, const TModelPoint& point, double value) { s.InsertPointM(at, point, value); },
        [](TShapeMultipointZ& s, const TModelPoint* p, const double* values, int count) {
            // The count is the length of whichever arrays are given.
            s.SetPointsAndMeasures(p, values, count);
        },
        "Изменение меры фигуры"},
    {"ZValues", [](const TShapeMultipointZ& s) -> const TDoubleDynArray& { return s.Zs(); },
        [](TShapeMultipointZ& s, const TDoubleDynArray& values) { s.SetZs(values); },
        [](TShapeMultipointZ& s, int at, const TModelPoint& point, double value) {
            // The z value precedes the measure, which is passed as 0 because this kind compares
            // heights only.
            s.InsertPointZM(at, point, value, 0);
        },
        [](TShapeMultipointZ& s, const TModelPoint* p, const double* values, int count) {
            // Null measures leave the z values as the only row being set.
            s.SetPointsZM(p, values, nullptr, count);
        },
        "Изменение z-координаты фигуры"},
};

INSTANTIATE_TEST_SUITE_P(MeasuredMultipoints, MultipointRows, testing::ValuesIn(multipointRowKinds),
    [](const testing::TestParamInfo<MultipointRowKind>& info) { return info.param.name; });

TEST(MeasuredMultipoints, PerPointSettersAndProtection)
{
    TTestOwner owner;
    TShapeMultipointZ points(&owner);
    points.SetPointM(0, 4);
    points.SetPointZ(0, 6);
    EXPECT_EQ(points.GetPointM(0), 4);
    EXPECT_EQ(points.GetPointZ(0), 6);
    EXPECT_EQ(owner.journal.UndoBlocks().back()->GetName(), QStringLiteral("Изменение z-координаты точки фигуры"));
    points.SetProtected(true);
    // SetPointM compares before it checks protection, so writing the value already stored passes
    // quietly while a different one raises.
    EXPECT_NO_THROW(points.SetPointM(0, 4));
    EXPECT_THROW(points.SetPointM(0, 5), EFigureError);
    // The z setter checks protection before it compares.
    EXPECT_THROW(points.SetPointZ(0, 6), EFigureError);
}

TEST(MeasuredMultipoints, AddAndInsertPointsWithValues)
{
    TTestOwner owner;
    TShapeMultipointZ points(&owner);
    points.AddPointZM(P2, 20, 2);
    // A negative position appends here, while InsertPoints raises for one. Starting from {0, 0},
    // P2, this puts P3 last, and the following call puts P1 first.
    points.InsertPointZM(-3, P3, 30, 3);
    points.InsertPointZM(0, P1, 10, 1);
    EXPECT_TRUE(samePoints(points.Points(), {P1, {0, 0}, P2, P3}));
    EXPECT_EQ(points.Measures(), TDoubleDynArray({1, 0, 2, 3}));
    EXPECT_EQ(points.Zs(), TDoubleDynArray({10, 0, 20, 30}));
    EXPECT_EQ(owner.journal.UndoBlocks().back()->GetName(), QStringLiteral("Добавление точки в фигуру"));
    // Takes back only the latest insertion, P1 with its height 10 and measure 1.
    ASSERT_TRUE(owner.journal.Undo());
    EXPECT_TRUE(samePoints(points.Points(), {{0, 0}, P2, P3}));
    EXPECT_EQ(points.Zs(), TDoubleDynArray({0, 20, 30}));

    TShapeMultipointM measured(&owner);
    measured.AddPointM(P2, 5);
    // The leading 0 belongs to the point every new shape starts with.
    EXPECT_EQ(measured.Measures(), TDoubleDynArray({0, 5}));
    // The plain kind ignores measures it does not carry.
    TShapeMultipoint plain(&owner);
    plain.SetPointM(0, 3);
    EXPECT_EQ(plain.GetPointM(0), 0);
}

// ---------------------------------------------------------------------------
// Streams

template<class Shape> std::unique_ptr<Shape> readBack(const TFigure& figure)
{
    auto shape = std::make_unique<Shape>();
    QBuffer buffer;
    // QBuffer ignores setData while it is open, so the data must be set before open.
    buffer.setData(bytesOf(figure));
    buffer.open(QIODevice::ReadOnly);
    shape->LoadFromStream(buffer);
    // Leftover bytes would mean that reader and writer disagree about the record's length, and
    // whatever follows in the stream would be misread.
    EXPECT_EQ(buffer.bytesAvailable(), 0);
    return shape;
}

TEST(ShapeStreams, EveryPointAndMultipointTypeRoundTrips)
{
    {
        TShapePoint point({1, 2});
        // 12 bytes of header plus two 8-byte coordinates; a measure and a z value add 8 bytes
        // each, giving 36 and 44 below.
        EXPECT_EQ(bytesOf(point).size(), 28);
        EXPECT_TRUE(SameModelPoint(readBack<TShapePoint>(point)->GetPoint(), {1, 2}));
    }
    {
        TShapePointM point({1, 2}, 3);
        EXPECT_EQ(bytesOf(point).size(), 36);
        EXPECT_EQ(readBack<TShapePointM>(point)->GetM(), 3);
    }
    {
        TShapePointZ point({1, 2}, 4, 3);
        // Visible is the default, so hiding the shape shows that the flag really travels in the
        // record.
        point.SetVisible(false);
        EXPECT_EQ(bytesOf(point).size(), 44);
        const auto back = readBack<TShapePointZ>(point);
        EXPECT_EQ(back->GetZ(), 4);
        EXPECT_EQ(back->GetM(), 3);
        EXPECT_FALSE(back->GetVisible());
    }
    {
        TShapeMultipoint points(TModelPointDynArray {P1, P2, P3});
        // The header is followed by a 4-byte count and 16 bytes per point. A measure raises that
        // to 24 per point, and a z value to 32.
        EXPECT_EQ(bytesOf(points).size(), 12 + 4 + 3 * 16);
        EXPECT_TRUE(samePoints(readBack<TShapeMultipoint>(points)->Points(), {P1, P2, P3}));
    }
    {
        TShapeMultipointM points(TModelPointDynArray {P1, P2}, {1, 2});
        EXPECT_EQ(bytesOf(points).size(), 12 + 4 + 2 * 24);
        const auto back = readBack<TShapeMultipointM>(points);
        EXPECT_TRUE(samePoints(back->Points(), {P1, P2}));
        EXPECT_EQ(back->Measures(), TDoubleDynArray({1, 2}));
    }
    {
        TShapeMultipointZ points(TModelPointDynArray {P1, P2, P3, P4}, {7, 8, 9, 10}, {1, 2, 3, 4});
        EXPECT_EQ(bytesOf(points).size(), 12 + 4 + 4 * 32);
        const auto back = readBack<TShapeMultipointZ>(points);
        EXPECT_TRUE(samePoints(back->Points(), {P1, P2, P3, P4}));
        EXPECT_EQ(back->Measures(), TDoubleDynArray({1, 2, 3, 4}));
        EXPECT_EQ(back->Zs(), TDoubleDynArray({7, 8, 9, 10}));
    }
    {
        TShapeMultipointZ empty(TModelPointDynArray {}, {}, {});
        // The shape being read into starts with one point, so a count of zero has to remove it.
        EXPECT_EQ(readBack<TShapeMultipointZ>(empty)->GetPointCount(), 0);
    }
}

TEST(ShapeStreams, ReadingIntoAShapeIsOneUndoBlock)
{
    TTestOwner owner;
    TShapeMultipointZ points(&owner);
    const TShapeMultipointZ source(TModelPointDynArray {P1, P2}, {7, 8}, {1, 2});
    QBuffer buffer;
    buffer.setData(bytesOf(source));
    buffer.open(QIODevice::ReadOnly);
    points.LoadFromStream(buffer);
    // Loading replaces the count, coordinates, measures and heights, yet must be undone as one
    // action.
    ASSERT_EQ(owner.journal.UndoBlocks().size(), 1u);
    ASSERT_TRUE(owner.journal.Undo());
    EXPECT_TRUE(samePoints(points.Points(), {{0, 0}}));
    EXPECT_EQ(points.Zs(), TDoubleDynArray({0}));
}

TEST(ShapeStreams, ShortOrOversizedRecordsRaiseAndChangeNothing)
{
    // The damaged records say "hidden": a refused record leaves the target visible, journal or not.
    TShapeMultipointM source(TModelPointDynArray {P1, P2}, {1, 2});
    source.SetVisible(false);
    QByteArray bytes = bytesOf(source);
    // The edits rely on the layout of the record: the class version in bytes 0 to 3, the end of
    // the header at 12, the point count in bytes 12 to 15 and the point data from 16 on.
    const QList<QByteArray> bad = {
        bytes.left(bytes.size() - 1),
        // A count the rest of the stream cannot hold.
        bytes.left(12) + hexBytes("FFFFFF7F") + bytes.mid(16),
        bytes.left(12) + hexBytes("FFFFFFFF") + bytes.mid(16),
        // A class version from the future.
        hexBytes("02000000") + bytes.mid(4),
    };
    for (const QByteArray& data : bad) {
        SCOPED_TRACE(data.toHex().toStdString());
        // Point and measure differ from those in the record, so values stored before the failure
        // would be noticed.
        TShapeMultipointM target(TModelPointDynArray {P3}, {5});
        QBuffer buffer;
        buffer.setData(data);
        buffer.open(QIODevice::ReadOnly);
        // The type is left open because the causes differ: a newer version raises
        // EVersionMismatch, for instance, and not a read error.
        EXPECT_ANY_THROW(target.LoadFromStream(buffer));
        EXPECT_TRUE(samePoints(target.Points(), {P3}));
        EXPECT_EQ(target.Measures(), TDoubleDynArray({5}));
        EXPECT_TRUE(target.GetVisible());
    }
    TShapePointZ hiddenPoint({1, 2}, 3, 4);
    hiddenPoint.SetVisible(false);
    const QByteArray pointBytes = bytesOf(hiddenPoint);
    TShapePointZ target;
    QBuffer buffer;
    // Only the last byte is missing, so nearly everything can be read before the failure. A reader
    // that stored values as it went could already have altered the target.
    buffer.setData(pointBytes.left(pointBytes.size() - 1));
    buffer.open(QIODevice::ReadOnly);
    EXPECT_THROW(target.LoadFromStream(buffer), EReadError);
    EXPECT_TRUE(target.GetVisible());
    EXPECT_TRUE(SameModelPoint(target.GetPoint(), {0, 0}));
}

// A record of a newer class version names the kind of record it is.
TEST(ShapeStreams, NewerVersionNamesTheRecord)
{
    struct Case
    {
        const char* name;
        std::function<std::unique_ptr<TFigure>()> make;
        // The wording expected between the brackets of the message. Polylines and polygons use the
        // same one as multipoints.
        const char* record;
    };
    const Case cases[] = {
        {"Point", [] { return std::make_unique<TShapePoint>(); }, "точечная фигура"},
        {"PointZ", [] { return std::make_unique<TShapePointZ>(); }, "точечная фигура"},
        {"Multipoint", [] { return std::make_unique<TShapeMultipoint>(); }, "многоточечная фигура"},
        {"MultipointM", [] { return std::make_unique<TShapeMultipointM>(); }, "многоточечная фигура"},
        {"MultipointZ", [] { return std::make_unique<TShapeMultipointZ>(); }, "многоточечная фигура"},
        {"Polyline", [] { return std::make_unique<TShapePolyline>(); }, "многоточечная фигура"},
        {"Polygon", [] { return std::make_unique<TShapePolygon>(); }, "многоточечная фигура"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<TFigure> shape = c.make();
        QBuffer buffer;
        // Only the version bytes are replaced and the rest is the shape's own valid record, so the
        // version is the one thing that can be refused.
        buffer.setData(hexBytes("02000000") + bytesOf(*shape).mid(4));
        buffer.open(QIODevice::ReadOnly);
        try {
            shape->LoadFromStream(buffer);
            // ADD_FAILURE lets the loop go on to the remaining types, where FAIL would leave the
            // test.
            ADD_FAILURE() << "read a record of a newer version";
        } catch (const EVersionMismatch& error) {
            EXPECT_EQ(error.message(),
                QStringLiteral("Необходимо обновить версию программы, т.к. произошла ошибка версии при считывании [")
                    + QString::fromUtf8(c.record) + u']');
        }
    }
}

} // namespace
