// A raster under the network: the layer kept in the composition document and
// read back in every picture format, a raster that went missing leaving its
// layer and the rest in place, the picture drawn under the pipes into its
// three corners, and the map window's commands that put it there.

#include "host/app/RasterUnderlays.h"

#include "ModalWindows.h"
#include "host/app/GeoJsonLayers.h"
#include "host/app/LayerPanel.h"
#include "host/app/MapMainWindow.h"
#include "host/app/MapView.h"
#include "host/core/Application.h"
#include "host/core/Layers.h"
#include "host/core/Map.h"
#include "host/core/MapWindow.h"
#include "host/core/Project.h"
#include "host/core/ProjectMap.h"
#include "sx/base/PrgrAbrt.h"
#include "sx/compositions/CompositionDocs.h"
#include "sx/compositions/FolderLayers.h"
#include "sx/compositions/PreviewDialogs.h"
#include "sx/controls/FrmtText.h"
#include "sx/controls/PrgrWnd.h"
#include "sx/geometry/Coords.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "AppTestFiles.h"
#include "tests/main/PictureCompare.h"

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

namespace {

// The two colours differ by 30 in red, 200 in green and 90 in blue, so no single pixel can pass
// closeColour's default tolerance of 24 for both. White is 25 off the yellow in green and 135 off
// in blue, so bare paper passes for neither.
const QRgb UnderlayRed = qRgb(220, 30, 30);
const QRgb UnderlayYellow = qRgb(250, 230, 120);

// A picture whose top half is red and bottom half yellow, so that a drawing
// shows which way up it was placed.
QImage underlayHalves(int width, int height)
{
    // RGB32 carries no alpha, so the picture is opaque and hides whatever lies below it. The draw
    // tests depend on that.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(UnderlayYellow);
    // The painter is a temporary: it ends with this statement, before the image is returned.
    // height / 2 is a whole-number division, so 40 rows give 20 red ones, and an odd height leaves
    // the extra row yellow.
    QPainter(&image).fillRect(0, 0, width, height / 2, QColor(UnderlayRed));
    return image;
}

// The picture written by the library's raster writer in the format of the name's extension.
void writeUnderlayRaster(const QString& fileName, const QImage& image)
{
    TRaster raster;
    raster.Assign(image);
    raster.SaveToFile(fileName);
}

// Compares channel by channel, the limit included, and ignores alpha. With the default 24, (240,
// 30, 30) is close to (220, 30, 30), being 20 off in red, while (250, 30, 30) is not.
bool closeColour(QRgb a, QRgb b, int tolerance = 24)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
        && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// A failure message goes to gtest as a std::string, since a QString has no stream output of its
// own for it.
std::string rgbText(QRgb c)
{
    return QStringLiteral("(%1, %2, %3)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c)).toStdString();
}

// A small network of pipes, 4 × 4 nodes 40 apart from (0, 0), in a map with its composition.
class RasterUnderlays : public ::testing::Test
{
protected:
    // The map is filled before newComposition() runs, because BuildFromMap takes the layers from
    // the map as it stands then.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_application = makeComObject<Application>();
        m_project = m_application->newProject(QStringLiteral("Проба"));
        m_item = m_project->addMap(QStringLiteral("Карта"));
        Map* map = m_item->map();
        MapLayer* network = map->addLayer(MapLayer::Type::Graphic, 1, QStringLiteral("Сеть"));
        for (int row = 0; row < 4; ++row) {
            // A pipe goes from a node to its right-hand neighbour, and the last column has none. A
            // row thus gets nodes at x = 0, 40, 80, 120 and three pipes between them: 16 nodes and
            // 12 horizontal pipes in all, at y = 0, 40, 80 and 120. The colour tests sample
            // between those lines.
            for (int column = 0; column < 4; ++column) {
                const QPointF at(column * 40.0, row * 40.0);
                network->addRow(map->nextFeatureId(), 153, &at, 1);
                if (column + 1 < 4) {
                    const QPointF line[] = {at, at + QPointF(40, 0)};
                    network->addRow(map->nextFeatureId(), 36, line, 2);
                }
            }
        }
        m_window = m_project->openMap(m_item.get());
        m_composition = newComposition();
    }

    void TearDown() override
    {
        // The composition was built over the project's map, so it goes before the projects are
        // closed.
        m_composition.reset();
        m_application->closeAllProjects();
    }

    std::unique_ptr<TMapComposition> newComposition() const
    {
        // Built afresh from the map, so it holds none of the underlays added to an earlier
        // composition. The tests that loop over cases call this to start each case with the map's
        // layers alone.
        auto composition = std::make_unique<TMapComposition>(m_item->map());
        composition->BuildFromMap();
        return composition;
    }

    TFolderLayer* root(TMapComposition& composition) const { return composition.GetActivePage()->RootFolder(); }

    // The underlays of a composition, top first.
    std::vector<TRasterUnderlayLayer*> underlays(TMapComposition& composition) const
    {
        // The leaves come from the whole tree of the active page, so an underlay is found wherever
        // it stands among the map's layers. The pointers belong to the composition and are good
        // only while it lives.
        std::vector<TCompositionLayer*> leaves;
        composition.GetActivePage()->GetLeafLayers(leaves);
        std::vector<TRasterUnderlayLayer*> found;
        for (TCompositionLayer* leaf : leaves) {
            if (auto* underlay = dynamic_cast<TRasterUnderlayLayer*>(leaf)) {
                found.push_back(underlay);
            }
        }
        return found;
    }

    // The composition written to a document and read into a new one.
    std::unique_ptr<TMapComposition> roundTrip(
        TMapComposition& composition, const QString& name = QStringLiteral("view.cmp"))
    {
        const QString file = m_dir.filePath(name);
        WriteCompositionDocument(composition, file);
        // BuildFromMap is left out on purpose here: whatever layers the new composition shows came
        // from the document. It stands over the same map, and a second call with the same name
        // writes over the first document.
        auto read = std::make_unique<TMapComposition>(m_item->map());
        LoadCompositionDocument(*read, file);
        return read;
    }

    // The composition drawn with the flat point origin at the top-left pixel.
    QImage draw(TMapComposition& composition, const QSize& size, const TFlatPoint& origin, double pixelsPerUnit) const
    {
        // The white fill is the paper the tests compare with. With the origin (-20, 140), 2 pixels
        // a unit and 320 × 320 pixels, the picture covers x from -20 to 140 and y from 140 down to
        // -20, a margin of 20 units round the network.
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        TPaintFlatTransformator transformator(
            TRect {0, 0, size.width(), size.height()}, origin, pixelsPerUnit, 1.0, luMetre);
        composition.DrawToCanvas(&painter, &transformator, {}, nullptr, false, false, false, 1, 0);
        return image;
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Declared first and so destroyed last: the folder and the pictures in it are removed after
    // the project objects and the composition below have gone.
    QTemporaryDir m_dir;
    ComPtr<Application> m_application;
    ComPtr<Project> m_project;
    ComPtr<ProjectMap> m_item;
    ComPtr<MapWindow> m_window;
    std::unique_ptr<TMapComposition> m_composition;
};

using Corners = TRasterUnderlayLayer::Corners;

// Every case starts from a new composition holding one underlay, so found.front() is the layer
// under test. The visible flags are mixed so that a flag lost on the way, and read back as a
// constant, fails in one case or another.
TEST_F(RasterUnderlays, EachPictureFormatIsKeptInTheDocumentAndReadBack)
{
    const struct
    {
        const char* name;
        bool visible;
    } cases[] = {
        {"plan.rst", true},
        {"plan.png", false},
        {"plan.jpg", true},
        {"plan.tif", true},
        {"plan.bmp", false},
    };
    // Given as top-left, top-right and bottom-left. The shape is slightly skewed, so the fourth
    // corner must be worked out: top-right plus bottom-left minus top-left, 135 - 8 + 10.5 = 137.5
    // and 128 - 12.75 - 130.25 = -15. The right and bottom of the extent checked below come from
    // that corner alone.
    const Corners corners {TModelPoint {-10.5, 130.25}, TModelPoint {135, 128}, TModelPoint {-8, -12.75}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromLatin1(c.name));
        writeUnderlayRaster(file, underlayHalves(60, 40));
        m_composition = newComposition();
        // Positions count from 0 at the top, so the old count is also the position of a layer
        // added at the very bottom.
        const int before = root(*m_composition)->Count();
        TRasterUnderlayLayer* layer = AddRasterUnderlay(*m_composition, file, corners);
        ASSERT_TRUE(layer->HasRaster());
        // At the bottom of the composition: the page draws it first, under the network.
        ASSERT_EQ(root(*m_composition)->Count(), before + 1);
        EXPECT_EQ(root(*m_composition)->Layers(before), layer);
        EXPECT_EQ(layer->Caption(), QString::fromLatin1(c.name));
        layer->SetVisible(c.visible);

        const std::unique_ptr<TMapComposition> read = roundTrip(*m_composition);
        const auto found = underlays(*read);
        ASSERT_EQ(found.size(), 1u);
        const TRasterUnderlayLayer* again = found.front();
        EXPECT_EQ(root(*read)->Layers(root(*read)->Count() - 1), again);
        EXPECT_EQ(again->RasterFileName(), file);
        EXPECT_EQ(again->Caption(), QString::fromLatin1(c.name));
        EXPECT_EQ(again->Visible(), c.visible);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_DOUBLE_EQ(again->Placement()[i].X, corners[i].X);
            EXPECT_DOUBLE_EQ(again->Placement()[i].Y, corners[i].Y);
        }
        // Stops the test here when no picture was read, since the lines below go through Raster().
        // The size is compared and not the pixels: a jpg does not give them back exactly.
        ASSERT_TRUE(again->HasRaster());
        EXPECT_TRUE(again->LoadProblem().isEmpty());
        EXPECT_EQ(again->Raster()->Width(), 60);
        EXPECT_EQ(again->Raster()->Height(), 40);
        // The extent is the bounds of the four corners (the fourth 137.5, -15).
        const TModelRect extent = again->GetExtent();
        EXPECT_DOUBLE_EQ(extent.Left, -10.5);
        EXPECT_DOUBLE_EQ(extent.Right, 137.5);
        EXPECT_DOUBLE_EQ(extent.Top, 130.25);
        EXPECT_DOUBLE_EQ(extent.Bottom, -15);
        EXPECT_EQ(RasterUnderlayProblems(*read), QStringList());
    }
}

// Both kinds of failure must throw before the tree is touched. The two cases share one
// composition, so a layer left by the first would also show in the count of the second.
TEST_F(RasterUnderlays, AFileThatDoesNotReadAddsNothing)
{
    const QString broken = path(QStringLiteral("broken.png"));
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("no picture here");
    // Closed so that the bytes are on the disk before the picture is read. The name says png, the
    // content is plain text.
    file.close();
    const int before = root(*m_composition)->Count();
    const struct
    {
        QString name;
    } cases[] = {{broken}, {path(QStringLiteral("absent.png"))}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_THROW(AddRasterUnderlay(*m_composition, c.name, Corners {}), Exception);
        EXPECT_EQ(root(*m_composition)->Count(), before);
    }
}

// The path goes twice through a document: written with both pictures there, read with neither
// usable, written again in that state, and read once more with the files back. What the layers
// kept in between is all the last reading has to go by.
TEST_F(RasterUnderlays, ARasterThatWentMissingKeepsItsLayerAndLosesNothing)
{
    const QString plan = path(QStringLiteral("plan.png"));
    const QString photo = path(QStringLiteral("photo.png"));
    writeUnderlayRaster(plan, underlayHalves(30, 20));
    writeUnderlayRaster(photo, underlayHalves(20, 30));
    const Corners corners {TModelPoint {0, 120}, TModelPoint {120, 120}, TModelPoint {0, 0}};
    AddRasterUnderlay(*m_composition, plan, corners);
    // The photograph is hidden and the plan shown, so the two layers can be told apart at the end
    // by their visibility, though they share the same corners.
    AddRasterUnderlay(*m_composition, photo, corners)->SetVisible(false);
    const int layers = root(*m_composition)->Count();
    WriteCompositionDocument(*m_composition, path(QStringLiteral("view.cmp")));

    // The plan is moved away, the photograph damaged.
    ASSERT_TRUE(QFile::rename(plan, path(QStringLiteral("elsewhere.png"))));
    // The file stays in place but no longer reads, which must give another message than a file
    // that is gone. The text starts with the first four bytes of a PNG and then breaks off.
    QFile damaged(photo);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("\x89PNG broken");
    damaged.close();
    auto read = std::make_unique<TMapComposition>(m_item->map());
    LoadCompositionDocument(*read, path(QStringLiteral("view.cmp")));
    EXPECT_EQ(root(*read)->Count(), layers);
    const auto found = underlays(*read);
    ASSERT_EQ(found.size(), 2u);
    for (const TRasterUnderlayLayer* layer : found) {
        EXPECT_FALSE(layer->HasRaster());
    }
    const QStringList problems = RasterUnderlayProblems(*read);
    // The list is indexed below, so a wrong size has to stop the test.
    ASSERT_EQ(problems.size(), 2);
    // In the order of the tree: the photograph, added last, above the plan.
    EXPECT_TRUE(problems[0].startsWith(QStringLiteral("Растр «%1» не прочитан (").arg(photo)))
        << problems[0].toStdString();
    // The reason between the brackets is left open, as only the start and the end of the message
    // are compared. The message for the absent file has no such part and is compared whole.
    EXPECT_TRUE(problems[0].endsWith(QStringLiteral("); слой «photo.png» оставлен без изображения")))
        << problems[0].toStdString();
    EXPECT_EQ(problems[1], QStringLiteral("Растр «%1» не найден; слой «plan.png» оставлен без изображения").arg(plan));
    // The composition still draws: the network without the pictures.
    const QImage drawn = draw(*read, QSize(200, 200), TFlatPoint {-20, 140}, 1);
    EXPECT_FALSE(closeColour(drawn.pixel(80, 80), UnderlayRed));

    // Written again and the files back: every layer shows as it did.
    WriteCompositionDocument(*read, path(QStringLiteral("again.cmp")));
    ASSERT_TRUE(QFile::rename(path(QStringLiteral("elsewhere.png")), plan));
    writeUnderlayRaster(photo, underlayHalves(20, 30));
    const std::unique_ptr<TMapComposition> restored = std::make_unique<TMapComposition>(m_item->map());
    LoadCompositionDocument(*restored, path(QStringLiteral("again.cmp")));
    const auto back = underlays(*restored);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_TRUE(back[0]->HasRaster());
    EXPECT_TRUE(back[1]->HasRaster());
    // The order is top first: back[0] is the photograph, hidden when it was added, and back[1] the
    // plan. Had the missing files changed the flags or the order, these two would disagree.
    EXPECT_FALSE(back[0]->Visible());
    EXPECT_TRUE(back[1]->Visible());
    EXPECT_DOUBLE_EQ(back[0]->Placement()[1].X, 120);
    EXPECT_EQ(RasterUnderlayProblems(*restored), QStringList());
}

// RelocateRasterUnderlays is given a folder and looks there for the file name of an underlay that
// has no picture. Its result is the number of layers it put right, and the caption the user gave
// is not to change with the file.
TEST_F(RasterUnderlays, APlanMovedWithTheDocumentIsFoundBesideIt)
{
    const QString plan = path(QStringLiteral("plan.png"));
    writeUnderlayRaster(plan, underlayHalves(30, 20));
    const Corners corners {TModelPoint {0, 120}, TModelPoint {120, 120}, TModelPoint {0, 0}};
    AddRasterUnderlay(*m_composition, plan, corners)->AssignCaption(QStringLiteral("План квартала"));
    WriteCompositionDocument(*m_composition, path(QStringLiteral("view.cmp")));
    // The folder moved elsewhere, the plan and the document with it; a file of the
    // same name that is no picture stays behind in another folder.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("moved")));
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("other")));
    const QString moved = path(QStringLiteral("moved/plan.png"));
    ASSERT_TRUE(QFile::rename(plan, moved));
    QFile decoy(path(QStringLiteral("other/plan.png")));
    ASSERT_TRUE(decoy.open(QIODevice::WriteOnly));
    decoy.write("no picture");
    decoy.close();
    auto read = std::make_unique<TMapComposition>(m_item->map());
    LoadCompositionDocument(*read, path(QStringLiteral("view.cmp")));
    // The cases run in order on one composition. The document's own folder no longer has plan.png:
    // 0. In "other" the name is there but does not read: 0, and the old name stays. In "moved" it
    // reads: 1. The second "moved" gives 0 because the layer already shows its picture.
    const struct
    {
        const char* folder;
        int found;
        bool shows;
    } cases[] = {{"", 0, false}, {"other", 0, false}, {"moved", 1, true}, {"moved", 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(RelocateRasterUnderlays(*read, path(QString::fromLatin1(c.folder))), c.found);
        const TRasterUnderlayLayer* layer = underlays(*read).front();
        EXPECT_EQ(layer->HasRaster(), c.shows);
        // A layer that was not found keeps its old name, so a later search, or the file's return,
        // can still bring the picture back.
        EXPECT_EQ(layer->RasterFileName(), c.shows ? moved : plan);
        EXPECT_EQ(layer->Caption(), QStringLiteral("План квартала"));
        EXPECT_EQ(RasterUnderlayProblems(*read).isEmpty(), c.shows);
    }
}

// The expected corners follow from the smaller of the two ratios of area to picture. For 200 × 100
// in a 100 × 100 area it is min(0.5, 1) = 0.5, which gives 100 × 50; the 50 left over in height is
// halved, so y runs from 75 to 25. For 300 × 150 in 60 × 30 both ratios are 0.2 and nothing is
// left over.
TEST(RasterUnderlayFit, APictureFitsTheAreaUndistortedAndCentred)
{
    const struct
    {
        int width;
        int height;
        TModelRect area;
        Corners expected;
    } cases[] = {
        // A wide picture in a square: full width, centred vertically.
        {200, 100, TModelRect {0, 100, 100, 0},
            Corners {TModelPoint {0, 75}, TModelPoint {100, 75}, TModelPoint {0, 25}}},
        // A tall one: full height, centred across.
        {50, 100, TModelRect {0, 100, 100, 0},
            Corners {TModelPoint {25, 100}, TModelPoint {75, 100}, TModelPoint {25, 0}}},
        // The same shape as the area: the area itself.
        {300, 150, TModelRect {-30, 40, 30, 10},
            Corners {TModelPoint {-30, 40}, TModelPoint {30, 40}, TModelPoint {-30, 10}}},
    };
    for (const auto& c : cases) {
        const Corners corners = FitRasterCorners(c.width, c.height, c.area);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_DOUBLE_EQ(corners[i].X, c.expected[i].X) << c.width << "x" << c.height << " corner " << i;
            EXPECT_DOUBLE_EQ(corners[i].Y, c.expected[i].Y) << c.width << "x" << c.height << " corner " << i;
        }
    }
}

// The network is first drawn alone as the reference, then again with the picture under it in two
// placements. The points checked for colour lie 20 units from the nearest pipe line, so no symbol
// of the network falls on them.
TEST_F(RasterUnderlays, ThePictureDrawsIntoItsCornersUnderThePipes)
{
    // Drawn with the map point (-20, 140) at the top-left pixel, 2 pixels a map unit.
    const QSize size(320, 320);
    const TFlatPoint origin {-20, 140};
    // Turns a map point into its pixel, with y running down: (60, 100) gives ((60 + 20) × 2, (140
    // - 100) × 2) = (160, 80). Origin and factor must be the ones passed to draw(), or the samples
    // would be taken elsewhere.
    auto device = [&](double x, double y) { return QPoint(int((x - origin.X) * 2), int((origin.Y - y) * 2)); };
    const QImage network = draw(*m_composition, size, origin, 2);
    const QString plan = path(QStringLiteral("plan.png"));
    writeUnderlayRaster(plan, underlayHalves(60, 40));
    // Upright, the red half fills y from 60 to 120. Turned, the picture's top edge runs from (120,
    // 120) down to (120, 0), so the red half fills x from 60 to 120 and the fourth corner is (0,
    // 0). A drawing that ignored the order of the corners would pass the first case and fail the
    // second.
    const struct
    {
        const char* placement;
        Corners corners;
        QPointF redAt;
        QPointF yellowAt;
    } cases[] = {
        {"upright", Corners {TModelPoint {0, 120}, TModelPoint {120, 120}, TModelPoint {0, 0}}, QPointF(60, 100),
            QPointF(60, 20)},
        // Turned a quarter clockwise: the picture's top runs down the right side.
        {"turned", Corners {TModelPoint {120, 120}, TModelPoint {120, 0}, TModelPoint {0, 120}}, QPointF(100, 60),
            QPointF(20, 60)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.placement);
        m_composition = newComposition();
        AddRasterUnderlay(*m_composition, plan, c.corners);
        const QImage drawn = draw(*m_composition, size, origin, 2);
        // Kept for a person to look at; nothing is compared with it.
        drawn.save(outputPath(QStringLiteral("RasterUnderlay-%1.png").arg(QString::fromLatin1(c.placement))));
        const QRgb red = drawn.pixel(device(c.redAt.x(), c.redAt.y()));
        const QRgb yellow = drawn.pixel(device(c.yellowAt.x(), c.yellowAt.y()));
        EXPECT_TRUE(closeColour(red, UnderlayRed)) << rgbText(red);
        EXPECT_TRUE(closeColour(yellow, UnderlayYellow)) << rgbText(yellow);
        // Outside the picture the paper shows.
        EXPECT_EQ(drawn.pixel(device(-10, 130)), qRgb(255, 255, 255));
        EXPECT_EQ(drawn.pixel(device(130, -10)), qRgb(255, 255, 255));
        // The pipes and nodes draw over the picture: the dark pixels of the network alone stay,
        // but for a trace of the picture's colour in the blended rim of the symbols.
        int dark = 0;
        int kept = 0;
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                const QRgb p = network.pixel(x, y);
                // A sum under 150 picks the dark ink of the network: the red adds up to 280, the
                // yellow to 600 and the paper to 765. Such a pixel has less than 150 in red, so if
                // the picture covered it with its 220 it would be at least 71 off and could not
                // count as kept at a tolerance of 16.
                if (qRed(p) + qGreen(p) + qBlue(p) < 150) {
                    ++dark;
                    kept += closeColour(drawn.pixel(x, y), p, 16) ? 1 : 0;
                }
            }
        }
        // Without enough dark pixels the next comparison would prove nothing: on an empty drawing
        // both counts are 0 and equal.
        ASSERT_GT(dark, 100);
        EXPECT_EQ(kept, dark);
        // Hidden, it draws nothing.
        underlays(*m_composition).front()->SetVisible(false);
        // Compared exactly with the drawing made before any underlay was added, so even a faint
        // trace of a hidden picture fails.
        const QImage hidden = draw(*m_composition, size, origin, 2);
        EXPECT_EQ(hidden.pixel(device(c.redAt.x(), c.redAt.y())), network.pixel(device(c.redAt.x(), c.redAt.y())));
    }
}

// Checks the place of a new underlay twice, by its position in the tree and by the colours drawn.
// It must go above the underlays already lying at the bottom and below the map's own layers.
TEST_F(RasterUnderlays, ANewUnderlayGoesOverTheEarlierOnesAndUnderTheNetwork)
{
    const QSize size(320, 320);
    const TFlatPoint origin {-20, 140};
    auto device = [&](double x, double y) { return QPoint(int((x - origin.X) * 2), int((origin.Y - y) * 2)); };
    const QImage network = draw(*m_composition, size, origin, 2);
    // Opaque, the first covers the whole network; the second, green, a part of it.
    const QString first = path(QStringLiteral("plan1.png"));
    writeUnderlayRaster(first, underlayHalves(60, 60));
    const QString second = path(QStringLiteral("plan2.png"));
    // The sum of this green is 270, above the limit of 150 used for dark pixels below. A dark
    // pixel has less than 150 in green, so one covered by the 170 here is at least 21 off and
    // fails the tolerance of 16.
    const QRgb green = qRgb(40, 170, 60);
    QImage plain(30, 30, QImage::Format_RGB32);
    plain.fill(green);
    writeUnderlayRaster(second, plain);
    TRasterUnderlayLayer* below = AddRasterUnderlay(
        *m_composition, first, Corners {TModelPoint {0, 120}, TModelPoint {120, 120}, TModelPoint {0, 0}});
    // One underlay has been added by now, so the rest of the count is the map's layers. They take
    // the positions 0 to mapLayers - 1, which makes mapLayers the position where the second
    // underlay has to go.
    const int mapLayers = root(*m_composition)->Count() - 1;
    TRasterUnderlayLayer* above = AddRasterUnderlay(
        *m_composition, second, Corners {TModelPoint {50, 110}, TModelPoint {110, 110}, TModelPoint {50, 50}});

    TFolderLayer* folder = root(*m_composition);
    ASSERT_EQ(folder->Count(), mapLayers + 2);
    EXPECT_EQ(folder->Layers(mapLayers), above);
    EXPECT_EQ(folder->Layers(mapLayers + 1), below);
    const QImage drawn = draw(*m_composition, size, origin, 2);
    drawn.save(outputPath(QStringLiteral("RasterUnderlay-two.png")));
    // (70, 90) lies in both pictures, as the second covers 50 to 110 each way, so green there
    // shows that it was drawn later. (20, 100) lies in the first alone, in its red half.
    EXPECT_TRUE(closeColour(drawn.pixel(device(70, 90)), green)) << rgbText(drawn.pixel(device(70, 90)));
    EXPECT_TRUE(closeColour(drawn.pixel(device(20, 100)), UnderlayRed)) << rgbText(drawn.pixel(device(20, 100)));
    // The pipes draw over both.
    int dark = 0;
    int kept = 0;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const QRgb p = network.pixel(x, y);
            if (qRed(p) + qGreen(p) + qBlue(p) < 150) {
                ++dark;
                kept += closeColour(drawn.pixel(x, y), p, 16) ? 1 : 0;
            }
        }
    }
    ASSERT_GT(dark, 100);
    EXPECT_EQ(kept, dark);

    // An underlay the user moved up among the map's layers stays there; the
    // next goes over the ones still at the bottom.
    above->MoveTo(folder, 0);
    TRasterUnderlayLayer* third = AddRasterUnderlay(
        *m_composition, second, Corners {TModelPoint {0, 40}, TModelPoint {40, 40}, TModelPoint {0, 0}});
    // After the move the order is above, the map's layers, below. The third takes the position
    // mapLayers + 1, just over below, which slips to mapLayers + 2; the one moved to the top is
    // not counted among those at the bottom.
    ASSERT_EQ(folder->Count(), mapLayers + 3);
    EXPECT_EQ(folder->Layers(0), above);
    EXPECT_EQ(folder->Layers(mapLayers + 1), third);
    EXPECT_EQ(folder->Layers(mapLayers + 2), below);
}

// ---------------------------------------------------------------------------
// The map window's commands, on the example district with the real plug-in.

class RasterUnderlayWindow : public ::testing::Test
{
protected:
    // The example is copied into the temporary folder, because these tests save the map and its
    // view, rename files and delete the plan.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_mapFile = m_dir.filePath(QStringLiteral("district.geojson"));
        ASSERT_TRUE(copyExample(m_mapFile));
        m_plan = m_dir.filePath(QStringLiteral("plan.png"));
        QImage plan = underlayHalves(400, 300);
        // A grid like a scanned plan's, so that a picture of the window shows it well.
        QPainter painter(&plan);
        painter.setPen(QColor(120, 120, 120));
        // One loop draws both directions. The columns need i up to 375; the rows from i = 300 on
        // fall below the 300-pixel picture and are clipped away.
        for (int i = 0; i < 400; i += 25) {
            painter.drawLine(i, 0, i, 299);
            painter.drawLine(0, i, 399, i);
        }
        // The painter has to let go of the image before it is written to the file.
        painter.end();
        writeUnderlayRaster(m_plan, plan);
        open();
    }

    // The window goes while its files are still there; the folder is removed afterwards with the
    // fixture's members.
    void TearDown() override { m_window.reset(); }

    // Opens whatever m_mapFile names at the time. The new window is made before the old one would
    // be released by the assignment, so a test that reopens resets m_window first and the two do
    // not hold the same map at once. A failed check leaves this function and not the calling test.
    void open()
    {
        m_window = std::make_unique<MapMainWindow>(m_mapFile, plugin);
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        QApplication::processEvents();
    }

    // Answers the raster open dialog with fileName, after a picture of it.
    void answerOpenDialog(const QString& fileName, bool* shown)
    {
        // Has to be called before the command is triggered, since the trigger does not return
        // until the dialog is answered. The flag behind shown must outlive that answer.
        whenModal(m_window.get(), [this, fileName, shown](QWidget* modal) {
            auto* dialog = qobject_cast<TOpenRasterDialog*>(modal);
            if (!dialog) {
                // Some other modal window is closed, so that the test goes on instead of waiting
                // for good. shown then stays false, and the caller's check reports it.
                modal->close();
                return;
            }
            *shown = true;
            m_dialogTitle = dialog->windowTitle();
            dialog->FileDialog().selectFile(fileName);
            // Typed as well: a file dialog whose name field has the focus leaves it as it was.
            if (auto* edit = dialog->FileDialog().findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
                edit->setText(fileName);
            }
            // The preview as the user sees it once the selection rests.
            dialog->SelectionChanged(fileName);
            dialog->CheckSelection();
            // The picture's size shows at once, clear of the check box below it.
            const TPreviewDialogExtension& pane = dialog->Extension();
            EXPECT_FALSE(pane.TextLabel->geometry().intersects(pane.CheckBoxPreview->geometry()))
                << pane.TextLabel->caption().toStdString();
            dialog->grab().save(QDir::temp().filePath(QStringLiteral("RasterUnderlay-dialog.png")));
            dialog->accept();
        });
    }

    // An underlay lands at the bottom of the tree, so this is where the tests look for the one
    // just added. An empty tree gives a null item.
    QTreeWidgetItem* lowestItem() const
    {
        QTreeWidget* tree = m_window->layerPanel()->tree();
        return tree->topLevelItem(tree->topLevelItemCount() - 1);
    }

    QTemporaryDir m_dir;
    QString m_mapFile;
    QString m_plan;
    QString m_dialogTitle;
    std::unique_ptr<MapMainWindow> m_window;
};

// Goes the user's way from the menu through the dialog to the tree, then saves and reopens the
// window to see that the layer comes back with its file and corners.
TEST_F(RasterUnderlayWindow, TheMenuCommandPutsTheChosenRasterUnderTheNetworkAndSaveKeepsIt)
{
    QAction* action = m_window->underlayAction();
    ASSERT_TRUE(action);
    EXPECT_EQ(action->text(), QStringLiteral("Подложить &растр..."));
    const int before = m_window->layerPanel()->tree()->topLevelItemCount();
    bool shown = false;
    answerOpenDialog(m_plan, &shown);
    // Comes back after the dialog armed above has been answered and the layer placed, so the
    // checks can follow at once.
    action->trigger();
    EXPECT_TRUE(shown);
    EXPECT_EQ(m_dialogTitle, QStringLiteral("Подложить растр"));
    QTreeWidget* tree = m_window->layerPanel()->tree();
    ASSERT_EQ(tree->topLevelItemCount(), before + 1);
    EXPECT_EQ(lowestItem()->text(0), QStringLiteral("plan.png"));
    auto* layer = dynamic_cast<TRasterUnderlayLayer*>(LayerPanel::layerOf(lowestItem()));
    ASSERT_TRUE(layer);
    // Fitted into the view: its middle is the view's middle.
    MapView* view = m_window->view();
    // A copy, because the layer goes with the window when it is reset below, while the corners are
    // still compared after reopening.
    const Corners corners = layer->Placement();
    // The top-right and bottom-left corners are opposite ends of a diagonal, so their midpoint is
    // the middle of the picture whatever its tilt. For corners at (120, 120) and (0, 0) it would
    // be (60, 60).
    const QPointF middle((corners[1].X + corners[2].X) / 2, (corners[1].Y + corners[2].Y) / 2);
    const QPointF shownMiddle = view->modelToView(middle);
    // The tolerance of a pixel and a half leaves room for rounding to whole pixels.
    EXPECT_NEAR(shownMiddle.x(), view->viewport()->width() / 2.0, 1.5);
    EXPECT_NEAR(shownMiddle.y(), view->viewport()->height() / 2.0, 1.5);
    view->DrawContentNow();
    m_window->grab().save(outputPath(QStringLiteral("RasterUnderlay-window.png")));

    ASSERT_TRUE(m_window->save());
    m_window.reset();
    open();
    ASSERT_EQ(m_window->layerPanel()->tree()->topLevelItemCount(), before + 1);
    auto* again = dynamic_cast<TRasterUnderlayLayer*>(LayerPanel::layerOf(lowestItem()));
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->HasRaster());
    EXPECT_EQ(again->RasterFileName(), m_plan);
    EXPECT_DOUBLE_EQ(again->Placement()[0].X, corners[0].X);
    EXPECT_DOUBLE_EQ(again->Placement()[2].Y, corners[2].Y);
}

TEST_F(RasterUnderlayWindow, ThreeClicksPlaceTheRasterByItsCorners)
{
    // In the order in which the corners are asked for: top-left, top-right, bottom-left. That is
    // also the order in Placement(), so both are compared by the same index below.
    const QPointF picks[] = {QPointF(20, 90), QPointF(140, 90), QPointF(20, 10)};
    bool shown = false;
    answerOpenDialog(m_plan, &shown);
    MapView* view = m_window->view();
    // Each click once the view waits for it.
    int clicked = 0;
    // The command waits for the clicks inside its own event loop and does not return between them.
    // The timer fires in that loop and supplies them.
    QTimer clicker;
    clicker.setInterval(30);
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        if (view->isPicking() && clicked < 3) {
            // The index moves on before the click is sent, so a tick arriving while the click is
            // handled takes the next point and not the same one again. The point is converted at
            // the moment of the click, by the view as it then stands.
            const QPoint at = view->modelToView(picks[clicked++]).toPoint();
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
        }
    });
    clicker.start();
    m_window->underlayPickedAction()->trigger();
    clicker.stop();
    EXPECT_TRUE(shown);
    // Fewer clicks would mean the picking ended early, and the corners compared below would say
    // nothing.
    ASSERT_EQ(clicked, 3);
    auto* layer = dynamic_cast<TRasterUnderlayLayer*>(LayerPanel::layerOf(lowestItem()));
    ASSERT_TRUE(layer);
    // A click lands on a pixel: within a pixel's reach of the point.
    const double reach = view->scale() * 1.5;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(layer->Placement()[i].X, picks[i].x(), reach) << i;
        EXPECT_NEAR(layer->Placement()[i].Y, picks[i].y(), reach) << i;
    }
}

// Two ways out without a layer: the picking given up after a good file was chosen, which is told
// in the status bar, and a file that fails to read, which is told in a message box.
TEST_F(RasterUnderlayWindow, EscWhilePickingOrAFileThatDoesNotReadAddsNothing)
{
    const int before = m_window->layerPanel()->tree()->topLevelItemCount();
    bool shown = false;
    answerOpenDialog(m_plan, &shown);
    MapView* view = m_window->view();
    QTimer escaper;
    escaper.setInterval(30);
    QObject::connect(&escaper, &QTimer::timeout, [&] {
        // Esc is sent only while the view is picking, so the keys do not reach the file dialog
        // that comes first.
        if (view->isPicking()) {
            QTest::keyClick(view, Qt::Key_Escape);
        }
    });
    escaper.start();
    m_window->underlayPickedAction()->trigger();
    escaper.stop();
    EXPECT_TRUE(shown);
    EXPECT_EQ(m_window->layerPanel()->tree()->topLevelItemCount(), before);
    EXPECT_EQ(m_window->statusBar()->currentMessage(), QStringLiteral("Растр не подложен"));

    const QString broken = m_dir.filePath(QStringLiteral("broken.jpg"));
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    file.close();
    QString told;
    // The text is noted if it is a message box, but the window is closed in either case, as
    // underlayRaster() waits for it. If nothing came up, told stays empty and the check of its
    // start fails.
    whenModal(m_window.get(), [&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            told = box->text();
        }
        modal->close();
    });
    EXPECT_FALSE(m_window->underlayRaster(broken));
    EXPECT_TRUE(told.startsWith(QStringLiteral("Растр «%1» не подложен: ").arg(broken))) << told.toStdString();
    EXPECT_EQ(m_window->layerPanel()->tree()->topLevelItemCount(), before);
}

// Saving the view state alone is enough to keep the layer. The plan is deleted after the window
// has gone, so the loss is met on opening.
TEST_F(RasterUnderlayWindow, AMissingRasterIsToldOnOpeningAndTheViewIsKept)
{
    ASSERT_TRUE(m_window->underlayRaster(m_plan));
    const int layers = m_window->layerPanel()->tree()->topLevelItemCount();
    ASSERT_TRUE(m_window->saveViewState());
    m_window.reset();
    ASSERT_TRUE(QFile::remove(m_plan));
    open();
    const QString told = QStringLiteral("Растр «%1» не найден; слой «plan.png» оставлен без изображения").arg(m_plan);
    EXPECT_EQ(m_window->statusBar()->currentMessage(), told);
    // And in a box beside the map that blocks nothing.
    auto* box = m_window->findChild<QMessageBox*>(QStringLiteral("ViewProblem"));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), told);
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(box->isModal());
    EXPECT_EQ(m_window->layerPanel()->tree()->topLevelItemCount(), layers);
    // Closing keeps the view, the layer with it.
    m_window->close();
    m_window.reset();
    open();
    EXPECT_EQ(m_window->layerPanel()->tree()->topLevelItemCount(), layers);
    EXPECT_EQ(lowestItem()->text(0), QStringLiteral("plan.png"));
}

TEST_F(RasterUnderlayWindow, AMapMovedWithItsPlanOpensWithThePlan)
{
    ASSERT_TRUE(m_window->underlayRaster(m_plan));
    ASSERT_TRUE(m_window->saveViewState());
    m_window.reset();
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("moved")));
    // The map, the view document beside it and the plan move together. The document still names
    // the plan in its old place, so on opening it has to be looked for in the map's new folder.
    for (const QString& name :
        {QStringLiteral("district.geojson"), QStringLiteral("district.cmp"), QStringLiteral("plan.png")}) {
        ASSERT_TRUE(QFile::rename(m_dir.filePath(name), m_dir.filePath(QStringLiteral("moved/") + name)));
    }
    m_mapFile = m_dir.filePath(QStringLiteral("moved/district.geojson"));
    open();
    // The messages about a lost raster begin with this word, so its absence at the start shows
    // that the plan was found without a complaint.
    EXPECT_FALSE(m_window->statusBar()->currentMessage().startsWith(QStringLiteral("Растр")))
        << m_window->statusBar()->currentMessage().toStdString();
    auto* layer = dynamic_cast<TRasterUnderlayLayer*>(LayerPanel::layerOf(lowestItem()));
    ASSERT_TRUE(layer);
    EXPECT_TRUE(layer->HasRaster());
    EXPECT_EQ(layer->RasterFileName(), m_dir.filePath(QStringLiteral("moved/plan.png")));

    // Named up from a folder reached through a link: beside the file the
    // system opened, not beside the name's text.
    m_window.reset();
    // L leads to moved/inner, so the system takes L/.. to be moved, where the three files are.
    // Shortening the text of the name would give the temporary folder itself, from which they have
    // been moved away. The expected name below keeps the unshortened form.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("moved/inner")));
    ASSERT_TRUE(QFile::link(m_dir.filePath(QStringLiteral("moved/inner")), m_dir.filePath(QStringLiteral("L"))));
    m_mapFile = m_dir.filePath(QStringLiteral("L/../district.geojson"));
    open();
    // Fetched anew, as the earlier layer went with the window that was reset.
    layer = dynamic_cast<TRasterUnderlayLayer*>(LayerPanel::layerOf(lowestItem()));
    ASSERT_TRUE(layer);
    EXPECT_TRUE(layer->HasRaster());
    EXPECT_EQ(layer->RasterFileName(), m_dir.filePath(QStringLiteral("L/../plan.png")));
}

} // namespace

namespace {

// The underlay is the view kept beside the map, no change of the map: it
// neither marks the map modified nor, undone, makes its labels stale.
TEST_F(RasterUnderlayWindow, AnUnderlayAndItsUndoLeaveTheMapAsSavedAndItsLabelsCurrent)
{
    // Labelled by a calculation, then saved.
    {
        // The block ends the closer's life with the calculation, so it is not there for the saving
        // that follows.
        ModalCloser closer;
        m_window->modeAction(QStringLiteral("Tvane_Calculate"))->trigger();
        QTest::mouseClick(
            m_window->view()->viewport(), Qt::LeftButton, {}, m_window->view()->modelToView(QPointF(0, 0)).toPoint());
    }
    // Saving sets the state the test compares with: from here on isModified() is false until the
    // map itself changes.
    ASSERT_TRUE(m_window->saveAs(m_dir.filePath(QStringLiteral("copy.geojson"))));
    Map* map = m_window->openedMap().item->map();
    const FeatureStore& store = map->store();
    int written = 0;
    for (FeatureStore::Row row = 0; row < store.size(); ++row) {
        // Counts the captions whose text has been written at least once. The check below wants
        // more than 100 of them, or the later comparison of stale labels would have too little to
        // go by.
        written += store.isCaption(row) && store.textWriteCount(row) > 0 ? 1 : 0;
    }
    ASSERT_GT(written, 100);
    // Looks through the store afresh on each call, so the same lambda gives the number before the
    // underlay and after its undo.
    auto stale = [&store] {
        int count = 0;
        for (FeatureStore::Row row = 0; row < store.size(); ++row) {
            count += store.isCaption(row) && store.isCaptionStale(row) ? 1 : 0;
        }
        return count;
    };
    // Compared with itself later and not with 0, so labels that were stale for another reason do
    // not disturb the test.
    const int staleBefore = stale();
    ASSERT_TRUE(m_window->underlayRaster(m_plan));
    EXPECT_FALSE(m_window->isModified());
    // The result must be true: the underlay is a step that can be undone, although it leaves the
    // map unmodified.
    ASSERT_TRUE(m_window->view()->undoEdit());
    EXPECT_FALSE(m_window->isModified());
    EXPECT_EQ(stale(), staleBefore);
}

// Steps of the user, one letter each: r an underlay added, e a valve switched
// (an edit of the map), u Правка › Отменить, R Правка › Вернуть, s the map
// saved; and after each, whether the title shows "*" (* or -).
struct ModifiedMarkCase
{
    // Becomes part of the test's name through the generator below, so it may have letters, digits
    // and underscores and must differ from the other cases.
    const char* name;
    const char* steps;
    // As long as steps, with the mark seen after the step in the same position: for "reu" and
    // "-*-", the star belongs to the e.
    const char* marks;
};

// A class of its own, so that the parameters apply to the step sequences and the plain window
// tests keep their fixture.
class UnderlayStepsAndTheModifiedMark : public RasterUnderlayWindow,
                                        public testing::WithParamInterface<ModifiedMarkCase>
{
};

TEST_P(UnderlayStepsAndTheModifiedMark, FollowsTheMapsOwnChangesOnly)
{
    m_window->modeAction(QStringLiteral("Tvane_Commutation"))->trigger();
    // Worked out once, before the first step. The clicks hit the valve as long as no step moves or
    // scales the view.
    const QPoint valve = m_window->view()->modelToView(QPointF(140, 20)).toPoint();
    QString marks;
    // steps is a plain pointer, which a range loop cannot walk; the string_view gives it an end at
    // the closing zero.
    for (const char step : std::string_view(GetParam().steps)) {
        switch (step) {
        case 'r':
            ASSERT_TRUE(m_window->underlayRaster(m_plan));
            break;
        // The braces are needed because the later labels may not jump past the making of closer.
        // It lives for this one click.
        case 'e': {
            ModalCloser closer;
            QTest::mouseClick(m_window->view()->viewport(), Qt::LeftButton, {}, valve);
            break;
        }
        case 'u':
            // Triggering a disabled action does nothing, so without this check a missing undo step
            // would pass unnoticed or show up as a wrong mark further on.
            ASSERT_TRUE(m_window->undoAction()->isEnabled());
            m_window->undoAction()->trigger();
            break;
        case 'R':
            ASSERT_TRUE(m_window->redoAction()->isEnabled());
            m_window->redoAction()->trigger();
            break;
        case 's':
            ASSERT_TRUE(m_window->save());
            break;
        }
        marks += m_window->isWindowModified() ? u'*' : u'-';
    }
    EXPECT_EQ(marks, QString::fromLatin1(GetParam().marks)) << GetParam().steps;
}

// Two cases traced. "eru": the edit marks the map, the underlay leaves the mark, and the undo
// takes back the underlay alone, so the star stays. "esruu": the save clears the mark, the
// underlay and its undo leave it clear, and the second undo takes back the saved edit, so the map
// differs from its file and the star returns. Counting undo steps since the save would already
// fail on "r".
INSTANTIATE_TEST_SUITE_P(RasterUnderlayWindow, UnderlayStepsAndTheModifiedMark,
    testing::Values(ModifiedMarkCase {"AnUnderlay", "r", "-"},
        ModifiedMarkCase {"AnUnderlayAndAnEditUndone", "reu", "-*-"},
        ModifiedMarkCase {"BothUndoneAndTheUnderlayRedone", "reuuR", "-*---"},
        ModifiedMarkCase {"BothUndoneAndRedone", "reuuRR", "-*---*"},
        ModifiedMarkCase {"AnEditAndAnUnderlayUndone", "eru", "***"},
        ModifiedMarkCase {"AnEditAndAnUnderlayBothUndone", "eruu", "***-"},
        ModifiedMarkCase {"AnEditAndAnUnderlayUndoneAndRedone", "eruuRR", "***-**"},
        ModifiedMarkCase {"TwoUnderlaysAndAnEditAllUndone", "rreuuu", "--*---"},
        ModifiedMarkCase {"AnEditBetweenTwoUnderlaysAllUndone", "reruuu", "-***--"},
        ModifiedMarkCase {"AnEditUndoneThenAnUnderlay", "eur", "*--"},
        ModifiedMarkCase {"SavedAfterAnEditThenAnUnderlayAndBothUndone", "esruu", "*---*"},
        ModifiedMarkCase {"SavedWithAnUnderlayUndoneAndRedone", "rsuR", "----"}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace

namespace {

// A plan large enough that reading it reports its progress a hundred times:
// 3000 × 2000 pixels that compress poorly.
QImage largePlan()
{
    QImage image(3000, 2000, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // The mask keeps each channel within 0 to 255. For x = 100, y = 50: 1350 & 0xff = 70,
            // 5000 & 0xff = 136 and 100 ^ 50 = 86. The largest product, 2999 × 1999, is just under
            // 6 million and fits an int.
            line[x] = qRgb((x * 7 + y * 13) & 0xff, (x * y) & 0xff, (x ^ y) & 0xff);
        }
    }
    return image;
}

// A clock that moves on 0.1 s at every look: the progress window shows after
// a few reports, however fast this machine reads.
std::int64_t s_rasterClockNow = 0;
std::int64_t rasterHastyClock()
{
    // In milliseconds. Both progress clocks use this function, so a look by either moves the time
    // on for both, and it does not go back between two readings.
    return s_rasterClockNow += 100;
}

// The text of the progress window as it shows; with stop, its abort button pressed.
class RasterProgressWatcher : public QObject
{
public:
    // Stays empty until a progress window shows, so comparing it also proves that one came up.
    QString shown;
    bool stop = false;

protected:
    // Installed on the application and so sees the events of its other objects too. It returns
    // false throughout, which lets the events go on to where they were sent.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The name is what tells the progress window from other widgets, and the cast below rests
        // on it.
        if (event->type() != QEvent::Show || watched->objectName() != QStringLiteral("ProgressWindow")) {
            return false;
        }
        auto* window = static_cast<TProgressWindow*>(watched);
        shown = window->LabelText->text();
        window->grab().save(outputPath(QStringLiteral("RasterUnderlay-progress.png")));
        if (stop && window->ButtonAbort->isVisible()) {
            // Queued, so that the press comes from the event loop after the window has finished
            // showing, as a user's would, and not from inside its Show event.
            QMetaObject::invokeMethod(window->ButtonAbort, &QPushButton::click, Qt::QueuedConnection);
        }
        return false;
    }
};

} // namespace

// Reads the same file twice in one window, first stopped and then to the end. The second run shows
// that the stop left no state behind that would hinder another reading.
TEST_F(RasterUnderlayWindow, ALargeRasterReadsUnderTheProgressWindowAndStoppingItAddsNothing)
{
    const QString large = m_dir.filePath(QStringLiteral("large.png"));
    ASSERT_TRUE(largePlan().save(large));
    const int before = m_window->layerPanel()->tree()->topLevelItemCount();
    RasterProgressWatcher watcher;
    qApp->installEventFilter(&watcher);
    // Both clocks are replaced before the reading starts, so that the window appears within a few
    // reports and the watcher has something to catch.
    SetProgressWindowClock(&rasterHastyClock);
    SetProgressClock(&rasterHastyClock);
    const TProgressAbortDialogHook dialog = ProgressAbortDialogHook;
    // "Прервать выполнение операции?" answered "&Прервать".
    ProgressAbortDialogHook = [](const QString&, bool, const QDateTime&, double) { return int(paAbortCurrent); };
    // The hook, the clocks and the event filter are shared by the whole process. The guard puts
    // them back on any way out, a failed ASSERT included. Being made after watcher, it runs before
    // watcher is destroyed, so the application is not left with a filter that has gone.
    const auto restore = qScopeGuard([&] {
        ProgressAbortDialogHook = dialog;
        SetProgressWindowClock(nullptr);
        SetProgressClock(nullptr);
        qApp->removeEventFilter(&watcher);
    });

    watcher.stop = true;
    EXPECT_FALSE(m_window->underlayRaster(large));
    EXPECT_EQ(watcher.shown, QStringLiteral("Загрузка растра..."));
    EXPECT_EQ(m_window->layerPanel()->tree()->topLevelItemCount(), before);
    EXPECT_EQ(m_window->statusBar()->currentMessage(), QStringLiteral("Растр не подложен"));
    // The stop leaves the reading halfway, so the three lines check that the progress state was
    // wound back: aborting switched off, no open level and no window.
    EXPECT_FALSE(ProgressAbortEnabled);
    EXPECT_EQ(ProgressLevel(), 0);
    EXPECT_FALSE(CurrentProgressWindow());

    // Cleared, or the text noted in the first run would satisfy the check after the second.
    watcher.shown.clear();
    watcher.stop = false;
    EXPECT_TRUE(m_window->underlayRaster(large));
    EXPECT_EQ(watcher.shown, QStringLiteral("Загрузка растра..."));
    // One more than before both runs: the stopped reading added none and this one exactly one.
    ASSERT_EQ(m_window->layerPanel()->tree()->topLevelItemCount(), before + 1);
    auto* layer = dynamic_cast<TRasterUnderlayLayer*>(LayerPanel::layerOf(lowestItem()));
    ASSERT_TRUE(layer);
    ASSERT_TRUE(layer->HasRaster());
    EXPECT_EQ(layer->Raster()->Width(), 3000);
    EXPECT_FALSE(CurrentProgressWindow());
}
