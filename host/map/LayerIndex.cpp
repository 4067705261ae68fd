// A layer's spatial index: the tree gathered in slices and packed on a
// thread of its own, the list of rows changed since, and their folding.

#include "host/map/LayerIndex.h"

#include <algorithm>
#include <limits>

namespace {

// Rows gathered between two looks at the clock.
constexpr std::size_t GatherSlice = 1024;

bool meets(const RectIndex::Box& box, const QRectF& area)
{
    return !(box.right < area.left() || box.left > area.right() || box.bottom < area.top()
        || box.top > area.bottom());
}

QRectF rectOf(const RectIndex::Box& box)
{
    return QRectF(QPointF(box.left, box.top), QPointF(box.right, box.bottom));
}

// Bounds grown box by box. A point's bounds are an empty rectangle, which
// QRectF::united and isNull would take for no bounds at all: the edges are
// kept as numbers, and "nothing yet" is a box that meets nothing (NoBounds).
void grow(RectIndex::Box& bounds, const RectIndex::Box& box)
{
    bounds.left = std::min(bounds.left, box.left);
    bounds.top = std::min(bounds.top, box.top);
    bounds.right = std::max(bounds.right, box.right);
    bounds.bottom = std::max(bounds.bottom, box.bottom);
}

} // namespace

LayerIndex::~LayerIndex()
{
    if (m_job.valid()) {
        m_job.wait();
    }
}

void LayerIndex::clear()
{
    if (m_job.valid()) {
        m_job.wait();
        m_job = {};
    }
    m_tree.reset();
    m_treeBounds = NoBounds;
    m_states = {};
    m_list = {};
    m_listSlots = {};
    m_listBounds = NoBounds;
    m_gathering = false;
    m_gatherNext = 0;
    m_gathered = {};
    ++m_epoch;
}

RectIndex::Box LayerIndex::boxOf(const FeatureStore& store, Row row, bool& shaped)
{
    // The positions read once, straight from the columns.
    const PointSpan points = store.points(row);
    shaped = !points.isEmpty();
    if (!shaped) {
        // Meets no area.
        constexpr double inf = std::numeric_limits<double>::infinity();
        return {inf, inf, -inf, -inf, row};
    }
    QPointF p = points.at(0);
    RectIndex::Box box {p.x(), p.y(), p.x(), p.y(), row};
    for (qsizetype i = 1; i < points.size(); ++i) {
        p = points.at(i);
        box.left = std::min(box.left, p.x());
        box.right = std::max(box.right, p.x());
        box.top = std::min(box.top, p.y());
        box.bottom = std::max(box.bottom, p.y());
    }
    return box;
}

void LayerIndex::setState(Row row, State state)
{
    const auto at = static_cast<std::size_t>(row);
    if (at >= m_states.size()) {
        m_states.resize(std::max(at + 1, m_states.size() + m_states.size() / 2), Absent);
    }
    m_states[at] = state;
}

void LayerIndex::setListSlot(Row row, std::uint32_t slot)
{
    const auto at = static_cast<std::size_t>(row);
    if (at >= m_listSlots.size()) {
        if (slot == NoSlot) {
            return;
        }
        m_listSlots.resize(std::max(at + 1, m_listSlots.size() + m_listSlots.size() / 2), NoSlot);
    }
    m_listSlots[at] = slot;
}

void LayerIndex::list(const FeatureStore& store, Row row)
{
    bool shaped = false;
    const RectIndex::Box box = boxOf(store, row, shaped);
    if (listSlot(row) == NoSlot) {
        setListSlot(row, static_cast<std::uint32_t>(m_list.size()));
    }
    m_list.push_back(box);
    if (shaped) {
        grow(m_listBounds, box);
    }
    setState(row, Listed);
    ++m_epoch;
}

void LayerIndex::relist(const FeatureStore& store, Row row)
{
    const std::uint32_t slot = listSlot(row);
    if (slot == NoSlot) {
        list(store, row);
        return;
    }
    bool shaped = false;
    const RectIndex::Box box = boxOf(store, row, shaped);
    m_list[slot] = box;
    if (shaped) {
        grow(m_listBounds, box);
    }
    setState(row, Listed);
    ++m_epoch;
}

void LayerIndex::rowAdded(const FeatureStore& store, Row row)
{
    // Before any gathering the first one finds the row in the layer.
    if (isTracking()) {
        list(store, row);
    }
}

void LayerIndex::rowMoved(const FeatureStore& store, Row row)
{
    if (!isTracking()) {
        return;
    }
    switch (state(row)) {
    case Absent:
        // Not reached by the gathering yet, which takes its bounds as they
        // are then; or not in the layer (taken out before the index was
        // begun): it stays unfound.
        break;
    case InTree:
        list(store, row);
        break;
    case Listed:
    case ListedCaptured:
        relist(store, row);
        break;
    case ListedGone:
    case Gone:
        // Not in the layer: it stays unfound.
        break;
    }
}

void LayerIndex::rowRemoved(Row row)
{
    if (!isTracking()) {
        return;
    }
    switch (state(row)) {
    case Absent:
    case InTree:
        setState(row, Gone);
        break;
    case Listed:
    case ListedCaptured:
        setState(row, ListedGone);
        break;
    case ListedGone:
    case Gone:
        break;
    }
    ++m_epoch;
}

void LayerIndex::rowRestored(const FeatureStore& store, Row row)
{
    if (isTracking()) {
        relist(store, row);
    }
}

void LayerIndex::rowsShifted()
{
    ++m_epoch;
    if (!m_gathering) {
        return;
    }
    // The gathering walks the layer by position: it begins again.
    for (const RectIndex::Box& box : m_gathered) {
        if (state(box.value) == InTree) {
            setState(box.value, Absent);
        }
    }
    m_gathered.clear();
    m_gatherNext = 0;
}

bool LayerIndex::isReady()
{
    poll();
    return m_tree != nullptr;
}

bool LayerIndex::gatherSome(const FeatureStore& store, const LayerRows& rows, Clock::time_point deadline)
{
    poll();
    if (m_tree) {
        return true;
    }
    if (m_job.valid()) {
        return false;
    }
    if (!m_gathering) {
        m_gathering = true;
        m_gatherNext = 0;
        m_gathered.clear();
        RectIndex::reserveFor(m_gathered, rows.size());
        m_states.resize(std::max(m_states.size(), static_cast<std::size_t>(store.size())), Absent);
    }
    while (m_gatherNext < rows.size()) {
        const std::size_t end = std::min(rows.size(), m_gatherNext + GatherSlice);
        auto at = rows.iteratorAt(m_gatherNext);
        for (; m_gatherNext < end; ++m_gatherNext, ++at) {
            const Row row = *at;
            // A row changed since the gathering began is in the list.
            if (state(row) != Absent) {
                continue;
            }
            bool shaped = false;
            const RectIndex::Box box = boxOf(store, row, shaped);
            // A row without a shape is InTree too: the tree holds what it
            // has, nothing; Absent is left to rows the layer lacks.
            setState(row, InTree);
            if (shaped) {
                m_gathered.push_back(box);
            }
        }
        if (m_gatherNext < rows.size() && Clock::now() >= deadline) {
            return false;
        }
    }
    m_gathering = false;
    m_job = std::async(std::launch::async, [boxes = std::move(m_gathered)]() mutable {
        return std::make_shared<const RectIndex>(std::move(boxes));
    });
    m_gathered = {};
    return false;
}

void LayerIndex::ensure(const FeatureStore& store, const LayerRows& rows)
{
    poll();
    if (!m_tree) {
        if (!m_job.valid()) {
            gatherSome(store, rows, Clock::time_point::max());
        }
        m_job.wait();
        adopt();
    }
    if (m_list.size() > 4 * foldBound()) {
        if (!m_job.valid()) {
            startFold();
        }
        m_job.wait();
        adopt();
    }
}

std::size_t LayerIndex::foldBound() const
{
    return std::max(MinFold, static_cast<std::size_t>(treeSize()) / 32);
}

void LayerIndex::poll()
{
    if (m_job.valid() && m_job.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        adopt();
    }
    if (m_tree && !m_job.valid() && m_list.size() > foldBound()) {
        startFold();
    }
}

void LayerIndex::startFold()
{
    // What the list holds now goes into the fresh tree; a row changed
    // again meanwhile is Listed once more and stays in the list.
    std::vector<RectIndex::Box> fresh;
    fresh.reserve(m_list.size());
    for (const RectIndex::Box& box : m_list) {
        if (state(box.value) == Listed) {
            setState(box.value, ListedCaptured);
            if (box.left <= box.right) {
                fresh.push_back(box);
            }
        }
    }
    // The worker reads the old tree (never written) and the states as they
    // are now; the store it does not touch.
    m_job = std::async(std::launch::async,
        [old = m_tree, states = m_states, fresh = std::move(fresh)]() mutable {
            std::vector<RectIndex::Box> boxes;
            RectIndex::reserveFor(boxes, static_cast<std::size_t>(old->size()) + fresh.size());
            old->forEach([&](const RectIndex::Box& box) {
                const auto at = static_cast<std::size_t>(box.value);
                if (at < states.size() && states[at] == InTree) {
                    boxes.push_back(box);
                }
            });
            boxes.insert(boxes.end(), fresh.begin(), fresh.end());
            fresh = {};
            old.reset();
            return std::make_shared<const RectIndex>(std::move(boxes));
        });
}

void LayerIndex::adopt()
{
    m_tree = m_job.get();
    m_treeBounds = NoBounds;
    if (m_tree->size() > 0) {
        const QRectF b = m_tree->bounds();
        // A tree of shapeless rows only has a root that meets nothing.
        if (b.left() <= b.right() && b.top() <= b.bottom()) {
            m_treeBounds = {b.left(), b.top(), b.right(), b.bottom(), 0};
        }
    }
    // What the fresh tree holds leaves the list; rows changed meanwhile stay.
    std::size_t kept = 0;
    for (const RectIndex::Box& box : m_list) {
        setListSlot(box.value, NoSlot);
    }
    m_listBounds = NoBounds;
    for (const RectIndex::Box& box : m_list) {
        switch (state(box.value)) {
        case ListedCaptured:
            setState(box.value, InTree);
            continue;
        case ListedGone:
            setState(box.value, Gone);
            continue;
        default:
            break;
        }
        if (listSlot(box.value) == NoSlot) {
            setListSlot(box.value, static_cast<std::uint32_t>(kept));
        }
        if (box.left <= box.right) {
            grow(m_listBounds, box);
        }
        m_list[kept++] = box;
    }
    m_list.resize(kept);
    ++m_epoch;
}

bool LayerIndex::hasBounds() const
{
    return m_tree && std::min(m_treeBounds.left, m_listBounds.left) <= std::max(m_treeBounds.right, m_listBounds.right);
}

QRectF LayerIndex::bounds() const
{
    if (!m_tree) {
        return QRectF();
    }
    RectIndex::Box all = m_treeBounds;
    grow(all, m_listBounds);
    return all.left <= all.right ? rectOf(all) : QRectF();
}

std::vector<LayerIndex::Row> LayerIndex::search(const QRectF& area) const
{
    std::vector<Row> found;
    Search search(area);
    searchSome(search, found, std::numeric_limits<int>::max());
    return found;
}

std::vector<LayerIndex::Row> LayerIndex::scan(const FeatureStore& store, const LayerRows& rows, const QRectF& area)
{
    const QRectF a = area.normalized();
    std::vector<Row> found;
    for (const Row row : rows) {
        bool shaped = false;
        if (meets(boxOf(store, row, shaped), a) && shaped) {
            found.push_back(row);
        }
    }
    return found;
}

LayerIndex::Search::Search(const QRectF& area)
    : m_tree(area)
    , m_area(area.normalized())
{
}

bool LayerIndex::searchSome(Search& search, std::vector<Row>& found, int budget) const
{
    if (search.m_started && search.m_epoch != m_epoch) {
        // Rows moved, or a fresh tree came, since the search began: what it
        // found may be stale or found again. It begins again.
        found.clear();
        search = Search(search.m_area);
    }
    if (!search.m_started) {
        search.m_started = true;
        search.m_epoch = m_epoch;
        search.m_searched = m_tree;
    }
    if (!search.m_treeDone) {
        if (search.m_searched) {
            search.m_scratch.clear();
            const bool done = search.m_searched->searchSome(search.m_tree, search.m_scratch, budget);
            for (const Row row : search.m_scratch) {
                if (state(row) == InTree) {
                    found.push_back(row);
                }
            }
            if (!done) {
                return false;
            }
        }
        search.m_treeDone = true;
        search.m_searched.reset();
    }
    const std::size_t end = std::min(m_list.size(), search.m_listNext + static_cast<std::size_t>(std::max(budget, 1)));
    for (; search.m_listNext < end; ++search.m_listNext) {
        const RectIndex::Box& box = m_list[search.m_listNext];
        const State s = state(box.value);
        if ((s == Listed || s == ListedCaptured) && meets(box, search.m_area)) {
            found.push_back(box.value);
        }
    }
    if (search.m_listNext < m_list.size()) {
        return false;
    }
    search.m_listDone = true;
    return true;
}
