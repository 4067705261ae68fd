#include "platform/core/WriteOnThread.h"

#include "platform/core/OrderedBlocks.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace {

// Writes all of data to fd; the error number of a failure, else 0.
int writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

// The thread's stack: it calls the system and waits, no more.
constexpr std::size_t StackBytes = std::size_t(64) << 10;

} // namespace

WriteOnThread::WriteOnThread(int fd)
    : WriteOnThread(fd, OrderedBlocks::usableCores())
{
}

WriteOnThread::WriteOnThread(int fd, int cores, std::size_t flushBytes)
    : m_fd(fd)
    , m_flushBytes(flushBytes)
    , m_behind(fd)
{
    // Left uninitialised: only what the caller fills is written.
    for (Buffer& buffer : m_buffers) {
        buffer = {std::make_unique_for_overwrite<char[]>(BufferBytes), BufferBytes};
    }
    if (cores > 1 && m_thread.start(m_run, StackBytes)) {
        m_flusher.start(m_flush, StackBytes);
    }
}

WriteOnThread::~WriteOnThread()
{
    stop();
}

void WriteOnThread::stop()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_changed.notify_all();
    m_thread.join();
    m_flusher.join();
}

bool WriteOnThread::write(const char* data, std::size_t size)
{
    if (!m_thread.running()) {
        // No copy to make: written where it is.
        return m_error == 0 && writeHere(data, size);
    }
    while (size > 0) {
        Buffer& filling = m_buffers[m_filling];
        const std::size_t piece = std::min(size, filling.capacity - m_used);
        std::memcpy(filling.bytes.get() + m_used, data, piece);
        m_used += piece;
        data += piece;
        size -= piece;
        if (m_used == filling.capacity) {
            handOn(m_filling, m_used);
            m_filling = 1 - m_filling;
            m_used = 0;
        }
    }
    const std::lock_guard lock(m_mutex);
    return m_error == 0;
}

bool WriteOnThread::handOver(Buffer& buffer, std::size_t size)
{
    if (!m_thread.running()) {
        return m_error == 0 && writeHere(buffer.bytes.get(), size);
    }
    if (m_used > 0) {
        handOn(m_filling, m_used);
        m_filling = 1 - m_filling;
        m_used = 0;
    }
    // The buffer being filled is never the one the thread writes: it takes the caller's place.
    if (size > 0) {
        std::swap(m_buffers[m_filling], buffer);
        handOn(m_filling, size);
        m_filling = 1 - m_filling;
    }
    const std::lock_guard lock(m_mutex);
    return m_error == 0;
}

int WriteOnThread::finish()
{
    if (m_used > 0) {
        handOn(m_filling, m_used);
        m_used = 0;
    }
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_pending < 0; });
    }
    // The flushing thread may meet a failed write-back until it ends, and
    // the system tells it to no one after it: the error is read once both
    // threads are done.
    stop();
    const std::lock_guard lock(m_mutex);
    return m_error;
}

bool WriteOnThread::writeHere(const char* data, std::size_t size)
{
    int error = writeAll(m_fd, data, size);
    if (error == 0) {
        error = m_behind.Written(size);
    }
    if (error == 0) {
        m_unflushed += size;
        if (m_unflushed >= m_flushBytes) {
            m_unflushed = 0;
            askFlush();
        }
        return true;
    }
    fail(error);
    return false;
}

void WriteOnThread::fail(int error)
{
    const std::lock_guard lock(m_mutex);
    if (m_error == 0) {
        m_error = error;
    }
}

void WriteOnThread::askFlush()
{
    if (!m_flusher.running()) {
        return;
    }
    {
        const std::lock_guard lock(m_mutex);
        m_flushAsked = true;
    }
    m_changed.notify_all();
}

void WriteOnThread::flush()
{
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stopped || m_flushAsked; });
            if (!m_flushAsked) {
                return;
            }
            m_flushAsked = false;
        }
        // The system tells a failed write-back once: met here, it fails the file.
        if (::fdatasync(m_fd) != 0 && errno != EINVAL) {
            fail(errno);
        }
    }
}

void WriteOnThread::handOn(int index, std::size_t size)
{
    std::unique_lock lock(m_mutex);
    // The other buffer, filled before, is written by now: this one may go.
    // Waited for after a failure too (the flushing thread's sync may fail
    // while a write is under way), as the caller fills or takes that buffer next.
    m_changed.wait(lock, [&] { return m_pending < 0; });
    if (m_error != 0) {
        return; // Nothing more is written after a failure.
    }
    m_pending = index;
    m_pendingSize = size;
    lock.unlock();
    m_changed.notify_all();
}

void WriteOnThread::run()
{
    for (;;) {
        int index = -1;
        std::size_t size = 0;
        bool failed = false;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stopped || m_pending >= 0; });
            if (m_pending < 0) {
                return;
            }
            index = m_pending;
            size = m_pendingSize;
            failed = m_error != 0;
        }
        // The buffer is the thread's alone until m_pending lets it go.
        if (!failed) {
            writeHere(m_buffers[index].bytes.get(), size);
        }
        {
            const std::lock_guard lock(m_mutex);
            m_pending = -1;
        }
        m_changed.notify_all();
    }
}
