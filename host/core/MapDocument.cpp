// The host's maps read from and written to map files through the map model.

#include "host/core/MapDocument.h"

#include "host/core/NamedValues.h"
#include "host/core/ProjectMap.h"

namespace {

// A reading into a new Map of the document's, made again for each pass of
// the reader (the one before let go first).
NewMapModel intoDocument(MapDocument& document)
{
    return [&document]() -> MapModel& {
        document.map = nullptr;
        document.map = makeComObject<Map>();
        return *document.map;
    };
}

MapDocument documentOf(MapFileContents contents, MapDocument document)
{
    document.caption = std::move(contents.caption);
    document.values = std::move(contents.values);
    document.extent = contents.extent;
    return document;
}

// The values a map file keeps, in the order of their names.
MapValueList valueList(const NamedValues* values)
{
    MapValueList list;
    if (values) {
        for (const QString& name : values->names()) {
            list.append({name, values->value(name)});
        }
    }
    return list;
}

} // namespace

MapDocument parseMapDocument(QByteArray text, const QString& sourceName)
{
    MapDocument document;
    MapFileContents contents = parseMapText(std::move(text), sourceName, intoDocument(document));
    return documentOf(std::move(contents), std::move(document));
}

MapDocument readMapFile(const QString& fileName)
{
    MapDocument document;
    MapFileContents contents = readMapModel(fileName, intoDocument(document));
    return documentOf(std::move(contents), std::move(document));
}

QByteArray mapDocumentText(const QString& caption, const Map& map, const NamedValues* values)
{
    return mapText(caption, map, valueList(values));
}

void writeMapDocument(std::FILE* out, const QString& caption, const Map& map, const NamedValues* values)
{
    writeMapText(out, caption, map, valueList(values));
}

void writeMapFile(
    const QString& fileName, const QString& caption, const Map& map, const NamedValues* values, BlockHelp* help)
{
    writeMapModel(fileName, caption, map, valueList(values), help);
}

void writeMapFile(WholeFileOutput& output, const QString& fileName, const QString& caption, const Map& map,
    const NamedValues* values, BlockHelp* help)
{
    writeMapModel(output, fileName, caption, map, valueList(values), help);
}

void writeMapFile(const QString& fileName, const ProjectMap& item)
{
    writeMapFile(fileName, item.caption(), *item.map(), item.namedValues());
}
