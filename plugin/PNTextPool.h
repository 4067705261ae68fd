#pragma once

// The texts of many small objects (the names and tags of a network's parts)
// in one store. A QString costs 24 bytes where it is kept and a heap block
// of its own; here a text costs its UTF-16 code units side by side in large
// blocks and a TTextRef of 8 bytes where it is kept. A text of up to two code
// units (a tag, a flag, a small number) lies in the reference itself and
// costs the store nothing, so a million parts may share one such text freely.
//
// A text in the store never changes or moves until the store is compacted:
// replacing one adds the new text and leaves the old one as garbage, which
// the store counts. Its owner knows every reference and moves them all to a
// fresh store with compact when worthCompacting says the garbage outweighs
// the live texts.
//
// TTextRef, 8 bytes:
//   m_units[2]  up to two code units of a short text, or the position of a
//               longer one: block index << 16 | first unit's offset in it
//   m_length    the text's length in code units
// A block holds up to 65536 units; a longer text gets a block of its own.

#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class TTextRef
{
public:
    std::uint32_t length() const { return m_length; }
    bool isEmpty() const { return m_length == 0; }

private:
    friend class TTextPool;

    char16_t m_units[2] {};
    std::uint32_t m_length = 0;
};

class TTextPool
{
public:
    // The text of ref, which must come from this store. Valid until the
    // store is compacted or cleared, and for a short text until ref changes.
    QStringView view(const TTextRef& ref) const
    {
        if (ref.m_length <= InlineUnits) {
            // An empty text is a null one, as a QString nobody set is.
            return ref.m_length ? QStringView(ref.m_units, qsizetype(ref.m_length)) : QStringView();
        }
        const std::uint32_t at = position(ref);
        return QStringView(m_blocks[at >> OffsetBits].get() + (at & OffsetMask), qsizetype(ref.m_length));
    }

    // A reference to a copy of text, which may lie in this store itself.
    // std::bad_alloc when the store has no room left.
    TTextRef add(QStringView text);
    // Counts the text of ref as garbage: nothing refers to it any more.
    void release(const TTextRef& ref)
    {
        if (ref.m_length > InlineUnits) {
            m_garbage += ref.m_length;
        }
    }

    // Code units stored in blocks, live and garbage alike.
    std::size_t used() const { return m_used; }
    std::size_t garbage() const { return m_garbage; }
    // True when the garbage outweighs what compacting costs: copying the
    // live texts and visiting the references that refCount counts.
    bool worthCompacting(std::size_t refCount) const
    {
        return m_garbage >= MinGarbage && m_garbage > m_used - m_garbage + refCount;
    }
    // Moves the texts of the references that forEachRef hands to its callback
    // to a fresh store and drops the old one with its garbage. forEachRef
    // must hand every live reference of the store exactly once.
    template<class ForEachRef> void compact(ForEachRef&& forEachRef)
    {
        TTextPool fresh;
        forEachRef([&](TTextRef& ref) { ref = fresh.add(view(ref)); });
        *this = std::move(fresh);
    }
    // Forgets every text; the references of the store are dangling afterwards.
    void clear() { *this = TTextPool(); }

private:
    static constexpr std::uint32_t InlineUnits = 2;
    static constexpr std::uint32_t OffsetBits = 16;
    static constexpr std::uint32_t BlockUnits = 1u << OffsetBits;
    static constexpr std::uint32_t OffsetMask = BlockUnits - 1;
    static constexpr std::size_t MaxBlocks = std::size_t(1) << (32 - OffsetBits);
    // The first blocks are small, so that a network of a few parts costs little.
    static constexpr std::uint32_t FirstBlockUnits = 256;
    // Below this much garbage a store is never compacted: it costs less than the visit.
    static constexpr std::size_t MinGarbage = 4096;

    static std::uint32_t position(const TTextRef& ref);
    // A new block of units code units, its index.
    std::uint32_t newBlock(std::size_t units);

    std::vector<std::unique_ptr<char16_t[]>> m_blocks;
    // The block that texts are added to, with its size and fill.
    std::uint32_t m_fillBlock = 0;
    std::uint32_t m_fillCapacity = 0;
    std::uint32_t m_fillUsed = 0;
    std::size_t m_used = 0;
    std::size_t m_garbage = 0;
};
