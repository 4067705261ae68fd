#pragma once

#include <QtGlobal>

#include <memory>
#include <vector>

// One block of an arena: Used bytes handed out from the front of a zero-filled buffer.
class TLocalBlock
{
public:
    explicit TLocalBlock(int capacity);

    int Capacity() const { return m_capacity; }
    int Used() const { return m_used; }

private:
    friend class TLocalHeap;

    std::unique_ptr<std::byte[]> m_bytes;
    int m_capacity;
    int m_used = 0;
};

// An arena of small zero-filled pieces that live and die together. Pieces are carved one after another from
// 8192-byte blocks (larger requests get a block of their own size, rounded up to 4096) and are never freed
// singly; Clear drops every block at once and invalidates every piece handed out.
//
// Every piece starts on an 8-byte boundary, so that any record with pointers or doubles may live in it.
class TLocalHeap
{
public:
    static constexpr int DefaultBlockSize = 8192;
    static constexpr int PieceAlignment = 8;

    TLocalHeap();
    ~TLocalHeap();
    TLocalHeap(const TLocalHeap&) = delete;
    TLocalHeap& operator=(const TLocalHeap&) = delete;

    // Size zero-filled bytes that stay valid until Clear or destruction; nullptr for size <= 0. A size that
    // no block can hold raises std::bad_alloc.
    void* Alloc(int size);
    void Clear();

    int BlockSize() const { return m_blockSize; }
    // The sum of all sizes requested since creation or the last Clear.
    qint64 Total() const { return m_total; }

    int blockCount() const { return int(m_blocks.size()); }
    const TLocalBlock& block(int index) const { return *m_blocks[size_t(index)]; }
    // Bytes held in blocks, used or not.
    qint64 capacity() const;

private:
    std::vector<std::unique_ptr<TLocalBlock>> m_blocks;
    int m_blockSize = DefaultBlockSize;
    qint64 m_total = 0;
};

// Alloc on a heap that may be absent: without one the piece comes zero-filled from the general heap and the
// caller releases it with std::free.
void* LocalHeapAlloc(TLocalHeap* heap, int size);
