/*
 * Reads the map's selection for the data browser: the attributes of the first selected consumer, a
 * revision to compare, and a watch on changes. Each function also takes a null map.
 */
#include "host/app/DataBrowserWindow.h"

#include "host/core/Map.h"
#include "sx/databases/LinkedParams.h"

#include <algorithm>

namespace {

// The object-type codes of consumers.
constexpr std::int32_t ConsumerKinds[] = {127, 151};

} // namespace

QList<QPair<QString, QVariant>> SelectedConsumerAttributes(Map* map, std::int32_t& row)
{
    // Set before any return: an empty list alone could also mean a consumer without attributes.
    row = -1;
    QList<QPair<QString, QVariant>> attributes;
    if (!map) {
        return attributes;
    }
    const FeatureStore& store = map->store();
    for (FeatureStore::Row at = 0; at < store.size(); ++at) {
        // A selected row of another kind is passed over, and the search goes on.
        if (!store.isSelected(at)
            || std::find(std::begin(ConsumerKinds), std::end(ConsumerKinds), store.kind(at))
                == std::end(ConsumerKinds)) {
            continue;
        }
        row = at;
        for (int k = 0; k < store.attributeCount(at); ++k) {
            attributes.append({store.name(store.attributeName(at, k)), FromOleVariant(store.attributeValue(at, k))});
        }
        // With several consumers selected, the lowest row wins.
        break;
    }
    return attributes;
}

std::uint64_t MapSelectionRevision(Map* map)
{
    return map ? map->store().selectionRevision() : 0;
}

std::shared_ptr<void> WatchMapSelection(Map* map, std::function<void()> watcher)
{
    return map ? map->store().watchSelection(std::move(watcher)) : nullptr;
}
