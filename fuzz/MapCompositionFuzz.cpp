// The map's composition document as the map window reads it beside a map
// (NAME.cmp): the first input byte picks the container (its value modulo 3:
// 0 a compound file, 1 the XML form, 2 a SQLite database holding a database
// depot), the rest is the container's bytes, read into a TMapComposition over
// a small map of two graphic layers in a group. Whatever the bytes, reading
// ends in the library's own exceptions or in a composition whose kept view
// is sound (no view, or one IsSoundView takes), whose map layers draw graphic
// layers of this map or none, and which writes itself again. The corpus
// keeps documents the reader refuses (refused-*): counts and scales no sound
// document holds, in each container, and compound-file header counts past
// the file's end.

#include "FuzzCompositions.h"
#include "host/app/GeoJsonLayers.h"
#include "host/core/Layers.h"
#include "host/core/Map.h"
#include "host/core/MapDocument.h"
#include "sx/compositions/FolderLayers.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace {

const char mapText[] = R"({"type": "FeatureCollection", "name": "Fuzz",
  "layers": [
    {"id": 1, "name": "Сети", "kind": "group", "visible": true},
    {"id": 2, "name": "Тепловая сеть", "kind": 5, "visible": true, "group": 1},
    {"id": 3, "name": "Здания", "kind": 5, "visible": false}],
  "features": [
    {"type": "Feature", "id": 1, "properties": {"layer": 2, "kind": 152, "Name": "К"},
     "geometry": {"type": "Point", "coordinates": [0.0, 0.0]}},
    {"type": "Feature", "id": 2, "properties": {"layer": 2, "kind": 36, "Name": "Т"},
     "geometry": {"type": "LineString", "coordinates": [[0.0, 0.0], [70.0, 4.0]]}},
    {"type": "Feature", "id": 3, "properties": {"layer": 3, "kind": 152},
     "geometry": {"type": "Point", "coordinates": [30.0, 20.0]}}]})";

void visit(TCompositionLayer* layer, const std::function<void(TCompositionLayer*)>& each)
{
    each(layer);
    if (auto* folder = dynamic_cast<TFolderLayer*>(layer)) {
        for (int i = 0; i < folder->Count(); ++i) {
            visit(folder->Layers(i), each);
        }
    }
}

// The map, read once: every input is read over the same map.
const MapDocument& fuzzMap()
{
    static const MapDocument document = parseMapDocument(QByteArray(mapText), QStringLiteral("map"));
    return document;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    InitializeFuzzCompositions(argc, argv);
    RegisterGeoJsonLayerClasses();
    fuzzMap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Map* map = fuzzMap().map.get();
    TMapComposition composition(map);
    if (!LoadFuzzComposition(composition, data, size)) {
        return 0;
    }
    // As the window goes on after reading: the map's layers no layer draws come in.
    composition.AddMissingMapLayers();
    const bool noView = composition.ViewScale == 0 && composition.ViewCenter.X == 0 && composition.ViewCenter.Y == 0;
    const bool soundView = IsSoundView(composition.ViewCenter, composition.ViewScale);
    if (!noView && !soundView) {
        __builtin_trap();
    }
    TCompositionPage* page = composition.GetActivePage();
    if (!page || !page->RootFolder()) {
        __builtin_trap();
    }
    visit(page->RootFolder(), [map](TCompositionLayer* layer) {
        if (auto* geo = dynamic_cast<TGeoJsonLayer*>(layer)) {
            const MapLayer* drawn = geo->mapLayer();
            if (drawn && (map->layer(geo->mapLayerId()) != drawn || drawn->isGroup())) {
                __builtin_trap();
            }
        }
    });
    SaveFuzzComposition(composition);
    return 0;
}
