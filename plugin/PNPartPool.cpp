#include "plugin/PNPartPool.h"

#include <QtGlobal>

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define TV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TV_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef TV_ADDRESS_SANITIZER
#define TV_ADDRESS_SANITIZER 0
#endif
#if TV_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

TPartPool::TPartPool(void* owner, std::size_t slotSize, std::size_t alignment)
    : m_owner(owner)
    , m_slotSize((std::max(slotSize, sizeof(void*)) + alignment - 1) / alignment * alignment)
    , m_firstSlot((sizeof(Header) + alignment - 1) / alignment * alignment)
    , m_slotsPerBlock((BlockBytes - m_firstSlot) / m_slotSize)
{
    Q_ASSERT(m_slotsPerBlock > 0);
}

TPartPool::~TPartPool()
{
    freeBlocks();
}

std::uint32_t TPartPool::numberBlock(std::byte* block)
{
    const std::lock_guard lock(s_numbering);
    std::uint32_t number = 0;
    if (s_freeCount > 0) {
        number = s_freeNumbers[--s_freeCount];
    } else {
        // Number 0 is a block too: its first slot lies past the header, so no place is 0.
        if (s_givenCount >= NumberLimit) {
            throw std::bad_alloc();
        }
        number = s_givenCount++;
    }
    s_numbered[number].store(block, std::memory_order_relaxed);
    return number;
}

void TPartPool::unnumberBlock(std::uint32_t number)
{
    const std::lock_guard lock(s_numbering);
    s_numbered[number].store(nullptr, std::memory_order_relaxed);
    // The list has room for every number, so that letting one go cannot fail.
    s_freeNumbers[s_freeCount++] = number;
}

void TPartPool::freeBlock(std::byte* block, bool mapped)
{
    if (mapped) {
#if TV_ADDRESS_SANITIZER
        // The sanitizer keeps the marks of freed slots past munmap: memory
        // mapped there later would read as freed.
        ASAN_UNPOISON_MEMORY_REGION(block, BlockBytes);
#endif
        munmap(block, BlockBytes);
    } else {
        ::operator delete(block, std::align_val_t(BlockBytes));
    }
}

void TPartPool::freeBlocks()
{
    for (std::byte* block : m_blocks) {
        const Header& header = *reinterpret_cast<const Header*>(block);
        unnumberBlock(header.number);
        freeBlock(block, header.mapped);
    }
    std::vector<std::byte*>().swap(m_blocks);
    releaseSpare();
    m_free = nullptr;
    m_usedInLast = 0;
}

void TPartPool::releaseSpare()
{
    for (std::size_t k = m_nextSpare; k < m_spare.size(); ++k) {
        unnumberBlock(m_spare[k].number);
        freeBlock(m_spare[k].block, m_spare[k].mapped);
    }
    std::vector<Spare>().swap(m_spare);
    m_nextSpare = 0;
}

TPartPool::Spare TPartPool::newBlock()
{
    auto* block = static_cast<std::byte*>(::operator new(BlockBytes, std::align_val_t(BlockBytes)));
    try {
        return {block, numberBlock(block), false};
    } catch (...) {
        ::operator delete(block, std::align_val_t(BlockBytes));
        throw;
    }
}

void TPartPool::reserve(std::size_t slots)
{
    const std::size_t room
        = (m_blocks.empty() ? 0 : m_slotsPerBlock - m_usedInLast) + (m_spare.size() - m_nextSpare) * m_slotsPerBlock;
    if (room >= slots) {
        return;
    }
    const std::size_t more = (slots - room + m_slotsPerBlock - 1) / m_slotsPerBlock;
    m_spare.reserve(m_spare.size() + more);
    m_blocks.reserve(m_blocks.size() + (m_spare.size() - m_nextSpare) + more);
    // One mapping a block longer than the blocks, cut down to where they align.
    const std::size_t bytes = more * BlockBytes;
    void* mapping = mmap(nullptr, bytes + BlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        throw std::bad_alloc();
    }
    const auto at = reinterpret_cast<std::uintptr_t>(mapping);
    const std::uintptr_t first = (at + BlockBytes - 1) & ~std::uintptr_t(BlockBytes - 1);
    if (first > at) {
        munmap(mapping, first - at);
    }
    if (const std::uintptr_t end = at + bytes + BlockBytes; end > first + bytes) {
        munmap(reinterpret_cast<void*>(first + bytes), end - first - bytes);
    }
    // Large pages where the system has them: fewer faults, and each block is used whole.
    madvise(reinterpret_cast<void*>(first), bytes, MADV_HUGEPAGE);
    std::size_t k = 0;
    try {
        for (; k < more; ++k) {
            auto* block = reinterpret_cast<std::byte*>(first + k * BlockBytes);
            m_spare.push_back({block, numberBlock(block), true});
        }
    } catch (...) {
        // No number for a block: those made go, numbered or not.
        munmap(reinterpret_cast<void*>(first + k * BlockBytes), (more - k) * BlockBytes);
        releaseSpare();
        throw;
    }
}

TPartPool& TPartPool::poolOf(const void* address)
{
    return *reinterpret_cast<const Header*>(reinterpret_cast<std::uintptr_t>(address) & ~(BlockBytes - 1))->pool;
}

void* TPartPool::allocate([[maybe_unused]] std::size_t size)
{
    Q_ASSERT(size <= m_slotSize);
    void* slot = nullptr;
    if (m_free) {
        slot = m_free;
        unpoison(slot);
        // The link lies in the slot's first bytes, which need not be aligned for a pointer.
        std::memcpy(&m_free, slot, sizeof m_free);
    } else {
        if (m_blocks.empty() || m_usedInLast == m_slotsPerBlock) {
            // Room in the list first, so that a block is never lost for want of it.
            m_blocks.reserve(m_blocks.size() + 1);
            const Spare taken = m_nextSpare < m_spare.size() ? m_spare[m_nextSpare++] : newBlock();
            std::byte* block = taken.block;
            // Cleared in one sweep, which faults its pages in (unless they were made ahead) and leaves it
            // in the cache: the parts made in it next then write to lines at hand, not one fetch from
            // memory a part.
            std::memset(block, 0, BlockBytes);
            new (block) Header {m_owner, this, taken.number, taken.mapped};
            m_blocks.push_back(block);
            m_usedInLast = 0;
        }
        slot = m_blocks.back() + m_firstSlot + m_slotSize * m_usedInLast++;
    }
    ++m_live;
    return slot;
}

void TPartPool::release(void* slot)
{
    Q_ASSERT(m_live > 0);
    if (--m_live == 0) {
        freeBlocks();
        return;
    }
    std::memcpy(slot, &m_free, sizeof m_free);
    m_free = slot;
    poison(slot);
}

// A freed slot is out of bounds for the address sanitizer, as freed memory is.
void TPartPool::poison([[maybe_unused]] void* slot) const
{
#if TV_ADDRESS_SANITIZER
    ASAN_POISON_MEMORY_REGION(static_cast<std::byte*>(slot) + sizeof(void*), m_slotSize - sizeof(void*));
#endif
}

void TPartPool::unpoison([[maybe_unused]] void* slot) const
{
#if TV_ADDRESS_SANITIZER
    ASAN_UNPOISON_MEMORY_REGION(static_cast<std::byte*>(slot) + sizeof(void*), m_slotSize - sizeof(void*));
#endif
}
