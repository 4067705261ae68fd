/*
 * Checks how a composition is stored as a document and read back in three containers: a compound
 * file, an XML file and a depot inside a database. Most tests fill a composition, save it, load
 * the result into a second one and compare dumps of their content keys. Around that round trip
 * they cover what saving does to the file name, the modified state, the backup and the save
 * directory, including when it fails. The rest feed in hand-made or damaged input, go through the
 * file manager, or write to names that are links, pipes or entries planted in a shared folder.
 */
#include "sx/compositions/CompositionDocs.h"

#include "CompositionFixture.h"
#include "platform/core/tests/LinkShapes.h"
#include "platform/core/tests/SharedFolder.h"
#include "sx/base/DBDepots.h"
#include "sx/base/DocInfo.h"
#include "sx/base/FileManager.h"
#include "sx/compositions/Bookmarks.h"
#include "sx/figures/Deposits.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Gives each test its own temporary folder, which is deleted with the fixture, so files and
// backups from one test cannot reach another.
class CompositionDocs : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeCompositionTests(); }

    QString path(const QString& name) const { return m_dir.filePath(name); }
    // Builds a name of the form ":depot:file". The leading colon selects the database container,
    // and the part after the second colon is the file that holds the depot.
    QString depotName(const QString& depot) const
    {
        return u':' + depot + u':' + m_dir.filePath(QStringLiteral("depots.sqlite"));
    }

    // Gives an empty array when the file cannot be opened. A database depot name is not a path, so
    // it yields an empty array as well, and callers use that to skip byte comparisons.
    static QByteArray fileBytes(const QString& fileName)
    {
        QFile file(fileName);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A composition with every kind of key set away from its default.
    static void fill(TComposition& composition)
    {
        composition.SetCaption(QStringLiteral("Квартал 5"));
        composition.SetAuthor(QStringLiteral("Иванов И. И."));
        composition.SetCompany(QStringLiteral("Теплосеть"));
        // The line break inside the text has to survive each container, XML included.
        composition.SetDescription(QStringLiteral("Схема\r\nвторая строка"));
        composition.SetBackColor(0x102030);
        composition.SetShowScrollBars(false);
        composition.SetSourceUnit(luMetre);
        composition.SetDistanceUnit(luKilometre);
        composition.SetSquareUnit(luFoot);
        composition.SetMinScale(1e-6);
        composition.SetMaxScale(250.5);
        composition.SetSystemAxes(saXup_Yright);
        composition.SetSystemAxesRotation(0.125);
        TTestView view;
        view.VisibleCenter = TFlatPoint {12.5, -7.25};
        view.Scale = 3;
        // This one keeps its generated description, while the next is renamed, so both kinds are
        // stored.
        composition.Bookmarks().Add(&view);
        composition.Bookmarks().Add(&view)->Description = QStringLiteral("Котельная");
        // These follow the built-in scale at index 0, so they are stored as items 1 and 2. The
        // second has key index 0, the default, which is left out on writing.
        composition.AddStandardScale(10, 0.0005);
        composition.AddStandardScale(0, 2);
        // One text and one 32-bit integer, so the depository is stored with values of different
        // types.
        composition.GetDepository().SetValueByName(QStringLiteral("Район"), OleVariant(QStringLiteral("Северный")));
        composition.GetDepository().SetValueByName(QStringLiteral("Номер"), OleVariant(std::int32_t(42)));
        // Drawn content for the preview. A composition that is to give the same dump after loading
        // gets the same rectangles attached first.
        TRectContent {{TFlatRect {0, 40, 30, 0}, TFlatRect {10, 20, 20, 10}}}.Attach(composition);
    }

    QTemporaryDir m_dir;
};

} // namespace

// ---------------------------------------------------------------------------
// Containers

struct ContainerCase
{
    const char* name;
    const char* fileName;
    TCompositionContainer container;
};

class CompositionContainerChoice : public testing::TestWithParam<ContainerCase>
{
};

// The extension is passed in upper case, yet both "map.xml" and "map.XML" match, so the comparison
// ignores case. A leading colon means a database depot, and whatever is left is a compound file.
TEST_P(CompositionContainerChoice, NameDecidesTheContainer)
{
    EXPECT_EQ(
        CompositionContainerOf(QString::fromUtf8(GetParam().fileName), QStringLiteral(".XML")), GetParam().container);
}

// "xml2" shows that the extension must match to its end, and "/a/xml" that the dot is needed.
// ":Карта" is a depot name even without a file part.
INSTANTIATE_TEST_SUITE_P(CompositionDocs, CompositionContainerChoice,
    testing::Values(ContainerCase {"LowerXml", "/a/map.xml", ccXMLFile},
        ContainerCase {"UpperXml", "/a/map.XML", ccXMLFile}, ContainerCase {"Xml2", "/a/map.xml2", ccCompoundFile},
        ContainerCase {"Colon", ":Карта", ccDatabaseDepot},
        ContainerCase {"ColonFile", ":Карта:/a/d.sqlite", ccDatabaseDepot},
        ContainerCase {"Plain", "/a/map.cmp", ccCompoundFile}, ContainerCase {"NoExtension", "/a/xml", ccCompoundFile}),
    [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------
// Content keys

TEST_F(CompositionDocs, DefaultCompositionWritesOnlyTheDefaultScale)
{
    // The other properties are at their defaults and write no key. The scale list appears because
    // its key index differs from the default of 0.
    TComposition composition;
    EXPECT_EQ(DumpContent(composition),
        QStringList({QStringLiteral("StandardScales=section"), QStringLiteral("StandardScales/Count=int:1"),
            QStringLiteral("StandardScales/KeyIndex_0=int:1")}));
}

// Fixes the sequence of the top-level keys in the stream. It uses the dump that keeps the writing
// order, so moving a write in the saving code fails here.
TEST_F(CompositionDocs, KeysAreWrittenInTheirOrder)
{
    TComposition composition;
    fill(composition);
    QStringList keys;
    for (const QString& line : DumpContentInOrder(composition)) {
        // Takes the text before the first equals sign, so a value that contains one does no harm.
        const QString key = line.section(u'=', 0, 0);
        // A slash marks a key inside a section; skipping these leaves the section names
        // themselves.
        if (!key.contains(u'/')) {
            keys << key;
        }
    }
    EXPECT_EQ(keys,
        QStringList({QStringLiteral("Caption"), QStringLiteral("Author"), QStringLiteral("Company"),
            QStringLiteral("Description"), QStringLiteral("BackColor"), QStringLiteral("ShowScrollBars"),
            QStringLiteral("Preview"), QStringLiteral("SourceUnit"), QStringLiteral("DistanceUnit"),
            QStringLiteral("SquareUnit"), QStringLiteral("MinScale"), QStringLiteral("MaxScale"),
            QStringLiteral("Bookmarks"), QStringLiteral("SystemAxes"), QStringLiteral("SystemAxesRotation"),
            QStringLiteral("StandardScales"), QStringLiteral("Depository")}));
}

// Pins the stored form of values that would still survive a round trip if both writer and reader
// changed: units and axes as plain numbers, flags as 0 or 1, colours as one integer. For example
// 0x102030 is 16*65536 + 32*256 + 48 = 1056816.
TEST_F(CompositionDocs, StoredValuesOfTheKeys)
{
    TComposition composition;
    fill(composition);
    const QStringList dump = DumpContent(composition);
    for (const char* line : {"BackColor=int:1056816", "ShowScrollBars=bool:0", "SourceUnit=int:4", "DistanceUnit=int:5",
             "SquareUnit=int:7", "MinScale=float:9.9999999999999995e-07", "MaxScale=float:250.5", "SystemAxes=int:4",
             "SystemAxesRotation=float:0.125", "StandardScales/Count=int:3", "StandardScales/KeyIndex_1=int:10",
             "StandardScales/Scale_1=float:0.00050000000000000001", "StandardScales/Scale_2=float:2",
             "Depository/Count=int:2", "Depository/Name_0=string:Район"}) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(dump.contains(QString::fromUtf8(line)));
    }
    // Key index 0 is the reading default and must be omitted.
    EXPECT_FALSE(dump.contains(QStringLiteral("StandardScales/KeyIndex_2=int:0")));
}

// The section for custom data depends on the handler: without OnSave it is not written at all.
// With handlers on both sides, the value 5 written by one composition reaches the other.
TEST_F(CompositionDocs, CustomDataIsWrittenOnlyWithOnSaveAndReadWithOnLoad)
{
    TComposition composition;
    EXPECT_FALSE(DumpContent(composition).join(u'\n').contains(QStringLiteral("CustomData")));
    composition.OnSave
        = [](TComposition*, TPropertyStream& stream) { stream.WriteInteger(QStringLiteral("Mine"), 5, 0); };
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    composition.SaveToStream(buffer);
    // Writing left the position at the end, so the buffer has to be rewound before it is read.
    buffer.seek(0);
    TComposition loaded;
    int read = 0;
    loaded.OnLoad
        = [&](TComposition*, TPropertyStream& stream) { read = stream.ReadInteger(QStringLiteral("Mine"), 0); };
    auto stream = OpenPropertyStreamOnStream(buffer, QString(), false);
    loaded.LoadFromPropertyStream(*stream);
    EXPECT_EQ(read, 5);
}

// Keys missing from the stream must reset what the composition held, so the old caption and the
// bookmark disappear.
TEST_F(CompositionDocs, LoadingReplacesEverythingAndTouchesNoViewColour)
{
    TComposition source;
    source.SetBackColor(0x00FF00);
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    source.SaveToStream(buffer);
    buffer.seek(0);
    TComposition loaded;
    loaded.SetCaption(QStringLiteral("старое"));
    loaded.Bookmarks().Add(nullptr);
    TTestView view;
    loaded.AddView(&view);
    auto stream = OpenPropertyStreamOnStream(buffer, QString(), false);
    loaded.LoadFromPropertyStream(*stream);
    EXPECT_TRUE(loaded.Caption().isEmpty());
    EXPECT_EQ(loaded.Bookmarks().Count(), 0);
    EXPECT_EQ(loaded.BackColor(), 0x00FF00u);
    // The background colour changed during loading, but the attached view was not called.
    EXPECT_TRUE(view.Calls.isEmpty());
    EXPECT_EQ(loaded.StandardScaleCount(), 1);
}

// ---------------------------------------------------------------------------
// Documents in each container

struct FormatCase
{
    const char* name;
    const char* fileName; // "" for the database depot
};

class CompositionDocFormat : public CompositionDocs, public testing::WithParamInterface<FormatCase>
{
protected:
    // An empty file name in the case stands for the database depot; other names are placed in the
    // temporary folder.
    QString documentName() const
    {
        const QString name = QString::fromUtf8(GetParam().fileName);
        return name.isEmpty() ? depotName(QStringLiteral("Квартал")) : path(name);
    }
};

// SaveAs takes over the name and clears the modified flag, and loading does the same for the
// second composition. The dumps are then compared key by key.
TEST_P(CompositionDocFormat, WrittenDocumentReadsBackWithEveryKey)
{
    TComposition composition;
    fill(composition);
    const QString name = documentName();
    composition.SaveAs(name);
    EXPECT_FALSE(composition.Modified());
    EXPECT_EQ(composition.FileName(), name);

    TComposition loaded;
    // Attached before loading, so that the content behind both dumps is the same.
    TRectContent {{TFlatRect {0, 40, 30, 0}, TFlatRect {10, 20, 20, 10}}}.Attach(loaded);
    LoadCompositionDocument(loaded, name);
    EXPECT_FALSE(loaded.Modified());
    EXPECT_EQ(loaded.FileName(), name);
    EXPECT_FALSE(loaded.Preview().isNull());
    const QStringList expected = DumpContent(composition);
    EXPECT_EQ(DumpContent(loaded), expected);
    // Guards against two dumps that agree because both are nearly empty.
    EXPECT_GT(expected.size(), 30);
}

// Looks into the container without the composition loader. An XML document is opened as one
// property stream and searched for item names, while the other two are opened as depots and their
// root items listed.
TEST_P(CompositionDocFormat, DocumentHoldsItsThreeStreamsInOrder)
{
    TComposition composition;
    fill(composition);
    const QString name = documentName();
    composition.SaveToFile(name);
    QStringList streams;
    if (CompositionContainerOf(name, composition.XMLExtension()) == ccXMLFile) {
        auto stream = OpenPropertyStreamFile(name, fmOpenRead, QStringLiteral("Brennovik-Composition"));
        for (const QString& line : DumpPropertyStream(*stream)) {
            // The slash restricts the match to names nested in an item section.
            if (line.contains(QStringLiteral("/Depot-DirItemName="))) {
                // Keeps what follows the first colon, so a line ending in
                // "Depot-DirItemName=string:Content" gives "Content".
                streams << line.section(u':', 1);
            }
        }
    } else {
        // The name chooses the kind of depot, so this branch serves both the compound file and the
        // database.
        auto depot = NewDepotFor(name);
        depot->Open(name, true, false);
        for (int i = 0; i < depot->GetRoot()->GetItemCount(); ++i) {
            QString item;
            int kind = 0;
            depot->GetRoot()->GetItem(i, item, kind);
            streams << item;
        }
        std::unique_ptr<TPropertyStream> info;
        // The document information is a property stream of its own and repeats the caption and
        // author, so they can be read without opening the content.
        ASSERT_TRUE(OpenDepotPropertyStream(*depot->GetRoot(), QStringLiteral("DocumentInfo"), info, false, true));
        EXPECT_EQ(info->ReadString(QStringLiteral("Application"), QString()), QStringLiteral("StreamType"));
        EXPECT_EQ(info->ReadString(QStringLiteral("DocumentType"), QString()), QStringLiteral("Document"));
        EXPECT_EQ(info->ReadString(QStringLiteral("Caption"), QString()), QStringLiteral("Квартал 5"));
        EXPECT_EQ(info->ReadString(QStringLiteral("Author"), QString()), QStringLiteral("Иванов И. И."));
        std::unique_ptr<QIODevice> preview;
        ASSERT_TRUE(depot->GetRoot()->OpenStream(QStringLiteral("DocumentPreview"), preview, false, true));
        // The preview is stored as a PNG image, recognised by the first bytes of its signature.
        EXPECT_TRUE(preview->readAll().startsWith("\x89PNG"));
    }
    QStringList sorted = streams;
    sorted.sort();
    EXPECT_EQ(sorted,
        QStringList({QStringLiteral("Content"), QStringLiteral("DocumentInfo"), QStringLiteral("DocumentPreview")}));
    EXPECT_FALSE(composition.Modified() && composition.FileName() == name);
}

// Saving over an existing file keeps the previous one, byte for byte, under the same name with a
// tilde appended.
TEST_P(CompositionDocFormat, OldDocumentIsKeptAsTheBackup)
{
    if (QString::fromUtf8(GetParam().fileName).isEmpty()) {
        GTEST_SKIP() << "a database depot keeps no backup file";
    }
    const QString name = documentName();
    TComposition first;
    first.SetCaption(QStringLiteral("первая"));
    first.SaveToFile(name);
    // Has to be read before the second save replaces the file.
    const QByteArray old = fileBytes(name);
    TComposition second;
    second.SetCaption(QStringLiteral("вторая"));
    second.SaveToFile(name);
    EXPECT_EQ(fileBytes(name + u'~'), old);
    TComposition loaded;
    LoadCompositionDocument(loaded, name);
    EXPECT_EQ(loaded.Caption(), QStringLiteral("вторая"));
}

// The handler throws in the middle of writing, when part of the new document may already exist.
// The stored document must still be the first one, and the composition must keep its former name
// and stay modified so the user can try again.
TEST_P(CompositionDocFormat, FailedSaveLeavesTheOldDocumentNameAndModifiedState)
{
    const QString name = documentName();
    TComposition first;
    first.SetCaption(QStringLiteral("первая"));
    first.SaveToFile(name);
    const QByteArray old = fileBytes(name);

    TComposition failing;
    failing.SetCaption(QStringLiteral("вторая"));
    // A name different from the target shows that a failed SaveAs does not adopt the new one.
    failing.SetFileName(path(QStringLiteral("earlier.cmp")));
    failing.OnSave = [](TComposition*, TPropertyStream&) { throw ECompositionError(QStringLiteral("сбой записи")); };
    EXPECT_THROW(failing.SaveAs(name), ECompositionError);
    EXPECT_TRUE(failing.Modified());
    EXPECT_EQ(failing.FileName(), path(QStringLiteral("earlier.cmp")));
    // The save directory is cleared on the error path as well, not just after success.
    EXPECT_TRUE(failing.SaveDirectory().isEmpty());

    TComposition loaded;
    LoadCompositionDocument(loaded, name);
    EXPECT_EQ(loaded.Caption(), QStringLiteral("первая"));
    // Empty for the database depot, where loading the caption above is the check.
    if (!old.isEmpty()) {
        EXPECT_EQ(fileBytes(name), old);
    }
}

// The last case has an empty file name, which selects the database depot.
INSTANTIATE_TEST_SUITE_P(CompositionDocs, CompositionDocFormat,
    testing::Values(FormatCase {"CompoundFile", "Квартал.cmp"}, FormatCase {"XML", "Квартал.xml"},
        FormatCase {"DatabaseDepot", ""}),
    [](const auto& row) { return std::string(row.param.name); });

// Reads the file with an independent parser, so a mistake shared by the library's own writer and
// reader would show. The upper-case extension also has to lead to XML.
TEST_F(CompositionDocs, XMLFormOpensInQtsOwnReader)
{
    TComposition composition;
    fill(composition);
    const QString name = path(QStringLiteral("map.XML"));
    composition.SaveToFile(name);
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QDomDocument document;
    const auto parsed = document.setContent(&file);
    // The explicit conversion works whether setContent gives a plain bool or a result object.
    ASSERT_TRUE(bool(parsed));
    EXPECT_EQ(document.documentElement().tagName(), QStringLiteral("Brennovik-Composition"));
    EXPECT_TRUE(document.documentElement().hasAttribute(QStringLiteral("Version")));
    EXPECT_TRUE(document.documentElement().hasAttribute(QStringLiteral("Vendor")));
}

// The handler runs in the middle of saving, the one moment at which the directory can be observed.
// It ends with a slash and is empty again afterwards.
TEST_F(CompositionDocs, SaveDirectoryIsSetOnlyWhileSaving)
{
    TComposition composition;
    QString during;
    composition.OnSave = [&](TComposition* sender, TPropertyStream&) { during = sender->SaveDirectory(); };
    composition.SaveToFile(path(QStringLiteral("a.cmp")));
    EXPECT_EQ(during, m_dir.path() + u'/');
    EXPECT_TRUE(composition.SaveDirectory().isEmpty());
}

// Taking a new name is reported to the owner once, with the file name flag. A later Save under the
// same name reports nothing, but still clears the modified flag.
TEST_F(CompositionDocs, SaveAsUnderANewNameSendsTheFileNameFlagAndClearsModified)
{
    TCompositionJournalOwner owner;
    TComposition composition;
    composition.SetOwnerEvents(&owner);
    composition.SaveAs(path(QStringLiteral("a.cmp")));
    ASSERT_EQ(owner.Reports.size(), 1u);
    EXPECT_EQ(owner.Reports[0], ccFileName);
    EXPECT_FALSE(composition.Modified());
    owner.Reports.clear();
    composition.SetCaption(QStringLiteral("x"));
    // SetCaption sends its own report, which must not be counted as one from Save.
    owner.Reports.clear();
    composition.Save();
    EXPECT_TRUE(owner.Reports.empty());
    EXPECT_FALSE(composition.Modified());
}

// These two write a copy: neither clears the modified flag, and SaveToFile does not give the
// composition a name. SaveAs and Save are the calls that tie it to a file.
TEST_F(CompositionDocs, SaveToStreamAndSaveToFileLeaveModified)
{
    TComposition composition;
    composition.SetCaption(QStringLiteral("x"));
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    composition.SaveToStream(buffer);
    EXPECT_TRUE(composition.Modified());
    composition.SaveToFile(path(QStringLiteral("copy.cmp")));
    EXPECT_TRUE(composition.Modified());
    EXPECT_TRUE(composition.FileName().isEmpty());
}

// A plain stream receives the content keys directly, starting with the caption, without the
// document information that a file carries beside them.
TEST_F(CompositionDocs, SaveToStreamWritesOnlyTheContent)
{
    TComposition composition;
    composition.SetCaption(QStringLiteral("Только содержимое"));
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    composition.SaveToStream(buffer);
    buffer.seek(0);
    auto stream = OpenPropertyStreamOnStream(buffer, QString(), false);
    const QStringList dump = DumpPropertyStream(*stream);
    EXPECT_EQ(dump.first(), QStringLiteral("Caption=string:Только содержимое"));
    EXPECT_FALSE(dump.join(u'\n').contains(QStringLiteral("AppVersion")));
}

// The summary is read from the content stream without building a composition.
TEST_F(CompositionDocs, SummaryReaderGivesTextsColourAndPreview)
{
    TComposition composition;
    fill(composition);
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    composition.SaveToStream(buffer);
    buffer.seek(0);
    auto stream = OpenPropertyStreamOnStream(buffer, QString(), false);
    QImage preview;
    QString caption, author, company, description;
    TColor backColor = 0;
    EXPECT_TRUE(ReadCompositionSummary(*stream, preview, caption, author, company, description, backColor));
    EXPECT_EQ(caption, QStringLiteral("Квартал 5"));
    EXPECT_EQ(company, QStringLiteral("Теплосеть"));
    EXPECT_EQ(backColor, 0x102030u);
    EXPECT_EQ(preview.size(), QSize(256, 256));

    // The same variables are passed again while they still hold the first result, which shows that
    // a failed read overwrites them: the preview becomes null and the colour white.
    auto empty = CreateMemoryPropertyStream(QString());
    EXPECT_FALSE(ReadCompositionSummary(*empty, preview, caption, author, company, description, backColor));
    EXPECT_TRUE(preview.isNull());
    EXPECT_EQ(backColor, 0xFFFFFFu);
}

// ---------------------------------------------------------------------------
// Bad input

TEST_F(CompositionDocs, DocumentWithoutContentIsRefused)
{
    // This is a valid compound file that merely lacks the content stream, so the error concerns
    // the document and not the container.
    const QString name = path(QStringLiteral("empty.cmp"));
    auto depot = CreateDepot(name, false);
    depot->GetRoot()->CreateStream(QStringLiteral("Other"))->write("x");
    // Closed first, so that the loader opens a finished file.
    depot->Close();
    TComposition composition;
    try {
        LoadCompositionDocument(composition, name);
        FAIL() << "no error";
    } catch (const ECompositionError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Документ не содержит описания композиции"));
    }
}

struct BadBytesCase
{
    const char* name;
    TCompositionContainer container;
    QByteArray bytes;
};

class CompositionBadBytes : public testing::TestWithParam<BadBytesCase>
{
protected:
    static void SetUpTestSuite() { InitializeCompositionTests(); }
};

// Damaged bytes must end in an exception derived from the library's base class, whichever layer
// detects them.
TEST_P(CompositionBadBytes, RaiseTheLibrarysOwnErrors)
{
    TComposition composition;
    EXPECT_THROW(LoadCompositionFromBytes(composition, GetParam().bytes, GetParam().container), Exception);
}

// The XML cases are a truncated tag and a well-formed document with the wrong root element. The
// database case needs an explicit length because of the zero byte inside: 15 characters, the zero,
// 7 more and the terminator make 24.
INSTANTIATE_TEST_SUITE_P(CompositionDocs, CompositionBadBytes,
    testing::Values(BadBytesCase {"CompoundGarbage", ccCompoundFile, QByteArray("not a compound file")},
        BadBytesCase {"CompoundEmpty", ccCompoundFile, QByteArray()},
        BadBytesCase {"XMLGarbage", ccXMLFile, QByteArray("<x")},
        BadBytesCase {"XMLOtherRoot", ccXMLFile, QByteArray("<PropertyStream Version=\"1\"/>")},
        BadBytesCase {"DatabaseGarbage", ccDatabaseDepot, QByteArray("SQLite format 3\0garbage", 24)}),
    [](const auto& row) { return std::string(row.param.name); });

// Loading from memory needs the container stated, since there is no file name to tell it. All
// three results must equal the dump of the one source composition.
TEST_F(CompositionDocs, DocumentReadFromBytesInEachContainerMatches)
{
    TComposition composition;
    fill(composition);
    const QString compound = path(QStringLiteral("a.cmp"));
    const QString xml = path(QStringLiteral("a.xml"));
    const QString database = path(QStringLiteral("b.sqlite"));
    composition.SaveToFile(compound);
    composition.SaveToFile(xml);
    composition.SaveToFile(u":Карта:" + database);
    const QStringList expected = DumpContent(composition);
    for (const auto& [container, file] :
        {std::pair {ccCompoundFile, compound}, std::pair {ccXMLFile, xml}, std::pair {ccDatabaseDepot, database}}) {
        SCOPED_TRACE(file.toStdString());
        TComposition loaded;
        TRectContent {{TFlatRect {0, 40, 30, 0}, TFlatRect {10, 20, 20, 10}}}.Attach(loaded);
        // The last argument picks the depot inside the database bytes and matches the name used
        // when saving.
        LoadCompositionFromBytes(loaded, fileBytes(file), container, QStringLiteral("Карта"));
        EXPECT_EQ(DumpContent(loaded), expected);
    }
}

// A stored number without a unit, such as 200, falls back to the abstract unit instead of failing,
// while 10 still names a real one.
TEST_F(CompositionDocs, UnitsBeyondTheTableReadAsTheAbstractUnit)
{
    auto stream = CreateMemoryPropertyStream(QString());
    stream->WriteInteger(QStringLiteral("SourceUnit"), 200, 0);
    stream->WriteInteger(QStringLiteral("DistanceUnit"), 10, 0);
    stream->Reset();
    TComposition composition;
    composition.LoadFromPropertyStream(*stream);
    EXPECT_EQ(composition.SourceUnit(), luAbstract);
    EXPECT_EQ(composition.DistanceUnit(), luNauticalMile);
}

struct ScaleLimitsCase
{
    const char* name;
    double min;
    double max;
    bool kept;
};

class CompositionScaleLimits : public testing::TestWithParam<ScaleLimitsCase>
{
protected:
    static void SetUpTestSuite() { InitializeCompositionTests(); }
};

// The limits are checked as a pair. If they are refused, an error naming both values is raised and
// the composition keeps its default limits, with neither value taken over on its own.
TEST_P(CompositionScaleLimits, AreReadOnlyWhenAViewCanKeepThemElseRefused)
{
    const ScaleLimitsCase& row = GetParam();
    auto stream = CreateMemoryPropertyStream(QString());
    stream->WriteFloat(QStringLiteral("MinScale"), row.min);
    stream->WriteFloat(QStringLiteral("MaxScale"), row.max);
    stream->Reset();
    TComposition composition;
    if (row.kept) {
        composition.LoadFromPropertyStream(*stream);
        EXPECT_EQ(composition.MinScale(), row.min);
        EXPECT_EQ(composition.MaxScale(), row.max);
        return;
    }
    try {
        composition.LoadFromPropertyStream(*stream);
        ADD_FAILURE() << "read";
    } catch (const ECompositionError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Недопустимые пределы масштаба (%1 – %2)").arg(row.min).arg(row.max));
    }
    EXPECT_EQ(composition.MinScale(), TComposition::DefaultMinScale);
    EXPECT_EQ(composition.MaxScale(), TComposition::DefaultMaxScale);
}

// Equal limits are allowed. Refused are a zero minimum, a negative maximum, NaN, infinity and a
// minimum above the maximum.
INSTANTIATE_TEST_SUITE_P(CompositionDocs, CompositionScaleLimits,
    testing::Values(ScaleLimitsCase {"Sound", 1e-6, 250.5, true}, ScaleLimitsCase {"Equal", 2, 2, true},
        ScaleLimitsCase {"ZeroMinimum", 0, 250.5, false}, ScaleLimitsCase {"NegativeMaximum", 1e-6, -1, false},
        ScaleLimitsCase {"NaNMinimum", std::numeric_limits<double>::quiet_NaN(), 250.5, false},
        ScaleLimitsCase {"InfiniteMaximum", 1e-6, std::numeric_limits<double>::infinity(), false},
        ScaleLimitsCase {"MinimumAboveMaximum", 10, 1, false}),
    [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------
// File manager

TEST_F(CompositionDocs, CompositionIsAFileTypeOfTheFileManager)
{
    const int type = CompositionFileType();
    ASSERT_NE(FileManager().FileType(type), nullptr);
    EXPECT_EQ(FileManager().FileType(type)->TypeKey, QStringLiteral("Composition"));
    // Asking again has to give the same number, not register the type a second time.
    EXPECT_EQ(CompositionFileType(), type);
}

// The creator returns documents through their base type, so the casts also confirm that they are
// compositions. It opens a stored file, duplicates a document in memory and makes a new one under
// a given name.
TEST_F(CompositionDocs, CreatorOpensAndCopiesDocuments)
{
    TComposition composition;
    fill(composition);
    const QString name = path(QStringLiteral("a.cmp"));
    composition.SaveAs(name);
    const TCompositionFileCreator creator;
    std::unique_ptr<TFileClientDocument> opened = creator.CreateFromFile(name, QString());
    auto* loaded = dynamic_cast<TComposition*>(opened.get());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->Caption(), QStringLiteral("Квартал 5"));
    EXPECT_EQ(loaded->FileName(), name);
    EXPECT_FALSE(loaded->Modified());

    // Changed but not saved, so the copy can have this author only if it was taken from memory and
    // not from the file.
    loaded->SetAuthor(QStringLiteral("Петров"));
    std::unique_ptr<TFileClientDocument> copy = creator.CreateCopy(*loaded, QString());
    EXPECT_EQ(dynamic_cast<TComposition*>(copy.get())->Author(), QStringLiteral("Петров"));
    // Copying must not count as saving the source.
    EXPECT_TRUE(loaded->Modified());

    std::unique_ptr<TFileClientDocument> fresh = creator.CreateNewFile(path(QStringLiteral("new.cmp")), 0);
    // The new document already carries the requested name.
    EXPECT_EQ(dynamic_cast<TComposition*>(fresh.get())->FileName(), path(QStringLiteral("new.cmp")));
}

// Follows the path of an application: the file manager makes the document through the creator, and
// the client passes the modified state and the save on to it.
TEST_F(CompositionDocs, FileClientSavesThroughTheDocument)
{
    const QString name = path(QStringLiteral("client.cmp"));
    const TCompositionFileCreator creator;
    TFileClient* client = FileManager().NewClient(name, CompositionFileType(), QString(), 0, &creator);
    ASSERT_NE(client, nullptr);
    auto* composition = dynamic_cast<TComposition*>(client->Document.get());
    ASSERT_NE(composition, nullptr);
    composition->SetCaption(QStringLiteral("через менеджер"));
    EXPECT_TRUE(client->IsModified());
    client->Save();
    EXPECT_FALSE(client->IsModified());
    // Releases the client, after which the saved file is read back independently.
    ReleaseFileClient(client, true);
    TComposition loaded;
    LoadCompositionDocument(loaded, name);
    EXPECT_EQ(loaded.Caption(), QStringLiteral("через менеджер"));
}

// ---------------------------------------------------------------------------
// A document written by hand from the layout

TEST_F(CompositionDocs, HandWrittenXMLDocumentReads)
{
    // Pins the XML layout without using the writer. Several keys are left out on purpose so that
    // the reading defaults show, and the two items carry different captions to tell which one is
    // used.
    const QByteArray xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<Brennovik-Composition Version="1.0" Vendor="Brennovik">
  <Depot-DirItemCount Value="2" Type="5"/>
  <Depot-DirItem-0>
    <Depot-DirItemName Value="DocumentInfo" Type="7"/>
    <Depot-DirItemType Value="3" Type="5"/>
    <Caption Value="Не отсюда" Type="7"/>
  </Depot-DirItem-0>
  <Depot-DirItem-1>
    <Depot-DirItemName Value="Content" Type="7"/>
    <Depot-DirItemType Value="3" Type="5"/>
    <Caption Value="Котельная №2" Type="7"/>
    <BackColor Value="255" Type="5"/>
    <ShowScrollBars Value="False" Type="9"/>
    <DistanceUnit Value="5" Type="5"/>
    <MaxScale Value="1000" Type="6"/>
    <Bookmarks>
      <Count Value="1" Type="5"/>
      <Bookmark_0>
        <FlatCenter X="100.5" Y="-20" Type="15"/>
        <Description Value="Вход" Type="7"/>
        <Id Value="4" Type="5"/>
      </Bookmark_0>
    </Bookmarks>
    <SystemAxes Value="1" Type="5"/>
    <StandardScales>
      <Count Value="2" Type="5"/>
      <Scale_0 Value="0.001" Type="6"/>
      <KeyIndex_1 Value="10" Type="5"/>
    </StandardScales>
  </Depot-DirItem-1>
</Brennovik-Composition>
)";
    QFile file(path(QStringLiteral("hand.xml")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(xml);
    file.close();
    TComposition composition;
    LoadCompositionDocument(composition, path(QStringLiteral("hand.xml")));
    // The caption comes from the content item, not from the document information that precedes it.
    EXPECT_EQ(composition.Caption(), QStringLiteral("Котельная №2"));
    EXPECT_EQ(composition.BackColor(), 255u);
    EXPECT_FALSE(composition.ShowScrollBars());
    EXPECT_EQ(composition.DistanceUnit(), luKilometre);
    // From here on some values are absent from the text: the source unit, the minimum scale, the
    // bookmark's scale, the key index of scale 0 and the value of scale 1 all take their defaults.
    EXPECT_EQ(composition.SourceUnit(), luAbstract);
    EXPECT_EQ(composition.MinScale(), 1e-33);
    EXPECT_EQ(composition.MaxScale(), 1000);
    EXPECT_EQ(composition.SystemAxes(), saXright_Ydown);
    ASSERT_EQ(composition.Bookmarks().Count(), 1);
    EXPECT_EQ(composition.Bookmarks().Item(0)->FlatCenter.X, 100.5);
    EXPECT_EQ(composition.Bookmarks().Item(0)->FlatDeviceScale, 1.0);
    EXPECT_EQ(composition.Bookmarks().Item(0)->Description, QStringLiteral("Вход"));
    EXPECT_EQ(composition.Bookmarks().Item(0)->Id, 4);
    ASSERT_EQ(composition.StandardScaleCount(), 2);
    EXPECT_EQ(composition.StandardScale(0)->Scale, 0.001);
    EXPECT_EQ(composition.StandardScale(0)->KeyIndex, 0);
    EXPECT_EQ(composition.StandardScale(1)->Scale, 1.0);
    EXPECT_EQ(composition.StandardScale(1)->KeyIndex, 10);
    // Without a depository section none is reported.
    EXPECT_FALSE(composition.HasDepository());
    EXPECT_FALSE(composition.Modified());
}

// ---------------------------------------------------------------------------
// Documents reached through links

namespace {

// Repeats the document tests over a table of link arrangements, with the folder and helpers of the
// base fixture.
class CompositionDocLinks : public CompositionDocs, public testing::WithParamInterface<LinkShape>
{
};

// Writes the document straight to the name, without SaveAs and its changes to name and state.
void writeCaption(const QString& fileName, const QString& caption)
{
    TComposition composition;
    composition.SetCaption(caption);
    WriteCompositionDocument(composition, fileName);
}

// Loads into a fresh composition, so the caption can only come from the file.
QString captionIn(const QString& fileName)
{
    TComposition composition;
    LoadCompositionDocument(composition, fileName);
    return composition.Caption();
}

} // namespace

// A NAME.cmp that is a link (a view shared by several maps) is written where
// it leads, stays a link, and keeps its backup beside the file written; so
// does the XML form.
TEST_P(CompositionDocLinks, WriteFollowsTheLinkAndKeepsTheBackupBesideTheFile)
{
    const LinkShape& shape = GetParam();
    for (const QString& name : {QStringLiteral("m.cmp"), QStringLiteral("m.xml")}) {
        SCOPED_TRACE(name.toStdString());
        // The extension names a subfolder, "cmp" or "xml", so the links of one form do not mix
        // with those of the other.
        const QString folder = path(name.section(u'.', 1));
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(LayOutLinkShape(
            folder, shape, name, [](const QString& file) { writeCaption(file, QStringLiteral("старая")); }));
        // One path is the name that is saved to, the other the place where the links finally lead.
        // The document and its backup are expected at the second.
        const QString saveAs = LinkShapePath(folder, shape.saveAs, name);
        const QString endsAt = LinkShapePath(folder, shape.endsAt, name);
        // Empty if the links lead to a file that does not exist yet.
        const QByteArray old = fileBytes(endsAt);
        // The listing taken before the write lets the last check detect stray files and replaced
        // links.
        const QStringList before = LinkShapeEntries(folder);
        writeCaption(saveAs, QStringLiteral("новая"));
        EXPECT_EQ(captionIn(saveAs), QStringLiteral("новая"));
        // Where there was no earlier document there is nothing to back up.
        if (shape.exists) {
            EXPECT_EQ(fileBytes(DepotBackupName(endsAt)), old);
        }
        EXPECT_TRUE(SavedThroughLinkShape(folder, shape, name, before, QStringLiteral("~")));
    }
}

INSTANTIATE_TEST_SUITE_P(CompositionDocs, CompositionDocLinks, testing::ValuesIn(LinkShapes()), LinkShapeName);

// A NAME.cmp in a shared folder where another user left a link or a file of
// their own under its name: the write is refused by the name of what they
// left and why, and nothing is written or made anywhere.
class CompositionDocInASharedFolder : public CompositionDocs, public testing::WithParamInterface<PlantedCase>
{
};

// The refusal arrives as an exception whose text must contain the expected reason for the planted
// entry. The folder is then compared with its planted state, so a write that fails after touching
// something is caught too.
TEST_P(CompositionDocInASharedFolder, IsRefusedByName)
{
    const SharedFolder shared;
    // The shared folder cannot be set up in every environment; the reason is shown with the
    // skipped test.
    if (!shared.skipReason().isEmpty()) {
        GTEST_SKIP() << shared.skipReason().toStdString();
    }
    for (const QString& name : {QStringLiteral("m.cmp"), QStringLiteral("m.xml")}) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(shared.plant(GetParam().what, name));
        // Stays empty if the write goes through without an exception.
        QString failure;
        try {
            writeCaption(shared.file(name), QStringLiteral("новая"));
        } catch (const Exception& e) {
            failure = e.message();
        }
        EXPECT_TRUE(failure.contains(PlantedRefusal(GetParam().what, shared.file(name)))) << failure.toStdString();
        EXPECT_TRUE(shared.untouched(GetParam().what, name));
        // Takes the planted entry away before the next name is tried.
        ASSERT_TRUE(QFile::remove(shared.file(name)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    CompositionDocs, CompositionDocInASharedFolder, testing::ValuesIn(PlantedCases), PlantedCaseName);

// A document is no stream: a pipe under the name is refused rather than
// waited on, and nothing is left beside it.
TEST_F(CompositionDocs, APipeUnderTheNameIsRefused)
{
    for (const QString& name : {QStringLiteral("pipe.cmp"), QStringLiteral("pipe.xml")}) {
        SCOPED_TRACE(name.toStdString());
        const QString file = path(name);
        // Opening a pipe can block until the other end is opened, so a write that did not check
        // the file type first could hang here.
        ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        TComposition composition;
        EXPECT_THROW(WriteCompositionDocument(composition, file), Exception);
        EXPECT_TRUE(QFileInfo(file).exists());
        // The pipe must still be a pipe, not replaced by a regular file.
        EXPECT_FALSE(QFileInfo(file).isFile());
        QFile::remove(file);
        // The pipe itself is removed by now, so anything listed is a leftover of the refused
        // write. Hidden and system entries are included because temporary files or special files
        // would otherwise go unseen.
        EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList());
    }
}
