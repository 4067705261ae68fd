/*
 * Checks how a map's layers hold, find, select, caption and reorder their features, partly through
 * the COM interfaces by way of hostCall and partly on the C++ objects behind them. The fixture
 * builds one small map whose ids and coordinates the expected values below are worked out from.
 * The tests of rows, extent and caption places make maps of their own and compare them with a
 * plain list or a slower calculation. Their random numbers come from fixed seeds, so a failing
 * round can be repeated.
 */
#include "host/core/Layers.h"

#include "host/api/HostCalls.h"
#include "host/core/Application.h"
#include "host/core/Map.h"
#include "host/core/ModelPoint.h"
#include "host/core/tests/ExtentReference.h"

#include "tests/main/QtPrinters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <span>
#include <vector>

namespace {

// Serves both as the theme the fixture gives its pipes and as the name expected of the first theme
// the application lists, so the two must stay equal.
const QString heatNetworks = QStringLiteral("Тепловые сети");

// The tests pass pointAt(...).get() straight into a call: the temporary lives until the full
// expression ends, so the point is still there while the call runs. Keeping the bare pointer for a
// later statement would not work.
ComPtr<IPoint> pointAt(double x, double y)
{
    return ComPtr<IPoint>(makeComObject<ModelPointObject>(QPointF(x, y)).get());
}

// The pipe runs from (0, 0) to (100, 0), the node lies exactly on its end and the consumer 3 above
// the node, so picking tests can make ties and near misses. Feature ids 5 to 7 and layer ids 1, 2
// and 10 are taken, which makes 8 and 11 the next free ones. GoogleTest makes a new fixture for
// each test, so no test sees another's edits.
class LayersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        group = map->addLayer(MapLayer::Type::Group, 10, QStringLiteral("Сети"));
        pipes = map->addLayer(MapLayer::Type::Graphic, 1, QStringLiteral("Трубы"), group);
        pipes->setTheme(heatNetworks);
        other = map->addLayer(MapLayer::Type::Graphic, 2, QStringLiteral("Здания"));
        pipe = pipes->addFeature(5, 36, FeatureShape::Line, {QPointF(0, 0), QPointF(100, 0)});
        node = pipes->addFeature(6, 153, FeatureShape::Point, {QPointF(100, 0)});
        consumer = pipes->addFeature(7, 127, FeatureShape::Point, {QPointF(100, 3)});
    }

    ComPtr<Map> map = makeComObject<Map>();
    MapLayer* group = nullptr;
    MapLayer* pipes = nullptr;
    MapLayer* other = nullptr;
    Feature* pipe = nullptr;
    Feature* node = nullptr;
    Feature* consumer = nullptr;
};

} // namespace

TEST_F(LayersTest, GroupsAndGraphicLayersAnswerOnlyTheirOwnInterfaces)
{
    EXPECT_TRUE(queryInterface<IGroupLayer>(group->unknown()));
    EXPECT_FALSE(queryInterface<IVectorLayer>(group->unknown()));
    EXPECT_FALSE(queryInterface<IGraphicLayer>(group->unknown()));
    EXPECT_FALSE(queryInterface<IGroupLayer>(pipes->unknown()));
    EXPECT_TRUE(queryInterface<IVectorLayer>(pipes->unknown()));
    EXPECT_TRUE(queryInterface<IGraphicLayer>(pipes->unknown()));
    // One IMapLayer whichever way it is reached.
    const ComPtr<IMapLayer> byId = hostCall(map, &IMap::get_LayerById, 1);
    const ComPtr<IGraphicLayer> graphic = queryInterface<IGraphicLayer>(byId.get());
    // COM promises an unchanging pointer only for IUnknown. This asks for more: going from
    // IMapLayer to IGraphicLayer and back must give the same IMapLayer, so that pointers to layers
    // can be compared directly.
    EXPECT_EQ(queryInterface<IMapLayer>(graphic.get()).get(), byId.get());
}

TEST_F(LayersTest, TheTreeReadsThroughTheRoot)
{
    const ComPtr<IGroupLayer> root = hostCall(map, &IMap::get_LayerRoot);
    // Two and not three: the pipes hang under the group, and a group counts only its direct
    // children.
    EXPECT_EQ(hostCall(root, &IGroupLayer::get_Count), 2);
    const ComPtr<IMapLayer> first = hostCall(root, &IGroupLayer::get_Child, 0);
    EXPECT_EQ(hostCall(first, &IMapLayer::get_Identifier), 10);
    const ComPtr<IGroupLayer> networks = queryInterface<IGroupLayer>(first.get());
    EXPECT_TRUE(hostCall(networks, &IGroupLayer::get_HasLayers));
    const ComPtr<IMapLayer> child = hostCall(networks, &IGroupLayer::get_Child, 0);
    EXPECT_EQ(hostCall(child, &IMapLayer::get_Identifier), 1);
    IMapLayer* none = nullptr;
    // The root's children are 0 and 1, so 2 is the first index past the end and is an error. An
    // unknown layer id and a map without an active layer are no errors: they answer an empty
    // pointer.
    EXPECT_EQ(root->get_Child(2, &none), DISP_E_BADINDEX);
    EXPECT_FALSE(hostCall(map, &IMap::get_LayerById, 99));
    EXPECT_FALSE(hostCall(map, &IMap::get_ActiveLayer));
}

TEST_F(LayersTest, ALayerShowsOnlyWhenEveryGroupAboveIsVisible)
{
    EXPECT_TRUE(pipes->isShown());
    group->setVisible(false);
    // Hiding the group leaves the layer's own flag alone. Whether the layer shows is worked out
    // from its flag and those of the groups above it, so it needs no repair when the group is
    // shown again.
    EXPECT_TRUE(pipes->isVisible());
    EXPECT_FALSE(pipes->isShown());
    EXPECT_TRUE(other->isShown());
}

TEST_F(LayersTest, LayerIdsAndFeatureIdsAreUniqueInTheMap)
{
    EXPECT_THROW(map->addLayer(MapLayer::Type::Graphic, 2, QString()), EMapError);
    // Feature 6 belongs to the pipes, yet the other layer may not use the number either: ids are
    // unique across the map and not just within one layer.
    EXPECT_THROW(other->addFeature(6, 153, FeatureShape::Point, {QPointF()}), EMapError);
    // The next id is one past the largest in use: 7 gives 8 for features, and the group's 10 gives
    // 11 for layers although 3 to 9 are free.
    EXPECT_EQ(map->nextFeatureId(), 8);
    EXPECT_EQ(map->nextLayerId(), 11);
}

TEST_F(LayersTest, FeatureAtPointTakesTheNearestAndPointsBeforeLinesOnATie)
{
    const ComPtr<IVectorLayer> layer = queryInterface<IVectorLayer>(pipes->unknown());
    // The pipe's end and the node lie on the point: the node wins.
    EXPECT_EQ(
        hostCall(layer, &IVectorLayer::FeatureAtPoint, pointAt(100, 0).get(), 1.0).get(), static_cast<IFeature*>(node));
    EXPECT_EQ(hostCall(layer, &IVectorLayer::FeatureAtPoint, pointAt(50, 0.5).get(), 1.0).get(),
        static_cast<IFeature*>(pipe));
    // The consumer at (100, 3) is 0.5 away, while the node and the pipe's end are both 2.5 away
    // and so outside the tolerance of 1.
    EXPECT_EQ(hostCall(layer, &IVectorLayer::FeatureAtPoint, pointAt(100, 2.5).get(), 1.0).get(),
        static_cast<IFeature*>(consumer));
    EXPECT_FALSE(hostCall(layer, &IVectorLayer::FeatureAtPoint, pointAt(50, 2).get(), 1.0));
    // A point within the tolerance wins over a line nearer the cursor, as its symbol lies over the line.
    EXPECT_EQ(hostCall(layer, &IVectorLayer::FeatureAtPoint, pointAt(99.5, 0.1).get(), 1.0).get(),
        static_cast<IFeature*>(node));

    // The tolerance 2.5 gives points a symbol reaching 1.25. The node is 1 away, inside its
    // symbol, and counts as 0; the consumer is 2 away and counts as 2 - 1.25 = 0.75; the pipe has
    // no such allowance and counts as 1. Hence node, consumer, pipe, although by plain distance
    // the pipe would come before the consumer.
    const QList<OleVariant> near
        = hostCall(layer, &IVectorLayer::FeaturesNearPoint, pointAt(100, 1).get(), 2.5).toArray();
    ASSERT_EQ(near.size(), 3);
    // The consumer's symbol reaches half the tolerance towards the cursor: 0.75 away, the pipe 1.
    EXPECT_EQ(near.at(0).toDispatch().get(), static_cast<IDispatch*>(static_cast<IFeature*>(node)));
    EXPECT_EQ(near.at(1).toDispatch().get(), static_cast<IDispatch*>(static_cast<IFeature*>(consumer)));
    EXPECT_EQ(near.at(2).toDispatch().get(), static_cast<IDispatch*>(static_cast<IFeature*>(pipe)));
}

TEST_F(LayersTest, FeaturesNearAPointRankAPointsSymbolBeforeALineThroughIt)
{
    struct Row
    {
        const char* name;
        QPointF at;
        Feature* first;
    };
    // Tolerance 4: a point's symbol reaches 2 round it.
    const Row rows[] = {
        {"on the line inside the node's symbol", QPointF(98.5, 0), node},
        {"beside the line inside the node's symbol", QPointF(98.5, -0.5), node},
        {"on the line past the node's symbol", QPointF(97, 0), pipe},
        {"on the consumer", QPointF(100, 3), consumer},
    };
    // At (98.5, 0) the node is 1.5 away, inside its reach of 2, so it ties with the pipe at 0 and
    // wins as a point. At (97, 0) it is 3 away and counts as 1, so the pipe under the cursor comes
    // first.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QList<Feature*> near = pipes->featuresNear(row.at, 4);
        ASSERT_FALSE(near.isEmpty());
        EXPECT_EQ(near.first(), row.first);
    }
}

// A click right after opening, while the index is still to be made, looks
// at the rows one by one: it finds what the index finds, in the same order,
// and leaves the index to the background instead of making it at once.
TEST_F(LayersTest, FeaturesNearAPointBeforeTheIndexIsMadeDoNotWaitForIt)
{
    // The same order as the interface test above gets for this place and tolerance.
    const QList<Feature*> expected {node, consumer, pipe};
    EXPECT_EQ(pipes->featuresNear(QPointF(100, 1), 2.5), expected);
    // Picking must not have made the index as a side effect, or the first click in a large layer
    // would have to wait for it.
    EXPECT_FALSE(pipes->spatialIndex().isReady());
    EXPECT_EQ(pipes->featureAt(QPointF(50, 0.5), 1.0), pipe);
    EXPECT_FALSE(pipes->spatialIndex().isReady());
    EXPECT_TRUE(pipes->featuresNear(QPointF(50, 2), 1.0).isEmpty());

    // Makes the index at once, so the same two questions are now asked with it in place and must
    // be answered as before.
    pipes->spatialIndex().ensure(map->store(), pipes->rows());
    EXPECT_EQ(pipes->featuresNear(QPointF(100, 1), 2.5), expected);
    EXPECT_EQ(pipes->featureAt(QPointF(50, 0.5), 1.0), pipe);
}

TEST_F(LayersTest, APumpsSymbolAtTheMiddleOfItsLineIsHitAsAPointIs)
{
    // A pump from (100, 0) to (100, -10) along a pipe drawn beside it, and a
    // bent pump whose middle lies at its bend.
    Feature* pump = pipes->addFeature(8, 98, FeatureShape::Line, {QPointF(100, 0), QPointF(100, -10)});
    Feature* beside = pipes->addFeature(9, 36, FeatureShape::Line, {QPointF(99, -20), QPointF(99, 20)});
    Feature* bent = pipes->addFeature(10, 98, FeatureShape::Line, {QPointF(200, 0), QPointF(210, 0), QPointF(210, 10)});
    struct Row
    {
        const char* name;
        QPointF at;
        Feature* first;
    };
    // Tolerance 4: a symbol reaches 2 round its centre.
    const Row rows[] = {
        {"on the symbol, the pipe nearer", QPointF(99.2, -5), pump},
        {"on the pump's line past its symbol, the pipe nearer", QPointF(99.2, -9), beside},
        {"on the bend", QPointF(210.5, 0.5), bent},
    };
    // The straight pump's middle is (100, -5). From (99.2, -5) it is 0.8 away, inside the symbol's
    // reach of 2, so the pump beats the pipe that is only 0.2 away. From (99.2, -9) the middle is
    // about 4.1 away and the symbol no longer helps: the pump's line at 0.8 loses to the pipe at
    // 0.2. The bent pump is 20 long, so its middle falls 10 along, on the bend at (210, 0).
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QList<Feature*> near = pipes->featuresNear(row.at, 4);
        ASSERT_FALSE(near.isEmpty());
        EXPECT_EQ(near.first(), row.first);
    }
}

TEST_F(LayersTest, PickingFollowsMovedFeatures)
{
    // Searched once before the move too, so that anything the layer keeps from an earlier search
    // has to follow the new position.
    EXPECT_EQ(pipes->featureAt(QPointF(300, 300), 1), nullptr);
    consumer->setGeometry(FeatureShape::Point, {QPointF(300, 300)});
    EXPECT_EQ(pipes->featureAt(QPointF(300, 300), 1), consumer);
}

TEST_F(LayersTest, SelectionThroughTheLayerAndTheFeature)
{
    const ComPtr<IVectorLayer> layer = queryInterface<IVectorLayer>(pipes->unknown());
    hostCall(layer, &IVectorLayer::Select, static_cast<IFeature*>(pipe), true);
    EXPECT_TRUE(hostCall(static_cast<IFeature*>(pipe), &IFeature::get_Selected));
    hostCall(static_cast<IFeature*>(node), &IFeature::Select, true);
    EXPECT_TRUE(node->isSelected());
    Feature* elsewhere = other->addFeature(20, 1, FeatureShape::Point, {QPointF()});
    // Called directly instead of through hostCall, as the code it returns is what is checked: a
    // layer refuses to select a feature of another layer.
    EXPECT_EQ(layer->Select(static_cast<IFeature*>(elsewhere), true), E_INVALIDARG);
    map->clearSelection();
    EXPECT_FALSE(pipe->isSelected());
    EXPECT_FALSE(node->isSelected());
}

TEST_F(LayersTest, LayerFeaturesListTheThemeAndTheFeatures)
{
    const ComPtr<IGraphicLayer> layer = queryInterface<IGraphicLayer>(pipes->unknown());
    const ComPtr<ILayerFeatures> features = hostCall(layer, &IGraphicLayer::get_Features);
    EXPECT_EQ(hostCall(hostCall(features, &ILayerFeatures::get_Theme), &ILayerTheme::get_Name), heatNetworks);
    ASSERT_EQ(hostCall(features, &ILayerFeatures::get_Count), 3);
    // Items count from 0 in the order the features were added, so 1 is the node.
    EXPECT_EQ(hostCall(hostCall(features, &ILayerFeatures::get_Item, 1), &ILayerFeature::get_Kind), 153);
    // A layer without a theme answers a theme without a name.
    const ComPtr<ILayerFeatures> plain = hostCall(other, &IGraphicLayer::get_Features);
    // QString treats a null and an empty string as equal, so this checks only that the name holds
    // no characters.
    EXPECT_EQ(hostCall(hostCall(plain, &ILayerFeatures::get_Theme), &ILayerTheme::get_Name), QString());
}

TEST_F(LayersTest, AttributesReadAndWriteByName)
{
    const ComPtr<IFeatureAttributes> attributes = hostCall(static_cast<IFeature*>(pipe), &IFeature::get_Attributes);
    // Reading a name that was never written gives an empty value and not an error.
    EXPECT_TRUE(hostCall(attributes, &IFeatureAttributes::Get, QStringLiteral("D")).isEmpty());
    hostCall(attributes, &IFeatureAttributes::Set, QStringLiteral("D"), OleVariant(150.0));
    hostCall(attributes, &IFeatureAttributes::Set, QStringLiteral("_State"), OleVariant(std::int32_t(1)));
    hostCall(attributes, &IFeatureAttributes::Set, QStringLiteral("D"), OleVariant(200.0));
    EXPECT_EQ(hostCall(attributes, &IFeatureAttributes::Get, QStringLiteral("D")), OleVariant(200.0));
    // The second write of D replaces the value in its place. The list therefore holds two entries
    // and not three, with D still first and _State after it.
    ASSERT_EQ(pipe->attributes().size(), 2u);
    EXPECT_EQ(pipe->attributes().at(0).name, QStringLiteral("D"));
    EXPECT_EQ(pipe->attributes().at(1).value, OleVariant(std::int32_t(1)));
}

TEST_F(LayersTest, GeometryAndPointsAreCopiesOfTheShape)
{
    const ComPtr<IPoint> end = hostCall(static_cast<IFeature*>(pipe), &IFeature::get_Point, 1);
    EXPECT_EQ(hostCall(end, &IPoint::get_X), 100.0);
    IPoint* none = nullptr;
    // The pipe has points 0 and 1, so 2 is the first index refused.
    EXPECT_EQ(static_cast<IFeature*>(pipe)->get_Point(2, &none), DISP_E_BADINDEX);
    const ComPtr<IDispatch> geometry = hostCall(static_cast<IFeature*>(pipe), &IFeature::get_Geometry);
    const ComPtr<IGeometry> shape = queryInterface<IGeometry>(geometry.get());
    ASSERT_TRUE(shape);
    EXPECT_EQ(hostCall(shape, &IGeometry::get_Type), 2);
    EXPECT_EQ(hostCall(shape, &IGeometry::get_PointCount), 2);
    // A feature may have no shape at all. Its geometry is then an empty pointer, which a caller
    // has to check before asking for the interface of a geometry.
    Feature* bare = other->addFeature(30, 1, FeatureShape::None, {});
    EXPECT_FALSE(hostCall(static_cast<IFeature*>(bare), &IFeature::get_Geometry));
}

TEST_F(LayersTest, CaptionsAnswerILabelAndOthersDoNot)
{
    // Captions and other features share one C++ type, so the answer to a query for ILabel depends
    // on the feature and not on its class.
    EXPECT_FALSE(queryInterface<ILabel>(static_cast<IFeature*>(pipe)));
    Feature* label = map->ensureLabel(pipe, 0);
    const ComPtr<ILabel> caption = queryInterface<ILabel>(static_cast<IFeature*>(label));
    ASSERT_TRUE(caption);
    hostCall(caption, &ILabel::put_Text, QStringLiteral("?"));
    hostCall(caption, &ILabel::Arrange, 0);
    EXPECT_EQ(label->text(), QStringLiteral("?"));
    EXPECT_EQ(label->arrangeCount(), 1);
}

TEST_F(LayersTest, ALayerWritesAndSelectsAllItsFeaturesAtOnce)
{
    EXPECT_FALSE(queryInterface<ILayerBulk>(group->unknown()));
    const ComPtr<ILayerBulk> bulk = queryInterface<ILayerBulk>(pipes->unknown());
    ASSERT_TRUE(bulk);
    Feature* linked = map->ensureLabel(pipe, 0);
    linked->setText(QStringLiteral("Gп=36 т/ч"));
    // A caption kind not linked to an owner, and captions of another layer.
    Feature* loose = pipes->addFeature(40, 21, FeatureShape::Point, {QPointF(1, 1)});
    Feature* foreign = other->addFeature(41, 20, FeatureShape::Point, {QPointF(2, 2)});
    foreign->setText(QStringLiteral("чужая"));

    // The last number before the sink is the arrangement, and 1 is refused here. The refusal has
    // to come before the first write: the next line checks that the caption kept its text.
    EXPECT_EQ(bulk->SetLabelTexts(20, 22, QStringLiteral("?"), 1, nullptr), E_INVALIDARG);
    EXPECT_EQ(linked->text(), QStringLiteral("Gп=36 т/ч"));
    ASSERT_EQ(bulk->SetLabelTexts(20, 22, QStringLiteral("?"), 0, nullptr), S_OK);
    // As each feature's put_Text and Arrange(0) would leave them.
    for (Feature* label : {linked, loose}) {
        EXPECT_EQ(label->text(), QStringLiteral("?"));
        EXPECT_EQ(label->arrangeCount(), 1);
    }
    // One write by setText above and one by the accepted call, so the refused call has added none.
    // The loose caption had no text of its own before and counts one.
    EXPECT_EQ(linked->textWriteCount(), 2);
    EXPECT_EQ(linked->owner(), 5);
    EXPECT_EQ(loose->textWriteCount(), 1);
    EXPECT_EQ(foreign->text(), QStringLiteral("чужая"));
    EXPECT_EQ(foreign->arrangeCount(), 0);
    // The pipe's kind 36 lies outside 20 to 22, the inclusive range of kinds the call was given;
    // the loose caption's 21 lies inside it.
    EXPECT_TRUE(pipe->text().isEmpty());

    for (Feature* feature : {pipe, node, linked}) {
        feature->setSelected(true);
    }
    // Selected in the other layer, to show that clearing the pipes' selection leaves the rest of
    // the map's selection as it was.
    foreign->setSelected(true);
    ASSERT_EQ(bulk->SelectAll(false), S_OK);
    for (Feature* feature : {pipe, node, consumer, linked, loose}) {
        EXPECT_FALSE(feature->isSelected());
    }
    EXPECT_TRUE(foreign->isSelected());
    ASSERT_EQ(bulk->SelectAll(true), S_OK);
    EXPECT_TRUE(consumer->isSelected());
}

TEST_F(LayersTest, ALayersCaptionsShareOneTextWrittenAsEachWouldBe)
{
    const ComPtr<ILayerBulk> bulk = queryInterface<ILayerBulk>(pipes->unknown());
    ASSERT_TRUE(bulk);
    Feature* first = map->ensureLabel(pipe, 0);
    Feature* second = map->ensureLabel(node, 0);
    first->setText(QStringLiteral("Gп=36 т/ч"));
    // Cyrillic, a pair of surrogates and a lone one: encoded once for both.
    const QString text = QStringLiteral("Δp=?") + QChar(0xD83D) + QChar(0xDE00) + QChar(0xDC00);
    ASSERT_EQ(bulk->SetLabelTexts(20, 22, text, 0, nullptr), S_OK);
    FeatureStore& store = map->store();
    for (Feature* label : {first, second}) {
        // Δ takes the two bytes CE 94. The surrogate pair D83D DE00 is joined into the single
        // character U+1F600 and takes four bytes, F0 9F 98 80. The lone DC00 has no UTF-8 form and
        // becomes the replacement character U+FFFD, EF BF BD.
        EXPECT_EQ(store.captionTextUtf8(label->row()), "\xCE\x94p=?\xF0\x9F\x98\x80\xEF\xBF\xBD");
        // Written as a result of the network: fresh until an input changes.
        EXPECT_FALSE(store.isCaptionStale(label->row()));
    }
    // Only the pipe gets a new value, yet the node's caption turns stale as well: a change of one
    // input puts in doubt the results shown at other features too.
    pipe->setAttribute(QStringLiteral("D"), OleVariant(0.2));
    EXPECT_TRUE(store.isCaptionStale(first->row()));
    EXPECT_TRUE(store.isCaptionStale(second->row()));
}

// Answers each report with the code its row asks for, noting what it was told.
class CaptionProgressSink final : public TComObject<IProgressSink>
{
public:
    std::vector<std::pair<std::int32_t, std::int32_t>> reports;
    // The index, from 0, of the report to be answered with E_ABORT. The default is out of reach,
    // so such a sink lets the command run to its end.
    std::size_t failAt = SIZE_MAX;

    HRESULT Progress(std::int32_t done, std::int32_t total) override
    {
        // Noted before the answer is chosen, so size() - 1 is this report's own index and the
        // report that stops the command is in the list too.
        reports.emplace_back(done, total);
        return reports.size() - 1 == failAt ? E_ABORT : S_OK;
    }
};

// Millions of captions are written between the reports of a long command,
// which may stop it.
TEST_F(LayersTest, ALayersCaptionsAreWrittenWithTheirProgressToldAndStopWhereItSays)
{
    const ComPtr<ILayerBulk> bulk = queryInterface<ILayerBulk>(pipes->unknown());
    ASSERT_TRUE(bulk);
    // With the fixture's three features the layer has 9003 rows. Reports come at 0, 4096 and 8192;
    // the next would be at 12288, past the end. A count of 8190 or less would lose the third
    // report.
    constexpr int Captions = 9000;
    std::vector<Feature*> captions;
    for (int i = 0; i < Captions; ++i) {
        captions.push_back(pipes->addFeature(1000 + i, 20, FeatureShape::Point, {QPointF(i, 3)}));
    }
    // Progress is counted in rows of the layer and not in captions, so the total includes the
    // three features that are no captions.
    const auto rows = static_cast<std::int32_t>(pipes->rows().size());
    struct Case
    {
        const char* name;
        std::size_t failAt;
        HRESULT answer;
        std::vector<std::pair<std::int32_t, std::int32_t>> reports;
    };
    for (const Case& c : {Case {"ToTheEnd", SIZE_MAX, S_OK, {{0, rows}, {4096, rows}, {8192, rows}}},
             Case {"Stopped", 1, E_ABORT, {{0, rows}, {4096, rows}}}}) {
        SCOPED_TRACE(c.name);
        // The first case leaves "?" in all the captions. Without the old text put back, the second
        // could not tell the rows it wrote from those it never reached.
        for (Feature* caption : captions) {
            caption->setText(QStringLiteral("Gп=1 т/ч"));
        }
        const ComPtr<CaptionProgressSink> sink = makeComObject<CaptionProgressSink>();
        sink->failAt = c.failAt;
        EXPECT_EQ(bulk->SetLabelTexts(20, 22, QStringLiteral("?"), 0, sink.get()), c.answer);
        EXPECT_EQ(sink->reports, c.reports);
        // Every row before the stop written, none after it.
        const std::size_t stop = c.answer == S_OK ? pipes->rows().size() : 4096;
        const LayerRows& layerRows = pipes->rows();
        for (Feature* caption : captions) {
            // The stop is a position in the layer, which is 3 more than the caption's number as
            // the fixture's rows come first. Caption 4092 stands at 4095 and is the last one
            // written; caption 4093 stands at 4096 and keeps its old text.
            const auto at
                = std::size_t(std::find(layerRows.begin(), layerRows.end(), caption->row()) - layerRows.begin());
            ASSERT_EQ(caption->text(), at < stop ? QStringLiteral("?") : QStringLiteral("Gп=1 т/ч")) << at;
        }
    }
}

TEST_F(LayersTest, MissingCaptionsAreMadeBesideTheirOwner)
{
    map->view()->setScale(0.5); // the offset is 8 view units: 4 model units
    Feature* first = map->ensureLabel(pipe, 0);
    Feature* second = map->ensureLabel(pipe, 1);
    Feature* nodeLabel = map->ensureLabel(node, 0);
    // Asking again for an index that is already taken gives the caption made before. Were a second
    // one made, labelsOf(5) below would count three.
    EXPECT_EQ(map->ensureLabel(pipe, 0), first);
    // A line's caption gets kind 21 at index 0 and 22 at index 1, while a point's gets 20.
    EXPECT_EQ(first->kind(), 21);
    EXPECT_EQ(second->kind(), 22);
    EXPECT_EQ(nodeLabel->kind(), 20);
    EXPECT_EQ(first->layer(), pipes);
    EXPECT_EQ(first->owner(), 5);
    EXPECT_EQ(second->labelIndex(), 1);
    // The pipe's middle is (50, 0) and its direction (1, 0), so the normal is (0, 1). Index 0 goes
    // 4 along it and index 1 goes 4 the other way. A point has no direction, so its caption is
    // moved by 4 on both axes.
    EXPECT_EQ(first->points(), QList<QPointF> {QPointF(50, 4)});
    EXPECT_EQ(second->points(), QList<QPointF> {QPointF(50, -4)});
    EXPECT_EQ(nodeLabel->points(), QList<QPointF> {QPointF(104, 4)});
    EXPECT_EQ(first->id(), 8);
    EXPECT_EQ(map->label(5, 1), second);
    EXPECT_EQ(map->labelsOf(5).size(), 2);
    // A caption cannot own a caption: the request is refused with an exception.
    EXPECT_THROW(map->ensureLabel(first, 0), EMapError);
}

// A new caption takes the next id, which no feature has while ids remain;
// the last id, once taken, is refused rather than given twice.
TEST_F(LayersTest, ANewCaptionTakesTheNextIdAndTheLastOnlyOnce)
{
    const std::int32_t last = std::numeric_limits<std::int32_t>::max();
    // Raises the largest id to one below the limit, so exactly one id is left for a new feature.
    pipes->addFeature(last - 1, 153, FeatureShape::Point, {QPointF(0, 9)});
    Feature* first = map->ensureLabel(pipe, 0);
    EXPECT_EQ(first->id(), last);
    EXPECT_EQ(map->label(5, 0), first);
    EXPECT_EQ(pipes->rows().back(), first->row());
    // Taken before the refused call to show that it fails before adding a row: a row left behind
    // without an id or an owner would belong to nobody.
    const FeatureStore::Row rows = map->store().size();
    EXPECT_THROW(map->ensureLabel(pipe, 1), EMapError);
    EXPECT_EQ(map->store().size(), rows);
    EXPECT_EQ(map->labelsOf(5).size(), 1);
}

TEST_F(LayersTest, ACaptionIndexIsTakenOnce)
{
    Feature* label = pipes->addFeature(40, 21, FeatureShape::Point, {QPointF(1, 1)});
    map->linkLabel(label, 5, 0);
    Feature* again = pipes->addFeature(41, 21, FeatureShape::Point, {QPointF(1, 1)});
    EXPECT_THROW(map->linkLabel(again, 5, 0), EMapError);
    // Index 0 of feature 6 is still free, so this is refused for another reason: the pipe's kind
    // is not one of a caption.
    EXPECT_THROW(map->linkLabel(pipe, 6, 0), EMapError);
}

TEST_F(LayersTest, CreateLayerTakesAThemeByKeyOrNone)
{
    const ComPtr<ILayerThemes> themes = hostCall(makeComObject<Application>(), &IApplication::get_Themes);
    const ComPtr<ILayerTheme> heat = hostCall(themes, &ILayerThemes::get_Item, 0);
    EXPECT_EQ(hostCall(heat, &ILayerTheme::get_Name), heatNetworks);
    const std::int32_t key = hostCall(heat, &ILayerTheme::get_Key);

    const ComPtr<IGroupLayer> root = hostCall(map, &IMap::get_LayerRoot);
    // The first number is the place among the parent's children: 0 puts the new layer before the
    // group, as the check of the root's first child shows. In the calls of this test, the number
    // after it is 0 when a theme's key follows and -1 when the layer gets no theme.
    const ComPtr<IMapLayer> created
        = hostCall(map, &IMap::CreateLayer, QStringLiteral("GraphicLayer"), root.get(), 0, 0, key);
    MapLayer* layer = map->layer(hostCall(created, &IMapLayer::get_Identifier));
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->id(), 11);
    EXPECT_EQ(layer->themeName(), heatNetworks);
    // The kind comes from the theme, as the call itself names only a graphic layer.
    EXPECT_EQ(layer->kind(), NetworkLayerKind);
    EXPECT_EQ(map->root()->children().first().get(), layer);

    const ComPtr<IMapLayer> plain
        = hostCall(map, &IMap::CreateLayer, QStringLiteral("GraphicLayer"), root.get(), 0, -1, 0);
    EXPECT_EQ(map->layer(hostCall(plain, &IMapLayer::get_Identifier))->themeName(), QString());

    IMapLayer* none = nullptr;
    EXPECT_EQ(map->CreateLayer(QStringLiteral("RasterLayer"), root.get(), 0, -1, 0, &none), E_INVALIDARG);
    // A key that no theme has is an error and does not fall back to a layer without a theme.
    EXPECT_EQ(map->CreateLayer(QStringLiteral("GraphicLayer"), root.get(), 0, 0, 999, &none), E_INVALIDARG);
}

// Rows taken out of a layer come back where they stood, whatever rows were
// taken together, and the layer's searches see both changes.
TEST(MapLayerRows, RemovedRowsComeBackInTheirPlaces)
{
    struct Case
    {
        const char* what;
        std::vector<FeatureStore::Row> removed;
        // Rows of the layer: a long layer keeps rows that follow one another as runs.
        int count = 6;
    };
    const std::vector<Case> cases {
        {"the first", {0}},
        {"the last", {5}},
        {"apart, given out of order", {4, 1}},
        {"side by side with the last", {3, 4, 5}},
        {"every row", {0, 1, 2, 3, 4, 5}},
        {"a row twice and one the layer lacks", {2, 2, 99}},
        {"from the middle of a long layer", {20}, 40},
        {"the ends of a long layer and rows around its middle", {0, 15, 16, 17, 39}, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<Map> map = makeComObject<Map>();
        MapLayer* layer = map->addLayer(MapLayer::Type::Graphic, 1, QStringLiteral("Сеть"));
        // The map is new and has one layer, so a row's number equals its position and the numbers
        // in the cases can be read as either. The points stand 10 apart.
        for (int i = 0; i < c.count; ++i) {
            layer->addFeature(i + 1, 153, FeatureShape::Point, {QPointF(10 * i, 0)});
        }
        const std::vector<FeatureStore::Row> before(layer->rows().begin(), layer->rows().end());
        const std::uint64_t revision = map->store().revision();
        // Selected first, because a row that leaves its layer must leave the selection as well.
        map->store().setSelected(c.removed.front(), true);
        const auto placed = layer->removeRows(c.removed);
        EXPECT_NE(map->store().revision(), revision);
        EXPECT_FALSE(map->store().isSelected(c.removed.front()));
        for (const auto& [position, row] : placed) {
            // The position is the one held before the removal began, not one shifted by rows
            // already taken out. Rows 4 and 1 come with positions 4 and 1, whichever was given
            // first.
            EXPECT_EQ(before[position], row);
            EXPECT_EQ(std::count(layer->rows().begin(), layer->rows().end(), row), 0);
            // The square reaches 1 to each side of the point, so it cannot touch a neighbour 10
            // away.
            EXPECT_TRUE(layer->rowsIn(QRectF(10 * row - 1, -1, 2, 2)).empty());
        }
        // Also rules out repeated or invented entries: {2, 2, 99} leaves five of six rows, so
        // exactly one entry may be returned.
        EXPECT_EQ(layer->rows().size() + placed.size(), before.size());
        layer->restoreRows(placed);
        EXPECT_TRUE(std::ranges::equal(layer->rows(), before));
        for (const auto& entry : placed) {
            EXPECT_EQ(layer->rowsIn(QRectF(10 * entry.second - 1, -1, 2, 2)).size(), 1u);
        }
    }
}

// Deletions, their undos and redos in any order leave a long layer as a
// plain list of rows would be, runs and all, and its searches agree.
TEST(MapLayerRows, DeletionsUndoneAndRedoneMatchAPlainList)
{
    constexpr int Count = 200;
    ComPtr<Map> map = makeComObject<Map>();
    MapLayer* layer = map->addLayer(MapLayer::Type::Graphic, 1, QStringLiteral("Сеть"));
    for (int i = 0; i < Count; ++i) {
        layer->addFeature(i + 1, 153, FeatureShape::Point, {QPointF(10 * i, 0)});
    }
    // One deletion as an undo list needs it: the rows before it, the rows asked for, which may
    // hold repeats or rows already gone, and the rows really taken with their positions.
    struct Step
    {
        std::vector<FeatureStore::Row> before;
        std::vector<FeatureStore::Row> chosen;
        std::vector<std::pair<std::size_t, FeatureStore::Row>> placed;
    };
    std::vector<FeatureStore::Row> model(layer->rows().begin(), layer->rows().end());
    std::vector<Step> undo;
    std::vector<Step> redo;
    std::mt19937 random(87);
    for (int k = 0; k < 120; ++k) {
        SCOPED_TRACE(k);
        // Two in five rounds undo and one in five redoes. The others delete, as does a round whose
        // own list is empty, so the first round always deletes.
        const unsigned action = random() % 5;
        if (action < 2 && !undo.empty()) {
            Step step = std::move(undo.back());
            undo.pop_back();
            layer->restoreRows(step.placed);
            model = step.before;
            redo.push_back(std::move(step));
        } else if (action == 2 && !redo.empty()) {
            Step step = std::move(redo.back());
            redo.pop_back();
            // The undo has brought the layer back to its state before this deletion, so the same
            // request must return the same rows and positions as the first time.
            EXPECT_EQ(layer->removeRows(step.chosen), step.placed);
            std::erase_if(model, [&](FeatureStore::Row row) { return std::ranges::count(step.chosen, row) > 0; });
            undo.push_back(std::move(step));
        } else if (!model.empty()) {
            // A stretch of the layer as it is now, and a few rows anywhere.
            Step step {model, {}, {}};
            const std::size_t first = random() % model.size();
            const std::size_t length = 1 + random() % 40;
            for (std::size_t i = first; i < std::min(model.size(), first + length); ++i) {
                step.chosen.push_back(model[i]);
            }
            for (int i = 0; i < 3; ++i) {
                // Drawn from all the rows ever added, so some may be gone already or be in the
                // stretch above: removeRows has to pass over both.
                step.chosen.push_back(static_cast<FeatureStore::Row>(random() % Count));
            }
            step.placed = layer->removeRows(step.chosen);
            std::erase_if(model, [&](FeatureStore::Row row) { return std::ranges::count(step.chosen, row) > 0; });
            undo.push_back(std::move(step));
            // A fresh deletion ends the redo chain, since the positions kept there belong to a
            // list of rows that will not come back.
            redo.clear();
        }
        ASSERT_TRUE(std::ranges::equal(layer->rows(), model));
        const auto probe = static_cast<FeatureStore::Row>(random() % Count);
        EXPECT_EQ(layer->rowsIn(QRectF(10 * probe - 1, -1, 2, 2)).size(), std::ranges::count(model, probe) > 0 ? 1u : 0u);
    }
}

// The map's extent is the bounds of its layers' points, whether they are
// held as whole numbers of any scale or as doubles, to the bit and to the
// sign of a zero; rows out of every layer and moved positions count as the
// layers hold them.
TEST(MapExtentTest, TheExtentIsTheBoundsOfEveryPointToTheBit)
{
    std::mt19937_64 random(41);
    std::uniform_int_distribution<int> digits(0, 5);
    std::uniform_int_distribution<std::int64_t> whole(-2'000'000'000, 2'000'000'000);
    std::uniform_int_distribution<int> count(0, 5);
    std::uniform_real_distribution<double> anyDouble(-1e9, 1e9);
    // Kinds 0 and 1 give the two zeros, 2 a double with no short decimal form, and the rest a
    // whole number of tenths-free units divided by a power of ten: 1234567890 becomes 123456789
    // and, with two digits, 1234567.89.
    const auto coordinate = [&](int kind) -> double {
        switch (kind) {
        case 0:
            return 0.0;
        case 1:
            return -0.0;
        case 2:
            return anyDouble(random);
        default:
            return double(whole(random) / 10) / std::pow(10.0, digits(random));
        }
    };
    for (int trial = 0; trial < 60; ++trial) {
        SCOPED_TRACE(trial);
        const ComPtr<Map> map = makeComObject<Map>();
        MapLayer* first = map->addLayer(MapLayer::Type::Graphic, 1, QStringLiteral("a"));
        MapLayer* second = map->addLayer(MapLayer::Type::Graphic, 2, QStringLiteral("b"));
        // Most maps hold whole numbers only; a few rows of doubles and zeros of either sign.
        std::uniform_int_distribution<int> kinds(0, trial % 3 == 0 ? 3 : 12);
        std::vector<FeatureStore::Row> rows;
        for (int id = 1; id <= 200; ++id) {
            QList<QPointF> points;
            // May be 0, which adds a row without points: it must not pull the extent towards the
            // origin.
            const int n = count(random);
            for (int i = 0; i < n; ++i) {
                points.append(QPointF(coordinate(kinds(random)), coordinate(kinds(random))));
            }
            MapLayer* layer = id % 3 == 0 ? second : first;
            rows.push_back(layer->addRow(id, n > 1 ? 36 : 153, points.constData(), points.size()));
        }
        // A row whose positions moved elsewhere, and rows no layer holds any more.
        const QList<QPointF> moved {QPointF(-5e9, 1), QPointF(3, 7e9), QPointF(0.5, -0.25)};
        // Both -5e9 and 7e9 lie beyond the 1e9 that the drawn coordinates stay within, so this row
        // alone sets two sides of the extent. An extent kept from the old positions would be
        // plainly wrong.
        map->store().setPoints(rows[10], FeatureShape::Line, moved.constData(), moved.size());
        if (trial % 2 == 0) {
            // Ids 4 and 5, neither divisible by 3, so both rows are in the first layer, from which
            // they are taken.
            const FeatureStore::Row gone[] = {rows[3], rows[4]};
            first->removeRows(gone);
        }
        const QRectF expected = extentPointByPoint(*map);
        const QRectF extent = map->extent();
        // The bits are compared because == takes 0.0 and -0.0 for equal and would miss a zero of
        // the wrong sign.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(extent.left()), std::bit_cast<std::uint64_t>(expected.left()));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(extent.top()), std::bit_cast<std::uint64_t>(expected.top()));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(extent.right()), std::bit_cast<std::uint64_t>(expected.right()));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(extent.bottom()), std::bit_cast<std::uint64_t>(expected.bottom()));
    }
    // A map without layers has the null rectangle as its extent.
    EXPECT_EQ(makeComObject<Map>()->extent(), QRectF());
}

// A new caption of a line of one segment lies where the way for lines of
// any number of segments puts it: beside the segment's middle, to the bit.
TEST(MapCaptionPlaceTest, ACaptionOfAOneSegmentLineLiesWhereTheGeneralWayPutsIt)
{
    const ComPtr<Map> map = makeComObject<Map>();
    MapLayer* pipes = map->addLayer(MapLayer::Type::Graphic, 1, QStringLiteral("a"));
    const double offset = map->labelOffset();
    // The general way: the anchor, the segment it lies on, the normal.
    const auto general = [&](FeatureStore::Row owner, std::int32_t index) {
        const FeatureStore& store = map->store();
        QPointF place = store.anchor(owner);
        const PointSpan points = store.points(owner);
        // The ends of the whole line stand in when no segment passes the test below, as when both
        // ends coincide. The length is then 0 and the normal falls back to (0, 1) instead of
        // dividing by zero.
        QPointF a = points.first();
        QPointF b = points.last();
        for (qsizetype i = 1; i < points.size(); ++i) {
            const QPointF p1 = points.at(i - 1);
            const QPointF p2 = points.at(i);
            if ((p2.x() - p1.x() != 0 || p2.y() - p1.y() != 0) && distanceToSegment(place, p1, p2) < 1e-9) {
                a = p1;
                b = p2;
                break;
            }
        }
        const double length = QLineF(a, b).length();
        const QPointF normal
            = length > 0 ? QPointF(-(b.y() - a.y()) / length, (b.x() - a.x()) / length) : QPointF(0, 1);
        // Even indexes go to one side and odd ones to the other, a step further out for each pair:
        // indexes 0 to 3 give 1, -1, 2 and -2 times the offset.
        return place + normal * (index % 2 == 0 ? 1.0 : -1.0) * offset * (1 + index / 2);
    };
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> coordinate(-1e7, 1e7);
    std::uniform_int_distribution<int> digits(0, 4);
    // Gives whole multiples of 0.0001 of varying size: 1234.5678 with two digits becomes 123457 /
    // 10000 = 12.3457.
    const auto rounded = [&] { return std::round(coordinate(random) * std::pow(10.0, digits(random))) / 1e4; };
    std::int32_t id = 1;
    for (int trial = 0; trial < 400; ++trial) {
        QList<QPointF> ends {QPointF(rounded(), rounded()), QPointF(rounded(), rounded())};
        if (trial % 50 == 0) {
            ends[1] = ends[0]; // no length
        } else if (trial % 50 == 1) {
            // Has a length, but one no greater than about the 1e-9 within which the general way
            // looks for the segment. Doubles above 8388608 lie about 1.9e-9 apart, so there the
            // sum is rounded to a neighbouring value.
            ends[1] = ends[0] + QPointF(1e-9, 0);
        } else if (trial % 7 == 0) {
            ends = {QPointF(coordinate(random), coordinate(random)), QPointF(coordinate(random), coordinate(random))};
        }
        const FeatureStore::Row owner = pipes->addRow(id++, 36, ends.constData(), ends.size());
        for (std::int32_t index = 0; index < 4; ++index) {
            const QPointF expected = general(owner, index);
            const FeatureStore::Row caption = map->ensureLabelRow(owner, index);
            const QPointF place = map->store().points(caption).first();
            EXPECT_EQ(std::bit_cast<std::uint64_t>(place.x()), std::bit_cast<std::uint64_t>(expected.x())) << trial;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(place.y()), std::bit_cast<std::uint64_t>(expected.y())) << trial;
            // Only index 0 has a kind of its own; the later ones share 22.
            EXPECT_EQ(map->store().kind(caption), index == 0 ? 21 : 22);
        }
        // The four captions have taken the ids after their owner's: owner 1 is followed by
        // captions 2 to 5, so the next owner must be 6. Counting on from id alone would meet an id
        // already in use.
        id = map->nextFeatureId();
    }
}
