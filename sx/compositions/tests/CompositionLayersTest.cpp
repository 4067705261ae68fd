/*
 * Checks the layers of a composition: their defaults and captions, the way folders affect the
 * layers below them, saving and loading, and drawing. A test builds a small tree under the root
 * folder of the active page, changes properties and compares what the layer, the composition, the
 * undo journal or an image then shows. Visibility, transparency, projection, affine steps and clip
 * regions are tested through the chain of parents, since the effective value depends on it. Rules
 * with many boundary values are run from tables of cases. The streaming tests call the base
 * class's own save and load, and the drawing tests read single pixels.
 */
#include "LayerFixture.h"

#include "sx/base/Undos.h"
#include "sx/geometry/Projctns.h"

#include <gtest/gtest.h>

namespace {

// The members initialise in the order of declaration, and that order matters: the page comes from
// the composition and the root folder from the page. A new fixture object is built for each test,
// so captions and sequence numbers used in one test do not affect the next.
class CompositionLayers : public testing::Test
{
protected:
    FixtureLayerClasses classes;
    TLayeredComposition composition;
    TCompositionPage* page = composition.GetActivePage();
    TFolderLayer* root = page->RootFolder();
};

TEST_F(CompositionLayers, NewLayerHasTheTableDefaults)
{
    TRectTableLayer* layer = addRectLayer(composition, QStringLiteral("Слой"));
    EXPECT_EQ(layer->Parent(), root);
    EXPECT_EQ(layer->Page(), page);
    EXPECT_EQ(layer->Composition(), &composition);
    EXPECT_EQ(layer->Caption(), QStringLiteral("Слой"));
    EXPECT_FALSE(layer->Closed);
    EXPECT_TRUE(layer->Editable);
    EXPECT_TRUE(layer->Visible());
    EXPECT_TRUE(layer->Printable);
    EXPECT_FALSE(layer->ScaleCheck);
    EXPECT_DOUBLE_EQ(layer->MinDrawScale, 1e-6);
    EXPECT_DOUBLE_EQ(layer->MaxDrawScale, 1e6);
    EXPECT_EQ(layer->Transparency, 0);
    EXPECT_TRUE(layer->ClipRegion().IsEmpty());
    EXPECT_TRUE(layer->Projected);
    EXPECT_FALSE(layer->IndividualProjection);
    EXPECT_EQ(layer->Projection(), nullptr);
    EXPECT_TRUE(layer->Affine().IsIdentity());
    EXPECT_EQ(layer->IndividualGridColor, 0x808080u);
    EXPECT_EQ(layer->IndividualGridType, 2);
    // SeqID() reports the stored number without assigning one, so a new layer shows 0. A number is
    // given out by GetSeqID() or on saving.
    EXPECT_EQ(layer->SeqID(), 0);
    EXPECT_FALSE(layer->InstanceGUID().isNull());
    EXPECT_EQ(layer->Gui()->GetTypeName(), QStringLiteral("слой"));
    EXPECT_EQ(root->Gui()->GetTypeName(), QStringLiteral("папка слоёв"));
    EXPECT_EQ(layer->GetDataLocation(), QStringLiteral("(данные сохраняются в файле документа)"));
    EXPECT_EQ(layer->GetIndex(), 0);
    EXPECT_EQ(root->GetIndex(), -1);
}

// The base class throws when asked for its id instead of returning a null one. The two
// InheritsFrom checks fix the direction of the question: the class it is called on is the
// descendant, the argument the ancestor.
TEST_F(CompositionLayers, BaseClassHasNoIdOfItsOwn)
{
    EXPECT_THROW(TCompositionLayer::StaticClass().GetClassID(), ECompositionLayerError);
    EXPECT_EQ(
        TFolderLayer::StaticClass().GetClassID(), QUuid(QStringLiteral("{D6E866DB-FA3C-4AA0-A52D-9AD7A3D8F64F}")));
    EXPECT_TRUE(TFolderLayer::StaticClass().InheritsFrom(TCompositionLayer::StaticClass()));
    EXPECT_FALSE(TCompositionLayer::StaticClass().InheritsFrom(TFolderLayer::StaticClass()));
}

TEST_F(CompositionLayers, DynamicHooksAnswerTheBaseBehaviour)
{
    TRectTableLayer* layer = addRectLayer(composition, QStringLiteral("A"));
    EXPECT_FALSE(layer->IsAuxiliary());
    EXPECT_EQ(layer->GetLayerKind(), 0);
    EXPECT_EQ(root->GetLayerKind(), 1);
    EXPECT_EQ(layer->GetInfoText({0, 0}, 0, 0), QString());
    EXPECT_EQ(layer->GetImageIndex(false), 12);
    EXPECT_EQ(root->GetImageIndex(false), 476);
    EXPECT_EQ(root->GetImageIndex(true), 477);
    // A bare base layer is built here with a page but no parent, so it joins no folder and dies at
    // the end of the statement. It shows the base answers, which differ from those of the test
    // layer and the folder above.
    EXPECT_FALSE(TCompositionLayer(page, nullptr).CanProject());
    EXPECT_EQ(TCompositionLayer(page, nullptr).GetImageIndex(false), -1);

    QStringList calls;
    EXPECT_TRUE(layer->EnumLegend(nullptr, [&](void*, const QString& caption, int a, int b, int c, int d) {
        // The caption and the four numbers are joined into one text, so the single comparison
        // below covers both the number of calls and the arguments of the call.
        calls.append(QStringLiteral("%1 %2 %3 %4 %5").arg(caption).arg(a).arg(b).arg(c).arg(d));
        return true;
    }));
    EXPECT_EQ(calls, QStringList {QStringLiteral("Legend 1 0 1 0")});
}

TEST_F(CompositionLayers, SetCaptionAndVisibilityReportAndRecordUndo)
{
    TCompositionJournalOwner owner;
    composition.SetOwnerEvents(&owner);
    TRectTableLayer* layer = addRectLayer(composition, QStringLiteral("A"));
    // Adding the layer is itself a change to the composition. Clearing the journal and the reports
    // here leaves the edits below as the sole source of what is counted.
    owner.Journal.Clear();
    owner.Reports.clear();

    layer->SetCaption(QStringLiteral("B"));
    layer->SetVisible(false);
    // Repeats the value already set, so it must record nothing: three setter calls leave two undo
    // blocks.
    layer->SetVisible(false);
    ASSERT_EQ(owner.Journal.UndoBlocks().size(), 2u);
    EXPECT_EQ(owner.Journal.UndoBlocks()[0]->GetName(), QStringLiteral("Изменение имени слоя"));
    EXPECT_EQ(owner.Journal.UndoBlocks()[1]->GetName(), QStringLiteral("Изменение видимости слоя"));
    ASSERT_FALSE(owner.Reports.empty());
    // The mask lets the last report carry further flags; the test requires just these three to be
    // among them.
    EXPECT_EQ(owner.Reports.back() & (ccLayerProperties | ccLayerVisibility | ccContent),
        ccLayerProperties | ccLayerVisibility | ccContent);
    EXPECT_TRUE(composition.Modified());

    // Blocks are undone from the newest back, so the visibility returns first and the caption
    // second.
    owner.Journal.Undo();
    EXPECT_TRUE(layer->Visible());
    owner.Journal.Undo();
    EXPECT_EQ(layer->Caption(), QStringLiteral("A"));
    // The owner is a local that dies before the composition, a member of the fixture. Without this
    // call the composition would be left with a pointer to a destroyed object.
    composition.SetOwnerEvents(nullptr);
}

struct CaptionCase
{
    // Becomes the last part of the test's name, so it has to be unique within the table and free
    // of blanks and punctuation.
    const char* name;
    QStringList existing;
    QString wanted;
    QString result;
};

class UniqueCaption : public testing::TestWithParam<CaptionCase>
{
protected:
    FixtureLayerClasses classes;
    TLayeredComposition composition;
};

TEST_P(UniqueCaption, TakesTheFirstFreeNumber)
{
    for (const QString& caption : GetParam().existing) {
        addRectLayer(composition, caption);
    }
    // The layer joins the tree without the wanted caption, and SetUniqueCaption then compares that
    // caption with the ones already there.
    TRectTableLayer* layer = addRectLayer(composition, QString());
    layer->SetUniqueCaption(GetParam().wanted);
    EXPECT_EQ(layer->Caption(), GetParam().result);
}

// A free caption is kept as it is. A taken one loses its outer blanks and trailing digits and gets
// the lowest free number after a blank: with "Реки 1" and "Реки 2" in use, a wanted "Реки 1" is
// cut to "Реки" and becomes "Реки 3". The bare "Реки" is not tried, though it is free. Case is
// ignored for Latin letters but counts for Cyrillic ones, so "реки" does not block "Реки".
INSTANTIATE_TEST_SUITE_P(CompositionLayers, UniqueCaption,
    testing::Values(CaptionCase {"Free", {"Дороги"}, "Реки", "Реки"}, CaptionCase {"Taken", {"Реки"}, "Реки", "Реки 1"},
        CaptionCase {"TakenIgnoringAsciiCase", {"roads"}, "Roads", "Roads 1"},
        CaptionCase {"CyrillicCaseCounts", {"реки"}, "Реки", "Реки"},
        CaptionCase {"NumberTaken", {"Реки 1", "Реки 2"}, "Реки 1", "Реки 3"},
        CaptionCase {"GapIsFilled", {"Реки", "Реки 2"}, "Реки", "Реки 1"},
        CaptionCase {"TrailingDigitsDropped", {"Слой12"}, "Слой12", "Слой 1"},
        CaptionCase {"BlanksTrimmed", {"  Дома  "}, "  Дома  ", "Дома 1"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(CompositionLayers, FoldersNumberThemselvesAndFreedNumbersAreTakenAgain)
{
    TFolderLayer* a = addFolder(composition, QString());
    EXPECT_EQ(a->Caption(), QStringLiteral("Папка"));
    // The constructor both puts the folder under root and picks its caption. The test does not
    // delete these folders, since the tree they were put into owns them.
    TFolderLayer* b = new TFolderLayer(page, root);
    TFolderLayer* c = new TFolderLayer(page, root);
    EXPECT_EQ(b->Caption(), QStringLiteral("Папка 1"));
    EXPECT_EQ(c->Caption(), QStringLiteral("Папка 2"));
    // Frees number 1 while "Папка 2" stays in use, so the next folder must fill the gap instead of
    // taking 3.
    root->DeleteLayer(b->GetIndex());
    TFolderLayer* d = new TFolderLayer(page, root);
    EXPECT_EQ(d->Caption(), QStringLiteral("Папка 1"));
}

TEST_F(CompositionLayers, SeqIDComesFromTheCounterOnce)
{
    composition.SetModified(false);
    TRectTableLayer* a = addRectLayer(composition, QStringLiteral("A"));
    TRectTableLayer* b = addRectLayer(composition, QStringLiteral("B"));
    // FCurSeqID holds the next number to give out. Numbers follow the order of asking, not of
    // creation: b asks first and gets this value, a gets the one after, and b's second question
    // leaves the counter alone, which ends two higher.
    const int first = composition.FCurSeqID;
    EXPECT_EQ(b->GetSeqID(), first);
    EXPECT_EQ(a->GetSeqID(), first + 1);
    EXPECT_EQ(b->GetSeqID(), first);
    EXPECT_EQ(composition.FCurSeqID, first + 2);
    EXPECT_TRUE(composition.Modified());
    EXPECT_EQ(page->FindLayerBySeqID(first + 1), a);
    EXPECT_EQ(page->FindLayerBySeqID(999), nullptr);
}

struct DrawnCase
{
    const char* name;
    bool visible;
    int transparency;
    bool scaleCheck;
    TLengthUnit unit;
    double scale;
    bool drawn;
};

class DrawnAt : public testing::TestWithParam<DrawnCase>
{
protected:
    FixtureLayerClasses classes;
    TLayeredComposition composition;
};

// The layer's three conditions are tested one at a time: the hidden and fully transparent rows use
// a scale that would otherwise pass, and the range rows use a visible, opaque layer.
TEST_P(DrawnAt, FollowsVisibilityTransparencyAndScaleRange)
{
    const DrawnCase& row = GetParam();
    TRectTableLayer* layer = addRectLayer(composition, QStringLiteral("A"));
    layer->SetVisible(row.visible);
    layer->Transparency = std::uint8_t(row.transparency);
    layer->ScaleCheck = row.scaleCheck;
    layer->MinDrawScale = 0.5;
    layer->MaxDrawScale = 2;
    // Size factor 2: the range is 1 .. 4 in view scale.
    TPaintFlatTransformator t(TRect {0, 0, 10, 10}, TFlatPoint {0, 0}, row.scale, 2.0, row.unit);
    EXPECT_EQ(TCompositionLayer::IsDrawnAt(layer, &t), row.drawn);
}

// Both ends of the range belong to it, so 1 and 4 are drawn while 0.99 and 4.01 are not.
// Transparency hides a layer at 255 alone; 254 is still drawn. The range is ignored when
// ScaleCheck is off, and also for luAbstract, which is why a scale of 100 passes in those rows.
INSTANTIATE_TEST_SUITE_P(CompositionLayers, DrawnAt,
    testing::Values(DrawnCase {"Plain", true, 0, false, luMetre, 100, true},
        DrawnCase {"Hidden", false, 0, false, luMetre, 1, false},
        DrawnCase {"Transparent254", true, 254, false, luMetre, 1, true},
        DrawnCase {"Transparent255", true, 255, false, luMetre, 1, false},
        DrawnCase {"BelowRange", true, 0, true, luMetre, 0.99, false},
        DrawnCase {"AtLowerBound", true, 0, true, luMetre, 1, true},
        DrawnCase {"AtUpperBound", true, 0, true, luMetre, 4, true},
        DrawnCase {"AboveRange", true, 0, true, luMetre, 4.01, false},
        DrawnCase {"RangeOffWithoutCheck", true, 0, false, luMetre, 100, true},
        DrawnCase {"RangeOffWithoutUnit", true, 0, true, luAbstract, 100, true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(CompositionLayers, ShownNeedsEveryAncestorDrawn)
{
    TFolderLayer* folder = addFolder(composition, QStringLiteral("F"));
    TRectTableLayer* layer = addRectLayer(composition, QStringLiteral("A"), {}, folder);
    // No transformator is passed, so these checks rest on the visibility and transparency of the
    // layer and its folder, without a view scale.
    EXPECT_TRUE(TCompositionLayer::IsShownAt(layer, nullptr, false));
    folder->Transparency = 255;
    EXPECT_FALSE(TCompositionLayer::IsShownAt(layer, nullptr, false));
    EXPECT_FALSE(layer->CanEditHere(0, 0));
    folder->Transparency = 0;
    folder->SetVisible(false);
    EXPECT_FALSE(TCompositionLayer::IsShownAt(layer, nullptr, true));
    EXPECT_FALSE(layer->CanEditHere(0, 0));
    folder->SetVisible(true);
    layer->SetVisible(false);
    EXPECT_FALSE(TCompositionLayer::IsShownAt(layer, nullptr, true));
    // The layer's own hidden state does not stop editing, whereas a hidden or fully transparent
    // folder above it does, as the earlier checks show.
    EXPECT_TRUE(layer->CanEditHere(0, 0));
}

// Transparency runs from 0, opaque, to 255, invisible. The first three numbers belong to the
// layer, the folder around it and the folder around that one.
struct TransparencyCase
{
    const char* name;
    int layer;
    int folder;
    int outer;
    int effective;
};

class EffectiveTransparency : public testing::TestWithParam<TransparencyCase>
{
protected:
    FixtureLayerClasses classes;
    TLayeredComposition composition;
};

TEST_P(EffectiveTransparency, CombinesTheAncestors)
{
    const TransparencyCase& row = GetParam();
    TFolderLayer* outer = addFolder(composition, QStringLiteral("O"));
    TFolderLayer* folder = addFolder(composition, QStringLiteral("F"), outer);
    TRectTableLayer* layer = addRectLayer(composition, QStringLiteral("A"), {}, folder);
    layer->Transparency = std::uint8_t(row.layer);
    folder->Transparency = std::uint8_t(row.folder);
    outer->Transparency = std::uint8_t(row.outer);
    EXPECT_EQ(layer->GetEffectiveTransparency(), row.effective);
}

// Opacities multiply along the chain. Two levels of 128 leave 127 * 127 / 255 = 63.25 of 255,
// which gives 191.75, rounded to 192. Three levels leave 31.5 and give 223. Rounding must wait
// until the end: going on from 192 would leave 63 * 127 / 255 = 31.4 and give 224.
INSTANTIATE_TEST_SUITE_P(CompositionLayers, EffectiveTransparency,
    testing::Values(TransparencyCase {"Opaque", 0, 0, 0, 0}, TransparencyCase {"OwnOnly", 100, 0, 0, 100},
        TransparencyCase {"HalfInHalf", 128, 128, 0, 192}, TransparencyCase {"ThreeLevels", 128, 128, 128, 223},
        TransparencyCase {"InvisibleFolder", 0, 255, 0, 255}, TransparencyCase {"FolderOnly", 0, 51, 0, 51}),
    [](const auto& row) { return std::string(row.param.name); });

// The two flags are treated differently: the layer's own hidden state gives 255, but a hidden
// folder does not count here and the result stays 0. Whether the ancestors are visible is a
// question for IsShownAt.
TEST_F(CompositionLayers, HiddenLayerIsFullyTransparentWhateverItsAncestors)
{
    TFolderLayer* folder = addFolder(composition, QStringLiteral("F"));
    TRectTableLayer* layer = addRectLayer(composition, QStringLiteral("A"), {}, folder);
    layer->SetVisible(false);
    EXPECT_EQ(layer->GetEffectiveTransparency(), 255);
    layer->SetVisible(true);
    folder->SetVisible(false);
    EXPECT_EQ(layer->GetEffectiveTransparency(), 0);
}

TEST_F(CompositionLayers, ProjectionFollowsTheTree)
{
    InitializeProjctns();
    const TProjectionClass* cls = RegisteredProjectionClasses().value(1);
    ASSERT_NE(cls, nullptr);
    std::unique_ptr<TProjection> projection = cls->Create();
    TFolderLayer* folder = addFolder(composition, QStringLiteral("F"));
    TRectTableLayer* layer = addRectLayer(composition, QStringLiteral("A"), {}, folder);

    root->SetProjection(projection.get());
    // SetProjection stores a copy, so the pointers differ while the contents match, and the test's
    // unique_ptr goes on owning the original.
    EXPECT_NE(root->Projection(), projection.get());
    EXPECT_TRUE(SameProjection(root->Projection(), projection.get()));
    // The layer and the folder have no projection of their own, so the search goes up to the root
    // and returns the root's object itself, not another copy.
    EXPECT_EQ(layer->GetEffectiveProjection(), root->Projection());

    layer->IndividualProjection = true;
    // An individual projection ends the search at the layer. As this layer has none set, the
    // answer is null and not the root's projection.
    EXPECT_EQ(layer->GetEffectiveProjection(), nullptr);
    layer->IndividualProjection = false;

    // One unprojected folder cuts off the layers below it, although the layer's own Projected flag
    // is still true.
    folder->Projected = false;
    EXPECT_FALSE(layer->IsProjected());
    EXPECT_FALSE(layer->CanUseProjection());
    EXPECT_EQ(layer->GetEffectiveProjection(), nullptr);
    folder->Projected = true;

    // A class that takes no part in projection keeps its descendants out too.
    TCompositionLayer plain(page, nullptr);
    EXPECT_FALSE(plain.IsProjected());
    EXPECT_EQ(plain.GetEffectiveProjection(), nullptr);

    root->SetProjection(nullptr);
    EXPECT_EQ(layer->GetEffectiveProjection(), nullptr);
}

TEST_F(CompositionLayers, ChainHoldsTheAffinesThatAreNotIdentity)
{
    TFolderLayer* folder = addFolder(composition, QStringLiteral("F"));
    TRectTableLayer* layer = addRectLayer(composition, QStringLiteral("A"), {}, folder);
    TTransformationStepList steps;
    // Identity transformations are left out of the list, so a tree in which nothing was moved
    // gives an empty one.
    composition.CollectTransformationSteps(layer, steps);
    EXPECT_TRUE(steps.isEmpty());

    layer->Affine().SetOffsetX(10);
    root->Affine().SetScale(2);
    steps.clear();
    composition.CollectTransformationSteps(layer, steps);
    ASSERT_EQ(steps.size(), 2);
    // The list holds pointers to the steps inside the layers, ordered from the layer up to the
    // root. The folder between them is still identity and is skipped. The order matters: doubling
    // before shifting would take model X 1 to 12 instead of 22.
    EXPECT_EQ(steps[0], &layer->AffineStep());
    EXPECT_EQ(steps[1], &root->AffineStep());

    // Model (1, 1): shifted by the layer to (11, 1), then doubled by the root.
    TCoordinateTransformator& t = composition.GetLayerTransformator(layer);
    const TFlatPoint p = t.ModelPointToFlat({1, 1});
    EXPECT_DOUBLE_EQ(p.X, 22);
    EXPECT_DOUBLE_EQ(p.Y, 2);
    const TModelPoint back = t.FlatPointToModel(p);
    EXPECT_DOUBLE_EQ(back.X, 1);
    EXPECT_DOUBLE_EQ(back.Y, 1);

    // The rectangle is given as left, top, right, bottom. X from 0 to 1 is shifted to 10 to 11 and
    // doubled to 20 to 22; Y from 0 to 2 is just doubled, to 0 to 4.
    layer->Rects = {TModelRect {0, 2, 1, 0}};
    const TFlatRect extent = layer->GetCompositionExtent();
    EXPECT_DOUBLE_EQ(extent.Left, 20);
    EXPECT_DOUBLE_EQ(extent.Right, 22);
    EXPECT_DOUBLE_EQ(extent.Top, 4);
    EXPECT_DOUBLE_EQ(extent.Bottom, 0);
}

TEST_F(CompositionLayers, AffineChangeMakesTheCompositionModified)
{
    TRectTableLayer* layer = addRectLayer(composition, QStringLiteral("A"));
    composition.SetModified(false);
    // The change is made on the object that Affine() returns, with no setter of the layer
    // involved, and it must still reach the composition.
    layer->Affine().SetRotation(0.5);
    EXPECT_TRUE(composition.Modified());
}

TEST_F(CompositionLayers, MoveToClampsTheIndex)
{
    TRectTableLayer* a = addRectLayer(composition, QStringLiteral("A"));
    TRectTableLayer* b = addRectLayer(composition, QStringLiteral("B"));
    TRectTableLayer* c = addRectLayer(composition, QStringLiteral("C"));
    c->MoveTo(root, -5);
    EXPECT_EQ(c->GetIndex(), 0);
    // Any index past the end means the last place. That is 2 and not 3, because the moving layer
    // is itself one of the three.
    c->MoveTo(root, 99);
    EXPECT_EQ(c->GetIndex(), 2);
    // A null parent detaches the layer from the tree. From here on the test owns it, hence the
    // delete at the end.
    a->MoveTo(nullptr, 0);
    EXPECT_EQ(a->Parent(), nullptr);
    EXPECT_EQ(root->Count(), 2);
    EXPECT_EQ(b->GetIndex(), 0);
    // A detached layer no longer counts for unique captions.
    TRectTableLayer* d = addRectLayer(composition, QString());
    d->SetUniqueCaption(QStringLiteral("A"));
    EXPECT_EQ(d->Caption(), QStringLiteral("A"));
    delete a;
}

TEST_F(CompositionLayers, ClipRegionNamesTellWhoseTheyAre)
{
    TRectTableLayer* layer = addRectLayer(composition, QStringLiteral("Дома"));
    EXPECT_EQ(root->ClipRegion().GetName(), QStringLiteral("Зона отсечения карты"));
    // The default name is put together from the layer's caption, and the root's region is named
    // after the map instead. A name set on the region itself replaces the default.
    EXPECT_EQ(layer->ClipRegion().GetName(), QStringLiteral("Зона отсечения слоя \"Дома\""));
    layer->ClipRegion().Name = QStringLiteral("Своя");
    EXPECT_EQ(layer->ClipRegion().GetName(), QStringLiteral("Своя"));
}

TEST_F(CompositionLayers, SetModifiedTellsTheComposition)
{
    TRectTableLayer* layer = addRectLayer(composition, QStringLiteral("A"));
    composition.SetModified(false);
    // Passing false leaves the composition unmarked; true marks both the layer and the
    // composition.
    layer->SetModified(false);
    EXPECT_FALSE(composition.Modified());
    layer->SetModified(true);
    EXPECT_TRUE(layer->GetModified());
    EXPECT_TRUE(composition.Modified());
    layer->ResetModified();
    EXPECT_FALSE(layer->GetModified());
}

// ---------------------------------------------------------------------------
// Stream

TEST_F(CompositionLayers, DefaultLayerWritesOnlyWhatDiffersFromTheDefaults)
{
    TRectTableLayer* layer = addRectLayer(composition, QString());
    auto stream = orderedStream();
    // The qualified call runs the base class's version even if the test layer overrides it, so the
    // list holds the common items alone. The caption is absent from it because an unnamed layer
    // has the default one.
    layer->TCompositionLayer::SaveToStream(*stream);
    // A new layer is projected while the stream default is not, and saving numbers it.
    EXPECT_EQ(itemNames(*stream), (QStringList {QStringLiteral("SeqID"), QStringLiteral("Projected")}));
    EXPECT_NE(layer->SeqID(), 0);
}

TEST_F(CompositionLayers, EveryKeyIsWrittenInOrderAndReadBack)
{
    InitializeProjctns();
    TRectTableLayer* layer = addRectLayer(composition, QStringLiteral("Дома"));
    // Properties equal to their stream default are not written, so each value set here has to
    // differ from its default for the key to appear. Projected is the exception: false is its
    // stream default, and the key is missing from the list below.
    layer->Closed = true;
    layer->SetVisible(false);
    layer->Editable = false;
    layer->Printable = false;
    layer->ScaleCheck = true;
    layer->MinDrawScale = 0.25;
    layer->MaxDrawScale = 8;
    layer->ClipRegion().Border().SetParts({{{0, 0}, {10, 0}, {10, 10}}});
    layer->Transparency = 77;
    layer->Projected = false;
    layer->IndividualProjection = true;
    std::unique_ptr<TProjection> projection = RegisteredProjectionClasses().value(2)->Create();
    layer->SetProjection(projection.get());
    layer->IndividualGrid = true;
    layer->IndividualGridSizeX = 3;
    layer->IndividualGridSizeY = 4;
    layer->IndividualGridType = 1;
    layer->IndividualGridColor = 0x112233;
    layer->Affine().SetOffsetY(5);

    auto stream = orderedStream();
    layer->TCompositionLayer::SaveToStream(*stream);
    EXPECT_EQ(itemNames(*stream),
        (QStringList {"Caption", "Closed", "Visible", "Editable", "Printable", "ScaleCheck", "MinDrawScale",
            "MaxDrawScale", "ClipRegion", "SeqID", "Transparency", "IndividualProjection", "ProjectionClassName",
            "Projection", "IndividualGrid", "IndividualGridSizeX", "IndividualGridSizeY", "IndividualGridType",
            "IndividualGridColor", "Affine"}));

    stream->Reset();
    TRectTableLayer* copy = addRectLayer(composition, QString());
    std::uint8_t action = 0;
    copy->TCompositionLayer::LoadFromStream(*stream, action);
    EXPECT_EQ(copy->Caption(), QStringLiteral("Дома"));
    EXPECT_TRUE(copy->Closed);
    EXPECT_FALSE(copy->Visible());
    EXPECT_FALSE(copy->Editable);
    EXPECT_FALSE(copy->Printable);
    EXPECT_TRUE(copy->ScaleCheck);
    EXPECT_DOUBLE_EQ(copy->MinDrawScale, 0.25);
    EXPECT_DOUBLE_EQ(copy->MaxDrawScale, 8);
    EXPECT_TRUE(TClipRegion::SameClipRegion(&copy->ClipRegion(), &layer->ClipRegion()));
    // Loading takes over the stored number instead of drawing a new one, so the copy and the
    // original share it.
    EXPECT_EQ(copy->SeqID(), layer->SeqID());
    EXPECT_EQ(copy->Transparency, 77);
    // A new layer starts out projected and the stream has no such key, so false here shows that a
    // missing key resets the property.
    EXPECT_FALSE(copy->Projected);
    EXPECT_TRUE(copy->IndividualProjection);
    EXPECT_TRUE(SameProjection(copy->Projection(), layer->Projection()));
    EXPECT_TRUE(copy->IndividualGrid);
    EXPECT_DOUBLE_EQ(copy->IndividualGridSizeX, 3);
    EXPECT_DOUBLE_EQ(copy->IndividualGridSizeY, 4);
    EXPECT_EQ(copy->IndividualGridType, 1);
    EXPECT_EQ(copy->IndividualGridColor, 0x112233u);
    EXPECT_DOUBLE_EQ(copy->Affine().OffsetY(), 5);
}

TEST_F(CompositionLayers, MissingKeysReadAsTheirDefaults)
{
    auto stream = CreateMemoryPropertyStream(QString(), &PropertyStreamOldClass());
    stream->WriteString(QStringLiteral("ProjectionClassName"), QStringLiteral("TNoSuchProjection"), QString());
    stream->Reset();
    // The layer gets a caption and a projection before loading, so the checks prove that missing
    // keys overwrite old values instead of leaving them. An unknown projection class raises no
    // error and ends in a null projection.
    TRectTableLayer* layer = addRectLayer(composition, QStringLiteral("X"));
    InitializeProjctns();
    std::unique_ptr<TProjection> projection = RegisteredProjectionClasses().value(1)->Create();
    layer->SetProjection(projection.get());
    std::uint8_t action = 0;
    layer->TCompositionLayer::LoadFromStream(*stream, action);
    EXPECT_EQ(layer->Caption(), QStringLiteral("Слой"));
    EXPECT_FALSE(layer->Projected);
    EXPECT_EQ(layer->SeqID(), 0);
    EXPECT_EQ(layer->Projection(), nullptr);
}

// ---------------------------------------------------------------------------
// Drawing

TEST_F(CompositionLayers, DrawCompletelyResumesUntilFinished)
{
    TRectTableLayer* layer = addRectLayer(
        composition, QStringLiteral("A"), {{0, 10, 10, 0}, {20, 10, 30, 0}, {40, 10, 50, 0}, {60, 10, 70, 0}});
    // With one rectangle per call, the four rectangles need four calls. DrawCompletely has to
    // repeat the drawing phase until the layer reports that it is finished, and the fourth call
    // both draws the last one and reports the end.
    layer->ItemsPerCall = 1;
    QImage image = QImage(80, 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    TPaintFlatTransformator t = imageTransformator(image.size());
    TCompositionLayer::DrawCompletely(layer, painter, t, false, false);
    painter.end();
    EXPECT_EQ(layer->Drawn, 4);
    EXPECT_EQ(layer->DrawCalls, 4);
    // Model Y grows upwards, so rectangles from 0 to 10 fill the lower half of the 20 pixel high
    // image. Pixel 65 lies in the last rectangle, pixel 15 in the gap after the first.
    EXPECT_EQ(image.pixel(65, 15), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(15, 15), qRgb(255, 255, 255));
}

TEST_F(CompositionLayers, DrawPhasesKeepTheCursorsInTheUpdateData)
{
    TRectTableLayer* layer = addRectLayer(composition, QStringLiteral("A"), {{0, 1, 1, 0}, {2, 1, 3, 0}});
    layer->ItemsPerCall = 1;
    QImage image(4, 4, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    TPaintFlatTransformator t = imageTransformator(image.size());
    // The same pointer goes through the whole sequence: starting creates the object, the drawing
    // calls resume from the cursors in it, and finishing destroys it.
    std::unique_ptr<TUpdateData> data;
    bool finished = false;
    layer->Draw(painter, t, dpStarting, NoTimeLimit, false, false, data, finished);
    // Borrowed from data, so it must not be used after the finishing call below has reset its
    // owner.
    auto* cursors = dynamic_cast<TCompositionLayerUpdateContentData*>(data.get());
    ASSERT_NE(cursors, nullptr);
    EXPECT_EQ(cursors->Cursor1, 2147483647);
    EXPECT_EQ(cursors->Cursor2, 2147483647);
    layer->Draw(painter, t, dpDrawing, NoTimeLimit, false, false, data, finished);
    // One of two rectangles is drawn, so the cursor stands at 1 and the layer asks to be called
    // again.
    EXPECT_FALSE(finished);
    EXPECT_EQ(cursors->Cursor1, 1);
    layer->Draw(painter, t, dpDrawing, NoTimeLimit, false, false, data, finished);
    EXPECT_TRUE(finished);
    layer->Draw(painter, t, dpFinishing, NoTimeLimit, false, false, data, finished);
    EXPECT_EQ(data, nullptr);
}

TEST_F(CompositionLayers, TheCompositionPassesOnTheFlagsItsLayersReport)
{
    TFolderLayer* folder = addFolder(composition, QStringLiteral("F"));
    TRectTableLayer* layer = addRectLayer(composition, QStringLiteral("A"), {}, folder);
    TCompositionJournalOwner owner;
    composition.SetOwnerEvents(&owner);
    // Already modified, so that no modified mark joins the reports.
    page->Modified = true;
    composition.SetModified(true);
    owner.Reports.clear();

    // A layer in a folder reports to the page, which passes its flags on whole.
    layer->SetCaption(QStringLiteral("B"));
    layer->SetVisible(false);
    EXPECT_EQ(owner.Reports,
        (std::vector<TCompositionChanges> {
            ccLayerProperties, TCompositionChanges(ccLayerProperties | ccLayerVisibility | ccContent)}));
    // Inside an edit of the composition, once, with what all of them reported.
    owner.Reports.clear();
    composition.BeginUpdate(QStringLiteral("Правка"));
    layer->SetCaption(QStringLiteral("C"));
    folder->SetCaption(QStringLiteral("G"));
    composition.EndUpdate();
    // Both caption changes report the same flag, so their union is that flag alone, sent once by
    // EndUpdate.
    EXPECT_EQ(owner.Reports, std::vector<TCompositionChanges> {ccLayerProperties});
    composition.SetOwnerEvents(nullptr);
}

TEST_F(CompositionLayers, ClipRegionsOfTheLayerAndItsFoldersApply)
{
    TFolderLayer* folder = addFolder(composition, QStringLiteral("F"));
    TRectTableLayer* layer = addRectLayer(composition, QStringLiteral("A"), {{0, 20, 20, 0}}, folder);
    // The two regions cross: the folder's is the left half at full height, the layer's the lower
    // half at full width. The rectangle covers the whole image, so whatever stays white was
    // clipped away.
    folder->ClipRegion().Border().SetParts({{{0, 0}, {10, 0}, {10, 20}, {0, 20}}});
    layer->ClipRegion().Border().SetParts({{{0, 0}, {20, 0}, {20, 10}, {0, 10}}});
    QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    TPaintFlatTransformator t = imageTransformator(image.size());
    TCompositionLayer::DrawCompletely(layer, painter, t, false, false);
    // DrawCompletely must leave the painter as it found it, or the layer's clipping would carry
    // over to whatever is drawn next.
    EXPECT_FALSE(painter.hasClipping());
    painter.end();
    // Only the quarter inside both regions: x < 10 and model y < 10 (the lower half of the image).
    EXPECT_EQ(image.pixel(5, 15), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(15, 15), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(5, 5), qRgb(255, 255, 255));

    layer->IgnoreClipRegions = true;
    image.fill(Qt::white);
    painter.begin(&image);
    TCompositionLayer::DrawCompletely(layer, painter, t, false, false);
    painter.end();
    // This pixel lies outside both regions, so black here means that the flag on the layer
    // switches off the folder's region as well as its own.
    EXPECT_EQ(image.pixel(15, 5), qRgb(0, 0, 0));
}

} // namespace
