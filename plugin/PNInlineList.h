#pragma once

// A list of a node's rib positions that keeps its first few items inside
// the object and goes to the heap only beyond them. A network of a million
// nodes has nearly every node with two or three ribs: a heap block for each
// of those lists cost more than the positions themselves.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>

// A list of positions (values from 0 up) in 16 bytes: up to four lie in the
// object, the places after the last holding Free; more lie on the heap, the
// object holding HeapMark and the block's address. A node of a network keeps
// its ribs' positions in one: a node of a ternary tree has four ribs, and
// nearly every node of a network no more than that.
class TRowList
{
public:
    using value_type = std::int32_t;
    using iterator = std::int32_t*;
    using const_iterator = const std::int32_t*;

    TRowList() = default;
    TRowList(const TRowList&) = delete;
    TRowList& operator=(const TRowList&) = delete;
    ~TRowList() { release(); }

    std::size_t size() const { return onHeap() ? block()->size : inlineSize(); }
    bool empty() const { return size() == 0; }

    std::int32_t* data() { return onHeap() ? items() : m_words; }
    const std::int32_t* data() const { return onHeap() ? items() : m_words; }
    iterator begin() { return data(); }
    iterator end() { return data() + size(); }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size(); }
    std::int32_t& operator[](std::size_t index) { return data()[index]; }
    std::int32_t operator[](std::size_t index) const { return data()[index]; }
    std::int32_t back() const { return data()[size() - 1]; }

    // value must be a position, 0 or more.
    void push_back(std::int32_t value)
    {
        if (!onHeap()) {
            const std::size_t count = inlineSize();
            if (count < InlineCount) {
                m_words[count] = value;
                return;
            }
            spill(2 * InlineCount);
        } else if (block()->size == block()->capacity) {
            spill(2 * block()->capacity);
        }
        items()[block()->size++] = value;
    }
    // Removes every item equal to value.
    void removeAll(std::int32_t value)
    {
        std::int32_t* first = data();
        const std::size_t count = size();
        const auto kept = std::size_t(std::remove(first, first + count, value) - first);
        if (onHeap()) {
            block()->size = std::uint32_t(kept);
        } else {
            std::fill(first + kept, first + count, Free);
        }
    }
    void clear()
    {
        release();
        std::fill(std::begin(m_words), std::end(m_words), Free);
    }

private:
    static constexpr std::int32_t Free = -1;
    static constexpr std::int32_t HeapMark = -2;
    static constexpr std::size_t InlineCount = 4;
    struct Block
    {
        std::uint32_t size;
        std::uint32_t capacity;
    };

    bool onHeap() const { return m_words[0] == HeapMark; }
    std::size_t inlineSize() const
    {
        std::size_t count = 0;
        while (count < InlineCount && m_words[count] != Free) {
            ++count;
        }
        return count;
    }
    Block* block() const
    {
        Block* at = nullptr;
        std::memcpy(&at, m_words + 1, sizeof at);
        return at;
    }
    std::int32_t* items() const { return reinterpret_cast<std::int32_t*>(block() + 1); }

    // Moves the items to a heap block of capacity items.
    void spill(std::uint32_t capacity)
    {
        const std::size_t count = size();
        auto* fresh = static_cast<Block*>(::operator new(sizeof(Block) + capacity * sizeof(std::int32_t)));
        fresh->size = std::uint32_t(count);
        fresh->capacity = capacity;
        std::memcpy(fresh + 1, data(), count * sizeof(std::int32_t));
        release();
        m_words[0] = HeapMark;
        std::memcpy(m_words + 1, &fresh, sizeof fresh);
    }
    void release()
    {
        if (onHeap()) {
            ::operator delete(block());
            std::fill(std::begin(m_words), std::end(m_words), Free);
        }
    }

    std::int32_t m_words[InlineCount] = {Free, Free, Free, Free};
};

static_assert(sizeof(TRowList) == 16 && alignof(TRowList) == 4);
