#pragma once

// Which captions of a map file are stale: results of inputs that changed
// after they were written. A map file keeps them in one named value of
// "values", so that a GeoJSON reader sees nothing new among the features and
// an older Geldarro keeps the value as any other:
//
//   "GeldarroStaleLabels": "<ids>;<digest>"
//
// <ids> are the captions' feature ids in ascending runs, "first-last" or a
// lone "id", separated by commas; <digest> is 16 lowercase hexadecimal digits
// of a 64-bit FNV-1a hash over each listed caption in that order: its id as
// 4 bytes and its text's length as 4 bytes (both little-endian), then the
// text in UTF-8. A caption left out is current when the file is read. A
// value that does not fit the map (an id of no caption, a caption with
// another text, a count past the map's features), as when a program that
// does not know it calculated the map again and kept it, is let go: the
// captions are then all current, as they were before this value existed.

#include "host/map/MapFile.h"

#include <QList>
#include <QString>

class FeatureStore;
class LayerModel;

// The named value's name; a value of this name is the map's own, never one
// of the values a reader hands on or a writer takes.
extern const QString StaleCaptionsValueName;

// The value telling the stale captions among those on layers, or an empty
// string when none is stale.
QString staleCaptionsValue(const FeatureStore& store, const QList<const LayerModel*>& layers);

// Takes the value of the stale captions out of values and settles the
// state of every caption of map (FeatureStore::settleReadCaptions): those it
// lists stale, the others current.
void settleReadCaptions(MapModel& map, MapValueList& values);
