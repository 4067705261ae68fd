// The results window's graph over long paths: the curves thinned to the
// pixels draw what every segment would, and the values along the axes never
// touch one another at any size of the window.

#include "plugin/HResults.h"

#include "ChainNetwork.h"
#include "platform/registry/Registry.h"
#include "plugin/PipeNets.h"
#include "plugin/PntCnvs.h"
#include "sx/base/FloatFmt.h"
#include "tests/main/PictureCompare.h"

#include <QApplication>
#include <QPainter>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Thinned curves

// A path of count points along which the heights wander: steps of every
// size, runs that stay in one pixel column, and with leave set, excursions
// far above and below the canvas and back.
struct WanderingPath
{
    std::vector<double> xs;
    std::vector<double> ys;

    WanderingPath(int count, bool leave)
    {
        std::uint32_t state = 12345;
        const auto next = [&state] {
            state = state * 1664525u + 1013904223u;
            return double(state >> 8) / double(1u << 24);
        };
        double x = 0;
        double y = 50;
        for (int i = 0; i < count; ++i) {
            xs.push_back(x);
            ys.push_back(y);
            // Mostly tiny steps, now and then a long one.
            x += next() < 0.98 ? next() * 0.02 : next() * 3;
            y += (next() - 0.5) * (next() < 0.9 ? 1 : 30);
            y = std::clamp(y, 2.0, 98.0);
            if (leave && i % 997 == 500) {
                ys.back() = next() < 0.5 ? 400 : -300;
            }
        }
    }
};

// A canvas whose layer is drawn by draw, rendered.
QImage renderCanvas(const WanderingPath& path, const std::function<void(TPaintScroll&)>& draw)
{
    TPaintScroll canvas;
    canvas.SetColor(Qt::white);
    canvas.SetUseScrollerV(false);
    canvas.SetUseScrollerH(false);
    canvas.SetSameScale(false);
    canvas.SetInvertedY(true);
    canvas.resize(640, 400);
    canvas.show();
    QApplication::processEvents();
    canvas.SetExtents(-5, -5, path.xs.back() + 5, 105, -5, -5, path.xs.back() + 5, 105, false);
    QObject::connect(
        &canvas, &TPaintScroll::drawLayer, &canvas,
        [&](const TModelRect&, QPainter*, quint32, bool& show) {
            canvas.SetPenColor(Qt::red);
            draw(canvas);
            show = true;
        },
        Qt::DirectConnection);
    canvas.RedrawLayers(0, 0);
    return canvas.layerBuffer().convertToFormat(QImage::Format_RGB32);
}

int differentPixels(const QImage& a, const QImage& b)
{
    int different = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            different += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
        }
    }
    return different;
}

struct ThinnedCase
{
    const char* name;
    int points;
    bool leave;
};

class ThinnedCurve : public testing::TestWithParam<ThinnedCase>
{
};

// Thinned to the pixels, a curve is the picture its segments drawn one by
// one make: the same pixels, none more and none fewer.
TEST_P(ThinnedCurve, DrawsWhatEverySegmentDraws)
{
    // Not one pixel may differ: both drawings end in the same lines of whole pixels.
    constexpr int ThinningTolerancePixels = 0;
    const WanderingPath path(GetParam().points, GetParam().leave);
    const QImage full = renderCanvas(path, [&](TPaintScroll& canvas) {
        for (std::size_t i = 1; i < path.xs.size(); ++i) {
            canvas.WorldLine(path.xs[i - 1], path.ys[i - 1], path.xs[i], path.ys[i]);
        }
    });
    const QImage thinned = renderCanvas(path, [&](TPaintScroll& canvas) { canvas.WorldPolyline(path.xs, path.ys); });
    const int different = differentPixels(full, thinned);
    if (different > ThinningTolerancePixels) {
        full.save(outputPath(QStringLiteral("ThinnedCurve%1-full.png").arg(QLatin1String(GetParam().name))));
        thinned.save(outputPath(QStringLiteral("ThinnedCurve%1-thinned.png").arg(QLatin1String(GetParam().name))));
    }
    EXPECT_LE(different, ThinningTolerancePixels);
    // Something was drawn.
    EXPECT_FALSE(inkBounds(full).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(HResultsGraph, ThinnedCurve,
    testing::Values(ThinnedCase {"FewPoints", 40, false}, ThinnedCase {"ManyPointsAColumn", 50000, false},
        ThinnedCase {"LeavingTheCanvas", 50000, true}),
    [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------
// The axes' values

// Two rectangles that touch or overlap: no blank pixel between them.
bool touch(const QRect& a, const QRect& b)
{
    return a.adjusted(-1, -1, 1, 1).intersects(b);
}

// The window over a chain of a million nodes, made once for the suite.
class MillionPointGraph : public testing::TestWithParam<QSize>
{
protected:
    static void SetUpTestSuite()
    {
        Registry::useMemoryStore();
        s_separator.emplace(QLatin1Char(','));
        s_net = makeChainNetwork(MillionNodes);
        s_form = std::make_unique<TFormHeatResults>(*s_net, nullptr);
        s_form->Prepare();
        s_form->PageControl->setCurrentWidget(s_form->TabSheetGraphic);
        s_form->show();
    }
    static void TearDownTestSuite()
    {
        s_form.reset();
        s_net = nullptr;
        s_separator.reset();
    }

    static constexpr int MillionNodes = 1000000;
    static inline std::optional<DecimalSeparatorScope> s_separator;
    static inline ComPtr<TPipeNet> s_net;
    static inline std::unique_ptr<TFormHeatResults> s_form;
};

// At every size of the window, from its least on, the values along the
// axes leave a blank between each other, each tells itself from its
// neighbours, and they stand clear of the curves' labels.
TEST_P(MillionPointGraph, AxisValuesNeverTouch)
{
    TFormHeatResults& f = *s_form;
    f.resize(GetParam());
    QApplication::processEvents();
    ASSERT_EQ(f.PointCount(), MillionNodes);
    const auto& x = f.XAxisLabels();
    const auto& y = f.YAxisLabels();
    ASSERT_GE(x.size(), 2u);
    ASSERT_GE(y.size(), 2u);
    std::vector<TFormHeatResults::TAxisLabel> all(x.begin(), x.end());
    all.insert(all.end(), y.begin(), y.end());
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (std::size_t j = i + 1; j < all.size(); ++j) {
            EXPECT_FALSE(touch(all[i].Rect, all[j].Rect))
                << all[i].Text.toStdString() << " and " << all[j].Text.toStdString();
            EXPECT_NE(all[i].Text, all[j].Text);
        }
        for (const QRect& label : f.LabelRects()) {
            EXPECT_FALSE(label.intersects(all[i].Rect)) << all[i].Text.toStdString();
        }
    }
    // Written out whole, as the tables write distances.
    for (const auto& label : x) {
        EXPECT_FALSE(label.Text.contains(u'E')) << label.Text.toStdString();
    }
    // The curves' labels, few on a path this dense, never overlap either.
    const std::vector<QRect>& labels = f.LabelRects();
    for (std::size_t i = 0; i < labels.size(); ++i) {
        for (std::size_t j = i + 1; j < labels.size(); ++j) {
            EXPECT_FALSE(labels[i].intersects(labels[j]));
        }
    }
}

// The canvas shows the whole path with its margins: from a tenth of the
// path's length before the source to a tenth after its end.
TEST_P(MillionPointGraph, ShowsTheWholePath)
{
    TFormHeatResults& f = *s_form;
    f.resize(GetParam());
    QApplication::processEvents();
    const double length = f.Distances()[std::size_t(f.PointCount() - 1)];
    EXPECT_DOUBLE_EQ(f.XMin(), -0.1 * length);
    EXPECT_DOUBLE_EQ(f.XMax(), 1.1 * length);
    const TPaintScroll& canvas = *f.PaintScroll1;
    EXPECT_NEAR(double(canvas.VisibleXMin()), f.XMin(), length * 1e-9);
    EXPECT_NEAR(double(canvas.VisibleXMax()), f.XMax(), length * 1e-9);
    EXPECT_NEAR(double(canvas.VisibleYMin()), f.YMin(), 1e-6);
    EXPECT_NEAR(double(canvas.VisibleYMax()), f.YMax(), 1e-6);
    f.PaintScroll1->grab().save(
        outputPath(QStringLiteral("MillionPointGraph%1x%2.png").arg(GetParam().width()).arg(GetParam().height())));
}

INSTANTIATE_TEST_SUITE_P(HResultsGraph, MillionPointGraph,
    testing::Values(QSize(400, 300), QSize(520, 400), QSize(800, 600), QSize(1280, 720), QSize(1920, 1080),
        QSize(3000, 400), QSize(400, 1000)),
    [](const auto& row) { return std::to_string(row.param.width()) + "x" + std::to_string(row.param.height()); });

struct AxisCase
{
    const char* name;
    double from, to, pixels;
    Qt::Orientation along;
    QStringList texts;
};

class AxisValuesOf : public testing::TestWithParam<AxisCase>
{
};

// Neighbouring values keep their room and tell themselves apart, however
// long the path and however short the axis.
TEST_P(AxisValuesOf, LeaveRoomAndTellNeighboursApart)
{
    const DecimalSeparatorScope separator(QLatin1Char(','));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(10);
    const QFontMetrics metrics(font);
    const std::vector<TAxisValue> values
        = AxisValues(GetParam().from, GetParam().to, GetParam().pixels, GetParam().along, metrics);
    QStringList texts;
    for (const TAxisValue& value : values) {
        texts << value.Text;
    }
    EXPECT_EQ(texts, GetParam().texts);
    for (std::size_t i = 1; i < values.size(); ++i) {
        const double apart
            = (values[i].Value - values[i - 1].Value) / (GetParam().to - GetParam().from) * GetParam().pixels;
        const int room = GetParam().along == Qt::Horizontal
            ? std::max(metrics.horizontalAdvance(values[i].Text), metrics.horizontalAdvance(values[i - 1].Text))
            : metrics.height();
        EXPECT_GT(apart, room) << texts[int(i)].toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(HResultsGraph, AxisValuesOf,
    testing::Values(AxisCase {"ShortPath", -15, 165, 330, Qt::Horizontal, {"0", "50", "100", "150"}},
        AxisCase {"MillionNodesNarrow", -4.8e6, 5.28e7, 330, Qt::Horizontal, {"0", "20000000", "40000000"}},
        AxisCase {"MillionNodesWide", -4.8e6, 5.28e7, 1800, Qt::Horizontal,
            {"0", "5000000", "10000000", "15000000", "20000000", "25000000", "30000000", "35000000", "40000000",
                "45000000", "50000000"}},
        AxisCase {"CloseHeads", 99.8, 100.9, 200, Qt::Vertical, {"99,8", "100", "100,2", "100,4", "100,6", "100,8"}},
        AxisCase {
            "FarAboveZero", 12100000, 12160000, 400, Qt::Horizontal, {"12100000", "12120000", "12140000", "12160000"}},
        AxisCase {"NoRoom", 0, 10, 1, Qt::Horizontal, {"0"}}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
