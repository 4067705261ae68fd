#pragma once

// A list of plain values that keeps its first few items inside the object
// and goes to the heap only beyond them. A network of a million nodes has
// two million parts, nearly all with one or two sources and a node with two
// or three ribs: a heap block for each of those lists cost more than the
// values themselves.

#include <algorithm>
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

public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    TInlineList() = default;
    TInlineList(std::initializer_list<T> items) { assign(items.begin(), items.size()); }
    TInlineList(const TInlineList& other) { assign(other.data(), other.m_size); }
    TInlineList& operator=(const TInlineList& other)
    {
        if (this != &other) {
            m_size = 0;
            assign(other.data(), other.m_size);
        }
        return *this;
    }
    ~TInlineList() { release(); }

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    bool isEmpty() const { return m_size == 0; }

    T* data() { return onHeap() ? m_heap : m_inline; }
    const T* data() const { return onHeap() ? m_heap : m_inline; }
    iterator begin() { return data(); }
    iterator end() { return data() + m_size; }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + m_size; }
    T& operator[](std::size_t index) { return data()[index]; }
    const T& operator[](std::size_t index) const { return data()[index]; }
    const T& front() const { return data()[0]; }
    const T& back() const { return data()[m_size - 1]; }

    bool contains(const T& value) const { return std::find(begin(), end(), value) != end(); }

    void push_back(const T& value)
    {
        if (m_size == m_capacity) {
            grow(m_capacity * 2);
        }
        data()[m_size++] = value;
    }
    void append(const T& value) { push_back(value); }

    void removeAt(std::size_t index)
    {
        T* items = data();
        std::memmove(items + index, items + index + 1, (m_size - index - 1) * sizeof(T));
        --m_size;
    }
    // Removes every item equal to value.
    void removeAll(const T& value) { m_size = std::uint32_t(std::remove(begin(), end(), value) - begin()); }
    void pop_back() { --m_size; }
    void clear() { m_size = 0; }

    std::vector<T> toVector() const { return std::vector<T>(begin(), end()); }

    friend bool operator==(const TInlineList& a, const TInlineList& b)
    {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    bool onHeap() const { return m_capacity > N; }

    void assign(const T* items, std::size_t count)
    {
        if (count > m_capacity) {
            grow(std::uint32_t(count));
        }
        std::memcpy(data(), items, count * sizeof(T));
        m_size = std::uint32_t(count);
    }

    void grow(std::uint32_t capacity)
    {
        T* heap = static_cast<T*>(::operator new(capacity * sizeof(T)));
        std::memcpy(heap, data(), m_size * sizeof(T));
        release();
        m_heap = heap;
        m_capacity = capacity;
    }

    void release()
    {
        if (onHeap()) {
            ::operator delete(m_heap);
            m_capacity = N;
        }
    }

    std::uint32_t m_size = 0;
    std::uint32_t m_capacity = N;
    union {
        T m_inline[N];
        T* m_heap;
    };
};
