#include "host/app/RowsInView.h"

#include "host/core/Layers.h"
#include "host/core/Map.h"
#include "sx/compositions/Compositions.h"

#include <algorithm>
#include <bit>

void RowsInView::start(const MapLayer& layer, const QRectF& area, bool beginIndex)
{
    m_layer = &layer;
    m_rows.clear();
    m_found.clear();
    m_next = 0;
    if (!layer.map()) {
        m_phase = Phase::Done;
        return;
    }
    m_area = area.normalized();
    LayerIndex& index = layer.spatialIndex();
    if (!index.isReady()) {
        if (beginIndex) {
            layer.indexInBackground();
        }
        m_phase = Phase::Scan;
        return;
    }
    const QRectF bounds = index.bounds();
    const QRectF& a = m_area;
    // Bounds of points may be empty rectangles: compare the edges, not QRectF::contains.
    if (bounds.isNull() && index.treeSize() == 0 && index.listSize() == 0) {
        m_phase = Phase::Done;
    } else if (a.left() <= bounds.left() && a.top() <= bounds.top() && a.right() >= bounds.right()
        && a.bottom() >= bounds.bottom()) {
        m_phase = Phase::All;
    } else {
        m_search = LayerIndex::Search(a);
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
    const LayerRows& layerRows = m_layer->rows();
    const FeatureStore& store = m_layer->map()->store();
    switch (m_phase) {
    case Phase::All: {
        // The rows the index holds: those with a shape.
        if (m_next == 0) {
            m_rows.reserve(layerRows.size());
        }
        const std::size_t end = std::min(layerRows.size(), m_next + SliceSize);
        auto at = layerRows.iteratorAt(m_next);
        for (; m_next < end; ++m_next, ++at) {
            if (store.shape(*at) != FeatureShape::None) {
                m_rows.push_back(*at);
            }
        }
        if (m_next == layerRows.size()) {
            m_phase = Phase::Done;
        }
        return true;
    }
    case Phase::Scan: {
        // No index yet: each row's bounds against the area, in drawing order.
        const std::size_t end = std::min(layerRows.size(), m_next + SliceSize);
        const double left = m_area.left();
        const double top = m_area.top();
        const double right = m_area.right();
        const double bottom = m_area.bottom();
        for (; m_next < end; ++m_next) {
            const PointSpan points = store.points(layerRows[m_next]);
            if (points.isEmpty()) {
                continue;
            }
            QPointF p = points.at(0);
            double l = p.x();
            double r = l;
            double t = p.y();
            double b = t;
            for (qsizetype i = 1; i < points.size(); ++i) {
                p = points.at(i);
                l = std::min(l, p.x());
                r = std::max(r, p.x());
                t = std::min(t, p.y());
                b = std::max(b, p.y());
            }
            if (!(r < left || l > right || b < top || t > bottom)) {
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
            // The tree searched is let go: a drawing's data outlives the
            // drawing for its memory, and must not keep a folded tree alive.
            m_search = LayerIndex::Search();
            // A few found are sorted at once; many are put in order through
            // a bit a row, read in slices, so that no slice sorts millions.
            if (m_found.size() <= SliceSize) {
                m_layer->sortInDrawingOrder(m_found);
                m_rows = std::move(m_found);
                m_found = {};
                m_phase = Phase::Done;
            } else {
                m_bits.assign((static_cast<std::size_t>(store.size()) + 63) / 64, 0);
                m_next = 0;
                m_phase = Phase::Mark;
            }
        }
        return true;
    case Phase::Mark: {
        const std::size_t end = std::min(m_found.size(), m_next + SliceSize);
        for (; m_next < end; ++m_next) {
            const auto row = static_cast<std::size_t>(m_found[m_next]);
            m_bits[row / 64] |= std::uint64_t(1) << (row % 64);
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
        if (!m_layer->rowsAscend()) {
            // Rows out of the store's order: the layer's list is walked.
            const std::size_t end = std::min(layerRows.size(), m_next + SliceSize);
            for (; m_next < end; ++m_next) {
                const auto row = static_cast<std::size_t>(layerRows[m_next]);
                if (row / 64 < m_bits.size() && (m_bits[row / 64] >> (row % 64) & 1) != 0) {
                    m_rows.push_back(layerRows[m_next]);
                }
            }
            if (m_next == layerRows.size()) {
                m_bits = {};
                m_phase = Phase::Done;
            }
            return true;
        }
        const std::size_t end = std::min(m_bits.size(), m_next + SliceSize / 8);
        for (; m_next < end; ++m_next) {
            for (std::uint64_t word = m_bits[m_next]; word != 0; word &= word - 1) {
                m_rows.push_back(
                    static_cast<FeatureStore::Row>(m_next * 64 + static_cast<std::size_t>(std::countr_zero(word))));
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
