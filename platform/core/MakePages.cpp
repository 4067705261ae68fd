#include "platform/core/MakePages.h"

#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>

#ifndef MADV_POPULATE_WRITE
// Linux 5.14; older kernels refuse it.
#define MADV_POPULATE_WRITE 23
#endif

namespace {

// Reads a byte of each page from first to end through process_vm_readv, a
// batch of pages a call; stops at the first page no longer mapped.
void readEachPage(std::uintptr_t first, std::uintptr_t end, std::uintptr_t page)
{
    constexpr std::size_t Batch = 512;
    static const pid_t self = getpid();
    std::array<char, Batch> sink;
    std::array<iovec, Batch> pages;
    std::uintptr_t p = first;
    while (p < end) {
        std::size_t count = 0;
        for (; count < Batch && p < end; ++count, p = (p & ~(page - 1)) + page) {
            pages[count] = {reinterpret_cast<void*>(p), 1};
        }
        iovec into {sink.data(), count};
        if (process_vm_readv(self, &into, 1, pages.data(), count, 0) != ssize_t(count)) {
            return;
        }
    }
}

} // namespace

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
    // what making it did: a read of each here takes that too. It goes
    // through the kernel, which answers EFAULT for a page the range let go
    // meanwhile (a column that grew), where a plain read would end the
    // process with SIGSEGV. What it reads is not used.
    readEachPage(std::max(from, at), to, page);
    return true;
}
