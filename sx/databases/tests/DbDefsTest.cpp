/*
 * Exercises a document of linked databases through its whole life: creation, editing, saving,
 * reading back, copy and paste, and the list that opens and closes documents. The fixture
 * registers the stream formats and the document type before each test. Helpers then either write a
 * document out and compare the texts of two of them, or build files byte by byte that the
 * document's own writer would not produce. The clipboard and the file manager are shared by the
 * whole process, so tests clear, restore or count them around their work. Parameterized suites run
 * one check over several formats, depths and damaged files.
 */
#include "sx/databases/DbDefs.h"

#include "sx/base/FileManager.h"
#include "sx/base/PrpStrmsBin.h"
#include "sx/base/PrpStrmsOld.h"
#include "sx/base/PrpStrmsXML.h"
#include "sx/base/SStreams.h"
#include "sx/base/TextUtils.h"
#include "sx/base/VersionInfo.h"
#include "sx/databases/ADODatasets.h"
#include "sx/databases/ADODbs.h"
#include "sx/databases/BDEDatasets.h"
#include "sx/databases/BDEDbs.h"
#include "sx/databases/DbKinds.h"
#include "sx/editors/PrpTrees.h"
#include "sx/figures/ClipBlocks.h"

#include "KindsFixture.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

using kinds::Record;

// The application's list: counts what the documents report and lists what it was given.
class TestInterfaces final : public TDatabaseInterfaces
{
public:
    // Counts calls, so a test can tell one report from several after a row of changes.
    void Changed() override { ++changed; }
    // Leaves the three strings untouched and claims the login, so no test stops to wait for an
    // answer.
    void Login(const QString&, QString&, QString&, bool& handled) override { handled = true; }
    // The lookups by ID and by name work on this answer, so a test that uses them has to fill
    // known first.
    QList<TDatabaseInterface*> GetInterfaces() override { return known; }

    int changed = 0;
    // Plain pointers that the list does not free: the test keeps the documents alive for as long
    // as it looks them up.
    QList<TDatabaseInterface*> known;
};

// Gives each test registered formats, an empty clipboard and a directory of its own. GoogleTest
// builds a new fixture object per test, so files of one test are not seen by the next.
class DbDefsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The formats as the module start-up registers them, the older one the default.
        InitializePrpStrmsOld();
        // These calls are repeated for every test in one process, so registration must bear being
        // run again; TheUnitRegistersTheTypeOnceAndTakes99PropertyIds checks that for the document
        // type.
        InitializePrpStrmsBin();
        InitializePrpStrmsXML();
        InitializeDbDefs();
        // What an earlier test copied would otherwise still be there, and
        // PastingWithoutTheFormatIsRefused would find something to paste. The clipboard needs a
        // running QApplication.
        QApplication::clipboard()->clear();
        // A fatal failure here makes GoogleTest skip the test body, so no test goes on to write
        // into a directory that was not made.
        ASSERT_TRUE(m_dir.isValid());
    }
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Removed with its files when the fixture goes; saved documents, backups and hand-made files
    // all land in it.
    QTemporaryDir m_dir;
};

// The whole document as the XML format writes it: equal texts, equal documents.
QByteArray keysOf(const TDatabaseInterface& document)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    {
        // The inner scope ends the property stream before the bytes are taken, so anything it
        // writes on closing is already in the buffer.
        auto ps = OpenPropertyStreamOnStream(buffer, DatabaseInterfaceRootName(), false, &PropertyStreamXMLClass());
        document.WriteToPropertyStream(*ps);
    }
    return buffer.data();
}

// The document in the form SaveToStream gives it. Unlike keysOf, which fixes the XML format, this
// leaves the choice of format to the document.
QByteArray bytesOf(TDatabaseInterface& document)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    document.SaveToStream(buffer);
    return buffer.data();
}

std::unique_ptr<TDatabaseInterface> readBytes(const QByteArray& bytes)
{
    // QBuffer wants an array it may modify, hence the copy of the constant argument. Both live
    // only until the return, so the document has to be read in full by then; the caller owns it.
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return TDatabaseInterface::CreateFromStream(buffer);
}

QByteArray zlibCompressed(const QByteArray& bytes)
{
    // compressBound gives the largest size the result can take, so the buffer is big enough for
    // input that does not compress at all.
    uLongf size = compressBound(uLong(bytes.size()));
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    // size goes in as the room available and comes out as the bytes really written; the resize
    // below cuts the array to that length, as otherwise unset bytes would trail the stream.
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.constData()),
        uLong(bytes.size()));
    out.resize(qsizetype(size));
    return out;
}

// Returns nothing because the ASSERT macros work only in void functions. A failed open ends this
// helper and marks the test failed, but the calling test goes on.
void writeFile(const QString& fileName, const QByteArray& bytes)
{
    QFile file(fileName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray readFile(const QString& fileName)
{
    QFile file(fileName);
    // A file that cannot be opened reads as empty, the same as a file with no bytes, so a
    // comparison that must prove the file exists needs a check of its own.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The document record of the older form up to the database count.
Record legacyHeader(std::int32_t version, std::int32_t databases)
{
    // The order of the calls is the layout of the record: version, four strings, the protection
    // byte, the password, the ID and the database count. A field moved here shifts every one after
    // it.
    Record r;
    r.i32(version).str("Old").str("Org").str("Me").str("Notes").byte(1);
    // The older writer kept the low byte of each scrambled character.
    QByteArray scrambled;
    for (const QChar c : ScramblePassword(QStringLiteral("pw"))) {
        scrambled.append(char(c.unicode() & 0xFF));
    }
    // The password goes in as a byte count followed by the bytes, the count taken after
    // scrambling.
    r.i32(std::int32_t(scrambled.size())).raw(scrambled);
    const QUuid id(QStringLiteral("{01234567-89AB-CDEF-0123-456789ABCDEF}"));
    QByteArray guid(16, '\0');
    // The first three parts of the ID are stored low byte first and the last eight bytes in their
    // order, so 01234567-89AB-CDEF begins 67 45 23 01 AB 89 EF CD. Copying the QUuid as text or in
    // big-endian order would give another ID.
    qToLittleEndian(id.data1, guid.data());
    qToLittleEndian(id.data2, guid.data() + 4);
    qToLittleEndian(id.data3, guid.data() + 6);
    std::copy(std::begin(id.data4), std::end(id.data4), guid.begin() + 8);
    // The count is written as given and no block follows: the caller appends the blocks, or leaves
    // them out to make a file whose count is a lie, such as -1 or 100000000.
    r.raw(guid).i32(databases);
    return r;
}

// Pins the defaults other tests lean on, such as the initial name, which the setter test sets
// again to show that nothing changes.
TEST_F(DbDefsTest, ANewDocumentHasItsInitialKeys)
{
    TDatabaseInterface document;
    EXPECT_EQ(document.Name(), QStringLiteral("Интерфейс"));
    EXPECT_EQ(document.Copyright(), GetRegisteredOrganization());
    EXPECT_EQ(document.Author(), GetCurrentUserName());
    EXPECT_FALSE(document.Id.isNull());
    // A second document made on the spot must get another ID, since lists find documents by it.
    EXPECT_NE(document.Id, TDatabaseInterface().Id);
    EXPECT_EQ(document.DatabaseCount(), 0);
    EXPECT_FALSE(document.GetModified());
    EXPECT_TRUE(document.IsInMemory());
    EXPECT_EQ(document.GetKindCode(), 41);
    EXPECT_EQ(document.GetLocationText(), QStringLiteral("(Неизвестно)"));
    // The text is expected with its %s still unfilled and a bare carriage return inside it.
    EXPECT_EQ(
        document.GetUsageText(), QStringLiteral("%s используется более чем в одном месте\r(в картах или темах)."));
}

// Setting the value already there neither marks the document nor reports it. The first real change
// does both; the two that follow find the document already modified, so the list hears of one
// change, not three.
TEST_F(DbDefsTest, SettersMarkModifiedOnlyOnChangeAndTellTheListOnce)
{
    TestInterfaces list;
    TDatabaseInterface document(&list);
    document.SetName(QStringLiteral("Интерфейс"));
    EXPECT_FALSE(document.GetModified());
    EXPECT_EQ(list.changed, 0);
    document.SetName(QStringLiteral("Сеть"));
    EXPECT_TRUE(document.GetModified());
    document.SetNotes(QStringLiteral("заметки"));
    document.SetPasswordProtected(true);
    EXPECT_EQ(list.changed, 1);
}

TEST_F(DbDefsTest, DatabasesTakeTheFirstFreeNameAndTheSmallestFreeId)
{
    TDatabaseInterface document;
    // The expected names are built from the caption of the class itself, so the test holds
    // whatever that caption says.
    const QString caption = TLinkedBDEDatabase::Class.GetCaption(false);
    TLinkedDatabase* first = document.AddDatabase(TLinkedBDEDatabase::Class);
    TLinkedDatabase* second = document.AddDatabase(TLinkedBDEDatabase::Class);
    TLinkedDatabase* third = document.AddDatabase(TLinkedBDEDatabase::Class);
    EXPECT_EQ(first->Name, caption);
    EXPECT_EQ(second->Name, caption + QStringLiteral(" 1"));
    EXPECT_EQ(third->Name, caption + QStringLiteral(" 2"));
    EXPECT_EQ(QList<int>({first->Id, second->Id, third->Id}), QList<int>({1, 2, 3}));
    EXPECT_TRUE(document.GetModified());

    // Removing the middle of three frees ID 2 and the name with " 1". The next database must take
    // both, not ID 4 and " 3", which a counter of databases ever added would give.
    document.DeleteDatabase(second);
    TLinkedDatabase* fourth = document.AddDatabase(TLinkedBDEDatabase::Class);
    EXPECT_EQ(fourth->Id, 2);
    EXPECT_EQ(fourth->Name, caption + QStringLiteral(" 1"));
}

TEST_F(DbDefsTest, FindDatabasesByExactNameAndIdSkippingTheExcepted)
{
    TDatabaseInterface document;
    TLinkedDatabase* a = document.AddDatabase(TLinkedBDEDatabase::Class);
    a->Name = QStringLiteral("Orders");
    TLinkedDatabase* b = document.AddDatabase(TLinkedBDEDatabase::Class);
    EXPECT_EQ(document.FindDatabaseByName(QStringLiteral("Orders")), a);
    // Names are compared with case: "ORDERS" does not find "Orders".
    EXPECT_EQ(document.FindDatabaseByName(QStringLiteral("ORDERS")), nullptr);
    // The excepted database is passed over, so a caller can ask whether a name or ID is taken by
    // some database other than the one in hand.
    EXPECT_EQ(document.FindDatabaseByName(QStringLiteral("Orders"), a), nullptr);
    EXPECT_EQ(document.FindDatabaseById(2), b);
    EXPECT_EQ(document.FindDatabaseById(2, b), nullptr);
    // Two databases have the indexes 0 and 1; index 2 is the first past the end and must raise
    // rather than return null.
    EXPECT_THROW(document.Databases(2), Exception);
}

// Databases of every kind, each with a folder and one dataset of every
// dataset kind it offers, and every document key set.
std::unique_ptr<TDatabaseInterface> fullDocument()
{
    // Values are chosen to differ from what a new object holds, so that a key lost in writing or
    // reading shows up in a comparison of keysOf.
    auto document = std::make_unique<TDatabaseInterface>();
    document->SetName(QStringLiteral("Тепловая сеть"));
    document->SetCopyright(QStringLiteral("Org"));
    document->SetAuthor(QStringLiteral("Автор"));
    document->SetNotes(QStringLiteral("строка 1\nстрока 2"));
    document->SetPassword(QStringLiteral("secret"));
    document->SetPasswordProtected(true);
    // Goes by the registered kinds rather than a fixed list, so a newly registered kind enters the
    // round-trip test by itself.
    for (const TLinkedDatabaseClass* cls : DatabaseKinds()) {
        TLinkedDatabase* database = document->AddDatabase(*cls);
        database->KeepConnection = true;
        TLinkedDatabaseFolder* folder = database->RootFolder()->AddFolder();
        for (const TLinkedItemClass* itemClass : GetDatasetKinds(*cls)) {
            // The cast holds because GetDatasetKinds offers dataset classes only; a folder, which
            // is an item too, is added through AddFolder above.
            auto* dataset = static_cast<TLinkedDataset*>(folder->AddItem(*itemClass));
            dataset->DetailOnly = true;
            dataset->SetSQL(QStringLiteral("select * from pipes"));
            dataset->Filter = QStringLiteral("d > 100");
            dataset->Filtered = true;
            dataset->RememberSize = true;
            dataset->BrowserSize = QPoint(640, 480);
        }
    }
    return document;
}

TEST_F(DbDefsTest, ADocumentOfEveryKindReadsBackIdentical)
{
    auto document = fullDocument();
    // Guards the test against passing on nothing: with no kinds registered the document would be
    // empty and trivially equal to its copy.
    ASSERT_GE(document->DatabaseCount(), 7);
    auto read = readBytes(bytesOf(*document));
    // Reading fills the document through many changes, yet it must come out unmodified, or closing
    // it untouched would ask to save.
    EXPECT_FALSE(read->GetModified());
    EXPECT_EQ(read->Id, document->Id);
    EXPECT_EQ(read->Password(), QStringLiteral("secret"));
    EXPECT_EQ(read->DatabaseCount(), document->DatabaseCount());
    EXPECT_EQ(keysOf(*read), keysOf(*document));

    // CreateCopy is held to the same standard as a write and read: equal keys, the ID among them,
    // and no modified mark.
    auto copy = TDatabaseInterface::CreateCopy(*document);
    EXPECT_FALSE(copy->GetModified());
    EXPECT_EQ(keysOf(*copy), keysOf(*document));
}

TEST_F(DbDefsTest, AnEmptyDocumentWritesOnlyItsSetKeys)
{
    TDatabaseInterface document;
    // A new document takes the organization and the user from the machine. Emptying one and fixing
    // the other makes the list of written keys the same wherever the test runs.
    document.SetCopyright(QString());
    document.SetAuthor(QStringLiteral("Me"));
    auto ps = CreateMemoryPropertyStream(QString(), &PropertyStreamXMLClass());
    document.WriteToPropertyStream(*ps);
    // Goes back to the start, since the stream stands at its end after writing.
    ps->Reset();
    EXPECT_EQ(kinds::itemNames(*ps), QStringList({"Name", "Author", "Id"}));
}

TEST_F(DbDefsTest, ReadingSkipsAbsentSectionsAndUnregisteredKinds)
{
    auto ps = CreateMemoryPropertyStream(DatabaseInterfaceRootName(), &PropertyStreamXMLClass());
    // The count promises four sections but Database_1 is never written, so the reader has to try
    // each index up to the count and step over the gap.
    ps->WriteInteger(QStringLiteral("DatabaseCount"), 4, 0);
    // The last class name is in lower case and counts as unregistered. The sections get the IDs 5,
    // 6 and 7 in turn, so 5 and 6 are left after reading and 7 goes with the refused one.
    const char* sections[][2] = {{"Database_0", "TLinkedBDEDatabase"}, {"Database_2", "TLinkedBDEDatabase"},
        {"Database_3", "tlinkedbdedatabase"}};
    int id = 5;
    for (const auto& section : sections) {
        ps->BeginSection(QString::fromLatin1(section[0]));
        ps->WriteString(QStringLiteral("ClassName"), QString::fromLatin1(section[1]), QString());
        ps->WriteInteger(QStringLiteral("Id"), id++, 0);
        ps->CloseSection();
    }
    ps->Reset();
    TDatabaseInterface document;
    document.ReadFromPropertyStream(*ps);
    ASSERT_EQ(document.DatabaseCount(), 2);
    EXPECT_EQ(document.Databases(0)->Id, 5);
    EXPECT_EQ(document.Databases(1)->Id, 6);
    EXPECT_FALSE(document.GetModified());
}

// Loading into a document with two databases must leave the single one of the stream, where
// pasting would add to them.
TEST_F(DbDefsTest, LoadingReplacesTheDatabasesThereWere)
{
    auto source = std::make_unique<TDatabaseInterface>();
    source->AddDatabase(TLinkedBDEDatabase::Class);
    const QByteArray bytes = bytesOf(*source);
    TDatabaseInterface document;
    document.AddDatabase(TLinkedBDEDatabase::Class);
    document.AddDatabase(TLinkedBDEDatabase::Class);
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    document.LoadFromStream(buffer);
    ASSERT_EQ(document.DatabaseCount(), 1);
    EXPECT_EQ(document.Databases(0)->Id, 1);
}

TEST_F(DbDefsTest, PastingAppendsDatabasesUnderFreeIdsAndKeepsTheDocumentsId)
{
    auto source = std::make_unique<TDatabaseInterface>();
    source->SetName(QStringLiteral("Источник"));
    source->AddDatabase(TLinkedBDEDatabase::Class);
    source->AddDatabase(TLinkedBDEDatabase::Class);
    // One copy serves both pastes below: pasting does not use up the clipboard.
    source->CopyToClipboard();
    EXPECT_TRUE(TDatabaseInterface::CanPaste());

    TDatabaseInterface fresh;
    // A new document without databases takes over the name of the source along with its databases.
    fresh.PasteFromClipboard();
    EXPECT_EQ(fresh.DatabaseCount(), 2);
    EXPECT_EQ(fresh.Name(), QStringLiteral("Источник"));

    TDatabaseInterface document;
    const QUuid id = document.Id;
    document.AddDatabase(TLinkedBDEDatabase::Class);
    // The pasted databases carry the IDs 1 and 2, and 1 is taken here. They come in as 2 and 3,
    // and the document's own ID stays, so references to it by ID still hold.
    document.PasteFromClipboard();
    ASSERT_EQ(document.DatabaseCount(), 3);
    EXPECT_EQ(QList<int>({document.Databases(0)->Id, document.Databases(1)->Id, document.Databases(2)->Id}),
        QList<int>({1, 2, 3}));
    EXPECT_EQ(document.Id, id);
}

TEST_F(DbDefsTest, PastingWithoutTheFormatIsRefused)
{
    TDatabaseInterface document;
    // True only because the fixture emptied the clipboard before the test.
    EXPECT_FALSE(TDatabaseInterface::CanPaste());
    try {
        document.PasteFromClipboard();
        FAIL() << "pasted from an empty clipboard";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Неверный формат буфера обмена"));
    }
}

TEST_F(DbDefsTest, SavingKeepsTheOldFileAsBackupAndLeavesNoTemporary)
{
    const QString target = path(QStringLiteral("net.gdi"));
    auto document = fullDocument();
    document->SaveAs(target);
    EXPECT_EQ(document->GetFileName(), target);
    EXPECT_FALSE(document->GetModified());
    // Taken before the second save, as the backup must hold exactly these bytes.
    const QByteArray first = readFile(target);
    document->SetName(QStringLiteral("Другое"));
    document->Save();
    // The last letter of the extension gives way to a tilde in the backup's name; the next check
    // looks for the temporary name, with two tildes, which must be gone once the save is done.
    EXPECT_EQ(readFile(path(QStringLiteral("net.gd~"))), first);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("net.g~~"))));

    auto read = TDatabaseInterface::CreateFromFile(target);
    EXPECT_EQ(read->Name(), QStringLiteral("Другое"));
    EXPECT_EQ(keysOf(*read), keysOf(*document));
    EXPECT_TRUE(read->GetLocationText().startsWith(QStringLiteral("В файле \"")));
}

// A database block of the older form: class name, size, record.
void appendDatabaseBlock(Record& r, const char* className, const Record& record)
{
    // The size ahead of the record lets a reader step over a block it cannot use and still find
    // the next one, which the unknown and broken blocks of AnOlderCompressedFileIsRead rely on.
    r.str(className).i32(std::int32_t(record.bytes().size())).raw(record.bytes());
}

TEST_F(DbDefsTest, AnOlderCompressedFileIsRead)
{
    // Three blocks are announced and written, and one survives: the second names no registered
    // class and the third has a record that cannot be read. Neither may spoil the document.
    Record r = legacyHeader(1, 3);
    Record database;
    database.i32(1).database("Old ADO", true, true, 7).str("Provider=SQLite;Data Source=x");
    appendDatabaseBlock(r, "TLinkedADODatabase", database);
    appendDatabaseBlock(r, "TUnknownDatabase", database);
    Record broken;
    // Four bytes with 9 where a readable record starts with 1, and nothing after them.
    broken.i32(9);
    appendDatabaseBlock(r, "TLinkedADODatabase", broken);
    const QString file = path(QStringLiteral("old.gdi"));
    writeFile(file, zlibCompressed(r.bytes()));

    TDatabaseInterface document;
    // Already in the document before loading, so a count of 1 afterwards also shows that the older
    // form replaces rather than appends.
    document.AddDatabase(TLinkedBDEDatabase::Class);
    document.LoadFromFile(file);
    EXPECT_EQ(document.Name(), QStringLiteral("Old"));
    EXPECT_EQ(document.Notes(), QStringLiteral("Notes"));
    EXPECT_TRUE(document.PasswordProtected());
    // The header stores the password scrambled, and reading must give back the plain text.
    EXPECT_EQ(document.Password(), QStringLiteral("pw"));
    EXPECT_EQ(document.Id, QUuid(QStringLiteral("{01234567-89AB-CDEF-0123-456789ABCDEF}")));
    ASSERT_EQ(document.DatabaseCount(), 1);
    EXPECT_EQ(document.Databases(0)->ClassName(), QStringLiteral("TLinkedADODatabase"));
    EXPECT_EQ(document.Databases(0)->Name, QStringLiteral("Old ADO"));
    EXPECT_EQ(document.Databases(0)->Id, 7);
    EXPECT_TRUE(document.Databases(0)->KeepConnection);
    EXPECT_FALSE(document.GetModified());
}

// A root folder record with Depth folders nested one in another, the root
// counted; written outside in, each size being what follows it.
Record nestedFolders(int depth)
{
    // 49 bytes: a folder's own fields take 20, an empty string being just its four-byte length,
    // then 25 for the class name with its length and 4 for the size of the child.
    constexpr std::int32_t header = 4 + 4 + 4 + 4 + 4 + (4 + 21) + 4; // one folder holding one item
    constexpr std::int32_t innermost = 4 + 4 + 4 + 4 + 4;
    Record r;
    for (int level = 1; level < depth; ++level) {
        r.i32(1).i32(1).str("").i32(level).i32(1).str("TLinkedDatabaseFolder");
        // With a depth of 3, level 1 announces (3 - 1 - 1) * 49 + 20 = 69 bytes, being the header
        // of level 2 and the innermost record, and level 2 announces 20. Working the sizes out
        // beforehand lets the record be written in one pass, where wrapping finished records would
        // copy the inner ones again at every level.
        r.i32((depth - 1 - level) * header + innermost);
    }
    // The innermost folder has a count of zero and so ends the chain; for a depth of 1 the loop
    // does nothing and this is the whole record.
    r.i32(1).i32(1).str("").i32(depth).i32(0);
    return r;
}

// An ADO database block whose root holds Depth nested folders.
Record deepDatabase(const char* name, int depth)
{
    // The folder tree stands in the middle of the database record, ahead of the name, flags and
    // ID, so a wrong size inside it would also garble everything that follows.
    Record r;
    r.i32(1).i32(1).raw(nestedFolders(depth).bytes()).str(name).byte(0).byte(0).i32(1).str("");
    return r;
}

// The forms of a document whose one database nests Depth folders, the root
// counted, each folder's ID its level.
QByteArray deepLegacyFile(int depth)
{
    Record r = legacyHeader(1, 1);
    appendDatabaseBlock(r, "TLinkedADODatabase", deepDatabase("Deep", depth));
    return zlibCompressed(r.bytes());
}

// Written key by key: the document model nests no deeper than it writes.
QByteArray deepStream(const TPropertyStreamClass& cls, int depth)
{
    // Level 1 is the Items section of the database itself; each further level opens an Items and
    // an Item_0 inside the one before and leaves both open.
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    {
        auto ps = OpenPropertyStreamOnStream(buffer, DatabaseInterfaceRootName(), false, &cls);
        ps->WriteInteger(QStringLiteral("DatabaseCount"), 1, 0);
        ps->BeginSection(QStringLiteral("Database_0"));
        ps->WriteString(QStringLiteral("ClassName"), QStringLiteral("TLinkedADODatabase"), QString());
        ps->WriteString(QStringLiteral("Name"), QStringLiteral("Deep"), QString());
        ps->WriteInteger(QStringLiteral("Id"), 1, 0);
        ps->BeginSection(QStringLiteral("Items"));
        ps->WriteInteger(QStringLiteral("ID"), 1, 0);
        // Starts at 2 because the root is already open. A depth of 3 ends with six sections open:
        // the database, the root's Items and two pairs.
        for (int level = 2; level <= depth; ++level) {
            ps->BeginSection(QStringLiteral("Items"));
            ps->WriteInteger(QStringLiteral("Count"), 1, 0);
            ps->BeginSection(QStringLiteral("Item_0"));
            ps->WriteString(QStringLiteral("ClassName"), QStringLiteral("TLinkedDatabaseFolder"), QString());
            ps->WriteInteger(QStringLiteral("ID"), level, 0);
        }
        // Closes the whole chain at once, while the buffer is still open to take what the stream
        // writes.
        ps->CloseAllSections();
    }
    return buffer.data();
}

QByteArray deepOldFile(int depth)
{
    return deepStream(PropertyStreamOldClass(), depth);
}

QByteArray deepBinaryFile(int depth)
{
    return deepStream(PropertyStreamBinaryClass(), depth);
}

// By hand, without the writer's indentation, which grows with the depth.
QByteArray deepXmlFile(int depth)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<Geldarro-DbInt Version=\"1.0\" Vendor=\"Brennovik\"><DatabaseCount Value=\"1\" Type=\"5\"/>"
                     "<Database_0><ClassName Value=\"TLinkedADODatabase\" Type=\"7\"/><Name Value=\"Deep\" Type=\"7\"/>"
                     "<Id Value=\"1\" Type=\"5\"/><Items><ID Value=\"1\" Type=\"5\"/>";
    // Opens depth - 1 pairs of tags, each folder's ID being its level; the loop below closes as
    // many, and the root's own Items is closed in the last line.
    for (int level = 2; level <= depth; ++level) {
        xml += "<Items><Count Value=\"1\" Type=\"5\"/><Item_0><ClassName Value=\"TLinkedDatabaseFolder\" Type=\"7\"/>"
               "<ID Value=\""
            + QByteArray::number(level) + "\" Type=\"5\"/>";
    }
    for (int level = 2; level <= depth; ++level) {
        xml += "</Item_0></Items>";
    }
    return xml + "</Items></Database_0></Geldarro-DbInt>\n";
}

// Less stack than a reader that went down the levels one call each would
// need for the deepest rows, and ample for one that stops at the bound.
constexpr uint SmallStack = 1024 * 1024;

// Reads the file into the document on a thread of that stack; answers what the reading raised, empty when nothing.
QString readOnASmallStack(TDatabaseInterface& document, const QString& file)
{
    // An exception must not leave the thread's function, so it comes back as text. Everything is
    // captured by reference, which holds because this function waits for the thread before it
    // returns.
    QString raised;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        try {
            document.LoadFromFile(file);
        } catch (const EFolderDepthError& e) {
            raised = e.message();
        } catch (const Exception& e) {
            // The prefix keeps any other error from being taken for the refusal, as the test
            // compares the whole text.
            raised = QStringLiteral("another error: ") + e.message();
        }
    }));
    // Has to come before start: the size is used when the thread is made.
    thread->setStackSize(SmallStack);
    thread->start();
    thread->wait();
    return raised;
}

// One row of the nesting test. The file is built inside the test from the function and the depth,
// so listing a row of 200000 levels costs nothing until it runs.
struct NestedDocument
{
    // Becomes the end of the test's name, so it must be unique in the suite and made of letters,
    // digits and underscores.
    const char* name;
    QByteArray (*file)(int depth);
    // Counts the root, so 64 means the root and 63 folders below it.
    int depth;
};

class NestedFolders : public DbDefsTest, public testing::WithParamInterface<NestedDocument>
{
};

// Either every level arrives or none does. A document cut off at the bound would look whole, and
// saving it would destroy the levels below.
TEST_P(NestedFolders, AreReadWholeOrTheDocumentIsRefusedWhole)
{
    const QString file = path(QStringLiteral("deep.gdi"));
    const QByteArray bytes = GetParam().file(GetParam().depth);
    writeFile(file, bytes);
    TDatabaseInterface document;
    const QString raised = readOnASmallStack(document, file);
    EXPECT_EQ(readFile(file), bytes) << "the file stays as it was";
    if (GetParam().depth > MaxFolderDepth) {
        const QString refusal = QStringLiteral("Слишком глубокая вложенность папок: больше 64 уровней");
        EXPECT_EQ(raised, refusal);
        // The same file opened through a list: the error now names the file as well, and the list
        // must not keep an entry for it.
        TestInterfaces list;
        try {
            list.OpenInterface(file);
            ADD_FAILURE() << "opened";
        } catch (const Exception& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Невозможно открыть файл \"%1\": %2").arg(file, refusal));
        }
        EXPECT_EQ(list.Count(), 0);
        // A refused row is done here; what follows looks at the folders of a document that was
        // read.
        return;
    }
    ASSERT_EQ(raised, QString());
    ASSERT_EQ(document.DatabaseCount(), 1);
    TLinkedDatabaseFolder* folder = document.Databases(0)->RootFolder();
    int depth = 1;
    // The files hold nothing but folders, so the cast is right and the walk ends at the innermost,
    // whose count is zero.
    while (folder->Count() == 1) {
        folder = static_cast<TLinkedDatabaseFolder*>(folder->Items(0));
        ++depth;
    }
    EXPECT_EQ(depth, GetParam().depth);
    // Every builder stores the level as the ID, so the right ID at the bottom shows that the
    // levels came in order with their own keys.
    EXPECT_EQ(folder->ID, GetParam().depth) << "the stored ID of the innermost";
}

// 64 and 65 stand on either side of the bound in each format. The thousands of levels check that a
// reader stops at the bound, instead of going down until the small stack runs out.
INSTANTIATE_TEST_SUITE_P(DbDefs, NestedFolders,
    testing::Values(NestedDocument {"Legacy64", deepLegacyFile, 64}, NestedDocument {"Legacy65", deepLegacyFile, 65},
        NestedDocument {"Legacy20000", deepLegacyFile, 20000}, NestedDocument {"Legacy200000", deepLegacyFile, 200000},
        NestedDocument {"Old64", deepOldFile, 64}, NestedDocument {"Old65", deepOldFile, 65},
        NestedDocument {"Old20000", deepOldFile, 20000}, NestedDocument {"Binary64", deepBinaryFile, 64},
        NestedDocument {"Binary65", deepBinaryFile, 65}, NestedDocument {"Binary20000", deepBinaryFile, 20000},
        NestedDocument {"Xml64", deepXmlFile, 64}, NestedDocument {"Xml65", deepXmlFile, 65},
        NestedDocument {"Xml20000", deepXmlFile, 20000}),
    [](const auto& row) { return std::string(row.param.name); });

// A folder one level deeper than a reader holds is refused as it is added,
// nothing changed: it once went in, and no save could write it afterwards.
TEST_F(DbDefsTest, AFolderDeeperThanTheReaderHoldsIsRefusedAsItIsAdded)
{
    TDatabaseInterface document;
    TLinkedDatabase* database = document.AddDatabase(TLinkedADODatabase::Class);
    TLinkedDatabaseFolder* folder = database->RootFolder();
    // The root is level 1, so the loop adds 63 folders. The first of them gets ID 1, which is why
    // the 64th level has ID 63.
    for (int depth = 2; depth <= MaxFolderDepth; ++depth) {
        folder = folder->AddFolder();
    }
    EXPECT_EQ(folder->ID, MaxFolderDepth - 1) << "the 64th level is added";
    const QString file = path(QStringLiteral("deep.gdi"));
    // Saving clears the modified mark, so the checks below can tell whether a refused add set it
    // again.
    document.SaveAs(file);
    const QByteArray saved = readFile(file);
    ASSERT_FALSE(document.GetModified());
    // Two ways lead to a new folder, the direct one and the general one given the folder class;
    // the bound has to hold for both.
    const struct
    {
        const char* name;
        std::function<void()> add;
    } adds[] = {
        {"AddFolder", [&] { folder->AddFolder(); }},
        {"AddItemOfTheFolderClass", [&] { folder->AddItem(TLinkedDatabaseFolder::Class); }},
    };
    for (const auto& add : adds) {
        SCOPED_TRACE(add.name);
        try {
            add.add();
            ADD_FAILURE() << "added";
        } catch (const EFolderDepthError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Слишком глубокая вложенность папок: больше 64 уровней"));
        }
        EXPECT_EQ(folder->Count(), 0);
        EXPECT_FALSE(document.GetModified());
    }
    // A dataset is no level: the deepest folder holds one.
    EXPECT_NE(folder->AddItem(TLinkedADOTable::Class), nullptr);
    // Every way out of the document has to work at the full depth, with the dataset in the deepest
    // folder.
    const struct
    {
        const char* name;
        std::function<void()> write;
    } writes[] = {
        {"SaveToFile", [&] { document.SaveToFile(file); }},
        {"SaveToStream",
            [&] {
                QBuffer buffer;
                buffer.open(QIODevice::ReadWrite);
                document.SaveToStream(buffer);
            }},
        {"CopyToClipboard", [&] { document.CopyToClipboard(); }},
    };
    for (const auto& write : writes) {
        SCOPED_TRACE(write.name);
        EXPECT_NO_THROW(write.write());
    }
    // Shows that the save really wrote: the file now holds the dataset added since the first save.
    EXPECT_NE(readFile(file), saved);
    const auto reread = TDatabaseInterface::CreateFromFile(file);
    ASSERT_EQ(reread->DatabaseCount(), 1);
    int depth = 1;
    const TLinkedDatabaseFolder* level = reread->Databases(0)->RootFolder();
    // The deepest folder holds the dataset, so the cast gives null there and ends the walk. A
    // static cast, as in the nesting test, would take the dataset for one more folder.
    while (level->Count() > 0 && (level = dynamic_cast<const TLinkedDatabaseFolder*>(level->Items(0)))) {
        ++depth;
    }
    EXPECT_EQ(depth, MaxFolderDepth);
}

// A document closed modified whose save fails is told as a failed save,
// naming the file and why; a save the user declined stays silent.
TEST_F(DbDefsTest, ClosingAModifiedDocumentWhoseSaveFailsTellsTheFileAndWhy)
{
    const struct
    {
        const char* name;
        const char* fileName;
        // Another holder keeps the file's lock.
        bool held;
        // The save dialog closes with a reason, as one nobody answers does;
        // otherwise the user cancels it.
        bool dialogTellsWhy;
        // An empty text stands for the user's own cancel, which must raise an EAbort without a
        // message instead of a save error.
        const char* why; // %1 the file; empty for a silent end
    } cases[] = {
        {"LockedAndNobodyChooses", "held.gdi", true, true,
            "Файл \"%1\" заблокировать невозможно, т.к. он занят другим приложением"},
        {"LockedAndTheUserCancels", "held.gdi", true, false, ""},
        {"RefusedNameAndNobodyChooses", "a?b.gdi", false, true, "в имени файла недопустимый знак «?»"},
    };
    TFileManager& manager = FileManager();
    const auto message = manager.OnMessage;
    const auto saveDialog = manager.OnSaveDialog;
    const auto restore = qScopeGuard([&] {
        manager.OnMessage = message;
        manager.OnSaveDialog = saveDialog;
    });
    // Agrees to the question whether to save, which leads each row into the save that fails.
    manager.OnMessage = [](TMsgDlgType, const QString&, TMsgDlgButtons) { return int(mrYes); };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const QString file = path(QString::fromUtf8(row.fileName));
        // Two rows use the same name and QFile::copy does not overwrite, so the file of the row
        // before has to go first.
        QFile::remove(file);
        // Saved under a plain name and then copied: the document's own save refuses a name with a
        // question mark, which is what the third row is about.
        TDatabaseInterface().SaveToFile(path(QStringLiteral("plain.gdi")));
        ASSERT_TRUE(QFile::copy(path(QStringLiteral("plain.gdi")), file));
        const QByteArray before = readFile(file);
        if (row.dialogTellsWhy) {
            manager.OnSaveDialog
                = [](const TSaveDialogSettings&, QString&) -> bool { throw EAbort(QStringLiteral("окно закрыто")); };
        } else {
            manager.OnSaveDialog = [](const TSaveDialogSettings&, QString&) { return false; };
        }
        // A lock of the F_OFD kind belongs to this open file and not to the process, so it stands
        // against the document's own descriptor as another program's would. An ordinary fcntl lock
        // would not conflict within one process.
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const auto close = qScopeGuard([fd] { ::close(fd); });
        struct flock lock
        {
        };
        lock.l_type = F_RDLCK;
        // The length stays zero, which for fcntl means through the end of the file however far it
        // grows.
        lock.l_whence = SEEK_SET;
        ASSERT_TRUE(!row.held || ::fcntl(fd, F_OFD_SETLK, &lock) == 0);
        TestInterfaces list;
        // Opening works in spite of the lock; it is the save on closing that needs the file for
        // itself.
        list.OpenInterface(file)->SetNotes(QStringLiteral("изменено"));
        try {
            list.CloseInterface(0);
            ADD_FAILURE() << "saved";
        } catch (const EInterfaceSaveError& e) {
            QString why = QString::fromUtf8(row.why);
            // The reason is filled in only when it has a place for the file name, since arg
            // without a marker to replace prints a warning.
            if (why.contains(QStringLiteral("%1"))) {
                why = why.arg(file);
            }
            EXPECT_EQ(e.message(), QStringLiteral("Ошибка сохранения интерфейса БД в файл \"%1\": %2").arg(file, why));
        } catch (const EAbort& e) {
            EXPECT_EQ(QString::fromUtf8(row.why), QString());
            // The dialog of the other rows raises an EAbort with a text; an empty one shows that
            // this is the user's cancel.
            EXPECT_EQ(e.message(), QString());
        }
        // The document leaves the list although its save failed, in the silent case too.
        EXPECT_EQ(list.Count(), 0);
        // A failed save must leave the file byte for byte as it was.
        EXPECT_EQ(readFile(file), before);
    }
}

// Each item added looks for the smallest free ID and the first free name in
// one walk of the tree; a walk per number tried made a few thousand items
// take minutes to add.
TEST_F(DbDefsTest, ItemsAddedTakeTheSmallestFreeIdAndTheFirstFreeName)
{
    constexpr int items = 2000;
    TDatabaseInterface document;
    TLinkedDatabase* database = document.AddDatabase(TLinkedADODatabase::Class);
    TLinkedDatabaseFolder* root = database->RootFolder();
    for (int i = 0; i < items; ++i) {
        root->AddFolder();
    }
    ASSERT_EQ(root->Count(), items);
    // Looks at every 250th item, eight in all from 0 to 1750, instead of all 2000.
    for (int i = 0; i < items; i += items / 8) {
        SCOPED_TRACE(i);
        EXPECT_EQ(root->Items(i)->ID, i + 1);
        EXPECT_EQ(root->Items(i)->Name, QStringLiteral("Папка %1").arg(i + 1));
    }
    // Gaps are filled first: the smallest free ID and name, not the next after the last.
    root->DeleteItem(root->Items(9));
    // The deletion above freed ID 10 and the name with 10; this moves the first item from ID 1 to
    // 2005 but leaves its name. The next folder therefore gets ID 1 with the name of number 10, as
    // IDs and names are searched apart, and the one after it gets ID 10.
    root->Items(0)->ID = items + 5;
    TLinkedDatabaseItem* added = root->AddFolder();
    EXPECT_EQ(added->ID, 1);
    EXPECT_EQ(added->Name, QStringLiteral("Папка 10"));
    EXPECT_EQ(root->AddFolder()->ID, 10);
}

TEST_F(DbDefsTest, ADocumentHoldsAtMostItsBoundOfDatabasesAndItems)
{
    // An older-form document with more items than the bound is refused, not
    // read in part: saved again, it would lose the items left out.
    const auto writeWide = [&](const QString& name, int items) {
        Record root;
        // The count is written ahead of the children, and all of them are really there, so a
        // refusal comes from their number and not from missing bytes.
        root.i32(1).i32(1).str("").i32(1).i32(items);
        Record child;
        // An empty folder of 20 bytes, the same for every child, ID included: reading is expected
        // to keep them all in spite of the repeated ID.
        child.i32(1).i32(1).str("").i32(2).i32(0);
        for (int i = 0; i < items; ++i) {
            root.str("TLinkedDatabaseFolder").i32(std::int32_t(child.bytes().size())).raw(child.bytes());
        }
        Record database;
        database.i32(1).i32(1).raw(root.bytes()).str("Wide").byte(0).byte(0).i32(1).str("");
        Record r = legacyHeader(1, 1);
        appendDatabaseBlock(r, "TLinkedADODatabase", database);
        const QString file = path(name);
        writeFile(file, zlibCompressed(r.bytes()));
        return file;
    };
    TDatabaseInterface wide;
    EXPECT_THROW(wide.LoadFromFile(writeWide(QStringLiteral("wide.gdi"), MaxStoredItems + 5)), EReadError);
    // Loaded into the document that has just refused a file: a count carried over from the failed
    // reading would make this one, exactly at the bound, fail too.
    wide.LoadFromFile(writeWide(QStringLiteral("full.gdi"), MaxStoredItems));
    ASSERT_EQ(wide.DatabaseCount(), 1) << "the count starts again with each reading";
    EXPECT_EQ(wide.Databases(0)->RootFolder()->Count(), MaxStoredItems);

    // A document naming more databases is refused in either form.
    TDatabaseInterface many;
    // Runs once more than the bound. Adding in memory is not limited; the bound is applied when a
    // document is read.
    for (int i = 0; i <= MaxStoredDatabases; ++i) {
        many.AddDatabase(TLinkedADODatabase::Class);
    }
    const QByteArray bytes = bytesOf(many);
    EXPECT_THROW(readBytes(bytes), EReadError);
    Record older = legacyHeader(1, MaxStoredDatabases + 1);
    Record empty;
    empty.i32(1).database("", false, false, 1).str("");
    // Writes every block the header announces, so the count is not one that the bytes fail to
    // back.
    for (int i = 0; i <= MaxStoredDatabases; ++i) {
        appendDatabaseBlock(older, "TLinkedADODatabase", empty);
    }
    EXPECT_THROW(readBytes(older.bytes()), EReadError);
}

// One damaged file of the older form and a part of the message it must raise; the bytes are
// complete before the test starts.
struct RefusedLegacy
{
    const char* name;
    QByteArray bytes;
    // Only looked for within the message, since the text around it may differ.
    const char* message;
};

class RefusedLegacyFile : public DbDefsTest, public testing::WithParamInterface<RefusedLegacy>
{
};

TEST_P(RefusedLegacyFile, IsRefusedWithTheStreamError)
{
    const QString file = path(QStringLiteral("bad.gdi"));
    writeFile(file, GetParam().bytes);
    TDatabaseInterface document;
    try {
        document.LoadFromFile(file);
        FAIL() << "read";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.message().contains(QString::fromUtf8(GetParam().message))) << e.message().toStdString();
        return;
    }
}

// The counts and the block size of 1 << 30 must be checked against the bytes at hand before memory
// is set aside for them. A zlib stream ends with a four-byte checksum, so cutting three bytes
// leaves the data but not its proof. The last row is a run of zeros one byte over the bound, small
// when compressed, so the limit has to watch the inflated size.
INSTANTIATE_TEST_SUITE_P(DbDefs, RefusedLegacyFile,
    testing::Values(RefusedLegacy {"NewerVersion", zlibCompressed(legacyHeader(3, 0).bytes()), "интерфейс с БД"},
        RefusedLegacy {
            "CountBeyondTheBytes", zlibCompressed(legacyHeader(1, 100000000).bytes()), "Ошибка чтения из потока"},
        RefusedLegacy {"NegativeCount", zlibCompressed(legacyHeader(1, -1).bytes()), "Ошибка чтения из потока"},
        RefusedLegacy {"BlockBeyondTheBytes",
            zlibCompressed(legacyHeader(1, 1).str("TLinkedBDEDatabase").i32(1 << 30).bytes()),
            "Ошибка чтения из потока"},
        RefusedLegacy {
            "CutZlibStream", zlibCompressed(legacyHeader(1, 0).bytes()).chopped(3), "Ошибка чтения из потока"},
        RefusedLegacy {"InflatesBeyondTheBound",
            zlibCompressed(QByteArray(qsizetype(MaxInflatedInterfaceSize) + 1, '\0')), "Ошибка чтения из потока"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(DbDefsTest, ListResolvesReferencesThroughItsDocuments)
{
    TestInterfaces list;
    TDatabaseInterface a(&list);
    TDatabaseInterface b(&list);
    b.SetName(QStringLiteral("Второй"));
    // The second document gets the database, so a search that stopped at the first would find
    // nothing.
    TLinkedDatabase* database = b.AddDatabase(TLinkedBDEDatabase::Class);
    TLinkedDatabaseFolder* folder = database->RootFolder()->AddFolder();
    TLinkedDatabaseItem* dataset = folder->AddItem(*GetDatasetKinds(TLinkedBDEDatabase::Class).front());
    // Given in this order, which GetInterfaceNames must keep.
    list.known = {&a, &b};

    EXPECT_EQ(list.GetInterfaceNames(), QStringList({"Интерфейс", "Второй"}));
    EXPECT_EQ(list.FindInterfaceById(b.Id), &b);
    EXPECT_EQ(list.FindInterfaceByName(QStringLiteral("второй")), nullptr);
    EXPECT_EQ(list.FindDatabase(b.Id, database->Id), database);
    EXPECT_EQ(list.FindDataset(b.Id, database->Id, dataset->ID), dataset);
    // The ID exists, but it is a folder's, and a folder is no dataset; the lookup has to check the
    // kind and not the number alone.
    EXPECT_EQ(list.FindDataset(b.Id, database->Id, folder->ID), nullptr);
    EXPECT_EQ(list.FindDataset(a.Id, database->Id, dataset->ID), nullptr);
    // The dataset lies in a folder, which the three names do not mention: the search by name goes
    // through the folders.
    EXPECT_EQ(list.FindItemByNames(QStringLiteral("Второй"), database->Name, dataset->Name), dataset);
}

TEST_F(DbDefsTest, OpeningAnUnreadableFileRaisesItsErrorAndKeepsNoClient)
{
    const QString file = path(QStringLiteral("garbage.gdi"));
    writeFile(file, QByteArray("not a document"));
    TestInterfaces list;
    // The manager serves all tests, so its clients are compared with the number before, not with
    // zero.
    const qsizetype clients = FileManager().Clients().size();
    EXPECT_THROW(list.OpenInterface(file), Exception);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(FileManager().Clients().size(), clients);
}

TEST_F(DbDefsTest, OpeningOneFileTwiceSharesTheDocument)
{
    const QString file = path(QStringLiteral("shared.gdi"));
    fullDocument()->SaveToFile(file);
    TestInterfaces list;
    TDatabaseInterface* first = list.OpenInterface(file);
    TDatabaseInterface* second = list.OpenInterface(file);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->Owner, &list);
    // Each opening has its own entry in the list though the document is one, so it takes two
    // closings to let it go.
    EXPECT_EQ(list.Count(), 2);
    list.CloseInterface(0);
    EXPECT_EQ(list.Interfaces(0), first);
    // Detaching cuts the tie to the file and keeps the content: the document becomes one in memory
    // and still belongs to the list.
    TDatabaseInterface* detached = list.DetachInterface(0);
    EXPECT_TRUE(detached->IsInMemory());
    EXPECT_EQ(detached->Owner, &list);
    EXPECT_EQ(detached->Name(), QStringLiteral("Тепловая сеть"));
    list.CloseAll();
    EXPECT_EQ(list.Count(), 0);
}

TEST_F(DbDefsTest, APastedInterfaceIsANewDocumentWithItsOwnId)
{
    TestInterfaces list;
    TDatabaseInterface* original = list.NewInterface();
    original->AddDatabase(TLinkedBDEDatabase::Class);
    original->CopyToClipboard();
    TDatabaseInterface* pasted = list.PasteInterface();
    EXPECT_NE(pasted, original);
    // Pasting as a new interface must not repeat the ID, or a search by ID could not tell the two
    // apart; pasting into an existing document keeps that document's ID instead.
    EXPECT_NE(pasted->Id, original->Id);
    EXPECT_EQ(pasted->Owner, &list);
    EXPECT_EQ(pasted->DatabaseCount(), 1);
    EXPECT_EQ(list.Count(), 2);
    list.CloseAll();
}

TEST_F(DbDefsTest, APastedDatasetKeepsItsNameAndTakesAFreeId)
{
    TDatabaseInterface document;
    TLinkedDatabase* source = document.AddDatabase(TLinkedBDEDatabase::Class);
    const TLinkedItemClass& kind = *GetDatasetKinds(TLinkedBDEDatabase::Class).front();
    auto* copied = static_cast<TLinkedDataset*>(source->RootFolder()->AddItem(kind));
    copied->Name = QStringLiteral("Трубы");
    copied->DetailOnly = true;
    copied->CopyToClipboard();
    EXPECT_TRUE(TLinkedDatabaseFolder::CanPaste());

    TLinkedDatabase* target = document.AddDatabase(TLinkedBDEDatabase::Class);
    // The folder takes ID 1 and the dataset added next to it ID 2. The pasted one goes inside the
    // folder and still gets 3, as IDs are counted over the whole database and not per folder.
    TLinkedDatabaseFolder* folder = target->RootFolder()->AddFolder();
    target->RootFolder()->AddItem(kind);
    auto* pasted = static_cast<TLinkedDataset*>(folder->PasteFromClipboard());
    EXPECT_EQ(pasted->Parent(), folder);
    EXPECT_EQ(pasted->ClassName(), kind.ClassName());
    EXPECT_EQ(pasted->Name, QStringLiteral("Трубы"));
    EXPECT_TRUE(pasted->DetailOnly);
    EXPECT_EQ(pasted->ID, 3) << "1 and 2 are the folder and the other dataset";
}

TEST_F(DbDefsTest, PastingRefusesFoldersAndKindsOfAnotherDatabase)
{
    struct Row
    {
        const char* name;
        bool folder;
        const char* message;
    };
    const Row rows[] = {
        {"DatasetOfAnotherKind", false, "Несовместимые типы баз данных. Копирование невозможно"},
        {"Folder", true, "Несовместимые типы баз данных. Копирование невозможно"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TDatabaseInterface document;
        TLinkedDatabase* bde = document.AddDatabase(TLinkedBDEDatabase::Class);
        TLinkedDatabase* ado = document.AddDatabase(TLinkedADODatabase::Class);
        // The cast brings both branches to the common item type, which the conditional operator
        // needs.
        TLinkedDatabaseItem* item = row.folder
            ? static_cast<TLinkedDatabaseItem*>(bde->RootFolder()->AddFolder())
            : bde->RootFolder()->AddItem(*GetDatasetKinds(TLinkedBDEDatabase::Class).front());
        item->CopyToClipboard();
        try {
            ado->RootFolder()->PasteFromClipboard();
            ADD_FAILURE() << "pasted";
        } catch (const Exception& e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(row.message));
        }
        // The refusal must come before anything is added to the target folder.
        EXPECT_EQ(ado->RootFolder()->Count(), 0);
    }
}

TEST_F(DbDefsTest, ACopiedDatabaseNamesItsClassBeforeItsKeys)
{
    TDatabaseInterface document;
    TLinkedDatabase* database = document.AddDatabase(TLinkedADODatabase::Class);
    database->CopyToClipboard();
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    ASSERT_TRUE(GetStreamFromClipboard(DatabaseClipboardFormat(), buffer));
    // The buffer was just filled and stands at its end; reading starts from the front.
    buffer.seek(0);
    auto ps = OpenPropertyStreamOnStream(buffer, QString(), false);
    EXPECT_EQ(ps->ReadString(QStringLiteral("DatabaseClassName"), QString()), QStringLiteral("TLinkedADODatabase"));
    EXPECT_EQ(ps->ReadString(QStringLiteral("Name"), QString()), database->Name);
    // The class comes first so that a reader knows what to create before it meets the keys that
    // belong to it.
    EXPECT_EQ(kinds::itemNames(*ps).first(), QStringLiteral("DatabaseClassName"));
}

TEST_F(DbDefsTest, TheUnitRegistersTheTypeOnceAndTakes99PropertyIds)
{
    const int type = DatabaseInterfaceFileType();
    const int firstId = DbDefsFirstPropertyId();
    // A second call on top of the one in the fixture: the type number must stay the same.
    InitializeDbDefs();
    EXPECT_EQ(DatabaseInterfaceFileType(), type);
    EXPECT_EQ(FileManager().FindTypeKey(QStringLiteral("DbInt")), type);
    const TFileTypeRegistration* registration = FileManager().FileType(type);
    ASSERT_NE(registration, nullptr);
    EXPECT_EQ(registration->Name, QStringLiteral("Файл интерфейса с БД"));
    EXPECT_EQ(registration->PluralName, QStringLiteral("Интерфейсы с БД"));
    EXPECT_EQ(registration->Ext, QStringLiteral(".gdi"));
    EXPECT_EQ(registration->DialogTitle, QStringLiteral("Выбор файла интерфейса с БД"));
    // The unit holds the numbers firstId to firstId + 98, so the next one handed out is at least
    // firstId + 99.
    EXPECT_GE(NewPropertyId(), firstId + 99);
    EXPECT_EQ(DatabaseInterfaceClipboardFormat(), ClipboardBlockFormat(QStringLiteral("Brennovik Database Interface")));
}

struct StreamFormatCase
{
    const char* name;
    // A function and not the format itself: rows are made before any fixture has run, and the test
    // calls it after the formats are registered.
    const TPropertyStreamClass& (*format)();
};

// GoogleTest finds this by the type's namespace, so it has to stay beside the struct; without it a
// failing row would be shown as raw bytes.
void PrintTo(const StreamFormatCase& row, std::ostream* os)
{
    *os << row.name;
}

class BrowserSizeIn : public DbDefsTest, public testing::WithParamInterface<StreamFormatCase>
{
};

// Readers of the document expect the size whatever it is, (0, 0) included.
TEST_P(BrowserSizeIn, IsWrittenForEveryDatasetAlsoWhenZero)
{
    TDatabaseInterface document;
    TLinkedDatabase* bde = document.AddDatabase(TLinkedBDEDatabase::Class);
    TLinkedDatabase* ado = document.AddDatabase(TLinkedADODatabase::Class);
    // The table and the query of both kinds of database, as each class could write its keys in its
    // own way.
    const std::pair<TLinkedDatabase*, const TLinkedItemClass*> kinds[] = {{bde, &TLinkedBDETable::Class},
        {bde, &TLinkedBDEQuery::Class}, {ado, &TLinkedADOTable::Class}, {ado, &TLinkedADOQuery::Class}};
    // Nothing set, one side zero and one side negative: a test for "not empty" in the writer would
    // drop some of these.
    for (const QPoint size : {QPoint(0, 0), QPoint(640, 0), QPoint(-1, 480)}) {
        for (const auto& [database, cls] : kinds) {
            SCOPED_TRACE(QStringLiteral("%1 %2,%3").arg(cls->ClassName()).arg(size.x()).arg(size.y()).toStdString());
            auto* dataset = static_cast<TLinkedDataset*>(database->RootFolder()->AddItem(*cls));
            dataset->BrowserSize = size;
            auto ps = CreateMemoryPropertyStream(QString(), &GetParam().format());
            dataset->SaveToPropertyStream(*ps);
            ps->Reset();
            EXPECT_TRUE(kinds::itemNames(*ps).contains(QStringLiteral("BrowserSize")));
            // 7 occurs in none of the sizes, so a read that leaves the variables alone cannot
            // pass.
            std::int32_t x = 7;
            std::int32_t y = 7;
            EXPECT_TRUE(ps->ReadPoint(QStringLiteral("BrowserSize"), x, y));
            EXPECT_EQ(QPoint(x, y), size);
            ps->Reset();
            // Overwritten before loading, so the size found afterwards can only come from the
            // stream.
            dataset->BrowserSize = QPoint(5, 5);
            dataset->LoadFromPropertyStream(*ps);
            EXPECT_EQ(dataset->BrowserSize, size) << "read back";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(DbDefs, BrowserSizeIn,
    testing::Values(StreamFormatCase {"Old", PropertyStreamOldClass},
        StreamFormatCase {"Binary", PropertyStreamBinaryClass}, StreamFormatCase {"XML", PropertyStreamXMLClass}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
