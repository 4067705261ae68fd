/*
 * Checks how document information, a preview picture and whole-depot exports are stored and read
 * back. The fixture gives a test a fresh memory depot; the writers put streams under its root, and
 * the tests reopen them by name or export the depot to a property stream or XML file and look at
 * the items. The link tests reuse the fixture with a temporary folder and a parameter, to follow
 * saves through links on disk. Both property stream formats are initialized in the suite's set-up,
 * before a stream is opened.
 */
#include "sx/base/DocInfo.h"

#include "platform/core/tests/LinkShapes.h"
#include "sx/base/PrpStrms.h"
#include "sx/base/PrpStrmsOld.h"
#include "sx/base/PrpStrmsXML.h"
#include "sx/base/VersionInfo.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// GoogleTest builds a new fixture object for a test, so the depot starts without entries; the
// preview test's count of 0 relies on that.
class DocInfo : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The link suite derives from this fixture and inherits the set-up, so both calls run
        // again when the two suites share a process and have to bear being repeated.
        InitializePrpStrmsOld();
        InitializePrpStrmsXML();
    }
    static QStringList itemNames(TPropertyStream& ps)
    {
        QStringList names;
        std::uint8_t type = 0;
        QString name;
        // The walk ends at the first index GetItemInfo refuses, so a stream without items gives an
        // empty list.
        for (int i = 0; ps.GetItemInfo(i, type, name); ++i) {
            names << name;
        }
        return names;
    }
    std::unique_ptr<TStorageDepot> m_depot = CreateMemoryDepot();
};

} // namespace

TEST_F(DocInfo, DocumentInfoHoldsTheApplicationAndVersionAndSkipsEmptyTexts)
{
    {
        // The fifth text is empty, and the expected names below hold no item for it. The last
        // text, "Район", comes back as Caption.
        auto ps = WriteDocumentInfo(*m_depot->GetRoot(), QStringLiteral("Torrevane"), QStringLiteral("Сеть"),
            QStringLiteral("Теплосеть"), QStringLiteral("Инженер"), QString(), QStringLiteral("Район"));
        // The returned stream is still open for the caller's own items, which land beside the
        // standard ones. The block then destroys it before the depot is opened for reading.
        ps->WriteInteger(QStringLiteral("Own"), 5, 0);
    }
    std::unique_ptr<TPropertyStream> ps;
    ASSERT_TRUE(OpenDepotPropertyStream(*m_depot->GetRoot(), QStringLiteral("DocumentInfo"), ps, false, true));
    const TFileVersion version = ReadApplicationVersion();
    // The legacy format lists its items by name.
    QStringList names = itemNames(*ps);
    QStringList expected {"Application", "DocumentType", "Caption", "Author", "Company", "AppVersion", "AppVersionHigh",
        "AppVersionMiddle", "AppVersionLow", "AppVersionBuild", "AppVersionDate", "AppBuildType", "Own"};
    // Both lists are sorted because the order of the items is not part of what is checked.
    names.sort();
    expected.sort();
    EXPECT_EQ(names, expected);
    EXPECT_EQ(ps->ReadString(QStringLiteral("Application"), QString()), QStringLiteral("Torrevane"));
    EXPECT_EQ(ps->ReadString(QStringLiteral("Caption"), QString()), QStringLiteral("Район"));
    // With -1 as the default, an absent item cannot pass for a stored 0.
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("AppVersionHigh"), -1), version.Major);
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("AppVersionBuild"), -1), version.Build);
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("AppBuildType"), -1), version.BuildType);
    EXPECT_TRUE(ps->ReadString(QStringLiteral("AppVersion"), QString())
                    .startsWith(QStringLiteral("%1.%2.%3.%4 (")
                                    .arg(version.Major)
                                    .arg(version.Minor)
                                    .arg(version.Release)
                                    .arg(version.Build)));
}

TEST_F(DocInfo, PreviewIsAPngAndAnEmptyPictureWritesNothing)
{
    QImage empty;
    // A null image and a null pointer both mean no picture, and neither may leave even an empty
    // stream behind, hence the count of 0.
    WriteDocumentPreview(*m_depot->GetRoot(), &empty);
    WriteDocumentPreview(*m_depot->GetRoot(), nullptr);
    EXPECT_EQ(m_depot->GetRoot()->GetItemCount(), 0);
    // PNG is lossless and this format has no alpha, so a pixel read back can be compared with the
    // exact colour.
    QImage picture(8, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    WriteDocumentPreview(*m_depot->GetRoot(), &picture);
    std::unique_ptr<QIODevice> stream;
    ASSERT_TRUE(m_depot->GetRoot()->OpenStream(QStringLiteral("DocumentPreview"), stream, false, true));
    const QByteArray png = stream->readAll();
    EXPECT_TRUE(png.startsWith("\x89PNG"));
    EXPECT_EQ(QImage::fromData(png, "PNG").pixelColor(3, 2), QColor(Qt::red));
}

TEST_F(DocInfo, ExportWritesCountsSectionsBytesAndPropertyStreamItems)
{
    TDepotDir& root = *m_depot->GetRoot();
    // The root gets three entries of different kinds. The export numbers them from 0 in this order
    // and marks the folder as type 1, the byte stream as 2 and the property stream as 3.
    root.CreateDir(QStringLiteral("Empty"));
    root.CreateStream(QStringLiteral("Bytes"))->write("abc");
    {
        auto ps = CreateDepotPropertyStream(root, QStringLiteral("Props"));
        ps->BeginSection(QStringLiteral("Inner"));
        ps->WriteInteger(QStringLiteral("Value"), 42, 0);
    }
    auto out = CreateMemoryPropertyStream(QString(), &PropertyStreamOldClass());
    m_depot->ExportToPropertyStream(*out);
    // Reset stands between the export's writes and the reads that follow on the same stream.
    out->Reset();
    EXPECT_EQ(out->ReadInteger(QStringLiteral("Depot-DirItemCount"), -1), 3);
    ASSERT_TRUE(out->OpenSection(QStringLiteral("Depot-DirItem-0")));
    // The exact list shows that an empty folder stores its name and type and no count of entries.
    EXPECT_EQ(itemNames(*out), (QStringList {"Depot-DirItemName", "Depot-DirItemType"}));
    EXPECT_EQ(out->ReadString(QStringLiteral("Depot-DirItemName"), QString()), QStringLiteral("Empty"));
    EXPECT_EQ(out->ReadInteger(QStringLiteral("Depot-DirItemType"), 0), 1);
    // The item sections are siblings, so this one has to be closed before the next is looked up.
    out->CloseSection();
    ASSERT_TRUE(out->OpenSection(QStringLiteral("Depot-DirItem-1")));
    EXPECT_EQ(out->ReadInteger(QStringLiteral("Depot-DirItemType"), 0), 2);
    char bytes[3] = {};
    EXPECT_TRUE(out->ReadBuffer(QStringLiteral("Depot-BinaryStream"), bytes, 3));
    // The three bytes have no terminator, so the length is passed along.
    EXPECT_EQ(QByteArray(bytes, 3), "abc");
    out->CloseSection();
    ASSERT_TRUE(out->OpenSection(QStringLiteral("Depot-DirItem-2")));
    EXPECT_EQ(out->ReadInteger(QStringLiteral("Depot-DirItemType"), 0), 3);
    // The property stream's own sections lie directly inside the item's section, so Inner opens
    // while item 2 is still open.
    ASSERT_TRUE(out->OpenSection(QStringLiteral("Inner")));
    EXPECT_EQ(out->ReadInteger(QStringLiteral("Value"), 0), 42);
}

TEST_F(DocInfo, ExportToXMLFileKeepsABackup)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("doc.xml"));
    m_depot->GetRoot()->CreateStream(QStringLiteral("S"))->write("s");
    m_depot->ExportToXMLFile(file, QStringLiteral("Document"), true);
    // The second entry tells the exports apart: the file moved to "doc.xml~" counts 1 entry, the
    // new one 2.
    m_depot->GetRoot()->CreateStream(QStringLiteral("T"))->write("t");
    m_depot->ExportToXMLFile(file, QStringLiteral("Document"), true);
    auto first = OpenPropertyStreamFile(file + u'~', fmOpenRead, QStringLiteral("Document"));
    EXPECT_EQ(first->ReadInteger(QStringLiteral("Depot-DirItemCount"), -1), 1);
    auto second = OpenPropertyStreamFile(file, fmOpenRead, QStringLiteral("Document"), &PropertyStreamXMLClass());
    EXPECT_EQ(second->ReadInteger(QStringLiteral("Depot-DirItemCount"), -1), 2);
}

TEST_F(DocInfo, ExportOfAClosedDepotRaises)
{
    // A depot that was not opened has no root to walk; the export has to raise rather than write a
    // count of 0.
    TStorageDepot closed;
    auto out = CreateMemoryPropertyStream(QString());
    EXPECT_THROW(closed.ExportToPropertyStream(*out), EStorageError);
}

// ---------------------------------------------------------------------------
// Property-stream files saved through links

namespace {

void writeValue(const QString& fileName, int value)
{
    // The document holds the single item V, so its value tells which save a file came from.
    std::unique_ptr<TPropertyStream> ps
        = OpenPropertyStreamFile(fileName, fmCreate, QStringLiteral("Document"), &PropertyStreamXMLClass());
    ps->WriteInteger(QStringLiteral("V"), value, 0);
    ps->CloseAllSections();
}

int valueIn(const QString& fileName)
{
    std::unique_ptr<TPropertyStream> ps = OpenPropertyStreamFile(fileName, fmOpenRead, QStringLiteral("Document"));
    return ps->ReadInteger(QStringLiteral("V"), -1);
}

class PropertyStreamFileLinks : public DocInfo, public testing::WithParamInterface<LinkShape>
{
protected:
    QTemporaryDir m_dir;
};

} // namespace

// A stream saved through a link writes the file the link leads to; the
// export's backup lies beside that file, and the links stay links.
TEST_P(PropertyStreamFileLinks, SavesWriteTheFileTheSystemOpens)
{
    const LinkShape& shape = GetParam();
    const QString name = QStringLiteral("doc.xml");
    // Value 1 marks content laid out beforehand; reading 2 later proves that the save reached the
    // file.
    ASSERT_TRUE(LayOutLinkShape(m_dir.path(), shape, name, [](const QString& path) { writeValue(path, 1); }));
    const QString saveAs = LinkShapePath(m_dir.path(), shape.saveAs, name);
    // The listing is taken before the save, so the check can compare the folder with its earlier
    // state.
    const QStringList before = LinkShapeEntries(m_dir.path());
    writeValue(saveAs, 2);
    EXPECT_EQ(valueIn(saveAs), 2);
    EXPECT_TRUE(SavedThroughLinkShape(m_dir.path(), shape, name, before));

    const QStringList written = LinkShapeEntries(m_dir.path());
    m_depot->GetRoot()->CreateStream(QStringLiteral("S"))->write("s");
    m_depot->ExportToXMLFile(saveAs, QStringLiteral("Document"), /*backup=*/true);
    auto exported = OpenPropertyStreamFile(saveAs, fmOpenRead, QStringLiteral("Document"));
    EXPECT_EQ(exported->ReadInteger(QStringLiteral("Depot-DirItemCount"), -1), 1);
    // The backup is looked for beside the file where the links end, not beside the link saved to,
    // and holds the 2 of the previous save.
    EXPECT_EQ(valueIn(LinkShapePath(m_dir.path(), shape.endsAt, name) + u'~'), 2);
    // The first save has created the file even for shapes that began without one, so the second
    // check has to count it as existing.
    LinkShape existing = shape;
    existing.exists = true;
    EXPECT_TRUE(SavedThroughLinkShape(m_dir.path(), existing, name, written, QStringLiteral("~")));
}

INSTANTIATE_TEST_SUITE_P(DocInfo, PropertyStreamFileLinks, testing::ValuesIn(LinkShapes()), LinkShapeName);

// A document is no stream: a pipe under the name is refused rather than
// waited on, and stays as it was.
TEST_F(DocInfo, ExportOntoAPipeIsRefused)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("pipe.xml"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    m_depot->GetRoot()->CreateStream(QStringLiteral("S"))->write("s");
    // Opening a pipe for writing blocks while nobody reads it, so an export that did so would hang
    // the test instead of failing it.
    EXPECT_THROW(m_depot->ExportToXMLFile(file, QStringLiteral("Document"), /*backup=*/true), EWriteError);
    EXPECT_TRUE(QFileInfo(file).exists());
    EXPECT_FALSE(QFileInfo(file).isFile());
    // QDir::System is needed for pipes to be listed. The single name also rules out a backup or a
    // temporary file left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList {QStringLiteral("pipe.xml")});
}
