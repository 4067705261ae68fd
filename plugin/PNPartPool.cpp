#include "plugin/PNPartPool.h"

#include <QtGlobal>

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
    if (!s_freeNumbers.empty()) {
        const std::uint32_t number = s_freeNumbers.back();
        s_freeNumbers.pop_back();
        s_numbered[number] = block;
        return number;
    }
    // Number 0 is a block too: its first slot lies past the header, so no place is 0.
    if (s_numbered.size() >= NumberLimit) {
        throw std::bad_alloc();
    }
    s_numbered.push_back(block);
    return std::uint32_t(s_numbered.size() - 1);
}

void TPartPool::unnumberBlock(std::uint32_t number)
{
    s_numbered[number] = nullptr;
    // The room was reserved when the number was given, so that letting it go cannot fail.
    s_freeNumbers.push_back(number);
}

void TPartPool::freeBlocks()
{
    for (std::byte* block : m_blocks) {
        unnumberBlock(reinterpret_cast<const Header*>(block)->number);
        ::operator delete(block, std::align_val_t(BlockBytes));
    }
    std::vector<std::byte*>().swap(m_blocks);
    m_free = nullptr;
    m_usedInLast = 0;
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
            s_freeNumbers.reserve(s_numbered.size() + 1);
            auto* block = static_cast<std::byte*>(::operator new(BlockBytes, std::align_val_t(BlockBytes)));
            std::uint32_t number = 0;
            try {
                number = numberBlock(block);
            } catch (...) {
                ::operator delete(block, std::align_val_t(BlockBytes));
                throw;
            }
            // Cleared in one sweep, which faults its pages in and leaves it in the cache: the parts
            // made in it next then write to lines at hand, not one fetch from memory a part.
            std::memset(block, 0, BlockBytes);
            new (block) Header {m_owner, this, number};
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
