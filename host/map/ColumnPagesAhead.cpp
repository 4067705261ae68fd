#include "host/map/ColumnPagesAhead.h"

#include "platform/core/MakePages.h"

#include <algorithm>

ColumnPagesAhead::ColumnPagesAhead()
{
    // A small stack: the system's default, a mapping of megabytes, gets a
    // huge page of memory when first touched, at the command's peak.
    m_thread.start(m_work, StackBytes);
}

ColumnPagesAhead::~ColumnPagesAhead()
{
    if (!m_thread.running()) {
        return;
    }
    {
        const std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

ColumnPagesAhead::Watch::Watch(ColumnPagesAhead& pages)
    : m_pages(pages)
    , m_outer(current())
{
    current() = &pages;
}

ColumnPagesAhead::Watch::~Watch()
{
    m_pages.beforeRelease();
    current() = m_outer;
}

void ColumnPagesAhead::ask(std::vector<Range>& ranges)
{
    if (!m_thread.running()) {
        ranges.clear();
        return;
    }
    {
        const std::lock_guard lock(m_mutex);
        m_asked.swap(ranges);
        m_next = 0;
    }
    m_changed.notify_all();
    ranges.clear();
}

void ColumnPagesAhead::beforeRelease()
{
    const std::lock_guard lock(m_mutex);
    m_asked.clear();
    m_next = 0;
    // The thread takes m_making before it lets m_mutex go, so once this
    // lock is ours no piece is being made and none can start.
    const std::lock_guard making(m_making);
}

std::size_t ColumnPagesAhead::madeBytes() const
{
    const std::lock_guard lock(m_mutex);
    return m_made;
}

void ColumnPagesAhead::run()
{
    for (;;) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_stopped || m_next < m_asked.size(); });
        if (m_stopped) {
            return;
        }
        auto& [start, bytes] = m_asked[m_next];
        const Range piece {start, std::min(bytes, PieceBytes)};
        start = static_cast<const char*>(start) + piece.second;
        bytes -= piece.second;
        if (bytes == 0) {
            ++m_next;
        }
        m_made += piece.second;
        const std::lock_guard making(m_making);
        lock.unlock();
        // A failure leaves the pages to be made where they are first written.
        MakePages(piece.first, piece.second);
    }
}
