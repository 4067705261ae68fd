/*
 * Checks a layer folder through its public calls: summed visibility, insertion, deletion and undo,
 * the page's current layer, extents, class lookup, and saving to and loading from property
 * streams. Most suites hold a FixtureLayerClasses before a TLayeredComposition, build a small tree
 * with the fixture helpers, act on a folder and compare captions, pointers or error messages. The
 * stream tests write sections by hand, since they need counts, gaps, class names and nesting that
 * saving a real tree would not give. Registries and the edit hook outlive a single test, so what a
 * test changes there is undone by a scope guard or limited to classes of its own.
 */
#include "LayerFixture.h"

#include "sx/base/PrpStrmsBin.h"
#include "sx/base/PrpStrmsXML.h"
#include "sx/base/Undos.h"

#include <gtest/gtest.h>

namespace {

// The members depend on their order: the classes are set up before the composition exists and go
// away after it, and page and root are pointers taken from the composition, not owned here.
class FolderLayers : public testing::Test
{
protected:
    FixtureLayerClasses classes;
    TLayeredComposition composition;
    TCompositionPage* page = composition.GetActivePage();
    TFolderLayer* root = page->RootFolder();
};

// Lists the direct children only, in index order; the contents of a subfolder do not appear, so a
// comparison checks both membership and order at one level.
QStringList captionsOf(const TFolderLayer* folder)
{
    QStringList captions;
    for (int i = 0; i < folder->Count(); ++i) {
        captions.append(folder->Layers(i)->Caption());
    }
    return captions;
}

// One row describes a folder: its own visible flag, the flag of each plain child, and whether a
// subfolder with one shown and one hidden layer is added after them.
struct CheckCase
{
    const char* name;
    bool folderVisible;
    std::vector<bool> children;
    bool withPartlyChild;
    int state;
};

class FolderCheckState : public testing::TestWithParam<CheckCase>
{
protected:
    FixtureLayerClasses classes;
    TLayeredComposition composition;
};

TEST_P(FolderCheckState, SumsUpTheChildren)
{
    const CheckCase& row = GetParam();
    TFolderLayer* folder = addFolder(composition, QStringLiteral("F"));
    for (bool visible : row.children) {
        addRectLayer(composition, QStringLiteral("L"), {}, folder)->SetVisible(visible);
    }
    // The inner folder is itself partly shown. In the PartlyChild row the other child is shown, so
    // lcsPartly can come only from the state of the subfolder, not from a hidden direct child.
    if (row.withPartlyChild) {
        TFolderLayer* inner = addFolder(composition, QStringLiteral("I"), folder);
        addRectLayer(composition, QStringLiteral("a"), {}, inner);
        addRectLayer(composition, QStringLiteral("b"), {}, inner)->SetVisible(false);
    }
    folder->SetVisible(row.folderVisible);
    EXPECT_EQ(folder->GetCheckState(), row.state);
}

// Two rows go against a plain count of children: an empty folder reports lcsHidden although its
// own flag is on, and a hidden folder reports lcsHidden although its only child is visible.
INSTANTIATE_TEST_SUITE_P(FolderLayers, FolderCheckState,
    testing::Values(CheckCase {"Mixed", true, {true, true, false}, false, lcsPartly},
        CheckCase {"AllShown", true, {true, true, true}, false, lcsShown},
        CheckCase {"AllHidden", true, {false, false}, false, lcsHidden},
        CheckCase {"Empty", true, {}, false, lcsHidden}, CheckCase {"FolderHidden", false, {true}, false, lcsHidden},
        CheckCase {"PartlyChild", true, {true}, true, lcsPartly}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(FolderLayers, FirstLayerOfAnEmptyPageBecomesCurrent)
{
    auto* a = new TRectTableLayer(page, nullptr);
    root->InsertLayer(0, a);
    EXPECT_EQ(page->CurrentLayer(), a);
    auto* b = new TRectTableLayer(page, nullptr);
    // Index 5 is past the end of a folder with one child. The layer is expected at index 1, so a
    // too large index appends, and the page keeps the current layer it already had.
    root->InsertLayer(5, b);
    EXPECT_EQ(page->CurrentLayer(), a);
    EXPECT_EQ(b->GetIndex(), 1);
    EXPECT_EQ(b->Parent(), root);
}

TEST_F(FolderLayers, UndoOfDeleteAndInsertPutsTheSameObjectBack)
{
    // The owner is a local and is destroyed before the composition of the fixture, which is why it
    // is detached at the end of the test.
    TCompositionJournalOwner owner;
    composition.SetOwnerEvents(&owner);
    TRectTableLayer* a = addRectLayer(composition, QStringLiteral("A"));
    TRectTableLayer* b = addRectLayer(composition, QStringLiteral("B"));
    addRectLayer(composition, QStringLiteral("C"));
    // Drops whatever the three additions recorded, so the block count of 1 below belongs to the
    // deletion alone.
    owner.Journal.Clear();

    root->DeleteLayer(1);
    ASSERT_EQ(owner.Journal.UndoBlocks().size(), 1u);
    EXPECT_EQ(owner.Journal.UndoBlocks()[0]->GetName(), QStringLiteral("Удаление слоя"));
    EXPECT_EQ(captionsOf(root), (QStringList {"A", "C"}));
    // The pointer is still used after the deletion: the removed layer has to stay alive, without a
    // parent, for undo to put the same object back. Comparing captions alone would not notice a
    // recreated copy, hence the pointer checks after each undo.
    EXPECT_EQ(b->Parent(), nullptr);
    EXPECT_EQ(page->FindLayerByCaption(QStringLiteral("B"), nullptr), nullptr);

    ASSERT_TRUE(owner.Journal.Undo());
    EXPECT_EQ(captionsOf(root), (QStringList {"A", "B", "C"}));
    EXPECT_EQ(root->Layers(1), b);
    // The lookup uses a lower case b for the layer captioned B, so it also checks that captions
    // are matched without regard to case.
    EXPECT_EQ(page->FindLayerByCaption(QStringLiteral("b"), nullptr), b);

    ASSERT_TRUE(owner.Journal.Redo());
    EXPECT_EQ(captionsOf(root), (QStringList {"A", "C"}));
    ASSERT_TRUE(owner.Journal.Undo());
    EXPECT_EQ(root->Layers(1), b);

    // Inserting at 0 moves the others up: after undo and redo the order is D, A, B, C, which is
    // why A is looked for at index 1 further down.
    auto* d = new TRectTableLayer(page, nullptr);
    d->AssignCaption(QStringLiteral("D"));
    root->InsertLayer(0, d);
    EXPECT_EQ(owner.Journal.UndoBlocks().back()->GetName(), QStringLiteral("Добавление слоя"));
    ASSERT_TRUE(owner.Journal.Undo());
    EXPECT_EQ(captionsOf(root), (QStringList {"A", "B", "C"}));
    ASSERT_TRUE(owner.Journal.Redo());
    EXPECT_EQ(root->Layers(0), d);

    // Clearing is one step in the journal: a single undo has to bring back all four layers in
    // their former order.
    root->Clear();
    EXPECT_EQ(root->Count(), 0);
    EXPECT_EQ(owner.Journal.UndoBlocks().back()->GetName(), QStringLiteral("Удаление слоёв"));
    ASSERT_TRUE(owner.Journal.Undo());
    EXPECT_EQ(captionsOf(root), (QStringList {"D", "A", "B", "C"}));
    EXPECT_EQ(root->Layers(1), a);
    // Detach before the journal is emptied and the owner goes out of scope, or the composition
    // would keep a pointer to a destroyed object.
    composition.SetOwnerEvents(nullptr);
    owner.Journal.Clear();
}

TEST_F(FolderLayers, DeleteWithABadIndexDoesNothing)
{
    addRectLayer(composition, QStringLiteral("A"));
    // With one child the only valid index is 0, so -1 and 1 are the nearest values outside the
    // range on both sides.
    root->DeleteLayer(-1);
    root->DeleteLayer(1);
    EXPECT_EQ(root->Count(), 1);
}

// The field deleted is an index used twice: that child is first made current and then deleted. The
// field current is the caption expected of the current layer afterwards.
struct CurrentCase
{
    const char* name;
    int children;
    bool inSubfolder;
    int deleted;
    QString current;
};

class CurrentAfterDelete : public testing::TestWithParam<CurrentCase>
{
protected:
    FixtureLayerClasses classes;
    TLayeredComposition composition;
};

TEST_P(CurrentAfterDelete, MovesToASibling)
{
    const CurrentCase& row = GetParam();
    TCompositionPage* page = composition.GetActivePage();
    TFolderLayer* folder = row.inSubfolder ? addFolder(composition, QStringLiteral("F")) : page->RootFolder();
    for (int i = 0; i < row.children; ++i) {
        // Captions follow the index: 0 gives A, 1 gives B, 2 gives C.
        addRectLayer(composition, QString(QChar(u'A' + i)), {}, folder);
    }
    page->SetCurrentLayer(folder->Layers(row.deleted));
    folder->DeleteLayer(row.deleted);
    // The page may be left without a current layer, so the pointer is tested before its caption is
    // read.
    EXPECT_EQ(page->CurrentLayer() ? page->CurrentLayer()->Caption() : QString(), row.current);
}

// The next sibling is preferred, then the previous one, then the parent folder. With A, B, C,
// deleting index 0 gives B and index 1 gives C; index 2 has nothing after it and gives B. The only
// child of F gives F itself, while the only child of the root leaves no current layer, so the root
// is not chosen.
INSTANTIATE_TEST_SUITE_P(FolderLayers, CurrentAfterDelete,
    testing::Values(CurrentCase {"OnlyChildOfRoot", 1, false, 0, ""},
        CurrentCase {"OnlyChildOfFolder", 1, true, 0, "F"}, CurrentCase {"First", 3, false, 0, "B"},
        CurrentCase {"Middle", 3, true, 1, "C"}, CurrentCase {"Last", 3, false, 2, "B"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(FolderLayers, DeletingAFolderTakesTheCurrentLayerInsideIt)
{
    TFolderLayer* folder = addFolder(composition, QStringLiteral("F"));
    addRectLayer(composition, QStringLiteral("G"));
    TRectTableLayer* inner = addRectLayer(composition, QStringLiteral("A"), {}, folder);
    page->SetCurrentLayer(inner);
    // The current layer is not the one deleted but lies inside it. Once F is gone, G moves from
    // index 1 to index 0 and has to become current, otherwise the page would point into a removed
    // subtree.
    root->DeleteLayer(0);
    EXPECT_EQ(page->CurrentLayer(), root->Layers(0));
}

TEST_F(FolderLayers, SetCurrentLayerRefusesALayerOfAnotherPage)
{
    TMultiPageComposition other;
    TRectTableLayer* foreign = addRectLayer(other, QStringLiteral("X"));
    TRectTableLayer* own = addRectLayer(composition, QStringLiteral("A"));
    page->SetCurrentLayer(own);
    // A layer of another composition is ignored without an error and the former choice stays,
    // whereas a null pointer is accepted and clears the choice.
    page->SetCurrentLayer(foreign);
    EXPECT_EQ(page->CurrentLayer(), own);
    page->SetCurrentLayer(nullptr);
    EXPECT_EQ(page->CurrentLayer(), nullptr);
}

TEST_F(FolderLayers, ExtentsUnionTheVisibleChildren)
{
    TFolderLayer* folder = addFolder(composition, QStringLiteral("F"));
    // The rectangles are given as left, top, right, bottom, with top above bottom. A and B
    // together span 0 to 15 across and 0 to 20 up. C is hidden; if it were counted, right would be
    // 150 and top 200.
    addRectLayer(composition, QStringLiteral("A"), {{0, 5, 5, 0}}, folder);
    addRectLayer(composition, QStringLiteral("B"), {{10, 20, 15, 10}}, folder);
    addRectLayer(composition, QStringLiteral("C"), {{100, 200, 150, 100}}, folder)->SetVisible(false);
    const TModelRect extent = folder->GetExtent();
    EXPECT_DOUBLE_EQ(extent.Left, 0);
    EXPECT_DOUBLE_EQ(extent.Right, 15);
    EXPECT_DOUBLE_EQ(extent.Top, 20);
    EXPECT_DOUBLE_EQ(extent.Bottom, 0);
    const TFlatRect flat = root->GetCompositionExtent();
    EXPECT_DOUBLE_EQ(flat.Right, 15);
    // A folder without children has an empty extent instead of a degenerate rectangle at the
    // origin that could widen a union.
    EXPECT_TRUE(IsDoubleRectEmpty(addFolder(composition, QStringLiteral("E"))->GetExtent()));
    EXPECT_TRUE(folder->ContainsLeafLayers());
    EXPECT_FALSE(addFolder(composition, QStringLiteral("G"))->ContainsLeafLayers());
}

// ---------------------------------------------------------------------------
// Registries

TEST_F(FolderLayers, RegistryFindsByIdBeforeName)
{
    // The id and the name disagree on purpose, and the id wins. The name, in any letter case, is
    // used only when the id is null: a non-null id that is not registered gives nullptr even
    // though the name beside it is known.
    EXPECT_EQ(FindLayerClassRegistration(TRectTableLayer::StaticClassID(), QStringLiteral("TFolderLayer"))->LayerClass,
        &TRectTableLayer::StaticClass());
    EXPECT_EQ(
        FindLayerClassRegistration(QUuid(), QStringLiteral("tfolderlayer"))->LayerClass, &TFolderLayer::StaticClass());
    EXPECT_EQ(FindLayerClassRegistration(
                  QUuid(QStringLiteral("{00000000-0000-0000-0000-000000000001}")), QStringLiteral("TFolderLayer")),
        nullptr);
    // FindLayerClass raises an error naming the class where FindLayerClassRegistration returns
    // nullptr.
    try {
        FindLayerClass(QUuid(), QStringLiteral("TVectorLayer"));
        FAIL();
    } catch (const ECompositionLayerError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Тип слоя TVectorLayer не зарегистрирован в системе"));
    }
}

// Registered only by the next test, under the class name that a lookup of TGraphicLayer has to
// arrive at.
class TGISDrawingLayer : public TCompositionLayer
{
    TV_COMPOSITION_LAYER_CLASS(TGISDrawingLayer, TCompositionLayer)
public:
    static QString StaticClassName() { return QStringLiteral("TGISDrawingLayer"); }
    static QUuid StaticClassID() { return QUuid(QStringLiteral("{11111111-2222-3333-4444-555555555555}")); }
    using TCompositionLayer::TCompositionLayer;
};

TEST_F(FolderLayers, LegacyNamesFindTheirSuccessors)
{
    RegisterLayerClass(TGISDrawingLayer::StaticClass());
    // The registry is shared by the whole process, so the guard removes the class even when an
    // ASSERT leaves the test early.
    auto unregister = qScopeGuard([] { UnregisterLayerClass(TGISDrawingLayer::StaticClass()); });
    const TCompositionLayerClassRegistration* found
        = FindLayerClassRegistration(QUuid(), QStringLiteral("TGraphicLayer"));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->LayerClass, &TGISDrawingLayer::StaticClass());
    EXPECT_EQ(FindLayerClassRegistration(QUuid(), QStringLiteral("TDxfLayer")), nullptr);
}

// The filter alternates descriptions and mask lists separated by a vertical bar, and the masks
// within a list are separated by semicolons.
struct FileCase
{
    const char* name;
    QString filter;
    QString file;
    bool found;
};

class LayerClassForFile : public testing::TestWithParam<FileCase>
{
};

TEST_P(LayerClassForFile, MatchesWholeExtensions)
{
    // This suite has no FixtureLayerClasses member, so the test registers the class itself with
    // the filter of the row, and the guard takes it away before the next row registers it again.
    RegisterLayerClass(TRectTableLayer::StaticClass(), GetParam().filter, QString(), lcfCreateFromFile);
    auto unregister = qScopeGuard([] { UnregisterLayerClass(TRectTableLayer::StaticClass()); });
    EXPECT_EQ(FindLayerClassForFile(GetParam().file), GetParam().found ? &TRectTableLayer::StaticClass() : nullptr);
}

// An extension has to match a mask as a whole, without regard to case: roads.sh fails although
// .shp starts with .sh, and roads.SHPXML passes on the second mask. The lists after the first
// count too, so map.rsw is found, but a description does not, so "rst files" gives nothing for
// map.rst. A name without a dot is not matched by *.*.
INSTANTIATE_TEST_SUITE_P(FolderLayers, LayerClassForFile,
    testing::Values(FileCase {"FirstMask", "Shapes|*.shp;*.shpxml", "/data/roads.shp", true},
        FileCase {"LongerMask", "Shapes|*.shp;*.shpxml", "roads.SHPXML", true},
        FileCase {"Prefix", "Shapes|*.shp;*.shpxml", "roads.sh", false},
        FileCase {"SecondList", "Pictures|*.bmp|Rasters|*.rst;*.rsw", "map.rsw", true},
        FileCase {"Description", "rst files|*.bmp", "map.rst", false},
        FileCase {"NoExtension", "All|*.*", "README", false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(FolderLayers, ClassesWithoutTheFileFlagOpenNoFiles)
{
    UnregisterLayerClass(TRectTableLayer::StaticClass());
    // The filter matches a.rct, so the missing lcfCreateFromFile flag is the only reason for the
    // lookup to fail. The earlier registration is removed first so that it cannot answer instead.
    RegisterLayerClass(TRectTableLayer::StaticClass(), QStringLiteral("R|*.rct"), QString(), 0);
    EXPECT_EQ(FindLayerClassForFile(QStringLiteral("a.rct")), nullptr);
    try {
        page->AddLayerFromFile(QStringLiteral("a.rct"), nullptr, nullptr);
        FAIL();
    } catch (const ECompositionLayerError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Неподдерживаемый тип файла слоя \"a.rct\""));
    }
}

TEST_F(FolderLayers, AddLayerFromFileMakesTheLayerInTheFolder)
{
    int changes = 0;
    composition.OnChange = [&](QObject*) { ++changes; };
    // Starting from an unmodified composition ties the Modified check below to the added layer.
    composition.SetModified(false);
    // With no folder given, the layer goes into the root folder. The file is chosen by its
    // extension, and the addition has to be reported as exactly one change.
    TCompositionLayer* layer = page->AddLayerFromFile(QStringLiteral("/tmp/a.rct"), nullptr, nullptr);
    EXPECT_EQ(layer->ClassType().ClassName(), QStringLiteral("TRectTableLayer"));
    EXPECT_EQ(layer->Parent(), root);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(composition.Modified());
}

// Overrides only the type name, which lets the test tell through a virtual call which companion
// class was created; the verbs come from the base.
class TSpecialGui : public TCompositionLayerGui
{
public:
    static QString StaticClassName() { return QStringLiteral("TSpecialGui"); }
    using TCompositionLayerGui::TCompositionLayerGui;
    QString GetTypeName() const override { return QStringLiteral("особый"); }
};

// The companion is registered for this class and not for TSpecialRectLayer below, so a lookup for
// the derived class has to climb one level of ancestry to find it.
class TSpecialBaseLayer : public TRectTableLayer
{
    TV_COMPOSITION_LAYER_CLASS(TSpecialBaseLayer, TRectTableLayer)
public:
    static QString StaticClassName() { return QStringLiteral("TSpecialBaseLayer"); }
    using TRectTableLayer::TRectTableLayer;
};

class TSpecialRectLayer : public TSpecialBaseLayer
{
    TV_COMPOSITION_LAYER_CLASS(TSpecialRectLayer, TSpecialBaseLayer)
public:
    static QString StaticClassName() { return QStringLiteral("TSpecialRectLayer"); }
    using TSpecialBaseLayer::TSpecialBaseLayer;
};

TEST_F(FolderLayers, CompanionComesFromTheNearestRegisteredClass)
{
    EXPECT_EQ(GetLayerGuiClass(TRectTableLayer::StaticClass()).ClassName(), QStringLiteral("TCompositionLayerGui"));
    EXPECT_EQ(GetLayerGuiClass(TFolderLayer::StaticClass()).ClassName(), QStringLiteral("TFolderLayerGui"));
    // The registry is process-wide and keeps what it is given: the companion
    // goes to a class of this test only, so later tests see the usual one.
    RegisterLayerGui(&TSpecialBaseLayer::StaticClass(), &LayerGuiClassOf<TSpecialGui>());
    // A null layer class is passed as well; the lookups that follow must go on working after it.
    RegisterLayerGui(nullptr, &LayerGuiClassOf<TSpecialGui>());
    EXPECT_EQ(GetLayerGuiClass(TSpecialRectLayer::StaticClass()).ClassName(), QStringLiteral("TSpecialGui"));
    TSpecialRectLayer layer(page, nullptr);
    EXPECT_EQ(layer.Gui()->GetTypeName(), QStringLiteral("особый"));
    EXPECT_EQ(layer.Gui()->GetVerbCount(), 0);
    // There are no verbs, so index 0 is already out of range; the call has to return a verb that
    // is not visible.
    EXPECT_FALSE(layer.Gui()->GetVerb(0).Visible);
}

TEST_F(FolderLayers, EditGoesToTheApplicationsHook)
{
    QStringList edits;
    // The hook is global and the lambda holds a reference to the local list. The guard below is
    // declared after the list and therefore clears the hook before the list is destroyed.
    LayerEditHook() = [&](TCompositionLayer* layer, int mode) {
        edits.append(QStringLiteral("%1 %2").arg(layer->Caption()).arg(mode));
    };
    auto reset = qScopeGuard([] { LayerEditHook() = nullptr; });
    TCompositionLayer* folder
        = TFolderLayer::StaticClass().CreateNamed(page, QStringLiteral("Новая"), /*ShowEditor=*/true, 0, root);
    folder->Gui()->ShowProperties(0, 0, 0, 0);
    // Creation with the editor requested reports mode 0, and ShowProperties reports mode 1, in
    // that order.
    EXPECT_EQ(edits, (QStringList {"Новая 0", "Новая 1"}));
}

// ---------------------------------------------------------------------------
// Stream

TEST_F(FolderLayers, FolderSectionNamesTheClassOfEachChild)
{
    addRectLayer(composition, QStringLiteral("A"));
    addFolder(composition, QStringLiteral("F"));
    auto stream = orderedStream();
    root->SaveToStream(*stream);
    const QStringList names = itemNames(*stream);
    // The comparison starts at LayerCount, so the folder's own properties written before it do not
    // matter, but nothing may follow the child sections.
    EXPECT_EQ(
        names.mid(names.indexOf(QStringLiteral("LayerCount"))), (QStringList {"LayerCount", "Layer_0", "Layer_1"}));
    EXPECT_EQ(stream->ReadInteger(QStringLiteral("LayerCount"), 0), 2);
    ASSERT_TRUE(stream->OpenSection(QStringLiteral("Layer_1")));
    QUuid id;
    EXPECT_TRUE(stream->ReadGUID(QStringLiteral("LayerClassID"), id));
    EXPECT_EQ(id, TFolderLayer::StaticClassID());
    EXPECT_EQ(stream->ReadString(QStringLiteral("LayerClassName"), QString()), QStringLiteral("TFolderLayer"));
    // The class id and name come first in a child section, ahead of the properties of the layer
    // itself.
    EXPECT_EQ(itemNames(*stream).mid(0, 3), (QStringList {"LayerClassID", "LayerClassName", "Caption"}));
}

// A folder section written by hand: children at the given indexes, each of the given class.
QByteArray folderSection(const std::vector<std::pair<int, QString>>& children, int count, int failAction = 0)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    {
        // The stream lives in an inner scope so that it is finished and destroyed before the bytes
        // are taken from the buffer.
        auto stream = OpenPropertyStreamOnStream(buffer, QString(), false, &PropertyStreamOldClass());
        // The count is written as given and need not agree with the sections, which lets callers
        // store gaps, excessive counts and negative ones. No class id is written, so loading has
        // to find the class by name.
        stream->WriteInteger(QStringLiteral("LayerCount"), count, 0);
        for (const auto& [index, cls] : children) {
            stream->BeginSection(QStringLiteral("Layer_") + QString::number(index));
            stream->WriteString(QStringLiteral("LayerClassName"), cls, QString());
            stream->WriteString(QStringLiteral("Caption"), QStringLiteral("L%1").arg(index), QString());
            stream->WriteInteger(QStringLiteral("Action"), failAction, 0);
            stream->CloseSection();
        }
    }
    return buffer.data();
}

TEST_F(FolderLayers, MissingSectionsAreSkippedAndTheOrderKept)
{
    // The count is 3 but Layer_1 is absent. Loading has to pass over the gap rather than stop at
    // it or put an empty place there, so L2 ends up at index 1.
    const QByteArray bytes = folderSection({{0, "TRectTableLayer"}, {2, "TRectTableLayer"}}, 3);
    ASSERT_FALSE(bytes.isEmpty());
    // The buffer is declared before the stream that reads it and is therefore destroyed after it.
    QBuffer buffer;
    auto stream = readStream(buffer, bytes);
    std::uint8_t action = 0;
    root->LoadFromStream(*stream, action);
    EXPECT_EQ(captionsOf(root), (QStringList {"L0", "L2"}));
}

TEST_F(FolderLayers, AnUnknownClassEndsTheFolderWithItsMessage)
{
    const QByteArray bytes = folderSection({{0, "TRectTableLayer"}, {1, "TVectorLayer"}, {2, "TRectTableLayer"}}, 3);
    QBuffer buffer;
    auto stream = readStream(buffer, bytes);
    std::uint8_t action = 0;
    try {
        root->LoadFromStream(*stream, action);
        FAIL();
    } catch (const ECompositionLayerError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Тип слоя TVectorLayer не зарегистрирован в системе"));
    }
    // The layer read before the error stays in the folder, and the valid third section is not
    // reached.
    EXPECT_EQ(captionsOf(root), (QStringList {"L0"}));
}

struct ActionCase
{
    const char* name;
    int action;
    bool raises;
};

class FailingChild : public testing::TestWithParam<ActionCase>
{
protected:
    FixtureLayerClasses classes;
    TLayeredComposition composition;
};

// The failing child is dropped in each row and L0 stays. Only action 3 lets the exception out of
// the folder; 0 and 2 are swallowed. The code is still handed back through the reference
// parameter, which is how a caller can tell 2 from 0 when nothing was thrown.
TEST_P(FailingChild, IsDroppedUnlessTheLoadIsAborted)
{
    const QByteArray bytes = folderSection({{0, "TRectTableLayer"}, {1, "TFailingLayer"}}, 2, GetParam().action);
    QBuffer buffer;
    auto stream = readStream(buffer, bytes);
    std::uint8_t action = 0;
    TFolderLayer* root = composition.GetActivePage()->RootFolder();
    if (GetParam().raises) {
        EXPECT_THROW(root->LoadFromStream(*stream, action), ECompositionLayerError);
    } else {
        EXPECT_NO_THROW(root->LoadFromStream(*stream, action));
    }
    EXPECT_EQ(captionsOf(root), (QStringList {"L0"}));
    EXPECT_EQ(action, GetParam().action);
}

INSTANTIATE_TEST_SUITE_P(FolderLayers, FailingChild,
    testing::Values(
        ActionCase {"DropLayer", 0, false}, ActionCase {"DropPage", 2, false}, ActionCase {"Abort", 3, true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(FolderLayers, AStoredCountBeyondTheSectionMakesNothingExtra)
{
    // The largest count that is accepted, with a single section behind it: the count limits the
    // search for sections and does not by itself create layers.
    const QByteArray bytes = folderSection({{0, "TRectTableLayer"}}, TFolderLayer::MaxStoredLayerCount);
    QBuffer buffer;
    auto stream = readStream(buffer, bytes);
    std::uint8_t action = 0;
    root->LoadFromStream(*stream, action);
    EXPECT_EQ(root->Count(), 1);
}

struct LayerCountCase
{
    const char* name;
    int count;
};

// Takes page and root from FolderLayers and adds only the parameter interface; TestWithParam would
// bring in a second testing::Test base.
class StoredLayerCount : public FolderLayers, public testing::WithParamInterface<LayerCountCase>
{
};

TEST_P(StoredLayerCount, OutsideTheBoundAbortsTheLoadBeforeAnyLayerIsMade)
{
    const QByteArray bytes = folderSection({{0, "TRectTableLayer"}}, GetParam().count);
    QBuffer buffer;
    auto stream = readStream(buffer, bytes);
    std::uint8_t action = 0;
    try {
        root->LoadFromStream(*stream, action);
        ADD_FAILURE() << "read";
    } catch (const ECompositionLayerError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Недопустимое число слоёв папки (%1)").arg(GetParam().count));
    }
    // The count is refused before the valid Layer_0 is read, so the folder stays empty, unlike
    // after an unknown class, where earlier children remain.
    EXPECT_EQ(action, laAbort);
    EXPECT_EQ(root->Count(), 0);
}

// The bound itself is accepted by the test above, so the first row is the smallest refused count.
// The last row is the minimum of a 32-bit int, written as a subtraction because 2147483648 does
// not fit into int before the minus is applied.
INSTANTIATE_TEST_SUITE_P(FolderLayers, StoredLayerCount,
    testing::Values(LayerCountCase {"OneAboveTheBound", TFolderLayer::MaxStoredLayerCount + 1},
        LayerCountCase {"Largest", 2147483647}, LayerCountCase {"Negative", -1},
        LayerCountCase {"Smallest", -2147483647 - 1}),
    [](const auto& row) { return std::string(row.param.name); });

// A root folder section holding Depth - 1 folders, each the only child of the one before, in the stream class.
// The XML form is written by hand without indentation, which would make a deep document's text quadratic.
QByteArray nestedFolders(int depth, const TPropertyStreamClass& cls)
{
    if (&cls == &PropertyStreamXMLClass()) {
        QByteArray text
            = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PropertyStream Version=\"1.0\" Vendor=\"Brennovik\">";
        for (int level = 1; level < depth; ++level) {
            text += "<LayerCount Value=\"1\" Type=\"5\"/><Layer_0><LayerClassName Value=\"TFolderLayer\" Type=\"7\"/>";
        }
        for (int level = 1; level < depth; ++level) {
            text += "</Layer_0>";
        }
        return text + "</PropertyStream>\n";
    }
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    {
        auto stream = OpenPropertyStreamOnStream(buffer, QString(), false, &cls);
        for (int level = 1; level < depth; ++level) {
            stream->WriteInteger(QStringLiteral("LayerCount"), 1, 0);
            stream->BeginSection(QStringLiteral("Layer_0"));
            stream->WriteString(QStringLiteral("LayerClassName"), QStringLiteral("TFolderLayer"), QString());
        }
        for (int level = 1; level < depth; ++level) {
            stream->CloseSection();
        }
    }
    return buffer.data();
}

// Counts levels the same way as nestedFolders, the root being 1. The cast is valid only for trees
// made solely of folders; the walk ends at the first folder that does not have exactly one child.
int treeDepth(const TFolderLayer* folder)
{
    int depth = 1;
    while (folder->Count() == 1) {
        folder = static_cast<const TFolderLayer*>(folder->Layers(0));
        ++depth;
    }
    return depth;
}

// The stream class is held as a function pointer, so it is asked for when the test runs and not
// while the parameter list is built.
struct DepthCase
{
    const char* name;
    const TPropertyStreamClass& (*cls)();
    int depth;
    bool refused;
};

class NestedFolders : public testing::TestWithParam<DepthCase>
{
protected:
    FixtureLayerClasses classes;
    TLayeredComposition composition;
};

TEST_P(NestedFolders, ReadUpToTheBoundAndRefusedWholeBeyondIt)
{
    const DepthCase& row = GetParam();
    QBuffer buffer;
    auto stream = readStream(buffer, nestedFolders(row.depth, row.cls()), row.cls());
    TFolderLayer* root = composition.GetActivePage()->RootFolder();
    std::uint8_t action = 0;
    if (!row.refused) {
        root->LoadFromStream(*stream, action);
        EXPECT_EQ(treeDepth(root), row.depth);
        return;
    }
    try {
        root->LoadFromStream(*stream, action);
        FAIL() << "a tree deeper than the bound was read";
    } catch (const ECompositionLayerError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Папки слоёв вложены глубже 64 уровней"));
    }
    // The error arises at the deepest level, yet nothing of the tree may remain: with laAbort the
    // half-read folders are dropped all the way up to the root.
    EXPECT_EQ(action, laAbort);
    EXPECT_EQ(root->Count(), 0);
}

// A depth equal to MaxFolderDepth loads and one more is refused. The row with 20000 levels has to
// end in the same error, so opening and parsing such a document must also cope with that nesting
// before the folder check can answer.
INSTANTIATE_TEST_SUITE_P(FolderLayers, NestedFolders,
    testing::Values(DepthCase {"OldAtTheBound", &PropertyStreamOldClass, TFolderLayer::MaxFolderDepth, false},
        DepthCase {"OldBeyondTheBound", &PropertyStreamOldClass, TFolderLayer::MaxFolderDepth + 1, true},
        DepthCase {"BinaryBeyondTheBound", &PropertyStreamBinaryClass, TFolderLayer::MaxFolderDepth + 1, true},
        DepthCase {"XMLAtTheBound", &PropertyStreamXMLClass, TFolderLayer::MaxFolderDepth, false},
        DepthCase {"XMLBeyondTheBound", &PropertyStreamXMLClass, TFolderLayer::MaxFolderDepth + 1, true},
        DepthCase {"XMLTwentyThousandDeep", &PropertyStreamXMLClass, 20000, true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(FolderLayers, SavedAndLoadedEventsFirePerChild)
{
    QStringList events;
    composition.OnLayerSaved = [&](TLayeredComposition*, TCompositionLayer* layer, TPropertyStream&) {
        events.append(QStringLiteral("saved ") + layer->Caption());
    };
    composition.OnLayerLoaded = [&](TLayeredComposition*, TCompositionLayer* layer, TPropertyStream&) {
        events.append(QStringLiteral("loaded ") + layer->Caption());
    };
    composition.OnLayerAdded = [&](TLayeredComposition*, TCompositionLayer* layer) {
        events.append(QStringLiteral("added ") + layer->ClassName());
    };
    composition.OnLayerRemoved = [&](TLayeredComposition*, TCompositionLayer* layer) {
        events.append(QStringLiteral("removed ") + layer->Caption());
    };
    addRectLayer(composition, QStringLiteral("A"));
    auto stream = CreateMemoryPropertyStream(QString(), &PropertyStreamOldClass());
    root->SaveToStream(*stream);
    // Goes back to the start of the stream so that what was just saved can be read.
    stream->Reset();
    std::uint8_t action = 0;
    // Emptying the folder after the save gives one removed event and ensures that the layer
    // reported next comes from the stream. On loading, added is expected before loaded.
    root->Clear();
    root->LoadFromStream(*stream, action);
    EXPECT_EQ(
        events, (QStringList {"added TRectTableLayer", "saved A", "removed A", "added TRectTableLayer", "loaded A"}));
    // The composition outlives the local event list, and removing its layers during destruction
    // could otherwise call a handler that refers to the destroyed list.
    composition.OnLayerRemoved = nullptr;
}

} // namespace
