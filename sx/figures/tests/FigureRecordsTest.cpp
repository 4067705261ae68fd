/*
 * Makes loads and edits fail part-way and compares the figure with a snapshot taken before.
 * DamagedRecord runs each kind in the table with and without an owner, once with a truncated
 * record and once with a whole one. FailedEdit throws from inside Edit after real changes have
 * been made. The owner collects notifications and undo blocks; in the runs named Alone it exists
 * but is not attached, so checks on it say something only in the WithJournal runs.
 */
#include "ShapeFixture.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <functional>

// Reading a figure's record changes nothing until the whole record has been
// read, and a failed edit leaves nothing of itself behind, whether the
// figure records into an undo journal or not.

namespace {

struct KindCase
{
    // Becomes part of the generated test name, so it may hold only characters allowed there and
    // must be unique in the table.
    const char* name;
    // A figure of the kind with the given owner, at a point that differs from the record's.
    std::function<TFigure*(IFigureEvents*)> make;
};

// The setters differ by kind, hence the chain of casts; a figure that matches no branch comes back
// unmoved. The same pointer is returned, so ownership stays with the caller, who can wrap the
// whole call in a unique_ptr.
TFigure* movedTo(TFigure* figure, const TModelPoint& point)
{
    if (auto* test = dynamic_cast<TTestPoint*>(figure)) {
        test->setPoint(point);
    } else if (auto* shape = dynamic_cast<TShapePoint*>(figure)) {
        shape->SetPoint(point);
    } else if (auto* multipoint = dynamic_cast<TShapeMultipoint*>(figure)) {
        // Two points, the second one unit to the right: {100, 200} gives (100, 200) and (101,
        // 200).
        multipoint->SetPoints(TModelPointDynArray {point, {point.X + 1, point.Y}});
    }
    return figure;
}

const KindCase Kinds[] = {
    // A kind that reads the figure part through TFigure::LoadFromStream before its body.
    {"BodyAfterTheBaseReader", [](IFigureEvents* owner) { return new TTestPoint(owner); }},
    {"Point", [](IFigureEvents* owner) { return new TShapePoint(owner); }},
    {"PointZ", [](IFigureEvents* owner) { return new TShapePointZ(owner); }},
    {"Multipoint", [](IFigureEvents* owner) { return new TShapeMultipoint(owner); }},
    {"MultipointM", [](IFigureEvents* owner) { return new TShapeMultipointM(owner); }},
};

class DamagedRecord : public testing::TestWithParam<std::tuple<KindCase, bool>>
{
};

// The record of a hidden figure of the kind, cut off inside its body.
QByteArray damagedHiddenRecord(const KindCase& kind)
{
    // The source differs from the target in both visibility and position, so anything applied too
    // early would be noticed.
    std::unique_ptr<TFigure> source(movedTo(kind.make(nullptr), {100, 200}));
    source->SetVisible(false);
    QByteArray bytes = bytesOf(*source);
    // Only the tail is lost. TTestPoint, for one, has already read the visibility through the base
    // reader when the data runs out, which is the case where a change could leak.
    bytes.chop(4);
    return bytes;
}

TEST_P(DamagedRecord, LeavesTheFigureAsItWas)
{
    const auto& [kind, withOwner] = GetParam();
    TTestOwner owner;
    std::unique_ptr<TFigure> figure(movedTo(kind.make(withOwner ? &owner : nullptr), {1, 2}));
    // Moving the figure into place was itself recorded and reported. Both lists are emptied so
    // that the checks below concern the load alone.
    owner.journal.Clear();
    owner.notifications.clear();
    const QByteArray before = bytesOf(*figure);

    QByteArray record = damagedHiddenRecord(kind);
    QBuffer stream(&record);
    stream.open(QIODevice::ReadOnly);
    EXPECT_THROW(figure->LoadFromStream(stream), EReadError);

    EXPECT_TRUE(figure->GetVisible());
    EXPECT_EQ(bytesOf(*figure), before);
    // Zero means the edit opened by the load was closed again despite the exception.
    EXPECT_EQ(figure->GetUpdateCount(), 0);
    EXPECT_TRUE(owner.notifications.empty());
    EXPECT_TRUE(owner.journal.UndoBlocks().empty());
}

TEST_P(DamagedRecord, AWholeRecordHidesTheFigureInOneNotification)
{
    const auto& [kind, withOwner] = GetParam();
    TTestOwner owner;
    std::unique_ptr<TFigure> figure(movedTo(kind.make(withOwner ? &owner : nullptr), {1, 2}));
    owner.notifications.clear();
    std::unique_ptr<TFigure> source(movedTo(kind.make(nullptr), {100, 200}));
    source->SetVisible(false);

    QByteArray record = bytesOf(*source);
    QBuffer stream(&record);
    stream.open(QIODevice::ReadOnly);
    figure->LoadFromStream(stream);

    EXPECT_FALSE(figure->GetVisible());
    EXPECT_EQ(bytesOf(*figure), bytesOf(*source));
    if (withOwner) {
        // Visibility and coordinates change in separate steps, but within one edit, so their flags
        // arrive combined in a single notification.
        ASSERT_EQ(owner.notifications.size(), 1u);
        EXPECT_TRUE(owner.notifications[0] & fcVisibility);
        EXPECT_TRUE(owner.notifications[0] & fcCoordinates);
    }
}

// Five kinds, each with and without an owner, make ten cases per test, with names such as
// PointZWithJournal.
INSTANTIATE_TEST_SUITE_P(Kinds, DamagedRecord, testing::Combine(testing::ValuesIn(Kinds), testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<KindCase, bool>>& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "WithJournal" : "Alone");
    });

TEST(FigureRecords, ThePlainFigurePartAppliesAtOnce)
{
    TTestPoint hidden;
    hidden.SetVisible(false);
    QBuffer stream;
    stream.open(QIODevice::ReadWrite);
    // The qualified call bypasses the override, so the stream holds the base part alone, without
    // the version and point body that TTestPoint adds.
    hidden.TFigure::SaveToStream(stream);
    // Writing left the position at the end, and reading has to begin at the start.
    stream.seek(0);
    TTestPoint figure;
    figure.TFigure::LoadFromStream(stream);
    EXPECT_FALSE(figure.GetVisible());
}

TEST(FigureRecords, AssignAndRestoreTakeTheVisibility)
{
    TTestPoint hidden;
    hidden.setPoint({5, 6});
    hidden.SetVisible(false);
    TTestPoint copy;
    copy.Assign(&hidden);
    EXPECT_FALSE(copy.GetVisible());
    EXPECT_TRUE(SameModelPoint(copy.point(), {5, 6}));

    TTestPoint restored;
    RestoreFigureState(restored, SaveFigureState(hidden));
    EXPECT_FALSE(restored.GetVisible());
}

// ---------------------------------------------------------------------------
// Failed edits

struct FailedEditCase
{
    const char* name;
    bool withOwner;
};

class FailedEdit : public testing::TestWithParam<FailedEditCase>
{
protected:
    // Belongs to the fixture, so it outlives the figures, which are locals of the test bodies.
    TTestOwner owner;
    IFigureEvents* ownerOrNone() { return GetParam().withOwner ? &owner : nullptr; }
};

TEST_P(FailedEdit, ATestFigureKeepsNothingOfIt)
{
    TTestPoint point(ownerOrNone());
    point.setPoint({1, 2});
    owner.notifications.clear();
    // The point has already moved to (7, 8) when the exception is thrown, so finding (1, 2)
    // afterwards takes a real rollback.
    EXPECT_THROW(point.moveThenFail({7, 8}), EFigureError);
    EXPECT_TRUE(SameModelPoint(point.point(), {1, 2}));
    EXPECT_EQ(point.GetUpdateCount(), 0);
}

TEST_P(FailedEdit, AMultipointGetsBackItsPointsValuesAndObjects)
{
    TShapeMultipointZ shape(ownerOrNone());
    // The temporary arrays live until the end of the whole statement, so the raw pointers are
    // valid during the call. The 4 must match the length of all three.
    shape.SetPointsZM(TModelPointDynArray {{1, 1}, {2, 2}, {3, 3}, {4, 4}}.constData(),
        TDoubleDynArray {10, 20, 30, 40}.constData(), TDoubleDynArray {1, 2, 3, 4}.constData(), 4);
    QObject objectB, objectC;
    // The list runs parallel to the points, with null where a point has no object. The shape takes
    // over the list, while the objects remain locals of the test.
    shape.SetPointObjects(std::make_unique<TPointObjectList>(TPointObjectList {nullptr, &objectB, &objectC, nullptr}));
    shape.SetPointSelected(2, true);
    const QByteArray before = bytesOf(shape);

    EXPECT_THROW(shape.Edit(QStringLiteral("Несколько шагов"),
                     [&] {
                         // Takes a first index and a count, so (1, 1) and (4, 4) remain, and both
                         // attached objects and the selected point are gone. The next steps leave
                         // (4, 4), add (9, 9), turn the first into (5, 5) and shift both by 100
                         // before the count grows to 7. The rollback has to undo all of this in
                         // reverse.
                         shape.DeletePoints(1, 2);
                         shape.DeletePoint(0);
                         shape.AddPointZM({9, 9}, 90, 9);
                         shape.SetPoint(0, {5, 5});
                         shape.MoveBy(100, 0);
                         shape.SetPointCount(7);
                         throw EShapeError(QStringLiteral("Последний шаг не удался"));
                     }),
        EShapeError);

    EXPECT_EQ(bytesOf(shape), before);
    // Objects and selection are checked on their own, besides the saved bytes.
    EXPECT_EQ(shape.PointObjects()->toList(), TPointObjectList({nullptr, &objectB, &objectC, nullptr}));
    EXPECT_TRUE(shape.IsPointSelected(2));
    EXPECT_FALSE(shape.IsPointSelected(1));
    EXPECT_EQ(shape.GetUpdateCount(), 0);
    EXPECT_TRUE(owner.journal.UndoBlocks().size() <= 1u) << "only the set-up of the shape";
}

TEST_P(FailedEdit, ASucceededEditKeepsItsChangesAndNoJournalStaysBehind)
{
    TShapeMultipoint shape(ownerOrNone());
    QObject object;
    shape.SetPoints(TModelPointDynArray {{1, 1}, {2, 2}, {3, 3}});
    shape.SetPointObjects(std::make_unique<TPointObjectList>(TPointObjectList {nullptr, &object, nullptr}));
    shape.Edit(QStringLiteral("Удаление"), [&] { shape.DeletePoints(0, 2); });
    EXPECT_TRUE(samePoints(shape.Points(), {{3, 3}}));
    EXPECT_EQ(shape.PointObjects()->toList(), TPointObjectList({nullptr}));
    if (GetParam().withOwner) {
        EXPECT_EQ(shape.GetUndoJournal(), &owner.journal);
    } else {
        // Without an owner, no journal may remain attached once the edit has ended.
        EXPECT_EQ(shape.GetUndoJournal(), nullptr);
        EXPECT_EQ(shape.UndoJournal(), nullptr);
    }
    // The next edit starts afresh: its failure takes back only itself.
    EXPECT_THROW(shape.Edit(QStringLiteral("Сбой"),
                     [&] {
                         // Only this addition is taken back; the deletion by the earlier,
                         // successful edit stays.
                         shape.AddPoint({4, 4});
                         throw EShapeError(QStringLiteral("Сбой"));
                     }),
        EShapeError);
    EXPECT_TRUE(samePoints(shape.Points(), {{3, 3}}));
}

TEST_P(FailedEdit, ACaughtInnerFailureStillTakesBackTheWholeEdit)
{
    TTestPoint point(ownerOrNone());
    point.setPoint({1, 2});
    point.Edit(QStringLiteral("Внешняя"), [&] {
        // The outer edit ends normally because the inner exception is caught, yet this change is
        // lost too and the measure returns to 0. The move to (1, 2) came before the edit and
        // survives.
        point.setM(5);
        try {
            point.moveThenFail({7, 8});
        } catch (const EFigureError&) {
        }
    });
    // As with a journal: a failed inner edit rolls back the edit it is part of.
    EXPECT_TRUE(SameModelPoint(point.point(), {1, 2}));
    EXPECT_EQ(point.m(), 0);
}

INSTANTIATE_TEST_SUITE_P(Owners, FailedEdit,
    testing::Values(FailedEditCase {"Alone", false}, FailedEditCase {"WithJournal", true}),
    [](const testing::TestParamInfo<FailedEditCase>& info) { return std::string(info.param.name); });

} // namespace
