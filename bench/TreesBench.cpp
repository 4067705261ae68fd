// The library's tree view against a plain QTreeView: building 10^4 and 10^5 rows and scrolling through them.
// The tree's rows have mixed heights (every seventh row two item heights, every thirteenth three) and are drawn
// row by row by the tree itself; the baseline has uniform rows drawn by Qt's delegate. Scrolling renders the
// viewport at twenty evenly spaced positions.

#include "sx/controls/Trees.h"

#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTreeView>

namespace {

constexpr int Branch = 100; // rows under each top-level row
constexpr int ScrollSteps = 20;

// The test for 13 comes first, so a row divisible by both numbers gets the larger factor: 91 gives
// 3, 14 gives 2, 15 gives 1, and row 0 gives 3.
int heightFactor(int row)
{
    return row % 13 == 0 ? 3 : row % 7 == 0 ? 2 : 1;
}

void fillExTree(TExTreeView& tree, int rows)
{
    // BM_ExTreeScroll recomputes the total height from the same heightFactor(node->Index()), so
    // the two must stay in step or its check fails.
    tree.OnMeasureNode = [](TCustomExTreeView*, TTreeNode* node, int&, int& factor, int&, int&, bool&) {
        factor = heightFactor(node->Index());
    };
    tree.SetRedraw(false);
    TTreeNode* parent = nullptr;
    for (int i = 0; i < rows; ++i) {
        // Row 0 is a multiple of Branch, so parent is set before the first child needs it. With
        // 10,000 rows this makes 100 top-level rows, each with 99 children, parents counted among
        // the rows.
        if (i % Branch == 0) {
            parent = tree.AddChild(nullptr, QStringLiteral("Группа %1").arg(i / Branch));
        } else {
            tree.AddChild(parent, QStringLiteral("Узел %1").arg(i));
        }
    }
    tree.SetRedraw(true);
    tree.expandAll();
}

// The model owns the appended top-level items and each of those owns its children, so nothing is
// deleted here.
void fillPlainTree(QStandardItemModel& model, int rows)
{
    QStandardItem* parent = nullptr;
    for (int i = 0; i < rows; ++i) {
        if (i % Branch == 0) {
            parent = new QStandardItem(QStringLiteral("Группа %1").arg(i / Branch));
            model.appendRow(parent);
        } else {
            parent->appendRow(new QStandardItem(QStringLiteral("Узел %1").arg(i)));
        }
    }
}

// Renders the viewport at evenly spaced scroll positions; answers how many pixels were drawn.
qint64 scrollThrough(QTreeView& view)
{
    QImage image(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QScrollBar* bar = view.verticalScrollBar();
    qint64 pixels = 0;
    for (int step = 0; step <= ScrollSteps; ++step) {
        // Multiplying before dividing keeps the steps even in integer arithmetic: for a maximum of
        // 50, step 3 gives 7, where dividing first would give 6. Step 0 is the top and step 20 the
        // very bottom.
        bar->setValue(bar->maximum() * step / ScrollSteps);
        view.viewport()->render(&image);
        pixels += image.width() * image.height();
    }
    return pixels;
}

// The tree is made and destroyed inside the loop, so both are part of the measured time along with
// the filling.
void BM_ExTreeBuild(benchmark::State& state)
{
    const int rows = int(state.range(0));
    for (auto _ : state) {
        TExTreeView tree;
        tree.resize(400, 600);
        fillExTree(tree, rows);
        benchmark::DoNotOptimize(tree.CalcAutoSize(true));
    }
    state.SetComplexityN(rows);
}

void BM_PlainTreeBuild(benchmark::State& state)
{
    const int rows = int(state.range(0));
    for (auto _ : state) {
        QTreeView view;
        view.resize(400, 600);
        view.setUniformRowHeights(true);
        QStandardItemModel model;
        // The model is filled before the view gets it, so the view handles no insertion signals
        // for single rows.
        fillPlainTree(model, rows);
        view.setModel(&model);
        view.expandAll();
        // Asking for a row's rectangle makes the view finish its pending layout within the timed
        // iteration.
        benchmark::DoNotOptimize(view.visualRect(model.index(0, 0)));
    }
    state.SetComplexityN(rows);
}

void BM_ExTreeScroll(benchmark::State& state)
{
    const int rows = int(state.range(0));
    TExTreeView tree;
    tree.resize(400, 600);
    tree.show();
    fillExTree(tree, rows);
    // The sum is in item heights, 16 pixels each: rows with factors 3, 1 and 2 must come to 96
    // pixels. A mismatch skips the run before anything is timed.
    qint64 expectedHeight = 0;
    for (TTreeNode* node : tree.AllNodes()) {
        expectedHeight += heightFactor(node->Index());
    }
    if (tree.CalcAutoSize(true).height() != expectedHeight * 16) {
        state.SkipWithError("the tree's rows do not have their mixed heights");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(scrollThrough(tree));
    }
    state.SetComplexityN(rows);
}

void BM_PlainTreeScroll(benchmark::State& state)
{
    const int rows = int(state.range(0));
    QTreeView view;
    view.resize(400, 600);
    view.setUniformRowHeights(true);
    QStandardItemModel model;
    fillPlainTree(model, rows);
    view.setModel(&model);
    view.show();
    view.expandAll();
    for (auto _ : state) {
        benchmark::DoNotOptimize(scrollThrough(view));
    }
    state.SetComplexityN(rows);
}

// Complexity() fits the times against the row count that each function passes to SetComplexityN.
BENCHMARK(BM_ExTreeBuild)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_PlainTreeBuild)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_ExTreeScroll)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_PlainTreeScroll)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Complexity();

} // namespace

int main(int argc, char** argv)
{
    // QApplication chooses its platform plugin when constructed, so this must come first; the
    // views then need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}
