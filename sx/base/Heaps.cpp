#include "sx/base/Heaps.h"

#include <cstdlib>
#include <limits>
#include <new>

TLocalBlock::TLocalBlock(int capacity)
    : m_bytes(new std::byte[size_t(capacity)]())
    , m_capacity(capacity)
{
}

TLocalHeap::TLocalHeap() = default;

TLocalHeap::~TLocalHeap() = default;

void* TLocalHeap::Alloc(int size)
{
    if (size <= 0) {
        return nullptr;
    }
    m_total += size;
    // Rounding the piece keeps the next one aligned; the padding stays zero like the rest of the block.
    const qint64 padded = (qint64(size) + PieceAlignment - 1) & ~qint64(PieceAlignment - 1);
    if (!m_blocks.empty()) {
        TLocalBlock& last = *m_blocks.back();
        if (last.m_capacity - last.m_used >= padded) {
            void* piece = last.m_bytes.get() + last.m_used;
            last.m_used += int(padded);
            return piece;
        }
    }
    int capacity = m_blockSize;
    if (padded > capacity) {
        const qint64 rounded = (padded + 4095) & ~qint64(4095);
        // Block sizes are ints; a piece within 4 KiB of the largest int has no block that could hold it.
        if (rounded > std::numeric_limits<int>::max()) {
            m_total -= size;
            throw std::bad_alloc();
        }
        capacity = int(rounded);
    }
    m_blocks.push_back(std::make_unique<TLocalBlock>(capacity));
    TLocalBlock& fresh = *m_blocks.back();
    fresh.m_used = int(padded);
    return fresh.m_bytes.get();
}

void TLocalHeap::Clear()
{
    m_blocks.clear();
    m_total = 0;
}

qint64 TLocalHeap::capacity() const
{
    qint64 sum = 0;
    for (const auto& block : m_blocks) {
        sum += block->m_capacity;
    }
    return sum;
}

void* LocalHeapAlloc(TLocalHeap* heap, int size)
{
    if (size <= 0) {
        return nullptr;
    }
    if (!heap) {
        return std::calloc(1, size_t(size));
    }
    return heap->Alloc(size);
}
