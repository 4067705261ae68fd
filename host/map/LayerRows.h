#pragma once

// The rows of a layer's features, in drawing order. A layer mostly holds
// long runs of rows that follow one another in the map's store: a file
// lists most of a layer's features together, and a calculation adds a
// caption row after another. A run of RunRows rows or more is kept as its
// first row alone; the rows between runs are listed one by one. A layer of
// millions of features takes a few runs instead of four bytes a row, and a
// layer without runs takes hardly more than its list.
//
//   segments:  start 0          start n            start m
//              run from row r   listed from k      run from row s
//   position:  0 .. n-1         n .. m-1           m .. size-1
//   row:       r + position     listed[k + ...]    s + (position - m)

#include "host/map/Column.h"
#include "host/map/FeatureStore.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

class LayerRows
{
public:
    using Row = FeatureStore::Row;
    // Consecutive rows at the end of the list that become a run.
    static constexpr std::size_t RunRows = 16;

private:
    struct Segment
    {
        // The position of the segment's first row in the layer.
        std::uint32_t start;
        // A run's first row, or where a listed segment starts in m_listed.
        std::int32_t base;
        bool run;
    };

public:
    class const_iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Row;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Row;

        const_iterator() = default;
        Row operator*() const
        {
            const auto offset = static_cast<Row>(m_at - m_start);
            return m_listed ? m_listed[offset] : m_first + offset;
        }
        const_iterator& operator++()
        {
            if (++m_at == m_end) {
                enter(m_segment + 1);
            }
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator was = *this;
            ++*this;
            return was;
        }
        // Iterators of the same rows compare by their position.
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.m_at == b.m_at; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b)
        {
            return static_cast<difference_type>(a.m_at) - static_cast<difference_type>(b.m_at);
        }

    private:
        friend class LayerRows;
        const_iterator(const LayerRows* rows, std::size_t segment, std::size_t at)
            : m_rows(rows)
            , m_at(at)
        {
            enter(segment);
        }
        void enter(std::size_t segment);

        const LayerRows* m_rows = nullptr;
        std::size_t m_at = 0;
        std::size_t m_segment = 0;
        std::size_t m_start = 0;
        std::size_t m_end = 0;
        Row m_first = 0;
        const Row* m_listed = nullptr;
    };
    using iterator = const_iterator;
    using value_type = Row;
    using size_type = std::size_t;

    LayerRows() = default;
    LayerRows(const LayerRows&) = delete;
    LayerRows& operator=(const LayerRows&) = delete;
    LayerRows(LayerRows&& other) noexcept
        : m_segments(std::move(other.m_segments))
        , m_listed(std::move(other.m_listed))
        , m_size(std::exchange(other.m_size, 0))
        , m_listedRun(std::exchange(other.m_listedRun, 0))
        , m_back(other.m_back)
        , m_backRuns(std::exchange(other.m_backRuns, false))
    {
    }
    LayerRows& operator=(LayerRows&& other) noexcept
    {
        m_segments = std::move(other.m_segments);
        m_listed = std::move(other.m_listed);
        m_size = std::exchange(other.m_size, 0);
        m_listedRun = std::exchange(other.m_listedRun, 0);
        m_back = other.m_back;
        m_backRuns = std::exchange(other.m_backRuns, false);
        return *this;
    }

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    // The row at position i (below size()).
    Row operator[](std::size_t i) const
    {
        const Segment& s = segmentOf(i);
        const auto offset = static_cast<Row>(i - s.start);
        return s.run ? s.base + offset : m_listed[std::size_t(s.base) + std::size_t(offset)];
    }
    Row front() const { return (*this)[0]; }
    Row back() const { return m_back; }
    const_iterator begin() const { return iteratorAt(0); }
    // Compared by position alone, the end is only that.
    const_iterator end() const
    {
        const_iterator end;
        end.m_at = m_size;
        return end;
    }
    // An iterator at position i (at most size()).
    const_iterator iteratorAt(std::size_t i) const;
    // f(row) for the rows at positions first to first + count - 1 (within
    // size()) in turn: a run's rows are counted, not looked up.
    template<class F> void forEachIn(std::size_t first, std::size_t count, F&& f) const
    {
        if (count == 0) {
            return;
        }
        const std::size_t end = first + count;
        std::size_t at = first;
        for (const Segment* s = &segmentOf(first); at < end; ++s) {
            const std::size_t segmentEnd = std::min(end, s + 1 < m_segments.end() ? std::size_t(s[1].start) : m_size);
            if (s->run) {
                for (Row row = s->base + static_cast<Row>(at - s->start); at < segmentEnd; ++at, ++row) {
                    f(row);
                }
            } else {
                for (const Row* row = m_listed.data() + s->base + (at - s->start); at < segmentEnd; ++at, ++row) {
                    f(*row);
                }
            }
        }
    }
    template<class F> void forEach(F&& f) const { forEachIn(0, m_size, f); }
    // The rows at positions first to first + count - 1 (within size()) into into[0] to into[count - 1].
    void copyTo(std::size_t first, std::size_t count, Row* into) const
    {
        forEachIn(first, count, [&into](Row row) { *into++ = row; });
    }

    // Raises std::bad_alloc when the memory is not there; the rows then stay as they were.
    void push_back(Row row)
    {
        if (m_backRuns && row - 1 == m_back) {
            m_back = row;
            ++m_size;
            return;
        }
        pushElsewhere(row);
    }
    void clear();
    // Bytes held.
    std::size_t memoryUse() const
    {
        return m_segments.capacity() * sizeof(Segment) + m_listed.capacity() * sizeof(Row);
    }

private:
    const Segment& segmentOf(std::size_t i) const;
    // push_back of a row that does not go on the last run.
    [[gnu::noinline]] void pushElsewhere(Row row);

    TColumn<Segment> m_segments;
    TColumn<Row> m_listed;
    std::size_t m_size = 0;
    // Rows at the end of the last listed segment that follow one another.
    std::size_t m_listedRun = 0;
    // The last row, and whether it ends a run.
    Row m_back = 0;
    bool m_backRuns = false;
};
