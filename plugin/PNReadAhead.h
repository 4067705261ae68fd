#pragma once

// The features of a host graph's items read ahead of the network's build:
// worker threads read blocks of items through the host's IGraphPartsReader
// while the build, on its own thread, makes the network's parts from the
// blocks read before, item by item in the graph's order. So the parts, their
// handles and every list keep the order a build item by item gives them,
// and only the reading, which changes nothing, runs beside it.
//
// A few blocks are in flight at a time (twice the readers, and two): the memory this
// costs is a few blocks' arrays, made before the readers start, and a
// reader allocates nothing. A block the host could not read whole leaves
// its other items unread: item() answers null for them and the build asks
// the graph itself, as it does without a reader.
//
// Without readers (one core, or none asked for) the build's thread reads
// each block when it comes to it.

#include "host/api/_GisObjs_TLB.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

// How the build reads the graph: readers worker threads, blockItems items a block.
struct TReadAheadPlan
{
    int readers = 0;
    std::int32_t blockItems = 4096;

    // Readers for cores cores: one core less (the build takes one), at most
    // three, which keep ahead of the build; none on a single core, where a
    // reader would only take turns with the build and hand its blocks over
    // besides.
    static TReadAheadPlan forCores(int cores);
    // The same for the cores this process may run on (its affinity, which
    // taskset narrows), not the machine's.
    static TReadAheadPlan forThisMachine();
};

// The features of one item, as the block read them.
class TItemFeatures
{
public:
    std::int32_t count() const { return m_count; }
    std::int32_t kind(std::int32_t feature) const { return m_block->kinds[at(feature)]; }
    // GraphPartsBlock's bits of what the feature's query was given.
    std::uint32_t given(std::int32_t feature) const { return m_block->given[at(feature)]; }
    const double* numbers(std::int32_t feature) const
    {
        return m_block->numbers + at(feature) * std::size_t(m_block->numberStride);
    }
    // Valid while given() has GraphPartsBlock::TextGiven.
    std::string_view text(std::int32_t feature) const
    {
        return {m_block->texts[at(feature)], std::size_t(m_block->textSizes[at(feature)])};
    }

private:
    friend class TGraphReadAhead;
    std::size_t at(std::int32_t feature) const { return m_first + std::size_t(feature); }

    const GraphPartsBlock* m_block = nullptr;
    std::size_t m_first = 0;
    std::int32_t m_count = 0;
};

class TGraphReadAhead
{
public:
    // Reads items 0 to itemCount - 1 through reader, whose queries ask for
    // numberStride numbers at most. Starts the plan's readers; fewer when
    // the system gives fewer threads.
    TGraphReadAhead(
        IGraphPartsReader* reader, std::int32_t itemCount, std::int32_t numberStride, const TReadAheadPlan& plan);
    // Stops the readers.
    ~TGraphReadAhead();
    TGraphReadAhead(const TGraphReadAhead&) = delete;
    TGraphReadAhead& operator=(const TGraphReadAhead&) = delete;

    // The features of item; null when its block could not read it. Items
    // are asked for in their order, each once; what item() gave stays valid
    // until the next call.
    const TItemFeatures* item(std::int32_t item);

    // Stops the readers and waits for them, before the build shows the user
    // anything: the host's window then may change the map. Items asked for
    // after are null.
    void stop();

    // Readers running.
    int readers() const { return int(m_threads.size()); }

private:
    // Bytes of a mapping of their own; std::bad_alloc when there is no room.
    class TSlotMemory
    {
    public:
        TSlotMemory() = default;
        explicit TSlotMemory(std::size_t bytes);
        ~TSlotMemory();
        TSlotMemory(const TSlotMemory&) = delete;
        TSlotMemory& operator=(TSlotMemory&& other) noexcept;
        std::byte* data() const { return m_start; }

    private:
        std::byte* m_start = nullptr;
        std::size_t m_bytes = 0;
    };

    struct Slot
    {
        // The block's arrays lie in memory.
        GraphPartsBlock block;
        TSlotMemory memory;
        // The block the slot holds once read, -1 before; the next block it may take.
        std::int64_t readBlock = -1;
        std::int64_t freeFor = 0;
        // Items the block read.
        std::int32_t read = 0;
    };

    void work();
    // Until slot holds block b, which a reader took or the build takes now;
    // the build reads a later block meanwhile where no reader took it.
    void waitFor(std::unique_lock<std::mutex>& lock, const Slot& slot, std::int64_t b);
    // Reads block b into slot: what the host could not read stays unread.
    void readInto(Slot& slot, std::int64_t b);
    std::int64_t blockCount() const { return (m_itemCount + m_blockItems - 1) / m_blockItems; }

    IGraphPartsReader* m_reader;
    std::int32_t m_itemCount;
    std::int32_t m_blockItems;
    std::vector<std::unique_ptr<Slot>> m_slots;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::int64_t m_nextBlock = 0;
    bool m_stopped = false;
    std::vector<std::thread> m_threads;

    // The build's place: its block, the slot holding it, where the next item's features start there.
    std::int64_t m_block = -1;
    Slot* m_current = nullptr;
    std::size_t m_partAt = 0;
    std::int32_t m_next = 0;
    TItemFeatures m_item;
};
