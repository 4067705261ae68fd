#include "host/map/LayerRows.h"

#include <algorithm>

void LayerRows::const_iterator::enter(std::size_t segment)
{
    m_segment = segment;
    const TColumn<Segment>& segments = m_rows->m_segments;
    if (segment >= segments.size()) {
        // Past the last row: no further segment to enter.
        m_start = m_rows->m_size;
        m_end = std::size_t(-1);
        m_listed = nullptr;
        return;
    }
    const Segment& s = segments[segment];
    m_start = s.start;
    m_end = segment + 1 < segments.size() ? segments[segment + 1].start : m_rows->m_size;
    m_first = s.run ? s.base : 0;
    m_listed = s.run ? nullptr : m_rows->m_listed.data() + s.base;
}

LayerRows::const_iterator LayerRows::iteratorAt(std::size_t i) const
{
    if (i >= m_size) {
        return end();
    }
    return const_iterator(this, static_cast<std::size_t>(&segmentOf(i) - m_segments.data()), i);
}

const LayerRows::Segment& LayerRows::segmentOf(std::size_t i) const
{
    // Rows are mostly asked for at the end or in a layer of one run.
    const Segment& last = m_segments.back();
    if (i >= last.start) {
        return last;
    }
    const Segment* after = std::upper_bound(m_segments.begin(), m_segments.end(), i,
        [](std::size_t position, const Segment& s) { return position < s.start; });
    return after[-1];
}

void LayerRows::pushElsewhere(Row row)
{
    const auto at = static_cast<std::uint32_t>(m_size);
    if (m_segments.empty() || m_segments.back().run) {
        // A row that starts no run yet is listed; so does a row after a run it does not follow.
        const auto listedAt = static_cast<std::int32_t>(m_listed.size());
        m_listed.push_back(row);
        try {
            m_segments.push_back({at, listedAt, false});
        } catch (...) {
            m_listed.pop_back();
            throw;
        }
        m_listedRun = 1;
        m_back = row;
        m_backRuns = false;
        ++m_size;
        return;
    }
    const std::size_t listedRun = row - 1 == m_listed.back() ? m_listedRun + 1 : 1;
    if (listedRun < RunRows) {
        m_listed.push_back(row);
        m_listedRun = listedRun;
        m_back = row;
        ++m_size;
        return;
    }
    // The list's last RunRows - 1 rows and this one make a run: they leave the list.
    const auto runStart = static_cast<std::uint32_t>(at - (RunRows - 1));
    const Row first = row - static_cast<Row>(RunRows - 1);
    Segment& listed = m_segments.back();
    if (listed.start == runStart) {
        listed = {runStart, first, true};
    } else {
        m_segments.push_back({runStart, first, true});
    }
    m_listed.resizeForOverwrite(m_listed.size() - (RunRows - 1));
    m_listedRun = 0;
    m_back = row;
    m_backRuns = true;
    ++m_size;
}

void LayerRows::clear()
{
    m_segments.clear();
    m_listed.clear();
    m_size = 0;
    m_listedRun = 0;
    m_back = 0;
    m_backRuns = false;
}
