#pragma once

// The standard parts of a saved document in a depot directory: property
// streams stored as depot streams, "DocumentInfo" (which application and
// version wrote the document), "DocumentPreview" (a PNG picture of it), and the
// export of a whole depot into one property stream:
//    "Depot-DirItemCount"      integer, the elements of the directory
//    "Depot-DirItem-<i>"       section per element i whose kind is not 0:
//        "Depot-DirItemName"   string
//        "Depot-DirItemType"   integer 1 directory, 2 stream, 3 property stream
//        kind 1: the directory's export; kind 2: "Depot-BinaryStream", the
//        bytes; kind 3: the items of the property stream with their sections.

#include "sx/base/Depots.h"

#include <QString>

#include <memory>

class QImage;
class TDepotDir;
class TPropertyStream;
class TPropertyStreamClass;

// A new depot stream Name (replacing one) with a property stream open on it
// for writing; freeing the property stream releases the depot stream.
std::unique_ptr<TPropertyStream> CreateDepotPropertyStream(TDepotDir& dir, const QString& name,
    const QString& rootName = QString(), const TPropertyStreamClass* streamClass = nullptr);
// The property stream on an existing depot stream; false and none when the
// depot stream is missing and not created.
bool OpenDepotPropertyStream(TDepotDir& dir, const QString& name, std::unique_ptr<TPropertyStream>& stream,
    bool createIfMissing, bool raiseIfMissing, const TPropertyStreamClass* streamClass = nullptr,
    const QString& rootName = QString());

// A new "DocumentInfo" stream with the items of the writing application;
// the open stream is returned for the caller's own items.
std::unique_ptr<TPropertyStream> WriteDocumentInfo(TDepotDir& dir, const QString& application,
    const QString& documentType, const QString& company, const QString& author, const QString& description,
    const QString& caption);
// A null or empty image writes nothing; else a "DocumentPreview" stream of PNG bytes.
void WriteDocumentPreview(TDepotDir& dir, const QImage* bitmap);

// The export of one directory into the current section of the stream.
void ExportDepotDir(TDepotDir& dir, TPropertyStream& stream);
