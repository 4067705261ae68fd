#include "FigureFixture.h"

#include "sx/base/FileManager.h"
#include "sx/base/PrpStrms.h"
#include "sx/base/PrpStrmsOld.h"
#include "sx/figures/ShapeMultiparts.h"
#include "sx/figures/ShapePoints.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

namespace {

const TModelPoint A {0, 0};
const TModelPoint B {1, 0};
const TModelPoint C {2, 0};
const TModelPoint D {3, 0};
const TModelPoint E {4, 0};

bool samePartPoints(const TModelPointDynArray& a, const TModelPointDynArray& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (std::abs(a[i].X - b[i].X) > 1e-9 || std::abs(a[i].Y - b[i].Y) > 1e-9) {
            return false;
        }
    }
    return true;
}

std::string messageOf(const std::function<void()>& operation)
{
    try {
        operation();
    } catch (const Exception& error) {
        return error.message().toStdString();
    }
    return "no error";
}

} // namespace

TEST(Multiparts, DefaultContentOfEachClass)
{
    EXPECT_EQ(TShapePolyline().GetPartPointCount(0), 2);
    EXPECT_EQ(TShapePolygon().GetPartPointCount(0), 3);
    EXPECT_EQ(TShapePolygonZ().ZValues(), TDoubleDynMatrix({{0, 0, 0}}));
    EXPECT_EQ(TShapePolylineM().Measures(), TDoubleDynMatrix({{0, 0}}));
    EXPECT_EQ(TShapePolygonM().GetShapeType(), 25);
    EXPECT_EQ(TShapePolylineZ().GetShapeType(), 13);
    EXPECT_EQ(TShapePolygon().GetEndPointCount(), 0);
}

struct ErrorRow
{
    const char* name;
    std::function<void(TShapePolylineM&)> operation;
    const char* message;
};

class MultipartErrors : public testing::TestWithParam<ErrorRow>
{
};

TEST_P(MultipartErrors, RaiseBeforeChangingAnything)
{
    TTestOwner owner;
    TShapePolylineM shape(&owner);
    shape.SetPartsAndMeasures({{A, B, C}, {D, E}}, {{1, 2, 3}, {4, 5}});
    owner.journal.Clear();
    EXPECT_EQ(messageOf([&] { GetParam().operation(shape); }), GetParam().message);
    EXPECT_TRUE(samePartPoints(shape.GetAllPoints(), {A, B, C, D, E}));
    EXPECT_EQ(shape.Measures(), TDoubleDynMatrix({{1, 2, 3}, {4, 5}}));
    EXPECT_FALSE(owner.journal.Undo());
}

const ErrorRow errorRows[] = {
    {"PartCountSumDiffers",
        [](TShapePolylineM& s) {
            s.SetPointsAndPartCounts({A, B, C, D}, {2, 3});
        },
        "Суммарное число точек в Points и сумма длин контуров в PartCounts разные"},
    {"NegativePartCount",
        [](TShapePolylineM& s) {
            s.SetPointsAndPartCounts({A}, {-1, 2});
        },
        "Отрицательное число точек в контуре недопустимо"},
    {"DeletePointsIndexValidForShapeOnly", [](TShapePolylineM& s) { s.DeletePoints(1, 3, 1); },
        "Недопустимый номер точки"},
    {"DeletePointsPastThePartEnd", [](TShapePolylineM& s) { s.DeletePoints(0, 1, 3); }, "Недопустимое число точек"},
    {"DeletePointsNegative", [](TShapePolylineM& s) { s.DeletePoints(0, 1, -1); }, "Недопустимое число точек"},
    {"InsertPointsBadPart", [](TShapePolylineM& s) { s.InsertPoints(2, 0, 3); }, "Недопустимый номер контура"},
    {"InsertPointsPastThePartEnd", [](TShapePolylineM& s) { s.InsertPoints(1, 3, 3); }, "Недопустимый номер точки"},
    {"InsertPointsBeforeTheStart", [](TShapePolylineM& s) { s.InsertPoints(0, -1, 3); }, "Недопустимый номер точки"},
    {"InsertPointsHuge", [](TShapePolylineM& s) { s.InsertPoints(0, 0, 2147483647); }, "Недопустимое число точек"},
    {"PartCountHuge", [](TShapePolylineM& s) { s.SetPartCount(2147483647); }, "Недопустимое число точек"},
    {"InsertPartBeyond", [](TShapePolylineM& s) { s.InsertPart(3); }, "Недопустимый номер контура"},
    {"DeletePartNegative", [](TShapePolylineM& s) { s.DeletePart(-1); }, "Недопустимый номер контура"},
    {"PartPointCountBadPart", [](TShapePolylineM& s) { s.GetPartPointCount(2); }, "Недопустимый номер контура"},
    {"PointByBadRunningIndex", [](TShapePolylineM& s) { s.GetPointByIndex(5); }, "Недопустимый номер контура"},
    {"SegmentOfOnePoint", [](TShapePolylineM& s) { s.SetSegmentLength(1, 4, 1); }, "Недопустимый номер точки"},
    {"MeasuresOfAnotherLength",
        [](TShapePolylineM& s) {
            s.SetPartsAndMeasures({{A}}, {{1}, {2}});
        },
        "Количество точек и соответствующих им мер различно"},
};

INSTANTIATE_TEST_SUITE_P(Multiparts, MultipartErrors, testing::ValuesIn(errorRows),
    [](const testing::TestParamInfo<ErrorRow>& info) { return info.param.name; });

TEST(Multiparts, PartCountsAndTheirUndo)
{
    TTestOwner owner;
    TShapePolyline shape(&owner);
    owner.journal.Clear();
    shape.SetPartPointCount(0, -3);
    EXPECT_EQ(shape.GetPartPointCount(0), 0);
    owner.journal.Clear();
    shape.SetPartPointCount(0, 0);
    EXPECT_FALSE(owner.journal.Undo());
    shape.SetPartCounts({2, 3});
    EXPECT_EQ(shape.GetPointCount(), 5);
    ASSERT_TRUE(owner.journal.Undo());
    EXPECT_EQ(shape.GetPartCount(), 1);
    EXPECT_EQ(shape.GetPointCount(), 0);
}

TEST(Multiparts, DeletePointsAndUndoBringBackMeasures)
{
    TTestOwner owner;
    TShapePolylineZ shape(&owner);
    shape.SetPartsZAndMeasures({{A, B, C, D, E}}, {{10, 20, 30, 40, 50}}, {{1, 2, 3, 4, 5}});
    shape.SetPointFlag(0, 3, true);
    owner.journal.Clear();
    shape.DeletePoints(0, 2, 3);
    EXPECT_TRUE(samePartPoints(shape.GetPartPoints(0), {A, B}));
    EXPECT_EQ(shape.Measures(), TDoubleDynMatrix({{1, 2}}));
    ASSERT_TRUE(owner.journal.Undo());
    EXPECT_TRUE(samePartPoints(shape.GetPartPoints(0), {A, B, C, D, E}));
    EXPECT_EQ(shape.Measures(), TDoubleDynMatrix({{1, 2, 3, 4, 5}}));
    EXPECT_EQ(shape.ZValues(), TDoubleDynMatrix({{10, 20, 30, 40, 50}}));
    EXPECT_TRUE(shape.GetPointFlag(0, 3));
    ASSERT_TRUE(owner.journal.Redo());
    EXPECT_TRUE(samePartPoints(shape.GetPartPoints(0), {A, B}));
}

TEST(Multiparts, DeletePartUndoBringsBackPointsFlagsAndObject)
{
    TTestOwner owner;
    TShapePolygonM shape(&owner);
    shape.SetPartsAndMeasures({{A, B, C}, {D, E, {5, 5}}}, {{1, 2, 3}, {4, 5, 6}});
    shape.SetPointFlag(1, 1, true);
    QObject object;
    shape.SetPartObject(1, &object);
    owner.journal.Clear();
    shape.DeletePart(1);
    EXPECT_EQ(shape.GetPartCount(), 1);
    EXPECT_EQ(shape.GetPartObject(0), nullptr);
    ASSERT_TRUE(owner.journal.Undo());
    ASSERT_EQ(shape.GetPartCount(), 2);
    EXPECT_TRUE(samePartPoints(shape.GetPartPoints(1), {D, E, {5, 5}}));
    EXPECT_EQ(shape.Measures()[1], TDoubleDynArray({4, 5, 6}));
    EXPECT_TRUE(shape.GetPointFlag(1, 1));
    EXPECT_FALSE(shape.GetPointFlag(1, 0));
    EXPECT_EQ(shape.GetPartObject(1), &object);
}

TEST(Multiparts, FailedRowShiftLeavesTheShapeUnchanged)
{
    TTestOwner owner;
    TShapePolygonZ shape(&owner);
    shape.SetPartsZAndMeasures({{A, B, C}, {D, E, {5, 5}}}, {{1, 2, 3}, {4, 5, 6}}, {});
    owner.journal.Clear();
    MultipartRowShiftHook = [] { throw std::bad_alloc(); };
    EXPECT_THROW(shape.InsertPart(1), std::bad_alloc);
    EXPECT_THROW(shape.DeletePart(0), std::bad_alloc);
    MultipartRowShiftHook = nullptr;
    EXPECT_EQ(shape.GetPartCount(), 2);
    EXPECT_TRUE(samePartPoints(shape.GetPartPoints(0), {A, B, C}));
    EXPECT_TRUE(samePartPoints(shape.GetPartPoints(1), {D, E, {5, 5}}));
    EXPECT_EQ(shape.ZValues(), TDoubleDynMatrix({{1, 2, 3}, {4, 5, 6}}));
    EXPECT_EQ(shape.GetPointCount(), 6);
    EXPECT_FALSE(owner.journal.Undo());
}

// A count of parts is set in one step, however large: a stored count of hundreds of thousands of
// empty parts reads as fast as it is written, and one undo brings the cut rows back whole.
TEST(Multiparts, PartCountChangesAreOneStepBothWays)
{
    TTestOwner owner;
    TShapePolygonZ shape(&owner);
    shape.SetPartsZAndMeasures({{A, B, C}, {D, E, {5, 5}}, {C, D, E}}, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}},
        {{-1, -2, -3}, {-4, -5, -6}, {-7, -8, -9}});
    shape.SetPointFlag(2, 1, true);
    QObject object;
    shape.SetPartObject(2, &object);
    owner.journal.Clear();

    constexpr int many = 300'000;
    shape.SetPartCount(many);
    ASSERT_EQ(shape.GetPartCount(), many);
    EXPECT_EQ(shape.GetPointCount(), 9);
    EXPECT_EQ(shape.ZValues().size(), many);
    EXPECT_EQ(shape.GetPartObject(many - 1), nullptr);
    EXPECT_FALSE(shape.GetPointFlag(2, 0));
    ASSERT_TRUE(owner.journal.Undo());
    EXPECT_EQ(shape.GetPartCount(), 3);
    EXPECT_FALSE(owner.journal.Undo());
    ASSERT_TRUE(owner.journal.Redo());
    EXPECT_EQ(shape.GetPartCount(), many);

    owner.journal.Clear();
    shape.SetPartCount(1);
    EXPECT_EQ(shape.GetPartCount(), 1);
    EXPECT_EQ(shape.GetPointCount(), 3);
    EXPECT_EQ(shape.ZValues(), TDoubleDynMatrix({{1, 2, 3}}));
    ASSERT_TRUE(owner.journal.Undo());
    ASSERT_EQ(shape.GetPartCount(), many);
    EXPECT_TRUE(samePartPoints(shape.GetPartPoints(2), {C, D, E}));
    EXPECT_EQ(shape.ZValues()[1], TDoubleDynArray({4, 5, 6}));
    EXPECT_EQ(shape.Measures()[2], TDoubleDynArray({-7, -8, -9}));
    EXPECT_TRUE(shape.GetPointFlag(2, 1));
    EXPECT_FALSE(shape.GetPointFlag(2, 0));
    EXPECT_EQ(shape.GetPartObject(2), &object);
    EXPECT_EQ(shape.GetPointCount(), 9);
    ASSERT_TRUE(owner.journal.Redo());
    EXPECT_EQ(shape.GetPartCount(), 1);
    EXPECT_EQ(shape.Measures(), TDoubleDynMatrix({{-1, -2, -3}}));
}

TEST(Multiparts, SetPartsKeepsRowsAlignedAndUndoesWhole)
{
    TTestOwner owner;
    TShapePolygonZ shape(&owner);
    shape.SetPartsZAndMeasures({{A, B, C}, {D, E, {5, 5}}}, {{1, 2, 3}, {4, 5, 6}}, {{-1, -2, -3}, {-4, -5, -6}});
    shape.SetPointFlag(1, 2, true);
    owner.journal.Clear();
    owner.notifications.clear();

    // The first row keeps its length, the second loses a point, a third comes.
    shape.SetParts({{E, D, C}, {A, B}, {C, D, E, A}});
    EXPECT_TRUE(samePartPoints(shape.GetPartPoints(0), {E, D, C}));
    EXPECT_EQ(shape.ZValues(), TDoubleDynMatrix({{1, 2, 3}, {4, 5}, {0, 0, 0, 0}}));
    EXPECT_EQ(shape.Measures(), TDoubleDynMatrix({{-1, -2, -3}, {-4, -5}, {0, 0, 0, 0}}));
    EXPECT_FALSE(shape.GetPointFlag(1, 1));
    EXPECT_FALSE(shape.GetPointFlag(2, 3));
    EXPECT_EQ(shape.GetPointCount(), 9);
    EXPECT_FALSE(owner.notifications.empty());

    ASSERT_TRUE(owner.journal.Undo());
    EXPECT_FALSE(owner.journal.Undo());
    ASSERT_EQ(shape.GetPartCount(), 2);
    EXPECT_TRUE(samePartPoints(shape.GetPartPoints(1), {D, E, {5, 5}}));
    EXPECT_EQ(shape.ZValues(), TDoubleDynMatrix({{1, 2, 3}, {4, 5, 6}}));
    EXPECT_TRUE(shape.GetPointFlag(1, 2));
    EXPECT_EQ(shape.GetPointCount(), 6);
    ASSERT_TRUE(owner.journal.Redo());
    EXPECT_TRUE(samePartPoints(shape.GetPartPoints(2), {C, D, E, A}));
    EXPECT_EQ(shape.Measures()[1], TDoubleDynArray({-4, -5}));
    EXPECT_EQ(shape.GetPointCount(), 9);
}

TEST(Multiparts, PointEditing)
{
    TTestOwner owner;
    TShapePolyline shape(&owner);
    shape.SetPartCount(0);
    shape.InsertPoint(3, 7, D);
    EXPECT_EQ(shape.GetPartCount(), 1);
    EXPECT_TRUE(samePartPoints(shape.GetPartPoints(0), {D}));
    owner.journal.Clear();
    owner.notifications.clear();
    shape.SetPartPoint(0, 0, D);
    EXPECT_FALSE(owner.journal.Undo());
    EXPECT_TRUE(owner.notifications.empty());

    shape.SetParts({{A, B}, {C, D, E}, {{7, 7}, {8, 8}}});
    EXPECT_TRUE(samePartPoints({shape.GetEndPoint(5)}, {{8, 8}}));
    EXPECT_TRUE(samePartPoints({shape.GetEndPoint(2)}, {C}));
    EXPECT_TRUE(samePartPoints({shape.GetEndPoint(6)}, {A}));
    int part, index;
    shape.PointIndexToPartPoint(4, part, index);
    EXPECT_EQ(part, 1);
    EXPECT_EQ(index, 2);
    shape.PointIndexToPartPoint(7, part, index);
    EXPECT_EQ(part, -1);
    EXPECT_EQ(shape.PartPointToIndex(2, 1), 6);
}

TEST(Multiparts, SegmentsRunToTheNextPointAndWrap)
{
    TShapePolyline shape(TModelPointDynMatrix {{A}, {A, B, C}});
    EXPECT_DOUBLE_EQ(shape.GetSegmentAngle(1, 0), 0);
    EXPECT_DOUBLE_EQ(shape.GetSegmentAngle(1, 2), std::numbers::pi);
    shape.SetSegmentAngle(1, 0, std::numbers::pi / 2);
    EXPECT_TRUE(samePartPoints(shape.GetPartPoints(1), {A, {0, 1}, C}));
    // The last segment runs back to the first point, which moves.
    shape.SetSegmentLength(1, 2, 1);
    EXPECT_TRUE(samePartPoints(shape.GetPartPoints(1), {{1, 0}, {0, 1}, C}));
    for (const auto& operation : std::initializer_list<std::function<void()>> {[&] { shape.GetSegmentAngle(0, 0); },
             [&] { shape.SetSegmentAngle(0, 0, 1); }, [&] { shape.SetSegmentLength(0, 0, 1); },
             [&] { shape.SetSegmentLength(1, 3, 1); }}) {
        EXPECT_EQ(messageOf(operation), "Недопустимый номер точки");
    }
    EXPECT_TRUE(samePartPoints(shape.GetPartPoints(0), {A}));
}

TEST(Multiparts, TurnAngles)
{
    TShapePolyline line(TModelPointDynMatrix {{A, {1, 0}, {2, 0}}});
    line.SetTurnAngle(0, 0, std::numbers::pi / 2);
    EXPECT_TRUE(samePartPoints(line.GetPartPoints(0), {A, {0, 1}, {2, 0}}));
    TShapePolygon square(TModelPointDynMatrix {{A, {1, 0}, {1, 1}, {0, 1}}});
    // The closing edge runs from (0, 1) down to (0, 0): direction -90 degrees; turned by +90 the first edge runs along
    // +X.
    square.SetTurnAngle(0, 0, std::numbers::pi / 2);
    EXPECT_TRUE(samePartPoints(square.GetPartPoints(0), {A, {1, 0}, {1, 1}, {0, 1}}));
    square.SetTurnAngle(0, 0, std::numbers::pi);
    EXPECT_TRUE(samePartPoints(square.GetPartPoints(0), {A, {0, 1}, {1, 1}, {0, 1}}));
}

TEST(Multiparts, StreamRoundTrip)
{
    TShapePolygonZ shape(TModelPointDynMatrix {{A, B, C}, {D, E, {5, 5}}}, TDoubleDynMatrix {{1, 2, 3}, {4, 5, 6}},
        TDoubleDynMatrix {{7, 8, 9}, {10, 11, 12}});
    std::unique_ptr<QBuffer> state = SaveFigureState(shape);
    TShapePolygonZ copy;
    state->open(QIODevice::ReadOnly);
    copy.LoadFromStream(*state);
    EXPECT_TRUE(samePartPoints(copy.GetAllPoints(), shape.GetAllPoints()));
    EXPECT_EQ(copy.Measures(), shape.Measures());
    EXPECT_EQ(copy.ZValues(), shape.ZValues());
}

// ---------------------------------------------------------------------------
// Measured and 3-D

TEST(MeasuredMultiparts, ConstructorsAndMatrices)
{
    EXPECT_EQ(messageOf([] {
        TShapePolylineM(TModelPointDynArray {A, B, C}, TDoubleDynArray {1, 2});
    }),
        "Количество точек и соответствующих им мер различно");
    EXPECT_EQ(TShapePolylineM(TModelPointDynArray {}, TDoubleDynArray {}).GetPartCount(), 0);
    const TShapePolygonZ z(
        TModelPointDynMatrix {{A, B, C}, {D, E, C}}, TDoubleDynMatrix {{1, 2, 3}, {4, 5, 6}}, TDoubleDynMatrix {});
    EXPECT_EQ(z.Measures(), TDoubleDynMatrix({{0, 0, 0}, {0, 0, 0}}));
    EXPECT_EQ(z.ZValues(), TDoubleDynMatrix({{1, 2, 3}, {4, 5, 6}}));
    EXPECT_EQ(messageOf([] {
        TShapePolylineZ(TModelPointDynArray {A, B}, TDoubleDynArray {1}, TDoubleDynArray {});
    }),
        "Количество точек и соответствующих им высотных отметок различно");

    TShapePolylineM m(TModelPointDynMatrix {{A, B}, {C, D}}, TDoubleDynMatrix {{1, 2}, {3, 4}});
    m.SetAllMsFlat({5, 6, 7, 8});
    EXPECT_EQ(m.GetPartCount(), 1);
    EXPECT_EQ(m.GetPartPointCount(0), 4);
    m.InsertPointWithMeasure(0, -1, E, 7.5);
    EXPECT_TRUE(samePartPoints({m.GetPartPoint(0, 4)}, {E}));
    EXPECT_EQ(m.GetPointM(0, 4), 7.5);

    TShapePolylineM empty(TModelPointDynMatrix {{}, {}}, TDoubleDynMatrix {{}, {}});
    EXPECT_EQ(empty.GetAverageM(), 0);
}

TEST(MeasuredMultiparts, UndoOfSetAllZsRestoresTheOldValues)
{
    TTestOwner owner;
    TShapePolylineZ shape(&owner);
    shape.SetAllZsFlat({1, 2});
    owner.journal.Clear();
    shape.SetAllZs({{3, 4, 5}});
    shape.SetPointZ(0, 1, 9);
    ASSERT_TRUE(owner.journal.Undo());
    EXPECT_EQ(shape.ZValues(), TDoubleDynMatrix({{3, 4, 5}}));
    ASSERT_TRUE(owner.journal.Undo());
    EXPECT_EQ(shape.ZValues(), TDoubleDynMatrix({{1, 2}}));
    EXPECT_EQ(shape.GetPartPointCount(0), 2);
}

TEST(MeasuredMultiparts, SpatialLengths)
{
    const TShapePolylineZ line(TModelPointDynArray {A, {3, 4}}, TDoubleDynArray {0, 12}, TDoubleDynArray {});
    EXPECT_DOUBLE_EQ(line.GetLength3D(), 13);
    EXPECT_DOUBLE_EQ(line.GetPerimeter3D(), 0);
    const TShapePolygonZ ring(TModelPointDynArray {A, {3, 4}, {3, 0}}, TDoubleDynArray {0, 12, 0}, TDoubleDynArray {});
    EXPECT_DOUBLE_EQ(ring.GetLength3D(), 13 + std::hypot(4.0, 12.0) + 3);
    EXPECT_DOUBLE_EQ(ring.GetAverageZ(), 4);
}

// The measures and the z values of a 3-D shape: each row kind set one point
// at a time, all at once, with a new point, and averaged, each undone in one step.
struct RowKind
{
    const char* name;
    std::function<const TDoubleDynMatrix&(const TShapePolylineZ&)> rows;
    std::function<void(TShapePolylineZ&, int, int, double)> setPoint;
    std::function<void(TShapePolylineZ&, const TDoubleDynMatrix&)> setAll;
    std::function<void(TShapePolylineZ&, const TModelPoint&, double)> append;
    std::function<void(TShapePolylineZ&, int, int, const TModelPoint&, double)> insert;
    std::function<double(const TShapePolylineZ&)> average;
    const char* pointCaption;
    const char* allCaption;
};

class MultipartRows : public testing::TestWithParam<RowKind>
{
protected:
    MultipartRows()
    {
        shape.SetParts({{A, B, C}, {D, E}});
        GetParam().setAll(shape, {{1, 2, 3}, {4, 5}});
        owner.journal.Clear();
        owner.notifications.clear();
    }
    const TDoubleDynMatrix& rows() const { return GetParam().rows(shape); }

    TTestOwner owner;
    TShapePolylineZ shape {&owner};
};

TEST_P(MultipartRows, OnePointValueIsOneUndoStep)
{
    GetParam().setPoint(shape, 1, 0, 9);
    EXPECT_EQ(rows(), TDoubleDynMatrix({{1, 2, 3}, {9, 5}}));
    EXPECT_EQ(owner.journal.UndoBlocks().back()->GetName(), QString::fromUtf8(GetParam().pointCaption));
    EXPECT_EQ(owner.notifications.size(), 1u);
    GetParam().setPoint(shape, 1, 0, 9);
    EXPECT_EQ(owner.notifications.size(), 1u);
    ASSERT_TRUE(owner.journal.Undo());
    EXPECT_EQ(rows(), TDoubleDynMatrix({{1, 2, 3}, {4, 5}}));
    EXPECT_FALSE(owner.journal.Undo());
    EXPECT_EQ(messageOf([&] { GetParam().setPoint(shape, 1, 2, 0); }), "Недопустимый номер точки");
    EXPECT_EQ(messageOf([&] { GetParam().setPoint(shape, 2, 0, 0); }), "Недопустимый номер контура");
    shape.SetProtected(true);
    EXPECT_NO_THROW(GetParam().setPoint(shape, 0, 0, 1));
    EXPECT_THROW(GetParam().setPoint(shape, 0, 0, 2), EFigureError);
}

TEST_P(MultipartRows, AllValuesReshapeThePartsAndUndoWhole)
{
    GetParam().setAll(shape, {{6}, {7, 8}, {9}});
    EXPECT_EQ(rows(), TDoubleDynMatrix({{6}, {7, 8}, {9}}));
    EXPECT_EQ(shape.GetPartCount(), 3);
    EXPECT_EQ(shape.GetPartPointCount(1), 2);
    EXPECT_EQ(owner.journal.UndoBlocks().back()->GetName(), QString::fromUtf8(GetParam().allCaption));
    ASSERT_TRUE(owner.journal.Undo());
    EXPECT_EQ(rows(), TDoubleDynMatrix({{1, 2, 3}, {4, 5}}));
    EXPECT_TRUE(samePartPoints(shape.GetAllPoints(), {A, B, C, D, E}));
    EXPECT_FALSE(owner.journal.Undo());
}

TEST_P(MultipartRows, NewPointsCarryTheirValue)
{
    GetParam().append(shape, {5, 5}, 7);
    EXPECT_EQ(rows(), TDoubleDynMatrix({{1, 2, 3}, {4, 5, 7}}));
    EXPECT_EQ(owner.journal.UndoBlocks().back()->GetName(), QStringLiteral("Добавление точки в фигуру"));
    // A part out of range means the last part, an index out of range its end.
    GetParam().insert(shape, -1, 99, {6, 6}, 8);
    GetParam().insert(shape, 0, 1, {7, 7}, 6);
    EXPECT_EQ(rows(), TDoubleDynMatrix({{1, 6, 2, 3}, {4, 5, 7, 8}}));
    EXPECT_TRUE(samePartPoints(shape.GetPartPoints(1), {D, E, {5, 5}, {6, 6}}));
    ASSERT_TRUE(owner.journal.Undo());
    ASSERT_TRUE(owner.journal.Undo());
    ASSERT_TRUE(owner.journal.Undo());
    EXPECT_EQ(rows(), TDoubleDynMatrix({{1, 2, 3}, {4, 5}}));
    EXPECT_FALSE(owner.journal.Undo());
}

TEST_P(MultipartRows, AverageOverEveryPoint)
{
    EXPECT_DOUBLE_EQ(GetParam().average(shape), 3);
    GetParam().setAll(shape, {{}, {}});
    EXPECT_EQ(GetParam().average(shape), 0);
}

const RowKind rowKinds[] = {
    {"Measures", [](const TShapePolylineZ& s) -> const TDoubleDynMatrix& { return s.Measures(); },
        [](TShapePolylineZ& s, int part, int index, double value) { s.SetPointM(part, index, value); },
        [](TShapePolylineZ& s, const TDoubleDynMatrix& values) { s.SetAllMs(values); },
        [](TShapePolylineZ& s, const TModelPoint& point, double value) { s.AppendPointWithMeasure(point, value); },
        [](TShapePolylineZ& s, int part, int index, const TModelPoint& point, double value) {
            s.InsertPointWithMeasure(part, index, point, value);
        },
        [](const TShapePolylineZ& s) { return s.GetAverageM(); }, "Изменение меры точки фигуры",
        "Изменение меры точек фигуры"},
    {"ZValues", [](const TShapePolylineZ& s) -> const TDoubleDynMatrix& { return s.ZValues(); },
        [](TShapePolylineZ& s, int part, int index, double value) { s.SetPointZ(part, index, value); },
        [](TShapePolylineZ& s, const TDoubleDynMatrix& values) { s.SetAllZs(values); },
        [](TShapePolylineZ& s, const TModelPoint& point, double value) {
            s.AppendPointWithZAndMeasure(point, value, 0);
        },
        [](TShapePolylineZ& s, int part, int index, const TModelPoint& point, double value) {
            s.InsertPointWithZAndMeasure(part, index, point, value, 0);
        },
        [](const TShapePolylineZ& s) { return s.GetAverageZ(); }, "Изменение z-координаты точки фигуры",
        "Изменение z-координат точек фигуры"},
};

INSTANTIATE_TEST_SUITE_P(MeasuredMultiparts, MultipartRows, testing::ValuesIn(rowKinds),
    [](const testing::TestParamInfo<RowKind>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Factories and the compact stream

TEST(ShapeFactories, EllipseAndRectangle)
{
    auto ellipse = CreateEllipseShape(-1, 5, 0, 0, 1, 1);
    ASSERT_EQ(ellipse->GetPointCount(), 90);
    EXPECT_TRUE(samePartPoints({ellipse->GetPartPoint(0, 0)}, {{1, 0}}));
    const double a = -4 * std::numbers::pi / 180;
    EXPECT_TRUE(samePartPoints({ellipse->GetPartPoint(0, 1)}, {{std::cos(a), std::sin(a)}}));
    auto open = CreateEllipseShape(-1, 3, 0, 0, 1, 1);
    ASSERT_EQ(open->GetPointCount(), 91);
    EXPECT_TRUE(samePartPoints({open->GetPartPoint(0, 90)}, {open->GetPartPoint(0, 0)}));
    EXPECT_EQ(messageOf([] { CreateEllipseShape(10, 8, 0, 0, 1, 1); }), "Фигура имеет неподдерживаемый формат");

    auto rect = CreateRectangleShape(TModelRect {0, 10, 20, 0}, 1, 5);
    EXPECT_TRUE(samePartPoints(
        rect->GetPartPoints(0), {{0, 10}, {10, 10}, {20, 10}, {20, 5}, {20, 0}, {10, 0}, {0, 0}, {0, 5}}));
    auto corners = CreateRectangleShape(TModelRect {0, 10, 20, 0}, 0, 3);
    EXPECT_TRUE(samePartPoints(corners->GetPartPoints(0), {{0, 10}, {20, 10}, {20, 0}, {0, 0}, {0, 10}}));
    EXPECT_EQ(BaseShapeType(0), 1);
    EXPECT_EQ(BaseShapeType(99), 1);
    EXPECT_EQ(messageOf([] { CreateShapeFigure(7); }), "Фигура имеет неподдерживаемый формат");
}

namespace {

template<class T> void put(QByteArray& bytes, T value)
{
    bytes.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

QByteArray compactPolylineM()
{
    QByteArray bytes;
    put<std::uint8_t>(bytes, 23);
    put<std::int32_t>(bytes, 5);
    put<std::int32_t>(bytes, 2);
    for (int i = 0; i < 4; ++i) {
        put<double>(bytes, 0);
    }
    for (int i = 0; i < 5; ++i) {
        put<double>(bytes, i);
        put<double>(bytes, 10 * i);
    }
    put<std::int32_t>(bytes, 2);
    put<std::int32_t>(bytes, 3);
    put<double>(bytes, 0);
    put<double>(bytes, 0);
    for (int i = 0; i < 5; ++i) {
        put<double>(bytes, 100 + i);
    }
    return bytes;
}

} // namespace

TEST(ShapeFactories, CompactStreamKeepsPartsAndMeasures)
{
    QByteArray bytes = compactPolylineM();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    std::unique_ptr<TShapeFigure> figure = ReadShapeFromZStream(buffer);
    auto* shape = dynamic_cast<TShapePolylineM*>(figure.get());
    ASSERT_NE(shape, nullptr);
    ASSERT_EQ(shape->GetPartCount(), 2);
    EXPECT_TRUE(samePartPoints(shape->GetPartPoints(1), {{2, 20}, {3, 30}, {4, 40}}));
    EXPECT_EQ(shape->Measures(), TDoubleDynMatrix({{100, 101}, {102, 103, 104}}));
}

TEST(ShapeFactories, CompactStreamCountsAreBoundedByTheStream)
{
    struct Row
    {
        const char* name;
        int offset; // of the int32 to replace
        std::int32_t value;
    };
    const Row rows[] = {
        {"HugePointCount", 1, 0x7FFFFFFF},
        {"NegativePointCount", 1, -1},
        {"HugePartCount", 5, 0x40000000},
        {"PartCountBeyondTheStream", 5, 100000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QByteArray bytes = compactPolylineM();
        std::memcpy(bytes.data() + row.offset, &row.value, 4);
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        EXPECT_THROW(ReadShapeFromZStream(buffer), EReadError);
    }
    QByteArray bytes = compactPolylineM();
    const std::int32_t wrong = 4;
    std::memcpy(bytes.data() + 1 + 8 + 32 + 80 + 4, &wrong, 4);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    EXPECT_EQ(messageOf([&] { ReadShapeFromZStream(buffer); }),
        "Суммарное число точек в Points и сумма длин контуров в PartCounts разные");
    QByteArray cut = compactPolylineM().left(60);
    QBuffer shortBuffer(&cut);
    shortBuffer.open(QIODevice::ReadOnly);
    EXPECT_THROW(ReadShapeFromZStream(shortBuffer), EReadError);
}

// ---------------------------------------------------------------------------
// Clean-ups and area

TEST(MultipartCleanups, CloseAndExtraPoints)
{
    TShapePolyline duplicates(TModelPointDynMatrix {{A, B, B, C}});
    EXPECT_TRUE(duplicates.DeleteClosePoints(true, 0));
    EXPECT_EQ(duplicates.GetPointCount(), 4);
    EXPECT_TRUE(duplicates.DeleteClosePoints(false, 0));
    EXPECT_TRUE(samePartPoints(duplicates.GetPartPoints(0), {A, B, C}));
    TShapePolygon triangle(TModelPointDynMatrix {{A, A, A}});
    EXPECT_FALSE(triangle.DeleteClosePoints(false, 1));

    TShapePolyline line(TModelPointDynMatrix {{A, B, C, D}});
    EXPECT_TRUE(line.DeleteExtraPoints(false, 0.01));
    EXPECT_TRUE(samePartPoints(line.GetPartPoints(0), {A, D}));

    TShapePolygon square(TModelPointDynMatrix {{A, {1, 0}, {2, 0}, {2, 2}, {0, 2}}});
    EXPECT_TRUE(square.DeleteExtraPoints(false, 0.01));
    EXPECT_TRUE(samePartPoints(square.GetPartPoints(0), {A, {2, 0}, {2, 2}, {0, 2}}));
    EXPECT_FALSE(square.DeleteExtraPoints(false, 0.01));
    EXPECT_EQ(square.GetPointCount(), 4);

    TShapePolygon flat(TModelPointDynMatrix {{A, B, C, D, E}});
    flat.DeleteExtraPoints(false, 0.01);
    EXPECT_EQ(flat.GetPointCount(), 3);
}

TEST(MultipartCleanups, IntermediatePoints)
{
    TShapePolyline line(TModelPointDynMatrix {{A, {2.5, 0}}});
    EXPECT_FALSE(line.InsertIntermediatePoints(0, 0));
    EXPECT_TRUE(line.InsertIntermediatePoints(0, 1));
    EXPECT_TRUE(samePartPoints(line.GetPartPoints(0), {A, {2.5 / 3, 0}, {5.0 / 3, 0}, {2.5, 0}}));
    TShapePolylineM measured(TModelPointDynArray {A, {4, 0}}, TDoubleDynArray {0, 8});
    EXPECT_TRUE(measured.InsertIntermediatePoints(0, 1.5));
    EXPECT_EQ(measured.Measures(), TDoubleDynMatrix({{0, 8.0 / 3, 16.0 / 3, 8}}));
}

TEST(MultipartCleanups, SimplifyAndArea)
{
    TShapePolygon square(TModelPointDynMatrix {{A, {2, 0}, {2, 2}, {0, 2}}});
    EXPECT_FALSE(square.Simplify(false, false));
    EXPECT_EQ(square.GetPointCount(), 4);
    EXPECT_DOUBLE_EQ(square.GetArea(), 4);

    TShapePolygon twice(TModelPointDynMatrix {{A, {2, 0}, {2, 2}, {0, 2}}, {A, {2, 0}, {2, 2}, {0, 2}}});
    EXPECT_DOUBLE_EQ(RingsArea(twice.Parts(), true), 8);
    EXPECT_DOUBLE_EQ(twice.GetArea(), 0);

    TShapePolygon eight(TModelPointDynMatrix {{A, {2, 2}, {2, 0}, {0, 2}}});
    EXPECT_DOUBLE_EQ(eight.GetArea(), 2);
    EXPECT_TRUE(eight.Simplify(false, false));
    bool crossing = false;
    for (const TModelPoint& p : eight.GetAllPoints()) {
        crossing = crossing || (std::abs(p.X - 1) < 1e-9 && std::abs(p.Y - 1) < 1e-9);
    }
    EXPECT_TRUE(crossing);
    EXPECT_EQ(eight.GetPartCount(), 2);
}

TEST(MultipartCleanups, CrossingValuesFollowTheSegmentParameter)
{
    // The crossing of (0,0)-(4,4) with (4,0)-(0,1) lies at (0.8, 0.8): a
    // fifth along the first segment (z 0 to 10: 2) and four fifths along the
    // second (z 10 to 0: 2 again), so both segments give the crossing z 2 and
    // measure 1.
    TShapePolygonZ eight(
        TModelPointDynArray {A, {4, 4}, {4, 0}, {0, 1}}, TDoubleDynArray {0, 10, 10, 0}, TDoubleDynArray {0, 5, 5, 0});
    ASSERT_TRUE(eight.Simplify(false, false));
    bool found = false;
    for (int part = 0; part < eight.GetPartCount(); ++part) {
        for (int i = 0; i < eight.GetPartPointCount(part); ++i) {
            const TModelPoint p = eight.GetPartPoint(part, i);
            if (std::abs(p.X - 0.8) < 1e-9 && std::abs(p.Y - 0.8) < 1e-9) {
                found = true;
                EXPECT_NEAR(eight.GetPointZ(part, i), 2, 1e-9);
                EXPECT_NEAR(eight.GetPointM(part, i), 1, 1e-9);
            }
        }
    }
    EXPECT_TRUE(found);
}

TEST(MultipartCleanups, AreaIsCachedUntilTheCoordinatesChange)
{
    TShapePolygon square(TModelPointDynMatrix {{A, {2, 0}, {2, 2}, {0, 2}}});
    EXPECT_DOUBLE_EQ(square.GetArea(), 4);
    EXPECT_TRUE(square.IsCacheValid(4));
    square.SetPartPoint(0, 2, {4, 4});
    EXPECT_FALSE(square.IsCacheValid(4));
    EXPECT_DOUBLE_EQ(square.GetArea(), 8);
    EXPECT_EQ(TShapePolyline().GetArea(), 0);
}

// ---------------------------------------------------------------------------
// Adjust points

TEST(MultipartAdjustPoints, KindsOfAPolylineAndAPolygon)
{
    const TShapePolyline line(TModelPointDynMatrix {{A, {10, 0}, {20, 0}}});
    ASSERT_EQ(line.GetAdjustPointCount(), 7);
    const std::uint8_t lineKinds[]
        = {akPartEnd, akInsertion, akShapePoint, akInsertion, akPartEnd, akInsertion, akInsertion};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(line.GetAdjustPoint(i).Kind, lineKinds[i]);
    }
    EXPECT_DOUBLE_EQ(line.GetAdjustPoint(1).X, 5);
    EXPECT_DOUBLE_EQ(line.GetAdjustPoint(5).X, 20 + TShapeMultipart::EndHandleLength);
    EXPECT_DOUBLE_EQ(line.GetAdjustPoint(6).X, -TShapeMultipart::EndHandleLength);

    const TShapePolygon ring(TModelPointDynMatrix {{A, {10, 0}, {10, 10}}});
    const std::uint8_t ringKinds[]
        = {akShapePoint, akInsertion, akShapePoint, akInsertion, akShapePoint, akInsertion, akHidden};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ring.GetAdjustPoint(i).Kind, ringKinds[i]);
    }
    EXPECT_DOUBLE_EQ(ring.GetAdjustPoint(5).Y, 5);

    const TShapePolyline two(TModelPointDynMatrix {{A, B}, {C, D, E}});
    const TAdjustPoint fifth = two.GetAdjustPoint(5);
    EXPECT_EQ(fifth.X, C.X);
    EXPECT_EQ(fifth.Kind, akPartEnd);

    TShapePolyline single(TModelPointDynMatrix {{D}});
    EXPECT_EQ(single.GetAdjustPoint(1).Kind, akShapePoint);
    EXPECT_EQ(single.GetAdjustPoint(0).Kind, akHidden);
    single.SetProtected(true);
    EXPECT_EQ(single.GetAdjustPointCount(), 0);
}

TEST(MultipartAdjustPoints, Captions)
{
    const TShapePolyline line(TModelPointDynMatrix {{A, B, C}});
    const struct
    {
        int index;
        const char* caption;
    } rows[] = {
        {2, "Перемещение точки $ic2$i0"},
        {6, "Добавление новой точки\r\nперед первой точкой"},
        {5, "Добавление новой точки\r\nпосле последней точки"},
        {3, "Добавление новой точки\r\nмежду точками $ic2$i0 и $ic3$i0"},
        {7, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.index);
        EXPECT_EQ(line.GetAdjustPointCaption(row.index, 0).toStdString(), row.caption);
    }
    const TShapePolygon two(TModelPointDynMatrix {{A, B, C}, {C, D, E}});
    EXPECT_EQ(two.GetAdjustPointCaption(7, 0).toStdString(), "Перемещение точки $ic1$i0 в контуре $ic2$i0");
    EXPECT_EQ(two.GetAdjustPointCaption(5, 0).toStdString(),
        "Добавление новой точки\r\nмежду точками $ic3$i0 и $ic1$i0 в контуре $ic1$i0");
}

TEST(MultipartAdjustPoints, DragAndDelete)
{
    TTestOwner owner;
    TShapePolyline line(&owner);
    line.SetParts({{A, B, C}});
    line.MoveAdjustPoint(6, {}, {-1, 0}, 2);
    EXPECT_EQ(line.GetPointCount(), 3);
    line.MoveAdjustPoint(6, {}, {-1, 0}, 3);
    EXPECT_TRUE(samePartPoints(line.GetPartPoints(0), {{-1, 0}, A, B, C}));
    EXPECT_TRUE(samePartPoints(line.RubberBandNeighbours(2), {{-1, 0}, B}));

    TShapePolygon ring(&owner);
    ring.SetParts({{A, B, C}, {D, E, {5, 5}, {6, 6}}});
    EXPECT_FALSE(ring.DeleteAdjustPoints({1, 14, 16, -1}));
    owner.journal.Clear();
    EXPECT_TRUE(ring.DeleteAdjustPoints({0}));
    EXPECT_EQ(ring.GetPartCount(), 1);
    EXPECT_TRUE(samePartPoints(ring.GetPartPoints(0), {D, E, {5, 5}, {6, 6}}));
    ASSERT_TRUE(owner.journal.Undo());
    EXPECT_EQ(ring.GetPartCount(), 2);
    EXPECT_TRUE(samePartPoints(ring.GetPartPoints(0), {A, B, C}));
}

// ---------------------------------------------------------------------------
// Property-stream form

TEST(ShapePropertyStream, RoundTripOfEveryBaseKind)
{
    auto stream = CreateMemoryPropertyStream(QString(), &PropertyStreamOldClass());
    const TShapePolygonZ polygon(TModelPointDynMatrix {{A, B, C}, {D, E, {5, 5}}},
        TDoubleDynMatrix {{1, 2, 3}, {4, 5, 6}}, TDoubleDynMatrix {{7, 8, 9}, {10, 11, 12}});
    const TShapeMultipointM multipoint(TModelPointDynArray {A, D}, TDoubleDynArray {3, 4});
    const TShapePointZ point(TModelPoint {1, 2}, 3, 4);
    stream->BeginSection(QStringLiteral("Shapes"));
    WriteShapeToPropertyStream(*stream, polygon, true, true);
    WriteShapeToPropertyStream(*stream, multipoint, false, true);
    WriteShapeToPropertyStream(*stream, point, false, false);
    stream->CloseSection();

    ASSERT_TRUE(stream->OpenSection(QStringLiteral("Shapes")));
    TShapePolygonZ polygonCopy;
    ReadShapeFromPropertyStream(*stream, polygonCopy, true, true);
    EXPECT_TRUE(samePartPoints(polygonCopy.GetAllPoints(), polygon.GetAllPoints()));
    EXPECT_EQ(polygonCopy.Measures(), polygon.Measures());
    EXPECT_EQ(polygonCopy.ZValues(), polygon.ZValues());
    TShapeMultipointM multipointCopy;
    ReadShapeFromPropertyStream(*stream, multipointCopy, false, true);
    EXPECT_TRUE(samePartPoints(multipointCopy.Points(), {A, D}));
    EXPECT_EQ(multipointCopy.Measures(), TDoubleDynArray({3, 4}));
    TShapePointZ pointCopy;
    ReadShapeFromPropertyStream(*stream, pointCopy, false, false);
    EXPECT_TRUE(samePartPoints({pointCopy.GetPoint()}, {{1, 2}}));
    EXPECT_EQ(pointCopy.GetZ(), 3);
    EXPECT_EQ(pointCopy.GetM(), 4);
    stream->CloseSection();
}

TEST(ShapePropertyStream, EmptyPolygonTypesAndCounts)
{
    auto stream = CreateMemoryPropertyStream(QString(), &PropertyStreamOldClass());
    TShapePolygon empty(TModelPointDynMatrix {});
    stream->BeginSection(QStringLiteral("Empty"));
    WriteShapeToPropertyStream(*stream, empty, true, true);
    stream->CloseSection();
    ASSERT_TRUE(stream->OpenSection(QStringLiteral("Empty")));
    EXPECT_EQ(stream->ReadInteger(QStringLiteral("ShapeType"), 0), 5);
    EXPECT_FALSE(stream->OpenSection(QStringLiteral("Polygon")));
    TShapePolygon polygon;
    ReadShapeFromPropertyStream(*stream, polygon, false, true);
    EXPECT_EQ(polygon.GetPartCount(), 0);
    stream->CloseSection();

    auto typed = CreateMemoryPropertyStream(QString(), &PropertyStreamOldClass());
    typed->WriteInteger(QStringLiteral("ShapeType"), 3, 0);
    typed->BeginSection(QStringLiteral("Polygon"));
    typed->WriteInteger(QStringLiteral("PartNumber"), 2147483647, 0);
    typed->CloseSection();
    TShapePolygon target;
    EXPECT_EQ(
        messageOf([&] { ReadShapeFromPropertyStream(*typed, target, true, true); }), "Несовместимые типы шейп-фигур");
    EXPECT_EQ(messageOf([&] { ReadShapeFromPropertyStream(*typed, target, false, true); }), "Недопустимое число точек");
    EXPECT_EQ(target.GetPointCount(), 3);
}

TEST(ShapesUnit, RegistersBothFileTypesOnce)
{
    const TShapesUnit& unit = InitializeShapesUnit();
    EXPECT_EQ(&InitializeShapesUnit(), &unit);
    const TFileTypeRegistration* shp = FileManager().FileType(unit.ShapeFileType);
    const TFileTypeRegistration* xml = FileManager().FileType(unit.ShapeXmlFileType);
    ASSERT_TRUE(shp);
    ASSERT_TRUE(xml);
    EXPECT_EQ(shp->Ext, QStringLiteral(".shp"));
    EXPECT_EQ(shp->TypeKey, QStringLiteral("Shape"));
    EXPECT_EQ(shp->Name, QStringLiteral("Шейп-файл"));
    EXPECT_EQ(xml->Ext, QStringLiteral(".shpxml"));
    EXPECT_EQ(xml->DialogTitle, QStringLiteral("Выбор шейп-файла XML"));
    EXPECT_EQ(FileManager().FindTypeKey(QStringLiteral("Shape")), unit.ShapeFileType);
    EXPECT_GT(unit.FirstRowId, 1'000'000'000);
    EXPECT_EQ(unit.FirstRowId, ShapePropertyId(spiGeometry)) << "one block of ids for the unit";
}
