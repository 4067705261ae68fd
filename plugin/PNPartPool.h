#pragma once

// Slots of one size for the parts of one network, carved in order from
// large blocks: the network's nodes lie side by side in the order they were
// made, so that walking them reaches memory the processor has fetched
// already, and a part costs no allocator's header. A freed slot is used
// again; when the last part of the pool goes (the network cleared), so do
// its blocks.
//
// A block is aligned to its own size and begins with its pool's owner, so
// that a part finds its network from its own address: a million parts save
// a pointer each.
//
// Every block of every pool has a number in one process-wide table, so that
// a slot is also named by its place: the block's number and the slot's
// offset in it, in 4 bytes where its address takes 8. Lists of millions of
// parts (a network's, the table of handles) keep places rather than pointers.
// A pool, like its parts, is used on one thread at a time, but networks are
// built on several (a script's, the calculation's): the table is one for
// them all, fixed in size so that it never moves, its numbers given and taken
// back under a lock, and a place read without one.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

class TPartPool
{
public:
    // The bytes of a block and its alignment.
    static constexpr std::size_t BlockBytes = std::size_t(1) << 18;

    // Slots are rounded to the part's own alignment, not to the allocator's
    // 16 bytes, which would give back every other 8 bytes a part saves.
    TPartPool(void* owner, std::size_t slotSize, std::size_t alignment);
    ~TPartPool();
    TPartPool(const TPartPool&) = delete;
    TPartPool& operator=(const TPartPool&) = delete;

    // A slot of size bytes at most; std::bad_alloc when there is no room.
    void* allocate(std::size_t size);
    void release(void* slot);

    // The owner of the pool whose slot lies at address.
    static void* ownerOf(const void* address)
    {
        return *reinterpret_cast<void* const*>(reinterpret_cast<std::uintptr_t>(address) & ~(BlockBytes - 1));
    }
    // The pool whose slot lies at address.
    static TPartPool& poolOf(const void* address);

    // The place of a slot, never 0 and below 2^31, so that a list of places
    // has 0 for none and the top bit for a flag of its own; slots of pools
    // aligned to at least PlaceAlignment only.
    static std::uint32_t placeOf(const void* slot)
    {
        const auto at = reinterpret_cast<std::uintptr_t>(slot);
        const std::uintptr_t offset = at & (BlockBytes - 1);
        const auto* header = reinterpret_cast<const Header*>(at - offset);
        return header->number << OffsetBits | std::uint32_t(offset / PlaceAlignment);
    }
    // The slot at place, which a live slot had.
    static void* atPlace(std::uint32_t place)
    {
        return s_numbered[place >> OffsetBits].load(std::memory_order_relaxed)
            + std::size_t(place & OffsetMask) * PlaceAlignment;
    }
    static constexpr std::size_t PlaceAlignment = 4;

    std::size_t live() const { return m_live; }
    std::size_t blockCount() const { return m_blocks.size(); }

    // Blocks for slots more slots made now, beside the room the pool has, so
    // that a build that knows its count has their pages made (platform/core/PagesAhead.h)
    // before it fills them. They lie in one mapping, which the system may
    // back with large pages, and which costs one call rather than one a
    // block. std::bad_alloc when there is no room.
    void reserve(std::size_t slots);
    // Calls f with the start and bytes of each block reserved and not yet in use.
    template<class F> void forEachSpareBlock(F&& f) const
    {
        for (std::size_t k = m_nextSpare; k < m_spare.size(); ++k) {
            f(static_cast<const void*>(m_spare[k].block), BlockBytes);
        }
    }
    // Lets the blocks reserved and not taken go.
    void releaseSpare();

private:
    // What a block begins with, before its first slot.
    struct Header
    {
        void* owner;
        TPartPool* pool;
        // In the table of numbered blocks.
        std::uint32_t number;
        // Made by reserve, in a mapping of the pool's own rather than by the allocator.
        bool mapped;
    };

    static constexpr std::uint32_t OffsetBits = 16;
    static constexpr std::uint32_t OffsetMask = (1u << OffsetBits) - 1;
    // Numbers below this keep a place under 2^31.
    static constexpr std::uint32_t NumberLimit = 1u << (31 - OffsetBits);
    static_assert(BlockBytes / PlaceAlignment == std::size_t(1) << OffsetBits);

    // Gives block a number in the table; std::bad_alloc when none is left.
    static std::uint32_t numberBlock(std::byte* block);
    static void unnumberBlock(std::uint32_t number);

    // Every live block by its number; null for a number free again. A slot's
    // place reaches another thread only with its network, which hands the
    // number's entry over with it: the entry needs no order of its own.
    inline static std::atomic<std::byte*> s_numbered[NumberLimit] {};
    // Under s_numbering: numbers let go, the last first, and how many were ever given.
    inline static std::mutex s_numbering;
    inline static std::uint32_t s_freeNumbers[NumberLimit] {};
    inline static std::uint32_t s_freeCount = 0;
    inline static std::uint32_t s_givenCount = 0;

    void freeBlocks();
    // A block with its number, not yet in use: nothing is written to it.
    struct Spare
    {
        std::byte* block;
        std::uint32_t number;
        bool mapped;
    };
    Spare newBlock();
    // Lets a block go the way it was made.
    static void freeBlock(std::byte* block, bool mapped);
    void poison(void* slot) const;
    void unpoison(void* slot) const;

    void* m_owner;
    std::size_t m_slotSize;
    // Where the first slot of a block lies, and how many fit after it.
    std::size_t m_firstSlot;
    std::size_t m_slotsPerBlock;
    std::vector<std::byte*> m_blocks;
    // Blocks reserve made, taken in their order from m_nextSpare.
    std::vector<Spare> m_spare;
    std::size_t m_nextSpare = 0;
    std::size_t m_usedInLast = 0;
    void* m_free = nullptr;
    std::size_t m_live = 0;
};
