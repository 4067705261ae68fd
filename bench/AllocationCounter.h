#pragma once

// Counts the heap allocations of a benchmark's process: malloc, calloc and
// realloc pass here on their way to glibc's allocator (Qt's containers call
// them directly, operator new calls malloc). Include in one source file of
// an executable.

#include <cstddef>
#include <cstdlib>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
}

// Allocations so far.
inline std::size_t s_allocations = 0;

extern "C" {
void* malloc(std::size_t size) noexcept
{
    ++s_allocations;
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept
{
    ++s_allocations;
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) noexcept
{
    ++s_allocations;
    return __libc_realloc(pointer, size);
}
}
