#include "host/core/ScratchBlocks.h"

#include "platform/core/MakePages.h"
#include "platform/core/OrderedBlocks.h"

#include <utility>

namespace {

// A range is made a megabyte at a time, so that a stop waits for one megabyte.
constexpr std::size_t StepBytes = std::size_t(1) << 20;

} // namespace

ScratchBlocks::~ScratchBlocks()
{
    m_stopped.store(true, std::memory_order_relaxed);
    m_pages.join();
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
    if (cores < 2 || m_pages.running() || !m_ranges.empty()) {
        return;
    }
    std::vector<std::pair<const char*, std::size_t>> ranges;
    ranges.reserve(blocks.size());
    for (const Ahead& ahead : blocks) {
        if (ahead.bytes < KeptBytes) {
            continue;
        }
        m_free.reserve(m_free.size() + m_lent.size() + 1);
        void* data = ::operator new(ahead.bytes, Alignment);
        m_free.push_back({data, ahead.bytes});
        ranges.emplace_back(static_cast<const char*>(data), std::min(ahead.written, ahead.bytes));
    }
    if (ranges.empty()) {
        return; // A small step: a thread would cost more than it saves.
    }
    // The blocks stay mapped, and the ranges kept, until the destructor has
    // joined the thread. Without a thread the pages are made where they are
    // first written.
    m_ranges = std::move(ranges);
    m_pages.start(m_makeRanges);
}

void ScratchBlocks::makeRanges()
{
    for (const auto& [start, bytes] : m_ranges) {
        for (std::size_t at = 0; at < bytes; at += StepBytes) {
            if (m_stopped.load(std::memory_order_relaxed)) {
                return;
            }
            // A failure leaves the pages to be made where they are first written.
            MakePages(start + at, std::min(StepBytes, bytes - at));
        }
    }
}
