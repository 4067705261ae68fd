#include "host/core/ScratchBlocks.h"

#include "platform/core/OrderedBlocks.h"

#include <utility>

ScratchBlocks::~ScratchBlocks()
{
    // Stopped, and waited for, before the blocks go.
    m_pages.reset();
    for (const Block& block : m_free) {
        ::operator delete(block.data, Alignment);
    }
    for (const Block& block : m_lent) {
        ::operator delete(block.data, Alignment);
    }
}

void ScratchBlocks::makeAhead(std::span<const Ahead> blocks)
{
    makeAhead(blocks, OrderedBlocks::usableCores());
}

void ScratchBlocks::makeAhead(std::span<const Ahead> blocks, int cores)
{
    if (cores < 2) {
        return;
    }
    m_pages.reset();
    std::vector<PagesAhead::Range> ranges;
    ranges.reserve(blocks.size());
    for (const Ahead& ahead : blocks) {
        if (ahead.bytes < KeptBytes) {
            continue;
        }
        m_free.reserve(m_free.size() + m_lent.size() + 1);
        void* data = ::operator new(ahead.bytes, Alignment);
        m_free.push_back({data, ahead.bytes});
        ranges.emplace_back(data, std::min(ahead.written, ahead.bytes));
    }
    if (ranges.empty()) {
        return; // A small step: a thread would cost more than it saves.
    }
    // The blocks stay mapped until the destructor has stopped the pages'
    // thread. Without a thread the pages are made where they are first written.
    m_pages.emplace(std::move(ranges), cores);
}
