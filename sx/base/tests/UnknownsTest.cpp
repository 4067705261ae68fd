/*
 * The tests drive nested edits through small recording subclasses and then check what reached the
 * journal and the change hooks. An outermost begin opens one journal block and its matching end
 * closes it, while inner pairs merely move a depth count. Change flags raised in between are
 * gathered and handed over at the outermost end; outside an edit they go out at once. Owned parts
 * pass the flags they did not handle to their owner, which applies the same rule. The doubles hold
 * plain pointers to the journal, so each test keeps both objects alive in its own scope.
 */
#include "sx/base/Unknowns.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Records what the updatable objects ask of their journal.
class RecordingJournal : public TCustomUndoJournal
{
public:
    struct Start
    {
        QString caption;
        QString name;
    };

    // Keeps the latest bracket so that a test can replay it by hand. The caption comes before the
    // name here, the reverse of the BeginUpdate argument order.
    void UndoStartBlock(const QString& caption, const QString& name, std::function<void()> startBracket) override
    {
        starts.push_back({caption, name});
        this->startBracket = std::move(startBracket);
    }
    void UndoFinishBlock(int mode, std::function<void()> finishBracket) override
    {
        finishModes.push_back(mode);
        this->finishBracket = std::move(finishBracket);
    }

    std::vector<Start> starts;
    std::vector<int> finishModes;
    // Each new block overwrites these two, whereas the vectors above keep the whole history.
    std::function<void()> startBracket;
    std::function<void()> finishBracket;
};

class Editable : public TUpdatableObject
{
public:
    TCustomUndoJournal* GetUndoJournal() override { return journal; }
    void DoBeginUpdate() override
    {
        ++beginHooks;
        TUpdatableObject::DoBeginUpdate();
    }
    void DoEndUpdate() override { ++endHooks; }
    // Records the flags before clearing or throwing, so a call that fails still shows up in the
    // reported list.
    void DoChanged(std::uint32_t& flags) override
    {
        reported.push_back(flags);
        flags &= ~handledFlags;
        if (failOnChange) {
            throw Exception(QStringLiteral("сбой уведомления"));
        }
    }

    // Not owned. While null, edits run without opening any block.
    TCustomUndoJournal* journal = nullptr;
    std::uint32_t handledFlags = 0;
    bool failOnChange = false;
    int beginHooks = 0;
    int endHooks = 0;
    std::vector<std::uint32_t> reported;
};

class OwnedPart : public TOwnedObject
{
public:
    using TOwnedObject::TOwnedObject;
    void DoChanged(std::uint32_t& flags) override
    {
        reported.push_back(flags);
        // The argument is a reference, so bits cleared here are gone from what the owner receives:
        // 3 with handledFlags 1 leaves 2.
        flags &= ~handledFlags;
    }

    std::uint32_t handledFlags = 0;
    std::vector<std::uint32_t> reported;
};

class EditableComponent : public TCustomUpdatableComponent
{
public:
    using TCustomUpdatableComponent::TCustomUpdatableComponent;
    TCustomUndoJournal* GetUndoJournal() override { return journal; }
    // Carries no flags, so a count is all there is to record.
    void DoNotifyChanges() override { ++notifications; }

    TCustomUndoJournal* journal = nullptr;
    int notifications = 0;
};

// The returned pointer does not keep the object alive, because AddRef and Release leave its
// lifetime alone. The object must therefore outlive every holder of the pointer.
ComPtr<IObjectEvents> eventsOf(Editable& object)
{
    ComPtr<IObjectEvents> events;
    EXPECT_EQ(object.QueryInterface(IObjectEvents::iid(), events.putVoid()), S_OK);
    // The query handed out no counted reference of its own.
    return events;
}

} // namespace

TEST(UnknownsTest, QueryInterfaceAnswersOnlyImplementedInterfaces)
{
    Editable object;
    // Starts non-null so that the null check below proves a failed query overwrites the output.
    void* found = reinterpret_cast<void*>(1);
    EXPECT_EQ(
        object.QueryInterface(QUuid(QStringLiteral("{60140004-170B-11D7-A13A-0050BF5A903A}")), &found), E_NOINTERFACE);
    EXPECT_EQ(found, nullptr);

    IUndoableObject* undoable = nullptr;
    ASSERT_EQ(object.QueryInterface(IUndoableObject::iid(), reinterpret_cast<void**>(&undoable)), S_OK);
    RecordingJournal journal;
    object.journal = &journal;
    EXPECT_EQ(undoable->GetUndoJournal(), &journal);

    IUnknown* unknown = nullptr;
    ASSERT_EQ(object.QueryInterface(IUnknown::iid(), reinterpret_cast<void**>(&unknown)), S_OK);
    // The inner cast picks the IUnknown that belongs to TUnknownObject, which pins the exact
    // address the query must return.
    EXPECT_EQ(unknown, static_cast<IUnknown*>(static_cast<TUnknownObject*>(&object)));
    EXPECT_EQ(object.QueryInterface(IUnknown::iid(), nullptr), E_POINTER);
}

TEST(UnknownsTest, ReleaseNeverFreesTheObject)
{
    // Under AddressSanitizer a free here would be reported at the end of the scope.
    Editable object;
    ComPtr<IObjectEvents> events = eventsOf(object);
    for (int i = 0; i < 5; ++i) {
        // One query is followed by five releases; the result stays 1 instead of counting down to
        // zero.
        EXPECT_EQ(events->Release(), 1u);
    }
    EXPECT_EQ(object.AddRef(), 1u);
    EXPECT_EQ(object.Release(), 1u);
    EXPECT_EQ(object.GetUpdateCount(), 0);
}

TEST(UnknownsTest, WithoutAJournalAnEditOnlyCountsAndNotifies)
{
    Editable object;
    object.BeginUpdateNamed(QStringLiteral("outer"));
    object.BeginUpdateRes(QStringLiteral("Перемещение точки"));
    EXPECT_EQ(object.GetUpdateCount(), 2);
    EXPECT_TRUE(object.IsUpdating());
    object.Changed(1);
    object.EndUpdate();
    // The first end brings the depth from 2 to 1, so flag 1 is still held back.
    EXPECT_TRUE(object.reported.empty());
    object.EndUpdate();
    EXPECT_FALSE(object.IsUpdating());
    EXPECT_EQ(object.beginHooks, 1);
    EXPECT_EQ(object.endHooks, 1);
    EXPECT_EQ(object.reported, (std::vector<std::uint32_t> {1}));
}

TEST(UnknownsTest, OnlyTheOutermostPairOpensAndClosesABlock)
{
    struct Case
    {
        QString name;
        QString caption;
        QString expectedCaption;
        QString expectedName;
    };
    // The second row shows that an empty caption is passed on as it is and not filled from the
    // name; the third shows that an edit with neither still opens a block.
    const Case cases[] = {
        {QStringLiteral("Move"), QStringLiteral("Перемещение точки"), QStringLiteral("Перемещение точки"),
            QStringLiteral("Move")},
        {QStringLiteral("Move"), QString(), QString(), QStringLiteral("Move")},
        {QString(), QString(), QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString(c.name + u'/' + c.caption).toStdString());
        RecordingJournal journal;
        Editable object;
        object.journal = &journal;
        object.BeginUpdate(c.name, c.caption);
        object.BeginUpdateNamed(QStringLiteral("inner"));
        object.EndUpdate();
        EXPECT_TRUE(journal.finishModes.empty());
        object.EndUpdate();
        ASSERT_EQ(journal.starts.size(), 1u);
        EXPECT_EQ(journal.starts[0].caption, c.expectedCaption);
        EXPECT_EQ(journal.starts[0].name, c.expectedName);
        EXPECT_EQ(journal.finishModes, (std::vector<int> {TCustomUndoJournal::fmKeep}));
    }
}

TEST(UnknownsTest, CancelUpdateRollsBackAtTheOutermostEndOnly)
{
    RecordingJournal journal;
    Editable object;
    object.journal = &journal;
    object.BeginUpdateNamed(QStringLiteral("outer"));
    object.BeginUpdateNamed(QStringLiteral("inner"));
    // This marks the edit for rollback but closes no level, so both EndUpdate calls are still
    // needed. The mark set at depth 2 has to survive the inner end.
    object.CancelUpdate();
    object.EndUpdate();
    EXPECT_TRUE(journal.finishModes.empty());
    object.EndUpdate();
    EXPECT_EQ(journal.finishModes, (std::vector<int> {TCustomUndoJournal::fmRollBack}));
}

TEST(UnknownsTest, CancelUpdateOutsideAnEditDoesNotAffectTheNextEdit)
{
    RecordingJournal journal;
    Editable object;
    object.journal = &journal;
    object.CancelUpdate();
    // The rollback mark shares one word with the depth, so at depth 0 the word equals the bit
    // alone.
    EXPECT_EQ(object.updateWord(), TUpdateWord::RollBackBit);
    object.BeginUpdateNamed(QStringLiteral("edit"));
    // Exactly 1 means depth one with the stale mark gone; otherwise this edit would finish with
    // fmRollBack.
    EXPECT_EQ(object.updateWord(), 1u);
    object.EndUpdate();
    EXPECT_EQ(journal.finishModes, (std::vector<int> {TCustomUndoJournal::fmKeep}));
}

TEST(UnknownsTest, BracketsReplayTheEditInReverse)
{
    RecordingJournal journal;
    Editable object;
    object.journal = &journal;
    object.BeginUpdateRes(QStringLiteral("Перемещение точки"));
    object.EndUpdate();
    ASSERT_TRUE(journal.startBracket);
    ASSERT_TRUE(journal.finishBracket);
    // With the journal detached, the counts and reports below come from the object alone.
    object.journal = nullptr;

    // A replay meets the finish bracket first and the start bracket last.
    journal.finishBracket();
    EXPECT_EQ(object.GetUpdateCount(), 1);
    object.Changed(8);
    // The finish bracket acted as a begin, so flag 8 waits until the start bracket brings the
    // depth from 1 back to 0.
    EXPECT_TRUE(object.reported.empty());
    journal.startBracket();
    EXPECT_EQ(object.GetUpdateCount(), 0);
    EXPECT_EQ(object.reported, (std::vector<std::uint32_t> {8}));
}

TEST(UnknownsTest, EndUpdateWithoutBeginUpdateRaises)
{
    Editable object;
    try {
        object.EndUpdate();
        FAIL() << "EndUpdate at depth 0 must raise";
    } catch (const EUndoException& e) {
        EXPECT_EQ(
            e.message(), QStringLiteral("Невозможно вызвать метод EndUpdate без предшествующего вызова BeginUpdate"));
    }
    // The refused call must leave the depth at 0 and must not reach the end hook.
    EXPECT_EQ(object.GetUpdateCount(), 0);
    EXPECT_EQ(object.endHooks, 0);
}

TEST(UnknownsTest, NestingStopsAtTheDepthLimit)
{
    Editable object;
    for (int i = 0; i < 65535; ++i) {
        object.BeginUpdateNamed(QString());
    }
    EXPECT_EQ(object.GetUpdateCount(), 65535);
    try {
        object.BeginUpdateNamed(QString());
        FAIL() << "the 65536th BeginUpdate must raise";
    } catch (const EUndoException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Слишком много вложенных вызовов BeginUpdate"));
    }
    // The refused begin adds no level, so the count still matches the 65535 begins that succeeded.
    // One more would have made the word 65536, beyond its low sixteen bits.
    EXPECT_EQ(object.GetUpdateCount(), 65535);
    EXPECT_EQ(object.updateWord(), 65535u);
}

TEST(UnknownsTest, ChangesInsideAnEditAreReportedOnceAtItsEnd)
{
    Editable object;
    object.BeginUpdateNamed(QString());
    object.Changed(1);
    object.Changed(2);
    object.Changed(4);
    object.EndUpdate();
    // The flags are combined as bits: 1, 2 and 4 give a single report of 7.
    EXPECT_EQ(object.reported, (std::vector<std::uint32_t> {7}));
    // The set stays until the next edit begins.
    EXPECT_EQ(object.pendingChanges(), 7u);
    object.BeginUpdateNamed(QString());
    EXPECT_EQ(object.pendingChanges(), 0u);
    object.EndUpdate();
    // The second edit changed nothing, so its end adds no report.
    EXPECT_EQ(object.reported.size(), 1u);
}

TEST(UnknownsTest, ChangesOutsideAnEditAreReportedAtOnce)
{
    Editable object;
    object.Changed(1);
    object.Changed(2);
    object.Changed(4);
    EXPECT_EQ(object.reported, (std::vector<std::uint32_t> {1, 2, 4}));
    EXPECT_EQ(object.pendingChanges(), 0u);
}

TEST(UnknownsTest, AFailingNotificationStillClearsThePendingSet)
{
    Editable object;
    object.failOnChange = true;
    EXPECT_THROW(object.Changed(3), Exception);
    EXPECT_EQ(object.pendingChanges(), 0u);
    object.failOnChange = false;
    object.Changed(4);
    // Had the failed 3 stayed pending, the second report would be 7 instead of 4.
    EXPECT_EQ(object.reported, (std::vector<std::uint32_t> {3, 4}));
}

TEST(UnknownsTest, AnOwnedObjectPassesUnhandledFlagsToItsOwner)
{
    Editable owner;
    RecordingJournal journal;
    owner.journal = &journal;
    OwnedPart part(eventsOf(owner));
    EXPECT_EQ(part.GetUndoJournal(), &journal);

    part.handledFlags = 1;
    part.Changed(3);
    EXPECT_EQ(part.reported, (std::vector<std::uint32_t> {3}));
    EXPECT_EQ(owner.reported, (std::vector<std::uint32_t> {2}));

    // The part handles flag 1 completely, nothing is left over, and the owner is not called.
    part.Changed(1);
    EXPECT_EQ(owner.reported.size(), 1u);
}

TEST(UnknownsTest, AnOwnerInsideAnEditReportsItsPartsOnceAtItsEnd)
{
    Editable owner;
    OwnedPart first(eventsOf(owner));
    OwnedPart second(eventsOf(owner));
    owner.BeginUpdateNamed(QString());
    first.Changed(1);
    second.Changed(16);
    EXPECT_TRUE(owner.reported.empty());
    owner.EndUpdate();
    // The parts are not in an edit themselves, so each passes its flag up at once; the owner holds
    // them and reports 1 and 16 together as 17.
    EXPECT_EQ(owner.reported, (std::vector<std::uint32_t> {17}));
}

TEST(UnknownsTest, AnOwnedObjectWithoutOwnerHasNoJournal)
{
    OwnedPart part(nullptr);
    EXPECT_EQ(part.GetUndoJournal(), nullptr);
    // With no owner to receive them, the unhandled flags are dropped after the part's own report.
    part.Changed(5);
    EXPECT_EQ(part.reported, (std::vector<std::uint32_t> {5}));
}

TEST(UnknownsTest, AComponentKeepsTheSameProtocol)
{
    RecordingJournal journal;
    QObject owner;
    // The parent deletes the component at the end of the scope. The journal is declared before the
    // parent and so outlives both.
    auto* component = new EditableComponent(&owner);
    component->journal = &journal;
    component->BeginUpdate(QStringLiteral("Правка"));
    component->BeginUpdate(QStringLiteral("inner"));
    component->EndUpdate();
    EXPECT_EQ(component->notifications, 0);
    component->EndUpdate();
    // The component notifies at the outermost end even though no change was raised during the
    // edit.
    EXPECT_EQ(component->notifications, 1);
    ASSERT_EQ(journal.starts.size(), 1u);
    EXPECT_EQ(journal.starts[0].name, QStringLiteral("Правка"));
    EXPECT_EQ(journal.finishModes, (std::vector<int> {TCustomUndoJournal::fmKeep}));
    EXPECT_THROW(component->EndUpdate(), EUndoException);

    IUndoableObject* undoable = nullptr;
    ASSERT_EQ(component->QueryInterface(IUndoableObject::iid(), reinterpret_cast<void**>(&undoable)), S_OK);
    EXPECT_EQ(undoable->GetUndoJournal(), &journal);
    void* none = nullptr;
    // A component offers the undo interface but not the events one.
    EXPECT_EQ(component->QueryInterface(IObjectEvents::iid(), &none), E_NOINTERFACE);
}
