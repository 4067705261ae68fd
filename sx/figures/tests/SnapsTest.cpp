/*
 * Checks how snap targets are registered, named, counted and searched. The registry tests fill a
 * fresh registry through the free Add functions, then read back its targets, names and counts or
 * ask it for the nearest target. Two parameterized suites call Nearest directly on one point or
 * segment target, with rows that give a start, a reach and the expected answer. The last test
 * holds the registry's lock while a second thread tries to add a segment.
 */
#include "sx/figures/Snaps.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Keeps the registration order, so one comparison with an expected list covers the number, order,
// kinds and names of the targets.
std::vector<std::pair<int, QString>> kindsAndNames(const TSnapRegistry& registry)
{
    std::vector<std::pair<int, QString>> result;
    for (const TSnapObject* target : registry.Targets()) {
        result.emplace_back(target->Kind, target->Name);
    }
    return result;
}

TEST(Snaps, SegmentAddsItselfItsMiddleAndBothEnds)
{
    TSnapRegistry registry;
    AddSnapSegment(registry, {0, 0}, {2, 0}, 9);
    EXPECT_EQ(kindsAndNames(registry),
        (std::vector<std::pair<int, QString>> {{skSegment, QString()},
            {skSegmentMiddle, QStringLiteral("Середина отрезка")}, {skSegmentEnd, QStringLiteral("Отрезок")},
            {skSegmentEnd, QStringLiteral("Отрезок")}}));
    // The segment itself has no name and is left out, so four targets give three names.
    EXPECT_EQ(registry.Names(),
        (QStringList {QStringLiteral("Середина отрезка"), QStringLiteral("Отрезок"), QStringLiteral("Отрезок")}));
    // The downcast relies on index 1 being the middle, which is the order compared above.
    const auto* middle = static_cast<const TPointSnapObject*>(registry.Targets()[1]);
    EXPECT_TRUE(SameModelPoint(middle->Point, {1, 0}));
    EXPECT_EQ(registry.Targets()[0]->Tag, 9);
    EXPECT_EQ(middle->Tag, 0);
    EXPECT_EQ(registry.SegmentCount(), 1);
    // The middle and the ends are targets, but they do not count as points.
    EXPECT_EQ(registry.PointCount(), 0);
    EXPECT_EQ(registry.Segments().size(), 1u);
}

TEST(Snaps, NamedSegmentWithBothEndsLeftOut)
{
    TSnapRegistry registry;
    AddSnapSegmentEx(registry, {0, 0}, {2, 2}, QStringLiteral("Труба"), QString(), QString(), 3, 0);
    EXPECT_EQ(kindsAndNames(registry),
        (std::vector<std::pair<int, QString>> {
            {skSegment, QStringLiteral("Труба")}, {skSegmentMiddle, QStringLiteral("Середина: Труба")}}));
}

TEST(Snaps, EndNamesFallBackToTheSegmentsName)
{
    TSnapRegistry registry;
    AddSnapSegmentEx(registry, {0, 0}, {2, 2}, QStringLiteral("Труба"), QStringLiteral("Начало"), QString(), 0, 0);
    EXPECT_EQ(registry.Targets()[2]->Name, QStringLiteral("Начало"));
    EXPECT_EQ(registry.Targets()[3]->Name, QStringLiteral("Труба"));
}

TEST(Snaps, NamedPointCountsAsAPoint)
{
    TSnapRegistry registry;
    AddNamedSnapPoint(registry, {1, 1}, QStringLiteral("Колодец"), 4);
    AddSnapPoint(registry, {2, 2}, 5);
    EXPECT_EQ(registry.PointCount(), 2);
    // The unnamed point is counted above but adds no entry to the names.
    EXPECT_EQ(registry.Names(), QStringList {QStringLiteral("Колодец")});
    EXPECT_EQ(registry.Targets()[1]->Name, QString());
}

struct NearestCase
{
    const char* name;
    TModelPoint from;
    double maxDistance;
    TModelPoint expected; // undefined: out of reach
};

class PointTarget : public testing::TestWithParam<NearestCase>
{
};

TEST_P(PointTarget, AnswersItsPointWithinReach)
{
    TPointSnapObject target;
    target.Point = {0, 0};
    const NearestCase& row = GetParam();
    const TModelPoint answer = target.Nearest(row.from, row.maxDistance);
    EXPECT_TRUE(SamePoint(answer, row.expected)) << answer.X << " " << answer.Y;
}

// OneAway lies exactly at its reach, distance 1 with limit 1, and is still answered: the limit is
// inclusive.
INSTANTIATE_TEST_SUITE_P(Snaps, PointTarget,
    testing::Values(NearestCase {"TwoAway", {2, 0}, 1, UndefinedPoint}, NearestCase {"OneAway", {0, 1}, 1, {0, 0}}),
    [](const auto& row) { return std::string(row.param.name); });

class SegmentTarget : public testing::TestWithParam<NearestCase>
{
};

TEST_P(SegmentTarget, AnswersTheNearestPointClampedToTheEnds)
{
    TSegmentSnapObject target;
    target.P1 = {0, 0};
    target.P2 = {4, 0};
    const NearestCase& row = GetParam();
    const TModelPoint answer = target.Nearest(row.from, row.maxDistance);
    EXPECT_TRUE(SamePoint(answer, row.expected)) << answer.X << " " << answer.Y;
}

// From {5, 0.5} the foot at x = 5 is clamped to the end at x = 4, and the distance sqrt(1 + 0.25),
// about 1.12, is within 2. From {6, 0} that end is 2 away, beyond the reach of 1.
INSTANTIATE_TEST_SUITE_P(Snaps, SegmentTarget,
    testing::Values(NearestCase {"Above", {1, 0.5}, 1, {1, 0}}, NearestCase {"BeyondTheEnd", {5, 0.5}, 2, {4, 0}},
        NearestCase {"BeyondTheEndTooFar", {6, 0}, 1, UndefinedPoint},
        NearestCase {"TooFarAbove", {2, 3}, 2, UndefinedPoint}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Snaps, RegistryFindsTheNearestTarget)
{
    TSnapRegistry registry;
    AddSnapSegment(registry, {0, 0}, {10, 0}, 1);
    AddSnapPoint(registry, {3, 3}, 2);
    TModelPoint snapped;
    // The point {3, 3} is 0.5 away, while the segment, 2.5 away, is outside the reach of 1.
    const TSnapObject* target = registry.FindNearest({3, 2.5}, 1, &snapped);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->Tag, 2);
    target = registry.FindNearest({7, 0.4}, 1, &snapped);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->Kind, skSegment);
    EXPECT_TRUE(SamePoint(snapped, {7, 0}));
    EXPECT_EQ(registry.FindNearest({50, 50}, 1, &snapped), nullptr);
    // A miss overwrites the point left by the previous search.
    EXPECT_TRUE(IsUndefinedPoint(snapped));
}

// The segment used to enter the shared list before the lock was taken.
TEST(Snaps, SegmentEntersTheSharedListsOnlyUnderTheLock)
{
    TSnapRegistry registry;
    std::atomic<bool> done = false;
    // Taken before the thread starts, so that the adder cannot get in first.
    registry.Lock().lock();
    std::unique_ptr<QThread> adder(QThread::create([&] {
        AddSnapSegment(registry, {0, 0}, {1, 1}, 0);
        done = true;
    }));
    adder->start();
    QThread::msleep(50);
    // While this thread holds the lock, the adder has changed nothing.
    EXPECT_FALSE(done);
    EXPECT_TRUE(registry.Targets().empty());
    EXPECT_EQ(registry.SegmentCount(), 0);
    // Must come before wait, or the two threads would block each other.
    registry.Lock().unlock();
    adder->wait();
    EXPECT_EQ(registry.Targets().size(), 4u);
}

} // namespace
