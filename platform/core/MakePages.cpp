#include "platform/core/MakePages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#ifndef MADV_POPULATE_WRITE
// Linux 5.14; older kernels refuse it.
#define MADV_POPULATE_WRITE 23
#endif

bool MakePages(const void* start, std::size_t bytes)
{
    if (bytes == 0) {
        return true;
    }
    static const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const auto at = reinterpret_cast<std::uintptr_t>(start);
    const auto from = at & ~(page - 1);
    const auto to = (at + bytes + page - 1) & ~(page - 1);
    if (madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) != 0) {
        return false;
    }
    // On a virtual machine that maps a process's pages for it lazily, the
    // first touch of a page made this way still cost the writer a third of
    // what making it did: a read of each here takes that too. The read
    // changes nothing, and what it reads is not used.
    for (std::uintptr_t p = std::max(from, at); p < to; p = (p & ~(page - 1)) + page) {
        static_cast<void>(__atomic_load_n(reinterpret_cast<const char*>(p), __ATOMIC_RELAXED));
    }
    return true;
}
