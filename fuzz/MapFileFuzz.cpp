// Map files as a user may be handed them: whatever the bytes, reading ends in
// a map or in the reader's own error, and a map that reads is searched as the
// calculation searches it and written back. Anything else (a crash, a hang,
// memory without bound, a sanitizer report) is a finding.

#include "host/core/GraphService.h"
#include "host/core/MapDocument.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

// A text this much longer is scanned on a thread of its own, its usual
// features read whole, where a short one is parsed by rapidjson alone.
constexpr qsizetype LongTextPadding = 300000;

// Whether this input is read long as well: one in four, chosen by its
// bytes, as a long read costs several short ones.
bool readLongToo(const std::uint8_t* data, std::size_t size)
{
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) {
        hash = (hash ^ data[i]) * 16777619u;
    }
    return hash % 4 == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    MapDocument document;
    bool read = true;
    try {
        document = parseMapDocument(text, QStringLiteral("map"));
    } catch (const EMapFileError&) {
        read = false;
    }
    // The same text made long, trailing blanks changing nothing, reads to the
    // same map, or fails as well.
    if (readLongToo(data, size)) {
        // Kept from input to input, so that each does not allocate and fill it again.
        static QByteArray longText;
        longText.resize(0);
        longText.append(text);
        longText.append(LongTextPadding, ' ');
        MapDocument longDocument;
        bool longRead = true;
        try {
            longDocument = parseMapDocument(longText, QStringLiteral("map"));
        } catch (const EMapFileError&) {
            longRead = false;
        }
        if (longRead != read
            || (read
                && mapDocumentText(longDocument.caption, *longDocument.map, nullptr)
                    != mapDocumentText(document.caption, *document.map, nullptr))) {
            std::abort();
        }
    }
    if (!read) {
        return 0;
    }
    const ComPtr<GraphService> service = makeComObject<GraphService>(document.map.get());
    for (MapLayer* layer : document.map->layers()) {
        if (!layer->isGroup()) {
            // A graphic layer as the plug-in holds it.
            IMapLayer* graphic = static_cast<IGraphicLayer*>(layer);
            IGraphEntry* entry = nullptr;
            if (SUCCEEDED(service->AddLabelEntry(graphic, &entry)) && entry) {
                entry->Release();
            }
            if (SUCCEEDED(service->AddEntry(graphic, 0, &entry)) && entry) {
                entry->Release();
            }
        }
    }
    // Every line an edge and every point a node: the search sees all the map has.
    service->put_UseEntries(false);
    const QRectF extent = document.map->extent();
    for (const QPointF at : {extent.topLeft(), extent.center()}) {
        if (const ComPtr<Graph> graph = service->search(at, 1.0, GraphService::Search::Nearest)) {
            for (std::int32_t item = 0; item < graph->itemCount(); ++item) {
                graph->SetItemLabel(item, QStringLiteral("?"), 0);
            }
        }
    }
    const QByteArray written = mapDocumentText(document.caption, *document.map, nullptr);
    // What was written reads again, unless a caption made beside a feature at
    // the very edge of the coordinates' range lies beyond it.
    const QRectF after = document.map->extent();
    if (std::max({std::abs(after.left()), std::abs(after.right()), std::abs(after.top()), std::abs(after.bottom())})
        > 1e15 - 1e9) {
        return 0;
    }
    try {
        parseMapDocument(written, QStringLiteral("written"));
    } catch (const EMapFileError&) {
        std::abort();
    }
    return 0;
}
