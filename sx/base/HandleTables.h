#pragma once

#include <QHash>

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

// The numbers scripts hold for objects of this process in place of addresses: a number names one value until it
// is removed. Numbers start at 1 and wrap before they overflow, never taking one still in the table.
template<class T> class THandleTable
{
public:
    std::int32_t Add(T value)
    {
        do {
            m_last = m_last == std::numeric_limits<std::int32_t>::max() ? 1 : m_last + 1;
        } while (m_values.contains(m_last));
        m_values.insert(m_last, std::move(value));
        return m_last;
    }

    // The value of a number, or T() for a number that names none.
    T Value(std::int32_t handle) const { return m_values.value(handle, T()); }

    // The value of a number, which stops naming it.
    std::optional<T> Take(std::int32_t handle)
    {
        const auto it = m_values.find(handle);
        if (it == m_values.end()) {
            return std::nullopt;
        }
        std::optional<T> value(std::move(it.value()));
        m_values.erase(it);
        return value;
    }

    void Remove(std::int32_t handle) { m_values.remove(handle); }

    // The number of a value, or 0; a walk over the table, for the few tables kept small.
    std::int32_t HandleOf(const T& value) const
    {
        for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) {
            if (it.value() == value) {
                return it.key();
            }
        }
        return 0;
    }

    qsizetype Size() const { return m_values.size(); }

private:
    QHash<std::int32_t, T> m_values;
    std::int32_t m_last = 0;
};
