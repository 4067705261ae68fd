/*
 * Asks the kernel to make pages ahead of use, and glibc to give free ones back.
 */
#include "platform/core/MakePages.h"

#include <sys/mman.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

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
    // madvise needs a page-aligned start: with 4096-byte pages, 4000 bytes from 5000 give 4096 to
    // 12288, two pages.
    const auto from = at & ~(page - 1);
    const auto to = (at + bytes + page - 1) & ~(page - 1);
    return madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) == 0;
}

void ReturnFreeHeapPages()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
