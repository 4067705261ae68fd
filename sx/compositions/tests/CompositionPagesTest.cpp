/*
 * Checks how a layered composition draws, searches, stores and tracks changes on its pages, using
 * rectangle layers that log their captions and count their work. The fixture owns one composition
 * and its active page. Drawing tests add layers below the root folder, run the start, draw and
 * finish phases through drawInPhases or drawWhole, then read the shared draw log, the layers'
 * counters or pixels of the image. The other tests call the page directly for lookup, streaming,
 * the modified flag and assemblies. Expected log orders run backwards through the children,
 * because the first child is drawn last and ends up on top.
 */
#include "LayerFixture.h"

#include "tests/main/PictureCompare.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

class CompositionPages : public testing::Test
{
protected:
    // The log is static and outlives a single test, while gtest builds a new fixture object for
    // each test. Without this clear, captions from an earlier test would show up in the next
    // comparison.
    CompositionPages() { TRectTableLayer::DrawLog().clear(); }

    // Draws the active page in phases, each dpDrawing with the deadline Deadline() gives; the number of
    // dpDrawing calls it took.
    int drawInPhases(QImage& image, const std::function<std::uint32_t()>& deadline, int maxCalls = 1000000)
    {
        // Returns -1 when maxCalls runs out before the composition reports that it has finished.
        // The loop tests its condition at the end, so even a page with nothing to draw costs one
        // dpDrawing call.
        QPainter painter(&image);
        TPaintFlatTransformator t = imageTransformator(image.size());
        // One data pointer and one finished flag go through the three phases by reference. That is
        // how a later call can pick up where the previous one stopped, so they must live outside
        // the loop.
        std::unique_ptr<TUpdateData> data;
        bool finished = false;
        composition.DrawPhase(painter, t, dpStarting, NoTimeLimit, data, finished);
        int calls = 0;
        do {
            // The deadline is asked for again on each call. A lambda returning GetTickCount() + 2
            // therefore gives each call its own two milliseconds, not two for the whole drawing.
            composition.DrawPhase(painter, t, dpDrawing, deadline(), data, finished);
            ++calls;
        } while (!finished && calls < maxCalls);
        // Copied before dpFinishing, which also receives finished by reference and could overwrite
        // it. The finishing phase runs even after giving up, so a started drawing is closed in
        // both cases.
        const bool done = finished;
        composition.DrawPhase(painter, t, dpFinishing, NoTimeLimit, data, finished);
        return done ? calls : -1;
    }

    QImage drawWhole(const QSize& size = QSize(40, 20))
    {
        // Starts from opaque white, so an untouched pixel compares equal to qRgb(255, 255, 255)
        // and a blended one can be worked out from white.
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        drawInPhases(image, [] { return NoTimeLimit; });
        return image;
    }

    FixtureLayerClasses classes;
    // Declaration order matters here: page and root are initialised from composition, so they must
    // follow it. classes comes first, so it is built before the composition and destroyed after
    // it.
    TLayeredComposition composition;
    TCompositionPage* page = composition.GetActivePage();
    TFolderLayer* root = page->RootFolder();
};

TEST_F(CompositionPages, NewPageHasItsDefaults)
{
    EXPECT_EQ(page->Caption(), QStringLiteral("Лист"));
    EXPECT_TRUE(page->BackgroundPageID.isNull());
    EXPECT_FALSE(page->PageID().isNull());
    EXPECT_EQ(page->CurrentLayer(), nullptr);
    EXPECT_EQ(root->Caption(), QStringLiteral("Папка"));
    EXPECT_EQ(root->Parent(), nullptr);
    EXPECT_EQ(page->AssemblyCount(), 0);
    EXPECT_EQ(page->GetIndex(), 0);
    EXPECT_EQ(page->GetBackgroundPage(), nullptr);
}

TEST_F(CompositionPages, FirstChildIsDrawnLastOnTop)
{
    TFolderLayer* folder = addFolder(composition, QStringLiteral("F"));
    addRectLayer(composition, QStringLiteral("A"), {}, folder);
    addRectLayer(composition, QStringLiteral("B"), {}, folder);
    addRectLayer(composition, QStringLiteral("C"));
    drawWhole();
    // The root holds F and then C, and F holds A and then B. Walking each list from its end gives
    // C first, then F's B and A.
    EXPECT_EQ(TRectTableLayer::DrawLog(), (QStringList {"C", "B", "A"}));

    std::vector<TCompositionLayer*> leaves;
    // Leaves come back in child order, A before B, which is the opposite of the order they were
    // just drawn in.
    page->GetLeafLayers(leaves, folder);
    ASSERT_EQ(leaves.size(), 2u);
    EXPECT_EQ(leaves[0]->Caption(), QStringLiteral("A"));

    composition.ReverseLayerOrder = true;
    // The log keeps growing across draws, so it is emptied here; otherwise the first run's C, B, A
    // would precede the new entries.
    TRectTableLayer::DrawLog().clear();
    drawWhole();
    EXPECT_EQ(TRectTableLayer::DrawLog(), (QStringList {"A", "B", "C"}));
}

TEST_F(CompositionPages, LayersThatAreNotShownAreNeverCalled)
{
    addRectLayer(composition, QStringLiteral("Hidden"))->SetVisible(false);
    addRectLayer(composition, QStringLiteral("Clear"))->Transparency = 255;
    addRectLayer(composition, QStringLiteral("Filtered"));
    addRectLayer(composition, QStringLiteral("Vetoed"));
    TFolderLayer* folder = addFolder(composition, QStringLiteral("Off"));
    addRectLayer(composition, QStringLiteral("InHiddenFolder"), {}, folder);
    folder->SetVisible(false);
    addRectLayer(composition, QStringLiteral("Drawn"));
    // A veto through this hook works by setting draw to false. Layers it does not name keep the
    // value they arrived with.
    composition.OnLayerDrawFilter = [](TCompositionPage*, TCompositionLayer* layer, bool& draw) {
        if (layer->Caption() == QLatin1String("Vetoed")) {
            draw = false;
        }
    };
    QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    TPaintFlatTransformator t = imageTransformator(image.size());
    int filterData = 0;
    // The callback gets filterData back as its untyped pointer and counts its own calls, so the
    // test sees which layers get as far as the filter as well as which are drawn.
    composition.DrawToCanvas(
        &painter, &t,
        [](TCompositionLayer* layer, void* data) {
            ++*static_cast<int*>(data);
            return layer->Caption() != QLatin1String("Filtered");
        },
        &filterData, true, false, false, 0, 0);
    EXPECT_EQ(TRectTableLayer::DrawLog(), QStringList {"Drawn"});
    // Three calls fit Filtered, Vetoed and Drawn. The hidden layer, the fully transparent one and
    // the one in the hidden folder are dropped before the filter is asked.
    EXPECT_EQ(filterData, 3);
    // The filter and the option hold for that one DrawToCanvas call. A filter left in place would
    // keep pointing at filterData, a local of this test, and would affect later draws.
    EXPECT_FALSE(composition.DrawFilter());
    EXPECT_FALSE(composition.DrawOption1);
}

TEST_F(CompositionPages, EmptyPageFinishesAtOnce)
{
    QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(drawInPhases(image, [] { return NoTimeLimit; }), 1);
}

TEST_F(CompositionPages, LayersResumeAcrossDrawingCalls)
{
    TRectTableLayer* a = addRectLayer(composition, QStringLiteral("A"), {{0, 10, 10, 0}, {10, 10, 20, 0}});
    TRectTableLayer* b = addRectLayer(composition, QStringLiteral("B"), {{20, 10, 30, 0}});
    // A deadline already passed at every call: nothing is drawn, and the call says so.
    const std::uint32_t start = GetTickCount();
    // Spins until the clock is at least two ticks past start, so start is a deadline that has
    // certainly expired when the drawing begins.
    while (GetTickCount() <= start + 1) { }
    QImage image(40, 20, QImage::Format_ARGB32_Premultiplied);
    // Three calls with an expired deadline never finish, so the helper gives up with -1. The zero
    // DrawCalls below show that the time is checked before a layer is entered, not after.
    EXPECT_EQ(drawInPhases(
                  image, [start] { return start; }, 3),
        -1);
    EXPECT_EQ(a->DrawCalls + b->DrawCalls, 0);

    // A has two rectangles and now handles one per call, so it must be entered again to complete.
    // Drawn equal to 2 afterwards means the second call went on from the first without repeating
    // or losing a rectangle.
    a->ItemsPerCall = 1;
    const int calls = drawInPhases(image, [] { return GetTickCount() + 2; });
    EXPECT_GT(calls, 0);
    EXPECT_EQ(a->Drawn, 2);
    EXPECT_EQ(b->Drawn, 1);
    EXPECT_EQ(TRectTableLayer::DrawLog().first(), QStringLiteral("B"));
}

TEST_F(CompositionPages, ManyLayersDrawToAFullHdImageInPhases)
{
    // 10,000 layers in 100 folders of 10 subfolders of 10 layers, each a small rectangle.
    int n = 0;
    std::vector<TRectTableLayer*> layers;
    for (int f = 0; f < 100; ++f) {
        TFolderLayer* folder = addFolder(composition, QStringLiteral("F%1").arg(f));
        for (int g = 0; g < 10; ++g) {
            TFolderLayer* sub = addFolder(composition, QStringLiteral("G%1").arg(g), folder);
            for (int l = 0; l < 10; ++l, ++n) {
                // The layers form a grid of 100 by 100 cells, each 19.2 by 10.8, which fills 1920
                // by 1080. Layer 9999 lands at x = 99 * 19.2 = 1900.8 and y = 99 * 10.8 = 1069.2.
                // Since y grows upwards, that is the top-right corner of the image.
                const double x = (n % 100) * 19.2;
                const double y = (n / 100) * 10.8;
                auto* layer = addRectLayer(composition, QStringLiteral("L%1").arg(n), {{x, y + 9, x + 17, y}}, sub);
                layer->Color = qRgb(n % 256, (n / 40) % 256, 128);
                layers.push_back(layer);
            }
        }
    }
    QImage image(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    const int calls = drawInPhases(image, [] { return GetTickCount() + 5; });
    EXPECT_GT(calls, 0);
    // Exactly one per layer: 0 would mean a layer was skipped when a call ran out of time, and 2
    // that it was drawn again on resuming.
    EXPECT_TRUE(std::all_of(layers.begin(), layers.end(), [](const TRectTableLayer* l) { return l->Drawn == 1; }));
    image.save(outputPath(QStringLiteral("ManyLayers.png")));
    // The first layer is at the bottom-left, the last at the top-right.
    EXPECT_EQ(image.pixel(5, 1075), qRgb(0, 0, 128));
    EXPECT_NE(image.pixel(1915, 5), qRgb(255, 255, 255));
}

// One row of the blending table. layer and folder are transparencies from 0 (opaque) to 255
// (invisible), and gray is the red channel expected where black covers white. name becomes part of
// both the test name and the picture's file name, so it must be unique and keep to letters, digits
// and underscores.
struct BlendCase
{
    const char* name;
    int layer;
    int folder;
    int gray;
};

class LayerBlending : public CompositionPages, public testing::WithParamInterface<BlendCase>
{
};

TEST_P(LayerBlending, AppliesTheOpacityOnce)
{
    const BlendCase& row = GetParam();
    TFolderLayer* folder = addFolder(composition, QStringLiteral("F"));
    // Folder and layer transparency multiply as opacities. With 128 on both, each lets through 127
    // / 255, together about 0.248, so 255 * (1 - 0.248) gives roughly 192. Applying either one
    // twice would come out lighter than that.
    folder->Transparency = std::uint8_t(row.folder);
    TRectTableLayer* layer = addRectLayer(composition, QStringLiteral("A"), {{0, 20, 20, 0}}, folder);
    layer->Transparency = std::uint8_t(row.layer);
    const QImage image = drawWhole();
    image.save(outputPath(QStringLiteral("Blend%1.png").arg(QLatin1String(row.name))));
    // Black over white at opacity (255 - T) / 255 leaves T of the white, once.
    EXPECT_NEAR(qRed(image.pixel(10, 10)), row.gray, 1);
    // The rectangle ends at x = 20 in an image 40 wide, so this pixel shows that blending leaves
    // the area outside the layer untouched.
    EXPECT_EQ(image.pixel(30, 10), qRgb(255, 255, 255));
}

INSTANTIATE_TEST_SUITE_P(CompositionPages, LayerBlending,
    testing::Values(BlendCase {"Opaque", 0, 0, 0}, BlendCase {"Half", 128, 0, 128},
        BlendCase {"HalfInHalfFolder", 128, 128, 192}, BlendCase {"Faint", 230, 0, 230}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(CompositionPages, ClipRegionsApplyWhilePagesDraw)
{
    TRectTableLayer* layer = addRectLayer(composition, QStringLiteral("A"), {{0, 20, 40, 0}});
    // The region is set on the root folder, not on the layer, and covers x from 0 to 10 while the
    // layer spans the full 40. The layer has to inherit it from its parent.
    root->ClipRegion().Border().SetParts({{{0, 0}, {10, 0}, {10, 20}, {0, 20}}});
    // Half transparency makes clipping and blending work in the same draw: x = 5 must be blended
    // to 128 and x = 15 must stay white.
    layer->Transparency = 128;
    const QImage image = drawWhole();
    EXPECT_NEAR(qRed(image.pixel(5, 10)), 128, 1);
    EXPECT_EQ(image.pixel(15, 10), qRgb(255, 255, 255));
}

TEST_F(CompositionPages, HooksRunAroundEachLayer)
{
    FakeLayeredView view;
    composition.DrawingView = &view;
    QStringList events;
    composition.OnBeforeLayerDraw = [&](QObject*, TCompositionLayer* layer, QPainter&, TCoordinateTransformator&,
                                        bool&) { events.append(QStringLiteral("before ") + layer->Caption()); };
    composition.OnAfterLayerDraw = [&](QObject*, TCompositionLayer* layer, QPainter&, TCoordinateTransformator&,
                                       bool&) { events.append(QStringLiteral("after ") + layer->Caption()); };
    composition.OnBeforeContentDraw
        = [&](TComposition*, QPainter&, TCoordinateTransformator&) { events.append(QStringLiteral("content")); };
    composition.OnAfterContentDraw
        = [&](TComposition*, QPainter&, TCoordinateTransformator&) { events.append(QStringLiteral("done")); };
    addRectLayer(composition, QStringLiteral("A"));
    addRectLayer(composition, QStringLiteral("B"));
    drawWhole();
    // The content hooks fire once around the whole drawing even though it runs as separate phases.
    // B precedes A because the later child is drawn first.
    EXPECT_EQ(events, (QStringList {"content", "before B", "after B", "before A", "after A", "done"}));
    EXPECT_EQ(view.Hooks, (QStringList {"before B", "after B", "before A", "after A"}));
    // view is a local and is destroyed before the fixture's composition, so the pointer must be
    // taken back before the test ends.
    composition.DrawingView = nullptr;
}

TEST_F(CompositionPages, FailingLayerCountsAsDrawn)
{
    // Throws before anything reaches the log, so its caption can never appear there.
    class TThrowingLayer : public TRectTableLayer
    {
    public:
        using TRectTableLayer::TRectTableLayer;
        void DrawContent(
            QPainter&, TCoordinateTransformator&, std::uint32_t, bool, bool, int&, int&, int&, bool&) override
        {
            throw ECompositionLayerError(QStringLiteral("сбой"));
        }
    };
    addRectLayer(composition, QStringLiteral("A"));
    // Added after A, so it is drawn before A. Finding A in the log proves that the exception
    // neither escaped DrawPhase nor stopped the layers that follow.
    new TThrowingLayer(page, root);
    drawWhole();
    EXPECT_EQ(TRectTableLayer::DrawLog(), QStringList {"A"});
}

TEST_F(CompositionPages, LayerEditedInTheViewIgnoresClipRegions)
{
    FakeLayeredView view;
    composition.AddView(&view);
    TRectTableLayer* layer = addRectLayer(composition, QStringLiteral("A"), {{0, 20, 40, 0}});
    root->ClipRegion().Border().SetParts({{{0, 0}, {10, 0}, {10, 20}, {0, 20}}});
    view.Current = layer;
    view.EditsLayer = true;
    EXPECT_TRUE(page->IsEditedInView(layer));
    const QImage image = drawWhole();
    // x = 15 lies outside the root's clip region, so black here means the region was skipped for
    // the layer being edited.
    EXPECT_EQ(image.pixel(15, 10), qRgb(0, 0, 0));
    // The exemption must not stick to the layer. If the flag stayed set, the layer would go on
    // ignoring clip regions once editing ended.
    EXPECT_FALSE(layer->IgnoreClipRegions);
    composition.RemoveView(&view);
}

TEST_F(CompositionPages, BackgroundPageIsDrawnFirstAndOnce)
{
    TMultiPageComposition multi;
    addRectLayer(multi, QStringLiteral("Back"));
    TCompositionPage* front = multi.AddPage();
    addRectLayer(multi, QStringLiteral("Front"));
    front->BackgroundPageID = multi.Pages(0)->PageID();
    // Makes the two pages each other's background. Following the links without a stop would never
    // end, so the log must hold each page's layer a single time, with the background first.
    multi.Pages(0)->BackgroundPageID = front->PageID();
    EXPECT_EQ(front->GetBackgroundPage(), multi.Pages(0));
    QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    TPaintFlatTransformator t = imageTransformator(image.size());
    multi.DrawContent(painter, t, false, 0);
    EXPECT_EQ(TRectTableLayer::DrawLog(), (QStringList {"Back", "Front"}));
}

TEST_F(CompositionPages, FindByCaptionSkipsTheExceptedLayer)
{
    TFolderLayer* folder = addFolder(composition, QStringLiteral("F"));
    TRectTableLayer* a = addRectLayer(composition, QStringLiteral("Same"), {}, folder);
    TRectTableLayer* b = addRectLayer(composition, QStringLiteral("same"));
    // Captions match regardless of case, and folders are entered before their next sibling, so
    // Same inside F is met before same in the root. Passing a as the exception moves the search on
    // to b.
    EXPECT_EQ(page->FindLayerByCaption(QStringLiteral("SAME"), nullptr), a);
    EXPECT_EQ(page->FindLayerByCaption(QStringLiteral("SAME"), a), b);
    // The root folder bears this caption but is not part of the search, and EnumLayers leaves it
    // out as well.
    EXPECT_EQ(page->FindLayerByCaption(QStringLiteral("Папка"), nullptr), nullptr);
    QStringList order;
    page->EnumLayers([&](TCompositionLayer* layer) { order.append(layer->Caption()); });
    EXPECT_EQ(order, (QStringList {"F", "Same", "same"}));
}

TEST_F(CompositionPages, PageSectionKeys)
{
    addRectLayer(composition, QStringLiteral("A"));
    page->SetCaption(QStringLiteral("Схема"));
    page->AddAssembly();
    auto stream = orderedStream();
    page->SaveToStream(*stream);
    EXPECT_EQ(itemNames(*stream), (QStringList {"Caption", "Layers", "Assemblies"}));
    ASSERT_TRUE(stream->OpenSection(QStringLiteral("Assemblies")));
    EXPECT_EQ(itemNames(*stream), (QStringList {"Count", "Assembly_0"}));
    // itemNames was read inside the Assemblies section. Going back to the top is needed so that
    // LoadFromStream finds the page's own keys.
    stream->Reset();

    TLayeredComposition other;
    std::uint8_t action = 0;
    other.Pages(0)->LoadFromStream(*stream, action);
    EXPECT_EQ(other.Pages(0)->Caption(), QStringLiteral("Схема"));
    EXPECT_EQ(other.Pages(0)->RootFolder()->Count(), 1);
    EXPECT_EQ(other.Pages(0)->AssemblyCount(), 1);

    page->DeleteAssembly(0);
    // Back to the default caption and no assemblies: values equal to the defaults are not written,
    // which leaves Layers as the single key.
    page->SetCaption(QStringLiteral("Лист"));
    auto plain = CreateMemoryPropertyStream(QString(), &PropertyStreamOldClass());
    page->SaveToStream(*plain);
    EXPECT_EQ(itemNames(*plain), QStringList {"Layers"});
}

TEST_F(CompositionPages, PageChangesMakeItModified)
{
    composition.SetModified(false);
    EXPECT_FALSE(page->Modified);
    // Adding the layer and renaming it both happen before the check, so this covers the change
    // reaching the page and the composition, not which of the two steps caused it.
    addRectLayer(composition, QStringLiteral("A"))->SetCaption(QStringLiteral("B"));
    EXPECT_TRUE(page->Modified);
    EXPECT_TRUE(composition.Modified());
    composition.SetModified(false);
    EXPECT_FALSE(page->Modified);
}

TEST_F(CompositionPages, AssembliesMoveAndGo)
{
    TAssembly* a = page->AddAssembly();
    TAssembly* b = page->AddAssembly();
    // Turns the order a, b into b, a. Deleting index 0 then removes b, and a is the one left.
    page->MoveAssembly(1, 0);
    EXPECT_EQ(page->Assemblies(0), b);
    page->DeleteAssembly(0);
    EXPECT_EQ(page->AssemblyCount(), 1);
    EXPECT_EQ(page->Assemblies(0), a);
}

} // namespace
