#pragma once

// Which rows of a list are live, counted so that the row of the k-th live
// one and the number of live rows before a row are found in a logarithmic
// number of steps (a Fenwick tree of counts). A network keeps the rows of
// the parts a script removed until it settles its lists, and scripts still
// ask for parts by their position among the live ones: this answers them
// without settling the lists after every removal.
//
// Layout: m_counts[i], for i from 1 to the row count, holds the number of
// live rows among rows i - lowbit(i) to i - 1 (m_counts[0] is unused), so
// that the live rows before row r are the sum of m_counts over r, r - lowbit(r),
// ... down to 0. An empty vector means nothing is counted.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

class TLiveRows
{
public:
    // Whether the rows are counted; until build, nothing is.
    bool built() const { return !m_counts.empty(); }
    std::size_t rowCount() const { return m_counts.empty() ? 0 : m_counts.size() - 1; }

    // Counts rowCount rows, row r live when live(r). std::bad_alloc when there is no room.
    template<class Live> void build(std::size_t rowCount, Live&& live)
    {
        std::vector<std::int32_t> counts(rowCount + 1, 0);
        for (std::size_t i = 1; i <= rowCount; ++i) {
            counts[i] += live(i - 1) ? 1 : 0;
            if (const std::size_t parent = i + lowBit(i); parent <= rowCount) {
                counts[parent] += counts[i];
            }
        }
        m_counts = std::move(counts);
    }

    void clear() { std::vector<std::int32_t>().swap(m_counts); }

    // A live row after the others. std::bad_alloc when there is no room.
    void append()
    {
        const std::size_t i = m_counts.size();
        // The rows this entry covers besides the new one are counted by its lower entries already.
        const std::int32_t value = 1 + std::int32_t(prefix(i - 1) - prefix(i - lowBit(i)));
        m_counts.push_back(value);
    }

    // Row, live until now, is dead.
    void remove(std::size_t row)
    {
        for (std::size_t i = row + 1; i < m_counts.size(); i += lowBit(i)) {
            --m_counts[i];
        }
    }

    // The live rows before row.
    std::size_t rank(std::size_t row) const { return prefix(row); }

    // The row of the live row at position; position is below the live count.
    std::size_t select(std::size_t position) const
    {
        const std::size_t count = rowCount();
        std::size_t at = 0;
        auto left = std::int64_t(position);
        for (std::size_t step = std::bit_floor(count); step > 0; step >>= 1) {
            if (at + step <= count && m_counts[at + step] <= left) {
                at += step;
                left -= m_counts[at];
            }
        }
        return at;
    }

private:
    static std::size_t lowBit(std::size_t i) { return i & (~i + 1); }

    // The live rows among the first rows rows.
    std::size_t prefix(std::size_t rows) const
    {
        std::int64_t sum = 0;
        for (std::size_t i = rows; i > 0; i -= lowBit(i)) {
            sum += m_counts[i];
        }
        return std::size_t(sum);
    }

    std::vector<std::int32_t> m_counts;
};
