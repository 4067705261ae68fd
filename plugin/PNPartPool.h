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

#include <cstddef>
#include <cstdint>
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

    std::size_t live() const { return m_live; }
    std::size_t blockCount() const { return m_blocks.size(); }

private:
    // What a block begins with, before its first slot.
    struct Header
    {
        void* owner;
        TPartPool* pool;
    };

    void freeBlocks();
    void poison(void* slot) const;
    void unpoison(void* slot) const;

    void* m_owner;
    std::size_t m_slotSize;
    // Where the first slot of a block lies, and how many fit after it.
    std::size_t m_firstSlot;
    std::size_t m_slotsPerBlock;
    std::vector<std::byte*> m_blocks;
    std::size_t m_usedInLast = 0;
    void* m_free = nullptr;
    std::size_t m_live = 0;
};
