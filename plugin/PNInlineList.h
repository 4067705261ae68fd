#pragma once

// A list of plain values that keeps its first few items inside the object
// and goes to the heap only beyond them. A network of a million nodes has
// two million parts, nearly all with one or two sources and a node with two
// or three ribs: a heap block for each of those lists cost more than the
// values themselves.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <type_traits>
#include <vector>

template<class T, std::uint32_t N> class TInlineList
{
    static_assert(std::is_trivially_copyable_v<T>, "items are copied as bytes");
    static_assert(N > 0);
    // The list asks no more than 4-byte alignment of the part that holds it,
    // so that a part's size is a multiple of 4 bytes, not of 8; a heap
    // block keeps its capacity in its first 4 bytes.
    static_assert(alignof(T) <= alignof(std::uint32_t), "items fit 4-byte alignment");

public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    TInlineList() = default;
    TInlineList(std::initializer_list<T> items) { assign(items.begin(), items.size()); }
    TInlineList(const TInlineList& other) { assign(other.data(), other.size()); }
    TInlineList& operator=(const TInlineList& other)
    {
        if (this != &other) {
            setSize(0);
            assign(other.data(), other.size());
        }
        return *this;
    }
    ~TInlineList() { release(); }

    std::size_t size() const { return m_count & ~HeapBit; }
    bool empty() const { return size() == 0; }
    bool isEmpty() const { return size() == 0; }

    T* data() { return onHeap() ? heapItems() : reinterpret_cast<T*>(m_room); }
    const T* data() const { return onHeap() ? heapItems() : reinterpret_cast<const T*>(m_room); }
    iterator begin() { return data(); }
    iterator end() { return data() + size(); }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size(); }
    T& operator[](std::size_t index) { return data()[index]; }
    const T& operator[](std::size_t index) const { return data()[index]; }
    const T& front() const { return data()[0]; }
    const T& back() const { return data()[size() - 1]; }

    bool contains(const T& value) const { return std::find(begin(), end(), value) != end(); }

    void push_back(const T& value)
    {
        const std::size_t count = size();
        if (count == capacity()) {
            grow(std::uint32_t(count * 2));
        }
        data()[count] = value;
        setSize(count + 1);
    }
    void append(const T& value) { push_back(value); }

    void removeAt(std::size_t index)
    {
        T* items = data();
        std::memmove(items + index, items + index + 1, (size() - index - 1) * sizeof(T));
        setSize(size() - 1);
    }
    // Removes every item equal to value.
    void removeAll(const T& value) { setSize(std::size_t(std::remove(begin(), end(), value) - begin())); }
    void pop_back() { setSize(size() - 1); }
    void clear() { setSize(0); }

    std::vector<T> toVector() const { return std::vector<T>(begin(), end()); }

    friend bool operator==(const TInlineList& a, const TInlineList& b)
    {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    static constexpr std::uint32_t HeapBit = std::uint32_t(1) << 31;
    static constexpr std::size_t RoomBytes = std::max(N * sizeof(T), sizeof(void*));

    bool onHeap() const { return (m_count & HeapBit) != 0; }
    void setSize(std::size_t count) { m_count = std::uint32_t(count) | (m_count & HeapBit); }

    std::uint32_t* block() const
    {
        std::uint32_t* at = nullptr;
        std::memcpy(&at, m_room, sizeof at);
        return at;
    }
    T* heapItems() const { return reinterpret_cast<T*>(block() + 1); }
    std::size_t capacity() const { return onHeap() ? *block() : N; }

    void assign(const T* items, std::size_t count)
    {
        if (count > capacity()) {
            grow(std::uint32_t(count));
        }
        std::memcpy(data(), items, count * sizeof(T));
        setSize(count);
    }

    void grow(std::uint32_t capacity)
    {
        auto* fresh = static_cast<std::uint32_t*>(::operator new(sizeof(std::uint32_t) + capacity * sizeof(T)));
        *fresh = capacity;
        const std::size_t count = size();
        std::memcpy(fresh + 1, data(), count * sizeof(T));
        release();
        std::memcpy(m_room, &fresh, sizeof fresh);
        m_count = std::uint32_t(count) | HeapBit;
    }

    void release()
    {
        if (onHeap()) {
            ::operator delete(block());
            m_count &= ~HeapBit;
        }
    }

    // The count of items, and whether they lie in a heap block whose address
    // the room holds rather than in the room itself.
    std::uint32_t m_count = 0;
    alignas(alignof(std::uint32_t)) unsigned char m_room[RoomBytes];
};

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

// A list of 4-byte plain values in 8 bytes: no item or one lives in the
// object, more on the heap with their count: for lists kept by the million
// that nearly always hold one item. (A network's part keeps its sources in
// 4 bytes instead, TPartSources, as it has its network for the rest.)
//
// The word, when bit 0 is set:  bit 1  one item held
//                               bits 32..63  the item's bits
// otherwise:                    the address of the heap block:
//                               uint32 size, uint32 capacity, the items
// Items are handed out by value, as the word holds no object to refer to.
template<class T> class TCompactList
{
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) == sizeof(std::uint32_t), "items are 4 bytes");
    static_assert(sizeof(std::uintptr_t) == sizeof(std::uint64_t));

public:
    using value_type = T;

    TCompactList() = default;
    TCompactList(std::initializer_list<T> items)
    {
        for (const T& item : items) {
            push_back(item);
        }
    }
    TCompactList(const TCompactList& other) { assign(other); }
    TCompactList& operator=(const TCompactList& other)
    {
        if (this != &other) {
            clear();
            assign(other);
        }
        return *this;
    }
    ~TCompactList() { release(); }

    std::size_t size() const { return onHeap() ? heap()->size : (m_word & HoldsOne ? 1 : 0); }
    bool empty() const { return size() == 0; }
    bool isEmpty() const { return size() == 0; }

    T operator[](std::size_t index) const
    {
        return onHeap() ? items()[index] : (static_cast<void>(index), std::bit_cast<T>(std::uint32_t(m_word >> 32)));
    }
    void set(std::size_t index, const T& value)
    {
        if (onHeap()) {
            items()[index] = value;
        } else {
            m_word = inlineWord(value);
        }
    }

    bool contains(const T& value) const
    {
        for (std::size_t i = 0, count = size(); i < count; ++i) {
            if ((*this)[i] == value) {
                return true;
            }
        }
        return false;
    }

    void push_back(const T& value)
    {
        if (!onHeap()) {
            if (!(m_word & HoldsOne)) {
                m_word = inlineWord(value);
                return;
            }
            spill(InlineSpill);
        } else if (heap()->size == heap()->capacity) {
            spill(heap()->capacity * 2);
        }
        items()[heap()->size++] = value;
    }
    void append(const T& value) { push_back(value); }

    void removeAt(std::size_t index)
    {
        if (!onHeap()) {
            m_word = Inline;
            return;
        }
        T* list = items();
        std::memmove(list + index, list + index + 1, (heap()->size - index - 1) * sizeof(T));
        --heap()->size;
    }
    void clear()
    {
        if (onHeap()) {
            heap()->size = 0;
        } else {
            m_word = Inline;
        }
    }

    std::vector<T> toVector() const
    {
        std::vector<T> list;
        for (std::size_t i = 0, count = size(); i < count; ++i) {
            list.push_back((*this)[i]);
        }
        return list;
    }

    friend bool operator==(const TCompactList& a, const TCompactList& b) { return a.toVector() == b.toVector(); }

private:
    struct Heap
    {
        std::uint32_t size;
        std::uint32_t capacity;
    };
    static constexpr std::uintptr_t Inline = 1;
    static constexpr std::uintptr_t HoldsOne = 2;
    // The capacity of the first heap block, when a second item comes.
    static constexpr std::uint32_t InlineSpill = 4;

    static std::uintptr_t inlineWord(const T& value)
    {
        return Inline | HoldsOne | std::uintptr_t(std::bit_cast<std::uint32_t>(value)) << 32;
    }

    bool onHeap() const { return !(m_word & Inline); }
    Heap* heap() const { return reinterpret_cast<Heap*>(m_word); }
    T* items() const { return reinterpret_cast<T*>(heap() + 1); }

    // Moves the items to a heap block of capacity items.
    void spill(std::uint32_t capacity)
    {
        const std::size_t count = size();
        auto* block = static_cast<Heap*>(::operator new(sizeof(Heap) + capacity * sizeof(T)));
        block->size = std::uint32_t(count);
        block->capacity = capacity;
        T* target = reinterpret_cast<T*>(block + 1);
        for (std::size_t i = 0; i < count; ++i) {
            target[i] = (*this)[i];
        }
        release();
        m_word = reinterpret_cast<std::uintptr_t>(block);
    }

    void assign(const TCompactList& other)
    {
        for (std::size_t i = 0, count = other.size(); i < count; ++i) {
            push_back(other[i]);
        }
    }

    void release()
    {
        if (onHeap()) {
            ::operator delete(heap());
            m_word = Inline;
        }
    }

    std::uintptr_t m_word = Inline;
};

static_assert(sizeof(TCompactList<std::int32_t>) == 8);
