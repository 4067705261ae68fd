// Editing the map through the vector view: each edit changes the features
// as asked, keeps pipes joined to the points they end on, marks the map
// changed, and undo and redo put back exactly what was; the map file keeps
// the edited geometry; and the plug-in's calculation sees the edited network.

#include "ModalWindows.h"
#include "host/app/MapMainWindow.h"
#include "host/app/MapView.h"
#include "host/core/Application.h"
#include "host/core/Features.h"
#include "host/core/Map.h"
#include "host/core/MapDocument.h"
#include "host/core/MapWindow.h"
#include "host/core/Project.h"
#include "host/core/ProjectMap.h"
#include "sx/compositions/ContVecModes.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "AppTestFiles.h"
#include "tests/main/PictureCompare.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

namespace {

using Row = FeatureStore::Row;

// A row of the layer as a file keeps it.
struct Kept
{
    std::int32_t id;
    std::int32_t kind;
    QList<QPointF> points;
    // Compares id, kind and points in turn. Qt's equality of QPointF allows for tiny rounding
    // differences, so "same" here means the same point within that tolerance, not bit for bit.
    friend bool operator==(const Kept&, const Kept&) = default;
};

// Lets gtest print a row in a failed comparison of snapshots. It stands in the namespace of Kept
// so that argument-dependent lookup finds it; a pipe prints as 3/36: (0, 0) (50, 5) (100, 0).
std::ostream& operator<<(std::ostream& out, const Kept& k)
{
    out << k.id << "/" << k.kind << ":";
    for (const QPointF& p : k.points) {
        out << " (" << p.x() << ", " << p.y() << ")";
    }
    return out;
}

// A boiler house, a chamber, a house joined to them, a second house standing
// apart, a pipe with a bend and a caption on the first pipe.
class MapEditingTest : public ::testing::Test
{
public:
    // Builds the whole scene from nothing, because the case table calls it again for each case.
    // The members are public since the table's lambdas reach them through a MapEditingTest&, which
    // protected access would not allow from a test class derived from this one.
    void SetUp() override
    {
        m_application = makeComObject<Application>();
        m_project = m_application->newProject(QStringLiteral("Проба"));
        m_item = m_project->addMap(QStringLiteral("Карта"));
        Map* map = m_item->map();
        m_layer = map->addLayer(MapLayer::Type::Graphic, 1, QStringLiteral("Сеть"));
        m_layer->addFeature(1, 152, FeatureShape::Point, {QPointF(0, 0)});
        m_layer->addFeature(2, 153, FeatureShape::Point, {QPointF(100, 0)});
        // The pipe gets no reference to the features it joins: its first and last points simply
        // equal those of features 1 and 2. Its bend has index 1, which the cases on adjusting and
        // deleting points rely on.
        m_layer->addFeature(3, 36, FeatureShape::Line, {QPointF(0, 0), QPointF(50, 5), QPointF(100, 0)});
        m_layer->addFeature(4, 36, FeatureShape::Line, {QPointF(100, 0), QPointF(100, 50)});
        m_layer->addFeature(5, 127, FeatureShape::Point, {QPointF(100, 50)});
        m_layer->addFeature(6, 127, FeatureShape::Point, {QPointF(200, 80)});
        // The caption belongs to feature 3 under index 0 and is found again by that pair. No other
        // feature gets one here, so after pipe 3 is deleted no caption at all may remain.
        map->ensureLabel(map->feature(3), 0)->setText(QStringLiteral("Маг. 1"));
        map->setActiveLayer(m_layer);
        m_window = m_project->openMap(m_item.get());
        m_view = std::make_unique<MapView>(m_window.get());
        m_view->resize(400, 300);
        m_view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_view.get()));
        // The edited layer is set before the vector layer is asked for, as the figures used below
        // come from that layer. The cast gives null for a layer of another type, and the check
        // after it stops there.
        m_view->setEditedLayer(m_layer);
        m_geo = dynamic_cast<TGeoJsonLayer*>(m_view->GetVectorLayer());
        ASSERT_TRUE(m_geo);
    }

    void TearDown() override
    {
        // The view was built on a raw pointer to the map window, so it goes before the projects
        // are closed.
        m_view.reset();
        m_application->closeAllProjects();
    }

    Map* map() const { return m_item->map(); }
    // Looks the row up by id on each call, so that a check made after an edit does not lean on a
    // row number taken before it.
    Row row(std::int32_t id) const { return map()->rowOf(id); }

    // Takes a snapshot of the layer's rows, captions among them, in the layer's order. Two
    // snapshots are equal when the order agrees too, so undo has to put a deleted row back in its
    // old place. Attributes, caption texts and the selection are not part of it.
    std::vector<Kept> kept() const
    {
        std::vector<Kept> rows;
        const FeatureStore& store = map()->store();
        for (const Row r : m_layer->rows()) {
            rows.push_back({store.id(r), store.kind(r), store.points(r).toList()});
        }
        return rows;
    }
    QList<QPointF> points(std::int32_t id) const { return map()->store().points(row(id)).toList(); }

    // Replaces the selection instead of adding to it. SelectionChanged is called once, after the
    // set is complete; the first test shows that the selected flags in the store then agree with
    // it.
    void select(std::initializer_list<std::int32_t> ids)
    {
        m_view->SelectedFigures.Clear();
        for (const std::int32_t id : ids) {
            m_view->SelectedFigures.Add(m_geo->figureOf(row(id)), false);
        }
        m_view->SelectionChanged();
    }

    ComPtr<Application> m_application;
    ComPtr<Project> m_project;
    ComPtr<ProjectMap> m_item;
    ComPtr<MapWindow> m_window;
    MapLayer* m_layer = nullptr;
    std::unique_ptr<MapView> m_view;
    // Taken from the view, not owned here. Each SetUp makes a new view, so this pointer and the
    // figures got through it must be fetched anew.
    TGeoJsonLayer* m_geo = nullptr;
};

TEST_F(MapEditingTest, TheMapLayerIsTheVectorLayerAndTheSelectionIsTheMaps)
{
    EXPECT_TRUE(AsVectorLayer(m_geo));
    select({2, 4});
    const FeatureStore& store = map()->store();
    EXPECT_TRUE(store.isSelected(row(2)));
    EXPECT_TRUE(store.isSelected(row(4)));
    EXPECT_FALSE(store.isSelected(row(3)));
    TFigurePack back;
    m_geo->GetSelection(back);
    EXPECT_EQ(back.Count(), 2);
    // Area selection finds the features, not their captions.
    TFigurePack found;
    // The area spans x from 90 to 110 and y from 40 to 60. House 5 at (100, 50) lies inside; pipe
    // 4 runs from (100, 0) to (100, 50) and is partly outside, so reaching into the area is
    // enough. Pipe 3 stays at y of 5 or less.
    m_geo->CollectFiguresInRect(TModelRect {90, 60, 110, 40}, found);
    ASSERT_EQ(found.Count(), 2);
    // A point is found before the pipe ending on it.
    EXPECT_EQ(m_geo->FindFigureAt({100.2, 0}, 1, false), m_geo->figureOf(row(2)));
    // The spot is 0.2 beside pipe 4 and far from both its ends, so the pipe itself is found. The
    // next spot is 50 away from that pipe and gives null.
    EXPECT_EQ(m_geo->FindFigureAt({100.2, 25}, 1, false), m_geo->figureOf(row(4)));
    EXPECT_EQ(m_geo->FindFigureAt({150, 25}, 1, false), nullptr);
}

// Each edit, what it leaves, and undo and redo.
TEST_F(MapEditingTest, EachEditKeepsTheNetworkJoinedAndUndoPutsBackExactly)
{
    struct Case
    {
        const char* what;
        std::function<void(MapEditingTest&)> edit;
        std::function<void(MapEditingTest&)> check;
        // The name the undo step must carry, in UTF-8. It is compared with undoCaption after the
        // edit and its checks.
        const char* caption;
    };
    const std::vector<Case> cases {
        {"moving the chamber takes the pipe ends on it along",
            [](MapEditingTest& t) {
                t.select({2});
                // Chamber 2 goes from (100, 0) to (110, -20). The last point of pipe 3 and the
                // first of pipe 4 lay on it and go along, while the bend at (50, 5) and the far
                // ends stay.
                t.m_view->MoveSelectionBy({10, -20}, false);
            },
            [](MapEditingTest& t) {
                EXPECT_EQ(t.points(2), QList<QPointF>({QPointF(110, -20)}));
                EXPECT_EQ(t.points(3), QList<QPointF>({QPointF(0, 0), QPointF(50, 5), QPointF(110, -20)}));
                EXPECT_EQ(t.points(4), QList<QPointF>({QPointF(110, -20), QPointF(100, 50)}));
                EXPECT_EQ(t.points(5), QList<QPointF>({QPointF(100, 50)}));
            },
            "Перемещение фигур"},
        {"moving a pipe with its chamber moves the pipe once",
            [](MapEditingTest& t) {
                t.select({2, 4});
                // Pipe 4 is moved as a selected figure, and its first point also lies on the moved
                // chamber. Were both moves applied, that point would end at (120, 0) instead of
                // (110, 0). Pipe 3 is not selected, so just its end on the chamber follows.
                t.m_view->MoveSelectionBy({10, 0}, false);
            },
            [](MapEditingTest& t) {
                EXPECT_EQ(t.points(4), QList<QPointF>({QPointF(110, 0), QPointF(110, 50)}));
                // The house is not moved, though the pipe left it.
                EXPECT_EQ(t.points(5), QList<QPointF>({QPointF(100, 50)}));
                EXPECT_EQ(t.points(3).last(), QPointF(110, 0));
            },
            "Перемещение фигур"},
        {"a moved pipe takes its caption along",
            [](MapEditingTest& t) {
                t.select({3});
                t.m_view->MoveSelectionBy({0, 30}, false);
            },
            [](MapEditingTest& t) {
                const FeatureStore& store = t.map()->store();
                const Row caption = store.caption(t.row(3), 0);
                ASSERT_NE(caption, FeatureStore::NoRow);
                EXPECT_EQ(t.points(3), QList<QPointF>({QPointF(0, 30), QPointF(50, 35), QPointF(100, 30)}));
                // The place of the caption was chosen by ensureLabel, so the check is a lower
                // bound instead of an exact point. The row is tested against NoRow first, since
                // its points are read here.
                EXPECT_GT(store.points(caption).first().y(), 20);
                // The chamber stays: the pipe's ends left it.
                EXPECT_EQ(t.points(2), QList<QPointF>({QPointF(100, 0)}));
            },
            "Перемещение фигур"},
        {"dragging the house's point moves the pipe end on it",
            [](MapEditingTest& t) {
                t.select({5});
                // The move of the point is enclosed between Begin and End so that it becomes one
                // undo step. The text given here is the name of that step, which the case expects
                // back from undoCaption.
                t.m_view->BeginEditOperation(QStringLiteral("Перемещение точки настройки"), 0);
                // Index 0 is the house's single point, and {130, 60} is the new position, not an
                // offset as in MoveSelectionBy. The last point of pipe 4 has to land on the same
                // spot.
                t.m_view->MoveAdjustPointTo(t.m_geo, t.m_geo->figureOf(t.row(5)), 0, nullptr, {130, 60});
                t.m_view->EndEditOperation(0);
            },
            [](MapEditingTest& t) {
                EXPECT_EQ(t.points(5), QList<QPointF>({QPointF(130, 60)}));
                EXPECT_EQ(t.points(4), QList<QPointF>({QPointF(100, 0), QPointF(130, 60)}));
            },
            "Перемещение точки настройки"},
        {"dragging a pipe's bend moves that bend only",
            [](MapEditingTest& t) {
                t.select({3});
                t.m_view->BeginEditOperation(QStringLiteral("Перемещение точки настройки"), 0);
                // Index 1 is the bend, which goes from (50, 5) to (50, -30). No feature ends
                // there, so nothing else may move.
                t.m_view->MoveAdjustPointTo(t.m_geo, t.m_geo->figureOf(t.row(3)), 1, nullptr, {50, -30});
                t.m_view->EndEditOperation(0);
            },
            [](MapEditingTest& t) {
                EXPECT_EQ(t.points(3), QList<QPointF>({QPointF(0, 0), QPointF(50, -30), QPointF(100, 0)}));
                EXPECT_EQ(t.points(2), QList<QPointF>({QPointF(100, 0)}));
            },
            "Перемещение точки настройки"},
        {"deleting the bend of a pipe",
            [](MapEditingTest& t) {
                t.select({3});
                t.m_view->SelectedPoints.Add(1, false);
                // With the second argument true, the points in SelectedPoints are deleted and the
                // feature stays; the next case passes false and loses the whole pipe. The undo
                // names differ accordingly.
                t.m_view->DeleteSelection(false, true);
            },
            [](MapEditingTest& t) {
                EXPECT_EQ(t.points(3), QList<QPointF>({QPointF(0, 0), QPointF(100, 0)}));
            },
            "Удаление точек фигуры"},
        {"deleting a pipe takes its caption with it",
            [](MapEditingTest& t) {
                t.select({3});
                t.m_view->DeleteSelection(false, false);
            },
            [](MapEditingTest& t) {
                // Looks through all remaining rows of the layer, captions included. Kinds 20 to 22
                // are taken as captions, and since the pipe owned the single one in the scene, any
                // such row would be an orphan.
                for (const Kept& k : t.kept()) {
                    EXPECT_NE(k.id, 3);
                    EXPECT_FALSE(k.kind >= 20 && k.kind <= 22) << "a caption is left";
                }
                EXPECT_EQ(t.m_view->SelectedFigures.Count(), 0);
            },
            "Удаление фигуры"},
        {"a drawn pipe becomes a pipe feature with its attributes",
            [](MapEditingTest& t) {
                // A figure with NoRow stands for a shape not yet in the store. NewFigureDrawn
                // turns it into a feature; the test hands the figure over and does not delete it.
                auto* drawn = new TMapFeatureFigure(t.m_geo, FeatureStore::NoRow);
                drawn->drawnPoints = {QPointF(100, 0), QPointF(200, 80)};
                t.m_view->NewFigureDrawn(drawn);
            },
            [](MapEditingTest& t) {
                // The new feature is expected as the last row of the layer, and its id is then
                // used to reach its attributes.
                const Kept last = t.kept().back();
                EXPECT_EQ(last.kind, 36);
                EXPECT_EQ(last.points, QList<QPointF>({QPointF(100, 0), QPointF(200, 80)}));
                const Row pipe = t.map()->rowOf(last.id);
                // The length comes from the geometry: 100 across and 80 up give the square root of
                // 16400, about 128.06, kept to one decimal as 128.1. The drawn figure gives no
                // diameter, so the 100 checked next is supplied on creation.
                EXPECT_DOUBLE_EQ(t.map()->store().attribute(pipe, QStringLiteral("L")).toDouble(), 128.1);
                EXPECT_DOUBLE_EQ(t.map()->store().attribute(pipe, QStringLiteral("D")).toDouble(), 100);
            },
            "Создание трубопровода"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // gtest has already run SetUp for the first case, so the scene is closed before it is
        // built again. A fresh view also starts with an empty undo history, on which the check for
        // a single block below depends.
        TearDown();
        SetUp();
        const std::vector<Kept> before = kept();
        const std::uint64_t revision = map()->store().revision();
        c.edit(*this);
        c.check(*this);
        EXPECT_NE(map()->store().revision(), revision) << "the map is not marked changed";
        EXPECT_EQ(m_view->undoCaption(), QString::fromUtf8(c.caption));
        const std::vector<Kept> after = kept();
        // Guards the steps below: if the edit had changed nothing, comparing the rows after undo
        // would prove nothing.
        ASSERT_NE(after, before);
        ASSERT_TRUE(m_view->undoEdit());
        EXPECT_EQ(kept(), before);
        EXPECT_FALSE(m_view->undoEdit()) << "one edit, one block";
        // Redo has to work even after the undo that found nothing to take back, so a refused undo
        // must not drop the step.
        ASSERT_TRUE(m_view->redoEdit());
        EXPECT_EQ(kept(), after);
    }
}

TEST_F(MapEditingTest, TheEditedGeometryIsWhatTheMapFileKeeps)
{
    select({5});
    // House 5 goes from (100, 50) to (107.25, 53), and the end of pipe 4 with it. The fraction is
    // exact in binary, and it would show if the file rounded coordinates to whole units.
    m_view->MoveSelectionBy({7.25, 3}, false);
    select({3});
    m_view->DeleteSelection(false, false);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("edited.geojson"));
    writeMapFile(file, *m_item);
    // The caption of the deleted pipe is not written for an owner the file lacks.
    const MapDocument read = readMapFile(file);
    // A reference into the document just read, so that document has to outlive it.
    const Map& back = *read.map;
    EXPECT_EQ(back.rowOf(3), FeatureStore::NoRow);
    ASSERT_NE(back.rowOf(5), FeatureStore::NoRow);
    EXPECT_EQ(back.store().points(back.rowOf(5)).toList(), QList<QPointF>({QPointF(107.25, 53)}));
    EXPECT_EQ(back.store().points(back.rowOf(4)).toList(), QList<QPointF>({QPointF(100, 0), QPointF(107.25, 53)}));
}

// ---------------------------------------------------------------------------

// The plug-in's calculation on a small map: the boiler house, a chamber and
// a house, and a second house not yet joined.
const char* const SmallNetwork = R"({"type": "FeatureCollection", "name": "Малая сеть",
"layers": [{"id": 1, "name": "Тепловая сеть", "theme": "Тепловые сети", "kind": 5, "visible": true}],
"values": {"UseTorrevane": true, "TorrevaneSetupMapModes": true},
"features": [
{"type": "Feature", "id": 1, "properties": {"layer": 1, "kind": 152, "Name": "Котельная", "P1": 72.0, "P2": 32.0, "H": 142.0}, "geometry": {"type": "Point", "coordinates": [0.0, 0.0]}},
{"type": "Feature", "id": 2, "properties": {"layer": 1, "kind": 153, "Name": "ТК-1", "Z": 143.0}, "geometry": {"type": "Point", "coordinates": [100.0, 0.0]}},
{"type": "Feature", "id": 3, "properties": {"layer": 1, "kind": 36, "Name": "Маг. 1", "L": 100.0, "K": 0.5, "R": 2.0, "H1": 142.0, "H2": 143.0, "D": 200, "D2": 200}, "geometry": {"type": "LineString", "coordinates": [[0.0, 0.0], [100.0, 0.0]]}},
{"type": "Feature", "id": 4, "properties": {"layer": 1, "kind": 36, "Name": "Ввод 1", "L": 50.0, "K": 0.5, "R": 3.0, "H1": 143.0, "H2": 143.0, "D": 82, "D2": 82}, "geometry": {"type": "LineString", "coordinates": [[100.0, 0.0], [100.0, 50.0]]}},
{"type": "Feature", "id": 5, "properties": {"layer": 1, "kind": 127, "Name": "Дом 1", "Q": 2.0, "Qhw": 0.2, "DH": 20.0, "H": 143.0}, "geometry": {"type": "Point", "coordinates": [100.0, 50.0]}},
{"type": "Feature", "id": 6, "properties": {"layer": 1, "kind": 127, "Name": "Дом 2", "Q": 1.5, "Qhw": 0.1, "DH": 20.0, "H": 143.0}, "geometry": {"type": "Point", "coordinates": [260.0, 120.0]}}
]}
)";

// Runs the whole main window with the plug-in on a map file of its own. Each test writes a fresh
// copy to a temporary directory, so saving in one test cannot reach another.
class MapEditingCalculationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_mapFile = m_dir.filePath(QStringLiteral("small.geojson"));
        QFile file(m_mapFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(SmallNetwork);
        // Closing flushes the text to disk before the window opens the same file.
        file.close();
        m_window = std::make_unique<MapMainWindow>(m_mapFile, plugin);
        ASSERT_TRUE(showAndPaint(*m_window));
    }

    void TearDown() override { m_window.reset(); }

    Map* map() const { return m_window->openedMap().item->map(); }
    MapView* view() const { return m_window->view(); }

    // The calculation from the boiler house: the results window is closed.
    void calculate()
    {
        QAction* calculate = m_window->modeAction(QStringLiteral("Tvane_Calculate"));
        ASSERT_TRUE(calculate);
        // Choosing the plug-in's mode leaves the editing mode, so tests that go on editing after
        // calculate() choose theirs again.
        calculate->trigger();
        ModalCloser closer;
        // The closer is made before the click, because the results window comes up while the click
        // is being handled. Its titles are read straight afterwards to prove that the window did
        // appear.
        m_window->view()->clickAt(QPointF(0, 0));
        EXPECT_TRUE(closer.titles().contains(QStringLiteral("Результаты расчёта")))
            << closer.titles().join(u',').toStdString();
    }

    // The captions the calculation wrote, by the owner's id and index, of the features in the layer.
    std::map<std::pair<std::int32_t, std::int32_t>, QString> results() const
    {
        std::map<std::pair<std::int32_t, std::int32_t>, QString> texts;
        const FeatureStore& store = map()->store();
        for (const MapLayer* layer : map()->layers()) {
            for (const Row r : layer->rows()) {
                // Captions whose text has not been written since loading have a count of zero and
                // are left out, so a feature missing from the result is one the calculation did
                // not reach.
                if (store.isCaption(r) && store.textWriteCount(r) > 0) {
                    texts[{store.captionOwnerId(r), store.captionIndex(r)}] = store.captionText(r);
                }
            }
        }
        return texts;
    }

    QTemporaryDir m_dir;
    QString m_mapFile;
    std::unique_ptr<MapMainWindow> m_window;
};

TEST_F(MapEditingCalculationTest, ACalculationAfterEditsSeesTheNewPipeAndAfterUndoTheMapAsItWas)
{
    calculate();
    const auto first = results();
    // The later loops run over this first set of results; were it empty, they would pass without
    // comparing anything.
    ASSERT_FALSE(first.empty());
    // The second house is not joined: the calculation leaves it out.
    EXPECT_EQ(first.count({6, 0}), 0u);

    auto* layer = dynamic_cast<TGeoJsonLayer*>(view()->GetVectorLayer());
    ASSERT_TRUE(layer);
    m_window->chooseEditMode(ContainerModeEditClass);
    view()->SelectedFigures.Clear();
    view()->SelectedFigures.Add(layer->figureOf(map()->rowOf(6)), false);
    view()->SelectionChanged();
    // The second house goes from (260, 120) to (160, 60), where the pipe drawn next ends. That
    // pipe starts at (100, 0), on the chamber, and so joins the house to the network.
    view()->MoveSelectionBy({-100, -60}, false);
    EXPECT_EQ(map()->store().points(map()->rowOf(6)).first(), QPointF(160, 60));
    auto* drawn = new TMapFeatureFigure(layer, FeatureStore::NoRow);
    drawn->drawnPoints = {QPointF(100, 0), QPointF(160, 60)};
    view()->NewFigureDrawn(drawn);
    ASSERT_NE(drawn->row(), FeatureStore::NoRow);
    // The id is kept, not the row, because it is still needed after undo has taken the pipe away,
    // to check that no results are left for it.
    const std::int32_t pipe = map()->store().id(drawn->row());
    EXPECT_TRUE(m_window->isModified());

    calculate();
    const auto second = results();
    EXPECT_EQ(second.count({pipe, 0}), 1u) << "the new pipe has no results";
    EXPECT_EQ(second.count({6, 0}), 1u) << "the joined house has no results";

    m_window->chooseEditMode(ContainerModeEditClass);
    // The calculation's labels are a step of their own, then the pipe and the move.
    EXPECT_EQ(view()->undoCaption(), QStringLiteral("Расчёт"));
    ASSERT_TRUE(view()->undoEdit());
    const auto undone = results();
    for (const auto& [key, text] : first) {
        // A missing key is read as an empty string, so it fails the comparison instead of throwing
        // from at(). Qt holds null and empty strings equal, so a caption that was empty at first
        // may also be absent.
        EXPECT_EQ(undone.count(key) ? undone.at(key) : QString(), text) << key.first << "/" << key.second;
    }
    // Steps come back in reverse order: the labels went first, this one takes away the pipe, and
    // the next returns the house to (260, 120).
    ASSERT_TRUE(view()->undoEdit());
    ASSERT_TRUE(view()->undoEdit());
    EXPECT_EQ(map()->store().points(map()->rowOf(6)).first(), QPointF(260, 120));
    calculate();
    // The network's results as at first; the pipe went with its captions.
    const auto third = results();
    for (const auto& [key, text] : first) {
        EXPECT_EQ(third.count(key) ? third.at(key) : QString(), text) << key.first << "/" << key.second;
    }
    EXPECT_EQ(third.count({pipe, 0}), 0u);
}

TEST_F(MapEditingCalculationTest, UndoBackToTheSavedMapClearsTheModifiedMarkAndRedoSetsIt)
{
    m_window->chooseEditMode(ContainerModeEditClass);
    auto* layer = dynamic_cast<TGeoJsonLayer*>(view()->GetVectorLayer());
    ASSERT_TRUE(layer);
    // Moves the chamber up by 10 from wherever it stands, so repeated calls add up: y is 0, then
    // 10, then 20. The figure is looked up anew each time.
    auto move = [&] {
        view()->SelectedFigures.Clear();
        view()->SelectedFigures.Add(layer->figureOf(map()->rowOf(2)), false);
        view()->SelectionChanged();
        view()->MoveSelectionBy({0, 10}, false);
    };
    // Checks that the mark in the window's title agrees with isModified and returns the latter.
    // The caller passes its own position so that a failure points to the step, not to this lambda.
    auto modified = [&](int line) {
        EXPECT_EQ(m_window->isWindowModified(), m_window->isModified()) << "the title tells otherwise at " << line;
        return m_window->isModified();
    };
    ASSERT_FALSE(modified(__LINE__));
    move();
    EXPECT_TRUE(modified(__LINE__));
    m_window->undoAction()->trigger();
    EXPECT_FALSE(modified(__LINE__)) << "undone back to the map as read";
    m_window->redoAction()->trigger();
    EXPECT_TRUE(modified(__LINE__));

    // Saved after one move: a second one and its undo leave it saved; undoing the first does not.
    ASSERT_TRUE(m_window->save());
    // The map was saved with the chamber at y = 10. This move gives 20, modified; undo gives 10,
    // clean; undo gives 0, modified; redo gives 10, clean. The mark thus depends on the distance
    // from the saved state, not on whether undo has steps left.
    move();
    EXPECT_TRUE(modified(__LINE__));
    m_window->undoAction()->trigger();
    EXPECT_FALSE(modified(__LINE__));
    m_window->undoAction()->trigger();
    EXPECT_TRUE(modified(__LINE__));
    m_window->redoAction()->trigger();
    EXPECT_FALSE(modified(__LINE__));

    // A layer hidden and shown again is recorded, yet the map's features are as saved.
    TCompositionLayer* shown = layer;
    // Hiding the layer makes an undo step, which the undo below proves by showing the layer again,
    // but the modified mark must stay off throughout.
    shown->SetVisible(false);
    EXPECT_FALSE(modified(__LINE__));
    m_window->undoAction()->trigger();
    EXPECT_TRUE(shown->Visible());
    EXPECT_FALSE(modified(__LINE__));

    // The calculation's captions are no edit to undo: undoing an earlier move keeps the map modified.
    move();
    calculate();
    EXPECT_TRUE(modified(__LINE__));
    m_window->chooseEditMode(ContainerModeEditClass);
    // The calculation is the latest step, as the test above shows by its undo caption, so one undo
    // does not reach the chamber's move beneath it. That move is still unsaved and keeps the map
    // modified.
    m_window->undoAction()->trigger();
    EXPECT_TRUE(modified(__LINE__));
    m_window->redoAction()->trigger();
    EXPECT_TRUE(modified(__LINE__));
    ASSERT_TRUE(m_window->save());
    EXPECT_FALSE(modified(__LINE__));
}

TEST_F(MapEditingCalculationTest, TheWindowOffersTheEditingModesUndoAndRedo)
{
    for (const TContainerModeHandlerClass* mode :
        {ContainerModeEditClass, ContainerModeEditPointsClass, ContainerModeDrawClass}) {
        QAction* action = m_window->editModeAction(mode);
        ASSERT_TRUE(action);
        action->trigger();
        EXPECT_TRUE(action->isChecked());
        ASSERT_TRUE(view()->CurrentModeHandler());
        // The handler's class is compared through Qt's meta-object, which accepts the mode's own
        // class and classes derived from it.
        EXPECT_TRUE(view()->CurrentModeHandler()->metaObject()->inherits(mode->Meta));
    }
    EXPECT_EQ(m_window->undoAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Z));
    EXPECT_EQ(m_window->redoAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Y));
    // A plug-in's mode chosen leaves editing.
    QAction* calculate = m_window->modeAction(QStringLiteral("Tvane_Calculate"));
    ASSERT_TRUE(calculate);
    calculate->trigger();
    // The plug-in's mode runs without a container mode handler. Drawing was the last mode chosen
    // in the loop, so its action is the one that must now be unchecked.
    EXPECT_EQ(view()->CurrentModeHandler(), nullptr);
    EXPECT_FALSE(m_window->editModeAction(ContainerModeDrawClass)->isChecked());

    // An edit, undone and redone from the keyboard, saved by Ctrl+S.
    m_window->chooseEditMode(ContainerModeEditClass);
    auto* layer = dynamic_cast<TGeoJsonLayer*>(view()->GetVectorLayer());
    ASSERT_TRUE(layer);
    view()->SelectedFigures.Add(layer->figureOf(map()->rowOf(2)), false);
    view()->SelectionChanged();
    view()->MoveSelectionBy({0, 10}, false);
    ASSERT_TRUE(m_window->isModified());
    // The keys are sent to the view, not the window, so this also shows that the shortcuts work
    // while the map receives the input.
    QTest::keyClick(view(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(map()->store().points(map()->rowOf(2)).first(), QPointF(100, 0));
    QTest::keyClick(view(), Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(map()->store().points(map()->rowOf(2)).first(), QPointF(100, 10));
    QTest::keyClick(view(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_FALSE(m_window->isModified());
    const MapDocument saved = readMapFile(m_mapFile);
    // Reads pipe 4, not the chamber that was moved: its first point at (100, 10) shows that the
    // joined end was saved along with it.
    EXPECT_EQ(saved.map->store().points(saved.map->rowOf(4)).first(), QPointF(100, 10));

    // Delete in the part editing mode takes the chosen points, not the feature.
    auto* drawn = new TMapFeatureFigure(layer, FeatureStore::NoRow);
    drawn->drawnPoints = {QPointF(0, 0), QPointF(50, -40), QPointF(100, 0)};
    view()->NewFigureDrawn(drawn);
    view()->SelectedFigures.Clear();
    // The figure that was drawn goes on serving as the figure of the new feature, so it can be
    // selected directly without figureOf.
    view()->SelectedFigures.Add(drawn, false);
    view()->SelectionChanged();
    m_window->chooseEditMode(ContainerModeEditPointsClass);
    // The point is chosen after the mode, while the figure was selected before it, so the
    // selection has to survive the change of mode. Index 1 is the bend at (50, -40).
    view()->SelectedPoints.Add(1, false);
    m_window->deleteAction()->trigger();
    EXPECT_EQ(map()->store().points(drawn->row()).toList(), QList<QPointF>({QPointF(0, 0), QPointF(100, 0)}));
    EXPECT_EQ(view()->undoCaption(), QStringLiteral("Удаление точек фигуры"));
    // The picture is written out for viewing and is not compared with a reference.
    m_window->grab().save(outputPath(QStringLiteral("h48-editing-window.png")));
}

} // namespace
