#include "platform/com/ComObj.h"

namespace {

std::atomic<std::int32_t> s_objectCount {0};
std::atomic<std::int32_t> s_lockCount {0};

} // namespace

void ComObjDetail::objectCreated()
{
    s_objectCount.fetch_add(1, std::memory_order_relaxed);
}

void ComObjDetail::objectDestroyed()
{
    s_objectCount.fetch_sub(1, std::memory_order_relaxed);
}

std::int32_t comObjectCount()
{
    return s_objectCount.load(std::memory_order_relaxed);
}

std::int32_t comServerLockCount()
{
    return s_lockCount.load(std::memory_order_relaxed);
}

void comServerLock(bool lock)
{
    if (lock) {
        s_lockCount.fetch_add(1, std::memory_order_relaxed);
    } else {
        // An unbalanced unlock must not make the count negative and let the server go while locked later.
        std::int32_t current = s_lockCount.load(std::memory_order_relaxed);
        while (current > 0 && !s_lockCount.compare_exchange_weak(current, current - 1, std::memory_order_relaxed)) { }
    }
}
