// The undo journal against QUndoStack: 10^5 changes of a value recorded, all
// undone and all redone again, and the bytes each change holds; and one edit of
// 10^4 to 10^6 changes.

#include "sx/base/Undos.h"

#include <benchmark/benchmark.h>

#include <QUndoCommand>
#include <QUndoStack>

#include <malloc.h>

#include <climits>
#include <vector>

namespace {

constexpr int ChangeCount = 100'000;

qint64 heapInUse()
{
    return qint64(mallinfo2().uordblks);
}

// A model object whose setter records the old value inside its own edit, as the figures do.
class Shape : public TUpdatableObject
{
public:
    explicit Shape(TUndoJournal* journal)
        : m_journal(journal)
    {
    }
    TCustomUndoJournal* GetUndoJournal() override { return m_journal; }

    void setX(double value)
    {
        BeginUpdateRes(QStringLiteral("Перемещение точки"));
        UndoAddDouble(m_journal, m_x, QString(), [this](double old) { setX(old); });
        m_x = value;
        Changed(1);
        EndUpdate();
    }
    double x() const { return m_x; }

private:
    TUndoJournal* m_journal;
    double m_x = 0;
};

struct Value
{
    double x = 0;
};

class SetValueCommand : public QUndoCommand
{
public:
    SetValueCommand(Value& target, double value)
        : QUndoCommand(QStringLiteral("Перемещение точки"))
        , m_target(target)
        , m_old(target.x)
        , m_new(value)
    {
    }
    void undo() override { m_target.x = m_old; }
    void redo() override { m_target.x = m_new; }

private:
    Value& m_target;
    double m_old;
    double m_new;
};

void UndoJournal(benchmark::State& state)
{
    qint64 bytes = 0;
    for (auto _ : state) {
        TUndoJournal journal(INT_MAX);
        Shape shape(&journal);
        const qint64 before = heapInUse();
        for (int i = 1; i <= ChangeCount; ++i) {
            shape.setX(i);
        }
        bytes = heapInUse() - before;
        while (journal.Undo()) { }
        if (shape.x() != 0) {
            state.SkipWithError("undo did not restore the first value");
            return;
        }
        while (journal.Redo()) { }
        if (shape.x() != ChangeCount) {
            state.SkipWithError("redo did not restore the last value");
            return;
        }
    }
    state.counters["bytes_per_change"] = double(bytes) / ChangeCount;
    state.SetItemsProcessed(state.iterations() * ChangeCount);
}

void UndoJournalQUndoStack(benchmark::State& state)
{
    qint64 bytes = 0;
    for (auto _ : state) {
        QUndoStack stack;
        Value value;
        const qint64 before = heapInUse();
        for (int i = 1; i <= ChangeCount; ++i) {
            stack.push(new SetValueCommand(value, i));
        }
        bytes = heapInUse() - before;
        while (stack.canUndo()) {
            stack.undo();
        }
        if (value.x != 0) {
            state.SkipWithError("undo did not restore the first value");
            return;
        }
        while (stack.canRedo()) {
            stack.redo();
        }
        if (value.x != ChangeCount) {
            state.SkipWithError("redo did not restore the last value");
            return;
        }
    }
    state.counters["bytes_per_change"] = double(bytes) / ChangeCount;
    state.SetItemsProcessed(state.iterations() * ChangeCount);
}

// One edit of many changes, as a figure read from a file makes of its parts: one block of N items, recorded,
// undone and redone. The time per change stays flat as N grows.
void UndoJournalOneEdit(benchmark::State& state)
{
    const int changes = int(state.range(0));
    for (auto _ : state) {
        TUndoJournal journal(INT_MAX);
        Shape shape(&journal);
        shape.BeginUpdateRes(QStringLiteral("Чтение фигуры"));
        for (int i = 1; i <= changes; ++i) {
            shape.setX(i);
        }
        shape.EndUpdate();
        journal.Undo();
        if (shape.x() != 0) {
            state.SkipWithError("undo did not restore the first value");
            return;
        }
        journal.Redo();
    }
    state.SetItemsProcessed(state.iterations() * changes);
    state.SetComplexityN(changes);
}

BENCHMARK(UndoJournal)->Unit(benchmark::kMillisecond);
BENCHMARK(UndoJournalOneEdit)->RangeMultiplier(10)->Range(10'000, 1'000'000)->Complexity()->Unit(benchmark::kMillisecond);
BENCHMARK(UndoJournalQUndoStack)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
