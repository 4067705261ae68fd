/*
 * Checks layered compositions through their public calls: the page list and active page, undo of
 * page changes, the keys of stored content, loading of damaged or foreign content, extents,
 * transformation steps, and the change flags an owner receives. The storage tests fill a
 * composition, turn it into bytes with contentBytes and read them back through readStream or
 * loadContent. pagesContent instead writes the same key layout by hand, so that page counts, class
 * names and load actions can be made wrong. Stored layers name their class, so the fixture classes
 * have to be registered for as long as a test saves or loads.
 */
#include "LayerFixture.h"

#include "sx/base/Undos.h"
#include "sx/compositions/Bookmarks.h"
#include "sx/geometry/Projctns.h"

#include "tests/main/ExceptionMessages.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

class LayeredCompositions : public testing::Test
{
protected:
    // GoogleTest builds a new fixture object for each test, so registration is renewed every time
    // and a test may unregister a class without affecting the next one.
    FixtureLayerClasses classes;
};

TEST_F(LayeredCompositions, NewCompositionHasOneActivePage)
{
    TLayeredComposition composition;
    EXPECT_EQ(composition.PageCount(), 1);
    EXPECT_EQ(composition.GetActivePageIndex(), 0);
    EXPECT_EQ(composition.FCurSeqID, 1);
    EXPECT_FALSE(composition.MultiPage());
    EXPECT_FALSE(composition.ReverseLayerOrder);
    // GetFullExtent answers through a reference parameter; the lambda turns that into a value to
    // test. With no layers the extent has to come out empty.
    EXPECT_TRUE(IsDoubleRectEmpty([&] {
        TFlatRect r;
        composition.GetFullExtent(r);
        return r;
    }()));
}

TEST_F(LayeredCompositions, SinglePageRefusesPageOperations)
{
    TLayeredComposition composition;
    EXPECT_EQ(
        messageOf([&] { composition.AddPage(); }), QStringLiteral("Добавление страниц в композицию не поддерживается"));
    // The only page has its own refusal.
    EXPECT_EQ(messageOf([&] { composition.DeletePage(0); }),
        QStringLiteral("Удалить единственную страницу композиции нельзя"));
    // A multi-page composition gives the same refusal while it has one page, so this rule does not
    // depend on MultiPage().
    TMultiPageComposition multi;
    EXPECT_EQ(
        messageOf([&] { multi.DeletePage(0); }), QStringLiteral("Удалить единственную страницу композиции нельзя"));
}

struct ActiveCase
{
    const char* name;
    // The index passed to SetActivePageIndex, which may lie outside the pages.
    int requested;
    // The index that has to be active afterwards.
    int active;
};

class ActivePage : public testing::TestWithParam<ActiveCase>
{
};

TEST_P(ActivePage, IsClampedIntoThePages)
{
    TMultiPageComposition composition;
    composition.AddPage();
    composition.AddPage();
    // Starts from the middle of three pages. No case expects index 1, so a call that ignored an
    // out-of-range request would fail instead of passing by luck.
    composition.SetActivePageIndex(1);
    composition.SetActivePageIndex(GetParam().requested);
    EXPECT_EQ(composition.GetActivePageIndex(), GetParam().active);
    EXPECT_EQ(composition.GetActivePage(), composition.Pages(GetParam().active));
}

// With pages 0 to 2, -3 is raised to 0 and 7 is lowered to 2, while 2 stays as it is. The lambda
// makes the case name part of the test name.
INSTANTIATE_TEST_SUITE_P(LayeredCompositions, ActivePage,
    testing::Values(ActiveCase {"Negative", -3, 0}, ActiveCase {"PastTheEnd", 7, 2}, ActiveCase {"Inside", 2, 2}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(LayeredCompositions, ActivePageChangeReportsItsFlags)
{
    TCompositionJournalOwner owner;
    TMultiPageComposition composition;
    composition.AddPage();
    // The owner is attached only after the page has been added, and the reports are cleared too,
    // so what is examined below comes from the page change alone.
    composition.SetOwnerEvents(&owner);
    owner.Reports.clear();
    // AddPage left page 1 active, so this is a real change.
    composition.SetActivePageIndex(0);
    ASSERT_FALSE(owner.Reports.empty());
    // The mask lets the first report carry further flags; only these two are required.
    EXPECT_EQ(owner.Reports.front() & (ccModified | ccActivePage), ccModified | ccActivePage);
    owner.Reports.clear();
    // Asking for the page that is already active must report nothing.
    composition.SetActivePageIndex(0);
    EXPECT_TRUE(owner.Reports.empty());
    composition.SetOwnerEvents(nullptr);
}

TEST_F(LayeredCompositions, DeletingTheActivePageActivatesItsNeighbour)
{
    TMultiPageComposition composition;
    TCompositionPage* first = composition.Pages(0);
    TCompositionPage* second = composition.AddPage();
    TCompositionPage* third = composition.AddPage();
    // AddPage activates the page it adds, and several tests here rely on that.
    EXPECT_EQ(composition.GetActivePage(), third);
    // The deleted page was the last one, so the page before it takes over. In the next deletion
    // the first page goes, and the page after it, now at index 0, becomes active.
    composition.DeletePage(2);
    EXPECT_EQ(composition.GetActivePage(), second);
    composition.SetActivePage(first);
    composition.DeletePage(0);
    EXPECT_EQ(composition.GetActivePage(), second);
    EXPECT_EQ(composition.FindPageByID(second->PageID()), second);
    // A null identifier must match no page.
    EXPECT_EQ(composition.FindPageByID(QUuid()), nullptr);
}

TEST_F(LayeredCompositions, PageInsertAndDeleteAreUndone)
{
    TCompositionJournalOwner owner;
    TMultiPageComposition composition;
    composition.SetOwnerEvents(&owner);
    TCompositionPage* second = composition.AddPage();
    EXPECT_EQ(owner.Journal.UndoBlocks().back()->GetName(), QStringLiteral("Добавление листа"));
    composition.DeletePage(1);
    EXPECT_EQ(owner.Journal.UndoBlocks().back()->GetName(), QStringLiteral("Удаление листа"));
    EXPECT_EQ(composition.PageCount(), 1);
    // Blocks are undone newest first: this call takes back the deletion, the next one the
    // insertion.
    ASSERT_TRUE(owner.Journal.Undo());
    EXPECT_EQ(composition.PageCount(), 2);
    // Compares pointers, not captions: undo has to bring back the very page object that was
    // deleted, so pointers to it stay valid across the delete and undo.
    EXPECT_EQ(composition.Pages(1), second);
    ASSERT_TRUE(owner.Journal.Undo());
    EXPECT_EQ(composition.PageCount(), 1);
    composition.SetOwnerEvents(nullptr);
    // The owner is declared before the composition and so is destroyed after it. Clearing the
    // journal here keeps its blocks from outliving the composition whose pages they deal with.
    owner.Journal.Clear();
}

// A composition with something in every field the layered content stores.
void fill(TLayeredComposition& composition)
{
    // Has to come before the lookup in RegisteredProjectionClasses below, whose result is used at
    // once without a check.
    InitializeProjctns();
    TCompositionPage* page = composition.GetActivePage();
    page->SetCaption(QStringLiteral("Схема"));
    // expectRoundTrip depends on this layout: the folder is item 0 of the root, the first
    // rectangle layer is item 0 inside the folder, and the second one is item 1 of the root.
    TFolderLayer* folder = addFolder(composition, QStringLiteral("Сети"));
    folder->Closed = true;
    folder->ClipRegion().Border().SetParts({{{0, 0}, {100, 0}, {100, 100}}});
    std::unique_ptr<TProjection> projection = RegisteredProjectionClasses().value(3)->Create();
    // The unique_ptr keeps ownership, so the object passed here is destroyed when fill returns.
    folder->SetProjection(projection.get());
    folder->Affine().SetRotation(0.25);
    TRectTableLayer* a = addRectLayer(composition, QStringLiteral("Трубы"), {{0, 10, 10, 0}, {5, 5, 6, 4}}, folder);
    a->Transparency = 40;
    a->ScaleCheck = true;
    a->MaxDrawScale = 77;
    a->Color = 0xFF336699;
    TRectTableLayer* b = addRectLayer(composition, QStringLiteral("Узлы"));
    b->SetVisible(false);
    b->IndividualGrid = true;
    b->StateData = QByteArray("data", 4);
    // The two assemblies are captured with different flags, and only the first gets a caption and
    // description, so both set and unset fields are stored.
    TAssembly* assembly = page->AddAssembly();
    assembly->Capture(0);
    assembly->Caption = QStringLiteral("Всё");
    assembly->Description = QStringLiteral("описание");
    TAssembly* partial = page->AddAssembly();
    partial->Capture(apVisible | apLayerTree);
}

TEST_F(LayeredCompositions, SinglePageContentKeys)
{
    TLayeredComposition composition;
    fill(composition);
    const QByteArray bytes = contentBytes(composition, PropertyStreamXMLClass());
    QBuffer buffer;
    auto stream = readStream(buffer, bytes, PropertyStreamXMLClass());
    const QStringList names = itemNames(*stream);
    // Items ahead of FCurSeqID are not checked. From there on the list must match exactly, order
    // included, which is why the XML format is used: it keeps items in writing order.
    const qsizetype at = names.indexOf(QStringLiteral("FCurSeqID"));
    ASSERT_GE(at, 0);
    EXPECT_EQ(names.mid(at), (QStringList {"FCurSeqID", "Layers", "Assemblies"}));
    EXPECT_FALSE(names.contains(QStringLiteral("Pages")));
    EXPECT_EQ(stream->ReadInteger(QStringLiteral("FCurSeqID"), 0), composition.FCurSeqID);
}

TEST_F(LayeredCompositions, MultiPageContentKeys)
{
    TMultiPageComposition composition;
    fill(composition);
    composition.AddPage();
    const QByteArray bytes = contentBytes(composition, PropertyStreamXMLClass());
    QBuffer buffer;
    auto stream = readStream(buffer, bytes, PropertyStreamXMLClass());
    const QStringList names = itemNames(*stream);
    EXPECT_EQ(names.mid(names.indexOf(QStringLiteral("FCurSeqID"))), (QStringList {"FCurSeqID", "Pages"}));
    // itemNames lists the current section only, so each level is opened before it is listed. In
    // this layout Layers and Assemblies sit inside each page section, not at the top level as in
    // single-page content.
    ASSERT_TRUE(stream->OpenSection(QStringLiteral("Pages")));
    EXPECT_EQ(itemNames(*stream), (QStringList {"Count", "Page_0", "Page_1"}));
    ASSERT_TRUE(stream->OpenSection(QStringLiteral("Page_0")));
    EXPECT_EQ(itemNames(*stream), (QStringList {"Caption", "Layers", "Assemblies"}));
}

template<class C> void expectRoundTrip()
{
    // Saves, loads into a fresh composition and saves again. Equal bytes show that no stored key
    // was lost or altered by reading, without naming the keys one by one.
    C composition;
    fill(composition);
    if (composition.MultiPage()) {
        // The new page becomes active, so the layer added next without a folder lands in its root
        // and not on the first page.
        composition.AddPage()->SetCaption(QStringLiteral("Второй"));
        // Reading leaves the last page active, as it is here.
        addRectLayer(composition, QStringLiteral("Там"));
    }
    const QByteArray first = contentBytes(composition);
    C copy;
    loadContent(copy, first);
    EXPECT_EQ(copy.PageCount(), composition.PageCount());
    EXPECT_EQ(copy.FCurSeqID, composition.FCurSeqID);
    EXPECT_EQ(contentBytes(copy), first);
    // The byte comparison cannot notice something the writer leaves out both times, so the first
    // page is also checked against what fill put there.
    TCompositionPage* page = copy.Pages(0);
    EXPECT_EQ(page->AssemblyCount(), 2);
    EXPECT_EQ(page->Assemblies(0)->Caption, QStringLiteral("Всё"));
    ASSERT_EQ(page->RootFolder()->Count(), 2);
    auto* folder = dynamic_cast<TFolderLayer*>(page->RootFolder()->Layers(0));
    ASSERT_NE(folder, nullptr);
    auto* a = dynamic_cast<TRectTableLayer*>(folder->Layers(0));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Rects.size(), 2u);
    EXPECT_EQ(a->Color, 0xFF336699u);
    EXPECT_EQ(a->Caption(), QStringLiteral("Трубы"));
    // Looking the layer up by its number must lead to the object just loaded, so the numbers have
    // to be usable for searching after a load.
    EXPECT_EQ(page->FindLayerBySeqID(a->SeqID()), a);
}

TEST_F(LayeredCompositions, SinglePageRoundTripKeepsEveryKey)
{
    expectRoundTrip<TLayeredComposition>();
}

TEST_F(LayeredCompositions, MultiPageRoundTripKeepsEveryKey)
{
    expectRoundTrip<TMultiPageComposition>();
}

// Multi-page content keeps its layers under Pages, where a single-page composition does not look.
// The load therefore succeeds and leaves one empty page.
TEST_F(LayeredCompositions, PagesOfAMultiPageDocumentAreIgnoredBySinglePage)
{
    TMultiPageComposition multi;
    fill(multi);
    TLayeredComposition single;
    loadContent(single, contentBytes(multi));
    EXPECT_EQ(single.PageCount(), 1);
    EXPECT_EQ(single.Pages(0)->RootFolder()->Count(), 0);
}

// Content written by hand: FCurSeqID when given, and pages of layers by class name.
QByteArray pagesContent(const std::vector<std::vector<QString>>& pages, int count, bool withSeq = true, int action = 0)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    {
        // The inner scope destroys the stream before buffer.data() is taken, so anything the
        // stream writes while closing is included.
        auto stream = OpenPropertyStreamOnStream(buffer, QString(), false, &PropertyStreamOldClass());
        // Without this key the reader has to fall back on its default.
        if (withSeq) {
            stream->WriteInteger(QStringLiteral("FCurSeqID"), 50, 0);
        }
        stream->BeginSection(QStringLiteral("Pages"));
        // The count is written as given and not taken from pages.size(), so it can contradict the
        // sections that follow, for example -1 with one page stored.
        stream->WriteInteger(QStringLiteral("Count"), count, 0);
        for (std::size_t p = 0; p < pages.size(); ++p) {
            stream->BeginSection(QStringLiteral("Page_") + QString::number(p));
            stream->WriteString(QStringLiteral("Caption"), QStringLiteral("P%1").arg(p), QString());
            stream->BeginSection(QStringLiteral("Layers"));
            stream->WriteInteger(QStringLiteral("LayerCount"), int(pages[p].size()), 0);
            for (std::size_t i = 0; i < pages[p].size(); ++i) {
                stream->BeginSection(QStringLiteral("Layer_") + QString::number(i));
                // Any text is accepted here, so a name that is not registered, such as
                // TVectorLayer, produces a layer of unknown class.
                stream->WriteString(QStringLiteral("LayerClassName"), pages[p][i], QString());
                // Every layer section gets the action, but of the fixture classes only
                // TFailingLayer reads it.
                stream->WriteInteger(QStringLiteral("Action"), action, 0);
                stream->CloseSection();
            }
            stream->CloseSection();
            stream->CloseSection();
        }
        stream->CloseSection();
    }
    return buffer.data();
}

// pagesContent captions its pages P0, P1 and so on, so this list shows which stored pages survived
// a load and in what order.
QStringList pageCaptions(const TLayeredComposition& composition)
{
    QStringList captions;
    for (int i = 0; i < composition.PageCount(); ++i) {
        captions.append(composition.Pages(i)->Caption());
    }
    return captions;
}

TEST_F(LayeredCompositions, BadFirstPageIsSkippedAndTheRestLoads)
{
    // The failing layer asks for its page to be dropped; the unknown class after it fails the page.
    TMultiPageComposition composition;
    // Action 2 is stored in all the layers but works only on page 0, the one with a failing layer.
    // That layer's exception does not end the load.
    loadContent(composition,
        pagesContent({{"TFailingLayer", "TVectorLayer"}, {"TRectTableLayer"}, {"TRectTableLayer"}}, 3, true, 2));
    EXPECT_EQ(pageCaptions(composition), (QStringList {"P1", "P2"}));
    // The last page read is the active one, even though an earlier page was dropped.
    EXPECT_EQ(composition.GetActivePage()->Caption(), QStringLiteral("P2"));
    EXPECT_EQ(composition.FCurSeqID, 50);
}

TEST_F(LayeredCompositions, UnknownClassLeavesThePartlyReadPageAndTheOthers)
{
    TMultiPageComposition composition;
    loadContent(
        composition, pagesContent({{"TRectTableLayer", "TVectorLayer", "TRectTableLayer"}, {"TFolderLayer"}}, 2));
    EXPECT_EQ(pageCaptions(composition), (QStringList {"P0", "P1"}));
    // The first layer was read, the unknown class stopped this page, and the third layer was not
    // reached, hence 1. Unlike in the previous test, no layer asked for the page to be dropped, so
    // it stays.
    EXPECT_EQ(composition.Pages(0)->RootFolder()->Count(), 1);
    EXPECT_EQ(composition.Pages(1)->RootFolder()->Count(), 1);
}

TEST_F(LayeredCompositions, AbortingLayerEndsTheLoad)
{
    TMultiPageComposition composition;
    // With action 3 the layer's exception leaves the load, whereas action 2 lets the remaining
    // pages be read.
    EXPECT_THROW(loadContent(composition, pagesContent({{"TFailingLayer"}, {"TRectTableLayer"}}, 2, true, 3)),
        ECompositionLayerError);
    // Even so the composition keeps a page to show.
    EXPECT_EQ(composition.PageCount(), 1);
    EXPECT_NE(composition.GetActivePage(), nullptr);
}

TEST_F(LayeredCompositions, PagesWithoutPageSectionsGiveOneEmptyPage)
{
    TMultiPageComposition composition;
    // The count is exactly the largest one accepted, yet no page section exists. The result must
    // be a single empty page, not that many blank ones.
    loadContent(composition, pagesContent({}, TLayeredComposition::MaxStoredPageCount, false));
    EXPECT_EQ(composition.PageCount(), 1);
    EXPECT_EQ(composition.Pages(0)->RootFolder()->Count(), 0);
    // A missing FCurSeqID reads as 0, although a newly built composition starts at 1.
    EXPECT_EQ(composition.FCurSeqID, 0);
}

TEST_F(LayeredCompositions, APageCountOutsideTheBoundIsRefusedLeavingOneEmptyPage)
{
    // One past the bound, the largest 32-bit integer and a negative number: both ends of the range
    // are refused.
    for (const int count : {TLayeredComposition::MaxStoredPageCount + 1, 2147483647, -1}) {
        SCOPED_TRACE(count);
        TMultiPageComposition composition;
        try {
            loadContent(composition, pagesContent({{"TRectTableLayer"}}, count));
            // Reached only if the load did not throw.
            ADD_FAILURE() << "read";
        } catch (const ECompositionError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Недопустимое число страниц композиции (%1)").arg(count));
        }
        ASSERT_EQ(composition.PageCount(), 1);
        // The stored page does hold a layer, so an empty root shows that the count is refused
        // before any page content is kept.
        EXPECT_EQ(composition.Pages(0)->RootFolder()->Count(), 0);
    }
}

TEST_F(LayeredCompositions, UnknownClassEndsASinglePageLoad)
{
    TLayeredComposition source;
    addRectLayer(source, QStringLiteral("A"));
    const QByteArray bytes = contentBytes(source);
    // Done after saving, so the bytes name a class that the loader can no longer find. A
    // single-page load passes this error on to the caller, while a multi-page load only cuts the
    // page short.
    UnregisterLayerClass(TRectTableLayer::StaticClass());
    TLayeredComposition composition;
    EXPECT_EQ(messageOf([&] { loadContent(composition, bytes); }),
        QStringLiteral("Тип слоя TRectTableLayer не зарегистрирован в системе"));
}

TEST_F(LayeredCompositions, BeforeSaveSavesModifiedLayers)
{
    class TSavingLayer : public TRectTableLayer
    {
    public:
        using TRectTableLayer::TRectTableLayer;
        int Saves = 0;
        void SaveData() override { ++Saves; }
    };
    TLayeredComposition composition;
    // Built with new because the StaticClass it inherits belongs to TRectTableLayer, whose Create
    // would not make a TSavingLayer. The root folder is passed as the parent, as addRectLayer
    // does.
    auto* layer = new TSavingLayer(composition.Pages(0), composition.Pages(0)->RootFolder());
    auto* other = addRectLayer(composition, QStringLiteral("B"));
    layer->SetModified(true);
    // Must call SaveData once on the modified layer and clear its flag, so that a following save
    // does not store it again.
    composition.BeforeSave();
    EXPECT_EQ(layer->Saves, 1);
    EXPECT_FALSE(layer->GetModified());
    EXPECT_FALSE(other->GetModified());
}

TEST_F(LayeredCompositions, FullExtentIsTheActiveRootsExtent)
{
    TLayeredComposition composition;
    // Corners are given as left, top, right, bottom with Y pointing up. The union with the second
    // rectangle takes left min(-5, 0) = -5, top max(5, 20) = 20, right max(5, 30) = 30 and bottom
    // min(-5, 10) = -5.
    addRectLayer(composition, QStringLiteral("A"), {{-5, 5, 5, -5}});
    addRectLayer(composition, QStringLiteral("B"), {{0, 20, 30, 10}});
    TFlatRect r;
    composition.GetFullExtent(r);
    EXPECT_DOUBLE_EQ(r.Left, -5);
    EXPECT_DOUBLE_EQ(r.Right, 30);
    EXPECT_DOUBLE_EQ(r.Top, 20);
    EXPECT_DOUBLE_EQ(r.Bottom, -5);
}

TEST_F(LayeredCompositions, AxesStepComesBeforeTheLayerSteps)
{
    TLayeredComposition composition;
    TRectTableLayer* layer = addRectLayer(composition, QStringLiteral("A"));
    layer->Affine().SetOffsetX(1);
    composition.SetSystemAxes(saXleft_Yup);
    TTransformationStepList steps;
    composition.CollectTransformationSteps(layer, steps);
    // The root folder, whose transformation was left alone, adds no step of its own. The assertion
    // also protects the indexing below.
    ASSERT_EQ(steps.size(), 2);
    // Addresses are compared: the list points at the steps inside the composition and the layer,
    // so it is usable only while both exist.
    EXPECT_EQ(steps[0], &composition.AxesStep());
    EXPECT_EQ(steps[1], &layer->AffineStep());
}

TEST_F(LayeredCompositions, DestroyingTheCompositionTellsNoHandler)
{
    // Declared outside the inner block because the handler holds a reference to it and must still
    // be able to write to it while the composition is being destroyed.
    int removed = 0;
    {
        TLayeredComposition composition;
        addRectLayer(composition, QStringLiteral("A"));
        composition.OnLayerRemoved = [&](TLayeredComposition*, TCompositionLayer*) { ++removed; };
    }
    EXPECT_EQ(removed, 0);
}

// What reaches a layered composition's owner for each kind of change: the
// flags the layers, folders and pages report, kept, with 128 once the change
// makes the composition modified (it starts unmodified in every case).
struct ReportedChangeCase
{
    const char* name;
    // Makes one change; layer lies in folder, and folder lies in the root of the active page.
    std::function<void(TMultiPageComposition& composition, TRectTableLayer& layer, TFolderLayer& folder)> change;
    TCompositionChanges flags; // besides ccModified
    // Whether the change must leave the composition modified, and so whether ccModified is
    // expected in the report.
    bool modifies;
};

class ReportedChanges : public testing::TestWithParam<ReportedChangeCase>
{
protected:
    // This fixture derives from TestWithParam and not from LayeredCompositions, so it needs its
    // own registration.
    FixtureLayerClasses classes;
};

TEST_P(ReportedChanges, KeepTheFlagsTheirSourcesReport)
{
    const ReportedChangeCase& row = GetParam();
    TMultiPageComposition composition;
    // Gives the composition two pages, with page 1 active, so that the ActivePage case has another
    // page to switch to.
    composition.AddPage();
    TFolderLayer* folder = addFolder(composition, QStringLiteral("Папка"));
    TRectTableLayer* layer = addRectLayer(composition, QStringLiteral("Слой"), {}, folder);
    // Building the content may have marked the composition and its page as modified. Both are
    // reset so that the modified state seen later comes from the tested change.
    composition.SetModified(false);
    composition.GetActivePage()->Modified = false;
    TCompositionJournalOwner owner;
    composition.SetOwnerEvents(&owner);
    row.change(composition, *layer, *folder);
    // The owner is declared after the composition and so is destroyed first; the composition must
    // let go of it before that. It is done ahead of the assertions because a failing ASSERT
    // returns at once.
    composition.SetOwnerEvents(nullptr);
    // One change must arrive as one report, neither split nor repeated.
    ASSERT_EQ(owner.Reports.size(), 1u);
    // Apart from ccModified the flags must match exactly, so an extra flag fails the case as well
    // as a missing one.
    EXPECT_EQ(owner.Reports[0] & ~TCompositionChanges(ccModified), row.flags);
    EXPECT_EQ((owner.Reports[0] & ccModified) != 0, row.modifies);
    EXPECT_EQ(composition.Modified(), row.modifies);
}

INSTANTIATE_TEST_SUITE_P(LayeredCompositions, ReportedChanges,
    testing::Values(ReportedChangeCase {"LayerCaption",
                        [](auto&, TRectTableLayer& layer, auto&) { layer.SetCaption(QStringLiteral("Другой")); },
                        ccLayerProperties, true},
        ReportedChangeCase {"LayerHidden", [](auto&, TRectTableLayer& layer, auto&) { layer.SetVisible(false); },
            TCompositionChanges(ccContent | ccLayerVisibility | ccLayerProperties), true},
        ReportedChangeCase {"LayerInserted",
            [](TMultiPageComposition& composition, auto&, TFolderLayer& folder) {
                // Created without a parent, the layer belongs to no folder until InsertLayer, so
                // the insertion is what gets reported.
                auto* layer = static_cast<TRectTableLayer*>(
                    TRectTableLayer::StaticClass().Create(composition.GetActivePage(), nullptr));
                folder.InsertLayer(0, layer);
            },
            ccLayerProperties, true},
        ReportedChangeCase {
            "LayerDeleted", [](auto&, auto&, TFolderLayer& folder) { folder.DeleteLayer(0); }, ccLayerProperties, true},
        ReportedChangeCase {"CurrentLayer",
            [](TMultiPageComposition& composition, auto&, TFolderLayer& folder) {
                composition.GetActivePage()->SetCurrentLayer(&folder);
            },
            ccLayerProperties, true},
        // A change an owned object reports about itself is content.
        ReportedChangeCase {"LayerOwnedObject",
            [](auto&, TRectTableLayer& layer, auto&) { layer.ObjectChanged(nullptr, ccLayerVisibility); }, ccContent,
            true},
        ReportedChangeCase {"ActivePage",
            [](TMultiPageComposition& composition, auto&, auto&) {
                // Switches between the two pages: index 1 gives 0, and 0 would give 1.
                composition.SetActivePageIndex(1 - composition.GetActivePageIndex());
            },
            ccActivePage, true},
        ReportedChangeCase {"PageCaption",
            [](TMultiPageComposition& composition, auto&, auto&) {
                // The expected flags are 0, so a new page caption reaches the owner with
                // ccModified alone.
                composition.GetActivePage()->SetCaption(QStringLiteral("Схема"));
            },
            0, true},
        ReportedChangeCase {"Bookmark",
            [](TMultiPageComposition& composition, auto&, auto&) { composition.Bookmarks().Add(nullptr); }, ccContent,
            true}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
