#pragma once

// One column of a map's features: a growable array of plain values. Unlike a
// std::vector it grows with realloc, and the large blocks a map of millions
// of features needs are mappings of their own that realloc moves by remapping
// their pages: a column of hundreds of megabytes grows without copying its
// values and without holding its old and its new storage at once.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <utility>

// Work that a thread does on columns' blocks beside the thread that owns them
// (the pages made ahead of a map's reading, MapFileReader.cpp): while a watch
// is set on the owner's thread, every column of that thread tells it before
// it lets a block go (grows, shrinks or goes), and the watch returns only when
// no work on any block is under way or waiting. So the other thread never
// touches a block after it was freed or moved.
class TColumnBlockWatch
{
public:
    // Returns when no work on a column's block is under way or asked for.
    virtual void beforeRelease() = 0;

    // The watch of the calling thread, or null.
    static TColumnBlockWatch*& current()
    {
        thread_local TColumnBlockWatch* watch = nullptr;
        return watch;
    }

protected:
    ~TColumnBlockWatch() = default;
};

template<class T> class TColumn
{
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
        "a column holds plain values that may move by their bytes");

public:
    using value_type = T;

    TColumn() = default;
    ~TColumn() { release(); }
    TColumn(const TColumn&) = delete;
    TColumn& operator=(const TColumn&) = delete;
    TColumn(TColumn&& other) noexcept
        : m_data(std::exchange(other.m_data, nullptr))
        , m_size(std::exchange(other.m_size, 0))
        , m_capacity(std::exchange(other.m_capacity, 0))
    {
    }
    TColumn& operator=(TColumn&& other) noexcept
    {
        if (this != &other) {
            release();
            m_data = std::exchange(other.m_data, nullptr);
            m_size = std::exchange(other.m_size, 0);
            m_capacity = std::exchange(other.m_capacity, 0);
        }
        return *this;
    }

    std::size_t size() const { return m_size; }
    std::size_t capacity() const { return m_capacity; }
    bool empty() const { return m_size == 0; }
    T* data() { return m_data; }
    const T* data() const { return m_data; }
    T* begin() { return m_data; }
    T* end() { return m_data + m_size; }
    const T* begin() const { return m_data; }
    const T* end() const { return m_data + m_size; }
    T& operator[](std::size_t i) { return m_data[i]; }
    const T& operator[](std::size_t i) const { return m_data[i]; }
    T& back() { return m_data[m_size - 1]; }
    const T& back() const { return m_data[m_size - 1]; }

    // Raises std::bad_alloc when the memory is not there; the column then stays as it was.
    void reserve(std::size_t capacity)
    {
        if (capacity > m_capacity) {
            setCapacity(capacity);
        }
    }
    // Where the next count values go, as far as the room reaches: its start and bytes.
    std::pair<const void*, std::size_t> nextBytes(std::size_t count) const
    {
        if (!m_data) {
            return {nullptr, 0};
        }
        return {m_data + m_size, (std::min(m_capacity, m_size + count) - m_size) * sizeof(T)};
    }
    void shrink_to_fit()
    {
        if (m_size == 0) {
            release();
            m_data = nullptr;
            m_capacity = 0;
        } else if (m_size < m_capacity) {
            setCapacity(m_size);
        }
    }
    void clear() { m_size = 0; }
    void pop_back() { --m_size; }

    void push_back(const T& value)
    {
        if (m_size == m_capacity) {
            setCapacity(std::max<std::size_t>(m_capacity * 2, 16));
        }
        m_data[m_size++] = value;
    }
    // Appends [first, last), which must not lie in this column.
    void append(const T* first, const T* last)
    {
        const auto count = static_cast<std::size_t>(last - first);
        if (count == 0) {
            return;
        }
        if (m_size + count > m_capacity) {
            setCapacity(std::max(m_size + count, m_capacity * 2));
        }
        std::memcpy(static_cast<void*>(m_data + m_size), first, count * sizeof(T));
        m_size += count;
    }
    // Grows to size leaving the new values unset, for a caller that writes
    // them all at once: zeroing first would write every new page twice.
    void resizeForOverwrite(std::size_t size)
    {
        if (size > m_capacity) {
            setCapacity(std::max(size, m_capacity * 2));
        }
        m_size = size;
    }
    // New values are value-initialized.
    void resize(std::size_t size)
    {
        if (size > m_size) {
            if (size > m_capacity) {
                setCapacity(std::max(size, m_capacity * 2));
            }
            std::fill(m_data + m_size, m_data + size, T {});
        }
        m_size = size;
    }

private:
    [[gnu::noinline]] void setCapacity(std::size_t capacity)
    {
        if (capacity > std::size_t(-1) / sizeof(T)) {
            throw std::bad_alloc();
        }
        if (m_data) {
            watchRelease();
        }
        void* grown = std::realloc(static_cast<void*>(m_data), capacity * sizeof(T));
        if (!grown) {
            throw std::bad_alloc();
        }
        m_data = static_cast<T*>(grown);
        m_capacity = capacity;
    }

    static void watchRelease()
    {
        if (TColumnBlockWatch* watch = TColumnBlockWatch::current()) {
            watch->beforeRelease();
        }
    }
    void release()
    {
        if (m_data) {
            watchRelease();
            std::free(m_data);
        }
    }

    T* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

// Where each row's run starts in another column, for runs laid down row after
// row: two bytes a row from a base for each block of rows. An offset out of
// its block's reach (a run moved to the end, or after a long one) lies in a
// table beside.
class TOffsetColumn
{
public:
    static constexpr std::size_t BlockRows = 64;

    std::size_t size() const { return m_deltas.size(); }
    std::size_t capacity() const { return m_deltas.capacity(); }
    std::uint32_t operator[](std::size_t i) const
    {
        const std::uint16_t delta = m_deltas[i];
        return delta != Far ? m_bases[i / BlockRows] + delta : m_far.find(i)->second;
    }
    std::uint32_t back() const { return (*this)[size() - 1]; }
    // A hint for a reader of offsets all over the column: fetches what
    // operator[] reads for i into the cache.
    void prefetch(std::size_t i) const
    {
        __builtin_prefetch(m_deltas.data() + i);
        __builtin_prefetch(m_bases.data() + i / BlockRows);
    }

    void set(std::size_t i, std::uint32_t offset)
    {
        const std::uint32_t base = m_bases[i / BlockRows];
        if (offset >= base && offset - base < Far) {
            if (m_deltas[i] == Far) {
                m_far.erase(i);
            }
            m_deltas[i] = static_cast<std::uint16_t>(offset - base);
        } else {
            m_far[i] = offset;
            m_deltas[i] = Far;
        }
    }
    // Raises std::bad_alloc when the memory is not there; the column then stays as it was.
    void push_back(std::uint32_t offset)
    {
        // In line for the usual offset within its block's reach: a map's
        // reading pushes two for every feature.
        const std::size_t i = size();
        if (i % BlockRows != 0) {
            const std::uint32_t base = m_bases[i / BlockRows];
            if (offset >= base && offset - base < Far) {
                m_deltas.push_back(static_cast<std::uint16_t>(offset - base));
                return;
            }
        }
        pushElsewhere(offset);
    }
    void reserve(std::size_t capacity)
    {
        m_deltas.reserve(capacity);
        m_bases.reserve((capacity + BlockRows - 1) / BlockRows);
    }
    void shrink_to_fit()
    {
        m_deltas.shrink_to_fit();
        m_bases.shrink_to_fit();
    }
    // Where the next count offsets go, as TColumn::nextBytes gives it for each part.
    template<class F> void forEachNextBytes(std::size_t count, F&& f) const
    {
        f(m_deltas.nextBytes(count));
        f(m_bases.nextBytes(count / BlockRows + 1));
    }
    // Bytes held, the table's nodes and buckets counted.
    std::size_t memoryUse() const
    {
        return m_deltas.capacity() * sizeof(std::uint16_t) + m_bases.capacity() * sizeof(std::uint32_t)
            + m_far.bucket_count() * sizeof(void*)
            + m_far.size() * (sizeof(std::pair<const std::size_t, std::uint32_t>) + 2 * sizeof(void*));
    }

private:
    static constexpr std::uint16_t Far = 0xFFFF;

    // push_back of an offset that starts a block or lies out of its reach.
    [[gnu::noinline]] void pushElsewhere(std::uint32_t offset)
    {
        const std::size_t i = size();
        if (i % BlockRows == 0) {
            m_bases.push_back(offset);
            try {
                m_deltas.push_back(0);
            } catch (...) {
                m_bases.pop_back();
                throw;
            }
            return;
        }
        m_far.emplace(i, offset);
        try {
            m_deltas.push_back(Far);
        } catch (...) {
            m_far.erase(i);
            throw;
        }
    }

    TColumn<std::uint16_t> m_deltas;
    TColumn<std::uint32_t> m_bases;
    std::unordered_map<std::size_t, std::uint32_t> m_far;
};
