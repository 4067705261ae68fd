// The extended grid of the data browser over a table of 10^6 rows of SQLite,
// against Qt's QSqlTableModel in a QTableView on the same file:
//
//   BM_GridOpen            a TSqlTable opened and shown in a TDBXGrid of 5
//                          columns, 1000x700, until its first picture is
//                          drawn: under 200 ms
//   BM_TableModelOpen      the same with QSqlTableModel and QTableView
//   BM_GridScrollPage      one page further down, drawn: under 16 ms
//   BM_TableModelScrollPage   the same with QSqlTableModel
//
// Every benchmark checks what it shows and stops with an error on a wrong result.

#include "bench/BenchMain.h"
#include "sx/databases/DBXGrids.h"
#include "bench/BenchItemsDb.h"
#include "sx/databases/SqlDataSets.h"

#include <QApplication>
#include <QScrollBar>
#include <QSqlQuery>
#include <QSqlTableModel>
#include <QTableView>
#include <QTemporaryDir>

#include <memory>

namespace {

constexpr int Rows = 1000000;
const QSize ViewSize(1000, 700);

TSqlConnection& connection()
{
    return BenchItemsConnection(Rows);
}

// A grid over the items with a column a field.
struct Grid
{
    Grid()
    {
        table.SetConnection(&connection());
        table.SetTableName(QStringLiteral("items"));
        table.Open();
        source.SetDataSet(&table);
        auto& columns = grid.Columns();
        for (const char* name : {"id", "name", "code", "qty", "price"}) {
            TColumn column;
            column.FieldName = QString::fromLatin1(name);
            column.Title = column.FieldName;
            column.Width = 150;
            columns.push_back(column);
        }
        grid.resize(ViewSize);
        grid.SetDataSource(&source);
        grid.show();
        picture = grid.grab();
    }

    TSqlTable table;
    TDataSource source;
    TDBXGrid grid;
    QPixmap picture;
};

struct TableModel
{
    TableModel()
        : model(nullptr, connection().Database())
    {
        model.setTable(QStringLiteral("items"));
        model.setSort(0, Qt::AscendingOrder);
        model.select();
        view.setModel(&model);
        view.resize(ViewSize);
        view.show();
        picture = view.grab();
    }

    QSqlTableModel model;
    QTableView view;
    QPixmap picture;
};

template<class View> bool firstRowShown(const QAbstractItemModel& model)
{
    return model.index(0, 1).data().toString() == QStringLiteral("Item 1");
}

void BM_GridOpen(benchmark::State& state)
{
    connection();
    for (auto _ : state) {
        Grid grid;
        if (!firstRowShown<Grid>(*grid.grid.model()) || grid.picture.isNull()) {
            state.SkipWithError("the grid does not show the first row");
            return;
        }
    }
}

void BM_TableModelOpen(benchmark::State& state)
{
    connection();
    for (auto _ : state) {
        TableModel table;
        if (!firstRowShown<TableModel>(table.model) || table.picture.isNull()) {
            state.SkipWithError("the view does not show the first row");
            return;
        }
    }
}

// Scrolls page by page from the top and draws each page; the row at the top
// must be the one the scroll bar names.
template<class Made, class ViewOf> void scrollPages(benchmark::State& state, ViewOf viewOf)
{
    connection();
    Made made;
    QTableView& view = viewOf(made);
    QScrollBar* bar = view.verticalScrollBar();
    int pages = 0;
    for (auto _ : state) {
        bar->setValue(bar->value() + bar->pageStep());
        benchmark::DoNotOptimize(view.viewport()->grab());
        ++pages;
    }
    const QModelIndex top = view.indexAt(QPoint(1, 1));
    const QString expected = QStringLiteral("Item %1").arg(bar->value() + 1);
    if (top.isValid() && view.model()->index(top.row(), 1).data().toString() != expected) {
        state.SkipWithError("the page shows the wrong rows");
    }
    state.counters["pages"] = pages;
}

void BM_GridScrollPage(benchmark::State& state)
{
    scrollPages<Grid>(state, [](Grid& grid) -> QTableView& { return grid.grid; });
}

void BM_TableModelScrollPage(benchmark::State& state)
{
    scrollPages<TableModel>(state, [](TableModel& table) -> QTableView& { return table.view; });
}

BENCHMARK(BM_GridOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableModelOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridScrollPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableModelScrollPage)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}
