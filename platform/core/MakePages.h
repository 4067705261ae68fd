#pragma once

// Pages of memory made before they are written: the kernel zeroes a fresh
// page for whoever touches it first, which for columns of hundreds of
// megabytes filled at once is a large part of the filling thread's time. A
// thread of its own makes them ahead of it.

#include <cstddef>

// Makes the pages that bytes from start lie on; false when the system cannot
// (a kernel before Linux 5.14), and the pages are then made where they are
// first written. Only page tables change (MADV_POPULATE_WRITE reads and
// writes no byte), so the owner may write the range meanwhile; but the range
// must stay mapped and the caller's until the call returns: the caller's
// thread owns it, or its owner waits for the call before it lets it go.
bool MakePages(const void* start, std::size_t bytes);

// Gives the system back the whole pages of the heap's free blocks. glibc
// lets a freed block's pages go only from the heap's top, so the ones freed
// below stay in the process's memory (on huge pages, two megabytes a time)
// until blocks of their size come again. A step that frees much and is
// followed by growth in blocks of other sizes calls this in between; it
// walks the free lists, a few milliseconds.
void ReturnFreeHeapPages();
