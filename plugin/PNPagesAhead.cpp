#include "plugin/PNPagesAhead.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <system_error>

#ifndef MADV_POPULATE_WRITE
// Linux 5.14; older kernels refuse it, and the pages are made where they are written.
#define MADV_POPULATE_WRITE 23
#endif

namespace {

// A range is made a piece at a time, so that a stop is heard soon.
constexpr std::size_t PieceBytes = std::size_t(2) << 20;

} // namespace

TPagesAhead::TPagesAhead(std::vector<Range> ranges)
    : m_ranges(std::move(ranges))
{
    if (m_ranges.empty()) {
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

bool TPagesAhead::make(const Range& range)
{
    static const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const auto from = reinterpret_cast<std::uintptr_t>(range.first) & ~(page - 1);
    const auto to = (reinterpret_cast<std::uintptr_t>(range.first) + range.second + page - 1) & ~(page - 1);
    if (range.second == 0) {
        return true;
    }
    if (madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) != 0) {
        return false;
    }
    // On a virtual machine that maps a process's pages for it lazily, the first touch of a page made
    // this way still cost the builder a third of what making it did: a read of each here takes that
    // too. The read changes nothing, and what it reads is not used.
    for (std::uintptr_t at = std::max(from, reinterpret_cast<std::uintptr_t>(range.first)); at < to;
         at = (at & ~(page - 1)) + page) {
        static_cast<void>(__atomic_load_n(reinterpret_cast<const char*>(at), __ATOMIC_RELAXED));
    }
    return true;
}

void TPagesAhead::run()
{
    for (const auto& [start, bytes] : m_ranges) {
        for (std::size_t at = 0; at < bytes; at += PieceBytes) {
            if (m_stopped.load(std::memory_order_relaxed)) {
                return;
            }
            // A failure leaves the pages to be made where they are first written.
            make({static_cast<const char*>(start) + at, std::min(PieceBytes, bytes - at)});
        }
    }
}
