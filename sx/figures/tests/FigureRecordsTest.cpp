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
    const char* name;
    // A figure of the kind with the given owner, at a point that differs from the record's.
    std::function<TFigure*(IFigureEvents*)> make;
};

TFigure* movedTo(TFigure* figure, const TModelPoint& point)
{
    if (auto* test = dynamic_cast<TTestPoint*>(figure)) {
        test->setPoint(point);
    } else if (auto* shape = dynamic_cast<TShapePoint*>(figure)) {
        shape->SetPoint(point);
    } else if (auto* multipoint = dynamic_cast<TShapeMultipoint*>(figure)) {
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
    std::unique_ptr<TFigure> source(movedTo(kind.make(nullptr), {100, 200}));
    source->SetVisible(false);
    QByteArray bytes = bytesOf(*source);
    bytes.chop(4);
    return bytes;
}

TEST_P(DamagedRecord, LeavesTheFigureAsItWas)
{
    const auto& [kind, withOwner] = GetParam();
    TTestOwner owner;
    std::unique_ptr<TFigure> figure(movedTo(kind.make(withOwner ? &owner : nullptr), {1, 2}));
    owner.journal.Clear();
    owner.notifications.clear();
    const QByteArray before = bytesOf(*figure);

    QByteArray record = damagedHiddenRecord(kind);
    QBuffer stream(&record);
    stream.open(QIODevice::ReadOnly);
    EXPECT_THROW(figure->LoadFromStream(stream), EReadError);

    EXPECT_TRUE(figure->GetVisible());
    EXPECT_EQ(bytesOf(*figure), before);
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
        ASSERT_EQ(owner.notifications.size(), 1u);
        EXPECT_TRUE(owner.notifications[0] & fcVisibility);
        EXPECT_TRUE(owner.notifications[0] & fcCoordinates);
    }
}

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
    hidden.TFigure::SaveToStream(stream);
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

} // namespace
