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
// of a 64-bit hash h over each listed caption in that order: h starts as
// 0xcbf29ce484222325 and takes in a word w as h = (h ^ w) * 0x9e3779b97f4a7c15,
// then h ^= h >> 29 (modulo 2^64); a caption gives the word id | length << 32
// (the length of its text in UTF-8 bytes), then its text's bytes as
// little-endian words of 8, the last one filled up with zeros. A caption left
// out is current when the file is read. A value that does not fit the map (an
// id of no caption, a caption with another text, a count past the map's
// features), as when a program that does not know it calculated the map
// again and kept it, is let go: the captions are then all current, as they
// were before this value existed.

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
