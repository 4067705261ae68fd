/*
 * Tests the figure base class through small point figures: change notification, protection, undo,
 * copying, saved state and handles, followed by GUI companions, the figure pack, coordinate
 * transforms, attachments and the unit's load step. Setters collect change flags inside update
 * brackets; when the outermost one closes, DoChanged may filter the flags and the owner is told
 * once. TTestOwner records these notifications and keeps the undo journal, so most checks compare
 * the point, the notifications and the journal after an operation. The GUI registry, the global
 * hook and the property id counter are shared by the process, so tests that touch them clean up or
 * run in a child.
 */
#include "FigureFixture.h"

#include "sx/editors/PrpTrees.h"
#include "sx/geometry/Coords.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Counts its notifications, and can swallow every flag in DoChanged.
class TQuietPoint final : public TTestPoint
{
public:
    using TTestPoint::TTestPoint;
    TFigure* CreateInstance(IFigureEvents* owner) const override { return new TQuietPoint(owner); }
    // flags is passed by reference, so clearing it after the inherited work leaves nothing to
    // report to the owner.
    void DoChanged(std::uint16_t& flags) override
    {
        TTestPoint::DoChanged(flags);
        if (swallow) {
            flags = 0;
        }
    }
    bool swallow = false;
};

class FigureTest : public testing::Test
{
protected:
    // Declared before the figure, which holds its address, so the owner is destroyed after it.
    TTestOwner owner;
    std::unique_ptr<TTestPoint> figure = std::make_unique<TTestPoint>(&owner);
};

TEST_F(FigureTest, NewFigureIsVisibleUnselectedUnprotectedWithoutIndex)
{
    EXPECT_TRUE(figure->GetVisible());
    EXPECT_FALSE(figure->GetSelected());
    EXPECT_FALSE(figure->GetProtected());
    EXPECT_EQ(figure->Index(), -1);
    EXPECT_EQ(figure->Tag(), 0);
    EXPECT_EQ(figure->Flags(), 0u);
    EXPECT_EQ(figure->GetCaption(), QStringLiteral("Фигура"));
}

// Nothing may reach the owner while the bracket is open. EndUpdate then sends the three flags
// joined with OR in a single call and clears the pending set.
TEST_F(FigureTest, ChangesInsideOneBracketReachTheOwnerOnceAsTheirUnion)
{
    figure->BeginUpdateRes(QStringLiteral("Правка"));
    figure->SetSelected(true);
    figure->setPoint({3, 4});
    figure->SetVisible(false);
    EXPECT_TRUE(owner.notifications.empty());
    figure->EndUpdate();
    ASSERT_EQ(owner.notifications.size(), 1u);
    EXPECT_EQ(owner.notifications[0], fcSelection | fcCoordinates | fcVisibility);
    EXPECT_EQ(figure->PendingChanges(), 0);
}

TEST_F(FigureTest, DoChangedThatRemovesEveryFlagKeepsTheOwnerUncalled)
{
    TQuietPoint quiet(&owner);
    quiet.swallow = true;
    quiet.setPoint({1, 1});
    EXPECT_TRUE(owner.notifications.empty());
}

TEST_F(FigureTest, SettingAFlagToItsValueNotifiesNothingAndProtectedFiguresStillTakeThem)
{
    // A new figure already has these values, so the three calls change nothing and must stay
    // silent.
    figure->SetVisible(true);
    figure->SetSelected(false);
    figure->SetProtected(false);
    EXPECT_TRUE(owner.notifications.empty());

    // Protection guards the geometry and not the flags. With no bracket around them, the three
    // calls give three notifications in call order, and none of them becomes an undo step.
    figure->SetProtected(true);
    figure->SetSelected(true);
    figure->SetVisible(false);
    EXPECT_EQ(owner.notifications, (std::vector<std::uint16_t> {fcProtection, fcSelection, fcVisibility}));
    EXPECT_TRUE(owner.journal.UndoBlocks().empty());
}

TEST_F(FigureTest, ProtectedFigureRefusesMutationsBeforeChangingAnything)
{
    figure->SetProtected(true);
    // Each entry is another way to move the point. ADD_FAILURE keeps the loop going, so one
    // mutation that slips through does not hide the others.
    for (auto mutation : std::vector<std::function<void()>> {[&] {
                                                                 figure->setPoint({5, 5});
                                                             },
             [&] { figure->MoveBy(1, 1); },
             [&] {
                 figure->MoveAdjustPointTo(0, {2, 2});
             }}) {
        try {
            mutation();
            ADD_FAILURE() << "a protected figure changed";
        } catch (const EFigureError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("Фигура защищена от изменений"));
        }
    }
    EXPECT_TRUE(SameModelPoint(figure->point(), {0, 0}));
}

TEST_F(FigureTest, CoordinateChangeInvalidatesTheBoundsCache)
{
    // All three slots are made valid first, so a slot found invalid afterwards was cleared by
    // setPoint. Slots 0 and 2 depend on the coordinates; slot 1 does not and must survive.
    figure->ValidateCache(0);
    figure->ValidateCache(1);
    figure->ValidateCache(2);
    figure->setPoint({1, 2});
    EXPECT_FALSE(figure->IsCacheValid(0));
    EXPECT_TRUE(figure->IsCacheValid(1));
    EXPECT_FALSE(figure->IsCacheValid(2));
}

TEST_F(FigureTest, MoveByIsOneUndoableAffineStep)
{
    figure->setPoint({1, 2});
    figure->MoveBy(10, 20);
    EXPECT_TRUE(SameModelPoint(figure->point(), {11, 22}));
    // One Undo takes back just the move, from (11, 22) to (1, 2); the setPoint before it is a step
    // of its own.
    ASSERT_TRUE(owner.journal.Undo());
    EXPECT_TRUE(SameModelPoint(figure->point(), {1, 2}));
    // The first three numbers form the X row and the last three the Y row: X = 0 * 1 - 1 * 2 + 0 =
    // -2 and Y = 1 * 1 + 0 * 2 + 0 = 1, a quarter turn.
    figure->AffineTransform(0, -1, 0, 1, 0, 0);
    EXPECT_TRUE(SameModelPoint(figure->point(), {-2, 1}));
}

// A failing operation used to keep its first steps in a kept undo block.
TEST_F(FigureTest, FailingOperationRollsItsPartialChangesBack)
{
    figure->setPoint({1, 1});
    // Counted after setPoint, which adds to the journal itself, so the comparison below covers the
    // failing operation alone.
    const std::size_t blocks = owner.journal.UndoBlocks().size();
    EXPECT_THROW(figure->moveThenFail({9, 9}), EFigureError);
    EXPECT_TRUE(SameModelPoint(figure->point(), {1, 1}));
    EXPECT_EQ(owner.journal.UndoBlocks().size(), blocks);
    // The bracket must be closed even when the operation leaves by an exception, or the figure
    // would go on holding back its changes.
    EXPECT_FALSE(figure->IsUpdating());
}

TEST_F(FigureTest, AssignOfNullDoesNothingAndOfAnotherClassRaisesUnchanged)
{
    figure->setPoint({1, 1});
    figure->Assign(nullptr);
    // The classes must match exactly: a class derived from TTestPoint is already another type to
    // Assign, although it has a point to copy.
    TTestPointChild other;
    other.setPoint({7, 7});
    try {
        figure->Assign(&other);
        FAIL() << "assigned across classes";
    } catch (const EFigureError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Нельзя скопировать параметры из фигуры другого типа"));
    }
    EXPECT_TRUE(SameModelPoint(figure->point(), {1, 1}));
}

// The copy is wrapped in one named block, so a single undo step covers the whole Assign, whatever
// it sets inside.
TEST_F(FigureTest, AssignIsOneUndoBlock)
{
    TTestPoint source;
    source.setPoint({4, 5});
    figure->Assign(&source);
    EXPECT_TRUE(SameModelPoint(figure->point(), {4, 5}));
    ASSERT_EQ(owner.journal.UndoBlocks().size(), 1u);
    EXPECT_EQ(owner.journal.UndoBlocks().back()->GetName(), QStringLiteral("Копирование параметров фигуры"));
}

struct CloneCase
{
    const char* name;
    bool selected;
    bool isProtected;
    bool hidden;
};

class CloneFlags : public testing::TestWithParam<CloneCase>
{
};

// Only visibility travels through the stream.
TEST_P(CloneFlags, CopyKeepsOnlyVisibility)
{
    const CloneCase& row = GetParam();
    TTestPoint original;
    original.setPoint({3, 3});
    original.SetSelected(row.selected);
    original.SetVisible(!row.hidden);
    // Protection comes last, because a protected figure would refuse the setPoint above.
    original.SetProtected(row.isProtected);
    // Clone(false) gives the copy no owner, so the caller has to free it.
    std::unique_ptr<TFigure> copy(original.Clone(false));
    EXPECT_EQ(copy->Owner(), nullptr);
    EXPECT_EQ(copy->Index(), -1);
    EXPECT_FALSE(copy->GetSelected());
    EXPECT_FALSE(copy->GetProtected());
    EXPECT_EQ(copy->GetVisible(), !row.hidden);
    EXPECT_TRUE(SameModelPoint(static_cast<TTestPoint*>(copy.get())->point(), {3, 3}));
}

// Each flag is tried alone and then all together, so a flag that leaks into the copy can be traced
// to its own row.
INSTANTIATE_TEST_SUITE_P(Figure, CloneFlags,
    testing::Values(CloneCase {"Selected", true, false, false}, CloneCase {"Protected", false, true, false},
        CloneCase {"Hidden", false, false, true}, CloneCase {"SelectedProtectedHidden", true, true, true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(FigureTest, BaseAdjustPointIsHiddenAndTheCursorIs104)
{
    // Implements just what TFigure leaves abstract, so the answers below are the base class's own
    // defaults. Adjust point 0 is requested although the count is 0, and the result is a hidden
    // point instead of an error.
    struct Bare final : TFigure
    {
        TFigure* CreateInstance(IFigureEvents* owner) const override { return new Bare; }
        TModelRect GetBounds() const override { return EmptyModelRect; }
    } bare;
    const TAdjustPoint point = bare.GetAdjustPoint(0);
    EXPECT_EQ(point.Kind, akHidden);
    EXPECT_EQ(point.Flags, 0);
    EXPECT_EQ(point.X, 0);
    EXPECT_EQ(bare.GetAdjustPointCursor(0, 0), 104);
    EXPECT_EQ(bare.GetAdjustPointCount(), 0);
    EXPECT_EQ(bare.Distance({1, 1}, 0), UndefinedValue);
    EXPECT_FALSE(bare.DeleteAdjustPoints({0}));
}

TEST_F(FigureTest, SavedStateRestoresAndOtherStreamClassesAreRefused)
{
    figure->setPoint({6, 7});
    std::unique_ptr<QBuffer> state = SaveFigureState(*figure);
    figure->setPoint({0, 0});
    // The state is handed over for good: the function takes the buffer, so one saved state serves
    // a single restore.
    RestoreFigureState(*figure, std::move(state));
    EXPECT_TRUE(SameModelPoint(figure->point(), {6, 7}));

    // Without Q_OBJECT, Qt's meta-object still calls this class QBuffer, so only its C++ type sets
    // it apart. It is filled with a valid record below, which means the refusal is about the class
    // and not the content.
    class TDerivedBuffer : public QBuffer
    {
    };
    auto derived = std::make_unique<TDerivedBuffer>();
    derived->open(QIODevice::ReadWrite);
    figure->SaveToStream(*derived);
    try {
        RestoreFigureState(*figure, std::move(derived));
        FAIL() << "restored from a derived stream class";
    } catch (const EFigureError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Вызов RestoreState невозможно выполнить"));
    }
    // A null state raises as well, unlike Assign, which ignores null.
    EXPECT_THROW(RestoreFigureState(*figure, nullptr), EFigureError);
}

TEST_F(FigureTest, HandlesNameLiveFiguresOnly)
{
    // The handle is a number that stays the same for the figure's lifetime. Looking it up after
    // the figure has died gives null instead of a dangling pointer, and 0 names no figure.
    const std::int32_t handle = figure->Handle();
    EXPECT_NE(handle, 0);
    EXPECT_EQ(figure->Handle(), handle);
    EXPECT_EQ(TFigure::FromHandle(handle), figure.get());
    figure.reset();
    EXPECT_EQ(TFigure::FromHandle(handle), nullptr);
    EXPECT_EQ(TFigure::FromHandle(0), nullptr);
}

// ---------------------------------------------------------------------------
// Companions

std::unique_ptr<TFigureGui> makeFirstGui(TFigure* figure)
{
    struct First : TFigureGui
    {
        using TFigureGui::TFigureGui;
        int GetVerbCount() const override { return 1; }
    };
    return std::make_unique<First>(figure);
}

std::unique_ptr<TFigureGui> makeSecondGui(TFigure* figure)
{
    struct Second : TFigureGui
    {
        using TFigureGui::TFigureGui;
        int GetVerbCount() const override { return 2; }
    };
    return std::make_unique<Second>(figure);
}

TEST(FigureGui, DerivedClassGetsItsAncestorsCompanionAndTheFirstRegistrationWins)
{
    // The registry is shared by the process, so it is emptied both here and at the end; other
    // tests expect the plain companion.
    ClearFigureGuiRegistry();
    EXPECT_EQ(FindFigureGuiClass(TTestPoint::StaticClass()), &MakePlainFigureGui);
    RegisterFigureGui(TTestPoint::StaticClass(), &makeFirstGui);
    // The class already has a companion, so this registration is ignored, and so is the next one,
    // which names no class.
    RegisterFigureGui(TTestPoint::StaticClass(), &makeSecondGui);
    RegisterFigureGui(nullptr, &makeSecondGui);
    EXPECT_EQ(FindFigureGuiClass(TTestPoint::StaticClass()), &makeFirstGui);
    // The lookup climbs from a class to its ancestors and stops at the first entry. It does not go
    // down, so TFigure itself still gets the plain companion.
    EXPECT_EQ(FindFigureGuiClass(TTestPointChild::StaticClass()), &makeFirstGui);
    EXPECT_EQ(FindFigureGuiClass(TFigure::StaticClass()), &MakePlainFigureGui);

    TTestPointChild child;
    EXPECT_EQ(child.GetGui()->GetVerbCount(), 1);
    // The companion is made once and kept by the figure; a second request gives the same pointer.
    EXPECT_EQ(child.GetGui(), child.GetGui());
    ClearFigureGuiRegistry();
}

TEST(FigureGui, PlainCompanionHasNoVerbsAndTheDefaultVerb)
{
    TTestPoint figure;
    TFigureGui* gui = figure.GetGui();
    EXPECT_EQ(gui->GetVerbCount(), 0);
    // Index 0 is already out of range with no verbs, and the answer is a default entry: no
    // caption, enabled, visible and without an image.
    const TFigureGui::TMenuVerb verb = gui->GetVerb(0);
    EXPECT_TRUE(verb.Caption.isEmpty());
    EXPECT_FALSE(verb.Disabled);
    EXPECT_TRUE(verb.Visible);
    EXPECT_EQ(verb.ImageIndex, -1);
    // Static, so the hook below can change it without a capture. The first call runs with no hook
    // set and must do nothing.
    static int hooked = 0;
    gui->CallGlobalHook(5);
    EXPECT_EQ(hooked, 0);
    SetFigureGuiGlobalHook([](std::int32_t value) { hooked = value; });
    gui->CallGlobalHook(5);
    // The hook is global, so it is taken out again; otherwise later tests would still call into
    // this one.
    SetFigureGuiGlobalHook(nullptr);
    EXPECT_EQ(hooked, 5);
}

// ---------------------------------------------------------------------------
// The figure pack

TEST(FigurePack, PositionsFollowAddressesNotInsertion)
{
    std::vector<std::unique_ptr<TTestPoint>> figures;
    for (int i = 0; i < 5; ++i) {
        figures.push_back(std::make_unique<TTestPoint>());
    }
    TFigurePack pack;
    // Added from last to first, with figures[0] offered a second time afterwards. The count stays
    // 5, so the pack drops duplicates.
    for (auto it = figures.rbegin(); it != figures.rend(); ++it) {
        pack.Add(it->get(), false);
    }
    pack.Add(figures[0].get(), false);
    ASSERT_EQ(pack.Count(), 5);
    for (int i = 1; i < pack.Count(); ++i) {
        // Compared as integers, because < on pointers to unrelated objects has no specified
        // result. Strictly less also rules out the same figure in two places.
        EXPECT_LT(reinterpret_cast<std::uintptr_t>(pack.GetFigure(i - 1)),
            reinterpret_cast<std::uintptr_t>(pack.GetFigure(i)));
    }
}

TEST(FigurePack, OwningPackFreesItsFigures)
{
    auto pack = std::make_unique<TFigurePack>(/*ownsFigures=*/true);
    auto* figure = new TTestPoint;
    // Taken before the pack exists, since the figure cannot be asked once the pack has freed it.
    // The handle then shows that the figure is gone without touching its memory.
    const std::int32_t handle = figure->Handle();
    pack->Add(figure, false);
    pack.reset();
    EXPECT_EQ(TFigure::FromHandle(handle), nullptr);
}

} // namespace

namespace {

// Doubles every coordinate, as a view's transformer converts them.
class TDoublingTransformer final : public TComObject<ICoordinateTransformer>
{
public:
    HRESULT Transform(double x, double y, double* outX, double* outY) override
    {
        *outX = 2 * x;
        *outY = 2 * y;
        return S_OK;
    }
    // Answers success with a null transformator, so the doubled coordinates in the test can only
    // come from Transform.
    HRESULT TransformatorHandle(TCoordinateTransformator** transformator) override
    {
        *transformator = nullptr;
        return S_OK;
    }
};

TEST(FigureTransform, ByAnOutsideTransformerAndThroughTheTwin)
{
    FiguresFactories factories;
    TTestOwner owner;
    TTestPoint figure(&owner);
    figure.setPoint({1, 2});
    ComPtr<TDoublingTransformer> transformer = makeComObject<TDoublingTransformer>();
    // Called directly, this turns (1, 2) into (2, 4). The call through the twin doubles again to
    // (4, 8), with the transformer passed as an IUnknown variant.
    figure.TransformByConverter(transformer.get());
    EXPECT_TRUE(SameModelPoint(figure.point(), {2, 4}));
    ComPtr<IDispatch> twin = figure.GetAutomationObject();
    oleCall(twin.get(), QStringLiteral("TransformByConverter"), {OleVariant::unknown(transformer->unknown())});
    EXPECT_TRUE(SameModelPoint(figure.point(), {4, 8}));
    // Protection covers transforms too, even when the coordinates come from outside.
    figure.SetProtected(true);
    EXPECT_THROW(figure.TransformByConverter(transformer.get()), EFigureError);
}

TEST(FigureTransform, ByLayerDoesNothingWithoutTransformationSteps)
{
    TTestPoint figure;
    figure.setPoint({1, 2});
    // Both a null layer and a transformator without steps leave the point alone, and neither
    // raises.
    figure.TransformByLayer(nullptr);
    TCoordinateTransformator plain;
    figure.TransformByLayer(&plain);
    EXPECT_TRUE(SameModelPoint(figure.point(), {1, 2}));
}

} // namespace

namespace {

TEST(FigureAttachment, OwnedAttachmentDiesWithTheFigureAndAnotherStays)
{
    QObject kept;
    // On the heap, because the figure deletes it. The flag is set from the destroyed signal, so
    // the check does not have to touch the object itself.
    auto* owned = new QObject;
    bool ownedGone = false;
    QObject::connect(owned, &QObject::destroyed, [&] { ownedGone = true; });
    {
        TTestPoint figure;
        figure.SetAttachment(owned, true);
        EXPECT_TRUE(figure.Flags() & TFigure::OwnsAttachmentBit);
    }
    EXPECT_TRUE(ownedGone);
    bool keptGone = false;
    QObject::connect(&kept, &QObject::destroyed, [&] { keptGone = true; });
    {
        TTestPoint figure;
        figure.SetAttachment(&kept, false);
    }
    EXPECT_FALSE(keptGone);
}

} // namespace

namespace {

// In a fresh process, where no other test has loaded the unit first: the
// faults found, one a line.
void exitWithFiguresUnitFaults()
{
    QStringList faults;
    // Takes an id itself to find where the counter stands. With 500 here, the unit must start at
    // 501 and own 501 to 612, and the probe after it must give 613.
    const int before = NewPropertyId();
    const int first = InitializeFiguresUnit();
    if (first != before + 1) {
        faults << QStringLiteral("first id %1 after %2").arg(first).arg(before);
    }
    // Repeating the load must give back the first block. This runs before the last probe, so a
    // second block would also show up there as a wrong next id.
    if (InitializeFiguresUnit() != first) {
        faults << QStringLiteral("a second load gave another first id");
    }
    if (NewPropertyId() != first + 112) {
        faults << QStringLiteral("not 112 ids");
    }
    if (FindFigureGuiClass(TTestPoint::StaticClass()) != &MakePlainFigureGui) {
        faults << QStringLiteral("no plain companion");
    }
    FinalizeFiguresUnit();
    for (const QString& fault : faults) {
        std::fprintf(stderr, "%s\n", fault.toUtf8().constData());
    }
    std::exit(faults.isEmpty() ? 0 : 1);
}

TEST(FiguresUnitDeathTest, LoadTakesOneHundredTwelvePropertyIdsOnce)
{
    // The child starts as a new process, so the unit's load there is the first one. An empty
    // pattern accepts whatever is on stderr, and exit code 0 means that no fault was found.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exitWithFiguresUnitFaults(), testing::ExitedWithCode(0), "");
}

} // namespace
