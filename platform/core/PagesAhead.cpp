#include "platform/core/PagesAhead.h"

#include "platform/core/MakePages.h"
#include "platform/core/OrderedBlocks.h"

#include <algorithm>

namespace {

// A range is made a piece at a time, so that a stop is heard soon.
constexpr std::size_t PieceBytes = std::size_t(2) << 20;

} // namespace

PagesAhead::PagesAhead(std::vector<Range> ranges)
    : PagesAhead(std::move(ranges), OrderedBlocks::usableCores())
{
}

PagesAhead::PagesAhead(std::vector<Range> ranges, int cores)
    : m_ranges(std::move(ranges))
{
    if (m_ranges.empty() || cores <= 1) {
        return;
    }
    // Without a thread the pages are made as they are written.
    m_thread.start(m_run);
}

PagesAhead::~PagesAhead()
{
    m_stopped = true;
    m_thread.join();
}

void PagesAhead::run()
{
    for (const auto& [start, bytes] : m_ranges) {
        for (std::size_t at = 0; at < bytes; at += PieceBytes) {
            if (m_stopped.load(std::memory_order_relaxed)) {
                return;
            }
            // A failure leaves the pages to be made where they are first written.
            MakePages(static_cast<const char*>(start) + at, std::min(PieceBytes, bytes - at));
        }
    }
}
