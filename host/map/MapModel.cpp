// The map model's rows by id and the links of captions to their owners.

#include "host/map/MapModel.h"

#include <algorithm>
#include <limits>

LayerModel::LayerModel(Type type, std::int32_t id, const QString& name)
    : m_type(type)
    , m_id(id)
    , m_name(name)
{
}

LayerModel::~LayerModel() = default;

MapModel::MapModel() = default;

MapModel::~MapModel() = default;

FeatureStore::Row MapModel::appendRow(
    std::uint16_t slot, std::int32_t id, std::int32_t kind, const QPointF* points, qsizetype count)
{
    if (id == 0 || rowOf(id) != FeatureStore::NoRow) {
        throw EMapError(QStringLiteral("На карте уже есть объект %1").arg(id));
    }
    const FeatureStore::Row row = m_store.append(id, kind, slot, points, count);
    if (isLabelKind(kind)) {
        m_store.setCaption(row, 0, FeatureStore::NoRow, 0);
    }
    idAppended(id, row);
    return row;
}

FeatureStore::Row MapModel::appendCaptionRow(
    std::uint16_t slot, std::int32_t kind, const QPointF& place, FeatureStore::Row owner, std::int32_t index)
{
    Q_ASSERT(isLabelKind(kind));
    const std::int32_t id = m_nextFeatureId;
    if (id == std::numeric_limits<std::int32_t>::max()) {
        // The ids ran out: the last may be taken, which appendRow tells.
        const FeatureStore::Row row = appendRow(slot, id, kind, &place, 1);
        m_store.setCaption(row, m_store.id(owner), owner, index);
        return row;
    }
    // Every id of the map lies below the next one, which no row can have
    // yet; and the new row is made its owner's caption at once.
    const FeatureStore::Row row = m_store.append(id, kind, slot, &place, 1);
    m_store.setCaption(row, m_store.id(owner), owner, index);
    idAppended(id, row);
    return row;
}

void MapModel::idAppended(std::int32_t id, FeatureStore::Row row)
{
    if (!m_store.idsCountUp()) {
        if (!m_idsIndexed) {
            m_idsIndexed = true;
            for (FeatureStore::Row earlier = 0; earlier < row; ++earlier) {
                indexId(m_store.id(earlier), earlier);
            }
        }
        indexId(id, row);
    }
    if (id >= m_nextFeatureId) {
        m_nextFeatureId = id == std::numeric_limits<std::int32_t>::max() ? id : id + 1;
    }
}

void MapModel::indexId(std::int32_t id, FeatureStore::Row row)
{
    // Ids of a map are mostly dense from 1: a table while they stay within
    // a few times the count, a hash for the rest.
    const auto dense = static_cast<std::int64_t>(m_store.size()) * 4 + 1024;
    if (id > 0 && id < dense) {
        if (static_cast<std::size_t>(id) >= m_rowById.size()) {
            m_rowById.resize(
                std::max<std::size_t>(static_cast<std::size_t>(id) + 1, m_rowById.size() * 3 / 2), FeatureStore::NoRow);
        }
        m_rowById[static_cast<std::size_t>(id)] = row;
    } else {
        m_sparseRowById.emplace(id, row);
    }
}

FeatureStore::Row MapModel::rowOf(std::int32_t id) const
{
    if (!m_idsIndexed) {
        return m_store.rowOfCountingId(id);
    }
    if (id > 0 && static_cast<std::size_t>(id) < m_rowById.size() && m_rowById[static_cast<std::size_t>(id)] >= 0) {
        return m_rowById[static_cast<std::size_t>(id)];
    }
    const auto it = m_sparseRowById.find(id);
    return it == m_sparseRowById.end() ? FeatureStore::NoRow : it->second;
}

void MapModel::linkLabelRow(FeatureStore::Row label, std::int32_t owner, std::int32_t index)
{
    if (!isLabelKind(m_store.kind(label))) {
        throw EMapError(QStringLiteral("Объект %1 не является подписью").arg(m_store.id(label)));
    }
    const FeatureStore::Row ownerRow = rowOf(owner);
    if (ownerRow != FeatureStore::NoRow) {
        const FeatureStore::Row existing = m_store.caption(ownerRow, index);
        if (existing != FeatureStore::NoRow && existing != label) {
            throw EMapError(QStringLiteral("У объекта %1 уже есть подпись %2").arg(owner).arg(index));
        }
    }
    m_store.setCaption(label, owner, ownerRow, index);
}
