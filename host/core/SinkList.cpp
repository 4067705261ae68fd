#include "host/core/SinkList.h"

#include <atomic>

std::int32_t nextSinkCookie()
{
    static std::atomic<std::int32_t> s_last {0};
    std::int32_t cookie = ++s_last;
    while (cookie <= 0) {
        // After two thousand million subscriptions the count starts again at 1.
        std::int32_t expected = cookie;
        s_last.compare_exchange_strong(expected, 0);
        cookie = ++s_last;
    }
    return cookie;
}
