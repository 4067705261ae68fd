// The results window's export of its tables to the spreadsheet, as the
// button does it: a chain of n nodes (n nodes, n - 1 sections, the path
// through all of them), its three tables walked cell by cell through the
// spreadsheet's automation objects and the workbook saved. The window is
// built and filled once, outside the timing.
//
//   PNExportBench [--benchmark_...]
//   BENCH_EXPORT_KEEP=folder PNExportBench ...   keeps each size's workbook
//                                               there, to compare its parts
//
// BM_Export times the whole export (the walk and the save), BM_ExportBalanced
// the same over a balanced binary tree (its path table short); BM_ExportStopped
// how long a stop takes at a point of the export's bar; BM_LibxlsxwriterAlone
// writes the same cells (the same numbers, names and formats) straight through
// libxlsxwriter, the floor the export stands on, and the same in libxlsxwriter's
// constant_memory mode.
//
// progress_gap_ms is the longest the export's progress stood still: the
// longest time between two reports the progress service passed on to its
// display (positions and ticks), from the export's start to its end.
// progress_skew_pct is how far the bar strayed from the time: the largest
// difference between the share of its scale it showed and the share of the
// export's time gone, in per cent (what the estimate of the time left
// rests on). gap_at_pct tells where the longest gap ended: the share of the
// scale the bar showed then (the cells are put in the sheets up to about a
// quarter of it, the workbook is written after). still_PHASE_ms is the
// longest time it stood still in each phase: before (the progress not yet
// begun), sheets (the cells put in the sheets), adding (handed to
// libxlsxwriter), writing (the file written and put under its name), after
// (the progress ended, the workbook freed); end_gap_ms the time from the last
// report to the progress's end (the file synced and put under its name).
//
// Counters: cells, microseconds a cell, the workbook's size in MB, the heap
// allocations a cell (of the whole export, libxlsxwriter's own included) and
// the peak resident memory of the run in MiB with the resident memory when
// it began (the network and the window's tables), base_MiB (the process's
// peak is reset before each run, so run one size a process for a clean figure).

#include "AllocationCounter.h"
#include "ResidentMemory.h"
#include "bench/BenchWidgets.h"
#include "platform/registry/Registry.h"
#include "platform/spreadsheet/ExcelApp.h"
#include "platform/spreadsheet/XlsxWorkbook.h"
#include "plugin/HResults.h"
#include "plugin/PipeNets.h"
#include "sx/base/FloatFmt.h"
#include "sx/base/PrgrAbrt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <gsf/gsf-utils.h>
#include <xlsxwriter.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Node i's values, of every kind of digits the tables show; the source's
// supply head is sourceHead.
void setNodeValues(TPipeNetNode* node, int i, int nodes, double sourceHead)
{
    const double x = i * 0.37;
    node->Height() = 120 + 15 * std::sin(x);
    node->SupplyHead() = sourceHead - 60.0 * i / nodes + std::cos(x);
    node->ReturnHead() = 150 + 20.0 * i / nodes;
    node->AvailableHead() = node->SupplyHead() - node->ReturnHead();
    if (i > 0) {
        node->MutableConsumer().RequiredHead = 10 + i % 7;
        node->MutableConsumer().HeatingFlow = 0.05 + (i % 13) * 0.0123;
        node->MutableConsumer().HotWaterFlow = (i % 3) * 0.0071;
        node->MutableConsumer().OrificeDiameter = i % 5 == 0 ? 0 : 3 + std::fmod(x, 9.0);
    }
}

// Section i, from one node to another, and its values.
void addSection(TPipeNet& net, TPipeNetNode* from, TPipeNetNode* to, int i)
{
    TPipeNetRib* rib = net.NewRib(from, to, false);
    rib->SetName(QStringLiteral("Уч %1").arg(i));
    rib->SetLength(20 + (i % 17) * 3.5);
    const double diameter = 0.05 + (i % 6) * 0.025;
    rib->SetD(diameter);
    rib->D2() = diameter;
    rib->K() = 0.0005;
    rib->R() = 1 + (i % 4) * 0.5;
    rib->SupplyFlow() = 0.5 + 1000.0 / (i + 3);
    rib->ReturnFlow() = 0.45 + 990.0 / (i + 3);
}

// A chain from the source outward.
ComPtr<TPipeNet> makeChain(int nodes)
{
    ComPtr<TPipeNet> net = makeComObject<TPipeNet>();
    for (int i = 0; i < nodes; ++i) {
        TPipeNetNode* node = net->NewNode();
        node->SetName(i == 0 ? QStringLiteral("Котельная") : QStringLiteral("Узел %1").arg(i));
        setNodeValues(node, i, nodes, 190);
    }
    for (int i = 1; i < nodes; ++i) {
        addSection(*net, net->Node(i - 1), net->Node(i), i);
    }
    return net;
}

// A balanced binary tree from the source, node i fed from node (i - 1) / 2,
// with the chain's values: the node and section tables as long as the
// chain's, the path table as short as the tree is deep.
ComPtr<TPipeNet> makeBalanced(int nodes)
{
    ComPtr<TPipeNet> net = makeChain(1);
    const double sourceHead = net->Node(0)->SupplyHead();
    for (int i = 1; i < nodes; ++i) {
        TPipeNetNode* node = net->NewNode();
        node->SetName(QStringLiteral("Узел %1").arg(i));
        setNodeValues(node, i, nodes, sourceHead);
        addSection(*net, net->Node((i - 1) / 2), node, i);
    }
    return net;
}

enum class Shape { Chain, Balanced };

// The window over a chain, filled, with the spreadsheet's classes registered.
struct ExportFixture
{
    explicit ExportFixture(int nodes, Shape shape = Shape::Chain)
        : net(shape == Shape::Chain ? makeChain(nodes) : makeBalanced(nodes))
        , form(*net, nullptr)
    {
        form.Prepare();
    }
    ComPtr<TPipeNet> net;
    TFormHeatResults form;
};

void prepareProcess()
{
    static const bool prepared = [] {
        gsf_init();
        Registry::useMemoryStore();
        registerSpreadsheetClasses();
        // The user's notation, in which the spreadsheet reads the typed numbers.
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        UseLocaleDecimalSeparator();
        return true;
    }();
    Q_UNUSED(prepared);
}

int exportedCells(const TFormHeatResults& form)
{
    int cells = 0;
    for (QTableView* view : {form.ListViewNodes, form.ListViewRibs, form.ListViewGraphic}) {
        const TReportTable& table = *form.Table(view);
        cells += table.columnCount() * (table.rowCount() + 1);
    }
    return cells;
}

QString keptPath(const QString& name)
{
    const QString keep = qEnvironmentVariable("BENCH_EXPORT_KEEP");
    return keep.isEmpty() ? QString() : QDir(keep).filePath(name);
}

void setCounters(benchmark::State& state, double cells, double seconds, qint64 bytes, std::size_t allocations)
{
    state.counters["cells"] = cells;
    state.counters["us_per_cell"] = seconds * 1e6 / cells;
    state.counters["MB"] = double(bytes) / 1e6;
    state.counters["allocs_per_cell"] = double(allocations) / cells;
    state.counters["peak_MiB"] = peakResidentMiB();
}

// The moments the progress service passed a report on to its display, and
// the longest time it stood still in each phase of the export, by the share
// of the scale shown while it stood: before the progress began (the
// spreadsheet and its workbook made), the cells put in the sheets, the cells
// handed to libxlsxwriter, the file written (the closing, the disk, the file
// put under its name), and after the progress ended (the workbook freed).
struct ProgressGaps
{
    using Clock = std::chrono::steady_clock;
    enum Phase { Before, Sheets, Adding, Writing, After, Phases };
    static constexpr const char* PhaseNames[Phases] = {"before", "sheets", "adding", "writing", "after"};
    static inline Clock::time_point s_start;
    static inline Clock::time_point s_last;
    static inline Clock::duration s_longest {};
    // The share of the scale shown when the longest gap ended.
    static inline double s_longestAt = 0;
    // The share of the scale shown, and when.
    static inline std::vector<std::pair<Clock::time_point, double>> s_shown;
    static inline std::array<Clock::duration, Phases> s_phaseLongest {};
    static inline Phase s_phase = Before;
    // Where the cells in the sheets end on the scale, and where those handed to libxlsxwriter do.
    static inline double s_sheetsEnd = 0;
    static inline double s_addingEnd = 0;
    // The gap from the last report to the end of the progress.
    static inline Clock::duration s_endGap {};
    // When each phase began.
    static inline std::array<std::optional<Clock::time_point>, Phases> s_phaseStart {};

    // cells: the cells the export puts in the sheets.
    explicit ProgressGaps(double cells)
    {
        s_start = s_last = Clock::now();
        s_longest = {};
        s_longestAt = 0;
        s_shown.clear();
        s_phaseLongest = {};
        s_phase = Before;
        s_endGap = {};
        s_phaseStart = {};
        s_phaseStart[Before] = s_start;
        s_cells = cells;
        ProgressStartHook = [](int max, const QString&, bool) {
            note();
            s_sheetsEnd = max > 0 ? std::min(1.0, s_cells / max) : 0;
            s_addingEnd = s_sheetsEnd + (1 - s_sheetsEnd) * XlsxAddingShare;
            enter(Sheets);
        };
        ProgressPositionHook = [](int position) {
            note();
            const double share = ProgressMax() > 0 ? double(position) / ProgressMax() : 0;
            s_shown.emplace_back(s_last, share);
            enter(share < s_sheetsEnd ? Sheets : share < s_addingEnd ? Adding : Writing);
        };
        ProgressTickHook = [] { note(); };
        ProgressEndHook = [] {
            s_endGap = Clock::now() - s_last;
            note();
            enter(After);
        };
    }
    // The largest difference between the share shown and the share of the time gone, in per cent.
    static double skewPercent()
    {
        const double total = std::chrono::duration<double>(s_last - s_start).count();
        double skew = 0;
        for (const auto& [when, share] : s_shown) {
            skew = std::max(skew, std::abs(share - std::chrono::duration<double>(when - s_start).count() / total));
        }
        return skew * 100;
    }
    ~ProgressGaps()
    {
        ProgressStartHook = nullptr;
        ProgressPositionHook = nullptr;
        ProgressTickHook = nullptr;
        ProgressEndHook = nullptr;
    }
    static void note()
    {
        const Clock::time_point now = Clock::now();
        if (now - s_last > s_longest) {
            s_longest = now - s_last;
            s_longestAt = ProgressMax() > 0 ? double(ProgressPosition()) / ProgressMax() : 0;
        }
        s_phaseLongest[s_phase] = std::max(s_phaseLongest[s_phase], now - s_last);
        s_last = now;
    }
    // The longest gap, the one up to now included.
    static double longestMs()
    {
        note();
        return std::chrono::duration<double, std::milli>(s_longest).count();
    }
    static double phaseMs(Phase phase)
    {
        return std::chrono::duration<double, std::milli>(s_phaseLongest[phase]).count();
    }
    static double endGapMs() { return std::chrono::duration<double, std::milli>(s_endGap).count(); }
    // Seconds from the phase's beginning to the next one's; -1 where either never came.
    static double phaseSeconds(Phase phase)
    {
        const auto& from = s_phaseStart[phase];
        const auto& to = s_phaseStart[std::min(int(phase) + 1, int(After))];
        return from && to && phase < After ? std::chrono::duration<double>(*to - *from).count() : -1;
    }
    static void enter(Phase phase)
    {
        s_phase = phase;
        if (!s_phaseStart[phase]) {
            s_phaseStart[phase] = s_last;
        }
    }

private:
    static inline double s_cells = 0;
};

void exportOnce(benchmark::State& state, Shape shape)
{
    prepareProcess();
    std::optional<ExportFixture> fixture(std::in_place, int(state.range(0)), shape);
    const double cells = exportedCells(fixture->form);
    QTemporaryDir folder;
    const QString kept = keptPath(QStringLiteral("export-%1%2.xlsx")
                                      .arg(state.range(0))
                                      .arg(shape == Shape::Balanced ? QStringLiteral("-balanced") : QString()));
    const QString path = kept.isEmpty() ? folder.filePath(QStringLiteral("Отчет.xlsx")) : kept;
    double seconds = 0;
    double base = 0;
    double gap = 0;
    double gapAt = 0;
    double skew = 0;
    std::size_t allocations = 0;
    for (auto _ : state) {
        QFile::remove(path);
        resetPeakResident();
        base = residentMiB("VmRSS");
        const std::size_t allocationsBefore = s_allocations;
        const auto start = std::chrono::steady_clock::now();
        const ProgressGaps gaps(cells);
        const TFormHeatResults::TWorkbookWritten written = fixture->form.ExportTables(path);
        const auto end = std::chrono::steady_clock::now();
        gap = ProgressGaps::longestMs();
        gapAt = ProgressGaps::s_longestAt;
        skew = ProgressGaps::skewPercent();
        allocations = s_allocations - allocationsBefore;
        seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        if (written.FileName != QDir::cleanPath(path)) {
            state.SkipWithError("the workbook went elsewhere");
            return;
        }
    }
    setCounters(state, cells, seconds, QFileInfo(path).size(), allocations);
    state.counters["base_MiB"] = base;
    state.counters["progress_gap_ms"] = gap;
    state.counters["gap_at_pct"] = gapAt * 100;
    state.counters["progress_skew_pct"] = skew;
    for (int phase = 0; phase < ProgressGaps::Phases; ++phase) {
        state.counters[std::string("still_") + ProgressGaps::PhaseNames[phase] + "_ms"]
            = ProgressGaps::phaseMs(ProgressGaps::Phase(phase));
    }
    state.counters["end_gap_ms"] = ProgressGaps::endGapMs();
    for (const auto phase : {ProgressGaps::Sheets, ProgressGaps::Adding, ProgressGaps::Writing}) {
        state.counters[std::string("time_") + ProgressGaps::PhaseNames[phase] + "_s"]
            = ProgressGaps::phaseSeconds(phase);
    }
}

void BM_Export(benchmark::State& state)
{
    exportOnce(state, Shape::Chain);
}

void BM_ExportBalanced(benchmark::State& state)
{
    exportOnce(state, Shape::Balanced);
}

// The export stopped once its bar reaches range(1) per cent: the time from
// the user's word (an abort requested at that display update) until the
// export has ended, stop_ms, and whether anything was left in the folder.
// The points lie in the walk over the cells (10), in the handing of the cells
// to libxlsxwriter (30, 50) and in its writing of the file (65, 80), which
// may end before the bar shows much more.
struct StopAt
{
    using Clock = std::chrono::steady_clock;
    static inline int s_from = 0;
    static inline Clock::time_point s_asked;
    static inline bool s_requested = false;

    explicit StopAt(int percent)
    {
        s_from = percent;
        s_requested = false;
        ProgressPositionHook = [](int position) {
            if (!s_requested && ProgressMax() > 0 && qint64(position) * 100 >= qint64(s_from) * ProgressMax()) {
                s_requested = true;
                s_asked = Clock::now();
                RequestProgressAbort();
            }
        };
        ProgressAbortHook = [] { throw EProgressAbortCur(QStringLiteral("Операция прервана")); };
    }
    ~StopAt()
    {
        ProgressPositionHook = nullptr;
        ProgressAbortHook = &ProgressAbortHandler;
    }
};

void BM_ExportStopped(benchmark::State& state)
{
    prepareProcess();
    std::optional<ExportFixture> fixture(std::in_place, int(state.range(0)));
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Отчет.xlsx"));
    double stopMs = 0;
    for (auto _ : state) {
        const StopAt stop(int(state.range(1)));
        bool stopped = false;
        try {
            fixture->form.ExportTables(path);
        } catch (const EProgressAbort&) {
            stopped = true;
        }
        const auto end = StopAt::Clock::now();
        stopMs = std::chrono::duration<double, std::milli>(end - StopAt::s_asked).count();
        state.SetIterationTime(stopMs / 1000);
        const auto everything = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
        if (!stopped || !QDir(folder.path()).entryList(everything).isEmpty()) {
            state.SkipWithError("the export was not stopped, or left a file");
            return;
        }
    }
    state.counters["stop_ms"] = stopMs;
    waitForStoppedSaves();
}

// The same cells straight through libxlsxwriter, row by row: each table
// text made and read as the export makes and reads it, the name column and
// the header as texts, the numbers with the formats of their digits. With
// range(1) set, in libxlsxwriter's constant_memory mode, which writes each
// row as the next one begins, and its texts in the sheets rather than in
// the shared strings (so not the export's workbook).
void BM_LibxlsxwriterAlone(benchmark::State& state)
{
    prepareProcess();
    std::optional<ExportFixture> fixture(std::in_place, int(state.range(0)));
    const double cells = exportedCells(fixture->form);
    QTemporaryDir folder;
    const QByteArray path = QFile::encodeName(folder.filePath(QStringLiteral("alone.xlsx")));
    const QChar separator = QLocale().decimalPoint().at(0);
    double seconds = 0;
    double base = 0;
    std::size_t allocations = 0;
    const char* sheetNames[] = {"Узлы", "Участки", "График"};
    for (auto _ : state) {
        resetPeakResident();
        base = residentMiB("VmRSS");
        const std::size_t allocationsBefore = s_allocations;
        const auto start = std::chrono::steady_clock::now();
        lxw_workbook_options options {};
        options.constant_memory = state.range(1) != 0 ? LXW_TRUE : LXW_FALSE;
        lxw_workbook* book = workbook_new_opt(path.constData(), &options);
        lxw_format* bold = workbook_add_format(book);
        format_set_bold(bold);
        std::array<lxw_format*, 256> formats {};
        int sheetIndex = 0;
        for (QTableView* view :
            {fixture->form.ListViewNodes, fixture->form.ListViewRibs, fixture->form.ListViewGraphic}) {
            const TReportTable& table = *fixture->form.Table(view);
            lxw_worksheet* sheet = workbook_add_worksheet(book, sheetNames[sheetIndex++]);
            for (int c = 0; c < table.columnCount(); ++c) {
                const QByteArray caption = table.headerData(c, Qt::Horizontal).toString().toUtf8();
                worksheet_write_string(sheet, 0, lxw_col_t(c), caption.constData(), bold);
            }
            for (int r = 0; r < table.rowCount(); ++r) {
                for (int c = 0; c < table.columnCount(); ++c) {
                    const QString text = table.Text(r, c);
                    const std::optional<TypedNumber> number = readTypedNumber(text, separator);
                    if (!number) {
                        worksheet_write_string(
                            sheet, lxw_row_t(r + 1), lxw_col_t(c), text.toUtf8().constData(), nullptr);
                        continue;
                    }
                    lxw_format*& format = formats[number->format];
                    if (!format && number->format != TypedNumber::GeneralFormat) {
                        format = workbook_add_format(book);
                        format_set_num_format(format, numberFormatCode(number->format).toUtf8().constData());
                    }
                    worksheet_write_number(sheet, lxw_row_t(r + 1), lxw_col_t(c), number->value, format);
                }
            }
        }
        if (workbook_close(book) != LXW_NO_ERROR) {
            state.SkipWithError("libxlsxwriter failed");
            return;
        }
        const auto end = std::chrono::steady_clock::now();
        allocations = s_allocations - allocationsBefore;
        seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
    }
    setCounters(state, cells, seconds, QFileInfo(QFile::decodeName(path)).size(), allocations);
    state.counters["base_MiB"] = base;
}

} // namespace

BENCHMARK(BM_Export)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(BM_ExportBalanced)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(BM_ExportStopped)
    ->ArgsProduct({{100000, 1000000}, {10, 30, 50, 65, 80}})
    ->ArgNames({"rows", "percent"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(BM_LibxlsxwriterAlone)
    ->ArgsProduct({{10000, 100000, 1000000}, {0, 1}})
    ->ArgNames({"rows", "constant_memory"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

int main(int argc, char** argv)
{
    return runWidgetBenchmarks(argc, argv);
}
