#pragma once

// The composition document: a depot with three streams in its root,
//
//     "DocumentInfo"      property stream: the summary (WriteDocumentInfo,
//                         application "StreamType", document type "Document")
//     "DocumentPreview"   bytes: a PNG picture of the content; absent when
//                         none could be drawn
//     "Content"           property stream: the composition
//
// in one of three containers, chosen by the file name:
//
//     extension equal to XMLExtension (".XML", any case)
//                         an XML property stream with the root element
//                         "Brennovik-Composition" holding the dump of a memory
//                         depot ("Depot-DirItemCount", "Depot-DirItem-<i>"
//                         sections with "Depot-DirItemName",
//                         "Depot-DirItemType" and the items of each stream)
//     first character ":" a database depot
//     anything else       a compound file
//
// "Content", in order: the composition's keys
//
//     "Caption" "Author" "Company" "Description"   strings, default empty
//     "BackColor"          integer, default 16777215
//     "ShowScrollBars"     Boolean, default True
//     "Preview"            picture, only when one could be drawn
//     "SourceUnit" "DistanceUnit" "SquareUnit"     integers (bytes), default 0
//     "MinScale"           float, default 1e-33
//     "MaxScale"           float, default 1e33
//     "Bookmarks"          section (Bookmarks.h)
//     "SystemAxes"         integer (byte), default 0
//     "SystemAxesRotation" float (radians), default 0
//     "StandardScales"     section (Bookmarks.h)
//     "Depository"         section, only when the composition has one
//
// then the keys descendants append, then "Extenders" (a section per extender,
// named by it; only when there are extenders) and "CustomData" (only when
// OnSave is set). There is no version key: a reader takes the default of every
// missing key.
//
// An existing document is kept as a backup with "~" appended to its
// extension; the new file takes the place of the old one only when it is
// complete, so a save that fails or is killed leaves the old document whole.

#include "sx/base/FileClients.h"
#include "sx/compositions/Compositions.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <functional>
#include <memory>

class TComposition;
class TPropertyStream;

// The root element of the XML form and the composition's document type.
inline constexpr char16_t CompositionDocumentType[] = u"Brennovik-Composition";

enum TCompositionContainer : std::uint8_t { ccCompoundFile, ccXMLFile, ccDatabaseDepot };

// The container a composition with that XML extension is saved in under the name.
TCompositionContainer CompositionContainerOf(const QString& fileName, const QString& xmlExtension);

// Writes the document into the container the name calls for (SaveToFile).
void WriteCompositionDocument(TComposition& composition, const QString& fileName);

// Opens a document of any of the three containers and reads its "Content"
// into the composition, which then carries the name and is not modified.
// EStorageError or EPropertyStream when it cannot be read; ECompositionError
// "Документ не содержит описания композиции" when it has no "Content".
void LoadCompositionDocument(TComposition& composition, const QString& fileName);

// The same from the bytes of a container: a compound file, an XML file, or a
// SQLite database holding the database depot Name (stored in a temporary file
// for the time of the read).
void LoadCompositionFromBytes(TComposition& composition, const QByteArray& bytes, TCompositionContainer container,
    const QString& depotName = QStringLiteral("Composition"));

// The summary of a content stream: the four texts, the background colour and
// the preview (a null image when none is stored); true when a preview was read.
bool ReadCompositionSummary(TPropertyStream& stream, QImage& preview, QString& caption, QString& author,
    QString& company, QString& description, TColor& backColor);

// The file-manager type of composition documents, registered on first call.
int CompositionFileType();

// Makes composition documents for the file manager; Make gives the class of
// the documents (TComposition when not set).
class TCompositionFileCreator : public TFileClientCreator
{
public:
    using TMake = std::function<std::unique_ptr<TComposition>()>;
    explicit TCompositionFileCreator(TMake make = {});

    std::unique_ptr<TFileClientDocument> CreateFromFile(const QString& fileName, const QString& params) const override;
    std::unique_ptr<TFileClientDocument> CreateFromStream(QIODevice& stream, const QString& params) const override;
    std::unique_ptr<TFileClientDocument> CreateNewFile(const QString& fileName, int flags) const override;
    std::unique_ptr<TFileClientDocument> CreateNewInMemory(int flags) const override;
    std::unique_ptr<TFileClientDocument> CreateCopy(
        TFileClientDocument& document, const QString& params) const override;

private:
    std::unique_ptr<TComposition> make() const;
    TMake m_make;
};
