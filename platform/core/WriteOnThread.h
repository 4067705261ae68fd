#pragma once

// Writes to a file on a thread of its own, from buffers the caller fills: the
// caller goes on making the next bytes while the system copies the last ones
// into its cache and waits for the disk. For a gigabyte map the system's copy
// and the waits were a fifth of the time of the thread that saves it, the
// slowest of the calculation's last second, while the core beside it had
// finished its own work. The writes are paced as TWriteBehind paces them,
// and every FlushBytes a third thread asks the disk to keep what it was
// given (fdatasync) while the writes go on: the final sync, which the save
// waits for, then has only the last of them to see to.
//
// With one core, or without a thread, the caller writes what it is given
// itself, as a thread would only take turns with it.

#include "platform/core/BareThread.h"
#include "platform/core/WriteBehind.h"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

class WriteOnThread
{
public:
    // The bytes of each of the two buffers.
    static constexpr std::size_t BufferBytes = std::size_t(1) << 20;
    // Bytes written between two asks to keep them.
    static constexpr std::size_t FlushBytes = std::size_t(256) << 20;

    // Writes to fd, on a thread when the process has cores cores to run on,
    // asking the disk to keep them every flushBytes. Raises std::bad_alloc.
    WriteOnThread(int fd, int cores, std::size_t flushBytes = FlushBytes);
    // The same for the cores this process may run on.
    explicit WriteOnThread(int fd);
    // Waits for the write under way; what was not handed on by finish is not written.
    ~WriteOnThread();
    WriteOnThread(const WriteOnThread&) = delete;
    WriteOnThread& operator=(const WriteOnThread&) = delete;

    // A buffer a caller fills and hands over whole, and its bytes.
    struct Buffer
    {
        std::unique_ptr<char[]> bytes;
        std::size_t capacity = 0;
    };

    // Size bytes to follow those before; false once a write has failed.
    bool write(const char* data, std::size_t size);
    // The first size bytes of buffer to follow those before, written from
    // where they are rather than copied as write copies them: buffer gets
    // in exchange one whose bytes were written (of its own capacity), or
    // without a thread stays as it is, its bytes written. False once a
    // write has failed.
    bool handOver(Buffer& buffer, std::size_t size);
    // Writes what is left and waits for every write: the error number of
    // the first that failed, else 0.
    int finish();

private:
    // The full buffer index handed on to be written; waits for the one before.
    void handOn(int index, std::size_t size);
    // Writes size bytes at data on the calling thread; false on a failure, kept in m_error.
    bool writeHere(const char* data, std::size_t size);
    // Keeps the first failure's error number.
    void fail(int error);
    // Asks the flushing thread for a sync, if there is one.
    void askFlush();
    void run();
    void flush();
    void stop();

    const int m_fd;
    const std::size_t m_flushBytes;
    // Touched by the writing thread only, once it runs.
    TWriteBehind m_behind;
    std::size_t m_unflushed = 0;
    Buffer m_buffers[2];
    // The buffer being filled and its bytes.
    int m_filling = 0;
    std::size_t m_used = 0;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    // The buffer handed to the thread and its bytes; -1 for none.
    int m_pending = -1;
    std::size_t m_pendingSize = 0;
    int m_error = 0;
    bool m_flushAsked = false;
    bool m_stopped = false;

    struct Run
    {
        WriteOnThread* writes;
        void operator()() const { writes->run(); }
    };
    Run m_run {this};
    struct Flush
    {
        WriteOnThread* writes;
        void operator()() const { writes->flush(); }
    };
    Flush m_flush {this};
    // Started last, when everything they read is made; joined first.
    BareThread m_thread;
    BareThread m_flusher;
};
