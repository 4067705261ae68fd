/*
 * Tests how an assembly captures the state of a composition, reports whether the composition has
 * moved away from it, puts it back and survives a trip through a stream. Most tests capture,
 * change the layers or a fake view, check IsDifferent, call Apply and compare again. Others fill
 * the assembly by hand or write the stream item by item, to reach trees and stored values that a
 * capture would not give. The Parameters mask decides which aspects take part, so a test that
 * skips Capture sets it itself before applying.
 */
#include "CompositionFixture.h"
#include "LayerFixture.h"

#include "sx/figures/ClipRegions.h"
#include "sx/geometry/Projctns.h"

#include <gtest/gtest.h>

namespace {

// Each test starts with the root holding F, B and C in that order, and F holding A. A walk
// therefore meets F, A, B, C, which is why the tests find A's state at index 1.
class Assemblies : public testing::Test
{
protected:
    Assemblies()
    {
        folder = addFolder(composition, QStringLiteral("F"));
        a = addRectLayer(composition, QStringLiteral("A"), {}, folder);
        b = addRectLayer(composition, QStringLiteral("B"));
        c = addRectLayer(composition, QStringLiteral("C"));
    }

    // One "parent/child" line for each layer in walk order, so a comparison catches both a wrong
    // parent and a wrong order among siblings.
    QStringList tree() const
    {
        QStringList lines;
        page->EnumLayers([&](TCompositionLayer* layer) {
            lines.append(layer->Parent()->Caption() + QLatin1Char('/') + layer->Caption());
        });
        return lines;
    }

    // The order of these members matters: page is read from composition and root from page while
    // the fixture is built, and classes, declared first, outlives the composition.
    FixtureLayerClasses classes;
    TLayeredComposition composition;
    TCompositionPage* page = composition.GetActivePage();
    TFolderLayer* root = page->RootFolder();
    TFolderLayer* folder;
    TRectTableLayer* a;
    TRectTableLayer* b;
    TRectTableLayer* c;
};

// The zeros here are those of an assembly that has captured nothing. They differ from the neutral
// view of a capture without a view, which has scale 1 and current layer -1.
TEST_F(Assemblies, NewAssemblyHasItsDefaults)
{
    TAssembly* assembly = page->AddAssembly();
    EXPECT_EQ(assembly->Caption, QStringLiteral("Собрание"));
    EXPECT_EQ(assembly->ImageIndex, 2624);
    EXPECT_EQ(assembly->Parameters, 0);
    EXPECT_EQ(assembly->CurrentLayerId, 0);
    EXPECT_DOUBLE_EQ(assembly->ViewScale, 0);
    EXPECT_EQ(assembly->LayerStateCount(), 0);
}

TEST_F(Assemblies, CaptureWithoutViewStoresTheNeutralView)
{
    TAssembly* assembly = page->AddAssembly();
    assembly->Capture(0);
    // Capture(0) stands for every aspect and is stored as 1023, the ten lowest bits set, not as 0.
    EXPECT_EQ(assembly->Parameters, 1023);
    EXPECT_DOUBLE_EQ(assembly->ViewCenter.X, 0);
    EXPECT_DOUBLE_EQ(assembly->ViewScale, 1.0);
    EXPECT_EQ(assembly->CurrentLayerId, -1);
    ASSERT_EQ(assembly->LayerStateCount(), 4);
    EXPECT_EQ(assembly->LayerStates(1)->LayerSeqId, a->GetSeqID());
    // Each pair is parent first, then child, in walk order. The root appears only as a parent and
    // has no layer state of its own, hence four states and four pairs.
    const std::vector<TAssemblyTreePair> expected {{root->GetSeqID(), folder->GetSeqID()},
        {folder->GetSeqID(), a->GetSeqID()}, {root->GetSeqID(), b->GetSeqID()}, {root->GetSeqID(), c->GetSeqID()}};
    EXPECT_EQ(assembly->LayerTree, expected);
}

TEST_F(Assemblies, ViewAndCurrentLayerComeBack)
{
    FakeLayeredView view;
    composition.AddView(&view);
    view.Center = {10, 20};
    view.Scale = 3;
    view.Current = b;
    TAssembly* assembly = page->AddAssembly();
    assembly->Capture(apView | apCurrentLayer);
    EXPECT_EQ(assembly->CurrentLayerId, b->GetSeqID());
    EXPECT_FALSE(assembly->IsDifferent(&composition));

    // Centre, scale and current layer all change, so the checks after Apply cannot pass on values
    // that were simply left alone.
    view.Center = {0, 0};
    view.Scale = 1;
    view.Current = c;
    EXPECT_TRUE(assembly->IsDifferent(&composition));
    assembly->Apply();
    EXPECT_DOUBLE_EQ(view.Center.X, 10);
    EXPECT_DOUBLE_EQ(view.Center.Y, 20);
    EXPECT_DOUBLE_EQ(view.Scale, 3);
    EXPECT_EQ(view.Current, b);
    EXPECT_EQ(view.LayersChangedCount, 1);
    EXPECT_GT(view.Refreshes, 0);
    EXPECT_FALSE(assembly->IsDifferent(&composition));
    // A null composition is accepted and counts as no difference.
    EXPECT_FALSE(assembly->IsDifferent(nullptr));

    // Without a captured current layer the view keeps its own.
    assembly->CurrentLayerId = -1;
    view.Current = c;
    assembly->Apply();
    EXPECT_EQ(view.Current, c);
    // The view is a local that is destroyed before the fixture's composition, so it has to be
    // taken out here.
    composition.RemoveView(&view);
}

TEST_F(Assemblies, LayerAspectsComeBackWithinTheParameters)
{
    InitializeProjctns();
    std::unique_ptr<TProjection> projection = RegisteredProjectionClasses().value(1)->Create();
    a->Closed = true;
    a->Transparency = 90;
    a->ClipRegion().Border().SetParts({{{0, 0}, {5, 0}, {5, 5}}});
    a->SetProjection(projection.get());
    a->IndividualProjection = true;
    a->StateRenderers = QByteArray("r1");
    a->StateData = QByteArray("d1");
    TAssembly* all = page->AddAssembly();
    all->Capture(0);
    // Both assemblies record the same moment with different masks, so whatever the narrow one
    // leaves unrestored can be told apart from what the full one brings back.
    TAssembly* visibleOnly = page->AddAssembly();
    visibleOnly->Capture(apVisible);

    a->SetVisible(false);
    a->Closed = false;
    a->Transparency = 0;
    a->ClipRegion().Clear();
    a->SetProjection(nullptr);
    a->IndividualProjection = false;
    a->StateRenderers = QByteArray("r2");
    a->StateData = QByteArray("d2");
    EXPECT_TRUE(all->IsDifferent(&composition));
    EXPECT_TRUE(visibleOnly->IsDifferent(&composition));

    // Only visibility returns: Transparency stays at the changed 0 instead of the captured 90. The
    // narrow assembly now sees no difference, while the full one still does.
    visibleOnly->Apply();
    EXPECT_TRUE(a->Visible());
    EXPECT_EQ(a->Transparency, 0);
    EXPECT_FALSE(visibleOnly->IsDifferent(&composition));
    EXPECT_TRUE(all->IsDifferent(&composition));

    all->Apply();
    EXPECT_TRUE(a->Closed);
    EXPECT_EQ(a->Transparency, 90);
    EXPECT_EQ(a->ClipRegion().PointCount(), 3);
    EXPECT_TRUE(SameProjection(a->Projection(), projection.get()));
    EXPECT_TRUE(a->IndividualProjection);
    EXPECT_EQ(a->StateRenderers, QByteArray("r1"));
    EXPECT_EQ(a->StateData, QByteArray("d1"));
    EXPECT_FALSE(all->IsDifferent(&composition));
}

TEST_F(Assemblies, AStateWithoutRegionClearsTheLayersRegion)
{
    TAssembly* assembly = page->AddAssembly();
    assembly->Capture(apClipRegion);
    // An empty region is stored as null. Null still means "no region" when applied, not "leave the
    // region alone", so the triangle added below has to go.
    EXPECT_EQ(assembly->LayerStates(1)->ClipRegion(), nullptr);
    a->ClipRegion().Border().SetParts({{{0, 0}, {5, 0}, {5, 5}}});
    EXPECT_TRUE(assembly->IsDifferent(&composition));
    assembly->Apply();
    EXPECT_TRUE(a->ClipRegion().IsEmpty());
}

TEST_F(Assemblies, TreeIsRearrangedBack)
{
    TAssembly* assembly = page->AddAssembly();
    assembly->Capture(apLayerTree);
    const QStringList before = tree();
    EXPECT_EQ(before, (QStringList {"Папка/F", "F/A", "Папка/B", "Папка/C"}));
    // After the two moves F holds only C, and A lies in the root, so Apply has to move layers both
    // into and out of the folder.
    c->MoveTo(folder, 0);
    a->MoveTo(root, 0);
    EXPECT_TRUE(assembly->IsDifferent(&composition));
    assembly->Apply();
    EXPECT_EQ(tree(), before);
    EXPECT_FALSE(assembly->IsDifferent(&composition));
}

TEST_F(Assemblies, TreePairsThatCloseALoopAreSkipped)
{
    TFolderLayer* inner = addFolder(composition, QStringLiteral("G"), folder);
    TAssembly* assembly = page->AddAssembly();
    assembly->Parameters = apLayerTree;
    // F into its own child G, F into itself, then B into G: only the last is possible.
    assembly->LayerTree = {{inner->GetSeqID(), folder->GetSeqID()}, {folder->GetSeqID(), folder->GetSeqID()},
        {inner->GetSeqID(), b->GetSeqID()}};
    assembly->Apply();
    EXPECT_EQ(tree(), (QStringList {"Папка/F", "F/A", "F/G", "G/B", "Папка/C"}));

    // Two folders each into the other: the first pair is taken, the second would close the loop.
    TFolderLayer* other = addFolder(composition, QStringLiteral("H"));
    // This Apply starts from the tree the first one left, so G and B travel along inside F when F
    // goes into H.
    assembly->LayerTree = {{other->GetSeqID(), folder->GetSeqID()}, {folder->GetSeqID(), other->GetSeqID()}};
    assembly->Apply();
    EXPECT_EQ(tree(), (QStringList {"Папка/C", "Папка/H", "H/F", "F/A", "F/G", "G/B"}));
}

TEST_F(Assemblies, ATreeDeeperThanFoldersMayNestIsNotArranged)
{
    // Sibling folders that the stored tree chains each into the one before.
    std::vector<TFolderLayer*> chain {folder};
    // The chain holds F and MaxFolderDepth more folders, all created directly in the root, so its
    // last index equals MaxFolderDepth.
    for (int i = 0; i < TFolderLayer::MaxFolderDepth; ++i) {
        chain.push_back(addFolder(composition, QStringLiteral("N%1").arg(i)));
    }
    TAssembly* assembly = page->AddAssembly();
    assembly->Parameters = apLayerTree;
    // Stores pairs that put chain[i] into chain[i - 1] for i up to last. As F is at depth 2,
    // chain[i] would end at depth i + 2.
    auto chainUpTo = [&](int last) {
        assembly->LayerTree.clear();
        for (int i = 1; i <= last; ++i) {
            assembly->LayerTree.push_back({chain[std::size_t(i - 1)]->GetSeqID(), chain[std::size_t(i)]->GetSeqID()});
        }
    };
    // The root and F make two levels: F and the next 62 reach the bound, one more would pass it.
    chainUpTo(TFolderLayer::MaxFolderDepth);
    assembly->Apply();
    // The last folder would lie at MaxFolderDepth + 2, so no pair is applied, not even the early
    // ones that would fit. The root keeps the whole chain of MaxFolderDepth + 1 folders as well as
    // B and C.
    EXPECT_EQ(chain.back()->FolderDepth(), 2);
    EXPECT_EQ(root->Count(), TFolderLayer::MaxFolderDepth + 3);

    // The last folder now lands at exactly MaxFolderDepth, which shows that the bound itself is
    // allowed.
    chainUpTo(TFolderLayer::MaxFolderDepth - 2);
    assembly->Apply();
    EXPECT_EQ(chain[std::size_t(TFolderLayer::MaxFolderDepth - 2)]->FolderDepth(), TFolderLayer::MaxFolderDepth);
}

TEST_F(Assemblies, StatesOfLayersThatAreGoneAreSkipped)
{
    TAssembly* assembly = page->AddAssembly();
    assembly->Capture(apVisible);
    // Hiding C makes its captured state disagree with the layer, and then the layer is removed;
    // the orphaned state must neither count as a difference nor make Apply throw.
    c->SetVisible(false);
    root->DeleteLayer(c->GetIndex());
    EXPECT_FALSE(assembly->IsDifferent(&composition));
    EXPECT_NO_THROW(assembly->Apply());
}

TEST_F(Assemblies, SectionKeysInOrder)
{
    InitializeProjctns();
    std::unique_ptr<TProjection> projection = RegisteredProjectionClasses().value(1)->Create();
    // Layer A gets a value for every aspect before the capture, so that its section carries its
    // full set of keys for the order check.
    a->SetProjection(projection.get());
    a->ClipRegion().Border().SetParts({{{0, 0}, {5, 0}, {5, 5}}});
    a->SetVisible(false);
    a->Closed = true;
    a->Transparency = 3;
    a->StateData = QByteArray("dd");
    a->StateRenderers = QByteArray("rr");
    a->IndividualProjection = true;
    TAssembly* assembly = page->AddAssembly();
    assembly->Capture(0);
    // These are set after Capture, which with no view attached would have stored the neutral view
    // and -1 over them.
    assembly->Caption = QStringLiteral("Обзор");
    assembly->Description = QStringLiteral("весь город");
    assembly->ImageIndex = 7;
    assembly->ViewCenter = {1, 2};
    assembly->ViewScale = 4;
    assembly->CurrentLayerId = b->GetSeqID();

    auto stream = orderedStream();
    assembly->SaveToStream(*stream);
    EXPECT_EQ(itemNames(*stream),
        (QStringList {"Caption", "Description", "ImageIndex", "Parameters", "LayerStates", "ViewCenter", "ViewScale",
            "CurrentLayerId", "LayerTree"}));
    // Four pairs of two 32-bit ids make 32 bytes.
    EXPECT_EQ(stream->GetDataSize(QStringLiteral("LayerTree")), 4 * 8);
    QByteArray tree(32, '\0');
    ASSERT_TRUE(stream->ReadBuffer(QStringLiteral("LayerTree"), tree.data(), 32));
    // Bytes 8 to 15 are the second pair, F then A, with each id stored low byte first: an id of 2
    // reads "02000000". The expected text is right only while the ids stay below 256.
    EXPECT_EQ(tree.mid(8, 8).toHex(),
        QByteArray::number(folder->GetSeqID(), 16).rightJustified(2, '0') + "000000"
            + QByteArray::number(a->GetSeqID(), 16).rightJustified(2, '0') + "000000");
    ASSERT_TRUE(stream->OpenSection(QStringLiteral("LayerStates")));
    EXPECT_EQ(stream->ReadInteger(QStringLiteral("Count"), 0), 4);
    ASSERT_TRUE(stream->OpenSection(QStringLiteral("LayerState_1")));
    EXPECT_EQ(itemNames(*stream),
        (QStringList {"LayerSeqId", "Visible", "Closed", "Transparency", "Data", "Renderers", "ClipRegion", "Projected",
            "IndividualProjection", "Projection_ClassName", "Projection"}));

    // Two sections are still open from the checks above; the stream has to be back at its top
    // before the assembly reads its own keys.
    stream->Reset();
    TAssembly copy(page);
    copy.LoadFromStream(*stream);
    EXPECT_EQ(copy.Caption, QStringLiteral("Обзор"));
    EXPECT_EQ(copy.Description, QStringLiteral("весь город"));
    EXPECT_EQ(copy.ImageIndex, 7);
    EXPECT_EQ(copy.Parameters, 1023);
    EXPECT_DOUBLE_EQ(copy.ViewCenter.Y, 2);
    EXPECT_DOUBLE_EQ(copy.ViewScale, 4);
    EXPECT_EQ(copy.CurrentLayerId, b->GetSeqID());
    EXPECT_EQ(copy.LayerTree, assembly->LayerTree);
    ASSERT_EQ(copy.LayerStateCount(), 4);
    const TAssemblyLayerState* state = copy.LayerStates(1);
    EXPECT_FALSE(state->Visible);
    EXPECT_TRUE(state->Closed);
    EXPECT_EQ(state->Transparency, 3);
    EXPECT_EQ(state->Data, QByteArray("dd"));
    EXPECT_EQ(state->Renderers, QByteArray("rr"));
    EXPECT_TRUE(state->Projected);
    EXPECT_TRUE(state->IndividualProjection);
    EXPECT_TRUE(SameProjection(state->Projection(), projection.get()));
    EXPECT_TRUE(TClipRegion::SameClipRegion(state->ClipRegion(), &a->ClipRegion()));
    // The composition has no view, so the stored centre, scale and current layer do not count as a
    // difference.
    EXPECT_FALSE(copy.IsDifferent(&composition));
}

TEST_F(Assemblies, AbsentKeysReadAsTheirDefaults)
{
    auto stream = orderedStream();
    // Nine bytes hold one whole pair, 1 and 2, and one byte left over, which is dropped instead of
    // making a broken pair.
    stream->WriteBuffer(QStringLiteral("LayerTree"), QByteArrayView("\x01\0\0\0\x02\0\0\0\x03", 9));
    stream->BeginSection(QStringLiteral("LayerStates"));
    // Count promises three states but only LayerState_2 is written. The two absent sections are
    // passed over, so the one state found ends up at index 0.
    stream->WriteInteger(QStringLiteral("Count"), 3, 0);
    stream->BeginSection(QStringLiteral("LayerState_2"));
    stream->CloseSection();
    stream->CloseSection();
    stream->Reset();
    TAssembly assembly(page);
    assembly.LoadFromStream(*stream);
    // Reading does not fall back on the values of a new assembly throughout: the caption comes out
    // empty, the scale 1 and the current layer -1, while the image index is the same in both.
    EXPECT_EQ(assembly.Caption, QString());
    EXPECT_EQ(assembly.ImageIndex, 2624);
    EXPECT_DOUBLE_EQ(assembly.ViewScale, 1.0);
    EXPECT_DOUBLE_EQ(assembly.ViewCenter.X, 0);
    EXPECT_EQ(assembly.CurrentLayerId, -1);
    EXPECT_EQ(assembly.LayerTree, (std::vector<TAssemblyTreePair> {{1, 2}}));
    ASSERT_EQ(assembly.LayerStateCount(), 1);
    EXPECT_TRUE(assembly.LayerStates(0)->Visible);
    EXPECT_EQ(assembly.LayerStates(0)->ClipRegion(), nullptr);
    EXPECT_EQ(assembly.LayerStates(0)->Projection(), nullptr);
}

class AssemblyStoredView : public testing::TestWithParam<StoredViewCase>
{
protected:
    FixtureLayerClasses classes;
    TLayeredComposition composition;
};

// Centre and scale stand or fall together: in a row that is not sound, one bad value sends all
// three numbers back to 0, 0 and 1. Sound values are compared exactly, so the stream must not
// round them.
TEST_P(AssemblyStoredView, IsKeptOnlyWhenAViewCanShowIt)
{
    const StoredViewCase& row = GetParam();
    auto stream = orderedStream();
    WriteDoublePointItem(*stream, QStringLiteral("ViewCenter"), TModelPoint {row.x, row.y});
    stream->WriteFloat(QStringLiteral("ViewScale"), row.scale);
    stream->Reset();
    TAssembly assembly(composition.GetActivePage());
    assembly.LoadFromStream(*stream);
    EXPECT_EQ(assembly.ViewCenter.X, row.sound ? row.x : 0);
    EXPECT_EQ(assembly.ViewCenter.Y, row.sound ? row.y : 0);
    EXPECT_EQ(assembly.ViewScale, row.sound ? row.scale : 1.0);
}

// Test names come from the rows; googletest needs them to be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Assemblies, AssemblyStoredView, testing::ValuesIn(storedViewCases()),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
