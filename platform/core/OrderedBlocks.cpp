#include "platform/core/OrderedBlocks.h"

#include "platform/core/BareThread.h"
#include "platform/core/VectorState.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

// One run's blocks: which is claimed next, which is taken next, and which slots hold a finished block.
class OrderedBlocks::Run
{
public:
    Run(std::size_t count, std::size_t slots, const OrderedBlocks::Format& format, const OrderedBlocks::Take& take,
        const OrderedBlocks::Wait& wait)
        : m_count(count)
        , m_slotCount(slots)
        , m_format(format)
        , m_take(take)
        , m_wait(wait)
        , m_slots(slots)
    {
    }

    // A worker's loop: blocks claimed in order while there is room for them.
    void work()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_roomChanged.wait(lock, [this] { return m_stopped || m_claimed >= m_count || hasRoom(); });
            if (m_stopped || m_claimed >= m_count) {
                return;
            }
            const std::size_t block = m_claimed++;
            lock.unlock();
            std::exception_ptr failure = formatted(block);
            lock.lock();
            finished(block, std::move(failure));
        }
    }

    // The caller's loop: the next block taken as soon as it is ready, one
    // formatted meanwhile when there is room. Whether every block was taken.
    bool drive()
    {
        std::unique_lock lock(m_mutex);
        while (m_next < m_count) {
            const std::size_t slot = m_next % m_slotCount;
            Slot& next = m_slots[slot];
            if (next.ready) {
                std::exception_ptr failure = std::exchange(next.failure, nullptr);
                lock.unlock();
                if (failure) {
                    std::rethrow_exception(failure);
                }
                SettleVectorState();
                const bool goOn = m_take(m_next, slot);
                lock.lock();
                next.ready = false;
                if (!goOn) {
                    return false;
                }
                ++m_next;
                m_roomChanged.notify_all();
            } else if (m_claimed < m_count && hasRoom()) {
                const std::size_t block = m_claimed++;
                lock.unlock();
                std::exception_ptr failure = formatted(block);
                lock.lock();
                finished(block, std::move(failure));
            } else if (!m_wait) {
                m_nextReady.wait(lock, [&next] { return next.ready; });
            } else if (!m_nextReady.wait_for(lock, OrderedBlocks::WaitTick, [&next] { return next.ready; })) {
                lock.unlock();
                m_wait();
                lock.lock();
            }
        }
        return true;
    }

    // No worker claims another block.
    void stop()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        m_roomChanged.notify_all();
    }

private:
    struct Slot
    {
        bool ready = false;
        std::exception_ptr failure;
    };

    // The slot of the next claim is free: its block of the last round is taken.
    bool hasRoom() const { return m_claimed < m_next + m_slotCount; }

    std::exception_ptr formatted(std::size_t block)
    {
        SettleVectorState();
        try {
            m_format(block, block % m_slotCount);
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    void finished(std::size_t block, std::exception_ptr failure)
    {
        Slot& slot = m_slots[block % m_slotCount];
        slot.ready = true;
        slot.failure = std::move(failure);
        if (block == m_next) {
            m_nextReady.notify_one();
        }
    }

    const std::size_t m_count;
    const std::size_t m_slotCount;
    const OrderedBlocks::Format& m_format;
    const OrderedBlocks::Take& m_take;
    const OrderedBlocks::Wait& m_wait;

    std::mutex m_mutex;
    std::condition_variable m_roomChanged;
    std::condition_variable m_nextReady;
    std::vector<Slot> m_slots;
    std::size_t m_claimed = 0;
    std::size_t m_next = 0;
    bool m_stopped = false;
};

void BlockHelp::lend()
{
    OrderedBlocks::Run* run = nullptr;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_run) {
            return;
        }
        run = m_run;
        ++m_lent;
    }
    run->work();
    // Told under the lock: the run may end as soon as it hears, and with it
    // whoever owns this help.
    const std::lock_guard lock(m_mutex);
    --m_lent;
    m_left.notify_all();
}

void BlockHelp::open(OrderedBlocks::Run* run)
{
    const std::lock_guard lock(m_mutex);
    m_run = run;
}

void BlockHelp::close()
{
    std::unique_lock lock(m_mutex);
    m_run = nullptr;
    m_left.wait(lock, [this] { return m_lent == 0; });
}

int OrderedBlocks::usableCores()
{
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (::sched_getaffinity(0, sizeof cores, &cores) == 0) {
        return std::max(1, CPU_COUNT(&cores));
    }
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

int OrderedBlocks::workersFor(int sharers)
{
    const int share = usableCores() / std::max(1, sharers);
    return std::clamp(share - 1, 0, MostWorkers);
}

std::size_t OrderedBlocks::slotsFor(int workers, bool helped)
{
    const int threads = std::max(workers, 0) + (helped ? 1 : 0);
    return threads > 0 ? 2 * (static_cast<std::size_t>(threads) + 1) : 1;
}

bool OrderedBlocks::run(
    std::size_t count, int workers, const Format& format, const Take& take, BlockHelp* help, const Wait& wait)
{
    workers = std::max(workers, 0);
    if ((workers == 0 && !help) || count <= 1) {
        for (std::size_t block = 0; block < count; ++block) {
            SettleVectorState();
            format(block, 0);
            SettleVectorState();
            if (!take(block, 0)) {
                return false;
            }
        }
        return true;
    }
    Run blocks(count, slotsFor(workers, help != nullptr), format, take, wait);
    // Bare threads rather than std::thread, which frees its start's state on
    // the new thread: a worker whose format allocates nothing (the
    // calculation's labels, at the command's peak of memory) would take a
    // malloc arena, a huge page, for that alone.
    const auto threads = std::make_unique<BareThread[]>(static_cast<std::size_t>(workers));
    auto work = [&blocks] { blocks.work(); };
    auto joinAll = [&] {
        blocks.stop();
        if (help) {
            help->close();
        }
        for (int i = 0; i < workers; ++i) {
            threads[static_cast<std::size_t>(i)].join();
        }
    };
    for (int i = 0; i < workers; ++i) {
        // Without a thread more the caller and the workers it has make every block.
        if (!threads[static_cast<std::size_t>(i)].start(work)) {
            break;
        }
    }
    if (help) {
        help->open(&blocks);
    }
    try {
        const bool done = blocks.drive();
        joinAll();
        return done;
    } catch (...) {
        joinAll();
        throw;
    }
}
