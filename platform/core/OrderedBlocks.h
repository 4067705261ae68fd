#pragma once

// A long output made on several cores and still handed on in one piece
// after another: its work is cut into blocks numbered 0..count-1, a few
// worker threads each format a block into a slot of their own, and the
// calling thread hands the slots to the sink strictly in block order. At most
// as many blocks as there are slots are in flight, so the memory a run takes
// is a few blocks' worth whatever the count; a slot is reused, block after
// block, with whatever it has grown to hold.
//
// The calling thread formats blocks too while the next one to hand on is not
// ready, so a run with no workers is the serial loop: format block 0, hand it
// on, format block 1, and so on.
//
// With workers slot s holds block b only when b % slots == s, without them
// slot 0 holds every block; a slot is touched by one thread at a time, so its
// buffer and caches need no locks.
//
// A run may also be given a BlockHelp: a thread that has finished work of its
// own elsewhere lends itself there and formats blocks beside the run's threads
// until none is left to claim.
//
// While the calling thread waits for a block a worker formats (a worker the
// system has not given a core for a while), a Wait given to the run is
// called on it every WaitTick, so that a progress it tells moves on.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

class BlockHelp;

class OrderedBlocks
{
public:
    // Formats block into slot; may raise.
    using Format = std::function<void(std::size_t block, std::size_t slot)>;
    // Hands block on from slot; false stops the run. May raise.
    using Take = std::function<bool(std::size_t block, std::size_t slot)>;
    // Called on the caller while it waits for the next block; may raise,
    // which ends the run as a failure of take does.
    using Wait = std::function<void()>;
    static constexpr std::chrono::milliseconds WaitTick {20};

    static constexpr int MostWorkers = 3;

    // The cores this process may run on (its affinity), at least 1.
    static int usableCores();
    // The workers for one of sharers outputs made at the same time: the
    // usable cores shared out, one thread of each share being the caller's
    // own; 0 (formatting on the caller alone) with a core a share or less,
    // at most MostWorkers.
    static int workersFor(int sharers);
    // How many slots a run with workers uses: two blocks a formatting thread,
    // a thread that may be lent to it counted among them.
    static std::size_t slotsFor(int workers, bool helped = false);

    // Formats and takes blocks 0..count-1 with workers threads besides the
    // caller (fewer if the system refuses threads); take runs on the caller
    // in block order. Returns true when every block was taken, false when
    // take stopped the run. The first failure in block order (of format or
    // take) is raised again here after the workers have ended; no block after
    // it is taken, as if the blocks had been made one after another. With
    // help, threads lent to it while it runs format blocks as workers do.
    // With wait, that is called every WaitTick the caller waits for a block.
    static bool run(std::size_t count, int workers, const Format& format, const Take& take, BlockHelp* help = nullptr,
        const Wait& wait = {});

private:
    friend class BlockHelp;
    // One run's blocks, shared by its threads.
    class Run;
};

// Where a thread with nothing left to do of its own lends itself to the runs
// of another: the tables of a calculation done, its main thread helps make
// the map still being saved, where the cores were shared while both went on.
class BlockHelp
{
public:
    BlockHelp() = default;
    BlockHelp(const BlockHelp&) = delete;
    BlockHelp& operator=(const BlockHelp&) = delete;

    // Formats blocks of the run given this help, if one is under way, until
    // it has none left to claim; returns at once when none is.
    void lend();

private:
    friend class OrderedBlocks;
    void open(OrderedBlocks::Run* run);
    // No thread is lent to the run after this; waits for those lent to leave it.
    void close();

    std::mutex m_mutex;
    std::condition_variable m_left;
    OrderedBlocks::Run* m_run = nullptr;
    int m_lent = 0;
};

// The same with slots of a type of the caller's, kept from one run to the next.
template<class Slot> class OrderedBlockSlots
{
public:
    explicit OrderedBlockSlots(int workers, BlockHelp* help = nullptr)
        : m_workers(workers)
        , m_help(help)
        , m_slots(OrderedBlocks::slotsFor(workers, help != nullptr))
    {
    }

    int workers() const { return m_workers; }
    std::vector<Slot>& slots() { return m_slots; }
    // What the runs call while their caller waits (OrderedBlocks::Wait).
    void setWait(OrderedBlocks::Wait wait) { m_wait = std::move(wait); }

    // format(block, Slot&) and take(block, Slot&) -> bool, as OrderedBlocks::run.
    template<class FormatBlock, class TakeBlock> bool run(std::size_t count, FormatBlock&& format, TakeBlock&& take)
    {
        return OrderedBlocks::run(
            count, m_workers, [&](std::size_t block, std::size_t slot) { format(block, m_slots[slot]); },
            [&](std::size_t block, std::size_t slot) -> bool { return take(block, m_slots[slot]); }, m_help, m_wait);
    }

private:
    int m_workers;
    BlockHelp* m_help;
    OrderedBlocks::Wait m_wait;
    std::vector<Slot> m_slots;
};
