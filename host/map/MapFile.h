#pragma once

// Map files: one map as a GeoJSON FeatureCollection (RFC 7946), so that other
// GIS programs open it too, with the host's own members beside "features":
//
//   "name"    the map's caption
//   "layers"  the layer tree, each layer listed after its group:
//             {"id", "name", "theme", "kind", "visible", "group"}; "kind" is the
//             host's layer kind (5 for typed network objects) or "group";
//             "group" is the id of the group the layer lies in (the root when
//             absent); "theme", "kind" and "visible" may be left out (none, 5,
//             true)
//   "values"  the map's named values ("UseTorrevane", ...), and the map's
//             own "GeldarroStaleLabels" while a label is stale
//             (StaleCaptions.h)
//
// Each feature has an integer "id" and "properties" with "layer" (a layer
// id), "kind" (the object-type code) and the attributes by name. Points are
// nodes, consumers, sources and valves; LineStrings pipes and pumps; a feature
// may have no geometry (null). A caption (kinds 20 to 22) is a Point with
// "owner" (the id of the feature it captions), "index" and "text".
//
// What the host does not model is not kept: a third coordinate of a position
// (heights are attributes here), and members of the collection other than
// those above ("bbox", "crs"). An attribute that is a JSON object is refused
// rather than dropped.
//
// A coordinate lies within ±MaxMapCoordinate: a file with another is
// refused, and a map with one is not written.
//
// Saving goes through a temporary file that replaces the old one only when
// complete, so that a failed save never destroys the map. Named values whose
// names end in "Cookie" are subscriptions of the running session and are not
// saved.
//
// The reader and the writer know the map as its model (MapModel.h); the
// host's maps are read and written through host/core's MapDocument.h.

#include "host/map/MapModel.h"
#include "platform/com/OleAuto.h"
#include "platform/core/Exception.h"

#include <QByteArray>
#include <QList>
#include <QRectF>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <utility>

class BlockHelp;
class WholeFileOutput;

// A map file that cannot be read or written. The message starts with the
// file's name and says what is wrong.
TV_DECLARE_EXCEPTION(EMapFileError, Exception);

// The map's named values in the order of the file.
using MapValueList = QList<std::pair<QString, OleVariant>>;

// The empty map a reading fills, made anew each time the reader starts the
// text again (the one made before is then let go).
using NewMapModel = std::function<MapModel&()>;

// A map file as read: its caption, the map (the last newMap made) and its
// named values.
struct MapFileContents
{
    QString caption;
    MapModel* map = nullptr;
    MapValueList values;
    // The extent of the positions read, as the host's map gives it but for
    // the sign of a zero: found while the positions went by, where a walk
    // over the map's rows after reading would wait for every one of them again.
    std::optional<QRectF> extent;
};

// Reads the text of a map file into a map newMap makes; sourceName names
// it in messages.
MapFileContents parseMapText(QByteArray text, const QString& sourceName, const NewMapModel& newMap);
// The same from a map file, read as a stream: the file is never held whole.
// Only a regular file is read.
MapFileContents readMapModel(const QString& fileName, const NewMapModel& newMap);

// The text of a map file: the caption, the map's layers and features with
// their captions, and the values. A coordinate beyond the bound raises
// EMapFileError "объект <id>: координата ...".
QByteArray mapText(const QString& caption, const MapModel& map, const MapValueList& values);
// The same text written to a stream as it is made; raises EMapFileError when
// the stream takes it not, or for such a coordinate: "стандартный вывод: не
// удаётся записать карту: " and what.
void writeMapText(std::FILE* out, const QString& caption, const MapModel& map, const MapValueList& values);
// Written through a temporary file that replaces fileName only when complete;
// EMapFileError "<fileName>: не удаётся записать: " and what otherwise. A
// thread lent through help makes features beside the saving one.
void writeMapModel(const QString& fileName, const QString& caption, const MapModel& map, const MapValueList& values,
    BlockHelp* help = nullptr);
// The same text into output, which fileName opened and the caller puts in
// place (commit) or drops: a map written while it is not yet known whether
// it is wanted. EMapFileError as writeMapModel raises it, output then dropped.
void writeMapModel(WholeFileOutput& output, const QString& fileName, const QString& caption, const MapModel& map,
    const MapValueList& values, BlockHelp* help = nullptr);
// Puts output, which writeMapModel wrote, in fileName's place; EMapFileError
// as writeMapModel raises it, the old file then whole.
void commitMapModel(WholeFileOutput& output, const QString& fileName);

// The text of a finite number as map files hold it, the shortest that reads
// back as value, in the form std::to_chars gives it, at out, which has room
// for MapNumberLongest bytes; its end.
constexpr std::size_t MapNumberLongest = 32;
char* mapNumberText(char* out, double value);
// The text of a whole number at out, with room for MapIntegerLongest bytes; its end.
constexpr std::size_t MapIntegerLongest = 20;
char* mapIntegerText(char* out, std::int64_t value);

// "координата <value> вне допустимого диапазона (±1e15)", what the reader
// and the writer say of a coordinate beyond ±MaxMapCoordinate.
QString coordinateOutOfRangeText(double value);

// Whether a named value is kept in map files.
bool isSavedValueName(const QString& name);
