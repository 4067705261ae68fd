// A command's changes to the map as one named block of the undo journal.

#include "host/app/MapChangeJournal.h"
#include "host/app/MapRevision.h"
#include "sx/base/Undos.h"

#include <gtest/gtest.h>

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
    for (int k = 0; k < count; ++k) {
        owners.push_back(addPoint(2 * k + 1, QStringLiteral("ТК-%1").arg(k)));
        labels.push_back(addCaption(2 * k + 2, owners.back(), QStringLiteral("dH=%1 м").arg(k)));
    }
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
        // The text the undo wrote back over itself is no change to redo.
        EXPECT_EQ(m_store.captionState(labels[k]), k == 2 ? states[2] : FeatureStore::CaptionState::Written);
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
