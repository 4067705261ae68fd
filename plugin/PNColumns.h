#pragma once

// The values of a network's parts in columns: one array a field, the
// network's nodes (or ribs) its rows in their order, so that the calculation,
// the labels and the tables walk a field by index without touching the rest
// of a part, and a part carries none of its numbers in itself.
//
// A column lies in pages of a fixed size: growing it never moves what is in
// it (a reference to a value stays good while its part lives and keeps its
// place) and never holds a second copy of it, as a doubling array does while
// it moves; its spare room is at most the last page.
//
// Where the network stands on the way to columns: the numbers of nodes and
// ribs (inputs and results) are here, the ends of a rib as rows of the
// nodes, and so are the records a part has only when something writes them
// (a consumer's loads, the solver's fields, a pump's) and the tags that are
// more than a flag, those two in columns made by their first write; the
// network lists its parts, and the table of handles names them, by 4-byte
// places (PNPartPool.h). The parts are still objects of 40 (node) and 24
// (rib) bytes that carry a node's ribs (as rows), names, one source (more
// lie in the network), their handles for the scripts' twins and their rows.
// Those go to columns next, and then the objects themselves, the twins
// becoming the network and a handle.

#include "plugin/PNTextPool.h"

#include <QtGlobal>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

template<class T> class TPartColumn
{
public:
    static_assert(std::is_trivially_copyable_v<T>, "values are copied as bytes");

    static constexpr std::size_t PageBits = 12;
    static constexpr std::size_t PageSize = std::size_t(1) << PageBits;

    std::size_t size() const { return m_size; }

    T& operator[](std::size_t row)
    {
        Q_ASSERT(row < m_size);
        return m_pages[row >> PageBits][row & (PageSize - 1)];
    }
    const T& operator[](std::size_t row) const
    {
        Q_ASSERT(row < m_size);
        return m_pages[row >> PageBits][row & (PageSize - 1)];
    }

    // A row at the end holding value. A row is added to every column of a
    // network for every part it makes: the page is made apart, so that the
    // rest is taken in line where it is called.
    void push_back(T value)
    {
        if (m_size == m_pages.size() * PageSize) [[unlikely]] {
            addPage();
        }
        m_pages[m_size >> PageBits][m_size & (PageSize - 1)] = value;
        ++m_size;
    }

    // Takes row out; the rows after it move up by one.
    void erase(std::size_t row)
    {
        Q_ASSERT(row < m_size);
        for (std::size_t i = row + 1; i < m_size; ++i) {
            (*this)[i - 1] = (*this)[i];
        }
        --m_size;
        if (m_size <= (m_pages.size() - 1) * PageSize) {
            m_pages.pop_back();
        }
    }

    // Row k becomes what row order[k] was; order holds every row once. A
    // column whose rows are all zero bytes (results nothing has found yet)
    // is left as it is, without a copy.
    void permute(std::span<const std::int32_t> order)
    {
        std::vector<std::unique_ptr<T[]>> spare;
        permute(order, spare);
    }
    // The same for columns permuted one after another: spare hands this one
    // its new pages while it has some and takes its old ones, so that only
    // the first column's are made fresh (the kernel zeroes a fresh page).
    void permute(std::span<const std::int32_t> order, std::vector<std::unique_ptr<T[]>>& spare)
    {
        Q_ASSERT(order.size() == m_size);
        if (allZero()) {
            return;
        }
        spare.reserve(spare.size() + m_pages.size());
        std::vector<std::unique_ptr<T[]>> pages(m_pages.size());
        for (auto& page : pages) {
            if (spare.empty()) {
                page = std::make_unique_for_overwrite<T[]>(PageSize);
            } else {
                page = std::move(spare.back());
                spare.pop_back();
            }
        }
        for (std::size_t k = 0; k < m_size; ++k) {
            pages[k >> PageBits][k & (PageSize - 1)] = (*this)[std::size_t(order[k])];
        }
        std::swap(m_pages, pages);
        for (auto& page : pages) {
            spare.push_back(std::move(page));
        }
    }

    void clear()
    {
        std::vector<std::unique_ptr<T[]>>().swap(m_pages);
        m_size = 0;
    }

    // Row k becomes what row kept[k] was, and the rows past them go; kept
    // rises. Moves each kept row once, in place.
    void keepRows(std::span<const std::int32_t> kept)
    {
        Q_ASSERT(kept.size() <= m_size);
        for (std::size_t k = 0; k < kept.size(); ++k) {
            Q_ASSERT(std::size_t(kept[k]) >= k && (k == 0 || kept[k] > kept[k - 1]));
            if (std::size_t(kept[k]) != k) {
                (*this)[k] = (*this)[std::size_t(kept[k])];
            }
        }
        m_size = kept.size();
        releaseSpare();
    }

    // Pages for rows rows in all, made now: a build that knows its count
    // has them made (platform/core/PagesAhead.h) before it writes them.
    void reserve(std::size_t rows)
    {
        const std::size_t pages = (rows + PageSize - 1) / PageSize;
        m_pages.reserve(pages);
        while (m_pages.size() < pages) {
            m_pages.push_back(std::make_unique_for_overwrite<T[]>(PageSize));
        }
    }
    // Lets the pages past the last row's go.
    void releaseSpare()
    {
        while (!m_pages.empty() && (m_pages.size() - 1) * PageSize >= m_size) {
            m_pages.pop_back();
        }
    }
    // Calls f with the start and bytes of each page from the one that holds
    // row first on.
    template<class F> void forEachPage(std::size_t first, F&& f) const
    {
        for (std::size_t k = first / PageSize; k < m_pages.size(); ++k) {
            f(static_cast<const void*>(m_pages[k].get()), PageSize * sizeof(T));
        }
    }

    // The bytes the column holds, its spare room included.
    std::size_t memoryUse() const { return m_pages.size() * PageSize * sizeof(T) + m_pages.capacity() * sizeof(void*); }

private:
    [[gnu::noinline]] void addPage()
    {
        // Every row is written as it is added: a page is not cleared first.
        m_pages.push_back(std::make_unique_for_overwrite<T[]>(PageSize));
    }

    // Whether every row's bytes are zero.
    bool allZero() const
    {
        for (std::size_t p = 0; p * PageSize < m_size; ++p) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(m_pages[p].get());
            const std::size_t size = std::min(PageSize, m_size - p * PageSize) * sizeof(T);
            std::size_t at = 0;
            for (; at + sizeof(std::uint64_t) <= size; at += sizeof(std::uint64_t)) {
                std::uint64_t word;
                std::memcpy(&word, bytes + at, sizeof word);
                if (word != 0) {
                    return false;
                }
            }
            for (; at < size; ++at) {
                if (bytes[at] != 0) {
                    return false;
                }
            }
        }
        return true;
    }

    std::vector<std::unique_ptr<T[]>> m_pages;
    std::size_t m_size = 0;
};

// A column that holds no rows until a value is first written to it: what
// few networks set (a tag other than the ordering's flag) costs the others
// nothing. Once made it has a row for every row of its network's list, as
// its other columns do, and takes their changes; before, it takes none.
template<class T> class TLazyColumn
{
public:
    bool made() const { return m_made; }
    // Makes rows rows of default values. std::bad_alloc, the column left unmade, when there is no room.
    void make(std::size_t rows)
    {
        Q_ASSERT(!m_made);
        try {
            m_rows.reserve(rows);
            for (std::size_t i = 0; i < rows; ++i) {
                m_rows.push_back(T());
            }
        } catch (...) {
            m_rows.clear();
            throw;
        }
        m_made = true;
    }

    std::size_t size() const { return m_rows.size(); }
    T& operator[](std::size_t row) { return m_rows[row]; }
    const T& operator[](std::size_t row) const { return m_rows[row]; }

    void push_back(T value)
    {
        if (m_made) {
            m_rows.push_back(value);
        }
    }
    void erase(std::size_t row)
    {
        if (m_made) {
            m_rows.erase(row);
        }
    }
    void permute(std::span<const std::int32_t> order)
    {
        if (m_made) {
            m_rows.permute(order);
        }
    }
    void keepRows(std::span<const std::int32_t> kept)
    {
        if (m_made) {
            m_rows.keepRows(kept);
        }
    }
    void reserve(std::size_t rows)
    {
        if (m_made) {
            m_rows.reserve(rows);
        }
    }
    void releaseSpare() { m_rows.releaseSpare(); }
    template<class F> void forEachPage(std::size_t first, F&& f) const { m_rows.forEachPage(first, f); }
    // Unmade again.
    void clear()
    {
        m_rows.clear();
        m_made = false;
    }
    std::size_t memoryUse() const { return m_rows.memoryUse(); }

private:
    TPartColumn<T> m_rows;
    bool m_made = false;
};

// A column of numbers that take few distinct values: a network's pipes have
// a handful of diameters, roughnesses and sums of local resistances between
// them. A row is a byte naming one of up to 256 values kept beside; a 257th
// distinct value turns the column into one of plain numbers, a value a row.
// Values are told apart by their bits, so that each comes back as it was
// given. A row is written through a Ref, as a plain column's through a
// reference.
class TCodedColumn
{
public:
    class Ref
    {
    public:
        Ref(TCodedColumn& column, std::size_t row)
            : m_column(&column)
            , m_row(row)
        {
        }
        operator double() const { return m_column->value(m_row); }
        // std::bad_alloc, the row as it was, when the column has no room for a new value.
        Ref& operator=(double value)
        {
            m_column->set(m_row, value);
            return *this;
        }
        Ref& operator=(const Ref& other) { return *this = double(other); }

    private:
        TCodedColumn* m_column;
        std::size_t m_row;
    };

    std::size_t size() const { return m_plain ? m_values.size() : m_codes.size(); }
    bool plain() const { return m_plain; }
    // The distinct values a column that is not plain keeps.
    std::size_t valueCount() const { return m_table.size(); }

    double value(std::size_t row) const { return m_plain ? m_values[row] : m_table[m_codes[row]]; }
    double operator[](std::size_t row) const { return value(row); }
    Ref operator[](std::size_t row) { return Ref(*this, row); }

    // Rows are mostly written in runs of one value: the code found last is
    // looked at in line, the table only apart.
    void set(std::size_t row, double value)
    {
        if (isLast(value, m_last)) [[likely]] {
            m_codes[row] = std::uint8_t(m_last);
            return;
        }
        setApart(row, value);
    }

    // A row is mostly added with a default and then set: each keeps a last
    // code of its own, so that neither sends the other through the table.
    void push_back(double value)
    {
        if (isLast(value, m_lastPushed)) [[likely]] {
            m_codes.push_back(std::uint8_t(m_lastPushed));
            return;
        }
        pushApart(value);
    }

    template<class F> void forEachColumn(F&& f)
    {
        if (m_plain) {
            f(m_values);
        } else {
            f(m_codes);
        }
    }
    template<class F> void forEachColumn(F&& f) const
    {
        if (m_plain) {
            f(m_values);
        } else {
            f(m_codes);
        }
    }
    void erase(std::size_t row)
    {
        forEachColumn([&](auto& column) { column.erase(row); });
    }
    void permute(std::span<const std::int32_t> order)
    {
        forEachColumn([&](auto& column) { column.permute(order); });
    }
    void keepRows(std::span<const std::int32_t> kept)
    {
        forEachColumn([&](auto& column) { column.keepRows(kept); });
    }
    void reserve(std::size_t rows)
    {
        forEachColumn([&](auto& column) { column.reserve(rows); });
    }
    void releaseSpare()
    {
        forEachColumn([&](auto& column) { column.releaseSpare(); });
    }
    template<class F> void forEachPage(std::size_t first, F&& f) const
    {
        forEachColumn([&](const auto& column) { column.forEachPage(first, f); });
    }
    void clear()
    {
        m_codes.clear();
        m_values.clear();
        std::vector<double>().swap(m_table);
        m_plain = false;
        m_last = 0;
        m_lastPushed = 0;
    }
    std::size_t memoryUse() const
    {
        return m_codes.memoryUse() + m_values.memoryUse() + m_table.capacity() * sizeof(double);
    }

private:
    static std::uint64_t bitsOf(double value) { return std::bit_cast<std::uint64_t>(value); }

    // Whether the column is coded and last is the code of value.
    bool isLast(double value, std::size_t last) const
    {
        return !m_plain && last < m_table.size() && bitsOf(m_table[last]) == bitsOf(value);
    }

    [[gnu::noinline]] void setApart(std::size_t row, double value)
    {
        if (!m_plain) {
            if (const int code = codeOf(value, m_last); code >= 0) {
                m_codes[row] = std::uint8_t(code);
                return;
            }
            makePlain();
        }
        m_values[row] = value;
    }

    [[gnu::noinline]] void pushApart(double value)
    {
        if (!m_plain) {
            if (const int code = codeOf(value, m_lastPushed); code >= 0) {
                m_codes.push_back(std::uint8_t(code));
                return;
            }
            makePlain();
        }
        m_values.push_back(value);
    }

    // The code of value, added when new; -1 when the table is full. last
    // holds the code found before, looked at first.
    // std::bad_alloc when there is no room to add it.
    int codeOf(double value, std::size_t& last)
    {
        const std::uint64_t bits = bitsOf(value);
        // Rows are mostly written in runs of one value.
        if (last < m_table.size() && bitsOf(m_table[last]) == bits) {
            return int(last);
        }
        for (std::size_t code = 0; code < m_table.size(); ++code) {
            if (bitsOf(m_table[code]) == bits) {
                last = code;
                return int(code);
            }
        }
        if (m_table.size() == MaxValues) {
            return -1;
        }
        m_table.push_back(value);
        last = m_table.size() - 1;
        return int(last);
    }

    // Every row as its value; std::bad_alloc, the column as it was, when there is no room.
    void makePlain()
    {
        TPartColumn<double> values;
        values.reserve(m_codes.size());
        for (std::size_t row = 0; row < m_codes.size(); ++row) {
            values.push_back(m_table[m_codes[row]]);
        }
        m_values = std::move(values);
        m_codes.clear();
        std::vector<double>().swap(m_table);
        m_plain = true;
    }

    static constexpr std::size_t MaxValues = 256;

    TPartColumn<std::uint8_t> m_codes;
    TPartColumn<double> m_values;
    std::vector<double> m_table;
    bool m_plain = false;
    std::size_t m_last = 0;
    std::size_t m_lastPushed = 0;
};

// Records that some parts of a network have and most have not, by a number
// the part keeps: a third of a big network's nodes are consumers, and a heap
// block each cost them its allocator's header and a pointer besides. A record
// stays where it is until its part lets it go; the next part that asks gets
// it back, reset.
template<class Record> class TPartRecords
{
public:
    static constexpr std::int32_t None = -1;

    // A record of default values, its number.
    std::int32_t add()
    {
        if (!m_free.empty()) {
            const std::int32_t row = m_free.back();
            m_free.pop_back();
            m_rows[std::size_t(row)] = Record();
            return row;
        }
        m_rows.push_back(Record());
        return std::int32_t(m_rows.size() - 1);
    }
    // The record row is free for the next add.
    void release(std::int32_t row)
    {
        Q_ASSERT(row >= 0 && std::size_t(row) < m_rows.size());
        m_free.push_back(row);
    }

    Record& operator[](std::int32_t row) { return m_rows[std::size_t(row)]; }
    const Record& operator[](std::int32_t row) const { return m_rows[std::size_t(row)]; }

    // Records in use.
    std::size_t size() const { return m_rows.size() - m_free.size(); }

    // Forgets every record; the numbers parts keep are dangling afterwards.
    void clear()
    {
        m_rows.clear();
        std::vector<std::int32_t>().swap(m_free);
    }

    std::size_t memoryUse() const { return m_rows.memoryUse() + m_free.capacity() * sizeof(std::int32_t); }

private:
    TPartColumn<Record> m_rows;
    std::vector<std::int32_t> m_free;
};

// The numbers of a network's nodes: what the build reads (Height) and what
// the tree calculation finds.
struct TPipeNetNodeColumns
{
    TPartColumn<double> AvailableHead; // m
    TPartColumn<double> SupplyHead; // m
    TPartColumn<double> ReturnHead; // m
    TPartColumn<double> Height; // m
    TPartColumn<bool> HeightSet;
    // The tags that are neither empty nor the ordering's flag (TPipeNetPart::Tag).
    TLazyColumn<TTextRef> Tag;
    // The number of the node's record of the solver's fields plus one, 0 for
    // none: only the solver and scripts write them.
    TLazyColumn<std::int32_t> StateRecord;

    // Calls f with every column in turn.
    template<class F> void forEach(F&& f) { forEachOf(*this, f); }
    template<class F> void forEach(F&& f) const { forEachOf(*this, f); }
    template<class Self, class F> static void forEachOf(Self& self, F& f)
    {
        f(self.AvailableHead);
        f(self.SupplyHead);
        f(self.ReturnHead);
        f(self.Height);
        f(self.HeightSet);
        f(self.Tag);
        f(self.StateRecord);
    }
};

// The numbers of a network's ribs: the pipe's inputs and what the tree
// calculation finds.
struct TPipeNetRibColumns
{
    // Half the supply pipe's inner diameter, m: the diameter is kept halved,
    // as the calculation has always had it.
    TCodedColumn HalfD;
    TPartColumn<double> Length; // m
    TCodedColumn K; // m
    TCodedColumn R;
    TCodedColumn D2; // m
    TPartColumn<double> SupplyFlow; // kg/s
    TPartColumn<double> ReturnFlow; // kg/s
    // The losses the tree calculation carries to the heads: a pipe's line
    // losses, a pump's head as a negative loss.
    TPartColumn<double> SupplyHeadLoss; // m
    TPartColumn<double> ReturnHeadLoss; // m
    TPartColumn<bool> IsPump;
    // The rows of the rib's ends in the network's Nodes.
    TPartColumn<std::int32_t> NodeFrom;
    TPartColumn<std::int32_t> NodeTo;
    TLazyColumn<TTextRef> Tag;

    template<class F> void forEach(F&& f) { forEachOf(*this, f); }
    template<class F> void forEach(F&& f) const { forEachOf(*this, f); }
    template<class Self, class F> static void forEachOf(Self& self, F& f)
    {
        f(self.HalfD);
        f(self.Length);
        f(self.K);
        f(self.R);
        f(self.D2);
        f(self.SupplyFlow);
        f(self.ReturnFlow);
        f(self.SupplyHeadLoss);
        f(self.ReturnHeadLoss);
        f(self.IsPump);
        f(self.NodeFrom);
        f(self.NodeTo);
        f(self.Tag);
    }
};
