// A command's changes to the map as one named block of the undo journal.

#include "host/app/MapChangeJournal.h"
#include "host/app/MapRevision.h"
#include "sx/base/Undos.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Row = FeatureStore::Row;

class MapChangeJournalTest : public ::testing::Test
{
protected:
    Row addPoint(std::int32_t id, const QString& name)
    {
        const QPointF place(id, 0);
        const Row row = m_store.append(id, 153, 0, &place, 1);
        m_store.setAttribute(row, QStringLiteral("Name"), OleVariant(name));
        m_store.setAttribute(row, QStringLiteral("Z"), OleVariant(100.0));
        return row;
    }
    Row addCaption(std::int32_t id, Row owner, const QString& text)
    {
        const QPointF place(id, 1);
        const Row row = m_store.append(id, 20, 0, &place, 1);
        m_store.setCaption(row, m_store.id(owner), owner, 0);
        m_store.setCaptionText(row, text);
        return row;
    }
    // count points "ТК-k", each with its label "dH=k м".
    void addLabelledPoints(int count, std::vector<Row>& owners, std::vector<Row>& labels)
    {
        for (int k = 0; k < count; ++k) {
            owners.push_back(addPoint(2 * k + 1, QStringLiteral("ТК-%1").arg(k)));
            labels.push_back(addCaption(2 * k + 2, owners.back(), QStringLiteral("dH=%1 м").arg(k)));
        }
    }
    QString undoName() const
    {
        return m_journal.UndoBlocks().empty() ? QString() : m_journal.UndoBlocks().back()->GetName();
    }
    double z(Row row) const { return m_store.attribute(row, QStringLiteral("Z")).toDouble(); }

    FeatureStore m_store;
    TUndoJournal m_journal;
};

TEST_F(MapChangeJournalTest, AnAttributeEditIsOneBlockNamedAfterTheFeature)
{
    const Row node = addPoint(1, QStringLiteral("ТК-5"));
    MapChangeJournal changes(m_store, m_journal);
    EXPECT_TRUE(changes.record(QStringLiteral("Ввод данных"), [&] {
        m_store.setAttribute(node, QStringLiteral("Z"), OleVariant(101.0));
        m_store.setAttribute(node, QStringLiteral("Z"), OleVariant(102.0));
        m_store.setAttribute(node, QStringLiteral("Name"), OleVariant(QStringLiteral("ТК-5а")));
    }));
    ASSERT_EQ(m_journal.UndoBlocks().size(), 1u);
    EXPECT_EQ(undoName(), QStringLiteral("Изменение: ТК-5а"));

    ASSERT_TRUE(m_journal.Undo());
    EXPECT_EQ(z(node), 100.0);
    EXPECT_EQ(m_store.attribute(node, QStringLiteral("Name")).toString(), QStringLiteral("ТК-5"));
    ASSERT_TRUE(m_journal.Redo());
    EXPECT_EQ(z(node), 102.0);
    EXPECT_EQ(m_store.attribute(node, QStringLiteral("Name")).toString(), QStringLiteral("ТК-5а"));
    ASSERT_TRUE(m_journal.Undo());
    EXPECT_EQ(z(node), 100.0);
}

TEST_F(MapChangeJournalTest, ACalculationThatOnlyWritesLabelsIsNamedAfterTheCommand)
{
    const Row node = addPoint(1, QStringLiteral("ТК-1"));
    const Row read = addCaption(2, node, QStringLiteral("dH=1 м"));
    m_store.restoreCaptionText(read, "dH=1 м", FeatureStore::CaptionState::Read);
    const Row other = addPoint(3, QStringLiteral("ТК-2"));
    const Row written = addCaption(4, other, QStringLiteral("dH=2 м"));
    ASSERT_EQ(m_store.captionState(read), FeatureStore::CaptionState::Read);
    ASSERT_EQ(m_store.captionState(written), FeatureStore::CaptionState::Written);

    MapChangeJournal changes(m_store, m_journal);
    EXPECT_TRUE(changes.record(QStringLiteral("Расчёт"), [&] {
        for (const Row label : {read, written}) {
            m_store.setCaptionText(label, u"?");
        }
        m_store.setCaptionText(read, u"dH=3 м");
        m_store.setCaptionText(written, u"dH=4 м");
    }));
    EXPECT_EQ(undoName(), QStringLiteral("Расчёт"));

    ASSERT_TRUE(m_journal.Undo());
    EXPECT_EQ(m_store.captionText(read), QStringLiteral("dH=1 м"));
    EXPECT_EQ(m_store.captionText(written), QStringLiteral("dH=2 м"));
    EXPECT_EQ(m_store.captionState(read), FeatureStore::CaptionState::Read);
    EXPECT_EQ(m_store.captionState(written), FeatureStore::CaptionState::Written);
    ASSERT_TRUE(m_journal.Redo());
    EXPECT_EQ(m_store.captionText(read), QStringLiteral("dH=3 м"));
    EXPECT_EQ(m_store.captionText(written), QStringLiteral("dH=4 м"));
    EXPECT_EQ(m_store.captionState(read), FeatureStore::CaptionState::Written);
}

// A calculation rewrites every label, then writes the results: a few, or
// more than the journal keeps one by one (then every caption is kept at once
// and what changed is found at the end). Either way the undo puts back each
// text and state, a caption the command made loses its text, and the redo
// writes the results again.
class MapChangeJournalLabels : public MapChangeJournalTest, public testing::WithParamInterface<int>
{
};

TEST_P(MapChangeJournalLabels, UndoPutsBackEveryLabelTheCommandChanged)
{
    const int count = GetParam();
    std::vector<Row> owners;
    std::vector<Row> labels;
    addLabelledPoints(count, owners, labels);
    // One label as read with the map, one the command writes back as it was.
    m_store.restoreCaptionText(labels[1], "dH=1 м", FeatureStore::CaptionState::Read);
    const Row same = labels[2];
    const Row owner = addPoint(2 * count + 1, QStringLiteral("Новый"));
    std::vector<FeatureStore::CaptionState> states;
    for (const Row label : labels) {
        states.push_back(m_store.captionState(label));
    }
    ASSERT_EQ(states[1], FeatureStore::CaptionState::Read);
    ASSERT_EQ(states[0], FeatureStore::CaptionState::Stale);
    Row made = FeatureStore::NoRow;
    MapChangeJournal changes(m_store, m_journal);
    EXPECT_TRUE(changes.record(QStringLiteral("Расчёт"), [&] {
        for (const Row label : labels) {
            m_store.setCaptionText(label, u"?");
        }
        for (int k = 0; k < count; ++k) {
            m_store.setCaptionText(
                labels[k], labels[k] == same ? QStringLiteral("dH=2 м") : QStringLiteral("r=%1").arg(k));
        }
        const QPointF place(0, 2);
        made = m_store.append(2 * count + 2, 20, 0, &place, 1);
        m_store.setCaption(made, m_store.id(owner), owner, 0);
        m_store.setCaptionText(made, u"r=new");
    }));
    EXPECT_EQ(undoName(), QStringLiteral("Расчёт"));

    ASSERT_TRUE(m_journal.Undo());
    for (int k = 0; k < count; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(m_store.captionText(labels[k]), QStringLiteral("dH=%1 м").arg(k));
        EXPECT_EQ(m_store.captionState(labels[k]), states[std::size_t(k)]);
    }
    EXPECT_EQ(m_store.captionText(made), QString());
    EXPECT_EQ(m_store.captionState(made), FeatureStore::CaptionState::Read);

    ASSERT_TRUE(m_journal.Redo());
    for (int k = 0; k < count; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(m_store.captionText(labels[k]), k == 2 ? QStringLiteral("dH=2 м") : QStringLiteral("r=%1").arg(k));
        // The text the command wrote as it was comes back current too.
        EXPECT_EQ(m_store.captionState(labels[k]), FeatureStore::CaptionState::Written);
    }
    EXPECT_EQ(m_store.captionText(made), QStringLiteral("r=new"));
    ASSERT_TRUE(m_journal.Undo());
    EXPECT_EQ(m_store.captionText(labels[count - 1]), QStringLiteral("dH=%1 м").arg(count - 1));
}

// A command stopped part-way (a calculation aborted while it writes its
// labels) has what it changed so far put back, few labels or many: nothing
// to undo, and the map not modified.
TEST_P(MapChangeJournalLabels, ADiscardedCommandLeavesTheMapAsItWasWithNothingToUndo)
{
    const int count = GetParam();
    std::vector<Row> labels;
    for (int k = 0; k < count; ++k) {
        const Row owner = addPoint(2 * k + 1, QStringLiteral("ТК-%1").arg(k));
        labels.push_back(addCaption(2 * k + 2, owner, QStringLiteral("dH=%1 м").arg(k)));
    }
    m_store.restoreCaptionText(labels[1], "dH=1 м", FeatureStore::CaptionState::Read);
    const Row owner = addPoint(2 * count + 1, QStringLiteral("Новый"));
    std::vector<FeatureStore::CaptionState> states;
    for (const Row label : labels) {
        states.push_back(m_store.captionState(label));
    }
    MapChangeJournal changes(m_store, m_journal);
    MapRevision revision(m_store, m_journal, &changes);
    ASSERT_FALSE(m_store.recorder()->keepsRunningCommand());
    Row made = FeatureStore::NoRow;
    bool kept = false;
    bool discarded = false;
    EXPECT_FALSE(changes.record(QStringLiteral("Расчёт"), [&] {
        kept = m_store.recorder()->keepsRunningCommand();
        for (const Row label : labels) {
            m_store.setCaptionText(label, u"?");
        }
        for (int k = 0; k < count / 2; ++k) {
            m_store.setCaptionText(labels[k], QStringLiteral("r=%1").arg(k));
        }
        const QPointF place(0, 2);
        made = m_store.append(2 * count + 2, 20, 0, &place, 1);
        m_store.setCaption(made, m_store.id(owner), owner, 0);
        m_store.setCaptionText(made, u"r=new");
        EXPECT_TRUE(revision.modified());
        discarded = m_store.recorder()->discardRunning();
    }));
    EXPECT_TRUE(kept);
    EXPECT_TRUE(discarded);
    for (int k = 0; k < count; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(m_store.captionText(labels[k]), QStringLiteral("dH=%1 м").arg(k));
        EXPECT_EQ(m_store.captionState(labels[k]), states[std::size_t(k)]);
    }
    EXPECT_EQ(m_store.captionText(made), QString());
    EXPECT_TRUE(m_journal.UndoBlocks().empty());
    EXPECT_FALSE(revision.modified());
    // No command runs now: nothing to put back.
    EXPECT_FALSE(m_store.recorder()->keepsRunningCommand());
    EXPECT_FALSE(changes.discard());
}

// A step that changed attributes and labels together comes back whole each
// way, again and again: each undo and redo keeps what it writes over, the
// labels' texts taken as it goes, the attributes as the store tells them.
TEST_P(MapChangeJournalLabels, AttributesAndLabelsOfOneStepComeBackWholeEachWay)
{
    const int count = GetParam();
    std::vector<Row> owners;
    std::vector<Row> labels;
    addLabelledPoints(count, owners, labels);
    MapChangeJournal changes(m_store, m_journal);
    ASSERT_TRUE(changes.record(QStringLiteral("Ввод данных"), [&] {
        m_store.setAttribute(owners[0], QStringLiteral("Z"), OleVariant(150.0));
        for (int k = 0; k < count; ++k) {
            // Longer texts than before, and one shorter.
            m_store.setCaptionText(labels[k], k == 1 ? QStringLiteral("?") : QStringLiteral("Gп=%1.5 т/ч").arg(k));
        }
        m_store.setAttribute(owners[1], QStringLiteral("Name"), OleVariant(QStringLiteral("ТК-1а")));
    }));
    EXPECT_EQ(undoName(), QStringLiteral("Изменение: ТК-0"));
    const auto expectBefore = [&] {
        EXPECT_EQ(z(owners[0]), 100.0);
        EXPECT_EQ(m_store.attribute(owners[1], QStringLiteral("Name")).toString(), QStringLiteral("ТК-1"));
        for (int k = 0; k < count; ++k) {
            ASSERT_EQ(m_store.captionText(labels[k]), QStringLiteral("dH=%1 м").arg(k)) << k;
        }
    };
    const auto expectAfter = [&] {
        EXPECT_EQ(z(owners[0]), 150.0);
        EXPECT_EQ(m_store.attribute(owners[1], QStringLiteral("Name")).toString(), QStringLiteral("ТК-1а"));
        for (int k = 0; k < count; ++k) {
            ASSERT_EQ(
                m_store.captionText(labels[k]), k == 1 ? QStringLiteral("?") : QStringLiteral("Gп=%1.5 т/ч").arg(k))
                << k;
        }
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(m_journal.Undo());
        expectBefore();
        EXPECT_EQ(m_journal.RedoBlocks().back()->GetName(), QStringLiteral("Изменение: ТК-0"));
        ASSERT_TRUE(m_journal.Redo());
        expectAfter();
    }
    EXPECT_EQ(m_journal.UndoBlocks().size(), 1u);
    EXPECT_TRUE(m_journal.RedoBlocks().empty());
}

INSTANTIATE_TEST_SUITE_P(MapChangeJournal, MapChangeJournalLabels, testing::Values(5, 3 * 4096 + 7),
    [](const auto& row) { return row.param < 4096 ? std::string("Few") : std::string("ManyAtOnce"); });

// A command past the few thousand captions kept one by one has the others
// kept a few rows at each further change, ahead of or behind the captions it
// writes, in any order: stopped while they are still being kept it leaves
// the map as it was, and done, its undo puts back each text and state.
struct SweptLabelsCase
{
    const char* name;
    // The order the command writes the labels in: from the first row on,
    // from the last back, or from both ends in turn.
    enum Order { Forward, Backward, BothEnds } order;
    // How many it writes; the rows are twice the labels.
    int written;
    bool discarded;
};

void PrintTo(const SweptLabelsCase& c, std::ostream* os)
{
    *os << c.name;
}

class MapChangeJournalSweep : public MapChangeJournalTest, public testing::WithParamInterface<SweptLabelsCase>
{
};

TEST_P(MapChangeJournalSweep, WhatTheCommandChangedComesBack)
{
    const SweptLabelsCase& c = GetParam();
    constexpr int Count = 3 * 4096;
    std::vector<Row> labels;
    for (int k = 0; k < Count; ++k) {
        const Row owner = addPoint(2 * k + 1, QStringLiteral("ТК-%1").arg(k));
        labels.push_back(addCaption(2 * k + 2, owner, QStringLiteral("dH=%1 м").arg(k)));
    }
    // Read with the map, at the start, in the middle and at the end.
    for (const int k : {1, Count / 2, Count - 2}) {
        m_store.restoreCaptionText(
            labels[std::size_t(k)], QStringLiteral("dH=%1 м").arg(k).toStdString(), FeatureStore::CaptionState::Read);
    }
    std::vector<FeatureStore::CaptionState> states;
    for (const Row label : labels) {
        states.push_back(m_store.captionState(label));
    }
    ASSERT_EQ(states[1], FeatureStore::CaptionState::Read);
    ASSERT_EQ(states[0], FeatureStore::CaptionState::Stale);
    ASSERT_EQ(states[Count - 1], FeatureStore::CaptionState::Written);
    std::vector<int> order;
    for (int k = 0; k < Count; ++k) {
        const int back = Count - 1 - k / 2;
        order.push_back(c.order == SweptLabelsCase::Forward ? k
                : c.order == SweptLabelsCase::Backward      ? Count - 1 - k
                : k % 2 == 0                                ? k / 2
                                                            : back);
    }
    order.resize(std::size_t(c.written));

    MapChangeJournal changes(m_store, m_journal);
    MapRevision revision(m_store, m_journal, &changes);
    bool discarded = false;
    EXPECT_EQ(changes.record(QStringLiteral("Расчёт"),
                  [&] {
                      for (const int k : order) {
                          m_store.setCaptionText(labels[std::size_t(k)], u"?");
                      }
                      // The results, the other way round: over labels kept as they
                      // changed and labels the sweep kept.
                      for (auto it = order.rbegin(); it != order.rend(); ++it) {
                          m_store.setCaptionText(labels[std::size_t(*it)], QStringLiteral("r=%1").arg(*it));
                      }
                      if (c.discarded) {
                          discarded = changes.discard();
                      }
                  }),
        !c.discarded);
    EXPECT_EQ(discarded, c.discarded);
    if (c.discarded) {
        EXPECT_TRUE(m_journal.UndoBlocks().empty());
        EXPECT_FALSE(revision.modified());
    } else {
        EXPECT_TRUE(revision.modified());
        ASSERT_TRUE(m_journal.Undo());
        EXPECT_FALSE(revision.modified());
    }
    for (int k = 0; k < Count; ++k) {
        SCOPED_TRACE(k);
        ASSERT_EQ(m_store.captionText(labels[std::size_t(k)]), QStringLiteral("dH=%1 м").arg(k));
        ASSERT_EQ(m_store.captionState(labels[std::size_t(k)]), states[std::size_t(k)]);
    }
    if (!c.discarded) {
        ASSERT_TRUE(m_journal.Redo());
        for (const int k : order) {
            SCOPED_TRACE(k);
            ASSERT_EQ(m_store.captionText(labels[std::size_t(k)]), QStringLiteral("r=%1").arg(k));
        }
    }
}

// The rows are 2 * 3 * 4096: past the first 4096 labels, the sweep needs
// some 400 more changes to reach the last row.
INSTANTIATE_TEST_SUITE_P(MapChangeJournal, MapChangeJournalSweep,
    testing::Values(SweptLabelsCase {"ForwardStoppedInTheSweep", SweptLabelsCase::Forward, 4096 + 40, true},
        SweptLabelsCase {"BackwardStoppedInTheSweep", SweptLabelsCase::Backward, 4096 + 40, true},
        SweptLabelsCase {"BothEndsStoppedInTheSweep", SweptLabelsCase::BothEnds, 4096 + 40, true},
        SweptLabelsCase {"BackwardDoneInTheSweep", SweptLabelsCase::Backward, 4096 + 40, false},
        SweptLabelsCase {"BothEndsDoneInTheSweep", SweptLabelsCase::BothEnds, 4096 + 40, false},
        SweptLabelsCase {"BackwardPastTheSweepStopped", SweptLabelsCase::Backward, 3 * 4096, true},
        SweptLabelsCase {"BothEndsPastTheSweep", SweptLabelsCase::BothEnds, 3 * 4096, false}),
    [](const auto& row) { return std::string(row.param.name); });

// A stopped command's attributes go back too, the last value first; what
// the command does after the discard is recorded as usual.
TEST_F(MapChangeJournalTest, ADiscardPutsBackTheAttributesAndTheCommandGoesOn)
{
    const Row node = addPoint(1, QStringLiteral("ТК-1"));
    const Row other = addPoint(2, QStringLiteral("ТК-2"));
    MapChangeJournal changes(m_store, m_journal);
    EXPECT_TRUE(changes.record(QStringLiteral("Ввод данных"), [&] {
        m_store.setAttribute(node, QStringLiteral("Z"), OleVariant(101.0));
        m_store.setAttribute(node, QStringLiteral("Z"), OleVariant(102.0));
        m_store.setAttribute(node, QStringLiteral("Name"), OleVariant(QStringLiteral("ТК-1а")));
        EXPECT_TRUE(changes.discard());
        EXPECT_EQ(z(node), 100.0);
        EXPECT_EQ(m_store.attribute(node, QStringLiteral("Name")).toString(), QStringLiteral("ТК-1"));
        m_store.setAttribute(other, QStringLiteral("Z"), OleVariant(5.0));
    }));
    ASSERT_EQ(m_journal.UndoBlocks().size(), 1u);
    EXPECT_EQ(undoName(), QStringLiteral("Изменение: ТК-2"));
    ASSERT_TRUE(m_journal.Undo());
    EXPECT_EQ(z(other), 100.0);
    EXPECT_EQ(z(node), 100.0);
}

TEST_F(MapChangeJournalTest, AStaleLabelComesBackStale)
{
    const Row node = addPoint(1, QStringLiteral("ТК-1"));
    const Row label = addCaption(2, node, QStringLiteral("dH=1 м"));
    m_store.setAttribute(node, QStringLiteral("Z"), OleVariant(99.0));
    ASSERT_EQ(m_store.captionState(label), FeatureStore::CaptionState::Stale);
    MapChangeJournal changes(m_store, m_journal);
    changes.record(QStringLiteral("Расчёт"), [&] { m_store.setCaptionText(label, u"dH=2 м"); });
    ASSERT_EQ(m_store.captionState(label), FeatureStore::CaptionState::Written);
    ASSERT_TRUE(m_journal.Undo());
    EXPECT_EQ(m_store.captionState(label), FeatureStore::CaptionState::Stale);
}

TEST_F(MapChangeJournalTest, NothingChangedRecordsNothing)
{
    const Row node = addPoint(1, QStringLiteral("ТК-1"));
    MapChangeJournal changes(m_store, m_journal);
    EXPECT_FALSE(changes.record(QStringLiteral("Ввод данных"), [&] {
        // OK in a dialog writes every value back as it was.
        m_store.setAttribute(node, QStringLiteral("Z"), OleVariant(100.0));
        m_store.setAttribute(node, QStringLiteral("Name"), OleVariant(QStringLiteral("ТК-1")));
    }));
    EXPECT_TRUE(m_journal.UndoBlocks().empty());
}

TEST_F(MapChangeJournalTest, AChangeOutsideACommandIsNotRecorded)
{
    const Row node = addPoint(1, QStringLiteral("ТК-1"));
    MapChangeJournal changes(m_store, m_journal);
    m_store.setAttribute(node, QStringLiteral("Z"), OleVariant(1.0));
    EXPECT_TRUE(m_journal.UndoBlocks().empty());
}

TEST_F(MapChangeJournalTest, ACommandThatFailsHasWhatItChangedRecorded)
{
    const Row node = addPoint(1, QStringLiteral("ТК-1"));
    MapChangeJournal changes(m_store, m_journal);
    EXPECT_THROW(changes.record(QStringLiteral("Ввод данных"),
                     [&] {
                         m_store.setAttribute(node, QStringLiteral("Z"), OleVariant(1.0));
                         throw std::runtime_error("failed");
                     }),
        std::runtime_error);
    ASSERT_EQ(m_journal.UndoBlocks().size(), 1u);
    ASSERT_TRUE(m_journal.Undo());
    EXPECT_EQ(z(node), 100.0);
}

TEST_F(MapChangeJournalTest, TheMapIsModifiedExactlyWhileItDiffersFromTheSavedOne)
{
    const Row node = addPoint(1, QStringLiteral("ТК-1"));
    MapChangeJournal changes(m_store, m_journal);
    MapRevision revision(m_store, m_journal, &changes);
    changes.record(QString(), [&] {
        m_store.setAttribute(node, QStringLiteral("Z"), OleVariant(1.0));
        // Asked in the middle of the command (a refresh the plug-in asks for).
        EXPECT_TRUE(revision.modified());
    });
    EXPECT_TRUE(revision.modified());
    ASSERT_TRUE(m_journal.Undo());
    EXPECT_FALSE(revision.modified());
    ASSERT_TRUE(m_journal.Redo());
    EXPECT_TRUE(revision.modified());
    revision.markSaved();
    ASSERT_TRUE(m_journal.Undo());
    EXPECT_TRUE(revision.modified());
    ASSERT_TRUE(m_journal.Redo());
    EXPECT_FALSE(revision.modified());
}

} // namespace

namespace {

// A step of the view (an underlay shown) is a block of the journal that
// leaves the store alone; put back, it records the step that redoes it.
void viewStep(TUndoJournal& journal, bool shown = true)
{
    UndoAddBoolean(&journal, !shown, QStringLiteral("Подложка"), [&journal](bool old) { viewStep(journal, old); });
}

} // namespace

TEST_F(MapChangeJournalTest, AStepOfTheViewNobodyAskedAboutIsNoChangeOfTheMap)
{
    const Row node = addPoint(1, QStringLiteral("ТК-1"));
    MapChangeJournal changes(m_store, m_journal);
    MapRevision revision(m_store, m_journal, &changes);
    viewStep(m_journal);
    changes.record(QString(), [&] { m_store.setAttribute(node, QStringLiteral("Z"), OleVariant(1.0)); });
    ASSERT_EQ(m_journal.UndoBlocks().size(), 2u);
    EXPECT_TRUE(revision.modified());
    ASSERT_TRUE(m_journal.Undo());
    EXPECT_FALSE(revision.modified()) << "only the view's step is left";
    ASSERT_TRUE(m_journal.Undo());
    EXPECT_FALSE(revision.modified());
    ASSERT_TRUE(m_journal.Redo());
    EXPECT_FALSE(revision.modified()) << "the view's step again";
    ASSERT_TRUE(m_journal.Redo());
    EXPECT_TRUE(revision.modified());
}

namespace {

// A session on the map as a string of steps: C a calculation, S one stopped
// part-way, E a node's height changed in its dialog, V the valve switched, M
// a node moved (a step of the journal's own, not a command's), U undo, R
// redo, W the map saved. Each is checked against a model that knows what
// every step makes of the map: after any sequence every label has the text
// and state the model gives (current, stale, "?", as read), the inputs are
// the model's, the map is modified exactly when it differs from the one
// saved, and undo and redo offer exactly the steps the model has.
struct SessionCase
{
    const char* name;
    const char* steps;
};

void PrintTo(const SessionCase& c, std::ostream* os)
{
    *os << c.name << " " << c.steps;
}

struct ModelLabel
{
    QString text;
    FeatureStore::CaptionState state = FeatureStore::CaptionState::Read;
    friend bool operator==(const ModelLabel&, const ModelLabel&) = default;
};

// What the map holds after a step, and what the journal names it.
struct ModelMap
{
    std::vector<double> heights;
    bool valveClosed = false;
    double movedX = 0;
    // One label a node; the last node's is made by the first calculation.
    std::vector<ModelLabel> labels;
    std::uint64_t content = 0;
    QString step;
};

// How undo and redo put back the labels: whole, as a script's do; in slices
// on the event loop, as the window's do, the loop run until they are all
// written; or in slices left waiting, so that the next step (a calculation,
// an edit, another undo, a move, a save) comes while they are under way.
enum class Replays {
    Whole,
    Sliced,
    SlicedLeftWaiting,
};

std::string nameOf(Replays replays)
{
    switch (replays) {
    case Replays::Whole:
        return {};
    case Replays::Sliced:
        return "Sliced";
    case Replays::SlicedLeftWaiting:
        return "SlicedLeftWaiting";
    }
    return {};
}

class MapChangeJournalSession : public MapChangeJournalTest,
                                public testing::WithParamInterface<std::tuple<SessionCase, int, Replays>>
{
protected:
    Replays replays() const { return std::get<2>(GetParam()); }

    void SetUp() override
    {
        const int count = std::get<1>(GetParam());
        ModelMap& map = m_model;
        for (int k = 0; k <= count; ++k) {
            m_nodes.push_back(addPoint(2 * k + 1, QStringLiteral("ТК-%1").arg(k)));
            map.heights.push_back(100);
            map.labels.push_back({});
            if (k < count) {
                // As read with the map: the first from a calculation saved with it.
                const Row label = addCaption(2 * k + 2, m_nodes.back(), QString());
                const QString text = k == 0 ? QStringLiteral("dH=1 м") : QString();
                m_store.restoreCaptionText(label, text.toStdString(), FeatureStore::CaptionState::Read);
                map.labels.back().text = text;
            }
        }
        const QPointF place(-1, 0);
        m_valve = m_store.append(2 * count + 3, 57, 0, &place, 1);
        m_store.setAttribute(m_valve, QStringLiteral("Name"), OleVariant(QStringLiteral("Задвижка 1")));
        m_store.setAttribute(m_valve, QStringLiteral("_State"), OleVariant(0));
        map.movedX = m_store.points(m_nodes[0]).at(0).x();
        m_changes = std::make_unique<MapChangeJournal>(m_store, m_journal);
        m_revision = std::make_unique<MapRevision>(m_store, m_journal, m_changes.get());
        if (replays() != Replays::Whole) {
            // Every replay of a label or more in slices.
            m_changes->setSlicedReplays(true, 0);
        }
    }
    void TearDown() override
    {
        m_revision.reset();
        m_changes.reset();
    }

    // The results of the inputs: beyond a closed valve the second half of
    // the network is left "?"; a height changes the labels of its node and
    // of every thousandth, a move every label.
    static std::vector<QString> results(const ModelMap& inputs)
    {
        double sum = 0;
        for (const double h : inputs.heights) {
            sum += h;
        }
        std::vector<QString> texts;
        for (std::size_t k = 0; k < inputs.heights.size(); ++k) {
            texts.push_back(inputs.valveClosed && k >= inputs.heights.size() / 2
                    ? QStringLiteral("?")
                    : QStringLiteral("dH=%1 м").arg(inputs.heights[k] + (k % 1000 == 0 ? sum : 0) + inputs.movedX));
        }
        return texts;
    }
    Row labelOf(std::size_t k) const { return m_store.caption(m_nodes[k], 0); }

    // The inputs as the calculation reads them from the map.
    ModelMap inputs() const
    {
        ModelMap map;
        for (const Row node : m_nodes) {
            map.heights.push_back(m_store.attribute(node, QStringLiteral("Z")).toDouble());
        }
        map.valveClosed = m_store.attribute(m_valve, QStringLiteral("_State")).toInt() != 0;
        map.movedX = m_store.points(m_nodes[0]).at(0).x();
        return map;
    }

    // The calculation as the plug-in makes it: every label "?", the one
    // missing made, then the results; stopped, it discards what it wrote.
    bool calculate(bool stopped)
    {
        return m_changes->record(QStringLiteral("Расчёт"), [&] {
            const std::vector<QString> texts = results(inputs());
            for (std::size_t k = 0; k < m_nodes.size(); ++k) {
                Row label = labelOf(k);
                if (label == FeatureStore::NoRow) {
                    const QPointF place(double(k), 2);
                    label = m_store.append(std::int32_t(10 * m_nodes.size() + k), 20, 0, &place, 1);
                    m_store.setCaption(label, m_store.id(m_nodes[k]), m_nodes[k], 0);
                }
                m_store.setCaptionText(label, u"?");
            }
            for (std::size_t k = 0; k < m_nodes.size(); ++k) {
                if (stopped && k == m_nodes.size() / 2) {
                    ASSERT_TRUE(m_changes->discard());
                    return;
                }
                m_store.setCaptionText(labelOf(k), texts[k]);
            }
        });
    }

    void moveNode(double to)
    {
        const QPointF old = m_store.points(m_nodes[0]).at(0);
        UndoAddModelPoint(&m_journal, {old.x(), old.y()}, QStringLiteral("Перемещение"),
            [this](const TModelPoint& back) { moveNodeBack(back.X); });
        const QPointF at(to, old.y());
        m_store.setPoints(m_nodes[0], FeatureShape::Point, &at, 1);
    }
    void moveNodeBack(double to) { moveNode(to); }

    // The inputs changed: the labels written are stale.
    ModelMap changedInputs(QString step)
    {
        ModelMap next = m_model;
        for (ModelLabel& label : next.labels) {
            if (label.state == FeatureStore::CaptionState::Written) {
                label.state = FeatureStore::CaptionState::Stale;
            }
        }
        next.step = std::move(step);
        return next;
    }

    void newStep(ModelMap next)
    {
        next.content = ++m_lastContent;
        m_undo.push_back(std::move(m_model));
        m_redo.clear();
        m_model = std::move(next);
    }

    void run(char step, std::size_t at)
    {
        switch (step) {
        case 'C': {
            ASSERT_TRUE(calculate(false));
            ModelMap next = m_model;
            const std::vector<QString> texts = results(m_model);
            for (std::size_t k = 0; k < next.labels.size(); ++k) {
                next.labels[k] = {texts[k], FeatureStore::CaptionState::Written};
            }
            next.step = QStringLiteral("Расчёт");
            newStep(std::move(next));
            break;
        }
        case 'S':
            EXPECT_FALSE(calculate(true));
            break;
        case 'E': {
            const std::size_t k = at % m_nodes.size();
            const double height = m_model.heights[k] + 1;
            ASSERT_TRUE(m_changes->record(QStringLiteral("Ввод данных"),
                [&] { m_store.setAttribute(m_nodes[k], QStringLiteral("Z"), OleVariant(height)); }));
            ModelMap next = changedInputs(QStringLiteral("Изменение: ТК-%1").arg(k));
            next.heights[k] = height;
            newStep(std::move(next));
            break;
        }
        case 'V': {
            const bool closed = !m_model.valveClosed;
            ASSERT_TRUE(m_changes->record(QStringLiteral("Отрыть/закрыть"),
                [&] { m_store.setAttribute(m_valve, QStringLiteral("_State"), OleVariant(closed ? 1 : 0)); }));
            ModelMap next = changedInputs(QStringLiteral("Изменение: Задвижка 1"));
            next.valveClosed = closed;
            newStep(std::move(next));
            break;
        }
        case 'M': {
            ModelMap next = changedInputs(QStringLiteral("Перемещение"));
            next.movedX = m_model.movedX + 10;
            moveNode(next.movedX);
            newStep(std::move(next));
            break;
        }
        case 'U':
            ASSERT_TRUE(m_journal.Undo());
            m_redo.push_back(std::exchange(m_model, std::move(m_undo.back())));
            m_undo.pop_back();
            settleAsTheLoopWould();
            break;
        case 'R':
            ASSERT_TRUE(m_journal.Redo());
            m_undo.push_back(std::exchange(m_model, std::move(m_redo.back())));
            m_redo.pop_back();
            settleAsTheLoopWould();
            break;
        case 'W':
            m_revision->markSaved();
            m_saved = m_model.content;
            break;
        default:
            FAIL() << step;
        }
    }

    // A replay in slices: the event loop runs until they are written, unless
    // they are left waiting for the next step.
    void settleAsTheLoopWould()
    {
        if (!m_changes->isReplaying()) {
            return;
        }
        ++m_slicedReplays;
        while (replays() == Replays::Sliced && m_changes->isReplaying()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }

    // The map against the model, as the window looks after each step: the
    // title, the heights, the valve, the labels' states and the journal at
    // once, the labels' texts once the slices of a replay are written.
    void check()
    {
        EXPECT_EQ(m_revision->modified(), m_model.content != m_saved);
        const bool textsWritten = !m_changes->isReplaying();
        for (std::size_t k = 0; k < m_nodes.size(); ++k) {
            const Row label = labelOf(k);
            const ModelLabel found = label == FeatureStore::NoRow
                ? ModelLabel {}
                : ModelLabel {m_store.captionText(label), m_store.captionState(label)};
            if (textsWritten) {
                ASSERT_EQ(found.text, m_model.labels[k].text) << "label " << k;
            }
            ASSERT_EQ(int(found.state), int(m_model.labels[k].state)) << "label " << k;
            ASSERT_EQ(m_store.attribute(m_nodes[k], QStringLiteral("Z")).toDouble(), m_model.heights[k]) << k;
        }
        EXPECT_EQ(m_store.attribute(m_valve, QStringLiteral("_State")).toInt(), m_model.valveClosed ? 1 : 0);
        EXPECT_EQ(m_store.points(m_nodes[0]).at(0).x(), m_model.movedX);
        ASSERT_EQ(m_journal.UndoBlocks().size(), m_undo.size());
        ASSERT_EQ(m_journal.RedoBlocks().size(), m_redo.size());
        EXPECT_EQ(undoName(), m_undo.empty() ? QString() : m_model.step);
        EXPECT_EQ(m_journal.RedoBlocks().empty() ? QString() : m_journal.RedoBlocks().back()->GetName(),
            m_redo.empty() ? QString() : m_redo.back().step);
    }

    std::vector<Row> m_nodes;
    Row m_valve = FeatureStore::NoRow;
    std::unique_ptr<MapChangeJournal> m_changes;
    std::unique_ptr<MapRevision> m_revision;
    ModelMap m_model;
    std::vector<ModelMap> m_undo;
    std::vector<ModelMap> m_redo;
    std::uint64_t m_lastContent = 0;
    std::uint64_t m_saved = 0;
    int m_slicedReplays = 0;
};

TEST_P(MapChangeJournalSession, EveryStepComesBackExactly)
{
    const std::string steps = std::get<0>(GetParam()).steps;
    check();
    for (std::size_t at = 0; at < steps.size(); ++at) {
        SCOPED_TRACE(testing::Message() << "step " << at + 1 << " " << steps[at]);
        ASSERT_NO_FATAL_FAILURE(run(steps[at], at));
        ASSERT_NO_FATAL_FAILURE(check());
    }
    // The last replay's slices written as the loop would, and the map as the last step left it.
    m_changes->settle();
    ASSERT_NO_FATAL_FAILURE(check());
    if (replays() != Replays::Whole) {
        EXPECT_GT(m_slicedReplays, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(MapChangeJournal, MapChangeJournalSession,
    testing::Combine(
        testing::Values(
            // Calculated twice, both undone, both redone, then undone again.
            SessionCase {"RepeatedCalculation", "CCUURRUU"}, SessionCase {"EditBetweenCalculations", "CECUUURRRUU"},
            SessionCase {"EditUndoneMakesTheLabelsCurrentAgain", "CEURUU"},
            SessionCase {"ValveBetweenCalculations", "CVCUURUURRR"},
            SessionCase {"MoveBetweenCalculations", "CMCCUUURRURR"}, SessionCase {"StoppedCalculations", "SCSUSRSCUU"},
            SessionCase {"ANewStepDropsTheRedo", "CCUEUURR"}, SessionCase {"SavedInTheMiddle", "CWCUURRWUUR"},
            SessionCase {"ManyStepsInTurn", "CCECCVMCUUUUUUUURRRRRRRRUUUUEC"}),
        // A few labels, and more than the journal keeps one by one.
        testing::Values(5, 3 * 4096 + 7), testing::Values(Replays::Whole, Replays::Sliced, Replays::SlicedLeftWaiting)),
    [](const auto& row) {
        return std::string(std::get<0>(row.param).name) + (std::get<1>(row.param) < 4096 ? "Few" : "Many")
            + nameOf(std::get<2>(row.param));
    });

} // namespace
