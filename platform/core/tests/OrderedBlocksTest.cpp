#include "platform/core/OrderedBlocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// A block's text: its number and a length that differs from its neighbours',
// so that a block out of place or cut short shows in the joined output.
std::string blockText(std::size_t block)
{
    return std::to_string(block) + ':' + std::string(block * 7 % 13, char('a' + block % 26)) + '\n';
}

std::string serialText(std::size_t count)
{
    std::string text;
    for (std::size_t block = 0; block < count; ++block) {
        text += blockText(block);
    }
    return text;
}

// Some blocks take longer, so that the workers finish out of order.
void unevenWork(std::size_t block)
{
    if (block % 5 == 1) {
        std::this_thread::sleep_for(std::chrono::microseconds(200 + block % 3 * 150));
    }
}

struct TextSlot
{
    std::string text;
    // Set while a thread works on the slot.
    std::unique_ptr<std::atomic<bool>> busy = std::make_unique<std::atomic<bool>>(false);
};

struct RunCase
{
    const char* name;
    std::size_t count;
    int workers;
};

class OrderedBlocksRun : public testing::TestWithParam<RunCase>
{
};

} // namespace

TEST_P(OrderedBlocksRun, HandsEveryBlockOnOnceInOrderWithFewInFlight)
{
    const RunCase& row = GetParam();
    OrderedBlockSlots<TextSlot> slots(row.workers);
    const std::size_t slotCount = OrderedBlocks::slotsFor(row.workers);
    ASSERT_EQ(slots.slots().size(), slotCount);

    const std::thread::id caller = std::this_thread::get_id();
    std::string joined;
    std::atomic<std::size_t> taken {0};
    std::atomic<std::size_t> formattedAhead {0};
    std::atomic<bool> overlapped {false};
    std::atomic<bool> tookElsewhere {false};
    auto enter = [&](TextSlot& slot) {
        if (slot.busy->exchange(true)) {
            overlapped = true;
        }
    };
    const bool done = slots.run(
        row.count,
        [&](std::size_t block, TextSlot& slot) {
            enter(slot);
            // A block is claimed only when its slot's block of the last round is taken.
            formattedAhead = std::max<std::size_t>(formattedAhead, block + 1 - taken);
            unevenWork(block);
            slot.text = blockText(block);
            *slot.busy = false;
        },
        [&](std::size_t block, TextSlot& slot) {
            enter(slot);
            if (std::this_thread::get_id() != caller) {
                tookElsewhere = true;
            }
            EXPECT_EQ(block, taken.load());
            joined += slot.text;
            ++taken;
            *slot.busy = false;
            return true;
        });

    EXPECT_TRUE(done);
    EXPECT_EQ(taken, row.count);
    EXPECT_EQ(joined, serialText(row.count));
    EXPECT_LE(formattedAhead, slotCount);
    EXPECT_FALSE(overlapped) << "two threads worked on one slot at once";
    EXPECT_FALSE(tookElsewhere) << "a block was handed on outside the calling thread";
}

// Counts around the slots of each worker count (a run of 3 workers has 8 slots).
INSTANTIATE_TEST_SUITE_P(OrderedBlocks, OrderedBlocksRun,
    testing::Values(RunCase {"None", 0, 3}, RunCase {"OneBlock", 1, 3}, RunCase {"TwoBlocks", 2, 3},
        RunCase {"OneBelowTheSlots", 7, 3}, RunCase {"AsManyAsSlots", 8, 3}, RunCase {"OneAboveTheSlots", 9, 3},
        RunCase {"ManyOddOnThree", 1001, 3}, RunCase {"ManyOddOnTwo", 997, 2}, RunCase {"FourSlotsOnOne", 5, 1},
        RunCase {"ManyOnOne", 333, 1}, RunCase {"SerialMany", 257, 0}, RunCase {"SerialOne", 1, 0},
        RunCase {"MoreWorkersThanBlocks", 3, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OrderedBlocks, WithoutWorkersEveryBlockIsMadeOnTheCallerInOneSlot)
{
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::size_t> usedSlots;
    bool elsewhere = false;
    const bool done = OrderedBlocks::run(
        4, 0,
        [&](std::size_t, std::size_t slot) {
            elsewhere = elsewhere || std::this_thread::get_id() != caller;
            usedSlots.push_back(slot);
        },
        [&](std::size_t, std::size_t slot) {
            usedSlots.push_back(slot);
            return true;
        });
    EXPECT_TRUE(done);
    EXPECT_FALSE(elsewhere);
    EXPECT_EQ(usedSlots, std::vector<std::size_t>(8, 0));
}

namespace {

struct FailureCase
{
    const char* name;
    int workers;
    // Blocks whose formatting fails, and the block whose taking fails (or none).
    std::vector<std::size_t> formatFails;
    std::size_t takeFails;
    // The failure that must come out, and how many blocks were taken before it.
    std::string expected;
    std::size_t takenBefore;
};

constexpr std::size_t NoBlock = std::size_t(-1);
constexpr std::size_t FailureBlocks = 200;

class OrderedBlocksFailure : public testing::TestWithParam<FailureCase>
{
};

} // namespace

TEST_P(OrderedBlocksFailure, TheFirstFailureInBlockOrderIsRaisedAndNothingAfterItTaken)
{
    const FailureCase& row = GetParam();
    std::mutex mutex;
    std::vector<std::size_t> takenBlocks;
    std::string message;
    try {
        OrderedBlocks::run(
            FailureBlocks, row.workers,
            [&](std::size_t block, std::size_t) {
                // The later failures come sooner, so that the order they happen in is not block order.
                if (std::find(row.formatFails.begin(), row.formatFails.end(), block) != row.formatFails.end()) {
                    if (block == row.formatFails.front()) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    }
                    throw std::runtime_error("format " + std::to_string(block));
                }
                unevenWork(block);
            },
            [&](std::size_t block, std::size_t) {
                if (block == row.takeFails) {
                    throw std::runtime_error("take " + std::to_string(block));
                }
                const std::lock_guard lock(mutex);
                takenBlocks.push_back(block);
                return true;
            });
        ADD_FAILURE() << "no failure came out";
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    EXPECT_EQ(message, row.expected);
    std::vector<std::size_t> expectedTaken(row.takenBefore);
    for (std::size_t i = 0; i < row.takenBefore; ++i) {
        expectedTaken[i] = i;
    }
    EXPECT_EQ(takenBlocks, expectedTaken);
}

INSTANTIATE_TEST_SUITE_P(OrderedBlocks, OrderedBlocksFailure,
    testing::Values(FailureCase {"FormatOnWorkers", 3, {37}, NoBlock, "format 37", 37},
        FailureCase {"EarlierFormatFailureWinsOverFasterLater", 3, {40, 41, 43}, NoBlock, "format 40", 40},
        FailureCase {"FormatOfTheFirstBlock", 2, {0}, NoBlock, "format 0", 0},
        FailureCase {"FormatOfTheLastBlock", 1, {FailureBlocks - 1}, NoBlock, "format 199", 199},
        FailureCase {"TakeOnWorkers", 3, {}, 50, "take 50", 50},
        FailureCase {"TakeBeforeALaterFormatFailure", 3, {60}, 55, "take 55", 55},
        FailureCase {"FormatBeforeALaterTakeFailure", 2, {20}, 21, "format 20", 20},
        FailureCase {"SerialFormat", 0, {12, 13}, NoBlock, "format 12", 12},
        FailureCase {"SerialTake", 0, {}, 9, "take 9", 9}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OrderedBlocks, ATakeThatStopsEndsTheRunWithoutAFailure)
{
    for (const int workers : {0, 1, 3}) {
        SCOPED_TRACE(workers);
        std::vector<std::size_t> taken;
        const bool done = OrderedBlocks::run(
            100, workers, [](std::size_t block, std::size_t) { unevenWork(block); },
            [&](std::size_t block, std::size_t) {
                taken.push_back(block);
                return block < 30;
            });
        EXPECT_FALSE(done);
        ASSERT_EQ(taken.size(), 31u);
        EXPECT_EQ(taken.back(), 30u);
    }
}

TEST(OrderedBlocks, WorkersAreSharedOutOfTheUsableCores)
{
    const int cores = OrderedBlocks::usableCores();
    EXPECT_GE(cores, 1);
    for (const int sharers : {1, 2, 3}) {
        SCOPED_TRACE(sharers);
        const int workers = OrderedBlocks::workersFor(sharers);
        EXPECT_EQ(workers, std::clamp(cores / sharers - 1, 0, OrderedBlocks::MostWorkers));
    }
    // A share of one core or less is made by the caller alone.
    EXPECT_EQ(OrderedBlocks::workersFor(cores), 0);
    EXPECT_EQ(OrderedBlocks::slotsFor(0), 1u);
    EXPECT_EQ(OrderedBlocks::slotsFor(2), 6u);
    // A thread that may be lent counts as one worker more.
    EXPECT_EQ(OrderedBlocks::slotsFor(0, true), 4u);
    EXPECT_EQ(OrderedBlocks::slotsFor(2, true), 8u);
}

TEST(OrderedBlocks, HelpLentWithoutARunReturnsAtOnce)
{
    BlockHelp help;
    help.lend();
    // Nor after a run given it has ended.
    EXPECT_TRUE(OrderedBlocks::run(
        3, 0, [](std::size_t, std::size_t) {}, [](std::size_t, std::size_t) { return true; }, &help));
    help.lend();
}

namespace {

struct HelpCase
{
    const char* name;
    int workers;
    // A block whose formatting fails, or none.
    std::size_t formatFails;
};

class OrderedBlocksHelp : public testing::TestWithParam<HelpCase>
{
};

} // namespace

// The run's caller is held in block 0 until the lent thread has made a block,
// so the lent thread surely takes part; every block still comes out once and
// in order, on the caller, and a failure on the lent thread comes out of the
// run in its block's place.
TEST_P(OrderedBlocksHelp, ALentThreadFormatsBlocksBesideTheRunsOwn)
{
    const HelpCase& row = GetParam();
    constexpr std::size_t Count = 300;
    BlockHelp help;
    OrderedBlockSlots<TextSlot> slots(row.workers, &help);
    ASSERT_EQ(slots.slots().size(), OrderedBlocks::slotsFor(row.workers, true));

    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<std::thread::id> lentId {};
    std::atomic<bool> lentFormatted {false};
    std::atomic<bool> runEnded {false};
    std::atomic<bool> overlapped {false};
    std::thread lent([&] {
        lentId = std::this_thread::get_id();
        // Until the run is open and this thread has made a block in it.
        while (!runEnded && !lentFormatted) {
            help.lend();
            std::this_thread::yield();
        }
    });
    while (lentId.load() == std::thread::id {}) {
        std::this_thread::yield();
    }

    std::string joined;
    std::size_t taken = 0;
    bool tookElsewhere = false;
    std::string failure;
    try {
        const bool done = slots.run(
            Count,
            [&](std::size_t block, TextSlot& slot) {
                if (slot.busy->exchange(true)) {
                    overlapped = true;
                }
                if (std::this_thread::get_id() == lentId.load()) {
                    lentFormatted = true;
                } else if (block == 0) {
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                    while (!lentFormatted && std::chrono::steady_clock::now() < until) {
                        std::this_thread::sleep_for(std::chrono::microseconds(100));
                    }
                }
                unevenWork(block);
                slot.text = blockText(block);
                *slot.busy = false;
                if (block == row.formatFails) {
                    throw std::runtime_error("format " + std::to_string(block));
                }
            },
            [&](std::size_t block, TextSlot& slot) {
                tookElsewhere = tookElsewhere || std::this_thread::get_id() != caller;
                EXPECT_EQ(block, taken);
                joined += slot.text;
                ++taken;
                return true;
            });
        EXPECT_TRUE(done);
    } catch (const std::runtime_error& e) {
        failure = e.what();
    }
    runEnded = true;
    lent.join();

    EXPECT_TRUE(lentFormatted) << "the lent thread made no block";
    EXPECT_FALSE(overlapped) << "two threads worked on one slot at once";
    EXPECT_FALSE(tookElsewhere) << "a block was handed on outside the calling thread";
    if (row.formatFails == NoBlock) {
        EXPECT_EQ(failure, "");
        EXPECT_EQ(joined, serialText(Count));
    } else {
        EXPECT_EQ(failure, "format " + std::to_string(row.formatFails));
        EXPECT_EQ(joined, serialText(row.formatFails));
    }
}

INSTANTIATE_TEST_SUITE_P(OrderedBlocks, OrderedBlocksHelp,
    testing::Values(HelpCase {"NoWorkers", 0, NoBlock}, HelpCase {"OneWorker", 1, NoBlock},
        HelpCase {"FailureOfABlockTheLentThreadMade", 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

struct WaitCase
{
    const char* name;
    // The call of the wait that raises; 0 for none.
    int raisesAt;
};

class OrderedBlocksWait : public testing::TestWithParam<WaitCase>
{
};

} // namespace

// A worker is held in the first block it claims until the caller, waiting
// for that block, has called the wait a few times; the caller is held in
// block 0 until the worker holds its block, so it surely waits. Every block
// still comes out once and in order; a wait that raises ends the run with
// that failure, the blocks before the held one taken and none after.
TEST_P(OrderedBlocksWait, TheCallerWaitingForAHeldWorkerCallsTheWait)
{
    const WaitCase& row = GetParam();
    constexpr std::size_t Count = 40;
    constexpr int Ticks = 3;
    constexpr auto Patience = std::chrono::seconds(20);
    const std::thread::id caller = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::size_t> held;
    int waits = 0;
    bool released = false;

    OrderedBlockSlots<TextSlot> slots(1);
    slots.setWait([&] {
        const std::lock_guard lock(mutex);
        ++waits;
        changed.notify_all();
        if (waits == row.raisesAt) {
            released = true;
            throw std::runtime_error("stopped");
        }
    });
    std::string joined;
    std::string failure;
    bool heldLongEnough = true;
    try {
        const bool done = slots.run(
            Count,
            [&](std::size_t block, TextSlot& slot) {
                std::unique_lock lock(mutex);
                if (std::this_thread::get_id() != caller && !held) {
                    held = block;
                    changed.notify_all();
                    heldLongEnough = changed.wait_for(lock, Patience, [&] { return waits >= Ticks || released; });
                } else if (std::this_thread::get_id() == caller && block == 0) {
                    changed.wait_for(lock, Patience, [&] { return held.has_value(); });
                }
                slot.text = blockText(block);
            },
            [&](std::size_t, TextSlot& slot) {
                joined += slot.text;
                return true;
            });
        EXPECT_TRUE(done);
    } catch (const std::runtime_error& e) {
        failure = e.what();
    }

    ASSERT_TRUE(held.has_value()) << "no worker held a block";
    EXPECT_TRUE(heldLongEnough) << "the waiting caller called the wait " << waits << " times";
    if (row.raisesAt == 0) {
        EXPECT_EQ(failure, "");
        EXPECT_GE(waits, Ticks);
        EXPECT_EQ(joined, serialText(Count));
    } else {
        EXPECT_EQ(failure, "stopped");
        EXPECT_EQ(waits, row.raisesAt);
        EXPECT_EQ(joined, serialText(*held));
    }
}

INSTANTIATE_TEST_SUITE_P(OrderedBlocks, OrderedBlocksWait,
    testing::Values(WaitCase {"GoesOn", 0}, WaitCase {"WaitThatRaisesEndsTheRun", 2}),
    [](const auto& info) { return std::string(info.param.name); });
