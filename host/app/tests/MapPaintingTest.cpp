// Lines of many vertices: drawn as the whole polyline stroked at once would
// draw them, yet handed to the paint engine in stretches of a bounded count,
// with what lies beyond the view or within a fraction of a pixel of the last
// vertex left out; and the figure the view edits them through reads their
// positions as the map holds them.

#include "host/app/MapPainting.h"
#include "host/app/GeoJsonLayers.h"
#include "host/core/Application.h"
#include "host/core/Layers.h"
#include "host/core/Map.h"
#include "host/core/Project.h"
#include "host/core/ProjectMap.h"
#include "sx/base/PrpStrmsOld.h"

#include <QImage>
#include <QLineF>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPolygonF>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using Row = FeatureStore::Row;

// A line of count vertices: rows of rowLength vertices step apart, turning
// back at each end like a serpentine, rows rowGap apart, from start; each
// vertex moved by up to jitter in either axis, the same for the same count.
QList<QPointF> serpentine(int count, int rowLength, double step, double rowGap, const QPointF& start, double jitter)
{
    QList<QPointF> points;
    points.reserve(count);
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24) * 2 - 1;
    };
    for (int i = 0; i < count; ++i) {
        const int row = i / rowLength;
        const int column = row % 2 == 0 ? i % rowLength : rowLength - 1 - i % rowLength;
        points.append(start + QPointF(column * step + jitter * next(), row * rowGap + jitter * next()));
    }
    return points;
}

// A map of one layer in a project.
class LongLines : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InitializePrpStrmsOld();
        m_application = makeComObject<Application>();
        m_project = m_application->newProject(QStringLiteral("Проба"));
        m_item = m_project->addMap(QStringLiteral("Карта"));
        m_layer = map()->addLayer(MapLayer::Type::Graphic, 1, QStringLiteral("Сеть"));
    }

    void TearDown() override { m_application->closeAllProjects(); }

    Map* map() const { return m_item->map(); }

    Row addLine(std::int32_t kind, const QList<QPointF>& points)
    {
        return m_layer->addRow(map()->nextFeatureId(), kind, points.constData(), points.size());
    }

    ComPtr<Application> m_application;
    ComPtr<Project> m_project;
    ComPtr<ProjectMap> m_item;
    MapLayer* m_layer = nullptr;
};

// ---------------------------------------------------------------------------

constexpr QSize pictureSize(240, 180);

QImage whitePicture()
{
    QImage image(pictureSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
}

// The row drawn through MapPainting, as a layer draws it.
QImage drawnThroughPainting(const Map& map, Row row, const QPointF& origin, double scale)
{
    QImage image = whitePicture();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    MapPainting(map, origin, scale, QRectF(QPointF(0, 0), pictureSize)).drawLine(painter, row);
    return image;
}

// The row drawn as one polyline a pen, its highlight first where selected.
QImage drawnWhole(const Map& map, Row row, const QPointF& origin, double scale)
{
    const MapPainting painting(map, origin, scale, QRectF(QPointF(0, 0), pictureSize));
    QPolygonF line;
    for (const QPointF& point : map.store().points(row)) {
        line.append(painting.toDevice(point));
    }
    QImage image = whitePicture();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    if (map.store().isSelected(row)) {
        painter.setPen(QPen(QColor(0, 170, 255), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(line);
    }
    painter.setPen(QPen(QColor(176, 32, 32), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(line);
    return image;
}

struct PictureDifference
{
    int largest = 0;
    int pixels = 0;
};

// The largest difference of a channel, and how many pixels differ by more than tolerance.
PictureDifference difference(const QImage& a, const QImage& b, int tolerance)
{
    PictureDifference d;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            const int most = std::max(
                {std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
            d.largest = std::max(d.largest, most);
            d.pixels += most > tolerance ? 1 : 0;
        }
    }
    return d;
}

int inkedPixels(const QImage& image)
{
    int inked = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            inked += image.pixel(x, y) != qRgb(255, 255, 255) ? 1 : 0;
        }
    }
    return inked;
}

// Where the stretches of a line of as many vertices, none left out, meet.
constexpr int joints(int vertices)
{
    return (vertices - 2) / int(MapPainting::LongLineVertices - 1);
}

struct LineCase
{
    const char* name;
    // The line, in model units.
    int vertices;
    int rowLength;
    double step;
    double rowGap;
    QPointF start;
    double jitter;
    bool selected;
    // The model point at the picture's top-left corner, and pixels a unit.
    QPointF origin;
    double scale;
    // How far a channel of a pixel may differ from the whole polyline's, and
    // how many pixels may differ by more than tolerance: where two stretches
    // meet, the edges of both are blended in, and a vertex left out moves
    // the edge by a fraction of a pixel.
    int largest;
    int tolerance;
    int pixels;
};

std::ostream& operator<<(std::ostream& out, const LineCase& c)
{
    return out << c.name;
}

class LongLineDrawn : public LongLines, public ::testing::WithParamInterface<LineCase>
{
};

TEST_P(LongLineDrawn, AsTheWholePolylineStrokedAtOnce)
{
    const LineCase& c = GetParam();
    const Row row = addLine(36, serpentine(c.vertices, c.rowLength, c.step, c.rowGap, c.start, c.jitter));
    map()->store().setSelected(row, c.selected);
    const QImage stretches = drawnThroughPainting(*map(), row, c.origin, c.scale);
    const QImage whole = drawnWhole(*map(), row, c.origin, c.scale);
    ASSERT_GT(inkedPixels(whole), 100) << "the line shows in the picture";
    const PictureDifference d = difference(stretches, whole, c.tolerance);
    EXPECT_LE(d.largest, c.largest);
    EXPECT_LE(d.pixels, c.pixels);
}

INSTANTIATE_TEST_SUITE_P(MapPainting, LongLineDrawn,
    ::testing::Values(
        // As many vertices as one polyline takes: drawn exactly so.
        LineCase {"AsLongAsOnePolylineTakes", MapPainting::LongLineVertices, 64, 3, 8, {0, 0}, 0.5, false, {-10, 140},
            1.2, 0, 0, 0},
        LineCase {"SelectedAsLongAsOnePolylineTakes", MapPainting::LongLineVertices, 64, 3, 8, {0, 0}, 0.5, true,
            {-10, 140}, 1.2, 0, 0, 0},
        // Pixels apart: each vertex drawn, the stretches meeting at shared vertices.
        LineCase {"LongerWithItsVerticesPixelsApart", 5000, 100, 2, 5, {0, 0}, 0.3, false, {-10, 255}, 0.7, 80, 24,
            2 * joints(5000)},
        LineCase {"SelectedLongerWithItsVerticesPixelsApart", 5000, 100, 2, 5, {0, 0}, 0.3, true, {-10, 255}, 0.7, 80,
            24, 2 * joints(5000)},
        // Many vertices a pixel: most are left out.
        LineCase {"ManyVerticesAPixel", 20000, 1000, 0.05, 10, {0, 0}, 0.02, false, {-10, 210}, 0.8, 80, 24, 60},
        LineCase {
            "SelectedManyVerticesAPixel", 20000, 1000, 0.05, 10, {0, 0}, 0.02, true, {-10, 210}, 0.8, 160, 24, 180},
        // Many vertices a pixel scattered across it: those a segment passes near are left out.
        LineCase {
            "ManyVerticesAPixelWithNoise", 20000, 1000, 0.05, 10, {0, 0}, 0.3, false, {-10, 210}, 0.8, 160, 24, 600},
        // Most of the line beyond the view on every side: what shows is the same.
        LineCase {"MostlyBeyondTheView", 6000, 300, 4, 12, {-500, -150}, 0.5, false, {0, 0}, 1, 0, 0, 0}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

// A paint device whose engine notes the polylines handed to it, in device
// pixels, and draws nothing.
class PolylineRecorder : public QPaintDevice
{
public:
    std::vector<QPolygonF> polylines;

    QPaintEngine* paintEngine() const override { return &m_engine; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return pictureSize.width();
        case PdmHeight:
            return pictureSize.height();
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        default:
            return QPaintDevice::metric(metric);
        }
    }

private:
    class Engine : public QPaintEngine
    {
    public:
        explicit Engine(PolylineRecorder& device)
            : QPaintEngine(QPaintEngine::AllFeatures)
            , m_device(device)
        {
        }
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override { }
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override { }
        void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override
        {
            if (mode == PolylineMode) {
                m_device.polylines.emplace_back(QPolygonF(QList<QPointF>(points, points + count)));
            }
        }
        Type type() const override { return User; }

    private:
        PolylineRecorder& m_device;
    };
    mutable Engine m_engine {*this};
};

struct StretchCase
{
    const char* name;
    int vertices;
    double step;
    double rowGap;
    QPointF start;
    double scale;
    // The painter's own scale, as a printer's pixels a pixel of the screen.
    double painterScale;
    double jitter;
};

std::ostream& operator<<(std::ostream& out, const StretchCase& c)
{
    return out << c.name;
}

class LongLineStretches : public LongLines, public ::testing::WithParamInterface<StretchCase>
{
};

TEST_P(LongLineStretches, AreBoundedLeaveOutWhatAddsNothingAndJoinUp)
{
    const StretchCase& c = GetParam();
    const QList<QPointF> points = serpentine(c.vertices, 1000, c.step, c.rowGap, c.start, c.jitter);
    const Row row = addLine(36, points);
    PolylineRecorder device;
    const QRectF area(QPointF(0, 0), QSizeF(pictureSize) / c.painterScale);
    const MapPainting painting(*map(), {0, 0}, c.scale, area);
    {
        QPainter painter(&device);
        painter.scale(c.painterScale, c.painterScale);
        painting.drawLine(painter, row);
    }
    ASSERT_FALSE(device.polylines.empty());
    // How far in the painter's pixels the line drawn may pass from a vertex left out.
    const double tolerance = MapPainting::LongLineTolerance / c.painterScale;
    const QRectF margin = area.adjusted(-4, -4, 4, 4);
    qsizetype handed = 0;
    for (const QPolygonF& stretch : device.polylines) {
        ASSERT_GE(stretch.size(), 2);
        EXPECT_LE(stretch.size(), MapPainting::LongLineVertices);
        handed += stretch.size();
        // No stretch lies wholly beyond the view.
        EXPECT_TRUE(stretch.boundingRect().adjusted(-1, -1, 1, 1).intersects(margin))
            << stretch.boundingRect().x() << "," << stretch.boundingRect().y();
        // A vertex kept lies the tolerance at least from the one before.
        for (qsizetype i = 1; i + 1 < stretch.size(); ++i) {
            const QPointF d = stretch.at(i) - stretch.at(i - 1);
            EXPECT_GE(std::hypot(d.x(), d.y()), tolerance) << i;
        }
    }
    // Every vertex in view lies within the tolerance of the line drawn, in
    // the line's order: the stretches follow the whole line.
    std::vector<QLineF> segments;
    for (const QPolygonF& stretch : device.polylines) {
        for (qsizetype i = 1; i < stretch.size(); ++i) {
            segments.emplace_back(stretch.at(i - 1), stretch.at(i));
        }
    }
    std::size_t k = 0;
    for (const QPointF& point : points) {
        const QPointF at = painting.toDevice(point);
        if (!area.contains(at)) {
            continue;
        }
        // A vertex passed over may lie a little beyond the segment's end, as the line turns back.
        while (k < segments.size() && distanceToSegment(at, segments[k].p1(), segments[k].p2()) > 1.5 * tolerance) {
            ++k;
        }
        ASSERT_LT(k, segments.size()) << "(" << point.x() << ", " << point.y() << ")";
    }
    // The line ends where it ends.
    if (area.contains(painting.toDevice(points.last()))) {
        EXPECT_EQ(device.polylines.back().last(), painting.toDevice(points.last()));
    }
    // Many vertices a pixel along a straight row: the stretches hand over about the pixels the line crosses.
    const double pixels = c.scale * c.painterScale;
    if (c.step * pixels < MapPainting::LongLineTolerance / 4
        && c.jitter * pixels < MapPainting::LongLineTolerance / 4) {
        EXPECT_LT(handed, c.vertices / 4);
    }
}

INSTANTIATE_TEST_SUITE_P(MapPainting, LongLineStretches,
    ::testing::Values(StretchCase {"PixelsApart", 20000, 3, 10, {0, -150}, 1, 1, 1},
        StretchCase {"ManyVerticesAPixel", 100000, 0.5, 20, {0, -4000}, 0.02, 1, 0.02},
        StretchCase {"ManyVerticesAPixelWithNoise", 100000, 0.5, 20, {0, -4000}, 0.02, 1, 10},
        StretchCase {"ManyVerticesAPixelOnAPrinter", 100000, 0.5, 20, {0, -2000}, 0.01, 6, 0.5},
        StretchCase {"MostlyBeyondTheView", 50000, 2, 10, {-900, -300}, 1, 1, 0.5}),
    [](const ::testing::TestParamInfo<StretchCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

struct FigureCase
{
    const char* name;
    QList<QPointF> points;
    // A line being drawn, not yet a row of the map.
    bool drawn;
};

std::ostream& operator<<(std::ostream& out, const FigureCase& c)
{
    return out << c.name;
}

class FeatureFigure : public LongLines, public ::testing::WithParamInterface<FigureCase>
{
};

TEST_P(FeatureFigure, ReadsItsPositionsAsTheMapHoldsThem)
{
    const FigureCase& c = GetParam();
    TMapComposition composition(map());
    composition.BuildFromMap();
    TGeoJsonLayer* layer = composition.layerFor(m_layer);
    ASSERT_NE(layer, nullptr);
    std::unique_ptr<TMapFeatureFigure> drawn;
    TMapFeatureFigure* figure = nullptr;
    if (c.drawn) {
        drawn = std::make_unique<TMapFeatureFigure>(layer, FeatureStore::NoRow);
        drawn->drawnPoints = c.points;
        figure = drawn.get();
    } else {
        figure = layer->figureOf(c.points.size() == 1
                ? m_layer->addRow(map()->nextFeatureId(), 153, c.points.constData(), 1)
                : addLine(36, c.points));
    }
    const qsizetype count = c.points.size();
    ASSERT_EQ(figure->GetAdjustPointCount(), count);
    const TAdjustPointDynArray adjust = figure->GetAdjustPoints();
    ASSERT_EQ(adjust.size(), count);
    double left = c.points[0].x();
    double right = left;
    double bottom = c.points[0].y();
    double top = bottom;
    for (qsizetype i = 0; i < count; ++i) {
        EXPECT_EQ(QPointF(adjust[i].X, adjust[i].Y), c.points[i]) << i;
        const bool end = count > 1 && (i == 0 || i == count - 1);
        EXPECT_EQ(adjust[i].Kind, end ? akPartEnd : akShapePoint) << i;
        left = std::min(left, c.points[i].x());
        right = std::max(right, c.points[i].x());
        bottom = std::min(bottom, c.points[i].y());
        top = std::max(top, c.points[i].y());
    }
    EXPECT_EQ(figure->GetAdjustPoint(int(count)).Kind, akHidden);
    const TModelRect bounds = figure->GetBounds();
    EXPECT_EQ(bounds.Left, left);
    EXPECT_EQ(bounds.Right, right);
    // Model Y goes up: the top is the largest.
    EXPECT_EQ(bounds.Top, top);
    EXPECT_EQ(bounds.Bottom, bottom);
    for (const QPointF& probe :
        {c.points[0] + QPointF(3, 4), c.points[count / 2] + QPointF(-0.25, 0.5), QPointF(right + 10, top + 10)}) {
        double nearest = std::hypot(c.points[0].x() - probe.x(), c.points[0].y() - probe.y());
        for (qsizetype i = 1; i < count; ++i) {
            nearest = std::min(nearest, distanceToSegment(probe, c.points[i - 1], c.points[i]));
        }
        EXPECT_DOUBLE_EQ(figure->Distance(TModelPoint {probe.x(), probe.y()}, 0), nearest)
            << probe.x() << "," << probe.y();
    }
}

INSTANTIATE_TEST_SUITE_P(MapPainting, FeatureFigure,
    ::testing::Values(FigureCase {"Point", {QPointF(12.5, -3)}, false},
        FigureCase {"LineWithABend", {QPointF(0, 0), QPointF(50, 5), QPointF(100, -20)}, false},
        FigureCase {"LongLine", serpentine(3000, 100, 0.5, 4, {7, -2}, 0.1), false},
        FigureCase {"LineBeingDrawn", {QPointF(0, 0), QPointF(-30, 40), QPointF(10, 60)}, true}),
    [](const ::testing::TestParamInfo<FigureCase>& info) { return std::string(info.param.name); });

} // namespace
