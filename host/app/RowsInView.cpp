#include "host/app/RowsInView.h"

#include "host/core/Layers.h"
#include "host/core/Map.h"
#include "sx/compositions/Compositions.h"

#include <algorithm>
#include <bit>

void RowsInView::start(const MapLayer& layer, const QRectF& area)
{
    m_layer = &layer;
    m_rows.clear();
    m_found.clear();
    m_next = 0;
    if (!layer.map()) {
        m_phase = Phase::Done;
        return;
    }
    const RectIndex& index = layer.spatialIndex();
    const QRectF bounds = index.bounds();
    const QRectF a = area.normalized();
    // Bounds of points may be empty rectangles: compare the edges, not QRectF::contains.
    if (index.isEmpty()) {
        m_phase = Phase::Done;
    } else if (a.left() <= bounds.left() && a.top() <= bounds.top() && a.right() >= bounds.right()
        && a.bottom() >= bounds.bottom()) {
        m_phase = Phase::All;
    } else {
        m_search = RectIndex::Search(a);
        // Room for every row at once: grown by doubling, millions found
        // would be copied, and their new pages touched, in one slice.
        m_found.reserve(layer.rows().size());
        m_phase = Phase::Search;
    }
}

bool RowsInView::run(std::uint32_t timeOverTick)
{
    while (m_phase != Phase::Done && m_phase != Phase::Idle) {
        if (!slice()) {
            continue;
        }
        if (m_phase != Phase::Done && TickPassed(timeOverTick)) {
            return false;
        }
    }
    return true;
}

bool RowsInView::slice()
{
    const std::vector<FeatureStore::Row>& layerRows = m_layer->rows();
    const FeatureStore& store = m_layer->map()->store();
    switch (m_phase) {
    case Phase::All: {
        // The rows the index holds: those with a shape.
        if (m_next == 0) {
            m_rows.reserve(layerRows.size());
        }
        const std::size_t end = std::min(layerRows.size(), m_next + SliceSize);
        for (; m_next < end; ++m_next) {
            if (store.shape(layerRows[m_next]) != FeatureShape::None) {
                m_rows.push_back(layerRows[m_next]);
            }
        }
        if (m_next == layerRows.size()) {
            m_phase = Phase::Done;
        }
        return true;
    }
    case Phase::Search:
        if (m_layer->spatialIndex().searchSome(m_search, m_found, SliceSize)) {
            // A few found are sorted at once; many are put in order through
            // a bit a row, read in slices, so that no slice sorts millions.
            if (m_found.size() <= SliceSize) {
                std::sort(m_found.begin(), m_found.end());
                m_rows.reserve(m_found.size());
                for (const std::int32_t position : m_found) {
                    m_rows.push_back(layerRows[static_cast<std::size_t>(position)]);
                }
                m_found = {};
                m_phase = Phase::Done;
            } else {
                m_bits.assign((layerRows.size() + 63) / 64, 0);
                m_next = 0;
                m_phase = Phase::Mark;
            }
        }
        return true;
    case Phase::Mark: {
        const std::size_t end = std::min(m_found.size(), m_next + SliceSize);
        for (; m_next < end; ++m_next) {
            const auto position = static_cast<std::size_t>(m_found[m_next]);
            m_bits[position / 64] |= std::uint64_t(1) << (position % 64);
        }
        if (m_next == m_found.size()) {
            m_rows.reserve(m_found.size());
            m_found = {};
            m_next = 0;
            m_phase = Phase::Collect;
        }
        return true;
    }
    case Phase::Collect: {
        const std::size_t end = std::min(m_bits.size(), m_next + SliceSize / 8);
        for (; m_next < end; ++m_next) {
            for (std::uint64_t word = m_bits[m_next]; word != 0; word &= word - 1) {
                m_rows.push_back(layerRows[m_next * 64 + static_cast<std::size_t>(std::countr_zero(word))]);
            }
        }
        if (m_next == m_bits.size()) {
            m_bits = {};
            m_phase = Phase::Done;
        }
        return true;
    }
    case Phase::Idle:
    case Phase::Done:
        break;
    }
    return false;
}

void RowsInView::clear()
{
    m_layer = nullptr;
    m_phase = Phase::Idle;
    m_found = {};
    m_bits = {};
    m_rows = {};
    m_next = 0;
}
