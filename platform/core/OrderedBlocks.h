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

#include <cstddef>
#include <functional>
#include <vector>

class OrderedBlocks
{
public:
    // Formats block into slot; may raise.
    using Format = std::function<void(std::size_t block, std::size_t slot)>;
    // Hands block on from slot; false stops the run. May raise.
    using Take = std::function<bool(std::size_t block, std::size_t slot)>;

    static constexpr int MostWorkers = 3;

    // The cores this process may run on (its affinity), at least 1.
    static int usableCores();
    // The workers for one of sharers outputs made at the same time: the
    // usable cores shared out, one thread of each share being the caller's
    // own; 0 (formatting on the caller alone) with a core a share or less,
    // at most MostWorkers.
    static int workersFor(int sharers);
    // How many slots a run with workers uses: two blocks a formatting thread.
    static std::size_t slotsFor(int workers);

    // Formats and takes blocks 0..count-1 with workers threads besides the
    // caller (fewer if the system refuses threads); take runs on the caller
    // in block order. Returns true when every block was taken, false when
    // take stopped the run. The first failure in block order (of format or
    // take) is raised again here after the workers have ended; no block after
    // it is taken, as if the blocks had been made one after another.
    static bool run(std::size_t count, int workers, const Format& format, const Take& take);
};

// The same with slots of a type of the caller's, kept from one run to the next.
template<class Slot> class OrderedBlockSlots
{
public:
    explicit OrderedBlockSlots(int workers)
        : m_workers(workers)
        , m_slots(OrderedBlocks::slotsFor(workers))
    {
    }

    int workers() const { return m_workers; }
    std::vector<Slot>& slots() { return m_slots; }

    // format(block, Slot&) and take(block, Slot&) -> bool, as OrderedBlocks::run.
    template<class FormatBlock, class TakeBlock> bool run(std::size_t count, FormatBlock&& format, TakeBlock&& take)
    {
        return OrderedBlocks::run(
            count, m_workers, [&](std::size_t block, std::size_t slot) { format(block, m_slots[slot]); },
            [&](std::size_t block, std::size_t slot) -> bool { return take(block, m_slots[slot]); });
    }

private:
    int m_workers;
    std::vector<Slot> m_slots;
};
