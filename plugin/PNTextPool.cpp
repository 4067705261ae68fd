#include "plugin/PNTextPool.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

std::uint32_t TTextPool::position(const TTextRef& ref)
{
    std::uint32_t at = 0;
    std::memcpy(&at, ref.m_units, sizeof(at));
    return at;
}

std::uint32_t TTextPool::newBlock(std::size_t units)
{
    if (m_blocks.size() >= MaxBlocks) {
        throw std::bad_alloc();
    }
    m_blocks.push_back(std::make_unique_for_overwrite<char16_t[]>(units));
    return std::uint32_t(m_blocks.size() - 1);
}

TTextRef TTextPool::add(QStringView text)
{
    TTextRef ref;
    const std::size_t length = std::size_t(text.size());
    if (length <= InlineUnits) {
        std::copy_n(text.utf16(), length, ref.m_units);
        ref.m_length = std::uint32_t(length);
        return ref;
    }
    if (length > std::numeric_limits<std::uint32_t>::max()) {
        throw std::bad_alloc();
    }
    std::uint32_t at = 0;
    char16_t* target = nullptr;
    if (length > BlockUnits) {
        const std::uint32_t block = newBlock(length);
        at = block << OffsetBits;
        target = m_blocks[block].get();
    } else {
        if (m_fillCapacity - m_fillUsed < length) {
            // Each fill block doubles the last, up to the largest a position can address.
            const std::uint32_t capacity
                = std::max(std::uint32_t(length), std::min(BlockUnits, std::max(FirstBlockUnits, 2 * m_fillCapacity)));
            m_fillBlock = newBlock(capacity);
            m_fillCapacity = capacity;
            m_fillUsed = 0;
        }
        at = m_fillBlock << OffsetBits | m_fillUsed;
        target = m_blocks[m_fillBlock].get() + m_fillUsed;
        m_fillUsed += std::uint32_t(length);
    }
    // The new block or the fill's free tail never overlaps text, even when text lies in this store.
    std::memcpy(target, text.utf16(), length * sizeof(char16_t));
    std::memcpy(ref.m_units, &at, sizeof(at));
    ref.m_length = std::uint32_t(length);
    m_used += length;
    return ref;
}
