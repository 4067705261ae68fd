/*
 * Exercises an undo journal through objects whose setters record the old value before they assign.
 * Recorded items gather in a block while an edit is open; closing the outermost edit stores the
 * block, undo replays its items in reverse through the setters, and what these record in turn
 * makes the redo block. The earlier tests check blocks, state numbers, locking, size limits,
 * roll-back and failures; the later ones check how the data of an item kind is laid out and handed
 * to its setter, callback or disposer. Start and finish, like lock and unlock, have to be paired.
 */
#include "sx/base/Undos.h"

#include "sx/base/tests/PlantedFixture.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

const QString MoveCaption = QStringLiteral("Перемещение точки");

// An edited model object whose setters record their old values, as the
// figures of the library do.
class Shape : public TUpdatableObject
{
public:
    explicit Shape(TUndoJournal* journal)
        : journal(journal)
    {
    }
    // The edit brackets of the base class and the adders in the setters have to reach the same
    // journal, or an edit's items would not land in its block.
    TCustomUndoJournal* GetUndoJournal() override { return journal; }
    void DoEndUpdate() override { ++endHooks; }
    // Keeps one entry per notification, so a test can tell one merged report from several.
    void DoChanged(std::uint32_t& flags) override { reported.push_back(flags); }

    // Runs a change inside an edit. If the change raises, the edit is ended before the exception
    // goes on; otherwise the update count and the journal's depth would stay raised and later
    // edits would nest in this one.
    template<class Change> void edit(const QString& caption, Change change)
    {
        BeginUpdateRes(caption);
        try {
            change();
        } catch (...) {
            EndUpdate();
            throw;
        }
        EndUpdate();
    }

    // Records the old value, then assigns. The recorded undo method is the setter itself, so
    // replaying it records the value being replaced; that is how undo fills the redo list and the
    // other way round.
    void setX(double value)
    {
        edit(MoveCaption, [&] {
            UndoAddDouble(journal, x, QString(), [this](double old) { setX(old); });
            // Raises after recording but before assigning, so x keeps its value although an item
            // for it exists. Tests switch this on late, to make a replay fail where the edit had
            // succeeded.
            if (failingX) {
                throw Exception(QStringLiteral("сбой установки X"));
            }
            x = value;
            Changed(1);
        });
    }
    void setName(const QString& value)
    {
        edit(QStringLiteral("Переименование"), [&] {
            UndoAddString(journal, name, QString(), [this](const QString& old) { setName(old); });
            name = value;
            Changed(2);
        });
    }
    // The index goes into the item along with the old point, so the replay knows which element to
    // put back. It must be 0 to 3, the size of points; it is not checked here.
    void setPoint(std::int32_t index, const TModelPoint& value)
    {
        edit(MoveCaption, [&] {
            UndoAddIndexedModelPoint(journal, index, points[size_t(index)], QString(),
                [this](std::int32_t i, const TModelPoint& old) { setPoint(i, old); });
            points[size_t(index)] = value;
            Changed(4);
        });
    }
    // Records the whole old array even if a single vertex differs, since the new one may have
    // another length.
    void setVertices(const TModelPointDynArray& value)
    {
        edit(MoveCaption, [&] {
            UndoAddModelPointArray(
                journal, vertices, QString(), [this](const TModelPointDynArray& old) { setVertices(old); });
            vertices = value;
            Changed(8);
        });
    }

    TUndoJournal* journal;
    double x = 0;
    bool failingX = false;
    QString name;
    std::vector<TModelPoint> points = std::vector<TModelPoint>(4, TModelPoint {0, 0});
    TModelPointDynArray vertices;
    // Counts the calls of DoEndUpdate, to show that an edit really ended even when its end raised.
    int endHooks = 0;
    std::vector<std::uint32_t> reported;
};

// Gives the captions in the order of the list, which for the undo list is oldest first.
QStringList blockNames(const std::deque<std::unique_ptr<TUndoBlock>>& blocks)
{
    QStringList names;
    for (const auto& block : blocks) {
        names << block->GetName();
    }
    return names;
}

// Gives the kinds in the order of recording, brackets included; a replay goes through them
// backwards.
std::vector<int> itemKinds(const TUndoBlock& block)
{
    std::vector<int> kinds;
    for (const TUndoItem* item : block.Items()) {
        kinds.push_back(item->Kind);
    }
    return kinds;
}

// Returns the message of the exception raised by the action, or an empty string if there was none.
// A comparison with a text therefore also fails when nothing was raised. Only Exception is caught;
// other types pass through and fail the test.
template<class Action> QString raisedMessage(Action action)
{
    try {
        action();
    } catch (const Exception& e) {
        return e.message();
    }
    return QString();
}

} // namespace

// ---------------------------------------------------------------------------
// Blocks

TEST(UndosTest, AnEditWithoutChangeLeavesNoBlock)
{
    TUndoJournal journal;
    Shape shape(&journal);
    // The block opened here receives nothing but what the edit itself adds. When the outermost end
    // finds no recorded change, the block is thrown away with its items, so itemCount returns to
    // 0.
    shape.BeginUpdateRes(MoveCaption);
    shape.BeginUpdateNamed(QStringLiteral("inner"));
    shape.EndUpdate();
    shape.EndUpdate();
    EXPECT_TRUE(journal.UndoBlocks().empty());
    EXPECT_EQ(journal.CurrentBlock(), nullptr);
    EXPECT_EQ(journal.Depth(), 0);
    EXPECT_EQ(journal.itemCount(), 0);
}

TEST(UndosTest, AChangeOutsideAnEditBecomesABlockOfItsOwn)
{
    TUndoJournal journal;
    double value = 2.5;
    // No edit is open, so the adder starts and finishes a block on its own and uses its caption as
    // the block's name. No object edit is involved, which is why the block holds the one item and
    // no brackets.
    TUndoItem* item
        = UndoAddDouble(&journal, value, QStringLiteral("Изменение ширины"), [&](double old) { value = old; });
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Kind, ukDouble);
    ASSERT_EQ(journal.UndoBlocks().size(), 1u);
    EXPECT_EQ(journal.UndoBlocks()[0]->GetName(), QStringLiteral("Изменение ширины"));
    EXPECT_EQ(itemKinds(*journal.UndoBlocks()[0]), std::vector<int> {ukDouble});
    EXPECT_GT(journal.UndoBlocks()[0]->Size(), 0);
    EXPECT_EQ(journal.TotalSize(), journal.UndoBlocks()[0]->Size());
    EXPECT_EQ(journal.Depth(), 0);

    // The change is made after recording, as the setters do. The lambda only assigns and records
    // nothing, which is enough for an undo.
    value = 7;
    ASSERT_TRUE(journal.Undo());
    EXPECT_EQ(value, 2.5);
}

TEST(UndosTest, NestedEditsMakeOneBlockWithTheOuterCaption)
{
    TUndoJournal journal;
    Shape shape(&journal);
    Shape other(&journal);
    // Keeps the shape's edit open across the calls below. Its own setters then nest in it and add
    // no brackets or blocks, and their captions give way to this one.
    shape.BeginUpdateRes(QStringLiteral("Вставка фигур"));
    shape.setX(1);
    other.setName(QStringLiteral("вторая"));
    shape.setX(2);
    shape.EndUpdate();

    ASSERT_EQ(journal.UndoBlocks().size(), 1u);
    const TUndoBlock& block = *journal.UndoBlocks()[0];
    EXPECT_EQ(block.GetName(), QStringLiteral("Вставка фигур"));
    // The outer edit's brackets enclose everything; the other object's edit brings its own.
    EXPECT_EQ(itemKinds(block),
        (std::vector<int> {ukBracket, ukDouble, ukBracket, ukString, ukBracket, ukDouble, ukBracket}));
    // Both setX calls report flag 1, but the flags are merged until the outermost end, so there is
    // a single notification.
    EXPECT_EQ(shape.reported, std::vector<std::uint32_t> {1});

    // Undo replays x = 1, then the other shape's name, then x = 0, so the earliest recorded value
    // of x is the one that stays.
    ASSERT_TRUE(journal.Undo());
    EXPECT_EQ(shape.x, 0);
    EXPECT_EQ(other.name, QString());
    // The replay of a block notifies each object once.
    EXPECT_EQ(shape.reported, (std::vector<std::uint32_t> {1, 1}));
    ASSERT_EQ(journal.RedoBlocks().size(), 1u);
    EXPECT_EQ(journal.RedoBlocks()[0]->GetName(), QStringLiteral("Вставка фигур"));

    ASSERT_TRUE(journal.Redo());
    EXPECT_EQ(shape.x, 2);
    EXPECT_EQ(other.name, QStringLiteral("вторая"));
    EXPECT_TRUE(journal.RedoBlocks().empty());
    EXPECT_EQ(blockNames(journal.UndoBlocks()), QStringList {QStringLiteral("Вставка фигур")});
}

TEST(UndosTest, OneEditOfManyChangesIsOneBlockUndoneInReverse)
{
    // The argument is the size limit. The largest int keeps the limit from playing a part with a
    // block of this size.
    TUndoJournal journal(std::numeric_limits<int>::max());
    Shape shape(&journal);
    constexpr int changes = 200'000;
    shape.BeginUpdateRes(QStringLiteral("Чтение фигуры"));
    for (int i = 1; i <= changes; ++i) {
        shape.setX(i);
    }
    shape.EndUpdate();
    ASSERT_EQ(journal.UndoBlocks().size(), 1u);
    // One item for each change plus the opening and closing bracket.
    EXPECT_EQ(journal.UndoBlocks()[0]->Items().size(), 2u + changes);
    ASSERT_TRUE(journal.Undo());
    // The items hold 0, 1, 2 and so on up to 199999. Only a replay from the last to the first ends
    // at 0; a forward one would end at 199999.
    EXPECT_EQ(shape.x, 0);
    ASSERT_TRUE(journal.Redo());
    EXPECT_EQ(shape.x, changes);
}

TEST(UndosTest, UndoAndRedoWalkTheBlocksInOrder)
{
    TUndoJournal journal;
    Shape shape(&journal);
    for (int i = 1; i <= 3; ++i) {
        shape.setX(i);
    }
    EXPECT_EQ(journal.UndoBlocks().size(), 3u);
    // Two of the three blocks move to the redo list, newest first, which leaves x = 1. The redo
    // that follows takes back the one undone last and gives x = 2.
    ASSERT_TRUE(journal.Undo());
    ASSERT_TRUE(journal.Undo());
    EXPECT_EQ(shape.x, 1);
    EXPECT_EQ(journal.RedoBlocks().size(), 2u);
    ASSERT_TRUE(journal.Redo());
    EXPECT_EQ(shape.x, 2);
    EXPECT_EQ(journal.UndoBlocks().size(), 2u);
    ASSERT_TRUE(journal.Undo());
    ASSERT_TRUE(journal.Undo());
    EXPECT_EQ(shape.x, 0);
    // An empty list is reported by the return value, not by an exception, and the shape is left as
    // it was.
    EXPECT_FALSE(journal.Undo());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(journal.Redo());
    }
    EXPECT_EQ(shape.x, 3);
    EXPECT_FALSE(journal.Redo());
}

TEST(UndosTest, TheStateComesBackWithUndoAndRedo)
{
    TUndoJournal journal;
    Shape shape(&journal);
    // State returns a number for the current content. Equal numbers stand for equal contents, so
    // comparing with a number noted earlier tells whether the content is the same again, even
    // after going back and forth.
    const std::uint64_t saved = journal.State();
    shape.setX(1);
    const std::uint64_t one = journal.State();
    EXPECT_NE(one, saved);
    shape.setName(QStringLiteral("имя"));
    const std::uint64_t two = journal.State();
    EXPECT_NE(two, one);
    EXPECT_NE(two, saved);
    ASSERT_TRUE(journal.Undo());
    EXPECT_EQ(journal.State(), one);
    ASSERT_TRUE(journal.Undo());
    EXPECT_EQ(journal.State(), saved);
    ASSERT_TRUE(journal.Redo());
    EXPECT_EQ(journal.State(), one);
    ASSERT_TRUE(journal.Redo());
    EXPECT_EQ(journal.State(), two);
    // Undo, Redo and Undo again: the numbers stay with their contents.
    ASSERT_TRUE(journal.Undo());
    ASSERT_TRUE(journal.Redo());
    ASSERT_TRUE(journal.Undo());
    EXPECT_EQ(journal.State(), one);
}

TEST(UndosTest, AnEditAfterUndoAndThingsThatRecordNothingKeepTheirOwnStates)
{
    TUndoJournal journal;
    Shape shape(&journal);
    shape.setX(1);
    const std::uint64_t one = journal.State();
    ASSERT_TRUE(journal.Undo());
    const std::uint64_t start = journal.State();
    // Another edit from the same start is another content.
    shape.setX(2);
    // x = 1 and x = 2 both start from the same content and are both one step away from it. A
    // number counted from the position in the undo list would be the same for both.
    EXPECT_NE(journal.State(), one);
    EXPECT_NE(journal.State(), start);
    const std::uint64_t two = journal.State();
    // An edit without change, a rolled-back one and a failed undo or redo of nothing.
    shape.BeginUpdateRes(MoveCaption);
    shape.EndUpdate();
    shape.BeginUpdateRes(MoveCaption);
    shape.setX(3);
    // Cancelling only marks the edit; the values are put back by the EndUpdate after it. The
    // content is then x = 2 again, and so is its number.
    shape.CancelUpdate();
    shape.EndUpdate();
    EXPECT_EQ(shape.x, 2);
    // Storing the block of setX(2) emptied the redo list, so there is nothing to redo and the
    // state must not move.
    EXPECT_FALSE(journal.Redo());
    EXPECT_EQ(journal.State(), two);
    // Clearing forgets the way back, not where the content is.
    journal.Clear();
    EXPECT_EQ(journal.State(), two);
}

// What a locked journal sees, and whether the content then differs from
// the one it had: a change it does not record must not pass for none.
struct LockedCase
{
    const char* name;
    std::function<void(Shape&, TUndoJournal&)> act;
    // States whether the content after act differs from the one before. Each act also has to leave
    // the journal unlocked and with no edit open, which the test checks.
    bool changes;
};

class LockedEdit : public testing::TestWithParam<LockedCase>
{
};

TEST_P(LockedEdit, GivesANewStateExactlyWhenTheContentChanges)
{
    TUndoJournal journal;
    Shape shape(&journal);
    // Gives the journal one recorded block, so that the locked cases start from x = 1 and not from
    // an empty journal.
    shape.setX(1);
    const std::uint64_t before = journal.State();
    GetParam().act(shape, journal);
    // Checked first because an act that left a lock or an edit behind would make the state
    // comparison meaningless.
    EXPECT_EQ(journal.LockCount(), 0);
    EXPECT_EQ(journal.Depth(), 0);
    if (GetParam().changes) {
        EXPECT_NE(journal.State(), before);
    } else {
        EXPECT_EQ(journal.State(), before);
    }
}

// A setter that builds its record only while the journal records, as the multipoint shapes do.
void setXRecordedByHand(Shape& shape, TUndoJournal& journal, double value)
{
    shape.edit(MoveCaption, [&] {
        // Under a lock no adder is called, and opening and closing an edit does not change the
        // state either, as the case WithoutAChange shows. This question is therefore what tells
        // the journal that a change is coming which it will not record.
        if (UndoIsRecording(&journal)) {
            UndoAddDouble(&journal, shape.x, QString(), [&shape](double old) { shape.setX(old); });
        }
        shape.x = value;
    });
}

INSTANTIATE_TEST_SUITE_P(UndosTest, LockedEdit,
    testing::Values(LockedCase {"ThroughAnAdder",
                        [](Shape& shape, TUndoJournal& journal) {
                            UndoLock(&journal);
                            // The setter calls its adder as usual. The locked journal stores no
                            // item for it but still has to move to a new state, as the name does
                            // change.
                            shape.setName(QStringLiteral("под замком"));
                            UndoUnlock(&journal);
                        },
                        true},
        LockedCase {"ThroughARecordOfItsOwn",
            [](Shape& shape, TUndoJournal& journal) {
                UndoLock(&journal);
                setXRecordedByHand(shape, journal, 7);
                UndoUnlock(&journal);
            },
            true},
        LockedCase {"LockedBeforeItsEnd",
            [](Shape& shape, TUndoJournal& journal) {
                shape.BeginUpdateRes(MoveCaption);
                shape.setX(5);
                // The change was recorded, but the lock is on when the edit ends, so its block is
                // not kept. x stays 5 with no way back to 1, and that content needs a number of
                // its own.
                UndoLock(&journal);
                shape.EndUpdate();
                UndoUnlock(&journal);
                EXPECT_EQ(journal.UndoBlocks().size(), 1u) << "the block of setX(1) only";
            },
            true},
        LockedCase {"WithoutAChange",
            [](Shape& shape, TUndoJournal& journal) {
                UndoLock(&journal);
                shape.BeginUpdateRes(MoveCaption);
                shape.EndUpdate();
                UndoUnlock(&journal);
            },
            false},
        LockedCase {"RolledBackWhileLocked",
            [](Shape& shape, TUndoJournal& journal) {
                // The setter put back records itself in turn, and asks the journal as it does.
                UndoStart(&journal, QStringLiteral("правка"));
                UndoAddDouble(&journal, shape.x, QString(), [&shape](double old) { shape.setX(old); });
                // Assigned directly, as the adder above already holds the old value 1.
                shape.x = 3;
                UndoLock(&journal);
                // The roll-back runs under the lock and calls setX, which would count as an
                // unrecorded change if it came from outside. Here it only puts x back to 1, so the
                // state must be the one from before the edit.
                UndoFinishBlock(&journal, TUndoJournal::fmRollBack);
                UndoUnlock(&journal);
                EXPECT_EQ(shape.x, 1);
            },
            false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(UndosTest, UndoAndRedoDoNotLeadBackPastALockedChange)
{
    TUndoJournal journal;
    Shape shape(&journal);
    const std::uint64_t saved = journal.State();
    shape.setX(1);
    const std::uint64_t one = journal.State();
    UndoLock(&journal);
    // The state is compared inside the loop, while the lock is still on: a change must show at
    // once, not only after unlocking.
    for (int i = 0; i < 3; ++i) {
        shape.setName(QStringLiteral("под замком %1").arg(i));
        EXPECT_NE(journal.State(), one);
    }
    const std::uint64_t third = journal.State();
    shape.setName(QStringLiteral("под замком 3"));
    EXPECT_NE(journal.State(), third) << "each locked change is a content of its own";
    UndoUnlock(&journal);
    const std::uint64_t locked = journal.State();
    // The recorded step is still there and takes x back to 0, but the name has no item. The
    // content is therefore not the one noted as saved, although the undo list is empty again.
    ASSERT_TRUE(journal.Undo());
    EXPECT_EQ(shape.x, 0);
    EXPECT_NE(journal.State(), saved) << "the name changed under the lock stays";
    ASSERT_TRUE(journal.Redo());
    // x is 1 again with the name set under the lock, exactly the content noted after unlocking, so
    // the number is the same.
    EXPECT_EQ(journal.State(), locked);

    // Changed unrecorded in the middle of an edit: undoing that edit keeps the change.
    shape.BeginUpdateRes(MoveCaption);
    shape.setX(2);
    UndoLock(&journal);
    shape.setName(QStringLiteral("в середине"));
    UndoUnlock(&journal);
    // Taken while the edit is open, with x = 2 and the new name in place.
    const std::uint64_t midEdit = journal.State();
    shape.EndUpdate();
    const std::uint64_t two = journal.State();
    // Puts x back to 1 but leaves the name set in mid-edit, which makes a combination that has not
    // existed before: not the content before the edit, nor the one after it, nor the one in its
    // middle.
    ASSERT_TRUE(journal.Undo());
    EXPECT_EQ(shape.x, 1);
    EXPECT_NE(journal.State(), locked);
    EXPECT_NE(journal.State(), two);
    EXPECT_NE(journal.State(), midEdit) << "x differs from what it was in the middle of the edit";
}

TEST(UndosTest, AChangeOutsideTheJournalLeadsToStatesNotSeenBefore)
{
    TUndoJournal journal;
    Shape shape(&journal);
    const std::uint64_t saved = journal.State();
    shape.setX(1);
    shape.setX(2);
    // Leaves one block in each list, so that the outside change can be checked in both directions.
    ASSERT_TRUE(journal.Undo());
    const std::uint64_t one = journal.State();
    // Tells the journal that the content was changed by something it does not record. The blocks
    // stay usable, but the contents they lead to now include that change, so the numbers on both
    // sides of the current position lose their validity.
    journal.ChangedOutside();
    const std::uint64_t outside = journal.State();
    EXPECT_NE(outside, one);
    ASSERT_TRUE(journal.Undo());
    EXPECT_NE(journal.State(), saved) << "undo leads back to a content with the outside change";
    EXPECT_NE(journal.State(), outside);
    // Coming back to the position where the outside change was reported gives its number again;
    // only the numbers known from before are gone.
    ASSERT_TRUE(journal.Redo());
    EXPECT_EQ(journal.State(), outside);
    ASSERT_TRUE(journal.Redo());
    EXPECT_NE(journal.State(), outside);
    EXPECT_NE(journal.State(), one);
}

TEST(UndosTest, AFailedUndoLeadsToAStateNotSeenBefore)
{
    TUndoJournal journal;
    Shape shape(&journal);
    const std::uint64_t saved = journal.State();
    shape.setX(5);
    const std::uint64_t edited = journal.State();
    // Set after the edit, so that the edit itself is recorded and only the replay raises.
    shape.failingX = true;
    // A replay that broke off or skipped a value may leave any mixture of old and new. The journal
    // therefore takes neither the number of the target nor that of the start, so the content
    // cannot pass for a known one.
    EXPECT_FALSE(raisedMessage([&] { journal.Undo(); }).isEmpty());
    EXPECT_NE(journal.State(), saved);
    EXPECT_NE(journal.State(), edited);
}

TEST(UndosTest, StoringANewBlockEmptiesTheRedoList)
{
    TUndoJournal journal;
    Shape shape(&journal);
    shape.setX(1);
    shape.setX(2);
    ASSERT_TRUE(journal.Undo());
    EXPECT_EQ(journal.RedoBlocks().size(), 1u);
    // A new edit after an undo makes the undone block useless: it was recorded against a content
    // that is no longer the current one.
    shape.setName(QStringLiteral("новое"));
    EXPECT_TRUE(journal.RedoBlocks().empty());
    EXPECT_FALSE(journal.Redo());
}

TEST(UndosTest, TheSizeLimitTrimsTheOldestBlocks)
{
    TUndoJournal journal;
    Shape shape(&journal);
    for (int i = 1; i <= 5; ++i) {
        shape.setX(i);
    }
    ASSERT_EQ(journal.UndoBlocks().size(), 5u);
    // Measured from the blocks themselves, so the test does not depend on what an item weighs.
    const qint64 newestTwo = journal.UndoBlocks()[3]->Size() + journal.UndoBlocks()[4]->Size();

    // The limit is one byte short of three blocks. With blocks of equal size s it is 3s - 1, so
    // after the next edit two blocks fit and a third does not.
    journal.SetSizeLimit(int(newestTwo + journal.UndoBlocks()[2]->Size()) - 1);
    shape.setX(6);
    // Blocks of one shape weigh the same: the newest two of the limit's three, plus the new one.
    ASSERT_EQ(journal.UndoBlocks().size(), 2u);
    // The running total has to be lowered for each trimmed block, so it is compared with a sum
    // taken afresh.
    qint64 total = 0;
    for (const auto& block : journal.UndoBlocks()) {
        total += block->Size();
    }
    EXPECT_EQ(journal.TotalSize(), total);
    EXPECT_LE(journal.TotalSize(), journal.SizeLimit());

    // A limit below every block keeps exactly the newest.
    journal.SetSizeLimit(0);
    shape.setX(7);
    ASSERT_EQ(journal.UndoBlocks().size(), 1u);
    EXPECT_EQ(journal.TotalSize(), journal.UndoBlocks()[0]->Size());
    // The one block kept is the newest and still works; the older steps are gone, so x cannot go
    // back beyond 6.
    ASSERT_TRUE(journal.Undo());
    EXPECT_EQ(shape.x, 6);
    EXPECT_FALSE(journal.Undo());
}

TEST(UndosTest, TrimmedItemsAreReusedSoTheHeapStaysSmall)
{
    // With a limit of 0 each new block pushes out the one before it, so every edit both allocates
    // and releases items.
    TUndoJournal journal(0);
    Shape shape(&journal);
    for (int i = 0; i < 20000; ++i) {
        shape.setX(i);
    }
    EXPECT_EQ(journal.UndoBlocks().size(), 1u);
    // The block left over holds the opening bracket, the double and the closing bracket.
    EXPECT_EQ(journal.itemCount(), 3);
    // Without reuse of released items, 20000 edits would need far more than two heap blocks.
    EXPECT_LE(journal.heapCapacity(), 2 * TLocalHeap::DefaultBlockSize);
    journal.Clear();
    EXPECT_EQ(journal.itemCount(), 0);
    // Once no item is left, the heap gives back its memory too and keeps no reserve.
    EXPECT_EQ(journal.heapCapacity(), 0);
}

TEST(UndosTest, CancelUpdateRollsBackTheWholeEdit)
{
    TUndoJournal journal;
    Shape shape(&journal);
    shape.setX(1);
    shape.BeginUpdateRes(MoveCaption);
    shape.setX(5);
    shape.setName(QStringLiteral("отменяемое"));
    shape.setPoint(2, {3, 4});
    shape.BeginUpdateNamed(QStringLiteral("inner"));
    // Cancelling inside a nested edit applies to the whole edit, but not yet: the inner end leaves
    // x at 5, and only the outermost one puts the values back.
    shape.CancelUpdate();
    shape.EndUpdate();
    EXPECT_EQ(shape.x, 5);
    shape.EndUpdate();

    EXPECT_EQ(shape.x, 1);
    EXPECT_EQ(shape.name, QString());
    EXPECT_EQ(shape.points[2].X, 0);
    // The block of setX(1) is left, and the cancelled edit neither added a block nor took this one
    // along.
    EXPECT_EQ(journal.UndoBlocks().size(), 1u);
    EXPECT_EQ(journal.CurrentBlock(), nullptr);
    EXPECT_EQ(journal.LockCount(), 0);
    // These are the three items of the surviving block; those of the cancelled edit have been
    // released.
    EXPECT_EQ(journal.itemCount(), 3);
}

TEST(UndosTest, RollingBackANestedFinishKeepsTheOuterItems)
{
    TUndoJournal journal;
    double a = 1;
    double b = 2;
    UndoStart(&journal, QStringLiteral("outer"));
    UndoAddDouble(&journal, a, QString(), [&](double old) { a = old; });
    a = 10;
    UndoStart(&journal, QStringLiteral("inner"));
    UndoAddDouble(&journal, b, QString(), [&](double old) { b = old; });
    b = 20;
    // Undoes only what was recorded since the matching inner start. b returns to 2, while a keeps
    // 10 and its item stays in the open outer block.
    UndoFinishBlock(&journal, TUndoJournal::fmRollBack);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(a, 10);
    UndoFinish(&journal);
    ASSERT_EQ(journal.UndoBlocks().size(), 1u);
    // Only the item for a is left. Blocks opened with a plain UndoStart get no bracket items.
    EXPECT_EQ(itemKinds(*journal.UndoBlocks()[0]), std::vector<int> {ukDouble});
}

TEST(UndosTest, DroppingAFinishDiscardsItsItems)
{
    TUndoJournal journal;
    double a = 1;
    UndoStart(&journal, QStringLiteral("outer"));
    UndoAddDouble(&journal, a, QString(), [&](double old) { a = old; });
    a = 3;
    // Dropping forgets the items without replaying them, so a keeps its new value and can no
    // longer be undone. Rolling back would have set it to 1.
    UndoFinishBlock(&journal, TUndoJournal::fmDrop);
    EXPECT_EQ(a, 3);
    EXPECT_TRUE(journal.UndoBlocks().empty());
    EXPECT_EQ(journal.itemCount(), 0);
}

// Mended: a roll-back that met a failing setter swallowed the error and left
// the values after it unrestored.
TEST(UndosTest, ARollBackReplaysEveryItemThenRaisesTheFirstFailure)
{
    TUndoJournal journal;
    std::vector<int> restored;
    UndoStart(&journal, QStringLiteral("edit"));
    // The items hold 0, 1, 2 and 3 and are replayed as 3, 2, 1, 0. The setter raises for 2 and
    // then for 1, so 3 and 0 are restored and the first failure met, the one for 2, is the one
    // raised.
    for (int i = 0; i < 4; ++i) {
        UndoAddInteger(&journal, i, QString(), [&](std::int32_t old) {
            if (old == 1 || old == 2) {
                throw Exception(QStringLiteral("сбой %1").arg(old));
            }
            restored.push_back(old);
        });
    }
    EXPECT_EQ(raisedMessage([&] { UndoFinishBlock(&journal, TUndoJournal::fmRollBack); }), QStringLiteral("сбой 2"));
    EXPECT_EQ(restored, (std::vector<int> {3, 0}));
    // The exception must not leave the journal half-way: the edit is closed, the lock taken for
    // the replay is released and the items are freed, as after a roll-back that succeeds.
    EXPECT_EQ(journal.Depth(), 0);
    EXPECT_EQ(journal.CurrentBlock(), nullptr);
    EXPECT_EQ(journal.LockCount(), 0);
    EXPECT_TRUE(journal.UndoBlocks().empty());
    EXPECT_EQ(journal.itemCount(), 0);
}

TEST(UndosTest, AFailedRollBackStillEndsTheObjectsEdit)
{
    TUndoJournal journal;
    Shape shape(&journal);
    shape.BeginUpdateRes(MoveCaption);
    shape.setName(QStringLiteral("отменяемое"));
    shape.setX(5);
    // Set once x = 5 has been assigned, so only the setter called by the roll-back raises.
    shape.failingX = true;
    shape.CancelUpdate();
    EXPECT_EQ(raisedMessage([&] { shape.EndUpdate(); }), QStringLiteral("сбой установки X"));
    // The name was restored although the value after it failed.
    EXPECT_EQ(shape.name, QString());
    EXPECT_EQ(shape.x, 5);
    // If the count stayed above zero, each later edit of this shape would nest in an edit that
    // nobody ends.
    EXPECT_EQ(shape.GetUpdateCount(), 0);
    EXPECT_EQ(shape.endHooks, 1 + 1);
    EXPECT_EQ(journal.Depth(), 0);
    EXPECT_TRUE(journal.UndoBlocks().empty());
}

TEST(UndosTest, AFailingSetterDuringUndoRestoresTheRest)
{
    TUndoJournal journal;
    Shape shape(&journal);
    shape.BeginUpdateRes(MoveCaption);
    shape.setName(QStringLiteral("имя"));
    shape.setX(5);
    shape.EndUpdate();
    // The block is already stored, so this is the failure of an undo, not of a roll-back. x was
    // recorded last and is replayed first, which means the name can only be restored if the replay
    // goes on after the failure.
    shape.failingX = true;
    EXPECT_EQ(raisedMessage([&] { journal.Undo(); }), QStringLiteral("сбой установки X"));
    EXPECT_EQ(shape.name, QString());
    EXPECT_EQ(journal.Depth(), 0);
    // If the journal were still in a replay mode, the next edit would be taken for part of the
    // undo.
    EXPECT_EQ(journal.ReplayMode(), TUndoJournal::rmRecording);
}

// What is told to the one who offers undo and redo (SetBlocksChanged): each
// operation tells exactly when the stored blocks changed, once, with the
// journal idle and its lists as they are after it.
struct BlocksToldCase
{
    const char* name;
    // Run on a journal holding the steps x=1, x=2, the second undone.
    std::function<void(TUndoJournal&, Shape&)> operation;
    // The number of calls expected during the operation. The two sizes below have to hold both at
    // the moment of a call and when the operation is over.
    int told;
    std::size_t undoBlocks;
    std::size_t redoBlocks;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter; otherwise
// it would print the raw bytes of the struct.
void PrintTo(const BlocksToldCase& c, std::ostream* os)
{
    *os << c.name;
}

class BlocksTold : public testing::TestWithParam<BlocksToldCase>
{
};

TEST_P(BlocksTold, OnceTheJournalIsIdleAndOnlyWhenTheBlocksChanged)
{
    TUndoJournal journal;
    Shape shape(&journal);
    // Leaves one block to undo and one to redo, so that a row expecting 1 and 1 means that nothing
    // was touched.
    shape.setX(1);
    shape.setX(2);
    ASSERT_TRUE(journal.Undo());
    // What the listener could see at the moment it was called. Values are copied, since the
    // journal goes on changing afterwards.
    struct Told
    {
        std::size_t undo, redo;
        int depth;
        std::uint8_t mode;
    };
    std::vector<Told> told;
    // Installed after the preparation, so that the two edits and the undo above are not counted.
    journal.SetBlocksChanged([&] {
        told.push_back(
            {journal.UndoBlocks().size(), journal.RedoBlocks().size(), journal.Depth(), journal.ReplayMode()});
    });
    try {
        GetParam().operation(journal, shape);
    } catch (const Exception&) {
        // A failing setter: told all the same.
    }
    // Checked first, because with no calls at all the loop below would pass without testing
    // anything.
    ASSERT_EQ(int(told.size()), GetParam().told);
    for (const Told& t : told) {
        EXPECT_EQ(t.undo, GetParam().undoBlocks);
        EXPECT_EQ(t.redo, GetParam().redoBlocks);
        // A listener may want to read the lists or enable commands, so it must not be called while
        // an edit or a replay is still running.
        EXPECT_EQ(t.depth, 0);
        EXPECT_EQ(t.mode, TUndoJournal::rmRecording);
    }
    EXPECT_EQ(journal.UndoBlocks().size(), GetParam().undoBlocks);
    EXPECT_EQ(journal.RedoBlocks().size(), GetParam().redoBlocks);
}

INSTANTIATE_TEST_SUITE_P(UndosTest, BlocksTold,
    testing::Values(BlocksToldCase {"AnEdit", [](TUndoJournal&, Shape& shape) { shape.setX(3); }, 1, 2, 0},
        BlocksToldCase {"NestedEditsAtTheOutermostEnd",
            [](TUndoJournal&, Shape& shape) {
                // The inner ends do not store a block and therefore tell nothing; the single call
                // comes from the outermost end.
                shape.BeginUpdateRes(MoveCaption);
                shape.setX(3);
                shape.setName(QStringLiteral("имя"));
                shape.EndUpdate();
            },
            1, 2, 0},
        BlocksToldCase {"AnEditWithoutChange",
            [](TUndoJournal&, Shape& shape) {
                // The redo list survives, since an empty edit stores no block.
                shape.BeginUpdateRes(MoveCaption);
                shape.EndUpdate();
            },
            0, 1, 1},
        BlocksToldCase {"AnEditRolledBack",
            [](TUndoJournal& journal, Shape& shape) {
                // The redo block of x = 2 stays usable after a roll-back, because the content is
                // the one it was recorded against.
                UndoStartBlock(&journal, MoveCaption, QString());
                shape.setX(3);
                UndoFinishBlock(&journal, TUndoJournal::fmRollBack);
            },
            0, 1, 1},
        BlocksToldCase {"ALockedEdit",
            [](TUndoJournal& journal, Shape& shape) {
                // Nothing is stored, so neither list changes, the redo list included.
                UndoLock(&journal);
                shape.setX(3);
                UndoUnlock(&journal);
            },
            0, 1, 1},
        BlocksToldCase {"AnUndo", [](TUndoJournal& journal, Shape&) { journal.Undo(); }, 1, 0, 2},
        BlocksToldCase {"ARedo", [](TUndoJournal& journal, Shape&) { journal.Redo(); }, 1, 2, 0},
        BlocksToldCase {"AnUndoWhoseSetterFails",
            [](TUndoJournal& journal, Shape& shape) {
                // The undone block leaves the undo list even though its setter raised, and the
                // reverse block still arrives in the redo list: 0 and 2, as after an undo that
                // succeeds.
                shape.failingX = true;
                journal.Undo();
            },
            1, 0, 2},
        BlocksToldCase {"NothingToUndo",
            [](TUndoJournal& journal, Shape&) {
                // The first call takes the only block; the second finds none and must stay silent,
                // so one call is expected in all.
                journal.Undo();
                journal.Undo();
            },
            1, 0, 2},
        BlocksToldCase {"AnEditTrimmingTheOldest",
            [](TUndoJournal& journal, Shape& shape) {
                // Storing the new block, trimming the old one and emptying the redo list all
                // happen in one edit and are told in a single call.
                journal.SetSizeLimit(1);
                shape.setX(3);
            },
            1, 1, 0},
        BlocksToldCase {"Clear", [](TUndoJournal& journal, Shape&) { journal.Clear(); }, 1, 0, 0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(UndosTest, ALockedJournalNestsButRecordsNothing)
{
    TUndoJournal journal;
    Shape shape(&journal);
    UndoLock(&journal);
    EXPECT_FALSE(UndoIsRecording(&journal));
    shape.BeginUpdateRes(MoveCaption);
    shape.setX(1);
    // Depth is counted and a current block exists even under a lock, so that starts and finishes
    // stay paired if the lock changes in between. The block stays empty and is discarded at the
    // end.
    EXPECT_EQ(journal.Depth(), 1);
    EXPECT_NE(journal.CurrentBlock(), nullptr);
    EXPECT_TRUE(journal.CurrentBlock()->Items().empty());
    shape.EndUpdate();
    EXPECT_EQ(journal.Depth(), 0);
    EXPECT_EQ(journal.CurrentBlock(), nullptr);
    EXPECT_TRUE(journal.UndoBlocks().empty());
    UndoUnlock(&journal);
    EXPECT_TRUE(UndoIsRecording(&journal));
    // Switching the journal off stops the recording just as a lock does, but without a count to
    // balance. The adder shows it by returning null, so callers must not rely on getting an item.
    journal.SetActive(false);
    EXPECT_FALSE(UndoIsRecording(&journal));
    EXPECT_EQ(UndoAddDouble(&journal, 1, QString(), [](double) {}), nullptr);
}

TEST(UndosTest, ProtocolErrorsRaiseBeforeTheJournalChanges)
{
    TUndoJournal journal;
    // A finish without a start must raise instead of taking the depth below zero; the same holds
    // for the lock count below.
    EXPECT_EQ(raisedMessage([&] { UndoFinish(&journal); }),
        QStringLiteral("Вызов метода Finish без предварительного\rпарного вызова метода Start недопустим"));
    EXPECT_EQ(raisedMessage([&] { UndoUnlock(&journal); }),
        QStringLiteral("Невозможно вызвать метод Unlock без предшествующего вызова Lock"));
    EXPECT_EQ(raisedMessage([&] {
        UndoAddItem(&journal, nullptr, -1, 0, {}, QString(), QString(), {}, std::function<void()>([] {}));
    }),
        QStringLiteral("Размер Size буфера с данными не должен быть отрицательным"));
    // An item needs something to call on replay. Here there is neither an undo method nor a
    // callback interface, so it is refused when added and not at the later undo.
    EXPECT_EQ(raisedMessage([&] { UndoAddItem(&journal, nullptr, 0, 0, {}, QString(), QString(), {}, {}); }),
        QStringLiteral("Метод UndoMethod для отката действий не задана"));
    // Each call has to check its arguments before it opens a block or allocates an item; a late
    // check would leave traces in these counts.
    EXPECT_EQ(journal.Depth(), 0);
    EXPECT_EQ(journal.LockCount(), 0);
    EXPECT_TRUE(journal.UndoBlocks().empty());
    EXPECT_EQ(journal.itemCount(), 0);
}

TEST(UndosTest, ANullJournalDoesNothing)
{
    // The free functions accept a null journal, so an object without one can run the same setter
    // code. Adders then return null, as they do for a journal that is not recording.
    UndoStart(nullptr, QStringLiteral("edit"));
    UndoFinish(nullptr);
    UndoLock(nullptr);
    UndoUnlock(nullptr);
    EXPECT_FALSE(UndoIsRecording(nullptr));
    EXPECT_EQ(UndoAddDouble(nullptr, 1, QString(), [](double) {}), nullptr);
    EXPECT_EQ(UndoAddString(nullptr, QStringLiteral("x"), QString(), [](const QString&) {}), nullptr);
}

TEST(UndosTest, ASetterOfAnotherSignatureIsRefused)
{
    TUndoJournal journal;
    const double value = 1;
    // The kind says double but the setter takes an integer. Adding the item does not compare the
    // two; the mismatch comes out only when the replay looks for the setter that suits the kind.
    UndoAddItem(&journal, &value, sizeof value, 0, {}, QStringLiteral("edit"), QString(), {},
        std::function<void(std::int32_t)>([](std::int32_t) {}), ukDouble);
    EXPECT_EQ(raisedMessage([&] { journal.Undo(); }), QStringLiteral("Метод отката не подходит к виду записи"));
}

TEST(UndosTest, ShortDataIsRefusedOnReplay)
{
    TUndoJournal journal;
    const std::int32_t value = 1;
    // Setter and kind agree here, but only 4 of the 8 bytes of a double are stored. The replay has
    // to compare the size before reading, or it would read past the item's data.
    UndoAddItem(&journal, &value, sizeof value, 0, {}, QStringLiteral("edit"), QString(), {},
        std::function<void(double)>([](double) {}), ukDouble);
    EXPECT_EQ(raisedMessage([&] { journal.Undo(); }), QStringLiteral("Данные записи отката повреждены"));
}

// ---------------------------------------------------------------------------
// Item kinds

// Mended: string items were kept in the ANSI code page and lost what it lacks.
TEST(UndosTest, StringsComeBackAsTheyWere)
{
    // Covers characters outside a single code page, a surrogate pair, an empty string and an
    // embedded null character. The last only survives if the length is stored and no terminator is
    // looked for.
    const QString texts[] = {
        QStringLiteral("Ωμέγα € 日本語 😀"),
        QStringLiteral("Трубопровод №5"),
        QString(),
        QString(QChar(0)) + QStringLiteral("\r\n"),
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        TUndoJournal journal;
        Shape shape(&journal);
        shape.setName(text);
        shape.setName(QStringLiteral("после"));
        ASSERT_TRUE(journal.Undo());
        EXPECT_EQ(shape.name, text);
        EXPECT_EQ(shape.name.size(), text.size());
        ASSERT_TRUE(journal.Redo());
        EXPECT_EQ(shape.name, QStringLiteral("после"));
    }
}

namespace {

// A store of values of every item kind, each setter recording the old value
// through UndoAddItem with its kind, so that undo and redo go through the
// journal's replay of that kind.
class KindStore : public TUpdatableObject
{
public:
    explicit KindStore(TUndoJournal* journal)
        : journal(journal)
    {
    }
    TCustomUndoJournal* GetUndoJournal() override { return journal; }

    // Chooses the parameter type of a setter: const reference for class types, by value for plain
    // ones. It has to match the signature the replay expects for the kind, as another one is
    // refused.
    template<class Value> using Pass = std::conditional_t<std::is_class_v<Value>, const Value&, Value>;

    // Records the old bytes of a slot as an item of the given kind and stores the new ones. The
    // data is laid out as the value followed by its indexes, if the kind has them.
    template<class Value> void set(std::uint8_t kind, std::int32_t index1, std::int32_t index2, Pass<Value> value)
    {
        // Kinds come in groups of three: the plain value, the value with one index and the value
        // with two. The distance from the first group modulo 3 is thus the number of indexes.
        const int indexCount = (kind - ukRecord16) % 3;
        const auto key = std::make_tuple(int(kind), index1, index2);
        BeginUpdateNamed(QStringLiteral("set"));
        const auto found = slots.find(key);
        // A slot never set counts as all zero bytes, so undoing its first set gives zeros and not
        // a missing entry.
        QByteArray data = found != slots.end() ? found->second : QByteArray(sizeof(Value), '\0');
        // Appends 4 bytes if there is at least one index and 0 otherwise; the next line appends 4
        // only for two. For a count of 1 the pair gives 4 and 0.
        data.append(reinterpret_cast<const char*>(&index1), 4 * std::min(indexCount, 1));
        data.append(reinterpret_cast<const char*>(&index2), 4 * std::max(indexCount - 1, 0));
        UndoAddItem(journal, data.constData(), int(data.size()), 0, {}, QString(), QString(), {},
            setter<Value>(kind, indexCount), kind);
        // Kept as raw bytes, so that the tests can compare values of any type bit for bit.
        slots[key] = QByteArray(reinterpret_cast<const char*>(&value), sizeof(Value));
        EndUpdate();
    }

    // The counterpart of set for strings, whose layout differs: the indexes come first, then the
    // length as a 32-bit number, then the UTF-16 units. The text has no fixed size, so nothing can
    // be found behind it without reading the length.
    void setText(std::uint8_t kind, std::int32_t index1, std::int32_t index2, const QString& value)
    {
        const int indexCount = kind - ukString;
        const auto key = std::make_tuple(int(kind), index1, index2);
        BeginUpdateNamed(QStringLiteral("set"));
        QByteArray data(reinterpret_cast<const char*>(&index1), 4 * std::min(indexCount, 1));
        data.append(reinterpret_cast<const char*>(&index2), 4 * std::max(indexCount - 1, 0));
        // Looking up a missing key adds an empty string, which then serves as the old value.
        const QString old = texts[key];
        const auto length = std::int32_t(old.size());
        data.append(reinterpret_cast<const char*>(&length), 4);
        // Two bytes for each UTF-16 unit. The length before it counts units and not bytes, so a
        // three-letter text has length 3 and 6 bytes.
        data.append(reinterpret_cast<const char*>(old.constData()), old.size() * 2);
        TUndoMethod method;
        // The replay picks the setter by its signature, so the number of index parameters has to
        // fit the kind.
        if (indexCount == 0) {
            method = std::function<void(const QString&)>([this, kind](const QString& v) { setText(kind, 0, 0, v); });
        } else if (indexCount == 1) {
            method = std::function<void(std::int32_t, const QString&)>(
                [this, kind](std::int32_t i, const QString& v) { setText(kind, i, 0, v); });
        } else {
            method = std::function<void(std::int32_t, std::int32_t, const QString&)>(
                [this, kind](std::int32_t i, std::int32_t j, const QString& v) { setText(kind, i, j, v); });
        }
        UndoAddItem(
            journal, data.constData(), int(data.size()), 0, {}, QString(), QString(), {}, std::move(method), kind);
        texts[key] = value;
        EndUpdate();
    }

    // Makes the undo method for a kind. It calls set with the same kind, so the replay records the
    // reverse item; indexes the kind does not have are passed as 0, which leads to the slot that
    // was recorded.
    template<class Value> TUndoMethod setter(std::uint8_t kind, int indexCount)
    {
        if (indexCount == 0) {
            return std::function<void(Pass<Value>)>([this, kind](Pass<Value> v) { set<Value>(kind, 0, 0, v); });
        }
        if (indexCount == 1) {
            return std::function<void(std::int32_t, Pass<Value>)>(
                [this, kind](std::int32_t i, Pass<Value> v) { set<Value>(kind, i, 0, v); });
        }
        return std::function<void(std::int32_t, std::int32_t, Pass<Value>)>(
            [this, kind](std::int32_t i, std::int32_t j, Pass<Value> v) { set<Value>(kind, i, j, v); });
    }

    TUndoJournal* journal;
    // Keyed by kind and both indexes, so an index lost or swapped in the replay ends up in another
    // slot and the comparison fails.
    std::map<std::tuple<int, int, int>, QByteArray> slots;
    std::map<std::tuple<int, int, int>, QString> texts;
};

template<class Value> Value patternedUndoBytes(int seed)
{
    Value value;
    auto* bytes = reinterpret_cast<unsigned char*>(&value);
    for (size_t i = 0; i < sizeof(Value); ++i) {
        // Neighbouring bytes differ by 7 and seeds by 31: seed 1 starts 32, 39, 46 and seed 2
        // starts 63, 70, 77. Bytes that are shifted, swapped or cut off therefore show.
        bytes[i] = static_cast<unsigned char>(seed * 31 + i * 7 + 1);
    }
    // A bool may only hold 0 or 1, so the pattern is overwritten: seed 1 gives true and seed 2
    // false.
    if constexpr (std::is_same_v<Value, bool>) {
        value = seed % 2 == 1;
    }
    return value;
}

// Runs one value type through its three kinds: plain, with one index and with two. Two sets, an
// undo, a redo and two more undos pass through the second, first, second and zero values.
template<class Value> void checkValueKind(std::uint8_t base)
{
    for (int indexCount = 0; indexCount < 3; ++indexCount) {
        const auto kind = std::uint8_t(base + indexCount);
        SCOPED_TRACE(kind);
        TUndoJournal journal;
        KindStore store(&journal);
        // Unused indexes are 0, as in the methods built by setter, so that both reach the same
        // slot. The second index is negative to show that its sign is kept.
        const std::int32_t index1 = indexCount > 0 ? 7 : 0;
        const std::int32_t index2 = indexCount > 1 ? -3 : 0;
        const auto key = std::make_tuple(int(kind), index1, index2);
        store.set<Value>(kind, index1, index2, patternedUndoBytes<Value>(1));
        const QByteArray first = store.slots[key];
        store.set<Value>(kind, index1, index2, patternedUndoBytes<Value>(2));
        const QByteArray second = store.slots[key];
        // If both patterns came out alike, the comparisons after undo and redo would prove
        // nothing.
        ASSERT_NE(first, second);
        ASSERT_EQ(journal.UndoBlocks().back()->Items().size(), 3);
        // Item 0 is the opening bracket of the edit, so the recorded value is item 1 of 3.
        EXPECT_EQ(journal.UndoBlocks().back()->Items()[1]->Kind, kind);

        ASSERT_TRUE(journal.Undo());
        EXPECT_EQ(store.slots[key], first);
        ASSERT_TRUE(journal.Redo());
        EXPECT_EQ(store.slots[key], second);
        ASSERT_TRUE(journal.Undo());
        ASSERT_TRUE(journal.Undo());
        EXPECT_EQ(store.slots[key], QByteArray(sizeof(Value), '\0'));
    }
}

} // namespace

TEST(UndosTest, ABooleanStoredAsAnyByteButZeroReplaysAsTrue)
{
    for (const std::uint8_t byte : {0x00, 0x01, 0x02, 0xFF}) {
        SCOPED_TRACE(int(byte));
        TUndoJournal journal;
        // Optional, so that a setter that was not called differs from one called with false.
        std::optional<bool> replayed;
        UndoStart(&journal, QStringLiteral("edit"));
        UndoAddItem(&journal, &byte, 1, 0, {}, QString(), QString(), {},
            std::function<void(bool)>([&](bool value) { replayed = value; }), ukBoolean);
        // Rolling back replays the item at once and leaves no block behind.
        UndoFinishBlock(&journal, TUndoJournal::fmRollBack);
        EXPECT_EQ(replayed, std::optional<bool>(byte != 0));
    }
}

TEST(UndosTest, UndoThenRedoRestoresEveryValueKindByteForByte)
{
    checkValueKind<TUndoRecord16>(ukRecord16);
    checkValueKind<bool>(ukBoolean);
    checkValueKind<std::uint8_t>(ukByte);
    checkValueKind<std::int32_t>(ukInteger);
    checkValueKind<std::uint32_t>(ukOrdinal);
    checkValueKind<TColor>(ukColor);
    checkValueKind<float>(ukSingle);
    checkValueKind<double>(ukDouble);
    checkValueKind<std::uint8_t>(ukByte2);
    checkValueKind<std::uint8_t>(ukByte3);
    checkValueKind<TUndoRecord8>(ukRecord8);
    checkValueKind<TModelPoint>(ukModelPoint);
    checkValueKind<TUndoRecord24>(ukRecord24);
    checkValueKind<TUndoRecord16>(ukRecord16b);
    checkValueKind<TUndoRecord32>(ukRecord32);
    checkValueKind<TUndoRecord24>(ukRecord24b);
    checkValueKind<TUndoRecord48>(ukRecord48);
}

TEST(UndosTest, UndoThenRedoRestoresStringKindsWithIndexes)
{
    for (int indexCount = 0; indexCount < 3; ++indexCount) {
        const auto kind = std::uint8_t(ukString + indexCount);
        SCOPED_TRACE(kind);
        TUndoJournal journal;
        KindStore store(&journal);
        // Each index has its own value when used, 4 and 9, so swapping the two would miss the key.
        // Unused ones are 0, as in setText.
        const auto key = std::make_tuple(int(kind), indexCount > 0 ? 4 : 0, indexCount > 1 ? 9 : 0);
        store.setText(kind, std::get<1>(key), std::get<2>(key), QStringLiteral("первый 😀"));
        store.setText(kind, std::get<1>(key), std::get<2>(key), QStringLiteral("второй"));
        ASSERT_TRUE(journal.Undo());
        EXPECT_EQ(store.texts[key], QStringLiteral("первый 😀"));
        ASSERT_TRUE(journal.Redo());
        EXPECT_EQ(store.texts[key], QStringLiteral("второй"));
    }
}

TEST(UndosTest, TypedAddersRecordTheirKinds)
{
    TUndoJournal journal;
    // One open edit collects all the items, so the returned pointers stay valid until the block is
    // finished and a single roll-back replays them all.
    UndoStart(&journal, QStringLiteral("all"));
    // An indexed adder records the plain kind plus the number of its indexes: an integer with two
    // gives ukInteger + 2.
    const std::vector<std::pair<TUndoItem*, int>> items = {
        {UndoAddBoolean(&journal, true, QString(), [](bool) {}), ukBoolean},
        {UndoAddByte(&journal, 3, QString(), [](std::uint8_t) {}), ukByte},
        {UndoAddInteger(&journal, 3, QString(), [](std::int32_t) {}), ukInteger},
        {UndoAddIndexedInteger(&journal, 1, 3, QString(), [](std::int32_t, std::int32_t) {}), ukInteger + 1},
        {UndoAddIndexedInteger2(&journal, 1, 2, 3, QString(), [](std::int32_t, std::int32_t, std::int32_t) {}),
            ukInteger + 2},
        {UndoAddColor(&journal, 0xFF, QString(), [](TColor) {}), ukColor},
        {UndoAddDouble(&journal, 1, QString(), [](double) {}), ukDouble},
        {UndoAddIndexedDouble(&journal, 1, 1, QString(), [](std::int32_t, double) {}), ukDouble + 1},
        {UndoAddIndexedDouble2(&journal, 1, 2, 1, QString(), [](std::int32_t, std::int32_t, double) {}), ukDouble + 2},
        {UndoAddString(&journal, QStringLiteral("a"), QString(), [](const QString&) {}), ukString},
        {UndoAddModelPoint(&journal, {1, 2}, QString(), [](const TModelPoint&) {}), ukModelPoint},
        {UndoAddIndexedModelPoint(&journal, 1, {1, 2}, QString(), [](std::int32_t, const TModelPoint&) {}),
            ukModelPoint + 1},
        {UndoAddIndexedModelPoint2(
             &journal, 1, 2, {1, 2}, QString(), [](std::int32_t, std::int32_t, const TModelPoint&) {}),
            ukModelPoint + 2},
    };
    for (const auto& [item, kind] : items) {
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->Kind, kind);
    }
    // The same replays through every typed setter.
    UndoFinishBlock(&journal, TUndoJournal::fmRollBack);
    EXPECT_TRUE(journal.UndoBlocks().empty());
}

TEST(UndosTest, IndexedAddersPassTheirIndexes)
{
    TUndoJournal journal;
    std::vector<std::tuple<int, int, double>> calls;
    UndoStart(&journal, QStringLiteral("edit"));
    // The -1 stands for an index this setter does not receive.
    UndoAddIndexedDouble(&journal, 5, 1.5, QString(), [&](std::int32_t i, double v) { calls.emplace_back(i, -1, v); });
    UndoAddIndexedDouble2(
        &journal, 6, 7, 2.5, QString(), [&](std::int32_t i, std::int32_t j, double v) { calls.emplace_back(i, j, v); });
    UndoAddIndexedInteger2(&journal, -1, 8, 42, QString(),
        [&](std::int32_t i, std::int32_t j, std::int32_t v) { calls.emplace_back(i, j, v); });
    UndoFinishBlock(&journal, TUndoJournal::fmRollBack);
    // The calls come in reverse order of recording. Each index reaches its own parameter, a
    // negative one included, and the integer 42 is compared as a double.
    EXPECT_EQ(calls, (std::vector<std::tuple<int, int, double>> {{-1, 8, 42}, {6, 7, 2.5}, {5, -1, 1.5}}));
}

TEST(UndosTest, ModelPointsAndArraysRoundTrip)
{
    TUndoJournal journal;
    Shape shape(&journal);
    const TModelPointDynArray first {{1, 2}, {3, 4}, {5, 6}};
    // Starts as a copy in which one vertex is changed, so the undo has to bring back the whole
    // earlier array and not just its length.
    TModelPointDynArray second = first;
    shape.setVertices(first);
    second[1] = {30, 40};
    shape.setVertices(second);
    shape.setPoint(3, {-1.25, 1e300});
    // Takes back the point, the last edit; the vertices follow with the next undo.
    ASSERT_TRUE(journal.Undo());
    EXPECT_EQ(shape.points[3].X, 0);
    ASSERT_TRUE(journal.Undo());
    ASSERT_EQ(shape.vertices.size(), 3);
    EXPECT_EQ(shape.vertices[1].X, 3);
    // Compares the three points bit for bit, which is stricter than checking single coordinates.
    EXPECT_EQ(std::memcmp(shape.vertices.constData(), first.constData(), sizeof(TModelPoint) * 3), 0);
    ASSERT_TRUE(journal.Redo());
    EXPECT_EQ(shape.vertices[1].Y, 40);
    ASSERT_TRUE(journal.Redo());
    EXPECT_EQ(shape.points[3].Y, 1e300);
}

TEST(UndosTest, DoubleArraysAreCopied)
{
    TUndoJournal journal;
    TDoubleDynArray values {1, 2, 3};
    TDoubleDynArray restored;
    UndoAddDoubleArray(&journal, values, QStringLiteral("edit"), [&](const TDoubleDynArray& old) { restored = old; });
    // Changed after recording: the item must hold a copy of the elements, or the undo would bring
    // back 100.
    values[0] = 100;
    ASSERT_TRUE(journal.Undo());
    EXPECT_EQ(restored, (TDoubleDynArray {1, 2, 3}));

    std::pair<int, TModelPointDynArray> indexed;
    UndoAddIndexedModelPointArray(
        &journal, 4, {{1, 1}}, QStringLiteral("edit"), [&](std::int32_t index, const TModelPointDynArray& old) {
            indexed = {index, old};
        });
    ASSERT_TRUE(journal.Undo());
    EXPECT_EQ(indexed.first, 4);
    ASSERT_EQ(indexed.second.size(), 1);
    EXPECT_EQ(indexed.second[0].X, 1);
}

namespace {

// Counts its live instances through a counter outside, so a leak leaves the count too high and a
// double release takes it too low. The counter has to outlive every instance.
struct TrackedUndo
{
    explicit TrackedUndo(int* alive)
        : alive(alive)
    {
        ++*alive;
    }
    ~TrackedUndo() { --*alive; }
    int* alive;
};

} // namespace

TEST(UndosTest, OwnedObjectsAreFreedExactlyOnce)
{
    // Declared outside the inner scope, so that the count can be read after the journal has been
    // destroyed.
    int alive = 0;
    {
        TUndoJournal journal;
        // Not recorded: freed at once.
        journal.SetActive(false);
        // Passing true hands the object over whether or not it is recorded, so an inactive journal
        // has to free it at once; the caller has no pointer left to do it.
        UndoAddObject<TrackedUndo>(&journal, new TrackedUndo(&alive), true, QString(), [](TrackedUndo*) {});
        EXPECT_EQ(alive, 0);
        journal.SetActive(true);

        // Replayed: the setter takes it.
        std::unique_ptr<TrackedUndo> taken;
        UndoAddObject<TrackedUndo>(&journal, new TrackedUndo(&alive), true, QStringLiteral("edit"),
            [&](TrackedUndo* object) { taken.reset(object); });
        ASSERT_TRUE(journal.Undo());
        // After the replay the object belongs to the setter. If the journal freed it as well, the
        // count would be 0 here and the reset below would delete it twice.
        EXPECT_EQ(alive, 1);
        taken.reset();

        // Trimmed or dropped unreplayed: freed by the journal.
        journal.SetSizeLimit(0);
        UndoAddObject<TrackedUndo>(&journal, new TrackedUndo(&alive), true, QStringLiteral("one"), [](TrackedUndo*) {});
        UndoAddIndexedObject<TrackedUndo>(
            &journal, 2, new TrackedUndo(&alive), QStringLiteral("two"), true, [](std::int32_t, TrackedUndo*) {});
        // With a limit of 0, storing the second block trims the first, which frees its object
        // without calling the setter. Only the second object is left.
        EXPECT_EQ(alive, 1);
        EXPECT_EQ(journal.UndoBlocks().back()->Items()[0]->Kind, ukObject + 1);

        // Not owned: never freed by the journal, which trimmed the owned one of the block before.
        TrackedUndo kept(&alive);
        // Passing false leaves the object with the caller, which is essential for one on the
        // stack. Storing this item trims the block before it, so the count is again 1, now for
        // kept alone.
        UndoAddObject<TrackedUndo>(&journal, &kept, false, QStringLiteral("three"), [](TrackedUndo*) {});
        EXPECT_EQ(alive, 1);
        journal.Clear();
        EXPECT_EQ(alive, 1);
    }
    // Nothing is left once kept has gone out of scope and the journal has been destroyed.
    EXPECT_EQ(alive, 0);
}

TEST(UndosTest, BuffersStreamsAndTemporaryFiles)
{
    TUndoJournal journal;
    // The length is given because the data starts with a zero byte, at which a plain literal would
    // end: 3 escaped bytes and 7 letters make 10.
    const QByteArray bytes("\x00\x01\xFFpayload", 10);

    QByteArray buffer;
    // This kind hands the setter a pointer and a size. The setter copies the bytes, as the pointer
    // leads into the item's own data.
    UndoAddItem(&journal, bytes.constData(), int(bytes.size()), 0, {}, QStringLiteral("buffer"), QString(), {},
        std::function<void(const void*, int)>(
            [&](const void* data, int size) { buffer = QByteArray(static_cast<const char*>(data), size); }),
        ukBuffer);
    ASSERT_TRUE(journal.Undo());
    EXPECT_EQ(buffer, bytes);

    QByteArray content;
    // The same bytes are stored, but the setter receives them as a stream, so it can read them
    // without knowing their size.
    UndoAddItem(&journal, bytes.constData(), int(bytes.size()), 0, {}, QStringLiteral("content"), QString(), {},
        std::function<void(QIODevice*)>([&](QIODevice* stream) { content = stream->readAll(); }), ukStreamContent);
    ASSERT_TRUE(journal.Undo());
    EXPECT_EQ(content, bytes);

    // A stream object is read from its start and freed after the replay.
    auto* stream = new QBuffer;
    stream->setData(bytes);
    stream->open(QIODevice::ReadOnly);
    // Moves off the start on purpose: the setter below reads to the end and gets all 10 bytes only
    // if the journal rewinds the stream first.
    stream->seek(5);
    QPointer<QBuffer> watched(stream);
    content.clear();
    // The item's data is the pointer to the stream, not its content. The disposer gets these
    // pointer bytes, copies them out and deletes the stream.
    UndoAddItem(
        &journal, &stream, sizeof stream, 0, {}, QStringLiteral("stream"), QString(),
        [](void* data, int) {
            QIODevice* held = nullptr;
            std::memcpy(&held, data, sizeof held);
            delete held;
        },
        std::function<void(QIODevice*)>([&](QIODevice* s) { content = s->readAll(); }), ukStream);
    ASSERT_TRUE(journal.Undo());
    EXPECT_EQ(content, bytes);
    // The guarded pointer is cleared when the stream is deleted, which shows that the disposer ran
    // after the replay.
    EXPECT_TRUE(watched.isNull());

    // A temporary file is handed over by name and deleted afterwards, also when the setter raises.
    QTemporaryDir dir;
    for (const bool failing : {false, true}) {
        const QString name = dir.filePath(failing ? QStringLiteral("b.tmp") : QStringLiteral("a.tmp"));
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        QByteArray read;
        // The name is stored as bare UTF-16 units without a terminator, hence twice its length in
        // bytes.
        UndoAddItem(&journal, name.constData(), int(name.size() * 2), 0, {}, QStringLiteral("file"), QString(), {},
            std::function<void(const QString&)>([&, failing](const QString& fileName) {
                QFile in(fileName);
                in.open(QIODevice::ReadOnly);
                read = in.readAll();
                // Raises only after reading, so the check of the content holds for both rounds.
                if (failing) {
                    throw Exception(QStringLiteral("сбой"));
                }
            }),
            ukTempFile);
        if (failing) {
            EXPECT_EQ(raisedMessage([&] { journal.Undo(); }), QStringLiteral("сбой"));
        } else {
            ASSERT_TRUE(journal.Undo());
        }
        EXPECT_EQ(read, bytes);
        // The file belongs to the item and has to go in both rounds, or a failed undo would leave
        // it behind in the temporary folder.
        EXPECT_FALSE(QFile::exists(name));
    }
}

namespace {

class TempFileItemOntoPlanted : public testing::TestWithParam<PlantedRow>
{
};

} // namespace

// The temporary file was removed by name after the setter, whatever the name
// held by then. Only the file it held when the item was recorded goes: a link
// or anything else put there since stays, and what a link leads to is not touched.
TEST_P(TempFileItemOntoPlanted, IsLeftWhereTheRecordedFileWasSwapped)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A separate folder for whatever a planted link leads to, so that a deletion or a write
    // through the link would show there.
    const QString aside = dir.filePath(QStringLiteral("aside"));
    ASSERT_TRUE(QDir().mkpath(aside));
    const QString name = dir.filePath(QStringLiteral("state.tmp"));
    QFile recorded(name);
    // The file has to exist before the item is added, because the journal notes which file the
    // name stands for at that time.
    ASSERT_TRUE(recorded.open(QIODevice::WriteOnly));
    recorded.write("state");
    recorded.close();
    TUndoJournal journal;
    UndoAddItem(&journal, name.constData(), int(name.size() * 2), 0, {}, QStringLiteral("file"), QString(), {},
        std::function<void(const QString&)>([](const QString&) {}), ukTempFile);
    // Replaces the recorded file by something else under the same name. The name alone then no
    // longer tells whether it may be deleted.
    ASSERT_TRUE(QFile::remove(name));
    ASSERT_TRUE(plant(GetParam().shape, name, aside));
    // Taken after planting: the undo is expected to leave exactly this entry in place.
    const QString before = describeEntry(name);
    ASSERT_TRUE(journal.Undo());
    EXPECT_EQ(describeEntry(name), before);
    EXPECT_EQ(describeEntry(QDir(aside).filePath(QStringLiteral("made-through-link"))), QStringLiteral("nothing"));
}

INSTANTIATE_TEST_SUITE_P(Undos, TempFileItemOntoPlanted, testing::ValuesIn(kPlantedRows),
    [](const auto& info) { return plantedRowName(info.param); });

namespace {

// Base of the callbacks below. It answers for one interface, writes down each call and returns a
// result that the test chooses.
template<class Interface> class Callback : public TUnknownObject, public Interface
{
public:
    TV_UNKNOWN_OBJECT_MEMBERS

    QStringList calls;
    // Set to a failure code by a test to see what the journal makes of a callback that reports an
    // error.
    HRESULT result = S_OK;

protected:
    void* findInterface(const IID& iid) override
    {
        if (iid == Interface::iid()) {
            // The cast matters: the object has several bases, so the pointer to its Interface part
            // may differ from this, and a void pointer would not be adjusted later.
            return static_cast<Interface*>(this);
        }
        return TUnknownObject::findInterface(iid);
    }
    HRESULT note(const QString& call)
    {
        calls << call;
        return result;
    }
};

class ExtraCallback : public Callback<IUndoCallback>
{
public:
    HRESULT Invoke(std::int32_t extra) override { return note(QString::number(extra)); }
};
class IntegerCallback : public Callback<IUndoIntegerCallback>
{
public:
    HRESULT Invoke(std::int32_t value, std::int32_t extra) override
    {
        return note(QStringLiteral("%1/%2").arg(value).arg(extra));
    }
};
// The value arrives as a 16-bit number and not as a bool, so the log shows what is really passed
// for true.
class BooleanCallback : public Callback<IUndoBooleanCallback>
{
public:
    HRESULT Invoke(std::int16_t value, std::int32_t extra) override
    {
        return note(QStringLiteral("%1/%2").arg(value).arg(extra));
    }
};
class ValueCallback : public Callback<IUndoValueCallback>
{
public:
    HRESULT Invoke(std::uint32_t value, std::int32_t extra) override
    {
        return note(QStringLiteral("%1/%2").arg(value).arg(extra));
    }
};
class DoubleCallback : public Callback<IUndoDoubleCallback>
{
public:
    HRESULT Invoke(double value, std::int32_t extra) override
    {
        return note(QStringLiteral("%1/%2").arg(value).arg(extra));
    }
};
class StringCallback : public Callback<IUndoStringCallback>
{
public:
    HRESULT Invoke(const QString& value, std::int32_t extra) override
    {
        return note(QStringLiteral("%1/%2").arg(value).arg(extra));
    }
};
// Has two ways out for an item: Undo when it is replayed and Dispose when it is discarded
// unreplayed. Their log entries differ, so a test can see which one was taken.
class BufferCallback : public Callback<IUndoBufferCallback>
{
public:
    HRESULT Undo(const void* data, std::int32_t length, std::int32_t extra) override
    {
        return note(QStringLiteral("undo %1/%2/%3")
                        .arg(QString::fromLatin1(static_cast<const char*>(data), length))
                        .arg(length)
                        .arg(extra));
    }
    HRESULT Dispose(const void* data, std::int32_t length, std::int32_t extra) override
    {
        return note(QStringLiteral("dispose %1/%2").arg(length).arg(extra));
    }
};
class InterfaceCallback : public Callback<IUndoInterfaceCallback>
{
public:
    HRESULT Invoke(IUnknown* value, std::int32_t extra) override
    {
        received = value;
        return note(QString::number(extra));
    }
    // Holds the plain pointer without a reference, for comparison only.
    IUnknown* received = nullptr;
};
class FinishBracket : public Callback<IUndoFinishBracket>
{
public:
    HRESULT Invoke(std::int32_t extra) override { return note(QStringLiteral("finish %1").arg(extra)); }
};
class StartBracket : public Callback<IUndoStartBracket>
{
public:
    HRESULT Invoke(std::int32_t extra) override { return note(QStringLiteral("start %1").arg(extra)); }
};

// Goes through TUnknownObject, so the same object gives the same pointer each time and pointers
// can be compared.
IUnknown* unknownOf(TUnknownObject& object)
{
    return &object;
}

// Adds an item whose callback takes the place of the undo method, which is left empty. The bytes
// of the value are copied as they are, so its type has to have the size the kind expects.
template<class Value>
void addForInterface(TUndoJournal& journal, std::uint8_t kind, TUnknownObject& callback, const Value& value, int extra)
{
    UndoAddItem(&journal, &value, sizeof value, extra, ComPtr<IUnknown>(&callback), QString(), QString(), {}, {}, kind);
}

} // namespace

TEST(UndosTest, InterfaceItemsCallTheirCallbacks)
{
    TUndoJournal journal;
    ExtraCallback extra;
    IntegerCallback integer;
    BooleanCallback boolean;
    ValueCallback value;
    DoubleCallback real;
    StringCallback text;
    BufferCallback buffer;
    InterfaceCallback interface;
    FinishBracket finish;
    StartBracket start;

    // Start and finish each get a bracket callback with an extra number of its own, which must
    // come back with the call.
    UndoStartBlock(&journal, QString(), QStringLiteral("interfaces"), {}, ComPtr<IUnknown>(unknownOf(start)), 11);
    addForInterface(journal, ukIntfCallback, extra, std::int32_t(0), 71);
    addForInterface(journal, ukIntfInteger, integer, std::int32_t(-5), 73);
    addForInterface(journal, ukIntfBoolean, boolean, true, 75);
    // Larger than the largest signed 32-bit number, so a signed conversion on the way would show
    // as a negative one.
    addForInterface(journal, ukIntfValue, value, std::uint32_t(4000000000u), 76);
    addForInterface(journal, ukIntfDouble, real, 2.5, 77);
    const QString word = QStringLiteral("слово");
    const std::int32_t length = std::int32_t(word.size());
    // Strings are laid out as for the ordinary string kind: the length in UTF-16 units, then the
    // units.
    QByteArray textData(reinterpret_cast<const char*>(&length), 4);
    textData.append(reinterpret_cast<const char*>(word.constData()), word.size() * 2);
    UndoAddItem(&journal, textData.constData(), int(textData.size()), 78, ComPtr<IUnknown>(unknownOf(text)), QString(),
        QString(), {}, {}, ukIntfString);
    UndoAddItem(
        &journal, "abc", 3, 72, ComPtr<IUnknown>(unknownOf(buffer)), QString(), QString(), {}, {}, ukIntfBuffer);
    // The data is the interface pointer itself; the object receiving the call is a different one,
    // passed as the callback.
    IUnknown* held = unknownOf(extra);
    UndoAddItem(&journal, &held, sizeof held, 74, ComPtr<IUnknown>(unknownOf(interface)), QString(), QString(), {}, {},
        ukIntfInterface);
    UndoFinishBlock(&journal, TUndoJournal::fmKeep, {}, ComPtr<IUnknown>(unknownOf(finish)), 22);
    ASSERT_EQ(journal.UndoBlocks().size(), 1u);
    // The brackets enclose the items in the order in which they were added. The undo calls them
    // from the finish bracket back to the start bracket.
    EXPECT_EQ(itemKinds(*journal.UndoBlocks()[0]),
        (std::vector<int> {ukStartBracketIntf, ukIntfCallback, ukIntfInteger, ukIntfBoolean, ukIntfValue, ukIntfDouble,
            ukIntfString, ukIntfBuffer, ukIntfInterface, ukFinishBracketIntf}));

    ASSERT_TRUE(journal.Undo());
    EXPECT_EQ(finish.calls, QStringList {QStringLiteral("finish 22")});
    EXPECT_EQ(interface.calls, QStringList {QStringLiteral("74")});
    EXPECT_EQ(interface.received, unknownOf(extra));
    // A single entry: a buffer that was replayed is not disposed of through the callback
    // afterwards.
    EXPECT_EQ(buffer.calls, QStringList {QStringLiteral("undo abc/3/72")});
    EXPECT_EQ(text.calls, QStringList {QStringLiteral("слово/78")});
    EXPECT_EQ(real.calls, QStringList {QStringLiteral("2.5/77")});
    EXPECT_EQ(value.calls, QStringList {QStringLiteral("4000000000/76")});
    // True was stored as one byte and arrives as -1, the value COM uses for true in a 16-bit
    // boolean.
    EXPECT_EQ(boolean.calls, QStringList {QStringLiteral("-1/75")});
    EXPECT_EQ(integer.calls, QStringList {QStringLiteral("-5/73")});
    EXPECT_EQ(extra.calls, QStringList {QStringLiteral("71")});
    EXPECT_EQ(start.calls, QStringList {QStringLiteral("start 11")});
}

TEST(UndosTest, AFailingCallbackRaisesAndAnUnreplayedBufferIsDisposedThroughIt)
{
    TUndoJournal journal;
    IntegerCallback integer;
    // The journal has to turn a failing result into an exception, since a result code from inside
    // a replay would otherwise be lost.
    integer.result = E_FAIL;
    addForInterface(journal, ukIntfInteger, integer, std::int32_t(1), 0);
    EXPECT_THROW(journal.Undo(), EOleSysError);

    // Declared outside the scope of the second journal, so that it is still there to be called
    // when that journal is destroyed.
    BufferCallback buffer;
    {
        TUndoJournal other;
        UndoAddItem(&other, "abcd", 4, 9, ComPtr<IUnknown>(unknownOf(buffer)), QStringLiteral("b"), QString(), {}, {},
            ukIntfBuffer);
    }
    // Only Dispose is called, with the length and the extra number of the item. An item discarded
    // with its journal is not undone.
    EXPECT_EQ(buffer.calls, QStringList {QStringLiteral("dispose 4/9")});
}

TEST(UndosTest, InterfaceValuesPassTheirReferenceToTheSetter)
{
    TUndoJournal journal;
    ExtraCallback target;
    IUnknown* raw = unknownOf(target);
    ComPtr<IUnknown> received;
    std::int32_t receivedIndex = 0;
    UndoAddItem(&journal, &raw, sizeof raw, 0, {}, QStringLiteral("i"), QString(), {},
        std::function<void(ComPtr<IUnknown>)>([&](ComPtr<IUnknown> value) { received = std::move(value); }),
        ukInterface);
    ASSERT_TRUE(journal.Undo());
    EXPECT_EQ(received.get(), raw);

    // The layout for one index: the pointer first, then 4 bytes for the index. A byte array filled
    // by memcpy has no padding between the two, which a struct might add at its end.
    unsigned char data[sizeof raw + 4];
    const std::int32_t index = 12;
    std::memcpy(data, &raw, sizeof raw);
    std::memcpy(data + sizeof raw, &index, 4);
    UndoAddItem(&journal, data, sizeof data, 0, {}, QStringLiteral("i"), QString(), {},
        std::function<void(std::int32_t, ComPtr<IUnknown>)>(
            [&](std::int32_t i, ComPtr<IUnknown>) { receivedIndex = i; }),
        ukInterface + 1);
    ASSERT_TRUE(journal.Undo());
    EXPECT_EQ(receivedIndex, 12);
}

TEST(UndosTest, ReservedAndUnknownKindsDoNothing)
{
    TUndoJournal journal;
    int calls = 0;
    UndoStart(&journal, QStringLiteral("edit"));
    // Items of such kinds can be recorded like others, here without any data, and take their place
    // in the block.
    for (const int kind : {int(ukReserved), ukReserved + 2, ukIntfString + 1, 255}) {
        UndoAddItem(&journal, nullptr, 0, 0, {}, QString(), QString(), {}, std::function<void()>([&] { ++calls; }),
            std::uint8_t(kind));
    }
    UndoFinish(&journal);
    // The undo succeeds and uses up the block, but the replay passes over kinds it does not
    // handle, even though their undo method is set.
    ASSERT_TRUE(journal.Undo());
    EXPECT_EQ(calls, 0);
}
