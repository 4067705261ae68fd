#pragma once

// The texts of many small objects (the names and tags of a network's parts)
// in one store. A QString costs 24 bytes where it is kept and a heap block
// of its own; here a text costs its bytes side by side in large blocks and a
// TTextRef of 8 bytes where it is kept. A text of up to four bytes (a tag, a
// flag, a small number) lies in the reference itself and costs the store
// nothing, so a million parts may share one such text freely.
//
// Texts are kept in UTF-8: a part's name is mostly digits and Latin or
// Cyrillic letters, which take one or two bytes rather than two, and the
// tables the command prints are UTF-8 already. A UTF-16 unit without its
// pair is kept in the three bytes UTF-8 would give its code point, so that
// any text given comes back unchanged.
//
// A text in the store never changes or moves until the store is compacted:
// replacing one adds the new text and leaves the old one as garbage, which
// the store counts. Its owner knows every reference and moves them all to a
// fresh store with compact when worthCompacting says the garbage outweighs
// the live texts.
//
// A store may also borrow the host's map's texts (IGraphTextLoan): a text
// given that lies there is kept as its place in the map's texts instead of a
// copy, which the map keeps unchanged until it tells the borrower; the store's
// owner then moves every reference to copies with endLoan.
//
// TTextRef, 8 bytes:
//   m_bytes[4]  up to four bytes of a short text, or the position of a
//               longer one: block index << 16 | first byte's offset in it;
//               of a borrowed text, the low 32 bits of its offset in the
//               map's texts
//   m_length    the text's length in bytes (below 2^31); of a borrowed text,
//               Borrowed | the offset's bits 32 to 38 << 24 | the length
//               (below 2^24)
// A block holds up to 65536 bytes; a longer text gets a block of its own.

#include "host/api/_GisObjs_TLB.h"

#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

class TTextRef
{
public:
    // In bytes.
    std::uint32_t length() const { return isBorrowed() ? m_length & BorrowedLengthMask : m_length; }
    bool isEmpty() const { return m_length == 0; }
    bool isBorrowed() const { return (m_length & Borrowed) != 0; }

private:
    friend class TTextPool;

    static constexpr std::uint32_t Borrowed = 0x80000000u;
    static constexpr int BorrowedLengthBits = 24;
    static constexpr std::uint32_t BorrowedLengthMask = (1u << BorrowedLengthBits) - 1;

    char m_bytes[4] {};
    std::uint32_t m_length = 0;
};

class TTextPool
{
public:
    // The bytes of ref, which must come from this store. Valid until the
    // store is compacted or cleared, and for a short text until ref changes.
    std::string_view bytes(const TTextRef& ref) const
    {
        if (ref.m_length <= InlineBytes) {
            return {ref.m_bytes, ref.m_length};
        }
        if (ref.isBorrowed()) {
            return borrowedBytes(ref);
        }
        const std::uint32_t at = position(ref);
        return {m_blocks[at >> OffsetBits].get() + (at & OffsetMask), ref.m_length};
    }
    // The text of ref as it was given; an empty text is a null one, as a
    // QString nobody set is.
    QString text(const TTextRef& ref) const;
    // The same into out, in the room it has: a table that takes every part's
    // name in turn makes no string a part.
    void textInto(const TTextRef& ref, QString& out) const;
    // Whether ref holds text, without making a QString of it.
    bool equals(const TTextRef& ref, QStringView text) const;

    // A reference to a copy of text. std::bad_alloc when the store has no room left.
    TTextRef add(QStringView text);
    // A reference to a copy of bytes that bytes() of this store or of another gave.
    TTextRef addBytes(std::string_view bytes);
    // Borrows the texts of loan from now on, unless the store borrows
    // another's already: whether it does borrow loan's.
    bool borrow(ComPtr<IGraphTextLoan> loan);
    bool borrows() const { return m_loan.get() != nullptr; }
    // A reference to bytes, which the loan's texts hold: to their place in
    // them when they lie there, else to a copy as addBytes.
    TTextRef addLent(std::string_view bytes);
    // Counts the text of ref as garbage: nothing refers to it any more.
    void release(const TTextRef& ref)
    {
        if (ref.m_length > InlineBytes && !ref.isBorrowed()) {
            m_garbage += ref.m_length;
        }
    }

    // Bytes stored in blocks, live and garbage alike.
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
    // Borrowed texts stay where they are.
    template<class ForEachRef> void compact(ForEachRef&& forEachRef)
    {
        TTextPool fresh;
        forEachRef([&](TTextRef& ref) {
            if (!ref.isBorrowed()) {
                ref = fresh.addBytes(bytes(ref));
            }
        });
        fresh.m_loan = std::move(m_loan);
        *this = std::move(fresh);
    }
    // Copies the borrowed texts of the references that forEachRef hands to
    // its callback (every live one, as compact's) into the store and ends
    // the loan. A store without room for them ends the process: the lender
    // is going, and a reference left would point into freed bytes.
    template<class ForEachRef> void endLoan(ForEachRef&& forEachRef) noexcept
    {
        if (!m_loan) {
            return;
        }
        forEachRef([&](TTextRef& ref) {
            if (ref.isBorrowed()) {
                ref = addBytes(bytes(ref));
            }
        });
        m_loan = nullptr;
    }
    // Forgets every text and ends the loan; the references of the store are
    // dangling afterwards.
    void clear() { *this = TTextPool(); }

    // The bytes of text as the store keeps it: UTF-8, a unit without its pair
    // in three bytes. Returns their end; out has room for 3 bytes a unit.
    static char* encode(QStringView text, char* out);
    // The store's bytes as UTF-8 the way QString::toUtf8 writes the text
    // they stand for: a unit without its pair as "?". Calls write with
    // stretches of bytes in order.
    template<class Write> static void writeUtf8(std::string_view bytes, Write&& write)
    {
        std::size_t from = 0;
        for (std::size_t i = 0; i + 2 < bytes.size(); ++i) {
            // A surrogate's code point, U+D800 to U+DFFF: ED A0..BF xx.
            if (bytes[i] == '\xED' && static_cast<unsigned char>(bytes[i + 1]) >= 0xA0) {
                write(bytes.substr(from, i - from));
                write(std::string_view("?", 1));
                i += 2;
                from = i + 1;
            }
        }
        write(bytes.substr(from));
    }

private:
    static constexpr std::uint32_t InlineBytes = 4;
    static constexpr std::uint32_t OffsetBits = 16;
    static constexpr std::uint32_t BlockBytes = 1u << OffsetBits;
    static constexpr std::uint32_t OffsetMask = BlockBytes - 1;
    static constexpr std::size_t MaxBlocks = std::size_t(1) << (32 - OffsetBits);
    // The first blocks are small, so that a network of a few parts costs little.
    static constexpr std::uint32_t FirstBlockBytes = 512;
    // Below this much garbage a store is never compacted: it costs less than the visit.
    static constexpr std::size_t MinGarbage = 4096;

    static std::uint32_t position(const TTextRef& ref);
    std::string_view borrowedBytes(const TTextRef& ref) const;
    // Offsets of borrowed texts below this.
    static constexpr std::uint64_t BorrowedOffsets = std::uint64_t(1) << (32 + 31 - TTextRef::BorrowedLengthBits);
    // A new block of size bytes, its index.
    std::uint32_t newBlock(std::size_t size);
    // Room for length bytes, the reference to it made; length > InlineBytes.
    char* place(std::size_t length, TTextRef& ref);

    std::vector<std::unique_ptr<char[]>> m_blocks;
    // The block that texts are added to, with its size and fill.
    std::uint32_t m_fillBlock = 0;
    std::uint32_t m_fillCapacity = 0;
    std::uint32_t m_fillUsed = 0;
    std::size_t m_used = 0;
    std::size_t m_garbage = 0;
    ComPtr<IGraphTextLoan> m_loan;
};
