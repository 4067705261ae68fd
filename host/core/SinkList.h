#pragma once

// The subscribers of one host object's events. A sink is kept as the event
// interface it answers, under a cookie; cookies are unique in the process and
// never 0, so a cookie handed to the wrong object is refused rather than
// taking someone else's subscription.

#include "platform/com/ComBase.h"

#include <cstdint>
#include <vector>

std::int32_t nextSinkCookie();

template<class Events> class SinkList
{
public:
    HRESULT subscribe(IUnknown* sink, std::int32_t* cookie)
    {
        if (!cookie) {
            return E_POINTER;
        }
        *cookie = 0;
        if (!sink) {
            return E_POINTER;
        }
        ComPtr<Events> events = queryInterface<Events>(sink);
        if (!events) {
            return CONNECT_E_CANNOTCONNECT;
        }
        *cookie = nextSinkCookie();
        m_entries.push_back({*cookie, std::move(events)});
        return S_OK;
    }

    HRESULT unsubscribe(std::int32_t cookie)
    {
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->cookie == cookie) {
                // Moved out first: the sink's Release may reenter this list.
                ComPtr<Events> sink = std::move(it->sink);
                m_entries.erase(it);
                return S_OK;
            }
        }
        return CONNECT_E_NOCONNECTION;
    }

    int count() const { return static_cast<int>(m_entries.size()); }
    bool contains(std::int32_t cookie) const { return find(cookie) != nullptr; }

    // Calls every sink subscribed when the event starts and still subscribed
    // when its turn comes. Every sink is told even when one fails; the first
    // failure is the result.
    template<class Call> HRESULT fire(Call call) const
    {
        const std::vector<Entry> snapshot = m_entries;
        HRESULT result = S_OK;
        for (const Entry& entry : snapshot) {
            if (!contains(entry.cookie)) {
                continue;
            }
            const HRESULT hr = call(entry.sink.get());
            if (FAILED(hr) && SUCCEEDED(result)) {
                result = hr;
            }
        }
        return result;
    }

    // Forgets every sink without releasing it: for sinks whose module has
    // ended without unsubscribing, where a release would call into code that
    // is about to go or objects that are gone.
    void abandon()
    {
        for (Entry& entry : m_entries) {
            entry.sink.detach();
        }
        m_entries.clear();
    }

private:
    struct Entry
    {
        std::int32_t cookie;
        ComPtr<Events> sink;
    };

    const Entry* find(std::int32_t cookie) const
    {
        for (const Entry& entry : m_entries) {
            if (entry.cookie == cookie) {
                return &entry;
            }
        }
        return nullptr;
    }

    std::vector<Entry> m_entries;
};
