// Reading the figure stream's multipart body of 10^3 to 10^6 points (polylines
// with measures and z values), and the same points through the snap registry's
// segment targets. Reading is linear: every count is checked against what the
// stream still holds, once, before its arrays are made.

#include "BenchMain.h"

#include "sx/figures/Figures.h"
#include "sx/figures/Snaps.h"

#include <QBuffer>
#include <QCoreApplication>

namespace {

constexpr int PointsPerPart = 1000;

// Splits the points into parts of PointsPerPart, the last one taking the remainder: 2500 points
// give parts of 1000, 1000 and 500.
QByteArray multipartBytes(int points)
{
    TMultipartRecord record;
    for (int done = 0; done < points; done += PointsPerPart) {
        TModelPointDynArray part;
        TDoubleDynArray values;
        for (int i = 0; i < PointsPerPart && done + i < points; ++i) {
            part.append({double(done + i), double(i % 17)});
            values.append(i);
        }
        // The three lists run in parallel, with one measure and one z for each point of the part
        // at the same index.
        record.Parts.append(part);
        record.Measures.append(values);
        record.Zs.append(values);
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // ReadMultipartBody below is passed the same two flags. Change them together.
    WriteMultipartBody(buffer, record, true, true);
    return buffer.data();
}

void BM_ReadMultipartBody(benchmark::State& state)
{
    const QByteArray bytes = multipartBytes(int(state.range(0)));
    for (auto _ : state) {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        const TMultipartRecord record = ReadMultipartBody(buffer, true, true);
        // Bytes left in the buffer mean that the reader stopped before the end of the body, so a
        // partial read is not timed as a good one.
        if (record.Parts.isEmpty() || !buffer.atEnd()) {
            state.SkipWithError("the body did not read back whole");
            return;
        }
        benchmark::DoNotOptimize(record);
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_ReadMultipartBody)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond)->Complexity();

// The registry is built anew in each iteration, so the time covers adding all the segments plus a
// single search.
void BM_SnapSegments(benchmark::State& state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        TSnapRegistry registry;
        for (int i = 0; i < count; ++i) {
            // Segment i runs from (i, 0) to (i + 1, i % 3), so segment 4 rises from (4, 0) to (5,
            // 1).
            AddSnapSegment(registry, {double(i), 0}, {double(i + 1), double(i % 3)}, i);
        }
        TModelPoint snapped;
        // A target is sure to be in reach: for 1000 segments the query is (500, 0.1), and segment
        // 500 starts at (500, 0), 0.1 away.
        if (!registry.FindNearest({count / 2.0, 0.1}, 0.5, &snapped)) {
            state.SkipWithError("no target near the middle");
            return;
        }
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SnapSegments)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}
