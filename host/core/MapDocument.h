#pragma once

// The host's maps in map files: a file read into a new Map with its caption
// and named values, and a Map written with a project map's caption and
// named values. The files themselves are host/map's MapFile.h.

#include "host/core/HostObject.h"
#include "host/core/Map.h"
#include "host/map/MapFile.h"

#include <QByteArray>
#include <QList>
#include <QRectF>
#include <QString>

#include <cstdio>
#include <optional>
#include <utility>

class NamedValues;
class ProjectMap;

struct MapDocument
{
    QString caption;
    ComPtr<Map> map;
    // The map's named values in the order of the file.
    MapValueList values;
    // The map's extent as read, as Map::extent gives it but for the sign of
    // a zero: found while the positions went by, where a walk over the map's
    // rows after reading would wait for every one of them again.
    std::optional<QRectF> extent;
};

// A map from the text of a map file; sourceName names it in messages.
MapDocument parseMapDocument(QByteArray text, const QString& sourceName);
// A map from a map file, read as a stream: the file is never held whole.
// Only a regular file is read.
MapDocument readMapFile(const QString& fileName);

// The text of a map file: the caption, the map's layers and features with
// their captions, and the values (none when null). A coordinate beyond the
// bound raises EMapFileError "объект <id>: координата ...".
QByteArray mapDocumentText(const QString& caption, const Map& map, const NamedValues* values);
// The same text written to a stream as it is made; raises EMapFileError when
// the stream takes it not, or for such a coordinate: "стандартный вывод: не
// удаётся записать карту: " and what.
void writeMapDocument(std::FILE* out, const QString& caption, const Map& map, const NamedValues* values);
// Written through a temporary file that replaces fileName only when complete;
// EMapFileError "<fileName>: не удаётся записать: " and what otherwise. A
// thread lent through help makes features beside the saving one.
void writeMapFile(const QString& fileName, const QString& caption, const Map& map, const NamedValues* values,
    BlockHelp* help = nullptr);
// The same into output, which fileName opened: put in place by the caller's
// commit, or dropped.
void writeMapFile(WholeFileOutput& output, const QString& fileName, const QString& caption, const Map& map,
    const NamedValues* values, BlockHelp* help = nullptr);
// The item's caption, map and named values.
void writeMapFile(const QString& fileName, const ProjectMap& item);
