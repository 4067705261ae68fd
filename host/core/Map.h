#pragma once

#include "host/api/_GisObjs_TLB.h"
#include "host/core/Actions.h"
#include "host/core/Features.h"
#include "host/core/HostObject.h"
#include "host/core/Layers.h"
#include "host/core/MapContainer.h"
#include "host/core/MapModes.h"
#include "host/core/Menus.h"
#include "host/map/MapModel.h"
#include "platform/core/Exception.h"

#include <QHash>
#include <QList>
#include <QRectF>

#include <functional>
#include <span>
#include <unordered_map>
#include <vector>

// A map as the plug-in sees it: its tree of layers with their features and
// captions (the MapModel a map file holds), its view, its modes, its menus
// (the host's "MenuMap" among them) and its actions. What a running command
// changes is kept by the store's recorder (IMapCommand).
class Map final : public HostObject<Map, IMap, IMapCommand>, public MapModel
{
public:
    static const DispatchTable<Map>& dispatchTable();

    Map();
    ~Map() override;

    HRESULT get_Modes(IMapModes** modes) override;
    HRESULT get_View(IMapContainer** view) override;
    HRESULT EndModeUpdate() override;
    HRESULT get_Menus(IMenus** menus) override;
    HRESULT get_Actions(IActions** actions) override;
    HRESULT get_LayerRoot(IGroupLayer** root) override;
    HRESULT get_LayerById(std::int32_t id, IMapLayer** layer) override;
    HRESULT Refresh() override;
    HRESULT Update() override;
    HRESULT get_ActiveLayer(IMapLayer** layer) override;
    HRESULT BeforeCommand() override;
    HRESULT put_CoordinateSystem(std::int32_t system) override;
    HRESULT put_ReferenceScale(std::int32_t denominator) override;
    HRESULT CreateLayer(const QString& className, IGroupLayer* container, std::int32_t position,
        std::int32_t themeSource, std::int32_t themeKey, IMapLayer** layer) override;

    HRESULT get_CanDiscard(bool* can) override;
    HRESULT DiscardChanges() override;

    MapContainer* view() const { return m_view.get(); }
    MapModes* modes() const { return m_modes.get(); }
    Menus* menus() const { return m_menus.get(); }
    Actions* actions() const { return m_actions.get(); }

    // The subscriptions to the map's actions.
    int actionSinkCount() const { return m_actions->sinkCount(); }
    void abandonSinks() { m_actions->abandonSinks(); }

    // Layers. The root is a group without an id of its own (0) that is not
    // among layers().
    MapLayer* root() const override { return m_root.get(); }
    // Every layer below the root, in the order they were added.
    const QList<MapLayer*>& layers() const { return m_layers; }
    MapLayer* layer(std::int32_t id) const override { return m_layerById.value(id); }
    // A new layer in parent (the root when null) at position (-1 last).
    // Raises EMapError for an id of 0 or one the map has.
    MapLayer* addLayer(
        MapLayer::Type type, std::int32_t id, const QString& name, MapLayer* parent = nullptr, int position = -1);
    // The first free layer id.
    std::int32_t nextLayerId() const;
    MapLayer* activeLayer() const { return m_activeLayer; }
    void setActiveLayer(MapLayer* layer) { m_activeLayer = layer; }

    // Features of every layer, held in columns (store()); a Feature object
    // is made for a feature when asked for and kept while the map lives.
    Feature* feature(std::int32_t id) const;
    // The object of a row, kept while the map lives: for the host's own code
    // and for callers that keep the pointer.
    Feature* featureAtRow(FeatureStore::Row row) const;
    // The object of a row for a caller through the host's interfaces, who
    // holds it as long as it needs it: the map keeps none made for such a
    // call, so that walking every feature of a large map costs no memory.
    ComPtr<Feature> handOutFeature(FeatureStore::Row row) const;
    int featureCount() const { return static_cast<int>(m_store.size()); }
    // The layer of a row's layer slot.
    MapLayer* layerAtSlot(std::uint16_t slot) const { return m_layers.value(slot); }
    // The bounds of every shape; empty for a map without shapes.
    QRectF extent() const;
    // Unselects every feature.
    void clearSelection();

    // Captions. label() is null when the owner has no caption of that index.
    Feature* label(std::int32_t owner, std::int32_t index) const;
    QList<Feature*> labelsOf(std::int32_t owner) const;
    // The caption of that index, created with an empty text beside its owner,
    // in the owner's layer, when missing (kind 20 for a point's, 21 for a
    // line's first, 22 for its further ones). Raises EMapError for a caption
    // as owner.
    Feature* ensureLabel(Feature* owner, std::int32_t index);
    FeatureStore::Row ensureLabelRow(FeatureStore::Row owner, std::int32_t index);
    // What ensureLabelRow does for an owner known to have no caption of the index.
    FeatureStore::Row addLabelRow(FeatureStore::Row owner, std::int32_t index);
    // addLabelRow for many at once (a calculation's new captions): caption
    // indexes[k] of owners[k] is made as made[k]; the spans are of one
    // length, and no owner has the caption it is given or is given it twice.
    // Raises EMapError as addLabelRow does, with the captions before made.
    void addLabelRows(std::span<const FeatureStore::Row> owners, std::span<const std::int32_t> indexes,
        std::span<FeatureStore::Row> made);
    // Makes a feature of a caption kind the caption of that index of owner.
    // Raises EMapError when owner already has one of that index.
    void linkLabel(Feature* label, std::int32_t owner, std::int32_t index);
    // Distance of a new caption from its owner, in model units: the view's 8
    // view units.
    double labelOffset() const;

    // What the host's own code looks at.
    int modeUpdateCount() const { return m_modeUpdateCount; }
    int updateCount() const { return m_updateCount; }
    int beforeCommandCount() const { return m_beforeCommandCount; }
    int refreshCount() const { return m_refreshCount; }
    std::int32_t coordinateSystem() const { return m_coordinateSystem; }
    std::int32_t referenceScale() const { return m_referenceScale; }

    // Told when the map should be drawn again (Refresh, Update) and when the
    // modes have changed (EndModeUpdate); for the window that shows the map.
    void setRefreshHandler(std::function<void()> handler) { m_refreshHandler = std::move(handler); }
    void setModesChangedHandler(std::function<void()> handler) { m_modesChangedHandler = std::move(handler); }
    void notifyRefresh() const;

private:
    // Where caption index of owner goes, offset model units from it, and its kind.
    QPointF labelPlace(FeatureStore::Row owner, std::int32_t index, double offset, std::int32_t& kind) const;

    friend class MapLayer;
    friend class Feature;
    void forgetObject(FeatureStore::Row row) const { m_liveObjects.erase(row); }
    // Called by MapLayer::addRow: the new row of the layer's feature. Raises
    // EMapError for an id of 0 or one the map has.
    FeatureStore::Row appendRow(
        MapLayer* layer, std::int32_t id, std::int32_t kind, const QPointF* points, qsizetype count)
    {
        return MapModel::appendRow(layer->slot(), id, kind, points, count);
    }
    // MapModel::addLayer: a layer of this map, last in its group.
    LayerModel* makeLayer(LayerModel::Type type, std::int32_t id, const QString& name, LayerModel* parent) override;

    ComPtr<MapContainer> m_view;
    ComPtr<MapModes> m_modes;
    ComPtr<Menus> m_menus;
    ComPtr<Actions> m_actions;
    ComPtr<MapLayer> m_root;
    QList<MapLayer*> m_layers;
    QHash<std::int32_t, MapLayer*> m_layerById;
    MapLayer* m_activeLayer = nullptr;
    // Every living Feature object by row, and those the map keeps.
    mutable std::unordered_map<FeatureStore::Row, Feature*> m_liveObjects;
    mutable std::unordered_map<FeatureStore::Row, ComPtr<Feature>> m_objects;
    int m_modeUpdateCount = 0;
    int m_updateCount = 0;
    int m_beforeCommandCount = 0;
    int m_refreshCount = 0;
    std::int32_t m_coordinateSystem = 0;
    std::int32_t m_referenceScale = 0;
    std::function<void()> m_refreshHandler;
    std::function<void()> m_modesChangedHandler;
};
