#include "platform/core/WriteBehind.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TWriteBehind::TWriteBehind(int fd, off_t window)
    : m_fd(fd)
    , m_window(window)
{
    start();
}

TWriteBehind::TWriteBehind(std::FILE* stream, off_t window)
    : m_fd(stream ? ::fileno(stream) : -1)
    , m_stream(stream)
    , m_window(window)
{
    if (stream && std::fflush(stream) == 0) {
        start();
    }
}

void TWriteBehind::start()
{
    struct stat status
    {
    };
    if (m_fd < 0 || ::fstat(m_fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return;
    }
    const off_t position = ::lseek(m_fd, 0, SEEK_CUR);
    if (position < 0) {
        return;
    }
    m_regular = true;
    m_end = m_queued = m_dropped = position;
}

int TWriteBehind::Written(std::size_t size)
{
    if (!m_regular) {
        return 0;
    }
    m_end += static_cast<off_t>(size);
    return advance();
}

int TWriteBehind::advance()
{
#ifdef __linux__
    if (m_end - m_queued < m_window) {
        return 0;
    }
    if (m_stream && std::fflush(m_stream) != 0) {
        // The stream reports its own error; nothing more is handed on.
        m_regular = false;
        return 0;
    }
    // Only queued: a failure here is one of the call, not of a write-back.
    ::sync_file_range(m_fd, m_queued, m_end - m_queued, SYNC_FILE_RANGE_WRITE);
    // The window before the one just queued has had a window's time to reach
    // the disk; waiting for it keeps at most two windows in the cache.
    if (m_queued > m_dropped) {
        if (::sync_file_range(m_fd, m_dropped, m_queued - m_dropped,
                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER)
                != 0
            && errno != EINVAL && errno != ESPIPE && errno != ENOSYS) {
            return errno;
        }
        ::posix_fadvise(m_fd, m_dropped, m_queued - m_dropped, POSIX_FADV_DONTNEED);
        m_dropped = m_queued;
    }
    m_queued = m_end;
#endif
    return 0;
}
