#include "plugin/PNReadAhead.h"

#include "host/core/HostObject.h"
#include "tests/main/PinnedToOneCore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// A graph's parts as a host reads them: item i has i % 5 features, feature f
// of kind 100 * i + f, given f, its number 0.5 * i; the blocks that start at
// the items of failing fail, with E_FAIL or by throwing.
class FakePartsReader : public HostObject<FakePartsReader, IGraphPartsReader>
{
public:
    enum class Failure { Status, Throw };

    FakePartsReader(std::set<std::int32_t> failing, Failure failure)
        : m_failing(std::move(failing))
        , m_failure(failure)
    {
    }

    static std::int32_t featuresOf(std::int32_t item) { return item % 5; }

    HRESULT Read(std::int32_t first, std::int32_t count, GraphPartsBlock* block, std::int32_t* read) override
    {
        ++reads;
        passGate();
        *read = 0;
        if (m_failing.count(first) != 0) {
            if (m_failure == Failure::Throw) {
                throw std::runtime_error("no room");
            }
            return E_FAIL;
        }
        std::int32_t part = 0;
        for (std::int32_t k = 0; k < count; ++k) {
            const std::int32_t item = first + k;
            if (featuresOf(item) > block->partRoom - part) {
                break;
            }
            block->featureCounts[k] = featuresOf(item);
            for (std::int32_t f = 0; f < featuresOf(item); ++f, ++part) {
                block->kinds[part] = 100 * item + f;
                block->given[part] = std::uint32_t(f);
                block->numbers[std::size_t(part) * std::size_t(block->numberStride)] = 0.5 * item;
            }
            *read = k + 1;
        }
        return S_OK;
    }

    std::atomic<int> reads = 0;

    // Reads on other threads than builder wait until builder has read a
    // block itself (or, should it never, a long while).
    void gateFor(std::thread::id builder)
    {
        const std::lock_guard lock(m_gateMutex);
        m_builder = builder;
        m_gated = true;
    }
    int builderReads()
    {
        const std::lock_guard lock(m_gateMutex);
        return m_builderReads;
    }

private:
    void passGate()
    {
        std::unique_lock lock(m_gateMutex);
        if (!m_gated) {
            return;
        }
        if (std::this_thread::get_id() == m_builder) {
            ++m_builderReads;
            m_gateOpen.notify_all();
            return;
        }
        m_gateOpen.wait_for(lock, std::chrono::seconds(60), [&] { return m_builderReads > 0; });
    }

    std::mutex m_gateMutex;
    std::condition_variable m_gateOpen;
    bool m_gated = false;
    std::thread::id m_builder;
    int m_builderReads = 0;

    std::set<std::int32_t> m_failing;
    Failure m_failure;
};

struct ReadAheadCase
{
    const char* name;
    TReadAheadPlan plan;
    std::set<std::int32_t> failing;
    FakePartsReader::Failure failure;
};

class PNReadAheadTest : public testing::TestWithParam<ReadAheadCase>
{
};

TEST_P(PNReadAheadTest, ItemsComeInTheirOrderAndThoseOfAFailedBlockAreLeftToTheBuild)
{
    const ReadAheadCase& c = GetParam();
    const std::int32_t items = 1000;
    const ComPtr<FakePartsReader> reader = makeComObject<FakePartsReader>(c.failing, c.failure);
    TGraphReadAhead ahead(reader.get(), items, 2, c.plan);
    EXPECT_LE(ahead.readers(), c.plan.readers);
    for (std::int32_t item = 0; item < items; ++item) {
        // Some items are passed over, as a build that has no use for them would.
        if (item % 97 == 3) {
            continue;
        }
        const TItemFeatures* features = ahead.item(item);
        const std::int32_t block = item / c.plan.blockItems * c.plan.blockItems;
        if (c.failing.count(block) != 0) {
            ASSERT_EQ(features, nullptr) << item;
            continue;
        }
        ASSERT_NE(features, nullptr) << item;
        ASSERT_EQ(features->count(), FakePartsReader::featuresOf(item)) << item;
        for (std::int32_t f = 0; f < features->count(); ++f) {
            ASSERT_EQ(features->kind(f), 100 * item + f) << item;
            ASSERT_EQ(features->given(f), std::uint32_t(f)) << item;
            ASSERT_EQ(features->numbers(f)[0], 0.5 * item) << item;
        }
    }
    EXPECT_EQ(ahead.item(items), nullptr);
    // Each block is read once, however many read.
    EXPECT_EQ(reader->reads, (items + c.plan.blockItems - 1) / c.plan.blockItems);
}

INSTANTIATE_TEST_SUITE_P(PNReadAhead, PNReadAheadTest,
    testing::Values(ReadAheadCase {"Alone", {0, 16}, {}, FakePartsReader::Failure::Status},
        ReadAheadCase {"AloneItemByItem", {0, 1}, {7, 8}, FakePartsReader::Failure::Throw},
        ReadAheadCase {"OneReader", {1, 10}, {0, 990}, FakePartsReader::Failure::Status},
        ReadAheadCase {"ThreeReaders", {3, 7}, {}, FakePartsReader::Failure::Status},
        ReadAheadCase {"ThreeReadersFailing", {3, 7}, {14, 700}, FakePartsReader::Failure::Status},
        ReadAheadCase {"ThreeReadersThrowing", {3, 64}, {64, 448}, FakePartsReader::Failure::Throw},
        ReadAheadCase {"OneBlock", {3, 5000}, {}, FakePartsReader::Failure::Status}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(PNReadAhead, StoppedReadersLeaveTheRestToTheBuild)
{
    const ComPtr<FakePartsReader> reader
        = makeComObject<FakePartsReader>(std::set<std::int32_t> {}, FakePartsReader::Failure::Status);
    TGraphReadAhead ahead(reader.get(), 500, 1, {3, 4});
    ASSERT_NE(ahead.item(0), nullptr);
    ASSERT_NE(ahead.item(1), nullptr);
    ahead.stop();
    EXPECT_EQ(ahead.readers(), 0);
    EXPECT_EQ(ahead.item(2), nullptr);
    EXPECT_EQ(ahead.item(499), nullptr);
    // Stopped early, the readers read no further than their slots allowed.
    EXPECT_LE(reader->reads, 1 + 2 * 3 + 2);
}

// One reader slower than the build (two cores): the build reads the blocks
// no reader took rather than wait for the one it needs. Here the reader
// cannot finish its first block before the build has read one itself.
TEST(PNReadAhead, TheBuildReadsABlockItselfRatherThanWaitForASlowReader)
{
    const ComPtr<FakePartsReader> reader
        = makeComObject<FakePartsReader>(std::set<std::int32_t> {}, FakePartsReader::Failure::Status);
    reader->gateFor(std::this_thread::get_id());
    const std::int32_t items = 300;
    const TReadAheadPlan plan {1, 10};
    TGraphReadAhead ahead(reader.get(), items, 1, plan);
    ASSERT_EQ(ahead.readers(), 1);
    for (std::int32_t item = 0; item < items; ++item) {
        const TItemFeatures* features = ahead.item(item);
        ASSERT_NE(features, nullptr) << item;
        ASSERT_EQ(features->count(), FakePartsReader::featuresOf(item)) << item;
        for (std::int32_t f = 0; f < features->count(); ++f) {
            ASSERT_EQ(features->kind(f), 100 * item + f) << item;
            ASSERT_EQ(features->numbers(f)[0], 0.5 * item) << item;
        }
    }
    EXPECT_GE(reader->builderReads(), 1);
    // Each block read once, by whichever thread.
    EXPECT_EQ(reader->reads, items / plan.blockItems);
}

// A core is the build's; the others read, three at most. A single core
// reads on the build's own thread.
TEST(PNReadAhead, ReadersAreTheCoresLessTheBuildsOwn)
{
    const struct
    {
        int cores;
        int readers;
    } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 3}, {8, 3}, {64, 3}};
    for (const auto& c : cases) {
        const TReadAheadPlan plan = TReadAheadPlan::forCores(c.cores);
        EXPECT_EQ(plan.readers, c.readers) << c.cores;
        EXPECT_GT(plan.blockItems, 0) << c.cores;
    }
    const TReadAheadPlan here = TReadAheadPlan::forThisMachine();
    EXPECT_GE(here.readers, 0);
    EXPECT_LE(here.readers, 3);
}

// The cores counted are the ones the process may run on: pinned to one
// (taskset -c 6), the machine's eight cores gave three readers taking
// turns with the build.
TEST(PNReadAhead, OnePinnedCoreGetsNoReader)
{
    const TPinnedToOneCore pinned;
    ASSERT_TRUE(pinned.pinned());
    EXPECT_EQ(TReadAheadPlan::forThisMachine().readers, 0);
}

} // namespace
