/*
 * Keeps a document's descriptive parts as streams of a depot directory and copies whole depots
 * into one property stream. The two open helpers hand the depot stream over to the property stream
 * that wraps it, and WriteDocumentInfo builds on the first of them. An export commits the depot
 * and passes its root to ExportDepotDir, which calls exportItem per element; a subdirectory leads
 * back into ExportDepotDir. All levels write to the same target, so the section open at the moment
 * decides where an item lands.
 */
#include "sx/base/DocInfo.h"

#include "sx/base/PrpStrms.h"
#include "sx/base/PrpStrmsXML.h"
#include "sx/base/VersionInfo.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QLocale>

namespace {

// Days since 30 December 1899 of a moment, in local time.
TDateTime toDateTime(const QDateTime& moment)
{
    const QDateTime local = moment.toLocalTime();
    // The offset moves the count onto the local clock, so whole numbers fall on local midnight.
    // 25569 is 1 January 1970: local noon on 2 January 1970 gives 25569 + 1.5 = 25570.5.
    const qint64 localMsecs = local.toMSecsSinceEpoch() + qint64(local.offsetFromUtc()) * 1000;
    return 25569.0 + static_cast<double>(localMsecs) / 86400000.0;
}

void exportStream(QIODevice& stream, int kind, TPropertyStream& into)
{
    if (kind == dikPropertyStream) {
        auto source = OpenPropertyStreamOnStream(stream, QString(), /*copyToMemory=*/false);
        // With no source opened, the section keeps just the name and type that exportItem wrote
        // before.
        if (source) {
            CopyPropertyStream(*source, &into, /*recursive=*/true);
        }
        return;
    }
    // readAll begins at the current position, so without the rewind leading bytes could be lost.
    stream.seek(0);
    into.WriteBuffer(QStringLiteral("Depot-BinaryStream"), stream.readAll());
}

void exportItem(TDepotDir& dir, int index, const QString& name, int kind, TPropertyStream& into)
{
    into.WriteString(QStringLiteral("Depot-DirItemName"), name, QString());
    into.WriteInteger(QStringLiteral("Depot-DirItemType"), kind, 0);
    if (kind == dikDir) {
        std::unique_ptr<TDepotDir> sub;
        if (dir.OpenDir(name, sub, false, false)) {
            // The nested count and items go into this element's own section, which keeps them
            // apart from the parent's.
            ExportDepotDir(*sub, into);
        }
        return;
    }
    std::unique_ptr<QIODevice> stream;
    if (dir.OpenStream(name, stream, false, false)) {
        exportStream(*stream, kind, into);
    }
    (void)index;
}

} // namespace

std::unique_ptr<TPropertyStream> CreateDepotPropertyStream(
    TDepotDir& dir, const QString& name, const QString& rootName, const TPropertyStreamClass* streamClass)
{
    std::unique_ptr<QIODevice> stream = dir.CreateStream(name);
    // A null class becomes the default one here, while OpenDepotPropertyStream passes its null on.
    return OpenPropertyStream(OwningStream(std::move(stream)), rootName, /*copyToMemory=*/false,
        streamClass ? streamClass : DefaultPropertyStreamClass());
}

bool OpenDepotPropertyStream(TDepotDir& dir, const QString& name, std::unique_ptr<TPropertyStream>& stream,
    bool createIfMissing, bool raiseIfMissing, const TPropertyStreamClass* streamClass, const QString& rootName)
{
    // Drops whatever the caller still held before the depot is asked, so a false result leaves no
    // old stream behind.
    stream.reset();
    std::unique_ptr<QIODevice> device;
    if (!dir.OpenStream(name, device, createIfMissing, raiseIfMissing)) {
        return false;
    }
    stream = OpenPropertyStream(OwningStream(std::move(device)), rootName, /*copyToMemory=*/false, streamClass);
    // False is also possible after the depot stream was opened, when no property stream came of
    // it.
    return stream != nullptr;
}

std::unique_ptr<TPropertyStream> WriteDocumentInfo(TDepotDir& dir, const QString& application,
    const QString& documentType, const QString& company, const QString& author, const QString& description,
    const QString& caption)
{
    auto ps = CreateDepotPropertyStream(dir, QStringLiteral("DocumentInfo"));
    const TFileVersion version = ReadApplicationVersion();
    ps->WriteString(QStringLiteral("Application"), application, QString());
    ps->WriteString(QStringLiteral("DocumentType"), documentType, QString());
    ps->WriteString(QStringLiteral("Caption"), caption, QString());
    ps->WriteString(QStringLiteral("Description"), description, QString());
    ps->WriteString(QStringLiteral("Author"), author, QString());
    ps->WriteString(QStringLiteral("Company"), company, QString());
    const QString date = version.Date.isValid()
        ? QLocale().toString(version.Date.toLocalTime().date(), QLocale::ShortFormat)
        : QString();
    ps->WriteString(QStringLiteral("AppVersion"),
        QStringLiteral("%1.%2.%3.%4 (%5)")
            .arg(version.Major)
            .arg(version.Minor)
            .arg(version.Release)
            .arg(version.Build)
            .arg(date),
        QString());
    ps->WriteInteger(QStringLiteral("AppVersionHigh"), version.Major, -1);
    ps->WriteInteger(QStringLiteral("AppVersionMiddle"), version.Minor, -1);
    ps->WriteInteger(QStringLiteral("AppVersionLow"), version.Release, -1);
    ps->WriteInteger(QStringLiteral("AppVersionBuild"), version.Build, -1);
    // -1.0 marks an unknown date, since 0 would be a real day, 30 December 1899.
    ps->WriteDateTime(QStringLiteral("AppVersionDate"), version.Date.isValid() ? toDateTime(version.Date) : -1.0, -1.0);
    ps->WriteInteger(QStringLiteral("AppBuildType"), version.BuildType, -1);
    return ps;
}

void WriteDocumentPreview(TDepotDir& dir, const QImage* bitmap)
{
    if (!bitmap || bitmap->isNull()) {
        return;
    }
    // Encoded in memory first: a failure raises before CreateStream replaces an earlier preview.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!bitmap->save(&buffer, "PNG")) {
        throw EWriteError(QStringLiteral("Ошибка записи в поток"));
    }
    auto stream = dir.CreateStream(QStringLiteral("DocumentPreview"));
    WriteStreamBuffer(*stream, png.constData(), png.size());
}

void ExportDepotDir(TDepotDir& dir, TPropertyStream& stream)
{
    const int count = dir.GetItemCount();
    stream.WriteInteger(QStringLiteral("Depot-DirItemCount"), count, 0);
    for (int i = 0; i < count; ++i) {
        QString name;
        int kind = dikNone;
        dir.GetItem(i, name, kind);
        // Skipped elements still count and keep their index: kinds 2, 0, 1 give a count of 3 with
        // sections 0 and 2.
        if (kind == dikNone) {
            continue;
        }
        stream.BeginSection(QStringLiteral("Depot-DirItem-%1").arg(i));
        try {
            exportItem(dir, i, name, kind, stream);
        } catch (...) {
            // Keeps sections balanced on the caller's stream while the exception passes up through
            // each directory level.
            stream.CloseSection();
            throw;
        }
        stream.CloseSection();
    }
}

void TDepot::ExportToPropertyStream(TPropertyStream& stream)
{
    CheckOpen();
    // An export therefore also commits the depot; it is not a mere read.
    Commit();
    ExportDepotDir(*GetRoot(), stream);
}

void TDepot::ExportToFile(
    const QString& fileName, const QString& rootName, bool backup, const TPropertyStreamClass* streamClass)
{
    // The old file stays under its name until the new one takes its place;
    // its backup lies beside the file written, a link to it left a link.
    auto stream
        = CreatePropertyStreamFile(fileName, rootName, streamClass, backup ? std::function(&DepotBackupName) : nullptr);
    ExportToPropertyStream(*stream);
    // Written here, so that a failure is raised rather than only logged.
    stream->CloseAllSections();
}

void TDepot::ExportToXMLFile(const QString& fileName, const QString& rootName, bool backup)
{
    ExportToFile(fileName, rootName, backup, &PropertyStreamXMLClass());
}
