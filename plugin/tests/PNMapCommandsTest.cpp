/*
 * Drives the pipe-network map commands from simulated clicks and checks what they pick, select,
 * write and report. The base fixture prepares a map with one active heating layer; a test normally
 * puts its features on the layers first, then opens the map, then clicks through a command or
 * calls the plugin function directly. Picking underlies data input and highlighting, so its
 * ranking is pinned down first. The commands share state through feature selection, the "_State"
 * attribute of valves and the map's named values SubNetX and SubNetY, which let a switched valve
 * repeat an earlier highlight.
 */
#include "plugin/PNMapCommands.h"

#include "HostFixture.h"
#include "host/api/HostCalls.h"
#include "host/core/GraphService.h"
#include "host/core/ModelPoint.h"
#include "plugin/HAttrDlg.h"
#include "plugin/PNNetBuild.h"
#include "plugin/PipeNets.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace {

// Command names as click() takes them. The two Flash commands differ in whether closed valves cut
// the highlighted network.
const QString Data = QStringLiteral("Tvane_Data");
const QString Commutation = QStringLiteral("Tvane_Commutation");
const QString Flash = QStringLiteral("Tvane_FlashConnected");
const QString FlashIgnoringValves = QStringLiteral("Tvane_FlashConnected.NoCommutator");
const QString HeatTheme = QStringLiteral("Тепловые сети");
const QString WaterTheme = QStringLiteral("Водопроводные сети");

// Keeps the argument a 32-bit integer, the type stateOf() compares against.
OleVariant state(std::int32_t value)
{
    return OleVariant(value);
}

// A map prepared for the calculation with one heating-network layer, the
// active one, open in its window.
class PNMapCommandsTest : public HostFixture
{
protected:
    // Leaves the map unopened, so that a test or a derived fixture can still add features before
    // it calls open(). The layer is made active because data input and valve switching do nothing
    // without a suitable active layer.
    void SetUp() override
    {
        HostFixture::SetUp();
        m_item = addMap(true, true);
        m_map = m_item->map();
        m_pipes = addPipeLayer(m_map);
        m_map->setActiveLayer(m_pipes);
    }

    void open() { m_project->openMap(m_item.get()); }

    static ComPtr<IPoint> point(double x, double y) { return makeComObject<ModelPointObject>(QPointF(x, y)); }

    static Feature* pipe(MapLayer* layer, const QList<QPointF>& points) { return addLine(layer, 36, points); }

    // The class of the modal window a click in the data-input mode opens,
    // closed unconfirmed; empty when none opens.
    QString dialogOpenedBy(double x, double y)
    {
        QString shown;
        // The timer has to be queued before the click: a modal window blocks click() in its own
        // event loop, and only something already waiting there can read the window's class and
        // close it.
        QTimer::singleShot(0, [&] {
            if (QWidget* window = QApplication::activeModalWidget()) {
                shown = QString::fromLatin1(window->metaObject()->className());
                window->close();
            }
        });
        EXPECT_EQ(click(m_item.get(), Data, x, y), S_OK);
        // When no window opened, the timer is still pending. It must fire here, while the local
        // string it captured by reference is alive, and not during a later click.
        QApplication::processEvents();
        return shown;
    }

    static std::int32_t stateOf(Feature* feature) { return feature->attribute(QStringLiteral("_State")).toInt(); }

    // Walks every layer, so a stray selection outside the active one shows up too. Sorting makes
    // the result independent of layer and feature order, so expected lists must be written in
    // sorted order.
    QStringList selectedNames() const
    {
        QStringList names;
        for (MapLayer* layer : m_map->layers()) {
            for (const ComPtr<Feature>& feature : layer->features()) {
                if (feature->isSelected()) {
                    names.append(feature->attribute(QStringLiteral("Name")).toString());
                }
            }
        }
        names.sort();
        return names;
    }

    OleVariant stored(const QString& name) const { return m_item->namedValues()->value(name); }

    // The counted reference to the map item; the two pointers below are plain and keep nothing
    // alive themselves.
    ComPtr<ProjectMap> m_item;
    Map* m_map = nullptr;
    MapLayer* m_pipes = nullptr;
};

// Returns its argument so that it can wrap the call that creates the feature.
Feature* named(Feature* feature, const QString& name)
{
    feature->setAttribute(QStringLiteral("Name"), OleVariant(name));
    return feature;
}

} // namespace

// ---------------------------------------------------------------------------
// Picking

TEST_F(PNMapCommandsTest, PickingRanksByClassThenTheNearest)
{
    // Each case is clicked at (0, 0) with a tolerance of 10 view units, so the coordinates below
    // read directly as offsets from the click.
    struct Case
    {
        const char* name;
        // Builds the features on the layer and answers the one to be picked (null for none).
        std::function<Feature*(MapLayer*)> build;
        // Map units per view unit: the tolerance of 10 reaches 10 map units at 1 and 20 at 2.
        double viewScale = 1;
    };
    // Kinds used here: 153 is a node, 127 and 151 are consumers, 152 the source, 98 a pump, 36 a
    // pipe and 60 a valve. The cases together fix the ranking: a selected object first, then node,
    // consumer, source and pipe, with distance deciding only within a rank. A pump competes by its
    // symbol, which sits at the middle of its line.
    const Case cases[] = {
        {"a selected pipe under a node",
            [](MapLayer* layer) {
                // Pipe and node are both at distance 0, and a node would normally win; only the
                // selection turns the choice to the pipe.
                Feature* line = pipe(layer, {{-50, 0}, {50, 0}});
                line->setSelected(true);
                addPoint(layer, 153, {0, 0});
                return line;
            }},
        {"a consumer over a pipe",
            [](MapLayer* layer) {
                pipe(layer, {{-50, 0}, {50, 0}});
                return addPoint(layer, 127, {0, 0});
            }},
        {"the source at a pipe's end",
            [](MapLayer* layer) {
                Feature* source = addPoint(layer, 152, {0, 0});
                pipe(layer, {{0, 0}, {100, 0}});
                return source;
            }},
        {"the source's symbol over the pipe that starts there",
            [](MapLayer* layer) {
                // The second pipe runs exactly through the click while the source's point is 3
                // away, so plain distance would give the wrong answer.
                Feature* source = addPoint(layer, 152, {3, 0});
                pipe(layer, {{3, 0}, {3, 100}});
                pipe(layer, {{-100, 0}, {100, 0}});
                return source;
            }},
        {"a node farther than a pipe",
            [](MapLayer* layer) {
                // The pipe is at distance 0 and the node 8 away, still inside the tolerance, so
                // rank beats distance.
                pipe(layer, {{-50, 0}, {50, 0}});
                return addPoint(layer, 153, {8, 0});
            }},
        {"a node farther than a consumer",
            [](MapLayer* layer) {
                addPoint(layer, 151, {0, 0});
                return addPoint(layer, 153, {4, 0});
            }},
        {"a consumer farther than the source",
            [](MapLayer* layer) {
                addPoint(layer, 152, {0, 0});
                return addPoint(layer, 151, {3, 0});
            }},
        {"a selected consumer farther than a node",
            [](MapLayer* layer) {
                // Selection outweighs both rank and distance: the node is unselected at 0, the
                // consumer selected at 2.
                addPoint(layer, 153, {0, 0});
                Feature* consumer = addPoint(layer, 127, {2, 0});
                consumer->setSelected(true);
                return consumer;
            }},
        {"the nearer of two selected",
            [](MapLayer* layer) {
                // Among selected objects distance decides: the pipe is 5 away, the node 1.
                pipe(layer, {{-50, 5}, {50, 5}})->setSelected(true);
                Feature* node = addPoint(layer, 153, {1, 0});
                node->setSelected(true);
                return node;
            }},
        {"the nearer of two consumers",
            [](MapLayer* layer) {
                // Kinds 127 and 151 share one rank, so the one 2 away beats the one 7 away.
                addPoint(layer, 127, {0, 7});
                return addPoint(layer, 151, {0, -2});
            }},
        {"a pump nearer than a pipe",
            [](MapLayer* layer) {
                pipe(layer, {{-50, 3}, {50, 3}});
                return addLine(layer, 98, {{-5, -1}, {5, -1}});
            }},
        {"a pump",
            [](MapLayer* layer) {
                return addLine(layer, 98, {{-5, -5}, {5, 5}});
            }},
        {"a pump's symbol before the node beside it",
            [](MapLayer* layer) {
                // The pump's middle is exactly on the click and the node is 8 away, so here the
                // node's higher rank does not help it.
                addPoint(layer, 153, {8, 0});
                return addLine(layer, 98, {{-5, 0}, {5, 0}});
            }},
        {"a vertical pump's symbol before the node beside it",
            [](MapLayer* layer) {
                addPoint(layer, 153, {0, 8});
                return addLine(layer, 98, {{0, 5}, {0, -5}});
            }},
        {"a pump's symbol whose middle the click is on, its line bent",
            [](MapLayer* layer) {
                // The line is 3 + 8 + 3 = 14 long, so its middle lies 7 along it: 3 up the first
                // leg and 4 along the second, which is (0, 0).
                addPoint(layer, 153, {-9, 0});
                return addLine(layer, 98, {{-4, -3}, {-4, 0}, {4, 0}, {4, 3}});
            }},
        {"a node under the click before a pump's symbol beside it",
            [](MapLayer* layer) {
                // The pump's line passes through the click, but its middle is at (3, 0). The node,
                // 1 away, therefore wins, which shows that touching the line is not enough.
                Feature* node = addPoint(layer, 153, {1, 0});
                addLine(layer, 98, {{-2, 0}, {8, 0}});
                return node;
            }},
        {"of nodes whose symbols all cover the click, the one whose middle is nearest",
            [](MapLayer* layer) {
                // Distances to the three middles are 4, about 1.4 and 3. The nearest is added
                // second, so neither the first nor the last feature found can pass by luck.
                addPoint(layer, 153, {4, 0});
                Feature* nearest = addPoint(layer, 153, {1, 1});
                addPoint(layer, 153, {-3, 0});
                return nearest;
            }},
        {"at a small scale, of the consumers around the source, the one nearest the click",
            [](MapLayer* layer) {
                // At a scale of 100 the tolerance spans 1000 map units and takes in the whole
                // group. Consumers outrank the source at distance 0, and of those at 300, about 64
                // and 200 the second is nearest.
                addPoint(layer, 152, {0, 0});
                addPoint(layer, 127, {300, 0});
                Feature* nearest = addPoint(layer, 127, {50, -40});
                addPoint(layer, 151, {-200, 0});
                return nearest;
            },
            100},
        {"the nearer of two nodes",
            [](MapLayer* layer) {
                Feature* nearer = addPoint(layer, 153, {1, 0});
                addPoint(layer, 153, {-6, 0});
                return nearer;
            }},
        {"a selected valve is no network object",
            [](MapLayer* layer) {
                // The valve is selected and directly under the click, yet it is passed over
                // because its kind is not pickable; the pipe 1 away is taken.
                addPoint(layer, 60, {0, 0})->setSelected(true);
                return pipe(layer, {{-50, 1}, {50, 1}});
            }},
        {"nothing within ten view units",
            [](MapLayer* layer) {
                // One unit past the tolerance, so the pick answers null.
                addPoint(layer, 153, {11, 0});
                return nullptr;
            }},
        {"ten view units at a scale of two",
            [](MapLayer* layer) {
                // Within reach only because of the scale: 10 view units are 20 map units here,
                // while at a scale of 1 a distance of 15 would miss.
                return addPoint(layer, 153, {15, 0});
            },
            2},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh layer per case keeps the features of earlier cases, which lie around the same
        // point, out of the pick.
        MapLayer* layer = addPipeLayer(m_map);
        Feature* expected = c.build(layer);
        // Set for every case, so that an unusual scale does not carry over into the next one.
        m_map->view()->setScale(c.viewScale);
        const ComPtr<IFeature> picked = PickNetworkFeature(*m_adapter, layer, point(0, 0).get(), 10);
        // The feature is converted to the interface type before comparing, since that is the kind
        // of pointer the pick returns.
        EXPECT_EQ(picked.get(), expected ? static_cast<IFeature*>(expected) : nullptr);
    }
}

TEST_F(PNMapCommandsTest, DataInputPicksByClassAcrossEveryPipeLayer)
{
    // The active layer holds a pipe; a second pipe layer a node, which wins wherever it lies within reach.
    Feature* line = pipe(m_pipes, {{-50, 4}, {50, 4}});
    MapLayer* second = addPipeLayer(m_map);
    Feature* node = addPoint(second, 153, {0, 6});
    open();
    const std::vector<std::pair<QPointF, Feature*>> clicks {
        {{0, 5}, node}, // the node's symbol covers the click, the pipe is 1 away
        {{0, 0}, node}, // the node's symbol 1 away, the pipe 4
        {{8, 3}, node}, // the pipe 1 away, the node's symbol 3.5: a node comes first
        {{16, 4}, line}, // the node 11 away, beyond the tolerance
        {{30, 4}, line}, // the node beyond the tolerance
    };
    for (const auto& [at, expected] : clicks) {
        SCOPED_TRACE(testing::Message() << at.x() << " " << at.y());
        // The previous click leaves its object selected, and a selected object comes before any
        // rank; without clearing, the first pick would influence the later ones.
        m_map->clearSelection();
        // The window's class does not matter here. These features lack the attributes a dialog
        // needs, and the helper closes whatever modal window comes up.
        dialogOpenedBy(at.x(), at.y());
        EXPECT_TRUE(expected->isSelected());
        // The two flags add up as integers: exactly one of the pair may be selected.
        EXPECT_EQ(line->isSelected() + node->isSelected(), 1);
    }
}

// ---------------------------------------------------------------------------
// Data input

TEST_F(PNMapCommandsTest, AClickInDataInputOpensTheDialogOfTheObjectsKind)
{
    // A kind, the class of the dialog it opens and the numeric attributes the feature is given so
    // that the dialog can open.
    struct Case
    {
        std::int32_t kind;
        const char* dialog;
        QStringList attributes;
    };
    const QList<Case> cases {
        {36, "TFormHeatPipe", {"D", "D2", "L", "K", "R", "H1", "H2"}},
        {98, "TFormHeatPump", {"Pnom", "H"}},
        {127, "TFormHeatUser", {"Q", "Qhw", "DH", "H"}},
        {151, "TFormHeatUser", {"Q", "Qhw", "DH", "H"}},
        {152, "TFormHeatSrc", {"P1", "P2", "H"}},
        {153, "TFormHeatNode", {"Z"}},
    };
    QList<Feature*> features;
    for (qsizetype i = 0; i < cases.size(); ++i) {
        // Objects stand 1000 apart, far beyond the picking tolerance, so each click can reach only
        // its own. Lines extend 10 to either side, which puts their middle at the clicked point.
        const QPointF place(1000.0 * double(i), 0);
        Feature* feature = cases[i].kind == 36 || cases[i].kind == 98
            ? addLine(m_pipes, cases[i].kind, {place - QPointF(10, 0), place + QPointF(10, 0)})
            : addPoint(m_pipes, cases[i].kind, place);
        named(feature, QStringLiteral("Объект"));
        for (const QString& name : cases[i].attributes) {
            feature->setAttribute(name, OleVariant(1.0));
        }
        feature->setAttribute(QStringLiteral("ExpDate"), OleVariant::date(40000));
        features.append(feature);
    }
    open();

    for (qsizetype i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].kind);
        // Taken anew for each click, because the map is to be updated exactly once per click; for
        // refreshes only an increase is required.
        const int updates = m_map->updateCount();
        const int refreshes = m_map->refreshCount();
        EXPECT_EQ(dialogOpenedBy(1000.0 * double(i), 0), QString::fromLatin1(cases[i].dialog));
        EXPECT_TRUE(features[i]->isSelected());
        EXPECT_EQ(m_map->updateCount(), updates + 1);
        EXPECT_GT(m_map->refreshCount(), refreshes);
        // Closed unconfirmed: nothing written.
        EXPECT_EQ(features[i]->attribute(QStringLiteral("Name")).toString(), QStringLiteral("Объект"));
    }
}

TEST_F(PNMapCommandsTest, DataInputOpensNothingOffTheHeatingNetwork)
{
    Feature* node = addPoint(m_pipes, 153, {0, 0}, {{QStringLiteral("Z"), OleVariant(1.0)}});
    addPoint(m_pipes, 60, {500, 0});
    MapLayer* water = addPipeLayer(m_map, WaterTheme);
    // Has a height just as the heating node does, so only the theme of its layer can be the reason
    // no dialog opens.
    Feature* waterNode = addPoint(water, 153, {1000, 0}, {{QStringLiteral("Z"), OleVariant(1.0)}});
    open();

    // A valve is no object with a dialog; the map is still updated.
    int updates = m_map->updateCount();
    EXPECT_EQ(dialogOpenedBy(500, 0), QString());
    EXPECT_EQ(m_map->updateCount(), updates + 1);

    // Nothing under the cursor.
    EXPECT_EQ(dialogOpenedBy(300, 300), QString());

    // The active layer of another theme is not looked at.
    m_map->setActiveLayer(water);
    updates = m_map->updateCount();
    EXPECT_EQ(dialogOpenedBy(1000, 0), QString());
    EXPECT_FALSE(waterNode->isSelected());
    // Unlike the click on the valve, which still updates the map, a click with the wrong theme
    // active ends before any update.
    EXPECT_EQ(m_map->updateCount(), updates);

    // Nor is a map without an active layer.
    m_map->setActiveLayer(nullptr);
    EXPECT_EQ(dialogOpenedBy(0, 0), QString());
    EXPECT_FALSE(node->isSelected());
}

// The message names what the click found, by its name or where it lies, and
// the attribute it lacks.
struct MissingCase
{
    // Becomes part of the generated test's name, so it may hold only letters and digits.
    const char* name;
    std::int32_t kind;
    // One point for a point feature, more for a line.
    QList<QPointF> points;
    QList<std::pair<QString, OleVariant>> attributes;
    QPointF click;
    // Only the part that varies; the test puts the fixed opening sentence in front of it.
    const char16_t* sentence;
};

class PNMissingAttributes : public PNMapCommandsTest, public testing::WithParamInterface<MissingCase>
{
};

TEST_P(PNMissingAttributes, AreToldOfWithTheObjectByNameOrPlace)
{
    const MissingCase& c = GetParam();
    // Coordinates in the message follow the decimal separator, so it is pinned to a comma: 12.5
    // must appear as "12,5" whatever the machine's locale.
    const DecimalSeparatorScope comma(u',');
    // Must come before the click, since the message box would otherwise wait for an answer. The
    // texts are then read from m_boxes.
    answerMessageBoxes();
    Feature* feature = c.points.size() == 1 ? addPoint(m_pipes, c.kind, c.points.first(), c.attributes)
                                            : addLine(m_pipes, c.kind, c.points, c.attributes);
    // A copy, not a reference, so that the count after the click is compared with the true earlier
    // one. Looking up a missing attribute must not add it to the feature.
    const std::vector<FeatureAttribute> before = feature->attributes();
    open();
    EXPECT_EQ(click(m_item.get(), Data, c.click.x(), c.click.y()), S_OK);
    EXPECT_EQ(m_boxes,
        QStringList {QStringLiteral("Ошибка! Возможно в теме не определены необходимые атрибуты. ")
            + QString::fromUtf16(c.sentence)});
    EXPECT_TRUE(feature->isSelected());
    EXPECT_EQ(feature->attributes().size(), before.size());
}

// Only the first problem is told: a node with neither name nor height hears of "Name", a source
// without heads of "P1" alone. A blank name counts as present, so the check goes on to "Z", but
// the message then gives the place instead. A pipe is placed by its first point, (-50; 20),
// although the click is at (0, 20).
INSTANTIATE_TEST_SUITE_P(PNMapCommands, PNMissingAttributes,
    testing::Values(MissingCase {"NodeWithoutAName", 153, {{0, 0}}, {}, {0, 0},
                        u"Узел в точке (0; 0) не открыт: нет атрибута «Name»."},
        MissingCase {"NamedNodeWithoutItsHeight", 153, {{1200, -350}}, {{"Name", OleVariant(QStringLiteral("ТК-5"))}},
            {1200, -350}, u"Узел «ТК-5» не открыт: нет атрибута «Z»."},
        MissingCase {"BlankNameAndAHeightThatIsNoNumber", 153, {{12.5, -3}},
            {{"Name", OleVariant(QStringLiteral(" "))}, {"Z", OleVariant(QStringLiteral("высоко"))}}, {12.5, -3},
            u"Узел в точке (12,5; -3) не открыт: атрибут «Z» не читается как число."},
        MissingCase {"PipeWithoutAName", 36, {{-50, 20}, {50, 20}}, {}, {0, 20},
            u"Участок трубопровода с началом в точке (-50; 20) не открыт: нет атрибута «Name»."},
        MissingCase {"SourceWithoutItsHeads", 152, {{0, 0}},
            {{"Name", OleVariant(QStringLiteral("Котельная «Северная»"))}}, {0, 0},
            u"Источник «Котельная «Северная»» не открыт: нет атрибута «P1»."}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(PNMapCommandsTest, DataInputSelectsOnlyTheObjectItOpensAndASelectionComesFirst)
{
    Feature* line = named(pipe(m_pipes, {{-50, 0}, {50, 0}}), QStringLiteral("Участок"));
    // The pipe needs its full set of attributes, or the later clicks would bring up a message
    // instead of its dialog.
    for (const char* name : {"D", "D2", "L", "K", "R", "H1", "H2"}) {
        line->setAttribute(QString::fromLatin1(name), OleVariant(100.0));
    }
    line->setAttribute(QStringLiteral("ExpDate"), OleVariant::date(40000));
    named(addPoint(m_pipes, 153, {0, 0}, {{QStringLiteral("Z"), OleVariant(1.0)}}), QStringLiteral("Узел"));
    // Selected beforehand but about 57 away from the click, so it is out of reach: it must not
    // win, and must lose its selection.
    named(addPoint(m_pipes, 127, {40, 40}), QStringLiteral("Дом"))->setSelected(true);
    open();
    EXPECT_EQ(dialogOpenedBy(0, 0), QStringLiteral("TFormHeatNode"));
    EXPECT_EQ(selectedNames(), QStringList {QStringLiteral("Узел")});
    // Both selected: the node's symbol is the nearer.
    line->setSelected(true);
    EXPECT_EQ(dialogOpenedBy(0, 0), QStringLiteral("TFormHeatNode"));
    EXPECT_EQ(selectedNames(), QStringList {QStringLiteral("Узел")});
    // What is already selected comes first: a selected pipe wins over the node on it.
    m_map->clearSelection();
    line->setSelected(true);
    EXPECT_EQ(dialogOpenedBy(0, 0), QStringLiteral("TFormHeatPipe"));
    EXPECT_EQ(selectedNames(), QStringList {QStringLiteral("Участок")});
    EXPECT_EQ(dialogOpenedBy(30, 0), QStringLiteral("TFormHeatPipe"));
    EXPECT_EQ(selectedNames(), QStringList {QStringLiteral("Участок")});
}

// ---------------------------------------------------------------------------
// Valves

TEST(PNValveCycle, CycleLengthsByThemeAndKind)
{
    // Length 0 stands for a kind that is not switched under that theme.
    struct Case
    {
        // A reference is enough: the named themes live at namespace scope, and the temporary
        // string in the last row lives as long as the array, because it is bound in aggregate
        // initialisation.
        const QString& theme;
        std::int32_t kind;
        int length;
        bool heating;
    };
    // The theme matters as much as the kind: 45 has no cycle in a heating network, and 60 has none
    // in water supply. Water valves do have cycles but never carry the heating flag, which later
    // decides whether a switch repeats the highlighting.
    const Case cases[] = {
        {HeatTheme, 55, 2, true},
        {HeatTheme, 62, 2, true},
        {HeatTheme, 63, 4, true},
        {HeatTheme, 64, 2, true},
        {HeatTheme, 69, 2, true},
        {HeatTheme, 70, 3, true},
        {HeatTheme, 71, 2, true},
        {HeatTheme, 78, 2, true},
        {HeatTheme, 139, 2, true},
        {HeatTheme, 140, 2, true},
        {HeatTheme, 149, 2, true},
        {HeatTheme, 54, 0, false},
        {HeatTheme, 79, 0, false},
        {HeatTheme, 45, 0, false},
        {HeatTheme, 36, 0, false},
        {WaterTheme, 40, 2, false},
        {WaterTheme, 49, 2, false},
        {WaterTheme, 50, 4, false},
        {WaterTheme, 51, 0, false},
        {WaterTheme, 60, 0, false},
        {QStringLiteral("Газовые сети"), 60, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.theme.toStdString() + " " + std::to_string(c.kind));
        const TValveCycle cycle = ValveCycle(c.theme, c.kind);
        EXPECT_EQ(cycle.length, c.length);
        EXPECT_EQ(cycle.heatingValve, c.heating);
    }
}

TEST_F(PNMapCommandsTest, SwitchingAValveAdvancesItsStateRoundItsCycle)
{
    struct Case
    {
        const QString& theme;
        std::int32_t kind;
        // The state before; empty for none.
        OleVariant start;
        // The state after each switch.
        QList<std::int32_t> states;
        // What SwitchValve() returns. It is true only for heating valves, so a water valve changes
        // its state and still answers false.
        bool switched;
        // Whether the state is written (and the map refreshed).
        bool changes = true;
    };
    // The next state is (state + 1) modulo the cycle length. For kind 70 with length 3, a stored 7
    // gives 8 mod 3 = 2 and then 0, so an out-of-range state comes back into the cycle. A missing
    // state counts as 0, and its first switch gives 1.
    const Case cases[] = {
        {HeatTheme, 60, state(0), {1, 0}, true},
        {HeatTheme, 70, state(0), {1, 2, 0}, true},
        {HeatTheme, 63, state(1), {2, 3, 0, 1}, true},
        {HeatTheme, 149, state(1), {0, 1}, true},
        {HeatTheme, 60, OleVariant(), {1, 0}, true},
        {HeatTheme, 70, state(7), {2, 0}, true},
        {WaterTheme, 45, state(0), {1, 0}, false},
        {WaterTheme, 50, state(3), {0, 1}, false},
        {HeatTheme, 45, state(1), {1}, false, false},
        {WaterTheme, 60, state(1), {1}, false, false},
        {HeatTheme, 153, state(0), {0}, false, false},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.theme.toStdString() + " " + std::to_string(c.kind));
        MapLayer* layer = addPipeLayer(m_map, c.theme);
        m_map->setActiveLayer(layer);
        Feature* valve = addPoint(layer, c.kind, {0, 0});
        // An empty start leaves the attribute off altogether, which is a different case from
        // storing 0.
        if (!c.start.isEmpty()) {
            valve->setAttribute(QStringLiteral("_State"), c.start);
        }
        for (const std::int32_t expected : c.states) {
            const int refreshes = m_map->refreshCount();
            // The click is 3 units beside the valve and still hits it; a later test shows that 6
            // units miss.
            EXPECT_EQ(SwitchValve(*m_adapter, point(3, 0).get()), c.switched);
            EXPECT_EQ(stateOf(valve), expected);
            EXPECT_EQ(m_map->refreshCount(), refreshes + (c.changes ? 1 : 0));
        }
        // The valves of all cases stand at the same point. Hidden layers are not searched, so this
        // one cannot answer for the next case.
        layer->setVisible(false);
    }
}

TEST_F(PNMapCommandsTest, AValveThreeStatesRoundComesBackThroughItsMode)
{
    // Starts inside the cycle of three, so the clicks pass 2, wrap to 0 and return to 1.
    Feature* valve = addPoint(m_pipes, 70, {0, 0}, {{QStringLiteral("_State"), state(1)}});
    open();
    for (const std::int32_t expected : {2, 0, 1}) {
        EXPECT_EQ(click(m_item.get(), Commutation, 0, 0), S_OK);
        EXPECT_EQ(stateOf(valve), expected);
    }
}

TEST_F(PNMapCommandsTest, AClickWithoutAValveUnderTheCursorChangesNothing)
{
    Feature* valve = addPoint(m_pipes, 60, {0, 0}, {{QStringLiteral("_State"), state(0)}});
    open();
    const int refreshes = m_map->refreshCount();
    EXPECT_EQ(click(m_item.get(), Commutation, 6, 0), S_OK);
    EXPECT_EQ(stateOf(valve), 0);
    EXPECT_EQ(m_map->refreshCount(), refreshes);

    // A layer that cannot be picked from, or that is hidden, is not looked at.
    m_pipes->setSelectable(false);
    EXPECT_FALSE(SwitchValve(*m_adapter, point(0, 0).get()));
    // Restored first, so that being hidden is the only reason the next attempt fails.
    m_pipes->setSelectable(true);
    m_pipes->setVisible(false);
    EXPECT_FALSE(SwitchValve(*m_adapter, point(0, 0).get()));
    m_map->setActiveLayer(nullptr);
    EXPECT_FALSE(SwitchValve(*m_adapter, point(0, 0).get()));
    EXPECT_EQ(stateOf(valve), 0);
}

// ---------------------------------------------------------------------------
// Highlighting

// The source S, pipe A to a valve V (closed), pipe B on to the consumer C, and
// a pipe D of another network.
class PNHighlightTest : public PNMapCommandsTest
{
protected:
    // Parts join where their coordinates coincide: A ends and B begins at V's point (100, 0), and
    // C sits on B's far end. D lies 800 beyond C and touches nothing. The map is opened last, once
    // the network is complete.
    void SetUp() override
    {
        PNMapCommandsTest::SetUp();
        m_source = named(addPoint(m_pipes, 152, {0, 0}), QStringLiteral("S"));
        m_a = named(pipe(m_pipes, {{0, 0}, {100, 0}}), QStringLiteral("A"));
        m_valve = named(addPoint(m_pipes, 60, {100, 0}, {{QStringLiteral("_State"), state(1)}}), QStringLiteral("V"));
        m_b = named(pipe(m_pipes, {{100, 0}, {200, 0}}), QStringLiteral("B"));
        m_consumer = named(addPoint(m_pipes, 127, {200, 0}), QStringLiteral("C"));
        m_other = named(pipe(m_pipes, {{1000, 0}, {1100, 0}}), QStringLiteral("D"));
        open();
    }

    // Sorted as selectedNames() returns them. The closed valve belongs to the part it bounds; what
    // lies behind it does not.
    const QStringList m_upToTheValve {QStringLiteral("A"), QStringLiteral("S"), QStringLiteral("V")};
    const QStringList m_whole {
        QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("S"), QStringLiteral("V")};

    Feature* m_source = nullptr;
    Feature* m_a = nullptr;
    Feature* m_valve = nullptr;
    Feature* m_b = nullptr;
    Feature* m_consumer = nullptr;
    Feature* m_other = nullptr;
};

TEST_F(PNHighlightTest, ClosedValvesCutThePartOnlyWhenTheyAreHonoured)
{
    // D belongs to the other network, so it can leave the selection only if the command clears it.
    m_other->setSelected(true);
    const int viewRefreshes = m_map->view()->refreshCount();
    EXPECT_EQ(click(m_item.get(), Flash, 50, 0), S_OK);
    // What was selected before goes.
    EXPECT_EQ(selectedNames(), m_upToTheValve);
    EXPECT_GT(m_map->view()->refreshCount(), viewRefreshes);
    // The graph is needed only during the command; neither it nor the graph service may stay held
    // afterwards.
    EXPECT_FALSE(m_adapter->Network().HeldGraph);
    EXPECT_FALSE(m_adapter->HeldGraphService());

    EXPECT_EQ(click(m_item.get(), FlashIgnoringValves, 50, 0), S_OK);
    EXPECT_EQ(selectedNames(), m_whole);

    // A pipe with no nodes or neighbours is a network of its own.
    EXPECT_EQ(click(m_item.get(), Flash, 1050, 0), S_OK);
    EXPECT_EQ(selectedNames(), QStringList {QStringLiteral("D")});
}

TEST_F(PNHighlightTest, TheFirstPointOfTheFeatureClickedIsRemembered)
{
    EXPECT_FALSE(m_item->namedValues()->contains(QStringLiteral("SubNetX")));
    // The click is in the middle of B, yet the stored point is B's first, (100, 0), not (150, 0).
    EXPECT_EQ(click(m_item.get(), FlashIgnoringValves, 150, 0), S_OK);
    EXPECT_EQ(stored(QStringLiteral("SubNetX")).toDouble(), 100.0);
    EXPECT_EQ(stored(QStringLiteral("SubNetY")).toDouble(), 0.0);

    // 3 units off C. The stored 200 proves that the consumer was picked, since pipe B would have
    // given 100, and Y is C's own 0 rather than the clicked 3.
    EXPECT_EQ(click(m_item.get(), Flash, 200, 3), S_OK);
    EXPECT_EQ(stored(QStringLiteral("SubNetX")).toDouble(), 200.0);
    EXPECT_EQ(stored(QStringLiteral("SubNetY")).toDouble(), 0.0);

    // A click away from every network selects nothing and keeps the point.
    m_map->clearSelection();
    EXPECT_EQ(click(m_item.get(), Flash, 500, 500), S_OK);
    EXPECT_TRUE(selectedNames().isEmpty());
    EXPECT_EQ(stored(QStringLiteral("SubNetX")).toDouble(), 200.0);
}

TEST_F(PNHighlightTest, SwitchingAValveHighlightsTheRememberedPartAgainHonouringValves)
{
    // Opened first, so that the switch below is the one that closes it.
    m_valve->setAttribute(QStringLiteral("_State"), state(0));
    EXPECT_EQ(click(m_item.get(), FlashIgnoringValves, 0, 0), S_OK);
    EXPECT_EQ(selectedNames(), m_whole);

    // Closed: the part beyond it is no longer highlighted.
    EXPECT_EQ(click(m_item.get(), Commutation, 100, 0), S_OK);
    EXPECT_EQ(stateOf(m_valve), 1);
    // The remembered point was set by the command that ignores valves, but the repeat honours
    // them, so the selection shrinks to the near side.
    EXPECT_EQ(selectedNames(), m_upToTheValve);
    // The point stays where the highlighting put it.
    EXPECT_EQ(stored(QStringLiteral("SubNetX")).toDouble(), 0.0);

    // Open again: the whole network.
    EXPECT_EQ(click(m_item.get(), Commutation, 100, 0), S_OK);
    EXPECT_EQ(stateOf(m_valve), 0);
    EXPECT_EQ(selectedNames(), m_whole);
    EXPECT_FALSE(m_adapter->Network().HeldGraph);
}

TEST_F(PNHighlightTest, OnlyASwitchedHeatingValveWithARememberedPointHighlightsAgain)
{
    // No point remembered yet.
    EXPECT_EQ(click(m_item.get(), Commutation, 100, 0), S_OK);
    // The valve starts closed at 1, so one switch around a cycle of two gives 0. The switch works
    // without a remembered point; only the highlight is left out.
    EXPECT_EQ(stateOf(m_valve), 0);
    EXPECT_TRUE(selectedNames().isEmpty());

    EXPECT_EQ(click(m_item.get(), Flash, 0, 0), S_OK);
    // Remembering the point also selected the network; clearing it makes any unwanted repeat
    // visible in the checks below.
    m_map->clearSelection();

    // A water-supply valve switches but highlights nothing.
    MapLayer* water = addPipeLayer(m_map, WaterTheme);
    Feature* tap = named(addPoint(water, 45, {500, 500}), QStringLiteral("W"));
    m_map->setActiveLayer(water);
    EXPECT_EQ(click(m_item.get(), Commutation, 500, 500), S_OK);
    EXPECT_EQ(stateOf(tap), 1);
    EXPECT_TRUE(selectedNames().isEmpty());

    // Nor does a click beside every valve.
    m_map->setActiveLayer(m_pipes);
    EXPECT_EQ(click(m_item.get(), Commutation, 300, 300), S_OK);
    EXPECT_TRUE(selectedNames().isEmpty());
}

TEST_F(PNHighlightTest, AMapWithoutPipeLayersIsToldSo)
{
    // The theme is what makes a layer a pipe layer, so changing it is enough and the features can
    // stay.
    m_pipes->setTheme(QStringLiteral("Топографическая основа"));
    EXPECT_EQ(
        clickFailure(m_item.get(), Flash, 0, 0), QStringLiteral("На карте отсутствует слой трубопроводной схемы"));
    EXPECT_EQ(clickFailure(m_item.get(), FlashIgnoringValves, 0, 0),
        QStringLiteral("На карте отсутствует слой трубопроводной схемы"));
    EXPECT_TRUE(selectedNames().isEmpty());
    // The failure comes before any point is remembered, so a later valve switch has nothing to
    // repeat.
    EXPECT_FALSE(m_item->namedValues()->contains(QStringLiteral("SubNetX")));
}

TEST_F(PNHighlightTest, AGraphItemSelectsItsCaptionsOnlyWhenAskedForAll)
{
    Feature* caption = m_map->ensureLabel(m_a, 0);
    m_adapter->PipeLayers().Refresh();
    // Called directly, because the highlight commands let go of the graph before they return, and
    // here it has to stay held for its items to be examined.
    RequestGraph(*m_adapter, false, true, 50, 0);
    const ComPtr<IGraph> graph = m_adapter->Network().HeldGraph;
    // Has to stop the test: the next line calls through the pointer.
    ASSERT_TRUE(graph);
    const ComPtr<IGraphItem> edge = hostCall(graph, &IGraph::get_Item, 0);

    // The result counts what was selected: the pipe alone gives 1, the pipe with its one caption
    // 2.
    EXPECT_EQ(SelectGraphItem(edge.get(), false), 1);
    EXPECT_TRUE(m_a->isSelected());
    EXPECT_FALSE(caption->isSelected());

    m_map->clearSelection();
    EXPECT_EQ(SelectGraphItem(edge.get(), true), 2);
    EXPECT_TRUE(m_a->isSelected());
    EXPECT_TRUE(caption->isSelected());
    // Selecting one edge must not spread to the neighbouring pipe.
    EXPECT_FALSE(m_b->isSelected());
}
