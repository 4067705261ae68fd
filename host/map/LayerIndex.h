#pragma once

// The spatial index of a map layer's rows, kept up to date by edits rather
// than built anew after each. It finds rows (the store's rows, which stay
// what they are when other rows come and go) whose bounds meet an area:
//
//   tree     a packed R-tree (RectIndex) built from every row's bounds at
//            some moment; a row's entry counts while the row is InTree
//   list     the rows changed, added, removed or restored since, each once,
//            with its bounds as of its last change, searched one by one
//
// A row has one state, one byte a row of the store, so that a stale entry
// of the tree is passed over and nothing is found twice. Absent is a row
// the index has not met: one the first gathering has yet to reach, or one
// not in the layer. Once the list
// outgrows a share of the tree, a fresh tree of the two is packed on a
// worker thread from what the tree and the list hold (the store is not
// read there: the main thread may write it meanwhile) while searches go on
// over the old one; edits made meanwhile stay in the list.
//
// The first tree needs every row's bounds from the store: gathered on the
// main thread in slices (gatherSome) that a caller with a deadline stops
// between, then packed on the worker. Until it is ready a view looks at
// the rows one by one (isReady).

#include "host/map/FeatureStore.h"
#include "host/map/LayerRows.h"
#include "host/map/RectIndex.h"

#include <QRectF>

#include <chrono>
#include <cstdint>
#include <future>
#include <limits>
#include <memory>
#include <vector>

class LayerIndex
{
public:
    using Row = FeatureStore::Row;
    using Clock = std::chrono::steady_clock;

    LayerIndex() = default;
    ~LayerIndex();
    LayerIndex(const LayerIndex&) = delete;
    LayerIndex& operator=(const LayerIndex&) = delete;

    // Forgets everything (the layer left its map); waits for a worker.
    void clear();

    // What the layer reports. rows are the layer's rows after the change.
    void rowAdded(const FeatureStore& store, Row row);
    void rowMoved(const FeatureStore& store, Row row);
    void rowRemoved(Row row);
    void rowRestored(const FeatureStore& store, Row row);
    // Rows before others left or came back: a gathering under way starts over.
    void rowsShifted();

    // A tree to search is there (the list is searched beside it).
    bool isReady();
    // Goes on with the first tree: gathers rows' bounds until the clock
    // passes deadline (a slice at least), then hands them to the worker.
    // True once the tree is ready.
    bool gatherSome(const FeatureStore& store, const LayerRows& rows, Clock::time_point deadline);
    // Makes the index ready to search whatever it costs: what a caller
    // that searches many times in a row needs (hit tests, edits). Folds in
    // a list too long to go through one by one.
    void ensure(const FeatureStore& store, const LayerRows& rows);

    // Rows found, in no fixed order; ensure first.
    std::vector<Row> search(const QRectF& area) const;
    // The rows of rows whose bounds meet area, in their order, looked at
    // one by one in the store: one search before the tree is there (a
    // click right after opening) costs a pass over the rows instead of the
    // whole index at once.
    static std::vector<Row> scan(const FeatureStore& store, const LayerRows& rows, const QRectF& area);
    // Bounds holding every row of the index (maybe more); empty for none.
    QRectF bounds() const;
    // Whether any row with a shape is held (bounds() is then meant).
    bool hasBounds() const;
    int treeSize() const { return m_tree ? m_tree->size() : 0; }
    std::size_t listSize() const { return m_list.size(); }
    bool isFolding() const { return m_job.valid(); }

    // A search in slices, as RectIndex::Search.
    class Search
    {
    public:
        explicit Search(const QRectF& area = QRectF());
        bool isDone() const { return m_listDone; }

    private:
        friend class LayerIndex;
        RectIndex::Search m_tree;
        QRectF m_area;
        std::shared_ptr<const RectIndex> m_searched;
        std::uint64_t m_epoch = 0;
        bool m_started = false;
        bool m_treeDone = false;
        bool m_listDone = false;
        std::size_t m_listNext = 0;
        std::vector<std::int32_t> m_scratch;
    };
    // Goes on with search, visiting about budget nodes and as many list
    // entries, appending what it finds to found, which holds only what
    // this search found: when rows changed since it began, found is
    // emptied and the search begins again. True once done.
    bool searchSome(Search& search, std::vector<Row>& found, int budget) const;

    // The list's share past which it is folded into a fresh tree (in the
    // background), and past which a search that cannot wait waits for that.
    static constexpr std::size_t MinFold = 4096;
    std::size_t foldBound() const;

private:
    enum State : std::uint8_t { Absent, InTree, Listed, ListedCaptured, ListedGone, Gone };
    State state(Row row) const
    {
        return std::size_t(row) < m_states.size() ? State(m_states[std::size_t(row)]) : Absent;
    }
    void setState(Row row, State state);
    bool isTracking() const { return m_tree || m_gathering || m_job.valid(); }
    void list(const FeatureStore& store, Row row);
    void relist(const FeatureStore& store, Row row);
    // Adopts a tree the worker finished; starts a fold when the list is long.
    void poll();
    void adopt();
    void startFold();
    static RectIndex::Box boxOf(const FeatureStore& store, Row row, bool& shaped);

    std::shared_ptr<const RectIndex> m_tree;
    // Edges of what the tree and the list hold; a box meeting nothing for none.
    static constexpr RectIndex::Box NoBounds {std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), 0};
    RectIndex::Box m_treeBounds = NoBounds;
    std::vector<std::uint8_t> m_states;
    std::vector<RectIndex::Box> m_list;
    // Each row's place in the list, NoSlot for none: by the row, as the
    // states are, so that listing a million new captions hashes nothing.
    static constexpr std::uint32_t NoSlot = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> m_listSlots;
    std::uint32_t listSlot(Row row) const
    {
        return std::size_t(row) < m_listSlots.size() ? m_listSlots[std::size_t(row)] : NoSlot;
    }
    void setListSlot(Row row, std::uint32_t slot);
    RectIndex::Box m_listBounds = NoBounds;

    // The first gathering: where it stands in the layer's rows, what it holds.
    bool m_gathering = false;
    std::size_t m_gatherNext = 0;
    std::vector<RectIndex::Box> m_gathered;

    std::future<std::shared_ptr<const RectIndex>> m_job;
    // Counts changes, so that a search in slices sees one made between them.
    std::uint64_t m_epoch = 0;
};
