// A multipoint of 10^6 points (with measures and z values) under an undo
// journal: inserting one point and a thousand points at index 0 (each an
// edit of its own, undone outside the timing), deleting half of the points
// and undoing that deletion, with the heap the journal's record of the
// deletion holds.

#include "BenchMain.h"

#include "sx/base/Undos.h"
#include "sx/figures/ShapeMultipoints.h"

#include <QCoreApplication>

#include <malloc.h>

namespace {

constexpr int Points = 1'000'000;

// The owner a figure set would be: it supplies the journal.
class TBenchOwner final : public IFigureEvents
{
public:
    HRESULT QueryInterface(const IID& iid, void** object) override
    {
        const bool known = iid == IUnknown::iid() || iid == IUndoableObject::iid() || iid == IFigureEvents::iid();
        *object = known ? this : nullptr;
        return known ? S_OK : E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }
    TCustomUndoJournal* GetUndoJournal() override { return &journal; }
    void FigureChanged(TFigure*, std::uint16_t) override { }
    TCustomFigureSet* GetFigureSet() override { return nullptr; }

    // Large enough that the deletion's record is kept, not trimmed.
    TUndoJournal journal {1 << 30};
};

std::unique_ptr<TShapeMultipointZ> bigShape(TBenchOwner& owner)
{
    TModelPointDynArray points(Points);
    TDoubleDynArray values(Points);
    for (int i = 0; i < Points; ++i) {
        points[i] = {double(i), double(i % 101)};
        values[i] = i;
    }
    auto shape = std::make_unique<TShapeMultipointZ>(&owner);
    shape->SetPointsZM(points.constData(), values.constData(), values.constData(), Points);
    owner.journal.Clear();
    return shape;
}

std::size_t heapInUse()
{
    return mallinfo2().uordblks + mallinfo2().hblkhd;
}

// Arg 0: points inserted; arg 1: 1 for a freshly made shape each time, whose
// array has no room before its first point, 0 for one shape whose undone
// insertions left that room behind.
void BM_InsertAtFront(benchmark::State& state)
{
    TBenchOwner owner;
    auto shape = bigShape(owner);
    const int count = int(state.range(0));
    const bool fresh = state.range(1) != 0;
    for (auto _ : state) {
        if (fresh) {
            state.PauseTiming();
            shape.reset();
            shape = bigShape(owner);
            state.ResumeTiming();
        }
        if (count == 1) {
            shape->InsertPoint(0, {-1, -1});
        } else {
            shape->InsertPoints(0, count);
        }
        state.PauseTiming();
        owner.journal.Undo();
        owner.journal.Clear();
        state.ResumeTiming();
    }
    if (shape->GetPointCount() != Points) {
        state.SkipWithError("undo did not restore the count");
    }
}
BENCHMARK(BM_InsertAtFront)->Args({1, 0})->Args({1000, 0})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InsertAtFront)->Args({1, 1})->Args({1000, 1})->Iterations(30)->Unit(benchmark::kMicrosecond);

void BM_DeleteHalfAndUndo(benchmark::State& state)
{
    TBenchOwner owner;
    const auto shape = bigShape(owner);
    double deleteSeconds = 0;
    std::size_t recordBytes = 0;
    for (auto _ : state) {
        const std::size_t before = heapInUse();
        const auto start = std::chrono::steady_clock::now();
        shape->DeletePoints(0, Points / 2);
        deleteSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        recordBytes = heapInUse() - before;
        owner.journal.Undo();
        owner.journal.Clear();
    }
    if (shape->GetPointCount() != Points || shape->GetPointZ(0) != 0 || shape->GetPointM(Points - 1) != Points - 1) {
        state.SkipWithError("undo did not restore the points");
    }
    state.counters["delete_ms"] = benchmark::Counter(deleteSeconds * 1000 / double(state.iterations()));
    // The removed points with their measures and z values: 32 bytes a point at least.
    state.counters["undo_MB"] = benchmark::Counter(double(recordBytes) / (1 << 20));
    state.counters["undo_bytes_per_point"] = benchmark::Counter(double(recordBytes) / (Points / 2));
}
BENCHMARK(BM_DeleteHalfAndUndo)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}
