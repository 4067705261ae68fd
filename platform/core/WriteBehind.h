#pragma once

// Hands a large output to the disk while it is being written and drops what
// is already on the disk from the page cache. Written the plain way, a
// gigabyte map sits dirty in memory until the final sync, and on a machine
// whose page cache is full the kernel makes the writer reclaim memory page by
// page: the save took three to six times as long as the disk needs for it.
//
// Only regular files are handled; for anything else (a pipe, a terminal)
// every call does nothing. The system tells a failed write-back once for
// each opened file, to the first wait or sync that meets it: a wait here
// that meets one takes it from the final sync, so Written tells it.

#include <cstddef>
#include <cstdio>
#include <sys/types.h>

class TWriteBehind
{
public:
    // How much is queued for the disk at a time. A gigabyte map saved beside
    // the tables' printing waited for the disk a quarter of a second in
    // windows of 16 MiB, which kept too little in flight for the disk's pace.
    static constexpr off_t Window = off_t(64) << 20;

    // The writer waits for the disk one window behind what it writes: a
    // gigabyte stream written so ends sooner than one left to the kernel.
    explicit TWriteBehind(int fd, off_t window = Window);
    // A stream's buffer is flushed before its file is handed on.
    explicit TWriteBehind(std::FILE* stream, off_t window = Window);

    // Size bytes were appended to the file (or the stream) since the last
    // call. The error number of a failed write-back met meanwhile, else 0;
    // the file is not to be kept then.
    int Written(std::size_t size);

private:
    void start();
    int advance();

    int m_fd;
    std::FILE* m_stream = nullptr;
    off_t m_window;
    bool m_regular = false;
    off_t m_end = 0;
    // Queued for the disk: [m_queued, m_end) is not yet.
    off_t m_queued = 0;
    // [m_dropped, m_queued) is queued but still in the cache.
    off_t m_dropped = 0;
};
