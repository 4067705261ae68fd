/*
 * Packs texts as UTF-8 into a list of blocks and hands out references that say where each one
 * lies. add encodes its text and passes it to addBytes, which keeps short bytes in the reference
 * and asks place for room for longer ones. addLent records a place in the loan when the bytes lie
 * there and otherwise copies them through addBytes. Reading runs through bytes to textInto, while
 * equals compares in encoded form. A new block leaves the others where they are, so views into
 * them survive additions.
 */
#include "plugin/PNTextPool.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

std::uint32_t TTextPool::position(const TTextRef& ref)
{
    std::uint32_t at = 0;
    std::memcpy(&at, ref.m_bytes, sizeof(at));
    return at;
}

std::string_view TTextPool::borrowedBytes(const TTextRef& ref) const
{
    // The shift brings the Borrowed flag down to bit 7, and the mask 0x7F removes it, leaving bits
    // 32 to 38 of the offset.
    const std::uint64_t offset
        = std::uint64_t(position(ref)) | std::uint64_t(ref.m_length >> TTextRef::BorrowedLengthBits & 0x7F) << 32;
    return {m_loan->TextBase() + offset, ref.m_length & TTextRef::BorrowedLengthMask};
}

bool TTextPool::borrow(ComPtr<IGraphTextLoan> loan)
{
    // A second offer is refused even if it is the same loan, because existing borrowed references
    // are offsets from the base of the one held.
    if (m_loan || !loan) {
        return false;
    }
    m_loan = std::move(loan);
    return true;
}

TTextRef TTextPool::addLent(std::string_view bytes)
{
    if (!m_loan || bytes.size() <= InlineBytes || bytes.size() > TTextRef::BorrowedLengthMask) {
        return addBytes(bytes);
    }
    // Compared as numbers: bytes of another allocation are no place in the loan's.
    const auto base = reinterpret_cast<std::uintptr_t>(m_loan->TextBase());
    const auto at = reinterpret_cast<std::uintptr_t>(bytes.data());
    const std::uint64_t size = m_loan->TextSize();
    // Subtractions instead of sums, so nothing can wrap; at - base > size is tested before the
    // remainder is formed. With size 100 and an offset of 90, ten bytes can be borrowed and eleven
    // are copied.
    if (base == 0 || at < base || at - base > size || size - (at - base) < bytes.size()
        || at - base >= BorrowedOffsets) {
        return addBytes(bytes);
    }
    const std::uint64_t offset = at - base;
    TTextRef ref;
    const auto low = std::uint32_t(offset);
    std::memcpy(ref.m_bytes, &low, sizeof(low));
    // For offset 0x500000010 and 20 bytes, m_bytes holds 0x10 and m_length becomes 0x85000014.
    ref.m_length = TTextRef::Borrowed | std::uint32_t(offset >> 32) << TTextRef::BorrowedLengthBits
        | std::uint32_t(bytes.size());
    return ref;
}

std::uint32_t TTextPool::newBlock(std::size_t size)
{
    // The block index has the upper 16 bits of a position, so block 65536 could not be addressed.
    if (m_blocks.size() >= MaxBlocks) {
        throw std::bad_alloc();
    }
    m_blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
    return std::uint32_t(m_blocks.size() - 1);
}

char* TTextPool::place(std::size_t length, TTextRef& ref)
{
    // The length's top bit marks a borrowed text.
    if (length >= TTextRef::Borrowed) {
        throw std::bad_alloc();
    }
    std::uint32_t at = 0;
    char* target = nullptr;
    // A text this long leaves the fill block as it is, so shorter texts go on filling it
    // afterwards.
    if (length > BlockBytes) {
        const std::uint32_t block = newBlock(length);
        at = block << OffsetBits;
        target = m_blocks[block].get();
    } else {
        // With 500 of 512 bytes used, a text of 20 opens a block of 1024 and the 12 bytes left
        // over stay unused; a text of 3000 would open one of exactly 3000.
        if (m_fillCapacity - m_fillUsed < length) {
            // Each fill block doubles the last, up to the largest a position can address.
            const std::uint32_t capacity
                = std::max(std::uint32_t(length), std::min(BlockBytes, std::max(FirstBlockBytes, 2 * m_fillCapacity)));
            m_fillBlock = newBlock(capacity);
            m_fillCapacity = capacity;
            m_fillUsed = 0;
        }
        // length is above zero and fits, so m_fillUsed is below 65536 here and cannot spill into
        // the block index.
        at = m_fillBlock << OffsetBits | m_fillUsed;
        target = m_blocks[m_fillBlock].get() + m_fillUsed;
        m_fillUsed += std::uint32_t(length);
    }
    std::memcpy(ref.m_bytes, &at, sizeof(at));
    ref.m_length = std::uint32_t(length);
    m_used += length;
    return target;
}

char* TTextPool::encode(QStringView text, char* out)
{
    const char16_t* units = text.utf16();
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = units[i];
        if (unit < 0x80) {
            *out++ = char(unit);
        } else if (unit < 0x800) {
            *out++ = char(0xC0 | (unit >> 6));
            *out++ = char(0x80 | (unit & 0x3F));
        } else if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(units[i + 1])) {
            // The increment consumes the second half of the pair. D83D DE00 gives U+1F600, written
            // as F0 9F 98 80.
            const char32_t code = QChar::surrogateToUcs4(unit, units[++i]);
            *out++ = char(0xF0 | (code >> 18));
            *out++ = char(0x80 | ((code >> 12) & 0x3F));
            *out++ = char(0x80 | ((code >> 6) & 0x3F));
            *out++ = char(0x80 | (code & 0x3F));
        } else {
            // Any other unit, a surrogate without its pair too.
            *out++ = char(0xE0 | (unit >> 12));
            *out++ = char(0x80 | ((unit >> 6) & 0x3F));
            *out++ = char(0x80 | (unit & 0x3F));
        }
    }
    return out;
}

TTextRef TTextPool::add(QStringView text)
{
    TTextRef ref;
    const auto size = std::size_t(text.size());
    // A pair of surrogates takes four bytes, any other unit at most three.
    if (size <= InlineBytes / 3) {
        // InlineBytes / 3 is 1, so just an empty text or a single unit is encoded in place; two
        // ASCII letters end up inline too, but through addBytes.
        ref.m_length = std::uint32_t(encode(text, ref.m_bytes) - ref.m_bytes);
        return ref;
    }
    if (size > std::numeric_limits<std::uint32_t>::max() / 3) {
        throw std::bad_alloc();
    }
    // Short names go through the stack; long ones are measured first.
    char local[256];
    std::unique_ptr<char[]> heap;
    char* bytes = local;
    // Room is taken for the worst case: 85 units need at most 255 bytes and stay on the stack, 86
    // might need 258.
    if (3 * size > sizeof local) {
        heap = std::make_unique_for_overwrite<char[]>(3 * size);
        bytes = heap.get();
    }
    return addBytes(std::string_view(bytes, std::size_t(encode(text, bytes) - bytes)));
}

TTextRef TTextPool::addBytes(std::string_view bytes)
{
    // Built apart from the caller's reference, since bytes may view the very reference that the
    // result will replace.
    TTextRef ref;
    if (bytes.size() <= InlineBytes) {
        std::copy(bytes.begin(), bytes.end(), ref.m_bytes);
        ref.m_length = std::uint32_t(bytes.size());
        return ref;
    }
    // The new block or the fill's free tail never overlaps bytes, even when they lie in this store.
    char* target = place(bytes.size(), ref);
    std::memcpy(target, bytes.data(), bytes.size());
    return ref;
}

QString TTextPool::text(const TTextRef& ref) const
{
    QString out;
    if (!ref.isEmpty()) {
        textInto(ref, out);
    }
    return out;
}

void TTextPool::textInto(const TTextRef& ref, QString& out) const
{
    const std::string_view in = bytes(ref);
    // Never more units than bytes.
    out.resize(qsizetype(in.size()));
    // data() detaches a shared string, so the pointer is taken after the resize, and out is left
    // alone until the final trim.
    char16_t* units = reinterpret_cast<char16_t*>(out.data());
    char16_t* at = units;
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const auto* end = p + in.size();
    // Only this store's own encoding comes here: every sequence is whole.
    while (p < end) {
        const unsigned char lead = *p;
        if (lead < 0x80) {
            *at++ = char16_t(lead);
            p += 1;
        } else if (lead < 0xE0) {
            *at++ = char16_t((lead & 0x1F) << 6 | (p[1] & 0x3F));
            p += 2;
        } else if (lead < 0xF0) {
            *at++ = char16_t((lead & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
            p += 3;
        } else {
            const char32_t code = char32_t(lead & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6
                | char32_t(p[3] & 0x3F);
            *at++ = QChar::highSurrogate(code);
            *at++ = QChar::lowSurrogate(code);
            p += 4;
        }
    }
    out.resize(at - units);
}

bool TTextPool::equals(const TTextRef& ref, QStringView text) const
{
    const std::string_view stored = bytes(ref);
    // Three bytes a unit at most: a longer stored text cannot be this one.
    if (stored.size() > 3 * std::size_t(text.size()) || stored.size() < std::size_t(text.size())) {
        // A unit also takes at least one byte, so a text of 10 units can match only 10 to 30
        // stored bytes.
        return false;
    }
    char local[256];
    std::unique_ptr<char[]> heap;
    char* bytes = local;
    if (3 * std::size_t(text.size()) > sizeof local) {
        heap = std::make_unique_for_overwrite<char[]>(3 * std::size_t(text.size()));
        bytes = heap.get();
    }
    // Each text has exactly one encoding here, so equal bytes mean equal texts and the stored side
    // needs no decoding.
    return std::string_view(bytes, std::size_t(encode(text, bytes) - bytes)) == stored;
}
