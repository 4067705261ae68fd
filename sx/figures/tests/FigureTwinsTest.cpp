/*
 * Drives figures and the figure set through their automation twins, the IDispatch objects a script
 * holds, and checks the C++ objects behind them. Members are reached by name through oleGet,
 * olePut and oleCall, and an error raised by a figure comes back as EOleException. A
 * FiguresFactories object has to exist before a twin is requested, so the fixtures declare it
 * first. Much of the rest is about lifetime: a twin may outlive its figure or set, a figure may
 * outlive its set, and ownership passes from the script to the set with Add.
 */
#include "FigureFixture.h"

#include "sx/figures/FigureSets.h"
#include "sx/figures/GeomAuto.h"

#include <gtest/gtest.h>

namespace {

class FigureTwinTest : public testing::Test
{
protected:
    // The order of the members matters: they die in reverse, so the figure goes first, then the
    // owner it points to, and the factories last.
    FiguresFactories factories;
    TTestOwner owner;
    std::unique_ptr<TTestPoint> figure = std::make_unique<TTestPoint>(&owner);
};

// Uses no fixture, because the error needs a moment without a live FiguresFactories. Twin() must
// still be null after the failed request, so the figure has not kept a half-made twin.
TEST(FigureTwinWithoutFactory, RequestFailsNamingTheTwinClass)
{
    TTestPoint figure;
    try {
        figure.GetAutomationObject();
        FAIL() << "a twin without a factory";
    } catch (const EOleError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Фабрика объектов для класса TCFigure отсутствует"));
    }
    EXPECT_EQ(figure.Twin(), nullptr);
}

TEST_F(FigureTwinTest, TwinAskedTwiceIsTheSameObject)
{
    ComPtr<IDispatch> first = figure->GetAutomationObject();
    ComPtr<IDispatch> second = figure->GetAutomationObject();
    // Comparing raw pointers tests identity: the figure hands back the twin from the first request
    // instead of making a second wrapper.
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(oleGet(first.get(), QStringLiteral("ObjectHandle")).toInt(), figure->Handle());
}

TEST_F(FigureTwinTest, MembersForwardToTheFigure)
{
    figure->setPoint({2, 3});
    ComPtr<IDispatch> twin = figure->GetAutomationObject();
    olePut(twin.get(), QStringLiteral("Tag"), 17);
    EXPECT_EQ(figure->Tag(), 17);
    olePut(twin.get(), QStringLiteral("Selected"), true);
    EXPECT_TRUE(figure->GetSelected());
    EXPECT_EQ(oleGet(twin.get(), QStringLiteral("Caption")).toString(), QStringLiteral("Фигура"));
    // From (2, 3) to (5, 7) the sides are 3 and 4, so the distance is 5. The bounds of a single
    // point shrink to that point, which gives Left 2 and Top 3 below.
    EXPECT_EQ(oleCall(twin.get(), QStringLiteral("Distance"), {5.0, 7.0, 0.0}).toDouble(), 5.0);
    ComPtr<IDispatch> bounds = oleGet(twin.get(), QStringLiteral("Bounds")).toDispatch();
    EXPECT_EQ(oleGet(bounds.get(), QStringLiteral("Left")).toDouble(), 2.0);
    EXPECT_EQ(oleGet(bounds.get(), QStringLiteral("Top")).toDouble(), 3.0);
    // The arguments are the index of the adjust point, then its new X and Y. Moving point 0 moves
    // the figure's own point.
    oleCall(twin.get(), QStringLiteral("MoveAdjustPoint"), {0, 8.0, 9.0});
    EXPECT_TRUE(SameModelPoint(figure->point(), {8, 9}));
    ComPtr<IDispatch> adjust = oleCall(twin.get(), QStringLiteral("AdjustPoint"), {0}).toDispatch();
    EXPECT_EQ(oleGet(adjust.get(), QStringLiteral("X")).toDouble(), 8.0);
    // The proxy is a copy: changing it moves nothing.
    olePut(adjust.get(), QStringLiteral("X"), 100.0);
    EXPECT_TRUE(SameModelPoint(figure->point(), {8, 9}));
}

TEST_F(FigureTwinTest, AdjustPointCursorWritesTheSameNumberToBothOutputs)
{
    ComPtr<IDispatch> twin = figure->GetAutomationObject();
    OleVariant cursor1;
    OleVariant cursor2;
    // byRef passes the addresses of the two local variants, so the call can fill both; they have
    // to stay alive until it returns.
    oleCall(
        twin.get(), QStringLiteral("AdjustPointCursor"), {0, OleVariant::byRef(&cursor1), OleVariant::byRef(&cursor2)});
    EXPECT_EQ(cursor1.toInt(), 104);
    EXPECT_EQ(cursor2.toInt(), 104);
}

// args also picks the kind of call: an empty list means a property read, a filled one a method
// call. An empty expected value stands for a member that returns an object and must come back
// null.
struct DefaultCase
{
    const char* name;
    const char* member;
    std::vector<OleVariant> args;
    OleVariant expected;
};

class TwinWithoutFigure : public testing::TestWithParam<DefaultCase>
{
protected:
    FiguresFactories factories;
};

TEST_P(TwinWithoutFigure, AnswersTheDefaultsAfterTheFigureDied)
{
    const DefaultCase& row = GetParam();
    auto figure = std::make_unique<TTestPoint>();
    // These values differ from the defaults in the table. A figure still being read would give 5
    // for Tag and 0 for Distance at (1, 1), where the rows want 0 and UndefinedValue.
    figure->setPoint({1, 1});
    figure->SetTag(5);
    ComPtr<IDispatch> twin = figure->GetAutomationObject();
    // The twin does not keep its figure alive. It stays callable and has to notice that the figure
    // is gone.
    figure.reset();
    const OleVariant answer = oleInvoke(twin.get(), QString::fromLatin1(row.member),
        row.args.empty() ? DISPATCH_PROPERTYGET : DISPATCH_METHOD, row.args);
    if (row.expected.isEmpty()) {
        EXPECT_FALSE(answer.toDispatch());
    } else {
        EXPECT_EQ(answer, row.expected);
    }
}

// Distance is the one row with arguments, so it is the one method call. Visible expects false
// although a new figure is visible, which again separates a default from a live answer.
INSTANTIATE_TEST_SUITE_P(FigureTwin, TwinWithoutFigure,
    testing::Values(DefaultCase {"ObjectHandle", "ObjectHandle", {}, OleVariant(std::int32_t(0))},
        DefaultCase {"Index", "Index", {}, OleVariant(std::int32_t(-1))},
        DefaultCase {"Tag", "Tag", {}, OleVariant(std::int32_t(0))},
        DefaultCase {"Selected", "Selected", {}, OleVariant(false)},
        DefaultCase {"Visible", "Visible", {}, OleVariant(false)},
        DefaultCase {"Caption", "Caption", {}, OleVariant(QString())},
        DefaultCase {"Distance", "Distance", {1.0, 1.0, 0.0}, OleVariant(UndefinedValue)},
        DefaultCase {"AdjustPointCount", "AdjustPointCount", {}, OleVariant(std::int32_t(0))},
        DefaultCase {"Updating", "Updating", {}, OleVariant(false)}, DefaultCase {"Bounds", "Bounds", {}, OleVariant()},
        DefaultCase {"Parent", "Parent", {}, OleVariant()}),
    [](const auto& row) { return std::string(row.param.name); });

// A missing figure is no error for a command: method calls and a property write alike return
// quietly, whereas a protected figure makes the call fail.
TEST_F(FigureTwinTest, CommandsWithoutFigureDoNothing)
{
    ComPtr<IDispatch> twin = figure->GetAutomationObject();
    figure.reset();
    EXPECT_NO_THROW(oleCall(twin.get(), QStringLiteral("MoveBy"), {1.0, 1.0}));
    EXPECT_NO_THROW(oleCall(twin.get(), QStringLiteral("Delete")));
    EXPECT_NO_THROW(olePut(twin.get(), QStringLiteral("Visible"), false));
}

TEST_F(FigureTwinTest, BeginAndEndUpdateFormOneBlockNamedByTheCaption)
{
    ComPtr<IDispatch> twin = figure->GetAutomationObject();
    // The bracket joins the moves (1, 0) and (0, 1) into one undo block and one notification, so a
    // single Undo takes the point from (1, 1) back to (0, 0).
    oleCall(twin.get(), QStringLiteral("BeginUpdate"), {QStringLiteral("Сдвиг дважды")});
    EXPECT_TRUE(oleGet(twin.get(), QStringLiteral("Updating")).toBool());
    oleCall(twin.get(), QStringLiteral("MoveBy"), {1.0, 0.0});
    oleCall(twin.get(), QStringLiteral("MoveBy"), {0.0, 1.0});
    oleCall(twin.get(), QStringLiteral("EndUpdate"));
    // An assertion and not an expectation, since back() on the next line needs a block to exist.
    ASSERT_EQ(owner.journal.UndoBlocks().size(), 1u);
    EXPECT_EQ(owner.journal.UndoBlocks().back()->GetName(), QStringLiteral("Сдвиг дважды"));
    ASSERT_EQ(owner.notifications.size(), 1u);
    EXPECT_TRUE(owner.journal.Undo());
    EXPECT_TRUE(SameModelPoint(figure->point(), {0, 0}));
}

TEST_F(FigureTwinTest, CancelUpdateRollsTheChangesBackAtEndUpdate)
{
    ComPtr<IDispatch> twin = figure->GetAutomationObject();
    oleCall(twin.get(), QStringLiteral("BeginUpdate"), {QStringLiteral("Сдвиг")});
    oleCall(twin.get(), QStringLiteral("MoveBy"), {4.0, 4.0});
    // CancelUpdate does not replace EndUpdate, which must still follow to close the bracket. After
    // it, neither the move nor an undo block may remain.
    oleCall(twin.get(), QStringLiteral("CancelUpdate"));
    oleCall(twin.get(), QStringLiteral("EndUpdate"));
    EXPECT_TRUE(SameModelPoint(figure->point(), {0, 0}));
    EXPECT_TRUE(owner.journal.UndoBlocks().empty());
}

TEST_F(FigureTwinTest, ProtectedFigureReachesTheScriptAsAFailedCall)
{
    ComPtr<IDispatch> twin = figure->GetAutomationObject();
    figure->SetProtected(true);
    try {
        oleCall(twin.get(), QStringLiteral("MoveBy"), {1.0, 1.0});
        FAIL() << "moved a protected figure";
    } catch (const EOleException& error) {
        // A direct C++ call raises the same text as EFigureError; only the exception class changes
        // on the way through the twin.
        EXPECT_EQ(error.message(), QStringLiteral("Фигура защищена от изменений"));
    }
}

// SaveState used to hand the script a stream's address and RestoreState to take any number as one.
TEST_F(FigureTwinTest, SavedStateIsAHandleThatServesOnceAndUnknownNumbersAreRefused)
{
    figure->setPoint({3, 4});
    ComPtr<IDispatch> twin = figure->GetAutomationObject();
    // The store of saved states is not part of the fixture, so the test compares with the count it
    // found and not with zero.
    const int before = SavedFigureStateCount();
    const std::int32_t state = oleGet(twin.get(), QStringLiteral("SaveState")).toInt();
    EXPECT_EQ(SavedFigureStateCount(), before + 1);
    figure->setPoint({0, 0});
    // Restoring consumes the saved state, which brings the count back to where it began.
    oleCall(twin.get(), QStringLiteral("RestoreState"), {state});
    EXPECT_TRUE(SameModelPoint(figure->point(), {3, 4}));
    EXPECT_EQ(SavedFigureStateCount(), before);

    // The first number is the handle just spent, so using it again must fail in the same way as a
    // number that was not issued. ADD_FAILURE, unlike FAIL, lets the loop go on to the remaining
    // numbers, and the trace tells which one failed.
    for (std::int32_t bogus : {state, 0, -1, 0x12345678}) {
        SCOPED_TRACE(bogus);
        try {
            oleCall(twin.get(), QStringLiteral("RestoreState"), {bogus});
            ADD_FAILURE() << "restored from a number that names no state";
        } catch (const EOleException& error) {
            EXPECT_EQ(error.message(), QStringLiteral("Вызов RestoreState невозможно выполнить"));
        }
    }
}

TEST_F(FigureTwinTest, AssignTakesTheFigureBehindTheOtherTwin)
{
    TTestPoint source;
    source.setPoint({6, 6});
    ComPtr<IDispatch> twin = figure->GetAutomationObject();
    ComPtr<IDispatch> sourceTwin = source.GetAutomationObject();
    oleCall(twin.get(), QStringLiteral("Assign"), {OleVariant(sourceTwin)});
    EXPECT_TRUE(SameModelPoint(figure->point(), {6, 6}));
    // A null object is accepted and ignored; the point keeps what the first Assign gave it.
    oleCall(twin.get(), QStringLiteral("Assign"), {OleVariant(ComPtr<IDispatch>())});
    EXPECT_TRUE(SameModelPoint(figure->point(), {6, 6}));
}

TEST_F(FigureTwinTest, CloneIsAnOwnerlessCopyTheScriptHolds)
{
    figure->setPoint({2, 2});
    ComPtr<IDispatch> twin = figure->GetAutomationObject();
    ComPtr<IDispatch> copy = oleCall(twin.get(), QStringLiteral("Clone"), {false}).toDispatch();
    // This is a plain pointer that does not hold the figure; the reference in copy does.
    TFigure* copied = FigureOfInterface(copy.get());
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(copied, figure.get());
    EXPECT_EQ(copied->Owner(), nullptr);
    // Nobody but the script holds the copy: it goes with its twin.
    const std::int32_t handle = copied->Handle();
    copy = nullptr;
    EXPECT_EQ(TFigure::FromHandle(handle), nullptr);
}

// ---------------------------------------------------------------------------
// The figure set

class FigureSetTest : public testing::Test
{
protected:
    // Declared before the set, so the set and the figures it holds are destroyed while the
    // factories still exist.
    FiguresFactories factories;
    TFigureSet set;
};

TEST_F(FigureSetTest, KeepsIndexesCurrentAndFreesWhatItRemoves)
{
    // FigureEvents() makes the set the owner of the new figure, but the figure has no place in the
    // list until AddFigure.
    auto* a = new TTestPoint(set.FigureEvents());
    auto* b = new TTestPoint(set.FigureEvents());
    auto* c = new TTestPoint(set.FigureEvents());
    set.AddFigure(a);
    set.AddFigure(b);
    set.AddFigure(c);
    EXPECT_EQ(c->Index(), 2);
    // Delete takes b out of the list without freeing it at once, so its index can still be read as
    // -1. c moves from 2 to 1.
    b->Delete();
    EXPECT_EQ(b->Index(), -1);
    EXPECT_EQ(set.FigureCount(), 2);
    EXPECT_EQ(c->Index(), 1);
    // Destroying a figure directly must take it out of the set as well; c moves on to 0, and the
    // set may not keep the dead pointer.
    delete a;
    EXPECT_EQ(set.FigureCount(), 1);
    EXPECT_EQ(c->Index(), 0);
    EXPECT_EQ(c->GetOwnerObject(), &set);
}

TEST_F(FigureSetTest, AFigureRemovedAndAddedBackHasOneOwner)
{
    auto* figure = new TTestPoint(set.FigureEvents());
    set.AddFigure(figure);
    figure->Delete();
    // After Delete the figure is still in the set's keeping. Adding it back must move it and not
    // record it twice, or the set would free it two times.
    set.AddFigure(figure);
    EXPECT_EQ(set.FigureCount(), 1);
    EXPECT_EQ(figure->Index(), 0);
    // Removed again, it is freed once, when the set dies (AddressSanitizer tells otherwise).
    figure->Delete();
    EXPECT_EQ(set.FigureCount(), 0);
}

TEST_F(FigureSetTest, ReadOnlySetRefusesEveryEditOfItsFigures)
{
    auto* figure = new TTestPoint(set.FigureEvents());
    // Added before the set is made read-only, so the refusal can only come from the edit.
    set.AddFigure(figure);
    set.SetReadOnly(true);
    try {
        figure->setPoint({1, 1});
        FAIL() << "edited a figure of a read-only set";
    } catch (const EFigureError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Набор фигур не может быть изменён"));
    }
    // The refused edit may not leave an update bracket open, or later changes would be held back
    // as part of it.
    EXPECT_FALSE(figure->IsUpdating());
    EXPECT_TRUE(SameModelPoint(figure->point(), {0, 0}));
}

TEST_F(FigureSetTest, CloneIntoTheSetIsOneUndoableStep)
{
    auto* figure = new TTestPoint(set.FigureEvents());
    set.AddFigure(figure);
    figure->setPoint({1, 1});
    TFigure* copy = figure->Clone(true);
    EXPECT_EQ(set.FigureCount(), 2);
    EXPECT_EQ(copy->Index(), 1);
    EXPECT_EQ(copy->Owner(), set.FigureEvents());
    // Looks at the newest block only, whatever the add and the setPoint before it recorded.
    EXPECT_EQ(set.Journal().UndoBlocks().back()->GetName(), QStringLiteral("Создание копии фигуры"));
}

TEST_F(FigureSetTest, ParentOfAFigureIsTheSetsTwin)
{
    auto* figure = new TTestPoint(set.FigureEvents());
    set.AddFigure(figure);
    ComPtr<IDispatch> twin = figure->GetAutomationObject();
    ComPtr<IDispatch> parent = oleGet(twin.get(), QStringLiteral("Parent")).toDispatch();
    // Reading Count through Parent shows that the object returned stands for the set.
    EXPECT_EQ(oleGet(parent.get(), QStringLiteral("Count")).toInt(), 1);
    EXPECT_EQ(oleGet(twin.get(), QStringLiteral("Index")).toInt(), 0);
}

TEST_F(FigureSetTest, ScriptCreatesAFigureLikeAnotherAddsMovesAndUndoes)
{
    TTestPoint prototype;
    ComPtr<IDispatch> setTwin = set.GetAutomationObject();
    ComPtr<IDispatch> protoTwin = prototype.GetAutomationObject();
    // CreateLike takes the class from the prototype and the owner from the set's twin. The new
    // figure is not in the set yet; until Add, the script's reference keeps it alive.
    ComPtr<IDispatch> created
        = oleCall(protoTwin.get(), QStringLiteral("CreateLike"), {OleVariant(setTwin)}).toDispatch();
    oleCall(setTwin.get(), QStringLiteral("Add"), {OleVariant(created)});
    // Asserted because FigureAt(0) is used below. The cast there holds, since the prototype is a
    // TTestPoint.
    ASSERT_EQ(set.FigureCount(), 1);
    oleCall(created.get(), QStringLiteral("MoveBy"), {3.0, 4.0});
    auto* figure = static_cast<TTestPoint*>(set.FigureAt(0));
    EXPECT_TRUE(SameModelPoint(figure->point(), {3, 4}));
    EXPECT_EQ(oleGet(setTwin.get(), QStringLiteral("UndoName")).toString(), QStringLiteral("Перемещение точки"));
    EXPECT_TRUE(oleCall(setTwin.get(), QStringLiteral("Undo")).toBool());
    EXPECT_TRUE(SameModelPoint(figure->point(), {0, 0}));
    // The set owns the figure now: releasing the script's twin leaves it in place.
    created = nullptr;
    EXPECT_EQ(set.FigureCount(), 1);
}

// Undo items of the set's journal name the figures they restore.
TEST_F(FigureSetTest, UndoAfterTheFigureWasDeletedOrLetGoTouchesNoFreedFigure)
{
    TTestPoint prototype;
    ComPtr<IDispatch> setTwin = set.GetAutomationObject();
    ComPtr<IDispatch> protoTwin = prototype.GetAutomationObject();
    ComPtr<IDispatch> added
        = oleCall(protoTwin.get(), QStringLiteral("CreateLike"), {OleVariant(setTwin)}).toDispatch();
    oleCall(setTwin.get(), QStringLiteral("Add"), {OleVariant(added)});
    // This one has the set as owner but is not added, so only the script's reference keeps it
    // alive while its move is undoable through the set.
    ComPtr<IDispatch> loose
        = oleCall(protoTwin.get(), QStringLiteral("CreateLike"), {OleVariant(setTwin)}).toDispatch();
    oleCall(added.get(), QStringLiteral("MoveBy"), {1.0, 1.0});
    oleCall(loose.get(), QStringLiteral("MoveBy"), {2.0, 2.0});
    oleCall(added.get(), QStringLiteral("Delete"));
    // Releasing the reference frees this figure, while the other one was merely removed. The two
    // undo calls then meet steps of both and must still report true.
    loose = nullptr;
    EXPECT_EQ(set.FigureCount(), 0);
    EXPECT_TRUE(oleCall(setTwin.get(), QStringLiteral("Undo")).toBool());
    EXPECT_TRUE(oleCall(setTwin.get(), QStringLiteral("Undo")).toBool());
}

TEST(FigureSetLifetime, FigureOutlivingItsSetFindsNoSet)
{
    FiguresFactories factories;
    TTestPoint prototype;
    // Held by pointer so that it can die in mid-test, while its twin and one of its figures are
    // still referenced.
    auto set = std::make_unique<TFigureSet>();
    ComPtr<IDispatch> setTwin = set->GetAutomationObject();
    ComPtr<IDispatch> protoTwin = prototype.GetAutomationObject();
    ComPtr<IDispatch> loose
        = oleCall(protoTwin.get(), QStringLiteral("CreateLike"), {OleVariant(setTwin)}).toDispatch();
    set.reset();
    EXPECT_EQ(FigureOfInterface(loose.get())->GetOwnerObject(), nullptr);
    // The move has no set left to report to and must still go through. The set's twin also
    // survives and answers with a default count of 0.
    oleCall(loose.get(), QStringLiteral("MoveBy"), {2.0, 2.0});
    EXPECT_EQ(oleGet(setTwin.get(), QStringLiteral("Count")).toInt(), 0);
}

// stray was made without an owner, so it does not belong to this set. The script gets a failed
// call, and the set stays empty.
TEST_F(FigureSetTest, AddRefusesAFigureMadeForAnotherOwner)
{
    TTestPoint stray;
    ComPtr<IDispatch> setTwin = set.GetAutomationObject();
    ComPtr<IDispatch> strayTwin = stray.GetAutomationObject();
    EXPECT_THROW(oleCall(setTwin.get(), QStringLiteral("Add"), {OleVariant(strayTwin)}), EOleException);
    EXPECT_EQ(set.FigureCount(), 0);
}

} // namespace
