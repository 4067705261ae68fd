#pragma once

// The rows of a map layer whose bounds meet an area, in the layer's drawing
// order, gathered in slices that a drawing step with a deadline can stop
// between: the index search, and the putting in order of what it found,
// each go on where the last call left them. A view that holds the whole
// layer takes every row at once without searching. While the layer's index
// is not built yet (a map just opened) the rows are looked at one by one;
// no step waits for the index. It is begun in the background at once, or,
// for a view's drawing, by the view once its first picture is complete:
// gathering its bounds takes turns of the event loop the picture needs.

#include "host/map/FeatureStore.h"
#include "host/map/LayerIndex.h"

#include <QRectF>

#include <cstdint>
#include <vector>

class MapLayer;

class RowsInView
{
public:
    // Starts anew over layer's rows in area; with beginIndex, a layer
    // without its index has it begun in the background.
    void start(const MapLayer& layer, const QRectF& area, bool beginIndex = true);
    // Goes on until done, or until the clock reaches timeOverTick (the
    // drawing step's deadline); a slice of work is done whatever the time.
    // True once the rows are all gathered.
    bool run(std::uint32_t timeOverTick);
    bool isDone() const { return m_phase == Phase::Done; }
    // The rows gathered, in the layer's order; whole once isDone.
    const std::vector<FeatureStore::Row>& rows() const { return m_rows; }
    // Frees the memory (a finished drawing keeps none).
    void clear();

    // Work done between two looks at the clock.
    static constexpr int SliceSize = 8192;

private:
    enum class Phase { Idle, All, Scan, Search, Mark, Collect, Done };
    bool slice();

    const MapLayer* m_layer = nullptr;
    Phase m_phase = Phase::Idle;
    QRectF m_area;
    LayerIndex::Search m_search;
    std::vector<FeatureStore::Row> m_found;
    // What the search found as one bit a row of the store, read in order.
    std::vector<std::uint64_t> m_bits;
    std::size_t m_next = 0;
    std::vector<FeatureStore::Row> m_rows;
};
