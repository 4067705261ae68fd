/*
 * Saves and loads composition documents in three containers: a database depot, an XML file and a
 * compound file. Saving builds a tree in a memory depot whose "Content" property stream comes from
 * SaveContentItems, then moves that tree into the container the file name selects. Loading finds
 * the same stream again and hands it to LoadFromPropertyStream, which reads the fields, the
 * extenders and the custom data in that order. SaveToStream and CreateFromStream skip the
 * container and exchange the bare content, which is how documents are copied. The file creator at
 * the end connects all this to the file manager.
 */
#include "sx/compositions/CompositionDocs.h"

#include "platform/core/WholeFile.h"
#include "sx/base/DBDepots.h"
#include "sx/base/Depots.h"
#include "sx/base/DocInfo.h"
#include "sx/base/FileManager.h"
#include "sx/base/PrpStrms.h"
#include "sx/base/PrpStrmsXML.h"
#include "sx/base/SStreams.h"
#include "sx/compositions/Bookmarks.h"
#include "sx/compositions/Compositions.h"
#include "sx/figures/Deposits.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <algorithm>

namespace {

// The writer and both readers, for depots and for XML, look the stream up by this name; changing
// it would make existing documents unreadable.
QString contentName()
{
    return QStringLiteral("Content");
}

// Units beyond the table come only from damaged files; they read as the
// abstract unit, which every conversion knows.
TLengthUnit readUnit(TPropertyStream& stream, const QString& name)
{
    const std::uint8_t value = ReadByteItem(stream, name, 0);
    return value <= luNauticalMile ? TLengthUnit(value) : luAbstract;
}

void writeTree(TComposition& composition, TDepotDir& root)
{
    WriteDocumentInfo(root, QStringLiteral("StreamType"), QStringLiteral("Document"), composition.Company(),
        composition.Author(), composition.Description(), composition.Caption());
    const QImage preview = composition.MakePreview();
    WriteDocumentPreview(root, &preview);
    // The property stream is local, so it is destroyed before the callers copy, export or save the
    // tree.
    std::unique_ptr<TPropertyStream> content = CreateDepotPropertyStream(root, contentName());
    composition.SaveContentItems(*content);
}

// Copies a finished tree into a depot, streams as bytes (the depots tell
// property streams by their content).
void copyDepotDir(TDepotDir& from, TDepotDir& to)
{
    // Recurses into directories, so the target gets the same nesting as the source. Each stream is
    // held in memory whole while it is copied, and items of other kinds are passed over.
    const int count = from.GetItemCount();
    for (int i = 0; i < count; ++i) {
        QString name;
        int kind = dikNone;
        from.GetItem(i, name, kind);
        if (kind == dikDir) {
            std::unique_ptr<TDepotDir> source;
            if (from.OpenDir(name, source, false, true)) {
                copyDepotDir(*source, *to.CreateDir(name));
            }
        } else if (kind == dikStream || kind == dikPropertyStream) {
            std::unique_ptr<QIODevice> source;
            if (from.OpenStream(name, source, false, true)) {
                const QByteArray bytes = source->readAll();
                std::unique_ptr<QIODevice> target = to.CreateStream(name);
                WriteStreamBuffer(*target, bytes.constData(), bytes.size());
            }
        }
    }
}

// The section of the XML dump that holds the property stream Name, entered; false when there is none.
bool openDumpedStream(TPropertyStream& stream, const QString& name)
{
    // The hyphen at the end matters: it keeps "Depot-DirItemName" and "Depot-DirItemType", which
    // describe an item, from matching as items themselves.
    const QString prefix = QStringLiteral("Depot-DirItem-");
    const int count = stream.ItemCount();
    for (int i = 0; i < count; ++i) {
        std::uint8_t type = 0;
        QString item;
        if (!stream.GetItemInfo(i, type, item) || type != psiSection || !item.startsWith(prefix)) {
            continue;
        }
        if (!stream.OpenSection(item)) {
            continue;
        }
        // Both the name and the kind must match, so a directory or plain stream called "Content"
        // is not taken for the document's content.
        if (stream.ReadString(QStringLiteral("Depot-DirItemName"), QString()) == name
            && stream.ReadInteger(QStringLiteral("Depot-DirItemType"), 0) == dikPropertyStream) {
            // The section is left entered on purpose: the caller reads the content from it and has
            // to call CloseSection, as loadFromXML does.
            return true;
        }
        // A section that does not match must be left before the next turn, because GetItemInfo
        // counts items of the current section.
        stream.CloseSection();
    }
    return false;
}

[[noreturn]] void RaiseNoContent()
{
    throw ECompositionError(QStringLiteral("Документ не содержит описания композиции"));
}

void loadFromDepot(TComposition& composition, TDepot& depot)
{
    std::unique_ptr<TPropertyStream> content;
    if (!OpenDepotPropertyStream(*depot.GetRoot(), contentName(), content, false, false) || !content) {
        RaiseNoContent();
    }
    composition.LoadFromPropertyStream(*content);
}

void loadFromXML(TComposition& composition, TPropertyStream& stream)
{
    if (!openDumpedStream(stream, contentName())) {
        RaiseNoContent();
    }
    composition.LoadFromPropertyStream(stream);
    // Balances the section openDumpedStream left entered.
    stream.CloseSection();
}

} // namespace

// ---------------------------------------------------------------------------
// The composition's writers and readers

void TComposition::Save()
{
    // Passing its own name makes SaveAs skip the ccFileName notice and only write and clear the
    // modified state.
    SaveAs(m_fileName);
}

void TComposition::SaveAs(const QString& fileName)
{
    SaveToFile(fileName);
    // Only a save that succeeded names the document and clears its state.
    if (fileName != m_fileName) {
        m_fileName = fileName;
        Changed(ccFileName);
    }
    SetModified(false);
}

// Sets the name without a ccFileName notice, unlike SaveAs. The loaders and CreateNewFile use it
// to name a document they have just filled or made.
void TComposition::SetFileName(const QString& fileName)
{
    m_fileName = fileName;
}

void TComposition::SaveToFile(const QString& fileName)
{
    BeforeSave();
    // The directory is known only while the document is being written: "/maps/town.cmp" gives
    // "/maps/". The guard clears it on return and also when writing throws, so a failed save
    // leaves no stale directory behind.
    m_saveDirectory = QFileInfo(fileName).absolutePath() + u'/';
    auto reset = qScopeGuard([this] { m_saveDirectory.clear(); });
    WriteCompositionDocument(*this, fileName);
}

void TComposition::SaveToStream(QIODevice& stream)
{
    BeforeSave();
    // A bare stream has no place on disk, so no directory may be in force while the content is
    // written.
    m_saveDirectory.clear();
    std::unique_ptr<TPropertyStream> ps = OpenPropertyStreamOnStream(stream, QString(), false);
    SaveContentItems(*ps);
}

// Everything that belongs to the content passes through here, for files and bare streams alike.
// Extenders are stored in sections under their own names, so loading does not depend on their
// order. Anything added here needs its counterpart in LoadFromPropertyStream.
void TComposition::SaveContentItems(TPropertyStream& stream)
{
    SaveContent(stream);
    if (ExtenderCount() > 0) {
        TStreamSection extenders = TStreamSection::Begin(stream, QStringLiteral("Extenders"));
        for (const auto& [name, extender] : m_extenders) {
            TStreamSection section = TStreamSection::Begin(stream, name);
            extender->Save(stream);
            section.Close();
        }
        extenders.Close();
    }
    if (OnSave) {
        TStreamSection section = TStreamSection::Begin(stream, QStringLiteral("CustomData"));
        OnSave(this, stream);
        section.Close();
    }
}

// The last argument of most writers is the default, and it has to equal the one used by
// LoadContent or ReadCompositionSummary. An item missing from the stream reads as that default, so
// changing one side alone would alter documents silently.
void TComposition::SaveContent(TPropertyStream& stream)
{
    stream.WriteString(QStringLiteral("Caption"), m_caption, QString());
    stream.WriteString(QStringLiteral("Author"), m_author, QString());
    stream.WriteString(QStringLiteral("Company"), m_company, QString());
    stream.WriteString(QStringLiteral("Description"), m_description, QString());
    stream.WriteInteger(QStringLiteral("BackColor"), std::int32_t(m_backColor), std::int32_t(DefaultBackColor));
    stream.WriteBoolean(QStringLiteral("ShowScrollBars"), m_showScrollBars, true);
    // The refresh comes before the null test, so the test sees the current picture. With a null
    // preview no item is written, and ReadCompositionSummary then reports that there is none.
    UpdatePreview();
    if (!m_preview.isNull()) {
        TBitmap bitmap;
        bitmap.SetImage(m_preview);
        stream.WritePicture(QStringLiteral("Preview"), bitmap);
    }
    WriteByteItem(stream, QStringLiteral("SourceUnit"), m_sourceUnit, 0);
    WriteByteItem(stream, QStringLiteral("DistanceUnit"), m_distanceUnit, 0);
    WriteByteItem(stream, QStringLiteral("SquareUnit"), m_squareUnit, 0);
    stream.WriteFloatDef(QStringLiteral("MinScale"), m_minScale, DefaultMinScale);
    stream.WriteFloatDef(QStringLiteral("MaxScale"), m_maxScale, DefaultMaxScale);
    m_bookmarks->SaveToStream(stream);
    WriteByteItem(stream, QStringLiteral("SystemAxes"), m_systemAxes, 0);
    stream.WriteFloatDef(QStringLiteral("SystemAxesRotation"), m_systemAxesRotation, 0);
    SaveStandardScales(stream, *this);
    if (m_depository) {
        TStreamSection section = TStreamSection::Begin(stream, QStringLiteral("Depository"));
        m_depository->SaveToStream(stream);
        section.Close();
    }
}

void TComposition::LoadContent(TPropertyStream& stream)
{
    m_caption.clear();
    m_author.clear();
    m_company.clear();
    m_description.clear();
    // Straight into the fields: the views keep their colours.
    ReadCompositionSummary(stream, m_preview, m_caption, m_author, m_company, m_description, m_backColor);
    SetShowScrollBars(stream.ReadBoolean(QStringLiteral("ShowScrollBars"), true));
    SetSourceUnit(readUnit(stream, QStringLiteral("SourceUnit")));
    SetDistanceUnit(readUnit(stream, QStringLiteral("DistanceUnit")));
    SetSquareUnit(readUnit(stream, QStringLiteral("SquareUnit")));
    // Both limits go into locals first, so a refused pair leaves the current limits as they were.
    // Equal limits are accepted. A missing limit counts with its default, so a stored MinScale
    // above DefaultMaxScale is refused even when MaxScale is absent.
    const double minScale = stream.ReadFloat(QStringLiteral("MinScale"), DefaultMinScale);
    const double maxScale = stream.ReadFloat(QStringLiteral("MaxScale"), DefaultMaxScale);
    // Limits no view can keep come only from a damaged file.
    if (!IsSoundScale(minScale) || !IsSoundScale(maxScale) || minScale > maxScale) {
        throw ECompositionError(QStringLiteral("Недопустимые пределы масштаба (%1 – %2)").arg(minScale).arg(maxScale));
    }
    m_minScale = minScale;
    m_maxScale = maxScale;
    // The bookmark list empties itself before reading, so loading replaces the bookmarks and does
    // not add to them.
    m_bookmarks->LoadFromStream(stream);
    SetSystemAxes(TSystemAxes(ReadByteItem(stream, QStringLiteral("SystemAxes"), 0)));
    SetSystemAxesRotation(stream.ReadFloat(QStringLiteral("SystemAxesRotation"), 0));
    LoadStandardScales(stream, *this);
    TStreamSection depository = TStreamSection::Open(stream, QStringLiteral("Depository"));
    // GetDepository is called only when the section exists, which mirrors SaveContent writing the
    // section only for a composition that has a depository.
    if (depository.Opened()) {
        GetDepository().LoadFromStream(stream);
        depository.Close();
    }
}

void TComposition::LoadFromPropertyStream(TPropertyStream& stream)
{
    LoadContent(stream);
    if (ExtenderCount() > 0) {
        // Every extender is reset before any is loaded, even when the "Extenders" section is
        // missing, so one without stored data does not keep the state of the previous document.
        // Reset receives the stream at the content level, before any extender section is opened.
        for (const auto& entry : m_extenders) {
            entry.second->Reset(stream);
        }
        TStreamSection extenders = TStreamSection::Open(stream, QStringLiteral("Extenders"));
        if (extenders.Opened()) {
            // The loop follows the registered extenders and not the stored sections, so a section
            // whose extender is not registered is ignored.
            for (const auto& [name, extender] : m_extenders) {
                TStreamSection section = TStreamSection::Open(stream, name);
                if (section.Opened()) {
                    extender->Load(stream);
                    section.Close();
                }
            }
            extenders.Close();
        }
    }
    if (OnLoad) {
        TStreamSection section = TStreamSection::Open(stream, QStringLiteral("CustomData"));
        if (section.Opened()) {
            OnLoad(this, stream);
            section.Close();
        }
    }
}

// ---------------------------------------------------------------------------
// Containers

TCompositionContainer CompositionContainerOf(const QString& fileName, const QString& xmlExtension)
{
    // Database names are tested first because they end in a file path, whose suffix must not
    // decide the container.
    if (IsDBDepotName(fileName)) {
        return ccDatabaseDepot;
    }
    const QString suffix = QFileInfo(fileName).suffix();
    // suffix() returns the text after the last dot without the dot, hence the one put back. The
    // comparison ignores case: with ".xml" as the extension, "plan.v2.XML" is an XML file. A name
    // with any other suffix, or none, falls to the compound file.
    if (!suffix.isEmpty() && (u'.' + suffix).toUpper() == xmlExtension.toUpper()) {
        return ccXMLFile;
    }
    return ccCompoundFile;
}

void WriteCompositionDocument(TComposition& composition, const QString& fileName)
{
    switch (CompositionContainerOf(fileName, composition.XMLExtension())) {
    case ccDatabaseDepot: {
        // Written into the database only once the whole tree is made.
        std::unique_ptr<TStorageDepot> memory = CreateMemoryDepot();
        writeTree(composition, *memory->GetRoot());
        std::unique_ptr<TDepot> depot = CreateDepot(fileName, /*backup=*/true);
        copyDepotDir(*memory->GetRoot(), *depot->GetRoot());
        depot->Close();
        break;
    }
    // Built in memory and written whole to the file the name ends at, so the
    // old file stays until the new one is complete, and a name that is a link
    // (a shared NAME.cmp) stays one; the backup lies beside the file written.
    case ccXMLFile: {
        std::unique_ptr<TStorageDepot> depot = CreateMemoryDepot();
        writeTree(composition, *depot->GetRoot());
        // The file stream is created only after writeTree has returned, so an exception while the
        // content is being made never reaches the file.
        std::unique_ptr<TPropertyStream> stream = CreatePropertyStreamFile(
            fileName, composition.DocumentType(), &PropertyStreamXMLClass(), &DepotBackupName);
        // The export writes the tree as nested sections, the form openDumpedStream searches when
        // the document is read back.
        depot->ExportToPropertyStream(*stream);
        stream->CloseAllSections();
        break;
    }
    case ccCompoundFile: {
        std::unique_ptr<TStorageDepot> depot = CreateMemoryDepot();
        writeTree(composition, *depot->GetRoot());
        depot->SaveToFile(fileName, /*backup=*/true);
        break;
    }
    }
}

void LoadCompositionDocument(TComposition& composition, const QString& fileName)
{
    switch (CompositionContainerOf(fileName, composition.XMLExtension())) {
    case ccXMLFile: {
        std::unique_ptr<TPropertyStream> stream
            = OpenPropertyStreamFile(fileName, fmOpenRead, composition.DocumentType());
        loadFromXML(composition, *stream);
        break;
    }
    case ccDatabaseDepot:
    case ccCompoundFile: {
        std::unique_ptr<TDepot> depot = NewDepotFor(fileName);
        depot->Open(fileName, /*readOnly=*/true, /*createIfMissing=*/false);
        loadFromDepot(composition, *depot);
        break;
    }
    }
    // Reached only when loading succeeded, so a failed load does not give the composition the new
    // name. The modified state is cleared last because reading runs through setters and lists that
    // report changes.
    composition.SetFileName(fileName);
    composition.SetModified(false);
}

// Reads a document held in memory. The caller states the container, since there is no file name to
// tell it from. Unlike LoadCompositionDocument this sets neither the file name nor the modified
// state, so both are left to the caller.
void LoadCompositionFromBytes(
    TComposition& composition, const QByteArray& bytes, TCompositionContainer container, const QString& depotName)
{
    switch (container) {
    case ccCompoundFile: {
        TStorageDepot depot;
        depot.OpenMemory(bytes, /*readOnly=*/true);
        loadFromDepot(composition, depot);
        break;
    }
    case ccXMLFile: {
        // The buffer is declared before the property stream that reads it without owning it, so it
        // is destroyed after that stream.
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        std::unique_ptr<TPropertyStream> stream
            = OpenPropertyStream(NonOwningStream(buffer), composition.DocumentType(), false, &PropertyStreamXMLClass());
        loadFromXML(composition, *stream);
        break;
    }
    case ccDatabaseDepot: {
        // The database depot is opened by path, so the bytes go into a temporary file first. The
        // folder is declared before the depot and therefore removed after it, also when loading
        // throws.
        QTemporaryDir folder;
        if (!folder.isValid()) {
            RaiseStorageError(STG_E_ACCESSDENIED);
        }
        const QString file = folder.filePath(QStringLiteral("depot.sqlite"));
        if (!WriteWholeFile(file, QByteArrayView(bytes)).isEmpty()) {
            RaiseStorageError(STG_E_WRITEFAULT);
        }
        TDBDepot depot;
        // Builds a database depot name from its two parts: depot "Main" with the file
        // "/tmp/x/depot.sqlite" becomes ":Main:/tmp/x/depot.sqlite".
        depot.Open(u':' + depotName + u':' + file, /*readOnly=*/true, /*createIfMissing=*/false);
        loadFromDepot(composition, depot);
        depot.Close();
        break;
    }
    }
}

// The result tells only whether a preview was read; the texts and the back colour are filled in
// either case. LoadContent ignores the result, because a document without a preview is valid.
bool ReadCompositionSummary(TPropertyStream& stream, QImage& preview, QString& caption, QString& author,
    QString& company, QString& description, TColor& backColor)
{
    caption = stream.ReadString(QStringLiteral("Caption"), QString());
    author = stream.ReadString(QStringLiteral("Author"), QString());
    company = stream.ReadString(QStringLiteral("Company"), QString());
    description = stream.ReadString(QStringLiteral("Description"), QString());
    backColor = TColor(stream.ReadInteger(QStringLiteral("BackColor"), std::int32_t(TComposition::DefaultBackColor)));
    // Emptied before the early returns, so the caller never keeps the picture of an earlier
    // document.
    preview = QImage();
    TBitmap bitmap;
    if (!stream.ItemExists(QStringLiteral("Preview"))) {
        return false;
    }
    try {
        if (!stream.ReadPicture(QStringLiteral("Preview"), bitmap) || bitmap.Empty()) {
            return false;
        }
    } catch (const EInvalidGraphic&) {
        // A damaged preview is only a missing picture; the document still loads.
        return false;
    }
    preview = bitmap.Image();
    return true;
}

// ---------------------------------------------------------------------------
// The file type and the creator

int CompositionFileType()
{
    static int typeId = -1;
    TFileManager& manager = FileManager();
    // The cached id is checked on each call, since the manager may no longer hold the type or may
    // have another under that number. The key is then looked up before registering, so a type that
    // is already registered is reused and not added twice.
    if (typeId < 0 || !manager.FileType(typeId) || manager.FileType(typeId)->TypeKey != QStringLiteral("Composition")) {
        typeId = manager.FindTypeKey(QStringLiteral("Composition"));
        if (typeId < 0) {
            typeId = manager.RegisterFileType(QStringLiteral("Файл композиции"), QStringLiteral("Композиции"),
                QStringLiteral(".cmp"), QStringLiteral("Composition"), QStringLiteral("Выбор файла композиции"));
        }
    }
    return typeId;
}

TCompositionFileCreator::TCompositionFileCreator(TMake make)
    : m_make(std::move(make))
{
}

std::unique_ptr<TComposition> TCompositionFileCreator::make() const
{
    // Without a factory a plain TComposition is made. All the Create methods start here, so a
    // factory decides the class of opened, new and copied documents alike.
    return m_make ? m_make() : std::make_unique<TComposition>();
}

std::unique_ptr<TFileClientDocument> TCompositionFileCreator::CreateFromFile(
    const QString& fileName, const QString&) const
{
    std::unique_ptr<TComposition> composition = make();
    LoadCompositionDocument(*composition, fileName);
    return composition;
}

// Expects the bare content SaveToStream writes, not one of the containers. The result gets no file
// name and starts unmodified.
std::unique_ptr<TFileClientDocument> TCompositionFileCreator::CreateFromStream(QIODevice& stream, const QString&) const
{
    std::unique_ptr<TComposition> composition = make();
    std::unique_ptr<TPropertyStream> ps = OpenPropertyStreamOnStream(stream, QString(), false);
    composition->LoadFromPropertyStream(*ps);
    composition->SetModified(false);
    return composition;
}

std::unique_ptr<TFileClientDocument> TCompositionFileCreator::CreateNewFile(const QString& fileName, int) const
{
    std::unique_ptr<TComposition> composition = make();
    // Only the name is set; nothing is written to disk until the document is saved.
    composition->SetFileName(fileName);
    return composition;
}

std::unique_ptr<TFileClientDocument> TCompositionFileCreator::CreateNewInMemory(int) const
{
    return make();
}

std::unique_ptr<TFileClientDocument> TCompositionFileCreator::CreateCopy(
    TFileClientDocument& document, const QString& params) const
{
    // The copy travels through the composition's own content format, so a document of another
    // class cannot be copied and is refused.
    auto* source = dynamic_cast<TComposition*>(&document);
    if (!source) {
        throw EFileManagerError(QStringLiteral("Неверный тип клиента менеджера файлов"));
    }
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    // The state is noted before SaveToStream, whose preparations for saving may change it.
    const bool wasModified = source->Modified();
    source->SaveToStream(buffer);
    // Copying is no save: the source stays as modified as it was.
    if (wasModified != source->Modified()) {
        source->SetModified(wasModified);
    }
    // Writing left the position at the end, and reading has to start from the beginning.
    buffer.seek(0);
    return CreateFromStream(buffer, params);
}
