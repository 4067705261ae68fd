#include "plugin/PNReadAhead.h"

#include "platform/core/OrderedBlocks.h"

#include <QtGlobal>

#include <sys/mman.h>

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

TReadAheadPlan TReadAheadPlan::forCores(int cores)
{
    return {std::clamp(cores - 1, 0, 3), 4096};
}

TReadAheadPlan TReadAheadPlan::forThisMachine()
{
    return forCores(OrderedBlocks::usableCores());
}

TGraphReadAhead::TSlotMemory::TSlotMemory(std::size_t bytes)
{
    if (bytes == 0) {
        return;
    }
    void* start = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start == MAP_FAILED) {
        throw std::bad_alloc();
    }
    m_start = static_cast<std::byte*>(start);
    m_bytes = bytes;
}

TGraphReadAhead::TSlotMemory::~TSlotMemory()
{
    if (m_start) {
        munmap(m_start, m_bytes);
    }
}

TGraphReadAhead::TSlotMemory& TGraphReadAhead::TSlotMemory::operator=(TSlotMemory&& other) noexcept
{
    std::swap(m_start, other.m_start);
    std::swap(m_bytes, other.m_bytes);
    return *this;
}

namespace {

// Parts a block has room for, by item: a network's items have one to three
// features, and an item past the room is read by the build itself.
constexpr std::size_t PartsPerItem = 4;

// count values of T at at, at moved past them.
template<class T> T* carve(std::byte*& at, std::size_t count)
{
    T* values = reinterpret_cast<T*>(at);
    at += count * sizeof(T);
    return values;
}

} // namespace

TGraphReadAhead::TGraphReadAhead(
    IGraphPartsReader* reader, std::int32_t itemCount, std::int32_t numberStride, const TReadAheadPlan& plan)
    : m_reader(reader)
    , m_itemCount(std::max(itemCount, 0))
    , m_blockItems(std::max(plan.blockItems, 1))
{
    const int readers = std::max(plan.readers, 0);
    // Twice the readers, each with a block to read while the build takes the
    // others, and two for the blocks the build reads itself rather than wait.
    const std::size_t slots = readers > 0 ? std::size_t(2 * readers + 2) : 1;
    const std::size_t items = std::size_t(m_blockItems);
    const std::size_t parts = items * PartsPerItem;
    const auto stride = std::size_t(std::max(numberStride, 0));
    for (std::size_t k = 0; k < slots; ++k) {
        auto slot = std::make_unique<Slot>();
        // One mapping a slot, its arrays one after another (each of a size
        // that keeps the next aligned): given back whole when the build
        // ends, rather than left in the heap for the rest of the command.
        const std::size_t bytes = items * sizeof(std::int32_t) + parts * sizeof(std::int32_t)
            + parts * sizeof(std::uint32_t) + parts * stride * sizeof(double) + parts * sizeof(const char*)
            + parts * sizeof(std::int32_t);
        slot->memory = TSlotMemory(bytes);
        std::byte* at = slot->memory.data();
        // The 8-byte arrays first, so that each starts aligned.
        slot->block.numbers = carve<double>(at, parts * stride);
        slot->block.texts = carve<const char*>(at, parts);
        slot->block.featureCounts = carve<std::int32_t>(at, items);
        slot->block.kinds = carve<std::int32_t>(at, parts);
        slot->block.given = carve<std::uint32_t>(at, parts);
        slot->block.textSizes = carve<std::int32_t>(at, parts);
        slot->block.partRoom = std::int32_t(parts);
        slot->block.numberStride = std::int32_t(stride);
        // Slot k takes block k first.
        slot->freeFor = std::int64_t(k);
        m_slots.push_back(std::move(slot));
    }
    if (readers == 0 || blockCount() <= 1) {
        return;
    }
    try {
        for (int r = 0; r < readers; ++r) {
            m_threads.emplace_back([this] { work(); });
        }
    } catch (const std::system_error&) {
        // Fewer threads read, or the build's own one when none started.
    }
}

TGraphReadAhead::~TGraphReadAhead()
{
    stop();
}

void TGraphReadAhead::stop()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_changed.notify_all();
    for (std::thread& thread : m_threads) {
        thread.join();
    }
    m_threads.clear();
}

void TGraphReadAhead::work()
{
    for (;;) {
        std::int64_t b = 0;
        Slot* slot = nullptr;
        {
            std::unique_lock lock(m_mutex);
            if (m_stopped || m_nextBlock >= blockCount()) {
                return;
            }
            b = m_nextBlock++;
            slot = m_slots[std::size_t(b) % m_slots.size()].get();
            // Blocks are taken in order, so the one the build waits for is
            // always taken by a reader whose slot the build has let go.
            m_changed.wait(lock, [&] { return m_stopped || slot->freeFor == b; });
            if (m_stopped) {
                return;
            }
        }
        readInto(*slot, b);
        {
            const std::lock_guard lock(m_mutex);
            slot->readBlock = b;
        }
        m_changed.notify_all();
    }
}

void TGraphReadAhead::readInto(Slot& slot, std::int64_t b)
{
    const std::int64_t first = b * m_blockItems;
    const auto count = std::int32_t(std::min<std::int64_t>(m_blockItems, m_itemCount - first));
    slot.read = 0;
    try {
        std::int32_t read = 0;
        if (SUCCEEDED(m_reader->Read(std::int32_t(first), count, &slot.block, &read))) {
            slot.read = std::clamp(read, 0, count);
        }
    } catch (...) {
        // A reader's failure must not end the process: the build reads these items itself and
        // meets the failure where the item-by-item way meets it.
        slot.read = 0;
    }
}

void TGraphReadAhead::waitFor(std::unique_lock<std::mutex>& lock, const Slot& slot, std::int64_t b)
{
    while (slot.readBlock != b) {
        // Rather than wait, the build reads the next block no reader took,
        // when its slot is free: where the readers are slower than the
        // build (one reader on two cores), both cores read.
        const std::int64_t next = m_nextBlock;
        Slot& spare = *m_slots[std::size_t(next) % m_slots.size()];
        if (next < blockCount() && spare.freeFor == next) {
            ++m_nextBlock;
            lock.unlock();
            readInto(spare, next);
            lock.lock();
            spare.readBlock = next;
            continue;
        }
        m_changed.wait(lock);
    }
}

const TItemFeatures* TGraphReadAhead::item(std::int32_t item)
{
    Q_ASSERT(item >= m_next);
    if (m_stopped || item < m_next || item >= m_itemCount) {
        return nullptr;
    }
    // Items passed over still move the place in the block.
    const TItemFeatures* features = nullptr;
    while (m_next <= item) {
        const std::int32_t at = m_next++;
        const std::int64_t b = at / m_blockItems;
        if (b != m_block) {
            Slot& slot = *m_slots[std::size_t(b) % m_slots.size()];
            if (m_threads.empty()) {
                readInto(slot, b);
            } else {
                std::unique_lock lock(m_mutex);
                if (m_current) {
                    m_current->freeFor = m_block + std::int64_t(m_slots.size());
                    m_changed.notify_all();
                }
                waitFor(lock, slot, b);
            }
            m_block = b;
            m_current = &slot;
            m_partAt = 0;
        }
        const auto inBlock = std::int32_t(at - b * m_blockItems);
        if (inBlock >= m_current->read) {
            features = nullptr;
            continue;
        }
        m_item.m_block = &m_current->block;
        m_item.m_first = m_partAt;
        m_item.m_count = m_current->block.featureCounts[std::size_t(inBlock)];
        m_partAt += std::size_t(m_item.m_count);
        features = &m_item;
    }
    return features;
}
