#include "plugin/PNNetBuild.h"

#include "host/api/HostCalls.h"
#include "plugin/PNGisAdapter.h"

namespace {

constexpr std::int32_t PipeLayerKind = 5;

QString noPipeLayerText()
{
    return QStringLiteral("На карте отсутствует слой трубопроводной схемы");
}

ComPtr<IMap> activeMap(TFlowGisAdapter* adapter)
{
    const ComPtr<IApplication>& application = adapter->Application();
    const ComPtr<IDispatch> window = hostCall(application, &IApplication::get_ActiveMapWindow);
    ComPtr<IMap> map = hostCall(application, &IApplication::get_ActiveMap);
    if (!window || !map) {
        OleCheck(E_POINTER);
    }
    return map;
}

void collectPipeLayers(IGroupLayer* group, QList<std::int32_t>& ids)
{
    const std::int32_t count = hostCall(group, &IGroupLayer::get_Count);
    for (std::int32_t i = 0; i < count; ++i) {
        const ComPtr<IMapLayer> layer = hostCall(group, &IGroupLayer::get_Child, i);
        if (const ComPtr<IGroupLayer> child = layer.query<IGroupLayer>()) {
            if (hostCall(child, &IGroupLayer::get_Visible)) {
                collectPipeLayers(child.get(), ids);
            }
        } else if (const ComPtr<IGraphicLayer> pipes = IsPipeLayer(layer.get())) {
            ids.append(hostCall(pipes, &IGraphicLayer::get_Identifier));
        }
    }
}

} // namespace

TPipeLayerIDsArray::TPipeLayerIDsArray(TFlowGisAdapter* adapter)
    : m_adapter(adapter)
{
}

void TPipeLayerIDsArray::Rebuild(bool raiseIfNone)
{
    m_ids.clear();
    try {
        const ComPtr<IMap> map = activeMap(m_adapter);
        const ComPtr<IGroupLayer> root = hostCall(map, &IMap::get_LayerRoot);
        collectPipeLayers(root.get(), m_ids);
    } catch (const Exception& e) {
        m_ids.clear();
        throw ENetBuildError(e.message() + noPipeLayerText());
    }
    if (m_ids.isEmpty() && raiseIfNone) {
        throw ENetBuildError(noPipeLayerText());
    }
}

ComPtr<IGraphicLayer> TPipeLayerIDsArray::LayerAt(int index) const
{
    const ComPtr<IMap> map = hostCall(m_adapter->Application(), &IApplication::get_ActiveMap);
    const ComPtr<IMapLayer> layer = hostCall(map, &IMap::get_LayerById, m_ids.at(index));
    ComPtr<IGraphicLayer> graphic = layer.query<IGraphicLayer>();
    if (!graphic) {
        OleCheck(E_NOINTERFACE);
    }
    return graphic;
}

ComPtr<IGraphicLayer> IsPipeLayer(IMapLayer* layer)
{
    if (!layer) {
        return nullptr;
    }
    ComPtr<IGraphicLayer> graphic = queryInterface<IGraphicLayer>(layer);
    if (!graphic || !hostCall(graphic, &IGraphicLayer::get_Visible)
        || hostCall(graphic, &IGraphicLayer::get_Kind) != PipeLayerKind) {
        return nullptr;
    }
    const ComPtr<ILayerFeatures> features = hostCall(graphic, &IGraphicLayer::get_Features);
    const ComPtr<ILayerTheme> theme = hostCall(features, &ILayerFeatures::get_Theme);
    if (!theme || hostCall(theme, &ILayerTheme::get_Name) != QString::fromUtf16(HeatNetworkTheme)) {
        return nullptr;
    }
    return graphic;
}
