// The twins of layers, folders, assemblies, layer states and the layered composition.

#include "sx/compositions/LayersAuto.h"
#include "sx/compositions/ContainsAuto.h"

#include "TwinFixture.h"

namespace {

using LayersAutoTest = TwinTest;

// Looks up layers by caption and by position through the automation interfaces. A caption that is
// not found is a success with a null result, whereas a position past the end is a failure.
TEST_F(LayersAutoTest, LayeredCompositionFindsLayersAndServesTheRootFolder)
{
    ComPtr<IComposition> composition = GetCompositionAutomationObject(Composition.get());
    ComPtr<ILayeredComposition> layered = composition.query<ILayeredComposition>();
    ASSERT_NE(layered, nullptr);

    ComPtr<ICompositionLayer> none;
    ASSERT_EQ(layered->get_LayerByCaption(QStringLiteral("Нет такого"), none.put()), S_OK);
    EXPECT_EQ(none, nullptr);

    ComPtr<ICompositionLayer> houses;
    ASSERT_EQ(layered->get_LayerByCaption(QStringLiteral("Дома"), houses.put()), S_OK);
    ASSERT_NE(houses, nullptr);
    // Leads from the interface back to the layer object, which proves that the twin stands for the
    // fixture's own layer and not for a lookalike.
    EXPECT_EQ(LayerOfInterface(houses.get()), Houses);

    ComPtr<IFolderLayer> root;
    ASSERT_EQ(layered->get_RootFolder(root.put()), S_OK);
    std::int32_t count = 0;
    EXPECT_EQ(root->get_LayerCount(&count), S_OK);
    EXPECT_EQ(count, 2);
    ComPtr<ICompositionLayer> second;
    ASSERT_EQ(root->get_Layers(1, second.put()), S_OK);
    // Interface pointers are compared: reaching the same layer by caption and by position must
    // yield the same twin. The parent check below relies on the same identity for folders.
    EXPECT_EQ(second, houses);
    ComPtr<IFolderLayer> parent;
    ASSERT_EQ(houses->get_Parent(parent.put()), S_OK);
    EXPECT_EQ(parent, root);
    ComPtr<ICompositionLayer> outside;
    // The folder holds two layers at positions 0 and 1, so 2 is the first position outside.
    EXPECT_NE(root->get_Layers(2, outside.put()), S_OK);

    // The composition's members are the layered one's first.
    EXPECT_EQ(oleGet(layered.get(), QStringLiteral("Caption")).toString(), Composition->Caption());
}

TEST_F(LayersAutoTest, LayerMembersReadAndWriteTheLayer)
{
    ComPtr<ICompositionLayer> layer = GetLayerAutomationObject(Houses);
    // Opened is the inverse of Closed. The layer starts closed here, so the write has a visible
    // effect.
    Houses->Closed = true;
    ASSERT_EQ(layer->put_Opened(WordTrue), S_OK);
    EXPECT_FALSE(Houses->Closed);

    ASSERT_EQ(layer->put_Visible(WordFalse), S_OK);
    EXPECT_FALSE(Houses->Visible());
    // Starts from an arbitrary number so that the expected state has to come from the call.
    std::int32_t check = 5;
    EXPECT_EQ(layer->get_CheckState(&check), S_OK);
    EXPECT_EQ(check, lcsHidden);

    // The earlier writes may have marked the composition as modified. The flag is cleared so that
    // the later check concerns MinDrawScale alone, which must leave it unset.
    Composition->SetModified(false);
    ASSERT_EQ(layer->put_MinDrawScale(0.25), S_OK);
    EXPECT_EQ(Houses->MinDrawScale, 0.25);
    EXPECT_FALSE(Composition->Modified());

    std::int32_t index = -5;
    EXPECT_EQ(layer->get_Index(&index), S_OK);
    EXPECT_EQ(index, 1);
    ComPtr<IModelRect> extent;
    ASSERT_EQ(layer->get_Extent(extent.put()), S_OK);
    EXPECT_EQ(oleGet(extent.get(), QStringLiteral("Right")).toDouble(), Houses->GetExtent().Right);

    // The same property is now written and read by name. The value read back must have the Boolean
    // variant type and not merely convert to true.
    olePut(layer.get(), QStringLiteral("Visible"), true);
    EXPECT_TRUE(Houses->Visible());
    EXPECT_EQ(oleGet(layer.get(), QStringLiteral("Visible")).vt(), varBoolean);
}

TEST_F(LayersAutoTest, IsVisibleInAnswersAsTheViewsTestOfTheLayer)
{
    ComPtr<ICompositionLayer> layer = GetLayerAutomationObject(Houses);
    ComPtr<ICustomContainer> view = GetContainerAutomationObject(View.get());
    for (const bool visible : {true, false}) {
        Houses->SetVisible(visible);
        // Reset on each pass, so the answer for one visibility cannot be mistaken for the answer
        // to the next.
        WordBool shown = WordFalse;
        ASSERT_EQ(layer->get_IsVisibleIn(view.get(), &shown), S_OK);
        // Two checks on one answer: it agrees with the view's own test for the layer, and it
        // follows the flag just set. The first alone would pass if both sides were wrong in the
        // same way.
        EXPECT_EQ(shown != 0, TCompositionLayer::IsShownAt(Houses, &View->OutputTransformator(), false));
        EXPECT_EQ(shown != 0, visible);
    }
}

// Twins may outlive the objects they stand for. Reads then succeed with fixed neutral values and
// writes succeed without effect, so a client holding an old reference gets no error.
TEST_F(LayersAutoTest, TwinsOfGoneObjectsAnswerNeutralValues)
{
    ComPtr<ICompositionLayer> layer = GetLayerAutomationObject(Houses);
    ComPtr<IComposition> composition = GetCompositionAutomationObject(Composition.get());
    ComPtr<ILayeredComposition> layered = composition.query<ILayeredComposition>();
    ComPtr<IAssembly> assembly;
    ASSERT_EQ(layered->get_AddAssembly(assembly.put()), S_OK);
    ASSERT_EQ(assembly->Capture(0), S_OK);
    std::int32_t states = 0;
    ASSERT_EQ(assembly->get_LayerStateCount(&states), S_OK);
    // There must be at least one captured state, since the state at position 0 is fetched next.
    ASSERT_GT(states, 0);
    ComPtr<IAssemblyLayerState> state;
    ASSERT_EQ(assembly->get_LayerStates(0, state.put()), S_OK);

    // The view is destroyed before the composition it shows. From here on only the twins remain.
    View.reset();
    Composition.reset();

    std::int32_t number = 0;
    EXPECT_EQ(layer->get_Index(&number), S_OK);
    EXPECT_EQ(number, -1);
    EXPECT_EQ(layer->get_SeqID(&number), S_OK);
    EXPECT_EQ(number, -1);
    double scale = 0;
    EXPECT_EQ(layer->get_MinDrawScale(&scale), S_OK);
    // The draw scale limits become so wide, from 1e-33 to 1e33, that they exclude no practical
    // scale.
    EXPECT_EQ(scale, 1e-33);
    EXPECT_EQ(layer->get_MaxDrawScale(&scale), S_OK);
    EXPECT_EQ(scale, 1e33);
    EXPECT_EQ(layer->put_Caption(QStringLiteral("x")), S_OK);
    // Prefilled so that an empty caption afterwards shows the call wrote it; the count of 3
    // further down serves the same purpose.
    QString caption = QStringLiteral("x");
    EXPECT_EQ(assembly->get_Caption(&caption), S_OK);
    EXPECT_EQ(caption, QString());
    EXPECT_EQ(assembly->Apply(), S_OK);
    EXPECT_EQ(state->get_LayerSeqId(&number), S_OK);
    EXPECT_EQ(number, 0);
    ComPtr<IAssembly> owner;
    EXPECT_EQ(state->get_Assembly(owner.put()), S_OK);
    EXPECT_EQ(owner, nullptr);
    std::int32_t count = 3;
    EXPECT_EQ(layered->get_AssemblyCount(&count), S_OK);
    EXPECT_EQ(count, 0);
}

TEST_F(LayersAutoTest, AssemblyCapturesAndAppliesLayerStates)
{
    // The temporary composition twin lasts only for this statement. The queried interface holds a
    // reference of its own.
    ComPtr<ILayeredComposition> layered
        = GetCompositionAutomationObject(Composition.get()).query<ILayeredComposition>();
    ComPtr<IAssembly> assembly;
    ASSERT_EQ(layered->get_AddAssembly(assembly.put()), S_OK);
    ASSERT_EQ(assembly->Capture(0), S_OK);
    // Hiding the layer after the capture makes the composition differ from the assembly. Applying
    // then has something to restore, and the layer becomes visible again.
    Houses->SetVisible(false);
    WordBool different = WordFalse;
    ASSERT_EQ(assembly->get_IsDifferent(GetCompositionAutomationObject(Composition.get()).get(), &different), S_OK);
    EXPECT_EQ(different, WordTrue);
    ASSERT_EQ(assembly->Apply(), S_OK);
    EXPECT_TRUE(Houses->Visible());

    ComPtr<ILayeredComposition> back;
    ASSERT_EQ(assembly->get_Composition(back.put()), S_OK);
    EXPECT_EQ(back, layered);
    std::int32_t count = 0;
    EXPECT_EQ(layered->get_AssemblyCount(&count), S_OK);
    EXPECT_EQ(count, 1);
    // Deleting the assembly leaves its twin in the same neutral state as destroying the whole
    // composition: the caption reads as empty and the call still succeeds.
    ASSERT_EQ(layered->DeleteAssembly(0), S_OK);
    QString caption = QStringLiteral("x");
    EXPECT_EQ(assembly->get_Caption(&caption), S_OK);
    EXPECT_EQ(caption, QString());
}

TEST_F(LayersAutoTest, AddLayerOfAnUnregisteredClassFails)
{
    ComPtr<ILayeredComposition> layered
        = GetCompositionAutomationObject(Composition.get()).query<ILayeredComposition>();
    ComPtr<ICompositionLayer> layer;
    // An unknown class name is reported as a failure, unlike an unknown caption in LayerByCaption,
    // which succeeds with null.
    EXPECT_NE(
        layered->get_AddLayer(QStringLiteral("NoSuchLayer"), nullptr, -1, WordFalse, QString(), layer.put()), S_OK);
    ASSERT_EQ(layered->get_AddLayer(
                  QStringLiteral("FolderLayer"), nullptr, -1, WordFalse, QStringLiteral("Новая"), layer.put()),
        S_OK);
    ASSERT_NE(layer, nullptr);
    // The fixture's root folder starts with two layers. The parent argument was null, and the new
    // layer has gone into the root folder as its third.
    EXPECT_EQ(Composition->GetActivePage()->RootFolder()->Count(), 3);
    EXPECT_NE(layer.query<IFolderLayer>(), nullptr);
}

} // namespace
