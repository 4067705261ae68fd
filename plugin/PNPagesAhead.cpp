#include "plugin/PNPagesAhead.h"

#include "platform/core/MakePages.h"
#include "platform/core/OrderedBlocks.h"

#include <algorithm>
#include <system_error>

namespace {

// A range is made a piece at a time, so that a stop is heard soon.
constexpr std::size_t PieceBytes = std::size_t(2) << 20;

} // namespace

TPagesAhead::TPagesAhead(std::vector<Range> ranges)
    : TPagesAhead(std::move(ranges), OrderedBlocks::usableCores())
{
}

TPagesAhead::TPagesAhead(std::vector<Range> ranges, int cores)
    : m_ranges(std::move(ranges))
{
    if (m_ranges.empty() || cores <= 1) {
        return;
    }
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread: the build makes its pages as it writes them.
    }
}

TPagesAhead::~TPagesAhead()
{
    m_stopped = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void TPagesAhead::run()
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
