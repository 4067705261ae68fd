/*
 * Runs a ring of three buffers between a filling thread and one reader. Counters of blocks filled,
 * taken and given only grow, and a counter modulo BlockCount names its slot; m_mutex guards them,
 * while the fill itself runs unlocked. The thread waits once three blocks are filled and not given
 * back, so the reader must return blocks for the text to go on. If no thread runs, take does the
 * filling.
 */
#include "host/map/TextAhead.h"

#include <QtGlobal>

#include <cstdint>

TextAhead::TextAhead(Fill fill, std::size_t blockBytes, std::size_t before, std::size_t after)
    : m_fill(std::move(fill))
    , m_blockBytes(blockBytes)
    , m_before(before)
{
    // Left uninitialised: the fill writes every byte the reader takes.
    for (std::unique_ptr<char[]>& bytes : m_bytes) {
        // textOf may move the text up to PageBytes - 1 bytes on to reach a page.
        bytes.reset(new char[before + blockBytes + after + PageBytes - 1]);
    }
    // A small stack: the thread calls the fill and waits, no more.
    static constexpr std::size_t StackBytes = std::size_t(64) << 10;
    m_thread.start(m_run, StackBytes);
}

TextAhead::~TextAhead()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

char* TextAhead::textOf(int slot) const
{
    char* const text = m_bytes[slot].get() + m_before;
    // The outer modulo keeps an aligned address in place; one at offset 4090 moves on by 6.
    return text + (PageBytes - reinterpret_cast<std::uintptr_t>(text) % PageBytes) % PageBytes;
}

bool TextAhead::fillSlot(int slot)
{
    try {
        m_sizes[slot] = m_fill(textOf(slot), m_blockBytes);
        return m_sizes[slot] == m_blockBytes;
    } catch (...) {
        const std::lock_guard lock(m_mutex);
        m_fault = std::current_exception();
        m_ended = true;
        return false;
    }
}

void TextAhead::run()
{
    for (;;) {
        std::size_t next = 0;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stopped || m_filled < m_given + BlockCount; });
            if (m_stopped) {
                return;
            }
            next = m_filled;
        }
        // The slot is the thread's alone until m_filled passes it.
        const bool more = fillSlot(static_cast<int>(next % BlockCount));
        {
            const std::lock_guard lock(m_mutex);
            // After a fault m_filled stays, so take hands out the earlier blocks and then
            // rethrows.
            if (!m_fault) {
                ++m_filled;
            }
            m_ended = m_ended || !more;
        }
        m_changed.notify_all();
        if (!more) {
            return;
        }
    }
}

TextAhead::Block TextAhead::take()
{
    std::unique_lock lock(m_mutex);
    if (!m_thread.running() && m_taken == m_filled && !m_ended) {
        // No thread: filled here, in the reader's time.
        lock.unlock();
        const bool more = fillSlot(static_cast<int>(m_filled % BlockCount));
        lock.lock();
        if (!m_fault) {
            ++m_filled;
        }
        m_ended = m_ended || !more;
    }
    m_changed.wait(lock, [&] { return m_taken < m_filled || m_ended; });
    if (m_taken == m_filled) {
        if (m_fault) {
            std::rethrow_exception(m_fault);
        }
        return {};
    }
    const int slot = static_cast<int>(m_taken % BlockCount);
    const std::size_t size = m_sizes[slot];
    ++m_taken;
    // A text of exactly two blocks yields a third with size 0 and last set.
    return {textOf(slot), size, size < m_blockBytes};
}

void TextAhead::give(const Block& block)
{
    {
        const std::lock_guard lock(m_mutex);
        // Given back in the order they were taken.
        Q_ASSERT(m_given < m_taken && block.text == textOf(static_cast<int>(m_given % BlockCount)));
        Q_UNUSED(block);
        ++m_given;
    }
    m_changed.notify_all();
}
