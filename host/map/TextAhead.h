#pragma once

// A long text fetched a block ahead of its reader on a thread of its own. The
// scanner of a long map is the slower of the map reader's two threads, and
// an eighth of its time went to copying the file's next megabyte out of the
// system's cache; the thread beside it, which builds the map, had time to
// spare. The blocks go round: the reader takes a filled block, works in it
// and gives it back, and the thread fills blocks given back.
//
// Each block has room in front of its text for what the reader carries over
// from the block before (the end of a token cut by the block's end), and a
// few bytes past it for the reader's reads beyond the text's end. Its text
// starts on a page: the system's copy of a file's pages into a block whose
// text started a few bytes past a page's start took four times as long (the
// processor's string copy stalls when its target lies just past its source
// within a page).

#include "platform/core/BareThread.h"

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

class TextAhead
{
public:
    // Fills a block with the next bytes of the text: how many; fewer than asked at its end. May raise.
    using Fill = std::function<std::size_t(char* block, std::size_t size)>;

    // Blocks of blockBytes of text, each with room for before bytes in front
    // and after bytes past the text. The filling starts at once, on a thread
    // when the system gives one, else in take. Raises std::bad_alloc.
    TextAhead(Fill fill, std::size_t blockBytes, std::size_t before, std::size_t after);
    // Stops the filling and waits for the block being filled.
    ~TextAhead();
    TextAhead(const TextAhead&) = delete;
    TextAhead& operator=(const TextAhead&) = delete;

    struct Block
    {
        // The block's first byte of text; before bytes in front of it and
        // blockBytes + after bytes from it on are the reader's until it gives the block back.
        char* text = nullptr;
        std::size_t size = 0;
        // Whether the text ends in this block (with fewer bytes than a block holds).
        bool last = false;
    };

    // The next block of the text, waiting for it; a block of no bytes past
    // the last. Raises what the fill raised, once the blocks before are taken.
    Block take();
    // Hands a taken block back to be filled again.
    void give(const Block& block);

private:
    // Blocks taken at most at once by the reader, filled and waiting, and being filled.
    static constexpr int BlockCount = 3;

    static constexpr std::size_t PageBytes = 4096;

    void run();
    // Fills the block at slot; false at the text's end or a fault.
    bool fillSlot(int slot);
    // The first byte of the text of the block at slot.
    char* textOf(int slot) const;

    Fill m_fill;
    const std::size_t m_blockBytes;
    const std::size_t m_before;
    std::unique_ptr<char[]> m_bytes[BlockCount];
    std::size_t m_sizes[BlockCount] = {};

    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Slots in the order they are filled: [m_taken, m_filled) are filled and
    // not yet taken, [m_filled, m_given + BlockCount) may be filled.
    std::size_t m_taken = 0;
    std::size_t m_filled = 0;
    std::size_t m_given = 0;
    // The text ended (or the fill raised) with the block before m_filled.
    bool m_ended = false;
    bool m_stopped = false;
    std::exception_ptr m_fault;

    struct Run
    {
        TextAhead* ahead;
        void operator()() const { ahead->run(); }
    };
    Run m_run {this};
    // Started last, when everything it reads is made; joined first.
    BareThread m_thread;
};
