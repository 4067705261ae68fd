#pragma once

// Memory for the passing lists of one long step (the graph search): a block a
// list drops is kept and handed to the next list that fits in it, and all are
// given back when the step ends. At a million nodes the search makes and
// drops some hundreds of megabytes of lists of tens of megabytes each; each
// of them, taken from the system afresh, comes on pages the kernel zeroes
// first, while a kept block's pages are already there. Only blocks of at
// least KeptBytes pass through here; smaller lists come from the heap, which
// reuses them anyway.
//
// The first lists' blocks, whose sizes the step knows early, may be made at
// once and their pages made (MakePages) on a thread of their own while the
// step fills the lists before them; the pages are the step's own time on one
// core, and nearly none of it on two.

#include "platform/core/PagesAhead.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <optional>
#include <span>
#include <vector>

class ScratchBlocks
{
public:
    static constexpr std::size_t KeptBytes = std::size_t(1) << 20;

    ScratchBlocks() = default;
    ScratchBlocks(const ScratchBlocks&) = delete;
    ScratchBlocks& operator=(const ScratchBlocks&) = delete;
    // Every list made from these blocks must be gone by now. Stops the
    // pages' thread, and waits for the megabyte it is making.
    ~ScratchBlocks();

    // A block made ahead: its bytes, and how many of them the list that
    // takes it will write (only their pages are made).
    struct Ahead
    {
        std::size_t bytes;
        std::size_t written;
    };
    // Makes the blocks to be kept for the next lists, and their written
    // pages, in order, on a thread of its own when the process may run on
    // cores cores (with one, the thread would take turns with its caller)
    // and a block is large enough to be kept. A later call first stops the
    // thread of the one before: the lists it made pages for are written by
    // then, and a page not made is one nobody wrote. Without a thread to be
    // had, the pages are made where they are first written. Raises
    // std::bad_alloc.
    void makeAhead(std::span<const Ahead> blocks, int cores);
    // The same for the cores this process may run on.
    void makeAhead(std::span<const Ahead> blocks);
    // Whether a thread makes the pages.
    bool makesAhead() const { return m_pages && m_pages->ahead(); }

    // Room for bytes: the smallest kept block that holds them, else a new one.
    // Raises std::bad_alloc.
    void* take(std::size_t bytes)
    {
        if (bytes < KeptBytes) {
            return ::operator new(bytes, Alignment);
        }
        auto best = m_free.end();
        for (auto block = m_free.begin(); block != m_free.end(); ++block) {
            if (block->bytes >= bytes && (best == m_free.end() || block->bytes < best->bytes)) {
                best = block;
            }
        }
        m_lent.reserve(m_lent.size() + 1);
        if (best != m_free.end()) {
            const Block block = *best;
            m_free.erase(best);
            m_lent.push_back(block);
            return block.data;
        }
        m_free.reserve(m_free.size() + m_lent.size() + 1);
        void* data = ::operator new(bytes, Alignment);
        m_lent.push_back({data, bytes});
        return data;
    }

    // Takes back what take(bytes) gave.
    void give(void* data, std::size_t bytes) noexcept
    {
        if (bytes < KeptBytes) {
            ::operator delete(data, Alignment);
            return;
        }
        const auto block
            = std::find_if(m_lent.begin(), m_lent.end(), [data](const Block& lent) { return lent.data == data; });
        // Room for it in m_free was made when it was lent.
        m_free.push_back(*block);
        m_lent.erase(block);
    }

    // The bytes of the blocks kept for the next lists and of those lent out.
    std::size_t keptBytes() const { return sum(m_free); }
    std::size_t lentBytes() const { return sum(m_lent); }

private:
    // Wide enough for any list's elements.
    static constexpr std::align_val_t Alignment {alignof(std::max_align_t)};

    struct Block
    {
        void* data;
        std::size_t bytes;
    };

    static std::size_t sum(const std::vector<Block>& blocks)
    {
        std::size_t bytes = 0;
        for (const Block& block : blocks) {
            bytes += block.bytes;
        }
        return bytes;
    }

    std::vector<Block> m_free;
    std::vector<Block> m_lent;
    // The pages of the blocks made ahead, once.
    std::optional<PagesAhead> m_pages;
};

// An allocator of a list whose memory comes from ScratchBlocks.
template<class T> class ScratchAllocator
{
public:
    using value_type = T;

    explicit ScratchAllocator(ScratchBlocks& blocks) noexcept
        : m_blocks(&blocks)
    {
    }
    template<class U>
    ScratchAllocator(const ScratchAllocator<U>& other) noexcept
        : m_blocks(other.blocks())
    {
    }

    T* allocate(std::size_t count)
    {
        if (count > std::size_t(-1) / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        return static_cast<T*>(m_blocks->take(count * sizeof(T)));
    }
    void deallocate(T* data, std::size_t count) noexcept { m_blocks->give(data, count * sizeof(T)); }

    ScratchBlocks* blocks() const noexcept { return m_blocks; }

    template<class U> bool operator==(const ScratchAllocator<U>& other) const noexcept
    {
        return m_blocks == other.blocks();
    }

private:
    ScratchBlocks* m_blocks;
};

template<class T> using ScratchList = std::vector<T, ScratchAllocator<T>>;
