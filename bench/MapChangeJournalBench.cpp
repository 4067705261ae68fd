// The map's undo journal over calculations of a network of n nodes with a
// pipe after each (2n labels, each written "?" and then its result, as the
// plug-in writes them):
//
//   BM_LabelsWithoutJournal   the writes alone, the baseline
//   BM_CalculationStep        the same writes recorded as the step "Расчёт"
//   BM_UndoRedoCalculation    the step undone and redone
//   BM_Session                calculations, edits and valve switches, each
//                             undone and redone through the whole session,
//                             every state checked against the one the step
//                             left (the check is not timed)
//
// The cost per label must stay flat. The process is set up as geldarro's
// is (huge pages, glibc's threshold for mapped blocks): without huge pages a
// million labels' texts cost as much in page faults as in copying.

#include "host/app/MapChangeJournal.h"
#include "host/app/MapRevision.h"
#include "host/map/FeatureStore.h"
#include "sx/base/Undos.h"

#include "bench/BenchMain.h"

#include <memory>
#include <string>
#include <vector>

namespace {

using Row = FeatureStore::Row;

class Network
{
public:
    explicit Network(int nodes)
    {
        for (int k = 0; k < nodes; ++k) {
            const QPointF place(k, 0);
            const Row node = m_store.append(2 * k + 1, 153, 0, &place, 1);
            m_store.setAttribute(node, QStringLiteral("Z"), OleVariant(100.0));
            m_inputs.push_back(node);
            const QPointF ends[2] {QPointF(k, 0), QPointF(k + 1, 0)};
            m_inputs.push_back(m_store.append(2 * k + 2, 36, 0, ends, 2));
        }
        const QPointF place(-1, 0);
        m_valve = m_store.append(2 * nodes + 1, 57, 0, &place, 1);
        m_store.setAttribute(m_valve, QStringLiteral("_State"), OleVariant(0));
        std::int32_t id = 2 * nodes + 2;
        for (const Row owner : m_inputs) {
            const QPointF at = m_store.points(owner).at(0);
            const Row label = m_store.append(id++, 20, 0, &at, 1);
            m_store.setCaption(label, m_store.id(owner), owner, 0);
            m_labels.push_back(label);
        }
        m_changes = std::make_unique<MapChangeJournal>(m_store, m_journal);
        m_revision = std::make_unique<MapRevision>(m_store, m_journal, m_changes.get());
    }
    ~Network()
    {
        m_revision.reset();
        m_changes.reset();
    }

    // The labels' results of the inputs as they are, as the plug-in spells them.
    void writeLabels()
    {
        const std::string unknown = FeatureStore::captionUtf8(u"?");
        for (const Row label : m_labels) {
            m_store.writeCaptionTextUtf8(label, unknown);
        }
        const int z = m_store.attribute(m_inputs[0], QStringLiteral("Z")).toInt();
        const bool closed = m_store.attribute(m_valve, QStringLiteral("_State")).toInt() != 0;
        std::string text;
        for (std::size_t k = 0; k < m_labels.size(); ++k) {
            if (closed && k >= m_labels.size() / 2) {
                continue;
            }
            text = "Gп=" + std::to_string(k % 97) + ".5 т/ч\rdHп=" + std::to_string(z + int(k % 13))
                + ".25 м\rdH=" + std::to_string(z * 2) + ".75 м";
            m_store.writeCaptionTextUtf8(m_labels[k], text);
        }
    }
    void calculate()
    {
        m_changes->record(QStringLiteral("Расчёт"), [this] { writeLabels(); });
        m_revision->current();
    }
    void edit()
    {
        const int z = m_store.attribute(m_inputs[0], QStringLiteral("Z")).toInt();
        m_changes->record(QStringLiteral("Ввод данных"),
            [&] { m_store.setAttribute(m_inputs[0], QStringLiteral("Z"), OleVariant(z + 1)); });
        m_revision->current();
    }
    void switchValve()
    {
        const int state = m_store.attribute(m_valve, QStringLiteral("_State")).toInt();
        m_changes->record(QStringLiteral("Отрыть/закрыть"),
            [&] { m_store.setAttribute(m_valve, QStringLiteral("_State"), OleVariant(1 - state)); });
        m_revision->current();
    }
    bool undo()
    {
        const bool done = m_journal.Undo();
        m_revision->current();
        return done;
    }
    bool redo()
    {
        const bool done = m_journal.Redo();
        m_revision->current();
        return done;
    }

    // What the user sees of the map: the labels' texts and states, the inputs, "*".
    std::string seen() const
    {
        std::string all;
        for (const Row label : m_labels) {
            all.append(m_store.captionTextUtf8(label));
            all.push_back(char('0' + int(m_store.captionState(label))));
        }
        all += std::to_string(m_store.attribute(m_inputs[0], QStringLiteral("Z")).toDouble());
        all += std::to_string(m_store.attribute(m_valve, QStringLiteral("_State")).toInt());
        all += m_revision->modified() ? "*" : "";
        return all;
    }

    FeatureStore& store() { return m_store; }
    TUndoJournal& journal() { return m_journal; }
    const std::vector<Row>& labels() const { return m_labels; }

private:
    FeatureStore m_store;
    TUndoJournal m_journal;
    std::vector<Row> m_inputs;
    std::vector<Row> m_labels;
    Row m_valve = FeatureStore::NoRow;
    std::unique_ptr<MapChangeJournal> m_changes;
    std::unique_ptr<MapRevision> m_revision;
};

void BM_LabelsWithoutJournal(benchmark::State& state)
{
    Network network(int(state.range(0)));
    for (auto _ : state) {
        network.writeLabels();
    }
    state.SetComplexityN(state.range(0));
    state.counters["per label"] = benchmark::Counter(
        double(network.labels().size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_CalculationStep(benchmark::State& state)
{
    Network network(int(state.range(0)));
    for (auto _ : state) {
        network.calculate();
        state.PauseTiming();
        // Each step a different result, as after an edit; the journal emptied.
        network.edit();
        network.journal().Clear();
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
    state.counters["per label"] = benchmark::Counter(
        double(network.labels().size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_UndoRedoCalculation(benchmark::State& state)
{
    Network network(int(state.range(0)));
    network.calculate();
    network.edit();
    network.calculate();
    for (auto _ : state) {
        if (!network.undo() || !network.redo()) {
            state.SkipWithError("nothing to undo or redo");
            return;
        }
    }
    state.SetComplexityN(state.range(0));
    // What the journal keeps of the three steps, in bytes a label.
    state.counters["kept a label"] = double(network.journal().TotalSize()) * 4 / double(network.labels().size());
    state.counters["per label"] = benchmark::Counter(
        double(network.labels().size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Session(benchmark::State& state)
{
    // Calculated twice as the clicks were, then edits and a valve between calculations.
    const std::string steps = "CCECVCCEC";
    for (auto _ : state) {
        state.PauseTiming();
        auto network = std::make_unique<Network>(int(state.range(0)));
        std::vector<std::string> states {network->seen()};
        state.ResumeTiming();
        for (const char step : steps) {
            step == 'C' ? network->calculate() : step == 'E' ? network->edit() : network->switchValve();
            state.PauseTiming();
            states.push_back(network->seen());
            state.ResumeTiming();
        }
        for (std::size_t k = steps.size(); k > 0; --k) {
            if (!network->undo()) {
                state.SkipWithError("a step lost");
                return;
            }
            state.PauseTiming();
            const bool same = network->seen() == states[k - 1];
            state.ResumeTiming();
            if (!same) {
                state.SkipWithError("an undo did not bring back the state before its step");
                return;
            }
        }
        for (std::size_t k = 1; k <= steps.size(); ++k) {
            if (!network->redo()) {
                state.SkipWithError("a step lost to redo");
                return;
            }
            state.PauseTiming();
            const bool same = network->seen() == states[k];
            state.ResumeTiming();
            if (!same) {
                state.SkipWithError("a redo did not bring back the state after its step");
                return;
            }
        }
        state.PauseTiming();
        network.reset();
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
}

} // namespace

BENCHMARK(BM_LabelsWithoutJournal)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_CalculationStep)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity();
// A caption counts its writes in its record up to 254; past that its counts
// move to a table of their own (FeatureStore::widenCaption), which a user
// meets after a hundred calculations: a fixed number of rounds keeps the
// measure to the labels as a session has them.
BENCHMARK(BM_UndoRedoCalculation)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_Session)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity();

int main(int argc, char** argv)
{
    setUpAsGeldarro(argv);
    return runBenchmarks(argc, argv);
}
